#include "ZQ_CNumbers.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Made once (thread-safe static initialisation) and kept for good; null
// only when the system cannot make it, and then the process locale serves.
locale_t c_locale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c;
}

} // namespace

// uselocale is per thread and costs a pointer swap: cheap enough for every
// label of a paint.
ZQ_CNumbers::ZQ_CNumbers() : saved(c_locale() != (locale_t)0 ? uselocale(c_locale()) : (locale_t)0) {}

ZQ_CNumbers::~ZQ_CNumbers()
{
    if (saved != (locale_t)0) uselocale(saved);
}

int ZQ_vsnprintf_c(char *out, size_t size, const char *format, va_list ap)
{
    ZQ_CNumbers c;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return vsnprintf(out, size, format, ap);
#pragma GCC diagnostic pop
}

int ZQ_snprintf_c(char *out, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = ZQ_vsnprintf_c(out, size, format, ap);
    va_end(ap);
    return n;
}

const char *ZQ_fit_number(char *out, size_t size, double value, int decimals)
{
    // Up to a billion the decimals are kept as they were always written;
    // past it %f would write every digit of the number (over 300 of them).
    if (!(fabs(value) >= 1e9))
        ZQ_snprintf_c(out, size, "%.*f", decimals, value);
    else
        ZQ_snprintf_c(out, size, "%.7g", value);
    return out;
}

float ZQ_strtof_c(const char *text, char **end)
{
    locale_t c = c_locale();
    return c != (locale_t)0 ? strtof_l(text, end, c) : strtof(text, end);
}

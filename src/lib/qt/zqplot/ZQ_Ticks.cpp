#include "ZQ_Ticks.h"

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>

#include "ZQ_CNumbers.h"
#include "zuerror.h"
#include "ZUConfigure.h"

// No axis shows more ticks than this; a larger count means steps far too
// small for the range, and counting them one by one would not end in time.
static const double ZQ_MAX_TICKS = 1e7;

// Counts the values start + i * step (i = 0, 1, ...), as the axes draw
// them, that are not beyond end in the direction of step. A running sum
// would drift from the drawn values over many ticks near large values and
// count one too many or too few. -1 when a step no longer moves the value
// (too small against the values' magnitude).
static long count_ticks(double start, double step, double end)
{
    if (start + step == start || end + step == end) return -1;
    auto within = [&](double i) {
        double v = start + i * step;
        return step > 0 ? v <= end : v >= end;
    };
    double q = floor((end - start) / step);
    if (!(q >= 0.0)) q = -1.0;
    // The quotient is within a step or two of the last index that lies
    // within; settle it against the values themselves.
    for (int k = 0; k < 4 && q >= 0.0 && !within(q); k++) q -= 1.0;
    for (int k = 0; k < 4 && within(q + 1.0); k++) q += 1.0;
    if (q >= 0.0 && !within(q)) return -1;
    return (long)(q + 1.0);
}

int ZQ_get_nice_fvals(double x0, double x1, double length, double min_spacing, double *first,
                      int *count, double *increment, double *minor_first, int *minor_count,
                      double *minor_increment)
{
    if (!isfinite(x0) || !isfinite(x1)) return 0;
    double range = fabs(x1 - x0);
    if (range == 0.0 || !isfinite(range)) return 0;

    double inc = *increment;
    double minc = *minor_increment;

    double spacing = min_spacing > 0.0 ? min_spacing : length / 10.0;
    if (spacing > 0.0) {
        double n = floor(length / spacing);
        if (!(n >= 1.0)) return 0;
        double raw = range / n;
        if (!(raw > 0.0) || !isfinite(raw)) return 0;

        // g becomes the smallest power of ten above raw.
        double g = 1.0;
        while (g > raw) g *= 0.1;
        while (raw >= g && g > 0.0) g *= 10.0;

        double step;
        int kind;
        if (0.5 * g < raw) {
            step = 0.5 * g;
            kind = 5;
        } else if (0.25 * g < raw) {
            step = 0.25 * g;
            kind = 2;
        } else {
            step = 0.1 * g;
            kind = 1;
        }
        if (step > inc) {
            inc = step;
            minc = (kind == 1 ? 0.1 : 0.2) * step;
        } else if (minc == 0.0) {
            minc = 0.1 * inc;
        }
    }

    // Steps that are zero, negative or not numbers give no ticks (counting
    // with them would never end); so do steps too fine for any axis.
    if (!(inc > 0.0) || !(minc > 0.0) || !isfinite(inc) || !isfinite(minc)) return 0;
    if (range / inc > ZQ_MAX_TICKS || range / minc > ZQ_MAX_TICKS) return 0;

    double f, mf;
    long n_major, n_minor;
    if (x1 > x0) {
        f = floor(x0 / inc + 0.99999);
        mf = floor(x0 / minc + 0.99999);
        if (x0 < 0.0) {
            f -= 1.0;
            mf -= 1.0;
            if (x0 > f * inc) f += 1.0;
            if (x0 > mf * minc) mf += 1.0;
        }
        f *= inc;
        mf *= minc;
        n_major = count_ticks(f, inc, x1);
        n_minor = count_ticks(mf, minc, x1);
    } else {
        f = floor(x0 / inc + 0.00001);
        mf = floor(x0 / minc + 0.00001);
        if (x0 < 0.0) {
            f += 1.0;
            mf += 1.0;
            if (x0 < f * inc) f -= 1.0;
            if (x0 < mf * minc) mf -= 1.0;
        }
        f *= inc;
        mf *= minc;
        n_major = count_ticks(f, -inc, x1);
        n_minor = count_ticks(mf, -minc, x1);
        inc = -inc;
        minc = -minc;
    }
    if (n_major < 0 || n_minor < 0) return 0;

    *first = f;
    *count = (int)n_major;
    *increment = inc;
    *minor_first = mf;
    *minor_count = (int)n_minor;
    *minor_increment = minc;
    return 1;
}

// What one numeric conversion of a label format expects.
enum FormatKind { FORMAT_BAD, FORMAT_LITERAL, FORMAT_INT, FORMAT_LONG, FORMAT_DOUBLE };

// Checks a label format: literal text ("%%" allowed) with at most one
// conversion made of flags, a width and a precision of at most three
// digits each, an optional 'l' and one of d i f F e E g G a A. Anything
// else (a second conversion, '*', '$', %s, %n, ...) is refused, so that
// printf never reads an argument it was not given.
static FormatKind check_format(const char *format)
{
    FormatKind kind = FORMAT_LITERAL;
    for (const char *p = format; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        if (kind != FORMAT_LITERAL) return FORMAT_BAD;
        while (*p && strchr("-+ #0'", *p)) p++;
        int digits = 0;
        while (isdigit((unsigned char)*p)) p++, digits++;
        if (digits > 3) return FORMAT_BAD;
        if (*p == '.') {
            p++;
            digits = 0;
            while (isdigit((unsigned char)*p)) p++, digits++;
            if (digits > 3) return FORMAT_BAD;
        }
        bool is_long = false;
        if (*p == 'l') {
            is_long = true;
            p++;
        }
        if (*p == '\0') return FORMAT_BAD;
        if (*p == 'd' || *p == 'i')
            kind = is_long ? FORMAT_LONG : FORMAT_INT;
        else if (strchr("fFeEgGaA", *p))
            kind = FORMAT_DOUBLE;
        else
            return FORMAT_BAD;
    }
    return kind;
}

// The place of the one conversion of a checked format: from its '%' to
// just past its conversion letter. Only called on a format check_format
// took with a conversion in it.
static void find_conversion(const char *format, size_t *start, size_t *end)
{
    const char *p = format;
    for (;; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        break;
    }
    *start = (size_t)(p - format);
    p++;
    while (*p && !strchr("dilfFeEgGaA", *p)) p++;
    if (*p == 'l') p++;
    *end = (size_t)(p - format) + 1;
}

// The text of an integer conversion (%d, %i, %ld, %li with their flags,
// width and precision) of x rounded half away from zero. A value beyond
// the range of an int or a long is still a whole number and is written
// whole, digit for digit; an infinity or NaN is written as the double
// conversions write it ("inf", "-inf", "nan", in the same width).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
static void integer_text(double x, const char *format, char *out)
{
    size_t start, end;
    find_conversion(format, &start, &end);
    std::string spec(format + start, end - start - 1);  // "%" flags width precision ['l']
    if (!spec.empty() && spec.back() == 'l') spec.pop_back();
    const std::string prefix(format, start), suffix(format + end);

    std::string flags, width, precision;
    size_t i = 1;
    while (i < spec.size() && strchr("-+ #0'", spec[i])) flags += spec[i++];
    while (i < spec.size() && isdigit((unsigned char)spec[i])) width += spec[i++];
    bool has_precision = i < spec.size() && spec[i] == '.';
    if (has_precision) {
        i++;
        while (i < spec.size() && isdigit((unsigned char)spec[i])) precision += spec[i++];
    }

    std::string f;
    char piece[ZQ_NUMBER_TEXT_SIZE];
    if (!std::isfinite(x)) {
        // As %f shows it; '#' and a precision mean nothing there.
        std::string plain;
        for (char c : flags)
            if (c != '#') plain += c;
        f = "%" + plain + width + "f";
        snprintf(piece, sizeof piece, f.c_str(), x);
    } else {
        const double r = round(x);
        // Every double of magnitude below 2^63 is a long long exactly.
        if (fabs(r) < 9223372036854775808.0) {
            f = "%" + flags + width + (has_precision ? "." + precision : std::string()) + "lld";
            snprintf(piece, sizeof piece, f.c_str(), (long long)r);
        } else {
            // Larger doubles are whole numbers whose exact decimal text
            // %.0f writes; sign, precision and width as %d would add them.
            char digits[ZQ_NUMBER_TEXT_SIZE];
            snprintf(digits, sizeof digits, "%.0f", fabs(r));
            std::string body(digits);
            const size_t least = has_precision ? (size_t)atoi(precision.c_str()) : 0;
            if (body.size() < least) body.insert(0, least - body.size(), '0');
            std::string sign = r < 0 ? "-" : flags.find('+') != std::string::npos ? "+"
                                          : flags.find(' ') != std::string::npos ? " " : "";
            const size_t w = (size_t)atoi(width.c_str());
            const bool left = flags.find('-') != std::string::npos;
            const bool zeros = !left && !has_precision && flags.find('0') != std::string::npos;
            size_t fill = w > sign.size() + body.size() ? w - sign.size() - body.size() : 0;
            std::string text;
            if (left)
                text = sign + body + std::string(fill, ' ');
            else if (zeros)
                text = sign + std::string(fill, '0') + body;
            else
                text = std::string(fill, ' ') + sign + body;
            snprintf(piece, sizeof piece, "%s", text.c_str());
        }
    }
    // The literal text around the conversion, "%%" included, as printf
    // writes it.
    std::string literal = prefix + "%s" + suffix;
    snprintf(out, ZQ_NUMBER_TEXT_SIZE, literal.c_str(), piece);
}
#pragma GCC diagnostic pop

int ZQ_nice_number(double x, const char *format, char *out)
{
    if (format && strcmp(format, "none") == 0) {
        out[0] = '\0';
        return 0;
    }
    if (format && strcmp(format, "auto") == 0) {
        ZQ_number(x, "auto", out);
        return 0;
    }

    FormatKind kind = format ? check_format(format) : FORMAT_BAD;

    // A label shows the number as the format writes it in the C locale.
    ZQ_CNumbers c_numbers;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (kind) {
    case FORMAT_LITERAL:
        snprintf(out, ZQ_NUMBER_TEXT_SIZE, format, 0);
        return 0;
    case FORMAT_INT:
    case FORMAT_LONG:
        integer_text(x, format, out);
        return 0;
    case FORMAT_DOUBLE:
        snprintf(out, ZQ_NUMBER_TEXT_SIZE, format, x);
        return 0;
    case FORMAT_BAD:
        break;
    }
#pragma GCC diagnostic pop

    out[0] = '\0';
    zu_register_error(0, "ZQ_nice_number: Cannot use format '%s': one numeric conversion expected.\n",
                      ZU_ShownValue(format ? format : "").c_str());
    return -1;
}

void ZQ_number(double x, const char *format, char *out)
{
    if (format && strcmp(format, "none") == 0) return;

    // Values a rounding step below a short decimal print as that decimal.
    x *= 1.00000000000001;

    // Wide enough for the fixed-point text of every finite double.
    char work[ZQ_NUMBER_TEXT_SIZE];
    work[0] = '\0';
    if (format && strcmp(format, "auto") == 0) {
        char fixed[ZQ_NUMBER_TEXT_SIZE];
        ZQ_snprintf_c(fixed, sizeof fixed, "%20.10lf", x);

        int n = 0, digits = 0;
        for (const char *p = fixed; *p; p++) {
            if (*p == ' ') continue;
            if (*p == '-' || *p == '.') {
                work[n++] = *p;
            } else if (isdigit((unsigned char)*p)) {
                // Beyond 13 digits a double's decimals are noise.
                work[n++] = digits < 13 ? *p : '0';
                digits++;
            } else {
                zu_complain(0, "Got char '%c'\n", *p);
            }
        }
        work[n] = '\0';

        if (digits == 0) {
            // "inf" or "nan": a sign alone is no number.
            work[0] = '\0';
        } else {
            while (n > 0 && work[n - 1] == '0') work[--n] = '\0';
            if (n > 0 && work[n - 1] == '.') work[--n] = '\0';
            if (n == 0) strcpy(work, "0");
        }
    }
    strcpy(out, work);
}

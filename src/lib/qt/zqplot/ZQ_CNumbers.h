// Numbers written as text by the plotting library (positions it hands to
// its own readers, settings read back by scripts, tick labels, pop-up
// lines) are the C locale's, with a decimal point, whatever locale the
// process runs under: a text written under a decimal-comma locale would be
// refused by the readers, which read C numbers, and the screen keeps the
// formats it always had.
//
//     char text[64];
//     ZQ_snprintf_c(text, sizeof text, "%.3fv", f);
//
// ZQ_CNumbers puts the calling thread under the C locale for its life, for
// code that formats through other printf-family calls (a caller's format,
// vasprintf). Other threads and the process locale are not touched.
#ifndef ZQPLOT_ZQ_CNUMBERS_H
#define ZQPLOT_ZQ_CNUMBERS_H

#include <locale.h>
#include <stdarg.h>
#include <stddef.h>

class ZQ_CNumbers {
  public:
    ZQ_CNumbers();
    ~ZQ_CNumbers();
    ZQ_CNumbers(const ZQ_CNumbers &) = delete;
    ZQ_CNumbers &operator=(const ZQ_CNumbers &) = delete;

  private:
    locale_t saved;
};

// snprintf and vsnprintf with C-locale numbers.
int ZQ_snprintf_c(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int ZQ_vsnprintf_c(char *out, size_t size, const char *format, va_list ap) __attribute__((format(printf, 3, 0)));
// A number of a text box with `decimals` decimals, C-locale, written into
// out in a width any double fits: one too large for its decimals to be
// read (a depth of 1e300) is written with seven digits and an exponent.
// Returns out.
const char *ZQ_fit_number(char *out, size_t size, double value, int decimals);
// strtof with C-locale numbers (basekit's text_to_double is the strtod).
float ZQ_strtof_c(const char *text, char **end);

#endif

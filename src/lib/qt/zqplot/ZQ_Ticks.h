// Round tick values for number axes and the texts of their labels.
#ifndef ZQPLOT_ZQ_TICKS_H
#define ZQPLOT_ZQ_TICKS_H

// Size of the text buffer that ZQ_nice_number and ZQ_number write into;
// callers pass buffers of at least this many bytes.
#define ZQ_NUMBER_TEXT_SIZE 512

// Major and minor ticks of an axis from x0 to x1 (either may be the larger)
// that is length pixels long, with major ticks at least min_spacing pixels
// apart (0 or less: length / 10). increment and minor_increment are in and
// out: the configured steps on entry (0: choose), the steps used on return,
// negative when x1 < x0. first and minor_first are the first ticks at or
// after x0 towards x1, count and minor_count the number of ticks up to x1.
// Returns 1, or 0 when there are no ticks (nothing is written then): an
// empty or non-finite range, an axis too short for one tick, steps that are
// not positive, or more ticks than any axis could show.
int ZQ_get_nice_fvals(double x0, double x1, double length, double min_spacing, double *first,
                      int *count, double *increment, double *minor_first, int *minor_count,
                      double *minor_increment);

// Label text of x by format into out (ZQ_NUMBER_TEXT_SIZE bytes): "none"
// gives "", "auto" the shortest exact-looking text (ZQ_number), anything
// else a printf format with at most one conversion, %d or %i (x rounded
// half away from zero) or one of %f %F %e %E %g %G %a %A (x itself), with
// flags, width and precision. Other formats are refused: out is emptied, a
// message is queued and the result is -1; otherwise 0.
int ZQ_nice_number(double x, const char *format, char *out);

// The "auto" number text: ten decimals at most, thirteen significant
// digits at most, no trailing zeros. "none" leaves out untouched; other
// formats give "". out holds ZQ_NUMBER_TEXT_SIZE bytes.
void ZQ_number(double x, const char *format, char *out);

#endif

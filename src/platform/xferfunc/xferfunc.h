/* Instrument responses: read from response files, evaluated at a frequency.
 *
 * A response is a chain of stages whose complex responses multiply. Files:
 *
 * Stage files: stages one after the other. Each begins with a header line
 * of four words, "source sequence description type" ("theoretical 1
 * instrument paz"); type is one of
 *   "paz"   a line with the normalisation a0, a line with the number of
 *           poles, one pole a line ("re im", more numbers ignored), a line
 *           with the number of zeros, one zero a line. Poles and zeros in
 *           radians per second: H(f) = a0 prod(s - z) / prod(s - p),
 *           s = 2 pi i f.
 *   "fap"   a line with the number of points, then "frequency amplitude
 *           phase" lines (Hz, gain, degrees).
 *   "fap2"  the same with seven numbers a line: frequency, amplitude,
 *           phase and four error values (amplitude low and high, phase low
 *           and high), which are kept but not used.
 * Empty lines and lines starting with "#" are skipped everywhere.
 *
 * Poles-and-zeros files: "ZEROS n", "POLES n" and "CONSTANT c" lines, each
 * count followed by up to n "re im" lines (zeros not listed are at 0);
 * lines starting with "*" are comments. H(f) = c prod(s - z) / prod(s - p).
 *
 * A file holds one response. Services write a channel's epochs one block
 * after the other; such a file is refused with a message naming the line
 * where the second begins (a keyword of a poles-and-zeros file given
 * twice, a stage sequence number given twice), never merged.
 *
 * Between the points of a table the amplitude is interpolated linearly in
 * log frequency and log amplitude (linearly where an amplitude is 0), the
 * phase linearly in log frequency; a frequency outside the table's range
 * has no response. Every count read from a file is checked against the
 * lines that follow it and against a limit (100000 poles or zeros, 10^7
 * points), so that a lying file fails with a message and never makes a
 * huge allocation.
 *
 * Failures queue a message that begins with the function's name in the
 * platform log (log_message) and return -1. A response is read-only after
 * it was read: any number of threads may evaluate it at once. */
#ifndef PLATFORM_XFERFUNC_H
#define PLATFORM_XFERFUNC_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Response Response;

/* Reads a response from an open file (either form); 0 with *resp set (a
 * new object), or -1. The file is left open. */
int resp_read(FILE *file, Response **resp);
/* Opens, reads and closes the named file; 0 or -1. */
int resp_load(const char *path, Response **resp);
/* Frees a response; NULL does nothing. */
void resp_free(Response *resp);
/* The complex response at freq (Hz): 0 with *re and *im, or -1 (a
 * frequency outside a table's range, or no stages). */
int resp_eval(const Response *resp, double freq, double *re, double *im);
/* Number of stages and the type of stage i ("paz", "fap", "fap2"; a
 * poles-and-zeros file is one "paz" stage); NULL out of range. */
int resp_stage_count(const Response *resp);
const char *resp_stage_type(const Response *resp, int i);

#ifdef __cplusplus
}
#endif

#endif

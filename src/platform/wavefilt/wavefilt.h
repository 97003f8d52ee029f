/* Waveform filters described by text, applied to float samples with gaps.
 *
 * Filter text: one or more filters separated by ";", applied in order:
 *   "BW flow olow fhigh ohigh"   Butterworth band-pass as a high-pass of
 *                                corner flow (Hz) and order olow followed
 *                                by a low-pass of corner fhigh and order
 *                                ohigh; a corner or order of 0 leaves that
 *                                side out ("BW 0 0 5 4" is a low-pass,
 *                                "BW 1 4 0 0" a high-pass). Causal.
 *   "BWZ flow olow fhigh ohigh"  the same run forwards and then backwards:
 *                                zero phase, squared amplitude response.
 * Numbers are read with a decimal point whatever the locale; orders are
 * whole numbers from 0 to 64; corners must lie below the Nyquist
 * frequency of the samples. Blank or "none" is no filter.
 *
 * Design: the analogue Butterworth prototype of each side is moved to its
 * corner, turned digital by the bilinear transform with the corner
 * pre-warped, and cut into second-order sections (one first-order section
 * for an odd order), the overall gain in the first section. Samples run
 * through the sections in double precision (transposed direct form II).
 *
 * Gaps: a sample above 1e30 is a gap (the trace library's marker is one),
 * and so is a sample that is not finite (NaN, infinities), which comes out
 * as the marker 2e30. Gaps never enter the arithmetic and stay gaps in the
 * output. Each run of
 * data samples is filtered on its own, starting from rest, except that a
 * gap no longer than `bridge` seconds between two runs is bridged by a
 * straight line for the filter (so a dropped sample does not restart it)
 * and put back as a gap afterwards.
 *
 * Failures queue a message that begins with the function's name in the
 * platform log (log_message) and return a negative value. Functions keep
 * no state of their own; a WaveFilterState belongs to one caller. */
#ifndef PLATFORM_WAVEFILT_H
#define PLATFORM_WAVEFILT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WaveFilterState WaveFilterState;

/* Filters *nsamp samples of *buf in place.
 * state: NULL for a one-off call; else the address of the caller's state
 *   pointer (NULL at first). A causal filter then continues from where the
 *   previous call of the same filter text and interval ended, so that a
 *   stream cut into blocks filters as a whole when each block starts
 *   where the last ended (*tstart). Zero-phase filters keep no state.
 * filter: the filter text.
 * nsamp, tstart, dt: sample count, time of the first sample and interval
 *   (seconds); in and out (the filters here keep all three).
 * buf, bufsize: the float samples and their allocated count; in and out
 *   (the buffer may be reallocated; bufsize may be NULL).
 * bridge: longest gap, in seconds, bridged for the filter (see above).
 * reserved1..3: NULL.
 * 0, or negative with the samples unchanged. */
int wave_filter_apply(WaveFilterState **state, const char *filter, long *nsamp, double *tstart, double *dt,
                      float **buf, long *bufsize, double bridge, void *reserved1, void *reserved2,
                      void *reserved3);
void wave_filter_state_free(WaveFilterState *state);

/* Checks a filter text without filtering: 0, or -1 with a message that
 * names what is wrong. */
int wave_filter_check(const char *filter);

/* The second-order sections of the filter text for interval dt, one pass
 * (zero-phase filters run them twice): six numbers b0 b1 b2 a0 a1 a2 per
 * section (a0 = 1) into sos, at most max sections. Returns the number of
 * sections (which may exceed max; only max are written), or -1. */
int wave_filter_sections(const char *filter, double dt, double *sos, int max);

#ifdef __cplusplus
}
#endif

#endif

// Shared pieces of the waveform library.
#ifndef PLATFORM_WAVESEG_INTERNAL_H
#define PLATFORM_WAVESEG_INTERNAL_H

#include <string>

#include "waveseg.h"

namespace waveseg {

enum { DT_NONE, DT_S4, DT_S2, DT_I4, DT_I2, DT_T4, DT_T8, DT_F4, DT_F8, DT_SD };

// What a read needs of a wfdisc row, checked.
struct WfRow {
    std::string sta, chan, datatype, path;
    double time = 0, endtime = 0, samprate = 0;
    long nsamp = 0, foff = 0;
    int type = DT_NONE;
};

int datatype_code(const char *datatype);
int datatype_size(int code); // bytes per sample, 0 for record formats
// Samples i0..i1 (0 <= i0 <= i1 < nsamp) of the row into out. 0,
// TRACE_READ_DAMAGED (read, with gaps where records were damaged) or a
// negative TRACE_READ_ code.
int read_row_samples(const WfRow &w, long i0, long i1, float *out);

// Sample placement in integer arithmetic: times in microseconds, rates in
// units of 1e-7 samples per second (a row keeps 7 decimals), so that the
// same offset from the grid always rounds the same way, wherever it lies.
typedef __int128 Wide;
const long long kRateUnits = 10000000;              // 1e-7 Hz
const Wide kSampleUnits = Wide(1000000) * kRateUnits; // one sample in us x rate units

// A time as whole microseconds; false beyond what the arithmetic holds.
bool time_us(double t, long long *us);
// A rate in units of 1e-7 Hz; false when 0 or too high to place.
bool rate_units(double rate, long long *units);
// The grid index nearest to the time dt_us after the grid's sample 0 (a
// tie at half a sample goes towards sample 0, so a row's data half a
// sample early or late keeps all its samples) and, in *off, how far the
// time lies from it in samples (-0.5 to 0.5).
Wide grid_index(Wide dt_us, long long units, double *off);

} // namespace waveseg

#endif

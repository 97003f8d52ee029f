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
// Samples i0..i1 (0 <= i0 <= i1 < nsamp) of the row into out.
int read_row_samples(const WfRow &w, long i0, long i1, float *out);

} // namespace waveseg

#endif

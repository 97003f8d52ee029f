// Helpers of the miniSEED tests: records packed by the record library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <libmseed.h>

namespace mseed_test {

// The time of the first sample of the rows the tests write.
const double kT0 = 1296474900.0;

// Appends a record the library packed to the string at arg.
inline void keep_record(char *record, int reclen, void *arg)
{
    static_cast<std::string *>(arg)->append(record, static_cast<size_t>(reclen));
}

// The records the library packs msr into, which is freed after (its
// samples are the caller's): their bytes, one record after another.
inline std::string packed_and_freed(MSRecord *msr)
{
    std::string out;
    int64_t packed = 0;
    msr_pack(msr, keep_record, &out, &packed, 1, 0);
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out;
}

// Records of station sta, channel chan, network XX holding the n samples
// at samples (of the library's sample type 'i', 'f' or 'd') from start
// (microseconds) at rate, in the record length, encoding and byte order
// given: their bytes, one record after another.
inline std::string pack_records(const char *sta, const char *chan, hptime_t start, double rate, int reclen,
                                int encoding, int byteorder, void *samples, int64_t n, char sampletype)
{
    MSRecord *msr = msr_init(nullptr);
    strcpy(msr->network, "XX");
    strcpy(msr->station, sta);
    strcpy(msr->channel, chan);
    msr->starttime = start;
    msr->samprate = rate;
    msr->reclen = reclen;
    msr->encoding = static_cast<int8_t>(encoding);
    msr->byteorder = static_cast<int8_t>(byteorder);
    msr->datasamples = samples;
    msr->numsamples = n;
    msr->sampletype = sampletype;
    return packed_and_freed(msr);
}

} // namespace mseed_test

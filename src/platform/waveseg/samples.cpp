// Reading samples of wfdisc rows from their files.
//
// Every number that comes from a row or a file (sample count, offset,
// record length) is checked against the file's size before a byte is read
// or a buffer is allocated: a row that claims more than its file holds is
// refused, never over-read.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libmseed.h>

#include "waveseg_internal.h"

namespace waveseg {

namespace {

// Reads exactly n bytes at offset; false on a short read or an error.
bool read_at(int fd, void *dst, size_t n, off_t offset)
{
    char *p = static_cast<char *>(dst);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

inline uint32_t be32(const unsigned char *b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint32_t le32(const unsigned char *b)
{
    return (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | uint32_t(b[0]);
}
inline uint64_t be64(const unsigned char *b) { return (uint64_t(be32(b)) << 32) | be32(b + 4); }
inline uint64_t le64(const unsigned char *b) { return (uint64_t(le32(b + 4)) << 32) | le32(b); }

// Converts n samples of the datatype from raw (file bytes) into out.
void convert(int type, const unsigned char *__restrict raw, float *__restrict out, long n)
{
    switch (type) {
    case DT_S4:
        for (long i = 0; i < n; i++) out[i] = static_cast<float>(static_cast<int32_t>(be32(raw + 4 * i)));
        break;
    case DT_I4:
        for (long i = 0; i < n; i++) out[i] = static_cast<float>(static_cast<int32_t>(le32(raw + 4 * i)));
        break;
    case DT_T4:
        for (long i = 0; i < n; i++) {
            uint32_t u = be32(raw + 4 * i);
            float f;
            memcpy(&f, &u, 4);
            out[i] = std::isfinite(f) ? f : TRACE_GAP_MARKER;
        }
        break;
    case DT_F4:
        for (long i = 0; i < n; i++) {
            uint32_t u = le32(raw + 4 * i);
            float f;
            memcpy(&f, &u, 4);
            out[i] = std::isfinite(f) ? f : TRACE_GAP_MARKER;
        }
        break;
    case DT_S2:
        for (long i = 0; i < n; i++)
            out[i] = static_cast<int16_t>(static_cast<uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]));
        break;
    case DT_I2:
        for (long i = 0; i < n; i++)
            out[i] = static_cast<int16_t>(static_cast<uint16_t>((raw[2 * i + 1] << 8) | raw[2 * i]));
        break;
    case DT_T8:
    case DT_F8:
        for (long i = 0; i < n; i++) {
            uint64_t u = type == DT_T8 ? be64(raw + 8 * i) : le64(raw + 8 * i);
            double d;
            memcpy(&d, &u, 8);
            const float f = static_cast<float>(d);
            out[i] = std::isfinite(f) ? f : TRACE_GAP_MARKER;
        }
        break;
    default: break;
    }
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
};

struct Map {
    void *p = nullptr;
    size_t len = 0;
    ~Map()
    {
        if (p) munmap(p, len);
    }
};

// The samples i0..i1 of a row of a fixed-size datatype.
int read_fixed(const WfRow &w, long i0, long i1, float *out)
{
    const char *me = "trace_read_samples";
    const int size = datatype_size(w.type);
    Fd f;
    f.fd = open(w.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) {
        log_message(1, "%s: open(%s) error.\n", me, w.path.c_str());
        return TRACE_READ_NO_FILE;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) {
        log_message(1, "%s: fstat(%s) error.\n", me, w.path.c_str());
        return TRACE_READ_NO_FILE;
    }
    // The whole row must be in the file, not only the window: a row that
    // claims more than its file holds is wrong everywhere.
    const long double need = static_cast<long double>(w.foff) + static_cast<long double>(w.nsamp) * size;
    if (w.foff < 0 || need > static_cast<long double>(st.st_size)) {
        log_message(0, "%s: %s %s: file %s holds %lld bytes, but the row needs %ld samples of %d bytes from offset %ld.\n",
                    me, w.sta.c_str(), w.chan.c_str(), w.path.c_str(), static_cast<long long>(st.st_size), w.nsamp,
                    size, w.foff);
        return TRACE_READ_SHORT;
    }
    const long n = i1 - i0 + 1;
    const off_t at = static_cast<off_t>(w.foff) + static_cast<off_t>(i0) * size;
    // Through a small block that stays in the cache, converted into the
    // caller's buffer.
    const long per = 16384;
    std::vector<unsigned char> chunk;
    try {
        chunk.resize(static_cast<size_t>(per) * static_cast<size_t>(size));
    } catch (...) {
        log_message(1, "%s: malloc() error.\n", me);
        return TRACE_READ_MEMORY;
    }
    for (long done = 0; done < n; done += per) {
        long k = std::min(per, n - done);
        if (!read_at(f.fd, chunk.data(), static_cast<size_t>(k) * static_cast<size_t>(size),
                     at + static_cast<off_t>(done) * size)) {
            log_message(1, "%s: read(%s) error.\n", me, w.path.c_str());
            return TRACE_READ_SHORT;
        }
        convert(w.type, chunk.data(), out + done, k);
    }
    return 0;
}

// What the data section of a miniSEED record can hold, in samples, for its
// encoding: the sample count in the header is only a claim, and the decoder
// trusts it for the plain encodings (it reads that many samples whatever
// the record's size). -1 for an encoding this reader cannot bound.
long record_capacity(int encoding, long datasize)
{
    switch (encoding) {
    case DE_ASCII: return datasize;
    case DE_INT16:
    case DE_GEOSCOPE163:
    case DE_GEOSCOPE164:
    case DE_CDSN:
    case DE_SRO:
    case DE_DWWSSN: return datasize / 2;
    case DE_GEOSCOPE24: return datasize / 3;
    case DE_INT32:
    case DE_FLOAT32: return datasize / 4;
    case DE_FLOAT64: return datasize / 8;
    case DE_STEIM1:
    case DE_STEIM2: {
        // Frames of 16 words: each starts with its nibble word, and the
        // first also holds the two integration constants. A Steim1 word
        // carries at most 4 differences, a Steim2 word 7.
        long frames = datasize / 64;
        long words = frames * 15 - 2;
        if (words <= 0) return 0;
        return words * (encoding == DE_STEIM1 ? 4 : 7);
    }
    default: return -1;
    }
}

inline bool host_big_endian()
{
    const uint16_t one = 1;
    unsigned char b;
    memcpy(&b, &one, 1);
    return b == 0;
}

inline uint16_t host16(const char *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Whether the header of the raw record at rec is in the other byte order
// than the host's; the record parser decides the same way, by the start
// year and day (this must be asked before parsing, which swaps in place).
bool header_swapped(const char *rec)
{
    unsigned year = host16(rec + 20), day = host16(rec + 22);
    return !(year >= 1900 && year <= 2100 && day >= 1 && day <= 366);
}

// A 32-bit word of a record's data section in the data's byte order.
int32_t data_word(const char *p, bool swap)
{
    uint32_t u;
    memcpy(&u, p, 4);
    if (swap) u = (u >> 24) | ((u >> 8) & 0xff00u) | ((u << 8) & 0xff0000u) | (u << 24);
    return static_cast<int32_t>(u);
}

// Whether bytes [from, end) are padding: all zeros or all blanks.
bool padding(const char *from, const char *end)
{
    if (from >= end) return true;
    const char c = *from;
    if (c != '\0' && c != ' ') return false;
    for (const char *p = from; p < end; p++)
        if (*p != c) return false;
    return true;
}

// A float sample of a record or a file: not finite is no data.
inline float sample_value(double v)
{
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : TRACE_GAP_MARKER;
}

// miniSEED: the records from foff on whose station and channel are the
// row's; their samples are put on the row's grid, samples no record gives
// are gaps.
int read_mseed(const WfRow &w, long i0, long i1, float *out)
{
    const char *me = "trace_read_samples";
    long long row_us = 0, units = 0;
    if (!time_us(w.time, &row_us) || !rate_units(w.samprate, &units)) {
        log_message(0, "%s: %s %s: time %.5f or samprate %g lies beyond what miniSEED records can hold.\n", me,
                    w.sta.c_str(), w.chan.c_str(), w.time, w.samprate);
        return TRACE_READ_BAD_ROW;
    }
    Fd f;
    f.fd = open(w.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) {
        log_message(1, "%s: open(%s) error.\n", me, w.path.c_str());
        return TRACE_READ_NO_FILE;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) {
        log_message(1, "%s: fstat(%s) error.\n", me, w.path.c_str());
        return TRACE_READ_NO_FILE;
    }
    if (w.foff < 0 || w.foff > st.st_size) {
        log_message(0, "%s: %s %s: offset %ld lies outside file %s of %lld bytes.\n", me, w.sta.c_str(),
                    w.chan.c_str(), w.foff, w.path.c_str(), static_cast<long long>(st.st_size));
        return TRACE_READ_SHORT;
    }
    const long n = i1 - i0 + 1;
    trace_fill_gap_marker(out, n);
    // Which samples of the window a record gave: the read stops when all
    // have one, and a second record for a sample is an overlap.
    std::vector<bool> given(static_cast<size_t>(n), false);
    long ngiven = 0, overlaps = 0;
    // The channel may carry a location after an underscore ("BHZ_00").
    std::string chan = w.chan, loc;
    size_t u = chan.find('_');
    if (u != std::string::npos) {
        loc = chan.substr(u + 1);
        chan.resize(u);
    }
    // The records are parsed where they lie in a private mapping of the
    // file (the parser may swap header bytes in place).
    Map map;
    if (st.st_size > 0) {
        map.len = static_cast<size_t>(st.st_size);
        map.p = mmap(nullptr, map.len, PROT_READ | PROT_WRITE, MAP_PRIVATE, f.fd, 0);
        if (map.p == MAP_FAILED) {
            map.p = nullptr;
            log_message(1, "%s: mmap(%s) error.\n", me, w.path.c_str());
            return TRACE_READ_NO_FILE;
        }
    }
    char *base = static_cast<char *>(map.p);
    off_t at = static_cast<off_t>(w.foff);
    const off_t end = st.st_size;
    MSRecord *msr = nullptr;
    int rc = 0;
    // One past the last grid index that a record of the row reaches.
    long reached = 0;
    // The row reads one stream: the network and location of its first
    // record. Records of another network or location of the same station
    // and channel would otherwise overwrite its samples. The record at the
    // row's offset names the stream; when the row's first record lies
    // further on, a second stream in the row's time leaves the row
    // ambiguous and it is refused.
    std::string net, where;
    bool have_stream = false, stream_at_offset = false;
    // The row's samples in time, half an interval beyond either end.
    const double half = 0.5 / w.samprate;
    const double row_first = w.time - half, row_last = w.time + (w.nsamp - 1) / w.samprate + half;
    // Bytes that are no record, passed over: the first stretch and how
    // many. Records of the row that could not be decoded: how many.
    long long bad_at = -1, bad_bytes = 0;
    long bad_stretches = 0, damaged = 0, placed = 0;
    // The run of records that follow each other: the first one's time,
    // its grid index and the samples of the run so far.
    bool in_run = false;
    long long run_us = 0;
    Wide run_k = 0, run_count = 0;
    bool said_off_grid = false;
    double run_off = 0, reached_off = 0; // how far the run (that reached furthest) lies off the grid
    bool cut_short = false; // the file ends inside a record
    // Passes over bytes that are no record from at to the next record (or
    // the end of the file): records lie end to end and their lengths are
    // powers of two from MINRECLEN, so the next one starts a multiple of
    // MINRECLEN further on.
    auto pass_over = [&](off_t from) {
        off_t next = from + MINRECLEN;
        while (next + MINRECLEN <= end && ms_detect(base + next, static_cast<int>(std::min<off_t>(end - next, MAXRECLEN))) <= 0)
            next += MINRECLEN;
        if (next + MINRECLEN > end) next = end;
        if (bad_at < 0) bad_at = from;
        bad_bytes += next - from;
        bad_stretches++;
        return next;
    };
    while (at < end) {
        // The row has what it asked for and its stream is named by its
        // offset: what lies further on is not the row's.
        if (stream_at_offset && (ngiven == n || reached >= w.nsamp)) break;
        char *rec = base + at;
        size_t avail = static_cast<size_t>(std::min<off_t>(end - at, MAXRECLEN));
        // Zeros or blanks to the end of the file pad the last record.
        if (at > static_cast<off_t>(w.foff) && padding(rec, base + end)) break;
        if (avail < MINRECLEN) {
            // Too short for a record: a record cut off, or no record at all
            // at the row's offset.
            if (at == static_cast<off_t>(w.foff)) {
                at = pass_over(at);
                continue;
            }
            cut_short = true;
            break;
        }
        int reclen = ms_detect(rec, static_cast<int>(avail));
        if (reclen <= 0) {
            at = pass_over(at);
            continue;
        }
        if (static_cast<size_t>(reclen) > avail) {
            log_message(0, "%s: file %s: the miniSEED record at offset %lld claims %d bytes, the file holds %zu.\n",
                        me, w.path.c_str(), static_cast<long long>(at), reclen, avail);
            rc = TRACE_READ_SHORT;
            break;
        }
        // A damaged record-length field would make this record swallow the
        // records after it. Records lie end to end and their lengths are
        // powers of two, so a shorter true length puts the next header at
        // one of them: the record is damaged, and the read goes on there.
        int next_len = 0;
        for (int len = MINRECLEN; len < reclen; len *= 2) {
            const size_t left = avail - static_cast<size_t>(len);
            if (left < MINRECLEN || ms_detect(rec + len, static_cast<int>(left)) <= 0) continue;
            next_len = len;
            break;
        }
        const long long here = static_cast<long long>(at);
        // The header first; the samples only of the row's records, once
        // their count is known to fit the record.
        const bool hswap = header_swapped(rec);
        int pr = msr_parse(rec, reclen, &msr, reclen, 0, 0);
        if (pr != MS_NOERROR) {
            at = pass_over(at);
            continue;
        }
        at += next_len ? next_len : reclen;
        // Another row's record with a damaged length is passed over like
        // bytes that are no record.
        auto not_mine = [&]() {
            if (next_len) {
                if (bad_at < 0) bad_at = here;
                bad_bytes += next_len;
                bad_stretches++;
            }
        };
        if (strcmp(msr->station, w.sta.c_str()) != 0 || strcmp(msr->channel, chan.c_str()) != 0 ||
            (!loc.empty() && strcmp(msr->location, loc.c_str()) != 0) || msr->samplecnt <= 0) {
            not_mine();
            continue;
        }
        // Records wholly outside the row's time are another row's, whatever
        // their stream or rate.
        const double rec_t = static_cast<double>(msr->starttime) / HPTMODULUS;
        const double rec_rate = msr->samprate;
        const bool rate_usable = rec_rate > 0 && std::isfinite(rec_rate);
        const double rec_last = rate_usable ? rec_t + static_cast<double>(msr->samplecnt - 1) / rec_rate : rec_t;
        if (rec_last < row_first || rec_t > row_last) {
            not_mine();
            continue;
        }
        if (!have_stream) {
            net = msr->network;
            where = msr->location;
            have_stream = true;
            stream_at_offset = here == static_cast<long long>(w.foff);
        } else if (net != msr->network || where != msr->location) {
            if (stream_at_offset) {
                not_mine();
                continue;
            }
            const std::string hint = where != msr->location
                                         ? "name the location in the row's channel (\"" + chan + "_" + where +
                                               "\") or point its offset at its first record"
                                         : "point its offset at its first record";
            log_message(0,
                        "%s: file %s holds the streams %s.%s.%s.%s and %s.%s.%s.%s, and the row %s %s at offset %ld "
                        "does not start at a record of either: %s.\n",
                        me, w.path.c_str(), net.c_str(), msr->station, where.c_str(), msr->channel, msr->network,
                        msr->station, msr->location, msr->channel, w.sta.c_str(), w.chan.c_str(), w.foff,
                        hint.c_str());
            rc = TRACE_READ_RECORD;
            break;
        }
        // The record's own rate places its samples; one that the row's rate
        // does not match (beyond the 7 decimals a row keeps) would put them
        // on the wrong grid. A blockette 100 gives the rate as a 4-byte
        // float, which holds 19.99 as 19.98999977: its half step is allowed
        // as well.
        if (!rate_usable) {
            log_message(0, "%s: file %s: miniSEED record at offset %lld has the sample rate %g.\n", me,
                        w.path.c_str(), here, rec_rate);
            rc = TRACE_READ_RECORD;
            break;
        }
        const double rate_slack = 5e-8 + (msr->Blkt100 ? 0x1p-24 : 1e-9) * w.samprate;
        if (std::fabs(rec_rate - w.samprate) > rate_slack) {
            log_message(0,
                        "%s: file %s: miniSEED record at offset %lld has %.7f samples per second, its row %s %s "
                        "%.7f.\n",
                        me, w.path.c_str(), here, rec_rate, w.sta.c_str(), w.chan.c_str(), w.samprate);
            rc = TRACE_READ_RECORD;
            break;
        }
        // From here on a fault is in a record of the row: its samples stay
        // gaps, the read goes on with the next record.
        if (next_len) {
            log_message(0,
                        "%s: file %s: the miniSEED record at offset %lld claims %d bytes, but another record "
                        "starts at offset %lld.\n",
                        me, w.path.c_str(), here, reclen, here + next_len);
            damaged++;
            continue;
        }
        const long data_offset = msr->fsdh->data_offset;
        if (data_offset < 48 || data_offset >= reclen) {
            log_message(0, "%s: file %s: miniSEED record at offset %lld puts its data at byte %ld of %d.\n", me,
                        w.path.c_str(), here, data_offset, reclen);
            damaged++;
            continue;
        }
        const long datasize = reclen - data_offset;
        const long capacity = record_capacity(msr->encoding, datasize);
        if (capacity < 0) {
            log_message(0, "%s: file %s: miniSEED record at offset %lld has the unknown encoding %d.\n", me,
                        w.path.c_str(), here, msr->encoding);
            damaged++;
            continue;
        }
        if (msr->samplecnt > capacity) {
            log_message(0,
                        "%s: file %s: miniSEED record at offset %lld announces %lld samples, but its %ld data "
                        "bytes hold at most %ld.\n",
                        me, w.path.c_str(), here, static_cast<long long>(msr->samplecnt), datasize, capacity);
            damaged++;
            continue;
        }
        // The data's byte order is the data-only blockette's; without one,
        // the header's.
        const bool dswap = msr->Blkt1000 ? (msr->byteorder == 1) != host_big_endian() : hswap;
        int64_t got = msr_unpack_data(msr, dswap ? 1 : 0, 0);
        if (got < 0) {
            log_message(0, "%s: file %s: miniSEED record at offset %lld cannot be decoded (%s).\n", me,
                        w.path.c_str(), here, ms_errorstr(static_cast<int>(got)));
            damaged++;
            continue;
        }
        msr->numsamples = got;
        if (got != msr->samplecnt) {
            log_message(0, "%s: file %s: miniSEED record at offset %lld announces %lld samples but holds %lld.\n",
                        me, w.path.c_str(), here, static_cast<long long>(msr->samplecnt),
                        static_cast<long long>(got));
            damaged++;
            continue;
        }
        // Steim frames carry their first and last sample (the forward and
        // reverse integration constants): a decoded series that does not
        // meet them comes from damaged frames.
        if ((msr->encoding == DE_STEIM1 || msr->encoding == DE_STEIM2) && msr->sampletype == 'i') {
            const char *frame = rec + data_offset;
            const int32_t x0 = data_word(frame + 4, dswap), xn = data_word(frame + 8, dswap);
            const int32_t *d = static_cast<const int32_t *>(msr->datasamples);
            if (d[0] != x0 || d[got - 1] != xn) {
                log_message(0,
                            "%s: file %s: miniSEED record at offset %lld fails its integrity check: samples "
                            "%d to %d decoded, the frames say %d to %d.\n",
                            me, w.path.c_str(), here, d[0], d[got - 1], x0, xn);
                damaged++;
                continue;
            }
        }
        if (msr->sampletype != 'i' && msr->sampletype != 'f' && msr->sampletype != 'd') {
            log_message(0, "%s: file %s: miniSEED record of text samples.\n", me, w.path.c_str());
            rc = TRACE_READ_RECORD;
            break;
        }
        // The record's place: where the run it continues puts it, or, at
        // the start of a run, the grid sample nearest its time. Each record
        // rounded on its own would, half a sample off the grid, land one
        // sample early or late by the last bits of its time.
        const long long rec_us = static_cast<long long>(msr->starttime);
        bool continues = false;
        if (in_run) {
            const Wide lag = Wide(rec_us - run_us) * units - run_count * kSampleUnits;
            continues = 2 * (lag < 0 ? -lag : lag) < kSampleUnits;
        }
        if (!continues) {
            double off = 0;
            in_run = true;
            run_us = rec_us;
            run_k = grid_index(Wide(rec_us) - row_us, units, &off);
            run_count = 0;
            run_off = off;
            if (std::fabs(off) > 0.01 && !said_off_grid) {
                said_off_grid = true;
                log_message(0,
                            "%s: file %s: the miniSEED records of %s %s from offset %lld on lie %.2f of a sample "
                            "off the row's time grid: their samples are placed at the nearest grid sample.\n",
                            me, w.path.c_str(), w.sta.c_str(), w.chan.c_str(), here, off);
            }
        }
        placed++;
        const Wide k0 = run_k + run_count;
        run_count += msr->numsamples;
        if (k0 + msr->numsamples > reached) {
            reached = static_cast<long>(std::min<Wide>(k0 + msr->numsamples, w.nsamp));
            reached_off = run_off;
        }
        for (int64_t j = 0; j < msr->numsamples; j++) {
            const Wide k = k0 + j;
            if (k < i0) continue;
            if (k > i1) break;
            float v;
            switch (msr->sampletype) {
            case 'i': v = static_cast<float>(static_cast<int32_t *>(msr->datasamples)[j]); break;
            case 'f': v = sample_value(static_cast<float *>(msr->datasamples)[j]); break;
            default: v = sample_value(static_cast<double *>(msr->datasamples)[j]); break;
            }
            const size_t slot = static_cast<size_t>(k - i0);
            if (given[slot])
                overlaps++;
            else {
                given[slot] = true;
                ngiven++;
            }
            out[slot] = v;
        }
    }
    msr_free(&msr);
    if (rc != 0) return rc;
    if (overlaps > 0)
        log_message(0,
                    "%s: file %s: %ld samples of %s %s are given by more than one miniSEED record (records "
                    "overlap): the later record's are kept.\n",
                    me, w.path.c_str(), overlaps, w.sta.c_str(), w.chan.c_str());
    // Samples the row lacks after its last record. A run off the grid that
    // ends within a sample of the row's last one reaches it: the row's last
    // sample fell to rounding, not to a file cut short.
    const bool short_of_end = reached + reached_off <= w.nsamp - 1 && !(stream_at_offset && ngiven == n);
    if (placed == 0 && (damaged > 0 || bad_at >= 0)) {
        // Not one record of the row could be read: nothing to read it
        // from. A damaged record of its own was named already.
        if (damaged == 0)
            log_message(0, "%s: file %s: no valid miniSEED record at offset %lld.\n", me, w.path.c_str(), bad_at);
        return TRACE_READ_RECORD;
    }
    if (bad_at >= 0) {
        const std::string more = bad_stretches > 1 ? " and " + std::to_string(bad_stretches - 1) + " more" : "";
        if (!short_of_end && ngiven == n) {
            // The row has every sample of the window: the bytes were not
            // its records.
            log_message(0,
                        "%s: file %s: no valid miniSEED record at offset %lld%s (%lld bytes passed over); "
                        "they are not records of %s %s, whose samples are all read.\n",
                        me, w.path.c_str(), bad_at, more.c_str(), bad_bytes, w.sta.c_str(), w.chan.c_str());
            return damaged > 0 ? TRACE_READ_DAMAGED : TRACE_READ_OK;
        }
        log_message(0,
                    "%s: file %s: no valid miniSEED record at offset %lld%s (%lld bytes passed over); %s %s "
                    "lacks %ld of its %ld samples in the window, which they may have held: those are gaps.\n",
                    me, w.path.c_str(), bad_at, more.c_str(), bad_bytes, w.sta.c_str(), w.chan.c_str(), n - ngiven,
                    n);
        return TRACE_READ_DAMAGED;
    }
    // A file that ends while the row still wants samples is short, unless
    // records of the row were damaged: then the read gives what it has.
    if (short_of_end && damaged == 0) {
        if (cut_short)
            log_message(0,
                        "%s: file %s ends inside the miniSEED record at offset %lld: the row's samples from %ld "
                        "on are not in the file.\n",
                        me, w.path.c_str(), static_cast<long long>(at), reached);
        else
            log_message(0, "%s: file %s ends at offset %lld: the row's samples from %ld on are not in the file.\n", me,
                        w.path.c_str(), static_cast<long long>(end), reached);
        return TRACE_READ_SHORT;
    }
    return damaged > 0 ? TRACE_READ_DAMAGED : TRACE_READ_OK;
}

} // namespace

int datatype_code(const char *dt)
{
    static const struct {
        const char *name;
        int code;
    } types[] = {{"s4", DT_S4}, {"s2", DT_S2}, {"i4", DT_I4}, {"i2", DT_I2}, {"t4", DT_T4},
                 {"t8", DT_T8}, {"f4", DT_F4}, {"f8", DT_F8}, {"sd", DT_SD}};
    for (const auto &t : types)
        if (strcmp(dt, t.name) == 0) return t.code;
    return DT_NONE;
}

int datatype_size(int code)
{
    switch (code) {
    case DT_S2:
    case DT_I2: return 2;
    case DT_T8:
    case DT_F8: return 8;
    case DT_NONE:
    case DT_SD: return 0;
    default: return 4;
    }
}

bool time_us(double t, long long *us)
{
    if (!(std::fabs(t) < 9e12)) return false;
    *us = std::llround(t * 1e6);
    return true;
}

bool rate_units(double rate, long long *units)
{
    if (!(rate > 0) || !(rate < 1e9)) return false;
    *units = std::llround(rate * static_cast<double>(kRateUnits));
    return *units > 0;
}

Wide grid_index(Wide dt_us, long long units, double *off)
{
    // x = dt_us * units / S samples, rounded to the nearest, a tie towards
    // sample 0: ceil(x - 1/2) above it, floor(x + 1/2) below.
    const Wide p = dt_us * units, den = 2 * kSampleUnits;
    Wide k;
    if (p >= 0) {
        const Wide num = 2 * p - kSampleUnits;
        k = num / den;
        if (num % den != 0 && num > 0) k++;
    } else {
        const Wide num = 2 * p + kSampleUnits;
        k = num / den;
        if (num % den != 0 && num < 0) k--;
    }
    if (off)
        *off = static_cast<double>(static_cast<long double>(dt_us * units - k * kSampleUnits) /
                                   static_cast<long double>(kSampleUnits));
    return k;
}

int read_row_samples(const WfRow &w, long i0, long i1, float *out)
{
    if (w.type == DT_SD) return read_mseed(w, i0, i1, out);
    return read_fixed(w, i0, i1, out);
}

} // namespace waveseg

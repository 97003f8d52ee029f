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

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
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

// The bits of the gap marker, which take the place of a float sample that
// is not finite.
inline uint32_t gap_bits()
{
    const float g = TRACE_GAP_MARKER;
    uint32_t u;
    memcpy(&u, &g, 4);
    return u;
}

// A 4-byte float's bits, the gap marker's when the value is not finite (its
// exponent all ones): integer operations only, so that the loops over
// float files vectorise as the plain conversions do.
inline uint32_t finite_bits(uint32_t u, uint32_t gap) { return (u & 0x7f800000u) == 0x7f800000u ? gap : u; }

// The loops below are written to vectorise; the compiler is asked to at
// the optimisation level of the build.
#if defined(__GNUC__) && !defined(__clang__)
#define VECTORISE __attribute__((optimize("tree-vectorize")))
#else
#define VECTORISE
#endif

// Floats that are not finite (NaN fails the comparison) become the gap
// marker.
VECTORISE void finite_or_gap(float *__restrict out, long n)
{
    const float top = std::numeric_limits<float>::max();
    for (long i = 0; i < n; i++) out[i] = std::fabs(out[i]) <= top ? out[i] : TRACE_GAP_MARKER;
}

// Converts n samples of the datatype from raw (file bytes) into out.
VECTORISE void convert(int type, const unsigned char *__restrict raw, float *__restrict out, long n)
{
    const uint32_t gap = gap_bits();
    switch (type) {
    case DT_S4:
        for (long i = 0; i < n; i++) out[i] = static_cast<float>(static_cast<int32_t>(be32(raw + 4 * i)));
        break;
    case DT_I4:
        for (long i = 0; i < n; i++) out[i] = static_cast<float>(static_cast<int32_t>(le32(raw + 4 * i)));
        break;
    case DT_T4:
        for (long i = 0; i < n; i++) {
            const uint32_t u = finite_bits(be32(raw + 4 * i), gap);
            memcpy(out + i, &u, 4);
        }
        break;
    case DT_F4:
        for (long i = 0; i < n; i++) {
            const uint32_t u = finite_bits(le32(raw + 4 * i), gap);
            memcpy(out + i, &u, 4);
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
    // An 8-byte value beyond a float's range becomes an infinity, and so a
    // gap, as NaN and the infinities do. The conversion first (whose byte
    // order does not vectorise), then the test on the floats in the cache
    // (which does): as fast as the conversion alone was.
    case DT_T8:
        for (long i = 0; i < n; i++) {
            const uint64_t w = be64(raw + 8 * i);
            double d;
            memcpy(&d, &w, 8);
            out[i] = static_cast<float>(d);
        }
        finite_or_gap(out, n);
        break;
    case DT_F8:
        for (long i = 0; i < n; i++) {
            const uint64_t w = le64(raw + 8 * i);
            double d;
            memcpy(&d, &w, 8);
            out[i] = static_cast<float>(d);
        }
        finite_or_gap(out, n);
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

// A file's bytes read in chunks, as a read that goes through the file
// from its start wants them: a span asked for is held whole, the bytes
// already held that it needs are kept, the rest read. (A mapping of the
// file cost a page fault for each page on first touch, and each record's
// header a miss in the page tables: several times the file's own read.)
class FileBytes {
public:
    FileBytes(int fd, off_t size) : b_(buffer()), fd_(fd), size_(size) {}
    // Bytes [pos, pos + len) of the file, len within it: nullptr when the
    // file cannot be read (it shrank under the read). Valid until the next
    // call.
    const char *get(off_t pos, size_t len)
    {
        if (pos >= start_ && pos + static_cast<off_t>(len) <= stop_) return b_.p.get() + (pos - start_);
        const size_t want = std::max(len, static_cast<size_t>(std::min<off_t>(kChunk, size_ - pos)));
        const size_t keep = pos >= start_ && pos < stop_ ? static_cast<size_t>(stop_ - pos) : 0;
        // A few zero bytes past the end: the record library's header check
        // reads a blockette's first bytes past the length it is given.
        Buffer &b = b_;
        if (b.size < want + kSlack) {
            // Grown keeping the bytes held (they are moved to the front).
            std::unique_ptr<char[]> bigger(new char[want + kSlack]);
            if (keep) memcpy(bigger.get(), b.p.get() + (pos - start_), keep);
            b.p = std::move(bigger);
            b.size = want + kSlack;
        } else if (keep) {
            memmove(b.p.get(), b.p.get() + (pos - start_), keep);
        }
        if (!read_at(fd_, b.p.get() + keep, want - keep, pos + static_cast<off_t>(keep))) {
            start_ = stop_ = 0;
            return nullptr;
        }
        memset(b.p.get() + want, 0, kSlack);
        start_ = pos;
        stop_ = pos + static_cast<off_t>(want);
        return b.p.get();
    }
    ~FileBytes()
    {
        // A piece grown for a record longer than a piece is not kept.
        if (b_.size > static_cast<size_t>(kChunk) + kSlack) b_ = Buffer();
    }
    static constexpr off_t kChunk = off_t(1) << 19;

private:
    static constexpr size_t kSlack = 16;
    // The thread's buffer, kept from read to read: a fresh one would cost a
    // page fault for each of its pages at every read.
    struct Buffer {
        std::unique_ptr<char[]> p;
        size_t size = 0;
    };
    static Buffer &buffer()
    {
        thread_local Buffer b;
        return b;
    }
    // Looked up once: a thread-local's address costs a call in a shared
    // library, and the read asks for bytes several times a record.
    Buffer &b_;
    int fd_;
    off_t size_;
    off_t start_ = 0, stop_ = 0;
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

// How long count samples last at units (1e-7 Hz), in whole microseconds
// rounded down: count * kSampleUnits / units, in 64 bits when the product
// fits (a record's count always does), as a 128-bit division costs a call.
inline Wide span_us(Wide count, long long units)
{
    const long long s = static_cast<long long>(kSampleUnits);
    if (count >= 0 && count <= std::numeric_limits<long long>::max() / s)
        return static_cast<long long>(count) * s / units;
    return count * kSampleUnits / units;
}

// What the read looks at in a record's header to place it.
struct Header {
    char station[11], location[11], channel[11], network[11];
    long long starttime = 0; // microseconds
    int64_t samplecnt = 0;
    double samprate = 0;
    bool blkt100 = false, blkt1000 = false;
    long data_offset = 0;
    int encoding = -1, byteorder = -1;
};

void header_of(const MSRecord *msr, Header *h)
{
    memcpy(h->station, msr->station, sizeof h->station);
    memcpy(h->location, msr->location, sizeof h->location);
    memcpy(h->channel, msr->channel, sizeof h->channel);
    memcpy(h->network, msr->network, sizeof h->network);
    h->starttime = static_cast<long long>(msr->starttime);
    h->samplecnt = msr->samplecnt;
    h->samprate = msr->samprate;
    h->blkt100 = msr->Blkt100 != nullptr;
    h->blkt1000 = msr->Blkt1000 != nullptr;
    h->data_offset = msr->fsdh->data_offset;
    h->encoding = msr->encoding;
    h->byteorder = msr->byteorder;
}

// The header of the record at rec (reclen bytes, all in the file, its
// header's byte order swapped or not) read where it lies, for the common
// record: its blockettes a 1000 and at most a 1001, no time correction
// left to apply. Any other is left to the record library's parser (false).
// A day's row is placed by every header before its window: parsing each
// in full cost more than the record library's own read of the file.
bool quick_header(const char *rec, int reclen, bool swap, Header *h)
{
    auto u16 = [&](int at) {
        uint16_t v;
        memcpy(&v, rec + at, 2);
        return swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
    };
    int32_t correction;
    memcpy(&correction, rec + 40, 4);
    if (correction != 0) return false;
    const int nblkt = static_cast<unsigned char>(rec[39]);
    int found = 0, usec = 0;
    bool b1001 = false;
    for (int off = u16(46); off != 0;) {
        if (off < 48 || off + 8 > reclen || ++found > nblkt) return false;
        const int type = u16(off), next = u16(off + 2);
        if (type == 1000 && !h->blkt1000) {
            h->encoding = static_cast<unsigned char>(rec[off + 4]);
            h->byteorder = static_cast<unsigned char>(rec[off + 5]);
            h->blkt1000 = true;
        } else if (type == 1001 && !b1001) {
            usec = static_cast<signed char>(rec[off + 5]);
            b1001 = true;
        } else {
            return false;
        }
        if (next != 0 && next <= off) return false;
        off = next;
    }
    if (!h->blkt1000 || found != nblkt) return false;
    BTime bt;
    bt.year = u16(20);
    bt.day = u16(22);
    bt.hour = static_cast<uint8_t>(rec[24]);
    bt.min = static_cast<uint8_t>(rec[25]);
    bt.sec = static_cast<uint8_t>(rec[26]);
    bt.unused = 0;
    bt.fract = u16(28);
    h->starttime = static_cast<long long>(ms_btime2hptime(&bt)) + usec;
    h->samplecnt = u16(30);
    h->samprate = ms_nomsamprate(static_cast<int16_t>(u16(32)), static_cast<int16_t>(u16(34)));
    h->blkt100 = false;
    h->data_offset = u16(44);
    ms_strncpclean(h->station, rec + 8, 5);
    ms_strncpclean(h->location, rec + 13, 2);
    ms_strncpclean(h->channel, rec + 15, 3);
    ms_strncpclean(h->network, rec + 18, 2);
    return true;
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

// A float sample of a record: not finite is no data.
inline float sample_value(double v)
{
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : TRACE_GAP_MARKER;
}

std::string text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Grid ranges [a, b) of a row that its records gave, kept apart: how many
// samples of the row they hold, each once however often it was given.
class Cover {
public:
    void add(long a, long b)
    {
        if (a >= b) return;
        auto it = r_.upper_bound(a);
        if (it != r_.begin()) {
            auto p = std::prev(it);
            if (p->second >= a && (it == r_.end() || it->first > b)) {
                // Within or extending the range before, reaching no other:
                // the common record, following on from the one before.
                if (b > p->second) {
                    total_ += b - p->second;
                    p->second = b;
                }
                return;
            }
            if (p->second >= a) {
                a = p->first;
                b = std::max(b, p->second);
                total_ -= p->second - p->first;
                r_.erase(p);
            }
        }
        while (it != r_.end() && it->first <= b) {
            b = std::max(b, it->second);
            total_ -= it->second - it->first;
            it = r_.erase(it);
        }
        r_.emplace(a, b);
        total_ += b - a;
    }
    long count() const { return total_; }

private:
    std::map<long, long> r_;
    long total_ = 0;
};

// The faults a record of the row can have. Each is said once a row, for
// the first record that has it, with how many more have it.
enum Damage {
    D_LENGTH,
    D_CUT,
    D_RATE,
    D_DATA_OFFSET,
    D_ENCODING,
    D_CAPACITY,
    D_DECODE,
    D_COUNT,
    D_INTEGRITY,
    D_TEXT,
    D_KINDS
};

// A run of records, each following on from the one before it in time,
// placed by its earliest record: that record at the grid sample nearest its
// time, the others following on by the stream's continuity, however its
// clock drifts. Records join a run at either end in whatever order they
// come, and a record that fills the gap between two runs joins them, as
// the record library joins segments. Positions within a run are relative
// (rel); a run joined to another is placed through it (parent, off: its
// positions plus off are its parent's).
struct Run {
    int parent;
    Wide off;        // to the parent's positions
    Wide origin;     // a root's grid index of its position 0
    Wide first, end; // a root's positions of its first sample and one past its last
    double off0;     // how far a root's earliest record lies off the grid
    long long here;  // a root's first record in the file
};

// Where a run's records end (start): the record at that end, and its run
// and position.
struct RunEdge {
    long long us;
    Wide count;
    int run;
    Wide rel; // the position after the run's end (of its first sample)
};

// A record placed in a run: read again for its samples when its run moved
// after they were written.
struct Placed {
    long long here;
    int reclen;
    bool dswap;
    int run;
    Wide rel, count, written;
    long long us; // its time
};

// What the record library says while the thread reads a file's records:
// its first line and how many more, said once the read's own messages are
// out (each damaged record would otherwise add a line).
struct MseedSays {
    const char *file = nullptr;
    std::string first;
    long more = 0;
};
thread_local MseedSays mseed_says;

// The record library's own lines (a damaged record's decoding said in its
// words) go to the message queue with the toolkit's, never to stderr.
void mseed_library_says(char *line)
{
    std::string text(line ? line : "");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;
    if (!mseed_says.file)
        log_message(0, "trace_read_samples: the miniSEED record library says: %s\n", text.c_str());
    else if (mseed_says.first.empty())
        mseed_says.first = text;
    else
        mseed_says.more++;
}

// miniSEED: the records from foff on whose station and channel are the
// row's; their samples are put on the row's grid, samples no record gives
// are gaps.
int read_mseed(const WfRow &w, long i0, long i1, float *out)
{
    const char *me = "trace_read_samples";
    static std::once_flag routed;
    std::call_once(routed, [] { ms_loginit(mseed_library_says, nullptr, mseed_library_says, nullptr); });
    struct Says {
        explicit Says(const char *path) { mseed_says = MseedSays{path, std::string(), 0}; }
        ~Says()
        {
            if (!mseed_says.first.empty()) {
                const std::string more =
                    mseed_says.more > 0 ? " (and " + std::to_string(mseed_says.more) + " more lines)" : "";
                log_message(0, "trace_read_samples: file %s: the miniSEED record library says: %s%s\n",
                            mseed_says.file, mseed_says.first.c_str(), more.c_str());
            }
            mseed_says = MseedSays();
        }
    } says(w.path.c_str());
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
    // Which samples of the window a record gave: a second record for a
    // sample is an overlap.
    std::vector<unsigned char> given(static_cast<size_t>(n), 0);
    long ngiven = 0, overlaps = 0;
    // Which samples of the whole row its records gave: the read stops when
    // the window or the row has all of them. Records may lie in any order
    // in the file (one sent again later is appended), so a record that
    // reaches the row's last sample does not tell that the others are in.
    Cover row_given;
    // The channel may carry a location after an underscore ("BHZ_00").
    std::string chan = w.chan, loc;
    size_t u = chan.find('_');
    if (u != std::string::npos) {
        loc = chan.substr(u + 1);
        chan.resize(u);
    }
    // The file's bytes, read in chunks as the read goes on.
    FileBytes file(f.fd, st.st_size);
    bool unreadable = false; // the file could not be read (it shrank under the read)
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
    // many. Records of the row that could not be decoded: how many, and
    // each fault once.
    long long bad_at = -1, bad_bytes = 0;
    long bad_stretches = 0, damaged = 0, placed = 0;
    std::string damage_said[D_KINDS];
    long damage_more[D_KINDS] = {};
    long long damage_last[D_KINDS] = {};
    std::vector<int> damage_order;
    auto damage = [&](int kind, long long here, const std::string &said) {
        damaged++;
        if (damage_said[kind].empty()) {
            damage_said[kind] = said;
            damage_order.push_back(kind);
        } else {
            damage_more[kind]++;
            damage_last[kind] = here;
        }
    };
    // Where the runs of records end, by the time of their end (whole
    // microseconds): a record that starts within half a sample of a run's
    // end continues it, whatever lies between them in the file; one that
    // continues none starts a run of its own at the grid sample nearest
    // its time. Measured from the record before, not from the run's first,
    // a clock that drifts by less than half a sample a record keeps its
    // run.
    std::multimap<Wide, RunEdge> run_ends, run_starts;
    std::vector<Run> runs;
    std::vector<Placed> placed_recs;
    long roots = 0;
    bool moved = false; // a run moved after samples of it were written
    const Wide half_us = kSampleUnits / (2 * Wide(units)) + 2;
    // A run's root, and in *off what its positions add to be the root's.
    auto root_of = [&](int r, Wide *off) {
        Wide o = 0;
        int x = r;
        while (runs[static_cast<size_t>(x)].parent != x) {
            o += runs[static_cast<size_t>(x)].off;
            x = runs[static_cast<size_t>(x)].parent;
        }
        // Path compression: r's chain now points at the root.
        Wide rest = o;
        for (int y = r; runs[static_cast<size_t>(y)].parent != y;) {
            Run &ry = runs[static_cast<size_t>(y)];
            const int next = ry.parent;
            const Wide step = ry.off;
            ry.parent = x;
            ry.off = rest;
            rest -= step;
            y = next;
        }
        *off = o;
        return x;
    };
    // The grid index of position rel of run r.
    auto grid_of = [&](int r, Wide rel) {
        Wide o = 0;
        const int root = root_of(r, &o);
        return runs[static_cast<size_t>(root)].origin + o + rel;
    };
    // The run a record starting at rec_us continues: the one whose end it
    // lies nearest, within half a sample (half included).
    auto continued = [&](long long rec_us) {
        auto best = run_ends.end();
        Wide best_lag = 0;
        for (auto it = run_ends.lower_bound(Wide(rec_us) - half_us);
             it != run_ends.end() && it->first <= Wide(rec_us) + half_us; ++it) {
            Wide lag = Wide(rec_us - it->second.us) * units - it->second.count * kSampleUnits;
            if (lag < 0) lag = -lag;
            if (2 * lag <= kSampleUnits && (best == run_ends.end() || lag < best_lag)) {
                best = it;
                best_lag = lag;
            }
        }
        return best;
    };
    // The run whose start a record of count samples from rec_us leads into,
    // within half a sample (half included).
    auto leads_into = [&](long long rec_us, Wide count) {
        auto best = run_starts.end();
        Wide best_lag = 0;
        const Wide at = Wide(rec_us) + span_us(count, units);
        for (auto it = run_starts.lower_bound(at - half_us); it != run_starts.end() && it->first <= at + half_us;
             ++it) {
            Wide lag = Wide(it->second.us - rec_us) * units - count * kSampleUnits;
            if (lag < 0) lag = -lag;
            if (2 * lag <= kSampleUnits && (best == run_starts.end() || lag < best_lag)) {
                best = it;
                best_lag = lag;
            }
        }
        return best;
    };
    // Runs that lie off the grid: each distinct fraction once, with the
    // first record's offset and how many runs.
    struct OffGrid {
        long hundredths;
        long long here;
        double off;
        long runs;
    };
    std::vector<OffGrid> off_grid;
    long off_grid_more = 0;
    double reached_off = 0; // how far the run that reached furthest was placed off the grid
    // The grid index of the earliest record placed, and how far it lies
    // off the grid.
    Wide lowest = 0;
    double lowest_off = 0;
    bool cut_short = false; // the file ends inside bytes that are no whole record header
    long long cut_at = 0;
    // The record being parsed: a copy of its bytes (a record the file ends
    // inside, its missing bytes zeros).
    std::vector<char> scratch;
    // The record length at pos, of the avail bytes there (ms_detect's
    // result): first from the bytes that hold any blockette's place (their
    // offsets are 16-bit), then, when the length is not found there, from
    // all of them, as the record library looks for the next record's header
    // when a record has no blockette 1000.
    const size_t head_span = 65536 + 2 * MINRECLEN;
    auto detect = [&](off_t pos, size_t avail) {
        const size_t first = std::min(avail, head_span);
        const char *p = file.get(pos, first);
        if (!p) {
            unreadable = true;
            return -1;
        }
        // A record's header has a data quality letter as its seventh byte,
        // the first thing the record library checks: most bytes that are
        // no header (a record's data, looked into for a header inside it)
        // stop here, without the call.
        if (first > 6 && !MS_ISDATAINDICATOR(p[6])) return -1;
        int r = ms_detect(p, static_cast<int>(first));
        if (r == 0 && first < avail) {
            p = file.get(pos, avail);
            if (!p) {
                unreadable = true;
                return -1;
            }
            r = ms_detect(p, static_cast<int>(avail));
        }
        return r;
    };
    // Whether the bytes from pos to the end of the file are padding.
    auto padding_to_end = [&](off_t pos) {
        char c = 0;
        // A little at a time: the first byte of a record tells at once.
        for (bool first = true; pos < end; first = false) {
            const size_t len = static_cast<size_t>(std::min<off_t>(end - pos, MINRECLEN));
            const char *p = file.get(pos, len);
            if (!p) {
                unreadable = true;
                return false;
            }
            if (first) c = p[0];
            if (!padding(p, p + len) || p[0] != c) return false;
            pos += static_cast<off_t>(len);
        }
        return true;
    };
    // Passes over bytes that are no record from at to the next record (or
    // the end of the file): records lie end to end and their lengths are
    // powers of two from MINRECLEN, so the next one starts a multiple of
    // MINRECLEN further on.
    auto pass_over = [&](off_t from) {
        off_t next = from + MINRECLEN;
        while (next + MINRECLEN <= end && !unreadable && detect(next, static_cast<size_t>(std::min<off_t>(end - next, MAXRECLEN))) <= 0)
            next += MINRECLEN;
        if (next + MINRECLEN > end) next = end;
        if (bad_at < 0) bad_at = from;
        bad_bytes += next - from;
        bad_stretches++;
        return next;
    };
    // Decodes the parsed record msr, whose raw bytes lie at raw: its
    // samples must be the count it announces, Steim frames must end on
    // their integration constants, and it must hold samples, not text; a
    // record that fails is damaged (said once a kind) and false returned.
    // Every record whose samples reach the window passes here, also one
    // read again because its run moved into the window.
    auto decoded = [&](const char *raw, long data_offset, bool dswap, long long here) {
        int64_t got = msr_unpack_data(msr, dswap ? 1 : 0, 0);
        if (got < 0) {
            damage(D_DECODE, here,
                   text("%s: file %s: miniSEED record at offset %lld cannot be decoded (%s).\n", me, w.path.c_str(),
                        here, ms_errorstr(static_cast<int>(got))));
            return false;
        }
        msr->numsamples = got;
        if (got != msr->samplecnt) {
            damage(D_COUNT, here,
                   text("%s: file %s: miniSEED record at offset %lld announces %lld samples but holds %lld.\n", me,
                        w.path.c_str(), here, static_cast<long long>(msr->samplecnt), static_cast<long long>(got)));
            return false;
        }
        // Steim frames carry their first and last sample (the forward and
        // reverse integration constants): a decoded series that does not
        // meet them comes from damaged frames.
        if ((msr->encoding == DE_STEIM1 || msr->encoding == DE_STEIM2) && msr->sampletype == 'i') {
            const char *frame = raw + data_offset;
            const int32_t x0 = data_word(frame + 4, dswap), xn = data_word(frame + 8, dswap);
            const int32_t *d = static_cast<const int32_t *>(msr->datasamples);
            if (d[0] != x0 || d[got - 1] != xn) {
                damage(D_INTEGRITY, here,
                       text("%s: file %s: miniSEED record at offset %lld fails its integrity check: samples %d to "
                            "%d decoded, the frames say %d to %d.\n",
                            me, w.path.c_str(), here, d[0], d[got - 1], x0, xn));
                return false;
            }
        }
        if (msr->sampletype != 'i' && msr->sampletype != 'f' && msr->sampletype != 'd') {
            damage(D_TEXT, here,
                   text("%s: file %s: miniSEED record at offset %lld holds text, not samples.\n", me, w.path.c_str(),
                        here));
            return false;
        }
        return true;
    };
    // The decoded samples of msr from grid index k0 into the window: the
    // record's part that lies in it, one loop a sample type.
    auto put_samples = [&](Wide k0) {
        const Wide lo = std::max<Wide>(k0, i0), hi = std::min<Wide>(k0 + msr->numsamples, Wide(i1) + 1);
        if (lo >= hi) return;
        const long j0 = static_cast<long>(lo - k0), m = static_cast<long>(hi - lo);
        const size_t s0 = static_cast<size_t>(lo - i0);
        float *dst = out + s0;
        switch (msr->sampletype) {
        case 'i': {
            const int32_t *src = static_cast<const int32_t *>(msr->datasamples) + j0;
            for (long j = 0; j < m; j++) dst[j] = static_cast<float>(src[j]);
            break;
        }
        case 'f': {
            const float *src = static_cast<const float *>(msr->datasamples) + j0;
            for (long j = 0; j < m; j++) dst[j] = sample_value(src[j]);
            break;
        }
        default: {
            const double *src = static_cast<const double *>(msr->datasamples) + j0;
            for (long j = 0; j < m; j++) dst[j] = sample_value(src[j]);
            break;
        }
        }
        // Samples a record before gave are overlaps: counted, the later
        // record's kept.
        unsigned char *g = given.data() + s0;
        long before = 0;
        for (long j = 0; j < m; j++) {
            before += g[j];
            g[j] = 1;
        }
        overlaps += before;
        ngiven += m - before;
    };
    // Whether the window, or the whole row, has every sample. Once a run
    // moved, the samples written say it no longer: the runs' spans do,
    // looked at again after as many records as there are runs.
    // Whether to stop: the whole row has every sample, or the window has
    // and the runs that give it start at the row's first sample, where no
    // record that comes later can place them otherwise. A window full of
    // samples of a run that starts further on (after a gap, or with its
    // records out of order) reads on, the headers only, for a record that
    // comes before the run's start or fills the gap (a backfill), which
    // would move it. Once a run moved, the samples written no longer say
    // what the runs give: their spans do, looked at again after as many
    // records as there are runs.
    long since_full = 0;
    bool headers_only = false;
    auto full = [&]() {
        const bool spans_needed = moved || headers_only;
        if (spans_needed && ++since_full < roots) return false;
        since_full = 0;
        std::vector<std::pair<Wide, Wide>> spans;
        if (spans_needed || ngiven == n)
            for (const Run &r : runs)
                if (&r - runs.data() == r.parent) spans.emplace_back(r.origin + r.first, r.origin + r.end);
        std::sort(spans.begin(), spans.end());
        auto covered = [&](Wide lo, Wide hi) {
            Wide total = 0, upto = lo;
            for (const auto &sp : spans) {
                const Wide a = std::max(sp.first, upto), b = std::min(sp.second, hi);
                if (b > a) {
                    total += b - a;
                    upto = b;
                }
            }
            return total;
        };
        if (!moved) {
            if (row_given.count() >= w.nsamp) return true;
            if (ngiven != n) return false;
        } else {
            if (covered(0, w.nsamp) == w.nsamp) return true;
            if (covered(i0, i1 + 1) != n) return false;
        }
        for (const auto &sp : spans)
            if (sp.first <= i1 && sp.second > i0 && sp.first > 0) {
                headers_only = true;
                return false;
            }
        return true;
    };
    // Records of the row's station and channel whose times lie outside the
    // row, near its ends: once the file has been read, those that continue
    // a run or lead into one (a drifting clock's, read before the records
    // they follow) are the row's after all. They are looked at again, in
    // passes over them until a pass takes none.
    std::vector<long long> outside;
    size_t retry_at = 0;
    bool retrying = false;
    long taken = 0;
    const double near_s = 0.01 * (row_last - row_first) + 10 / w.samprate + 1;
    for (;;) {
        if (retrying) {
            if (retry_at >= outside.size()) {
                if (taken == 0) break;
                retry_at = 0;
                taken = 0;
                continue;
            }
            if (outside[retry_at] < 0) {
                retry_at++;
                continue;
            }
            at = static_cast<off_t>(outside[retry_at++]);
        } else if (at >= end) {
            if (outside.empty()) break;
            retrying = true;
            continue;
        } else if (stream_at_offset && full()) {
            // The row has what it asked for and its stream is named by its
            // offset: what lies further on is not the row's.
            break;
        }
        if (unreadable) break;
        const size_t avail = static_cast<size_t>(std::min<off_t>(end - at, MAXRECLEN));
        // Zeros or blanks to the end of the file pad the last record.
        if (at > static_cast<off_t>(w.foff) && padding_to_end(at)) {
            at = end;
            continue;
        }
        // The record's length is read from its header, also when the file
        // ends inside it.
        const int reclen = detect(at, avail);
        if (unreadable) break;
        if (reclen <= 0) {
            if (avail < MINRECLEN && at != static_cast<off_t>(w.foff)) {
                // Too short for a record's header: a record cut off.
                cut_short = true;
                cut_at = static_cast<long long>(at);
                at = end;
                continue;
            }
            at = pass_over(at);
            continue;
        }
        // A damaged record-length field would make this record swallow the
        // records after it. Records lie end to end and their lengths are
        // powers of two, so a shorter true length puts the next header at
        // one of them: the record is damaged, and the read goes on there.
        // The record and what the look for a header inside it reads, held
        // at once: a piece read for a look inside would be read again for
        // the record.
        if (!file.get(at, std::min(avail, static_cast<size_t>(reclen) + head_span))) {
            unreadable = true;
            break;
        }
        int next_len = 0;
        for (int len = MINRECLEN; len < reclen && static_cast<size_t>(len) + MINRECLEN <= avail; len *= 2) {
            if (detect(at + len, avail - static_cast<size_t>(len)) <= 0) continue;
            next_len = len;
            break;
        }
        // The record's bytes (those the file holds).
        const char *rec = file.get(at, std::min(avail, static_cast<size_t>(reclen)));
        if (!rec) unreadable = true;
        if (unreadable) break;
        // A record longer than what the file holds after it, with no
        // record inside it: the file ends inside it.
        const bool cut = static_cast<size_t>(reclen) > avail && !next_len;
        const long long here = static_cast<long long>(at);
        // The header first, read where it lies for the common record, else
        // parsed; the samples only of the row's records, once their count
        // is known to fit the record.
        const bool hswap = header_swapped(rec);
        Header hd;
        bool parsed = false;
        // Each record is parsed from a copy of its bytes (the parser swaps
        // header bytes in place). A record the file ends inside is copied
        // with its missing bytes zeros, no longer than the least record
        // length that holds the bytes the file has, whatever length it
        // claims (a damaged length field may claim a gigabyte), so that no
        // record costs more than the file's own bytes.
        auto parse = [&]() {
            int parse_len = reclen;
            size_t have = static_cast<size_t>(reclen);
            if (static_cast<size_t>(reclen) > avail) {
                parse_len = MINRECLEN;
                while (static_cast<size_t>(parse_len) < avail) parse_len *= 2;
                have = avail;
            }
            if (scratch.size() < static_cast<size_t>(parse_len)) scratch.resize(static_cast<size_t>(parse_len));
            char *head = scratch.data();
            memcpy(head, rec, have);
            memset(head + have, 0, static_cast<size_t>(parse_len) - have);
            parsed = msr_parse(head, parse_len, &msr, parse_len, 0, 0) == MS_NOERROR;
            return parsed;
        };
        // The quick reading walks the blockette chain where it lies, so
        // only a record the file holds whole is read that way: a longer
        // claimed length could point the chain past the bytes read.
        const bool whole = static_cast<size_t>(reclen) <= avail;
        if (cut || !whole || !quick_header(rec, reclen, hswap, &hd)) {
            if (!parse()) {
                at = pass_over(at);
                continue;
            }
            header_of(msr, &hd);
        }
        const off_t span = next_len ? next_len : cut ? static_cast<off_t>(avail) : reclen;
        at += span;
        // Another row's record with a damaged length, or one the file ends
        // inside, is passed over like bytes that are no record.
        auto not_mine = [&]() {
            if (next_len || cut) {
                if (bad_at < 0) bad_at = here;
                bad_bytes += span;
                bad_stretches++;
            }
        };
        if (strcmp(hd.station, w.sta.c_str()) != 0 || strcmp(hd.channel, chan.c_str()) != 0 ||
            (!loc.empty() && strcmp(hd.location, loc.c_str()) != 0) || hd.samplecnt <= 0) {
            not_mine();
            continue;
        }
        // Records wholly outside the row's time are another row's, whatever
        // their stream or rate.
        // A record that continues a run of the row's stream is the row's
        // where the run puts it, though a clock running late or early put
        // its own time past the row's end.
        const double rec_t = static_cast<double>(hd.starttime) / HPTMODULUS;
        const double rec_rate = hd.samprate;
        const bool rate_usable = rec_rate > 0 && std::isfinite(rec_rate);
        const double rec_last = rate_usable ? rec_t + static_cast<double>(hd.samplecnt - 1) / rec_rate : rec_t;
        if (rec_last < row_first || rec_t > row_last) {
            const bool same_stream = have_stream && net == hd.network && where == hd.location;
            bool joins = false;
            if (same_stream) {
                auto run = continued(hd.starttime);
                if (run != run_ends.end()) {
                    const Wide k = grid_of(run->second.run, run->second.rel);
                    joins = k < w.nsamp && k + hd.samplecnt > 0;
                }
                auto next = leads_into(hd.starttime, hd.samplecnt);
                if (!joins && next != run_starts.end()) {
                    const Wide k = grid_of(next->second.run, next->second.rel) - hd.samplecnt;
                    joins = k < w.nsamp && k + hd.samplecnt > 0;
                }
            }
            if (!joins) {
                if (!retrying) {
                    if (!next_len && !cut && rate_usable && (!have_stream || same_stream) &&
                        rec_last >= row_first - near_s && rec_t <= row_last + near_s)
                        outside.push_back(here);
                    not_mine();
                }
                continue;
            }
            if (retrying) {
                outside[retry_at - 1] = -1;
                taken++;
            }
        } else if (retrying) {
            continue;
        }
        if (!have_stream) {
            net = hd.network;
            where = hd.location;
            have_stream = true;
            stream_at_offset = here == static_cast<long long>(w.foff);
        } else if (net != hd.network || where != hd.location) {
            if (stream_at_offset) {
                not_mine();
                continue;
            }
            const std::string hint = where != hd.location
                                         ? "name the location in the row's channel (\"" + chan + "_" + where +
                                               "\") or point its offset at its first record"
                                         : "point its offset at its first record";
            log_message(0,
                        "%s: file %s holds the streams %s.%s.%s.%s and %s.%s.%s.%s, and the row %s %s at offset %ld "
                        "does not start at a record of either: %s.\n",
                        me, w.path.c_str(), net.c_str(), hd.station, where.c_str(), hd.channel, hd.network,
                        hd.station, hd.location, hd.channel, w.sta.c_str(), w.chan.c_str(), w.foff,
                        hint.c_str());
            rc = TRACE_READ_RECORD;
            break;
        }
        // From here on a fault is in a record of the row: its samples stay
        // gaps, the read goes on with the next record.
        if (next_len) {
            damage(D_LENGTH, here,
                   text("%s: file %s: the miniSEED record at offset %lld claims %d bytes, but another record "
                        "starts at offset %lld.\n",
                        me, w.path.c_str(), here, reclen, here + next_len));
            continue;
        }
        if (cut) {
            damage(D_CUT, here,
                   text("%s: file %s: the miniSEED record at offset %lld claims %d bytes, the file holds %zu: its "
                        "samples are gaps.\n",
                        me, w.path.c_str(), here, reclen, avail));
            continue;
        }
        // The record's own rate places its samples; one that the row's rate
        // does not match (beyond the 7 decimals a row keeps) would put them
        // on the wrong grid. A blockette 100 gives the rate as a 4-byte
        // float, which holds 19.99 as 19.98999977: its half step is allowed
        // as well.
        if (!rate_usable) {
            damage(D_RATE, here,
                   text("%s: file %s: miniSEED record at offset %lld has the sample rate %g.\n", me, w.path.c_str(),
                        here, rec_rate));
            continue;
        }
        const double rate_slack = 5e-8 + (hd.blkt100 ? 0x1p-24 : 1e-9) * w.samprate;
        if (std::fabs(rec_rate - w.samprate) > rate_slack) {
            damage(D_RATE, here,
                   text("%s: file %s: miniSEED record at offset %lld has %.7f samples per second, its row %s %s "
                        "%.7f.\n",
                        me, w.path.c_str(), here, rec_rate, w.sta.c_str(), w.chan.c_str(), w.samprate));
            continue;
        }
        const long data_offset = hd.data_offset;
        if (data_offset < 48 || data_offset >= reclen) {
            damage(D_DATA_OFFSET, here,
                   text("%s: file %s: miniSEED record at offset %lld puts its data at byte %ld of %d.\n", me,
                        w.path.c_str(), here, data_offset, reclen));
            continue;
        }
        const long datasize = reclen - data_offset;
        const long capacity = record_capacity(hd.encoding, datasize);
        if (capacity < 0) {
            damage(D_ENCODING, here,
                   text("%s: file %s: miniSEED record at offset %lld has the unknown encoding %d.\n", me,
                        w.path.c_str(), here, hd.encoding));
            continue;
        }
        if (hd.encoding == DE_ASCII) {
            damage(D_TEXT, here,
                   text("%s: file %s: miniSEED record at offset %lld holds text, not samples.\n", me,
                        w.path.c_str(), here));
            continue;
        }
        if (hd.samplecnt > capacity) {
            damage(D_CAPACITY, here,
                   text("%s: file %s: miniSEED record at offset %lld announces %lld samples, but its %ld data "
                        "bytes hold at most %ld.\n",
                        me, w.path.c_str(), here, static_cast<long long>(hd.samplecnt), datasize, capacity));
            continue;
        }
        // The data's byte order is the data-only blockette's; without one,
        // the header's.
        const bool dswap = hd.blkt1000 ? (hd.byteorder == 1) != host_big_endian() : hswap;
        // Reading on for the runs' places only, past a full window, and a
        // record wholly outside the window: the header tells its place, its
        // samples are not decoded (nor its data's damage looked for). Should
        // its run move into the window later, it is read then.
        // The runs it continues and leads into, looked up once: they tell
        // its place, and whether that lies in the window.
        auto after = continued(hd.starttime);
        auto before = leads_into(hd.starttime, hd.samplecnt);
        bool decode = !headers_only;
        if (decode) {
            const Wide cnt = hd.samplecnt;
            const Wide k = after != run_ends.end()    ? grid_of(after->second.run, after->second.rel)
                           : before != run_starts.end() ? grid_of(before->second.run, before->second.rel) - cnt
                                                        : grid_index(Wide(hd.starttime) - row_us, units, nullptr);
            decode = k + cnt > i0 && k <= i1;
        }
        if (decode) {
            if (!parsed && !parse()) {
                at = pass_over(here);
                continue;
            }
            if (!decoded(rec, data_offset, dswap, here)) continue;
        }
        // The record's place: after the run it continues, or, starting a
        // run, the grid sample nearest its time. Each record rounded on its
        // own would, half a sample off the grid, land one sample early or
        // late by the last bits of its time. Exactly half a sample off its
        // run's end still continues it.
        const long long rec_us = hd.starttime;
        const Wide count = decode ? msr->numsamples : hd.samplecnt;
        const Wide rec_end = Wide(rec_us) + span_us(count, units);
        if (after != run_ends.end() && before != run_starts.end()) {
            Wide oa = 0, ob = 0;
            if (root_of(after->second.run, &oa) == root_of(before->second.run, &ob)) before = run_starts.end();
        }
        int run = 0;
        Wide rel = 0;
        if (after != run_ends.end()) {
            // After a run's end: where the run puts it.
            run = after->second.run;
            rel = after->second.rel;
            auto edge = run_ends.extract(after);
            Wide o = 0;
            Run &root = runs[static_cast<size_t>(root_of(run, &o))];
            root.end = std::max(root.end, o + rel + count);
            if (before == run_starts.end()) {
                // The run's end moves on to this record's (its node reused).
                edge.key() = rec_end;
                edge.mapped() = RunEdge{rec_us, count, run, rel + count};
                run_ends.insert(std::move(edge));
            } else {
                // Between two runs: the later joins the earlier, after this
                // record.
                Wide ob = 0;
                const int rb = root_of(before->second.run, &ob);
                const int ra = root_of(run, &o);
                Run &a = runs[static_cast<size_t>(ra)];
                Run &b = runs[static_cast<size_t>(rb)];
                const Wide shift = o + rel + count - (ob + before->second.rel);
                if (a.origin + shift != b.origin) moved = true;
                b.parent = ra;
                b.off = shift;
                a.end = std::max(a.end, b.end + shift);
                a.here = std::min(a.here, b.here);
                run_starts.erase(before);
                roots--;
            }
        } else if (before != run_starts.end()) {
            // Before a run's start: the run is placed by this record now.
            run = before->second.run;
            rel = before->second.rel - count;
            run_starts.erase(before);
            run_starts.emplace(Wide(rec_us), RunEdge{rec_us, count, run, rel});
            Wide o = 0;
            Run &root = runs[static_cast<size_t>(root_of(run, &o))];
            double off = 0;
            const Wide origin = grid_index(Wide(rec_us) - row_us, units, &off) - o - rel;
            if (origin != root.origin) moved = true;
            root.origin = origin;
            root.off0 = off;
            root.first = o + rel;
        } else {
            // A run of its own, at the grid sample nearest its time.
            double off = 0;
            const Wide k = grid_index(Wide(rec_us) - row_us, units, &off);
            run = static_cast<int>(runs.size());
            runs.push_back(Run{run, 0, k, 0, count, off, here});
            roots++;
            run_starts.emplace(Wide(rec_us), RunEdge{rec_us, count, run, 0});
            run_ends.emplace(rec_end, RunEdge{rec_us, count, run, count});
        }
        const Wide k0 = grid_of(run, rel);
        placed_recs.push_back(Placed{here, reclen, dswap, run, rel, count, k0, rec_us});
        placed++;
        row_given.add(static_cast<long>(std::max<Wide>(k0, 0)), static_cast<long>(std::min<Wide>(k0 + count, w.nsamp)));
        if (decode) put_samples(k0);
    }
    if (unreadable) {
        msr_free(&msr);
        log_message(1, "%s: read(%s) error: the file changed under the read.\n", me, w.path.c_str());
        return TRACE_READ_NO_FILE;
    }
    // A run moved after samples of it were written (a record came before
    // its start, or joined it to an earlier run): the window's samples are
    // written again where the runs now put them, in the file's order, so
    // that overlapping records keep the later one's. The records are read
    // again from the file (a record's copy is parsed over by the next).
    if (rc == 0 && moved) {
        trace_fill_gap_marker(out, n);
        std::fill(given.begin(), given.end(), 0);
        ngiven = overlaps = 0;
        std::vector<char> again;
        for (Placed &p : placed_recs) {
            const Wide k0 = grid_of(p.run, p.rel);
            if (k0 + p.count <= i0 || k0 > i1) continue;
            again.resize(static_cast<size_t>(p.reclen));
            if (!read_at(f.fd, again.data(), again.size(), static_cast<off_t>(p.here)) ||
                msr_parse(again.data(), p.reclen, &msr, p.reclen, 0, 0) != MS_NOERROR)
                continue; // the file changed under the read: those samples stay gaps
            // A record placed by its header alone, outside the window until
            // its run moved, has its data looked at now, as any other.
            if (!decoded(again.data(), msr->fsdh->data_offset, p.dswap, p.here)) continue;
            if (msr->numsamples != p.count) continue;
            put_samples(k0);
        }
    }
    msr_free(&msr);
    if (rc != 0) return rc;
    // Where the runs put the records: how far the row's samples reach, the
    // earliest placed, and the runs off the grid. And how fast the stream's
    // clock drifts: how far each run's furthest record's time lies from
    // where the run's continuity puts it, over the samples between.
    // Each run's furthest record is found first, its drift worked out
    // once after (in long double: per record, it was a good part of the
    // read of a day).
    std::vector<std::pair<Wide, const Placed *>> furthest(runs.size(), {0, nullptr});
    for (const Placed &p : placed_recs) {
        Wide o = 0;
        const int ri = root_of(p.run, &o);
        const Run &root = runs[static_cast<size_t>(ri)];
        const Wide k0 = root.origin + o + p.rel;
        const Wide elapsed = o + p.rel - root.first;
        if (elapsed > furthest[static_cast<size_t>(ri)].first) furthest[static_cast<size_t>(ri)] = {elapsed, &p};
        if (k0 + p.count > reached) {
            reached = static_cast<long>(std::min<Wide>(k0 + p.count, w.nsamp));
            reached_off = root.off0;
        }
        if (&p == placed_recs.data() || k0 < lowest) {
            lowest = k0;
            lowest_off = root.off0;
        }
    }
    std::vector<std::pair<Wide, long double>> drift_of(runs.size(), {0, 0.0L});
    for (size_t ri = 0; ri < runs.size(); ri++) {
        const Placed *p = furthest[ri].second;
        if (!p) continue;
        Wide o = 0;
        const Run &root = runs[static_cast<size_t>(root_of(p->run, &o))];
        const Wide k0 = root.origin + o + p->rel;
        const long double stamped =
            static_cast<long double>(Wide(p->us - row_us) * units) / static_cast<long double>(kSampleUnits);
        drift_of[ri] = {furthest[ri].first, std::fabs(stamped - (k0 + root.off0))};
    }
    std::vector<const Run *> off_roots;
    for (const Run &r : runs)
        if (&r - runs.data() == r.parent && std::fabs(r.off0) > 0.01) off_roots.push_back(&r);
    std::sort(off_roots.begin(), off_roots.end(), [](const Run *a, const Run *b) { return a->here < b->here; });
    for (const Run *r : off_roots) {
        // Half a sample early or late is one fraction: which one a tie
        // gives depends only on the side of the row's start.
        long h = std::lround(r->off0 * 100);
        if (h == -50) h = 50;
        bool known = false;
        for (OffGrid &g : off_grid)
            if (g.hundredths == h) {
                g.runs++;
                known = true;
            }
        if (!known) {
            if (off_grid.size() < 4)
                off_grid.push_back({h, r->here, r->off0, 1});
            else
                off_grid_more++;
        }
    }
    // Each fault of the row's records once: its first record, and how many
    // more have it.
    for (int kind : damage_order) {
        log_message(0, "%s", damage_said[kind].c_str());
        if (damage_more[kind] > 0)
            log_message(0,
                        "%s: file %s: %ld more miniSEED records of %s %s, the last at offset %lld, have the same "
                        "fault: their samples are gaps.\n",
                        me, w.path.c_str(), damage_more[kind], w.sta.c_str(), w.chan.c_str(), damage_last[kind]);
    }
    for (const OffGrid &g : off_grid) {
        const std::string runs = g.runs > 1 ? " (" + std::to_string(g.runs) + " runs of records)" : "";
        log_message(0,
                    "%s: file %s: the miniSEED records of %s %s from offset %lld on lie %.2f of a sample off the "
                    "row's time grid%s: their samples are placed at the nearest grid sample.\n",
                    me, w.path.c_str(), w.sta.c_str(), w.chan.c_str(), g.here, g.off, runs.c_str());
    }
    if (off_grid_more > 0)
        log_message(0,
                    "%s: file %s: %ld more runs of miniSEED records of %s %s lie off the row's time grid by other "
                    "fractions of a sample.\n",
                    me, w.path.c_str(), off_grid_more, w.sta.c_str(), w.chan.c_str());
    if (overlaps > 0)
        log_message(0,
                    "%s: file %s: %ld samples of %s %s are given by more than one miniSEED record (records "
                    "overlap): the later record's are kept.\n",
                    me, w.path.c_str(), overlaps, w.sta.c_str(), w.chan.c_str());
    // Samples the row lacks after its last record. A run off the grid that
    // ends within a sample of the row's last one reaches it: the row's last
    // sample fell to rounding, not to a file cut short.
    bool short_of_end = reached + reached_off <= w.nsamp - 1 && !(stream_at_offset && ngiven == n);
    // A clock running fast ends the stream's last run, placed by its own
    // drifted time, short of the row's end by the drift accumulated before
    // it: those samples are gaps, not a file cut short, when the drift
    // measured on the runs (at least half a sample over the row) explains
    // them to within a sample.
    long drift_gaps = 0;
    if (short_of_end && !cut_short) {
        Wide elapsed = 0;
        long double drifted = 0;
        for (const auto &d : drift_of) {
            elapsed += d.first;
            drifted += d.second;
        }
        const long double explained = elapsed > 0 ? drifted / elapsed * w.nsamp : 0;
        if (explained >= 0.5L && w.nsamp - (reached + reached_off) <= explained + 1) {
            short_of_end = false;
            drift_gaps = w.nsamp - reached;
        }
    }
    if (drift_gaps > 0 && i1 >= reached)
        log_message(0,
                    "%s: file %s: the clock of %s %s drifts: its stream ends before the row, whose last %ld samples "
                    "are gaps.\n",
                    me, w.path.c_str(), w.sta.c_str(), w.chan.c_str(), drift_gaps);
    // The samples of the window no record gave, but for the row's first
    // or last one fallen to rounding: a run that starts (ends) within a
    // sample of it reaches it.
    long lacking = n - ngiven;
    if (i0 == 0 && !given[0] && lowest == 1 && lowest_off < 0) lacking--;
    if (i1 == w.nsamp - 1 && n > 1 && !given[static_cast<size_t>(n - 1)] && reached == w.nsamp - 1 && !short_of_end)
        lacking--;
    if (placed == 0 && (damaged > 0 || bad_at >= 0)) {
        // Not one record of the row could be read: nothing to read it
        // from. A damaged record of its own was named already.
        if (damaged == 0)
            log_message(0, "%s: file %s: no valid miniSEED record at offset %lld.\n", me, w.path.c_str(), bad_at);
        return TRACE_READ_RECORD;
    }
    if (bad_at >= 0) {
        const std::string more = bad_stretches > 1 ? " and " + std::to_string(bad_stretches - 1) + " more" : "";
        if (!short_of_end && lacking == 0) {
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
                    me, w.path.c_str(), bad_at, more.c_str(), bad_bytes, w.sta.c_str(), w.chan.c_str(), lacking, n);
        return TRACE_READ_DAMAGED;
    }
    // A file that ends while the row still wants samples is short, unless
    // records of the row were damaged: then the read gives what it has.
    if (short_of_end && damaged == 0) {
        if (cut_short)
            log_message(0,
                        "%s: file %s ends inside the miniSEED record at offset %lld: the row's samples from %ld "
                        "on are not in the file.\n",
                        me, w.path.c_str(), cut_at, reached);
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

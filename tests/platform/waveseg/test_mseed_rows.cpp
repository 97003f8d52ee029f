// miniSEED rows read against the record library's own reader: a row beside
// damaged or padded records of other rows, streams off the row's time grid
// by a fraction of a sample, overlapping records, bundle rows of slightly
// different rates, and float samples that are not finite, through the
// readers and the filter.
//
// The reference reads the file with the record library (records it cannot
// take are skipped) and joins the station's records into continuous
// segments as the library does; each segment's first sample goes to the
// row's grid sample nearest its time (a tie at half a sample to the earlier
// one towards the row's first sample) and the others follow it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libmseed.h>

#include "../tabdb/tabdb_fixture.h"
#include "mseed_fixture.h"
#include "wavefilt.h"
#include "waveseg.h"

using namespace mseed_test;
using namespace tabdb_test;

namespace {

const hptime_t kT0us = static_cast<hptime_t>(1296474900) * HPTMODULUS;

// Records of station sta, channel BHZ, network XX: the samples from start
// (microseconds) at rate, in the encoding and record length given. ints
// for the integer encodings, reals for FLOAT32 and FLOAT64.
std::string pack(const char *sta, hptime_t start, double rate, const std::vector<int32_t> &ints, int encoding,
                 int reclen = 512, const std::vector<double> &reals = {})
{
    std::vector<float> f(reals.begin(), reals.end());
    std::vector<double> d(reals);
    if (encoding == DE_FLOAT32)
        return pack_records(sta, "BHZ", start, rate, reclen, encoding, 1, f.data(), static_cast<int64_t>(f.size()), 'f');
    if (encoding == DE_FLOAT64)
        return pack_records(sta, "BHZ", start, rate, reclen, encoding, 1, d.data(), static_cast<int64_t>(d.size()), 'd');
    return pack_records(sta, "BHZ", start, rate, reclen, encoding, 1, const_cast<int32_t *>(ints.data()),
                        static_cast<int64_t>(ints.size()), 'i');
}

std::vector<int32_t> ramp(int n, int32_t first, int32_t step = 1)
{
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = first + step * i;
    return v;
}

// 1000 samples that jump about (which Steim frames hold few of at a time).
std::vector<int32_t> noisy_samples()
{
    std::vector<int32_t> v(1000);
    for (int i = 0; i < 1000; i++) v[static_cast<size_t>(i)] = (i * 7919) % 20011 - 10000;
    return v;
}

std::string wfrow(const char *sta, double time, long nsamp, double rate, const char *dfile, long foff,
                  const char *datatype = "sd")
{
    char t[32], e[32], r[32];
    snprintf(t, sizeof t, "%.5f", time);
    snprintf(e, sizeof e, "%.5f", time + (nsamp - 1) / rate);
    snprintf(r, sizeof r, "%.7f", rate);
    return css_row("wfdisc", {{"sta", sta},
                              {"chan", "BHZ"},
                              {"time", t},
                              {"endtime", e},
                              {"nsamp", std::to_string(nsamp)},
                              {"samprate", r},
                              {"datatype", datatype},
                              {"dir", "."},
                              {"dfile", dfile},
                              {"foff", std::to_string(foff)}}) +
           "\n";
}

// The records written as the file name in dir, which one wfdisc row of
// station sta tells: nsamp samples at rate from kT0 at the file's start.
// The file's path.
std::string file_of_one_row(const TempDir &dir, const char *name, const std::string &bytes, const char *sta,
                            long nsamp, double rate)
{
    const std::string path = dir.file(name);
    write_file(path, bytes);
    write_file(dir.file("db.wfdisc"), wfrow(sta, kT0, nsamp, rate, name, 0));
    return path;
}

struct Read {
    int rc = 0;
    std::vector<float> s;
    std::string q;
};

// Row k of the wfdisc table in dir, every sample (or those in the window
// [ts, te]); with bundle, rows [k, end) as one bundle.
Read read_row(const TempDir &dir, long k, long end = -1, double ts = kT0 - 10, double te = kT0 + 10000)
{
    Read r;
    take_queue();
    DbCursor db;
    if (db_open(dir.file("db").c_str(), "r", &db) != 0) {
        r.rc = -100;
        r.q = take_queue();
        return r;
    }
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    wf.record = k;
    DbCursor bundle = wf;
    bundle.field = end;
    float *buf = nullptr;
    long size = 0, n = 0;
    r.rc = trace_read_samples(wf, end >= 0 ? &bundle : nullptr, &buf, &size, ts, te, nullptr, nullptr, &n, nullptr,
                              nullptr);
    if (r.rc >= 0) r.s.assign(buf, buf + n);
    free(buf);
    r.q = take_queue();
    db_close(db);
    return r;
}

// The record library's reading of station sta in the file: its continuous
// segments, in time order.
struct Seg {
    hptime_t start;
    double rate;
    std::vector<double> v;
};

std::vector<Seg> reference(const std::string &path, const char *sta)
{
    MSTraceList *mstl = mstl_init(nullptr);
    MSRecord *msr = nullptr;
    off_t fpos = 0;
    int last = 0;
    while (ms_readmsr(&msr, path.c_str(), 0, &fpos, &last, 1, 1, 0) == MS_NOERROR)
        if (strcmp(msr->station, sta) == 0) mstl_addmsr(mstl, msr, 0, 1, -1.0, -1.0);
    ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    std::vector<Seg> out;
    for (MSTraceID *id = mstl->traces; id; id = id->next)
        for (MSTraceSeg *s = id->first; s; s = s->next) {
            Seg g{s->starttime, s->samprate, {}};
            for (int64_t j = 0; j < s->numsamples; j++) {
                switch (s->sampletype) {
                case 'i': g.v.push_back(static_cast<int32_t *>(s->datasamples)[j]); break;
                case 'f': g.v.push_back(static_cast<float *>(s->datasamples)[j]); break;
                default: g.v.push_back(static_cast<double *>(s->datasamples)[j]); break;
                }
            }
            out.push_back(g);
        }
    mstl_free(&mstl, 1);
    return out;
}

// The grid index of a segment's first sample: nearest, a tie towards the
// row's first sample.
long first_index(hptime_t start, hptime_t row, double rate)
{
    const double x = static_cast<double>(start - row) / HPTMODULUS * rate;
    return static_cast<long>(x >= 0 ? std::ceil(x - 0.5 - 1e-9) : std::floor(x + 0.5 + 1e-9));
}

// The row's samples as the reference gives them: gaps where no segment is.
std::vector<float> expected(const std::vector<Seg> &segs, hptime_t row, double rate, long nsamp)
{
    std::vector<float> e(static_cast<size_t>(nsamp), TRACE_GAP_MARKER);
    for (const Seg &g : segs) {
        const long k0 = first_index(g.start, row, rate);
        for (size_t j = 0; j < g.v.size(); j++) {
            const long k = k0 + static_cast<long>(j);
            if (k < 0 || k >= nsamp) continue;
            const float f = static_cast<float>(g.v[j]);
            e[static_cast<size_t>(k)] = std::isfinite(f) ? f : TRACE_GAP_MARKER;
        }
    }
    return e;
}

// Where record r of the records lies in the stream: its first sample's
// index and its count, as the record library reads them.
void record_span(const std::string &records, int reclen, int r, long *first, long *count)
{
    *first = 0;
    for (int i = 0; i <= r; i++) {
        std::string one = records.substr(static_cast<size_t>(i * reclen), static_cast<size_t>(reclen));
        MSRecord *msr = nullptr;
        ASSERT_EQ(msr_parse(&one[0], reclen, &msr, reclen, 0, 0), MS_NOERROR);
        if (i < r)
            *first += static_cast<long>(msr->samplecnt);
        else
            *count = static_cast<long>(msr->samplecnt);
        msr_free(&msr);
    }
}

// Sample by sample, with gaps compared as gaps.
void same_samples(const std::vector<float> &got, const std::vector<float> &want, long gap0 = 0, long gap1 = 0)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        const long k = static_cast<long>(i);
        if (k >= gap0 && k < gap1) {
            ASSERT_TRUE(trace_is_gap(got[i])) << i << ": " << got[i];
            continue;
        }
        if (trace_is_gap(want[i]))
            ASSERT_TRUE(trace_is_gap(got[i])) << i << ": " << got[i];
        else
            ASSERT_EQ(got[i], want[i]) << i;
    }
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

} // namespace

// Two stations in one file, STA1's 1000 samples in 9 records and STA2's
// 1000 after them, each with its row. Damage and padding after a row's
// records never touch it; damage to a row's own records leaves their
// samples as gaps with a message while the rest reads as the record
// library reads it; damage that is not the row's, passed over on the way,
// is said once.
TEST(WavesegMiniSeedRows, RowsBesideDamagedOrPaddedRecords)
{
    const std::string s1 = pack("STA1", kT0us, 20, ramp(1000, 0), DE_INT32);
    const std::vector<int32_t> noisy = noisy_samples();
    const std::string s2 = pack("STA2", kT0us, 20, noisy, DE_STEIM2);
    ASSERT_EQ(s1.size(), 9 * 512u);
    const int n2 = static_cast<int>(s2.size() / 512);
    ASSERT_GE(n2, 4);
    const long off2 = static_cast<long>(s1.size());
    auto spoil_header = [](std::string s, size_t record) { return s.replace(record * 512 + 6, 1, "Z"); };
    // A difference in the second frame of a Steim2 record, one bit off.
    auto spoil_frames = [](std::string s, size_t record) {
        s[record * 512 + 64 + 4 * (16 + 5) + 3] ^= 1;
        return s;
    };
    const std::string junk(1024, '\x01');
    struct Case {
        const char *name;
        std::string bytes;
        long foff1, foff2;
        // Per row: the result, a text its messages hold ("" none at all),
        // and the STA2 record whose samples are gaps (-1 none).
        int rc1;
        const char *said1;
        int rc2;
        const char *said2;
        int gap_record2;
    } cases[] = {
        {"intact", s1 + s2, 0, off2, 0, "", 0, "", -1},
        {"last STA2 header spoilt", spoil_header(s1 + s2, static_cast<size_t>(9 + n2 - 1)), 0, off2, 0, "",
         TRACE_READ_DAMAGED, "no valid miniSEED record at offset", n2 - 1},
        {"second STA2 header spoilt", spoil_header(s1 + s2, 9 + 1), 0, off2, 0, "", TRACE_READ_DAMAGED,
         "no valid miniSEED record at offset", 1},
        {"STA2 frames damaged", s1 + spoil_frames(s2, 1), 0, off2, 0, "", TRACE_READ_DAMAGED,
         "fails its integrity check", 1},
        {"512 zeros after", s1 + s2 + std::string(512, '\0'), 0, off2, 0, "", 0, "", -1},
        {"512 blanks after", s1 + s2 + std::string(512, ' '), 0, off2, 0, "", 0, "", -1},
        {"100 zeros after", s1 + s2 + std::string(100, '\0'), 0, off2, 0, "", 0, "", -1},
        {"junk after", s1 + s2 + junk, 0, off2, 0, "", 0, "", -1},
        {"junk between", s1 + junk + s2, 0, off2 + 1024, 0, "", 0, "", -1},
        // STA1's row starts at STA2's records: it reads on to the end to be
        // sure of its stream, and passes over the junk there, saying so.
        {"STA2 first, junk at the end", s2 + s1 + junk, 0, 0, 0, "they are not records of STA1 BHZ", 0, "", -1},
        {"STA2 first, 700 zeros at the end", s2 + s1 + std::string(700, '\0'), 0, 0, 0, "", 0, "", -1},
        {"STA2 first, 700 blanks at the end", s2 + s1 + std::string(700, ' '), 0, 0, 0, "", 0, "", -1},
        {"STA2 first, STA2 spoilt", spoil_header(s2, 1) + s1, 0, 0, 0, "they are not records of STA1 BHZ",
         TRACE_READ_DAMAGED, "no valid miniSEED record at offset 512", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("two.mseed");
        write_file(path, c.bytes);
        write_file(dir.file("db.wfdisc"),
                   wfrow("STA1", kT0, 1000, 20, "two.mseed", c.foff1) + wfrow("STA2", kT0, 1000, 20, "two.mseed", c.foff2));
        const Read r1 = read_row(dir, 0), r2 = read_row(dir, 1);
        EXPECT_EQ(r1.rc, c.rc1) << r1.q;
        EXPECT_EQ(r2.rc, c.rc2) << r2.q;
        if (!c.said1[0]) EXPECT_EQ(r1.q, "");
        else EXPECT_EQ(count_of(r1.q, c.said1), 1u) << r1.q;
        if (!c.said2[0]) EXPECT_EQ(r2.q, "");
        else EXPECT_EQ(count_of(r2.q, c.said2), 1u) << r2.q;
        // Against the record library's reading of the same file.
        same_samples(r1.s, expected(reference(path, "STA1"), kT0us, 20, 1000));
        long g0 = 0, gn = 0;
        if (c.gap_record2 >= 0) record_span(s2, 512, c.gap_record2, &g0, &gn);
        std::vector<Seg> ref2 = reference(path, "STA2");
        if (c.gap_record2 >= 0 && std::string(c.said2).find("integrity") != std::string::npos) {
            // The library decodes the damaged frames anyway (with a
            // warning); the row leaves them as gaps.
            ASSERT_EQ(ref2.size(), 1u);
        }
        same_samples(r2.s, expected(ref2, kT0us, 20, 1000), g0, g0 + gn);
        if (c.gap_record2 >= 0) {
            long gaps = 0;
            for (float v : r2.s) gaps += trace_is_gap(v);
            EXPECT_EQ(gaps, gn);
        }
    }
}

// A continuous stream that starts a fraction of a sample off the row's
// grid: every record of it follows the one before, so the whole stream is
// placed once, at the grid sample nearest its start, and no neighbours end
// up a sample apart or on one sample. A stream broken by a true gap is
// placed once a piece; a tear under half a sample is no break, for the
// library as for the row. Each case once at 40 Hz (Steim2 records of
// varying counts) and once at 1 Hz (INT32 records of 256 bytes).
TEST(WavesegMiniSeedRows, StreamsOffTheGridArePlacedOnceARun)
{
    struct Rate {
        double rate;
        int n, encoding, reclen;
    } rates[] = {{40, 1000, DE_STEIM2, 512}, {1, 300, DE_INT32, 256}};
    for (const Rate &rt : rates) {
        const hptime_t step = static_cast<hptime_t>(std::llround(HPTMODULUS / rt.rate));
        for (double f : {0.0, 0.3, 0.5, 0.7, -0.3, -0.5, -0.7}) {
            const hptime_t start = kT0us + static_cast<hptime_t>(std::llround(f * static_cast<double>(step)));
            const int half = rt.n / 2;
            struct Case {
                const char *name;
                std::string bytes;
                size_t pieces; // continuous segments the library finds
            } cases[] = {
                {"continuous", pack("MS", start, rt.rate, ramp(rt.n, 100, 7), rt.encoding, rt.reclen), 1},
                // The second half 10 samples late: a gap of 10.
                {"gap of 10", pack("MS", start, rt.rate, ramp(half, 100, 7), rt.encoding, rt.reclen) +
                                  pack("MS", start + (half + 10) * step, rt.rate, ramp(rt.n - half - 10, 9000),
                                       rt.encoding, rt.reclen),
                 2},
                // The second half 0.3 of a sample late: still one run.
                {"tear of 0.3", pack("MS", start, rt.rate, ramp(half, 100, 7), rt.encoding, rt.reclen) +
                                    pack("MS", start + half * step + std::llround(0.3 * static_cast<double>(step)),
                                         rt.rate, ramp(rt.n - half, 9000), rt.encoding, rt.reclen),
                 1},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rt.rate) + " Hz, " + std::to_string(f) +
                             " of a sample off");
                TempDir dir;
                const std::string path = file_of_one_row(dir, "grid.mseed", c.bytes, "MS", rt.n, rt.rate);
                const Read r = read_row(dir, 0);
                const std::vector<Seg> ref = reference(path, "MS");
                ASSERT_EQ(ref.size(), c.pieces);
                ASSERT_EQ(r.rc, 0) << r.q;
                EXPECT_EQ(count_of(r.q, "off the row's time grid"), std::fabs(f) > 0.01 ? 1u : 0u) << r.q;
                const std::vector<float> want = expected(ref, kT0us, rt.rate, rt.n);
                same_samples(r.s, want);
                // No sample of a piece lost inside the row: the gaps are
                // the true gap and what lies beyond the row's ends.
                long gaps = 0;
                for (float v : r.s) gaps += trace_is_gap(v);
                const long outside = first_index(start, kT0us, rt.rate) != 0 ? 1 : 0;
                EXPECT_EQ(gaps, (c.pieces == 2 ? 10 : 0) + outside);
            }
        }
    }
}

// Records that overlap: the later record's samples are kept and the overlap
// is said once, with its count. Stream A has 1000 samples, B 400 from A's
// sample 800 on, with other values.
TEST(WavesegMiniSeedRows, OverlappingRecordsAreSaid)
{
    const hptime_t step = HPTMODULUS / 20;
    struct Case {
        const char *name;
        std::string bytes;
        long overlap;
    } cases[] = {
        {"apart", pack("MS", kT0us, 20, ramp(800, 0), DE_STEIM2) +
                      pack("MS", kT0us + 800 * step, 20, ramp(400, 7000), DE_STEIM2),
         0},
        {"200 overlap", pack("MS", kT0us, 20, ramp(1000, 0), DE_STEIM2) +
                            pack("MS", kT0us + 800 * step, 20, ramp(400, 7000), DE_STEIM2),
         200},
        {"a record twice", pack("MS", kT0us, 20, ramp(1200, 0), DE_INT32).substr(0, 512) +
                               pack("MS", kT0us, 20, ramp(1200, 0), DE_INT32),
         114},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = file_of_one_row(dir, "lap.mseed", c.bytes, "MS", 1200, 20);
        const Read r = read_row(dir, 0);
        ASSERT_EQ(r.rc, 0) << r.q;
        if (c.overlap == 0)
            EXPECT_EQ(r.q, "");
        else
            EXPECT_NE(r.q.find(": " + std::to_string(c.overlap) + " samples of MS BHZ are given by more than one "
                                                                   "miniSEED record"),
                      std::string::npos)
                << r.q;
        // The library's segments in time order: the later one wins where
        // they overlap, as the later record does in the file.
        same_samples(r.s, expected(reference(path, "MS"), kT0us, 20, 1200));
    }
}

namespace {

std::string s4_bytes(const std::vector<int32_t> &v)
{
    std::string s;
    for (int32_t x : v)
        for (int k = 3; k >= 0; k--) s += static_cast<char>((static_cast<uint32_t>(x) >> (8 * k)) & 0xff);
    return s;
}

} // namespace

// Bundle rows: the second at the grid's rate lands once (off the grid by a
// fraction: at the nearest sample, said), at a rate within 1 % sample by
// sample, which loses or leaves out samples where the grids slip: said with
// the counts, which an independent placement gives. Rows that overlap keep
// the later row's samples and say how many.
TEST(WavesegMiniSeedRows, BundleRowsOfOtherRatesAndOverlapsAreSaid)
{
    struct Case {
        const char *name;
        double rate2, start2; // the second row's rate and start after kT0
        const char *said;     // "" none
    } cases[] = {
        {"20 after 20", 20, 60, ""},
        {"20 after 20, 0.3 off", 20, 60 + 0.3 / 20, "off the bundle's time grid"},
        {"20 after 20, 0.5 off", 20, 60 + 0.5 / 20, "off the bundle's time grid"},
        {"20 after 20, 0.7 off", 20, 60 + 0.7 / 20, "off the bundle's time grid"},
        {"20.1 after 20", 20.1, 60, "are lost"},
        {"19.9 after 20", 19.9, 60, "left as gaps"},
        // Starting exactly half a grid sample late: the tie goes towards
        // the grid's first sample.
        {"20.1 after 20, half a sample late", 20.1, 60.025, "are lost"},
        {"19.9 after 20, half a sample late", 19.9, 60.025, "left as gaps"},
        {"20 overlapping 20", 20, 40, "given by more than one row"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("a.w"), s4_bytes(ramp(1000, 0)));
        write_file(dir.file("b.w"), s4_bytes(ramp(1000, 50000)));
        write_file(dir.file("db.wfdisc"), wfrow("MS", kT0, 1000, 20, "a.w", 0, "s4") +
                                              wfrow("MS", kT0 + c.start2, 1000, c.rate2, "b.w", 0, "s4"));
        const Read r = read_row(dir, 0, 2);
        ASSERT_EQ(r.rc, 0) << r.q;
        // The independent placement: each sample of the second row at the
        // grid sample nearest its time (the row's time as written, 5
        // decimals), a tie towards the grid's first sample.
        char t2[32];
        snprintf(t2, sizeof t2, "%.5f", c.start2);
        const double start2 = atof(t2);
        std::vector<float> want(static_cast<size_t>(4000), TRACE_GAP_MARKER);
        for (int j = 0; j < 1000; j++) want[static_cast<size_t>(j)] = static_cast<float>(j);
        long last = -1, lost = 0, left = 0, laps = 0, hi = 999;
        std::vector<bool> given(4000, false);
        for (int j = 0; j < 1000; j++) given[static_cast<size_t>(j)] = true;
        for (int j = 0; j < 1000; j++) {
            const double x = (start2 + j / c.rate2) * 20;
            const long k = static_cast<long>(std::ceil(x - 0.5 - 1e-6));
            if (j > 0 && k == last) lost++;
            if (j > 0 && k > last + 1) left += k - last - 1;
            last = k;
            // On a sample of the first row: rows overlap (one the same
            // row gave is a lost sample, counted above).
            if (given[static_cast<size_t>(k)] && k < 1000) laps++;
            given[static_cast<size_t>(k)] = true;
            want[static_cast<size_t>(k)] = static_cast<float>(50000 + j);
            hi = std::max(hi, k);
        }
        want.resize(static_cast<size_t>(hi + 1));
        same_samples(r.s, want);
        if (!c.said[0]) {
            EXPECT_EQ(r.q, "");
            continue;
        }
        EXPECT_EQ(count_of(r.q, c.said), 1u) << r.q;
        // Samples a row loses on its own grid samples are not rows
        // overlapping.
        if (laps == 0) EXPECT_EQ(count_of(r.q, "rows overlap"), 0u) << r.q;
        if (c.rate2 != 20)
            EXPECT_NE(r.q.find(": " + std::to_string(lost) + " of its samples fall on a grid sample of another and "
                                                             "are lost, " +
                               std::to_string(left) + " grid samples"),
                      std::string::npos)
                << r.q;
        if (laps > 0 && c.rate2 == 20)
            EXPECT_NE(r.q.find(": " + std::to_string(laps) + " samples of the window are given by more than one row"),
                      std::string::npos)
                << r.q;
    }
}

// Float samples that are not finite are gaps in every datatype that holds
// floats, and an 8-byte value beyond a float's range too; the filter then
// never meets them: its output is the filter of the same samples with gaps
// where they were, and finite everywhere else.
TEST(WavesegMiniSeedRows, NonFiniteSamplesAreGapsThroughReadersAndFilters)
{
    const int n = 400;
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = 100 * std::sin(i * 0.1) + i;
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Bad {
        int at;
        double value;
        bool f8_only; // a value that only an 8-byte float can hold
    } bad[] = {{50, nan, false}, {120, inf, false}, {121, -inf, false}, {200, -1e300, true}, {300, 1e39, true}};
    auto raw = [&](int size, bool big) {
        std::string s;
        for (int i = 0; i < n; i++) {
            double x = v[static_cast<size_t>(i)];
            for (const Bad &b : bad)
                if (b.at == i && (size == 8 || !b.f8_only)) x = b.value;
            unsigned char bytes[8];
            if (size == 4) {
                float f = static_cast<float>(x);
                memcpy(bytes, &f, 4);
            } else {
                memcpy(bytes, &x, 8);
            }
            for (int k = 0; k < size; k++) s += static_cast<char>(bytes[big ? size - 1 - k : k]);
        }
        return s;
    };
    std::vector<double> with_bad(v);
    for (const Bad &b : bad) with_bad[static_cast<size_t>(b.at)] = b.value;
    struct Case {
        const char *datatype;
        std::string bytes;
        bool f8; // holds the 8-byte values
    } cases[] = {
        {"f4", raw(4, false), false},
        {"t4", raw(4, true), false},
        {"f8", raw(8, false), true},
        {"t8", raw(8, true), true},
        {"sd", pack("MS", kT0us, 20, {}, DE_FLOAT32, 512, with_bad), false},
        {"sd", pack("MS", kT0us, 20, {}, DE_FLOAT64, 512, with_bad), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.datatype) + (c.f8 ? " of 8-byte floats" : " of 4-byte floats"));
        TempDir dir;
        write_file(dir.file("x.w"), c.bytes);
        write_file(dir.file("db.wfdisc"), wfrow("MS", kT0, n, 20, "x.w", 0, c.datatype));
        const Read r = read_row(dir, 0);
        ASSERT_EQ(r.rc, 0) << r.q;
        ASSERT_EQ(r.s.size(), static_cast<size_t>(n));
        std::vector<float> want(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) want[static_cast<size_t>(i)] = static_cast<float>(v[static_cast<size_t>(i)]);
        for (const Bad &b : bad)
            if (c.f8 || !b.f8_only) want[static_cast<size_t>(b.at)] = TRACE_GAP_MARKER;
        for (int i = 0; i < n; i++) {
            if (trace_is_gap(want[static_cast<size_t>(i)]))
                ASSERT_EQ(r.s[static_cast<size_t>(i)], TRACE_GAP_MARKER) << i;
            else if (c.f8 || !(i == 200 || i == 300))
                ASSERT_EQ(r.s[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << i;
        }
        // Through the filter: the same as the filter of the samples with
        // the marker where they were not finite.
        for (const char *filter : {"BW 0 0 2 4", "BWZ 0.5 2 3 3"}) {
            SCOPED_TRACE(filter);
            std::vector<float> a(r.s), b(r.s);
            for (const Bad &x : bad) {
                if (!(c.f8 || !x.f8_only)) continue;
                a[static_cast<size_t>(x.at)] = static_cast<float>(x.value); // as it was in the file
            }
            float *pa = a.data(), *pb = b.data();
            long na = n, nb = n;
            double ta = kT0, tb = kT0, da = 0.05, db = 0.05;
            ASSERT_EQ(wave_filter_apply(nullptr, filter, &na, &ta, &da, &pa, nullptr, 0, nullptr, nullptr, nullptr), 0);
            ASSERT_EQ(wave_filter_apply(nullptr, filter, &nb, &tb, &db, &pb, nullptr, 0, nullptr, nullptr, nullptr), 0);
            for (int i = 0; i < n; i++) {
                ASSERT_TRUE(std::isfinite(a[static_cast<size_t>(i)])) << i;
                ASSERT_EQ(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]) << i;
            }
            // The read's samples themselves hold no NaN to begin with.
            for (float x : r.s) ASSERT_TRUE(std::isfinite(x));
        }
    }
}

namespace {

std::vector<std::string> split_records(const std::string &s, size_t reclen)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < s.size(); at += reclen) out.push_back(s.substr(at, reclen));
    return out;
}

// The samples [a, b] of v.
std::vector<float> slice(const std::vector<float> &v, long a, long b)
{
    return std::vector<float>(v.begin() + a, v.begin() + b + 1);
}

} // namespace

// A row's records may lie in any order in the file, with other rows'
// records between them (a record sent again later is appended to a day
// file): the row reads every one of them, as the record library does, and
// stops only when its window or the whole row has every sample, never
// because a record reached the row's last sample. STA1's 1000 samples are
// 9 records of 512 bytes.
TEST(WavesegMiniSeedRows, RecordsInAnyOrderAreAllRead)
{
    const std::string s1 = pack("STA1", kT0us, 20, ramp(1000, 0), DE_INT32);
    const std::string s2 = pack("STA2", kT0us, 20, ramp(1000, 5000), DE_STEIM2);
    const std::vector<std::string> r1 = split_records(s1, 512);
    ASSERT_EQ(r1.size(), 9u);
    auto in_order = [&](std::initializer_list<int> records) {
        std::string f;
        for (int i : records) f += r1[static_cast<size_t>(i)];
        return f;
    };
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"record 4 sent again at the end", in_order({0, 1, 2, 3, 5, 6, 7, 8, 4})},
        {"the last second", in_order({0, 8, 1, 2, 3, 4, 5, 6, 7})},
        {"two swapped", in_order({0, 2, 1, 3, 4, 5, 6, 7, 8})},
        {"the last first", in_order({8, 0, 1, 2, 3, 4, 5, 6, 7})},
        {"record 4 after the other station's", in_order({0, 1, 2, 3, 5, 6, 7, 8}) + s2 + r1[4]},
        {"records 0 and 4 at the end", in_order({1, 2, 3, 5, 6, 7, 8, 4, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = file_of_one_row(dir, "order.mseed", c.bytes, "STA1", 1000, 20);
        const std::vector<float> want = expected(reference(path, "STA1"), kT0us, 20, 1000);
        for (long gap = 0; gap < 1000; gap++) ASSERT_FALSE(trace_is_gap(want[static_cast<size_t>(gap)])) << gap;
        Read r = read_row(dir, 0);
        EXPECT_EQ(r.rc, 0) << r.q;
        EXPECT_EQ(r.q, "");
        same_samples(r.s, want);
        // A window over the record that came late, and one before it.
        for (long a : {400L, 100L}) {
            r = read_row(dir, 0, -1, kT0 + a / 20.0, kT0 + (a + 200) / 20.0);
            EXPECT_EQ(r.rc, 0) << r.q;
            EXPECT_EQ(r.q, "");
            same_samples(r.s, slice(want, a, a + 200));
        }
    }
}

// A record's quality letter may be any of D, R, Q and M: the row reads
// records of each, also where a damaged length makes the read look for the
// next record inside one (a record of another letter starts there). STA1's
// 1000 samples are 9 INT32 records of 512 bytes, 114 samples each.
TEST(WavesegMiniSeedRows, RecordsOfEveryQualityLetterAreRead)
{
    std::string f = pack("STA1", kT0us, 20, ramp(1000, 0), DE_INT32);
    ASSERT_EQ(f.size(), 9 * 512u);
    for (size_t r = 0; r < 9; r++) f[512 * r + 6] = "RQMD"[r % 4];
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "the first record claims 4096 bytes" : "whole");
        std::string bytes = f;
        // Blockette 1000's length exponent: 2^12.
        if (damaged) bytes[54] = 12;
        TempDir dir;
        file_of_one_row(dir, "q.mseed", bytes, "STA1", 1000, 20);
        Read r = read_row(dir, 0);
        if (!damaged) {
            EXPECT_EQ(r.rc, 0) << r.q;
            EXPECT_EQ(r.q, "");
            same_samples(r.s, expected(reference(dir.file("q.mseed"), "STA1"), kT0us, 20, 1000));
            continue;
        }
        EXPECT_EQ(r.rc, TRACE_READ_DAMAGED) << r.q;
        EXPECT_EQ(count_of(r.q, "another record starts at offset 512"), 1u) << r.q;
        // The others' samples, the ramp, from the second record on.
        std::vector<float> later(1000, TRACE_GAP_MARKER);
        for (long k = 114; k < 1000; k++) later[static_cast<size_t>(k)] = static_cast<float>(k);
        same_samples(r.s, later, 0, 114);
    }
}

// Random files: a row's records (of several lengths and encodings, its
// stream on the grid or a fraction of a sample off it) and another
// station's records interleaved, some of the row's records moved further
// on or to the end, with bytes that are no record or padding here and
// there. The row reads what the record library reads of it, whole and in
// random windows. QV_MSEED_ROUNDS asks for more rounds.
TEST(WavesegMiniSeedRows, RandomRecordOrdersReadAsTheRecordLibraryDoes)
{
    std::mt19937 rng(98);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int lengths[] = {256, 512, 1024};
    const int encodings[] = {DE_INT32, DE_STEIM1, DE_STEIM2};
    const double offs[] = {0, 0.3, -0.3, 0.5, 0.7};
    const char *env = getenv("QV_MSEED_ROUNDS");
    const int rounds = env ? atoi(env) : 40;
    for (int round = 0; round < rounds; round++) {
        const int reclen = lengths[pick(3)], encoding = encodings[pick(3)];
        const double off = offs[pick(5)];
        const int n1 = 300 + pick(1200);
        const hptime_t start = kT0us + static_cast<hptime_t>(std::llround(off * HPTMODULUS / 20));
        std::vector<std::string> mine = split_records(pack("STA1", start, 20, ramp(n1, 100, 3), encoding, reclen),
                                                      static_cast<size_t>(reclen));
        const int len2 = lengths[pick(3)];
        const std::vector<std::string> other = split_records(
            pack("STA2", kT0us, 20, ramp(800 + pick(800), -4000, 7), encodings[pick(3)], len2),
            static_cast<size_t>(len2));
        // Some of the row's records further on.
        std::vector<std::string> late;
        for (int moves = pick(3); moves > 0 && mine.size() > 1; moves--) {
            const size_t k = static_cast<size_t>(pick(static_cast<int>(mine.size())));
            late.push_back(mine[k]);
            mine.erase(mine.begin() + static_cast<long>(k));
        }
        std::string f;
        size_t a = 0, b = 0;
        while (a < mine.size() || b < other.size()) {
            if (b >= other.size() || (a < mine.size() && pick(2) == 0))
                f += mine[a++];
            else
                f += other[b++];
            if (pick(12) == 0) f += std::string(128 * (1 + pick(3)), '\x01');
        }
        for (const std::string &r : late) {
            if (pick(2) == 0) f += other.back();
            f += r;
        }
        if (pick(3) == 0) f += std::string(static_cast<size_t>(pick(700)), pick(2) ? '\0' : ' ');
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(n1) + " samples in records of " +
                     std::to_string(reclen) + " bytes, " + std::to_string(off) + " of a sample off, " +
                     std::to_string(late.size()) + " moved");
        TempDir dir;
        const std::string path = file_of_one_row(dir, "random.mseed", f, "STA1", n1, 20);
        const std::vector<float> want = expected(reference(path, "STA1"), kT0us, 20, n1);
        Read r = read_row(dir, 0);
        ASSERT_EQ(r.rc, 0) << r.q;
        same_samples(r.s, want);
        for (int w = 0; w < 3; w++) {
            const long lo = pick(n1), hi = std::min<long>(n1 - 1, lo + pick(400));
            r = read_row(dir, 0, -1, kT0 + lo / 20.0, kT0 + hi / 20.0);
            ASSERT_EQ(r.rc, 0) << r.q;
            same_samples(r.s, slice(want, lo, hi));
        }
    }
}

// Damage to the row's own records, and records cut off or too long at the
// end of the file, whoever's they are. A record of the row that cannot be
// read (cut off by the end of the file, a length past it, another rate, a
// rate of 0, text or an unknown encoding, damaged frames) leaves its samples
// as gaps with one message and TRACE_READ_DAMAGED; another station's record
// that the file ends inside, or whose length runs past the end, is passed
// over and said once, and the row reads whole. STA1's 1000 samples are 9
// INT32 records of 512 bytes (114 samples each, 88 in the last), STA2's
// 1000 Steim2 records.
TEST(WavesegMiniSeedRows, DamagedOrCutRecordsAtTheEnd)
{
    const std::string s1 = pack("STA1", kT0us, 20, ramp(1000, 0), DE_INT32);
    const std::vector<int32_t> noisy = noisy_samples();
    const std::string s2 = pack("STA2", kT0us, 20, noisy, DE_STEIM2);
    ASSERT_EQ(s1.size(), 9 * 512u);
    auto set = [](std::string s, size_t at, const std::string &bytes) { return s.replace(at, bytes.size(), bytes); };
    // The record-length power of two of the blockette 1000 after the
    // fixed header; the rate factor; the encoding.
    const size_t length_at = 54, factor_at = 32, encoding_at = 52;
    const std::string s2_long = set(s2.substr(0, 512), length_at, std::string(1, 12)); // claims 4096
    // STA1 in Steim2 records, its fourth record's frames damaged.
    const std::string s1_steim = pack("STA1", kT0us, 20, noisy, DE_STEIM2);
    ASSERT_GE(s1_steim.size(), 5 * 512u);
    std::string s1_frames = s1_steim;
    s1_frames[3 * 512 + 64 + 4 * (16 + 5) + 3] ^= 1;
    struct Case {
        const char *name;
        std::string bytes;
        int rc;
        const char *said; // "" none
        long gap0, gap1;  // STA1's samples that are gaps
        bool steim;       // STA1 in Steim2 records (the values of STA2)
    } cases[] = {
        {"STA1, STA2 cut to 300", s1 + s2.substr(0, 300), 0, "", 0, 0, false},
        {"STA2 first, STA1, STA2 cut to 300", s2 + s1 + s2.substr(0, 300), 0,
         "no valid miniSEED record at offset 7168 (300 bytes passed over); they are not records of STA1 BHZ", 0, 0,
         false},
        {"STA2 first, STA1, STA2 cut to 100", s2 + s1 + s2.substr(0, 100), 0,
         "no valid miniSEED record at offset 7168 (100 bytes passed over); they are not records of STA1 BHZ", 0, 0,
         false},
        {"STA2 first, STA1, STA2 claiming 4096", s2 + s1 + s2_long, 0,
         "no valid miniSEED record at offset 7168 (512 bytes passed over); they are not records of STA1 BHZ", 0, 0,
         false},
        {"STA1 without its last, STA2 claiming 4096, STA1's last", s1.substr(0, 8 * 512) + s2_long + s1.substr(8 * 512),
         0, "no valid miniSEED record at offset 4096 (512 bytes passed over); they are not records of STA1 BHZ", 0, 0,
         false},
        {"STA1's last cut to 300", s1.substr(0, 8 * 512 + 300), TRACE_READ_DAMAGED,
         "the miniSEED record at offset 4096 claims 512 bytes, the file holds 300: its samples are gaps", 912, 1000,
         false},
        {"STA1's last cut to 100", s1.substr(0, 8 * 512 + 100), TRACE_READ_DAMAGED,
         "the miniSEED record at offset 4096 claims 512 bytes, the file holds 100: its samples are gaps", 912, 1000,
         false},
        {"STA1's last claiming 4096", set(s1, 8 * 512 + length_at, std::string(1, 12)), TRACE_READ_DAMAGED,
         "the miniSEED record at offset 4096 claims 4096 bytes, the file holds 512: its samples are gaps", 912, 1000,
         false},
        {"STA1's fifth at 21 Hz", set(s1, 4 * 512 + factor_at, std::string("\x00\x15", 2)), TRACE_READ_DAMAGED,
         "miniSEED record at offset 2048 has 21.0000000 samples per second, its row STA1 BHZ 20.0000000", 456, 570,
         false},
        {"STA1's fifth at rate 0", set(s1, 4 * 512 + factor_at, std::string("\x00\x00", 2)), TRACE_READ_DAMAGED,
         "miniSEED record at offset 2048 has the sample rate 0", 456, 570, false},
        {"STA1's fifth as text", set(s1, 4 * 512 + encoding_at, std::string(1, '\0')), TRACE_READ_DAMAGED,
         "miniSEED record at offset 2048 holds text, not samples", 456, 570, false},
        {"STA1's fifth in encoding 99", set(s1, 4 * 512 + encoding_at, std::string(1, 99)), TRACE_READ_DAMAGED,
         "miniSEED record at offset 2048 has the unknown encoding 99", 456, 570, false},
        {"STA1's fourth frames damaged", s1_frames + s2, TRACE_READ_DAMAGED, "fails its integrity check", -1, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = file_of_one_row(dir, "end.mseed", c.bytes, "STA1", 1000, 20);
        const Read r = read_row(dir, 0);
        EXPECT_EQ(r.rc, c.rc) << r.q;
        if (!c.said[0])
            EXPECT_EQ(r.q, "");
        else
            EXPECT_EQ(count_of(r.q, c.said), 1u) << r.q;
        ASSERT_EQ(r.s.size(), 1000u);
        long g0 = c.gap0, g1 = c.gap1;
        if (g0 < 0) {
            record_span(s1_steim, 512, 3, &g0, &g1);
            g1 += g0;
        }
        long gaps = 0;
        for (long i = 0; i < 1000; i++) {
            const float v = r.s[static_cast<size_t>(i)];
            if (i >= g0 && i < g1) {
                gaps++;
                ASSERT_TRUE(trace_is_gap(v)) << i;
            } else {
                ASSERT_EQ(v, c.steim ? noisy[static_cast<size_t>(i)] : i) << i;
            }
        }
        EXPECT_EQ(gaps, g1 - g0);
    }
}

// The read stops once the window has all its samples: damage to the row's
// records after them, or before them, is none of the window's business (no
// message, rc 0),
// while a window over the damaged record reads its samples as gaps. A row
// whose offset lies on padding has no record there; a record of the least
// length at the very end of the file, after bytes that are no record, is
// read.
TEST(WavesegMiniSeedRows, WindowsStopWhenFullAndRecordsAtTheEdges)
{
    const std::vector<int32_t> noisy = noisy_samples();
    std::string s = pack("MS", kT0us, 20, noisy, DE_STEIM2);
    ASSERT_GE(s.size(), 5 * 512u);
    s[3 * 512 + 64 + 4 * (16 + 5) + 3] ^= 1; // the fourth record's frames
    long g0 = 0, gn = 0;
    record_span(pack("MS", kT0us, 20, noisy, DE_STEIM2), 512, 3, &g0, &gn);
    {
        TempDir dir;
        file_of_one_row(dir, "w.mseed", s, "MS", 1000, 20);
        struct Window {
            long a, b;
            int rc;
        } windows[] = {
            {0, 99, 0}, {g0 - 50, g0 - 1, 0}, {g0 - 50, g0 + 10, TRACE_READ_DAMAGED}, {0, 999, TRACE_READ_DAMAGED},
            // After the damaged record: its samples are not the window's,
            // and it is not decoded.
            {g0 + gn, g0 + gn + 50, 0}, {g0 + gn - 1, g0 + gn + 50, TRACE_READ_DAMAGED}};
        for (const Window &w : windows) {
            SCOPED_TRACE("window " + std::to_string(w.a) + ".." + std::to_string(w.b));
            const Read r = read_row(dir, 0, -1, kT0 + w.a / 20.0, kT0 + w.b / 20.0);
            EXPECT_EQ(r.rc, w.rc) << r.q;
            if (w.rc == 0) EXPECT_EQ(r.q, "");
            else EXPECT_EQ(count_of(r.q, "fails its integrity check"), 1u) << r.q;
            ASSERT_EQ(r.s.size(), static_cast<size_t>(w.b - w.a + 1));
            for (long i = w.a; i <= w.b; i++) {
                const float v = r.s[static_cast<size_t>(i - w.a)];
                if (i >= g0 && i < g0 + gn)
                    ASSERT_TRUE(trace_is_gap(v)) << i;
                else
                    ASSERT_EQ(v, noisy[static_cast<size_t>(i)]) << i;
            }
        }
    }
    // Records of 128 bytes, the last after 128 bytes that are no record,
    // and records of other lengths the same way.
    for (int reclen : {128, 256, 512}) {
        SCOPED_TRACE("records of " + std::to_string(reclen) + " bytes");
        const std::string all = pack("MS", kT0us, 20, ramp(300, 0), DE_INT32, reclen);
        const size_t last = all.size() - static_cast<size_t>(reclen);
        const std::string bytes = all.substr(0, last) + std::string(128, '\x01') + all.substr(last);
        TempDir dir;
        const std::string path = dir.file("edge.mseed");
        write_file(path, bytes);
        write_file(dir.file("db.wfdisc"), wfrow("MS", kT0, 300, 20, "edge.mseed", 0) +
                                              wfrow("MS", kT0, 300, 20, "edge.mseed", static_cast<long>(bytes.size())));
        Read r = read_row(dir, 0);
        EXPECT_EQ(r.rc, 0) << r.q;
        EXPECT_EQ(count_of(r.q, "no valid miniSEED record at offset " + std::to_string(last) +
                                    " (128 bytes passed over); they are not records of MS BHZ"),
                  1u)
            << r.q;
        same_samples(r.s, expected(reference(path, "MS"), kT0us, 20, 300));
        for (float v : r.s) ASSERT_FALSE(trace_is_gap(v));
        // An offset at the end of the file: no record there.
        r = read_row(dir, 1);
        EXPECT_EQ(r.rc, TRACE_READ_SHORT) << r.q;
    }
    // A row whose offset lies on zeros that run to the end of the file.
    {
        const std::string all = pack("MS", kT0us, 20, ramp(300, 0), DE_INT32);
        TempDir dir;
        write_file(dir.file("pad.mseed"), all + std::string(1024, '\0'));
        write_file(dir.file("db.wfdisc"), wfrow("MS", kT0, 300, 20, "pad.mseed", static_cast<long>(all.size())));
        const Read r = read_row(dir, 0);
        EXPECT_EQ(r.rc, TRACE_READ_RECORD) << r.q;
        EXPECT_EQ(count_of(r.q, ": no valid miniSEED record at offset " + std::to_string(all.size()) + ".\n"), 1u)
            << r.q;
    }
}

// Records torn apart by a fraction of a sample: up to half a sample
// either way (half included) the later record continues the run, as the
// record library joins them; beyond it a new run starts at its nearest grid
// sample. A clock that drifts by a small part of a sample a record keeps
// one run, measured from each record's end, however far the drift adds up.
TEST(WavesegMiniSeedRows, TearsAndDriftWithinHalfASampleKeepTheRun)
{
    const hptime_t step = HPTMODULUS / 40; // 25000 us at 40 Hz
    struct Case {
        const char *name;
        std::string bytes;
        long n;
        size_t pieces; // continuous segments the library finds
    } cases[] = {
        {"half a sample early", pack("MS", kT0us, 40, ramp(100, 0), DE_INT32) +
                                    pack("MS", kT0us + 100 * step - step / 2, 40, ramp(100, 100), DE_INT32),
         200, 1},
        {"half a sample late", pack("MS", kT0us, 40, ramp(100, 0), DE_INT32) +
                                   pack("MS", kT0us + 100 * step + step / 2, 40, ramp(100, 100), DE_INT32),
         200, 1},
        // A record's header holds its time to 100 microseconds.
        {"just under half early", pack("MS", kT0us, 40, ramp(100, 0), DE_INT32) +
                                      pack("MS", kT0us + 100 * step - step / 2 + 100, 40, ramp(100, 100), DE_INT32),
         200, 1},
        {"just over half early", pack("MS", kT0us, 40, ramp(100, 0), DE_INT32) +
                                     pack("MS", kT0us + 100 * step - step / 2 - 100, 40, ramp(100, 100), DE_INT32),
         200, 2},
        {"just over half late", pack("MS", kT0us, 40, ramp(100, 0), DE_INT32) +
                                    pack("MS", kT0us + 100 * step + step / 2 + 100, 40, ramp(100, 100), DE_INT32),
         201, 2},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // 60 records of 100 samples, each 0.03 of a sample later or earlier
    // than the one before ends: 1.8 samples by the last.
    for (int sign : {1, -1}) {
        std::string f;
        for (int k = 0; k < 60; k++)
            f += pack("MS", kT0us + k * 100 * step + sign * k * static_cast<hptime_t>(0.03 * step), 40,
                      ramp(100, k * 100), DE_INT32);
        all.push_back({sign > 0 ? "drifting late" : "drifting early", f, 6000, 1});
    }
    for (const Case &c : all) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = file_of_one_row(dir, "tear.mseed", c.bytes, "MS", c.n, 40);
        const Read r = read_row(dir, 0);
        const std::vector<Seg> ref = reference(path, "MS");
        ASSERT_EQ(ref.size(), c.pieces);
        EXPECT_EQ(r.rc, 0) << r.q;
        // Two pieces that overlap by more than half a sample: the later's
        // first sample takes the earlier's last place, said.
        const bool overlap = c.pieces == 2 && c.n == 200;
        EXPECT_EQ(count_of(r.q, "1 samples of MS BHZ are given by more than one miniSEED record"), overlap ? 1u : 0u)
            << r.q;
        same_samples(r.s, expected(ref, kT0us, 40, c.n));
        if (overlap) continue;
        // Every sample of the records is there once.
        std::vector<bool> seen(static_cast<size_t>(c.n), false);
        for (float v : r.s)
            if (!trace_is_gap(v)) {
                ASSERT_FALSE(seen[static_cast<size_t>(v)]) << v;
                seen[static_cast<size_t>(v)] = true;
            }
        const long values = c.n == 201 ? 200 : c.n;
        for (long i = 0; i < values; i++) ASSERT_TRUE(seen[static_cast<size_t>(i)]) << i;
    }
}

// Runs off the grid by different fractions are each said once, with the
// number of runs of each; a fraction of half a sample either way is one.
TEST(WavesegMiniSeedRows, RunsOffTheGridAreSaidByFraction)
{
    const hptime_t step = HPTMODULUS / 20;
    auto piece = [&](long first, double off, long n) {
        return pack("MS", kT0us + first * step + static_cast<hptime_t>(std::llround(off * step)), 20,
                    ramp(static_cast<int>(n), static_cast<int32_t>(first)), DE_INT32);
    };
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> said;
    } cases[] = {
        {"one fraction, three runs", piece(0, 0.3, 200) + piece(300, 0.3, 200) + piece(600, 0.3, 200),
         {"from offset 0 on lie 0.30 of a sample off the row's time grid (3 runs of records)"}},
        {"two fractions", piece(0, 0.3, 200) + piece(300, -0.2, 200) + piece(600, 0.3, 200),
         {"from offset 0 on lie 0.30 of a sample off the row's time grid (2 runs of records)",
          "from offset 1024 on lie -0.20 of a sample off the row's time grid: their"}},
        {"on the grid, then off", piece(0, 0, 200) + piece(300, 0.4, 500),
         {"from offset 1024 on lie 0.40 of a sample off the row's time grid: their"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = file_of_one_row(dir, "runs.mseed", c.bytes, "MS", 800, 20);
        const Read r = read_row(dir, 0);
        EXPECT_EQ(r.rc, 0) << r.q;
        EXPECT_EQ(count_of(r.q, "off the row's time grid"), c.said.size()) << r.q;
        for (const std::string &s : c.said) EXPECT_EQ(count_of(r.q, s), 1u) << r.q;
        same_samples(r.s, expected(reference(path, "MS"), kT0us, 20, 800));
    }
}

// A bundle of miniSEED rows reads as its rows do: a damaged record of one
// leaves its samples as gaps, says so, and the bundle's result says
// TRACE_READ_DAMAGED, whichever row it is in.
TEST(WavesegMiniSeedRows, BundleOfMiniSeedRowsKeepsTheirDamage)
{
    const std::vector<int32_t> noisy = noisy_samples();
    const std::string a = pack("MS", kT0us, 20, noisy, DE_STEIM2);
    const std::string b = pack("MS", kT0us + 50 * HPTMODULUS, 20, noisy, DE_STEIM2);
    long g0 = 0, gn = 0;
    record_span(a, 512, 1, &g0, &gn);
    auto spoil = [](std::string s) {
        s[512 + 64 + 4 * (16 + 5) + 3] ^= 1;
        return s;
    };
    for (int damaged : {-1, 0, 1}) {
        SCOPED_TRACE("damaged row " + std::to_string(damaged));
        TempDir dir;
        write_file(dir.file("a.mseed"), damaged == 0 ? spoil(a) : a);
        write_file(dir.file("b.mseed"), damaged == 1 ? spoil(b) : b);
        write_file(dir.file("db.wfdisc"), wfrow("MS", kT0, 1000, 20, "a.mseed", 0) +
                                              wfrow("MS", kT0 + 50, 1000, 20, "b.mseed", 0));
        const Read r = read_row(dir, 0, 2);
        ASSERT_EQ(r.s.size(), 2000u);
        if (damaged < 0) {
            EXPECT_EQ(r.rc, 0) << r.q;
            EXPECT_EQ(r.q, "");
        } else {
            EXPECT_EQ(r.rc, TRACE_READ_DAMAGED) << r.q;
            EXPECT_EQ(count_of(r.q, "fails its integrity check"), 1u) << r.q;
        }
        for (long i = 0; i < 2000; i++) {
            const long j = i % 1000;
            if (damaged == i / 1000 && j >= g0 && j < g0 + gn)
                ASSERT_TRUE(trace_is_gap(r.s[static_cast<size_t>(i)])) << i;
            else
                ASSERT_EQ(r.s[static_cast<size_t>(i)], noisy[static_cast<size_t>(j)]) << i;
        }
    }
}

namespace {

// A stream whose clock drifts: n samples (a ramp from 0) at rate in INT32
// records of 512 bytes (112 samples each), record r stamped drift_us later
// (earlier when negative) for each record before it than its samples say,
// and gap_us later from record gap_at on (a real gap). The records, one
// string each, in time order.
std::vector<std::string> drifting_records(double rate, long n, hptime_t drift_us, int gap_at = -1,
                                          hptime_t gap_us = 0)
{
    std::vector<std::string> out;
    for (long first = 0, r = 0; first < n; first += 112, r++) {
        const long count = std::min<long>(112, n - first);
        hptime_t start = kT0us + static_cast<hptime_t>(std::llround(first * HPTMODULUS / rate)) + r * drift_us;
        if (gap_at >= 0 && r >= gap_at) start += gap_us;
        out.push_back(pack("MS", start, rate, ramp(static_cast<int>(count), static_cast<int32_t>(first)), DE_INT32));
        EXPECT_EQ(out.back().size(), 512u);
    }
    return out;
}

std::string joined(const std::vector<std::string> &records)
{
    std::string f;
    for (const std::string &r : records) f += r;
    return f;
}

} // namespace

// A digitizer's clock a few ppm off: every record starts a little earlier
// or later than the one before ends, by far less than half a sample, so
// the stream's continuity places each one after the one before, as the
// record library joins them, however far the drift adds up. A real gap
// starts a new run at its own time. The row's end is where the stream's
// samples end, not where the drifted times of its records say: a row that
// ends a few samples into a record whose time lies past the row's end
// reads that record's samples. Whole rows and windows, rc 0, no message
// but the fraction of a run off the grid.
TEST(WavesegMiniSeedRows, DriftingClocksReadAsTheRecordLibraryDoes)
{
    struct Case {
        const char *name;
        hptime_t drift_us;
        int gap_at;
        long tail; // the row ends this many samples into the last record (0: with it)
        // The row as its times say (all n samples and the gap's second),
        // not where the stream's records end, its last record left out of
        // the file when cut; the samples its end lacks, gaps.
        bool nominal = false, cut = false;
        int rc = 0;
        long lacks = 0;
    } cases[] = {
        {"fast, one second's gap", -1000, 30, 0},
        {"late, one second's gap", 1000, 30, 0},
        {"fast", -1000, -1, 0},
        {"late, the row ends 3 samples into the last record", 1000, -1, 3},
        {"late, a gap, the row ends 1 sample into the last record", 1400, 20, 1},
        {"fast, the row ends 3 samples into the last record", -1000, -1, 3},
        // The run after the gap is placed by its own time, early by the
        // drift since the row's start: its last 3 samples' places are gaps.
        {"fast, one second's gap, the row as its times say", -1000, 30, 0, true, false, 0, 3},
        {"fast, one second's gap, the row as its times say, the last record cut", -1000, 30, 0, true, true,
         TRACE_READ_SHORT},
        {"no drift, the last record cut", 0, -1, 0, true, true, TRACE_READ_SHORT},
    };
    const double rate = 100;
    const long n = 60 * 112;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> recs = drifting_records(rate, n, c.drift_us, c.gap_at, HPTMODULUS);
        TempDir dir;
        const std::string path = dir.file("drift.mseed");
        if (c.cut) recs.pop_back();
        write_file(path, joined(recs));
        // The row: from the first sample to the last the library places,
        // or to the tail of the last record.
        const std::vector<Seg> ref = reference(path, "MS");
        ASSERT_EQ(ref.size(), c.gap_at >= 0 ? 2u : 1u);
        long nsamp = first_index(ref.back().start, kT0us, rate) + static_cast<long>(ref.back().v.size());
        if (c.tail > 0) nsamp -= 112 - c.tail;
        if (c.nominal) nsamp = n + (c.gap_at >= 0 ? static_cast<long>(rate) : 0);
        write_file(dir.file("db.wfdisc"), wfrow("MS", kT0, nsamp, rate, "drift.mseed", 0));
        const std::vector<float> want = expected(ref, kT0us, rate, nsamp);
        Read r = read_row(dir, 0);
        EXPECT_EQ(r.rc, c.rc) << r.q;
        if (c.rc != 0) {
            EXPECT_EQ(count_of(r.q, "not in the file"), 1u) << r.q;
            continue;
        }
        EXPECT_EQ(r.q.find("not in the file"), std::string::npos) << r.q;
        if (c.lacks > 0) {
            EXPECT_EQ(count_of(r.q, "the clock of MS BHZ drifts: its stream ends before the row, whose last " +
                                        std::to_string(c.lacks) + " samples are gaps"),
                      1u)
                << r.q;
        }
        same_samples(r.s, want);
        for (long k = nsamp - std::max(c.tail, c.lacks); k < nsamp; k++) {
            ASSERT_LT(k, static_cast<long>(r.s.size()));
            EXPECT_EQ(trace_is_gap(r.s[static_cast<size_t>(k)]), k >= nsamp - c.lacks) << k;
        }
        // Windows of 20 seconds: the first, across the gap, the last.
        for (long a : {0L, 30 * 112L - 1000, nsamp - 2000}) {
            const long b = std::min(nsamp - 1, a + 2000);
            r = read_row(dir, 0, -1, kT0 + a / rate, kT0 + b / rate);
            EXPECT_EQ(r.rc, 0) << r.q;
            same_samples(r.s, slice(want, a, b));
        }
    }
}

// A record's length field (blockette 1000's power of two) claiming far more
// than the file holds, up to a gigabyte, costs no more than the file's own
// bytes: the record is damaged or passed over as one the file ends inside,
// or one another record starts inside. Read in a child whose address space
// allows a few hundred megabytes more than it has (not under the
// sanitizers, whose shadow memory that would not leave room for).
TEST(WavesegMiniSeedRows, RecordLengthsPastTheFileCostNoMoreThanTheFile)
{
    const std::string s1 = pack("STA1", kT0us, 20, ramp(1000, 0), DE_INT32);
    const std::string s2 = pack("STA2", kT0us, 20, ramp(1000, 0), DE_INT32);
    ASSERT_EQ(s1.size(), 9 * 512u);
    auto claim = [](std::string s, size_t rec, int power) {
        s[rec * 512 + 54] = static_cast<char>(power);
        return s;
    };
    // A claimed length that puts the blockette chain past the file's end:
    // the chain must be read within the bytes the file holds.
    auto chain_past_file = [&](std::string s) {
        s = claim(s, 0, 30);
        s[39] = 2;
        s[50] = static_cast<char>(0xEA);
        s[51] = static_cast<char>(0x60);
        return s;
    };
    auto every_claims = [&](std::string s, int power) {
        for (size_t rec = 0; rec < s.size() / 512; rec++) s = claim(s, rec, power);
        return s;
    };
    struct Case {
        const char *name;
        std::string bytes;
        int rc;
        const char *said;
        long gap0, gap1;
    } cases[] = {
        {"the row's last claiming 2^30", claim(s1, 8, 30), TRACE_READ_DAMAGED,
         "the miniSEED record at offset 4096 claims 1073741824 bytes, the file holds 512: its samples are gaps", 912,
         1000},
        {"the row's last claiming 2^24", claim(s1, 8, 24), TRACE_READ_DAMAGED,
         "the miniSEED record at offset 4096 claims 16777216 bytes, the file holds 512: its samples are gaps", 912,
         1000},
        {"the row's first claiming 2^30", claim(s1, 0, 30), TRACE_READ_DAMAGED,
         "the miniSEED record at offset 0 claims 1073741824 bytes, but another record starts at offset 512", 0, 114},
        {"the row's first claiming 2^30, its blockettes past the file", chain_past_file(s1), TRACE_READ_DAMAGED,
         "the miniSEED record at offset 0 claims 1073741824 bytes, but another record starts at offset 512", 0, 114},
        // Read no further than the row's last sample.
        {"another station's record at the end claiming 2^30", s1 + claim(s2.substr(0, 512), 0, 30), 0, "", 0, 0},
        {"another station's record first claiming 2^30", claim(s2.substr(0, 512), 0, 30) + s1, 0,
         "no valid miniSEED record at offset 0 (512 bytes passed over); they are not records of STA1 BHZ", 0, 0},
        // No record of the row can be read: it fails, at the file's cost.
        {"every record of the row claiming 2^30", every_claims(s1, 30), TRACE_READ_RECORD,
         "the miniSEED record at offset 0 claims 1073741824 bytes, but another record starts at offset 512", 0, 1000},
        {"every record of the row claiming 2^20", every_claims(s1, 20), TRACE_READ_RECORD,
         "the miniSEED record at offset 4096 claims 1048576 bytes, the file holds 512: its samples are gaps", 0,
         1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        file_of_one_row(dir, "long.mseed", c.bytes, "STA1", 1000, 20);
        auto check = [&]() {
            const Read r = read_row(dir, 0);
            EXPECT_EQ(r.rc, c.rc) << r.q;
            if (c.said[0])
                EXPECT_EQ(count_of(r.q, c.said), 1u) << r.q;
            else
                EXPECT_EQ(r.q, "");
            if (c.rc < 0) return;
            ASSERT_EQ(r.s.size(), 1000u);
            for (long i = 0; i < 1000; i++) {
                if (i >= c.gap0 && i < c.gap1)
                    ASSERT_TRUE(trace_is_gap(r.s[static_cast<size_t>(i)])) << i;
                else
                    ASSERT_EQ(r.s[static_cast<size_t>(i)], i) << i;
            }
        };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        check();
#else
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            long pages = 0;
            FILE *statm = fopen("/proc/self/statm", "r");
            if (!statm || fscanf(statm, "%ld", &pages) != 1) _exit(3);
            fclose(statm);
            const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 20);
            struct rlimit lim = {room, room};
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
            check();
            fflush(stdout);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "the read died of signal " << WTERMSIG(status);
        if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
#endif
    }
}

// Random streams read as the record library reads them, whatever the order
// of their records: rates whose period is no whole number of microseconds
// (3, 7, 30 Hz) among others, the stream on the grid, half a sample off
// either way or a fraction off, its clock steady or drifting either way by
// up to a third of a sample a record, with or without a real gap, its
// records in order, reversed, shuffled or some sent again at the end; the
// whole row and random windows. QV_MSEED_ROUNDS asks for more rounds than
// the few the build runs.
TEST(WavesegMiniSeedRows, RecordsOfDriftingClocksInAnyOrderReadAsTheRecordLibraryDoes)
{
    std::mt19937 rng(106);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const double rates[] = {3, 7, 30, 20, 100};
    const double offs[] = {0, 0.5, -0.5, 0.3, -0.2};
    const char *orders[] = {"in order", "reversed", "shuffled", "backfilled"};
    const char *env = getenv("QV_MSEED_ROUNDS");
    const int rounds = env ? atoi(env) : 16;
    for (int round = 0; round < rounds; round++) {
        const double rate = rates[pick(5)], off = offs[pick(5)];
        const double period_us = HPTMODULUS / rate;
        const double drift = pick(3) == 0 ? 0 : (pick(2) ? 1 : -1) * (0.02 + 0.3 * pick(1000) / 1000.0);
        const int order = pick(4);
        const long n = 300 + pick(1500);
        const int nrec = static_cast<int>((n + 111) / 112);
        const int gap_at = pick(2) ? 1 + pick(nrec - 1) : -1;
        // A gap wider than the drift adds up to, so that the runs never overlap.
        const hptime_t gap_us =
            static_cast<hptime_t>(std::llround((2 + pick(30) + std::fabs(drift) * nrec) * period_us * 1.37));
        std::vector<std::string> recs;
        for (int r = 0; r < nrec; r++) {
            const long first = 112L * r, count = std::min<long>(112, n - first);
            hptime_t start = kT0us + static_cast<hptime_t>(std::llround((first + off + drift * r) * period_us));
            if (gap_at >= 0 && r >= gap_at) start += gap_us;
            recs.push_back(
                pack("MS", start, rate, ramp(static_cast<int>(count), static_cast<int32_t>(first)), DE_INT32));
        }
        std::vector<std::string> file = recs;
        if (order == 1) std::reverse(file.begin(), file.end());
        if (order == 2) std::shuffle(file.begin(), file.end(), rng);
        if (order == 3)
            for (int moves = 1 + pick(3); moves > 0; moves--) {
                const size_t k = static_cast<size_t>(pick(static_cast<int>(file.size()) - 1));
                file.push_back(file[k]);
                file.erase(file.begin() + static_cast<long>(k));
            }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(n) + " samples at " +
                     std::to_string(rate) + " Hz, " + std::to_string(off) + " of a sample off, drifting " +
                     std::to_string(drift) + " a record, gap before record " + std::to_string(gap_at) + ", " +
                     orders[order]);
        TempDir dir;
        const std::string path = dir.file("order.mseed");
        write_file(path, joined(file));
        const std::vector<Seg> ref = reference(path, "MS");
        ASSERT_EQ(ref.size(), gap_at >= 0 ? 2u : 1u);
        long nsamp = 0;
        for (const Seg &g : ref)
            nsamp = std::max(nsamp, first_index(g.start, kT0us, rate) + static_cast<long>(g.v.size()));
        write_file(dir.file("db.wfdisc"), wfrow("MS", kT0, nsamp, rate, "order.mseed", 0));
        const std::vector<float> want = expected(ref, kT0us, rate, nsamp);
        Read r = read_row(dir, 0, -1, kT0 - 10, kT0 + nsamp / rate + 10);
        ASSERT_EQ(r.rc, 0) << r.q;
        ASSERT_EQ(r.q.find("given by more than one"), std::string::npos) << r.q;
        same_samples(r.s, want);
        for (int w = 0; w < 3; w++) {
            const long lo = pick(static_cast<int>(nsamp)), hi = std::min<long>(nsamp - 1, lo + pick(400));
            r = read_row(dir, 0, -1, kT0 + lo / rate, kT0 + hi / rate);
            ASSERT_EQ(r.rc, 0) << r.q;
            same_samples(r.s, slice(want, lo, hi));
        }
    }
}

// The two random files above in one: a drifting stream's records of mixed
// lengths (256 to 4096 bytes) and encodings, in order, reversed, shuffled
// or backfilled, a fraction or half a sample off the grid at rates whose
// period is no whole number of microseconds among others, with or
// without a real gap, another station's records between them, and at the
// end, now and then, another station's record whose length runs past the
// file (passed over and said). The row and random windows read what the
// record library reads. QV_MSEED_ROUNDS asks for more rounds than the few
// the build runs.
TEST(WavesegMiniSeedRows, DriftingStreamsOfMixedRecordsAmongOthersReadAsTheRecordLibraryDoes)
{
    std::mt19937 rng(1061);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const double rates[] = {3, 7, 30, 20, 100};
    const double offs[] = {0, 0.5, -0.5, 0.3, -0.2};
    const int lengths[] = {256, 512, 1024, 4096};
    const int encodings[] = {DE_INT32, DE_STEIM1, DE_STEIM2};
    const char *env = getenv("QV_MSEED_ROUNDS");
    const int rounds = env ? atoi(env) : 6;
    for (int round = 0; round < rounds; round++) {
        const double rate = rates[pick(5)], off = offs[pick(5)];
        const double period_us = HPTMODULUS / rate;
        const double drift = pick(3) == 0 ? 0 : (pick(2) ? 1 : -1) * (0.02 + 0.3 * pick(1000) / 1000.0);
        const int order = pick(4);
        // Pieces of 20 to 200 samples, each packed on its own (one record
        // or a few, of one length and encoding) and stamped drifted.
        std::vector<long> firsts;
        const long n = 300 + pick(1500);
        for (long first = 0; first < n; first += 20 + pick(181)) firsts.push_back(first);
        const int npieces = static_cast<int>(firsts.size());
        const int gap_at = pick(2) && npieces > 1 ? 1 + pick(npieces - 1) : -1;
        const hptime_t gap_us =
            static_cast<hptime_t>(std::llround((2 + pick(30) + std::fabs(drift) * npieces) * period_us * 1.37));
        std::vector<std::string> recs;
        for (int r = 0; r < npieces; r++) {
            const long first = firsts[static_cast<size_t>(r)];
            const long count = (r + 1 < npieces ? firsts[static_cast<size_t>(r) + 1] : n) - first;
            hptime_t start = kT0us + static_cast<hptime_t>(std::llround((first + off + drift * r) * period_us));
            if (gap_at >= 0 && r >= gap_at) start += gap_us;
            const int reclen = lengths[pick(4)];
            for (const std::string &one :
                 split_records(pack("MS", start, rate, ramp(static_cast<int>(count), static_cast<int32_t>(first), 3),
                                    encodings[pick(3)], reclen),
                               static_cast<size_t>(reclen)))
                recs.push_back(one);
        }
        if (order == 1) std::reverse(recs.begin(), recs.end());
        if (order == 2) std::shuffle(recs.begin(), recs.end(), rng);
        if (order == 3)
            for (int moves = 1 + pick(3); moves > 0 && recs.size() > 1; moves--) {
                const size_t k = static_cast<size_t>(pick(static_cast<int>(recs.size()) - 1));
                recs.push_back(recs[k]);
                recs.erase(recs.begin() + static_cast<long>(k));
            }
        const int len2 = lengths[pick(4)];
        const std::vector<std::string> other =
            split_records(pack("OT", kT0us, rate, ramp(200 + pick(800), -4000, 7), DE_STEIM2, len2),
                          static_cast<size_t>(len2));
        std::string f;
        size_t a = 0, b = 0;
        while (a < recs.size() || b < other.size()) {
            if (b >= other.size() || (a < recs.size() && pick(3) != 0))
                f += recs[a++];
            else
                f += other[b++];
        }
        // Another station's record at the end claiming 2^e bytes, past the
        // file (blockette 1000's length exponent, at byte 54).
        const bool long_tail = pick(3) == 0;
        if (long_tail) {
            std::string tail = other.front();
            tail[54] = static_cast<char>(16 + pick(15));
            f += tail;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(n) + " samples at " +
                     std::to_string(rate) + " Hz, " + std::to_string(off) + " of a sample off, drifting " +
                     std::to_string(drift) + " a piece, gap before piece " + std::to_string(gap_at) + ", order " +
                     std::to_string(order) + (long_tail ? ", a length past the file at the end" : ""));
        TempDir dir;
        const std::string path = dir.file("mixed.mseed");
        write_file(path, f);
        const std::vector<Seg> ref = reference(path, "MS");
        ASSERT_EQ(ref.size(), gap_at >= 0 ? 2u : 1u);
        long nsamp = 0;
        for (const Seg &g : ref)
            nsamp = std::max(nsamp, first_index(g.start, kT0us, rate) + static_cast<long>(g.v.size()));
        write_file(dir.file("db.wfdisc"), wfrow("MS", kT0, nsamp, rate, "mixed.mseed", 0));
        const std::vector<float> want = expected(ref, kT0us, rate, nsamp);
        // The bytes past the file may have been the row's: a window that
        // lacks samples (the gap) is said damaged, its samples as read.
        auto rc_ok = [&](int rc) { return rc == 0 || (long_tail && rc == TRACE_READ_DAMAGED); };
        Read r = read_row(dir, 0, -1, kT0 - 10, kT0 + nsamp / rate + 10);
        ASSERT_TRUE(rc_ok(r.rc)) << r.rc << ": " << r.q;
        ASSERT_EQ(r.q.find("given by more than one"), std::string::npos) << r.q;
        same_samples(r.s, want);
        for (int w = 0; w < 3; w++) {
            const long lo = pick(static_cast<int>(nsamp)), hi = std::min<long>(nsamp - 1, lo + pick(400));
            r = read_row(dir, 0, -1, kT0 + lo / rate, kT0 + hi / rate);
            ASSERT_TRUE(rc_ok(r.rc)) << r.rc << ": " << r.q;
            same_samples(r.s, slice(want, lo, hi));
        }
    }
}

// Every record of a stream half a sample off the grid, at rates whose
// period is no whole number of microseconds, reversed or shuffled, and a
// late clock's records reversed, whose last record's time lies past the
// row's end: each lands where the stream's continuity from its first record
// puts it, as the record library reads it, whole and in windows.
TEST(WavesegMiniSeedRows, ReversedOrShuffledRecordsHalfASampleOffFollowTheStream)
{
    std::mt19937 rng(7);
    for (double rate : {3.0, 7.0, 30.0})
        for (double off : {0.5, -0.5})
            for (int order = 0; order < 2; order++)
                for (double drift : {0.0, 0.2}) {
                    const double period_us = HPTMODULUS / rate;
                    std::vector<std::string> recs;
                    for (long first = 0, r = 0; first < 1000; first += 112, r++)
                        recs.push_back(pack("MS",
                                            kT0us + static_cast<hptime_t>(
                                                        std::llround((first + off + drift * r) * period_us)),
                                            rate, ramp(static_cast<int>(std::min<long>(112, 1000 - first)),
                                                       static_cast<int32_t>(first)),
                                            DE_INT32));
                    if (order == 0)
                        std::reverse(recs.begin(), recs.end());
                    else
                        std::shuffle(recs.begin(), recs.end(), rng);
                    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(off) + " off, drifting " +
                                 std::to_string(drift) + ", " + (order == 0 ? "reversed" : "shuffled"));
                    TempDir dir;
                    const std::string path = dir.file("half.mseed");
                    write_file(path, joined(recs));
                    const std::vector<Seg> ref = reference(path, "MS");
                    ASSERT_EQ(ref.size(), 1u);
                    // The row ends 2 samples into the last record (of 104).
                    const long nsamp = first_index(ref[0].start, kT0us, rate) + 8 * 112 + 2;
                    write_file(dir.file("db.wfdisc"), wfrow("MS", kT0, nsamp, rate, "half.mseed", 0));
                    const std::vector<float> want = expected(ref, kT0us, rate, nsamp);
                    Read r = read_row(dir, 0);
                    EXPECT_EQ(r.rc, 0) << r.q;
                    same_samples(r.s, want);
                    for (long a : {0L, nsamp - 150}) {
                        r = read_row(dir, 0, -1, kT0 + a / rate, kT0 + (a + 120) / rate);
                        EXPECT_EQ(r.rc, 0) << r.q;
                        same_samples(r.s, slice(want, a, std::min(nsamp - 1, a + 120)));
                    }
                }
}

// The edges a single sample decides: a record continuing the one before
// exactly half a sample late or early at 3 Hz (a period of no whole number
// of microseconds), which continues the run rather than starting one half
// a sample off the grid; a row one sample
// longer than its records, which the file is short of unless the stream
// lies late of the grid so that the last sample fell to rounding; the
// row's first sample missing beside bytes that are no record, which is a
// gap said as such unless the stream lies early so that it fell to
// rounding.
TEST(WavesegMiniSeedRows, SingleSamplesAtTheEdges)
{
    const hptime_t step20 = HPTMODULUS / 20;
    const std::string junk(512, '\x01');
    struct Case {
        const char *name;
        std::string bytes;
        double rate;
        long nsamp;
        int rc;
        const char *said; // "" none
    } cases[] = {
        {"3 Hz, the second record half a sample late",
         pack("MS", kT0us, 3, ramp(1, 0), DE_INT32) + pack("MS", kT0us + 500000, 3, ramp(10, 1), DE_INT32), 3, 11, 0,
         ""},
        {"3 Hz, the second record half a sample early",
         pack("MS", kT0us, 3, ramp(2, 0), DE_INT32) + pack("MS", kT0us + 500000, 3, ramp(10, 2), DE_INT32), 3, 12, 0,
         ""},
        {"a row one sample longer than its records", pack("MS", kT0us, 20, ramp(300, 0), DE_INT32), 20, 301,
         TRACE_READ_SHORT, "the row's samples from 300 on are not in the file"},
        {"a row one sample longer, the stream 0.3 late",
         pack("MS", kT0us + step20 * 3 / 10, 20, ramp(300, 0), DE_INT32), 20, 301, 0,
         "lie 0.30 of a sample off the row's time grid"},
        {"a row one sample longer, the stream 0.3 early",
         pack("MS", kT0us - step20 * 3 / 10, 20, ramp(300, 0), DE_INT32), 20, 301, TRACE_READ_SHORT,
         "the row's samples from 300 on are not in the file"},
        {"the first sample missing beside junk", junk + pack("MS", kT0us + step20, 20, ramp(299, 1), DE_INT32), 20,
         300, TRACE_READ_DAMAGED, "MS BHZ lacks 1 of its 300 samples in the window"},
        {"the first sample missing beside junk, the stream 0.3 late",
         junk + pack("MS", kT0us + step20 * 13 / 10, 20, ramp(299, 1), DE_INT32), 20, 300, TRACE_READ_DAMAGED,
         "MS BHZ lacks 1 of its 300 samples in the window"},
        {"the first sample fallen to rounding beside junk",
         junk + pack("MS", kT0us + step20 * 7 / 10, 20, ramp(299, 1), DE_INT32), 20, 300, 0,
         "they are not records of MS BHZ, whose samples are all read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = file_of_one_row(dir, "edge.mseed", c.bytes, "MS", c.nsamp, c.rate);
        const std::vector<Seg> ref = reference(path, "MS");
        const Read r = read_row(dir, 0);
        EXPECT_EQ(r.rc, c.rc) << r.q;
        if (c.said[0])
            EXPECT_EQ(count_of(r.q, c.said), 1u) << r.q;
        else
            EXPECT_EQ(r.q, "");
        if (c.rc >= 0) same_samples(r.s, expected(ref, kT0us, c.rate, c.nsamp));
    }
}

// A record outside the window is placed by its header alone; when a record
// read later moves its run into the window (a drifting clock's records out
// of order: the run first placed by its own late time, then by the
// stream's continuity from the row's first record), its data is looked at
// like any other's. Records of 100 samples in Steim-2, each stamped 20 ms
// (0.4 of a sample) later than the one before says; the file holds records
// 3 to 9, then 0 to 2. Record 3 first lies one sample late, past a window
// ending at its first sample; records 0 to 2 join it to the row's start.
TEST(WavesegMiniSeedRows, ARecordMovedIntoTheWindowHasItsDataChecked)
{
    std::vector<std::string> recs;
    for (int k = 0; k < 10; k++) {
        recs.push_back(pack("STA1", kT0us + k * (100 * 50000 + 20000), 20, ramp(100, 100 * k), DE_STEIM2));
        ASSERT_EQ(recs.back().size(), 512u);
    }
    const std::string sound = recs[3];
    std::string damaged = sound;
    damaged[64 + 8 + 3] ^= 1; // the frames' last sample (their reverse integration constant)
    for (const bool damage : {false, true}) {
        SCOPED_TRACE(damage ? "record 3 damaged" : "record 3 sound");
        recs[3] = damage ? damaged : sound;
        std::string bytes;
        for (int k : {3, 4, 5, 6, 7, 8, 9, 0, 1, 2}) bytes += recs[static_cast<size_t>(k)];
        TempDir dir;
        file_of_one_row(dir, "moved.mseed", bytes, "STA1", 1000, 20);
        const Read r = read_row(dir, 0, -1, kT0 + 250 / 20.0, kT0 + 300 / 20.0);
        ASSERT_EQ(r.s.size(), 51u) << r.q;
        for (long i = 250; i < 300; i++) EXPECT_EQ(r.s[static_cast<size_t>(i - 250)], i) << i;
        if (damage) {
            EXPECT_EQ(r.rc, TRACE_READ_DAMAGED) << r.q;
            EXPECT_EQ(count_of(r.q, "miniSEED record at offset 0 fails its integrity check"), 1u) << r.q;
            EXPECT_TRUE(trace_is_gap(r.s[50]));
        } else {
            EXPECT_EQ(r.rc, 0) << r.q;
            EXPECT_EQ(r.s[50], 300);
        }
    }
}

// A clock running late stamps a stream's last records past the row's end;
// the stream's continuity still puts them in the row. When two of them
// come in reverse order before the record they follow, the later is taken only once
// the earlier joined the run: the records outside the row are looked at
// again until a pass takes none. 600 records at 20 Hz, each stamped 20 ms
// (0.4 of a sample) late on the one before: the last two lie past the
// row's end by their own times; the file ends with the last, the one
// before and the one before that, which they follow.
TEST(WavesegMiniSeedRows, LateRecordsPastTheRowsEndInReverseOrderAreAllTaken)
{
    const long n = 600 * 112;
    const std::vector<std::string> recs = drifting_records(20, n, 20000);
    ASSERT_EQ(recs.size(), 600u);
    std::string bytes;
    for (size_t k = 0; k + 3 < recs.size(); k++) bytes += recs[k];
    bytes += recs[599] + recs[598] + recs[597];
    TempDir dir;
    file_of_one_row(dir, "late.mseed", bytes, "MS", n, 20);
    for (const long first : {0L, n - 300}) {
        SCOPED_TRACE(first);
        const Read r = read_row(dir, 0, -1, kT0 + first / 20.0, kT0 + n);
        EXPECT_EQ(r.rc, 0) << r.q;
        ASSERT_EQ(static_cast<long>(r.s.size()), n - first) << r.q;
        for (long i = first; i < n; i++) ASSERT_EQ(r.s[static_cast<size_t>(i - first)], i) << i;
    }
}

// A record's time is its header's start plus what its header adds: a time
// correction not yet applied (the activity flags' bit 1 clear) and a
// blockette 1001's microseconds. Each record of the row carries one; the
// row, whole and in a window after its first records, reads as the record
// library places them (a correction of a sample moves the stream by one).
TEST(WavesegMiniSeedRows, HeaderTimeFieldsPlaceRecordsAsTheRecordLibraryDoes)
{
    auto every = [](std::string s, const std::function<void(std::string &)> &edit) {
        for (size_t at = 0; at < s.size(); at += 512) {
            std::string r = s.substr(at, 512);
            edit(r);
            s.replace(at, 512, r);
        }
        return s;
    };
    auto correction = [](int32_t units, bool applied) {
        return [=](std::string &r) {
            for (int k = 0; k < 4; k++) r[static_cast<size_t>(40 + k)] = static_cast<char>(units >> (24 - 8 * k));
            if (applied) r[36] = static_cast<char>(r[36] | 0x02);
        };
    };
    // A blockette 1001 after the blockette 1000, in the 8 bytes before the
    // data.
    auto usec = [](int us) {
        return [=](std::string &r) {
            ASSERT_EQ(r[39], 1);
            ASSERT_EQ((static_cast<unsigned char>(r[44]) << 8) | static_cast<unsigned char>(r[45]), 64);
            r[39] = 2;
            r[50] = 0;
            r[51] = 56;
            const char b1001[8] = {0x03, static_cast<char>(0xE9), 0, 0, 0, static_cast<char>(us), 0, 0};
            r.replace(56, 8, b1001, 8);
        };
    };
    // At 500 Hz the microseconds move a stream 0.45 or 0.55 of a sample
    // off the grid across the half.
    struct Case {
        const char *name;
        double rate;
        hptime_t off_us;
        std::function<void(std::string &)> edit;
    } cases[] = {
        {"a correction of one sample not applied", 20, 0, correction(500, false)},
        {"a correction of one sample applied", 20, 0, correction(500, true)},
        {"a correction of a tenth of a sample early", 20, 0, correction(-50, false)},
        {"a blockette 1001 of 120 us from 0.45 of a sample", 500, 900, usec(120)},
        {"a blockette 1001 of -120 us from 0.55 of a sample", 500, 1100, usec(-120)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = every(pack("STA1", kT0us + c.off_us, c.rate, ramp(1000, 0), DE_STEIM2), c.edit);
        TempDir dir;
        const std::string path = file_of_one_row(dir, "times.mseed", bytes, "STA1", 1000, c.rate);
        const std::vector<float> want = expected(reference(path, "STA1"), kT0us, c.rate, 1000);
        Read r = read_row(dir, 0);
        EXPECT_GE(r.rc, 0) << r.q;
        same_samples(r.s, want);
        r = read_row(dir, 0, -1, kT0 + 600 / c.rate, kT0 + 800 / c.rate);
        EXPECT_GE(r.rc, 0) << r.q;
        same_samples(r.s, slice(want, 600, 800));
    }
}

// A file of more than a megabyte is read in pieces: a row whose records lie
// among another station's, so that the pieces end near and between them,
// reads every sample. STA1's 9 records of 512 bytes, 300 of STA2's after
// each but the last (1.2 MB in all); records of 128 KB and 1 MB.
TEST(WavesegMiniSeedRows, RowsAmongOtherRecordsInAFileOfSeveralPieces)
{
    const std::vector<std::string> r1 = split_records(pack("STA1", kT0us, 20, ramp(1000, 0), DE_INT32), 512);
    const std::vector<std::string> r2 = split_records(pack("STA2", kT0us, 20, ramp(8 * 300 * 114, 7), DE_INT32), 512);
    ASSERT_EQ(r1.size(), 9u);
    ASSERT_GE(r2.size(), 8 * 300u);
    std::string bytes;
    for (size_t k = 0; k < 9; k++) {
        bytes += r1[k];
        for (size_t j = 0; k < 8 && j < 300; j++) bytes += r2[k * 300 + j];
    }
    TempDir dir;
    file_of_one_row(dir, "pieces.mseed", bytes, "STA1", 1000, 20);
    for (const long first : {0L, 700L}) {
        SCOPED_TRACE(first);
        const Read r = read_row(dir, 0, -1, kT0 + first / 20.0, kT0 + 999 / 20.0);
        EXPECT_EQ(r.rc, 0) << r.q;
        EXPECT_EQ(r.q, "");
        ASSERT_EQ(static_cast<long>(r.s.size()), 1000 - first);
        for (long i = first; i < 1000; i++) ASSERT_EQ(r.s[static_cast<size_t>(i - first)], i) << i;
    }
    // Records of 128 KB, one that the first piece (half a megabyte) ends
    // inside, and of a megabyte, longer than a piece.
    for (const int power : {17, 20}) {
        SCOPED_TRACE(power);
        // As many samples as a record can say (65535), of 4 or 8 bytes:
        // the megabyte's run past its first half.
        const long n = power == 17 ? ((1L << power) - 64) / 4 : 65535;
        std::string big;
        for (size_t j = 0; power == 17 && j < 824; j++) big += r2[j];
        std::vector<double> reals(static_cast<size_t>(n));
        for (long i = 0; i < n; i++) reals[static_cast<size_t>(i)] = static_cast<double>(i);
        const std::string one = power == 17 ? pack("STA1", kT0us, 20, ramp(static_cast<int>(n), 0), DE_INT32, 1 << power)
                                            : pack("STA1", kT0us, 20, {}, DE_FLOAT64, 1 << power, reals);
        ASSERT_EQ(one.size(), size_t(1) << power);
        big += one;
        write_file(dir.file("big.mseed"), big);
        write_file(dir.file("db.wfdisc"), wfrow("STA1", kT0, n, 20, "big.mseed", 0));
        const Read r = read_row(dir, 0, -1, kT0, kT0 + n);
        EXPECT_EQ(r.rc, 0) << r.q;
        ASSERT_EQ(static_cast<long>(r.s.size()), n);
        for (long i = 0; i < n; i++) ASSERT_EQ(r.s[static_cast<size_t>(i)], i) << i;
    }
}

// The read stops when the row has every sample, counted once however many
// records gave it: a long record over samples the row has and over a gap
// between two stretches does not make the row whole while a later gap is
// still open. Samples 0-400, 500-700 and 800-1000 in records of 100, then
// one of 300-700, then 700-800 last; and a window's samples are counted
// once as well.
TEST(WavesegMiniSeedRows, OverlappingRecordsDoNotEndTheReadEarly)
{
    auto part = [](long first, long count) {
        return pack("STA1", kT0us + first * 50000, 20, ramp(static_cast<int>(count), static_cast<int32_t>(first)),
                    DE_INT32, count > 114 ? 2048 : 512);
    };
    std::string bytes;
    for (long first : {0L, 100L, 200L, 300L, 500L, 600L, 800L, 900L}) bytes += part(first, 100);
    bytes += part(300, 400) + part(700, 100);
    TempDir dir;
    file_of_one_row(dir, "overlap.mseed", bytes, "STA1", 1000, 20);
    Read r = read_row(dir, 0);
    EXPECT_EQ(r.rc, 0) << r.q;
    ASSERT_EQ(r.s.size(), 1000u) << r.q;
    for (long i = 0; i < 1000; i++) ASSERT_EQ(r.s[static_cast<size_t>(i)], i) << i;
    // So does a window: samples 0-100 given twice and 100-200 are 300
    // givings, not the 300 samples of the window 0-300, whose last 100 come
    // next.
    TempDir dir2;
    file_of_one_row(dir2, "overlap.mseed", part(0, 100) + part(0, 100) + part(100, 100) + part(200, 800), "STA1",
                    1000, 20);
    r = read_row(dir2, 0, -1, kT0, kT0 + 299 / 20.0);
    EXPECT_EQ(r.rc, 0) << r.q;
    EXPECT_EQ(count_of(r.q, "100 samples of STA1 BHZ are given by more than one"), 1u) << r.q;
    ASSERT_EQ(r.s.size(), 300u) << r.q;
    for (long i = 0; i < 300; i++) ASSERT_EQ(r.s[static_cast<size_t>(i)], i) << i;
}

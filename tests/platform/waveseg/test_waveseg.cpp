// Sample files of wfdisc rows and the trace table: the real s4/i4 files
// against their ASCII reference, every datatype, miniSEED, gaps, split,
// splice, calibration, and rows or files that lie.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <libmseed.h>

#include "../tabdb/tabdb_fixture.h"
#include "mseed_fixture.h"
#include "waveseg.h"

using namespace tabdb_test;

namespace {

// Start time of every row in the real files, and the start given to each row built in these tests;
// read windows are set relative to it.
const double kT0 = 1296474900.0;

// Lets trace_read_samples allocate the buffer, copies the n samples out only when rc is not
// negative, and frees the buffer in every case. On a failed read the result is empty. a and b
// receive the times of the first and last samples actually returned.
std::vector<float> read_all(DbCursor row, double t0, double t1, int *rc, double *a = nullptr, double *b = nullptr)
{
    float *buf = nullptr;
    long size = 0, n = 0;
    double x = 0, y = 0;
    *rc = trace_read_samples(row, nullptr, &buf, &size, t0, t1, &x, &y, &n, nullptr, nullptr);
    std::vector<float> v;
    if (*rc >= 0) v.assign(buf, buf + n);
    free(buf);
    if (a) *a = x;
    if (b) *b = y;
    return v;
}

// Builds one wfdisc row whose endtime is time + (nsamp - 1) / rate. For example, 10 samples at 10
// sps from kT0 end at kT0 + 0.9. A rate of zero or below is replaced by 1 only in this sum, so
// lying rows can still be written. dir is "." and the tests put every data file next to db.wfdisc.
std::string wfdisc(const char *sta, const char *chan, double time, long nsamp, double rate, const char *dt,
                   const char *dfile, long foff, double calib = 1.0)
{
    char t[32], e[32], r[32], c[32], n[32], o[32];
    snprintf(t, sizeof t, "%.5f", time);
    snprintf(e, sizeof e, "%.5f", time + (nsamp - 1) / (rate > 0 ? rate : 1));
    snprintf(r, sizeof r, "%.7f", rate);
    snprintf(c, sizeof c, "%.6f", calib);
    snprintf(n, sizeof n, "%ld", nsamp);
    snprintf(o, sizeof o, "%ld", foff);
    return css_row("wfdisc", {{"sta", sta},
                              {"chan", chan},
                              {"time", t},
                              {"endtime", e},
                              {"nsamp", n},
                              {"samprate", r},
                              {"calib", c},
                              {"datatype", dt},
                              {"dir", "."},
                              {"dfile", dfile},
                              {"foff", o}}) +
           "\n";
}

// Writes the most significant byte first, so 0x0102 becomes bytes 00 00 01 02; put_le32 writes the
// same value as 02 01 00 00.
void put_be32(std::string &s, uint32_t u)
{
    for (int k = 3; k >= 0; k--) s += static_cast<char>((u >> (8 * k)) & 0xff);
}
void put_le32(std::string &s, uint32_t u)
{
    for (int k = 0; k < 4; k++) s += static_cast<char>((u >> (8 * k)) & 0xff);
}

// The cursor is a copy, so setting DB_ALL here leaves the caller's record alone. The result stays
// -1 if the count is not filled in.
long count_rows(DbCursor tr)
{
    long n = -1;
    tr.record = DB_ALL;
    db_get_property(tr, DB_PROP_RECORD_COUNT, &n);
    return n;
}

// data points at the trace table's own samples. Writes through it are seen by later trace calls,
// which GapsSplitSplice relies on, and the table keeps ownership.
struct TraceRow {
    std::string sta, chan;
    double time, endtime, samprate, calib;
    long nsamp;
    float *data;
};

// A failed lookup is recorded as a test failure together with the queued messages. The fields that
// were not read stay zero or empty.
TraceRow trace_row(DbCursor tr, long r)
{
    TraceRow t{};
    char sta[16] = "", chan[16] = "";
    void *data = nullptr;
    tr.record = r;
    EXPECT_EQ(db_get_values(tr, nullptr, "sta", sta, "chan", chan, "time", &t.time, "endtime", &t.endtime, "samprate",
                            &t.samprate, "nsamp", &t.nsamp, "data", &data, "calib", &t.calib, nullptr),
              0)
        << take_queue();
    t.sta = sta;
    t.chan = chan;
    t.data = static_cast<float *>(data);
    return t;
}

} // namespace

// The real s4 (big-endian) and i4 (little-endian) files give exactly the
// ASCII reference values, three channels of 4800 samples each.
TEST(Waveseg, RealFilesMatchReference)
{
    REQUIRE_SHARED("css/waveforms/test_css.wfdisc");
    REQUIRE_SHARED("css/waveforms/201101311155.10.ascii.gz");
    std::vector<float> ref;
    gzFile z = gzopen((shared_data() + "/css/waveforms/201101311155.10.ascii.gz").c_str(), "rb");
    ASSERT_NE(z, nullptr);
    std::string text;
    char chunk[8192];
    int got;
    while ((got = gzread(z, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    gzclose(z);
    std::istringstream in(text);
    long v;
    while (in >> v) ref.push_back(static_cast<float>(v));
    // Three channels of 4800 integers each, in the same order as rows 0 to 2.
    ASSERT_EQ(ref.size(), 14400u);

    DbCursor db;
    ASSERT_EQ(db_open((shared_data() + "/css/waveforms/test_css").c_str(), "r", &db), 0) << take_queue();
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    // Rows 0 to 2 and rows 3 to 5 hold the same three channels, so r % 3 selects the reference
    // block. The window of ±100 s covers the whole row, so a and b are the row's own first and
    // last sample times: at 80 sps the last is kT0 + 4799 / 80 = kT0 + 59.9875.
    for (long r = 0; r < 6; r++) {
        SCOPED_TRACE(r);
        wf.record = r;
        int rc;
        double a, b;
        std::vector<float> s = read_all(wf, kT0 - 100, kT0 + 100, &rc, &a, &b);
        ASSERT_EQ(rc, 0) << take_queue();
        ASSERT_EQ(s.size(), 4800u);
        EXPECT_DOUBLE_EQ(a, kT0);
        EXPECT_NEAR(b, kT0 + 4799 / 80.0, 1e-6);
        size_t off = static_cast<size_t>(r % 3) * 4800;
        EXPECT_TRUE(std::equal(s.begin(), s.end(), ref.begin() + static_cast<long>(off)));
    }
    // A window inside the row: samples 800..880 (10 s to 11 s).
    wf.record = 4;
    int rc;
    double a, b;
    std::vector<float> s = read_all(wf, kT0 + 10, kT0 + 11, &rc, &a, &b);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(s.size(), 81u);
    EXPECT_DOUBLE_EQ(a, kT0 + 10);
    EXPECT_DOUBLE_EQ(b, kT0 + 11);
    EXPECT_EQ(s[0], ref[4800 + 800]);
    EXPECT_EQ(s[80], ref[4800 + 880]);
    // A window outside the row has no samples and is not an error.
    float *buf = nullptr;
    // n starts at 7 to show that an empty read resets it to 0. The first-time output a is also
    // zeroed.
    long n = 7;
    EXPECT_EQ(trace_read_samples(wf, nullptr, &buf, nullptr, kT0 + 1000, kT0 + 2000, &a, &b, &n, nullptr, nullptr),
              TRACE_READ_EMPTY);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(a, 0);
    free(buf);

    // Loading the whole group puts six rows into a trace table.
    DbCursor tr;
    db_invalid_cursor(&tr);
    wf.record = DB_ALL;
    // The bounds are expressions giving the first and last sample times, kT0 and kT0 + 59.9875, so
    // every row is loaded whole.
    ASSERT_EQ(trace_load_group(&tr, wf, "(1296474900.00000)", "(1296474959.98750)", nullptr, nullptr), 0)
        << take_queue();
    ASSERT_EQ(count_rows(tr), 6);
    // Row 3 is the first channel of the i4 half, so its samples match the start of the reference.
    TraceRow t = trace_row(tr, 3);
    EXPECT_EQ(t.sta, "TESTle");
    EXPECT_EQ(t.chan, "HHZ");
    EXPECT_EQ(t.nsamp, 4800);
    EXPECT_EQ(t.data[17], ref[17]);
    trace_free_table(tr);
    db_close(db);
}

// Every CSS datatype this library reads, in both byte orders.
TEST(Waveseg, Datatypes)
{
    TempDir dir;
    // The values include both signs and the 16-bit extremes, so even s2 and i2 hold every one
    // exactly.
    const float values[] = {0, 1, -2, 32767, -32768, 1234, -77, 5};
    const int n = 8;
    struct Kind {
        const char *dt;
        int size;
        bool is_float, big;
    } kinds[] = {{"s4", 4, false, true}, {"i4", 4, false, false}, {"s2", 2, false, true}, {"i2", 2, false, false},
                 {"t4", 4, true, true},  {"f4", 4, true, false},  {"t8", 8, true, true},  {"f8", 8, true, false}};
    std::string file, rows;
    for (const Kind &k : kinds) {
        // All kinds share one file, and each row's foff is where its 8 samples begin: s4 at 0, i4
        // at 32, s2 at 64, i2 at 80, t4 at 96, f4 at 128, t8 at 160 and f8 at 224.
        long foff = static_cast<long>(file.size());
        for (float v : values) {
            unsigned char b[8];
            uint64_t u = 0;
            if (k.is_float && k.size == 4) {
                uint32_t w;
                memcpy(&w, &v, 4);
                u = w;
            } else if (k.is_float) {
                double d = v;
                memcpy(&u, &d, 8);
            } else {
                // Going through int64 turns a negative value into two's complement, whose low 2 or
                // 4 bytes are the s2 or i4 encoding.
                u = static_cast<uint64_t>(static_cast<int64_t>(v));
            }
            for (int i = 0; i < k.size; i++) {
                // For big-endian kinds the top byte of the sample's size comes first; for
                // little-endian kinds byte 0 does.
                int shift = 8 * (k.big ? k.size - 1 - i : i);
                b[i] = static_cast<unsigned char>((u >> shift) & 0xff);
            }
            file.append(reinterpret_cast<char *>(b), static_cast<size_t>(k.size));
        }
        // chan holds the datatype name so each row is told apart. 8 samples at 10 sps span 0.7 s,
        // which lies inside the read window kT0 to kT0 + 10.
        rows += wfdisc("STA", k.dt, kT0, n, 10, k.dt, "all.w", foff);
    }
    write_file(dir.file("all.w"), file);
    write_file(dir.file("db.wfdisc"), rows);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    for (long r = 0; r < 8; r++) {
        SCOPED_TRACE(kinds[r].dt);
        wf.record = r;
        int rc;
        std::vector<float> s = read_all(wf, kT0, kT0 + 10, &rc);
        ASSERT_EQ(rc, 0) << take_queue();
        EXPECT_EQ(s, std::vector<float>(values, values + n));
    }
    db_close(db);
}

// Rows and files that lie are refused with a message, never over-read.
TEST(Waveseg, LyingRowsAndFiles)
{
    TempDir dir;
    std::string file;
    // Ten big-endian ints make a 40-byte file that every row below points into.
    for (int i = 0; i < 10; i++) put_be32(file, static_cast<uint32_t>(i));
    write_file(dir.file("ten.w"), file);
    // Each case has a row, the return code it must get and a piece of its message. 11 samples need
    // 44 bytes of the 40. Two samples from offset 36 need 8 bytes where 4 remain. 99999999 samples
    // overflow the file. The sd row points at plain ints that hold no miniSEED record.
    struct Case {
        std::string row;
        int rc;
        const char *message;
    } cases[] = {
        {wfdisc("A", "Z", kT0, 10, 0, "s4", "ten.w", 0), TRACE_READ_BAD_ROW, "samprate 0 is not positive"},
        {wfdisc("A", "Z", kT0, 10, -20, "s4", "ten.w", 0), TRACE_READ_BAD_ROW, "is not positive"},
        {wfdisc("A", "Z", kT0, -5, 1, "s4", "ten.w", 0), TRACE_READ_BAD_ROW, "nsamp -5 is negative"},
        {wfdisc("A", "Z", kT0, 11, 1, "s4", "ten.w", 0), TRACE_READ_SHORT, "holds 40 bytes"},
        {wfdisc("A", "Z", kT0, 2, 1, "s4", "ten.w", 36), TRACE_READ_SHORT, "from offset 36"},
        {wfdisc("A", "Z", kT0, 99999999, 1, "s4", "ten.w", 0), TRACE_READ_SHORT, "holds 40 bytes"},
        {wfdisc("A", "Z", kT0, 5, 1, "s4", "none.w", 0), TRACE_READ_NO_FILE, "is not readable"},
        {wfdisc("A", "Z", kT0, 5, 1, "x9", "ten.w", 0), TRACE_READ_DATATYPE, "datatype 'x9'"},
        {wfdisc("A", "Z", kT0, 5, 1, "sd", "ten.w", 0), TRACE_READ_RECORD, "no valid miniSEED record"},
    };
    std::string rows;
    for (const Case &c : cases) rows += c.row;
    write_file(dir.file("db.wfdisc"), rows);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
        SCOPED_TRACE(k);
        wf.record = static_cast<long>(k);
        // Clearing the queue first makes the message checked below come from this read alone.
        take_queue();
        int rc;
        // A window of ±1e9 s around kT0 covers any row time, so only the row's own fault can stop
        // the read.
        read_all(wf, kT0 - 1e9, kT0 + 1e9, &rc);
        EXPECT_EQ(rc, cases[k].rc);
        std::string q = take_queue();
        EXPECT_NE(q.find(cases[k].message), std::string::npos) << q;
        // trace_read_error, given the code and the row, adds a message that starts with the row's
        // sta and chan.
        trace_read_error(rc, wf);
        q = take_queue();
        EXPECT_NE(q.find("trace_read_error: A Z ("), std::string::npos) << q;
    }
    // A group load stops at the first bad row, with the row's messages.
    DbCursor tr;
    db_invalid_cursor(&tr);
    wf.record = DB_ALL;
    // Row 0 is the first bad row, so its samprate message is the one queued.
    EXPECT_EQ(trace_load_group(&tr, wf, "time", "endtime", nullptr, nullptr), -1);
    EXPECT_NE(take_queue().find("samprate 0 is not positive"), std::string::npos);
    // The table is freed even after a failed load.
    trace_free_table(tr);
    db_close(db);
}

// Two rows of one channel with a gap of 5 samples between them: a bundle
// read fills the gap with markers; split and splice work on the traces.
TEST(Waveseg, GapsSplitSplice)
{
    TempDir dir;
    std::string f;
    // The samples are 100 to 129, little-endian, so the row at foff 40k starts with the value 100
    // + 10k.
    for (int i = 0; i < 30; i++) put_le32(f, static_cast<uint32_t>(100 + i));
    write_file(dir.file("g.w"), f);
    // Row 0: samples 0..9 at 10 sps from kT0; row 1: 10 samples from kT0 +
    // 1.5 s (5 missing); row 2: 10 samples that follow row 1 exactly.
    write_file(dir.file("db.wfdisc"), wfdisc("GAP", "BHZ", kT0, 10, 10, "i4", "g.w", 0) +
                                          wfdisc("GAP", "BHZ", kT0 + 1.5, 10, 10, "i4", "g.w", 40) +
                                          wfdisc("GAP", "BHZ", kT0 + 2.5, 10, 10, "i4", "g.w", 80));
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    // With record 0 and field 2 the bundle covers rows 0 and 1 only. The end time kT0 + 2.4 shows
    // this, even though the window runs to kT0 + 100.
    DbCursor bundle = wf;
    bundle.record = 0;
    bundle.field = 2;
    float *buf = nullptr;
    long size = 0, n = 0;
    double a = 0, b = 0;
    ASSERT_EQ(trace_read_samples(wf, &bundle, &buf, &size, kT0 + 0.5, kT0 + 100, &a, &b, &n, nullptr, nullptr), 0)
        << take_queue();
    EXPECT_DOUBLE_EQ(a, kT0 + 0.5);
    EXPECT_NEAR(b, kT0 + 2.4, 1e-9);
    // 5 samples from row 0 (kT0 + 0.5 to 0.9), 5 missing samples for kT0 + 1.0 to 1.4, and 10 from
    // row 1.
    ASSERT_EQ(n, 20);
    float marker;
    trace_fill_gap_marker(&marker, 1);
    EXPECT_GT(marker, 1e30f);
    for (int i = 0; i < 20; i++) {
        if (i < 5) EXPECT_EQ(buf[i], 105 + i) << i;
        else if (i < 10) EXPECT_EQ(buf[i], marker) << i;
        else EXPECT_EQ(buf[i], 110 + (i - 10)) << i;
    }
    free(buf);

    // Load all three rows; splicing joins rows 1 and 2 but not 0 and 1.
    DbCursor tr;
    db_invalid_cursor(&tr);
    wf.record = DB_ALL;
    ASSERT_EQ(trace_load_group(&tr, wf, "time", "endtime", nullptr, nullptr), 0) << take_queue();
    ASSERT_EQ(count_rows(tr), 3);
    // Row 2 starts one sample after row 1 ends, so the two join. Row 0 ends 0.6 s, or 6 intervals,
    // before row 1 starts, which is beyond a tolerance of 0.5.
    ASSERT_EQ(trace_splice(tr, 0.5, nullptr, nullptr), 0) << take_queue();
    ASSERT_EQ(count_rows(tr), 2);
    TraceRow t0 = trace_row(tr, 0), t1 = trace_row(tr, 1);
    EXPECT_EQ(t0.nsamp, 10);
    EXPECT_EQ(t1.nsamp, 20);
    EXPECT_DOUBLE_EQ(t1.time, kT0 + 1.5);
    // The joined row holds 20 samples from kT0 + 1.5, so it ends at kT0 + 3.4, and its values run
    // on from 119 to 120 at the seam.
    EXPECT_NEAR(t1.endtime, kT0 + 3.4, 1e-9);
    EXPECT_EQ(t1.data[9], 119);
    EXPECT_EQ(t1.data[10], 120);
    // A tolerance of 6 samples bridges the gap of 5.
    ASSERT_EQ(trace_splice(tr, 6, nullptr, nullptr), 0);
    ASSERT_EQ(count_rows(tr), 1);
    TraceRow all = trace_row(tr, 0);
    // 10 + 20 samples: no samples are added for the bridged gap.
    EXPECT_EQ(all.nsamp, 30);

    // Gaps marked inside a trace split it: markers at 0, 12..14 and 29.
    all.data[0] = marker;
    all.data[12] = all.data[13] = all.data[14] = marker;
    // A value above the marker threshold counts as a gap too, because sample 29 is dropped below.
    all.data[29] = 3e35f; // a caller's own gap value
    // Gaps at the ends are trimmed and the inner gap cuts the trace. The first piece is samples 1
    // to 11 (11 samples from kT0 + 0.1). The second is samples 15 to 28 (14 samples, kT0 + 1.5 to
    // kT0 + 2.8).
    ASSERT_EQ(trace_split(tr, nullptr, nullptr), 0) << take_queue();
    ASSERT_EQ(count_rows(tr), 2);
    TraceRow s0 = trace_row(tr, 0), s1 = trace_row(tr, 1);
    EXPECT_DOUBLE_EQ(s0.time, kT0 + 0.1);
    EXPECT_EQ(s0.nsamp, 11);
    EXPECT_EQ(s0.data[0], 101);
    EXPECT_DOUBLE_EQ(s1.time, kT0 + 1.5);
    EXPECT_EQ(s1.nsamp, 14);
    EXPECT_EQ(s1.data[0], 115);
    EXPECT_NEAR(s1.endtime, kT0 + 2.8, 1e-9);

    // Releasing a row and compacting keeps the other.
    DbCursor r0 = tr;
    r0.record = 0;
    // trace_free releases one row through a cursor on that record. db_compact then removes it, so
    // the former row 1 becomes row 0.
    ASSERT_EQ(trace_free(r0), 0);
    ASSERT_EQ(db_compact(tr), 0);
    ASSERT_EQ(count_rows(tr), 1);
    EXPECT_EQ(trace_row(tr, 0).data[0], 115);
    trace_free_table(tr);
    db_close(db);
}

// Calibration multiplies data samples only, once.
TEST(Waveseg, Calibration)
{
    DbCursor tr = trace_new();
    ASSERT_NE(tr.database, DB_INVALID) << take_queue();
    // The row's data points at d itself, so the scaled values are read back through d.
    float *d = static_cast<float *>(malloc(3 * sizeof(float)));
    d[0] = 2;
    d[1] = TRACE_GAP_MARKER;
    d[2] = -4;
    ASSERT_NE(db_add_values(tr, nullptr, "sta", "X", "chan", "Z", "time", kT0, "samprate", 1.0, "nsamp", 3L, "calib",
                            0.5, "data", static_cast<void *>(d), nullptr),
              DB_INVALID)
        << take_queue();
    ASSERT_EQ(trace_apply_calibration(tr), 0);
    // The first call scales by 0.5 and sets calib to 1.0, so the second call changes nothing. The
    // gap marker is left unscaled.
    ASSERT_EQ(trace_apply_calibration(tr), 0);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], TRACE_GAP_MARKER);
    EXPECT_EQ(d[2], -2);
    EXPECT_EQ(trace_row(tr, 0).calib, 1.0);
    trace_free_table(tr);
}

namespace {

// miniSEED records of one channel: n int samples (i * 3 - 50) at rate from
// start, packed in 512-byte Steim2 records.
std::string mseed_file(const char *sta, const char *chan, double start, int n, double rate)
{
    // Sample i holds 3i - 50. The start is rounded to libmseed's high-precision ticks by
    // multiplying by HPTMODULUS.
    std::vector<int32_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) s[static_cast<size_t>(i)] = i * 3 - 50;
    return mseed_test::pack_records(sta, chan, static_cast<hptime_t>(std::llround(start * HPTMODULUS)), rate, 512,
                                    DE_STEIM2, 1, s.data(), n, 'i');
}

} // namespace

// miniSEED through the "sd" datatype: the row's channel is picked out of a
// file of two channels; a truncated record's samples are gaps.
TEST(Waveseg, MiniSeed)
{
    TempDir dir;
    // 3000 samples at 20 sps span 150 s. ms.mseed puts BHE first, so the reader has to select
    // records by channel rather than by position. cut.mseed drops the last 100 bytes, truncating
    // BHZ's final record.
    std::string z = mseed_file("MS", "BHZ", kT0, 3000, 20), e = mseed_file("MS", "BHE", kT0, 3000, 20);
    ASSERT_GT(z.size(), 512u);
    write_file(dir.file("ms.mseed"), e + z);
    write_file(dir.file("cut.mseed"), z.substr(0, z.size() - 100));
    write_file(dir.file("db.wfdisc"), wfdisc("MS", "BHZ", kT0, 3000, 20, "sd", "ms.mseed", 0) +
                                          wfdisc("MS", "BHZ", kT0, 3000, 20, "sd", "cut.mseed", 0));
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, "0");
    int rc;
    double a, b;
    // At 20 sps, 10 s to 20 s is samples 200 to 400 inclusive, which is 201 samples.
    std::vector<float> s = read_all(wf, kT0 + 10, kT0 + 20, &rc, &a, &b);
    ASSERT_EQ(rc, 0) << take_queue();
    ASSERT_EQ(s.size(), 201u);
    EXPECT_DOUBLE_EQ(a, kT0 + 10);
    for (size_t i = 0; i < s.size(); i++) ASSERT_EQ(s[i], (200 + static_cast<int>(i)) * 3 - 50) << i;
    wf.record = 1;
    take_queue();
    s = read_all(wf, kT0, kT0 + 200, &rc);
    EXPECT_EQ(rc, TRACE_READ_DAMAGED);
    EXPECT_NE(take_queue().find("claims 512 bytes"), std::string::npos);
    // The samples of the records before the cut one are read, its own are
    // gaps.
    ASSERT_EQ(s.size(), 3000u);
    size_t gaps = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (trace_is_gap(s[i]))
            gaps++;
        else
            ASSERT_EQ(s[i], static_cast<int>(i) * 3 - 50) << i;
    }
    EXPECT_TRUE(trace_is_gap(s.back()));
    EXPECT_GT(gaps, 0u);
    EXPECT_LT(gaps, 1000u);
    db_close(db);
}

// Loading through a view joined with sitechan and site fills the
// orientation and position of each trace; net comes from affiliation.
// Instrument rows name their response files the way wfdisc rows do.
TEST(Waveseg, JoinedViewAndInstrumentFiles)
{
    TempDir dir;
    std::string f;
    for (int i = 0; i < 4; i++) put_be32(f, static_cast<uint32_t>(i));
    write_file(dir.file("a.w"), f);
    write_file(dir.file("db.wfdisc"), wfdisc("ABC", "BHE", kT0, 4, 1, "s4", "a.w", 0));
    write_file(dir.file("db.sitechan"),
               css_row("sitechan", {{"sta", "ABC"}, {"chan", "BHE"}, {"hang", "90.0"}, {"vang", "90.0"}, {"edepth", "0.1"}}) +
                   "\n");
    write_file(dir.file("db.site"),
               css_row("site", {{"sta", "ABC"}, {"lat", "45.5"}, {"lon", "-120.25"}, {"elev", "1.2"}}) + "\n");
    write_file(dir.file("db.affiliation"), css_row("affiliation", {{"net", "XY"}, {"sta", "ABC"}}) + "\n");
    // The file of instrument row 0 is created below; the file of row 1 never exists.
    write_file(dir.file("db.instrument"),
               css_row("instrument", {{"inid", "1"}, {"dir", "resp"}, {"dfile", "abc.pz"}}) + "\n" +
                   css_row("instrument", {{"inid", "2"}, {"dir", "resp"}, {"dfile", "none.pz"}}) + "\n");
    ASSERT_EQ(mkdir(dir.file("resp").c_str(), 0755), 0);
    write_file(dir.file("resp/abc.pz"), "ZEROS 0\nPOLES 0\nCONSTANT 1\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();

    DbCursor ins = db_locate(db, nullptr, "instrument", nullptr, "0");
    char path[512];
    // db_external_file returns 1 when the file exists. It returns 0 when the file is missing, but
    // still writes the path formed from dir and dfile.
    EXPECT_EQ(db_external_file(ins, nullptr, path, sizeof path), 1) << take_queue();
    EXPECT_EQ(std::string(path), dir.file("resp/abc.pz"));
    ins.record = 1;
    EXPECT_EQ(db_external_file(ins, "instrument", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir.file("resp/none.pz"));

    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    DbCursor sc = db_locate(db, nullptr, "sitechan", nullptr, nullptr);
    DbCursor site = db_locate(db, nullptr, "site", nullptr, nullptr);
    ItemList *k1 = list_of_strings("sta", "chan", nullptr), *k2 = list_of_strings("sta", "chan", nullptr);
    // wfdisc is joined to sitechan on sta and chan, then to site on wfdisc.sta. The key lists are
    // freed once both joins are made.
    DbCursor j = db_join_views(wf, sc, &k1, &k2, 1, nullptr, nullptr);
    ItemList *k3 = list_of_strings("wfdisc.sta", nullptr), *k4 = list_of_strings("sta", nullptr);
    DbCursor v = db_join_views(j, site, &k3, &k4, 1, nullptr, nullptr);
    list_free(k1, free);
    list_free(k2, free);
    list_free(k3, free);
    list_free(k4, free);
    ASSERT_NE(v.table, DB_INVALID) << take_queue();
    DbCursor tr;
    db_invalid_cursor(&tr);
    ASSERT_EQ(trace_load_group(&tr, v, "time", "endtime", nullptr, nullptr), 0) << take_queue();
    ASSERT_EQ(count_rows(tr), 1);
    tr.record = 0;
    char net[16];
    double hang, vang, edepth, lat, lon, elev;
    ASSERT_EQ(db_get_values(tr, nullptr, "net", net, "hang", &hang, "vang", &vang, "edepth", &edepth, "lat", &lat,
                            "lon", &lon, "elev", &elev, nullptr),
              0);
    EXPECT_STREQ(net, "XY");
    EXPECT_EQ(hang, 90.0);
    EXPECT_EQ(vang, 90.0);
    EXPECT_DOUBLE_EQ(edepth, 0.1);
    EXPECT_DOUBLE_EQ(lat, 45.5);
    EXPECT_DOUBLE_EQ(lon, -120.25);
    EXPECT_DOUBLE_EQ(elev, 1.2);
    // The fourth big-endian sample of a.w is 3.
    EXPECT_EQ(trace_row(tr, 0).data[3], 3);
    trace_free_table(tr);
    db_close(db);
}

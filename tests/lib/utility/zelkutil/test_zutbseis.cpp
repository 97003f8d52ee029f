// Waveform groups and trace loading, against the real archive and small
// databases made in a temporary folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "queue_text.h"
#include "tabdb.h"
#include "waveseg.h"
#include "zutbseis.h"

namespace {

const double kT0 = 1296474900.0;
const std::string kWaves = QV_SHARED_DATA "/css/waveforms";

bool have_archive()
{
    struct stat st;
    return stat((kWaves + "/test_css.wfdisc").c_str(), &st) == 0 &&
           stat((kWaves + "/201101311155.10.ascii.gz").c_str(), &st) == 0;
}

// The reference values: HHZ, HHE, HHN, 4800 samples each.
std::vector<float> reference()
{
    std::vector<float> ref;
    gzFile z = gzopen((kWaves + "/201101311155.10.ascii.gz").c_str(), "rb");
    if (!z) return ref;
    std::string text;
    char chunk[8192];
    int got;
    while ((got = gzread(z, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    gzclose(z);
    std::istringstream in(text);
    long v;
    while (in >> v) ref.push_back(static_cast<float>(v));
    return ref;
}

int call_create(std::vector<std::string> args, ZUScg **g, char *handle, DbCursor db)
{
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    return zutbseis_create(static_cast<int>(argv.size()), argv.data(), g, handle, db);
}

int call_getchannel(std::vector<std::string> args, int *nrows, DbCursor *tr)
{
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    return zutbseis_getchannel(static_cast<int>(argv.size()), argv.data(), nrows, tr);
}

std::vector<float> segment(DbCursor tr, int index, double *time = nullptr)
{
    double t, dt;
    int n;
    float *d;
    if (zutbseis_getsegment(index, &t, &dt, &n, &d, tr) != 0) return {};
    if (time) *time = t;
    return std::vector<float>(d, d + n);
}

// A scratch database in a folder of its own, written through "r+".
struct ScratchDb {
    std::string dir, path;
    DbCursor db;
    ScratchDb()
    {
        char tmpl[] = "/tmp/zutbseis_XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/db";
        // Empty table files first: rows are then appended to files that
        // exist when the database is opened.
        for (const char *t : {".wfdisc", ".sensor", ".sitechan"}) {
            FILE *f = fopen((path + t).c_str(), "w");
            fclose(f);
        }
        db_open(path.c_str(), "r+", &db);
    }
    ~ScratchDb()
    {
        db_close(db);
        system(("rm -rf " + dir).c_str());
    }
    // A wfdisc row reading nsamp samples of the shared i4 file from sample
    // first of the given channel block (0 HHZ, 1 HHE, 2 HHN), at time t.
    void add(const char *sta, const char *chan, double t, long block, long first, long nsamp,
             double rate = 80.0)
    {
        DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
        long r = db_add_values(wf, nullptr, "sta", sta, "chan", chan, "time", t, "endtime",
                               t + (nsamp - 1) / rate, "nsamp", nsamp, "samprate", rate, "calib", 1.0,
                               "datatype", "i4", "dir", kWaves.c_str(), "dfile", "201101311155.10.le.w",
                               "foff", (block * 4800 + first) * 4, (char *)NULL);
        ASSERT_GE(r, 0) << take_queue();
    }
    void orient(const char *sta, const char *chan, long chanid, double hang, double vang)
    {
        DbCursor se = db_locate(db, nullptr, "sensor", nullptr, nullptr);
        DbCursor sc = db_locate(db, nullptr, "sitechan", nullptr, nullptr);
        ASSERT_GE(db_add_values(se, nullptr, "sta", sta, "chan", chan, "time", 1.0e9, "endtime", 2.0e9, "inid", -1L,
                                "chanid", chanid, (char *)NULL),
                  0)
            << take_queue();
        ASSERT_GE(db_add_values(sc, nullptr, "sta", sta, "chan", chan, "ondate", 2000001L, "chanid", chanid, "hang",
                                hang, "vang", vang, (char *)NULL),
                  0)
            << take_queue();
    }
};

}  // namespace

TEST(Zutbseis, ArgumentsAndHandles)
{
    ZUScg *g = nullptr;
    char h[64] = "unset";
    DbCursor none;
    db_invalid_cursor(&none);
    take_queue();
    EXPECT_EQ(call_create({"0"}, &g, h, none), 2);
    EXPECT_EQ(take_queue(),
              "@db tstart tend [-sta sta_expr] [-chan chan_expr] [-coord coord_flag] [-ir ir_flag] "
              "[-orient orient_flag]\n");
    EXPECT_EQ(call_create({"0", "0", "-chan"}, &g, h, none), 1);
    EXPECT_EQ(take_queue(), "Need -chan argument.\n");
    EXPECT_EQ(call_create({"0", "0", "-foo", "1"}, &g, h, none), 1);
    EXPECT_EQ(take_queue(), "Unrecognized option -foo\n");
    EXPECT_STREQ(h, "unset");

    zutbseis_free("scg424242");
    EXPECT_EQ(take_queue(), "");
}

TEST(Zutbseis, RealArchiveGroupsAndCuts)
{
    if (!have_archive()) GTEST_SKIP() << "shared test data not found at " << kWaves;
    std::vector<float> ref = reference();
    ASSERT_EQ(ref.size(), 14400u);
    DbCursor db;
    ASSERT_EQ(db_open((kWaves + "/test_css").c_str(), "r", &db), 0) << take_queue();

    ZUScg *g = nullptr;
    char h1[64], h2[64];
    ASSERT_EQ(call_create({"0", "0"}, &g, h1, db), 0) << take_queue();
    char *argv1[] = {h1, (char *)"0"};
    EXPECT_EQ(zutbseis_getnstachans(1, argv1), 6);
    char out[256];
    ASSERT_EQ(zutbseis_getstachan(2, argv1, out), 0);
    EXPECT_STREQ(out, "- TESTbe HHE 1 1296474900.00000 1296474959.98800");

    // A failed creation consumes no handle number.
    ZUScg *g2 = nullptr;
    EXPECT_EQ(call_create({"0", "0", "-sta", "NOSUCH"}, &g2, h2, db), -1);
    EXPECT_NE(take_queue().find("grdb_sc_loadcss: No wfdisc rows to process."), std::string::npos);
    ASSERT_EQ(call_create({"2011-01-31 11:55:10", "2011-01-31 11:55:20", "-sta", "TESTle", "-chan", "HH[NZ]"},
                          &g2, h2, db),
              0)
        << take_queue();
    int n1, n2;
    ASSERT_EQ(sscanf(h1, "scg%d", &n1), 1);
    ASSERT_EQ(sscanf(h2, "scg%d", &n2), 1);
    EXPECT_EQ(n2, n1 + 1);
    char *argv2[] = {h2, (char *)"1"};
    EXPECT_EQ(zutbseis_getnstachans(1, argv2), 2);
    ASSERT_EQ(zutbseis_getstachan(2, argv2, out), 0);
    EXPECT_STREQ(out, "- TESTle HHZ 1 1296474900.00000 1296474959.98800");

    // Only the handle: the first station and, of it, the first channel.
    DbCursor tr;
    db_invalid_cursor(&tr);
    int nrows = 0;
    ASSERT_EQ(call_getchannel({h1}, &nrows, &tr), 0) << take_queue();
    ASSERT_EQ(nrows, 1);
    EXPECT_EQ(tr.record, 0);
    EXPECT_EQ(tr.field, 1);
    double t0;
    std::vector<float> s = segment(tr, 0, &t0);
    ASSERT_EQ(s.size(), 4800u);
    EXPECT_DOUBLE_EQ(t0, kT0);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), ref.begin() + 4800));  // HHE

    // A cut of 10 s from 11:55:10 appended to the same table, from group 2.
    ASSERT_EQ(call_getchannel({h2, "-time", "2011-01-31 11:55:10", "-twin", "10"}, &nrows, &tr), 0)
        << take_queue();
    ASSERT_EQ(nrows, 1);
    EXPECT_EQ(tr.record, 1);  // appended after the row already there
    s = segment(tr, 0, &t0);
    ASSERT_EQ(s.size(), 801u);
    EXPECT_DOUBLE_EQ(t0, kT0 + 10);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), ref.begin() + 9600 + 800));  // TESTle HHN
    trace_free_table(tr);

    // "-twin" before "-time" counts from 0: the window ends before the data.
    db_invalid_cursor(&tr);
    EXPECT_EQ(call_getchannel({h1, "-twin", "10", "-time", "2011-01-31 11:55:10"}, &nrows, &tr), -1);
    take_queue();
    if (tr.database != DB_INVALID) trace_free_table(tr);

    zutbseis_free(h1);
    zutbseis_free(h2);
    EXPECT_EQ(zutbseis_get(h1), nullptr);
    take_queue();
    db_close(db);
}

// Gaps between rows of one channel, cut from the real samples, with every
// gap mode; the samples either side must be the reference values.
// Modes that would fill the gaps are refused.
TEST(Zutbseis, GapModes)
{
    if (!have_archive()) GTEST_SKIP() << "shared test data not found at " << kWaves;
    std::vector<float> ref = reference();
    ASSERT_EQ(ref.size(), 14400u);
    ScratchDb d;
    ASSERT_NE(d.db.database, DB_INVALID) << take_queue();
    // HHZ: samples 0..1999 and 2400..4799 (a 5 s gap); HHE: whole.
    d.add("GAP", "HHZ", kT0, 0, 0, 2000);
    d.add("GAP", "HHZ", kT0 + 30.0, 0, 2400, 2400);
    d.add("GAP", "HHE", kT0, 1, 0, 4800);
    ZUScg *g = nullptr;
    char h[64];
    ASSERT_EQ(call_create({"0", "0"}, &g, h, d.db), 0) << take_queue();

    struct Case { const char *gap; const char *chan; int rows; };
    Case cases[] = {{"seg", "HHZ", 2}, {"leave", "HHZ", 2}, {"drop", "HHZ", 0}, {"drop", "HHE", 1}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.gap) + " " + c.chan);
        DbCursor tr;
        db_invalid_cursor(&tr);
        int nrows = -1;
        int rc = tbseis_getchannel(nullptr, nullptr, c.chan, 0, 0, c.gap, 1, nullptr, 0, 0, g->rows, nullptr,
                                   &nrows, &tr);
        if (c.rows == 0) {
            // Everything dropped: the kept-station scan has nothing to keep.
            EXPECT_EQ(rc, 0) << take_queue();
            EXPECT_EQ(nrows, 0);
            if (tr.database != DB_INVALID) trace_free_table(tr);
            continue;
        }
        ASSERT_EQ(rc, 0) << take_queue();
        ASSERT_EQ(nrows, c.rows);
        if (!strcmp(c.chan, "HHE")) {
            std::vector<float> s = segment(tr, 0);
            ASSERT_EQ(s.size(), 4800u);
            EXPECT_TRUE(std::equal(s.begin(), s.end(), ref.begin() + 4800));
        } else if (c.rows == 2) {
            double ta, tb;
            std::vector<float> a = segment(tr, 0, &ta), b = segment(tr, 1, &tb);
            ASSERT_EQ(a.size(), 2000u);
            ASSERT_EQ(b.size(), 2400u);
            EXPECT_DOUBLE_EQ(tb, kT0 + 30.0);
            EXPECT_TRUE(std::equal(a.begin(), a.end(), ref.begin()));
            EXPECT_TRUE(std::equal(b.begin(), b.end(), ref.begin() + 2400));
        }
        trace_free_table(tr);
    }
    // Modes that fill gaps are not offered; like an unknown mode they fail
    // before anything is loaded.
    struct Refused { const char *gap, *message; };
    Refused refused[] = {{"zero", "grtr_sc_create: gap value 'zero' not implemented yet.\n"},
                         {"interp", "grtr_sc_create: gap value 'interp' not implemented yet.\n"},
                         {"bogus", "grtr_sc_create: Illegal gap value 'bogus'.\n"}};
    for (auto &r : refused) {
        SCOPED_TRACE(r.gap);
        DbCursor tr;
        db_invalid_cursor(&tr);
        int nrows = -7;
        take_queue();
        EXPECT_EQ(tbseis_getchannel(nullptr, nullptr, "HHZ", 0, 0, r.gap, 1, nullptr, 0, 0, g->rows, nullptr,
                                    &nrows, &tr),
                  -1);
        EXPECT_EQ(take_queue(), std::string(r.message) + "getchannel: grtr_sc_create(NULL, NULL, HHZ) error.\n");
        EXPECT_EQ(nrows, -7);
        EXPECT_EQ(tr.database, DB_INVALID) << "a trace table was made";
        if (tr.database != DB_INVALID) trace_free_table(tr);
    }
    zutbseis_free(h);
}

// Rows sort by station, channel and start time as a number, also before 1970.
TEST(Zutbseis, SortsNegativeTimesByValue)
{
    ScratchDb d;
    ASSERT_NE(d.db.database, DB_INVALID);
    const double times[] = {100.0, -5.0, -10.0, 5.0, -1000.5};
    for (double t : times) d.add("OLD", "SHZ", t, 0, 0, 10, 1.0);
    d.add("AAA", "SHZ", 50.0, 0, 0, 10, 1.0);
    ZUScg *g = nullptr;
    char h[64];
    ASSERT_EQ(call_create({"0", "0"}, &g, h, d.db), 0) << take_queue();
    long n = 0;
    db_get_property(g->rows, DB_PROP_RECORD_COUNT, &n);
    ASSERT_EQ(n, 6);
    const char *want_sta[] = {"AAA", "OLD", "OLD", "OLD", "OLD", "OLD"};
    const double want_t[] = {50.0, -1000.5, -10.0, -5.0, 5.0, 100.0};
    for (long i = 0; i < n; i++) {
        DbCursor r = g->rows;
        r.record = i;
        char sta[16];
        double t;
        ASSERT_EQ(db_get_values(r, nullptr, "sta", sta, "time", &t, (char *)NULL), 0);
        EXPECT_STREQ(sta, want_sta[i]) << i;
        EXPECT_EQ(t, want_t[i]) << i;
    }
    char *argv[] = {h, (char *)"1"};
    char out[256];
    ASSERT_EQ(zutbseis_getstachan(2, argv, out), 0);
    EXPECT_STREQ(out, "- OLD SHZ 5 -1000.50000 109.00000");
    zutbseis_free(h);
}

// Caller patterns cannot change the selection expression around them.
TEST(Zutbseis, PatternsStayPatterns)
{
    ScratchDb d;
    ASSERT_NE(d.db.database, DB_INVALID);
    d.add("A/B", "SHZ", 0.0, 0, 0, 10, 1.0);
    d.add("CCC", "SHZ", 0.0, 0, 0, 10, 1.0);
    struct Case { const char *sta; int rc; long groups; const char *msg; };
    Case cases[] = {
        {"A/B", 0, 1, nullptr},                               // a '/' is a plain character
        {"X/ || 1 == 1 || sta =~ /Y", -1, 0, "No wfdisc rows"},  // would select every row if pasted raw
        {"CC.", 0, 1, nullptr},
        {"A\\", -1, 0, "ends in a lone backslash"},
        {"A\nB", -1, 0, "holds a line end"},
        {std::string(1100, 'a').c_str(), -1, 0, "is too long"},
    };
    std::string longpat(1100, 'a');
    cases[5].sta = longpat.c_str();
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.sta).substr(0, 30));
        ZUScg *g = nullptr;
        char h[64];
        take_queue();
        int rc = call_create({"0", "0", "-sta", c.sta}, &g, h, d.db);
        std::string q = take_queue();
        EXPECT_EQ(rc, c.rc) << q;
        if (rc == 0) {
            char *argv[] = {h};
            EXPECT_EQ(zutbseis_getnstachans(1, argv), c.groups);
            zutbseis_free(h);
        } else {
            EXPECT_NE(q.find(c.msg), std::string::npos) << q;
        }
    }
}

// Long patterns with a time window: the window's clause is measured against
// what is left of the selection, also for end times near 1e300 that print
// as hundreds of digits. What fits selects; what does not is refused with a
// message, never written past the selection's 1024 bytes. The pattern is
// "CCC|zzz...", which selects station CCC whatever its length.
TEST(Zutbseis, LongPatternsWithTimeWindows)
{
    ScratchDb d;
    ASSERT_NE(d.db.database, DB_INVALID);
    d.add("CCC", "SHZ", 0.0, 0, 0, 10, 1.0);
    struct Case {
        size_t sta, chan; // pattern lengths; 0 for none
        const char *tstart, *tend;
        const char *msg; // nullptr: selects the one row
    } cases[] = {
        {967, 0, "0", "100", nullptr},
        {968, 0, "0", "100", "grdb_sc_loadcss: the selection with the time window is too long (1025 bytes, at most 1024).\n"},
        {990, 0, "0", "100", "the selection with the time window is too long (1047 bytes"},
        {1009, 0, "0", "100", "the selection with the time window is too long"},
        {990, 0, "0", "0", nullptr},
        // Without a window the selection holds it; the expression language
        // takes regular expressions of up to 1000 characters.
        {1009, 0, "0", "0", "the regular expression is longer than 1000 characters"},
        {1010, 0, "0", "0", "grdb_sc_loadcss: sta pattern 'CCC|zzz"},
        {669, 0, "0", "1e300", nullptr},
        {670, 0, "0", "1e300", "the selection with the time window is too long (1025 bytes"},
        {700, 0, "0", "1e300", "the selection with the time window is too long"},
        {20, 0, "-1e300", "1e300", nullptr},
        {400, 0, "-1e300", "1e300", "the selection with the time window is too long"},
        {3, 900, "0", "100", nullptr},
        {3, 960, "0", "100", "the selection with the time window is too long"},
        {3, 1020, "0", "0", "grdb_sc_loadcss: chan pattern 'SHZ|zzz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sta " << c.sta << " chan " << c.chan << " " << c.tstart << " to "
                                        << c.tend);
        std::vector<std::string> args = {c.tstart, c.tend};
        if (c.sta) {
            args.push_back("-sta");
            args.push_back(c.sta == 3 ? "CC." : "CCC|" + std::string(c.sta - 4, 'z'));
        }
        if (c.chan) {
            args.push_back("-chan");
            args.push_back("SHZ|" + std::string(c.chan - 4, 'z'));
        }
        ZUScg *g = nullptr;
        char h[64];
        take_queue();
        int rc = call_create(args, &g, h, d.db);
        std::string q = take_queue();
        if (!c.msg) {
            ASSERT_EQ(rc, 0) << q;
            char *argv[] = {h};
            EXPECT_EQ(zutbseis_getnstachans(1, argv), 1);
            zutbseis_free(h);
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_NE(q.find(c.msg), std::string::npos) << q;
    }
}

// Rows whose time fields hold numbers near 1e300 are read; the text of
// their station-channel does not fit the 128 bytes the caller provides and
// is refused with a message, the buffer untouched past its end.
TEST(Zutbseis, HugeTimeFieldsDoNotOverrunTheStachanText)
{
    ScratchDb d;
    ASSERT_NE(d.db.database, DB_INVALID);
    d.add("BIG", "SHZ", 0.0, 0, 0, 10, 1.0);
    d.add("NEG", "SHZ", 0.0, 0, 0, 10, 1.0);
    d.add("OK", "SHZ", 1.0e9, 0, 0, 10, 1.0);
    // Texts of 127 and 128 bytes: the last that fits with its end, the first
    // that does not.
    d.add("P127", "SHZ", 0.0, 0, 0, 10, 1.0);
    d.add("P128", "SHZ", 0.0, 0, 0, 10, 1.0);
    DbCursor wf = db_locate(d.db, nullptr, "wfdisc", nullptr, nullptr);
    struct Put { long record; const char *field, *text; } puts[] = {
        {0, "time", "1e300"}, {0, "endtime", "1.7e308"}, {1, "time", "-1e300"},
        {3, "time", "2e49"},    {3, "endtime", "2e50"},    {4, "time", "2e50"},    {4, "endtime", "2e50"}};
    for (const Put &p : puts) {
        DbCursor f = db_locate(wf, nullptr, nullptr, p.field, nullptr);
        f.record = p.record;
        ASSERT_EQ(db_put_record(f, p.text), 0) << take_queue();
    }
    ZUScg *g = nullptr;
    char h[64];
    ASSERT_EQ(call_create({"0", "0"}, &g, h, d.db), 0) << take_queue();
    char *argn[] = {h};
    ASSERT_EQ(zutbseis_getnstachans(1, argn), 5);
    // Bundles in station order: BIG, NEG, OK, P127, P128.
    struct Case { const char *index; const char *text; const char *msg; } cases[] = {
        {"0", nullptr, "zutbseis_getstachan: the text for BIG SHZ (times 1e+300 to 1.7e+308) does not fit 128 bytes.\n"},
        {"1", nullptr, "zutbseis_getstachan: the text for NEG SHZ (times -1e+300 to 9) does not fit 128 bytes.\n"},
        {"2", "- OK SHZ 1 1000000000.00000 1000000009.00000", nullptr},
        {"3", "- P127 SHZ 1 19999999999999998929805538950963586393744829579264.00000 "
              "200000000000000015259539682183774006589929941893120.00000", nullptr},
        {"4", nullptr, "zutbseis_getstachan: the text for P128 SHZ (times 2e+50 to 2e+50) does not fit 128 bytes.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        // Exactly the promised size, on the heap where an overrun shows.
        std::vector<char> out(128, 'x');
        char *argv[] = {h, const_cast<char *>(c.index)};
        take_queue();
        int rc = zutbseis_getstachan(2, argv, out.data());
        std::string q = take_queue();
        if (c.text) {
            ASSERT_EQ(rc, 0) << q;
            EXPECT_STREQ(out.data(), c.text);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(q, c.msg);
            EXPECT_EQ(std::string(out.data(), out.size()), std::string(128, 'x'));
        }
    }
    zutbseis_free(h);
}

// Two horizontal components of the real archive turned to 45 degrees; the
// orthogonality and run-count checks.
TEST(Zutbseis, Rotation)
{
    if (!have_archive()) GTEST_SKIP() << "shared test data not found at " << kWaves;
    std::vector<float> ref = reference();
    ASSERT_EQ(ref.size(), 14400u);
    ScratchDb d;
    ASSERT_NE(d.db.database, DB_INVALID);
    d.add("ROT", "HHE", kT0, 1, 0, 4800);
    d.add("ROT", "HHN", kT0, 2, 0, 4800);
    d.add("ROT", "HHZ", kT0, 0, 0, 4800);
    d.add("SKW", "HHE", kT0, 1, 0, 4800);
    d.add("SKW", "HHN", kT0, 2, 0, 4800);
    d.orient("ROT", "HHE", 1, 90.0, 90.0);
    d.orient("ROT", "HHN", 2, 0.0, 90.0);
    d.orient("ROT", "HHZ", 3, 0.0, 0.0);
    d.orient("SKW", "HHE", 4, 30.0, 90.0);
    d.orient("SKW", "HHN", 5, 0.0, 90.0);
    ZUScg *g = nullptr;
    char h[64];
    ASSERT_EQ(call_create({"0", "0", "-orient", "1"}, &g, h, d.db), 0) << take_queue();

    DbCursor tr;
    db_invalid_cursor(&tr);
    int nrows = 0;
    ASSERT_EQ(tbseis_getchannel(nullptr, "ROT", "HH[EN]", 0, 0, nullptr, 1, "HHT", 45.0, 0.0, g->rows, nullptr,
                                &nrows, &tr),
              0)
        << take_queue();
    ASSERT_EQ(nrows, 1);
    DbCursor r = tr;
    r.field = DB_ALL;
    char chan[16], datatype[8];
    double hang, vang;
    ASSERT_EQ(db_get_values(r, nullptr, "chan", chan, "datatype", datatype, "hang", &hang, "vang", &vang,
                            (char *)NULL),
              0);
    EXPECT_STREQ(chan, "HHT");
    EXPECT_STREQ(datatype, "t4");
    EXPECT_EQ(hang, 45.0);
    EXPECT_EQ(vang, 90.0);
    std::vector<float> s = segment(tr, 0);
    ASSERT_EQ(s.size(), 4800u);
    for (size_t i = 0; i < s.size(); i += 97)
        ASSERT_NEAR(s[i], 0.70710678 * (ref[4800 + i] + ref[9600 + i]), 0.05) << i;
    trace_free_table(tr);

    struct Case { const char *sta; const char *chan; const char *msg; };
    Case cases[] = {
        {"SKW", "HH[EN]", "getchannel: Channels HHE and HHN are not orthogonal.\n"},
        {"ROT", "HHE", "getchannel: Cannot rotate with 1 input channels.\n"},
    };
    for (auto &c : cases) {
        db_invalid_cursor(&tr);
        take_queue();
        EXPECT_EQ(tbseis_getchannel(nullptr, c.sta, c.chan, 0, 0, nullptr, 1, "HHT", 45.0, 0.0, g->rows, nullptr,
                                    &nrows, &tr),
                  -1);
        EXPECT_NE(take_queue().find(c.msg), std::string::npos) << c.msg;
        if (tr.database != DB_INVALID) trace_free_table(tr);
    }
    zutbseis_free(h);
}

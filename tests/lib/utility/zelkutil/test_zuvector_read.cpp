// Vector readers, transforms and statistics of both generations, the
// database time series and the filter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "basekit.h"
#include "queue_text.h"
#include "tabdb.h"
#include "waveseg.h"
#include "zuvector.h"
#include "zuvector2.h"

namespace {

const double kT0 = 1296474900.0; // first sample of the real wfdisc rows

std::string shared_data() { return QV_SHARED_DATA; }
bool have_shared(const std::string &rel)
{
    struct stat st;
    return stat((shared_data() + "/" + rel).c_str(), &st) == 0;
}
// Expands to a bare if statement, so GTEST_SKIP ends only the function it appears in; it has to be
// used directly in a test body for the skip to stop that test.
#define REQUIRE_SHARED(rel) \
    if (!have_shared(rel)) GTEST_SKIP() << "shared data " << (rel) << " is not available"

// Gives each test its own directory under /tmp and frees, at teardown, every vector handle passed
// to keep1 or keep2, so vectors made by one test do not stay registered into the next.
class TempFiles : public ::testing::Test {
protected:
    // Draining the message queue first means each test's queue checks see only the messages its
    // own calls produce.
    void SetUp() override
    {
        // mkdtemp rewrites the six X characters in place, so the template has to be a writable
        // array rather than a string literal.
        char tmpl[] = "/tmp/zuvread-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        take_queue();
    }
    void TearDown() override
    {
        // First-generation handles go to zuvector_free and second-generation ones to
        // zuvector2_free, which is why the handles are kept in two lists; they are freed before
        // the directory is removed.
        for (const std::string &h : v1_) zuvector_free(h.c_str());
        for (const std::string &h : v2_) zuvector2_free(h.c_str());
        std::string cmd = "rm -rf '" + dir_ + "'";
        // A failing rm is reported as a test failure rather than passing unnoticed.
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
        // Draining again keeps messages queued by the frees out of the next test's checks.
        take_queue();
    }
    // Writes the text in binary mode, so trace blobs with zero bytes reach the file unchanged; the
    // stream truncates, so writing a name again replaces it, which the case loops rely on.
    std::string file(const std::string &name, const std::string &text)
    {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Copies the handle out of the caller's char buffer, because that buffer is reused by the next
    // create call; the copy is freed at teardown and is also returned for use in lists.
    std::string keep1(const char *h)
    {
        v1_.push_back(h);
        return h;
    }
    std::string keep2(const char *h)
    {
        v2_.push_back(h);
        return h;
    }
    std::string dir_;
    std::vector<std::string> v1_, v2_;
};

using ColumnFiles = TempFiles;

// Both generations read the same column files the same way.
TEST_F(ColumnFiles, TokensLabelsCommentsAndMissingColumns)
{
    // labelcol -1 asks for no label column; labels holds the expected text per point, with an
    // empty string where the point has no label.
    struct Case {
        const char *text;
        int labelcol;
        std::vector<double> xs, ys;
        std::vector<std::string> labels;
    } cases[] = {
        // Walking stops once x and y are found: a later label column is not read.
        {"1.5, 7 9 name\n", 3, {1.5}, {9}, {""}},
        {"1.5, 7 9 name\n", 1, {1.5}, {9}, {"7"}},
        // A comment token ends the line before the y value.
        {"4 # 5\n", -1, {}, {}, {}},
        // Comment and empty lines are skipped.
        {"# c\n\n2 0 3\n", -1, {2}, {3}, {""}},
        // A line without the y column gives no point.
        {"1 0 9\n2 0\n", -1, {1}, {9}, {""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Every case writes to the same file name, replacing the previous case's text.
        std::string p = file("col.txt", c.text);
        // Columns count from 0: x is column 0 and y column 2, so in "1.5, 7 9 name" x reads 1.5
        // despite the trailing comma, y reads 9, and column 1 holds 7.
        int ycols[1] = {2};
        char h1[16], h2[16];
        // After the path come a second string (null here), the number of leading lines to skip,
        // the x column, the count and indexes of the y columns, the label column and the buffer
        // that receives the handle.
        ZUVector *v = zuvector_read(p.c_str(), nullptr, 0, 0, 1, ycols, c.labelcol, h1);
        ASSERT_NE(v, nullptr) << take_queue();
        keep1(h1);
        ZUVector2 *w = zuvector2_read(p.c_str(), nullptr, 0, 0, 1, ycols, c.labelcol, h2);
        ASSERT_NE(w, nullptr) << take_queue();
        keep2(h2);
        // Both generations must agree on the count before points are indexed, so a short vector
        // ends the case instead of being read past its end.
        ASSERT_EQ(v->count, (int)c.xs.size());
        ASSERT_EQ(w->count, (int)c.xs.size());
        for (size_t i = 0; i < c.xs.size(); i++) {
            EXPECT_EQ(v->points[i].x, c.xs[i]);
            EXPECT_EQ(v->points[i].y[0], c.ys[i]);
            // A point without a label has a null label pointer in the first generation; it is
            // compared as an empty string.
            EXPECT_EQ(v->points[i].label ? v->points[i].label : "", c.labels[i]);
            double x, y;
            char label[64];
            // The second generation exposes points only through zuvector2_get_point, which copies
            // the label text into the caller's buffer and returns 0 on success.
            ASSERT_EQ(zuvector2_get_point(h2, (int)i, &x, &y, label), 0);
            EXPECT_EQ(x, c.xs[i]);
            EXPECT_EQ(y, c.ys[i]);
            EXPECT_EQ(std::string(label), c.labels[i]);
        }
    }
}

// A line that lacks one of two y columns reads 0 there, not the value of
// the line before.
TEST_F(ColumnFiles, MissingColumnIsNotCarriedOver)
{
    // Unlike a line that lacks the only y column, which gives no point, the line "2 6" keeps its
    // point because its first y column, column 1, is there; column 2 then reads 0.
    std::string p = file("two.txt", "1 5 9\n2 6\n");
    int ycols[2] = {1, 2};
    char h1[16], h2[16];
    ZUVector *v = zuvector_read(p.c_str(), nullptr, 0, 0, 2, ycols, -1, h1);
    ASSERT_NE(v, nullptr);
    keep1(h1);
    ASSERT_EQ(zuvector2_read(p.c_str(), nullptr, 0, 0, 2, ycols, -1, h2) != nullptr, true);
    keep2(h2);
    ASSERT_EQ(v->count, 2);
    EXPECT_EQ(v->points[1].y[0], 6);
    EXPECT_EQ(v->points[1].y[1], 0);
    double x, y[2];
    // A null label pointer is accepted when no label is wanted; y receives both values, so it must
    // hold ny doubles.
    ASSERT_EQ(zuvector2_get_point(h2, 1, &x, y, nullptr), 0);
    EXPECT_EQ(y[0], 6);
    EXPECT_EQ(y[1], 0);
}

TEST_F(ColumnFiles, SkipsLinesGrowsAndFailsOnMissingFile)
{
    std::string text = "header\n";
    // One header line, then 250 lines "i 2i"; checking the last point, 249 498, shows no point is
    // lost however the storage grows.
    for (int i = 0; i < 250; i++) text += std::to_string(i) + " " + std::to_string(2 * i) + "\n";
    std::string p = file("many.txt", text);
    char h[16];
    // The skip count 1 drops the header line; no y columns are given, yet y[0] is still filled
    // from column 1, as the value 498 shows.
    ZUVector *v = zuvector_read(p.c_str(), "t", 1, 0, 0, nullptr, -1, h);
    ASSERT_NE(v, nullptr);
    keep1(h);
    ASSERT_EQ(v->count, 250);
    EXPECT_EQ(v->points[249].y[0], 498);
    // A missing file gives null and a message naming fopen; h is not used since no vector is made.
    EXPECT_EQ(zuvector_read((dir_ + "/none").c_str(), nullptr, 0, 0, 0, nullptr, -1, h), nullptr);
    EXPECT_NE(take_queue().find("zuvector_read: fopen("), std::string::npos);
}

using ResponseTables = TempFiles;

TEST_F(ResponseTables, HeaderTypeCountsAndShortTables)
{
    // err starts at 7 so the test can see the call write it; 1 is the code for a file that is not
    // a response table.
    int err = 7;
    char h[16];
    // The fourth word of the header is paz rather than fap or fap2, so the file is refused by its
    // type.
    std::string paz = file("paz", "a 0 b paz\n3\n");
    EXPECT_EQ(zuvector_create_response_fap(paz.c_str(), nullptr, h, &err), nullptr);
    EXPECT_EQ(err, 1);
    EXPECT_NE(take_queue().find("not a fap or fap2 file (paz)"), std::string::npos);
    EXPECT_EQ(zuvector2_create_response_fap(paz.c_str(), nullptr, h, &err), nullptr);
    EXPECT_EQ(err, 1);
    take_queue();

    // A header, a comment line and a blank line, then the count 3 and five point lines: only the
    // three announced points are taken and the storage is sized to exactly 3.
    std::string five = "x 1 y fap\n# comment\n\n3\n";
    for (int i = 1; i <= 5; i++) five += std::to_string(i) + " " + std::to_string(10 * i) + " 0.5\n";
    ZUVector *v = zuvector_create_response_fap(file("five", five).c_str(), nullptr, h, &err);
    ASSERT_NE(v, nullptr);
    keep1(h);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(v->count, 3);
    EXPECT_EQ(v->capacity, 3);
    // A fap line holds a frequency, an amplitude and a phase, so ny is 2; point 2 is the line "3
    // 30 0.5".
    EXPECT_EQ(v->ny, 2);
    EXPECT_EQ(v->points[2].y[0], 30);

    // A table holds what it announces, line for line: one that is short, or
    // has a line that is not a point, is not a response table (code 1), in
    // either generation, and no vector is made or registered. The announced
    // count is only a claim: 30 million points announced and one given
    // must fail at once, not after allocating for 30 million.
    ZUVector2 *w = zuvector2_create_response_fap(file("ok2a", "x 1 y fap\n2\n1 2 3\n4 5 6\n").c_str(),
                                                  nullptr, h, &err);
    ASSERT_NE(w, nullptr);
    keep2(h);
    EXPECT_EQ(w->count, 2);
    // The handle names are kept to check later that the refused tables take no handle numbers.
    std::string last2 = h;
    double x, y[2];
    ASSERT_EQ(zuvector2_get_point(h, 1, &x, y, nullptr), 0);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y[1], 6);
    v = zuvector_create_response_fap(file("ok1a", "x 1 y fap\n2\n1 2 3\n4 5 6\n").c_str(), nullptr, h, &err);
    ASSERT_NE(v, nullptr);
    keep1(h);
    EXPECT_EQ(v->count, 2);
    EXPECT_EQ(v->points[1].y[1], 6);
    std::string last1 = h;
    take_queue();
    // Each case runs through both generations, and the expected queue is the function name, the
    // path and this message, word for word.
    struct Bad {
        const char *name, *text, *message; // message after "<function>: <path>"
    } bad[] = {
        {"short", "x 1 y fap\n5\n1 2 3\n4 5 6\n7 8 9\n", " holds 3 points, 5 announced.\n"},
        {"huge", "x 1 y fap\n30000000\n1 2 3\n", " holds 1 points, 30000000 announced.\n"},
        {"badline", "x 1 y fap\n3\n1 2 3\nbad line\n4 5 6\n7 8 9\n", ": point 2 cannot be parsed (bad line).\n"},
        {"twonums", "x 1 y fap\n2\n1 2 3\n4 5\n", ": point 2 cannot be parsed (4 5).\n"},
        {"fap2short", "x 1 y fap2\n1\n1 2 3\n", ": point 1 cannot be parsed (1 2 3).\n"},
        // Numbers that are no values: NaN or infinite, written out or
        // reached by overflow, in any column of either form.
        {"nanfreq", "x 1 y fap\n2\n1 2 3\nnan 5 6\n", ": point 2 cannot be parsed (nan 5 6).\n"},
        {"infamp", "x 1 y fap\n1\n1 inf 3\n", ": point 1 cannot be parsed (1 inf 3).\n"},
        {"phase", "x 1 y fap\n2\n1 2 3\n4 5 -Infinity\n", ": point 2 cannot be parsed (4 5 -Infinity).\n"},
        {"overflow", "x 1 y fap\n1\n1e999 2 3\n", ": point 1 cannot be parsed (1e999 2 3).\n"},
        {"fap2nan", "x 1 y fap2\n1\n1 2 3 4 5 6 NAN\n", ": point 1 cannot be parsed (1 2 3 4 5 6 NAN).\n"},
        // The same stage again after the points: a second epoch, as a
        // service writes them, measured or theoretical.
        {"two epochs", "x 1 y fap\n2\n1 2 3\n4 5 6\nx 1 y fap\n2\n1 7 3\n4 8 6\n",
         ": stage 1 again after its 2 points (x 1 y fap): the file holds more than one response (several "
         "epochs?); a response table holds one.\n"},
        {"two epochs, fap2", "x 3 y fap2\n1\n1 2 3 4 5 6 7\n# again\nmeasured 3 z fap2\n1\n1 2 3 4 5 6 7\n",
         ": stage 3 again after its 1 points (measured 3 z fap2): the file holds more than one response (several "
         "epochs?); a response table holds one.\n"},
    };
    // err is reset to 7 before each call, so a call that left it unwritten would show; the whole
    // queue must equal the single message, so nothing else may be queued.
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        std::string p = file(b.name, b.text);
        err = 7;
        EXPECT_EQ(zuvector_create_response_fap(p.c_str(), nullptr, h, &err), nullptr);
        EXPECT_EQ(err, 1);
        EXPECT_EQ(take_queue(), "zuvector_create_response_fap: " + p + b.message);
        err = 7;
        EXPECT_EQ(zuvector2_create_response_fap(p.c_str(), nullptr, h, &err), nullptr);
        EXPECT_EQ(err, 1);
        EXPECT_EQ(take_queue(), "zuvector2_create_response_fap: " + p + b.message);
    }
    // Nothing registered by the refused tables: the next handles follow the
    // last good ones.
    v = zuvector_create_response_fap(file("ok1", "x 1 y fap\n1\n1 2 3\n").c_str(), nullptr, h, &err);
    ASSERT_NE(v, nullptr);
    keep1(h);
    // Handles read vect followed by a number (2vect in the second generation); the new number must
    // be one past the last good table's, e.g. vect12 after vect11, showing no refused table took a
    // number.
    EXPECT_EQ(std::string(h), "vect" + std::to_string(atoi(last1.c_str() + 4) + 1));
    w = zuvector2_create_response_fap(file("ok2", "x 1 y fap\n1\n1 2 3\n").c_str(), nullptr, h, &err);
    ASSERT_NE(w, nullptr);
    keep2(h);
    EXPECT_EQ(std::string(h), "2vect" + std::to_string(atoi(last2.c_str() + 5) + 1));

    // A fap2 line holds a frequency and six values, so ny is 6 and y6[5] receives the seventh
    // number, 7.
    w = zuvector2_create_response_fap(
        file("fap2", "x 1 y fap2\n1\n1 2 3 4 5 6 7\n").c_str(), nullptr, h, &err);
    ASSERT_NE(w, nullptr);
    keep2(h);
    EXPECT_EQ(w->ny, 6);
    double y6[6];
    ASSERT_EQ(zuvector2_get_point(h, 0, &x, y6, nullptr), 0);
    EXPECT_EQ(y6[5], 7);

    // Another stage after the table is no second epoch of it, nor are
    // point lines beyond the count, whatever their second number.
    for (const char *text :
         {"x 1 y fap\n1\n1 2 3\nx 2 y paz\n1\n0\n0\n", "x 1 y fap2\n1\n1 2 3 4 5 6 7\n2 1 3 4 5 6 7\n"}) {
        SCOPED_TRACE(text);
        // The first text closes the fap stage and opens a paz stage 2; the second puts an extra
        // fap2 line past the count of 1. In both generations each reads as one point.
        const std::string staged = file("staged", text);
        v = zuvector_create_response_fap(staged.c_str(), nullptr, h, &err);
        ASSERT_NE(v, nullptr) << take_queue();
        keep1(h);
        EXPECT_EQ(v->count, 1);
        w = zuvector2_create_response_fap(staged.c_str(), nullptr, h, &err);
        ASSERT_NE(w, nullptr) << take_queue();
        keep2(h);
        EXPECT_EQ(w->count, 1);
    }
}

using PfRows = TempFiles;

TEST_F(PfRows, RowsAndWidthMismatch)
{
    ParamSet *pf = nullptr;
    // Two tables: t, with a comment and rows of three numbers (x and two y values), and bad, with
    // one row of three numbers and one of two.
    ASSERT_EQ(param_parse_text("t &Tbl{\n# c\n1 2 3\n2 4 6\n}\nbad &Tbl{\n1 2 3\n1 2\n}\n", &pf), 0);
    int err = 5;
    char h[16];
    ZUVector *v = zuvector_create_from_pf(pf, "t", nullptr, h, &err);
    ASSERT_NE(v, nullptr) << take_queue();
    keep1(h);
    EXPECT_EQ(err, 0);
    // Rows of x and two y values give ny 2, and the count and capacity both equal the row count,
    // with no spare slots.
    ASSERT_EQ(v->count, 2);
    EXPECT_EQ(v->capacity, 2);
    EXPECT_EQ(v->ny, 2);
    EXPECT_EQ(v->points[1].y[1], 6);
    ZUVector2 *w = zuvector2_create_from_pf(pf, "t", nullptr, h, &err);
    ASSERT_NE(w, nullptr);
    keep2(h);
    EXPECT_EQ(w->count, 2);

    // Exactly as many slots as rows.
    ParamSet *ten = nullptr;
    std::string rows = "t &Tbl{\n";
    // Ten rows of "i 1", to check the capacity equals the row count beyond a tiny table.
    for (int i = 0; i < 10; i++) rows += std::to_string(i) + " 1\n";
    ASSERT_EQ(param_parse_text((rows + "}\n").c_str(), &ten), 0);
    v = zuvector_create_from_pf(ten, "t", nullptr, h, &err);
    ASSERT_NE(v, nullptr);
    keep1(h);
    EXPECT_EQ(v->count, 10);
    EXPECT_EQ(v->capacity, 10);
    param_free(ten);

    // Rows of unequal width refuse the whole table with err -1.
    EXPECT_EQ(zuvector_create_from_pf(pf, "bad", nullptr, h, &err), nullptr);
    EXPECT_EQ(err, -1);
    EXPECT_NE(take_queue().find("Number of y values must be the same for all table rows."),
              std::string::npos);
    // A name with no table in the set fails in parse_param with err -1.
    EXPECT_EQ(zuvector2_create_from_pf(pf, "missing", nullptr, h, &err), nullptr);
    EXPECT_EQ(err, -1);
    EXPECT_NE(take_queue().find("zuvector2_create_from_pf: parse_param(missing) error."), std::string::npos);
    param_free(pf);
}

// A row without numbers is a fault of the table, not of the system: an
// error number left over from an earlier call adds nothing to the message.
TEST_F(PfRows, ARowWithoutNumbersGetsNoSystemText)
{
    ParamSet *pf = nullptr;
    ASSERT_EQ(param_parse_text("t &Tbl{\nabc\n}\n", &pf), 0);
    int err = 5;
    char h[16];
    // errno is set beforehand to show whether the reader appends system text taken from it.
    errno = ENOENT;
    EXPECT_EQ(zuvector_create_from_pf(pf, "t", nullptr, h, &err), nullptr);
    EXPECT_EQ(err, -1);
    std::string queue = take_queue();
    EXPECT_NE(queue.find("zuvector_create_from_pf: sscanf(abc) error.\n"), std::string::npos) << queue;
    // No parenthesis may come before "(abc)", so nothing is inserted ahead of the row text.
    EXPECT_EQ(queue.find('('), queue.find("(abc)")) << queue;
    param_free(pf);
}

// ------------------------------------------------------------ trace blobs

class TraceBlobs : public TempFiles {
protected:
    // The text of one trace row with the given start time and rate.
    std::string row_text(double time, double rate, long nsamp = -1)
    {
        // Builds a one-row trace table, adds the row and reads its text back into buf; the table
        // is freed before returning, so only the text survives.
        DbCursor tr = trace_new();
        EXPECT_NE(tr.database, DB_INVALID);
        // nsamp defaults to -1, which the cases below show the reader takes as unset rather than
        // as a count.
        tr.record = db_add_values(tr, nullptr, "sta", "ABC", "chan", "BHZ", "time", time, "samprate", rate,
                                  "nsamp", nsamp, nullptr);
        char buf[600] = "";
        EXPECT_EQ(db_get_record(tr, buf, sizeof buf), 0);
        trace_free_table(tr);
        return buf;
    }
    // A row's text with its time field (that of 100) written as word.
    static std::string with_time(std::string row, const std::string &word)
    {
        // The time 100 is written as 100.00000 in a nine-character field; word is right-aligned in
        // those nine characters, so the row keeps its width. word may have at most 9 characters.
        const size_t at = row.find("100.00000");
        EXPECT_NE(at, std::string::npos) << row;
        if (at != std::string::npos) row.replace(at, 9, std::string(9 - word.size(), ' ') + word);
        return row;
    }
    static void put32(std::string &s, int32_t v)
    {
        // Big-endian 32-bit integer: 3 is appended as the bytes 0, 0, 0, 3.
        uint32_t n = htonl((uint32_t)v);
        s.append(reinterpret_cast<const char *>(&n), 4);
    }
    static std::string record(const std::string &text, const std::vector<float> &samples,
                              long n = LONG_MIN)
    {
        // A blob record is the text length and the sample count as big-endian 32-bit integers,
        // then the row text, then the samples as raw floats in host byte order; n other than
        // LONG_MIN replaces the true count in the header.
        std::string s;
        put32(s, (int32_t)text.size());
        put32(s, (int32_t)(n == LONG_MIN ? (long)samples.size() : n));
        s += text;
        s.append(reinterpret_cast<const char *>(samples.data()), samples.size() * sizeof(float));
        return s;
    }
};

TEST_F(TraceBlobs, TwoRecordsMakeRowsAndVectors)
{
    // Two records: three samples at 20 Hz from time 100, then two at 40 Hz from time 200.
    std::string blob = record(row_text(100, 20), {1, 2, 3}) + record(row_text(200, 40), {4, 5});
    std::string p = file("blob", blob);
    for (int gen = 1; gen <= 2; gen++) {
        SCOPED_TRACE(gen);
        DbCursor tr;
        // The cursor starts invalid; the reader creates the table and leaves the cursor on the
        // last record, index 1.
        db_invalid_cursor(&tr);
        int rc = gen == 1 ? zuvector_read_from_trblob(p.c_str(), "blob", &tr)
                          : zuvector2_read_from_trblob(p.c_str(), "blob", &tr);
        ASSERT_EQ(rc, 0) << take_queue();
        long count = 0;
        ASSERT_EQ(db_get_property(tr, DB_PROP_RECORD_COUNT, &count), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(tr.record, 1);
        char comment[64] = "";
        // The row's comment field holds the handle of the vector made from that record's samples.
        ASSERT_EQ(db_get_values(tr, nullptr, "comment", comment, nullptr), 0);
        if (gen == 1) {
            ZUVector *v = zuvector_get_vector(comment);
            ASSERT_NE(v, nullptr) << comment;
            EXPECT_EQ(v->count, 2);
            // Record 1 holds the samples 4 and 5, so data[1] is 5, t0 is its time 200 and dt is
            // 1/40.
            EXPECT_EQ(v->data[1], 5);
            EXPECT_EQ(v->t0, 200);
            EXPECT_DOUBLE_EQ(v->dt, 1.0 / 40);
        } else {
            ZUVector2 *v = zuvector2_get_vector(comment);
            ASSERT_NE(v, nullptr) << comment;
            EXPECT_EQ(v->count, 2);
            EXPECT_EQ(v->data[0], 4);
        }
        // Both tag frees are called whichever generation ran, so every vector registered under
        // blob is gone before the next pass; the table is freed separately.
        zuvector_free_tag("blob");
        zuvector2_free_tag("blob");
        trace_free_table(tr);
    }
}

// Record lengths the buffer cannot hold, counts the stream cannot back and
// streams cut short fail with a message instead of overflowing or
// allocating what the header claims.
TEST_F(TraceBlobs, UntrustedHeadersAndTruncatedStreams)
{
    std::string text = row_text(100, 20);
    // A 600-character text is longer than the reader takes for a record, so the record read fails.
    std::string long_text(600, 'x');
    std::string good = record(text, {1, 2, 3});
    struct Case {
        const char *name;
        std::string blob;
        const char *message;
    } cases[] = {
        {"record of 600 bytes", record(long_text, {}), "read(rec) error"},
        {"record text cut short", good.substr(0, 8 + text.size() / 2), "read(rec) error"},
        {"huge sample count", record(text, {1, 2}, 1000000000L), "dbread(data) error"},
        {"negative sample count", record(text, {}, -5), "dbread(data) error"},
        {"samples cut short", good.substr(0, good.size() - 2), "dbread(data) error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = file("bad", c.blob);
        DbCursor tr;
        db_invalid_cursor(&tr);
        EXPECT_EQ(zuvector_read_from_trblob(p.c_str(), "bad", &tr), -1);
        EXPECT_NE(take_queue().find(c.message), std::string::npos);
        EXPECT_EQ(zuvector2_read_from_trblob(p.c_str(), "bad", &tr), -1);
        EXPECT_NE(take_queue().find(c.message), std::string::npos);
        zuvector_free_tag("bad");
        zuvector2_free_tag("bad");
        // The table is freed only when the reader created one before failing.
        if (tr.database != DB_INVALID) trace_free_table(tr);
    }
}

// Samples that are not finite, or above 1e30, are gaps: the first
// generation's marker, the second's 3.4e38, so that ranges and the filter
// pass over them. A record whose rate is 0 (an interval of infinity) or
// whose text's nsamp is not its count of samples is refused.
TEST_F(TraceBlobs, NonFiniteSamplesRateZeroAndCountMismatch)
{
    const float nan = NAN, inf = INFINITY;
    // Samples 1 to 4 are NaN, infinity, minus infinity and 3e30, each non-finite or above 1e30;
    // samples 0 and 5 are the plain values 1 and 2, and forty sine values follow as a signal for
    // the filter.
    std::vector<float> samples = {1, nan, inf, -inf, 3e30f, 2};
    for (int i = 0; i < 40; i++) samples.push_back((float)sin(0.2 * i));
    // The row's nsamp matches the sample count, 6 + 40 = 46, so the count check passes.
    std::string p = file("nan", record(row_text(100, 20, (long)samples.size()), samples));
    for (int gen = 1; gen <= 2; gen++) {
        SCOPED_TRACE(gen);
        DbCursor tr;
        db_invalid_cursor(&tr);
        int rc = gen == 1 ? zuvector_read_from_trblob(p.c_str(), "nan", &tr)
                          : zuvector2_read_from_trblob(p.c_str(), "nan", &tr);
        ASSERT_EQ(rc, 0) << take_queue();
        char comment[64] = "";
        ASSERT_EQ(db_get_values(tr, nullptr, "comment", comment, nullptr), 0);
        const double *d;
        if (gen == 1) {
            ZUVector *v = zuvector_get_vector(comment);
            ASSERT_NE(v, nullptr);
            d = v->data;
            float marker;
            // trace_fill_gap_marker writes the first generation's marker into a float; the samples
            // are compared with it as doubles.
            trace_fill_gap_marker(&marker, 1);
            for (int i = 1; i <= 4; i++) EXPECT_EQ(d[i], (double)marker) << i;
        } else {
            ZUVector2 *v = zuvector2_get_vector(comment);
            ASSERT_NE(v, nullptr);
            d = v->data;
            for (int i = 1; i <= 4; i++) EXPECT_EQ(d[i], ZUVECTOR2_GAP) << i;
            EXPECT_EQ(d[0], 1);
            EXPECT_EQ(d[5], 2);
            double xmin, xmax, ymin, ymax;
            // maxmin passes over the gaps, so ymax is 2 rather than the gap value; the sine values
            // stay within 1.
            ASSERT_EQ(zuvector2_maxmin(comment, 0, &xmin, &xmax, &ymin, &ymax), 0) << take_queue();
            EXPECT_EQ(ymax, 2);
            // The filter sees gaps, not NaN: its output is finite except
            // at the gaps.
            ASSERT_EQ(zuvector2_filter(comment, "BW 0 0 2 4"), 0) << take_queue();
            for (int i = 0; i < v->count; i++) {
                ASSERT_TRUE(std::isfinite(v->data[i])) << i;
                // Exactly samples 1 to 4 are gaps after filtering: no gap spreads to its
                // neighbours and no filtered value lands on the gap value.
                ASSERT_EQ(v->data[i] == ZUVECTOR2_GAP, i >= 1 && i <= 4) << i;
            }
        }
        if (gen == 1) {
            // The first generation's ordinary samples are checked after the branch through d,
            // which points into that vector's data.
            EXPECT_EQ(d[0], 1);
            EXPECT_EQ(d[5], 2);
        }
        zuvector_free_tag("nan");
        zuvector2_free_tag("nan");
        trace_free_table(tr);
    }
    struct Case {
        const char *name;
        std::string blob;
        // The first six cases are refused with their message; the last two, with an empty message,
        // must read.
        const char *message; // "" reads
    } cases[] = {
        {"rate 0", record(row_text(100, 0), {1, 2, 3}), "record 0 has the sample rate 0 and the time 100"},
        {"rate -1 (unset)", record(row_text(100, -1), {1, 2, 3}), "record 0 has the sample rate -1"},
        {"nsamp 5 for 3", record(row_text(100, 20, 5), {1, 2, 3}), "record 0 says nsamp 5 but holds 3 samples"},
        {"second record nsamp 0 for 2", record(row_text(100, 20, 3), {1, 2, 3}) + record(row_text(200, 20, 0), {4, 5}),
         "record 1 says nsamp 0 but holds 2 samples"},
        // A time that is no number is refused when the row is read.
        {"time nan", record(with_time(row_text(100, 20), "nan"), {1, 2, 3}), "'nan' is not a time"},
        {"time beyond a double", record(with_time(row_text(100, 20), "1e999"), {1, 2, 3}), "'1e999' is not a time"},
        {"nsamp 3 for 3", record(row_text(100, 20, 3), {1, 2, 3}), ""},
        {"nsamp unset", record(row_text(100, 20), {1, 2, 3}), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file("bad", c.blob);
        for (int gen = 1; gen <= 2; gen++) {
            DbCursor tr;
            db_invalid_cursor(&tr);
            int rc = gen == 1 ? zuvector_read_from_trblob(path.c_str(), "bad", &tr)
                              : zuvector2_read_from_trblob(path.c_str(), "bad", &tr);
            std::string q = take_queue();
            // An empty message means the record must read with return 0.
            if (!c.message[0]) {
                EXPECT_EQ(rc, 0) << q;
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_NE(q.find(c.message), std::string::npos) << q;
            }
            zuvector_free_tag("bad");
            zuvector2_free_tag("bad");
            if (tr.database != DB_INVALID) trace_free_table(tr);
        }
    }
}

// ------------------------------------------------- transforms and stats

using Transforms = TempFiles;

TEST_F(Transforms, SpecInvertGainAndEdp)
{
    char h[16], h2[16];
    // First-generation vector sized for 2 points with one y value each; its handle is written to
    // h.
    ZUVector *v = zuvector_create(2, 1, nullptr, h);
    keep1(h);
    double y = 3;
    // Index -1 appends at the end; the points are x 0 and x 1/(2 pi), both with y 3.
    zuvector_append(h, -1, 0.0, &y, nullptr);
    zuvector_append(h, -1, 1.0 / (2 * M_PI), &y, nullptr);
    ZUVector2 *w = zuvector2_create(2, 1, nullptr, h2);
    ASSERT_NE(w, nullptr);
    keep2(h2);
    zuvector2_append(h2, -1, 0.0, &y, nullptr);
    zuvector2_append(h2, -1, 1.0 / (2 * M_PI), &y, nullptr);

    // x 1/(2 pi) is chosen so 2 pi x is 1, and its y of 3 comes back unchanged within 1e-12; the
    // point at x 0 comes back with 3e30.
    ASSERT_EQ(zuvector_transform_spec(h, -1, 0), 0);
    EXPECT_DOUBLE_EQ(v->points[0].y[0], 3e30);
    EXPECT_NEAR(v->points[1].y[0], 3, 1e-12);
    ASSERT_EQ(zuvector2_transform_spec(h2, 2, -1), 0);
    double x, yy;
    zuvector2_get_point(h2, 1, &x, &yy, nullptr);
    EXPECT_NEAR(yy, 3, 1e-12);
    // iy 1 is past the only y column, ny being 1.
    EXPECT_EQ(zuvector_transform_spec(h, 1, 1), -1);
    EXPECT_NE(take_queue().find("zuvector_transform_spec: iy too large."), std::string::npos);

    // Inversion maps 0 to 1e30 and maps 1e30 back to exactly 0, not 1e-30.
    ASSERT_EQ(zuvector_transform_invertx(h), 0);
    EXPECT_EQ(v->points[0].x, 1e30);
    ASSERT_EQ(zuvector_transform_invertx(h), 0);
    EXPECT_EQ(v->points[0].x, 0);

    // A handle that finds no vector makes ygain return 0, not an error, in both generations.
    EXPECT_EQ(zuvector_transform_ygain("vect999999", 0, 1.0), 0);
    EXPECT_EQ(zuvector2_transform_ygain("2vect999999", 0, 1.0), 0);
    // Gain 2 doubles every y, the 3e30 included, giving 6e30.
    ASSERT_EQ(zuvector_transform_ygain(h, -1, 2.0), 0);
    EXPECT_DOUBLE_EQ(v->points[0].y[0], 6e30);

    // Gaps of a time series are not scaled.
    double s[3] = {1, ZUVECTOR2_GAP, -2};
    char ht[16];
    // Three samples from t0 0 at one sample per second, the middle one a gap.
    ZUVector2 *t = zuvector2_create_tsamp(3, s, nullptr, ht, 0, 1);
    keep2(ht);
    ASSERT_EQ(zuvector2_transform_ygain(ht, -1, 2.0), 0);
    EXPECT_EQ(t->data[0], 2);
    EXPECT_EQ(t->data[1], ZUVECTOR2_GAP);
    EXPECT_EQ(t->data[2], -4);
    // edp refuses time-sample vectors with -1.
    EXPECT_EQ(zuvector2_transform_edp(ht, 0, 0), -1);
    EXPECT_NE(take_queue().find("zuvector2_transform_edp: Cannot transform time sample data."),
              std::string::npos);

    // A point 10 degrees due north of the reference lands at (0, 10).
    char he[16];
    // One point at x 0 and y 10, taken as 10 degrees north of a reference at 0, 0.
    ZUVector *e = zuvector_create(1, 1, nullptr, he);
    keep1(he);
    double lat = 10;
    zuvector_append(he, -1, 0.0, &lat, nullptr);
    ASSERT_EQ(zuvector_transform_edp(he, 0, 0), 0);
    EXPECT_NEAR(e->points[0].x, 0, 1e-9);
    EXPECT_NEAR(e->points[0].y[0], 10, 1e-9);
}

TEST_F(Transforms, StatisticsOverMatchingVectors)
{
    // Each helper makes a one-point vector at x (1 unless given) holding y and returns its kept
    // handle.
    auto vec1 = [&](double y, double x = 1) {
        char h[16];
        zuvector_create(1, 1, nullptr, h);
        zuvector_append(h, -1, x, &y, nullptr);
        return keep1(h);
    };
    auto vec2 = [&](double y) {
        char h[16];
        zuvector2_create(1, 1, nullptr, h);
        zuvector2_append(h, -1, 1.0, &y, nullptr);
        return keep2(h);
    };
    struct Case {
        const char *type;
        std::vector<double> ys;
        double want;
    } cases[] = {{"median", {3, 1, 2}, 2}, {"median", {1, 4}, 2.5}, {"amax", {-5, 3}, 5},
                 {"amin", {-5, 3}, 3},     {"max", {-5, 3}, 3},      {"min", {-5, 3}, -5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ItemList *l1 = list_new(4), *l2 = list_new(4);
        std::vector<std::string> k1, k2;
        for (double y : c.ys) {
            k1.push_back(vec1(y));
            k2.push_back(vec2(y));
        }
        // Another x grid is passed over.
        k1.push_back(vec1(1000, 2));
        // The lists hold the c_str pointers, so k1 and k2 must outlive them; they do, as list_free
        // runs first and frees no items.
        for (const std::string &k : k1) list_push(l1, (void *)k.c_str());
        for (const std::string &k : k2) list_push(l2, (void *)k.c_str());
        char h[16];
        ZUVector *r = zuvector_stats(l1, c.type, nullptr, h);
        ASSERT_NE(r, nullptr) << take_queue();
        keep1(h);
        EXPECT_EQ(r->points[0].y[0], c.want);
        ZUVector2 *r2 = zuvector2_stats(l2, c.type, nullptr, h);
        ASSERT_NE(r2, nullptr) << take_queue();
        keep2(h);
        double x, y;
        zuvector2_get_point(h, 0, &x, &y, nullptr);
        EXPECT_EQ(y, c.want);
        list_free(l1, nullptr);
        list_free(l2, nullptr);
    }
    // mean is not among the recognised types, so the call fails with a message.
    ItemList *l = list_new(1);
    list_push(l, (void *)"vect0");
    char h[16];
    EXPECT_EQ(zuvector_stats(l, "mean", nullptr, h), nullptr);
    EXPECT_NE(take_queue().find("zuvector_stats: Unrecognized type 'mean'"), std::string::npos);
    list_free(l, nullptr);

    // A handle that finds no vector fails the call and leaves no result.
    std::string a = vec1(1), b = vec2(1);
    long before = 0, after = 0;
    // The heap size before and after must match, so the failed call releases whatever it had
    // allocated for its result.
    zuvector_get_heap_size(nullptr, nullptr, &before, nullptr);
    l = list_new(2);
    list_push(l, (void *)a.c_str());
    list_push(l, (void *)"vect999999");
    EXPECT_EQ(zuvector_stats(l, "max", nullptr, h), nullptr);
    EXPECT_NE(take_queue().find("zuvector_stats: zuvector_get_vector(vect999999) error."), std::string::npos);
    zuvector_get_heap_size(nullptr, nullptr, &after, nullptr);
    EXPECT_EQ(after, before);
    list_free(l, nullptr);
    l = list_new(2);
    list_push(l, (void *)b.c_str());
    list_push(l, (void *)"2vect999999");
    EXPECT_EQ(zuvector2_stats(l, "max", nullptr, h), nullptr);
    EXPECT_NE(take_queue().find("zuvector2_stats: zuvector2_get_vector(2vect999999) error."), std::string::npos);
    list_free(l, nullptr);
}

// A NaN among the vectors is no value: every statistic passes over it
// wherever it sits (the first vector, whose copy is the result, or a later
// one), and gives NaN only when every value is NaN.
TEST_F(Transforms, StatisticsPassOverNaN)
{
    const double nan = NAN;
    struct Case {
        const char *type;
        std::vector<double> ys; // without the NaN
        double want;
    } cases[] = {{"median", {3, 1}, 2}, {"median", {3, 1, 7}, 3}, {"max", {-5, 3}, 3}, {"min", {-5, 3}, -5},
                 {"amax", {-5, 3}, 5},  {"amin", {-5, 3}, 3},     {"median", {}, nan}, {"max", {}, nan}};
    for (const Case &c : cases) {
        // NaNs go in at every position from before the first value to after the last, one or two
        // at a time; e.g. median {3, 1} with one NaN at 1 reads 3, NaN, 1 and must still give 2.
        for (size_t at = 0; at <= c.ys.size(); at++) {
            for (int nans = 1; nans <= 2; nans++) {
                SCOPED_TRACE(std::string(c.type) + " NaN at " + std::to_string(at) + " x" + std::to_string(nans));
                std::vector<double> ys(c.ys);
                ys.insert(ys.begin() + (long)at, (size_t)nans, nan);
                ItemList *l1 = list_new(4), *l2 = list_new(4);
                std::vector<std::string> k1, k2;
                for (double y : ys) {
                    char h[16];
                    zuvector_create(1, 1, nullptr, h);
                    zuvector_append(h, -1, 1.0, &y, nullptr);
                    k1.push_back(keep1(h));
                    zuvector2_create(1, 1, nullptr, h);
                    zuvector2_append(h, -1, 1.0, &y, nullptr);
                    k2.push_back(keep2(h));
                }
                for (const std::string &k : k1) list_push(l1, (void *)k.c_str());
                for (const std::string &k : k2) list_push(l2, (void *)k.c_str());
                char h[16];
                ZUVector *r = zuvector_stats(l1, c.type, nullptr, h);
                ASSERT_NE(r, nullptr) << take_queue();
                keep1(h);
                ZUVector2 *r2 = zuvector2_stats(l2, c.type, nullptr, h);
                ASSERT_NE(r2, nullptr) << take_queue();
                keep2(h);
                double x, y;
                zuvector2_get_point(h, 0, &x, &y, nullptr);
                // When every value is NaN, both generations must return NaN.
                if (std::isnan(c.want)) {
                    EXPECT_TRUE(std::isnan(r->points[0].y[0]));
                    EXPECT_TRUE(std::isnan(y));
                } else {
                    EXPECT_EQ(r->points[0].y[0], c.want);
                    EXPECT_EQ(y, c.want);
                }
                list_free(l1, nullptr);
                list_free(l2, nullptr);
            }
        }
    }
}

// ----------------------------------------- second-generation measurements

using Measures = TempFiles;

TEST_F(Measures, RangesNearestAndEval)
{
    // A time series made only of gaps.
    double s[4] = {ZUVECTOR2_GAP, ZUVECTOR2_GAP, ZUVECTOR2_GAP, ZUVECTOR2_GAP};
    char ht[16];
    // t0 10 at one sample per second, so the x range is 10 to 13.
    zuvector2_create_tsamp(4, s, nullptr, ht, 10, 1);
    keep2(ht);
    double a = 9, b = 9, c = 9, d = 9;
    // With only gaps, the y range comes back as 0 to 0 while the x range still covers the samples.
    ASSERT_EQ(zuvector2_maxmin(ht, 0, &a, &b, &c, &d), 0);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 13);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d, 0);
    double y;
    // Evaluating at a gap gives the trace gap marker, not ZUVECTOR2_GAP.
    ASSERT_EQ(zuvector2_eval(ht, 11, &y), 0);
    EXPECT_EQ(y, (double)TRACE_GAP_MARKER);

    char h[16];
    zuvector2_create(3, 2, nullptr, h);
    keep2(h);
    // Points (x 0: 1, -1), (x 10: 5, 7) and (x 20: 3, 2).
    double r0[2] = {1, -1}, r1[2] = {5, 7}, r2[2] = {3, 2};
    zuvector2_append(h, -1, 0, r0, nullptr);
    zuvector2_append(h, -1, 10, r1, nullptr);
    zuvector2_append(h, -1, 20, r2, nullptr);
    // iy -1 takes every y column over x 5 to 20, i.e. the points at 10 and 20 with the values 5,
    // 7, 3 and 2, so y runs 2 to 7.
    ASSERT_EQ(zuvector2_maxmin2(h, -1, 5, 20, &a, &b, &c, &d), 0);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(d, 7);
    a = b = c = d = 9;
    // No point lies between 11 and 19, so all four outputs are set to 0.
    ASSERT_EQ(zuvector2_maxmin2(h, 0, 11, 19, &a, &b, &c, &d), 0);
    EXPECT_EQ(a + b + c + d, 0);
    // iy 2 is past the two y columns; the message names zuvector2_maxmin.
    EXPECT_EQ(zuvector2_maxmin2(h, 2, 0, 1, &a, &b, &c, &d), -1);
    EXPECT_NE(take_queue().find("zuvector2_maxmin: iy too large."), std::string::npos);

    double ys[2];
    // x 5 is halfway from 0 to 10: halfway from 1 to 5 and from -1 to 7 are both 3, so eval
    // interpolates linearly.
    ASSERT_EQ(zuvector2_eval(h, 5, ys), 0);
    EXPECT_EQ(ys[0], 3);
    EXPECT_EQ(ys[1], 3);
    // Past the last point, at 25, the last point's value 2 comes back.
    ASSERT_EQ(zuvector2_eval(h, 25, ys), 0);
    EXPECT_EQ(ys[1], 2);

    // The point nearest (9, 6) in y column 1 is index 1, at (10, 7).
    EXPECT_EQ(zuvector2_nearest(h, 1, 9, 6), 1);
    EXPECT_EQ(zuvector2_nearest(h, 1, NAN, 0), 0); // no distance below 9e99
    // Error returns: -3 for a y column past ny, -2 for a handle that finds no vector, -1 for a
    // vector with no points.
    EXPECT_EQ(zuvector2_nearest(h, 2, 0, 0), -3);
    EXPECT_EQ(zuvector2_nearest("2vect999999", 0, 0, 0), -2);
    char he[16];
    zuvector2_create(0, 1, nullptr, he);
    keep2(he);
    EXPECT_EQ(zuvector2_nearest(he, 0, 0, 0), -1);
    take_queue();
}

TEST_F(Measures, FilterKeepsGapsAndFailsCleanly)
{
    std::vector<double> s(400);
    for (size_t i = 0; i < s.size(); i++) s[i] = sin(0.3 * (double)i);
    // Samples 200 to 219 of a 400-sample sine are gaps.
    for (size_t i = 200; i < 220; i++) s[i] = ZUVECTOR2_GAP;
    char h[16];
    // t0 100 at 20 samples per second.
    ZUVector2 *v = zuvector2_create_tsamp((int)s.size(), s.data(), nullptr, h, 100, 20);
    keep2(h);
    ASSERT_EQ(zuvector2_filter(h, "BW 0 0 1.0 4"), 0) << take_queue();
    EXPECT_EQ(v->count, 400);
    EXPECT_EQ(v->t0, 100);
    for (size_t i = 200; i < 220; i++) EXPECT_EQ(v->data[i], ZUVECTOR2_GAP) << i;
    // Sample 100 is changed by the filter yet stays within 2.
    EXPECT_NE(v->data[100], s[100]);
    EXPECT_LT(std::fabs(v->data[100]), 2);

    // A copy of the data taken before the failing call, to show the samples are left exactly as
    // they were.
    std::vector<double> before(v->data, v->data + v->count);
    EXPECT_EQ(zuvector2_filter(h, "BW 0 0 50 4"), -1); // above the Nyquist frequency
    EXPECT_NE(take_queue().find("zuvector2_filter: wave_filter_apply(BW 0 0 50 4) error."),
              std::string::npos);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), v->data));

    char hp[16];
    // A vector of points, not a time series, is refused by the filter.
    zuvector2_create(1, 1, nullptr, hp);
    keep2(hp);
    EXPECT_EQ(zuvector2_filter(hp, "BW 0 0 1 4"), -1);
    EXPECT_NE(take_queue().find("zuvector2_filter: vector not a time series."), std::string::npos);
}

// ------------------------------------------------------- database series

class DbSeries : public TempFiles {
protected:
    // A memory database with wfdisc rows pointing at the real s4 file.
    DbCursor memdb()
    {
        // A temporary database on the css3.0 schema.
        DbCursor db = db_temporary("css3.0");
        EXPECT_NE(db.database, DB_INVALID) << take_queue();
        return db;
    }
    void add_wf(DbCursor db, const char *sta, double time, double rate, long nsamp, const char *chan = "HHZ")
    {
        // Every row points at the same shared s4 file from offset 0, so rows with different times
        // carry the same samples.
        DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
        std::string wdir = shared_data() + "/css/waveforms";
        // With a positive rate endtime is the last sample's time, time + (nsamp - 1) / rate;
        // otherwise it is time + 100, so no division by the rate happens.
        ASSERT_NE(db_add_values(wf, nullptr, "sta", sta, "chan", chan, "time", time, "endtime",
                                rate > 0 ? time + (double)(nsamp - 1) / rate : time + 100, "samprate", rate, "nsamp", nsamp,
                                "calib", 0.0, "calper", 1.0, "datatype", "s4", "segtype", "o", "dir",
                                wdir.c_str(), "dfile", "201101311155.10.be.w", "foff", 0L, nullptr),
                  DB_INVALID)
            << take_queue();
    }
};

TEST_F(DbSeries, RealRowsOnTheEarliestGrid)
{
    REQUIRE_SHARED("css/waveforms/test_css.wfdisc");
    DbCursor db;
    ASSERT_EQ(db_open((shared_data() + "/css/waveforms/test_css").c_str(), "r", &db), 0) << take_queue();
    // The raw samples of the row, for comparison.
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    // The row holds 4800 samples at 80 per second, 60 s in all, so asking for 100 s returns all of
    // them.
    wf.record = 0;
    float *raw = nullptr;
    long rawn = 0, got = 0;
    double t1, t2;
    ASSERT_EQ(trace_read_samples(wf, nullptr, &raw, &rawn, kT0, kT0 + 100, &t1, &t2, &got, nullptr, nullptr), 0);
    ASSERT_EQ(got, 4800);

    double calib = -1, calper = -1;
    char segtype[8] = "?";
    char h[16];
    // The window kT0 + 20 to kT0 + 30 is widened by 11 s at each end to 9 .. 41 s, which is 32 s
    // at 80 Hz plus one sample for the closed end.
    ZUVector2 *v = zuvector2_create_tsamp_from_db(db, "TESTbe", "HHZ", kT0 + 20, kT0 + 30, 1, 1, &calib,
                                                  &calper, segtype, nullptr, h);
    ASSERT_NE(v, nullptr) << take_queue();
    keep2(h);
    // 9 .. 41 s after the first sample at 80 samples per second.
    EXPECT_EQ(v->count, 32 * 80 + 1);
    EXPECT_DOUBLE_EQ(v->t0, kT0 + 9);
    EXPECT_DOUBLE_EQ(v->dt, 1.0 / 80);
    // Slot 0 is 9 s after the first sample, raw index 9 * 80 = 720.
    EXPECT_EQ(v->data[0], raw[9 * 80]);
    EXPECT_EQ(v->data[v->count - 1], raw[41 * 80]);
    EXPECT_EQ(calib, 1.0);
    EXPECT_EQ(calper, 1.0);
    EXPECT_STREQ(segtype, "-");

    // Past the row's last sample: gaps; evaluation gives the gap marker.
    v = zuvector2_create_tsamp_from_db(db, "TESTbe", "HHZ", kT0 + 50, kT0 + 60, 0, 1, nullptr, nullptr,
                                       nullptr, nullptr, h);
    ASSERT_NE(v, nullptr) << take_queue();
    keep2(h);
    EXPECT_DOUBLE_EQ(v->t0, kT0 + 39);
    EXPECT_EQ(v->data[1679], raw[4799]); // 59.9875 s after the first sample
    EXPECT_EQ(v->data[1680], ZUVECTOR2_GAP);
    EXPECT_EQ(v->data[v->count - 1], ZUVECTOR2_GAP);
    double y;
    // kT0 + 70 falls among the gap slots.
    ASSERT_EQ(zuvector2_eval(h, kT0 + 70, &y), 0);
    EXPECT_EQ(y, (double)TRACE_GAP_MARKER);
    free(raw);

    // No matching row: an empty series, outputs untouched, no division by a
    // rate never read.
    calib = -1;
    // No row for station NONE: the series is empty, with a positive, finite dt, and calib keeps
    // its -1.
    v = zuvector2_create_tsamp_from_db(db, "NONE", "HHZ", kT0, kT0 + 10, 1, 0, &calib, nullptr, nullptr,
                                       nullptr, h);
    ASSERT_NE(v, nullptr) << take_queue();
    keep2(h);
    EXPECT_EQ(v->count, 0);
    EXPECT_EQ(calib, -1);
    EXPECT_TRUE(std::isfinite(v->dt));
    EXPECT_GT(v->dt, 0);
    db_close(db);
}

TEST_F(DbSeries, RateRuleZeroRateAndCalibration)
{
    REQUIRE_SHARED("css/waveforms/201101311155.10.be.w");
    DbCursor db = memdb();
    // A and B each have a 20 Hz row and a second row 200 s later at 20.1 or 21 Hz; C has rate 0.
    add_wf(db, "A", kT0, 20, 4800);
    add_wf(db, "A", kT0 + 200, 20.1, 100);
    add_wf(db, "B", kT0, 20, 4800);
    add_wf(db, "B", kT0 + 200, 21, 100);
    add_wf(db, "C", kT0, 0, 4800);
    char h[16];
    // A's rows at 20 and 20.1 Hz are read together, while B's 21 Hz row is refused with both rates
    // named: 0.1 Hz passes here and 1 Hz does not.
    ZUVector2 *v = zuvector2_create_tsamp_from_db(db, "A", "HHZ", kT0 + 100, kT0 + 220, 1, 1, nullptr,
                                                  nullptr, nullptr, nullptr, h);
    ASSERT_NE(v, nullptr) << take_queue();
    keep2(h);
    // calib 0 in the row: samples unscaled.
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    wf.record = 0;
    float *raw = nullptr;
    long rawn = 0, got = 0;
    ASSERT_EQ(trace_read_samples(wf, nullptr, &raw, &rawn, kT0, kT0 + 1000, nullptr, nullptr, &got, nullptr,
                                 nullptr),
              0);
    // The window's start, kT0 + 100, is widened by 11 s, so slot 0 is 89 s after kT0: raw index 89
    // * 20 = 1780.
    EXPECT_EQ(v->data[0], raw[(100 - 11) * 20]);
    free(raw);

    EXPECT_EQ(zuvector2_create_tsamp_from_db(db, "B", "HHZ", kT0 + 100, kT0 + 220, 0, 1, nullptr, nullptr,
                                             nullptr, nullptr, h),
              nullptr);
    EXPECT_NE(take_queue().find("zuvector2_create_tsamp_from_db: samprate changes (21.000 != 20.000) for B "
                                "HHZ not allowed"),
              std::string::npos);
    // A zero rate fails instead of dividing by it.
    EXPECT_EQ(zuvector2_create_tsamp_from_db(db, "C", "HHZ", kT0 + 100, kT0 + 120, 0, 1, nullptr, nullptr,
                                             nullptr, nullptr, h),
              nullptr);
    // C's zero rate is reported with the samprate changes message.
    EXPECT_NE(take_queue().find("samprate changes"), std::string::npos);

    // A calibration row replaces calib, calper and segtype of the wfdisc row.
    DbCursor cal = db_locate(db, nullptr, "calibration", nullptr, nullptr);
    ASSERT_NE(cal.table, DB_INVALID) << take_queue();
    ASSERT_NE(db_add_values(cal, nullptr, "sta", "A", "chan", "HHZ", "time", kT0, "endtime", kT0 + 1e6,
                            "calib", 2.0, "calper", 5.0, "segtype", "g", nullptr),
              DB_INVALID)
        << take_queue();
    double calib = 0, calper = 0;
    char seg[8] = "";
    ZUVector2 *c = zuvector2_create_tsamp_from_db(db, "A", "HHZ", kT0 + 100, kT0 + 220, 1, 0, &calib,
                                                  &calper, seg, nullptr, h);
    ASSERT_NE(c, nullptr) << take_queue();
    keep2(h);
    EXPECT_EQ(calib, 2.0);
    EXPECT_EQ(calper, 5.0);
    EXPECT_STREQ(seg, "g");
    // The calibration row's calib 2 scales each sample by 2, while the wfdisc row's calib 0 left
    // them unscaled.
    EXPECT_EQ(c->data[0], 2 * v->data[0]);
    db_close(db);
}

// Rows longer than a day, at the epoch times of today's data: every sample
// lands in its own slot (each sample's value is its index, modulo the
// integers a float holds exactly), and the reported times are the row's.
// A running sum of the sample interval loses part of a step of the double
// at every sample and after an hour or so puts samples one slot early.
TEST_F(DbSeries, DayLongRowsKeepEverySampleInItsSlot)
{
    // T is not on a whole second, so every sample time carries a fraction that the slot arithmetic
    // must keep.
    const double T = 1767225600.35; // 2026-01-01, not on a whole second
    const double seconds = 86400 + 60;
    // Sample values wrap at 2^24, up to which a float holds every integer exactly, so each stored
    // value still names its index modulo 2^24.
    const long wrap = 1L << 24;
    for (int rate : {20, 40, 100, 200}) {
        SCOPED_TRACE(rate);
        // A day and a minute of samples plus one, e.g. 86460 * 100 + 1 = 8646001 at 100 Hz.
        const long nsamp = (long)(seconds * rate) + 1;
        const double end = T + (double)(nsamp - 1) / rate;
        {
            std::vector<unsigned char> bytes((size_t)nsamp * 4);
            for (long i = 0; i < nsamp; i++) {
                // s4 samples are big-endian 32-bit integers; sample i holds i modulo 2^24.
                uint32_t u = htonl((uint32_t)(i % wrap));
                memcpy(&bytes[(size_t)i * 4], &u, 4);
            }
            FILE *f = fopen((dir_ + "/day.s4").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            ASSERT_EQ(fclose(f), 0);
        }
        DbCursor db = memdb();
        DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
        ASSERT_NE(db_add_values(wf, nullptr, "sta", "DAY", "chan", "HHZ", "time", T, "endtime", end, "samprate",
                                (double)rate, "nsamp", nsamp, "calib", 1.0, "calper", 1.0, "datatype", "s4",
                                "segtype", "o", "dir", dir_.c_str(), "dfile", "day.s4", "foff", 0L, nullptr),
                  DB_INVALID)
            << take_queue();

        // The database series over the whole row (the reader widens the
        // window by 11 s at each end).
        char h[16];
        // The window T + 11 to end - 11, widened by 11 s at each end, is exactly the row.
        ZUVector2 *v = zuvector2_create_tsamp_from_db(db, "DAY", "HHZ", T + 11, end - 11, 0, 1, nullptr, nullptr,
                                                      nullptr, nullptr, h);
        ASSERT_NE(v, nullptr) << take_queue();
        keep2(h);
        ASSERT_EQ(v->count, nsamp);
        EXPECT_NEAR(v->t0, T, 1e-6);
        EXPECT_DOUBLE_EQ(v->dt, 1.0 / rate);
        long wrong = 0, first_wrong = -1;
        // Counts the slots that hold the wrong value and records the first, so a drift shows where
        // it began.
        for (long i = 0; i < nsamp; i++)
            if (v->data[i] != (double)(i % wrap) && wrong++ == 0) first_wrong = i;
        EXPECT_EQ(wrong, 0) << "first wrong slot " << first_wrong << " of " << nsamp << " holds "
                            << v->data[first_wrong];

        // The time range of the whole series, and of a window in its last
        // hour that starts between two samples.
        double xmin, xmax, ymin, ymax;
        ASSERT_EQ(zuvector2_maxmin2(h, 0, T - 1, end + 1, &xmin, &xmax, &ymin, &ymax), 0);
        EXPECT_NEAR(xmin, T, 1e-6);
        EXPECT_NEAR(xmax, end, 1e-6);
        EXPECT_EQ(ymin, 0);
        // ymax is nsamp - 1 when nothing wraps, else 2^24 - 1; at 200 Hz nsamp is 17292001, past
        // 2^24, so the values wrap.
        EXPECT_EQ(ymax, (double)std::min(nsamp - 1, wrap - 1));
        // lo sits 0.3 of an interval after sample 86000 * rate, so the first sample inside is the
        // next one, k0; hi sits 0.3 of an interval after sample 86010 * rate, the last inside, k1.
        const double lo = T + 86000 + 0.3 / rate, hi = T + 86010 + 0.3 / rate;
        const long k0 = 86000L * rate + 1, k1 = 86010L * rate; // the samples inside [lo, hi]
        ASSERT_EQ(zuvector2_maxmin2(h, 0, lo, hi, &xmin, &xmax, &ymin, &ymax), 0);
        EXPECT_NEAR(xmin, T + (double)k0 / rate, 1e-6);
        EXPECT_NEAR(xmax, T + (double)k1 / rate, 1e-6);
        EXPECT_EQ(ymin, (double)(k0 % wrap));
        EXPECT_EQ(ymax, (double)(k1 % wrap));
        // Freed here and dropped from v2_, so teardown does not free the handle twice and each
        // day-long series is released before the next rate's.
        zuvector2_free(h);
        v2_.pop_back();
        db_close(db);
    }
}

// A second row half a sample (or 0.3, 0.7) off the grid of the first: all
// its samples land in consecutive slots from the one nearest its first
// sample (a tie to the earlier), none lost or doubled. A row at 20.1 Hz
// after one at 20 says how many samples its slots lose.
TEST_F(DbSeries, RowsOffTheGridArePlacedOnce)
{
    // Writes n big-endian integers counting up from first, so each slot's value names its row and
    // sample: a.s4 holds 0 .. 399 and b.s4 1000 .. 1399.
    auto s4 = [&](const char *name, int n, int first) {
        std::string bytes;
        for (int i = 0; i < n; i++) {
            uint32_t u = htonl((uint32_t)(first + i));
            bytes.append(reinterpret_cast<const char *>(&u), 4);
        }
        file(name, bytes);
    };
    s4("a.s4", 400, 0);
    s4("b.s4", 400, 1000);
    const double T = 1767225600.0;
    struct Case {
        double f, rate2;
        long slot; // of the second row's first sample; -1 sample by sample
        const char *said;
    } cases[] = {{0, 20, 600, ""},     {0.3, 20, 600, ""},          {0.5, 20, 600, ""},
                 {0.7, 20, 601, ""},   {0.5, 20.1, -1, "are lost"}, {0.5, 19.9, -1, "left as gaps"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.f) + " off at " + std::to_string(c.rate2));
        DbCursor db = memdb();
        DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
        // The second row starts f intervals of 1/20 s after slot 600.
        const double t2 = T + 30 + c.f / 20;
        for (int k = 0; k < 2; k++)
            ASSERT_NE(db_add_values(wf, nullptr, "sta", "OFF", "chan", "HHZ", "time", k ? t2 : T, "endtime",
                                    k ? t2 + 399 / c.rate2 : T + 399 / 20.0, "samprate", k ? c.rate2 : 20.0,
                                    "nsamp", 400L, "calib", 1.0, "calper", 1.0, "datatype", "s4", "segtype", "o",
                                    "dir", dir_.c_str(), "dfile", k ? "b.s4" : "a.s4", "foff", 0L, nullptr),
                      DB_INVALID)
                << take_queue();
        char h[16];
        // The window T + 11 to T + 40, widened by 11 s at each end, starts at the first row's
        // first sample.
        ZUVector2 *v = zuvector2_create_tsamp_from_db(db, "OFF", "HHZ", T + 11, T + 40, 0, 1, nullptr, nullptr,
                                                      nullptr, nullptr, h);
        ASSERT_NE(v, nullptr) << take_queue();
        keep2(h);
        std::string q = take_queue();
        EXPECT_DOUBLE_EQ(v->t0, T);
        // The second row can reach slot 601 + 399 = 1000, so at least 1001 slots are needed.
        ASSERT_GE(v->count, 1001);
        for (int i = 0; i < 400; i++) ASSERT_EQ(v->data[i], i) << i;
        if (c.slot >= 0) {
            EXPECT_EQ(q, "");
            // From slot 400 on, each slot holds either the second row's sample j = i - slot or a
            // gap: no sample is doubled or shifted.
            for (long i = 400; i < v->count; i++) {
                const long j = i - c.slot;
                if (j >= 0 && j < 400)
                    ASSERT_EQ(v->data[i], 1000 + j) << i;
                else
                    ASSERT_EQ(v->data[i], ZUVECTOR2_GAP) << i;
            }
        } else {
            // A second row whose rate differs draws a message: at 20.1 Hz its samples crowd the
            // slots and some are lost, at 19.9 Hz slots are left as gaps.
            EXPECT_NE(q.find(c.said), std::string::npos) << q;
            // Each sample in the slot nearest its own time.
            for (int j = 0; j < 400; j++) {
                // The slot nearest the sample's time is time * 20 - 0.5 rounded up, minus 1e-6 so
                // an exact half goes to the earlier slot; e.g. j 0 at f 0.5 gives 600.5 - 0.5 =
                // 600.
                const long slot = (long)std::ceil((30 + c.f / 20 + j / c.rate2) * 20 - 0.5 - 1e-6);
                if (slot + 1 < v->count && v->data[slot] != 1000 + j) {
                    // A later sample may have taken the slot.
                    ASSERT_GT(v->data[slot], 1000 + j) << j;
                }
            }
        }
        zuvector2_free(h);
        v2_.pop_back();
        db_close(db);
    }
}

} // namespace

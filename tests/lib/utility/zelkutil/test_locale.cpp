// The utility library under the user's locale: column files, response
// tables, parameter lists and files, and cuts of a real waveform archive
// read the same under a decimal-comma locale (all of it, or LC_NUMERIC
// alone) as under the C locale, and what they write speaks C numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../../platform/comma_locale.h"
#include "basekit.h"
#include "parse_param.h"
#include "queue_text.h"
#include "tabdb.h"
#include "waveseg.h"
#include "zusac.h"
#include "zutbseis.h"
#include "zuvector.h"
#include "zuvector2.h"

namespace {

using comma_locale::under_each;

// Prints 17 significant digits, enough to tell apart any two doubles. A number misread under
// another locale therefore shows up as different text; for example 0.04 prints as
// 0.040000000000000001 in the known tables.
std::string num(double v)
{
    char b[64];
    text_format(b, sizeof b, "%.17g", v);
    return b;
}

// Each test gets a fresh directory made by mkdtemp, which TearDown removes with rm -rf. Clearing
// the message queue in both steps keeps messages from other tests out of the exact queue checks.
class LocaleFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/zelk-locale-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        take_queue();
    }
    void TearDown() override
    {
        // The path is quoted so the shell takes it as a single word.
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
        take_queue();
    }
    std::string file(const std::string &name, const std::string &text)
    {
        std::string p = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode writes the text byte for byte.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string dir_;
};

// The points of a vector of either generation, as text; "none: <messages>"
// when it was not made.
std::string points1(ZUVector *v, const char *h)
{
    // When reading failed, the queued messages go into the result string, so a failed comparison
    // shows why.
    if (v == nullptr) return "none: " + take_queue();
    std::string s;
    for (int i = 0; i < v->count; i++) {
        // y has room for eight values; the widest vector here has six.
        double x, y[8];
        char label[256] = "";
        zuvector_get_point(h, i, &x, y, label);
        s += num(x);
        for (int k = 0; k < v->ny; k++) s += " " + num(y[k]);
        s += std::string(" '") + label + "';";
    }
    // Each call frees its vector, so h can be reused for the next read.
    zuvector_free(h);
    return s;
}

std::string points2(ZUVector2 *v, const char *h)
{
    if (v == nullptr) return "none: " + take_queue();
    std::string s;
    // Unlike points1, the loop runs until get_point reports failure instead of reading a stored
    // count.
    for (int i = 0;; i++) {
        double x, y[8];
        char label[256] = "";
        if (zuvector2_get_point(h, i, &x, y, label) != 0) break;
        s += num(x);
        for (int k = 0; k < v->ny; k++) s += " " + num(y[k]);
        s += std::string(" '") + label + "';";
    }
    // Whatever the call that ended the loop queued is dropped, so it does not reach the final
    // queue entry, which must be empty.
    take_queue();
    zuvector2_free(h);
    return s;
}

TEST_F(LocaleFiles, VectorReadersAndParameters)
{
    // The lines mix space, comma and tab separators and an exponent. Line two must still give 1.5
    // and 2.75, so under a comma locale the comma acts as a separator, not as a decimal mark.
    const std::string columns = file("columns", "# x y\n0.5 1.25 first\n1.5,2.75 second\n-3.125\t4e-2 third\n");
    // Each row becomes one point: x followed by two y values, as the known table shows.
    const std::string fap = file("fap", "x 1 y fap\n3\n0.05 1.25 -10.5\n0.5 2.0 0.25\n5.0 0.75 45.125\n");
    // One row of seven numbers gives x and six y values.
    const std::string fap2 = file("fap2", "x 1 y fap2\n1\n0.5 2.0 0.25 1.5 2.5 -0.5 0.75\n");
    // The table rows become vector points; gain, ratio and count are read below as scalars.
    const std::string pf = file("params.pf", "gain 0.125\nratio 1.5e-3\ncount 7\n"
                                             "table &Tbl{\n0.5 1.25 2.5\n1.5 -0.25 3.75\n}\n");
    // under_each calls run once per mode of comma_locale::modes() and returns the results in that
    // order. runs[0] is held to the literal table and every other mode to runs[0].
    auto run = [&] {
        std::vector<std::string> out;
        char h[64];
        int err = 0;
        // One y column, column 1, giving a single y per point in the known table.
        const int ycols[] = {1};
        out.push_back(points1(zuvector_read(columns.c_str(), nullptr, 0, 0, 1, ycols, -1, h), h));
        out.push_back(points2(zuvector2_read(columns.c_str(), nullptr, 0, 0, 1, ycols, -1, h), h));
        out.push_back(points1(zuvector_create_response_fap(fap.c_str(), nullptr, h, &err), h));
        out.push_back(points2(zuvector2_create_response_fap(fap.c_str(), nullptr, h, &err), h));
        out.push_back(points1(zuvector_create_response_fap(fap2.c_str(), nullptr, h, &err), h));
        ParamSet *set = nullptr;
        // A refused parameter file ends the run early. The size check at 136 then fails and prints
        // this message through runs[0].back().
        if (param_read_path(pf.c_str(), &set) != 0) {
            out.push_back("parameter file refused: " + take_queue());
            return out;
        }
        out.push_back(points1(zuvector_create_from_pf(set, (char *)"table", nullptr, h, &err), h));
        out.push_back(points2(zuvector2_create_from_pf(set, (char *)"table", nullptr, h, &err), h));
        double gain = 0, ratio = 0;
        float fgain = 0;
        int count = 0;
        // gain is read as a double and again as a float. 0.125 is exact in a float, so both print
        // 0.125.
        parse_param(set, (char *)"gain", PARSE_DOUBLE, 1, &gain);
        parse_param(set, (char *)"gain", PARSE_FLOAT, 1, &fgain);
        parse_param(set, (char *)"ratio", PARSE_DOUBLE, 1, &ratio);
        parse_param(set, (char *)"count", PARSE_INT, 1, &count);
        out.push_back(num(gain) + " " + num(fgain) + " " + num(ratio) + " " + std::to_string(count));
        param_free(set);
        // The last entry is the queue, which must be empty: no reading above reported anything.
        out.push_back(take_queue());
        return out;
    };
    auto runs = under_each(run);
    ASSERT_EQ(runs.size(), comma_locale::modes().size());
    // Nine entries: seven point strings, the scalar line and the queue.
    ASSERT_EQ(runs[0].size(), 9u) << runs[0].back();
    const std::vector<std::string> known = {
        "0.5 1.25 '';1.5 2.75 '';-3.125 0.040000000000000001 '';",
        "0.5 1.25 '';1.5 2.75 '';-3.125 0.040000000000000001 '';",
        "0.050000000000000003 1.25 -10.5 '';0.5 2 0.25 '';5 0.75 45.125 '';",
        "0.050000000000000003 1.25 -10.5 '';0.5 2 0.25 '';5 0.75 45.125 '';",
        "0.5 2 0.25 1.5 2.5 -0.5 0.75 '';",
        "0.5 1.25 2.5 '';1.5 -0.25 3.75 '';",
        "0.5 1.25 2.5 '';1.5 -0.25 3.75 '';",
        "0.125 0.125 0.0015 7",
        "",
    };
    EXPECT_EQ(runs[0], known);
    for (size_t m = 1; m < runs.size(); m++)
        EXPECT_EQ(runs[m], runs[0]) << comma_locale::mode_name(comma_locale::modes()[m]);
}

// A real archive cut by time: the windows go to the database as expression
// texts and the channel summary is text, both with decimals.
TEST(ZelkutilLocale, WaveformCutsOfARealArchive)
{
    const std::string waves = std::string(QV_SHARED_DATA) + "/css/waveforms";
    struct stat st;
    // Without the shared archive the test is skipped, not failed.
    if (stat((waves + "/test_css.wfdisc").c_str(), &st) != 0) GTEST_SKIP() << "no shared data at " << waves;
    auto runs = under_each([&] {
        std::vector<std::string> out;
        DbCursor db;
        // A failed open returns a single entry, which the size check at 203 then reports.
        if (db_open((waves + "/test_css").c_str(), "r", &db) != 0) {
            out.push_back("db_open: " + take_queue());
            return out;
        }
        std::vector<std::string> args = {"2011-01-31 11:55:10.5", "2011-01-31 11:55:20.25", "-sta", "TESTle"};
        std::vector<char *> argv;
        // The API takes char **; the strings in args outlive argv because both live to the end of
        // the lambda.
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        ZUScg *g = nullptr;
        char h[64];
        if (zutbseis_create(static_cast<int>(argv.size()), argv.data(), &g, h, db) != 0) {
            out.push_back("zutbseis_create: " + take_queue());
            db_close(db);
            return out;
        }
        // Asks for the summary of channel index 0 of the handle just created.
        char idx[] = "0";
        char *a1[] = {h, idx};
        char line[256];
        out.push_back(zutbseis_getstachan(2, a1, line) == 0 ? line : "getstachan: " + take_queue());
        // Both the start time and the window length carry decimals, which the comma modes must
        // still read as decimals.
        std::vector<std::string> cut = {h, "-time", "2011-01-31 11:55:10.5", "-twin", "2.25"};
        std::vector<char *> cv;
        for (auto &a : cut) cv.push_back(const_cast<char *>(a.c_str()));
        DbCursor tr;
        // The trace cursor starts out invalid, so it is in a known state even when getchannel
        // finds no rows.
        db_invalid_cursor(&tr);
        int nrows = 0;
        // Segment 0 is read only when rows were found. Its start, step, count and first sample, or
        // "-" when there is no sample, form one line.
        if (zutbseis_getchannel(static_cast<int>(cv.size()), cv.data(), &nrows, &tr) == 0 && nrows > 0) {
            double t = 0, dt = 0;
            int n = 0;
            float *d = nullptr;
            zutbseis_getsegment(0, &t, &dt, &n, &d, tr);
            out.push_back(num(t) + " " + num(dt) + " " + std::to_string(n) + " " + (d && n ? num(d[0]) : "-"));
            trace_free_table(tr);
        } else {
            out.push_back("getchannel: " + take_queue());
        }
        // The handle is freed before the database it reads from is closed.
        zutbseis_free(h);
        db_close(db);
        out.push_back(take_queue());
        return out;
    });
    ASSERT_EQ(runs.size(), comma_locale::modes().size());
    // Three entries: the channel summary, the segment line or a failure message, and the queue.
    ASSERT_EQ(runs[0].size(), 3u);
    // Only the summary is held to literal text; the segment line need only match across the modes.
    EXPECT_EQ(runs[0][0], "- TESTle HHE 1 1296474900.00000 1296474959.98800");
    EXPECT_EQ(runs[0][2], "");
    for (size_t m = 1; m < runs.size(); m++)
        EXPECT_EQ(runs[m], runs[0]) << comma_locale::mode_name(comma_locale::modes()[m]);
}

// Header values given as numbers for text variables, and as texts for
// number variables, in a SAC image.
TEST(ZelkutilLocale, SacHeaderValuesBetweenTextAndNumber)
{
    auto runs = under_each([] {
        std::vector<std::string> out;
        ZUSac *s = zusac_create(nullptr, nullptr);
        // The list holds records the size of a SacHeaderValue; the three values are pushed by
        // address.
        ItemList *tbl = list_new_records(4, sizeof(SacHeaderValue));
        SacHeaderValue v[3];
        // A number given for a text variable and texts given for number variables, so conversion
        // is exercised in both directions.
        v[0].name = "KUSER0";
        v[0].kind = SAC_VALUE_DOUBLE;
        v[0].value.d = 1.5;
        v[1].name = "DELTA";
        v[1].kind = SAC_VALUE_TEXT;
        // The texts are the caller's own copies and are freed at 237 and 238, once the header has
        // been filled.
        v[1].value.s = strdup("0.025");
        v[2].name = "USER3";
        v[2].kind = SAC_VALUE_TEXT;
        v[2].value.s = strdup("-12.75e1");
        for (auto &x : v) list_push(tbl, &x);
        // All the conversions take place in this call; the reads below only fetch the results.
        zusac_tbl_2_header(tbl, s);
        char text[32] = "";
        double delta = 0, user3 = 0;
        zusac_get_text(s, "KUSER0", text, sizeof text);
        zusac_get_float(s, "DELTA", &delta);
        zusac_get_float(s, "USER3", &user3);
        out.push_back(text);
        out.push_back(num(delta) + " " + num(user3));
        free(v[1].value.s);
        free(v[2].value.s);
        list_free(tbl, nullptr);
        zusac_free_zusac(s);
        out.push_back(take_queue());
        return out;
    });
    ASSERT_EQ(runs.size(), comma_locale::modes().size());
    // DELTA is expected as 0.025 rounded through a float, so the header holds it in single
    // precision. "-12.75e1" becomes -127.5, and KUSER0 reads back as "1.5".
    const std::vector<std::string> known = {"1.5", num(static_cast<double>(0.025f)) + " -127.5", ""};
    // Every mode, the first included, is held to the same known values.
    for (auto &r : runs) EXPECT_EQ(r, known);
}

}  // namespace

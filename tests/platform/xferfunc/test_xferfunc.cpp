// Responses from a real poles-and-zeros file and from stage files, checked
// against values computed here, and files that lie.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basekit.h"
#include "xferfunc.h"

namespace {

typedef std::complex<double> cplx;

std::string take_queue()
{
    char *t = log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    log_clear_queue(0);
    return s;
}

cplx eval(const Response *r, double f)
{
    double re = NAN, im = NAN;
    EXPECT_EQ(resp_eval(r, f, &re, &im), 0) << take_queue();
    return cplx(re, im);
}

// A response read from a text (through a temporary file).
int read_text(const std::string &text, Response **r)
{
    FILE *f = tmpfile();
    fputs(text.c_str(), f);
    rewind(f);
    int rc = resp_read(f, r);
    fclose(f);
    return rc;
}

} // namespace

// The real ANMO BHZ response: the library's value at several frequencies
// equals the product over the file's poles and zeros computed here, and at
// the reference frequency its amplitude is the stated sensitivity times
// 2 pi f (the file's input is displacement).
TEST(Xferfunc, RealPolesAndZeros)
{
    const std::string path = std::string(QV_SHARED_DATA) + "/sac/IU_ANMO_00_BHZ.sacpz";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) GTEST_SKIP() << "shared file " << path << " is not available";
    // An independent reading of the file.
    std::ifstream in(path);
    std::string line, mode;
    std::vector<cplx> zeros, poles;
    double constant = 0, sensitivity = 0;
    long nz = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string w;
        ls >> w;
        if (w == "*") {
            std::string key;
            ls >> key;
            if (key == "SENSITIVITY") {
                std::string colon;
                ls >> colon >> sensitivity;
            }
            continue;
        }
        if (w == "ZEROS" || w == "POLES") {
            mode = w;
            if (w == "ZEROS") ls >> nz;
            continue;
        }
        if (w == "CONSTANT") {
            ls >> constant;
            continue;
        }
        if (w.empty()) continue;
        double re = std::stod(w), im;
        ls >> im;
        (mode == "ZEROS" ? zeros : poles).push_back(cplx(re, im));
    }
    while (static_cast<long>(zeros.size()) < nz) zeros.push_back(0);
    ASSERT_EQ(zeros.size(), 3u);
    ASSERT_EQ(poles.size(), 5u);
    ASSERT_GT(constant, 0);
    ASSERT_GT(sensitivity, 0);

    Response *r = nullptr;
    ASSERT_EQ(resp_load(path.c_str(), &r), 0) << take_queue();
    EXPECT_EQ(resp_stage_count(r), 1);
    EXPECT_STREQ(resp_stage_type(r, 0), "paz");
    for (double f : {0.001, 0.01, 0.1, 1.0, 5.0, 10.0}) {
        SCOPED_TRACE(f);
        cplx s(0, 2 * M_PI * f), h = constant;
        for (const cplx &z : zeros) h *= s - z;
        for (const cplx &p : poles) h /= s - p;
        cplx got = eval(r, f);
        EXPECT_LT(std::abs(got - h), 1e-9 * std::abs(h));
    }
    // The stated sensitivity holds at the channel's reference frequency of
    // 0.02 Hz.
    double ref = std::abs(eval(r, 0.02));
    EXPECT_NEAR(ref / (sensitivity * 2 * M_PI * 0.02), 1.0, 1e-3);
    resp_free(r);
}

// Stage files: a paz stage times a fap table (interpolated in log-log) and
// a fap2 table; outside a table's range there is no response.
TEST(Xferfunc, StageFiles)
{
    Response *r = nullptr;
    ASSERT_EQ(read_text("# a two-stage response\n"
                        "theoretical 1 instrument paz\n"
                        "2.0\n"
                        "1\n"
                        "-6.2832 0.0  0 0\n"
                        "1\n"
                        "0.0 0.0\n"
                        "\n"
                        "measured 2 digitizer fap\n"
                        "3\n"
                        "0.1 10 0\n"
                        "1.0 100 -90\n"
                        "10.0 1000 -180\n",
                        &r),
              0)
        << take_queue();
    ASSERT_EQ(resp_stage_count(r), 2);
    EXPECT_STREQ(resp_stage_type(r, 1), "fap");
    for (double f : {0.1, 0.3, 1.0, 3.0, 10.0}) {
        SCOPED_TRACE(f);
        cplx s(0, 2 * M_PI * f), paz = 2.0 * s / (s + 6.2832);
        double amp = 10 * std::pow(f / 0.1, 1.0), ph = -90 * std::log10(f / 0.1);
        cplx want = paz * std::polar(amp, ph * M_PI / 180);
        EXPECT_LT(std::abs(eval(r, f) - want), 1e-9 * std::abs(want));
    }
    double re, im;
    EXPECT_EQ(resp_eval(r, 20.0, &re, &im), -1);
    EXPECT_NE(take_queue().find("frequency 20 Hz lies outside the fap table (0.1 to 10 Hz)"), std::string::npos);
    resp_free(r);

    ASSERT_EQ(read_text("x 1 y fap2\n2\n1 5 10 0 0 0 0\n2 5 20 0 0 0 0\n", &r), 0) << take_queue();
    cplx h = eval(r, 1.5);
    EXPECT_NEAR(std::abs(h), 5, 1e-12);
    EXPECT_NEAR(std::arg(h) * 180 / M_PI, 10 + 10 * std::log(1.5) / std::log(2.0), 1e-9);
    resp_free(r);
}

// Files whose counts or contents lie fail with a message that says why.
TEST(Xferfunc, BadFiles)
{
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"", "holds no response"},
        {"a 1 b fap\n3\n1 1 0\n2 1 0\n", "3 points announced, but only 2 lines follow"},
        {"a 1 b fap\n999999999999\n", "bad number of points"},
        {"a 1 b fap\n-2\n", "bad number of points"},
        {"a 1 b fap\n2\n1 1 0\n1 2 0\n", "frequencies must increase"},
        {"a 1 b fap2\n1\n1 1 0\n", "expected 7 numbers of a fap2 point"},
        {"a 1 b paz\n1.0\n2\n-1 0\n", "2 poles announced, but only 1 lines follow"},
        {"a 1 b paz\n1.0\n1\n-1 0\n", "the file ends before the number of zeros"},
        {"a 1 b fir\n", "unknown stage type 'fir'"},
        {"a b\n", "expected a stage header"},
        {"ZEROS 1\nPOLES 2\n-1 0\nCONSTANT 1\n", "2 poles announced, 1 listed"},
        {"ZEROS 5000000000\n", "expected 'ZEROS n', 'POLES n' or 'CONSTANT c'"},
        {"POLES 1\n-1 0\nGAIN 3\n", "unknown keyword 'GAIN'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        take_queue();
        Response *r = reinterpret_cast<Response *>(0x1);
        EXPECT_EQ(read_text(c.text, &r), -1);
        EXPECT_EQ(r, reinterpret_cast<Response *>(0x1));
        std::string q = take_queue();
        EXPECT_NE(q.find("resp_read: "), std::string::npos) << q;
        EXPECT_NE(q.find(c.message), std::string::npos) << q;
    }
    Response *r = nullptr;
    EXPECT_EQ(resp_load("/nonexistent/resp", &r), -1);
    EXPECT_NE(take_queue().find("resp_load: fopen(/nonexistent/resp) error."), std::string::npos);
    // Zeros a poles-and-zeros file does not list are at 0.
    ASSERT_EQ(read_text("ZEROS 2\nPOLES 1\n-1 0\nCONSTANT 3\n", &r), 0);
    cplx s(0, 2 * M_PI), want = 3.0 * s * s / (s + 1.0);
    EXPECT_LT(std::abs(eval(r, 1.0) - want), 1e-12 * std::abs(want));
    resp_free(r);
}

// A file holding a channel's response twice (two epochs, as data services
// write them, one block after the other) is refused, naming the line where
// the second begins, never merged into one response of all the poles and
// zeros. One block alone reads as the product computed here. The same for
// stage files: a stage number given twice is a second epoch.
TEST(Xferfunc, TwoEpochsAreRefused)
{
    const std::string head = "* NETWORK : XX\n* STATION : TWO\n* START : 2010-01-01T00:00:00\n";
    const std::string block = head +
                              "ZEROS 3\n 0 0\n 0 0\n 0 0\nPOLES 5\n -53.3317 0\n -24.9001 27.1065\n"
                              " -24.9001 -27.1065\n -0.0048004 0\n -0.0737098 0\nCONSTANT 2.745369e+14\n";
    const std::string later = "* START : 2015-01-01T00:00:00\n"
                              "ZEROS 2\n 0 0\n 0 0\nPOLES 2\n -1 0\n -2 0\nCONSTANT 4\n";
    const std::string stage1 = "theoretical 1 instrument paz\n1.5\n2\n-1 0\n-2 0\n1\n0 0\n";
    const std::string stage2 = "theoretical 2 digitizer paz\n1000\n0\n0\n";
    struct Case {
        const char *name;
        std::string text;
        int line;        // of the second epoch's first keyword or header; 0 reads
        const char *key; // what the message names
    } cases[] = {
        {"one block", block, 0, ""},
        {"the same block twice", block + block, 18, "a second ZEROS line (the first at line 4)"},
        {"another epoch after", block + later, 16, "a second ZEROS line (the first at line 4)"},
        {"a second constant", block + "CONSTANT 5\n", 15, "a second CONSTANT line (the first at line 14)"},
        {"poles twice", "POLES 1\n-1 0\nPOLES 1\n-2 0\nCONSTANT 1\n", 3, "a second POLES line (the first at line 1)"},
        {"stages 1 and 2", stage1 + stage2, 0, ""},
        {"stage 1 twice", stage1 + stage1, 8, "stage 1 again (first at line 1)"},
        {"stages 1, 2, 1", stage1 + stage2 + stage1, 12, "stage 1 again (first at line 1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Response *r = nullptr;
        take_queue();
        int rc = read_text(c.text, &r);
        std::string q = take_queue();
        if (c.line == 0) {
            ASSERT_EQ(rc, 0) << q;
            // |H| at 1 Hz as the product over the block's roots.
            const cplx s(0, 2 * M_PI);
            cplx want;
            if (std::string(c.name) == "one block") {
                want = 2.745369e+14 * s * s * s /
                       ((s + 53.3317) * (s - cplx(-24.9001, 27.1065)) * (s - cplx(-24.9001, -27.1065)) *
                        (s + 0.0048004) * (s + 0.0737098));
            } else {
                want = 1.5 * s / ((s + 1.0) * (s + 2.0)) * 1000.0;
            }
            const cplx got = eval(r, 1.0);
            EXPECT_NEAR(std::abs(got), std::abs(want), 1e-12 * std::abs(want));
            EXPECT_NEAR(std::arg(got), std::arg(want), 1e-12);
            resp_free(r);
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(r, nullptr);
        EXPECT_NE(q.find("resp_read: line " + std::to_string(c.line) + ": " + c.key), std::string::npos) << q;
        EXPECT_NE(q.find("more than one response"), std::string::npos) << q;
    }
}

// Response files under the user's locale: a decimal-comma locale (all of it,
// the C++ global locale included, or LC_NUMERIC alone) reads the same
// stages, tables and poles-and-zeros as the C locale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../comma_locale.h"
#include "basekit.h"
#include "xferfunc.h"

namespace {

// Two stages, a poles-and-zeros one and an amplitude-phase table, with numbers in exponent, plain
// decimal and negative forms, so a reader that parsed by the user's locale would stop or misread
// under a decimal comma.
const char *const kStages =
    "theoretical 1 instrument paz\n"
    "2.5e3\n"
    "2\n"
    "-0.037 0.037\n"
    "-0.037 -0.037\n"
    "1\n"
    "0.0 0.0\n"
    "measured 2 table fap\n"
    "3\n"
    "0.05 1.25 -10.5\n"
    "0.5 2.0 0.25\n"
    "5.0 0.75 45.125\n";

// The comment line also carries a number, and the CONSTANT has an exponent with a sign.
const char *const kPolesZeros =
    "* a comment 1.5\n"
    "ZEROS 2\n"
    "POLES 2\n"
    "-0.0370 0.0370\n"
    "-0.0370 -0.0370\n"
    "CONSTANT 3.5e+07\n";

// Flattens one read into numbers: the read's return code, then on success the stage count and, for
// each of the four frequencies, the eval return code and the real and imaginary parts. That is 14
// values, or the code alone on failure; 0.5 Hz is the third frequency, so its entries are at 2 +
// 2*3 = 8, 9 and 10.
std::vector<double> read_and_eval(const char *text)
{
    std::vector<double> out;
    FILE *f = tmpfile();
    fputs(text, f);
    rewind(f);
    Response *r = nullptr;
    int rc = resp_read(f, &r);
    fclose(f);
    out.push_back(rc);
    if (rc != 0) return out;
    out.push_back(resp_stage_count(r));
    for (double freq : {0.05, 0.125, 0.5, 2.5}) {
        double re = 0, im = 0;
        out.push_back(resp_eval(r, freq, &re, &im));
        out.push_back(re);
        out.push_back(im);
    }
    resp_free(r);
    return out;
}

TEST(XferfuncLocale, FilesReadAsInTheCLocale)
{
    for (const char *text : {kStages, kPolesZeros}) {
        auto runs = comma_locale::under_each([&] { return read_and_eval(text); });
        ASSERT_EQ(runs.size(), comma_locale::modes().size());
        ASSERT_GT(runs[0].size(), 2u) << "not read in the C locale:\n" << text;
        EXPECT_EQ(runs[0][0], 0);
        // Whole vectors are compared exactly, so every locale mode must give the same values bit
        // for bit as the C locale.
        for (size_t m = 1; m < runs.size(); m++)
            EXPECT_EQ(runs[m], runs[0]) << comma_locale::mode_name(comma_locale::modes()[m]) << "\n" << text;
    }
    // The table's own point: amplitude 2.0, phase 0.25 degrees at 0.5 Hz.
    auto runs = comma_locale::under_each([] { return read_and_eval("measured 1 table fap\n2\n0.5 2.0 0.25\n"
                                                                    "1.5 2.0 0.25\n"); });
    ASSERT_EQ(runs.size(), comma_locale::modes().size());
    for (const auto &r : runs) {
        ASSERT_EQ(r.size(), 14u);
        EXPECT_EQ(r[8], 0); // 0.5 Hz
        // Amplitude is the modulus of the response and phase its argument in degrees, checked at
        // the table's own 0.5 Hz point.
        EXPECT_NEAR(std::hypot(r[9], r[10]), 2.0, 1e-12);
        EXPECT_NEAR(std::atan2(r[10], r[9]) * 180 / M_PI, 0.25, 1e-9);
    }
}

}  // namespace

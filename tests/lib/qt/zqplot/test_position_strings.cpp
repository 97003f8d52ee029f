// Position strings and justification strings of the viewport: every term
// kind on both axes, the exact messages of terms that cannot be read, and
// the sums left behind by a failure.

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ZQText.h"
#include "ZQViewport.h"
#include "ZUConfigure.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// 400 x 300 pixels with margins left 40, right 60, bottom 30, top 20: a
// plot box of 300 x 250 pixels showing x 0..100 and y 0..50.
std::unique_ptr<ZQViewport> makeViewport()
{
    ensureApplication();
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    vp->resize(400, 300);
    vp->configure("mleft", "40", "mright", "60", "mbottom", "30", "mtop", "20", "xleft", "0", "xright", "100",
                  "ybottom", "0", "ytop", "50", NULL);
    vp->setScales();
    return vp;
}

struct Outcome {
    int rc;
    double x, y;
    std::string err;  // what was reported at once
};

Outcome evaluate(ZQViewport *vp, const char *x, const char *y, void *reference = nullptr)
{
    Outcome o;
    o.x = o.y = NAN;
    testing::internal::CaptureStderr();
    o.rc = vp->getPixels(x, y, &o.x, &o.y, reference);
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

}  // namespace

TEST(PositionStrings, TermsOfEveryKind)
{
    auto vp = makeViewport();
    struct Case {
        const char *x;
        double px;
        const char *y;
        double py;
    };
    const Case cases[] = {
        {"left", 0, "bottom", 0},
        {"right", 300, "top", 250},
        {"right-20", 280, "top+5", 255},
        {"-20", -20, "-10", -10},
        {"fleft", -40, "fbottom", -30},
        {"fright", 360, "ftop", 270},  // the widget's far edges
        {"0.5v", 150, "0.5v", 125},
        {"-0.25v", -75, "1v-5", 245},
        {"10d", 30, "25d", 125},
        {"right-10d", 270, "top-10d", 200},
        {"1 0", 10, " 2 5 ", 25},  // blanks vanish, also inside numbers
        {"right - 1 0", 290, "", 0},
        {"2.5", 3, "-2.5", -3},  // plain numbers round half away from zero
        {"2.49", 2, "+7", 7},
        {"5+0.5r", 5, "1r", 0},  // no reference text: r terms do nothing
        {"0.1v+0.1v", 60, "0.1v+0.1v", 50},
        // Numbers with exponents, as programs print them, are read whole.
        {"1e-05d", 3e-5, "2.5e+1d", 125},
        {"right-1e1", 290, "1E1d-1e-1v", 25},
        {"1e-5", 0, "-.5e2", -50},
        {"5e-1v", 150, "+1e+1", 10},
    };
    for (const Case &c : cases) {
        Outcome o = evaluate(vp.get(), c.x, c.y);
        EXPECT_EQ(o.rc, 0) << c.x << " | " << c.y;
        EXPECT_NEAR(o.x, c.px, 1e-9) << c.x;
        EXPECT_NEAR(o.y, c.py, 1e-9) << c.y;
        EXPECT_EQ(o.err, "") << c.x << " | " << c.y;
    }
}

TEST(PositionStrings, BadTermsAndTheirMessages)
{
    auto vp = makeViewport();
    struct Case {
        const char *x;
        const char *y;
        double px, py;  // the sums left behind
        const char *err;
    };
    const Case cases[] = {
        {"20+right", "top", 20, 0, "ZQViewport::getPixels: Cannot recognize +right\n"},
        {"10p", "0", 0, 0, "ZQViewport::getPixels: 10p not implemented\n"},
        {"10c", "0", 0, 0, "ZQViewport::getPixels: 10c not implemented\n"},
        {"3i", "0", 0, 0, "ZQViewport::getPixels: 3i not implemented\n"},
        {"right-4m", "0", 300, 0, "ZQViewport::getPixels: -4m not implemented\n"},
        {"10px", "0", 0, 0, "ZQViewport::getPixels: Cannot recognize 10px\n"},
        {"1e", "0", 0, 0, "ZQViewport::getPixels: Cannot recognize 1e\n"},
        {"e-5", "0", 0, 0, "ZQViewport::getPixels: Cannot recognize e\n"},
        // A d, v or r term's number is read whole, and finite.
        {"1xd", "0", 0, 0, "ZQViewport::getPixels: Cannot recognize 1xd\n"},
        {"right-v", "0", 300, 0, "ZQViewport::getPixels: Cannot recognize -v\n"},
        {"1e400d", "0", 0, 0, "ZQViewport::getPixels: Cannot recognize 1e400d\n"},
        {"0", "nanv", 0, 0, "ZQViewport::getPixels: Cannot recognize nanv\n"},
        {"xyz", "0", 0, 0, "ZQViewport::getPixels: Cannot recognize xyz\n"},
        {"abc", "0", 0, 0, "ZQViewport::getPixels: abc not implemented\n"},  // by its last letter
        {"right+", "0", 300, 0, "ZQViewport::getPixels: Cannot recognize +\n"},
        {"Right", "0", 0, 0, "ZQViewport::getPixels: Cannot recognize Right\n"},
        {"inf", "0", 0, 0, "ZQViewport::getPixels: Cannot recognize inf\n"},
        {"1e30", "0", 0, 0, "ZQViewport::getPixels: Cannot recognize 1e30\n"},
        // The y string is read only after a good x string.
        {"right", "top-right", 300, 250, "ZQViewport::getPixels: Cannot recognize -right\n"},
        {"right", "top-bottom", 300, 250, "ZQViewport::getPixels: -bottom not implemented\n"},
        {"10", "5+x", 10, 5, "ZQViewport::getPixels: Cannot recognize +x\n"},
    };
    for (const Case &c : cases) {
        Outcome o = evaluate(vp.get(), c.x, c.y);
        EXPECT_EQ(o.rc, -1) << c.x << " | " << c.y;
        EXPECT_EQ(o.err, c.err) << c.x << " | " << c.y;
        EXPECT_NEAR(o.x, c.px, 1e-9) << c.x;
        EXPECT_NEAR(o.y, c.py, 1e-9) << c.y;
    }

    // A term longer than the term buffer is refused.
    std::string longer(512, '1');
    Outcome o = evaluate(vp.get(), longer.c_str(), "0");
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, "ZQViewport::getPixels: term of 512 characters is longer than 511\n");
    std::string fits = "+" + std::string(509, '0') + "7";  // 511 characters
    o = evaluate(vp.get(), fits.c_str(), "0");
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.x, 7.0);

    // Absent strings are refused.
    double x = 1, y = 1;
    EXPECT_EQ(vp->getPixels(nullptr, "0", &x, &y, nullptr), -1);
    EXPECT_EQ(vp->getPixels("0", nullptr, &x, &y, nullptr), -1);
}

TEST(PositionStrings, DataTermsOnLogAxesAndWithoutScales)
{
    auto vp = makeViewport();
    vp->configure("xmode", "log", "xleft", "1", "xright", "1000", NULL);
    vp->setScales();
    Outcome o = evaluate(vp.get(), "10d", "0");
    EXPECT_EQ(o.rc, 0);
    EXPECT_NEAR(o.x, 100, 1e-9);  // one decade of three
    for (const char *bad : {"0d", "-1d", "right-10d"}) {
        o = evaluate(vp.get(), bad, "0");
        EXPECT_EQ(o.rc, -1) << bad;
        EXPECT_EQ(o.err, "") << "no message: " << bad;
    }

    // Without a plot box every term fails, silently.
    ZQViewport small(nullptr, 0, 0);
    small.resize(30, 30);
    small.configure("mleft", "15", "mright", "15", NULL);
    small.setScales();
    for (const char *term : {"left", "10", "0.5v", ""}) {
        o = evaluate(&small, term, "0");
        EXPECT_EQ(o.rc, -1) << term;
        EXPECT_EQ(o.err, "") << term;
    }
    o = evaluate(&small, "", "");
    EXPECT_EQ(o.rc, 0) << "empty strings have no terms to evaluate";
}

TEST(PositionStrings, ReferenceTerms)
{
    auto vp = makeViewport();
    ZQText *reference = new ZQText(vp.get(), "ref", "0", "0", 0);
    reference->par.x = 100;
    reference->par.y = 60;
    reference->par.bb_width = 40;
    reference->par.bb_height = 20;
    struct Case {
        const char *x;
        double px;
        const char *y;
        double py;
    };
    const Case cases[] = {
        {"1r+5", 145, "1r", 80},
        {"5+0.5r", 120, "0r", 60},  // the r term replaces the sum so far
        {"0.5r-10", 110, "-1r", 40},
        {"right+1r", 140, "top", 250},
    };
    for (const Case &c : cases) {
        Outcome o = evaluate(vp.get(), c.x, c.y, reference);
        EXPECT_EQ(o.rc, 0) << c.x;
        EXPECT_NEAR(o.x, c.px, 1e-9) << c.x;
        EXPECT_NEAR(o.y, c.py, 1e-9) << c.y;
    }
    // A reference text that has gone is no reference any more.
    volatile uintptr_t address = reinterpret_cast<uintptr_t>(reference);  // only compared, never read through
    ZQViewportItem::destroyAs<ZQText>(reference);
    Outcome o = evaluate(vp.get(), "5+1r", "1r", reinterpret_cast<void *>(address));
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.x, 5.0);
    EXPECT_EQ(o.y, 0.0);
}

TEST(PositionStrings, PlainPixelNumbers)
{
    int pixels = 99;
    EXPECT_EQ(ZQViewport::getPixels((const char *)nullptr, &pixels), 0);
    EXPECT_EQ(pixels, 0);
    pixels = 99;
    EXPECT_EQ(ZQViewport::getPixels("", &pixels), 0);
    EXPECT_EQ(pixels, 0);
    EXPECT_EQ(ZQViewport::getPixels("-3.5", &pixels), 0);
    EXPECT_EQ(pixels, -4);
    EXPECT_EQ(ZQViewport::getPixels("0x10", &pixels), 0);  // hexadecimal is read
    EXPECT_EQ(pixels, 16);
    // The number written, not the float nearest to it, up to the most an
    // int holds either way.
    const struct {
        const char *text;
        int pixels;
    } counts[] = {{"16777217", 16777217}, {"2147483647", 2147483647}, {"-2147483647", -2147483647},
                  {"2147483646.6", 2147483647}};
    for (const auto &c : counts) {
        EXPECT_EQ(ZQViewport::getPixels(c.text, &pixels), 0) << c.text;
        EXPECT_EQ(pixels, c.pixels) << c.text;
    }
    for (const char *beyond : {"2147483648", "-2147483647.6", "1e300"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ZQViewport::getPixels(beyond, &pixels), -1) << beyond;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("ZQViewport::getPixels: Cannot recognize ") +
                                                              beyond + "\n");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZQViewport::getPixels("12 p", &pixels), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZQViewport::getPixels: 12 p not implemented\n");
    EXPECT_EQ(pixels, 0);
}

TEST(PositionStrings, Justification)
{
    struct Case {
        const char *text;
        double fx, fy;
    };
    const Case cases[] = {
        {"c", 0.5, 0.5},  {"center", 0.5, 0.5}, {"e", 1, 0.5},  {"w", 0, 0.5},   {"west", 0, 0.5},
        {"n", 0.5, 1},    {"ne", 1, 1},         {"nw", 0, 1},   {"nx", 0.5, 1},  {"neb", 1, 1},
        {"s", 0.5, 0},    {"se", 1, 0},         {"sw", 0, 0},   {"swb", 0, 0},   {"sb", 0.5, 0},
        {"x", 0, 0},      {"", 0, 0},           {"C", 0, 0},    {"NE", 0, 0},
    };
    for (const Case &c : cases) {
        double fx = -1, fy = -1;
        ZQViewport::parseJustification(c.text, &fx, &fy);
        EXPECT_EQ(fx, c.fx) << c.text;
        EXPECT_EQ(fy, c.fy) << c.text;
    }
    double fx = -1, fy = -1;
    ZQViewport::parseJustification(nullptr, &fx, &fy);
    EXPECT_EQ(fx, 0.0);
    EXPECT_EQ(fy, 0.0);
}

// Position strings are read term by term without recursion: a hundred
// thousand terms add up, and long runs of signs or brackets are refused as
// the terms they make.
TEST(PositionStrings, HostileShapes)
{
    auto vp = makeViewport();
    auto repeat = [](const std::string &s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; i++) out += s;
        return out;
    };
    const struct {
        const char *label;
        std::string x;
        int rc;
        double px;
        std::string err;
    } cases[] = {
        {"100000 terms", "1" + repeat("+1", 99999), 0, 100000, ""},
        {"a keyword and 100000 signed terms", "right" + repeat("-1+1", 50000), 0, 300, ""},
        {"100000 signs", repeat("+", 100000), -1, 0, "ZQViewport::getPixels: Cannot recognize +\n"},
        {"100000 brackets", repeat("(", 100000), -1, 0,
         "ZQViewport::getPixels: term of 100000 characters is longer than 511\n"},
    };
    for (const auto &c : cases) {
        Outcome o = evaluate(vp.get(), c.x.c_str(), "0");
        EXPECT_EQ(o.rc, c.rc) << c.label;
        EXPECT_EQ(o.err, c.err) << c.label;
        if (c.rc == 0) {
            EXPECT_NEAR(o.x, c.px, 1e-6) << c.label;
        }
    }
}

// Whether a position can be read is known without scales: what a script
// hands over is checked when it is set, against the terms of its axis.
TEST(PositionStrings, CheckedWhenSet)
{
    struct Case {
        const char *text;
        bool x_axis;
        const char *bad;  // the term named, or null when readable
    };
    const Case cases[] = {
        {"right-20", true, nullptr},
        {"top+5", false, nullptr},
        {"1e-05d", true, nullptr},
        {"2.6e-5d", false, nullptr},
        {"-1E+3d+0.5v-1r", true, nullptr},
        {"fleft + 1 0", true, nullptr},
        {"", true, nullptr},
        {"1e", true, "1e"},
        {"top", true, "top"},  // a y keyword in an x position
        {"right", false, "right"},
        {"20+right", true, "+right"},
        {"10p", false, "10p"},
        {"1e30", true, "1e30"},
        {"1xd", false, "1xd"},
        {"nanv", true, "nanv"},
    };
    for (const Case &c : cases) {
        takeErrors();
        int rc = ZQViewport::checkPosition(c.text, c.x_axis, "who");
        std::string err = takeErrors();
        if (c.bad == nullptr) {
            EXPECT_EQ(rc, 0) << c.text;
            EXPECT_EQ(err, "") << c.text;
            continue;
        }
        EXPECT_EQ(rc, -1) << c.text;
        std::string want = std::string("who: Cannot read the ") + (c.x_axis ? "x" : "y") + " position '" + c.text +
                           "' at '" + c.bad + "': a position is a sum of ";
        EXPECT_EQ(err.substr(0, want.size()), want) << c.text;
        EXPECT_NE(err.find(c.x_axis ? "left, right, fleft, fright" : "bottom, top, fbottom, ftop"), std::string::npos);
        EXPECT_NE(err.find("1e-05d"), std::string::npos) << err;
    }
}

// A script's position (values read exactly) has its numbers as it writes
// them, finite, and plain pixels within an int; a parameter file's
// reads as before. A script's refusal says which number and why.
TEST(PositionStrings, AScriptsNumbersAreReadExactly)
{
    struct Case {
        const char *text;
        bool file;           // readable from a parameter file
        const char *bad;     // the term a script's names, or null when readable
        const char *reason;  // what follows the rest of its line
    };
    const Case cases[] = {
        {"right-20.0", true, nullptr, nullptr},
        {"1e2+0x10", true, nullptr, nullptr},
        {"-0.0+1e-05d+0.5v", true, nullptr, nullptr},
        {"1e300d", true, nullptr, nullptr},
        {"right-2.9", true, nullptr, nullptr},
        {"0x10.8", true, "0x10.8", " '0x10.8' is not a number."},
        {"0x1p3", true, "0x1p3", " '0x1p3' is not a number."},
        {"0x1p3d", true, "0x1p3d", " '0x1p3' is not a number."},
        {"12.5e", false, "12.5e", " '12.5e' has other characters after its number."},
        {"infv", false, "infv", " 'inf' is not a finite number."},
        {"1e+16", false, "1e+16", " '1e+16' is outside -2147483647 to 2147483647."},
        {"2147483647", true, nullptr, nullptr},
        {"-2147483648", false, "-2147483648", " '-2147483648' is outside -2147483647 to 2147483647."},
        {"left+10p", false, "+10p", ""},
    };
    const std::string rest = "(for example right-20, 0.5v, 1e-05d).";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        takeErrors();
        EXPECT_EQ(ZQViewport::checkPosition(c.text, true, "who") == 0, c.file);
        std::string err = takeErrors();
        // A file's refusal gives no number's reason.
        if (!c.file) EXPECT_EQ(err.substr(err.size() - rest.size() - 1), rest + "\n") << err;
        ZU_ExactValues exact;
        const int rc = ZQViewport::checkPosition(c.text, true, "who");
        err = takeErrors();
        if (c.bad == nullptr) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(rc, -1);
        const std::string start = std::string("who: Cannot read the x position '") + c.text + "' at '" + c.bad + "': ";
        EXPECT_EQ(err.substr(0, start.size()), start) << err;
        EXPECT_EQ(err.substr(err.size() - rest.size() - strlen(c.reason) - 1), rest + c.reason + "\n") << err;
    }
}

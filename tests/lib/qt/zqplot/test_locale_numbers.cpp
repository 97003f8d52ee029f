// The plotting library's numbers in texts under a decimal-comma process
// locale, as a program or a script that sets the user's locale itself
// runs it: tick labels drawn and where, positions read, settings printed
// back (viewport, axes, points), beach-ball labels read and number texts,
// each compared with the same under the C locale.

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <QPainter>
#include <charconv>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQAxes.h"
#include "ZQPolypoint.h"
#include "ZQViewport.h"
#include "ZQ_Ticks.h"
#include "support_recording.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// The process under one of the test locales compiled into the build tree
// for as long as the object lives; the locale before is restored.
class ProcessLocale {
  public:
    explicit ProcessLocale(const char *name)
    {
        // The string setlocale returns for a query can be overwritten by the next setlocale call,
        // so it is copied into saved before any switch; a null answer falls back to "C".
        const char *old = setlocale(LC_ALL, nullptr);
        saved = old != nullptr ? old : "C";
        // Any LOCPATH already set is kept so the destructor can put it back; otherwise the
        // destructor removes the variable.
        const char *path = getenv("LOCPATH");
        had_path = path != nullptr;
        if (had_path) saved_path = path;
        // The C library looks for the named locales under QV_TEST_LOCPATH in the build tree, so
        // the test does not need the host to have them installed.
        setenv("LOCPATH", QV_TEST_LOCPATH, 1);
        // ok needs two things: the locale must load, and its decimal point must be a comma. A
        // locale that loads but writes a point would make every comparison pass without testing
        // anything.
        ok = setlocale(LC_ALL, name) != nullptr && strcmp(localeconv()->decimal_point, ",") == 0;
    }
    ~ProcessLocale()
    {
        // The locale is restored before LOCPATH, the reverse of the order in which the constructor
        // set them.
        setlocale(LC_ALL, saved.c_str());
        if (had_path)
            setenv("LOCPATH", saved_path.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    // Callers must check ok before trusting anything run under the object.
    bool ok = false;

  private:
    std::string saved, saved_path;
    bool had_path = false;
};

// Both are decimal-comma locales, and the constructor's check on ok requires exactly that of each.
const char *const kCommaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};

// What f gives under the C locale, and under each comma locale: all alike.
void expectAlike(const std::function<std::string()> &f)
{
    // The reference is taken under whatever locale is in force on entry, before any ProcessLocale
    // exists.
    std::string reference = f();
    // Errors from the reference run are taken here, so they are not counted against the first
    // comma locale.
    EXPECT_EQ(takeErrors(), "");
    for (const char *name : kCommaLocales) {
        std::string got;
        {
            ProcessLocale comma(name);
            // A failing ASSERT returns from expectAlike only, skipping the remaining locales. The
            // test that called it goes on.
            ASSERT_TRUE(comma.ok) << name << " cannot be loaded from " << QV_TEST_LOCPATH
                                  << " (built by the target test_locales)";
            got = f();
        }
        EXPECT_EQ(got, reference) << name;
        EXPECT_EQ(takeErrors(), "") << name;
    }
}

// A number as text without the locale's help, for the test's own lines.
std::string plain(double value)
{
    char text[64];
    // std::to_chars ignores the locale, so the test's own numbers never contain a comma. Fixed
    // format with six decimals gives, for example, 2.5 -> "2.500000". No terminator is written, so
    // r.ptr marks the end.
    std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, r.ptr);
}

// A setting of an item as its print procedure writes it.
std::string printed(ZU_ConfigureSpec *specs, char *record, void *object, const char *key)
{
    // The spec table is walked up to the entry whose type is "end". The first entry whose name
    // matches decides the result.
    for (ZU_ConfigureSpec *r = specs; strcmp(r->type, "end"); r++) {
        if (strcmp(r->name, key) != 0) continue;
        if (r->customPtr == nullptr || r->customPtr->printProc == nullptr) return "<no print procedure>";
        // The text comes back from malloc and is released with free; a null result is shown as
        // "<null>".
        char *text = r->customPtr->printProc(r, r->customPtr->clientData, record, r->offset, object);
        std::string s = text ? text : "<null>";
        free(text);
        return s;
    }
    return "<no such key>";
}

// The texts an axes item draws, each with its place, one a line.
std::string drawnLabels(ZQViewport *vp, ZQAxes *axes)
{
    // The scales are recomputed from the current settings on every call, so each locale's run
    // draws with its own freshly derived scales.
    vp->setScales();
    RecordingDevice device(vp->par.display_width, vp->par.display_height);
    QPainter painter(&device);
    // Stderr is captured around the draw, so any warning becomes part of the compared text and
    // must also match.
    testing::internal::CaptureStderr();
    int rc = axes->draw(&painter);
    std::string complaints = testing::internal::GetCapturedStderr();
    painter.end();
    std::string out = "draw " + std::to_string(rc) + "\n" + complaints;
    // Texts are listed in drawing order, so a change in order fails the comparison just as a
    // change in text does.
    for (const RecordingEngine::Text &t : device.engine()->texts)
        out += t.text.toStdString() + " at " + plain(t.position.x()) + " " + plain(t.position.y()) + "\n";
    return out;
}

}  // namespace

TEST(LocaleNumbers, TickLabelsAreDrawnAsUnderTheCLocale)
{
    ensureApplication();
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> viewport, axes;
        const char *must_hold;  // a label text that must be among those drawn
    };
    const Case cases[] = {
        {"printf formats", {{"xleft", "0"}, {"xright", "1"}, {"ybottom", "-0.7"}, {"ytop", "0.9"}},
         {{"xformat", "%.2f"}, {"yformat", "%g"}}, "0.25"},
        {"auto numbers", {{"xleft", "-0.35"}, {"xright", "0.35"}, {"ybottom", "0.001"}, {"ytop", "0.0042"}},
         {}, "-0.25"},
        {"log decades", {{"xmode", "log"}, {"xleft", "0.01"}, {"xright", "1000"}, {"ybottom", "0"},
                         {"ytop", "1"}},
         {}, "10"},
        {"relative times", {{"xmode", "time"}, {"xleft", "0.25"}, {"xright", "2.5"}, {"ybottom", "0"},
                            {"ytop", "1"}},
         {{"xformat", "time"}}, "1.000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
        // These shared settings are not checked. Only the per-case settings below must each return
        // 0.
        vp->configure("width", "700", "height", "500", "margin", "80 40 60 40", (char *)NULL);
        for (const auto &kv : c.viewport) ASSERT_EQ(vp->configure(kv.first, kv.second, (char *)NULL), 0) << kv.first;
        std::unique_ptr<ZQAxes> axes(new ZQAxes(vp.get()));
        for (const auto &kv : c.axes) ASSERT_EQ(axes->configure(kv.first, kv.second, (char *)NULL), 0) << kv.first;
        std::string reference = drawnLabels(vp.get(), axes.get());
        // Every label line follows a newline, because the first line is "draw rc". The search for
        // "\n" + text + " at " therefore matches whole labels only: "0.25" does not match inside
        // "-0.25".
        EXPECT_NE(reference.find(std::string("\n") + c.must_hold + " at "), std::string::npos) << reference;
        // The same viewport and axes are drawn again under each locale.
        expectAlike([&] { return drawnLabels(vp.get(), axes.get()); });
    }
}

TEST(LocaleNumbers, PositionsAreReadAsUnderTheCLocale)
{
    ensureApplication();
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    // A 400 by 300 window with uneven margins makes both axes map with non-unit scales, so a
    // misread fraction moves the pixel.
    vp->resize(400, 300);
    vp->configure("mleft", "40", "mright", "60", "mbottom", "30", "mtop", "20", "xleft", "0", "xright", "100",
                  "ybottom", "0", "ytop", "50", (char *)NULL);
    vp->setScales();
    // Every position carries a fractional part or an exponent, and they cover plain numbers, the v
    // and d suffixes and named edges with offsets.
    const std::pair<const char *, const char *> positions[] = {
        {"5.25", "ftop-10.5"}, {"0.125v", "0.5v"}, {"12.5d", "2.75d"}, {"fleft+1.5", "bottom-0.5"},
        {"left+0.25v", "fbottom-7.75"}, {"1e1", "-2.5"},
    };
    expectAlike([&] {
        std::string out;
        for (const auto &p : positions) {
            // The -1 starting values expose any output that getPixels leaves unwritten.
            double x = -1, y = -1;
            testing::internal::CaptureStderr();
            int rc = vp->getPixels(p.first, p.second, &x, &y, nullptr);
            std::string complaints = testing::internal::GetCapturedStderr();
            out += std::string(p.first) + " " + p.second + ": " + std::to_string(rc) + " " + plain(x) + " " +
                   plain(y) + "\n" + complaints;
        }
        return out;
    });
}

TEST(LocaleNumbers, SettingsPrintBackAsUnderTheCLocale)
{
    ensureApplication();
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    // The values are set before expectAlike, so only printing, not reading, is compared across
    // locales.
    ASSERT_EQ(vp->configure("latr", "10.5", "lonl", "-20.25", "xgain", "1.5", "xleft", "0.125", (char *)NULL), 0);
    std::unique_ptr<ZQAxes> axes(new ZQAxes(vp.get()));
    ASSERT_EQ(axes->configure("length_tics", "7.5", (char *)NULL), 0);
    std::unique_ptr<ZQPolypoint> points(new ZQPolypoint(vp.get()));
    ASSERT_EQ(points->configure("size", "8.5", "linewidth", "2.5", "opacity", "0.75", (char *)NULL), 0);
    auto axes_print = [&](const char *key) {
        // The item's par block is passed as the record that each spec's offset is measured from.
        return printed(ZQAxes::configSpecs, (char *)&axes->par, axes.get(), key);
    };
    auto points_print = [&](const char *key) {
        return printed(ZQPolypoint::configSpecs, (char *)&points->par, points.get(), key);
    };
    expectAlike([&] {
        std::string out;
        for (const char *key : {"latr", "lonl", "xgain", "xleft"}) out += printSetting(vp.get(), key) + "\n";
        out += axes_print("length_tics") + "\n";
        for (const char *key : {"size", "linewidth", "opacity"}) out += points_print(key) + "\n";
        return out;
    });
    // These pin the C-locale texts themselves: latr with three decimals, xleft in fifteen-digit
    // exponent form, length_tics as two numbers.
    EXPECT_EQ(printSetting(vp.get(), "latr"), "10.500");
    EXPECT_EQ(printSetting(vp.get(), "xleft"), "1.250000000000000e-01");
    EXPECT_EQ(axes_print("length_tics"), "7.500000 7.500000");
    EXPECT_EQ(points_print("size"), "8.500000");
    EXPECT_EQ(points_print("linewidth"), "2.500000");
}

TEST(LocaleNumbers, BeachBallLabelsAreReadAsUnderTheCLocale)
{
    // A point label's six moment-tensor numbers.
    const char *labels[] = {"1.5,-0.25,2.75,1e-3,-4.5,0.125", "0.5, 0.5,0.5 ,-1.5,2.5e2,3", "1.5,2.5,3.5"};
    expectAlike([&] {
        std::string out;
        for (const char *label : labels) {
            std::string text = label;
            // The array is zeroed so that entries a label does not fill compare equal across runs.
            // The third label gives only three numbers.
            double v[6] = {0, 0, 0, 0, 0, 0};
            // The parser takes a char *, so it is handed a writable copy of the label rather than
            // the literal.
            int rc = polypoint_parse_bb(&text[0], v);
            out += std::to_string(rc);
            for (double x : v) out += " " + plain(x);
            out += "\n";
        }
        return out;
    });
    std::string text = labels[0];
    double v[6] = {0, 0, 0, 0, 0, 0};
    // Beyond being alike, the C reading must succeed and give the exact values.
    ASSERT_EQ(polypoint_parse_bb(&text[0], v), 0);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[3], 1e-3);
    EXPECT_EQ(v[5], 0.125);
}

TEST(LocaleNumbers, NumberTextsAreTheCLocales)
{
    // The formats include a grouping flag, %d applied to a double, text around the conversion, and
    // 0.1 + 0.2 in auto mode. Whatever the library makes of each, it must make the same under
    // every locale.
    const std::pair<double, const char *> numbers[] = {
        {0.25, "%.2f"}, {-0.6, "auto"}, {1234.5, "%g"}, {0.000125, "%e"}, {12345.5, "%'.1f"}, {12.0, "%d"},
        {-1e-7, "auto"}, {0.1 + 0.2, "auto"}, {3.75, "x=%5.2f s"},
    };
    expectAlike([&] {
        std::string out;
        for (const auto &n : numbers) {
            // The buffer is sized by the library's own constant.
            char text[ZQ_NUMBER_TEXT_SIZE];
            testing::internal::CaptureStderr();
            int rc = ZQ_nice_number(n.first, n.second, text);
            std::string complaints = testing::internal::GetCapturedStderr();
            out += std::string(n.second) + ": " + std::to_string(rc) + " '" + text + "'\n" + complaints;
        }
        return out;
    });
    char text[ZQ_NUMBER_TEXT_SIZE];
    // The C results are pinned, so the locales cannot all agree on a wrong text.
    ZQ_nice_number(-0.6, "auto", text);
    EXPECT_STREQ(text, "-0.6");
    ZQ_nice_number(0.25, "%.2f", text);
    EXPECT_STREQ(text, "0.25");
}

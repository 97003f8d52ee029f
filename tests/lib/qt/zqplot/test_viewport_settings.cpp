// The viewport's settings: defaults, the texts its keys accept and print,
// the actions some keys take at once, and the exact failure messages.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>

#include "ZQViewport.h"
#include "basekit.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// Fixture for the viewport settings tests. Every test gets its own viewport with no parent and
// both size arguments 0, and the shared error text is emptied before and after each test. That way
// one test's messages never reach another test's expectations.
class ViewportSettings : public ::testing::Test {
  protected:
    // SetUpTestSuite runs once, before the first test of the suite, so ensureApplication is called
    // before any ZQViewport is constructed.
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        // Empties messages left by earlier tests. A later takeErrors in the body then returns only
        // what this test produced.
        takeErrors();
        vp = new ZQViewport(nullptr, 0, 0);
    }
    void TearDown() override
    {
        // TearDown deletes whatever vp holds. Tests that replace vp partway through must therefore
        // leave it pointing at a live viewport.
        delete vp;
        // Discards any messages the test did not read.
        takeErrors();
    }

    // configure takes key/value pairs ended by a null pointer; this wrapper passes one pair. The
    // tests below read its result as 0 when the pair is taken, -1 when it is refused, and 2 for a
    // key the table lacks.
    int configure(const char *key, const char *value) { return vp->configure(key, value, (char *)NULL); }
    // A viewport with a fixed 500 x 500 drawing area whose scales are set.
    void scaled(const char *xl, const char *xr, const char *yb, const char *yt)
    {
        // A fatal assertion in this void helper returns only from the helper. The calling test
        // goes on after a failed setup, and its later checks report against whatever was set.
        ASSERT_EQ(configure("width", "500"), 0);
        ASSERT_EQ(configure("height", "500"), 0);
        ASSERT_EQ(configure("xleft", xl), 0);
        ASSERT_EQ(configure("xright", xr), 0);
        ASSERT_EQ(configure("ybottom", yb), 0);
        ASSERT_EQ(configure("ytop", yt), 0);
        // setScales runs after all six keys are in. The effective bounds that later tests read
        // come from this size and these bounds.
        vp->setScales();
    }
    // Walks the static configSpecs table until the row whose type is "end" and reports the
    // ZU_CONFIGURE_CHANGED bit of the row named key. A key not in the table gives false. The table
    // belongs to the class, so the flag reflects the table's state, not one viewport's fields.
    bool changedFlag(const char *key)
    {
        for (ZU_ConfigureSpec *row = ZQViewport::configSpecs; strcmp(row->type, "end"); row++)
            if (!strcmp(row->name, key)) return (row->specFlags & ZU_CONFIGURE_CHANGED) != 0;
        return false;
    }

    // Rebuilt with delete and new by every test that needs a fresh viewport for each case.
    ZQViewport *vp = nullptr;
};

// The first line of a failed configure call is the parser's own message;
// the framework adds its lines after it.
std::string firstLine(const std::string &text)
{
    // Keeps the text through its first newline, so the expected messages keep their trailing "\n".
    // For example, "a\nb\n" gives "a\n", and text with no newline comes back whole.
    size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

}  // namespace

// Checks the fields right after construction, then the exact text each key prints for those
// fields.
TEST_F(ViewportSettings, DefaultsAndTheirTexts)
{
    ZqViewport &p = vp->par;
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.opacity, 1.0);
    EXPECT_EQ(p.xgain, 1.0);
    EXPECT_EQ(p.ygain, 1.0);
    EXPECT_EQ(p.range, 40.0);
    EXPECT_EQ(p.default_event_interaction, 1);
    // The stored centres differ from their printed text. latr 0.0001 prints with three decimals as
    // "0.000", and latl -998.9999 rounds to "-999.000" in the table below.
    EXPECT_DOUBLE_EQ(p.latr, 0.0001);
    EXPECT_DOUBLE_EQ(p.lonr, 0.0001);
    EXPECT_DOUBLE_EQ(p.latl, -998.9999);
    // The bound rows come after latr and lonr and unset what they centred.
    for (double b : {p.xleft, p.xright, p.ybottom, p.ytop, p.exleft, p.exright, p.eybottom, p.eytop})
        EXPECT_EQ(b, ZQ_VIEWPORT_UNSET);
    // An invalid colour in both fill fields means neither the area nor the frame has a fill until
    // one is configured.
    EXPECT_FALSE(p.fill.color.isValid());
    EXPECT_FALSE(p.fill_frame.color.isValid());
    EXPECT_EQ(p.interaction_state, 1);

    // Each key paired with the exact text printSetting returns. Unset bounds print as
    // 2.000000000000000e+30. zoom, center and xrange act on the bounds rather than store a value,
    // so they print "<no print procedure>".
    const std::vector<std::pair<const char *, const char *>> texts = {
        {"latr", "0.000"},      {"lonr", "0.000"},     {"latl", "-999.000"},    {"lonl", "0.000"},
        {"map", "none"},        {"xmode", "lin"},      {"ymode", "lin"},        {"margin", "0 0 0 0"},
        {"xgain", "1.000"},     {"ygain", "1.000"},    {"xtranslate", "0"},     {"ytranslate", "0"},
        {"display_width", "0"}, {"display_height", "0"}, {"xleft", "2.000000000000000e+30"},
        {"ytop", "2.000000000000000e+30"}, {"zoom", "<no print procedure>"}, {"center", "<no print procedure>"},
        {"xrange", "<no print procedure>"},
    };
    // The key is streamed into the failure, so a mismatch names the key it came from.
    for (const auto &t : texts) EXPECT_EQ(printSetting(vp, t.first), t.second) << t.first;
}

// Keys that store a value: what they accept and how it prints back.
TEST_F(ViewportSettings, StoredValuesPrintBack)
{
    // Case lists the pairs to configure in order on a fresh viewport, the key to read back, and
    // the text expected from it.
    struct Case {
        std::vector<std::pair<const char *, const char *>> pairs;
        const char *key;
        const char *printed;
    };
    // Worked readings from the table: "0x10" gives 16 and "010" gives 8, so margin numbers follow
    // their C prefixes. Tabs and doubled spaces separate fields, and missing margins become 0. An
    // empty value restores the default, for example xgain 1 and xleft unset. On a merc map,
    // ybottom 95 prints back as 90.
    const Case cases[] = {
        {{{"margin", "10 20"}}, "margin", "10 20 0 0"},
        {{{"margin", "0x10"}}, "margin", "16 0 0 0"},
        {{{"margin", "010 -3\t4  5"}}, "margin", "8 -3 4 5"},
        {{{"margin", "7 7"}, {"margin", ""}}, "margin", "0 0 0 0"},
        {{{"xmode", "log"}}, "xmode", "log"},
        {{{"ymode", "time"}}, "ymode", "time"},
        {{{"map", "geog"}}, "map", "geog"},
        {{{"map", "globe"}}, "map", "globe"},
        {{{"latr", "10"}}, "latr", "10.000"},
        {{{"lonl", "-20.5"}}, "lonl", "-20.500"},
        {{{"latl", "abc"}}, "latl", "0.000"},  // no number at all reads as 0
        {{{"xgain", "2"}}, "xgain", "2.000"},
        {{{"ygain", "x"}}, "ygain", "0.000"},  // gains never fail
        {{{"xgain", "3"}, {"xgain", ""}}, "xgain", "1.000"},
        {{{"xtranslate", "12"}}, "xtranslate", "12"},
        {{{"ytranslate", "-7"}}, "ytranslate", "-7"},
        {{{"xleft", "1.5"}}, "xleft", "1.500000000000000e+00"},
        {{{"xleft", "1.5"}, {"xleft", ""}}, "xleft", "2.000000000000000e+30"},
        {{{"xmode", "time"}, {"xleft", "2011-03-11 05:46:24"}}, "xleft", "1.299822384000000e+09"},
        {{{"map", "merc"}, {"ybottom", "95"}}, "ybottom", "9.000000000000000e+01"},
        {{{"map", "merc"}, {"ytop", "45"}}, "ytop", "4.500000000000000e+01"},
        {{{"map", "merc"}, {"ytop", ""}}, "ytop", "2.000000000000000e+30"},
    };
    // Each case starts from a new viewport, so settings from earlier cases cannot carry over.
    for (const Case &c : cases) {
        // The trace names the key read back and the last pair set, which is the pair the
        // expectation is about.
        SCOPED_TRACE(std::string(c.key) + " after " + c.pairs.back().first + " '" + c.pairs.back().second + "'");
        delete vp;
        vp = new ZQViewport(nullptr, 0, 0);
        for (const auto &pair : c.pairs) EXPECT_EQ(configure(pair.first, pair.second), 0);
        EXPECT_EQ(printSetting(vp, c.key), c.printed);
        // Requires silence as well as a zero result. Even "abc" read as 0 for latl must add no
        // message.
        EXPECT_EQ(takeErrors(), "");
    }
    // The time text itself, so that the expectation above is not circular.
    EXPECT_EQ(time_parse("2011-03-11 05:46:24"), 1299822384.0);

    // A bound that is no number (nor, on a time axis, a time) is refused
    // with its text, not taken as 0; the bound stays as it was.
    struct Refused {
        // A Refused case holds the axis mode to set first, the bound key with its text, and the
        // expected start of the error.
        const char *mode, *key, *value, *message;
    };
    // "12,5" is refused, so a comma is not taken as a decimal point, and "1e" with no exponent
    // digits is refused too. On a time axis the message adds "or a time".
    const Refused refused[] = {
        {"lin", "xright", "words", "ZQViewport::configure: xright 'words' is not a number.\n"},
        {"log", "ytop", "1e", "ZQViewport::configure: ytop '1e' is not a number.\n"},
        {"lin", "xleft", "12,5", "ZQViewport::configure: xleft '12,5' is not a number.\n"},
        {"time", "xleft", "someday", "ZQViewport::configure: xleft 'someday' is not a number or a time.\n"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(std::string(r.key) + " '" + r.value + "'");
        delete vp;
        vp = new ZQViewport(nullptr, 0, 0);
        // The axis is picked from the key's first letter: keys starting with x set xmode, all
        // others set ymode.
        EXPECT_EQ(configure(r.key[0] == 'x' ? "xmode" : "ymode", r.mode), 0);
        EXPECT_EQ(configure(r.key, r.value), -1);
        // The bound still prints as unset, so the refused text left nothing in the field.
        EXPECT_EQ(printSetting(vp, r.key), "2.000000000000000e+30");
        std::string err = takeErrors();
        // Only the leading part is compared, since the framework adds lines after the parser's
        // message.
        EXPECT_EQ(err.substr(0, strlen(r.message)), r.message);
    }
}

// Reads the stored fields directly, where they differ from the printed text.
TEST_F(ViewportSettings, StoredFieldsBehindTheTexts)
{
    // Two numbers fill mleft and mright, and the two margins not given become 0.
    ASSERT_EQ(configure("margin", "10 20"), 0);
    EXPECT_EQ(vp->par.mleft, 10);
    EXPECT_EQ(vp->par.mright, 20);
    EXPECT_EQ(vp->par.mbottom, 0);
    EXPECT_EQ(vp->par.mtop, 0);

    ASSERT_EQ(configure("map", "merc"), 0);
    ASSERT_EQ(configure("ybottom", "95"), 0);
    // On a merc map a y bound is stored in map units rather than degrees. A latitude of 95 is
    // stored as 100000, while its printed form above is 90.
    EXPECT_EQ(vp->par.ybottom, 100000.0);
    ASSERT_EQ(configure("ytop", "45"), 0);
    EXPECT_NEAR(vp->par.ytop, 50.499, 1e-3);  // the Mercator y of 45
    ASSERT_EQ(configure("latr", "10"), 0);
    // latr stores the given value plus 0.0001, so 10 becomes 10.0001. The same offset on 0 gives
    // the 0.0001 default.
    EXPECT_DOUBLE_EQ(vp->par.latr, 10.0001);  // prints as 10.000
}

// Keys that move the bounds at once.
TEST_F(ViewportSettings, CentreAndRangeKeysMoveTheBounds)
{
    // Case holds a label, the pairs applied in order, and the four bounds expected afterwards.
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> pairs;
        double xl, xr, yb, yt;
    };
    // U is the unset marker. EXPECT_NEAR against U passes only when the bound was left unset,
    // because any set value differs by far more than 1e-9.
    const double U = ZQ_VIEWPORT_UNSET;
    // The expected Mercator centre is taken at 30.0001, not 30, because latr stores its value with
    // the 0.0001 offset before the map turns it into y.
    const double m = ZQViewport::mercatorY(30.0001);
    // Traced cases. lonr 30 on 0..10 keeps the span of 10 about 30, giving 25..35. On unset bounds
    // the span is 0, so both bounds become 30. A geog map adds the stored offset, giving
    // 25.0001..35.0001, while edp and globe leave the bounds. xrange 4 keeps the middle 5, giving
    // 3..7. On unset bounds the middle is 0, giving -2..2, and letters read as width 0, giving
    // 5..5.
    const Case cases[] = {
        // Without a map the bounds are centred on the value itself: the
        // offset a map's centre gets would move a narrow view away.
        {"lonr on 0..10", {{"xleft", "0"}, {"xright", "10"}, {"lonr", "30"}}, 25, 35, U, U},
        {"lonr on unset bounds", {{"lonr", "30"}}, 30, 30, U, U},
        {"lonr on 0..1e-9", {{"xleft", "0"}, {"xright", "1e-9"}, {"lonr", "30"}}, 30 - 5e-10, 30 + 5e-10, U, U},
        {"lonr on a geog map", {{"xleft", "0"}, {"xright", "10"}, {"map", "geog"}, {"lonr", "30"}}, 25.0001,
         35.0001, U, U},
        {"lonr on an edp map", {{"xleft", "0"}, {"xright", "10"}, {"map", "edp"}, {"lonr", "30"}}, 0, 10, U, U},
        {"latr on -5..5", {{"ybottom", "-5"}, {"ytop", "5"}, {"latr", "30"}}, U, U, 25, 35},
        {"latr on a Mercator map", {{"ybottom", "-5"}, {"ytop", "5"}, {"map", "merc"}, {"latr", "30"}}, U, U, m - 5,
         m + 5},
        {"latr on a globe", {{"ybottom", "-5"}, {"ytop", "5"}, {"map", "globe"}, {"latr", "30"}}, U, U, -5, 5},
        {"latl and lonl move nothing", {{"xleft", "0"}, {"xright", "10"}, {"latl", "3"}, {"lonl", "4"}}, 0, 10, U, U},
        {"xrange about the middle", {{"xleft", "0"}, {"xright", "10"}, {"xrange", "4"}}, 3, 7, U, U},
        {"xrange of letters", {{"xleft", "0"}, {"xright", "10"}, {"xrange", "abc"}}, 5, 5, U, U},
        {"xrange on unset bounds", {{"xrange", "4"}}, -2, 2, U, U},
        {"empty latr", {{"ybottom", "-5"}, {"ytop", "5"}, {"latr", ""}}, U, U, -5, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delete vp;
        vp = new ZQViewport(nullptr, 0, 0);
        // An assertion here ends the whole test at the first refused pair, so later cases in the
        // table do not run.
        for (const auto &pair : c.pairs) ASSERT_EQ(configure(pair.first, pair.second), 0) << pair.first;
        EXPECT_NEAR(vp->par.xleft, c.xl, 1e-9);
        EXPECT_NEAR(vp->par.xright, c.xr, 1e-9);
        EXPECT_NEAR(vp->par.ybottom, c.yb, 1e-9);
        EXPECT_NEAR(vp->par.ytop, c.yt, 1e-9);
    }
}

TEST_F(ViewportSettings, TranslationGainZoomAndCentreAct)
{
    // 500 pixels across 0..10 makes one world unit 50 pixels. The pixel values below follow from
    // this.
    scaled("0", "10", "0", "10");
    // A translation of 100 pixels is 2 units. The effective x bounds become 2..12 at once, while
    // xleft and xright stay at 0..10 until "apply".
    ASSERT_EQ(configure("xtranslate", "100"), 0);
    EXPECT_DOUBLE_EQ(vp->par.exleft, 2.0);
    EXPECT_DOUBLE_EQ(vp->par.exright, 12.0);
    // The same 100 pixels moves the effective y bounds the other way, to -2..8.
    ASSERT_EQ(configure("ytranslate", "100"), 0);
    EXPECT_DOUBLE_EQ(vp->par.eybottom, -2.0);
    EXPECT_DOUBLE_EQ(vp->par.eytop, 8.0);
    // "apply" makes the translated view the base view.
    ASSERT_EQ(configure("xtranslate", "apply"), 0);
    EXPECT_EQ(vp->par.xtranslate, 0);
    EXPECT_DOUBLE_EQ(vp->par.xleft, 2.0);
    EXPECT_DOUBLE_EQ(vp->par.xright, 12.0);
    EXPECT_DOUBLE_EQ(vp->par.exleft, 2.0);

    delete vp;
    vp = new ZQViewport(nullptr, 0, 0);
    scaled("0", "10", "0", "10");
    // On 0..10 across 500 pixels, the anchor pixel 250 is world x 5. Gain 2 doubles the span about
    // that point: 5 ± 10, giving -5..15 once setScales has run.
    ASSERT_EQ(configure("xgain_anchor", "250"), 0);  // world x 5
    ASSERT_EQ(configure("xgain", "2"), 0);
    vp->setScales();
    EXPECT_DOUBLE_EQ(vp->par.exleft, -5.0);
    EXPECT_DOUBLE_EQ(vp->par.exright, 15.0);
    // As with translation, "apply" resets the gain to 1 and makes -5..15 the base bounds.
    ASSERT_EQ(configure("xgain", "apply"), 0);
    EXPECT_EQ(vp->par.xgain, 1.0);
    EXPECT_DOUBLE_EQ(vp->par.xleft, -5.0);
    EXPECT_DOUBLE_EQ(vp->par.xright, 15.0);

    delete vp;
    vp = new ZQViewport(nullptr, 0, 0);
    scaled("0", "10", "0", "10");
    // zoom takes a world point and one factor per axis. Factor 0.5 about 5 halves the span of 10
    // to 5, giving 2.5..7.5 on both axes.
    ASSERT_EQ(configure("zoom", "5 5 0.5 0.5"), 0);
    EXPECT_TRUE(changedFlag("zoom"));
    EXPECT_DOUBLE_EQ(vp->par.xleft, 2.5);
    EXPECT_DOUBLE_EQ(vp->par.xright, 7.5);
    EXPECT_DOUBLE_EQ(vp->par.ybottom, 2.5);
    EXPECT_DOUBLE_EQ(vp->par.ytop, 7.5);
    // Recentres on world 0,1 while keeping the zoomed span of 5. x becomes -2.5..2.5, and y
    // becomes -1.5..3.5, so ytop is 3.5.
    ASSERT_EQ(configure("center", "0 1"), 0);
    // The span kept is that of the view the next paint will show: the
    // zoom's (5), not the 10 shown before it.
    EXPECT_DOUBLE_EQ(vp->par.xleft, -2.5);
    EXPECT_DOUBLE_EQ(vp->par.ytop, 3.5);
}

// Every failure: result -1, the parser's own message first, the field
// unchanged, and the process still running (display_width and
// display_height once ended it).
TEST_F(ViewportSettings, RefusedValuesAndTheirMessages)
{
    // Case holds the key, the refused text and the exact first line of the error.
    struct Case {
        const char *key;
        const char *value;
        const char *message;
    };
    // Mode names are matched exactly, so "Log" and "" are refused. margin takes up to four ints,
    // and each error names the first field that fails. center needs exactly two numbers and zoom
    // exactly four, and both zoom factors report as "factor". Both read-only keys report under
    // viewport_parse_displaywidth.
    const Case cases[] = {
        {"xmode", "Log", "viewport_parse_mode: illegal value for mode: 'Log'\n"},
        {"ymode", "", "viewport_parse_mode: illegal value for mode: ''\n"},
        {"map", "mercator", "viewport_parse_tran: illegal value for map: 'mercator'\n"},
        {"latr", "30x", "viewport_parse_latr: Unable to parse '30x' for latr.\n"},
        {"lonr", "1 2", "viewport_parse_lonr: Unable to parse '1 2' for lonr.\n"},
        {"latl", "1e", "viewport_parse_latl: Unable to parse '1e' for latl.\n"},
        {"lonl", "5deg", "viewport_parse_lonl: Unable to parse '5deg' for lonl.\n"},
        {"xrange", "4z", "viewport_parse_xrange: Unable to parse '4z' for xrange.\n"},
        {"margin", "1 2 3 4 5", "viewport_parse_margin: Unable to parse '1 2 3 4 5' - too many arguments.\n"},
        {"margin", "x", "viewport_parse_margin: Unable to parse 'x' for mleft.\n"},
        {"margin", "1 2.5", "viewport_parse_margin: Unable to parse '1 2.5' for mright.\n"},
        {"margin", "1 2 0x", "viewport_parse_margin: Unable to parse '1 2 0x' for mbottom.\n"},
        {"margin", "1 2 3 99999999999", "viewport_parse_margin: Unable to parse '1 2 3 99999999999' for mtop.\n"},
        {"center", "1 2 3", "viewport_parse_center: Unable to parse '1 2 3' - Need 2 arguments (xwc, ywc).\n"},
        {"center", "a 2", "viewport_parse_center: Unable to parse 'a 2' for xwc.\n"},
        {"center", "1 2b", "viewport_parse_center: Unable to parse '1 2b' for ywc.\n"},
        {"zoom", "5 5 0.5",
         "viewport_parse_zoom: Unable to parse '5 5 0.5' - Need 4 arguments (xw, yw, xfactor, yfactor).\n"},
        {"zoom", "x 5 1 1", "viewport_parse_zoom: Unable to parse 'x 5 1 1' for xw.\n"},
        {"zoom", "5 y 1 1", "viewport_parse_zoom: Unable to parse '5 y 1 1' for yw.\n"},
        {"zoom", "5 5 q 1", "viewport_parse_zoom: Unable to parse '5 5 q 1' for factor.\n"},
        {"zoom", "5 5 1 q", "viewport_parse_zoom: Unable to parse '5 5 1 q' for factor.\n"},
        // The lowest int, and the number past the largest that wraps to it:
        // the plot box's sums (display size less two margins) leave the ints.
        {"mleft", "-2147483648", "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '-2147483648' for mleft.\n"},
        {"mright", "2147483648", "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '2147483648' for mright.\n"},
        {"mbottom", "-2147483649",
         "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '-2147483649' for mbottom.\n"},
        {"mtop", "0x80000000", "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '0x80000000' for mtop.\n"},
        {"mleft", "12px", "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '12px' for mleft.\n"},
        {"margin", "-2147483648", "viewport_parse_margin: Unable to parse '-2147483648' for mleft.\n"},
        {"margin", "0 0 0 -2147483648", "viewport_parse_margin: Unable to parse '0 0 0 -2147483648' for mtop.\n"},
        {"display_width", "300", "viewport_parse_displaywidth: display_width is read only.\n"},
        {"display_height", "", "viewport_parse_displaywidth: display_height is read only.\n"},
    };
    // Each case starts from a fresh 500 by 500 view of 0..10, so every refusal is compared against
    // the same known fields.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.value + "'");
        delete vp;
        vp = new ZQViewport(nullptr, 0, 0);
        scaled("0", "10", "0", "10");
        // Copies the parameter block so it can be compared field by field after the refused call.
        ZqViewport before = vp->par;
        EXPECT_EQ(configure(c.key, c.value), -1);
        std::string errors = takeErrors();
        EXPECT_EQ(firstLine(errors), c.message);
        // Besides the parser's first line, a line from ZU_ParseConfigValue naming the key must
        // appear somewhere in the errors.
        EXPECT_NE(errors.find(std::string("ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for ") + c.key + ".\n"),
                  std::string::npos);
        ZqViewport &after = vp->par;
        EXPECT_EQ(after.xmode, before.xmode);
        EXPECT_EQ(after.map, before.map);
        EXPECT_EQ(after.latr, before.latr);
        EXPECT_EQ(after.lonr, before.lonr);
        EXPECT_EQ(after.latl, before.latl);
        EXPECT_EQ(after.lonl, before.lonl);
        EXPECT_EQ(after.mleft, before.mleft);
        EXPECT_EQ(after.mright, before.mright);
        EXPECT_EQ(after.mbottom, before.mbottom);
        EXPECT_EQ(after.mtop, before.mtop);
        EXPECT_EQ(after.xleft, before.xleft);
        EXPECT_EQ(after.xright, before.xright);
        EXPECT_EQ(after.ytop, before.ytop);
        // The width set by scaled survives every case, including the refused writes to
        // display_width and display_height.
        EXPECT_EQ(after.display_width, 500);
    }
}

TEST_F(ViewportSettings, ChangedFlagsAndOtherTypes)
{
    ASSERT_EQ(configure("xmode", "log"), 0);
    // Setting xmode to a new value raises its changed flag. Repeating the same value clears it, so
    // the flag follows the latest configure only.
    EXPECT_TRUE(changedFlag("xmode"));
    ASSERT_EQ(configure("xmode", "log"), 0);
    EXPECT_FALSE(changedFlag("xmode"));
    ASSERT_EQ(configure("margin", "1 2 3 4"), 0);
    EXPECT_TRUE(changedFlag("margin"));
    ASSERT_EQ(configure("margin", "1 2 3 4"), 0);
    EXPECT_FALSE(changedFlag("margin"));
    ASSERT_EQ(configure("latr", "5"), 0);
    // latr gets a new value here, and its flag still stays down.
    EXPECT_FALSE(changedFlag("latr"));  // the centre keys never flag

    // Colours can be named, and an unknown name is refused with the ZQ_ParseColor message. A comma
    // triplet such as "0,1,0.5" also yields a valid colour.
    ASSERT_EQ(configure("fill", "red"), 0);
    EXPECT_EQ(vp->par.fill.color, QColor("red"));
    EXPECT_EQ(configure("fill", "nosuchcolour"), -1);
    EXPECT_NE(takeErrors().find("ZQ_ParseColor: Cannot parse color 'nosuchcolour'"), std::string::npos);
    ASSERT_EQ(configure("fill_frame", "0,1,0.5"), 0);
    EXPECT_TRUE(vp->par.fill_frame.color.isValid());
    // A key not in the table returns 2, which is distinct from the -1 of a refused value.
    EXPECT_EQ(configure("nosuchkey", "1"), 2);
    // The text "yes" is stored as 1 in preserve_xscale.
    EXPECT_EQ(configure("preserve_xscale", "yes"), 0);
    EXPECT_EQ(vp->par.preserve_xscale, 1);
}

// Margins up to the largest int either way are taken, and the plot box's
// sums stay within the ints (checked by the sanitizer build): the scales,
// the conversions both ways and a paint of the viewport.
TEST_F(ViewportSettings, MarginsAtTheEdgesOfTheIntsKeepThePlotBoxSumsInside)
{
    struct Case {
        const char *mleft, *mright, *mbottom, *mtop;
    };
    // The largest int magnitudes in mixed signs. The lowest int is left out here, since
    // RefusedValuesAndTheirMessages shows it refused.
    const Case cases[] = {
        {"2147483647", "-2147483647", "-2147483647", "2147483647"},
        {"-2147483647", "-2147483647", "-2147483647", "-2147483647"},
        {"2147483647", "2147483647", "2147483647", "2147483647"},
        {"-2147483647", "2147483647", "0", "-2147483647"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mleft) + " " + c.mright + " " + c.mbottom + " " + c.mtop);
        delete vp;
        vp = new ZQViewport(nullptr, 0, 0);
        scaled("0", "10", "0", "10");
        // One variadic call sets four margins and a fill colour, with the list ended by a null
        // pointer. The fill means the paint below draws a filled area.
        ASSERT_EQ(vp->configure("mleft", c.mleft, "mright", c.mright, "mbottom", c.mbottom, "mtop", c.mtop,
                                "fill", "#336699", (char *)NULL),
                  0);
        // atoi gives the expected int directly, because each text here is within the int range.
        EXPECT_EQ(vp->par.mleft, atoi(c.mleft));
        EXPECT_EQ(vp->par.mtop, atoi(c.mtop));
        std::string margin = std::string(c.mleft) + " " + c.mright + " " + c.mbottom + " " + c.mtop;
        // The same four values go in again through the combined margin key, which must accept them
        // too.
        ASSERT_EQ(configure("margin", margin.c_str()), 0);
        vp->setScales();
        double px = 0.0, py = 0.0, wx = 0.0, wy = 0.0;
        // The conversion results are not checked. These calls exist to run the plot box sums with
        // extreme margins.
        vp->getPcoords(5.0, 5.0, &px, &py, 0, 0);
        vp->getWcoords(10.0, 10.0, &wx, &wy, 0, 0);
        // Resizing and grabbing forces a real paint into a 120 pixel wide image.
        vp->resize(120, 80);
        QImage image = vp->grab().toImage();
        EXPECT_EQ(image.width(), 120);
        // Drops any messages the paint wrote, so the next case and TearDown start empty.
        takeErrors();
    }
}

// A configure of several keys is one change of the view: judged as the
// view it leaves, whichever keys it sets and in whatever order, and kept
// or refused as a whole. A refused one leaves every number of the view as
// it was; a bound lost in the other bound of its axis (the corner would
// read back 0 or a rounding of the other) is refused even alone.
TEST_F(ViewportSettings, AConfigureIsJudgedAndRefusedAsAWhole)
{
    // Case holds the starting view, a flat key/value list and whether the set is kept.
    struct Case {
        const char *kind;
        std::vector<const char *> pairs;
        bool kept;
    };
    // Worked cases. xleft -1e20 alone against xright 10 is refused, because 10 - (-1e20) rounds to
    // 1e20 in doubles and xright is lost in it. 1e-20 then 1.0000000001e-20 is kept even though
    // the view passes through 1e-20..10. A refused pair such as xmode "Log", center "1 2 3" or map
    // "bogus" also drops the valid pairs before it.
    const Case cases[] = {
        {"lin", {"xleft", "-1e300", "xright", "1e300"}, false},
        {"lin", {"xleft", "-1e29", "xright", "1e29"}, true},
        {"lin", {"xleft", "-1e300"}, false},
        {"lin", {"xleft", "-1e20"}, false},
        {"lin", {"xright", "1e-20", "xleft", "-1"}, false},
        {"lin", {"xleft", "20", "xright", "30"}, true},
        // On the way the view is 1e-20 .. 10; only where it ends counts.
        {"lin", {"xleft", "1e-20", "xright", "1.0000000001e-20"}, true},
        {"lin", {"xleft", "0", "xright", "1e-300"}, true},
        {"lin", {"ybottom", "-5", "ytop", "1e400"}, false},
        {"lin", {"xleft", "3", "xmode", "Log"}, false},
        {"lin", {"xleft", "3", "center", "1 2 3"}, false},
        {"log", {"xleft", "1e-300", "xright", "1e29"}, true},
        {"log", {"xleft", "1.0000000000000002", "xright", "100"}, false},
        {"log", {"ybottom", "1e-5", "ytop", "1e5"}, true},
        {"time", {"xleft", "1e-3", "xright", "1.7e9"}, true},
        {"time", {"xleft", "1e-6", "xright", "1.7e9"}, false},
        {"geog", {"lonr", "1e6", "range", "1"}, true},
        {"geog", {"latr", "10", "range", "1e400"}, false},
        {"merc", {"latr", "30", "range", "1e300"}, false},
        {"merc", {"latr", "89.99", "range", "1e-7"}, true},
        {"edp", {"latr", "10", "range", "0"}, false},
        {"edp", {"latr", "90", "lonr", "0", "range", "1e-7"}, true},
        {"globe", {"lonr", "15", "range", "-3"}, false},
        {"globe", {"latr", "-90", "range", "1e-7"}, true},
        {"lin", {"xleft", "nan"}, false},
        {"lin", {"xleft", "20", "xright", "inf"}, false},
        {"lin", {"xleft", "20", "xright", "bogus"}, false},
        {"lin", {"mleft", "50", "xleft", "nan"}, false},
        {"lin", {"zoom", "1e300"}, false},
        {"lin", {"xgain", "nan"}, false},
        {"lin", {"xrange", "1e300"}, false},
        {"lin", {"center", "1e300 1e300"}, false},
        {"lin", {"ytop", "5", "zoom", "0 0 1e300 1e300"}, false},
        {"lin", {"xrange", "1e29"}, true},
        {"lin", {"center", "1e29 0"}, true},
        {"time", {"xleft", "-1e300"}, false},
        {"log", {"xleft", "1e-320"}, false},
        {"log", {"xleft", "nan", "xright", "100"}, false},
        {"geog", {"latr", "nan"}, false},
        {"geog", {"range", "1e-8"}, false},
        {"merc", {"lonr", "inf"}, false},
        {"edp", {"range", "nan"}, false},
        {"globe", {"latr", "10", "range", "1e-7", "map", "bogus"}, false},
        {"edp", {"latr", "10", "range", "1e-7", "constant_aspect", "nan"}, false},
    };
    for (const Case &c : cases) {
        std::string what = c.kind;
        for (const char *word : c.pairs) what += std::string(" ") + word;
        SCOPED_TRACE(what);
        delete vp;
        vp = new ZQViewport(nullptr, 0, 0);
        // lin and time start at 0..10, and log starts at 1..1000 by 0.01..100. A map kind starts
        // centred at latr 20 and lonr 30 with range 40, all on 500 by 500 pixels.
        if (!strcmp(c.kind, "lin") || !strcmp(c.kind, "time")) {
            if (!strcmp(c.kind, "time")) ASSERT_EQ(configure("xmode", "time"), 0);
            scaled("0", "10", "0", "10");
        } else if (!strcmp(c.kind, "log")) {
            ASSERT_EQ(configure("xmode", "log"), 0);
            ASSERT_EQ(configure("ymode", "log"), 0);
            scaled("1", "1000", "0.01", "100");
        } else {
            ASSERT_EQ(configure("width", "500"), 0);
            ASSERT_EQ(configure("height", "500"), 0);
            ASSERT_EQ(vp->configure("map", c.kind, "latr", "20", "lonr", "30", "range", "40", (char *)NULL), 0);
            vp->setScales();
        }
        // Drops setup messages, so the errors read below belong only to the tested configure.
        takeErrors();
        // Records the view's numbers before the configure, for the comparisons in same.
        const ZqViewportView before = ZQViewport::saveView(&vp->par);
        // The pairs as a script sends them: one configure of them all.
        ParamSet *set = nullptr;
        std::string text;
        // Builds one "key value" line per pair. The i + 1 bound skips any trailing word without a
        // value.
        for (size_t i = 0; i + 1 < c.pairs.size(); i += 2)
            text += std::string(c.pairs[i]) + " " + c.pairs[i + 1] + "\n";
        // The text is parsed into a ParamSet and applied in one configure, then freed whatever the
        // result.
        ASSERT_EQ(param_parse_text((char *)text.c_str(), &set), 0);
        int rc = vp->configure(set);
        param_free(set);
        std::string errors = takeErrors();
        if (c.kept) {
            // Kept sets need only a non-negative result, and the messages are streamed to explain
            // a failure.
            EXPECT_GE(rc, 0) << errors;
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_FALSE(errors.empty());
        // Compares 15 view numbers exactly, each labelled by its index, plus the map and both axis
        // modes.
        auto same = [&](const ZqViewportView &a, const char *when) {
            const double x[] = {a.exleft, a.exright, a.eybottom, a.eytop, a.xleft, a.xright, a.ybottom, a.ytop,
                                a.xgain, a.ygain, a.latr, a.lonr, a.range, a.latl, a.lonl};
            const double y[] = {before.exleft, before.exright, before.eybottom, before.eytop, before.xleft,
                                before.xright, before.ybottom, before.ytop, before.xgain, before.ygain,
                                before.latr, before.lonr, before.range, before.latl, before.lonl};
            for (size_t i = 0; i < sizeof x / sizeof x[0]; i++) EXPECT_EQ(x[i], y[i]) << when << ", number " << i;
            EXPECT_EQ(a.map, before.map) << when;
            EXPECT_EQ(a.xmode, before.xmode) << when;
            EXPECT_EQ(a.ymode, before.ymode) << when;
        };
        // Checked once right after the refusal and again after setScales. A refused set must not
        // leave anything that the recalculation before the next paint would turn into a changed
        // view.
        same(ZQViewport::saveView(&vp->par), "after the configure");
        vp->setScales();
        same(ZQViewport::saveView(&vp->par), "at the next paint");
    }
}

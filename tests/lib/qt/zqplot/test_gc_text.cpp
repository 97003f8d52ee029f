// Graphics context items set from text: colour texts and HSL coding
// strings, style keywords, numbers and scalar coding strings, with the
// exact messages of every refusal.

#include <QColor>
#include <string>

#include <gtest/gtest.h>

#include "ZQGraphicsContext.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// Fixture for the text tests. TearDown takes any messages a test left unchecked.
class GcText : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void TearDown() override { takeErrors(); }
};

// Renders an item's value for an input as text, using the item's type. Colours become "#rrggbb",
// or "none" when getValue gives no colour. Line, join and cap styles become their int value.
// Everything else becomes the double printed with %g.
std::string valueText(const ZqGraphicsContextItem *item, float input = ZQ_GC_NO_INPUT)
{
    ZqGraphicsContextItem probe = *item;
    probe.coding_input = input;
    // The type is read from the shared params record, the same record the probe uses.
    int type = item->params->type;
    if (type == ZQ_GC_PEN_COLOR || type == ZQ_GC_FILL_COLOR) {
        void *p = nullptr;
        ZQGraphicsContext::getValue(&probe, &p);
        return p ? static_cast<QColor *>(p)->name().toStdString() : "none";
    }
    if (type == ZQ_GC_LINE_STYLE || type == ZQ_GC_JOIN_STYLE || type == ZQ_GC_CAP_STYLE) {
        int v = 0;
        ZQGraphicsContext::getValue(&probe, &v);
        return std::to_string(v);
    }
    double d = 0;
    ZQGraphicsContext::getValue(&probe, &d);
    char text[64];
    // %g prints 2.5 as "2.5" and −1e-3 as "-0.001".
    snprintf(text, sizeof text, "%g", d);
    return text;
}

}  // namespace

TEST_F(GcText, AcceptedTexts)
{
    // Style texts give Qt's enum values: DashLine 2, BevelJoin 64, RoundCap 32. The coded colour
    // "0,0:100,240;1;0.5" gives hue 120 (green) at input 50 and hue 240 (blue) at 100. Clamped to
    // 0..120, input 100 gives green. For coded scalars the fixed value reads 0. With
    // "0,1:10,5:1:4", input 20 gives 9, cut to 4, and input −20 gives −7, raised to 1. A plain
    // number ignores any input.
    struct Case {
        int type;
        const char *text;
        const char *fixed;  // the value without input
        float input;        // then the value for this input
        const char *coded;
    } cases[] = {
        {1, "red", "#ff0000", ZQ_GC_NO_INPUT, "#ff0000"},
        {1, "120,1,0.5", "#00ff00", ZQ_GC_NO_INPUT, "#00ff00"},
        {6, "#0000ff", "#0000ff", ZQ_GC_NO_INPUT, "#0000ff"},
        {6, "", "none", ZQ_GC_NO_INPUT, "none"},
        {6, "0,0:100,240;1;0.5", "none", 50, "#00ff00"},
        {6, "0,0:100,240;1;0.5", "none", 100, "#0000ff"},
        {1, "0,0:100,240:0:120;1;0.5", "none", 100, "#00ff00"},  // hue clamped
        {2, "DashLine", "2", ZQ_GC_NO_INPUT, "2"},
        {2, "DashDotDotLine", "5", ZQ_GC_NO_INPUT, "5"},
        {3, "BevelJoin", "64", ZQ_GC_NO_INPUT, "64"},
        {3, "SvgMiterJoin", "256", ZQ_GC_NO_INPUT, "256"},
        {4, "RoundCap", "32", ZQ_GC_NO_INPUT, "32"},
        {8, "2.5", "2.5", ZQ_GC_NO_INPUT, "2.5"},
        {9, "-1e-3", "-0.001", 3, "-0.001"},
        {8, "0,1:10,5", "0", 5, "3"},
        {8, "0,1:10,5", "0", 20, "9"},
        {8, "0,1:10,5:1:4", "0", 20, "4"},
        {15, "0,1:10,5:1:4", "0", -20, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " '" << c.text << "'");
        ZQGraphicsContext gc;
        // The QString form of the text setter is used, with the name "ctx:item".
        ZqGraphicsContextItem *item = gc.setGcItem(QString("ctx:item"), c.type, QString(c.text), 0);
        // When the text is refused, the failure message shows the collected errors.
        ASSERT_NE(item, nullptr) << takeErrors();
        EXPECT_EQ(item->params->type, c.type);
        EXPECT_EQ(item, gc.getGcItem("ctx:item"));
        EXPECT_EQ(valueText(item), c.fixed);
        EXPECT_EQ(valueText(item, c.input), c.coded);
        EXPECT_EQ(takeErrors(), "");
    }
    // The char* form reads the same texts.
    ZQGraphicsContext gc;
    // A writable char array selects the char* overload, which reads the same keywords. RoundJoin
    // gives 128.
    char text[] = "RoundJoin";
    ASSERT_NE(gc.setGcItem("j", ZQ_GC_JOIN_STYLE, text, 0), nullptr);
    EXPECT_EQ(valueText(gc.getGcItem("j")), "128");
}

// A refused text reports a chain of messages, innermost parser first, with each layer adding its
// own line. A colour text may contain 0 or 2 semicolons. Texts with 2 or 4 colons are refused by
// setGcItem itself, while 1 colon (as in "1:2") reaches the coding parser, which refuses it.
// Trailing characters, even a single space, and an empty number are refused. Types 0, 7, 14 and 16
// have no text form.
TEST_F(GcText, RefusedTextsAndTheirMessages)
{
    struct Case {
        int type;
        const char *text;
        const char *messages;
    } cases[] = {
        {1, "red;blue", "ZQGraphicsContext::setGcItem: parse error for 'red;blue' - only 0 or 2 ';' characters "
                        "allowed.\n"},
        {6, "a;b;c;d", "ZQGraphicsContext::setGcItem: parse error for 'a;b;c;d' - only 0 or 2 ';' characters "
                       "allowed.\n"},
        {1, "nocolour", "ZQ_ParseColor: Cannot parse color 'nocolour'\n"
                        "ZQGraphicsContext::setGcItem: ZQ_ParseColor(nocolour) error in 'nocolour'.\n"},
        {6, "0,0:100;1;0.5",
         "zqgraphicscontext_parse_coding_point: parse error for '100' - should have one ',' characters.\n"
         "zqgraphicscontext_parse_coding: zqgraphicscontect_parse_coding_point(100) error.\n"
         "ZQGraphicsContext::parseCodings: zqgraphicscontext_parse_coding(0,0:100) error for '0,0:100;1;0.5'.\n"
         "ZQGraphicsContext::setGcItem: parseColorHslCoding(0,0:100;1;0.5) error.\n"},
        {6, "1;x;0.5",
         "zqgraphicscontext_parse_coding_point: strtod error for 'x' in 'x' - strtod() error.\n"
         "zqgraphicscontext_parse_coding: zqgraphicscontect_parse_coding_point(x) error.\n"
         "ZQGraphicsContext::parseCodings: zqgraphicscontext_parse_coding(x) error for '1;x;0.5'.\n"
         "ZQGraphicsContext::setGcItem: parseColorHslCoding(1;x;0.5) error.\n"},
        {2, "solidline", "ZQGraphicsContext::setGcItem: Unrecognized linestyle solidline.\n"},
        {2, "", "ZQGraphicsContext::setGcItem: Unrecognized linestyle .\n"},
        {3, "round", "ZQGraphicsContext::setGcItem: Unrecognized joinstyle round.\n"},
        {4, "Flat", "ZQGraphicsContext::setGcItem: Unrecognized capstyle Flat.\n"},
        {8, "2.5 ", "ZQGraphicsContext::setGcItem: strtod error for '2.5 ' in '2.5 ' - strtod() error.\n"},
        {8, "2.5x", "ZQGraphicsContext::setGcItem: strtod error for '2.5x' in '2.5x' - strtod() error.\n"},
        {9, "", "ZQGraphicsContext::setGcItem: strtod error for '' in '' - strtod() error.\n"},
        {8, "0,1:10,5:1", "ZQGraphicsContext::setGcItem: parse error for '0,1:10,5:1' - only 0 or 1 ':' characters "
                          "allowed.\n"},
        {15, "1:2:3:4:5", "ZQGraphicsContext::setGcItem: parse error for '1:2:3:4:5' - only 0 or 1 ':' characters "
                          "allowed.\n"},
        {8, "1,2:",
         "zqgraphicscontext_parse_coding_point: parse error for '' - should have one ',' characters.\n"
         "zqgraphicscontext_parse_coding: zqgraphicscontect_parse_coding_point() error.\n"
         "ZQGraphicsContext::parseCodings: zqgraphicscontext_parse_coding(1,2:) error for '1,2:'.\n"
         "ZQGraphicsContext::setGcItem: parseScalarCoding(1,2:) error.\n"},
        {8, "1:2",
         "zqgraphicscontext_parse_coding_point: parse error for '1' - should have one ',' characters.\n"
         "zqgraphicscontext_parse_coding: zqgraphicscontect_parse_coding_point(1) error.\n"
         "ZQGraphicsContext::parseCodings: zqgraphicscontext_parse_coding(1:2) error for '1:2'.\n"
         "ZQGraphicsContext::setGcItem: parseScalarCoding(1:2) error.\n"},
        {9, "0,1:1,0:a:1",
         "zqgraphicscontext_parse_coding_point: strtod error for 'a' in 'a' - strtod() error.\n"
         "zqgraphicscontext_parse_coding: zqgraphicscontect_parse_coding_point(a) error.\n"
         "ZQGraphicsContext::parseCodings: zqgraphicscontext_parse_coding(0,1:1,0:a:1) error for '0,1:1,0:a:1'.\n"
         "ZQGraphicsContext::setGcItem: parseScalarCoding(0,1:1,0:a:1) error.\n"},
        {9, "0,1:1,0:1,2:1",
         "zqgraphicscontext_parse_coding_point: parse error for '1,2' - should have no ',' characters.\n"
         "zqgraphicscontext_parse_coding: zqgraphicscontect_parse_coding_point(1,2) error.\n"
         "ZQGraphicsContext::parseCodings: zqgraphicscontext_parse_coding(0,1:1,0:1,2:1) error for "
         "'0,1:1,0:1,2:1'.\n"
         "ZQGraphicsContext::setGcItem: parseScalarCoding(0,1:1,0:1,2:1) error.\n"},
        {8, "0,1:1,0;2",
         "ZQGraphicsContext::parseCodings: parse error for '0,1:1,0;2' - only 0 ';' characters allowed.\n"
         "ZQGraphicsContext::setGcItem: parseScalarCoding(0,1:1,0;2) error.\n"},
        {7, "3", "ZQGraphicsContext::setGcItem: Unrecognized type 7 for char * param.\n"},
        {14, "3", "ZQGraphicsContext::setGcItem: Unrecognized type 14 for char * param.\n"},
        {0, "", "ZQGraphicsContext::setGcItem: Unrecognized type 0 for char * param.\n"},
        {16, "1", "ZQGraphicsContext::setGcItem: Unrecognized type 16 for char * param.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " '" << c.text << "'");
        ZQGraphicsContext gc;
        // Each case gets a fresh set, so the emptiness check reflects only this one text.
        EXPECT_EQ(gc.setGcItem(QString("item"), c.type, QString(c.text), 0), nullptr);
        EXPECT_EQ(takeErrors(), c.messages);
        // A refused text changes nothing.
        EXPECT_TRUE(gc.items.isEmpty());
    }
}

TEST_F(GcText, CodingStrings)
{
    ZqGraphicsContextCoding c[3];
    // A single number is a constant: y0 is 7, slope is 0, and lo 1 / hi −1 means no clamping,
    // because hi is not above lo.
    ASSERT_EQ(zqgraphicscontext_parse_coding("7", &c[0]), 0);
    EXPECT_EQ(c[0].x0, 0);
    EXPECT_EQ(c[0].y0, 7);
    EXPECT_EQ(c[0].slope, 0);
    EXPECT_EQ(c[0].lo, 1);
    EXPECT_EQ(c[0].hi, -1);
    // For "1,2:3,6:-1:9" the slope is (6 − 2) / (3 − 1) = 2, and the last two fields become lo −1
    // and hi 9.
    ASSERT_EQ(zqgraphicscontext_parse_coding("1,2:3,6:-1:9", &c[1]), 0);
    EXPECT_EQ(c[1].x0, 1);
    EXPECT_EQ(c[1].y0, 2);
    EXPECT_EQ(c[1].slope, 2);
    EXPECT_EQ(c[1].lo, -1);
    EXPECT_EQ(c[1].hi, 9);

    // A refused string writes nothing.
    ZqGraphicsContextCoding before = c[1];
    // A text with two colons is refused, and the coding keeps its previous slope.
    EXPECT_EQ(zqgraphicscontext_parse_coding("1:2:3", &c[1]), -1);
    EXPECT_EQ(takeErrors(), "zqgraphicscontext_parse_coding: parse error for '1:2:3' - only 0, 1, or 3 ':' characters "
                            "allowed.\n");
    EXPECT_EQ(c[1].slope, before.slope);

    double x = 5, y = 5;
    // With 0 as the second argument the point must be a bare number. A refusal leaves x untouched.
    // An accepted "4" puts 4 in y and sets x to 2e30.
    EXPECT_EQ(zqgraphicscontext_parse_coding_point("1,2", 0, &x, &y), -1);
    EXPECT_EQ(takeErrors(),
              "zqgraphicscontext_parse_coding_point: parse error for '1,2' - should have no ',' characters.\n");
    EXPECT_EQ(x, 5);
    EXPECT_EQ(zqgraphicscontext_parse_coding_point("4", 0, &x, &y), 0);
    EXPECT_EQ(x, 2e30);
    EXPECT_EQ(y, 4);

    // The count argument fixes the semicolons: a count of 1 allows none, and a count of 3 needs
    // exactly two, filling c[0] to c[2] in order.
    EXPECT_EQ(ZQGraphicsContext::parseCodings("1;2", 1, c), -1);
    EXPECT_EQ(takeErrors(), "ZQGraphicsContext::parseCodings: parse error for '1;2' - only 0 ';' characters allowed.\n");
    EXPECT_EQ(ZQGraphicsContext::parseCodings("1", 3, c), -1);
    EXPECT_EQ(takeErrors(), "ZQGraphicsContext::parseCodings: parse error for '1' - must have 2 ';' characters.\n");
    EXPECT_EQ(ZQGraphicsContext::parseCodings("1;2;3", 3, c), 0);
    EXPECT_EQ(c[2].y0, 3);
}

// Graphics context items: names and contexts, typed setters and their
// refusals, codings and the values they give, shared parameter records and
// copies.

#include <math.h>

#include <QColor>
#include <QFont>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <algorithm>

#include "ZQGraphicsContext.h"
#include "ZQ_Color.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// Fixture for the item tests. TearDown takes any error messages a test left unchecked, so they do
// not reach the next test's takeErrors checks.
class GcItems : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void TearDown() override { takeErrors(); }
};

// Reads an item's value as a double for the given coding input. It evaluates a copy, so the item's
// own coding_input is never changed. The default ZQ_GC_NO_INPUT reads the fixed value rather than
// a coded one.
double number(const ZqGraphicsContextItem *item, float input = ZQ_GC_NO_INPUT)
{
    // A copied item shares its params record (see StaticSymbols), so the probe sees the same value
    // while the changed input stays local to it. v starts at 0, so a getValue that writes nothing
    // returns 0.
    ZqGraphicsContextItem probe = *item;
    probe.coding_input = input;
    double v = 0;
    ZQGraphicsContext::getValue(&probe, &v);
    return v;
}

// Reads an item's colour as a QColor pointer for the given input, using a copy in the same way as
// number. The result is nullptr when getValue gives no colour, for example an invalid colour or a
// coded colour read without input.
QColor *colour(const ZqGraphicsContextItem *item, float input = ZQ_GC_NO_INPUT)
{
    ZqGraphicsContextItem probe = *item;
    probe.coding_input = input;
    void *v = nullptr;
    ZQGraphicsContext::getValue(&probe, &v);
    return static_cast<QColor *>(v);
}

}  // namespace

TEST_F(GcItems, NamesCompleteToTheDefaultContext)
{
    ZQGraphicsContext gc;
    // "linewidth", "default:linewidth" and ":linewidth" all resolve to the key
    // "default:linewidth". So the three calls update one item, and it holds the last value, 3.0.
    ZqGraphicsContextItem *a = gc.setGcItem("linewidth", ZQ_GC_LINE_WIDTH, 1.0, 0);
    ZqGraphicsContextItem *b = gc.setGcItem("default:linewidth", ZQ_GC_LINE_WIDTH, 2.0, 0);
    ZqGraphicsContextItem *c = gc.setGcItem(":linewidth", ZQ_GC_LINE_WIDTH, 3.0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(gc.items.size(), 1);
    EXPECT_TRUE(gc.items.contains("default:linewidth"));
    ASSERT_NE(gc.getGc("default"), nullptr);
    ASSERT_EQ(gc.getGc("default")->size(), 1);
    EXPECT_EQ(number(&gc.getGc("default")->at(0)), 3.0);
    // The name is kept as the caller first gave it.
    EXPECT_EQ(a->params->name, QString("linewidth"));
    // getGc reads the context part only; "linewidth" is no context.
    EXPECT_EQ(gc.getGc("linewidth"), nullptr);
    // getGc uses only the text before the first colon, so "default:whatever" gives the default
    // list.
    EXPECT_EQ(gc.getGc("default:whatever"), gc.getGc("default"));

    gc.setGcItem("label:color", ZQ_GC_PEN_COLOR, QColor("red"), 0);
    // In "a:b:c" the context is "a", but the whole text stays the item's key.
    gc.setGcItem("a:b:c", ZQ_GC_LINE_WIDTH, 4.0, 0);
    EXPECT_NE(gc.getGc("label"), nullptr);
    EXPECT_TRUE(gc.items.contains("label:color"));
    EXPECT_TRUE(gc.items.contains("a:b:c"));
    ASSERT_NE(gc.getGc("a"), nullptr);
    EXPECT_EQ(gc.getGc("a")->size(), 1);
    EXPECT_EQ(gc.getGcItem("a:b:c"), gc.items.value("a:b:c"));

    // Looking up makes nothing.
    EXPECT_EQ(gc.getGcItem("nosuch:item"), nullptr);
    // A failed lookup does not create the context it named.
    EXPECT_FALSE(gc.contexts.contains("nosuch"));
    EXPECT_EQ(gc.getGcItem("default:nosuch"), nullptr);
    // get_item on an unknown context also returns nullptr, and it does not create that context
    // either.
    EXPECT_EQ(gc.get_item("other:x", 0, 1), nullptr);
    EXPECT_FALSE(gc.contexts.contains("other"));
    // Failed lookups report no messages at all.
    EXPECT_EQ(takeErrors(), "");
}

TEST_F(GcItems, ReusedOrNewItems)
{
    ZQGraphicsContext gc;
    // Two calls with the same name and 0 as the last argument update one item in place. The list
    // keeps a single entry, which reads 2.0.
    ZqGraphicsContextItem *first = gc.setGcItem("w", ZQ_GC_LINE_WIDTH, 1.0, 0);
    ZqGraphicsContextItem *again = gc.setGcItem("w", ZQ_GC_LINE_WIDTH, 2.0, 0);
    EXPECT_EQ(first, again);
    ASSERT_EQ(gc.getGc("default")->size(), 1);
    EXPECT_EQ(number(&gc.getGc("default")->at(0)), 2.0);

    // With 1 as the last argument a new item is appended under the same name. The name now maps to
    // the new item, while the list holds both items in order: 2.0 first, then 5.0.
    ZqGraphicsContextItem *newer = gc.setGcItem("w", ZQ_GC_LINE_WIDTH, 5.0, 1);
    ASSERT_NE(newer, first);
    ASSERT_EQ(gc.getGc("default")->size(), 2);
    EXPECT_EQ(number(&gc.getGc("default")->at(0)), 2.0);
    EXPECT_EQ(number(&gc.getGc("default")->at(1)), 5.0);
    EXPECT_EQ(gc.getGcItem("w"), newer);
    // The record the name referred to before stays usable.
    EXPECT_EQ(number(first), 2.0);
}

// Each typed setter accepts only some item types. Every case here hands a setter a type it
// refuses. The setter must return nullptr, report one message naming the type and the kind of
// parameter, and create neither a context nor an item.
TEST_F(GcItems, TypedSettersRefuseOtherTypesAndMakeNothing)
{
    struct Case {
        const char *what;
        std::function<ZqGraphicsContextItem *(ZQGraphicsContext &)> set;
        const char *message;
    } cases[] = {
        {"null 1", [](ZQGraphicsContext &g) { return g.setGcItem("x", 1, 0); },
         "ZQGraphicsContext::setGcItem: Unrecognized type 1 for NULL param.\n"},
        {"colour 5", [](ZQGraphicsContext &g) { return g.setGcItem("x", 5, QColor("red"), 0); },
         "ZQGraphicsContext::setGcItem: Unrecognized type 5 for XColor param.\n"},
        {"join 2", [](ZQGraphicsContext &g) { return g.setGcItem("x", 2, Qt::RoundJoin, 0); },
         "ZQGraphicsContext::setGcItem: Unrecognized type 2 for Qt::PenJoinStyle param.\n"},
        {"font 1", [](ZQGraphicsContext &g) { return g.setGcItem("x", 1, (QFont *)nullptr, 0); },
         "ZQGraphicsContext::setGcItem: Unrecognized type 1 for QFont param.\n"},
        {"long 8", [](ZQGraphicsContext &g) { return g.setGcItem("x", 8, 3L, 0); },
         "ZQGraphicsContext::setGcItem: Unrecognized type 8 for long param.\n"},
        {"double 2", [](ZQGraphicsContext &g) { return g.setGcItem("x", 2, 2.5, 0); },
         "ZQGraphicsContext::setGcItem: Unrecognized type 2 for double param.\n"},
        {"double 10", [](ZQGraphicsContext &g) { return g.setGcItem("x", 10, 2.5, 0); },
         "ZQGraphicsContext::setGcItem: Unrecognized type 10 for double param.\n"},
        {"long 13", [](ZQGraphicsContext &g) { return g.setGcItem("x", 13, 3L, 0); },
         "ZQGraphicsContext::setGcItem: Unrecognized type 13 for long param.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh set, so the emptiness checks reflect only this one call.
        ZQGraphicsContext gc;
        EXPECT_EQ(c.set(gc), nullptr);
        EXPECT_EQ(takeErrors(), c.message);
        EXPECT_TRUE(gc.contexts.isEmpty());
        EXPECT_TRUE(gc.items.isEmpty());
    }
}

TEST_F(GcItems, TypedValues)
{
    ZQGraphicsContext gc;
    QFont font("DejaVu Sans", 12);
    ZqGraphicsContextItem *pen = gc.setGcItem("pen", ZQ_GC_PEN_COLOR, QColor("#102030"), 0);
    ZqGraphicsContextItem *none = gc.setGcItem("fill", ZQ_GC_FILL_COLOR, QColor(), 0);
    ZqGraphicsContextItem *join = gc.setGcItem("join", ZQ_GC_JOIN_STYLE, Qt::RoundJoin, 0);
    ZqGraphicsContextItem *f = gc.setGcItem("font", ZQ_GC_FONT, &font, 0);
    ZqGraphicsContextItem *symbol = gc.setGcItem("symbol", ZQ_GC_SYMBOL, 7L, 0);
    // 0x100000002 is 2^32 + 2, so the int view gives 2 and the long view gives the full number.
    ZqGraphicsContextItem *big = gc.setGcItem("big", ZQ_GC_LINE_WIDTH_INT, 0x100000002L, 0);
    ZqGraphicsContextItem *off = gc.setGcItem("off", ZQ_GC_NO_PEN, 0);

    ASSERT_NE(colour(pen), nullptr);
    EXPECT_EQ(colour(pen)->name(), QString("#102030"));
    EXPECT_EQ(colour(none), nullptr);  // an invalid colour means no colour
    int i = 0;
    long l = 0;
    ZQGraphicsContext::getValue(join, &i);
    EXPECT_EQ(i, (int)Qt::RoundJoin);
    void *p = nullptr;
    ZQGraphicsContext::getValue(f, &p);
    EXPECT_EQ(p, &font);  // the pointer itself
    ZQGraphicsContext::getValue(symbol, &i);
    EXPECT_EQ(i, 7);
    // The int view is the low 32 bits, the long view all of them.
    ZQGraphicsContext::getValue(big, &i);
    ZQGraphicsContext::getValue(big, &l);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(l, 0x100000002L);
    // A no-pen item holds no value, so its pointer view reads nullptr.
    ZQGraphicsContext::getValue(off, &p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(off->params->type, ZQ_GC_NO_PEN);

    // A new colour replaces the old one; the same name may change type.
    gc.setGcItem("pen", ZQ_GC_PEN_COLOR, QColor("blue"), 0);
    EXPECT_EQ(colour(pen)->name(), QString("#0000ff"));
    // The double setter turns the same item into a line width, and it then reads 2.0.
    gc.setGcItem("pen", ZQ_GC_LINE_WIDTH, 2.0, 0);
    EXPECT_EQ(number(pen), 2.0);
}

// A scalar coding gives y0 + slope × (input − x0), with slope = (y1 − y0) / (x1 − x0). The result
// is clamped to [lo, hi] only when hi > lo. For example, slope (5 − 1) / 10 = 0.4 turns input 5
// into 3 and input 20 into 9. With hi 5, slope 0.6 turns input 10 into 7, which is cut to 5. Input
// −10 gives −5, which is raised to lo 1.
TEST_F(GcItems, ScalarCodings)
{
    struct Case {
        double x0, y0, x1, y1, lo, hi;
        float input;
        double expected;
    } cases[] = {
        {0, 1, 10, 5, 1, -1, 5, 3},          // the line through both points
        {0, 1, 10, 5, 1, -1, 20, 9},         // no clamping with hi <= lo
        {0, 1, 10, 5, 1, 1, 20, 9},          // nor with hi == lo
        {0, 1, 10, 7, 1, 5, 10, 5},          // 7 above hi
        {0, 1, 10, 7, 1, 5, -10, 1},         // -5 below lo
        {3, 4, 3, 9, 1, -1, 100, 4},         // x0 == x1: y0 for every input
        {0, 0, 1, 1, 1, -1, 0.25f, 0.25},    // a float input widened
    };
    ZQGraphicsContext gc;
    // The fixed value is 42. Every read without input must still give 42 after a coding is set.
    ZqGraphicsContextItem *item = gc.setGcItem("size", ZQ_GC_SIZE, 42.0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << ":" << c.x1 << "," << c.y1 << " input " << c.input);
        ZqGraphicsContextCoding coding;
        ZQGraphicsContext::setGcCoding(&coding, c.x0, c.y0, c.x1, c.y1, c.lo, c.hi);
        // This is the by-value form with a single coding structure. It replaces the previous
        // case's coding each round.
        ZQGraphicsContext::setGcItemCoding(item, ZQ_GC_CODING_SCALAR, coding);
        EXPECT_DOUBLE_EQ(number(item, c.input), c.expected);
        // Evaluating with an input also stores the result in the shared record's coded_value, so
        // the item itself shows the last coded value.
        EXPECT_DOUBLE_EQ(item->params->coded_value.number, c.expected);
        // Without an input the fixed value stands.
        EXPECT_EQ(number(item), 42.0);
    }
    // A setter keeps the coding but resets the set's record's input.
    item->coding_input = 5;
    gc.setGcItem("size", ZQ_GC_SIZE, 7.0, 0);
    EXPECT_EQ(item->coding_input, ZQ_GC_NO_INPUT);
    EXPECT_EQ(item->params->coding_type, ZQ_GC_CODING_SCALAR);
    // The new fixed value, 7.0, is read when no input is given.
    EXPECT_EQ(number(item), 7.0);
    // Coding type 0 removes it.
    ZQGraphicsContext::setGcItemCoding(item, ZQ_GC_CODING_NONE, nullptr);
    EXPECT_EQ(item->params->codings, nullptr);
    // With the codings gone, an input of 5 is ignored and the fixed 7.0 stands.
    EXPECT_EQ(number(item, 5), 7.0);
}

// A coded colour is exactly the colour of its "h,s,l" text with six
// decimals, over inputs whose numbers round up, round down or sit near a
// rounding step.
TEST_F(GcItems, HslCodingsGiveTheColourOfTheirText)
{
    ZQGraphicsContext gc;
    ZqGraphicsContextItem *item = gc.setGcItem("fill", ZQ_GC_FILL_COLOR, QColor(), 0);
    // The depth colouring of the map of events, and a steep one.
    ZqGraphicsContextCoding hsl[3];
    // Over inputs 0 to 650, the hue falls from 240 to 0 and is clamped to 0..240. Saturation rises
    // from 0.3 to 1 and lightness from 0.2 to 0.9, and neither is clamped because hi < lo.
    ZQGraphicsContext::setGcCoding(&hsl[0], 0.0, 240.0, 650.0, 0.0, 0.0, 240.0);
    ZQGraphicsContext::setGcCoding(&hsl[1], 0.0, 0.3, 650.0, 1.0, 0.0, -1.0);
    ZQGraphicsContext::setGcCoding(&hsl[2], 0.0, 0.2, 650.0, 0.9, 0.0, -1.0);
    ZQGraphicsContext::setGcItemCoding(item, ZQ_GC_CODING_HSL, hsl);
    // The lambda repeats the scalar formula, using the slope that setGcCoding computed. The
    // expected parts come from the test's own arithmetic, not from the item.
    auto value = [](const ZqGraphicsContextCoding &c, double u) {
        double v = c.y0 + c.slope * (u - c.x0);
        if (c.hi > c.lo) v = std::min(std::max(v, c.lo), c.hi);
        return v;
    };
    for (int i = 0; i < 4000; i++) {
        // Inputs run from −12.5 to about 638.1 in steps of 0.1627. The input is rounded to float,
        // and u widens that same float back to double, so the test and the item work from one
        // number.
        const float input = (float)(i * 0.1627 - 12.5);
        QColor *got = colour(item, input);
        ASSERT_NE(got, nullptr);
        ZQ_Color expected;
        const double u = (double)input;
        // The expected colour is parsed from the three parts printed with %f, which gives six
        // decimals. rgba64 and the hue are then compared exactly, so the item's colour must match
        // the colour of that text bit for bit.
        ASSERT_GE(ZQ_ParseColor(QString::asprintf("%f,%f,%f", value(hsl[0], u), value(hsl[1], u), value(hsl[2], u)),
                                expected),
                  0);
        ASSERT_EQ(got->rgba64(), expected.color.rgba64()) << input;
        ASSERT_EQ(got->hslHueF(), expected.color.hslHueF()) << input;
    }
}

TEST_F(GcItems, HslCodingsGiveColoursAndClampEachPart)
{
    ZQGraphicsContext gc;
    ZqGraphicsContextItem *item = gc.setGcItem("fill", ZQ_GC_FILL_COLOR, QColor(), 0);
    ZqGraphicsContextCoding hsl[3];
    // The hue slope is 2.4 and the hue is clamped to 60..180. Input 50 gives 120. Input 0 gives 0,
    // raised to 60. Input 100 gives 240, cut to 180. Input −1000 is raised to 60.
    ZQGraphicsContext::setGcCoding(&hsl[0], 0, 0, 100, 240, 60, 180);  // hue, clamped
    ZQGraphicsContext::setGcCoding(&hsl[1], 0, 2, 1, 2, 1, -1);        // saturation 2: the parser limits it
    ZQGraphicsContext::setGcCoding(&hsl[2], 0, 0.5, 1, 0.5, 1, -1);
    ZQGraphicsContext::setGcItemCoding(item, ZQ_GC_CODING_HSL, hsl);
    struct Case {
        float input;
        int hue;
    } cases[] = {{50, 120}, {0, 60}, {100, 180}, {-1000, 60}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        QColor *got = colour(item, c.input);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->hslHue(), c.hue);
        EXPECT_NEAR(got->hslSaturationF(), 1.0, 1e-3);
        EXPECT_NEAR(got->lightnessF(), 0.5, 1e-3);
    }
    EXPECT_EQ(colour(item), nullptr);  // the fixed value: no colour

    // An input that is not a number gives no colour: thrown, and no stale
    // message is left for a later command.
    float nan = std::nanf("");
    // try/catch is used instead of EXPECT_THROW because the thrown text itself is checked.
    try {
        colour(item, nan);
        ADD_FAILURE() << "no exception";
    } catch (const char *what) {
        EXPECT_STREQ(what, "ZQGraphicsContext::getValue: ZQ_ParseColor() error.");
    }
    EXPECT_EQ(takeErrors(), "");
}

TEST_F(GcItems, CodingPreconditionsAreThrown)
{
    ZQGraphicsContext gc;
    ZqGraphicsContextItem *width = gc.setGcItem("w", ZQ_GC_LINE_WIDTH, 1.0, 0);
    ZqGraphicsContextItem *pen = gc.setGcItem("c", ZQ_GC_PEN_COLOR, QColor("red"), 0);
    ZqGraphicsContextCoding three[3];
    ZqGraphicsContextCoding one;
    // The cases show which check comes first. With a null pointer, even the unknown coding type 7
    // gets the null message. An HSL coding given as a single structure for a width gets the
    // non-colour message, not the single-structure one.
    struct Case {
        const char *what;
        std::function<void()> call;
        const char *thrown;
    } cases[] = {
        {"null codings", [&] { ZQGraphicsContext::setGcItemCoding(width, 1, (ZqGraphicsContextCoding *)nullptr); },
         "ZQGraphicsContext::setGcItemCoding: Need non-NULL coding for coding_type not NONE."},
        {"null codings, bad type", [&] { ZQGraphicsContext::setGcItemCoding(width, 7, (ZqGraphicsContextCoding *)nullptr); },
         "ZQGraphicsContext::setGcItemCoding: Need non-NULL coding for coding_type not NONE."},
        {"hsl on a width", [&] { ZQGraphicsContext::setGcItemCoding(width, 2, three); },
         "ZQGraphicsContext::setGcItemCoding: Cannot specify HSL coding type for non-color graphics context item."},
        {"unknown type", [&] { ZQGraphicsContext::setGcItemCoding(width, 3, three); },
         "ZQGraphicsContext::setGcItemCoding: Unrecognized coding_type."},
        {"hsl by value, colour", [&] { ZQGraphicsContext::setGcItemCoding(pen, 2, one); },
         "ZQGraphicsContext::setGcItemCoding: Cannot specify HSL coding type with single ZqGraphicsContextCoding "
         "structure."},
        {"hsl by value, width", [&] { ZQGraphicsContext::setGcItemCoding(width, 2, one); },
         "ZQGraphicsContext::setGcItemCoding: Cannot specify HSL coding type for non-color graphics context item."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const char *what) {
            EXPECT_STREQ(what, c.thrown);
        }
    }
    // The name forms report nothing for names the set does not have.
    gc.setGcItemCoding("nosuch", 1, one);
    gc.setGcItemCoding("nosuch", 2, three);
    EXPECT_EQ(takeErrors(), "");
    // A scalar coding after an HSL one reuses the storage.
    ZQGraphicsContext::setGcCoding(&three[0], 0, 0, 1, 100, 1, -1);
    ZQGraphicsContext::setGcItemCoding(pen, 2, three);
    // The HSL coding stores three structures. The following scalar coding then changes the coding
    // type to 1.
    EXPECT_EQ(pen->params->codings_size, 3);
    ZQGraphicsContext::setGcItemCoding(pen, 1, three);
    EXPECT_EQ(pen->params->coding_type, 1);
}

TEST_F(GcItems, CopiesShareParameterRecordsAndOutliveTheirSet)
{
    // The set is allocated on the heap so it can be deleted while copies still hold its records.
    ZQGraphicsContext *gc = new ZQGraphicsContext();
    gc->setGcItem("c", ZQ_GC_PEN_COLOR, QColor("red"), 0);
    gc->setGcItem("label:w", ZQ_GC_LINE_WIDTH, 1.0, 0);

    // Copying from a pointer makes new lists that share the original's parameter records. A change
    // made through the original therefore shows in the copy, for example green as "#008000".
    ZQGraphicsContext copy(gc);
    EXPECT_EQ(copy.contexts.keys().size(), 2);
    EXPECT_NE(copy.getGc("default"), gc->getGc("default"));  // new lists
    EXPECT_EQ(copy.getGcItem("c")->params, gc->getGcItem("c")->params);
    gc->setGcItem("c", ZQ_GC_PEN_COLOR, QColor("green"), 0);
    EXPECT_EQ(colour(copy.getGcItem("c"))->name(), QString("#008000"));
    EXPECT_EQ(colour(&copy.getGc("default")->at(0))->name(), QString("#008000"));

    // The static copy of the "label" list keeps its width record readable after the set that made
    // it is deleted.
    QList<ZqGraphicsContextItem> *list = ZQGraphicsContext::copy(gc->getGc("label"));
    delete gc;
    // The copies keep the records alive.
    EXPECT_EQ(number(&list->at(0)), 1.0);
    EXPECT_EQ(colour(copy.getGcItem("c"))->name(), QString("#008000"));
    delete list;

    // Copying over a set drops what it had.
    ZQGraphicsContext other;
    other.setGcItem("x:y", ZQ_GC_LINE_WIDTH, 3.0, 0);
    // Copying over an existing set replaces its contexts, so "default" is gone and only "x:y"
    // remains.
    copy.copy(&other);
    EXPECT_EQ(copy.getGc("default"), nullptr);
    EXPECT_EQ(number(copy.getGcItem("x:y")), 3.0);

    // A default-constructed item has no record and no input.
    ZqGraphicsContextItem empty;
    EXPECT_EQ(empty.params, nullptr);
    EXPECT_EQ(empty.coding_input, ZQ_GC_NO_INPUT);
    ZqGraphicsContextItem held = *copy.getGcItem("x:y");
    // initContextItem clears the params pointer of the item it is given, here a copy of the set's
    // item.
    ZQGraphicsContext::initContextItem(&held);
    EXPECT_EQ(held.params, nullptr);
}

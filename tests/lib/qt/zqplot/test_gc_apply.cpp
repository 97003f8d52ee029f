// Graphics context items applied to pens, brushes and painters, and the
// static symbol items.

#include <math.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQGraphicsContext.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// Fixture for the tests below. TearDown takes any error messages a test left unchecked, so they
// cannot show up in the next test's takeErrors expectations.
class GcApply : public ::testing::Test {
  protected:
    // Runs once before the suite's first test. It ensures the application object exists before any
    // QFont, QImage or QPainter is made.
    static void SetUpTestSuite() { ensureApplication(); }
    void TearDown() override { takeErrors(); }
};

// A list built from (type, text) pairs; no-value items with an empty text.
QList<ZqGraphicsContextItem> *list(ZQGraphicsContext &gc, const char *context,
                                   std::vector<std::pair<int, const char *>> items)
{
    // k gives each item its own name of the form "context:iN", for example "x:i0" and "x:i1" for
    // context "x". With distinct names every setGcItem adds a new item instead of reusing one, so
    // the list keeps the order the case gives, and some cases depend on that order.
    int k = 0;
    for (auto &item : items) {
        QString name = QString("%1:i%2").arg(context).arg(k++);
        // No-pen and no-brush items carry no value, so they use the setter without one. Integer
        // widths are read with atol and go to the long setter. Every other type goes through the
        // text setter, and the test requires that setter to accept the text, since a refusal
        // returns nullptr.
        if (item.first == ZQ_GC_NO_PEN || item.first == ZQ_GC_NO_BRUSH)
            gc.setGcItem(name, item.first, 0);
        else if (item.first == ZQ_GC_LINE_WIDTH_INT)
            gc.setGcItem(name, item.first, atol(item.second), 0);
        else
            EXPECT_NE(gc.setGcItem(name, item.first, QString(item.second), 0), nullptr) << item.second;
    }
    // The items sit in the list in the order they were added. nullptr would mean the context was
    // never made, and the caller asserts against that.
    return gc.getGc(context);
}

}  // namespace

// Each case builds a fresh set holding one context "x". The list is applied first to a green pen
// and a yellow brush with makeGcPenBrush, then to a painter with drawGcPainter. The two paths do
// not always agree: in "width -1 keeps the outline off" the pen ends as NoPen, but the painter's
// pen stays SolidLine.
TEST_F(GcApply, PensAndBrushesFromLists)
{
    // A null pen_colour or brush_colour means that case's colour is not checked. painter_pen_style
    // is the painter's pen style after drawGcPainter. The brush style is expected to be the same
    // on both paths.
    struct Case {
        const char *what;
        std::vector<std::pair<int, const char *>> items;
        // makeGcPenBrush
        Qt::PenStyle pen_style;
        const char *pen_colour;
        double pen_width;
        Qt::BrushStyle brush_style;
        const char *brush_colour;
        // drawGcPainter (list, painter)
        Qt::PenStyle painter_pen_style;
    } cases[] = {
        {"pen colour only", {{1, "red"}}, Qt::SolidLine, "#ff0000", 1, Qt::NoBrush, nullptr, Qt::SolidLine},
        {"fill colour only", {{6, "blue"}}, Qt::NoPen, nullptr, 1, Qt::SolidPattern, "#0000ff", Qt::NoPen},
        {"width -1 keeps the outline off", {{1, "red"}, {8, "-1"}}, Qt::NoPen, nullptr, 1, Qt::NoBrush, nullptr,
         Qt::SolidLine},
        {"width before colour", {{8, "2.5"}, {1, "red"}}, Qt::SolidLine, "#ff0000", 2.5, Qt::NoBrush, nullptr,
         Qt::SolidLine},
        {"integer width", {{1, "red"}, {7, "3"}}, Qt::SolidLine, "#ff0000", 3, Qt::NoBrush, nullptr, Qt::SolidLine},
        {"fill then no brush", {{6, "blue"}, {5, ""}}, Qt::NoPen, nullptr, 1, Qt::NoBrush, nullptr, Qt::NoPen},
        {"no brush then fill", {{5, ""}, {6, "blue"}}, Qt::NoPen, nullptr, 1, Qt::SolidPattern, "#0000ff",
         Qt::NoPen},
        {"no pen after colour", {{1, "red"}, {0, ""}}, Qt::NoPen, nullptr, 1, Qt::NoBrush, nullptr, Qt::NoPen},
        {"line style does nothing", {{1, "red"}, {2, "DashLine"}, {4, "RoundCap"}}, Qt::SolidLine, "#ff0000", 1,
         Qt::NoBrush, nullptr, Qt::SolidLine},
        {"fill without colour", {{6, ""}}, Qt::NoPen, nullptr, 1, Qt::NoBrush, nullptr, Qt::NoPen},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZQGraphicsContext gc;
        QList<ZqGraphicsContextItem> *l = list(gc, "x", c.items);
        ASSERT_NE(l, nullptr);
        // The pen and brush start with colours no case asks for. In cases without a colour item
        // the pen is expected to be NoPen, which shows that makeGcPenBrush replaces the starting
        // pen rather than keeping it.
        QPen pen(Qt::green);
        QBrush brush(Qt::yellow);
        ZQGraphicsContext::makeGcPenBrush(l, &pen, &brush);
        EXPECT_EQ(pen.style(), c.pen_style);
        if (c.pen_colour) {
            EXPECT_EQ(pen.color().name().toStdString(), c.pen_colour);
        }
        if (c.pen_style != Qt::NoPen) {
            EXPECT_DOUBLE_EQ(pen.widthF(), c.pen_width);
            // A width of exactly 1 is expected to leave the pen non-cosmetic. Any other width
            // should make it cosmetic, so 2.5 and 3 both give cosmetic pens.
            EXPECT_EQ(pen.isCosmetic(), c.pen_width != 1);
        }
        EXPECT_EQ(brush.style(), c.brush_style);
        if (c.brush_colour) {
            EXPECT_EQ(brush.color().name().toStdString(), c.brush_colour);
        }

        // The 4x4 image only gives the painter a device. The test reads the painter's pen and
        // brush state and never the pixels.
        QImage image(4, 4, QImage::Format_ARGB32);
        QPainter painter(&image);
        ZQGraphicsContext::drawGcPainter(l, &painter);
        EXPECT_EQ(painter.pen().style(), c.painter_pen_style);
        EXPECT_EQ(painter.brush().style(), c.brush_style);
    }
}

// Applies single items with drawGcItem and contrasts the pen/brush form with the painter form. The
// two forms differ on colours and on a fill item without a colour.
TEST_F(GcApply, OneItemOnAPenOrOnAPainter)
{
    ZQGraphicsContext gc;
    ZqGraphicsContextItem *red = gc.setGcItem("red", ZQ_GC_PEN_COLOR, QColor("red"), 0);
    ZqGraphicsContextItem *nofill = gc.setGcItem("nofill", ZQ_GC_FILL_COLOR, QColor(), 0);
    ZqGraphicsContextItem *width = gc.setGcItem("w", ZQ_GC_LINE_WIDTH, 4.0, 0);
    ZqGraphicsContextItem *join = gc.setGcItem("j", ZQ_GC_JOIN_STYLE, Qt::BevelJoin, 0);
    ZqGraphicsContextItem *style = gc.setGcItem("s", ZQ_GC_LINE_STYLE, QString("DashLine"), 0);

    // On a pen with style NoPen a colour switches the outline on...
    QPen pen(Qt::NoPen);
    // This is the pen/brush form with no brush. It turns a NoPen pen into a SolidLine red pen.
    ZQGraphicsContext::drawGcItem(red, &pen, nullptr);
    EXPECT_EQ(pen.style(), Qt::SolidLine);
    EXPECT_EQ(pen.color(), QColor("red"));
    // ...on a painter it does not.
    QImage image(4, 4, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    // The painter form takes the colour but keeps the pen's NoPen style.
    ZQGraphicsContext::drawGcItem(red, &painter);
    EXPECT_EQ(painter.pen().style(), Qt::NoPen);
    EXPECT_EQ(painter.pen().color(), QColor("red"));

    // A fill item without colour leaves a brush, but takes a painter's.
    QBrush brush(Qt::blue);
    // A null pen argument is allowed when only a brush is given.
    ZQGraphicsContext::drawGcItem(nofill, nullptr, &brush);
    EXPECT_EQ(brush.style(), Qt::SolidPattern);
    EXPECT_EQ(brush.color(), QColor(Qt::blue));
    painter.setBrush(Qt::blue);
    // The same colourless fill item sets the painter's brush to NoBrush, where on a plain brush it
    // changed nothing.
    ZQGraphicsContext::drawGcItem(nofill, &painter);
    EXPECT_EQ(painter.brush().style(), Qt::NoBrush);

    // The pen starts at width 1, non-cosmetic, with DotLine. That way the width, join and style
    // items each show whether they changed something.
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    ZQGraphicsContext::drawGcItem(width, &painter);
    ZQGraphicsContext::drawGcItem(join, &painter);
    ZQGraphicsContext::drawGcItem(style, &painter);
    EXPECT_TRUE(painter.pen().isCosmetic());
    EXPECT_EQ(painter.pen().widthF(), 4.0);
    EXPECT_EQ(painter.pen().joinStyle(), Qt::BevelJoin);
    EXPECT_EQ(painter.pen().style(), Qt::DotLine);  // a line-style item changes nothing

    // Opacity is limited to 0..1; the last item of a kind wins.
    struct Case {
        const char *text;
        double opacity;
    } cases[] = {{"1.5", 1.0}, {"-0.2", 0.0}, {"0.25", 0.25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ZqGraphicsContextItem *o = gc.setGcItem("o", ZQ_GC_OPACITY, QString(c.text), 0);
        // Opacity is reset to 0.5 before each form is applied, so a value left over from the
        // previous call cannot make the check pass.
        painter.setOpacity(0.5);
        ZQGraphicsContext::drawGcItem(o, &painter);
        EXPECT_DOUBLE_EQ(painter.opacity(), c.opacity);
        painter.setOpacity(0.5);
        // Every name without a colon went into "default", so this list holds red, nofill, w, j, s
        // and o. The list form with a pen and a painter must still set the painter's opacity from
        // the o item.
        ZQGraphicsContext::drawGcPainter(gc.getGc("default"), &pen, nullptr, &painter);
        EXPECT_DOUBLE_EQ(painter.opacity(), c.opacity);
    }
    QFont font("DejaVu Sans", 31);
    // The font item joins the default context. drawGcPainter with only a painter must then give
    // the painter that font's point size.
    gc.setGcItem("f", ZQ_GC_FONT, &font, 0);
    ZQGraphicsContext::drawGcPainter(gc.getGc("default"), nullptr, nullptr, &painter);
    EXPECT_EQ(painter.font().pointSize(), 31);
}

// "shape:fill" and "shape:nopen" both go into context "shape". The 6x6 rectangle from (2,2) is
// filled red with no outline, so pixel (5,5) is red and the corner (0,0) stays white.
TEST_F(GcApply, DrawingPathsByContextName)
{
    ZQGraphicsContext gc;
    gc.setGcItem("shape:fill", ZQ_GC_FILL_COLOR, QString("#ff0000"), 0);
    gc.setGcItem("shape:nopen", ZQ_GC_NO_PEN, 0);
    QPainterPath path;
    path.addRect(2, 2, 6, 6);

    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner braces end the QPainter before any pixel is read from the image.
        QPainter painter(&image);
        gc.drawPainterPath("shape", &painter, path);
    }
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));

    // A context the set does not have: the painter's own pen and brush.
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor("#00ff00"));
        // An unknown context changes nothing, so the painter's own green brush and NoPen fill the
        // rectangle.
        gc.drawPainterPath("nosuch", &painter, path);
    }
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 255, 0));
}

// The fill colour's hue is coded from (0,0) to (100,240), with saturation 1 and lightness 0.5. A
// NaN input throws a const char*. Input 25 gives hue 0 + 2.4 × 25 = 60.
TEST_F(GcApply, AnHslColourWithoutValueIsThrownToTheCaller)
{
    ZQGraphicsContext gc;
    gc.setGcItem("c:fill", ZQ_GC_FILL_COLOR, QString("0,0:100,240;1;0.5"), 0);
    // The list is copied so that coding_input can be set on an element. The element still shares
    // its parameter record with the set.
    QList<ZqGraphicsContextItem> l = *gc.getGc("c");
    l[0].coding_input = std::nanf("");
    QPen pen;
    QBrush brush;
    EXPECT_THROW(ZQGraphicsContext::makeGcPenBrush(&l, &pen, &brush), const char *);
    l[0].coding_input = 25;
    ZQGraphicsContext::makeGcPenBrush(&l, &pen, &brush);
    EXPECT_EQ(brush.color().hslHue(), 60);
}

TEST_F(GcApply, StaticSymbols)
{
    // Builds the static table that getSymbol reads. Codes 0 to 10 map in order to the names below.
    ZQGraphicsContext::makeStaticSymbols();
    ASSERT_NE(ZQGraphicsContext::symbols, nullptr);
    const char *names[] = {"static:symbol_default", "static:symbol_point",  "static:symbol_cross",
                           "static:symbol_x",       "static:symbol_triangle", "static:symbol_square",
                           "static:symbol_circle",  "static:symbol_star",   "static:symbol_diamond",
                           "static:symbol_beachball", "static:symbol_shape"};
    // The table holds 11 entries, one for each code from 0 to 10.
    EXPECT_EQ(ZQGraphicsContext::symbols->size(), 11);
    for (int code = 0; code <= 10; code++) {
        SCOPED_TRACE(code);
        ZqGraphicsContextItem *item = ZQGraphicsContext::getSymbol(code);
        ASSERT_NE(item, nullptr);
        // getSymbol returns the very item stored under names[code], not a copy of it.
        EXPECT_EQ(item, ZQGraphicsContext::symbols->value(names[code]));
        EXPECT_EQ(item->params->type, ZQ_GC_SYMBOL);
        // Static symbol items keep an empty name, and their value reads back as their own code.
        EXPECT_TRUE(item->params->name.isEmpty());
        int value = -1;
        ZQGraphicsContext::getValue(item, &value);
        EXPECT_EQ(value, code);
    }
    // Codes outside 0..10 at either end give nullptr. Each such call reports one message, and the
    // messages appear in call order.
    EXPECT_EQ(ZQGraphicsContext::getSymbol(11), nullptr);
    EXPECT_EQ(ZQGraphicsContext::getSymbol(-1), nullptr);
    EXPECT_EQ(takeErrors(), "ZQGraphicsContext::getSymbol: Unrecognized symbol 11.\n"
                            "ZQGraphicsContext::getSymbol: Unrecognized symbol -1.\n");
    // Copies held by others keep the shared record.
    ZqGraphicsContextItem copy = *ZQGraphicsContext::getSymbol(4);
    // A copied item keeps the same params pointer as the static one, so both refer to one shared
    // record.
    EXPECT_EQ(copy.params, ZQGraphicsContext::getSymbol(4)->params);
}

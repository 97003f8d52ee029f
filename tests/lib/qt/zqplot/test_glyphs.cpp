// Glyphs and glyph containers on an offscreen viewport: placement and
// drawing (sizes, selection enlargement, copies on wide maps, beach balls),
// the glyph under the pointer, the enter/leave/event callback passes, key
// events, and moving a glyph in move mode.
#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZQEvent.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQViewport.h"
#include "support_input.h"
#include "support_viewport.h"
#include "zelkutil.h"

using namespace zqtest;

namespace {

struct Fixture {
    std::unique_ptr<ZQViewport> vp = percentViewport();
    ZQGraphicsContext gc;
    ZQGlyphs *glyphs = nullptr;
    std::vector<std::string> passes;  // "glyph index:kind"

    Fixture()
    {
        gc.setGcItem("red:fill", ZQ_GC_FILL_COLOR, QColor(255, 0, 0), 0);
        gc.setGcItem("blue:fill", ZQ_GC_FILL_COLOR, QColor(0, 0, 255), 0);
        glyphs = new ZQGlyphs(vp.get(), nullptr);
        glyphs->setShapeDefault(ZQ_SYMBOL_SQUARE);
        glyphs->setSizeDefault(20);
    }
    ~Fixture()
    {
        delete glyphs;
    }
    ZQGlyph *add(double x, double y, const char *context = "red", int code = ZQ_SYMBOL_DEFAULT)
    {
        ZQGlyph *g = new ZQGlyph(vp.get(), glyphs);
        g->setPosition(x, y);
        g->setGlyph(code, nullptr, gc.getGc(context));
        return g;
    }
    void record()
    {
        glyphs->setGlyphCallback(
            [this](ZQGlyph *g, ZQEvent *e, void *) {
                passes.push_back(std::to_string(g->getIndex()) + ":" + std::to_string(e->kind));
                return 1;
            },
            nullptr);
    }
};

bool isRed(QRgb p)
{
    return near(p, qRgb(255, 0, 0), 40);
}

TEST(ZQGlyphs, PlacementSizesAndDrawing)
{
    Fixture f;
    ZQGlyph *a = f.add(50, 50);
    ZQGlyph *b = f.add(20, 80);
    b->setSize(40);
    ZQGlyph *hidden = f.add(80, 20);
    hidden->par.visible = 0;
    ZQGlyph *outside = f.add(50, 120);  // above the plot box
    QImage img = render(f.vp.get());
    EXPECT_TRUE(isRed(img.pixel(percentPixel(50, 50))));
    EXPECT_TRUE(isRed(img.pixel(percentPixel(50, 50) + QPoint(8, 8))));
    EXPECT_FALSE(isRed(img.pixel(percentPixel(50, 50) + QPoint(13, 0))));
    // Size 40: half width 20.
    EXPECT_TRUE(isRed(img.pixel(percentPixel(20, 80) + QPoint(18, 0))));
    EXPECT_FALSE(isRed(img.pixel(percentPixel(20, 80) + QPoint(23, 0))));
    EXPECT_FALSE(isRed(img.pixel(percentPixel(80, 20))));
    EXPECT_DOUBLE_EQ(a->par.pixel_x, 200);
    EXPECT_DOUBLE_EQ(a->par.pixel_y, 150);
    EXPECT_EQ(a->par.not_drawn, 0);
    EXPECT_EQ(outside->par.not_drawn, 1);
    EXPECT_EQ(a->getIndex(), 0);
    EXPECT_EQ(hidden->getIndex(), 2);

    // No size anywhere: not drawn.
    f.glyphs->setSizeDefault(0);
    img = render(f.vp.get());
    EXPECT_FALSE(isRed(img.pixel(percentPixel(50, 50))));
    EXPECT_TRUE(isRed(img.pixel(percentPixel(20, 80))));
}

TEST(ZQGlyphs, PathsTakeListsInOrderAndTheLastForTheRest)
{
    Fixture f;
    ZQGlyph *g = new ZQGlyph(f.vp.get(), f.glyphs);
    QList<QList<ZqGraphicsContextItem> *> lists;
    lists << f.gc.getGc("red");
    double m[6] = {0, 0, 0, 1, 0, 0};
    g->setGlyph(ZQ_SYMBOL_BEACHBALL, m, lists);
    ASSERT_EQ(g->par.paths.size(), 2);
    EXPECT_EQ(g->par.paths.at(0).context, g->par.paths.at(1).context);
    lists << f.gc.getGc("blue");
    g->setGlyph(ZQ_SYMBOL_BEACHBALL, m, lists);
    EXPECT_NE(g->par.paths.at(0).context, g->par.paths.at(1).context);
    // The glyph owns copies of the lists.
    EXPECT_NE(g->par.contexts.at(0), f.gc.getGc("red"));
    // Rebuilding without values keeps the mechanism.
    f.glyphs->setGlyphs();
    EXPECT_EQ(g->par.paths.size(), 2);
    EXPECT_EQ(g->getCodingValue("no such item"), 2e30);
}

TEST(ZQGlyphs, BeachballGlyphsDrawCompressionalQuadrants)
{
    Fixture f;
    double m[6] = {0, 0, 0, 1, 0, 0};  // strike-slip: upper right compressional
    ZQGlyph *g = new ZQGlyph(f.vp.get(), f.glyphs);
    g->setPosition(50, 50);
    g->setSize(80);
    QList<QList<ZqGraphicsContextItem> *> lists;
    f.gc.setGcItem("white:fill", ZQ_GC_FILL_COLOR, QColor(255, 255, 254), 0);
    lists << f.gc.getGc("white") << f.gc.getGc("red");
    g->setGlyph(ZQ_SYMBOL_BEACHBALL, m, lists);
    QImage img = render(f.vp.get());
    QPoint c = percentPixel(50, 50);
    EXPECT_TRUE(isRed(img.pixel(c + QPoint(15, -15))));
    EXPECT_TRUE(isRed(img.pixel(c + QPoint(-15, 15))));
    EXPECT_FALSE(isRed(img.pixel(c + QPoint(15, 15))));
    EXPECT_FALSE(isRed(img.pixel(c + QPoint(-15, -15))));
}

TEST(ZQGlyphs, DegenerateBeachballDrawsNothingAndSaysSoOnce)
{
    Fixture f;
    zu_clear_register(0);
    double iso[6] = {3.5, 3.5, 3.5, 0, 0, 0};
    QList<QList<ZqGraphicsContextItem> *> lists;
    lists << f.gc.getGc("red");
    ZQGlyph *a = new ZQGlyph(f.vp.get(), f.glyphs);
    a->setPosition(50, 50);
    a->setGlyph(ZQ_SYMBOL_BEACHBALL, iso, lists);
    ZQGlyph *b = new ZQGlyph(f.vp.get(), f.glyphs);
    b->setPosition(50, 50);
    b->setGlyph(ZQ_SYMBOL_BEACHBALL, iso, lists);
    EXPECT_EQ(takeErrors(), "ZQGlyph::setGlyph: No beach ball for moment tensor 3.5 3.5 3.5 0 0 0.\n");
    EXPECT_TRUE(a->par.paths.isEmpty());
    QImage img = render(f.vp.get());
    EXPECT_FALSE(isRed(img.pixel(percentPixel(50, 50))));
}

TEST(ZQGlyphs, FindClosestPrefersTheGlyphDrawnOnTop)
{
    Fixture f;
    EXPECT_EQ(f.glyphs->findClosest(nullptr, -1), nullptr);
    f.add(50, 50);
    ZQGlyph *top = f.add(50, 50);
    ZQGlyph *near_one = f.add(53, 50);
    render(f.vp.get());
    QMouseEvent ev(QEvent::MouseMove, QPointF(percentPixel(50, 50)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(f.glyphs->findClosest(&ev, -1), top);
    QMouseEvent ev2(QEvent::MouseMove, QPointF(percentPixel(53, 50)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(f.glyphs->findClosest(&ev2, -1), near_one);
    EXPECT_EQ(f.glyphs->items(&ev2).size(), 3);
    EXPECT_EQ(f.glyphs->findClosest(&ev2, 0)->getIndex(), 0);
}

TEST(ZQGlyphs, SelectionAndCallbackPasses)
{
    Fixture f;
    f.glyphs->setInteractionMode(ZQ_GLYPHS_MODE_SHOW);
    f.record();
    ZQGlyph *a = f.add(30, 50);
    ZQGlyph *b = f.add(70, 50);
    render(f.vp.get());
    move(f.vp.get(), percentPixel(30, 50), Qt::NoButton);
    EXPECT_EQ(f.glyphs->par.selected, a->getIndex());
    move(f.vp.get(), percentPixel(70, 50), Qt::NoButton);
    EXPECT_EQ(f.glyphs->par.selected, b->getIndex());
    // A key press carries no position: the selection stays.
    sendKey(f.vp.get(), Qt::Key_A, "a");
    EXPECT_EQ(f.glyphs->par.selected, b->getIndex());
    move(f.vp.get(), percentPixel(5, 5), Qt::NoButton);
    EXPECT_EQ(f.glyphs->par.selected, -1);
    std::vector<std::string> want = {"0:6", "0:2", "0:7", "1:6", "1:2", "1:7"};
    EXPECT_EQ(f.passes, want);

    // The selected glyph is drawn enlarged (1.5), the others dimmed.
    move(f.vp.get(), percentPixel(30, 50), Qt::NoButton);
    QImage img = render(f.vp.get());
    EXPECT_TRUE(isRed(img.pixel(percentPixel(30, 50) + QPoint(13, 0))));
    QRgb dim = img.pixel(percentPixel(70, 50));
    EXPECT_FALSE(isRed(dim));
    EXPECT_NEAR(qGreen(dim), 128, 10);  // red at half opacity on white
    EXPECT_FALSE(isRed(img.pixel(percentPixel(70, 50) + QPoint(13, 0))));
    // Mode 2 keeps the size.
    f.glyphs->setInteractionMode(ZQ_GLYPHS_MODE_SHOW_FLAT);
    img = render(f.vp.get());
    EXPECT_FALSE(isRed(img.pixel(percentPixel(30, 50) + QPoint(13, 0))));
}

TEST(ZQGlyphs, ConsumingEnterPassAndSelectedOnlyMode)
{
    Fixture f;
    f.glyphs->setInteractionMode(ZQ_GLYPHS_MODE_SHOW);
    std::vector<int> kinds;
    f.glyphs->setGlyphCallback(
        [&kinds](ZQGlyph *, ZQEvent *e, void *) {
            kinds.push_back(e->kind);
            return 2;
        },
        nullptr);
    f.add(50, 50);
    render(f.vp.get());
    move(f.vp.get(), percentPixel(50, 50), Qt::NoButton);
    EXPECT_EQ(kinds, std::vector<int>({6}));

    // Mode 4 with no selection calls nothing.
    kinds.clear();
    f.glyphs->par.selected = -1;
    f.glyphs->setInteractionMode(ZQ_GLYPHS_MODE_SELECTED);
    move(f.vp.get(), percentPixel(50, 50) + QPoint(1, 0), Qt::NoButton);
    EXPECT_TRUE(kinds.empty());
    f.glyphs->par.selected = 0;
    move(f.vp.get(), percentPixel(50, 50), Qt::NoButton);
    EXPECT_EQ(kinds, std::vector<int>({2}));
    EXPECT_EQ(f.glyphs->par.selected, 0);
}

TEST(ZQGlyphs, MoveModeDragsTheGlyph)
{
    Fixture f;
    f.glyphs->setInteractionMode(ZQ_GLYPHS_MODE_MOVE);
    ZQGlyph *g = f.add(50, 50);
    render(f.vp.get());
    press(f.vp.get(), percentPixel(50, 50));
    EXPECT_EQ(g->getQEventState(), 2);
    EXPECT_EQ(f.glyphs->par.selected, 0);
    move(f.vp.get(), percentPixel(60, 40), Qt::LeftButton);
    release(f.vp.get(), percentPixel(60, 40));
    EXPECT_EQ(g->getQEventState(), 1);
    EXPECT_EQ(f.glyphs->par.selected, -1);
    EXPECT_NEAR(g->par.x, 60, 0.5);
    EXPECT_NEAR(g->par.y, 40, 0.5);
    // The view did not pan under the drag.
    EXPECT_DOUBLE_EQ(f.vp->par.exleft, 0);
}

TEST(ZQGlyphs, WideMapDrawsEveryCopy)
{
    ensureApplication();
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    vp->resize(400, 300);
    vp->configure("mleft", "20", "mright", "20", "mbottom", "20", "mtop", "20", NULL);
    vp->configure("map", "geog", NULL);
    vp->configure("latr", "0", "lonr", "0", "range", "720", NULL);
    vp->setScales();
    ZQGraphicsContext gc;
    gc.setGcItem("red:fill", ZQ_GC_FILL_COLOR, QColor(255, 0, 0), 0);
    ZQGlyphs *glyphs = new ZQGlyphs(vp.get(), nullptr);
    glyphs->setSizeDefault(10);
    ZQGlyph *g = new ZQGlyph(vp.get(), glyphs);
    g->setPosition(10, 0);
    g->setGlyph(ZQ_SYMBOL_CIRCLE, nullptr, gc.getGc("red"));
    g->par.label = strdup("A");
    render(vp.get());
    ASSERT_EQ(g->par.transformed.size(), 2) << vp->par.exleft << " " << vp->par.exright << " " << vp->par.map;
    double px0, py0, px1, py1;
    vp->getPcoords(-350, 0, &px0, &py0, 0, 0);
    vp->getPcoords(10, 0, &px1, &py1, 0, 0);
    EXPECT_NEAR(g->par.pixel_x, px1, 0.01);  // the right-hand copy
    QImage img = render(vp.get());
    EXPECT_TRUE(isRed(img.pixel((int)px0, (int)py0)));
    EXPECT_TRUE(isRed(img.pixel((int)px1, (int)py1)));
    delete glyphs;
}

TEST(ZQGlyphs, BrokenPreconditionsThrow)
{
    Fixture f;
    EXPECT_THROW(f.glyphs->setShapeDefault(0), const char *);
    EXPECT_THROW(f.glyphs->setShapeDefault(9), const char *);
    EXPECT_THROW(f.glyphs->setShapeDefault(10), const char *);
    EXPECT_THROW(ZQGlyph(f.vp.get(), nullptr), const char *);
    ZQGlyph *g = new ZQGlyph(f.vp.get(), f.glyphs);
    EXPECT_THROW(g->setGlyph((double *)nullptr), const char *);  // a shape and no list
    ZQGlyphs *bare = new ZQGlyphs(f.vp.get(), nullptr);
    ZQGlyph *h = new ZQGlyph(f.vp.get(), bare);
    try {
        h->setGlyph((double *)nullptr);
        ADD_FAILURE() << "no throw";
    } catch (const char *msg) {
        EXPECT_STREQ(msg, "ZQGlyph::setGlyph: default symbol not defined in parent ZQGlyphs.");
    }
    delete bare;
}

// Glyphs whose colours and opacities differ one by one, as a map of events
// codes them, drawn from masks of their shapes give the picture their paths
// give: translucent outlines, opacities, beach balls (whose own paths go
// onto the canvas as they are). A pass whose shapes never repeat gives the
// masks up and draws the rest from the paths, with the same picture.
TEST(ZQGlyphs, MasksDrawWhatThePathsDraw)
{
    struct Case {
        const char *what;
        bool quarter_pixels;  // every glyph centred on a quarter pixel: masks sit exactly
        bool own_sizes;       // every glyph a size of its own
    };
    const Case cases[] = {{"quarter pixels", true, false}, {"anywhere", false, false}, {"own sizes", false, true}};
    for (const Case &c : cases) {
        Fixture f;
        const int n = c.own_sizes ? 1600 : 400;
        for (int i = 0; i < n; i++) {
            QString e = QString("e%1").arg(i);
            f.gc.setGcItem(e + ":fill", ZQ_GC_FILL_COLOR, QColor::fromHsl((i * 37) % 360, 255, 150), 0);
            f.gc.setGcItem(e + ":outline", ZQ_GC_PEN_COLOR, QColor(0, 0, 0, 128), 0);
            f.gc.setGcItem(e + ":width", ZQ_GC_LINE_WIDTH, 0.5, 0);
            f.gc.setGcItem(e + ":opacity", ZQ_GC_OPACITY, 0.55 + 0.05 * (i % 10), 0);
            double x = 3.0 + fmod(i * 7.37, 94.0), y = 3.0 + fmod(i * 3.91 + i * i * 0.013, 94.0);
            // A pixel is 1/3 of x and 1/2.5 of y.
            if (c.quarter_pixels) x = std::round(x * 12) / 12, y = std::round(y * 10) / 10;
            ZQGlyph *g = new ZQGlyph(f.vp.get(), f.glyphs);
            g->setPosition(x, y);
            QList<QList<ZqGraphicsContextItem> *> lists;
            lists << f.gc.getGc(e);
            if (i % 7 == 3) {
                QString node = QString("n%1").arg(i);
                f.gc.setGcItem(node + ":fill", ZQ_GC_FILL_COLOR, QColor(20, 20, 20 + i % 200), 0);
                f.gc.setGcItem(node + ":width", ZQ_GC_LINE_WIDTH, 0.5, 0);
                lists << f.gc.getGc(node);
                double m[6] = {0.1 * (i % 5), 0, -0.1 * (i % 5), 1, 0.3 * (i % 3), 0};
                g->setSize(20);
                g->setGlyph(ZQ_SYMBOL_BEACHBALL, m, lists);
            } else {
                g->setSize(c.own_sizes ? 6.0 + i * 0.01 : 10.0);
                g->setGlyph(ZQ_SYMBOL_CIRCLE, nullptr, lists);
            }
        }
        f.glyphs->par.symbol_images = 2;
        QImage masks = render(f.vp.get());
        ZQGlyph *first = f.glyphs->par.glyphs.first(), *last = f.glyphs->par.glyphs.last();
        ASSERT_FALSE(first->par.centres.isEmpty()) << c.what << ": masks not used";
        // Given up: the last glyphs come from their paths.
        EXPECT_EQ(last->par.centres.isEmpty(), c.own_sizes) << c.what;
        // The glyphs drawn from masks are hit and redrawn where they are.
        for (ZQGlyph *g : {first, f.glyphs->par.glyphs.at(1), f.glyphs->par.glyphs.at(3)}) {
            QPointF at(g->par.pixel_x, g->par.pixel_y);
            QMouseEvent on(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QMouseEvent off(QEvent::MouseMove, at + QPointF(12, 0), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            EXPECT_TRUE(g->contains(&on)) << c.what;
            EXPECT_FALSE(g->contains(&off)) << c.what;
            QRect bounds;
            ASSERT_TRUE(g->drawnBounds(&bounds)) << c.what;
            double r = g->par.centre_h + 1.0;
            EXPECT_TRUE(bounds.contains(QRectF(at - QPointF(r, r), at + QPointF(r, r)).toAlignedRect())) << c.what;
        }
        f.glyphs->par.symbol_images = 0;
        QImage paths = render(f.vp.get());
        ASSERT_TRUE(first->par.centres.isEmpty());
        const PictureDifference diff = pictureDifference(masks, paths);
        const int worst = diff.worst, inked = diff.inked;
        const long total = diff.total;
        ASSERT_GT(inked, 5000) << c.what;
        if (c.quarter_pixels) {
            // Only rounding differs.
            EXPECT_LE(worst, 8) << c.what;
        } else {
            // Within an eighth of a pixel of their places: antialiased edges
            // move a little. A wrong colour, opacity or outline changes
            // whole shapes by far more.
            EXPECT_LE(worst, 96) << c.what;
            EXPECT_LT(total, 6L * inked) << c.what << ", worst " << worst << ", total " << total;
        }
    }
}

// Drawing from symbol images keeps what it read of each glyph's items
// between paints; a record changed in place (every list holding it sees the
// change) is read again.
TEST(ZQGlyphs, SymbolImagesSeeRecordsChangedInPlace)
{
    Fixture f;
    for (const char *name : {"a", "b"}) {
        f.gc.setGcItem(QString(name) + ":fill", ZQ_GC_FILL_COLOR, QColor(255, 0, 0), 0);
        f.gc.setGcItem(QString(name) + ":opacity", ZQ_GC_OPACITY, 1.0, 0);
    }
    ZQGlyph *a = f.add(30, 50, "a");
    ZQGlyph *b = f.add(70, 50, "b");
    QImage img = render(f.vp.get());
    ASSERT_FALSE(a->par.centres.isEmpty()) << "symbol images not used";
    EXPECT_TRUE(isRed(img.pixel(percentPixel(30, 50))));
    EXPECT_TRUE(isRed(img.pixel(percentPixel(70, 50))));
    // b's fill, then a's opacity, changed where the glyphs' lists see them.
    f.gc.setGcItem("b:fill", ZQ_GC_FILL_COLOR, QColor(0, 0, 255), 0);
    img = render(f.vp.get());
    EXPECT_TRUE(isRed(img.pixel(percentPixel(30, 50))));
    EXPECT_TRUE(near(img.pixel(percentPixel(70, 50)), qRgb(0, 0, 255), 40));
    f.gc.setGcItem("a:opacity", ZQ_GC_OPACITY, 0.25, 0);
    img = render(f.vp.get());
    QRgb pale = img.pixel(percentPixel(30, 50));
    EXPECT_GT(qGreen(pale), 150) << "opacity not applied";
    EXPECT_GT(qRed(pale), 200);
    EXPECT_TRUE(near(img.pixel(percentPixel(70, 50)), qRgb(0, 0, 255), 40));
    // A coding given to a record in place.
    ZqGraphicsContextCoding hsl[3];
    ZQGraphicsContext::setGcCoding(&hsl[0], 0, 120, 1, 120, 0, 360);  // green hue
    ZQGraphicsContext::setGcCoding(&hsl[1], 0, 1, 1, 1, 0, 1);
    ZQGraphicsContext::setGcCoding(&hsl[2], 0, 0.5, 1, 0.5, 0, 1);
    f.gc.setGcItemCoding("b:fill", ZQ_GC_CODING_HSL, hsl);
    b->setCodingValue("b:fill", 0.5);
    img = render(f.vp.get());
    EXPECT_TRUE(near(img.pixel(percentPixel(70, 50)), qRgb(0, 255, 0), 40)) << std::hex << img.pixel(percentPixel(70, 50));
}

}  // namespace

// A map wider than a turn draws a glyph twice. Glyphs that all differ in
// size make masks for every copy until the pass gives masks up; the glyph
// whose first copy does so still has its copies drawn once each, as the
// paths draw them (a copy drawn twice shows darker where it is
// translucent).
TEST(ZQGlyphs, MasksGivenUpWithinAGlyphDrawEachCopyOnce)
{
    ensureApplication();
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    // 1401 pixels for 500 degrees: a turn is no whole number of pixels,
    // so the two copies of a glyph sit differently within their pixels.
    vp->resize(1401, 700);
    vp->configure("map", "geog", "latr", "0", "lonr", "0", "range", "500", "fill", "white", "fill_frame", "white",
                  NULL);
    vp->setScales();
    ZQGraphicsContext gc;
    ZQGlyphs *glyphs = new ZQGlyphs(vp.get(), nullptr);
    struct Placed {
        ZQGlyph *glyph;
        double lon, lat;
    };
    std::vector<Placed> placed;
    // Every glyph between 115 and 245 E has a second copy 360 degrees west.
    for (int row = 0; row < 28; row++)
        for (int col = 0; col < 22; col++) {
            const int i = (int)placed.size();
            QString e = QString("e%1").arg(i);
            gc.setGcItem(e + ":fill", ZQ_GC_FILL_COLOR, QColor::fromHsl((i * 37) % 360, 255, 120), 0);
            gc.setGcItem(e + ":outline", ZQ_GC_PEN_COLOR, QColor(0, 0, 0, 128), 0);
            gc.setGcItem(e + ":width", ZQ_GC_LINE_WIDTH, 0.5, 0);
            gc.setGcItem(e + ":opacity", ZQ_GC_OPACITY, 0.5, 0);
            ZQGlyph *g = new ZQGlyph(vp.get(), glyphs);
            const double lon = 118.0 + col * 5.9, lat = -78.0 + row * 5.75;
            g->setPosition(lon, lat);
            g->setSize(6.0 + i * 0.01);
            QList<QList<ZqGraphicsContextItem> *> lists;
            lists << gc.getGc(e);
            g->setGlyph(ZQ_SYMBOL_CIRCLE, nullptr, lists);
            placed.push_back({g, lon, lat});
        }
    glyphs->par.symbol_images = 2;
    QImage masks = render(vp.get());
    ASSERT_FALSE(placed.front().glyph->par.centres.isEmpty()) << "masks not used";
    ASSERT_TRUE(placed.back().glyph->par.centres.isEmpty()) << "masks not given up";
    glyphs->par.symbol_images = 0;
    QImage paths = render(vp.get());
    int checked = 0;
    for (const Placed &p : placed)
        for (double lon : {p.lon - 360.0, p.lon}) {
            double px = 0, py = 0;
            ASSERT_EQ(vp->getPcoords(lon, p.lat, &px, &py, 0, 0), 0);
            const QPoint at((int)px, (int)py);
            EXPECT_TRUE(near(masks.pixel(at), paths.pixel(at), 24))
                << "glyph " << p.glyph->par.index << " at " << lon << ": "
                << QColor(masks.pixel(at)).name().toStdString() << " for "
                << QColor(paths.pixel(at)).name().toStdString();
            checked++;
        }
    EXPECT_EQ(checked, 2 * 28 * 22);
    delete glyphs;
}

namespace {

// A wide map of glyphs for the tiles: several hundred glyphs of many
// colours, sizes (some wider than the copies lie apart at the wider spans,
// which then make bands), translucent fills and outlines, and beach balls,
// overlapping one another, on a plot box whose edges cut copies.
struct TiledMap {
    std::unique_ptr<ZQViewport> vp;
    ZQGraphicsContext gc;
    ZQGlyphs *glyphs = nullptr;
    explicit TiledMap(const char *projection, unsigned seed)
    {
        ensureApplication();
        vp.reset(new ZQViewport(nullptr, 0, 0));
        vp->resize(620, 260);
        vp->configure("mleft", "17", "mright", "13", "mbottom", "9", "mtop", "11", NULL);
        vp->configure("map", projection, NULL);
        vp->configure("latr", "0", "lonr", "0", "range", "360", NULL);
        vp->setScales();
        glyphs = new ZQGlyphs(vp.get(), nullptr);
        glyphs->setShapeDefault(ZQ_SYMBOL_CIRCLE);
        glyphs->setSizeDefault(8);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < 500; i++) {
            QString e = QString("e%1").arg(i);
            gc.setGcItem(e + ":fill", ZQ_GC_FILL_COLOR, QColor::fromHsl((i * 37) % 360, 255, 120 + i % 80), 0);
            gc.setGcItem(e + ":outline", ZQ_GC_PEN_COLOR, QColor(0, 0, 0, 160), 0);
            gc.setGcItem(e + ":width", ZQ_GC_LINE_WIDTH, i % 3 == 0 ? 1.5 : 0.5, 0);
            gc.setGcItem(e + ":opacity", ZQ_GC_OPACITY, 0.5 + 0.05 * (i % 11), 0);
            ZQGlyph *g = new ZQGlyph(vp.get(), glyphs);
            g->setPosition(-180.0 + 360.0 * unit(rng), -75.0 + 150.0 * unit(rng));
            QList<QList<ZqGraphicsContextItem> *> lists;
            lists << gc.getGc(e);
            const double size = i % 25 == 0 ? 30.0 + 20.0 * unit(rng) : 3.0 + 14.0 * unit(rng);
            g->setSize(size);
            if (i % 9 == 4) {
                double m[6] = {0.1 * (i % 5), 0, -0.1 * (i % 5), 1, 0.3 * (i % 3), 0};
                lists << gc.getGc(e);
                g->setGlyph(ZQ_SYMBOL_BEACHBALL, m, lists);
            } else {
                g->setGlyph(i % 2 ? ZQ_SYMBOL_CIRCLE : ZQ_SYMBOL_DIAMOND, nullptr, lists);
            }
        }
    }
    ~TiledMap() { delete glyphs; }
    int boxWidth() const { return 620 - 17 - 13; }
    QImage at(double turns, int tiles)
    {
        char range[64];
        snprintf(range, sizeof range, "%.17g", 360.0 * turns);
        vp->configure("range", range, NULL);
        vp->setScales();
        glyphs->par.tiles = tiles;
        return render(vp.get());
    }
};

}  // namespace

// A map zoomed out to three turns or more paints one turn of glyphs into a
// tile and the tile once per turn: the picture is the one every copy drawn
// on its own gives, up to the tile's placing at whole pixels (each copy
// moved by at most half a pixel sideways). Spans on both sides of each
// switch (three turns across the box; copies a pixel apart), spans reached
// by `range` at non-integer turns, spans where the larger glyphs make
// bands, and a glyph selected (the others dimmed, it drawn enlarged).
TEST(ZQGlyphs, TilesPaintWhatEveryCopyPaints)
{
    for (const char *projection : {"geog", "merc"}) {
        TiledMap m(projection, projection[0] == 'g' ? 11 : 12);
        const double w = m.boxWidth();
        struct Case {
            double turns;
            int selected;  // -1 none
            bool tiled;    // whether the tiles apply
        };
        const Case cases[] = {
            {2.99, -1, false}, {3.0, -1, true},      {3.01, -1, true},      {2.5, -1, false},
            {3.7, -1, true},   {7.3, 40, true},      {16.0, -1, true},      {40.2, -1, true},
            {61.7, 7, true},   {w / 1.01, -1, true}, {w / 0.99, -1, false}, {w / 3.3, 3, true},
        };
        for (const Case &c : cases) {
            m.glyphs->par.selected = c.selected;
            m.glyphs->par.mode = ZQ_GLYPHS_MODE_SHOW;
            QImage copies = m.at(c.turns, 0);
            ASSERT_FALSE(m.glyphs->drawn_tiled);
            QImage tiles = m.at(c.turns, 1);
            EXPECT_EQ(m.glyphs->drawn_tiled, c.tiled) << projection << " " << c.turns;
            const PictureDifference diff = pictureDifference(tiles, copies);
            ASSERT_GT(diff.inked, 10000) << projection << " " << c.turns;
            EXPECT_EQ(blurredDifferences(tiles, copies, 64), 0) << projection << " " << c.turns << ": worst "
                                                                     << diff.worst;
        }
    }
}

// Outlines far wider than the glyphs reach as far past the tiles' and
// the box edges' seams: every copy's outline is painted whole there too.
TEST(ZQGlyphs, TilesPaintWideOutlinesWhole)
{
    for (const char *projection : {"geog", "merc"}) {
        TiledMap m(projection, 41);
        for (int i = 0; i < m.glyphs->par.glyphs.size(); i++)
            if (i % 10 != 0) m.glyphs->par.glyphs.at(i)->par.visible = 0;
        struct Case {
            double turns, outline;
        };
        const Case cases[] = {{4.3, 20.0}, {4.3, 30.0}, {10.0, 30.0}, {7.7, 40.0}, {3.1, 25.0}};
        for (const Case &c : cases) {
            for (int i = 0; i < m.glyphs->par.glyphs.size(); i += 10)
                m.gc.setGcItem(QString("e%1:width").arg(i), ZQ_GC_LINE_WIDTH, c.outline, 0);
            QImage copies = m.at(c.turns, 0);
            QImage tiles = m.at(c.turns, 1);
            EXPECT_TRUE(m.glyphs->drawn_tiled) << projection << " " << c.turns;
            const PictureDifference diff = pictureDifference(tiles, copies);
            ASSERT_GT(diff.inked, 3000) << projection << " " << c.turns;
            EXPECT_EQ(blurredDifferences(tiles, copies, 64), 0)
                << projection << " " << c.turns << " outline " << c.outline << ": worst " << diff.worst;
        }
    }
}

// Hit tests after a tiled paint find the glyphs under the pointer that they
// find after every copy was drawn on its own, and take the copy hit as the
// glyph's place.
TEST(ZQGlyphs, TiledGlyphsAreHitWhereTheirCopiesAre)
{
    TiledMap m("geog", 21);
    std::mt19937 rng(5);
    for (double turns : {3.0, 5.5, 33.3}) {
        std::vector<QPointF> points;
        m.at(turns, 0);
        // Copy centres of random glyphs across the box, and near misses.
        std::uniform_int_distribution<int> pick(0, m.glyphs->par.glyphs.size() - 1);
        std::uniform_real_distribution<double> jitter(-9.0, 9.0);
        for (int i = 0; i < 400; i++) {
            ZQGlyph *g = m.glyphs->par.glyphs.at(pick(rng));
            double lon = g->par.x + 360.0 * std::floor(std::uniform_real_distribution<double>(-turns / 2, turns / 2)(rng));
            double px, py;
            m.vp->getPcoords(lon, g->par.y, &px, &py, 0, 0);
            points.push_back(QPointF(px + jitter(rng), py + jitter(rng)));
        }
        auto hits = [&](int tiles) {
            m.at(turns, tiles);
            EXPECT_EQ(m.glyphs->drawn_tiled, tiles == 1) << turns;
            std::vector<std::vector<int>> all;
            for (const QPointF &p : points) {
                QMouseEvent move(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                std::vector<int> found;
                for (ZQGlyph *g : m.glyphs->items(&move)) {
                    found.push_back(g->getIndex());
                    // The copy hit is the one under the pointer.
                    if (tiles == 1 && !g->par.banded)
                        EXPECT_LE(std::hypot(g->par.pixel_x - p.x(), g->par.pixel_y - p.y()), g->par.centre_h * 1.5)
                            << turns;
                }
                all.push_back(found);
            }
            return all;
        };
        std::vector<std::vector<int>> copies = hits(0), tiles = hits(1);
        int hit = 0;
        for (size_t i = 0; i < points.size(); i++) {
            EXPECT_EQ(tiles[i], copies[i]) << turns << " at " << points[i].x() << "," << points[i].y();
            hit += !copies[i].empty();
        }
        EXPECT_GT(hit, 100) << turns;
    }
}

// A pointer resting over overlapping glyphs on a zoomed-out map, moved a
// pixel to and fro with the map repainted after every move (as a window
// does): the hovered glyph stays the same, tiles on and off, and is the one
// with a copy centred nearest the pointer (measured here over every copy
// the box shows, whichever copy was drawn last).
TEST(ZQGlyphs, HoverOverOverlappingCopiesStaysOnTheNearest)
{
    for (const char *projection : {"geog", "merc"}) {
        TiledMap m(projection, 31);
        const int box_left = 17, box_right = 620 - 13;
        std::mt19937 rng(9);
        for (double turns : {1.0, 3.2, 7.3, 16.0}) {
            // Squared distance from p to g's nearest copy in the box.
            auto nearest = [&](ZQGlyph *g, QPointF p) {
                double best = 1e30;
                const double first = std::ceil((m.vp->par.exleft - g->par.x) / 360.0);
                for (double k = first; g->par.x + 360.0 * k <= m.vp->par.exright; k++) {
                    double px, py;
                    m.vp->getPcoords(g->par.x + 360.0 * k, g->par.y, &px, &py, 0, 0);
                    if ((int)px < box_left || (int)px > box_right) continue;
                    best = std::min(best, std::hypot(px - p.x(), py - p.y()));
                }
                return best;
            };
            // The glyph hit at p (nothing hovered) with the nearest copy,
            // and by how many pixels the next one is farther.
            m.glyphs->par.selected = -1;
            m.at(turns, 0);
            auto expected = [&](QPointF p, double *margin) {
                QMouseEvent move(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QList<ZQGlyph *> hits = m.glyphs->items(&move);
                std::vector<std::pair<double, int>> ranked;
                for (ZQGlyph *g : hits) ranked.push_back({nearest(g, p), g->getIndex()});
                std::sort(ranked.begin(), ranked.end());
                *margin = ranked.size() < 2 ? 0.0 : ranked[1].first - ranked[0].first;
                return ranked.size() < 2 ? -1 : ranked[0].second;
            };
            // Places over two glyphs or more where the nearest is plain.
            std::vector<std::pair<QPointF, int>> places;
            std::uniform_int_distribution<int> pick(0, m.glyphs->par.glyphs.size() - 1);
            std::uniform_real_distribution<double> across(box_left + 20, box_right - 20), jitter(-3.0, 3.0);
            for (int tries = 0; tries < 3000 && places.size() < 3; tries++) {
                ZQGlyph *g = m.glyphs->par.glyphs.at(pick(rng));
                double wx, wy, px, py;
                m.vp->getWcoords(across(rng), 100, &wx, &wy, 1, 0);
                m.vp->getPcoords(g->par.x + 360.0 * std::round((wx - g->par.x) / 360.0), g->par.y, &px, &py, 0, 0);
                const QPointF p(px + jitter(rng), py + jitter(rng));
                if (p.x() < box_left + 5 || p.x() > box_right - 5) continue;
                double margin = 0.0, next_margin = 0.0;
                const int here = expected(p, &margin);
                if (here < 0 || margin < 0.25) continue;
                if (expected(p + QPointF(1, 0), &next_margin) != here || next_margin < 0.25) continue;
                places.push_back({p, here});
            }
            ASSERT_GE(places.size(), 3u) << projection << " " << turns;
            for (int tiles : {0, 1}) {
                for (const auto &place : places) {
                    m.glyphs->par.selected = -1;
                    m.glyphs->par.mode = ZQ_GLYPHS_MODE_SHOW;
                    m.at(turns, tiles);
                    std::vector<int> hovered;
                    for (int i = 0; i < 4; i++) {
                        const QPointF at = place.first + QPointF(i % 2, 0);
                        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                        m.glyphs->processEvent(ZQ_EVENT_MOUSEMOVE, &move);
                        m.at(turns, tiles);
                        hovered.push_back(m.glyphs->par.selected);
                    }
                    for (size_t i = 0; i < hovered.size(); i++)
                        EXPECT_EQ(hovered[i], place.second)
                            << projection << " " << turns << " tiles " << tiles << " move " << i << " at "
                            << place.first.x() << "," << place.first.y();
                }
            }
            m.glyphs->par.selected = -1;
        }
    }
}

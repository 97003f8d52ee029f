// Images of ours whose pixels find no memory: Qt hands back a null image
// (or a pixmap with no pixels behind it) and throws nothing, so each place
// that makes one checks it and ends the drawing as on any failed
// allocation, or hands back a null image its caller sees, or draws another
// way, rather than drawing nothing uncounted or reading pixels that are not
// there. Run with the allocator stand-in preloaded (every block above a
// size, or one block of a size range, failing while armed); disabled in the
// plain run, where nothing can fail.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../../support/fail_alloc_controls.h"

#include "ZQGlyph.h"
#include "ZQGlyphSymbols.h"
#include "ZQGlyphs.h"
#include "ZQMap.h"
#include "ZQMapLayer.h"
#include "ZQTaskbar.h"
#include "ZQTextPopup.h"
#include "ZQ_DrawingShort.h"
#include "ZQ_PainterSetup.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

using failalloc::control_f;

// Blocks above this many bytes fail while armed; every image below is
// made far larger, every other block it takes far smaller.
const long ABOVE = 1 << 20;

// One making of an image: what it gives, "threw", "null" (a null image
// handed back) or "made" (pixels there to draw with), and what it must
// give armed.
struct Case {
    const char *what;
    std::function<std::string()> make;
    const char *armed;
};

std::string made_or_null(bool null) { return null ? "null" : "made"; }

// "threw" when the drawing ended as on a failed allocation, else "made".
std::string threw_or_made(const std::function<void()> &draw)
{
    try {
        draw();
    } catch (const std::bad_alloc &) {
        return "threw";
    }
    return "made";
}

TEST(ImagesShortOfMemory, DISABLED_EachImageOfOursSaysSoWhenItFindsNoMemory)
{
    zqtest::ensureApplication();
    const failalloc::StandIn standIn;
    const control_f arm = standIn.arm, disarm = standIn.disarm, failed = standIn.failed;
    ASSERT_NE(arm, nullptr) << "the allocator stand-in is not preloaded";

    // A tile of turns of a map or of glyphs, made before the shortage.
    const QImage tile(2400, 600, QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(tile.isNull());
    QImage page(64, 64, QImage::Format_ARGB32_Premultiplied);
    QString long_text;
    for (int i = 0; i < 120; i++) long_text += QString("line %1 of the pop-up ").arg(i) + QString(120, 'o') + "\n";
    QColor yellow("lightyellow");

    const Case cases[] = {
        // The canvas the glyph symbols blend into: no pixels to blend into.
        {"glyph symbols' canvas",
         [] {
             return threw_or_made([] { ZQGlyphSymbols symbols(QPainter::Antialiasing, QRect(0, 0, 1531, 1499)); });
         },
         "threw"},
        // One turn of a tile copied for a print's pattern: the pattern
        // would fill nothing.
        {"a print's pattern of turns",
         [&] {
             QPainter painter(&page);
             return threw_or_made(
                 [&] { ZQ_paper_fill_turns(&painter, tile, 0.0, 1200.0, 1.0, 0.0, 0.0, QRectF(0, 0, 64, 64)); });
         },
         "threw"},
        // A text pop-up's pixmap: no painter becomes active on it, and it
        // is handed back null for the drawing to see.
        {"a text pop-up's pixmap",
         [&] {
             std::unique_ptr<QPixmap> pixmap(ZQTextPopup::makePixmap(long_text, &yellow, nullptr, 1.0));
             return made_or_null(pixmap->isNull());
         },
         "null"},
    };
    setenv("QV_FAIL_ALLOC_ABOVE", std::to_string(ABOVE).c_str(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        arm();
        const std::string outcome = c.make();
        disarm();
        EXPECT_GT(failed(), 0) << "nothing was large enough to fail";
        EXPECT_EQ(outcome, c.armed);
        // Unarmed (afterwards: the canvas is kept for the next of its size),
        // the same making has its pixels.
        EXPECT_EQ(c.make(), "made");
    }
    unsetenv("QV_FAIL_ALLOC_ABOVE");
}

bool have_maps()
{
    const char *root = getenv("QUORVANE");
    return root != nullptr &&
           access((std::string(root) + "/data/maps/zmd/bluemarble.world.200407.v01.grid.zmd").c_str(), R_OK) == 0;
}

// A window to print: a viewport with glyphs, a map or a text pop-up on it.
struct Scene {
    std::unique_ptr<ZQViewport> vp;
    ZQGraphicsContext gc;
    ZQGlyphs *glyphs = nullptr;
    ZQMap *map = nullptr;
    std::unique_ptr<ZQTextPopup> popup;

    ~Scene()
    {
        popup.reset();
        delete glyphs;
        delete map;
    }
    // Makes the images the next print paints into, before any shortage:
    // the picture's own pixels are the test's, not the window's.
    void ready()
    {
        if (!vp->testAttribute(Qt::WA_WState_Created)) vp->winId();
        next = QImage(vp->size(), QImage::Format_ARGB32);
        next.fill(Qt::gray);
        if (popup != nullptr) {
            next_window = QImage(ZQTextPopup::boxSize(popup->par.text, vp.get()), QImage::Format_ARGB32);
            next_window.fill(Qt::gray);
        }
    }
    // Printed through QWidget::grab, whose pixmap is made as the print
    // starts, rather than onto the test's own image.
    bool grab = false;
    // The viewport's picture; with a pop-up, the picture of its window
    // (which the viewport's paint opens).
    QImage print()
    {
        if (grab) return vp->grab().toImage();
        QImage picture = std::move(next);
        vp->render(&picture);
        if (popup == nullptr) return picture;
        if (popup->par.widget == nullptr) return QImage();
        picture = std::move(next_window);
        popup->par.widget->render(&picture);
        return picture;
    }
    QImage next, next_window;
    // How many items of the last paint drew their turns from a tile.
    int tiled() const
    {
        int n = glyphs != nullptr && glyphs->drawn_tiled;
        if (map != nullptr)
            for (ZQMapLayer *layer : map->par.layers) n += layer->drawn_tiled;
        return n;
    }
};

// A cylindrical map 620 x 260 (plot box 590 x 240) showing the turns given.
std::unique_ptr<Scene> wideMap(const char *turns)
{
    std::unique_ptr<Scene> s(new Scene);
    s->vp.reset(new ZQViewport(nullptr, 0, 0));
    s->vp->resize(620, 260);
    s->vp->configure("mleft", "17", "mright", "13", "mbottom", "9", "mtop", "11", NULL);
    s->vp->configure("map", "geog", "latr", "0", "lonr", "0", "fill", "white", "fill_frame", "white", NULL);
    s->vp->configure("range", QByteArray::number(360.0 * atof(turns), 'g', 17).constData(), NULL);
    s->vp->setScales();
    return s;
}

// Glyphs of many colours, sizes and opacities at random places of the
// scene's view (x and y from 0 to 100 scaled as given).
void addGlyphs(Scene *s, int n, double size_from, double size_to, double x0, double xs, double y0, double ys)
{
    s->glyphs = new ZQGlyphs(s->vp.get(), nullptr);
    s->glyphs->setShapeDefault(ZQ_SYMBOL_CIRCLE);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < n; i++) {
        QString e = QString("e%1").arg(i);
        s->gc.setGcItem(e + ":fill", ZQ_GC_FILL_COLOR, QColor::fromHsl((i * 37) % 360, 255, 120 + i % 80), 0);
        s->gc.setGcItem(e + ":outline", ZQ_GC_PEN_COLOR, QColor(0, 0, 0, 160), 0);
        s->gc.setGcItem(e + ":width", ZQ_GC_LINE_WIDTH, i % 3 == 0 ? 1.5 : 0.5, 0);
        s->gc.setGcItem(e + ":opacity", ZQ_GC_OPACITY, 0.5 + 0.05 * (i % 11), 0);
        ZQGlyph *g = new ZQGlyph(s->vp.get(), s->glyphs);
        g->setPosition(x0 + xs * unit(rng), y0 + ys * unit(rng));
        g->setSize(size_from + (size_to - size_from) * unit(rng));
        g->setGlyph(i % 2 ? ZQ_SYMBOL_CIRCLE : ZQ_SYMBOL_DIAMOND, nullptr, s->gc.getGc(e));
    }
}

// A world map of the build's map data, 600 x 400, in its default layers
// or its vector base map, showing the turns given.
std::unique_ptr<Scene> worldMap(const char *turns, bool vector)
{
    std::unique_ptr<Scene> s(new Scene);
    s->vp.reset(new ZQViewport(nullptr, 0, 0));
    s->vp->resize(600, 400);
    const QByteArray range = QByteArray::number(360.0 * atof(turns), 'g', 17);
    s->vp->configure("map", "geog", "latr", "0", "lonr", "0", "range", range.constData(), NULL);
    s->map = new ZQMap(s->vp.get(), 0, 0, nullptr);
    s->map->setDefaults();
    // The projection button's start state is put back to the test's own.
    s->vp->configure("map", "geog", "latr", "0", "lonr", "0", "range", range.constData(), NULL);
    if (vector) s->map->getTaskbar()->setState("basemap:vector");
    return s;
}

// An azimuthal map 600 x 400 whose one layer is the shading veil, on its
// own named layer.
std::unique_ptr<Scene> shadeMap()
{
    std::unique_ptr<Scene> s(new Scene);
    s->vp.reset(new ZQViewport(nullptr, 0, 0));
    s->vp->resize(600, 400);
    s->vp->configure("mleft", "20", "mright", "20", "mtop", "20", "mbottom", "20", "fill", "white", NULL);
    s->map = new ZQMap(s->vp.get(), 0, 0, nullptr);
    s->map->configure("projection", "edp", "maplayer_definitions",
                      "maplayer_definitions &Arr{\n shade &Arr{\n type shade\n proj edp\n zq_layer v\n"
                      " opacity 1.0\n }\n}\n",
                      "maplayers", "maplayers &Tbl{\n shade\n}\n", NULL);
    return s;
}

// Pixels that differ between two pictures (all of them when their sizes
// differ).
long differing(const QImage &a, const QImage &b)
{
    if (a.size() != b.size()) return (long)a.width() * a.height() + 1;
    long n = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// A text pop-up's box made while one block of the larger ones its
// measure and drawing take (its text's copies, its layout, its pixmap)
// finds no memory, the Nth of them for every N up to the last: the making
// throws, or hands back a null pixmap (counted short, so that a print is
// refused and the window makes it again when memory is back), or the
// same box as without the shortage; never a box measured or drawn cut,
// uncounted (Qt's layout that finds no memory measures the text as
// nothing and throws nothing).
TEST(ImagesShortOfMemory, DISABLED_APopupBoxIsWholeOrSaysItIsShort)
{
    zqtest::ensureApplication();
    const failalloc::StandIn standIn;
    ASSERT_NE(standIn.arm, nullptr) << "the allocator stand-in is not preloaded";
    QString text;
    for (int i = 0; i < 25; i++) text += QString("line %1 of the pop-up ").arg(i) + QString(100, 'o') + "\n";
    QColor yellow("lightyellow");
    auto make = [&] { return std::unique_ptr<QPixmap>(ZQTextPopup::makePixmap(text, &yellow, nullptr, 1.0)); };
    const QImage without = make()->toImage();
    ASSERT_FALSE(without.isNull());
    std::map<std::string, int> outcomes;
    for (int n = 1; n <= 400; n++) {
        SCOPED_TRACE(n);
        const unsigned long short_before = ZQ_drawings_short();
        std::unique_ptr<QPixmap> pixmap;
        bool threw = false;
        standIn.oneBlockShort("4096", nullptr, std::to_string(n).c_str(), [&] {
            try {
                pixmap = make();
            } catch (const std::bad_alloc &) {
                threw = true;
            }
        });
        if (standIn.failed() == 0) break;
        const QImage armed = threw ? QImage() : pixmap->toImage();
        const std::string outcome = threw ? "threw" : armed.isNull() ? "null" : armed == without ? "same" : "cut";
        EXPECT_NE(outcome, "cut") << differing(armed, without) << " pixels differ";
        if (ZQ_drawings_short() != short_before) outcomes["counted"]++;
        outcomes[outcome]++;
        // Memory back, the box is whole.
        EXPECT_TRUE(make()->toImage() == without);
    }
    // The steps reached the text's layouts, whose loss is counted.
    EXPECT_GT(outcomes["counted"], 0);
}

// One image of ours made while one block of its size finds no memory: the
// block numbered N among those of the size range fails, for every N up to
// the last such block the print makes. Each print then is counted short
// ("short": the window's print is refused, its screen drawn again), is
// drawn another way to the same picture ("turn by turn": tiles given up,
// the layers drawn so kept as they are), or shows the same picture
// ("same": a pop-up's window opened without its pixmap makes it again as
// it paints, the first block of its size); never drawn with parts missing
// uncounted ("cut"). Some N must reach the image the row is about. The
// next print of the same window, memory back, is the picture of one made
// without a shortage, pixel for pixel. A fresh window for each N: the
// images are made at a window's first print, and kept.
struct OneBlockCase {
    const char *what;
    std::function<std::unique_ptr<Scene>()> make;
    unsigned long from, to;  // bytes of the blocks failing
    const char *reached;     // what the image of the row gives when it fails
    bool needs_maps;
};

TEST(ImagesShortOfMemory, DISABLED_OneBlockShortIsCountedOrDrawnOtherwiseAndThePrintAfterIsAsWithout)
{
    zqtest::ensureApplication();
    const failalloc::StandIn standIn;
    const control_f arm = standIn.arm, disarm = standIn.disarm, failed = standIn.failed;
    ASSERT_NE(arm, nullptr) << "the allocator stand-in is not preloaded";

    // The pop-up's text: its pixmap is of a size no other block of the
    // print has.
    QString text;
    for (int i = 0; i < 9; i++) text += QString("line %1 of the pop-up, longer than the rest\n").arg(i);
    text += "end";

    const OneBlockCase cases[] = {
        // The scratch image a glyph's mask is drawn in (larger than its
        // smallest size, so that it is made for these glyphs).
        {"a glyph mask's scratch image",
         [] {
             std::unique_ptr<Scene> s(new Scene);
             s->vp = percentViewport();
             addGlyphs(s.get(), 12, 70.0, 90.0, 10.0, 80.0, 10.0, 80.0);
             s->glyphs->par.symbol_images = 2;
             return s;
         },
         16 * 1024 + 1, 100 * 1000, "short", false},
        // Glyphs wider than their copies lie apart, drawn as bands into a
        // column of the plot box's height.
        {"a glyph band column",
         [] {
             std::unique_ptr<Scene> s = wideMap("250");
             addGlyphs(s.get(), 60, 3.0, 12.0, -180.0, 360.0, -75.0, 150.0);
             s->glyphs->par.tiles = 0;
             s->glyphs->par.symbol_images = 1;
             return s;
         },
         240 * 4, 240 * 4, "short", false},
        // A turn of glyphs drawn once into a tile.
        {"a tile of glyph turns",
         [] {
             std::unique_ptr<Scene> s = wideMap("3.7");
             addGlyphs(s.get(), 300, 3.0, 30.0, -180.0, 360.0, -75.0, 150.0);
             s->glyphs->par.tiles = 1;
             return s;
         },
         20 * 1000, 400 * 1000, "turn by turn", false},
        // A turn of a map's vector layers drawn once into a tile.
        {"a tile of map turns",
         [] {
             std::unique_ptr<Scene> s = worldMap("3.7", true);
             s->map->par.tiles = 1;
             return s;
         },
         50 * 1000, 700 * 1000, "turn by turn", true},
        // The relief's image of the plot box.
        {"a map's relief",
         [] { return worldMap("1", false); },
         100 * 1000, 2000 * 1000, "short", true},
        // The points of a vector layer's lines, held while each is drawn:
        // at this range the first line drawn has 1,012 points (its x and
        // its y 8,112 bytes each, a size no other block of the print has).
        {"a map's vector lines' points",
         [] {
             std::unique_ptr<Scene> s = worldMap("3.7", true);
             s->map->par.tiles = 0;
             return s;
         },
         8112, 8112, "short", true},
        // The shading veil's image of the plot box (560 x 360).
        {"a map's shade",
         [] { return shadeMap(); },
         560 * 360 * 4, 560 * 360 * 4, "short", false},
        // The pixmap a map's window is grabbed into (its layers' pixmaps
        // are of the same size): a paint that cannot start leaves what
        // its layers drew unshown, to be drawn afresh, not over.
        {"a map's grabbed window",
         [] {
             std::unique_ptr<Scene> s = worldMap("1", false);
             s->grab = true;
             return s;
         },
         600 * 400 * 4, 600 * 400 * 4, "short", true},
        // A text pop-up's window, whose pixmap is made as it opens.
        {"a text pop-up's window",
         [&] {
             std::unique_ptr<Scene> s(new Scene);
             s->vp = percentViewport();
             s->vp->configure("fill_frame", "white", NULL);
             s->vp->show();
             s->popup.reset(new ZQTextPopup(s->vp.get()));
             s->popup->configure("text", text.toUtf8().constData(), "position", "100 80", "timeout", "0", NULL);
             return s;
         },
         0, 0, "same", false},
    };
    for (const OneBlockCase &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_maps && !have_maps()) {
            printf("%s: skipped, no map data in the build tree\n", c.what);
            continue;
        }
        std::unique_ptr<Scene> first = c.make();
        first->ready();
        const QImage without = first->print();
        const int tiled_without = first->tiled();
        ASSERT_FALSE(without.isNull());
        unsigned long from = c.from, to = c.to;
        if (from == 0) {
            // The pop-up's pixmap: its box's size in bytes.
            const QSize box = ZQTextPopup::boxSize(text, first->vp.get());
            from = to = (unsigned long)box.width() * box.height() * 4;
        }
        first.reset();
        // The box's two columns along each side: a copy cut by a side is
        // drawn there turn by turn, not from a tile.
        auto sides_as = [](QImage picture, const QImage &like, const ZqViewport &r) {
            const int left = r.mleft, right = r.mleft + zq_plot_span(r.display_width, r.mleft, r.mright) - 1;
            for (int y = 0; y < picture.height(); y++)
                for (int x : {left, left + 1, right - 1, right})
                    if (x >= 0 && x < picture.width()) picture.setPixel(x, y, like.pixel(x, y));
            return picture;
        };
        setenv("QV_FAIL_ALLOC_FROM", std::to_string(from).c_str(), 1);
        setenv("QV_FAIL_ALLOC_TO", std::to_string(to).c_str(), 1);
        int reached = 0;
        for (int n = 1; n <= 200; n++) {
            SCOPED_TRACE(n);
            std::unique_ptr<Scene> s = c.make();
            s->ready();
            setenv("QV_FAIL_ALLOC_NTH", std::to_string(n).c_str(), 1);
            const unsigned long short_before = ZQ_drawings_short();
            arm();
            const QImage armed = s->print();
            const int tiled = s->tiled();
            disarm();
            if (failed() == 0) break;
            std::string outcome;
            if (ZQ_drawings_short() != short_before)
                outcome = "short";
            else if (armed == without)
                outcome = "same";
            else if (tiled < tiled_without &&
                     blurredDifferences(sides_as(armed, without, s->vp->par), without, 64) == 0)
                outcome = "turn by turn";
            else
                outcome = "cut";
            EXPECT_NE(outcome, "cut") << differing(armed, without) << " pixels differ";
            if (outcome == c.reached) reached++;
            // A layer drawn turn by turn is kept as it was drawn.
            s->ready();
            const unsigned long short_after = ZQ_drawings_short();
            const QImage after = s->print();
            // Memory back, nothing is left to count short.
            EXPECT_EQ(ZQ_drawings_short(), short_after) << "after " << outcome;
            EXPECT_TRUE(differing(after, without) == 0 || (outcome == "turn by turn" && differing(after, armed) == 0))
                << "after " << outcome << ": " << differing(after, without) << " pixels differ";
        }
        EXPECT_GT(reached, 0) << "no block of the range was the image's";
    }
    unsetenv("QV_FAIL_ALLOC_FROM");
    unsetenv("QV_FAIL_ALLOC_TO");
    unsetenv("QV_FAIL_ALLOC_NTH");
}

}  // namespace

// Polypoints on an offscreen viewport: points and labels from vectors,
// the label syntax (per-point fill, outline, size, symbol and beach balls),
// style keys that change existing points in place, the settings messages,
// point lists only from code in this process, and the glyph callback.
#include <gtest/gtest.h>
#include <errno.h>

#include <QImage>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ZQGlyphs.h"
#include "ZQPolypoint.h"
#include "ZQViewport.h"
#include "ZQ_InProcessAddress.h"
#include "support_input.h"
#include "support_viewport.h"
#include "zelkutil.h"

using namespace zqtest;

namespace {

struct Point {
    double x, y;
    const char *label;
};

// A first-generation vector of points with labels (null: none); ny 2, the
// second column is y + 10.
std::string makeVector(const std::vector<Point> &points)
{
    char h[32] = "";
    zuvector_create((int)points.size(), 2, nullptr, h);
    for (const Point &p : points) {
        double y[2] = {p.y, p.y + 10};
        zuvector_append(h, -1, p.x, y, p.label);
    }
    return h;
}

struct Fixture {
    std::unique_ptr<ZQViewport> vp = percentViewport();
    ZQPolypoint *pp = nullptr;
    Fixture()
    {
        pp = new ZQPolypoint(vp.get());
        takeErrors();
    }
    ~Fixture()
    {
        delete pp;
    }
    int set(const char *key, const char *value)
    {
        return pp->configure(key, value, (char *)nullptr);
    }
    std::string print(const char *key)
    {
        for (ZU_ConfigureSpec *s = ZQPolypoint::configSpecs; strcmp(s->type, "end") != 0; s++)
            if (strcmp(s->name, key) == 0 && s->customPtr && s->customPtr->printProc) {
                char *text = s->customPtr->printProc(s, s->customPtr->clientData, (char *)&pp->par, 0, pp);
                std::string result = text ? text : "";
                free(text);
                return result;
            }
        return "?";
    }
    ZQGlyph *glyph(int i)
    {
        return pp->par.glyphs->par.glyphs.at(i);
    }
};

bool isColour(QRgb p, QRgb want)
{
    return near(p, want, 40);
}

TEST(Polypoint, LabelsDrawRedTriangleBlueSquareAndBeachBall)
{
    Fixture f;
    std::string h = makeVector({{20, 50, "A {f=red sz=24 sy=triangle}"},
                                {50, 50, "B{o=blue f=white sz=30}"},
                                {80, 50, " {sy=bb,0,0,0,1,0,0 sz=80 f=white n=black}"},
                                {50, 15, nullptr}});
    ASSERT_EQ(f.set("color_fill", "green"), 0);
    ASSERT_EQ(f.set("linewidth", "3"), 0);
    ASSERT_EQ(f.set("vector", h.c_str()), 0) << takeErrors();
    ASSERT_EQ(f.pp->par.glyphs->par.glyphs.size(), 4);
    EXPECT_STREQ(f.glyph(0)->par.label, "A");
    EXPECT_STREQ(f.glyph(1)->par.label, "B");
    EXPECT_EQ(f.glyph(2)->par.label, nullptr);
    EXPECT_EQ(f.glyph(3)->par.label, nullptr);

    QImage img = render(f.vp.get());
    // Red triangle: its centre is red, above its apex is not.
    EXPECT_TRUE(isColour(img.pixel(percentPixel(20, 50) + QPoint(0, 3)), qRgb(255, 0, 0)));
    EXPECT_FALSE(isColour(img.pixel(percentPixel(20, 50) + QPoint(0, -16)), qRgb(255, 0, 0)));
    // Square of 30 pixels: white inside, blue on its left edge.
    EXPECT_TRUE(isColour(img.pixel(percentPixel(50, 50)), qRgb(255, 255, 255)));
    EXPECT_TRUE(isColour(img.pixel(percentPixel(50, 50) + QPoint(-15, 0)), qRgb(0, 0, 255)));
    // Strike-slip beach ball: upper right filled black, upper left white.
    QPoint bb = percentPixel(80, 50);
    EXPECT_TRUE(isColour(img.pixel(bb + QPoint(15, -15)), qRgb(0, 0, 0)));
    EXPECT_TRUE(isColour(img.pixel(bb + QPoint(-15, -15)), qRgb(255, 255, 255)));
    // The plain point: the polypoint's green square of 5 pixels.
    EXPECT_TRUE(isColour(img.pixel(percentPixel(50, 15)), qRgb(0, 128, 0)));

    // Style keys change existing points in place; an empty size hides the
    // points without a size of their own.
    ASSERT_EQ(f.set("color_fill", "#ff00ff"), 0);
    ASSERT_EQ(f.set("size", ""), 0);
    img = render(f.vp.get());
    EXPECT_FALSE(isColour(img.pixel(percentPixel(50, 15)), qRgb(255, 0, 255)));
    EXPECT_FALSE(isColour(img.pixel(percentPixel(50, 15)), qRgb(0, 128, 0)));
    EXPECT_TRUE(isColour(img.pixel(percentPixel(20, 50) + QPoint(0, 3)), qRgb(255, 0, 0)));
    ASSERT_EQ(f.set("size", "12"), 0);
    img = render(f.vp.get());
    EXPECT_TRUE(isColour(img.pixel(percentPixel(50, 15)), qRgb(255, 0, 255)));
    // The fill reset: unfilled, printed NONE.
    ASSERT_EQ(f.set("color_fill", nullptr), 0);
    EXPECT_EQ(f.print("color_fill"), "NONE");
    img = render(f.vp.get());
    EXPECT_TRUE(isColour(img.pixel(percentPixel(50, 15)), qRgb(255, 255, 255)));
}

// Pixels of the image within rect whose colour is near want.
int countNear(const QImage &img, QRect rect, QRgb want, int tolerance = 60)
{
    int n = 0;
    rect = rect.intersected(img.rect());
    for (int y = rect.top(); y <= rect.bottom(); y++)
        for (int x = rect.left(); x <= rect.right(); x++) n += near(img.pixel(x, y), want, tolerance);
    return n;
}

// The label box of a glyph: right of and above its symbol, where the text's
// baseline sits one pixel above the symbol's top edge.
QRect labelBox(ZQGlyph *g, double size)
{
    int h = (int)(size / 2);
    return QRect((int)g->par.pixel_x + h + 3, (int)g->par.pixel_y - h - 16, 30, 14);
}

TEST(Polypoint, LabelsTakeTheTextColourNotTheLastShapesPen)
{
    // A beach ball ends with its quadrant path, whose outline is off by
    // default; a square ends with its own outline colour. Either pen left
    // behind must not style the label.
    struct Case {
        const char *label;
        double size;
        const char *outline;
        const char *text;  // color_text; null keeps the default black
        QRgb want;
    };
    const Case cases[] = {
        {"BB {sy=bb,0,0,0,1,0,0 sz=40 f=white n=black}", 40, "#000000", "red", qRgb(255, 0, 0)},
        {"BB {sy=bb,0,0,0,1,0,0 sz=40 f=white n=black}", 40, "#000000", nullptr, qRgb(0, 0, 0)},
        {"QQ {sz=20 f=white}", 20, "#00ff00", "blue", qRgb(0, 0, 255)},
    };
    for (const Case &c : cases) {
        Fixture f;
        ASSERT_EQ(f.set("linewidth", "3"), 0);
        ASSERT_EQ(f.set("color_outline", c.outline), 0);
        if (c.text != nullptr) {
            ASSERT_EQ(f.set("color_text", c.text), 0);
        }
        std::string h = makeVector({{40, 40, c.label}});
        ASSERT_EQ(f.set("vector", h.c_str()), 0) << takeErrors();
        QImage img = render(f.vp.get());
        QRect box = labelBox(f.glyph(0), c.size);
        EXPECT_GT(countNear(img, box, c.want), 5) << c.label << " " << (c.text ? c.text : "default");
        // Nothing of the symbol's outline colour in the label.
        if (strcmp(c.outline, "#000000") != 0) {
            EXPECT_EQ(countNear(img, box, QColor(c.outline).rgb()), 0) << c.label;
        }
    }
}

// A painter on a layer has no direction of its own: a label starting
// with right-to-left words was laid out the other way there than on the
// screen. Drawn on a layer, each label gives the screen's pixels.
TEST(Polypoint, LabelsOnALayerAreLaidOutAsOnTheScreen)
{
    const char *labels[] = {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d abc", "abc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
                            "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 xyz 12"};
    for (const char *label : labels) {
        QImage drawn[2];
        for (int layered = 0; layered < 2; layered++) {
            Fixture f;
            std::string h = makeVector({{30, 50, label}});
            ASSERT_EQ(f.set("vector", h.c_str()), 0) << takeErrors();
            if (layered) f.pp->setLayer("L");
            drawn[layered] = render(f.vp.get());
        }
        ASSERT_EQ(drawn[0].size(), drawn[1].size());
        long differ = 0;
        for (int y = 0; y < drawn[0].height(); y++)
            for (int x = 0; x < drawn[0].width(); x++) differ += !near(drawn[0].pixel(x, y), drawn[1].pixel(x, y), 40);
        // A layer's pixmap is laid over the screen's: a few edge pixels
        // of shaped letters may blend otherwise; the other way round a
        // few hundred differ.
        EXPECT_LE(differ, 8) << label;
    }
}

TEST(Polypoint, SymbolImagesDrawWhatThePathsDraw)
{
    // Every symbol, outlines thin and wide, fills, beach balls, see-through
    // points and labels; drawn once from the shared symbol images and once
    // path by path. On half pixels (x in sixths, y in fifths of the percent
    // viewport) the images sit exactly where the paths do and only rounding
    // may differ; elsewhere a symbol moves by at most a quarter pixel, which
    // shows on antialiased edges only (most on thin slanted lines).
    const char *styles[] = {
        "A {f=red sz=12 sy=triangle}",         "{f=#00ff00 o=blue sz=9 sy=star}",
        "{sy=bb,0,0,0,1,0,0 sz=30 f=white n=black}", "{sz=7 sy=cross o=#ff00ff}",
        "{sz=6 sy=x}",                          "B {sz=10 sy=circle f=#123456}",
        "{sz=8 sy=diamond f=yellow}",           "{sy=point sz=4}",
        nullptr,                                "{f=#80ff8000 sz=14 sy=square}",
    };
    struct Setting {
        bool halves;
        const char *linewidth;
        const char *opacity;
    };
    const Setting settings[] = {
        {true, "0.5", "1.0"}, {true, "2.5", "0.6"}, {false, "0.5", "1.0"}, {false, "2.5", "0.6"}};
    for (const Setting &setting : settings) {
        std::vector<Point> points;
        for (int i = 0; i < 120; i++) {
            double x = 3.0 + fmod(i * 7.37, 94.0), y = 3.0 + fmod(i * 3.91 + i * i * 0.013, 94.0);
            if (setting.halves) x = std::round(x * 6) / 6, y = std::round(y * 5) / 5;
            points.push_back({x, y, styles[i % 10]});
        }
        std::string h = makeVector(points);
        Fixture f;
        ASSERT_EQ(f.set("color_fill", "#3366cc"), 0);
        ASSERT_EQ(f.set("color_text", "#aa0000"), 0);
        ASSERT_EQ(f.set("linewidth", setting.linewidth), 0);
        ASSERT_EQ(f.set("opacity", setting.opacity), 0);
        ASSERT_EQ(f.set("vector", h.c_str()), 0) << takeErrors();
        QImage images = render(f.vp.get());
        ASSERT_FALSE(f.glyph(0)->par.centres.isEmpty()) << "symbol images not used";
        f.pp->par.glyphs->par.symbol_images = 0;
        QImage paths = render(f.vp.get());
        ASSERT_TRUE(f.glyph(0)->par.centres.isEmpty());
        ASSERT_EQ(images.size(), paths.size());
        const PictureDifference diff = pictureDifference(images, paths);
        const int worst = diff.worst, inked = diff.inked;
        const long total = diff.total;
        std::string what = std::string(setting.halves ? "halves " : "anywhere ") + setting.linewidth;
        ASSERT_GT(inked, 3000) << what;
        if (setting.halves) {
            // Symbols smaller than a pixel centred on a pixel corner may
            // round their four pixels a little differently.
            EXPECT_LE(worst, 16) << what;
        } else {
            // A whole pixel off, or a wrong colour or opacity, changes
            // every edge by far more.
            EXPECT_LE(worst, 192) << what;
            EXPECT_LT(total, 8L * inked) << what << ", inked " << inked << ", worst " << worst << ", total " << total;
        }
        // The images' glyphs are hit where they are drawn.
        ZQGlyph *g = f.glyph(9);
        render(f.vp.get());
        f.pp->par.glyphs->par.symbol_images = 1;
        render(f.vp.get());
        QMouseEvent at(QEvent::MouseMove, QPointF(g->par.pixel_x, g->par.pixel_y), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
        QMouseEvent off(QEvent::MouseMove, QPointF(g->par.pixel_x + 9, g->par.pixel_y), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier);
        EXPECT_TRUE(g->contains(&at)) << what;
        EXPECT_FALSE(g->contains(&off)) << what;
    }
}

TEST(Polypoint, LabelSyntaxCases)
{
    struct Case {
        const char *label;
        const char *text;  // null: no label
        int code;          // symbol code of the glyph
        double size;       // size input; 0 the default
        int lists;
        const char *errors;
    };
    const Case cases[] = {
        {"A {f=red sz=8 sy=triangle}", "A", ZQ_SYMBOL_TRIANGLE, 8, 1, ""},
        {"B{o=blue}", "B", ZQ_SYMBOL_DEFAULT, 0, 1, ""},
        {"C {f=red", "C {f=red", ZQ_SYMBOL_DEFAULT, 0, 1, ""},
        {" {sy=circle}", nullptr, ZQ_SYMBOL_CIRCLE, 0, 1, ""},
        {"D {sy=bb,1,2,3,4,5}", "D", ZQ_SYMBOL_DEFAULT, 0, 1, ""},
        {"E {sy=bb,0,0,0,1,0,0,7}", "E", ZQ_SYMBOL_BEACHBALL, 0, 2, ""},
        {"F {sy=bb,0,0,,0,1,0,0}", "F", ZQ_SYMBOL_BEACHBALL, 0, 2, ""},
        {"G {sy=hexagon sz=0}", "G", ZQ_SYMBOL_DEFAULT, 0, 1, ""},
        {"H {sz=abc sy=star}", "H", ZQ_SYMBOL_DEFAULT, 0, 1, "polypoint_parse_label: strtod() error.\n"},
        {"I {f=nocolour o=nocolour}", "I", ZQ_SYMBOL_DEFAULT, 0, 1, ""},
    };
    for (const Case &c : cases) {
        Fixture f;
        ZQGlyphs *glyphs = new ZQGlyphs(f.vp.get(), nullptr);
        glyphs->setShapeDefault(ZQ_SYMBOL_SQUARE);
        ZQGlyph *g = new ZQGlyph(f.vp.get(), glyphs);
        g->setSize(0);  // as a point of a vector starts
        std::vector<char> label(c.label, c.label + strlen(c.label) + 1);
        int rc = polypoint_parse_label(label.data(), g, f.pp->par.gc);
        EXPECT_EQ(rc, c.errors[0] ? -1 : 0) << c.label;
        std::string errors = takeErrors();
        EXPECT_EQ(errors.substr(0, std::min(errors.size(), strlen(c.errors) ? strlen(c.errors) - 1 : 0)),
                  std::string(c.errors).substr(0, strlen(c.errors) ? strlen(c.errors) - 1 : 0))
            << c.label;
        EXPECT_EQ(errors.empty(), c.errors[0] == '\0') << c.label;
        if (c.text == nullptr)
            EXPECT_EQ(g->par.label, nullptr) << c.label;
        else
            EXPECT_STREQ(g->par.label, c.text) << c.label;
        int code = -1;
        ZQGraphicsContext::getValue(&g->par.symbol, &code);
        EXPECT_EQ(code, c.code) << c.label;
        EXPECT_EQ(g->par.size.coding_input, (float)c.size) << c.label;
        EXPECT_EQ(g->par.contexts.size(), c.lists) << c.label;
        delete glyphs;
    }

    // Two fills: both are added behind the polypoint's own, the last wins;
    // the polypoint's own contexts are untouched.
    Fixture f;
    ZQGlyphs *glyphs = new ZQGlyphs(f.vp.get(), nullptr);
    ZQGlyph *g = new ZQGlyph(f.vp.get(), glyphs);
    char two[] = "P {f=red f=blue}";
    int before = f.pp->par.gc->getGc("default")->size();
    EXPECT_EQ(polypoint_parse_label(two, g, f.pp->par.gc), 0);
    EXPECT_EQ(f.pp->par.gc->getGc("default")->size(), before);
    ASSERT_EQ(g->par.contexts.at(0)->size(), before + 2);
    QColor *last = (QColor *)g->par.contexts.at(0)->last().params->value.pointer;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, QColor(Qt::blue));

    // A label of 9000 characters keeps its first 8191.
    std::string longLabel(9000, 'x');
    EXPECT_EQ(polypoint_parse_label(&longLabel[0], g, f.pp->par.gc), 0);
    EXPECT_EQ(strlen(g->par.label), 8191u);
    delete glyphs;
}

TEST(Polypoint, SettingsMessagesAndPrints)
{
    Fixture f;
    struct Case {
        const char *key;
        const char *value;
        const char *message;
    };
    const Case cases[] = {
        {"symbol", "hexagon", "polypoint_parse_symbol: Unrecognized symbol 'hexagon'."},
        {"size", "big", "polypoint_parse_size: strtod() error."},
        {"interaction", "drag", "polypoint_parse_interaction: Unrecognized interaction mode 'drag'.\n"},
        {"color_fill", "notacolour", "polypoint_parse_gcitem: ZQ_ParseColor() error.\n"},
        {"linewidth", "2x", "polypoint_parse_gcitem: strtod() error."},
        {"vector", "nosuch", "polypoint_parse_vector: Cannot find zuvector or zuvector2 corresponding to handle "
                             "'nosuch'."},
        {"vector", "vect1:-1", "polypoint_parse_vector: Bad component number in 'vect1:-1'.\n"},
        {"zqxy", "0x1234", "polypoint_parse_zqxy: zqxy takes a point list from code in this process, not a text.\n"},
        {"zqxyl", "text", "polypoint_parse_zqxyl: zqxyl takes a point list from code in this process, not a text.\n"},
    };
    ASSERT_EQ(f.set("color_fill", "red"), 0);
    for (const Case &c : cases) {
        // No system call fails here: an error number left over from an
        // earlier call adds nothing to the messages.
        errno = ENOENT;
        EXPECT_EQ(f.set(c.key, c.value), -1) << c.key;
        std::string errors = takeErrors();
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.key << "\n" << errors;
        EXPECT_EQ(errors.find("No such file"), std::string::npos) << c.key << "\n" << errors;
    }
    // A refused colour leaves the fill as it was.
    EXPECT_EQ(f.print("color_fill"), "red");
    EXPECT_EQ(f.print("symbol"), "square");
    EXPECT_EQ(f.print("size"), "5.000000");
    EXPECT_EQ(f.print("interaction"), "none");
    EXPECT_EQ(f.print("linewidth"), "0.500000");
    EXPECT_EQ(f.print("linestyle"), "SolidLine");
    EXPECT_EQ(f.print("color_fill_node"), "NONE");
    ASSERT_EQ(f.set("interaction", "move"), 0);
    EXPECT_EQ(f.print("interaction"), "move");

    // Column 1 of a vector, and its text printed back.
    std::string h = makeVector({{10, 20, nullptr}, {30, 40, nullptr}});
    std::string value = h + ":1";
    ASSERT_EQ(f.set("vector", value.c_str()), 0) << takeErrors();
    EXPECT_EQ(f.print("vector"), value);
    EXPECT_EQ(f.glyph(1)->par.y, 50.0);
    EXPECT_EQ(f.pp->par.glyphs->par.mode, ZQ_GLYPHS_MODE_MOVE);
    // A source that cannot be read leaves the points.
    EXPECT_EQ(f.set("vector", "nosuch"), -1);
    takeErrors();
    EXPECT_EQ(f.pp->par.glyphs->par.glyphs.size(), 2);
    // Symbol after the points: every default point takes it.
    ASSERT_EQ(f.set("symbol", "circle"), 0);
    EXPECT_EQ(f.pp->par.glyphs->par.default_shape, ZQShape::getCircle());
    // showlabels no drops labels and their styles.
    std::string labelled = makeVector({{10, 20, "L {sy=star}"}});
    ASSERT_EQ(f.set("showlabels", "no"), 0);
    ASSERT_EQ(f.set("vector", labelled.c_str()), 0);
    EXPECT_EQ(f.glyph(0)->par.label, nullptr);
    int code = -1;
    ZQGraphicsContext::getValue(&f.glyph(0)->par.symbol, &code);
    EXPECT_EQ(code, ZQ_SYMBOL_DEFAULT);
    ASSERT_EQ(f.set("points_free", "1"), 0);
    EXPECT_EQ(f.pp->par.glyphs, nullptr);
}

TEST(Polypoint, PointListsOnlyFromThisProcess)
{
    Fixture f;
    QList<ZQ_XYL> points;
    points << ZQ_XYL{10, 10, "a"} << ZQ_XYL{20, 20, "b"} << ZQ_XYL{30, 30, "c"};
    {
        ZQ_InProcessAddress value(&points);
        ASSERT_EQ(f.set("zqxyl", value.text()), 0) << takeErrors();
    }
    ASSERT_EQ(f.pp->par.glyphs->par.glyphs.size(), 3);
    EXPECT_EQ(f.glyph(2)->par.x, 30.0);
    EXPECT_EQ(f.glyph(2)->par.label, nullptr);
    // The same address once its vouching has ended is refused.
    EXPECT_EQ(f.set("zqxyl", (char *)&points), -1);
    takeErrors();
    EXPECT_EQ(f.pp->par.glyphs->par.glyphs.size(), 3);
    QList<ZQ_XY> xy;
    xy << ZQ_XY{1, 2};
    ZQ_InProcessAddress value(&xy);
    ASSERT_EQ(f.set("zqxy", value.text()), 0);
    EXPECT_EQ(f.pp->par.glyphs->par.glyphs.size(), 1);
}

TEST(Polypoint, GlyphCallbackConsumesAPress)
{
    Fixture f;
    f.vp->show();
    std::string h = makeVector({{50, 50, nullptr}});
    ASSERT_EQ(f.set("size", "20"), 0);
    ASSERT_EQ(f.set("interaction", "show"), 0);
    std::vector<int> kinds;
    std::vector<int> later;
    f.pp->setGlyphCallback(
        [&](ZQGlyph *, ZQEvent *e, void *) {
            kinds.push_back(e->kind);
            return e->kind == 1 ? 2 : 1;
        },
        nullptr);
    // Registered before the points: reaches the new container too.
    ASSERT_EQ(f.set("vector", h.c_str()), 0);
    f.pp->setGlyphCallback(
        [&](ZQGlyph *, ZQEvent *e, void *) {
            later.push_back(e->kind);
            return 1;
        },
        nullptr);
    render(f.vp.get());
    move(f.vp.get(), percentPixel(50, 50), Qt::NoButton);
    press(f.vp.get(), percentPixel(50, 50));
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), 1);
    // The press was consumed: the later callback missed it.
    int presses = 0;
    for (int k : kinds) presses += k == 1;
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(later.empty());
    for (int k : later) EXPECT_NE(k, 1);
    // A key press carries no position: no glyph gets it.
    size_t before = kinds.size();
    sendKey(f.vp.get(), Qt::Key_A, "a");
    EXPECT_EQ(kinds.size(), before);
}

}  // namespace

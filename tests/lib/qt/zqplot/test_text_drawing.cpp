// Text drawing of the viewport, checked on rendered images: where the ink
// and the box land for each justification (against rectangles computed
// here from QFontMetrics), fill, outline, strike-through, fixed box sizes,
// rotation, and what draws nothing.

#include <math.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ZQViewport.h"
#include "ZQ_Color.h"
#include "ZQ_Font.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

const char *const TEXT = "HEX";  // no descenders: the ink ends at the baseline

struct Fixture {
    std::unique_ptr<ZQViewport> vp;
    ZQ_Font font;
    ZQ_Color black, red, blue;
    QFontMetrics *metrics = nullptr;
    int tw = 0, th = 0, ascent = 0;

    Fixture()
    {
        ensureApplication();
        vp.reset(new ZQViewport(nullptr, 0, 0));
        vp->resize(400, 300);
        vp->configure("mleft", "40", "mright", "60", "mbottom", "30", "mtop", "20", "xleft", "0", "xright", "100",
                      "ybottom", "0", "ytop", "50", NULL);
        vp->setScales();
        EXPECT_EQ(ZQ_ParseFont("Helvetica 24", font), 1);
        ZQ_ParseColor("black", black);
        ZQ_ParseColor("red", red);
        ZQ_ParseColor("blue", blue);
        metrics = new QFontMetrics(font.font);
        tw = (int)lround(QFontMetricsF(font.font).horizontalAdvance(TEXT));  // as it is drawn
        th = metrics->tightBoundingRect(TEXT).height();
        ascent = metrics->ascent();
    }
    ~Fixture() { delete metrics; }

    // The widget pixel of a plot-box position.
    QPointF widgetPoint(double x, double y) { return QPointF(x + 40, 300 - y - 30); }
};

QImage blank()
{
    QImage image(400, 300, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

// The bounding box of the pixels that are not (nearly) white.
QRect ink(const QImage &image)
{
    QRect box;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if (!near(image.pixel(x, y), qRgb(255, 255, 255), 40)) box |= QRect(x, y, 1, 1);
    return box;
}

int rounded(double v)
{
    return (int)lround(v);
}

}  // namespace

TEST(TextDrawing, TextJustificationPlacesTheInk)
{
    Fixture f;
    struct Case {
        const char *justification;
        double fx, fy;
    };
    const Case cases[] = {{"sw", 0, 0},   {"c", 0.5, 0.5}, {"ne", 1, 1},   {"n", 0.5, 1}, {"s", 0.5, 0},
                          {"e", 1, 0.5},  {"w", 0, 0.5},   {"nw", 0, 1},   {"se", 1, 0},  {"cb", 0.5, 0.5}};
    const double x = 150, y = 120;
    QPointF anchor = f.widgetPoint(x, y);
    QRect tight = f.metrics->tightBoundingRect(TEXT);
    for (const Case &c : cases) {
        QImage image = blank();
        QPainter painter(&image);
        f.vp->drawText(&painter, &f.font, x, y, c.justification, 0.0, TEXT, 0, 0, 0, &f.black, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
        painter.end();
        // The baseline starts where the point at the fractions of the text
        // (its width, its tight height) lies on the anchor.
        QPoint start(rounded(anchor.x() - f.tw * c.fx), rounded(anchor.y() + f.th * c.fy));
        QRect expected = tight.translated(start);
        QRect got = ink(image);
        EXPECT_NEAR(got.left(), expected.left(), 1) << c.justification;
        EXPECT_NEAR(got.right(), expected.right(), 1) << c.justification;
        EXPECT_NEAR(got.top(), expected.top(), 1) << c.justification;
        EXPECT_NEAR(got.bottom(), expected.bottom(), 1) << c.justification;
    }

    // What that means at the anchor: sw starts the baseline there, ne puts
    // the right end of the text's top there, c centres the ink on it.
    auto inkFor = [&](const char *justification) {
        QImage image = blank();
        QPainter painter(&image);
        f.vp->drawText(&painter, &f.font, x, y, justification, 0.0, TEXT, 0, 0, 0, &f.black, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
        painter.end();
        return ink(image);
    };
    int bearing = qMax(2, f.tw - tight.width());
    QRect sw = inkFor("sw"), ne = inkFor("ne"), c = inkFor("c");
    EXPECT_NEAR(sw.left(), anchor.x(), bearing);
    EXPECT_NEAR(sw.bottom() + 1, anchor.y(), 1);
    EXPECT_NEAR(ne.right() + 1, anchor.x(), bearing);
    EXPECT_NEAR(ne.top(), anchor.y(), 1);
    EXPECT_NEAR(c.center().x(), anchor.x(), bearing);
    EXPECT_NEAR(c.center().y(), anchor.y(), 1);
}

TEST(TextDrawing, BoxJustificationPlacesTheBox)
{
    Fixture f;
    const double x = 150, y = 120;
    QPointF anchor = f.widgetPoint(x, y);
    int W = f.tw + 10, H = f.ascent + 10;
    struct Case {
        const char *justification;
        QRectF box;
    };
    const Case cases[] = {
        {"neb", QRectF(anchor.x() - W, anchor.y(), W, H)},
        {"swb", QRectF(anchor.x(), anchor.y() - H, W, H)},
        {"nwb", QRectF(anchor.x(), anchor.y(), W, H)},
        {"seb", QRectF(anchor.x() - W, anchor.y() - H, W, H)},
        {"cbb", QRectF(rounded(anchor.x() - W / 2.0), rounded(anchor.y() - H / 2.0), W, H)},
        {"xxb", QRectF(anchor.x(), anchor.y() - H, W, H)},  // unknown: as sw
    };
    for (const Case &c : cases) {
        QImage image = blank();
        QPainter painter(&image);
        QPainterPath *path = nullptr;
        double xo = 0, yo = 0;
        int wo = 0, ho = 0;
        f.vp->drawText(&painter, &f.font, x, y, c.justification, 0.0, TEXT, 0, 0, 0, &f.black, &f.red, &f.blue,
                       &path, &xo, &yo, &wo, &ho);
        painter.end();
        ASSERT_NE(path, nullptr) << c.justification;
        EXPECT_EQ(path->boundingRect(), c.box) << c.justification;
        delete path;
        EXPECT_EQ(xo, x);
        EXPECT_EQ(yo, y);
        EXPECT_EQ(wo, W);
        EXPECT_EQ(ho, H);
        // Outlined in blue, filled in red, the text inside the box.
        QRect box = c.box.toRect();
        EXPECT_TRUE(near(image.pixel(box.left() + 2, box.top() + 2), qRgb(255, 0, 0), 10)) << c.justification;
        EXPECT_TRUE(near(image.pixel(box.left() + box.width() / 2, box.top()), qRgb(0, 0, 255), 60))
            << c.justification;
        EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(ink(image))) << c.justification;
        // The tight text sits in the middle of its box.
        QImage text_only = blank();
        QPainter tp(&text_only);
        f.vp->drawText(&tp, &f.font, x, y, c.justification, 0.0, TEXT, 0, 0, 0, &f.black, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
        tp.end();
        QRect letters = ink(text_only);
        EXPECT_NEAR(letters.center().y(), box.center().y(), 2) << c.justification;
        EXPECT_NEAR(letters.center().x(), box.center().x(), qMax(2, f.tw - f.metrics->tightBoundingRect(TEXT).width()))
            << c.justification;
    }
}

TEST(TextDrawing, BoxSizesColoursAndStrikeThrough)
{
    Fixture f;
    const double x = 100, y = 100;
    QPointF anchor = f.widgetPoint(x, y);

    // A positive width and height replace the box size; the text stays
    // centred in it. Zero or less keep the size from the text.
    for (int size : {-5, 0, 200}) {
        QImage image = blank();
        QPainter painter(&image);
        QPainterPath *path = nullptr;
        int wo = 0, ho = 0;
        f.vp->drawText(&painter, &f.font, x, y, "swb", 0.0, TEXT, 0, size, size / 2, &f.black, nullptr, &f.blue,
                       &path, nullptr, nullptr, &wo, &ho);
        painter.end();
        int W = size > 0 ? size : f.tw + 10, H = size > 0 ? size / 2 : f.ascent + 10;
        EXPECT_EQ(wo, W);
        EXPECT_EQ(ho, H);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->boundingRect(), QRectF(anchor.x(), anchor.y() - H, W, H));
        delete path;
        // Only outlined: the inside stays white.
        EXPECT_TRUE(near(image.pixel(anchor.x() + 2, anchor.y() - H + 2), qRgb(255, 255, 255), 10)) << size;
    }

    // Without fill and outline no path is made and the argument keeps its
    // value; a text without its own colour uses the painter's pen.
    {
        QImage image = blank();
        QPainter painter(&image);
        painter.setPen(QColor(0, 160, 0));
        painter.setFont(f.font.font);
        QPainterPath keep;
        QPainterPath *path = &keep;
        ZQ_Color none;
        f.vp->drawText(&painter, &f.font, x, y, "sw", 0.0, TEXT, 0, 0, 0, &none, nullptr, nullptr, &path, nullptr,
                       nullptr, nullptr, nullptr);
        painter.end();
        EXPECT_EQ(path, &keep);
        QRect letters = ink(image);
        ASSERT_FALSE(letters.isEmpty());
        bool green = false;
        for (int yy = letters.top(); yy <= letters.bottom(); yy++)
            for (int xx = letters.left(); xx <= letters.right(); xx++)
                if (near(image.pixel(xx, yy), qRgb(0, 160, 0), 20)) green = true;
        EXPECT_TRUE(green);
    }

    // The outline pen set just before is what a text without its own
    // colour is written with.
    {
        QImage image = blank();
        QPainter painter(&image);
        painter.setFont(f.font.font);
        f.vp->drawText(&painter, &f.font, x, y, "swb", 0.0, TEXT, 0, 300, 100, nullptr, nullptr, &f.blue, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
        painter.end();
        QRect box(anchor.x(), anchor.y() - 100, 300, 100);
        QRect letters = ink(image.copy(box.adjusted(3, 3, -3, -3)));
        ASSERT_FALSE(letters.isEmpty());
        QImage inside = image.copy(box.adjusted(3, 3, -3, -3));
        bool blue = false;
        for (int yy = letters.top(); yy <= letters.bottom(); yy++)
            for (int xx = letters.left(); xx <= letters.right(); xx++)
                if (near(inside.pixel(xx, yy), qRgb(0, 0, 255), 20)) blue = true;
        EXPECT_TRUE(blue);
    }

    // Struck through from the box's top-left to its bottom-right corner.
    {
        QImage image = blank();
        QPainter painter(&image);
        f.vp->drawText(&painter, &f.font, x, y, "swb", 0.0, "i", 1, 200, 100, &f.black, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
        painter.end();
        QPoint corner(anchor.x(), anchor.y() - 100);
        QRgb quarter = image.pixel(corner.x() + 50, corner.y() + 25);
        EXPECT_GT(qRed(quarter), 200);
        EXPECT_LT(qGreen(quarter), 120) << "red with alpha c0 over white";
        EXPECT_TRUE(near(image.pixel(corner.x() + 50, corner.y() + 60), qRgb(255, 255, 255), 10));
    }
}

TEST(TextDrawing, RotatedTextHasNoBoxAndNoOutputs)
{
    Fixture f;
    for (double angle : {90.0, 360.0, -30.0}) {
        QImage image = blank();
        QPainter painter(&image);
        QPainterPath keep;
        QPainterPath *path = &keep;
        double xo = -1, yo = -1;
        int wo = -1, ho = -1;
        f.vp->drawText(&painter, &f.font, 150, 120, "swb", angle, TEXT, 1, 0, 0, &f.black, &f.red, &f.blue, &path,
                       &xo, &yo, &wo, &ho);
        painter.end();
        EXPECT_EQ(path, &keep) << angle;
        EXPECT_EQ(xo, -1) << angle;
        EXPECT_EQ(wo, -1) << angle;
        QRect letters = ink(image);
        ASSERT_FALSE(letters.isEmpty()) << angle;
        for (int yy = 0; yy < 300; yy++)
            for (int xx = 0; xx < 400; xx++)
                ASSERT_FALSE(near(image.pixel(xx, yy), qRgb(255, 0, 0), 30)) << "no fill at " << angle;
        if (angle == 90.0) {
            // Turned on its side: the ink is tall and narrow.
            EXPECT_GT(letters.height(), letters.width());
            EXPECT_NEAR(letters.height(), f.metrics->tightBoundingRect(TEXT).width(), 2);
        }
    }
}

TEST(TextDrawing, NothingForTheDefaultFontOrAnEmptyText)
{
    Fixture f;
    ZQ_Font standard;  // the default font: the painter's
    for (int variant = 0; variant < 4; variant++) {
        QImage image = blank();
        QPainter painter(&image);
        QPainterPath keep;
        QPainterPath *path = &keep;
        int wo = -1;
        ZQ_Font *font = variant == 0 ? &standard : variant == 1 ? nullptr : &f.font;
        const char *text = variant == 2 ? "" : variant == 3 ? nullptr : TEXT;
        f.vp->drawText(&painter, font, 150, 120, "swb", 0.0, text, 1, 0, 0, &f.black, &f.red, &f.blue, &path,
                       nullptr, nullptr, &wo, nullptr);
        painter.end();
        EXPECT_TRUE(ink(image).isEmpty()) << variant;
        EXPECT_EQ(path, &keep) << variant;
        EXPECT_EQ(wo, -1) << variant;
    }
}

/*
 * Tests the shared logo image and how it is drawn. ZQLogo::get_logo hands out one 75 by 19 ARGB
 * image that every ZQLogo points to. The draw tests paint on a white image and find the logo
 * through the bounding box of changed pixels. They then compare sampled pixels with a blend of the
 * source pixel worked out here, and check which opacity the painter is left with.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ZQLogo.h"

namespace {

// The images are filled with this opaque white, and drawn_area treats any other pixel as drawn.
const QRgb BACKGROUND = qRgb(255, 255, 255);

// Background and logo pixel blended at the given opacity.
QRgb blend(QRgb logo, double opacity)
{
    // The effective alpha is the pixel's own alpha times the opacity, and each channel is rounded
    // by adding 0.5. An opaque channel of 0 at opacity 0.5 gives 0*0.5 + 255*0.5 + 0.5 = 128.
    double a = qAlpha(logo) / 255.0 * opacity;
    auto mix = [a](int fg, int bg) { return (int)(fg * a + bg * (1 - a) + 0.5); };
    return qRgb(mix(qRed(logo), 255), mix(qGreen(logo), 255), mix(qBlue(logo), 255));
}

bool close_to(QRgb a, QRgb b)
{
    // A tolerance of 2 per channel allows for the painter's rounding, which can differ from the
    // rounding in blend.
    return abs(qRed(a) - qRed(b)) <= 2 && abs(qGreen(a) - qGreen(b)) <= 2 && abs(qBlue(a) - qBlue(b)) <= 2;
}

// The smallest rectangle holding every pixel that differs from the
// background.
QRect drawn_area(const QImage &image)
{
    QRect box;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if (image.pixel(x, y) != BACKGROUND) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(ZQLogo, SharedImage)
{
    QImage *image = ZQLogo::get_logo();
    ASSERT_NE(image, nullptr);
    // Two calls return the same pointer: the image is created once and shared.
    EXPECT_EQ(image, ZQLogo::get_logo());
    EXPECT_EQ(image->width(), 75);
    EXPECT_EQ(image->height(), 19);
    EXPECT_EQ(image->format(), QImage::Format_ARGB32);
    // It has an opaque part and a transparent part (its rounded corners).
    EXPECT_EQ(qAlpha(image->pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image->pixel(0, 9)), 255);

    ZQLogo a, b;
    EXPECT_EQ(a.par.logo, image);
    EXPECT_EQ(b.par.logo, image);
    EXPECT_EQ(a.par.opacity, 1.0);
}

TEST(ZQLogo, DrawnInTheLowerRightCornerAtHalfOpacity)
{
    QImage image(400, 300, QImage::Format_ARGB32);
    image.fill(BACKGROUND);
    ZQLogo logo;
    ASSERT_EQ(logo.configure("opacity", "0.5", NULL), 0);
    EXPECT_EQ(logo.par.opacity, 0.5);

    QPainter painter(&image);
    logo.draw(&painter, 400, 300);
    // After drawing, the painter keeps the logo's opacity.
    EXPECT_EQ(painter.opacity(), 0.5);
    painter.end();

    // 315 + 75 = 390 and 271 + 19 = 290, so the logo sits 10 px from the right and bottom edges of
    // the 400 by 300 image.
    EXPECT_EQ(drawn_area(image), QRect(315, 271, 75, 19));
    const QImage *src = ZQLogo::get_logo();
    for (QPoint p : {QPoint(0, 9), QPoint(2, 9), QPoint(37, 9), QPoint(74, 9), QPoint(37, 18)}) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        QRgb got = image.pixel(315 + p.x(), 271 + p.y());
        EXPECT_TRUE(close_to(got, blend(src->pixel(p), 0.5)))
            << std::hex << got << " " << blend(src->pixel(p), 0.5);
        // Setting the alpha byte gives the source pixel as it would appear if drawn opaque.
        EXPECT_NE(got, src->pixel(p) | 0xff000000u);  // not drawn opaque
    }
    EXPECT_EQ(image.pixel(315, 271), BACKGROUND);  // transparent corner
}

TEST(ZQLogo, FullOpacityLeavesThePainterAlone)
{
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(BACKGROUND);
    ZQLogo logo;
    ASSERT_EQ(logo.configure("opacity", "1.0", NULL), 0);

    QPainter painter(&image);
    // The painter's own opacity is 0.25, and a logo at opacity 1.0 leaves it unchanged, so the
    // logo is drawn at 0.25.
    painter.setOpacity(0.25);
    logo.draw(&painter, 200, 100);
    EXPECT_EQ(painter.opacity(), 0.25);
    painter.end();

    EXPECT_EQ(drawn_area(image), QRect(115, 71, 75, 19));
    const QImage *src = ZQLogo::get_logo();
    EXPECT_TRUE(close_to(image.pixel(115 + 2, 71 + 9), blend(src->pixel(2, 9), 0.25)));

    // Drawn opaque with a fresh painter.
    image.fill(BACKGROUND);
    QPainter fresh(&image);
    logo.draw(&fresh, 200, 100);
    fresh.end();
    // A fresh painter has opacity 1, so an opaque source pixel is copied exactly.
    EXPECT_EQ(image.pixel(115, 71 + 9), src->pixel(0, 9));
}

} // namespace

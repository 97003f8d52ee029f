// Symbol shapes and beach balls: the fixed shapes' geometry, the beach-ball
// cache (sharing, refusals, emptying while a holder still draws), and the
// compressional fill of well-known mechanisms checked by pixels against the
// sign of the radiation pattern.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ZQShape.h"
#include "support_viewport.h"
#include "zelkutil.h"

using namespace zqtest;

namespace {

void expectRect(const QRectF &r, double x, double y, double w, double h, double tol = 1e-3)
{
    EXPECT_NEAR(r.x(), x, tol);
    EXPECT_NEAR(r.y(), y, tol);
    EXPECT_NEAR(r.width(), w, tol);
    EXPECT_NEAR(r.height(), h, tol);
}

TEST(ZQShape, FixedShapes)
{
    ensureApplication();
    expectRect(ZQShape::getCircle()->bounds, -1, -1, 2, 2);
    expectRect(ZQShape::getSquare()->bounds, -1, -1, 2, 2);
    expectRect(ZQShape::getTriangle()->bounds, -1.0392, -1.2, 2.0785, 1.8);
    EXPECT_NEAR(ZQShape::getStar()->bounds.top(), -1.5, 1e-9);
    expectRect(ZQShape::getDiamond()->bounds, -1.1314, -1.1314, 2.2627, 2.2627);
    EXPECT_NEAR(ZQShape::getPoint()->bounds.right(), 0.0566, 1e-4);
    expectRect(ZQShape::getCross()->bounds, -1, -1, 2, 2);
    EXPECT_NEAR(ZQShape::getX()->bounds.right(), std::sqrt(0.5), 1e-9);
    for (ZqShape *s : {ZQShape::getPoint(), ZQShape::getCross(), ZQShape::getX(), ZQShape::getCircle(),
                       ZQShape::getSquare(), ZQShape::getTriangle(), ZQShape::getDiamond(), ZQShape::getStar()}) {
        ASSERT_EQ(s->paths.size(), 1);
        EXPECT_NE(s->path, s->paths.at(0));  // a separate copy
        EXPECT_EQ(*s->path, *s->paths.at(0));
    }
    // Triangle and star point upwards (y down on the painter).
    EXPECT_TRUE(ZQShape::getTriangle()->paths.at(0)->contains(QPointF(0, -0.9)));
    EXPECT_FALSE(ZQShape::getTriangle()->paths.at(0)->contains(QPointF(0, 0.9)));
}

TEST(ZQShape, BeachballCache)
{
    ensureApplication();
    double m[6] = {0.2, -0.5, 0.3, 0.7, -0.1, 0.25};
    ZqShape *a = ZQShape::getBeachball(m);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->paths.size(), 2);
    EXPECT_EQ(a->paths.at(0), ZQShape::getCircle()->paths.at(0));
    expectRect(a->bounds, -1, -1, 2, 2);
    EXPECT_EQ(ZQShape::getBeachball(m), a);
    double close[6] = {0.2000001, -0.5, 0.3, 0.7, -0.1, 0.25};
    EXPECT_EQ(ZQShape::getBeachball(close), a);

    // Tensors without nodal lines give none, at once the second time.
    zu_clear_register(0);
    double iso[6] = {1, 1, 1, 0, 0, 0};
    double zero[6] = {0, 0, 0, 0, 0, 0};
    double nan6[6] = {NAN, 0, 0, 0, 0, 0};
    for (double *t : {iso, zero, nan6}) {
        EXPECT_EQ(ZQShape::getBeachball(t), nullptr);
        EXPECT_EQ(ZQShape::getBeachball(t), nullptr);
    }
    EXPECT_EQ(ZQShape::getBeachball(nullptr), nullptr);
    EXPECT_EQ(takeErrors(), "");
}

TEST(ZQShape, EmptiedCacheKeepsHeldBeachballsDrawable)
{
    ensureApplication();
    double m[6] = {0, 0, 0, 1, 0, 0};
    std::shared_ptr<ZqShape> held = ZQShape::getBeachballShared(m);
    ASSERT_TRUE(held);
    QPainterPath before = *held->paths.at(1);
    // Fill the cache past its limit with cheap (refused) isotropic tensors.
    for (int i = ZQShape::beachballCacheCount(); i <= ZQShape::BEACHBALL_CACHE_LIMIT; i++) {
        double t[6] = {1.0 + i, 1.0 + i, 1.0 + i, 0, 0, 0};
        ZQShape::getBeachball(t);
    }
    ASSERT_EQ(ZQShape::beachballCacheCount(), ZQShape::BEACHBALL_CACHE_LIMIT + 1);
    double other[6] = {1, -1, 0, 0, 0, 0};
    ASSERT_NE(ZQShape::getBeachball(other), nullptr);
    EXPECT_EQ(ZQShape::beachballCacheCount(), 1);
    // The holder's paths are still the same, alive paths.
    EXPECT_EQ(*held->paths.at(1), before);
    EXPECT_NE(ZQShape::getBeachball(m), held.get());
    QImage img(50, 50, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.translate(25, 25);
    p.scale(20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(*held->paths.at(1));
    p.end();
    EXPECT_EQ(qGray(img.pixel(25 + 10, 25 - 10)), 0);  // upper right: compressional
}

// The radiation sign of the deviatoric tensor at a disc point (x right, y
// up), from the inverse of the projection along axis 3.
double radiation(const double m[6], double x, double y)
{
    double r2 = x * x + y * y;
    double z = (1 - r2) / (1 + r2);
    double u[3] = {x * (1 + z), y * (1 + z), z};
    double mean = (m[0] + m[1] + m[2]) / 3;
    double a[3][3] = {{m[0] - mean, m[3], m[4]}, {m[3], m[1] - mean, m[5]}, {m[4], m[5], m[2] - mean}};
    double s = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) s += u[i] * a[i][j] * u[j];
    return s;
}

TEST(ZQShape, BeachballFillsCompressionalSide)
{
    ensureApplication();
    struct Mechanism {
        const char *name;
        double m[6];
        // Disc points (x right, y up) that must be filled / empty.
        double filled[2], empty[2];
    };
    const Mechanism mechanisms[] = {
        {"strike-slip", {0, 0, 0, 1, 0, 0}, {0.5, 0.5}, {0.5, -0.5}},
        {"thrust", {-1, 0, 1, 0, 0, 0}, {0, 0}, {0.9, 0}},
        {"normal", {1, 0, -1, 0, 0, 0}, {0.9, 0}, {0, 0}},
        {"clvd tension", {-1, -1, 2, 0, 0, 0}, {0, 0}, {0.8, 0.3}},
        {"clvd pressure", {1, 1, -2, 0, 0, 0}, {0.8, 0.3}, {0, 0}},
        {"oblique", {0.3, -0.8, 0.5, 0.4, -0.6, 0.2}, {2, 2}, {2, 2}},
        {"dc with clvd", {0.9, -0.2, -0.7, 0.1, 0.5, -0.3}, {2, 2}, {2, 2}},
    };
    const int size = 201, c = 100;
    const double scale = 95;
    for (const Mechanism &mech : mechanisms) {
        SCOPED_TRACE(mech.name);
        double m[6];
        std::copy(mech.m, mech.m + 6, m);
        ZqShape *shape = ZQShape::getBeachball(m);
        ASSERT_NE(shape, nullptr);
        QImage img(size, size, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.translate(c, c);
        p.scale(scale, scale);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPath(*shape->paths.at(1));
        p.end();
        auto filled = [&](double x, double y) {
            return qGray(img.pixel((int)std::lround(c + scale * x), (int)std::lround(c - scale * y))) < 128;
        };
        if (mech.filled[0] < 2) {
            EXPECT_TRUE(filled(mech.filled[0], mech.filled[1]));
            EXPECT_FALSE(filled(mech.empty[0], mech.empty[1]));
        }
        // Everywhere clear of the nodal lines, filled exactly where the
        // radiation is compressional.
        double big = 0;
        for (int i = -20; i <= 20; i++)
            for (int j = -20; j <= 20; j++) big = std::max(big, std::fabs(radiation(m, i / 21.0, j / 21.0)));
        int checked = 0;
        for (int i = -20; i <= 20; i++) {
            for (int j = -20; j <= 20; j++) {
                double x = i / 21.0, y = j / 21.0;
                if (x * x + y * y > 0.9) continue;
                double r = radiation(m, x, y);
                if (std::fabs(r) < 0.15 * big) continue;
                checked++;
                EXPECT_EQ(filled(x, y), r > 0) << "at " << x << ", " << y;
            }
        }
        EXPECT_GT(checked, 300);
    }
}

// Tensors share a beach ball exactly when their components print alike
// with printf's "%g" (six significant digits), whatever their size.
TEST(ZQShape, BeachballsAreSharedByTheirPrintedTensor)
{
    ensureApplication();
    auto printed = [](const double *m) {
        char text[256];
        snprintf(text, sizeof text, "%g %g %g %g %g %g", m[0], m[1], m[2], m[3], m[4], m[5]);
        return std::string(text);
    };
    struct Pair {
        const char *name;
        double a[6], b[6];
    };
    const Pair pairs[] = {
        {"same", {3.1e17, -2.2e17, -0.9e17, 1.7e16, -4.4e16, 8.8e15}, {3.1e17, -2.2e17, -0.9e17, 1.7e16, -4.4e16, 8.8e15}},
        {"beyond six digits", {3.1e17, -2.2e17, -0.9e17, 1.7e16, -4.4e16, 8.8e15},
         {3.1000001e17, -2.2e17, -0.9e17, 1.7e16, -4.4e16, 8.80000004e15}},
        {"sixth digit", {3.1e17, -2.2e17, -0.9e17, 1.7e16, -4.4e16, 8.8e15},
         {3.10001e17, -2.2e17, -0.9e17, 1.7e16, -4.4e16, 8.8e15}},
        {"rounding up", {1234564.9, -1234564.9, 0, 1, 0, 0}, {1234565.1, -1234565.1, 0, 1, 0, 0}},
        {"rounding to the next decade", {999999.6, -999999.6, 0, 1, 0, 0}, {1000000.4, -1000000.4, 0, 1, 0, 0}},
        {"negative zero", {0, 0, 0, 1, 0.0, 0}, {0, 0, 0, 1, -0.0, 0}},
        {"small", {2.5e-7, -2.5e-7, 0, 1e-7, 0, 0}, {2.50000049e-7, -2.5e-7, 0, 1e-7, 0, 0}},
        {"exponent boundary", {1e-5, -1e-5, 0, 3e-6, 0, 0}, {0.0000100000001, -1e-5, 0, 3e-6, 0, 0}},
    };
    for (const Pair &pair : pairs) {
        SCOPED_TRACE(pair.name);
        double a[6], b[6];
        std::copy(pair.a, pair.a + 6, a);
        std::copy(pair.b, pair.b + 6, b);
        std::shared_ptr<ZqShape> sa = ZQShape::getBeachballShared(a);
        std::shared_ptr<ZqShape> sb = ZQShape::getBeachballShared(b);
        ASSERT_TRUE(sa);
        ASSERT_TRUE(sb);
        EXPECT_EQ(sa == sb, printed(a) == printed(b)) << printed(a) << " / " << printed(b);
    }
    // A tensor that changed visibly gets its own outline.
    double before[6] = {0.3, -0.8, 0.5, 0.4, -0.6, 0.2};
    double after[6] = {0.3, -0.8, 0.5, -0.4, -0.6, 0.2};
    std::shared_ptr<ZqShape> sb = ZQShape::getBeachballShared(before);
    std::shared_ptr<ZqShape> sa = ZQShape::getBeachballShared(after);
    ASSERT_TRUE(sb);
    ASSERT_TRUE(sa);
    EXPECT_NE(*sb->paths.at(1), *sa->paths.at(1));
}

// Beach balls are made one after another from the same working storage:
// a ball's outline is the same whatever balls were made before it (here
// the mechanisms in two orders, each tensor scaled by a power of two so
// that it is new to the cache and solves to the same outline).
TEST(ZQShape, BeachballOutlinesDoNotDependOnTheBallsMadeBefore)
{
    ensureApplication();
    const double tensors[][6] = {
        {0, 0, 0, 1, 0, 0},     {-1, 0, 1, 0, 0, 0},     {1, 0, -1, 0, 0, 0},
        {-1, -1, 2, 0, 0, 0},   {1, 1, -2, 0, 0, 0},     {0.3, -0.8, 0.5, 0.4, -0.6, 0.2},
        {0.9, -0.2, -0.7, 0.1, 0.5, -0.3}, {0.05, -1.2, 1.15, -0.3, 0.9, 0.7},
    };
    const int n = sizeof tensors / sizeof tensors[0];
    std::vector<QPainterPath> forward(n), backward(n);
    for (int pass = 0; pass < 2; pass++) {
        const double scale = pass == 0 ? 1024.0 : 4096.0;
        for (int k = 0; k < n; k++) {
            const int i = pass == 0 ? k : n - 1 - k;
            double m[6];
            for (int j = 0; j < 6; j++) m[j] = tensors[i][j] * scale;
            ZqShape *shape = ZQShape::getBeachball(m);
            ASSERT_NE(shape, nullptr) << i;
            ASSERT_EQ(shape->paths.size(), 2);
            (pass == 0 ? forward : backward)[i] = *shape->paths.at(1);
        }
    }
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_GT(forward[i].elementCount(), 10);
        EXPECT_EQ(forward[i], backward[i]);
    }
}

}  // namespace

// Symbol shapes and beach balls: the fixed shapes' geometry, the beach-ball
// cache (sharing, refusals, emptying while a holder still draws), and the
// compressional fill of well-known mechanisms checked by pixels against the
// sign of the radiation pattern.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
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

// Pixel by pixel over whole families of tensors, among them those whose
// nodal lines touch or run along the rim: the drawn fill (antialiased, as
// a glyph draws it) against the sign of the radiation pattern computed
// here. Pixels within a band of the nodal lines or the rim are left out;
// every other pixel must be right.
struct BallCheck {
    int wrong = 0, checked = 0;
};

BallCheck checkBall(const double m[6])
{
    BallCheck out;
    double copy[6];
    std::copy(m, m + 6, copy);
    std::shared_ptr<ZqShape> shape = ZQShape::getBeachballShared(copy);
    if (!shape) {
        out.wrong = -1;
        return out;
    }
    const int size = 81, c = 40;
    const double scale = 38;
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(c + 0.5, c + 0.5);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(*shape->paths.at(1));
    p.end();
    const double band = 2.0;  // pixels
    const double h = 1e-4;
    // The sign does not change with the tensor's size: take it at size 1,
    // clear of underflow for the tiniest tensors.
    double big = 0;
    for (int i = 0; i < 6; i++) big = std::max(big, std::fabs(m[i]));
    double unit[6];
    for (int i = 0; i < 6; i++) unit[i] = m[i] / big;
    m = unit;
    for (int py = 0; py < size; py++) {
        for (int px = 0; px < size; px++) {
            double x = (px - c) / scale, y = -(py - c) / scale;
            double r = std::hypot(x, y);
            if (r > 1.0 - band / scale) continue;
            double f = radiation(m, x, y);
            double gx = (radiation(m, x + h, y) - radiation(m, x - h, y)) / (2 * h);
            double gy = (radiation(m, x, y + h) - radiation(m, x, y - h)) / (2 * h);
            double g = std::hypot(gx, gy);
            // Distance to the nodal line, in pixels, to first order.
            if (g > 0 && std::fabs(f) / g * scale < band) continue;
            if (f == 0) continue;
            out.checked++;
            bool filled = qGray(img.pixel(px, py)) < 128;
            if (filled != (f > 0)) out.wrong++;
        }
    }
    return out;
}

// R M R' for the rotation by angle a about the unit axis n.
void rotate(double m[6], const double n[3], double a)
{
    double c = std::cos(a), s = std::sin(a), t = 1 - c;
    double r[3][3] = {{t * n[0] * n[0] + c, t * n[0] * n[1] - s * n[2], t * n[0] * n[2] + s * n[1]},
                      {t * n[0] * n[1] + s * n[2], t * n[1] * n[1] + c, t * n[1] * n[2] - s * n[0]},
                      {t * n[0] * n[2] - s * n[1], t * n[1] * n[2] + s * n[0], t * n[2] * n[2] + c}};
    double a3[3][3] = {{m[0], m[3], m[4]}, {m[3], m[1], m[5]}, {m[4], m[5], m[2]}}, b[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            b[i][j] = 0;
            for (int k = 0; k < 3; k++)
                for (int l = 0; l < 3; l++) b[i][j] += r[i][k] * a3[k][l] * r[j][l];
        }
    const double out[6] = {b[0][0], b[1][1], b[2][2], b[0][1], b[0][2], b[1][2]};
    std::copy(out, out + 6, m);
}

// A double couple from strike, dip and rake (degrees) in the disc's frame:
// axis 1 right, axis 2 up, axis 3 towards the viewer's hemisphere.
void doubleCouple(double strike, double dip, double rake, double m[6])
{
    const double d2r = M_PI / 180;
    double f = strike * d2r, d = dip * d2r, l = rake * d2r;
    double along[3] = {std::cos(f), std::sin(f), 0};
    double down[3] = {std::cos(d) * -std::sin(f), std::cos(d) * std::cos(f), std::sin(d)};
    double normal[3] = {along[1] * down[2] - along[2] * down[1], along[2] * down[0] - along[0] * down[2],
                        along[0] * down[1] - along[1] * down[0]};
    double slip[3];
    for (int i = 0; i < 3; i++) slip[i] = std::cos(l) * along[i] - std::sin(l) * down[i];
    const int idx[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    for (int k = 0; k < 6; k++) {
        int i = idx[k][0], j = idx[k][1];
        m[k] = normal[i] * slip[j] + normal[j] * slip[i];
    }
}

TEST(ZQShape, BeachballFillEqualsTheRadiationSignForEveryFamily)
{
    ensureApplication();
    zu_clear_register(0);
    struct Family {
        std::string name;
        std::vector<std::vector<double>> tensors;
    };
    std::vector<Family> families;
    std::mt19937_64 gen(59);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto randomAxis = [&](double n[3]) {
        double len;
        do {
            for (int i = 0; i < 3; i++) n[i] = u(gen);
            len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        } while (len < 0.1 || len > 1);
        for (int i = 0; i < 3; i++) n[i] /= len;
    };
    auto vec = [](const double m[6]) { return std::vector<double>(m, m + 6); };

    Family random{"random", {}};
    for (int k = 0; k < 120; k++) {
        double m[6];
        for (double &v : m) v = u(gen);
        random.tensors.push_back(vec(m));
    }
    families.push_back(random);

    Family dipslip{"pure dip-slip and strike-slip at every strike and dip", {}};
    for (int strike = 0; strike < 360; strike += 15)
        for (int dip = 0; dip <= 90; dip += 15)
            for (int rake : {90, -90, 0, 180}) {
                double m[6];
                doubleCouple(strike, dip, rake, m);
                dipslip.tensors.push_back(vec(m));
            }
    families.push_back(dipslip);

    Family rim{"null axis on the rim", {}};
    const double onRim[][6] = {{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 1, 0}, {0, 1, -1, 0, 0, 1},
                               {0, 0, 0, 0, 0, -1}, {1, -1, 0, 0, 0, 0}, {0, -1, 1, 0, 0, -1}};
    const double up[3] = {0, 0, 1};
    for (const auto &t : onRim) {
        rim.tensors.push_back(vec(t));
        // Turned about the viewing axis the null axis stays on the rim;
        // turned slightly about any axis it comes close to it.
        for (int k = 1; k < 8; k++) {
            double m[6];
            std::copy(t, t + 6, m);
            rotate(m, up, k * 0.4);
            rim.tensors.push_back(vec(m));
        }
        for (double a : {1e-9, 1e-4, 0.01, 0.05}) {
            for (int k = 0; k < 3; k++) {
                double m[6], n[3];
                std::copy(t, t + 6, m);
                randomAxis(n);
                rotate(m, n, a);
                rim.tensors.push_back(vec(m));
            }
        }
    }
    families.push_back(rim);

    Family clvd{"pure CLVD", {}};
    for (double sign : {1.0, -1.0}) {
        const double axial[3][6] = {{-1, -1, 2, 0, 0, 0}, {2, -1, -1, 0, 0, 0}, {-1, 2, -1, 0, 0, 0}};
        for (const auto &t : axial) {
            double m[6];
            for (int i = 0; i < 6; i++) m[i] = sign * t[i];
            clvd.tensors.push_back(vec(m));
            for (int k = 0; k < 6; k++) {
                double r[6], n[3];
                std::copy(m, m + 6, r);
                randomAxis(n);
                rotate(r, n, u(gen) * M_PI);
                clvd.tensors.push_back(vec(r));
            }
        }
    }
    families.push_back(clvd);

    Family iso{"nearly isotropic", {}};
    for (double size : {1.0, -3.0, 1e20}) {
        // At 1e-8 the full tensor's eigenvalues come out equal: the ball
        // must still be drawn, from the deviatoric part.
        for (double rel : {1e-6, 1e-8}) {
            for (int k = 0; k < 8; k++) {
                double m[6] = {size, size, size, 0, 0, 0};
                for (double &v : m) v += std::fabs(size) * rel * u(gen);
                iso.tensors.push_back(vec(m));
            }
        }
        double m[6] = {size, size, size, 0, 0, 0};
        m[5] += std::fabs(size) * 1e-6;  // a double couple on an explosion, null axis on the rim
        iso.tensors.push_back(vec(m));
    }
    families.push_back(iso);

    Family scaled{"double couples near the ends of the double range", {}};
    for (double size : {1e300, 1e-300, 5e-320}) {
        double m[6] = {0, 0, 0, 0, 0, size};
        scaled.tensors.push_back(vec(m));
        double n[6] = {size, -size, 0, 0.5 * size, 0, 0};
        scaled.tensors.push_back(vec(n));
    }
    families.push_back(scaled);

    for (const Family &family : families) {
        SCOPED_TRACE(family.name);
        int balls_wrong = 0, wrong = 0, checked = 0;
        std::ostringstream worst;
        for (const auto &t : family.tensors) {
            BallCheck b = checkBall(t.data());
            ASSERT_GE(b.wrong, 0) << "no beach ball for " << t[0] << " " << t[1] << " " << t[2] << " " << t[3]
                                  << " " << t[4] << " " << t[5];
            EXPECT_GT(b.checked, 2500);
            checked += b.checked;
            wrong += b.wrong;
            if (b.wrong > 0) {
                if (balls_wrong < 5)
                    worst << "\n  (" << t[0] << ", " << t[1] << ", " << t[2] << ", " << t[3] << ", " << t[4] << ", "
                          << t[5] << "): " << b.wrong << " of " << b.checked;
                balls_wrong++;
            }
        }
        EXPECT_EQ(wrong, 0) << balls_wrong << " of " << family.tensors.size() << " balls wrong, " << wrong << " of "
                            << checked << " pixels" << worst.str();
    }
    EXPECT_EQ(takeErrors(), "");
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

// A tensor the moment functions refuse gives no ball, and what was queued in
// the register before it stays there.
TEST(ZQShape, ARefusedTensorLeavesTheRegisterAsItWas)
{
    zu_clear_register(0);
    zu_register_error(0, "an earlier, unrelated error\n");
    double m[6] = {std::nan(""), 0, 0, 0, 0, 0.731};  // a key no other test caches
    EXPECT_EQ(ZQShape::getBeachballShared(m), nullptr);
    char *text = zu_log_queue_text(0);
    ASSERT_NE(text, nullptr);
    std::string queued = text;
    free(text);
    zu_clear_register(0);
    EXPECT_EQ(queued, "an earlier, unrelated error\n");
}

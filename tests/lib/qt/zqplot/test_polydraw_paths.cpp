// Paths built from world points: the azimuthal transforms, one-pixel steps
// on azimuthal maps, runs outside the plot box collapsing to their ends,
// and rings of longitudes unwrapped, repeated and capped for the
// cylindrical maps.

#include <math.h>

#include <algorithm>
#include <functional>
#include <utility>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <vector>

#include <gtest/gtest.h>

#include "ZQPolyDraw.h"
#include "ZQScaledata.h"
#include "ZQViewport.h"
#include "ZQ_Projection.h"
#include "ZUMapTransform.h"
#include "support_drawcalls.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

const double R = 180.0 / M_PI;

class PolyPaths : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void TearDown() override
    {
        delete vp;
        takeErrors();
    }
    ZQViewport *make(int width, int height)
    {
        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(width, height);
        return vp;
    }
    void set(const char *key, const char *value) { ASSERT_GE(vp->configure(key, value, (char *)NULL), 0) << key; }

    ZQViewport *vp = nullptr;
};

int moves(const QPainterPath &path)
{
    int n = 0;
    for (int i = 0; i < path.elementCount(); i++) n += path.elementAt(i).isMoveTo();
    return n;
}

}  // namespace

TEST(MapTransform, ForwardAndInverse)
{
    ZUMapTransform centre(0, 0);
    double x = 1, y = 1;
    EXPECT_EQ(centre.globeLatlon2delxy(0, 0, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // 120 degrees away: folded onto the ring outside the disk.
    EXPECT_EQ(centre.globeLatlon2delxy(0, 120, &x, &y), -1);
    EXPECT_NEAR(hypot(x, y), (2 - sin(120 * M_PI / 180)) * R, 1e-9);
    EXPECT_NEAR(y, 0, 1e-9);
    EXPECT_GT(x, 0);

    // The equidistant forward agrees with the projection functions, and
    // both inverses return the point.
    const double centres[][2] = {{0, 0}, {45, 10}, {-60, 170}, {89, -30}};
    for (const auto &c : centres) {
        ZUMapTransform t(c[0], c[1]);
        for (double lat = -80; lat <= 80; lat += 20)
            for (double lon = c[1] - 80; lon <= c[1] + 80; lon += 20) {
                SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << " " << lat << "," << lon);
                double ex, ey, px, py;
                t.edpLatlon2delxy(lat, lon, &ex, &ey);
                ZQ_latlon2edp(c[0], c[1], lat, lon, &px, &py);
                EXPECT_NEAR(ex, px, 1e-9);
                EXPECT_NEAR(ey, py, 1e-9);
                double la, lo;
                t.edpDelxy2latlon(ex, ey, &la, &lo);
                EXPECT_NEAR(la, lat, 1e-9);
                EXPECT_NEAR(remainder(lo - lon, 360.0), 0, 1e-9);
                if (t.globeLatlon2delxy(lat, lon, &ex, &ey) == 0) {
                    ASSERT_EQ(t.globeDelxy2latlon(ex, ey, &la, &lo), 0);
                    EXPECT_NEAR(la, lat, 1e-7);
                    EXPECT_NEAR(remainder(lo - lon, 360.0), 0, 1e-7);
                }
            }
    }
    ZUMapTransform t(30, 40);
    double la = 5, lo = 5;
    t.edpDelxy2latlon(0, 0, &la, &lo);
    EXPECT_EQ(la, 30);
    EXPECT_EQ(lo, 40);
    la = lo = 5;
    EXPECT_EQ(t.globeDelxy2latlon(R, R, &la, &lo), -1);
    EXPECT_EQ(la, 5);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(t.globeDelxy2latlon(0, 0, &la, &lo), 0);
    EXPECT_EQ(la, 30);
    // A far-off centre longitude comes back into [-180, 180] at once.
    ZUMapTransform far(0, 1e12);
    far.edpDelxy2latlon(10, 0, &la, &lo);
    EXPECT_LE(fabs(lo), 180);
}

TEST_F(PolyPaths, RunsOutsideTheBoxCollapseToTheirEnds)
{
    make(200, 100);
    set("xleft", "0");
    set("xright", "10");
    set("ybottom", "0");
    set("ytop", "10");
    vp->setScales();
    // Inside, 3000 points above the box, inside again.
    std::vector<double> x = {1}, y = {5};
    for (int i = 0; i < 3000; i++) {
        x.push_back(2 + i * 6.0 / 3000);
        y.push_back(12 + (i % 7));
    }
    x.push_back(9);
    y.push_back(5);
    ZQPolyDraw builder(&vp->par, 0);
    QPainterPath *path = builder.addPoints(nullptr, (int)x.size(), x.data(), y.data(), 0, 0);
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->elementCount(), 4);
    EXPECT_EQ(QPointF(path->elementAt(1)), QPointF(20 * 2, -20));
    EXPECT_NEAR(path->elementAt(2).x, 20 * x[3000], 1e-9);
    EXPECT_EQ(QPointF(path->elementAt(3)), QPointF(180, 50));
    EXPECT_EQ(moves(*path), 1);
    delete path;

    // A run that turns round the box keeps the point where it turns:
    // (5, 13) goes, (-3, 13) stays.
    std::vector<double> cx = {5, 5, 5, -3, -3, 5}, cy = {5, 12, 13, 13, 5, 5};
    ZQPolyDraw corner(&vp->par, 0);
    path = corner.addPoints(nullptr, 6, cx.data(), cy.data(), 0, 0);
    ASSERT_EQ(path->elementCount(), 5);
    EXPECT_EQ(QPointF(path->elementAt(2)), QPointF(-60, -30));
    delete path;
}

TEST_F(PolyPaths, AzimuthalStepsArePixelsAndBreaksAreGaps)
{
    // 500 pixels for 50 degrees: 0.1 degree per pixel, centred on (0, 0).
    make(500, 500);
    set("map", "edp");
    set("range", "50");
    vp->setScales();
    {
        // 10 degrees along the equator: a step of 100 pixels, drawn
        // through 99 intermediate points.
        double x[] = {0, 10}, y[] = {0, 0};
        ZQPolyDraw builder(&vp->par, 0);
        QPainterPath *path = builder.addPoints(nullptr, 2, x, y, 0, 0);
        EXPECT_EQ(path->elementCount(), 101);
        EXPECT_EQ(moves(*path), 1);
        EXPECT_NEAR(path->elementAt(100).x - path->elementAt(0).x, 100, 1e-6);
        for (int i = 1; i <= 100; i++)
            EXPECT_NEAR(path->elementAt(i).x - path->elementAt(i - 1).x, 1, 1e-6);
        delete path;
    }
    {
        // A declared gap: the line starts again after it, with no steps
        // across it (pixel x of longitude 10 is 350).
        double x[] = {-10, -8, 2e30, 10, 12}, y[] = {0, 0, 2e30, 0, 0};
        ZQPolyDraw builder(&vp->par, 0);
        QPainterPath *path = builder.addPoints(nullptr, 5, x, y, 0, 0);
        EXPECT_EQ(path->elementCount(), 42);
        EXPECT_EQ(moves(*path), 2);
        EXPECT_TRUE(path->elementAt(21).isMoveTo());
        for (int i = 21; i < path->elementCount(); i++) EXPECT_GE(path->elementAt(i).x, 350 - 1e-3);
        delete path;
    }
}

TEST_F(PolyPaths, TheGlobeFoldsTheFarSideOutsideTheDisk)
{
    make(400, 400);
    set("map", "globe");
    set("range", "240");
    vp->setScales();
    ZQScaledata data(&vp->par, 0);
    double radius = 0;
    bool beyond = false;
    for (double lon = 60; lon <= 120; lon += 5) {
        data.pushPoint(lon, 0);
        double fx, fy;
        int r;
        while ((r = data.popPoint(&fx, &fy)) > 0) {
            radius = hypot(data.current_px, data.current_py);
            beyond |= radius > R + 1e-9;
        }
    }
    EXPECT_TRUE(beyond);
    EXPECT_NEAR(radius, (2 - sin(120 * M_PI / 180)) * R, 1e-3);
    // A point on a log axis that is not positive is a break.
    set("map", "none");
    set("xleft", "1");
    set("xright", "100");
    set("xmode", "log");
    vp->setScales();
    ZQScaledata logdata(&vp->par, 0);
    logdata.pushPoint(-1, 0);
    double fx, fy;
    EXPECT_EQ(logdata.popPoint(&fx, &fy), 0);
    EXPECT_EQ(logdata.popPoint(&fx, &fy), -1);
    logdata.pushPoint(1, 0);
    EXPECT_EQ(logdata.popPoint(&fx, &fy), 1);
    logdata.pushPoint(2, 0);
    EXPECT_EQ(logdata.popPoint(&fx, &fy), 2);
}

TEST_F(PolyPaths, RingsAcrossTheDateLine)
{
    make(360, 180);
    set("map", "geog");
    set("lonr", "180");
    set("latr", "0");
    set("range", "40");
    vp->setScales();
    double lon[] = {179, -179, -178, 179}, lat[] = {0, 1, -1, 0};
    QPainterPath *path = vp->wrapLongitudes(4, lon, lat, 0, 0);
    ASSERT_NE(path, nullptr);
    // Unwrapped in place (and left shifted by the copies drawn).
    EXPECT_EQ(lon[1] - lon[0], 2);
    EXPECT_EQ(lon[2] - lon[0], 3);
    EXPECT_EQ(moves(*path), 1);
    EXPECT_EQ(path->elementCount(), 4);
    // Pixel x of longitude 181 with the view 160..200 over 360 pixels.
    EXPECT_NEAR(path->elementAt(1).x, (181 - 160) * 9.0, 0.01);
    delete path;

    // A ring seen from the other side of the world is placed under the
    // view as well.
    double lon2[] = {-181, -179, -178, -181}, lat2[] = {0, 1, -1, 0};
    path = vp->wrapLongitudes(4, lon2, lat2, 0, 0);
    ASSERT_NE(path, nullptr);
    EXPECT_NEAR(path->elementAt(1).x, (181 - 160) * 9.0, 0.01);
    delete path;
}

TEST_F(PolyPaths, WideViewsRepeatTheRing)
{
    make(720, 180);
    set("map", "geog");
    set("lonr", "180");
    set("range", "720");
    vp->setScales();
    double lon[] = {0, 10, 10, 0, 0}, lat[] = {0, 0, 10, 10, 0};
    QPainterPath *path = vp->wrapLongitudes(5, lon, lat, 0, 0);
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(moves(*path), 2);
    EXPECT_EQ(path->elementCount(), 10);
    EXPECT_NEAR(path->elementAt(5).x - path->elementAt(0).x, 360, 1e-9);
    delete path;

    // Out of view: nothing.
    set("range", "10");
    set("lonr", "100");
    vp->setScales();
    double lon2[] = {0, 10, 10, 0}, lat2[] = {0, 0, 10, 10};
    EXPECT_EQ(vp->wrapLongitudes(4, lon2, lat2, 0, 0), nullptr);

    // A zoomed-out view and far-off longitudes stay affordable.
    set("range", "1e12");
    set("lonr", "0");
    vp->setScales();
    double lon3[] = {1e17, 1e17 + 10, 1e17 + 10, 2e30}, lat3[] = {0, 0, 10, 0};
    path = vp->wrapLongitudes(4, lon3, lat3, 0, 0);
    ASSERT_NE(path, nullptr);
    EXPECT_LE(moves(*path), 722);
    delete path;
}

TEST_F(PolyPaths, CapsOverAPoleAndCutOuts)
{
    make(360, 180);
    set("map", "geog");
    set("lonr", "0");
    set("latr", "0");
    set("range", "360");
    vp->setScales();
    // A ring round the south pole at latitude -60.
    std::vector<double> lon, lat;
    for (int i = 0; i <= 36; i++) {
        lon.push_back(-180 + i * 10.0);
        lat.push_back(-60);
    }
    std::vector<double> l1 = lon, b1 = lat;
    QPainterPath *capped = vp->wrapLongitudes((int)l1.size(), l1.data(), b1.data(), 0, 1);
    ASSERT_NE(capped, nullptr);
    capped->setFillRule(Qt::WindingFill);
    // Pixel y of latitude -80 is 170 (the view spans -90..90 in 180 px).
    EXPECT_TRUE(capped->contains(QPointF(180, 170)));
    EXPECT_FALSE(capped->contains(QPointF(180, 100)));
    delete capped;

    std::vector<double> l2 = lon, b2 = lat;
    QPainterPath *both = vp->wrapLongitudes((int)l2.size(), l2.data(), b2.data(), 1, 1);
    ASSERT_NE(both, nullptr);
    // Drawn without caps: no point near the pole.
    for (int i = 0; i < both->elementCount(); i++) EXPECT_LT(both->elementAt(i).y, 151);
    delete both;

    // A ring that is not polar, both caps: the box with the ring cut out.
    double rl[] = {-20, 20, 20, -20, -20}, rb[] = {-20, -20, 20, 20, -20};
    QPainterPath *cut = vp->wrapLongitudes(5, rl, rb, 1, 1);
    ASSERT_NE(cut, nullptr);
    EXPECT_FALSE(cut->contains(QPointF(180, 90)));
    EXPECT_TRUE(cut->contains(QPointF(20, 20)));
    EXPECT_TRUE(cut->contains(QPointF(300, 150)));
    delete cut;

    // The path form reads longitudes from x and latitudes from y.
    QPainterPath source;
    source.moveTo(370, 0);
    source.lineTo(380, 0);
    source.lineTo(380, 10);
    source.lineTo(370, 0);
    QPainterPath *fromPath = vp->wrapLongitudes(&source, 0, 0);
    ASSERT_NE(fromPath, nullptr);
    ASSERT_EQ(fromPath->elementCount(), 4);
    EXPECT_NEAR(fromPath->elementAt(1).x, 200, 0.01);
    EXPECT_NEAR(fromPath->elementAt(1).y, 90, 0.01);
    delete fromPath;
    QPainterPath empty;
    EXPECT_EQ(vp->wrapLongitudes(&empty, 0, 0), nullptr);
}

TEST_F(PolyPaths, MergedPixelColumnsDrawWhatTheSegmentsDraw)
{
    // A dense trace: 20000 points across 200 pixel columns, and a sparse
    // one with a point every 4 columns.
    make(200, 100);
    set("xleft", "0");
    set("xright", "20000");
    set("ybottom", "-2");
    set("ytop", "2");
    vp->setScales();
    std::vector<double> x, y;
    for (int i = 0; i < 20000; i++) {
        x.push_back(i);
        y.push_back(sin(i * 2 * M_PI / 5000) + 0.5 * sin(i * 0.0123) + 0.25 * sin(i * 0.731));
    }
    auto build = [&](int merge, const std::vector<double> &xs, const std::vector<double> &ys) {
        ZQPolyDraw builder(&vp->par, 0);
        builder.merge_columns = merge;
        return builder.addPoints(nullptr, (int)xs.size(), (double *)xs.data(), (double *)ys.data(), 0, 0);
    };
    QPainterPath *all = build(0, x, y);
    EXPECT_EQ(all->elementCount(), 20000);

    for (bool antialias : {false, true}) {
        SCOPED_TRACE(antialias ? "antialiased" : "aliased");
        QPainterPath *merged = build(antialias ? 2 : 1, x, y);
        EXPECT_LE(merged->elementCount(), (antialias ? 8 : 4) * 200 + 1);
        EXPECT_EQ(moves(*merged), 1);
        QImage images[2];
        QPainterPath *paths[2] = {all, merged};
        for (int k = 0; k < 2; k++) {
            images[k] = QImage(200, 100, QImage::Format_ARGB32);
            images[k].fill(Qt::white);
            QPainter painter(&images[k]);
            painter.setRenderHint(QPainter::Antialiasing, antialias);
            painter.setPen(QPen(Qt::black, 1));
            painter.drawPath(*paths[k]);
        }
        // The same ink and, column by column, nearly the same solidly
        // inked pixels. Antialiased, a hundred overlapping segments shade
        // the ends of a column's span more softly than the merged strokes
        // do (a few pixels per column); aliased, nearly every pixel is the
        // same.
        long ink[2] = {0, 0};
        int inked = 0, differ = 0, close = 0, worst = 0;
        for (int i = 0; i < 200; i++) {
            int solid[2] = {0, 0};
            for (int j = 0; j < 100; j++) {
                for (int k = 0; k < 2; k++) {
                    int g = qGray(images[k].pixel(i, j));
                    ink[k] += 255 - g;
                    solid[k] += g < 64;
                }
                int a = qGray(images[0].pixel(i, j)), b = qGray(images[1].pixel(i, j));
                inked += a < 192;
                differ += abs(a - b) > 64;
            }
            EXPECT_GT(solid[1], 0) << "column " << i;
            int off = abs(solid[0] - solid[1]);
            close += off <= 3;
            worst = std::max(worst, off);
        }
        EXPECT_NEAR((double)ink[1] / ink[0], 1.0, 0.05);
        EXPECT_GE(close, antialias ? 100 : 190);
        EXPECT_LE(worst, 8);
        if (!antialias) {
            EXPECT_LT(differ, inked / 25) << differ << " of " << inked;
        }
        delete merged;
    }
    delete all;

    // Sparse points are left as they are.
    std::vector<double> sx, sy;
    for (int i = 0; i < 20000; i += 400) {
        sx.push_back(i);
        sy.push_back(sin(i * 0.01));
    }
    QPainterPath *sparse = build(1, sx, sy);
    EXPECT_EQ(sparse->elementCount(), (int)sx.size());
    delete sparse;
}

// A trace given in pieces builds the same path as given whole, on linear
// and log axes, merged or not: what one piece leaves open (a break, a held
// point outside the box, a pixel column being merged) carries over to the
// next.
TEST_F(PolyPaths, PiecesBuildWhatTheWholeBuilds)
{
    struct Case {
        const char *what;
        const char *xmode, *ymode;
        double xleft, xright, ybottom, ytop;
    };
    const Case cases[] = {
        {"linear", "lin", "lin", 0, 3000, -1.2, 1.2},
        {"log x", "log", "lin", 1, 3000, -1.2, 1.2},
        {"log y", "lin", "log", 0, 3000, 0.05, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make(120, 80);
        set("xmode", c.xmode);
        set("ymode", c.ymode);
        set("xleft", QByteArray::number(c.xleft).constData());
        set("xright", QByteArray::number(c.xright).constData());
        set("ybottom", QByteArray::number(c.ybottom).constData());
        set("ytop", QByteArray::number(c.ytop).constData());
        vp->setScales();
        // Dense in the columns, with excursions above and below the box,
        // a stretch left of it, breaks of every kind and non-positive
        // values (breaks on a log axis).
        std::vector<double> x, y;
        for (int i = 0; i < 6000; i++) {
            double xi = i * 0.5 - 100.0, yi = 1.1 + sin(i * 0.05) + 0.4 * sin(i * 0.9);
            if (i % 997 == 0) yi = 2e30;
            if (i % 1301 == 0) xi = NAN;
            if (i % 1709 == 0) yi = -0.5;
            if (i >= 3000 && i < 3100) yi = 40.0;
            x.push_back(xi);
            y.push_back(yi);
        }
        for (int merge : {0, 1, 2}) {
            SCOPED_TRACE(merge);
            ZQPolyDraw whole_builder(&vp->par, 0);
            whole_builder.merge_columns = merge;
            QPainterPath whole;
            whole_builder.addPoints(&whole, (int)x.size(), x.data(), y.data(), 0, 0);
            ASSERT_GT(whole.elementCount(), 10);
            for (int piece : {1, 7, 250}) {
                ZQPolyDraw builder(&vp->par, 0);
                builder.merge_columns = merge;
                QPainterPath pieces;
                for (size_t at = 0; at < x.size(); at += piece) {
                    int n = (int)std::min<size_t>(piece, x.size() - at);
                    builder.addPoints(&pieces, n, x.data() + at, y.data() + at, 0, 0);
                }
                if (merge == 0) {
                    ASSERT_EQ(pieces.elementCount(), whole.elementCount()) << "pieces of " << piece;
                    for (int i = 0; i < whole.elementCount(); i++) {
                        QPainterPath::Element a = whole.elementAt(i), b = pieces.elementAt(i);
                        ASSERT_TRUE(a.x == b.x && a.y == b.y && a.type == b.type)
                            << "element " << i << " pieces of " << piece;
                    }
                } else {
                    // A column is closed at each piece's end, so merged
                    // pieces may keep a few more points; they draw the same
                    // line through the same moves.
                    EXPECT_EQ(moves(pieces), moves(whole)) << "pieces of " << piece;
                }
            }
        }
        delete vp;
        vp = nullptr;
    }
}

// A dense trace filled as pixel column spans, with no path, draws what
// all its segments draw, within the tolerance of the merged path above:
// inside the box, entering and leaving it sideways (a zoomed trace), and
// on a log axis. Where a trace's antialiased edges blend more than that
// tolerance allows (the middle of the log axis, where a wave spans about
// two columns), no column may be further off than in the merged path.
// Anything the spans cannot draw is left to the path and nothing is drawn.
TEST_F(PolyPaths, DenseColumnSpansDrawWhatTheSegmentsDraw)
{
    struct Case {
        const char *what;
        const char *xmode;
        double xleft, xright;
    };
    const Case cases[] = {
        {"inside", "lin", 0, 19999},
        {"zoomed", "lin", 5000.5, 9000.5},
        {"log x", "log", 1000, 20000},
    };
    // Four points per x unit: from about 60 (the left of the log axis) to
    // 1200 points per pixel column.
    std::vector<double> x, y;
    for (int i = 0; i < 80000; i++) {
        x.push_back(1 + i * 0.25);
        y.push_back(sin(i * 2 * M_PI / 20000) + 0.5 * sin(i * 0.0123) + 0.25 * sin(i * 0.731));
    }
    auto paint = [&](bool antialias, const std::function<void(QPainter &)> &draw) {
        QImage image(200, 100, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, antialias);
        painter.setPen(QPen(Qt::black, 1));
        painter.setClipRect(QRectF(0, 0, 200, 100));
        draw(painter);
        painter.end();
        return image;
    };
    auto stroke = [&](bool antialias, int merge) {
        return paint(antialias, [&](QPainter &painter) {
            ZQPolyDraw builder(&vp->par, 0);
            builder.merge_columns = merge;
            QPainterPath *path = builder.addPoints(nullptr, (int)x.size(), x.data(), y.data(), 0, 0);
            painter.drawPath(*path);
            delete path;
        });
    };
    // As in the merged path's test: the ink, and per column the solidly
    // inked pixels.
    struct Likeness {
        double ink;
        int inked, differ, close, worst, empty;
    };
    auto compare = [](const QImage &all, const QImage &other) {
        long ink[2] = {0, 0};
        Likeness l{0, 0, 0, 0, 0, 0};
        const QImage *images[2] = {&all, &other};
        for (int i = 0; i < 200; i++) {
            int solid[2] = {0, 0};
            for (int j = 0; j < 100; j++) {
                for (int k = 0; k < 2; k++) {
                    int g = qGray(images[k]->pixel(i, j));
                    ink[k] += 255 - g;
                    solid[k] += g < 64;
                }
                int a = qGray(all.pixel(i, j)), b = qGray(other.pixel(i, j));
                l.inked += a < 192;
                l.differ += abs(a - b) > 64;
            }
            l.empty += solid[1] == 0;
            int off = abs(solid[0] - solid[1]);
            l.close += off <= 3;
            l.worst = std::max(l.worst, off);
        }
        l.ink = (double)ink[1] / ink[0];
        return l;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make(200, 100);
        set("xmode", c.xmode);
        set("xleft", QByteArray::number(c.xleft).constData());
        set("xright", QByteArray::number(c.xright).constData());
        set("ybottom", "-2");
        set("ytop", "2");
        vp->setScales();
        for (bool antialias : {false, true}) {
            SCOPED_TRACE(antialias ? "antialiased" : "aliased");
            QImage all = stroke(antialias, 0);
            Likeness merged = compare(all, stroke(antialias, antialias ? 2 : 1));
            int drawn = -1;
            QImage spans = paint(antialias, [&](QPainter &painter) {
                ZQPolyDraw builder(&vp->par, 0);
                drawn = builder.drawDenseColumns(&painter, (int)x.size(), x.data(), y.data());
            });
            ASSERT_EQ(drawn, 1);
            Likeness l = compare(all, spans);
            EXPECT_EQ(l.empty, 0);
            EXPECT_NEAR(l.ink, 1.0, 0.05);
            EXPECT_GE(l.close, antialias ? 100 : 190);
            EXPECT_LE(l.worst, std::max(8, merged.worst)) << "merged: " << merged.worst;
            if (!antialias) {
                EXPECT_LT(l.differ, l.inked / 25) << l.differ << " of " << l.inked;
            }
        }
        delete vp;
        vp = nullptr;
    }

    // Left to the path: a break (also one outside the box), a point above
    // the box, x going back, a sparse trace, a column skipped.
    make(200, 100);
    set("xleft", "0");
    set("xright", "19999");
    set("ybottom", "-2");
    set("ytop", "2");
    vp->setScales();
    struct Refused {
        const char *what;
        std::function<void(std::vector<double> &, std::vector<double> &)> change;
    };
    const Refused refused[] = {
        {"break", [](std::vector<double> &, std::vector<double> &ys) { ys[7000] = NAN; }},
        {"break right of the box", [](std::vector<double> &, std::vector<double> &ys) { ys.back() = NAN; }},
        {"above", [](std::vector<double> &, std::vector<double> &ys) { ys[7000] = 3; }},
        {"back", [](std::vector<double> &xs, std::vector<double> &) { xs[7000] = 100; }},
        {"sparse",
         [](std::vector<double> &xs, std::vector<double> &ys) {
             // Every 100th point: 4 per pixel column.
             std::vector<double> sx, sy;
             for (size_t i = 0; i < xs.size(); i += 100) {
                 sx.push_back(xs[i]);
                 sy.push_back(ys[i]);
             }
             xs = sx;
             ys = sy;
         }},
        {"skipped", [](std::vector<double> &xs, std::vector<double> &) {
             for (size_t i = 7000; i < xs.size(); i++) xs[i] += 2000;
         }}};
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        std::vector<double> xs = x, ys = y;
        r.change(xs, ys);
        int drawn = -1;
        QImage image = paint(false, [&](QPainter &painter) {
            ZQPolyDraw builder(&vp->par, 0);
            drawn = builder.drawDenseColumns(&painter, (int)xs.size(), xs.data(), ys.data());
        });
        EXPECT_EQ(drawn, 0);
        QImage white(200, 100, QImage::Format_ARGB32);
        white.fill(Qt::white);
        EXPECT_EQ(image, white);
    }
}

// Points known to be in order and plain are searched rather than looked at
// one by one: the same columns and the same pixels, on either axis type, in
// view, zoomed into, entering and leaving the box, in any colour; and what
// the scan leaves to the path (a point above the box, a skipped column, a
// sparse stretch, a non-positive value on a log axis) is left here too.
TEST_F(PolyPaths, SortedTracesDrawWhatTheScanDraws)
{
    std::vector<double> x, y;
    for (int i = 0; i < 80000; i++) {
        x.push_back(1 + i * 0.25);
        y.push_back(2.5 + sin(i * 2 * M_PI / 20000) + 0.5 * sin(i * 0.0123) + 0.25 * sin(i * 0.731));
    }
    struct Case {
        const char *what;
        const char *xmode, *ymode;
        double xleft, xright;
        std::function<void(std::vector<double> &, std::vector<double> &)> change;
        bool drawn;
    };
    auto none = [](std::vector<double> &, std::vector<double> &) {};
    const Case cases[] = {
        {"inside", "lin", "lin", 0, 19999, none, true},
        {"ends on the box's edges", "lin", "lin", 1, 20000.75, none, true},
        {"zoomed", "lin", "lin", 5000.5, 9000.5, none, true},
        {"zoomed, off the pixel grid", "lin", "lin", 5000.37, 9000.61, none, true},
        {"log x", "log", "lin", 1000, 20000, none, true},
        {"log y", "lin", "log", 0, 19999, none, true},
        {"above", "lin", "lin", 0, 19999, [](auto &, auto &ys) { ys[7000] = 6; }, false},
        {"above, zoomed out of view", "lin", "lin", 5000.5, 9000.5, [](auto &, auto &ys) { ys[70] = 6; }, true},
        {"skipped", "lin", "lin", 0, 19999,
         [](auto &xs, auto &) {
             for (size_t i = 7000; i < xs.size(); i++) xs[i] += 2000;
         },
         false},
        {"sparse", "lin", "lin", 0, 19999,
         [](auto &xs, auto &ys) {
             std::vector<double> sx, sy;
             for (size_t i = 0; i < xs.size(); i += 100) {
                 sx.push_back(xs[i]);
                 sy.push_back(ys[i]);
             }
             xs = sx;
             ys = sy;
         },
         false},
        {"zero on a log axis, out of view", "lin", "log", 5000.5, 9000.5, [](auto &, auto &ys) { ys[5] = 0; },
         false},
        {"zero on a log x axis", "log", "lin", 1000, 20000, [](auto &xs, auto &) { xs[0] = 0; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make(200, 100);
        set("xmode", c.xmode);
        set("ymode", c.ymode);
        set("xleft", QByteArray::number(c.xleft, 'g', 17).constData());
        set("xright", QByteArray::number(c.xright, 'g', 17).constData());
        set("ybottom", c.ymode[1] == 'o' ? "0.5" : "-0.5");
        set("ytop", "5.5");
        vp->setScales();
        std::vector<double> xs = x, ys = y;
        c.change(xs, ys);
        for (bool antialias : {false, true})
            for (QColor colour : {QColor(Qt::black), QColor(200, 30, 30, 128)}) {
                SCOPED_TRACE(antialias ? "antialiased" : "aliased");
                QImage images[2];
                int drawn[2];
                for (int sorted = 0; sorted < 2; sorted++) {
                    images[sorted] = QImage(200, 100, QImage::Format_ARGB32);
                    images[sorted].fill(QColor(240, 250, 200));
                    QPainter painter(&images[sorted]);
                    painter.setRenderHint(QPainter::Antialiasing, antialias);
                    painter.setPen(QPen(colour, 1));
                    painter.setClipRect(QRectF(0, 0, 200, 100));
                    ZQPolyDraw builder(&vp->par, 0);
                    drawn[sorted] = builder.drawDenseColumns(&painter, (int)xs.size(), xs.data(), ys.data(), sorted);
                }
                EXPECT_EQ(drawn[0], c.drawn ? 1 : 0);
                EXPECT_EQ(drawn[1], drawn[0]);
                EXPECT_TRUE(images[1] == images[0]);
            }
        delete vp;
        vp = nullptr;
    }
}

namespace {

// A line of longitudes and latitudes with each step cut into pieces, even
// in longitude and latitude, that the view shows no more than half a pixel
// long: the line as the one-point-per-pixel rule draws it, computed in
// full however far it runs outside the view.
void densify(ZQViewport *vp, const std::vector<double> &lon, const std::vector<double> &lat,
             std::vector<double> *dlon, std::vector<double> *dlat)
{
    dlon->clear();
    dlat->clear();
    std::function<void(double, double, double, double, int)> cut = [&](double l0, double a0, double l1, double a1,
                                                                         int depth) {
        double x0, y0, x1, y1;
        bool seen = vp->getPcoords(l0, a0, &x0, &y0, 0, 0) == 0 && vp->getPcoords(l1, a1, &x1, &y1, 0, 0) == 0;
        if (depth < 40 && (!seen || hypot(x1 - x0, y1 - y0) > 0.5)) {
            double lm = l0 + (l1 - l0) / 2, am = a0 + (a1 - a0) / 2;
            cut(l0, a0, lm, am, depth + 1);
            cut(lm, am, l1, a1, depth + 1);
            return;
        }
        dlon->push_back(l0);
        dlat->push_back(a0);
    };
    for (size_t i = 0; i + 1 < lon.size(); i++) {
        double step = lon[i + 1] - lon[i];
        step -= 360.0 * std::round(step / 360.0);
        cut(lon[i], lat[i], lon[i] + step, lat[i + 1], 0);
    }
    dlon->push_back(lon.back());
    dlat->push_back(lat.back());
}

// Pixels set in one image and not the other, and pixels set in either.
std::pair<int, int> differing(const QImage &a, const QImage &b)
{
    int differ = 0, set = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++) {
            bool pa = qAlpha(a.pixel(x, y)) != 0, pb = qAlpha(b.pixel(x, y)) != 0;
            differ += pa != pb;
            set += pa || pb;
        }
    return {differ, set};
}

struct DeepLine {
    const char *what;
    std::vector<double> lon, lat;
};

// Lines through a view of this range about (lat0, lon0), each step 10
// views long: a meridian, a parallel (round the pole at a pole) and a
// slant.
std::vector<DeepLine> lines_near(double lat0, double lon0, double range)
{
    const bool pole = fabs(lat0) > 89.0;
    const double step = 10 * range, side = lat0 >= 0 ? 1.0 : -1.0;
    const double lon_step = pole ? 60.0 : step / cos(lat0 * M_PI / 180);
    auto clamp = [](double lat) { return std::max(-90.0, std::min(90.0, lat)); };
    DeepLine meridian{"meridian", {}, {}}, parallel{"parallel", {}, {}}, slant{"slant", {}, {}};
    for (int i = -3; i <= 3; i++) {
        meridian.lon.push_back(lon0 + (pole ? 30.0 : 0.1 * range));
        meridian.lat.push_back(clamp(lat0 + (pole ? -side * fabs(i) : i) * step));
        parallel.lon.push_back(lon0 + i * lon_step);
        parallel.lat.push_back(lat0 - side * 0.3 * range);
        slant.lon.push_back(lon0 + (pole ? 20.0 * i : 1.5 * i * lon_step) + 0.05 * range);
        slant.lat.push_back(clamp(lat0 - side * (pole ? 0.2 * range + fabs(i) * step : 0.7 * i * step)));
    }
    return {meridian, parallel, slant};
}

}  // namespace

// Zoomed in far on an azimuthal map, a step of a line spans thousands of
// plot boxes: its points come where the pixels need them, and the line
// looks as it does with one point every pixel (every hundredth of the box)
// all along, at the poles, across the date line and at ordinary places.
TEST_F(PolyPaths, ZoomedInStepsGetThePointsThePixelsNeed)
{
    struct Place {
        const char *what;
        double lat, lon;
    } places[] = {{"north pole", 90, 0}, {"south pole", -90, 40}, {"date line", 20, 180}, {"45N 10E", 45, 10}};
    const int W = 300, H = 200;
    make(W, H);
    set("margin", "0 0 0 0");
    for (const char *map : {"edp", "globe"}) {
        for (const Place &p : places) {
            for (double range : {1e-2, 1e-4}) {
                set("map", map);
                set("latr", QByteArray::number(p.lat, 'g', 17).constData());
                set("lonr", QByteArray::number(p.lon, 'g', 17).constData());
                set("range", QByteArray::number(range, 'g', 17).constData());
                vp->setScales();
                for (const DeepLine &line : lines_near(p.lat, p.lon, range)) {
                    SCOPED_TRACE(testing::Message() << map << " " << p.what << " range " << range << " " << line.what);
                    std::vector<double> dlon, dlat;
                    densify(vp, line.lon, line.lat, &dlon, &dlat);
                    auto render = [&](bool path, std::vector<double> lon, std::vector<double> lat, long *points) {
                        QImage image(W, H, QImage::Format_ARGB32);
                        image.fill(0);
                        QPainter painter(&image);
                        painter.setPen(QPen(Qt::black, 1));
                        if (path) {
                            ZQPolyDraw builder(&vp->par, 0);
                            QPainterPath *built =
                                builder.addPoints(nullptr, (int)lon.size(), lon.data(), lat.data(), 0, 0);
                            *points = built != nullptr ? built->elementCount() : 0;
                            painter.setClipRect(0, 0, W, H);
                            if (built != nullptr) painter.drawPath(*built);
                            delete built;
                        } else {
                            vp->polyDraw(&painter, (int)lon.size(), lon.data(), lat.data(), 0, 0, 0);
                        }
                        return image;
                    };
                    long built_points = 0, full_points = 0;
                    for (bool path : {false, true}) {
                        QImage got = render(path, line.lon, line.lat, &built_points);
                        QImage want = render(path, dlon, dlat, &full_points);
                        // One-pixel steps and half-pixel ones round a few
                        // pixels of a curve apart.
                        std::pair<int, int> d = differing(got, want);
                        EXPECT_LE(d.first, 4 + d.second / 20) << (path ? "path" : "polyDraw") << ": " << d.first
                                                               << " of " << d.second << " pixels differ";
                    }
                    // Pixels' worth of points, not the full line's.
                    EXPECT_LT(built_points, 40L * (W + H));
                }
            }
        }
    }
}

// At the least range a map allows, whole grid lines (a degree a step, pole
// to pole and round the world) get no more points than the pixels need:
// with one point per pixel of every step they would take hundreds of
// millions.
TEST_F(PolyPaths, WholeGridLinesAtTheLeastRangeStayAffordable)
{
    const int W = 400, H = 300;
    make(W, H);
    set("margin", "0 0 0 0");
    std::vector<double> mlon, mlat, plon, plat;
    for (int lat = -90; lat <= 90; lat++) {
        mlon.push_back(0.00000005);
        mlat.push_back(lat);
    }
    for (int lon = 0; lon <= 360; lon++) {
        plon.push_back(lon);
        plat.push_back(89.99999995);
    }
    for (const char *map : {"edp", "globe"}) {
        for (const char *lat0 : {"90", "45", "-90", "0"}) {
            SCOPED_TRACE(testing::Message() << map << " at " << lat0);
            set("map", map);
            set("latr", lat0);
            set("lonr", "0");
            set("range", "1e-7");
            vp->setScales();
            DrawCallDevice device(W, H);
            {
                QPainter painter(&device);
                EXPECT_EQ(vp->polyDraw(&painter, (int)mlon.size(), mlon.data(), mlat.data(), 0, 0, 0), 0);
                EXPECT_EQ(vp->polyDraw(&painter, (int)plon.size(), plon.data(), plat.data(), 0, 0, 0), 0);
            }
            size_t drawn = 0;
            for (const DrawCall &call : device.calls()) drawn += call.points.size();
            EXPECT_LT(drawn, 20000u);
            for (auto *line : {&mlon, &plon}) {
                std::vector<double> &lon = *line, &lat = line == &mlon ? mlat : plat;
                ZQPolyDraw builder(&vp->par, 0);
                QPainterPath *path = builder.addPoints(nullptr, (int)lon.size(), lon.data(), lat.data(), 0, 0);
                ASSERT_NE(path, nullptr);
                EXPECT_LT(path->elementCount(), 40 * (W + H));
                delete path;
            }
        }
    }
}

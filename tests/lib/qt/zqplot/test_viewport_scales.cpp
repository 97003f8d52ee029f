// Scales and coordinates of a viewport: effective bounds, the transforms
// between world and pixel coordinates, zoom, centre and the map outline.

#include <math.h>

#include <QPainterPath>
#include <functional>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQViewport.h"
#include "ZQ_Projection.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

const double U = ZQ_VIEWPORT_UNSET;

class ViewportScales : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        takeErrors();
        vp = new ZQViewport(nullptr, 0, 0);
    }
    void TearDown() override
    {
        delete vp;
        takeErrors();
    }
    void fresh()
    {
        delete vp;
        vp = new ZQViewport(nullptr, 0, 0);
    }
    void set(const std::vector<std::pair<const char *, const char *>> &pairs)
    {
        for (const auto &p : pairs) ASSERT_GE(vp->configure(p.first, p.second, (char *)NULL), 0) << p.first;
    }
    void expectView(double xl, double xr, double yb, double yt, double tolerance = 1e-9)
    {
        EXPECT_NEAR(vp->par.exleft, xl, tolerance);
        EXPECT_NEAR(vp->par.exright, xr, tolerance);
        EXPECT_NEAR(vp->par.eybottom, yb, tolerance);
        EXPECT_NEAR(vp->par.eytop, yt, tolerance);
    }

    ZQViewport *vp = nullptr;
};

}  // namespace

// What the plot box shows after a scale computation, from the base bounds.
TEST_F(ViewportScales, EffectiveBounds)
{
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> pairs;
        double xl, xr, yb, yt;
    };
    const Case cases[] = {
        {"unset linear", {}, -10, 10, -10, 10},
        {"unset log", {{"xmode", "log"}, {"ymode", "log"}}, 0.1, 10, 0.1, 10},
        {"time maps like linear", {{"xmode", "time"}, {"xleft", "100"}, {"xright", "200"}}, 100, 200, -10, 10},
        {"equal bounds 5", {{"xleft", "5"}, {"xright", "5"}, {"ybottom", "5"}, {"ytop", "5"}}, 4.5, 5.5, 4.5, 5.5},
        {"equal bounds 0", {{"xleft", "0"}, {"xright", "0"}, {"ybottom", "0"}, {"ytop", "0"}}, -10, 10, -10, 10},
        // Widened in the right direction: no flipped axis.
        {"equal negative bounds", {{"xleft", "-5"}, {"xright", "-5"}, {"ybottom", "-20"}, {"ytop", "-20"}}, -5.5,
         -4.5, -22, -18},
        {"xrange of letters widens", {{"xleft", "0"}, {"xright", "10"}, {"xrange", "abc"}}, 4.5, 5.5, -10, 10},
        {"set bounds", {{"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "10"}}, 0, 10, 0, 10},
        {"geog map", {{"map", "geog"}, {"latr", "10"}, {"lonr", "20"}}, 0.0001, 40.0001, 0.0001, 20.0001},
        {"edp map centred on 0", {{"map", "edp"}, {"latr", "60"}, {"lonr", "20"}}, -20, 20, -10, 10},
        {"globe range", {{"map", "globe"}, {"range", "100"}}, -50, 50, -25, 25},
        {"merc map", {{"map", "merc"}, {"latr", "0"}, {"lonr", "0"}}, -19.9999, 20.0001,
         ZQViewport::mercatorY(0.0001) - 10, ZQViewport::mercatorY(0.0001) + 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        set({{"width", "400"}, {"height", "200"}});
        set(c.pairs);
        vp->setScales();
        expectView(c.xl, c.xr, c.yb, c.yt);
        EXPECT_EQ(vp->par.display_width, 400);
        EXPECT_EQ(vp->par.display_height, 200);
    }
}

TEST_F(ViewportScales, TranslationAndGain)
{
    set({{"width", "500"}, {"height", "500"}, {"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "10"}});
    vp->setScales();
    set({{"xtranslate", "100"}, {"ytranslate", "100"}});
    expectView(2, 12, -2, 8);
    vp->setScales();  // the same at the next paint
    expectView(2, 12, -2, 8);

    fresh();
    set({{"width", "500"}, {"height", "500"}, {"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "10"}});
    vp->setScales();
    set({{"xgain_anchor", "250"}, {"ygain_anchor", "400"}, {"xgain", "2"}, {"ygain", "0.5"}});
    vp->setScales();
    expectView(-5, 15, 1, 6);  // the anchor pixel y 400 is world y 2

    // On a log axis the translation is in decades and the gain works on
    // logarithms.
    fresh();
    set({{"width", "500"}, {"height", "500"}, {"xmode", "log"}, {"xleft", "1"}, {"xright", "100"}});
    vp->setScales();
    set({{"xtranslate", "250"}});
    EXPECT_NEAR(vp->par.exleft, 10, 1e-9);
    EXPECT_NEAR(vp->par.exright, 1000, 1e-9);
    set({{"xtranslate", "0"}, {"xgain_anchor", "250"}, {"xgain", "2"}});
    vp->setScales();
    EXPECT_NEAR(vp->par.exleft, 0.1, 1e-12);
    EXPECT_NEAR(vp->par.exright, 1000, 1e-9);

    // Too small a plot box changes nothing.
    fresh();
    set({{"width", "12"}, {"height", "500"}, {"margin", "5 5"}});
    vp->setScales();
    EXPECT_EQ(vp->translateAndGain(), -1);
}

TEST_F(ViewportScales, WorldAndPixelCoordinates)
{
    set({{"width", "600"}, {"height", "400"}, {"margin", "50 50 50 50"}, {"xleft", "0"}, {"xright", "10"},
         {"ybottom", "0"}, {"ytop", "10"}});
    vp->setScales();
    struct Case {
        double x, y, px, py;
    };
    const Case cases[] = {{0, 0, 50, 350}, {10, 10, 550, 50}, {5, 5, 300, 200}, {-1, 12, 0, -10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        double px, py, x, y;
        ASSERT_EQ(vp->getPcoords(c.x, c.y, &px, &py, 0, 0), 0);
        EXPECT_NEAR(px, c.px, 1e-9);
        EXPECT_NEAR(py, c.py, 1e-9);
        ASSERT_EQ(vp->getWcoords(c.px, c.py, &x, &y, 0, 0), 0);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
        // The static forms on the record alone give the same.
        double spx, spy;
        ASSERT_EQ(ZQViewport::getPcoords(&vp->par, c.x, c.y, &spx, &spy, 0, 0), 0);
        EXPECT_EQ(spx, px);
        EXPECT_EQ(spy, py);
    }
    int w, h;
    double x0, x1, xs, y0, y1, ys;
    ASSERT_EQ(vp->getScales(&w, &h, &x0, &x1, &xs, &y0, &y1, &ys), 0);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 300);
    EXPECT_DOUBLE_EQ(xs, 0.1);

    // The no-scaling flag leaves projected units.
    double px, py;
    ASSERT_EQ(vp->getPcoords(3, 4, &px, &py, 0, 1), 0);
    EXPECT_EQ(px, 3);
    EXPECT_EQ(py, 4);

    // A plot box narrower than 3 pixels: failure, only the width written.
    set({{"margin", "299 299 50 50"}});
    w = h = -7;
    EXPECT_EQ(vp->getScales(&w, &h, &x0, &x1, &xs, &y0, &y1, &ys), -1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, -7);
    EXPECT_EQ(vp->getPcoords(1, 1, &px, &py, 0, 0), -1);
    double x = 99, y = 99;
    EXPECT_EQ(vp->getWcoords(1, 1, &x, &y, 0, 0), -1);
    EXPECT_EQ(x, 99);
    EXPECT_EQ(vp->getWcoords(1, 1, &x, &y, 0, 1), 0);
}

TEST_F(ViewportScales, LogAxes)
{
    set({{"width", "500"}, {"height", "500"}, {"xmode", "log"}, {"xleft", "1"}, {"xright", "100"}});
    vp->setScales();
    double px, py, x, y;
    ASSERT_EQ(vp->getPcoords(10, 0, &px, &py, 0, 0), 0);
    EXPECT_NEAR(px, 250, 1e-9);
    // A non-positive world x is placed as if it were a logarithm already.
    ASSERT_EQ(vp->getPcoords(-1, 0, &px, &py, 0, 0), 0);
    EXPECT_NEAR(px, -250, 1e-9);
    ASSERT_EQ(vp->getWcoords(375, 250, &x, &y, 0, 0), 0);
    EXPECT_NEAR(x, pow(10, 1.5), 1e-9);
}

// A log axis whose bounds are not both positive would yield undefined
// values: the bounds are replaced (reported once) and nothing undefined
// comes out of the transforms.
TEST_F(ViewportScales, LogAxisWithNonPositiveBounds)
{
    struct Case {
        const char *name;
        const char *low, *high;
        double xl, xr;
        const char *report;
    };
    const Case cases[] = {
        {"zero low", "0", "100", 1, 100,
         "ZQViewport::translateAndGain: x bounds 0 and 100 are not both positive on a log axis, using 1 and 100.\n"},
        {"negative high", "2", "-3", 2, 200,
         "ZQViewport::translateAndGain: x bounds 2 and -3 are not both positive on a log axis, using 2 and 200.\n"},
        {"both negative", "-2", "-1", 0.1, 10,
         "ZQViewport::translateAndGain: x bounds -2 and -1 are not both positive on a log axis, using 0.1 and "
         "10.\n"},
        {"sound", "1", "1000", 1, 1000, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        set({{"width", "500"}, {"height", "500"}, {"xleft", c.low}, {"xright", c.high}, {"xmode", "log"}});
        testing::internal::CaptureStderr();
        vp->setScales();
        vp->setScales();  // reported once only
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.report);
        EXPECT_NEAR(vp->par.exleft, c.xl, 1e-12);
        EXPECT_NEAR(vp->par.exright, c.xr, 1e-9);
        double px, py;
        ASSERT_EQ(vp->getPcoords(5, 5, &px, &py, 0, 0), 0);
        EXPECT_TRUE(std::isfinite(px) && std::isfinite(py));
    }
    // Sound again, then unsound again: reported anew.
    set({{"xleft", "1"}, {"xright", "10"}});
    vp->setScales();
    testing::internal::CaptureStderr();
    set({{"xleft", "0"}});
    vp->setScales();
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");

    // A record whose effective bounds were made unsound otherwise: the
    // scale cannot be formed and every transform fails.
    vp->par.exleft = -1;
    int w, h;
    double x0, x1, xs, y0, y1, ys, px, py, x, y;
    EXPECT_EQ(vp->getScales(&w, &h, &x0, &x1, &xs, &y0, &y1, &ys), -1);
    EXPECT_EQ(vp->getPcoords(5, 5, &px, &py, 0, 0), -1);
    EXPECT_EQ(vp->getWcoords(5, 5, &x, &y, 0, 0), -1);
    // A zoom that would leave the axis takes a sound view at the next paint.
    vp->setScales();
    testing::internal::CaptureStderr();
    vp->zoom(5, 5, 100, 1);
    vp->setScales();
    testing::internal::GetCapturedStderr();
    EXPECT_GT(vp->par.exleft, 0);
    EXPECT_GT(vp->par.exright, vp->par.exleft);
}

TEST_F(ViewportScales, KeepingScaleAndAspect)
{
    // Units per pixel stay when the width changes; the view stays centred.
    set({{"width", "600"}, {"height", "400"}, {"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "10"},
         {"preserve_xscale", "1"}, {"preserve_yscale", "1"}});
    vp->setScales();
    set({{"width", "300"}, {"height", "800"}});
    vp->setScales();
    expectView(2.5, 7.5, -5, 15);

    fresh();
    set({{"width", "600"}, {"height", "300"}, {"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "1"},
         {"constant_aspect", "1"}});
    vp->setScales();
    expectView(0, 10, 0, 5);
    fresh();
    set({{"width", "600"}, {"height", "300"}, {"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "1"},
         {"constant_aspect", "1"}, {"center_yscale", "1"}});
    vp->setScales();
    expectView(0, 10, -2, 3);

    // A map keeps its scale through the range.
    fresh();
    set({{"width", "400"}, {"height", "200"}, {"map", "edp"}, {"preserve_xscale", "1"}});
    vp->setScales();
    set({{"width", "800"}});
    vp->setScales();
    EXPECT_DOUBLE_EQ(vp->par.range, 80);
}

TEST_F(ViewportScales, ZoomAndCentre)
{
    set({{"width", "500"}, {"height", "500"}, {"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "10"}});
    vp->setScales();
    vp->zoom(5, 5, 0.5, 0.5);
    EXPECT_DOUBLE_EQ(vp->par.xleft, 2.5);
    EXPECT_DOUBLE_EQ(vp->par.xright, 7.5);
    EXPECT_DOUBLE_EQ(vp->par.ybottom, 2.5);
    EXPECT_DOUBLE_EQ(vp->par.ytop, 7.5);
    EXPECT_EQ(vp->par.exleft, 0);  // zoom changes base values only
    vp->zoom(5, 5, -20, -20);
    EXPECT_DOUBLE_EQ(vp->par.xleft, -5);
    EXPECT_DOUBLE_EQ(vp->par.xright, 15);
    vp->zoom(2, 5, 2, 1);  // the point keeps its place
    EXPECT_DOUBLE_EQ(vp->par.xleft, -2);
    EXPECT_DOUBLE_EQ(vp->par.xright, 18);

    // Before any scale computation the configured bounds stand for the view.
    fresh();
    set({{"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "10"}, {"zoom", "5 5 0.5 0.5"}});
    EXPECT_DOUBLE_EQ(vp->par.xleft, 2.5);
    EXPECT_DOUBLE_EQ(vp->par.ytop, 7.5);

    // Maps zoom through the range and move merc and geog centres.
    fresh();
    set({{"width", "400"}, {"height", "200"}, {"map", "geog"}, {"latr", "10"}, {"lonr", "20"}});
    vp->zoom(30, 50, 0.5, 7);
    EXPECT_DOUBLE_EQ(vp->par.range, 20);
    EXPECT_NEAR(vp->par.latr, 50 + 0.5 * (10.0001 - 50), 1e-12);
    EXPECT_NEAR(vp->par.lonr, 30 + 0.5 * (20.0001 - 30), 1e-12);
    fresh();
    set({{"map", "edp"}, {"latr", "10"}});
    vp->zoom(30, 50, 2, 2);
    EXPECT_DOUBLE_EQ(vp->par.range, 80);
    EXPECT_DOUBLE_EQ(vp->par.latr, 10.0001);

    // Centre: the view size stays.
    fresh();
    set({{"width", "400"}, {"height", "200"}, {"map", "edp"}});
    vp->setScales();
    vp->center(10, 20);
    EXPECT_DOUBLE_EQ(vp->par.latr, 20.0001);
    EXPECT_DOUBLE_EQ(vp->par.lonr, 10.0001);
    EXPECT_DOUBLE_EQ(vp->par.xleft, -20);
    EXPECT_DOUBLE_EQ(vp->par.ytop, 10);
    fresh();
    set({{"width", "400"}, {"height", "200"}, {"map", "merc"}});
    vp->setScales();
    vp->center(10, 20);
    EXPECT_DOUBLE_EQ(vp->par.latr, 20.0001);
    EXPECT_DOUBLE_EQ(vp->par.xleft, -10);
    EXPECT_DOUBLE_EQ((vp->par.ybottom + vp->par.ytop) / 2, ZQViewport::mercatorY(20));
    fresh();
    set({{"width", "400"}, {"height", "200"}, {"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "4"}});
    vp->setScales();
    vp->center(-3, 7);
    EXPECT_DOUBLE_EQ(vp->par.xleft, -8);
    EXPECT_DOUBLE_EQ(vp->par.xright, 2);
    EXPECT_DOUBLE_EQ(vp->par.ybottom, 5);
    EXPECT_DOUBLE_EQ(vp->par.ytop, 9);
    EXPECT_DOUBLE_EQ(vp->par.latr, 0.0001);  // no map: the centre keys stay
}

TEST_F(ViewportScales, MercatorAndMaps)
{
    EXPECT_NEAR(ZQViewport::mercatorY(45), 50.499, 1e-3);
    EXPECT_EQ(ZQViewport::mercatorY(95), 100000);
    EXPECT_EQ(ZQViewport::mercatorY(-90), -100000);
    for (double lat : {-80.0, -45.0, 0.0, 12.5, 60.0, 85.0})
        EXPECT_NEAR(ZQViewport::mercatorLatitude(ZQViewport::mercatorY(lat)), lat, 1e-9);

    // Longitude and latitude through a projection and back.
    struct Case {
        const char *map;
        double lon, lat;
    };
    const Case cases[] = {{"merc", 15, 40}, {"edp", 25, 55}, {"globe", 5, 35}, {"geog", -10, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        fresh();
        set({{"width", "400"}, {"height", "300"}, {"map", c.map}, {"latr", "45"}, {"lonr", "10"}, {"range", "60"}});
        vp->setScales();
        double px, py, lon, lat;
        ASSERT_EQ(vp->getPcoords(c.lon, c.lat, &px, &py, 0, 0), 0);
        ASSERT_EQ(vp->getWcoords(px, py, &lon, &lat, 0, 0), 0);
        EXPECT_NEAR(lon, c.lon, 1e-7);
        EXPECT_NEAR(lat, c.lat, 1e-7);
    }
    // The far side of the globe has no pixel.
    fresh();
    set({{"width", "400"}, {"height", "300"}, {"map", "globe"}, {"latr", "45"}});
    vp->setScales();
    double px = 7, py = 7;
    EXPECT_EQ(vp->getPcoords(180, -45, &px, &py, 0, 0), -1);
    EXPECT_EQ(px, 7);

    // The centre of an edp map is the projection centre.
    fresh();
    set({{"width", "400"}, {"height", "300"}, {"map", "edp"}, {"latr", "-20"}, {"lonr", "130"}});
    vp->setScales();
    double lon, lat;
    ASSERT_EQ(vp->getWcoords(200, 150, &lon, &lat, 0, 0), 0);
    EXPECT_NEAR(lat, -19.9999, 1e-9);
    EXPECT_NEAR(lon, 130.0001, 1e-9);

    // limitBB pulls far points onto the horizon (globe) or the antipode
    // circle (edp).
    double x = 300, y = 400;
    vp->limitBB(&x, &y);
    EXPECT_NEAR(x, 108, 1e-9);
    EXPECT_NEAR(y, 144, 1e-9);
    set({{"map", "globe"}});
    x = 300, y = 400;
    vp->limitBB(&x, &y);
    EXPECT_NEAR(hypot(x, y), 90, 1e-9);
    set({{"map", "none"}});
    x = 300, y = 400;
    vp->limitBB(&x, &y);
    EXPECT_EQ(x, 300);
}

TEST_F(ViewportScales, OutlineAndMapBox)
{
    set({{"width", "400"}, {"height", "200"}, {"map", "edp"}, {"latr", "80"}, {"lonr", "0"}});
    vp->setScales();
    int north = -1, south = -1;
    QPainterPath *path = vp->getWcoordsBB(10, &north, &south);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->elementCount(), 41);
    EXPECT_EQ(north, 1);  // 10 degrees from the centre
    EXPECT_EQ(south, 0);
    // The first point is the lower left corner in longitude and latitude.
    double lon, lat;
    ZQ_edp2latlon(80.0001, 0.0001, vp->par.exleft, vp->par.eybottom, &lat, &lon);
    EXPECT_NEAR(path->elementAt(0).x, lon, 1e-9);
    EXPECT_NEAR(path->elementAt(0).y, lat, 1e-9);
    delete path;

    // A southern globe asks only about the south pole.
    fresh();
    set({{"width", "400"}, {"height", "400"}, {"map", "globe"}, {"latr", "-30"}, {"range", "200"}});
    vp->setScales();
    north = south = -1;
    path = vp->getWcoordsBB(4, &north, &south);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->elementCount(), 17);
    EXPECT_EQ(north, 0);
    EXPECT_EQ(south, 1);
    delete path;

    // Equal effective bounds: no outline.
    vp->par.exright = vp->par.exleft;
    EXPECT_EQ(vp->getWcoordsBB(10, &north, &south), nullptr);

    // The map box: the effective bounds without a projection, the enclosing
    // box with one.
    fresh();
    set({{"width", "400"}, {"height", "200"}, {"xleft", "1"}, {"xright", "2"}, {"ybottom", "3"}, {"ytop", "4"}});
    vp->setScales();
    vp->computeMapBB();
    EXPECT_EQ(vp->par.map_minlat, 3);
    EXPECT_EQ(vp->par.map_maxlat, 4);
    EXPECT_EQ(vp->par.map_minlon, 1);
    EXPECT_EQ(vp->par.map_maxlon, 2);
    fresh();
    set({{"width", "400"}, {"height", "200"}, {"map", "edp"}, {"latr", "0"}, {"lonr", "0"}, {"range", "20"}});
    vp->setScales();
    vp->computeMapBB();
    EXPECT_NEAR(vp->par.map_minlon, -10, 0.5);
    EXPECT_NEAR(vp->par.map_maxlon, 10, 0.5);
    EXPECT_LT(vp->par.map_minlat, -4.9);
    EXPECT_GT(vp->par.map_maxlat, 4.9);
}

// A centre given by a script is stored a little off what was asked, and
// that offset stays far below a pixel at every range a map allows: the
// point asked for is at the middle of the plot box, whichever way the
// centre and the range were set.
TEST_F(ViewportScales, ACentreAskedForIsShownAtEveryRange)
{
    struct Way {
        const char *what;
        std::function<void(ZQViewport *, const char *, const char *, const char *)> set;
    };
    const Way ways[] = {
        {"centre, then range, in one configure",
         [](ZQViewport *v, const char *lat, const char *lon, const char *range) {
             ASSERT_GE(v->configure("latr", lat, "lonr", lon, "range", range, (char *)NULL), 0);
         }},
        {"range, then centre",
         [](ZQViewport *v, const char *lat, const char *lon, const char *range) {
             ASSERT_GE(v->configure("range", range, "latr", lat, "lonr", lon, (char *)NULL), 0);
         }},
        {"centred at 40 degrees, then zoomed in",
         [](ZQViewport *v, const char *lat, const char *lon, const char *range) {
             ASSERT_GE(v->configure("range", "40", "latr", lat, "lonr", lon, (char *)NULL), 0);
             v->setScales();
             double factor = atof(range) / 40.0;
             v->zoom(atof(lon), atof(lat), factor, factor);
         }},
        {"center() at the range",
         [](ZQViewport *v, const char *lat, const char *lon, const char *range) {
             ASSERT_GE(v->configure("range", range, (char *)NULL), 0);
             v->setScales();
             v->center(atof(lon), atof(lat));
         }},
    };
    const char *const places[][2] = {{"10", "20"}, {"90", "0"}, {"-90", "0"}, {"0", "180"}, {"-33.5", "-179.9"}};
    for (const char *map : {"geog", "merc", "edp", "globe"})
        for (const Way &way : ways)
            for (const auto &place : places)
                for (const char *range : {"1e-7", "1e-6", "1e-3", "40", "360"}) {
                    // A Mercator map has no poles to show.
                    if (!strcmp(map, "merc") && fabs(atof(place[0])) == 90) continue;
                    SCOPED_TRACE(testing::Message() << map << ", " << way.what << ": " << place[0] << " "
                                                    << place[1] << " range " << range);
                    fresh();
                    set({{"width", "400"}, {"height", "200"}, {"map", map}});
                    way.set(vp, place[0], place[1], range);
                    vp->setScales();
                    EXPECT_NEAR(vp->par.range, atof(range), 1e-9 * atof(range));
                    double px, py;
                    ASSERT_EQ(vp->getPcoords(atof(place[1]), atof(place[0]), &px, &py, 0, 0), 0);
                    EXPECT_NEAR(px, 200, 0.01);
                    EXPECT_NEAR(py, 100, 0.01);
                }
    // Without a map the bounds are centred on the value itself, at any
    // span.
    fresh();
    set({{"xleft", "5"}, {"xright", "5.000000001"}, {"ybottom", "-3"}, {"ytop", "-2.999999999"}});
    set({{"lonr", "7"}, {"latr", "-1"}});
    EXPECT_DOUBLE_EQ((vp->par.xleft + vp->par.xright) / 2, 7);
    EXPECT_DOUBLE_EQ((vp->par.ybottom + vp->par.ytop) / 2, -1);
}

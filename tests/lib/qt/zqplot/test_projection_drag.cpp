// Drags of edp and globe maps through the drag's own functions: thousands
// of random drags, each step replayed on ever shorter pieces to tell a
// leap from a steep but continuous change.

#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ZQ_Projection.h"

namespace {

const double R = 57.29577951308232;  // the globe's radius
const double D2R = M_PI / 180.0;

// How far apart two north-up views are: the distance between their
// frames (centre, east, north), so that a map turned half round about a
// pole counts as far from the one before.
double views_apart(double lat1, double lon1, double lat2, double lon2)
{
    auto frame = [](double lat, double lon, double *f) {
        const double s = sin(lat * D2R), c = cos(lat * D2R), a = sin(lon * D2R), b = cos(lon * D2R);
        const double v[9] = {c * b, c * a, s, -a, b, 0.0, -s * b, -s * a, c};
        for (int i = 0; i < 9; i++) f[i] = v[i];
    };
    double f1[9], f2[9], sum = 0.0;
    frame(lat1, lon1, f1);
    frame(lat2, lon2, f2);
    for (int i = 0; i < 9; i++) sum += (f1[i] - f2[i]) * (f1[i] - f2[i]);
    return sqrt(sum);
}

struct Point {
    double x, y;
};

// The step from a (the drag's state before it) to b: a leap is a change
// of view that stays large however short the piece of the step it is
// pinned to; a steep but continuous change shrinks with the pieces.
// Returns the position of the leap, or NAN.
double leap_in(const ZQ_Drag &before, Point a, Point b, double fa, double fb, double threshold)
{
    ZQ_Drag whole = before;
    double lat, lon;
    ZQ_drag_to(&whole, b.x, b.y, &lat, &lon);
    if (views_apart(before.lat, before.lon, whole.lat, whole.lon) < threshold) return NAN;
    if (hypot(b.x - a.x, b.y - a.y) < 1e-9) return fa;
    const Point m{0.5 * (a.x + b.x), 0.5 * (a.y + b.y)};
    ZQ_Drag half = before;
    ZQ_drag_to(&half, m.x, m.y, &lat, &lon);
    double at = leap_in(before, a, m, fa, 0.5 * (fa + fb), threshold);
    if (!std::isnan(at)) return at;
    return leap_in(half, m, b, 0.5 * (fa + fb), fb, threshold);
}

bool real_place(double lat, double lon)
{
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90.0 && lat <= 90.0 && lon >= 0.0 && lon <= 360.0;
}

}  // namespace

// Random drags on both projections: centres anywhere, near the poles and
// at them; presses anywhere on the map, beyond a pole, past 90 degrees,
// past a globe's rim; pointer paths of sub-pixel to several-pixel steps
// that wander, circle and cross the centre's row. Every step is replayed
// on ever shorter pieces: no leap anywhere. Every centre is a real place,
// and the pointer brought back to the press gives the start back exactly,
// by the way it went or by any other that does not go round one of the
// two singular places.
TEST(ZQProjectionDrag, RandomDragsNeverLeapAndComeBack)
{
    std::mt19937 rng(99);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    int stopped = 0, left_pole = 0, past_90 = 0, beyond_pole = 0, wound = 0;
    for (int i = 0; i < 2000; i++) {
        const int globe = i % 2;
        const int kind = (i / 2) % 6;
        double clat = kind == 0 ? uniform(-90, 90)
                    : kind == 1 ? (uniform(0, 1) < 0.5 ? 1 : -1) * uniform(80, 90)
                    : kind == 2 ? (uniform(0, 1) < 0.5 ? 89.9 : -89.9)
                    : kind == 3 ? (uniform(0, 1) < 0.5 ? 90.0 : -90.0)
                    : kind == 4 ? uniform(-0.001, 0.001)
                                : uniform(-60, 60);
        double clon = uniform(0, 1) < 0.3 ? 180.0 : uniform(-400, 400);
        // The press: anywhere on the map, inside and past 90 degrees, past
        // the rim of a globe, often just beyond a pole.
        const double reach = globe ? (uniform(0, 1) < 0.15 ? 1.3 * R : R) : 185.0;
        double r = uniform(0, 1) < 0.5 ? uniform(0, 40) : uniform(0, reach);
        double az = uniform(-M_PI, M_PI);
        if (uniform(0, 1) < 0.3) az = clat >= 0 ? uniform(-0.3, 0.3) : M_PI + uniform(-0.3, 0.3);
        Point press{r * sin(az), r * cos(az)};
        if (uniform(0, 1) < 0.1) press.y = 0.0;  // on the centre's row
        // The plane units to the pixel: one pixel is a tenth of a degree to
        // a degree.
        const double pixel = uniform(0.1, 1.0);

        SCOPED_TRACE(testing::Message() << (globe ? "globe" : "edp") << " centre " << clat << "," << clon
                                        << " press " << press.x << "," << press.y << " pixel " << pixel);
        ZQ_Drag drag;
        ZQ_drag_begin(&drag, globe, clat, clon, press.x, press.y, 0.5 * pixel, 0.5 * pixel);
        if (cos((drag.glon - clon) * D2R) < 0.0 && fabs(drag.glat) < 89.0) beyond_pole++;

        // The way: a wandering walk, or a straight run that goes far.
        std::vector<Point> way{press};
        const int steps = 150;
        double heading = uniform(-M_PI, M_PI);
        const bool straight = uniform(0, 1) < 0.3;
        const double stride = uniform(0.05, 5.0) * pixel;
        for (int k = 0; k < steps; k++) {
            if (!straight) heading += uniform(-0.6, 0.6);
            const double len = straight ? stride * 3 : uniform(0, 1) * stride * 2;
            way.push_back({way.back().x + len * sin(heading), way.back().y + len * cos(heading)});
        }
        // And back: the way it went, or straight, or round about; a way
        // back that goes round the place 90 degrees due east or west of
        // the centre (where every centre on a meridian holds a point of
        // the equator) may end elsewhere, any other gives the start back.
        const int back = i % 3;
        if (back == 0) {
            for (int k = steps - 1; k >= 0; k--) way.push_back(way[k]);
        } else {
            const Point last = way.back();
            const double bulge = back == 1 ? 0.0 : uniform(-1, 1);
            for (int k = 1; k <= steps; k++) {
                const double f = (double)k / steps, s = sin(M_PI * f) * bulge;
                way.push_back({last.x + f * (press.x - last.x) - s * (press.y - last.y),
                               last.y + f * (press.y - last.y) + s * (press.x - last.x)});
            }
            way.back() = press;
        }
        // How often the loop winds round either singular place, as the
        // drag reads the pointer (a grabbed pole's offset added).
        int winds = 0;
        for (double east : {1.0, -1.0}) {
            const double sx = east * (globe ? R : 90.0) - drag.ox, sy = -drag.oy;
            double turned = 0.0;
            for (size_t k = 1; k < way.size(); k++)
                turned += remainder(atan2(way[k].y - sy, way[k].x - sx) - atan2(way[k - 1].y - sy, way[k - 1].x - sx),
                                    2 * M_PI);
            winds += (int)lround(turned / (2 * M_PI)) != 0;
        }
        if (winds) wound++;

        bool was_stopped = false;
        for (size_t k = 1; k < way.size(); k++) {
            const ZQ_Drag before = drag;
            double lat, lon;
            ZQ_drag_to(&drag, way[k].x, way[k].y, &lat, &lon);
            // (The start given back is given as it was.)
            ASSERT_TRUE(real_place(lat, lon) || (lat == clat && lon == clon)) << lat << "," << lon << " step " << k;
            const double at = leap_in(before, way[k - 1], way[k], k - 1.0, k, 0.02);
            ASSERT_TRUE(std::isnan(at)) << "a leap at step " << at << " from " << before.lat << "," << before.lon
                                        << " to " << drag.lat << "," << drag.lon << " pointer " << way[k].x
                                        << "," << way[k].y;
            if (drag.pole != 0) {
                stopped++;
                was_stopped = true;
            } else if (was_stopped) {
                left_pole++;
                was_stopped = false;
            }
            if (hypot(way[k].x, way[k].y) > (globe ? R : 90.0)) past_90++;
            if (k == way.size() - 1 && !winds) {
                EXPECT_EQ(lat, clat) << "back " << back;
                EXPECT_EQ(lon, clon) << "back " << back;
            }
        }
        if (HasFailure()) return;
    }
    // The drags reached every kind of place.
    EXPECT_GT(stopped, 1000);
    EXPECT_GT(left_pole, 50);
    EXPECT_GT(past_90, 1000);
    EXPECT_GT(beyond_pole, 50);
    EXPECT_GT(wound, 20);
}

// The drags an audit found leaping, walked out and back in short steps:
// none leaps, none passes from one pole to the other, and each gives the
// start back. A centre 0.1 degree off the south pole pressed 36 degrees
// below it (beyond the pole) and dragged up, on both projections; a map on
// the equator pressed past 54 degrees and dragged east along a row 45
// degrees up, past 90 degrees; one at 45 degrees dragged straight up past
// 90; a globe's pointer outside the rim crossing the centre's row; a pole
// grabbed at its own pixel moved a pixel sideways.
TEST(ZQProjectionDrag, DragsThatLeaptNoLonger)
{
    struct Row {
        const char *what;
        int globe;
        double clat, clon;
        std::vector<Point> way;  // the press first
        int stop;                // the pole the centre stops at on the way (0: none)
    };
    const double s36 = R * sin(36 * D2R);
    const Row rows[] = {
        // (Beside the centre: stopped at a pole, the map turns about it
        // with the pointer, and a pointer through the centre itself turns
        // it half round at once; beside, steeply but continuously.)
        {"edp, beyond the south pole, up", 0, -89.9, 0, {{0, -36}, {0.2, 0}, {0, 80}}, -1},
        {"globe, beyond the south pole, up", 1, -89.9, 0, {{0, -s36}, {-0.2, 0}, {0, 0.99 * R}}, -1},
        {"edp, past 90 along a row 45 up", 0, 0, 0, {{-54, 45}, {170, 45}}, -1},
        {"edp at 45, straight up past 90", 0, 45, 0, {{0, 0}, {0, 170}}, -1},
        {"edp at 60, beyond the pole, round it", 0, 60, 0, {{0, 40}, {30, 10}, {-30, -20}, {-5, 60}}, 0},
        {"globe outside the rim across the row", 1, 20, 0, {{20, 10}, {1.5 * R, 30}, {1.5 * R, -30}, {2 * R, 0}}, 0},
        {"edp at 89.9 across the pole's row", 0, 89.9, 180, {{-3, 0.05}, {3, 0.05}, {3, -0.3}}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ZQ_Drag drag;
        ZQ_drag_begin(&drag, row.globe, row.clat, row.clon, row.way[0].x, row.way[0].y, 0.0, 0.0);
        std::vector<Point> way{row.way[0]};
        for (size_t w = 1; w < row.way.size(); w++) {
            const Point a = row.way[w - 1], b = row.way[w];
            const int n = (int)ceil(hypot(b.x - a.x, b.y - a.y) / 0.05);
            for (int k = 1; k <= n; k++) way.push_back({a.x + (b.x - a.x) * k / n, a.y + (b.y - a.y) * k / n});
        }
        for (size_t k = way.size() - 1; k-- > 0;) way.push_back(way[k]);
        int poles_seen = 0;
        for (size_t k = 1; k < way.size(); k++) {
            const ZQ_Drag before = drag;
            double lat, lon;
            ZQ_drag_to(&drag, way[k].x, way[k].y, &lat, &lon);
            ASSERT_TRUE(std::isnan(leap_in(before, way[k - 1], way[k], k - 1.0, k, 0.02)))
                << "pointer " << way[k].x << "," << way[k].y;
            ASSERT_FALSE(fabs(before.lat) == 90.0 && fabs(lat) == 90.0 && before.lat != lat)
                << "from one pole to the other at " << way[k].x << "," << way[k].y;
            if (drag.pole != 0) {
                if (row.stop != 0) EXPECT_EQ(drag.pole, row.stop);
                poles_seen++;
            }
        }
        double lat, lon;
        ZQ_drag_to(&drag, row.way[0].x, row.way[0].y, &lat, &lon);
        EXPECT_EQ(lat, row.clat);
        EXPECT_EQ(lon, row.clon);
        if (row.stop != 0) EXPECT_GT(poles_seen, 0);
    }
}

// A pole grabbed at its own pixel (within half a pixel of where it is
// drawn) is the pole itself: moved a pixel sideways the map does not turn
// (the pole stays above the centre); moved a pixel up or down the centre
// moves a pixel's worth along its meridian; back at the press, the start.
// A point two pixels off the pole is no pole: it follows the pointer.
TEST(ZQProjectionDrag, APoleGrabbedAtItsPixelNeverTurnsTheMap)
{
    struct Row {
        int globe;
        double clat, clon;
        double pixel;  // plane units to the pixel
    };
    const Row rows[] = {{0, 45, 0, 0.7}, {1, 30, 0, 0.5}, {0, -60, 100, 0.3}, {1, -80, 200, 0.1}, {0, 89.9, 10, 0.001}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << (row.globe ? "globe" : "edp") << " at " << row.clat << "," << row.clon);
        const double pole = row.clat > 0 ? 90.0 : -90.0;
        const double away = 90.0 - fabs(row.clat);  // degrees from the centre to the pole
        const double y = (pole > 0 ? 1 : -1) * (row.globe ? R * sin(away * D2R) : away);
        // Pressed a third of a pixel off the pole's place.
        const Point press{0.3 * row.pixel, y + 0.2 * row.pixel};
        for (Point to : {Point{press.x + row.pixel, press.y}, Point{press.x - row.pixel, press.y},
                         Point{press.x, press.y + row.pixel}, Point{press.x + 3 * row.pixel, press.y - row.pixel}}) {
            ZQ_Drag drag;
            ZQ_drag_begin(&drag, row.globe, row.clat, row.clon, press.x, press.y, 0.5 * row.pixel, 0.5 * row.pixel);
            double lat, lon;
            ZQ_drag_to(&drag, to.x, to.y, &lat, &lon);
            EXPECT_NEAR(remainder(lon - row.clon, 360.0), 0.0, 1e-9) << to.x << "," << to.y;
            // (A plane unit is 1 / cos d degrees of a globe at d from its
            // centre.)
            const double degrees = row.pixel / (row.globe ? cos(away * D2R) : 1.0);
            EXPECT_LT(fabs(lat - row.clat), 1.5 * degrees) << to.x << "," << to.y;
            ZQ_drag_to(&drag, press.x, press.y, &lat, &lon);
            EXPECT_EQ(lat, row.clat);
            EXPECT_EQ(lon, row.clon);
        }
        // Two pixels off the pole: a point of its own, which a pixel
        // sideways turns the map as it must to follow.
        ZQ_Drag drag;
        ZQ_drag_begin(&drag, row.globe, row.clat, row.clon, 2 * row.pixel, y, 0.5 * row.pixel, 0.5 * row.pixel);
        EXPECT_FALSE(drag.grabbed_pole);
    }
}

// Drags of edp and globe maps through the drag's own functions: thousands
// of random drags, each step replayed on ever shorter pieces to tell a
// leap from a steep but continuous change.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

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
// and the pointer brought back to the press along the way it went gives
// the start back exactly.
TEST(ZQProjectionDrag, RandomDragsNeverLeapAndComeBack)
{
    std::mt19937 rng(99);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    int stopped = 0, left_pole = 0, past_90 = 0, beyond_pole = 0;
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
        ZQ_drag_begin(&drag, globe, clat, clon, press.x, press.y, 0.5 * pixel);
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
        // And back the way it went.
        for (int k = steps - 1; k >= 0; k--) way.push_back(way[k]);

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
            if (getenv("DRAGDEBUG") && (drag.pole != before.pole || drag.sheet != before.sheet))
                printf("step %zu pointer %g,%g: pole %d sheet %d -> pole %d sheet %d centre %g,%g\n", k, way[k].x,
                       way[k].y, before.pole, before.sheet, drag.pole, drag.sheet, drag.lat, drag.lon);
            if (drag.pole != 0) {
                stopped++;
                was_stopped = true;
            } else if (was_stopped) {
                left_pole++;
                was_stopped = false;
            }
            if (hypot(way[k].x, way[k].y) > (globe ? R : 90.0)) past_90++;
            if (k == way.size() - 1) {
                EXPECT_EQ(lat, clat);
                EXPECT_EQ(lon, clon);
            }
        }
        if (HasFailure()) return;
    }
    // The drags reached every kind of place.
    EXPECT_GT(stopped, 1000);
    EXPECT_GT(left_pole, 50);
    EXPECT_GT(past_90, 1000);
    EXPECT_GT(beyond_pole, 50);
}

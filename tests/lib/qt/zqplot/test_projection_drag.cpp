// Drags of edp and globe maps through the drag's own functions: thousands
// of random drags, each step replayed on ever shorter pieces to tell a
// leap from a steep but continuous change, and each drag's state checked
// against a fresh drag straight to the same pointer.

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
    // (Pieces down to a ten-trillionth of a unit: near a globe's rim the
    // plane squeezes a millionth of a degree into less than that.)
    if (hypot(b.x - a.x, b.y - a.y) < 1e-13) return fa;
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


// The distance from c to the step from a to b.
double distance_to(Point a, Point b, Point c)
{
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    const double f = l2 > 0.0 ? fmax(0.0, fmin(1.0, ((c.x - a.x) * dx + (c.y - a.y) * dy) / l2)) : 0.0;
    return hypot(a.x + f * dx - c.x, a.y + f * dy - c.y);
}

// Whether the step from a to b passes through c.
bool through(Point a, Point b, Point c)
{
    return distance_to(a, b, c) < 1e-9;
}

// A globe squeezes the last millionths of a degree before its rim into
// less than the plane's rounding step (the distance from the centre grows
// as the square root of the pointer's way there): a change of the centre
// steep in degrees, as where the grabbed point lies within a ten-thousandth
// of a degree of the equator or the pointer passes the rim's singular
// place a hair beside the centre's row, cannot be pinned to a piece of
// the step there, and is not looked for.
bool squeezed(const ZQ_Drag &drag, Point a, Point b)
{
    if (!drag.globe) return false;
    a = {a.x + drag.ox, a.y + drag.oy};
    b = {b.x + drag.ox, b.y + drag.oy};
    for (double east : {1.0, -1.0}) {
        const double d = distance_to(a, b, {east * R, 0.0});
        if (d > 0.0 && d < 1e-3) return true;
    }
    if (drag.glat == 0.0 || fabs(drag.glat) > 2e-4) return false;
    // Within a millionth of a unit of the rim somewhere on the step.
    const double nearest = distance_to(a, b, {0.0, 0.0});
    const double farthest = fmax(hypot(a.x, a.y), hypot(b.x, b.y));
    return nearest < R + 1e-6 && farthest > R - 1e-6;
}

// One step of a drag along a way, to way[k], checked: no leap, and never
// from one pole to the other.
testing::AssertionResult step_along(ZQ_Drag *drag, const std::vector<Point> &way, size_t k, double *lat,
                                    double *lon)
{
    const ZQ_Drag before = *drag;
    ZQ_drag_to(drag, way[k].x, way[k].y, lat, lon);
    if (!squeezed(before, way[k - 1], way[k]) && !std::isnan(leap_in(before, way[k - 1], way[k], k - 1.0, k, 0.02)))
        return testing::AssertionFailure() << "a leap at pointer " << way[k].x << "," << way[k].y;
    if (fabs(before.lat) == 90.0 && fabs(*lat) == 90.0 && before.lat != *lat)
        return testing::AssertionFailure() << "from one pole to the other at " << way[k].x << "," << way[k].y;
    return testing::AssertionSuccess();
}

// Whether some north-up centre holds a point at latitude glat under the
// pointer at p: the pointer no further from the centre's meridian plane
// than the point lies from the earth's axis.
bool has_centre(int globe, double glat, Point p)
{
    const double h = hypot(p.x, p.y);
    const double d = globe ? asin(fmin(1.0, h / R)) : h * D2R;
    const double ca = h > 0.0 ? p.y / h : 1.0;
    return hypot(cos(d), sin(d) * ca) > fabs(sin(glat * D2R)) + 1e-9;
}

// The singular places on the plane as the drag reads the pointer: 90
// degrees due east and west of the centre (a globe's rim there), less the
// offset a grabbed pole adds.
std::vector<Point> singular_places(const ZQ_Drag &drag)
{
    const double h = drag.globe ? R : 90.0;
    return {{h - drag.ox, -drag.oy}, {-h - drag.ox, -drag.oy}};
}

// How many times the way (closed back to its first point by a straight
// line) winds round either singular place; -1 where it comes within
// `near` of one, so that the count means nothing.
int windings(const ZQ_Drag &drag, const std::vector<Point> &way, double near)
{
    int total = 0;
    for (Point s : singular_places(drag)) {
        double turned = 0.0;
        for (size_t k = 0; k < way.size(); k++) {
            const Point a = way[k], b = way[(k + 1) % way.size()];
            // The distance from s to the segment a-b.
            const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
            const double f = l2 > 0.0 ? fmax(0.0, fmin(1.0, ((s.x - a.x) * dx + (s.y - a.y) * dy) / l2)) : 0.0;
            if (hypot(a.x + f * dx - s.x, a.y + f * dy - s.y) < near) return -1;
            turned += remainder(atan2(b.y - s.y, b.x - s.x) - atan2(a.y - s.y, a.x - s.x), 2 * M_PI);
        }
        total += std::abs((int)lround(turned / (2 * M_PI)));
    }
    return total;
}

}  // namespace

// Random drags on both projections: centres anywhere, on the equator, at
// 45, 80, 89.9 and -89.9 degrees and at the poles; presses anywhere on the
// map, beyond a pole, past 90 degrees, past a globe's rim, on the centre's
// row; pointer paths of sub-pixel to several-pixel steps that wander, run
// straight, go along the centre's row exactly or a hair beside it through
// 90 degrees, cross a globe's rim and come back, or circle a singular
// place. Every step is replayed on ever shorter pieces: no leap anywhere.
// Every centre is a real place. At the far end of each way the drag's
// state gives the centre a fresh drag straight there gives, wherever the
// way did not wind round a singular place; and the pointer brought back to
// the press gives the start back exactly, by the way it went or by any
// other that does not go round one.
TEST(ZQProjectionDrag, RandomDragsNeverLeapAndComeBack)
{
    std::mt19937 rng(99);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](std::initializer_list<double> v) { return v.begin()[rng() % v.size()]; };
    int stopped = 0, left_pole = 0, past_90 = 0, beyond_pole = 0, wound = 0, along_row = 0, fresh = 0;
    int row_through = 0;
    for (int i = 0; i < 2400; i++) {
        const int globe = i % 2;
        const int kind = (i / 2) % 6;
        const double clat = kind == 0   ? uniform(-90, 90)
                            : kind == 1 ? (uniform(0, 1) < 0.5 ? 1 : -1) * uniform(80, 90)
                            : kind == 2 ? pick({0.0, 45.0, 80.0, 89.9, -89.9, -45.0})
                            : kind == 3 ? pick({90.0, -90.0, 0.0})
                            : kind == 4 ? uniform(-0.001, 0.001)
                                        : uniform(-60, 60);
        const double clon = uniform(0, 1) < 0.3 ? 180.0 : uniform(-400, 400);
        // The plane units to the pixel: a tenth of a degree to a degree.
        const double pixel = uniform(0.1, 1.0);
        const double out = globe ? R : 90.0;  // the circle 90 degrees out
        const int path = i % 7;               // the way's kind, below
        // The press: anywhere on the map, inside and past 90 degrees, past
        // the rim of a globe, often just beyond a pole, or on the centre's
        // row.
        const double reach = globe ? (uniform(0, 1) < 0.15 ? 1.3 * R : R) : 185.0;
        double r = uniform(0, 1) < 0.5 ? uniform(0, 40) : uniform(0, reach);
        double az = uniform(-M_PI, M_PI);
        if (uniform(0, 1) < 0.3) az = clat >= 0 ? uniform(-0.3, 0.3) : M_PI + uniform(-0.3, 0.3);
        Point press{r * sin(az), r * cos(az)};
        if (path == 2 || path == 3 || uniform(0, 1) < 0.1) press.y = 0.0;
        if (path == 2 && uniform(0, 1) < 0.3) press.x = 0.0;  // the centre itself

        SCOPED_TRACE(testing::Message() << (globe ? "globe" : "edp") << " centre " << clat << "," << clon
                                        << " press " << press.x << "," << press.y << " pixel " << pixel << " path "
                                        << path);
        ZQ_Drag drag;
        ZQ_drag_begin(&drag, globe, clat, clon, press.x, press.y, 0.5 * pixel, 0.5 * pixel);
        if (cos((drag.glon - clon) * D2R) < 0.0 && fabs(drag.glat) < 89.0) beyond_pole++;

        // The way out.
        std::vector<Point> way{press};
        const double stride = uniform(0.05, 5.0) * pixel;
        const int steps = 150;
        if (path == 0 || path == 1) {
            // A wandering walk, or a straight run that goes far.
            double heading = uniform(-M_PI, M_PI);
            for (int k = 0; k < steps; k++) {
                if (path == 0) heading += uniform(-0.6, 0.6);
                const double len = path == 1 ? stride * 3 : uniform(0, 1) * stride * 2;
                way.push_back({way.back().x + len * sin(heading), way.back().y + len * cos(heading)});
            }
        } else if (path == 2 || path == 3) {
            // Along the centre's row exactly, or a hair (down to a
            // ten-millionth of a unit) to a pixel beside it, out through 90
            // degrees and on, by steps of sub-pixel to several pixels.
            const double beside = path == 2 ? 0.0 : pick({1e-7, 1e-4, 0.02, 0.5}) * pick({1.0, -1.0}) * pixel;
            const double to = (uniform(0, 1) < 0.5 ? 1 : -1) * uniform(1.05, globe ? 1.6 : 1.9) * out;
            const int n = std::max(2, (int)ceil(fabs(to - press.x) / stride));
            for (int k = 1; k <= n; k++) way.push_back({press.x + (to - press.x) * k / n, beside});
            along_row++;
        } else if (path == 4) {
            // Out across the circle 90 degrees out (a globe's rim) and in
            // again, on a ray from the centre.
            const double a = uniform(-M_PI, M_PI), far = uniform(1.05, 1.8) * out;
            for (double f : {0.6, 1.0})
                for (int k = 1; k <= 60; k++) {
                    const double h = r + (f * far - r) * k / 60;
                    way.push_back({h * sin(a) + press.x * (1 - (double)k / 60), h * cos(a)});
                }
        } else if (path == 5) {
            // Round a singular place, a part or a whole turn.
            const double sx = (uniform(0, 1) < 0.5 ? 1 : -1) * out, radius = uniform(0.2, 8.0);
            const double a0 = uniform(-M_PI, M_PI), turn = pick({0.5, 1.0, 1.5}) * (uniform(0, 1) < 0.5 ? 1 : -1);
            const Point start{sx + radius * cos(a0), radius * sin(a0)};
            for (int k = 1; k <= 40; k++)
                way.push_back({press.x + (start.x - press.x) * k / 40, press.y + (start.y - press.y) * k / 40});
            for (int k = 1; k <= 120; k++) {
                const double a = a0 + 2 * M_PI * turn * k / 120;
                way.push_back({sx + radius * cos(a), radius * sin(a)});
            }
        } else {
            // Sub-pixel jitter about the press.
            for (int k = 0; k < steps; k++)
                way.push_back({press.x + uniform(-1, 1) * pixel, press.y + uniform(-1, 1) * pixel});
        }
        // The way as the drag reads it (a grabbed pole's offset added), to
        // count its windings.
        auto read = [&](const std::vector<Point> &w) {
            std::vector<Point> o;
            for (Point p : w) o.push_back({p.x + drag.ox, p.y + drag.oy});
            return o;
        };
        const size_t out_end = way.size();
        const int wound_out = windings(drag, read(way), 1e-6);

        // And back: the way it went, or straight, or round about.
        const int back = (i / 7) % 3;
        if (back == 0) {
            for (size_t k = out_end - 1; k-- > 0;) way.push_back(way[k]);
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
        const int wound_all = back == 0 ? 0 : windings(drag, read(way), 1e-6);
        if (wound_all != 0) wound++;

        // The views on the way out, to meet them again on the same way back:
        // the same pointer the same way gives the same view exactly, however
        // many steps went before (away from the map's centre and the point
        // opposite it, where a stopped map keeps whatever turn it had, and
        // from the singular places, where a point of the equator keeps the
        // centre it came with).
        std::vector<std::pair<double, double>> views_out(out_end, {NAN, NAN});
        auto exact_here = [&](Point p) {
            const double h = hypot(p.x + drag.ox, p.y + drag.oy);
            return !drag.held && h > 1e-9 && h < (globe ? R + 89.999 : 179.999);
        };
        bool was_stopped = false, row_stopped = false;
        for (size_t k = 1; k < way.size(); k++) {
            const ZQ_Drag before = drag;
            double lat, lon;
            ZQ_drag_to(&drag, way[k].x, way[k].y, &lat, &lon);
            // (The start given back is given as it was.)
            ASSERT_TRUE(real_place(lat, lon) || (lat == clat && lon == clon)) << lat << "," << lon << " step " << k;
            // (Stopped at a pole, the map turns with the pointer about the
            // centre: a pointer through the centre itself turns it half round
            // at once.)
            const bool through_centre =
                (before.pole != 0 || drag.pole != 0) && through(way[k - 1], way[k], {-drag.ox, -drag.oy});
            const double at = through_centre || squeezed(before, way[k - 1], way[k])
                                  ? NAN
                                  : leap_in(before, way[k - 1], way[k], k - 1.0, k, 0.02);
            ASSERT_TRUE(std::isnan(at)) << "a leap at step " << at << " from " << before.lat << "," << before.lon
                                        << " to " << drag.lat << "," << drag.lon << " pointer " << way[k].x << ","
                                        << way[k].y;
            // Never from one pole to the other.
            ASSERT_FALSE(fabs(before.lat) == 90.0 && fabs(drag.lat) == 90.0 && before.lat != drag.lat &&
                         before.pole != 0)
                << "from one pole to the other at " << way[k].x << "," << way[k].y;
            if (drag.pole != 0) {
                stopped++;
                was_stopped = true;
                if (path == 2 && fabs(way[k].x + drag.ox) > out) row_stopped = true;
            } else if (was_stopped) {
                left_pole++;
                was_stopped = false;
            }
            if (hypot(way[k].x, way[k].y) > out) past_90++;
            if (k == out_end - 1 && wound_out == 0) {
                // Against a fresh drag from the press straight here.
                ZQ_Drag straight;
                ZQ_drag_begin(&straight, globe, clat, clon, press.x, press.y, 0.5 * pixel, 0.5 * pixel);
                double flat, flon;
                ZQ_drag_to(&straight, way[k].x, way[k].y, &flat, &flon);
                EXPECT_LT(views_apart(lat, lon, flat, flon), 1e-9)
                    << "the way there gave " << lat << "," << lon << ", straight " << flat << "," << flon;
                fresh++;
            }
            if (k < out_end && exact_here(way[k])) views_out[k] = {lat, lon};
            if (back == 0 && k >= out_end && k < 2 * (out_end - 1) && exact_here(way[k])) {
                const auto &then = views_out[2 * (out_end - 1) - k];
                if (!std::isnan(then.first)) {
                    EXPECT_EQ(lat, then.first) << "step " << k;
                    EXPECT_EQ(lon, then.second) << "step " << k;
                }
            }
            if (k == way.size() - 1 && wound_all == 0) {
                EXPECT_EQ(lat, clat) << "back " << back;
                EXPECT_EQ(lon, clon) << "back " << back;
            }
            // The start given back is the drag's own view, never a view the
            // drag is not at (as after a way round a singular place).
            if (lat == clat && lon == clon) {
                EXPECT_LT(views_apart(drag.lat, drag.lon, clat, clon), 1e-6) << "step " << k;
            }
        }
        if (row_stopped) row_through++;
        if (HasFailure()) return;
    }
    // The drags reached every kind of place.
    EXPECT_GT(stopped, 1000);
    EXPECT_GT(left_pole, 50);
    EXPECT_GT(past_90, 1000);
    EXPECT_GT(beyond_pole, 50);
    EXPECT_GT(wound, 20);
    EXPECT_GT(along_row, 300);
    EXPECT_GT(row_through, 30);
    EXPECT_GT(fresh, 1000);
}

// Along the centre's row exactly, out through 90 degrees and back, and a
// hair beside it: the centre that best holds the grabbed point goes to
// the pole it is pulled towards as the pointer nears 90 degrees; past it
// on the row the centre stays at that pole (never passing to the other),
// and the same way back gives the start. A point on the equator (a map
// centred on it pressed on its row) is held at 90 degrees by every centre
// on the meridian: the centre stays on the equator all along the row.
TEST(ZQProjectionDrag, AlongTheCentresRowTheCentreKeepsItsPole)
{
    struct Row {
        int globe;
        double clat;
        double press_x;  // on the row
        double beside;   // the way's distance from the row (0: on it)
        int pole;        // the pole the centre stops at past 90 (0: none, on the equator)
    };
    const Row rows[] = {
        {0, 0.0, 0.0, 0.0, 0},       {1, 0.0, 0.0, 0.0, 0},      {0, 0.0, -20.0, 0.0, 0},
        {1, 0.0, 30.0, 0.0, 0},      {0, 0.0001, 0.0, 0.0, 1},   {1, 0.0001, 0.0, 0.0, 1},
        {0, -0.0001, 0.0, 0.0, -1},  {1, -0.0001, 10.0, 0.0, -1}, {0, 45.0, 0.0, 0.0, 1},
        {1, 45.0, 0.0, 0.0, 1},      {0, 80.0, -20.0, 0.0, 1},   {1, -80.0, 20.0, 0.0, -1},
        {0, 89.9, 0.0, 0.0, 1},      {0, -89.9, 30.0, 0.0, -1},  {1, -89.9, 0.0, 0.0, -1},
        // Beside the row: the centre stops at one pole or the other as the
        // side says, and comes back.
        {0, 45.0, 0.0, 1e-3, 2},     {0, 45.0, 0.0, -1e-3, 2},   {1, 45.0, 0.0, 0.3, 2},
        {0, 0.0, 0.0, 1e-6, 2},      {1, -0.0001, 0.0, -0.2, 2},
    };
    for (const Row &row : rows) {
        for (double east : {1.0, -1.0}) {
            for (double step : {0.3, 1.0, 2.5}) {
                SCOPED_TRACE(testing::Message() << (row.globe ? "globe" : "edp") << " at " << row.clat << " press "
                                                << row.press_x << " beside " << row.beside << " east " << east
                                                << " step " << step);
                const double out = row.globe ? R : 90.0;
                ZQ_Drag drag;
                ZQ_drag_begin(&drag, row.globe, row.clat, 10.0, row.press_x, 0.0, 0.0, 0.0);
                std::vector<Point> way{{row.press_x, 0.0}};
                for (double x = row.press_x; east * x < 1.5 * out;) {
                    x += east * step;
                    way.push_back({x, row.beside});
                }
                for (size_t k = way.size() - 1; k-- > 0;) way.push_back(way[k]);
                way.back() = way.front();
                int poles_seen = 0;
                for (size_t k = 1; k < way.size(); k++) {
                    double lat, lon;
                    ASSERT_TRUE(step_along(&drag, way, k, &lat, &lon));
                    if (fabs(way[k].x) > 1.02 * out) {
                        if (row.pole == 0) {
                            EXPECT_NEAR(lat, 0.0, 1e-9) << way[k].x;
                        } else if (row.pole != 2) {
                            EXPECT_EQ(lat, 90.0 * row.pole) << way[k].x;
                        }
                    }
                    if (drag.pole != 0) poles_seen++;
                }
                double lat, lon;
                ZQ_drag_to(&drag, way.front().x, way.front().y, &lat, &lon);
                EXPECT_EQ(lat, row.clat);
                EXPECT_EQ(lon, 10.0);
                if (row.pole == 0) EXPECT_EQ(poles_seen, 0);
                if (row.pole != 0 && row.pole != 2) EXPECT_GT(poles_seen, 0);
            }
        }
    }
}

// The drags an audit found leaping, walked out and back in short steps:
// none leaps, none passes from one pole to the other, and each gives the
// start back. A centre 0.1 degree off the south pole pressed 36 degrees
// below it (beyond the pole) and dragged up, on both projections; a map on
// the equator pressed past 54 degrees and dragged east along a row 45
// degrees up, past 90 degrees; one at 45 degrees dragged straight up past
// 90; a globe's pointer outside the rim crossing the centre's row.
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
        // (Stopped at the pole, the pointer landing on the centre's own
        // pixel: the map keeps the turn it had.)
        {"edp, beyond the south pole, up onto the centre", 0, -89.9, 0, {{0, -36}, {0, 0}}, -1},
        {"globe, beyond the south pole, up onto the centre", 1, -89.9, 0, {{0, -s36}, {0, 0}}, -1},
        {"edp, past 90 along a row 45 up", 0, 0, 0, {{-54, 45}, {170, 45}}, -1},
        {"edp at 45, straight up past 90", 0, 45, 0, {{0, 0}, {0, 170}}, -1},
        {"edp at 60, beyond the pole, round it", 0, 60, 0, {{0, 40}, {30, 10}, {-30, -20}, {-5, 60}}, 0},
        {"globe outside the rim across the row", 1, 20, 0, {{20, 10}, {1.5 * R, 30}, {1.5 * R, -30}, {2 * R, 0}}, 0},
        {"edp at 89.9 across the pole's row", 0, 89.9, 180, {{-3, 0.05}, {3, 0.05}, {3, -0.3}}, 0},
        {"edp on the equator along the row", 0, 0.0001, 0.0001, {{0, 0}, {116, 0}}, 1},
        {"globe on the equator along the row", 1, 0.0001, 0.0001, {{0, 0}, {1.4 * R, 0}}, 1},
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
            double lat, lon;
            ASSERT_TRUE(step_along(&drag, way, k, &lat, &lon));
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

// A pole grabbed at its own pixel is the pole itself, wherever it falls
// within the pixel: at its middle, half a pixel across or up (the edge it
// shares with the next pixel, an odd-sized plot box), or at a corner. So
// moved a pixel sideways the map does not turn (the pole stays above the
// centre); moved a pixel up or down the centre moves a pixel's worth along
// its meridian; back at the press, the start. A pole just outside the
// pressed pixel (across or up) is not grabbed, and neither is a point two
// pixels off it: a point of its own, which the map turns to follow.
TEST(ZQProjectionDrag, APoleGrabbedAtItsPixelNeverTurnsTheMap)
{
    struct Row {
        int globe;
        double clat, clon;
        double pixel;  // plane units to the pixel
    };
    const Row rows[] = {{0, 45, 0, 0.7}, {1, 30, 0, 0.5}, {0, -60, 100, 0.3}, {1, -80, 200, 0.1}, {0, 89.9, 10, 0.001}};
    struct Offset {
        double across, up;  // the pole from the press, in pixels
        bool grabbed;
    };
    const Offset offsets[] = {{0, 0, true},          {0.5, 0, true},        {-0.5, 0, true},      {0, 0.5, true},
                              {0, -0.5, true},       {0.5, 0.5, true},      {-0.5, 0.5, true},    {0.5, -0.5, true},
                              {-0.5, -0.5, true},    {0.3, -0.2, true},     {0.5001, 0, false},   {0, -0.5001, false},
                              {0.3, 0.6, false},     {2, 0, false}};
    for (const Row &row : rows) {
        for (const Offset &off : offsets) {
            SCOPED_TRACE(testing::Message() << (row.globe ? "globe" : "edp") << " at " << row.clat << ","
                                            << row.clon << " pole off the press " << off.across << "," << off.up);
            const double pole = row.clat > 0 ? 90.0 : -90.0;
            const double away = 90.0 - fabs(row.clat);  // degrees from the centre to the pole
            const double y = (pole > 0 ? 1 : -1) * (row.globe ? R * sin(away * D2R) : away);
            const Point press{-off.across * row.pixel, y - off.up * row.pixel};
            {
                ZQ_Drag drag;
                ZQ_drag_begin(&drag, row.globe, row.clat, row.clon, press.x, press.y, 0.5 * row.pixel,
                              0.5 * row.pixel);
                EXPECT_EQ(drag.grabbed_pole, off.grabbed ? 1 : 0);
            }
            for (Point to : {Point{press.x + row.pixel, press.y}, Point{press.x - row.pixel, press.y},
                             Point{press.x, press.y + row.pixel}, Point{press.x + 3 * row.pixel, press.y - row.pixel}}) {
                ZQ_Drag drag;
                ZQ_drag_begin(&drag, row.globe, row.clat, row.clon, press.x, press.y, 0.5 * row.pixel,
                              0.5 * row.pixel);
                double lat, lon;
                ZQ_drag_to(&drag, to.x, to.y, &lat, &lon);
                const double turned = fabs(remainder(lon - row.clon, 360.0));
                if (off.grabbed) {
                    EXPECT_NEAR(turned, 0.0, 1e-9) << to.x << "," << to.y;
                    // (A plane unit is 1 / cos d degrees of a globe at d from
                    // its centre.)
                    const double degrees = row.pixel / (row.globe ? cos(away * D2R) : 1.0);
                    EXPECT_LT(fabs(lat - row.clat), 1.5 * degrees) << to.x << "," << to.y;
                } else if (fabs(drag.lat) < 90.0 && has_centre(row.globe, drag.glat, to)) {
                    // A point of its own, under the pointer (where a north-up
                    // centre can hold it there).
                    double gx, gy;
                    if (row.globe)
                        ASSERT_EQ(ZQ_latlon2globe(lat, lon, drag.glat, drag.glon, &gx, &gy), 0);
                    else
                        ZQ_latlon2edp(lat, lon, drag.glat, drag.glon, &gx, &gy);
                    EXPECT_LT(hypot(gx - to.x, gy - to.y), 1e-3 * row.pixel) << to.x << "," << to.y;
                }
                ZQ_drag_to(&drag, press.x, press.y, &lat, &lon);
                EXPECT_EQ(lat, row.clat);
                EXPECT_EQ(lon, row.clon);
            }
        }
    }
}

// Near a pole the centre a drag gives back at the press is rounded by
// more than any fixed bound on views: the pointer back at the press on
// the start's own root gives the start exactly, read from the drag and
// not from the centre (pixel steps along the pole's row and back).
TEST(ZQProjectionDrag, NearAPoleThePressGivesTheStartBackExactly)
{
    struct Row {
        int globe;
        double clat, clon, pixel;  // pixel: plane units per pixel
        double px, py;             // the press, in pixels from the plot's middle
        int far;                   // pixels out along the row
    };
    const Row rows[] = {
        {1, 89.9, 180, 0.2, -1, 0.5, 149},
        {1, -89.9, 180, 0.2, -1, -0.5, -146},
        {0, 89.9, 180, 4.0 / 3.0, -1, 0.5, 140},
        {1, 80, 0, 107.7 / 400, 3, 0.5, 120},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.globe) + " " + std::to_string(row.clat));
        const double u = row.pixel;
        ZQ_Drag drag;
        ZQ_drag_begin(&drag, row.globe, row.clat, row.clon, row.px * u, row.py * u, 0.5 * u, 0.5 * u);
        std::vector<double> xs;
        const int dir = row.far > 0 ? 1 : -1;
        for (double x = row.px + dir; dir * x <= dir * row.far; x += dir) xs.push_back(x);
        for (size_t k = xs.size() - 1; k-- > 0;) xs.push_back(xs[k]);
        xs.push_back(row.px);
        double lat = NAN, lon = NAN;
        for (double x : xs) ZQ_drag_to(&drag, x * u, row.py * u, &lat, &lon);
        EXPECT_EQ(lat, row.clat);
        EXPECT_EQ(lon, row.clon);
    }
}

// A point of the equator at one of the two singular places (90 degrees
// due east or west of the centre, on a globe its rim there) is held there
// by every centre on one meridian: the centre stays as it came, the limit
// of the centres on the way there, however long the last step to it and
// from whichever side it comes, and the centre a way back the same way
// starts from; the drag says it holds the centre while the pointer is
// there, and back at the press gives the start. Pressed on the singular
// place itself, the drag holds the start.
TEST(ZQProjectionDrag, APointOfTheEquatorAtASingularPlaceKeepsTheCentreItCameWith)
{
    struct Row {
        int globe;
        double press_x;  // on the row of a centre on the equator, so the point lies on it
        Point via;       // where the way turns towards the singular place east
        Point leave;     // and where it goes on to from there
    };
    const Row rows[] = {
        {0, 30.0, {60.0, 20.0}, {100.0, -15.0}},  {0, 30.0, {60.0, -20.0}, {70.0, 25.0}},
        {0, -20.0, {120.0, 30.0}, {89.0, -3.0}},  {0, 30.0, {89.0, 0.5}, {95.0, 0.5}},
        {0, 10.0, {150.0, -40.0}, {60.0, 40.0}},  {0, 90.0, {90.0, 0.0}, {80.0, 10.0}},
        {1, 20.0, {40.0, 15.0}, {R + 10.0, -5.0}}, {1, 20.0, {R + 20.0, 20.0}, {50.0, -10.0}},
        {1, -10.0, {50.0, -25.0}, {R + 5.0, 30.0}}, {1, R, {R, 0.0}, {R - 5.0, 20.0}},
    };
    for (const Row &row : rows) {
        const Point s{row.globe ? R : 90.0, 0.0};
        for (int steps : {1, 7, 400}) {
            SCOPED_TRACE(testing::Message() << (row.globe ? "globe" : "edp") << " press " << row.press_x << " via "
                                            << row.via.x << "," << row.via.y << " in " << steps << " steps");
            ZQ_Drag drag;
            ZQ_drag_begin(&drag, row.globe, 0.0, 10.0, row.press_x, 0.0, 0.0, 0.0);
            ASSERT_EQ(drag.glat, 0.0);
            const bool pressed_there = row.press_x == s.x;
            EXPECT_EQ(drag.held, pressed_there ? 1 : 0);
            std::vector<Point> way{{row.press_x, 0.0}};
            if (!pressed_there) {
                way.push_back(row.via);
                for (int k = 1; k <= steps; k++)
                    way.push_back({row.via.x + (s.x - row.via.x) * k / steps, row.via.y * (steps - k) / steps});
                way.back() = s;
            }
                    for (int k = 1; k <= steps; k++)
                way.push_back({s.x + (row.leave.x - s.x) * k / steps, row.leave.y * k / steps});
            for (size_t k = way.size() - 1; k-- > 0;) way.push_back(way[k]);
            for (size_t k = 1; k < way.size(); k++) {
                const ZQ_Drag before = drag;
                double lat, lon;
                ZQ_drag_to(&drag, way[k].x, way[k].y, &lat, &lon);
                const bool there = way[k].x == s.x && way[k].y == 0.0;
                EXPECT_EQ(drag.held, there ? 1 : 0) << "step " << k;
                if (there && !(pressed_there && k == way.size() - 1)) {
                    // The limit of the way there, and of the way back from
                    // there the same way: a millionth of a unit short (on a
                    // globe, where the rim squeezes the plane, about a
                    // ten-thousandth of a radian of the earth). Left another
                    // way, the centre goes to that way's limit: the centres
                    // holding the point meet at the singular place from every
                    // side; so the start given back at a press there is no
                    // limit of the way back.)
                    const Point a = way[k - 1];
                    const double l = hypot(s.x - a.x, s.y - a.y);
                    const Point hair{s.x - 1e-6 * (s.x - a.x) / l, s.y - 1e-6 * (s.y - a.y) / l};
                    for (const ZQ_Drag &from : {before, drag}) {
                        ZQ_Drag near = from;
                        double nlat, nlon;
                        ZQ_drag_to(&near, hair.x, hair.y, &nlat, &nlon);
                        EXPECT_LT(views_apart(lat, lon, nlat, nlon), row.globe ? 1e-3 : 1e-6)
                            << "step " << k << " held at " << lat << "," << lon << ", a hair short " << nlat << ","
                            << nlon;
                    }
                }
                if (k == way.size() - 1) {
                    EXPECT_EQ(lat, 0.0);
                    EXPECT_EQ(lon, 10.0);
                }
            }
        }
    }
}

// The recentring inverses take the point as given, not as the plane reads
// it back: a point of the equator 90 degrees due east or west of the
// centre (exactly where the centre's singular places show it, where the
// read-back latitude is a rounding off the equator) brought to the middle
// is the centre, and brought 20 degrees up, the centre lies 20 degrees
// below it on its meridian.
TEST(ZQProjectionDrag, TheRecentringInversesTakeAPointOfTheEquatorAsGiven)
{
    for (int globe : {0, 1}) {
        const double unit = globe ? R * sin(20 * D2R) : 20.0;  // 20 degrees on the plane
        for (double clat : {0.0, 30.0, -30.0, 60.0, 89.9, -89.9}) {
            for (double east : {1.0, -1.0}) {
                const double glon = 10.0 + 90.0 * east, want_lon = east > 0 ? 100.0 : 280.0;
                for (double up : {0.0, 1.0, -1.0}) {
                    // (Near a pole the way up from the singular place passes
                    // beyond the pole the point is pulled towards.)
                    if (up != 0.0 && fabs(clat) > 80.0) continue;
                    SCOPED_TRACE(testing::Message() << (globe ? "globe" : "edp") << " at " << clat << ",10, point 0,"
                                                    << glon << " brought to 0," << up * 20 << " degrees");
                    double lat, lon;
                    if (globe)
                        ZQ_globe2latlonr2(0.0, glon, 0.0, up * unit, clat, 10.0, &lat, &lon);
                    else
                        ZQ_edp2latlonr2(0.0, glon, 0.0, up * unit, clat, 10.0, &lat, &lon);
                    EXPECT_NEAR(lat, -20.0 * up, 1e-9);
                    EXPECT_NEAR(remainder(lon - want_lon, 360.0), 0.0, 1e-9);
                }
            }
        }
    }
}

// A map at a pole pressed a hair short of the point opposite its centre
// (the grabbed point a hair off the other pole) and dragged out past that
// point: the drag has gone just past the pole, so the centre stops there
// and the map turns with the pointer, the grabbed point on the line from
// the centre towards the pointer however little past the pole the drag
// went (beyond the opposite point every pointer reads that point, and
// only the turn tells them apart).
TEST(ZQProjectionDrag, StoppedJustPastAPoleTheMapTurnsWithThePointerBeyondTheOppositePoint)
{
    for (int globe : {0, 1}) {
        const double opposite = globe ? R + 90.0 : 180.0;  // the point opposite the centre, on the plane
        const double far = opposite + 20.0;
        for (double clat : {90.0, -90.0, 89.9999999}) {
            // Short of it by 1e-4 to 1e-6 degrees: the drag 1.7e-6 to 1.5e-8
            // radians past the pole.
            for (double off : {1e-4, 1e-5, 1e-6}) {
                SCOPED_TRACE(testing::Message() << (globe ? "globe" : "edp") << " at " << clat << " pressed " << off
                                                << " short of the opposite point");
                const double down = clat > 0 ? -1.0 : 1.0;  // towards the opposite pole
                ZQ_Drag drag;
                ZQ_drag_begin(&drag, globe, clat, 0.0, 0.0, down * (opposite - off), 0.0, 0.0);
                double lat, lon;
                for (int k = 0; k <= 8; k++) {
                    const double a = 0.3 * k;
                    ZQ_drag_to(&drag, far * sin(a), down * far * cos(a), &lat, &lon);
                    EXPECT_EQ(lat, clat > 0 ? 90.0 : -90.0) << "turned " << a;
                    EXPECT_NEAR(remainder(lon + a / D2R, 360.0), 0.0, 1e-6) << "turned " << a;
                }
            }
        }
    }
}

// A map within a few hundredths of a degree of a pole, led once round a
// singular place and back to the press, is left stopped at the pole (the
// turn about the singular place is not undone): the press then gives the
// drag's own view, the pole, not the start a hair off it; led back round
// the other way, the start.
TEST(ZQProjectionDrag, AWayRoundASingularPlaceLeavesThePoleNotTheStartAtThePress)
{
    struct Row {
        int globe;
        double clat, clon;
        Point press;
        double turns;  // round the singular place east, + anticlockwise
    };
    const Row rows[] = {
        {0, 89.99, 10, {0, 0}, 1},       {0, -89.99, 80, {0, 0}, -1},   {1, 89.99, 102, {0, 20.5}, -1},
        {1, -89.99, 110, {23, 0}, 1.5},  {0, 89.999, 200, {-13, -8}, 1}, {1, 89.95, 300, {-10, 5}, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << (row.globe ? "globe" : "edp") << " at " << row.clat << " press "
                                        << row.press.x << "," << row.press.y << " turns " << row.turns);
        const double out = row.globe ? R : 90.0, radius = 10.0;
        ZQ_Drag drag;
        ZQ_drag_begin(&drag, row.globe, row.clat, row.clon, row.press.x, row.press.y, 0.0, 0.0);
        std::vector<Point> round;
        for (int k = 0; k <= 200; k++) {
            const double a = 2 * M_PI * row.turns * k / 200;
            round.push_back({out + radius * cos(a), radius * sin(a)});
        }
        auto walk = [&](Point from, Point to) {
            double lat, lon;
            for (int k = 1; k <= 100; k++)
                ZQ_drag_to(&drag, from.x + (to.x - from.x) * k / 100, from.y + (to.y - from.y) * k / 100, &lat, &lon);
        };
        double lat, lon;
        walk(row.press, round.front());
        for (Point p : round) ZQ_drag_to(&drag, p.x, p.y, &lat, &lon);
        walk(round.back(), row.press);
        ZQ_drag_to(&drag, row.press.x, row.press.y, &lat, &lon);
        EXPECT_EQ(fabs(lat), 90.0);
        EXPECT_NE(lat, row.clat);
        EXPECT_LT(views_apart(lat, lon, drag.lat, drag.lon), 1e-9);
        // Back round the other way, then to the press: the start.
        walk(row.press, round.back());
        for (size_t k = round.size(); k-- > 0;) ZQ_drag_to(&drag, round[k].x, round[k].y, &lat, &lon);
        walk(round.front(), row.press);
        ZQ_drag_to(&drag, row.press.x, row.press.y, &lat, &lon);
        EXPECT_EQ(lat, row.clat);
        EXPECT_EQ(lon, row.clon);
    }
}

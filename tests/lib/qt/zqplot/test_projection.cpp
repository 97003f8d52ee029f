#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ZQ_Projection.h"

namespace {

const double R = 57.29577951308232;  // the globe's radius

// Longitude difference folded into -180 .. 180.
double lon_diff(double a, double b)
{
    double d = fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

TEST(ZQProjection, EquidistantReferencePoints)
{
    double x = -1, y = -1;
    ZQ_latlon2edp(0, 0, 10, 0, &x, &y);
    EXPECT_NEAR(x, 0, 1e-12);
    EXPECT_NEAR(y, 10, 1e-12);
    ZQ_latlon2edp(0, 0, 0, 25, &x, &y);
    EXPECT_NEAR(x, 25, 1e-12);
    EXPECT_NEAR(y, 0, 1e-12);
    ZQ_latlon2edp(0, 0, 0, -25, &x, &y);
    EXPECT_NEAR(x, -25, 1e-12);
    ZQ_latlon2edp(40, 10, 40, 10, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // The pole from a centre at 30 N lies 60 units straight up.
    ZQ_latlon2edp(30, 50, 90, 0, &x, &y);
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 60, 1e-12);
}

TEST(ZQProjection, RoundTrips)
{
    const double centres[][2] = {{0, 0}, {30, 0}, {-45, 120}, {89.5, 10}, {-10, -179.5}};
    for (const auto &c : centres) {
        for (double lat = -80; lat <= 80; lat += 20) {
            for (double lon = -175; lon < 180; lon += 35) {
                SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << " -> " << lat << "," << lon);
                double x, y, la, lo;
                ZQ_latlon2edp(c[0], c[1], lat, lon, &x, &y);
                ZQ_edp2latlon(c[0], c[1], x, y, &la, &lo);
                EXPECT_NEAR(la, lat, 1e-9);
                EXPECT_NEAR(lon_diff(lo, lon), 0, 1e-9);
                // Not wrapped: within 180 degrees of the centre.
                EXPECT_LE(fabs(lo - c[1]), 180.0 + 1e-9);
                if (ZQ_latlon2globe(c[0], c[1], lat, lon, &x, &y) == 0 && hypot(x, y) < R * 0.98) {
                    ZQ_globe2latlon(c[0], c[1], x, y, &la, &lo);
                    EXPECT_NEAR(la, lat, 1e-9);
                    EXPECT_NEAR(lon_diff(lo, lon), 0, 1e-9);
                }
            }
        }
    }
    double la = 1, lo = 1;
    ZQ_edp2latlon(12, 400, 0, 0, &la, &lo);  // the centre as it is
    EXPECT_EQ(la, 12);
    EXPECT_EQ(lo, 400);
    ZQ_globe2latlon(12, 400, 0, 0, &la, &lo);
    EXPECT_EQ(lo, 400);
}

TEST(ZQProjection, GlobeHorizon)
{
    double x = 123, y = 456;
    EXPECT_EQ(ZQ_latlon2globe(0, 0, 0, 90, &x, &y), 0);  // exactly 90 degrees away
    EXPECT_NEAR(x * x + y * y, R * R, 1e-9);
    EXPECT_NEAR(x, R, 1e-12);

    x = 123, y = 456;
    EXPECT_EQ(ZQ_latlon2globe(0, 0, 0, 91, &x, &y), -1);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 456);

    EXPECT_EQ(ZQ_latlon2globe(0, 0, 0, 0, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    // Points beyond the rim read back as the rim.
    double la, lo;
    ZQ_globe2latlon(0, 0, 2 * R, 0, &la, &lo);
    EXPECT_NEAR(la, 0, 1e-9);
    EXPECT_NEAR(lo, 90, 1e-9);
}

TEST(ZQProjection, NorthDirection)
{
    double x, y, north = 99;
    ZQ_latlon2edp2(10, 20, 10, 20, &x, &y, &north);
    EXPECT_EQ(north, 0);
    ZQ_latlon2edp2(0, 0, 30, 0, &x, &y, &north);
    EXPECT_NEAR(north, 0, 1e-9);
    ZQ_latlon2edp2(0, 0, -30, 0, &x, &y, &north);
    EXPECT_NEAR(north, 0, 1e-9);
    // East of the centre the meridians lean towards the pole above the
    // centre: north turns counter-clockwise, and west of it clockwise.
    double east, west;
    ZQ_latlon2edp2(20, 0, 20, 40, &x, &y, &east);
    ZQ_latlon2edp2(20, 0, 20, -40, &x, &y, &west);
    EXPECT_LT(east, -1);
    EXPECT_NEAR(west, -east, 1e-9);
    // Beyond the north pole local north points down.
    ZQ_latlon2edp2(60, 0, 60, 180, &x, &y, &north);
    EXPECT_NEAR(fabs(north), 180, 1e-6);

    double gnorth, az = -1, dist = -1;
    EXPECT_EQ(ZQ_latlon2globe2(20, 0, 20, 40, &x, &y, &gnorth, &az, &dist), 0);
    EXPECT_LT(gnorth, -1);
    EXPECT_NEAR(dist, 37.49, 0.01);  // 40 degrees of longitude at 20 N
    EXPECT_GT(az, 0);
    EXPECT_LT(az, 90);
    double gx, gy;
    ZQ_latlon2globe(20, 0, 20, 40, &gx, &gy);
    EXPECT_EQ(x, gx);
    EXPECT_EQ(y, gy);

    // Azimuth and distance are given in degrees, 0 .. 360.
    EXPECT_EQ(ZQ_latlon2globe2(0, 0, 0, -30, &x, &y, nullptr, &az, &dist), 0);
    EXPECT_NEAR(az, 270, 1e-9);
    EXPECT_NEAR(dist, 30, 1e-9);

    // Far side: -1, but azimuth and distance are written.
    x = y = north = 7;
    EXPECT_EQ(ZQ_latlon2globe2(0, 0, 0, 120, &x, &y, &north, &az, &dist), -1);
    EXPECT_NEAR(az, 90, 1e-9);
    EXPECT_NEAR(dist, 120, 1e-9);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(north, 7);

    // On the rim where going north leaves the visible side: x and y
    // written, north not.
    EXPECT_EQ(ZQ_latlon2globe2(-10, 0, 0, 90, &x, &y, &north, nullptr, nullptr), -1);
    EXPECT_NEAR(x, R, 1e-9);
    EXPECT_EQ(north, 7);

    // At the centre: 0 and north 0; azimuth and distance not written.
    az = dist = -5;
    EXPECT_EQ(ZQ_latlon2globe2(5, 5, 5, 5, &x, &y, &north, &az, &dist), 0);
    EXPECT_EQ(north, 0);
    EXPECT_EQ(az, -5);
    EXPECT_EQ(dist, -5);
}

TEST(ZQProjection, RecentringInverses)
{
    // The centre from which the grabbed point (lat0, lon0) lies at the
    // pointer's plane offset (x, y).
    struct Case {
        double lat0, lon0, x, y, lat, lon, tol;
    } cases[] = {
        {0, 0, 10, 0, 0, 350, 1e-9},
        {0, 0, 0, 10, -10, 0, 1e-9},
        {0, 0, 0, -10, 10, 0, 1e-9},  // straight down the centre column: north
        {30, 0, 5, 5, 25.113, 354.231, 1e-3},
        {30, 0, -5, -5, 35.139, 5.769, 1e-3},
        {0, 0, 0, 0, 0, 0, 0},
        {0, -20, 10, 0, 0, 330, 1e-9},
        {0, 355, -10, 0, 0, 5, 1e-9},
        {80, 0, 0, 10, 70, 0, 1e-9},
        {-70, 0, 0, -20, -50, 0, 1e-9},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.lat0 << "," << k.lon0 << " at " << k.x << "," << k.y);
        double lat, lon;
        ZQ_edp2latlonr(k.lat0, k.lon0, k.x, k.y, &lat, &lon);
        EXPECT_NEAR(lat, k.lat, k.tol);
        EXPECT_NEAR(lon_diff(lon, k.lon), 0, k.tol);
        EXPECT_GE(lon, 0);
        EXPECT_LE(lon, 360);
    }

    // The point itself comes back as it is, not wrapped; one given past a
    // pole as the real place it names.
    double c_lat, c_lon;
    ZQ_edp2latlonr(45, -20, 0, 0, &c_lat, &c_lon);
    EXPECT_EQ(c_lat, 45);
    EXPECT_EQ(c_lon, -20);
    ZQ_edp2latlonr(95, -20, 0, 0, &c_lat, &c_lon);
    EXPECT_NEAR(c_lat, 85, 1e-9);
    EXPECT_NEAR(lon_diff(c_lon, 160), 0, 1e-9);

    // A grabbed pole lies straight above any north-up centre: pulled to
    // the side it stays above the centre, at the pointer's height.
    double a_lat, a_lon, x, y;
    ZQ_edp2latlonr(90, 0, 3, 4, &a_lat, &a_lon);
    EXPECT_TRUE(isfinite(a_lat) && isfinite(a_lon));
    EXPECT_LE(a_lat, 90);
    ZQ_latlon2edp(a_lat, a_lon, 90, 0, &x, &y);
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 4, 0.01);

    // The globe pair works the same with the globe's distances.
    double lat, lon;
    ZQ_globe2latlonr(0, 0, R * sin(10 * M_PI / 180), 0, &lat, &lon);
    EXPECT_NEAR(lat, 0, 1e-9);
    EXPECT_NEAR(lon, 350, 1e-9);
    ZQ_globe2latlonr(0, 0, 0, 3 * R, &lat, &lon);  // beyond the rim: the rim
    EXPECT_NEAR(lat, -90, 1e-9);

    // Far-off centre longitudes are wrapped at once.
    ZQ_edp2latlonr(0, 3.6e12 + 20, 10, 0, &lat, &lon);
    EXPECT_GE(lon, 0);
    EXPECT_LE(lon, 360);
}

// The grabbed point's plane position seen from a centre; false where a
// globe hides it.
bool forward(bool globe, double clat, double clon, double lat, double lon, double *x, double *y)
{
    if (globe) return ZQ_latlon2globe(clat, clon, lat, lon, x, y) == 0;
    ZQ_latlon2edp(clat, clon, lat, lon, x, y);
    return true;
}

// A direct solve, independent of the inverses: Newton's method on the
// forward projection from many starts, the centre held within the poles.
// Returns the centres found (near-copies merged).
std::vector<std::pair<double, double>> solve_directly(bool globe, double plat, double plon, double x, double y,
                                                      double rlat, double rlon)
{
    std::vector<std::pair<double, double>> starts = {{rlat, rlon}};
    for (double la = -85; la <= 85; la += 34)
        for (double lo = 0; lo < 360; lo += 60) starts.push_back({la, plon + lo});
    starts.push_back({89.99, plon});
    starts.push_back({-89.99, plon});
    std::vector<std::pair<double, double>> found;
    for (auto start : starts) {
        if (found.size() == 2) break;  // no more than two centres do it
        double la = start.first, lo = start.second;
        for (int it = 0; it < 50; it++) {
            double fx, fy, ax, ay, bx, by;
            if (!forward(globe, la, lo, plat, plon, &fx, &fy)) break;
            fx -= x;
            fy -= y;
            if (hypot(fx, fy) < 1e-10) {
                bool known = false;
                for (auto &f : found) known |= fabs(f.first - la) < 1e-6 && fabs(lon_diff(f.second, lo)) < 1e-6;
                if (!known) found.push_back({la, lo});
                break;
            }
            const double h = 1e-6;
            double lah = la + (la > 0 ? -h : h);
            if (!forward(globe, lah, lo, plat, plon, &ax, &ay)) break;
            if (!forward(globe, la, lo + h, plat, plon, &bx, &by)) break;
            double j11 = (ax - x - fx) / (lah - la), j21 = (ay - y - fy) / (lah - la);
            double j12 = (bx - x - fx) / h, j22 = (by - y - fy) / h;
            double det = j11 * j22 - j12 * j21;
            if (!(fabs(det) > 1e-300)) break;
            double dla = (j22 * fx - j12 * fy) / det, dlo = (-j21 * fx + j11 * fy) / det;
            double len = hypot(dla, dlo);
            if (len > 10) {  // damped far from the answer
                dla *= 10 / len;
                dlo *= 10 / len;
            }
            la = fmax(-90.0, fmin(90.0, la - dla));
            lo -= dlo;
        }
    }
    return found;
}

double separation(double lat1, double lon1, double lat2, double lon2)
{
    double x, y;
    ZQ_latlon2edp(lat1, lon1, lat2, lon2, &x, &y);
    return hypot(x, y);
}

// Random drags on both projections, near the poles and the date line too:
// the new centre is a real place; where a north-up centre on the side of
// the start (the grabbed point's meridian within 90 degrees of the
// centre's, or beyond the pole) puts the grabbed point under the pointer,
// the one given does; a pointer back where it was pressed gives the centre
// back; where none does, the centre stops at a pole with the grabbed point
// on the ray to the pointer, or comes as near as a north-up view lets it.
// Walked there and back in small steps, the centre never leaps.
TEST(ZQProjection, RecentringAgreesWithADirectSolve)
{
    srand(80);
    auto uniform = [](double lo, double hi) { return lo + (hi - lo) * (rand() / (double)RAND_MAX); };
    for (bool globe : {false, true}) {
        int exact = 0, at_pole = 0, nearest = 0;
        for (int i = 0; i < 400; i++) {
            // The present centre: anywhere, near a pole or by the date line.
            double clat = i % 3 == 0 ? uniform(-90, 90) : (i % 3 == 1 ? (i % 2 ? 1 : -1) * uniform(75, 90) : uniform(-60, 60));
            double clon = i % 4 == 0 ? uniform(178, 182) : uniform(-540, 540);
            if (i % 17 == 0) clat = i % 2 ? 89.9 : -70;
            // The point grabbed, and where the pointer drags it to.
            double x0 = uniform(-25, 25), y0 = uniform(-25, 25);
            if (i % 5 == 0) x0 = 0;  // the centre column
            double plat, plon;
            if (globe)
                ZQ_globe2latlon(clat, clon, x0, y0, &plat, &plon);
            else
                ZQ_edp2latlon(clat, clon, x0, y0, &plat, &plon);
            double angle = uniform(0, 2 * M_PI), length = uniform(0, 40);
            double x = x0 + length * sin(angle), y = y0 + length * cos(angle);
            if (i % 7 == 0) x = x0;  // straight up or down
            if (globe && hypot(x, y) > 0.95 * R) continue;
            SCOPED_TRACE(testing::Message() << (globe ? "globe" : "edp") << " centre " << clat << "," << clon
                                            << " grabbed " << plat << "," << plon << " pointer " << x << "," << y);

            double lat, lon;
            if (globe)
                ZQ_globe2latlonr2(plat, plon, x, y, clat, clon, &lat, &lon);
            else
                ZQ_edp2latlonr2(plat, plon, x, y, clat, clon, &lat, &lon);
            ASSERT_TRUE(isfinite(lat) && isfinite(lon));
            ASSERT_GE(lat, -90.0);
            ASSERT_LE(lat, 90.0);
            ASSERT_GE(lon, 0.0);
            ASSERT_LE(lon, 360.0);

            double fx = NAN, fy = NAN;
            bool seen = forward(globe, lat, lon, plat, plon, &fx, &fy);
            double miss = seen ? hypot(fx - x, fy - y) : INFINITY;
            auto solutions = solve_directly(globe, plat, plon, x, y, clat, clon);
            auto near_side = [&](double centre_lon) { return cos((plon - centre_lon) * M_PI / 180) >= 0; };
            const std::pair<double, double> *same_side = nullptr;
            for (auto &s : solutions)
                if (near_side(s.second) == near_side(clon)) same_side = &s;
            if (same_side != nullptr) {
                exact++;
                ASSERT_LT(miss, 1e-7) << "a north-up centre puts it there: " << same_side->first << ","
                                      << same_side->second;
                EXPECT_LT(separation(lat, lon, same_side->first, same_side->second), 1e-6);
            } else if (fabs(lat) == 90.0) {
                at_pole++;
                // On the ray from the centre to the pointer.
                ASSERT_TRUE(seen);
                EXPECT_NEAR(remainder(atan2(fx, fy) - atan2(x, y), 2 * M_PI), 0.0, 1e-7);
            } else {
                nearest++;
                // The point under the pointer lies on the grabbed point's
                // meridian, as near the pole as a north-up view allows.
                double ulat, ulon;
                if (globe)
                    ZQ_globe2latlon(lat, lon, x, y, &ulat, &ulon);
                else
                    ZQ_edp2latlon(lat, lon, x, y, &ulat, &ulon);
                EXPECT_NEAR(lon_diff(ulon, plon), 0.0, 1e-6);
                EXPECT_LT(fabs(ulat), fabs(plat));
            }

            // Back at the press, the centre it started from.
            double blat, blon;
            if (globe)
                ZQ_globe2latlonr2(plat, plon, x0, y0, clat, clon, &blat, &blon);
            else
                ZQ_edp2latlonr2(plat, plon, x0, y0, clat, clon, &blat, &blon);
            EXPECT_LT(separation(blat, blon, clat, clon), 1e-7);

            // On the way, the centre moves continuously: a step that moves
            // it far is cut in halves until the moves shrink; a leap would
            // stay as long however short the step.
            auto centre_at = [&](double f, double *slat, double *slon) {
                if (globe)
                    ZQ_globe2latlonr2(plat, plon, x0 + f * (x - x0), y0 + f * (y - y0), clat, clon, slat, slon);
                else
                    ZQ_edp2latlonr2(plat, plon, x0 + f * (x - x0), y0 + f * (y - y0), clat, clon, slat, slon);
            };
            std::function<bool(double, double, double, double, double, double)> leaps =
                [&](double fa, double la, double oa, double fb, double lb, double ob) {
                    if (separation(la, oa, lb, ob) < 0.5) return false;
                    if ((fb - fa) * length < 1e-9) return true;
                    double fm = (fa + fb) / 2, lm, om;
                    centre_at(fm, &lm, &om);
                    return leaps(fa, la, oa, fm, lm, om) || leaps(fm, lm, om, fb, lb, ob);
                };
            double wlat = clat, wlon = clon;
            for (int k = 1; k <= 100 && !HasFailure(); k++) {
                double slat, slon;
                centre_at(k / 100.0, &slat, &slon);
                EXPECT_FALSE(leaps((k - 1) / 100.0, wlat, wlon, k / 100.0, slat, slon)) << "at " << k << "%";
                wlat = slat;
                wlon = slon;
            }
            if (HasFailure()) return;
        }
        // The drags reached all three outcomes.
        EXPECT_GT(exact, 200);
        EXPECT_GT(at_pole, 5);
        EXPECT_GT(nearest, 5);
    }

    // Past 90 degrees on an equidistant map, pressed at the centre of a map
    // on the equator: along the centre's row the centre stays on the
    // equator and its longitude follows the pointer (every centre on one
    // meridian holds the point 90 degrees due east); beside the row the
    // centre that holds the grabbed point rushes to a pole as the pointer
    // nears 90 degrees, and past it would come back from the other pole:
    // the centre stops at the pole it reached and the map turns about it,
    // the grabbed point on the ray to the pointer. Walked out and back in
    // small steps, it never leaps, and comes back to the start.
    for (double beside : {0.0, 1.0, -1.0, 0.01, -0.3}) {
        for (double east : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << "beside " << beside << " east " << east);
            auto centre_at = [&](double along, double *lat, double *lon) {
                ZQ_edp2latlonr2(0, 20, east * along, beside, 0, 20, lat, lon);
            };
            // Where a step moves the centre far, cut in halves until the
            // moves shrink or the leap is pinned to a point: NAN when the
            // step is continuous.
            std::function<double(double, double, double, double, double, double)> leap_at =
                [&](double fa, double la, double oa, double fb, double lb, double ob) -> double {
                if (separation(la, oa, lb, ob) < 0.5) return NAN;
                if (fabs(fb - fa) < 1e-9) return fa;
                double fm = (fa + fb) / 2, lm, om;
                centre_at(fm, &lm, &om);
                double at = leap_at(fa, la, oa, fm, lm, om);
                return std::isnan(at) ? leap_at(fm, lm, om, fb, lb, ob) : at;
            };
            double plat = NAN, plon = NAN, palong = NAN;
            auto step = [&](double along) {
                double lat, lon;
                centre_at(along, &lat, &lon);
                double fx, fy;
                ZQ_latlon2edp(lat, lon, 0, 20, &fx, &fy);
                if (fabs(lat) < 90.0) {
                    EXPECT_LT(hypot(fx - east * along, fy - beside), 1e-7) << along;
                } else {
                    // On the ray from the centre to the pointer.
                    EXPECT_NEAR(remainder(atan2(fx, fy) - atan2(east * along, beside), 2 * M_PI), 0.0, 1e-7) << along;
                }
                if (beside == 0) {
                    EXPECT_EQ(lat, 0.0) << along;
                    EXPECT_NEAR(lon_diff(lon, 20 - east * along), 0.0, 1e-9) << along;
                } else if (along >= 91) {
                    // Stopped at the pole the centre rushed to: the south
                    // one with the pointer north of the row.
                    EXPECT_EQ(lat, beside > 0 ? -90.0 : 90.0) << along;
                }
                if (!std::isnan(plat)) {
                    EXPECT_TRUE(std::isnan(leap_at(palong, plat, plon, along, lat, lon))) << along;
                }
                plat = lat;
                plon = lon;
                palong = along;
            };
            for (double along = 0; along <= 170 && !HasFailure(); along += 0.5) step(along);
            for (double along = 170; along >= 0 && !HasFailure(); along -= 0.5) step(along);
            double lat, lon;
            ZQ_edp2latlonr2(0, 20, 0, 0, 0, 20, &lat, &lon);  // back at the press
            EXPECT_EQ(lat, 0.0);
            EXPECT_EQ(lon, 20.0);
            if (HasFailure()) return;
        }
    }

    // Rows of single places.
    struct Row {
        bool globe;
        double plat, plon, x, y, clat, clon;
        double lat;  // the centre's latitude
        const char *what;
        double lon = NAN;  // and its longitude, exactly, where given
    };
    const Row rows[] = {
        // The pointer exactly at the centre with the grabbed point beyond
        // the pole: the centre stays at the pole it stopped at, as on the
        // pixels around it; on the start's own sheet it is the point, its
        // longitude wrapped into 0..360 as everywhere else.
        {false, 85, 180, 0, 0, 80, 0, 90, "beyond the pole, at the centre"},
        {false, 85, 180, 0, 1e-9, 80, 0, 90, "beyond the pole, just above the centre"},
        {false, 85, 180, 0, -1e-9, 80, 0, 90, "beyond the pole, just below the centre"},
        {true, 85, 180, 0, 0, 80, 0, 90, "globe, beyond the pole, at the centre"},
        {false, 85, -30, 0, 0, 80, -20, 85, "on the start's sheet, at the centre: the point itself", 330},
        {false, -85, 10, 0, 0, -80, 190, -90, "beyond the south pole, at the centre"},
        // The globe's rim due east or west, where every centre on one
        // meridian puts the pointer at the same latitude: the latitude the
        // way there leads to, the pole on the grabbed point's side
        // whatever the start's hemisphere; a point on the equator keeps
        // the centre on it.
        {true, 10, 0, R, 0, -5, 0, 90, "rim due east, grabbed north, started south"},
        {true, 10, 0, -R, 0, -5, 0, 90, "rim due west, grabbed north, started south"},
        {true, 10, 0, R * (1 - 1e-9), 0, -5, 0, 90, "just inside the rim due east"},
        {true, -10, 0, R, 0, 5, 0, -90, "rim due east, grabbed south, started north"},
        {true, 0, 0, R, 0, 0, 0, 0, "rim due east, grabbed on the equator"},
        {true, 0, 0, -R, 0, 0, 0, 0, "rim due west, grabbed on the equator"},
        {true, 0, 0, R * (1 - 1e-9), 0, 0, 0, 0, "just inside the rim, grabbed on the equator"},
    };
    for (const Row &r : rows) {
        double lat, lon;
        if (r.globe)
            ZQ_globe2latlonr2(r.plat, r.plon, r.x, r.y, r.clat, r.clon, &lat, &lon);
        else
            ZQ_edp2latlonr2(r.plat, r.plon, r.x, r.y, r.clat, r.clon, &lat, &lon);
        EXPECT_NEAR(lat, r.lat, 1e-3) << r.what;
        if (!std::isnan(r.lon)) {
            EXPECT_EQ(lat, r.lat) << r.what;
            EXPECT_EQ(lon, r.lon) << r.what;
        }
    }
}

// A pole grabbed: every centre on one latitude puts the pole at the same
// place on the plane, so the pointer back on it gives the centre the drag
// started from, not one half a turn round (the rounding of the solve left
// to choose the longitude), whatever longitude the grab read at the pole.
TEST(ZQProjection, AGrabbedPoleGivesBackTheStartCentre)
{
    const double R2D_ = 180.0 / M_PI;
    struct Start {
        double clat, clon;
    } starts[] = {{85, 0}, {80, 30}, {60, -120}, {-85, 0}, {-70, 170}};
    for (const Start &s : starts) {
        const double pole = s.clat > 0 ? 90.0 : -90.0;
        const double away = 90.0 - fabs(s.clat);  // degrees from the centre to the pole
        const double up = s.clat > 0 ? 1.0 : -1.0;
        for (bool globe : {false, true}) {
            const double y = up * (globe ? sin(away / R2D_) * R2D_ : away);
            for (double glon : {0.0, 180.0, -37.0, 90.0, s.clon}) {
                double lat, lon;
                if (globe)
                    ZQ_globe2latlonr2(pole, glon, 0.0, y, s.clat, s.clon, &lat, &lon);
                else
                    ZQ_edp2latlonr2(pole, glon, 0.0, y, s.clat, s.clon, &lat, &lon);
                SCOPED_TRACE(testing::Message() << (globe ? "globe" : "edp") << " start " << s.clat << ","
                                                << s.clon << " grab lon " << glon);
                EXPECT_NEAR(lat, s.clat, 1e-9);
                EXPECT_NEAR(remainder(lon - s.clon, 360.0), 0.0, 1e-9);
            }
        }
    }
}

TEST(ZQProjection, BoxesOfProjectedRectangles)
{
    double la0, la1, lo0, lo1;

    // The north pole inside an equidistant box.
    ZQ_delbox2llbox(80, 0, -10, 10, -10, 15, 0, &la0, &la1, &lo0, &lo1);
    EXPECT_EQ(la1, 90);
    EXPECT_EQ(lo0, 0);
    EXPECT_EQ(lo1, 360);
    EXPECT_LT(la0, 70);
    EXPECT_GT(la0, 65);

    // Both poles inside: the whole earth.
    ZQ_delbox2llbox(0, 0, -200, 200, -200, 200, 0, &la0, &la1, &lo0, &lo1);
    EXPECT_EQ(la0, -90);
    EXPECT_EQ(la1, 90);

    // The south pole inside a globe box.
    ZQ_delbox2llbox(-80, 30, -20, 20, -20, 20, 1, &la0, &la1, &lo0, &lo1);
    EXPECT_EQ(la0, -90);
    EXPECT_EQ(lo0, 0);
    EXPECT_EQ(lo1, 360);
    EXPECT_GT(la1, -70);
    EXPECT_LT(la1, -50);

    // A small box across the date line keeps its longitudes continuous.
    ZQ_delbox2llbox(0, 179, -1, 2, -1, 1, 0, &la0, &la1, &lo0, &lo1);
    EXPECT_NEAR(lo0, 178, 0.01);
    EXPECT_NEAR(lo1, 181, 0.01);
    EXPECT_NEAR(la0, -1, 0.01);
    EXPECT_NEAR(la1, 1, 0.01);
    ZQ_delbox2llbox(0, -179, -2, 1, -1, 1, 1, &la0, &la1, &lo0, &lo1);
    EXPECT_NEAR(lo0, -181, 0.01);
    EXPECT_NEAR(lo1, -178, 0.01);

    // No pole: a box around the centre.
    ZQ_delbox2llbox(0, 0, -10, 10, -5, 5, 1, &la0, &la1, &lo0, &lo1);
    EXPECT_NEAR(la0, -5.0, 0.1);
    EXPECT_NEAR(la1, 5.0, 0.1);
    EXPECT_NEAR(lo0, -10.1, 0.1);
    EXPECT_NEAR(lo1, 10.1, 0.1);
}

// One line of the reference script's output.
struct Reference {
    std::string dir, proj;
    double lat0, lon0, a, b, c, d;
};

// Runs the reference script with Debian's python; false with a reason when
// it cannot give values on this machine.
bool load_reference(std::vector<Reference> &refs, std::string &why)
{
    const char *python = "/usr/bin/python3";
    std::string script = std::string(QV_SOURCE_DIR) + "/tests/lib/qt/zqplot/projection_reference.py";
    if (access(python, X_OK) != 0) {
        why = "no /usr/bin/python3";
        return false;
    }
    std::string command = std::string(python) + " '" + script + "'";
    FILE *fp = popen(command.c_str(), "r");
    if (!fp) {
        why = "cannot run " + command;
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
    int status = pclose(fp);
    if (text.compare(0, 5, "SKIP ") == 0) {
        why = text.substr(5);
        return false;
    }
    if (status != 0) {
        why = "the reference script failed";
        return false;
    }
    std::istringstream in(text);
    Reference r;
    while (in >> r.dir >> r.proj >> r.lat0 >> r.lon0 >> r.a >> r.b >> r.c >> r.d) refs.push_back(r);
    return true;
}

// Both projections against an independent implementation (pyproj's
// spherical azimuthal equidistant and orthographic projections), forward
// and inverse, on grids of points around several centres.
TEST(ZQProjection, AgreesWithPyproj)
{
    std::vector<Reference> refs;
    std::string why;
    if (!load_reference(refs, why)) GTEST_SKIP() << "pyproj reference values unavailable: " << why;
    ASSERT_GT(refs.size(), 5000u);

    const double tol = 1e-9;
    int checked = 0;
    for (const Reference &r : refs) {
        bool edp = r.proj == "aeqd";
        if (r.dir == "fwd") {
            double x = 1e9, y = 1e9;
            if (edp) {
                ZQ_latlon2edp(r.lat0, r.lon0, r.a, r.b, &x, &y);
            } else {
                ASSERT_EQ(ZQ_latlon2globe(r.lat0, r.lon0, r.a, r.b, &x, &y), 0);
            }
            EXPECT_NEAR(x, r.c, tol) << r.proj << " " << r.lat0 << " " << r.lon0 << " " << r.a << " " << r.b;
            EXPECT_NEAR(y, r.d, tol) << r.proj << " " << r.lat0 << " " << r.lon0 << " " << r.a << " " << r.b;
        } else {
            double lat, lon;
            if (edp)
                ZQ_edp2latlon(r.lat0, r.lon0, r.a, r.b, &lat, &lon);
            else
                ZQ_globe2latlon(r.lat0, r.lon0, r.a, r.b, &lat, &lon);
            EXPECT_NEAR(lat, r.c, tol) << r.proj << " " << r.lat0 << " " << r.lon0 << " " << r.a << " " << r.b;
            EXPECT_NEAR(lon_diff(lon, r.d), 0, tol)
                << r.proj << " " << r.lat0 << " " << r.lon0 << " " << r.a << " " << r.b;
        }
        checked++;
        if (HasFailure()) break;  // one clear failure, not thousands
    }
    EXPECT_EQ(checked, (int)refs.size());
}

} // namespace

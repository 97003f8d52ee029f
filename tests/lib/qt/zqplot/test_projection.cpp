#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <unistd.h>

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
    struct Case {
        double lat0, lon0, x, y, lat, lon, tol;
    } cases[] = {
        {0, 0, 10, 0, 0, 350, 1e-9},
        {0, 0, 0, 10, -10, 0, 1e-9},
        {0, 0, 0, -10, -10, 0, 1e-9},
        {30, 0, 5, 5, 25.113, 354.231, 1e-3},
        {30, 0, -5, -5, 35.139, 5.769, 1e-3},
        {0, 0, 0, 0, 0, 0, 0},
        {0, -20, 10, 0, 0, 330, 1e-9},
        {0, 355, -10, 0, 0, 5, 1e-9},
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

    // The centre itself comes back as it is, not wrapped.
    double c_lat, c_lon;
    ZQ_edp2latlonr(95, -20, 0, 0, &c_lat, &c_lon);
    EXPECT_EQ(c_lat, 95);
    EXPECT_EQ(c_lon, -20);

    // A centre at the pole is taken 0.001 radians off it.
    double a_lat, a_lon, b_lat, b_lon;
    ZQ_edp2latlonr(90, 0, 3, 4, &a_lat, &a_lon);
    ZQ_edp2latlonr(89.94270422048, 0, 3, 4, &b_lat, &b_lon);
    EXPECT_NEAR(a_lat, b_lat, 1e-9);
    EXPECT_NEAR(a_lon, b_lon, 1e-9);
    EXPECT_TRUE(isfinite(a_lat) && isfinite(a_lon));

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

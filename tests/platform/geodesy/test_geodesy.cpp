/*
 * Checks spherical geodesy in radians: geo_distance gives the angular distance and the initial
 * azimuth from one latitude/longitude to another, geo_offset_point walks a distance along an
 * azimuth, and geo_deg_to_km and geo_km_to_deg convert arc to ground length. The tables are
 * written in degrees and scaled by D2R on the way in and out. Offset and distance are tested as
 * inverses of each other over a grid of starts, distances and azimuths, so a change to either
 * function shows up in both tests.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "geodesy.h"

namespace {

// Multiplies degrees into radians.
const double D2R = M_PI / 180.0;

TEST(Geodesy, DistanceAndAzimuthTable)
{
    struct Case {
        double lat1, lon1, lat2, lon2;  // degrees
        // Distance in degrees of arc; azimuth clockwise from north, so 90 is east and 180 is
        // south.
        double distance, azimuth;       // degrees
    } cases[] = {
        {0, 0, 0, 90, 90, 90},
        {0, 0, 10, 0, 10, 0},
        {0, 0, -10, 0, 10, 180},
        {0, 0, 0, -10, 10, 270},
        {0, 0, 0, 180, 180, NAN},      // antipode: any azimuth
        {30, 40, 90, 0, 60, 0},        // the pole is due north
        {-30, 40, -90, 123, 60, 180},  // and the south pole due south
        {10, 170, 10, -170, 19.6931, 88.2462},  // across the date line, east
        {45, 0, 45, 90, 60, 54.7356},
        {12.5, 7.25, 12.5, 7.25, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.lat1 << "," << k.lon1 << " -> " << k.lat2 << "," << k.lon2);
        double d = -1, az = -1;
        geo_distance(k.lat1 * D2R, k.lon1 * D2R, k.lat2 * D2R, k.lon2 * D2R, &d, &az);
        EXPECT_NEAR(d / D2R, k.distance, 1e-3);
        // A NaN azimuth marks a row whose azimuth is not compared, but it must still lie in [0,
        // 2*pi).
        if (!isnan(k.azimuth)) {
            EXPECT_NEAR(az / D2R, k.azimuth, 1e-3);
        }
        EXPECT_GE(az, 0);
        EXPECT_LT(az, 2 * M_PI);
    }
    // Outputs are optional.
    double d;
    // One radian along the equator is a distance of exactly 1.
    geo_distance(0, 0, 0, 1, &d, nullptr);
    EXPECT_DOUBLE_EQ(d, 1);
    geo_distance(0, 0, 0, 1, nullptr, nullptr);
}

TEST(Geodesy, ShortDistancesKeepFullPrecision)
{
    for (double wanted : {1e-3, 1e-7, 1e-11}) {
        // The step as the doubles really hold it.
        volatile double moved = 0.7 + wanted;
        double step = moved - 0.7;
        double d, az;
        geo_distance(0.7, 0.2, 0.7 + step, 0.2, &d, &az);
        EXPECT_NEAR(d / step, 1.0, 1e-9) << step;
        EXPECT_NEAR(az, 0, 1e-9);
        volatile double east = 0.2 + wanted;
        step = east - 0.2;
        geo_distance(0, 0.2, 0, 0.2 + step, &d, &az);
        EXPECT_NEAR(d / step, 1.0, 1e-9) << step;
        EXPECT_NEAR(az, M_PI / 2, 1e-9);
    }
}

TEST(Geodesy, OffsetPointAndDistanceAgree)
{
    for (double lat = -1.5; lat <= 1.5; lat += 0.3) {
        // Distances stop short of pi, where the point nears the antipode and the azimuth back is
        // ill-defined.
        for (double dist = 0.01; dist < M_PI - 0.05; dist += 0.37) {
            for (double az = 0; az < 2 * M_PI; az += 0.7) {
                SCOPED_TRACE(testing::Message() << lat << " " << dist << " " << az);
                double lat2, lon2;
                geo_offset_point(lat, 2.0, dist, az, &lat2, &lon2);
                EXPECT_LE(fabs(lat2), M_PI / 2);
                // Not wrapped: next to the start longitude.
                EXPECT_LE(fabs(lon2 - 2.0), M_PI + 1e-12);
                double d, a;
                geo_distance(lat, 2.0, lat2, lon2, &d, &a);
                EXPECT_NEAR(d, dist, 1e-12);
                // remainder brings the difference into [-pi, pi], so an azimuth just below 2*pi
                // matches one near 0.
                double da = remainder(a - az, 2 * M_PI);
                EXPECT_NEAR(da, 0, 1e-9);
            }
        }
    }
}

TEST(Geodesy, OffsetPointReferenceCases)
{
    double lat, lon;
    geo_offset_point(0, 0, M_PI / 2, M_PI / 2, &lat, &lon);
    EXPECT_NEAR(lat, 0, 1e-15);
    EXPECT_NEAR(lon, M_PI / 2, 1e-15);
    // Eastwards across the date line: the longitude goes on past pi.
    geo_offset_point(0, 179 * D2R, 2 * D2R, M_PI / 2, &lat, &lon);
    EXPECT_NEAR(lon / D2R, 181, 1e-12);
    // Over the pole.
    geo_offset_point(80 * D2R, 0, 20 * D2R, 0, &lat, &lon);
    EXPECT_NEAR(lat / D2R, 80, 1e-12);
    EXPECT_NEAR(fabs(lon / D2R), 180, 1e-12);
    // Zero distance: the start point.
    geo_offset_point(0.3, -2.5, 0, 1.0, &lat, &lon);
    EXPECT_DOUBLE_EQ(lat, 0.3);
    EXPECT_DOUBLE_EQ(lon, -2.5);
}

TEST(Geodesy, DegreesAndKilometres)
{
    // By the check on the next lines, one degree of arc is pi * GEO_EARTH_RADIUS_KM / 180
    // kilometres.
    EXPECT_NEAR(geo_deg_to_km(1.0), 111.19492664455873, 1e-9);
    EXPECT_NEAR(geo_km_to_deg(111.19492664455873), 1.0, 1e-12);
    EXPECT_NEAR(geo_deg_to_km(180.0), M_PI * GEO_EARTH_RADIUS_KM, 1e-9);
    // Round trips, with a tolerance that grows with the value above 1.
    for (double v : {-3.0, 0.0, 0.5, 42.0, 1e4})
        EXPECT_NEAR(geo_km_to_deg(geo_deg_to_km(v)), v, 1e-12 * fmax(1.0, fabs(v)));
}

} // namespace

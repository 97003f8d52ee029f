#include "ZQ_Projection.h"

#include <math.h>

#include "geodesy.h"

static const double D2R = 0.017453292519943295;
static const double R2D = 57.29577951308232;
// The globe's radius in projected units.
static const double GLOBE_RADIUS = 57.29577951308232;
static const double HALF_PI = 1.5707963267948966;
// The north test point lies this far (radians of latitude) north.
static const double NORTH_STEP = 0.001;
// Centre latitudes of the re-centring inverses stay this far off the poles.
static const double MAX_CENTRE_LAT = 1.5697963267948967;

static void edp_xy(double lat0, double lon0, double lat, double lon, double *x, double *y)
{
    double delta, az;
    geo_distance(lat0 * D2R, lon0 * D2R, lat * D2R, lon * D2R, &delta, &az);
    double d = delta * R2D;
    *x = d * sin(az);
    *y = d * cos(az);
}

void ZQ_latlon2edp(double lat0, double lon0, double lat, double lon, double *x, double *y)
{
    if (lat == lat0 && lon == lon0) {
        *x = 0.0;
        *y = 0.0;
        return;
    }
    edp_xy(lat0, lon0, lat, lon, x, y);
}

void ZQ_latlon2edp2(double lat0, double lon0, double lat, double lon, double *x, double *y,
                    double *north)
{
    if (lat == lat0 && lon == lon0) {
        *x = 0.0;
        *y = 0.0;
        *north = 0.0;
        return;
    }
    edp_xy(lat0, lon0, lat, lon, x, y);
    double x2, y2;
    edp_xy(lat0, lon0, lat + NORTH_STEP * R2D, lon, &x2, &y2);
    *north = atan2(x2 - *x, y2 - *y) * 180.0 / M_PI;
}

// Globe coordinates of a point at distance delta and azimuth az (radians);
// false when it lies beyond the visible half.
static bool globe_xy(double delta, double az, double *x, double *y)
{
    if (delta > HALF_PI) return false;
    double r = sin(delta) * GLOBE_RADIUS;
    *x = r * sin(az);
    *y = r * cos(az);
    return true;
}

int ZQ_latlon2globe(double lat0, double lon0, double lat, double lon, double *x, double *y)
{
    if (lat == lat0 && lon == lon0) {
        *x = 0.0;
        *y = 0.0;
        return 0;
    }
    double delta, az;
    geo_distance(lat0 * D2R, lon0 * D2R, lat * D2R, lon * D2R, &delta, &az);
    return globe_xy(delta, az, x, y) ? 0 : -1;
}

int ZQ_latlon2globe2(double lat0, double lon0, double lat, double lon, double *x, double *y,
                     double *north, double *azimuth, double *distance)
{
    if (lat == lat0 && lon == lon0) {
        *x = 0.0;
        *y = 0.0;
        if (north) *north = 0.0;
        return 0;
    }
    double delta, az;
    geo_distance(lat0 * D2R, lon0 * D2R, lat * D2R, lon * D2R, &delta, &az);
    if (azimuth) *azimuth = az * 180.0 / M_PI;
    if (distance) *distance = delta * 180.0 / M_PI;
    if (!globe_xy(delta, az, x, y)) return -1;

    double delta2, az2, x2, y2;
    geo_distance(lat0 * D2R, lon0 * D2R, (lat + NORTH_STEP * R2D) * D2R, lon * D2R, &delta2, &az2);
    if (!globe_xy(delta2, az2, &x2, &y2)) return -1;
    if (north) *north = atan2(x2 - *x, y2 - *y) * 180.0 / M_PI;
    return 0;
}

void ZQ_edp2latlon(double lat0, double lon0, double x, double y, double *lat, double *lon)
{
    if (x == 0.0 && y == 0.0) {
        *lat = lat0;
        *lon = lon0;
        return;
    }
    double la, lo;
    geo_offset_point(lat0 * D2R, lon0 * D2R, sqrt(x * x + y * y) * D2R, atan2(x, y), &la, &lo);
    *lat = la * R2D;
    *lon = lo * R2D;
}

void ZQ_globe2latlon(double lat0, double lon0, double x, double y, double *lat, double *lon)
{
    double rho = sqrt(x * x + y * y) * D2R;
    if (rho > 1.0) rho = 1.0;
    if (x == 0.0 && y == 0.0) {
        *lat = lat0;
        *lon = lon0;
        return;
    }
    double la, lo;
    geo_offset_point(lat0 * D2R, lon0 * D2R, asin(rho), atan2(x, y), &la, &lo);
    *lat = la * R2D;
    *lon = lo * R2D;
}

// Solves the spherical triangle of the re-centring inverses for the
// angular distance c and the azimuth A of (x, y).
static void latlonr(double lat0, double lon0, double c, double A, double *lat, double *lon)
{
    double phi0 = lat0 * D2R;
    double lam0 = lon0 * D2R;
    if (phi0 > MAX_CENTRE_LAT) phi0 = MAX_CENTRE_LAT;
    if (phi0 < -MAX_CENTRE_LAT) phi0 = -MAX_CENTRE_LAT;

    double s = sin(A) * sin(c) / sin(HALF_PI - phi0);
    if (s > 1.0) s = 1.0;
    if (s < -1.0) s = -1.0;
    double dlam = asin(s);
    double lam = lam0 - dlam;

    double m = cos((A - dlam) / 2.0);
    double r = cos((A + dlam) / 2.0);
    double u = m == 0.0 ? 0.0 : tan((HALF_PI - phi0 + c) / 2.0) * r / m;
    double phi = HALF_PI - 2.0 * atan(u);

    double la = phi * R2D;
    double lo = lam * R2D;
    // Bring the longitude into 0..360 in one step; repeated steps of 360
    // give the same value but would take long for a far-off centre.
    if (lo < 0.0) {
        lo = fmod(lo, 360.0);
        lo = lo < 0.0 ? lo + 360.0 : 0.0;
    } else if (lo > 360.0) {
        lo = fmod(lo, 360.0);
        if (lo == 0.0) lo = 360.0;
    }
    *lat = la;
    *lon = lo;
}

void ZQ_edp2latlonr(double lat0, double lon0, double x, double y, double *lat, double *lon)
{
    if (x == 0.0 && y == 0.0) {
        *lat = lat0;
        *lon = lon0;
        return;
    }
    latlonr(lat0, lon0, sqrt(x * x + y * y) * D2R, atan2(x, y), lat, lon);
}

void ZQ_globe2latlonr(double lat0, double lon0, double x, double y, double *lat, double *lon)
{
    if (x == 0.0 && y == 0.0) {
        *lat = lat0;
        *lon = lon0;
        return;
    }
    double rho = sqrt(x * x + y * y) * D2R;
    if (rho > 1.0) rho = 1.0;
    latlonr(lat0, lon0, asin(rho), atan2(x, y), lat, lon);
}

typedef void (*InverseProc)(double, double, double, double, double *, double *);

// Brings a longitude of a point at projected x next to the centre
// longitude: west of the centre below it, east of it above it, near the
// centre's meridian within 180 degrees of it. The inverses give longitudes
// within 180 degrees of the centre, so one step of 360 is all it takes;
// the bound only keeps absurd centres (where 360 is below the rounding
// step) from looping.
static double unwrap_lon(double lon, double lon0, double x)
{
    for (int i = 0; i < 4; i++) {
        bool down, up;
        if (x < -0.0001) {
            down = lon > lon0;
            up = false;
        } else if (x > 0.0001) {
            down = false;
            up = lon < lon0;
        } else {
            down = lon > lon0 + 180.0;
            up = lon < lon0 - 180.0;
        }
        if (down)
            lon -= 360.0;
        else if (up)
            lon += 360.0;
        else
            break;
    }
    return lon;
}

void ZQ_delbox2llbox(double lat0, double lon0, double xmin, double xmax, double ymin, double ymax,
                     int globe, double *latmin, double *latmax, double *lonmin, double *lonmax)
{
    double limit, top, bottom;
    if (globe) {
        limit = GLOBE_RADIUS;
        double px, py;
        top = (ZQ_latlon2globe(lat0, lon0, 90.0, 0.0, &px, &py) == 0 && py <= ymax) ? limit : ymax;
        bottom = (ZQ_latlon2globe(lat0, lon0, -90.0, 0.0, &px, &py) == 0 && py >= ymin) ? -limit : ymin;
    } else {
        limit = 90.0;
        top = lat0 + ymax;
        bottom = lat0 + ymin;
    }
    InverseProc inverse = globe ? ZQ_globe2latlon : ZQ_edp2latlon;

    double xs[10], ys[10];
    for (int i = 0; i < 10; i++) {
        xs[i] = xmin + (xmax - xmin) * 0.1 * (i + 1);
        ys[i] = ymin + (ymax - ymin) * 0.1 * (i + 1);
    }

    double lat, lon;
    if (top >= limit) {
        *latmax = 90.0;
        *lonmin = 0.0;
        *lonmax = 360.0;
        if (bottom > -limit) {
            inverse(lat0, lon0, xmin, ymin, &lat, &lon);
            double low = lat;
            for (int i = 0; i < 10; i++) {
                inverse(lat0, lon0, xs[i], ymin, &lat, &lon);
                if (lat < low) low = lat;
            }
            *latmin = low;
        } else {
            *latmin = -90.0;
        }
        return;
    }
    if (bottom <= -limit) {
        *latmin = -90.0;
        *lonmin = 0.0;
        *lonmax = 360.0;
        inverse(lat0, lon0, xmin, ymax, &lat, &lon);
        double high = lat;
        for (int i = 0; i < 10; i++) {
            inverse(lat0, lon0, xs[i], ymax, &lat, &lon);
            if (lat > high) high = lat;
        }
        *latmax = high;
        return;
    }

    inverse(lat0, lon0, xmin, ymin, &lat, &lon);
    lon = unwrap_lon(lon, lon0, xmin);
    double la0 = lat, la1 = lat, lo0 = lon, lo1 = lon;
    auto take = [&](double x, double y) {
        double la, lo;
        inverse(lat0, lon0, x, y, &la, &lo);
        lo = unwrap_lon(lo, lon0, x);
        if (la < la0) la0 = la;
        if (la > la1) la1 = la;
        if (lo < lo0) lo0 = lo;
        if (lo > lo1) lo1 = lo;
    };
    for (int i = 0; i < 10; i++) take(xs[i], ymin);
    for (int i = 0; i < 10; i++) take(xmax, ys[i]);
    for (int i = 0; i < 10; i++) take(xs[i], ymax);
    for (int i = 0; i < 10; i++) take(xmin, ys[i]);
    *latmin = la0;
    *latmax = la1;
    *lonmin = lo0;
    *lonmax = lo1;
}

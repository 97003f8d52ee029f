#include "ZQ_Projection.h"

#include <float.h>
#include <math.h>

#include <cmath>

#include "geodesy.h"

static const double D2R = 0.017453292519943295;
static const double R2D = 57.29577951308232;
// The globe's radius in projected units.
static const double GLOBE_RADIUS = 57.29577951308232;
static const double HALF_PI = 1.5707963267948966;
// The north test point lies this far (radians of latitude) north.
static const double NORTH_STEP = 0.001;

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

// Folds a latitude past a pole back onto the sphere, turning the
// longitude by 180 degrees: 95 N at 10 E is the place 85 N at 190 E.
static void real_place(double *lat, double *lon)
{
    if (!(fabs(*lat) > 90.0) || !std::isfinite(*lat)) return;
    double la = *lat * D2R;
    double x = cos(la), z = sin(la);
    *lat = atan2(z, fabs(x)) * R2D;
    if (x < 0.0) *lon += 180.0;
}

// Longitudes of new centres lie in 0..360, brought there in one step:
// repeated steps of 360 would take long for a far-off centre.
static double wrap360(double lon)
{
    if (lon < 0.0) {
        lon = fmod(lon, 360.0);
        lon = lon < 0.0 ? lon + 360.0 : 0.0;
    } else if (lon > 360.0) {
        lon = fmod(lon, 360.0);
        if (lon == 0.0) lon = 360.0;
    }
    return lon;
}

// The north-up centre from which the grabbed point (glat, glon) lies at
// angular distance d and azimuth A (radians), the pointer's place on the
// plane. The point at (d, A) from a centre at latitude phi on meridian 0
// is, as a vector (x towards meridian 0 on the equator, y east, z north),
//   x = cos phi cos d - sin phi sin d cos A,  y = sin d sin A,
//   z = sin phi cos d + cos phi sin d cos A = rho sin(phi + beta)
// with rho = hypot(cos d, sin d cos A) and beta = atan2(sin d cos A, cos d).
// z must equal sin glat, which gives phi; turning the sphere about its
// axis by glon - atan2(y, x) then brings that point onto the grabbed one.
//
// z = sin glat has two roots, one on each sheet: x = dz/dphi > 0 (the
// grabbed point's meridian within 90 degrees of the centre's) or x < 0
// (it lies beyond the pole). A drag keeps to the sheet of the centre it
// started from, (slat, slon): the centre is then one continuous function
// of the pointer, and the pointer back at the press gives that centre
// back. Taking whichever root lies nearer would leap to the other sheet,
// tens of degrees away, when the drag's own root leaves the poles.
// Past 90 degrees from the centre (cos d < 0) the sheets cross: on the
// centre's row (A = 90 or 270, where rho is cos d alone) the root the
// drag follows passes, through d = 90, from one formula to the other,
// and beside that row it leaves through a pole just as the other one
// comes in through the opposite pole. There, a drag whose own root has
// passed a pole takes the other one when it is a place: the centre that
// keeps the grabbed point under the pointer, continuous with the row.
// Where neither root is a place, the centre stops at the pole the
// drag's root passed and the map turns about it with the pointer: the
// grabbed point on the pointer's ray from the centre. Where there is no
// root at all (a point near a pole pulled sideways), the centre whose
// point at (d, A) comes nearest the grabbed point's latitude; the two
// sheets meet there.
//
// The distance and azimuth come as sines and cosines, so that the
// globe's rim due east or west is exactly the singular place (cos d and
// cos A both 0, every centre on one meridian the same): there the limit
// along the row is taken, the centre latitude that row leads to.
static void north_up_centre(double glat, double glon, double sd, double cd, double sa, double ca, double slat,
                            double slon, double *lat, double *lon)
{
    real_place(&glat, &glon);
    real_place(&slat, &slon);
    const double phig = glat * D2R, lamg = glon * D2R;
    const double lams = slon * D2R;
    double a = cd, b = sd * ca;
    // On the singular place itself (up to rounding: the direction of
    // (a, b) is then noise), as just inside it on the row.
    if (hypot(a, b) < 1e-12) {
        a = DBL_MIN;
        b = 0.0;
    }
    const double rho = hypot(a, b);
    const double beta = atan2(b, a);
    const double t = sin(phig);
    // The start's sheet; on the line where the sheets meet, either.
    const bool near_sheet = !(cos(lamg - lams) < 0.0);

    // An angle brought into -pi..pi.
    auto turn = [](double phi) { return remainder(phi, 2.0 * M_PI); };
    // A latitude within the poles, up to a little rounding past one.
    auto in_range = [](double phi) { return phi >= -HALF_PI - 1e-12 && phi <= HALF_PI + 1e-12; };

    double phi = NAN;
    if (rho > 0.0 && fabs(t) <= rho) {
        double theta = asin(t / rho);
        double own = turn(near_sheet ? theta - beta : M_PI - theta - beta);
        double other = turn(near_sheet ? M_PI - theta - beta : theta - beta);
        if (!in_range(own) && cd < 0.0 && in_range(other)) own = other;
        if (in_range(own))
            phi = fmax(-HALF_PI, fmin(HALF_PI, own));
        else
            phi = own > 0.0 ? HALF_PI : -HALF_PI;  // stopped at the pole it passed
    } else {
        // No root: the poles and the turning points of z, the one whose z
        // lies nearest; of equals, the first: the pole on the grabbed
        // point's side, where the latitude rose to on the way here.
        const double north = t > 0.0 ? HALF_PI : (t < 0.0 ? -HALF_PI : (slat >= 0.0 ? HALF_PI : -HALF_PI));
        const double tries[] = {north, -north, turn(HALF_PI - beta), turn(-HALF_PI - beta)};
        double best = INFINITY;
        for (double p : tries) {
            if (!in_range(p)) continue;
            p = fmax(-HALF_PI, fmin(HALF_PI, p));
            double miss = fabs(rho * sin(p + beta) - t);
            if (miss < best - 1e-15) {
                best = miss;
                phi = p;
            }
        }
    }

    double sp = sin(phi), cp = cos(phi);
    double x = cp * cd - sp * sd * ca, y = sa * sd;
    // The point sits on the axis (the grabbed point is a pole, or the
    // pointer is on a centre stopped at a pole): any turn puts it there;
    // the start's keeps the map as it was. Up to rounding: a pole grabbed
    // leaves x a rounding's noise either side of 0, which would turn the
    // map by half a turn.
    double lam = hypot(x, y) < 1e-12 ? lams : lamg - atan2(y, x);
    *lat = fmax(-90.0, fmin(90.0, phi * R2D));
    *lon = wrap360(lam * R2D);
}

static void latlonr(int globe, double lat0, double lon0, double x, double y, double clat, double clon,
                    double *lat, double *lon)
{
    real_place(&lat0, &lon0);
    double sl = clat, so = clon;
    real_place(&sl, &so);
    if (x == 0.0 && y == 0.0 && !(cos((lon0 - so) * D2R) < 0.0)) {
        // The grabbed point itself, as it is when it is a real place (on
        // the other sheet the centre is stopped at the pole instead).
        *lat = lat0;
        *lon = lon0;
        return;
    }
    // Sines and cosines of the distance and azimuth, exact where the
    // pointer is due east or on the globe's rim.
    const double h = hypot(x, y);
    const double sa = h > 0.0 ? x / h : 0.0, ca = h > 0.0 ? y / h : 1.0;
    double sd, cd;
    if (globe) {
        sd = fmin(h * D2R, 1.0);
        cd = sqrt((1.0 - sd) * (1.0 + sd));
    } else {
        const double d = fmin(h * D2R, M_PI);
        sd = sin(d);
        cd = cos(d);
    }
    north_up_centre(lat0, lon0, sd, cd, sa, ca, clat, clon, lat, lon);
}

void ZQ_edp2latlonr(double lat0, double lon0, double x, double y, double *lat, double *lon)
{
    latlonr(0, lat0, lon0, x, y, lat0, lon0, lat, lon);
}

void ZQ_globe2latlonr(double lat0, double lon0, double x, double y, double *lat, double *lon)
{
    latlonr(1, lat0, lon0, x, y, lat0, lon0, lat, lon);
}

void ZQ_edp2latlonr2(double lat0, double lon0, double x, double y, double clat, double clon, double *lat,
                     double *lon)
{
    latlonr(0, lat0, lon0, x, y, clat, clon, lat, lon);
}

void ZQ_globe2latlonr2(double lat0, double lon0, double x, double y, double clat, double clon, double *lat,
                       double *lon)
{
    latlonr(1, lat0, lon0, x, y, clat, clon, lat, lon);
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

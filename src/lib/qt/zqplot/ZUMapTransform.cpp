/*
 * Converts between latitude/longitude and plane offsets, in degrees, for an azimuthal projection
 * centred on (lat0, lon0), in both equidistant and orthographic-globe forms. The constructor
 * caches the centre's cosine and sine, and every transform reads them. The forward globe transform
 * runs the equidistant one first and rescales its distance. Both inverse transforms turn the plane
 * radius into an angular distance and hand it to the shared inverse.
 */
#include "ZUMapTransform.h"

#include <math.h>

static const double DEG = M_PI / 180.0;
static const double RAD = 180.0 / M_PI;

ZUMapTransform::ZUMapTransform(double lat0, double lon0)
    : lat0(lat0), lon0(lon0), cos_lat0(cos(lat0 * DEG)), sin_lat0(sin(lat0 * DEG))
{
}

void ZUMapTransform::edpLatlon2delxy(double lat, double lon, double *x, double *y)
{
    double phi = lat * DEG;
    double dlam = (lon - lon0) * DEG;
    double cp = cos(phi), sp = sin(phi);
    double cd = cos(dlam);
    // The chord from the centre to the point in the centre's local frame;
    // its length gives the angular distance without the loss of precision
    // an arccosine has near the centre.
    double east = cp * sin(dlam);
    double north = -(cp * cd - cos_lat0) * sin_lat0 + (sp - sin_lat0) * cos_lat0;
    double up = (cp * cd - cos_lat0) * cos_lat0 + (sp - sin_lat0) * sin_lat0;
    double chord = sqrt(up * up + east * east + north * north);
    double half = 0.5 * chord;
    // Rounding can push half the chord slightly above 1 near the antipode, where asin would return
    // NaN.
    if (half > 1.0) half = 1.0;
    double d = 2.0 * asin(half) * RAD;
    double horizontal = sqrt(east * east + north * north);
    // Only the centre (d = 0) or the antipode (d = 180) has no horizontal part; the distance is
    // placed on +y.
    if (horizontal == 0.0) {
        *x = 0.0;
        *y = d;
        return;
    }
    *x = d * east / horizontal;
    *y = d * north / horizontal;
}

int ZUMapTransform::globeLatlon2delxy(double lat, double lon, double *x, double *y)
{
    double ex, ey;
    edpLatlon2delxy(lat, lon, &ex, &ey);
    double d = sqrt(ex * ex + ey * ey);
    if (d == 0.0) {
        *x = 0.0;
        *y = 0.0;
        return 0;
    }
    // Beyond 90 degrees the radius keeps growing instead of shrinking. For d = 120, f = 2 - 0.866
    // = 1.134, just outside the disk of radius 1. At d = 180, f = 2.
    double f = d <= 90.0 ? sin(d * DEG) : 2.0 - sin(d * DEG);
    double k = f * RAD / d;
    *x = ex * k;
    *y = ey * k;
    return d > 90.0 ? -1 : 0;
}

void ZUMapTransform::inverse(double a_degrees, double x, double y, double r, double *lat, double *lon)
{
    double a = a_degrees * DEG;
    double s = sin(a), c = cos(a);
    double Y = s * y / r;
    double G = sin_lat0 * Y - cos_lat0 * c;
    double Z = cos_lat0 * Y + sin_lat0 * c;
    double E = -s * x / r;
    double offset, latitude;
    if (G != 0.0 || E != 0.0) {
        offset = atan2(E, G) * RAD;
        latitude = atan2(Z, sqrt(G * G + E * E)) * RAD;
    } else {
        offset = 0.0;
        // G and E both zero puts the point on the pole axis, so the sign of Z picks the pole.
        latitude = Z > 0.0 ? 90.0 : (Z < 0.0 ? -90.0 : 0.0);
    }
    double longitude = offset + lon0 + 180.0;
    // Into [-180, 180] as steps of 360 would bring it, counted at once so
    // that a far-off centre cannot keep a loop busy.
    if (longitude > 180.0)
        longitude -= 360.0 * ceil((longitude - 180.0) / 360.0);
    else if (longitude < -180.0)
        longitude += 360.0 * ceil((-180.0 - longitude) / 360.0);
    *lat = latitude;
    *lon = longitude;
}

void ZUMapTransform::edpDelxy2latlon(double x, double y, double *lat, double *lon)
{
    double r = sqrt(x * x + y * y);
    if (r == 0.0) {
        *lat = lat0;
        *lon = lon0;
        return;
    }
    inverse(r, x, y, r, lat, lon);
}

int ZUMapTransform::globeDelxy2latlon(double x, double y, double *lat, double *lon)
{
    double r = sqrt(x * x + y * y);
    if (r == 0.0) {
        *lat = lat0;
        *lon = lon0;
        return 0;
    }
    double sine = r * DEG;
    // A radius beyond 180/pi lies outside the visible disk. For r = 60, the sine is 60 * pi / 180
    // = 1.047, so the result is -1.
    if (sine > 1.0) return -1;
    inverse(asin(sine) * RAD, x, y, r, lat, lon);
    return 0;
}

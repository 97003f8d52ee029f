/* Spherical great-circle geometry. The formulas avoid acos and asin, which
 * lose most of their precision near 0 and near the poles: distances and
 * latitudes come from atan2 of well-conditioned terms, so short distances
 * and points close to the poles keep full double precision. */
#include "geodesy.h"

#include <math.h>

#define TWO_PI 6.283185307179586
#define DEG_PER_RAD 57.29577951308232
#define RAD_PER_DEG 0.017453292519943295

void geo_distance(double lat1, double lon1, double lat2, double lon2, double *distance,
                  double *azimuth)
{
    double s1 = sin(lat1), c1 = cos(lat1);
    double s2 = sin(lat2), c2 = cos(lat2);
    double dlon = lon2 - lon1;
    double sd = sin(dlon), cd = cos(dlon);

    /* Components of the second point in the frame of the first: east,
     * north and along the first point's radius. */
    double east = c2 * sd;
    double north = c1 * s2 - s1 * c2 * cd;
    double up = s1 * s2 + c1 * c2 * cd;

    if (distance) *distance = atan2(hypot(east, north), up);
    if (azimuth) {
        double az = (east == 0.0 && north == 0.0) ? 0.0 : atan2(east, north);
        if (az < 0.0) az += TWO_PI;
        /* -0.0 and values that round up to 2 pi both mean north. */
        if (az >= TWO_PI || az == 0.0) az = 0.0;
        *azimuth = az;
    }
}

void geo_offset_point(double lat, double lon, double distance, double azimuth, double *lat2,
                      double *lon2)
{
    double s1 = sin(lat), c1 = cos(lat);
    double sdist = sin(distance), cdist = cos(distance);
    double sa = sin(azimuth), ca = cos(azimuth);

    /* The end point in a frame whose x axis passes through the start
     * longitude on the equator, y towards east and z towards the north
     * pole: start * cos(distance) + direction * sin(distance). */
    double x = c1 * cdist - s1 * sdist * ca;
    double y = sa * sdist;
    double z = s1 * cdist + c1 * sdist * ca;

    if (lat2) *lat2 = atan2(z, hypot(x, y));
    if (lon2) *lon2 = lon + ((x == 0.0 && y == 0.0) ? 0.0 : atan2(y, x));
}

double geo_deg_to_km(double degrees)
{
    return degrees * RAD_PER_DEG * GEO_EARTH_RADIUS_KM;
}

double geo_km_to_deg(double km)
{
    return km / GEO_EARTH_RADIUS_KM * DEG_PER_RAD;
}

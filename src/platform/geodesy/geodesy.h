/* Great-circle geometry on a spherical Earth: distance and azimuth between
 * two points, the point reached along a distance and an azimuth, and the
 * conversion between arc degrees and kilometres. Angles are in radians
 * unless a name says otherwise. Pure functions: any thread may call them. */
#ifndef PLATFORM_GEODESY_H
#define PLATFORM_GEODESY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Mean Earth radius of the sphere behind the kilometre conversions. */
#define GEO_EARTH_RADIUS_KM 6371.0

/* Great-circle distance (0 .. pi) between (lat1, lon1) and (lat2, lon2) and
 * the azimuth at the first point towards the second, clockwise from north
 * (pi/2 is east), in 0 .. 2 pi. Either output may be NULL. Coincident
 * points give distance 0 and azimuth 0. From a pole, "north" is the
 * direction of the meridian lon1. */
void geo_distance(double lat1, double lon1, double lat2, double lon2, double *distance,
                  double *azimuth);

/* The point reached from (lat, lon) along the great circle leaving it at
 * azimuth (clockwise from north) after distance. The latitude is in
 * -pi/2 .. pi/2; the longitude is lon plus the change of longitude
 * (-pi .. pi), so it stays next to the start longitude and is not wrapped.
 * Either output may be NULL. */
void geo_offset_point(double lat, double lon, double distance, double azimuth, double *lat2,
                      double *lon2);

/* Arc degrees on the Earth's surface to kilometres, and back. */
double geo_deg_to_km(double degrees);
double geo_km_to_deg(double km);

#ifdef __cplusplus
}
#endif

#endif

// Map projections about a centre (lat0, lon0): the azimuthal equidistant
// projection ("edp") and the orthographic globe ("globe"). Latitudes and
// longitudes are in degrees; projected x and y are in degrees as well:
// edp distances from the origin equal great-circle distances in degrees,
// and the globe's radius is 180/pi, so that near the centre one unit is
// about one degree. x grows towards azimuth 90 (east), y towards north.
// Pure functions: any thread may call them.
#ifndef ZQPLOT_ZQ_PROJECTION_H
#define ZQPLOT_ZQ_PROJECTION_H

void ZQ_latlon2edp(double lat0, double lon0, double lat, double lon, double *x, double *y);

// As ZQ_latlon2edp, plus the screen direction of local north at the point
// in degrees clockwise from +y.
void ZQ_latlon2edp2(double lat0, double lon0, double lat, double lon, double *x, double *y,
                    double *north);

// 0, or -1 (x and y not written) for a point on the far side of the globe.
int ZQ_latlon2globe(double lat0, double lon0, double lat, double lon, double *x, double *y);

// As ZQ_latlon2globe, plus optional outputs (NULL to skip): the direction
// of local north, and the azimuth and great-circle distance of the point
// from the centre in degrees. -1 when the point, or the point just north of
// it, lies on the far side (north is then not written).
int ZQ_latlon2globe2(double lat0, double lon0, double lat, double lon, double *x, double *y,
                     double *north, double *azimuth, double *distance);

// The point at (x, y); the longitude stays within 180 degrees of lon0.
void ZQ_edp2latlon(double lat0, double lon0, double x, double y, double *lat, double *lon);
void ZQ_globe2latlon(double lat0, double lon0, double x, double y, double *lat, double *lon);

// The re-centring inverses: the centre of a north-up map from which the
// point (lat0, lon0) lies at the plane offset (x, y), a real place
// (latitude within 90 degrees, longitude wrapped into 0..360; (x, y) at 0
// gives the point itself unwrapped). Where no north-up centre puts the
// point there (it would lie past a pole), the centre stops at the pole,
// or as near as a north-up view lets the point come. Used to find a
// map's new centre when it is dragged.
void ZQ_edp2latlonr(double lat0, double lon0, double x, double y, double *lat, double *lon);
void ZQ_globe2latlonr(double lat0, double lon0, double x, double y, double *lat, double *lon);

// As the pair above, for a drag that started from the centre (clat,
// clon): of the two centres that put the point there, the one on the
// start's side (the point's meridian within 90 degrees of the centre's,
// or beyond the pole), so that the centre follows the pointer
// continuously and a pointer back at the press gives the start back.
// Where that centre would lie past a pole, the centre stops at the pole,
// turned so that the point lies towards the pointer.
void ZQ_edp2latlonr2(double lat0, double lon0, double x, double y, double clat, double clon, double *lat,
                     double *lon);
void ZQ_globe2latlonr2(double lat0, double lon0, double x, double y, double clat, double clon, double *lat,
                       double *lon);

// The latitude/longitude box that encloses the projected rectangle
// xmin..xmax, ymin..ymax (globe not 0: globe coordinates, else edp).
// Longitudes stay continuous across the date line (they may exceed 180 or
// fall below -180); a box holding a pole spans longitudes 0..360.
void ZQ_delbox2llbox(double lat0, double lon0, double xmin, double xmax, double ymin, double ymax,
                     int globe, double *latmin, double *latmax, double *lonmin, double *lonmax);

#endif

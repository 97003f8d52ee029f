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

// Dragging an edp or globe map: the centre of a north-up map from which
// the point grabbed at the press lies under the pointer. One rule holds
// everywhere: the centre moves continuously with the pointer; where no
// north-up centre holds the grabbed point, or the one that does lies
// across a pole from the last, the centre stops at the pole the drag
// reached and the map turns about it with the pointer (the grabbed point
// on the ray from the centre to the pointer), and it leaves the pole only
// continuously, where the pointer meets the grabbed point's place on the
// map turning about it. Where the grabbed point cannot reach the pointer
// sideways (it lies too near a pole), it comes as near as a north-up map
// lets it, on its own meridian. The pointer back at the press gives the
// start back exactly, by any way that does not go round one of the two
// singular places 90 degrees due east and west of the centre (on a globe,
// its rim there), where every centre on one meridian holds a point of the
// equator; exactly on the centre's row the pointer counts as on the side
// that keeps the centre at the pole it reached. Every centre is a real
// place, its longitude in 0..360 (the start given back is given as it
// was). A step costs the same however far the pointer moves.
//
// The state of one drag; the plane positions are the map's projected x
// and y. A globe's plane goes on past its rim, a degree a unit, round the
// hidden side.
struct ZQ_Drag {
    int globe;
    double start_lat, start_lon;  // the centre at the press, as given
    double x0, y0;                // the press on the plane
    double ox, oy;                // added to the pointer (a grabbed pole)
    double glat, glon;            // the point grabbed
    int grabbed_pole;             // it is a pole: the map never turns
    double x, y;                  // the last pointer, offset added
    double lat, lon;              // the centre now
    // 1: the grabbed point's meridian within 90 degrees of the centre's;
    // -1: beyond the pole.
    int sheet;
    double turns;                 // whole turns of the root's angle (radians)
    double beta;                  // the pointer's turn angle followed (radians), unwrapped
    double phi;                   // the latitude of the root followed (radians), unwrapped: past a pole while stopped
    int pole;                     // 0, or 1 / -1: stopped at that pole
    int held;                     // a point of the equator on a singular place: the centre kept
    double kept_phi;              // the latitude kept there (radians)
    int sheet0;                   // the start's root: sheet, turns and angle
    double turns0, beta0;
};

// Starts a drag of the map centred at (clat, clon) pressed at (x0, y0).
// A press within snap_x and snap_y plane units (across and up) of where
// a pole is drawn grabs the pole itself: pass half a pixel each way, so
// that the pole anywhere within the pressed pixel is grabbed (0 for
// none).
void ZQ_drag_begin(ZQ_Drag *drag, int globe, double clat, double clon, double x0, double y0, double snap_x,
                   double snap_y);

// The centre with the pointer at (x, y), reached from the last position
// along the straight line between them.
void ZQ_drag_to(ZQ_Drag *drag, double x, double y, double *lat, double *lon);

// The re-centring inverses: the centre of a north-up map from which the
// point (lat0, lon0) lies at the plane offset (x, y), for a drag pressed
// on the point at the centre and moved straight to (x, y), by the rule
// above. (x, y) at 0 gives the point itself, unwrapped.
void ZQ_edp2latlonr(double lat0, double lon0, double x, double y, double *lat, double *lon);
void ZQ_globe2latlonr(double lat0, double lon0, double x, double y, double *lat, double *lon);

// As the pair above, for a drag of the map centred at (clat, clon),
// pressed where it shows the point (lat0, lon0) and moved straight to
// (x, y).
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

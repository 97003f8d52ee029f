#include "ZQ_Projection.h"

#include <math.h>

#include <cmath>
#include <initializer_list>
#include <utility>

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

// Dragging an azimuthal map. The map stays north up about a centre on
// the earth; the grabbed point G is to lie under the pointer, at angular
// distance d and azimuth A from the centre (the pointer's place on the
// plane). The point at (d, A) from a centre at latitude phi on meridian 0
// is, as a vector (x towards meridian 0 on the equator, y east, z north),
//   x = cos phi cos d - sin phi sin d cos A,  y = sin d sin A,
//   z = sin phi cos d + cos phi sin d cos A = rho sin(phi + beta)
// with (cos d, sin d cos A) = rho (cos beta, sin beta). z must equal
// sin glat; turning the sphere about its axis by glon - atan2(y, x) then
// brings that point onto G. With psi = phi + beta the angle of the point
// in the centre's meridian plane, sin psi = sin glat / rho has two roots,
// one on each sheet: psi = theta (G's meridian within 90 degrees of the
// centre's) and psi = pi - theta (G beyond the pole), theta = asin(sin
// glat / rho). Where sin glat lies beyond rho (G pulled sideways further
// than its distance from the axis) theta is held at +-90 degrees, where
// the sheets meet: the centre then brings G as near the pointer as a
// north-up map allows, on G's meridian.
//
// So the centre's latitude is phi = psi - beta, and what makes the drag
// continuous is beta: the angle of the vector (cos d, sin d cos A), which
// turns with the pointer and is followed unwrapped. That vector is zero
// only at the two singular places 90 degrees due east and west of the
// centre (on a globe, its rim there), where every centre on one meridian
// puts the pointer on the equator; elsewhere its angle is a continuous
// function of the pointer, so the drag follows it exactly by splitting
// each pointer step where it crosses the circle 90 degrees out: on either
// side of it the vector lies in a half plane, where its angle changes by
// the difference of its ends. A step costs the same however long it is
// and whatever the map's span.
//
// phi followed unwrapped is continuous; within the poles it is the
// centre, past one the centre stops at that pole and the map turns about
// it with the pointer (G on the ray from the centre to the pointer) until
// phi comes back in through the same pole, where the two meet. Which pole
// it passed is never read from a wrapped angle: unwrapped, a root that
// went on round to come in through the other pole still lies past the
// first. The pointer back where it was, by a way that does not go round a
// singular place, gives beta back and so the centre.
//
// A pointer exactly on a singular place, as a drag along the centre's row
// through 90 degrees passes it, leaves no way to tell which way round the
// vector turned there; the pointer counts as a hair to the side of the
// row away from the pole G is pulled towards. So a drag along the row
// through 90 degrees, where the centre that best holds G has gone to that
// pole, keeps it at that pole rather than passing to the other, and the
// same way back gives the start back. A
// point on the equator (sin glat = 0) is held at a singular place by
// every centre on the meridian: the centre stays as it came, and goes on
// from there on the root that starts from it (along the row, the centre
// stays on the equator).

namespace {

const double TWO_PI = 2.0 * M_PI;
// A pointer whose (cos d, sin d cos A) is shorter than this is on a
// singular place (rounding cannot tell the angle there).
const double SINGULAR = 1e-12;
// How far (plane units) from a singular place the way to it and from it
// is read, for a point on the equator.
const double PROBE = 1e-6;

struct Reach {
    double sd, cd, sa, ca;
    bool centre;  // the pointer on the centre: no azimuth
};

// The distance and azimuth of a pointer at (x, y) on the plane, as sines
// and cosines (exact due east and on the globe's rim). Past the globe's
// rim the distance goes on growing, a degree per unit, round the hidden
// side (to 180 degrees at most): the drag has no edge there, and crossing
// the centre's row outside the rim is no different from inside.
Reach reach_of(int globe, double x, double y)
{
    const double h = hypot(x, y);
    Reach r;
    r.centre = !(h > 0.0);
    r.sa = h > 0.0 ? x / h : 0.0;
    r.ca = h > 0.0 ? y / h : 1.0;
    if (globe && h <= GLOBE_RADIUS) {
        r.sd = h / GLOBE_RADIUS;
        r.cd = sqrt((1.0 - r.sd) * (1.0 + r.sd));
    } else {
        const double d = globe ? fmin(HALF_PI + (h - GLOBE_RADIUS) * D2R, M_PI) : fmin(h * D2R, M_PI);
        r.sd = sin(d);
        r.cd = cos(d);
        if (d == M_PI) r.sd = 0.0;
    }
    return r;
}

// The plane position of the point at distance delta (radians) and
// azimuth az from the centre, with the globe continued past its rim as
// reach_of reads it.
void plane_of(int globe, double delta, double az, double *x, double *y)
{
    double h;
    if (!globe)
        h = delta * R2D;
    else
        h = delta <= HALF_PI ? sin(delta) * GLOBE_RADIUS : GLOBE_RADIUS + (delta - HALF_PI) * R2D;
    *x = h * sin(az);
    *y = h * cos(az);
}

// The longitude (radians) of the north-up centre at latitude phi that
// puts G (longitude lamg) at the reach r; keep where G lies on the axis
// as seen from there (any turn does it, so the map keeps its own).
double centre_lon(const Reach &r, double phi, double lamg, double keep)
{
    const double sp = sin(phi), cp = cos(phi);
    const double x = cp * r.cd - sp * r.sd * r.ca, y = r.sa * r.sd;
    return hypot(x, y) < 1e-12 ? keep : lamg - atan2(y, x);
}

// How far apart two north-up views are: the distance between their
// frames (centre, east and north), so that two centres near a pole with
// the map turned half round count as far apart.
double frame_distance(double phi1, double lam1, double phi2, double lam2)
{
    const double s1 = sin(phi1), c1 = cos(phi1), s2 = sin(phi2), c2 = cos(phi2);
    const double a1 = sin(lam1), b1 = cos(lam1), a2 = sin(lam2), b2 = cos(lam2);
    const double f1[9] = {c1 * b1, c1 * a1, s1, -a1, b1, 0.0, -s1 * b1, -s1 * a1, c1};
    const double f2[9] = {c2 * b2, c2 * a2, s2, -a2, b2, 0.0, -s2 * b2, -s2 * a2, c2};
    double sum = 0.0;
    for (int i = 0; i < 9; i++) sum += (f1[i] - f2[i]) * (f1[i] - f2[i]);
    return sqrt(sum);
}

// The point at reach r from the north-up centre (phi, lam), radians,
// in the frame the drag reads (at a pole, the map turned as lam says).
void point_at(double phi, double lam, const Reach &r, double *lat, double *lon)
{
    const double sp = sin(phi), cp = cos(phi);
    const double x = cp * r.cd - sp * r.sd * r.ca, y = r.sa * r.sd, z = sp * r.cd + cp * r.sd * r.ca;
    *lat = atan2(z, hypot(x, y));
    *lon = lam + atan2(y, x);
}

// The distance and azimuth (radians) of the point (lat, lon) from the
// north-up centre (phi, lam), in the same frame.
void reach_to(double phi, double lam, double lat, double lon, double *delta, double *az)
{
    const double sp = sin(phi), cp = cos(phi);
    const double gx = cos(lat) * cos(lon - lam), gy = cos(lat) * sin(lon - lam), gz = sin(lat);
    const double c = cp * gx + sp * gz, e = gy, n = -sp * gx + cp * gz;
    *delta = atan2(hypot(e, n), c);
    *az = atan2(e, n);
}

// The side of the centre's row a pointer on a singular place counts as
// on: away from the pole G is pulled towards (the south side for a point
// on the equator).
int side_of(const ZQ_Drag *g)
{
    return g->glat < 0.0 ? -1 : 1;
}

bool on_singular(const Reach &r)
{
    return hypot(r.cd, r.sd * r.ca) < SINGULAR;
}

// The angle beta of (cos d, sin d cos A), in -pi..pi; on a singular
// place, as a hair to the side of the centre's row away from the pole G
// is pulled towards (see above).
double beta_of(const Reach &r, int side)
{
    if (on_singular(r)) return -side * HALF_PI;
    return atan2(r.sd * r.ca, r.cd);
}

// How far the angle turns from a1 to a2 where the vector stays within a
// half plane (or comes from or goes to a singular place): the shorter way.
double turn_of(double a1, double a2)
{
    return remainder(a2 - a1, TWO_PI);
}

// psi on the drag's sheet, less its whole turns.
double psi_of(const ZQ_Drag *g, const Reach &r)
{
    const double t = sin(g->glat * D2R);
    double theta = 0.0;
    if (t != 0.0) theta = asin(fmax(-1.0, fmin(1.0, t / hypot(r.cd, r.sd * r.ca))));
    return g->sheet >= 0 ? theta : M_PI - theta;
}

// Sets the centre from the followed root's latitude phi (unwrapped):
// within the poles the root itself, past one the pole it passed.
void set_centre(ZQ_Drag *g, const Reach &r, double phi, double lamg, double lam_now)
{
    g->phi = phi;
    g->pole = phi > HALF_PI + 1e-12 ? 1 : (phi < -HALF_PI - 1e-12 ? -1 : 0);
    const double at = g->pole != 0 ? g->pole * HALF_PI : fmax(-HALF_PI, fmin(HALF_PI, phi));
    g->lat = at * R2D;
    if (g->grabbed_pole)
        g->lon = lam_now * R2D;
    else if (g->pole != 0)
        // Turned so that the grabbed point lies on the pointer's ray, at
        // any distance (180 degrees too); on the centre itself, as it was.
        g->lon = (r.centre ? lam_now : lamg - atan2(r.sa, -g->pole * r.ca)) * R2D;
    else
        g->lon = centre_lon(r, at, lamg, lam_now) * R2D;
}

// A point of a pointer step, with the reach the drag reads there.
struct Sample {
    double s;  // where on the step, 0..1
    Reach r;
};

// The reach at s along the step from (x1, y1) by (dx, dy).
Reach reach_along(int globe, double x1, double y1, double dx, double dy, double s)
{
    return reach_of(globe, x1 + s * dx, y1 + s * dy);
}

// Takes the sheet and turns that put the root at phi_near's nearest at
// the reach r: the root that goes on from a centre a singular place left
// as it was.
void root_nearest(ZQ_Drag *g, const Reach &r, double phi_keep)
{
    double best = INFINITY;
    int sheet = g->sheet;
    double turns = g->turns;
    for (int s : {1, -1}) {
        g->sheet = s;
        const double base = psi_of(g, r) - g->beta;
        const double k = TWO_PI * nearbyint((phi_keep - base) / TWO_PI);
        const double miss = fabs(base + k - phi_keep);
        if (miss < best) {
            best = miss;
            sheet = s;
            turns = k;
        }
    }
    g->sheet = sheet;
    g->turns = turns;
}

// One pointer step of the drag, from the state's last pointer to (x, y)
// along the straight line between them.
void drag_step(ZQ_Drag *g, double x, double y)
{
    const int globe = g->globe, side = side_of(g);
    const bool equator = sin(g->glat * D2R) == 0.0;
    const double x1 = g->x, y1 = g->y, dx = x - x1, dy = y - y1;

    // Inside the circle 90 degrees out cos d is positive, outside
    // negative: on either side the vector lies in a half plane, where its
    // angle turns by less than a half turn, the difference of its ends.
    // So the step is split where it crosses the circle (cos d exactly 0
    // there).
    Sample samples[4];
    int n = 0;
    samples[n++] = {0.0, reach_of(globe, x1, y1)};
    const double hc = globe ? GLOBE_RADIUS : 90.0;
    const double qa = dx * dx + dy * dy, qb = x1 * dx + y1 * dy, qc = x1 * x1 + y1 * y1 - hc * hc;
    const double disc = qb * qb - qa * qc;
    if (qa > 0.0 && disc >= 0.0) {
        const double q = -(qb + copysign(sqrt(disc), qb));
        for (double s : {q / qa, q != 0.0 ? qc / q : -1.0}) {
            if (!(s > 0.0 && s < 1.0)) continue;
            const double px = x1 + s * dx, py = y1 + s * dy, h = hypot(px, py);
            Reach r;
            r.centre = false;
            r.sd = 1.0;
            r.cd = 0.0;
            r.sa = px / h;
            r.ca = py / h;
            samples[n++] = {s, r};
        }
    }
    samples[n++] = {1.0, reach_of(globe, x, y)};
    if (n == 4 && samples[2].s < samples[1].s) std::swap(samples[1], samples[2]);

    const double length = hypot(dx, dy);
    double at = beta_of(samples[0].r, side);
    double beta = g->beta;
    for (int k = 1; k < n; k++) {
        const Sample &here = samples[k], &last = samples[k - 1];
        if (equator && on_singular(here.r) != on_singular(last.r)) {
            // A point on the equator, the pointer coming to a singular
            // place or leaving it: read the way there (from there) a hair
            // off it; there the centre stays as it came.
            const bool arriving = on_singular(here.r);
            const double off = fmin(PROBE / length, 0.5 * (here.s - last.s));
            const Reach pr = reach_along(globe, x1, y1, dx, dy, arriving ? here.s - off : last.s + off);
            const bool probe = !on_singular(pr);
            if (arriving) {
                if (probe) {
                    const double a = beta_of(pr, side);
                    beta += turn_of(at, a);
                    at = a;
                }
                g->beta = beta;
                g->kept_phi = psi_of(g, probe ? pr : last.r) + g->turns - beta;
                g->held = 1;
            } else {
                if (probe) {
                    const double a = beta_of(pr, side);
                    beta += turn_of(at, a);
                    at = a;
                }
                g->beta = beta;
                root_nearest(g, probe ? pr : here.r, g->kept_phi);
                g->held = 0;
            }
        }
        const double a = beta_of(here.r, side);
        beta += turn_of(at, a);
        at = a;
    }
    // Whole turns as they are, the angle exactly as the end reads it.
    g->beta = at + TWO_PI * nearbyint((beta - at) / TWO_PI);
    const Reach &r = samples[n - 1].r;
    const double lamg = g->glon * D2R, lam_now = g->lon * D2R;
    if (equator && on_singular(r))
        set_centre(g, r, g->kept_phi, lamg, lam_now);
    else
        set_centre(g, r, psi_of(g, r) + g->turns - g->beta, lamg, lam_now);
    g->x = x;
    g->y = y;
}

}  // namespace

static void start_root(ZQ_Drag *g);

void ZQ_drag_begin(ZQ_Drag *g, int globe, double clat, double clon, double x0, double y0, double snap_x,
                   double snap_y)
{
    double slat = clat, slon = clon;
    real_place(&slat, &slon);
    g->globe = globe ? 1 : 0;
    g->start_lat = clat;
    g->start_lon = clon;
    g->x0 = x0;
    g->y0 = y0;
    g->ox = 0.0;
    g->oy = 0.0;
    g->lat = slat;
    g->lon = slon;
    g->grabbed_pole = 0;
    // The grabbed point: at the press's reach from the start, as the drag
    // reads the plane (a globe's press past the rim grabs a hidden point).
    const Reach r = reach_of(g->globe, x0, y0);
    double la, lo;
    point_at(slat * D2R, slon * D2R, r, &la, &lo);
    g->glat = la * R2D;
    g->glon = lo * R2D;
    // A press on the pixel where a pole is drawn (the pole anywhere within
    // it, its edges and corners too) grabs the pole itself: a north-up map
    // holds it above (below) the centre whatever its turn, so the drag
    // moves the centre along its meridian and never turns the map (a point
    // a hair beside the pole, pulled a pixel sideways, would turn it a
    // quarter turn).
    for (int pole : {1, -1}) {
        if (!(snap_x > 0.0 && snap_y > 0.0)) break;
        double delta, az, px, py;
        reach_to(slat * D2R, slon * D2R, pole * HALF_PI, slon * D2R, &delta, &az);
        if (globe && delta > HALF_PI) continue;
        plane_of(g->globe, delta, az, &px, &py);
        // (A pole on the pixel's edge, as the plane positions round it.)
        if (fabs(px - x0) <= snap_x * (1.0 + 1e-6) && fabs(py - y0) <= snap_y * (1.0 + 1e-6)) {
            g->glat = 90.0 * pole;
            g->glon = slon;
            g->grabbed_pole = 1;
            g->ox = px - x0;
            g->oy = py - y0;
            break;
        }
    }
    if (fabs(g->glat) >= 90.0 - 1e-12) g->grabbed_pole = 1;
    g->x = x0 + g->ox;
    g->y = y0 + g->oy;
    start_root(g);
}

// The root at the drag's first pointer that is the start centre: its
// sheet and whole turns.
static void start_root(ZQ_Drag *g)
{
    double slat = g->start_lat, slon = g->start_lon;
    real_place(&slat, &slon);
    const Reach r = reach_of(g->globe, g->x, g->y);
    g->beta = beta_of(r, side_of(g));
    g->sheet = 1;
    g->turns = 0.0;
    g->held = 0;
    g->kept_phi = slat * D2R;
    if (sin(g->glat * D2R) == 0.0 && on_singular(r))
        g->held = 1;
    else
        root_nearest(g, r, slat * D2R);
    g->phi = slat * D2R;
    g->pole = 0;
    g->sheet0 = g->sheet;
    g->turns0 = g->turns;
    g->beta0 = g->beta;
}

void ZQ_drag_to(ZQ_Drag *g, double x, double y, double *lat, double *lon)
{
    const double tx = x + g->ox, ty = y + g->oy;
    if (std::isfinite(tx) && std::isfinite(ty)) drag_step(g, tx, ty);
    g->lon = wrap360(g->lon);
    double slat = g->start_lat, slon = g->start_lon;
    real_place(&slat, &slon);
    // On the start's own root (read from the drag's state: rounding near
    // a pole moves the centre it gives by more than any fixed bound).
    const bool own_root =
        g->pole == 0 && g->sheet == g->sheet0 && g->turns == g->turns0 && fabs(g->beta - g->beta0) < M_PI;
    if (x == g->x0 && y == g->y0 &&
        (own_root || frame_distance(g->lat * D2R, g->lon * D2R, slat * D2R, slon * D2R) < 1e-6)) {
        // The pointer back at the press, the drag on the start's own
        // root: the start itself, exactly.
        *lat = g->start_lat;
        *lon = g->start_lon;
        return;
    }
    *lat = g->lat;
    *lon = g->lon;
}

static void latlonr(int globe, double lat0, double lon0, double x, double y, double clat, double clon,
                    double *lat, double *lon)
{
    // The drag from where the start centre shows the point, straight to
    // (x, y).
    real_place(&lat0, &lon0);
    double sl = clat, so = clon;
    real_place(&sl, &so);
    double x0 = 0.0, y0 = 0.0;
    if (!(lat0 == sl && lon0 == so)) {
        double delta, az;
        reach_to(sl * D2R, so * D2R, lat0 * D2R, lon0 * D2R, &delta, &az);
        plane_of(globe, delta, az, &x0, &y0);
    }
    ZQ_Drag g;
    ZQ_drag_begin(&g, globe, sl, so, x0, y0, 0.0, 0.0);
    // The grabbed point as given, not as read back through the plane.
    g.glat = lat0;
    g.glon = lon0;
    g.grabbed_pole = fabs(lat0) >= 90.0 - 1e-12;
    start_root(&g);
    ZQ_drag_to(&g, x, y, lat, lon);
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

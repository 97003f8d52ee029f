// The points between two points of a line on an azimuthal map (edp,
// globe): the line runs straight in longitude and latitude, and the
// projection bends it, so a long step is drawn through points in between.
//
// The caller's own rule gives a step its count of points (one per pixel,
// or one per hundredth of the plot box). Zoomed in far, one step of a grid
// line or a coast spans thousands of plot boxes, and that count grows with
// the zoom without bound; nearly all of those points lie far outside the
// box. Here a step whose count is above a few dozen is split in halves,
// and a half keeps its points only while it may come near the plot box:
// a half whose points (ends, quarters and middle), widened by twice their
// distance from the straight line between the ends, stay clear of the box
// gets none; a half within the box gets the caller's count. A step thus
// gets the points the pixels it crosses need, and a few dozen for each
// level of halving where it passes the box's edges.
//
// Fractions of the plot box run from 0 to 1 on both axes (either way up).
#ifndef ZQPLOT_ZQ_STEPPOINTS_H
#define ZQPLOT_ZQ_STEPPOINTS_H

#include <math.h>

#include <algorithm>

namespace zq_step_points {

// Up to this many points a piece is stepped evenly without a look at where
// it lies.
const long LEAF = 32;
// Halvings of one step at most: far below the resolution of a longitude.
const int MAX_DEPTH = 52;
// How far beyond the plot box (in box widths) a piece is still drawn in
// full: wide pens and the points a path keeps just outside.
const double MARGIN = 0.05;

struct Point {
    double fx, fy;
};

// place(lon, lat, &fx, &fy) -> bool: the fractions of a point (on the
// globe's far side folded outside the disk, so that they stay continuous)
// and whether the point is shown. count(a, b) -> long: the caller's count
// of steps between two points given as fractions. out(lon, lat, fx, fy,
// shown) takes the points in order, ends excluded.
template <class Place, class Count, class Out>
class Stepper {
  public:
    Stepper(double lon0, double lat0, double dlon, double dlat, Place &place, Count &count, Out &out)
        : lon0(lon0), lat0(lat0), dlon(dlon), dlat(dlat), place(place), count(count), out(out)
    {
    }

    // The points between t = 0 (fractions a) and t = 1 (fractions b), k
    // being the caller's count for the whole step.
    void run(Point a, Point b, long k)
    {
        if (k <= 1) return;
        if (k <= LEAF) {
            even(0.0, 1.0, k);
            return;
        }
        piece(0.0, a, 1.0, b, k, 0);
    }

  private:
    double lon0, lat0, dlon, dlat;
    Place &place;
    Count &count;
    Out &out;

    void at(double t, Point *p, bool *shown)
    {
        *shown = place(lon0 + dlon * t, lat0 + dlat * t, &p->fx, &p->fy);
    }

    // k - 1 points at even steps of t from t0 to t1.
    void even(double t0, double t1, long k)
    {
        for (long j = 1; j < k; j++) {
            double t = t0 == 0.0 && t1 == 1.0 ? (double)j / (double)k : t0 + (t1 - t0) * j / k;
            double lon = lon0 + dlon * t, lat = lat0 + dlat * t, fx, fy;
            bool shown = place(lon, lat, &fx, &fy);
            out(lon, lat, fx, fy, shown);
        }
    }

    void piece(double t0, Point a, double t1, Point b, long k, int depth)
    {
        if (k <= 1) return;
        if (k <= LEAF) {
            even(t0, t1, k);
            return;
        }
        Point s[3];
        bool shown[3];
        double lo_x = std::min(a.fx, b.fx), hi_x = std::max(a.fx, b.fx);
        double lo_y = std::min(a.fy, b.fy), hi_y = std::max(a.fy, b.fy);
        double bulge = 0.0;
        bool placed = std::isfinite(lo_x + hi_x + lo_y + hi_y);
        for (int i = 0; i < 3; i++) {
            const double u = 0.25 * (i + 1);
            at(t0 + (t1 - t0) * u, &s[i], &shown[i]);
            placed = placed && std::isfinite(s[i].fx) && std::isfinite(s[i].fy);
            lo_x = std::min(lo_x, s[i].fx);
            hi_x = std::max(hi_x, s[i].fx);
            lo_y = std::min(lo_y, s[i].fy);
            hi_y = std::max(hi_y, s[i].fy);
            bulge = std::max(bulge, hypot(s[i].fx - (a.fx + (b.fx - a.fx) * u), s[i].fy - (a.fy + (b.fy - a.fy) * u)));
        }
        if (!placed) {
            even(t0, t1, std::min(k, LEAF));
            return;
        }
        {
            const double grow = 2.0 * bulge + MARGIN;
            // Clear of the box: the straight line between the ends is as
            // good as any, for nothing of it is seen.
            if (hi_x + grow < 0.0 || lo_x - grow > 1.0 || hi_y + grow < 0.0 || lo_y - grow > 1.0) return;
            // Within the box: the caller's count, which the box bounds.
            if (lo_x - grow >= -MARGIN && hi_x + grow <= 1.0 + MARGIN && lo_y - grow >= -MARGIN &&
                hi_y + grow <= 1.0 + MARGIN) {
                even(t0, t1, k);
                return;
            }
        }
        if (depth >= MAX_DEPTH) {
            even(t0, t1, std::min(k, LEAF));
            return;
        }
        const double tm = t0 + (t1 - t0) * 0.5;
        const Point m = s[1];
        piece(t0, a, tm, m, count(a, m), depth + 1);
        out(lon0 + dlon * tm, lat0 + dlat * tm, m.fx, m.fy, shown[1]);
        piece(tm, m, t1, b, count(m, b), depth + 1);
    }
};

template <class Place, class Count, class Out>
void run(double lon0, double lat0, double dlon, double dlat, Point a, Point b, long k, Place place, Count count,
         Out out)
{
    Stepper<Place, Count, Out> stepper(lon0, lat0, dlon, dlat, place, count, out);
    stepper.run(a, b, k);
}

}  // namespace zq_step_points

#endif

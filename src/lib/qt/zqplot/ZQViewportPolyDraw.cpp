// Polylines and filled polygons of a viewport, given in world coordinates
// (longitude and latitude on maps): projected, scaled into fractions of the
// plot box, divided into short steps on azimuthal maps, clipped to the
// plot box and drawn in runs.

#include <limits.h>
#include <math.h>
#include <stdlib.h>

#include <utility>

#include <QPainter>
#include <QPointF>

#include "ZQViewport.h"
#include "ZQ_Projection.h"
#include "ZQ_StepPoints.h"
#include "ZUMapTransform.h"
#include "zuerror.h"

namespace {

const double BREAK = 2e30;

// A coordinate that stands for pen up: the break marker, or a value that is
// not a finite number (the drawing cannot place it).
inline bool is_break(double v)
{
    return !(v < ZQ_VIEWPORT_UNSET) || !std::isfinite(v);
}

// A count of steps far past any that a step is given: the count of a step
// to a point 1e10 boxes away (a non-positive value on a log axis) stays an
// integer.
const double MOST_STEPS = 1e15;

// The working arrays of one polyDraw call. X and Y hold the stored points;
// for polygons X2 and Y2 receive each clipping pass's output.
struct Work {
    double *X = nullptr, *Y = nullptr, *X2 = nullptr, *Y2 = nullptr;
    long capacity = 0;
    long count = 0;
    bool polygon = false;

    ~Work()
    {
        free(X);
        free(Y);
        free(X2);
        free(Y2);
    }

    bool reallocate(long size)
    {
        if (size > INT_MAX) return false;
        size_t bytes = (size_t)size * sizeof(double);
        double **arrays[4] = {&X, &Y, &X2, &Y2};
        for (int i = 0; i < (polygon ? 4 : 2); i++) {
            double *p = (double *)realloc(*arrays[i], bytes);
            if (p == nullptr) return false;
            *arrays[i] = p;
        }
        capacity = size;
        return true;
    }

    bool start(long n)
    {
        long size = 2 * n;
        if (size < 20) size = 20;
        return reallocate(size);
    }

    // Room for `more` further points: the capacity grows by a factor of
    // 1.2 until it exceeds twice the points that will be stored.
    bool reserve(long more)
    {
        long needed = count + more;
        if (needed <= capacity) return true;
        double size = (double)capacity;
        while (size <= 2.0 * (double)needed) size = floor(size * 1.2) + 1.0;
        if (size > (double)INT_MAX) size = (double)INT_MAX;
        if ((long)size < needed) return false;
        return reallocate((long)size);
    }

    bool append(double x, double y)
    {
        if (!reserve(1)) return false;
        X[count] = x;
        Y[count] = y;
        count++;
        return true;
    }
};

// Cohen-Sutherland outcodes against the unit square.
inline int outcode(double x, double y)
{
    int code = 0;
    if (y > 1.0)
        code |= 8;
    else if (y < 0.0)
        code |= 4;
    if (x > 1.0)
        code |= 2;
    else if (x < 0.0)
        code |= 1;
    return code;
}

// Clips the segment (ax, ay)-(bx, by) to the unit square; false when
// nothing remains.
bool clip_segment(double &ax, double &ay, double &bx, double &by)
{
    int ca = outcode(ax, ay), cb = outcode(bx, by);
    // Each move clears the highest bit of one end; eight moves are more
    // than any segment needs.
    for (int round = 0; round < 8; round++) {
        if ((ca | cb) == 0) return true;
        if (ca & cb) return false;
        bool move_b = cb != 0;
        int code = move_b ? cb : ca;
        double x, y;
        if (code & 8) {
            x = ax + (bx - ax) * (1.0 - ay) / (by - ay);
            y = 1.0;
        } else if (code & 4) {
            x = ax + (bx - ax) * (0.0 - ay) / (by - ay);
            y = 0.0;
        } else if (code & 2) {
            y = ay + (by - ay) * (1.0 - ax) / (bx - ax);
            x = 1.0;
        } else {
            y = ay + (by - ay) * (0.0 - ax) / (bx - ax);
            x = 0.0;
        }
        if (move_b) {
            bx = x;
            by = y;
            cb = outcode(bx, by);
        } else {
            ax = x;
            ay = y;
            ca = outcode(ax, ay);
        }
    }
    return false;
}

inline double clamp01(double v)
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

inline bool in01(double v)
{
    return v >= 0.0 && v <= 1.0;
}

// A longitude difference brought into [-180, 180] as steps of 360 would.
double wrap_difference(double d)
{
    if (d > 180.0) return d - 360.0 * ceil((d - 180.0) / 360.0);
    if (d < -180.0) return d + 360.0 * ceil((-180.0 - d) / 360.0);
    return d;
}

// Whether some point differs from the first as Qt's stroker tells points
// apart. A run or polygon that never leaves its first point (one point
// alone, or ends closer than that) shows nothing on the screen, and a PDF
// file would get a closepath with no current point for it: it is skipped.
bool has_extent(const QPointF *run, int n)
{
    for (int i = 1; i < n; i++)
        if (run[i] != run[0]) return true;
    return false;
}

void draw_run(QPainter *painter, const QPointF *run, int n)
{
    if (!has_extent(run, n)) return;
    if (n == 2)
        painter->drawLine(run[0], run[1]);
    else
        painter->drawPolyline(run, n);
}

// The run and polygon state of bufferDraws, shared by every viewport of
// the process (one run or polygon is open at a time, in the Qt thread).
QPointF points[1000];
int npts = 0;
QPointF *fpoints = nullptr;
int fnpts = 0;
int fpoints_size = 0;
double lastx = 0.0, lasty = 0.0;

}  // namespace

int ZQViewport::setFpoints(int n, int *size, QPointF **buffer)
{
    if (*buffer == nullptr) {
        *buffer = (QPointF *)malloc(1000 * sizeof(QPointF));
        if (*buffer == nullptr) {
            *size = 0;
            zu_complain(1, "ZQViewport::setFpoints: malloc() error.\n");
            return -1;
        }
        *size = 1000;
    }
    long wanted = *size > 0 ? *size : 1000;
    while (wanted < (long)n + 1) wanted *= 2;
    if (wanted == *size) return 0;
    QPointF *grown = wanted <= INT_MAX ? (QPointF *)realloc(*buffer, (size_t)wanted * sizeof(QPointF)) : nullptr;
    if (grown == nullptr) {
        zu_complain(1, "ZQViewport::setFpoints: realloc() error.\n");
        return -1;
    }
    *buffer = grown;
    *size = (int)wanted;
    return 0;
}

void ZQViewport::bufferDraws(QPainter *painter, int fill, int flush, int width, int height, double x0, double y0,
                             double x1, double y1)
{
    if (flush) {
        // A flush needs no size: whatever is open is drawn, so that nothing
        // stays behind for the next caller's painter.
        if (fill == 0) {
            draw_run(painter, points, npts);
            npts = 0;
        } else {
            if (fnpts > 0 && has_extent(fpoints, fnpts)) painter->drawPolygon(fpoints, fnpts, Qt::OddEvenFill);
            free(fpoints);
            fpoints = nullptr;
            fnpts = 0;
            fpoints_size = 0;
        }
        return;
    }
    if (width == 0 && height == 0) {
        width = zq_plot_span(par.display_width, par.mleft, par.mright);
        height = zq_plot_span(par.display_height, par.mbottom, par.mtop);
    }
    if (width < 3 || height < 3) return;

    double px0 = x0 * width + par.mleft, py0 = par.display_height - y0 * height - par.mbottom;
    double px1 = x1 * width + par.mleft, py1 = par.display_height - y1 * height - par.mbottom;
    if (px0 == px1 && py0 == py1) return;

    if (fill == 0) {
        if (npts > 0 && (px0 != lastx || py0 != lasty)) {
            draw_run(painter, points, npts);
            npts = 0;
        }
        if (npts == 0) points[npts++] = QPointF(px0, py0);
        points[npts++] = QPointF(px1, py1);
        if (npts == 1000) {
            draw_run(painter, points, npts);
            points[0] = points[999];
            npts = 1;
        }
        lastx = px1;
        lasty = py1;
        return;
    }

    auto store = [](double x, double y) {
        if (setFpoints(fnpts, &fpoints_size, &fpoints) < 0) return false;
        fpoints[fnpts++] = QPointF(x, y);
        return true;
    };
    if (fnpts == 0) {
        if (!store(px0, py0)) return;
    } else if (px0 != lastx || py0 != lasty) {
        // Both ends on the border: the outline walks along the border,
        // clockwise, from the last point to the start.
        const double L = par.mleft, R = (double)par.display_width - par.mright;
        const double T = par.mtop, B = (double)par.display_height - par.mbottom;
        auto edge = [&](double x, double y) {
            if (x == L) return 0;
            if (x == R) return 1;
            if (y == T) return 2;
            if (y == B) return 3;
            return -1;
        };
        int from = edge(lastx, lasty), to = edge(px0, py0);
        if (from >= 0 && to >= 0) {
            QPointF LT(L, T), RT(R, T), RB(R, B), LB(L, B);
            QPointF onL(L, py0), onR(R, py0), onT(px0, T), onB(px0, B);
            QList<QPointF> walk;
            switch (from * 4 + to) {
                case 0: walk = {onL}; break;
                case 1: walk = {LT, RT, onR}; break;
                case 2: walk = {LT, onT}; break;
                case 3: walk = {LT, RT, RB, onB}; break;
                case 4: walk = {RB, LB, onL}; break;
                case 5: walk = {onR}; break;
                case 6: walk = {RB, LB, LT, onT}; break;
                case 7: walk = {RB, onB}; break;
                case 8: walk = {RT, RB, LB, onL}; break;
                case 9: walk = {RT, onR}; break;
                case 10: walk = {onT}; break;
                case 11: walk = {RT, RB, onB}; break;
                case 12: walk = {LB, onL}; break;
                case 13: walk = {LB, LT, RT, onR}; break;
                case 14: walk = {LB, LT, onT}; break;
                default: walk = {onB}; break;
            }
            for (const QPointF &p : walk)
                if (!store(p.x(), p.y())) return;
        }
    }
    if (!store(px1, py1)) return;
    lastx = px1;
    lasty = py1;
}

int ZQViewport::polyDraw(QPainter *painter, int n, double *x, double *y, int fill, int close, int no_projection)
{
    if (n <= 0) return 0;
    int w, h;
    double x0, x1, xs, y0, y1, ys;
    if (getScales(&w, &h, &x0, &x1, &xs, &y0, &y1, &ys) < 0) return -1;
    const int projection = no_projection ? ZQ_MAP_NONE : par.map;
    const bool azimuthal = projection == ZQ_MAP_EDP || projection == ZQ_MAP_GLOBE;
    const bool xlog = par.xmode == ZQ_AXIS_LOG, ylog = par.ymode == ZQ_AXIS_LOG;

    Work work;
    work.polygon = fill != 0;
    ZUMapTransform folded(par.latr, par.lonr);
    if (!work.start(n)) return -1;

    // Projects a longitude/latitude (or world point) into fractions; false
    // for a point on the far side of the globe.
    auto place = [&](double wx, double wy, double *fx, double *fy) {
        double X = wx, Y = wy;
        switch (projection) {
            case ZQ_MAP_MERC:
                Y = mercatorY(wy);
                break;
            case ZQ_MAP_GLOBE:
                if (ZQ_latlon2globe(par.latr, par.lonr, wy, wx, &X, &Y) < 0) return false;
                break;
            case ZQ_MAP_EDP:
                ZQ_latlon2edp(par.latr, par.lonr, wy, wx, &X, &Y);
                break;
            default:
                break;
        }
        if (xlog)
            *fx = X > 0.0 ? (log10(X) - x0) * xs : -1e10;
        else
            *fx = (X - x0) * xs;
        if (ylog)
            *fy = Y > 0.0 ? (log10(Y) - y0) * ys : -1e10;
        else
            *fy = (Y - y0) * ys;
        return true;
    };

    if (fill == 2) {
        static const double box_x[6] = {0.5, 1, 1, 0, 0, 0.5};
        static const double box_y[6] = {1, 1, 0, 0, 1, 1};
        for (int i = 0; i < 6; i++)
            if (!work.append(box_x[i], box_y[i])) return -1;
    }

    bool have_previous = false;
    double pfx = 0, pfy = 0, plon = 0, plat = 0;
    for (int i = 0; i < n; i++) {
        double xi = x[i], yi = y[i];
        if (is_break(xi) || is_break(yi)) {
            if (!work.polygon) {
                if (!work.append(BREAK, BREAK)) return -1;
                // A declared gap: the next point starts afresh, nothing is
                // interpolated across it.
                have_previous = false;
            }
            continue;
        }
        double fx, fy;
        if (!place(xi, yi, &fx, &fy)) {
            if (!work.polygon && !work.append(BREAK, BREAK)) return -1;
            continue;
        }
        if (azimuthal && have_previous) {
            // Points one hundredth of the plot box apart along the step,
            // where the step may be seen (see ZQ_StepPoints.h).
            auto steps = [](zq_step_points::Point a, zq_step_points::Point b) -> long {
                double dx = b.fx - a.fx, dy = b.fy - a.fy, d2 = dx * dx + dy * dy;
                if (!(d2 > 0.0001)) return 0;
                double k = sqrt(d2) / 0.01 + 0.5;
                return k < MOST_STEPS ? (long)k : (long)MOST_STEPS;
            };
            auto fold = [&](double lon, double lat, double *ffx, double *ffy) {
                if (place(lon, lat, ffx, ffy)) return true;
                // The far side of the globe, folded outside the disk: where
                // the line goes while it is hidden.
                double X, Y;
                folded.globeLatlon2delxy(lat, lon, &X, &Y);
                *ffx = (xlog ? (X > 0.0 ? log10(X) : -1e10) - x0 : X - x0) * xs;
                *ffy = (ylog ? (Y > 0.0 ? log10(Y) : -1e10) - y0 : Y - y0) * ys;
                return false;
            };
            bool failed = false;
            auto keep = [&](double, double, double ifx, double ify, bool shown) {
                if (failed) return;
                if (shown)
                    failed = !work.append(ifx, ify);
                else if (!work.polygon && !(work.count > 0 && work.X[work.count - 1] >= BREAK))
                    failed = !work.append(BREAK, BREAK);
            };
            zq_step_points::run(plon, plat, wrap_difference(xi - plon), yi - plat, {pfx, pfy}, {fx, fy},
                                steps({pfx, pfy}, {fx, fy}), fold, steps, keep);
            if (failed) return -1;
        }
        if (!work.append(fx, fy)) return -1;
        have_previous = true;
        pfx = fx;
        pfy = fy;
        plon = xi;
        plat = yi;
    }

    // Fill 2 puts the box outline and the polygon into one ring. A polygon
    // left open would be closed through the outline's start, on the box's
    // top edge, cutting a wedge out of what is painted; it is closed on
    // itself first, as fill 1 closes it implicitly.
    if (fill == 2 && work.count > 7) {
        const long start = 6, end = work.count - 1;
        if ((work.X[end] != work.X[start] || work.Y[end] != work.Y[start]) &&
            !work.append(work.X[start], work.Y[start]))
            return -1;
    }

    const long m = work.count;
    double *X = work.X, *Y = work.Y;

    if (!work.polygon) {
        long extra[2];
        int extras = 0;
        if (close && m > 2 && !(X[m - 2] == X[0] && Y[m - 2] == Y[0])) {
            if (X[m - 1] != X[0] || Y[m - 1] != Y[0]) extra[extras++] = 0;
            extra[extras++] = 1;
        }
        bool have = false;
        double ax = 0, ay = 0;
        for (long k = 0; k < m + extras; k++) {
            long idx = k < m ? k : extra[k - m];
            double bx = X[idx], by = Y[idx];
            if (bx >= BREAK || by >= BREAK) {
                have = false;
                continue;
            }
            if (have && bx == ax && by == ay) continue;
            if (have) {
                double cax = ax, cay = ay, cbx = bx, cby = by;
                if (clip_segment(cax, cay, cbx, cby)) bufferDraws(painter, 0, 0, w, h, cax, cay, cbx, cby);
            }
            ax = bx;
            ay = by;
            have = true;
        }
        bufferDraws(painter, 0, 1, w, h, 0, 0, 0, 0);
        return 0;
    }

    // Polygons: four passes keep x >= 0, y >= 0, x <= 1, y <= 1. Each pass
    // may output up to twice the points it reads, so the output arrays are
    // made large enough first.
    long count = m;
    for (int pass = 0; pass < 4; pass++) {
        if (count > 0 && 2 * count + 2 > work.capacity) {
            long saved = work.count;
            work.count = count;
            bool ok = work.reserve(count + 2);
            work.count = saved;
            if (!ok) return -1;
        }
        const bool on_x = pass == 0 || pass == 2;
        const double edge = pass < 2 ? 0.0 : 1.0;
        auto inside = [&](double v) { return pass < 2 ? v >= edge : v <= edge; };
        double *inX = work.X, *inY = work.Y, *outX = work.X2, *outY = work.Y2;
        long out = 0;
        double prevx = inX[count - 1], prevy = inY[count - 1];
        for (long i = 0; i < count; i++) {
            double cx = inX[i], cy = inY[i];
            double pa = on_x ? prevx : prevy, ca = on_x ? cx : cy;
            bool pin = inside(pa), cin = inside(ca);
            auto cut = [&]() {
                double t = (edge - pa) / (ca - pa);
                if (on_x) {
                    outX[out] = edge;
                    outY[out] = prevy + t * (cy - prevy);
                } else {
                    outX[out] = prevx + t * (cx - prevx);
                    outY[out] = edge;
                }
                out++;
            };
            if (pa == ca || (pin && cin)) {
                outX[out] = cx;
                outY[out] = cy;
                out++;
            } else if (!pin && cin) {
                cut();
                outX[out] = cx;
                outY[out] = cy;
                out++;
            } else if (pin && !cin) {
                cut();
            }
            prevx = cx;
            prevy = cy;
        }
        if (out == 0) return 0;
        std::swap(work.X, work.X2);
        std::swap(work.Y, work.Y2);
        count = out;
    }

    X = work.X;
    Y = work.Y;
    double ax = clamp01(X[count - 1]), ay = clamp01(Y[count - 1]);
    for (long i = 0; i < count; i++) {
        if (!in01(X[i]) && !in01(Y[i])) continue;
        double bx = clamp01(X[i]), by = clamp01(Y[i]);
        bufferDraws(painter, fill, 0, w, h, ax, ay, bx, by);
        ax = bx;
        ay = by;
    }
    bufferDraws(painter, fill, 1, w, h, 0, 0, 0, 0);
    return 0;
}

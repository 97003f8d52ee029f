#include "ZQPolyDraw.h"

#include <math.h>

#include <cmath>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <vector>

#include "ZQScaledata.h"
#include "ZQViewport.h"
#include "zuerror.h"

namespace {

// A coordinate that stands for pen up, as ZQScaledata sees it: the break
// marker, or a value that is not a finite number.
inline bool is_break(double v)
{
    return !(v < ZQ_VIEWPORT_UNSET) || !std::isfinite(v);
}

// Regions of the 3 by 3 grid around the plot box, by row (above, in,
// below) and column (left, in, right); 4 is inside.
inline int region(double fx, double fy)
{
    int column = fx < 0.0 ? 0 : (fx > 1.0 ? 2 : 1);
    int row = fy < 0.0 ? 0 : (fy > 1.0 ? 2 : 1);
    return row * 3 + column;
}

// Regions a line may reach from region L without the need to emit the held
// point first: both lie on one side of the plot box, so the line between
// them cannot cross it. Bit R of entry L.
const unsigned pass_through[9] = {
    (1u << 1) | (1u << 2) | (1u << 3) | (1u << 6),  // 0
    (1u << 0) | (1u << 2),                          // 1
    (1u << 0) | (1u << 1) | (1u << 5) | (1u << 8),  // 2
    (1u << 0) | (1u << 6),                          // 3
    0x1ffu,                                         // 4
    (1u << 2) | (1u << 8),                          // 5
    (1u << 0) | (1u << 3) | (1u << 7) | (1u << 8),  // 6
    (1u << 6) | (1u << 8),                          // 7
    (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7),  // 8
};

}  // namespace

ZQPolyDraw::ZQPolyDraw(ZqViewport *viewport, int no_projection)
    : scaledata(new ZQScaledata(viewport, no_projection)), width(0), height(0), last_x(0), last_y(0),
      last_result(1), last_region(4), first_point(1), merge_columns(0), last_emitted(true), column_open(false),
      column(0), held(0), low_y(0), high_y(0), low_seen(0), high_seen(0), end_x(0), end_y(0)
{
    width = scaledata->width;
    height = scaledata->height;
}

ZQPolyDraw::~ZQPolyDraw()
{
    delete scaledata;
}

void ZQPolyDraw::flushColumn(QPainterPath *path)
{
    if (!column_open) return;
    column_open = false;
    if (held <= 3) {
        for (int i = 0; i < held; i++) path->lineTo(raw_x[i], raw_y[i]);
        held = 0;
        return;
    }
    double centre = (double)column + 0.5;
    double a = low_seen <= high_seen ? low_y : high_y;
    double b = low_seen <= high_seen ? high_y : low_y;
    if (merge_columns == 2) {
        // Down and up again, ending at the extreme nearer the column's
        // last point.
        double near = fabs(low_y - end_y) <= fabs(high_y - end_y) ? low_y : high_y;
        double far = near == low_y ? high_y : low_y;
        path->lineTo(centre - 0.25, near);
        path->lineTo(centre - 0.25, far);
        path->lineTo(centre + 0.25, far);
        path->lineTo(centre + 0.25, near);
    } else {
        path->lineTo(centre, a);
        path->lineTo(centre, b);
    }
    path->lineTo(end_x, end_y);
    held = 0;
}

// Adds a point that falls in the open column to the column's extremes.
inline void ZQPolyDraw::holdPoint(double px, double py)
{
    if (held < 3) {
        raw_x[held] = px;
        raw_y[held] = py;
    }
    if (held == 0 || py < low_y) {
        low_y = py;
        low_seen = held;
    }
    if (held == 0 || py > high_y) {
        high_y = py;
        high_seen = held;
    }
    end_x = px;
    end_y = py;
    held++;
}

void ZQPolyDraw::emitPoint(QPainterPath *path, double fx, double fy, int result)
{
    double px = width * fx, py = height * fy;
    if (merge_columns) {
        bool inside = fx >= 0.0 && fx <= 1.0 && fy >= 0.0 && fy <= 1.0;
        long at = (long)floor(px);
        if (result == 2 && inside && column_open && at == column) {
            holdPoint(px, py);
            return;
        }
        flushColumn(path);
        if (result == 1)
            path->moveTo(px, py);
        else
            path->lineTo(px, py);
        if (inside) {
            column_open = true;
            column = at;
            held = 0;
        }
        return;
    }
    if (result == 1)
        path->moveTo(px, py);
    else
        path->lineTo(px, py);
}

// One point as fractions of the plot box, r 1 for a move and 2 for a line:
// points outside the box are held back while the line between them cannot
// cross the box.
void ZQPolyDraw::takePoint(QPainterPath *path, double fx, double fy, int r, int *new_piece)
{
    int R = region(fx, fy);
    int stored = r;
    if (*new_piece || first_point) {
        emitPoint(path, fx, fy, *new_piece ? 1 : r);
        if (*new_piece) stored = 1;
        *new_piece = 0;
        first_point = 0;
        last_emitted = true;
    } else if (last_region == 4) {
        emitPoint(path, fx, fy, r);
        last_emitted = true;
    } else if (R == last_region) {
        // Held back; a piece that started here still starts here.
        if (!last_emitted && last_result == 1) stored = 1;
        last_emitted = false;
    } else if (pass_through[last_region] & (1u << R)) {
        // A held-back start of a piece: the line from it stays outside, so
        // the piece may as well start here.
        emitPoint(path, fx, fy, (!last_emitted && last_result == 1) ? 1 : r);
        last_emitted = true;
    } else {
        if (!last_emitted) emitPoint(path, last_x, last_y, last_result);
        emitPoint(path, fx, fy, r);
        last_emitted = true;
    }
    last_x = fx;
    last_y = fy;
    last_result = stored;
    last_region = R;
}

void ZQPolyDraw::build(QPainterPath *path, int n, const double *x, const double *y, int new_piece)
{
    if (scaledata->scalesOnly()) {
        buildScaled(path, n, x, y, new_piece);
        return;
    }
    for (int i = 0; i < n; i++) {
        scaledata->pushPoint(x[i], y[i]);
        double fx, fy;
        int r;
        while ((r = scaledata->popPoint(&fx, &fy)) > 0) takePoint(path, fx, fy, r, &new_piece);
    }
    flushColumn(path);
}

// The same as build for points that are only scaled, in one loop: each
// point is scaled here as ZQScaledata would scale it, and a point that
// continues the open pixel column of a merged path (most points of a dense
// trace) goes straight to the column's extremes. Everything else takes the
// common way, so the path comes out the same.
void ZQPolyDraw::buildScaled(QPainterPath *path, int n, const double *x, const double *y, int new_piece)
{
    const ZQScaledata &s = *scaledata;
    const bool xlog = s.x_mode == ZQ_AXIS_LOG, ylog = s.y_mode == ZQ_AXIS_LOG;
    const double x_low = s.x_low, x_scale = s.x_scale, y_top = s.y_top, y_scale = s.y_scale;
    const double w = width, h = height;
    int pen_up = scaledata->pen_up;
    for (int i = 0; i < n; i++) {
        double xv = x[i], yv = y[i];
        if (xlog) xv = xv > 0.0 ? log10(xv) : ZQ_VIEWPORT_UNSET;
        if (ylog) yv = yv > 0.0 ? log10(yv) : ZQ_VIEWPORT_UNSET;
        if (is_break(xv) || is_break(yv)) {
            pen_up = 1;
            continue;
        }
        const double fx = (xv - x_low) * x_scale, fy = (yv - y_top) * y_scale;
        const int r = pen_up ? 1 : 2;
        pen_up = 0;
        if (r == 2 && column_open && last_region == 4 && !new_piece && !first_point && fx >= 0.0 && fx <= 1.0 &&
            fy >= 0.0 && fy <= 1.0) {
            // Inside the box, px is not negative: the cast floors it.
            const double px = w * fx;
            if ((long)px == column) {
                holdPoint(px, h * fy);
                last_x = fx;
                last_y = fy;
                last_result = 2;
                last_emitted = true;
                continue;
            }
        }
        if (!new_piece && !first_point && last_region != 4) {
            // Outside the box in the same region as the point before (most
            // of a trace zoomed into): only held back.
            const int R = region(fx, fy);
            if (R == last_region) {
                last_result = (!last_emitted && last_result == 1) ? 1 : r;
                last_emitted = false;
                last_x = fx;
                last_y = fy;
                continue;
            }
        }
        takePoint(path, fx, fy, r, &new_piece);
    }
    scaledata->pen_up = pen_up;
    flushColumn(path);
}

QPainterPath *ZQPolyDraw::addPoints(QPainterPath *path, int n, double *x, double *y, int new_piece, int subtract)
{
    if (path == nullptr) path = new QPainterPath();
    if (n <= 0 || x == nullptr || y == nullptr) return path;
    if (subtract) {
        QPainterPath *fresh = new QPainterPath();
        build(fresh, n, x, y, new_piece);
        *path -= *fresh;
        delete fresh;
    } else {
        build(path, n, x, y, new_piece);
    }
    return path;
}

QPainterPath *ZQPolyDraw::addPoints(QPainterPath *path, QPainterPath *source, int new_piece, int subtract)
{
    int n = source != nullptr ? source->elementCount() : 0;
    if (n <= 0) return nullptr;
    size_t bytes = (size_t)n * sizeof(double);
    double *xpts = (double *)malloc(bytes);
    if (xpts == nullptr) zu_die(1, "ZQPolyDraw::addPoints: malloc (xpts,%ld) error.\n", (long)bytes);
    double *ypts = (double *)malloc(bytes);
    if (ypts == nullptr) zu_die(1, "ZQPolyDraw::addPoints: malloc (ypts,%ld) error.\n", (long)bytes);
    for (int i = 0; i < n; i++) {
        QPainterPath::Element e = source->elementAt(i);
        xpts[i] = e.x;
        ypts[i] = e.y;
    }
    QPainterPath *result = addPoints(path, n, xpts, ypts, new_piece, subtract);
    free(xpts);
    free(ypts);
    return result;
}

// The share of a column's ink an antialiased trace lays on each neighbour.
static const double FAINT = 0.2;
// Points per pixel column, on average, from which a trace fills its columns
// the way spans do.
static const int DENSE = 32;

// The spans of drawDenseColumns, found by looking at every point in turn.
bool ZQPolyDraw::scannedSpans(int n, const double *x, const double *y, float *low, float *high, int *first_column,
                              int *last_column)
{
    const ZQScaledata &s = *scaledata;
    const int w = width, h = height;
    const bool xlog = s.x_mode == ZQ_AXIS_LOG, ylog = s.y_mode == ZQ_AXIS_LOG;
    const double x_low = s.x_low, x_scale = s.x_scale, y_top = s.y_top, y_scale = s.y_scale;
    int first = -1, column_at = -1;
    int before = 0;  // a point left of the box came before the first inside
    double before_px = 0.0, before_py = 0.0, last_px = 0.0, last_py = 0.0;
    int visible = 0;
    bool past = false;  // a point right of the box was reached
    for (int i = 0; i < n; i++) {
        if (!xlog && !ylog && column_at >= 0 && !past) {
            // Most points continue the open column: its extremes are kept
            // in registers while they do. Anything else (a break or a value
            // that is not finite fails every comparison) takes the common
            // way below.
            const double from = column_at, to = column_at + 1.0;
            double lo = low[column_at], hi = high[column_at];
            const int start = i;
            for (; i < n; i++) {
                const double px = w * ((x[i] - x_low) * x_scale), py = h * ((y[i] - y_top) * y_scale);
                if (!(px >= from && px < to && py >= 0.0 && py <= h)) break;
                lo = py < lo ? py : lo;
                hi = py > hi ? py : hi;
            }
            low[column_at] = (float)lo;
            high[column_at] = (float)hi;
            if (i > start) {
                visible += i - start;
                last_px = w * ((x[i - 1] - x_low) * x_scale);
                last_py = h * ((y[i - 1] - y_top) * y_scale);
            }
            if (i == n) break;
        }
        if (!xlog && !ylog && (first < 0 || past)) {
            // Runs left of the box before the trace enters it, or right of
            // it after it left (most of a zoomed trace): only checked for
            // breaks and for x coming into the box.
            const int start = i;
            if (past) {
                for (; i < n; i++) {
                    const double xv = x[i], yv = y[i], px = w * ((xv - x_low) * x_scale);
                    if (!(px > w && xv < ZQ_VIEWPORT_UNSET && xv > -HUGE_VAL && yv < ZQ_VIEWPORT_UNSET && yv > -HUGE_VAL)) break;
                }
            } else {
                for (; i < n; i++) {
                    const double xv = x[i], yv = y[i], px = w * ((xv - x_low) * x_scale);
                    if (!(px < 0.0 && xv < ZQ_VIEWPORT_UNSET && xv > -HUGE_VAL && yv < ZQ_VIEWPORT_UNSET && yv > -HUGE_VAL)) break;
                }
                if (i > start) {
                    before = 1;
                    before_px = w * ((x[i - 1] - x_low) * x_scale);
                    before_py = h * ((y[i - 1] - y_top) * y_scale);
                }
            }
            if (i == n) break;
        }
        double xv = x[i], yv = y[i];
        if (xlog) xv = xv > 0.0 ? log10(xv) : ZQ_VIEWPORT_UNSET;
        if (ylog) yv = yv > 0.0 ? log10(yv) : ZQ_VIEWPORT_UNSET;
        if (is_break(xv) || is_break(yv)) return false;
        const double fx = (xv - x_low) * x_scale;
        const double px = w * fx, py = h * ((yv - y_top) * y_scale);
        if (px < 0.0) {
            // Left of the box: only before the trace enters it.
            if (first >= 0) return false;
            before = 1;
            before_px = px;
            before_py = py;
            continue;
        }
        if (px > w) {
            // Right of the box: the line leaving it ends the last column,
            // and nothing may come back.
            if (!past && first >= 0) {
                double edge = last_py + (py - last_py) * (w - last_px) / (px - last_px);
                if (!(edge >= 0.0 && edge <= h)) return false;
                if (edge < low[column_at]) low[column_at] = (float)edge;
                if (edge > high[column_at]) high[column_at] = (float)edge;
            } else if (!past && before) {
                return false;  // a line straight across the box
            }
            past = true;
            continue;
        }
        if (past || !(py >= 0.0 && py <= h)) return false;
        int at = (int)px;
        if (at >= w) at = w - 1;
        visible++;
        if (at == column_at) {
            if (py < low[at]) low[at] = (float)py;
            if (py > high[at]) high[at] = (float)py;
        } else if (first < 0) {
            first = at;
            low[at] = high[at] = (float)py;
            if (before) {
                // The line entering the box from the left, drawn in
                // column 0.
                if (at > 1) return false;
                double edge = before_py + (py - before_py) * (0.0 - before_px) / (px - before_px);
                if (!(edge >= 0.0 && edge <= h)) return false;
                if (at == 1) {
                    first = 0;
                    low[0] = high[0] = (float)py;
                }
                if (edge < low[0]) low[0] = (float)edge;
                if (edge > high[0]) high[0] = (float)edge;
            }
        } else if (at == column_at + 1) {
            // The line to this point crosses into its column where both
            // columns meet.
            float edge = (float)(last_py + (py - last_py) * (at - last_px) / (px - last_px));
            if (edge < low[column_at]) low[column_at] = edge;
            if (edge > high[column_at]) high[column_at] = edge;
            low[at] = std::min(edge, (float)py);
            high[at] = std::max(edge, (float)py);
        } else {
            return false;  // back, or a column skipped
        }
        column_at = at;
        last_px = px;
        last_py = py;
    }
    if (first < 0 || visible < DENSE * (column_at - first + 1)) return false;
    *first_column = first;
    *last_column = column_at;
    return true;
}

// The lowest and highest of n > 0 values that are all numbers.
static void raw_extremes(const double *v, int n, double *lowest, double *highest)
{
    int i = 0;
    double lo = v[0], hi = v[0];
#if defined(__SSE2__)
    // Four pairs at a time, in independent lanes.
    if (n >= 8) {
        __m128d lo0 = _mm_loadu_pd(v), lo1 = _mm_loadu_pd(v + 2), lo2 = _mm_loadu_pd(v + 4), lo3 = _mm_loadu_pd(v + 6);
        __m128d hi0 = lo0, hi1 = lo1, hi2 = lo2, hi3 = lo3;
        for (i = 8; i + 8 <= n; i += 8) {
            const __m128d a = _mm_loadu_pd(v + i), b = _mm_loadu_pd(v + i + 2);
            const __m128d c = _mm_loadu_pd(v + i + 4), d = _mm_loadu_pd(v + i + 6);
            lo0 = _mm_min_pd(lo0, a);
            hi0 = _mm_max_pd(hi0, a);
            lo1 = _mm_min_pd(lo1, b);
            hi1 = _mm_max_pd(hi1, b);
            lo2 = _mm_min_pd(lo2, c);
            hi2 = _mm_max_pd(hi2, c);
            lo3 = _mm_min_pd(lo3, d);
            hi3 = _mm_max_pd(hi3, d);
        }
        const __m128d l = _mm_min_pd(_mm_min_pd(lo0, lo1), _mm_min_pd(lo2, lo3));
        const __m128d h = _mm_max_pd(_mm_max_pd(hi0, hi1), _mm_max_pd(hi2, hi3));
        double pair[2];
        _mm_storeu_pd(pair, l);
        lo = pair[0] < pair[1] ? pair[0] : pair[1];
        _mm_storeu_pd(pair, h);
        hi = pair[0] > pair[1] ? pair[0] : pair[1];
    }
#endif
    for (; i < n; i++) {
        lo = v[i] < lo ? v[i] : lo;
        hi = v[i] > hi ? v[i] : hi;
    }
    *lowest = lo;
    *highest = hi;
}

// The same spans for points known to be in order (x never decreasing) and
// plain (every coordinate a finite number below the break marker): pixel x
// never decreases either, so the box's edges and every column's end are
// found by searching, and each column's extremes come from its raw y values
// alone. Scaling is monotonic, so the scaled extremes are exactly those the
// scan would find, and anything the scan refuses is refused here too.
bool ZQPolyDraw::sortedSpans(int n, const double *x, const double *y, float *low, float *high, int *first_column,
                             int *last_column)
{
    const ZQScaledata &s = *scaledata;
    const int w = width, h = height;
    const bool xlog = s.x_mode == ZQ_AXIS_LOG, ylog = s.y_mode == ZQ_AXIS_LOG;
    const double x_low = s.x_low, x_scale = s.x_scale, y_top = s.y_top, y_scale = s.y_scale;
    // A value that is not positive on a log axis is a break.
    if (xlog && !(x[0] > 0.0)) return false;
    auto px_of = [&](int i) {
        const double xv = xlog ? log10(x[i]) : x[i];
        return w * ((xv - x_low) * x_scale);
    };
    auto py_of = [&](double v) {
        const double yv = ylog ? log10(v) : v;
        return h * ((yv - y_top) * y_scale);
    };
    // The first index from `from` on (below `to`) whose pixel x is not
    // below limit (`to` when there is none): a gallop, then halving.
    auto search = [&](int from, int to, double limit, bool or_equal) {
        auto beyond = [&](int i) {
            const double px = px_of(i);
            return or_equal ? px >= limit : px > limit;
        };
        int step = 1, lo = from, hi = from;
        while (hi < to && !beyond(hi)) {
            lo = hi + 1;
            hi = from + step;
            step *= 2;
        }
        if (hi > to) hi = to;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (beyond(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    // The lowest and highest pixel y of the points [from, to), false when
    // one lies above or below the box (or is a break on a log axis).
    auto extremes = [&](int from, int to, double *lo_py, double *hi_py) {
        double lo, hi;
        raw_extremes(y + from, to - from, &lo, &hi);
        if (ylog && !(lo > 0.0)) return false;
        const double a = py_of(lo), b = py_of(hi);
        *lo_py = a < b ? a : b;
        *hi_py = a < b ? b : a;
        return *lo_py >= 0.0 && *hi_py <= h;
    };
    auto fold = [&](int c, float v) {
        if (v < low[c]) low[c] = v;
        if (v > high[c]) high[c] = v;
    };

    const int inside = search(0, n, 0.0, true);             // first not left of the box
    const int after = search(inside, n, (double)w, false);  // first right of it
    if (inside == after) return false;
    if (ylog) {
        // Points outside the box are breaks there too.
        for (int i = 0; i < inside; i++)
            if (!(y[i] > 0.0)) return false;
        for (int i = after; i < n; i++)
            if (!(y[i] > 0.0)) return false;
    }

    auto column_of = [&](double px) { return px >= w ? w - 1 : (int)px; };
    double px = px_of(inside), py = py_of(y[inside]);
    if (!(py >= 0.0 && py <= h)) return false;
    int first = column_of(px);
    low[first] = high[first] = (float)py;
    if (inside > 0) {
        // The line entering the box from the left, drawn in column 0.
        if (first > 1) return false;
        const double before_px = px_of(inside - 1), before_py = py_of(y[inside - 1]);
        const double edge = before_py + (py - before_py) * (0.0 - before_px) / (px - before_px);
        if (!(edge >= 0.0 && edge <= h)) return false;
        if (first == 1) {
            first = 0;
            low[0] = high[0] = (float)py;
        }
        fold(0, (float)edge);
    }
    int column = column_of(px);
    int i = inside;
    for (;;) {
        const int end = column == w - 1 ? after : search(i, after, column + 1.0, true);
        double lo_py, hi_py;
        if (!extremes(i, end, &lo_py, &hi_py)) return false;
        fold(column, (float)lo_py);
        fold(column, (float)hi_py);
        if (end == after) break;
        // The line to the next column's first point crosses into it where
        // both columns meet; a column skipped is left to the path.
        const double last_px = px_of(end - 1), last_py = py_of(y[end - 1]);
        px = px_of(end);
        py = py_of(y[end]);
        const int at = column_of(px);
        if (at != column + 1) return false;
        const float edge = (float)(last_py + (py - last_py) * (at - last_px) / (px - last_px));
        fold(column, edge);
        low[at] = std::min(edge, (float)py);
        high[at] = std::max(edge, (float)py);
        column = at;
        i = end;
    }
    if (after < n) {
        // The line leaving the box on the right ends the last column.
        const double last_px = px_of(after - 1), last_py = py_of(y[after - 1]);
        const double right_px = px_of(after), right_py = py_of(y[after]);
        const double edge = last_py + (right_py - last_py) * (w - last_px) / (right_px - last_px);
        if (!(edge >= 0.0 && edge <= h)) return false;
        fold(column, (float)edge);
    }
    if (after - inside < DENSE * (column - first + 1)) return false;
    *first_column = first;
    *last_column = column;
    return true;
}

// Fills the spans of columns first to last with the pen's colour, each
// covering the pixels an aliased vertical stroke from its lowest to its
// highest point covers; with faint, a span of a fifth of the ink either side
// of each first. Every pixel takes its faint layers, then its solid one.
// Spans of neighbouring columns mostly overlap, so the same pixels are
// filled row by row in runs, with far fewer, longer spans, unless the runs
// come out too short to pay for themselves; the pixels come out the same.
void ZQPolyDraw::fillSpans(QPainter *painter, const float *low, const float *high, int first, int last, bool faint)
{
    const int w = width, h = height;
    const QColor colour = painter->pen().color();
    QColor ink = colour;
    ink.setAlphaF(colour.alphaF() * FAINT);
    std::vector<int> tops((size_t)(last - first + 1)), bottoms(tops.size());
    int top_row = h, bottom_row = -1;
    long pixels = 0;
    for (int c = first; c <= last; c++) {
        int top = (int)low[c], bottom = (int)high[c];
        if (bottom >= h) bottom = h - 1;
        if (top > bottom) top = bottom;
        tops[c - first] = top;
        bottoms[c - first] = bottom;
        top_row = std::min(top_row, top);
        bottom_row = std::max(bottom_row, bottom);
        pixels += bottom - top + 1;
    }
    if (faint) pixels *= 3;

    // Per pixel of the covered block: bit 2 solid, bits 0-1 the number of
    // faint spans (0 to 2). The buffers are kept from call to call (drawing
    // happens in the Qt thread only): fresh ones would cost their pages
    // every time.
    static std::vector<unsigned char> cover;
    static std::vector<QRect> runs[3];  // faint once, faint twice, solid
    const int left = std::max(first - (faint ? 1 : 0), 0), right = std::min(last + (faint ? 1 : 0), w - 1);
    const int columns = right - left + 1, rows = bottom_row - top_row + 1;
    cover.assign((size_t)columns * rows, 0);
    for (int c = first; c <= last; c++) {
        unsigned char *at = cover.data() + (size_t)(tops[c - first] - top_row) * columns + (c - left);
        const int height_c = bottoms[c - first] - tops[c - first] + 1;
        const bool has_left = faint && c - 1 >= left, has_right = faint && c + 1 <= right;
        for (int j = 0; j < height_c; j++, at += columns) {
            at[0] |= 4;
            if (has_left) at[-1]++;
            if (has_right) at[1]++;
        }
    }
    for (std::vector<QRect> &r : runs) r.clear();
    const long most = pixels / 3;  // beyond this the columns are cheaper
    long count = 0;
    auto layers = [](unsigned v) { return ((v & 3) >= 1 ? 1u : 0u) | ((v & 3) >= 2 ? 2u : 0u) | (v & 4); };
    for (int r = 0; r < rows && count <= most; r++) {
        const unsigned char *row = cover.data() + (size_t)r * columns;
        int start[3] = {0, 0, 0};
        unsigned was = 0;         // layers of the pixel before
        unsigned char was_raw = 0;  // and its count
        for (int i = 0; i <= columns; i++) {
            // Stretches of one count (the background, the inside of a
            // trace) are passed eight pixels at a time.
            uint64_t eight;
            const uint64_t same = was_raw * 0x0101010101010101ull;
            while (i + 8 <= columns && (memcpy(&eight, row + i, 8), eight == same)) i += 8;
            if (i < columns && row[i] == was_raw) continue;
            was_raw = i < columns ? row[i] : 0;
            const unsigned now = layers(was_raw);
            if (now == was) continue;
            for (int k = 0; k < 3; k++) {
                const unsigned bit = 1u << k;
                if ((now & bit) && !(was & bit)) {
                    start[k] = i;
                } else if (!(now & bit) && (was & bit)) {
                    runs[k].push_back(QRect(left + start[k], top_row + r, i - start[k], 1));
                    count++;
                }
            }
            was = now;
        }
    }
    if (count <= most) {
        const QPen pen = painter->pen();
        const QBrush brush = painter->brush();
        painter->setPen(Qt::NoPen);
        for (int k = 0; k < 3; k++) {
            if (runs[k].empty()) continue;
            painter->setBrush(k < 2 ? ink : colour);
            painter->drawRects(runs[k].data(), (int)runs[k].size());
        }
        painter->setPen(pen);
        painter->setBrush(brush);
        return;
    }
    for (int pass = faint ? 0 : 1; pass < 2; pass++) {
        for (int c = first; c <= last; c++) {
            const int top = tops[c - first], bottom = bottoms[c - first];
            if (pass == 1) {
                painter->fillRect(QRect(c, top, 1, bottom - top + 1), colour);
            } else {
                painter->fillRect(QRect(c - 1, top, 1, bottom - top + 1), ink);
                painter->fillRect(QRect(c + 1, top, 1, bottom - top + 1), ink);
            }
        }
    }
}

int ZQPolyDraw::drawDenseColumns(QPainter *painter, int n, const double *x, const double *y, int sorted)
{
    const ZQScaledata &s = *scaledata;
    const int w = width, h = height;
    if (w <= 0 || h <= 0 || n < DENSE * w || !s.scalesOnly() || !first_point) return 0;
    if (painter->paintEngine() == nullptr || painter->paintEngine()->type() != QPaintEngine::Raster) return 0;
    if (painter->transform().type() > QTransform::TxTranslate) return 0;
    const QPen &pen = painter->pen();
    if (pen.style() != Qt::SolidLine || pen.widthF() > 1.0 || pen.brush().style() != Qt::SolidPattern) return 0;

    std::vector<float> low((size_t)w), high((size_t)w);
    int first = -1, last = -1;
    if (!(sorted ? sortedSpans(n, x, y, low.data(), high.data(), &first, &last)
                 : scannedSpans(n, x, y, low.data(), high.data(), &first, &last)))
        return 0;

    // Antialiased, the many segments a column stands for also shade its
    // neighbours a little: a faint span either side first lays about the
    // same ink.
    const bool hinted = painter->testRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::Antialiasing, false);
    fillSpans(painter, low.data(), high.data(), first, last, hinted);
    painter->setRenderHint(QPainter::Antialiasing, hinted);
    first_point = 0;
    return 1;
}

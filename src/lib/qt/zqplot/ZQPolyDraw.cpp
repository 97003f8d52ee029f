#include "ZQPolyDraw.h"

#include <math.h>

#include <cmath>
#include <stdlib.h>

#include <QPainterPath>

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

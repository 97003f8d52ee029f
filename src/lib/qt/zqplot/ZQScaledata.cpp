/*
 * Takes world points one at a time through pushPoint and popPoint and turns them into fractions of
 * the viewport's plot box, projecting them first on Mercator, edp and globe maps. The scales and
 * the projection transform are fixed at construction. Each pop projects the waiting point with
 * place(), then returns it with a code that starts or continues a drawn piece. On edp and globe a
 * step longer than about two pixels is split by zq_step_points::run into in-between points stored
 * in step_points; later pops hand these out one by one and end with the step's target.
 */
#include "ZQScaledata.h"

#include <math.h>

#include "ZQViewport.h"
#include "ZQ_StepPoints.h"
#include "ZUMapTransform.h"

static const double NONE = -9e8;

// A coordinate that stands for pen up: the break marker, or a value that
// is not a finite number.
static inline bool is_break(double v)
{
    // Written as !(v < ...) so that the marker and anything above it count as a break.
    return !(v < ZQ_VIEWPORT_UNSET) || !std::isfinite(v);
}

// A longitude difference brought into [-180, 180] as steps of 360 would
// bring it.
static double wrap_difference(double d)
{
    // Example: d = 370 gives ceil(190 / 360) = 1 and 10; d = 900 gives ceil(720 / 360) = 2 and
    // 180; d = -190 gives ceil(10 / 360) = 1 and 170.
    if (d > 180.0) return d - 360.0 * ceil((d - 180.0) / 360.0);
    if (d < -180.0) return d + 360.0 * ceil((-180.0 - d) / 360.0);
    return d;
}

ZQScaledata::ZQScaledata(ZqViewport *viewport, int no_projection)
    : viewport(viewport), projection(0), x_mode(0), y_mode(0), width(0), height(0), x_low(0), x_high(0),
      x_scale(0), y_top(0), y_bottom(0), y_scale(0), transform(nullptr), previous_x(NONE), previous_y(NONE),
      current_x(0), current_y(0), current_px(0), current_py(0), pushed_x(NONE), pushed_y(NONE), previous_lon(0),
      previous_lat(0), pen_up(1), step_count(0), step_index(0), step_lon(0), step_lat(0), target_x(0),
      target_y(0), target_px(0), target_py(0), target_lon(0), target_lat(0), valid(false), has_pushed(false)
{
    if (viewport == nullptr) return;
    projection = no_projection ? ZQ_MAP_NONE : viewport->map;
    x_mode = viewport->xmode;
    y_mode = viewport->ymode;
    double x0, x1, xs, y0, y1, ys;
    valid = ZQViewport::getScales(viewport, &width, &height, &x0, &x1, &xs, &y0, &y1, &ys) == 0;
    if (valid) {
        x_low = x0;
        x_high = x1;
        x_scale = xs;
        y_bottom = y0;
        y_top = y1;
        y_scale = -ys;
    }
    // Only the azimuthal maps get a transform; place() uses it only in those two cases.
    if (projection == ZQ_MAP_EDP || projection == ZQ_MAP_GLOBE)
        transform = new ZUMapTransform(viewport->latr, viewport->lonr);
}

ZQScaledata::~ZQScaledata()
{
    delete transform;
}

bool ZQScaledata::scalesOnly() const
{
    // Mercator is left out too: its y goes through mercatorY, so a point is not just scaled.
    return valid && projection != ZQ_MAP_MERC && projection != ZQ_MAP_EDP && projection != ZQ_MAP_GLOBE;
}

int ZQScaledata::pushPoint(double x, double y)
{
    pushed_x = x;
    pushed_y = y;
    // A second push before a pop replaces the first point.
    has_pushed = true;
    return 0;
}

bool ZQScaledata::place(double x, double y)
{
    // Plain and log axes, and no_projection, pass the coordinates through unchanged.
    double px = x, py = y;
    switch (projection) {
        case ZQ_MAP_MERC:
            py = ZQViewport::mercatorY(y);
            break;
        case ZQ_MAP_EDP:
            transform->edpLatlon2delxy(y, x, &px, &py);
            break;
        case ZQ_MAP_GLOBE:
            // The far side comes out folded onto the ring outside the disk,
            // like any other point.
            transform->globeLatlon2delxy(y, x, &px, &py);
            break;
        default:
            break;
    }
    current_px = px;
    current_py = py;
    // Example: x_low 0, x_scale 0.01 and px 50 give 0.5, the middle of the box.
    current_x = (px - x_low) * x_scale;
    current_y = (py - y_top) * y_scale;
    return true;
}

void ZQScaledata::outputCurrent(double *f_x, double *f_y)
{
    *f_x = current_x;
    *f_y = current_y;
}

int ZQScaledata::popPoint(double *f_x, double *f_y)
{
    // step_count above 1 means a long step is being handed out: indices 1 to step_count - 1 are
    // the stored points, and the call after them gives the target.
    if (step_count > 1) {
        if (step_index < step_count) {
            // step_index starts at 1, so index - 1 is the stored point's slot.
            const StepPoint &p = step_points[(size_t)(step_index - 1)];
            current_x = p.fx;
            current_y = p.fy;
            current_px = p.px;
            current_py = p.py;
            step_index++;
            outputCurrent(f_x, f_y);
            return 2;
        }
        // The target comes last and becomes the previous point, so the next step is measured from
        // it.
        step_count = 0;
        step_index = 0;
        step_points.clear();
        current_x = target_x;
        current_y = target_y;
        current_px = target_px;
        current_py = target_py;
        outputCurrent(f_x, f_y);
        previous_x = target_px;
        previous_y = target_py;
        previous_lon = target_lon;
        previous_lat = target_lat;
        pen_up = 0;
        return 2;
    }

    // -1 tells the caller's pop loop to stop.
    if (!has_pushed) return -1;
    double x = pushed_x, y = pushed_y;
    has_pushed = false;
    pushed_x = pushed_y = NONE;

    if (x_mode == ZQ_AXIS_LOG) x = x > 0.0 ? log10(x) : ZQ_VIEWPORT_UNSET;
    if (y_mode == ZQ_AXIS_LOG) y = y > 0.0 ? log10(y) : ZQ_VIEWPORT_UNSET;
    if (!valid || is_break(x) || is_break(y)) {
        pen_up = 1;
        return 0;
    }
    place(x, y);

    if (projection != ZQ_MAP_EDP && projection != ZQ_MAP_GLOBE) {
        // pen_up starts at 1, so the very first point also starts a piece.
        int result = pen_up ? 1 : 2;
        pen_up = 0;
        outputCurrent(f_x, f_y);
        return result;
    }

    // Azimuthal. A point after a break starts afresh: no line, and no
    // points in between, may cross a gap the data declares.
    if (previous_x == NONE || pen_up) {
        outputCurrent(f_x, f_y);
        previous_x = current_px;
        previous_y = current_py;
        previous_lon = x;
        previous_lat = y;
        pen_up = 0;
        return 1;
    }
    // The distance is measured in plane coordinates, before scaling.
    double d = hypot(current_px - previous_x, current_py - previous_y);
    // p is the plane units of one pixel across; a width of 0 makes p 0, so steps is 0 and the
    // point is drawn straight.
    double p = width > 0 ? fabs(x_high - x_low) / width : 0.0;
    // The step length in pixels, rounded: d = 10 with p = 2 gives 5.5, enough to be split.
    double steps = p > 0.0 ? d / p + 0.5 : 0.0;
    // !(steps >= 2.0) also catches a NaN distance.
    if (d <= p || !(steps >= 2.0)) {
        outputCurrent(f_x, f_y);
        previous_x = current_px;
        previous_y = current_py;
        previous_lon = x;
        previous_lat = y;
        return 2;
    }
    // The target is kept aside because the at and keep callbacks call place(), which overwrites
    // the current fields.
    target_x = current_x;
    target_y = current_y;
    target_px = current_px;
    target_py = current_py;
    target_lon = x;
    target_lat = y;
    // The points one pixel apart along the step, where the step may be
    // seen (see ZQ_StepPoints.h).
    step_points.clear();
    const double plane_x = x_high - x_low, plane_y = y_top - y_bottom;
    auto count = [&](zq_step_points::Point a, zq_step_points::Point b) -> long {
        // The fractions are turned back into plane units through the box extents and divided by
        // the pixel size; the cap keeps the cast to long within range.
        double k = hypot((b.fx - a.fx) * plane_x, (b.fy - a.fy) * plane_y) / p + 0.5;
        return k < 1e15 ? (long)k : (long)1e15;
    };
    auto at = [&](double lon, double lat, double *fx, double *fy) {
        place(lon, lat);
        *fx = current_x;
        *fy = current_y;
        return true;
    };
    auto keep = [&](double lon, double lat, double fx, double fy, bool) {
        // The middle of a halved piece comes after the points of its first
        // half: its plane coordinates are made again.
        if (fx != current_x || fy != current_y) place(lon, lat);
        step_points.push_back(StepPoint{fx, fy, current_px, current_py});
    };
    // Wrapped so the step takes the short way round: from 170 to -170 the step is +20, not -340.
    const double dlon = wrap_difference(x - previous_lon), dlat = y - previous_lat;
    zq_step_points::run(previous_lon, previous_lat, dlon, dlat,
                        {(previous_x - x_low) * x_scale, (previous_y - y_top) * y_scale}, {target_x, target_y},
                        steps < 1e15 ? (long)steps : (long)1e15, at, count, keep);
    step_lon = dlon;
    step_lat = dlat;
    step_index = 1;
    // run() kept nothing when the step never comes near the box.
    if (step_points.empty()) {
        // Far from the box all along: the step is drawn straight.
        current_x = target_x;
        current_y = target_y;
        current_px = target_px;
        current_py = target_py;
        outputCurrent(f_x, f_y);
        previous_x = target_px;
        previous_y = target_py;
        previous_lon = target_lon;
        previous_lat = target_lat;
        step_count = 0;
        return 2;
    }
    // One more than the stored points, counting the target.
    step_count = (int)step_points.size() + 1;
    // This pop gives the first stored point, with result 2, since the step continues the piece.
    return popPoint(f_x, f_y);
}

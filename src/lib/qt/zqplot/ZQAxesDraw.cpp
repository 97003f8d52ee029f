// Drawing of an axes item: grid lines, frame, ticks, axis labels and
// number labels. Geometry is worked out in plot-box fractions (0 at the
// left or bottom edge of the plot box, 1 at the right or top edge) and in
// position strings, and drawn through the viewport's segment buffer,
// polyline drawing and text drawing. Every group of segments ends with a
// flush, so each function leaves nothing pending.

#include <QByteArray>
#include <QPainter>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "ZQAxes.h"
#include "ZQViewport.h"
#include "ZQ_CNumbers.h"
#include "ZQ_PainterSetup.h"
#include "ZQ_Ticks.h"
#include "basekit.h"
#include "zuerror.h"
#include "ZUConfigure.h"

namespace {

enum { X_AXIS = 0, Y_AXIS = 1 };

// Slack at the ends of the plot box for values that lie on an edge up to
// rounding.
const double kEdgeSlack = 0.00001;

// A log axis spans at most ~650 decades of doubles; walks stop long before
// this bound, which only guards against a scale that is not sound.
const int kMaxDecades = 1000;

bool empty(const char *text)
{
    return text == nullptr || text[0] == '\0';
}

bool azimuthal(ZQViewport *viewport)
{
    return viewport->par.map == ZQ_MAP_EDP || viewport->par.map == ZQ_MAP_GLOBE;
}

// Rounded half away from zero.
int round_half_away(double value)
{
    return (int)(value < 0 ? ceil(value - 0.5) : floor(value + 0.5));
}

// A pixel distance as a whole number for a position text: truncated, and
// kept to a range that any int holds (a tick length may be any number).
int whole_pixels(double value)
{
    if (!(value == value)) return 0;
    if (value > 1e9) return 1000000000;
    if (value < -1e9) return -1000000000;
    return (int)trunc(value);
}

struct Scales {
    int w = 0, h = 0;
    double x0 = 0, x1 = 0, xscale = 0, y0 = 0, y1 = 0, yscale = 0;
};

bool get_scales(ZQViewport *viewport, Scales *s)
{
    return viewport->getScales(&s->w, &s->h, &s->x0, &s->x1, &s->xscale, &s->y0, &s->y1, &s->yscale) == 0;
}

// The first decade exponent of a walk over the major decades of a log
// axis starting at l (log10 of the low bound) in the direction of s.
int first_major_decade(double l, double s)
{
    return s > 0 ? (int)trunc(l - 0.001) : (int)trunc(l + 0.001);
}

// Calls fn(k, f) for every major decade k inside the box, in the axis
// direction.
template <class Fn>
void walk_major_decades(double l, double s, Fn fn)
{
    int direction = s > 0 ? 1 : -1;
    int k = first_major_decade(l, s);
    for (int n = 0; n < kMaxDecades; n++, k += direction) {
        double f = (k - l) * s;
        if (f < -kEdgeSlack) continue;
        if (f > 1.0 + kEdgeSlack) break;
        fn(k, f);
    }
}

}  // namespace

int ZQAxes::draw(QPainter *painter)
{
    if (viewport == nullptr || painter == nullptr) return 0;
    Scales s;
    if (!get_scales(viewport, &s)) return 0;
    ZqAxes &a = par;

    drawXaxisStuff(painter, &a.xgrid_color, a.xgrid_width, a.pen_style, a.xincrement, 0.0, 1.0,
                   &a.xgrid_small_color, a.xgrid_small_width, a.pen_style, a.xincrement_small, 0.0, 1.0, a.mindx);
    drawYaxisStuff(painter, &a.ygrid_color, a.ygrid_width, a.pen_style, a.yincrement, 0.0, 1.0,
                   &a.ygrid_small_color, a.ygrid_small_width, a.pen_style, a.yincrement_small, 0.0, 1.0, a.mindy);
    drawBox(s.w, s.h, painter);
    bool on_azimuthal_map = azimuthal(viewport);
    if (!on_azimuthal_map) drawTics(s.w, s.h, painter);
    drawXLabel(painter);
    if (!on_azimuthal_map) {
        if (a.xformat != nullptr && strcmp(a.xformat, "time") == 0)
            viewport->drawXTimeAxis(painter, &a.font_numbers, &a.color_time_axis, a.linewidth_time_axis, 1,
                                    &a.color_numbers, a.time_format, a.date_format);
        else
            drawXTicLabels(painter, s.w, s.x0, s.xscale);
    }
    drawYLabel(painter);
    if (!on_azimuthal_map) drawYTicLabels(painter, s.h, s.y0, s.yscale);
    return 1;
}

void ZQAxes::drawXaxisStuff(QPainter *painter, ZQ_Color *color, int width, int style, double step, double from,
                            double to, ZQ_Color *small_color, int small_width, int small_style, double small_step,
                            double small_from, double small_to, int spacing)
{
    drawAxisStuff(X_AXIS, painter, color, width, style, step, from, to, small_color, small_width, small_style,
                  small_step, small_from, small_to, spacing);
}

void ZQAxes::drawYaxisStuff(QPainter *painter, ZQ_Color *color, int width, int style, double step, double from,
                            double to, ZQ_Color *small_color, int small_width, int small_style, double small_step,
                            double small_from, double small_to, int spacing)
{
    drawAxisStuff(Y_AXIS, painter, color, width, style, step, from, to, small_color, small_width, small_style,
                  small_step, small_from, small_to, spacing);
}

void ZQAxes::drawAxisStuff(int axis, QPainter *painter, ZQ_Color *color, int width, int style, double step,
                           double from, double to, ZQ_Color *small_color, int small_width, int small_style,
                           double small_step, double small_from, double small_to, int spacing)
{
    if (viewport == nullptr) return;
    Scales sc;
    if (!get_scales(viewport, &sc)) return;
    ZqViewport &vp = viewport->par;
    bool x_axis = axis == X_AXIS;
    double l = x_axis ? sc.x0 : sc.y0;
    double s = x_axis ? sc.xscale : sc.yscale;
    int length = x_axis ? sc.w : sc.h;
    int mode = x_axis ? vp.xmode : vp.ymode;

    // Lines that cannot be placed (a tick length that is not a number)
    // are left out rather than handed to the painter.
    bool major = width >= 0 && isfinite(from) && isfinite(to);
    bool minor = small_width >= 0 && isfinite(small_from) && isfinite(small_to);

    // A line at fraction f of this axis, from "lo" to "hi" across the other.
    auto add = [&](double f, double lo, double hi) {
        if (x_axis)
            viewport->bufferDraws(painter, 0, 0, sc.w, sc.h, f, lo, f, hi);
        else
            viewport->bufferDraws(painter, 0, 0, sc.w, sc.h, lo, f, hi, f);
    };
    auto flush = [&]() { viewport->bufferDraws(painter, 0, 1, sc.w, sc.h, 0.0, 0.0, 0.0, 0.0); };

    if (mode == ZQ_AXIS_LOG) {
        int direction = s > 0 ? 1 : -1;
        if (minor) {
            ZQ_setup_line(painter, small_color, small_width, small_style, -1);
            int k = s > 0 ? (int)trunc(l - 0.001) - 1 : (int)trunc(l + 0.001) + 1;
            bool done = false;
            for (int n = 0; n < kMaxDecades && !done; n++, k += direction) {
                double decade = pow(10.0, k);
                for (int i = 1; i <= 9; i++) {
                    // Upwards 1..9 times the decade; downwards from the
                    // decade itself to 0.2 of it.
                    double v = s > 0 ? decade * i : decade * 0.1 * (11 - i);
                    double f = (log10(v) - l) * s;
                    if (f < 0) continue;
                    if (f > 1) {
                        done = true;
                        break;
                    }
                    add(f, small_from, small_to);
                }
            }
            flush();
        }
        if (major) {
            ZQ_setup_line(painter, color, width, style, -1);
            walk_major_decades(l, s, [&](int, double f) { add(f, from, to); });
            flush();
        }
        return;
    }

    if (!minor && !major) return;

    if (azimuthal(viewport)) {
        // Meridians (x) and parallels (y) at round longitudes and latitudes
        // of the view's latitude and longitude box.
        viewport->computeMapBB();
        double lo = x_axis ? vp.map_minlon : vp.map_minlat;
        double hi = x_axis ? vp.map_maxlon : vp.map_maxlat;
        double first, minor_first, major_step = step, minor_step = small_step;
        int count, minor_count;
        if (!ZQ_get_nice_fvals(lo, hi, length, spacing, &first, &count, &major_step, &minor_first, &minor_count,
                               &minor_step))
            return;
        double xs[361], ys[361];
        auto line_at = [&](double value) {
            int n = 0;
            if (x_axis) {
                for (int lat = -90; lat <= 90; lat++, n++) {
                    xs[n] = value;
                    ys[n] = lat;
                }
            } else {
                for (int lon = 0; lon <= 360; lon++, n++) {
                    xs[n] = lon;
                    ys[n] = value;
                }
            }
            viewport->polyDraw(painter, n, xs, ys, 0, 0, 0);
        };
        if (minor) {
            ZQ_setup_line(painter, small_color, small_width, small_style, -1);
            for (int i = 0; i < minor_count; i++) line_at(minor_first + i * minor_step);
        }
        if (major) {
            ZQ_setup_line(painter, color, width, style, -1);
            for (int i = 0; i < count; i++) line_at(first + i * major_step);
        }
        return;
    }

    // Values of the axis: on the y axis of a Mercator map the view's
    // bounds are Mercator ordinates, and the round values are latitudes.
    bool mercator_y = !x_axis && vp.map == ZQ_MAP_MERC;
    double lo = x_axis ? vp.exleft : vp.eybottom;
    double hi = x_axis ? vp.exright : vp.eytop;
    if (mercator_y) {
        lo = ZQViewport::mercatorLatitude(lo);
        hi = ZQViewport::mercatorLatitude(hi);
    }
    double first, minor_first, major_step = step, minor_step = small_step;
    int count, minor_count;
    if (!ZQ_get_nice_fvals(lo, hi, length, spacing, &first, &count, &major_step, &minor_first, &minor_count,
                           &minor_step))
        return;
    auto lines = [&](double start, double increment, int n, double line_from, double line_to) {
        for (int i = 0; i < n; i++) {
            double v = start + i * increment;
            if (mercator_y) v = ZQViewport::mercatorY(v);
            double f = (v - l) * s;
            if (f < -kEdgeSlack) continue;
            if (f > 1.0 + kEdgeSlack) break;
            add(f, line_from, line_to);
        }
        flush();
    };
    if (minor) {
        ZQ_setup_line(painter, small_color, small_width, small_style, -1);
        lines(minor_first, minor_step, minor_count, small_from, small_to);
    }
    if (major) {
        ZQ_setup_line(painter, color, width, style, -1);
        lines(first, major_step, count, from, to);
    }
}

void ZQAxes::drawBox(int width, int height, QPainter *painter)
{
    if (viewport == nullptr || par.linewidth_box < 0 || width <= 0 || height <= 0) return;
    const char *style = par.axis_style ? par.axis_style : "";
    bool north = strchr(style, 'n') != nullptr;
    bool south = strchr(style, 's') != nullptr;
    bool east = strchr(style, 'e') != nullptr;
    bool west = strchr(style, 'w') != nullptr;
    if (!north && !south && !east && !west) return;

    ZQ_setup_line(painter, &par.color_axes, par.linewidth_box, par.pen_style, 0);
    // Half a line width beyond the plot box, so that the corners close.
    double dx = 0.5 * par.linewidth_box / width;
    double dy = 0.5 * par.linewidth_box / height;
    auto side = [&](double x0, double y0, double x1, double y1) {
        viewport->bufferDraws(painter, 0, 0, width, height, x0, y0, x1, y1);
        viewport->bufferDraws(painter, 0, 1, width, height, 0.0, 0.0, 0.0, 0.0);
    };
    if (north) side(-dx, 1 + dy, 1 + dx, 1 + dy);
    if (south) side(-dx, -dy, 1 + dx, -dy);
    if (east) side(1 + dx, -dy, 1 + dx, 1 + dy);
    if (west) side(-dx, -dy, -dx, 1 + dy);
}

void ZQAxes::drawTics(int width, int height, QPainter *painter)
{
    if (viewport == nullptr || par.tic_style == nullptr || width <= 0 || height <= 0) return;
    // The text is read in place, pair by pair, so any length works.
    for (const char *pair = par.tic_style; pair[0] != '\0' && pair[1] != '\0'; pair += 2) {
        char side = pair[0], type = pair[1];
        if (type != 'i' && type != 'o' && type != 'c') break;
        int index;
        switch (side) {
        case 'w': index = ZQ_AXES_WEST; break;
        case 'n': index = ZQ_AXES_NORTH; break;
        case 'e': index = ZQ_AXES_EAST; break;
        case 's': index = ZQ_AXES_SOUTH; break;
        default: return;
        }
        bool x_ticks = side == 'n' || side == 's';
        double major = x_ticks ? par.xtic_length / height : par.ytic_length / width;
        double minor = x_ticks ? par.xtic_small_length / height : par.ytic_small_length / width;
        // The edge the ticks stand on and the direction into the box.
        double edge = (side == 'n' || side == 'e') ? 1.0 : 0.0;
        double inward = edge == 1.0 ? -1.0 : 1.0;
        double from, to, small_from, small_to;
        if (type == 'i') {
            from = small_from = edge;
            to = edge + inward * major;
            small_to = edge + inward * minor;
        } else if (type == 'o') {
            from = small_from = edge;
            to = edge - inward * major;
            small_to = edge - inward * minor;
        } else {
            from = edge - 0.5 * major;
            to = edge + 0.5 * major;
            small_from = edge - 0.5 * minor;
            small_to = edge + 0.5 * minor;
        }
        par.tic_types[index] = type;
        if (x_ticks)
            drawXaxisStuff(painter, &par.color_axes, par.xtic_width, par.pen_style, par.xincrement, from, to,
                           &par.color_axes, par.xtic_small_width, par.pen_style, par.xincrement_small, small_from,
                           small_to, par.mindx);
        else
            drawYaxisStuff(painter, &par.color_axes, par.ytic_width, par.pen_style, par.yincrement, from, to,
                           &par.color_axes, par.ytic_small_width, par.pen_style, par.yincrement_small, small_from,
                           small_to, par.mindy);
    }
}

void ZQAxes::drawXLabel(QPainter *painter)
{
    if (viewport == nullptr || !par.xvisible_tics || empty(par.xlabel)) return;
    ZQ_setup_text(painter, &par.color_labels, &par.font_labels);
    double x = 0, y = 0;
    if (viewport->getPixels("0.5v", "fbottom+10", &x, &y, nullptr) < 0) return;
    viewport->drawText(painter, &par.font_labels, x, y, "s", 0.0, par.xlabel, 0, 0, 0, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ZQAxes::drawYLabel(QPainter *painter)
{
    if (viewport == nullptr || !par.yvisible_tics || empty(par.ylabel)) return;
    ZQ_setup_text(painter, &par.color_labels, &par.font_labels);
    double x = 0, y = 0;
    if (viewport->getPixels("fleft+10", "0.5v", &x, &y, nullptr) < 0) return;
    viewport->drawText(painter, &par.font_labels, x, y, "n", -90.0, par.ylabel, 0, 0, 0, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ZQAxes::drawXTicLabels(QPainter *painter, int width, double left, double scale)
{
    drawTicLabels(X_AXIS, painter, width, left, scale);
}

void ZQAxes::drawYTicLabels(QPainter *painter, int height, double bottom, double scale)
{
    drawTicLabels(Y_AXIS, painter, height, bottom, scale);
}

void ZQAxes::drawTicLabels(int axis, QPainter *painter, int length, double low, double scale)
{
    bool x_axis = axis == X_AXIS;
    const char *format = x_axis ? par.xformat : par.yformat;
    if (viewport == nullptr || !(x_axis ? par.xvisible_tics : par.yvisible_tics)) return;
    if (format == nullptr || strcmp(format, "none") == 0 || length <= 0) return;
    ZqViewport &vp = viewport->par;
    ZQ_setup_text(painter, &par.color_numbers, &par.font_numbers);

    char xpos[64], ypos[64];
    auto text_at = [&](const char *xs, const char *ys, double dx, double dy, const char *justification,
                       const char *text) {
        double x = 0, y = 0;
        if (viewport->getPixels(xs, ys, &x, &y, nullptr) < 0) return;
        viewport->drawText(painter, &par.font_numbers, x + dx, y + dy, justification, 0.0, text, 0, 0, 0, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    };

    if ((x_axis ? vp.xmode : vp.ymode) == ZQ_AXIS_LOG) {
        // "10" at every decade, then the exponent up and to the right of
        // it in the smaller font (measured with the number font, so that it
        // is placed like the numbers).
        walk_major_decades(low, scale, [&](int, double f) {
            if (x_axis) {
                ZQ_snprintf_c(xpos, sizeof xpos, "%.3fv", f);
                text_at(xpos, "bottom-10", 0, 0, "n", "10");
            } else {
                ZQ_snprintf_c(ypos, sizeof ypos, "%.3fv", f);
                text_at("left-18", ypos, 0, 0, "e", "10");
            }
        });
        int ten_width = 0, ten_ascent = 0;
        ZQ_get_fontmetrics(&par.font_numbers, "10", &ten_width, nullptr, &ten_ascent, nullptr);
        ZQ_setup_text(painter, &par.color_numbers, &par.font_numbers_superscripts);
        walk_major_decades(low, scale, [&](int k, double f) {
            char exponent[32];
            snprintf(exponent, sizeof exponent, "%d", round_half_away(k));
            if (x_axis) {
                ZQ_snprintf_c(xpos, sizeof xpos, "%.3fv", f + 0.7 * ten_width / length);
                text_at(xpos, "bottom-10", 0, -0.2 * ten_ascent, "sw", exponent);
            } else {
                ZQ_snprintf_c(ypos, sizeof ypos, "%.3fv", f + 0.1 * ten_ascent / length);
                text_at("left-18", ypos, 0.2 * ten_width, 0, "sw", exponent);
            }
        });
        return;
    }

    double lo = x_axis ? vp.exleft : vp.eybottom;
    double hi = x_axis ? vp.exright : vp.eytop;
    bool mercator_y = !x_axis && vp.map == ZQ_MAP_MERC;
    if (mercator_y) {
        lo = ZQViewport::mercatorLatitude(lo);
        hi = ZQViewport::mercatorLatitude(hi);
    }
    double first, minor_first;
    double step = x_axis ? par.xincrement : par.yincrement;
    double minor_step = x_axis ? par.xincrement_small : par.yincrement_small;
    int count, minor_count;
    if (!ZQ_get_nice_fvals(lo, hi, length, x_axis ? par.mindx : par.mindy, &first, &count, &step, &minor_first,
                           &minor_count, &minor_step))
        return;

    // Keep clear of ticks that stand outside the box on this side.
    char type = par.tic_types[x_axis ? ZQ_AXES_SOUTH : ZQ_AXES_WEST];
    double tic_length = x_axis ? par.xtic_length : par.ytic_length;
    const char *edge = x_axis ? "bottom" : "left";
    char offset[64];
    // "%+d" of the negated distance writes "bottom-15" as usual, and
    // "bottom+3" (not "bottom--3") for a negative tick length.
    if (type == 'o')
        snprintf(offset, sizeof offset, "%s%+d", edge, -whole_pixels(tic_length + 5.5));
    else if (type == 'c')
        snprintf(offset, sizeof offset, "%s%+d", edge, -whole_pixels(0.5 * tic_length + 5.5));
    else
        snprintf(offset, sizeof offset, "%s-8", edge);

    long mark = log_queue_mark();
    for (int i = 0; i < count; i++) {
        double v = first + i * step;
        double f = ((mercator_y ? ZQViewport::mercatorY(v) : v) - low) * scale;
        if (f < -kEdgeSlack) continue;
        if (f > 1.0 + kEdgeSlack) break;
        char text[ZQ_NUMBER_TEXT_SIZE];
        if (ZQ_nice_number(v, format, text) < 0) {
            // A format the number texts refuse: no numbers on this axis.
            // The refusal is reported once per format text, at once, since
            // a paint pass has nobody to hand a queued message to.
            log_flush_to_queue_mark(mark);
            QByteArray &last = x_axis ? refused_xformat : refused_yformat;
            if (last != format) {
                last = format;
                zu_complain(0, "ZQAxes::draw%cTicLabels: Cannot use %s '%s'.\n", x_axis ? 'X' : 'Y',
                            x_axis ? "xformat" : "yformat", ZU_ShownValue(format).c_str());
            }
            return;
        }
        if (x_axis) {
            ZQ_snprintf_c(xpos, sizeof xpos, "%.3fv", f);
            text_at(xpos, offset, 0, 0, "n", text);
        } else {
            ZQ_snprintf_c(ypos, sizeof ypos, "%.3fv", f);
            text_at(offset, ypos, 0, 0, "e", text);
        }
    }
}

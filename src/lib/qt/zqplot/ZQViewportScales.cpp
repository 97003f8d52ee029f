// Scales and coordinates of a viewport: from base bounds to the effective
// bounds that the plot box shows, and between world (or longitude and
// latitude) and pixel coordinates.

#include <math.h>

#include <QPainterPath>

#include "ZQViewport.h"
#include "ZQ_Projection.h"
#include "zuerror.h"

namespace {

inline bool unset(double bound)
{
    return bound >= ZQ_VIEWPORT_UNSET;
}

inline bool positive(double value)
{
    return value > 0.0 && std::isfinite(value);
}

// The scale of one axis from its effective bounds: false when none can be
// formed, that is on a log axis whose bounds are not both positive, or when
// the bounds coincide (nothing would come out but infinities).
bool axis_scale(int mode, double left, double right, double *a0, double *a1, double *scale)
{
    double a = left, b = right;
    if (mode == ZQ_AXIS_LOG) {
        if (!positive(left) || !positive(right)) return false;
        a = log10(left);
        b = log10(right);
    }
    double s = 1.0 / (b - a);
    if (!std::isfinite(s) || !std::isfinite(a) || !std::isfinite(b)) return false;
    *a0 = a;
    *a1 = b;
    *scale = s;
    return true;
}

// The bounds a pair of base bounds stands for on a log axis. A bound that is
// not a positive number has no logarithm: it is replaced, two decades from
// the other bound (or by the unset view 0.1..10 when neither is usable), and
// the replacement is reported once until the bounds are sound again.
void log_pair(ZqViewport *par, int bit, const char *axis, double base_low, double base_high, double *low,
              double *high)
{
    double lo = unset(base_low) ? 0.1 : base_low;
    double hi = unset(base_high) ? 10.0 : base_high;
    if (positive(lo) && positive(hi)) {
        par->log_clamped &= ~bit;
        *low = lo;
        *high = hi;
        return;
    }
    double new_lo, new_hi;
    if (!positive(lo) && !positive(hi)) {
        new_lo = 0.1;
        new_hi = 10.0;
    } else if (!positive(lo)) {
        new_lo = hi / 100.0;
        new_hi = hi;
    } else {
        new_lo = lo;
        new_hi = lo * 100.0;
    }
    if (!(par->log_clamped & bit)) {
        zu_complain(0,
                    "ZQViewport::translateAndGain: %s bounds %g and %g are not both positive on a log axis, "
                    "using %g and %g.\n",
                    axis, lo, hi, new_lo, new_hi);
        par->log_clamped |= bit;
    }
    *low = new_lo;
    *high = new_hi;
}

// Effective bounds for the view changes: an unset effective bound (no scale
// computation yet) stands for the base bound, or for what an unset pair
// shows.
void view_bounds(ZqViewport *par, double *xl, double *xr, double *yb, double *yt)
{
    auto pick = [](double effective, double base, double fallback) {
        if (!unset(effective)) return effective;
        if (!unset(base)) return base;
        return fallback;
    };
    bool xlog = par->xmode == ZQ_AXIS_LOG, ylog = par->ymode == ZQ_AXIS_LOG;
    *xl = pick(par->exleft, par->xleft, xlog ? 0.1 : -10.0);
    *xr = pick(par->exright, par->xright, 10.0);
    *yb = pick(par->eybottom, par->ybottom, ylog ? 0.1 : -10.0);
    *yt = pick(par->eytop, par->ytop, 10.0);
}

// Equal bounds are widened by a tenth of their size (10 about 0), keeping
// the low bound below the high one also for negative values.
void widen(double *low, double *high)
{
    if (*low != *high) return;
    double step = *low == 0.0 ? 10.0 : fabs(*low) / 10.0;
    *low -= step;
    *high += step;
}

// One axis of a zoom about the world value at: the point keeps its place in
// the view and the span becomes factor times the span (or -factor itself
// when factor is not above 0). A log axis is zoomed in decades, as it is
// drawn: a linear zoom out would take its low bound below zero, which has
// no logarithm, and the zoom in that follows would not bring the view back.
// With centre set, the point becomes the middle of the view instead.
void zoom_axis(bool log_axis, double at, double low, double high, double factor, double *new_low,
               double *new_high, bool centre = false)
{
    if (log_axis && factor > 0.0 && positive(at) && positive(low) && positive(high)) {
        double a = log10(at), l = log10(low), h = log10(high);
        double d = h - l;
        double u = centre ? 0.5 : d != 0.0 ? (a - l) / d : 0.5;
        double span = factor * d;
        *new_low = pow(10.0, a - u * span);
        *new_high = pow(10.0, a + (1.0 - u) * span);
        return;
    }
    double d = high - low;
    double u = d != 0.0 ? (at - low) / d : 0.5;
    double span = factor > 0.0 ? factor * d : -factor;
    *new_low = at - u * span;
    *new_high = at + (1.0 - u) * span;
}

// The bounds that keep an axis's scale and middle when its plot span goes
// from before to after pixels: in decades on a log axis, as it is drawn (a
// linear middle and span could take the low bound below zero).
void keep_scale(bool log_axis, double low, double high, int before, int after, double *new_low, double *new_high)
{
    const bool logs = log_axis && positive(low) && positive(high);
    if (logs) {
        low = log10(low);
        high = log10(high);
    }
    double mid = (low + high) / 2.0;
    double half = (high - low) / before * after / 2.0;
    *new_low = logs ? pow(10.0, mid - half) : mid - half;
    *new_high = logs ? pow(10.0, mid + half) : mid + half;
}

}  // namespace

double ZQViewport::mercatorY(double latitude)
{
    if (latitude >= 90.0) return 100000.0;
    if (latitude <= -90.0) return -100000.0;
    return (180.0 / M_PI) * log(tan(M_PI / 4.0 + latitude * M_PI / 360.0));
}

double ZQViewport::mercatorLatitude(double y)
{
    return 2.0 * (atan(exp(y * M_PI / 180.0)) - M_PI / 4.0) * 180.0 / M_PI;
}

void ZQViewport::setScales()
{
    ZqViewport &p = par;
    p.display_width = p.width != 0 ? p.width : QWidget::width();
    p.display_height = p.height != 0 ? p.height : QWidget::height();
    int plot_width = zq_plot_span(p.display_width, p.mleft, p.mright);
    int plot_height = zq_plot_span(p.display_height, p.mbottom, p.mtop);

    if (p.map != ZQ_MAP_NONE) {
        if (p.preserve_xscale && p.previous_display_width != 0)
            p.range *= (double)p.display_width / (double)p.previous_display_width;
        fitCentreNudge(&p);
        // A plot box without area has no aspect; the view waits for one.
        if (plot_width > 0 && plot_height > 0) {
            double aspect = (double)plot_width / (double)plot_height;
            double yspan = p.range / aspect;
            double ycentre = 0.0, xcentre = 0.0;
            if (p.map == ZQ_MAP_GEOG) {
                ycentre = p.latr;
                xcentre = p.lonr;
            } else if (p.map == ZQ_MAP_MERC) {
                ycentre = mercatorY(p.latr);
                xcentre = p.lonr;
            }
            p.ytop = ycentre + yspan / 2.0;
            p.ybottom = ycentre - yspan / 2.0;
            p.xright = xcentre + p.range / 2.0;
            p.xleft = xcentre - p.range / 2.0;
        }
    } else {
        const bool keep_x =
            p.preserve_xscale && p.previous_display_width != 0 && p.previous_display_width != p.display_width;
        const bool keep_y =
            p.preserve_yscale && p.previous_display_height != 0 && p.previous_display_height != p.display_height;
        if (keep_x || keep_y) {
            // The scale kept is the one the old size shows, with bounds, a
            // translation or a gain set since it was last computed.
            const int width = p.display_width, height = p.display_height;
            p.display_width = p.previous_display_width;
            p.display_height = p.previous_display_height;
            translateAndGain();
            p.display_width = width;
            p.display_height = height;
        }
        if (keep_x) {
            int previous_plot = zq_plot_span(p.previous_display_width, p.mleft, p.mright);
            if (previous_plot > 0 && !unset(p.exleft) && !unset(p.exright)) {
                keep_scale(p.xmode == ZQ_AXIS_LOG, p.exleft, p.exright, previous_plot, plot_width, &p.xleft,
                           &p.xright);
                // Made of the view shown: its translation and gain are in
                // these bounds now.
                dropBakedTransform(&p, true, false);
            }
        }
        if (keep_y) {
            int previous_plot = zq_plot_span(p.previous_display_height, p.mbottom, p.mtop);
            if (previous_plot > 0 && !unset(p.eybottom) && !unset(p.eytop)) {
                keep_scale(p.ymode == ZQ_AXIS_LOG, p.eybottom, p.eytop, previous_plot, plot_height, &p.ybottom,
                           &p.ytop);
                dropBakedTransform(&p, false, true);
            }
        }
        if (p.constant_aspect > 0.0 && !unset(p.xleft) && !unset(p.xright) && !unset(p.ybottom) &&
            !unset(p.ytop) && plot_width > 0 && plot_height > 0) {
            double aspect = (double)plot_width / (double)plot_height;
            double yspan = (p.xright - p.xleft) / p.constant_aspect / aspect;
            if (p.center_yscale) {
                double mid = (p.ybottom + p.ytop) / 2.0;
                p.ybottom = mid - yspan / 2.0;
                p.ytop = mid + yspan / 2.0;
            } else {
                p.ytop = p.ybottom + yspan;
            }
        }
    }
    p.previous_display_width = p.display_width;
    p.previous_display_height = p.display_height;

    translateAndGain();

    widen(&p.exleft, &p.exright);
    widen(&p.eybottom, &p.eytop);
}

void ZQViewport::settleView()
{
    if (par.previous_display_width == 0) return;
    setScales();
}

int ZQViewport::translateAndGain()
{
    return translateAndGain(&par);
}

// Scales a pair of bounds by gain about anchor, in log10 on a log axis.
static void gain_about(double anchor, double gain, bool log_axis, double *low, double *high)
{
    if (log_axis) {
        double la = log10(anchor);
        double l = pow(10.0, la - (la - log10(*low)) * gain);
        double h = pow(10.0, la + (log10(*high) - la) * gain);
        *low = l;
        *high = h;
    } else {
        double l = anchor - (anchor - *low) * gain;
        double h = anchor + (*high - anchor) * gain;
        *low = l;
        *high = h;
    }
}

int ZQViewport::translateAndGain(ZqViewport *par, bool with_gain)
{
    int w = zq_plot_span(par->display_width, par->mleft, par->mright);
    int h = zq_plot_span(par->display_height, par->mbottom, par->mtop);
    if (w < 3 || h < 3) return -1;

    // The bounds before the translation and gain.
    double xlo, xhi, ylo, yhi;
    if (par->xmode == ZQ_AXIS_LOG) {
        log_pair(par, 1, "x", par->xleft, par->xright, &xlo, &xhi);
    } else {
        xlo = unset(par->xleft) ? -10.0 : par->xleft;
        xhi = unset(par->xright) ? 10.0 : par->xright;
    }
    if (par->ymode == ZQ_AXIS_LOG) {
        log_pair(par, 2, "y", par->ybottom, par->ytop, &ylo, &yhi);
    } else {
        ylo = unset(par->ybottom) ? -10.0 : par->ybottom;
        yhi = unset(par->ytop) ? 10.0 : par->ytop;
    }

    // The translation in world units (decades on a log axis), measured at
    // the scale of the view it moves: these bounds under the gain. Measured
    // at the scale shown before, it would come out otherwise at the next
    // computation whenever bounds, a range or the gain changed between.
    double x0, x1, xscale, y0, y1, yscale;
    double tx = 0.0, ty = 0.0;
    double a = xlo, b = xhi, c = ylo, d = yhi;
    widen(&a, &b);
    widen(&c, &d);
    if (axis_scale(par->xmode, a, b, &x0, &x1, &xscale))
        tx = par->xtranslate / (double)w / xscale * par->xgain;
    if (axis_scale(par->ymode, c, d, &y0, &y1, &yscale))
        ty = -par->ytranslate / (double)h / yscale * par->ygain;

    if (par->xmode == ZQ_AXIS_LOG) {
        double f = par->xtranslate != 0 ? pow(10.0, tx) : 1.0;
        par->exleft = xlo * f;
        par->exright = xhi * f;
    } else {
        par->exleft = xlo + tx;
        par->exright = xhi + tx;
    }
    if (par->ymode == ZQ_AXIS_LOG) {
        double f = par->ytranslate != 0 ? pow(10.0, ty) : 1.0;
        par->eybottom = ylo * f;
        par->eytop = yhi * f;
    } else {
        par->eybottom = ylo + ty;
        par->eytop = yhi + ty;
    }

    if (with_gain && (par->xgain != 1.0 || par->ygain != 1.0)) {
        // The anchor in the coordinates of the bounds themselves (projected
        // on a map), so that the gain scales the view about that point.
        double ax, ay;
        if (getWcoords(par, par->xgain_anchor, par->ygain_anchor, &ax, &ay, 1, 0) == 0) {
            if (par->xgain != 1.0)
                gain_about(ax, par->xgain, par->xmode == ZQ_AXIS_LOG, &par->exleft, &par->exright);
            if (par->ygain != 1.0)
                gain_about(ay, par->ygain, par->ymode == ZQ_AXIS_LOG, &par->eybottom, &par->eytop);
        }
    }
    return 0;
}

int ZQViewport::getScales(int *w, int *h, double *x0, double *x1, double *xscale, double *y0, double *y1,
                          double *yscale)
{
    return getScales(&par, w, h, x0, x1, xscale, y0, y1, yscale);
}

int ZQViewport::getScales(ZqViewport *par, int *w, int *h, double *x0, double *x1, double *xscale, double *y0,
                          double *y1, double *yscale)
{
    *w = zq_plot_span(par->display_width, par->mleft, par->mright);
    if (*w < 3) return -1;
    *h = zq_plot_span(par->display_height, par->mbottom, par->mtop);
    if (*h < 3) return -1;
    // A scale that cannot be formed is a failure too, so that no caller
    // computes with undefined values.
    if (!axis_scale(par->xmode, par->exleft, par->exright, x0, x1, xscale)) return -1;
    if (!axis_scale(par->ymode, par->eybottom, par->eytop, y0, y1, yscale)) return -1;
    return 0;
}

int ZQViewport::getPcoords(double x, double y, double *px, double *py, int noproject, int noscale)
{
    return getPcoords(&par, x, y, px, py, noproject, noscale);
}

int ZQViewport::getPcoords(ZqViewport *par, double x, double y, double *px, double *py, int noproject, int noscale)
{
    int w = 0, h = 0;
    double x0 = 0, x1 = 0, xscale = 0, y0 = 0, y1 = 0, yscale = 0;
    if (!noscale && getScales(par, &w, &h, &x0, &x1, &xscale, &y0, &y1, &yscale) < 0) return -1;

    double X = x, Y = y;
    if (!noproject) {
        switch (par->map) {
            case ZQ_MAP_MERC:
                Y = mercatorY(y);
                break;
            case ZQ_MAP_GLOBE:
                if (ZQ_latlon2globe(par->latr, par->lonr, y, x, &X, &Y) < 0) return -1;
                break;
            case ZQ_MAP_EDP:
                ZQ_latlon2edp(par->latr, par->lonr, y, x, &X, &Y);
                break;
            default:
                break;
        }
    }
    // A non-positive value on a log axis is taken as a logarithm already.
    if (par->xmode == ZQ_AXIS_LOG && X > 0.0) X = log10(X);
    if (par->ymode == ZQ_AXIS_LOG && Y > 0.0) Y = log10(Y);
    if (!noscale) {
        X = (X - x0) * xscale * w + par->mleft;
        Y = (double)par->mtop + h - (Y - y0) * yscale * h;
    }
    *px = X;
    *py = Y;
    return 0;
}

int ZQViewport::getWcoords(double px, double py, double *x, double *y, int noproject, int noscale)
{
    return getWcoords(&par, px, py, x, y, noproject, noscale);
}

int ZQViewport::getWcoordsOrMiddle(double px, double py, double *x, double *y)
{
    if (getWcoords(&par, px, py, x, y, 0, 0) == 0) return 0;
    // No size yet, so no pixel has a place: the middle of the view the
    // first layout will show (the bounds asked for, or the default span
    // where unset; nothing has moved them by pixels yet). A zoom or a
    // change of projection asked before the window is shown is made about
    // it, never about coordinates no computation set.
    if (par.map == ZQ_MAP_GEOG || par.map == ZQ_MAP_MERC) {
        // The first layout centres such a map on its centre whatever its
        // bounds say (a centre set before it leaves bounds of no span).
        *x = par.lonr;
        *y = par.latr;
        return 0;
    }
    double x0, x1, y0, y1, scale;
    const double xl = unset(par.xleft) ? -10.0 : par.xleft, xr = unset(par.xright) ? 10.0 : par.xright;
    const double yb = unset(par.ybottom) ? -10.0 : par.ybottom, yt = unset(par.ytop) ? 10.0 : par.ytop;
    if (!axis_scale(par.xmode, xl, xr, &x0, &x1, &scale) || !axis_scale(par.ymode, yb, yt, &y0, &y1, &scale))
        return -1;
    double X = 0.5 * (x0 + x1), Y = 0.5 * (y0 + y1);
    if (par.xmode == ZQ_AXIS_LOG) X = pow(10.0, X);
    if (par.ymode == ZQ_AXIS_LOG) Y = pow(10.0, Y);
    return getWcoords(&par, X, Y, x, y, 0, 1);
}

int ZQViewport::getWcoords(ZqViewport *par, double px, double py, double *x, double *y, int noproject, int noscale)
{
    double X = px, Y = py;
    if (!noscale) {
        int w = 0, h = 0;
        double x0 = 0, x1 = 0, xscale = 0, y0 = 0, y1 = 0, yscale = 0;
        if (getScales(par, &w, &h, &x0, &x1, &xscale, &y0, &y1, &yscale) < 0) return -1;
        X = x0 + (px - par->mleft) / w / xscale;
        if (par->xmode == ZQ_AXIS_LOG) X = pow(10.0, X);
        Y = y0 + ((double)par->mtop + h - py) / h / yscale;
        if (par->ymode == ZQ_AXIS_LOG) Y = pow(10.0, Y);
    }
    double wx = X, wy = Y;
    if (!noproject) {
        switch (par->map) {
            case ZQ_MAP_MERC:
                wy = mercatorLatitude(Y);
                break;
            case ZQ_MAP_GLOBE:
                ZQ_globe2latlon(par->latr, par->lonr, X, Y, &wy, &wx);
                break;
            case ZQ_MAP_EDP:
                ZQ_edp2latlon(par->latr, par->lonr, X, Y, &wy, &wx);
                break;
            default:
                break;
        }
    }
    *x = wx;
    *y = wy;
    return 0;
}

void ZQViewport::zoom(double x, double y, double xfactor, double yfactor)
{
    ZqViewport &p = par;
    if (p.map != ZQ_MAP_NONE) {
        p.range *= xfactor;
        if (p.map == ZQ_MAP_MERC) {
            // The point stays where it is on the Mercator plane, whose
            // ordinate is not the latitude; the centre stays a latitude of
            // the earth when zooming out near a pole.
            double Y = mercatorY(y);
            p.latr = mercatorLatitude(Y + xfactor * (mercatorY(p.latr) - Y));
            p.lonr = x + xfactor * (p.lonr - x);
        } else if (p.map == ZQ_MAP_GEOG) {
            // A point drawn past a pole is no place: the zoom is about the
            // pole instead, so that a zoom in keeps the centre on the earth
            // and the opposite zoom takes it back; a zoom out stops the
            // centre at the pole.
            auto on_earth = [](double lat) { return lat > 90.0 ? 90.0 : (lat < -90.0 ? -90.0 : lat); };
            double Y = on_earth(y);
            p.latr = on_earth(Y + xfactor * (p.latr - Y));
            p.lonr = x + xfactor * (p.lonr - x);
        }
        fitCentreNudge(&p);
        return;
    }
    // The point as the view places it (a non-positive value on a log axis
    // is a logarithm already); before any scale exists, the point itself.
    double X = x, Y = y, px, py;
    if (getPcoords(x, y, &px, &py, 0, 0) == 0) {
        double wx, wy;
        if (getWcoords(px, py, &wx, &wy, 1, 0) == 0) {
            X = wx;
            Y = wy;
        }
    }
    double xl, xr, yb, yt;
    view_bounds(&p, &xl, &xr, &yb, &yt);
    zoom_axis(p.xmode == ZQ_AXIS_LOG, X, xl, xr, xfactor, &p.xleft, &p.xright);
    zoom_axis(p.ymode == ZQ_AXIS_LOG, Y, yb, yt, yfactor, &p.ybottom, &p.ytop);
    dropBakedTransform(&p, true, true);
}

// The view as shown (bounds moved by the translation, scaled by the gain)
// was made the bounds of an axis: the translation and gain are in them now,
// and left set they would move and scale the view a second time.
void ZQViewport::dropBakedTransform(ZqViewport *par, bool x, bool y)
{
    if (x) {
        par->xtranslate = 0;
        par->xgain = 1.0;
    }
    if (y) {
        par->ytranslate = 0;
        par->ygain = 1.0;
    }
}

void ZQViewport::center(double x, double y)
{
    ZqViewport &p = par;
    double xl, xr, yb, yt;
    view_bounds(&p, &xl, &xr, &yb, &yt);
    double dx = xr - xl, dy = yt - yb;
    switch (p.map) {
        case ZQ_MAP_EDP:
        case ZQ_MAP_GLOBE:
            setCentre(&p, true, y);
            setCentre(&p, false, x);
            p.xleft = -dx / 2.0;
            p.xright = dx / 2.0;
            p.ybottom = -dy / 2.0;
            p.ytop = dy / 2.0;
            break;
        case ZQ_MAP_MERC:
            setCentre(&p, true, y);
            setCentre(&p, false, x);
            p.xleft = x - dx / 2.0;
            p.xright = x + dx / 2.0;
            p.ybottom = mercatorY(y) - dy / 2.0;
            p.ytop = mercatorY(y) + dy / 2.0;
            break;
        case ZQ_MAP_GEOG:
            setCentre(&p, true, y);
            setCentre(&p, false, x);
            [[fallthrough]];  // the bounds as without a map
        default:
            p.xleft = x - dx / 2.0;
            p.xright = x + dx / 2.0;
            p.ybottom = y - dy / 2.0;
            p.ytop = y + dy / 2.0;
            // A log axis is centred in decades, as it is drawn (half the
            // span below a small value would be below zero).
            if (p.map == ZQ_MAP_NONE) {
                if (p.xmode == ZQ_AXIS_LOG) zoom_axis(true, x, xl, xr, 1.0, &p.xleft, &p.xright, true);
                if (p.ymode == ZQ_AXIS_LOG) zoom_axis(true, y, yb, yt, 1.0, &p.ybottom, &p.ytop, true);
                dropBakedTransform(&p, true, true);
            }
            break;
    }
}

void ZQViewport::limitBB(double *x, double *y)
{
    double limit;
    if (par.map == ZQ_MAP_GLOBE) limit = 90.0;
    else if (par.map == ZQ_MAP_EDP) limit = 180.0;
    else return;
    double r = sqrt(*x * *x + *y * *y);
    if (r > limit) {
        *x *= limit / r;
        *y *= limit / r;
    }
}

QPainterPath *ZQViewport::getWcoordsBB(int steps, int *north, int *south)
{
    ZqViewport &p = par;
    if (p.exleft == p.exright || p.eybottom == p.eytop || steps < 1) return nullptr;
    double dx = (p.exright - p.exleft) / steps;
    double dy = (p.eytop - p.eybottom) / steps;

    QPainterPath *path = new QPainterPath();
    auto add = [&](double X, double Y, bool first) {
        limitBB(&X, &Y);
        double lon = X, lat = Y;
        getWcoords(X, Y, &lon, &lat, 0, 1);
        if (first)
            path->moveTo(lon, lat);
        else
            path->lineTo(lon, lat);
    };
    add(p.exleft, p.eybottom, true);
    for (int i = 1; i <= steps; i++) add(p.exleft + i * dx, p.eybottom, false);
    for (int i = 1; i <= steps; i++) add(p.exright, p.eybottom + i * dy, false);
    for (int i = 1; i <= steps; i++) add(p.exright - i * dx, p.eytop, false);
    for (int i = 1; i <= steps; i++) add(p.exleft, p.eytop - i * dy, false);

    if (north != nullptr) *north = 0;
    if (south != nullptr) *south = 0;
    double xmin = fmin(p.exleft, p.exright), xmax = fmax(p.exleft, p.exright);
    double ymin = fmin(p.eybottom, p.eytop), ymax = fmax(p.eybottom, p.eytop);
    auto inside = [&](double X, double Y) { return X >= xmin && X <= xmax && Y >= ymin && Y <= ymax; };
    double X, Y;
    if (p.map == ZQ_MAP_EDP) {
        ZQ_latlon2edp(p.latr, p.lonr, 90.0, 0.0, &X, &Y);
        if (north != nullptr && inside(X, Y)) *north = 1;
        ZQ_latlon2edp(p.latr, p.lonr, -90.0, 0.0, &X, &Y);
        if (south != nullptr && inside(X, Y)) *south = 1;
    } else if (p.map == ZQ_MAP_GLOBE) {
        if (p.latr < 0.0) {
            if (ZQ_latlon2globe(p.latr, p.lonr, -90.0, 0.0, &X, &Y) == 0 && south != nullptr && inside(X, Y))
                *south = 1;
        } else {
            if (ZQ_latlon2globe(p.latr, p.lonr, 90.0, 0.0, &X, &Y) == 0 && north != nullptr && inside(X, Y))
                *north = 1;
        }
    }
    return path;
}

void ZQViewport::computeMapBB()
{
    ZqViewport &p = par;
    if (p.map == ZQ_MAP_EDP || p.map == ZQ_MAP_GLOBE) {
        ZQ_delbox2llbox(p.latr, p.lonr, p.exleft, p.exright, p.eybottom, p.eytop, p.map == ZQ_MAP_GLOBE ? 1 : 0,
                        &p.map_minlat, &p.map_maxlat, &p.map_minlon, &p.map_maxlon);
    } else {
        p.map_minlat = p.eybottom;
        p.map_maxlat = p.eytop;
        p.map_minlon = p.exleft;
        p.map_maxlon = p.exright;
    }
}

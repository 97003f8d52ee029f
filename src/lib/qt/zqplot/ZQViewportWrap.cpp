// Rings of longitudes and latitudes (coastlines, borders, outlines) for the
// cylindrical maps (merc and geog): unwrapped across the date line, placed
// and repeated every 360 degrees across the view, optionally closed over a
// pole or cut out of the plot box, and built into a path.

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <utility>

#include <QPainterPath>

#include "ZQPolyDraw.h"
#include "ZQViewport.h"
#include "zuerror.h"

namespace {

// Points that stand for pen up (the break marker, values that are not
// finite numbers) keep their place in the ring but take no part in its
// unwrapping and placement.
inline bool is_break(double lon, double lat)
{
    return !(lon < ZQ_VIEWPORT_UNSET) || !(lat < ZQ_VIEWPORT_UNSET) || !std::isfinite(lon) || !std::isfinite(lat);
}

// The multiple of 360 that brings d into [-180, 180], as steps of 360
// would.
double turns(double d)
{
    if (d > 180.0) return ceil((d - 180.0) / 360.0);
    if (d < -180.0) return -ceil((-180.0 - d) / 360.0);
    return 0.0;
}

void shift(int n, double *lon, double *lat, double by)
{
    for (int i = 0; i < n; i++)
        if (!is_break(lon[i], lat[i])) lon[i] += by;
}

}  // namespace

QPainterPath *ZQViewport::wrapLongitudes(ZqViewport *viewport, int n, double *lon, double *lat, int north_cap,
                                         int south_cap, QPainterPath **outline)
{
    if (outline != nullptr) *outline = nullptr;
    if (viewport == nullptr || n <= 0 || lon == nullptr || lat == nullptr) return nullptr;

    // Unwrap: every longitude within 180 degrees of the one before it.
    int first = -1, last = -1;
    double previous = 0.0, minimum = 0.0, maximum = 0.0;
    for (int i = 0; i < n; i++) {
        if (is_break(lon[i], lat[i])) continue;
        if (first < 0) {
            first = i;
            minimum = maximum = previous = lon[i];
        } else {
            lon[i] -= 360.0 * turns(lon[i] - previous);
            previous = lon[i];
            if (lon[i] < minimum) minimum = lon[i];
            if (lon[i] > maximum) maximum = lon[i];
        }
        last = i;
    }
    if (first < 0) return nullptr;

    // A ring whose ends differ after unwrapping goes round a pole; it is
    // walked eastwards.
    bool polar = fabs(lon[last] - lon[first]) > 0.1;
    if (polar && lon[last] < lon[first]) {
        for (int i = 0, j = n - 1; i < j; i++, j--) {
            std::swap(lon[i], lon[j]);
            std::swap(lat[i], lat[j]);
        }
        std::swap(first, last);
        first = n - 1 - first;
        last = n - 1 - last;
    }

    // The leftmost copy whose maximum lies right of the view's left edge
    // (computed at once: the distance may be any number of turns).
    const double left = viewport->exleft, right = viewport->exright;
    if (!std::isfinite(left) || !std::isfinite(right)) return nullptr;
    double k = floor((left - maximum) / 360.0) + 1.0;
    if (!std::isfinite(k)) return nullptr;
    if (k != 0.0) {
        shift(n, lon, lat, 360.0 * k);
        minimum += 360.0 * k;
        maximum += 360.0 * k;
    }

    ZQPolyDraw builder(viewport, 0);
    QPainterPath *path = nullptr;
    const bool cut_out = !polar && north_cap && south_cap;
    if (cut_out) {
        path = new QPainterPath();
        path->addRect(0, 0, zq_plot_span(viewport->display_width, viewport->mleft, viewport->mright),
                      zq_plot_span(viewport->display_height, viewport->mbottom, viewport->mtop));
    }

    // One copy per 360 degrees of the view; more copies than the plot box
    // has pixels would each be narrower than a pixel.
    // A ring around a pole is closed over the pole by every copy on its
    // own: one closure from the last copy back to the first would leave
    // the other copies closed by a line along their ends, and the strip
    // between that line and the closure cancels under odd-even filling.
    const int most = (builder.width > 0 ? builder.width : 1) + 2;
    const bool capped = polar && (north_cap != 0) != (south_cap != 0);
    const double cap = north_cap ? 89.9999 : -89.9999;
    // The outline is built apart only where the fill has lines of its own.
    ZQPolyDraw outline_builder(viewport, 0);
    QPainterPath *ring = nullptr;
    const bool apart = outline != nullptr && (capped || cut_out);
    if (!cut_out && builder.width > 0 && !(360.0 * builder.width / (right - left) >= 1.0)) {
        // The copies lie less than a pixel apart: together they fill the
        // plot box's width between the ring's lowest and highest latitude
        // (or the cap it is closed over), and that band is drawn, at the
        // cost of one copy however far the view is zoomed out.
        double low = 90.0, high = -90.0;
        for (int i = 0; i < n; i++) {
            if (is_break(lon[i], lat[i])) continue;
            low = std::min(low, lat[i]);
            high = std::max(high, lat[i]);
        }
        if (capped) (north_cap ? high : low) = cap;
        if (low > high) return nullptr;
        // A ring of one latitude still leaves its line across the box.
        double x[5] = {left, right, right, left, left};
        double y[5] = {low, low, high, high, low};
        // Its outline is the band's own.
        return builder.addPoints(nullptr, 5, x, y, 1, 0);
    }
    int copies = 0;
    while (left <= maximum && minimum <= right && copies < most) {
        path = builder.addPoints(path, n, lon, lat, 1, cut_out ? 1 : 0);
        if (apart) ring = outline_builder.addPoints(ring, n, lon, lat, 1, 0);
        if (capped) {
            double x[3] = {lon[last], lon[first], lon[first]};
            double y[3] = {cap, cap, lat[first]};
            path = builder.addPoints(path, 3, x, y, 0, 0);
        }
        copies++;
        shift(n, lon, lat, 360.0);
        minimum += 360.0;
        maximum += 360.0;
    }
    if (apart && path != nullptr) {
        if (ring == nullptr) ring = new QPainterPath();
        *outline = ring;
    } else {
        delete ring;
    }
    return path;
}

QPainterPath *ZQViewport::wrapLongitudes(int n, double *lon, double *lat, int north_cap, int south_cap,
                                         QPainterPath **outline)
{
    return wrapLongitudes(&par, n, lon, lat, north_cap, south_cap, outline);
}

QPainterPath *ZQViewport::wrapLongitudes(QPainterPath *path, int north_cap, int south_cap, QPainterPath **outline)
{
    if (outline != nullptr) *outline = nullptr;
    int n = path != nullptr ? path->elementCount() : 0;
    if (n <= 0) return nullptr;
    size_t bytes = (size_t)n * sizeof(double);
    double *lats = (double *)malloc(bytes);
    if (lats == nullptr) zu_die(1, "ZQViewport::wrapLongitudes: malloc (lats,%ld) error.\n", (long)bytes);
    double *lons = (double *)malloc(bytes);
    if (lons == nullptr) zu_die(1, "ZQViewport::wrapLongitudes: malloc (lons,%ld) error.\n", (long)bytes);
    for (int i = 0; i < n; i++) {
        QPainterPath::Element e = path->elementAt(i);
        lons[i] = e.x;
        lats[i] = e.y;
    }
    QPainterPath *result = wrapLongitudes(&par, n, lons, lats, north_cap, south_cap, outline);
    free(lats);
    free(lons);
    return result;
}

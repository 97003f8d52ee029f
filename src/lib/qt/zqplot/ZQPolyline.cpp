/*
 * Keeps a polyline's points in a settings record and draws them through the viewport's projection.
 * Each point-source key (vector, vector2, thistory, qlist, test) has a parser that replaces the
 * record's malloc'd x and y arrays and recomputes the sorted flag. The plpath key instead installs
 * an owned path, which is drawn in place of the points. A keeper copies the points and source
 * names before a configure that sets several keys, so that a refused configure can put them back.
 * draw sets up the pen and brush from the gc list or the colour keys, builds a path for the
 * projection, and paints it inside the plot box.
 */
#include "ZQPolyline.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <QPainter>
#include <string>
#include <vector>

#include "ZQPolyDraw.h"
#include "ZQViewport.h"
#include "ZQ_InProcessAddress.h"
#include "ZQ_PainterSetup.h"
#include "basekit.h"
#include "zuerror.h"
#include "zuhistory.h"
#include "zuvector.h"
#include "zuvector2.h"
#include "ZUConfigure.h"

// Takes ownership of path; the destructor deletes it.
ZQPolylinePath::ZQPolylinePath(QPainterPath *path, int north_cap, int south_cap)
    : path(path), north_cap(north_cap), south_cap(south_cap)
{
}

ZQPolylinePath::~ZQPolylinePath()
{
    // Deleting a null path does nothing, so a wrapper without a path is destroyed without harm.
    delete path;
}

namespace {

// The record given to the configure procedures is the item's par, bound in init by
// setConfigureSpecs, so it can be read as a ZqPolyline.
ZqPolyline *record_of(char *record)
{
    return reinterpret_cast<ZqPolyline *>(record);
}

// Whether the points are in order and plain (see ZqPolyline::sorted).
int points_sorted(const ZqPolyline *p)
{
    const double *x = p->x, *y = p->y;
    const int n = p->npts;
    // No points or a missing array counts as unsorted, so drawing never relies on order for an
    // empty record.
    if (n <= 0 || x == nullptr || y == nullptr) return 0;
    // Starting below every number lets the first x pass the order test; a first x of minus
    // infinity is caught by the final check instead.
    double previous = -HUGE_VAL;
    int plain = 1;
    for (int i = 0; i < n; i++) {
        // Any comparison with NaN is false, so a NaN in x or y clears plain. For example x = {0,
        // 1, 1, 2} stays sorted because equal neighbours pass, while {0, 2, 1} does not.
        const double xv = x[i], yv = y[i];
        // Not an early exit: the loop stays branch-free and fast.
        plain &= xv >= previous && xv < ZQ_VIEWPORT_UNSET && yv > -HUGE_VAL && yv < ZQ_VIEWPORT_UNSET;
        previous = xv;
    }
    // A first x of minus infinity passes xv >= previous against -HUGE_VAL, so it is rejected here;
    // a later one already fails the order test.
    return plain && x[0] > -HUGE_VAL;
}

// Drops the points: arrays freed, count and capacities 0.
void drop_points(ZqPolyline *p)
{
    // Resetting sorted as well keeps the flag from describing points that are gone.
    free(p->x);
    free(p->y);
    p->x = p->y = nullptr;
    p->x_capacity = p->y_capacity = 0;
    p->npts = 0;
    p->sorted = 0;
}

// Takes over two arrays of n points (allocated with malloc).
void take_points(ZqPolyline *p, double *x, double *y, int n)
{
    // The old arrays are freed first and the record then owns x and y, so the caller must not free
    // them. The capacities become n because the arrays hold exactly n points.
    drop_points(p);
    p->x = x;
    p->y = y;
    p->npts = n;
    p->x_capacity = p->y_capacity = n;
    p->sorted = points_sorted(p);
}

void replace_text(char **field, const char *text)
{
    // A null text is stored as an empty copy, so the print procedures always have a string to
    // duplicate.
    char *copy = strdup(text ? text : "");
    if (copy == nullptr) return;  // the old text stays; only printing shows it
    free(*field);
    *field = copy;
}

// A handle, optionally followed by a colon and a column number (0 without
// one). False for a column that is not a decimal number from 0 up: a
// negative one would ask the vectors for every column at once.
bool split_value(const char *value, std::string *handle, int *column)
{
    // Examples: "speed:3" gives handle "speed" and column 3, and "speed" gives column 0. "speed:",
    // "speed:-1", "speed:3x" and a column beyond INT_MAX are refused.
    const char *colon = strchr(value, ':');
    *column = 0;
    if (colon == nullptr) {
        *handle = value;
        return true;
    }
    handle->assign(value, (size_t)(colon - value));
    const char *digits = colon + 1;
    // Checking the first character rejects a sign or a blank that strtol would otherwise accept.
    if (*digits < '0' || *digits > '9') return false;
    char *end = nullptr;
    // errno is cleared so that only this strtol call's range error is seen.
    errno = 0;
    long n = strtol(digits, &end, 10);
    if (*end != '\0' || errno != 0 || n > INT_MAX) return false;
    *column = (int)n;
    return true;
}

int test_get_points(int *n, double **x, double **y)
{
    // The test curve has 1000 points with x from 0 to 9.99 in steps of 0.01. y is 0 up to x = 1
    // and sin(2π(x−1))/x after it, so x = 1.25 gives 1/1.25 = 0.8 and x = 1.5 gives about 0.
    const int count = 1000;
    double *xs = (double *)malloc(count * sizeof(double));
    double *ys = (double *)malloc(count * sizeof(double));
    // If either allocation fails, both are freed (freeing null does nothing) and nothing is handed
    // back.
    if (xs == nullptr || ys == nullptr) {
        free(xs);
        free(ys);
        return -1;
    }
    for (int i = 0; i < count; i++) {
        double v = 0.01 * i;
        xs[i] = v;
        ys[i] = v <= 1.0 ? 0.0 : sin(2.0 * M_PI * (v - 1.0)) / v;
    }
    *n = count;
    *x = xs;
    *y = ys;
    return 0;
}

}  // namespace

// What a failed vector, vector2 or thistory key means to a script, which
// can make none of them: the lines before it name only the missing handle.
static const char kMadeInProcess[] =
    "vector, vector2 and thistory take the name of a vector or history made by code in this process; a script "
    "cannot make one (no function of _zqplot or _xv does)";

int polyline_parse_vector2(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                           void *object)
{
    // A null value, allowed by ZU_CONFIGURE_NULL_OK, leaves the points and names as they are.
    if (value == nullptr) return 0;
    ZqPolyline *p = record_of(record);
    std::string handle;
    int column = 0;
    // A refused column stops before any lookup, so the record is untouched.
    if (!split_value(value, &handle, &column)) {
        zu_register_error(0, "polyline_parse_vector2: Bad component number in '%s'.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    int count = 0, ncols = 0;
    // The record's own arrays and capacities are passed by address, so the call fills them in
    // place. npts, the name and the sorted flag are set only after it succeeds.
    if (zuvector2_get_points(handle.c_str(), column, &count, &ncols, &p->x, &p->x_capacity, &p->y, &p->y_capacity,
                             nullptr) < 0) {
        zu_register_error(0, "polyline_parse_vector2: zuvector2_get_points(%s) error.", ZU_ShownValue(handle.c_str()).c_str());
        zu_register_error(0, "polyline_parse_vector2: %s\n", kMadeInProcess);
        // A failure after the arrays were touched may have released or
        // overwritten them; then no points are left, rather than wrong ones.
        if (p->x == nullptr || p->y == nullptr || p->x_capacity < p->npts || p->y_capacity < p->npts) {
            p->npts = 0;
            if (p->x == nullptr) p->x_capacity = 0;
            if (p->y == nullptr) p->y_capacity = 0;
        }
        // Sorted is recomputed for whatever points remain after the failure.
        p->sorted = points_sorted(p);
        return -1;
    }
    // The whole value is kept, column included, so printing gives back "handle:column".
    replace_text(&p->vector, value);
    p->npts = count;
    p->sorted = points_sorted(p);
    return 0;
}

int polyline_parse_vector(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                          void *object)
{
    if (value == nullptr) return 0;
    ZqPolyline *p = record_of(record);
    std::string handle;
    int column = 0;
    if (!split_value(value, &handle, &column)) {
        zu_register_error(0, "polyline_parse_vector: Bad component number in '%s'.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    // The mark lets the complaint from the failed zuvector lookup be dropped when the handle turns
    // out to name a vector2.
    const long mark = log_queue_mark();
    if (zuvector_get_vector(handle.c_str()) == nullptr) {
        if (zuvector2_get_vector(handle.c_str()) != nullptr) {
            log_flush_to_queue_mark(mark);
            // The full value is passed on, so the vector2 parser splits the same handle and column
            // again.
            return polyline_parse_vector2(spec, data, value, record, offset, object);
        }
        zu_register_error(0, "polyline_parse_vector: Cannot find zuvector or zuvector2 corresponding to handle '%s'.",
                          ZU_ShownValue(value).c_str());
        zu_register_error(0, "polyline_parse_vector: %s\n", kMadeInProcess);
        return -1;
    }
    // iy carries the column into the call, which may change it; it is not read afterwards.
    int count = 0, iy = column;
    double *x = nullptr, *y = nullptr;
    // On failure the record keeps its previous points and name.
    if (zuvector_get_points(handle.c_str(), &count, &iy, &x, &y, nullptr) < 0) {
        zu_register_error(0, "polyline_parse_vector: zuvector_get_points(%s) error.", ZU_ShownValue(handle.c_str()).c_str());
        return -1;
    }
    replace_text(&p->vector, value);
    // The record takes over the arrays the call filled and frees its old ones.
    take_points(p, x, y, count);
    return 0;
}

int polyline_parse_thistory(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                            void *object)
{
    if (value == nullptr) return 0;
    ZqPolyline *p = record_of(record);
    int count = 0;
    double *x = nullptr, *y = nullptr;
    // A thistory value is a whole handle, with no column part.
    if (zuhistory_get_points(value, &count, &x, &y) < 0) {
        zu_register_error(0, "polyline_parse_thistory: zuhistory_get_points(%s) error.", ZU_ShownValue(value).c_str());
        zu_register_error(0, "polyline_parse_thistory: %s\n", kMadeInProcess);
        return -1;
    }
    replace_text(&p->thistory, value);
    take_points(p, x, y, count);
    return 0;
}

int polyline_parse_qlist(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                         void *object)
{
    if (value == nullptr) return 0;
    // Only an address vouched for by in-process code is read as a list; a script's text is refused
    // before the cast below.
    if (!ZQ_InProcessAddress::vouched(value)) {
        zu_register_error(0, "polyline_parse_qlist: qlist takes a point list from code in this process, not a "
                             "text.\n");
        return -1;
    }
    ZqPolyline *p = record_of(record);
    const QList<ZQ_XY> *list = reinterpret_cast<const QList<ZQ_XY> *>(value);
    // The points are dropped before the copy, so an empty list or a failed allocation leaves none,
    // while the vector and thistory names stay.
    drop_points(p);
    int n = list->size();
    if (n == 0) return 0;
    // The points are copied into malloc'd arrays, so drop_points and the destructor free them like
    // those of any other source.
    double *x = (double *)calloc((size_t)n, sizeof(double));
    double *y = (double *)calloc((size_t)n, sizeof(double));
    if (x == nullptr || y == nullptr) {
        free(x);
        free(y);
        return -1;
    }
    for (int i = 0; i < n; i++) {
        x[i] = list->at(i).x;
        y[i] = list->at(i).y;
    }
    take_points(p, x, y, n);
    return 0;
}

int polyline_parse_plpath(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                          void *object)
{
    // A null value is allowed here and removes the current path.
    if (value != nullptr && !ZQ_InProcessAddress::vouched(value)) {
        zu_register_error(0, "polyline_parse_plpath: plpath takes a path from code in this process, not a text.\n");
        return -1;
    }
    ZqPolyline *p = record_of(record);
    ZQPolylinePath *path = reinterpret_cast<ZQPolylinePath *>(value);
    // The path it holds already, handed over again, stays.
    if (path != nullptr && path == p->path) return 0;
    // The record owns its path, so the old one is deleted before any replacement.
    delete p->path;
    p->path = nullptr;
    if (path != nullptr) {
        p->path = path;
        // Dropping the points leaves the path as the only thing drawn; the names of earlier
        // sources are kept.
        drop_points(p);
    }
    return 0;
}

int polyline_parse_test(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                        void *object)
{
    // Any non-null value loads the test curve, whatever its text.
    if (value == nullptr) return 0;
    ZqPolyline *p = record_of(record);
    int n = 0;
    double *x = nullptr, *y = nullptr;
    if (test_get_points(&n, &x, &y) < 0) {
        zu_register_error(0, "polyline_parse_test: test_get_points() error.\n");
        return -1;
    }
    take_points(p, x, y, n);
    return 0;
}

char *polyline_print_vector(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object)
{
    ZqPolyline *p = record_of(record);
    // The caller gets its own copy to free, and an unset name prints as empty.
    return strdup(p->vector ? p->vector : "");
}

char *polyline_print_thistory(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object)
{
    ZqPolyline *p = record_of(record);
    return strdup(p->thistory ? p->thistory : "");
}

char *polyline_print_test(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object)
{
    // This always prints "test", whether or not the curve was loaded.
    return strdup("test");
}

namespace {

// The points and the names they came by, kept while a configure that sets
// other keys too is under way.
struct KeptPoints {
    // The vectors copy the points, so the kept set shares nothing with the record's malloc'd
    // arrays.
    std::vector<double> x, y;
    int sorted = 0;
    char *vector = nullptr;
    char *thistory = nullptr;
};

char *copy_or_null(const char *text)
{
    return text != nullptr ? strdup(text) : nullptr;
}

// Copies the points and makes owned copies of both source names; the record itself is not changed.
void *keep_points(ZU_ConfigureSpec *, char *record, void *)
{
    ZqPolyline *p = record_of(record);
    KeptPoints *k = new KeptPoints();
    if (p->npts > 0 && p->x != nullptr && p->y != nullptr) {
        k->x.assign(p->x, p->x + p->npts);
        k->y.assign(p->y, p->y + p->npts);
    }
    k->sorted = p->sorted;
    k->vector = copy_or_null(p->vector);
    k->thistory = copy_or_null(p->thistory);
    return k;
}

void restore_points(ZU_ConfigureSpec *, char *record, void *, void *saved)
{
    ZqPolyline *p = record_of(record);
    KeptPoints *k = static_cast<KeptPoints *>(saved);
    // The points set by the refused configure are freed first. The copy then goes back into new
    // malloc'd arrays, and take_points recomputes sorted; if allocation fails, the record is left
    // with no points.
    drop_points(p);
    const size_t n = k->x.size();
    if (n > 0) {
        double *x = (double *)malloc(n * sizeof(double));
        double *y = (double *)malloc(n * sizeof(double));
        if (x != nullptr && y != nullptr) {
            memcpy(x, k->x.data(), n * sizeof(double));
            memcpy(y, k->y.data(), n * sizeof(double));
            take_points(p, x, y, (int)n);
        } else {
            free(x);
            free(y);
        }
    }
    free(p->vector);
    free(p->thistory);
    // The kept names are handed over rather than copied, so k must not free them afterwards.
    p->vector = k->vector;
    p->thistory = k->thistory;
    delete k;
}

// Frees a kept copy that is not put back, including both names.
void drop_kept_points(ZU_ConfigureSpec *, void *saved)
{
    KeptPoints *k = static_cast<KeptPoints *>(saved);
    free(k->vector);
    free(k->thistory);
    delete k;
}

// A copy costs what reading the points does: kept only when the
// configure sets other keys too.
const ZU_Keeper points_keeper = {-1, 0, keep_points, restore_points, drop_kept_points, 1};

}  // namespace

// Each custom option pairs a key with its parse and print procedure; plpath and qlist have no
// print procedure.
static ZU_CustomOption vectorOption = {polyline_parse_vector, polyline_print_vector, nullptr};
// vector2 prints through the vector printer because both store into the same name field.
static ZU_CustomOption vector2Option = {polyline_parse_vector2, polyline_print_vector, nullptr};
static ZU_CustomOption thistoryOption = {polyline_parse_thistory, polyline_print_thistory, nullptr};
static ZU_CustomOption plpathOption = {polyline_parse_plpath, nullptr, nullptr};
static ZU_CustomOption qlistOption = {polyline_parse_qlist, nullptr, nullptr};
static ZU_CustomOption testOption = {polyline_parse_test, polyline_print_test, nullptr};

// The byte offset of a field in the record, used by the plain color and int keys. Custom keys take
// 0 because their procedures reach the record themselves.
#define OFF(field) ((int)offsetof(ZqPolyline, field))

ZU_ConfigureSpec ZQPolyline::configSpecs[] = {
    {"custom", "vector", nullptr, 0, ZU_CONFIGURE_NULL_OK, &vectorOption},
    {"custom", "vector2", nullptr, 0, ZU_CONFIGURE_NULL_OK, &vector2Option},
    {"custom", "thistory", nullptr, 0, ZU_CONFIGURE_NULL_OK, &thistoryOption},
    {"custom", "plpath", nullptr, 0, ZU_CONFIGURE_NULL_OK, &plpathOption},
    {"custom", "qlist", nullptr, 0, ZU_CONFIGURE_NULL_OK, &qlistOption},
    {"custom", "test", nullptr, 0, ZU_CONFIGURE_NULL_OK, &testOption},
    {"color", "color_fill", nullptr, OFF(color_fill), 0, nullptr},
    {"color", "color_outline", nullptr, OFF(color_outline), 0, nullptr},
    {"color", "fill_black", "black", OFF(fill_black), 0, nullptr},
    {"int", "linewidth", "1", OFF(linewidth), 0, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

ZQPolyline::ZQPolyline(ZQViewport *viewport) : ZQViewportItem(viewport, nullptr, "ZQPolyline", 1), ZQConfigure()
{
    init();
}

ZQPolyline::~ZQPolyline()
{
    // Frees everything the record owns; gc is a QList value and needs nothing.
    free(par.x);
    free(par.y);
    free(par.vector);
    free(par.thistory);
    delete par.path;
}

void ZQPolyline::init()
{
    // The pen style has no key, so it is set here. setConfigureSpecs binds the table to par, with
    // this item as the object.
    par.pen_style = Qt::SolidLine;
    setConfigureSpecs(configSpecs, (char *)&par, "ZQPolyline", (void *)this, 1);
    // Each point-source key gets the points keeper; plpath has none.
    for (const char *key : {"vector", "vector2", "thistory", "qlist", "test"}) addKeeper(key, &points_keeper);
}

void ZQPolyline::setGc(QList<ZqGraphicsContextItem> list)
{
    // The list is stored by value in the record and does not trigger a redraw.
    par.gc = list;
}

int ZQPolyline::drawViewportItem(QPainter *painter)
{
    return draw(painter);
}

void ZQPolyline::setVisibility()
{
}

int ZQPolyline::draw(QPainter *painter)
{
    ZQViewport *vp = viewport;
    // Without a viewport or a painter there is nothing to draw, and 0 says so.
    if (vp == nullptr || painter == nullptr) return 0;
    // With neither points nor a path, nothing is drawn.
    if (par.npts < 1 && par.path == nullptr) return 0;
    int w, h;
    double x0, x1, xs, y0, y1, ys;
    // w and h, the plot box size used for clipping below, come from getScales; if the call fails,
    // drawing is skipped.
    if (vp->getScales(&w, &h, &x0, &x1, &xs, &y0, &y1, &ys) < 0) return 0;

    // The pen and brush first: they decide whether there is anything to
    // draw, and how the path may be built.
    if (!par.gc.isEmpty()) {
        QPen pen;
        QBrush brush;
        // A coding that cannot give a value (an input that is not a number)
        // ends this drawing, not the process.
        try {
            // If either call throws a C string, the message is reported and nothing is drawn.
            ZQGraphicsContext::makeGcPenBrush(&par.gc, &pen, &brush);
            ZQGraphicsContext::drawGcPainter(&par.gc, &pen, &brush, painter);
        } catch (const char *what) {
            zu_complain(0, "ZQPolyline::draw: %s\n", what);
            return 0;
        }
    } else {
        // A fill colour is optional, but without an outline colour nothing is drawn, not even the
        // fill.
        if (par.color_fill.color.isValid()) ZQ_setup_fill(painter, &par.color_fill);
        if (!par.color_outline.color.isValid()) return 0;
        ZQ_setup_line(painter, &par.color_outline, par.linewidth, par.pen_style, -1);
    }
    // A thin solid outline without fill may be built with its pixel
    // columns merged (see ZQPolyDraw).
    const QPen &pen = painter->pen();
    int merge = 0;
    // Merging needs no brush, a solid pen and a width of at most 1. It is 2 when antialiasing is
    // on and 1 otherwise.
    if (painter->brush().style() == Qt::NoBrush && pen.style() == Qt::SolidLine && pen.widthF() <= 1.0)
        merge = painter->testRenderHint(QPainter::Antialiasing) ? 2 : 1;

    ZqViewport *record = &vp->par;
    // Mercator and geographic maps wrap longitudes; every other projection goes through
    // ZQPolyDraw.
    const bool cylindrical = record->map == ZQ_MAP_MERC || record->map == ZQ_MAP_GEOG;
    QPainterPath *path = nullptr;
    // Where the fill is closed by lines of its own (along a pole, the plot
    // box around a ring cut out of it), the pen draws the ring alone.
    QPainterPath *outline = nullptr;
    if (par.path != nullptr) {
        if (cylindrical) {
            // wrapLongitudes may also return a separate outline for the pen to draw.
            path = vp->wrapLongitudes(par.path->path, par.path->north_cap, par.path->south_cap, &outline);
        } else if (par.path->path != nullptr) {
            // The held path goes through ZQPolyDraw into a fresh path; if addPoints returns null,
            // the fresh one is deleted here.
            ZQPolyDraw builder(record, 0);
            QPainterPath *fresh = new QPainterPath();
            path = builder.addPoints(fresh, par.path->path, 0, 0);
            if (path == nullptr) delete fresh;
        }
    } else if (cylindrical) {
        // Points on a cylindrical map are wrapped with neither pole cap.
        path = vp->wrapLongitudes(par.npts, par.x, par.y, 0, 0);
    } else {
        ZQPolyDraw builder(record, 0);
        builder.merge_columns = merge;
        if (merge) {
            // A dense trace goes straight to column spans, with no path.
            painter->translate(record->mleft, record->mtop);
            painter->setClipRect(QRectF(0, 0, w, h), Qt::ReplaceClip);
            int drawn = builder.drawDenseColumns(painter, par.npts, par.x, par.y, par.sorted);
            painter->translate(-record->mleft, -record->mtop);
            if (drawn) return 1;
        }
        QPainterPath *fresh = new QPainterPath();
        // Room for every point, or for a few per pixel column when merged.
        fresh->reserve(merge && par.npts > 8 * w + 16 ? 8 * w + 16 : par.npts + 1);
        path = builder.addPoints(fresh, par.npts, par.x, par.y, 0, 0);
    }
    // If no path was built, nothing is drawn.
    if (path == nullptr) return 0;

    painter->translate(record->mleft, record->mtop);
    painter->setClipRect(QRectF(0, 0, w, h), Qt::ReplaceClip);
    // Path coordinates are relative to the plot box, so the painter is moved by the margins and
    // clipped to w by h, then moved back.
    ZQ_draw_path(painter, *path, outline);
    painter->translate(-record->mleft, -record->mtop);
    // Both paths are owned here; outline may be null.
    delete path;
    delete outline;

    // On a globe map with fill_black set, a 361-point circle of radius 180/π is drawn with that
    // fill, and its last point repeats the first to close it.
    if (record->map == ZQ_MAP_GLOBE && par.fill_black.color.isValid()) {
        ZQ_setup_fill(painter, &par.fill_black);
        const double r = 180.0 / M_PI;
        double cx[361], cy[361];
        for (int i = 0; i < 360; i++) {
            double theta = i * M_PI / 180.0;
            cx[i] = r * sin(theta);
            cy[i] = r * cos(theta);
        }
        cx[360] = cx[0];
        cy[360] = cy[0];
        painter->setOpacity(1.0);
        // The disc is in projected units already.
        vp->polyDraw(painter, 361, cx, cy, 2, 0, 1);
    }
    return 1;
}

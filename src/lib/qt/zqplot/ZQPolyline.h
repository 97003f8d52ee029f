// The polyline plot item: one line or filled shape from a list of points in
// world coordinates (longitude and latitude on maps). The points come from
// one source at a time, chosen by a settings key: a vector or time-sampled
// vector handle ("vector", "vector2"), a history handle ("thistory"), a
// list of points or a ready-made path handed over by code in the same
// process ("qlist", "plpath"), or a built-in test curve ("test"). While a
// path is set it is drawn instead of the points.
//
// Drawing follows the viewport's projection: azimuthal maps bend and clip
// the line, Mercator and geographic maps repeat it every 360 degrees of
// longitude across the view. Styles come from the colour keys, or from a
// graphics-context list (setGc) when one is given.
//
// Configuring a polyline does not redraw it: whoever configures it marks
// its layer stale and updates the viewport. Qt thread only.
#ifndef ZQPLOT_ZQPOLYLINE_H
#define ZQPLOT_ZQPOLYLINE_H

#include <QList>
#include <QPainterPath>

#include "ZQConfigure.h"
#include "ZQGraphicsContext.h"
#include "ZQViewportItem.h"
#include "ZQ_Color.h"

class QPainter;
class ZQViewport;

// One point of a point list handed over through "qlist".
struct ZQ_XY {
    double x;
    double y;
};

// A path handed over through "plpath", with the two options of the
// longitude wrap (closing the ring over the north or the south pole, or,
// with both, cutting it out of the plot box). The polyline that takes it
// deletes it, and with it the path.
class ZQPolylinePath {
  public:
    explicit ZQPolylinePath(QPainterPath *path = nullptr, int north_cap = 0, int south_cap = 0);
    ~ZQPolylinePath();
    ZQPolylinePath(const ZQPolylinePath &) = delete;
    ZQPolylinePath &operator=(const ZQPolylinePath &) = delete;

    QPainterPath *path;  // owned
    int north_cap;
    int south_cap;
};

// Settings record of a polyline. The two capacities always describe the
// arrays x and y hold (0 when an array is null).
struct ZqPolyline {
    int linewidth = 0;   // "linewidth", pixels
    int pen_style = 0;   // Qt pen style; solid from construction
    int npts = 0;
    double *x = nullptr;  // owned (malloc)
    double *y = nullptr;  // owned (malloc)
    int x_capacity = 0;
    int y_capacity = 0;
    // 1 when x never decreases and every coordinate is a finite number
    // below the break marker (as most traces are); found whenever the
    // points change, so that drawing may search the points in view.
    int sorted = 0;
    char *vector = nullptr;    // last value taken by "vector" or "vector2" (owned)
    char *thistory = nullptr;  // last handle taken by "thistory" (owned)
    ZQPolylinePath *path = nullptr;  // owned; drawn instead of the points
    ZQ_Color color_fill;             // "color_fill": no colour, not filled
    ZQ_Color color_outline;          // "color_outline": no colour, nothing drawn
    ZQ_Color fill_black;             // "fill_black": plot box outside a globe
    QList<ZqGraphicsContextItem> gc;  // used instead of the colours when not empty
};

class ZQPolyline final : public ZQViewportItem, public ZQConfigure {
  public:
    explicit ZQPolyline(ZQViewport *viewport);
    ~ZQPolyline();
    ZQPolyline(const ZQPolyline &) = delete;
    ZQPolyline &operator=(const ZQPolyline &) = delete;

    void init();
    // Replaces the graphics-context list by a copy of list; no redraw.
    void setGc(QList<ZqGraphicsContextItem> list);
    // 1 when drawn, 0 otherwise.
    int draw(QPainter *painter);

    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    static ZU_ConfigureSpec configSpecs[];

    ZqPolyline par;
};

// The custom settings procedures of the polyline table.
int polyline_parse_vector(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                          void *object);
int polyline_parse_vector2(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                           void *object);
int polyline_parse_thistory(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                            void *object);
int polyline_parse_plpath(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                          void *object);
int polyline_parse_qlist(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                         void *object);
int polyline_parse_test(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                        void *object);
char *polyline_print_vector(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object);
char *polyline_print_thistory(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object);
char *polyline_print_test(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object);

#endif

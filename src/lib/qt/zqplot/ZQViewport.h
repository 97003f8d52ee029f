// The drawing surface of the plotting library: a widget with world and pixel
// coordinates (linear, logarithmic and time axes, four map projections), an
// ordered display list of items painted bottom to top, shared off-screen
// layers, a settings table and paint and input callbacks.
//
// Created, configured, painted and destroyed in the graphics server's Qt
// thread only; nothing here is locked.
#ifndef ZQPLOT_ZQVIEWPORT_H
#define ZQPLOT_ZQVIEWPORT_H

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <limits.h>

#include <functional>
#include <memory>
#include <vector>

#include "ZQConfigure.h"
#include "ZQEvent.h"
#include "ZQViewportItem.h"
#include "ZQ_Projection.h"

class QGridLayout;
class QKeyEvent;
class QMouseEvent;
class QPainterPath;
class QResizeEvent;
class QRubberBand;
class QWheelEvent;
class ZQEvent;
class ZQLogo;

// The value of a bound that is not set.
#define ZQ_VIEWPORT_UNSET 2e30
// A map span (degrees) below the least leaves pixels of the widest drawing
// without coordinates of their own, and a span shrunk to nothing cannot be
// zoomed out of again; above the most, the view's bounds would reach the
// value that marks a bound unset.
#define ZQ_VIEWPORT_RANGE_LEAST 1e-7
#define ZQ_VIEWPORT_RANGE_MOST 1e29
// A plain axis spans at least this much of the larger of its bounds (on a
// log axis: of the larger of their logarithms, or of one decade): a
// narrower view gives its pixels no coordinates of their own, and bounds
// that fall together cannot be zoomed out of again. Its bounds stay within
// ZQ_VIEWPORT_RANGE_MOST of zero (below the value that marks a bound
// unset), and a log axis's within ZQ_VIEWPORT_DECADES_MOST decades of one
// and below ZQ_VIEWPORT_RANGE_MOST.
#define ZQ_VIEWPORT_SPAN_RELATIVE_LEAST 1e-11
#define ZQ_VIEWPORT_SPAN_LEAST 1e-290
#define ZQ_VIEWPORT_DECADES_MOST 300.0
// Whatever a script sets, a plain axis spans at least this much of its
// larger bound (its larger logarithm on a log axis): some units of the
// last place, so that its corners read back the bounds set.
#define ZQ_VIEWPORT_SPAN_RESOLVED 1e-14
// The largest fixed drawing width or height (pixels): no window, pixmap or
// printed widget is larger, and the map layers draw the whole width.
#define ZQ_VIEWPORT_SIZE_MOST 32767

enum { ZQ_AXIS_LIN = 0, ZQ_AXIS_LOG = 1, ZQ_AXIS_TIME = 2 };
enum { ZQ_MAP_NONE = 0, ZQ_MAP_EDP = 1, ZQ_MAP_GLOBE = 2, ZQ_MAP_MERC = 3, ZQ_MAP_GEOG = 4 };

// A paint callback, called as (user1, state, resize event, user2) after a
// paint pass: state 8 after a resize, 9 after an ordinary paint.
struct ZqViewportPaintCallback {
    std::function<void(void *, int, QResizeEvent *, void *)> callback;
    void *user1 = nullptr;
    void *user2 = nullptr;
    int state = 0;  // 0 idle, 8 resized since the last callback pass, 9 painted
};

// An input callback, called as (user1, event, user2). The event is made
// anew for every call and belongs to the callback, which deletes it.
struct ZqViewportEventCallback {
    std::function<void(void *, ZQEvent *, void *)> callback;
    void *user1 = nullptr;
    void *user2 = nullptr;
};

// The plot box's width or height: the display size less its two margins,
// worked out past the ints (a margin may be as large as an int) and
// brought back into them.
inline int zq_plot_span(int display, int margin_a, int margin_b)
{
    const long long span = (long long)display - margin_a - margin_b;
    return span > INT_MAX ? INT_MAX : span < -INT_MAX ? -INT_MAX : (int)span;
}

struct ZqViewport;
// The plot box in widget pixels; its far edges kept within the ints, and
// no size below 0.
QRect zq_plot_box(const ZqViewport &par);

// The settings record of a viewport, with its other state. Keys of the
// settings table write the fields named after them.
struct ZqViewport {
    int display_width = 0;   // drawing area used by the last scale computation
    int display_height = 0;
    int width = 0;           // "width": fixed drawing width; 0 follows the widget
    int height = 0;
    int previous_display_width = 0;  // at the previous scale computation; 0 none yet
    int previous_display_height = 0;
    int mleft = 0;  // margins around the plot box, pixels
    int mright = 0;
    int mbottom = 0;
    int mtop = 0;
    double opacity = 0.0;  // of the two fill colours
    int preserve_xscale = 0;
    int preserve_yscale = 0;
    int center_yscale = 0;
    double constant_aspect = 0.0;
    // Effective bounds: what the plot box shows (base bounds after
    // translation and gain).
    double exleft = 0.0;
    double exright = 0.0;
    double eybottom = 0.0;
    double eytop = 0.0;
    // Base bounds; for a Mercator map ybottom and ytop hold Mercator y.
    double xleft = 0.0;
    double xright = 0.0;
    double ybottom = 0.0;
    double ytop = 0.0;
    int xtranslate = 0;  // pixels
    int ytranslate = 0;
    int xgain_anchor = 0;  // pixel position of the gain anchor
    int ygain_anchor = 0;
    double xgain = 0.0;
    double ygain = 0.0;
    int xmode = 0;  // ZQ_AXIS_*
    int ymode = 0;
    int map = 0;    // ZQ_MAP_*
    double latr = 0.0;  // projection centre
    double lonr = 0.0;
    double range = 0.0;  // x span of a map view, projected degrees
    double latl = 0.0;   // second reference point for map layers; below -90 unset
    double lonl = 0.0;
    // A centre given by a script or by center() is stored a little off
    // what was asked (centreNudge): the value asked and the value stored,
    // so that the offset can shrink with the range while the centre is
    // still the one stored.
    double latr_asked = 0.0, latr_stored = 0.0;
    double lonr_asked = 0.0, lonr_stored = 0.0;
    // Latitude and longitude box of the view (computeMapBB).
    double map_minlat = 0.0;
    double map_maxlat = 0.0;
    double map_minlon = 0.0;
    double map_maxlon = 0.0;
    int interaction_state = 0;  // built-in mouse interaction
    QPointF first_position;     // pixel position of the press of a pan or box zoom
    QPointF second_position;    // world position under the press of a pan
    QPointF press_centre;       // a map's centre (lon, lat) at the press of a pan
    QPoint press_translation;   // the translation at the press of a pan, which the pan adds to
    ZQ_Drag drag{};             // the drag of an edp or globe map under way
    QRubberBand *rubber_band = nullptr;
    ZQLogo *logo_item = nullptr;
    QResizeEvent *resize_event = nullptr;  // copy of the last resize, for the paint callbacks
    int move_pending = 0;
    int wheel_pending = 0;
    int default_event_interaction = 0;
    QWidget *parent = nullptr;
    int logo = 0;  // the first large enough paint makes the logo
    ZQViewportItem *grabbed_item = nullptr;
    QGridLayout *grid_layout = nullptr;         // holds the widgets of registered items
    QGridLayout *parent_grid_layout = nullptr;  // set on the parent when filling it
    int debug = 0;       // paint traces to standard output when above 0
    int print_mode = 0;  // 1 while the graphics server prints the viewport
    QString name;        // "vp%4.4d"
    ZQ_Color fill;        // plot box
    ZQ_Color fill_frame;  // whole drawing area
    QList<ZQViewportItem *> display_list;
    QList<ZqViewportPaintCallback> paint_callbacks;
    QList<ZqViewportEventCallback> event_callbacks;
    // Axes (bit 1 x, bit 2 y) whose log bounds were replaced and reported,
    // so that the report is made once until the bounds are sound again.
    int log_clamped = 0;
};

// The numbers of a viewport record that make its view. A setting whose
// result leaves one of them (or the span of a pair of bounds) not finite
// would leave nothing to draw, and the longitude wrapping of the drawers
// could not place a view at infinity: such a setting is refused and the
// view it found is put back.
struct ZqViewportView {
    double exleft, exright, eybottom, eytop;
    double xleft, xright, ybottom, ytop;
    double xgain, ygain;
    double latr, lonr, range, latl, lonl;
    double latr_asked, latr_stored, lonr_asked, lonr_stored;
    double constant_aspect, opacity;
    int xtranslate, ytranslate, map, xmode, ymode;
    // The sizes the scales were last made for: a view put back is put back
    // with them, so that a resize its scales did not take in yet is taken
    // in at the next paint (a view made as the next paint will make it
    // takes a resize in early).
    int display_width, display_height, previous_display_width, previous_display_height;
};

class ZQViewport : public QWidget, public ZQViewportItem, public ZQConfigure {
    Q_OBJECT

  public:
    // With fill_parent a grid layout on the parent makes the viewport fill
    // it; with logo the first paint of a large enough widget adds the logo.
    ZQViewport(QWidget *parent, int fill_parent, int logo);
    // Detaches every item that names the viewport: the registry forgets
    // them, items owned by a handle and the viewport's own layers and logo
    // are destroyed, the others keep a null viewport.
    ~ZQViewport() override;

    void init();
    void setDefaultCursor();
    void grabEventStream(ZQViewportItem *item);
    void ungrabEventStream();

    // The display list. Items never edit it directly.
    void registerItem(ZQViewportItem *item);
    void deregisterItem(ZQViewportItem *item);
    void removeItem(ZQViewportItem *item);
    void moveItemToTop(ZQViewportItem *item);
    void moveItemToBottom(ZQViewportItem *item);
    void moveItemAfter(ZQViewportItem *item, ZQViewportItem *reference);
    void addItemAfter(ZQViewportItem *item, ZQViewportItem *reference);
    bool holdsItem(ZQViewportItem *item);
    // Marks the layer of every display-list item stale.
    void setStale();

    void setPaintCallback(std::function<void(void *, int, QResizeEvent *, void *)> callback, void *user1,
                          void *user2);
    // Removes every record whose callable wraps the same plain function
    // (callables of other kinds cannot be compared and are never removed).
    void removePaintCallback(std::function<void(void *, int, QResizeEvent *, void *)> callback);
    void setEventCallback(std::function<void(void *, ZQEvent *, void *)> callback, void *user1, void *user2);
    void paintCallback();

    void showDisplayList();
    QRectF boundingRect();

    // The viewport as a display-list item: its background fills.
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    // Scales and coordinates. The static forms work on a record alone.
    void setScales();
    // The view as the next paint will show it, for a change of the view
    // (zoom, centre, an applied translation) asked before that paint:
    // bounds, a centre or range, a translation or gain set since the last
    // paint are taken in. Nothing before a first paint, whose size the
    // view keeps; the bounds asked for stand as they are until then.
    void settleView();
    int translateAndGain();
    // Without the gain: the bounds moved by the translation alone (a map's
    // centre follows them while its gain stays).
    static int translateAndGain(ZqViewport *par, bool with_gain = true);
    static void dropBakedTransform(ZqViewport *par, bool x, bool y);
    int getScales(int *w, int *h, double *x0, double *x1, double *xscale, double *y0, double *y1, double *yscale);
    static int getScales(ZqViewport *par, int *w, int *h, double *x0, double *x1, double *xscale, double *y0,
                         double *y1, double *yscale);
    int getPcoords(double x, double y, double *px, double *py, int noproject, int noscale);
    static int getPcoords(ZqViewport *par, double x, double y, double *px, double *py, int noproject,
                          int noscale);
    int getWcoords(double px, double py, double *x, double *y, int noproject, int noscale);
    static int getWcoords(ZqViewport *par, double px, double py, double *x, double *y, int noproject,
                          int noscale);
    // The world coordinates under the pixel (px, py); before the viewport
    // has a size (its first layout), those at the middle of its view.
    int getWcoordsOrMiddle(double px, double py, double *x, double *y);
    void zoom(double x, double y, double xfactor, double yfactor);
    void center(double x, double y);
    void limitBB(double *x, double *y);
    QPainterPath *getWcoordsBB(int steps, int *north, int *south);
    void computeMapBB();

    static ZqViewportView saveView(const ZqViewport *par);
    static void restoreView(ZqViewport *par, const ZqViewportView &view);
    // True when every number of the view and the span of every pair of
    // bounds is finite.
    static bool viewIsFinite(const ZqViewport *par);
    // Whether a map span can be drawn and zoomed out of: finite and
    // between ZQ_VIEWPORT_RANGE_LEAST and ZQ_VIEWPORT_RANGE_MOST.
    static bool rangeIsDrawable(double range);
    // Judges a view changed since `before` was saved (was_finite: whether
    // the view was finite then): null when it may be kept, otherwise why
    // not ("that is not finite", "that the map cannot draw"), with the view
    // put back to `before`. Scripts' settings and every way a user changes
    // a view are held to these limits, so that any step taken can be
    // undone by the opposite step.
    static const char *refuseViewOutsideLimits(ZqViewport *par, const ZqViewportView &before, bool was_finite);
    // How far the axes of a plain viewport lie outside the limits of a
    // span (ZQ_VIEWPORT_SPAN_* above): 0 within them, otherwise the factor
    // by which the worst axis is too narrow or too wide (infinite for an
    // axis without a scale); always 0 on a map, whose range is judged.
    static double viewSpanExcess(const ZqViewport *par);
    // The same for one axis (0 x, 1 y).
    static double axisSpanExcess(const ZqViewport *par, int axis);
    // Whether an axis with these bounds has a scale whose corners read the
    // bounds back: finite bounds (on a log axis normal positive doubles)
    // whose span is at least ZQ_VIEWPORT_SPAN_RESOLVED of the larger one.
    static bool axisIsSound(int mode, double low, double high);
    // Whether both axes of a plain viewport are sound: those the base
    // bounds will show (base), or the effective ones. Maps always are.
    static bool viewIsSound(const ZqViewport *par, bool base);
    // The value parser of the viewport's "double" and "custom" rows: the
    // framework's, then the view checks above.
    static int parseCheckedValue(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object);
    // The value parser of the viewport's "int" rows: the framework's, then
    // the drawing size kept within ZQ_VIEWPORT_SIZE_MOST.
    static int parseCheckedSize(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object);
    // Why the view a script leaves cannot be kept, beyond the limits of
    // refuseViewOutsideLimits, or null: a plain axis with a bound lost in
    // the other (not 0, and below ZQ_VIEWPORT_SPAN_RESOLVED of it: the
    // corner would read back 0 or a rounding of the other bound). Only the
    // axes changed since `before` are judged. Not applied to the user's
    // steps, which keep to their own limits.
    static const char *refuseScriptView(const ZqViewport *par, const ZqViewportView &before);

    // Settings applied as one change of the view: between beginSettings
    // and endSettings the view checks wait, and endSettings judges the
    // view the settings leave, as a whole. A refused view (or a failed
    // setting) puts back the view from before beginSettings. Nested pairs
    // count as one. endSettings takes the result of the settings and
    // returns it, or -1 after queueing the message of a refused view.
    void beginSettings();
    int endSettings(int result);

  private:
    int judgeSettings(int result);

  public:
    // The configure calls of the framework, each as one change of the
    // view.
    using ZQConfigure::configure;
    int configure(const char *key1, ...);
    int configure(ParamSet *params);

    // Whether painter draws onto the page of a vector print (not into a
    // pixmap or on the screen); scale then receives the scale at which
    // images for the page are made (see ZQ_paper_begin).
    static bool onPaper(const QPainter *painter, double *scale);
    static double mercatorY(double latitude);
    // The offset a centre given by a script gets, so that it never lies
    // exactly on a pole, a grid line or a coast's point: 0.0001 degree,
    // less on a map narrower than 40 degrees, so that it always stays
    // 1/400000 of the view or less and the point asked for stays where it
    // was asked (at the least range, 1e-7, 0.0001 would put it 1000 views
    // away).
    static double centreNudge(double range);
    // Stores a centre coordinate asked for, with its offset for the
    // present range.
    static void setCentre(ZqViewport *par, bool latitude, double asked);
    // Gives the stored centre the offset of the present range (after the
    // range changed), while the centre is the one stored.
    static void fitCentreNudge(ZqViewport *par);
    static double mercatorLatitude(double y);

    // Polyline and polygon drawing (ZQViewportPolyDraw.cpp) and rings of
    // longitudes for the cylindrical maps (ZQViewportWrap.cpp).
    int polyDraw(QPainter *painter, int n, double *x, double *y, int fill, int close, int no_projection);
    void bufferDraws(QPainter *painter, int fill, int flush, int width, int height, double x0, double y0, double x1,
                     double y1);
    static int setFpoints(int n, int *size, QPointF **buffer);
    // The path returned closes fills: a ring around a pole is closed along
    // the pole by every copy, a ring cut out of the plot box comes with the
    // box. Those closing lines are no part of the ring's outline: with
    // outline given, it receives a new path of the copies alone, for the
    // pen, or null when the returned path is the outline too.
    static QPainterPath *wrapLongitudes(ZqViewport *viewport, int n, double *lon, double *lat, int north_cap,
                                        int south_cap, QPainterPath **outline = nullptr);
    QPainterPath *wrapLongitudes(int n, double *lon, double *lat, int north_cap, int south_cap,
                                 QPainterPath **outline = nullptr);
    QPainterPath *wrapLongitudes(QPainterPath *path, int north_cap, int south_cap, QPainterPath **outline = nullptr);

    // Input (ZQViewportInput.cpp). Mouse, key and wheel events go to the
    // grabbing item alone, else to the display list from the top down
    // until an item returns 2, then to the event callbacks. The viewport's
    // own item runs the built-in pan and zoom interaction and never
    // consumes.
    int processEvent(int kind, QEvent *event) override;
    void processevent_pvt(int kind, QEvent *event);
    void eventCallback(int kind, QEvent *event);

    // Position strings and justification (ZQViewportPosition.cpp).
    // Positions are pixels from the lower-left corner of the plot box, x to
    // the right and y upward. getPixels evaluates an x and a y position
    // string ("right-20", "0.5v", "10d", "1r+5", ...) against the scales of
    // the last scale computation; reference_text is a ZQText* (or null)
    // whose last drawn box the r terms refer to. 0, or -1 at the first bad
    // term (then x or y holds the sum up to it); a term that cannot be read
    // is reported at once on the error log.
    int getPixels(const char *x_string, const char *y_string, double *x, double *y, void *reference_text);
    // One term added to (an r term: replacing) the sum; 0 or -1.
    int getXPixel(const char *term, double *sum, void *reference_text);
    int getYPixel(const char *term, double *sum, void *reference_text);
    // A plain pixel number, rounded half away from zero (0 first; a null
    // or empty text gives 0); 0 or -1.
    static int getPixels(const char *number, int *pixels);
    // Whether a position string can be read on its axis whatever the
    // scales: 0, or -1 with a message (beginning with who) that names the
    // string and the term and says what a position may hold. Positions a
    // script hands over are checked when they are set, so that one that
    // cannot be read is refused then and not at every paint.
    static int checkPosition(const char *string, bool x_axis, const char *who);
    // The point of a text box that a justification string names: x 0 left
    // .. 1 right, y 0 bottom .. 1 top ("c", "e", "w", "n", "ne", "nw", "s",
    // "se", "sw"; anything else is 0, 0).
    static void parseJustification(const char *justification, double *x_fraction, double *y_fraction);
    // Why a justification a script passes is refused (a misspelt or
    // oversized word), or nullptr when it names a point.
    static const char *justificationFault(const char *justification);

    // Text drawing (ZQViewportText.cpp): one line of text anchored at (x,
    // y) in plot-box pixels, justified (a third justification character b
    // justifies the box instead of the text), rotated by angle degrees (a
    // rotated text has no box and sets no outputs), on a box filled with
    // background and outlined with outline (each may be null or unset), and
    // struck through when show_not is not 0. width, height: box size when
    // positive, else from the text. A null or default font, or an empty
    // text, draws nothing. Outputs (each may be null): path receives a new
    // box path (the caller owns it) when a fill or an outline colour is set
    // and is left alone otherwise; x_out, y_out the anchor as passed in;
    // width_out, height_out the box size.
    void drawText(QPainter *painter, ZQ_Font *font, double x, double y, const char *justification, double angle,
                  const char *text, int show_not, int width, int height, ZQ_Color *text_color,
                  ZQ_Color *background_color, ZQ_Color *outline_color, QPainterPath **path, double *x_out,
                  double *y_out, int *width_out, int *height_out);

    // The time grid of an x axis in epoch seconds (ZQViewportTimeAxis.cpp):
    // lines at round times (line_width below 0: none) and, 10 pixels under
    // the plot box, a time label per line (none without a time format) and
    // a date label under it (none without a date format); times up to
    // 100000 s are labelled as seconds. 0, or -1 without a plot box.
    int drawXTimeAxis(QPainter *painter, ZQ_Font *font, ZQ_Color *line_colour, int line_width, int line_style,
                      ZQ_Color *text_colour, const char *time_format, const char *date_format);

    static int viewport_next_instance;  // numbers the viewports of the process
    static ZU_ConfigureSpec configSpecs[];  // the settings table
    // Every existing viewport, in creation order.
    static const QList<ZQViewport *> &instances();

    ZqViewport par;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    // Input handlers (ZQViewportInput.cpp).
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    // The built-in interaction (ZQViewportInput.cpp).
    void interactionPress(QMouseEvent *event);
    void interactionRelease(QMouseEvent *event);
    // The view change that ends a pan, at the release position.
    void dragEnd(QPointF position);
    void boxZoomStart(QPointF position);
    void boxZoomRelease(QRectF box);
    void keyCommand(const QString &text);
    void recentre(QPointF position);
    void panStep();
    void wheelZoom();
    // Makes a change of the view that the user asked for, unless it would
    // leave the limits of refuseViewOutsideLimits: then the view stays as
    // it was. Returns whether the change was kept.
    bool changeViewWithinLimits(const std::function<void()> &change);
    // How far the view a script set last lies outside the span limits: the
    // keys may take the view as far out again, so that what they did there
    // they can undo. Measured at the first user step after the script's
    // change, once the scales have taken it in.
    double script_view_excess[2] = {0.0, 0.0};
    bool script_view_set = false;
    // The saved events of the deferred pan step and wheel zoom, while one
    // is scheduled (par.move_pending, par.wheel_pending).
    std::unique_ptr<ZQEvent> pending_move;
    std::unique_ptr<ZQEvent> pending_wheel;
    // What places things in the plot box at the last paint: layers drawn
    // for another view are drawn again, however the view was changed.
    void staleLayersOnViewChange();
    std::vector<double> painted_view;
    // The settings under way (beginSettings): how deep, the view before
    // them, and the last setting that changed the view (named by the
    // message of a refused view).
    int settings_depth = 0;
    ZqViewportView settings_before{};
    bool settings_were_finite = true;
    QByteArray settings_key, settings_value;
};

#endif

// The axes of a viewport: the frame around its plot box, tick marks, grid
// lines, the two axis labels and the number labels, on linear, logarithmic
// and time axes and on map viewports. Created by the graphics server's
// "axes" command (and by maps for their viewports) and configured by key
// and value pairs like every plot item; drawn in the viewport's paint pass.
//
// Qt thread only, like every plot item.
#ifndef ZQPLOT_ZQAXES_H
#define ZQPLOT_ZQAXES_H

#include <QByteArray>

#include "ZQConfigure.h"
#include "ZQViewportItem.h"
#include "ZQ_Color.h"
#include "ZQ_Font.h"

class QPainter;
class ZQViewport;

// Indexes of the per-side tick types in ZqAxes::tic_types.
enum { ZQ_AXES_WEST = 0, ZQ_AXES_NORTH = 1, ZQ_AXES_EAST = 2, ZQ_AXES_SOUTH = 3 };

// The settings of an axes item. The key that sets a field is named beside
// it; texts are heap copies owned by the record ("string" rows).
struct ZqAxes {
    int xvisible_tics;   // "xvisible_tics": x numbers and x axis label drawn
    int yvisible_tics;   // "yvisible_tics"
    char *xlabel;        // "xlabel"; empty or null: none
    char *ylabel;        // "ylabel"
    char *xformat;       // "xformat": "none", "auto", "time" or a printf format
    char *yformat;       // "yformat": "none", "auto" or a printf format
    char *time_format;   // "time_format" of the time axis
    char *date_format;   // "date_format" of the time axis
    char *axis_style;    // "axis_style": frame sides, letters n s e w
    char *tic_style;     // "tic_style": pairs of side and type letters
    // Tick type ('i', 'o' or 'c') last drawn on the west, north, east and
    // south sides (ZQ_AXES_*); 0 until drawn. The number labels keep clear
    // of outward and centred ticks with it.
    char tic_types[4];
    double xincrement;        // "xincrement": major x step, 0 automatic
    double xincrement_small;  // "xincrement_small"
    double yincrement;        // "yincrement"
    double yincrement_small;  // "yincrement_small"
    int linewidth_box;        // "linewidth_box": below 0 no frame
    int linewidth_time_axis;  // "linewidth_time_axis"
    int xtic_width;           // major x ticks, below 0 none
    int xtic_small_width;     // minor x ticks
    double xtic_small_length; // pixels
    double xtic_length;
    int ytic_width;
    int ytic_small_width;
    double ytic_small_length;
    double ytic_length;
    int mindx;  // "mindx": smallest pixel distance between x numbers
    int mindy;  // "mindy"
    int pen_style;  // Qt pen style of ticks, grids and frame (1: solid)
    // "xvisible_grids" and "yvisible_grids" are kept for scripts that set
    // them, but they switch nothing: a grid is drawn when its line width is
    // 0 or more (the "linewidth_grids..." keys).
    int xvisible_grids;
    int yvisible_grids;
    int xgrid_width;        // major x grid, below 0 none
    int xgrid_small_width;  // minor x grid
    int ygrid_width;
    int ygrid_small_width;
    ZQ_Color color_labels;     // "color_labels"
    ZQ_Color color_numbers;    // "color_numbers" (also the time axis labels)
    ZQ_Color color_axes;       // "color_axes": frame and ticks
    ZQ_Color color_time_axis;  // "color_time_axis"
    ZQ_Font font_labels;       // "font_labels"
    ZQ_Font font_numbers;      // "font_numbers" (also the time axis)
    ZQ_Font font_numbers_superscripts;  // exponents on logarithmic axes
    ZQ_Color xgrid_color;
    ZQ_Color xgrid_small_color;
    ZQ_Color ygrid_color;
    ZQ_Color ygrid_small_color;
};

class ZQAxes final : public ZQViewportItem, public ZQConfigure {
  public:
    // Appended to the viewport's display list, defaults applied.
    explicit ZQAxes(ZQViewport *viewport);
    // Frees the record's texts.
    ~ZQAxes();

    // Fixed tick defaults and the pen style, then the settings table with
    // its defaults; the result of the registration (0 or -1).
    int init();

    // The axes never consume an event: 1.
    int processEvent(int kind, QEvent *event) override;
    // draw().
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    // Grids, frame, ticks, labels and numbers; 1 when drawn, 0 without a
    // viewport or when the plot box is too small.
    int draw(QPainter *painter);

    // Lines at the values of one axis, each from the fraction "from" to
    // "to" across the other axis (0..1 for grids, short spans at an edge
    // for ticks). Major and minor lines with their own colour, width (below
    // 0: none) and step (0: automatic); spacing is the wanted pixel distance
    // between numbers.
    void drawXaxisStuff(QPainter *painter, ZQ_Color *color, int width, int style, double step, double from,
                        double to, ZQ_Color *small_color, int small_width, int small_style, double small_step,
                        double small_from, double small_to, int spacing);
    void drawYaxisStuff(QPainter *painter, ZQ_Color *color, int width, int style, double step, double from,
                        double to, ZQ_Color *small_color, int small_width, int small_style, double small_step,
                        double small_from, double small_to, int spacing);
    void drawBox(int width, int height, QPainter *painter);
    void drawTics(int width, int height, QPainter *painter);
    void drawXLabel(QPainter *painter);
    void drawYLabel(QPainter *painter);
    // width (height): plot box size in pixels; left (bottom) and scale:
    // effective low bound and reciprocal span as getScales gives them.
    void drawXTicLabels(QPainter *painter, int width, double left, double scale);
    void drawYTicLabels(QPainter *painter, int height, double bottom, double scale);

    static ZU_ConfigureSpec configSpecs[];

    ZqAxes par;

  private:
    void drawAxisStuff(int axis, QPainter *painter, ZQ_Color *color, int width, int style, double step,
                       double from, double to, ZQ_Color *small_color, int small_width, int small_style,
                       double small_step, double small_from, double small_to, int spacing);
    void drawTicLabels(int axis, QPainter *painter, int length, double low, double scale);

    // The number format last refused on each axis, so that a bad format is
    // reported once rather than at every paint.
    QByteArray refused_xformat;
    QByteArray refused_yformat;
};

#endif

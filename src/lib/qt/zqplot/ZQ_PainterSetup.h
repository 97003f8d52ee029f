// Preparing a QPainter's pen, brush and font from the plot items' colour
// and font settings. A null or unset colour draws nothing.
#ifndef ZQPLOT_ZQ_PAINTERSETUP_H
#define ZQPLOT_ZQ_PAINTERSETUP_H

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "ZQ_Color.h"
#include "ZQ_DrawingShort.h"
#include "ZQ_Font.h"

// A painter on an image, a pixmap or a page (a layer, a print) takes no
// direction from a widget, and Qt would lay a line of text out by its
// first strong letter: while in scope, such a painter draws text in the
// direction of the widget the text belongs to, as on the screen; the
// painter is given back as it came.
class ZQ_TextDirection {
public:
    ZQ_TextDirection(QPainter *painter, Qt::LayoutDirection widget) : painter(painter), was(painter->layoutDirection())
    {
        if (was == Qt::LayoutDirectionAuto) painter->setLayoutDirection(widget);
    }
    ~ZQ_TextDirection() { painter->setLayoutDirection(was); }
    ZQ_TextDirection(const ZQ_TextDirection &) = delete;
    ZQ_TextDirection &operator=(const ZQ_TextDirection &) = delete;

private:
    QPainter *painter;
    Qt::LayoutDirection was;
};

// A vector print of a page: between ZQ_paper_begin and ZQ_paper_end,
// what is drawn is recorded for the page (as vector drawing, except for
// images). scale: page pixels a widget pixel will cover, as fine as the
// page may be looked at, at which images made for the page (turn tiles)
// are drawn. Counted: prints may nest (a print from a paint callback). Qt
// thread only.
void ZQ_paper_begin(double scale);
void ZQ_paper_end();
// That scale, or 0 when no page is printed.
double ZQ_paper_scale();

// On a page being printed: fills box with the turns of a map repeated from
// one image, as a pattern. tile is drawn at scale image pixels a widget
// pixel; its columns from x0 (image pixels) hold one turn, period widget
// pixels wide, whose first copy starts at (left, top) in the painter's
// coordinates. One turn of columns is cut from it and stretched to the
// exact period (by at most half an image pixel over the turn): the page
// stores the image once however many turns the box shows, and abutting
// copies leave no seams where a viewer smooths the edges of images.
void ZQ_paper_fill_turns(QPainter *painter, const QImage &tile, double x0, double period, double scale, double left,
                         double top, const QRectF &box);

// While a page is printed, the pen as it should reach paper: on the screen
// a pen of width 0, and a cosmetic pen, is as wide in pixels whatever the
// scale; on a page scaled from the screen such a pen would keep its width
// in page pixels (width 0: the thinnest line the printer makes), so that
// lines nearly vanish and outlines of small symbols darken. It becomes an
// ordinary pen of its width (1 for 0), which scales with the page. Pens on
// raster devices at the screen's scale (the screen, pixmaps of layers) are
// kept as they are.
QPen ZQ_paper_pen(const QPainter *painter, const QPen &pen);

// Pen of the colour with the width, Qt::PenStyle and Qt::PenJoinStyle
// given, or Qt::NoPen; the brush is left alone. Returns 0.
int ZQ_setup_line(QPainter *painter, ZQ_Color *color, int width, int style, int join);

// No pen; a solid brush of the colour, or Qt::NoBrush. Returns 0.
int ZQ_setup_fill(QPainter *painter, ZQ_Color *color);

// Pen of the colour and, for a font of its own, that font; with no colour
// the pen is Qt::NoPen and the font stays. Returns 0.
int ZQ_setup_text(QPainter *painter, ZQ_Color *color, ZQ_Font *font);

// Draws path with the painter's pen and brush. With outline given, path
// only fills and the pen draws outline instead (a ring whose fill is
// closed by lines that are no part of it). A path none of whose pieces
// leaves its first point is not handed to Qt: it would show nothing on the
// screen, and Qt would write it into a PDF file as a closepath with no
// current point, which renderers report as an error.
void ZQ_draw_path(QPainter *painter, const QPainterPath &path, const QPainterPath *outline = nullptr);

// Ends a painter where ending it may run out of memory (Qt's PDF engine
// writes the document's tail there): 1 ended (or not active), 0 ended but
// its device reported a failure, -1 when ending it threw. Such a painter
// must be neither ended again nor destroyed: the throw left its state half
// undone, and its destructor would end it again.
int ZQ_end_painter(QPainter *painter) noexcept;
// Ends and deletes a painter made with new; one that cannot be ended is
// left as it is, its memory lost rather than the process.
void ZQ_dispose_painter(QPainter *painter) noexcept;

#endif

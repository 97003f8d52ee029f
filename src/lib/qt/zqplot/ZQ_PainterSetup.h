// Preparing a QPainter's pen, brush and font from the plot items' colour
// and font settings. A null or unset colour draws nothing.
#ifndef ZQPLOT_ZQ_PAINTERSETUP_H
#define ZQPLOT_ZQ_PAINTERSETUP_H

#include <QPainter>
#include <QPainterPath>

#include "ZQ_Color.h"
#include "ZQ_Font.h"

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

#endif

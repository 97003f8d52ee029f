#include "ZQ_PainterSetup.h"

#include <QBrush>
#include <QPen>

// Whether some piece of the path leaves its starting point (compared as
// Qt's stroker compares points).
static bool has_extent(const QPainterPath &path)
{
    QPointF start;
    for (int i = 0; i < path.elementCount(); i++) {
        const QPainterPath::Element &e = path.elementAt(i);
        QPointF point(e.x, e.y);
        if (e.isMoveTo())
            start = point;
        else if (point != start)
            return true;
    }
    return false;
}

void ZQ_draw_path(QPainter *painter, const QPainterPath &path, const QPainterPath *outline)
{
    if (outline == nullptr) {
        if (has_extent(path)) painter->drawPath(path);
        return;
    }
    const QPen pen = painter->pen();
    const QBrush brush = painter->brush();
    if (brush.style() != Qt::NoBrush && has_extent(path)) {
        painter->setPen(Qt::NoPen);
        painter->drawPath(path);
        painter->setPen(pen);
    }
    if (pen.style() != Qt::NoPen && has_extent(*outline)) {
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(*outline);
        painter->setBrush(brush);
    }
}

static bool has_color(const ZQ_Color *color)
{
    return color && color->color.isValid();
}

int ZQ_setup_line(QPainter *painter, ZQ_Color *color, int width, int style, int join)
{
    if (has_color(color)) {
        QPen pen(color->color);
        pen.setWidth(width);
        pen.setStyle((Qt::PenStyle)style);
        pen.setJoinStyle((Qt::PenJoinStyle)join);
        painter->setPen(pen);
    } else {
        painter->setPen(Qt::NoPen);
    }
    return 0;
}

int ZQ_setup_fill(QPainter *painter, ZQ_Color *color)
{
    painter->setPen(Qt::NoPen);
    if (has_color(color))
        painter->setBrush(QBrush(color->color, Qt::SolidPattern));
    else
        painter->setBrush(Qt::NoBrush);
    return 0;
}

int ZQ_setup_text(QPainter *painter, ZQ_Color *color, ZQ_Font *font)
{
    if (has_color(color)) {
        painter->setPen(QPen(color->color));
        if (font && !font->is_default) painter->setFont(font->font);
    } else {
        painter->setPen(Qt::NoPen);
    }
    return 0;
}

#include "ZQ_PainterSetup.h"

#include <QBrush>
#include <QPen>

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

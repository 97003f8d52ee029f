#include "ZQ_PainterSetup.h"

#include <QBrush>
#include <QPaintEngine>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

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

// The scales of the prints under way, the innermost last.
static std::vector<double> paper_scales;

void ZQ_paper_begin(double scale)
{
    paper_scales.push_back(scale > 0.0 ? scale : 1.0);
}

void ZQ_paper_end()
{
    if (!paper_scales.empty()) paper_scales.pop_back();
}

void ZQ_paper_fill_turns(QPainter *painter, const QImage &tile, double x0, double period, double scale, double left,
                         double top, const QRectF &box)
{
    if (tile.isNull() || !(period > 0.0) || !(scale > 0.0) || box.isEmpty()) return;
    const int from = std::max(0, std::min(tile.width() - 1, (int)std::lround(x0)));
    const int columns = std::max(1, std::min(tile.width() - from, (int)std::lround(period * scale)));
    const QImage turn = tile.copy(from, 0, columns, tile.height());
    // A copy that found no memory is null, and the pattern would fill
    // nothing: the drawing ends as on any failed allocation.
    if (turn.isNull()) throw std::bad_alloc();
    // The pattern is laid out in the painter's coordinates (not every
    // engine takes a brush's own transform): in these, one image pixel is
    // one unit and the first turn starts at the origin.
    const double sx = period / columns, sy = 1.0 / scale;
    painter->save();
    painter->translate(left, top);
    painter->scale(sx, sy);
    painter->setPen(Qt::NoPen);
    painter->setBrushOrigin(0.0, 0.0);
    painter->fillRect(QRectF((box.left() - left) / sx, (box.top() - top) / sy, box.width() / sx, box.height() / sy),
                      QBrush(turn));
    painter->restore();
}

double ZQ_paper_scale()
{
    return paper_scales.empty() ? 0.0 : paper_scales.back();
}

QPen ZQ_paper_pen(const QPainter *painter, const QPen &pen)
{
    if (paper_scales.empty() || painter == nullptr || pen.style() == Qt::NoPen) return pen;
    if (!pen.isCosmetic() && pen.widthF() > 0.0) return pen;
    QPaintEngine *engine = painter->paintEngine();
    const bool raster = engine != nullptr && engine->type() == QPaintEngine::Raster;
    if (raster && !painter->worldTransform().isScaling()) return pen;
    QPen paper(pen);
    paper.setCosmetic(false);
    if (paper.widthF() <= 0.0) paper.setWidthF(1.0);
    return paper;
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
        painter->setPen(ZQ_paper_pen(painter, pen));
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

int ZQ_end_painter(QPainter *painter) noexcept
{
    if (painter == nullptr) return 1;
    try {
        if (!painter->isActive()) return 1;
        return painter->end() ? 1 : 0;
    } catch (...) {
        // An end cut short by a throw has undone part of the painter's
        // state: ending it again, or destroying it, would free what it
        // already let go of. It is left as it is.
        return -1;
    }
}

void ZQ_dispose_painter(QPainter *painter) noexcept
{
    if (painter == nullptr) return;
    if (ZQ_end_painter(painter) >= 0) delete painter;
}

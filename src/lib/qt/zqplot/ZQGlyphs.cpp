#include "ZQGlyphs.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>

#include "ZQGlyphSymbols.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQLayer.h"
#include "ZQScriptCall.h"
#include "ZQViewport.h"
#include "ZQ_PainterSetup.h"


namespace {

// Glyphs drawn as bands across the plot box (their copies closer together
// than they are wide) are alike in every column of the box: they are drawn
// in turn into one column, which then covers the box's width. Thousands of
// bands cost a column each instead of a box each.
struct BandColumn {
    QRect box;
    QImage image;
    std::unique_ptr<QPainter> column;
    int top = 0, bottom = -1;  // the rows drawn on, in the box

    explicit BandColumn(QRect box_) : box(box_) {}
    bool active() const { return column != nullptr; }
    QPainter *begin(QPainter *like, double opacity)
    {
        if (column == nullptr) {
            if (image.isNull()) image = QImage(1, box.height() > 0 ? box.height() : 1, QImage::Format_ARGB32_Premultiplied);
            // Still null: no memory for its pixels (Qt throws nothing), and
            // a painter on it would draw the bands into nothing.
            if (image.isNull()) throw std::bad_alloc();
            image.fill(Qt::transparent);
            column.reset(new QPainter(&image));
            column->setRenderHints(like->renderHints());
            // The box's middle column onto the image's only one.
            column->translate(-(box.left() + box.width() / 2), -box.top());
            top = box.height();
            bottom = -1;
        }
        column->setOpacity(opacity);
        return column.get();
    }
    void drew(const QRect &bounds)
    {
        int t = bounds.top() - box.top() - 2;
        int b = bounds.bottom() - box.top() + 2;
        top = std::max(0, std::min(top, t));
        bottom = std::min(box.height() - 1, std::max(bottom, b));
    }
    // Draws the column across the box; returns the rows it covered (empty
    // when nothing was drawn) and the opacity the glyphs left.
    QRect flush(QPainter *onto, double *opacity)
    {
        if (column == nullptr) return QRect();
        if (opacity != nullptr) *opacity = column->opacity();
        column->end();
        column.reset();
        if (bottom < top) return QRect();
        QRect rows(box.left(), box.top() + top, box.width(), bottom - top + 1);
        QBrush tile(image);
        tile.setTransform(QTransform::fromTranslate(box.left(), box.top()));
        onto->save();
        onto->setOpacity(1.0);
        onto->fillRect(rows, tile);
        onto->restore();
        return rows;
    }
};

}  // namespace

ZQGlyphs::ZQGlyphs(ZQViewport *viewport, ZQGlyphsGraphicsContext *registry)
    : ZQViewportItem(viewport, nullptr, "ZQGlyphs", 1)
{
    par.registry = registry;
}

ZQGlyphs::~ZQGlyphs()
{
    // A glyph being dragged must not stay the viewport's grabbing item.
    for (ZQGlyph *g : par.glyphs)
        if (viewport != nullptr && viewport->par.grabbed_item == static_cast<ZQViewportItem *>(g))
            viewport->ungrabEventStream();
    for (ZQGlyph *g : par.glyphs) delete g;
    par.glyphs.clear();
}

void ZQGlyphs::setVisibility() {}

const std::vector<quint64> *ZQGlyphs::shareStyle(const std::vector<quint64> &words)
{
    // The words end with the hash of all before them.
    const quint64 hash = words.empty() ? 0 : words.back();
    auto range = styles.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (*it->second == words) return it->second.get();
    if (styles.size() >= STYLES_MOST) {
        styles.clear();
        style_epoch++;
    }
    auto it = styles.emplace(hash, std::unique_ptr<std::vector<quint64>>(new std::vector<quint64>(words)));
    return it->second.get();
}

void ZQGlyphs::addGlyph(ZQGlyph *glyph)
{
    glyph->par.index = par.glyphs.size();
    glyph->par.parent = this;
    par.glyphs.append(glyph);
}

void ZQGlyphs::setShapeDefault(int code)
{
    switch (code) {
    case ZQ_SYMBOL_POINT: par.default_shape = ZQShape::getPoint(); break;
    case ZQ_SYMBOL_CROSS: par.default_shape = ZQShape::getCross(); break;
    case ZQ_SYMBOL_X: par.default_shape = ZQShape::getX(); break;
    case ZQ_SYMBOL_TRIANGLE: par.default_shape = ZQShape::getTriangle(); break;
    case ZQ_SYMBOL_SQUARE: par.default_shape = ZQShape::getSquare(); break;
    case ZQ_SYMBOL_CIRCLE: par.default_shape = ZQShape::getCircle(); break;
    case ZQ_SYMBOL_STAR: par.default_shape = ZQShape::getStar(); break;
    case ZQ_SYMBOL_DIAMOND: par.default_shape = ZQShape::getDiamond(); break;
    case ZQ_SYMBOL_DEFAULT: throw "ZQGlyphs::setShapeDefault: Cannot set symbol to default.";
    default: throw "ZQGlyphs::setShapeDefault: Unrecognized symbol.";
    }
}

void ZQGlyphs::setSizeDefault(double size)
{
    par.default_size = size;
}

void ZQGlyphs::setLabelGC(QList<ZqGraphicsContextItem> *list)
{
    par.label_context = list;
}

void ZQGlyphs::setInteractionMode(int mode)
{
    par.mode = mode;
}

void ZQGlyphs::setClientData(void *data)
{
    client_data = data;
}

void *ZQGlyphs::getClientData()
{
    return client_data;
}

int ZQGlyphs::drawViewportItem(QPainter *painter)
{
    QRect box;
    // A layer drawn again in part hands over a painter clipped to its
    // dirty region: the plot box narrows that clip instead of replacing it.
    ZQLayer *layer = getLayer();
    const bool partial = layer != nullptr && layer->state == ZQLayer::DRAWING_PARTIAL && painter->hasClipping();
    if (viewport != nullptr) {
        const ZqViewport &r = viewport->par;
        box = zq_plot_box(r);
        painter->setClipRect(box, partial ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    painter->setOpacity(1.0);
    drawn_tiled = false;
    if (par.tiles && drawTiled(painter, box)) {
        drawn_tiled = true;
        return 1;
    }
    // In a partial redraw the view is the one of the last drawing (a new
    // view makes the layer stale), so a glyph placed then and lying wholly
    // outside the dirty region would change no pixel: it is passed over.
    // The glyphs drawn must then set their own opacity: the painter's
    // opacity is otherwise carried from one glyph to the next, also from
    // one passed over. One walk finds them, and what the others are is
    // never read.
    std::vector<ZQGlyph *> inside;
    bool skip = false;
    if (partial) {
        const QRect region = layer->dirtyRect();
        skip = true;
        for (ZQGlyph *g : par.glyphs) {
            QRect bounds;
            if (g->drawnBounds(&bounds) && !region.intersects(bounds)) continue;
            if (!g->setsOwnOpacity()) {
                skip = false;
                break;
            }
            inside.push_back(g);
        }
    }
    drawGlyphs(painter, box, box.intersected(painter->window()), partial, skip ? &inside : nullptr, true);
    return 1;
}

// Draws the glyphs clipped to box; area: the part of the painter's device
// they may cover. partial: a redraw of part of the layer, path by path;
// only (when not null): the glyphs to draw, in list order, the others
// changing no pixel of it. Without with_selected the selected glyph is
// left out (the others are drawn as they are while it is selected).
void ZQGlyphs::drawGlyphs(QPainter *painter, QRect box, QRect area, bool partial,
                          const std::vector<ZQGlyph *> *only, bool with_selected)
{
    auto each = [&](const std::function<void(ZQGlyph *)> &draw) {
        if (only != nullptr)
            for (ZQGlyph *g : *only) draw(g);
        else
            for (ZQGlyph *g : par.glyphs) draw(g);
    };
    // A partial redraw draws path by path: it passes over the glyphs
    // outside its region, where the symbol images would place them all.
    if (!partial && par.selected < 0 && par.symbol_images && viewport != nullptr && viewport->par.map != ZQ_MAP_EDP &&
        viewport->par.map != ZQ_MAP_GLOBE && ZQGlyphSymbols::suits(painter)) {
        // Symbols turn only on the azimuthal maps; elsewhere every symbol of
        // a style looks alike and is blitted from one image.
        ZQGlyphSymbols symbols(painter->renderHints(), area, par.symbol_images == 2);
        double opacity = 1.0;  // what the plain drawing would have left on the painter
        BandColumn bands(box);
        auto flush_bands = [&]() {
            if (!bands.active()) return;
            QPainter *canvas = symbols.canvasPainter();
            if (canvas != nullptr) {
                QRect rows = bands.flush(canvas, &opacity);
                if (rows.isValid()) symbols.canvasDrawn(rows);
            } else {
                symbols.flush(painter);
                bands.flush(painter, &opacity);
            }
        };
        for (ZQGlyph *g : par.glyphs) {
            if (g->drawFromImages(painter, &symbols, &opacity)) continue;
            const bool unlabelled = g->par.label == nullptr || g->par.show_label == 0;
            if (g->par.banded && unlabelled && box.width() > 0 && box.height() > 0) {
                QPainter *column = bands.begin(painter, opacity);
                g->draw(column);
                opacity = column->opacity();
                QRect drawn;
                if (!g->drawnBounds(&drawn))
                    bands.drew(box);
                else if (drawn.isValid())
                    bands.drew(drawn);
                continue;
            }
            flush_bands();
            // Without a label (text is left to the device) the glyph's
            // paths go onto the canvas, among the images.
            QPainter *canvas = unlabelled ? symbols.canvasPainter() : nullptr;
            if (canvas != nullptr) {
                canvas->setOpacity(opacity);
                g->draw(canvas);
                opacity = canvas->opacity();
                // Bounds unknown: the whole canvas may have changed.
                QRect drawn;
                symbols.canvasDrawn(g->drawnBounds(&drawn) ? drawn : box);
                continue;
            }
            symbols.flush(painter);
            painter->setOpacity(opacity);
            g->draw(painter);
            opacity = painter->opacity();
            painter->setOpacity(1.0);
        }
        flush_bands();
        symbols.flush(painter);
        painter->setOpacity(opacity);
    } else if (par.selected < 0) {
        each([&](ZQGlyph *g) { g->draw(painter); });
    } else {
        each([&](ZQGlyph *g) {
            if (g->par.index != par.selected) g->drawUnselected(painter);
        });
        if (with_selected)
            each([&](ZQGlyph *g) {
                if (g->par.index == par.selected) g->drawSelected(painter);
            });
    }
}

// A cylindrical map zoomed out shows a copy of every glyph per turn of 360
// degrees: drawn one by one they cost as many times the world view as the
// box shows turns. What the copies draw repeats itself every turn, so the
// columns of one turn are drawn once into a tile (every copy reaching into
// them, in the glyphs' order, so that overlaps come out as they would) and
// the tile is painted once per turn, at the nearest whole pixel. Near the
// box's edges copies centred outside the box are not drawn: those columns
// are drawn on their own. The selected glyph is drawn last, copy by copy.
// False (nothing drawn) where the tiles do not apply.
//
// A vector print does the same, so that a map zoomed out prints in about
// the time and space of the world view: the tile is drawn at the page's
// scale (see ZQ_paper_begin), and the turns between the edges are filled
// with one turn of it as a pattern at the exact period
// (ZQ_paper_fill_turns): the page stores the image once, whatever the
// number of turns.
bool ZQGlyphs::drawTiled(QPainter *painter, QRect box)
{
    if (viewport == nullptr || box.width() <= 0 || box.height() <= 0) return false;
    const ZqViewport &r = viewport->par;
    if (r.map != ZQ_MAP_GEOG && r.map != ZQ_MAP_MERC) return false;
    // Images placed at whole pixels give the pixels of the paths only on a
    // plain raster device (not when printing or scaled).
    double scale = 1.0;
    const bool paper = ZQViewport::onPaper(painter, &scale);
    if (!paper && !ZQGlyphSymbols::suits(painter)) return false;
    const int width = zq_plot_span(r.display_width, r.mleft, r.mright);
    if (width <= 0 || r.exleft == ZQ_VIEWPORT_UNSET) return false;
    // Longitudes of the box's sides (unprojected: a view zoomed out
    // reaches past the poles, where a projected row has no latitude).
    double west = 0.0, east = 0.0, y = 0.0;
    if (viewport->getWcoords(r.mleft, r.mtop, &west, &y, 1, 0) != 0) return false;
    if (viewport->getWcoords((double)r.mleft + width, r.mtop, &east, &y, 1, 0) != 0) return false;
    const double per_pixel = (east - west) / width;
    const double period = 360.0 / per_pixel;  // pixels a turn
    // Three turns at least (the tile and the edges cost about as much as
    // three copies of every glyph); copies a pixel apart at most (closer
    // ones make bands).
    if (!std::isfinite(period) || period * scale < 1.0 || 3.0 * period > box.width()) return false;
    // A label reaches as far as its text: its glyph is drawn copy by copy.
    for (ZQGlyph *g : par.glyphs)
        if (g->par.label != nullptr && g->par.show_label != 0 && g->par.visible != 0) return false;

    const int left = box.left(), right = box.left() + box.width();  // columns [left, right)
    const int tile_width = (int)std::ceil(period);
    double opacity = 1.0;
    // Draws the copies reaching into the columns of area onto image; false
    // when the image found no memory (Qt gives a null one and throws
    // nothing): the copies are then drawn one by one.
    auto render = [&](QImage &image, QRect area, bool keep_outside) {
        const int iw = (int)std::ceil(area.width() * scale), ih = (int)std::ceil(area.height() * scale);
        if (image.width() < iw || image.height() != ih)
            image = QImage(iw, ih, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return false;
        image.fill(Qt::transparent);
        QPainter onto(&image);
        onto.setRenderHints(painter->renderHints());
        if (paper) onto.scale(scale, scale);
        onto.translate(-area.left(), -area.top());
        onto.setClipRect(area);
        window.on = true;
        window.keep_outside = keep_outside;
        window.low = west + (area.left() - r.mleft) * per_pixel;
        window.high = west + (area.left() + area.width() - r.mleft) * per_pixel;
        window.per_pixel = per_pixel;
        drawGlyphs(&onto, box, area, false, nullptr, false);
        window.on = false;
        opacity = onto.opacity();
        return true;
    };
    // The west edge (as wide as a copy reaches: copies centred left of the
    // box are not drawn, so its columns are its own) and the turn right of
    // it, which is the tile, are drawn in one pass: the copies reaching
    // into both are for the most part the same, and where a turn is only a
    // few glyphs wide, drawing them twice would cost as much as the turns
    // saved. How far the copies reach is known once drawn: from the last
    // drawing's, drawn again when wider.
    int edge = std::max(tile_edge, 1);
    // The page keeps what it is given: images of their own, not the one
    // the screen reuses.
    QImage paper_tile;
    QImage &turn = paper ? paper_tile : tile;
    for (int pass = 0;; pass++) {
        if (2 * edge + tile_width > box.width()) return false;
        window.widest = 0.0;
        if (!render(turn, QRect(left, box.top(), edge + tile_width, box.height()), false)) return false;
        const int reached = (int)std::ceil(window.widest) + 1;
        if (reached <= edge || pass > 1) {
            if (reached > edge) return false;
            tile_edge = reached;
            break;
        }
        edge = reached;
    }
    const double tile_opacity = opacity;
    QImage east_edge;
    if (!render(east_edge, QRect(right - edge, box.top(), edge, box.height()), false)) return false;
    opacity = tile_opacity;

    if (paper) {
        // Column 0 of the tile is the box's left edge, a turn later for
        // every copy; each is cut to its own turn.
        const QRectF middle(left + edge, box.top(), box.width() - 2 * edge, box.height());
        painter->save();
        painter->setOpacity(1.0);
        auto place = [&](const QImage &image, double x, QRectF cut) {
            painter->save();
            painter->setClipRect(cut, Qt::IntersectClip);
            painter->drawImage(QRectF(x, box.top(), image.width() / scale, image.height() / scale), image);
            painter->restore();
        };
        place(turn, left, QRectF(left, box.top(), edge, box.height()));
        // The turns between the edges: one image as a pattern.
        ZQ_paper_fill_turns(painter, turn, edge * scale, period, scale, left + edge, box.top(), middle);
        place(east_edge, right - edge, QRectF(right - edge, box.top(), edge, box.height()));
        painter->restore();
        painter->setOpacity(opacity);
        for (ZQGlyph *g : par.glyphs)
            if (g->par.index == par.selected) g->drawSelected(painter);
        return true;
    }
    painter->save();
    painter->setOpacity(1.0);
    painter->setClipRect(QRect(left + edge, box.top(), box.width() - 2 * edge, box.height()), Qt::IntersectClip);
    for (int k = 0;; k++) {
        const int from = left + edge + (int)std::lround(k * period);
        if (from >= right - edge) break;
        const int to = left + edge + (int)std::lround((k + 1) * period);
        painter->drawImage(QPoint(from, box.top()), tile, QRect(edge, 0, to - from, box.height()));
    }
    painter->restore();
    painter->save();
    painter->setOpacity(1.0);
    painter->drawImage(QPoint(left, box.top()), tile, QRect(0, 0, edge, box.height()));
    painter->drawImage(QPoint(right - edge, box.top()), east_edge, QRect(0, 0, edge, box.height()));
    painter->restore();
    painter->setOpacity(opacity);
    for (ZQGlyph *g : par.glyphs)
        if (g->par.index == par.selected) g->drawSelected(painter);
    return true;
}

QList<ZQGlyph *> ZQGlyphs::items(QMouseEvent *event)
{
    QList<ZQGlyph *> hits;
    for (int i = par.glyphs.size() - 1; i >= 0; i--)
        if (par.glyphs.at(i)->contains(event)) hits.append(par.glyphs.at(i));
    return hits;
}

ZQGlyph *ZQGlyphs::findClosest(QEvent *event, int only)
{
    // Key and other events carry no pointer position: they are over no
    // glyph.
    QMouseEvent *me = ZQEvent::mouseEvent(event);
    if (me == nullptr) return nullptr;
    QList<ZQGlyph *> hits = items(me);
    if (hits.isEmpty()) return nullptr;
    double px = me->localPos().x(), py = me->localPos().y();
    double best = 1e30;
    ZQGlyph *result = nullptr;
    for (ZQGlyph *g : hits) {
        if (only > -1 && g->par.index != only) continue;
        double d = g->copyDistance(QPointF(px, py));
        if (d < best) {
            best = d;
            result = g;
        }
    }
    return result;
}

ZQGlyph *ZQGlyphs::selectedGlyph()
{
    if (par.selected < 0 || par.selected >= par.glyphs.size()) return nullptr;
    return par.glyphs.at(par.selected);
}

void ZQGlyphs::setGlyphCallback(std::function<int(ZQGlyph *, ZQEvent *, void *)> fn, void *data)
{
    ZqGlyphCallback cb;
    cb.fn = fn;
    cb.user_data = data;
    par.callbacks.append(cb);
}

void ZQGlyphs::setGlyphCallbacks(QList<ZqGlyphCallback> list)
{
    par.callbacks = list;
}

void ZQGlyphs::updateCoding()
{
    if (par.registry == nullptr || !par.registry->coding_callback) return;
    for (ZQGlyph *g : par.glyphs) par.registry->updateCoding(g);
}

void ZQGlyphs::setGlyphs()
{
    for (ZQGlyph *g : par.glyphs) g->setGlyph((double *)nullptr);
}

int ZQGlyphs::callbackPass(ZQGlyph *glyph, int kind, int event_kind, QEvent *event)
{
    if (ZQScriptCall::refused()) return 1;
    ZQEvent *record = new ZQEvent(event_kind, event);
    if (kind != 0) record->kind = kind;
    int result = 1;
    // A copy: a callback may replace the list.
    QList<ZqGlyphCallback> callbacks = par.callbacks;
    ZQScriptCall call;
    for (const ZqGlyphCallback &cb : callbacks) {
        if (!cb.fn) continue;
        if (cb.fn(glyph, record, cb.user_data) == 2) {
            result = 2;
            break;
        }
        // A callback that rebuilt the glyphs (or this container) ends the
        // pass: the event was about a glyph that is gone.
        if (!ZQViewportItem::isAlive(this) || !ZQViewportItem::isAlive(glyph)) {
            result = 2;
            break;
        }
    }
    delete record;
    return result;
}

int ZQGlyphs::processEvent(int kind, QEvent *event)
{
    if (par.mode == ZQ_GLYPHS_MODE_NONE) return 1;
    if (par.mode == ZQ_GLYPHS_MODE_SELECTED && !par.callbacks.isEmpty()) {
        ZQGlyph *g = findClosest(event, par.selected);
        if (g != nullptr && g->par.index == par.selected)
            return callbackPass(par.glyphs.at(par.selected), 0, kind, event) == 2 ? 2 : 1;
        return 1;
    }
    // Key presses leave the selection as it is.
    if (ZQEvent::mouseEvent(event) == nullptr) return 1;
    ZQGlyph *g = findClosest(event, -1);
    if (par.selected != -1 && (g == nullptr || g->par.index != par.selected)) {
        if (!par.callbacks.isEmpty() && par.selected < par.glyphs.size()) {
            ZQGlyph *left = par.glyphs.at(par.selected);
            if (callbackPass(left, ZQ_EVENT_LEAVE, kind, event) == 2 && !ZQViewportItem::isAlive(this)) return 2;
            // The glyph found may have gone with a rebuild: look again.
            if (g != nullptr && !ZQViewportItem::isAlive(g)) g = findClosest(event, -1);
        }
        par.selected = -1;
        setItemStale();
        if (viewport != nullptr) {
            viewport->setDefaultCursor();
            viewport->update();
        }
    }
    if (g != nullptr) return g->processEvent(kind, event);
    return 1;
}

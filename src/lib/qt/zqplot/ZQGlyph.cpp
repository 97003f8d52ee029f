#include "ZQGlyph.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QTransform>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ZQGlyphSymbols.h"
#include "ZQGlyphs.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQViewport.h"
#include "ZQ_PainterSetup.h"
#include "ZQ_Projection.h"
#include "zelkutil.h"

namespace {

const double DEG = 0.017453292519943295;

// Beach balls that could not be made, reported once each (by tensor text)
// so that a map of many such glyphs does not flood the register.
bool first_report(const QString &key)
{
    static QSet<QString> reported;
    if (reported.contains(key)) return false;
    reported.insert(key);
    return true;
}

// A coding input is kept as a float: a value beyond its range (a depth of
// 1e300 in a catalogue) is kept as the infinity it stands for, not left to
// a conversion whose result is undefined.
float coding_float(double value)
{
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return (float)value;
}

// A coded item whose input is not a number of the float range gives no
// value: its glyph is not drawn.
bool uncodable(const ZqGraphicsContextItem &item)
{
    return item.params != nullptr && item.params->codings != nullptr && item.coding_input != ZQ_GC_NO_INPUT &&
           !std::isfinite(item.coding_input);
}

// A style that threw on a value its coding cannot turn into one: said once
// for the process (the one who gave the value says which glyph it was).
void say_style_failed(const char *what)
{
    static bool said = false;
    if (said) return;
    said = true;
    zu_complain(0, "ZQGlyph: a glyph whose style gives no value is not drawn (%s); said once.\n",
                what != nullptr ? what : "no reason given");
}

}  // namespace

// The type name is a literal made once: a map makes thousands of glyphs.
ZQGlyph::ZQGlyph(ZQViewport *viewport, ZQGlyphs *parent)
    : ZQViewportItem(viewport, nullptr, QStringLiteral("ZQGlyph"), 0)
{
    hideItem();
    ZQGraphicsContext::initContextItem(&par.symbol);
    ZQGraphicsContext::initContextItem(&par.size);
    if (parent == nullptr) throw "ZQGlyph::ZQGlyph: Need non-NULL ZQGlyphs pointer.";
    par.parent = parent;
    parent->addGlyph(this);
}

ZQGlyph::~ZQGlyph()
{
    clearPaths();
    for (QList<ZqGraphicsContextItem> *list : par.contexts) delete list;
    par.contexts.clear();
    free(par.label);
    par.label = nullptr;
}

int ZQGlyph::drawViewportItem(QPainter *)
{
    return 0;
}

void ZQGlyph::setVisibility() {}

void ZQGlyph::clearPaths()
{
    par.paths.clear();
    par.transformed.clear();
    invalidateStyle();
}

void ZQGlyph::setGlyph(double *mt)
{
    int code = 0;
    ZQGraphicsContext::getValue(&par.symbol, &code);
    if (code < 0 || code > 10) throw "ZQGlyph::setGlyph: Unrecognized symbol type.";
    ZqShape *shape = nullptr;
    std::shared_ptr<ZqShape> held;
    switch (code) {
    case ZQ_SYMBOL_DEFAULT:
        shape = par.parent->par.default_shape;
        if (shape == nullptr) throw "ZQGlyph::setGlyph: default symbol not defined in parent ZQGlyphs.";
        break;
    case ZQ_SYMBOL_POINT: shape = ZQShape::getPoint(); break;
    case ZQ_SYMBOL_CROSS: shape = ZQShape::getCross(); break;
    case ZQ_SYMBOL_X: shape = ZQShape::getX(); break;
    case ZQ_SYMBOL_TRIANGLE: shape = ZQShape::getTriangle(); break;
    case ZQ_SYMBOL_SQUARE: shape = ZQShape::getSquare(); break;
    case ZQ_SYMBOL_CIRCLE: shape = ZQShape::getCircle(); break;
    case ZQ_SYMBOL_STAR: shape = ZQShape::getStar(); break;
    case ZQ_SYMBOL_DIAMOND: shape = ZQShape::getDiamond(); break;
    case ZQ_SYMBOL_BEACHBALL: {
        // Without values (a rebuild of all glyphs) the glyph keeps the
        // mechanism it was given last.
        if (mt != nullptr) {
            for (int i = 0; i < 6; i++) par.mt[i] = mt[i];
            par.has_mt = 1;
        }
        if (par.has_mt) held = ZQShape::getBeachballShared(par.mt);
        shape = held.get();
        if (shape == nullptr) {
            // No tensor, or one without nodal lines: nothing is drawn but
            // the label, and the register hears of it once.
            QString key = par.has_mt ? QString::asprintf("%g %g %g %g %g %g", par.mt[0], par.mt[1], par.mt[2],
                                                         par.mt[3], par.mt[4], par.mt[5])
                                     : QString("null");
            if (first_report(key))
                zu_register_error(0, "ZQGlyph::setGlyph: No beach ball for moment tensor %s.\n",
                                  ZU_ShownValue(key.toLocal8Bit().constData()).c_str());
            clearPaths();
            par.held_shape.reset();
            return;
        }
        break;
    }
    case ZQ_SYMBOL_OWN: shape = par.shape; break;
    }
    clearPaths();
    par.held_shape = held;
    int n = shape ? shape->paths.size() : 0;
    if (n == 0) return;
    int m = par.contexts.size();
    par.paths.reserve(n);
    QList<ZqGraphicsContextItem> *last = nullptr;
    for (int i = 0; i < m && i < n; i++) {
        ZqPath p;
        p.context = par.contexts.at(i);
        p.path = shape->paths.at(i);
        par.paths.append(p);
        last = p.context;
    }
    if (last == nullptr) throw "ZQGlyph::setGlyph: Need at least one graphics context to go with shape paths.";
    for (int i = m; i < n; i++) {
        ZqPath p;
        p.context = last;
        p.path = shape->paths.at(i);
        par.paths.append(p);
    }
    ZQGlyphsGraphicsContext *registry = par.parent->par.registry;
    if (registry != nullptr) registry->updateCoding(this);
    // Read with the rest of the glyph's making rather than at its first
    // drawing, for a container that draws from symbol images.
    if (par.parent->par.symbol_images == 1) imageStyle();
}

namespace {

// The data blocks behind a list: a list cleared and filled again by
// whoever holds the glyph gets a new one.
const void *list_block(const void *list)
{
    return *reinterpret_cast<const void *const *>(list);
}

}  // namespace

bool ZQGlyph::codable() const
{
    if (uncodable(par.size)) return false;
    for (const QList<ZqGraphicsContextItem> *list : par.contexts)
        for (const ZqGraphicsContextItem &item : *list)
            if (uncodable(item)) return false;
    return true;
}

const std::vector<quint64> *ZQGlyph::imageStyle()
{
    const quint64 records = ZQGraphicsContext::recordChanges();
    const void *paths = list_block(&par.paths), *contexts = list_block(&par.contexts);
    if (image_style_state == 0 || image_style_records != records || image_style_lists[0] != paths ||
        image_style_lists[1] != contexts || image_style_owner != par.parent ||
        image_style_epoch != par.parent->styleEpoch()) {
        static std::vector<quint64> words;  // Qt thread only
        // A style a coding cannot give is refused here, where a glyph is
        // made (outside any drawing that would catch it); the glyph is
        // then not drawn at all.
        try {
            image_style_state = !codable() || ZQGlyphSymbols::readStyle(par.paths, &words) < 0 ? -1 : 1;
        } catch (const char *what) {
            say_style_failed(what);
            image_style_state = -1;
        }
        image_style = image_style_state > 0 ? par.parent->shareStyle(words) : nullptr;
        image_style_records = records;
        image_style_lists[0] = paths;
        image_style_lists[1] = contexts;
        image_style_epoch = par.parent->styleEpoch();
        image_style_owner = par.parent;
    }
    return image_style_state > 0 ? image_style : nullptr;
}

void ZQGlyph::setGlyph(int code, double *mt, QList<QList<ZqGraphicsContextItem> *> lists)
{
    const long mark = log_queue_mark();
    ZqGraphicsContextItem *symbol = ZQGraphicsContext::getSymbol(code);
    if (symbol != nullptr)
        par.symbol = *symbol;
    else
        log_flush_to_queue_mark(mark);  // the code stays as it was
    for (QList<ZqGraphicsContextItem> *list : par.contexts) delete list;
    par.contexts.clear();
    for (QList<ZqGraphicsContextItem> *list : lists) {
        QList<ZqGraphicsContextItem> *copy = ZQGraphicsContext::copy(list);
        for (const ZqGraphicsContextItem &item : *copy)
            if (item.params != nullptr && item.params->type == ZQ_GC_SIZE) par.size = item;
        par.contexts.append(copy);
    }
    setGlyph(mt);
}

void ZQGlyph::setGlyph(int code, double *mt, QList<ZqGraphicsContextItem> *list)
{
    QList<QList<ZqGraphicsContextItem> *> lists;
    lists.append(list);
    setGlyph(code, mt, lists);
}

void ZQGlyph::applyDefinition(int code, int use_code, int definition, double *mt)
{
    ZQGlyphsGraphicsContext *registry = par.parent->par.registry;
    if (registry == nullptr || definition < 0 || definition >= registry->definitions.size()) return;
    const ZqGlyphsDefinition &def = registry->definitions.at(definition);
    if (use_code) {
        const long mark = log_queue_mark();
        ZqGraphicsContextItem *symbol = ZQGraphicsContext::getSymbol(code);
        if (symbol != nullptr)
            par.symbol = *symbol;
        else
            log_flush_to_queue_mark(mark);
    } else {
        par.symbol = def.symbol;
    }
    if (def.size.item != nullptr)
        par.size = *def.size.item;
    else
        ZQGraphicsContext::initContextItem(&par.size);
    for (QList<ZqGraphicsContextItem> *list : par.contexts) delete list;
    par.contexts.clear();
    par.contexts.reserve(def.paths.size());
    for (const QList<ZqGraphicsContextItem> &path : def.paths)
        par.contexts.append(new QList<ZqGraphicsContextItem>(path));
    par.definition = definition;
    setGlyph(mt);
}

void ZQGlyph::setGlyph(int definition, double *mt)
{
    applyDefinition(0, 0, definition, mt);
}

void ZQGlyph::setGlyph(int code, int definition, double *mt)
{
    applyDefinition(code, 1, definition, mt);
}

void ZQGlyph::setGlyph(QString name, double *mt)
{
    ZQGlyphsGraphicsContext *registry = par.parent->par.registry;
    if (registry == nullptr || registry->definitions.isEmpty()) return;
    applyDefinition(0, 0, registry->index_by_name.value(name, 0), mt);
}

void ZQGlyph::setGlyph(int code, QString name, double *mt)
{
    ZQGlyphsGraphicsContext *registry = par.parent->par.registry;
    if (registry == nullptr || registry->definitions.isEmpty()) return;
    applyDefinition(code, 1, registry->index_by_name.value(name, 0), mt);
}

void ZQGlyph::setSize(double size)
{
    ZQGraphicsContext::initContextItem(&par.size);
    par.size.coding_input = coding_float(size);
}

void ZQGlyph::setPosition(double x, double y)
{
    par.x = x;
    par.y = y;
}

void ZQGlyph::getPosition(double *x, double *y)
{
    if (x) *x = par.x;
    if (y) *y = par.y;
}

void ZQGlyph::setCodingInput(int path, int item, double value)
{
    if (path == -2 && item == -2) {
        par.size.coding_input = coding_float(value);
        return;
    }
    if (path < 0 || item < 0 || path >= par.contexts.size()) return;
    QList<ZqGraphicsContextItem> *list = par.contexts.at(path);
    if (item >= list->size()) return;
    ZqGraphicsContextItem copy = list->at(item);
    copy.coding_input = coding_float(value);
    list->replace(item, copy);
    invalidateStyle();
}

void ZQGlyph::getCodingInput(int path, int item, double *value)
{
    if (path == -2 && item == -2) {
        *value = par.size.coding_input;
        return;
    }
    if (path < 0 || item < 0 || path >= par.contexts.size()) return;
    QList<ZqGraphicsContextItem> *list = par.contexts.at(path);
    if (item >= list->size()) return;
    *value = list->at(item).coding_input;
}

void ZQGlyph::setCodingValue(QString name, double value)
{
    if (par.size.params != nullptr && par.size.params->name == name) {
        par.size.coding_input = coding_float(value);
        return;
    }
    for (int i = 0; i < par.contexts.size(); i++) {
        QList<ZqGraphicsContextItem> *list = par.contexts.at(i);
        for (int j = 0; j < list->size(); j++)
            if (list->at(j).params != nullptr && list->at(j).params->name == name) setCodingInput(i, j, value);
    }
}

double ZQGlyph::getCodingValue(QString name)
{
    if (par.size.params != nullptr && par.size.params->name == name) return par.size.coding_input;
    for (QList<ZqGraphicsContextItem> *list : par.contexts)
        for (const ZqGraphicsContextItem &item : *list)
            if (item.params != nullptr && item.params->name == name) return item.coding_input;
    return 2e30;
}

void ZQGlyph::setCodingInputs(int definition, int coding, double value)
{
    ZQGlyphsGraphicsContext *registry = par.parent->par.registry;
    if (registry == nullptr || definition < 0 || coding < 0) return;
    if (definition >= registry->definitions.size()) return;
    const ZqGlyphsDefinition &def = registry->definitions.at(definition);
    if (coding >= def.coding_slots.size()) return;
    for (const ZqGlyphsCodingSlot &slot : def.coding_slots.at(coding)) setCodingInput(slot.path, slot.item, value);
}

void ZQGlyph::setClientData(void *data, int kind)
{
    par.client_data = data;
    par.client_kind = kind;
}

void ZQGlyph::getClientData(void **data, int *kind)
{
    if (data) *data = par.client_data;
    if (kind) *kind = par.client_kind;
}

void ZQGlyph::showPaths()
{
    for (int i = 0; i < par.paths.size(); i++) {
        printf("path[%d].gc   = %lx\n", i, (unsigned long)(uintptr_t)par.paths.at(i).context);
        printf("path[%d].path = %lx\n", i, (unsigned long)(uintptr_t)par.paths.at(i).path);
    }
}

ZqGraphicsContextItem ZQGlyph::getGraphicsContextItem(int which, int type)
{
    if (which == -5) return par.symbol;
    if (which == -4) return par.size;
    if (which >= 0 && which < par.contexts.size())
        for (const ZqGraphicsContextItem &item : *par.contexts.at(which))
            if (item.params != nullptr && item.params->type == type) return item;
    ZqGraphicsContextItem empty;
    ZQGraphicsContext::initContextItem(&empty);
    return empty;
}

int ZQGlyph::getQEventState()
{
    return par.event_state;
}

int ZQGlyph::getIndex()
{
    return par.index;
}

int ZQGlyph::setTransformations(QList<ZQ_XY> *anchors)
{
    return placeGlyph(anchors, true);
}

// paths: the copies' paths in pixels go to transformed; otherwise only the
// copies' centres are kept (drawing from symbol images, where the symbol is
// never turned).
int ZQGlyph::placeGlyph(QList<ZQ_XY> *anchors, bool paths)
{
    par.transformed.clear();
    par.centres.clear();
    par.image_bounds = QRect();
    par.not_drawn = 1;
    par.banded = 0;
    par.tiled = 0;
    ZQViewport *vp = viewport;
    if (vp == nullptr || !codable()) return 0;
    ZqViewport &r = vp->par;
    double left = r.exleft, right = r.exright;
    if (left == ZQ_VIEWPORT_UNSET) return 0;
    int map = r.map;
    // A latitude that is no place (an origin's null -999) is not drawn
    // anywhere on a map, rather than folded onto a made-up spot.
    if (map != ZQ_MAP_NONE && !(std::fabs(par.y) <= 90.0)) return 0;
    double lon = par.x;
    if (map == ZQ_MAP_MERC || map == ZQ_MAP_GEOG) {
        // The first copy at or right of the view's left edge, in one step:
        // the edge may lie any number of turns away.
        double turns = ceil((left - lon) / 360.0);
        if (!std::isfinite(turns)) return 0;
        lon += 360.0 * turns;
        if (lon < left) lon += 360.0;
        if (lon > right) return 0;
    }
    double s = 0.0;
    if (par.size.params != nullptr) {
        ZQGraphicsContext::getValue(&par.size, &s);
    } else {
        s = par.size.coding_input;
        if (par.size.coding_input == ZQ_GC_NO_INPUT) s = 0.0;
    }
    ZQGlyphs *c = par.parent;
    if (s <= 0.0) {
        s = c->par.default_size;
        if (s <= 0.0) return 0;
    }
    double h = 0.5 * s;
    if (c->par.selected == par.index && c->par.mode != ZQ_GLYPHS_MODE_SHOW_FLAT) h *= c->par.selected_factor;
    // A glyph larger than every drawing covers the drawing whole; the
    // painter draws nothing at all of a shape too large for its
    // coordinates.
    const double largest = 4.0 * ZQ_VIEWPORT_SIZE_MOST;
    if (h > largest) h = largest;
    par.centre_h = h;

    int width = zq_plot_span(r.display_width, r.mleft, r.mright);
    int height = zq_plot_span(r.display_height, r.mbottom, r.mtop);
    if ((map == ZQ_MAP_MERC || map == ZQ_MAP_GEOG) && width > 0 && right - left > 360.0 &&
        !(360.0 * width / (right - left) > 2.0 * h)) {
        // The copies, one per turn, lie closer together than the glyph is
        // wide: together they make a band across the plot box at the
        // glyph's latitude, which is drawn as that, at the cost of one copy
        // however far the view is zoomed out (drawing every copy would
        // cost as many as the plot box has pixels).
        double px = 0.0, py = 0.0;
        if (vp->getPcoords(lon, par.y, &px, &py, 0, 0) < 0) return 0;
        if ((int)py < r.mtop || (int)py > (double)r.mtop + height) return 0;
        par.banded = 1;
        par.pixel_x = r.mleft + width / 2.0;
        par.pixel_y = py;
        if (anchors != nullptr) anchors->append(ZQ_XY{r.mleft + h, py - h});
        if (!paths) {
            par.not_drawn = 0;
            return 1;
        }
        QTransform t(h, 0.0, 0.0, h, par.pixel_x, py);
        QList<QPainterPath> band;
        for (const ZqPath &p : par.paths) {
            QRectF extent = t.map(*p.path).boundingRect();
            QPainterPath strip;
            if (!extent.isNull()) strip.addRect(QRectF(r.mleft - h, extent.top(), width + 2.0 * h, extent.height()));
            band.append(strip);
        }
        par.transformed.append(band);
        par.not_drawn = 0;
        return 1;
    }
    // A window (a tile, an edge of the box) takes the copies that reach
    // into its columns: centres within the glyph's reach, and a margin for
    // its outline and antialiasing, of them.
    ZqGlyphsWindow &window = c->window;
    const bool windowed = window.on && (map == ZQ_MAP_MERC || map == ZQ_MAP_GEOG) && width > 0;
    const double view_left = left, view_right = right;
    if (windowed) {
        par.tiled = 1;
        // Outlines reach past the shape by half their width, corners (a
        // mitred join) by up to the width; the shape itself as far as its
        // paths go.
        double pen = 0.0, extent = 1.0;
        for (const ZqPath &p : par.paths) {
            // The shape in its own units (a unit circle reaches 1).
            if (p.path != nullptr) {
                const QRectF b = p.path->boundingRect();
                extent = std::max({extent, std::fabs(b.left()), std::fabs(b.right()), std::fabs(b.top()),
                                   std::fabs(b.bottom())});
            }
            if (p.context == nullptr) continue;
            for (const ZqGraphicsContextItem &item : *p.context) {
                if (item.params == nullptr) continue;
                if (item.params->type == ZQ_GC_LINE_WIDTH) {
                    double value = 0.0;
                    ZQGraphicsContext::getValue(&item, &value);
                    if (value > pen) pen = value;
                } else if (item.params->type == ZQ_GC_LINE_WIDTH_INT) {
                    int value = 0;
                    ZQGraphicsContext::getValue(&item, &value);
                    if (value > pen) pen = value;
                }
            }
        }
        if (!std::isfinite(pen) || pen > 4.0 * ZQ_VIEWPORT_SIZE_MOST) pen = 4.0 * ZQ_VIEWPORT_SIZE_MOST;
        if (!std::isfinite(extent) || extent > 16.0) extent = 16.0;
        // And a pixel or two of antialiasing.
        const double reach = h * extent + pen + 2.0;
        const double low = window.low - reach * window.per_pixel;
        const double high = window.high + reach * window.per_pixel;
        double turns = ceil((low - par.x) / 360.0);
        if (!std::isfinite(turns)) return 0;
        lon = par.x + 360.0 * turns;
        if (lon <= low) lon += 360.0;
        if (!(lon < high)) return 0;
        right = high;
        if (reach > window.widest) window.widest = reach;
    }
    const bool keep_outside = windowed && window.keep_outside;
    // One copy per turn in the view; more copies than the plot box has
    // pixels would each be narrower than a pixel (and far from the origin
    // adding a turn no longer moves the longitude).
    const int most = (width > 0 ? width : 1) + 2;
    int copies = 0;
    while (map == ZQ_MAP_EDP || map == ZQ_MAP_GLOBE ||
           ((windowed ? lon < right : lon <= right) && copies++ < most)) {
        double north = 0.0, azimuth = 0.0, distance = 0.0;
        double px = 0.0, py = 0.0;
        if (map == ZQ_MAP_EDP) {
            double ex, ey;
            ZQ_latlon2edp2(r.latr, r.lonr, par.y, lon, &ex, &ey, &north);
            vp->getPcoords(ex, ey, &px, &py, 1, 0);
        } else if (map == ZQ_MAP_GLOBE) {
            double gx, gy;
            if (ZQ_latlon2globe2(r.latr, r.lonr, par.y, lon, &gx, &gy, &north, &azimuth, &distance) < 0) return 0;
            vp->getPcoords(gx, gy, &px, &py, 1, 0);
        } else {
            vp->getPcoords(lon, par.y, &px, &py, 0, 0);
        }
        if ((int)py < r.mtop || (int)py > (long long)r.mtop + height) return 0;
        // Copies are drawn when centred in the view and the plot box.
        bool skip = !keep_outside && ((int)px < r.mleft || (int)px > (long long)r.mleft + width ||
                                      (windowed && (lon < view_left || lon > view_right)));
        if (!skip && !paths) {
            if (anchors != nullptr) anchors->append(ZQ_XY{px + h, py - h});
            par.pixel_x = px;
            par.pixel_y = py;
            par.centres.append(QPointF(px, py));
            par.not_drawn = 0;
        } else if (!skip) {
            if (anchors != nullptr) anchors->append(ZQ_XY{px + h, py - h});
            double m11 = h, m12 = 0.0, m21 = 0.0, m22 = h;
            double rot = north - azimuth;
            if (rot != 0.0) {
                double rr = rot * DEG;
                m11 = h * std::cos(rr);
                m12 = h * std::sin(rr);
                m21 = -m12;
                m22 = m11;
            }
            QTransform t;
            if (distance != 0.0) {
                double cd = std::cos(distance * DEG);
                m12 *= cd;
                m22 *= cd;
                double a = azimuth * DEG, ca = std::cos(a), sa = std::sin(a);
                t = QTransform(m11 * ca - m12 * sa, m11 * sa + m12 * ca, m21 * ca - m22 * sa, m21 * sa + m22 * ca, px,
                               py);
            } else {
                t = QTransform(m11, m12, m21, m22, px, py);
            }
            par.pixel_x = px;
            par.pixel_y = py;
            QList<QPainterPath> copy;
            for (const ZqPath &p : par.paths) copy.append(t.map(*p.path));
            par.transformed.append(copy);
            par.not_drawn = 0;
        }
        if (map == ZQ_MAP_MERC || map == ZQ_MAP_GEOG)
            lon += 360.0;
        else
            break;
    }
    return 1;
}

// how: 0 nothing selected, 1 another glyph selected, 2 this glyph selected.
// A style whose coding throws (a coded value no colour or width can be made
// of) ends this glyph's drawing alone: the other glyphs are drawn.
void ZQGlyph::drawWith(QPainter *painter, int how)
{
    try {
        drawWithStyle(painter, how);
    } catch (const char *what) {
        say_style_failed(what);
        par.not_drawn = 1;
        par.transformed.clear();
        par.centres.clear();
    }
}

void ZQGlyph::drawWithStyle(QPainter *painter, int how)
{
    if (par.visible == 0 || par.opacity == 0.0) return;
    bool with_label = par.label != nullptr && par.show_label != 0;
    QList<ZQ_XY> anchors;
    if (setTransformations(with_label ? &anchors : nullptr) == 0) return;
    if (how != 2) par.not_drawn = 1;
    double unselected = par.parent->par.unselected_opacity;
    // Only glyphs styled from a registry keep their pens and brushes: the
    // registry tells when its items changed.
    const ZQGlyphsGraphicsContext *registry = par.parent->par.registry;
    if (registry == nullptr || styled_registry != registry || styled_generation != registry->generation) {
        for (ZqPath &p : par.paths) ZQGraphicsContext::makeGcPenBrush(p.context, &p.pen, &p.brush);
        if (registry != nullptr) {
            styled_registry = registry;
            styled_generation = registry->generation;
        }
    }
    for (int i = 0; i < par.transformed.size(); i++) {
        const QList<QPainterPath> &copy = par.transformed.at(i);
        for (int j = 0; j < par.paths.size() && j < copy.size(); j++) {
            ZqPath &p = par.paths[j];
            ZQGraphicsContext::drawGcPainter(p.context, &p.pen, &p.brush, painter);
            double o = painter->opacity();
            if (how == 0) {
                if (par.opacity < 1.0) o *= par.opacity;
                if (o <= 0.0) continue;
            } else if (how == 1) {
                if (o <= 0.0) continue;
                if (par.opacity < 1.0) o *= par.opacity;
                o *= unselected;
            } else {
                o = 1.0;
            }
            painter->setOpacity(o);
            // Drawing leaves a converted form of the path in its data; a
            // map of thousands of glyphs would keep as many, touching fresh
            // memory at every first paint. A passing copy carries it away.
            const QPainterPath &placed = copy.at(j);
            if (placed.elementCount() > 0) {
                QPainterPath passing(placed);
                const QPainterPath::Element first = placed.elementAt(0);
                passing.setElementPositionAt(0, first.x, first.y);
                ZQ_draw_path(painter, passing);
            } else {
                ZQ_draw_path(painter, placed);
            }
            if (how != 2) par.not_drawn = 0;
        }
        if (!with_label || i >= anchors.size()) continue;
        if (drawLabel(painter, anchors.at(i), how) && how != 2) par.not_drawn = 0;
    }
}

// The label of one copy at its anchor; false when its opacity left it out.
bool ZQGlyph::drawLabel(QPainter *painter, const ZQ_XY &a, int how)
{
    // The label list builds its own pen (text colour) and font; the pen
    // the last path left behind (a beach ball's quadrants have none) must
    // not style the text.
    QList<ZqGraphicsContextItem> *label_list = par.parent->par.label_context;
    if (label_list != nullptr) ZQGraphicsContext::drawGcPainter(label_list, painter);
    double o = painter->opacity();
    if (how == 0) {
        if (par.opacity < 1.0) {
            o *= par.opacity;
            if (o <= 0.01) return false;
        } else if (o <= 0.0) {
            return false;
        }
    } else if (how == 1) {
        if (o <= 0.0) return false;
        if (par.opacity < 1.0) o *= par.opacity;
        o *= par.parent->par.unselected_opacity;
    } else {
        o = 1.0;
    }
    painter->setOpacity(o);
    // In the viewport's own direction on a layer or a page too, as every
    // text of the viewport is.
    ZQ_TextDirection direction(painter, viewport->layoutDirection());
    painter->drawText((int)(a.x + 1.0), (int)(a.y - 1.0), QString::fromLocal8Bit(par.label));
    return true;
}

bool ZQGlyph::drawFromImages(QPainter *painter, ZQGlyphSymbols *symbols, double *opacity)
{
    try {
        return drawImages(painter, symbols, opacity);
    } catch (const char *what) {
        say_style_failed(what);
        par.not_drawn = 1;
        par.image_bounds = QRect();
        par.centres.clear();
        return true;
    }
}

bool ZQGlyph::drawImages(QPainter *painter, ZQGlyphSymbols *symbols, double *opacity)
{
    if (par.visible == 0 || par.opacity == 0.0) return true;
    bool with_label = par.label != nullptr && par.show_label != 0;
    // Without a label list the text takes the pen of the last path, which
    // only the plain drawing sets on the painter.
    if (with_label && par.parent->par.label_context == nullptr) return false;
    QList<ZQ_XY> anchors;
    if (placeGlyph(with_label ? &anchors : nullptr, false) == 0) return true;
    // A band is drawn from its paths.
    if (par.banded) return false;
    par.not_drawn = 1;
    const std::vector<quint64> *style = nullptr;
    if (!symbols->usesMasks()) {
        style = imageStyle();
        if (style == nullptr) return false;
    }
    symbols->nextGlyph();
    for (int i = 0; i < par.centres.size(); i++) {
        // Every copy has the same lists and the masks are given up only
        // between glyphs: only the first can be refused.
        int drawn = symbols->draw(par.paths, par.centres.at(i), par.centre_h, par.opacity, opacity, style);
        if (drawn < 0) {
            par.image_bounds = QRect();
            return false;
        }
        par.image_bounds |= symbols->lastBounds();
        if (drawn > 0) par.not_drawn = 0;
        if (!with_label || i >= anchors.size()) continue;
        symbols->flush(painter);
        painter->setOpacity(*opacity);
        if (drawLabel(painter, anchors.at(i), 0)) par.not_drawn = 0;
        *opacity = painter->opacity();
        painter->setOpacity(1.0);
    }
    return true;
}

void ZQGlyph::draw(QPainter *painter)
{
    drawWith(painter, 0);
}

void ZQGlyph::drawUnselected(QPainter *painter)
{
    drawWith(painter, 1);
}

void ZQGlyph::drawSelected(QPainter *painter)
{
    drawWith(painter, 2);
}

bool ZQGlyph::contains(QMouseEvent *event)
{
    if (event == nullptr || par.visible == 0 || par.opacity == 0.0) return false;
    QPointF pos = event->localPos();
    // Placed for a tile or an edge, the glyph may have copies elsewhere
    // however it was placed last.
    if (par.tiled) return containsCopy(pos);
    if (par.not_drawn == 1) return false;
    for (const QList<QPainterPath> &copy : par.transformed)
        if (!copy.isEmpty() && copy.first().contains(pos)) return true;
    // Copies drawn from symbol images: the pointer in the shape's own units.
    if (par.paths.isEmpty() || par.paths.first().path == nullptr || par.centre_h <= 0.0) return false;
    for (const QPointF &c : par.centres) {
        QPointF unit((pos.x() - c.x()) / par.centre_h, (pos.y() - c.y()) / par.centre_h);
        if (par.paths.first().path->contains(unit)) return true;
    }
    return false;
}

// The copy under the pointer, of a glyph whose copies were placed for a
// tile: the copies nearest the pointer's longitude, those the plot box
// shows (centred in it), tested as the copies drawn one by one would be.
bool ZQGlyph::containsCopy(QPointF pos)
{
    if (viewport == nullptr || par.paths.isEmpty() || par.paths.first().path == nullptr || par.centre_h <= 0.0)
        return false;
    const ZqViewport &r = viewport->par;
    // The pointer's longitude (unprojected: rows past the poles have no
    // latitude).
    double wx = 0.0, wy = 0.0;
    if (viewport->getWcoords(pos.x(), pos.y(), &wx, &wy, 1, 0) != 0) return false;
    const double nearest = par.x + 360.0 * std::round((wx - par.x) / 360.0);
    if (!std::isfinite(nearest)) return false;
    const int width = zq_plot_span(r.display_width, r.mleft, r.mright);
    const int height = zq_plot_span(r.display_height, r.mbottom, r.mtop);
    bool hit = false;
    double best = 0.0;
    for (int k = -1; k <= 1; k++) {
        const double lon = nearest + 360.0 * k;
        if (lon < r.exleft || lon > r.exright) continue;
        double px = 0.0, py = 0.0;
        if (viewport->getPcoords(lon, par.y, &px, &py, 0, 0) < 0) continue;
        if ((int)py < r.mtop || (int)py > (long long)r.mtop + height) return false;
        if ((int)px < r.mleft || (int)px > (long long)r.mleft + width) continue;
        QPointF unit((pos.x() - px) / par.centre_h, (pos.y() - py) / par.centre_h);
        const double d = (pos.x() - px) * (pos.x() - px) + (pos.y() - py) * (pos.y() - py);
        if ((!hit || d < best) && par.paths.first().path->contains(unit)) {
            // The copy hit is the one the pointer is nearest.
            par.pixel_x = px;
            par.pixel_y = py;
            best = d;
            hit = true;
        }
    }
    return hit;
}

// Squared pixels from pos to the centre of the glyph's copy nearest it
// among those the plot box shows. On a cylindrical map the copies repeat
// every turn, and which copy was placed last depends on how the glyph was
// drawn (copy by copy, enlarged when selected, for a tile or an edge):
// measured from the pointer's longitude, the distance is the same however
// the glyph was drawn, and so is the glyph nearest the pointer.
double ZQGlyph::copyDistance(QPointF pos)
{
    auto squared = [&](double px, double py) {
        return (pos.x() - px) * (pos.x() - px) + (pos.y() - py) * (pos.y() - py);
    };
    const double placed = squared(par.pixel_x, par.pixel_y);
    if (viewport == nullptr) return placed;
    const ZqViewport &r = viewport->par;
    if ((r.map != ZQ_MAP_GEOG && r.map != ZQ_MAP_MERC) || r.exleft == ZQ_VIEWPORT_UNSET) return placed;
    double wx = 0.0, wy = 0.0;
    if (viewport->getWcoords(pos.x(), pos.y(), &wx, &wy, 1, 0) != 0) return placed;
    const double nearest = par.x + 360.0 * std::round((wx - par.x) / 360.0);
    if (!std::isfinite(nearest)) return placed;
    const int width = zq_plot_span(r.display_width, r.mleft, r.mright);
    double best = -1.0;
    for (int k = -1; k <= 1; k++) {
        const double lon = nearest + 360.0 * k;
        if (lon < r.exleft || lon > r.exright) continue;
        double px = 0.0, py = 0.0;
        if (viewport->getPcoords(lon, par.y, &px, &py, 0, 0) < 0) continue;
        if ((int)px < r.mleft || (int)px > (long long)r.mleft + width) continue;
        const double d = squared(px, py);
        if (best < 0.0 || d < best) best = d;
    }
    return best < 0.0 ? placed : best;
}

bool ZQGlyph::drawnBounds(QRect *bounds)
{
    if (par.label != nullptr && par.show_label != 0) return false;
    // Placed for a tile: the copies painted from it are not known here.
    if (par.tiled) return false;
    if (par.transformed.isEmpty() && !par.centres.isEmpty()) {
        // Drawn from symbol images: what they covered, and a pixel more.
        *bounds = par.image_bounds.isEmpty() ? QRect() : par.image_bounds.adjusted(-1, -1, 1, 1);
        return true;
    }
    if (par.transformed.isEmpty()) {
        // Nothing was placed: nothing was drawn, when the glyph was drawn
        // at all (not_drawn set by the placing).
        if (par.not_drawn != 1) return false;
        *bounds = QRect();
        return true;
    }
    QRectF united;
    for (const QList<QPainterPath> &copy : par.transformed)
        for (const QPainterPath &path : copy) united |= path.controlPointRect();
    // Half the widest outline, and a pixel of antialiasing on each side
    // (two, to stay clear of rounding).
    double widest = 0.0;
    for (const ZqPath &p : par.paths)
        if (p.pen.style() != Qt::NoPen) widest = qMax(widest, p.pen.widthF() > 0.0 ? p.pen.widthF() : 1.0);
    double margin = 0.5 * widest + 2.0;
    *bounds = united.adjusted(-margin, -margin, margin, margin).toAlignedRect();
    return true;
}

bool ZQGlyph::setsOwnOpacity()
{
    if (par.paths.isEmpty()) return true;
    QList<ZqGraphicsContextItem> *list = par.paths.first().context;
    if (list == nullptr) return false;
    for (const ZqGraphicsContextItem &item : *list)
        if (item.params != nullptr && item.params->type == ZQ_GC_OPACITY) return true;
    return false;
}

// Selection changed by the pointer: redraw the container's layer with the
// cursor of the interaction.
void ZQGlyph::interactionUpdate(int cursor)
{
    ZQGlyphs *c = par.parent;
    c->setItemStale();
    if (viewport == nullptr) return;
    if (cursor)
        viewport->setCursor(QCursor(Qt::BlankCursor));
    else
        viewport->setDefaultCursor();
    viewport->update();
}

int ZQGlyph::processEventShow(int kind, QEvent *)
{
    if (par.event_state == 1 && kind == ZQ_EVENT_MOUSEMOVE) {
        par.parent->par.selected = par.index;
        interactionUpdate(1);
    }
    return 1;
}

int ZQGlyph::processEventMove(int kind, QEvent *event)
{
    ZQGlyphs *c = par.parent;
    if (par.event_state == 1 && kind == ZQ_EVENT_MOUSEPRESS) {
        par.event_state = 2;
        if (viewport) viewport->grabEventStream(this);
        c->par.selected = par.index;
        interactionUpdate(1);
        return 2;
    }
    if (par.event_state == 1 && kind == ZQ_EVENT_MOUSEMOVE) {
        c->par.selected = par.index;
        interactionUpdate(1);
        return 1;
    }
    if (par.event_state == 2 && kind == ZQ_EVENT_MOUSEMOVE) {
        QMouseEvent *me = ZQEvent::mouseEvent(event);
        if (me != nullptr && viewport != nullptr) {
            double wx, wy;
            if (viewport->getWcoords(me->localPos().x(), me->localPos().y(), &wx, &wy, 0, 0) == 0) {
                par.x = wx;
                par.y = wy;
            }
        }
        interactionUpdate(1);
        return 2;
    }
    if (par.event_state == 2 && kind == ZQ_EVENT_MOUSERELEASE) {
        par.event_state = 1;
        if (viewport) viewport->ungrabEventStream();
        c->par.selected = -1;
        interactionUpdate(0);
        return 2;
    }
    return 1;
}

int ZQGlyph::processEvent(int kind, QEvent *event)
{
    ZQGlyphs *c = par.parent;
    int mode = c->par.mode;
    if (mode == ZQ_GLYPHS_MODE_NONE) return 1;
    if (!c->par.callbacks.isEmpty()) {
        if (c->par.selected == -1) {
            c->par.selected = par.index;
            if (c->callbackPass(this, ZQ_EVENT_ENTER, kind, event) == 2) return 2;
        }
        if (c->callbackPass(this, 0, kind, event) == 2) return 2;
    }
    if (mode == ZQ_GLYPHS_MODE_SHOW || mode == ZQ_GLYPHS_MODE_SHOW_FLAT) return processEventShow(kind, event);
    if (mode == ZQ_GLYPHS_MODE_MOVE) return processEventMove(kind, event);
    return 1;
}

#include "ZQGlyphSymbols.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <QTransform>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

quint64 bits(double value)
{
    quint64 word;
    memcpy(&word, &value, sizeof word);
    return word;
}

quint64 mix(quint64 hash, quint64 word)
{
    hash ^= word + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    return hash * 0xff51afd7ed558ccdull;
}

double opacity_limit(double value)
{
    if (value < 0.0) return 0.0;
    if (value > 1.0) return 1.0;
    return value;
}

// Atlases of earlier passes, kept for the next: fresh memory of that size
// costs a first drawing more than clearing a used image. A few are kept;
// Qt thread only.
const size_t SPARE_ATLASES = 4;
std::vector<std::unique_ptr<QImage>> &spare_atlases()
{
    static std::vector<std::unique_ptr<QImage>> spares;
    return spares;
}

}  // namespace

std::unique_ptr<QImage> &spare_canvas()
{
    static std::unique_ptr<QImage> spare;
    return spare;
}

// x * a / 255 on each of the four bytes, rounded as the raster engine
// rounds, so that composing on the canvas gives what drawing straight on
// the device gives.
inline quint32 byte_mul(quint32 x, quint32 a)
{
    quint32 t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
    x &= 0xff00ff00;
    return x | t;
}

// Premultiplied source over destination along a row. Without branches: an
// opaque pixel scales what is below by 0 and a clear one by exactly 1.
void blend_row(const quint32 *src, quint32 *dst, int count)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i rb_mask = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i full = _mm_set1_epi16(0xff);
    for (; x + 4 <= count; x += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + x));
        __m128i alpha = _mm_srli_epi32(s, 24);
        alpha = _mm_sub_epi16(full, _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16)));
        __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(d, 8), alpha);
        __m128i rb = _mm_mullo_epi16(_mm_and_si128(d, rb_mask), alpha);
        ag = _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half);
        rb = _mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half);
        d = _mm_or_si128(_mm_andnot_si128(rb_mask, ag), _mm_srli_epi16(rb, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_add_epi8(s, d));
    }
#endif
    for (; x < count; x++) dst[x] = src[x] + byte_mul(dst[x], 255 - (src[x] >> 24));
}

ZQGlyphSymbols::ZQGlyphSymbols(QPainter::RenderHints render_hints, QRect glyph_area)
    : hints(render_hints), area(glyph_area)
{
    table.assign(1024, -1);
    key.reserve(64);
    if (area.isEmpty()) return;
    canvas = std::move(spare_canvas());
    if (canvas == nullptr || canvas->size() != area.size())
        canvas.reset(new QImage(area.size(), QImage::Format_ARGB32_Premultiplied));
    canvas->fill(Qt::transparent);
}

ZQGlyphSymbols::~ZQGlyphSymbols()
{
    if (canvas != nullptr) spare_canvas() = std::move(canvas);
    atlas_painter.reset();
    std::vector<std::unique_ptr<QImage>> &spares = spare_atlases();
    for (std::unique_ptr<QImage> &atlas : atlases)
        if (spares.size() < SPARE_ATLASES && atlas->width() == ATLAS_SIZE && atlas->height() == ATLAS_SIZE)
            spares.push_back(std::move(atlas));
}

bool ZQGlyphSymbols::suits(QPainter *painter)
{
    if (painter == nullptr || !painter->isActive()) return false;
    QPaintEngine *engine = painter->paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
    QPaintDevice *device = painter->device();
    if (device == nullptr || device->devicePixelRatioF() != 1.0) return false;
    const QTransform &t = painter->deviceTransform();
    if (t.type() > QTransform::TxTranslate) return false;
    if (painter->compositionMode() != QPainter::CompositionMode_SourceOver) return false;
    return t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy());
}

const ZQGlyphSymbols::Entry *ZQGlyphSymbols::find(quint64 hash) const
{
    size_t mask = table.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        int index = table[at];
        if (index < 0) return nullptr;
        const Entry &e = entries[index];
        if (e.hash == hash && e.key_length == key.size() &&
            memcmp(&keys[e.key_at], key.data(), key.size() * sizeof(quint64)) == 0)
            return &e;
    }
}

// A free cell of the size in the current atlas, or in a new one; symbols
// too large for an atlas get one of their own.
QPoint ZQGlyphSymbols::cell(int width, int height, int *atlas)
{
    if (!atlases.empty() && shelf_x + width > ATLAS_SIZE) {
        shelf_x = 0;
        shelf_y += shelf_height;
        shelf_height = 0;
    }
    if (atlases.empty() || shelf_y + height > atlases.back()->height() || width > atlases.back()->width()) {
        int w = width > ATLAS_SIZE ? width : ATLAS_SIZE;
        int h = height > ATLAS_SIZE ? height : ATLAS_SIZE;
        atlas_painter.reset();
        std::vector<std::unique_ptr<QImage>> &spares = spare_atlases();
        if (w == ATLAS_SIZE && h == ATLAS_SIZE && !spares.empty()) {
            atlases.push_back(std::move(spares.back()));
            spares.pop_back();
        } else {
            atlases.emplace_back(new QImage(w, h, QImage::Format_ARGB32_Premultiplied));
        }
        atlases.back()->fill(Qt::transparent);
        atlas_painter.reset(new QPainter(atlases.back().get()));
        atlas_painter->setRenderHints(hints, true);
        shelf_x = shelf_y = shelf_height = 0;
    }
    QPoint at(shelf_x, shelf_y);
    shelf_x += width;
    if (height > shelf_height) shelf_height = height;
    *atlas = (int)atlases.size() - 1;
    return at;
}

void ZQGlyphSymbols::grow()
{
    table.assign(table.size() * 2, -1);
    size_t mask = table.size() - 1;
    for (size_t i = 0; i < entries.size(); i++) {
        size_t at = entries[i].hash & mask;
        while (table[at] >= 0) at = (at + 1) & mask;
        table[at] = (int)i;
    }
}

const ZQGlyphSymbols::Entry *ZQGlyphSymbols::render(QList<ZqPath> &paths, double h, int kx, int ky,
                                                    const double *path_opacities, quint64 hash)
{
    // The pens and brushes exactly as the plain drawing builds them, and
    // room for the widest outline with its mitred corners.
    QVector<QPen> pens(paths.size());
    QVector<QBrush> brushes(paths.size());
    QRectF bounds;
    double margin = 1.0;
    for (int j = 0; j < paths.size(); j++) {
        if (path_opacities[j] < 0.0) continue;
        ZQGraphicsContext::makeGcPenBrush(paths[j].context, &pens[j], &brushes[j]);
        QRectF r = paths[j].path->controlPointRect();
        bounds |= QRectF(r.x() * h, r.y() * h, r.width() * h, r.height() * h);
        if (pens[j].style() != Qt::NoPen) {
            // A mitred corner reaches half the width times the limit out.
            double w = pens[j].widthF() < 1.0 ? 1.0 : pens[j].widthF();
            double m = 0.5 * w * (pens[j].miterLimit() > 1.0 ? pens[j].miterLimit() : 1.0);
            if (m > margin) margin = m;
        }
    }
    // One more pixel for the antialiased edge.
    int pad = (int)std::ceil(margin) + 1;
    Entry e;
    e.hash = hash;
    e.key_at = keys.size();
    e.key_length = key.size();
    e.left = (int)std::floor(bounds.left()) - pad;
    e.top = (int)std::floor(bounds.top()) - pad;
    int right = (int)std::ceil(bounds.right()) + 1 + pad;
    int bottom = (int)std::ceil(bounds.bottom()) + 1 + pad;
    QPoint at = cell(right - e.left, bottom - e.top, &e.atlas);
    e.source = QRect(at, QSize(right - e.left, bottom - e.top));
    QPainter *q = atlas_painter.get();
    q->save();
    q->setClipRect(e.source);
    QTransform t(h, 0, 0, h, at.x() + (double)kx / SUBPIXEL - e.left, at.y() + (double)ky / SUBPIXEL - e.top);
    for (int j = 0; j < paths.size(); j++) {
        if (path_opacities[j] < 0.0) continue;
        q->setPen(pens[j]);
        q->setBrush(brushes[j]);
        q->setOpacity(path_opacities[j]);
        q->drawPath(t.map(*paths[j].path));
    }
    q->restore();
    // Only the inked part of the cell is blitted.
    const QImage &atlas = *atlases[e.atlas];
    int x0 = e.source.right() + 1, x1 = e.source.left() - 1, y0 = e.source.bottom() + 1, y1 = e.source.top() - 1;
    for (int y = e.source.top(); y <= e.source.bottom(); y++) {
        const quint32 *line = reinterpret_cast<const quint32 *>(atlas.constScanLine(y));
        for (int x = e.source.left(); x <= e.source.right(); x++) {
            if (line[x] == 0) continue;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            y1 = y;
        }
    }
    if (x1 < x0) {
        e.source = QRect();
    } else {
        e.left += x0 - e.source.left();
        e.top += y0 - e.source.top();
        e.source = QRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }
    keys.insert(keys.end(), key.begin(), key.end());
    entries.push_back(e);
    if (entries.size() * 2 > table.size()) {
        grow();
    } else {
        size_t mask = table.size() - 1;
        size_t slot = hash & mask;
        while (table[slot] >= 0) slot = (slot + 1) & mask;
        table[slot] = (int)entries.size() - 1;
    }
    return &entries.back();
}

int ZQGlyphSymbols::draw(QList<ZqPath> &paths, QPointF centre, double h, double glyph_opacity, double *opacity)
{
    double fx = std::floor(centre.x()), fy = std::floor(centre.y());
    int ix = (int)fx, iy = (int)fy;
    int kx = (int)std::floor((centre.x() - fx) * SUBPIXEL + 0.5);
    int ky = (int)std::floor((centre.y() - fy) * SUBPIXEL + 0.5);
    if (kx == SUBPIXEL) ix++, kx = 0;
    if (ky == SUBPIXEL) iy++, ky = 0;

    // The key holds whatever decides the pixels: size, place within the
    // pixel, and for each path its shape and the values of the items that
    // build its pen and brush, in list order, with its opacity.
    key.clear();
    opacities.assign(paths.size(), -1.0);
    key.push_back(bits(h));
    key.push_back((quint64)kx | (quint64)ky << 8 | (quint64)paths.size() << 16);
    double current = *opacity;
    bool drawn = false;
    for (int j = 0; j < paths.size(); j++) {
        const ZqPath &p = paths.at(j);
        if (p.path == nullptr) return -1;
        key.push_back((quint64)(uintptr_t)p.path);
        if (p.context != nullptr) {
            for (const ZqGraphicsContextItem &item : *p.context) {
                if (item.params == nullptr) continue;
                int type = item.params->type;
                switch (type) {
                    case ZQ_GC_NO_PEN:
                    case ZQ_GC_NO_BRUSH:
                        key.push_back((quint64)type);
                        break;
                    case ZQ_GC_PEN_COLOR:
                    case ZQ_GC_FILL_COLOR: {
                        void *value = nullptr;
                        ZQGraphicsContext::getValue(&item, &value);
                        const QColor *color = static_cast<const QColor *>(value);
                        key.push_back((quint64)type | (color == nullptr ? 0x100u : color->isValid() ? 0u : 0x200u));
                        if (color != nullptr) key.push_back((quint64)color->rgba64());
                        break;
                    }
                    case ZQ_GC_JOIN_STYLE:
                    case ZQ_GC_LINE_WIDTH_INT: {
                        int value = 0;
                        ZQGraphicsContext::getValue(&item, &value);
                        key.push_back((quint64)type | (quint64)(quint32)value << 32);
                        break;
                    }
                    case ZQ_GC_LINE_WIDTH: {
                        double value = 0.0;
                        ZQGraphicsContext::getValue(&item, &value);
                        key.push_back((quint64)type);
                        key.push_back(bits(value));
                        break;
                    }
                    case ZQ_GC_OPACITY: {
                        double value = 0.0;
                        ZQGraphicsContext::getValue(&item, &value);
                        current = opacity_limit(value);
                        break;
                    }
                    case ZQ_GC_FONT:
                        return -1;
                    default:
                        break;
                }
            }
        }
        // The opacity the plain drawing gives this path, and leaves on the
        // painter.
        double o = current;
        if (glyph_opacity < 1.0) o *= glyph_opacity;
        if (o <= 0.0) {
            key.push_back(0x7ff0dead0000ull);
            continue;
        }
        current = o;
        opacities[j] = o;
        key.push_back(bits(o));
        drawn = true;
    }
    *opacity = current;
    if (!drawn) return 0;

    quint64 hash = 0x84222325cbf29ce4ull;
    for (quint64 word : key) hash = mix(hash, word);
    const Entry *e = find(hash);
    if (e == nullptr) e = render(paths, h, kx, ky, opacities.data(), hash);
    // Source over, onto the canvas, clipped to it.
    if (e->source.isEmpty()) return 1;
    QRect target = QRect(QPoint(ix + e->left, iy + e->top), e->source.size()).intersected(area);
    if (target.isEmpty()) return 1;
    const QImage &atlas = *atlases[e->atlas];
    int sx = e->source.x() + target.x() - (ix + e->left), sy = e->source.y() + target.y() - (iy + e->top);
    int dx = target.x() - area.x(), dy = target.y() - area.y();
    for (int row = 0; row < target.height(); row++) {
        const quint32 *src = reinterpret_cast<const quint32 *>(atlas.constScanLine(sy + row)) + sx;
        quint32 *dst = reinterpret_cast<quint32 *>(canvas->scanLine(dy + row)) + dx;
        blend_row(src, dst, target.width());
    }
    dirty |= target.translated(-area.topLeft());
    return 1;
}

void ZQGlyphSymbols::flush(QPainter *painter)
{
    if (dirty.isEmpty() || canvas == nullptr) return;
    painter->drawImage(area.topLeft() + dirty.topLeft(), *canvas, dirty);
    for (int row = dirty.top(); row <= dirty.bottom(); row++)
        memset(canvas->scanLine(row) + dirty.x() * 4, 0, (size_t)dirty.width() * 4);
    dirty = QRect();
}

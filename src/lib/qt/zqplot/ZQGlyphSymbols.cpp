#include "ZQGlyphSymbols.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <QTransform>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ZQShape.h"
#include "ZQ_PainterSetup.h"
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

// Blocks of earlier passes, kept for the next (fresh memory costs a first
// drawing more than used memory). Qt thread only.
const size_t MASK_BLOCK = 256 * 1024;
const size_t SPARE_MASK_BLOCKS = 8;
std::vector<std::unique_ptr<uchar[]>> &spare_mask_blocks()
{
    static std::vector<std::unique_ptr<uchar[]>> spares;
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
static inline quint32 byte_mul(quint32 x, quint32 a)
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
static void blend_row(const quint32 *src, quint32 *dst, int count)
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

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The same eight pixels at a time, where the processor has the wider
// registers.
static __attribute__((target("avx2"))) void blend_row_avx2(const quint32 *src, quint32 *dst, int count)
{
    int x = 0;
    const __m256i rb_mask = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i full = _mm256_set1_epi16(0xff);
    for (; x + 8 <= count; x += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + x));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dst + x));
        __m256i alpha = _mm256_srli_epi32(s, 24);
        alpha = _mm256_sub_epi16(full, _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16)));
        __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(d, 8), alpha);
        __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(d, rb_mask), alpha);
        ag = _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half);
        rb = _mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half);
        d = _mm256_or_si256(_mm256_andnot_si256(rb_mask, ag), _mm256_srli_epi16(rb, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + x), _mm256_add_epi8(s, d));
    }
    if (x < count) blend_row(src + x, dst + x, count - x);
}

namespace {
using BlendRow = void (*)(const quint32 *, quint32 *, int);
BlendRow pick_blend_row()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? blend_row_avx2 : blend_row;
}
const BlendRow blend_any = pick_blend_row();
}  // namespace
#else
namespace {
const auto blend_any = blend_row;
}
#endif

ZQGlyphSymbols::ZQGlyphSymbols(QPainter::RenderHints render_hints, QRect glyph_area, bool use_masks)
    : hints(render_hints), area(glyph_area), masks(use_masks)
{
    table.assign(1024, -1);
    if (masks) mask_table.assign(256, -1);
    key.reserve(64);
    if (area.isEmpty()) return;
    canvas = std::move(spare_canvas());
    if (canvas == nullptr || canvas->size() != area.size()) {
        canvas.reset(new QImage(area.size(), QImage::Format_ARGB32_Premultiplied));
        // No memory for the pixels gives a null image, not a throw: its
        // bits are not there to blend into.
        if (canvas->isNull()) {
            canvas.reset();
            throw std::bad_alloc();
        }
        canvas->fill(Qt::transparent);
    }
    canvas_bits = canvas->bits();
    canvas_line = canvas->bytesPerLine();
}

ZQGlyphSymbols::~ZQGlyphSymbols()
{
    canvas_painter.reset();
    // A spare canvas is handed on clear: what is left was never flushed.
    if (canvas != nullptr) {
        for (int row = dirty.top(); row <= dirty.bottom(); row++)
            memset(canvas_bits + (qsizetype)row * canvas_line + dirty.x() * 4, 0, (size_t)dirty.width() * 4);
        spare_canvas() = std::move(canvas);
    }
    scratch_painter.reset();
    for (size_t i = 0; i < mask_blocks.size(); i++)
        if (spare_mask_blocks().size() < SPARE_MASK_BLOCKS && mask_block_sizes[i] == MASK_BLOCK)
            spare_mask_blocks().push_back(std::move(mask_blocks[i]));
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
        std::vector<std::unique_ptr<QImage>> &spares = spare_atlases();
        std::unique_ptr<QImage> image;
        if (w == ATLAS_SIZE && h == ATLAS_SIZE && !spares.empty()) {
            image = std::move(spares.back());
            spares.pop_back();
        } else {
            image.reset(new QImage(w, h, QImage::Format_ARGB32_Premultiplied));
        }
        // An image that found no memory is null (Qt throws nothing) and a
        // painter on it draws nothing: the glyph would be read from pixels
        // that are not there. The atlas and painter in use stay as they
        // were, and the item's drawing ends as on any failed allocation.
        if (image->isNull()) throw std::bad_alloc();
        image->fill(Qt::transparent);
        std::unique_ptr<QPainter> painter(new QPainter(image.get()));
        if (!painter->isActive()) throw std::bad_alloc();
        painter->setRenderHints(hints, true);
        atlases.reserve(atlases.size() + 1);
        atlas_painter.reset();
        atlases.push_back(std::move(image));
        atlas_painter = std::move(painter);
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
    // Cells in whole groups of four pixels, so that rows blend without a
    // pixel-by-pixel tail (clear pixels leave the canvas as it is).
    right = e.left + ((right - e.left + 3) & ~3);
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
        // Widened back to whole groups of four within the cell.
        int groups = ((x1 - x0 + 1) + 3) & ~3;
        x1 = x0 + groups - 1;
        if (x1 > e.source.right()) {
            x0 -= x1 - e.source.right();
            x1 = e.source.right();
        }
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

// For each path: a header (STYLE_SEGMENT, STYLE_OPACITY when its items
// set an opacity, the count of its words from the eighth bit up), the
// opacity they set (or 0), then its words: the shape, and in list order the
// values of the items that build its pen and brush.
int ZQGlyphSymbols::readStyle(const QList<ZqPath> &paths, std::vector<quint64> *words)
{
    words->clear();
    for (int j = 0; j < paths.size(); j++) {
        const ZqPath &p = paths.at(j);
        if (p.path == nullptr) return -1;
        const size_t header = words->size();
        words->push_back(0);
        words->push_back(0);
        bool sets_opacity = false;
        double opacity = 0.0;
        words->push_back((quint64)(uintptr_t)p.path);
        if (p.context != nullptr) {
            const QList<ZqGraphicsContextItem> &list = *p.context;
            for (const ZqGraphicsContextItem &item : list) {
                const ZqGraphicsContextItemParams *record = item.params;
                if (record == nullptr) continue;
                int type = record->type;
                // Values that no coding makes are read from the record as
                // reading them through the context would.
                const bool plain = item.coding_input == ZQ_GC_NO_INPUT || record->codings == nullptr;
                switch (type) {
                    case ZQ_GC_NO_PEN:
                    case ZQ_GC_NO_BRUSH:
                        words->push_back((quint64)type);
                        break;
                    case ZQ_GC_PEN_COLOR:
                    case ZQ_GC_FILL_COLOR: {
                        void *value = record->value.pointer;
                        if (!plain) ZQGraphicsContext::getValue(&item, &value);
                        const QColor *color = static_cast<const QColor *>(value);
                        words->push_back((quint64)type |
                                         (color == nullptr ? 0x100u : color->isValid() ? 0u : 0x200u));
                        if (color != nullptr) words->push_back((quint64)color->rgba64());
                        break;
                    }
                    case ZQ_GC_JOIN_STYLE:
                    case ZQ_GC_LINE_WIDTH_INT: {
                        int value = (int)(int32_t)(uint32_t)((uint64_t)record->value.integer & 0xffffffffu);
                        if (!plain) ZQGraphicsContext::getValue(&item, &value);
                        words->push_back((quint64)type | (quint64)(quint32)value << 32);
                        break;
                    }
                    case ZQ_GC_LINE_WIDTH: {
                        double value = record->value.number;
                        if (!plain) ZQGraphicsContext::getValue(&item, &value);
                        words->push_back((quint64)type);
                        words->push_back(bits(value));
                        break;
                    }
                    case ZQ_GC_OPACITY: {
                        double value = record->value.number;
                        if (!plain) ZQGraphicsContext::getValue(&item, &value);
                        sets_opacity = true;
                        opacity = opacity_limit(value);
                        break;
                    }
                    case ZQ_GC_FONT:
                        return -1;
                    default:
                        break;
                }
            }
        }
        const size_t count = words->size() - header - 2;
        (*words)[header] = (quint64)count << 8 | STYLE_SEGMENT | (sets_opacity ? STYLE_OPACITY : 0u);
        (*words)[header + 1] = bits(opacity);
    }
    // Last, the hash of all before it: drawing then mixes in only what
    // changes from copy to copy.
    quint64 hash = 0x84222325cbf29ce4ull;
    for (quint64 word : *words) hash = mix(hash, word);
    words->push_back(hash);
    return 0;
}

int ZQGlyphSymbols::draw(QList<ZqPath> &paths, QPointF centre, double h, double glyph_opacity, double *opacity,
                         const std::vector<quint64> *style)
{
    last_bounds = QRect();
    if (masks) return drawMasked(paths, centre, h, glyph_opacity, opacity);
    double fx = std::floor(centre.x()), fy = std::floor(centre.y());
    int ix = (int)fx, iy = (int)fy;
    int kx = (int)std::floor((centre.x() - fx) * SUBPIXEL + 0.5);
    int ky = (int)std::floor((centre.y() - fy) * SUBPIXEL + 0.5);
    if (kx == SUBPIXEL) ix++, kx = 0;
    if (ky == SUBPIXEL) iy++, ky = 0;

    // The key holds whatever decides the pixels: size, place within the
    // pixel, and for each path its shape and the values of the items that
    // build its pen and brush, in list order, with its opacity.
    const std::vector<quint64> *words = style;
    if (words == nullptr) {
        if (readStyle(paths, &style_scratch) < 0) return -1;
        words = &style_scratch;
    }
    key.clear();
    opacities.assign(paths.size(), -1.0);
    key.push_back(bits(h));
    key.push_back((quint64)kx | (quint64)ky << 8 | (quint64)paths.size() << 16);
    double current = *opacity;
    bool drawn = false;
    if (words->empty()) return -1;
    const size_t end = words->size() - 1;
    quint64 hash = mix(words->back(), key[0]);
    hash = mix(hash, key[1]);
    size_t at = 0;
    for (int j = 0; j < paths.size(); j++) {
        if (at + 2 > end) return -1;
        const quint64 header = (*words)[at];
        const size_t count = (size_t)(header >> 8);
        if ((header & 0xff) != STYLE_SEGMENT && (header & 0xff) != (STYLE_SEGMENT | STYLE_OPACITY)) return -1;
        if (header & STYLE_OPACITY) memcpy(&current, &(*words)[at + 1], sizeof current);
        at += 2;
        if (at + count > end) return -1;
        key.insert(key.end(), words->begin() + at, words->begin() + at + count);
        at += count;
        // The opacity the plain drawing gives this path, and leaves on the
        // painter.
        double o = current;
        if (glyph_opacity < 1.0) o *= glyph_opacity;
        if (o <= 0.0) {
            key.push_back(0x7ff0dead0000ull);
            hash = mix(hash, key.back());
            continue;
        }
        current = o;
        opacities[j] = o;
        key.push_back(bits(o));
        hash = mix(hash, key.back());
        drawn = true;
    }
    *opacity = current;
    if (!drawn) return 0;

    const Entry *e = find(hash);
    if (e == nullptr) e = render(paths, h, kx, ky, opacities.data(), hash);
    // Source over, onto the canvas, clipped to it.
    if (e->source.isEmpty()) return 1;
    last_bounds = QRect(QPoint(ix + e->left, iy + e->top), e->source.size());
    QRect target = last_bounds.intersected(area);
    if (target.isEmpty()) return 1;
    const QImage &atlas = *atlases[e->atlas];
    int sx = e->source.x() + target.x() - (ix + e->left), sy = e->source.y() + target.y() - (iy + e->top);
    int dx = target.x() - area.x(), dy = target.y() - area.y();
    const uchar *from = atlas.constBits() + (qsizetype)sy * atlas.bytesPerLine() + (qsizetype)sx * 4;
    uchar *to = canvas_bits + (qsizetype)dy * canvas_line + (qsizetype)dx * 4;
    const qsizetype from_line = atlas.bytesPerLine();
    for (int row = 0; row < target.height(); row++, from += from_line, to += canvas_line)
        blend_any(reinterpret_cast<const quint32 *>(from), reinterpret_cast<quint32 *>(to), target.width());
    dirty |= target.translated(-area.topLeft());
    return 1;
}

QPainter *ZQGlyphSymbols::canvasPainter()
{
    if (canvas == nullptr) return nullptr;
    if (canvas_painter == nullptr) {
        canvas_painter.reset(new QPainter(canvas.get()));
        canvas_painter->setRenderHints(hints, true);
        canvas_painter->translate(-area.x(), -area.y());
    }
    return canvas_painter.get();
}

void ZQGlyphSymbols::canvasDrawn(QRect bounds)
{
    QRect target = bounds.intersected(area);
    if (!target.isEmpty()) dirty |= target.translated(-area.topLeft());
}

void ZQGlyphSymbols::flush(QPainter *painter)
{
    if (dirty.isEmpty() || canvas == nullptr) return;
    painter->drawImage(area.topLeft() + dirty.topLeft(), *canvas, dirty);
    for (int row = dirty.top(); row <= dirty.bottom(); row++)
        memset(canvas_bits + (qsizetype)row * canvas_line + dirty.x() * 4, 0, (size_t)dirty.width() * 4);
    dirty = QRect();
}

// ------------------------------------------------------------------ masks

namespace {

// The colour a solid pen or brush puts down at full coverage under the
// painter's opacity, premultiplied, as the raster engine makes it: the
// opacity scales the colour's alpha in steps of 1/256.
quint32 solid_colour(QRgba64 colour, double opacity)
{
    uint o = (uint)qRound(opacity * 256.0);
    colour.setAlpha((quint16)((colour.alpha() * o) >> 8));
    return colour.premultiplied().toArgb32();
}

// Whether the path is one of the built-in symbols' paths, which glyphs
// share; other paths (beach balls, own shapes) mostly belong to one glyph,
// and a mask of them would serve that glyph alone.
bool shared_path(const QPainterPath *path)
{
    for (const ZqShape *shape : {&zpq_static_point, &zpq_static_cross, &zpq_static_x, &zpq_static_circle,
                                 &zpq_static_square, &zpq_static_triangle, &zpq_static_diamond, &zpq_static_star})
        for (const QPainterPath *own : shape->paths)
            if (own == path) return true;
    return false;
}

// Largest mask rendered; larger shapes are drawn as paths.
const int MASK_PIXELS_MOST = 1 << 20;
// A pass gives up masks when it has rendered this many more than it drew
// glyphs (every glyph a shape of its own), or holds this many bytes.
const long MASK_RENDERS_AHEAD = 1024;
const size_t MASK_BYTES_MOST = (size_t)64 << 20;

}  // namespace

uchar *ZQGlyphSymbols::maskBytes(size_t count)
{
    mask_bytes += count;
    if (mask_blocks.empty() || mask_block_used + count > mask_block_size) {
        std::vector<std::unique_ptr<uchar[]>> &spares = spare_mask_blocks();
        if (count <= MASK_BLOCK && !spares.empty()) {
            mask_blocks.push_back(std::move(spares.back()));
            spares.pop_back();
        } else {
            mask_blocks.emplace_back(new uchar[std::max(count, MASK_BLOCK)]);
        }
        mask_block_size = std::max(count, MASK_BLOCK);
        mask_block_sizes.push_back(mask_block_size);
        mask_block_used = 0;
    }
    uchar *at = mask_blocks.back().get() + mask_block_used;
    mask_block_used += count;
    return at;
}

int ZQGlyphSymbols::maskFind(quint64 hash) const
{
    size_t m = mask_table.size() - 1;
    for (size_t at = hash & m;; at = (at + 1) & m) {
        int index = mask_table[at];
        if (index < 0) return -1;
        const MaskSlot &s = mask_slots[index];
        if (s.hash == hash && s.key_length == mask_key.size() &&
            memcmp(&keys[s.key_at], mask_key.data(), mask_key.size() * sizeof(quint64)) == 0)
            return s.value;
    }
}

void ZQGlyphSymbols::maskInsert(quint64 hash, int value)
{
    mask_slots.push_back(MaskSlot{hash, keys.size(), mask_key.size(), value});
    keys.insert(keys.end(), mask_key.begin(), mask_key.end());
    size_t first = mask_slots.size() - 1;
    if (mask_slots.size() * 2 > mask_table.size()) {
        // Grown: every slot goes in again.
        mask_table.assign(mask_table.size() * 2, -1);
        first = 0;
    }
    size_t m = mask_table.size() - 1;
    for (size_t i = first; i < mask_slots.size(); i++) {
        size_t at = mask_slots[i].hash & m;
        while (mask_table[at] >= 0) at = (at + 1) & m;
        mask_table[at] = (int)i;
    }
}

// The mask of one path at one size and place within the pixel: its fill's
// coverage (pen null), or what stroking it with the pen in a colour of the
// given alpha leaves, as a share of that colour. An outline may cover a
// pixel more than once (where its segments meet); the share for the alpha
// it is drawn with composes exactly as the strokes do. -1: too large.
int ZQGlyphSymbols::renderMask(const QPainterPath &unit, double h, int kx, int ky, const QPen *pen, int alpha)
{
    QRectF r = unit.controlPointRect();
    QRectF bounds(r.x() * h, r.y() * h, r.width() * h, r.height() * h);
    double margin = 1.0;
    if (pen != nullptr) {
        // A mitred corner reaches half the width times the limit out.
        double w = pen->widthF() < 1.0 ? 1.0 : pen->widthF();
        double m = 0.5 * w * (pen->miterLimit() > 1.0 ? pen->miterLimit() : 1.0);
        if (m > margin) margin = m;
    }
    if (!std::isfinite(bounds.left()) || !std::isfinite(bounds.right()) || !std::isfinite(bounds.top()) ||
        !std::isfinite(bounds.bottom()) || !std::isfinite(margin) || bounds.width() > 2048.0 ||
        bounds.height() > 2048.0 || margin > 1024.0)
        return -1;
    // One more pixel for the antialiased edge.
    int pad = (int)std::ceil(margin) + 1;
    Mask m;
    m.left = (int)std::floor(bounds.left()) - pad;
    m.top = (int)std::floor(bounds.top()) - pad;
    m.width = (int)std::ceil(bounds.right()) + 1 + pad - m.left;
    m.height = (int)std::ceil(bounds.bottom()) + 1 + pad - m.top;
    if ((long)m.width * m.height > MASK_PIXELS_MOST) return -1;
    if (scratch == nullptr || scratch->width() < m.width || scratch->height() < m.height) {
        scratch_painter.reset();
        int w = std::max(m.width, scratch != nullptr ? scratch->width() : 64);
        int hh = std::max(m.height, scratch != nullptr ? scratch->height() : 64);
        scratch.reset(new QImage(w, hh, QImage::Format_ARGB32_Premultiplied));
        // A null image (no memory) has no bits to clear and read back.
        if (scratch->isNull()) {
            scratch.reset();
            throw std::bad_alloc();
        }
        scratch_painter.reset(new QPainter(scratch.get()));
        scratch_painter->setRenderHints(hints, true);
    }
    uchar *bits = scratch->bits();
    const qsizetype line = scratch->bytesPerLine();
    for (int y = 0; y < m.height; y++) memset(bits + y * line, 0, (size_t)m.width * 4);
    QPainter *q = scratch_painter.get();
    q->setClipRect(0, 0, m.width, m.height);
    q->setOpacity(1.0);
    if (pen == nullptr) {
        q->setPen(Qt::NoPen);
        q->setBrush(QColor(255, 255, 255));
    } else {
        QPen white(*pen);
        white.setColor(QColor(255, 255, 255, alpha));
        q->setPen(white);
        q->setBrush(Qt::NoBrush);
    }
    QTransform t(h, 0, 0, h, (double)kx / MASK_SUBPIXEL - m.left, (double)ky / MASK_SUBPIXEL - m.top);
    ZQ_draw_path(q, t.map(unit));
    m.pixels = maskBytes((size_t)m.width * m.height);
    uchar *out = m.pixels;
    for (int y = 0; y < m.height; y++) {
        const quint32 *row = reinterpret_cast<const quint32 *>(bits + y * line);
        for (int x = 0; x < m.width; x++) {
            uint a = qAlpha(row[x]);
            if (pen != nullptr) a = std::min(255u, (a * 255u + (uint)alpha / 2) / (uint)alpha);
            out[y * m.width + x] = (uchar)a;
        }
    }
    mask_list.push_back(m);
    return (int)mask_list.size() - 1;
}

// A mask in one colour at the device place (x, y) of its origin, source
// over onto the canvas, as the raster engine puts a solid colour down
// under coverage.
void ZQGlyphSymbols::compose(const Mask &m, quint32 colour, int x, int y)
{
    QRect whole(x, y, m.width, m.height);
    last_bounds |= whole;
    QRect target = whole.intersected(area);
    if (target.isEmpty()) return;
    int sx = target.x() - x, sy = target.y() - y;
    int dx = target.x() - area.x(), dy = target.y() - area.y();
    uchar *bits = canvas_bits;
    const qsizetype line = canvas_line;
    for (int row = 0; row < target.height(); row++) {
        const uchar *k = m.pixels + (size_t)(sy + row) * m.width + sx;
        quint32 *dst = reinterpret_cast<quint32 *>(bits + (dy + row) * line) + dx;
        for (int i = 0; i < target.width(); i++) {
            uint c = k[i];
            if (c == 0) continue;
            quint32 s = c == 255 ? colour : byte_mul(colour, c);
            dst[i] = s + byte_mul(dst[i], 255 - (s >> 24));
        }
    }
    dirty |= target.translated(-area.topLeft());
}

// A path of one glyph alone, drawn on the canvas where the plain drawing
// would draw it on the device, with its own pen, brush and opacity.
void ZQGlyphSymbols::drawPath(const ZqPath &path, QPointF centre, double h, double opacity)
{
    QPainter *q = canvasPainter();
    if (q == nullptr) return;
    QPen pen;
    QBrush brush;
    ZQGraphicsContext::makeGcPenBrush(path.context, &pen, &brush);
    q->setPen(pen);
    q->setBrush(brush);
    q->setOpacity(opacity);
    const QTransform t(h, 0, 0, h, centre.x(), centre.y());
    ZQ_draw_path(q, t.map(*path.path));
    // Half the outline and two pixels of antialiasing around the shape.
    double w = pen.style() == Qt::NoPen ? 0.0 : (pen.widthF() > 0.0 ? pen.widthF() : 1.0);
    double margin = 0.5 * w * (pen.miterLimit() > 1.0 ? pen.miterLimit() : 1.0) + 2.0;
    QRect drawn = t.mapRect(path.path->controlPointRect()).adjusted(-margin, -margin, margin, margin).toAlignedRect();
    last_bounds |= drawn;
    canvasDrawn(drawn);
}

int ZQGlyphSymbols::drawMasked(QList<ZqPath> &paths, QPointF centre, double h, double glyph_opacity,
                               double *opacity)
{
    if (mask_gave_up) return -1;
    const int S = MASK_SUBPIXEL;
    double fx = std::floor(centre.x()), fy = std::floor(centre.y());
    int ix = (int)fx, iy = (int)fy;
    int kx = (int)std::floor((centre.x() - fx) * S + 0.5);
    int ky = (int)std::floor((centre.y() - fy) * S + 0.5);
    if (kx == S) ix++, kx = 0;
    if (ky == S) iy++, ky = 0;

    // A path's words hold whatever decides its masks besides size and
    // place within the pixel: its shape and the items that build its pen
    // and brush, colours only as present or not. The colours and opacities
    // are taken aside, as the plain drawing would use them.
    struct PathColours {
        // Copied at once: a coded colour is made anew at every reading.
        QRgba64 pen, fill;
        bool has_pen = false, has_fill = false;
        bool outline_off = false;  // a width left the pen off: colours cannot turn it on
        double o = -1.0;           // below 0: left out
        size_t from = 0, to = 0;   // its words in path_words
    };
    QVarLengthArray<PathColours, 4> colours(paths.size());
    path_words.clear();
    double current = *opacity;
    bool drawn = false;
    for (int j = 0; j < paths.size(); j++) {
        const ZqPath &p = paths.at(j);
        if (p.path == nullptr) return -1;
        PathColours &pc = colours[j];
        pc.from = path_words.size();
        path_words.push_back((quint64)(uintptr_t)p.path);
        bool width_on = false;
        if (p.context != nullptr) {
            const QList<ZqGraphicsContextItem> &list = *p.context;
            for (const ZqGraphicsContextItem &item : list) {
                if (item.params == nullptr) continue;
                int type = item.params->type;
                switch (type) {
                    case ZQ_GC_NO_PEN:
                    case ZQ_GC_NO_BRUSH:
                        path_words.push_back((quint64)type);
                        break;
                    case ZQ_GC_PEN_COLOR:
                    case ZQ_GC_FILL_COLOR: {
                        void *value = nullptr;
                        ZQGraphicsContext::getValue(&item, &value);
                        const QColor *color = static_cast<const QColor *>(value);
                        if (color != nullptr && !color->isValid()) return -1;
                        path_words.push_back((quint64)type | (color == nullptr ? 0x100u : 0u));
                        if (color != nullptr && type == ZQ_GC_PEN_COLOR) {
                            pc.pen = color->rgba64();
                            pc.has_pen = true;
                        } else if (color != nullptr) {
                            pc.fill = color->rgba64();
                            pc.has_fill = true;
                        }
                        break;
                    }
                    case ZQ_GC_JOIN_STYLE:
                    case ZQ_GC_LINE_WIDTH_INT: {
                        int value = 0;
                        ZQGraphicsContext::getValue(&item, &value);
                        path_words.push_back((quint64)type | (quint64)(quint32)value << 32);
                        if (type == ZQ_GC_LINE_WIDTH_INT) {
                            if (value >= 0) width_on = true;
                            if (!width_on) pc.outline_off = true;
                        }
                        break;
                    }
                    case ZQ_GC_LINE_WIDTH: {
                        double value = 0.0;
                        ZQGraphicsContext::getValue(&item, &value);
                        path_words.push_back((quint64)type);
                        path_words.push_back(bits(value));
                        if (value >= 0.0) width_on = true;
                        if (!width_on) pc.outline_off = true;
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
        pc.to = path_words.size();
        double o = current;
        if (glyph_opacity < 1.0) o *= glyph_opacity;
        if (o <= 0.0) continue;
        current = o;
        pc.o = o;
        drawn = true;
    }
    if (!drawn) {
        *opacity = current;
        return 0;
    }

    // Every mask first, so that a shape too large for one leaves the
    // glyph to the paths with nothing drawn yet.
    struct Step {
        int mask;        // below 0: the path drawn on the canvas as it is
        quint32 colour;
        int path;
    };
    QVarLengthArray<Step, 8> steps;
    long renders = 0;
    for (int j = 0; j < paths.size(); j++) {
        const PathColours &pc = colours[j];
        if (pc.o < 0.0) continue;
        if (!shared_path(paths[j].path)) {
            steps.append(Step{-1, 0, j});
            continue;
        }
        // The path's pen and brush, without their colours.
        mask_key.assign(1, 0x5354594cull);
        mask_key.insert(mask_key.end(), path_words.begin() + pc.from, path_words.begin() + pc.to);
        quint64 path_hash = 0x84222325cbf29ce4ull;
        for (quint64 word : mask_key) path_hash = mix(path_hash, word);
        int style = maskFind(path_hash);
        if (style < 0) {
            MaskPath made;
            QBrush brush;
            ZQGraphicsContext::makeGcPenBrush(paths[j].context, &made.pen, &brush);
            made.pen_on = made.pen.style() != Qt::NoPen;
            made.brush_on = brush.style() != Qt::NoBrush;
            made.pen_default = made.pen.color().rgba64();
            // Only solid pens and brushes are coloured from a mask.
            if ((made.pen_on && made.pen.style() != Qt::SolidLine) ||
                (made.brush_on && (brush.style() != Qt::SolidPattern || !pc.has_fill)))
                return -1;
            mask_styles.push_back(made);
            style = (int)mask_styles.size() - 1;
            maskInsert(path_hash, style);
        }
        const MaskPath &mp = mask_styles[style];
        // Its masks: the same words at this size and place.
        mask_key[0] = bits(h);
        mask_key.push_back((quint64)kx | (quint64)ky << 8);
        const size_t words = mask_key.size();
        quint64 shape_hash = 0x84222325cbf29ce4ull;
        for (quint64 word : mask_key) shape_hash = mix(shape_hash, word);
        for (int stroke = 0; stroke < 2; stroke++) {
            quint32 colour;
            if (stroke == 0) {
                if (!mp.brush_on) continue;
                colour = solid_colour(pc.fill, pc.o);
            } else {
                if (!mp.pen_on) continue;
                QRgba64 c = pc.has_pen && !pc.outline_off ? pc.pen : mp.pen_default;
                colour = solid_colour(c, pc.o);
            }
            int alpha = (int)(colour >> 24);
            if (alpha == 0) continue;
            mask_key.resize(words);
            mask_key.push_back(1ull << 63 | (quint64)stroke << 8 | (quint64)(stroke ? alpha : 0));
            quint64 hash = mix(shape_hash, mask_key.back());
            int mask = maskFind(hash);
            if (mask < 0) {
                mask = renderMask(*paths[j].path, h, kx, ky, stroke ? &mp.pen : nullptr, alpha);
                if (mask < 0) return -1;
                maskInsert(hash, mask);
                renders++;
            }
            steps.append(Step{mask, colour, j});
        }
    }
    mask_draws++;
    mask_misses += renders;
    if (mask_misses > MASK_RENDERS_AHEAD + mask_draws || mask_bytes > MASK_BYTES_MOST) mask_give_up_due = true;
    *opacity = current;
    for (const Step &s : steps) {
        if (s.mask >= 0) {
            const Mask &m = mask_list[s.mask];
            compose(m, s.colour, ix + m.left, iy + m.top);
        } else {
            // At the masks' place, so that the glyph's paths stay together.
            drawPath(paths[s.path], QPointF(ix + (double)kx / S, iy + (double)ky / S), h, colours[s.path].o);
        }
    }
    return 1;
}

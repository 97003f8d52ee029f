// The symbol images of one drawing pass of a glyph container. Large sets
// of points share few styles: each distinct symbol (shape, size, pen, brush
// and opacity of each of its paths, and where within a pixel it sits) is
// rendered once into a small image, and every glyph of that style is
// blitted from it at whole pixels. Painting an image that holds the paths
// gives the same pixels as painting the paths themselves, because drawing
// over is associative; a symbol lands within a quarter pixel of its place.
//
// Only painters that draw pixels one to one can take the images (a raster
// engine, no scaling or turning, a device pixel ratio of 1): printing and
// scaled devices keep the plain drawing. Each pass makes its own set, so
// shapes, items and codings that change between passes never meet a stale
// image. Qt thread only.
#ifndef ZQPLOT_ZQGLYPHSYMBOLS_H
#define ZQPLOT_ZQGLYPHSYMBOLS_H

#include <QImage>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QRgba64>
#include <QPointF>
#include <QRect>
#include <memory>
#include <vector>

#include "ZQGlyph.h"

class ZQGlyphSymbols {
  public:
    // area: the part of the painter's device that the glyphs may cover
    // (the plot box the container clips to), in the painter's coordinates.
    // masks: styles that differ glyph by glyph (colours and opacities
    // coded from data) share nothing, so the images hold shapes instead:
    // the coverage of each path's fill and outline, rendered once per
    // shape, size and outline, and coloured glyph by glyph.
    ZQGlyphSymbols(QPainter::RenderHints hints, QRect area, bool masks = false);
    // Keeps the atlases and the canvas for the next pass.
    ~ZQGlyphSymbols();

    // Hands what was blitted since the last flush on to the painter (whose
    // opacity must be 1). Needed before anything else draws on it.
    void flush(QPainter *painter);
    ZQGlyphSymbols(const ZQGlyphSymbols &) = delete;
    ZQGlyphSymbols &operator=(const ZQGlyphSymbols &) = delete;

    // Whether images blitted at whole pixels land exactly where the
    // painter would draw the paths, and drawing over is plain.
    static bool suits(QPainter *painter);

    // Draws one copy of a glyph's paths centred on centre with the half
    // size h onto the canvas, as ZQGlyph::draw would draw it on the painter
    // (glyph_opacity: the glyph's own opacity). opacity is the painter
    // opacity that the plain drawing would have before the copy, and gets
    // the one it would leave. 1: a path was drawn; 0: none (all
    // transparent); -1: the paths carry something an image cannot (a font,
    // which would reach the label), nothing drawn and opacity untouched.
    // style: the words readStyle gave for these paths, when the caller
    // keeps them (images only; masks read the items themselves).
    int draw(QList<ZqPath> &paths, QPointF centre, double h, double glyph_opacity, double *opacity,
             const std::vector<quint64> *style = nullptr);
    // What the paths' items give a symbol image whatever its size, place and
    // starting opacity, as words; -1: the paths carry something an image
    // cannot (a font), or a path is missing. The words stay right while the
    // paths, their lists and every item record stay as they are (see
    // ZQGraphicsContext::recordChanges).
    static int readStyle(const QList<ZqPath> &paths, std::vector<quint64> *words);
    // The device rectangle the last draw could cover (not cut to the
    // area); empty when it drew nothing.
    QRect lastBounds() const { return last_bounds; }
    bool usesMasks() const { return masks; }
    // Called before the first copy of each glyph: masks are given up only
    // between glyphs, so that every copy of one glyph is drawn the same way
    // (a glyph refused after its first copy is drawn again whole).
    void nextGlyph()
    {
        if (mask_give_up_due) mask_gave_up = true;
    }
    // A painter on the canvas, in the device painter's coordinates, for a
    // glyph that images cannot draw (null without a canvas): drawn there it
    // keeps its place among the images around it, where handing the canvas
    // to the device first would cost a whole flush per such glyph. Tell
    // what it drew with canvasDrawn.
    QPainter *canvasPainter();
    void canvasDrawn(QRect bounds);

    // Half pixels: symbols placed within a quarter pixel of the exact place.
    static const int SUBPIXEL = 2;
    // Width and height of the images the symbols share.
    static const int ATLAS_SIZE = 512;
    // Masks are few (shapes, not styles): eighth pixels.
    static const int MASK_SUBPIXEL = 4;

  private:
    struct Entry {
        quint64 hash;
        size_t key_at;
        size_t key_length;
        int atlas;      // index into atlases
        QRect source;   // the symbol's cell in its atlas
        int left;       // cell origin relative to the whole-pixel centre
        int top;
    };

    // One coverage mask: 0..255 per pixel, as the fill's coverage, or the
    // share of the outline's colour that stroking leaves (outlines may
    // cover a pixel twice, so an outline's mask is made for its alpha).
    struct Mask {
        int left = 0, top = 0;  // origin relative to the whole-pixel centre
        int width = 0, height = 0;
        uchar *pixels = nullptr;  // rows of width bytes, in mask_blocks
    };
    // What the pens and brushes of a shape's paths are, without colours.
    struct MaskPath {
        bool pen_on = false, brush_on = false;
        QPen pen;
        QRgba64 pen_default;  // the pen's colour when no colour item sets it
    };
    struct MaskSlot {
        quint64 hash;
        size_t key_at, key_length;
        int value;  // index into masks or mask_styles
    };
    int drawMasked(QList<ZqPath> &paths, QPointF centre, double h, double glyph_opacity, double *opacity);
    int maskFind(quint64 hash) const;
    void maskInsert(quint64 hash, int value);
    int renderMask(const QPainterPath &unit, double h, int kx, int ky, const QPen *pen, int alpha);
    void compose(const Mask &m, quint32 colour, int x, int y);
    void drawPath(const ZqPath &path, QPointF centre, double h, double opacity);
    const Entry *find(quint64 hash) const;
    const Entry *render(QList<ZqPath> &paths, double h, int kx, int ky, const double *opacities, quint64 hash);
    QPoint cell(int width, int height, int *atlas);
    void grow();

    QPainter::RenderHints hints;
    std::vector<quint64> key;      // the copy being drawn
    std::vector<quint64> keys;     // every entry's key, end to end
    std::vector<Entry> entries;
    std::vector<int> table;        // open addressing into entries; -1 free
    std::vector<double> opacities; // per path of the copy; below 0: left out
    std::vector<quint64> style_scratch;  // the copy's style words when the caller keeps none
    static const quint64 STYLE_SEGMENT = 0x53;
    static const quint64 STYLE_OPACITY = 0x80;
    // Symbols are rendered side by side into a few large images with one
    // painter, since starting a painter costs more than a small symbol.
    std::vector<std::unique_ptr<QImage>> atlases;
    std::unique_ptr<QPainter> atlas_painter;  // on the last atlas
    int shelf_x = 0, shelf_y = 0, shelf_height = 0;
    // Symbols are composed on a canvas of the area and handed to the
    // painter together: drawing over is associative, so the result is the
    // same, and one large drawing costs far less than many small ones.
    std::unique_ptr<QImage> canvas;
    uchar *canvas_bits = nullptr;  // the canvas's pixels, which are its own
    qsizetype canvas_line = 0;
    QRect area;   // what the canvas covers
    QRect dirty;  // canvas pixels drawn since the last flush, area coordinates
    QRect last_bounds;
    std::unique_ptr<QPainter> canvas_painter;
    // Masks: keys in keys, looked up through mask_table.
    bool masks = false;
    std::vector<MaskSlot> mask_slots;
    std::vector<int> mask_table;  // open addressing into mask_slots; -1 free
    std::vector<Mask> mask_list;
    std::vector<MaskPath> mask_styles;
    std::vector<quint64> path_words;  // the copy being drawn, path after path
    // Mask bytes, in blocks that never move.
    uchar *maskBytes(size_t count);
    std::vector<std::unique_ptr<uchar[]>> mask_blocks;
    std::vector<size_t> mask_block_sizes;
    size_t mask_block_size = 0, mask_block_used = 0, mask_bytes = 0;
    std::vector<quint64> mask_key;
    std::unique_ptr<QImage> scratch;  // where masks are rendered
    std::unique_ptr<QPainter> scratch_painter;
    // Shapes that differ glyph by glyph (sizes coded from data) would make
    // masks for every glyph, costing more than the paths: a pass that
    // renders far more masks than it draws glyphs leaves the rest to the
    // paths.
    long mask_draws = 0, mask_misses = 0;
    bool mask_gave_up = false, mask_give_up_due = false;
};

#endif

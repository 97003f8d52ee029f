// A glyph container: the display-list item through which a set of glyphs
// is seen. It owns its glyphs, draws them clipped to the plot box in list
// order with the selected glyph last, finds the glyph under the pointer,
// keeps the selection and runs the glyph callbacks ("enter" and "leave" of
// a selection), and holds what its glyphs fall back on: default shape and
// size, the label's item list and the glyph-definition registry.
//
// Interaction modes: 0 none; 1 show (the glyph under the pointer is
// selected, enlarged, the others dimmed); 2 show without enlarging; 3 move
// (as 1, and press, drag and release move the glyph); 4 callbacks only for
// the selected glyph, no selection change.
//
// Qt thread only; nothing is locked.
#ifndef ZQPLOT_ZQGLYPHS_H
#define ZQPLOT_ZQGLYPHS_H

#include <QImage>
#include <QList>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ZQGlyph.h"
#include "ZQGraphicsContext.h"
#include "ZQShape.h"
#include "ZQViewportItem.h"

class QEvent;
class QMouseEvent;
class ZQGlyphsGraphicsContext;
class ZQViewport;

enum { ZQ_GLYPHS_MODE_NONE = 0, ZQ_GLYPHS_MODE_SHOW = 1, ZQ_GLYPHS_MODE_SHOW_FLAT = 2, ZQ_GLYPHS_MODE_MOVE = 3,
       ZQ_GLYPHS_MODE_SELECTED = 4 };

struct ZqGlyphs {
    ZqShape *default_shape = nullptr;  // shape of symbol code 0
    double default_size = 0.0;         // pixels, for glyphs without a size of their own
    QList<ZqGraphicsContextItem> *label_context = nullptr;  // not owned
    ZQGlyphsGraphicsContext *registry = nullptr;            // not owned
    int selected = -1;                 // index of the selected glyph; -1 none
    int mode = 0;
    double unselected_opacity = 0.5;   // of the others while one is selected
    double selected_factor = 1.5;      // size factor of the selected glyph (not in mode 2)
    QList<ZQGlyph *> glyphs;           // drawing order; owned
    QList<ZqGlyphCallback> callbacks;
    // 1: while nothing is selected, symbols of one style are rendered once
    // per drawing and blitted (ZQGlyphSymbols); 2: the same with shapes
    // rendered once as masks and coloured glyph by glyph, for styles that
    // differ one by one; 0: every glyph draws its own paths, the reference
    // the images are held to.
    int symbol_images = 1;
    // 1: a cylindrical map zoomed out to three turns of 360 degrees or more
    // draws the glyphs of one turn into a tile and paints the tile once per
    // turn across the plot box; 0: every copy is drawn on its own, the
    // reference the tiles are held to.
    int tiles = 1;
};

// While a tile or an edge of the plot box is drawn: only copies of glyphs
// that reach into the columns [low, high) of the device are placed, and
// with keep_outside also those centred outside the plot box (a tile holds
// the copies of the turn to the left of the box as well).
struct ZqGlyphsWindow {
    bool on = false;
    bool keep_outside = false;
    double low = 0.0, high = 0.0;          // longitudes at those columns
    double per_pixel = 0.0;                 // degrees of longitude a pixel
    double widest = 0.0;  // the widest reach of a copy placed, pixels
};

class ZQGlyphs final : public ZQViewportItem {
  public:
    ZQGlyphs(ZQViewport *viewport, ZQGlyphsGraphicsContext *registry);
    ~ZQGlyphs();

    int processEvent(int kind, QEvent *event) override;
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    // Called by the glyph's constructor.
    void addGlyph(ZQGlyph *glyph);
    // Codes 1 to 8; others are thrown as character strings.
    void setShapeDefault(int code);
    void setSizeDefault(double size);
    void setLabelGC(QList<ZqGraphicsContextItem> *list);
    void setInteractionMode(int mode);
    void setClientData(void *data);
    void *getClientData();
    // The hit glyph nearest to the pointer (only: -1 any, else only the
    // glyph of that index); null when none. Events without a pointer
    // position (key presses) hit nothing.
    ZQGlyph *findClosest(QEvent *event, int only);
    QList<ZQGlyph *> items(QMouseEvent *event);
    ZQGlyph *selectedGlyph();
    void setGlyphCallback(std::function<int(ZQGlyph *, ZQEvent *, void *)> fn, void *data);
    void setGlyphCallbacks(QList<ZqGlyphCallback> list);
    void updateCoding();
    void setGlyphs();

    // One pass over the callbacks with a new event of the kind (or of
    // the event's own kind when kind is 0); 2 when a callback consumed.
    int callbackPass(ZQGlyph *glyph, int kind, int event_kind, QEvent *event);

    ZqGlyphs par;
    void *client_data = nullptr;
    // Set by the drawing: which copies to place, and whether the last
    // drawing was tiled (its copies then hold only one turn's places).
    ZqGlyphsWindow window;
    bool drawn_tiled = false;

    // The style words its glyphs read for the symbol images
    // (ZQGlyphSymbols::readStyle), each kept once: glyphs of one style
    // share them, which also keeps them close at hand while drawing. The
    // words stay while the container lives, unless more than
    // STYLES_MOST have gathered: then all are dropped at once and
    // styleEpoch() changes, telling glyphs to read theirs again.
    const std::vector<quint64> *shareStyle(const std::vector<quint64> &words);
    quint64 styleEpoch() const { return style_epoch; }
    static const size_t STYLES_MOST = 1 << 16;

  private:
    void drawGlyphs(QPainter *painter, QRect box, QRect area, bool partial, const std::vector<ZQGlyph *> *only,
                    bool with_selected);
    bool drawTiled(QPainter *painter, QRect box);
    QImage tile;  // reused from one drawing to the next
    int tile_edge = 0;  // how far copies reached into the last tile, pixels
    std::unordered_multimap<quint64, std::unique_ptr<std::vector<quint64>>> styles;
    quint64 style_epoch = 0;
};

#endif

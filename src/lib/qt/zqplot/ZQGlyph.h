// A glyph: one data symbol drawn at a world position. A symbol shape
// (ZQShape) scaled to a size in pixels, each painter path of the shape
// drawn with its own graphics-context item list, turned with local north
// (and foreshortened on the globe) on azimuthal maps, optionally labelled.
//
// Glyphs never stand alone: each belongs to one container (ZQGlyphs) that
// owns it, draws it, finds it under the pointer and keeps the selection
// and the glyph callbacks. A glyph is kept out of the viewport's display
// list and hidden, so the viewport neither draws it nor offers it events
// directly. The record's fields are read and written directly by the
// glyph's users (container, polypoints, maps, callback texts).
//
// Broken preconditions (no container, no default shape for symbol code 0,
// a symbol code outside 0 to 10, shape paths without any item list) are
// thrown as character strings (const char*).
//
// Qt thread only; nothing is locked.
#ifndef ZQPLOT_ZQGLYPH_H
#define ZQPLOT_ZQGLYPH_H

#include <QBrush>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QVarLengthArray>
#include <functional>
#include <memory>
#include <vector>

#include "ZQEvent.h"
#include "ZQGraphicsContext.h"
#include "ZQPolyline.h"  // ZQ_XY
#include "ZQShape.h"
#include "ZQViewportItem.h"

class QMouseEvent;
class ZQGlyph;
class ZQGlyphSymbols;
class ZQGlyphs;
class ZQViewport;

// Symbol codes (the value of a glyph's symbol item).
enum {
    ZQ_SYMBOL_DEFAULT = 0,  // the container's default shape
    ZQ_SYMBOL_POINT = 1,
    ZQ_SYMBOL_CROSS = 2,
    ZQ_SYMBOL_X = 3,
    ZQ_SYMBOL_TRIANGLE = 4,
    ZQ_SYMBOL_SQUARE = 5,
    ZQ_SYMBOL_CIRCLE = 6,
    ZQ_SYMBOL_STAR = 7,
    ZQ_SYMBOL_DIAMOND = 8,
    ZQ_SYMBOL_BEACHBALL = 9,  // of the six moment-tensor values given to setGlyph
    ZQ_SYMBOL_OWN = 10        // the glyph's own shape
};

// One drawn path: the item list that styles it (not owned), the shape's
// path (owned by the shape), and working pen and brush.
struct ZqPath {
    QList<ZqGraphicsContextItem> *context = nullptr;
    QPainterPath *path = nullptr;
    QPen pen;
    QBrush brush;
};

// A glyph callback: 2 consumes the event. The event record belongs to the
// glyph code that made it.
struct ZqGlyphCallback {
    std::function<int(ZQGlyph *, ZQEvent *, void *)> fn;
    void *user_data = nullptr;
};

struct ZqGlyph {
    int index = 0;              // position in the container's list
    ZqShape *shape = nullptr;   // own shape (symbol code 10); not owned
    double x = 0.0;             // world position; longitude, latitude on maps
    double y = 0.0;
    double pixel_x = 0.0;       // centre of the last visible copy, pixels
    double pixel_y = 0.0;
    double opacity = 1.0;       // 0 hides; below 1 scales the painter's opacity
    int visible = 1;            // 0 hides
    int not_drawn = 0;          // 1 while no copy was found visible: never hit
    int show_label = 1;
    char *label = nullptr;      // heap text, freed with the glyph (free() it when replacing); null = none
    int event_state = 1;        // 1 idle, 2 being moved
    ZQGlyphs *parent = nullptr;
    int definition = -1;        // glyph definition applied last; -1 none
    void *client_data = nullptr;
    int client_kind = 0;
    QList<QList<ZqGraphicsContextItem> *> contexts;  // one item list per path; owned
    QPainterPath own_path;      // kept for the glyph's users
    QList<ZqPath> paths;        // the current shape's paths with their lists
    QList<QList<QPainterPath>> transformed;  // per visible copy, the paths in pixels
    ZqGraphicsContextItem symbol;            // value: symbol code
    ZqGraphicsContextItem size;              // value: size in pixels
    // Keeps a beach-ball shape (and so its paths) alive while the glyph
    // draws it, whatever happens to the shape cache.
    std::shared_ptr<ZqShape> held_shape;
    // The last six moment-tensor values given, so that rebuilding a beach
    // ball without values (setGlyphs) keeps the same mechanism.
    double mt[6] = {0, 0, 0, 0, 0, 0};
    int has_mt = 0;
    // Centres of the copies placed for drawing from the container's symbol
    // images, and the half size: that drawing leaves transformed empty, and
    // hit tests map the pointer back onto the shape instead.
    QVarLengthArray<QPointF, 2> centres;
    double centre_h = 0.0;
    // The device area those copies may cover, for redrawing around them.
    QRect image_bounds;
    // 1 while the copies of the glyph lie closer together than its own
    // width: they are drawn as the one band across the plot box that they
    // make up together (always from the paths).
    int banded = 0;
    // 1 while the copies were placed for a tile or an edge of the plot box
    // (a window of the container): they are not all the copies drawn, and
    // hit tests find the copy under the pointer from the view.
    int tiled = 0;
};

class ZQGlyph final : public ZQViewportItem {
  public:
    ZQGlyph(ZQViewport *viewport, ZQGlyphs *parent);
    // Deletes the glyph's item lists; only its container deletes glyphs.
    ~ZQGlyph();

    int processEvent(int kind, QEvent *event) override;
    int drawViewportItem(QPainter *painter) override;  // draws nothing: the container does
    void setVisibility() override;

    void clearPaths();
    void setGlyph(double *mt);
    void setGlyph(int code, double *mt, QList<QList<ZqGraphicsContextItem> *> lists);
    void setGlyph(int code, double *mt, QList<ZqGraphicsContextItem> *list);
    void setGlyph(int definition, double *mt);
    void setGlyph(int code, int definition, double *mt);
    void setGlyph(QString name, double *mt);
    void setGlyph(int code, QString name, double *mt);
    void setSize(double size);
    void setPosition(double x, double y);
    void getPosition(double *x, double *y);
    void setCodingInput(int path, int item, double value);
    void getCodingInput(int path, int item, double *value);
    void setCodingValue(QString name, double value);
    double getCodingValue(QString name);
    void setCodingInputs(int definition, int coding, double value);
    void setClientData(void *data, int kind);
    void getClientData(void **data, int *kind);
    void showPaths();
    ZqGraphicsContextItem getGraphicsContextItem(int which, int type);
    int getQEventState();
    int getIndex();

    // False when a coded item of the glyph has an input that is not a
    // finite number (a catalogue's bad value): the glyph has no style and
    // is neither placed, drawn nor hit; the others draw on.
    bool codable() const;
    // Places the glyph in pixels for the coming drawing; anchors, when
    // given, receives the label anchor of each visible copy. 0: nothing
    // to draw.
    int setTransformations(QList<ZQ_XY> *anchors);
    // As draw, with every copy of the symbol taken from (or first rendered
    // into) the container's symbol images and blitted. opacity carries the
    // opacity the plain drawing would leave on the painter from glyph to
    // glyph; the painter's own opacity is kept at 1 for the images. false:
    // the glyph needs the plain drawing (nothing was drawn).
    bool drawFromImages(QPainter *painter, ZQGlyphSymbols *symbols, double *opacity);
    void draw(QPainter *painter);
    void drawUnselected(QPainter *painter);
    void drawSelected(QPainter *painter);
    bool contains(QMouseEvent *event);
    bool containsCopy(QPointF pos);
    double copyDistance(QPointF pos);
    // The pixels the glyph covered when it was last drawn (its outline's
    // width and the antialiasing included); false when that is not known
    // (never drawn, or drawn with a label).
    bool drawnBounds(QRect *bounds);
    // Whether the first item list sets the painter's opacity itself.
    bool setsOwnOpacity();
    int processEventMove(int kind, QEvent *event);
    int processEventShow(int kind, QEvent *event);

    ZqGlyph par;

  private:
    // The paths' pens and brushes are made once and kept while neither the
    // glyph's items and coding inputs nor its container's definitions
    // change (the registry counts its changes).
    const void *styled_registry = nullptr;
    int styled_generation = -1;
    void invalidateStyle()
    {
        styled_registry = nullptr;
        image_style_state = 0;
    }
    // What the symbol images read of the paths' items (ZQGlyphSymbols::
    // readStyle), read when the paths are set and kept while the paths and
    // their lists are the same and no item record changed in place.
    const std::vector<quint64> *image_style = nullptr;  // kept by the container
    int image_style_state = 0;  // 0 not read, 1 read, -1 refused
    quint64 image_style_records = 0;
    quint64 image_style_epoch = 0;
    const void *image_style_owner = nullptr;  // the container keeping the words
    const void *image_style_lists[2] = {nullptr, nullptr};
    const std::vector<quint64> *imageStyle();

    void applyDefinition(int code, int use_code, int definition, double *mt);
    int placeGlyph(QList<ZQ_XY> *anchors, bool paths);
    void drawWith(QPainter *painter, int how);
    void drawWithStyle(QPainter *painter, int how);
    bool drawImages(QPainter *painter, ZQGlyphSymbols *symbols, double *opacity);
    bool drawLabel(QPainter *painter, const ZQ_XY &anchor, int how);
    void interactionUpdate(int cursor);
};

#endif

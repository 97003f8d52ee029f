// An off-screen layer: a display-list item that caches the drawing of its
// member items in a pixmap and blits it at its own turn, so that unchanged
// items are not drawn again at every paint. Layers are found by their full
// name (short name, colon, viewport name) in one table for the process.
#ifndef ZQPLOT_ZQLAYER_H
#define ZQPLOT_ZQLAYER_H

#include <QColor>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

#include "ZQViewportItem.h"

class ZQLayer final : public ZQViewportItem {
  public:
    // PARTIAL: only the dirty region is cleared and drawn again at the next
    // paint (DRAWING_PARTIAL while that happens); the rest of the pixmap
    // stays as it was.
    enum { CLEAN = 0, STALE = 1, DRAWING = 2, PARTIAL = 3, DRAWING_PARTIAL = 4 };

    // Registered in the viewport's display list and entered in the table
    // under name, replacing (destroying) a layer held there before.
    ZQLayer(ZQViewport *viewport, QString name);
    // Leaves the table and every display list that holds it.
    ~ZQLayer();

    static ZQLayer *getLayer(QString name);
    // Shows (not 0) or hides (0) the layer of that full name; a change
    // makes it stale. No layer of that name: nothing happens.
    static void setLayerVisibility(QString name, int visibility);

    void addItem(ZQViewportItem *item);
    void removeItem(ZQViewportItem *item);
    void setStale();
    // Asks for the rectangle (pixels of the pixmap) to be drawn again, the
    // rest being unchanged; a layer already stale stays stale. Rectangles
    // asked for add up to the one rectangle that holds them all: drawing
    // clipped to a rectangle gives exactly the pixels of drawing without a
    // clip, which a clip of several rectangles does not (antialiased edges
    // are then computed another way).
    void addDirtyRect(const QRect &rect);
    // Clears the dirty rectangle of the pixmap for a partial redraw; the
    // members then draw clipped to it.
    void clearDirty();
    const QRect &dirtyRect() const { return dirty; }
    void clearLayer();
    // Makes the pixmap width x height when it has another size or none;
    // resized receives 1 then, else 0.
    void setLayerSize(int width, int height, int *resized);
    QPixmap *getPixmap();
    QColor *getMaskColor();
    // Pixels of this colour become transparent when the pixmap is blitted;
    // the caller keeps the colour alive.
    void maskColorTransparent(QColor *color);
    void maskColorTransparent();

    // Visible and processed when any member is.
    void setVisibility() override;
    // Blits the pixmap onto the viewport.
    int drawViewportItem(QPainter *painter) override;

    static QHash<QString, ZQLayer *> layers;  // full name to layer

    int state;
    QPixmap *pixmap;
    QColor *mask_color;
    QList<ZQViewportItem *> members;
    int layer_visible;  // switched by name; independent of the item's flag

  private:
    QRect dirty;  // while PARTIAL or DRAWING_PARTIAL
};

#endif

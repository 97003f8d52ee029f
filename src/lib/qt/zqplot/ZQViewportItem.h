// The base of everything a viewport draws and offers input to: the viewport
// itself, its layers, its logo and every plot item. An item belongs to one
// viewport and, unless it asked not to be, to that viewport's display list;
// it may join one named off-screen layer.
//
// A plain class: concrete items combine it with QWidget (the viewport) or
// with ZQConfigure (configurable plot items), always as the first base of a
// plot item, so that an item and its ZQViewportItem part share one address
// (the graphics server's registry relies on that). It has exactly three
// virtual operations and no virtual destructor: an item is destroyed
// through its own class (or through its destroy procedure, see
// setDestroyProc), never through a ZQViewportItem pointer.
//
// Everything here runs in the graphics server's Qt thread.
#ifndef ZQPLOT_ZQVIEWPORTITEM_H
#define ZQPLOT_ZQVIEWPORTITEM_H

#include <QSet>
#include <QString>

#include "ZQ_DrawingShort.h"

class QEvent;
class QPainter;
class QWidget;
class ZQLayer;
class ZQViewport;

class ZQViewportItem {
  public:
    // With a viewport and register_item not 0 the item is appended to the
    // viewport's display list at once. widget: the item's own widget (only
    // a viewport has one: itself).
    ZQViewportItem(ZQViewport *viewport, QWidget *widget, QString type_name, int register_item);
    // Leaves the display list and the layer, and drops any registry handle
    // of the item. Not virtual (see above).
    ~ZQViewportItem();

    ZQViewportItem(const ZQViewportItem &) = delete;
    ZQViewportItem &operator=(const ZQViewportItem &) = delete;

    // Offered mouse, key and wheel events (kind 1 press, 2 move, 3
    // release, 4 key press, 5 wheel); 2 consumes the event. Default: 1.
    virtual int processEvent(int kind, QEvent *event);
    // Draws with the painter that getPainter made for the item; not 0 when
    // something was drawn.
    virtual int drawViewportItem(QPainter *painter) = 0;
    // Called at the start of the item's turn in every paint pass, before
    // its visible and processed flags are read.
    virtual void setVisibility() = 0;

    ZQViewport *getViewportParent();

    void showItem();
    void hideItem();
    void processItem();
    void ignoreItem();

    void setItemName(QString name);
    QString getItemName();
    void setAntialias(bool on);

    // Leaves the current viewport's display list and joins the new one's.
    void moveViewport(ZQViewport *viewport);

    bool hasLayer();
    // The short layer name, or a null text when there is none.
    QString getLayerName();
    // The name unchanged when it holds a colon, else the name, a colon and
    // the viewport's name.
    QString getFullLayerName(QString name);
    // The layer of the item's layer name, or null.
    ZQLayer *getLayer();
    // Joins (creating it when needed), changes or leaves (empty name) a
    // layer; the full layer name when the item joined one, else an empty
    // text. A name whose full form is longer than MAX_LAYER_NAME bytes is
    // not taken (empty result, nothing changed).
    QString setLayer(QString name);
    void removeLayer();
    // Marks the item's layer stale, so that its members draw again.
    void setItemStale();

    // Debug aid: appends "type: name" (NULL for an empty part) to names;
    // layer, when given, receives the short layer name or "NULL".
    void showNames(QString *names, QString *layer);

    // The painter for the item's turn in the paint pass: on the viewport
    // widget, or on the item's layer pixmap (then layer, when given,
    // receives the short layer name); null when the item need not draw
    // (a clean layer holds its drawing). The caller deletes it.
    QPainter *getPainter(QString *layer);

    // Ownership by a handle. A command that creates an item sets the
    // procedure that destroys it through its own class; "delete" on the
    // item's handle, and the destruction of the item's viewport, then
    // destroy it. Items that another object owns (a map's taskbar, a
    // container's glyphs) keep the null default and are only detached.
    typedef void (*DestroyProc)(ZQViewportItem *item);
    template <class T>
    static void destroyAs(ZQViewportItem *item);
    void setDestroyProc(DestroyProc proc);
    DestroyProc getDestroyProc();
    // Destroys the item through its destroy procedure; false (nothing
    // done) when it has none.
    bool destroyItem();

    // Whether an item at this address exists (constructed, not yet
    // destroyed).
    static bool isAlive(const ZQViewportItem *item);
    // Every existing item; the viewport uses it to detach the items that
    // name it when it goes.
    static const QSet<ZQViewportItem *> &liveItems();

    static const int MAX_LAYER_NAME = 511;  // bytes of a full layer name, local 8-bit
    static int next_order;  // creation counter of all items, from 0

    int order;          // creation sequence number
    int processed;      // 1: painted (when visible) and offered events
    int visible;        // 1: painted
    QWidget *widget;    // the item's own widget, or null
    ZQViewport *viewport;
    QString layer_name;  // short name; empty: no layer
    QString type_name;   // class label, for traces
    QString item_name;
    bool antialias;      // painters get antialiasing hints
    int not_registered;  // 1 when the constructor did not put it in a list
    // Set when a paint could not draw the item (memory ran out): its layer
    // is drawn again at the next paint rather than kept without it.
    bool stale_at_next_paint = false;
    // A drawing cut short by memory: drawn again at the next paint, and
    // counted, so that an image or print made now is refused rather than
    // done without it.
    void drawnShort() noexcept
    {
        stale_at_next_paint = true;
        ZQ_note_drawing_short();
    }

  private:
    friend class ZQViewport;
    DestroyProc destroy_proc = nullptr;
};

// Deleting through the concrete class is the point here; the concrete
// classes have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
template <class T>
void ZQViewportItem::destroyAs(ZQViewportItem *item)
{
    delete static_cast<T *>(item);
}
#pragma GCC diagnostic pop

#endif

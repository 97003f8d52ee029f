#include "ZQViewportItem.h"

#include <QByteArray>
#include <QPainter>
#include <QWidget>

#include "ZQGraphicsServer.h"
#include "ZQLayer.h"
#include "ZQViewport.h"

int ZQViewportItem::next_order = 0;

// Every constructed and not yet destroyed item.
static QSet<ZQViewportItem *> &live_items()
{
    static QSet<ZQViewportItem *> items;
    return items;
}

ZQViewportItem::ZQViewportItem(ZQViewport *viewport, QWidget *widget, QString type_name, int register_item)
    : order(0), processed(0), visible(0), widget(widget), viewport(viewport), antialias(false), not_registered(1)
{
    if (!type_name.isEmpty()) this->type_name = type_name;
    order = next_order++;
    processed = 1;
    visible = 1;
    if (widget != nullptr && viewport != nullptr) widget->setMouseTracking(true);
    // Listed last: an item whose construction fails (no memory to list or
    // register it) leaves no trace, since no destructor runs for it.
    if (register_item && viewport != nullptr) {
        viewport->registerItem(this);
        not_registered = 0;
    }
    try {
        live_items().insert(this);
    } catch (...) {
        if (viewport != nullptr && viewport->holdsItem(this)) viewport->deregisterItem(this);
        throw;
    }
    setAntialias(true);
}

ZQViewportItem::~ZQViewportItem()
{
    // Also an item that joined the list later (moveViewport) leaves it, so
    // that no list keeps a pointer to it.
    if (viewport != nullptr && viewport->holdsItem(this)) viewport->deregisterItem(this);
    if (viewport != nullptr && viewport->par.grabbed_item == this) viewport->ungrabEventStream();
    removeLayer();
    live_items().remove(this);
    // A plot item is registered by its own address, which is this one.
    ZQ_GraphicsServer_forget_item(ZQ_GraphicsServer_get_global(), this);
}

int ZQViewportItem::processEvent(int kind, QEvent *event)
{
    return 1;
}

ZQViewport *ZQViewportItem::getViewportParent()
{
    return viewport;
}

void ZQViewportItem::showItem()
{
    visible = 1;
}

void ZQViewportItem::hideItem()
{
    visible = 0;
}

void ZQViewportItem::processItem()
{
    processed = 1;
}

void ZQViewportItem::ignoreItem()
{
    processed = 0;
}

void ZQViewportItem::setItemName(QString name)
{
    item_name.clear();
    if (!name.isEmpty()) item_name = name;
}

QString ZQViewportItem::getItemName()
{
    return item_name;
}

void ZQViewportItem::setAntialias(bool on)
{
    antialias = on;
}

void ZQViewportItem::moveViewport(ZQViewport *new_viewport)
{
    if (new_viewport == viewport) return;
    if (viewport != nullptr) viewport->deregisterItem(this);
    if (new_viewport != nullptr) new_viewport->registerItem(this);
    viewport = new_viewport;
}

bool ZQViewportItem::hasLayer()
{
    return !layer_name.isEmpty();
}

QString ZQViewportItem::getLayerName()
{
    if (layer_name.isEmpty()) return QString();
    return layer_name;
}

QString ZQViewportItem::getFullLayerName(QString name)
{
    if (name.contains(QLatin1Char(':'))) return name;
    QString full = name + QLatin1Char(':');
    if (viewport != nullptr) full += viewport->par.name;
    return full;
}

ZQLayer *ZQViewportItem::getLayer()
{
    if (layer_name.isEmpty()) return nullptr;
    // Without a viewport a short name resolves to nothing.
    if (viewport == nullptr && !layer_name.contains(QLatin1Char(':'))) return nullptr;
    return ZQLayer::getLayer(getFullLayerName(layer_name));
}

QString ZQViewportItem::setLayer(QString name)
{
    QString result;
    if (name.isEmpty()) {
        if (ZQLayer *layer = getLayer()) layer->removeItem(this);
        layer_name.clear();
        return result;
    }
    if (!layer_name.isEmpty() && layer_name == name) return result;
    // A layer lives on a viewport, and its name must fit the bounded form
    // that peers and traces use.
    if (viewport == nullptr) return result;
    QString full = getFullLayerName(name);
    if (full.toLocal8Bit().size() > MAX_LAYER_NAME) return result;

    if (ZQLayer *old = getLayer()) old->removeItem(this);
    layer_name = name;
    ZQLayer *layer = getLayer();
    if (layer == nullptr) {
        result = full;
        layer = new ZQLayer(viewport, full);
    } else {
        result = layer->getItemName();
    }
    layer->addItem(this);
    viewport->moveItemAfter(layer, this);
    return result;
}

void ZQViewportItem::removeLayer()
{
    if (ZQLayer *layer = getLayer()) layer->removeItem(this);
    layer_name.clear();
}

void ZQViewportItem::setItemStale()
{
    if (ZQLayer *layer = getLayer()) layer->setStale();
}

void ZQViewportItem::showNames(QString *names, QString *layer)
{
    if (names == nullptr) return;
    names->append(type_name.isEmpty() ? QString("NULL") : type_name);
    names->append(": ");
    names->append(item_name.isEmpty() ? QString("NULL") : item_name);
    if (layer != nullptr) {
        *layer = "NULL";
        if (!layer_name.isEmpty()) *layer = layer_name;
    }
}

QPainter *ZQViewportItem::getPainter(QString *layer_out)
{
    if (layer_out != nullptr) layer_out->clear();
    if (viewport == nullptr) return nullptr;
    ZQLayer *layer = hasLayer() ? getLayer() : nullptr;
    QPainter *painter = nullptr;
    bool on_viewport = true;
    if (layer == nullptr) {
        painter = new QPainter(viewport);
    } else if (viewport->par.print_mode == 0 || layer->getMaskColor() != nullptr) {
        QWidget *sized = widget != nullptr ? widget : viewport;
        int resized = 0;
        layer->setLayerSize(sized->width(), sized->height(), &resized);
        if (!resized && layer->state == ZQLayer::CLEAN) return nullptr;
        if (!resized && (layer->state == ZQLayer::PARTIAL || layer->state == ZQLayer::DRAWING_PARTIAL)) {
            // Only the dirty region is drawn again, each member clipped
            // to it; the first member's turn clears it.
            if (layer->state == ZQLayer::PARTIAL) layer->clearDirty();
            layer->state = ZQLayer::DRAWING_PARTIAL;
            painter = new QPainter(layer->getPixmap());
            painter->setClipRect(layer->dirtyRect());
            if (layer_out != nullptr) *layer_out = layer_name;
            if (antialias) painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, true);
            return painter;
        }
        if (!resized && layer->state == ZQLayer::STALE) layer->clearLayer();
        layer->state = ZQLayer::DRAWING;
        painter = new QPainter(layer->getPixmap());
        on_viewport = false;
        if (layer_out != nullptr) *layer_out = layer_name;
    } else {
        // Printing: the item draws straight onto the page, unless its layer
        // is switched off, which shows nothing on the screen either.
        if (layer->layer_visible == 0) return nullptr;
        painter = new QPainter(viewport);
    }
    // On the screen Qt keeps a widget's painting inside the widget; a
    // print records it as vector drawing, which nothing clips, so texts
    // and labels that reach past the viewport would cover its neighbours
    // (the menu bar, other viewports) on the page.
    if (on_viewport && painter->isActive()) painter->setClipRect(viewport->rect());
    if (antialias) painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, true);
    return painter;
}

void ZQViewportItem::setDestroyProc(DestroyProc proc)
{
    destroy_proc = proc;
}

ZQViewportItem::DestroyProc ZQViewportItem::getDestroyProc()
{
    return destroy_proc;
}

bool ZQViewportItem::destroyItem()
{
    if (destroy_proc == nullptr) return false;
    destroy_proc(this);
    return true;
}

bool ZQViewportItem::isAlive(const ZQViewportItem *item)
{
    return live_items().contains(const_cast<ZQViewportItem *>(item));
}

const QSet<ZQViewportItem *> &ZQViewportItem::liveItems()
{
    return live_items();
}

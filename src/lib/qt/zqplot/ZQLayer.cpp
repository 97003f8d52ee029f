#include "ZQLayer.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <utility>

#include "ZQViewport.h"

QHash<QString, ZQLayer *> ZQLayer::layers;

ZQLayer::ZQLayer(ZQViewport *viewport, QString name)
    : ZQViewportItem(viewport, nullptr, "ZQLayer", 1),
      state(CLEAN),
      pixmap(nullptr),
      mask_color(nullptr),
      layer_visible(1)
{
    setItemName(name);
    if (!name.isEmpty()) {
        if (ZQLayer *old = layers.value(name, nullptr)) delete old;
        layers.insert(name, this);
    }
}

ZQLayer::~ZQLayer()
{
    members.clear();
    if (!item_name.isEmpty() && layers.value(item_name, nullptr) == this) layers.remove(item_name);
    // A layer whose name holds a colon is shared by items of several
    // viewports and sits in each of their lists.
    for (ZQViewport *v : ZQViewport::instances())
        if (v != viewport) v->removeItem(this);
    delete pixmap;
    pixmap = nullptr;
}

ZQLayer *ZQLayer::getLayer(QString name)
{
    if (name.isEmpty()) return nullptr;
    return layers.value(name, nullptr);
}

void ZQLayer::setLayerVisibility(QString name, int visibility)
{
    ZQLayer *layer = getLayer(name);
    if (layer == nullptr || layer->layer_visible == visibility) return;
    layer->layer_visible = visibility;
    layer->setStale();
}

void ZQLayer::addItem(ZQViewportItem *item)
{
    members.append(item);
}

void ZQLayer::removeItem(ZQViewportItem *item)
{
    members.removeOne(item);
}

void ZQLayer::setStale()
{
    state = STALE;
    clearLayer();
}

void ZQLayer::clearLayer()
{
    if (pixmap != nullptr) pixmap->fill(Qt::transparent);
}

void ZQLayer::setLayerSize(int width, int height, int *resized)
{
    *resized = 0;
    if (pixmap == nullptr || pixmap->isNull() || pixmap->width() != width || pixmap->height() != height) {
        delete pixmap;
        // Made transparent from the start: a pixmap made without an alpha
        // channel and then filled with transparency is allocated and filled
        // twice, which is most of a first paint's cost.
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
        *resized = 1;
    }
}

QPixmap *ZQLayer::getPixmap()
{
    return pixmap;
}

QColor *ZQLayer::getMaskColor()
{
    return mask_color;
}

void ZQLayer::maskColorTransparent(QColor *color)
{
    mask_color = color;
}

void ZQLayer::maskColorTransparent()
{
    mask_color = nullptr;
}

void ZQLayer::setVisibility()
{
    processed = 0;
    visible = 0;
    for (ZQViewportItem *member : members) {
        if (member->processed) processed = 1;
        if (member->visible) visible = 1;
    }
}

int ZQLayer::drawViewportItem(QPainter *painter)
{
    if (pixmap == nullptr || layer_visible == 0) return 0;
    bool printing = viewport != nullptr && viewport->par.print_mode != 0;
    if (printing && mask_color == nullptr) return 0;
    if (state != CLEAN && mask_color != nullptr)
        pixmap->setMask(pixmap->createMaskFromColor(*mask_color, Qt::MaskInColor));
    painter->drawPixmap(0, 0, *pixmap);
    state = CLEAN;
    return 1;
}

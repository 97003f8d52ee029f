#include "ZQLayer.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <utility>

#include "ZQViewport.h"

QHash<QString, ZQLayer *> ZQLayer::layers;

namespace {

// Pixmaps of layers that went away (or changed size), kept for the next
// layer of the same size: a fresh pixmap's memory comes straight from the
// system, and touching it page by page costs a first paint far more than
// clearing a used one. At most two are kept; a plain array, so that what is
// kept at exit stays reachable and is not taken for a leak. Qt thread only.
const int SPARE_PIXMAPS = 2;
QPixmap *spare_pixmaps[SPARE_PIXMAPS];

void keep_spare(QPixmap *pixmap)
{
    if (pixmap == nullptr) return;
    if (!pixmap->isNull()) {
        for (QPixmap *&slot : spare_pixmaps) {
            if (slot == nullptr) {
                slot = pixmap;
                return;
            }
        }
        // Full: the oldest goes.
        delete spare_pixmaps[0];
        for (int i = 1; i < SPARE_PIXMAPS; i++) spare_pixmaps[i - 1] = spare_pixmaps[i];
        spare_pixmaps[SPARE_PIXMAPS - 1] = pixmap;
        return;
    }
    delete pixmap;
}

// A kept pixmap of this size with an alpha channel, cleared; null when
// there is none.
QPixmap *take_spare(int width, int height)
{
    for (int i = SPARE_PIXMAPS - 1; i >= 0; i--) {
        QPixmap *pixmap = spare_pixmaps[i];
        if (pixmap == nullptr || pixmap->width() != width || pixmap->height() != height || !pixmap->hasAlphaChannel())
            continue;
        for (int j = i + 1; j < SPARE_PIXMAPS; j++) spare_pixmaps[j - 1] = spare_pixmaps[j];
        spare_pixmaps[SPARE_PIXMAPS - 1] = nullptr;
        pixmap->fill(Qt::transparent);
        return pixmap;
    }
    return nullptr;
}

}  // namespace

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
    keep_spare(pixmap);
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
    dirty = QRect();
    clearLayer();
}

void ZQLayer::addDirtyRect(const QRect &rect)
{
    if (rect.isEmpty()) return;
    if (state == CLEAN) {
        state = PARTIAL;
        dirty = rect;
    } else if (state == PARTIAL) {
        dirty |= rect;
    } else if (state == DRAWING_PARTIAL) {
        // Asked for while the members draw: the whole layer next time.
        setStale();
    }
}

void ZQLayer::clearDirty()
{
    if (pixmap == nullptr || dirty.isEmpty()) return;
    QPainter painter(pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(dirty, Qt::transparent);
}

void ZQLayer::clearLayer()
{
    if (pixmap != nullptr) pixmap->fill(Qt::transparent);
}

void ZQLayer::setLayerSize(int width, int height, int *resized)
{
    *resized = 0;
    if (pixmap == nullptr || pixmap->isNull() || pixmap->width() != width || pixmap->height() != height) {
        keep_spare(pixmap);
        pixmap = take_spare(width, height);
        if (pixmap == nullptr) {
            // Made transparent from the start: a pixmap made without an
            // alpha channel and then filled with transparency is allocated
            // and filled twice.
            QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
        }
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
    dirty = QRect();
    return 1;
}

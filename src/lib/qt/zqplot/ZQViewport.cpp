// The viewport widget: construction and destruction, the display list, the
// callbacks and the paint pass. Settings are in ZQViewportSettings.cpp,
// scales and coordinates in ZQViewportScales.cpp.

#include "ZQViewport.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <QByteArray>
#include <QCursor>
#include <QGridLayout>
#include <QLayout>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QRubberBand>
#include <QSet>
#include <exception>
#include <memory>
#include <vector>

#include "ZQGraphicsServer.h"
#include "ZQLayer.h"
#include "ZQLogo.h"
#include "ZQScriptCall.h"
#include "ZQ_PainterSetup.h"
#include "ZQ_MessageHandler.h"
#include "zuerror.h"

int ZQViewport::viewport_next_instance = 0;

static QList<ZQViewport *> &viewport_instances()
{
    static QList<ZQViewport *> list;
    return list;
}

const QList<ZQViewport *> &ZQViewport::instances()
{
    return viewport_instances();
}

ZQViewport::ZQViewport(QWidget *parent, int fill_parent, int logo)
    : QWidget(parent, Qt::WindowFlags()), ZQViewportItem(this, this, "ZQViewport", 0), ZQConfigure()
{
    par.parent = parent;
    par.logo = logo;
    par.display_list.insert(0, this);
    par.grabbed_item = nullptr;
    par.debug = zqplot_debug;

    char name[32];
    snprintf(name, sizeof(name), "vp%4.4d", viewport_next_instance);
    viewport_next_instance++;
    par.name = name;
    setItemName(par.name);
    viewport_instances().append(this);

    ZQ_InstallMessageHandler();

    if (fill_parent && parent != nullptr) {
        if (parent->layout() == nullptr) {
            QGridLayout *grid = new QGridLayout();
            grid->addWidget(this, 0, 0, 1, 1, Qt::Alignment());
            grid->setSpacing(0);
            grid->setContentsMargins(0, 0, 0, 0);
            parent->setLayout(grid);
            par.parent_grid_layout = grid;
        } else {
            // A second viewport in the same parent shares the layout that
            // the first one set (a new one could not be set).
            QGridLayout *grid = qobject_cast<QGridLayout *>(parent->layout());
            if (grid != nullptr) {
                grid->addWidget(this, 0, 0, 1, 1, Qt::Alignment());
                par.parent_grid_layout = grid;
            } else {
                parent->layout()->addWidget(this);
            }
        }
    }
    init();
}

void ZQViewport::init()
{
    par.exleft = par.exright = par.eybottom = par.eytop = ZQ_VIEWPORT_UNSET;
    par.xleft = par.xright = par.ybottom = par.ytop = ZQ_VIEWPORT_UNSET;
    par.xmode = par.ymode = ZQ_AXIS_LIN;
    par.interaction_state = 1;
    setDefaultCursor();
    addTypeParser("double", parseCheckedValue);
    addTypeParser("custom", parseCheckedValue);
    addTypeParser("int", parseCheckedSize);
    setConfigureSpecs(configSpecs, (char *)&par, "ZQViewport", (void *)this, 1);
    // The margins are custom rows holding plain ints; "margin" sets all
    // four. The view's own rows are put back with the view.
    static const ZU_Keeper one_margin = {-1, sizeof(int), nullptr, nullptr, nullptr, 0};
    static const ZU_Keeper margins = {(int)offsetof(ZqViewport, mleft), 4 * sizeof(int), nullptr, nullptr, nullptr, 0};
    static_assert(offsetof(ZqViewport, mtop) == offsetof(ZqViewport, mleft) + 3 * sizeof(int),
                  "the four margins lie side by side");
    for (const char *key : {"mleft", "mright", "mbottom", "mtop"}) addKeeper(key, &one_margin);
    addKeeper("margin", &margins);
    par.grid_layout = new QGridLayout();
    par.grid_layout->setSpacing(0);
    par.grid_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(par.grid_layout);
    raise();
    setAutoFillBackground(false);
}

ZQViewport::~ZQViewport()
{
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    if (server != nullptr) server->viewports.removeAll(this);
    viewport_instances().removeAll(this);
    // A viewport may itself be an item of another one (an inset).
    for (ZQViewport *other : viewport_instances())
        if (other->holdsItem(this)) other->deregisterItem(this);

    // The viewport's own item part leaves its layer while the names it
    // needs still exist, and then stands for no viewport, so that the base
    // destructor (which runs after the record is gone) does nothing more.
    removeLayer();

    // Every item that names this viewport, listed or not, is detached:
    // nothing can reach it through a handle any more, and it keeps no
    // pointer to a viewport that is gone.
    QList<ZQViewportItem *> named;
    for (ZQViewportItem *item : ZQViewportItem::liveItems())
        if (item != static_cast<ZQViewportItem *>(this) && item->viewport == this) named.append(item);
    par.display_list.clear();
    par.grabbed_item = nullptr;
    for (ZQViewportItem *item : named) {
        item->viewport = nullptr;
        item->not_registered = 1;
        ZQ_GraphicsServer_forget_item(server, item);
    }
    viewport = nullptr;

    // What the viewport owns goes with it: its layers (also out of the
    // lists of other viewports that share them), its logo, and the items
    // that a command made for a handle. An item's destructor may destroy
    // others, so each is looked up again before it goes.
    std::vector<ZQViewportItem *> doomed;
    for (ZQViewportItem *item : named) {
        if (dynamic_cast<ZQLayer *>(item) != nullptr || item == static_cast<ZQViewportItem *>(par.logo_item) ||
            item->getDestroyProc() != nullptr)
            doomed.push_back(item);
    }
    for (ZQViewportItem *item : doomed) {
        if (!ZQViewportItem::isAlive(item)) continue;
        if (ZQLayer *layer = dynamic_cast<ZQLayer *>(item))
            delete layer;
        else if (item == static_cast<ZQViewportItem *>(par.logo_item))
            delete par.logo_item;
        else
            item->destroyItem();
    }
    par.logo_item = nullptr;
    delete par.resize_event;
    par.resize_event = nullptr;
}

void ZQViewport::setDefaultCursor()
{
    static QCursor *cursor = [] {
        QPixmap pixmap(31, 31);
        pixmap.fill(QColor(0, 0, 0, 0));
        QPainter painter(&pixmap);
        painter.setPen(QColor("#80000000"));
        painter.drawLine(0, 15, 30, 15);
        painter.drawLine(15, 0, 15, 30);
        painter.setPen(QColor("#80ffffff"));
        painter.drawLine(0, 14, 14, 14);
        painter.drawLine(16, 14, 30, 14);
        painter.drawLine(0, 16, 14, 16);
        painter.drawLine(16, 16, 30, 16);
        painter.drawLine(14, 0, 14, 13);
        painter.drawLine(14, 17, 14, 30);
        painter.drawLine(16, 0, 16, 13);
        painter.drawLine(16, 17, 16, 30);
        painter.end();
        return new QCursor(pixmap, -1, -1);
    }();
    activateWindow();
    setFocus();
    setCursor(*cursor);
}

void ZQViewport::grabEventStream(ZQViewportItem *item)
{
    par.grabbed_item = item;
}

void ZQViewport::ungrabEventStream()
{
    par.grabbed_item = nullptr;
}

void ZQViewport::registerItem(ZQViewportItem *item)
{
    if (par.display_list.contains(item)) return;
    // All or nothing: an item that cannot join (no memory) is not half in.
    par.display_list.append(item);
    if (item->widget != nullptr && par.grid_layout != nullptr) {
        try {
            par.grid_layout->addWidget(item->widget, 0, 0, 1, 1, Qt::Alignment());
        } catch (...) {
            par.display_list.removeOne(item);
            throw;
        }
    }
}

void ZQViewport::deregisterItem(ZQViewportItem *item)
{
    if (par.display_list.isEmpty() || !par.display_list.contains(item)) return;
    if (item->widget != nullptr && par.grid_layout != nullptr) par.grid_layout->removeWidget(item->widget);
    par.display_list.removeOne(item);
    // An item that leaves receives no more events.
    if (par.grabbed_item == item) par.grabbed_item = nullptr;
}

void ZQViewport::removeItem(ZQViewportItem *item)
{
    par.display_list.removeOne(item);
}

void ZQViewport::moveItemToTop(ZQViewportItem *item)
{
    par.display_list.removeOne(item);
    par.display_list.append(item);
}

void ZQViewport::moveItemToBottom(ZQViewportItem *item)
{
    par.display_list.removeOne(item);
    par.display_list.insert(0, item);
}

void ZQViewport::moveItemAfter(ZQViewportItem *item, ZQViewportItem *reference)
{
    par.display_list.removeOne(item);
    int at = par.display_list.indexOf(reference);
    if (at >= 0) par.display_list.insert(at + 1, item);
}

void ZQViewport::addItemAfter(ZQViewportItem *item, ZQViewportItem *reference)
{
    int at = par.display_list.indexOf(reference);
    if (at >= 0) par.display_list.insert(at + 1, item);
}

bool ZQViewport::holdsItem(ZQViewportItem *item)
{
    return par.display_list.contains(item);
}

void ZQViewport::setStale()
{
    // Each layer once: clearing a pixmap costs as much as blitting it, and a
    // layer may have a thousand members.
    QSet<ZQLayer *> done;
    for (ZQViewportItem *item : par.display_list) {
        if (!item->hasLayer()) continue;
        ZQLayer *layer = item->getLayer();
        if (layer == nullptr || done.contains(layer)) continue;
        layer->setStale();
        done.insert(layer);
    }
}

void ZQViewport::setPaintCallback(std::function<void(void *, int, QResizeEvent *, void *)> callback, void *user1,
                                  void *user2)
{
    ZqViewportPaintCallback record;
    record.callback = callback;
    record.user1 = user1;
    record.user2 = user2;
    record.state = 0;
    par.paint_callbacks.append(record);
}

void ZQViewport::removePaintCallback(std::function<void(void *, int, QResizeEvent *, void *)> callback)
{
    typedef void (*Plain)(void *, int, QResizeEvent *, void *);
    Plain *wanted = callback.target<Plain>();
    if (wanted == nullptr || *wanted == nullptr) return;
    for (int i = par.paint_callbacks.size() - 1; i >= 0; i--) {
        Plain *held = par.paint_callbacks[i].callback.target<Plain>();
        if (held != nullptr && *held == *wanted) par.paint_callbacks.removeAt(i);
    }
}

void ZQViewport::setEventCallback(std::function<void(void *, ZQEvent *, void *)> callback, void *user1, void *user2)
{
    ZqViewportEventCallback record;
    record.callback = callback;
    record.user1 = user1;
    record.user2 = user2;
    par.event_callbacks.append(record);
}

void ZQViewport::paintCallback()
{
    // Not while objects are destroyed: the callbacks stay due.
    if (ZQScriptCall::refused()) return;
    // By index: a callback may register further callbacks.
    for (int i = 0; i < par.paint_callbacks.size(); i++) {
        ZqViewportPaintCallback record = par.paint_callbacks[i];
        if (!record.callback || record.state == 0) continue;
        // The callback owns the event until it returns: what it does may
        // resize the viewport (a layout reacting to a widget it shows, a
        // command sent from a script's callback), and the resize stores an
        // event of its own, which the next callback receives.
        std::unique_ptr<QResizeEvent> event(par.resize_event != nullptr ? par.resize_event
                                                                        : new QResizeEvent(size(), size()));
        par.resize_event = nullptr;
        ZQScriptCall call;
        record.callback(record.user1, record.state, event.get(), record.user2);
    }
    for (ZqViewportPaintCallback &record : par.paint_callbacks) record.state = 0;
}

void ZQViewport::showDisplayList()
{
    QString text = "ZQViewport::showDisplayList: ";
    bool first = true;
    for (ZQViewportItem *item : par.display_list) {
        if (!(item->visible && item->processed)) continue;
        if (!first) text += ", ";
        item->showNames(&text, nullptr);
        first = false;
    }
    text += "\n";
    fputs(text.toLocal8Bit().constData(), stdout);
    fflush(stdout);
}

QRectF ZQViewport::boundingRect()
{
    return QRectF(0, 0, QWidget::width(), QWidget::height());
}

QRect zq_plot_box(const ZqViewport &par)
{
    long long width = std::max(0, zq_plot_span(par.display_width, par.mleft, par.mright));
    long long height = std::max(0, zq_plot_span(par.display_height, par.mbottom, par.mtop));
    width = std::min(width, (long long)INT_MAX - par.mleft);
    height = std::min(height, (long long)INT_MAX - par.mtop);
    return QRect(par.mleft, par.mtop, (int)std::max(0LL, width), (int)std::max(0LL, height));
}

int ZQViewport::drawViewportItem(QPainter *painter)
{
    if (par.fill_frame.color.isValid() && par.opacity > 0.0) {
        painter->setOpacity(par.opacity);
        painter->fillRect(0, 0, par.display_width, par.display_height, par.fill_frame.color);
    }
    const QRect box = zq_plot_box(par);
    if (box.width() > 0 && box.height() > 0 && par.fill.color.isValid() && par.opacity > 0.0) {
        painter->setOpacity(par.opacity);
        painter->fillRect(box, par.fill.color);
    }
    return 1;
}

void ZQViewport::setVisibility()
{
}

// Called from Qt's frames: memory running out here is counted and the view
// is drawn anew at its next paint, nothing thrown into Qt.
void ZQViewport::resizeEvent(QResizeEvent *event)
{
    if (event->size() == event->oldSize()) return;
    delete par.resize_event;
    par.resize_event = nullptr;
    try {
        par.resize_event = new QResizeEvent(event->size(), event->oldSize());
    } catch (const std::bad_alloc &) {
        ZQ_note_drawing_short();
    }
    for (ZqViewportPaintCallback &record : par.paint_callbacks) record.state = 8;
    try {
        setStale();
    } catch (const std::bad_alloc &) {
        // Every layer, some more than once: no room to tell them apart.
        for (ZQViewportItem *item : par.display_list)
            if (item->hasLayer())
                if (ZQLayer *layer = item->getLayer()) layer->setStale();
    }
}

void ZQViewport::staleLayersOnViewChange()
{
    const ZqViewport &p = par;
    std::vector<double> view = {(double)p.map,         p.latr,     p.lonr,           p.latl,
                                p.lonl,                p.exleft,   p.exright,        p.eybottom,
                                p.eytop,               (double)p.xmode, (double)p.ymode, (double)p.display_width,
                                (double)p.display_height, (double)p.mleft, (double)p.mright, (double)p.mbottom,
                                (double)p.mtop};
    // Compared bit by bit: an undefined value equals itself.
    if (painted_view.empty() ||
        memcmp(view.data(), painted_view.data(), view.size() * sizeof(double)) == 0) {
        painted_view.swap(view);
        return;
    }
    painted_view.swap(view);
    // Layers already waiting to be drawn keep their cleared pixmaps.
    QSet<ZQLayer *> done;
    for (ZQViewportItem *item : par.display_list) {
        if (!item->hasLayer()) continue;
        ZQLayer *layer = item->getLayer();
        if (layer == nullptr || done.contains(layer)) continue;
        done.insert(layer);
        if (layer->state != ZQLayer::STALE) layer->setStale();
    }
}

bool ZQViewport::onPaper(const QPainter *painter, double *scale)
{
    const double paper = ZQ_paper_scale();
    if (paper <= 0.0 || painter == nullptr || !painter->isActive()) return false;
    const QPaintEngine *engine = painter->paintEngine();
    if (engine == nullptr || engine->type() == QPaintEngine::Raster) return false;
    *scale = paper;
    return true;
}

// Memory running out in the paint is survived here, at the toolkit's own
// boundary, not let through Qt's frames: what was not drawn is drawn at
// the next paint.
void ZQViewport::paintEvent(QPaintEvent *event)
try {
    setScales();
    // A script's "configure" of the view (centre, range, bounds) reaches
    // only the settings; the layers learn of it here.
    staleLayersOnViewChange();
    for (ZQViewportItem *item : par.display_list) {
        if (!item->stale_at_next_paint) continue;
        item->stale_at_next_paint = false;
        // A layer whose own turn was lost holds what its members drew for
        // a picture never shown: drawn afresh, not drawn over again.
        if (ZQLayer *layer = dynamic_cast<ZQLayer *>(item))
            layer->setStale();
        else
            item->setItemStale();
    }

    if (par.logo && par.logo_item == nullptr && QWidget::height() > 50 && QWidget::width() > 100) {
        par.logo_item = new ZQLogo(this);
        par.logo_item->configure("opacity", "0.5", NULL);
    }

    // By index against the current size: items may leave or join the list
    // while it is painted.
    for (int i = 0; i < par.display_list.size(); i++) {
        ZQViewportItem *item = par.display_list[i];
        item->setVisibility();
        if (!(item->visible && item->processed)) continue;
        if (par.logo_item != nullptr && item == static_cast<ZQViewportItem *>(par.logo_item) &&
            i != par.display_list.size() - 1) {
            par.logo_item->raiseLogo();
            i--;
            continue;
        }
        QString layer;
        QPainter *painter = item->getPainter(&layer);
        if (painter == nullptr) continue;
        // A painter that could not become active (no memory for its
        // engine) is not painted with; the item waits for the next paint.
        if (!painter->isActive()) {
            ZQ_dispose_painter(painter);
            ZQ_note_drawing_short();
            item->stale_at_next_paint = true;
            continue;
        }
        // An item whose drawing throws (a style coding that gives no
        // value, memory running out) loses its turn, not the process.
        int drawn = 0;
        try {
            drawn = item->drawViewportItem(painter);
        } catch (const char *what) {
            zu_complain(0, "ZQViewport::paintEvent: drawing of %s ended: %s\n",
                        item->type_name.toLocal8Bit().constData(), what);
        } catch (const std::bad_alloc &) {
            item->drawnShort();
            zu_complain(0, "ZQViewport::paintEvent: drawing of %s ended: out of memory.\n",
                        item->type_name.toLocal8Bit().constData());
        } catch (const std::exception &e) {
            zu_complain(0, "ZQViewport::paintEvent: drawing of %s ended: %s\n",
                        item->type_name.toLocal8Bit().constData(), e.what());
        } catch (...) {
            zu_complain(0, "ZQViewport::paintEvent: drawing of %s ended by an exception.\n",
                        item->type_name.toLocal8Bit().constData());
        }
        // Ended here, where running out of memory on the way is survived.
        ZQ_dispose_painter(painter);
        if (drawn && par.debug > 0) {
            QString names;
            item->showNames(&names, nullptr);
            QByteArray line = "Drawing " + names.toLocal8Bit();
            if (item == static_cast<ZQViewportItem *>(this)) {
                char extra[96];
                snprintf(extra, sizeof(extra), " %lx %dx%d", (unsigned long)par.parent, QWidget::width(),
                         QWidget::height());
                line += extra;
            }
            if (!layer.isEmpty()) line += " to " + layer.toLocal8Bit();
            line += "\n";
            fputs(line.constData(), stdout);
            fflush(stdout);
        }
    }

    for (ZqViewportPaintCallback &record : par.paint_callbacks)
        if (record.state != 8) record.state = 9;
    paintCallback();
} catch (const std::bad_alloc &) {
    ZQ_note_drawing_short();
    for (ZQViewportItem *item : par.display_list) item->stale_at_next_paint = true;
    zu_complain(0, "ZQViewport::paintEvent: out of memory; the view is drawn again at its next paint.\n");
}

// Viewports and plot items in the graphics server's registry: how a handler
// reaches the parts of a registered item, and how a creating command
// registers the plot item it made. Qt thread only, like the handlers.
//
// A creating command of a plot item (axes, polyline, text...) does:
//
//     ZQAxes *axes = new ZQAxes(viewport);           // appends itself
//     QString handle;
//     ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_AXES, axes, handle);
//
// The item is then owned by its handle: "delete" destroys it through its
// own class, and so does the destruction of its viewport; its destructor
// (the ZQViewportItem part) takes it out of the display list, out of its
// layer and out of the registry.
#ifndef ZQPLOT_ZQGRAPHICSSERVERITEMS_H
#define ZQPLOT_ZQGRAPHICSSERVERITEMS_H

#include <new>
#include <QString>

#include "ZQGraphicsServer.h"
#include "ZQViewportItem.h"
#include "zuerror.h"

class ZQConfigure;
class ZQViewport;

// The kind word of a type code ("viewport", "axes", ..., "mainwindow"), as
// the handles and messages use it; "unknown" outside 0..20.
const char *ZQ_GraphicsServer_kind_word(int type);

// The viewport of a registry entry of code 0, else null.
ZQViewport *ZQ_GraphicsServer_viewport_of(int type, void *item);
// The ZQViewportItem part of an entry of codes 0 (the viewport's own item)
// to 8 (plot items, registered by their own address), else null.
ZQViewportItem *ZQ_GraphicsServer_item_part(int type, void *item);
// The settings object of an entry of codes 0 to 8, or null when the item
// has none.
ZQConfigure *ZQ_GraphicsServer_item_settings(int type, void *item);

// Registers a plot item (codes 1 to 8) under a new handle; 0, or -1 with a
// message queued. The item must have its ZQViewportItem part first.
int ZQ_GraphicsServer_set_plot_item(ZQ_GraphicsServer *server, int type, ZQViewportItem *item, QString &handle);

// The same for an item that a command made for the script: the handle owns
// it from now on (see above).
template <class T>
int ZQ_GraphicsServer_add_plot_item(ZQ_GraphicsServer *server, int type, T *item, QString &handle)
{
    ZQViewportItem *part = item;
    if (static_cast<void *>(part) != static_cast<void *>(item)) {
        zu_register_error(0, "ZQ_GraphicsServer_add_plot_item: ZQViewportItem must be the first base.\n");
        return -1;
    }
    part->setDestroyProc(&ZQViewportItem::destroyAs<T>);
    // A refusal, never a throw, so that the caller destroys the item it
    // made: one left behind would be drawn and listed with no handle.
    try {
        return ZQ_GraphicsServer_set_plot_item(server, type, part, handle);
    } catch (const std::bad_alloc &) {
        zu_register_error(0, "ZQ_GraphicsServer_add_plot_item: out of memory.\n");
        return -1;
    }
}

#endif

// The "polyline" command: a polyline item on a viewport.

#include <QByteArray>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQPolyline.h"
#include "ZQViewport.h"
#include "zuerror.h"
#include "ZUConfigure.h"

// Handles the "polyline" command: looks up the item the handle names, takes its viewport, builds a
// polyline on it and registers it, replying with the new handle or queuing the error and returning
// -1.
ZQ_GS_HANDLER(ZQ_GraphicsServer_polyline)
{
    QByteArray parent = command->handle.toLocal8Bit();
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_polyline: ZQ_GraphicsServer_get_item(%s) error.\n",
                          ZU_ShownValue(parent.constData()).c_str());
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    // An item that yields no viewport for its type is refused before anything is made.
    ZQViewport *viewport = ZQ_GraphicsServer_viewport_of(type, item);
    if (viewport == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_polyline: '%s' not a viewport.\n", ZU_ShownValue(parent.constData()).c_str());
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }

    ZQPolyline *polyline = new ZQPolyline(viewport);
    QString handle;
    if (ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_POLYLINE, polyline, handle) < 0) {
        // Unregistered, the polyline has no handle to reach it by, so it is deleted here.
        delete polyline;
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    ZQ_GraphicsServer_trace("%s = new ZQPolyline(%s)", handle.toLocal8Bit().constData(), parent.constData());

    // Success carries the new handle as text, with the list emptied.
    reply->status = 0;
    reply->text = handle;
    reply->list.clear();
    return 0;
}

// The "axes" command: puts an axes item on a viewport.

#include <QByteArray>

#include "ZQAxes.h"
#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQViewport.h"
#include "zuerror.h"
#include "ZUConfigure.h"

// Handles the axes command: it finds the item named by the command's handle, requires it to be a
// viewport, builds a ZQAxes on it and registers it as a plot item. It answers with the new item's
// handle. Each failure queues a message, sends an error reply and returns -1.
ZQ_GS_HANDLER(ZQ_GraphicsServer_axes)
{
    QByteArray parent = command->handle.toLocal8Bit();
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_axes: ZQ_GraphicsServer_get_item(%s) error.\n", ZU_ShownValue(parent.constData()).c_str());
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    ZQViewport *viewport = ZQ_GraphicsServer_viewport_of(type, item);
    if (viewport == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_axes: '%s' not a viewport.\n", ZU_ShownValue(parent.constData()).c_str());
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }

    // Positional arguments are not used.
    ZQAxes *axes = new ZQAxes(viewport);
    QString handle;
    if (ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_AXES, axes, handle) < 0) {
        // Registration failed, so no handle reaches these axes; they are destroyed before the
        // error reply.
        ZQViewportItem::destroyAs<ZQAxes>(axes);
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    ZQ_GraphicsServer_trace("%s = new ZQAxes(%s)", handle.toLocal8Bit().constData(), parent.constData());

    reply->status = 0;
    // The caller names the new axes by this handle in later commands.
    reply->text = handle;
    reply->list.clear();
    return 0;
}

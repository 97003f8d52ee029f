// The map commands: "map" makes a map on a viewport, "map_setdefaults"
// installs its built-in layers, "map_gettaskbar" hands out its taskbar.

#include <QByteArray>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMap.h"
#include "ZQViewport.h"
#include "zuerror.h"
#include "ZUConfigure.h"

namespace {

// The map a sub-command names, or null with the message queued: the
// target must be registered, and registered as a map.
ZQMap *target_map(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who)
{
    QByteArray handle = command->handle.toLocal8Bit();
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who, ZU_ShownValue(handle.constData()).c_str());
        return nullptr;
    }
    if (type != ZQ_GS_MAP) {
        zu_register_error(0, "%s: '%s' not a map.\n", who, ZU_ShownValue(handle.constData()).c_str());
        return nullptr;
    }
    return static_cast<ZQMap *>(static_cast<ZQViewportItem *>(item));
}

}  // namespace

ZQ_GS_HANDLER(ZQ_GraphicsServer_map)
{
    QByteArray parent = command->handle.toLocal8Bit();
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_map: ZQ_GraphicsServer_get_item(%s) error.\n", ZU_ShownValue(parent.constData()).c_str());
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    ZQViewport *viewport = ZQ_GraphicsServer_viewport_of(type, item);
    if (viewport == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_map: '%s' not a viewport.\n", ZU_ShownValue(parent.constData()).c_str());
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    ZQMap *map = new ZQMap(viewport, 1, 1, nullptr);
    QString handle;
    if (ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_MAP, map, handle) < 0) {
        delete map;
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    ZQ_GraphicsServer_trace("%s = new ZQMap(%s)", handle.toLocal8Bit().constData(), parent.constData());
    reply->status = 0;
    reply->text = handle;
    reply->list.clear();
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_map_setdefaults)
{
    ZQMap *map = target_map(server, command, "ZQ_GraphicsServer_map_setdefaults");
    if (map == nullptr) {
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    map->setDefaults();
    reply->status = 0;
    reply->text = "map_setdefaults";
    reply->list.clear();
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_map_gettaskbar)
{
    const char *who = "ZQ_GraphicsServer_map_gettaskbar";
    ZQMap *map = target_map(server, command, who);
    if (map == nullptr) {
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    void *taskbar = map->getTaskbar();
    // Before the taskbar exists there is nothing to hand out: a handle to a
    // null object would fail only later, wherever the script used it.
    if (taskbar == nullptr) {
        zu_register_error(0, "%s: map '%s' has no taskbar.\n", who, ZU_ShownValue(command->handle.toLocal8Bit().constData()).c_str());
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    QString handle = ZQ_GraphicsServer_get_value(server, taskbar);
    if (handle.isEmpty() && ZQ_GraphicsServer_set_item(server, ZQ_GS_TASKBAR, taskbar, handle) < 0) {
        ZQ_GraphicsServer_error2(server, reply);
        return -1;
    }
    reply->status = 0;
    reply->text = handle;
    reply->list.clear();
    return 0;
}

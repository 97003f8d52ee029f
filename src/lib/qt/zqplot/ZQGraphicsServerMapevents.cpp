// The map-of-events commands: "mapevents" makes a map of events on a main
// map viewport (with optional event and origins viewports), and the
// "mapevents_" sub-commands install its built-in definitions, attach an
// event cache, redraw everything from it and hand out its map and taskbar.

#include <QByteArray>

#include "XV.h"
#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQTaskbar.h"
#include "ZQViewport.h"
#include "zuerror.h"
#include "ZUConfigure.h"

namespace {

using zq_handler::fail;
using zq_handler::local;
using zq_handler::succeed;

// The map of events a sub-command names, or null with the message queued:
// the target must be registered, and registered as a map of events, so
// that no other object is ever taken for one.
ZQMapevents *target_mapevents(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who, ZU_ShownValue(local(command->handle).constData()).c_str());
        return nullptr;
    }
    // Also what is registered under the map-of-events code is looked at:
    // nothing is used as a map of events that is not one.
    ZQMapevents *mapevents = nullptr;
    if (type == ZQ_GS_MAPEVENTS) mapevents = dynamic_cast<ZQMapevents *>(static_cast<ZQViewportItem *>(item));
    if (mapevents == nullptr)
        zu_register_error(0, "%s: '%s' not a mapevents item.\n", who, ZU_ShownValue(local(command->handle).constData()).c_str());
    return mapevents;
}

// A viewport named by a handle text (the target or a positional argument),
// or null with the creator's message queued.
ZQViewport *named_viewport(ZQ_GraphicsServer *server, const QString &handle)
{
    const char *who = "ZQ_GraphicsServer_mapevents";
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who, ZU_ShownValue(local(handle).constData()).c_str());
        return nullptr;
    }
    ZQViewport *viewport = ZQ_GraphicsServer_viewport_of(type, item);
    if (viewport == nullptr) zu_register_error(0, "%s: '%s' not a viewport.\n", who, ZU_ShownValue(local(handle).constData()).c_str());
    return viewport;
}

// The handle of an object the map of events owns (its map or its taskbar):
// the one it was registered under before, else a new one. Empty with a
// message queued when the registry refuses it.
QString owned_handle(ZQ_GraphicsServer *server, int type, void *object)
{
    QString handle = ZQ_GraphicsServer_get_value(server, object);
    if (handle.isEmpty() && ZQ_GraphicsServer_set_item(server, type, object, handle) < 0) return QString();
    return handle;
}

}  // namespace

ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents)
{
    const char *who = "ZQ_GraphicsServer_mapevents";
    QByteArray parent = local(command->handle);
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who, ZU_ShownValue(parent.constData()).c_str());
        return fail(server, reply);
    }
    ZQViewport *main = ZQ_GraphicsServer_viewport_of(type, item);
    if (main == nullptr) {
        zu_register_error(0, "%s: '%s' not a viewport.\n", who, ZU_ShownValue(parent.constData()).c_str());
        return fail(server, reply);
    }
    if (command->args.size() >= 3) {
        zu_register_error(0, "%s: Too many arguments.\n", who);
        return fail(server, reply);
    }
    // Both optional viewports are checked before anything is made.
    ZQViewport *event = nullptr, *origins = nullptr;
    if (command->args.size() >= 1 && (event = named_viewport(server, command->args[0])) == nullptr)
        return fail(server, reply);
    if (command->args.size() >= 2 && (origins = named_viewport(server, command->args[1])) == nullptr)
        return fail(server, reply);

    // A part that cannot be built throws its message; nothing is made then.
    ZQMapevents *mapevents = nullptr;
    try {
        mapevents = new ZQMapevents(main, event, origins, 1, 1);
    } catch (const char *text) {
        zu_register_error(0, "%s: new ZQMapevents error: %s\n", who, text ? text : "");
        return fail(server, reply);
    }
    QString handle;
    if (ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_MAPEVENTS, mapevents, handle) < 0) {
        delete mapevents;
        return fail(server, reply);
    }
    ZQ_GraphicsServer_trace("%s = new ZQMapevents(%s)", local(handle).constData(), parent.constData());
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_setdefaults)
{
    ZQMapevents *mapevents = target_mapevents(server, command, "ZQ_GraphicsServer_mapevents_setdefaults");
    if (mapevents == nullptr) return fail(server, reply);
    // A failure of the glyph definitions is printed by the map of events
    // itself; the command still succeeds.
    mapevents->setDefaults(0);
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_setdefaults_nort)
{
    ZQMapevents *mapevents = target_mapevents(server, command, "ZQ_GraphicsServer_mapevents_setdefaults_nort");
    if (mapevents == nullptr) return fail(server, reply);
    mapevents->setDefaults(1);
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_seteventview)
{
    const char *who = "ZQ_GraphicsServer_mapevents_seteventview";
    ZQMapevents *mapevents = target_mapevents(server, command, who);
    if (mapevents == nullptr) return fail(server, reply);
    if (command->extra.size() != 1) {
        zu_register_error(0, "%s: seteventview needs 1 arguments.\n", who);
        return fail(server, reply);
    }
    // The map of events accepts only an event cache that this process made
    // and that still exists; any other pointer is refused there, unread.
    if (mapevents->setEventView(static_cast<XVServer *>(command->extra[0])) < 0) {
        zu_register_error(0, "%s: ZQMapevents::setEventView() error.\n", who);
        return fail(server, reply);
    }
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_refresheventview)
{
    const char *who = "ZQ_GraphicsServer_mapevents_refresheventview";
    ZQMapevents *mapevents = target_mapevents(server, command, who);
    if (mapevents == nullptr) return fail(server, reply);
    // Without an event cache there is nothing to redraw from.
    if (mapevents->par.client == nullptr) {
        zu_register_error(0, "%s: '%s' has no event view; use mapevents_seteventview first.\n", who,
                          ZU_ShownValue(local(command->handle).constData()).c_str());
        return fail(server, reply);
    }
    mapevents->refreshEventView();
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_getmap)
{
    const char *who = "ZQ_GraphicsServer_mapevents_getmap";
    ZQMapevents *mapevents = target_mapevents(server, command, who);
    if (mapevents == nullptr) return fail(server, reply);
    // The map has its ZQViewportItem part first, so the registry holds it
    // by the same address as a map made by "map".
    ZQViewportItem *map = mapevents->getMap();
    if (map == nullptr) {
        zu_register_error(0, "%s: mapevents '%s' has no map.\n", who, ZU_ShownValue(local(command->handle).constData()).c_str());
        return fail(server, reply);
    }
    QString handle = owned_handle(server, ZQ_GS_MAP, static_cast<void *>(map));
    if (handle.isEmpty()) return fail(server, reply);
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_gettaskbar)
{
    const char *who = "ZQ_GraphicsServer_mapevents_gettaskbar";
    ZQMapevents *mapevents = target_mapevents(server, command, who);
    if (mapevents == nullptr) return fail(server, reply);
    ZQViewportItem *taskbar = mapevents->getTaskbar();
    // Before the buttons are defined there is nothing to hand out: a handle
    // to a null object would fail only later, wherever the script used it.
    if (taskbar == nullptr) {
        zu_register_error(0, "%s: mapevents '%s' has no taskbar.\n", who, ZU_ShownValue(local(command->handle).constData()).c_str());
        return fail(server, reply);
    }
    QString handle = owned_handle(server, ZQ_GS_TASKBAR, static_cast<void *>(taskbar));
    if (handle.isEmpty()) return fail(server, reply);
    return succeed(reply, handle);
}

// The item callback commands, which attach plain functions (with user data)
// sent as raw pointers to a viewport, a polypoint or a map of events, and
// "getwcoords", which turns a pixel position of a viewport into world
// coordinates. The server never looks into the user data.

#include <QByteArray>

#include "ZQEvent.h"
#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMapevents.h"
#include "ZQPolypoint.h"
#include "ZQViewport.h"
#include "zuerror.h"
#include "ZUConfigure.h"

namespace {

using zq_handler::local;
using zq_handler::fail;
using zq_handler::succeed;

// The raw function types that "mapevents_callback" carries as pointers:
// a glyph pass (glyph, event, glyph kind, display mode, user data), a change
// of display mode (selected event or null, mode, user data) and a processed
// change report (report event, user data).
typedef void (*ZQ_MapeventsGlyphProc)(ZQGlyph *, ZQEvent *, int, int, void *);
typedef void (*ZQ_MapeventsEventProc)(XVEvent *, int, void *);
typedef void (*ZQ_MapeventsEventviewProc)(ZQXVCallbackEvent *, void *);

// The registered object of the command's target, or null with the
// handler's lookup line queued after the registry's.
void *lookup(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who, int *type)
{
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, type, 0);
    if (item == nullptr)
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who, ZU_ShownValue(local(command->handle).constData()).c_str());
    return item;
}

}  // namespace

ZQ_GS_HANDLER(ZQ_GraphicsServer_viewport_callback)
{
    const char *who = "ZQ_GraphicsServer_viewport_callback";
    int type = -1;
    void *item = lookup(server, command, who, &type);
    if (item == nullptr) return fail(server, reply);
    ZQViewport *viewport = ZQ_GraphicsServer_viewport_of(type, item);
    if (viewport == nullptr) {
        zu_register_error(0, "%s: Item %s not a viewport item.\n", who, local(command->handle).constData());
        return fail(server, reply);
    }
    if (command->extra.size() != 2) {
        zu_register_error(0, "%s: Need 2 callback arguments.\n", who);
        return fail(server, reply);
    }
    // A null function makes a record without a callable, which is never
    // called.
    ZQ_ViewportCallbackProc function = reinterpret_cast<ZQ_ViewportCallbackProc>(command->extra[0]);
    std::function<void(void *, ZQEvent *, void *)> callable;
    if (function != nullptr) callable = function;
    viewport->setEventCallback(callable, static_cast<void *>(viewport), command->extra[1]);
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_polypoint_callback)
{
    const char *who = "ZQ_GraphicsServer_polypoint_callback";
    int type = -1;
    void *item = lookup(server, command, who, &type);
    if (item == nullptr) return fail(server, reply);
    if (type != ZQ_GS_POLYPOINT) {
        zu_register_error(0, "%s: Item %s not a polypoint item.\n", who, local(command->handle).constData());
        return fail(server, reply);
    }
    // Pointers are read in one pair: a sender that sends fewer would have
    // the server read what is not there.
    if (command->extra.size() != 2) {
        zu_register_error(0, "%s: Need 2 callback arguments.\n", who);
        return fail(server, reply);
    }
    // A null function makes a record without a callable, which is never
    // called.
    ZQ_GlyphCallbackProc function = reinterpret_cast<ZQ_GlyphCallbackProc>(command->extra[0]);
    std::function<int(ZQGlyph *, ZQEvent *, void *)> callable;
    if (function != nullptr) callable = function;
    ZQPolypoint *polypoint = dynamic_cast<ZQPolypoint *>(static_cast<ZQViewportItem *>(item));
    if (polypoint == nullptr) {
        zu_register_error(0, "%s: Item %s not a polypoint item.\n", who, local(command->handle).constData());
        return fail(server, reply);
    }
    polypoint->setGlyphCallback(callable, command->extra[1]);
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_callback)
{
    const char *who = "ZQ_GraphicsServer_mapevents_callback";
    int type = -1;
    void *item = lookup(server, command, who, &type);
    if (item == nullptr) return fail(server, reply);
    if (type != ZQ_GS_MAPEVENTS) {
        zu_register_error(0, "%s: Item %s not a mapevents item.\n", who, local(command->handle).constData());
        return fail(server, reply);
    }
    if (command->extra.size() < 2) {
        zu_register_error(0, "%s: No callback arguments.\n", who);
        return fail(server, reply);
    }
    // Nothing registered under the code is taken for a map of events
    // unless it is one.
    ZQMapevents *mapevents = dynamic_cast<ZQMapevents *>(static_cast<ZQViewportItem *>(item));
    if (mapevents == nullptr) {
        zu_register_error(0, "%s: Item %s not a mapevents item.\n", who, local(command->handle).constData());
        return fail(server, reply);
    }
    // Pointers come in pairs (function, user data) by position: glyph 0-1,
    // event 2-3, change report 4-5. A missing or null function registers
    // nothing; an odd pointer left over and anything past the sixth are
    // ignored.
    const QList<void *> &extra = command->extra;
    if (extra[0] != nullptr)
        mapevents->setGlyphCallback(reinterpret_cast<ZQ_MapeventsGlyphProc>(extra[0]), extra[1]);
    if (extra.size() >= 4 && extra[2] != nullptr)
        mapevents->setEventCallback(reinterpret_cast<ZQ_MapeventsEventProc>(extra[2]), extra[3]);
    if (extra.size() >= 6 && extra[4] != nullptr)
        mapevents->setEventviewCallback(reinterpret_cast<ZQ_MapeventsEventviewProc>(extra[4]), extra[5]);
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_getwcoords)
{
    const char *who = "ZQ_GraphicsServer_getwcoords";
    int type = -1;
    void *item = lookup(server, command, who, &type);
    if (item == nullptr) return fail(server, reply);
    ZQViewport *viewport = ZQ_GraphicsServer_viewport_of(type, item);
    if (viewport == nullptr) {
        zu_register_error(0, "%s: getwcoords must have viewport item, not %s.\n", who,
                          local(command->handle).constData());
        return fail(server, reply);
    }
    if (command->args.size() != 2) {
        zu_register_error(0, "%s: getwcoords needs 2 arguments.\n", who);
        return fail(server, reply);
    }
    double pixel[2];
    for (int i = 0; i < 2; i++) {
        bool ok = false;
        pixel[i] = command->args[i].toDouble(&ok);
        if (!ok) {
            zu_register_error(0, "%s: getwcoords conversion error '%s'.\n", who, ZU_ShownValue(local(command->args[i]).constData()).c_str());
            return fail(server, reply);
        }
    }
    // The conversion uses the scales of the view as last drawn, which is
    // what the pixel positions of the callbacks refer to. A viewport that
    // has no plot area (or was not drawn yet) has none.
    double x = 0.0, y = 0.0;
    if (viewport->getWcoords(pixel[0], pixel[1], &x, &y, 0, 0) < 0) {
        zu_register_error(0, "%s: %s has no world coordinates: its plot area is too small or not drawn yet.\n", who,
                          local(command->handle).constData());
        return fail(server, reply);
    }
    reply->status = 0;
    reply->text = command->handle;
    reply->list.clear();
    // Enough digits to give the very values back: callers read them as
    // numbers, and on a log axis or a far view three decimals would lose
    // them (1e-6 and 2.6e-5 both read 0.000).
    reply->list << QString::number(x, 'g', 17) << QString::number(y, 'g', 17);
    return 0;
}

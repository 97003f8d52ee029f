// Commands that act on an item that already has a handle: visibility
// ("itemhide", "itemshow", "hide", "show"), stacking ("totop",
// "tobottom"), "delete", layers ("setlayer", "setlayervisibility",
// "setitemstale"), "getviewport" and "update"; and the registry helpers for
// viewports and plot items.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQLayer.h"
#include "ZQMainWindow.h"
#include "ZQPolypoint.h"
#include "ZQViewport.h"
#include "ZQScriptCall.h"
#include "ZQ_Tableview.h"
#include "zuerror.h"
#include "ZUConfigure.h"

// ---------------------------------------------------------------- helpers

const char *ZQ_GraphicsServer_kind_word(int type)
{
    static const char *const words[] = {
        "viewport", "axes",       "text",       "polyline", "polypoint", "map",      "mapevents",
        "textpopup", "taskbar",   "frame",      "gridlayout", "formlayout", "splitter", "button",
        "menubar",  "menu",       "lineedit",   "action",   "filedialog", "spreadsheet", "mainwindow",
    };
    if (type < 0 || type > ZQ_GS_MAINWINDOW) return "unknown";
    return words[type];
}

ZQViewport *ZQ_GraphicsServer_viewport_of(int type, void *item)
{
    if (type != ZQ_GS_VIEWPORT || item == nullptr) return nullptr;
    return qobject_cast<ZQViewport *>(ZQ_GraphicsServer_item_qobject(type, item));
}

ZQViewportItem *ZQ_GraphicsServer_item_part(int type, void *item)
{
    if (item == nullptr) return nullptr;
    if (type == ZQ_GS_VIEWPORT) return ZQ_GraphicsServer_viewport_of(type, item);
    if (type >= ZQ_GS_AXES && type <= ZQ_GS_TASKBAR) return static_cast<ZQViewportItem *>(item);
    return nullptr;
}

ZQConfigure *ZQ_GraphicsServer_item_settings(int type, void *item)
{
    if (type == ZQ_GS_VIEWPORT) return ZQ_GraphicsServer_viewport_of(type, item);
    // A plot item is a ZQViewportItem and a ZQConfigure side by side; the
    // cast finds the settings part of the whole object.
    ZQViewportItem *part = ZQ_GraphicsServer_item_part(type, item);
    return part != nullptr ? dynamic_cast<ZQConfigure *>(part) : nullptr;
}

int ZQ_GraphicsServer_set_plot_item(ZQ_GraphicsServer *server, int type, ZQViewportItem *item, QString &handle)
{
    if (type < ZQ_GS_AXES || type > ZQ_GS_TASKBAR) {
        zu_register_error(0, "ZQ_GraphicsServer_set_plot_item: type %d is not a plot item.\n", type);
        return -1;
    }
    return ZQ_GraphicsServer_set_item(server, type, static_cast<void *>(item), handle);
}

namespace {

using zq_handler::local;
using zq_handler::fail;
using zq_handler::succeed;

// The registered object of the command's target, or null with the
// handler's lookup line queued after the registry's.
void *lookup(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who, int *type, int remove)
{
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, type, remove);
    if (item == nullptr)
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who, ZU_ShownValue(local(command->handle).constData()).c_str());
    return item;
}

bool is_plot_item(int type)
{
    return type >= ZQ_GS_AXES && type <= ZQ_GS_TASKBAR;
}

bool is_layout(int type)
{
    return type == ZQ_GS_GRIDLAYOUT || type == ZQ_GS_FORMLAYOUT;
}

// The widget of a registry entry of a widget kind (the viewport included).
QWidget *widget_of(int type, void *item)
{
    if (type != ZQ_GS_VIEWPORT && (type < ZQ_GS_FRAME || is_layout(type) || type == ZQ_GS_ACTION)) return nullptr;
    return qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item));
}

// The class words of the plot items in the hide and show refusals.
const char *item_class_word(int type)
{
    static const char *const words[] = {"ZQAxes", "ZQText",      "ZQPolyline",  "ZQPolypoint",
                                        "ZQMap",  "ZQMapevents", "ZQTextpopup", "ZQTaskbar"};
    return is_plot_item(type) ? words[type - ZQ_GS_AXES] : "unknown";
}

int item_visibility(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, ZQ_GraphicsServer_response *reply,
                    const char *who, bool show)
{
    int type = -1;
    void *item = lookup(server, command, who, &type, 0);
    if (item == nullptr) return fail(server, reply);
    if (ZQViewportItem *part = ZQ_GraphicsServer_item_part(type, item)) {
        if (show)
            part->showItem();
        else
            part->hideItem();
    } else if (type != ZQ_GS_ACTION && type != ZQ_GS_MAINWINDOW) {
        zu_register_error(0, "%s: %s object not a zqplot item.\n", who, ZQ_GraphicsServer_kind_word(type));
        return fail(server, reply);
    }
    return succeed(reply, command->name);
}

int widget_visibility(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                      ZQ_GraphicsServer_response *reply, const char *who, bool show)
{
    int type = -1;
    void *item = lookup(server, command, who, &type, 0);
    if (item == nullptr) return fail(server, reply);
    if (is_plot_item(type)) {
        zu_register_error(0, "%s: Need to use %s for %s item.\n", who, show ? "itemshow" : "itemhide",
                          item_class_word(type));
        return fail(server, reply);
    }
    QWidget *widget = widget_of(type, item);
    if (widget == nullptr) {
        // Layouts and actions are no widgets.
        zu_register_error(0, "%s: cannot %s %s object.\n", who, show ? "show" : "hide",
                          ZQ_GraphicsServer_kind_word(type));
        return fail(server, reply);
    }
    if (show)
        widget->show();
    else
        widget->hide();
    return succeed(reply, command->name);
}

int stacking(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, ZQ_GraphicsServer_response *reply,
             const char *who, bool top)
{
    int type = -1;
    void *item = lookup(server, command, who, &type, 0);
    if (item == nullptr) return fail(server, reply);
    if (is_plot_item(type)) {
        ZQViewportItem *part = ZQ_GraphicsServer_item_part(type, item);
        ZQViewport *viewport = part->getViewportParent();
        if (viewport == nullptr) {
            zu_register_error(0, "%s: item has no viewport.\n", who);
            return fail(server, reply);
        }
        if (top)
            viewport->moveItemToTop(part);
        else
            viewport->moveItemToBottom(part);
        return succeed(reply, command->name);
    }
    QWidget *widget = widget_of(type, item);
    if (widget == nullptr) {
        zu_register_error(0, "%s: cannot move %s object.\n", who, ZQ_GraphicsServer_kind_word(type));
        return fail(server, reply);
    }
    if (top)
        widget->raise();
    else
        widget->lower();
    return succeed(reply, command->name);
}

}  // namespace

// ---------------------------------------------------------------- visibility

ZQ_GS_HANDLER(ZQ_GraphicsServer_itemhide)
{
    return item_visibility(server, command, reply, "ZQ_GraphicsServer_itemhide", false);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_itemshow)
{
    return item_visibility(server, command, reply, "ZQ_GraphicsServer_itemshow", true);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_hide)
{
    return widget_visibility(server, command, reply, "ZQ_GraphicsServer_hide", false);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_show)
{
    return widget_visibility(server, command, reply, "ZQ_GraphicsServer_show", true);
}

// ---------------------------------------------------------------- stacking

ZQ_GS_HANDLER(ZQ_GraphicsServer_totop)
{
    return stacking(server, command, reply, "ZQ_GraphicsServer_totop", true);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_tobottom)
{
    return stacking(server, command, reply, "ZQ_GraphicsServer_tobottom", false);
}

// ---------------------------------------------------------------- delete

ZQ_GS_HANDLER(ZQ_GraphicsServer_delete)
{
    int type = -1;
    void *item = lookup(server, command, "ZQ_GraphicsServer_delete", &type, 0);
    if (item == nullptr) return fail(server, reply);
    // A main window's central frame goes only with its window: the window
    // would go on handing the frame out to new children after it was gone.
    if (type == ZQ_GS_FRAME) {
        QWidget *frame = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item));
        ZQMainWindow *window = frame != nullptr ? qobject_cast<ZQMainWindow *>(frame->parentWidget()) : nullptr;
        if (window != nullptr && window->getToplevel() == frame) {
            zu_register_error(0, "ZQ_GraphicsServer_delete: %s is the central frame of a main window; delete the "
                                 "window instead.\n", local(command->handle).constData());
            return fail(server, reply);
        }
    }
    // Found above on the Qt thread, the only one that forgets handles.
    ZQ_GraphicsServer_get_item(server, command->handle, &type, 1);
    if (is_plot_item(type)) {
        // An item the script owns goes; one that another object owns (a
        // map's taskbar) only leaves its viewport, so that it is neither
        // drawn nor offered events any more, and its owner keeps it.
        ZQViewportItem *part = ZQ_GraphicsServer_item_part(type, item);
        // Asked from inside the script's code, the item (and the widgets it
        // may own) goes once Qt and the caller of that code have left it;
        // its handle is gone at once all the same.
        ZQScriptCall::destroyWhenFree([part] {
            if (!ZQViewportItem::isAlive(part)) return;
            if (!part->destroyItem()) {
                if (ZQViewport *viewport = part->getViewportParent()) viewport->deregisterItem(part);
                part->removeLayer();
            }
        });
    } else if (QObject *object = ZQ_GraphicsServer_item_qobject(type, item)) {
        // The most derived destructor runs; a viewport detaches its items.
        // Asked from inside the script's code, it goes later, as above.
        QPointer<QObject> alive(object);
        ZQScriptCall::destroyWhenFree([alive] { delete alive.data(); });
    }
    return succeed(reply, command->name);
}

// ---------------------------------------------------------------- layers

ZQ_GS_HANDLER(ZQ_GraphicsServer_setlayer)
{
    const char *who = "ZQ_GraphicsServer_setlayer";
    int type = -1;
    void *item = lookup(server, command, who, &type, 0);
    if (item == nullptr) return fail(server, reply);
    if (command->args.size() != 1) {
        zu_register_error(0, "%s: setlayer needs 1 arguments.\n", who);
        return fail(server, reply);
    }
    ZQViewportItem *part = ZQ_GraphicsServer_item_part(type, item);
    if (part == nullptr) {
        zu_register_error(0, "%s: %s object not a zqplot item.\n", who, ZQ_GraphicsServer_kind_word(type));
        return fail(server, reply);
    }
    const QString &name = command->args[0];
    if (part->getFullLayerName(name).toLocal8Bit().size() > ZQViewportItem::MAX_LAYER_NAME) {
        zu_register_error(0, "%s: full layer name of '%s' is longer than %d bytes.\n", who, ZU_ShownValue(local(name).constData()).c_str(),
                          ZQViewportItem::MAX_LAYER_NAME);
        return fail(server, reply);
    }
    // A polypoint's points are drawn by its glyph container, which goes
    // into the layer instead of the item; the answer is always the full
    // form of the name given, whether or not anything moved.
    if (ZQPolypoint *polypoint = dynamic_cast<ZQPolypoint *>(part)) {
        polypoint->setLayer(name);
        return succeed(reply, polypoint->getFullLayerName(name));
    }
    return succeed(reply, part->setLayer(name));
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_setlayervisibility)
{
    const char *who = "ZQ_GraphicsServer_setlayervisibility";
    if (command->args.size() != 1) {
        zu_register_error(0, "%s: setlayervisibility needs 1 arguments.\n", who);
        return fail(server, reply);
    }
    bool ok = false;
    int visibility = command->args[0].toInt(&ok, 10);
    if (!ok) {
        zu_register_error(0, "%s: visibility conversion error '%s'.\n", who, ZU_ShownValue(local(command->args[0]).constData()).c_str());
        return fail(server, reply);
    }
    const bool known = ZQLayer::getLayer(command->handle) != nullptr;
    ZQLayer::setLayerVisibility(command->handle, visibility);
    int rc = succeed(reply, command->name);
    // A name that names no layer changes nothing and is no failure; the
    // reply says so, for the caller to pass on (a misspelt name, or a
    // name made of a handle rather than the one "setlayer" answered).
    if (!known)
        reply->list << QString("%1: no layer is named '%2'; nothing changed (a layer's name is the one setlayer "
                               "answered).")
                           .arg(who, QString::fromStdString(ZU_ShownValue(command->handle.toUtf8().constData())));
    return rc;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_setitemstale)
{
    const char *who = "ZQ_GraphicsServer_setitemstale";
    int type = -1;
    void *item = lookup(server, command, who, &type, 0);
    if (item == nullptr) return fail(server, reply);
    if (ZQViewportItem *part = ZQ_GraphicsServer_item_part(type, item)) {
        // A polypoint's layer is its glyph container's.
        if (ZQPolypoint *polypoint = dynamic_cast<ZQPolypoint *>(part))
            polypoint->setItemStale();
        else
            part->setItemStale();
    } else if (type != ZQ_GS_ACTION && type != ZQ_GS_MAINWINDOW) {
        zu_register_error(0, "%s: %s object not a zqplot item.\n", who, ZQ_GraphicsServer_kind_word(type));
        return fail(server, reply);
    }
    return succeed(reply, command->name);
}

// ---------------------------------------------------------------- viewport

ZQ_GS_HANDLER(ZQ_GraphicsServer_getviewport)
{
    const char *who = "ZQ_GraphicsServer_getviewport";
    int type = -1;
    void *item = lookup(server, command, who, &type, 0);
    if (item == nullptr) return fail(server, reply);
    if (command->args.size() != 0) {
        zu_register_error(0, "%s: getviewport needs 0 arguments.\n", who);
        return fail(server, reply);
    }
    ZQViewport *viewport = nullptr;
    switch (type) {
        case ZQ_GS_VIEWPORT:
            viewport = ZQ_GraphicsServer_viewport_of(type, item);
            break;
        case ZQ_GS_FRAME:
        case ZQ_GS_GRIDLAYOUT:
        case ZQ_GS_BUTTON:
        case ZQ_GS_MENUBAR:
        case ZQ_GS_MENU:
        case ZQ_GS_LINEEDIT:
        case ZQ_GS_FILEDIALOG:
        case ZQ_GS_SPREADSHEET:
            zu_register_error(0, "%s: %s object has no viewport.\n", who, ZQ_GraphicsServer_kind_word(type));
            return fail(server, reply);
        default:
            if (is_plot_item(type)) viewport = ZQ_GraphicsServer_item_part(type, item)->getViewportParent();
            break;
    }
    if (viewport == nullptr) {
        zu_register_error(0, "%s: Cannot find viewport.\n", who);
        return fail(server, reply);
    }
    void *registered = static_cast<QObject *>(viewport);
    QString handle = ZQ_GraphicsServer_get_value(server, registered);
    if (handle.isEmpty() && ZQ_GraphicsServer_set_item(server, ZQ_GS_VIEWPORT, registered, handle) < 0)
        return fail(server, reply);
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_update)
{
    const char *who = "ZQ_GraphicsServer_update";
    int type = -1;
    void *item = lookup(server, command, who, &type, 0);
    if (item == nullptr) return fail(server, reply);
    if (is_layout(type)) {
        zu_register_error(0, "%s: cannot update %s object.\n", who, ZQ_GraphicsServer_kind_word(type));
        return fail(server, reply);
    }
    QWidget *widget = nullptr;
    if (is_plot_item(type))
        widget = ZQ_GraphicsServer_item_part(type, item)->getViewportParent();
    else
        widget = widget_of(type, item);  // null for an action, which has nothing to repaint
    // A table's cells are painted in its viewport, which the table's own
    // update() leaves alone.
    if (ZQ_Tableview *table = qobject_cast<ZQ_Tableview *>(widget))
        table->refresh();
    else if (widget != nullptr)
        widget->update();
    return succeed(reply, command->name);
}

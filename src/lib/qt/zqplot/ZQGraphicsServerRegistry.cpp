// The item registry: handle texts to the objects that commands made.

#include <stdio.h>

#include <QByteArray>
#include <QObject>
#include <mutex>

#include "ZQGraphicsServer.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

// Guards the items table of the server: the script thread looks handles up
// while the Qt thread registers and forgets.
static std::mutex registry_lock;

static const char *const handle_formats[] = {
    "viewport:%d", "axes:%d",       "text:%d",     "polyline:%d", "polypoint:%d",  "map:%d",
    "mapevents:%d", "textpopup:%d", "taskbar:%d",  "frame:%d",    "gridlayout:%d", "formlayout:%d",
    "splitter:%d", "button:%d",     "menubar:%d",  "menu:%d",     "lineedit:%d",   "action:%d",
    "filedialog:%d", "spreadsheet:%d",
};

ZQ_GraphicsServer_type::ZQ_GraphicsServer_type() : type(0), item(nullptr) {}

ZQ_GraphicsServer_type::ZQ_GraphicsServer_type(int type, void *item) : type(type), item(item) {}

QObject *ZQ_GraphicsServer_item_qobject(int type, void *item)
{
    // The Qt kinds are registered by their QObject address.
    if (type == ZQ_GS_VIEWPORT || (type >= ZQ_GS_FRAME && type <= ZQ_GS_MAINWINDOW)) return static_cast<QObject *>(item);
    return nullptr;
}

int ZQ_GraphicsServer_set_item(ZQ_GraphicsServer *server, int type, void *item, QString &handle, QString *own)
{
    if (type < 0 || type > ZQ_GS_MAINWINDOW) {
        zu_register_error(0, "ZQ_GraphicsServer_set_item: type not recognized.\n");
        return -1;
    }
    char buf[72];
    {
        std::lock_guard<std::mutex> guard(registry_lock);
        if (type == ZQ_GS_MAINWINDOW) {
            // Every main window answers to "mainwindow", the last made
            // replacing the one before; each also has a handle of its own
            // that names it alone, for as long as it lives.
            // (Counted apart, so that the other kinds' numbers stay.)
            static long windows_made = 0;
            char mine[72];
            snprintf(mine, sizeof(mine), "mainwindow#%ld", ++windows_made);
            server->items.insert(QString(mine), ZQ_GraphicsServer_type(type, item));
            if (own != nullptr) *own = QString(mine);
            snprintf(buf, sizeof(buf), "mainwindow");
        } else {
            snprintf(buf, sizeof(buf), handle_formats[type], server->item_counter);
            server->item_counter++;
        }
        handle = QString(buf);
        server->items.insert(handle, ZQ_GraphicsServer_type(type, item));
    }
    // A Qt object may be destroyed by its parent without any command: its
    // entry goes with it, so that its handle can no longer reach it.
    QObject *object = ZQ_GraphicsServer_item_qobject(type, item);
    if (object != nullptr && server->registry_guard != nullptr) {
        try {
            QObject::connect(object, &QObject::destroyed, server->registry_guard,
                             [server, item]() { ZQ_GraphicsServer_forget_item(server, item); });
        } catch (...) {
            // Not registered at all, rather than by a handle that would
            // outlive the object.
            std::lock_guard<std::mutex> guard(registry_lock);
            server->items.remove(handle);
            throw;
        }
    }
    return 0;
}

void *ZQ_GraphicsServer_get_item(ZQ_GraphicsServer *server, QString handle, int *type, int remove)
{
    if (server != nullptr) {
        std::lock_guard<std::mutex> guard(registry_lock);
        auto it = server->items.find(handle);
        if (it != server->items.end()) {
            ZQ_GraphicsServer_type entry = it.value();
            if (type != nullptr) *type = entry.type;
            if (remove) server->items.erase(it);
            return entry.item;
        }
    }
    zu_register_error(0, "ZQ_GraphicsServer_get_item: Handle '%s' not found.\n", ZU_ShownValue(handle.toLocal8Bit().constData()).c_str());
    return nullptr;
}

bool ZQ_GraphicsServer_has_item(ZQ_GraphicsServer *server, const QString &handle)
{
    if (server == nullptr) return false;
    std::lock_guard<std::mutex> guard(registry_lock);
    return server->items.contains(handle);
}

QString ZQ_GraphicsServer_get_value(ZQ_GraphicsServer *server, void *item)
{
    std::lock_guard<std::mutex> guard(registry_lock);
    // A main window's shared handle first, while it is the one answering
    // to it; else its own.
    QString found;
    for (auto it = server->items.cbegin(); it != server->items.cend(); ++it) {
        if (it.value().item != item) continue;
        if (found.isEmpty() || it.key() == "mainwindow") found = it.key();
    }
    return found;
}

void ZQ_GraphicsServer_forget_item(ZQ_GraphicsServer *server, void *item)
{
    if (server == nullptr || item == nullptr) return;
    std::lock_guard<std::mutex> guard(registry_lock);
    for (auto it = server->items.begin(); it != server->items.end();) {
        if (it.value().item == item)
            it = server->items.erase(it);
        else
            ++it;
    }
}

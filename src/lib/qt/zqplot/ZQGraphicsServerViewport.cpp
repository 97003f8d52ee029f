// The "viewport" command, which puts a viewport into a frame or main
// window, and "configure", which hands key and value pairs to the settings
// of a viewport or plot item.

#include <QByteArray>
#include <QFrame>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMainWindow.h"
#include "ZQViewport.h"
#include "basekit.h"
#include "zuerror.h"
#include "ZUConfigure.h"

extern thread_local long ZQ_GraphicsServer_command_mark;

static QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

static int fail(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response *reply)
{
    ZQ_GraphicsServer_error2(server, reply);
    return -1;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_viewport)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_viewport: ZQ_GraphicsServer_get_item(%s) error.\n",
                          ZU_ShownValue(local(command->handle).constData()).c_str());
        return fail(server, reply);
    }
    QWidget *parent = nullptr;
    QObject *object = ZQ_GraphicsServer_item_qobject(type, item);
    if (type == ZQ_GS_FRAME) {
        parent = qobject_cast<QWidget *>(object);
    } else if (type == ZQ_GS_MAINWINDOW) {
        if (ZQMainWindow *window = qobject_cast<ZQMainWindow *>(object)) parent = window->getToplevel();
    }
    if (parent == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_viewport: parent must be a frame or mainwindow.\n");
        return fail(server, reply);
    }

    ZQViewport *viewport = new ZQViewport(parent, 1, 1);
    QString handle;
    // A viewport that cannot be registered and listed goes again: the
    // command fails and leaves nothing behind.
    try {
        ZQ_GraphicsServer_set_item(server, ZQ_GS_VIEWPORT, static_cast<QObject *>(viewport), handle);
        server->viewports.append(viewport);
    } catch (...) {
        delete viewport;
        throw;
    }
    ZQ_GraphicsServer_trace("%s = new ZQViewport(%s)", local(handle).constData(), local(command->handle).constData());

    reply->status = 0;
    reply->text = handle;
    reply->list.clear();
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_configure)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_configure: ZQ_GraphicsServer_get_item(%s) error.\n",
                          ZU_ShownValue(local(command->handle).constData()).c_str());
        return fail(server, reply);
    }
    int result = 0;
    if (type >= ZQ_GS_VIEWPORT && type <= ZQ_GS_TASKBAR) {
        ZQConfigure *settings = ZQ_GraphicsServer_item_settings(type, item);
        if (settings == nullptr) {
            zu_register_error(0, "ZQ_GraphicsServer_configure: %s object has no settings.\n",
                              ZQ_GraphicsServer_kind_word(type));
            return fail(server, reply);
        }
        // One pair per call, in order; the first failure stops the rest.
        // The pairs make one change of the item, kept or refused as a
        // whole: a refusal puts back what the pairs before it set. A
        // viewport also judges the view they leave as a whole.
        ZQViewport *viewport =
            type == ZQ_GS_VIEWPORT ? qobject_cast<ZQViewport *>(ZQ_GraphicsServer_item_qobject(type, item)) : nullptr;
        if (viewport != nullptr)
            viewport->beginSettings();
        else
            settings->beginWhole(command->config.size());
        // The values come from a script: each is taken as the number or
        // text it is, or refused (80.0 is the int 80; nan, 2.9 or "abc"
        // are no int).
        ZU_ExactValues exact;
        bool missing = false;
        for (const ZQ_GraphicsServer_config_arg &pair : command->config) {
            QByteArray key = local(pair.key);
            QByteArray value = local(pair.value);
            result = settings->configure(key.data(), value.data(), (char *)NULL);
            if (result < 0) break;
            if (result == ZU_CONFIGURE_UNKNOWN_KEYS) missing = true;
        }
        result = viewport != nullptr ? viewport->endSettings(result) : settings->endWhole(result);
        if (result >= 0 && missing) {
            // A key the item does not have is skipped, and the call that
            // skipped it says so: its messages go back with the reply,
            // one a line, rather than stay queued where no later call
            // of the script would show them.
            char *text = log_take_own_since(ZQ_GraphicsServer_command_mark);
            if (text != nullptr) {
                const QStringList lines = QString::fromLocal8Bit(text).split('\n', QString::SkipEmptyParts);
                free(text);
                reply->status = 0;
                reply->text = "configure";
                reply->list = lines;
                return 0;
            }
        }
    } else if (type != ZQ_GS_ACTION && type != ZQ_GS_MAINWINDOW) {
        zu_register_error(0, "ZQ_GraphicsServer_configure: %s object not a zqplot item.\n",
                          ZQ_GraphicsServer_kind_word(type));
        return fail(server, reply);
    }
    if (result < 0) {
        zu_register_error(0, "ZQ_GraphicsServer_configure: configure(%s) error.\n", ZU_ShownValue(local(command->handle).constData()).c_str());
        return fail(server, reply);
    }
    reply->status = 0;
    reply->text = "configure";
    reply->list.clear();
    return 0;
}

// Commands that make and adjust windows and frames: "mainwindow",
// "mainwindow_getframe", "frame", "frame_seteventtransparency" and
// "frame_cleareventtransparency".

#include <QByteArray>
#include <QFrame>

#include "ZQGraphicsServerHandlers.h"
#include "ZQMainWindow.h"
#include "ZQTopLevel.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

// Turns a handle or argument into local 8-bit bytes, because the error registry and the trace take
// C strings.
static QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

// The close flag of a new window: the one positional argument when there is
// exactly one, else 1 for the first window of the run and 0 after it.
static int close_window_argument(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who,
                                 int *close_window)
{
    // Exactly one argument: for example "0" gives flag 0, and text such as "yes" fails toInt and
    // refuses the command. No argument, or two or more, falls back to the server's first-window
    // flag.
    if (command->args.size() == 1) {
        bool ok = false;
        int value = command->args[0].toInt(&ok, 10);
        if (!ok) {
            zu_register_error(0, "%s: close_window conversion error '%s'.\n", who,
                              ZU_ShownValue(local(command->args[0]).constData()).c_str());
            return -1;
        }
        *close_window = value;
    } else {
        *close_window = server->first_window ? 1 : 0;
    }
    return 0;
}

// Every refusal in these handlers ends here: the reply goes to ZQ_GraphicsServer_error2 and the
// handler returns -1.
static int fail(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response *reply)
{
    ZQ_GraphicsServer_error2(server, reply);
    return -1;
}

// Makes a main window, either on its own (handle "none") or with a registered frame as the parent
// it remembers. The reply carries "mainwindow" as text and the window's own handle in the list.
ZQ_GS_HANDLER(ZQ_GraphicsServer_mainwindow)
{
    QWidget *parent = nullptr;
    // Any handle other than "none" must name a registered frame. A failed lookup or any other type
    // refuses the command before a window is made.
    if (command->handle != "none") {
        int type = -1;
        void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
        if (item == nullptr) {
            zu_register_error(0, "ZQ_GraphicsServer_mainwindow: ZQ_GraphicsServer_get_item(%s) error.\n",
                              ZU_ShownValue(local(command->handle).constData()).c_str());
            return fail(server, reply);
        }
        if (type != ZQ_GS_FRAME) {
            zu_register_error(0, "ZQ_GraphicsServer_mainwindow: parent must be frame.\n");
            return fail(server, reply);
        }
        parent = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item));
    }
    int close_window = 0;
    // The close argument is read only after the parent has passed, so a bad parent is reported
    // first.
    if (close_window_argument(server, command, "ZQ_GraphicsServer_mainwindow", &close_window) < 0)
        return fail(server, reply);

    ZQMainWindow *window = new ZQMainWindow(server, parent, close_window);
    // Only a window without a parent takes the server's title.
    if (parent == nullptr && !server->title.isEmpty()) window->setWindowTitle(server->title);
    // Cleared after the first window, so later windows without a close argument get flag 0.
    server->first_window = 0;
    QString handle, own;
    // Registered as a main window. own receives the handle that goes back in the reply list.
    ZQ_GraphicsServer_set_item(server, ZQ_GS_MAINWINDOW, static_cast<QObject *>(window), handle, &own);
    ZQ_GraphicsServer_trace("%s = new QFrame(%s)", "mainwindow", local(command->handle).constData());

    // The reply names the window as every main window is named; its own
    // handle goes with it, for callers that keep several.
    reply->status = 0;
    reply->text = "mainwindow";
    reply->list = QStringList{own};
    return 0;
}

// Replies with the handle of a main window's central frame, which ZQMainWindow registered as a
// frame of its own when it was built.
ZQ_GS_HANDLER(ZQ_GraphicsServer_mainwindow_getframe)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_mainwindow_getframe: ZQ_GraphicsServer_get_item(%s) error.\n",
                          ZU_ShownValue(local(command->handle).constData()).c_str());
        return fail(server, reply);
    }
    ZQMainWindow *window = nullptr;
    // The type is checked before the cast, so a wrong type and a failed cast end in the same "must
    // be mainwindow" refusal.
    if (type == ZQ_GS_MAINWINDOW) window = qobject_cast<ZQMainWindow *>(ZQ_GraphicsServer_item_qobject(type, item));
    if (window == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_mainwindow_getframe: item must be mainwindow.\n");
        return fail(server, reply);
    }
    // toplevel is a QPointer and reads null once the central frame was destroyed. frame_handle
    // would then name nothing, so the command is refused.
    if (window->getToplevel() == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_mainwindow_getframe: the central frame of %s is gone.\n",
                          local(command->handle).constData());
        return fail(server, reply);
    }
    reply->status = 0;
    reply->text = window->frame_handle;
    reply->list.clear();
    return 0;
}

// Makes a frame. For "none" it is a top-level ZQTopLevel window; otherwise it is a plain QFrame
// inside a frame, a splitter or a main window's central frame.
ZQ_GS_HANDLER(ZQ_GraphicsServer_frame)
{
    // Stays -1 when the handle is "none", and the switch below takes -1 as a top-level frame.
    int parent_type = -1;
    QObject *parent = nullptr;
    if (command->handle != "none") {
        void *item = ZQ_GraphicsServer_get_item(server, command->handle, &parent_type, 0);
        if (item == nullptr) {
            zu_register_error(0, "ZQ_GraphicsServer_frame: ZQ_GraphicsServer_get_item(%s) error.\n",
                              ZU_ShownValue(local(command->handle).constData()).c_str());
            return fail(server, reply);
        }
        parent = ZQ_GraphicsServer_item_qobject(parent_type, item);
    }
    // Read also when a parent is given, where it is not used.
    int close_window = 0;
    if (close_window_argument(server, command, "ZQ_GraphicsServer_frame", &close_window) < 0)
        return fail(server, reply);

    QFrame *frame = nullptr;
    QWidget *parent_widget = nullptr;
    // For example, a main window whose central frame is gone leaves parent_widget null, and the
    // frame is then refused below, as it is for any type outside the cases listed.
    switch (parent_type) {
        case -1:
            frame = new ZQTopLevel(server, nullptr, close_window);
            // Only a top-level frame uses the close flag and uses up the first-window default.
            server->first_window = 0;
            break;
        case ZQ_GS_FRAME:
        case ZQ_GS_SPLITTER:
            parent_widget = qobject_cast<QWidget *>(parent);
            break;
        case ZQ_GS_MAINWINDOW:
            if (ZQMainWindow *window = qobject_cast<ZQMainWindow *>(parent)) parent_widget = window->getToplevel();
            break;
        default:
            break;
    }
    if (frame == nullptr) {
        if (parent_widget == nullptr) {
            zu_register_error(0, "ZQ_GraphicsServer_frame: parent must be another frame or mainwindow or splitter.\n");
            return fail(server, reply);
        }
        frame = new QFrame(parent_widget);
    }
    frame->setAutoFillBackground(false);
    // Only a top-level frame takes the server's title.
    if (parent_type == -1 && !server->title.isEmpty()) frame->setWindowTitle(server->title);

    QString handle;
    // handle receives the new frame's registered name, which becomes the reply text.
    ZQ_GraphicsServer_set_item(server, ZQ_GS_FRAME, static_cast<QObject *>(frame), handle);
    ZQ_GraphicsServer_trace("%s = new QFrame(%s)", local(handle).constData(), local(command->handle).constData());

    reply->status = 0;
    reply->text = handle;
    reply->list.clear();
    return 0;
}

// Shared body of the two transparency commands. on sets Qt::WA_TransparentForMouseEvents on a
// registered frame and off clears it. The reply echoes the frame's handle.
static int set_event_transparency(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                                  ZQ_GraphicsServer_response *reply, const char *who, bool on)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who, ZU_ShownValue(local(command->handle).constData()).c_str());
        return fail(server, reply);
    }
    QWidget *frame = nullptr;
    if (type == ZQ_GS_FRAME) frame = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item));
    if (frame == nullptr) {
        zu_register_error(0, "%s: item must be a frame.\n", who);
        return fail(server, reply);
    }
    // While the attribute is set, mouse events pass through the frame to the widget beneath it.
    frame->setAttribute(Qt::WA_TransparentForMouseEvents, on);
    ZQ_GraphicsServer_trace(on ? "%s = set event transparency" : "%s = clear event transparency",
                            local(command->handle).constData());
    reply->status = 0;
    reply->text = command->handle;
    reply->list.clear();
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_frame_seteventtransparency)
{
    return set_event_transparency(server, command, reply, "ZQ_GraphicsServer_frame_seteventtransparency", true);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_frame_cleareventtransparency)
{
    return set_event_transparency(server, command, reply, "ZQ_GraphicsServer_frame_cleareventtransparency", false);
}

// The widget-callback table, the signal handlers of buttons, line edits,
// menu actions and file dialogs, and the "qt_callback" command.

#include <QAbstractButton>
#include <QAction>
#include <QByteArray>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

#include "ZQGraphicsServerHandlers.h"
#include "ZQScriptCall.h"
#include "ZQ_DrawingShort.h"
#include "ZqGraphicsServerCallback.h"
#include "zuerror.h"
#include "ZUConfigure.h"

QHash<QString, ZqGraphicsServerCallback> ZQ_GraphicsServer_callbacks;

QVariant ZQ_GraphicsServer_run_callback(const QString &key, const QStringList &args, int *called)
{
    if (called != nullptr) *called = 0;
    // Not from inside a destruction (see ZQScriptCall): as if no callback
    // were registered.
    if (ZQScriptCall::refused()) return QVariant();
    auto it = ZQ_GraphicsServer_callbacks.constFind(key);
    if (it == ZQ_GraphicsServer_callbacks.constEnd()) return QVariant();
    // Called from Qt's frames (a signal, a table's paint or sort), which run
    // no cleanup: a callback that runs out of memory gives no answer and is
    // said, and since what it answers may be drawn (a table's cells) it
    // counts as a drawing cut short, so that a print is refused.
    try {
        // The callback may store records and so rehash the table while it
        // runs.
        ZqGraphicsServerCallback record = it.value();
        if (!record.function) return QVariant();
        if (called != nullptr) *called = 1;
        ZQScriptCall call;
        return record.function(record.widget, record.handle, args, record.type, record.userdata);
    } catch (const std::bad_alloc &) {
        ZQ_note_drawing_short();
        zu_complain(0, "ZQ_GraphicsServer_run_callback: out of memory; a callback had no answer.\n");
        return QVariant();
    }
}

// Each connection's context object is the object itself, so the handler
// goes with it; the signal's own arguments are not used.

void ZQ_GraphicsServer_connect_button(QAbstractButton *button, const QString &handle)
{
    QObject::connect(button, &QAbstractButton::clicked, button, [button, handle]() {
        ZQ_GraphicsServer_run_callback(handle, QStringList(button->text()));
    });
}

void ZQ_GraphicsServer_connect_lineedit(QLineEdit *lineedit, const QString &handle)
{
    QObject::connect(lineedit, &QLineEdit::returnPressed, lineedit, [lineedit, handle]() {
        ZQ_GraphicsServer_run_callback(handle, QStringList(lineedit->text()));
    });
}

void ZQ_GraphicsServer_connect_action(QAction *action, const QString &handle)
{
    QObject::connect(action, &QAction::triggered, action, [action, handle]() {
        ZQ_GraphicsServer_run_callback(handle, QStringList(action->text()));
    });
}

void ZQ_GraphicsServer_connect_filedialog(QFileDialog *dialog, const QString &handle)
{
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [dialog, handle]() {
        QStringList files = dialog->selectedFiles();
        // Confirming with no file chosen selects the folder shown.
        if (files.size() == 1 && files[0] == dialog->directory().absolutePath()) files.clear();
        ZQ_GraphicsServer_run_callback(handle, files);
    });
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_qt_callback)
{
    const char *who = "ZQ_GraphicsServer_qt_callback";
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who,
                          ZU_ShownValue(zq_handler::local(command->handle).constData()).c_str());
        return zq_handler::fail(server, reply);
    }
    // Buttons, line edits, actions and file dialogs (bits 13, 16, 17, 18).
    if (type < 0 || type > ZQ_GS_FILEDIALOG || ((0x72000 >> type) & 1) == 0) {
        zu_register_error(0, "%s: object %s not appropriate.\n", who, zq_handler::local(command->handle).constData());
        return zq_handler::fail(server, reply);
    }
    if (command->extra.size() != 2) {
        zu_register_error(0, "%s: qt_callback needs 2 arguments.\n", who);
        return zq_handler::fail(server, reply);
    }
    ZqGraphicsServerCallback record;
    record.userdata = command->extra[1];
    record.widget = item;
    record.type = type;
    record.handle = command->handle;
    ZQ_GraphicsServer_callback_proc function = reinterpret_cast<ZQ_GraphicsServer_callback_proc>(command->extra[0]);
    if (function != nullptr) record.function = function;
    ZQ_GraphicsServer_callbacks.insert(command->handle, record);
    return zq_handler::succeed(reply, command->handle);
}

// Commands that make simple controls: "button", "button_text", "menubar",
// "menubar_addmenu", "menu", "menu_additem", "menu_addmenu",
// "menu_addseparator", "lineedit", "lineedit_text", "setstylesheet" and
// "filedialog"; and the helpers that the widget commands share. Texts from
// the script (button texts, titles, file names) only ever travel as values
// of "%s", never as formats.

#include <algorithm>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QFileDialog>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQGraphicsServerWidgets.h"
#include "ZQMainWindow.h"
#include "ZQScriptCall.h"
#include "ZqGraphicsServerCallback.h"
#include "zuerror.h"
#include "ZUConfigure.h"

using zq_handler::fail;
using zq_handler::local;
using zq_handler::succeed;

namespace zq_widgets {

void *lookup(ZQ_GraphicsServer *server, const QString &handle, const char *who, int *type)
{
    void *item = ZQ_GraphicsServer_get_item(server, handle, type, 0);
    if (item == nullptr) zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who, ZU_ShownValue(local(handle).constData()).c_str());
    return item;
}

QWidget *parent_widget(ZQ_GraphicsServer *server, const QString &handle, const char *who, QObject **parent_object,
                       int *parent_type)
{
    int type = -1;
    void *item = lookup(server, handle, who, &type);
    if (item == nullptr) return nullptr;
    QObject *object = ZQ_GraphicsServer_item_qobject(type, item);
    QWidget *widget = nullptr;
    if (type == ZQ_GS_FRAME) {
        widget = qobject_cast<QWidget *>(object);
    } else if (type == ZQ_GS_MAINWINDOW) {
        if (ZQMainWindow *window = qobject_cast<ZQMainWindow *>(object)) widget = window->getToplevel();
    }
    if (widget == nullptr) {
        zu_register_error(0, "%s: parent must be a frame or mainwindow.\n", who);
        return nullptr;
    }
    if (parent_object != nullptr) *parent_object = object;
    if (parent_type != nullptr) *parent_type = type;
    return widget;
}

int to_int(const QString &text, const char *who, const char *name, int *value)
{
    bool ok = false;
    int v = text.toInt(&ok, 10);
    if (!ok) {
        zu_register_error(0, "%s: %s conversion error '%s'.\n", who, name, ZU_ShownValue(local(text).constData()).c_str());
        return -1;
    }
    *value = v;
    return 0;
}

}  // namespace zq_widgets

namespace {

// The target of a modifying command when it is of the wanted type; null
// with "<who>: <verb> must have <kind> item, not <handle>." (or the lookup
// messages) queued.
QObject *target(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who, int wanted,
                const char *verb)
{
    int type = -1;
    void *item = zq_widgets::lookup(server, command->handle, who, &type);
    if (item == nullptr) return nullptr;
    if (type != wanted) {
        zu_register_error(0, "%s: %s must have %s item, not %s.\n", who, verb, ZQ_GraphicsServer_kind_word(wanted),
                          local(command->handle).constData());
        return nullptr;
    }
    return ZQ_GraphicsServer_item_qobject(type, item);
}

int need_args(ZQ_GraphicsServer_command *command, int count, const char *who, const char *verb)
{
    if (command->args.size() == count) return 0;
    zu_register_error(0, "%s: %s needs %d argument%s.\n", who, verb, count, count == 1 ? "" : "s");
    return -1;
}

}  // namespace

ZQ_GS_HANDLER(ZQ_GraphicsServer_button)
{
    const char *who = "ZQ_GraphicsServer_button";
    QWidget *parent = zq_widgets::parent_widget(server, command->handle, who, nullptr);
    if (parent == nullptr) return fail(server, reply);
    QPushButton *button = new QPushButton(parent);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_BUTTON, static_cast<QObject *>(button), handle);
    ZQ_GraphicsServer_trace("%s = new QPushButton(%s)", local(handle).constData(), local(command->handle).constData());
    ZQ_GraphicsServer_connect_button(button, handle);
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_button_text)
{
    const char *who = "ZQ_GraphicsServer_button_text";
    QPushButton *button = qobject_cast<QPushButton *>(target(server, command, who, ZQ_GS_BUTTON, "button_text"));
    if (button == nullptr || need_args(command, 1, who, "button_text") < 0) return fail(server, reply);
    button->setText(command->args[0]);
    ZQ_GraphicsServer_trace("%s->setText(%s)", local(command->handle).constData(), local(command->args[0]).constData());
    return succeed(reply, command->handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_menubar)
{
    const char *who = "ZQ_GraphicsServer_menubar";
    QObject *parent_object = nullptr;
    int parent_type = -1;
    QWidget *parent = zq_widgets::parent_widget(server, command->handle, who, &parent_object, &parent_type);
    if (parent == nullptr) return fail(server, reply);
    QMenuBar *bar = nullptr;
    ZQMainWindow *window = parent_type == ZQ_GS_MAINWINDOW ? qobject_cast<ZQMainWindow *>(parent_object) : nullptr;
    if (window != nullptr) {
        bar = new QMenuBar(window);
        window->setMenuBar(bar);
    } else {
        bar = new QMenuBar(parent);
    }
    bar->setNativeMenuBar(false);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_MENUBAR, static_cast<QObject *>(bar), handle);
    ZQ_GraphicsServer_trace("%s = new QMenuBar(%s)", local(handle).constData(), local(command->handle).constData());
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_menubar_addmenu)
{
    const char *who = "ZQ_GraphicsServer_menubar_addmenu";
    QMenuBar *bar = qobject_cast<QMenuBar *>(target(server, command, who, ZQ_GS_MENUBAR, "menubar_addmenu"));
    if (bar == nullptr || need_args(command, 1, who, "menubar_addmenu") < 0) return fail(server, reply);
    QMenu *menu = bar->addMenu(command->args[0]);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_MENU, static_cast<QObject *>(menu), handle);
    ZQ_GraphicsServer_trace("%s = %s->addMenu(%s)", local(handle).constData(), local(command->handle).constData(),
                            local(command->args[0]).constData());
    succeed(reply, command->handle);
    reply->list << handle;
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_menu)
{
    const char *who = "ZQ_GraphicsServer_menu";
    QWidget *parent = zq_widgets::parent_widget(server, command->handle, who, nullptr);
    if (parent == nullptr) return fail(server, reply);
    QMenu *menu = new QMenu(parent);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_MENU, static_cast<QObject *>(menu), handle);
    ZQ_GraphicsServer_trace("%s = new QMenu(%s)", local(handle).constData(), local(command->handle).constData());
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_menu_additem)
{
    const char *who = "ZQ_GraphicsServer_menu_additem";
    // The count is tested first: both arguments are read below.
    if (need_args(command, 2, who, "menu_additem") < 0) return fail(server, reply);
    QMenu *menu = qobject_cast<QMenu *>(target(server, command, who, ZQ_GS_MENU, "menu_additem"));
    if (menu == nullptr) return fail(server, reply);
    int owner_type = -1;
    void *owner_item = zq_widgets::lookup(server, command->args[0], who, &owner_type);
    if (owner_item == nullptr) return fail(server, reply);
    QMenuBar *owner = nullptr;
    if (owner_type == ZQ_GS_MENUBAR) owner = qobject_cast<QMenuBar *>(ZQ_GraphicsServer_item_qobject(owner_type, owner_item));
    if (owner == nullptr) {
        zu_register_error(0, "%s: menu_additem owner must be a menubar item, not %s.\n", who,
                          local(command->args[0]).constData());
        return fail(server, reply);
    }
    QAction *action = new QAction(command->args[1], owner);
    menu->addAction(action);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_ACTION, static_cast<QObject *>(action), handle);
    ZQ_GraphicsServer_trace("%s = new QAction(%s, %s)", local(handle).constData(), local(command->args[1]).constData(),
                            local(command->args[0]).constData());
    ZQ_GraphicsServer_trace("%s->addAction(%s)", local(command->handle).constData(), local(handle).constData());
    ZQ_GraphicsServer_connect_action(action, handle);
    succeed(reply, command->handle);
    reply->list << handle;
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_menu_addmenu)
{
    const char *who = "ZQ_GraphicsServer_menu_addmenu";
    QMenu *menu = qobject_cast<QMenu *>(target(server, command, who, ZQ_GS_MENU, "menu_addmenu"));
    if (menu == nullptr || need_args(command, 1, who, "menu_addmenu") < 0) return fail(server, reply);
    QMenu *sub = menu->addMenu(command->args[0]);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_MENU, static_cast<QObject *>(sub), handle);
    ZQ_GraphicsServer_trace("%s = %s->addMenu(%s)", local(handle).constData(), local(command->handle).constData(),
                            local(command->args[0]).constData());
    succeed(reply, command->handle);
    reply->list << handle;
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_menu_addseparator)
{
    const char *who = "ZQ_GraphicsServer_menu_addseparator";
    QMenu *menu = qobject_cast<QMenu *>(target(server, command, who, ZQ_GS_MENU, "menu_addseparator"));
    if (menu == nullptr) return fail(server, reply);
    menu->addSeparator();
    return succeed(reply, command->handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_lineedit)
{
    const char *who = "ZQ_GraphicsServer_lineedit";
    QWidget *parent = zq_widgets::parent_widget(server, command->handle, who, nullptr);
    if (parent == nullptr) return fail(server, reply);
    QLineEdit *lineedit = new QLineEdit(parent);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_LINEEDIT, static_cast<QObject *>(lineedit), handle);
    ZQ_GraphicsServer_trace("%s = new QLineEdit(%s)", local(handle).constData(), local(command->handle).constData());
    ZQ_GraphicsServer_connect_lineedit(lineedit, handle);
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_lineedit_text)
{
    const char *who = "ZQ_GraphicsServer_lineedit_text";
    QLineEdit *lineedit = qobject_cast<QLineEdit *>(target(server, command, who, ZQ_GS_LINEEDIT, "lineedit_text"));
    if (lineedit == nullptr || need_args(command, 1, who, "lineedit_text") < 0) return fail(server, reply);
    lineedit->setText(command->args[0]);
    ZQ_GraphicsServer_trace("%s->setText(%s)", local(command->handle).constData(), local(command->args[0]).constData());
    return succeed(reply, command->handle);
}

namespace {

// The application's style sheet. Qt restyles every widget it keeps a
// style record of when the sheet changes, and such a record can outlive
// its widget (one styled again while its children were being destroyed):
// the change then reads freed memory. Taking the old sheet away first
// makes Qt drop every record and restyle the widgets that exist now.
// Restyling sends each widget events, and a script's callback run from
// one may change the sheet again (a table's procedure asked for its
// headers, say, on every request). Such a change is not applied in place,
// which could go on for ever inside one command: it is posted to the
// event loop, so that other commands, an interrupt and the end of the run
// come between, and the last one asked for wins. The text in force asked
// again changes nothing.
struct PendingSheet {
    bool restyling = false;  // a change is under way
    bool posted = false;     // one is waiting in the event loop
    QString text;            // the one waiting
};
PendingSheet pending_sheet;

// Marks the change under way for as long as it runs, whatever way it ends.
class Restyling {
  public:
    Restyling() { pending_sheet.restyling = true; }
    ~Restyling() { pending_sheet.restyling = false; }
    Restyling(const Restyling &) = delete;
    Restyling &operator=(const Restyling &) = delete;
};

void set_application_style_sheet(QApplication *qapp, const QString &sheet)
{
    if (pending_sheet.restyling) {
        pending_sheet.text = sheet;
        if (!pending_sheet.posted) {
            pending_sheet.posted = true;
            QTimer::singleShot(0, qapp, [qapp]() {
                if (!pending_sheet.posted) return;  // a later command came first
                pending_sheet.posted = false;
                set_application_style_sheet(qapp, pending_sheet.text);
            });
        }
        return;
    }
    // A command outside a restyle comes after any change still waiting.
    pending_sheet.posted = false;
    if (sheet == qapp->styleSheet()) return;
    Restyling restyling;
    if (!qapp->styleSheet().isEmpty()) qapp->setStyleSheet(QString());
    qapp->setStyleSheet(sheet);
}

// A style sheet change replaces the style of the widget and of its
// children, and frees the old one. From a callback, Qt's code below it may
// be painting or polishing with that very style: the change waits, as a
// delete does, until that code is left. Changes asked meanwhile are kept
// one per target, the last one winning, and made together: restyling
// makes tables ask again, and a procedure that changes a sheet on some of
// those requests must not pile up restyles.
struct WaitingSheets {
    bool queued = false;
    bool application = false;
    QString application_text;
    std::vector<std::pair<QPointer<QWidget>, QString>> widgets;
};
WaitingSheets waiting_sheets;

void apply_widget_style_sheet(QWidget *widget, const QString &sheet)
{
    if (widget->styleSheet() == sheet) return;
    widget->setStyleSheet(sheet);
}

void apply_waiting_sheets(QApplication *qapp)
{
    WaitingSheets now;
    std::swap(now, waiting_sheets);
    waiting_sheets.queued = false;
    if (now.application) set_application_style_sheet(qapp, now.application_text);
    for (auto &entry : now.widgets)
        if (entry.first != nullptr) apply_widget_style_sheet(entry.first, entry.second);
}

void ask_style_sheet(QApplication *qapp, QWidget *widget, const QString &sheet)
{
    if (!ZQScriptCall::running() && !waiting_sheets.queued) {
        if (widget == nullptr)
            set_application_style_sheet(qapp, sheet);
        else
            apply_widget_style_sheet(widget, sheet);
        return;
    }
    if (widget == nullptr) {
        waiting_sheets.application = true;
        waiting_sheets.application_text = sheet;
    } else {
        auto &list = waiting_sheets.widgets;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [widget](const std::pair<QPointer<QWidget>, QString> &entry) {
                                      return entry.first == nullptr || entry.first == widget;
                                  }),
                   list.end());
        list.emplace_back(widget, sheet);
    }
    if (waiting_sheets.queued) return;
    waiting_sheets.queued = true;
    ZQScriptCall::whenFree([qapp]() { apply_waiting_sheets(qapp); });
}

}  // namespace

ZQ_GS_HANDLER(ZQ_GraphicsServer_setstylesheet)
{
    const char *who = "ZQ_GraphicsServer_setstylesheet";
    if (need_args(command, 1, who, "setstylesheet") < 0) return fail(server, reply);
    if (command->handle == "root") {
        ask_style_sheet(server->qapp, nullptr, command->args[0]);
        return succeed(reply, command->name);
    }
    int type = -1;
    void *item = zq_widgets::lookup(server, command->handle, who, &type);
    if (item == nullptr) return fail(server, reply);
    // Plot items, layouts and actions have no style of their own.
    QWidget *widget = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item));
    if (widget == nullptr) {
        zu_register_error(0, "%s: %s is not a widget.\n", who, local(command->handle).constData());
        return fail(server, reply);
    }
    ask_style_sheet(server->qapp, widget, command->args[0]);
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_filedialog)
{
    const char *who = "ZQ_GraphicsServer_filedialog";
    int count = command->args.size();
    if (count != 3 && count != 4) {
        zu_register_error(0, "%s: filedialog needs 3 or 4 arguments.\n", who);
        return fail(server, reply);
    }
    QWidget *parent = zq_widgets::parent_widget(server, command->handle, who, nullptr);
    if (parent == nullptr) return fail(server, reply);
    const QString &caption = command->args[0];
    const QString &directory = command->args[1];
    const QString &filter = command->args[2];
    if (count == 4) {
        // Modal: Qt delivers events to every window while the dialog is
        // open, so other callbacks may run (and send commands) meanwhile.
        QStringList files;
        ZQ_GraphicsServer_run_modal(server, [&]() {
            files = QFileDialog::getOpenFileNames(parent, caption, directory, filter, nullptr);
        });
        succeed(reply, "none");
        reply->list = files;
        return 0;
    }
    QFileDialog *dialog = new QFileDialog(parent, caption, directory, filter);
    dialog->show();
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setDirectory(directory);
    dialog->update();
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_FILEDIALOG, static_cast<QObject *>(dialog), handle);
    ZQ_GraphicsServer_trace("%s = new QFileDialog(%s, %s, %s, %s)", local(handle).constData(),
                            local(command->handle).constData(), local(caption).constData(), local(directory).constData(),
                            local(filter).constData());
    ZQ_GraphicsServer_connect_filedialog(dialog, handle);
    return succeed(reply, handle);
}

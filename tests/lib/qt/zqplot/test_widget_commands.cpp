// The widget commands of the graphics server (layouts, splitters, buttons,
// menus, line edits, style sheets, file dialogs) and the widget callbacks,
// sent from the script thread to a server in a child process.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQGraphicsServer.h"
#include "ZQMainWindow.h"
#include "ZQ_MessageHandler.h"
#include "ZqGraphicsServerCallback.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {

// Tests the graphics server's widget commands and the callbacks they register. Each test runs a
// server through the support helpers and checks both the reply to each command and the Qt objects
// it leaves. Commands go out from the test body through send, ok and sendExtra. Checks on widgets
// run inside onQtThread lambdas after the "exec" command. Failure tables are rows of Failure
// checked by expectFailures, which also requires item_counter not to move, so a refused command
// registers nothing. The callback functions push into the shared calls() list, which each check
// clears before it clicks or triggers anything.
QString lookupError(const char *handler, const QString &handle)
{
    // The multi-argument arg puts handle in both %1 places and handler in %2. For example,
    // lookupError("ZQ_GraphicsServer_gridlayout", "nosuch") gives "ZQ_GraphicsServer_get_item:
    // Handle 'nosuch' not found.\nZQ_GraphicsServer_gridlayout: ZQ_GraphicsServer_get_item(nosuch)
    // error.\n".
    return QString("ZQ_GraphicsServer_get_item: Handle '%1' not found.\n%2: ZQ_GraphicsServer_get_item(%1) error.\n")
        .arg(handle, handler);
}

// One row of a failure matrix: a command, its target, its arguments and the
// whole error text.
struct Failure {
    // name is the command word without the ZQ_GraphicsServer_ prefix. The prefix appears only in
    // the expected text.
    const char *name;
    QString handle;
    QStringList args;
    // Compared with the whole reply text, trailing newline included, so a row fails on any extra
    // or missing line.
    QString text;
};

// Sends every row in order and checks each reply's error text. Afterwards it checks that
// item_counter has not moved, because a command that failed but still took a number would shift
// every later handle.
void expectFailures(ZQ_GraphicsServer *server, const std::vector<Failure> &rows)
{
    // Read once before the loop, so a leak by any single row shows up as a difference at the end.
    int counter = server->item_counter;
    for (const Failure &row : rows) {
        // Labels a mismatch with the command, target and arguments. For example, a row
        // {"gridlayout_columnstretch", grid, {"0"}} is reported as "gridlayout_columnstretch <grid
        // handle> [0]".
        std::string what = std::string(row.name) + " " + s(row.handle) + " [" + s(row.args.join("|")) + "]";
        expectError(send(server, row.name, row.handle, row.args), row.text, what);
    }
    EXPECT_EQ(server->item_counter, counter) << "a failed command registered something";
}

// What the registered callbacks saw.
struct Call {
    // The fields mirror the five callback parameters in order, so a test can check each one the
    // server passed.
    void *widget;
    QString handle;
    QStringList args;
    int type;
    void *user;
};
// A function-local static, so recordCall, otherCall and renameOwnButton all append to one list
// shared across the whole child process. Nothing empties it except an explicit clear() in a test.
std::vector<Call> &calls()
{
    static std::vector<Call> list;
    return list;
}

// Records the call and returns an empty QVariant. The tests only look at what was recorded, never
// at the return value.
QVariant recordCall(void *widget, QString handle, QStringList args, int type, void *user)
{
    calls().push_back({widget, handle, args, type, user});
    return QVariant();
}

QVariant otherCall(void *widget, QString handle, QStringList args, int type, void *user)
{
    // The "other:" prefix on the handle shows which registered function ran after a button's
    // callback was replaced.
    calls().push_back({widget, "other:" + handle, args, type, user});
    return QVariant();
}

// A button's callback that renames its own button while it runs.
QVariant renameOwnButton(void *widget, QString handle, QStringList args, int type, void *user)
{
    // Recorded before the nested command, so the call is counted even if the send below fails an
    // expectation.
    calls().push_back({widget, handle, args, type, user});
    // The callback signature carries no server, so the nested command goes through the global one.
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    // Sent while the callback is still running on the Qt thread. The reply must already be there
    // when send returns.
    Reply r = send(server, "button_text", handle, {"Renamed"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s(r.text), s(handle));
    // The widget passed in is the button itself, and its text changes before the callback returns.
    EXPECT_EQ(s(static_cast<QPushButton *>(widget)->text()), "Renamed") << "answered in place";
    return QVariant();
}

// sendExtra takes a QList<void *>, so the callback function pointer is passed as an untyped
// pointer beside the user-data pointer.
void *fn(ZQ_GraphicsServer_callback_proc f)
{
    return reinterpret_cast<void *>(f);
}

// Only the addresses matter: they serve as the user data, and the tests compare the pointer a
// callback receives with &user_a or &user_b. The values are never read.
int user_a, user_b;

// The user types file names into a file dialog and confirms. (selectFile
// leaves the name field alone while it has the focus.)
void typeFiles(QFileDialog *dialog, const QString &names)
{
    // Qt's own widget-based file dialog holds its name field as a QLineEdit with this object name.
    // Setting that field directly gets round selectFile, which would be ignored while the field
    // has focus.
    QLineEdit *field = dialog->findChild<QLineEdit *>("fileNameEdit");
    // An ASSERT in a void function returns at once, so nothing is accepted when the field is
    // absent.
    ASSERT_NE(field, nullptr);
    field->setText(names);
    // QFileDialog's accept is not public, so the call goes through the QDialog base. Being
    // virtual, it still runs the file dialog's override, which reads the typed names.
    static_cast<QDialog *>(dialog)->accept();
}

// The children of each kind on one frame.
struct Kit {
    // Holds one handle of each kind on a single frame, so a failure table can aim a command at the
    // wrong kind of item.
    QString frame, button, lineedit, grid, form, splitter, viewport, menubar, menu, action, dialog;
};

Kit makeKit(ZQ_GraphicsServer *server)
{
    // Creation order sets the handle numbers, but no test here depends on the particular numbers
    // in a Kit.
    Kit k;
    k.frame = ok(server, "frame");
    k.button = ok(server, "button", k.frame);
    k.lineedit = ok(server, "lineedit", k.frame);
    // The grid takes the frame's one layout slot. The form layout therefore needs a frame of its
    // own.
    k.grid = ok(server, "gridlayout", k.frame);
    // The inner ok makes a second frame under k.frame, and the form layout goes on that frame.
    k.form = ok(server, "formlayout", ok(server, "frame", k.frame));
    k.splitter = ok(server, "splitter", k.frame);
    k.viewport = ok(server, "viewport", k.frame);
    k.menubar = ok(server, "menubar", k.frame);
    k.menu = ok(server, "menu", k.frame);
    // The additem reply names the menu in its text and the new action as the first entry of its
    // list. The menu bar is the action's owner.
    Reply r = send(server, "menu_additem", k.menu, {k.menubar, "Quit"});
    k.action = r.list.value(0);
    // Three arguments (title, folder, filter) make the persistent dialog, which can hold a
    // callback.
    k.dialog = ok(server, "filedialog", k.frame, {"Open", QDir::tempPath(), "All (*)"});
    return k;
}

}  // namespace

// Every creating command answers with the next handle of the one counter,
// on a frame or on the main window (whose central frame takes the child).
TEST(WidgetCommands, CreatorsOnFramesAndTheMainWindow)
{
    // Each kind is made twice, once on the main window and once on a plain frame. Every handle is
    // checked against the counter and against its Qt parent.
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            // Made first, so the handle "mainwindow" exists for the loop's parents.
            ok(server, "mainwindow");
            QString frame = ok(server, "frame");
            struct Row {
                const char *name;
                const char *prefix;
            } rows[] = {{"gridlayout", "gridlayout:"}, {"formlayout", "formlayout:"}, {"splitter", "splitter:"},
                        {"button", "button:"},         {"menubar", "menubar:"},       {"menu", "menu:"},
                        {"lineedit", "lineedit:"}};
            std::vector<std::pair<QString, QString>> made;  // handle, parent
            for (const Row &row : rows) {
                for (const QString &parent : {QString("mainwindow"), frame}) {
                    // A layout goes on a widget that has none yet: the
                    // central frame takes the first, new frames the others.
                    QString on = parent;
                    // Only the very first layout goes straight onto the main window, so its
                    // central frame gets the grid. Each later layout gets a new frame, under the
                    // main window or under the test frame.
                    bool first = QString(row.name) == "gridlayout" && parent == "mainwindow";
                    // For example, "formlayout" on "mainwindow" first makes a new frame under the
                    // main window and then puts the form layout on it.
                    if (QString(row.name).endsWith("layout") && !first) on = ok(server, "frame", parent);
                    // Read after any extra frame is made, so next is the number the creator itself
                    // will take. If next is 9, a splitter must answer "splitter:9".
                    int next = server->item_counter;
                    QString handle = ok(server, row.name, on);
                    EXPECT_EQ(s(handle), s(QString("%1%2").arg(row.prefix).arg(next)));
                    made.push_back({handle, on});
                }
            }
            ok(server, "exec");
            onQtThread([&] {
                // The handle maps to a pointer that is cast through QObject, so qobject_cast can
                // tell whether it really is the main window class.
                ZQMainWindow *window = qobject_cast<ZQMainWindow *>(static_cast<QObject *>(object(server, "mainwindow")));
                ASSERT_NE(window, nullptr);
                for (const auto &m : made) {
                    QObject *o = static_cast<QObject *>(object(server, m.first));
                    ASSERT_NE(o, nullptr) << s(m.first);
                    QWidget *expected = widgetOf(server, m.second);
                    // Children created on "mainwindow" land on its central frame (getToplevel),
                    // not on the window itself.
                    if (m.second == "mainwindow") expected = window->getToplevel();
                    // A layout is checked both ways: its parent widget is the expected widget, and
                    // that widget's layout is this layout.
                    if (QLayout *layout = qobject_cast<QLayout *>(o)) {
                        EXPECT_EQ(layout->parentWidget(), expected) << s(m.first);
                        EXPECT_EQ(expected->layout(), layout) << s(m.first);
                    } else if (m.first.startsWith("menubar:") && m.second == "mainwindow") {
                        EXPECT_EQ(window->menuBar(), o) << "the window's own menu bar";
                        EXPECT_FALSE(static_cast<QMenuBar *>(o)->isNativeMenuBar());
                    } else {
                        EXPECT_EQ(static_cast<QWidget *>(o)->parentWidget(), expected) << s(m.first);
                    }
                }
                // made[0] is the grid on the main window's central frame. Grids are expected to
                // start with no spacing and no margins.
                QGridLayout *grid = qobject_cast<QGridLayout *>(static_cast<QObject *>(object(server, made[0].first)));
                ASSERT_NE(grid, nullptr);
                EXPECT_EQ(grid->spacing(), 0);
                EXPECT_EQ(grid->contentsMargins(), QMargins(0, 0, 0, 0));
                // made[2] is the first form layout: no margins, but a horizontal spacing of 10
                // between label and field.
                QFormLayout *form = qobject_cast<QFormLayout *>(static_cast<QObject *>(object(server, made[2].first)));
                ASSERT_NE(form, nullptr);
                EXPECT_EQ(form->horizontalSpacing(), 10);
                EXPECT_EQ(form->contentsMargins(), QMargins(0, 0, 0, 0));
                // made[6] is the first button, created with no text at all.
                QPushButton *button = qobject_cast<QPushButton *>(widgetOf(server, made[6].first));
                ASSERT_NE(button, nullptr);
                EXPECT_TRUE(button->text().isEmpty()) << "no text before button_text";
            });
        });
    });
}

// A widget holds one layout. A second layout on a frame (or one on a frame
// that a viewport fills) would lay out nothing, and what a script placed
// in it would never show: it is refused. Nesting with whatever those
// commands answered neither succeeds nor hangs the Qt thread (the child is
// killed and reported as hung after its time limit), and no layout goes
// into itself.
TEST(WidgetCommands, SecondLayoutOnAWidgetIsRefused)
{
    // If nesting with an error text as a handle ever blocked the Qt thread, the child would be
    // killed after 60 seconds and reported as hung.
    ChildOptions options;
    options.timeout_seconds = 60;
    expectChildPasses(
        [] {
            runServer([](ZQ_GraphicsServer *server) {
                // The viewport fills this frame, which counts as the frame already having a
                // layout.
                QString filled = ok(server, "frame");
                ok(server, "viewport", filled);
                QString laid = ok(server, "frame");
                // The only accepted layout in this test. The rows below try to add a second one to
                // this frame and to the filled frame.
                QString first = ok(server, "gridlayout", laid);
                struct Row {
                    const char *name;
                    QString parent;
                } rows[] = {{"gridlayout", filled}, {"formlayout", filled}, {"gridlayout", laid}, {"formlayout", laid}};
                QStringList answered;
                for (const Row &row : rows) {
                    // Both layout kinds are tried on both frames. Each refusal names the command
                    // and the parent handle.
                    Reply r = send(server, row.name, row.parent);
                    expectError(r,
                                QString("ZQ_GraphicsServer_%1: %2 already has a layout; a second one would show "
                                        "nothing.\n")
                                    .arg(row.name, row.parent),
                                std::string(row.name) + " on " + s(row.parent));
                    // Keeps each refusal text so it can be fed back as a handle. The commands must
                    // cope with a reply that was never a handle.
                    answered << r.text;
                }
                // Each grid answer nested into the other, then back.
                Reply r = send(server, "gridlayout_addwidget", answered[0], {answered[2], "0", "0", "1", "1"});
                EXPECT_NE(r.status, 0);
                r = send(server, "gridlayout_addwidget", answered[2], {answered[0], "0", "0", "1", "1"});
                EXPECT_NE(r.status, 0);
                // A layout given as its own child is refused as already belonging to a widget,
                // before any self-placement test.
                expectError(send(server, "gridlayout_addwidget", first, {first, "0", "0", "1", "1"}),
                            QString("ZQ_GraphicsServer_gridlayout_addwidget: layout %1 already belongs to a widget "
                                    "and cannot be nested.\n")
                                .arg(first),
                            "a layout into itself");
                // The first layout is still the frame's, and lays out what
                // is put in it.
                QString button = ok(server, "button", laid);
                // After all the refusals the first grid still works, so none of them changed the
                // frame's layout.
                ok(server, "gridlayout_addwidget", first, {button, "0", "0", "1", "1"});
                ok(server, "exec");
                onQtThread([&] {
                    QWidget *frame = widgetOf(server, laid);
                    ASSERT_NE(frame, nullptr);
                    EXPECT_EQ(static_cast<QObject *>(frame->layout()), static_cast<QObject *>(object(server, first)));
                    // The grid has no margins, so the one button fills the frame's width: left
                    // edge 0, width 200.
                    frame->resize(200, 100);
                    frame->show();
                    QApplication::processEvents();
                    QWidget *b = widgetOf(server, button);
                    ASSERT_NE(b, nullptr);
                    EXPECT_TRUE(b->isVisible());
                    EXPECT_EQ(b->geometry().left(), 0);
                    EXPECT_EQ(b->geometry().width(), 200);
                });
            });
        },
        options);
}

// A widget placed inside itself: Qt either walks its reparenting loop for
// ever (the place lies inside the widget) or refuses without a word (a
// frame into its own layout). Each is refused, naming both handles, and
// leaves every widget where it was.
TEST(WidgetCommands, AWidgetIsNeverPlacedInsideItself)
{
    ChildOptions options;
    // One of the refused cases could make Qt's reparenting loop for ever, so the child gets a time
    // limit of 30 seconds.
    options.timeout_seconds = 30;
    expectChildPasses(
        [] {
            runServer([](ZQ_GraphicsServer *server) {
                // Layout of the cases: inner sits in outer. own carries its own grid. holder
                // contains a splitter and a frame deep, deep has its own grid, and deep is moved
                // into the splitter.
                QString outer = ok(server, "frame");
                QString inner = ok(server, "frame", outer);
                QString innerGrid = ok(server, "gridlayout", inner);
                QString own = ok(server, "frame");
                QString ownGrid = ok(server, "gridlayout", own);
                QString holder = ok(server, "frame");
                QString splitter = ok(server, "splitter", holder);
                QString deep = ok(server, "frame", holder);
                QString deepGrid = ok(server, "gridlayout", deep);
                // After this, the splitter holds deep, so deepGrid lies inside the splitter.
                ok(server, "splitter_addwidget", splitter, {deep, "0"});
                ok(server, "exec");
                // %1 is the child and %2 the target, filled per case by c.message.arg(c.child,
                // c.target).
                const QString grid = "ZQ_GraphicsServer_gridlayout_addwidget: %1 cannot be placed in %2, which is its "
                                     "own layout or lies inside it.\n";
                const QString split = "ZQ_GraphicsServer_splitter_addwidget: %1 cannot be placed in %2, which is "
                                      "itself or lies inside it.\n";
                struct Case {
                    const char *what;
                    const char *command;
                    QString target;
                    QString child;
                    QString message;
                } cases[] = {
                    {"outer frame into the layout of a frame inside it", "gridlayout_addwidget", innerGrid, outer,
                     grid},
                    {"frame into its own layout", "gridlayout_addwidget", ownGrid, own, grid},
                    {"splitter into a layout inside it", "gridlayout_addwidget", deepGrid, splitter, grid},
                    {"splitter's own parent into the splitter", "splitter_addwidget", splitter, holder, split},
                    {"splitter into itself", "splitter_addwidget", splitter, splitter, split},
                };
                // Each widget's parent is taken on the Qt thread before any case runs, so the
                // check after the loop can show that no refusal moved anything.
                QHash<QString, QObject *> parents;
                onQtThread([&] {
                    for (const QString &h : {outer, inner, own, holder, splitter, deep})
                        parents[h] = widgetOf(server, h)->parent();
                });
                for (const Case &c : cases) {
                    QStringList args{c.child};
                    // The grid command takes a child plus four numbers (row, column, row span,
                    // column span). The splitter command takes a child plus an insert index.
                    if (QString(c.command) == "gridlayout_addwidget")
                        args << "0" << "0" << "1" << "1";
                    else
                        args << "0";
                    expectError(send(server, c.command, c.target, args), c.message.arg(c.child, c.target), c.what);
                }
                onQtThread([&] {
                    for (auto it = parents.begin(); it != parents.end(); ++it)
                        EXPECT_EQ(widgetOf(server, it.key())->parent(), it.value()) << s(it.key());
                    // own's grid still holds nothing, and the splitter still holds only deep.
                    EXPECT_EQ(widgetOf(server, own)->layout()->count(), 0);
                    EXPECT_EQ(static_cast<QSplitter *>(widgetOf(server, splitter))->count(), 1);
                });
                // Placing a widget beside, not inside, itself still works.
                QString side = ok(server, "frame", outer);
                ok(server, "gridlayout_addwidget", innerGrid, {side, "0", "0", "1", "1"});
                ok(server, "splitter_addwidget", splitter, {side, "0"});
            });
        },
        options);
}

// Rows, columns and spans a grid cannot take: Qt writes outside its tables
// for a negative index, overflows growing to an index near the integer
// limit, and spends minutes and gigabytes laying out spans of tens of
// thousands of cells. Each is refused with a message; the grid's edges are
// accepted and the window is shown and laid out.
TEST(WidgetCommands, GridIndexesAndSpansStayInsideTheGrid)
{
    ChildOptions options;
    // A wrongly accepted span of tens of thousands of cells could take minutes to lay out, so the
    // child is cut off after 30 seconds.
    options.timeout_seconds = 30;
    expectChildPasses(
        [] {
            runServer([](ZQ_GraphicsServer *server) {
                QString frame = ok(server, "frame");
                QString grid = ok(server, "gridlayout", frame);
                QString button = ok(server, "button", frame);
                ok(server, "exec");
                const QString add = "ZQ_GraphicsServer_gridlayout_addwidget: ";
                const QString column = "ZQ_GraphicsServer_gridlayout_columnstretch: ";
                const QString row = "ZQ_GraphicsServer_gridlayout_rowstretch: ";
                // Rows and columns run from 0 to 999. A span must be -1 or run from 1 up to 1000
                // minus its start, so a span reaching the last row or column is the longest
                // allowed.
                std::vector<Failure> rows = {
                    {"gridlayout_columnstretch", grid, {"2147483647", "1"},
                     column + "column 2147483647 is outside the grid (0 to 999).\n"},
                    {"gridlayout_columnstretch", grid, {"-1", "3"}, column + "column -1 is outside the grid (0 to 999).\n"},
                    {"gridlayout_columnstretch", grid, {"1000", "3"},
                     column + "column 1000 is outside the grid (0 to 999).\n"},
                    {"gridlayout_rowstretch", grid, {"2147483647", "1"},
                     row + "row 2147483647 is outside the grid (0 to 999).\n"},
                    {"gridlayout_rowstretch", grid, {"-1", "3"}, row + "row -1 is outside the grid (0 to 999).\n"},
                    {"gridlayout_addwidget", grid, {button, "100", "-1", "32767", "65536"},
                     add + "fromcolumn -1 is outside the grid (0 to 999).\n"},
                    {"gridlayout_addwidget", grid, {button, "0", "0", "32767", "65536"},
                     add + "rowspan 32767 from 0 is outside the grid (-1 for all the rest, or 1 to 1000).\n"},
                    {"gridlayout_addwidget", grid, {button, "-5", "0", "1", "1"},
                     add + "fromrow -5 is outside the grid (0 to 999).\n"},
                    {"gridlayout_addwidget", grid, {button, "1000", "0", "1", "1"},
                     add + "fromrow 1000 is outside the grid (0 to 999).\n"},
                    {"gridlayout_addwidget", grid, {button, "2147483647", "0", "1", "1"},
                     add + "fromrow 2147483647 is outside the grid (0 to 999).\n"},
                    {"gridlayout_addwidget", grid, {button, "0", "0", "1", "65536"},
                     add + "columnspan 65536 from 0 is outside the grid (-1 for all the rest, or 1 to 1000).\n"},
                    {"gridlayout_addwidget", grid, {button, "999", "0", "2", "1"},
                     add + "rowspan 2 from 999 is outside the grid (-1 for all the rest, or 1 to 1).\n"},
                    {"gridlayout_addwidget", grid, {button, "0", "10", "1", "2147483647"},
                     add + "columnspan 2147483647 from 10 is outside the grid (-1 for all the rest, or 1 to 990).\n"},
                    {"gridlayout_addwidget", grid, {button, "3", "0", "0", "1"},
                     add + "rowspan 0 from 3 is outside the grid (-1 for all the rest, or 1 to 997).\n"},
                    {"gridlayout_addwidget", grid, {button, "0", "3", "1", "-2"},
                     add + "columnspan -2 from 3 is outside the grid (-1 for all the rest, or 1 to 997).\n"},
                };
                expectFailures(server, rows);
                // None of the refusals placed anything: the grid is empty and still reports one
                // row and one column.
                onQtThread([&] {
                    QGridLayout *layout = qobject_cast<QGridLayout *>(static_cast<QObject *>(object(server, grid)));
                    ASSERT_NE(layout, nullptr);
                    EXPECT_EQ(layout->count(), 0);
                    EXPECT_EQ(layout->rowCount(), 1);
                    EXPECT_EQ(layout->columnCount(), 1);
                });
                // The grid's last row and column, and spans to its edges.
                QString corner = ok(server, "button", frame);
                QString wide = ok(server, "button", frame);
                QString rest = ok(server, "button", frame);
                // The corner cell at 999,999 makes the grid exactly 1000 by 1000.
                ok(server, "gridlayout_addwidget", grid, {corner, "999", "999", "1", "1"});
                // A span of 1000 from column 0 reaches the last column without passing it.
                ok(server, "gridlayout_addwidget", grid, {wide, "0", "0", "1", "1000"});
                // Spans of -1, -1 from row 1 take every remaining row and column.
                ok(server, "gridlayout_addwidget", grid, {rest, "1", "0", "-1", "-1"});
                ok(server, "gridlayout_columnstretch", grid, {"999", "2"});
                ok(server, "gridlayout_rowstretch", grid, {"0", "1"});
                // Geometry 400 by 300 sets the frame's size, so the widths below have a known
                // total.
                ok(server, "geometry", frame, {"400", "300"});
                ok(server, "show", frame);
                onQtThread([&] {
                    QApplication::processEvents();
                    QGridLayout *layout = qobject_cast<QGridLayout *>(static_cast<QObject *>(object(server, grid)));
                    ASSERT_NE(layout, nullptr);
                    EXPECT_EQ(layout->rowCount(), 1000);
                    EXPECT_EQ(layout->columnCount(), 1000);
                    EXPECT_EQ(layout->columnStretch(999), 2);
                    QWidget *w = widgetOf(server, wide);
                    ASSERT_NE(w, nullptr);
                    EXPECT_TRUE(w->isVisible());
                    EXPECT_EQ(w->geometry().top(), 0);
                    // wide spans every column of a grid with no margins, so it starts at the top
                    // and takes the full 400 pixels.
                    EXPECT_EQ(w->geometry().width(), 400);
                });
            });
        },
        options);
}

// The argument, conversion and child-type tests of the layout and splitter
// commands, with their exact messages; none of the failures makes anything.
TEST(WidgetCommands, LayoutFailureMatrix)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            Kit k = makeKit(server);
            // The shared suffix of the refusal for a child kind that addwidget does not place. It
            // follows the command name in each row below.
            const char *widgetKinds = ": addwidget widget must be frame, button, menubar, menu, spreadsheet, splitter or viewport.\n";
            std::vector<Failure> rows = {
                {"gridlayout", "nosuch", {}, lookupError("ZQ_GraphicsServer_gridlayout", "nosuch")},
                {"gridlayout", k.button, {}, "ZQ_GraphicsServer_gridlayout: parent must be a frame or mainwindow.\n"},
                {"gridlayout", k.grid, {}, "ZQ_GraphicsServer_gridlayout: parent must be a frame or mainwindow.\n"},
                {"formlayout", "nosuch", {}, lookupError("ZQ_GraphicsServer_formlayout", "nosuch")},
                {"formlayout", k.splitter, {}, "ZQ_GraphicsServer_formlayout: parent must be a frame or mainwindow.\n"},
                {"splitter", "nosuch", {}, lookupError("ZQ_GraphicsServer_splitter", "nosuch")},
                {"splitter", k.viewport, {}, "ZQ_GraphicsServer_splitter: parent must be a frame or mainwindow.\n"},
                {"gridlayout_addwidget", "nosuch", {k.button, "0", "0", "1", "1"},
                 lookupError("ZQ_GraphicsServer_gridlayout_addwidget", "nosuch")},
                {"gridlayout_addwidget", k.form, {k.button, "0", "0", "1", "1"},
                 QString("ZQ_GraphicsServer_gridlayout_addwidget: addwidget must have gridlayout item, not %1.\n").arg(k.form)},
                // The count comes before the child's lookup.
                {"gridlayout_addwidget", k.grid, {"nosuch", "0", "0", "1"},
                 "ZQ_GraphicsServer_gridlayout_addwidget: addwidget needs 5 arguments.\n"},
                {"gridlayout_addwidget", k.grid, {"nosuch", "0", "0", "1", "1", "1"},
                 "ZQ_GraphicsServer_gridlayout_addwidget: addwidget needs 5 arguments.\n"},
                {"gridlayout_addwidget", k.grid, {"nosuch", "0", "0", "1", "1"},
                 lookupError("ZQ_GraphicsServer_gridlayout_addwidget", "nosuch")},
                {"gridlayout_addwidget", k.grid, {k.button, "a", "0", "1", "1"},
                 "ZQ_GraphicsServer_gridlayout_addwidget: fromrow conversion error 'a'.\n"},
                {"gridlayout_addwidget", k.grid, {k.button, "0", "", "1", "1"},
                 "ZQ_GraphicsServer_gridlayout_addwidget: fromcolumn conversion error ''.\n"},
                {"gridlayout_addwidget", k.grid, {k.button, "0", "0", "1.5", "1"},
                 "ZQ_GraphicsServer_gridlayout_addwidget: rowspan conversion error '1.5'.\n"},
                {"gridlayout_addwidget", k.grid, {k.button, "0", "0", "1", "0x2"},
                 "ZQ_GraphicsServer_gridlayout_addwidget: columnspan conversion error '0x2'.\n"},
                // Conversions come before the child's type.
                {"gridlayout_addwidget", k.grid, {k.action, "0", "0", "1", "z"},
                 "ZQ_GraphicsServer_gridlayout_addwidget: columnspan conversion error 'z'.\n"},
                {"gridlayout_addwidget", k.grid, {k.action, "0", "0", "1", "1"},
                 QString("ZQ_GraphicsServer_gridlayout_addwidget") + widgetKinds},
                {"gridlayout_addwidget", k.grid, {k.dialog, "0", "0", "1", "1"},
                 QString("ZQ_GraphicsServer_gridlayout_addwidget") + widgetKinds},
                {"gridlayout_addwidget", k.grid, {"mainwindow", "0", "0", "1", "1"},
                 lookupError("ZQ_GraphicsServer_gridlayout_addwidget", "mainwindow")},
                {"gridlayout_columnstretch", "nosuch", {"0", "1"},
                 lookupError("ZQ_GraphicsServer_gridlayout_columnstretch", "nosuch")},
                {"gridlayout_columnstretch", k.splitter, {"0", "1"},
                 QString("ZQ_GraphicsServer_gridlayout_columnstretch: columnstretch must have gridlayout item, not %1.\n")
                     .arg(k.splitter)},
                {"gridlayout_columnstretch", k.grid, {"0"},
                 "ZQ_GraphicsServer_gridlayout_columnstretch: columnstretch needs 2 arguments.\n"},
                {"gridlayout_columnstretch", k.grid, {"x", "1"},
                 "ZQ_GraphicsServer_gridlayout_columnstretch: column conversion error 'x'.\n"},
                {"gridlayout_columnstretch", k.grid, {"1", "x"},
                 "ZQ_GraphicsServer_gridlayout_columnstretch: stretch conversion error 'x'.\n"},
                {"gridlayout_rowstretch", k.form, {"0", "1"},
                 QString("ZQ_GraphicsServer_gridlayout_rowstretch: rowstretch must have gridlayout item, not %1.\n").arg(k.form)},
                {"gridlayout_rowstretch", k.grid, {"0", "1", "2"},
                 "ZQ_GraphicsServer_gridlayout_rowstretch: rowstretch needs 2 arguments.\n"},
                {"gridlayout_rowstretch", k.grid, {"y", "1"}, "ZQ_GraphicsServer_gridlayout_rowstretch: row conversion error 'y'.\n"},
                {"gridlayout_rowstretch", k.grid, {"1", "y"},
                 "ZQ_GraphicsServer_gridlayout_rowstretch: stretch conversion error 'y'.\n"},
                {"formlayout_addrow", "nosuch", {k.button, "Name:"}, lookupError("ZQ_GraphicsServer_formlayout_addrow", "nosuch")},
                {"formlayout_addrow", k.grid, {k.button, "Name:"},
                 QString("ZQ_GraphicsServer_formlayout_addrow: addrow must have formlayout item, not %1.\n").arg(k.grid)},
                {"formlayout_addrow", k.form, {k.button}, "ZQ_GraphicsServer_formlayout_addrow: addrow needs 2 arguments.\n"},
                {"formlayout_addrow", k.form, {"nosuch", "x"}, lookupError("ZQ_GraphicsServer_formlayout_addrow", "nosuch")},
                {"formlayout_addrow", k.form, {k.viewport, "x"},
                 "ZQ_GraphicsServer_formlayout_addrow: addrow widget must be button, menubar or lineedit.\n"},
                {"formlayout_addrow", k.form, {k.frame, "x"},
                 "ZQ_GraphicsServer_formlayout_addrow: addrow widget must be button, menubar or lineedit.\n"},
                {"splitter_addwidget", "nosuch", {k.button, "0"}, lookupError("ZQ_GraphicsServer_splitter_addwidget", "nosuch")},
                {"splitter_addwidget", k.grid, {k.button, "0"},
                 QString("ZQ_GraphicsServer_splitter_addwidget: addwidget must have splitter item, not %1.\n").arg(k.grid)},
                {"splitter_addwidget", k.splitter, {k.button}, "ZQ_GraphicsServer_splitter_addwidget: addwidget needs 2 arguments.\n"},
                {"splitter_addwidget", k.splitter, {k.button, "first"},
                 "ZQ_GraphicsServer_splitter_addwidget: index conversion error 'first'.\n"},
                {"splitter_addwidget", k.splitter, {k.grid, "0"}, QString("ZQ_GraphicsServer_splitter_addwidget") + widgetKinds},
                {"splitter_addwidget", k.splitter, {k.action, "0"}, QString("ZQ_GraphicsServer_splitter_addwidget") + widgetKinds},
            };
            // Checks every row, then requires that item_counter did not move.
            expectFailures(server, rows);
            ok(server, "exec");
            onQtThread([&] {
                QGridLayout *grid = qobject_cast<QGridLayout *>(static_cast<QObject *>(object(server, k.grid)));
                // indexOf is negative for a widget the grid does not hold. Neither the button nor
                // the dialog was placed by a refused row.
                for (const QString &h : {k.button, k.dialog})
                    EXPECT_LT(grid->indexOf(widgetOf(server, h)), 0) << "nothing placed by a failure: " << s(h);
                QSplitter *splitter = qobject_cast<QSplitter *>(widgetOf(server, k.splitter));
                // The splitter received nothing from any refused row.
                EXPECT_EQ(splitter->count(), 0);
            });
        });
    });
}

// What the successful layout commands do in Qt.
TEST(WidgetCommands, LayoutsPlaceTheirChildren)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString grid = ok(server, "gridlayout", frame);
            QString button = ok(server, "button", frame);
            QString lineedit = ok(server, "lineedit", frame);
            QString inner = ok(server, "frame", frame);
            QString form = ok(server, "formlayout", inner);
            QString sub = ok(server, "frame", frame);
            QString nested = ok(server, "gridlayout", sub);
            QString viewport = ok(server, "viewport", frame);
            // A successful addwidget answers with the grid's own handle, not the child's.
            EXPECT_EQ(s(ok(server, "gridlayout_addwidget", grid, {lineedit, "0", "0", "1", "1"})), s(grid));
            // A layout made by a command belongs to its widget: Qt cannot
            // nest it, and the command says so instead of placing nothing.
            for (const QString &layout : {form, nested}) {
                expectError(send(server, "gridlayout_addwidget", grid, {layout, "1", "0", "1", "1"}),
                            QString("ZQ_GraphicsServer_gridlayout_addwidget: layout %1 already belongs to a widget and "
                                    "cannot be nested.\n").arg(layout),
                            s(layout));
            }
            // The viewport takes row 2, column 0, spanning one row and three columns.
            ok(server, "gridlayout_addwidget", grid, {viewport, "2", "0", "1", "3"});
            // A column span of -1 from column 1 stretches inner to the last column, wherever that
            // ends.
            ok(server, "gridlayout_addwidget", grid, {inner, "3", "1", "1", "-1"});
            EXPECT_EQ(s(ok(server, "gridlayout_columnstretch", grid, {"1", "4"})), s(grid));
            EXPECT_EQ(s(ok(server, "gridlayout_rowstretch", grid, {"2", "7"})), s(grid));

            QString fbutton = ok(server, "button", inner);
            // The label text comes from the second argument. The reply names the form layout.
            EXPECT_EQ(s(ok(server, "formlayout_addrow", form, {fbutton, "Name:"})), s(form));

            // Only the first extra argument is read: "vertical" gives a vertical splitter, and the
            // trailing "ignored" changes nothing.
            QString vertical = ok(server, "splitter", frame, {"vertical", "ignored"});
            // The orientation word is matched case-sensitively, so "Vertical" leaves the default
            // horizontal orientation.
            QString capital = ok(server, "splitter", frame, {"Vertical"});
            QString horizontal = ok(server, "splitter", frame, {"horizontal"});
            QString plain = ok(server, "splitter", frame);
            QString b1 = ok(server, "button", frame);
            QString b2 = ok(server, "button", frame);
            // Inserts at 0 twice and then at 5. b1 goes in first, b2 goes before it, and an index
            // past the end appends the button, giving b2, b1, button.
            EXPECT_EQ(s(ok(server, "splitter_addwidget", vertical, {b1, "0"})), s(vertical));
            ok(server, "splitter_addwidget", vertical, {b2, "0"});
            ok(server, "splitter_addwidget", vertical, {button, "5"});

            ok(server, "exec");
            onQtThread([&] {
                QGridLayout *g = qobject_cast<QGridLayout *>(static_cast<QObject *>(object(server, grid)));
                ASSERT_NE(g, nullptr);
                ASSERT_NE(g->itemAtPosition(0, 0), nullptr);
                EXPECT_EQ(g->itemAtPosition(0, 0)->widget(), widgetOf(server, lineedit)) << "line edits are accepted";
                // Row 1 is empty because both nesting attempts were refused and placed nothing.
                EXPECT_EQ(g->itemAtPosition(1, 0), nullptr);
                EXPECT_EQ(static_cast<QObject *>(object(server, form))->parent(), widgetOf(server, inner));
                int r, c, rs, cs;
                g->getItemPosition(g->indexOf(widgetOf(server, viewport)), &r, &c, &rs, &cs);
                // Written as a rectangle of (column, row, column span, row span), so (0, 2, 3, 1)
                // is row 2, column 0, three columns wide.
                EXPECT_EQ(QRect(c, r, cs, rs), QRect(0, 2, 3, 1));
                // A span of -1 reaches the last column.
                g->getItemPosition(g->indexOf(widgetOf(server, inner)), &r, &c, &rs, &cs);
                EXPECT_EQ(r, 3);
                // Column plus span equals the grid's column count, which shows that -1 reached the
                // last column.
                EXPECT_EQ(c + cs, g->columnCount());
                EXPECT_EQ(g->columnStretch(1), 4);
                EXPECT_EQ(g->rowStretch(2), 7);

                QFormLayout *f = qobject_cast<QFormLayout *>(static_cast<QObject *>(object(server, form)));
                ASSERT_EQ(f->rowCount(), 1);
                // addrow creates a QLabel for the text and ties it to the field, which is how
                // labelForField finds it.
                QLabel *label = qobject_cast<QLabel *>(f->labelForField(widgetOf(server, fbutton)));
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(s(label->text()), "Name:");

                auto orientation = [&](const QString &h) {
                    return qobject_cast<QSplitter *>(widgetOf(server, h))->orientation();
                };
                EXPECT_EQ(orientation(vertical), Qt::Vertical);
                EXPECT_EQ(orientation(capital), Qt::Horizontal);
                EXPECT_EQ(orientation(horizontal), Qt::Horizontal);
                EXPECT_EQ(orientation(plain), Qt::Horizontal);
                QSplitter *sp = qobject_cast<QSplitter *>(widgetOf(server, vertical));
                ASSERT_EQ(sp->count(), 3);
                EXPECT_EQ(sp->widget(0), widgetOf(server, b2)) << "index 0 goes before the others";
                EXPECT_EQ(sp->widget(1), widgetOf(server, b1));
                EXPECT_EQ(sp->widget(2), widgetOf(server, button));
            });
            // Placing keeps the handles.
            EXPECT_EQ(s(ok(server, "button_text", button, {"still here"})), s(button));
        });
    });
}

// Buttons, menus, line edits and style sheets: replies, effects and the
// failure messages.
TEST(WidgetCommands, ButtonsMenusLineEditsAndStyleSheets)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            Kit k = makeKit(server);
            // Every wrong target kind and wrong count for the button, menu, line-edit and
            // style-sheet commands, each with its exact text.
            std::vector<Failure> rows = {
                {"button", "nosuch", {}, lookupError("ZQ_GraphicsServer_button", "nosuch")},
                {"button", k.button, {}, "ZQ_GraphicsServer_button: parent must be a frame or mainwindow.\n"},
                {"button_text", "nosuch", {"x"}, lookupError("ZQ_GraphicsServer_button_text", "nosuch")},
                {"button_text", k.lineedit, {"x"},
                 QString("ZQ_GraphicsServer_button_text: button_text must have button item, not %1.\n").arg(k.lineedit)},
                {"button_text", k.button, {}, "ZQ_GraphicsServer_button_text: button_text needs 1 argument.\n"},
                {"menubar", "nosuch", {}, lookupError("ZQ_GraphicsServer_menubar", "nosuch")},
                {"menubar", k.menu, {}, "ZQ_GraphicsServer_menubar: parent must be a frame or mainwindow.\n"},
                {"menubar_addmenu", "nosuch", {"File"}, lookupError("ZQ_GraphicsServer_menubar_addmenu", "nosuch")},
                {"menubar_addmenu", k.menu, {"File"},
                 QString("ZQ_GraphicsServer_menubar_addmenu: menubar_addmenu must have menubar item, not %1.\n").arg(k.menu)},
                {"menubar_addmenu", k.menubar, {"File", "Edit"},
                 "ZQ_GraphicsServer_menubar_addmenu: menubar_addmenu needs 1 argument.\n"},
                {"menu", "nosuch", {}, lookupError("ZQ_GraphicsServer_menu", "nosuch")},
                {"menu", k.grid, {}, "ZQ_GraphicsServer_menu: parent must be a frame or mainwindow.\n"},
                // The count comes before any lookup.
                {"menu_additem", "nosuch", {k.menubar, "Quit", "x"},
                 "ZQ_GraphicsServer_menu_additem: menu_additem needs 2 arguments.\n"},
                {"menu_additem", "nosuch", {k.menubar, "Quit"}, lookupError("ZQ_GraphicsServer_menu_additem", "nosuch")},
                {"menu_additem", k.menubar, {k.menubar, "Quit"},
                 QString("ZQ_GraphicsServer_menu_additem: menu_additem must have menu item, not %1.\n").arg(k.menubar)},
                {"menu_additem", k.menu, {"nosuch", "Quit"}, lookupError("ZQ_GraphicsServer_menu_additem", "nosuch")},
                {"menu_additem", k.menu, {k.menu, "Quit"},
                 QString("ZQ_GraphicsServer_menu_additem: menu_additem owner must be a menubar item, not %1.\n").arg(k.menu)},
                {"menu_addmenu", "nosuch", {"Sub"}, lookupError("ZQ_GraphicsServer_menu_addmenu", "nosuch")},
                {"menu_addmenu", k.menubar, {"Sub"},
                 QString("ZQ_GraphicsServer_menu_addmenu: menu_addmenu must have menu item, not %1.\n").arg(k.menubar)},
                {"menu_addmenu", k.menu, {}, "ZQ_GraphicsServer_menu_addmenu: menu_addmenu needs 1 argument.\n"},
                {"menu_addseparator", "nosuch", {}, lookupError("ZQ_GraphicsServer_menu_addseparator", "nosuch")},
                {"menu_addseparator", k.action, {},
                 QString("ZQ_GraphicsServer_menu_addseparator: menu_addseparator must have menu item, not %1.\n").arg(k.action)},
                {"lineedit", "nosuch", {}, lookupError("ZQ_GraphicsServer_lineedit", "nosuch")},
                {"lineedit", k.lineedit, {}, "ZQ_GraphicsServer_lineedit: parent must be a frame or mainwindow.\n"},
                {"lineedit_text", "nosuch", {"x"}, lookupError("ZQ_GraphicsServer_lineedit_text", "nosuch")},
                {"lineedit_text", k.button, {"x"},
                 QString("ZQ_GraphicsServer_lineedit_text: lineedit_text must have lineedit item, not %1.\n").arg(k.button)},
                {"lineedit_text", k.lineedit, {"x", "y"}, "ZQ_GraphicsServer_lineedit_text: lineedit_text needs 1 argument.\n"},
                {"setstylesheet", "nosuch", {"a", "b"}, "ZQ_GraphicsServer_setstylesheet: setstylesheet needs 1 argument.\n"},
                {"setstylesheet", "root", {}, "ZQ_GraphicsServer_setstylesheet: setstylesheet needs 1 argument.\n"},
                {"setstylesheet", "Root", {"QFrame {}"}, lookupError("ZQ_GraphicsServer_setstylesheet", "Root")},
                {"setstylesheet", k.grid, {"QFrame {}"},
                 QString("ZQ_GraphicsServer_setstylesheet: %1 is not a widget.\n").arg(k.grid)},
                {"setstylesheet", k.action, {"QFrame {}"},
                 QString("ZQ_GraphicsServer_setstylesheet: %1 is not a widget.\n").arg(k.action)},
            };
            expectFailures(server, rows);

            // Menus: the reply names the target, the list the new item.
            int next = server->item_counter;
            // A menu command replies with the menu bar or menu it acted on. The new item's handle
            // comes only in the list.
            Reply r = send(server, "menubar_addmenu", k.menubar, {"File"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(s(r.text), s(k.menubar));
            EXPECT_EQ(r.list, QStringList(QString("menu:%1").arg(next)));
            QString file = r.list.value(0);
            r = send(server, "menu_addmenu", file, {"Recent"});
            EXPECT_EQ(s(r.text), s(file));
            EXPECT_EQ(r.list, QStringList(QString("menu:%1").arg(next + 1)));
            QString recent = r.list.value(0);
            // The first argument is the owner of the new action, and the action's parent becomes
            // that menu bar.
            r = send(server, "menu_additem", file, {k.menubar, "Open"});
            EXPECT_EQ(s(r.text), s(file));
            EXPECT_EQ(r.list, QStringList(QString("action:%1").arg(next + 2)));
            QString open = r.list.value(0);
            // Extra arguments to menu_addseparator are ignored, and only one separator is added.
            EXPECT_EQ(s(ok(server, "menu_addseparator", file, {"extra", "args"})), s(file));
            ok(server, "menu_additem", file, {k.menubar, "Quit"});

            EXPECT_EQ(s(ok(server, "button_text", k.button, {"Press me"})), s(k.button));
            EXPECT_EQ(s(ok(server, "lineedit_text", k.lineedit, {"typed"})), s(k.lineedit));
            // setstylesheet replies with its own name rather than a handle. "root" sets the
            // application-wide sheet on qApp.
            EXPECT_EQ(s(ok(server, "setstylesheet", "root", {"QPushButton { color: red }"})), "setstylesheet");
            EXPECT_EQ(s(ok(server, "setstylesheet", k.button, {"QPushButton { color: blue }"})), "setstylesheet");
            // An empty style sheet on the file dialog is accepted.
            EXPECT_EQ(s(ok(server, "setstylesheet", k.dialog, {""})), "setstylesheet");

            ok(server, "exec");
            onQtThread([&] {
                QMenuBar *bar = qobject_cast<QMenuBar *>(widgetOf(server, k.menubar));
                QMenu *fileMenu = qobject_cast<QMenu *>(widgetOf(server, file));
                ASSERT_NE(fileMenu, nullptr);
                EXPECT_EQ(fileMenu->menuAction()->text(), "File");
                EXPECT_TRUE(bar->actions().contains(fileMenu->menuAction()));
                QMenu *recentMenu = qobject_cast<QMenu *>(widgetOf(server, recent));
                ASSERT_NE(recentMenu, nullptr);
                QList<QAction *> actions = fileMenu->actions();
                // Four entries in insertion order: the Recent submenu's action, Open, the
                // separator and Quit.
                ASSERT_EQ(actions.size(), 4);
                EXPECT_EQ(actions[0], recentMenu->menuAction());
                QAction *openAction = qobject_cast<QAction *>(static_cast<QObject *>(object(server, open)));
                EXPECT_EQ(actions[1], openAction);
                // The action's parent is the menu bar given as owner, not the File menu that shows
                // it.
                EXPECT_EQ(openAction->parent(), bar) << "the menu bar owns the entry";
                EXPECT_TRUE(actions[2]->isSeparator()) << "exactly one separator";
                EXPECT_EQ(actions[3]->text(), "Quit");
                EXPECT_EQ(s(qobject_cast<QPushButton *>(widgetOf(server, k.button))->text()), "Press me");
                EXPECT_EQ(s(qobject_cast<QLineEdit *>(widgetOf(server, k.lineedit))->text()), "typed");
                EXPECT_EQ(s(qApp->styleSheet()), "QPushButton { color: red }");
                EXPECT_EQ(s(widgetOf(server, k.button)->styleSheet()), "QPushButton { color: blue }");
            });
        });
    });
}

// Texts from the script are values, never formats, and long ones are cut
// only in the trace.
TEST(WidgetCommands, ScriptTextsAreNeverFormats)
{
    ChildOptions options;
    // Captures the child's standard output and error, so the trace can be searched after the child
    // ends.
    options.capture = true;
    ChildResult result = inChild(
        [] {
            // With zqplot_debug set, the checks at the end expect to find the setText trace lines
            // in the captured output.
            zqplot_debug = 1;
            runServer([](ZQ_GraphicsServer *server) {
                QString frame = ok(server, "frame");
                QString button = ok(server, "button", frame);
                QString lineedit = ok(server, "lineedit", frame);
                QString menubar = ok(server, "menubar", frame);
                QString menu = ok(server, "menu", frame);
                // printf conversions followed by 3000 characters. If any command used the text as
                // a format it would change it or read stray arguments, and the length runs past
                // one trace line.
                const QString nasty = "%s%n%s%x%%" + QString(3000, 'W');
                ok(server, "button_text", button, {nasty});
                ok(server, "lineedit_text", lineedit, {nasty});
                QString action = send(server, "menu_additem", menu, {menubar, nasty}).list.value(0);
                QString sub = send(server, "menubar_addmenu", menubar, {nasty}).list.value(0);
                // Two arguments are refused by count. The fixed message quotes none of the
                // script's text.
                Reply r = send(server, "filedialog", frame, {nasty, nasty});
                EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_filedialog: filedialog needs 3 or 4 arguments.\n");
                ok(server, "exec");
                onQtThread([&] {
                    // Each widget holds the text exactly as sent, conversions and full length
                    // included.
                    EXPECT_EQ(qobject_cast<QPushButton *>(widgetOf(server, button))->text(), nasty);
                    EXPECT_EQ(qobject_cast<QLineEdit *>(widgetOf(server, lineedit))->text(), nasty);
                    EXPECT_EQ(qobject_cast<QAction *>(static_cast<QObject *>(object(server, action)))->text(), nasty);
                    EXPECT_EQ(qobject_cast<QMenu *>(widgetOf(server, sub))->title(), nasty);
                });
            });
        },
        options);
    EXPECT_TRUE(result.passed()) << result.out << result.err;
    // The trace shows the texts as they are, cut to its 512-byte line.
    std::string all = result.out + result.err;
    // The trace shows the setText argument literally, with its percent signs intact, followed by
    // the start of the Ws.
    EXPECT_NE(all.find("->setText(%s%n%s%x%%WWWW"), std::string::npos) << all.substr(0, 2000);
    // Any 600-W run would be longer than a 512-byte trace line. Its absence shows that the lines
    // were cut, while the widgets above kept the whole text.
    EXPECT_EQ(all.find(std::string(600, 'W')), std::string::npos) << "trace lines are cut";
}

// "qt_callback": which items take a callback, the pointer count, and the
// calls that buttons, line edits and actions make.
TEST(WidgetCallbacks, RegistrationAndSignals)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            Kit k = makeKit(server);
            // qt_callback takes exactly two extra pointers: the function and its user data.
            QList<void *> pair = {fn(recordCall), &user_a};
            // Containers, layouts, menus and menu bars cannot carry a callback. Each is refused as
            // not appropriate.
            for (const QString &h : {k.viewport, k.frame, k.menu, k.grid, k.form, k.splitter, k.menubar}) {
                expectError(sendExtra(server, "qt_callback", h, pair),
                            QString("ZQ_GraphicsServer_qt_callback: object %1 not appropriate.\n").arg(h), s(h));
            }
            // No main window exists in this test, so its name fails the lookup before any check on
            // the item's kind.
            expectError(sendExtra(server, "qt_callback", "mainwindow", pair),
                        lookupError("ZQ_GraphicsServer_qt_callback", "mainwindow"), "mainwindow");
            // Buttons, line edits, actions and persistent file dialogs take a callback. The reply
            // names the item and its list is empty.
            for (const QString &h : {k.button, k.lineedit, k.action, k.dialog}) {
                Reply r = sendExtra(server, "qt_callback", h, pair);
                EXPECT_EQ(r.status, 0) << s(h);
                EXPECT_EQ(s(r.text), s(h));
                EXPECT_TRUE(r.list.isEmpty());
            }
            // A wrong count leaves the earlier record in place.
            for (const QList<void *> &extra :
                 {QList<void *>{fn(otherCall)}, QList<void *>{fn(otherCall), &user_b, &user_b}}) {
                expectError(sendExtra(server, "qt_callback", k.button, extra),
                            "ZQ_GraphicsServer_qt_callback: qt_callback needs 2 arguments.\n", "count");
            }
            // silent never gets a callback, and nullfn gets one whose function pointer is null.
            QString silent = ok(server, "button", k.frame);
            QString nullfn = ok(server, "button", k.frame);
            // A null function is still accepted and stored.
            EXPECT_EQ(sendExtra(server, "qt_callback", nullfn, {nullptr, &user_a}).status, 0);
            ok(server, "button_text", k.button, {"One"});
            ok(server, "lineedit_text", k.lineedit, {"typed"});
            // Shown so the mouse clicks below reach the buttons.
            ok(server, "show", k.frame);
            ok(server, "exec");

            onQtThread([&] {
                calls().clear();
                // The registry is keyed by handle, and it holds nullfn even though the function is
                // null.
                EXPECT_TRUE(ZQ_GraphicsServer_callbacks.contains(nullfn)) << "a null function is stored";
                QTest::mouseClick(qobject_cast<QPushButton *>(widgetOf(server, silent)), Qt::LeftButton);
                QTest::mouseClick(qobject_cast<QPushButton *>(widgetOf(server, nullfn)), Qt::LeftButton);
                // A button with no callback, or with a null function, makes no call at all.
                EXPECT_TRUE(calls().empty()) << "no callback, or an empty one: nothing is called";
                QPushButton *button = qobject_cast<QPushButton *>(widgetOf(server, k.button));
                QTest::mouseClick(button, Qt::LeftButton);
                ASSERT_EQ(calls().size(), 1u);
                EXPECT_EQ(calls()[0].widget, static_cast<void *>(button));
                EXPECT_EQ(s(calls()[0].handle), s(k.button));
                // A button passes its current text as the only argument, and its own widget
                // pointer as widget.
                EXPECT_EQ(calls()[0].args, QStringList("One"));
                EXPECT_EQ(calls()[0].type, ZQ_GS_BUTTON);
                EXPECT_EQ(calls()[0].user, &user_a);
                // Setting a text calls nothing.
                Reply r = send(server, "button_text", k.button, {"Two"});
                EXPECT_EQ(calls().size(), 1u);
                QTest::mouseClick(button, Qt::LeftButton);
                ASSERT_EQ(calls().size(), 2u);
                // The text is read when the click happens, so the second click reports "Two".
                EXPECT_EQ(calls()[1].args, QStringList("Two")) << "the text at the click";

                QLineEdit *lineedit = qobject_cast<QLineEdit *>(widgetOf(server, k.lineedit));
                // Return in a line edit makes a call carrying the field's current text.
                QTest::keyClick(lineedit, Qt::Key_Return);
                ASSERT_EQ(calls().size(), 3u);
                EXPECT_EQ(calls()[2].args, QStringList("typed"));
                EXPECT_EQ(calls()[2].type, ZQ_GS_LINEEDIT);
                QAction *action = qobject_cast<QAction *>(static_cast<QObject *>(object(server, k.action)));
                action->trigger();
                ASSERT_EQ(calls().size(), 4u);
                // An action passes its own text. makeKit created it as "Quit", and widget is the
                // action pointer.
                EXPECT_EQ(calls()[3].args, QStringList("Quit"));
                EXPECT_EQ(calls()[3].type, ZQ_GS_ACTION);
                EXPECT_EQ(calls()[3].widget, static_cast<void *>(action));
            });

            // Registering again replaces function and user data; a callback
            // that sends "button_text" for its own button is answered in place.
            EXPECT_EQ(sendExtra(server, "qt_callback", k.button, {fn(otherCall), &user_b}).status, 0);
            onQtThread([&] {
                calls().clear();
                QTest::mouseClick(qobject_cast<QPushButton *>(widgetOf(server, k.button)), Qt::LeftButton);
                ASSERT_EQ(calls().size(), 1u);
                EXPECT_EQ(s(calls()[0].handle), s("other:" + k.button));
                EXPECT_EQ(calls()[0].user, &user_b);
            });
            EXPECT_EQ(sendExtra(server, "qt_callback", k.button, {fn(renameOwnButton), &user_a}).status, 0);
            onQtThread([&] {
                calls().clear();
                QPushButton *button = qobject_cast<QPushButton *>(widgetOf(server, k.button));
                QTest::mouseClick(button, Qt::LeftButton);
                ASSERT_EQ(calls().size(), 1u);
                // The arguments were fixed before the callback renamed the button, so the call
                // still sees "Two" while the button now shows "Renamed".
                EXPECT_EQ(calls()[0].args, QStringList("Two")) << "the running call keeps the old text";
                EXPECT_EQ(s(button->text()), "Renamed");
            });
        });
    });
}

// A persistent file dialog calls back with the files the user confirmed,
// every time; confirming only the folder shown gives an empty list.
TEST(WidgetCallbacks, PersistentFileDialog)
{
    expectChildPasses([] {
        // Two empty files give the dialog real names to confirm.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const char *name : {"a.txt", "b.txt"}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "mainwindow");
            QString frame = ok(server, "frame");
            QString button = ok(server, "button", frame);
            // filedialog checks its count (3 or 4) before looking up the parent. The lookup comes
            // before the parent-kind check, with or without the "onetime" argument.
            const std::vector<Failure> rows = {
                {"filedialog", "nosuch", {"a", "b"}, "ZQ_GraphicsServer_filedialog: filedialog needs 3 or 4 arguments.\n"},
                {"filedialog", "nosuch", {"a", "b", "c", "d", "e"},
                 "ZQ_GraphicsServer_filedialog: filedialog needs 3 or 4 arguments.\n"},
                {"filedialog", "none", {"a", "b", "c"}, lookupError("ZQ_GraphicsServer_filedialog", "none")},
                {"filedialog", button, {"a", "b", "c"}, "ZQ_GraphicsServer_filedialog: parent must be a frame or mainwindow.\n"},
                {"filedialog", button, {"a", "b", "c", "onetime"},
                 "ZQ_GraphicsServer_filedialog: parent must be a frame or mainwindow.\n"},
            };
            expectFailures(server, rows);
            int next = server->item_counter;
            // A three-argument dialog is persistent: it gets a handle from the counter and can
            // hold a callback.
            QString dialog = ok(server, "filedialog", "mainwindow", {"Pick", dir.path(), "Texts (*.txt)"});
            EXPECT_EQ(s(dialog), s(QString("filedialog:%1").arg(next)));
            EXPECT_EQ(sendExtra(server, "qt_callback", dialog, {fn(recordCall), &user_a}).status, 0);
            // An empty filter is accepted. This second dialog is used for the folder-only case.
            QString second = ok(server, "filedialog", frame, {"Folder", dir.path(), ""});
            EXPECT_EQ(sendExtra(server, "qt_callback", second, {fn(recordCall), &user_a}).status, 0);
            ok(server, "exec");
            onQtThread([&] {
                QFileDialog *d = qobject_cast<QFileDialog *>(widgetOf(server, dialog));
                ASSERT_NE(d, nullptr);
                ZQMainWindow *window = qobject_cast<ZQMainWindow *>(static_cast<QObject *>(object(server, "mainwindow")));
                // A dialog made on the main window is parented to its central frame.
                EXPECT_EQ(d->parentWidget(), window->getToplevel());
                // A persistent dialog is shown as soon as it is made.
                EXPECT_TRUE(d->isVisible()) << "shown at once";
                // The user may confirm several existing files at once.
                EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
                EXPECT_EQ(s(d->windowTitle()), "Pick");
                calls().clear();
                // Two quoted names in the field select both files. The callback gets their full
                // paths in the typed order.
                typeFiles(d, "\"a.txt\" \"b.txt\"");
                ASSERT_EQ(calls().size(), 1u);
                QStringList expected = {dir.filePath("a.txt"), dir.filePath("b.txt")};
                EXPECT_EQ(calls()[0].args, expected);
                EXPECT_EQ(calls()[0].type, ZQ_GS_FILEDIALOG);
                // Shown again and confirmed again: called again.
                d->show();
                typeFiles(d, "b.txt");
                ASSERT_EQ(calls().size(), 2u);
                // The list's own selection may join the typed name.
                EXPECT_TRUE(calls()[1].args.contains(dir.filePath("b.txt"))) << s(calls()[1].args.join("|"));
                // A folder-only choice: the dialog's own folder is no file.
                QFileDialog *folder = qobject_cast<QFileDialog *>(widgetOf(server, second));
                ASSERT_NE(folder, nullptr);
                // Directory mode makes the selected entry the folder itself.
                folder->setFileMode(QFileDialog::Directory);
                folder->setDirectory(dir.path());
                ASSERT_EQ(folder->selectedFiles(), QStringList(QDir(dir.path()).absolutePath()));
                // The signal is emitted by hand with the folder as the only entry. The callback
                // drops the folder, since it is no file, and passes an empty list.
                emit folder->filesSelected(folder->selectedFiles());
                ASSERT_EQ(calls().size(), 3u);
                EXPECT_TRUE(calls()[2].args.isEmpty());
                EXPECT_EQ(s(calls()[2].handle), s(second));
            });
        });
    });
}

// The one-time form runs a modal dialog inside the command; timers play the
// user. Nothing is registered either way.
TEST(WidgetCallbacks, ModalFileDialogClosedByTimers)
{
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        {
            QFile f(dir.filePath("pick.txt"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        runServer([&](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            // exec comes first, because the timers below run on the Qt thread and must be in place
            // before the modal dialog starts.
            ok(server, "exec");
            // Closes the next modal file dialog, choosing file (or cancelling
            // when it is empty), once it is up.
            auto arm = [&](const QString &file) {
                onQtThread([file] {
                    // Parented to qApp so the timer outlives the lambda that started it.
                    QTimer *timer = new QTimer(qApp);
                    QObject::connect(timer, &QTimer::timeout, [timer, file] {
                        QFileDialog *d = nullptr;
                        for (QWidget *w : QApplication::topLevelWidgets()) {
                            QFileDialog *candidate = qobject_cast<QFileDialog *>(w);
                            if (candidate != nullptr && candidate->isVisible()) d = candidate;
                        }
                        // No dialog is up yet, so the timer keeps running and checks again 20 ms
                        // later.
                        if (d == nullptr) return;
                        // Stopped and deleted on its first hit, so it closes exactly one dialog.
                        timer->stop();
                        timer->deleteLater();
                        if (file.isEmpty()) {
                            // Reject plays a cancel. The command then replies with an empty list.
                            d->reject();
                        } else {
                            typeFiles(d, file);
                        }
                    });
                    timer->start(20);
                });
            };
            int counter = server->item_counter;
            arm("");
            // Four arguments with "onetime" run the dialog modally inside the command. The reply
            // text is "none" and a cancel gives an empty list.
            Reply r = send(server, "filedialog", frame, {"Pick", dir.path(), "All (*)", "onetime"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(s(r.text), "none");
            EXPECT_TRUE(r.list.isEmpty()) << "cancelled";
            arm("pick.txt");
            // An empty fourth argument runs the same one-time form. The list holds the full path
            // of the confirmed file.
            r = send(server, "filedialog", frame, {"Pick", dir.path(), "All (*)", ""});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(s(r.text), "none");
            EXPECT_EQ(r.list, QStringList(dir.filePath("pick.txt")));
            // Neither one-time dialog took a number from the counter.
            EXPECT_EQ(server->item_counter, counter) << "a one-time dialog is not registered";
        });
    });
}

// Hiding and showing a widget, moving it up or down and changing its text
// over and over leaves no object behind: what Qt makes for one such change
// (the main window's layout makes a geometry animation each time its frame
// is laid out again) is gone once the loop has delivered its events. The
// objects counted are every object under every window.
TEST(WidgetCommands, RepeatedChangesKeepNoObjects)
{
    struct Case {
        const char *what;
        const char *parent;  // "mainwindow", or "" for a frame of its own
        bool viewport;       // a viewport beside the target
        const char *kind;    // the target
        // The operations of one round, applied in order to the target. Each round is one cycle,
        // such as hide then show.
        std::vector<std::pair<const char *, QStringList>> ops;  // one round
    };
    const std::vector<Case> cases = {
        {"button beside a viewport in the main window", "mainwindow", true, "button",
         {{"hide", {}}, {"show", {}}}},
        {"button alone in the main window", "mainwindow", false, "button", {{"hide", {}}, {"show", {}}}},
        {"line edit beside a viewport in the main window", "mainwindow", true, "lineedit",
         {{"hide", {}}, {"show", {}}}},
        {"viewport in the main window", "mainwindow", true, "viewport", {{"hide", {}}, {"show", {}}}},
        {"button beside a viewport in a frame", "", true, "button", {{"hide", {}}, {"show", {}}}},
        {"stacking beside a viewport in the main window", "mainwindow", true, "button",
         {{"totop", {}}, {"tobottom", {}}}},
        {"texts of another length beside a viewport in the main window", "mainwindow", true, "button",
         {{"button_text", {"a much longer caption than before"}}, {"button_text", {"short"}}}},
    };
    std::vector<Scenario> scenarios;
    for (const Case &c : cases) {
        // Each case becomes a scenario of its own. The object counts start from a server that no
        // other case has touched.
        scenarios.push_back({c.what, [c] {
            runServer([&c](ZQ_GraphicsServer *server) {
                // A non-empty parent means the main window. Otherwise a new frame is made to hold
                // the grid.
                QString parent = ok(server, c.parent[0] != '\0' ? "mainwindow" : "frame");
                QString grid = ok(server, "gridlayout", parent);
                QString target = ok(server, c.kind, parent);
                // The target takes row 0. For the viewport case the viewport itself is the target.
                ok(server, "gridlayout_addwidget", grid, {target, "0", "0", "1", "1"});
                // In the other viewport cases a viewport is put below the target at row 1, so each
                // change re-lays out a grid that contains a viewport.
                if (c.viewport && QString(c.kind) != "viewport") {
                    QString viewport = ok(server, "viewport", parent);
                    ok(server, "gridlayout_addwidget", grid, {viewport, "1", "0", "1", "1"});
                }
                ok(server, "exec");
                auto objects = [] {
                    int n = 0;
                    onQtThread([&n] {
                        for (QWidget *window : QApplication::topLevelWidgets())
                            n += 1 + window->findChildren<QObject *>().size();
                    });
                    return n;
                };
                auto rounds = [&](int n) {
                    for (int i = 0; i < n; i++)
                        for (const auto &op : c.ops) ok(server, op.first, target, op.second);
                };
                // The first rounds may make what Qt keeps for good (a
                // style's caches, a layout's items).
                rounds(5);
                const int before = objects();
                rounds(200);
                const int after = objects();
                // After 200 more rounds the count must be unchanged. One object left per round
                // would show up as 200 extra.
                EXPECT_EQ(after, before) << c.what << ": objects kept by 200 rounds";
            });
        }, ChildOptions()});
    }
    expectScenariosPass(scenarios);
}

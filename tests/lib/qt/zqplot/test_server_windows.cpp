// Main windows, frames, close flags and the item registry, driven from the
// script thread.

#include <QAction>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>

#include <gtest/gtest.h>

#include "ZQGraphicsServer.h"
#include "ZQMainWindow.h"
#include "ZQTopLevel.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {


// On the Qt thread only.
QObject *qobjectOf(ZQ_GraphicsServer *server, const QString &handle)
{
    int type = -1;
    // With the last argument 0 the lookup leaves the entry in place. An unknown handle yields
    // nullptr, so the QObject conversion is skipped and the function returns nullptr.
    void *item = ZQ_GraphicsServer_get_item(server, handle, &type, 0);
    return item ? ZQ_GraphicsServer_item_qobject(type, item) : nullptr;
}

// Returns -1 for a handle that is not registered, because get_item then leaves type untouched. The
// later tests rely on that -1 to show that an entry is gone.
int typeOf(ZQ_GraphicsServer *server, const QString &handle)
{
    int type = -1;
    ZQ_GraphicsServer_get_item(server, handle, &type, 0);
    // A missing handle queues a 'not found' message in the register. Taking the register here
    // discards it, so later exact-text checks of the register see only their own message.
    takeRegister();
    return type;
}

// The error reply of a command, checked for its text.
void expectError(ZQ_GraphicsServer *server, const QString &name, const QString &handle, const QStringList &args,
                 const std::string &text)
{
    // The command must fail with rc -1 and status 1, carry the whole register text, including
    // lines from nested calls, and return no list.
    Reply r = send(server, name, handle, args);
    EXPECT_EQ(r.rc, -1) << s(name);
    EXPECT_EQ(r.status, 1) << s(name);
    EXPECT_EQ(s(r.text), text);
    EXPECT_TRUE(r.list.isEmpty());
}

}  // namespace

// One counter numbers every handle; the main window takes none but its
// central frame does.
TEST(ServerWindows, HandlesFromOneCounter)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            // Trace of the one counter: frame:0 uses 0. The main window keeps the fixed handle
            // 'mainwindow', but its central frame takes 1. The frames under frame:0, under the
            // main window and under frame:3 take 2, 3 and 4, which leaves item_counter at 5.
            EXPECT_EQ(s(ok(server, "frame")), "frame:0");
            EXPECT_EQ(s(ok(server, "mainwindow")), "mainwindow");
            EXPECT_EQ(s(ok(server, "mainwindow_getframe", "mainwindow")), "frame:1");
            EXPECT_EQ(s(ok(server, "frame", "frame:0")), "frame:2");
            // Naming the main window as parent places the new frame in its central frame, as the
            // parentWidget check on frame:3 below confirms.
            EXPECT_EQ(s(ok(server, "frame", "mainwindow")), "frame:3");
            EXPECT_EQ(s(ok(server, "frame", "frame:3")), "frame:4");
            EXPECT_EQ(typeOf(server, "frame:0"), ZQ_GS_FRAME);
            EXPECT_EQ(typeOf(server, "frame:1"), ZQ_GS_FRAME);
            EXPECT_EQ(typeOf(server, "mainwindow"), ZQ_GS_MAINWINDOW);
            EXPECT_EQ(server->item_counter, 5);

            // The widgets are inspected only after exec, and only inside onQtThread, since
            // qobjectOf must run on the Qt thread.
            ok(server, "exec");
            onQtThread([&] {
                ZQTopLevel *top = qobject_cast<ZQTopLevel *>(qobjectOf(server, "frame:0"));
                ZQMainWindow *main = qobject_cast<ZQMainWindow *>(qobjectOf(server, "mainwindow"));
                ASSERT_NE(top, nullptr);
                ASSERT_NE(main, nullptr);
                // Both top-level windows get the title 'zqtest'. A main window made inside a frame
                // gets none, as the transparency test checks.
                EXPECT_EQ(top->windowTitle().toStdString(), "zqtest");
                EXPECT_EQ(main->windowTitle().toStdString(), "zqtest");
                EXPECT_TRUE(top->isWindow());
                EXPECT_FALSE(top->autoFillBackground());
                EXPECT_EQ(qobjectOf(server, "frame:1"), main->getToplevel());
                EXPECT_EQ(main->centralWidget(), main->getToplevel());
                EXPECT_EQ(s(main->frame_handle), "frame:1");
                QWidget *inside = qobject_cast<QWidget *>(qobjectOf(server, "frame:3"));
                ASSERT_NE(inside, nullptr);
                EXPECT_EQ(inside->parentWidget(), main->getToplevel());
                EXPECT_EQ(qobject_cast<QWidget *>(qobjectOf(server, "frame:2"))->parentWidget(), top);
                // get_value maps an object back to its handle. For an object that was never
                // registered it gives an empty string, as the action below shows.
                EXPECT_EQ(s(ZQ_GraphicsServer_get_value(server, top)), "frame:0");

                // The registry on its own.
                QString handle = "unchanged";
                QAction action(nullptr);
                // An unknown type (21) is refused with -1. The handle argument is left as it was
                // and the counter does not advance, so the next registration still gets number 5.
                EXPECT_EQ(ZQ_GraphicsServer_set_item(server, 21, &action, handle), -1);
                EXPECT_EQ(s(takeRegister()), "ZQ_GraphicsServer_set_item: type not recognized.\n");
                EXPECT_EQ(s(handle), "unchanged");
                EXPECT_EQ(server->item_counter, 5);
                EXPECT_EQ(s(ZQ_GraphicsServer_get_value(server, &action)), "");
                // A known type takes the next counter value with its type's prefix: ZQ_GS_ACTION
                // with the counter at 5 gives 'action:5'.
                EXPECT_EQ(ZQ_GraphicsServer_set_item(server, ZQ_GS_ACTION, &action, handle), 0);
                EXPECT_EQ(s(handle), "action:5");
                int type = -1;
                // With the last argument 1 the lookup returns the item and its type. Afterwards
                // the same handle is no longer found, so the entry does not outlive that call.
                EXPECT_EQ(ZQ_GraphicsServer_get_item(server, "action:5", &type, 1), &action);
                EXPECT_EQ(type, ZQ_GS_ACTION);
                EXPECT_EQ(ZQ_GraphicsServer_get_item(server, "action:5", &type, 0), nullptr);
                EXPECT_EQ(s(takeRegister()), "ZQ_GraphicsServer_get_item: Handle 'action:5' not found.\n");
            });
        });
    });
}

// By default only the first top-level window ends the run when closed; an
// explicit flag overrides it, and any first window uses up the default.
TEST(ServerWindows, CloseFlags)
{
    // Reads close_window from whichever of the two window classes the object casts to. The flag
    // stays -1 when the handle names neither class, so a wrong lookup fails the comparison.
    auto flagOf = [](ZQ_GraphicsServer *server, const QString &handle) {
        int flag = -1;
        onQtThread([&] {
            QObject *o = qobjectOf(server, handle);
            if (ZQTopLevel *t = qobject_cast<ZQTopLevel *>(o)) flag = t->close_window;
            if (ZQMainWindow *m = qobject_cast<ZQMainWindow *>(o)) flag = m->close_window;
        });
        return flag;
    };
    expectScenariosPass({
        {"defaults",
         [&] {
             runServer([&](ZQ_GraphicsServer *server) {
                 // With the two ignored arguments the default applies: this first top-level window
                 // gets flag 1 and uses up the default, so the next frame gets 0.
                 QString first = ok(server, "frame", "none", {"0", "0"});  // two arguments are ignored
                 QString second = ok(server, "frame");
                 // The flag is read also for a child frame, where it is not used.
                 expectError(server, "frame", first, {"x2"},
                             "ZQ_GraphicsServer_frame: close_window conversion error 'x2'.\n");
                 // The main window is not the first window, so by default its flag is 0. The
                 // explicit '1' on the following frame sets the flag whatever the order.
                 ok(server, "mainwindow");
                 QString explicitly = ok(server, "frame", "none", {"1"});
                 ok(server, "exec");
                 EXPECT_EQ(flagOf(server, first), 1);
                 EXPECT_EQ(flagOf(server, second), 0);
                 EXPECT_EQ(flagOf(server, "mainwindow"), 0);
                 EXPECT_EQ(flagOf(server, explicitly), 1);
             });
         },
         ChildOptions()},
        {"explicit zero first",
         [&] {
             runServer([&](ZQ_GraphicsServer *server) {
                 // An explicit 0 on the first window still clears first_window. The later main
                 // window therefore also gets 0, and neither window ends the run when closed.
                 QString first = ok(server, "frame", "none", {"0"});
                 EXPECT_EQ(server->first_window, 0);
                 ok(server, "mainwindow");
                 ok(server, "exec");
                 EXPECT_EQ(flagOf(server, first), 0);
                 EXPECT_EQ(flagOf(server, "mainwindow"), 0);
             });
         },
         ChildOptions()},
        {"conversion errors",
         [&] {
             runServer([&](ZQ_GraphicsServer *server) {
                 // Only whole integers convert, so 'x' and '1.5' are refused before anything is
                 // made. Neither the counter nor first_window changes, and the next main window
                 // still gets the default flag 1.
                 expectError(server, "frame", "none", {"x"},
                             "ZQ_GraphicsServer_frame: close_window conversion error 'x'.\n");
                 expectError(server, "mainwindow", "none", {"1.5"},
                             "ZQ_GraphicsServer_mainwindow: close_window conversion error '1.5'.\n");
                 // Nothing was made and the first window is still to come.
                 EXPECT_EQ(server->first_window, 1);
                 EXPECT_EQ(server->item_counter, 0);
                 EXPECT_EQ(s(ok(server, "mainwindow")), "mainwindow");
                 ok(server, "exec");
                 EXPECT_EQ(flagOf(server, "mainwindow"), 1);
             });
         },
         ChildOptions()},
    });
}

// Closing a flagged window during the loop ends the run; closing another
// one only closes it.
TEST(ServerWindows, ClosingWindows)
{
    // Shows the widget first so that the close acts on a visible window. close() must report that
    // it was accepted and leave the widget hidden.
    auto showAndClose = [](ZQ_GraphicsServer *server, const QString &handle) {
        onQtThread([&] {
            QWidget *w = qobject_cast<QWidget *>(qobjectOf(server, handle));
            ASSERT_NE(w, nullptr);
            w->show();
            EXPECT_TRUE(w->close());
            EXPECT_FALSE(w->isVisible());
        });
    };
    expectScenariosPass({
        {"flagged main window",
         [&] {
             // runServer returns the server's final state, which is checked once the run is over.
             int state = runServer([&](ZQ_GraphicsServer *server) {
                 ok(server, "mainwindow");
                 ok(server, "exec");
                 showAndClose(server, "mainwindow");
                 // The close asks the loop to end; it may already have ended.
                 int after_close = server->state;
                 EXPECT_TRUE(after_close == ZQ_GS_STATE_QUIT || after_close == ZQ_GS_STATE_ENDED) << after_close;
                 // Waits for the end of the loop, which answers or refuses.
                 Reply r = send(server, "frame");
                 // An rc of -1 means the refusal branch was taken, and by then the state must
                 // already be ENDED.
                 EXPECT_EQ(r.rc, -1);
                 EXPECT_EQ(server->state, ZQ_GS_STATE_ENDED);
             });
             EXPECT_EQ(state, ZQ_GS_STATE_ENDED);
         },
         ChildOptions()},
        {"unflagged frames",
         [&] {
             runServer([&](ZQ_GraphicsServer *server) {
                 QString first = ok(server, "frame", "none", {"0"});
                 QString second = ok(server, "frame");
                 ok(server, "exec");
                 // Both frames carry flag 0: explicit for the first, and the default is used up
                 // for the second. Closing them leaves the loop in EXEC, and new frames still get
                 // numbers, continuing at 2.
                 showAndClose(server, first);
                 showAndClose(server, second);
                 EXPECT_EQ(server->state, ZQ_GS_STATE_EXEC);
                 EXPECT_EQ(s(ok(server, "frame")), "frame:2");
                 // Since no flagged window was closed, the run is ended explicitly.
                 ok(server, "quit");
             });
         },
         ChildOptions()},
    });
}

TEST(ServerWindows, WindowCommandErrorsAndTransparency)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "mainwindow");
            QString frame = ok(server, "frame");
            // A main window cannot be the parent of another main window; the parent has to be a
            // frame.
            expectError(server, "mainwindow", "mainwindow", {}, "ZQ_GraphicsServer_mainwindow: parent must be frame.\n");
            // For an unknown parent handle the reply text holds get_item's own message first, then
            // the command's message.
            expectError(server, "mainwindow", "frame:9", {},
                        "ZQ_GraphicsServer_get_item: Handle 'frame:9' not found.\n"
                        "ZQ_GraphicsServer_mainwindow: ZQ_GraphicsServer_get_item(frame:9) error.\n");
            expectError(server, "mainwindow_getframe", frame, {},
                        "ZQ_GraphicsServer_mainwindow_getframe: item must be mainwindow.\n");
            expectError(server, "frame_seteventtransparency", "mainwindow", {},
                        "ZQ_GraphicsServer_frame_seteventtransparency: item must be a frame.\n");
            expectError(server, "frame_cleareventtransparency", "frame:9", {},
                        "ZQ_GraphicsServer_get_item: Handle 'frame:9' not found.\n"
                        "ZQ_GraphicsServer_frame_cleareventtransparency: ZQ_GraphicsServer_get_item(frame:9) error.\n");

            ok(server, "exec");
            // A parent of a kind that takes no frame (a viewport's code).
            QWidget *plain = nullptr;
            QString viewport;
            onQtThread([&] {
                // A plain QWidget inside the frame is registered directly under the viewport type.
                // This gives a handle whose type the frame command refuses as a parent; set_item
                // writes that handle into viewport.
                plain = new QWidget(qobject_cast<QWidget *>(qobjectOf(server, frame)));
                ZQ_GraphicsServer_set_item(server, ZQ_GS_VIEWPORT, plain, viewport);
            });
            expectError(server, "frame", viewport, {},
                        "ZQ_GraphicsServer_frame: parent must be another frame or mainwindow or splitter.\n");

            // Both transparency commands reply with the frame's own handle. Their effect is read
            // back as the widget's mouse-transparency attribute.
            EXPECT_EQ(s(ok(server, "frame_seteventtransparency", frame)), s(frame));
            bool on = false;
            onQtThread([&] { on = qobject_cast<QWidget *>(qobjectOf(server, frame))->testAttribute(Qt::WA_TransparentForMouseEvents); });
            EXPECT_TRUE(on);
            EXPECT_EQ(s(ok(server, "frame_cleareventtransparency", frame)), s(frame));
            onQtThread([&] { on = qobject_cast<QWidget *>(qobjectOf(server, frame))->testAttribute(Qt::WA_TransparentForMouseEvents); });
            EXPECT_FALSE(on);

            // A main window inside a frame: a window of its own, without
            // the title, that never has a Qt parent.
            ok(server, "mainwindow", frame);
            // The new main window takes over the 'mainwindow' handle. Its Qt parent stays null
            // while its own parent member records the frame, and its title stays empty.
            onQtThread([&] {
                ZQMainWindow *m = qobject_cast<ZQMainWindow *>(qobjectOf(server, "mainwindow"));
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(m->parentWidget(), nullptr);
                EXPECT_EQ(m->parent, qobjectOf(server, frame));
                EXPECT_TRUE(m->windowTitle().isEmpty());
            });
        });
    });
}

// Entries go with their objects: a widget deleted with its parent, or a
// main window with its central frame, leaves no handle behind.
TEST(ServerWindows, RegistryForgetsDestroyedObjects)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString top = ok(server, "frame");         // frame:0
            QString child = ok(server, "frame", top);  // frame:1
            QString grandchild = ok(server, "frame", child);
            ok(server, "mainwindow");  // central frame:3
            QString first_central = ok(server, "mainwindow_getframe", "mainwindow");
            QString inside = ok(server, "frame", "mainwindow");
            ok(server, "exec");

            // Deleting the top frame also deletes its child and grandchild through Qt's parent
            // ownership. All three entries vanish with them, so typeOf gives -1 for each.
            onQtThread([&] { delete qobjectOf(server, top); });
            for (const QString &h : {top, child, grandchild}) EXPECT_EQ(typeOf(server, h), -1) << s(h);
            expectError(server, "frame_seteventtransparency", grandchild, {},
                        s("ZQ_GraphicsServer_get_item: Handle '" + grandchild + "' not found.\n" +
                          "ZQ_GraphicsServer_frame_seteventtransparency: ZQ_GraphicsServer_get_item(" + grandchild +
                          ") error.\n"));

            // A second main window takes the handle over; deleting the first
            // leaves the second's entry alone.
            QObject *first = nullptr;
            // The first main window's object is fetched before the second one replaces it under
            // the same handle.
            onQtThread([&] { first = qobjectOf(server, "mainwindow"); });
            ok(server, "mainwindow");
            QString second_central = ok(server, "mainwindow_getframe", "mainwindow");
            EXPECT_NE(s(second_central), s(first_central));
            // Deleting the first window removes the entries of its central frame and of the frame
            // made inside it. The 'mainwindow' entry, which now names the second window, stays.
            onQtThread([&] { delete first; });
            EXPECT_EQ(typeOf(server, first_central), -1);
            EXPECT_EQ(typeOf(server, inside), -1);
            EXPECT_EQ(typeOf(server, "mainwindow"), ZQ_GS_MAINWINDOW);
            // Counter trace: frames 0 to 2, central frame 3, 'inside' 4 and the second central
            // frame 5 leave 6 for the next frame, even though 0 to 4 are gone.
            EXPECT_EQ(s(ok(server, "mainwindow_getframe", "mainwindow")), s(second_central));
            // Numbers are not reused.
            EXPECT_EQ(s(ok(server, "frame")), "frame:6");
        });
    });
}

// A main window hands its central frame to every child made on it, so the
// frame is never deleted on its own; and should a script move the frame
// into another window that is then deleted, the commands on the main window
// are refused instead of reaching the destroyed frame.
TEST(ServerWindows, AMainWindowNeverHandsOutADestroyedCentralFrame)
{
    // The longer timeout reaches expectChildPasses as its second argument, at the end of the call.
    ChildOptions options;
    options.timeout_seconds = 30;
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "mainwindow");
            QString central = ok(server, "mainwindow_getframe", "mainwindow");
            ok(server, "show", "mainwindow");
            ok(server, "exec");
            // Deleting a central frame directly is refused. Its entry stays, and
            // mainwindow_getframe still returns it.
            expectError(server, "delete", central, {},
                        s("ZQ_GraphicsServer_delete: " + central +
                          " is the central frame of a main window; delete the window instead.\n"));
            EXPECT_EQ(typeOf(server, central), ZQ_GS_FRAME);
            EXPECT_EQ(s(ok(server, "mainwindow_getframe", "mainwindow")), s(central));
            // A frame, a grid layout and a viewport made on the main window are all placed in its
            // central frame, as the parent checks on the Qt thread confirm.
            QString inside = ok(server, "frame", "mainwindow");
            ok(server, "gridlayout", "mainwindow");
            QString viewport = ok(server, "viewport", "mainwindow");
            onQtThread([&] {
                QWidget *frame = qobject_cast<QWidget *>(qobjectOf(server, central));
                ASSERT_NE(frame, nullptr);
                EXPECT_EQ(qobjectOf(server, inside)->parent(), frame);
                EXPECT_EQ(qobjectOf(server, viewport)->parent(), frame);
            });
            // A frame that is not central is deleted as before.
            ok(server, "delete", inside);
            EXPECT_EQ(typeOf(server, inside), -1);

            // The central frame moved into another window and destroyed
            // with it.
            ok(server, "mainwindow");
            QString moved = ok(server, "mainwindow_getframe", "mainwindow");
            QString other = ok(server, "frame");
            QString grid = ok(server, "gridlayout", other);
            ok(server, "gridlayout_addwidget", grid, {moved, "0", "0", "1", "1"});
            // Deleting that frame destroys the moved central frame with it, so that entry is gone
            // while the main window remains.
            ok(server, "delete", other);
            EXPECT_EQ(typeOf(server, moved), -1);
            // From here on, each command that would reach the central frame is refused instead of
            // touching the destroyed object.
            expectError(server, "mainwindow_getframe", "mainwindow", {},
                        "ZQ_GraphicsServer_mainwindow_getframe: the central frame of mainwindow is gone.\n");
            expectError(server, "frame", "mainwindow", {},
                        "ZQ_GraphicsServer_frame: parent must be another frame or mainwindow or splitter.\n");
            expectError(server, "viewport", "mainwindow", {},
                        "ZQ_GraphicsServer_viewport: parent must be a frame or mainwindow.\n");
            expectError(server, "gridlayout", "mainwindow", {},
                        "ZQ_GraphicsServer_gridlayout: parent must be a frame or mainwindow.\n");
            // The window itself is still shown, resized and deleted.
            ok(server, "show", "mainwindow");
            ok(server, "geometry", "mainwindow", {"200", "100"});
            ok(server, "delete", "mainwindow");
        });
    }, options);
}

// The viewport and item commands of the graphics server, sent from the
// script thread: "viewport", "configure", "itemhide", "itemshow", "hide",
// "show", "totop", "tobottom", "delete", "setlayer", "setlayervisibility",
// "setitemstale", "getviewport" and "update". Plot items are stood in for
// by counting test items registered under the plot-item codes.

#include <QAction>
#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QSplitter>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerItems.h"
#include "ZQLayer.h"
#include "ZQMainWindow.h"
#include "ZQViewport.h"
#include "support_viewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {


// Tests, in a child process per case, the server's viewport and item commands as the script thread
// sends them. Each test starts a server, sends commands by handle and compares the reply's code,
// status, text and message list. It then checks widgets, layers and item counters on the Qt thread
// through onQtThread. The helpers here build the text a failed handle lookup returns, send a
// command and check its reply, register counting items or bare Qt objects under a type code, flush
// posted Qt events and make a shown frame with one viewport. Most tests send "exec" first and
// touch Qt objects only inside onQtThread.
QString lookupError(const char *handler, const QString &handle)
{
    // The first line comes from the lookup and the second from the handler that called it, both
    // ending in a newline. An exact comparison therefore needs the whole text, e.g. handler
    // "ZQ_GraphicsServer_delete" with handle "nosuch".
    return QString("ZQ_GraphicsServer_get_item: Handle '%1' not found.\n%2: ZQ_GraphicsServer_get_item(%1) error.\n")
        .arg(handle, handler);
}

void expectError(ZQ_GraphicsServer *server, const QString &name, const QString &handle, const QStringList &args,
                 const QString &text)
{
    // A refused command is expected to answer rc -1 and status 1, with its message in text and
    // nothing in the list. Each failure message names the command and handle, so a failing case
    // inside a loop can be told apart.
    Reply r = send(server, name, handle, args);
    EXPECT_EQ(r.rc, -1) << s(name) << " " << s(handle);
    EXPECT_EQ(r.status, 1) << s(name) << " " << s(handle);
    EXPECT_EQ(s(r.text), s(text)) << s(name) << " " << s(handle);
    EXPECT_TRUE(r.list.isEmpty());
}

void expectOk(ZQ_GraphicsServer *server, const QString &name, const QString &handle,
              const QStringList &args = QStringList(), const QString &text = QString())
{
    // Success is rc 0, status 0 and an empty list.
    Reply r = send(server, name, handle, args);
    EXPECT_EQ(r.rc, 0) << s(name) << " " << s(handle) << ": " << s(r.text);
    EXPECT_EQ(r.status, 0) << s(name) << " " << s(handle);
    // A null text means the reply echoes the command name, as most commands do. An empty but
    // non-null QString, such as the "" passed for a setlayer that answers nothing, must match
    // empty text exactly.
    EXPECT_EQ(s(r.text), s(text.isNull() ? name : text)) << s(name) << " " << s(handle);
    EXPECT_TRUE(r.list.isEmpty());
}


bool registered(ZQ_GraphicsServer *server, const QString &handle)
{
    int type = -1;
    // Only whether the handle resolves matters here; the type the call fills in is not used.
    bool found = ZQ_GraphicsServer_get_item(server, handle, &type, 0) != nullptr;
    // A failed lookup leaves its message behind; taking the register here keeps that message out
    // of later reply checks.
    takeRegister();
    return found;
}

// A counting item on a viewport, registered under a plot-item code; owned
// by its handle (as items made by a creating command are) unless told.
QString addItem(ZQ_GraphicsServer *server, ZQViewport *viewport, int type, const char *name, CountingItem **made,
                QColor color = QColor(), QRect rect = QRect(), bool owned = true)
{
    // The item is made on the viewport. Which call registers it decides who deletes it: with
    // add_plot_item the handle owns it, so "delete" destroys it. With set_plot_item the caller
    // keeps it, which is why the Delete test frees such items itself at the end.
    CountingItem *item = new CountingItem(viewport, name, color, rect);
    QString handle;
    if (owned)
        EXPECT_EQ(ZQ_GraphicsServer_add_plot_item(server, type, item, handle), 0);
    else
        EXPECT_EQ(ZQ_GraphicsServer_set_plot_item(server, type, item, handle), 0);
    // made may be null when a test needs only the handle.
    if (made) *made = item;
    return handle;
}

// Registers a Qt object of a kind that this build makes no command for.
QString addQt(ZQ_GraphicsServer *server, int type, QObject *object)
{
    QString handle;
    // The type code alone decides how later commands treat the object; e.g. a QGridLayout
    // registered as ZQ_GS_GRIDLAYOUT is refused by hide and update.
    EXPECT_EQ(ZQ_GraphicsServer_set_item(server, type, object, handle), 0);
    return handle;
}

// Delivers what Qt has posted (repaints among them).
void flush()
{
    // Runs on the Qt thread, the thread whose event loop delivers events posted to the widgets.
    onQtThread([] {
        // Three rounds let events posted while earlier ones were handled, such as a repaint queued
        // by a resize, be delivered as well.
        for (int i = 0; i < 3; i++) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    });
}

// A frame with one viewport, shown at a fixed size: the frame and viewport
// handles. The default size is too small for a logo.
std::pair<QString, QString> shownViewport(ZQ_GraphicsServer *server, int width = 100, int height = 50)
{
    // The frame comes first because "viewport" takes its parent's handle.
    QString frame = ok(server, "frame");
    QString viewport = ok(server, "viewport", frame);
    // Resize and show happen on the Qt thread. The flush that follows lets layout and first paint
    // finish before a test looks at pixels or draw counts.
    onQtThread([&] {
        QWidget *w = widgetOf(server, frame);
        w->resize(width, height);
        w->show();
    });
    flush();
    return {frame, viewport};
}

}  // namespace

TEST(ViewportCommands, CreatingViewports)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            // Handles carry a running number from server->item_counter. The first frame takes
            // frame:0, so its viewport is expected as viewport:1.
            QString frame = ok(server, "frame");
            EXPECT_EQ(s(ok(server, "viewport", frame)), "viewport:1");
            ok(server, "mainwindow");
            QString central = ok(server, "mainwindow_getframe", "mainwindow");
            // A main window is accepted as parent too, and extra arguments are ignored. Its
            // number, 3, follows from the items made before it.
            EXPECT_EQ(s(ok(server, "viewport", "mainwindow", {"ignored"})), "viewport:3");
            QString second = ok(server, "viewport", frame);  // a second one in the same frame

            // Both refusals, a parent of the wrong kind and an unknown handle, are checked to use
            // up no handle number.
            int counter = server->item_counter;
            expectError(server, "viewport", "viewport:1", {},
                        "ZQ_GraphicsServer_viewport: parent must be a frame or mainwindow.\n");
            expectError(server, "viewport", "nosuch", {}, lookupError("ZQ_GraphicsServer_viewport", "nosuch"));
            EXPECT_EQ(server->item_counter, counter);  // nothing made

            ok(server, "exec");
            onQtThread([&] {
                ZQViewport *one = viewportOf(server, "viewport:1");
                ZQViewport *three = viewportOf(server, "viewport:3");
                ASSERT_NE(one, nullptr);
                ASSERT_NE(three, nullptr);
                EXPECT_EQ(one->parentWidget(), widgetOf(server, frame));
                EXPECT_EQ(three->parentWidget(), widgetOf(server, central));
                // A frame's viewports go into its grid layout, so both of this frame's are looked
                // for there. server->viewports is expected to hold all three in the order made.
                QGridLayout *grid = qobject_cast<QGridLayout *>(widgetOf(server, frame)->layout());
                ASSERT_NE(grid, nullptr);
                EXPECT_GE(grid->indexOf(one), 0);
                EXPECT_GE(grid->indexOf(viewportOf(server, second)), 0);
                // The logo is expected on by default.
                EXPECT_EQ(one->par.logo, 1);
                EXPECT_EQ(server->viewports,
                          (QList<ZQViewport *>{one, three, viewportOf(server, second)}));
                int type = -1;
                ZQ_GraphicsServer_get_item(server, "viewport:1", &type, 0);
                EXPECT_EQ(type, ZQ_GS_VIEWPORT);
            });
            // "hide" hides the widget but does not drop the viewport from server->viewports.
            expectOk(server, "hide", "viewport:1");
            onQtThread([&] { EXPECT_EQ(server->viewports.size(), 3); });  // hidden ones stay listed
        });
    });
}

// A viewport made and configured by commands, grabbed into an image.
TEST(ViewportCommands, ConfiguredViewportIsDrawnAsConfigured)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame, viewport;
            // 400x300 leaves room for the logo, which is checked near the bottom right below.
            std::tie(frame, viewport) = shownViewport(server, 400, 300);
            // fill_frame paints the margin area and fill paints the plot area inside the margins.
            Reply r = configure(server, viewport,
                                {{"fill_frame", "#0000ff"}, {"fill", "#00ff00"}, {"margin", "40 30 20 10"}});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(s(r.text), "configure");
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, viewport);
                QImage image = render(vp);
                // Probes mask off alpha. (5,5) lies in the margin and (200,150) in the middle; x
                // 39 is still margin while x 369 is already plot area, pinning where the margin
                // values put the two edges.
                EXPECT_EQ(image.pixel(5, 5) & 0xffffff, 0x0000ffu);
                EXPECT_EQ(image.pixel(200, 150) & 0xffffff, 0x00ff00u);
                EXPECT_EQ(image.pixel(39, 150) & 0xffffff, 0x0000ffu);
                EXPECT_EQ(image.pixel(369, 200) & 0xffffff, 0x00ff00u);
                ASSERT_NE(vp->par.logo_item, nullptr);
                EXPECT_NE(image.pixel(315, 280), image.pixel(300, 280));  // the logo's first opaque column
            });
            // The viewport's own entry hidden: its fills are not painted,
            // the widget stays shown.
            expectOk(server, "itemhide", viewport);
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, viewport);
                EXPECT_TRUE(vp->isVisible());
                // visible is the item flag that itemhide clears, separate from the widget's own
                // isVisible.
                EXPECT_EQ(vp->visible, 0);
                QImage image = render(vp);
                EXPECT_NE(image.pixel(200, 150) & 0xffffff, 0x00ff00u);
            });
            // Shown again so the viewport ends the test as configured.
            expectOk(server, "itemshow", viewport);
        });
    });
}

TEST(ViewportCommands, Configure)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            QString item, grid, action;
            CountingItem *counting = nullptr;
            onQtThread([&] {
                // A counting axes item serves as a plot item with settings of its own. The layout
                // and action are registered but have nothing to configure.
                item = addItem(server, viewportOf(server, viewport), ZQ_GS_AXES, "axes", &counting);
                grid = addQt(server, ZQ_GS_GRIDLAYOUT, new QGridLayout());
                action = addQt(server, ZQ_GS_ACTION, new QAction("act", nullptr));
            });
            ZqViewport *par = nullptr;
            // The par address is taken once and read later on the Qt thread. It stays valid
            // because the viewport lives for the whole test.
            onQtThread([&] { par = &viewportOf(server, viewport)->par; });

            // An empty value such as xleft "" is accepted alongside the log mode.
            Reply r = configure(server, viewport, {{"mleft", "10"}, {"xmode", "log"}, {"xleft", ""}});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(s(r.text), "configure");
            onQtThread([&] {
                EXPECT_EQ(par->mleft, 10);
                EXPECT_EQ(par->xmode, ZQ_AXIS_LOG);
            });
            // An empty pair list is a successful no-op.
            EXPECT_EQ(configure(server, viewport, {}).status, 0);

            // The second of three pairs fails: the third is not tried, and
            // the first is put back (a refused configure changes nothing).
            r = configure(server, viewport, {{"mleft", "5"}, {"map", "bogus"}, {"mright", "7"}});
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(r.status, 1);
            // One line per level, innermost parser first, ending with the server's line that names
            // the handle.
            EXPECT_EQ(s(r.text), "viewport_parse_tran: illegal value for map: 'bogus'\n"
                                 "viewport_parse_tran: the maps are none, edp, globe, merc and geog.\n"
                                 "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for map.\n"
                                 "ZUConfigure::configureVarargs: ZU_ParseConfigValue() error for parameter.\n"
                                 "ZUConfigure::configure: ZU_ConfigureVarargs() error.\n"
                                 "ZQ_GraphicsServer_configure: configure(" + s(viewport) + ") error.\n");
            onQtThread([&] {
                // mleft is back at 10, not 5, and mright never got 7.
                EXPECT_EQ(par->mleft, 10);
                EXPECT_EQ(par->mright, 0);
                EXPECT_EQ(par->map, ZQ_MAP_NONE);
            });

            // The pairs of one call make one change of the view: judged by
            // the view they leave, kept or refused as a whole.
            struct ViewCase {
                std::vector<std::pair<const char *, const char *>> pairs;
                int status;
                double left, right;
            };
            // E.g. -1e300..1e300 and a lone xleft -1e20 against xright 10 are refused. -1e29..1e29
            // and a span of 1e-30 near 1e-20 are kept. An unparsable 1e400 or a bad map refuses
            // the whole call, so xleft 3 or 4 in it is not kept either.
            const ViewCase views[] = {
                {{{"xleft", "-1e300"}, {"xright", "1e300"}}, 1, 0, 10},
                {{{"xleft", "-1e29"}, {"xright", "1e29"}}, 0, -1e29, 1e29},
                {{{"xleft", "-1e20"}}, 1, 0, 10},
                {{{"xleft", "1e-20"}, {"xright", "1.0000000001e-20"}}, 0, 1e-20, 1.0000000001e-20},
                {{{"xleft", "3"}, {"xright", "1e400"}}, 1, 0, 10},
                {{{"xleft", "4"}, {"map", "bogus"}}, 1, 0, 10},
            };
            for (const ViewCase &c : views) {
                SCOPED_TRACE(c.pairs.front().first + std::string(" ") + c.pairs.front().second);
                // Every case starts from a linear 0..10 axis, so a refusal shows as those two
                // values unchanged.
                EXPECT_EQ(configure(server, viewport, {{"xmode", "lin"}, {"xleft", "0"}, {"xright", "10"}}).status, 0);
                r = configure(server, viewport, c.pairs);
                EXPECT_EQ(r.status, c.status) << s(r.text);
                onQtThread([&] {
                    EXPECT_EQ(par->xleft, c.left);
                    EXPECT_EQ(par->xright, c.right);
                    // map stays none in every case, including the one that mixes a bad map with a
                    // good xleft.
                    EXPECT_EQ(par->map, ZQ_MAP_NONE);
                });
            }
            // Back to log mode with empty limits before the next checks.
            EXPECT_EQ(configure(server, viewport, {{"xmode", "log"}, {"xleft", ""}, {"xright", ""}}).status, 0);

            // A read-only key is refused; the server goes on.
            r = configure(server, viewport, {{"display_width", "300"}});
            EXPECT_EQ(r.status, 1);
            // Only the start of the text is compared; further lines follow from the callers of the
            // parser. display_height is reported by the same parser.
            EXPECT_EQ(s(r.text).rfind("viewport_parse_displaywidth: display_width is read only.\n", 0), 0u) << s(r.text);
            r = configure(server, viewport, {{"display_height", "1"}});
            EXPECT_EQ(s(r.text).rfind("viewport_parse_displaywidth: display_height is read only.\n", 0), 0u) << s(r.text);
            // A later command still gets an answer, so a refusal does not stop the server.
            EXPECT_EQ(s(ok(server, "frame", frame)).substr(0, 6), "frame:");

            // A key no table knows: success, and its message comes back
            // with the reply, one a line, rather than stay queued where no
            // later call would show it.
            r = configure(server, viewport, {{"nosuchkey", "1"}, {"mtop", "3"}, {"nosuch2", "2"}});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(s(r.text), "configure");
            // Unknown keys do not stop the known mtop between them. Each unknown key gives one
            // list entry, joined here with "|", and nothing is left in r.queued.
            EXPECT_EQ(s(r.list.join("|")), "ZUConfigure::configureVarargs: Input parameter nosuchkey not in config specs.|"
                                           "ZUConfigure::configureVarargs: Input parameter nosuch2 not in config specs.");
            EXPECT_EQ(s(r.queued), "");
            onQtThread([&] { EXPECT_EQ(par->mtop, 3); });
            // All keys known: an empty list.
            r = configure(server, viewport, {{"mtop", "4"}});
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.list.isEmpty());

            // A plot item's own settings.
            r = configure(server, item, {{"count_width", "4"}});
            EXPECT_EQ(r.status, 0);
            onQtThread([&] { EXPECT_EQ(counting->par.count_width, 4); });
            r = configure(server, item, {{"count_width", "4x"}});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(s(r.text).find("ZQ_GraphicsServer_configure: configure(" + s(item) + ") error.\n"),
                      std::string::npos);

            // Widgets and layouts are refused; actions and the main window
            // have nothing to configure.
            r = configure(server, frame, {{"mleft", "1"}});
            // A frame or a layout is refused with its kind named. An action or the main window
            // answers success with nothing to change.
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_configure: frame object not a zqplot item.\n");
            r = configure(server, grid, {{"mleft", "1"}});
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_configure: gridlayout object not a zqplot item.\n");
            r = configure(server, action, {{"mleft", "1"}});
            EXPECT_EQ(r.status, 0);
            ok(server, "mainwindow");
            r = configure(server, "mainwindow", {{"mleft", "1"}});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(s(r.text), "configure");
            r = configure(server, "nosuch", {{"mleft", "1"}});
            EXPECT_EQ(s(r.text), s(lookupError("ZQ_GraphicsServer_configure", "nosuch")));
        });
    });
}

TEST(ViewportCommands, VisibilityAndStacking)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame, viewport;
            std::tie(frame, viewport) = shownViewport(server);
            QString text, popup, axes, grid, form, action;
            CountingItem *t = nullptr, *a = nullptr;
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, viewport);
                // text gets a red 20x20 rectangle; draws counts its paint calls.
                text = addItem(server, vp, ZQ_GS_TEXT, "text", &t, Qt::red, QRect(0, 0, 20, 20));
                popup = addItem(server, vp, ZQ_GS_TEXTPOPUP, "popup", nullptr);
                axes = addItem(server, vp, ZQ_GS_AXES, "axes", &a);
                grid = addQt(server, ZQ_GS_GRIDLAYOUT, new QGridLayout());
                form = addQt(server, ZQ_GS_FORMLAYOUT, new QFormLayout());
                action = addQt(server, ZQ_GS_ACTION, new QAction("act", nullptr));
            });
            ok(server, "mainwindow");

            // itemhide / itemshow: the item's visible flag; the next paint
            // leaves a hidden item out.
            expectOk(server, "itemhide", text, {"extra", "args"});
            onQtThread([&] {
                EXPECT_EQ(t->visible, 0);
                // A render while hidden must add no draw; after itemshow, exactly one.
                int before = t->draws;
                render(viewportOf(server, viewport));
                EXPECT_EQ(t->draws, before);
            });
            expectOk(server, "itemshow", text);
            onQtThread([&] {
                EXPECT_EQ(t->visible, 1);
                int before = t->draws;
                render(viewportOf(server, viewport));
                EXPECT_EQ(t->draws, before + 1);
            });
            expectError(server, "itemhide", frame, {}, "ZQ_GraphicsServer_itemhide: frame object not a zqplot item.\n");
            expectError(server, "itemshow", grid, {},
                        "ZQ_GraphicsServer_itemshow: gridlayout object not a zqplot item.\n");
            // The main window and an action take itemhide as a no-op, while frames and layouts are
            // refused.
            expectOk(server, "itemhide", "mainwindow");
            expectOk(server, "itemhide", action);
            expectError(server, "itemhide", "nosuch", {}, lookupError("ZQ_GraphicsServer_itemhide", "nosuch"));
            EXPECT_EQ(s(takeRegister()), "");  // the error reply took the register

            // hide / show: widgets only.
            expectOk(server, "hide", viewport);
            onQtThread([&] { EXPECT_FALSE(viewportOf(server, viewport)->isVisible()); });
            expectOk(server, "show", viewport);
            onQtThread([&] { EXPECT_TRUE(viewportOf(server, viewport)->isVisible()); });
            // Plot items are refused by hide and show, with the item's class named and
            // itemhide/itemshow suggested. Layouts and actions are refused as not hideable.
            expectError(server, "hide", text, {}, "ZQ_GraphicsServer_hide: Need to use itemhide for ZQText item.\n");
            expectError(server, "show", popup, {},
                        "ZQ_GraphicsServer_show: Need to use itemshow for ZQTextpopup item.\n");
            expectError(server, "hide", axes, {}, "ZQ_GraphicsServer_hide: Need to use itemhide for ZQAxes item.\n");
            expectError(server, "hide", grid, {}, "ZQ_GraphicsServer_hide: cannot hide gridlayout object.\n");
            expectError(server, "show", form, {}, "ZQ_GraphicsServer_show: cannot show formlayout object.\n");
            expectError(server, "hide", action, {}, "ZQ_GraphicsServer_hide: cannot hide action object.\n");
            // A frame is a widget, so hide and show work on it.
            expectOk(server, "hide", frame);
            onQtThread([&] { EXPECT_FALSE(widgetOf(server, frame)->isVisible()); });
            expectOk(server, "show", frame);

            // totop / tobottom: display-list order of a plot item, sibling
            // order of a widget.
            auto order = [&] {
                std::vector<std::string> names;
                onQtThread([&] { names = listNames(viewportOf(server, viewport)); });
                return names;
            };
            // totop moves text to the end; sent again, it leaves the order as it is.
            expectOk(server, "totop", text);
            EXPECT_EQ(order(), (std::vector<std::string>{"vp0000", "popup", "axes", "text"}));
            expectOk(server, "totop", text);  // already last
            EXPECT_EQ(order(), (std::vector<std::string>{"vp0000", "popup", "axes", "text"}));
            // tobottom puts axes first, ahead even of the viewport's own entry.
            expectOk(server, "tobottom", axes);
            EXPECT_EQ(order(), (std::vector<std::string>{"axes", "vp0000", "popup", "text"}));
            // A second frame inside the first, made after the viewport, so it starts later in the
            // children list.
            QString sibling = ok(server, "frame", frame);
            // Widget stacking shows as the position in the parent's children list. totop moves a
            // widget to a later index than its sibling, tobottom to an earlier one.
            auto siblings = [&] {
                std::pair<int, int> at;
                onQtThread([&] {
                    QObjectList children = widgetOf(server, frame)->children();
                    at = {children.indexOf(viewportOf(server, viewport)), children.indexOf(widgetOf(server, sibling))};
                });
                return at;
            };
            EXPECT_LT(siblings().first, siblings().second);
            expectOk(server, "tobottom", sibling);
            EXPECT_GT(siblings().first, siblings().second);
            expectOk(server, "totop", sibling);
            EXPECT_LT(siblings().first, siblings().second);
            expectOk(server, "totop", viewport);
            EXPECT_GT(siblings().first, siblings().second);
            expectOk(server, "tobottom", viewport);
            EXPECT_LT(siblings().first, siblings().second);
            // Layouts and actions cannot be moved.
            expectError(server, "totop", grid, {}, "ZQ_GraphicsServer_totop: cannot move gridlayout object.\n");
            expectError(server, "tobottom", action, {}, "ZQ_GraphicsServer_tobottom: cannot move action object.\n");
            expectError(server, "tobottom", "nosuch", {}, lookupError("ZQ_GraphicsServer_tobottom", "nosuch"));
        });
    });
}

TEST(ViewportCommands, Delete)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame, viewport;
            std::tie(frame, viewport) = shownViewport(server);
            QString owned, kept, grid, action, other_frame, other_viewport, inner_item, inner_free;
            CountingItem *o = nullptr, *k = nullptr, *free_item = nullptr;
            int destroyed = 0;
            onQtThread([&] {
                // A baseline for the destroyed count, since CountingItems may already have been
                // destroyed earlier in this process.
                destroyed = CountingItem::destroyed;
                ZQViewport *vp = viewportOf(server, viewport);
                // owned is registered with add_plot_item, kept with set_plot_item.
                owned = addItem(server, vp, ZQ_GS_POLYLINE, "owned", &o, Qt::red, QRect(0, 0, 20, 20));
                kept = addItem(server, vp, ZQ_GS_TASKBAR, "kept", &k, QColor(), QRect(), false);
                grid = addQt(server, ZQ_GS_GRIDLAYOUT, new QGridLayout());
                action = addQt(server, ZQ_GS_ACTION, new QAction("act", nullptr));
            });

            // A plot item the script owns is destroyed: it is drawn no more.
            expectOk(server, "delete", owned, {"ignored"});
            onQtThread([&] {
                EXPECT_EQ(CountingItem::destroyed, destroyed + 1);
                ZQViewport *vp = viewportOf(server, viewport);
                EXPECT_EQ(listNames(vp), (std::vector<std::string>{"vp0000", "kept"}));
                QImage image = render(vp);
                EXPECT_NE(image.pixel(5, 5) & 0xffffff, 0xff0000u);
            });
            // The handle went with the item, so a second delete and setitemstale both fail the
            // lookup.
            expectError(server, "delete", owned, {}, lookupError("ZQ_GraphicsServer_delete", owned));
            expectError(server, "setitemstale", owned, {}, lookupError("ZQ_GraphicsServer_setitemstale", owned));

            // One that another object owns only leaves its viewport.
            expectOk(server, "delete", kept);
            // kept survives but no longer belongs to the viewport, and its handle is unregistered.
            onQtThread([&] {
                EXPECT_TRUE(ZQViewportItem::isAlive(k));
                EXPECT_FALSE(viewportOf(server, viewport)->holdsItem(k));
            });
            EXPECT_FALSE(registered(server, kept));

            // Layouts and actions can be deleted, though they cannot be hidden or moved.
            expectOk(server, "delete", grid);
            expectOk(server, "delete", action);
            EXPECT_FALSE(registered(server, action));

            // A viewport that goes takes its items' handles along; owned
            // items go with it, the others stay without a viewport.
            other_frame = ok(server, "frame");
            other_viewport = ok(server, "viewport", other_frame);
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, other_viewport);
                inner_item = addItem(server, vp, ZQ_GS_TEXT, "inner", nullptr);
                inner_free = addItem(server, vp, ZQ_GS_MAP, "free", &free_item, QColor(), QRect(), false);
                // free_item is put in layer L directly and inner_item by command. The answer
                // L:vp0001 shows that the full name carries this second viewport's name.
                free_item->setLayer("L");
                destroyed = CountingItem::destroyed;
            });
            expectOk(server, "setlayer", inner_item, {"L"}, "L:vp0001");
            // Only the owned inner item is destroyed (destroyed + 1). The free one is left with no
            // viewport, layer L:vp0001 disappears and server->viewports keeps just the first
            // viewport.
            expectOk(server, "delete", other_viewport);
            onQtThread([&] {
                EXPECT_EQ(CountingItem::destroyed, destroyed + 1);
                EXPECT_TRUE(ZQViewportItem::isAlive(free_item));
                EXPECT_EQ(free_item->getViewportParent(), nullptr);
                EXPECT_EQ(ZQLayer::getLayer("L:vp0001"), nullptr);
                EXPECT_EQ(server->viewports, (QList<ZQViewport *>{viewportOf(server, viewport)}));
            });
            // Each of the three handles is gone: a lookup, getviewport and update all answer with
            // the lookup error.
            for (const QString &gone : {inner_item, inner_free, other_viewport}) {
                EXPECT_FALSE(registered(server, gone)) << s(gone);
                expectError(server, "getviewport", gone, {}, lookupError("ZQ_GraphicsServer_getviewport", gone));
                expectError(server, "update", gone, {}, lookupError("ZQ_GraphicsServer_update", gone));
            }

            // A frame that goes takes its viewport and that one's items.
            QString item;
            onQtThread([&] { item = addItem(server, viewportOf(server, viewport), ZQ_GS_AXES, "last", nullptr); });
            // Deleting the frame unregisters its viewport and the axes added just before, and
            // empties server->viewports.
            expectOk(server, "delete", frame);
            EXPECT_FALSE(registered(server, viewport));
            EXPECT_FALSE(registered(server, item));
            onQtThread([&] { EXPECT_TRUE(server->viewports.isEmpty()); });
            ok(server, "mainwindow");
            expectOk(server, "delete", "mainwindow");
            EXPECT_FALSE(registered(server, "mainwindow"));
            // The two items registered without ownership outlived every delete, so the test frees
            // them itself on the Qt thread.
            onQtThread([&] { delete free_item; delete k; });
        });
    });
}

TEST(ViewportCommands, Layers)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame, viewport;
            std::tie(frame, viewport) = shownViewport(server);
            QString axes, other;
            CountingItem *a = nullptr, *o = nullptr;
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, viewport);
                // Called directly, with a NULL-ended varargs list. The white fill makes a hidden
                // layer show as white at (5,5).
                vp->configure("fill_frame", "white", (char *)NULL);
                axes = addItem(server, vp, ZQ_GS_AXES, "axes", &a, Qt::red, QRect(0, 0, 20, 20));
                other = addItem(server, vp, ZQ_GS_POLYPOINT, "other", &o, Qt::blue, QRect(30, 0, 20, 20));
            });

            // A plain name is answered in full, grid becoming grid:vp0000. Setting the layer the
            // item is already in answers empty, as does the empty name. A name with a colon,
            // top:x, comes back as given.
            expectOk(server, "setlayer", axes, {"grid"}, "grid:vp0000");
            expectOk(server, "setlayer", axes, {"grid"}, "");
            expectOk(server, "setlayer", other, {"grid"}, "grid:vp0000");
            expectOk(server, "setlayer", other, {""}, "");
            expectOk(server, "setlayer", other, {"top:x"}, "top:x");
            // The viewport itself can be put in a layer and taken out again.
            expectOk(server, "setlayer", viewport, {"bg"}, "bg:vp0000");
            expectOk(server, "setlayer", viewport, {""}, "");
            // Exactly one argument is needed; none and two are both refused.
            expectError(server, "setlayer", axes, {}, "ZQ_GraphicsServer_setlayer: setlayer needs 1 arguments.\n");
            expectError(server, "setlayer", axes, {"a", "b"},
                        "ZQ_GraphicsServer_setlayer: setlayer needs 1 arguments.\n");
            expectError(server, "setlayer", "nosuch", {}, lookupError("ZQ_GraphicsServer_setlayer", "nosuch"));
            expectError(server, "setlayer", frame, {"grid"},
                        "ZQ_GraphicsServer_setlayer: frame object not a zqplot item.\n");
            // Shown by its start and its length, as every long value is.
            QString long_name(600, QChar('n'));
            // The name appears cut to its first 200 characters, followed by its length of 600
            // bytes; the stated limit is 511 bytes.
            expectError(server, "setlayer", axes, {long_name},
                        "ZQ_GraphicsServer_setlayer: full layer name of '" + QString(200, QChar('n')) +
                            "... (600 bytes)' is longer than 511 bytes.\n");

            // Caching, staleness and visibility seen through commands.
            auto draws = [&] {
                int n = 0;
                onQtThread([&] {
                    QImage image = render(viewportOf(server, viewport));
                    EXPECT_EQ(image.pixel(5, 5) & 0xffffff, 0xff0000u);
                    n = a->draws;
                });
                return n;
            };
            int first = draws();
            // A second render with nothing stale adds no draw.
            EXPECT_EQ(draws(), first);
            // setitemstale makes the next render draw the axes once more.
            expectOk(server, "setitemstale", axes);
            EXPECT_EQ(draws(), first + 1);
            expectOk(server, "setitemstale", viewport);  // in no layer: nothing
            EXPECT_EQ(draws(), first + 1);

            // With grid hidden, (5,5) shows the white fill instead of red.
            expectOk(server, "setlayervisibility", "grid:vp0000", {"0"});
            onQtThread([&] {
                QImage image = render(viewportOf(server, viewport));
                EXPECT_EQ(image.pixel(5, 5) & 0xffffff, 0xffffffu);
            });
            expectOk(server, "setlayervisibility", "grid:vp0000", {"1"});
            EXPECT_EQ(draws(), first + 3);  // it kept drawing while hidden, then once more
            // A name that names no layer (a viewport's handle where
            // setlayer answered its name): success, nothing changed, and
            // the reply says so for the caller to pass on.
            for (const QString &name : {QString("nosuch:layer"), "grid:" + viewport, QString("grid")}) {
                Reply none = send(server, "setlayervisibility", name, {"0"});
                EXPECT_EQ(none.status, 0) << s(name);
                // The note comes back in the list with status 0, not as an error, and the draw
                // count stays at first + 3 after the loop.
                EXPECT_EQ(s(none.list.join("|")), "ZQ_GraphicsServer_setlayervisibility: no layer is named '" + s(name) +
                                                      "'; nothing changed (a layer's name is the one setlayer "
                                                      "answered).");
            }
            EXPECT_EQ(draws(), first + 3);
            expectError(server, "setlayervisibility", "grid:vp0000", {},
                        "ZQ_GraphicsServer_setlayervisibility: setlayervisibility needs 1 arguments.\n");
            // The visibility must be an integer: "0.5" and "off" are both refused.
            expectError(server, "setlayervisibility", "grid:vp0000", {"0.5"},
                        "ZQ_GraphicsServer_setlayervisibility: visibility conversion error '0.5'.\n");
            expectError(server, "setlayervisibility", "grid:vp0000", {"off"},
                        "ZQ_GraphicsServer_setlayervisibility: visibility conversion error 'off'.\n");

            expectError(server, "setitemstale", frame, {},
                        "ZQ_GraphicsServer_setitemstale: frame object not a zqplot item.\n");
            ok(server, "mainwindow");
            // The main window takes setitemstale as a no-op while a frame is refused.
            expectOk(server, "setitemstale", "mainwindow");
            expectError(server, "setitemstale", "nosuch", {}, lookupError("ZQ_GraphicsServer_setitemstale", "nosuch"));
        });
    });
}

TEST(ViewportCommands, GetviewportAndUpdate)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame, viewport;
            std::tie(frame, viewport) = shownViewport(server);
            QString axes, grid, form, splitter, action, button_like, loose_item;
            CountingItem *a = nullptr;
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, viewport);
                axes = addItem(server, vp, ZQ_GS_AXES, "axes", &a);
                grid = addQt(server, ZQ_GS_GRIDLAYOUT, new QGridLayout());
                form = addQt(server, ZQ_GS_FORMLAYOUT, new QFormLayout());
                // The splitter is parented to the frame, yet getviewport finds no viewport for it.
                splitter = addQt(server, ZQ_GS_SPLITTER, new QSplitter(widgetOf(server, frame)));
                action = addQt(server, ZQ_GS_ACTION, new QAction("act", nullptr));
                // A viewport made inside another object has no handle.
                ZQViewport *unnamed = new ZQViewport(widgetOf(server, frame), 0, 0);
                // loose is registered with a handle although its viewport has none.
                loose_item = addItem(server, unnamed, ZQ_GS_TEXT, "loose", nullptr);
            });
            ok(server, "mainwindow");

            // On a viewport getviewport answers its own handle; on a plot item, its viewport's
            // handle.
            expectOk(server, "getviewport", viewport, {}, viewport);
            expectOk(server, "getviewport", axes, {}, viewport);
            // For the unnamed viewport a handle is made on first request, and the same one is
            // returned on the next.
            QString made = ok(server, "getviewport", loose_item);
            EXPECT_EQ(s(made).substr(0, 9), "viewport:");
            EXPECT_EQ(s(ok(server, "getviewport", loose_item)), s(made));
            expectError(server, "getviewport", axes, {"x"},
                        "ZQ_GraphicsServer_getviewport: getviewport needs 0 arguments.\n");
            // A frame and a grid layout are refused with their kind named; the form layout,
            // splitter, action and main window get "Cannot find viewport".
            expectError(server, "getviewport", frame, {},
                        "ZQ_GraphicsServer_getviewport: frame object has no viewport.\n");
            expectError(server, "getviewport", grid, {},
                        "ZQ_GraphicsServer_getviewport: gridlayout object has no viewport.\n");
            for (const QString &h : {form, splitter, action, QString("mainwindow")})
                expectError(server, "getviewport", h, {}, "ZQ_GraphicsServer_getviewport: Cannot find viewport.\n");
            // An unknown handle is reported even though the argument count is also wrong.
            expectError(server, "getviewport", "nosuch", {"x"}, lookupError("ZQ_GraphicsServer_getviewport", "nosuch"));

            // "update" on a plot item repaints its whole viewport.
            flush();
            int before = 0, after_flush = 0, after_update = 0;
            onQtThread([&] { before = a->draws; });
            flush();
            onQtThread([&] { after_flush = a->draws; });
            EXPECT_EQ(after_flush, before);
            expectOk(server, "update", axes);
            flush();
            onQtThread([&] { after_update = a->draws; });
            EXPECT_GT(after_update, after_flush);
            // update is accepted on a viewport, frame, splitter, action and main window, but
            // refused on layouts.
            expectOk(server, "update", viewport);
            expectOk(server, "update", frame);
            expectOk(server, "update", splitter);
            expectOk(server, "update", action);
            expectOk(server, "update", "mainwindow");
            expectError(server, "update", grid, {}, "ZQ_GraphicsServer_update: cannot update gridlayout object.\n");
            expectError(server, "update", form, {}, "ZQ_GraphicsServer_update: cannot update formlayout object.\n");
            expectError(server, "update", "nosuch", {}, lookupError("ZQ_GraphicsServer_update", "nosuch"));
        });
    });
}

// With ZQPLOT_DEBUG the creation is traced through Qt's debug stream, and
// the viewport, which copies the switch at construction, traces its paint
// passes on standard output.
TEST(ViewportCommands, DebugTraces)
{
    ChildOptions options;
    // The child's standard output and error are collected into r.out and r.err for the searches
    // below.
    options.capture = true;
    // The child gets ZQPLOT_DEBUG in its environment; par.debug being 1 below shows the viewport
    // picked it up.
    options.env.push_back({"ZQPLOT_DEBUG", "", false});
    ChildResult r = inChild(
        [] {
            runServer([](ZQ_GraphicsServer *server) {
                ok(server, "exec");
                auto made = shownViewport(server);
                onQtThread([&] {
                    ZQViewport *vp = viewportOf(server, made.second);
                    EXPECT_EQ(vp->par.debug, 1);
                    render(vp);
                });
            });
        },
        options);
    EXPECT_TRUE(r.passed()) << r.out << r.err;
    // The creation trace names the new handle and its parent frame. The paint trace names the
    // viewport's own entry and its size, 100x50 from shownViewport's default.
    EXPECT_NE(r.err.find("Debug: viewport:1 = new ZQViewport(frame:0) ("), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Drawing ZQViewport: vp0000 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 100x50\n"), std::string::npos) << r.out;
}

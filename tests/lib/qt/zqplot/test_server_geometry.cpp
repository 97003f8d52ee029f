// Geometry and screen commands, checked against what Qt itself reports.

#include <QAction>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQGraphicsServer.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {


// Looks the handle up and returns its QWidget, or nullptr when the handle is unknown or its item
// is no QWidget (qobject_cast gives nullptr then); every caller here runs it inside onQtThread.
QWidget *widget(ZQ_GraphicsServer *server, const QString &handle)
{
    int type = -1;
    // The type the lookup fills in is what tells ZQ_GraphicsServer_item_qobject how to read the
    // untyped item pointer.
    void *item = ZQ_GraphicsServer_get_item(server, handle, &type, 0);
    return item ? qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item)) : nullptr;
}

// toInt gives 0 for an entry that is no integer, so a malformed reply shows up as a wrong number
// in the comparison rather than as an error of its own.
std::vector<int> numbers(const QStringList &list)
{
    std::vector<int> out;
    for (const QString &n : list) out.push_back(n.toInt());
    return out;
}

// Sends "getgeometry" and checks that it succeeded and echoed its name; the six numbers are the
// corner on the screen (x, y), the place in the parent (x, y), then width and height.
std::vector<int> getgeometry(ZQ_GraphicsServer *server, const QString &handle)
{
    Reply r = send(server, "getgeometry", handle);
    EXPECT_EQ(r.rc, 0) << s(r.text);
    EXPECT_EQ(s(r.text), "getgeometry");
    return numbers(r.list);
}

// What Qt says of a widget, in the order of the "getgeometry" reply.
std::vector<int> qtGeometry(ZQ_GraphicsServer *server, const QString &handle)
{
    std::vector<int> out;
    onQtThread([&] {
        QWidget *w = widget(server, handle);
        QRect g = w->geometry();
        // A top-level window has no parent, so its own top-left already is its screen position; a
        // child's top-left is mapped through its parent, e.g. a child at 10,20 in a window at
        // 100,120 gives 110,140.
        QPoint global = w->parentWidget() ? w->parentWidget()->mapToGlobal(g.topLeft()) : g.topLeft();
        // Built in the same order as the "getgeometry" reply so the two vectors can be compared
        // whole.
        out = {global.x(), global.y(), g.x(), g.y(), g.width(), g.height()};
    });
    return out;
}

}  // namespace

TEST(ServerGeometry, PlaceResizeAndReport)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString top = ok(server, "frame");
            QString child = ok(server, "frame", top);
            // Four arguments set place and size; two arguments, as for the child below, set only
            // the size, and "position" then places it.
            EXPECT_EQ(s(ok(server, "geometry", top, {"100", "120", "300", "200"})), "geometry");
            EXPECT_EQ(s(ok(server, "geometry", child, {"50", "40"})), "geometry");
            EXPECT_EQ(s(ok(server, "position", child, {"10", "20"})), "position");

            // A window's own position already is on the screen.
            EXPECT_EQ(getgeometry(server, top), (std::vector<int>{100, 120, 100, 120, 300, 200}));
            // The child's screen corner is the window's 100,120 plus its own 10,20, giving
            // 110,140.
            std::vector<int> inner = getgeometry(server, child);
            // A widget inside a window: its corner on the screen, then its
            // place in the window.
            EXPECT_EQ(inner, (std::vector<int>{110, 140, 10, 20, 50, 40}));

            ok(server, "exec");
            // Before "exec" the replies are checked against fixed numbers; after it they are
            // compared with what Qt itself reports for the same widgets.
            EXPECT_EQ(getgeometry(server, top), qtGeometry(server, top));
            EXPECT_EQ(getgeometry(server, child), qtGeometry(server, child));

            // A fixed size without a place keeps the place; with one it moves.
            EXPECT_EQ(s(ok(server, "geometry_fixed", child, {"70", "30"})), "geometry_fixed");
            // Index 2 is the x within the parent: a two-argument fixed size leaves it at 10.
            EXPECT_EQ(getgeometry(server, child)[2], 10);
            EXPECT_EQ(s(ok(server, "geometry_fixed", child, {"5", "6", "80", "40"})), "geometry_fixed");
            QSize min, max;
            onQtThread([&] {
                min = widget(server, child)->minimumSize();
                max = widget(server, child)->maximumSize();
            });
            // Minimum and maximum both equal to the size asked for is what makes the size fixed.
            EXPECT_EQ(min, QSize(80, 40));
            EXPECT_EQ(max, QSize(80, 40));
            // A fixed size holds against a later resize.
            ok(server, "geometry", child, {"200", "200"});
            std::vector<int> fixed = getgeometry(server, child);
            // Only the entries from index 2 on are given as numbers, since the screen corner
            // depends on the parent's place (here 105,126); the whole vector is still checked
            // against Qt on the next line.
            EXPECT_EQ(std::vector<int>(fixed.begin() + 2, fixed.end()), (std::vector<int>{5, 6, 80, 40}));
            EXPECT_EQ(fixed, qtGeometry(server, child));
        });
    });
}

// Every refused command must fail with rc -1, status 1, its exact message and an empty list, and
// the window must keep 1,2 and 30x40 after each one.
TEST(ServerGeometry, RefusedCommandsLeaveTheWidgetAlone)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString top = ok(server, "frame");
            ok(server, "geometry", top, {"1", "2", "30", "40"});
            ok(server, "exec");
            // Items that are no widgets: an action and a plot item's code.
            QString action, item;
            // Static so that the address registered as an axes item stays valid for as long as the
            // server holds it; it is no QObject, so widget commands on it are refused.
            static int not_a_widget;
            onQtThread([&] {
                // The action is parented to the window, so Qt deletes it along with the window.
                ZQ_GraphicsServer_set_item(server, ZQ_GS_ACTION, new QAction(widget(server, top)), action);
                ZQ_GraphicsServer_set_item(server, ZQ_GS_AXES, &not_a_widget, item);
            });
            struct Case {
                const char *name;
                QString handle;
                QStringList args;
                std::string text;
            };
            // The texts are compared character for character with the reply, so each must match
            // the server's message exactly as it is written.
            const Case cases[] = {
                {"position", top, {"5"}, "ZQ_GraphicsServer_position: position command must have 2.\n"},
                {"position", top, {"5", "6", "7"}, "ZQ_GraphicsServer_position: position command must have 2.\n"},
                {"position", top, {"5", "down"}, "ZQ_GraphicsServer_position: gemeometry conversion error 'down'.\n"},
                {"geometry", top, {"5", "6", "7"},
                 "ZQ_GraphicsServer_geometry: geometry command must have 2 or 4 arguments.\n"},
                {"geometry", top, {"5", "6", "wide", "7"},
                 "ZQ_GraphicsServer_geometry: gemeometry conversion error 'wide'.\n"},
                {"geometry_fixed", top, {},
                 "ZQ_GraphicsServer_fixed_geometry: geometry command must have 2 or 4 arguments.\n"},
                {"geometry_fixed", top, {"2.5", "6"},
                 "ZQ_GraphicsServer_fixed_geometry: gemeometry conversion error '2.5'.\n"},
                {"getgeometry", "frame:77", {},
                 "ZQ_GraphicsServer_get_item: Handle 'frame:77' not found.\n"
                 "ZQ_GraphicsServer_getgeometry: ZQ_GraphicsServer_get_item(frame:77) error.\n"},
                {"geometry_fixed", "frame:77", {"1", "2"},
                 "ZQ_GraphicsServer_get_item: Handle 'frame:77' not found.\n"
                 "ZQ_GraphicsServer_fixed_geometry: ZQ_GraphicsServer_get_item(frame:77) error.\n"},
                {"getgeometry", action, {}, "ZQ_GraphicsServer_getgeometry: item must be a widget.\n"},
                {"position", item, {"1", "2"}, "ZQ_GraphicsServer_position: item must be a widget.\n"},
                {"geometry", action, {"1", "2"}, "ZQ_GraphicsServer_geometry: item must be a widget.\n"},
                // Sizes no window can have (they crash the X connection's
                // client); the largest that can is accepted below.
                {"geometry", top, {"0", "0", "100000", "100000"},
                 "ZQ_GraphicsServer_geometry: size 100000x100000 is larger than a window can be (at most 32767 "
                 "in each direction).\n"},
                {"geometry", top, {"32768", "40"},
                 "ZQ_GraphicsServer_geometry: size 32768x40 is larger than a window can be (at most 32767 in each "
                 "direction).\n"},
                {"geometry_fixed", top, {"5", "6", "30", "2147483647"},
                 "ZQ_GraphicsServer_fixed_geometry: size 30x2147483647 is larger than a window can be (at most "
                 "32767 in each direction).\n"},
                // Places from which the window would reach past the largest
                // int: its far corner would wrap round to negative numbers.
                {"position", top, {"0", "2147483647"},
                 "ZQ_GraphicsServer_position: a window of 30x40 at 0,2147483647 would reach past the largest "
                 "coordinate (2147483647).\n"},
                {"position", top, {"2147483618", "2"},
                 "ZQ_GraphicsServer_position: a window of 30x40 at 2147483618,2 would reach past the largest "
                 "coordinate (2147483647).\n"},
                {"geometry", top, {"2147483647", "2147483647", "1", "1"},
                 "ZQ_GraphicsServer_geometry: a window of 1x1 at 2147483647,2147483647 would reach past the largest "
                 "coordinate (2147483647).\n"},
                {"geometry_fixed", top, {"5", "2147460000", "30", "32767"},
                 "ZQ_GraphicsServer_fixed_geometry: a window of 30x32767 at 5,2147460000 would reach past the "
                 "largest coordinate (2147483647).\n"},
            };
            // Cases run in order against the same window, so each relies on every earlier refusal
            // having changed nothing.
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + " " + s(c.args.join(' ')));
                Reply r = send(server, c.name, c.handle, c.args);
                EXPECT_EQ(r.rc, -1);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.text.toStdString(), c.text);
                EXPECT_TRUE(r.list.isEmpty());
                // The window's reported geometry is read again after each case to show the refusal
                // left it untouched.
                EXPECT_EQ(getgeometry(server, top), (std::vector<int>{1, 2, 1, 2, 30, 40}));
            }
            QSize max;
            onQtThread([&] { max = widget(server, top)->maximumSize(); });
            // None of the refused "geometry_fixed" commands may leave the window with a fixed
            // maximum; QWIDGETSIZE_MAX is Qt's value for no limit.
            EXPECT_EQ(max, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
            QString other = ok(server, "frame");
            // 32767 in each direction is the largest size accepted, one below the 32768 refused in
            // the cases above.
            EXPECT_EQ(s(ok(server, "geometry", other, {"32767", "32767"})), "geometry");
            EXPECT_EQ(getgeometry(server, other)[4], 32767);
            // The farthest place a window can take ends on the largest int,
            // and is reported as it is; growing it from there is refused.
            QString edge = ok(server, "frame");
            ok(server, "geometry", edge, {"30", "40"});
            // x + width = 2147483617 + 30 and y + height = 2147483607 + 40 both come to exactly
            // 2147483647, the largest int, so the place is accepted; 2147483618 + 30 in the cases
            // above passes it and is refused.
            ok(server, "position", edge, {"2147483617", "2147483607"});
            EXPECT_EQ(getgeometry(server, edge), (std::vector<int>{2147483617, 2147483607, 2147483617, 2147483607, 30, 40}));
            // Height 41 takes y + height to 2147483648, one past the largest int, so the resize is
            // refused and the height stays 40.
            expectError(send(server, "geometry", edge, {"30", "41"}),
                        "ZQ_GraphicsServer_geometry: a window of 30x41 at 2147483617,2147483607 would reach past the "
                        "largest coordinate (2147483647).\n",
                        "resized past the largest int");
            EXPECT_EQ(getgeometry(server, edge)[5], 40);
        });
    });
}

// The lowest int is no place and no size: a window there, or one whose
// size is that far below 0, has a far edge (x + width - 1) below the ints.
// Refused like a window reaching past the largest int; the next int up is
// taken.
TEST(ServerGeometry, TheLowestIntsAreRefusedAsTheLargestAre)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString top = ok(server, "frame");
            ok(server, "geometry", top, {"1", "2", "30", "40"});
            ok(server, "exec");
            struct Case {
                const char *name;
                QStringList args;
                std::string text;
            };
            // Each case's far edge x + width - 1 falls below the lowest int, e.g. -2147483648 + 0
            // - 1; the window is checked after each refusal to still be at 1,2 with 30x40.
            const Case cases[] = {
                {"geometry", {"-2147483648", "100", "0", "1"},
                 "ZQ_GraphicsServer_geometry: a window of 0x1 at -2147483648,100 would reach past the smallest "
                 "coordinate (-2147483647).\n"},
                {"geometry", {"100", "-2147483648", "10", "10"},
                 "ZQ_GraphicsServer_geometry: a window of 10x10 at 100,-2147483648 would reach past the smallest "
                 "coordinate (-2147483647).\n"},
                {"geometry_fixed", {"-2147483648", "-2147483648", "10", "10"},
                 "ZQ_GraphicsServer_fixed_geometry: a window of 10x10 at -2147483648,-2147483648 would reach past "
                 "the smallest coordinate (-2147483647).\n"},
                {"position", {"-2147483648", "0"},
                 "ZQ_GraphicsServer_position: a window of 30x40 at -2147483648,0 would reach past the smallest "
                 "coordinate (-2147483647).\n"},
                {"position", {"0", "-2147483648"},
                 "ZQ_GraphicsServer_position: a window of 30x40 at 0,-2147483648 would reach past the smallest "
                 "coordinate (-2147483647).\n"},
                {"geometry", {"0", "0", "-2147483648", "10"},
                 "ZQ_GraphicsServer_geometry: size -2147483648x10 is further below 0 than a window can be (at "
                 "least -32767 in each direction).\n"},
                {"geometry_fixed", {"5", "-2147483648"},
                 "ZQ_GraphicsServer_fixed_geometry: size 5x-2147483648 is further below 0 than a window can be "
                 "(at least -32767 in each direction).\n"},
                {"geometry", {"-32768", "-32768"},
                 "ZQ_GraphicsServer_geometry: size -32768x-32768 is further below 0 than a window can be (at "
                 "least -32767 in each direction).\n"},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + " " + s(c.args.join(' ')));
                expectError(send(server, c.name, top, c.args), QString::fromStdString(c.text), "refused");
                EXPECT_EQ(getgeometry(server, top), (std::vector<int>{1, 2, 1, 2, 30, 40}));
            }
            // Qt works out the rectangle of the size asked for before it
            // takes a negative size as none, and of the size asked for
            // rather than a fixed one: both must stay within the ints.
            QString small = ok(server, "frame");
            // A fixed size of 1x1 lets the case below show that the check uses the size asked for,
            // not the fixed one.
            ok(server, "geometry_fixed", small, {"1", "1"});
            // These use sizes that end up as none but are still checked as asked: -2147483647 +
            // (-1) - 1 and -2147483000 + (-32767) - 1 both fall below the lowest int, although the
            // messages report the resulting 0 width or height.
            const Case raw[] = {
                {"geometry", {"-2147483647", "0", "-1", "10"},
                 "ZQ_GraphicsServer_geometry: a window of 0x10 at -2147483647,0 would reach past the smallest "
                 "coordinate (-2147483647).\n"},
                {"geometry", {"0", "-2147483000", "10", "-32767"},
                 "ZQ_GraphicsServer_geometry: a window of 10x0 at 0,-2147483000 would reach past the smallest "
                 "coordinate (-2147483647).\n"},
            };
            for (const Case &c : raw) {
                SCOPED_TRACE(std::string(c.name) + " " + s(c.args.join(' ')));
                expectError(send(server, c.name, top, c.args), QString::fromStdString(c.text), "refused");
                EXPECT_EQ(getgeometry(server, top), (std::vector<int>{1, 2, 1, 2, 30, 40}));
            }
            // The message names the fixed 1x1, yet 2147483646 + 10 from the size asked for passes
            // the largest int, so the command is refused.
            expectError(send(server, "geometry", small, {"2147483646", "0", "10", "10"}),
                        "ZQ_GraphicsServer_geometry: a window of 1x1 at 2147483646,0 would reach past the largest "
                        "coordinate (2147483647).\n",
                        "refused");
            // The next place up is taken, and a negative size as none.
            QString edge = ok(server, "frame");
            // The far edges are -2147450880 + (-32767) - 1 and -2147483642 + (-5) - 1, both
            // exactly the lowest int and so still ints; the negative sizes are then reported as
            // 0x0.
            EXPECT_EQ(s(ok(server, "geometry", edge, {"-2147450880", "-2147483642", "-32767", "-5"})), "geometry");
            EXPECT_EQ(getgeometry(server, edge), (std::vector<int>{-2147450880, -2147483642, -2147450880,
                                                                   -2147483642, 0, 0}));
        });
    });
}

// "getscreen" answers with a screen index and that screen's available geometry (x, y, width,
// height); an index past the last screen is taken as the last, a negative one or none as screen 0.
TEST(ServerGeometry, ScreenIsTheOffscreenScreen)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            int count = 0;
            QRect first, last;
            // Qt's own screen list is read on the Qt thread to build the replies expected for the
            // first and last screens.
            onQtThread([&] {
                QList<QScreen *> screens = QGuiApplication::screens();
                count = screens.size();
                first = screens.first()->availableGeometry();
                last = screens.last()->availableGeometry();
            });
            ASSERT_GE(count, 1);
            auto expected = [](int n, const QRect &r) { return std::vector<int>{n, r.x(), r.y(), r.width(), r.height()}; };
            struct Case {
                QStringList args;
                std::vector<int> reply;
            };
            const Case cases[] = {
                {{}, expected(0, first)},
                {{"0"}, expected(0, first)},
                {{"7"}, expected(count - 1, last)},
                {{"-3"}, expected(0, first)},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(s(c.args.join(' ')));
                Reply r = send(server, "getscreen", "root", c.args);
                EXPECT_EQ(r.rc, 0);
                EXPECT_EQ(s(r.text), "getscreen");
                EXPECT_EQ(numbers(r.list), c.reply);
            }
            // The handle is not looked at.
            EXPECT_EQ(send(server, "getscreen", "no such thing").rc, 0);
        });
    });
}

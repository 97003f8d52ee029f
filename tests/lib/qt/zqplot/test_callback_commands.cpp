// The item callback commands, "getwcoords" and the text creators, sent from
// the script thread to a graphics server in a child process.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QList>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQEvent.h"
#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMapevents.h"
#include "ZQText.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "support_viewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {


// Builds the two lines a handler reports when the handle is unknown: the lookup's own line, then
// the handler's. For example, ("ZQ_GraphicsServer_text", "nosuch") gives
// "ZQ_GraphicsServer_get_item: Handle 'nosuch' not found." followed by "ZQ_GraphicsServer_text:
// ZQ_GraphicsServer_get_item(nosuch) error.", each ending in a newline.
QString lookupError(const char *handler, const QString &handle)
{
    return QString("ZQ_GraphicsServer_get_item: Handle '%1' not found.\n%2: ZQ_GraphicsServer_get_item(%1) error.\n")
        .arg(handle, handler);
}

// What the registered viewport callbacks saw.
struct Call {
    void *viewport;
    int kind;
    void *user;
    int state;  // the viewport's interaction state during the call
};
// A function-local static, built on first use, shared by every call of viewportCallback and read
// back by the test.
std::vector<Call> &calls()
{
    static std::vector<Call> list;
    return list;
}

// The kind and the viewport's state are copied out before the event is deleted, so the checks
// later read only the saved copies and never the freed event.
void viewportCallback(void *viewport, ZQEvent *event, void *user)
{
    calls().push_back({viewport, event->kind, user, static_cast<ZQViewport *>(viewport)->par.interaction_state});
    delete event;
}

// Only its address is used, as the glyph function given to the polypoint and map-of-events
// commands.
int glyphCallback(ZQGlyph *, ZQEvent *, void *)
{
    return 1;
}

// Empty bodies: the three addresses only need to be told apart, as glyph, event and change-report
// functions.
void mapeventsGlyphCallback(ZQGlyph *, ZQEvent *, int, int, void *) {}
void mapeventsEventCallback(XVEvent *, int, void *) {}
void mapeventsReportCallback(ZQXVCallbackEvent *, void *) {}

// Turns a callback's address into a void pointer, so it can go into the QList of extra pointers
// sent with a command.
void *fn(void (*f)(void *, ZQEvent *, void *))
{
    return reinterpret_cast<void *>(f);
}

}  // namespace

TEST(ItemCallbackCommands, TextAndTextPopupCreators)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);

            // The three arguments are the text, then the x and y positions.
            Reply r = send(server, "text", viewport, {"Station ABC", "left+10", "top-20"});
            ASSERT_EQ(r.status, 0);
            QString text = r.text;
            EXPECT_TRUE(text.startsWith("text:")) << s(text);
            // getviewport maps the new text handle back to the handle of the viewport that holds
            // it.
            EXPECT_EQ(s(ok(server, "getviewport", text)), s(viewport));

            // Taken before the refused calls, so the check further down can show that only the
            // popup was made after this point.
            int counter = server->item_counter;
            expectError(send(server, "text", viewport, {"a", "b"}),
                        "ZQ_GraphicsServer_text: text item needs 3 arguments.\n", "two");
            expectError(send(server, "text", viewport, {"a", "b", "c", "d"}),
                        "ZQ_GraphicsServer_text: text item needs 3 arguments.\n", "four");
            expectError(send(server, "text", frame, {"a", "b", "c"}),
                        QString("ZQ_GraphicsServer_text: '%1' not a viewport.\n").arg(frame), "frame");
            expectError(send(server, "text", text, {"a", "b", "c"}),
                        QString("ZQ_GraphicsServer_text: '%1' not a viewport.\n").arg(text), "text");
            expectError(send(server, "text", "nosuch", {"a", "b", "c"}), lookupError("ZQ_GraphicsServer_text", "nosuch"),
                        "nosuch");
            // Positions that cannot be read are refused when the text is
            // made, naming the position.
            const char *unreadable[][3] = {{"1e", "top", "x position '1e' at '1e'"},
                                           {"left", "5+right", "y position '5+right' at '+right'"},
                                           {"0.5v", "1e-05x", "y position '1e-05x' at '1e-05x'"}};
            for (auto &u : unreadable) {
                // A refused text gives status 1 and the message as its reply text.
                Reply bad = send(server, "text", viewport, {"a", u[0], u[1]});
                EXPECT_EQ(bad.status, 1) << u[0] << " " << u[1];
                EXPECT_TRUE(bad.text.startsWith(QString("ZQ_GraphicsServer_text: Cannot read the ") + u[2]))
                    << s(bad.text);
            }
            // The popup command also takes an extra argument.
            QString popup = ok(server, "textpopup", viewport, {"ignored"});
            EXPECT_TRUE(popup.startsWith("textpopup:")) << s(popup);
            expectError(send(server, "textpopup", frame), QString("ZQ_GraphicsServer_textpopup: '%1' not a viewport.\n").arg(frame),
                        "popup on frame");
            expectError(send(server, "textpopup", "nosuch"), lookupError("ZQ_GraphicsServer_textpopup", "nosuch"),
                        "popup nosuch");
            // One more than before: the popup, since every refused text and popup call made
            // nothing.
            EXPECT_EQ(server->item_counter, counter + 1) << "nothing made by the failures";
            // Numbers with exponents, as Python prints them, are read.
            QString spectrum = ok(server, "text", viewport, {"spectrum", "1e-05d", "2.6e-5d"});
            EXPECT_TRUE(spectrum.startsWith("text:")) << s(spectrum);
            ok(server, "delete", spectrum);

            // Settings through "configure", the empty box size included.
            QStringList lines = {"color_background red", "width", "font Helvetica 20"};
            ZQ_GraphicsServer_response *reply = nullptr;
            // The setting lines go through send2; the reply it hands back is deleted here.
            EXPECT_EQ(ZQ_GraphicsServer_send2(server, &reply, "configure", text, nullptr, &lines), 0);
            delete reply;
            reply = nullptr;
            takeRegister();
            lines = QStringList({"text line one", "position 30 40", "timeout 5"});
            EXPECT_EQ(ZQ_GraphicsServer_send2(server, &reply, "configure", popup, nullptr, &lines), 0);
            delete reply;
            reply = nullptr;
            takeRegister();

            ok(server, "exec");
            // The items are read on the Qt thread after exec.
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, viewport);
                ZQText *item = static_cast<ZQText *>(object(server, text));
                ASSERT_NE(item, nullptr);
                EXPECT_EQ(std::string(item->par.text), "Station ABC");
                EXPECT_EQ(std::string(item->par.x_position), "left+10");
                EXPECT_EQ(std::string(item->par.y_position), "top-20");
                EXPECT_EQ(item->par.width, 0);
                EXPECT_EQ(item->par.color_background.spec.toStdString(), "red");
                EXPECT_TRUE(vp->holdsItem(item));
                ZQTextPopup *pop = static_cast<ZQTextPopup *>(object(server, popup));
                ASSERT_NE(pop, nullptr);
                // "position 30 40" became the popup's QPoint.
                EXPECT_EQ(pop->par.position, QPoint(30, 40));
            });
            ok(server, "delete", text);
            ok(server, "delete", popup);
            // After both deletes the viewport's display list has one entry.
            onQtThread([&] { EXPECT_EQ(viewportOf(server, viewport)->par.display_list.size(), 1); });
        });
    });
}

TEST(ItemCallbackCommands, ViewportCallback)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            QString text = ok(server, "text", viewport, {"t", "0", "0"});
            int first = 1, second = 2;
            const char *who = "ZQ_GraphicsServer_viewport_callback";

            // The two extra pointers are the callback function and its user data; a successful
            // reply echoes the command name.
            Reply r = sendExtra(server, "viewport_callback", viewport, {fn(viewportCallback), &first});
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(s(r.text), "viewport_callback");
            // Zero, one and three pointers are all refused: exactly two are needed.
            for (int count : {0, 1, 3}) {
                QList<void *> pointers;
                for (int i = 0; i < count; i++) pointers << fn(viewportCallback);
                expectError(sendExtra(server, "viewport_callback", viewport, pointers),
                            QString("%1: Need 2 callback arguments.\n").arg(who), "count");
            }
            expectError(sendExtra(server, "viewport_callback", text, {fn(viewportCallback), &first}),
                        QString("%1: Item %2 not a viewport item.\n").arg(who, text), "text");
            expectError(sendExtra(server, "viewport_callback", "nosuch", {fn(viewportCallback), &first}),
                        lookupError(who, "nosuch"), "nosuch");
            // A null function registers nothing that is ever called.
            EXPECT_EQ(sendExtra(server, "viewport_callback", viewport, {nullptr, &first}).rc, 0);
            // A second registration is added next to the first rather than replacing it, as the
            // two recorded calls show.
            EXPECT_EQ(sendExtra(server, "viewport_callback", viewport, {fn(viewportCallback), &second}).rc, 0);

            ok(server, "exec");
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, viewport);
                // sendEvent delivers the key press at once on this thread, so the calls are
                // recorded before the checks below read them.
                QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
                QCoreApplication::sendEvent(vp, &key);
                // Two calls, in registration order: &first, then &second; the registration with a
                // null function left no call.
                ASSERT_EQ(calls().size(), 2u);
                EXPECT_EQ(calls()[0].viewport, static_cast<void *>(vp));
                EXPECT_EQ(calls()[0].kind, 4);
                EXPECT_EQ(calls()[0].user, &first);
                // The viewport's interaction state during the call is 1.
                EXPECT_EQ(calls()[0].state, 1);
                EXPECT_EQ(calls()[1].user, &second);
            });
        });
    });
}

TEST(ItemCallbackCommands, PolypointAndMapeventsCallbacksCheckTheirPointers)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            ok(server, "exec");
            // Stand-ins registered under the polypoint and map-of-events codes.
            QString polypoint, mapevents;
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, viewport);
                // Objects of another class are registered under the two codes, with their handles
                // written into polypoint and mapevents, so the commands below must check the
                // item's class and not only its code.
                EXPECT_EQ(ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_POLYPOINT, new CountingItem(vp, "pp"), polypoint), 0);
                EXPECT_EQ(ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_MAPEVENTS, new CountingItem(vp, "me"), mapevents), 0);
            });
            void *glyph = reinterpret_cast<void *>(&glyphCallback);
            int user = 0;

            const char *pp = "ZQ_GraphicsServer_polypoint_callback";
            expectError(sendExtra(server, "polypoint_callback", "nosuch", {glyph, &user}), lookupError(pp, "nosuch"),
                        "pp nosuch");
            expectError(sendExtra(server, "polypoint_callback", viewport, {glyph, &user}),
                        QString("%1: Item %2 not a polypoint item.\n").arg(pp, viewport), "pp viewport");
            // As with the viewport callback, only exactly two pointers are accepted.
            for (int count : {0, 1, 3}) {
                QList<void *> pointers;
                for (int i = 0; i < count; i++) pointers << glyph;
                expectError(sendExtra(server, "polypoint_callback", polypoint, pointers),
                            QString("%1: Need 2 callback arguments.\n").arg(pp), "pp count");
            }
            // A stand-in under the polypoint code is no polypoint: nothing
            // is cast to one that is not.
            expectError(sendExtra(server, "polypoint_callback", polypoint, {glyph, &user}),
                        QString("%1: Item %2 not a polypoint item.\n").arg(pp, polypoint), "pp stand-in");
            // A polypoint made by the server's own command does accept the pair.
            QString real = ok(server, "polypoint", viewport);
            EXPECT_EQ(sendExtra(server, "polypoint_callback", real, {glyph, &user}).rc, 0);

            const char *me = "ZQ_GraphicsServer_mapevents_callback";
            expectError(sendExtra(server, "mapevents_callback", "nosuch", {glyph, &user}), lookupError(me, "nosuch"),
                        "me nosuch");
            expectError(sendExtra(server, "mapevents_callback", polypoint, {glyph, &user}),
                        QString("%1: Item %2 not a mapevents item.\n").arg(me, polypoint), "me polypoint");
            // Only zero or one pointer is refused here; longer lists are read pair by pair in the
            // table below.
            for (int count : {0, 1}) {
                QList<void *> pointers;
                for (int i = 0; i < count; i++) pointers << glyph;
                expectError(sendExtra(server, "mapevents_callback", mapevents, pointers),
                            QString("%1: No callback arguments.\n").arg(me), "me count");
            }
            // A stand-in under the map-of-events code is no map of events.
            expectError(sendExtra(server, "mapevents_callback", mapevents, {glyph, &user}),
                        QString("%1: Item %2 not a mapevents item.\n").arg(me, mapevents), "me stand-in");

            // Pairs by position: glyph 0-1, event 2-3, change report 4-5; a
            // null function registers nothing, an odd pointer left over and
            // pointers past the sixth are ignored.
            void *mglyph = reinterpret_cast<void *>(&mapeventsGlyphCallback);
            void *event = reinterpret_cast<void *>(&mapeventsEventCallback);
            void *report = reinterpret_cast<void *>(&mapeventsReportCallback);
            struct Case {
                QList<void *> pointers;
                int glyphs, events, reports;
            } cases[] = {
                {{mglyph, &user}, 1, 0, 0},
                {{mglyph, &user, event}, 1, 0, 0},
                {{nullptr, &user, event, &user}, 0, 1, 0},
                {{mglyph, &user, nullptr, &user, report, &user}, 1, 0, 1},
                {{mglyph, &user, event, &user, report}, 1, 1, 0},
                {{nullptr, &user, nullptr, &user, nullptr, &user}, 0, 0, 0},
                {{mglyph, &user, event, &user, report, &user, mglyph, &user}, 1, 1, 1},
            };
            // Each case gets a new map of events, deleted afterwards, so counts never add up
            // across cases. For example, {mglyph, &user, event} registers the glyph pair, while
            // the lone event pointer has no user data and adds nothing, giving counts 1, 0, 0.
            for (const Case &k : cases) {
                QString real = ok(server, "mapevents", viewport);
                Reply r = sendExtra(server, "mapevents_callback", real, k.pointers);
                EXPECT_EQ(r.status, 0) << s(r.text);
                EXPECT_EQ(s(r.text), "mapevents_callback");
                onQtThread([&] {
                    // The handle's object goes through ZQViewportItem before dynamic_cast, and the
                    // ASSERT ends this lambda if it is not a ZQMapevents.
                    ZQMapevents *m = dynamic_cast<ZQMapevents *>(static_cast<ZQViewportItem *>(object(server, real)));
                    ASSERT_NE(m, nullptr);
                    EXPECT_EQ(m->par.glyph_callbacks.size(), k.glyphs) << k.pointers.size();
                    EXPECT_EQ(m->par.event_callbacks.size(), k.events) << k.pointers.size();
                    EXPECT_EQ(m->par.eventview_callbacks.size(), k.reports) << k.pointers.size();
                    // The user data comes back unchanged.
                    for (const auto &cb : m->par.event_callbacks) EXPECT_EQ(cb.user_data, &user);
                });
                ok(server, "delete", real);
            }
        });
    });
}

TEST(ItemCallbackCommands, Getwcoords)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            QString text = ok(server, "text", viewport, {"t", "0", "0"});
            // A 200 by 100 viewport with 10-pixel margins leaves a plot area of 180 by 80 pixels,
            // mapped to x 0 to 10 and y -5 to 5.
            QStringList lines = {"width 200",  "height 100", "mleft 10",   "mright 10", "mbottom 10",
                                 "mtop 10",    "xleft 0",    "xright 10",  "ybottom -5", "ytop 5"};
            ZQ_GraphicsServer_response *reply = nullptr;
            ASSERT_EQ(ZQ_GraphicsServer_send2(server, &reply, "configure", viewport, nullptr, &lines), 0);
            delete reply;
            reply = nullptr;
            takeRegister();
            const char *who = "ZQ_GraphicsServer_getwcoords";

            // Not drawn yet: no scales, and an error rather than numbers.
            expectError(send(server, "getwcoords", viewport, {"10", "90"}),
                        QString("%1: %2 has no world coordinates: its plot area is too small or not drawn yet.\n")
                            .arg(who, viewport),
                        "undrawn");

            ok(server, "exec");
            // Drawn once, at the size the settings fix.
            ok(server, "geometry", frame, {"200", "100"});
            onQtThread([&] { render(viewportOf(server, viewport)); });
            struct Case {
                const char *x, *y;
                const char *wx, *wy;
            };
            // Answered with every digit the value has: read back as a
            // number it is the world coordinate itself.
            const Case cases[] = {
                {"10", "90", "0", "-5"},  // the plot area's lower-left corner
                {"190", "10", "10", "5"},
                {"110.000", "50", "5.5555555555555554", "0"},
                {"-80", "130", "-5", "-10"},  // outside the plot area: extrapolated
            };
            for (const Case &c : cases) {
                Reply r = send(server, "getwcoords", viewport, {c.x, c.y});
                EXPECT_EQ(r.rc, 0) << c.x;
                EXPECT_EQ(s(r.text), s(viewport));
                EXPECT_EQ(r.list, QStringList({c.wx, c.wy})) << c.x << " " << c.y << ": " << s(r.list.join(" "));
            }
            // On log axes values far below a thousandth come back as they
            // are, each one its own.
            lines = QStringList({"xmode log", "ymode log", "xleft 1e-6", "xright 1e-2", "ybottom 1e-300",
                                 "ytop 1e29"});
            ASSERT_EQ(ZQ_GraphicsServer_send2(server, &reply, "configure", viewport, nullptr, &lines), 0);
            delete reply;
            reply = nullptr;
            onQtThread([&] { render(viewportOf(server, viewport)); });
            for (const char *px : {"10", "11", "30", "100"}) {
                Reply r = send(server, "getwcoords", viewport, {px, "90"});
                ASSERT_EQ(r.rc, 0) << px;
                double x = 0, y = 0;
                onQtThread([&] { viewportOf(server, viewport)->getWcoords(atof(px), 90, &x, &y, 0, 0); });
                bool ok_x = false, ok_y = false;
                EXPECT_EQ(r.list.value(0).toDouble(&ok_x), x) << px << ": " << s(r.list.join(" "));
                EXPECT_EQ(r.list.value(1).toDouble(&ok_y), y) << px;
                EXPECT_TRUE(ok_x && ok_y);
                // Every x on this log axis stays above zero.
                EXPECT_GT(x, 0.0);
            }
            Reply corner = send(server, "getwcoords", viewport, {"10", "90"});
            // The expected texts are exact strings, so they fix the printed digits as well as the
            // values.
            EXPECT_EQ(corner.list, QStringList({"9.9999999999999995e-07", "1e-300"}))
                << s(corner.list.join(" "));
            // The linear ranges come back for the remaining checks.
            lines = QStringList({"xmode lin", "ymode lin", "xleft 0", "xright 10", "ybottom -5", "ytop 5"});
            ASSERT_EQ(ZQ_GraphicsServer_send2(server, &reply, "configure", viewport, nullptr, &lines), 0);
            delete reply;
            reply = nullptr;
            onQtThread([&] { render(viewportOf(server, viewport)); });

            expectError(send(server, "getwcoords", text, {"1", "2"}),
                        QString("%1: getwcoords must have viewport item, not %2.\n").arg(who, text), "text");
            expectError(send(server, "getwcoords", frame, {"1", "2"}),
                        QString("%1: getwcoords must have viewport item, not %2.\n").arg(who, frame), "frame");
            expectError(send(server, "getwcoords", "nosuch", {"1", "2"}), lookupError(who, "nosuch"), "nosuch");
            expectError(send(server, "getwcoords", viewport, {"1"}), QString("%1: getwcoords needs 2 arguments.\n").arg(who),
                        "one");
            expectError(send(server, "getwcoords", viewport, {"1", "2", "3"}),
                        QString("%1: getwcoords needs 2 arguments.\n").arg(who), "three");
            // A comma as decimal separator is refused, naming the text that could not be read.
            expectError(send(server, "getwcoords", viewport, {"12,5", "2"}),
                        QString("%1: getwcoords conversion error '12,5'.\n").arg(who), "comma");
            expectError(send(server, "getwcoords", viewport, {"1", "y"}),
                        QString("%1: getwcoords conversion error 'y'.\n").arg(who), "second");

            // A plot area of 2 pixels or less has no scales.
            lines = QStringList({"mleft 99", "mright 99"});
            ASSERT_EQ(ZQ_GraphicsServer_send2(server, &reply, "configure", viewport, nullptr, &lines), 0);
            delete reply;
            reply = nullptr;
            onQtThread([&] { render(viewportOf(server, viewport)); });
            expectError(send(server, "getwcoords", viewport, {"100", "50"}),
                        QString("%1: %2 has no world coordinates: its plot area is too small or not drawn yet.\n")
                            .arg(who, viewport),
                        "small");
        });
    });
}

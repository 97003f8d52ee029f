// The "polypoint" command and polypoints driven from the script side: the
// creator's checks, points from a vector with labels, point-list keys
// refused as text, the glyph callback registered by "polypoint_callback"
// answering a click on the viewport, layers and deletion.

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQEvent.h"
#include "ZQGlyphs.h"
#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerItems.h"
#include "ZQPolypoint.h"
#include "ZQViewport.h"
#include "support_input.h"
#include "support_viewport.h"
#include "support_zqclient.h"
#include "zelkutil.h"

using namespace zqtest;

namespace {

std::vector<std::string> &glyphCalls()
{
    static std::vector<std::string> list;
    return list;
}

// Consumes presses; records "index:kind".
int consumingCallback(ZQGlyph *glyph, ZQEvent *event, void *user)
{
    // Each entry is the glyph's index and the event's kind, so an enter on glyph 0 reads "0:6" and
    // a press on it reads "0:1", the two strings the first test expects at the front and back of
    // this list.
    glyphCalls().push_back(std::to_string(glyph->getIndex()) + ":" + std::to_string(event->kind));
    *static_cast<int *>(user) += 1;
    // A press (kind 1) answers 2 and anything else answers 1; the test takes 2 as consumed,
    // because after the press the viewport's own callback records no kind 1.
    return event->kind == 1 ? 2 : 1;
}

// A function-local static, like glyphCalls, because the viewport callback is a plain function
// pointer with no captures and can only reach shared state this way.
std::vector<int> &viewportKinds()
{
    static std::vector<int> list;
    return list;
}

void viewportCallback(void *, ZQEvent *event, void *)
{
    viewportKinds().push_back(event->kind);
    // The kind is copied into the list before the event is deleted, so the list never holds a
    // pointer to the freed event.
    delete event;
}

// Sends with raw pointers; the reply's status, or -1 when nothing came.
int send_extra_ok(ZQ_GraphicsServer *server, const QString &name, const QString &handle, QList<void *> extra)
{
    ZQ_GraphicsServer_response *reply = nullptr;
    // The reply may stay null, which is why the status falls back to -1 before the reply is
    // deleted.
    int rc = ZQ_GraphicsServer_send_extra(server, &reply, name, handle, extra);
    int status = reply != nullptr ? reply->status : -1;
    delete reply;
    takeRegister();
    // A negative return code gives -1 even when a reply with a status arrived.
    return rc < 0 ? -1 : status;
}

}  // namespace

TEST(PolypointCommands, CreatingConfiguringAndClicking)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            // An extra argument to "polypoint" does not stop it from answering a handle.
            QString pp = ok(server, "polypoint", viewport, {"ignored"});
            EXPECT_TRUE(pp.startsWith("polypoint:")) << s(pp);
            // A frame handle is refused by the polypoint command itself, while an unknown handle
            // below gives two lines: the lookup's message, then the command's.
            Reply r = send(server, "polypoint", frame);
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_polypoint: '" + s(frame) + "' not a viewport.\n");
            r = send(server, "polypoint", "viewport:999");
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_get_item: Handle 'viewport:999' not found.\n"
                                 "ZQ_GraphicsServer_polypoint: ZQ_GraphicsServer_get_item(viewport:999) error.\n");

            // The frame's widget is sized, shown and given three rounds of event processing on the
            // Qt thread, so the viewport has real pixels before anything is rendered or clicked.
            onQtThread([&] {
                int type = -1;
                QWidget *w = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(9, object(server, frame, &type)));
                w->resize(220, 220);
                w->show();
                for (int i = 0; i < 3; i++) QCoreApplication::processEvents();
            });
            // A white frame and axes from 0 to 100 both ways, so every point falls inside the plot
            // box.
            r = configure(server, viewport,
                          {{"fill_frame", "#ffffff"}, {"margin", "10 10 10 10"}, {"xleft", "0"}, {"xright", "100"},
                           {"ybottom", "0"}, {"ytop", "100"}});
            ASSERT_EQ(r.status, 0) << s(r.text);

            // A vector made by the script, with a labelled point.
            char h[32] = "";
            // The vector's handle is written into h, which later configure calls pass by name and
            // which is freed at the end of the test.
            ASSERT_NE(zuvector_create(2, 1, nullptr, h), nullptr);
            double y = 50;
            // The first point, at (50, 50), carries a label whose f=red gives it a red fill; the
            // second, at (10, 10), has no label and takes the polypoint's blue color_fill, as the
            // pixel checks below expect.
            zuvector_append(h, -1, 50, &y, (char *)"A {f=red sz=30}");
            y = 10;
            zuvector_append(h, -1, 10, &y, nullptr);
            r = configure(server, pp, {{"vector", h}, {"interaction", "show"}, {"color_fill", "blue"}});
            ASSERT_EQ(r.status, 0) << s(r.text);

            // Point lists are addresses: a script's text is refused.
            for (const char *key : {"zqxy", "zqxyl"}) {
                // A text that looks like an address is still refused with status 1; the message is
                // checked only as a prefix, through rfind at position 0.
                r = configure(server, pp, {{key, "0x55d4c3a2b1f0"}});
                EXPECT_EQ(r.status, 1) << key;
                EXPECT_EQ(s(r.text).rfind(std::string("polypoint_parse_") + key + ": " + key +
                                              " takes a point list from code in this process, not a text.\n",
                                          0),
                          0u)
                    << s(r.text);
            }

            // Counts the callback's calls through the user pointer; it lives on this lambda's
            // stack, which outlasts every click made below.
            int user = 0;
            void *fn = reinterpret_cast<void *>(&consumingCallback);
            ASSERT_EQ(send_extra_ok(server, "polypoint_callback", pp, {fn, &user}), 0);
            ASSERT_EQ(send_extra_ok(server, "viewport_callback", viewport,
                                    {reinterpret_cast<void *>(&viewportCallback), nullptr}),
                      0);
            // The reply is the full layer name, "points:" followed by the viewport's name, as the
            // second test shows step by step.
            QString layer = ok(server, "setlayer", pp, {"points"});
            EXPECT_TRUE(layer.startsWith("points:")) << s(layer);
            // The item is marked stale and the viewport updated before rendering, so the picture
            // shows the points with their final colours.
            ok(server, "setitemstale", pp);
            ok(server, "update", viewport);

            onQtThread([&] {
                int type = -1;
                ZQViewport *vp = ZQ_GraphicsServer_viewport_of(0, object(server, viewport, &type));
                ZQPolypoint *p = static_cast<ZQPolypoint *>(object(server, pp, &type));
                ASSERT_NE(p->par.glyphs, nullptr);
                EXPECT_EQ(p->par.glyphs->getLayerName(), "points");
                QImage img = render(vp);
                ZQGlyph *a = p->par.glyphs->par.glyphs.at(0);
                // The glyph's pixel position, truncated to int, is where both the colour check and
                // the simulated pointer land.
                QPoint at((int)a->par.pixel_x, (int)a->par.pixel_y);
                EXPECT_TRUE(near(img.pixel(at), qRgb(255, 0, 0), 40)) << std::hex << img.pixel(at);
                ZQGlyph *b = p->par.glyphs->par.glyphs.at(1);
                QPoint bt((int)b->par.pixel_x, (int)b->par.pixel_y);
                EXPECT_TRUE(near(img.pixel(bt), qRgb(0, 0, 255), 40)) << std::hex << img.pixel(bt);

                // Only the viewport kinds from this move and press are checked, so the list is
                // cleared first; glyphCalls is not cleared, so its front is this process's first
                // glyph event.
                viewportKinds().clear();
                // Moving there with no button down produces the enter event, kind 6, before the
                // press.
                move(vp, at, Qt::NoButton);
                press(vp, at);
                // Enter first, then the press, which the callback consumed:
                // the viewport's own callback never saw it.
                ASSERT_GE(glyphCalls().size(), 2u);
                EXPECT_EQ(glyphCalls().front(), "0:6");
                EXPECT_EQ(glyphCalls().back(), "0:1");
                for (int kind : viewportKinds()) EXPECT_NE(kind, 1);
            });

            // Deleting the polypoint takes its points with it.
            ok(server, "delete", pp);
            onQtThread([&] {
                int type = -1;
                ZQViewport *vp = ZQ_GraphicsServer_viewport_of(0, object(server, viewport, &type));
                // Once the polypoint is deleted, its ZQGlyphs container must not be left among the
                // viewport's items.
                for (const std::string &name : listNames(vp)) EXPECT_NE(name, "ZQGlyphs");
            });
            // A polypoint with points goes with its viewport's window.
            QString second = ok(server, "polypoint", viewport);
            r = configure(server, second, {{"vector", h}});
            ASSERT_EQ(r.status, 0) << s(r.text);
            // Deleting the frame removes the viewport and the polypoint with it, so the next
            // configure on the second handle fails with status 1.
            ok(server, "delete", frame);
            r = send(server, "configure", second);
            EXPECT_EQ(r.status, 1);
            // The vector is freed only here, after both polypoints have taken points from it.
            zuvector_free(h);
        });
    });
}

TEST(PolypointCommands, SetlayerAnswersTheFullNameAndOnlyMovesThePoints)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            QString pp = ok(server, "polypoint", viewport);
            // The viewport's name and its item names are captured before any setlayer, so later
            // steps can check the polypoint keeps its place.
            QString vpName;
            std::vector<std::string> before;
            onQtThread([&] {
                int type = -1;
                ZQViewport *vp = ZQ_GraphicsServer_viewport_of(0, object(server, viewport, &type));
                vpName = vp->par.name;
                before = listNames(vp);
                QWidget *w = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(9, object(server, frame, &type)));
                w->resize(220, 220);
                w->show();
                for (int i = 0; i < 3; i++) QCoreApplication::processEvents();
            });
            Reply r = configure(server, viewport,
                                {{"fill_frame", "#ffffff"}, {"margin", "10 10 10 10"}, {"xleft", "0"}, {"xright", "100"},
                                 {"ybottom", "0"}, {"ytop", "100"}});
            ASSERT_EQ(r.status, 0) << s(r.text);

            // The polypoint's answer is always the full form of the name
            // given, also when nothing changes or the name is empty.
            struct Step {
                const char *name;
                QString reply;
                const char *container;  // the container's layer afterwards
            };
            char h[32] = "";
            ASSERT_NE(zuvector_create(1, 1, nullptr, h), nullptr);
            double y = 50;
            zuvector_append(h, -1, 50, &y, nullptr);
            // A null container marks the step taken before the points exist, after which the
            // vector is set; "other:x" already holds a colon and comes back unchanged; an empty
            // name answers ":" with the viewport's name and leaves the container's layer empty.
            const Step steps[] = {
                {"points", "points:" + vpName, nullptr},  // before the points exist
                {"points", "points:" + vpName, "points"},
                {"other:x", "other:x", "other:x"},
                {"", ":" + vpName, ""},
                {"points", "points:" + vpName, "points"},
                {"points", "points:" + vpName, "points"},
            };
            for (const Step &step : steps) {
                EXPECT_EQ(s(ok(server, "setlayer", pp, {step.name})), s(step.reply)) << step.name;
                if (step.container == nullptr) {
                    // Later points join the layer remembered.
                    r = configure(server, pp, {{"vector", h}, {"size", "20"}, {"color_fill", "red"}});
                    ASSERT_EQ(r.status, 0) << s(r.text);
                }
                onQtThread([&] {
                    int type = -1;
                    ZQPolypoint *p = static_cast<ZQPolypoint *>(object(server, pp, &type));
                    ZQViewport *vp = ZQ_GraphicsServer_viewport_of(0, object(server, viewport, &type));
                    // The item itself joins no layer and keeps its place.
                    EXPECT_FALSE(p->hasLayer()) << step.name;
                    std::vector<std::string> names = listNames(vp);
                    ASSERT_GE(names.size(), before.size());
                    // The earlier items must keep their order as a prefix, so setlayer may only
                    // append, never reorder or move the item itself.
                    EXPECT_TRUE(std::equal(before.begin(), before.end(), names.begin())) << step.name;
                    if (step.container != nullptr && p->par.glyphs != nullptr) {
                        EXPECT_EQ(s(p->par.glyphs->getLayerName()), std::string(step.container)) << step.name;
                    }
                });
            }

            // Asking for the item's redraw reaches the points' layer: a new
            // fill shows, and freed points go.
            QPoint at;
            // The pixel is read at the first glyph's position while glyphs exist; after
            // points_free, `at` keeps its last value, so the pixel read is where the point used to
            // be.
            auto centre = [&] {
                QRgb pixel = 0;
                onQtThread([&] {
                    int type = -1;
                    ZQViewport *vp = ZQ_GraphicsServer_viewport_of(0, object(server, viewport, &type));
                    ZQPolypoint *p = static_cast<ZQPolypoint *>(object(server, pp, &type));
                    QImage img = render(vp);
                    if (p->par.glyphs != nullptr) {
                        ZQGlyph *g = p->par.glyphs->par.glyphs.at(0);
                        at = QPoint((int)g->par.pixel_x, (int)g->par.pixel_y);
                    }
                    pixel = img.pixel(at);
                });
                return pixel;
            };
            QRgb pixel = centre();
            EXPECT_TRUE(near(pixel, qRgb(255, 0, 0), 40)) << std::hex << pixel;
            // Marking the item stale is enough to bring the new fill onto the points' layer, with
            // no viewport update call.
            ASSERT_EQ(configure(server, pp, {{"color_fill", "blue"}}).status, 0);
            ok(server, "setitemstale", pp);
            pixel = centre();
            EXPECT_TRUE(near(pixel, qRgb(0, 0, 255), 40)) << std::hex << pixel;
            ASSERT_EQ(configure(server, pp, {{"points_free", "1"}}).status, 0);
            ok(server, "setitemstale", pp);
            pixel = centre();  // where the point was
            // White is the #ffffff fill_frame colour, showing that the freed point is no longer
            // drawn.
            EXPECT_TRUE(near(pixel, qRgb(255, 255, 255), 40)) << std::hex << pixel;
            zuvector_free(h);
        });
    });
}

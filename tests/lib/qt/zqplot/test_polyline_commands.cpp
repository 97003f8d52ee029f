// The "polyline" command, and polylines configured from the script side:
// the test curve drawn in the viewport, address keys refused, deletion.

#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerItems.h"
#include "ZQPolyline.h"
#include "ZQViewport.h"
#include "support_viewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {



}  // namespace

// Creating a polyline needs a viewport handle: the reply is a handle that starts with "polyline:",
// even when extra arguments follow, and the item is linked to its viewport both ways. A handle
// that does not exist, a frame or another polyline is refused.
TEST(PolylineCommands, CreatingPolylines)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            QString line = ok(server, "polyline", viewport, {"ignored", "arguments"});
            EXPECT_TRUE(line.startsWith("polyline:")) << s(line);
            // The lookups and the pointer checks run inside onQtThread; the type that the lookup
            // reports must be ZQ_GS_POLYLINE.
            onQtThread([&] {
                int type = -1;
                ZQPolyline *p = static_cast<ZQPolyline *>(object(server, line, &type));
                EXPECT_EQ(type, ZQ_GS_POLYLINE);
                int vtype = -1;
                void *vitem = object(server, viewport, &vtype);
                // ZQ_GraphicsServer_viewport_of turns the looked-up type and item into the
                // ZQViewport, so the parent link can be compared by pointer.
                ZQViewport *vp = ZQ_GraphicsServer_viewport_of(vtype, vitem);
                ASSERT_NE(vp, nullptr);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->getViewportParent(), vp);
                EXPECT_TRUE(vp->holdsItem(p));
            });
            // The getviewport command answers with the same handle text that created the viewport.
            EXPECT_EQ(s(ok(server, "getviewport", line)), s(viewport));

            // An unknown handle gives two lines: the lookup's message, then the polyline command's
            // own.
            Reply r = send(server, "polyline", "viewport:999");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_get_item: Handle 'viewport:999' not found.\n"
                                 "ZQ_GraphicsServer_polyline: ZQ_GraphicsServer_get_item(viewport:999) error.\n");
            r = send(server, "polyline", frame);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_polyline: '" + s(frame) + "' not a viewport.\n");
            // A polyline handle gets the same refusal as a frame; only the text is checked here.
            r = send(server, "polyline", line);
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_polyline: '" + s(line) + "' not a viewport.\n");

            // Deleted through its handle.
            ok(server, "delete", line);
            // Once deleted, the handle no longer resolves, so configure fails with status 1.
            r = send(server, "configure", line);
            EXPECT_EQ(r.status, 1);
        });
    });
}

TEST(PolylineCommands, TheTestCurveDrawnFromTheScriptSide)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            onQtThread([&] {
                int type = -1;
                // The frame's widget is sized to 220 x 120 and shown, and events are processed
                // three times before the viewport is configured.
                QWidget *w = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(9, object(server, frame, &type)));
                w->resize(220, 120);
                w->show();
                for (int i = 0; i < 3; i++) QCoreApplication::processEvents();
            });
            // A margin of 10 leaves a 200 x 100 plot box at (10, 10). With x from 0 to 10 and y
            // from -1 to 1, world (x, y) lands on pixel (10 + 20x, 60 - 50y).
            Reply r = configure(server, viewport,
                                {{"fill_frame", "#ffffff"}, {"margin", "10 10 10 10"}, {"xleft", "0"},
                                 {"xright", "10"}, {"ybottom", "-1"}, {"ytop", "1"}});
            ASSERT_EQ(r.status, 0) << s(r.text);
            QString line = ok(server, "polyline", viewport);
            // The test key fills the curve's points whatever its value; the outline is 3 pixels
            // wide.
            r = configure(server, line, {{"test", "1"}, {"color_outline", "#ff0000"}, {"linewidth", "3"}});
            ASSERT_EQ(r.status, 0) << s(r.text);

            // Addresses never come from a script: refused with the reason,
            // and the server goes on.
            r = configure(server, line, {{"plpath", "0x55d4c3a2b1f0"}});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(s(r.text), "polyline_parse_plpath: plpath takes a path from code in this process, not a text.\n"
                                 "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for plpath.\n"
                                 "ZUConfigure::configureVarargs: ZU_ParseConfigValue() error for parameter.\n"
                                 "ZUConfigure::configure: ZU_ConfigureVarargs() error.\n"
                                 "ZQ_GraphicsServer_configure: configure(" +
                                     s(line) + ") error.\n");
            // An empty text for qlist is refused in the same way as the text address given to
            // plpath.
            r = configure(server, line, {{"qlist", ""}});
            EXPECT_EQ(r.status, 1);

            // The update runs before the render so the new points and style are drawn.
            ok(server, "update", viewport);
            onQtThread([&] {
                int type = -1;
                ZQViewport *vp = ZQ_GraphicsServer_viewport_of(0, object(server, viewport, &type));
                ZQPolyline *p = static_cast<ZQPolyline *>(object(server, line, &type));
                // The test curve gives 1000 points and sets no path.
                EXPECT_EQ(p->par.npts, 1000);
                EXPECT_EQ(p->par.path, nullptr);
                QImage image = render(vp);
                // The flat start at y = 0 (pixel row 60) in red, 3 pixels wide.
                for (int x = 12; x <= 28; x += 4) {
                    EXPECT_EQ(image.pixel(x, 60) & 0xffffff, 0xff0000u) << x;
                    EXPECT_EQ(image.pixel(x, 50) & 0xffffff, 0xffffffu) << x;
                }
                // The first crest: x = 1.25, y = 0.8 at pixel (35, 20).
                EXPECT_EQ(image.pixel(35, 20) & 0xffffff, 0xff0000u);
            });
        });
    });
}

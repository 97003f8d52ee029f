// The "axes" command of the graphics server, sent from the script thread:
// the new item's handle and place, the refusals, configuring and deleting
// it by handle, and its trace line.

#include <QString>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZQAxes.h"
#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerItems.h"
#include "ZQViewport.h"
#include "support_viewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {



// On the Qt thread: the registered item of a handle and its type code.
void *lookup(ZQ_GraphicsServer *server, const QString &handle, int *type)
{
    *type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, handle, type, 0);
    // The same lookup helper is called after delete, when the handle is expected to find nothing,
    // so each lookup calls takeRegister afterwards.
    takeRegister();
    return item;
}

}  // namespace

// Handles come from one counter shared by all item types: frame:0, then viewport:1, then axes:2,
// then axes:3.
TEST(AxesCommands, CreateConfigureDelete)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            EXPECT_EQ(s(ok(server, "axes", viewport)), "axes:2");
            // Positional arguments are ignored.
            EXPECT_EQ(s(ok(server, "axes", viewport, {"left", "extra"})), "axes:3");

            // A missing parent handle returns status 1 and two lines: first the lookup's own
            // message, then the axes command's message naming the handle.
            Reply r = send(server, "axes", "viewport:99");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_get_item: Handle 'viewport:99' not found.\n"
                                 "ZQ_GraphicsServer_axes: ZQ_GraphicsServer_get_item(viewport:99) error.\n");
            // The parent must be a viewport, so a frame is refused even though it exists.
            r = send(server, "axes", frame);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_axes: 'frame:0' not a viewport.\n");
            // An existing axes handle is refused as a parent in the same way.
            r = send(server, "axes", "axes:2");
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_axes: 'axes:2' not a viewport.\n");

            // One configure call takes several key/value pairs. Here linewidth_tics sets
            // ytic_width, which the check on the Qt thread reads back.
            r = configure(server, "axes:2", {{"xlabel", "Time (s)"}, {"tic_style", "so"}, {"linewidth_tics", "2"}});
            EXPECT_EQ(r.status, 0) << s(r.text);
            // A refused value gives status 1. The text starts with the parser's message and also
            // contains configure's line for the handle.
            r = configure(server, "axes:2", {{"length_tics", "12mm"}});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(s(r.text).rfind("Illegal ticlength value 12mm\n", 0), 0u) << s(r.text);
            EXPECT_NE(s(r.text).find("ZQ_GraphicsServer_configure: configure(axes:2) error.\n"), std::string::npos);

            ok(server, "exec");
            // Items are read only inside onQtThread, because lookup is meant for the Qt thread.
            onQtThread([&] {
                int type;
                ZQAxes *axes = static_cast<ZQAxes *>(lookup(server, "axes:2", &type));
                ASSERT_NE(axes, nullptr);
                EXPECT_EQ(type, ZQ_GS_AXES);
                // The parent link is checked both ways: the axes points to the viewport's object,
                // and the viewport holds the axes.
                ZQViewport *vp = ZQ_GraphicsServer_viewport_of(0, lookup(server, viewport, &type));
                ASSERT_EQ(axes->getViewportParent(), vp);
                EXPECT_TRUE(vp->holdsItem(axes));
                EXPECT_STREQ(axes->par.xlabel, "Time (s)");
                EXPECT_STREQ(axes->par.tic_style, "so");
                EXPECT_EQ(axes->par.ytic_width, 2);
                // 10.0 is the value left in place after "12mm" was refused.
                EXPECT_EQ(axes->par.xtic_length, 10.0);  // "12mm" was refused: unchanged
            });

            ok(server, "delete", "axes:2");
            onQtThread([&] {
                int type;
                EXPECT_EQ(lookup(server, "axes:2", &type), nullptr);
                ZQViewport *vp = ZQ_GraphicsServer_viewport_of(0, lookup(server, viewport, &type));
                ASSERT_NE(vp, nullptr);
                // After axes:2 is deleted, the viewport's children are its own vp0000 and the one
                // remaining ZQAxes, which is axes:3.
                EXPECT_EQ(listNames(vp), (std::vector<std::string>{"vp0000", "ZQAxes"}));  // axes:3 is left
            });
        });
    });
}

TEST(AxesCommands, DebugTrace)
{
    ChildOptions options;
    options.capture = true;
    // The child runs with ZQPLOT_DEBUG set and its output captured, so the trace can be searched
    // in r.err.
    options.env.push_back({"ZQPLOT_DEBUG", "", false});
    ChildResult r = inChild(
        [] {
            runServer([](ZQ_GraphicsServer *server) {
                QString frame = ok(server, "frame");
                ok(server, "axes", ok(server, "viewport", frame));
            });
        },
        options);
    EXPECT_TRUE(r.passed()) << r.out << r.err;
    EXPECT_NE(r.err.find("Debug: axes:2 = new ZQAxes(viewport:1)"), std::string::npos) << r.err;
}

// The map commands from the script side: a map on a viewport, its built-in
// layers, and the refusals (wrong targets, no taskbar yet); a window with a
// map printed to a PDF file.

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <string>

#include <gtest/gtest.h>

#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMap.h"
#include "ZQViewport.h"
#include "support_viewport.h"
#include "support_zqclient.h"

using namespace zqtest;

TEST(MapCommands, MapDefaultsAndRefusals)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            QString map = ok(server, "map", viewport, {"ignored"});
            EXPECT_TRUE(map.startsWith("map:")) << s(map);
            // Before its buttons are defined the map has no taskbar to give.
            Reply r = send(server, "map_gettaskbar", map);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_map_gettaskbar: map '" + s(map) + "' has no taskbar.\n");
            EXPECT_EQ(s(ok(server, "map_setdefaults", map)), "map_setdefaults");
            onQtThread([&] {
                int type = -1;
                ZQMap *m = static_cast<ZQMap *>(static_cast<ZQViewportItem *>(object(server, map, &type)));
                ASSERT_EQ(type, ZQ_GS_MAP);
                EXPECT_FALSE(m->par.layer_order.isEmpty());
                EXPECT_NE(m->par.axes, nullptr);
                EXPECT_NE(m->par.taskbar, nullptr);
            });
            // The projection button starts on edp, and placing it runs that
            // state's action: the view is edp after the defaults.
            auto projection = [&]() {
                int code = -1;
                onQtThread([&] {
                    int type = -1;
                    ZQMap *m = static_cast<ZQMap *>(static_cast<ZQViewportItem *>(object(server, map, &type)));
                    code = m->getViewportParent()->par.map;
                });
                return code;
            };
            EXPECT_EQ(projection(), ZQ_MAP_EDP);
            // Settings go as configure pairs (plain arguments are no settings).
            EXPECT_EQ(configure(server, map, {{"projection", "globe"}}).status, 0);
            EXPECT_EQ(projection(), ZQ_MAP_GLOBE);
            // A button state set by request runs its action: the view follows
            // the projection button, by state name or index.
            struct Want {
                const char *request;
                int map;
            } wants[] = {{"projection:merc", ZQ_MAP_MERC}, {"projection:geog", ZQ_MAP_GEOG}, {"projection:1", ZQ_MAP_EDP}};
            for (const Want &w : wants) {
                Reply c = configure(server, map, {{"map_taskbar_set_state", w.request}});
                EXPECT_EQ(c.status, 0) << w.request << ": " << s(c.text);
                EXPECT_EQ(projection(), w.map) << w.request;
            }
            Reply bad = configure(server, map, {{"map_taskbar_set_state", "projection:polar"}});
            EXPECT_EQ(bad.status, 1);
            EXPECT_EQ(projection(), ZQ_MAP_EDP);
            // The same handle every time.
            QString taskbar = ok(server, "map_gettaskbar", map);
            EXPECT_TRUE(taskbar.startsWith("taskbar:")) << s(taskbar);
            EXPECT_EQ(s(ok(server, "map_gettaskbar", map)), s(taskbar));
            // Sub-commands want a map.
            for (const char *cmd : {"map_setdefaults", "map_gettaskbar"}) {
                r = send(server, cmd, viewport);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(s(r.text), std::string("ZQ_GraphicsServer_") + cmd + ": '" + s(viewport) + "' not a map.\n");
            }
            r = send(server, "map", frame);
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_map: '" + s(frame) + "' not a viewport.\n");
            r = send(server, "map_setdefaults", "map:999");
            EXPECT_EQ(r.status, 1);
        });
    });
}

// A main window holding a map with its built-in layers (relief image,
// rivers, borders), printed as vector drawing in every projection: each
// PDF file renders without a single complaint.
TEST(MapCommands, PrintedMapsRenderWithoutErrors)
{
    const std::string maps = std::string(QV_BUILD_DIR) + "/data/maps/zmd/bluemarble.world.200407.v01.grid.zmd";
    if (access(maps.c_str(), R_OK) != 0) GTEST_SKIP() << "no map data in the build tree";
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) GTEST_SKIP() << "pdftoppm (poppler-utils) is needed";
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            ok(server, "mainwindow");
            QString viewport = ok(server, "viewport", "mainwindow");
            ASSERT_EQ(configure(server, viewport, {{"margin", "40 30 40 30"}}).status, 0);
            QString map = ok(server, "map", viewport);
            ok(server, "map_setdefaults", map);
            onQtThread([&] {
                QWidget *window = widgetOf(server, "mainwindow");
                window->resize(640, 400);
                window->show();
            });
            for (const char *projection : {"geog", "merc", "edp", "globe"}) {
                SCOPED_TRACE(projection);
                Reply r = configure(server, map, {{"projection", projection}});
                ASSERT_EQ(r.status, 0) << s(r.text);
                onQtThread([&] {
                    widgetOf(server, "mainwindow")->repaint();
                    QCoreApplication::processEvents();
                });
                QString file = dir.filePath(QString(projection) + ".pdf");
                r = send(server, "print", "mainwindow", {"0", file});
                ASSERT_EQ(r.status, 0) << s(r.text);
                QProcess pdftoppm;
                pdftoppm.start("pdftoppm", {"-r", "30", "-singlefile", "-png", file, file});
                ASSERT_TRUE(pdftoppm.waitForFinished(120000));
                EXPECT_EQ(pdftoppm.exitCode(), 0);
                QByteArray complaints = pdftoppm.readAllStandardError();
                EXPECT_EQ(complaints.count('\n'), 0) << complaints.left(400).toStdString();
            }
        });
    });
}

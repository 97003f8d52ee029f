// The map-of-events commands from the script side: creation with its
// optional viewports, the sub-commands and their refusals, and the hand-over
// of an event cache made from a generated catalogue, which accepts only a
// live cache of this process.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XV.h"
#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "catalog_gen.h"
#include "support_print.h"
#include "support_zqclient.h"
#include "xv_fixture.h"

using namespace zqtest;

namespace {

QString lookupError(const char *handler, const QString &handle)
{
    return QString("ZQ_GraphicsServer_get_item: Handle '%1' not found.\n%2: ZQ_GraphicsServer_get_item(%1) error.\n")
        .arg(handle, handler);
}

// The map of events behind a handle, on the Qt thread.
ZQMapevents *mapeventsOf(ZQ_GraphicsServer *server, const QString &handle)
{
    int type = -1;
    void *item = object(server, handle, &type);
    if (item == nullptr || type != ZQ_GS_MAPEVENTS) return nullptr;
    return dynamic_cast<ZQMapevents *>(static_cast<ZQViewportItem *>(item));
}

// How often the change-report callback ran, and with which report events.
struct Reports {
    int calls = 0;
    int with_mapevents = 0;
    long last_evid = -2;
};

void countReport(ZQXVCallbackEvent *event, void *user)
{
    Reports *r = static_cast<Reports *>(user);
    r->calls++;
    if (event->mapevents != nullptr) r->with_mapevents++;
    r->last_evid = event->response.last_modified_event_evid;
}

}  // namespace

TEST(MapeventsCommands, CreationAndRefusals)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString main = ok(server, "viewport", frame);
            QString event = ok(server, "viewport", frame);
            QString origins = ok(server, "viewport", frame);
            QString text = ok(server, "text", main, {"t", "0", "0"});
            const char *who = "ZQ_GraphicsServer_mapevents";

            // None, one or two further viewports.
            struct Made {
                QStringList args;
                bool event, origins;
            } made[] = {{{}, false, false}, {{event}, true, false}, {{event, origins}, true, true}};
            for (const Made &m : made) {
                QString handle = ok(server, "mapevents", main, m.args);
                EXPECT_TRUE(handle.startsWith("mapevents:")) << s(handle);
                onQtThread([&] {
                    ZQMapevents *me = mapeventsOf(server, handle);
                    ASSERT_NE(me, nullptr);
                    EXPECT_EQ(me->getViewportParent(), viewportOf(server, main));
                    EXPECT_EQ(me->par.event_viewport, m.event ? viewportOf(server, event) : nullptr);
                    EXPECT_EQ(me->par.origins_viewport, m.origins ? viewportOf(server, origins) : nullptr);
                    EXPECT_EQ(me->par.client, nullptr);
                });
                ok(server, "delete", handle);
            }

            // Every refusal creates nothing: the main viewport's display
            // list keeps its length.
            int before = 0;
            onQtThread([&] { before = viewportOf(server, main)->par.display_list.size(); });
            struct Refused {
                QString parent;
                QStringList args;
                QString error;
            } refused[] = {
                {"nosuch", {}, lookupError(who, "nosuch")},
                {frame, {}, QString("%1: '%2' not a viewport.\n").arg(who, frame)},
                {text, {}, QString("%1: '%2' not a viewport.\n").arg(who, text)},
                {main, {event, origins, event}, QString("%1: Too many arguments.\n").arg(who)},
                {main, {"nosuch"}, lookupError(who, "nosuch")},
                {main, {frame}, QString("%1: '%2' not a viewport.\n").arg(who, frame)},
                // The first argument was good; the second names nothing.
                {main, {event, "gone:1"}, lookupError(who, "gone:1")},
                {main, {event, text}, QString("%1: '%2' not a viewport.\n").arg(who, text)},
            };
            for (const Refused &r : refused)
                expectError(send(server, "mapevents", r.parent, r.args), r.error,
                            s(r.parent) + " " + s(r.args.join(",")));
            onQtThread([&] { EXPECT_EQ(viewportOf(server, main)->par.display_list.size(), before); });

            // Sub-commands want a registered map of events.
            QString map = ok(server, "map", main);
            const char *subs[] = {"mapevents_setdefaults",      "mapevents_setdefaults_nort", "mapevents_seteventview",
                                  "mapevents_refresheventview", "mapevents_getmap",           "mapevents_gettaskbar"};
            for (const char *sub : subs) {
                std::string name = std::string("ZQ_GraphicsServer_") + sub;
                expectError(sendExtra(server, sub, "mapevents:999", {nullptr}), lookupError(name.c_str(), "mapevents:999"),
                            sub);
                for (const QString &other : {main, map})
                    expectError(sendExtra(server, sub, other, {nullptr}),
                                QString("%1: '%2' not a mapevents item.\n").arg(QString::fromStdString(name), other), sub);
            }
        });
    });
}

TEST(MapeventsCommands, SubCommandsAndTheEventCache)
{
    XVTempDir dir;
    std::string db = dir.file("cat");
    CatalogGenOptions options;
    options.events = 40;
    options.sites = 50;
    options.assocs_per_origin = 4;
    CatalogGenCounts counts;
    std::string error;
    ASSERT_EQ(catalog_generate(db, options, &counts, &error), 0) << error;

    expectChildPasses([db] {
        runServer([db](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString main = ok(server, "viewport", frame);
            QString event = ok(server, "viewport", frame);
            ok(server, "geometry", frame, {"600", "400"});
            QString me = ok(server, "mapevents", main, {event});

            // The map: one handle, registered as a map, whatever the number
            // of requests.
            QString map = ok(server, "mapevents_getmap", me);
            EXPECT_TRUE(map.startsWith("map:")) << s(map);
            EXPECT_EQ(s(ok(server, "mapevents_getmap", me)), s(map));
            onQtThread([&] {
                int type = -1;
                void *item = object(server, map, &type);
                EXPECT_EQ(type, ZQ_GS_MAP);
                EXPECT_EQ(item, static_cast<void *>(mapeventsOf(server, me)->getMap()));
            });

            // No taskbar before the defaults; the same one after, and again.
            expectError(send(server, "mapevents_gettaskbar", me),
                        QString("ZQ_GraphicsServer_mapevents_gettaskbar: mapevents '%1' has no taskbar.\n").arg(me),
                        "no taskbar");
            EXPECT_EQ(s(ok(server, "mapevents_setdefaults_nort", me)), "mapevents_setdefaults_nort");
            EXPECT_EQ(s(ok(server, "mapevents_setdefaults", me)), "mapevents_setdefaults");
            QString taskbar = ok(server, "mapevents_gettaskbar", me);
            EXPECT_TRUE(taskbar.startsWith("taskbar:")) << s(taskbar);
            EXPECT_EQ(s(ok(server, "mapevents_gettaskbar", me)), s(taskbar));

            // Without an event cache there is nothing to refresh from.
            expectError(send(server, "mapevents_refresheventview", me),
                        QString("ZQ_GraphicsServer_mapevents_refresheventview: '%1' has no event view; use "
                                "mapevents_seteventview first.\n")
                            .arg(me),
                        "refresh without cache");

            Reports reports;
            Reply cb = sendExtra(server, "mapevents_callback", me,
                                 {nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void *>(&countReport), &reports});
            EXPECT_EQ(cb.status, 0) << s(cb.text);

            // One raw pointer, no more and no fewer.
            const char *who = "ZQ_GraphicsServer_mapevents_seteventview";
            QString count = QString("%1: seteventview needs 1 arguments.\n").arg(who);
            int dummy = 0;
            expectError(sendExtra(server, "mapevents_seteventview", me, {}), count, "no pointer");
            expectError(sendExtra(server, "mapevents_seteventview", me, {&dummy, &dummy}), count, "two pointers");

            // Anything but a live event cache of this process is refused
            // with a message, never followed: a plain address, a null one,
            // an address inside a live cache, a cache already destroyed.
            // (Both exist at once, so that the destroyed one's address is
            // not the live one's.)
            XVServer *live = new XVServer(db, 1, 0, 0);
            XVServer *gone = new XVServer(db, 1, 0, 0);
            void *gone_address = gone;
            delete gone;
            void *inside = reinterpret_cast<char *>(live) + 8;
            for (void *bad : {static_cast<void *>(&dummy), static_cast<void *>(nullptr), inside, gone_address}) {
                Reply r = sendExtra(server, "mapevents_seteventview", me, {bad});
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(r.text.startsWith("ZQMapevents::setEventView: ")) << s(r.text);
                EXPECT_TRUE(r.text.endsWith(QString("%1: ZQMapevents::setEventView() error.\n").arg(who))) << s(r.text);
                onQtThread([&] { EXPECT_EQ(mapeventsOf(server, me)->par.client, nullptr); });
            }
            EXPECT_EQ(reports.calls, 0);

            // A live cache is taken and everything is loaded before the
            // reply: the change-report callback ran once, for a report made
            // on the spot (no map of events named in it).
            Reply attached = sendExtra(server, "mapevents_seteventview", me, {live});
            EXPECT_EQ(attached.status, 0) << s(attached.text);
            EXPECT_EQ(s(attached.text), "mapevents_seteventview");
            EXPECT_EQ(reports.calls, 1);
            EXPECT_EQ(reports.with_mapevents, 0);
            long newest = -1;
            onQtThread([&] {
                ZQMapevents *m = mapeventsOf(server, me);
                ASSERT_NE(m->par.client, nullptr);
                newest = m->par.client->getLastModifiedEvid();
                ASSERT_NE(m->store.events_table, nullptr);
                EXPECT_EQ((long)m->store.events_table->size(), 40L);
            });
            EXPECT_EQ(reports.last_evid, newest);

            // Each refresh by command: one more report.
            EXPECT_EQ(s(ok(server, "mapevents_refresheventview", me)), "mapevents_refresheventview");
            EXPECT_EQ(reports.calls, 2);
            EXPECT_EQ(s(ok(server, "mapevents_refresheventview", me)), "mapevents_refresheventview");
            EXPECT_EQ(reports.calls, 3);

            // The map of events goes before the cache, so that its client
            // is no longer registered when the cache is destroyed.
            ok(server, "delete", me);
            delete live;
        });
    });
}

// Image objects a PDF file stores.
static int pdfImages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return (int)file.readAll().count("/Subtype /Image");
}

// A map of events with its coasts zoomed out prints what the screen shows,
// both ways, at one turn and at spans where every turn repeats the first
// (drawn for the page as one turn repeated as a pattern); the vector page
// stores as many images at a hundred and a thousand turns as at ten.
TEST(MapeventsCommands, ZoomedOutMapsPrintWhatTheScreenShows)
{
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) GTEST_SKIP() << "pdftoppm (poppler-utils) is needed";
    XVTempDir dir;
    std::string db = dir.file("cat");
    CatalogGenOptions options;
    options.events = 300;
    options.sites = 50;
    options.assocs_per_origin = 2;
    CatalogGenCounts counts;
    std::string error;
    ASSERT_EQ(catalog_generate(db, options, &counts, &error), 0) << error;
    QString folder = QString::fromStdString(dir.file("pages"));
    QDir().mkpath(folder);

    expectChildPasses([db, folder] {
        runServer([db, folder](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString main = ok(server, "viewport", frame);
            ok(server, "geometry", frame, {"480", "260"});
            ok(server, "show", frame);
            QString me = ok(server, "mapevents", main, {});
            ok(server, "mapevents_setdefaults_nort", me);
            XVServer *cache = new XVServer(db, 1, 0, 0);
            Reply attached = sendExtra(server, "mapevents_seteventview", me, {cache});
            ASSERT_EQ(attached.status, 0) << s(attached.text);
            QString map = ok(server, "mapevents_getmap", me);
            ASSERT_EQ(configure(server, map, {{"projection", "geog"}}).status, 0);
            int n = 0;
            std::vector<int> images;
            for (const char *range : {"360", "3600", "36000", "360000"}) {
                ASSERT_EQ(configure(server, main, {{"range", range}}).status, 0);
                onQtThread([&] {
                    viewportOf(server, main)->setStale();
                    viewportOf(server, main)->repaint();
                    QCoreApplication::processEvents();
                });
                for (bool vector : {true, false}) {
                    SCOPED_TRACE(std::string(range) + (vector ? " vector" : " image"));
                    QImage grab;
                    onQtThread([&] {
                        grab = viewportOf(server, main)->grab().toImage().convertToFormat(QImage::Format_RGB32);
                    });
                    QString pdf = QString("%1/map%2.pdf").arg(folder).arg(n++);
                    Reply r = send(server, "print", main, {vector ? "0" : "1", pdf});
                    ASSERT_EQ(r.status, 0) << s(r.text);
                    QImage printed = pageRegion(server, pdf, grab.size(), vector);
                    Match m = compareWithGrab(grab, printed);
                    // Relief images resampled, and map lines and glyph
                    // outlines between page pixels everywhere: a misplaced
                    // or missing layer or turn differs in far more.
                    EXPECT_LE(m.bad, grab.width() * grab.height() / 25) << s(m.first_bad);
                    EXPECT_LE(m.edge_share, 0.25);
                    if (vector) images.push_back(pdfImages(pdf));
                }
            }
            ASSERT_EQ(images.size(), 4u);
            EXPECT_GT(images[1], 0);
            EXPECT_EQ(images[2], images[1]) << "images stored at 100 turns and at 10";
            EXPECT_EQ(images[3], images[1]) << "images stored at 1,000 turns and at 10";
            ok(server, "delete", frame);
            delete cache;
        });
    });
}

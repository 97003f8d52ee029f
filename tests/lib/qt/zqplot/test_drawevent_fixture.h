// Test support of the selected-event display and the origins map: a small
// generated catalogue behind an event cache, a map of events with its main,
// event and origins viewports (the last two side by side in one holding
// widget), and helpers that rewrite fields of cached rows, so that a test
// can build the exact event it needs from real records.
#ifndef ZQPLOT_TESTS_DRAWEVENT_FIXTURE_H
#define ZQPLOT_TESTS_DRAWEVENT_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "XV.h"
#include "ZQDrawEvent.h"
#include "ZQDrawOrigins.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "catalog_gen.h"
#include "support_viewport.h"
#include "tabdb.h"
#include "zuerror.h"

namespace zqtest {

class EventMapTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override
    {
        char pattern[] = "/tmp/zqdrawevent-XXXXXX";
        char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir = made;
        CatalogGenOptions o;
        o.events = 8;
        o.sites = 30;
        o.assocs_per_origin = 5;
        o.spacing = 3600.0;
        std::string error;
        ASSERT_EQ(catalog_generate(dir + "/cat", o, &counts, &error), 0) << error;
        server = new XVServer(dir + "/cat", 0, -1, -1);
        holder = new QWidget();
        holder->resize(1000, 600);
        main_vp = new ZQViewport(nullptr, 0, 0);
        main_vp->resize(600, 400);
        event_vp = new ZQViewport(holder, 0, 0);
        event_vp->setGeometry(400, 0, 600, 600);
        origins_vp = new ZQViewport(holder, 0, 0);
        origins_vp->setGeometry(0, 0, 400, 600);
        me = new ZQMapevents(main_vp, event_vp, origins_vp, 0, 0);
        ASSERT_EQ(me->setDefaults(1), 0);
        me->setEventView(server);
        ASSERT_NE(me->par.client, nullptr);
        ASSERT_NE(me->par.draw_event, nullptr);
        ASSERT_NE(me->par.draw_origins, nullptr);
        takeErrors();
    }

    void TearDown() override
    {
        // The cache goes first, so that no report is posted to a map that
        // is gone; reports already posted die with their viewport.
        delete server;
        server = nullptr;
        delete me;
        delete main_vp;
        delete holder;
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        log_clear_queue(0);
    }

    XVClient *client() { return me->par.client; }
    ZQDrawEvent *drawEvent() { return me->par.draw_event; }
    ZQDrawOrigins *drawOrigins() { return me->par.draw_origins; }

    // The expanded copy of a cached event, with its associations and
    // detections.
    XVEvent expanded(long evid)
    {
        XVEvent e;
        client()->grabEventsLock();
        int found = client()->getExpandedEvent(evid, e);
        client()->releaseEventsLock();
        EXPECT_EQ(found, 1) << "evid " << evid;
        return e;
    }

    // Makes the event the map's selection as the map of events keeps it,
    // with the origin of the orid (-1: the preferred) selected.
    void select(const XVEvent &event, long orid = -1)
    {
        me->store.selected_event = event;
        me->par.selected_evid = event.evid;
        XVClient::getOrigin(&me->store.selected_event, orid, me->store.selected_origin);
        me->par.selected_orid = me->store.selected_origin.orid;
    }

    // Rewrites fields of a row text of the table in place.
    void editRow(const char *table, char *record, size_t size, const std::function<void(DbCursor)> &put)
    {
        DbCursor cursor;
        client()->getDbCursor(table, record, &cursor);
        put(cursor);
        ASSERT_EQ(db_get_record(cursor, record, size), 0) << table;
    }

    // The client data of every glyph of a container, in drawing order.
    static std::vector<void *> clientData(ZQGlyphs *glyphs)
    {
        std::vector<void *> out;
        if (glyphs == nullptr) return out;
        for (ZQGlyph *g : glyphs->par.glyphs) {
            void *d = nullptr;
            int k = 0;
            g->getClientData(&d, &k);
            out.push_back(d);
        }
        return out;
    }

    // Position of a display-list item; -1 when absent.
    static int listIndex(ZQViewport *vp, ZQViewportItem *item) { return vp->par.display_list.indexOf(item); }

    std::string dir;
    CatalogGenCounts counts;
    XVServer *server = nullptr;
    QWidget *holder = nullptr;
    ZQViewport *main_vp = nullptr;
    ZQViewport *event_vp = nullptr;
    ZQViewport *origins_vp = nullptr;
    ZQMapevents *me = nullptr;
};

}  // namespace zqtest

#endif

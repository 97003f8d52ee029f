// The map of events and its event cache: attaching only caches this process
// made, the all-changed refresh, change reports posted by the cache and
// handed over by the viewport, pending flags and automatic display of the
// newest event, selection of events and origins, the glyph coding, and a
// live cache refreshing on its own thread.
#include <gtest/gtest.h>

#include <QPointer>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "mapevents_fixture.h"
#include "sysdep.h"

using namespace zqtest;

namespace {

// What the change-report callbacks saw.
struct Reports {
    struct Seen {
        ZQMapevents *mapevents;
        XVResponse response;
    };
    std::vector<Seen> seen;
    static void record(ZQXVCallbackEvent *event, void *user)
    {
        static_cast<Reports *>(user)->seen.push_back({event->mapevents, event->response});
    }
};

// What the event callbacks saw: (evid or -1, mode).
struct Modes {
    std::vector<std::pair<long, int>> seen;
    static void record(XVEvent *event, int mode, void *user)
    {
        static_cast<Modes *>(user)->seen.push_back({event ? event->evid : -1, mode});
    }
};

ZQXVCallbackEvent *report(int events, int detections, int last_changed, long last_evid,
                          std::vector<long> expanded = {})
{
    ZQXVCallbackEvent *e = new ZQXVCallbackEvent();
    e->response.events_changed = events;
    e->response.detections_changed = detections;
    e->response.last_modified_event_changed = last_changed;
    e->response.last_modified_event_evid = last_evid;
    for (long evid : expanded) e->response.expanded_events_changed.push_back(evid);
    return e;
}

// Evids of the cache, in table order.
std::vector<long> evids(ZQMapevents *m)
{
    std::vector<long> ids;
    if (m->store.events_table)
        for (XVEvent &e : *m->store.events_table) ids.push_back(e.evid);
    return ids;
}

}  // namespace

TEST(MapeventsAttach, RefusesAnythingButALiveCacheOfThisProcess)
{
    MapeventsWorld w(false, false);
    Reports r;
    w.map->setEventviewCallback(Reports::record, &r);
    const char *message = "ZQMapevents::setEventView: Input pointer does not point to XVServer object.\n";
    // A block that starts with the identification value, a random address,
    // null, and a cache that was deleted: each refused, none read.
    int fake[64] = {XV_SERVER_MAGIC};
    XVServer *gone = new XVServer(w.catalogue->db, 0, 0, 0);
    delete gone;
    for (XVServer *bad : {reinterpret_cast<XVServer *>(fake), reinterpret_cast<XVServer *>(0x10),
                          static_cast<XVServer *>(nullptr), gone}) {
        takeErrors();
        EXPECT_EQ(w.map->setEventView(bad), -1);
        EXPECT_EQ(firstQueuedLine(), message);
        EXPECT_EQ(w.map->par.client, nullptr);
    }
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(w.map->store.events_table, nullptr);
    // Without a cache the refresh does nothing.
    w.map->refreshEventView();
    EXPECT_TRUE(r.seen.empty());
}

TEST(MapeventsAttach, AttachingLoadsEverythingAndCallsBackOnce)
{
    MapeventsWorld w(true, true);
    Reports r;
    w.map->setEventviewCallback(Reports::record, &r);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    ASSERT_NE(w.map->par.client, nullptr);
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].mapevents, nullptr);
    EXPECT_EQ(r.seen[0].response.events_changed, 1);
    EXPECT_EQ(r.seen[0].response.detections_changed, 1);
    EXPECT_EQ(r.seen[0].response.last_modified_event_changed, 1);
    long last = w.map->par.client->getLastModifiedEvid();
    EXPECT_GE(last, 0);
    EXPECT_EQ(r.seen[0].response.last_modified_event_evid, last);
    ASSERT_EQ(r.seen[0].response.expanded_events_changed.size(), 1u);
    EXPECT_EQ(r.seen[0].response.expanded_events_changed[0], last);
    ASSERT_NE(w.map->store.events_table, nullptr);
    EXPECT_EQ(w.map->store.events_table->size(), 6u);
    EXPECT_FALSE(w.map->store.detections.empty());
    // The snapshot is the map's own: the cache refreshing does not touch it.
    EXPECT_NE(w.map->store.events_table, &w.server->vars.events);
    // Pending flags were cleared by the rebuilds; auto-show is off, so the
    // last-modified flag was dropped.
    EXPECT_EQ(w.map->store.last_report.events_changed, 0);
    EXPECT_EQ(w.map->store.last_report.detections_changed, 0);
    EXPECT_EQ(w.map->store.last_report.last_modified_event_changed, 0);
    // The newest preferred-origin time became the age reference.
    w.map->getLastTime();
    double newest = 0;
    for (XVEvent &e : *w.map->store.events_table) newest = std::max(newest, XVClient::getPreferredOrigin(&e)->time);
    EXPECT_EQ(w.map->par.last_time, newest);

    w.map->refreshEventView();
    EXPECT_EQ(r.seen.size(), 2u);
    // A refresh of the cache that finds nothing new reports nothing.
    EXPECT_EQ(w.server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
    EXPECT_EQ(r.seen.size(), 2u);
}

TEST(MapeventsReports, CachePostsAndViewportHandsOver)
{
    MapeventsWorld w(true, true);
    Reports r;
    w.map->setEventviewCallback(Reports::record, &r);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    r.seen.clear();
    // A new event appended by "another process" and a refresh: the report
    // is posted, not processed, until the Qt thread gets to it.
    double t = 1.6e9 + 6 * 7200.0;
    append_event(w.catalogue->db, 9001, 9001, -1, t, t + 5);
    ASSERT_EQ(w.server->refreshEvents(0), 0);
    EXPECT_TRUE(r.seen.empty());
    MapeventsWorld::deliver();
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].mapevents, w.map);
    EXPECT_EQ(r.seen[0].response.events_changed, 1);
    std::vector<long> ids = evids(w.map);
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids.back(), 9001);
}

TEST(MapeventsReports, ReportsForAMapThatIsGoneAreDropped)
{
    MapeventsWorld w(false, false);
    Reports r;
    // A report meant for a map of events that no longer exists: the
    // viewport takes it and does nothing with it.
    ZQMapevents *other = new ZQMapevents(w.main, nullptr, nullptr, 0, 0);
    other->setEventviewCallback(Reports::record, &r);
    ASSERT_EQ(other->setEventView(w.server), 0);
    r.seen.clear();
    ZQXVCallbackEvent *late = report(1, 1, 0, -1);
    late->mapevents = other;
    QCoreApplication::postEvent(w.main, late);
    delete other;
    MapeventsWorld::deliver();
    EXPECT_TRUE(r.seen.empty());
    // One with a live map is processed through the viewport.
    Reports mine;
    w.map->setEventviewCallback(Reports::record, &mine);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    mine.seen.clear();
    ZQXVCallbackEvent *posted = report(1, 0, 0, -1);
    posted->mapevents = w.map;
    QCoreApplication::postEvent(w.main, posted);
    MapeventsWorld::deliver();
    ASSERT_EQ(mine.seen.size(), 1u);
    EXPECT_EQ(mine.seen[0].mapevents, w.map);
    // The map's clients stop reporting when it goes: a refresh after its
    // deletion posts nothing that could reach it.
    append_event(w.catalogue->db, 9100, 9100, -1, 1.6e9 + 50000, 1.6e9 + 50005);
    delete w.map;
    w.map = nullptr;
    ASSERT_EQ(w.server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
}

TEST(MapeventsReports, WhatEachReportReloads)
{
    MapeventsWorld w(true, true);
    Reports r;
    Modes modes;
    w.map->setEventviewCallback(Reports::record, &r);
    w.map->setEventCallback(Modes::record, &modes);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    r.seen.clear();
    std::vector<long> ids = evids(w.map);
    ASSERT_GE(ids.size(), 3u);

    // Only the last-modified flag, auto-show off: nothing at all, and the
    // flag is not kept.
    std::unique_ptr<ZQXVCallbackEvent> e(report(0, 0, 1, ids[1]));
    w.map->processXVCallback(e.get());
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(w.map->par.selected_evid, -1);
    EXPECT_EQ(w.map->store.last_report.last_modified_event_changed, 0);

    // Detections only, while detections are not shown: nothing either.
    ASSERT_EQ(w.map->configure("show_detections", "no", (char *)NULL), 0);
    e.reset(report(0, 1, 0, -1));
    w.map->processXVCallback(e.get());
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(w.map->store.last_report.detections_changed, 0);
    ASSERT_EQ(w.map->configure("show_detections", "yes", (char *)NULL), 0);

    // The selected event's expanded copy changed: the selected event and
    // origin are reloaded although no table changed.
    w.map->selectEvent(ids[2]);
    ASSERT_EQ(w.map->par.selected_evid, ids[2]);
    w.map->store.selected_event = XVEvent();
    w.map->store.selected_origin = XVOrigin();
    e.reset(report(0, 0, 0, -1, {ids[0], ids[2]}));
    w.map->processXVCallback(e.get());
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(w.map->store.selected_event.evid, ids[2]);
    EXPECT_EQ(w.map->store.selected_origin.orid, XVClient::getPreferredOrigin(&w.map->store.selected_event)->orid);
    // Another event's copy changing reloads nothing.
    e.reset(report(0, 0, 0, -1, {ids[0]}));
    w.map->processXVCallback(e.get());
    EXPECT_EQ(r.seen.size(), 1u);
    EXPECT_TRUE(modes.seen.empty());

    // Auto-show on: a report naming a newly modified event selects it,
    // clears the origin choice, and enters one-event display once.
    ASSERT_EQ(w.map->configure("auto_show_event", "yes", (char *)NULL), 0);
    modes.seen.clear();
    r.seen.clear();
    long last = w.map->par.client->getLastModifiedEvid();
    w.map->selectEvent(ids[1]);
    w.map->par.selected_orid = 12345;
    w.map->par.draw_events->par.display_mode = 0;
    e.reset(report(0, 0, 1, last));
    w.map->processXVCallback(e.get());
    EXPECT_EQ(w.map->par.selected_evid, last);
    EXPECT_EQ(w.map->par.selected_orid, -1);
    EXPECT_EQ(w.map->par.draw_events->par.display_mode, 1);
    ASSERT_EQ(modes.seen.size(), 1u);
    EXPECT_EQ(modes.seen[0].second, 1);
    EXPECT_EQ(r.seen.size(), 1u);
    // The same again: the mode does not change, no event callback.
    e.reset(report(0, 0, 1, last));
    w.map->processXVCallback(e.get());
    EXPECT_EQ(modes.seen.size(), 1u);
    EXPECT_EQ(r.seen.size(), 2u);
    // The flag survives in the kept report while auto-show is on.
    EXPECT_EQ(w.map->store.last_report.last_modified_event_changed, 1);
}

TEST(MapeventsReports, PendingFlagsStaySetUntilTheirLayerIsRebuilt)
{
    MapeventsWorld w(false, false);
    Reports r;
    w.map->setEventviewCallback(Reports::record, &r);
    // Without a cache nothing can be rebuilt: the flags of a report stay
    // pending, and a later report that clears them does not.
    std::unique_ptr<ZQXVCallbackEvent> e(report(1, 1, 0, -1));
    w.map->processXVCallback(e.get());
    EXPECT_EQ(w.map->store.last_report.events_changed, 1);
    EXPECT_EQ(w.map->store.last_report.detections_changed, 1);
    e.reset(report(0, 0, 0, -1));
    w.map->processXVCallback(e.get());
    EXPECT_EQ(w.map->store.last_report.events_changed, 1);
    EXPECT_EQ(w.map->store.last_report.detections_changed, 1);
    EXPECT_TRUE(r.seen.empty());
    // Once a cache is attached the next report rebuilds and clears them.
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    e.reset(report(0, 0, 0, -1));
    w.map->processXVCallback(e.get());
    EXPECT_EQ(w.map->store.last_report.events_changed, 0);
    EXPECT_EQ(w.map->store.last_report.detections_changed, 0);
}

TEST(MapeventsSelection, EventsAndOrigins)
{
    MapeventsWorld w(true, true);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    std::vector<long> ids = evids(w.map);
    // An event with two origins (every odd-numbered one has two).
    long two = -1;
    for (XVEvent &e : *w.map->store.events_table)
        if (e.origins.size() >= 2) two = e.evid;
    ASSERT_GE(two, 0);
    w.map->selectEvent(two);
    EXPECT_EQ(w.map->par.selected_evid, two);
    EXPECT_EQ(w.map->par.selected_orid, -1);
    XVOrigin *pref = XVClient::getPreferredOrigin(&w.map->store.selected_event);
    ASSERT_NE(pref, nullptr);
    EXPECT_EQ(w.map->store.selected_origin.orid, pref->orid);
    // The other origin, then one the event does not have (its preferred).
    long other = -1;
    for (XVOrigin &o : w.map->store.selected_event.origins)
        if (o.orid != pref->orid) other = o.orid;
    w.map->selectOrigin(other);
    EXPECT_EQ(w.map->par.selected_orid, other);
    EXPECT_EQ(w.map->store.selected_origin.orid, other);
    w.map->selectOrigin(987654);
    EXPECT_EQ(w.map->par.selected_orid, pref->orid);
    EXPECT_EQ(w.map->store.selected_origin.orid, pref->orid);

    // An evid the cache does not hold: the last modified event instead.
    long last = w.map->par.client->getLastModifiedEvid();
    {
        ReportedText said;
        w.map->selectEvent(424242);
        EXPECT_EQ(said.take(), "ZQMapevents::selectEvent: Cannot find evid 424242 in database - switching to last "
                               "modified event (evid = " +
                                   std::to_string(last) + ").\n");
    }
    EXPECT_EQ(w.map->par.selected_evid, last);

    // Clearing the selection; then origins cannot be chosen.
    w.map->selectEvent(-1);
    EXPECT_EQ(w.map->par.selected_evid, -1);
    EXPECT_EQ(w.map->par.selected_orid, -1);
    EXPECT_EQ(w.map->store.selected_origin.orid, XVOrigin().orid);
    w.map->selectOrigin(other);
    EXPECT_EQ(w.map->par.selected_orid, -1);

    // show_evid goes through the same selection.
    char text[32];
    snprintf(text, sizeof text, "%#lx", ids[0]);
    ASSERT_EQ(w.map->configure("show_evid", text, (char *)NULL), 0);
    EXPECT_EQ(w.map->par.selected_evid, ids[0]);
    EXPECT_EQ(w.map->par.draw_events->par.display_mode, 1);
}

TEST(MapeventsSelection, MissingEventWithoutAnyLastModifiedKeepsTheSelection)
{
    MapeventsWorld w(false, false);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    std::vector<long> ids = evids(w.map);
    w.map->selectEvent(ids[0]);
    // A cache that has no last modified event (as after a reset).
    w.server->vars.last_modified_evid = -1;
    ReportedText said;
    w.map->selectEvent(424242);
    EXPECT_EQ(said.take(), "ZQMapevents::selectEvent: Cannot find evid 424242 in database.\n");
    EXPECT_EQ(w.map->par.selected_evid, ids[0]);
}

// Turning automatic display on selects the cache's last modified event as
// it stands under the events lock. While another thread holds the lock in
// the middle of a change (a reset sets the value to -1 until the events are
// read again), the selection waits for the lock rather than take what it
// reads meanwhile, and then selects the event the cache holds. Each call
// that finds the lock held waits for it once only (every wait holds up the
// user's input): a refresh of the view, an event shown by its evid, and
// automatic display turned on.
TEST(MapeventsSelection, TheLastModifiedEventIsReadUnderTheEventsLock)
{
    MapeventsWorld w(false, false);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    XVClient *client = w.map->par.client;
    client->grabEventsLock();
    const long last = client->getLastModifiedEvid();
    client->releaseEventsLock();
    ASSERT_GE(last, 0);
    ASSERT_NE(w.map->store.events_table, nullptr);
    const long other = w.map->store.events_table->front().evid;
    ASSERT_NE(other, last);
    char show_other[32];
    snprintf(show_other, sizeof show_other, "%ld", other);
    ZQMapevents *map = w.map;
    const struct {
        const char *what;
        std::function<void()> call;
    } calls[] = {
        {"an event shown by its evid",
         [&] { ASSERT_EQ(map->configure("show_evid", show_other, (char *)NULL), 0); }},
        {"a refresh of the view", [&] { map->refreshEventView(); }},
        {"automatic display turned on",
         [&] { ASSERT_EQ(map->configure("auto_show_event", "yes", (char *)NULL), 0); }},
    };
    std::mutex m;
    std::condition_variable cv;
    bool held = false, let_go = false;
    std::thread holder([&] {
        client->grabEventsLock();
        w.server->vars.last_modified_evid = -1;
        {
            std::lock_guard<std::mutex> l(m);
            held = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return let_go; });
        w.server->vars.last_modified_evid = last;
        client->releaseEventsLock();
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
    }
    for (const auto &c : calls) {
        SCOPED_TRACE(c.what);
        const unsigned long misses = w.map->events_lock_misses;
        c.call();
        EXPECT_EQ(w.map->events_lock_misses - misses, 1u);
    }
    {
        std::lock_guard<std::mutex> l(m);
        let_go = true;
    }
    cv.notify_all();
    holder.join();
    const double deadline = time_now() + 10.0;
    while (w.map->par.selected_evid != last && time_now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(w.map->par.selected_evid, last);
    EXPECT_EQ(w.map->store.selected_event.evid, last);
    takeErrors();
}

TEST(MapeventsCoding, ValuesOfEachKindOfGlyph)
{
    MapeventsWorld w(false, false);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    ASSERT_EQ(w.map->configure("age_ref_now", "no", (char *)NULL), 0);
    ZQGlyphs box(w.main, w.map->par.glyphs_gc);
    ZQGlyph *glyph = new ZQGlyph(w.main, &box);
    double v = -1;
    auto code = [&](void *data, const char *def, const char *coding) {
        glyph->setClientData(data, 0);
        v = -1;
        return ZQMapevents::coding_callback(glyph, def, coding, &v, w.map);
    };

    // A detection 900 seconds older than the age reference.
    ASSERT_FALSE(w.map->store.detections.empty());
    XVDetection det = w.map->store.detections[0];
    DbCursor dbdet;
    w.map->par.client->getDbCursor(&det, &dbdet, nullptr);
    double dtime = 0;
    db_get_values(dbdet, NULL, "time", &dtime, (char *)NULL);
    w.map->par.age_reference = dtime + 900.0;
    EXPECT_EQ(code(&det, "events_detections", "age"), 1);
    EXPECT_NEAR(v, 900.0, 1e-3);
    EXPECT_EQ(code(&det, "events_detections", "depth"), 0);

    // The smaller absolute residual of an arrival's detection.
    det.presidual = -2.0;
    det.sresidual = 0.5;
    EXPECT_EQ(code(&det, "arrivals_detections_late", "residual"), 1);
    EXPECT_EQ(v, 0.5);

    // An event: depth, age and magnitude of its preferred origin.
    XVEvent ev = (*w.map->store.events_table)[0];
    XVOrigin *pref = XVClient::getPreferredOrigin(&ev);
    DbCursor dbor;
    w.map->par.client->getDbCursor(pref, &dbor, nullptr);
    double depth = 0, otime = 0;
    db_get_values(dbor, NULL, "depth", &depth, "time", &otime, (char *)NULL);
    EXPECT_EQ(code(&ev, "events_bb", "depth"), 1);
    EXPECT_EQ(v, depth);
    EXPECT_EQ(code(&ev, "events", "age"), 1);
    EXPECT_NEAR(v, dtime + 900.0 - otime, 1e-3);
    EXPECT_EQ(code(&ev, "events_selected", "magnitude"), 1);
    EXPECT_EQ(v, ev.magnitude);
    EXPECT_EQ(code(&ev, "events", "residual"), 0);
    // An origin of the origin maps: from its own row.
    EXPECT_EQ(code(pref, "origins_pref_bb", "depth"), 1);
    EXPECT_EQ(v, depth);
    EXPECT_EQ(code(pref, "origins", "magnitude"), 1);
    EXPECT_EQ(v, pref->magnitude);
    // Ages from the current time.
    ASSERT_EQ(w.map->configure("age_ref_now", "yes", (char *)NULL), 0);
    double now = time_now();
    EXPECT_EQ(code(&ev, "events", "age"), 1);
    EXPECT_NEAR(v, now - otime, 5.0);

    // No origin, no glyph data, or a definition the map does not code.
    XVEvent empty;
    EXPECT_EQ(code(&empty, "events", "depth"), 0);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(code(nullptr, "events", "depth"), 0);
    EXPECT_EQ(code(&ev, "stations", "depth"), 0);
    EXPECT_EQ(code(&ev, "stations", "age"), 0);
}

// The cache refreshing by itself on its processing thread: a new event
// reaches the map through the Qt event queue within two refresh periods.
TEST(MapeventsLive, NewEventArrivesFromTheCacheThread)
{
    MapeventsWorld w(true, true);
    Reports r;
    w.map->setEventviewCallback(Reports::record, &r);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    r.seen.clear();
    const double period = 0.2;
    w.server->autoRefreshEvents(period);
    double t = 1.6e9 + 6 * 7200.0;
    append_event(w.catalogue->db, 9500, 9500, -1, t, t + 5);
    double deadline = time_now() + 10 * period + 2.0;
    bool arrived = false;
    while (!arrived && time_now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<long> ids = evids(w.map);
        arrived = !ids.empty() && ids.back() == 9500;
    }
    w.server->autoRefreshEvents(0.0);
    EXPECT_TRUE(arrived);
    ASSERT_FALSE(r.seen.empty());
    EXPECT_EQ(r.seen.back().mapevents, w.map);
}

// End to end on the screen: an event appended to the catalogue reaches the
// map through the cache's report and the viewport, and its glyph is drawn
// where the event is.
TEST(MapeventsRender, ANewEventIsDrawnWhereItIs)
{
    MapeventsWorld w(false, false);
    ASSERT_GE(w.main->configure("fill", "white", "fill_frame", "white", (char *)NULL), 0);
    const char *items =
        "glyphs_gcitem_definitions &Arr{\n"
        "symbol:dot circle\n"
        "size:dot constant 16\n"
        "fill_color:red constant red\n"
        "outline_linewidth:none constant -1.0\n"
        "opacity:1 constant 1.0\n"
        "}\n";
    const char *defs =
        "glyphs_gc_definitions &Arr{\n"
        "events &Tbl{\nsymbol:dot\nsize:dot\nfill_color:red\noutline_linewidth:none\nopacity:1\n}\n"
        "}\n";
    ASSERT_EQ(w.map->configure("glyphs_gcitem_definitions", items, "glyphs_gc_definitions", defs,
                               "set_gc_definitions", "events=events", "show_detections", "no", (char *)NULL),
              0);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    QImage before = render(w.main);
    double px = 0, py = 0;
    ASSERT_EQ(w.main->getPcoords(2.0, 1.0, &px, &py, 0, 0), 0);
    QPoint at((int)lround(px), (int)lround(py));
    ASSERT_TRUE(near(before.pixel(at), qRgb(255, 255, 255), 10)) << QColor(before.pixel(at)).name().toStdString();
    // Some generated events are drawn already.
    int red = 0;
    for (int y = 0; y < before.height(); y++)
        for (int x = 0; x < before.width(); x++) red += near(before.pixel(x, y), qRgb(255, 0, 0), 10);
    EXPECT_GT(red, 0);

    double t = 1.6e9 + 6 * 7200.0;
    append_event(w.catalogue->db, 9001, 9001, -1, t, t + 5);  // at latitude 1, longitude 2
    ASSERT_EQ(w.server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
    QImage after = render(w.main);
    EXPECT_TRUE(near(after.pixel(at), qRgb(255, 0, 0), 10)) << QColor(after.pixel(at)).name().toStdString();
    // Eight pixels away: still inside the 16-pixel glyph edge, then outside.
    EXPECT_TRUE(near(after.pixel(at.x() + 5, at.y()), qRgb(255, 0, 0), 10));
    EXPECT_TRUE(near(after.pixel(at.x() + 12, at.y()), qRgb(255, 255, 255), 10));
}

// Showing an event with automatic centring: both maps centre on the
// selected origin and the event map spans twice the farthest station,
// held between 1 and 90 degrees. Without an event viewport only the main
// map follows.
TEST(MapeventsShow, CentringFollowsTheSelectedOrigin)
{
    for (bool with_event : {true, false}) {
        SCOPED_TRACE(with_event ? "with an event viewport" : "without one");
        MapeventsWorld w(with_event, with_event);
        Modes modes;
        w.map->setEventCallback(Modes::record, &modes);
        ASSERT_EQ(w.map->configure("auto_center", "yes", (char *)NULL), 0);
        ASSERT_EQ(w.map->setEventView(w.server), 0);
        long evid = (*w.map->store.events_table)[1].evid;
        w.map->showEvid(evid);
        EXPECT_EQ(w.map->par.selected_evid, evid);
        EXPECT_EQ(w.map->par.draw_events->par.display_mode, 1);
        EXPECT_EQ(w.map->par.draw_events->par.interaction_mode, 4);
        ASSERT_EQ(modes.seen.size(), 1u);
        EXPECT_EQ(modes.seen[0], std::make_pair(evid, 1));
        DbCursor dbor;
        w.map->par.client->getDbCursor(&w.map->store.selected_origin, &dbor, nullptr);
        double lat = 0, lon = 0;
        db_get_values(dbor, NULL, "lat", &lat, "lon", &lon, (char *)NULL);
        EXPECT_NEAR(w.main->par.lonr, lon, 1e-3);
        if (!with_event) continue;
        EXPECT_NEAR(w.event->par.lonr, lon, 1e-3);
        double d = std::min(90.0, std::max(1.0, w.map->par.max_station_distance));
        EXPECT_NEAR(w.event->par.range, 2.0 * d, 1e-4);
        // The exported layout puts the event window beside the origins map
        // in the holder (0.4 of its width for the origins), unless the
        // event viewport fills the holder.
        w.event->setGeometry(0, 0, 100, 100);
        w.map->showEventWindow(1);
        EXPECT_EQ(w.event->geometry(), QRect(320, 0, 480, 400));
        EXPECT_EQ(w.origins->geometry(), QRect(0, 0, 320, 400));
        EXPECT_EQ(w.map->par.draw_events->par.display_mode, 1);
    }
}

// A second cache attached keeps the first one's client registered: both
// report to the map, and the newest client is the one read.
TEST(MapeventsAttach, ASecondCacheKeepsTheFirstReporting)
{
    MapeventsWorld w(false, false);
    Reports r;
    w.map->setEventviewCallback(Reports::record, &r);
    w.map->setEventviewCallback(Reports::record, &r);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    EXPECT_EQ(r.seen.size(), 2u);  // the same callable twice runs twice
    ZQXVClient *first = w.map->par.client;
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    EXPECT_NE(w.map->par.client, first);
    EXPECT_EQ(w.map->clients.size(), 2);
    r.seen.clear();
    double t = 1.6e9 + 6 * 7200.0;
    append_event(w.catalogue->db, 9300, 9300, -1, t, t + 5);
    ASSERT_EQ(w.server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
    // Two reports, each walking both registrations.
    EXPECT_EQ(r.seen.size(), 4u);
    EXPECT_EQ(evids(w.map).back(), 9300);
}

// A change-report callback may delete the map of events (a script's
// command runs at once): the walk stops there and nothing touches the map.
TEST(MapeventsReports, ACallbackMayDeleteTheMap)
{
    MapeventsWorld w(false, false);
    struct Deleter {
        MapeventsWorld *w;
        int calls = 0;
        static void run(ZQXVCallbackEvent *, void *user)
        {
            Deleter *d = static_cast<Deleter *>(user);
            d->calls++;
            delete d->w->map;
            d->w->map = nullptr;
        }
    } deleter{&w};
    w.map->setEventviewCallback(Deleter::run, &deleter);
    w.map->setEventviewCallback(Deleter::run, &deleter);
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    EXPECT_EQ(deleter.calls, 1);
    EXPECT_EQ(w.map, nullptr);
}

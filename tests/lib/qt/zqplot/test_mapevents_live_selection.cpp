// Selections on a map of events whose catalogue another program writes five
// times a second (appends, revisions in place, deletions): clicks and
// show_evid at random moments of the cache's refreshes, on a map showing
// all events and on one showing one event, each end with the event asked
// for selected, drawn and told to the event callbacks (or, for an event the
// catalogue no longer holds, with the last modified one and the message
// saying so), never given up. And a selection that is given up leaves the
// map, its pixels and its callbacks exactly as they were.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "XV.h"
#include "XV_testing.h"
#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "catalog_gen.h"
#include "catalog_writer.h"
#include "mapevents_fixture.h"
#include "support_input.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// A map of events over a generated catalogue, drawn plainly on a geog
// world map, recording its event callbacks.
struct LiveMap {
    XVTempDir dir;
    std::string db;
    long last_generated = -1;
    std::unique_ptr<XVServer> server;
    ZQViewport *vp = nullptr;
    ZQMapevents *me = nullptr;
    std::vector<EventCall> calls;

    explicit LiveMap(long events)
    {
        ensureApplication();
        useBuildTreeMaps();
        db = dir.file("cat");
        std::string error;
        CatalogGenCounts counts;
        EXPECT_EQ(generateSpacedCatalogue(db, events, &counts, &error), 0) << error;
        for (const std::string &line : table_lines(db + ".event")) {
            long evid = -1;
            if (sscanf(line.c_str(), "%ld", &evid) == 1) last_generated = std::max(last_generated, evid);
        }
        server.reset(new XVServer(db, 1, -1, -1));
        vp = new ZQViewport(nullptr, 0, 0);
        // The generated events lie within 34 degrees of (0, 0).
        vp->resize(500, 500);
        vp->configure("map", "geog", "latr", "0", "lonr", "0", "range", "80", "fill", "white", "fill_frame", "white",
                      (char *)NULL);
        me = new ZQMapevents(vp, nullptr, nullptr, 0, 0);
        EXPECT_TRUE(usePlainLooks(me, 12, &calls)) << takeErrors();
        EXPECT_EQ(me->setEventView(server.get()), 0) << takeErrors();
    }
    ~LiveMap()
    {
        delete me;
        delete vp;
        server.reset();
        takeErrors();
    }
    QPoint pixel(double lon, double lat)
    {
        double px = 0, py = 0;
        vp->getPcoords(lon, lat, &px, &py, 0, 0);
        return QPoint((int)lround(px), (int)lround(py));
    }
    QPoint at(const XVEvent &e)
    {
        double lat = 0, lon = 0;
        const XVOrigin *origin = XVClient::getPreferredOrigin(const_cast<XVEvent *>(&e));
        if (origin == nullptr || sscanf(origin->record_origin, "%lf %lf", &lat, &lon) != 2) return QPoint(-1000, -1000);
        return pixel(lon, lat);
    }
    // Where a click hits the event's glyph alone (its glyph stands apart
    // from every other one, inside the view), or nowhere.
    bool clear_spot(long evid, QPoint *spot)
    {
        Table<XVEvent> *events = me->store.events_table;
        if (events == nullptr) return false;
        const int i = XVServer::findEvid(events, evid);
        if (i < 0) return false;
        const QPoint p = at((*events)[(size_t)i]);
        if (p.x() < 20 || p.x() > 480 || p.y() < 20 || p.y() > 480) return false;
        for (size_t j = 0; j < events->size(); j++) {
            if ((int)j == i) continue;
            const QPoint q = at((*events)[j]);
            if (std::abs(q.x() - p.x()) < 16 && std::abs(q.y() - p.y()) < 16) return false;
        }
        *spot = p;
        return true;
    }
    // A place with no glyph near it: a click there returns to all events.
    bool empty_spot(QPoint *spot)
    {
        Table<XVEvent> *events = me->store.events_table;
        for (int y = 30; y < 470; y += 20)
            for (int x = 30; x < 470; x += 20) {
                bool free = true;
                for (size_t j = 0; events != nullptr && j < events->size() && free; j++) {
                    const QPoint q = at((*events)[j]);
                    if (std::abs(q.x() - x) < 20 && std::abs(q.y() - y) < 20) free = false;
                }
                if (free) {
                    *spot = QPoint(x, y);
                    return true;
                }
            }
        return false;
    }
    void process_for(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (std::chrono::steady_clock::now() < until);
    }
    // The wanted expansions of the cache, read under its events lock.
    std::set<long> wanted()
    {
        XVClient client(server.get());
        client.grabEventsLock();
        std::set<long> w = server->vars.wanted_expansions;
        client.releaseEventsLock();
        return w;
    }
    // An event nobody expanded, other than those given.
    long unexpanded(long not1 = -1, long not2 = -1)
    {
        for (const XVEvent &e : *me->store.events_table)
            if (e.evid != not1 && e.evid != not2 && !server->containsExpandedEvent(e.evid)) return e.evid;
        return -1;
    }
};

}  // namespace

// The random run, on a map that goes back to all events before each
// selection (clicks and show_evid) and on one that stays in one-event
// display (show_evid moves the selection from event to event).
TEST(MapeventsLiveSelection, SelectionsUnderAWriterEndWithTheEventAsked)
{
    struct Case {
        const char *name;
        bool one_event;
        unsigned seed;
    };
    for (const Case &c : {Case{"all events", false, 941}, Case{"one event", true, 942}}) {
        SCOPED_TRACE(c.name);
        LiveMap m(150);
        ASSERT_NE(m.me->store.events_table, nullptr);
        // Events up to this evid are never deleted: those are asked for as
        // staying; the writer deletes among the others.
        const long keep = m.last_generated / 2;
        CatalogWriter writer(m.db, c.seed, 5.0, keep);
        // The cache looks at the files once a second on its own: between
        // its looks the files are newer than its catalogue.
        m.server->autoRefreshEvents(1.0);
        writer.start();
        unsigned seed = c.seed;
        auto next = [&seed](unsigned n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        ZQDrawEvents *layer = m.me->par.draw_events;
        int asked_deleted = 0, clicks = 0, waited_for_cache = 0;
        const int selections = 20;
        for (int k = 0; k < selections; k++) {
            m.process_for(100 + (int)next(300));
            // Mostly an event that stays; now and then one the writer
            // deleted and the map's catalogue no longer holds.
            long asked = -1;
            bool deleted = false;
            if (next(5) == 0) {
                for (long evid : writer.deleted())
                    if (XVServer::findEvid(m.me->store.events_table, evid) < 0 && evid != m.me->par.selected_evid) {
                        asked = evid;
                        deleted = true;
                        break;
                    }
            }
            // A click at least twice a run, and on every other selection
            // after: a click needs an event whose glyph stands alone, and
            // most glyphs of the generated catalogue touch another one, so
            // the event clicked is looked for among those that stand alone
            // rather than hoped for (whether one drawn at random stands
            // alone depends on where the writer's events fall and on how
            // many it has added by then).
            const bool want_click = !c.one_event && !deleted && (next(2) == 1 || clicks < 2);
            QPoint spot;
            if (asked < 0) {
                const Table<XVEvent> &events = *m.me->store.events_table;
                const size_t start = next((unsigned)events.size());
                for (int pass = want_click ? 0 : 1; pass < 2 && asked < 0; pass++)
                    for (size_t n = 0; n < events.size(); n++) {
                        const long evid = events[(start + n) % events.size()].evid;
                        if (evid > keep || evid == m.me->par.selected_evid) continue;
                        if (pass == 0 && !m.clear_spot(evid, &spot)) continue;
                        asked = evid;
                        break;
                    }
                if (asked < 0) continue;
            }
            SCOPED_TRACE("selection " + std::to_string(k) + " of evid " + std::to_string(asked) +
                         (deleted ? " (deleted)" : ""));
            if (!c.one_event && layer->par.display_mode != 0) {
                QPoint empty;
                ASSERT_TRUE(m.empty_spot(&empty));
                press(m.vp, empty, Qt::LeftButton);
                release(m.vp, empty, Qt::LeftButton);
                ASSERT_EQ(layer->par.display_mode, 0);
            }
            const long before = m.me->par.selected_evid;
            m.calls.clear();
            ReportedText said;
            if (want_click && m.clear_spot(asked, &spot)) {
                press(m.vp, spot, Qt::LeftButton);
                release(m.vp, spot, Qt::LeftButton);
                clicks++;
            } else {
                ASSERT_EQ(m.me->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL), 0)
                    << takeErrors();
            }
            if (m.me->selectionPending()) waited_for_cache++;
            ASSERT_TRUE(waitFor([&] { return !m.me->selectionPending(); }));
            const std::string text = said.take();
            EXPECT_EQ(text.find("cannot be read from the database"), std::string::npos) << text;
            long expect = asked;
            if (deleted) {
                // The last modified event instead, with the message naming
                // both.
                const std::string switching =
                    "Cannot find evid " + std::to_string(asked) + " in database - switching to last modified event (evid = ";
                const size_t at = text.find(switching);
                ASSERT_NE(at, std::string::npos) << text;
                expect = atol(text.c_str() + at + switching.size());
                asked_deleted++;
            } else {
                EXPECT_EQ(text.find("Cannot find"), std::string::npos) << text;
            }
            // Read now: a report may take the event away later, and one
            // deleted meanwhile leaves the display in its own way.
            ASSERT_EQ(m.me->par.selected_evid, expect) << "selected before: " << before;
            EXPECT_EQ(m.me->store.selected_event.evid, expect);
            EXPECT_EQ(layer->par.display_mode, 1);
            // The event callbacks were told of the event selected, or (in
            // one-event display, whose mode does not change) of nothing.
            // There the event shown before may be a writer's (the last
            // modified one, shown for a deleted one asked) that the writer
            // has deleted since: the map went back to all events when it
            // heard, then showed the event asked, and told both.
            size_t told_from = 0;
            if (c.one_event && !m.calls.empty() && m.calls[0].evid == -2) {
                EXPECT_EQ(m.calls[0].mode, 0);
                EXPECT_EQ(writer.deleted().count(before), 1u)
                    << "went back to all events while the shown event " << before << " stayed";
                ASSERT_EQ(m.calls.size(), 2u);
                told_from = 1;
            }
            if (!c.one_event) ASSERT_EQ(m.calls.size(), 1u);
            for (size_t i = told_from; i < m.calls.size(); i++) {
                EXPECT_EQ(m.calls[i].evid, expect);
                EXPECT_EQ(m.calls[i].mode, 1);
            }
            if (deleted && XVServer::findEvid(m.me->store.events_table, expect) < 0) {
                // The last modified event may be newer than the map's copy
                // of the events: the cache tells the map of a refresh once
                // it has let go of the events lock, and a selection tried
                // again may take the lock first. The next copy the map
                // makes holds it (unless the writer deleted it meanwhile,
                // which takes the selection away).
                const unsigned long copies = m.me->store.events_copies;
                ASSERT_TRUE(waitFor(
                    [&] { return m.me->store.events_copies > copies || m.me->par.selected_evid != expect; }));
                if (m.me->par.selected_evid != expect) {
                    EXPECT_EQ(writer.deleted().count(expect), 1u) << "the selection of " << expect << " was lost";
                    continue;
                }
                ASSERT_GE(XVServer::findEvid(m.me->store.events_table, expect), 0)
                    << "the map's next copy of the events left out the event selected";
            }
            // Drawn as the selected event where it is, above the others.
            ZQGlyph *shown = nullptr;
            for (ZQGlyph *g : layer->par.events_glyphs->par.glyphs)
                if (static_cast<XVEvent *>(g->par.client_data)->evid == expect) shown = g;
            ASSERT_NE(shown, nullptr);
            QImage img = render(m.vp);
            const QPoint p = m.at(*static_cast<XVEvent *>(shown->par.client_data));
            // (The writer's events may lie outside the view.)
            if (img.rect().adjusted(8, 8, -8, -8).contains(p))
                EXPECT_TRUE(near(img.pixel(p), kPlainSelected, 40)) << std::hex << img.pixel(p);
        }
        writer.stop();
        m.server->autoRefreshEvents(0.0);
        EXPECT_GE(writer.changes(), 20);
        if (!c.one_event) EXPECT_GE(clicks, 2);
        EXPECT_GE(asked_deleted + waited_for_cache, 1) << "no selection met the writer's changes";
    }
}

// A selection that cannot be made ends with a message and changes nothing:
// not the selection, not the display mode, not a pixel, and no event
// callback runs, whether the map showed all events with an event selected
// or one event, whether a click or show_evid asked, and whether the cache
// answered busy until the bound (the database held all along) or lost the
// event with no last modified one to switch to.
TEST(MapeventsLiveSelection, SelectionGivenUpLeavesEverythingAsItWas)
{
    struct Case {
        const char *name;
        bool one_event;
        bool click;
        bool gone;
    };
    for (const Case &c : {Case{"all events, show_evid", false, false, false},
                          Case{"all events, click", false, true, false},
                          Case{"one event, show_evid", true, false, false},
                          Case{"all events, click, event gone", false, true, true},
                          Case{"one event, show_evid, event gone", true, false, true}}) {
        SCOPED_TRACE(c.name);
        LiveMap m(60);
        ZQDrawEvents *layer = m.me->par.draw_events;
        m.me->busy_limit_ms = 300;
        // An event selected and shown; then back to all events unless the
        // case stays in one-event display.
        const long before = (*m.me->store.events_table)[3].evid;
        ASSERT_EQ(m.me->configure("show_evid", std::to_string(before).c_str(), (char *)NULL), 0) << takeErrors();
        ASSERT_EQ(m.me->par.selected_evid, before);
        ASSERT_EQ(layer->par.display_mode, 1);
        if (!c.one_event) {
            m.process_for(50);
            QPoint empty;
            ASSERT_TRUE(m.empty_spot(&empty));
            press(m.vp, empty, Qt::LeftButton);
            release(m.vp, empty, Qt::LeftButton);
            ASSERT_EQ(layer->par.display_mode, 0);
            ASSERT_EQ(m.me->par.selected_evid, before);
        }
        // An event nobody expanded, clear of others for a click.
        long asked = -1;
        QPoint spot;
        for (const XVEvent &e : *m.me->store.events_table)
            if (e.evid != before && !m.server->containsExpandedEvent(e.evid) && (!c.click || m.clear_spot(e.evid, &spot))) {
                asked = e.evid;
                break;
            }
        ASSERT_GE(asked, 0);
        m.process_for(50);
        const QImage image_before = render(m.vp);
        const int mode_before = layer->par.display_mode;
        m.calls.clear();
        ReportedText said;
        if (c.gone) {
            // The cache lost the event (the map has not heard yet), and
            // holds no last modified event to switch to.
            XVClient client(m.server.get());
            client.grabEventsLock();
            const int i = m.server->findEvid(asked);
            ASSERT_GE(i, 0);
            m.server->vars.events.erase(m.server->vars.events.begin() + i);
            m.server->vars.events_stamps.erase(m.server->vars.events_stamps.begin() + i);
            m.server->vars.expanded_events.erase(m.server->vars.last_modified_evid);
            m.server->vars.last_modified_evid = -1;
            client.releaseEventsLock();
        }
        DatabaseHeld held(m.server.get());
        if (c.click) {
            press(m.vp, spot, Qt::LeftButton);
            release(m.vp, spot, Qt::LeftButton);
        } else {
            ASSERT_EQ(m.me->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL), 0);
        }
        EXPECT_EQ(m.me->selectionPending(), !c.gone);
        const auto asked_at = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitFor([&] { return !m.me->selectionPending(); }));
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked_at).count();
        m.process_for(100);
        held.release();
        const std::string text = said.take();
        EXPECT_NE(text.find(c.gone ? "Cannot find evid " + std::to_string(asked) + " in database.\n"
                                   : "evid " + std::to_string(asked) + " cannot be read from the database"),
                  std::string::npos)
            << text;
        // Given up at the bound of the ask, not at a multiple of it.
        EXPECT_LT(waited, 10 * 0.3);
        EXPECT_EQ(m.me->par.selected_evid, before);
        EXPECT_EQ(m.me->store.selected_event.evid, before);
        EXPECT_EQ(layer->par.display_mode, mode_before);
        EXPECT_TRUE(m.calls.empty()) << "an event callback ran for evid " << m.calls[0].evid;
        const QImage image_after = render(m.vp);
        EXPECT_TRUE(image_after == image_before) << "the display changed";
        if (c.gone) continue;
        // Once the database is free again the same ask selects the event.
        m.calls.clear();
        ASSERT_EQ(m.me->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL), 0);
        ASSERT_TRUE(waitFor([&] { return !m.me->selectionPending(); }));
        EXPECT_EQ(m.me->par.selected_evid, asked);
        EXPECT_EQ(layer->par.display_mode, 1);
    }
}

// An event the catalogue no longer holds is refused when asked for, whether
// its row was spoilt (passed over as unreadable) or taken out, although the
// cache kept the expansion of an earlier selection of it: the map says it
// cannot find it, as for any event gone, and never shows the old copy.
TEST(MapeventsLiveSelection, AnEventPassedOverOrDeletedIsRefusedAsAnyGone)
{
    for (const bool spoilt : {true, false}) {
        SCOPED_TRACE(spoilt ? "row spoilt" : "row deleted");
        LiveMap m(20);
        const long gone = (*m.me->store.events_table)[3].evid, other = (*m.me->store.events_table)[5].evid;
        for (long evid : {gone, other}) {
            ASSERT_EQ(m.me->configure("show_evid", std::to_string(evid).c_str(), (char *)NULL), 0) << takeErrors();
            ASSERT_TRUE(waitFor([&] { return !m.me->selectionPending(); }));
            ASSERT_EQ(m.me->par.selected_evid, evid);
        }
        ASSERT_TRUE(m.server->containsExpandedEvent(gone));
        const std::string file = m.db + ".event";
        std::string text = read_file(file);
        const size_t rl = text.find('\n') + 1;
        const long row = m.server->vars.events[(size_t)m.server->findEvid(gone)].recno_event;
        if (spoilt)
            text.erase((size_t)row * rl + 12, 1);
        else
            text.erase((size_t)row * rl, rl);
        write_file(file, text);
        set_file_time(file, 1.9e9);
        {
            ReportedText quiet;  // the refresh's own word on the row
            ASSERT_EQ(m.server->refreshEvents(0), 0) << takeErrors();
            m.process_for(100);
        }
        ASSERT_LT(XVServer::findEvid(m.me->store.events_table, gone), 0);
        ReportedText said;
        m.calls.clear();
        ASSERT_EQ(m.me->configure("show_evid", std::to_string(gone).c_str(), (char *)NULL), 0);
        EXPECT_TRUE(waitFor([&] { return !m.me->selectionPending(); }));
        m.process_for(50);
        const std::string told = said.take();
        EXPECT_NE(told.find("Cannot find evid " + std::to_string(gone) + " in database"), std::string::npos) << told;
        EXPECT_NE(m.me->par.selected_evid, gone);
        EXPECT_NE(m.me->store.selected_event.evid, gone);
        for (const EventCall &call : m.calls) EXPECT_NE(call.evid, gone);
    }
}

namespace {

// A table whose file time every refresh pass moves after looking at it:
// the files are never those of the catalogue just read, as on a catalogue
// written without pause.
std::string g_touched;
std::atomic<long> g_touches{0};
int touching_hook(XVServer *, int)
{
    set_file_time(g_touched, 1.8e9 + (double)(++g_touches) * 10.0);
    return 0;
}

// As touching_hook; while g_others_fail, a refresh in another thread than
// g_refresher fails (storing nothing).
std::atomic<bool> g_others_fail{false};
pthread_t g_refresher;
int touching_or_failing_hook(XVServer *server, int restarts)
{
    if (g_others_fail.load() && !pthread_equal(pthread_self(), g_refresher)) return -1;
    return touching_hook(server, restarts);
}

// The refresh hook of a test, put back however the test ends.
struct RefreshHookSet {
    explicit RefreshHookSet(int (*hook)(XVServer *, int)) { xv_refresh_hook = hook; }
    ~RefreshHookSet() { release(); }
    void release() { xv_refresh_hook = nullptr; }
};

// The event selected is whole: each origin with its associations, each
// association with its arrival.
void expect_whole(const XVEvent &event)
{
    EXPECT_FALSE(event.origins.empty()) << "evid " << event.evid;
    size_t associations = 0;
    for (const XVOrigin &origin : event.origins)
        for (const XVAssociation &a : origin.associations) {
            associations++;
            EXPECT_GE(a.recno_arrival, 0) << "an association without its arrival, evid " << event.evid;
        }
    EXPECT_GT(associations, 0u) << "evid " << event.evid << " without its associations";
}

}  // namespace

// With the catalogue's files newer than the catalogue at every moment (each
// refresh finds them changed again as it reads) and no automatic refresh,
// a selection is still made: the cache is asked to refresh at once and
// expands the event, whole, from the catalogue it reads, whether what
// changed are the tables the events are made of, only the association
// table or only the detection table. An event asked of the cache directly
// is expanded by the next refresh and is no longer wanted afterwards.
TEST(MapeventsLiveSelection, StaleCatalogueIsBroughtUpToDateForTheSelection)
{
    for (const char *table : {"origin", "assoc", "detection"}) {
        SCOPED_TRACE(table);
        LiveMap m(40);
        g_touched = m.db + "." + table;
        set_file_time(g_touched, 1.8e9);
        {
            DatabaseHeld held(m.server.get());
            EXPECT_FALSE(m.server->catalogueMatchesFiles()) << "the files did not change";
        }
        RefreshHookSet hook(touching_hook);
        const long asked = (*m.me->store.events_table)[5].evid;
        ASSERT_EQ(m.server->containsExpandedEvent(asked), 0);
        m.me->busy_limit_ms = 15000;
        ReportedText said;
        ASSERT_EQ(m.me->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL), 0);
        EXPECT_TRUE(m.me->selectionPending());
        ASSERT_TRUE(waitFor([&] { return !m.me->selectionPending(); }));
        EXPECT_EQ(m.me->par.selected_evid, asked);
        EXPECT_EQ(m.me->store.selected_event.evid, asked);
        expect_whole(m.me->store.selected_event);
        const std::string text = said.take();
        EXPECT_EQ(text.find("cannot be read"), std::string::npos) << text;

        // Asked of the cache directly, nobody asking again.
        const long wanted = (*m.me->store.events_table)[7].evid;
        XVClient client(m.server.get());
        client.grabEventsLock();
        ASSERT_EQ(m.server->containsExpandedEvent(wanted), 0);
        client.wantExpandedEvent(wanted);
        client.releaseEventsLock();
        bool expanded = false;
        for (int i = 0; i < 1000 && !expanded; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            client.grabEventsLock();
            expanded = m.server->containsExpandedEvent(wanted) == 1;
            client.releaseEventsLock();
        }
        EXPECT_TRUE(expanded);
        client.grabEventsLock();
        EXPECT_EQ(m.server->vars.wanted_expansions.count(wanted), 0u);
        XVEvent got;
        EXPECT_EQ(m.server->containsExpandedEvent(wanted, got), 1);
        client.releaseEventsLock();
        expect_whole(got);
    }
}

// Under auto_show_event a report names a new last modified event, or
// auto_show_event is turned on and asks for the last modified event, whose
// selection is not made: the cache answers busy until the bound (the
// selection kept and tried again), the bound is so short that the first
// busy answer ends it, or the catalogue has no such event and no last
// modified one to switch to. Each ends with a message and changes nothing,
// then and once the database is free again: not the selection, not the
// copy of the selected event shown, not the display mode (all events with
// an event selected), not a pixel, and no event callback runs.
TEST(MapeventsLiveSelection, AutoShownEventNotSelectedLeavesEverythingAsItWas)
{
    struct Case {
        const char *name;
        qint64 limit_ms;
        bool absent;
    };
    for (const bool setting : {false, true})
    for (const Case &c : {Case{"busy until the bound", 300, false}, Case{"busy, given up at once", 0, false},
                          Case{"no such event", 300, true}}) {
        SCOPED_TRACE(std::string(c.name) + (setting ? ", auto_show_event turned on" : ", a report"));
        LiveMap m(60);
        ZQDrawEvents *layer = m.me->par.draw_events;
        m.me->busy_limit_ms = c.limit_ms;
        const long before = (*m.me->store.events_table)[3].evid;
        ASSERT_EQ(m.me->configure("show_evid", std::to_string(before).c_str(), (char *)NULL), 0) << takeErrors();
        m.process_for(50);
        QPoint empty;
        ASSERT_TRUE(m.empty_spot(&empty));
        press(m.vp, empty, Qt::LeftButton);
        release(m.vp, empty, Qt::LeftButton);
        ASSERT_EQ(layer->par.display_mode, 0);
        ASSERT_EQ(m.me->par.selected_evid, before);
        if (!setting) m.me->par.auto_show_event = 1;
        const long asked = c.absent ? m.last_generated + 777 : m.unexpanded(before, m.server->vars.last_modified_evid);
        ASSERT_GE(asked, 0);
        {
            XVClient client(m.server.get());
            client.grabEventsLock();
            m.server->vars.last_modified_evid = asked;
            client.releaseEventsLock();
        }
        m.process_for(50);
        const QImage image_before = render(m.vp);
        m.calls.clear();
        ReportedText said;
        DatabaseHeld held(m.server.get());
        if (setting) {
            EXPECT_EQ(m.me->configure("auto_show_event", "yes", (char *)NULL), 0) << takeErrors();
        } else {
            ZQXVCallbackEvent report;
            report.mapevents = m.me;
            report.response.last_modified_event_changed = 1;
            report.response.last_modified_event_evid = asked;
            m.me->processXVCallback(&report);
        }
        EXPECT_TRUE(waitFor([&] { return !m.me->selectionPending(); }));
        m.process_for(100);
        const std::string text = said.take();
        EXPECT_NE(text.find(c.absent ? "Cannot find evid " + std::to_string(asked) + " in database.\n"
                                     : "evid " + std::to_string(asked) + " cannot be read from the database"),
                  std::string::npos)
            << text;
        for (const char *when : {"given up", "database free again"}) {
            SCOPED_TRACE(when);
            EXPECT_EQ(m.me->par.selected_evid, before);
            EXPECT_EQ(m.me->store.selected_event.evid, before);
            EXPECT_EQ(layer->par.display_mode, 0);
            EXPECT_TRUE(m.calls.empty()) << "an event callback ran for evid " << m.calls[0].evid;
            EXPECT_TRUE(render(m.vp) == image_before) << "the display changed";
            // Nothing picks the event up later on its own.
            held.release();
            m.process_for(300);
        }
    }
}

// A script that holds the events lock while the cache answers busy, 80 ms
// of every 100 or from the cache's first answer on for good: the selection
// still ends at its bound (counted from its first look at the cache,
// whatever holds the lock since), and the Qt thread waits for the lock at
// the ask only, not at each try again.
TEST(MapeventsLiveSelection, LockHeldNowAndThenKeepsTheBound)
{
    struct Case {
        const char *name;
        int hold_ms, free_ms;
        bool after_ask;
    };
    for (const Case &c : {Case{"80 ms of every 100", 80, 20, false}, Case{"for good once the cache answered", 10, 0, true}}) {
        SCOPED_TRACE(c.name);
        LiveMap m(60);
        m.me->busy_limit_ms = 300;
        const long before = (*m.me->store.events_table)[3].evid;
        ASSERT_EQ(m.me->configure("show_evid", std::to_string(before).c_str(), (char *)NULL), 0) << takeErrors();
        const long asked = m.unexpanded(before);
        ASSERT_GE(asked, 0);
        DatabaseHeld held(m.server.get());
        std::atomic<bool> stop{false};
        JoinedThread holder;
        auto hold = [&] {
            holder.start(&stop, [&] {
                XVClient client(m.server.get());
                while (!stop.load()) {
                    client.grabEventsLock();
                    for (int k = 0; k < c.hold_ms && (c.free_ms > 0 || !stop.load()); k++)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    while (c.free_ms == 0 && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    client.releaseEventsLock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.free_ms));
                }
            });
        };
        if (!c.after_ask) hold();
        ReportedText said;
        const unsigned long misses = m.me->events_lock_misses, waits = m.me->events_lock_waits;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(m.me->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL), 0);
        if (c.after_ask) {
            ASSERT_TRUE(m.me->selectionPending());
            hold();
        }
        while (m.me->selectionPending() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        holder.join();
        held.release();
        EXPECT_FALSE(m.me->selectionPending());
        // The bound, the script's first hold and a try again; under load a
        // little more.
        EXPECT_LT(waited, 2.0);
        const std::string text = said.take();
        EXPECT_NE(text.find("evid " + std::to_string(asked) + " cannot be read from the database"), std::string::npos)
            << text;
        EXPECT_EQ(m.me->par.selected_evid, before);
        EXPECT_EQ(m.me->store.selected_event.evid, before);
        EXPECT_GE(m.me->events_lock_misses - misses, 3u) << "the script's holds were never met";
        EXPECT_LE(m.me->events_lock_waits - waits, 1u) << "the Qt thread waited at tries again";
    }
}

// While the events lock is held from before the ask until well past the
// bound, the selection is kept and tried again. Held by the cache itself
// (a refresh storing what it read), the bound counts from the ask and the
// selection ends there with a message; held by a script, the wait is the
// script's, and the selection is made once the script lets go.
TEST(MapeventsLiveSelection, BoundCountsWhileTheCacheHoldsTheLockNotWhileAScriptDoes)
{
    for (const bool script : {false, true}) {
        SCOPED_TRACE(script ? "a script holds the lock" : "the cache holds the lock");
        LiveMap m(60);
        m.me->busy_limit_ms = 300;
        const long before = (*m.me->store.events_table)[3].evid;
        ASSERT_EQ(m.me->configure("show_evid", std::to_string(before).c_str(), (char *)NULL), 0) << takeErrors();
        const long asked = m.unexpanded(before);
        ASSERT_GE(asked, 0);
        std::atomic<bool> stop{false}, holding{false};
        JoinedThread holder;
        holder.start(&stop, [&] {
            XVClient client(m.server.get());
            if (script)
                client.grabEventsLock();
            else
                pthread_mutex_lock(&m.server->vars.eventslock);  // as a refresh stores
            holding = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
            while (!stop.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (script)
                client.releaseEventsLock();
            else
                pthread_mutex_unlock(&m.server->vars.eventslock);
        });
        while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ReportedText said;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(m.me->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL), 0);
        ASSERT_TRUE(m.me->selectionPending());
        while (m.me->selectionPending() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        holder.join();
        EXPECT_FALSE(m.me->selectionPending());
        const std::string text = said.take();
        if (script) {
            EXPECT_GE(waited, 0.75) << "selected while the script held the lock";
            EXPECT_EQ(text, "");
            EXPECT_EQ(m.me->par.selected_evid, asked);
        } else {
            // The bound and a try again; under load a little more, but
            // short of the hold.
            EXPECT_LT(waited, 0.75);
            EXPECT_NE(text.find("ZQMapevents::selectEvent: evid " + std::to_string(asked) +
                                " cannot be read from the database (the event cache has answered busy, and the "
                                "events lock has been held elsewhere, for "),
                      std::string::npos)
                << text;
            EXPECT_EQ(m.me->par.selected_evid, before);
        }
    }
}

// A script that lets go of the events lock and takes it again at once, over
// and over from before the ask: it has let go, and the bound counts from
// then; the selection ends (made in a gap, or given up with a message) long
// before the script stops.
TEST(MapeventsLiveSelection, AScriptTakingTheLockAgainAndAgainKeepsTheBound)
{
    LiveMap m(60);
    m.me->busy_limit_ms = 300;
    const long before = (*m.me->store.events_table)[3].evid;
    ASSERT_EQ(m.me->configure("show_evid", std::to_string(before).c_str(), (char *)NULL), 0) << takeErrors();
    const long asked = m.unexpanded(before);
    ASSERT_GE(asked, 0);
    std::atomic<bool> stop{false}, holding{false};
    JoinedThread holder;
    holder.start(&stop, [&] {
        XVClient client(m.server.get());
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        while (!stop.load() && std::chrono::steady_clock::now() < until) {
            client.grabEventsLock();
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            client.releaseEventsLock();
        }
    });
    while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ReportedText said;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(m.me->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL), 0);
    while (m.me->selectionPending() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop = true;
    holder.join();
    EXPECT_FALSE(m.me->selectionPending());
    // The script's first hold, the bound and a try again; under load more,
    // but short of the script's two seconds.
    EXPECT_LT(waited, 1.5);
    const std::string text = said.take();
    if (m.me->par.selected_evid != asked) {
        EXPECT_EQ(m.me->par.selected_evid, before);
        EXPECT_NE(text.find("evid " + std::to_string(asked) + " cannot be read from the database"), std::string::npos)
            << text;
    }
}

// A selection asked from the event callback that showing a kept selection
// runs is a new ask, with a bound of its own, not the rest of the bound of
// the selection that was kept.
TEST(MapeventsLiveSelection, SelectionAskedFromACallbackGetsItsOwnBound)
{
    LiveMap m(60);
    m.me->busy_limit_ms = 1000;
    const long first = m.unexpanded();
    const long second = m.unexpanded(first);
    ASSERT_GE(second, 0);
    DatabaseHeld held(m.server.get());
    struct Asker {
        LiveMap *m;
        DatabaseHeld *held;
        long evid;
        bool asked = false;
        std::chrono::steady_clock::time_point at;
    } asker{&m, &held, second, false, {}};
    m.me->setEventCallback(
        [](XVEvent *, int mode, void *data) {
            Asker *a = static_cast<Asker *>(data);
            if (mode != 1 || a->asked) return;
            // The second event, which the cache answers busy for.
            a->asked = true;
            a->held->hold();
            a->at = std::chrono::steady_clock::now();
            a->m->me->showEvid(a->evid);
        },
        &asker);
    ReportedText said;
    ASSERT_EQ(m.me->configure("show_evid", std::to_string(first).c_str(), (char *)NULL), 0);
    ASSERT_TRUE(m.me->selectionPending());
    // The first selection waits most of its bound, then is made.
    m.process_for(600);
    held.release();
    ASSERT_TRUE(waitFor([&] { return asker.asked; }));
    EXPECT_EQ(m.me->par.selected_evid, first);
    EXPECT_TRUE(m.me->selectionPending());
    ASSERT_TRUE(waitFor([&] { return !m.me->selectionPending(); }));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asker.at).count();
    held.release();
    EXPECT_GE(waited, 0.95) << "the second selection had only the rest of the first one's bound";
    const std::string text = said.take();
    EXPECT_NE(text.find("evid " + std::to_string(second) + " cannot be read from the database"), std::string::npos)
        << text;
    EXPECT_EQ(m.me->par.selected_evid, first);
}

// A report naming the selected event as changed while the cache cannot
// expand it asks the cache for it at once, and so does each try again of
// its reload: the reload waits for no automatic refresh, and shows the
// event whole once read.
TEST(MapeventsLiveSelection, SelectedEventBusyAtAReportIsAskedOfTheCache)
{
    LiveMap m(40);
    const long evid = m.unexpanded();
    ASSERT_EQ(m.me->configure("show_evid", std::to_string(evid).c_str(), (char *)NULL), 0) << takeErrors();
    ASSERT_EQ(m.me->par.selected_evid, evid);
    XVClient client(m.server.get());
    auto forget = [&](bool expanded) {
        client.grabEventsLock();
        if (expanded) m.server->vars.expanded_events.erase(evid);
        m.server->vars.wanted_expansions.clear();
        client.releaseEventsLock();
    };
    DatabaseHeld held(m.server.get());
    forget(true);
    ZQXVCallbackEvent report;
    report.mapevents = m.me;
    report.response.expanded_events_changed.push_back(evid);
    m.me->processXVCallback(&report);
    EXPECT_EQ(m.wanted().count(evid), 1u) << "the report's reload did not ask for the event";
    forget(false);
    m.process_for(100);
    EXPECT_EQ(m.wanted().count(evid), 1u) << "the reload tried again did not ask for the event";
    held.release();
    ASSERT_TRUE(waitFor([&] {
        client.grabEventsLock();
        const bool expanded = m.server->containsExpandedEvent(evid) == 1;
        client.releaseEventsLock();
        return expanded;
    }));
    m.process_for(100);
    EXPECT_EQ(m.me->store.selected_event.evid, evid);
    expect_whole(m.me->store.selected_event);
    EXPECT_TRUE(m.wanted().empty());

    // Busy for good: the reload ends at its bound (from its first busy
    // answer) with a message, keeps the copy shown, and is not tried again.
    m.me->busy_limit_ms = 300;
    ReportedText said;
    held.hold();
    forget(true);
    m.me->processXVCallback(&report);
    m.process_for(800);
    const std::string text = said.take();
    EXPECT_NE(text.find("reloadSelected: evid " + std::to_string(evid) + " cannot be read from the database"),
              std::string::npos)
        << text;
    forget(false);
    m.process_for(100);
    EXPECT_TRUE(m.wanted().empty()) << "the reload is tried for ever";
    held.release();
    EXPECT_EQ(m.me->store.selected_event.evid, evid);
    expect_whole(m.me->store.selected_event);
}

// The cache's wanted events: at most 16 are kept, the newest ask always;
// each leaves once a refresh has expanded it, also where more are wanted
// than the cache keeps expanded (on files that change at every refresh,
// where the events not kept would otherwise be expanded again by every
// refresh for good), once a refresh found nothing changed (the client
// then expands it itself), once a client expanded it itself, or once the
// catalogue does not hold it.
TEST(MapeventsLiveSelection, WantedEventsAreBoundedAndLeaveOnceExpanded)
{
    LiveMap m(60);
    XVClient client(m.server.get());
    ASSERT_LT(m.server->vars.maxnumber_expanded_events, 16);
    {
        // No refresh meanwhile.
        DatabaseHeld held(m.server.get());
        client.grabEventsLock();
        for (long evid = m.last_generated + 1; evid < m.last_generated + 100; evid++) client.wantExpandedEvent(evid);
        EXPECT_EQ(m.server->vars.wanted_expansions.size(), 16u);
        for (const XVEvent &e : *m.me->store.events_table) {
            client.wantExpandedEvent(e.evid);
            EXPECT_EQ(m.server->vars.wanted_expansions.count(e.evid), 1u);
        }
        EXPECT_EQ(m.server->vars.wanted_expansions.size(), 16u);
        // Then 16 events of the catalogue that nobody expanded.
        m.server->vars.wanted_expansions.clear();
        for (const XVEvent &e : *m.me->store.events_table)
            if (m.server->vars.wanted_expansions.size() < 16 && !m.server->containsExpandedEvent(e.evid))
                client.wantExpandedEvent(e.evid);
        EXPECT_EQ(m.server->vars.wanted_expansions.size(), 16u);
        client.releaseEventsLock();
    }
    // Every refresh finds the associations changed again.
    g_touched = m.db + ".assoc";
    // (A refresh already running in the cache's thread answers 11.)
    auto refresh = [&] {
        int r;
        while ((r = m.server->refreshEvents(0)) == 11) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return r;
    };
    // The one refresh looked at is this thread's: those the asks queued in
    // the cache's thread fail meanwhile, storing nothing.
    g_refresher = pthread_self();
    g_others_fail = true;
    set_file_time(g_touched, 1.8e9);
    RefreshHookSet hook(touching_or_failing_hook);
    ASSERT_EQ(refresh(), 0) << takeErrors();
    EXPECT_TRUE(m.wanted().empty()) << m.wanted().size() << " stay wanted after the refresh that expanded them";
    g_others_fail = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.wanted().empty(); }, 3000)) << m.wanted().size() << " stay wanted";
    hook.release();
    ASSERT_EQ(refresh(), 0) << takeErrors();
    takeErrors();
    // On the files of the catalogue the refresh the asks queue finds
    // nothing changed.
    const long evid = m.unexpanded();
    ASSERT_GE(evid, 0);
    client.grabEventsLock();
    client.wantExpandedEvent(evid);
    client.wantExpandedEvent(m.last_generated + 5);
    client.releaseEventsLock();
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.wanted().empty(); }, 3000)) << m.wanted().size() << " stay wanted";
    // One the client expands itself.
    int found = XV_EXPANDED_BUSY;
    for (int i = 0; i < 200 && found == XV_EXPANDED_BUSY; i++) {
        // A refresh may hold the database for a moment.
        client.grabEventsLock();
        client.wantExpandedEvent(evid);
        XVEvent event;
        found = client.getExpandedEvent(evid, event);
        const size_t still = m.server->vars.wanted_expansions.count(evid);
        client.releaseEventsLock();
        if (found == 1) {
            EXPECT_EQ(still, 0u) << "expanded by the client and still wanted";
        }
        if (found == XV_EXPANDED_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(found, 1);
}

// Under auto_show_event, in one-event display, a refresh takes the event
// shown away and brings a new last modified event: the map shows the new
// event, still in one-event display, rather than going back to all events
// for the event that left.
TEST(MapeventsLiveSelection, AutoShownEventReplacesTheShownEventThatLeft)
{
    LiveMap m(40);
    ZQDrawEvents *layer = m.me->par.draw_events;
    const long gone = m.unexpanded();
    ASSERT_EQ(m.me->configure("show_evid", std::to_string(gone).c_str(), (char *)NULL), 0) << takeErrors();
    ASSERT_EQ(layer->par.display_mode, 1);
    m.me->par.auto_show_event = 1;
    m.calls.clear();
    std::string text;
    for (const std::string &line : table_lines(m.db + ".event")) {
        long evid = -1;
        if (sscanf(line.c_str(), "%ld", &evid) == 1 && evid == gone) continue;
        text += line;
    }
    ASSERT_TRUE(rewrite_table(m.db + ".event", text, false));
    const long added = m.last_generated + 100;
    append_event(m.db, added, added, -1, 1.7e9, 1.9e9);
    for (const char *table : {"event", "origin"}) set_file_time(m.db + "." + table, 1.9e9);
    int r;
    while ((r = m.server->refreshEvents(0)) == 11) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(r, 0) << takeErrors();
    ASSERT_TRUE(waitFor([&] { return m.me->par.selected_evid == added && !m.me->selectionPending(); }))
        << "selected " << m.me->par.selected_evid;
    m.process_for(100);
    EXPECT_EQ(m.me->store.selected_event.evid, added);
    EXPECT_EQ(layer->par.display_mode, 1);
    for (const EventCall &call : m.calls) EXPECT_NE(call.mode, 0) << "went back to all events";
}

// Reports that come while a script holds the events lock are kept, folded
// together: the Qt thread waits for the lock at the first of them only, and
// the map reads the events once the script lets go.
TEST(MapeventsLiveSelection, ReportsWhileAScriptHoldsTheLockWaitOnce)
{
    LiveMap m(40);
    std::atomic<bool> stop{false}, held{false};
    JoinedThread holder;
    holder.start(&stop, [&] {
        XVClient client(m.server.get());
        client.grabEventsLock();
        held = true;
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        client.releaseEventsLock();
    });
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    const unsigned long waits = m.me->events_lock_waits, misses = m.me->events_lock_misses;
    const unsigned long copies = m.me->store.events_copies;
    for (int k = 0; k < 5; k++) {
        ZQXVCallbackEvent report;
        report.mapevents = m.me;
        report.response.events_changed = 1;
        m.me->processXVCallback(&report);
    }
    // Tried again every 20 ms meanwhile, without waiting: only the first
    // try waited. (The count of tries is bounded loosely: on a loaded
    // machine the timer fires late.)
    m.process_for(1000);
    EXPECT_EQ(m.me->events_lock_waits - waits, 1u) << "the tries again waited for the lock";
    EXPECT_GE(m.me->events_lock_misses - misses, 10u) << "the map did not try again while the lock was held";
    EXPECT_EQ(m.me->store.events_copies, copies);
    holder.join();
    EXPECT_TRUE(waitFor([&] { return m.me->store.events_copies == copies + 1; }));
}

// Under auto_show_event a report names the shown event as changed (one
// origin more) and a new last modified event that the cache answers busy
// for: while that selection waits, the event map draws the shown event as
// reloaded, every origin glyph on an origin of the record now held (not on
// the storage of the record it replaced).
TEST(MapeventsLiveSelection, ShownEventReloadedWhileAnAutoShownOneWaitsIsDrawnAnew)
{
    MapeventsWorld w(true, true, 6);
    ZQMapevents *me = w.map;
    me->par.auto_show_event = 0;
    me->par.popup_events_event = me->par.popup_events_detection = 0;
    ASSERT_EQ(me->setEventView(w.server), 0) << takeErrors();
    ASSERT_NE(me->store.events_table, nullptr);
    const long shown = (*me->store.events_table)[1].evid, asked = (*me->store.events_table)[3].evid;
    ASSERT_EQ(me->configure("show_evid", std::to_string(shown).c_str(), (char *)NULL), 0) << takeErrors();
    ASSERT_EQ(me->par.selected_evid, shown);
    ASSERT_NE(me->par.draw_event, nullptr);
    XVClient client(w.server);
    size_t origins = 0;
    {
        client.grabEventsLock();
        XVEvent &cached = w.server->vars.expanded_events[shown];
        ASSERT_FALSE(cached.origins.empty());
        XVOrigin more = cached.origins[0];
        more.orid += 100000;
        for (int k = 0; k < 8; k++) cached.origins.push_back(more);
        origins = cached.origins.size();
        w.server->vars.expanded_events.erase(asked);
        w.server->vars.last_modified_evid = asked;
        client.releaseEventsLock();
    }
    me->par.auto_show_event = 1;
    DatabaseHeld held(w.server);
    ZQXVCallbackEvent report;
    report.mapevents = me;
    report.response.last_modified_event_changed = 1;
    report.response.last_modified_event_evid = asked;
    report.response.expanded_events_changed.push_back(shown);
    me->processXVCallback(&report);
    EXPECT_TRUE(me->selectionPending());
    EXPECT_EQ(me->par.selected_evid, shown);
    ASSERT_EQ(me->store.selected_event.origins.size(), origins);
    ZQGlyphs *glyphs = me->par.draw_event->par.origin_glyphs;
    ASSERT_NE(glyphs, nullptr);
    EXPECT_EQ(glyphs->par.glyphs.size(), (int)origins);
    const XVOrigin *first = &me->store.selected_event.origins[0], *end = first + origins;
    for (ZQGlyph *g : glyphs->par.glyphs) {
        const XVOrigin *o = static_cast<const XVOrigin *>(g->par.client_data);
        EXPECT_TRUE((o >= first && o < end) || o == &me->store.preferred_origin) << "a glyph on an origin gone";
    }
    held.release();
    EXPECT_TRUE(waitFor([&] { return !me->selectionPending(); }));
    EXPECT_EQ(me->par.selected_evid, asked);
}

// Selections made while the event cache refreshes: an event the cache holds
// but cannot expand at that moment (a refresh reads the database) is
// selected once it can be, never taken for an absent event. Clicks on the
// map and show_evid at random moments of refreshes that append, revise and
// delete rows each end with the event asked for selected, drawn as the
// selected event and told to the event callbacks, without a word of a
// missing event.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "XV.h"
#include "XV_testing.h"
#include "ZQDrawEvents.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "catalog_gen.h"
#include "mapevents_fixture.h"
#include "support_input.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// Each pass of a refresh holds the database a random while (0 to 40 ms),
// as reading a large catalogue does.
std::atomic<unsigned> g_hold_seed{7};
int holding_hook(XVServer *, int)
{
    unsigned s = g_hold_seed.load() * 1103515245u + 12345u;
    g_hold_seed.store(s);
    std::this_thread::sleep_for(std::chrono::milliseconds((s >> 8) % 41));
    return 0;
}

}  // namespace

TEST(MapeventsBusy, SelectionsDuringRefreshesEndWithTheEventAsked)
{
    ensureApplication();
    useBuildTreeMaps();
    XVTempDir dir;
    const std::string db = dir.file("cat");
    std::string error;
    CatalogGenCounts counts;
    ASSERT_EQ(generateSpacedCatalogue(db, 40, &counts, &error), 0) << error;
    std::unique_ptr<XVServer> server(new XVServer(db, 0, -1, -1));

    ZQViewport *vp = new ZQViewport(nullptr, 0, 0);
    vp->resize(500, 500);
    ZQMapevents *me = new ZQMapevents(vp, nullptr, nullptr, 0, 0);
    // The map goes before its cache however the test ends: left behind, its
    // timers would run on a cache that is gone.
    struct MapGone {
        ZQMapevents *&me;
        ZQViewport *&vp;
        ~MapGone()
        {
            delete me;
            delete vp;
            me = nullptr;
            vp = nullptr;
        }
    };
    std::unique_ptr<MapGone> map_gone(new MapGone{me, vp});
    ZQDrawEvents *layer = me->par.draw_events;
    ASSERT_NE(layer, nullptr);
    ASSERT_GE(vp->configure("map", "geog", "latr", "0", "lonr", "0", "range", "80", "fill", "white", "fill_frame",
                            "white", (char *)NULL),
              0);
    std::vector<EventCall> event_calls;
    ASSERT_TRUE(usePlainLooks(me, 14, &event_calls)) << takeErrors();
    ASSERT_EQ(me->setEventView(server.get()), 0) << takeErrors();

    auto pixel = [&](double lon, double lat) {
        double px = 0, py = 0;
        vp->getPcoords(lon, lat, &px, &py, 0, 0);
        return QPoint((int)lround(px), (int)lround(py));
    };
    auto at_of = [&](const XVEvent &e) {
        double lat = 0, lon = 0;
        const XVOrigin *origin = XVClient::getPreferredOrigin(const_cast<XVEvent *>(&e));
        if (origin == nullptr || sscanf(origin->record_origin, "%lf %lf", &lat, &lon) != 2) return QPoint(-1000, -1000);
        return pixel(lon, lat);
    };
    // The events asked for: those of the catalogue (never deleted) whose
    // glyphs stand apart from all others and from the place where the
    // writer adds events, so that a click hits only them.
    render(vp);
    const QPoint added = pixel(2.0, 1.0);
    std::vector<long> targets;
    std::vector<std::string> event_rows;
    {
        Table<XVEvent> &events = *me->store.events_table;
        for (size_t i = 0; i < events.size(); i++) {
            const QPoint p = at_of(events[i]);
            bool apart = std::abs(p.x() - added.x()) > 30 || std::abs(p.y() - added.y()) > 30;
            for (size_t j = 0; j < events.size() && apart; j++) {
                const QPoint q = at_of(events[j]);
                if (j != i && std::abs(q.x() - p.x()) < 20 && std::abs(q.y() - p.y()) < 20) apart = false;
            }
            if (apart && p.x() > 20 && p.x() < 480 && p.y() > 20 && p.y() < 480) targets.push_back(events[i].evid);
        }
    }
    ASSERT_GE(targets.size(), 8u);
    // A place far from every glyph: a click there returns to all events.
    const QPoint empty = pixel(-39, 39);

    // The writer: appends events, revises rows in place and deletes rows of
    // events it added itself (a reset each time), then refreshes in its own
    // thread; every pass holds the database a while.
    xv_refresh_hook = holding_hook;
    std::atomic<bool> stop{false};
    std::atomic<int> refreshes{0};
    // Stopped and joined however the test ends (an assertion that fails
    // ends it early).
    struct HookOff {
        ~HookOff() { xv_refresh_hook = nullptr; }
    } hook_off;
    JoinedThread writer;
    writer.start(&stop, [&] {
        unsigned seed = 2086;
        auto next = [&seed](unsigned n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        long id = 500000;
        int added_rows = 0;
        double t = 1.75e9;
        while (!stop.load()) {
            const unsigned op = next(4);
            if (op == 0 && added_rows > 0) {
                // The newest added event goes again: fewer rows, a reset.
                std::vector<std::string> lines = table_lines(db + ".event");
                std::string text;
                for (size_t i = 0; i + 1 < lines.size(); i++) text += lines[i];
                rewrite_table(db + ".event", text, next(2) == 1);
                added_rows--;
            } else if (op == 1) {
                // An origin revised in place (its load date).
                std::vector<std::string> lines = table_lines(db + ".origin");
                std::string &line = lines[next((unsigned)lines.size())];
                const size_t digit = line.size() >= 2 ? line.size() - 2 : 0;
                if (isdigit((unsigned char)line[digit])) line[digit] = line[digit] == '9' ? '0' : (char)(line[digit] + 1);
                std::string text;
                for (const std::string &l : lines) text += l;
                rewrite_table(db + ".origin", text, true);
            } else {
                id++;
                append_event(db, id, id, -1, 1.6e9 + (double)id, 1.8e9 + (double)id);
                added_rows++;
            }
            t += 10.0;
            for (const char *table : {"event", "origin"}) set_file_time(db + "." + table, t);
            while (!stop.load() && server->refreshEvents(0) == 11) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            refreshes++;
            std::this_thread::sleep_for(std::chrono::milliseconds(next(25)));
        }
    });

    unsigned seed = 86;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto process_for = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (std::chrono::steady_clock::now() < until);
    };
    int deferred = 0, clicks = 0;
    const int selections = 30;
    for (int k = 0; k < selections; k++) {
        // Preferably an event the cache has not expanded: its selection
        // needs the database.
        long asked = -1;
        for (int tries = 0; tries < 10; tries++) {
            asked = targets[next((unsigned)targets.size())];
            if (asked == me->par.selected_evid) continue;
            me->par.client->grabEventsLock();
            const bool cached = me->par.client->containsExpandedEvent(asked) == 1;
            me->par.client->releaseEventsLock();
            if (!cached) break;
        }
        if (asked == me->par.selected_evid) continue;
        SCOPED_TRACE("selection " + std::to_string(k) + " of evid " + std::to_string(asked));
        const bool click = next(2) == 1;
        if (layer->par.display_mode != 0) {
            // Back to all events, as the user does it; the callbacks hear
            // the change of mode.
            event_calls.clear();
            press(vp, empty, Qt::LeftButton);
            release(vp, empty, Qt::LeftButton);
            ASSERT_EQ(layer->par.display_mode, 0);
            ASSERT_FALSE(event_calls.empty());
            EXPECT_EQ(event_calls.back().mode, 0);
        }
        process_for((int)next(40));
        event_calls.clear();
        ReportedText said;
        if (click) {
            const int index = XVServer::findEvid(me->store.events_table, asked);
            ASSERT_GE(index, 0);
            const QPoint p = at_of((*me->store.events_table)[(size_t)index]);
            press(vp, p, Qt::LeftButton);
            release(vp, p, Qt::LeftButton);
            clicks++;
        } else {
            ASSERT_EQ(me->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL), 0);
        }
        if (me->selectionPending()) deferred++;
        ASSERT_TRUE(waitFor([&] { return !me->selectionPending() && me->par.selected_evid == asked; }))
            << "selected " << me->par.selected_evid;
        EXPECT_EQ(me->store.selected_event.evid, asked);
        size_t associations = 0;
        for (const XVOrigin &origin : me->store.selected_event.origins) associations += origin.associations.size();
        EXPECT_GT(associations, 0u) << "the expanded event";
        EXPECT_EQ(layer->par.display_mode, 1);
        // The event callbacks were told of the event asked for only.
        ASSERT_FALSE(event_calls.empty());
        for (const EventCall &call : event_calls) {
            EXPECT_EQ(call.evid, asked);
            EXPECT_EQ(call.mode, 1);
        }
        // Drawn as the selected event where it is.
        ZQGlyph *shown = nullptr;
        for (ZQGlyph *g : layer->par.events_glyphs->par.glyphs)
            if (static_cast<XVEvent *>(g->par.client_data)->evid == asked) shown = g;
        ASSERT_NE(shown, nullptr);
        QImage img = render(vp);
        const QPoint p = at_of(*static_cast<XVEvent *>(shown->par.client_data));
        EXPECT_TRUE(near(img.pixel(p), kPlainSelected, 40)) << std::hex << img.pixel(p);
        const std::string text = said.take();
        EXPECT_EQ(text.find("Cannot find"), std::string::npos) << text;
    }
    writer.join();
    xv_refresh_hook = nullptr;
    EXPECT_GE(refreshes.load(), 20);
    EXPECT_GE(clicks, 5);
    EXPECT_GE(deferred, 3) << "selections that found the database busy";
    map_gone.reset();
    server.reset();
    takeErrors();
}

namespace {

// A map of events (no pop-ups, no event shown on its own) on a small
// generated catalogue.
struct SmallMap {
    XVTempDir dir;
    std::string db;
    std::unique_ptr<XVServer> server;
    ZQViewport *vp = nullptr;
    ZQMapevents *me = nullptr;
    explicit SmallMap(bool *made)
    {
        *made = false;
        ensureApplication();
        useBuildTreeMaps();
        db = dir.file("cat");
        std::string error;
        CatalogGenCounts counts;
        if (generateSpacedCatalogue(db, 12, &counts, &error) != 0) return;
        server.reset(new XVServer(db, 0, -1, -1));
        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(400, 400);
        me = new ZQMapevents(vp, nullptr, nullptr, 0, 0);
        me->par.auto_show_event = 0;
        me->par.popup_events_event = me->par.popup_events_detection = 0;
        *made = me->setEventView(server.get()) == 0;
    }
    ~SmallMap()
    {
        delete me;
        delete vp;
        server.reset();
        takeErrors();
    }
    // An event of the cache that nobody has expanded.
    long unexpanded(long other = -1)
    {
        for (auto &e : server->vars.events)
            if (e.evid != other && !server->containsExpandedEvent(e.evid)) return e.evid;
        return -1;
    }
    void pump(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

}  // namespace

// An event the cache keeps answering busy for (here the database held all
// along): the selection asked for ends within a bound with a message naming
// the event, and the event selected before stays selected, not another one.
TEST(MapeventsBusy, SelectionBusyForGoodEndsWithAMessage)
{
    bool made = false;
    SmallMap m(&made);
    ASSERT_TRUE(made) << takeErrors();
    const long before = m.unexpanded();
    ASSERT_GE(before, 0);
    ASSERT_EQ(m.me->configure("show_evid", std::to_string(before).c_str(), (char *)NULL), 0) << takeErrors();
    ASSERT_EQ(m.me->par.selected_evid, before);
    const long asked = m.unexpanded(before);
    ASSERT_GE(asked, 0);
    ReportedText said;
    DatabaseHeld held(m.server.get());
    ASSERT_EQ(m.me->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL), 0);
    EXPECT_TRUE(m.me->selectionPending());
    m.pump(7000);
    held.release();
    const std::string text = said.take();
    EXPECT_FALSE(m.me->selectionPending()) << "the selection is tried for ever";
    EXPECT_EQ(m.me->par.selected_evid, before);
    EXPECT_EQ(m.me->store.selected_event.evid, before);
    EXPECT_NE(text.find("evid " + std::to_string(asked) + " cannot be read from the database"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("switching"), std::string::npos) << text;
}

// A report names the selected event as changed, but by the time the map
// reads it the cache no longer holds its expansion and a refresh holds the
// database: the map reads the event again once it can, and shows the event
// as the report left it.
TEST(MapeventsBusy, SelectedEventChangedWhileBusyIsReadOnceFree)
{
    bool made = false;
    SmallMap m(&made);
    ASSERT_TRUE(made) << takeErrors();
    const long evid = m.unexpanded();
    ASSERT_GE(evid, 0);
    m.me->selectEvent(evid);
    ASSERT_EQ(m.me->par.selected_evid, evid);
    ASSERT_FALSE(m.me->store.selected_event.origins.empty());
    const long orid = m.me->store.selected_event.origins[0].orid;
    const size_t assocs = m.me->store.selected_event.origins[0].associations.size();
    // One more association of the event's first origin.
    std::vector<std::string> lines = table_lines(m.db + ".assoc");
    std::string added;
    for (const std::string &l : lines) {
        long arid = -1, o = -1;
        if (sscanf(l.c_str(), "%ld %ld", &arid, &o) == 2 && o == orid) added = l;
    }
    ASSERT_FALSE(added.empty());
    added.replace(0, 8, "   99999");
    append_file(m.db + ".assoc", added);
    set_file_time(m.db + ".assoc", 1.9e9);
    // And the origin moved deeper: the event changed.
    std::vector<std::string> origins = table_lines(m.db + ".origin");
    bool moved = false;
    for (std::string &l : origins) {
        double lat, lon, depth, time;
        long o = -1;
        if (sscanf(l.c_str(), "%lf %lf %lf %lf %ld", &lat, &lon, &depth, &time, &o) == 5 && o == orid) {
            l.replace(20, 9, "  77.0000");
            moved = true;
        }
    }
    ASSERT_TRUE(moved);
    std::string text;
    for (const std::string &l : origins) text += l;
    ASSERT_TRUE(rewrite_table(m.db + ".origin", text, true));
    set_file_time(m.db + ".origin", 1.9e9);
    ASSERT_EQ(m.server->refreshEvents(0), 0) << takeErrors();
    {
        XVClient c(m.server.get());
        c.grabEventsLock();
        m.server->vars.expanded_events.erase(evid);
        c.releaseEventsLock();
    }
    pthread_mutex_lock(&m.server->vars.dblock);
    m.pump(200);  // the report is taken while the database is held
    pthread_mutex_unlock(&m.server->vars.dblock);
    m.pump(300);
    ASSERT_EQ(m.me->par.selected_evid, evid);
    ASSERT_FALSE(m.me->store.selected_event.origins.empty());
    EXPECT_EQ(m.me->store.selected_event.origins[0].associations.size(), assocs + 1);
    double lat = 0, lon = 0, depth = 0;
    sscanf(m.me->store.selected_event.origins[0].record_origin, "%lf %lf %lf", &lat, &lon, &depth);
    EXPECT_EQ(depth, 77.0);
    EXPECT_FALSE(m.me->selectionPending());
}

// A change report brings the event glyphs up to date event by event: the
// picture and the glyph callbacks after a report are those of a map whose
// glyphs were all made afresh, while glyphs of unchanged events are kept
// and only the pixels around what changed are drawn again.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
#include "ZQDrawOrigins.h"
#include "ZQEvent.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQLayer.h"
#include "ZQMap.h"
#include "ZQTextPopup.h"
#include "mapevents_fixture.h"
#include "support_input.h"
#include "sysdep.h"

using namespace zqtest;

namespace {

struct GlyphCall {
    long evid;
    int event_kind;
};

// The glyph of each event, by evid.
std::map<long, ZQGlyph *> glyphsByEvid(ZQDrawEvents *layer)
{
    std::map<long, ZQGlyph *> out;
    if (layer->par.events_glyphs == nullptr) return out;
    for (ZQGlyph *g : layer->par.events_glyphs->par.glyphs)
        out[static_cast<XVEvent *>(g->par.client_data)->evid] = g;
    return out;
}

// Rewrites depth and load date of one origin row in place (same widths),
// as a program revising a location would; depth_text, when given, is
// written as the depth field instead (9 characters).
bool reviseOrigin(const std::string &db, long orid, double depth, double lddate, const char *depth_text = nullptr)
{
    std::ifstream in(db + ".origin");
    std::vector<std::string> lines;
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        double lat, lon, dep, time;
        long o = 0;
        if (sscanf(line.c_str(), "%lf %lf %lf %lf %ld", &lat, &lon, &dep, &time, &o) == 5 && o == orid) {
            char field[32];
            snprintf(field, sizeof field, "%9.4f", depth);
            line.replace(20, 9, depth_text != nullptr ? std::string(depth_text) : std::string(field));
            snprintf(field, sizeof field, "%17.5f", lddate);
            line.replace(line.size() - 17, 17, field);
            found = true;
        }
        lines.push_back(line);
    }
    in.close();
    std::ofstream out(db + ".origin", std::ios::trunc);
    for (const std::string &l : lines) out << l << "\n";
    return found;
}

class MapeventsUpdate : public ::testing::Test {
  protected:
    void SetUp() override
    {
        world.reset(new MapeventsWorld(false, false, 12));
        me = world->map;
        ASSERT_EQ(me->setDefaults(1), 0) << takeErrors();
        // Ages count from the newest event and fade the events over a year.
        ASSERT_EQ(me->configure("auto_center", "no", "age_ref_now", "no", "glyphs_change_gc_definitions",
                                "events=opacity:age1y", "glyphs_change_gc_definitions", "events_bb=opacity:age1y",
                                "update_displays", "all", (char *)NULL),
                  0)
            << takeErrors();
        me->setGlyphCallback(
            [](ZQGlyph *glyph, ZQEvent *event, int kind, int, void *data) {
                if (kind != 0) return;
                static_cast<MapeventsUpdate *>(data)->calls.push_back(
                    {static_cast<XVEvent *>(glyph->par.client_data)->evid, event->kind});
            },
            this);
        ASSERT_EQ(me->setEventView(world->server), 0) << takeErrors();
        layer = me->par.draw_events;
        ASSERT_NE(layer->par.events_glyphs, nullptr);
        render(world->main);
    }

    // The picture after the report, then the picture of the same map with
    // every glyph made afresh and every layer drawn again.
    void picturesAfterReport(QImage *updated, QImage *rebuilt)
    {
        *updated = render(world->main);
        layer->makeEventsGlyphs();
        world->main->setStale();
        *rebuilt = render(world->main);
    }

    ZQLayer *eventsLayer() { return layer->par.events_glyphs->getLayer(); }

    std::unique_ptr<MapeventsWorld> world;
    ZQMapevents *me = nullptr;
    ZQDrawEvents *layer = nullptr;
    std::vector<GlyphCall> calls;
};

TEST_F(MapeventsUpdate, AddedAndChangedEventsLookAndAnswerAsAfterARebuild)
{
    ASSERT_NE(eventsLayer(), nullptr);
    std::map<long, ZQGlyph *> before = glyphsByEvid(layer);
    ASSERT_EQ(before.size(), 12u);

    // A new event, a month after the newest: every other glyph ages by a
    // month, which shows in its opacity.
    const double newest = me->par.last_time;
    const double t = newest + 30 * 86400.0;
    append_event(world->catalogue->db, 9001, 9001, -1, t, t + 5);  // at latitude 1, longitude 2
    ASSERT_EQ(world->server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
    std::map<long, ZQGlyph *> after = glyphsByEvid(layer);
    ASSERT_EQ(after.size(), 13u);
    ASSERT_TRUE(after.count(9001));
    // The glyphs of the other events are the ones there were; the layer
    // is to be drawn again in part only.
    for (auto &kv : before) EXPECT_EQ(after[kv.first], kv.second) << kv.first;
    // (The detections of the two hours before the newest event moved with
    // it: the layer they share is drawn whole.)
    QImage updated, rebuilt;
    picturesAfterReport(&updated, &rebuilt);
    EXPECT_TRUE(updated == rebuilt) << "the picture after adding an event differs from a rebuild";

    // An event older than the newest, elsewhere: ages stay, and only the
    // pixels around its glyph are drawn again.
    render(world->main);
    before = glyphsByEvid(layer);
    const double t2 = t - 86400.0;
    append_row(world->catalogue->db + ".origin", origin_row(9002, 9002, t2, -10.0, 20.0, 50.0, -999.0, t2 + 5));
    append_row(world->catalogue->db + ".event", event_row(9002, 9002, t2 + 5));
    ASSERT_EQ(world->server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
    after = glyphsByEvid(layer);
    ASSERT_EQ(after.size(), 14u);
    for (auto &kv : before) EXPECT_EQ(after[kv.first], kv.second) << kv.first;
    EXPECT_EQ(eventsLayer()->state, (int)ZQLayer::PARTIAL);
    picturesAfterReport(&updated, &rebuilt);
    EXPECT_TRUE(updated == rebuilt) << "the picture after adding an older event differs from a rebuild";

    // An event whose location is revised: only its glyph is made again,
    // with the new depth (its colour), and the ages stay.
    render(world->main);
    before = glyphsByEvid(layer);
    XVEvent *revised = nullptr;
    for (XVEvent &e : *me->store.events_table)
        if (e.evid < 9000 && XVClient::getPreferredOrigin(&e) != nullptr) revised = &e;
    ASSERT_NE(revised, nullptr);
    const long evid = revised->evid;
    const long orid = XVClient::getPreferredOrigin(revised)->orid;
    ASSERT_TRUE(reviseOrigin(world->catalogue->db, orid, 400.0, t + 60));
    set_file_time(world->catalogue->db + ".origin", time_now() + 5);
    ASSERT_EQ(world->server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
    after = glyphsByEvid(layer);
    ASSERT_EQ(after.size(), 14u);
    for (auto &kv : before) {
        if (kv.first == evid)
            EXPECT_NE(after[kv.first], kv.second);
        else
            EXPECT_EQ(after[kv.first], kv.second) << kv.first;
    }
    EXPECT_EQ(eventsLayer()->state, (int)ZQLayer::PARTIAL);
    picturesAfterReport(&updated, &rebuilt);
    EXPECT_TRUE(updated == rebuilt) << "the picture after revising an event differs from a rebuild";

    // The pointer over the revised and over the new glyph: the callbacks
    // and pop-ups of those events, with their present records.
    render(world->main);
    for (long wanted : {evid, 9001L}) {
        ZQGlyph *g = glyphsByEvid(layer)[wanted];
        ASSERT_NE(g, nullptr);
        calls.clear();
        move(world->main, QPoint(2, 2), Qt::NoButton);
        move(world->main, QPoint((int)lround(g->par.pixel_x), (int)lround(g->par.pixel_y)), Qt::NoButton);
        // (the glyph left before, when the pointer was still over one)
        auto entered = std::find_if(calls.begin(), calls.end(),
                                    [](const GlyphCall &c) { return c.event_kind == ZQ_EVENT_ENTER; });
        ASSERT_NE(entered, calls.end()) << wanted;
        EXPECT_EQ(entered->evid, wanted);
        XVEvent *event = static_cast<XVEvent *>(g->par.client_data);
        EXPECT_EQ(layer->par.popup->par.text, layer->makePopupText(event));
    }
    EXPECT_TRUE(layer->makePopupText(static_cast<XVEvent *>(glyphsByEvid(layer)[evid]->par.client_data))
                    .contains("depth    = 400.00"));
}

// A report that revises the shown event rebuilds its pop-up from the new
// record, while the pop-up reads that event: in one-event display and
// after the return to all events. A pop-up reading another event (the
// pointer over its glyph) keeps that event's text.
TEST_F(MapeventsUpdate, ThePopupOfTheShownEventReadsItsRevisedRecord)
{
    XVEvent *shown = nullptr, *other = nullptr;
    for (XVEvent &e : *me->store.events_table)
        if (XVClient::getPreferredOrigin(&e) != nullptr) (shown == nullptr ? shown : other) = &e;
    ASSERT_NE(other, nullptr);
    const long evid = shown->evid, other_evid = other->evid;
    const long orid = XVClient::getPreferredOrigin(shown)->orid;
    me->showEvid(evid);
    ASSERT_EQ(me->store.selected_event.evid, evid);
    ASSERT_TRUE(layer->par.popup->visible);
    ASSERT_FALSE(layer->par.popup->par.text.contains("depth    = 600.00")) << layer->par.popup->par.text.toStdString();

    double when = me->par.last_time + 60;
    auto revise = [&](double depth) {
        ASSERT_TRUE(reviseOrigin(world->catalogue->db, orid, depth, when));
        when += 60;
        set_file_time(world->catalogue->db + ".origin", time_now() + (long)(when - me->par.last_time));
        ASSERT_EQ(world->server->refreshEvents(0), 0);
        MapeventsWorld::deliver();
    };
    revise(600.0);
    EXPECT_TRUE(layer->par.popup->par.text.contains("depth    = 600.00")) << layer->par.popup->par.text.toStdString();
    EXPECT_EQ(layer->par.popup->par.text, layer->makePopupText(&me->store.selected_event));

    // Back to all events: the pop-up reads the shown event again.
    layer->changeDisplayMode(ZQ_DRAWEVENTS_ALL);
    layer->setInteractionMode(1);
    layer->showPopup(&me->store.selected_event);
    revise(5.0);
    EXPECT_TRUE(layer->par.popup->par.text.contains("depth    = 5.00")) << layer->par.popup->par.text.toStdString();

    // The pointer over another event's glyph: its text stays.
    ZQGlyph *g = glyphsByEvid(layer)[other_evid];
    ASSERT_NE(g, nullptr);
    render(world->main);
    move(world->main, QPoint(2, 2), Qt::NoButton);
    move(world->main, QPoint((int)lround(g->par.pixel_x), (int)lround(g->par.pixel_y)), Qt::NoButton);
    const QString hovered = layer->par.popup->par.text;
    ASSERT_EQ(hovered, layer->makePopupText(static_cast<XVEvent *>(g->par.client_data)));
    revise(77.0);
    EXPECT_EQ(layer->par.popup->par.text, hovered);
}

// The pointer rests on an event's glyph in all-events display while a
// report revises that event: the pop-up reads the revised record, as the
// shown event's does, and the picture is that of the same pointer over a
// map drawn afresh: every other glyph still dimmed, nothing left of the
// old glyph. Each event of the map in turn, revised twice.
TEST_F(MapeventsUpdate, TheHoveredEventKeepsItsHoverThroughARevision)
{
    std::vector<std::pair<long, long>> events;  // evid, preferred orid
    for (XVEvent &e : *me->store.events_table)
        if (XVOrigin *o = XVClient::getPreferredOrigin(&e)) events.push_back({e.evid, o->orid});
    ASSERT_GE(events.size(), 3u);
    double when = me->par.last_time + 60;
    int step = 0, hovered = 0;
    for (size_t k = 0; k < events.size(); k += 3) {
        for (double depth : {600.0, 10.0}) {
            SCOPED_TRACE(testing::Message() << "evid " << events[k].first << " depth " << depth);
            ZQGlyph *g = glyphsByEvid(layer)[events[k].first];
            ASSERT_NE(g, nullptr);
            render(world->main);
            const QPoint on((int)lround(g->par.pixel_x), (int)lround(g->par.pixel_y));
            move(world->main, QPoint(2, 2), Qt::NoButton);
            move(world->main, on, Qt::NoButton);
            // (a glyph under another one is not hovered)
            if (layer->par.events_glyphs->selectedGlyph() != g) break;
            hovered++;
            render(world->main);

            ASSERT_TRUE(reviseOrigin(world->catalogue->db, events[k].second, depth, when));
            when += 60;
            set_file_time(world->catalogue->db + ".origin", time_now() + 10 + step++);
            ASSERT_EQ(world->server->refreshEvents(0), 0);
            MapeventsWorld::deliver();

            ZQGlyph *revised = glyphsByEvid(layer)[events[k].first];
            ASSERT_NE(revised, nullptr);
            char depth_line[64];
            snprintf(depth_line, sizeof depth_line, "depth    = %.2f", depth);
            EXPECT_TRUE(layer->par.popup->par.text.contains(depth_line)) << layer->par.popup->par.text.toStdString();
            EXPECT_EQ(layer->par.popup->par.text,
                      layer->makePopupText(static_cast<XVEvent *>(revised->par.client_data)));
            EXPECT_EQ(layer->par.events_glyphs->selectedGlyph(), revised);
            const QImage updated = render(world->main);
            // The same pointer over a map drawn afresh.
            move(world->main, QPoint(2, 2), Qt::NoButton);
            layer->makeEventsGlyphs();
            render(world->main);  // places the new glyphs for the pointer
            move(world->main, on, Qt::NoButton);
            ASSERT_NE(layer->par.events_glyphs->selectedGlyph(), nullptr);
            world->main->setStale();
            const QImage fresh = render(world->main);
            int differ = 0;
            for (int y = 0; y < fresh.height(); y++)
                for (int x = 0; x < fresh.width(); x++) differ += updated.pixel(x, y) != fresh.pixel(x, y);
            EXPECT_EQ(differ, 0) << "pixels differ from the map drawn afresh";
        }
    }
    EXPECT_GE(hovered, 4);
}

// The depth each event glyph is coded with (its colour), and the depth
// field of its preferred origin's row.
void expectDepthCodings(ZQMapevents *me, ZQDrawEvents *layer)
{
    ZQGlyphsGraphicsContext *gc = me->par.glyphs_gc;
    ASSERT_NE(layer->par.events_glyphs, nullptr);
    for (ZQGlyph *g : layer->par.events_glyphs->par.glyphs) {
        XVEvent *event = static_cast<XVEvent *>(g->par.client_data);
        SCOPED_TRACE(event->evid);
        const int coding = gc->getCodingIndex(g->par.definition, "depth");
        ASSERT_GE(coding, 0);
        double coded = 2e30;
        gc->getCoding(g->par.definition, coding, &coded, g);
        double lat = 0, lon = 0, depth = 0;
        XVOrigin *origin = XVClient::getPreferredOrigin(event);
        ASSERT_NE(origin, nullptr);
        if (sscanf(origin->record_origin, "%lf %lf %lf", &lat, &lon, &depth) != 3) depth = 0.0;
        EXPECT_EQ(coded, (double)(float)depth);
    }
}

// Glyphs are coded with the depth of their event's row, when they are all
// made and when a report makes some again; an origin row whose depth cannot
// be read is a bad row: the cache passes its event over, and no glyph is
// coded from it.
TEST_F(MapeventsUpdate, GlyphsAreCodedWithTheDepthOfTheirRow)
{
    expectDepthCodings(me, layer);
    // Revised rows, the selected event's among them (it is made last).
    std::vector<long> orids, evids;
    for (XVEvent &e : *me->store.events_table) {
        XVOrigin *o = XVClient::getPreferredOrigin(&e);
        if (o != nullptr) {
            orids.push_back(o->orid);
            evids.push_back(e.evid);
        }
    }
    ASSERT_GE(orids.size(), 3u);
    const long selected = (*me->store.events_table)[1].evid;
    me->selectEvent(selected);
    takeErrors();
    const double later = me->par.last_time + 60;
    ASSERT_TRUE(reviseOrigin(world->catalogue->db, orids[0], 321.5, later));
    ASSERT_TRUE(reviseOrigin(world->catalogue->db, orids[1], 12.25, later));
    set_file_time(world->catalogue->db + ".origin", time_now() + 5);
    ASSERT_EQ(world->server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
    expectDepthCodings(me, layer);
    layer->makeEventsGlyphs();
    expectDepthCodings(me, layer);
    EXPECT_EQ(queuedLines(), "");

    // A depth that is not a number.
    ASSERT_TRUE(reviseOrigin(world->catalogue->db, orids[2], 0.0, later + 60, "  deep   "));
    set_file_time(world->catalogue->db + ".origin", time_now() + 10);
    ASSERT_EQ(world->server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
    expectDepthCodings(me, layer);
    EXPECT_EQ(queuedLines(), "");
    EXPECT_LT(world->server->findEvid(evids[2]), 0);
    for (XVEvent &e : *me->store.events_table) EXPECT_NE(e.evid, evids[2]);
}

// A report that changes no event keeps every glyph and draws nothing again
// but what the ages changed; new definitions make every glyph afresh.
TEST_F(MapeventsUpdate, DefinitionsChangedSinceTheLastBuildMakeEveryGlyph)
{
    std::map<long, ZQGlyph *> before = glyphsByEvid(layer);
    layer->updateEventsGlyphs();
    EXPECT_TRUE(glyphsByEvid(layer) == before);
    const QImage old_look = render(world->main);
    // Plain grey events instead of colours by depth.
    ASSERT_EQ(me->configure("glyphs_change_gc_definitions", "events=fill_color:constant", (char *)NULL), 0)
        << takeErrors();
    layer->updateEventsGlyphs();
    QImage updated = render(world->main);
    EXPECT_FALSE(updated == old_look);
    layer->makeEventsGlyphs();
    world->main->setStale();
    EXPECT_TRUE(updated == render(world->main));
}

// Rewrites the longitude (and load date) of one origin row in place.
bool moveOrigin(const std::string &db, long orid, double lon, double lddate)
{
    std::ifstream in(db + ".origin");
    std::vector<std::string> lines;
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        double lat, ln, dep, time;
        long o = 0;
        if (sscanf(line.c_str(), "%lf %lf %lf %lf %ld", &lat, &ln, &dep, &time, &o) == 5 && o == orid) {
            char field[32];
            snprintf(field, sizeof field, "%9.4f", lon);
            line.replace(10, 9, field);
            snprintf(field, sizeof field, "%17.5f", lddate);
            line.replace(line.size() - 17, 17, field);
            found = true;
        }
        lines.push_back(line);
    }
    in.close();
    std::ofstream out(db + ".origin", std::ios::trunc);
    for (const std::string &l : lines) out << l << "\n";
    return found;
}

// Takes the row of an event out of the event table (its origin stays).
bool deleteEvent(const std::string &db, long evid)
{
    std::ifstream in(db + ".event");
    std::vector<std::string> lines;
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        if (atol(line.c_str()) == evid) {
            found = true;
            continue;
        }
        lines.push_back(line);
    }
    in.close();
    std::ofstream out(db + ".event", std::ios::trunc);
    for (const std::string &l : lines) out << l << "\n";
    return found;
}

// A map of events made afresh, on a cache made afresh over a catalogue,
// set up and viewed as the fixture's map is.
struct FreshMap {
    XVServer *server = nullptr;
    QWidget *holder = nullptr;
    ZQViewport *main = nullptr;
    ZQMapevents *map = nullptr;
    // fader: the opacity item of the event glyphs.
    explicit FreshMap(const std::string &db, ZQViewport *like, const char *fader = "opacity:age1y")
    {
        const std::string events = std::string("events=") + fader, events_bb = std::string("events_bb=") + fader;
        server = new XVServer(db, 0, 0, 0);
        holder = new QWidget();
        holder->resize(800, 400);
        main = new ZQViewport(holder, 0, 0);
        main->setGeometry(0, 0, 800, 400);
        main->configure("map", "merc", "range", "120.0", (char *)NULL);
        map = new ZQMapevents(main, nullptr, nullptr, 0, 0);
        EXPECT_EQ(map->setDefaults(1), 0) << takeErrors();
        EXPECT_EQ(map->configure("auto_center", "no", "age_ref_now", "no", "glyphs_change_gc_definitions",
                                 events.c_str(), "glyphs_change_gc_definitions", events_bb.c_str(), "update_displays",
                                 "all", (char *)NULL),
                  0)
            << takeErrors();
        EXPECT_EQ(map->setEventView(server), 0) << takeErrors();
        char text[3][64];
        snprintf(text[0], sizeof text[0], "%.17g", like->par.latr);
        snprintf(text[1], sizeof text[1], "%.17g", like->par.lonr);
        snprintf(text[2], sizeof text[2], "%.17g", like->par.range);
        main->configure("latr", text[0], "lonr", text[1], "range", text[2], (char *)NULL);
    }
    ~FreshMap()
    {
        delete map;
        delete holder;
        delete server;
    }
};

// Events appended (after the newest, and among the others in time, at
// places where glyphs overlap), origins moved in place and events taken
// out, a few at a time over many reports, with a selected event and at one turn and at many:
// the live map shows what a map made afresh on a cache made afresh shows,
// glyph for glyph in the same stacking.
TEST_F(MapeventsUpdate, ALiveMapDrawsAsAFreshMapOfAFreshCache)
{
    const unsigned seed = 65;
    srand48(seed);
    const std::string db = world->catalogue->db;
    std::vector<long> orids, evids;
    for (XVEvent &e : *me->store.events_table) {
        XVOrigin *o = XVClient::getPreferredOrigin(&e);
        if (o != nullptr) orids.push_back(o->orid);
        evids.push_back(e.evid);
    }
    ASSERT_FALSE(orids.empty());
    long next = 9100;
    int deleted = 0;
    double lddate = me->par.last_time + 100;
    for (int step = 0; step < 8; step++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
        const int changes = 2 + (int)(drand48() * 4);
        for (int c = 0; c < changes; c++) {
            lddate += 10;
            // Glyphs crowd a small area, so that their stacking shows.
            const double lat = -5 + drand48() * 10, lon = -5 + drand48() * 10;
            if (drand48() < 0.6) {
                const double t = me->par.last_time + (drand48() - 0.7) * 20 * 86400.0;
                append_row(db + ".origin", origin_row(next, next, t, lat, lon, drand48() * 600, -999.0, lddate));
                append_row(db + ".event", event_row(next, next, lddate));
                orids.push_back(next);
                evids.push_back(next);
                next++;
            } else if (drand48() < 0.3 && evids.size() > 2) {
                // An event that goes: the glyphs after it are found again
                // at other places.
                const size_t k = (size_t)(drand48() * evids.size());
                if (evids[k] == me->par.selected_evid) continue;
                ASSERT_TRUE(deleteEvent(db, evids[k]));
                evids.erase(evids.begin() + (long)k);
                deleted++;
            } else {
                ASSERT_TRUE(moveOrigin(db, orids[(size_t)(drand48() * orids.size())], lon, lddate));
            }
        }
        set_file_time(db + ".origin", time_now() + 5 * (step + 1));
        set_file_time(db + ".event", time_now() + 5 * (step + 1));
        ASSERT_EQ(world->server->refreshEvents(0), 0);
        MapeventsWorld::deliver();
        if (step == 3) me->selectEvent(next - 1);
        const bool wide = step % 2 == 1;
        ASSERT_GE(world->main->configure("latr", "0", "lonr", "0", "range", wide ? "7200" : "30", (char *)NULL), 0);
        world->main->setStale();
        render(world->main);
        FreshMap fresh(db, world->main);
        if (me->par.selected_evid >= 0) fresh.map->selectEvent(me->par.selected_evid);
        render(fresh.main);
        // The layer of the event and detection glyphs, without the map
        // beneath them.
        ZQLayer *live_layer = eventsLayer(), *fresh_layer = fresh.map->par.draw_events->par.events_glyphs->getLayer();
        ASSERT_TRUE(live_layer != nullptr && fresh_layer != nullptr && live_layer->pixmap && fresh_layer->pixmap);
        // Each on white: a glyph left out, hidden under another one or
        // drawn over it out of turn changes whole pixels; the edges of a
        // glyph made in another moment may differ in their last shades.
        auto on_white = [](const QPixmap *layer) {
            QImage out(layer->size(), QImage::Format_RGB32);
            out.fill(Qt::white);
            QPainter painter(&out);
            painter.drawPixmap(0, 0, *layer);
            return out;
        };
        const QImage live = on_white(live_layer->pixmap), made = on_white(fresh_layer->pixmap);
        ASSERT_EQ(live.size(), made.size());
        const long differ = blurredDifferences(live, made, 64);
        EXPECT_EQ(differ, 0) << "pixels of the live map differ from a fresh map's";
        EXPECT_GT(pictureDifference(made, made).inked, 0) << "no glyph in view";
        takeErrors();
    }
    EXPECT_GT(deleted, 0) << "no event was taken out";
}

// What a glyph shows, as a map made afresh would show it: its event and
// row, place, definition, and what each of its items shows (an opacity at
// the painter's resolution, also dimmed as an unselected glyph, and whether
// it is above 0: a path of opacity 0 is not drawn, and a glyph not drawn
// is not hovered; colours and other values exactly).
struct GlyphLook {
    long evid;
    std::string row;
    double x, y;
    int definition;
    std::vector<quint64> items;
    bool operator==(const GlyphLook &o) const
    {
        return evid == o.evid && row == o.row && x == o.x && y == o.y && definition == o.definition &&
               items == o.items;
    }
};

std::ostream &operator<<(std::ostream &out, const GlyphLook &l)
{
    out << "evid " << l.evid << " at " << l.x << "," << l.y << " definition " << l.definition << " items";
    for (quint64 v : l.items) out << " " << std::hex << v << std::dec;
    return out;
}

// What each coded item of a glyph shows, in list order.
std::vector<quint64> itemLooks(ZQGlyph *g)
{
    std::vector<quint64> items;
    const double dim = g->par.parent->par.unselected_opacity;
    auto show = [&](const ZqGraphicsContextItem &item) {
        if (item.params == nullptr) return;
        const int type = item.params->type;
        if (type == ZQ_GC_OPACITY) {
            double v = 0.0;
            ZQGraphicsContext::getValue(&item, &v);
            items.push_back(v > 0.0);
            v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
            items.push_back((quint64)qRound(v * 256.0));
            items.push_back((quint64)qRound(v * dim * 256.0));
        } else if (type == ZQ_GC_FILL_COLOR || type == ZQ_GC_PEN_COLOR) {
            void *value = nullptr;
            ZQGraphicsContext::getValue(&item, &value);
            const QColor *c = static_cast<const QColor *>(value);
            items.push_back(c != nullptr ? (quint64)c->rgba64() : ~(quint64)0);
        } else {
            double v = 0.0;
            ZQGraphicsContext::getValue(&item, &v);
            quint64 bits = 0;
            memcpy(&bits, &v, sizeof bits);
            items.push_back(bits);
        }
    };
    show(g->par.size);
    for (QList<ZqGraphicsContextItem> *list : g->par.contexts)
        for (const ZqGraphicsContextItem &item : *list) show(item);
    return items;
}

std::vector<GlyphLook> looksOf(ZQDrawEvents *layer)
{
    std::vector<GlyphLook> out;
    ZQGlyphs *container = layer->par.events_glyphs;
    if (container == nullptr) return out;
    for (ZQGlyph *g : container->par.glyphs) {
        const XVEvent *event = static_cast<XVEvent *>(g->par.client_data);
        GlyphLook look{event->evid, event->record_event, g->par.x, g->par.y, g->par.definition, itemLooks(g)};
        const XVOrigin *origin = XVClient::getPreferredOrigin(const_cast<XVEvent *>(event));
        if (origin != nullptr) look.row += origin->record_origin;
        out.push_back(look);
    }
    return out;
}

// The same of the detection glyphs, by their rows.
std::vector<GlyphLook> detectionLooksOf(ZQDrawEvents *layer)
{
    std::vector<GlyphLook> out;
    ZQGlyphs *container = layer->par.detections_glyphs;
    if (container == nullptr) return out;
    for (ZQGlyph *g : container->par.glyphs) {
        const XVDetection *detection = static_cast<XVDetection *>(g->par.client_data);
        out.push_back(
            GlyphLook{0, detection->record_detection, g->par.x, g->par.y, g->par.definition, itemLooks(g)});
    }
    return out;
}

// Writes an event row at a place in the event table: its head, its middle
// or its end.
void insertEventRow(const std::string &db, const std::string &row, int where)
{
    std::ifstream in(db + ".event");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    in.close();
    const size_t at = where == 0 ? 0 : where == 1 ? lines.size() / 2 : lines.size();
    lines.insert(lines.begin() + (long)at, row);
    std::ofstream out(db + ".event", std::ios::trunc);
    for (const std::string &l : lines) out << l << "\n";
}

// The pointer rests on an event's glyph (laid over another event's, so
// that the stacking shows), at the head, in the middle or at the end of
// the catalogue, with and without a selected event, or away from the
// glyphs, and a report takes
// the event out (its row goes, or its origin row cannot be read any more
// and the cache passes it over), moves its origin away from the pointer,
// or moves its row to the end (the glyph comes to lie above the other).
// After the report nothing is hovered (until the pointer moves) but the
// glyph of an event that stayed where it was, the pop-up shows what a leave of the glyph shows (the selected event's
// text, or nothing), and the layer, drawn again only where the report
// changed it, is that of a fresh map on a fresh cache: the pixels where
// the glyph stood repainted, the glyphs stacked in their new order.
TEST_F(MapeventsUpdate, TheHoveredGlyphOfAnEventThatGoesLeavesNothingHovered)
{
    enum How { ROW_GOES, ORIGIN_UNREADABLE, ORIGIN_MOVES, ROW_TO_END };
    const char *where_names[] = {"head", "middle", "end"};
    const char *how_names[] = {"its row goes", "its origin cannot be read", "its origin moves away",
                               "its row moves to the end"};
    const std::string db = world->catalogue->db;
    const double t = me->par.last_time - 3600;
    double lddate = t;
    int stamp = 0;
    auto refresh = [&](int force) {
        set_file_time(db + ".origin", time_now() + 10 + stamp);
        set_file_time(db + ".event", time_now() + 10 + stamp);
        stamp++;
        ASSERT_EQ(world->server->refreshEvents(force), 0) << takeErrors();
        MapeventsWorld::deliver();
        takeErrors();
    };
    // What the pop-up shows: its text while it is drawn.
    auto shown = [&]() { return layer->par.popup->visible ? layer->par.popup->par.text : QString(); };
    auto on_white = [](const QPixmap *pixmap) {
        QImage out(pixmap->size(), QImage::Format_RGB32);
        out.fill(Qt::white);
        QPainter painter(&out);
        painter.drawPixmap(0, 0, *pixmap);
        return out;
    };
    int n = 0;
    for (int how = ROW_GOES; how <= ROW_TO_END; how++)
        for (int where = 0; where < 3; where++)
            for (int variant = 0; variant < 3; variant++, n++) {
                // The pointer on the glyph, without and with a selected
                // event, or away from it (the glyph's pixels are then
                // drawn again on their own).
                const bool selected = variant == 1, away = variant == 2;
                SCOPED_TRACE(testing::Message() << "at the " << where_names[where] << ", " << how_names[how]
                                                << (selected ? ", with a selected event" : "")
                                                << (away ? ", the pointer away" : ""));
                me->selectEvent(-1);
                // Each case at a place of its own; the event over another.
                // (clear of the buttons along the top)
                const double lat = -24 + 12 * (n % 4), lon = -50 + 12 * (n / 4);
                const long under = 9500 + 2 * n, evid = under + 1;
                lddate += 10;
                append_row(db + ".origin", origin_row(under, under, t, lat + 0.4, lon + 0.4, 10.0, -999.0, lddate));
                append_row(db + ".origin", origin_row(evid, evid, t, lat, lon, 10.0, -999.0, lddate));
                insertEventRow(db, event_row(evid, evid, lddate), where);
                insertEventRow(db, event_row(under, under, lddate), where);
                refresh(1);
                if (selected) {
                    for (XVEvent &e : *me->store.events_table)
                        if (e.evid != evid && e.evid != under && XVClient::getPreferredOrigin(&e) != nullptr) {
                            me->selectEvent(e.evid);
                            break;
                        }
                    ASSERT_GE(me->par.selected_evid, 0);
                }
                render(world->main);
                ZQGlyph *g = glyphsByEvid(layer)[evid];
                ASSERT_NE(g, nullptr);
                const QPoint on((int)lround(g->par.pixel_x), (int)lround(g->par.pixel_y));
                move(world->main, QPoint(2, 2), Qt::NoButton);
                if (!away) {
                    move(world->main, on, Qt::NoButton);
                    ASSERT_EQ(layer->par.events_glyphs->selectedGlyph(), g);
                    ASSERT_EQ(shown(), layer->makePopupText(static_cast<XVEvent *>(g->par.client_data)));
                }
                render(world->main);

                lddate += 10;
                if (how == ROW_GOES) {
                    ASSERT_TRUE(deleteEvent(db, evid));
                } else if (how == ORIGIN_UNREADABLE) {
                    ASSERT_TRUE(reviseOrigin(db, evid, 0.0, lddate, "  deep   "));
                } else if (how == ORIGIN_MOVES) {
                    ASSERT_TRUE(moveOrigin(db, evid, lon + 6, lddate));
                } else {
                    ASSERT_TRUE(deleteEvent(db, evid));
                    append_row(db + ".event", event_row(evid, evid, lddate));
                }
                refresh(0);

                const bool stays = how == ROW_TO_END && !away;
                ZQGlyph *now = glyphsByEvid(layer)[evid];
                EXPECT_EQ(now != nullptr, how >= ORIGIN_MOVES);
                ZQGlyph *hovered = layer->par.events_glyphs->selectedGlyph();
                if (away) {
                    EXPECT_EQ(hovered, nullptr);
                } else if (stays) {
                    EXPECT_EQ(hovered, now);
                    ASSERT_NE(now, nullptr);
                    EXPECT_EQ(shown(), layer->makePopupText(static_cast<XVEvent *>(now->par.client_data)));
                } else {
                    EXPECT_EQ(hovered, nullptr)
                        << "hovered: evid " << static_cast<XVEvent *>(hovered->par.client_data)->evid;
                    EXPECT_EQ(shown(), layer->makePopupText(&me->store.selected_event))
                        << shown().toStdString();
                    EXPECT_FALSE(shown().contains(QString::asprintf("evid     = %ld", evid)));
                }

                // Drawn again where the report changed it, against a fresh
                // map with the same selection and the pointer at the same
                // place.
                const QImage updated = render(world->main);
                FreshMap fresh(db, world->main);
                if (me->par.selected_evid >= 0) fresh.map->selectEvent(me->par.selected_evid);
                render(fresh.main);
                move(fresh.main, QPoint(2, 2), Qt::NoButton);
                if (stays) move(fresh.main, on, Qt::NoButton);
                render(fresh.main);
                ZQLayer *live_layer = eventsLayer(),
                        *fresh_layer = fresh.map->par.draw_events->par.events_glyphs->getLayer();
                ASSERT_TRUE(live_layer != nullptr && fresh_layer != nullptr && live_layer->pixmap &&
                            fresh_layer->pixmap);
                const QImage live = on_white(live_layer->pixmap), made = on_white(fresh_layer->pixmap);
                EXPECT_EQ(blurredDifferences(live, made, 64), 0) << "the layer differs from a fresh map's";
                // And, nothing hovered, the whole picture is that of the
                // same map drawn afresh.
                if (!stays) {
                    QImage again, rebuilt;
                    picturesAfterReport(&again, &rebuilt);
                    EXPECT_TRUE(updated == rebuilt) << "the picture differs from a rebuild";
                }
                // Away from the glyphs for the next case.
                move(world->main, QPoint(2, 2), Qt::NoButton);
            }
}

// The selected event leaves the catalogue, shown in one-event display or
// only selected, at the head or the end of the catalogue: the map selects
// nothing rather than keep a record the cache no longer holds; the event
// map and the origins map show no event and no origin pop-up, one-event
// display returns to all events, and no pop-up shows the event's text.
TEST(MapeventsSelectedEventGoes, NothingOfItIsShownAnyMore)
{
    for (int shown = 0; shown < 2; shown++)
        for (int head = 0; head < 2; head++) {
            SCOPED_TRACE(testing::Message() << (shown ? "shown" : "selected") << (head ? ", at the head" : ", at the end"));
            MapeventsWorld w(true, true, 8);
            ASSERT_EQ(w.map->setDefaults(1), 0) << takeErrors();
            ASSERT_EQ(w.map->configure("auto_center", "no", (char *)NULL), 0) << takeErrors();
            ASSERT_EQ(w.map->setEventView(w.server), 0) << takeErrors();
            ZQMapevents *m = w.map;
            ASSERT_NE(m->store.events_table, nullptr);
            const long evid = head ? m->store.events_table->front().evid : m->store.events_table->back().evid;
            if (shown)
                m->showEvid(evid);
            else
                m->selectEvent(evid);
            ASSERT_EQ(m->par.selected_evid, evid);
            ASSERT_NE(m->par.draw_event, nullptr);
            ASSERT_NE(m->par.draw_event->par.origin_glyphs, nullptr);
            ASSERT_FALSE(m->par.draw_event->par.origin_glyphs->par.glyphs.isEmpty());
            ASSERT_EQ(m->par.draw_events->par.display_mode, shown ? ZQ_DRAWEVENTS_ONE : ZQ_DRAWEVENTS_ALL);
            if (!shown) m->showEvent();  // the pop-ups of the selected event and origin
            const QString text = m->par.draw_events->makePopupText(&m->store.selected_event);
            ASSERT_TRUE(m->par.draw_events->par.popup->visible);
            ASSERT_EQ(m->par.draw_events->par.popup->par.text, text);
            if (!shown) m->par.draw_events->returnToAllEvents();

            ASSERT_TRUE(deleteEvent(w.catalogue->db, evid));
            set_file_time(w.catalogue->db + ".event", time_now() + 10);
            ASSERT_EQ(w.server->refreshEvents(0), 0) << takeErrors();
            MapeventsWorld::deliver();

            EXPECT_EQ(m->par.selected_evid, -1);
            EXPECT_EQ(m->par.selected_orid, -1);
            EXPECT_NE(m->store.selected_event.evid, evid);
            EXPECT_EQ(m->par.draw_events->par.display_mode, ZQ_DRAWEVENTS_ALL);
            ZQGlyphs *origins = m->par.draw_event->par.origin_glyphs;
            EXPECT_TRUE(origins == nullptr || origins->par.glyphs.isEmpty());
            ASSERT_NE(m->par.draw_origins, nullptr);
            EXPECT_TRUE(m->par.draw_origins->par.glyphs == nullptr ||
                        m->par.draw_origins->par.glyphs->par.glyphs.isEmpty());
            EXPECT_FALSE(m->par.draw_origins->par.popup->visible);
            ZQTextPopup *popup = m->par.draw_events->par.popup;
            EXPECT_FALSE(popup->visible && popup->par.text.contains(QString::asprintf("evid     = %ld\n", evid)))
                << popup->par.text.toStdString();
            ASSERT_NE(m->par.draw_events->par.events_glyphs, nullptr);
            for (ZQGlyph *g : m->par.draw_events->par.events_glyphs->par.glyphs)
                EXPECT_NE(static_cast<XVEvent *>(g->par.client_data)->evid, evid);
            takeErrors();
        }
}

// A cache that holds only the newest events: a newer event pushes the
// selected event out of its window, but it stays in the catalogue and the
// cache still holds its expanded record. The user's selection stays, with
// its origins on the event map.
TEST(MapeventsSelectedEventGoes, OneThatOnlyLeavesTheCachesWindowStaysSelected)
{
    MapeventsWorld w(true, true, 8);
    ASSERT_EQ(w.map->setDefaults(1), 0) << takeErrors();
    ASSERT_EQ(w.map->configure("auto_center", "no", (char *)NULL), 0) << takeErrors();
    ASSERT_EQ(w.map->setEventView(w.server), 0) << takeErrors();
    ZQMapevents *m = w.map;
    ASSERT_NE(m->store.events_table, nullptr);
    ASSERT_EQ(w.server->setMaxEvents((int)m->store.events_table->size()), 0) << takeErrors();
    MapeventsWorld::deliver();
    const long evid = m->store.events_table->front().evid;
    m->selectEvent(evid);
    ASSERT_EQ(m->par.selected_evid, evid);
    const double t = m->par.last_time + 3600.0;
    append_event(w.catalogue->db, 9001, 9001, -1, t, t + 5);
    set_file_time(w.catalogue->db + ".event", time_now() + 10);
    ASSERT_EQ(w.server->refreshEvents(0), 0) << takeErrors();
    MapeventsWorld::deliver();
    ASSERT_GE(XVServer::findEvid(m->store.events_table, 9001), 0);
    ASSERT_LT(XVServer::findEvid(m->store.events_table, evid), 0) << "the event is still in the window";
    EXPECT_EQ(m->par.selected_evid, evid);
    EXPECT_EQ(m->store.selected_event.evid, evid);
    ASSERT_NE(m->par.draw_event, nullptr);
    ASSERT_NE(m->par.draw_event->par.origin_glyphs, nullptr);
    EXPECT_FALSE(m->par.draw_event->par.origin_glyphs->par.glyphs.isEmpty());
    takeErrors();
}

// Glyphs that fade out over an hour, five seconds short of it: their
// opacity (under 1/512) changes no pixel, but they are drawn, and the
// pointer finds them. A newer event ten seconds on makes them an hour old
// (opacity 0: not drawn, not found), and its time revised back makes them
// younger again: after each report the glyphs are those of a fresh map,
// and the pointer on each of them finds what it finds on the fresh map,
// with the live map drawn again only where the report changed it.
TEST_F(MapeventsUpdate, GlyphsFadingToNothingAreFoundAsOnAFreshMap)
{
    const char *fader = "opacity:age1h";
    ASSERT_EQ(me->configure("glyphs_change_gc_definitions", (std::string("events=") + fader).c_str(),
                            "glyphs_change_gc_definitions", (std::string("events_bb=") + fader).c_str(),
                            "update_displays", "all", (char *)NULL),
              0)
        << takeErrors();
    render(world->main);
    const std::string db = world->catalogue->db;
    const double newest = me->par.last_time;
    // In a row along the equator, clear of the catalogue's events, and
    // enough of them that the ones near the hour are looked at apart from
    // the newest.
    std::vector<long> fading;
    for (int k = 0; k < 12; k++) {
        const long evid = 9600 + k;
        append_row(db + ".origin",
                   origin_row(evid, evid, newest - 3595, -1.0, -35.0 + 6.0 * k, 10.0, -999.0, newest + 5));
        append_row(db + ".event", event_row(evid, evid, newest + 5));
        fading.push_back(evid);
    }
    set_file_time(db + ".origin", time_now() + 5);
    set_file_time(db + ".event", time_now() + 5);
    ASSERT_EQ(world->server->refreshEvents(0), 0);
    MapeventsWorld::deliver();
    render(world->main);

    struct Step {
        const char *what;
        double time;  // of the newer event
        bool append;
    };
    const Step steps[] = {{"a newer event, ten seconds on", newest + 10, true},
                          {"its time revised back", newest - 100, false},
                          {"and on again", newest + 10, false}};
    double lddate = newest + 10;
    int found_live = 0, found_fresh = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        lddate += 10;
        if (step.append) {
            append_row(db + ".origin", origin_row(9700, 9700, step.time, 20.0, 20.0, 10.0, -999.0, lddate));
            append_row(db + ".event", event_row(9700, 9700, lddate));
        } else {
            std::ifstream in(db + ".origin");
            std::vector<std::string> lines;
            std::string line;
            while (std::getline(in, line)) {
                if (line.size() > 56 && atol(line.c_str() + 48) == 9700) {
                    char field[32];
                    snprintf(field, sizeof field, "%17.5f", step.time);
                    line.replace(30, 17, field);
                    snprintf(field, sizeof field, "%17.5f", lddate);
                    line.replace(line.size() - 17, 17, field);
                }
                lines.push_back(line);
            }
            in.close();
            std::ofstream out(db + ".origin", std::ios::trunc);
            for (const std::string &l : lines) out << l << "\n";
        }
        set_file_time(db + ".origin", time_now() + lddate - newest);
        set_file_time(db + ".event", time_now() + lddate - newest);
        ASSERT_EQ(world->server->refreshEvents(0), 0);
        MapeventsWorld::deliver();

        FreshMap fresh(db, world->main, fader);
        takeErrors();
        const std::vector<GlyphLook> live = looksOf(layer), made = looksOf(fresh.map->par.draw_events);
        ASSERT_EQ(live.size(), made.size());
        for (size_t i = 0; i < live.size(); i++) EXPECT_EQ(live[i], made[i]) << "glyph " << i;

        // The pointer on each of them, the live map drawn in part.
        render(world->main);
        render(fresh.main);
        for (long evid : fading) {
            ZQGlyph *g = glyphsByEvid(layer)[evid];
            ASSERT_NE(g, nullptr);
            double px = 0, py = 0;
            ASSERT_EQ(world->main->getPcoords(g->par.x, g->par.y, &px, &py, 0, 0), 0);
            const QPoint on((int)lround(px), (int)lround(py));
            auto found = [&](ZQViewport *vp, ZQDrawEvents *drawer) {
                move(vp, QPoint(2, 2), Qt::NoButton);
                move(vp, on, Qt::NoButton);
                ZQGlyph *h = drawer->par.events_glyphs->selectedGlyph();
                return h != nullptr ? static_cast<XVEvent *>(h->par.client_data)->evid : -1L;
            };
            const long in_live = found(world->main, layer), in_fresh = found(fresh.main, fresh.map->par.draw_events);
            EXPECT_EQ(in_live, in_fresh) << "pointer on the glyph of " << evid;
            found_live += in_live == evid;
            found_fresh += in_fresh == evid;
            move(world->main, QPoint(2, 2), Qt::NoButton);
        }
    }
    // The fresh maps found them in one step of three.
    EXPECT_EQ(found_fresh, (int)fading.size());
}

// The newest event's time revised back by an hour and some: the cache's
// window of detections (the two hours before the newest event) moves with
// it but holds the same detections, and the ages of their glyphs, counted
// from the newest event, are an hour and some less, which their size and
// opacity show. The detection glyphs are then those of a fresh map, and so
// is the picture, also when the time goes forward again.
TEST_F(MapeventsUpdate, DetectionGlyphsAgeFromTheNewestEventAsItMoves)
{
    const std::string db = world->catalogue->db;
    render(world->main);
    const double newest = me->par.last_time;
    long orid = -1;
    for (XVEvent &e : *me->store.events_table)
        if (XVOrigin *o = XVClient::getPreferredOrigin(&e))
            if (o->time == newest) orid = o->orid;
    ASSERT_GE(orid, 0);
    auto detectionRows = [&]() {
        std::vector<std::string> rows;
        for (const XVDetection &d : me->store.detections) rows.push_back(d.record_detection);
        return rows;
    };
    const std::vector<std::string> rows = detectionRows();
    ASSERT_FALSE(rows.empty());
    int step = 0;
    for (double shift : {-4000.0, -6500.0, 0.0}) {
        SCOPED_TRACE(testing::Message() << "newest moved by " << shift);
        step++;
        std::ifstream in(db + ".origin");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() > 56 && atol(line.c_str() + 48) == orid) {
                char field[32];
                snprintf(field, sizeof field, "%17.5f", newest + shift);
                line.replace(30, 17, field);
                snprintf(field, sizeof field, "%17.5f", newest + 100 + step);
                line.replace(line.size() - 17, 17, field);
            }
            lines.push_back(line);
        }
        in.close();
        std::ofstream out(db + ".origin", std::ios::trunc);
        for (const std::string &l : lines) out << l << "\n";
        out.close();
        set_file_time(db + ".origin", time_now() + 5 * step);
        ASSERT_EQ(world->server->refreshEvents(0), 0);
        MapeventsWorld::deliver();
        ASSERT_EQ(me->par.last_time, newest + shift);
        ASSERT_EQ(detectionRows(), rows) << "the window holds other detections";

        FreshMap fresh(db, world->main);
        takeErrors();
        const std::vector<GlyphLook> live = detectionLooksOf(layer), made = detectionLooksOf(fresh.map->par.draw_events);
        ASSERT_EQ(live.size(), made.size());
        for (size_t i = 0; i < live.size(); i++) EXPECT_EQ(live[i], made[i]) << "detection glyph " << i;
        render(world->main);
        render(fresh.main);
        ZQLayer *live_layer = eventsLayer(), *fresh_layer = fresh.map->par.draw_events->par.events_glyphs->getLayer();
        ASSERT_TRUE(live_layer != nullptr && fresh_layer != nullptr && live_layer->pixmap && fresh_layer->pixmap);
        auto on_white = [](const QPixmap *pixmap) {
            QImage out(pixmap->size(), QImage::Format_RGB32);
            out.fill(Qt::white);
            QPainter painter(&out);
            painter.drawPixmap(0, 0, *pixmap);
            return out;
        };
        EXPECT_EQ(blurredDifferences(on_white(live_layer->pixmap), on_white(fresh_layer->pixmap), 64), 0)
            << "pixels of the live map differ from a fresh map's";
    }
}

// Over many reports of several changes each (events appended before and
// after the newest, origins revised and moved, events taken out, the
// newest among them), with ages fading over a day and the reference of
// ages moving both ways across their classes, and now and then another
// event selected: the live map's glyphs show, glyph for glyph and in the
// same stacking, what those of a fresh map of a fresh cache show, and each
// points at its event in the live map's own copy; what did not change
// keeps its glyph.
TEST_F(MapeventsUpdate, GlyphsBroughtUpToDateShowWhatFreshGlyphsShow)
{
    const char *fader = "opacity:age1d";
    const std::string with_fader = std::string("events=") + fader, bb_fader = std::string("events_bb=") + fader;
    ASSERT_EQ(me->configure("glyphs_change_gc_definitions", with_fader.c_str(), "glyphs_change_gc_definitions",
                            bb_fader.c_str(), "update_displays", "all", (char *)NULL),
              0)
        << takeErrors();
    const unsigned seed = 76;
    srand48(seed);
    const std::string db = world->catalogue->db;
    struct Known {
        long evid, orid;
        double time;
    };
    std::vector<Known> events;
    for (XVEvent &e : *me->store.events_table)
        if (XVOrigin *o = XVClient::getPreferredOrigin(&e)) events.push_back({e.evid, o->orid, o->time});
    ASSERT_GE(events.size(), 6u);
    long next = 9300;
    double lddate = me->par.last_time + 100;
    int kept_glyphs = 0, deleted_newest = 0, steps_back = 0;
    for (int step = 0; step < 30; step++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
        const std::map<long, ZQGlyph *> before = glyphsByEvid(layer);
        const double reference_before = me->par.last_time;
        std::vector<long> touched;
        const int changes = 2 + (int)(drand48() * 4);
        for (int c = 0; c < changes; c++) {
            lddate += 10;
            const double pick = drand48();
            auto newest = std::max_element(events.begin(), events.end(),
                                           [](const Known &a, const Known &b) { return a.time < b.time; });
            if (pick < 0.45 || events.size() < 4) {
                // Within two days before the newest to half a day after.
                const double t = newest->time + (drand48() - 0.8) * 2.5 * 86400.0;
                append_row(db + ".origin", origin_row(next, next, t, -5 + drand48() * 10, -5 + drand48() * 10,
                                                      drand48() * 600, -999.0, lddate));
                append_row(db + ".event", event_row(next, next, lddate));
                events.push_back({next, next, t});
                touched.push_back(next);
                next++;
            } else if (pick < 0.65) {
                // The newest goes now and then, ages then count from an
                // earlier event.
                auto gone = drand48() < 0.5 ? newest : events.begin() + (long)(drand48() * events.size());
                if (gone->evid == me->par.selected_evid) continue;
                if (gone == newest) deleted_newest++;
                ASSERT_TRUE(deleteEvent(db, gone->evid));
                touched.push_back(gone->evid);
                events.erase(gone);
            } else if (pick < 0.85) {
                const Known &k = events[(size_t)(drand48() * events.size())];
                ASSERT_TRUE(reviseOrigin(db, k.orid, drand48() * 600, lddate));
                touched.push_back(k.evid);
            } else {
                const Known &k = events[(size_t)(drand48() * events.size())];
                ASSERT_TRUE(moveOrigin(db, k.orid, -5 + drand48() * 10, lddate));
                touched.push_back(k.evid);
            }
        }
        set_file_time(db + ".origin", time_now() + 5 * (step + 1));
        set_file_time(db + ".event", time_now() + 5 * (step + 1));
        ASSERT_EQ(world->server->refreshEvents(0), 0);
        MapeventsWorld::deliver();
        if (step % 7 == 3) me->selectEvent(events[(size_t)(drand48() * events.size())].evid);
        if (me->par.last_time < reference_before) steps_back++;
        takeErrors();

        // Glyphs of events untouched are kept, unless selected anew.
        const std::map<long, ZQGlyph *> after = glyphsByEvid(layer);
        for (const auto &kv : before) {
            auto it = after.find(kv.first);
            if (it == after.end() || std::find(touched.begin(), touched.end(), kv.first) != touched.end()) continue;
            kept_glyphs += it->second == kv.second;
        }
        // Each glyph points at a record of the live map's own copy.
        const Table<XVEvent> &table = *me->store.events_table;
        for (ZQGlyph *g : layer->par.events_glyphs->par.glyphs) {
            const XVEvent *event = static_cast<XVEvent *>(g->par.client_data);
            ASSERT_TRUE(event >= table.data() && event < table.data() + table.size());
        }

        FreshMap fresh(db, world->main, fader);
        if (me->par.selected_evid >= 0) fresh.map->selectEvent(me->par.selected_evid);
        takeErrors();
        EXPECT_EQ(me->par.last_time, fresh.map->par.last_time);
        EXPECT_EQ(me->par.center_lat, fresh.map->par.center_lat);
        EXPECT_EQ(me->par.center_lon, fresh.map->par.center_lon);
        const std::vector<GlyphLook> live = looksOf(layer), made = looksOf(fresh.map->par.draw_events);
        ASSERT_EQ(live.size(), made.size());
        for (size_t i = 0; i < live.size(); i++) EXPECT_EQ(live[i], made[i]) << "glyph " << i;

        // And the pictures: the layer of the glyphs, drawn in part after
        // each report, on white.
        render(world->main);
        render(fresh.main);
        ZQLayer *live_layer = eventsLayer(), *fresh_layer = fresh.map->par.draw_events->par.events_glyphs->getLayer();
        ASSERT_TRUE(live_layer != nullptr && fresh_layer != nullptr && live_layer->pixmap && fresh_layer->pixmap);
        auto on_white = [](const QPixmap *pixmap) {
            QImage out(pixmap->size(), QImage::Format_RGB32);
            out.fill(Qt::white);
            QPainter painter(&out);
            painter.drawPixmap(0, 0, *pixmap);
            return out;
        };
        EXPECT_EQ(blurredDifferences(on_white(live_layer->pixmap), on_white(fresh_layer->pixmap), 64), 0)
            << "pixels of the live map differ from a fresh map's";
    }
    EXPECT_GT(kept_glyphs, 100);
    EXPECT_GT(deleted_newest, 0);
    EXPECT_GT(steps_back, 0) << "the reference of ages never moved back";
}

}  // namespace

// Zoomed out to several turns of 360 degrees (the glyphs painted from a
// tile per turn), the pointer on any copy of an event hovers that event:
// its pop-up, the others dimmed and it enlarged, as in a map drawn copy by
// copy.
TEST_F(MapeventsUpdate, HoverWorksOnEveryCopyOfAZoomedOutMap)
{
    ZQGlyphs *glyphs = layer->par.events_glyphs;
    const double turns = 5.3;
    char range[64];
    snprintf(range, sizeof range, "%.17g", 360.0 * turns);
    // The map's projection button starts on edp.
    ASSERT_EQ(me->getMap()->configure("projection", "merc", (char *)NULL), 0) << takeErrors();
    ASSERT_GE(world->main->configure("map", "merc", "lonr", "0", "latr", "0", "range", range, (char *)NULL), 0);
    render(world->main);
    ASSERT_TRUE(glyphs->drawn_tiled);
    int hovered = 0;
    for (ZQGlyph *g : glyphs->par.glyphs) {
        XVEvent *event = static_cast<XVEvent *>(g->par.client_data);
        for (int k : {-2, 1}) {
            SCOPED_TRACE(testing::Message() << "evid " << event->evid << " turn " << k);
            double px, py;
            ASSERT_EQ(world->main->getPcoords(g->par.x + 360.0 * k, g->par.y, &px, &py, 0, 0), 0);
            const QRect box = zq_plot_box(world->main->par);
            if (!box.adjusted(20, 20, -20, -20).contains(QPoint((int)px, (int)py))) continue;
            const QPoint on((int)lround(px), (int)lround(py));
            glyphs->par.tiles = 1;
            render(world->main);
            move(world->main, QPoint(2, 2), Qt::NoButton);
            move(world->main, on, Qt::NoButton);
            // (a glyph under another one is not hovered)
            if (glyphs->selectedGlyph() != g) continue;
            hovered++;
            ASSERT_TRUE(layer->par.popup->visible);
            EXPECT_EQ(layer->par.popup->par.text, layer->makePopupText(event));
            const QImage tiles = render(world->main);
            EXPECT_TRUE(glyphs->drawn_tiled);
            glyphs->par.tiles = 0;
            world->main->setStale();
            const QImage copies = render(world->main);
            EXPECT_EQ(glyphs->selectedGlyph(), g);
            EXPECT_EQ(blurredDifferences(tiles, copies, 64), 0);
        }
    }
    EXPECT_GE(hovered, 6);
}

namespace {

// Writes text over a field of one row of a table, in place (same width).
bool rewriteField(const std::string &db, const char *table, long row, const char *field, const std::string &text)
{
    DbCursor d;
    if (db_open(db.c_str(), "r", &d) != 0) return false;
    DbCursor f = db_locate(d, nullptr, table, field, nullptr);
    long offset = -1, width = 0;
    db_get_property(f, DB_PROP_FIELD_OFFSET, &offset);
    db_get_property(f, DB_PROP_FIELD_WIDTH, &width);
    db_close(d);
    if (offset < 0 || (long)text.size() != width) return false;
    const std::string file = db + "." + table;
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    in.close();
    if (row < 0 || row >= (long)lines.size() || (long)lines[(size_t)row].size() < offset + width) return false;
    lines[(size_t)row].replace((size_t)offset, (size_t)width, text);
    std::ofstream out(file, std::ios::trunc);
    for (const std::string &l : lines) out << l << "\n";
    return true;
}

}  // namespace

// A map of events with its event map (where the selected event's stations
// and rays are drawn), on a cache of its own over a catalogue.
struct EventMapOver {
    XVServer *server = nullptr;
    QWidget *holder = nullptr;
    ZQViewport *main = nullptr, *event = nullptr;
    ZQMapevents *map = nullptr;
    explicit EventMapOver(const std::string &db)
    {
        ensureApplication();
        useBuildTreeMaps();
        server = new XVServer(db, 0, 0, 0);
        holder = new QWidget();
        holder->resize(800, 400);
        main = new ZQViewport(holder, 0, 0);
        main->setGeometry(0, 0, 800, 400);
        main->configure("map", "merc", "range", "120.0", (char *)NULL);
        event = new ZQViewport(holder, 0, 0);
        event->setGeometry(0, 0, 800, 400);
        map = new ZQMapevents(main, event, nullptr, 0, 0);
        EXPECT_EQ(map->setDefaults(1), 0) << takeErrors();
        EXPECT_EQ(map->configure("auto_center", "no", "age_ref_now", "no", (char *)NULL), 0) << takeErrors();
        EXPECT_EQ(map->setEventView(server), 0) << takeErrors();
    }
    ~EventMapOver()
    {
        delete map;
        delete holder;
        delete server;
    }
    // The event map with the selected event, every station of the
    // generated catalogue in view.
    QImage eventMap()
    {
        event->configure("latr", "0", "lonr", "0", "range", "100", (char *)NULL);
        event->setStale();
        return render(event);
    }
};

// A change to a row the selected event's stations and rays are drawn from,
// with no event changed: an association made non-defining (its station and
// ray turn from the defining colour to the other) or its station moved in
// the site table (station and ray elsewhere). The event map draws the selected
// event as a map made afresh on a cache made afresh draws it, and no longer
// as before, whether the selected event is the last modified one (expanded
// by the refreshes) or another (expanded when it was selected).
TEST(MapeventsSelectedEventRays, FollowItsAssociationAndSiteRows)
{
    SmallCatalogue cat(12, 12, 3);
    const std::string db = cat.db;
    EventMapOver live(db);
    ZQMapevents *me = live.map;
    ASSERT_NE(me->store.events_table, nullptr);
    const long last = live.server->vars.last_modified_evid;
    ASSERT_GE(last, 0);
    long other = -1;
    for (XVEvent &e : *me->store.events_table)
        if (e.evid != last) other = e.evid;
    ASSERT_GE(other, 0);
    struct Case {
        const char *table;
        bool last_modified;
    };
    const Case cases[] = {{"assoc", true}, {"assoc", false}, {"site", false}};
    double file_time = time_now() + 5;
    for (const Case &c : cases) {
        const long evid = c.last_modified ? last : other;
        SCOPED_TRACE(testing::Message() << c.table << (c.last_modified ? ", the last modified event" : ", another event"));
        ASSERT_EQ(me->selectEvent(evid), 1) << takeErrors();
        MapeventsWorld::deliver();
        const QImage before = live.eventMap();
        // A defining association of its preferred origin, as drawn.
        XVEvent shown = me->store.selected_event;
        ASSERT_EQ(shown.evid, evid);
        const XVOrigin *origin = XVClient::getPreferredOrigin(&shown);
        ASSERT_NE(origin, nullptr);
        const XVAssociation *a = nullptr;
        for (const XVAssociation &x : origin->associations)
            if (x.defining && x.recno_site >= 0) a = &x;
        ASSERT_NE(a, nullptr) << "a defining association with its station";
        if (std::string(c.table) == "assoc") {
            ASSERT_TRUE(rewriteField(db, "assoc", a->recno_assoc, "timedef", "n"));
        } else {
            // Ten degrees north of where it was (the generated stations lie
            // within 35 degrees of the equator).
            double lat = 0.0;
            ASSERT_EQ(sscanf(a->record_site, "%*s %*ld %*ld %lf", &lat), 1) << a->record_site;
            char text[16];
            snprintf(text, sizeof text, "%9.4f", lat + 10.0);
            ASSERT_TRUE(rewriteField(db, "site", a->recno_site, "lat", text));
        }
        set_file_time(db + "." + c.table, file_time += 5);
        ASSERT_EQ(live.server->refreshEvents(0), 0) << takeErrors();
        MapeventsWorld::deliver();
        const QImage updated = live.eventMap();
        EventMapOver fresh(db);
        ASSERT_EQ(fresh.map->selectEvent(evid), 1) << takeErrors();
        MapeventsWorld::deliver();
        const QImage made = fresh.eventMap();
        ASSERT_EQ(updated.size(), made.size());
        EXPECT_GT(pictureDifference(made, made).inked, 0) << "nothing drawn";
        EXPECT_EQ(blurredDifferences(updated, made, 64), 0) << "the live map against a fresh map of the same files";
        EXPECT_GT(blurredDifferences(updated, before, 64), 0) << "the change shows";
        takeErrors();
        if (HasFatalFailure()) return;
    }
}

namespace {

// Equal, or both no number (a map centred on nothing).
bool sameCentre(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

// A report of events appended, brought up in place, centres the map where
// a fresh map centres: on the selected event (placed or not), else on the
// last event that has a place, not on a row after it without one.
TEST_F(MapeventsUpdate, TheCentreAfterEventsAppendedIsAFreshMapsCentre)
{
    const std::string db = world->catalogue->db;
    const double N = -999.0;
    struct Case {
        const char *what;
        std::vector<std::pair<double, double>> appended;  // latitude, longitude in row order
        bool select_placeless;                            // one without a place is selected first
    } cases[] = {
        {"a placed event, then one without a place", {{3.0, 4.0}, {N, N}}, false},
        {"two placed, the last one centred", {{-2.0, 1.0}, {4.0, -3.0}}, false},
        {"none placed: the last placed row before them", {{N, N}, {N, 20.0}}, false},
        {"the selected event has no place", {{2.0, 2.0}}, true},
    };
    long next = 9500;
    double lddate = me->par.last_time + 100, time = me->par.last_time + 100;
    int step = 0;
    auto refresh = [&]() {
        step++;
        set_file_time(db + ".origin", time_now() + 5 * step);
        set_file_time(db + ".event", time_now() + 5 * step);
        ASSERT_EQ(world->server->refreshEvents(0), 0) << takeErrors();
        MapeventsWorld::deliver();
    };
    auto append = [&](double lat, double lon) {
        lddate += 10;
        time += 60;
        append_row(db + ".origin", origin_row(next, next, time, lat, lon, 10.0, -999.0, lddate));
        append_row(db + ".event", event_row(next, next, lddate));
        return next++;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        me->selectEvent(-1);
        if (c.select_placeless) {
            const long evid = append(N, N);
            refresh();
            me->selectEvent(evid);
            ASSERT_EQ(me->par.selected_evid, evid);
        }
        const size_t glyphs_before = layer->par.events_glyphs->par.glyphs.size();
        for (const auto &[lat, lon] : c.appended) append(lat, lon);
        refresh();
        ASSERT_EQ((size_t)layer->par.events_glyphs->par.glyphs.size(), glyphs_before + c.appended.size());
        takeErrors();
        FreshMap fresh(db, world->main);
        if (me->par.selected_evid >= 0) fresh.map->selectEvent(me->par.selected_evid);
        takeErrors();
        EXPECT_TRUE(sameCentre(me->par.center_lat, fresh.map->par.center_lat))
            << me->par.center_lat << " " << fresh.map->par.center_lat;
        EXPECT_TRUE(sameCentre(me->par.center_lon, fresh.map->par.center_lon))
            << me->par.center_lon << " " << fresh.map->par.center_lon;
    }
}

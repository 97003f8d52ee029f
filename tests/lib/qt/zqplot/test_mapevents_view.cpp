// The event map follows its viewport's view: a script that moves the view
// with "configure" gets the map drawn anew for the new view, background
// layers included, as a map set up with that view from the start. On the
// main map, an event shown there stays drawn after the return to all
// events.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "XV.h"
#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
#include "ZQDrawOrigins.h"
#include "ZQTextPopup.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "mapevents_fixture.h"
#include "support_input.h"

using namespace zqtest;

namespace {

// Pixels that differ between two images of the same size.
long differing(const QImage &a, const QImage &b)
{
    long n = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++)
            if (a.pixel(x, y) != b.pixel(x, y)) n++;
    return n;
}

// A map of events with its event map showing the first event.
void showFirstEvent(MapeventsWorld &world)
{
    ASSERT_EQ(world.map->setDefaults(1), 0);
    ASSERT_EQ(world.map->setEventView(world.server), 0);
    ASSERT_NE(world.map->store.events_table, nullptr);
    ASSERT_FALSE(world.map->store.events_table->empty());
    world.map->selectEvent(world.map->store.events_table->front().evid);
    world.map->showEventWindow(0);
    queuedLines();
}

}  // namespace

TEST(MapeventsView, EventMapRedrawnAfterTheViewIsConfigured)
{
    struct View {
        const char *lonr, *latr, *range;
    } views[] = {{"100.0", "-20.0", "20.0"}, {"-60.0", "40.0", "60.0"}};
    MapeventsWorld world(true, false);
    showFirstEvent(world);
    QImage first = render(world.event);
    for (const View &v : views) {
        world.event->configure("lonr", v.lonr, "latr", v.latr, "range", v.range, (char *)NULL);
        QImage moved = render(world.event);
        // The same view from the start, in a map of its own.
        MapeventsWorld fresh(true, false);
        showFirstEvent(fresh);
        fresh.event->configure("lonr", v.lonr, "latr", v.latr, "range", v.range, (char *)NULL);
        QImage expected = render(fresh.event);
        ASSERT_EQ(moved.size(), expected.size());
        EXPECT_GT(differing(first, expected), 1000) << "the view at " << v.lonr << " " << v.latr << " looks like the first";
        EXPECT_EQ(differing(moved, expected), 0) << "view at " << v.lonr << " " << v.latr;
        first = moved;
    }
}

namespace {

// The glyph of an event in the all-events layer.
ZQGlyph *eventGlyph(ZQMapevents *map, long evid)
{
    ZQGlyphs *glyphs = map->par.draw_events->par.events_glyphs;
    if (glyphs == nullptr) return nullptr;
    for (ZQGlyph *g : glyphs->par.glyphs)
        if (static_cast<XVEvent *>(g->par.client_data)->evid == evid) return g;
    return nullptr;
}

// Pixels within r of the glyph's place that its drawing changes: the view
// rendered with the glyph and without it.
long glyphInk(ZQViewport *vp, ZQGlyph *g, int r)
{
    QImage with = render(vp);
    g->par.visible = 0;
    g->par.parent->setItemStale();
    QImage without = render(vp);
    g->par.visible = 1;
    g->par.parent->setItemStale();
    long n = 0;
    const int cx = (int)lround(g->par.pixel_x), cy = (int)lround(g->par.pixel_y);
    for (int y = cy - r; y <= cy + r; y++)
        for (int x = cx - r; x <= cx + r; x++)
            if (with.valid(x, y) && with.pixel(x, y) != without.pixel(x, y)) n++;
    return n;
}

}  // namespace

// A map of events without an event window shows an event on the main map
// alone; back in all events, the event that was shown is drawn like every
// other one (in its own look, as the selected event), also once the glyphs
// are rebuilt. The built-in buttons start without fading, and the
// catalogue's events are years old: an age fading left on the selected
// event's look alone would make it vanish.
TEST(MapeventsView, ShownEventStaysDrawnAfterTheReturnToAllEvents)
{
    struct Way {
        const char *what;
        bool on_the_glyph;  // else on the empty map
    } ways[] = {{"a click on the empty map", false}, {"a click on the shown event", true}};
    for (const Way &w : ways) {
        MapeventsWorld world(false, false, 12);
        ASSERT_EQ(world.map->setDefaults(1), 0);
        ASSERT_EQ(world.map->setEventView(world.server), 0);
        // No pop-up over the map.
        ASSERT_GE(world.map->configure("show_popups", "all=no", (char *)NULL), 0);
        queuedLines();
        const XVEvent &event = world.map->store.events_table->at(3);
        const long evid = event.evid;
        double lat = 0, lon = 0, depth = 0;
        ASSERT_EQ(sscanf(XVClient::getPreferredOrigin(const_cast<XVEvent *>(&event))->record_origin, "%lf %lf %lf",
                         &lat, &lon, &depth),
                  3);
        ZQDrawEvents *layer = world.map->par.draw_events;

        ASSERT_GE(world.map->configure("show_evid", std::to_string(evid).c_str(), (char *)NULL), 0);
        ASSERT_EQ(layer->par.display_mode, 1) << w.what;
        ZQGlyph *shown = eventGlyph(world.map, evid);
        ASSERT_NE(shown, nullptr);
        EXPECT_GT(glyphInk(world.main, shown, 25), 200) << w.what << ": the shown event";

        // Back to all events; the automatic centring left the event in
        // the middle of the map, far from the other glyphs here.
        const QPoint at = w.on_the_glyph ? QPoint((int)lround(shown->par.pixel_x), (int)lround(shown->par.pixel_y))
                                         : QPoint(120, 330);
        press(world.main, at, Qt::LeftButton);
        release(world.main, at, Qt::LeftButton);
        ASSERT_EQ(layer->par.display_mode, 0) << w.what;
        shown = eventGlyph(world.map, evid);
        ASSERT_NE(shown, nullptr);
        // Its depth colour at its middle, ringed by the selected look.
        const QColor fill = QColor::fromHslF(240.0 * (1.0 - depth / 650.0) / 360.0, 1.0, 0.8);
        QImage img = render(world.main);
        const QRgb middle = img.pixel((int)lround(shown->par.pixel_x), (int)lround(shown->par.pixel_y));
        EXPECT_TRUE(near(middle, fill.rgb(), 40))
            << w.what << ": " << QColor(middle).name().toStdString() << " for " << fill.name().toStdString();
        EXPECT_GT(glyphInk(world.main, shown, 8), 40) << w.what;

        // Rebuilt, the same.
        ASSERT_GE(world.map->configure("update_displays", "all", (char *)NULL), 0);
        shown = eventGlyph(world.map, evid);
        ASSERT_NE(shown, nullptr);
        EXPECT_GT(glyphInk(world.main, shown, 8), 40) << w.what << ", rebuilt";
    }
}

// Large selection factors are taken: the shown event's glyph, enlarged
// past the whole map, covers it; the other events, dimmed by a factor
// above 1, are drawn at full strength.
TEST(MapeventsView, LargeSelectionFactorsStillDraw)
{
    MapeventsWorld world(false, false, 12);
    ASSERT_EQ(world.map->setDefaults(1), 0);
    ASSERT_EQ(world.map->setEventView(world.server), 0);
    ASSERT_GE(world.map->configure("show_popups", "all=no", (char *)NULL), 0);
    ASSERT_EQ(world.map->configure("events_window_selection_size_increase_factor", "1e300", (char *)NULL), 0);
    queuedLines();
    const long evid = world.map->store.events_table->at(3).evid;
    ASSERT_GE(world.map->configure("show_evid", std::to_string(evid).c_str(), (char *)NULL), 0);
    ZQGlyph *shown = eventGlyph(world.map, evid);
    ASSERT_NE(shown, nullptr);
    // Its fill reaches every corner of the 800 x 400 map.
    EXPECT_GT(glyphInk(world.main, shown, 400), 300000);

    ASSERT_EQ(world.map->configure("events_window_selection_size_increase_factor", "4",
                                   "events_window_selection_opacity_reduction_factor", "1e300", (char *)NULL),
              0);
    ASSERT_GE(world.map->configure("update_displays", "events", (char *)NULL), 0);
    ASSERT_GE(world.map->configure("show_evid", std::to_string(evid).c_str(), (char *)NULL), 0);
    int drawn = 0, seen = 0;
    for (ZQGlyph *g : world.map->par.draw_events->par.events_glyphs->par.glyphs) {
        if (g == eventGlyph(world.map, evid) || g->par.not_drawn) continue;
        seen++;
        if (glyphInk(world.main, g, 4) > 10) drawn++;
    }
    EXPECT_GE(seen, 3);
    EXPECT_EQ(drawn, seen);
}

namespace {

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// The catalogue's origin rows with one field of the row of origin `orid`
// written as `text` (right aligned in the field's columns).
void spoilOriginField(const std::string &db, long orid, int field, const std::string &text)
{
    const std::string path = db + ".origin";
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    fclose(f);
    bool done = false;
    for (size_t at = 0; at < all.size() && !done;) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        std::string row = all.substr(at, end - at);
        // The fields' columns: runs of non-blanks (the generated rows leave
        // none empty).
        std::vector<std::pair<size_t, size_t>> spans;
        for (size_t i = 0; i < row.size();) {
            while (i < row.size() && row[i] == ' ') i++;
            size_t j = i;
            while (j < row.size() && row[j] != ' ') j++;
            if (j > i) spans.push_back({i, j});
            i = j;
        }
        if (spans.size() > 4 && atol(row.substr(spans[4].first, spans[4].second - spans[4].first).c_str()) == orid) {
            // Widened to the blanks before it, as the row's fixed columns
            // leave them.
            size_t from = field > 0 ? spans[field - 1].second + 1 : 0, to = spans[field].second;
            ASSERT_LE(text.size(), to - from);
            all.replace(at + from, to - from, std::string(to - from - text.size(), ' ') + text);
            done = true;
        }
        at = end + 1;
    }
    ASSERT_TRUE(done) << "no origin " << orid;
    f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(all.data(), 1, all.size(), f);
    fclose(f);
}

}  // namespace

// One origin whose value a glyph is styled from is no number a style can be
// made of (a depth of 1e300 in a real catalogue): its event is not drawn,
// said once, and every other event is drawn, with or without an event
// selected, on the first drawing and after a rebuild.
TEST(MapeventsView, EventWithAValueNoStyleCanTakeFailsAlone)
{
    struct Case {
        const char *what;
        int field;  // of the origin row: 0 lat, 2 depth
        const char *text;
        bool selected;  // another event shown first
    } cases[] = {
        {"depth 1e300", 2, "1e300", false},
        {"depth 1e300, another event selected", 2, "1e300", true},
        {"depth -1e300", 2, "-1e300", false},
        {"depth 4e38", 2, "4e38", true},
        {"latitude null (the place unknown), azimuthal map", 0, "-999.0000", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ensureApplication();
        useBuildTreeMaps();
        SmallCatalogue catalogue(12, 12, 3);
        // Event 4's preferred origin.
        XVServer probe(catalogue.db, 0, -1, -1);
        Table<XVEvent> events;
        ASSERT_EQ(read_all_events(probe, events, false), 0);
        const XVEvent &bad_event = events.at(3);
        const long bad = bad_event.evid;
        const long orid = XVClient::getPreferredOrigin(const_cast<XVEvent *>(&bad_event))->orid;
        spoilOriginField(catalogue.db, orid, c.field, c.text);
        take_queue();

        ReportCapture reports;
        XVServer server(catalogue.db, 0, 0, 0);
        QWidget holder;
        holder.resize(800, 400);
        ZQViewport *main = new ZQViewport(&holder, 0, 0);
        main->setGeometry(0, 0, 800, 400);
        // An azimuthal map folds any latitude onto some spot of the disc.
        main->configure("map", c.field == 0 ? "edp" : "merc", "range", c.field == 0 ? "360.0" : "120.0",
                        (char *)NULL);
        ZQMapevents *map = new ZQMapevents(main, nullptr, nullptr, 0, 0);
        ASSERT_EQ(map->setDefaults(1), 0);
        ASSERT_EQ(map->setEventView(&server), 0);
        ASSERT_GE(map->configure("show_popups", "all=no", (char *)NULL), 0);
        if (c.selected) {
            const long other = map->store.events_table->at(6).evid;
            ASSERT_GE(map->configure("show_evid", std::to_string(other).c_str(), (char *)NULL), 0);
            ASSERT_GE(map->configure("update_displays", "all", (char *)NULL), 0);
        }
        for (int round = 0; round < 2; round++) {
            if (round == 1) ASSERT_GE(map->configure("update_displays", "all", (char *)NULL), 0);
            // The map with its events, and without any (every glyph hidden).
            ZQGlyphs *glyphs = map->par.draw_events->par.events_glyphs;
            const QImage with = render(main);
            for (ZQGlyph *g : glyphs->par.glyphs) g->par.visible = 0;
            glyphs->setItemStale();
            const QImage without = render(main);
            for (ZQGlyph *g : glyphs->par.glyphs) g->par.visible = 1;
            glyphs->setItemStale();
            auto ink = [&](ZQGlyph *g, int r) {
                long n = 0;
                const int cx = (int)lround(g->par.pixel_x), cy = (int)lround(g->par.pixel_y);
                for (int y = cy - r; y <= cy + r; y++)
                    for (int x = cx - r; x <= cx + r; x++)
                        if (with.valid(x, y) && with.pixel(x, y) != without.pixel(x, y)) n++;
                return n;
            };
            ZQGlyph *spoilt = eventGlyph(map, bad);
            ASSERT_NE(spoilt, nullptr) << "the event is in the catalogue";
            EXPECT_TRUE(spoilt->par.not_drawn) << "round " << round;
            int drawn = 0, seen = 0;
            for (ZQGlyph *g : glyphs->par.glyphs) {
                if (g == spoilt || g->par.not_drawn) continue;
                seen++;
                if (ink(g, 4) > 10) drawn++;
            }
            EXPECT_GE(seen, 6) << "round " << round;
            EXPECT_EQ(drawn, seen) << "round " << round;
        }
        const std::string said = queuedLines() + reports.take();
        EXPECT_EQ(said.find("drawing of"), std::string::npos) << said;
        // Refused before any drawing asked its style for a colour.
        EXPECT_EQ(said.find("ZQGlyph:"), std::string::npos) << said;
        const std::string line = "the depth of event " + std::to_string(bad) + " (";
        EXPECT_EQ(occurrences(said, line), c.field == 2 ? 1u : 0u) << said;
        delete map;
        zu_clear_register(0);
    }
}

// Many events whose depth no style can take are said in one line with their
// count, a few named; a few are said one by one; none again on a rebuild,
// as rows without a place are.
TEST(MapeventsView, ManyEventsNoStyleCanTakeAreSaidInOneLine)
{
    for (size_t spoilt : {2u, 12u}) {
        SCOPED_TRACE(spoilt);
        ensureApplication();
        useBuildTreeMaps();
        SmallCatalogue catalogue(12, 12, 3);
        XVServer probe(catalogue.db, 0, -1, -1);
        Table<XVEvent> events;
        ASSERT_EQ(read_all_events(probe, events, false), 0);
        for (size_t i = 0; i < spoilt; i++)
            spoilOriginField(catalogue.db, XVClient::getPreferredOrigin(&events.at(i))->orid, 2, "1e300");
        take_queue();
        ReportCapture reports;
        XVServer server(catalogue.db, 0, 0, 0);
        QWidget holder;
        holder.resize(400, 200);
        ZQViewport *main = new ZQViewport(&holder, 0, 0);
        main->setGeometry(0, 0, 400, 200);
        ZQMapevents *map = new ZQMapevents(main, nullptr, nullptr, 0, 0);
        ASSERT_EQ(map->setDefaults(1), 0);
        ASSERT_EQ(map->setEventView(&server), 0);
        render(main);
        std::string said = queuedLines() + reports.take();
        const std::string counted = std::to_string(spoilt) + " events have a depth no glyph can be styled from";
        EXPECT_EQ(occurrences(said, "is no number its glyph can be styled from"), spoilt > 4 ? 0u : spoilt) << said;
        EXPECT_EQ(occurrences(said, counted), spoilt > 4 ? 1u : 0u) << said;
        EXPECT_EQ(occurrences(said, "ZQMapevents:"), spoilt > 4 ? 1u : spoilt) << said;
        ReportCapture again;
        ASSERT_GE(map->configure("update_displays", "all", (char *)NULL), 0);
        render(main);
        said = queuedLines() + again.take();
        EXPECT_EQ(occurrences(said, "ZQMapevents:"), 0u) << said;
        delete map;
        zu_clear_register(0);
    }
}

// A row whose value no style can take (a depth of 1e300), said once, then
// mended and spoilt anew, is said anew, as a row without a place mended and
// spoilt anew is; not again while it stays spoilt.
TEST(MapeventsView, ARowNoStyleCanTakeSpoiltAnewAfterAMendIsSaidAnew)
{
    ensureApplication();
    useBuildTreeMaps();
    SmallCatalogue catalogue(6, 6, 3);
    XVServer probe(catalogue.db, 0, -1, -1);
    Table<XVEvent> events;
    ASSERT_EQ(read_all_events(probe, events, false), 0);
    const long bad = events.at(2).evid;
    take_queue();
    XVServer server(catalogue.db, 0, 0, 0);
    QWidget holder;
    holder.resize(300, 150);
    ZQViewport *main = new ZQViewport(&holder, 0, 0);
    main->setGeometry(0, 0, 300, 150);
    ZQMapevents *map = new ZQMapevents(main, nullptr, nullptr, 0, 0);
    ASSERT_EQ(map->setDefaults(1), 0);
    ASSERT_EQ(map->setEventView(&server), 0);
    ASSERT_GE(map->configure("show_popups", "all=no", (char *)NULL), 0);
    render(main);
    queuedLines();
    const std::string line = "the depth of event " + std::to_string(bad) + " (";
    std::vector<size_t> said;
    for (double depth : {1e300, 1e300, 10.0, 1e300}) {
        SCOPED_TRACE(depth);
        XVEvent *event = nullptr;
        for (XVEvent &e : *map->store.events_table)
            if (e.evid == bad) event = &e;
        ASSERT_NE(event, nullptr);
        XVOrigin *origin = XVClient::getPreferredOrigin(event);
        ASSERT_NE(origin, nullptr);
        // The depth's columns of the row text (the third run of non-blanks)
        // written over, right-aligned, as a writer may leave them.
        std::string row = origin->record_origin;
        std::vector<std::pair<size_t, size_t>> spans;
        for (size_t i = 0; i < row.size();) {
            while (i < row.size() && row[i] == ' ') i++;
            size_t j = i;
            while (j < row.size() && row[j] != ' ') j++;
            if (j > i) spans.push_back({i, j});
            i = j;
        }
        ASSERT_GT(spans.size(), 2u);
        const size_t width = spans[2].second - spans[1].second;
        std::string text = depth > 1e38 ? "1e300" : "10.0000";
        text.insert(0, width - text.size(), ' ');
        row.replace(spans[1].second, width, text);
        snprintf(origin->record_origin, sizeof origin->record_origin, "%s", row.c_str());
        {
            DbCursor c;
            double d = 0.0;
            map->par.client->getDbCursor("origin", origin->record_origin, &c);
            ASSERT_EQ(db_get_values(c, NULL, "depth", &d, (char *)NULL), 0);
            ASSERT_EQ(d, depth) << "[" << row << "]";
        }
        ReportCapture reports;
        // The row as a refresh brings it: no depth kept of the row before.
        map->depth_read = ZQMapevents::DepthRead();
        map->store.events_stamps.clear();
        map->par.draw_events->makeEventsGlyphs();
        render(main);
        ASSERT_NE(eventGlyph(map, bad), nullptr);
        said.push_back(occurrences(queuedLines() + reports.take(), line));
    }
    EXPECT_EQ(said, (std::vector<size_t>{1, 0, 0, 1}));
    delete map;
    zu_clear_register(0);
}

// An origin whose place is none on the Earth (the null -999 in its latitude,
// its longitude or both) is drawn nowhere on any map: not at a spot its
// longitude folds onto (81 E for -999), nor on a disc an azimuthal map folds
// any latitude onto. Shown, it leaves every map where it was (no centring on
// a pole or a made-up spot), and its origin map draws no glyph and no ray.
// Said once, through a rebuild too.
TEST(MapeventsView, OriginWithoutAPlaceIsDrawnNowhereNorCentredOn)
{
    struct Case {
        const char *what;
        bool lat, lon;  // which field holds the null
        bool shown;     // the event itself shown (else another one)
    } cases[] = {
        // (A null latitude of an event not shown: EventWithAValueNoStyleCanTakeFailsAlone.)
        {"null longitude", false, true, false},
        {"null longitude, shown", false, true, true},
        {"null latitude, shown", true, false, true},
        {"null latitude and longitude, shown", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ensureApplication();
        useBuildTreeMaps();
        SmallCatalogue catalogue(12, 12, 3);
        XVServer probe(catalogue.db, 0, -1, -1);
        Table<XVEvent> events;
        ASSERT_EQ(read_all_events(probe, events, false), 0);
        const long bad = events.at(3).evid;
        const long orid = XVClient::getPreferredOrigin(&events.at(3))->orid;
        if (c.lat) spoilOriginField(catalogue.db, orid, 0, "-999.0000");
        if (c.lon) spoilOriginField(catalogue.db, orid, 1, "-999.0000");
        take_queue();

        ReportCapture reports;
        XVServer server(catalogue.db, 0, 0, 0);
        QWidget holder;
        holder.resize(800, 400);
        ZQViewport *main = new ZQViewport(&holder, 0, 0);
        main->setGeometry(0, 0, 800, 400);
        // The whole world: a glyph at any made-up spot would be seen. An
        // azimuthal map folds any latitude onto some spot of its disc.
        main->configure("map", c.lat ? "edp" : "merc", "range", "360.0", (char *)NULL);
        ZQViewport *ev = new ZQViewport(&holder, 0, 0);
        ev->setGeometry(0, 0, 800, 400);
        ZQViewport *origins = new ZQViewport(&holder, 0, 0);
        origins->setGeometry(0, 0, 800, 400);
        ZQMapevents *map = new ZQMapevents(main, ev, origins, 0, 0);
        ASSERT_EQ(map->setDefaults(1), 0);
        ASSERT_EQ(map->setEventView(&server), 0);
        ASSERT_GE(map->configure("show_popups", "all=no", "auto_center", "yes", (char *)NULL), 0);
        const long other = map->store.events_table->at(6).evid;
        ASSERT_GE(map->configure("show_evid", std::to_string(other).c_str(), (char *)NULL), 0);
        const double main_lat = main->par.latr, main_lon = main->par.lonr;
        const double ev_lat = ev->par.latr, ev_lon = ev->par.lonr;
        const double or_lat = origins->par.latr, or_lon = origins->par.lonr;
        if (c.shown) {
            ASSERT_GE(map->configure("show_evid", std::to_string(bad).c_str(), (char *)NULL), 0);
            EXPECT_EQ(map->par.selected_evid, bad);
            EXPECT_EQ(main->par.latr, main_lat) << "the world map is not centred on a made-up place";
            EXPECT_EQ(main->par.lonr, main_lon);
            EXPECT_EQ(ev->par.latr, ev_lat) << "nor the event map";
            EXPECT_EQ(ev->par.lonr, ev_lon);
            // The event map: no origin glyph drawn, no ray from it.
            ZQDrawEvent *de = map->par.draw_event;
            ASSERT_NE(de, nullptr);
            ASSERT_NE(de->par.origin_glyphs, nullptr);
            const QImage with = render(ev);
            for (ZQGlyph *g : de->par.origin_glyphs->par.glyphs) {
                EXPECT_TRUE(g->par.not_drawn);
                g->par.visible = 0;
            }
            de->par.origin_glyphs->setItemStale();
            EXPECT_TRUE(render(ev) == with) << "an origin glyph drew something";
            EXPECT_TRUE(de->par.paths.isEmpty()) << de->par.paths.size() << " rays from no place";
            // The origins map: no glyph drawn, no error ellipse, not centred.
            ZQDrawOrigins *dor = map->par.draw_origins;
            ASSERT_NE(dor, nullptr);
            ASSERT_NE(dor->par.glyphs, nullptr);
            EXPECT_EQ(origins->par.latr, or_lat);
            EXPECT_EQ(origins->par.lonr, or_lon);
            EXPECT_TRUE(dor->par.ellipses.isEmpty());
            // The whole world, where any made-up spot would be seen.
            origins->configure("range", "360.0", (char *)NULL);
            const QImage owith = render(origins);
            for (ZQGlyph *g : dor->par.glyphs->par.glyphs) {
                EXPECT_TRUE(g->par.not_drawn);
                g->par.visible = 0;
            }
            dor->par.glyphs->setItemStale();
            EXPECT_TRUE(render(origins) == owith) << "an origin glyph drew something on the origins map";
        }
        for (int round = 0; round < 2; round++) {
            if (round == 1) ASSERT_GE(map->configure("update_displays", "all", (char *)NULL), 0);
            ZQGlyphs *glyphs = map->par.draw_events->par.events_glyphs;
            ZQGlyph *spoilt = eventGlyph(map, bad);
            ASSERT_NE(spoilt, nullptr) << "the event is in the catalogue";
            // The map equals the map without that event's glyph.
            const QImage with = render(main);
            EXPECT_TRUE(spoilt->par.not_drawn) << "round " << round;
            spoilt->par.visible = 0;
            glyphs->setItemStale();
            const QImage without = render(main);
            spoilt->par.visible = 1;
            glyphs->setItemStale();
            EXPECT_TRUE(with == without) << "round " << round << ": the event was drawn somewhere";
            int seen = 0;
            for (ZQGlyph *g : glyphs->par.glyphs)
                if (g != spoilt && !g->par.not_drawn) seen++;
            EXPECT_GE(seen, 6) << "round " << round;
        }
        const std::string said = queuedLines() + reports.take();
        EXPECT_EQ(occurrences(said, "origin " + std::to_string(orid) + " has no place on the Earth"), 1u) << said;
        delete map;
        zu_clear_register(0);
    }
}

// The info boxes of an event and of its origin write a depth of any size in
// a box no wider than an ordinary one (1e300 as 1e+300, not 301 digits
// across the whole map), in the C locale.
TEST(MapeventsView, InfoBoxesOfAHugeDepthFit)
{
    for (const char *depth : {"1e300", "-1e300", "4e38"}) {
        SCOPED_TRACE(depth);
        ensureApplication();
        useBuildTreeMaps();
        SmallCatalogue catalogue(12, 12, 3);
        XVServer probe(catalogue.db, 0, -1, -1);
        Table<XVEvent> events;
        ASSERT_EQ(read_all_events(probe, events, false), 0);
        const long bad = events.at(3).evid;
        spoilOriginField(catalogue.db, XVClient::getPreferredOrigin(&events.at(3))->orid, 2, depth);
        take_queue();

        ReportCapture reports;
        XVServer server(catalogue.db, 0, 0, 0);
        QWidget holder;
        holder.resize(800, 400);
        ZQViewport *main = new ZQViewport(&holder, 0, 0);
        main->setGeometry(0, 0, 800, 400);
        main->configure("map", "merc", "range", "120.0", (char *)NULL);
        ZQViewport *origins = new ZQViewport(&holder, 0, 0);
        origins->setGeometry(0, 0, 800, 400);
        ZQViewport *ev = new ZQViewport(&holder, 0, 0);
        ev->setGeometry(0, 0, 800, 400);
        ZQMapevents *map = new ZQMapevents(main, ev, origins, 0, 0);
        ASSERT_EQ(map->setDefaults(1), 0);
        ASSERT_EQ(map->setEventView(&server), 0);
        Table<XVEvent> *table = map->store.events_table;
        XVEvent *spoilt = nullptr, *plain = nullptr;
        for (XVEvent &e : *table) (e.evid == bad ? spoilt : plain) = &e;
        ASSERT_TRUE(spoilt != nullptr && plain != nullptr);
        const QString box = map->par.draw_events->makePopupText(spoilt);
        const std::string want = std::string("depth    = ") + (depth[0] == '-' ? "-" : "") +
                                 (strcmp(depth, "4e38") == 0 ? "4e+38" : "1e+300") + "\n";
        EXPECT_NE(box.toStdString().find(want), std::string::npos) << box.toStdString();
        const int ordinary = ZQTextPopup::boxSize(map->par.draw_events->makePopupText(plain), main).width();
        EXPECT_LE(ZQTextPopup::boxSize(box, main).width(), ordinary + 20) << box.toStdString();
        ASSERT_NE(map->par.draw_origins, nullptr);
        const QString obox = map->par.draw_origins->makePopupText(XVClient::getPreferredOrigin(spoilt));
        EXPECT_NE(obox.toStdString().find(want), std::string::npos) << obox.toStdString();
        const int oordinary =
            ZQTextPopup::boxSize(map->par.draw_origins->makePopupText(XVClient::getPreferredOrigin(plain)), main).width();
        EXPECT_LE(ZQTextPopup::boxSize(obox, main).width(), oordinary + 20) << obox.toStdString();
        delete map;
        zu_clear_register(0);
    }
}

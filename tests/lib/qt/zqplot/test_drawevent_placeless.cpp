// Maps of events over rows that have no place on the Earth: a map whose
// items to centre on have no place stays where it was, one with some placed
// centres on those (drawn where the view shows them), and what each map
// leaves out is said once by that map, a catalogue of such rows in one line
// with its count, said again when a mended row is spoilt anew.
#include <math.h>

#include <QImage>
#include <cmath>
#include <string>
#include <vector>

#include "ZQDrawEvents.h"
#include "ZQ_PlaceSaying.h"
#include "test_drawevent_fixture.h"
#include "xv_fixture.h"

using namespace zqtest;

namespace {

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The box of the pixels in which two pictures differ; empty when alike.
QRect differing(const QImage &a, const QImage &b)
{
    QRect box;
    for (int y = 0; y < a.height() && y < b.height(); y++)
        for (int x = 0; x < a.width() && x < b.width(); x++)
            if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

struct View {
    double lonr, latr, xl, xr, yb, yt;
    bool operator==(const View &o) const
    {
        return lonr == o.lonr && latr == o.latr && xl == o.xl && xr == o.xr && yb == o.yb && yt == o.yt;
    }
};

View viewOf(ZQViewport *vp)
{
    return {vp->par.lonr, vp->par.latr, vp->par.xleft, vp->par.xright, vp->par.ybottom, vp->par.ytop};
}

}  // namespace

class Placeless : public EventMapTest {
  protected:
    long evidWithOrigins(size_t n)
    {
        for (XVEvent &e : *me->store.events_table)
            if (e.origins.size() == n) return e.evid;
        return -1;
    }
    void place(XVOrigin &o, double lat, double lon)
    {
        editRow("origin", o.record_origin, sizeof o.record_origin,
                [&](DbCursor c) { db_put_values(c, NULL, "lat", lat, "lon", lon, (char *)NULL); });
    }
    void site(char *record, size_t size, const char *sta, double lat, double lon)
    {
        editRow("site", record, size,
                [&](DbCursor c) { db_put_values(c, NULL, "sta", sta, "lat", lat, "lon", lon, (char *)NULL); });
    }
    // Whether the glyph shows on the rendered viewport, and where.
    QRect shown(ZQViewport *vp, ZQGlyphs *glyphs, ZQGlyph *glyph)
    {
        const QImage with = render(vp);
        glyph->par.visible = 0;
        glyphs->setItemStale();
        const QImage without = render(vp);
        glyph->par.visible = 1;
        glyphs->setItemStale();
        return differing(with, without);
    }
};

// The event map and the origins map centre on the preferred origin, or,
// when it has none, on the first origin that has a place, which both draw
// in the middle of the view (and the world map centres there when the event
// is shown), also when that origin has a moment tensor (the origins map
// draws those after the others); with no origin placed neither moves.
TEST_F(Placeless, OriginMapsCentreOnAPlacedOriginOrStay)
{
    const long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    const double N = -999.0;
    struct Case {
        const char *what;
        std::vector<std::pair<double, double>> places;  // the preferred first
        int centre;                                     // index of the origin centred on; -1 none
        int tensor = -1;                                // index of the origin with a moment tensor
    } cases[] = {
        {"preferred none, one other placed", {{N, N}, {-35.0, 300.0}}, 1},
        {"preferred none, the first placed of two", {{N, 20.0}, {10.0, N}, {-20.0, 30.0}, {40.0, -60.0}}, 2},
        {"preferred none, the first placed has a moment tensor", {{N, N}, {-20.0, 30.0}, {40.0, -60.0}}, 1, 1},
        {"none placed", {{N, N}, {N, 20.0}}, -1},
    };
    me->par.auto_center = 1;
    // Small maps: every case draws each a few times.
    holder->resize(300, 180);
    event_vp->setGeometry(120, 0, 180, 180);
    origins_vp->setGeometry(0, 0, 120, 180);
    main_vp->resize(200, 120);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XVEvent e = expanded(evid);
        XVOrigin base = e.origins[0];
        e.origins.clear();
        for (size_t i = 0; i < c.places.size(); i++) {
            XVOrigin o = base;
            o.orid = 900000 + (long)i;
            editRow("origin", o.record_origin, sizeof o.record_origin,
                    [&](DbCursor d) { db_put_values(d, NULL, "orid", o.orid, (char *)NULL); });
            place(o, c.places[i].first, c.places[i].second);
            o.moments.clear();
            o.pref_moment = -1;
            if ((int)i == c.tensor) {
                XVMoment mt;
                snprintf(mt.record_mt, sizeof mt.record_mt, "%s", server->vars.mt_table.record_null.c_str());
                editRow("mt", mt.record_mt, sizeof mt.record_mt, [](DbCursor d) {
                    db_put_values(d, NULL, "tmpp", 1.0, "tmtt", -1.0, "tmrr", 0.5, "tmrt", 0.2, "tmtp", 0.1, "tmrp",
                                  0.3, (char *)NULL);
                });
                o.moments.push_back(mt);
                o.pref_moment = 0;
            }
            e.origins.push_back(o);
        }
        e.pref_origin = 0;
        // No pop-up of the case before over the glyphs.
        drawOrigins()->hidePopup();
        me->par.draw_events->hidePopup();
        // A view far from every case's places.
        for (ZQViewport *vp : {event_vp, origins_vp})
            vp->configure("lonr", "100.0", "latr", "-60.0", "range", "20.0", (char *)NULL);
        render(event_vp);
        render(origins_vp);
        const View ev_before = viewOf(event_vp), or_before = viewOf(origins_vp);
        select(e);
        drawEvent()->makeOriginsGlyphs();
        ZQGlyphs *eg = drawEvent()->par.origin_glyphs;
        ZQGlyphs *og = drawOrigins()->par.glyphs;
        ASSERT_NE(eg, nullptr);
        ASSERT_NE(og, nullptr);
        ASSERT_EQ(eg->par.glyphs.size(), (int)c.places.size());
        ASSERT_EQ(og->par.glyphs.size(), (int)c.places.size());
        if (c.centre < 0) {
            render(event_vp);
            render(origins_vp);
            EXPECT_TRUE(viewOf(event_vp) == ev_before) << "the event map moved";
            EXPECT_TRUE(viewOf(origins_vp) == or_before) << "the origins map moved";
            continue;
        }
        const long orid = 900000 + c.centre;
        for (auto [vp, glyphs] : {std::pair{event_vp, eg}, std::pair{origins_vp, og}}) {
            ZQGlyph *glyph = nullptr;
            for (ZQGlyph *g : glyphs->par.glyphs) {
                void *d = nullptr;
                int k = 0;
                g->getClientData(&d, &k);
                if (((XVOrigin *)d)->orid == orid) glyph = g;
            }
            ASSERT_NE(glyph, nullptr);
            const QRect box = shown(vp, glyphs, glyph);
            ASSERT_FALSE(box.isEmpty()) << (vp == event_vp ? "event" : "origins") << " map: not drawn";
            EXPECT_LT(fabs(box.center().x() - vp->width() / 2.0), vp->width() * 0.15) << box.center().x();
            EXPECT_LT(fabs(box.center().y() - vp->height() / 2.0), vp->height() * 0.15) << box.center().y();
        }
        // Shown, the event centres the world map there too.
        me->showEvent();
        const double lat = c.places[c.centre].first, lon = c.places[c.centre].second;
        EXPECT_NEAR(remainder(main_vp->par.lonr - lon, 360.0), 0.0, 0.01) << main_vp->par.lonr;
        EXPECT_NEAR(main_vp->par.latr, lat, 0.01);
    }
}

// The detections on the world map centre on a placed station; with none
// placed (a null place, no site row for the day) the map stays where it was,
// not at 0 N 0 E.
TEST_F(Placeless, DetectionsWithNoStationPlacedLeaveTheWorldMap)
{
    const long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    ASSERT_FALSE(e.origins[0].detections.empty());
    const XVDetection base = e.origins[0].detections[0];
    me->par.auto_center = 1;
    me->par.show_detections = 1;
    ZQDrawEvents *de = me->par.draw_events;
    ASSERT_NE(de, nullptr);
    ASSERT_EQ(de->par.display_mode, 0);
    struct Case {
        const char *what;
        bool placed;
    } cases[] = {{"no station placed", false}, {"one placed", true}};
    main_vp->resize(200, 120);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        me->store.detections.clear();
        XVDetection nulled = base, unsited = base;
        site(nulled.record_site, sizeof nulled.record_site, "NUL", -999.0, -999.0);
        unsited.recno_site = -1;
        site(unsited.record_site, sizeof unsited.record_site, "-", -999.0, -999.0);
        me->store.detections.push_back(nulled);
        me->store.detections.push_back(unsited);
        if (c.placed) {
            XVDetection good = base;
            site(good.record_site, sizeof good.record_site, "GOOD", -30.0, 150.0);
            me->store.detections.push_back(good);
        }
        main_vp->configure("lonr", "-60.0", "latr", "20.0", "range", "40.0", (char *)NULL);
        render(main_vp);
        const View before = viewOf(main_vp);
        de->makeDetectionsGlyphs();
        ASSERT_NE(de->par.detections_glyphs, nullptr);
        ASSERT_EQ(de->par.detections_glyphs->par.glyphs.size(), c.placed ? 1 : 0);
        render(main_vp);
        if (!c.placed) {
            EXPECT_TRUE(viewOf(main_vp) == before) << "the map jumped to " << main_vp->par.lonr;
            continue;
        }
        EXPECT_NEAR(main_vp->par.lonr, 150.0, 0.01);
        EXPECT_NEAR(main_vp->par.latr, -30.0, 0.01);
    }
}

// What each map leaves out is said once by that map: a station without a
// place by the world map (its detections) and by the event map (it and its
// ray); a station with no site row for the day named by its own row, not
// called a null place; nothing again on a redraw; again once spoilt anew
// after a mend.
TEST_F(Placeless, EachMapSaysOnceWhatItLeavesOutAndAgainAfterAMend)
{
    const long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    ASSERT_FALSE(o.detections.empty());
    XVDetection spoilt = o.detections[0], unsited = o.detections[0];
    site(spoilt.record_site, sizeof spoilt.record_site, "SPOIL", 10.0, -999.0);
    unsited.recno_site = -1;
    site(unsited.record_site, sizeof unsited.record_site, "-", -999.0, -999.0);
    editRow("detection", unsited.record_detection, sizeof unsited.record_detection,
            [](DbCursor c) { db_put_values(c, NULL, "sta", "NOSITE", (char *)NULL); });
    o.detections.clear();
    o.detections.push_back(spoilt);
    o.detections.push_back(unsited);
    o.associations.clear();
    me->par.show_detections = 1;
    ZQDrawEvents *events = me->par.draw_events;
    auto draw = [&](const XVDetection &s) {
        o.detections[0] = s;
        me->store.detections.clear();
        me->store.detections.push_back(s);
        me->store.detections.push_back(unsited);
        select(e);
        drawEvent()->makeOriginsGlyphs();
        events->makeDetectionsGlyphs();
    };
    const std::string world = "station SPOIL has no place on the Earth (latitude 10, longitude -999; -999 is "
                              "the null value): its detections are not drawn.";
    const std::string event = "station SPOIL has no place on the Earth (latitude 10, longitude -999; -999 is "
                              "the null value): neither it nor a ray to it is drawn.";
    const std::string nosite = "station NOSITE has no single site row for day ";
    XVDetection mended = spoilt;
    site(mended.record_site, sizeof mended.record_site, "SPOIL", 10.0, 20.0);
    struct Step {
        const char *what;
        const XVDetection *station;
        size_t world, event, nosite;  // lines of each said by this step
    } steps[] = {
        {"spoilt", &spoilt, 1, 1, 2},
        {"drawn again", &spoilt, 0, 0, 0},
        {"mended", &mended, 0, 0, 0},
        {"spoilt anew", &spoilt, 1, 1, 0},
    };
    takeErrors();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ReportCapture said;
        draw(*s.station);
        const std::string text = takeErrors() + said.take();
        EXPECT_EQ(occurrences(text, world), s.world) << text;
        EXPECT_EQ(occurrences(text, event), s.event) << text;
        EXPECT_EQ(occurrences(text, nosite), s.nosite) << text;
        EXPECT_EQ(occurrences(text, "station -"), 0u) << text;
    }
}

// A station with one row left out and another drawn in the same drawing
// (a day without a site row beside a day with one, an epoch without a
// place beside a placed one) is said once by each map, not again at each
// redraw; dropping the row left out and spoiling it anew says it again.
TEST_F(Placeless, AStationPartlyLeftOutIsSaidOnceOverRedraws)
{
    const long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    ASSERT_FALSE(o.detections.empty());
    const XVDetection base = o.detections[0];
    o.associations.clear();
    me->par.show_detections = 1;
    ZQDrawEvents *events = me->par.draw_events;
    XVDetection good = base;
    site(good.record_site, sizeof good.record_site, "TWO", 10.0, 20.0);
    XVDetection unsited = base, nulled = base;
    unsited.recno_site = -1;
    site(unsited.record_site, sizeof unsited.record_site, "-", -999.0, -999.0);
    editRow("detection", unsited.record_detection, sizeof unsited.record_detection,
            [](DbCursor c) { db_put_values(c, NULL, "sta", "TWO", (char *)NULL); });
    site(nulled.record_site, sizeof nulled.record_site, "TWO", -999.0, -999.0);
    auto draw = [&](std::vector<XVDetection> rows) {
        o.detections.clear();
        me->store.detections.clear();
        for (const XVDetection &d : rows) {
            o.detections.push_back(d);
            me->store.detections.push_back(d);
        }
        select(e);
        drawEvent()->makeOriginsGlyphs();
        events->makeDetectionsGlyphs();
    };
    struct Case {
        const char *what;
        const XVDetection *left_out;
        const char *said;  // each map says it once
    } cases[] = {
        {"no site row that day", &unsited, "station TWO has no single site row for day "},
        {"an epoch without a place", &nulled, "station TWO has no place on the Earth"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        me->said_places.clear();
        me->said_event_places.clear();
        takeErrors();
        std::string text;
        for (int i = 0; i < 4; i++) {
            ReportCapture said;
            draw({*c.left_out, good});
            draw({good, *c.left_out});
            text += takeErrors() + said.take();
        }
        EXPECT_EQ(occurrences(text, c.said), 2u) << text;
        ReportCapture said;
        draw({good});
        draw({good, *c.left_out});
        text = takeErrors() + said.take();
        EXPECT_EQ(occurrences(text, c.said), 2u) << text;
    }
}

// Selections going back and forth between a drawing that leaves a row of a
// station out (a day without a site row, an epoch without a place) and one
// that draws the same station on another day or from another epoch say the
// row once by each map: what was left out was not found placed again.
TEST_F(Placeless, AStationDrawnOnAnotherDayOrEpochIsNotSaidAgain)
{
    const long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    ASSERT_FALSE(o.detections.empty());
    const XVDetection base = o.detections[0];
    o.associations.clear();
    me->par.show_detections = 1;
    ZQDrawEvents *events = me->par.draw_events;
    double time = 0.0;
    {
        DbCursor c;
        client()->getDbCursor("detection", (char *)base.record_detection, &c);
        db_get_values(c, NULL, "time", &time, (char *)NULL);
    }
    auto detection = [&](const char *sta, double t, long recno_site, long ondate, double lat, double lon) {
        XVDetection d = base;
        d.recno_site = recno_site;
        editRow("detection", d.record_detection, sizeof d.record_detection,
                [&](DbCursor c) { db_put_values(c, NULL, "sta", sta, "time", t, (char *)NULL); });
        editRow("site", d.record_site, sizeof d.record_site, [&](DbCursor c) {
            db_put_values(c, NULL, "sta", sta, "ondate", ondate, "lat", lat, "lon", lon, (char *)NULL);
        });
        return d;
    };
    const long sited = base.recno_site >= 0 ? base.recno_site : 0;
    const double day = 86400.0;
    struct Case {
        const char *what;
        XVDetection left_out, drawn;
        const char *said;  // each map says it once
    } cases[] = {
        {"no site row that day, drawn three days on", detection("TWO", time, -1, 1990001, -999.0, -999.0),
         detection("TWO", time + 3 * day, sited, 1990001, 10.0, 20.0), "station TWO has no single site row for day "},
        {"an epoch without a place, drawn from a later one", detection("TWO", time, sited, 1990001, -999.0, -999.0),
         detection("TWO", time + 3 * day, sited, 1995001, 10.0, 20.0), "station TWO has no place on the Earth"},
    };
    auto draw = [&](const XVDetection &d) {
        o.detections.assign(1, d);
        me->store.detections.clear();
        me->store.detections.push_back(d);
        select(e);
        drawEvent()->makeOriginsGlyphs();
        events->makeDetectionsGlyphs();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        me->said_places.clear();
        me->said_event_places.clear();
        takeErrors();
        ReportCapture said;
        for (int i = 0; i < 3; i++) {
            draw(c.left_out);
            draw(c.drawn);
        }
        const std::string text = takeErrors() + said.take();
        EXPECT_EQ(occurrences(text, c.said), 2u) << text;
        EXPECT_EQ(occurrences(text, "station TWO"), 2u) << text;
    }
}

// An association whose arrival row is not to be had leaves its station off
// the event map, said once by station and arid.
TEST_F(Placeless, AnAssociationWithoutItsArrivalIsSaidOnce)
{
    long evid = -1;
    for (XVEvent &ev : *me->store.events_table)
        if (ev.origins.size() == 1 && !expanded(ev.evid).origins[0].associations.empty()) {
            evid = ev.evid;
            break;
        }
    if (evid < 0) GTEST_SKIP() << "no event of the fixture has an association";
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    XVAssociation lone = o.associations[0];
    lone.recno_arrival = -1;
    editRow("assoc", lone.record_assoc, sizeof lone.record_assoc,
            [](DbCursor c) { db_put_values(c, NULL, "sta", "LONE", "arid", 4242L, (char *)NULL); });
    XVAssociation found = o.associations[0];
    editRow("assoc", found.record_assoc, sizeof found.record_assoc,
            [](DbCursor c) { db_put_values(c, NULL, "sta", "LONE", "arid", 4242L, (char *)NULL); });
    o.detections.clear();
    // Without its arrival three times, with it, and without it anew: said
    // again once found and lost anew.
    takeErrors();
    ReportCapture said;
    for (const XVAssociation *a : {&lone, &lone, &lone, &found, &lone, &lone}) {
        o.associations.assign(1, *a);
        select(e);
        drawEvent()->makeOriginsGlyphs();
    }
    const std::string text = takeErrors() + said.take();
    EXPECT_EQ(occurrences(text, "station LONE of an association has no arrival row (arid 4242)"), 2u) << text;
}

// A station whose row has no time (an arrival time read as the null, as a
// time written as nan is) has no site row to be found: said so once, not
// as a station without a site row on a day of the year 1653.
TEST_F(Placeless, AStationOfARowWithoutATimeIsSaidSo)
{
    long evid = -1;
    for (XVEvent &ev : *me->store.events_table)
        if (ev.origins.size() == 1 && !expanded(ev.evid).origins[0].associations.empty()) {
            evid = ev.evid;
            break;
        }
    if (evid < 0) GTEST_SKIP() << "no event of the fixture has an association";
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    XVAssociation timeless = o.associations[0];
    ASSERT_GE(timeless.recno_arrival, 0);
    timeless.recno_site = -1;
    editRow("arrival", timeless.record_arrival, sizeof timeless.record_arrival,
            [](DbCursor c) { db_put_values(c, NULL, "sta", "NOTIME", "time", -9999999999.999, (char *)NULL); });
    o.associations.assign(1, timeless);
    o.detections.clear();
    takeErrors();
    ReportCapture said;
    for (int i = 0; i < 3; i++) {
        select(e);
        drawEvent()->makeOriginsGlyphs();
    }
    const std::string text = takeErrors() + said.take();
    EXPECT_EQ(occurrences(text, "station NOTIME has no site row to be found: the time of its row is unknown"), 1u)
        << text;
    EXPECT_EQ(occurrences(text, "for day "), 0u) << text;
    // A time that has no calendar day is as unknown.
    for (double t : {1e300, 6.7e16, -1e300, std::nan("")})
        EXPECT_EQ(ZQ_PlaceSaying::dayOf(t), ZQ_PlaceSaying::unknown_day) << t;
    EXPECT_EQ(ZQ_PlaceSaying::dayOf(0.0), 1970001L);
}

// Many station days without a single site row in one drawing are said in
// one line by each map, with their count and the first few named: several
// stations on a day, or one station on several days.
TEST_F(Placeless, ManyStationDaysWithoutASiteRowAreSaidInOneLine)
{
    const long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    ASSERT_FALSE(o.detections.empty());
    const XVDetection base = o.detections[0];
    double time = 0.0;
    {
        DbCursor c;
        client()->getDbCursor("detection", (char *)base.record_detection, &c);
        db_get_values(c, NULL, "time", &time, (char *)NULL);
    }
    o.associations.clear();
    me->par.show_detections = 1;
    struct Case {
        const char *what;
        int stations, days;
    } cases[] = {{"six stations on a day", 6, 1}, {"one station on five days", 1, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        me->said_places.clear();
        me->said_event_places.clear();
        o.detections.clear();
        me->store.detections.clear();
        for (int k = 0; k < c.stations; k++)
            for (int d = 0; d < c.days; d++) {
                XVDetection unsited = base;
                unsited.recno_site = -1;
                const std::string sta = "NO" + std::to_string(k);
                editRow("detection", unsited.record_detection, sizeof unsited.record_detection, [&](DbCursor r) {
                    db_put_values(r, NULL, "sta", sta.c_str(), "time", time + d * 86400.0, (char *)NULL);
                });
                o.detections.push_back(unsited);
                me->store.detections.push_back(unsited);
            }
        takeErrors();
        ReportCapture said;
        for (int i = 0; i < 2; i++) {
            select(e);
            drawEvent()->makeOriginsGlyphs();
            me->par.draw_events->makeDetectionsGlyphs();
        }
        const std::string text = takeErrors() + said.take();
        const std::string counted =
            std::to_string(c.stations * c.days) + " station days have no single site row (none or several; none is "
            "used) (station NO0 (day ";
        EXPECT_EQ(occurrences(text, counted), 2u) << text;
        EXPECT_EQ(occurrences(text, " and " + std::to_string(c.stations * c.days - 4) + " more)"), 2u) << text;
        EXPECT_EQ(occurrences(text, "\n"), 2u) << text;
    }
}

// Many origins without a place on the world map are said in one line with
// their count, a few named; a few are said one by one; one mended and
// spoilt anew is said again.
TEST_F(Placeless, ManyOriginsWithoutAPlaceAreSaidInOneLine)
{
    Table<XVEvent> *table = me->store.events_table;
    ASSERT_NE(table, nullptr);
    ASSERT_GE(table->size(), 6u);
    ZQDrawEvents *events = me->par.draw_events;
    struct Case {
        size_t spoilt;
        size_t lines;  // "has no place" said one by one
        bool counted;  // said in one line with the count
    } cases[] = {{2, 2, false}, {table->size(), 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spoilt);
        me->said_places.clear();
        for (size_t i = 0; i < c.spoilt; i++) {
            XVOrigin *origin = XVClient::getPreferredOrigin(&(*table)[i]);
            ASSERT_NE(origin, nullptr);
            place(*origin, -999.0, 20.0);
        }
        me->store.events_stamps.clear();
        takeErrors();
        ReportCapture said;
        events->makeEventsGlyphs();
        const std::string text = takeErrors() + said.take();
        EXPECT_EQ(occurrences(text, " has no place on the Earth"), c.lines) << text;
        const std::string counted = std::to_string(c.spoilt) + " origins have no place on the Earth (origin ";
        EXPECT_EQ(occurrences(text, counted), c.counted ? 1u : 0u) << text;
        EXPECT_EQ(occurrences(text, "\n"), c.counted ? 1u : c.lines) << text;
    }
    // An origin mended is forgotten: spoilt anew, it is said anew, alone.
    XVOrigin *first = XVClient::getPreferredOrigin(&(*table)[0]);
    const std::string line = "origin " + std::to_string(first->orid) + " has no place on the Earth";
    for (double lat : {10.0, -999.0}) {
        place(*first, lat, 20.0);
        me->store.events_stamps.clear();
        takeErrors();
        ReportCapture said;
        events->makeEventsGlyphs();
        const std::string text = takeErrors() + said.take();
        EXPECT_EQ(occurrences(text, line), lat == 10.0 ? 0u : 1u) << text;
        EXPECT_EQ(occurrences(text, "no place"), lat == 10.0 ? 0u : 1u) << text;
        // The world map would centre on the last event placed: the mended
        // one, or none (not the last row's null place, nor 0 N 0 E).
        if (lat == 10.0) {
            EXPECT_EQ(me->par.center_lat, 10.0);
            EXPECT_EQ(me->par.center_lon, 20.0);
        } else {
            EXPECT_TRUE(std::isnan(me->par.center_lat)) << me->par.center_lat;
        }
    }
}


// Many associations of one drawing whose arrival rows are not to be had (an
// arrival table cut short) are said in one line with their count, a few
// named, as many rows without a place are; a few are said one by one; none
// again on a redraw.
TEST_F(Placeless, ManyAssociationsWithoutTheirArrivalsAreSaidInOneLine)
{
    long evid = -1;
    for (XVEvent &ev : *me->store.events_table)
        if (ev.origins.size() == 1 && !expanded(ev.evid).origins[0].associations.empty()) {
            evid = ev.evid;
            break;
        }
    if (evid < 0) GTEST_SKIP() << "no event of the fixture has an association";
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    const XVAssociation base = o.associations[0];
    o.detections.clear();
    for (size_t lost : {2u, 9u}) {
        SCOPED_TRACE(lost);
        me->said_event_places.clear();
        o.associations.clear();
        for (size_t k = 0; k < lost; k++) {
            XVAssociation a = base;
            a.recno_arrival = -1;
            const std::string sta = "LOST" + std::to_string(k);
            editRow("assoc", a.record_assoc, sizeof a.record_assoc, [&](DbCursor c) {
                db_put_values(c, NULL, "sta", sta.c_str(), "arid", 5000L + (long)k, (char *)NULL);
            });
            o.associations.push_back(a);
        }
        takeErrors();
        ReportCapture said;
        for (int i = 0; i < 2; i++) {
            select(e);
            drawEvent()->makeOriginsGlyphs();
        }
        const std::string text = takeErrors() + said.take();
        EXPECT_EQ(occurrences(text, "\n"), lost > 4 ? 1u : lost) << text;
        EXPECT_EQ(occurrences(text, "LOST0"), 1u) << text;
        if (lost > 4) EXPECT_NE(text.find(std::to_string(lost) + " "), std::string::npos) << text;
    }
}

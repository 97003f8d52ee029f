// The selected-event display over a generated catalogue: origin glyphs in
// their order with the preferred origin last and opaque, station glyphs
// and great-circle paths where they belong (pixels of a rendered map),
// which detections and stations get paths, auto-centring, the side-by-side
// layout with the origins map, and the station pop-ups with their exact
// texts, shown by pointing.
#include <math.h>

#include <QImage>
#include <set>

#include "ZQGlyphsGraphicsContext.h"
#include "ZQPolyline.h"
#include "ZQTextPopup.h"
#include "geodesy.h"
#include "support_input.h"
#include "test_drawevent_fixture.h"
#include "xv_fixture.h"

using namespace zqtest;

namespace {

const double D2R = M_PI / 180.0;

// Whether a pixel of the colour lies within radius pixels of (x, y).
bool colourNear(const QImage &img, double x, double y, QColor want, int radius, int tolerance = 40)
{
    for (int dy = -radius; dy <= radius; dy++)
        for (int dx = -radius; dx <= radius; dx++) {
            int px = (int)lround(x) + dx, py = (int)lround(y) + dy;
            if (px < 0 || py < 0 || px >= img.width() || py >= img.height()) continue;
            QRgb v = img.pixel(px, py);
            if (abs(qRed(v) - want.red()) <= tolerance && abs(qGreen(v) - want.green()) <= tolerance &&
                abs(qBlue(v) - want.blue()) <= tolerance)
                return true;
        }
    return false;
}

// The colour a glyph is filled with.
QColor glyphColour(ZQGlyph *glyph)
{
    ZqGraphicsContextItem fill = glyph->getGraphicsContextItem(0, ZQ_GC_FILL_COLOR);
    void *value = nullptr;
    if (fill.params != nullptr) ZQGraphicsContext::getValue(&fill, &value);
    return value != nullptr ? *(QColor *)value : QColor();
}

// The opacity a glyph is drawn with.
double glyphOpacity(ZQGlyph *glyph)
{
    ZqGraphicsContextItem item = glyph->getGraphicsContextItem(0, ZQ_GC_OPACITY);
    double value = 1.0;
    if (item.params != nullptr) ZQGraphicsContext::getValue(&item, &value);
    return value * glyph->par.opacity;
}

// Whether, near (x, y), a pixel of img is the colour laid at the opacity
// over the same pixel of the background image.
bool blendNear(const QImage &img, const QImage &bg, double x, double y, QColor colour, double opacity, int radius)
{
    for (int dy = -radius; dy <= radius; dy++)
        for (int dx = -radius; dx <= radius; dx++) {
            int px = (int)lround(x) + dx, py = (int)lround(y) + dy;
            if (px < 0 || py < 0 || px >= img.width() || py >= img.height()) continue;
            QRgb v = img.pixel(px, py), b = bg.pixel(px, py);
            auto close = [&](int got, int want, int under) {
                return fabs(got - (opacity * want + (1.0 - opacity) * under)) <= 12.0;
            };
            if (close(qRed(v), colour.red(), qRed(b)) && close(qGreen(v), colour.green(), qGreen(b)) &&
                close(qBlue(v), colour.blue(), qBlue(b)))
                return true;
        }
    return false;
}

// The pen colour item of a path's style.
QColor pathColour(ZQPolyline *path)
{
    for (const ZqGraphicsContextItem &item : path->par.gc)
        if (item.params != nullptr && item.params->type == ZQ_GC_PEN_COLOR) {
            void *value = nullptr;
            ZQGraphicsContext::getValue(&item, &value);
            if (value != nullptr) return *(QColor *)value;
        }
    return QColor();
}

}  // namespace

class DrawEvent : public EventMapTest {
  protected:
    // The first cached event with the number of origins.
    long evidWithOrigins(size_t n)
    {
        Table<XVEvent> *t = me->store.events_table;
        if (t == nullptr) return -1;
        for (XVEvent &e : *t)
            if (e.origins.size() == n) return e.evid;
        return -1;
    }
};

TEST_F(DrawEvent, StationsAndPathsDrawnWhereTheStationsAre)
{
    long evid = evidWithOrigins(2);
    ASSERT_GE(evid, 0);
    select(expanded(evid));
    drawEvent()->makeOriginsGlyphs();
    ZQDrawEvent *de = drawEvent();
    ASSERT_NE(de->par.arrival_glyphs, nullptr);
    ASSERT_FALSE(de->par.paths.isEmpty());
    // Each path starts at the selected origin; drawing may rewrite a
    // polyline's points, so they are copied first.
    double olat = 0, olon = 0;
    DbCursor dborigin;
    client()->getDbCursor(&me->store.selected_origin, &dborigin, nullptr);
    db_get_values(dborigin, NULL, "lat", &olat, "lon", &olon, (char *)NULL);
    std::vector<ZQ_XY> third;
    for (ZQPolyline *path : de->par.paths) {
        ASSERT_EQ(path->par.npts, 101);
        EXPECT_NEAR(path->par.y[0], olat, 1e-9);
        EXPECT_NEAR(path->par.x[0], olon, 1e-9);
        third.push_back(ZQ_XY{path->par.x[33], path->par.y[33]});
    }
    QImage img = render(event_vp);
    if (getenv("ZQDRAWEVENT_SAVE")) img.save("/tmp/drawevent_stations.png");
    // The same map without the station glyphs, for what lies under them.
    de->par.arrival_glyphs->hideItem();
    de->par.arrival_glyphs->setItemStale();
    QImage under = render(event_vp);
    de->par.arrival_glyphs->showItem();
    de->par.arrival_glyphs->setItemStale();

    // Every station glyph inside the plot box shows its colour at its
    // position, or the colour of a later one drawn over it there (an
    // association over the detection of its own station).
    const ZqViewport &V = event_vp->par;
    const QList<ZQGlyph *> &stations = de->par.arrival_glyphs->par.glyphs;
    int inside = 0;
    std::set<int> kinds;
    for (int i = 0; i < stations.size(); i++) {
        ZQGlyph *g = stations[i];
        double px, py;
        ASSERT_EQ(event_vp->getPcoords(g->par.x, g->par.y, &px, &py, 0, 0), 0);
        if (px < V.mleft + 6 || px > V.display_width - V.mright - 6 || py < V.mtop + 6 ||
            py > V.display_height - V.mbottom - 6)
            continue;
        ZQGlyph *top = g;
        for (int j = i + 1; j < stations.size(); j++) {
            double qx, qy;
            event_vp->getPcoords(stations[j]->par.x, stations[j]->par.y, &qx, &qy, 0, 0);
            if (fabs(qx - px) < 3 && fabs(qy - py) < 3) top = stations[j];
        }
        inside++;
        kinds.insert(g->par.client_kind);
        EXPECT_TRUE(blendNear(img, under, px, py, glyphColour(top), glyphOpacity(top), 2))
            << "station glyph of kind " << g->par.client_kind << " at " << g->par.x << "," << g->par.y;
    }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(kinds, (std::set<int>{2, 3}));

    // Each path runs along the great circle from the selected origin: a
    // point a third of the way shows the path's colour.
    int checked = 0;
    for (int i = 0; i < de->par.paths.size(); i++) {
        ZQPolyline *path = de->par.paths[i];
        double px, py;
        if (event_vp->getPcoords(third[i].x, third[i].y, &px, &py, 0, 0) != 0) continue;
        if (px < V.mleft + 4 || px > V.display_width - V.mright - 4 || py < V.mtop + 4 ||
            py > V.display_height - V.mbottom - 4)
            continue;
        // Glyphs may lie on the path; they are skipped.
        bool covered = false;
        for (ZQGlyph *g : de->par.arrival_glyphs->par.glyphs) {
            double gx, gy;
            event_vp->getPcoords(g->par.x, g->par.y, &gx, &gy, 0, 0);
            if (fabs(gx - px) < 12 && fabs(gy - py) < 12) covered = true;
        }
        if (covered) continue;
        checked++;
        EXPECT_TRUE(colourNear(img, px, py, pathColour(path), 2)) << "path " << checked;
    }
    EXPECT_GT(checked, 0);

    // Paths under the origins, origins under the stations.
    int last_path = listIndex(event_vp, de->par.paths.last());
    EXPECT_EQ(listIndex(event_vp, de->par.origin_glyphs), last_path + 1);
    EXPECT_EQ(listIndex(event_vp, de->par.arrival_glyphs), last_path + 2);
}

TEST_F(DrawEvent, OriginsDrawnInOrderWithThePreferredLastAndOpaque)
{
    long evid = evidWithOrigins(2);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    ASSERT_EQ(e.origins.size(), 2u);
    // Three origins, the second of them preferred.
    XVOrigin third = e.origins[0];
    third.orid = 900001;
    editRow("origin", third.record_origin, sizeof third.record_origin,
            [](DbCursor c) { db_put_values(c, NULL, "orid", 900001L, "lat", 5.5, "lon", 6.5, (char *)NULL); });
    e.origins.push_back(third);
    e.pref_origin = 1;
    long first = e.origins[0].orid, preferred = e.origins[1].orid;
    select(e);

    drawEvent()->makeOriginsGlyphs();
    ZQGlyphs *glyphs = drawEvent()->par.origin_glyphs;
    ASSERT_NE(glyphs, nullptr);
    ASSERT_EQ(glyphs->par.glyphs.size(), 3);
    std::vector<long> order;
    for (void *d : clientData(glyphs)) order.push_back(((XVOrigin *)d)->orid);
    EXPECT_EQ(order, (std::vector<long>{first, 900001, preferred}));
    EXPECT_EQ(clientData(glyphs)[2], (void *)&me->store.preferred_origin);
    EXPECT_EQ(glyphs->par.selected, 2);
    EXPECT_DOUBLE_EQ(glyphs->par.glyphs[0]->par.opacity, 0.4);
    EXPECT_DOUBLE_EQ(glyphs->par.glyphs[1]->par.opacity, 0.4);
    EXPECT_DOUBLE_EQ(glyphs->par.glyphs[2]->par.opacity, 1.0);
    EXPECT_EQ(glyphs->par.mode, 0);
    // The centre is the preferred origin's position.
    EXPECT_DOUBLE_EQ(me->par.origins_center_lon, glyphs->par.glyphs[2]->par.x);
    EXPECT_DOUBLE_EQ(me->par.origins_center_lat, glyphs->par.glyphs[2]->par.y);
    EXPECT_DOUBLE_EQ(glyphs->par.glyphs[1]->par.x, 6.5);
    EXPECT_DOUBLE_EQ(glyphs->par.glyphs[1]->par.y, 5.5);
}

TEST_F(DrawEvent, EventWithoutOriginsDrawsTheEmptyPreferredOrigin)
{
    long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    e.origins.clear();
    e.pref_origin = -1;
    select(e);
    drawEvent()->makeOriginsGlyphs();
    ZQGlyphs *glyphs = drawEvent()->par.origin_glyphs;
    ASSERT_NE(glyphs, nullptr);
    ASSERT_EQ(glyphs->par.glyphs.size(), 1);
    EXPECT_EQ(me->store.preferred_origin.orid, -1);
    EXPECT_EQ(clientData(glyphs)[0], (void *)&me->store.preferred_origin);
    EXPECT_TRUE(drawEvent()->par.paths.isEmpty());
}

// Which detections and associations become station glyphs and paths.
TEST_F(DrawEvent, StationGlyphsAndPathsFromDetectionsAndAssociations)
{
    long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    ASSERT_GE(o.associations.size(), 3u);
    double olat = 0, olon = 0;
    DbCursor dbo;
    client()->getDbCursor(&o, &dbo, nullptr);
    db_get_values(dbo, NULL, "lat", &olat, "lon", &olon, (char *)NULL);
    XVAssociation base = o.associations[0];
    base.defining = 1;
    // A base detection made from the association's arrival and site.
    XVDetection dbase;
    if (!o.detections.empty()) dbase = o.detections[0];
    memcpy(dbase.record_site, base.record_site, sizeof dbase.record_site);
    dbase.lddate_detection = o.lddate_origin - 10.0;

    struct Station {
        const char *sta;
        double lat, lon;
    };
    auto station = [&](char *site, size_t size, Station s) {
        editRow("site", site, size, [&](DbCursor c) {
            db_put_values(c, NULL, "sta", s.sta, "lat", s.lat, "lon", s.lon, (char *)NULL);
        });
    };
    std::vector<XVDetection> dets;
    std::vector<XVAssociation> assocs;
    // Both residuals beyond 10 s: a glyph and no path.
    XVDetection far = dbase;
    station(far.record_site, sizeof far.record_site, {"FAR", 10.0, 10.0});
    far.presidual = 12.0, far.sresidual = -11.0, far.delta = 30.0;
    far.lddate_detection = o.lddate_origin + 5.0;  // loaded after the origin: late
    dets.push_back(far);
    // One residual inside: a glyph and a path.
    XVDetection near_p = dbase;
    station(near_p.record_site, sizeof near_p.record_site, {"NEAR", 12.0, 14.0});
    near_p.presidual = 12.0, near_p.sresidual = 3.0, near_p.delta = 40.0;
    dets.push_back(near_p);
    // A detection and later an association at the same station: one path
    // at the detection's distance, coloured like the association.
    XVDetection both_d = dbase;
    station(both_d.record_site, sizeof both_d.record_site, {"BOTH", -8.0, 3.0});
    both_d.presidual = 0.5, both_d.sresidual = 0.5, both_d.delta = 7.25;
    dets.push_back(both_d);
    XVAssociation both_a = base;
    station(both_a.record_site, sizeof both_a.record_site, {"BOTH", -8.0, 3.0});
    assocs.push_back(both_a);
    // Stations without a position: neither glyph nor path.
    XVDetection zero = dbase;
    station(zero.record_site, sizeof zero.record_site, {"ZERO", 0.0, 0.0});
    zero.presidual = 0.0, zero.sresidual = 0.0;
    dets.push_back(zero);
    XVAssociation nulllat = base;
    station(nulllat.record_site, sizeof nulllat.record_site, {"NULL", -999.0, 20.0});
    assocs.push_back(nulllat);
    // An association alone: its distance is the great-circle one.
    XVAssociation alone = base;
    alone.defining = 0;
    station(alone.record_site, sizeof alone.record_site, {"ALONE", 20.0, -20.0});
    assocs.push_back(alone);

    o.detections.clear();
    for (auto &d : dets) o.detections.push_back(d);
    o.associations.clear();
    for (auto &a : assocs) o.associations.push_back(a);
    select(e);
    drawEvent()->makeOriginsGlyphs();

    ZQDrawEvent *de = drawEvent();
    ASSERT_NE(de->par.arrival_glyphs, nullptr);
    // FAR, NEAR, BOTH (detection), BOTH (association), ALONE.
    std::vector<void *> data = clientData(de->par.arrival_glyphs);
    ASSERT_EQ(data.size(), 5u);
    XVOrigin &so = me->store.selected_origin;
    EXPECT_EQ(data[0], (void *)&so.detections[0]);
    EXPECT_EQ(data[1], (void *)&so.detections[1]);
    EXPECT_EQ(data[2], (void *)&so.detections[2]);
    EXPECT_EQ(data[3], (void *)&so.associations[0]);
    EXPECT_EQ(data[4], (void *)&so.associations[2]);
    std::vector<int> kinds;
    for (ZQGlyph *g : de->par.arrival_glyphs->par.glyphs) kinds.push_back(g->par.client_kind);
    EXPECT_EQ(kinds, (std::vector<int>{3, 3, 3, 2, 2}));
    std::vector<int> definitions;
    for (ZQGlyph *g : de->par.arrival_glyphs->par.glyphs) definitions.push_back(g->par.definition);
    ZQGlyphsGraphicsContext *reg = me->par.glyphs_gc;
    int late = reg->getGcIndex("arrivals_detections_late"), early = reg->getGcIndex("arrivals_detections");
    int def = reg->getGcIndex("arrivals_def"), ndef = reg->getGcIndex("arrivals_ndef");
    ASSERT_TRUE(late >= 0 && early >= 0 && def >= 0 && ndef >= 0);
    EXPECT_EQ(definitions, (std::vector<int>{late, early, early, def, ndef}));

    // Paths: NEAR, BOTH and ALONE (map order: by name).
    ASSERT_EQ(de->par.paths.size(), 3);
    std::map<std::string, ZQPolyline *> by_end;
    for (ZQPolyline *p : de->par.paths) {
        int last = p->par.npts - 1;
        if (fabs(p->par.y[last] - 12.0) < 1e-6) by_end["NEAR"] = p;
        if (fabs(p->par.y[last] + 8.0) < 1e-6) by_end["BOTH"] = p;
        if (fabs(p->par.y[last] - 20.0) < 1e-6) by_end["ALONE"] = p;
        EXPECT_EQ(p->getLayerName(), QString("origins"));
    }
    ASSERT_EQ(by_end.size(), 3u);
    EXPECT_NEAR(by_end["ALONE"]->par.x[100], -20.0, 1e-6);
    // BOTH is coloured like its association glyph (magenta, defining).
    QColor assoc_colour = glyphColour(de->par.arrival_glyphs->par.glyphs[3]);
    EXPECT_EQ(pathColour(by_end["BOTH"]).rgb(), assoc_colour.rgb());
    EXPECT_EQ(pathColour(by_end["NEAR"]).rgb(), glyphColour(de->par.arrival_glyphs->par.glyphs[1]).rgb());
    EXPECT_NE(assoc_colour.rgb(), glyphColour(de->par.arrival_glyphs->par.glyphs[2]).rgb());

    // The largest distance: NEAR's 40 degrees from its detection, not a
    // computed one; ALONE's great-circle distance is smaller.
    double d_alone;
    geo_distance(olat * D2R, olon * D2R, 20.0 * D2R, -20.0 * D2R, &d_alone, nullptr);
    ASSERT_LT(d_alone / D2R, 40.0);
    EXPECT_DOUBLE_EQ(me->par.max_station_distance, 40.0);
}

// A station whose place is none on the Earth (a null latitude, longitude or
// both; a latitude past a pole) gets neither glyph nor ray, whether a
// detection or an association names it, said once for the map; a ray is
// never drawn to a made-up spot (a null longitude folds onto 81 E). An
// origin whose place is none draws no glyph and no ray at all, and leaves
// the event map where it was.
TEST_F(DrawEvent, NoGlyphNorRayToOrFromAPlaceThatIsNone)
{
    long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    ASSERT_FALSE(o.associations.empty());
    XVAssociation base = o.associations[0];
    XVDetection dbase;
    if (!o.detections.empty()) dbase = o.detections[0];
    memcpy(dbase.record_site, base.record_site, sizeof dbase.record_site);
    dbase.presidual = dbase.sresidual = 0.5;
    struct Station {
        const char *sta;
        double lat, lon;
    } bad[] = {{"NLAT", -999.0, 20.0}, {"NLON", 20.0, -999.0}, {"NBOTH", -999.0, -999.0}, {"POLE", 95.0, 10.0}};
    auto put = [&](char *site, size_t size, const Station &s) {
        editRow("site", site, size, [&](DbCursor c) {
            db_put_values(c, NULL, "sta", s.sta, "lat", s.lat, "lon", s.lon, (char *)NULL);
        });
    };
    o.detections.clear();
    o.associations.clear();
    XVDetection good = dbase;
    put(good.record_site, sizeof good.record_site, {"GOOD", 10.0, 10.0});
    o.detections.push_back(good);
    for (const Station &s : bad) {
        XVDetection d = dbase;
        put(d.record_site, sizeof d.record_site, s);
        o.detections.push_back(d);
        XVAssociation a = base;
        put(a.record_site, sizeof a.record_site, s);
        o.associations.push_back(a);
    }
    takeErrors();
    ReportCapture reports;
    select(e);
    for (int round = 0; round < 2; round++) {
        drawEvent()->makeOriginsGlyphs();
        ZQDrawEvent *de = drawEvent();
        ASSERT_NE(de->par.arrival_glyphs, nullptr);
        std::vector<void *> data = clientData(de->par.arrival_glyphs);
        ASSERT_EQ(data.size(), 1u) << "round " << round;
        EXPECT_EQ(data[0], (void *)&me->store.selected_origin.detections[0]);
        ASSERT_EQ(de->par.paths.size(), 1) << "round " << round;
        const int last = de->par.paths[0]->par.npts - 1;
        EXPECT_NEAR(de->par.paths[0]->par.y[last], 10.0, 1e-6);
        EXPECT_NEAR(de->par.paths[0]->par.x[last], 10.0, 1e-6);
    }
    const std::string said = takeErrors() + reports.take();
    for (const Station &s : bad) {
        const std::string line = std::string("station ") + s.sta + " has no place on the Earth";
        size_t n = 0;
        for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) n++;
        EXPECT_EQ(n, 1u) << s.sta << ": " << said;
    }

    // The origin itself without a place: no glyph drawn, no ray, no
    // centring (the view stays where the last event left it).
    struct Place {
        const char *what;
        double lat, lon;
    } origins[] = {{"null latitude", -999.0, 10.0}, {"null longitude", 10.0, -999.0}, {"both", -999.0, -999.0}};
    me->par.auto_center = 1;
    for (const Place &p : origins) {
        SCOPED_TRACE(p.what);
        XVEvent moved = e;
        editRow("origin", moved.origins[0].record_origin, sizeof moved.origins[0].record_origin,
                [&](DbCursor c) { db_put_values(c, NULL, "lat", p.lat, "lon", p.lon, (char *)NULL); });
        const double lat = event_vp->par.latr, lon = event_vp->par.lonr, range = event_vp->par.range;
        ReportCapture first;
        select(moved);
        drawEvent()->makeOriginsGlyphs();
        ZQDrawEvent *de = drawEvent();
        EXPECT_TRUE(de->par.paths.isEmpty()) << de->par.paths.size();
        EXPECT_EQ(clientData(de->par.arrival_glyphs).size(), 1u) << "the station is drawn";
        render(event_vp);
        ASSERT_NE(de->par.origin_glyphs, nullptr);
        for (ZQGlyph *g : de->par.origin_glyphs->par.glyphs) EXPECT_TRUE(g->par.not_drawn);
        EXPECT_EQ(event_vp->par.latr, lat);
        EXPECT_EQ(event_vp->par.lonr, lon);
        EXPECT_EQ(event_vp->par.range, range);
        const std::string origin_said = takeErrors() + first.take();
        EXPECT_NE(origin_said.find("origin " + std::to_string(o.orid) + " has no place on the Earth"),
                  std::string::npos)
            << origin_said;
        // Said once for the map: not again for the same origin.
        ReportCapture again;
        select(moved);
        drawEvent()->makeOriginsGlyphs();
        EXPECT_EQ((takeErrors() + again.take()).find("has no place"), std::string::npos);
        me->said_places.clear();
    }
}

TEST_F(DrawEvent, GreatCirclePathPoints)
{
    struct Case {
        int n;
        int points;
    } cases[] = {{0, 2}, {-3, 2}, {1, 2}, {100, 101}};
    for (const Case &c : cases) {
        QList<ZQ_XY> *p = ZQDrawEvent::makeGreatCirclePath(10.0, 20.0, -30.0, 60.0, c.n);
        ASSERT_EQ(p->size(), c.points) << c.n;
        EXPECT_NEAR(p->first().y, 10.0, 1e-9);
        EXPECT_NEAR(p->first().x, 20.0, 1e-9);
        EXPECT_NEAR(p->last().y, -30.0, 1e-9);
        EXPECT_NEAR(p->last().x, 60.0, 1e-9);
        delete p;
    }
    // Equal steps along one great circle.
    QList<ZQ_XY> *p = ZQDrawEvent::makeGreatCirclePath(10.0, 20.0, -30.0, 60.0, 100);
    double total, step0, step1, via;
    geo_distance(10 * D2R, 20 * D2R, -30 * D2R, 60 * D2R, &total, nullptr);
    geo_distance(p->at(0).y * D2R, p->at(0).x * D2R, p->at(1).y * D2R, p->at(1).x * D2R, &step0, nullptr);
    geo_distance(p->at(50).y * D2R, p->at(50).x * D2R, p->at(51).y * D2R, p->at(51).x * D2R, &step1, nullptr);
    geo_distance(10 * D2R, 20 * D2R, p->at(50).y * D2R, p->at(50).x * D2R, &via, nullptr);
    EXPECT_NEAR(step0, total / 100, 1e-9);
    EXPECT_NEAR(step1, total / 100, 1e-9);
    EXPECT_NEAR(via, total / 2, 1e-9);
    delete p;
}

TEST_F(DrawEvent, AutoCentringZoomsToTheFarthestStation)
{
    struct Case {
        double distance;
        double range;
    } cases[] = {{0.3, 2.0}, {1.0, 2.0}, {12.5, 25.0}, {90.0, 180.0}, {120.0, 180.0}};
    me->par.auto_center = 1;
    me->par.origins_center_lat = 12.0;
    me->par.origins_center_lon = -33.0;
    for (const Case &c : cases) {
        me->par.max_station_distance = c.distance;
        drawEvent()->refreshOrigins();
        EXPECT_DOUBLE_EQ(event_vp->par.range, c.range) << c.distance;
        EXPECT_NEAR(event_vp->par.lonr, -33.0, 1e-3);
        EXPECT_NEAR(event_vp->par.latr, 12.0, 1e-3);
    }
    // Without auto-centring the view stays.
    me->par.auto_center = 0;
    me->par.max_station_distance = 30.0;
    me->par.origins_center_lon = 50.0;
    drawEvent()->refreshOrigins();
    EXPECT_DOUBLE_EQ(event_vp->par.range, 180.0);
    EXPECT_NEAR(event_vp->par.lonr, -33.0, 1e-3);
}

TEST_F(DrawEvent, EventWindowSitsBesideTheOriginsMap)
{
    struct Case {
        int width, height;
        QRect start;
        QRect event, origins;
    } cases[] = {
        {1000, 600, QRect(0, 0, 300, 200), QRect(400, 0, 600, 600), QRect(0, 0, 400, 600)},
        {20, 600, QRect(0, 0, 300, 200), QRect(8, 0, 12, 600), QRect(0, 0, 0, 600)},
        {700, 500, QRect(0, 0, 700, 500), QRect(0, 0, 700, 500), QRect(5, 6, 70, 80)},
    };
    for (const Case &c : cases) {
        holder->resize(c.width, c.height);
        event_vp->setGeometry(c.start);
        origins_vp->setGeometry(5, 6, 70, 80);
        drawEvent()->showEventWindow(1);
        EXPECT_EQ(event_vp->geometry(), c.event) << c.width;
        EXPECT_EQ(origins_vp->geometry(), c.origins) << c.width;
    }
}

TEST_F(DrawEvent, StationPopupTextsAreExact)
{
    long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    XVEvent e = expanded(evid);
    XVOrigin &o = e.origins[0];
    ASSERT_FALSE(o.associations.empty());
    XVAssociation a = o.associations[0];
    double t0 = 1600000000.0;
    editRow("assoc", a.record_assoc, sizeof a.record_assoc, [&](DbCursor c) {
        db_put_values(c, NULL, "arid", 4711L, "sta", "ABC", "phase", "Pn", "delta", 12.3456, "timeres", -0.25,
                      "timedef", "d", "lddate", t0 + 75.5, (char *)NULL);
    });
    editRow("arrival", a.record_arrival, sizeof a.record_arrival,
            [&](DbCursor c) { db_put_values(c, NULL, "time", t0, (char *)NULL); });
    editRow("site", a.record_site, sizeof a.record_site,
            [&](DbCursor c) { db_put_values(c, NULL, "sta", "ABC", "staname", "Alpha Bravo", (char *)NULL); });
    EXPECT_EQ(drawEvent()->makePopupText(&a).toStdString(),
              "sta      = ABC\n"
              "staname  = Alpha Bravo\n"
              "arid     = 4711\n"
              "phase    = Pn\n"
              "delta    = 12.346\n"
              "timeres  = -0.250\n"
              "timedef  = d\n"
              "latency  = 00:01:15.500");

    XVDetection d;
    if (!o.detections.empty()) d = o.detections[0];
    memcpy(d.record_site, a.record_site, sizeof d.record_site);
    if (d.record_detection[0] == '\0') {
        DbCursor c;
        client()->getDbCursor("detection", "", &c);
        db_get_record(c, d.record_detection, sizeof d.record_detection);
    }
    editRow("detection", d.record_detection, sizeof d.record_detection,
            [&](DbCursor c) { db_put_values(c, NULL, "time", t0, "state", "ON", (char *)NULL); });
    d.delta = 3.14159;
    d.presidual = -2.0;
    d.sresidual = 0.5;
    d.lddate_detection = t0 + 3725.125;
    EXPECT_EQ(drawEvent()->makePopupText(&d).toStdString(),
              "sta      = ABC\n"
              "staname  = Alpha Bravo\n"
              "phase    = ON\n"
              "delta    = 3.142\n"
              "presid   = -2.000\n"
              "sresid   = 0.500\n"
              "latency  = 01:02:05.125");

    EXPECT_TRUE(drawEvent()->makePopupText((XVAssociation *)nullptr).isEmpty());
    EXPECT_TRUE(drawEvent()->makePopupText((XVDetection *)nullptr).isEmpty());

    // Switched off, the pop-up is left as it was.
    ZQTextPopup *popup = drawEvent()->par.popup;
    popup->setText("before");
    me->par.popup_event_arrival = 0;
    EXPECT_EQ(drawEvent()->showPopup(&a), 0);
    EXPECT_EQ(popup->par.text, QString("before"));
    me->par.popup_event_detection = 0;
    EXPECT_EQ(drawEvent()->showPopup(&d), 0);
    me->par.popup_event_arrival = 1;
    EXPECT_EQ(drawEvent()->showPopup(&a), 1);
    EXPECT_TRUE(popup->par.text.startsWith("sta      = ABC\n"));
    EXPECT_EQ(popup->visible, 1);
}

// Pointing at a station glyph shows its pop-up on a light shade of the
// glyph's colour; leaving it hides the pop-up.
TEST_F(DrawEvent, PointingAtAStationShowsItsPopup)
{
    long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    select(expanded(evid));
    drawEvent()->makeOriginsGlyphs();
    ZQDrawEvent *de = drawEvent();
    ASSERT_NE(de->par.arrival_glyphs, nullptr);
    render(event_vp);
    const ZqViewport &V = event_vp->par;
    ZQGlyph *target = nullptr;
    QPoint at;
    for (ZQGlyph *g : de->par.arrival_glyphs->par.glyphs) {
        if (g->par.client_kind != 2) continue;
        double px, py;
        event_vp->getPcoords(g->par.x, g->par.y, &px, &py, 0, 0);
        if (px < V.mleft + 20 || px > V.display_width - V.mright - 20 || py < V.mtop + 20 ||
            py > V.display_height - V.mbottom - 20)
            continue;
        // Alone under the pointer.
        bool alone = true;
        for (ZQGlyph *h : de->par.arrival_glyphs->par.glyphs) {
            double hx, hy;
            event_vp->getPcoords(h->par.x, h->par.y, &hx, &hy, 0, 0);
            if (h != g && fabs(hx - px) < 14 && fabs(hy - py) < 14) alone = false;
        }
        if (!alone) continue;
        target = g;
        at = QPoint((int)lround(g->par.pixel_x), (int)lround(g->par.pixel_y));
        break;
    }
    ASSERT_NE(target, nullptr) << "no association glyph alone in view";

    // Script callbacks see the glyph first, with kind 2.
    static std::vector<int> seen;
    seen.clear();
    ZqGlyphMapeventsCallback cb;
    cb.callback = [](ZQGlyph *, ZQEvent *ev, int kind, int, void *) { seen.push_back(ev->kind * 10 + kind); };
    me->par.glyph_callbacks.append(cb);

    ZQTextPopup *popup = de->par.popup;
    popup->hideItem();
    move(event_vp, at, Qt::NoButton);
    EXPECT_EQ(popup->visible, 1);
    EXPECT_EQ(popup->par.text, de->makePopupText((XVAssociation *)target->par.client_data));
    QColor shade = glyphColour(target);
    qreal h, s, l, alpha;
    shade.getHslF(&h, &s, &l, &alpha);
    shade.setHslF(h < 0 ? 0 : h, s, 0.9, alpha);
    EXPECT_EQ(popup->par.color_background.color.rgba(), shade.rgba());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 6 * 10 + 2);

    move(event_vp, QPoint(V.mleft + 2, V.mtop + 2), Qt::NoButton);
    EXPECT_EQ(popup->visible, 0);
    EXPECT_EQ(seen.back(), 7 * 10 + 2);
}

// Showing an event through the map of events builds both maps from the
// cache, lays them out side by side, centres the event map on the selected
// origin and shows that origin's pop-up on the origins map.
TEST_F(DrawEvent, ShowingAnEventFillsBothMaps)
{
    long evid = evidWithOrigins(2);
    ASSERT_GE(evid, 0);
    event_vp->setGeometry(0, 0, 300, 300);
    me->showEvid(evid);
    ASSERT_EQ(me->par.selected_evid, evid);
    ZQDrawEvent *de = drawEvent();
    ZQDrawOrigins *dor = drawOrigins();
    ASSERT_NE(de->par.origin_glyphs, nullptr);
    EXPECT_EQ(de->par.origin_glyphs->par.glyphs.size(), 2);
    ASSERT_NE(dor->par.glyphs, nullptr);
    EXPECT_EQ(dor->par.glyphs->par.glyphs.size(), 2);
    EXPECT_EQ(event_vp->geometry(), QRect(400, 0, 600, 600));
    EXPECT_EQ(origins_vp->geometry(), QRect(0, 0, 400, 600));

    double lat = 0, lon = 0;
    DbCursor dborigin;
    client()->getDbCursor(&me->store.selected_origin, &dborigin, nullptr);
    db_get_values(dborigin, NULL, "lat", &lat, "lon", &lon, (char *)NULL);
    EXPECT_NEAR(event_vp->par.latr, lat, 1e-3);
    EXPECT_NEAR(event_vp->par.lonr, lon, 1e-3);
    double d = std::min(90.0, std::max(1.0, me->par.max_station_distance));
    EXPECT_NEAR(event_vp->par.range, 2.0 * d, 1e-6);  // the range travels as "%lf" text
    EXPECT_GT(me->par.max_station_distance, 1.0);

    // The stations of the selected origin: one path per station with a
    // position, whichever records it came from.
    std::set<std::string> named;
    for (XVAssociation &a : me->store.selected_origin.associations) {
        DbCursor dbsite;
        client()->getDbCursor(&a, nullptr, nullptr, &dbsite);
        char sta[16] = "";
        db_get_values(dbsite, NULL, "sta", sta, (char *)NULL);
        named.insert(sta);
    }
    EXPECT_GE(de->par.paths.size(), (int)named.size());
    EXPECT_EQ(dor->par.popup->visible, 1);
    QString last = dor->par.popup->par.text.section('\n', -1);
    QString orid = QString::number(me->store.selected_origin.orid);
    EXPECT_TRUE(last == "orid     = " + orid || last == "orid     = " + orid + " (preferred)") << last.toStdString();
}

// A path's colour is its own copy: redefining the glyph colour it was
// taken from (which frees that colour) leaves the built paths drawable in
// the colour they were made with, until the next rebuild takes the new one.
TEST_F(DrawEvent, PathColourOutlivesARedefinedGlyphColour)
{
    long evid = evidWithOrigins(1);
    ASSERT_GE(evid, 0);
    select(expanded(evid));
    drawEvent()->makeOriginsGlyphs();
    ZQDrawEvent *de = drawEvent();
    ZQPolyline *defining = nullptr;
    for (ZQPolyline *p : de->par.paths)
        if (pathColour(p).rgb() == QColor("magenta").rgb()) defining = p;
    ASSERT_NE(defining, nullptr) << "no path of a defining association";
    ASSERT_EQ(me->configure("glyphs_gcitem_definition", "fill_color:arrivals_def constant green", (char *)NULL), 0)
        << takeErrors();
    render(event_vp);
    EXPECT_EQ(pathColour(defining).rgb(), QColor("magenta").rgb());
    int green = 0;
    drawEvent()->makeArrivalsGlyphs();
    for (ZQPolyline *p : de->par.paths)
        if (pathColour(p).rgb() == QColor("green").rgb()) green++;
    EXPECT_GT(green, 0);
    render(event_vp);
}

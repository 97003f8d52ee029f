/*
 * Builds and manages the selected-event display of a map of events: one glyph per origin of the
 * selected event, station glyphs for the selected origin's detections and associations,
 * great-circle paths from the origin to each station, and a text pop-up for the station under the
 * pointer. makeOriginsGlyphs is the entry point: it clears everything, draws the origins, then
 * calls makeArrivalsGlyphs, refreshOrigins and the origins map's makeGlyphs in that order. All
 * data is read through the ZQMapevents object's stored copies and the XVClient's database cursors,
 * and glyphs keep raw pointers into those copies as client data. The static glyph callbacks
 * forward events to the map of events' registered callbacks first and then react to presses,
 * enters and leaves, checking that the glyph still exists because those callbacks may rebuild the
 * display.
 */
#include "ZQDrawEvent.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>

#include <QColor>
#include <QMap>
#include <QWidget>

#include "XV.h"
#include "XVPlace.h"
#include "ZQDrawEvents.h"
#include "ZQDrawOrigins.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQScriptCall.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "ZQ_CNumbers.h"
#include "ZQ_InProcessAddress.h"
#include "basekit.h"
#include "geodesy.h"
#include "tabdb.h"

namespace {

// Degrees to radians (pi / 180); geo_distance and geo_offset_point work in radians.
const double D2R = 0.017453292519943295;
// Radians to degrees (180 / pi), used to turn geodesy results back into map degrees.
const double R2D = 57.29577951308232;

// The map of events' members this display works from, in one place.
XVClient *client_of(ZQMapevents *m) { return m->par.client; }
// Reference into the map of events' store; assigning to it, as makeOriginsGlyphs does for the
// preferred origin, changes the stored copy itself.
XVEvent &selected_event(ZQMapevents *m) { return m->store.selected_event; }
XVOrigin &selected_origin(ZQMapevents *m) { return m->store.selected_origin; }
XVOrigin &preferred_origin(ZQMapevents *m) { return m->store.preferred_origin; }

// 0 when the map of events has no events drawer, so callbacks still get a defined mode.
int display_mode(ZQMapevents *m) { return m->par.draw_events != nullptr ? m->par.draw_events->par.display_mode : 0; }

// Every registered glyph callback of the map of events, in order. A copy
// of the list is walked: a callback may register another.
void walk_glyph_callbacks(ZQMapevents *m, ZQGlyph *glyph, ZQEvent *event, int kind)
{
    // When ZQScriptCall::refused() holds, no registered callback runs at all.
    if (ZQScriptCall::refused()) return;
    // Copied by value so that a callback adding or removing entries cannot disturb this walk.
    QList<ZqGlyphMapeventsCallback> list = m->par.glyph_callbacks;
    int mode = display_mode(m);
    // Kept alive for the whole loop, so every callback runs while it exists.
    ZQScriptCall call;
    for (const ZqGlyphMapeventsCallback &cb : list)
        if (cb.callback) cb.callback(glyph, event, kind, mode, cb.user_data);
}

// One pop-up line: formatted into a bounded buffer and appended.
void append_line(QString &text, const char *format, ...)
{
    // Each formatted line is limited to this 512-byte buffer before it is appended.
    char line[512];
    va_list args;
    va_start(args, format);
    ZQ_vsnprintf_c(line, sizeof line, format, args);
    va_end(args);
    text += QString::fromLocal8Bit(line);
}

// A time difference as hours, minutes, seconds and milliseconds.
QByteArray interval_text(double seconds)
{
    // time_to_text returns an allocated string that is freed here; a null result gives an empty
    // array.
    char *t = time_to_text(seconds, "%H:%M:%S.%s");
    QByteArray b(t != nullptr ? t : "");
    free(t);
    return b;
}

// A null viewport is ignored, so callers may pass getViewportParent() without checking it.
void repaint(ZQViewport *vp)
{
    if (vp != nullptr) vp->update();
}

// The style of a station's path: the colour the glyph is filled with as
// the pen colour, the glyph's opacity and the common path width. The pen
// colour gets a record of its own holding a copy of the colour, so the
// path never depends on the lifetime of the glyph definition it came from.
QList<ZqGraphicsContextItem> path_style(ZQGlyph *glyph, ZqGraphicsContextItem *width)
{
    QList<ZqGraphicsContextItem> style;
    // Reads the fill colour of the glyph's first graphics-context entry (index 0); without one the
    // path gets no pen colour.
    ZqGraphicsContextItem fill = glyph->getGraphicsContextItem(0, ZQ_GC_FILL_COLOR);
    if (fill.params != nullptr) {
        void *value = nullptr;
        ZQGraphicsContext::getColor(&fill, &value);
        ZqGraphicsContextItemParams *p = new ZqGraphicsContextItemParams();
        p->type = ZQ_GC_PEN_COLOR;
        p->name = fill.params->name;
        // The colour is copied into a new QColor; when getColor yields nothing the pen record
        // holds null.
        p->value.pointer = value != nullptr ? new QColor(*(QColor *)value) : nullptr;
        ZqGraphicsContextItem pen;
        pen.setParams(p);
        style.append(pen);
    }
    ZqGraphicsContextItem opacity = glyph->getGraphicsContextItem(0, ZQ_GC_OPACITY);
    if (opacity.params != nullptr) style.append(opacity);
    // The shared width item is appended by value, so all paths carry the same width setting.
    if (width != nullptr) style.append(*width);
    return style;
}

// What the maps leave out of an origin without a place, and of a station of
// the event map without one.
const char *const origin_left =
    "its glyph, error ellipse and rays are not drawn, and no map is centred on it";
const char *const origins_left =
    "their glyphs, error ellipses and rays are not drawn, and no map is centred on them";
const char *const station_left = "neither it nor a ray to it is drawn";
const char *const stations_left = "neither they nor rays to them are drawn";

// Latitude and longitude of a station as its site row gives them; false
// for a station without a usable position: no site row for the day of its
// row (`row`, an arrival or detection, names it), none read, or a place
// that is none on the Earth. The first and last are said once.
bool station_position(DbCursor site, bool sited, DbCursor row, char *sta, size_t sta_size, double *lat,
                      double *lon, double *elev, ZQ_PlaceSaying &saying)
{
    // A site row is read only when `sited` is true; otherwise only the station and time of the
    // arrival or detection row are read, for the message.
    char buf[64] = "";
    double time = 0.0;
    if (!sited) {
        db_get_values(row, NULL, "sta", buf, "time", &time, (char *)NULL);
        // snprintf truncates the station name to sta_size, and the result is always
        // NUL-terminated.
        snprintf(sta, sta_size, "%s", buf);
        saying.noSite(buf, time);
        return false;
    }
    long ondate = -1;
    db_get_values(site, NULL, "sta", buf, "lat", lat, "lon", lon, "elev", elev, (char *)NULL);
    // Which epoch and day, for what is remembered of a station left out.
    db_get_values(site, NULL, "ondate", &ondate, (char *)NULL);
    db_get_values(row, NULL, "time", &time, (char *)NULL);
    snprintf(sta, sta_size, "%s", buf);
    // A site at exactly 0,0 counts as never read: it returns false without going through `saying`,
    // so nothing is reported for it.
    if (*lat == 0.0 && *lon == 0.0) return false;
    return saying.station(buf, time, ondate, *lat, *lon);
}

}  // namespace

// Runs after ZQDrawEvent's own destructor body; both owned items are destroyed only if the
// viewport has not already done so.
ZqDrawEvent::~ZqDrawEvent()
{
    // The pop-up is destroyed through destroyAs<ZQTextPopup> rather than a plain delete.
    if (popup != nullptr && ZQViewportItem::isAlive(popup)) ZQViewportItem::destroyAs<ZQTextPopup>(popup);
    popup = nullptr;
    if (map != nullptr && ZQViewportItem::isAlive(map)) delete map;
    map = nullptr;
}

// Creates the map and the pop-up; the glyph containers and paths are built later, by
// makeOriginsGlyphs.
ZQDrawEvent::ZQDrawEvent(ZQViewport *viewport, ZQMapevents *mapevents, QString map_name, QString layer_name,
                         int navigator, int axes)
    : ZQViewportItem(viewport, nullptr, "ZQDrawEvent", 1), ZQConfigure()
{
    par.mapevents = mapevents;
    par.layer_name = layer_name;
    // Only a thrown const char* is caught and replaced by this constructor's own text; any other
    // exception passes through unchanged.
    try {
        par.map = new ZQMap(viewport, navigator, axes, &map_name);
    } catch (const char *) {
        throw "ZQDrawEvent::ZQDrawEvent: new ZQMap() error.";
    }
    par.popup = new ZQTextPopup(viewport);
    // Justified "nw" so that the pop-up text hangs from its anchor point.
    par.popup->setJustification("nw");
}

ZQDrawEvent::~ZQDrawEvent()
{
    // Deletes the glyph containers and paths first; the pop-up and map go later, in the par
    // member's destructor.
    clear();
    // The map must not keep a pointer to a drawer that went. (A viewport
    // that goes on its own leaves its drawer in place, holding no viewport;
    // the map's pointer to that viewport clears itself.)
    ZQMapevents *m = par.mapevents;
    // The map of events is checked to be alive and to still point at this drawer, so that a newer
    // drawer it holds is not detached.
    if (m != nullptr && ZQViewportItem::isAlive(m) && m->par.draw_event == this) {
        m->par.draw_event = nullptr;
        m->par.event_viewport = nullptr;
    }
}

void ZQDrawEvent::setVisibility()
{
}

int ZQDrawEvent::drawViewportItem(QPainter *)
{
    ZQViewport *vp = getViewportParent();
    // Moving the pop-up to the top on every draw keeps it above glyph containers and paths created
    // after it.
    if (par.popup != nullptr && vp != nullptr) vp->moveItemToTop(par.popup);
    return 1;
}

void ZQDrawEvent::makeOriginsGlyphs()
{
    ZQMapevents *m = par.mapevents;
    // Also over the arrivals and the origins map made from here.
    ZQMapevents::UncodableGathering uncodable(m);
    clearOrigins();
    clearArrivals();
    if (m->par.draw_origins != nullptr) m->par.draw_origins->clear();
    // A negative evid means no event is selected: the cleared display is refreshed, which also
    // hides the origins map's pop-up.
    if (m->par.selected_evid < 0) {
        refreshOrigins();
        return;
    }
    ZQViewport *vp = getViewportParent();
    XVClient *client = client_of(m);
    // Without a client nothing can be read; the viewport is still marked stale and repainted, so
    // the glyphs just cleared disappear.
    if (client == nullptr || vp == nullptr) {
        if (vp != nullptr) {
            vp->setStale();
            vp->update();
        }
        return;
    }

    // A new container on every call; the previous one was deleted by clearOrigins above.
    par.origin_glyphs = new ZQGlyphs(vp, m->par.glyphs_gc);
    if (!par.layer_name.isEmpty()) par.origin_glyphs->setLayer(par.layer_name);
    par.origin_glyphs->setInteractionMode(ZQ_GLYPHS_MODE_NONE);
    par.origin_glyphs->setGlyphCallback(origins_glyphs_callback, this);

    XVEvent &event = selected_event(m);
    XVOrigin *pref = XVClient::getPreferredOrigin(&event);
    // The preferred origin is copied into the store, or reset to a default origin when there is
    // none; origin glyphs point into this copy.
    preferred_origin(m) = pref != nullptr ? *pref : XVOrigin();
    XVOrigin &preferred = preferred_origin(m);

    // The preferred origin is drawn once, last, so that it lies on top.
    // The map is centred on it, or, when it has no place, on the first
    // origin that has one; on none when none has.
    ZQ_PlaceSaying saying(&m->said_places, origin_left, origins_left);
    double lat = 0.0, lon = 0.0, centre_lat = NAN, centre_lon = NAN;
    long n = (long)event.origins.size();
    // The loop runs n + 1 times: indices 0 to n-1 visit the event's origins, and the last pass
    // draws the preferred copy.
    for (long i = 0; i <= n; i++) {
        XVOrigin *origin = i < n ? &event.origins[i] : &preferred;
        // The preferred origin is skipped inside the list, so it is drawn exactly once, on the
        // last pass.
        if (i < n && origin->orid == preferred.orid) continue;
        DbCursor dborigin;
        client->getDbCursor(origin, &dborigin, nullptr);
        db_get_values(dborigin, NULL, "lat", &lat, "lon", &lon, (char *)NULL);
        ZQGlyph *glyph = new ZQGlyph(vp, par.origin_glyphs);
        // Every origin starts at 0.4 opacity; only the preferred one is raised to 1.0 below.
        glyph->par.opacity = 0.4;
        glyph->setClientData(origin, 0);
        // Drawn nowhere when the place is none (see ZQGlyph::placeGlyph).
        const bool placed = saying.origin(origin->orid, lat, lon);
        // An unplaced origin gets a NaN latitude, so its glyph is never placed.
        glyph->setPosition(lon, placed ? lat : NAN);
        // Centre choice. Example: origins A (placed), B (not placed) and preferred P (placed) give
        // the centre A after the first pass and P after the last. If P is not placed, A stays the
        // centre; if none is placed, the centre stays NaN.
        if (placed && (origin == &preferred || std::isnan(centre_lat))) {
            centre_lat = lat;
            centre_lon = lon;
        }
        if (origin->orid == preferred.orid) {
            glyph->par.opacity = 1.0;
            par.origin_glyphs->par.selected = glyph->getIndex();
        }
        // names[0] is the plain glyph name and names[1] the beach-ball name; the preferred origin
        // uses its own pair.
        const QString *names = origin == &preferred ? m->par.origins_pref_gc_names : m->par.origins_gc_names;
        XVMoment *moment = XVClient::getPreferredMoment(origin);
        // An empty beach-ball name means no beach balls are drawn.
        if (moment != nullptr && !names[1].isEmpty()) {
            DbCursor dbmt;
            client->getDbCursor(moment, &dbmt);
            double tmpp = 0.0, tmrp = 0.0, tmrr = 0.0, tmrt = 0.0, tmtp = 0.0, tmtt = 0.0;
            db_get_values(dbmt, NULL, "tmpp", &tmpp, "tmrp", &tmrp, "tmrr", &tmrr, "tmrt", &tmrt, "tmtp", &tmtp,
                          "tmtt", &tmtt, (char *)NULL);
            // The six tensor components go to the glyph in the order pp, tt, rr, tp, rp, rt, with
            // tp and rp negated.
            double mt[6] = {tmpp, tmtt, tmrr, -tmtp, -tmrp, tmrt};
            glyph->setGlyph(names[1], mt);
        } else {
            glyph->setGlyph(names[0], (double *)nullptr);
        }
    }
    // NaN here makes refreshOrigins leave the view as it is.
    m->par.origins_center_lat = centre_lat;
    m->par.origins_center_lon = centre_lon;
    saying.say();

    // Stations come after the origins so their glyph container exists when the paths and
    // containers are stacked.
    makeArrivalsGlyphs();
    refreshOrigins();
    if (m->par.draw_origins != nullptr) m->par.draw_origins->makeGlyphs();
}

void ZQDrawEvent::makeArrivalsGlyphs()
{
    ZQMapevents *m = par.mapevents;
    ZQMapevents::UncodableGathering uncodable(m);
    clearArrivals();
    ZQViewport *vp = getViewportParent();
    XVClient *client = client_of(m);
    // Without a client or viewport no station container exists, and refreshArrivals does nothing.
    if (client == nullptr || vp == nullptr) return;

    XVOrigin &origin = selected_origin(m);
    double olat = 0.0, olon = 0.0;
    DbCursor dborigin;
    client->getDbCursor(&origin, &dborigin, nullptr);
    db_get_values(dborigin, NULL, "lat", &olat, "lon", &olon, (char *)NULL);
    // No ray leaves an origin whose place is none: the stations are drawn
    // without them.
    ZQ_PlaceSaying origin_saying(&m->said_places, origin_left, origins_left);
    // When the origin has no place, stations are still drawn but no paths; that is reported
    // through the origins' set of said places.
    const bool rays = origin_saying.origin(origin.orid, olat, olon);
    origin_saying.say();
    // Stations are reported through a separate set of said places (said_event_places).
    ZQ_PlaceSaying saying(&m->said_event_places, station_left, stations_left);

    par.arrival_glyphs = new ZQGlyphs(vp, m->par.glyphs_gc);
    par.arrival_glyphs->setInteractionMode(ZQ_GLYPHS_MODE_SHOW_FLAT);
    if (!par.layer_name.isEmpty()) par.arrival_glyphs->setLayer(par.layer_name);
    par.arrival_glyphs->setGlyphCallback(arrivals_glyphs_callback, this);

    // One line-width item, 2.0, is set once under this name and shared by every path.
    ZqGraphicsContextItem *width = m->par.glyphs_gc->setGcItem("mapevents_paths:paths", ZQ_GC_LINE_WIDTH, 2.0, 0);
    double largest = 0.0;
    QMap<QString, ZqStation> stations;

    for (XVDetection &detection : origin.detections) {
        DbCursor dbdetection, dbsite;
        client->getDbCursor(&detection, &dbdetection, &dbsite);
        char sta[64];
        double lat = 0.0, lon = 0.0, elev = 0.0;
        // A detection without a site record (recno_site < 0) is reported and skipped; so is one
        // whose site has no usable position.
        if (!station_position(dbsite, detection.recno_site >= 0, dbdetection, sta, sizeof sta, &lat, &lon, &elev,
                              saying))
            continue;
        ZQGlyph *glyph = new ZQGlyph(vp, par.arrival_glyphs);
        // The kind tags the client data: 3 for a detection, 2 for an association, 0 for an origin;
        // arrivals_glyphs_callback chooses the pop-up by it.
        glyph->setClientData(&detection, 3);
        glyph->setPosition(lon, lat);
        // A detection whose lddate is not earlier than the origin's gets the "_late" glyph.
        glyph->setGlyph(QString(origin.lddate_origin > detection.lddate_detection ? "arrivals_detections"
                                                                                   : "arrivals_detections_late"),
                        (double *)nullptr);
        // A detection that fits neither phase is shown without a path.
        if (fabs(detection.presidual) > 10.0 && fabs(detection.sresidual) > 10.0) continue;
        QString name = QString::fromLocal8Bit(sta);
        QList<ZqGraphicsContextItem> style = path_style(glyph, width);
        // Stations are keyed by name: the first detection of a station fixes its position and
        // distance.
        if (!stations.contains(name)) {
            ZqStation s;
            s.lat = lat;
            s.lon = lon;
            s.elev = elev;
            // For a detection the distance is taken from the detection record; associations
            // compute it from the geometry.
            s.distance = detection.delta;
            s.sta = name;
            s.gc = style;
            stations.insert(name, s);
            if (s.distance > largest) largest = s.distance;
        }
    }

    for (XVAssociation &association : origin.associations) {
        DbCursor dbassoc, dbarrival, dbsite;
        client->getDbCursor(&association, &dbassoc, &dbarrival, &dbsite);
        // An association without its arrival row has no time to find its
        // station's site row by: left out, named by the station and arid
        // the association holds.
        if (association.recno_arrival < 0) {
            char asta[64] = "";
            long arid = -1;
            db_get_values(dbassoc, NULL, "sta", asta, "arid", &arid, (char *)NULL);
            saying.noArrival(asta, arid);
            continue;
        }
        // The arid is passed on only when `saying` remembers arrivals.
        if (saying.arrivalsRemembered()) {
            long arid = -1;
            db_get_values(dbassoc, NULL, "arid", &arid, (char *)NULL);
            saying.arrival(arid);
        }
        char sta[64];
        double lat = 0.0, lon = 0.0, elev = 0.0;
        if (!station_position(dbsite, association.recno_site >= 0, dbarrival, sta, sizeof sta, &lat, &lon, &elev,
                              saying))
            continue;
        ZQGlyph *glyph = new ZQGlyph(vp, par.arrival_glyphs);
        glyph->setClientData(&association, 2);
        glyph->setPosition(lon, lat);
        // Defining and non-defining associations use different glyph names.
        glyph->setGlyph(QString(association.defining ? "arrivals_def" : "arrivals_ndef"), (double *)nullptr);
        QString name = QString::fromLocal8Bit(sta);
        QList<ZqGraphicsContextItem> style = path_style(glyph, width);
        auto known = stations.find(name);
        if (known == stations.end()) {
            double distance = 0.0;
            // Positions are converted to radians; the resulting distance is turned back into
            // degrees for the zoom range.
            geo_distance(olat * D2R, olon * D2R, lat * D2R, lon * D2R, &distance, nullptr);
            ZqStation s;
            s.lat = lat;
            s.lon = lon;
            s.elev = elev;
            s.distance = distance * R2D;
            s.sta = name;
            s.gc = style;
            stations.insert(name, s);
            if (s.distance > largest) largest = s.distance;
        } else {
            // The last association of a station colours its path.
            known->gc = style;
            // Folds an already known station's distance into the largest; a name seen first from a
            // detection was already counted then.
            if (known->distance > largest) largest = known->distance;
        }
    }
    // Set even when no paths are drawn; refreshOrigins uses it for the zoom range.
    m->par.max_station_distance = largest;

    for (const ZqStation &s : stations) {
        // With no rays, not a single path is made, so par.paths stays empty.
        if (!rays) break;
        // 100 segments, so 101 points per path.
        QList<ZQ_XY> *points = makeGreatCirclePath(olat, olon, s.lat, s.lon, 100);
        ZQPolyline *path = new ZQPolyline(vp);
        {
            // The list is handed to the polyline as an in-process address text; the block limits
            // `address` to the configure call, and the list is deleted right after it.
            ZQ_InProcessAddress address(points);
            path->configure("qlist", address.text(), (char *)NULL);
        }
        delete points;
        path->setGc(s.gc);
        // Paths go on the "origins" layer, not on layer_name.
        path->setLayer("origins");
        path->setItemStale();
        par.paths.append(path);
    }
    // Paths under the origins, origins under the stations.
    if (!par.paths.isEmpty() && par.origin_glyphs != nullptr) {
        // Stacking order: the paths, then the origin glyphs, then the station glyphs on top; this
        // only happens when paths exist.
        vp->moveItemAfter(par.origin_glyphs, par.paths.last());
        vp->moveItemAfter(par.arrival_glyphs, par.origin_glyphs);
    }
    refreshArrivals();
}

QList<ZQ_XY> *ZQDrawEvent::makeGreatCirclePath(double lat1, double lon1, double lat2, double lon2, int n)
{
    // n is clamped to at least 1 so the division below never uses zero.
    if (n < 1) n = 1;
    lat1 *= D2R;
    lon1 *= D2R;
    lat2 *= D2R;
    lon2 *= D2R;
    double distance = 0.0, azimuth = 0.0;
    geo_distance(lat1, lon1, lat2, lon2, &distance, &azimuth);
    QList<ZQ_XY> *points = new QList<ZQ_XY>();
    // Always n + 1 points: the start at i = 0 and the end at i = n.
    points->reserve(n + 1);
    for (int i = 0; i <= n; i++) {
        double lat = 0.0, lon = 0.0;
        // Each point lies i/n of the way along the azimuth. Example: a distance of 0.5 rad with n
        // = 100 puts point 50 at 0.25 rad from the start.
        geo_offset_point(lat1, lon1, i * distance / n, azimuth, &lat, &lon);
        ZQ_XY p;
        p.x = lon * R2D;
        p.y = lat * R2D;
        points->append(p);
    }
    return points;
}

void ZQDrawEvent::refreshOrigins()
{
    ZQMapevents *m = par.mapevents;
    ZQViewport *vp = getViewportParent();
    if (par.origin_glyphs != nullptr) par.origin_glyphs->setItemStale();
    // An origin without a place moves the view neither way (nor zooms it
    // about wherever it was).
    if (m->par.auto_center && vp != nullptr && xv_on_earth(m->par.origins_center_lat, m->par.origins_center_lon)) {
        ZQMapevents::centreOn(vp, m->par.origins_center_lon, m->par.origins_center_lat);
        double range = m->par.max_station_distance;
        // The range is clamped to [1, 90] degrees and then doubled. Example: a farthest station at
        // 30 degrees sets range 60; at 0.5 degrees, 2; at 120 degrees, 180.
        if (range < 1.0) range = 1.0;
        if (range > 90.0) range = 90.0;
        char text[64];
        ZQ_snprintf_c(text, sizeof text, "%lf", 2.0 * range);
        vp->configure("range", text, (char *)NULL);
        vp->setStale();
    }
    // The origins map's pop-up is hidden when there is no origin glyph or no selected event.
    if ((par.origin_glyphs == nullptr || par.origin_glyphs->par.glyphs.size() < 1 || m->par.selected_evid < 0) &&
        m->par.draw_origins != nullptr)
        m->par.draw_origins->hidePopup();
    repaint(vp);
}

void ZQDrawEvent::refreshArrivals()
{
    if (par.arrival_glyphs == nullptr) return;
    par.arrival_glyphs->setItemStale();
    repaint(getViewportParent());
}

void ZQDrawEvent::clearOrigins()
{
    // isAlive guards against a container the viewport has already destroyed; the pointer is
    // cleared in either case.
    if (par.origin_glyphs != nullptr && ZQViewportItem::isAlive(par.origin_glyphs)) delete par.origin_glyphs;
    par.origin_glyphs = nullptr;
}

void ZQDrawEvent::clearArrivals()
{
    if (par.arrival_glyphs != nullptr && ZQViewportItem::isAlive(par.arrival_glyphs)) delete par.arrival_glyphs;
    par.arrival_glyphs = nullptr;
    // Each path is deleted only if it is still alive, and then the list is emptied.
    for (ZQPolyline *path : par.paths)
        if (ZQViewportItem::isAlive(path)) delete path;
    par.paths.clear();
}

void ZQDrawEvent::clear()
{
    clearOrigins();
    clearArrivals();
}

void ZQDrawEvent::showOrigins()
{
    // Both show and hide do nothing without a container, so they are safe to call before
    // makeOriginsGlyphs.
    if (par.origin_glyphs == nullptr) return;
    par.origin_glyphs->showItem();
    par.origin_glyphs->processItem();
}

void ZQDrawEvent::showArrivals()
{
    if (par.arrival_glyphs != nullptr) {
        par.arrival_glyphs->showItem();
        par.arrival_glyphs->processItem();
    }
    // Paths are shown together with the station glyphs; they have no separate switch.
    for (ZQPolyline *path : par.paths) {
        path->showItem();
        path->processItem();
    }
}

void ZQDrawEvent::hideOrigins()
{
    if (par.origin_glyphs == nullptr) return;
    par.origin_glyphs->hideItem();
    par.origin_glyphs->ignoreItem();
}

void ZQDrawEvent::hideArrivals()
{
    if (par.arrival_glyphs != nullptr) {
        par.arrival_glyphs->hideItem();
        par.arrival_glyphs->ignoreItem();
    }
    for (ZQPolyline *path : par.paths) {
        path->hideItem();
        path->ignoreItem();
    }
}

void ZQDrawEvent::show()
{
    showOrigins();
    showArrivals();
}

void ZQDrawEvent::hide()
{
    hideOrigins();
    hideArrivals();
}

void ZQDrawEvent::showOrigin(int)
{
    ZQMapevents *m = par.mapevents;
    XVOrigin &selected = selected_origin(m);
    if (par.origin_glyphs != nullptr) {
        // Finds the glyph whose origin has the selected orid, marks it as selected and repaints;
        // without a match the selection stays as it was.
        for (ZQGlyph *glyph : par.origin_glyphs->par.glyphs) {
            void *data = nullptr;
            int kind = 0;
            glyph->getClientData(&data, &kind);
            if (data != nullptr && ((XVOrigin *)data)->orid == selected.orid) {
                par.origin_glyphs->par.selected = glyph->getIndex();
                par.origin_glyphs->setItemStale();
                repaint(getViewportParent());
                break;
            }
        }
    }
    // The origins map's pop-up is shown even when no glyph matched.
    if (m->par.draw_origins != nullptr) m->par.draw_origins->showPopup(&selected);
}

void ZQDrawEvent::showEventWindow(int with_origins)
{
    ZQMapevents *m = par.mapevents;
    ZQViewport *vp = getViewportParent();
    if (vp == nullptr) return;
    // The origins window is made before the event viewport is shown, so that both exist for the
    // layout below.
    m->makeOriginsWindow();
    vp->show();
    // Without a holding widget the viewport is a window of its own and
    // keeps its size.
    QWidget *holder = vp->parentWidget();
    int W = holder != nullptr ? holder->width() : vp->width();
    int H = holder != nullptr ? holder->height() : vp->height();
    // The event viewport takes the right 60% of the holder and the origins viewport the left 40%.
    // Example: W = 1000 puts the event viewport at x = 400, width 600, and gives the origins
    // viewport width 400.
    int x = (int)(W * 0.4);
    if (vp->width() != W || vp->height() != H) {
        vp->setGeometry(x, 0, W - x, H);
        vp->setStale();
    }
    // Below 10 pixels, the origins part gets width 0.
    if (x < 10) x = 0;
    show();
    refreshOrigins();
    refreshArrivals();
    if (with_origins && m->par.draw_origins != nullptr) {
        m->par.draw_origins->makeGlyphs();
        m->par.draw_origins->show();
        ZQViewport *ov = m->par.origins_viewport;
        if (ov != nullptr) {
            ov->show();
            if (vp->width() != W || vp->height() != H) {
                ov->setGeometry(0, 0, x, H);
                ov->setStale();
            }
        }
    }
    // The events window is always shown too, whether or not the origins window is.
    if (m->par.draw_events != nullptr) m->par.draw_events->showEventsWindow(1);
}

int ZQDrawEvent::showPopup(XVAssociation *association)
{
    // Returns 0 without touching the pop-up when arrival pop-ups are switched off.
    if (par.popup == nullptr || !par.mapevents->par.popup_event_arrival) return 0;
    // A null association keeps the previous text and only shows the pop-up again.
    if (association != nullptr) par.popup->setText(makePopupText(association));
    par.popup->showItem();
    repaint(getViewportParent());
    return 1;
}

int ZQDrawEvent::showPopup(XVDetection *detection)
{
    // The same as the association version, gated by the detection pop-up switch.
    if (par.popup == nullptr || !par.mapevents->par.popup_event_detection) return 0;
    if (detection != nullptr) par.popup->setText(makePopupText(detection));
    par.popup->showItem();
    repaint(getViewportParent());
    return 1;
}

void ZQDrawEvent::hidePopup()
{
    if (par.popup == nullptr) return;
    par.popup->hideItem();
    repaint(getViewportParent());
}

QString ZQDrawEvent::makePopupText(XVAssociation *association)
{
    QString text;
    XVClient *client = client_of(par.mapevents);
    if (association == nullptr || client == nullptr) return text;
    DbCursor dbassoc, dbarrival, dbsite;
    client->getDbCursor(association, &dbassoc, &dbarrival, &dbsite);
    long arid = 0;
    char sta[64] = "", phase[64] = "", timedef[64] = "", staname[128] = "";
    double delta = 0.0, timeres = 0.0, lddate = 0.0, time = 0.0;
    db_get_values(dbassoc, NULL, "arid", &arid, "sta", sta, "phase", phase, "delta", &delta, "timeres", &timeres,
                  "timedef", timedef, "lddate", &lddate, (char *)NULL);
    db_get_values(dbarrival, NULL, "time", &time, (char *)NULL);
    db_get_values(dbsite, NULL, "staname", staname, (char *)NULL);
    append_line(text, "sta      = %s\n", sta);
    append_line(text, "staname  = %s\n", staname);
    append_line(text, "arid     = %ld\n", arid);
    // delta and timeres are fitted to 3 significant digits by ZQ_fit_number.
    append_line(text, "phase    = %s\n", phase);
    char number[64];
    append_line(text, "delta    = %s\n", ZQ_fit_number(number, sizeof number, delta, 3));
    append_line(text, "timeres  = %s\n", ZQ_fit_number(number, sizeof number, timeres, 3));
    append_line(text, "timedef  = %s\n", timedef);
    // The latency is the association's lddate minus the arrival time, as H:M:S.s.
    append_line(text, "latency  = %s", interval_text(lddate - time).constData());
    return text;
}

QString ZQDrawEvent::makePopupText(XVDetection *detection)
{
    QString text;
    XVClient *client = client_of(par.mapevents);
    if (detection == nullptr || client == nullptr) return text;
    DbCursor dbdetection, dbsite;
    client->getDbCursor(detection, &dbdetection, &dbsite);
    char sta[64] = "", staname[128] = "", state[64] = "";
    double lat = 0.0, lon = 0.0, time = 0.0;
    db_get_values(dbsite, NULL, "sta", sta, "staname", staname, "lat", &lat, "lon", &lon, (char *)NULL);
    db_get_values(dbdetection, NULL, "time", &time, "state", state, (char *)NULL);
    append_line(text, "sta      = %s\n", sta);
    append_line(text, "staname  = %s\n", staname);
    // The detection's state field is shown under the label "phase".
    append_line(text, "phase    = %s\n", state);
    char number[64];
    append_line(text, "delta    = %s\n", ZQ_fit_number(number, sizeof number, detection->delta, 3));
    append_line(text, "presid   = %s\n", ZQ_fit_number(number, sizeof number, detection->presidual, 3));
    append_line(text, "sresid   = %s\n", ZQ_fit_number(number, sizeof number, detection->sresidual, 3));
    // The latency is the detection's lddate minus the detection time.
    append_line(text, "latency  = %s", interval_text(detection->lddate_detection - time).constData());
    return text;
}

int ZQDrawEvent::origins_glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data)
{
    ZQDrawEvent *self = (ZQDrawEvent *)data;
    ZQMapevents *m = self->par.mapevents;
    // The registered callbacks always see origin glyphs with kind 1, whatever kind the glyph's
    // client data holds.
    walk_glyph_callbacks(m, glyph, event, 1);
    // The callbacks may have rebuilt the glyphs: a glyph that went is not
    // read.
    if (!ZQViewportItem::isAlive(glyph)) return 2;
    // Only a mouse press selects; every other event kind returns 1 after the callbacks have run.
    if (event->kind != ZQ_EVENT_MOUSEPRESS) return 1;
    void *client_data = nullptr;
    int kind = 0;
    glyph->getClientData(&client_data, &kind);
    XVOrigin *origin = (XVOrigin *)client_data;
    if (origin == nullptr) return 1;
    // Selecting the origin in the map of events updates selected_origin, which showOrigin then
    // matches by orid.
    m->selectOrigin(origin->orid);
    self->showOrigin(1);
    ZQDrawOrigins *origins = m->par.draw_origins;
    if (origins != nullptr && origins->par.glyphs != nullptr) {
        for (ZQGlyph *g : origins->par.glyphs->par.glyphs) {
            void *d = nullptr;
            int k = 0;
            g->getClientData(&d, &k);
            // The glyph in the origins map is found by identity of the XVOrigin pointer it
            // carries, not by orid.
            if (d != origin) continue;
            origins->par.glyphs->par.selected = g->getIndex();
            origins->showErrorEllipses(g->getIndex());
            repaint(m->par.origins_viewport);
            break;
        }
    }
    return 1;
}

int ZQDrawEvent::arrivals_glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data)
{
    ZQDrawEvent *self = (ZQDrawEvent *)data;
    void *client_data = nullptr;
    int kind = 0;
    glyph->getClientData(&client_data, &kind);
    // The glyph's own kind (2 or 3) goes to the registered callbacks.
    walk_glyph_callbacks(self->par.mapevents, glyph, event, kind);
    // The record is read again: the callbacks may have reloaded the shown
    // event, and with it rebuilt its glyphs.
    if (!ZQViewportItem::isAlive(glyph)) return 2;
    glyph->getClientData(&client_data, &kind);
    // On enter, the pop-up text comes from the client data's kind, and its background is then set
    // from the glyph's colour.
    if (event->kind == ZQ_EVENT_ENTER) {
        int shown = 0;
        if (kind == 2)
            shown = self->showPopup((XVAssociation *)client_data);
        else if (kind == 3)
            shown = self->showPopup((XVDetection *)client_data);
        if (shown) {
            // The pop-up takes a light shade of the glyph's colour.
            ZqGraphicsContextItem fill = glyph->getGraphicsContextItem(0, ZQ_GC_FILL_COLOR);
            if (fill.params != nullptr) {
                void *value = nullptr;
                ZQGraphicsContext::getColor(&fill, &value);
                if (value != nullptr) {
                    QColor c = *(QColor *)value;
                    qreal h = 0.0, s = 0.0, l = 0.0, a = 1.0;
                    c.getHslF(&h, &s, &l, &a);
                    if (h < 0.0) h = 0.0;  // achromatic
                    // Keeps hue, saturation and alpha but sets lightness to 0.9. Example: pure red
                    // (h 0, s 1, l 0.5) becomes "#ffffcccc".
                    c.setHslF(h, s, 0.9, a);
                    QByteArray name = c.name(QColor::HexArgb).toLocal8Bit();
                    self->par.popup->configure("color_background", name.constData(), (char *)NULL);
                }
            }
            self->par.popup->showItem();
        }
    } else if (event->kind == ZQ_EVENT_LEAVE) {
        self->hidePopup();
        // On leave, the pop-up is hidden and then deletePopup is called on it.
        if (self->par.popup != nullptr) self->par.popup->deletePopup();
    }
    return 1;
}

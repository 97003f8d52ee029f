/*
 * Draws every origin of the map of events' selected event as a glyph on a map this drawer builds
 * with its own base-map, political and river buttons, plus an error ellipse under each placed
 * origin that has an error row, and a text pop-up describing an origin. makeGlyphs rebuilds
 * everything from the selected event: plain origins first, then those with a moment tensor as
 * beach balls, then a copy of the preferred origin on top, and centres the view on the best placed
 * origin. The glyph callback forwards glyph events to the map of events' callbacks. On enter and
 * leave it also changes which ellipses show and which origin is selected. Glyphs, ellipses, pop-up
 * and map are owned here; clear drops the first two.
 */
#include "ZQDrawOrigins.h"

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "XVPlace.h"
#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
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
#include "zuerror.h"

namespace {

// makeErrorEllipse works in radians for geo_offset_point and converts the points back to degrees
// for the polyline.
const double D2R = 0.017453292519943295;
const double R2D = 57.29577951308232;

// The map of events' members this map works from, in one place.
XVClient *client_of(ZQMapevents *m) { return m->par.client; }
XVEvent &selected_event(ZQMapevents *m) { return m->store.selected_event; }

// 0 when the map of events has no all-events drawer; this is the mode passed to its glyph
// callbacks.
int display_mode(ZQMapevents *m) { return m->par.draw_events != nullptr ? m->par.draw_events->par.display_mode : 0; }

// Each line is formatted into a 512-byte buffer before it is appended as local 8-bit text.
void append_line(QString &text, const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    ZQ_vsnprintf_c(line, sizeof line, format, args);
    va_end(args);
    text += QString::fromLocal8Bit(line);
}

// time_to_text allocates its result, so it is copied and freed here; a null result gives empty
// text, so constData() is always usable.
QByteArray time_text(double epoch, const char *format)
{
    char *t = time_to_text(epoch, format);
    QByteArray b(t != nullptr ? t : "");
    free(t);
    return b;
}

void repaint(ZQViewport *vp)
{
    if (vp != nullptr) vp->update();
}

// The map's own buttons: base map, political borders and rivers. The
// image base maps are offered only when the map found their files.
const char *buttons_definitions_full =
    "map_buttons_definitions &Arr{\n"
    "\tbasemap &Arr{\n"
    "\t\theight 26\n"
    "\t\tdescription base map\n"
    "\t\tstates &Arr{\n"
    "\t\t\tbluemarble &Arr{\n"
    "\t\t\t\tlabel\tBaB\n"
    "\t\t\t\tdescription\tNASA Bluemarble\n"
    "\t\t\t\taction\tconfigure maplayers_template bluemarble\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color blue\n"
    "\t\t\t\tfill_color\tyellow\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t}\n"
    "\t\t\tdem &Arr{\n"
    "\t\t\t\tlabel\tBaD\n"
    "\t\t\t\tdescription\tSRTM30 DEM\n"
    "\t\t\t\taction\tconfigure maplayers_template dem\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t}\n"
    "\t\t\tdemw &Arr{\n"
    "\t\t\t\tlabel\tBaW\n"
    "\t\t\t\tdescription\tSRTM30 DEM with water masks\n"
    "\t\t\t\taction\tconfigure maplayers_template demw\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t2\n"
    "\t\t\t}\n"
    "\t\t\tvector &Arr{\n"
    "\t\t\t\tlabel\tBaV\n"
    "\t\t\t\tdescription\tvector shorelines\n"
    "\t\t\t\taction\tconfigure maplayers_template vector\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t3\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\tpolitical &Arr{\n"
    "\t\theight 26\n"
    "\t\tdescription toggle political\n"
    "\t\tstates &Arr{\n"
    "\t\t\ton &Arr{\n"
    "\t\t\t\tlabel\tP\n"
    "\t\t\t\taction\tconfigure maplayer_show political\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tred\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t}\n"
    "\t\t\toff &Arr{\n"
    "\t\t\t\tlabel\tP\n"
    "\t\t\t\taction\tconfigure maplayer_hide political\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tred\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t\tshow_not_symbol  yes\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\trivers &Arr{\n"
    "\t\theight 26\n"
    "\t\tdescription toggle rivers\n"
    "\t\tstates &Arr{\n"
    "\t\t\ton &Arr{\n"
    "\t\t\t\tlabel\tR\n"
    "\t\t\t\taction\t&Tbl{\n"
    "\t\t\t\t\tconfigure maplayer_show rivers\n"
    "\t\t\t\t\tconfigure maplayer_show rivers_image\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tblue\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t}\n"
    "\t\t\toff &Arr{\n"
    "\t\t\t\tlabel\tR\n"
    "\t\t\t\taction\t&Tbl{\n"
    "\t\t\t\t\tconfigure maplayer_hide rivers\n"
    "\t\t\t\t\tconfigure maplayer_hide rivers_image\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tblue\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t\tshow_not_symbol  yes\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// Used when the map is vector only: the base-map button offers only vector shorelines, and the
// rivers button drops the rivers_image layer.
const char *buttons_definitions_vector =
    "map_buttons_definitions &Arr{\n"
    "\tbasemap &Arr{\n"
    "\t\theight 26\n"
    "\t\tdescription base map\n"
    "\t\tstates &Arr{\n"
    "\t\t\tvector &Arr{\n"
    "\t\t\t\tlabel\tBaV\n"
    "\t\t\t\tdescription\tvector shorelines\n"
    "\t\t\t\taction\tconfigure maplayers_template vector\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t3\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\tpolitical &Arr{\n"
    "\t\theight 26\n"
    "\t\tdescription toggle political\n"
    "\t\tstates &Arr{\n"
    "\t\t\ton &Arr{\n"
    "\t\t\t\tlabel\tP\n"
    "\t\t\t\taction\tconfigure maplayer_show political\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tred\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t}\n"
    "\t\t\toff &Arr{\n"
    "\t\t\t\tlabel\tP\n"
    "\t\t\t\taction\tconfigure maplayer_hide political\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tred\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t\tshow_not_symbol  yes\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\trivers &Arr{\n"
    "\t\theight 26\n"
    "\t\tdescription toggle rivers\n"
    "\t\tstates &Arr{\n"
    "\t\t\ton &Arr{\n"
    "\t\t\t\tlabel\tR\n"
    "\t\t\t\taction\t&Tbl{\n"
    "\t\t\t\t\tconfigure maplayer_show rivers\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tblue\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t}\n"
    "\t\t\toff &Arr{\n"
    "\t\t\t\tlabel\tR\n"
    "\t\t\t\taction\t&Tbl{\n"
    "\t\t\t\t\tconfigure maplayer_hide rivers\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color \\#fff2e5\n"
    "\t\t\t\tfill_color\tblue\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t\tshow_not_symbol  yes\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// Both sets of definitions name the same three buttons, so this one table of rows serves either.
const char *buttons_rows =
    "map_buttons &Tbl{\n"
    "\tbasemap\t\tneb\t1.0v-2\t1.0v-2\t0\n"
    "\tpolitical\tneb\t-1r-1   0r\n"
    "\trivers\t\tneb\t-1r-1   0r\n"
    "}\n";

}  // namespace

// Runs after the body of ZQDrawOrigins's destructor, so clear has already deleted the glyphs and
// ellipses before the pop-up and map go; isAlive skips an item no longer alive.
ZqDrawOrigins::~ZqDrawOrigins()
{
    if (popup != nullptr && ZQViewportItem::isAlive(popup)) ZQViewportItem::destroyAs<ZQTextPopup>(popup);
    popup = nullptr;
    if (map != nullptr && ZQViewportItem::isAlive(map)) delete map;
    map = nullptr;
}

// Builds the map on the viewport, its buttons and the pop-up; a ZQMap that throws is rethrown with
// this class's own message, and nothing else is built then.
ZQDrawOrigins::ZQDrawOrigins(ZQViewport *viewport, ZQGlyphsGraphicsContext *gc, ZQMapevents *mapevents,
                             QString map_name, QString layer_name)
    : ZQViewportItem(viewport, nullptr, "ZQDrawOrigins", 1), ZQConfigure()
{
    par.gc = gc;
    par.layer_name = layer_name;
    par.mapevents = mapevents;
    if (viewport != nullptr) viewport->par.logo = 0;
    try {
        par.map = new ZQMap(viewport, 0, 0, &map_name);
    } catch (const char *) {
        throw "ZQDrawOrigins::ZQDrawOrigins: new ZQMap() error.";
    }
    par.map->setDefaults();
    // An image base-map state is offered only when the map has more than vector data.
    const char *definitions = par.map->par.vector_only ? buttons_definitions_vector : buttons_definitions_full;
    // Buttons that cannot be set are left out, their complaints with them.
    long mark = log_queue_mark();
    if (par.map->configure("map_taskbar_buttons_definitions", definitions, (char *)NULL) < 0) log_flush_to_queue_mark(mark);
    mark = log_queue_mark();
    if (par.map->configure("map_taskbar_buttons", buttons_rows, (char *)NULL) < 0) log_flush_to_queue_mark(mark);
    // Justified "sw" with a light orange background; it is shown only through showPopup.
    par.popup = new ZQTextPopup(viewport);
    par.popup->setJustification("sw");
    par.popup->configure("color_background", "#ffd0a0", (char *)NULL);
}

ZQDrawOrigins::~ZQDrawOrigins()
{
    // Deletes glyphs and ellipses first, while the map and pop-up held in par still exist.
    clear();
    // As the event window's drawer: the map keeps no pointer to it.
    ZQMapevents *m = par.mapevents;
    // Unhooks only when the map of events is alive and still points to this drawer, so a drawer
    // that replaced this one stays hooked.
    if (m != nullptr && ZQViewportItem::isAlive(m) && m->par.draw_origins == this) {
        m->par.draw_origins = nullptr;
        m->par.origins_viewport = nullptr;
    }
}

void ZQDrawOrigins::setVisibility()
{
}

// Lifts the pop-up above glyphs and ellipses made after it on each draw.
int ZQDrawOrigins::drawViewportItem(QPainter *)
{
    ZQViewport *vp = getViewportParent();
    if (par.popup != nullptr && vp != nullptr) vp->moveItemToTop(par.popup);
    return 1;
}

// Deletes the glyph container and every ellipse and empties the glyph-index lookup, so no index
// can reach a deleted ellipse.
void ZQDrawOrigins::clear()
{
    if (par.glyphs != nullptr && ZQViewportItem::isAlive(par.glyphs)) delete par.glyphs;
    par.glyphs = nullptr;
    for (ZQPolyline *ellipse : par.ellipses)
        if (ZQViewportItem::isAlive(ellipse)) delete ellipse;
    par.ellipses.clear();
    par.ellipse_by_glyph.clear();
}

// Rebuilds glyphs and ellipses from the selected event's origins and the client's database rows;
// call again whenever the selection or its origins change, as glyphs point into the event's origin
// list.
void ZQDrawOrigins::makeGlyphs()
{
    ZQMapevents *m = par.mapevents;
    clear();
    ZQViewport *vp = getViewportParent();
    XVEvent &event = selected_event(m);
    XVClient *client = client_of(m);
    long n = (long)event.origins.size();
    // With nothing to draw, the viewport is still made stale and updated so old glyphs vanish; the
    // preferred copy is reset only when the event has no origins.
    if (n == 0 || client == nullptr || vp == nullptr) {
        if (n == 0) par.preferred_origin = XVOrigin();
        if (vp != nullptr) {
            vp->setStale();
            vp->update();
        }
        return;
    }

    par.glyphs = new ZQGlyphs(vp, par.gc);
    if (!par.layer_name.isEmpty()) par.glyphs->setLayer(par.layer_name);
    par.glyphs->setInteractionMode(ZQ_GLYPHS_MODE_SHOW);
    par.glyphs->setGlyphCallback(glyphs_callback, this);

    XVOrigin *pref = XVClient::getPreferredOrigin(&event);
    // The preferred origin is held as a copy in par; its glyph's client data points at this copy,
    // which lasts until the next makeGlyphs.
    par.preferred_origin = pref != nullptr ? *pref : XVOrigin();
    XVOrigin &preferred = par.preferred_origin;
    double center_lat = 0.0, center_lon = 0.0;
    bool centred = false;
    long centre_rank = LONG_MAX;
    ZQMapevents::UncodableGathering uncodable(m);
    ZQ_PlaceSaying saying(&m->said_places,
                          "its glyph, error ellipse and rays are not drawn, and no map is centred on it",
                          "their glyphs, error ellipses and rays are not drawn, and no map is centred on them");
    // One opacity item of 0.4, shared by the style of every ellipse.
    ZqGraphicsContextItem *opacity = par.gc->setGcItem("drawevent_paths:paths", ZQ_GC_OPACITY, 0.4, 0);

    // Plain origins first, then those with a moment tensor, then the
    // preferred origin on top of all.
    double lat = 0.0, lon = 0.0;
    // Example, n = 3 with orid 10 preferred, 11 with a moment tensor, 12 plain: pass 1 draws only
    // 12; pass 2 draws 11 at i = 1 and the preferred copy at i = 3.
    for (int pass = 1; pass <= 2; pass++) {
        long last = pass == 1 ? n - 1 : n;
        for (long i = 0; i <= last; i++) {
            XVOrigin *origin = i < n ? &event.origins[i] : &preferred;
            // The preferred origin's own row in the list is skipped; its copy is drawn at i == n
            // instead.
            if (i < n && origin->orid == preferred.orid) continue;
            XVMoment *moment = XVClient::getPreferredMoment(origin);
            if (pass == 1 && moment != nullptr) continue;
            // At i == n the preferred copy is drawn in pass 2 with or without a moment tensor.
            if (pass == 2 && i < n && moment == nullptr) continue;
            DbCursor dborigin, dborigerr;
            client->getDbCursor(origin, &dborigin, &dborigerr);
            db_get_values(dborigin, NULL, "lat", &lat, "lon", &lon, (char *)NULL);
            ZQGlyph *glyph = new ZQGlyph(vp, par.glyphs);
            glyph->par.opacity = 1.0;
            // Kind 0 with the origin record; glyphs_callback reads the orid back from it on enter.
            glyph->setClientData(origin, 0);
            // An origin whose place is none is drawn nowhere, without an
            // ellipse, and never centred on.
            const bool placed = saying.origin(origin->orid, lat, lon);
            glyph->setPosition(lon, placed ? lat : NAN);
            const QString *names = origin == &preferred ? m->par.origins_pref_gc_names : m->par.origins_gc_names;
            // An empty beach-ball name means no beach balls are drawn.
            if (moment != nullptr && !names[1].isEmpty()) {
                DbCursor dbmt;
                client->getDbCursor(moment, &dbmt);
                double tmpp = 0.0, tmrp = 0.0, tmrr = 0.0, tmrt = 0.0, tmtp = 0.0, tmtt = 0.0;
                db_get_values(dbmt, NULL, "tmpp", &tmpp, "tmrp", &tmrp, "tmrr", &tmrr, "tmrt", &tmrt, "tmtp",
                              &tmtp, "tmtt", &tmtt, (char *)NULL);
                // The six tensor columns are reordered, with tmtp and tmrp negated, into the array
                // the beach-ball glyph is given.
                double mt[6] = {tmpp, tmtt, tmrr, -tmtp, -tmrp, tmrt};
                glyph->setGlyph(names[1], mt);
            } else {
                glyph->setGlyph(names[0], (double *)nullptr);
            }
            // Centred on the preferred origin, or, when it has no place,
            // on the first origin of the event that has one, as the event
            // map is (not the first drawn: those with a moment tensor come
            // after the others).
            const long rank = origin == &preferred ? -1 : i;
            // Example: the preferred origin has no place, origin 2 (plain) is drawn in pass 1 and
            // origin 1 (moment tensor) in pass 2; origin 1 still wins, since rank 1 < 2.
            if (placed && rank < centre_rank) {
                center_lat = lat;
                center_lon = lon;
                centre_rank = rank;
                centred = true;
            }
            // Only an origin with an origerr row and a place gets an ellipse.
            if (origin->recno_origerr < 0 || !placed) continue;
            double smajax = 0.0, sminax = 0.0, strike = 0.0;
            db_get_values(dborigerr, NULL, "smajax", &smajax, "sminax", &sminax, "strike", &strike, (char *)NULL);
            QList<ZQ_XY> *points = makeErrorEllipse(lat, lon, smajax, sminax, strike, 0);
            if (points == nullptr) continue;
            ZQPolyline *ellipse = new ZQPolyline(vp);
            {
                // The polyline is handed the list through its in-process address text, within this
                // scope; the list is deleted once configure has returned.
                ZQ_InProcessAddress address(points);
                ellipse->configure("qlist", address.text(), (char *)NULL);
            }
            delete points;
            QList<ZqGraphicsContextItem> style;
            // The ellipse takes its glyph's fill colour when the glyph has one, plus the shared
            // opacity.
            ZqGraphicsContextItem fill = glyph->getGraphicsContextItem(0, ZQ_GC_FILL_COLOR);
            if (fill.params != nullptr) style.append(fill);
            if (opacity != nullptr) style.append(*opacity);
            ellipse->setGc(style);
            if (!par.layer_name.isEmpty()) ellipse->setLayer(par.layer_name);
            ellipse->setItemStale();
            par.ellipses.append(ellipse);
            // Keyed by the glyph's index, as showErrorEllipses is given the selected glyph's
            // index.
            par.ellipse_by_glyph.insert(glyph->getIndex(), ellipse);
        }
    }
    // The glyphs are drawn over every ellipse.
    if (!par.ellipses.isEmpty()) vp->moveItemAfter(par.glyphs, par.ellipses.last());
    par.glyphs->setItemStale();
    char latr[64], lonr[64];
    ZQ_snprintf_c(latr, sizeof latr, "%f", center_lat);
    ZQ_snprintf_c(lonr, sizeof lonr, "%f", center_lon);
    // Without any placed origin the view keeps its centre.
    if (centred) vp->configure("latr", latr, "lonr", lonr, (char *)NULL);
    vp->setStale();
    vp->update();
}

// Samples the ellipse in polar form about its centre: radius r(θ) = a·b / sqrt((b sin θ)² + (a cos
// θ)²), with a the major and b the minor axis, in radians of arc, at bearing θ + strike + 90°.
// Returns n + 1 points in degrees, the last equal to the first; the caller owns the list.
QList<ZQ_XY> *ZQDrawOrigins::makeErrorEllipse(double lat, double lon, double smajax, double sminax, double strike,
                                              int n)
{
    // Fewer than 10 points, 0 included, means 360.
    if (n < 10) n = 360;
    lat *= D2R;
    lon *= D2R;
    double s = (strike + 90.0) * D2R;
    double k = geo_km_to_deg(1.0);
    // smajax·sminax in km², turned into km · radians by the degrees-per-km factor k and D2R.
    double A = smajax * sminax * k * D2R;
    double step = 360.0 / n * D2R;
    QList<ZQ_XY> *points = new QList<ZQ_XY>();
    points->reserve(n + 1);
    for (int i = 0; i <= n; i++) {
        double theta = i * step;
        double a = sminax * sin(theta), b = smajax * cos(theta);
        double d = sqrt(a * a + b * b);
        // A zero axis flattens the ellipse to a line: where the radius
        // has no value the point stays at the centre.
        double r = d > 0.0 ? A / d : 0.0;
        double plat = 0.0, plon = 0.0;
        geo_offset_point(lat, lon, r, theta + s, &plat, &plon);
        ZQ_XY p;
        p.x = plon * R2D;
        p.y = plat * R2D;
        points->append(p);
    }
    return points;
}

// -1 shows every ellipse; any other glyph index shows only that glyph's ellipse (none if it has
// none). All are then made stale so the change is drawn.
void ZQDrawOrigins::showErrorEllipses(int index)
{
    for (ZQPolyline *ellipse : par.ellipses) {
        if (index == -1)
            ellipse->showItem();
        else
            ellipse->hideItem();
    }
    if (index != -1) {
        ZQPolyline *ellipse = par.ellipse_by_glyph.value(index, nullptr);
        if (ellipse != nullptr) ellipse->showItem();
    }
    for (ZQPolyline *ellipse : par.ellipses) ellipse->setItemStale();
}

// Showing also lets the glyphs take events again; hiding ignores them.
void ZQDrawOrigins::show()
{
    if (par.glyphs == nullptr) return;
    par.glyphs->showItem();
    par.glyphs->processItem();
}

void ZQDrawOrigins::hide()
{
    if (par.glyphs == nullptr) return;
    par.glyphs->hideItem();
    par.glyphs->ignoreItem();
}

// Nothing happens when the map of events has origin pop-ups switched off; a null origin shows the
// previous text.
void ZQDrawOrigins::showPopup(XVOrigin *origin)
{
    if (par.popup == nullptr || !par.mapevents->par.popup_origins_origin) return;
    if (origin != nullptr) par.popup->setText(makePopupText(origin));
    par.popup->showItem();
    repaint(getViewportParent());
}

void ZQDrawOrigins::hidePopup()
{
    if (par.popup == nullptr) return;
    par.popup->hideItem();
    repaint(getViewportParent());
}

// Reads the origin's row and its magnitude rows into a multi-line text; an empty text when the
// origin or the client is null.
QString ZQDrawOrigins::makePopupText(XVOrigin *origin)
{
    QString text;
    XVClient *client = client_of(par.mapevents);
    if (origin == nullptr || client == nullptr) return text;
    DbCursor dborigin;
    client->getDbCursor(origin, &dborigin, nullptr);
    double time = 0.0, lat = 0.0, lon = 0.0, depth = 0.0;
    long ndef = 0, nass = 0, evid = 0, orid = 0;
    char auth[64] = "";
    db_get_values(dborigin, NULL, "time", &time, "lat", &lat, "lon", &lon, "depth", &depth, "ndef", &ndef, "nass",
                  &nass, "evid", &evid, "orid", &orid, "auth", auth, (char *)NULL);
    append_line(text, "time     = %s\n", time_text(time, "%Y%j:%H:%M:%S.%s").constData());
    // The time from the origin time to the row's load date, as a duration.
    append_line(text, "latency  = %s\n", time_text(origin->lddate_origin - time, "%H:%M:%S.%s").constData());
    // Each number in a width any value fits (see ZQ_fit_number).
    char number[64];
    append_line(text, "lat      = %s\n", ZQ_fit_number(number, sizeof number, lat, 4));
    append_line(text, "lon      = %s\n", ZQ_fit_number(number, sizeof number, lon, 4));
    append_line(text, "depth    = %s\n", ZQ_fit_number(number, sizeof number, depth, 2));
    for (XVMagnitude &magnitude : origin->magnitudes) {
        DbCursor dbnetmag;
        client->getDbCursor(&magnitude, &dbnetmag);
        long magid = -1;
        char magtype[64] = "";
        double value = 0.0;
        db_get_values(dbnetmag, NULL, "magid", &magid, "magtype", magtype, "magnitude", &value, (char *)NULL);
        // A magnitude whose row has no magid (negative) is left out.
        if (magid >= 0) append_line(text, "%-5s    = %s\n", magtype, ZQ_fit_number(number, sizeof number, value, 2));
    }
    append_line(text, "author   = %s\n", auth);
    append_line(text, "ndef     = %ld\n", ndef);
    append_line(text, "nass     = %ld\n", nass);
    append_line(text, "evid     = %ld\n", evid);
    if (origin->preferred)
        append_line(text, "orid     = %ld (preferred)", orid);
    else
        append_line(text, "orid     = %ld", orid);
    return text;
}

// Every glyph event goes first to the map of events' glyph callbacks (1 and the all-events display
// mode passed along), unless script calls are refused.
int ZQDrawOrigins::glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data)
{
    ZQDrawOrigins *self = (ZQDrawOrigins *)data;
    ZQMapevents *m = self->par.mapevents;
    if (!ZQScriptCall::refused()) {
        // Iterates a copy, so a callback that changes the callback list does not disturb this
        // loop.
        QList<ZqGlyphMapeventsCallback> list = m->par.glyph_callbacks;
        int mode = display_mode(m);
        ZQScriptCall call;
        for (const ZqGlyphMapeventsCallback &cb : list)
            if (cb.callback) cb.callback(glyph, event, 1, mode, cb.user_data);
    }
    // The callbacks may have rebuilt the glyphs: a glyph that went is not
    // read.
    if (!ZQViewportItem::isAlive(glyph)) return 2;
    ZQViewport *vp = self->getViewportParent();
    // Enter: only the selected glyph's ellipse shows (all when there are no glyphs), the glyph's
    // origin becomes the selected origin, and the event drawer shows it.
    if (event->kind == ZQ_EVENT_ENTER) {
        self->showErrorEllipses(self->par.glyphs != nullptr ? self->par.glyphs->par.selected : -1);
        repaint(vp);
        void *client_data = nullptr;
        int kind = 0;
        glyph->getClientData(&client_data, &kind);
        if (client_data != nullptr) m->selectOrigin(((XVOrigin *)client_data)->orid);
        if (m->par.draw_event != nullptr) m->par.draw_event->showOrigin(0);
    } else if (event->kind == ZQ_EVENT_LEAVE) {
        self->showErrorEllipses(-1);
        repaint(vp);
        m->selectOrigin(-1);
        if (m->par.draw_event != nullptr) m->par.draw_event->showOrigin(0);
    }
    // 1 for a glyph still alive after the callbacks, 2 for one they removed.
    return 1;
}

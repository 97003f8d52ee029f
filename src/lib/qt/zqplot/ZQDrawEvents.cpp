#include "ZQDrawEvents.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <QHash>

#include <QApplication>
#include <QColor>
#include <QList>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>

#include "XV.h"
#include "ZQEvent.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQLayer.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQScriptCall.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "basekit.h"
#include "sysdep.h"
#include "tabdb.h"

namespace {

// time_to_text as a QString (its text is released here).
QString timeText(double epoch, const char *format)
{
    char *text = time_to_text(epoch, format);
    if (text == nullptr) return QString();
    QString s = QString::fromLocal8Bit(text);
    free(text);
    return s;
}

// Each callback list is walked over a copy: a script's callback may
// register further callbacks, which then wait for the next occasion.
void walkGlyphCallbacks(ZQMapevents *me, ZQGlyph *glyph, ZQEvent *event, int kind, int mode)
{
    if (me == nullptr || ZQScriptCall::refused()) return;
    const QList<ZqGlyphMapeventsCallback> callbacks = me->par.glyph_callbacks;
    ZQScriptCall call;
    for (const ZqGlyphMapeventsCallback &cb : callbacks) {
        if (!cb.callback) continue;
        cb.callback(glyph, event, kind, mode, cb.user_data);
    }
}

XVEvent *eventOf(ZQGlyph *glyph)
{
    void *data = nullptr;
    int kind = 0;
    glyph->getClientData(&data, &kind);
    return static_cast<XVEvent *>(data);
}

XVDetection *detectionOf(ZQGlyph *glyph)
{
    void *data = nullptr;
    int kind = 0;
    glyph->getClientData(&data, &kind);
    return static_cast<XVDetection *>(data);
}

}  // namespace

// Watches the layer's viewport for the release of an armed press. It is
// handed to the event loop for deletion, never deleted from inside its own
// filter; the layer drops its pointer when it goes.
class ZQDrawEventsClickWatcher final : public QObject {
  public:
    explicit ZQDrawEventsClickWatcher(ZQDrawEvents *owner) : layer(owner) {}
    ZQDrawEvents *layer;
    bool busy = false;  // inside its filter, where it must not be deleted

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (layer == nullptr) return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress) {
            // Armed afresh by the layer itself, once the items above it
            // had their turn.
            layer->click_armed = false;
            return false;
        }
        if (type != QEvent::MouseButtonRelease) return false;
        QMouseEvent *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !layer->click_armed) return false;
        layer->click_armed = false;
        // A drag pans the map; only a click leaves the shown event.
        if ((mouse->pos() - layer->click_at).manhattanLength() >= QApplication::startDragDistance()) return false;
        if (layer->par.display_mode != ZQ_DRAWEVENTS_ONE) return false;
        // The event callbacks may delete the map of events, this layer or
        // the viewport (a script's command runs at once).
        QPointer<QObject> receiver(watched);
        busy = true;
        layer->returnToAllEvents();
        busy = false;
        return receiver.isNull();
    }
};

ZQDrawEvents::ZQDrawEvents(ZQViewport *viewport, ZQMapevents *mapevents, QString map_name, QString layer_name,
                           int navigator, int axes)
    : ZQViewportItem(viewport, nullptr, "ZQDrawEvents", 1), ZQConfigure()
{
    par.layer_name = layer_name;
    par.mapevents = mapevents;
    try {
        par.map = new ZQMap(viewport, navigator, axes, &map_name);
    } catch (const char *) {
        // The map queued what went wrong; the bases built so far are
        // destroyed by the exception.
        throw "ZQDrawEvents::ZQDrawEvents: new ZQMap() error.";
    }
    par.popup = new ZQTextPopup(viewport);
    par.popup->setJustification("sw");
    if (viewport != nullptr) {
        click_watcher = new ZQDrawEventsClickWatcher(this);
        viewport->installEventFilter(click_watcher);
    }
}

// The viewport may have gone first, taking its items' list places with
// it; the map and the pop-up are ours whatever happened to the viewport.
ZQDrawEvents::~ZQDrawEvents()
{
    if (click_watcher != nullptr) {
        ZQDrawEventsClickWatcher *watcher = static_cast<ZQDrawEventsClickWatcher *>(click_watcher);
        watcher->layer = nullptr;
        if (watcher->busy)
            watcher->deleteLater();
        else
            delete watcher;
        click_watcher = nullptr;
    }
    clear();
    if (par.popup != nullptr && ZQViewportItem::isAlive(par.popup)) ZQViewportItem::destroyAs<ZQTextPopup>(par.popup);
    par.popup = nullptr;
    if (par.map != nullptr && ZQViewportItem::isAlive(par.map)) delete par.map;
    par.map = nullptr;
}

ZQMap *ZQDrawEvents::getMap()
{
    return par.map;
}

// ---------------------------------------------------------------- events

namespace {

// The row as the record holds it (a fixed field, text up to its end).
std::string rowText(const char *row, size_t size)
{
    return std::string(row, strnlen(row, size));
}

// Reads evid, latitude and longitude of an origin's row, and its depth
// with them, which the depth coding of the glyph made next takes instead
// of reading the row again. A row that fails to give all four is read as
// before without the depth (the register then holds what that read left
// there); false: no depth.
bool readOriginRow(XVClient *client, XVOrigin *origin, long *evid, double *lat, double *lon, double *depth)
{
    DbCursor dborigin;
    client->getDbCursor(origin, &dborigin, nullptr);
    const long serial = log_queue_serial();
    if (db_get_values(dborigin, NULL, "evid", evid, "lat", lat, "lon", lon, "depth", depth, (char *)NULL) == 0)
        return true;
    log_clear_own_since(serial);
    db_get_values(dborigin, NULL, "evid", evid, "lat", lat, "lon", lon, (char *)NULL);
    return false;
}

}  // namespace

void ZQDrawEvents::repaintViewport()
{
    ZQViewport *vp = getViewportParent();
    if (vp == nullptr) return;
    // While a report is applied the glyph layers say themselves what is to
    // be drawn again; the map's own layers did not change.
    if (!in_report) vp->setStale();
    vp->update();
}

void ZQDrawEvents::markDirty(ZQGlyph *glyph)
{
    if (glyph == nullptr || par.events_glyphs == nullptr) return;
    ZQLayer *layer = par.events_glyphs->getLayer();
    QRect bounds;
    if (layer == nullptr || !glyph->drawnBounds(&bounds)) {
        par.events_glyphs->setItemStale();
        return;
    }
    layer->addDirtyRect(bounds);
}

void ZQDrawEvents::beginReport()
{
    in_report = true;
}

void ZQDrawEvents::endReport()
{
    in_report = false;
}

void ZQDrawEvents::makeEventsGlyphs()
{
    clearEvents();
    event_sources.clear();
    sources_glyphs = nullptr;
    ZQMapevents *me = par.mapevents;
    ZQViewport *vp = getViewportParent();
    XVClient *client = me != nullptr ? me->par.client : nullptr;
    Table<XVEvent> *table = me != nullptr ? me->store.events_table : nullptr;
    if (client == nullptr || table == nullptr || vp == nullptr || me->par.events_gc_names[0].isEmpty() ||
        table->empty()) {
        repaintViewport();
        return;
    }
    const bool beachballs = !me->par.events_gc_names[1].isEmpty();

    par.events_glyphs = new ZQGlyphs(vp, me->par.glyphs_gc);
    if (!par.layer_name.isEmpty()) par.events_glyphs->setLayer(par.layer_name);
    par.events_glyphs->setInteractionMode(par.interaction_mode);
    par.events_glyphs->setGlyphCallback(events_glyphs_callback, this);
    par.events_glyphs->par.unselected_opacity = par.selection_opacity_factor;
    par.events_glyphs->par.selected_factor = par.selection_size_factor;
    // Events differ in colour (depth) and opacity (age) almost one by one:
    // symbol images made once per style would be made once per event, which
    // costs more than drawing the paths; their shapes repeat, so masks of
    // the shapes are made once and coloured event by event.
    par.events_glyphs->par.symbol_images = 2;
    // A new container is drawn as a whole, also while a report is applied.
    par.events_glyphs->setItemStale();

    me->getLastTime();
    me->par.age_reference = me->par.last_time;

    // The selected event is held back and drawn last, above all others.
    XVEvent *kept = nullptr;
    EventSource kept_source;
    double kept_depth = 0.0;
    bool kept_depth_read = false;
    double lat = 0.0, lon = 0.0;
    const long selected_evid = me->par.selected_evid;
    event_sources.reserve(table->size());
    for (XVEvent &event : *table) {
        XVOrigin *origin = XVClient::getPreferredOrigin(&event);
        if (origin == nullptr) continue;
        long evid = 0;
        double depth = 0.0;
        const bool depth_read = readOriginRow(client, origin, &evid, &lat, &lon, &depth);
        EventSource source;
        source.row_evid = evid;
        source.lat = lat;
        source.lon = lon;
        // Nothing is selected while selected_evid is negative, whatever
        // evid a row carries.
        if (kept == nullptr && selected_evid >= 0 && evid == selected_evid) {
            kept = &event;
            kept_source = source;
            kept_depth = depth;
            kept_depth_read = depth_read;
            me->par.center_lat = lat;
            me->par.center_lon = lon;
            continue;
        }
        makeEventGlyph(&event, origin, source, false, beachballs, depth_read ? &depth : nullptr);
    }
    if (kept != nullptr) {
        makeEventGlyph(kept, XVClient::getPreferredOrigin(kept), kept_source, true, beachballs,
                       kept_depth_read ? &kept_depth : nullptr);
    } else {
        me->par.center_lat = lat;
        me->par.center_lon = lon;
    }
    sources_glyphs = par.events_glyphs;
    sources_generation = me->par.glyphs_gc != nullptr ? me->par.glyphs_gc->generation : -1;
    sources_names[0] = me->par.events_gc_names[0];
    sources_names[1] = me->par.events_gc_names[1];
    sources_names[2] = me->par.events_selected_gc_names[0];
    sources_names[3] = me->par.events_selected_gc_names[1];

    // Detections are drawn above the events.
    if (par.detections_glyphs != nullptr) vp->moveItemAfter(par.detections_glyphs, par.events_glyphs);
    showEventsWindow(par.display_mode);
}

// The definition an event glyph takes, and its beach-ball values.
void ZQDrawEvents::describeEventGlyph(XVEvent *event, bool selected, bool beachballs, EventSource *source,
                                      double mt[6], bool *with_mt)
{
    ZQMapevents *me = par.mapevents;
    const bool use_selected = selected && !me->par.events_selected_gc_names[0].isEmpty();
    const QString name0 = use_selected ? me->par.events_selected_gc_names[0] : me->par.events_gc_names[0];
    const QString name1 = use_selected ? me->par.events_selected_gc_names[1] : me->par.events_gc_names[1];
    XVMoment *moment = beachballs ? XVClient::getPreferredMoment(event) : nullptr;
    *with_mt = moment != nullptr;
    source->selected = selected;
    source->evid = event->evid;
    source->magnitude = event->magnitude;
    if (moment == nullptr) {
        source->definition = name0;
        source->moment_row.clear();
        return;
    }
    source->definition = name1;
    source->moment_row = rowText(moment->record_mt, sizeof moment->record_mt);
    if (mt == nullptr) return;
    DbCursor dbmt;
    me->par.client->getDbCursor(moment, &dbmt);
    double tmpp = 0.0, tmrp = 0.0, tmrr = 0.0, tmrt = 0.0, tmtp = 0.0, tmtt = 0.0;
    db_get_values(dbmt, NULL, "tmpp", &tmpp, "tmrp", &tmrp, "tmrr", &tmrr, "tmrt", &tmrt, "tmtp", &tmtp, "tmtt",
                  &tmtt, (char *)NULL);
    mt[0] = tmpp;
    mt[1] = tmtt;
    mt[2] = tmrr;
    mt[3] = -tmtp;
    mt[4] = -tmrp;
    mt[5] = tmrt;
}

ZQGlyph *ZQDrawEvents::makeEventGlyph(XVEvent *event, XVOrigin *origin, EventSource source, bool selected,
                                      bool beachballs, const double *depth)
{
    ZQViewport *vp = getViewportParent();
    ZQGlyph *glyph = new ZQGlyph(vp, par.events_glyphs);
    glyph->setClientData(event, ZQ_MAPEVENTS_GLYPH_EVENT);
    glyph->setPosition(source.lon, source.lat);
    source.orid = origin->orid;
    source.time = origin->time;
    source.origin_row = rowText(origin->record_origin, sizeof origin->record_origin);
    double mt[6] = {0, 0, 0, 0, 0, 0};
    bool with_mt = false;
    describeEventGlyph(event, selected, beachballs, &source, mt, &with_mt);
    {
        // Offered for this glyph's coding only, also when making it throws.
        struct Offer {
            ZQMapevents::DepthRead &read;
            ~Offer() { read.origin = nullptr; }
        } offer{par.mapevents->depth_read};
        if (depth != nullptr) {
            offer.read.origin = origin;
            offer.read.depth = *depth;
        }
        glyph->setGlyph(source.definition, with_mt ? mt : nullptr);
    }
    event_sources.push_back(std::move(source));
    return glyph;
}

void ZQDrawEvents::updateEventsGlyphs()
{
    ZQMapevents *me = par.mapevents;
    ZQViewport *vp = getViewportParent();
    XVClient *client = me != nullptr ? me->par.client : nullptr;
    Table<XVEvent> *table = me != nullptr ? me->store.events_table : nullptr;
    ZQGlyphs *container = par.events_glyphs;
    ZQGlyphsGraphicsContext *registry = me != nullptr ? me->par.glyphs_gc : nullptr;
    const bool usable = container != nullptr && ZQViewportItem::isAlive(container) && container == sources_glyphs &&
                        registry != nullptr && container->par.registry == registry &&
                        registry->generation == sources_generation && client != nullptr && table != nullptr &&
                        vp != nullptr && !table->empty() && !me->par.events_gc_names[0].isEmpty() &&
                        (int)event_sources.size() == container->par.glyphs.size() &&
                        sources_names[0] == me->par.events_gc_names[0] &&
                        sources_names[1] == me->par.events_gc_names[1] &&
                        sources_names[2] == me->par.events_selected_gc_names[0] &&
                        sources_names[3] == me->par.events_selected_gc_names[1];
    if (!usable) {
        makeEventsGlyphs();
        return;
    }
    const bool beachballs = !me->par.events_gc_names[1].isEmpty();
    ZQGlyph *selected_before = container->selectedGlyph();
    // The glyph the pointer rests on (the container's selection) stays
    // selected through the report, as the glyph of the same event: the
    // other glyphs keep their dimming and the pop-up its event.
    const long hovered_evid = selected_before != nullptr && selected_before->par.index >= 0 &&
                                      selected_before->par.index < (int)event_sources.size()
                                  ? event_sources[selected_before->par.index].evid
                                  : -1;

    // The glyphs there are, by the evid of their events, in their order
    // (an evid met twice keeps its glyphs in order too).
    const QList<ZQGlyph *> old_glyphs = container->par.glyphs;
    std::vector<EventSource> old_sources;
    old_sources.swap(event_sources);
    const int n_old = old_glyphs.size();
    // An open-addressed table of evids (no allocation per entry: a table
    // of nodes built on every report cost more than the rest of it): the
    // first old glyph of each evid not yet taken, -2 once all are taken.
    size_t buckets = 16;
    while (buckets < 2 * (size_t)n_old + 2) buckets <<= 1;
    std::vector<long> slot_evid(buckets, 0);
    std::vector<int> slot_first(buckets, -1), slot_last(buckets, -1);
    auto slot_of = [&](long evid) {
        size_t h = ((unsigned long long)evid * 0x9E3779B97F4A7C15ULL) >> 17;
        h &= buckets - 1;
        while (slot_first[h] != -1 && slot_evid[h] != evid) h = (h + 1) & (buckets - 1);
        return h;
    };
    std::vector<int> next_of(n_old, -1);
    for (int i = 0; i < n_old; i++) {
        const long evid = old_sources[i].evid;
        const size_t h = slot_of(evid);
        if (slot_first[h] == -1) {
            slot_evid[h] = evid;
            slot_first[h] = i;
        } else {
            next_of[slot_last[h]] = i;
        }
        slot_last[h] = i;
    }
    std::vector<char> used(n_old, 0);
    auto take = [&](long evid) {
        const size_t h = slot_of(evid);
        const int i = slot_first[h];
        if (i < 0) return -1;
        slot_first[h] = next_of[i] >= 0 ? next_of[i] : -2;
        return i;
    };

    me->getLastTime();
    me->par.age_reference = me->par.last_time;

    QList<ZQGlyph *> glyphs;
    glyphs.reserve(table->size());
    event_sources.reserve(table->size());
    std::vector<ZQGlyph *> made;
    std::vector<char> fresh;  // aligned with glyphs: made now
    fresh.reserve(table->size());
    // The previous place of each kept glyph: kept glyphs must keep their
    // order among themselves, or the layer is drawn as a whole.
    int last_kept = -1;
    bool reordered = false;

    // The glyph of an event: the old one when nothing it was made from
    // changed, else a new one.
    auto place = [&](XVEvent *event, XVOrigin *origin, int old, EventSource &source, bool selected,
                     const double *depth) {
        if (old >= 0) {
            EventSource &was = old_sources[old];
            // The same comparison as describeEventGlyph would allow,
            // without copying the rows.
            const bool use_selected = selected && !me->par.events_selected_gc_names[0].isEmpty();
            XVMoment *moment = beachballs ? XVClient::getPreferredMoment(event) : nullptr;
            const QString &definition = use_selected ? me->par.events_selected_gc_names[moment ? 1 : 0]
                                                     : me->par.events_gc_names[moment ? 1 : 0];
            const size_t row_size = strnlen(origin->record_origin, sizeof origin->record_origin);
            const size_t mt_size = moment ? strnlen(moment->record_mt, sizeof moment->record_mt) : 0;
            if (origin->orid == was.orid && origin->time == was.time && event->magnitude == was.magnitude &&
                selected == was.selected && definition == was.definition &&
                (moment != nullptr) == !was.moment_row.empty() && was.moment_row.size() == mt_size &&
                (mt_size == 0 || memcmp(was.moment_row.data(), moment->record_mt, mt_size) == 0) &&
                was.origin_row.size() == row_size && memcmp(was.origin_row.data(), origin->record_origin, row_size) == 0) {
                ZQGlyph *glyph = old_glyphs.at(old);
                used[old] = 1;
                glyph->setClientData(event, ZQ_MAPEVENTS_GLYPH_EVENT);
                if (old < last_kept) reordered = true;
                last_kept = old;
                glyphs.append(glyph);
                fresh.push_back(0);
                was.row_evid = source.row_evid;
                was.lat = source.lat;
                was.lon = source.lon;
                event_sources.push_back(std::move(was));
                return;
            }
        }
        // makeEventGlyph appends to the container's list, which is set
        // afresh below.
        ZQGlyph *glyph = makeEventGlyph(event, origin, source, selected, beachballs, depth);
        glyphs.append(glyph);
        fresh.push_back(1);
        made.push_back(glyph);
    };

    XVEvent *kept = nullptr;
    XVOrigin *kept_origin = nullptr;
    int kept_old = -1;
    EventSource kept_source;
    double kept_depth = 0.0;
    bool kept_depth_read = false;
    double lat = 0.0, lon = 0.0;
    const long selected_evid = me->par.selected_evid;
    for (XVEvent &event : *table) {
        XVOrigin *origin = XVClient::getPreferredOrigin(&event);
        if (origin == nullptr) continue;
        const int old = take(event.evid);
        EventSource source;
        double depth = 0.0;
        bool depth_read = false;
        // Position and evid of an unchanged row are those read before.
        const size_t row_size = strnlen(origin->record_origin, sizeof origin->record_origin);
        if (old >= 0 && old_sources[old].origin_row.size() == row_size &&
            memcmp(old_sources[old].origin_row.data(), origin->record_origin, row_size) == 0) {
            source.row_evid = old_sources[old].row_evid;
            source.lat = old_sources[old].lat;
            source.lon = old_sources[old].lon;
        } else {
            long evid = 0;
            double rlat = lat, rlon = lon;
            depth_read = readOriginRow(client, origin, &evid, &rlat, &rlon, &depth);
            source.row_evid = evid;
            source.lat = rlat;
            source.lon = rlon;
        }
        lat = source.lat;
        lon = source.lon;
        if (kept == nullptr && selected_evid >= 0 && source.row_evid == selected_evid) {
            kept = &event;
            kept_origin = origin;
            kept_old = old;
            kept_source = source;
            kept_depth = depth;
            kept_depth_read = depth_read;
            me->par.center_lat = lat;
            me->par.center_lon = lon;
            continue;
        }
        place(&event, origin, old, source, false, depth_read ? &depth : nullptr);
    }
    if (kept != nullptr) {
        place(kept, kept_origin, kept_old, kept_source, true, kept_depth_read ? &kept_depth : nullptr);
    } else {
        me->par.center_lat = lat;
        me->par.center_lon = lon;
    }

    // The container takes the new order; glyphs of events that went or
    // changed go, and the pixels they covered are drawn again.
    const double unselected_before = container->par.unselected_opacity;
    const double factor_before = container->par.selected_factor;
    container->par.glyphs = glyphs;
    for (int i = 0; i < glyphs.size(); i++) glyphs.at(i)->par.index = i;
    container->par.selected = -1;
    if (hovered_evid >= 0)
        for (int i = 0; i < (int)event_sources.size(); i++)
            if (event_sources[i].evid == hovered_evid) {
                container->par.selected = i;
                break;
            }
    container->setInteractionMode(par.interaction_mode);
    container->par.unselected_opacity = par.selection_opacity_factor;
    container->par.selected_factor = par.selection_size_factor;
    ZQLayer *layer = container->getLayer();
    bool whole = layer == nullptr || reordered;
    for (int i = 0; i < n_old; i++) {
        if (used[i]) continue;
        ZQGlyph *glyph = old_glyphs.at(i);
        if (!whole) markDirty(glyph);
        delete glyph;
    }
    // A kept glyph whose age changed enough to show is drawn again; its
    // other codings (depth, magnitude) come from what was compared.
    for (int i = 0; i < glyphs.size(); i++) {
        if (fresh[i]) continue;
        const int change = recodeAge(glyphs.at(i));
        if (change == 2) whole = true;
        if (change == 1 && !whole) markDirty(glyphs.at(i));
    }
    // Factors of the selection that differ from those the glyphs were
    // drawn with change every glyph.
    if (container->par.unselected_opacity != unselected_before || container->par.selected_factor != factor_before)
        whole = true;
    // New glyphs are placed now, in the view of the last drawing, to know
    // where they will be drawn.
    for (ZQGlyph *glyph : made) {
        if (whole) break;
        glyph->setTransformations(nullptr);
        QRect bounds;
        if (!glyph->drawnBounds(&bounds)) {
            whole = true;
            break;
        }
        if (bounds.isEmpty()) continue;
        // The outline is not known before the first drawing: a margin as
        // wide as the glyph covers any.
        const int grow = qMax(bounds.width(), bounds.height()) / 2 + 4;
        if (layer != nullptr) layer->addDirtyRect(bounds.adjusted(-grow, -grow, grow, grow));
    }
    if (whole) container->setItemStale();

    // Detections are drawn above the events.
    if (par.detections_glyphs != nullptr) vp->moveItemAfter(par.detections_glyphs, par.events_glyphs);
    showEventsWindow(par.display_mode);
    // A selection that moved to another glyph dims or lights every glyph.
    if (container->selectedGlyph() != selected_before) container->setItemStale();
}

// Gives a kept glyph the age its coding has now: 0 when the change does
// not show in the picture (opacity at the painter's resolution, colours
// and other values exactly), 1 when the glyph is to be drawn again where
// it is, 2 when its size changed (the layer is drawn as a whole).
int ZQDrawEvents::recodeAge(ZQGlyph *glyph)
{
    ZQMapevents *me = par.mapevents;
    ZQGlyphsGraphicsContext *registry = me->par.glyphs_gc;
    const int index = glyph->par.definition;
    if (registry == nullptr || index < 0 || index >= registry->definitions.size()) return 0;
    const ZqGlyphsDefinition &d = registry->definitions.at(index);
    auto it = d.coding_index.constFind(QStringLiteral("age"));
    if (it == d.coding_index.constEnd()) return 0;
    const int coding = it.value();
    if (coding < 0 || coding >= d.coding_slots.size()) return 0;
    const QList<ZqGlyphsCodingSlot> coded_slots = d.coding_slots.at(coding);
    bool sized = false;
    auto bits = [](double v) {
        quint64 b = 0;
        memcpy(&b, &v, sizeof b);
        return b;
    };
    auto look = [&](std::vector<quint64> *out) {
        for (const ZqGlyphsCodingSlot &slot : coded_slots) {
            ZqGraphicsContextItem item =
                slot.path == -2 ? glyph->par.size
                                : (slot.path >= 0 && slot.path < glyph->par.contexts.size() &&
                                           slot.item >= 0 && slot.item < glyph->par.contexts.at(slot.path)->size()
                                       ? glyph->par.contexts.at(slot.path)->at(slot.item)
                                       : ZqGraphicsContextItem());
            if (item.params == nullptr) {
                out->push_back(0);
                continue;
            }
            if (slot.path == -2 || item.params->type == ZQ_GC_SIZE) sized = true;
            const int type = item.params->type;
            if (type == ZQ_GC_OPACITY) {
                double v = 0.0;
                ZQGraphicsContext::getValue(&item, &v);
                v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
                // Drawn at the painter's resolution: 1/256, after the
                // glyph's own opacity and the dimming of unselected
                // glyphs.
                double own = glyph->par.opacity < 1.0 ? glyph->par.opacity : 1.0;
                double dim = par.events_glyphs != nullptr ? par.events_glyphs->par.unselected_opacity : 1.0;
                out->push_back((quint64)qRound(v * own * 256.0));
                out->push_back((quint64)qRound(v * own * dim * 256.0));
            } else if (type == ZQ_GC_FILL_COLOR || type == ZQ_GC_PEN_COLOR) {
                void *value = nullptr;
                ZQGraphicsContext::getValue(&item, &value);
                const QColor *c = static_cast<const QColor *>(value);
                out->push_back(c != nullptr ? (quint64)c->rgba64() : ~(quint64)0);
            } else {
                double v = 0.0;
                ZQGraphicsContext::getValue(&item, &v);
                out->push_back(bits(v));
            }
        }
    };
    std::vector<quint64> before, after;
    look(&before);
    registry->updateCoding(glyph, QStringLiteral("age"));
    look(&after);
    if (before == after) return 0;
    return sized ? 2 : 1;
}

void ZQDrawEvents::clearEvents()
{
    if (par.events_glyphs == nullptr) return;
    if (ZQViewportItem::isAlive(par.events_glyphs)) {
        // What the container drew goes with it.
        par.events_glyphs->setItemStale();
        delete par.events_glyphs;
    }
    par.events_glyphs = nullptr;
    event_sources.clear();
    sources_glyphs = nullptr;
}

void ZQDrawEvents::refreshEvents()
{
    if (par.events_glyphs == nullptr) return;
    setInteractionMode(par.interaction_mode);
    // While a report is applied, the glyphs that changed asked for their
    // pixels themselves.
    if (!in_report) par.events_glyphs->setItemStale();
    repaintViewport();
}

void ZQDrawEvents::showEvents()
{
    if (par.events_glyphs == nullptr) return;
    par.events_glyphs->showItem();
    par.events_glyphs->processItem();
}

void ZQDrawEvents::hideEvents()
{
    if (par.events_glyphs == nullptr) return;
    par.events_glyphs->hideItem();
    par.events_glyphs->ignoreItem();
}

// ---------------------------------------------------------------- detections

void ZQDrawEvents::makeDetectionsGlyphs()
{
    clearDetections();
    ZQMapevents *me = par.mapevents;
    if (me == nullptr || !me->par.show_detections) return;
    ZQViewport *vp = getViewportParent();
    XVClient *client = me->par.client;
    if (client == nullptr || me->store.events_table == nullptr || vp == nullptr || me->store.detections.empty()) {
        repaintViewport();
        return;
    }

    par.detections_glyphs = new ZQGlyphs(vp, me->par.glyphs_gc);
    if (!par.layer_name.isEmpty()) par.detections_glyphs->setLayer(par.layer_name);
    par.detections_glyphs->setInteractionMode(ZQ_GLYPHS_MODE_SHOW);
    par.detections_glyphs->setGlyphCallback(detections_glyphs_callback, this);
    par.detections_glyphs->setItemStale();

    double lat = 0.0, lon = 0.0;
    const QString definition = "events_detections";
    for (XVDetection &detection : me->store.detections) {
        DbCursor dbsite;
        client->getDbCursor(&detection, nullptr, &dbsite);
        db_get_values(dbsite, NULL, "lat", &lat, "lon", &lon, (char *)NULL);
        // A station without a known position reads as (0, 0).
        if (lat == 0.0 && lon == 0.0) continue;
        ZQGlyph *glyph = new ZQGlyph(vp, par.detections_glyphs);
        glyph->setClientData(&detection, ZQ_MAPEVENTS_GLYPH_DETECTION);
        glyph->setPosition(lon, lat);
        glyph->setGlyph(definition, nullptr);
    }
    if (par.events_glyphs != nullptr) vp->moveItemAfter(par.detections_glyphs, par.events_glyphs);
    me->par.detections_center_lat = lat;
    me->par.detections_center_lon = lon;
    refreshDetections(1);
}

void ZQDrawEvents::clearDetections()
{
    if (par.detections_glyphs == nullptr) return;
    if (ZQViewportItem::isAlive(par.detections_glyphs)) {
        par.detections_glyphs->setItemStale();
        delete par.detections_glyphs;
    }
    par.detections_glyphs = nullptr;
}

void ZQDrawEvents::refreshDetections(int center)
{
    if (par.detections_glyphs == nullptr) return;
    if (!in_report) par.detections_glyphs->setItemStale();
    ZQViewport *vp = getViewportParent();
    if (vp == nullptr) return;
    ZQMapevents *me = par.mapevents;
    if (center && par.display_mode == ZQ_DRAWEVENTS_ALL && me != nullptr && me->par.auto_center) {
        vp->center(me->par.detections_center_lon, me->par.detections_center_lat);
        vp->setStale();
    }
    vp->update();
}

void ZQDrawEvents::showDetections()
{
    if (par.detections_glyphs == nullptr) return;
    par.detections_glyphs->showItem();
    par.detections_glyphs->processItem();
}

void ZQDrawEvents::hideDetections()
{
    if (par.detections_glyphs == nullptr) return;
    par.detections_glyphs->hideItem();
    par.detections_glyphs->ignoreItem();
}

// ---------------------------------------------------------------- both

void ZQDrawEvents::clear()
{
    clearEvents();
    clearDetections();
}

void ZQDrawEvents::show()
{
    showEvents();
    showDetections();
}

void ZQDrawEvents::hide()
{
    hideEvents();
    hideDetections();
}

// ---------------------------------------------------------------- modes

void ZQDrawEvents::setInteractionMode(int mode)
{
    par.interaction_mode = mode;
    if (par.events_glyphs != nullptr) par.events_glyphs->setInteractionMode(mode);
}

void ZQDrawEvents::changeDisplayMode(int mode)
{
    if (mode == par.display_mode) return;
    par.display_mode = mode;
    ZQMapevents *me = par.mapevents;
    if (me == nullptr || ZQScriptCall::refused()) return;
    const QList<ZqEventMapeventsCallback> callbacks = me->par.event_callbacks;
    ZQScriptCall call;
    for (const ZqEventMapeventsCallback &cb : callbacks) {
        if (!cb.callback) continue;
        cb.callback(mode == ZQ_DRAWEVENTS_ONE ? &me->store.selected_event : nullptr, mode, cb.user_data);
    }
}

void ZQDrawEvents::showEventsWindow(int mode)
{
    ZQViewport *vp = getViewportParent();
    ZQMapevents *me = par.mapevents;
    ZQGlyphs *container = par.events_glyphs;
    ZQGlyph *selected_before = container != nullptr ? container->selectedGlyph() : nullptr;
    if (vp != nullptr) vp->show();
    par.display_mode = mode;
    showEvents();
    if (mode == ZQ_DRAWEVENTS_ONE) {
        setInteractionMode(ZQ_GLYPHS_MODE_SELECTED);
        if (par.events_glyphs != nullptr && me != nullptr) {
            const long evid = me->store.selected_event.evid;
            for (ZQGlyph *glyph : par.events_glyphs->par.glyphs) {
                XVEvent *event = eventOf(glyph);
                if (event != nullptr && event->evid == evid) {
                    par.events_glyphs->par.selected = glyph->par.index;
                    break;
                }
            }
        }
        if (me != nullptr && me->par.auto_center && vp != nullptr) {
            vp->center(me->par.center_lon, me->par.center_lat);
            vp->setStale();
        }
    } else {
        changeDisplayMode(ZQ_DRAWEVENTS_ALL);
        setInteractionMode(ZQ_GLYPHS_MODE_SHOW);
        showDetections();
    }
    // A selection that moved to another glyph dims or lights every glyph.
    if (container != nullptr && container == par.events_glyphs && container->selectedGlyph() != selected_before)
        container->setItemStale();
    refreshEvents();
    refreshDetections(0);
    if (vp != nullptr) vp->update();
}

// ---------------------------------------------------------------- pop-ups

int ZQDrawEvents::showPopup(XVEvent *event)
{
    ZQMapevents *me = par.mapevents;
    if (par.popup == nullptr || me == nullptr || !me->par.popup_events_event) return 0;
    if (event != nullptr) {
        par.popup->setText(makePopupText(event));
        par.popup_shows_selected = event == &me->store.selected_event;
        par.popup_evid = par.popup_shows_selected ? -1 : event->evid;
    }
    par.popup->configure("color_background", "default", (char *)NULL);
    par.popup->showItem();
    if (getViewportParent() != nullptr) getViewportParent()->update();
    return 1;
}

int ZQDrawEvents::showPopup(XVDetection *detection, QString *color)
{
    ZQMapevents *me = par.mapevents;
    if (par.popup == nullptr || me == nullptr || !me->par.popup_events_detection) return 0;
    if (detection != nullptr) {
        par.popup->setText(makePopupText(detection));
        par.popup_shows_selected = false;
        par.popup_evid = -1;
    }
    if (color != nullptr) {
        QByteArray text = color->toLocal8Bit();
        par.popup->configure("color_background", text.constData(), (char *)NULL);
    }
    par.popup->showItem();
    if (getViewportParent() != nullptr) getViewportParent()->update();
    return 1;
}

void ZQDrawEvents::refreshSelectedPopup()
{
    ZQMapevents *me = par.mapevents;
    if (par.popup == nullptr || me == nullptr || !par.popup_shows_selected) return;
    par.popup->setText(makePopupText(&me->store.selected_event));
    if (getViewportParent() != nullptr) getViewportParent()->update();
}

void ZQDrawEvents::refreshHoveredPopup()
{
    if (par.popup == nullptr || par.popup_shows_selected || par.popup_evid < 0 || par.events_glyphs == nullptr)
        return;
    for (ZQGlyph *glyph : par.events_glyphs->par.glyphs) {
        XVEvent *event = eventOf(glyph);
        if (event == nullptr || event->evid != par.popup_evid) continue;
        par.popup->setText(makePopupText(event));
        if (getViewportParent() != nullptr) getViewportParent()->update();
        return;
    }
}

void ZQDrawEvents::hidePopup()
{
    if (par.popup == nullptr) return;
    par.popup->hideItem();
    if (getViewportParent() != nullptr) getViewportParent()->update();
}

// Numbers are formatted without regard to the locale: the texts read the
// same everywhere.
QString ZQDrawEvents::makePopupText(XVEvent *event)
{
    if (event == nullptr) return QString();
    XVOrigin *origin = XVClient::getPreferredOrigin(event);
    ZQMapevents *me = par.mapevents;
    XVClient *client = me != nullptr ? me->par.client : nullptr;
    if (origin == nullptr || client == nullptr) return QString();
    DbCursor dborigin;
    client->getDbCursor(origin, &dborigin, nullptr);
    double time = 0.0, lat = 0.0, lon = 0.0, depth = 0.0;
    long ndef = 0, nass = 0, evid = 0, orid = 0;
    char auth[256] = "";
    db_get_values(dborigin, NULL, "time", &time, "lat", &lat, "lon", &lon, "depth", &depth, "ndef", &ndef, "nass",
                  &nass, "evid", &evid, "orid", &orid, "auth", auth, (char *)NULL);
    QString text;
    text += QString::asprintf("time     = %s\n", timeText(time, "%Y%j:%H:%M:%S.%s").toLocal8Bit().constData());
    text += QString::asprintf("lat      = %.4f\n", lat);
    text += QString::asprintf("lon      = %.4f\n", lon);
    text += QString::asprintf("depth    = %.2f\n", depth);
    if (event->magnitude > -999.0) text += QString::asprintf("magnitude= %.2f(%s)\n", event->magnitude, event->magtype);
    text += QString::asprintf("author   = %s\n", auth);
    text += QString::asprintf("ndef     = %ld\n", ndef);
    text += QString::asprintf("nass     = %ld\n", nass);
    text += QString::asprintf("evid     = %ld\n", evid);
    text += QString::asprintf("preforid = %ld\n", origin->orid);
    text += QString::asprintf("norigins = %ld", (long)event->origins.size());
    return text;
}

QString ZQDrawEvents::makePopupText(XVDetection *detection)
{
    if (detection == nullptr) return QString();
    ZQMapevents *me = par.mapevents;
    XVClient *client = me != nullptr ? me->par.client : nullptr;
    if (client == nullptr) return QString();
    DbCursor dbdetection, dbsite;
    client->getDbCursor(detection, &dbdetection, &dbsite);
    char sta[256] = "", staname[256] = "", state[256] = "";
    double lat = 0.0, lon = 0.0, time = 0.0;
    db_get_values(dbsite, NULL, "sta", sta, "staname", staname, "lat", &lat, "lon", &lon, (char *)NULL);
    db_get_values(dbdetection, NULL, "time", &time, "state", state, (char *)NULL);
    QString text;
    text += QString::asprintf("sta      = %s\n", sta);
    text += QString::asprintf("staname  = %s\n", staname);
    text += QString::asprintf("phase    = %s\n", state);
    text += QString::asprintf("lat      = %.3f\n", lat);
    text += QString::asprintf("lon      = %.3f\n", lon);
    text += QString::asprintf("latency  = %s\n",
                              timeText(detection->lddate_detection - time, "%H:%M:%S.%s").toLocal8Bit().constData());
    text += QString::asprintf("age      = %s", timeText(time_now() - time, "%H:%M:%S.%s").toLocal8Bit().constData());
    return text;
}

// ---------------------------------------------------------------- glyph events

int ZQDrawEvents::events_glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data)
{
    ZQDrawEvents *self = static_cast<ZQDrawEvents *>(data);
    ZQMapevents *me = self->par.mapevents;
    walkGlyphCallbacks(me, glyph, event, ZQ_MAPEVENTS_GLYPH_EVENT, self->par.display_mode);
    if (me == nullptr) return 1;
    // The callbacks may have rebuilt the glyphs (a refresh, a selection):
    // a glyph that went is not read.
    if (!ZQViewportItem::isAlive(glyph)) return 2;
    XVEvent *xvevent = eventOf(glyph);
    const bool left_press = event->kind == ZQ_EVENT_MOUSEPRESS && event->buttons == Qt::LeftButton;
    if (self->par.interaction_mode == ZQ_GLYPHS_MODE_SHOW) {
        if (left_press) {
            // Selecting rebuilds the event glyphs, this glyph included:
            // nothing of it is read afterwards.
            const long evid = xvevent != nullptr ? xvevent->evid : -1;
            me->selectEvent(evid);
            me->showEvent();
            return 2;
        }
        if (event->kind == ZQ_EVENT_ENTER) self->showPopup(xvevent);
        if (event->kind == ZQ_EVENT_LEAVE) self->showPopup(&me->store.selected_event);
    } else if (self->par.interaction_mode == ZQ_GLYPHS_MODE_SELECTED) {
        if (left_press) {
            self->changeDisplayMode(ZQ_DRAWEVENTS_ALL);
            if (!ZQViewportItem::isAlive(self)) return 2;
            self->setInteractionMode(ZQ_GLYPHS_MODE_SHOW);
            self->refreshEvents();
            return 2;
        }
        if (event->kind == ZQ_EVENT_ENTER) self->showPopup(xvevent);
        if (event->kind == ZQ_EVENT_LEAVE) self->hidePopup();
    }
    return 1;
}

int ZQDrawEvents::detections_glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data)
{
    ZQDrawEvents *self = static_cast<ZQDrawEvents *>(data);
    ZQMapevents *me = self->par.mapevents;
    walkGlyphCallbacks(me, glyph, event, ZQ_MAPEVENTS_GLYPH_DETECTION, self->par.display_mode);
    if (me == nullptr) return 1;
    if (!ZQViewportItem::isAlive(glyph)) return 2;
    if (event->kind == ZQ_EVENT_ENTER) {
        // The pop-up takes a pale form of the glyph's fill colour.
        ZqGraphicsContextItem item = glyph->getGraphicsContextItem(0, ZQ_GC_FILL_COLOR);
        void *value = nullptr;
        ZQGraphicsContext::getValue(&item, &value);
        QColor *fill = static_cast<QColor *>(value);
        if (fill != nullptr && fill->isValid()) {
            QColor pale = fill->toHsl();
            pale.setHslF(pale.hslHueF(), pale.hslSaturationF(), 0.9, pale.alphaF());
            QString name = pale.name(QColor::HexArgb);
            self->showPopup(detectionOf(glyph), &name);
        } else {
            self->showPopup(detectionOf(glyph), nullptr);
        }
    } else if (event->kind == ZQ_EVENT_LEAVE) {
        self->showPopup(&me->store.selected_event);
    }
    return 1;
}

void ZQDrawEvents::returnToAllEvents()
{
    changeDisplayMode(ZQ_DRAWEVENTS_ALL);
    if (!ZQViewportItem::isAlive(this)) return;
    setInteractionMode(ZQ_GLYPHS_MODE_SHOW);
    // The pointer is off the shown event: no glyph stays enlarged and the
    // others are no longer dimmed.
    if (par.events_glyphs != nullptr) par.events_glyphs->par.selected = -1;
    refreshEvents();
}

int ZQDrawEvents::processEvent(int kind, QEvent *event)
{
    if (kind != ZQ_EVENT_MOUSEPRESS || par.display_mode != ZQ_DRAWEVENTS_ONE) return 1;
    QMouseEvent *mouse = ZQEvent::mouseEvent(event);
    if (mouse == nullptr || mouse->button() != Qt::LeftButton || mouse->modifiers() != Qt::NoModifier) return 1;
    // Only a press inside the plot box is on the map.
    ZQViewport *vp = getViewportParent();
    if (vp != nullptr) {
        const ZqViewport &r = vp->par;
        const QRect box = zq_plot_box(r);
        if (!box.contains(mouse->pos())) return 1;
    }
    click_armed = true;
    click_at = mouse->pos();
    return 1;
}

int ZQDrawEvents::drawViewportItem(QPainter *)
{
    ZQViewport *vp = getViewportParent();
    if (vp != nullptr && par.popup != nullptr) vp->moveItemToTop(par.popup);
    return 1;
}

void ZQDrawEvents::setVisibility()
{
}

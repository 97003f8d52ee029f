#include "ZQDrawEvents.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <QHash>

#include <QApplication>
#include <QColor>
#include <QList>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>

#include "XV.h"
#include "XVPlace.h"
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
#include "ZQ_CNumbers.h"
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
        if ((mouse->localPos() - layer->click_at).manhattanLength() >= QApplication::startDragDistance()) return false;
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
    ZQGlyphs *container = glyph != nullptr ? glyph->par.parent : nullptr;
    if (container == nullptr) return;
    ZQLayer *layer = container->getLayer();
    QRect bounds;
    if (layer == nullptr || !glyph->drawnBounds(&bounds)) {
        container->setItemStale();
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

namespace {

// The order of glyphs by time: a time that is not a number first.
double timeKey(double time)
{
    return std::isnan(time) ? -HUGE_VAL : time;
}

quint64 numberBits(double v)
{
    quint64 b = 0;
    memcpy(&b, &v, sizeof b);
    return b;
}

// While the event glyphs are brought up to date, ages that count from the
// current time count from one moment.
struct AgeNow {
    ZQMapevents *me;
    bool mine = false;
    explicit AgeNow(ZQMapevents *m) : me(m)
    {
        if (me->par.age_ref_now && me->par.age_now == 0.0) {
            me->par.age_now = time_now();
            mine = true;
        }
    }
    ~AgeNow()
    {
        if (mine) me->par.age_now = 0.0;
    }
    AgeNow(const AgeNow &) = delete;
    AgeNow &operator=(const AgeNow &) = delete;
};

// Room for a table of a glyph per event and events still to come: a table
// that grows past its room moves all it holds.
template <class T>
void roomFor(std::vector<T> &table, size_t size)
{
    if (table.capacity() < size) table.reserve(size + size / 8 + 16);
}

// The time the ages of event glyphs count from now.
double ageReference(ZQMapevents *me)
{
    return me->par.age_ref_now ? (me->par.age_now != 0.0 ? me->par.age_now : time_now()) : me->par.age_reference;
}

}  // namespace

// The origins without a place found while the event glyphs are made are
// said together when the making ends, with their count: a catalogue of
// such rows is one line, not one a row. The outermost making gathers.
struct ZQDrawEvents::PlaceSaying {
    ZQDrawEvents *drawer;
    // Rows no style can take, said after the places.
    ZQMapevents::UncodableGathering uncodable;
    ZQ_PlaceSaying saying;
    PlaceSaying(ZQDrawEvents *drawer, ZQMapevents *me)
        : drawer(drawer),
          uncodable(me),
          saying(me != nullptr ? &me->said_places : nullptr,
                 "its glyph, error ellipse and rays are not drawn, and no map is centred on it",
                 "their glyphs, error ellipses and rays are not drawn, and no map is centred on them")
    {
        if (drawer->origin_saying == nullptr) drawer->origin_saying = &saying;
    }
    ~PlaceSaying()
    {
        if (drawer->origin_saying == &saying) drawer->origin_saying = nullptr;
    }
    PlaceSaying(const PlaceSaying &) = delete;
    PlaceSaying &operator=(const PlaceSaying &) = delete;
};

void ZQDrawEvents::makeEventsGlyphs()
{
    clearEvents();
    ZQMapevents *me = par.mapevents;
    ZQViewport *vp = getViewportParent();
    XVClient *client = me != nullptr ? me->par.client : nullptr;
    Table<XVEvent> *table = me != nullptr ? me->store.events_table : nullptr;
    if (client == nullptr || table == nullptr || vp == nullptr || me->par.events_gc_names[0].isEmpty() ||
        table->empty()) {
        refreshHoveredPopup();
        repaintViewport();
        return;
    }
    AgeNow now(me);
    PlaceSaying saying(this, me);
    const bool beachballs = !me->par.events_gc_names[1].isEmpty();
    const std::vector<unsigned long> &stamps = me->store.events_stamps;
    const bool stamped = stamps.size() == table->size();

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
    // Centred on the selected event, or on the last one that has a place;
    // on none when none has (the view stays).
    double lat = 0.0, lon = 0.0, last_lat = NAN, last_lon = NAN;
    const long selected_evid = me->par.selected_evid;
    roomFor(event_sources, table->size());
    roomFor(row_glyphs, table->size());
    row_glyphs.assign(table->size(), -1);
    for (size_t row = 0; row < table->size(); row++) {
        XVEvent &event = (*table)[row];
        XVOrigin *origin = XVClient::getPreferredOrigin(&event);
        if (origin == nullptr) continue;
        long evid = 0;
        double depth = 0.0;
        const bool depth_read = readOriginRow(client, origin, &evid, &lat, &lon, &depth);
        EventSource source;
        source.row_evid = evid;
        source.lat = lat;
        source.lon = lon;
        source.row = row;
        source.stamp = stamped ? stamps[row] : 0;
        if (xv_on_earth(lat, lon)) {
            last_lat = lat;
            last_lon = lon;
        }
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
        ZQGlyph *glyph = makeEventGlyph(&event, origin, source, false, beachballs, depth_read ? &depth : nullptr);
        row_glyphs[row] = glyph->par.index;
    }
    if (kept != nullptr) {
        ZQGlyph *glyph = makeEventGlyph(kept, XVClient::getPreferredOrigin(kept), kept_source, true, beachballs,
                                        kept_depth_read ? &kept_depth : nullptr);
        row_glyphs[kept_source.row] = glyph->par.index;
    } else {
        me->par.center_lat = last_lat;
        me->par.center_lon = last_lon;
    }
    sources_glyphs = par.events_glyphs;
    sources_generation = me->par.glyphs_gc != nullptr ? me->par.glyphs_gc->generation : -1;
    sources_names[0] = me->par.events_gc_names[0];
    sources_names[1] = me->par.events_gc_names[1];
    sources_names[2] = me->par.events_selected_gc_names[0];
    sources_names[3] = me->par.events_selected_gc_names[1];
    sources_copy = me->store.events_copies;
    sources_selected_evid = selected_evid;
    timeRebuild();
    coded_reference = ageReference(me);
    coded_dim = par.events_glyphs->par.unselected_opacity;

    // Detections are drawn above the events.
    if (par.detections_glyphs != nullptr) vp->moveItemAfter(par.detections_glyphs, par.events_glyphs);
    showEventsWindow(par.display_mode);
    // A new container has nothing under the pointer.
    refreshHoveredPopup();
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
    source->definition = moment == nullptr ? name0 : name1;
    if (moment == nullptr || mt == nullptr) return;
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
    // An origin whose place is none (null) has its glyph in the container,
    // drawn nowhere (a latitude that is no number is never placed), not at
    // a spot its longitude folds onto.
    bool placed;
    if (origin_saying != nullptr) {
        placed = origin_saying->origin(origin->orid, source.lat, source.lon);
    } else {
        PlaceSaying alone(this, par.mapevents);
        placed = alone.saying.origin(origin->orid, source.lat, source.lon);
    }
    glyph->setPosition(source.lon, placed ? source.lat : NAN);
    source.time = origin->time;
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

bool ZQDrawEvents::markMade(ZQGlyph *glyph)
{
    ZQLayer *layer = glyph->par.parent != nullptr ? glyph->par.parent->getLayer() : nullptr;
    if (layer == nullptr) return false;
    // Placed now, in the view of the last drawing, to know where it will be
    // drawn.
    glyph->setTransformations(nullptr);
    QRect bounds;
    if (!glyph->drawnBounds(&bounds)) return false;
    if (bounds.isEmpty()) return true;
    // The outline is not known before the first drawing: a margin as wide
    // as the glyph covers any.
    const int grow = qMax(bounds.width(), bounds.height()) / 2 + 4;
    layer->addDirtyRect(bounds.adjusted(-grow, -grow, grow, grow));
    return true;
}

void ZQDrawEvents::timeAdd(ZQGlyph *glyph, double time)
{
    const double key = timeKey(time);
    auto at = std::upper_bound(by_time.begin(), by_time.end(), key,
                               [](double k, const TimedGlyph &e) { return k < e.time; });
    by_time.insert(at, TimedGlyph{key, glyph});
}

bool ZQDrawEvents::timeRemove(ZQGlyph *glyph, double time)
{
    const double key = timeKey(time);
    auto at = std::lower_bound(by_time.begin(), by_time.end(), key,
                               [](const TimedGlyph &e, double k) { return e.time < k; });
    for (; at != by_time.end() && at->time == key; ++at)
        if (at->glyph == glyph) {
            by_time.erase(at);
            return true;
        }
    return false;
}

void ZQDrawEvents::timeRebuild()
{
    by_time.clear();
    roomFor(by_time, event_sources.size());
    if (par.events_glyphs == nullptr) return;
    const QList<ZQGlyph *> &glyphs = par.events_glyphs->par.glyphs;
    for (int i = 0; i < glyphs.size() && i < (int)event_sources.size(); i++)
        by_time.push_back(TimedGlyph{timeKey(event_sources[i].time), glyphs.at(i)});
    std::stable_sort(by_time.begin(), by_time.end(),
                     [](const TimedGlyph &a, const TimedGlyph &b) { return a.time < b.time; });
}

double ZQDrawEvents::newestTime() const
{
    return !by_time.empty() && by_time.back().time > 0.0 ? by_time.back().time : 0.0;
}

void ZQDrawEvents::recodeAges(double reference, bool all, bool *whole)
{
    const double from = coded_reference;
    coded_reference = reference;
    if (by_time.empty() || (!all && from == reference)) return;
    ZQMapevents *me = par.mapevents;
    ZQGlyphsGraphicsContext *registry = me->par.glyphs_gc;
    if (registry == nullptr || registry->definitions.isEmpty() || par.events_glyphs == nullptr) return;
    if (!std::isfinite(from) || !std::isfinite(reference)) all = true;
    // The items that ages drive, in the definitions the glyphs take (a
    // name that names none takes the first, as the glyph does).
    std::vector<ZqGraphicsContextItemParams *> probes;
    for (const QString &name : sources_names) {
        if (name.isEmpty()) continue;
        const int index = registry->index_by_name.value(name, 0);
        if (index < 0 || index >= registry->definitions.size()) continue;
        const ZqGlyphsDefinition &d = registry->definitions.at(index);
        auto it = d.coding_index.constFind(QStringLiteral("age"));
        if (it == d.coding_index.constEnd() || it.value() < 0 || it.value() >= d.coding_slots.size()) continue;
        for (const ZqGlyphsCodingSlot &slot : d.coding_slots.at(it.value())) {
            ZqGraphicsContextItemParams *p = nullptr;
            if (slot.path == -2)
                p = d.size.item != nullptr ? d.size.item->params : nullptr;
            else if (slot.path >= 0 && slot.path < d.paths.size() && slot.item >= 0 &&
                     slot.item < d.paths.at(slot.path).size())
                p = d.paths.at(slot.path).at(slot.item).params;
            if (p != nullptr && p->codings != nullptr) probes.push_back(p);
        }
    }
    // No item shows an age: nothing to recode.
    if (probes.empty()) return;
    const double dim = par.events_glyphs->par.unselected_opacity;
    // What an item shows of an age, in numbers that each grow or each
    // shrink with the age (codings are straight lines, clamped): equal at
    // two ages, they are equal at every age between.
    auto look = [&](const ZqGraphicsContextItemParams *p, float age, quint64 out[3]) {
        out[0] = out[1] = out[2] = 0;
        if (p->coding_type == ZQ_GC_CODING_HSL && p->codings_size >= 3) {
            for (int k = 0; k < 3; k++) out[k] = numberBits(ZQGraphicsContext::codedNumber(p->codings[k], age));
            return;
        }
        if (p->coding_type != ZQ_GC_CODING_SCALAR || p->codings_size < 1) return;
        double v = ZQGraphicsContext::codedNumber(p->codings[0], age);
        if (p->type == ZQ_GC_OPACITY) {
            // Drawn at the painter's resolution, as recodeAge compares, and
            // not at all at 0.
            out[2] = v > 0.0;
            v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
            out[0] = (quint64)qRound(v * 256.0);
            out[1] = (quint64)qRound(v * dim * 256.0);
        } else {
            out[0] = numberBits(v);
        }
    };
    // Whether no glyph with an origin time in [t0, t1] shows its age
    // otherwise from reference than from `from`: the ages (as the coding
    // takes them) of both lie in one span on which every item shows the
    // same.
    auto unchanged = [&](double t0, double t1) {
        if (!std::isfinite(t0) || !std::isfinite(t1)) return false;
        const float lo = std::min((float)(from - t1), (float)(reference - t1));
        const float hi = std::max((float)(from - t0), (float)(reference - t0));
        if (!(lo <= hi)) return false;
        for (const ZqGraphicsContextItemParams *p : probes) {
            quint64 a[3], b[3];
            look(p, lo, a);
            look(p, hi, b);
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) return false;
        }
        return true;
    };
    std::vector<std::pair<size_t, size_t> > spans;
    spans.push_back(std::make_pair((size_t)0, by_time.size()));
    while (!spans.empty()) {
        const size_t a = spans.back().first, b = spans.back().second;
        spans.pop_back();
        if (!all && unchanged(by_time[a].time, by_time[b - 1].time)) continue;
        if (b - a <= 8) {
            for (size_t i = a; i < b; i++) {
                ZQGlyph *glyph = by_time[i].glyph;
                const int change = recodeAge(glyph);
                if (change == 2) *whole = true;
                if (change == 1 && !*whole) markDirty(glyph);
            }
            continue;
        }
        const size_t mid = a + (b - a) / 2;
        spans.push_back(std::make_pair(mid, b));
        spans.push_back(std::make_pair(a, mid));
    }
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
                        by_time.size() == event_sources.size() &&
                        sources_names[0] == me->par.events_gc_names[0] &&
                        sources_names[1] == me->par.events_gc_names[1] &&
                        sources_names[2] == me->par.events_selected_gc_names[0] &&
                        sources_names[3] == me->par.events_selected_gc_names[1];
    if (!usable) {
        makeEventsGlyphs();
        return;
    }
    PlaceSaying saying(this, me);
    AgeNow now(me);
    if (updateInPlace()) return;
    const bool beachballs = !me->par.events_gc_names[1].isEmpty();
    const std::vector<unsigned long> &stamps = me->store.events_stamps;
    const bool stamped = stamps.size() == table->size();
    ZQGlyph *selected_before = container->selectedGlyph();
    // The glyph the pointer rests on (the container's selection) stays
    // selected through the report, as the glyph of the same event: the
    // other glyphs keep their dimming and the pop-up its event.
    // A glyph made again somewhere else (the event's origin moved) is no
    // longer under the pointer: the hover stays only at the same place.
    const EventSource *hovered_source = selected_before != nullptr && selected_before->par.index >= 0 &&
                                                selected_before->par.index < (int)event_sources.size()
                                            ? &event_sources[selected_before->par.index]
                                            : nullptr;
    const long hovered_evid = hovered_source != nullptr ? hovered_source->evid : -1;
    const double hovered_lat = hovered_source != nullptr ? hovered_source->lat : 0.0;
    const double hovered_lon = hovered_source != nullptr ? hovered_source->lon : 0.0;

    // The glyphs there are, by the stamps of their events' records: a
    // record with the stamp of a glyph's is the one it was made from.
    const QList<ZQGlyph *> old_glyphs = container->par.glyphs;
    std::vector<EventSource> old_sources;
    old_sources.swap(event_sources);
    const int n_old = old_glyphs.size();
    // An open-addressed table (no allocation per entry: a table of nodes
    // built on every report cost more than the rest of it): the old glyph
    // of each stamp, -2 once taken.
    size_t buckets = 16;
    while (buckets < 2 * (size_t)n_old + 2) buckets <<= 1;
    std::vector<unsigned long> slot_stamp(buckets, 0);
    std::vector<int> slot_glyph(buckets, -1);
    auto slot_of = [&](unsigned long stamp) {
        size_t h = ((unsigned long long)stamp * 0x9E3779B97F4A7C15ULL) >> 17;
        h &= buckets - 1;
        while (slot_glyph[h] != -1 && slot_stamp[h] != stamp) h = (h + 1) & (buckets - 1);
        return h;
    };
    for (int i = 0; i < n_old; i++) {
        const unsigned long stamp = old_sources[i].stamp;
        if (stamp == 0) continue;
        const size_t h = slot_of(stamp);
        if (slot_glyph[h] != -1) continue;
        slot_stamp[h] = stamp;
        slot_glyph[h] = i;
    }
    std::vector<char> used(n_old, 0);
    auto take = [&](unsigned long stamp) {
        if (stamp == 0) return -1;
        const size_t h = slot_of(stamp);
        const int i = slot_glyph[h];
        if (i < 0) return -1;
        slot_glyph[h] = -2;
        return i;
    };

    me->getLastTime();
    me->par.age_reference = me->par.last_time;

    QList<ZQGlyph *> glyphs;
    glyphs.reserve(table->size());
    roomFor(event_sources, table->size());
    roomFor(row_glyphs, table->size());
    row_glyphs.assign(table->size(), -1);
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
            const bool use_selected = selected && !me->par.events_selected_gc_names[0].isEmpty();
            XVMoment *moment = beachballs ? XVClient::getPreferredMoment(event) : nullptr;
            const QString &definition = use_selected ? me->par.events_selected_gc_names[moment ? 1 : 0]
                                                     : me->par.events_gc_names[moment ? 1 : 0];
            if (selected == was.selected && definition == was.definition) {
                ZQGlyph *glyph = old_glyphs.at(old);
                used[old] = 1;
                glyph->setClientData(event, ZQ_MAPEVENTS_GLYPH_EVENT);
                if (old < last_kept) reordered = true;
                last_kept = old;
                row_glyphs[source.row] = glyphs.size();
                glyphs.append(glyph);
                fresh.push_back(0);
                was.row = source.row;
                event_sources.push_back(std::move(was));
                return;
            }
        }
        // makeEventGlyph appends to the container's list, which is set
        // afresh below.
        ZQGlyph *glyph = makeEventGlyph(event, origin, source, selected, beachballs, depth);
        row_glyphs[source.row] = glyphs.size();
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
    double lat = 0.0, lon = 0.0, last_lat = NAN, last_lon = NAN;
    const long selected_evid = me->par.selected_evid;
    for (size_t row = 0; row < table->size(); row++) {
        XVEvent &event = (*table)[row];
        XVOrigin *origin = XVClient::getPreferredOrigin(&event);
        if (origin == nullptr) continue;
        EventSource source;
        source.row = row;
        source.stamp = stamped ? stamps[row] : 0;
        const int old = take(source.stamp);
        double depth = 0.0;
        bool depth_read = false;
        // Position and evid of an unchanged record are those read before.
        if (old >= 0) {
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
        if (xv_on_earth(lat, lon)) {
            last_lat = lat;
            last_lon = lon;
        }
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
        me->par.center_lat = last_lat;
        me->par.center_lon = last_lon;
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
                if (event_sources[i].lat == hovered_lat && event_sources[i].lon == hovered_lon)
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
    // Kept glyphs whose age changed enough to show are drawn again; their
    // other codings (depth, magnitude) come with their records.
    by_time.clear();
    for (int i = 0; i < glyphs.size(); i++)
        if (!fresh[i]) by_time.push_back(TimedGlyph{timeKey(event_sources[i].time), glyphs.at(i)});
    std::stable_sort(by_time.begin(), by_time.end(),
                     [](const TimedGlyph &a, const TimedGlyph &b) { return a.time < b.time; });
    recodeAges(ageReference(me), container->par.unselected_opacity != coded_dim, &whole);
    coded_dim = container->par.unselected_opacity;
    // Factors of the selection that differ from those the glyphs were
    // drawn with change every glyph.
    if (container->par.unselected_opacity != unselected_before || container->par.selected_factor != factor_before)
        whole = true;
    // New glyphs are placed now, in the view of the last drawing, to know
    // where they will be drawn.
    for (ZQGlyph *glyph : made) {
        if (whole) break;
        if (!markMade(glyph)) whole = true;
    }
    if (whole) container->setItemStale();
    timeRebuild();
    sources_copy = me->store.events_copies;
    sources_selected_evid = selected_evid;

    // Detections are drawn above the events.
    if (par.detections_glyphs != nullptr) vp->moveItemAfter(par.detections_glyphs, par.events_glyphs);
    showEventsWindow(par.display_mode);
    // A selection that moved to another glyph dims or lights every glyph.
    if (container->selectedGlyph() != selected_before) container->setItemStale();
    refreshHoveredPopup();
}

bool ZQDrawEvents::updateInPlace()
{
    ZQMapevents *me = par.mapevents;
    Table<XVEvent> &table = *me->store.events_table;
    const std::vector<unsigned long> &stamps = me->store.events_stamps;
    if (stamps.size() != table.size()) return false;
    // The glyphs are of the copy before this one, or of this one.
    const bool same_copy = sources_copy == me->store.events_copies;
    const XVEventsUpdate &update = me->store.events_update;
    if (!same_copy && !(sources_copy + 1 == me->store.events_copies && update.in_place)) return false;
    const long selected_evid = me->par.selected_evid;
    if (selected_evid != sources_selected_evid) return false;
    PlaceSaying saying(this, me);
    const size_t before = same_copy ? table.size() : update.size_before, after = table.size();
    if (row_glyphs.size() != before) return false;
    static const std::vector<size_t> none;
    const std::vector<size_t> &changed = same_copy ? none : update.changed;
    ZQGlyphs *container = par.events_glyphs;
    QList<ZQGlyph *> &glyphs = container->par.glyphs;
    const int n = glyphs.size();
    // The selected event's glyph is the last one.
    const bool with_selected = n > 0 && event_sources[n - 1].selected;
    const int others = with_selected ? n - 1 : n;
    ZQGlyph *hovered = container->selectedGlyph();
    const long hovered_evid = hovered != nullptr ? event_sources[hovered->par.index].evid : -1;
    const bool beachballs = !me->par.events_gc_names[1].isEmpty();
    XVClient *client = me->par.client;

    // Everything that goes and comes is known before anything changes.
    // Glyphs of events gone from the end are the last ones but the
    // selected event's; the glyph the pointer rests on going takes the
    // hover away from the layer (the full pass draws it anew).
    std::vector<int> gone_end;
    for (size_t row = before; row-- > after;) {
        const int g = row_glyphs[row];
        if (g < 0) continue;
        if (event_sources[g].selected || glyphs.at(g) == hovered || g != others - 1 - (int)gone_end.size())
            return false;
        gone_end.push_back(g);
    }
    struct Made {
        size_t row;
        XVOrigin *origin;
        EventSource source;
        double depth;
        bool depth_read;
        int place;  // the glyph it replaces, or -1
    };
    std::vector<Made> made;
    made.reserve(changed.size());
    // Where the fresh building would be when a row gives no position: at
    // the position of the event before it with a glyph.
    auto position_before = [&](size_t row, double *lat, double *lon) {
        *lat = *lon = 0.0;
        for (size_t q = row; q-- > 0;) {
            if (std::binary_search(changed.begin(), changed.end(), q)) {
                if (!made.empty() && made.back().row == q) {
                    *lat = made.back().source.lat;
                    *lon = made.back().source.lon;
                    return;
                }
                continue;
            }
            if (q < before && row_glyphs[q] >= 0) {
                *lat = event_sources[row_glyphs[q]].lat;
                *lon = event_sources[row_glyphs[q]].lon;
                return;
            }
        }
    };
    for (size_t row : changed) {
        const int old = row < before ? row_glyphs[row] : -1;
        XVOrigin *origin = XVClient::getPreferredOrigin(&table[row]);
        // A glyph that comes or goes among the others moves those after
        // it; so does a change of the selected event's.
        if (row < before && (old >= 0) != (origin != nullptr)) return false;
        if (old >= 0 && (event_sources[old].selected || glyphs.at(old) == hovered)) return false;
        if (origin == nullptr) continue;
        Made m;
        m.row = row;
        m.origin = origin;
        m.place = old;
        m.depth = 0.0;
        long evid = 0;
        double lat = 0.0, lon = 0.0;
        position_before(row, &lat, &lon);
        m.depth_read = readOriginRow(client, origin, &evid, &lat, &lon, &m.depth);
        m.source.row_evid = evid;
        m.source.lat = lat;
        m.source.lon = lon;
        m.source.row = row;
        m.source.stamp = stamps[row];
        if (selected_evid >= 0 && evid == selected_evid) return false;
        if (hovered_evid >= 0 && table[row].evid == hovered_evid) return false;
        made.push_back(std::move(m));
    }
    if (same_copy && ageReference(me) == coded_reference &&
        container->par.unselected_opacity == par.selection_opacity_factor &&
        container->par.selected_factor == par.selection_size_factor && coded_dim == par.selection_opacity_factor) {
        // Nothing changed: the glyphs stay as they are.
        container->setInteractionMode(par.interaction_mode);
        if (par.detections_glyphs != nullptr)
            getViewportParent()->moveItemAfter(par.detections_glyphs, par.events_glyphs);
        showEventsWindow(par.display_mode);
        return true;
    }

    ZQLayer *layer = container->getLayer();
    bool whole = layer == nullptr;
    // Records moved in memory: the glyphs that stay take their records'
    // new places before anything reads them.
    if (!same_copy && update.moved)
        for (size_t row = 0; row < before && row < after; row++)
            if (row_glyphs[row] >= 0 && !std::binary_search(changed.begin(), changed.end(), row))
                glyphs.at(row_glyphs[row])->setClientData(&table[row], ZQ_MAPEVENTS_GLYPH_EVENT);
    // The selected event's glyph is set aside while others come and go
    // before it.
    ZQGlyph *kept = nullptr;
    EventSource kept_source;
    if (with_selected) {
        kept = glyphs.takeLast();
        kept_source = std::move(event_sources.back());
        event_sources.pop_back();
    }
    for (size_t k = 0; k < gone_end.size(); k++) {
        ZQGlyph *glyph = glyphs.takeLast();
        timeRemove(glyph, event_sources.back().time);
        event_sources.pop_back();
        if (!whole) markDirty(glyph);
        delete glyph;
    }
    for (const Made &m : made)
        if (m.place >= 0) {
            ZQGlyph *glyph = glyphs.at(m.place);
            timeRemove(glyph, event_sources[m.place].time);
            if (!whole) markDirty(glyph);
        }
    // The reference of ages: the newest origin time with what comes and
    // without what goes.
    double newest = newestTime();
    for (const Made &m : made)
        if (m.origin->time > newest) newest = m.origin->time;
    me->par.last_time = newest;
    me->par.age_reference = newest;
    const double unselected_before = container->par.unselected_opacity;
    const double factor_before = container->par.selected_factor;
    container->setInteractionMode(par.interaction_mode);
    container->par.unselected_opacity = par.selection_opacity_factor;
    container->par.selected_factor = par.selection_size_factor;
    // The glyphs that stay, whose ages moved.
    recodeAges(ageReference(me), container->par.unselected_opacity != coded_dim, &whole);
    coded_dim = container->par.unselected_opacity;

    // New glyphs: in the place of the one they replace, or after all.
    roomFor(row_glyphs, after);
    row_glyphs.resize(after, -1);
    roomFor(event_sources, event_sources.size() + made.size() + 1);
    roomFor(by_time, by_time.size() + made.size());
    std::vector<ZQGlyph *> fresh;
    fresh.reserve(made.size());
    for (Made &m : made) {
        ZQGlyph *glyph = makeEventGlyph(&table[m.row], m.origin, m.source, false, beachballs,
                                        m.depth_read ? &m.depth : nullptr);
        if (m.place >= 0) {
            ZQGlyph *old = glyphs.at(m.place);
            glyphs.removeLast();
            glyphs[m.place] = glyph;
            glyph->par.index = m.place;
            event_sources[m.place] = std::move(event_sources.back());
            event_sources.pop_back();
            delete old;
        }
        row_glyphs[m.row] = glyph->par.index;
        fresh.push_back(glyph);
    }
    if (kept != nullptr) {
        kept->par.index = glyphs.size();
        glyphs.append(kept);
        row_glyphs[kept_source.row] = kept->par.index;
        event_sources.push_back(std::move(kept_source));
    }
    if (fresh.size() > 64) {
        timeRebuild();
    } else {
        for (size_t k = 0; k < fresh.size(); k++)
            timeAdd(fresh[k], event_sources[fresh[k]->par.index].time);
    }
    // Centred on the selected event, or on the last one that has a place;
    // on none when none has.
    me->par.center_lat = me->par.center_lon = NAN;
    for (auto it = event_sources.rbegin(); it != event_sources.rend(); ++it) {
        if (xv_on_earth(it->lat, it->lon) || (kept != nullptr && it == event_sources.rbegin())) {
            me->par.center_lat = it->lat;
            me->par.center_lon = it->lon;
            break;
        }
    }
    container->par.selected = hovered != nullptr ? hovered->par.index : -1;
    if (container->par.unselected_opacity != unselected_before || container->par.selected_factor != factor_before)
        whole = true;
    for (ZQGlyph *glyph : fresh) {
        if (whole) break;
        if (!markMade(glyph)) whole = true;
    }
    if (whole) container->setItemStale();
    sources_copy = me->store.events_copies;

    // Detections are drawn above the events.
    if (par.detections_glyphs != nullptr) getViewportParent()->moveItemAfter(par.detections_glyphs, par.events_glyphs);
    showEventsWindow(par.display_mode);
    return true;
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
                // A path of opacity 0 is not drawn, and a glyph none of
                // whose paths is drawn is not found by the pointer: drawn
                // again, it is known not to be there.
                out->push_back(v > 0.0);
                v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
                // Drawn at the painter's resolution: 1/256, after the
                // glyph's own opacity and the dimming of unselected
                // glyphs.
                double own = glyph->par.opacity < 1.0 ? glyph->par.opacity : 1.0;
                double dim = glyph->par.parent != nullptr ? glyph->par.parent->par.unselected_opacity : 1.0;
                out->push_back((quint64)qRound(v * own * 256.0));
                out->push_back((quint64)qRound(v * own * dim * 256.0));
            } else if (type == ZQ_GC_FILL_COLOR || type == ZQ_GC_PEN_COLOR) {
                // An age that gives no colour is looked at as none: run
                // from a timer, nothing would catch a throw.
                void *value = nullptr;
                ZQGraphicsContext::getColor(&item, &value);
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
    event_sources.clear();
    row_glyphs.clear();
    by_time.clear();
    coded_dim = -1.0;
    sources_glyphs = nullptr;
    if (par.events_glyphs == nullptr) return;
    if (ZQViewportItem::isAlive(par.events_glyphs)) {
        // What the container drew goes with it.
        par.events_glyphs->setItemStale();
        delete par.events_glyphs;
    }
    par.events_glyphs = nullptr;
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
    // The detection glyph under the pointer goes with the others. The
    // same detection made again at the same place is under the pointer
    // still: it keeps the hover and its pop-up, as an event's glyph does
    // through a report; else the pop-up does what the glyph's leave does,
    // as no leave comes for a glyph that is gone.
    ZQGlyphs *before = par.detections_glyphs;
    ZQGlyph *hovered = before != nullptr && ZQViewportItem::isAlive(before) ? before->selectedGlyph() : nullptr;
    const QByteArray hovered_row = hovered != nullptr ? par.hovered_detection : QByteArray();
    const double hovered_x = hovered != nullptr ? hovered->par.x : 0.0;
    const double hovered_y = hovered != nullptr ? hovered->par.y : 0.0;
    par.hovered_detection.clear();
    auto leave = [this]() {
        if (par.popup_shows_detection) leavePopup(true);
    };
    clearDetections();
    ZQMapevents *me = par.mapevents;
    if (me == nullptr || !me->par.show_detections) {
        leave();
        return;
    }
    ZQViewport *vp = getViewportParent();
    XVClient *client = me->par.client;
    if (client == nullptr || me->store.events_table == nullptr || vp == nullptr || me->store.detections.empty()) {
        leave();
        repaintViewport();
        return;
    }

    par.detections_glyphs = new ZQGlyphs(vp, me->par.glyphs_gc);
    if (!par.layer_name.isEmpty()) par.detections_glyphs->setLayer(par.layer_name);
    par.detections_glyphs->setInteractionMode(ZQ_GLYPHS_MODE_SHOW);
    par.detections_glyphs->setGlyphCallback(detections_glyphs_callback, this);
    par.detections_glyphs->setItemStale();

    // Centred on the last station drawn; on none when none is (the view
    // stays where it was).
    double lat = 0.0, lon = 0.0, centre_lat = NAN, centre_lon = NAN;
    const QString definition = "events_detections";
    ZQMapevents::UncodableGathering uncodable(me);
    ZQ_PlaceSaying saying(&me->said_places, "its detections are not drawn", "their detections are not drawn");
    for (XVDetection &detection : me->store.detections) {
        DbCursor dbdetection, dbsite;
        client->getDbCursor(&detection, &dbdetection, &dbsite);
        char sta[64] = "";
        double time = 0.0;
        // A station without a site row for the day of its detection is
        // named by the detection.
        if (detection.recno_site < 0) {
            db_get_values(dbdetection, NULL, "sta", sta, "time", &time, (char *)NULL);
            saying.noSite(sta, time);
            continue;
        }
        long ondate = -1;
        db_get_values(dbsite, NULL, "sta", sta, "lat", &lat, "lon", &lon, (char *)NULL);
        db_get_values(dbsite, NULL, "ondate", &ondate, (char *)NULL);
        // A station without a known position reads as (0, 0); one whose
        // place is none (null) is drawn nowhere.
        if (lat == 0.0 && lon == 0.0) continue;
        db_get_values(dbdetection, NULL, "time", &time, (char *)NULL);
        if (!saying.station(sta, time, ondate, lat, lon)) continue;
        centre_lat = lat;
        centre_lon = lon;
        ZQGlyph *glyph = new ZQGlyph(vp, par.detections_glyphs);
        glyph->setClientData(&detection, ZQ_MAPEVENTS_GLYPH_DETECTION);
        glyph->setPosition(lon, lat);
        glyph->setGlyph(definition, nullptr);
        if (!hovered_row.isEmpty() && par.hovered_detection.isEmpty() && lon == hovered_x && lat == hovered_y &&
            hovered_row == QByteArray(detection.record_detection, sizeof detection.record_detection)) {
            par.hovered_detection = hovered_row;
            par.detections_glyphs->par.selected = glyph->par.index;
            // The text reads the record made now (its residuals and age).
            if (par.popup_shows_detection && par.popup != nullptr) par.popup->setText(makePopupText(&detection));
        }
    }
    if (par.hovered_detection.isEmpty()) leave();
    if (par.events_glyphs != nullptr) vp->moveItemAfter(par.detections_glyphs, par.events_glyphs);
    me->par.detections_center_lat = centre_lat;
    me->par.detections_center_lon = centre_lon;
    detections_reference = ageReference(me);
    refreshDetections(1);
}

void ZQDrawEvents::recodeDetectionsAges()
{
    ZQMapevents *me = par.mapevents;
    ZQGlyphs *container = par.detections_glyphs;
    if (me == nullptr || container == nullptr || !ZQViewportItem::isAlive(container)) return;
    const double reference = ageReference(me);
    if (reference == detections_reference) return;
    detections_reference = reference;
    ZQLayer *layer = container->getLayer();
    bool whole = layer == nullptr;
    for (ZQGlyph *glyph : container->par.glyphs) {
        QRect before;
        const bool placed = glyph->drawnBounds(&before);
        const int change = recodeAge(glyph);
        if (change == 0 || whole) continue;
        if (!placed) {
            whole = true;
            continue;
        }
        // Where it was, and, when its size changed, where it will be.
        layer->addDirtyRect(before);
        if (change == 2 && !markMade(glyph)) whole = true;
    }
    if (whole) container->setItemStale();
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
        ZQMapevents::centreOn(vp, me->par.detections_center_lon, me->par.detections_center_lat);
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
            ZQMapevents::centreOn(vp, me->par.center_lon, me->par.center_lat);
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
        par.popup_shows_detection = false;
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
        par.popup_shows_detection = true;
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
    if (par.popup == nullptr || par.popup_shows_selected || par.popup_shows_detection || par.popup_evid < 0) return;
    ZQGlyphs *container = par.events_glyphs;
    ZQGlyph *hovered = container != nullptr && ZQViewportItem::isAlive(container) ? container->selectedGlyph() : nullptr;
    XVEvent *event = hovered != nullptr ? eventOf(hovered) : nullptr;
    if (event != nullptr && event->evid == par.popup_evid) {
        par.popup->setText(makePopupText(event));
        if (getViewportParent() != nullptr) getViewportParent()->update();
        return;
    }
    leavePopup(false);
}

void ZQDrawEvents::leavePopup(bool detection)
{
    ZQMapevents *me = par.mapevents;
    if (par.popup == nullptr) return;
    par.popup_evid = -1;
    par.popup_shows_detection = false;
    // With event pop-ups switched off the selected event's text is not
    // shown: the pop-up goes rather than keep what the pointer left.
    if (me == nullptr || (!detection && par.interaction_mode == ZQ_GLYPHS_MODE_SELECTED) ||
        showPopup(&me->store.selected_event) == 0)
        hidePopup();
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
    // Each number in a width any value fits (a depth of 1e300 would fill
    // the map with its digits).
    char number[64];
    text += QString::asprintf("lat      = %s\n", ZQ_fit_number(number, sizeof number, lat, 4));
    text += QString::asprintf("lon      = %s\n", ZQ_fit_number(number, sizeof number, lon, 4));
    text += QString::asprintf("depth    = %s\n", ZQ_fit_number(number, sizeof number, depth, 2));
    if (event->magnitude > -999.0)
        text += QString::asprintf("magnitude= %s(%s)\n", ZQ_fit_number(number, sizeof number, event->magnitude, 2),
                                  event->magtype);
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
    char number[64];
    text += QString::asprintf("lat      = %s\n", ZQ_fit_number(number, sizeof number, lat, 3));
    text += QString::asprintf("lon      = %s\n", ZQ_fit_number(number, sizeof number, lon, 3));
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
            // A selection that failed or was given up shows nothing (the
            // event selected before is not the one clicked).
            if (me->selectEvent(evid) >= 0) me->showEvent();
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
        XVDetection *detection = detectionOf(glyph);
        if (detection != nullptr)
            self->par.hovered_detection = QByteArray(detection->record_detection, sizeof detection->record_detection);
        // The pop-up takes a pale form of the glyph's fill colour.
        ZqGraphicsContextItem item = glyph->getGraphicsContextItem(0, ZQ_GC_FILL_COLOR);
        void *value = nullptr;
        ZQGraphicsContext::getColor(&item, &value);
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
        self->par.hovered_detection.clear();
        self->leavePopup(true);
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
        // The pixel under the pointer, at any device scale.
        const QPointF at = mouse->localPos();
        if (!box.contains(QPoint((int)std::floor(at.x()), (int)std::floor(at.y())))) return 1;
    }
    click_armed = true;
    click_at = mouse->localPos();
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

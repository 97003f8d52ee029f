// The map of events: construction, ownership of its drawers, defaults,
// callbacks and the event window. The event-cache link lives in
// ZQMapeventsLink.cpp, the settings in ZQMapeventsSettings.cpp, the glyph
// coding and built-in texts in ZQMapeventsCoding.cpp.

#include "ZQMapevents.h"

#include <stdio.h>

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
#include "ZQDrawOrigins.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQMap.h"
#include "ZQTaskbar.h"
#include "XVPlace.h"
#include "ZQViewport.h"
#include "ZQ_CNumbers.h"
#include "zuerror.h"

namespace {

// An owned item may already be gone: a viewport that is destroyed takes
// its items along in its own order.
template <class T>
void delete_item(T *&item)
{
    if (item != nullptr && ZQViewportItem::isAlive(static_cast<ZQViewportItem *>(item))) delete item;
    item = nullptr;
}

}  // namespace

ZQMapevents::ZQMapevents(ZQViewport *main, ZQViewport *event, ZQViewport *origins, int navigator, int axes)
    : ZQViewportItem(main, nullptr, "ZQMapevents", 1)
{
    par.event_viewport = event;
    par.origins_viewport = origins;
    par.glyphs_gc = new ZQGlyphsGraphicsContext();
    par.glyphs_gc->setCodingCallback(ZQMapevents::coding_callback, this);
    par.glyphs_gc->known_codings = QStringList{"age", "depth", "magnitude", "residual"};
    // A part that cannot be built leaves through its exception; what was
    // built so far goes, so that nothing is left in a display list pointing
    // back at this object.
    try {
        par.draw_events = new ZQDrawEvents(main, this, "events_map", "events", navigator, axes);
        setConfigureSpecs(settingsTable(), (char *)&par, "ZQMapevents", this, 1);
        addSettingsKeepers();
        makeEventWindow();
    } catch (...) {
        delete_item(par.draw_origins);
        delete_item(par.draw_event);
        delete_item(par.draw_events);
        delete par.glyphs_gc;
        par.glyphs_gc = nullptr;
        throw;
    }
}

ZQMapevents::~ZQMapevents()
{
    // No report may arrive and no tick may fire into a map that is going.
    if (!timer_guard.isNull()) delete par.update_timer;
    par.update_timer = nullptr;
    if (!retry_timer.isNull()) delete retry_timer.data();
    for (ZQXVClient *client : clients) delete client;
    clients.clear();
    par.client = nullptr;
    delete_item(par.draw_events);
    delete_item(par.draw_event);
    delete_item(par.draw_origins);
    delete par.glyphs_gc;
    par.glyphs_gc = nullptr;
    delete_item(par.taskbar);
}

int ZQMapevents::drawViewportItem(QPainter *)
{
    ZQViewport *vp = getViewportParent();
    if (par.taskbar != nullptr && vp != nullptr) vp->moveItemToTop(par.taskbar);
    return 1;
}

void ZQMapevents::setVisibility() {}

ZQMap *ZQMapevents::getMap() { return par.draw_events ? par.draw_events->par.map : nullptr; }

ZQTaskbar *ZQMapevents::getTaskbar() { return par.taskbar; }

ZQViewport *ZQMapevents::getEventViewport()
{
    return par.draw_event ? par.draw_event->getViewportParent() : nullptr;
}

ZQMap *ZQMapevents::getEventMap() { return par.draw_event ? par.draw_event->par.map : nullptr; }

int ZQMapevents::setDefaults(int nort)
{
    if (getMap() != nullptr) getMap()->setDefaults();
    if (getEventMap() != nullptr) getEventMap()->setDefaults();
    if (configure("glyphs_gcitem_definitions", default_gcitem_definitions, (char *)NULL) < 0 ||
        configure("glyphs_gc_definitions", default_gc_definitions, (char *)NULL) < 0) {
        zu_complain(0, "ZQMapevents::setDefaults: configure() error.\n");
        return -1;
    }
    configure("mapevents_taskbar_buttons_definitions", default_buttons_definitions, (char *)NULL);
    configure("mapevents_taskbar_buttons", nort ? default_buttons_nort : default_buttons, (char *)NULL);
    return 0;
}

void ZQMapevents::setGlyphCallback(ZqGlyphMapeventsCallbackProc callback, void *user_data)
{
    ZqGlyphMapeventsCallback record;
    record.callback = callback;
    record.user_data = user_data;
    par.glyph_callbacks.append(record);
}

void ZQMapevents::setEventCallback(ZqEventMapeventsCallbackProc callback, void *user_data)
{
    ZqEventMapeventsCallback record;
    record.callback = callback;
    record.user_data = user_data;
    par.event_callbacks.append(record);
}

void ZQMapevents::setEventviewCallback(ZqEventviewMapeventsCallbackProc callback, void *user_data)
{
    ZqEventviewMapeventsCallback record;
    record.callback = callback;
    record.user_data = user_data;
    par.eventview_callbacks.append(record);
}

void ZQMapevents::showEvid(long evid)
{
    if (par.client == nullptr) {
        retrying = lock_free_only = false;
        return;
    }
    const int selected = selectEvent(evid);
    // A selection waiting for the events lock shows its event once made.
    if (selected == 0) {
        show_deferred = true;
        return;
    }
    // A selection that failed or was given up shows nothing: the event
    // shown until then is not the one asked for, and the display and the
    // event callbacks stay as they were.
    if (selected > 0 && !store.selected_event.origins.empty()) showEvent();
}

void ZQMapevents::showEvent()
{
    if (par.client == nullptr) return;
    // A selection that waits for the cache is shown once it is made: the
    // event selected until then is not the one asked for.
    if (select_deferred) {
        show_deferred = true;
        return;
    }
    ZQViewport *main = getViewportParent();
    ZQViewport *ev = getEventViewport();
    if (par.draw_events != nullptr) {
        par.draw_events->changeDisplayMode(1);
        // The event callbacks may have deleted this map (a script's
        // command runs at once).
        if (!ZQViewportItem::isAlive(this)) return;
        par.draw_events->setInteractionMode(4);
    }
    // Without an event viewport there is no event window to show, centre
    // or repaint; the main map still shows the event the way the event
    // window would leave it: highlighted, the others dimmed, and the
    // highlighted glyph answering the pointer (a click on it, or on the map
    // around it, returns to all events).
    if (par.draw_event != nullptr)
        par.draw_event->showEventWindow(1);
    else if (par.draw_events != nullptr)
        par.draw_events->showEventsWindow(1);
    if (par.auto_center) {
        double lat = 0.0, lon = 0.0;
        DbCursor dborigin;
        par.client->getDbCursor(&store.selected_origin, &dborigin, nullptr);
        db_get_values(dborigin, NULL, "lat", &lat, "lon", &lon, (char *)NULL);
        // An origin without a place gives way to the first origin of the
        // event that has one; when none has, no view moves (nor is the
        // event map zoomed about wherever it was).
        for (size_t i = 0; !xv_on_earth(lat, lon) && i < store.selected_event.origins.size(); i++) {
            par.client->getDbCursor(&store.selected_event.origins[i], &dborigin, nullptr);
            db_get_values(dborigin, NULL, "lat", &lat, "lon", &lon, (char *)NULL);
        }
        if (ev != nullptr && xv_on_earth(lat, lon)) {
            centreOn(ev, lon, lat);
            double distance = par.max_station_distance;
            if (distance < 1.0) distance = 1.0;
            if (distance > 90.0) distance = 90.0;
            char range[512];
            ZQ_snprintf_c(range, sizeof range, "%lf", 2.0 * distance);
            ev->configure("range", range, (char *)NULL);
            ev->setStale();
        }
        if (main != nullptr) {
            centreOn(main, lon, lat);
            main->setStale();
        }
    }
    if (main != nullptr) main->update();
    if (ev != nullptr) ev->update();
    if (par.draw_events != nullptr) par.draw_events->showPopup(&store.selected_event);
    if (par.draw_origins != nullptr) par.draw_origins->showPopup(&store.selected_origin);
}

void ZQMapevents::centreOn(ZQViewport *vp, double lon, double lat)
{
    // A place that is none (an origin's or a station's null) is never
    // centred on: the view stays where it was. The glyph that would stand
    // there is not drawn, and says so.
    if (vp == nullptr || !xv_on_earth(lat, lon)) return;
    vp->center(lon, lat);
}

void ZQMapevents::showEventWindow(int with_origins)
{
    if (par.draw_event == nullptr) makeEventWindow();
    if (par.draw_event == nullptr) return;
    ZQViewport *ev = par.event_viewport;
    if (ev == nullptr) return;
    ev->show();
    QWidget *holder = ev->parentWidget() ? ev->parentWidget() : ev;
    int W = holder->width(), H = holder->height();
    int x = (int)(0.4 * W);
    if (ev->width() != W || ev->height() != H) {
        ev->setGeometry(x, 0, W - x, H);
        ev->setStale();
    }
    if (x < 10) x = 0;
    par.draw_event->show();
    par.draw_event->refreshOrigins();
    par.draw_event->refreshArrivals();
    if (with_origins && par.draw_origins != nullptr) {
        par.draw_origins->makeGlyphs();
        par.draw_origins->show();
        ZQViewport *ov = par.origins_viewport;
        if (ov != nullptr) {
            ov->show();
            if (ev->width() != W || ev->height() != H) {
                ov->setGeometry(0, 0, x, H);
                ov->setStale();
            }
        }
    }
    if (par.draw_events != nullptr) par.draw_events->showEventsWindow(1);
}

void ZQMapevents::makeEventWindow()
{
    if (par.draw_event != nullptr || par.event_viewport == nullptr) return;
    par.event_viewport->configure("map", "merc", "lonr", "0.0", "latr", "0.0", "range", "20.0", "fill",
                                  "lightgreen", "fill_frame", "lightgreen", (char *)NULL);
    par.draw_event = new ZQDrawEvent(par.event_viewport, this, "event_map", "origins", 0, 0);
    makeOriginsWindow();
}

void ZQMapevents::makeOriginsWindow()
{
    if (par.draw_origins != nullptr || par.origins_viewport == nullptr) return;
    par.origins_viewport->configure("map", "merc", "lonr", "0.0", "latr", "0.0", "range", "2.0", "fill",
                                    "lightgray", "fill_frame", "lightgray", (char *)NULL);
    par.draw_origins = new ZQDrawOrigins(par.origins_viewport, par.glyphs_gc, this, "origins_map", "origins");
}

// The link of a map of events to an event cache: the change-report event,
// the cache client, the processing of reports on the Qt thread, the
// selection of events and origins, rebuilding on request and the real-time
// repaint timer.

#include <math.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>

#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
#include "ZQDrawOrigins.h"
#include "ZQMapevents.h"
#include "ZQScriptCall.h"
#include "ZQViewport.h"
#include "sysdep.h"
#include "zuerror.h"

// ------------------------------------------------------------ report event

std::atomic<int> ZQXVCallbackEvent::eventType(0);

QEvent::Type ZQXVCallbackEvent::registeredType()
{
    // A function-local static is initialised exactly once, also when the
    // first calls come from two threads at once (the Qt thread attaching a
    // cache and the cache's thread posting its first report).
    static const int type = [] {
        int t = QEvent::registerEventType(-1);
        eventType.store(t);
        return t;
    }();
    return static_cast<QEvent::Type>(type);
}

ZQXVCallbackEvent::ZQXVCallbackEvent() : QEvent(registeredType()), mapevents(nullptr) {}

ZQXVCallbackEvent::~ZQXVCallbackEvent() {}

// ------------------------------------------------------------ cache client

ZQXVClient::ZQXVClient(XVServer *server, ZQMapevents *owner)
    : XVClient(server, 1), mapevents(owner), viewport(owner ? owner->getViewportParent() : nullptr)
{
    // Registered only now, so that no report reaches a half-made client.
    ZQXVCallbackEvent::registeredType();
    registerWithServer();
}

ZQXVClient::~ZQXVClient() { unregister(); }

void ZQXVClient::responseCallback(XVResponse response)
{
    if (viewport == nullptr) return;
    ZQXVCallbackEvent *event = new ZQXVCallbackEvent();
    event->response = response;
    event->mapevents = mapevents;
    QCoreApplication::postEvent(viewport, event, Qt::NormalEventPriority);
}

// ------------------------------------------------------------ attaching

int ZQMapevents::setEventView(XVServer *server)
{
    // Only the address is compared with the servers this process made; an
    // unknown value is never read through.
    if (!XVServer::isLive(server) ||
        *reinterpret_cast<const int *>(&server->vars) != XV_SERVER_MAGIC) {
        zu_register_error(0, "ZQMapevents::setEventView: Input pointer does not point to XVServer object.\n");
        return -1;
    }
    ZQXVClient *client = new ZQXVClient(server, this);
    clients.append(client);
    par.client = client;
    refreshEventView();
    return 0;
}

void ZQMapevents::refreshEventView()
{
    if (par.client == nullptr) return;
    ZQXVCallbackEvent event;
    event.mapevents = nullptr;
    event.response.database_reset = 0;
    event.response.events_changed = 1;
    event.response.detections_changed = 1;
    // The cache's last modified event is not named here: processing reads
    // it under the events lock it takes for the events (at once, or when a
    // report kept for later is tried again), and names it among the
    // expanded events. Reading it here as well would take the lock twice,
    // the Qt thread waiting twice while a script holds it.
    event.response.last_modified_event_changed = 1;
    event.response.last_modified_event_evid = -1;
    processXVCallback(&event);
}

// ------------------------------------------------------------ the events lock

namespace {

// How long the Qt thread waits for the events lock before it leaves its
// work for later: a refresh holds the lock only while it swaps its tables,
// a script may hold it for as long as it likes.
const double kLockWait = 0.05;
// How often work left for later is tried again.
const int kRetryMs = 20;
qint64 now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void append_missing(Table<long> &into, const Table<long> &from)
{
    for (long evid : from)
        if (std::find(into.begin(), into.end(), evid) == into.end()) into.push_back(evid);
}

// A later report folded into an earlier one that was not processed yet:
// every change either of them names, and the later last modified event.
void fold_report(XVResponse &into, const XVResponse &later)
{
    into.database_reset |= later.database_reset;
    into.events_changed |= later.events_changed;
    into.detections_changed |= later.detections_changed;
    if (later.last_modified_event_changed || !into.last_modified_event_changed)
        into.last_modified_event_evid = later.last_modified_event_evid;
    into.last_modified_event_changed |= later.last_modified_event_changed;
    append_missing(into.expanded_events_changed, later.expanded_events_changed);
    append_missing(into.expanded_events_erased, later.expanded_events_erased);
}

// Lets go of the events lock taken for the Qt thread when the scope ends,
// however it ends: a read that runs out of memory must not leave the cache
// locked for every other thread.
class EventsLockHeld
{
public:
    explicit EventsLockHeld(ZQXVClient *client) : client_(client) {}
    ~EventsLockHeld() { release(); }
    EventsLockHeld(const EventsLockHeld &) = delete;
    EventsLockHeld &operator=(const EventsLockHeld &) = delete;
    void hold(ZQXVClient *client) { client_ = client; }
    void release()
    {
        if (client_ != nullptr) client_->releaseEventsLock();
        client_ = nullptr;
    }

private:
    ZQXVClient *client_;
};

}  // namespace

bool ZQMapevents::grabForQtThread(bool wait)
{
    if (par.client == nullptr) return false;
    if (par.client->tryGrabEventsLock(wait ? kLockWait : 0.0)) return true;
    events_lock_misses++;
    if (wait) events_lock_waits++;
    return false;
}

void ZQMapevents::scheduleRetry()
{
    if (retry_timer.isNull()) {
        ZQViewport *vp = getViewportParent();
        if (vp == nullptr) return;
        // The main viewport owns the timer; this map deletes it first when
        // it goes before the viewport.
        QTimer *timer = new QTimer(vp);
        timer->setSingleShot(true);
        timer->setInterval(kRetryMs);
        QObject::connect(timer, &QTimer::timeout, [this]() { retryDeferred(); });
        retry_timer = timer;
    }
    if (!retry_timer->isActive()) retry_timer->start();
}

void ZQMapevents::retryDeferred()
{
    // A selection kept follows the reports kept with it, unless their
    // processing selects anew.
    const bool select = select_deferred, show = show_deferred;
    const long evid = deferred_evid;
    select_deferred = show_deferred = false;
    // A try again takes the lock only if it is free: a script may hold it
    // for long, and the Qt thread would stall at every try; the timer
    // tries again soon enough. Each of the calls below takes the flag for
    // its own look at the lock.
    lock_free_only = true;
    if (report_deferred) {
        // An empty report: the one kept is folded into it.
        ZQXVCallbackEvent event;
        event.mapevents = this;
        processXVCallback(&event);
        // Its callbacks may have deleted this map.
        if (!ZQViewportItem::isAlive(this)) return;
        if (report_deferred) {
            // The lock is still held: both wait for the next try.
            if (select && !select_deferred) {
                select_deferred = true;
                show_deferred = show;
                deferred_evid = evid;
            }
            return;
        }
        if (select_deferred) return;
        lock_free_only = true;
    }
    if (select) {
        // Asked again, not anew: the bound counts from the first ask.
        // selectEvent takes the flag at once, so that a selection asked
        // anew from the callbacks that showing the event runs is a new
        // ask (and this map may be gone once they ran).
        retrying = true;
        if (show)
            showEvid(evid);
        else
            selectEvent(evid);
        return;
    }
    if (reload_deferred)
        reloadSelected();
    else
        lock_free_only = false;
}

bool ZQMapevents::busyTooLong(long evid, qint64 since_ms, const char *what, bool lock_held)
{
    const qint64 now = now_ms();
    // An event the cache cannot expand is asked of a refresh at once (see
    // XVServer::wantExpandedEvent), which gives up within a few seconds:
    // one not read within the bound of the ask is not coming (a row or a
    // database that cannot be read, files rewritten faster than they can
    // be read), and the selection ends with a message.
    if (now - since_ms < busy_limit_ms) return false;
    zu_complain(0,
                "ZQMapevents::%s: evid %ld cannot be read from the database (the event cache has "
                "answered busy%s for %.1f s) - the selection stays as it was.\n",
                what, evid, lock_held ? ", and the events lock has been held elsewhere," : "",
                (double)(now - since_ms) / 1000.0);
    return true;
}

void ZQMapevents::reloadSelected()
{
    reload_deferred = false;
    const bool free_only = lock_free_only;
    lock_free_only = false;
    ZQXVClient *client = par.client;
    if (client == nullptr || par.selected_evid < 0) return;
    if (!grabForQtThread(!free_only)) {
        reload_deferred = true;
        scheduleRetry();
        return;
    }
    EventsLockHeld held(client);
    XVEvent event;
    const int found = client->getExpandedEvent(par.selected_evid, event);
    if (found == XV_EXPANDED_BUSY) client->wantExpandedEvent(par.selected_evid);
    held.release();
    if (found == XV_EXPANDED_BUSY) {
        if (!reload_timing) {
            reload_timing = true;
            reload_since_ms = now_ms();
        }
        // The copy shown stays once the reload is given up.
        if (busyTooLong(par.selected_evid, reload_since_ms, "reloadSelected")) {
            reload_timing = false;
            return;
        }
        reload_deferred = true;
        scheduleRetry();
        return;
    }
    reload_timing = false;
    // An event that left the cache keeps the copy shown.
    if (found != 1) return;
    store.selected_event = event;
    XVClient::getOrigin(&store.selected_event, par.selected_orid, store.selected_origin);
    if (par.draw_event != nullptr) par.draw_event->makeOriginsGlyphs();
    if (par.draw_events != nullptr) par.draw_events->refreshSelectedPopup();
}

// ------------------------------------------------------------ reports

void ZQMapevents::processXVCallback(ZQXVCallbackEvent *event)
{
    // A report that comes while one is kept for the lock is folded into
    // it without waiting for the lock again: reports come at every
    // refresh, and a script may hold the lock for long.
    const bool free_only = lock_free_only || report_deferred;
    lock_free_only = false;
    if (event == nullptr) return;
    // A report kept while the lock was held goes first, with this one.
    if (report_deferred) {
        XVResponse folded = deferred_report;
        fold_report(folded, event->response);
        event->response = folded;
        report_deferred = false;
    }
    const long evid_before = par.selected_evid, orid_before = par.selected_orid;
    XVResponse previous = store.last_report;
    XVResponse &report = store.last_report;
    report = event->response;

    // Pending flags: a report may set them, only a rebuild clears them.
    if (previous.events_changed) report.events_changed = 1;
    if (par.show_detections) {
        if (previous.detections_changed) report.detections_changed = 1;
    } else {
        report.detections_changed = 0;
    }

    int reload = report.events_changed || report.detections_changed;
    int reload_selected = 0;
    if (!par.auto_show_event) report.last_modified_event_changed = 0;
    // The last modified event is selected below, as any selection is: the
    // selection stays what it is until that selection is made, and stays
    // so when it is left for later or given up.
    const bool show_last_modified = par.auto_show_event && report.last_modified_event_changed;
    if (show_last_modified) reload = 1;
    for (long evid : report.expanded_events_changed)
        if (evid == par.selected_evid) {
            reload = reload_selected = 1;
            break;
        }
    // Nothing to reload: no lock, no rebuild, no callback.
    if (!reload || par.client == nullptr) return;

    ZQXVClient *client = par.client;
    if (!grabForQtThread(!free_only)) {
        // Left as it was, the report is processed again once the lock is
        // free.
        store.last_report = previous;
        par.selected_evid = evid_before;
        par.selected_orid = orid_before;
        deferred_report = event->response;
        report_deferred = true;
        scheduleRetry();
        return;
    }
    EventsLockHeld held(client);
    if (event->response.last_modified_event_changed) {
        // The cache's last modified event as of the events copied here: the
        // report's was read when it was made, and a later refresh, or a
        // reset (which sets it to -1), may have changed it since.
        const long last = client->getLastModifiedEvid();
        event->response.last_modified_event_evid = last;
        report.last_modified_event_evid = last;
        // Named among the expanded events that changed, as in the cache's
        // own reports.
        if (last >= 0 && std::find(report.expanded_events_changed.begin(), report.expanded_events_changed.end(),
                                   last) == report.expanded_events_changed.end()) {
            report.expanded_events_changed.push_back(last);
            event->response.expanded_events_changed.push_back(last);
            if (last == par.selected_evid) reload_selected = 1;
        }
    }
    bool selected_went = false;
    if (report.events_changed) {
        client->getEvents(store.events, store.events_stamps, &store.events_update);
        store.events_copies++;
        store.events_table = store.events.get();
        // A selected event that left the catalogue is no longer shown: the
        // map, its event map and origins show no event, as after a
        // deselection, rather than a record the cache no longer holds. A
        // cache that holds only the newest events cannot tell an event
        // that left the catalogue from one that fell out of its window:
        // there the user's selection stays while the cache still holds
        // its expanded record.
        if (par.selected_evid >= 0 && XVServer::findEvid(store.events_table, par.selected_evid) < 0 &&
            !(client->getMaxEvents() > 0 && client->containsExpandedEvent(par.selected_evid))) {
            par.selected_evid = -1;
            par.selected_orid = -1;
            reload_selected = 1;
            selected_went = true;
        }
    }
    if (report.detections_changed) client->getDetections(store.detections);
    bool selected_busy = false;
    if (reload_selected) {
        // A selected event that the cache cannot expand now keeps its copy
        // until it can; one that left the cache keeps it for good.
        selected_busy = client->getExpandedEvent(par.selected_evid, store.selected_event) == XV_EXPANDED_BUSY;
        if (selected_busy) client->wantExpandedEvent(par.selected_evid);
        XVClient::getOrigin(&store.selected_event, par.selected_orid, store.selected_origin);
    }
    held.release();
    if (selected_busy) {
        reload_deferred = true;
        scheduleRetry();
    }

    ZQDrawEvents *layer = par.draw_events;
    // A report changes a few events among many: the layer brings its
    // glyphs up to date event by event and draws again only where they
    // changed.
    if (layer != nullptr) layer->beginReport();
    // The events first: they set the time that the ages of detections
    // count from as well.
    const bool events_reloaded = report.events_changed != 0;
    if (report.events_changed) {
        if (layer != nullptr) layer->updateEventsGlyphs();
        report.events_changed = 0;
    }
    if (report.detections_changed) {
        if (layer != nullptr) layer->makeDetectionsGlyphs();
        report.detections_changed = 0;
    } else if (events_reloaded && layer != nullptr) {
        // The same detections, aged from where the events left the time
        // their ages count from.
        layer->recodeDetectionsAges();
    }
    if (show_last_modified) {
        // A new ask (a try again of this report looks at the lock as the
        // report did).
        lock_free_only = free_only;
        const int selected = selectEvent(report.last_modified_event_evid);
        // The selected event, reloaded above, keeps its origins drawn
        // while the selection waits or after it was given up.
        if (selected <= 0 && reload_selected && par.draw_event != nullptr) par.draw_event->makeOriginsGlyphs();
        // A selection left for later shows its event once made; the event
        // callbacks are told of that event, not of the one shown before,
        // and of none when the selection failed.
        if (selected == 0)
            show_deferred = true;
        else if (selected > 0 && layer != nullptr)
            layer->changeDisplayMode(1);
        // The event callbacks just run may have deleted this map (a
        // script's command runs at once).
        if (!ZQViewportItem::isAlive(this)) return;
    } else if (reload_selected && par.draw_event != nullptr) {
        par.draw_event->makeOriginsGlyphs();
    }
    // (Unless the last modified event was selected meanwhile.)
    if (selected_went && par.selected_evid < 0 && layer != nullptr &&
        layer->par.display_mode == ZQ_DRAWEVENTS_ONE) {
        // One-event display has no event left to show.
        layer->returnToAllEvents();
        if (!ZQViewportItem::isAlive(this)) return;
    }
    if (layer != nullptr) {
        // One-event display needs the event window; a map of events
        // without one shows the all-events layer as it is.
        if (layer->par.display_mode == 1 && par.draw_event != nullptr)
            par.draw_event->showEventWindow(1);
        else
            layer->showEventsWindow(layer->par.display_mode);
        // The pop-up of the shown event reads the record just reloaded.
        if (reload_selected) layer->refreshSelectedPopup();
        // So does the pop-up of an event the pointer rests on.
        if (events_reloaded) layer->refreshHoveredPopup();
        layer->endReport();
    }

    // A callback may register further callbacks; they wait for the next
    // report.
    if (ZQScriptCall::refused()) return;
    const QList<ZqEventviewMapeventsCallback> callbacks = par.eventview_callbacks;
    ZQScriptCall call;
    for (const ZqEventviewMapeventsCallback &record : callbacks) {
        if (!ZQViewportItem::isAlive(this)) return;
        if (record.callback) record.callback(event, record.user_data);
    }
}

// ------------------------------------------------------------ selection

int ZQMapevents::selectLastModifiedEvent()
{
    return selectEvent(kLastModifiedEvid);
}

int ZQMapevents::selectEvent(long evid)
{
    // A newer selection replaces one waiting for the lock. Whether this is
    // a try again of the kept one is taken at once: the callbacks a
    // selection runs may ask anew.
    const bool again = retrying, free_only = lock_free_only;
    retrying = lock_free_only = false;
    select_deferred = false;
    show_deferred = false;
    if (!again) {
        select_since_ms = now_ms();
        select_looked = false;
        select_script_held = false;
    }
    const long asked = evid;
    bool deselect = evid < 0 && evid != kLastModifiedEvid;
    ZQXVClient *client = par.client;
    EventsLockHeld held(nullptr);
    if (!deselect) {
        if (client == nullptr) return -1;
        if (!grabForQtThread(!free_only)) {
            // The bound counts from the ask whatever holds the lock (the
            // cache's own refresh storing what it read included), but not
            // while a script holds it before the cache could be asked at
            // all: that wait is the script's. Once the cache has answered
            // busy, it counts whoever holds the lock. Only the hold met at
            // the ask is the script's wait: a script that lets go and takes
            // the lock again (before a try again could take it) has let go.
            const unsigned long takes = client->eventsLockTakes();
            const bool script_held = client->eventsLockHeldByClient();
            if (!again && script_held) {
                select_hold = takes;
                select_script_held = true;
            }
            if (!select_looked && select_script_held && script_held && takes == select_hold) {
                select_since_ms = now_ms();
            } else {
                if (select_script_held) {
                    // The script let go: the bound counts from then.
                    select_script_held = false;
                    select_since_ms = now_ms();
                }
                if (busyTooLong(asked, select_since_ms, "selectEvent", true)) return -1;
            }
            select_deferred = true;
            deferred_evid = evid;
            scheduleRetry();
            return 0;
        }
        held.hold(client);
        select_looked = true;
        select_script_held = false;
        if (evid == kLastModifiedEvid) {
            evid = client->getLastModifiedEvid();
            if (evid < 0) {
                held.release();
                deselect = true;
            }
        }
    }
    if (deselect) {
        par.selected_orid = -1;
        store.selected_origin = XVOrigin();
        par.selected_evid = -1;
    } else {
        // Read aside: the copy shown stays whole until the selection is
        // made, and whatever ends the selection leaves it as it was.
        XVEvent event;
        int found = client->getExpandedEvent(evid, event);
        if (found == XV_EXPANDED_BUSY) {
            // The cache holds the event but cannot expand it now: it is
            // asked to bring its catalogue up to date and expand it, and
            // the selection is made once it has, as one made while the
            // events lock is held elsewhere.
            client->wantExpandedEvent(evid);
            held.release();
            if (busyTooLong(evid, select_since_ms, "selectEvent")) return -1;
            select_deferred = true;
            deferred_evid = asked;
            scheduleRetry();
            return 0;
        }
        if (found < 0) {
            held.release();
            zu_complain(0, "ZQMapevents::selectEvent: XVClient::getExpandedEvent() error.\n");
            return -1;
        }
        if (found == 0) {
            int last = client->getLastModifiedEvent(event);
            held.release();
            if (last == 0) {
                zu_complain(0, "ZQMapevents::selectEvent: Cannot find evid %ld in database.\n", evid);
                return -1;
            }
            zu_complain(0,
                        "ZQMapevents::selectEvent: Cannot find evid %ld in database - switching to last "
                        "modified event (evid = %ld).\n",
                        evid, event.evid);
        } else {
            held.release();
        }
        store.selected_event = std::move(event);
        par.selected_orid = -1;
        XVClient::getOrigin(&store.selected_event, -1, store.selected_origin);
        par.selected_evid = store.selected_event.evid;
    }
    // The selected event was read now (or there is none).
    reload_deferred = false;
    reload_timing = false;
    if (par.draw_events != nullptr) {
        par.draw_events->updateEventsGlyphs();
        par.draw_events->refreshDetections(1);
    }
    if (par.draw_event != nullptr) par.draw_event->makeOriginsGlyphs();
    return 1;
}

void ZQMapevents::selectOrigin(long orid)
{
    if (orid == par.selected_orid || par.selected_evid < 0) return;
    XVClient::getOrigin(&store.selected_event, orid, store.selected_origin);
    par.selected_orid = store.selected_origin.orid;
    if (par.draw_event != nullptr) par.draw_event->makeArrivalsGlyphs();
}

void ZQMapevents::getLastTime()
{
    par.last_time = 0.0;
    if (store.events_table == nullptr) return;
    for (XVEvent &event : *store.events_table) {
        XVOrigin *origin = XVClient::getPreferredOrigin(&event);
        if (origin != nullptr && origin->time > par.last_time) par.last_time = origin->time;
    }
}

void ZQMapevents::updateDisplays(QString what)
{
    bool all = what == "all";
    if ((all || what == "event") && par.draw_event != nullptr) par.draw_event->makeOriginsGlyphs();
    if ((all || what == "origins") && par.draw_origins != nullptr) par.draw_origins->makeGlyphs();
    if ((all || what == "events") && par.draw_events != nullptr) {
        par.draw_events->makeEventsGlyphs();
        par.draw_events->makeDetectionsGlyphs();
    }
    ZQViewport *vp = getViewportParent();
    if (vp != nullptr) vp->update();
}

// ------------------------------------------------------------ timer

void ZQMapevents::setupTimerUpdate()
{
    if (par.update_timer != nullptr) {
        if (!timer_guard.isNull()) {
            par.update_timer->stop();
            delete par.update_timer;
        }
        par.update_timer = nullptr;
    }
    if (!(par.update_interval > 0.0)) return;
    // The timer never ticks faster than the repaint cap: a shorter interval
    // would only spin the Qt thread, since ticks inside the cap do nothing.
    double seconds = par.update_interval;
    if (seconds < ZQ_MAPEVENTS_REPAINT_CAP) seconds = ZQ_MAPEVENTS_REPAINT_CAP;
    double ms = floor(seconds * 1000.0);
    if (ms > (double)INT_MAX) ms = (double)INT_MAX;
    par.update_timer = new QTimer(getViewportParent());
    par.update_timer->setTimerType(Qt::PreciseTimer);
    par.update_timer->setInterval((int)ms);
    QObject::connect(par.update_timer, &QTimer::timeout, [this]() { timerCallback(); });
    timer_guard = par.update_timer;
    par.update_timer->start();
}

void ZQMapevents::timerCallback()
{
    if (par.client == nullptr) return;
    // A tick that comes a little early (the timer runs at the cap) still
    // counts: the tolerance keeps such ticks from being skipped, which
    // would halve the repaint rate.
    const double tolerance = 0.25;
    if (time_now() - par.last_redraw_time > ZQ_MAPEVENTS_REPAINT_CAP - tolerance) {
        ZQViewport *vp = getViewportParent();
        if (vp != nullptr) {
            vp->setStale();
            vp->update();
        }
        par.last_redraw_time = time_now();
    }
}

// The map of events: the live seismicity display over an event cache.
//
// A plot item on a main map viewport that ties together everything that
// shows an event cache on maps: its client of the cache (ZQXVClient) and the
// road by which change reports reach the Qt thread, the glyph-definition
// registry with this class's coding callback (shared by all its drawers),
// the all-events layer on the main viewport (which owns the main map), the
// selected-event display on an optional event viewport and the origins map
// on an optional origins viewport, an optional taskbar of event buttons, the
// selection, the real-time repaint timer and three lists of callbacks
// through which a script follows what happens.
//
// Change reports travel like this: the cache's processing thread calls
// ZQXVClient::responseCallback, which only posts a ZQXVCallbackEvent to the
// main viewport; the viewport hands it to processXVCallback on the Qt
// thread, which reads the cache only between grabEventsLock and
// releaseEventsLock and keeps private copies (the event store) that the
// drawers read without a lock.
//
// Everything but ZQXVClient::responseCallback runs on the Qt thread.
#ifndef ZQPLOT_ZQMAPEVENTS_H
#define ZQPLOT_ZQMAPEVENTS_H

#include <QEvent>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QString>
#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "XV.h"
#include "ZQ_PlaceSaying.h"
#include "ZQConfigure.h"
#include "ZQViewportItem.h"

class QPainter;
class ZQDrawEvent;
class ZQDrawEvents;
class ZQDrawOrigins;
class ZQEvent;
class ZQGlyph;
class ZQGlyphsGraphicsContext;
class ZQMap;
class ZQMapevents;
class ZQTaskbar;
class ZQViewport;

// Glyph kinds handed to the glyph callbacks.
enum {
    ZQ_MAPEVENTS_GLYPH_EVENT = 0,      // event glyph of the main map
    ZQ_MAPEVENTS_GLYPH_ORIGIN = 1,     // origin glyph (event map or origins map)
    ZQ_MAPEVENTS_GLYPH_ARRIVAL = 2,    // arrival glyph (event map)
    ZQ_MAPEVENTS_GLYPH_DETECTION = 3   // detection glyph (main map or event map)
};

// The real-time timer repaints at most once per this many seconds, and its
// interval is never shorter: a script cannot make it spin the Qt thread.
#define ZQ_MAPEVENTS_REPAINT_CAP 10.0

// A change report of the event cache on its way to the Qt thread. Its type
// is registered with Qt once per process; the viewport recognises it by
// eventType.
class ZQXVCallbackEvent : public QEvent {
  public:
    // An empty report (flags 0, evid -1, empty lists), no map of events.
    ZQXVCallbackEvent();
    ~ZQXVCallbackEvent() override;
    ZQXVCallbackEvent(const ZQXVCallbackEvent &) = delete;
    ZQXVCallbackEvent &operator=(const ZQXVCallbackEvent &) = delete;

    // Registers the event type on the first call (from any thread, exactly
    // once) and returns it.
    static QEvent::Type registeredType();
    // 0 until registeredType first ran.
    static std::atomic<int> eventType;

    XVResponse response;
    // The map of events the report is meant for; null for a report made
    // on the spot by refreshEventView.
    ZQMapevents *mapevents;
};

// The map of events' client of an event cache. Its reports are handed to
// the Qt thread and nothing else is done on the cache's thread.
class ZQXVClient : public XVClient {
  public:
    ZQXVClient(XVServer *server, ZQMapevents *mapevents);
    // Unregisters before anything goes, so that no report is being posted
    // while the client is destroyed.
    ~ZQXVClient() override;

    // Event-cache processing thread: posts a copy of the report to the main
    // viewport of the map of events.
    void responseCallback(XVResponse response) override;

    ZQMapevents *mapevents;
    // The main viewport; fixed at construction, read by the cache's thread.
    ZQViewport *viewport;
};

// Callback records: a callable (may be empty: then never called) and user
// data passed back unchanged.
typedef std::function<void(ZQGlyph *, ZQEvent *, int, int, void *)> ZqGlyphMapeventsCallbackProc;
typedef std::function<void(XVEvent *, int, void *)> ZqEventMapeventsCallbackProc;
typedef std::function<void(ZQXVCallbackEvent *, void *)> ZqEventviewMapeventsCallbackProc;

// (glyph, event, glyph kind, display mode, user data)
struct ZqGlyphMapeventsCallback {
    ZqGlyphMapeventsCallbackProc callback;
    void *user_data = nullptr;
};

// (selected event in display mode 1 or null, display mode, user data)
struct ZqEventMapeventsCallback {
    ZqEventMapeventsCallbackProc callback;
    void *user_data = nullptr;
};

// (report event, valid only during the call; user data)
struct ZqEventviewMapeventsCallback {
    ZqEventviewMapeventsCallbackProc callback;
    void *user_data = nullptr;
};

// Settings and state of a map of events; its drawers read and write it.
struct ZqMapevents {
    ZQXVClient *client = nullptr;             // null until an event cache is attached
    // May be null, and become null: a viewport can be deleted on its own
    // (with the frame or window that holds it) while the map stays; its
    // drawer below then stays too, holding no viewport.
    QPointer<ZQViewport> event_viewport;
    QPointer<ZQViewport> origins_viewport;
    ZQDrawEvents *draw_events = nullptr;      // owned; always present
    ZQDrawEvent *draw_event = nullptr;        // owned; null without an event viewport
    ZQDrawOrigins *draw_origins = nullptr;    // owned; null without both viewports
    ZQGlyphsGraphicsContext *glyphs_gc = nullptr;  // owned
    ZQTaskbar *taskbar = nullptr;             // owned; null until button definitions
    // Popup switches (not 0: shown).
    int popup_events_event = 0;
    int popup_events_detection = 0;
    int popup_event_event = 0;
    int popup_event_detection = 0;
    int popup_event_arrival = 0;
    int popup_origins_origin = 0;
    int show_detections = 0;
    int auto_center = 0;
    int auto_show_event = 0;
    double update_interval = 0.0;   // seconds; 0 no timer
    double last_redraw_time = 0.0;  // epoch seconds of the timer's last repaint
    QTimer *update_timer = nullptr; // owned; null while update_interval is 0
    double max_age_detections = 0.0;
    double last_time = 0.0;         // newest preferred-origin time of the cached events
    double age_reference = 0.0;     // reference time of glyph ages
    int age_ref_now = 0;            // 1: ages count from the current time
    // Not 0: the current time of ages while the event glyphs are brought up
    // to date, so that all of them count from the same moment.
    double age_now = 0.0;
    long selected_evid = -1;        // -1 none
    long selected_orid = -1;        // -1: the selected event's preferred origin
    double center_lat = 0.0;        // where the main map centres in one-event display
    double center_lon = 0.0;
    double detections_center_lat = 0.0;  // position of the last detection glyph made
    double detections_center_lon = 0.0;
    double origins_center_lat = 0.0;     // position of the last origin glyph of the event map
    double origins_center_lon = 0.0;
    double max_station_distance = 0.0;   // degrees, of the selected origin
    // Glyph definition names: [0] without a moment tensor, [1] with one (a
    // beach ball); an empty [1] draws no beach balls.
    QString events_gc_names[2];
    QString events_selected_gc_names[2];
    QString origins_gc_names[2];
    QString origins_pref_gc_names[2];
    // The last texts applied successfully to the matching settings.
    QString buttons_definitions_text;
    QString buttons_text;
    QString gcitem_definitions_text;
    QString gc_definitions_text;
    QList<ZqGlyphMapeventsCallback> glyph_callbacks;
    QList<ZqEventMapeventsCallback> event_callbacks;
    QList<ZqEventviewMapeventsCallback> eventview_callbacks;
};

// The map's own copies of what the cache holds.
struct ZqMapeventsEvents {
    // Private snapshot of the cached events, shared by nobody else.
    std::shared_ptr<Table<XVEvent> > events;
    // What the snapshot's events were stamped with by the cache: a report
    // copies only the events whose stamps changed.
    std::vector<unsigned long> events_stamps;
    // What the last report's copy did, and how many copies were made: the
    // all-events layer brings its glyphs up to date from what the copy it
    // last saw changed.
    XVEventsUpdate events_update;
    unsigned long events_copies = 0;
    // The snapshot's table; null before the first load. Drawers walk it.
    Table<XVEvent> *events_table = nullptr;
    Table<XVDetection> detections;
    // Expanded copy of the selected event; evid -1 when none.
    XVEvent selected_event;
    XVOrigin selected_origin;
    // The selected event's preferred origin, kept by the selected-event
    // display.
    XVOrigin preferred_origin;
    // The last report; its events_changed and detections_changed are
    // pending until their layer was rebuilt.
    XVResponse last_report;
};

class ZQMapevents final : public ZQViewportItem, public ZQConfigure {
  public:
    // event and origins may be null; navigator and axes go to the main map.
    ZQMapevents(ZQViewport *main, ZQViewport *event, ZQViewport *origins, int navigator, int axes);
    // Detaches from the event caches and stops the timer first, then
    // deletes the drawers, the glyph registry and the taskbar.
    ~ZQMapevents();
    ZQMapevents(const ZQMapevents &) = delete;
    ZQMapevents &operator=(const ZQMapevents &) = delete;

    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    ZQMap *getMap();
    ZQTaskbar *getTaskbar();
    ZQViewport *getEventViewport();
    ZQMap *getEventMap();

    // nort not 0: without the real-time button. 0, or -1 after a failure.
    int setDefaults(int nort);

    void setGlyphCallback(ZqGlyphMapeventsCallbackProc callback, void *user_data);
    void setEventCallback(ZqEventMapeventsCallbackProc callback, void *user_data);
    void setEventviewCallback(ZqEventviewMapeventsCallbackProc callback, void *user_data);

    void showEvid(long evid);
    void showEvent();
    // Centres a map of this display on a place, the place itself at the
    // centre on every projection (on a latitude grid, a place near a pole
    // leaves the band beyond the pole empty).
    static void centreOn(ZQViewport *vp, double lon, double lat);
    void showEventWindow(int with_origins);
    void makeEventWindow();
    void makeOriginsWindow();

    // Attaches an event cache. Only a cache that this process made and that
    // still exists is taken; anything else is refused with a queued message
    // (-1) and never dereferenced. 0 when attached.
    int setEventView(XVServer *server);
    // Processes an all-changed report at once; nothing without a client.
    void refreshEventView();
    void processXVCallback(ZQXVCallbackEvent *event);
    // Selects the event. One that the cache holds but cannot expand now (a
    // refresh reads the database, or the files changed since the last
    // one: the cache is asked to refresh and expand it at once) is
    // selected once it can, as one asked for while a script holds the
    // events lock: the selection is kept and tried again by a timer, and
    // selectionPending() tells so meanwhile. 1: selected (the event asked
    // for, or the last modified one for an event the catalogue no longer
    // holds, with a message); 0: left for later; -1: nothing changed (the
    // selection failed or was given up, with a message), and nothing may
    // be shown for it.
    int selectEvent(long evid);
    bool selectionPending() const { return select_deferred; }
    // Selects the cache's last modified event, read under the events lock
    // together with the event itself: a refresh changes it, and a reset
    // sets it to -1 while it empties the cache. Results as selectEvent.
    int selectLastModifiedEvent();
    void selectOrigin(long orid);
    void getLastTime();
    // "all", "event", "origins" or "events"; any text repaints.
    void updateDisplays(QString what);
    void setupTimerUpdate();
    void timerCallback();

    // The coding callback of the glyph registry (user data: the map of
    // events). 1 when a value was written, 0 when there is none.
    static int coding_callback(ZQGlyph *glyph, QString definition, QString coding, double *value,
                               void *user_data);
    // The depth of the origin whose event glyph is being made, when the
    // all-events drawer read it from the row together with the position:
    // the depth coding takes it instead of reading the row again. Set only
    // for the making of that one glyph; origin null: none.
    struct DepthRead {
        const XVOrigin *origin = nullptr;
        double depth = 0.0;
    };
    DepthRead depth_read;
    // The rows whose value for a coding (a depth of 1e300, an infinite
    // magnitude) no style can be made of: their glyphs are not drawn, said
    // once for each row and coding (forgotten past ZQ_PlaceMemory::bound).
    QSet<QString> said_uncodable;
    // Such rows found while glyphs are made are said together when the
    // outermost making ends: a few one by one, more in one line per kind
    // (table and coding) with their count. Null: said at once.
    struct UncodableRows {
        struct Kind {
            std::vector<std::string> named;
            size_t count = 0;
        };
        std::map<std::pair<std::string, std::string>, Kind> kinds;
        void say();
    };
    UncodableRows *uncodable_rows = nullptr;
    class UncodableGathering {
      public:
        explicit UncodableGathering(ZQMapevents *m);
        ~UncodableGathering();
        UncodableGathering(const UncodableGathering &) = delete;
        UncodableGathering &operator=(const UncodableGathering &) = delete;

      private:
        ZQMapevents *m;
        UncodableRows rows;
    };
    // The origins and stations whose place is none on the Earth, said once
    // (see ZQ_PlaceSaying): the origins for all three maps (one line says
    // what each leaves out), the stations of the detections on the events
    // map here, and the stations of the selected origin on the event map
    // in the other (one leaves out detections, the other a station and its
    // ray).
    ZQ_PlaceMemory said_places;
    ZQ_PlaceMemory said_event_places;

    // The settings table of the class (also registered in the taskbar's
    // settings, so that button actions reach these settings).
    static ZU_ConfigureSpec *settingsTable();
    // Registers the keepers of the settings a refused configure puts back.
    void addSettingsKeepers();

    // Built-in texts installed by setDefaults.
    static const char *const default_gcitem_definitions;
    static const char *const default_gc_definitions;
    static const char *const default_buttons_definitions;
    static const char *const default_buttons;       // with the real-time button
    static const char *const default_buttons_nort;  // without it

    // The clients of every event cache attached so far, the newest last
    // (par.client); earlier ones stay registered and keep reporting here.
    QList<ZQXVClient *> clients;
    // How often the Qt thread found the events lock held, and how many of
    // those looks waited for it in vain: a first look waits a moment (which
    // holds up the user's input, so one call waits at most once), a try
    // again of work kept for later does not wait.
    unsigned long events_lock_misses = 0;
    unsigned long events_lock_waits = 0;
    // How long a selection is tried from its ask (from its first look at
    // the cache when a script held the events lock until then), and the
    // reload of the selected event from its first busy answer, before it
    // ends with a message (tests shorten it).
    qint64 busy_limit_ms = 5000;

    ZqMapevents par;
    ZqMapeventsEvents store;

  private:
    // The timer's parent is the main viewport, which may delete it first.
    QPointer<QTimer> timer_guard;

    // The Qt thread never waits long for the cache's events lock: its
    // holder may be a script that is itself waiting for the Qt thread. Work
    // that finds the lock held is kept here and tried again by a timer:
    // a report (reports that come meanwhile are folded into it) and a
    // selection (a newer selection replaces it).
    bool report_deferred = false;
    XVResponse deferred_report;
    bool select_deferred = false;
    bool show_deferred = false;  // the selection came from showEvid
    long deferred_evid = -1;
    // The selected event was to be read again (its expanded record
    // changed) while the cache could not expand it: read it once it can.
    bool reload_deferred = false;
    void reloadSelected();
    // Since when a selection has been asked (moved on while a script holds
    // the events lock before the cache was first looked at: that wait is
    // the script's; not while the cache itself holds it), and since when the reload of the selected event has
    // found the cache busy: either ends with a message once the cache has
    // not answered within a bound, instead of being tried for ever.
    qint64 select_since_ms = 0;
    bool select_looked = false;  // the cache was looked at for this ask
    // The script's hold met at the ask (its count of takes), while it lasts:
    // a script that lets go and takes the lock again at once has let go.
    unsigned long select_hold = 0;
    bool select_script_held = false;
    bool retrying = false;       // retryDeferred is asking again
    // A try again looks at the events lock without waiting for it; taken
    // (and cleared) by the next look.
    bool lock_free_only = false;
    bool reload_timing = false;
    qint64 reload_since_ms = 0;
    // True (with a message) once since_ms lies the bound back.
    bool busyTooLong(long evid, qint64 since_ms, const char *what, bool lock_held = false);
    // Stands for "the cache's last modified event" where an evid is kept
    // for later: it is read only once the lock is held.
    static constexpr long kLastModifiedEvid = LONG_MIN;
    QPointer<QTimer> retry_timer;
    // Takes the events lock for the Qt thread, waiting only a moment (or
    // not at all).
    bool grabForQtThread(bool wait = true);
    void scheduleRetry();
    void retryDeferred();
};

#endif

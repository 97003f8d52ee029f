// The all-events layer of a map of events: every cached event as a glyph
// at its preferred origin (a beach ball when it has a moment tensor) and
// every current detection as a glyph at its station, over the main map,
// which this layer owns, with a text pop-up describing the glyph under the
// pointer.
//
// Two display modes: 0 shows all events (a left click on an event selects
// and shows it); 1 shows one event (the selected glyph is highlighted and
// the event map shows its details; a left click on any event returns to
// mode 0). A click (press and release without a drag) on the map outside
// the shown event returns to mode 0 as well, so that one-event display is
// never a dead end, also without an event map. Every glyph event is first
// handed to the map of events' glyph callbacks.
//
// Glyphs carry the records of the map of events' own copies as client data
// (XVEvent* of the snapshot table, XVDetection* of the detection copy).
// The detection glyphs are rebuilt as a whole whenever their copy is
// replaced; the event glyphs are brought up to date by what a report
// changed in the snapshot (see updateEventsGlyphs).
//
// Qt thread only; nothing is locked: the copies walked here belong to the
// map of events and are replaced only on the Qt thread.
#ifndef ZQPLOT_ZQDRAWEVENTS_H
#define ZQPLOT_ZQDRAWEVENTS_H

#include <QPoint>
#include <QPointF>
#include <QString>
#include <string>
#include <vector>

#include "ZQConfigure.h"
#include "ZQ_PlaceSaying.h"
#include "ZQViewportItem.h"

class QObject;
class QPainter;
class ZQEvent;
class ZQGlyph;
class ZQGlyphs;
class ZQMap;
class ZQMapevents;
class ZQTextPopup;
class ZQViewport;
struct XVDetection;
struct XVEvent;
struct XVOrigin;

// Display modes.
enum { ZQ_DRAWEVENTS_ALL = 0, ZQ_DRAWEVENTS_ONE = 1 };

struct ZqDrawEvents {
    int display_mode = 0;                   // 0 all events, 1 one event
    int interaction_mode = 1;               // of the event glyph container: 1 show, 4 callbacks only
    double selection_opacity_factor = 0.5;  // opacity of the unselected event glyphs
    double selection_size_factor = 4.0;     // size factor of the selected event glyph
    ZQMap *map = nullptr;                   // the main map; owned
    ZQMapevents *mapevents = nullptr;       // the owner
    ZQGlyphs *events_glyphs = nullptr;      // owned; rebuilt as a whole
    ZQGlyphs *detections_glyphs = nullptr;  // owned; rebuilt as a whole
    ZQTextPopup *popup = nullptr;           // anchored "sw"; owned
    bool popup_shows_selected = false;      // the pop-up's text is the selected event's
    long popup_evid = -1;                   // else the evid of the (hovered) event it shows, or -1
    bool popup_shows_detection = false;     // the pop-up's text is a (hovered) detection's
    // The detection row of the detection glyph under the pointer, empty
    // when none: the glyph's own record may be gone when the detections
    // are made again.
    QByteArray hovered_detection;
    QString layer_name;                     // of both containers; empty = none
};

class ZQDrawEvents final : public ZQViewportItem, public ZQConfigure {
  public:
    // Builds the main map on the viewport (navigator and axes flags passed
    // on) and the pop-up. A map that cannot be built is thrown as
    // "ZQDrawEvents::ZQDrawEvents: new ZQMap() error.".
    ZQDrawEvents(ZQViewport *viewport, ZQMapevents *mapevents, QString map_name, QString layer_name,
                 int navigator, int axes);
    // Not virtual: destroyed through this class. Deletes the containers,
    // the pop-up and the map.
    ~ZQDrawEvents();
    ZQDrawEvents(const ZQDrawEvents &) = delete;
    ZQDrawEvents &operator=(const ZQDrawEvents &) = delete;

    ZQMap *getMap();

    void makeEventsGlyphs();
    // Brings the event glyphs up to the map of events' current copies with
    // the same result as makeEventsGlyphs, making glyphs only for events
    // that are new or changed (and dropping those of events that went);
    // without glyphs from an earlier build, or when the definitions or
    // their names changed since, it is makeEventsGlyphs.
    void updateEventsGlyphs();
    // While a change report is applied, the layer of the glyphs is drawn
    // again only where glyphs changed, and the other layers of the viewport
    // not at all; a rebuild, a new view or a changed selection still draws
    // the layer as a whole.
    void beginReport();
    void endReport();
    void clearEvents();
    void refreshEvents();
    void showEvents();
    void hideEvents();

    void makeDetectionsGlyphs();
    // The detection glyphs given the ages they have now, when the time
    // their ages count from moved since they were coded (a report that
    // moved the newest event and left the detections as they were); only
    // what changed is drawn again.
    void recodeDetectionsAges();
    void clearDetections();
    // center: centring on the last detection is allowed.
    void refreshDetections(int center);
    void showDetections();
    void hideDetections();

    void clear();
    void show();
    void hide();

    void setInteractionMode(int mode);
    // Walks the map of events' event callbacks when the mode changes.
    void changeDisplayMode(int mode);
    // Sets the mode directly (no event callbacks) and shows the layer in it.
    void showEventsWindow(int mode);

    // 1 when shown, 0 when the pop-up is switched off. A null record shows
    // the pop-up with its previous text. color: background, or null.
    int showPopup(XVEvent *event);
    int showPopup(XVDetection *detection, QString *color);
    void hidePopup();
    // Rebuilds the pop-up's text from the selected event's record when the
    // text is that event's (a change report revised the record).
    void refreshSelectedPopup();
    // The pop-up of a hovered event reads that event's present record
    // (after a report replaced the records); when the glyphs brought up to
    // date no longer have that event's glyph under the pointer (the event
    // went, or its origin moved it away), the pop-up does what the glyph's
    // leave does, as no leave comes for a glyph that is gone.
    void refreshHoveredPopup();
    QString makePopupText(XVEvent *event);
    QString makePopupText(XVDetection *detection);

    // Glyph handlers (user data: this layer); 2 consumes the event.
    static int events_glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data);
    static int detections_glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data);

    // Leaves one-event display for all events (a click on the shown event
    // or on the map around it).
    void returnToAllEvents();

    // Arms the click on the map: a left press in one-event display that no
    // glyph and no button above took. Never consumes the event, so that a
    // drag still pans the map.
    int processEvent(int kind, QEvent *event) override;
    // Keeps the pop-up at the top of the display list; returns 1.
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    ZqDrawEvents par;

  private:
    // What the pop-up shows once the pointer left the glyph it described:
    // the selected event's text (a detection's, or an event's in
    // all-events display), else nothing.
    void leavePopup(bool detection);
    // What an event glyph was made from: while the event keeps its stamp
    // (its record did not change) and its selection and definition stay,
    // the glyph that a rebuild would make is the one there is, but for
    // its age.
    struct EventSource {
        long evid = -1;           // of the event record
        long row_evid = 0;        // of the preferred origin's row (selection)
        unsigned long stamp = 0;  // of the event's record; 0: unknown, matches none
        double lat = 0.0, lon = 0.0;
        double time = 0.0;        // of the preferred origin
        size_t row = 0;           // the event's position in the map of events' copy
        QString definition;
        bool selected = false;
    };
    // Aligned with the glyphs of events_glyphs, and valid for it only.
    std::vector<EventSource> event_sources;
    // Aligned with the map of events' copy of the events: the index of
    // each event's glyph, -1 for an event without one.
    std::vector<int> row_glyphs;
    // Every event glyph by its origin's time (NaN first), for the glyphs
    // whose age may show a change when the reference of ages moves.
    struct TimedGlyph {
        double time;
        ZQGlyph *glyph;
    };
    std::vector<TimedGlyph> by_time;
    // Each glyph's age coding shows what it would show coded from this
    // reference, with this dimming of unselected glyphs (though it may
    // have been coded from an earlier one).
    double coded_reference = 0.0;
    double coded_dim = -1.0;
    // The same of the detection glyphs.
    double detections_reference = 0.0;
    // While the event glyphs are made: what gathers their origins without
    // a place, said once the making ends (see PlaceSaying in the source).
    ZQ_PlaceSaying *origin_saying = nullptr;
    struct PlaceSaying;
    ZQGlyphs *sources_glyphs = nullptr;
    int sources_generation = -1;
    QString sources_names[4];
    // The copy of the events the glyphs were last brought up to (the map
    // of events' count of copies) and the selection they show.
    unsigned long sources_copy = 0;
    long sources_selected_evid = -1;
    void repaintViewport();
    void markDirty(ZQGlyph *glyph);
    // The pixels a glyph made now will cover, to be drawn again; false
    // when they cannot be known (the layer is then drawn as a whole).
    bool markMade(ZQGlyph *glyph);
    void describeEventGlyph(XVEvent *event, bool selected, bool beachballs, EventSource *source, double mt[6],
                            bool *with_mt);
    // depth: the origin's depth when it was read with the position (null:
    // the depth coding reads the row).
    ZQGlyph *makeEventGlyph(XVEvent *event, XVOrigin *origin, EventSource source, bool selected, bool beachballs,
                            const double *depth);
    int recodeAge(ZQGlyph *glyph);
    // Recodes the ages of the glyphs of by_time from coded_reference to
    // reference, visiting only glyphs whose look may change (all of them
    // with all); a glyph whose look changed is drawn again, *whole when a
    // size changed.
    void recodeAges(double reference, bool all, bool *whole);
    void timeAdd(ZQGlyph *glyph, double time);
    bool timeRemove(ZQGlyph *glyph, double time);
    void timeRebuild();
    // The newest preferred-origin time of the events, from by_time (as
    // ZQMapevents::getLastTime finds it).
    double newestTime() const;
    // The brought-up-to-date part of updateEventsGlyphs when the copy's
    // events stayed where they were and the selection stayed: false, with
    // nothing changed, when that does not apply.
    bool updateInPlace();
    bool in_report = false;

    friend class ZQDrawEventsClickWatcher;
    // Sees the release that ends an armed press: the viewport keeps the
    // pointer to itself while it pans, so no item is offered that release.
    QObject *click_watcher = nullptr;
    bool click_armed = false;
    QPointF click_at;
};

#endif

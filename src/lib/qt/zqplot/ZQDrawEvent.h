// The selected-event display of a map of events: on a map of its own in
// the map of events' event viewport it shows every origin of the selected
// event (a beach ball where the origin has a moment tensor, the preferred
// origin last and opaque), the stations that recorded the selected origin
// (associated arrivals and nearby detections), a great-circle path from the
// origin to each station and a pop-up with the details of the station under
// the pointer. With auto-centring it keeps the map on the preferred origin,
// zoomed so that the farthest station is in view, and it lays the event
// window out beside the origins map.
//
// It reads only the map of events' private copies (selected event, selected
// and preferred origin), never the event cache's shared tables, so it takes
// no lock of the cache. Glyphs carry pointers into those copies: the map of
// events rebuilds this display whenever it replaces them.
//
// Qt thread only.
#ifndef ZQPLOT_ZQDRAWEVENT_H
#define ZQPLOT_ZQDRAWEVENT_H

#include <QList>
#include <QString>

#include "ZQConfigure.h"
#include "ZQGraphicsContext.h"
#include "ZQPolyline.h"  // ZQ_XY
#include "ZQViewportItem.h"

class ZQEvent;
class ZQGlyph;
class ZQGlyphs;
class ZQMap;
class ZQMapevents;
class ZQTextPopup;
class ZQViewport;
struct XVAssociation;
struct XVDetection;

struct ZqDrawEvent {
    ZQMap *map = nullptr;               // the event map, owned
    ZQMapevents *mapevents = nullptr;   // the owning map of events; not owned
    ZQGlyphs *origin_glyphs = nullptr;  // owned; null when none
    ZQGlyphs *arrival_glyphs = nullptr; // station glyphs, owned; null when none
    ZQTextPopup *popup = nullptr;       // the station pop-up, owned
    QString layer_name;                 // layer of both containers; empty: none
    QList<ZQPolyline *> paths;          // great-circle paths, owned

    ZqDrawEvent() = default;
    // Deletes the pop-up and the map.
    ~ZqDrawEvent();
    ZqDrawEvent(const ZqDrawEvent &) = delete;
    ZqDrawEvent &operator=(const ZqDrawEvent &) = delete;
};

// One station while the station glyphs are built. Copies share the style
// items' parameter records.
struct ZqStation {
    double lat = 0.0;       // degrees
    double lon = 0.0;       // degrees
    double elev = 0.0;      // as read from the site row
    double distance = 0.0;  // epicentral distance, degrees
    QString sta;
    QList<ZqGraphicsContextItem> gc;  // style of the station's path
};

class ZQDrawEvent final : public ZQViewportItem, public ZQConfigure {
  public:
    // Creates the event map (ZQMap on the viewport with the navigator and
    // axes flags and the map name) and the station pop-up. A text thrown
    // while the map is made becomes "ZQDrawEvent::ZQDrawEvent: new ZQMap()
    // error.".
    ZQDrawEvent(ZQViewport *viewport, ZQMapevents *mapevents, QString map_name, QString layer_name, int navigator,
                int axes);
    ~ZQDrawEvent();
    ZQDrawEvent(const ZQDrawEvent &) = delete;
    ZQDrawEvent &operator=(const ZQDrawEvent &) = delete;

    // Origin glyphs, then station glyphs and paths, then the origins map.
    void makeOriginsGlyphs();
    // Station glyphs and paths of the map of events' selected origin.
    void makeArrivalsGlyphs();
    // n + 1 points (x longitude, y latitude, degrees) along the great circle
    // from the first point to the second; n below 1 counts as 1. The caller
    // deletes the list.
    static QList<ZQ_XY> *makeGreatCirclePath(double lat1, double lon1, double lat2, double lon2, int n);

    void refreshOrigins();
    void refreshArrivals();
    void clearOrigins();
    void clearArrivals();
    void clear();
    void show();
    void hide();
    void showOrigins();
    void showArrivals();
    void hideOrigins();
    void hideArrivals();
    // Marks the selected origin's glyph and shows the origins map's pop-up
    // for it. The argument has no effect.
    void showOrigin(int from_mapevents);
    void showEventWindow(int with_origins);

    // 1 when shown, 0 when this pop-up kind is switched off.
    int showPopup(XVAssociation *association);
    int showPopup(XVDetection *detection);
    // Empty for a null record.
    QString makePopupText(XVAssociation *association);
    QString makePopupText(XVDetection *detection);
    void hidePopup();

    // Keeps the pop-up on top of the display list; returns 1.
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    // Glyph callbacks (user data: this object); always 1 (not consumed).
    static int origins_glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data);
    static int arrivals_glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data);

    ZqDrawEvent par;
};

#endif

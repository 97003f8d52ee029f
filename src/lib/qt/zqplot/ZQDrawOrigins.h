// The origins map of a map of events: every origin (solution) of the
// selected event on a small map of its own beside the event map, one glyph
// per origin (a beach ball where the origin has a moment tensor), the
// preferred origin on top, and the horizontal error ellipse of each origin
// that has an error row, in the colour of its glyph at opacity 0.4.
// Pointing at an origin selects it in the map of events, shows only its
// ellipse and its details in a pop-up. The map is centred on the preferred
// origin at every rebuild.
//
// It reads only the map of events' private copy of the selected event and
// takes no lock of the event cache. Qt thread only.
#ifndef ZQPLOT_ZQDRAWORIGINS_H
#define ZQPLOT_ZQDRAWORIGINS_H

#include <QHash>
#include <QList>
#include <QString>

#include "XV.h"
#include "ZQConfigure.h"
#include "ZQPolyline.h"  // ZQ_XY
#include "ZQViewportItem.h"

class ZQEvent;
class ZQGlyph;
class ZQGlyphs;
class ZQGlyphsGraphicsContext;
class ZQMap;
class ZQMapevents;
class ZQTextPopup;
class ZQViewport;

struct ZqDrawOrigins {
    ZQMap *map = nullptr;                  // the origins map, owned
    ZQGlyphsGraphicsContext *gc = nullptr; // the map of events' registry; not owned
    ZQMapevents *mapevents = nullptr;      // the owning map of events; not owned
    ZQGlyphs *glyphs = nullptr;            // origin glyphs, owned; null when none
    ZQTextPopup *popup = nullptr;          // the origin pop-up, owned
    QString layer_name;                    // layer of glyphs and ellipses; empty: none
    QList<ZQPolyline *> ellipses;          // owned
    QHash<int, ZQPolyline *> ellipse_by_glyph;  // keyed by the glyph's index
    XVOrigin preferred_origin;             // copy of the selected event's preferred origin

    ZqDrawOrigins() = default;
    // Deletes the pop-up and the map.
    ~ZqDrawOrigins();
    ZqDrawOrigins(const ZqDrawOrigins &) = delete;
    ZqDrawOrigins &operator=(const ZqDrawOrigins &) = delete;
};

class ZQDrawOrigins final : public ZQViewportItem, public ZQConfigure {
  public:
    // Creates the map (with its built-in defaults and its own taskbar
    // buttons) and the pop-up. A text thrown while the map is made becomes
    // "ZQDrawOrigins::ZQDrawOrigins: new ZQMap() error.".
    ZQDrawOrigins(ZQViewport *viewport, ZQGlyphsGraphicsContext *gc, ZQMapevents *mapevents, QString map_name,
                  QString layer_name);
    ~ZQDrawOrigins();
    ZQDrawOrigins(const ZQDrawOrigins &) = delete;
    ZQDrawOrigins &operator=(const ZQDrawOrigins &) = delete;

    // Rebuilds glyphs and ellipses from the selected event and recentres
    // the map on the preferred origin.
    void makeGlyphs();
    void clear();

    // Glyph callback of the container (user data: this object); always 1.
    static int glyphs_callback(ZQGlyph *glyph, ZQEvent *event, void *data);

    // n + 1 points (x longitude, y latitude, degrees; the last equal to the
    // first) of the ellipse with the semi-axes in kilometres, the major one
    // along the strike (degrees from north); n below 10 counts as 360. The
    // caller deletes the list.
    static QList<ZQ_XY> *makeErrorEllipse(double lat, double lon, double smajax, double sminax, double strike,
                                          int n);
    // -1: every ellipse; otherwise only the ellipse of that glyph index.
    void showErrorEllipses(int index);

    // The glyph container's visible and processed flags (not the ellipses).
    void show();
    void hide();

    void showPopup(XVOrigin *origin);
    void hidePopup();
    // Empty for a null origin.
    QString makePopupText(XVOrigin *origin);

    // Keeps the pop-up on top of the display list; returns 1.
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    ZqDrawOrigins par;
};

#endif

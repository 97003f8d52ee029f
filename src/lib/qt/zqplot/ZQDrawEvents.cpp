#include "ZQDrawEvents.h"

#include "XV.h"
#include "ZQEvent.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQMap.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"

ZQDrawEvents::ZQDrawEvents(ZQViewport *viewport, ZQMapevents *mapevents, QString map_name, QString layer_name,
                           int navigator, int axes)
    : ZQViewportItem(viewport, nullptr, "ZQDrawEvents", 1)
{
    par.layer_name = layer_name;
    par.mapevents = mapevents;
    try {
        par.map = new ZQMap(viewport, navigator, axes, &map_name);
    } catch (const char *) {
        throw "ZQDrawEvents::ZQDrawEvents: new ZQMap() error.";
    }
    par.popup = new ZQTextPopup(viewport);
    par.popup->setJustification("sw");
}

ZQDrawEvents::~ZQDrawEvents()
{
    clear();
    delete par.popup;
    par.popup = nullptr;
    delete par.map;
    par.map = nullptr;
}

ZQMap *ZQDrawEvents::getMap() { return par.map; }
void ZQDrawEvents::makeEventsGlyphs() {}
void ZQDrawEvents::clearEvents() {}
void ZQDrawEvents::refreshEvents() {}
void ZQDrawEvents::showEvents() {}
void ZQDrawEvents::hideEvents() {}
void ZQDrawEvents::makeDetectionsGlyphs() {}
void ZQDrawEvents::clearDetections() {}
void ZQDrawEvents::refreshDetections(int) {}
void ZQDrawEvents::showDetections() {}
void ZQDrawEvents::hideDetections() {}
void ZQDrawEvents::clear() {}
void ZQDrawEvents::show() {}
void ZQDrawEvents::hide() {}
void ZQDrawEvents::setInteractionMode(int mode) { par.interaction_mode = mode; }
void ZQDrawEvents::changeDisplayMode(int mode) { par.display_mode = mode; }
void ZQDrawEvents::showEventsWindow(int mode) { par.display_mode = mode; }
int ZQDrawEvents::showPopup(XVEvent *) { return 0; }
int ZQDrawEvents::showPopup(XVDetection *, QString *) { return 0; }
void ZQDrawEvents::hidePopup() {}
QString ZQDrawEvents::makePopupText(XVEvent *) { return QString(); }
QString ZQDrawEvents::makePopupText(XVDetection *) { return QString(); }
int ZQDrawEvents::events_glyphs_callback(ZQGlyph *, ZQEvent *, void *) { return 1; }
int ZQDrawEvents::detections_glyphs_callback(ZQGlyph *, ZQEvent *, void *) { return 1; }
int ZQDrawEvents::drawViewportItem(QPainter *) { return 1; }
void ZQDrawEvents::setVisibility() {}

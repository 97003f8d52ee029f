#include "ZQDrawEvent.h"

#include "ZQGlyphs.h"
#include "ZQMap.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"

ZqDrawEvent::~ZqDrawEvent()
{
    if (popup != nullptr) ZQViewportItem::destroyAs<ZQTextPopup>(popup);
    popup = nullptr;
    delete map;
    map = nullptr;
}

ZQDrawEvent::ZQDrawEvent(ZQViewport *viewport, ZQMapevents *mapevents, QString map_name, QString layer_name,
                         int navigator, int axes)
    : ZQViewportItem(viewport, nullptr, "ZQDrawEvent", 1), ZQConfigure()
{
    par.mapevents = mapevents;
    par.layer_name = layer_name;
    try {
        par.map = new ZQMap(viewport, navigator, axes, &map_name);
    } catch (const char *) {
        throw "ZQDrawEvent::ZQDrawEvent: new ZQMap() error.";
    }
    par.popup = new ZQTextPopup(viewport);
    par.popup->setJustification("nw");
}

ZQDrawEvent::~ZQDrawEvent() { clear(); }

void ZQDrawEvent::makeOriginsGlyphs() {}
void ZQDrawEvent::makeArrivalsGlyphs() {}
QList<ZQ_XY> *ZQDrawEvent::makeGreatCirclePath(double, double, double, double, int) { return new QList<ZQ_XY>; }
void ZQDrawEvent::refreshOrigins() {}
void ZQDrawEvent::refreshArrivals() {}
void ZQDrawEvent::clearOrigins() {}
void ZQDrawEvent::clearArrivals() {}
void ZQDrawEvent::clear() {}
void ZQDrawEvent::show() {}
void ZQDrawEvent::hide() {}
void ZQDrawEvent::showOrigins() {}
void ZQDrawEvent::showArrivals() {}
void ZQDrawEvent::hideOrigins() {}
void ZQDrawEvent::hideArrivals() {}
void ZQDrawEvent::showOrigin(int) {}
void ZQDrawEvent::showEventWindow(int) {}
int ZQDrawEvent::showPopup(XVAssociation *) { return 0; }
int ZQDrawEvent::showPopup(XVDetection *) { return 0; }
QString ZQDrawEvent::makePopupText(XVAssociation *) { return QString(); }
QString ZQDrawEvent::makePopupText(XVDetection *) { return QString(); }
void ZQDrawEvent::hidePopup() {}
int ZQDrawEvent::drawViewportItem(QPainter *) { return 1; }
void ZQDrawEvent::setVisibility() {}
int ZQDrawEvent::origins_glyphs_callback(ZQGlyph *, ZQEvent *, void *) { return 1; }
int ZQDrawEvent::arrivals_glyphs_callback(ZQGlyph *, ZQEvent *, void *) { return 1; }

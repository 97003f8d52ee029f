#include "ZQDrawOrigins.h"

#include "ZQGlyphs.h"
#include "ZQMap.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"

ZqDrawOrigins::~ZqDrawOrigins()
{
    if (popup != nullptr) ZQViewportItem::destroyAs<ZQTextPopup>(popup);
    popup = nullptr;
    delete map;
    map = nullptr;
}

ZQDrawOrigins::ZQDrawOrigins(ZQViewport *viewport, ZQGlyphsGraphicsContext *gc, ZQMapevents *mapevents,
                             QString map_name, QString layer_name)
    : ZQViewportItem(viewport, nullptr, "ZQDrawOrigins", 1), ZQConfigure()
{
    par.gc = gc;
    par.layer_name = layer_name;
    par.mapevents = mapevents;
    try {
        par.map = new ZQMap(viewport, 0, 0, &map_name);
    } catch (const char *) {
        throw "ZQDrawOrigins::ZQDrawOrigins: new ZQMap() error.";
    }
    par.popup = new ZQTextPopup(viewport);
    par.popup->setJustification("sw");
}

ZQDrawOrigins::~ZQDrawOrigins() { clear(); }

void ZQDrawOrigins::makeGlyphs() {}
void ZQDrawOrigins::clear() {}
int ZQDrawOrigins::glyphs_callback(ZQGlyph *, ZQEvent *, void *) { return 1; }
QList<ZQ_XY> *ZQDrawOrigins::makeErrorEllipse(double, double, double, double, double, int) { return new QList<ZQ_XY>; }
void ZQDrawOrigins::showErrorEllipses(int) {}
void ZQDrawOrigins::show() {}
void ZQDrawOrigins::hide() {}
void ZQDrawOrigins::showPopup(XVOrigin *) {}
void ZQDrawOrigins::hidePopup() {}
QString ZQDrawOrigins::makePopupText(XVOrigin *) { return QString(); }
int ZQDrawOrigins::drawViewportItem(QPainter *) { return 1; }
void ZQDrawOrigins::setVisibility() {}

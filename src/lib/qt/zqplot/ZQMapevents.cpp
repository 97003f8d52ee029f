#include "ZQMapevents.h"

#include <QCoreApplication>
#include <QTimer>

#include "ZQViewport.h"

std::atomic<int> ZQXVCallbackEvent::eventType(0);

QEvent::Type ZQXVCallbackEvent::registeredType()
{
    // A function-local static is initialised exactly once, also when the
    // first calls come from two threads at once.
    static const int type = [] {
        int t = QEvent::registerEventType(-1);
        eventType.store(t);
        return t;
    }();
    return static_cast<QEvent::Type>(type);
}

ZQXVCallbackEvent::ZQXVCallbackEvent() : QEvent(registeredType()), mapevents(nullptr) {}

ZQXVCallbackEvent::~ZQXVCallbackEvent() {}

ZQXVClient::ZQXVClient(XVServer *server, ZQMapevents *owner)
    : XVClient(server, 1), mapevents(owner), viewport(owner ? owner->getViewportParent() : nullptr)
{
    registerWithServer();
}

ZQXVClient::~ZQXVClient() { unregister(); }

void ZQXVClient::responseCallback(XVResponse response) { (void)response; }

ZQMapevents::ZQMapevents(ZQViewport *main, ZQViewport *event, ZQViewport *origins, int navigator, int axes)
    : ZQViewportItem(main, nullptr, "ZQMapevents", 1)
{
    (void)navigator;
    (void)axes;
    par.event_viewport = event;
    par.origins_viewport = origins;
}

ZQMapevents::~ZQMapevents() {}

int ZQMapevents::drawViewportItem(QPainter *) { return 1; }
void ZQMapevents::setVisibility() {}
ZQMap *ZQMapevents::getMap() { return nullptr; }
ZQTaskbar *ZQMapevents::getTaskbar() { return par.taskbar; }
ZQViewport *ZQMapevents::getEventViewport() { return nullptr; }
ZQMap *ZQMapevents::getEventMap() { return nullptr; }
int ZQMapevents::setDefaults(int) { return 0; }
void ZQMapevents::setGlyphCallback(ZqGlyphMapeventsCallbackProc callback, void *user_data)
{
    par.glyph_callbacks.append({callback, user_data});
}
void ZQMapevents::setEventCallback(ZqEventMapeventsCallbackProc callback, void *user_data)
{
    par.event_callbacks.append({callback, user_data});
}
void ZQMapevents::setEventviewCallback(ZqEventviewMapeventsCallbackProc callback, void *user_data)
{
    par.eventview_callbacks.append({callback, user_data});
}
void ZQMapevents::showEvid(long) {}
void ZQMapevents::showEvent() {}
void ZQMapevents::showEventWindow(int) {}
void ZQMapevents::makeEventWindow() {}
void ZQMapevents::makeOriginsWindow() {}
int ZQMapevents::setEventView(XVServer *) { return -1; }
void ZQMapevents::refreshEventView() {}
void ZQMapevents::processXVCallback(ZQXVCallbackEvent *) {}
void ZQMapevents::selectEvent(long) {}
void ZQMapevents::selectOrigin(long) {}
void ZQMapevents::getLastTime() {}
void ZQMapevents::updateDisplays(QString) {}
void ZQMapevents::setupTimerUpdate() {}
void ZQMapevents::timerCallback() {}
int ZQMapevents::coding_callback(ZQGlyph *, QString, QString, double *, void *) { return 0; }

const char *const ZQMapevents::default_gcitem_definitions = "";
const char *const ZQMapevents::default_gc_definitions = "";
const char *const ZQMapevents::default_buttons_definitions = "";
const char *const ZQMapevents::default_buttons = "";
const char *const ZQMapevents::default_buttons_nort = "";

// The small overview map in the top-left corner of a map's plot box: a
// viewport of its own (a child widget of the map's viewport) with a whole
// world in Mercator and a translucent outline of the area the main map
// shows. A click or drag in it recentres the main map; a Shift drag rolls
// the inset's own world sideways. It is on, off, or automatic (shown while
// the main map spans less than 180 degrees of longitude). Qt thread only.
#ifndef ZQPLOT_ZQNAVIGATOR_H
#define ZQPLOT_ZQNAVIGATOR_H

#include <QPointer>
#include <QResizeEvent>

#include "ZQConfigure.h"
#include "ZQ_Color.h"

class ZQEvent;
class ZQMap;
class ZQPolyline;
class ZQViewport;

struct ZqNavigator {
    ZQViewport *inset_viewport = nullptr;
    ZQMap *parent_map = nullptr;  // not owned
    ZQMap *inset_map = nullptr;
    ZQPolyline *outline = nullptr;
    int drag_state = 0;  // 1 idle, 2 Shift drag of the inset, 5 recentring drag
    double press_x = 0.0;
    double press_y = 0.0;
    int show_mode = 0;  // 0 off, 1 on, 2 auto
    ZQ_Color fill_land;
    ZQ_Color fill_water;
};

class ZQNavigator final : public ZQConfigure {
  public:
    explicit ZQNavigator(ZQMap *parent_map);
    // Its map goes with it: the inset, which calls back into the
    // navigator, and the parent's paint callback go too.
    ~ZQNavigator();
    ZQNavigator(const ZQNavigator &) = delete;
    ZQNavigator &operator=(const ZQNavigator &) = delete;

    int init(ZQMap *parent_map);
    void refreshVisibility();
    void draw();

    ZqNavigator par;

  private:
    QPointer<ZQViewport> inset_alive;  // the parent widget may take the inset first
};

void navigator_paint_callback(void *navigator, int kind, QResizeEvent *event, void *data);
void navigator_event_callback(void *navigator, ZQEvent *event, void *data);
int navigator_parse_show(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                         void *object);
int navigator_parse_show_refresh(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                                 void *object);

#endif

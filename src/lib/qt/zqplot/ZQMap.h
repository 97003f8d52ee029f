// A viewport made into a geographic map: the map item owns its layers,
// their named definitions and the templates of layer lists, and an axes
// item with a degree grid. It draws nothing itself; at every repaint it
// puts its layers into the display list in the order of the layer list.
// All its settings arrive as key and value texts. Qt thread only.
#ifndef ZQPLOT_ZQMAP_H
#define ZQPLOT_ZQMAP_H

#include <QList>
#include <QMap>
#include <QString>

#include "ZQConfigure.h"
#include "ZQViewportItem.h"
#include "ZQ_Color.h"

class ZQAxes;
class ZQMapLayer;
class ZQViewport;
class ZQTaskbar;
class ZQNavigator;

struct ZqMap {
    int nthreads = 0;
    // 1: the lines and fills of the layers, zoomed out to two turns of 360
    // degrees or more, are drawn for one turn into a tile painted once per
    // turn; 0: turn by turn, the reference the tiles are held to.
    int tiles = 1;
    int cache_maxsize = 0;
    ZQTaskbar *taskbar = nullptr;
    ZQNavigator *navigator = nullptr;
    ZQAxes *axes = nullptr;
    int with_navigator = 0;
    int vector_only = 0;
    ZQ_Color fill_land;
    ZQ_Color fill_water;
    ZQ_Color fill_black;
    QMap<QString, QString> layer_definitions;
    QMap<QString, ZQMapLayer *> layers;
    QList<QString> layer_order;
    QMap<QString, QString> layer_templates;
    QString buttons_definitions_text;
    QString buttons_text;
};

class ZQMap final : public ZQViewportItem, public ZQConfigure {
  public:
    ZQMap(ZQViewport *viewport, int navigator, int axes, QString *name = nullptr);
    ~ZQMap();
    ZQMap(const ZQMap &) = delete;
    ZQMap &operator=(const ZQMap &) = delete;

    int init(int navigator, int axes);
    void setDefaults();
    ZQTaskbar *getTaskbar();
    int makeMaplayer(QString name);
    void setMaplayersStale();
    void clearMaplayerDefinitions();
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;
    static void solarPosition(double epoch, double *declination, double *longitude);
    // The settings table of the class (also registered in the taskbar's
    // settings, so that button actions reach these settings).
    static ZU_ConfigureSpec *settingsTable();

    ZqMap par;
};

#endif

// One drawable layer of a map: a grid image, vector lines, filled vector
// polygons or a shading veil for globe views, made from a definition text
// (the "definition" setting). Drawn on the Qt thread when its viewport
// repaints; only the renderer's grid filling uses worker threads.
#ifndef ZQPLOT_ZQMAPLAYER_H
#define ZQPLOT_ZQMAPLAYER_H

#include <QImage>
#include <QList>
#include <QString>

#include "ZQConfigure.h"
#include "ZQViewportItem.h"
#include "ZQ_Color.h"

class ZQMap;
class ZQMapData;
class ZQViewport;

enum { ZQ_MAPLAYER_GRID = 5, ZQ_MAPLAYER_VECTOR = 6, ZQ_MAPLAYER_VECTOR_FILL = 7, ZQ_MAPLAYER_SHADE = 8 };

struct ParamSet;

// Checks the numbers and colours of one definition (name) of the
// maplayer_definitions a script passes, each read as written: 0, or -1
// with the definitions key, the field, the text and why queued. Does
// nothing while values are not read exactly.
int maplayer_check_definition(ParamSet *def, const char *name);

struct ZqMapLayer {
    int type = 0;
    double opacity = 0.0;
    double gamma = 0.0;
    double lightmin = 0.0;
    int antialias = 0;
    ZQMapData *mapdata = nullptr;  // owned; made at the first draw
    int file_missing = 0;          // set for good once the renderer cannot be made
    int nlevels = 0;
    int widths[10] = {0};
    int minres[10] = {0};
    ZQMap *map = nullptr;  // not owned
    double clon = 0.0, clat = 0.0;
    QImage *shade_image = nullptr;  // over shade_buffer, owned
    unsigned char *shade_buffer = nullptr;
    size_t shade_size = 0;
    int shade_width = 0, shade_height = 0;
    double xleft = 0, xright = 0, ybottom = 0, ytop = 0, dx = 0, dy = 0;
    int proj = 0;
    double lat0 = 0.0, lon0 = 0.0;
    QString file;
    QList<int> projs;
    ZQ_Color fill, background, transparent;
    QList<ZQ_Color> colors;  // exactly 10
};

class ZQMapLayer final : public ZQViewportItem, public ZQConfigure {
  public:
    ZQMapLayer(ZQViewport *viewport, ZQMap *map);
    ~ZQMapLayer();
    ZQMapLayer(const ZQMapLayer &) = delete;
    ZQMapLayer &operator=(const ZQMapLayer &) = delete;

    int init(ZQMap *map);
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;
    int draw(QPainter *painter);
    QImage *drawShadeImage(int w, int h, int proj, double xleft, double xright, double ybottom, double ytop,
                           double lon0, double lat0, double clon, double clat);
    void fillShadeImage();

    ZqMapLayer par;
    // Whether the last drawing painted the lines and fills from a tile of
    // one turn.
    bool drawn_tiled = false;
    // Set while the renderer could not be made for lack of memory: said
    // once, and tried again at every paint until it is made.
    bool renderer_short = false;
};

#endif

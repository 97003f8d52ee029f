// Symbol shapes: unit-size painter paths, centred on (0, 0) with y
// downwards, that glyphs scale to their size and move to their position.
// Eight fixed shapes (point, cross, x, circle, square, triangle, diamond,
// star) are made once per process; beach balls, the focal-mechanism symbol
// of a moment tensor, are made on request and kept in a bounded cache keyed
// by the tensor's six components printed with six significant digits.
//
// Ownership: the fixed shapes live for the process. A beach-ball record is
// shared between the cache and whoever holds it through
// getBeachballShared: emptying the cache releases the cache's share only,
// and the record with its own paths goes with its last holder, so a glyph
// never draws a released path. getBeachball hands out the bare pointer,
// valid while the cache (or another holder) keeps the record.
//
// Qt thread only; nothing is locked.
#ifndef ZQPLOT_ZQSHAPE_H
#define ZQPLOT_ZQSHAPE_H

#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <memory>

struct ZqShape {
    QPainterPath *path = nullptr;   // the outline, a copy owned by the record (see above)
    QList<QPainterPath *> paths;    // what a glyph draws, in order
    QRectF bounds;                  // of the outline; (0, 0, 0, 0) in a new record
};

extern ZqShape zpq_static_point;
extern ZqShape zpq_static_cross;
extern ZqShape zpq_static_x;
extern ZqShape zpq_static_circle;
extern ZqShape zpq_static_square;
extern ZqShape zpq_static_triangle;
extern ZqShape zpq_static_diamond;
extern ZqShape zpq_static_star;

class ZQShape {
  public:
    // Constructing one only makes the fixed shapes.
    ZQShape();

    static ZqShape *getPoint();
    static ZqShape *getCross();
    static ZqShape *getX();
    static ZqShape *getCircle();
    static ZqShape *getSquare();
    static ZqShape *getTriangle();
    static ZqShape *getDiamond();
    static ZqShape *getStar();

    // The beach ball of the six components (in the order zumoment_create
    // takes them), or null when the tensor gives none: a refused tensor, a
    // component that is not finite, or a tensor without a deviatoric part
    // (its nodal lines are undefined). Failures are cached as null too.
    static ZqShape *getBeachball(double *m);
    static std::shared_ptr<ZqShape> getBeachballShared(double *m);

    // Cache size and limit: above the limit the cache is emptied before a
    // new entry goes in.
    static int beachballCacheCount();
    static const int BEACHBALL_CACHE_LIMIT = 100000;
};

#endif

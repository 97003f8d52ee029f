#include "ZQShape.h"

#include "thread_slot.h"

#include <stdio.h>

#include <charconv>

#include <QHash>
#include <QString>
#include <QTransform>
#include <cmath>

#include "basekit.h"
#include "zelkutil.h"

ZqShape zpq_static_point;
ZqShape zpq_static_cross;
ZqShape zpq_static_x;
ZqShape zpq_static_circle;
ZqShape zpq_static_square;
ZqShape zpq_static_triangle;
ZqShape zpq_static_diamond;
ZqShape zpq_static_star;

namespace {

bool statics_made = false;

// Beach balls by key; a null entry marks a tensor that gives none.
QHash<QByteArray, std::shared_ptr<ZqShape>> &zpq_shape_beachball_map()
{
    static QHash<QByteArray, std::shared_ptr<ZqShape>> map;
    return map;
}

// The fixed shapes' paths live as long as the process; this list, which
// is never destroyed, keeps them reachable after the shape records' lists
// went at exit.
QList<QPainterPath *> *static_paths = nullptr;

void fill(ZqShape *shape, const QPainterPath &p)
{
    if (static_paths == nullptr) static_paths = new QList<QPainterPath *>();
    shape->paths.append(new QPainterPath(p));
    shape->path = new QPainterPath(p);
    shape->bounds = p.boundingRect();
    static_paths->append(shape->paths.last());
    static_paths->append(shape->path);
}

QTransform turn45()
{
    const double c = std::cos(M_PI / 4), s = std::sin(M_PI / 4);
    // (x, y) -> (x cos - y sin, x sin + y cos)
    return QTransform(c, s, -s, c, 0, 0);
}

void zpq_shape_make_statics()
{
    if (statics_made) return;
    statics_made = true;

    QPainterPath circle;
    circle.addEllipse(QRectF(-1, -1, 2, 2));
    fill(&zpq_static_circle, circle);

    QPainterPath square;
    square.addRect(QRectF(-1, -1, 2, 2));
    fill(&zpq_static_square, square);

    QPainterPath triangle;
    triangle.moveTo(0, -1);
    triangle.lineTo(0.866025403, 0.5);
    triangle.lineTo(-0.866025403, 0.5);
    triangle.closeSubpath();
    fill(&zpq_static_triangle, QTransform::fromScale(1.2, 1.2).map(triangle));

    QPainterPath diamond = (QTransform::fromScale(0.8, 0.8) * turn45()).map(square);
    fill(&zpq_static_diamond, diamond);

    static const double star_pts[10][2] = {{0, -1},           {0.22451, -0.30902}, {0.95106, -0.30902},
                                           {0.36327, 0.11803}, {0.58779, 0.80902},  {0, 0.38197},
                                           {-0.58779, 0.80902}, {-0.36327, 0.11803}, {-0.95106, -0.30902},
                                           {-0.22451, -0.30902}};
    QPainterPath star;
    star.moveTo(star_pts[0][0], star_pts[0][1]);
    for (int i = 1; i < 10; i++) star.lineTo(star_pts[i][0], star_pts[i][1]);
    star.closeSubpath();
    fill(&zpq_static_star, QTransform::fromScale(1.5, 1.5).map(star));

    fill(&zpq_static_point, QTransform::fromScale(0.05, 0.05).map(diamond));

    QPainterPath cross;
    cross.moveTo(0, -1);
    cross.lineTo(0, 1);
    cross.moveTo(-1, 0);
    cross.lineTo(1, 0);
    fill(&zpq_static_cross, cross);
    fill(&zpq_static_x, turn45().map(cross));
}

// A cached beach ball owns its fill path and its outline copy; the circle
// path it draws first belongs to the static circle.
void release_beachball(ZqShape *shape)
{
    if (shape->paths.size() > 1) delete shape->paths.at(1);
    delete shape->path;
    delete shape;
}

// Whether the tensor has nodal lines at all: finite components and a
// deviatoric part that is not lost in rounding.
bool drawable(const ZUMoment *m, const double *c)
{
    double size = 0.0;
    for (int i = 0; i < 6; i++) {
        if (!std::isfinite(c[i])) return false;
        size = std::max(size, std::fabs(c[i]));
    }
    if (size == 0.0) return false;
    // Judged on the deviatoric tensor itself: the full tensor's eigenvalues
    // of a nearly isotropic tensor lose its deviatoric part in rounding,
    // while the ball is drawn from that part's own eigen system.
    double dev = 0.0;
    for (double d : {m->dev1, m->dev2, m->dev3, m->m4, m->m5, m->m6}) dev = std::max(dev, std::fabs(d));
    if (!(dev > 1e-9 * size)) return false;
    for (const auto &v : m->eigenvectors)
        if (!(std::fabs(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - 1.0) < 1e-6)) return false;
    return true;
}

// The nodal branches and the fill; the ball draws only the fill (the
// double-couple planes are not asked for).
struct ScratchPoints {
    ZUMomentPoints lists[4];
    ScratchPoints()
    {
        for (auto &l : lists) zumoment_points_init(&l);
    }
    ~ScratchPoints()
    {
        for (auto &l : lists) zumoment_points_clear(&l);
    }
};

std::shared_ptr<ZqShape> make_beachball(double *m)
{
    char handle[16];
    // A tensor without a ball is the glyph's to report (it names the
    // tensor); the refusal is dropped, and only it: what was queued before
    // stays for whoever queued it.
    long mark = log_queue_mark();
    ZUMoment *moment = zumoment_create(nullptr, handle, m[0], m[1], m[2], m[3], m[4], m[5]);
    if (moment == nullptr) {
        log_flush_to_queue_mark(mark);
        return nullptr;
    }
    std::shared_ptr<ZqShape> result;
    // The point lists are working storage only (the path takes copies):
    // kept from ball to ball, they have room enough after the first few, so
    // that making a ball allocates nothing but its path.
    // A slot, not a thread_local object: noting the latter's destructor at
    // the thread's first use allocates, and a failure there ends the process.
    static basekit::ThreadSlot<ScratchPoints> scratch_slot;
    ZUMomentPoints *lists = scratch_slot.take().lists;
    for (int i = 0; i < 4; i++) zumoment_points_reset(&lists[i]);
    if (drawable(moment, m) &&
        zumoment_compute_bb_points(handle, &lists[0], &lists[1], &lists[2], &lists[3], nullptr, nullptr, 1) == 0) {
        ZqShape *shape = new ZqShape();
        QPainterPath *fillpath = new QPainterPath();
        // The path holds its elements in one block sized up front: grown
        // point by point it would move (and waste) its storage repeatedly,
        // for every one of the thousands of balls a map may carry.
        int elements = 0;
        for (int k = 2; k <= 3; k++) {
            const ZUMomentPoints &l = lists[k];
            if (l.count < 1) continue;
            if (l.complement) elements += zpq_static_circle.paths.at(0)->elementCount() + 1;
            elements += l.count;
        }
        fillpath->reserve(elements);
        for (int k = 2; k <= 3; k++) {
            const ZUMomentPoints &l = lists[k];
            if (l.count < 1) continue;
            if (l.complement) fillpath->addEllipse(QRectF(-1, -1, 2, 2));
            // The moment functions count y upwards, the painter downwards.
            fillpath->moveTo(l.x[0], -l.y[0]);
            for (int j = 1; j < l.count; j++) fillpath->lineTo(l.x[j], -l.y[j]);
        }
        shape->paths.append(zpq_static_circle.paths.at(0));
        shape->paths.append(fillpath);
        shape->path = new QPainterPath(*zpq_static_circle.paths.at(0));
        shape->bounds = zpq_static_circle.bounds;
        result = std::shared_ptr<ZqShape>(shape, release_beachball);
    }
    zumoment_free_zumoment(moment);  // also forgets the handle
    return result;
}

}  // namespace

ZQShape::ZQShape()
{
    zpq_shape_make_statics();
}

#define STATIC_GETTER(fn, rec)  \
    ZqShape *ZQShape::fn()      \
    {                           \
        zpq_shape_make_statics(); \
        return &rec;            \
    }
STATIC_GETTER(getPoint, zpq_static_point)
STATIC_GETTER(getCross, zpq_static_cross)
STATIC_GETTER(getX, zpq_static_x)
STATIC_GETTER(getCircle, zpq_static_circle)
STATIC_GETTER(getSquare, zpq_static_square)
STATIC_GETTER(getTriangle, zpq_static_triangle)
STATIC_GETTER(getDiamond, zpq_static_diamond)
STATIC_GETTER(getStar, zpq_static_star)
#undef STATIC_GETTER

std::shared_ptr<ZqShape> ZQShape::getBeachballShared(double *m)
{
    zpq_shape_make_statics();
    if (m == nullptr) return nullptr;
    // Tensors that print alike share a shape: the key is the six values as
    // "%g %g %g %g %g %g" prints them (six significant digits). A map of
    // thousands of beach balls makes a key for every glyph, so they are
    // written with std::to_chars in the general format at six digits,
    // which is defined to give printf's %g text, at a fraction of its cost.
    char text[6 * 32];
    char *at = text;
    char *const end = text + sizeof text;
    for (int i = 0; i < 6; i++) {
        if (i > 0) *at++ = ' ';
        std::to_chars_result r = std::to_chars(at, end, m[i], std::chars_format::general, 6);
        at = r.ptr;
    }
    QByteArray key(text, (int)(at - text));
    auto &map = zpq_shape_beachball_map();
    auto it = map.constFind(key);
    if (it != map.constEnd()) return it.value();
    // Emptying drops the cache's share; holders keep theirs.
    if (map.size() > BEACHBALL_CACHE_LIMIT) map.clear();
    std::shared_ptr<ZqShape> shape = make_beachball(m);
    map.insert(key, shape);
    return shape;
}

ZqShape *ZQShape::getBeachball(double *m)
{
    return getBeachballShared(m).get();
}

int ZQShape::beachballCacheCount()
{
    return zpq_shape_beachball_map().size();
}

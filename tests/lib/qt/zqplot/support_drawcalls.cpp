/*
 * Records each call a painter makes on a DrawCallDevice as one DrawCall. The engine keeps the
 * current pen, brush, opacity and transform as updateState reports them. Each drawing override
 * snapshots that state and the painter's clip through start, maps its points through the transform
 * into device pixels, and appends the record to calls. The integer overloads convert their input
 * and forward to the floating-point ones, so each call is recorded once.
 */
#include "support_drawcalls.h"

#include <QPainter>

namespace zqtest {

DrawCallEngine::DrawCallEngine() : QPaintEngine(QPaintEngine::AllFeatures)
{
}

// Nothing is prepared or cleared, so calls keep growing across painters that use the same device.
bool DrawCallEngine::begin(QPaintDevice *)
{
    return true;
}

bool DrawCallEngine::end()
{
    return true;
}

// Only flagged parts are copied, so an unflagged pen or transform keeps the value of an earlier
// update. The clip is not tracked here; start reads it from the painter.
void DrawCallEngine::updateState(const QPaintEngineState &state)
{
    QPaintEngine::DirtyFlags dirty = state.state();
    if (dirty & DirtyPen) pen = state.pen();
    if (dirty & DirtyBrush) brush = state.brush();
    if (dirty & DirtyOpacity) opacity = state.opacity();
    if (dirty & DirtyTransform) transform = state.transform();
}

DrawCall DrawCallEngine::start(DrawCall::Kind kind)
{
    DrawCall call;
    call.kind = kind;
    call.pen = pen;
    call.brush = brush;
    call.opacity = opacity;
    QPainter *p = painter();
    call.clipped = p != nullptr && p->hasClipping();
    // clipBoundingRect is in the painter's logical coordinates; mapping it through the painter's
    // transform gives device pixels to match the recorded points.
    if (call.clipped) call.clip = p->transform().mapRect(p->clipBoundingRect());
    return call;
}

void DrawCallEngine::drawPolygon(const QPointF *points, int count, PolygonDrawMode mode)
{
    DrawCall call = start(mode == PolylineMode ? DrawCall::POLYLINE : DrawCall::POLYGON);
    // Only WindingMode records a winding fill; odd-even, convex and polyline modes all record
    // OddEvenFill.
    call.fill_rule = mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill;
    for (int i = 0; i < count; i++) call.points.push_back(transform.map(points[i]));
    calls.push_back(call);
}

void DrawCallEngine::drawPolygon(const QPoint *points, int count, PolygonDrawMode mode)
{
    // Converted once, so the record carries the same kind, fill rule and mapped points as a
    // floating-point call.
    std::vector<QPointF> f(points, points + count);
    drawPolygon(f.data(), count, mode);
}

void DrawCallEngine::drawLines(const QLineF *lines, int count)
{
    DrawCall call = start(DrawCall::LINES);
    for (int i = 0; i < count; i++) {
        call.points.push_back(transform.map(lines[i].p1()));
        call.points.push_back(transform.map(lines[i].p2()));
    }
    calls.push_back(call);
}

void DrawCallEngine::drawLines(const QLine *lines, int count)
{
    std::vector<QLineF> f(lines, lines + count);
    drawLines(f.data(), count);
}

void DrawCallEngine::drawPath(const QPainterPath &path)
{
    DrawCall call = start(DrawCall::PATH);
    call.path = transform.map(path);
    // Points are every element of the mapped path, so curve control points appear among them
    // alongside on-curve points.
    for (int i = 0; i < call.path.elementCount(); i++) {
        QPainterPath::Element e = call.path.elementAt(i);
        call.points.push_back(QPointF(e.x, e.y));
    }
    calls.push_back(call);
}

// Pixmaps and text keep their state and clip but no points, so linePoints never sees them.
void DrawCallEngine::drawPixmap(const QRectF &, const QPixmap &, const QRectF &)
{
    calls.push_back(start(DrawCall::OTHER));
}

void DrawCallEngine::drawTextItem(const QPointF &, const QTextItem &)
{
    calls.push_back(start(DrawCall::OTHER));
}

DrawCallDevice::DrawCallDevice(int width, int height)
    : width_(width), height_(height), engine_(new DrawCallEngine())
{
}

DrawCallDevice::~DrawCallDevice()
{
    delete engine_;
}

QPaintEngine *DrawCallDevice::paintEngine() const
{
    return engine_;
}

int DrawCallDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
        case PdmWidth: return width_;
        case PdmHeight: return height_;
        case PdmWidthMM: return width_ / 4;
        case PdmHeightMM: return height_ / 4;
        case PdmNumColors: return 1 << 24;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        // The pixel ratio is 1, so the scaled ratio is the scale factor itself.
        case PdmDevicePixelRatioScaled: return (int)QPaintDevice::devicePixelRatioFScale();
        default: return 0;
    }
}

// Polygons are left out, and points keep the order of the calls and of their points.
std::vector<QPointF> linePoints(const std::vector<DrawCall> &calls)
{
    std::vector<QPointF> all;
    for (const DrawCall &c : calls)
        if (c.kind == DrawCall::POLYLINE || c.kind == DrawCall::LINES || c.kind == DrawCall::PATH)
            all.insert(all.end(), c.points.begin(), c.points.end());
    return all;
}

}  // namespace zqtest

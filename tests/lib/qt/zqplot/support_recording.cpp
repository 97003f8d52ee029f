/*
 * Records a painter's output instead of rasterising it. RecordingDevice owns one RecordingEngine
 * and hands it to QPainter through paintEngine(). The engine keeps the pen, font and transform
 * from the latest state update and appends each text, line and polygon to its public vectors,
 * already mapped through that transform. QPainter passes state changes through updateState before
 * the draw call they affect, so every record carries the state in force when it was drawn. The
 * device reports 96 dpi, so fonts and pens get their screen sizes.
 */
#include "support_recording.h"

#include <QPainterPath>
#include <QPolygonF>
#include <QTextItem>

namespace zqtest {

// AllFeatures claims every capability, so QPainter passes transforms, paths and pens to this
// engine as they are rather than breaking them into simpler calls first.
RecordingEngine::RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures)
{
}

bool RecordingEngine::begin(QPaintDevice *)
{
    return true;
}

bool RecordingEngine::end()
{
    return true;
}

void RecordingEngine::updateState(const QPaintEngineState &state)
{
    // Only the flagged parts are taken, and the others keep their earlier values, so the state
    // builds up over successive updates.
    if (state.state() & DirtyPen) pen = state.pen();
    if (state.state() & DirtyFont) font = state.font();
    if (state.state() & DirtyTransform) transform = state.transform();
}

void RecordingEngine::drawTextItem(const QPointF &position, const QTextItem &item)
{
    texts.push_back({item.text(), transform.map(position), item.font(), pen, transform});
}

void RecordingEngine::drawLines(const QLineF *l, int count)
{
    // Each line is stored in device pixels together with the pen current at the call.
    for (int i = 0; i < count; i++) lines.push_back({transform.map(l[i]), pen});
}

void RecordingEngine::drawLines(const QLine *l, int count)
{
    for (int i = 0; i < count; i++) lines.push_back({transform.map(QLineF(l[i])), pen});
}

void RecordingEngine::drawPolygon(const QPointF *points, int count, PolygonDrawMode mode)
{
    if (mode == PolylineMode) {
        // An open outline: count points give count - 1 segments, so 3 points give 2 lines. No
        // polygon is recorded, and 0 or 1 point records nothing.
        for (int i = 1; i < count; i++) lines.push_back({transform.map(QLineF(points[i - 1], points[i])), pen});
        return;
    }
    // Every other mode is a filled shape, recorded as its mapped points and not as lines.
    std::vector<QPointF> polygon;
    for (int i = 0; i < count; i++) polygon.push_back(transform.map(points[i]));
    polygons.push_back(polygon);
}

void RecordingEngine::drawPolygon(const QPoint *points, int count, PolygonDrawMode mode)
{
    // Integer points are widened to QPointF and passed on, so both overloads record alike.
    std::vector<QPointF> f(points, points + count);
    drawPolygon(f.data(), count, mode);
}

void RecordingEngine::drawPath(const QPainterPath &path)
{
    // A path is a filled shape, or an outline made of lines; both are
    // recorded as their polygons, and outlines also as lines.
    for (const QPolygonF &polygon : path.toSubpathPolygons()) {
        std::vector<QPointF> points;
        for (const QPointF &p : polygon) points.push_back(transform.map(p));
        // The points are already mapped, so the segments are stored without a second transform.
        for (size_t i = 1; i < points.size(); i++) lines.push_back({QLineF(points[i - 1], points[i]), pen});
        polygons.push_back(points);
    }
}

void RecordingEngine::drawRects(const QRectF *rects, int count)
{
    for (int i = 0; i < count; i++) {
        // A QPolygonF built from a rectangle is closed, so the first corner repeats as a fifth
        // point. Under a rotation the recorded shape stays a rotated quadrilateral, and no lines
        // are recorded for it.
        QPolygonF polygon = transform.map(QPolygonF(rects[i]));
        polygons.push_back(std::vector<QPointF>(polygon.begin(), polygon.end()));
    }
}

// The device owns its engine and deletes it in the destructor, so a RecordingEngine pointer from
// engine() dies with the device.
RecordingDevice::RecordingDevice(int width, int height)
    : width_(width), height_(height), engine_(new RecordingEngine)
{
}

RecordingDevice::~RecordingDevice()
{
    delete engine_;
}

QPaintEngine *RecordingDevice::paintEngine() const
{
    return engine_;
}

int RecordingDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return width_;
    case PdmHeight: return height_;
    // Millimetres from pixels at 96 dpi, where 25.4 mm make an inch: 400 px gives 400 * 254 / 960
    // = 105 after integer division.
    case PdmWidthMM: return width_ * 254 / 960;
    case PdmHeightMM: return height_ * 254 / 960;
    case PdmNumColors: return 0x7fffffff;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return 1;
    // The scaled ratio is the ratio times Qt's fixed scale factor, here 1 times it.
    case PdmDevicePixelRatioScaled: return 1 * QPaintDevice::devicePixelRatioFScale();
    default: return 0;
    }
}

}  // namespace zqtest

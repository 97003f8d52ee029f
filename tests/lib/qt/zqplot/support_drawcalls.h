// A paint device that keeps every drawing call a painter makes on it, one
// record per call, with the state the call was made in: the kind of call
// (a polyline, a polygon with its fill rule, lines, a path), its points in
// device pixels, the pen, the brush, the opacity and the clip. Tests read
// how a line was cut and in how many calls it was drawn.
#ifndef ZQPLOT_TESTS_SUPPORT_DRAWCALLS_H
#define ZQPLOT_TESTS_SUPPORT_DRAWCALLS_H

#include <QBrush>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRegion>
#include <QTransform>
#include <vector>

namespace zqtest {

struct DrawCall {
    enum Kind { POLYLINE, POLYGON, LINES, PATH, OTHER };
    Kind kind = OTHER;
    Qt::FillRule fill_rule = Qt::OddEvenFill;  // polygons
    std::vector<QPointF> points;  // device pixels; lines as pairs
    QPainterPath path;            // paths, in device pixels
    QPen pen;
    QBrush brush;
    double opacity = 1.0;
    bool clipped = false;
    QRectF clip;  // bounding rectangle of the clip, device pixels
};

class DrawCallEngine : public QPaintEngine {
  public:
    DrawCallEngine();
    bool begin(QPaintDevice *device) override;
    bool end() override;
    void updateState(const QPaintEngineState &state) override;
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override;
    void drawPolygon(const QPoint *points, int count, PolygonDrawMode mode) override;
    void drawLines(const QLineF *lines, int count) override;
    void drawLines(const QLine *lines, int count) override;
    void drawPath(const QPainterPath &path) override;
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override;
    void drawTextItem(const QPointF &, const QTextItem &) override;
    Type type() const override { return User; }

    std::vector<DrawCall> calls;

  private:
    DrawCall start(DrawCall::Kind kind);
    QPen pen;
    QBrush brush;
    double opacity = 1.0;
    QTransform transform;
};

class DrawCallDevice : public QPaintDevice {
  public:
    DrawCallDevice(int width, int height);
    ~DrawCallDevice() override;
    QPaintEngine *paintEngine() const override;
    std::vector<DrawCall> &calls() { return engine_->calls; }

  protected:
    int metric(PaintDeviceMetric metric) const override;

  private:
    int width_, height_;
    DrawCallEngine *engine_;
};

// Every point the calls drew a line through (polylines, lines, paths).
std::vector<QPointF> linePoints(const std::vector<DrawCall> &calls);

}  // namespace zqtest

#endif

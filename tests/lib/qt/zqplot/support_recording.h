// A paint device that records what a painter draws on it: the texts with
// their baseline positions, fonts and pens, and the lines with their pens,
// all in device pixels. Tests read what an item drew from it, without
// reading pixels.
#ifndef ZQPLOT_TESTS_SUPPORT_RECORDING_H
#define ZQPLOT_TESTS_SUPPORT_RECORDING_H

#include <QFont>
#include <QLineF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPen>
#include <QPointF>
#include <QString>
#include <QTransform>
#include <vector>

namespace zqtest {

class RecordingEngine : public QPaintEngine {
  public:
    struct Text {
        QString text;
        QPointF position;  // start of the baseline, device pixels
        QFont font;
        QPen pen;
        QTransform transform;  // the painter's transform when drawn
    };
    struct Line {
        QLineF line;  // device pixels
        QPen pen;
    };

    RecordingEngine();
    bool begin(QPaintDevice *device) override;
    bool end() override;
    void updateState(const QPaintEngineState &state) override;
    void drawTextItem(const QPointF &position, const QTextItem &item) override;
    void drawLines(const QLineF *lines, int count) override;
    void drawLines(const QLine *lines, int count) override;
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override;
    void drawPolygon(const QPoint *points, int count, PolygonDrawMode mode) override;
    void drawPath(const QPainterPath &path) override;
    void drawRects(const QRectF *rects, int count) override;
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
    Type type() const override { return User; }

    std::vector<Text> texts;
    std::vector<Line> lines;
    std::vector<std::vector<QPointF>> polygons;  // filled shapes, paths included
    QPen pen;
    QFont font;
    QTransform transform;
};

class RecordingDevice : public QPaintDevice {
  public:
    RecordingDevice(int width, int height);
    ~RecordingDevice() override;
    QPaintEngine *paintEngine() const override;
    RecordingEngine *engine() { return engine_; }

  protected:
    int metric(PaintDeviceMetric metric) const override;

  private:
    int width_, height_;
    RecordingEngine *engine_;
};

}  // namespace zqtest

#endif

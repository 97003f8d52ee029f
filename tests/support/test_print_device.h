// A printer's device for tests of a print's printer way: its engine takes
// the page as it is told. Its drawing of an image may find memory short,
// said by a warning alone or by ENOMEM left behind (as Qt's engines do),
// it may refuse to begin, and its end may say the page was not made.
// Header only, on Qt's GUI module alone.
#ifndef QV_TESTS_SUPPORT_TEST_PRINT_DEVICE_H
#define QV_TESTS_SUPPORT_TEST_PRINT_DEVICE_H

#include <errno.h>
#include <limits.h>

#include <QPaintDevice>
#include <QPaintEngine>
#include <QtGlobal>

class TestPrintEngine : public QPaintEngine
{
  public:
    TestPrintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return begins; }
    bool end() override { return ends; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override
    {
        drawn++;
        if (warns) qWarning("QPdfEngine: out of memory for an image; it is left out");
        if (enomem) errno = ENOMEM;
    }
    Type type() const override { return QPaintEngine::User; }
    bool begins = true, ends = true, warns = false, enomem = false;
    int drawn = 0;
};

class TestPrinter : public QPaintDevice
{
  public:
    QPaintEngine *paintEngine() const override { return &engine; }
    mutable TestPrintEngine engine;

  protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return 800;
        case PdmHeight: return 600;
        case PdmWidthMM: return 282;
        case PdmHeightMM: return 212;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 72;
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return (int)devicePixelRatioFScale();
        default: return QPaintDevice::metric(metric);
        }
    }
};

#endif

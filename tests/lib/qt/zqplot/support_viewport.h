// Helpers of the viewport tests: an application for tests that run in the
// test process, a plot item that counts its turns, and image checks.
#ifndef ZQPLOT_TESTS_SUPPORT_VIEWPORT_H
#define ZQPLOT_TESTS_SUPPORT_VIEWPORT_H

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "ZQConfigure.h"
#include "ZQViewport.h"
#include "ZQViewportItem.h"

namespace zqtest {

// Makes the QApplication of the test process when there is none yet.
void ensureApplication();

// A plot item that fills a rectangle in its colour and counts how often it
// was asked to draw. Every drawing is also logged by name in drawLog(), so
// that tests can check the paint order. One setting, "count_width" (int).
class CountingItem final : public ZQViewportItem, public ZQConfigure {
  public:
    explicit CountingItem(ZQViewport *viewport, const QString &name = QString(), QColor color = QColor(),
                          QRect rect = QRect(), int register_item = 1);
    ~CountingItem();

    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;
    int processEvent(int kind, QEvent *event) override;

    static std::vector<std::string> &drawLog();
    static int destroyed;  // destructor calls, all instances

    QColor color;
    QRect rect;
    int draws = 0;
    int visibility_calls = 0;
    struct Settings {
        int count_width = 0;
    } par;
};

// The viewport's display list as names (item names, or type names when
// empty).
std::vector<std::string> listNames(ZQViewport *viewport);

// An offscreen viewport of 400 x 300 pixels, plot box 300 x 250 at (50, 25)
// showing 0..100 in x and y: world (x, y) is pixel percentPixel(x, y), that
// is (50 + 3x, 275 - 2.5y).
std::unique_ptr<ZQViewport> percentViewport();
QPoint percentPixel(double x, double y);

// A viewport's paint pass into an image of its size, as Qt does for grab().
QImage render(ZQViewport *viewport);

// Colours compared by their red, green and blue within a tolerance.
bool near(QRgb a, QRgb b, int tolerance = 2);

// How far a picture lies from a reference of the same size: the largest
// and the summed difference of red, green and blue over all pixels, and
// the reference's pixels that differ from its top left one (its ink).
struct PictureDifference {
    int worst = 0;
    long total = 0;
    int inked = 0;
};
PictureDifference pictureDifference(const QImage &picture, const QImage &reference);

// Pixels where picture and reference differ by more than limit in a
// channel once each is averaged over 3 x 3 pixels: a copy moved by half a
// pixel changes such an average by less than a fifth of its contrast, a
// copy left out, drawn twice, in the wrong order or cut short changes it
// by its whole contrast.
long blurredDifferences(const QImage &picture, const QImage &reference, int limit);

// The print text of a viewport setting (its custom print procedure).
std::string printSetting(ZQViewport *viewport, const char *key);

// The error register's text, cleared afterwards.
std::string takeErrors();

}  // namespace zqtest

#endif

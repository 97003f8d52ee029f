/*
 * Supports the viewport tests. It makes an in-process Qt application, a viewport whose world
 * coordinates are percentages, and a plot item that counts and logs its draws. It also provides
 * pixel comparisons of rendered images and text readers for settings and the error register. The
 * comparisons walk the reference's size with QImage::pixel, so the picture must be at least as
 * large. CountingItem's destructor counter and draw log are static and shared by every instance,
 * so tests reset or read them around the code they check.
 */
#include "support_viewport.h"

#include <locale.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include "zuerror.h"

namespace zqtest {

void ensureApplication()
{
    // Only one application is made per process. Any existing core application, of whatever kind,
    // is left in place.
    if (QCoreApplication::instance() != nullptr) return;
    // Offscreen is chosen only when nothing is set, so a platform picked from outside still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so they are statics that
    // outlive this call.
    static int argc = 1;
    static char name[] = "zqplot_tests";
    static char *argv[] = {name, nullptr};
    // The application is never deleted and lives until the process ends.
    new QApplication(argc, argv);
    // As the programs do once their application is made (see
    // ZQ_GraphicsServer_create): numbers in texts stay the C locale's
    // whatever locale the tests run under.
    setlocale(LC_NUMERIC, "C");
}

std::unique_ptr<ZQViewport> percentViewport()
{
    ensureApplication();
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    vp->resize(400, 300);
    // Margins of 50 left and right and 25 top and bottom leave a 300 x 250 plot box in the 400 x
    // 300 widget.
    vp->configure("mleft", "50", "mright", "50", "mbottom", "25", "mtop", "25", NULL);
    vp->configure("xleft", "0", "xright", "100", "ybottom", "0", "ytop", "100", NULL);
    // The scales are computed only after both configure calls, so the mapping percentPixel assumes
    // is in place.
    vp->setScales();
    return vp;
}

QPoint percentPixel(double x, double y)
{
    // There are 3 pixels per x unit, and 2.5 per y unit counted upward from the bottom edge at
    // 275. For (50, 40) this gives (50 + 150, 275 - 100) = (200, 175); the casts truncate toward
    // zero.
    return QPoint((int)(50 + 3 * x), (int)(275 - 2.5 * y));
}

// The "end" row closes the table. count_width is found at its offset inside Settings, with par's
// address given as the base in the constructor.
static ZU_ConfigureSpec counting_specs[] = {
    {"int", "count_width", "0", offsetof(CountingItem::Settings, count_width), 0, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

int CountingItem::destroyed = 0;

CountingItem::CountingItem(ZQViewport *viewport, const QString &name, QColor color, QRect rect, int register_item)
    : ZQViewportItem(viewport, nullptr, "CountingItem", register_item), color(color), rect(rect)
{
    setItemName(name);
    // par is the base address, so the spec's offset writes into this item's own Settings.
    setConfigureSpecs(counting_specs, (char *)&par, "CountingItem", this, 1);
}

CountingItem::~CountingItem()
{
    destroyed++;
}

int CountingItem::drawViewportItem(QPainter *painter)
{
    draws++;
    // The log is shared by all instances and never cleared here, so entries keep the order of the
    // draws across items.
    drawLog().push_back(item_name.toStdString());
    // Only a valid colour and a valid rectangle draw. A default item still counts and logs its
    // turn but leaves no pixels.
    if (color.isValid() && rect.isValid()) painter->fillRect(rect, color);
    return 1;
}

void CountingItem::setVisibility()
{
    visibility_calls++;
}

int CountingItem::processEvent(int kind, QEvent *event)
{
    return 1;
}

std::vector<std::string> &CountingItem::drawLog()
{
    // A function-local static, made at first use, so it can be reached before any item exists.
    static std::vector<std::string> log;
    return log;
}

std::vector<std::string> listNames(ZQViewport *viewport)
{
    std::vector<std::string> names;
    for (ZQViewportItem *item : viewport->par.display_list)
        names.push_back((item->item_name.isEmpty() ? item->type_name : item->item_name).toStdString());
    return names;
}

QImage render(ZQViewport *viewport)
{
    // A widget without a window gets a resize event at every grab; a
    // created one only when its size changed, as on the screen.
    if (!viewport->testAttribute(Qt::WA_WState_Created)) viewport->winId();
    // Converted to ARGB32 so that pixel() and the comparisons below all see one format.
    return viewport->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return abs(qRed(a) - qRed(b)) <= tolerance && abs(qGreen(a) - qGreen(b)) <= tolerance &&
           abs(qBlue(a) - qBlue(b)) <= tolerance;
}

PictureDifference pictureDifference(const QImage &picture, const QImage &reference)
{
    PictureDifference d;
    // The reference's top left pixel counts as background, and any reference pixel unequal to it
    // counts as ink.
    QRgb background = reference.pixel(0, 0);
    for (int y = 0; y < reference.height(); y++)
        for (int x = 0; x < reference.width(); x++) {
            QRgb a = picture.pixel(x, y), b = reference.pixel(x, y);
            // A pixel's difference is its largest channel difference: deltas of 10, 3 and 5 give
            // 10. worst keeps the maximum over pixels, and total keeps the sum.
            int diff = std::max({abs(qRed(a) - qRed(b)), abs(qGreen(a) - qGreen(b)), abs(qBlue(a) - qBlue(b))});
            d.worst = std::max(d.worst, diff);
            d.total += diff;
            d.inked += b != background;
        }
    return d;
}

long blurredDifferences(const QImage &picture, const QImage &reference, int limit)
{
    // Averages one channel over the 3 x 3 neighbourhood clipped to the image: 4 pixels at a
    // corner, 6 on an edge and 9 inside, with integer division.
    auto blurred = [](const QImage &image, int x, int y, int k) {
        int sum = 0, n = 0;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                if (x + dx < 0 || y + dy < 0 || x + dx >= image.width() || y + dy >= image.height()) continue;
                QRgb p = image.pixel(x + dx, y + dy);
                sum += k == 0 ? qRed(p) : k == 1 ? qGreen(p) : qBlue(p);
                n++;
            }
        return sum / n;
    };
    long count = 0;
    for (int y = 0; y < reference.height(); y++)
        for (int x = 0; x < reference.width(); x++)
            for (int k = 0; k < 3; k++)
                if (abs(blurred(picture, x, y, k) - blurred(reference, x, y, k)) > limit) {
                    count++;
                    // A pixel counts once, however many of its channels exceed the limit.
                    break;
                }
    return count;
}

std::string printSetting(ZQViewport *viewport, const char *key)
{
    // Walks the viewport's spec table up to its "end" row, and the first row with the key's name
    // is used.
    for (ZU_ConfigureSpec *row = ZQViewport::configSpecs; strcmp(row->type, "end"); row++) {
        if (strcmp(row->name, key) != 0) continue;
        if (row->customPtr == nullptr || row->customPtr->printProc == nullptr) return "<no print procedure>";
        // The procedure reads the setting from the viewport's par at the row's offset. Its text is
        // released with free, and a null result shows as "<null>".
        char *text = row->customPtr->printProc(row, row->customPtr->clientData, (char *)&viewport->par,
                                               row->offset, viewport);
        std::string s = text ? text : "<null>";
        free(text);
        return s;
    }
    return "<no such key>";
}

std::string takeErrors()
{
    char *text = zu_log_queue_text(0);
    std::string s = text ? text : "";
    free(text);
    // The register is cleared after reading, so the next call returns only newer errors.
    zu_clear_register(0);
    return s;
}

}  // namespace zqtest

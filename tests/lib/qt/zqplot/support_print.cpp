/*
 * Finds where a widget's picture lies on a printed PDF page and rasterises only that region with
 * pdftoppm. The resolution is chosen so that one widget pixel becomes zoom output pixels. The
 * result is then compared pixel by pixel with a screen grab, counting pixels that differ only at
 * anti-aliased edges apart from real mismatches.
 */
#include "support_print.h"

#include <QColor>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <algorithm>

#include <gtest/gtest.h>

#include "support_viewport.h"
#include "support_zqclient.h"

namespace zqtest {

namespace {

// A failure or a 60 s timeout only adds a test failure; the missing .ppm then loads as a null
// image, which the size check in compareWithGrab rejects.
void run_pdftoppm(const QStringList &args)
{
    QProcess process;
    process.start("pdftoppm", args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        ADD_FAILURE() << "pdftoppm " << s(args.join(" ")) << ": " << process.readAllStandardError().toStdString();
}

}  // namespace

// Vector drawing is centred on the printable area and scaled to fit; an
// image sits at its top left, scaled to whole page pixels.
QImage pageRegion(ZQ_GraphicsServer *server, const QString &pdf, QSize widget, bool vector, int zoom)
{
    int dpi = 0;
    QRect page, paper;
    onQtThread([&] {
        dpi = server->printer->resolution();
        page = server->printer->pageLayout().paintRectPixels(dpi);
        paper = server->printer->pageLayout().fullRectPixels(dpi);
    });
    const int w = widget.width(), h = widget.height();
    double sx, sy, x0, y0;
    if (vector) {
        // Uniform scale to fit the printable area. For example, a page of 4800x3200 and a widget
        // of 480x260 give min(10, 12.3) = 10. With page.x 200 and paper.x 0, x0 is (200+2400)/10 -
        // 240 = 20 widget pixels.
        sx = sy = std::min((double)page.width() / w, (double)page.height() / h);
        x0 = (page.x() + paper.x() + page.width() / 2) / sx - w / 2;
        y0 = (page.y() + paper.y() + page.height() / 2) / sy - h / 2;
    } else {
        // The height is fitted first, then the width if that is too wide. With the numbers above,
        // 3200*480/260 = 5907 > 4800, so the size is 4800x2600 and sx = sy = 10. Integer division
        // keeps it in whole page pixels.
        QSize size(page.height() * w / h, page.height());
        if (size.width() > page.width()) size = QSize(page.width(), page.width() * h / w);
        sx = (double)size.width() / w;
        sy = (double)size.height() / h;
        x0 = page.x() / sx;
        y0 = page.y() / sy;
    }
    QString prefix = pdf + QString(".region%1").arg(zoom);
    // At dpi 1200 and sx 10, -rx is 120 per zoom step, giving one output pixel per widget pixel at
    // zoom 1. The crop origin and size are in those output pixels, and 'g',17 keeps the full
    // precision of the scale.
    run_pdftoppm({"-rx", QString::number(zoom * dpi / sx, 'g', 17), "-ry",
                         QString::number(zoom * dpi / sy, 'g', 17), "-x", QString::number(qRound(zoom * x0)), "-y",
                         QString::number(qRound(zoom * y0)), "-W", QString::number(zoom * w), "-H",
                         QString::number(zoom * h), "-singlefile", "-aa", "yes", "-aaVector", "yes", pdf, prefix});
    // With -singlefile, pdftoppm writes exactly prefix plus .ppm, with no page number.
    return QImage(prefix + ".ppm").convertToFormat(QImage::Format_RGB32);
}

Match compareWithGrab(const QImage &grab, const QImage &printed)
{
    const int tolerance = 16;
    Match m;
    // Returns early with only first_bad set when sizes differ.
    if (grab.size() != printed.size()) {
        m.first_bad = QString("sizes %1x%2 and %3x%4")
                          .arg(grab.width())
                          .arg(grab.height())
                          .arg(printed.width())
                          .arg(printed.height());
        return m;
    }
    long edge = 0, bad = 0;
    for (int y = 0; y < grab.height(); y++)
        for (int x = 0; x < grab.width(); x++) {
            QRgb a = grab.pixel(x, y), b = printed.pixel(x, y);
            if (near(a, b, tolerance)) continue;
            // A pixel outside the tolerance still counts as an edge when each of its channels lies
            // within 16 of the range spanned by the grab's 3x3 neighbourhood, clamped at the
            // borders. This absorbs lines and glyphs falling between page pixels.
            bool inside = true;
            for (int c = 0; c < 3 && inside; c++) {
                auto channel = [c](QRgb p) { return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p); };
                int lo = 255, hi = 0;
                for (int ny = std::max(0, y - 1); ny <= std::min(grab.height() - 1, y + 1); ny++)
                    for (int nx = std::max(0, x - 1); nx <= std::min(grab.width() - 1, x + 1); nx++) {
                        lo = std::min(lo, channel(grab.pixel(nx, ny)));
                        hi = std::max(hi, channel(grab.pixel(nx, ny)));
                    }
                if (channel(b) < lo - tolerance || channel(b) > hi + tolerance) inside = false;
            }
            if (inside) {
                edge++;
            } else {
                // Only the first bad pixel is described, in row-major order.
                if (bad == 0)
                    m.first_bad = QString("(%1,%2) screen %3 page %4")
                                      .arg(x)
                                      .arg(y)
                                      .arg(QColor(a).name(), QColor(b).name());
                bad++;
            }
        }
    // The share is taken over all pixels, not over the mismatches.
    m.edge_share = (double)edge / ((double)grab.width() * grab.height());
    m.bad = bad;
    return m;
}

}  // namespace zqtest

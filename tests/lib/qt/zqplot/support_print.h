// Printed pages against the screen: the part of a PDF page where a widget
// was printed, rasterised with pdftoppm (poppler-utils), and compared with
// a grab of the widget.
#ifndef ZQTEST_SUPPORT_PRINT_H
#define ZQTEST_SUPPORT_PRINT_H

#include <QImage>
#include <QSize>
#include <QString>

#include "ZQGraphicsServer.h"

namespace zqtest {

// The part of the first page of pdf where a widget of the given size was
// printed on the server's printer, rasterised so that one widget pixel is
// zoom image pixels.
QImage pageRegion(ZQ_GraphicsServer *server, const QString &pdf, QSize widget, bool vector, int zoom = 1);

// How a printed region differs from the screen grab of the same widget: a
// pixel may differ by at most 16 in each channel, or, where the drawing
// lands between page pixels, lie within the range of the grab's pixels at
// most one pixel away (widened by 16); edge_share: the share of those;
// bad: the pixels that match neither, first_bad the first of them.
struct Match {
    double edge_share = 1.0;
    long bad = -1;
    QString first_bad;
};
Match compareWithGrab(const QImage &grab, const QImage &printed);

}  // namespace zqtest

#endif

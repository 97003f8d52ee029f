#ifndef ZQ_IMAGEROWS_H
#define ZQ_IMAGEROWS_H

#include <QImage>
#include <QRgb>
#include <string.h>
#include <utility>

// Images converted on the calling thread, a row at a time. Qt converts a
// large image in parts on threads of its pool and waits for each part:
// for ever where the process could not start the thread a part was given
// to (at its limit of threads). Its PDF writer converts so every image it
// does not take as it is (ZQ_page_takes_as_is).

// Whether Qt's PDF writer puts an image's pixels on the page as they are:
// 32-bit RGB, with an alpha not premultiplied or none, and bitmaps (which
// it draws in the pen's colour).
inline bool ZQ_page_takes_as_is(const QImage &image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32 || image.depth() == 1;
}

// Hands each row of the part of image (within it), as 32-bit ARGB pixels
// not premultiplied, to row(y, pixels), y counted from the part's top, in
// order; false where the row it is read through found no memory. 32-bit
// RGB pixels are read where they are; any other format is converted one
// row at a time (a single row Qt converts in one part, on this thread).
template <class Row>
bool ZQ_each_argb32_row(const QImage &image, const QRect &part, Row &&row)
{
    const QImage::Format format = image.format();
    const bool direct = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
    const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
    const int left = part.x(), width = part.width();
    QImage line;
    if (premultiplied) {
        line = QImage(width, 1, QImage::Format_ARGB32);
        if (line.isNull()) return false;
    }
    for (int y = 0; y < part.height(); y++) {
        const int at = part.y() + y;
        if (direct) {
            row(y, reinterpret_cast<const QRgb *>(image.constScanLine(at)) + left);
            continue;
        }
        if (premultiplied) {
            const QRgb *in = reinterpret_cast<const QRgb *>(image.constScanLine(at)) + left;
            QRgb *out = reinterpret_cast<QRgb *>(line.scanLine(0));
            for (int x = 0; x < width; x++) out[x] = qUnpremultiply(in[x]);
        } else {
            line = image.copy(left, at, width, 1).convertToFormat(QImage::Format_ARGB32);
            if (line.isNull()) return false;
        }
        row(y, reinterpret_cast<const QRgb *>(line.constScanLine(0)));
    }
    return true;
}

// The same for each row of the whole image.
template <class Row>
bool ZQ_each_argb32_row(const QImage &image, Row &&row)
{
    return ZQ_each_argb32_row(image, image.rect(), std::forward<Row>(row));
}

// A copy of the part of image (within it) as 32-bit ARGB pixels not
// premultiplied, or a null image where it found no memory.
inline QImage ZQ_argb32_copy(const QImage &image, const QRect &part)
{
    QImage copy(part.width(), part.height(), QImage::Format_ARGB32);
    if (copy.isNull()) return copy;
    copy.setDevicePixelRatio(image.devicePixelRatio());
    copy.setDotsPerMeterX(image.dotsPerMeterX());
    copy.setDotsPerMeterY(image.dotsPerMeterY());
    const size_t bytes = (size_t)part.width() * sizeof(QRgb);
    if (!ZQ_each_argb32_row(image, part, [&](int y, const QRgb *pixels) { memcpy(copy.scanLine(y), pixels, bytes); }))
        return QImage();
    return copy;
}

// A copy of the whole image so.
inline QImage ZQ_argb32_copy(const QImage &image)
{
    return ZQ_argb32_copy(image, image.rect());
}

#endif

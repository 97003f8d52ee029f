// The small built-in logo that a viewport may show in its lower right
// corner, with one setting: "opacity".
#ifndef ZQPLOT_ZQLOGO_H
#define ZQPLOT_ZQLOGO_H

#include <QImage>
#include <QPainter>

#include "ZQConfigure.h"
#include "ZQViewportItem.h"

class ZQViewport;

// Settings record of a logo.
struct ZqLogo {
    double opacity;  // "opacity": painter opacity of the image, default 1.0
    QImage *logo;    // the shared logo image
};

// A display-list item of its viewport, made by the viewport itself (see
// ZQViewport's paint pass), which raises it to the top at every paint.
class ZQLogo final : public ZQViewportItem, public ZQConfigure {
  public:
    // Appended to the viewport's display list; without a viewport the logo
    // is a free-standing image that draw(painter, width, height) paints.
    explicit ZQLogo(ZQViewport *viewport = nullptr);

    // Fetches the image and registers the settings with their defaults.
    void init();

    // The process-wide 75 x 19 ARGB32 logo image, built on first use and
    // never freed; every logo shares it.
    static QImage *get_logo();

    // Draws the whole image 10 pixels in from the lower right corner of a
    // drawing area width x height pixels large. An opacity other than 1.0
    // is set on the painter (and stays set); 1.0 leaves the painter's
    // opacity as it was.
    void draw(QPainter *painter, int width, int height);
    // The same in the viewport's drawing area.
    void draw(QPainter *painter);

    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;
    // Moves the logo to the end of the display list: drawn last.
    void raiseLogo();

    ZqLogo par;
};

#endif

// The small built-in logo that a viewport may show in its lower right
// corner, with one setting: "opacity".
#ifndef ZQPLOT_ZQLOGO_H
#define ZQPLOT_ZQLOGO_H

#include <QImage>
#include <QPainter>

#include "ZQConfigure.h"

// Settings record of a logo.
struct ZqLogo {
    double opacity;  // "opacity": painter opacity of the image, default 1.0
    QImage *logo;    // the shared logo image
};

class ZQLogo : public ZQConfigure {
  public:
    ZQLogo();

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

    ZqLogo par;
};

#endif

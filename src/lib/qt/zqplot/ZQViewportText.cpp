// Text drawing of the viewport: one line of text at a position in plot-box
// pixels, justified against the anchor, optionally rotated, on an optional
// filled and outlined box, optionally struck through. The axes, the time
// axis and the text item draw their texts through it.

#include <math.h>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cmath>

#include "ZQViewport.h"
#include "ZQ_PainterSetup.h"

namespace {

bool valid(const ZQ_Color *color)
{
    return color != nullptr && color->color.isValid();
}

// Pixel values are held within a range that ints and Qt's coordinates
// carry (a data position far outside the view may give any number).
double held(double value)
{
    if (!(value > -1e9)) return -1e9;
    if (!(value < 1e9)) return 1e9;
    return value;
}

int rounded(double value)
{
    return (int)lround(held(value));
}

int truncated(double value)
{
    return (int)trunc(held(value));
}

}  // namespace

void ZQViewport::drawText(QPainter *painter, ZQ_Font *font, double x, double y, const char *justification,
                          double angle, const char *text, int show_not, int width, int height,
                          ZQ_Color *text_color, ZQ_Color *background_color, ZQ_Color *outline_color,
                          QPainterPath **path, double *x_out, double *y_out, int *width_out, int *height_out)
{
    if (text == nullptr || text[0] == '\0') return;
    if (font == nullptr || font->is_default) return;

    QString qtext = QString::fromLocal8Bit(text);
    QFontMetrics metrics(font->font);
    int tw = metrics.boundingRect(qtext).width();
    int ascent = metrics.ascent();
    int th = metrics.tightBoundingRect(qtext).height();
    int W = width > 0 ? width : tw + 10;
    int H = height > 0 ? height : ascent + 10;
    // The text sits in the middle of its box: its width horizontally, its
    // tight height vertically.
    double margin = (W - tw) / 2.0;
    double baseline = H - (H - th) / 2.0;

    double px = x + par.mleft;
    double py = par.display_height - y - par.mbottom;

    double fx, fy;
    parseJustification(justification, &fx, &fy);
    bool box_justified = justification != nullptr && justification[0] != '\0' && justification[1] != '\0' &&
                         justification[2] == 'b';
    int left, top, bx, by;
    if (box_justified) {
        left = rounded(px - W * fx);
        top = rounded(py - H * (1.0 - fy));
        bx = truncated(left + margin);
        by = truncated(top + baseline);
    } else {
        bx = rounded(px - tw * fx);
        by = rounded(py + th * fy);
        left = truncated(bx - margin);
        top = truncated(by - baseline);
    }

    // The same turn within one circle (fmod is exact): an angle of 1e300
    // degrees turns the text as the angle it stands for (as 360 does),
    // rather than by sines that lost every digit.
    const double turn = std::fmod(angle, 360.0);
    if (angle != 0.0) {
        // The upper corner at the end of the rotated text sits on the
        // anchor; a rotated text has no box.
        double s = sin(-turn * M_PI / 180.0);
        double c = cos(-turn * M_PI / 180.0);
        int ox = rounded(px - tw * c + th * s);
        int oy = rounded(py + tw * s + th * c);
        painter->save();
        painter->translate(ox, oy);
        painter->rotate(turn);
        if (valid(text_color)) ZQ_setup_text(painter, text_color, font);
        painter->drawText(0, 0, qtext);
        painter->restore();
        return;
    }

    QPainterPath *box = nullptr;
    if (valid(background_color) || valid(outline_color)) {
        box = new QPainterPath();
        box->addRect(left, top, W, H);
    }
    if (valid(background_color))
        ZQ_setup_fill(painter, background_color);
    else if (valid(outline_color))
        painter->setBrush(Qt::NoBrush);
    if (valid(outline_color))
        painter->setPen(QPen(outline_color->color, 1));
    else if (valid(background_color))
        painter->setPen(Qt::NoPen);
    if (box != nullptr) {
        ZQ_draw_path(painter, *box);
        if (path != nullptr)
            *path = box;
        else
            delete box;
    }

    if (valid(text_color)) ZQ_setup_text(painter, text_color, font);
    painter->drawText(bx, by, qtext);

    if (show_not) {
        painter->setPen(QPen(QColor("#c0ff0000"), 2.0));
        painter->drawLine(left, top, left + W, top + H);
    }

    if (x_out != nullptr) *x_out = x;
    if (y_out != nullptr) *y_out = y;
    if (width_out != nullptr) *width_out = W;
    if (height_out != nullptr) *height_out = H;
}

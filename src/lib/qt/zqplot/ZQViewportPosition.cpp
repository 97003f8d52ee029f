// Position strings and justification strings of the viewport.
//
// A position string is a sum of terms measured in pixels from the lower-left
// corner of the plot box: keywords for the box and widget edges, numbers
// with the suffix d (a data coordinate), v (a fraction of the box) or r
// (relative to a reference text's last box), and plain pixel numbers. Every
// "+" or "-" starts a new term; blanks are ignored.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "basekit.h"
#include "ZQText.h"
#include "ZQViewport.h"
#include "zuerror.h"

namespace {

// Room of the term buffer: a longer term is refused.
const size_t MAX_TERM = 511;

typedef int (ZQViewport::*TermProc)(const char *, double *, void *);

// Splits one position string into terms and adds each to the sum.
int scan(ZQViewport *viewport, TermProc proc, const char *string, double *sum, void *reference)
{
    std::string term;
    auto flush = [&]() -> int {
        if (term.size() > MAX_TERM) {
            zu_complain(0, "ZQViewport::getPixels: term of %lu characters is longer than %lu\n",
                        (unsigned long)term.size(), (unsigned long)MAX_TERM);
            return -1;
        }
        return (viewport->*proc)(term.c_str(), sum, reference);
    };
    for (const char *c = string; *c != '\0'; c++) {
        if (*c == ' ' || *c == '\t') continue;
        if (*c == '+' || *c == '-') {
            if (flush() < 0) return -1;
            term.assign(1, *c);
            continue;
        }
        term.push_back(*c);
    }
    if (!term.empty() && flush() < 0) return -1;
    return 0;
}

// The last box of the reference text: anchor and size along one axis.
bool reference_box(void *reference, bool x_axis, double *anchor, int *size)
{
    if (reference == nullptr) return false;
    ZQText *text = static_cast<ZQText *>(reference);
    // A text that has gone since it was named is no reference any more.
    if (!ZQViewportItem::isAlive(text)) return false;
    double ax, ay;
    int width, height;
    text->getBB(&ax, &ay, &width, &height);
    *anchor = x_axis ? ax : ay;
    *size = x_axis ? width : height;
    return true;
}

}  // namespace

int ZQViewport::getPixels(const char *x_string, const char *y_string, double *x, double *y, void *reference_text)
{
    *x = 0.0;
    *y = 0.0;
    if (x_string == nullptr || y_string == nullptr) return -1;
    if (scan(this, &ZQViewport::getXPixel, x_string, x, reference_text) < 0) return -1;
    if (scan(this, &ZQViewport::getYPixel, y_string, y, reference_text) < 0) return -1;
    return 0;
}

// One axis of getXPixel and getYPixel. The keywords are those of the box's
// far edge, the widget's far edge, the box's near edge and the widget's
// near edge, in that order; near_margin is the margin on the axis's origin
// side and display the widget's extent along the axis.
static int axis_pixel(ZQViewport *viewport, bool x_axis, const char *term, double *sum, void *reference)
{
    ZqViewport &p = viewport->par;
    int w, h;
    double x0, x1, xscale, y0, y1, yscale;
    if (viewport->getScales(&w, &h, &x0, &x1, &xscale, &y0, &y1, &yscale) < 0) return -1;

    const char *far_edge = x_axis ? "right" : "top";
    const char *far_frame = x_axis ? "fright" : "ftop";
    const char *near_edge = x_axis ? "left" : "bottom";
    const char *near_frame = x_axis ? "fleft" : "fbottom";
    int box = x_axis ? w : h;
    int near_margin = x_axis ? p.mleft : p.mbottom;
    int display = x_axis ? p.display_width : p.display_height;
    int mode = x_axis ? p.xmode : p.ymode;
    double low = x_axis ? x0 : y0;
    double scale = x_axis ? xscale : yscale;

    if (strcmp(term, far_edge) == 0) {
        *sum += box;
        return 0;
    }
    if (strcmp(term, far_frame) == 0) {
        *sum += (double)display - near_margin;
        return 0;
    }
    if (strcmp(term, near_edge) == 0) return 0;
    if (strcmp(term, near_frame) == 0) {
        *sum -= near_margin;
        return 0;
    }

    std::string copy = term;
    char last = copy.empty() ? '\0' : copy.back();
    if (last == 'd' || last == 'v' || last == 'r') {
        copy.pop_back();
        double value = text_to_double(copy.c_str(), nullptr);
        if (last == 'd') {
            if (mode == ZQ_AXIS_LOG) {
                if (!(value > 0.0)) return -1;
                value = log10(value);
            }
            *sum += (value - low) * scale * box;
        } else if (last == 'v') {
            *sum += value * box;
        } else {
            double anchor;
            int size;
            if (reference_box(reference, x_axis, &anchor, &size)) *sum = anchor + value * size;
        }
        return 0;
    }
    int pixels = 0;
    if (ZQViewport::getPixels(copy.empty() ? "0" : copy.c_str(), &pixels) < 0) return -1;
    *sum += pixels;
    return 0;
}

int ZQViewport::getXPixel(const char *term, double *sum, void *reference_text)
{
    return axis_pixel(this, true, term, sum, reference_text);
}

int ZQViewport::getYPixel(const char *term, double *sum, void *reference_text)
{
    return axis_pixel(this, false, term, sum, reference_text);
}

int ZQViewport::getPixels(const char *number, int *pixels)
{
    *pixels = 0;
    if (number == nullptr || number[0] == '\0') return 0;
    char last = number[strlen(number) - 1];
    // Physical units are reserved.
    if (last == 'c' || last == 'i' || last == 'm' || last == 'p') {
        zu_complain(0, "ZQViewport::getPixels: %s not implemented\n", number);
        return -1;
    }
    char *end = nullptr;
    float value = strtof(number, &end);
    // A number that no pixel count can hold (inf, nan, 1e30) is no pixel
    // number either.
    if (end == number || *end != '\0' || !(fabsf(value) < 2147483647.0f)) {
        zu_complain(0, "ZQViewport::getPixels: Cannot recognize %s\n", number);
        return -1;
    }
    *pixels = (int)lroundf(value);
    return 0;
}

void ZQViewport::parseJustification(const char *justification, double *x_fraction, double *y_fraction)
{
    *x_fraction = 0.0;
    *y_fraction = 0.0;
    if (justification == nullptr || justification[0] == '\0') return;
    char first = justification[0];
    char second = justification[1];
    switch (first) {
        case 'c':
            *x_fraction = 0.5;
            *y_fraction = 0.5;
            break;
        case 'e':
            *x_fraction = 1.0;
            *y_fraction = 0.5;
            break;
        case 'w':
            *x_fraction = 0.0;
            *y_fraction = 0.5;
            break;
        case 'n':
        case 's':
            *y_fraction = first == 'n' ? 1.0 : 0.0;
            *x_fraction = second == 'e' ? 1.0 : second == 'w' ? 0.0 : 0.5;
            break;
        default:
            break;
    }
}

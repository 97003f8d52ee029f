// Position strings and justification strings of the viewport.
//
// A position string is a sum of terms measured in pixels from the lower-left
// corner of the plot box: keywords for the box and widget edges, numbers
// with the suffix d (a data coordinate), v (a fraction of the box) or r
// (relative to a reference text's last box), and plain pixel numbers. Every
// "+" or "-" starts a new term; blanks are ignored.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>

#include "basekit.h"
#include "ZQText.h"
#include "ZQViewport.h"
#include "ZUConfigure.h"
#include "zuerror.h"

namespace {

// Room of the term buffer: a longer term is refused.
const size_t MAX_TERM = 511;

// The most pixels a plain pixel number can count, either way.
const long PIXELS_MOST = 2147483647;

typedef int (ZQViewport::*TermProc)(const char *, double *, void *);

// Whether a term read so far is the mantissa of a number with an exponent
// still to come ("1e", "-2.5E", ".5e"): then a sign that follows is the
// exponent's, not the start of a new term, so that numbers written as
// programs print them (1e-05) are read whole.
bool awaits_exponent(const std::string &term)
{
    size_t n = term.size();
    if (n < 2 || (term[n - 1] != 'e' && term[n - 1] != 'E')) return false;
    size_t i = term[0] == '+' || term[0] == '-' ? 1 : 0;
    bool digits = false, point = false;
    for (; i < n - 1; i++) {
        if (term[i] >= '0' && term[i] <= '9') digits = true;
        else if (term[i] == '.' && !point) point = true;
        else return false;
    }
    return digits;
}

// Splits one position string into terms and hands each to term_proc
// (which returns 0 or -1); -1 at the first term that fails.
template <typename TermFn>
int split_terms(const char *string, TermFn term_proc)
{
    std::string term;
    for (const char *c = string; *c != '\0'; c++) {
        if (*c == ' ' || *c == '\t') continue;
        if ((*c == '+' || *c == '-') && !awaits_exponent(term)) {
            if (term_proc(term) < 0) return -1;
            term.assign(1, *c);
            continue;
        }
        term.push_back(*c);
    }
    if (!term.empty() && term_proc(term) < 0) return -1;
    return 0;
}

// Splits one position string into terms and adds each to the sum.
int scan(ZQViewport *viewport, TermProc proc, const char *string, double *sum, void *reference)
{
    return split_terms(string, [&](const std::string &term) -> int {
        if (term.size() > MAX_TERM) {
            zu_complain(0, "ZQViewport::getPixels: term of %lu characters is longer than %lu\n",
                        (unsigned long)term.size(), (unsigned long)MAX_TERM);
            return -1;
        }
        return (viewport->*proc)(term.c_str(), sum, reference);
    });
}

// The number of a d, v or r term (its letter cut off): the whole text must
// be a finite number.
bool suffixed_number(const std::string &text, double *value)
{
    if (text.empty()) return false;
    char *end = nullptr;
    double d = text_to_double(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(d)) return false;
    *value = d;
    return true;
}

// Whether a term can be read on its axis, without scales: a keyword of the
// axis, a number with the letter d, v or r, a plain pixel number or
// nothing. A script's term (values read exactly) has a finite number as
// it writes one ("0x1p3d", "nanv" and "12.5e" are none), drawn at the
// nearest pixel when it is plain pixels; *why then says why one is
// refused (ZU_READ_OK for a term that is no number at all).
bool term_readable(const std::string &term, bool x_axis, int *why, std::string *number)
{
    static const char *const x_words[] = {"right", "fright", "left", "fleft"};
    static const char *const y_words[] = {"top", "ftop", "bottom", "fbottom"};
    *why = ZU_READ_OK;
    if (term.empty()) return true;
    if (term.size() > MAX_TERM) return false;
    for (const char *word : x_axis ? x_words : y_words)
        if (term == word) return true;
    char last = term.back();
    double value;
    const bool exact = ZU_ExactValuesOn() != 0;
    if (last == 'd' || last == 'v' || last == 'r') {
        *number = term.substr(0, term.size() - 1);
        if (exact) *why = ZU_ReadFinite(number->c_str(), &value);
        return *why == ZU_READ_OK && suffixed_number(*number, &value);
    }
    if (last == 'c' || last == 'i' || last == 'm' || last == 'p') return false;
    if (exact) {
        *number = term;
        *why = ZU_ReadFinite(term.c_str(), &value);
        if (*why == ZU_READ_OK && !(fabs(value) <= (double)PIXELS_MOST)) *why = ZU_READ_OUT_OF_RANGE;
        return *why == ZU_READ_OK;
    }
    char *end = nullptr;
    double pixels = text_to_double(term.c_str(), &end);
    return end != term.c_str() && *end == '\0' && fabs(pixels) <= (double)PIXELS_MOST;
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
        double value = 0.0;
        if (!suffixed_number(copy, &value)) {
            zu_complain(0, "ZQViewport::getPixels: Cannot recognize %s\n", ZU_ShownValue(term).c_str());
            return -1;
        }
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
        zu_complain(0, "ZQViewport::getPixels: %s not implemented\n", ZU_ShownValue(number).c_str());
        return -1;
    }
    char *end = nullptr;
    // Read as a double: a whole number of pixels is that number, never the
    // float nearest to it.
    double value = text_to_double(number, &end);
    // A number that no pixel count can hold (inf, nan, 1e30) is no pixel
    // number either.
    if (end == number || *end != '\0' || !(fabs(value) <= (double)PIXELS_MOST)) {
        zu_complain(0, "ZQViewport::getPixels: Cannot recognize %s\n", ZU_ShownValue(number).c_str());
        return -1;
    }
    *pixels = (int)lround(value);
    return 0;
}

// Why a script's position is no position however its terms read: empty
// (it would be 0), or a blank inside a term ("5 5" would be 55); null when
// neither. Parameter files keep reading such texts as before.
static const char *blank_fault(const char *string)
{
    const char *c = string + strspn(string, " \t");
    if (*c == '\0') return "it is empty";
    for (; *c != '\0'; c++) {
        if (*c != ' ' && *c != '\t') continue;
        const char *before = c - 1;
        const char *after = c + strspn(c, " \t");
        if (*after == '\0') break;
        if (*before != '+' && *before != '-' && *after != '+' && *after != '-')
            return "a blank is inside a term";
        c = after - 1;
    }
    return nullptr;
}

int ZQViewport::checkPosition(const char *string, bool x_axis, const char *who)
{
    std::string bad, number;
    int why = ZU_READ_OK;
    const char *blank = ZU_ExactValuesOn() && string != nullptr ? blank_fault(string) : nullptr;
    if (blank != nullptr) {
        zu_register_error(0, "%s: Cannot read the %s position '%s': %s.\n", who, x_axis ? "x" : "y", ZU_ShownValue(string).c_str(), blank);
        return -1;
    }
    int rc = split_terms(string != nullptr ? string : "", [&](const std::string &term) -> int {
        if (term_readable(term, x_axis, &why, &number)) return 0;
        bad = term;
        return -1;
    });
    if (rc == 0) return 0;
    if (bad.size() > 60) bad = bad.substr(0, 60) + "...";
    // Why a number of a script's term was refused, after the rest.
    std::string reason;
    if (why != ZU_READ_OK) {
        if (number.size() > 60) number = number.substr(0, 60) + "...";
        reason = " '" + number + "' " +
                 ZU_ReadWhyIn(why, -2147483647L, 2147483647L) +
                 ".";
    }
    zu_register_error(0,
                      "%s: Cannot read the %s position '%s' at '%s': a position is a sum of %s, plain pixel "
                      "numbers and numbers followed by d (a data value), v (a fraction of the plot box) or r "
                      "(a fraction of the last text's box), joined by + and - (for example %s, 0.5v, 1e-05d).%s\n",
                      who, x_axis ? "x" : "y", ZU_ShownValue(string != nullptr ? string : "").c_str(), ZU_ShownValue(bad.c_str()).c_str(),
                      x_axis ? "left, right, fleft, fright" : "bottom, top, fbottom, ftop",
                      x_axis ? "right-20" : "top+5", reason.c_str());
    return -1;
}

// The words that name a point ("c", "sw", "swb", and "center" or "north"
// read by their letters) are short: a longer one, or one whose first letter
// names no point, is misspelt; drawn, it would sit at the lower left unsaid.
const char *ZQViewport::justificationFault(const char *justification)
{
    const size_t longest = 32;
    if (justification == nullptr || justification[0] == '\0') return nullptr;
    if (strchr("cnsew", justification[0]) == nullptr)
        return "does not start with c, n, s, e or w (c, n, s, e, w, ne, nw, se, sw, with b for the box)";
    if (strnlen(justification, longest + 1) > longest) return "is longer than 32 characters";
    return nullptr;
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

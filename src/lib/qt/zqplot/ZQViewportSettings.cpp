// The viewport's settings table and the parse and print procedures of its
// custom keys. Some keys act at once on the bounds (zoom, center, xrange,
// the "apply" of translations and gains); the order of the rows matters
// where keys interact (modes and projection come before the bounds).

#include <errno.h>
#include <stdarg.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>

#include "ZQViewport.h"
#include "ZQ_CNumbers.h"
#include "basekit.h"
#include "parse_param.h"
#include "zuerror.h"
#include "ZUConfigure.h"

namespace {

inline ZqViewport *record(char *paramRec)
{
    return reinterpret_cast<ZqViewport *>(paramRec);
}

inline ZQViewport *owner(void *object)
{
    return static_cast<ZQViewport *>(object);
}

inline bool empty(const char *value)
{
    return value == nullptr || value[0] == '\0';
}

inline void changed(ZU_ConfigureSpec *spec)
{
    spec->specFlags |= ZU_CONFIGURE_CHANGED;
}

inline bool unset(double bound)
{
    return bound >= ZQ_VIEWPORT_UNSET;
}

// Span of a pair of base bounds; a pair with an unset bound spans nothing.
double span(double low, double high)
{
    if (unset(low) || unset(high)) return 0.0;
    return high - low;
}

// Midpoint of a pair of base x bounds; an unset pair is centred where an
// unset pair shows its view (-10..10, or 0.1..10 on a log axis).
double midpoint(double low, double high, int mode)
{
    if (unset(low) || unset(high)) return mode == ZQ_AXIS_LOG ? 5.05 : 0.0;
    return (low + high) / 2.0;
}

// A number that may be followed by nothing: 0 and the number, or -1 when
// other characters follow one. A text that starts with no number reads as
// 0.
int leading_number(const char *value, double *number)
{
    // A script's value is a finite number in full or refused.
    if (ZU_ExactValuesOn()) return ZU_ReadFinite(value, number) == ZU_READ_OK ? 0 : -1;
    char *end = nullptr;
    double d = text_to_double(value, &end);
    if (end == value) d = 0.0;
    else if (*end != '\0') return -1;
    *number = d;
    return 0;
}

// A word that is a number in full.
bool whole_number(const char *word, double *number)
{
    if (ZU_ExactValuesOn()) return ZU_ReadFinite(word, number) == ZU_READ_OK;
    char *end = nullptr;
    double d = text_to_double(word, &end);
    if (end == word || *end != '\0') return false;
    *number = d;
    return true;
}

// A bound as a script gives it: a number (on a time axis also a time);
// false with a message when the text is neither, rather than a bound of 0.
bool read_bound(ZU_ConfigureSpec *spec, const char *value, int mode, double *bound)
{
    const char *name = spec->name ? spec->name : "";
    if (!(mode == ZQ_AXIS_TIME && time_parse_zone(value, bound) == 0) && !whole_number(value, bound)) {
        zu_register_error(0, "ZQViewport::configure: %s '%s' is not %s.\n", name, ZU_ShownValue(value).c_str(),
                          mode == ZQ_AXIS_TIME ? "a number or a time" : "a number");
        return false;
    }
    // From the value that marks a bound unset up, a bound would be read
    // as unset: the view would show the unset view instead.
    if (*bound >= ZQ_VIEWPORT_UNSET) {
        zu_register_error(0, "ZQViewport::configure: %s '%s' is not below 2e30, the value that marks a bound unset.\n",
                          name, ZU_ShownValue(value).c_str());
        return false;
    }
    return true;
}

char *print_int(char *paramRec, int offset)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%d", *(int *)(paramRec + offset));
    return strdup(buf);
}

char *print_fixed3(char *paramRec, int offset)
{
    char buf[400];
    ZQ_snprintf_c(buf, sizeof(buf), "%.3f", *(double *)(paramRec + offset));
    return strdup(buf);
}

char *print_exp(double value)
{
    char buf[64];
    ZQ_snprintf_c(buf, sizeof(buf), "%.15e", value);
    return strdup(buf);
}

// Splits a value into words for the keys that take several; -1 when it
// cannot be split (the caller queues its message).
int words_of(const char *value, int *count, char ***words)
{
    char *copy = strdup(value ? value : "");
    if (copy == nullptr) return -1;
    int r = splitlist(copy, count, words);
    free(copy);
    return r;
}

}  // namespace

// ---------------------------------------------------------------- parse

static int viewport_parse_displaywidth(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value,
                                       char *paramRec, int offset, void *object)
{
    // The display size is measured, not set: refused rather than letting
    // the framework end the process over a row it cannot parse.
    zu_register_error(0, "viewport_parse_displaywidth: %s is read only.\n", spec->name);
    return -1;
}

static int viewport_parse_mode(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                               int offset, void *object)
{
    int mode;
    const char *text = value ? value : "";
    if (!strcmp(text, "lin")) mode = ZQ_AXIS_LIN;
    else if (!strcmp(text, "log")) mode = ZQ_AXIS_LOG;
    else if (!strcmp(text, "time")) mode = ZQ_AXIS_TIME;
    else {
        zu_register_error(0, "viewport_parse_mode: illegal value for mode: '%s'\n", ZU_ShownValue(text).c_str());
        return -1;
    }
    int *field = (int *)(paramRec + offset);
    if (*field != mode) changed(spec);
    *field = mode;
    return 0;
}

static int viewport_parse_tran(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                               int offset, void *object)
{
    static const char *const names[] = {"none", "edp", "globe", "merc", "geog"};
    const char *text = value ? value : "";
    int map = -1;
    for (int i = 0; i < 5; i++)
        if (!strcmp(text, names[i])) map = i;
    if (map < 0) {
        zu_register_error(0, "viewport_parse_tran: illegal value for map: '%s'\n", ZU_ShownValue(text).c_str());
        zu_register_error(0, "viewport_parse_tran: the maps are none, edp, globe, merc and geog.\n");
        return -1;
    }
    int *field = (int *)(paramRec + offset);
    if (*field != map) changed(spec);
    *field = map;
    return 0;
}

static int viewport_parse_xbb(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                              int offset, void *object)
{
    ZqViewport *par = record(paramRec);
    double bound;
    if (empty(value)) bound = ZQ_VIEWPORT_UNSET;
    else if (!read_bound(spec, value, par->xmode, &bound)) return -1;
    double *field = (double *)(paramRec + offset);
    if (*field != bound) changed(spec);
    *field = bound;
    return 0;
}

static int viewport_parse_ybb(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                              int offset, void *object)
{
    ZqViewport *par = record(paramRec);
    double bound;
    if (empty(value)) bound = ZQ_VIEWPORT_UNSET;
    else if (!read_bound(spec, value, par->ymode, &bound)) return -1;
    else if (par->ymode != ZQ_AXIS_TIME && par->map == ZQ_MAP_MERC) bound = ZQViewport::mercatorY(bound);
    double *field = (double *)(paramRec + offset);
    if (*field != bound) changed(spec);
    *field = bound;
    return 0;
}

// Before the first paint no view is computed, and none can be kept: an
// applied translation or gain stays as it is, and that paint shows the view
// it would have kept (the bounds set were replaced by the unset view).
static bool nothing_shown_yet(const ZqViewport *par)
{
    return par->previous_display_width == 0;
}

static int parse_gain(ZU_ConfigureSpec *spec, char *value, char *paramRec, int offset, bool x_axis, void *object)
{
    ZqViewport *par = record(paramRec);
    double gain;
    bool applied = false;
    if (empty(value)) {
        gain = 1.0;
    } else if (!strcmp(value, "apply")) {
        applied = true;
        // (A map's gain is set back, as below.)
        if (nothing_shown_yet(par) && par->map == ZQ_MAP_NONE) return 0;
        // The view the next paint would show is kept, as for an applied
        // translation; the translation is in these bounds too. (A map's
        // bounds are made of its centre and range again, without it: there
        // the translation stays.)
        if (object != nullptr) owner(object)->settleView();
        const bool plain = par->map == ZQ_MAP_NONE;
        if (x_axis) {
            par->xleft = par->exleft;
            par->xright = par->exright;
            if (plain) par->xtranslate = 0;
        } else {
            par->ybottom = par->eybottom;
            par->ytop = par->eytop;
            if (plain) par->ytranslate = 0;
        }
        gain = 1.0;
    } else if (ZU_ExactValuesOn()) {
        int rc = ZU_ReadFinite(value, &gain);
        if (rc != ZU_READ_OK) {
            ZU_RefuseNumber("viewport_parse_gain", spec->name, value, rc, 0, 0);
            return -1;
        }
    } else {
        gain = text_to_double(value, nullptr);
    }
    double *field = (double *)(paramRec + offset);
    if (*field != gain) {
        changed(spec);
        *field = gain;
        // The view it gives, judged with the setting as a translation's
        // is: a gain past what the doubles hold was taken, and the view
        // was gone at the next paint.
        if (!applied) ZQViewport::translateAndGain(par);
    }
    return 0;
}

static int viewport_parse_xgain(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                                int offset, void *object)
{
    return parse_gain(spec, value, paramRec, offset, true, object);
}

static int viewport_parse_ygain(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                                int offset, void *object)
{
    return parse_gain(spec, value, paramRec, offset, false, object);
}

// A translation in pixels: a script's value is a whole number in full.
static bool read_translation(ZU_ConfigureSpec *spec, const char *value, int *translation)
{
    if (!ZU_ExactValuesOn()) {
        *translation = atoi(value);
        return true;
    }
    long l = 0;
    int rc = ZU_ReadWhole(value, INT_MIN, INT_MAX, &l);
    if (rc != ZU_READ_OK) {
        ZU_RefuseNumber("viewport_parse_translation", spec->name, value, rc, INT_MIN, INT_MAX);
        return false;
    }
    *translation = (int)l;
    return true;
}

static int viewport_parse_xoff(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                               int offset, void *object)
{
    ZqViewport *par = record(paramRec);
    int translation;
    if (empty(value)) {
        translation = 0;
    } else if (!strcmp(value, "apply")) {
        if (nothing_shown_yet(par)) return 0;
        // What is kept is the view the next paint would show, bounds or a
        // centre set since the last paint taken in.
        if (object != nullptr) owner(object)->settleView();
        if (par->map == ZQ_MAP_MERC || par->map == ZQ_MAP_GEOG) {
            // The centre moves by the translation; a gain stays, about the
            // same anchor pixel (the middle shown, the gain in it, would be
            // scaled again).
            ZQViewport::translateAndGain(par, false);
            par->lonr = (par->exleft + par->exright) / 2.0;
            ZQViewport::translateAndGain(par);
            if (object != nullptr) owner(object)->setScales();
        } else {
            par->xleft = par->exleft;
            par->xright = par->exright;
            par->xgain = 1.0;  // in the bounds now, as the translation is
        }
        translation = 0;
    } else if (!read_translation(spec, value, &translation)) {
        return -1;
    }
    int *field = (int *)(paramRec + offset);
    if (*field != translation) {
        changed(spec);
        *field = translation;
        ZQViewport::translateAndGain(par);
    }
    return 0;
}

static int viewport_parse_yoff(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                               int offset, void *object)
{
    ZqViewport *par = record(paramRec);
    int translation;
    if (empty(value)) {
        translation = 0;
    } else if (!strcmp(value, "apply")) {
        if (nothing_shown_yet(par)) return 0;
        if (object != nullptr) owner(object)->settleView();  // as for x
        if (par->map == ZQ_MAP_MERC || par->map == ZQ_MAP_GEOG) {
            ZQViewport::translateAndGain(par, false);  // as for x
            double mid = (par->eybottom + par->eytop) / 2.0;
            par->latr = par->map == ZQ_MAP_MERC ? ZQViewport::mercatorLatitude(mid) : mid;
            ZQViewport::translateAndGain(par);
            if (object != nullptr) owner(object)->setScales();
        } else {
            par->ybottom = par->eybottom;
            par->ytop = par->eytop;
            par->ygain = 1.0;  // as for x
        }
        translation = 0;
    } else if (!read_translation(spec, value, &translation)) {
        return -1;
    }
    int *field = (int *)(paramRec + offset);
    if (*field != translation) {
        changed(spec);
        *field = translation;
        ZQViewport::translateAndGain(par);
    }
    return 0;
}

static int viewport_parse_latr(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                               int offset, void *object)
{
    if (empty(value)) return 0;
    double number;
    if (leading_number(value, &number) < 0) {
        zu_register_error(0, "viewport_parse_latr: Unable to parse '%s' for latr.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ZqViewport *par = record(paramRec);
    ZQViewport::setCentre(par, true, number);
    double half = span(par->ybottom, par->ytop) / 2.0;
    if (par->map == ZQ_MAP_MERC) {
        double y = ZQViewport::mercatorY(par->latr);
        par->ybottom = y - half;
        par->ytop = y + half;
    } else if (par->map == ZQ_MAP_GEOG) {
        par->ybottom = par->latr - half;
        par->ytop = par->latr + half;
    } else if (par->map == ZQ_MAP_NONE) {
        // No map: the offset is for maps; the bounds, of any span, are
        // centred on what was asked.
        par->ybottom = number - half;
        par->ytop = number + half;
    }
    return 0;
}

static int viewport_parse_lonr(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                               int offset, void *object)
{
    if (empty(value)) return 0;
    double number;
    if (leading_number(value, &number) < 0) {
        zu_register_error(0, "viewport_parse_lonr: Unable to parse '%s' for lonr.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ZqViewport *par = record(paramRec);
    ZQViewport::setCentre(par, false, number);
    if (par->map != ZQ_MAP_EDP && par->map != ZQ_MAP_GLOBE) {
        double half = span(par->xleft, par->xright) / 2.0;
        double centre = par->map == ZQ_MAP_NONE ? number : par->lonr;
        par->xleft = centre - half;
        par->xright = centre + half;
    }
    return 0;
}

static int viewport_parse_latl(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                               int offset, void *object)
{
    if (empty(value)) return 0;
    double number;
    if (leading_number(value, &number) < 0) {
        zu_register_error(0, "viewport_parse_latl: Unable to parse '%s' for latl.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    record(paramRec)->latl = number + ZQViewport::centreNudge(record(paramRec)->range);
    return 0;
}

static int viewport_parse_lonl(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                               int offset, void *object)
{
    if (empty(value)) return 0;
    double number;
    if (leading_number(value, &number) < 0) {
        zu_register_error(0, "viewport_parse_lonl: Unable to parse '%s' for lonl.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    record(paramRec)->lonl = number + ZQViewport::centreNudge(record(paramRec)->range);
    return 0;
}

static int viewport_parse_xrange(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                                 int offset, void *object)
{
    if (empty(value)) return 0;
    double number;
    if (leading_number(value, &number) < 0) {
        zu_register_error(0, "viewport_parse_xrange: Unable to parse '%s' for xrange.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ZqViewport *par = record(paramRec);
    double mid = midpoint(par->xleft, par->xright, par->xmode);
    par->xleft = mid - number / 2.0;
    par->xright = mid + number / 2.0;
    return 0;
}

// A margin is an int in full, and not the lowest int, whose negation
// (and any sum it is part of) leaves the ints: beyond an int, or at its
// lowest, it is no margin.
static bool margin_of(const char *word, int *margin)
{
    if (ZU_ExactValuesOn()) {
        // As a script writes it: 80 or 80.0.
        long l = 0;
        if (ZU_ReadWhole(word, -INT_MAX, INT_MAX, &l) != ZU_READ_OK) return false;
        *margin = (int)l;
        return true;
    }
    char *end = nullptr;
    errno = 0;
    long l = strtol(word, &end, 0);
    if (end == word || *end != '\0' || errno == ERANGE || l < -INT_MAX || l > INT_MAX) return false;
    *margin = (int)l;
    return true;
}

// "mleft", "mright", "mbottom" and "mtop" one by one.
static int viewport_parse_one_margin(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                                     int offset, void *object)
{
    // Read as any int setting is (a text without a number is 0), and
    // refused with its message.
    int margin = 0;
    if (value != nullptr) {
        char *end = nullptr;
        (void)strtol(value, &end, 0);
        // A script's text without a number (nan, "abc") is no margin.
        if ((end != value || ZU_ExactValuesOn()) && !margin_of(value, &margin)) {
            zu_register_error(0, "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '%s' for %s.\n",
                              ZU_ShownValue(value).c_str(), spec->name);
            long l = 0;
            int rc = ZU_ReadWhole(value, -INT_MAX, INT_MAX, &l);
            if (ZU_ExactValuesOn() && rc != ZU_READ_OK)
                ZU_RefuseNumber("ZU_ParseConfigValue", spec->name, value, rc, -INT_MAX, INT_MAX);
            return -1;
        }
    }
    int *field = (int *)(paramRec + offset);
    if (*field != margin) changed(spec);
    *field = margin;
    return 0;
}

static int viewport_parse_margin(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                                 int offset, void *object)
{
    static const char *const names[] = {"mleft", "mright", "mbottom", "mtop"};
    const char *text = value ? value : "";
    int count = 0;
    char **words = nullptr;
    if (words_of(text, &count, &words) < 0) {
        zu_register_error(0, "viewport_parse_margin: Cannot parse margin '%s'\n", ZU_ShownValue(text).c_str());
        return -1;
    }
    if (count > 4) {
        freeargs(count, words);
        zu_register_error(0, "viewport_parse_margin: Unable to parse '%s' - too many arguments.\n", ZU_ShownValue(text).c_str());
        return -1;
    }
    int margins[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; i++) {
        if (!margin_of(words[i], &margins[i])) {
            freeargs(count, words);
            zu_register_error(0, "viewport_parse_margin: Unable to parse '%s' for %s.\n", ZU_ShownValue(text).c_str(), names[i]);
            return -1;
        }
    }
    freeargs(count, words);
    ZqViewport *par = record(paramRec);
    if (par->mleft != margins[0] || par->mright != margins[1] || par->mbottom != margins[2] ||
        par->mtop != margins[3])
        changed(spec);
    par->mleft = margins[0];
    par->mright = margins[1];
    par->mbottom = margins[2];
    par->mtop = margins[3];
    return 0;
}

static int viewport_parse_center(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                                 int offset, void *object)
{
    if (empty(value)) return 0;
    int count = 0;
    char **words = nullptr;
    if (words_of(value, &count, &words) < 0) {
        zu_register_error(0, "viewport_parse_center: Cannot parse center '%s'\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    if (count != 2) {
        freeargs(count, words);
        zu_register_error(0, "viewport_parse_center: Unable to parse '%s' - Need 2 arguments (xwc, ywc).\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    double x = 0.0, y = 0.0;
    bool x_ok = whole_number(words[0], &x);
    bool y_ok = x_ok && whole_number(words[1], &y);
    freeargs(count, words);
    if (!x_ok) {
        zu_register_error(0, "viewport_parse_center: Unable to parse '%s' for xwc.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    if (!y_ok) {
        zu_register_error(0, "viewport_parse_center: Unable to parse '%s' for ywc.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    // About the view the next paint will show: bounds set since the last
    // paint would otherwise give way to the span shown before.
    if (object != nullptr) {
        owner(object)->settleView();
        owner(object)->center(x, y);
    }
    changed(spec);
    return 0;
}

static int viewport_parse_zoom(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value, char *paramRec,
                               int offset, void *object)
{
    if (empty(value)) return 0;
    int count = 0;
    char **words = nullptr;
    if (words_of(value, &count, &words) < 0) {
        zu_register_error(0, "viewport_parse_zoom: Cannot parse zoom '%s'\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    if (count != 4) {
        freeargs(count, words);
        zu_register_error(0,
                          "viewport_parse_zoom: Unable to parse '%s' - Need 4 arguments (xw, yw, xfactor, "
                          "yfactor).\n",
                          ZU_ShownValue(value).c_str());
        return -1;
    }
    double v[4] = {0.0, 0.0, 0.0, 0.0};
    int bad = -1;
    for (int i = 0; i < 4 && bad < 0; i++)
        if (!whole_number(words[i], &v[i])) bad = i;
    freeargs(count, words);
    if (bad == 0) {
        zu_register_error(0, "viewport_parse_zoom: Unable to parse '%s' for xw.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    if (bad == 1) {
        zu_register_error(0, "viewport_parse_zoom: Unable to parse '%s' for yw.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    if (bad >= 2) {
        zu_register_error(0, "viewport_parse_zoom: Unable to parse '%s' for factor.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    if (object != nullptr) {
        owner(object)->settleView();
        owner(object)->zoom(v[0], v[1], v[2], v[3]);
    }
    changed(spec);
    return 0;
}

// ---------------------------------------------------------------- view check

ZqViewportView ZQViewport::saveView(const ZqViewport *par)
{
    ZqViewportView v;
    v.exleft = par->exleft;
    v.exright = par->exright;
    v.eybottom = par->eybottom;
    v.eytop = par->eytop;
    v.xleft = par->xleft;
    v.xright = par->xright;
    v.ybottom = par->ybottom;
    v.ytop = par->ytop;
    v.xgain = par->xgain;
    v.ygain = par->ygain;
    v.latr = par->latr;
    v.lonr = par->lonr;
    v.range = par->range;
    v.latl = par->latl;
    v.lonl = par->lonl;
    v.latr_asked = par->latr_asked;
    v.latr_stored = par->latr_stored;
    v.lonr_asked = par->lonr_asked;
    v.lonr_stored = par->lonr_stored;
    v.constant_aspect = par->constant_aspect;
    v.opacity = par->opacity;
    v.xtranslate = par->xtranslate;
    v.ytranslate = par->ytranslate;
    v.map = par->map;
    v.xmode = par->xmode;
    v.ymode = par->ymode;
    v.display_width = par->display_width;
    v.display_height = par->display_height;
    v.previous_display_width = par->previous_display_width;
    v.previous_display_height = par->previous_display_height;
    return v;
}

void ZQViewport::restoreView(ZqViewport *par, const ZqViewportView &v)
{
    par->exleft = v.exleft;
    par->exright = v.exright;
    par->eybottom = v.eybottom;
    par->eytop = v.eytop;
    par->xleft = v.xleft;
    par->xright = v.xright;
    par->ybottom = v.ybottom;
    par->ytop = v.ytop;
    par->xgain = v.xgain;
    par->ygain = v.ygain;
    par->latr = v.latr;
    par->lonr = v.lonr;
    par->range = v.range;
    par->latl = v.latl;
    par->lonl = v.lonl;
    par->latr_asked = v.latr_asked;
    par->latr_stored = v.latr_stored;
    par->lonr_asked = v.lonr_asked;
    par->lonr_stored = v.lonr_stored;
    par->constant_aspect = v.constant_aspect;
    par->opacity = v.opacity;
    par->xtranslate = v.xtranslate;
    par->ytranslate = v.ytranslate;
    par->map = v.map;
    par->xmode = v.xmode;
    par->ymode = v.ymode;
    par->display_width = v.display_width;
    par->display_height = v.display_height;
    par->previous_display_width = v.previous_display_width;
    par->previous_display_height = v.previous_display_height;
}

double ZQViewport::centreNudge(double range)
{
    const double most = 0.0001, full = 40.0;
    double r = fabs(range);
    // No range yet (the defaults are applied before it): the full offset.
    if (!(r < full) || !(r > 0.0)) return most;
    return most * (r / full);
}

void ZQViewport::setCentre(ZqViewport *par, bool latitude, double asked)
{
    double nudge = centreNudge(par->range);
    // A latitude is nudged towards the equator where the offset would
    // carry it past a pole, which is no place on the earth.
    if (latitude && fabs(asked) <= 90.0 && fabs(asked + nudge) > 90.0) nudge = -nudge;
    double stored = asked + nudge;
    if (latitude) {
        par->latr = par->latr_stored = stored;
        par->latr_asked = asked;
    } else {
        par->lonr = par->lonr_stored = stored;
        par->lonr_asked = asked;
    }
}

void ZQViewport::fitCentreNudge(ZqViewport *par)
{
    const double nudge = centreNudge(par->range);
    auto fit = [nudge](double *value, double asked, double *stored, bool latitude) {
        // A centre changed since (a pan, a zoom towards a point) is the
        // user's, exactly where it is.
        if (*value != *stored) return;
        // Always the offset of the present range, however the range came
        // to be: a view set in any order of its keys lies in one place;
        // a latitude is not carried past a pole by it.
        double offset = nudge;
        if (latitude && fabs(asked) <= 90.0 && fabs(asked + offset) > 90.0) offset = -offset;
        *value = *stored = asked + offset;
    };
    fit(&par->latr, par->latr_asked, &par->latr_stored, true);
    fit(&par->lonr, par->lonr_asked, &par->lonr_stored, false);
}

bool ZQViewport::viewIsFinite(const ZqViewport *par)
{
    const double numbers[] = {par->exleft, par->exright, par->eybottom, par->eytop, par->xleft,
                              par->xright,  par->ybottom, par->ytop,    par->xgain,  par->ygain,
                              par->latr,    par->lonr,    par->range,   par->latl,   par->lonl,
                              par->constant_aspect, par->opacity};
    for (double d : numbers)
        if (!std::isfinite(d)) return false;
    // Two finite bounds may still be an infinite distance apart.
    return std::isfinite(par->exright - par->exleft) && std::isfinite(par->eytop - par->eybottom) &&
           std::isfinite(par->xright - par->xleft) && std::isfinite(par->ytop - par->ybottom);
}

bool ZQViewport::rangeIsDrawable(double range)
{
    return std::isfinite(range) && range >= ZQ_VIEWPORT_RANGE_LEAST && range <= ZQ_VIEWPORT_RANGE_MOST;
}

namespace {

// How far one plain axis lies outside the span limits (see viewSpanExcess).
double axis_excess(int mode, double low, double high)
{
    const double inf = std::numeric_limits<double>::infinity();
    if (!std::isfinite(low) || !std::isfinite(high)) return inf;
    double a = low, b = high, most = ZQ_VIEWPORT_RANGE_MOST, floor = ZQ_VIEWPORT_SPAN_LEAST;
    if (mode == ZQ_AXIS_LOG) {
        if (!(low > 0.0) || !(high > 0.0)) return inf;
        a = log10(low);
        b = log10(high);
        most = ZQ_VIEWPORT_DECADES_MOST;
        floor = ZQ_VIEWPORT_SPAN_RELATIVE_LEAST;
    }
    double size = std::max(fabs(a), fabs(b));
    double span = fabs(b - a);
    if (span == 0.0 || !std::isfinite(span)) return inf;
    double excess = 0.0;
    if (size > most) excess = size / most;
    // A value from the one that marks a bound unset up is no bound.
    const double top = log10(ZQ_VIEWPORT_RANGE_MOST);
    if (mode == ZQ_AXIS_LOG && std::max(a, b) > top) excess = std::max(excess, std::max(a, b) / top);
    if (span > most) excess = std::max(excess, span / most);
    double least = std::max(ZQ_VIEWPORT_SPAN_RELATIVE_LEAST * size, floor);
    if (span < least) excess = std::max(excess, least / span);
    return excess;
}

}  // namespace

double ZQViewport::axisSpanExcess(const ZqViewport *par, int axis)
{
    if (par->map != ZQ_MAP_NONE) return 0.0;
    // The base bounds are judged as well as the effective ones: bounds
    // that fell together are shown widened, which hides their fault.
    const bool x = axis == 0;
    const int mode = x ? par->xmode : par->ymode;
    const double low = x ? par->xleft : par->ybottom, high = x ? par->xright : par->ytop;
    double excess = x ? axis_excess(mode, par->exleft, par->exright) : axis_excess(mode, par->eybottom, par->eytop);
    if (low < ZQ_VIEWPORT_UNSET && high < ZQ_VIEWPORT_UNSET) excess = std::max(excess, axis_excess(mode, low, high));
    return excess;
}

double ZQViewport::viewSpanExcess(const ZqViewport *par)
{
    return std::max(axisSpanExcess(par, 0), axisSpanExcess(par, 1));
}

bool ZQViewport::axisIsSound(int mode, double low, double high)
{
    if (!std::isfinite(low) || !std::isfinite(high)) return false;
    double a = low, b = high;
    if (mode == ZQ_AXIS_LOG) {
        // Bounds below the least normal double come back from their
        // logarithms as other numbers.
        const double least = std::numeric_limits<double>::min();
        if (!(low >= least) || !(high >= least)) return false;
        a = log10(low);
        b = log10(high);
    }
    const double span = b - a;
    if (!std::isfinite(span) || span == 0.0) return false;
    // The scale of the axis, and the upper bound back from it.
    if (!std::isfinite(1.0 / span) || fabs(span) < std::numeric_limits<double>::min()) return false;
    // Pixels have coordinates of their own, and the corners read back the
    // bounds, only while the span is some units of the last place of the
    // bounds.
    const double size = std::max(fabs(a), fabs(b));
    return fabs(span) >= ZQ_VIEWPORT_SPAN_RESOLVED * size;
}

bool ZQViewport::viewIsSound(const ZqViewport *par, bool base)
{
    if (par->map != ZQ_MAP_NONE) return true;
    for (int axis = 0; axis < 2; axis++) {
        const bool x = axis == 0;
        const int mode = x ? par->xmode : par->ymode;
        double low, high;
        if (base) {
            // The bounds the view will show: unset ones stand for the
            // unset view, equal ones are widened.
            low = x ? par->xleft : par->ybottom;
            high = x ? par->xright : par->ytop;
            if (low >= ZQ_VIEWPORT_UNSET) low = mode == ZQ_AXIS_LOG ? 0.1 : -10.0;
            if (high >= ZQ_VIEWPORT_UNSET) high = 10.0;
            if (low == high) {
                double step = low == 0.0 ? 10.0 : fabs(low) / 10.0;
                low -= step;
                high += step;
            }
            // Bounds that a log axis cannot show are replaced when drawn.
            if (mode == ZQ_AXIS_LOG && !(low > 0.0 && high > 0.0)) continue;
        } else {
            low = x ? par->exleft : par->eybottom;
            high = x ? par->exright : par->eytop;
        }
        if (!axisIsSound(mode, low, high)) return false;
    }
    return true;
}

const char *ZQViewport::refuseViewOutsideLimits(ZqViewport *par, const ZqViewportView &before, bool was_finite)
{
    const char *why = nullptr;
    if (was_finite && !viewIsFinite(par))
        why = "that is not finite";
    // Bounds the transforms cannot carry: a span below the resolution of
    // its bounds, or whose scale or corners leave the doubles.
    else if (!viewIsSound(par, true))
        why = "whose corners would not read back the bounds set";
    // A span of nothing (or a mirrored one) leaves a view that zooming out
    // cannot widen again, and a span too wide for the bounds one that
    // zooming in cannot narrow again; only a changed span is judged.
    else if (par->range != before.range && !rangeIsDrawable(par->range))
        why = "that the map cannot draw";
    // A gain on a plain axis can take the view's bounds past the value that
    // marks a bound unset, where its corners still read back: the view could
    // then be neither applied nor read.
    else if (par->map == ZQ_MAP_NONE && (par->xgain != before.xgain || par->ygain != before.ygain)) {
        for (int axis = 0; axis < 2; axis++) {
            const bool x = axis == 0;
            double low = x ? par->exleft : par->eybottom, high = x ? par->exright : par->eytop;
            if (low >= ZQ_VIEWPORT_UNSET || high >= ZQ_VIEWPORT_UNSET) {
                // Before the first paint the view has no bounds yet: a plain
                // axis's gain is judged about the middle of the bounds set
                // (the first paint puts the anchor in its place).
                if ((x ? par->xmode : par->ymode) == ZQ_AXIS_LOG) continue;
                double bl = x ? par->xleft : par->ybottom, bh = x ? par->xright : par->ytop;
                if (bl >= ZQ_VIEWPORT_UNSET) bl = -10.0;
                if (bh >= ZQ_VIEWPORT_UNSET) bh = 10.0;
                const double middle = (bl + bh) / 2.0, half = fabs(bh - bl) / 2.0 * fabs(x ? par->xgain : par->ygain);
                low = middle - half;
                high = middle + half;
            }
            if (fabs(low) > ZQ_VIEWPORT_UNSET || fabs(high) > ZQ_VIEWPORT_UNSET)
                why = "with a bound past 2e30, the value that marks a bound unset";
        }
    }
    if (why != nullptr) restoreView(par, before);
    return why;
}

namespace {

bool same_view(const ZqViewportView &before, const ZqViewport *par)
{
    const double was[] = {before.exleft, before.exright, before.eybottom, before.eytop,
                          before.xleft,  before.xright,  before.ybottom,  before.ytop};
    const double now[] = {par->exleft, par->exright, par->eybottom, par->eytop,
                          par->xleft,  par->xright,  par->ybottom,  par->ytop};
    return std::equal(std::begin(was), std::end(was), std::begin(now)) && before.xmode == par->xmode &&
           before.ymode == par->ymode;
}

// The whole view, every number of it, as saved.
bool same_settings(const ZqViewportView &a, const ZqViewportView &b)
{
    const double x[] = {a.exleft, a.exright, a.eybottom, a.eytop, a.xleft, a.xright, a.ybottom, a.ytop,
                        a.xgain,  a.ygain,   a.latr,     a.lonr,  a.range, a.latl,   a.lonl,    a.constant_aspect,
                        a.opacity};
    const double y[] = {b.exleft, b.exright, b.eybottom, b.eytop, b.xleft, b.xright, b.ybottom, b.ytop,
                        b.xgain,  b.ygain,   b.latr,     b.lonr,  b.range, b.latl,   b.lonl,    b.constant_aspect,
                        b.opacity};
    for (size_t i = 0; i < sizeof x / sizeof x[0]; i++)
        if (!(x[i] == y[i]) && !(std::isnan(x[i]) && std::isnan(y[i]))) return false;
    return a.xtranslate == b.xtranslate && a.ytranslate == b.ytranslate && a.map == b.map && a.xmode == b.xmode &&
           a.ymode == b.ymode;
}

// A bound lost in the other bound of its axis: not 0, and so much smaller
// that the span rounds it away.
bool bound_lost(int mode, double low, double high)
{
    if (!std::isfinite(low) || !std::isfinite(high)) return false;
    double a = low, b = high;
    if (mode == ZQ_AXIS_LOG) {
        if (!(low > 0.0) || !(high > 0.0)) return false;  // replaced when drawn
        a = log10(low);
        b = log10(high);
    }
    const double small = std::min(fabs(a), fabs(b)), large = std::max(fabs(a), fabs(b));
    return small != 0.0 && small < ZQ_VIEWPORT_SPAN_RESOLVED * large;
}

}  // namespace

const char *ZQViewport::refuseScriptView(const ZqViewport *par, const ZqViewportView &before)
{
    // Only what the settings changed is judged: a view the user's steps
    // made stays the user's. (A map's centre may lie any number of turns
    // away: the drawers wrap it.)
    if (par->map != ZQ_MAP_NONE) {
        // A latitude past a pole is no place on the earth: an azimuthal
        // map would be drawn upside down about it, a Mercator map would
        // read 90 everywhere.
        if ((par->latr != before.latr || par->map != before.map) && !(fabs(par->latr) <= 90.0))
            return "whose centre latitude lies past a pole";
        return nullptr;
    }
    for (int axis = 0; axis < 2; axis++) {
        const bool x = axis == 0;
        const double low = x ? par->xleft : par->ybottom, high = x ? par->xright : par->ytop;
        const int mode = x ? par->xmode : par->ymode;
        const bool same = before.map == ZQ_MAP_NONE && (x ? before.xmode : before.ymode) == mode &&
                          (x ? before.xleft : before.ybottom) == low && (x ? before.xright : before.ytop) == high;
        if (same) continue;
        // The keys that move both bounds (xrange, center, zoom) can put one
        // past the value that marks a bound unset, where it would be read
        // as unset: as a bound set there by its own key, it is refused.
        if (low > ZQ_VIEWPORT_UNSET || high > ZQ_VIEWPORT_UNSET)
            return "with a bound above 2e30, the value that marks a bound unset";
        if (low >= ZQ_VIEWPORT_UNSET || high >= ZQ_VIEWPORT_UNSET) continue;
        if (bound_lost(mode, low, high)) return "whose corners would not read back the bounds set";
    }
    return nullptr;
}

int ZQViewport::parseCheckedValue(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object)
{
    ZQViewport *vp = static_cast<ZQViewport *>(object);
    // Only the viewport's own record is checked.
    if (vp == nullptr || paramRec != (char *)&vp->par) return ZU_ParseConfigValue(spec, value, paramRec, object);
    ZqViewport *par = record(paramRec);
    // Every setting is one of a whole: the view is judged once all are
    // applied.
    const bool alone = vp->settings_depth == 0;
    if (alone) vp->beginSettings();
    ZqViewportView before = saveView(par);
    int rc = ZU_ParseConfigValue(spec, value, paramRec, object);
    if (rc >= 0 && spec->name != nullptr && !strcmp(spec->name, "range")) fitCentreNudge(par);
    if (rc >= 0 && !same_settings(before, saveView(par))) {
        vp->settings_key = spec->name ? spec->name : "";
        vp->settings_value = value ? value : "";
    }
    return alone ? vp->endSettings(rc) : rc;
}

void ZQViewport::beginSettings()
{
    // Every key given with the view is kept too (margins, fill, sizes):
    // a refusal puts them back with the view. They are all small, and
    // the view's judgement may refuse even a single key.
    ZUConfigure::beginWhole(2);
    if (settings_depth++ > 0) return;
    settings_before = saveView(&par);
    settings_were_finite = viewIsFinite(&par);
    settings_key.clear();
    settings_value.clear();
}

int ZQViewport::endSettings(int result)
{
    if (settings_depth <= 0) return result;
    if (--settings_depth > 0) return ZUConfigure::endWhole(result);
    return ZUConfigure::endWhole(judgeSettings(result));
}

int ZQViewport::judgeSettings(int result)
{
    if (result < 0) {
        // A setting refused: none of the others changes the view either.
        restoreView(&par, settings_before);
        return result;
    }
    if (same_settings(settings_before, saveView(&par))) return result;
    const char *why = refuseViewOutsideLimits(&par, settings_before, settings_were_finite);
    if (why == nullptr) {
        why = refuseScriptView(&par, settings_before);
        if (why != nullptr) restoreView(&par, settings_before);
    }
    if (why == nullptr) {
        if (!same_view(settings_before, &par)) script_view_set = true;
        return result;
    }
    zu_register_error(0, "ZQViewport::configure: %s '%s' gives a view %s; the view is kept.\n",
                      settings_key.constData(), ZU_ShownValue(settings_value.constData()).c_str(), why);
    return -1;
}

int ZQViewport::configure(const char *key1, ...)
{
    va_list ap;
    va_start(ap, key1);
    beginSettings();
    int r = vconfigure((char *)key1, ap);
    va_end(ap);
    return endSettings(r);
}

int ZQViewport::configure(ParamSet *params)
{
    beginSettings();
    return endSettings(ZQConfigure::configure(params));
}

int ZQViewport::parseCheckedSize(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object)
{
    ZQViewport *vp = static_cast<ZQViewport *>(object);
    const bool size = spec->name != nullptr && (!strcmp(spec->name, "width") || !strcmp(spec->name, "height"));
    if (vp == nullptr || paramRec != (char *)&vp->par || !size)
        return ZU_ParseConfigValue(spec, value, paramRec, object);
    int *field = (int *)(paramRec + spec->offset);
    const int before = *field;
    int rc = ZU_ParseConfigValue(spec, value, paramRec, object);
    if (rc < 0 || (*field >= 0 && *field <= ZQ_VIEWPORT_SIZE_MOST)) return rc;
    // Every layer of the map would be drawn across the whole size at every
    // repaint, however little of it the widget shows.
    *field = before;
    zu_register_error(0, "ZQViewport::configure: %s '%s' gives a view no screen or page can hold; the view is kept.\n",
                      spec->name, ZU_ShownValue(value ? value : "").c_str());
    return -1;
}

// ---------------------------------------------------------------- print

static char *viewport_print_displaywidth(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec,
                                         int offset, void *object)
{
    return print_int(paramRec, offset);
}

static char *viewport_print_xoff(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                 void *object)
{
    return print_int(paramRec, offset);
}

static char *viewport_print_yoff(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                 void *object)
{
    return print_int(paramRec, offset);
}

static char *viewport_print_xgain(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                  void *object)
{
    return print_fixed3(paramRec, offset);
}

static char *viewport_print_ygain(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                  void *object)
{
    return print_fixed3(paramRec, offset);
}

static char *viewport_print_latr(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                 void *object)
{
    return print_fixed3(paramRec, offset);
}

static char *viewport_print_lonr(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                 void *object)
{
    return print_fixed3(paramRec, offset);
}

static char *viewport_print_latl(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                 void *object)
{
    return print_fixed3(paramRec, offset);
}

static char *viewport_print_lonl(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                 void *object)
{
    return print_fixed3(paramRec, offset);
}

static char *viewport_print_mode(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                 void *object)
{
    switch (*(int *)(paramRec + offset)) {
        case ZQ_AXIS_LOG:
            return strdup("log");
        case ZQ_AXIS_TIME:
            return strdup("time");
        default:
            return strdup("lin");
    }
}

static char *viewport_print_tran(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                 void *object)
{
    static const char *const names[] = {"none", "edp", "globe", "merc", "geog"};
    int map = *(int *)(paramRec + offset);
    return strdup(map >= 0 && map <= 4 ? names[map] : "none");
}

static char *viewport_print_one_margin(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec,
                                       int offset, void *object)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%d", *(int *)(paramRec + offset));
    return strdup(buf);
}

static char *viewport_print_margin(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                   void *object)
{
    ZqViewport *par = record(paramRec);
    char buf[64];
    snprintf(buf, sizeof(buf), "%d %d %d %d", par->mleft, par->mright, par->mbottom, par->mtop);
    return strdup(buf);
}

static char *viewport_print_xbb(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                void *object)
{
    return print_exp(*(double *)(paramRec + offset));
}

static char *viewport_print_ybb(ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *paramRec, int offset,
                                void *object)
{
    double bound = *(double *)(paramRec + offset);
    // An unset bound prints as unset, not as the pole it would map to.
    if (record(paramRec)->map == ZQ_MAP_MERC && !unset(bound)) bound = ZQViewport::mercatorLatitude(bound);
    return print_exp(bound);
}

// ---------------------------------------------------------------- table

static ZU_CustomOption displaywidthOption = {viewport_parse_displaywidth, viewport_print_displaywidth, nullptr};
static ZU_CustomOption xoffOption = {viewport_parse_xoff, viewport_print_xoff, nullptr};
static ZU_CustomOption yoffOption = {viewport_parse_yoff, viewport_print_yoff, nullptr};
static ZU_CustomOption xgainOption = {viewport_parse_xgain, viewport_print_xgain, nullptr};
static ZU_CustomOption ygainOption = {viewport_parse_ygain, viewport_print_ygain, nullptr};
static ZU_CustomOption tranOption = {viewport_parse_tran, viewport_print_tran, nullptr};
static ZU_CustomOption latrOption = {viewport_parse_latr, viewport_print_latr, nullptr};
static ZU_CustomOption lonrOption = {viewport_parse_lonr, viewport_print_lonr, nullptr};
static ZU_CustomOption latlOption = {viewport_parse_latl, viewport_print_latl, nullptr};
static ZU_CustomOption lonlOption = {viewport_parse_lonl, viewport_print_lonl, nullptr};
static ZU_CustomOption modeOption = {viewport_parse_mode, viewport_print_mode, nullptr};
static ZU_CustomOption marginOption = {viewport_parse_margin, viewport_print_margin, nullptr};
static ZU_CustomOption oneMarginOption = {viewport_parse_one_margin, viewport_print_one_margin, nullptr};
static ZU_CustomOption xbbOption = {viewport_parse_xbb, viewport_print_xbb, nullptr};
static ZU_CustomOption ybbOption = {viewport_parse_ybb, viewport_print_ybb, nullptr};
static ZU_CustomOption zoomOption = {viewport_parse_zoom, nullptr, nullptr};
static ZU_CustomOption centerOption = {viewport_parse_center, nullptr, nullptr};
static ZU_CustomOption xrangeOption = {viewport_parse_xrange, nullptr, nullptr};

#define OFF(field) ((int)offsetof(ZqViewport, field))

ZU_ConfigureSpec ZQViewport::configSpecs[] = {
    {"int", "width", "0", OFF(width), 0, nullptr},
    {"int", "height", "0", OFF(height), 0, nullptr},
    {"custom", "display_width", nullptr, OFF(display_width), ZU_CONFIGURE_NO_DEFAULT, &displaywidthOption},
    {"custom", "display_height", nullptr, OFF(display_height), ZU_CONFIGURE_NO_DEFAULT, &displaywidthOption},
    {"custom", "mleft", "0", OFF(mleft), 0, &oneMarginOption},
    {"custom", "mright", "0", OFF(mright), 0, &oneMarginOption},
    {"custom", "mbottom", "0", OFF(mbottom), 0, &oneMarginOption},
    {"custom", "mtop", "0", OFF(mtop), 0, &oneMarginOption},
    {"custom", "xtranslate", "0", OFF(xtranslate), ZU_CONFIGURE_NULL_OK, &xoffOption},
    {"custom", "ytranslate", "0", OFF(ytranslate), ZU_CONFIGURE_NULL_OK, &yoffOption},
    {"custom", "xgain", "1.0", OFF(xgain), ZU_CONFIGURE_NULL_OK, &xgainOption},
    {"custom", "ygain", "1.0", OFF(ygain), ZU_CONFIGURE_NULL_OK, &ygainOption},
    {"int", "xgain_anchor", "0", OFF(xgain_anchor), 0, nullptr},
    {"int", "ygain_anchor", "0", OFF(ygain_anchor), 0, nullptr},
    {"custom", "map", "none", OFF(map), 0, &tranOption},
    {"custom", "latr", "0.0", OFF(latr), 0, &latrOption},
    {"custom", "lonr", "0.0", OFF(lonr), 0, &lonrOption},
    {"custom", "latl", "-999.0", OFF(latl), 0, &latlOption},
    {"custom", "lonl", "0.0", OFF(lonl), 0, &lonlOption},
    {"double", "range", "40.0", OFF(range), 0, nullptr},
    {"double", "opacity", "1.0", OFF(opacity), 0, nullptr},
    {"custom", "xmode", "lin", OFF(xmode), 0, &modeOption},
    {"custom", "ymode", "lin", OFF(ymode), 0, &modeOption},
    {"custom", "margin", nullptr, 0, ZU_CONFIGURE_NO_DEFAULT, &marginOption},
    {"custom", "xright", nullptr, OFF(xright), ZU_CONFIGURE_NULL_OK, &xbbOption},
    {"custom", "xleft", nullptr, OFF(xleft), ZU_CONFIGURE_NULL_OK, &xbbOption},
    {"boolean", "preserve_xscale", "0", OFF(preserve_xscale), 0, nullptr},
    {"custom", "ybottom", nullptr, OFF(ybottom), ZU_CONFIGURE_NULL_OK, &ybbOption},
    {"custom", "ytop", nullptr, OFF(ytop), ZU_CONFIGURE_NULL_OK, &ybbOption},
    {"custom", "zoom", nullptr, 0, ZU_CONFIGURE_NULL_OK, &zoomOption},
    {"custom", "center", nullptr, 0, ZU_CONFIGURE_NULL_OK, &centerOption},
    {"boolean", "preserve_yscale", "0", OFF(preserve_yscale), 0, nullptr},
    {"double", "constant_aspect", "0.0", OFF(constant_aspect), 0, nullptr},
    {"boolean", "center_yscale", "0", OFF(center_yscale), 0, nullptr},
    {"custom", "xrange", nullptr, 0, ZU_CONFIGURE_NULL_OK, &xrangeOption},
    {"boolean", "default_event_interaction", "1", OFF(default_event_interaction), 0, nullptr},
    {"color", "fill", nullptr, OFF(fill), ZU_CONFIGURE_NULL_OK, nullptr},
    {"color", "fill_frame", nullptr, OFF(fill_frame), ZU_CONFIGURE_NULL_OK, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

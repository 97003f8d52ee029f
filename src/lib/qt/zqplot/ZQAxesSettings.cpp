// The settings of an axes item: construction, the settings table and the
// custom procedures behind the tick, grid width, tick length and grid
// colour keys. A custom row's offset field carries a code that says which
// fields its procedure sets (one axis or both, major or minor ticks or
// grid lines); rows later in the table override what earlier ones set when
// the defaults are applied.

#include <QByteArray>
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <utility>

#include "ZQAxes.h"
#include "ZQViewport.h"
#include "ZQ_CNumbers.h"
#include "basekit.h"
#include "zuerror.h"
#include "ZUConfigure.h"

namespace {

// paramRec is the record that init hands to setConfigureSpecs, namely &par, so the cast gives back
// the axes' parameter fields.
inline ZqAxes *record(char *paramRec)
{
    return reinterpret_cast<ZqAxes *>(paramRec);
}

// A null pointer and a zero-length text both count as empty. Rows flagged EMPTY may pass a null
// value.
inline bool empty(const char *value)
{
    return value == nullptr || value[0] == '\0';
}

// Marks the row as really changed. The procedures call this only when a target's value differs
// from what it held before.
inline void changed(ZU_ConfigureSpec *spec)
{
    spec->specFlags |= ZU_CONFIGURE_CHANGED;
}

// The fields a code sets: the first target and, for codes that set both
// axes, the second (x before y).
template <class T>
struct Targets {
    T *first = nullptr;
    T *second = nullptr;
};

// Codes 0-5 select tick widths and 6-11 grid widths. Within each group, even codes pick major and
// odd codes pick minor lines; 0/1 and 6/7 set both axes. For example, code 9 yields
// xgrid_small_width alone. Any other code yields two nulls, which callers report as an illegal
// offset.
Targets<int> linewidth_targets(ZqAxes *a, int code)
{
    switch (code) {
    case 0: return {&a->xtic_width, &a->ytic_width};
    case 1: return {&a->xtic_small_width, &a->ytic_small_width};
    case 2: return {&a->xtic_width, nullptr};
    case 3: return {&a->xtic_small_width, nullptr};
    case 4: return {&a->ytic_width, nullptr};
    case 5: return {&a->ytic_small_width, nullptr};
    case 6: return {&a->xgrid_width, &a->ygrid_width};
    case 7: return {&a->xgrid_small_width, &a->ygrid_small_width};
    case 8: return {&a->xgrid_width, nullptr};
    case 9: return {&a->xgrid_small_width, nullptr};
    case 10: return {&a->ygrid_width, nullptr};
    case 11: return {&a->ygrid_small_width, nullptr};
    default: return {};
    }
}

// Only codes 0-5 exist for lengths, so a grid code such as 6 yields nothing.
Targets<double> ticlength_targets(ZqAxes *a, int code)
{
    switch (code) {
    case 0: return {&a->xtic_length, &a->ytic_length};
    case 1: return {&a->xtic_small_length, &a->ytic_small_length};
    case 2: return {&a->xtic_length, nullptr};
    case 3: return {&a->xtic_small_length, nullptr};
    case 4: return {&a->ytic_length, nullptr};
    case 5: return {&a->ytic_small_length, nullptr};
    default: return {};
    }
}

Targets<ZQ_Color> colorgrid_targets(ZqAxes *a, int code)
{
    switch (code) {
    case 0: return {&a->xgrid_color, &a->ygrid_color};
    case 1: return {&a->xgrid_small_color, &a->ygrid_small_color};
    case 2: return {&a->xgrid_color, nullptr};
    case 3: return {&a->xgrid_small_color, nullptr};
    case 4: return {&a->ygrid_color, nullptr};
    case 5: return {&a->ygrid_small_color, nullptr};
    default: return {};
    }
}

// Uses strdup so that every print result is malloc'ed, the same as the ones printf_copy returns.
char *copy(const char *text)
{
    return strdup(text);
}

char *printf_copy(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *printf_copy(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *out = nullptr;
    ZQ_CNumbers c_numbers;
    // vasprintf allocates the result. On failure its pointer is not usable, so it is reset and the
    // caller gets null.
    if (vasprintf(&out, format, ap) < 0) out = nullptr;
    va_end(ap);
    return out;
}

// An invalid colour prints as "NULL". Otherwise the text is the colour's spec. holder keeps those
// bytes alive until the caller has formatted them.
const char *color_text(const ZQ_Color *color, QByteArray &holder)
{
    if (!color->color.isValid()) return "NULL";
    holder = color->spec.toLocal8Bit();
    return holder.constData();
}

}  // namespace

// Tick and grid line widths; an empty value is -1 (no lines).
static int axes_parse_linewidth(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *paramRec, int code,
                                void *)
{
    // An empty width becomes "-1", so clearing the value turns those lines off. This is the same
    // value the *_grids_small rows use by default.
    const char *text = empty(value) ? "-1" : value;
    Targets<int> t = linewidth_targets(record(paramRec), code);
    if (t.first == nullptr) {
        zu_register_error(0, "axes_parse_linewidth: Illegal offset value\n");
        return -1;
    }
    // The first target's old value is kept so the change flag is set only on a real change.
    int old_first = *t.first;
    if (ZU_ExactValuesOn()) {
        // A script's width is a whole number in full (80.0 is 80), within
        // an int; nothing else is cut to one.
        long whole = 0;
        int rc = ZU_ReadWhole(text, INT_MIN, INT_MAX, &whole);
        if (rc != ZU_READ_OK) {
            zu_register_error(0, "axes_parse_linewidth: Illegal linewidth value %s\n", ZU_ShownValue(text).c_str());
            ZU_RefuseNumber("axes_parse_linewidth", spec->name, text, rc, INT_MIN, INT_MAX);
            return -1;
        }
        *t.first = (int)whole;
        // The second target is compared before it is overwritten. With x=1 and y=3, setting "1"
        // leaves x unchanged, but y differs, so the row is marked changed.
        bool differs = *t.first != old_first;
        if (t.second != nullptr) {
            differs = differs || *t.second != (int)whole;
            *t.second = (int)whole;
        }
        if (differs) changed(spec);
        return 0;
    }
    char *end = nullptr;
    // Base 0 lets strtol read hex and octal, so "0x10" is 16 and "010" is 8. Out-of-range numbers
    // are clamped before the trailing-text check, so "99999999999" becomes INT_MAX.
    long number = strtol(text, &end, 0);
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    // A refused value leaves the width as it was.
    if (end == text || *end != '\0') {
        zu_register_error(0, "axes_parse_linewidth: Illegal linewidth value %s\n", ZU_ShownValue(text).c_str());
        return -1;
    }
    *t.first = (int)number;
    bool differs = *t.first != old_first;
    if (t.second != nullptr) {
        differs = differs || *t.second != (int)number;
        *t.second = (int)number;
    }
    if (differs) changed(spec);
    return 0;
}

static char *axes_print_linewidth(ZU_ConfigureSpec *, ZU_ClientData, char *paramRec, int code, void *)
{
    Targets<int> t = linewidth_targets(record(paramRec), code);
    if (t.first == nullptr) return copy("Illegal offset value");
    // Rows that set both axes print "x y", for example "1 1". Single-axis rows print one number.
    if (t.second != nullptr) return printf_copy("%d %d", *t.first, *t.second);
    return printf_copy("%d", *t.first);
}

// Tick lengths in pixels; an empty value changes nothing.
static int axes_parse_ticlength(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *paramRec, int code,
                                void *)
{
    // An empty length returns before the code check, so even a row with an unknown code accepts it
    // silently.
    if (empty(value)) return 0;
    Targets<double> t = ticlength_targets(record(paramRec), code);
    if (t.first == nullptr) {
        zu_register_error(0, "Illegal offset value");
        return -1;
    }
    double old_first = *t.first;
    char *end = nullptr;
    double number = text_to_double(value, &end);
    // A script's text is a number as ZU_ReadFinite reads it ("0x1p3" is
    // none); nan and the infinities are refused below, with the range.
    double exact = 0.0;
    // When the plain reader consumed the whole text but ZU_ReadFinite finds no number in it, end
    // is moved back to the start. The text is then refused as no number.
    if (ZU_ExactValuesOn() && end != value && *end == '\0' && ZU_ReadFinite(value, &exact) == ZU_READ_NO_NUMBER)
        end = value;
    if (end == value || *end != '\0') {
        if (code == 1)
            zu_register_error(0, "Illegal ticlengthidth value %s\n", ZU_ShownValue(value).c_str());
        else
            zu_register_error(0, "Illegal ticlength value %s\n", ZU_ShownValue(value).c_str());
        // In exact mode the refusal is also reported with its reason: either no number at all or
        // text after the number. There are no bounds.
        if (ZU_ExactValuesOn())
            ZU_RefuseNumber("axes_parse_ticlength", spec->name, value,
                            end == value ? ZU_READ_NO_NUMBER : ZU_READ_TEXT_AFTER, 0, 0);
        return -1;
    }
    // A script's length in pixels is one as its line widths are: a finite
    // number within the pixels a page has (nan or 1e300 draw no tics, or
    // numbers far off the page). Texts of parameter files keep their
    // reading.
    if (ZU_ExactValuesOn() && (!std::isfinite(number) || std::fabs(number) > (double)INT_MAX)) {
        zu_register_error(0, "axes_parse_ticlength: '%s' for %s is not a length from %d to %d pixels.\n", ZU_ShownValue(value).c_str(),
                          spec->name, -INT_MAX, INT_MAX);
        return -1;
    }
    *t.first = number;
    bool differs = *t.first != old_first;
    if (t.second != nullptr) {
        differs = differs || *t.second != number;
        *t.second = number;
    }
    if (differs) changed(spec);
    return 0;
}

static char *axes_print_ticlength(ZU_ConfigureSpec *, ZU_ClientData, char *paramRec, int code, void *)
{
    Targets<double> t = ticlength_targets(record(paramRec), code);
    if (t.first == nullptr) return copy("Illegal offset value");
    // %lf prints six decimals, so the default pair prints as "10.000000 10.000000".
    if (t.second != nullptr) return printf_copy("%lf %lf", *t.first, *t.second);
    return printf_copy("%lf", *t.first);
}

// Grid colours; an empty (or absent) value is no colour: no grid lines.
static int axes_parse_colorgrids(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *paramRec, int code,
                                 void *)
{
    // The code is checked before the value, so an unknown code fails even when the value is empty.
    Targets<ZQ_Color> t = colorgrid_targets(record(paramRec), code);
    if (t.first == nullptr) {
        zu_register_error(0, "axes_parse_colorgrids: Illegal offset value\n");
        return -1;
    }
    QString text = QString::fromLocal8Bit(value ? value : "");
    ZQ_Color *targets[2] = {t.first, t.second};
    // Each target is parsed from the same text, one after the other. If the second target fails,
    // the first has already been set by then.
    for (ZQ_Color *target : targets) {
        if (target == nullptr) continue;
        QColor before = target->color;
        if (ZQ_ParseColor(text, *target, spec->name) < 0) {
            zu_register_error(0, "axes_parse_colorgrids: ZQ_ParseColor() error.\n");
            return -1;
        }
        // Only the QColor is compared, so a new spec text naming the same colour does not mark the
        // row.
        if (target->color != before) changed(spec);
    }
    return 0;
}

static char *axes_print_colorgrids(ZU_ConfigureSpec *, ZU_ClientData, char *paramRec, int code, void *)
{
    Targets<ZQ_Color> t = colorgrid_targets(record(paramRec), code);
    if (t.first == nullptr) return copy("Illegal offset value");
    // Two holders let both colour texts stay alive for the single printf_copy call.
    QByteArray a, b;
    if (t.second != nullptr) return printf_copy("%s %s", color_text(t.first, a), color_text(t.second, b));
    return printf_copy("%s", color_text(t.first, a));
}

// The widths, lengths and grid colours of a row kept for a refused
// configure to put back: the row's offset is its code.
template <class T, Targets<T> (*targets)(ZqAxes *, int)>
static void *keep_targets(ZU_ConfigureSpec *spec, char *paramRec, void *)
{
    // For custom rows the offset field holds the code, so keep and restore find the same targets.
    // A single-target row leaves second default-constructed, and restore never writes it back
    // because its second target is null.
    Targets<T> t = targets(record(paramRec), spec->offset);
    auto *saved = new std::pair<T, T>();
    if (t.first != nullptr) saved->first = *t.first;
    if (t.second != nullptr) saved->second = *t.second;
    return saved;
}

template <class T, Targets<T> (*targets)(ZqAxes *, int)>
static void restore_targets(ZU_ConfigureSpec *spec, char *paramRec, void *, void *kept)
{
    // The pair was made by keep_targets for this same row. It is deleted here, or in drop_targets
    // if nothing is restored.
    auto *saved = (std::pair<T, T> *)kept;
    Targets<T> t = targets(record(paramRec), spec->offset);
    if (t.first != nullptr) *t.first = saved->first;
    if (t.second != nullptr) *t.second = saved->second;
    delete saved;
}

template <class T>
static void drop_targets(ZU_ConfigureSpec *, void *kept)
{
    delete (std::pair<T, T> *)kept;
}

// There is one keeper per custom procedure, and init attaches each one by matching a row's
// customPtr.
static const ZU_Keeper linewidth_keeper = {-1, 0, keep_targets<int, linewidth_targets>,
                                           restore_targets<int, linewidth_targets>, drop_targets<int>, 0};
static const ZU_Keeper ticlength_keeper = {-1, 0, keep_targets<double, ticlength_targets>,
                                           restore_targets<double, ticlength_targets>, drop_targets<double>, 0};
static const ZU_Keeper colorgrid_keeper = {-1, 0, keep_targets<ZQ_Color, colorgrid_targets>,
                                           restore_targets<ZQ_Color, colorgrid_targets>, drop_targets<ZQ_Color>, 0};

static ZU_CustomOption linewidth_option = {axes_parse_linewidth, axes_print_linewidth, nullptr};
static ZU_CustomOption ticlength_option = {axes_parse_ticlength, axes_print_ticlength, nullptr};
static ZU_CustomOption colorgrids_option = {axes_parse_colorgrids, axes_print_colorgrids, nullptr};

// Gives the byte offset of a ZqAxes field for the plain rows. Custom rows put a code there
// instead.
#define OFF(field) ((int)offsetof(ZqAxes, field))
#define EMPTY ZU_CONFIGURE_NULL_OK

// Rows set both axes first and then each axis. For example, color_grids_small's null default
// clears both minor grid colours, then color_grids_x_small and color_grids_y_small set them to
// lightgray.
ZU_ConfigureSpec ZQAxes::configSpecs[] = {
    {"boolean", "xvisible_tics", "1", OFF(xvisible_tics), 0, nullptr},
    {"boolean", "yvisible_tics", "1", OFF(yvisible_tics), 0, nullptr},
    {"color", "color_labels", "black", OFF(color_labels), EMPTY, nullptr},
    {"color", "color_numbers", "black", OFF(color_numbers), EMPTY, nullptr},
    {"color", "color_axes", "black", OFF(color_axes), EMPTY, nullptr},
    {"font", "font_labels", "Helvetica 16", OFF(font_labels), 0, nullptr},
    {"font", "font_numbers", "Helvetica 12", OFF(font_numbers), 0, nullptr},
    {"font", "font_numbers_superscripts", "Helvetica 8", OFF(font_numbers_superscripts), 0, nullptr},
    {"int", "linewidth_box", "1", OFF(linewidth_box), 0, nullptr},
    {"int", "linewidth_time_axis", "1", OFF(linewidth_time_axis), 0, nullptr},
    {"color", "color_time_axis", "black", OFF(color_time_axis), 0, nullptr},
    {"custom", "linewidth_tics", "1", 0, EMPTY, &linewidth_option},
    {"custom", "linewidth_tics_small", "0", 1, EMPTY, &linewidth_option},
    {"custom", "length_tics", "10", 0, EMPTY, &ticlength_option},
    {"custom", "length_tics_small", "5", 1, EMPTY, &ticlength_option},
    {"custom", "linewidth_tics_x", "1", 2, EMPTY, &linewidth_option},
    {"custom", "linewidth_tics_x_small", "0", 3, EMPTY, &linewidth_option},
    {"custom", "length_tics_x", "10", 2, EMPTY, &ticlength_option},
    {"custom", "length_tics_x_small", "5", 3, EMPTY, &ticlength_option},
    {"custom", "linewidth_tics_y", "1", 4, EMPTY, &linewidth_option},
    {"custom", "linewidth_tics_y_small", "0", 5, EMPTY, &linewidth_option},
    {"custom", "length_tics_y", "10", 4, EMPTY, &ticlength_option},
    {"custom", "length_tics_y_small", "5", 5, EMPTY, &ticlength_option},
    {"int", "mindx", "200", OFF(mindx), 0, nullptr},
    {"int", "mindy", "100", OFF(mindy), 0, nullptr},
    {"double", "xincrement", "0.0", OFF(xincrement), 0, nullptr},
    {"double", "xincrement_small", "0.0", OFF(xincrement_small), 0, nullptr},
    {"double", "yincrement", "0.0", OFF(yincrement), 0, nullptr},
    {"double", "yincrement_small", "0.0", OFF(yincrement_small), 0, nullptr},
    {"string", "xlabel", "", OFF(xlabel), 0, nullptr},
    {"string", "ylabel", "", OFF(ylabel), 0, nullptr},
    {"string", "xformat", "auto", OFF(xformat), 0, nullptr},
    {"string", "yformat", "auto", OFF(yformat), 0, nullptr},
    {"string", "axis_style", "nsew", OFF(axis_style), 0, nullptr},
    {"string", "tic_style", "nisieiwi", OFF(tic_style), 0, nullptr},
    {"string", "time_format", "%T", OFF(time_format), 0, nullptr},
    {"string", "date_format", "%G", OFF(date_format), 0, nullptr},
    {"boolean", "xvisible_grids", "0", OFF(xvisible_grids), 0, nullptr},
    {"boolean", "yvisible_grids", "0", OFF(yvisible_grids), 0, nullptr},
    {"custom", "color_grids", "gray", 0, EMPTY, &colorgrids_option},
    {"custom", "color_grids_small", nullptr, 1, EMPTY, &colorgrids_option},
    {"custom", "color_grids_x", "gray", 2, EMPTY, &colorgrids_option},
    {"custom", "color_grids_x_small", "lightgray", 3, EMPTY, &colorgrids_option},
    {"custom", "color_grids_y", "gray", 4, EMPTY, &colorgrids_option},
    {"custom", "color_grids_y_small", "lightgray", 5, EMPTY, &colorgrids_option},
    {"custom", "linewidth_grids", "1", 6, EMPTY, &linewidth_option},
    {"custom", "linewidth_grids_small", "-1", 7, EMPTY, &linewidth_option},
    {"custom", "linewidth_grids_x", "1", 8, EMPTY, &linewidth_option},
    {"custom", "linewidth_grids_x_small", "-1", 9, EMPTY, &linewidth_option},
    {"custom", "linewidth_grids_y", "1", 10, EMPTY, &linewidth_option},
    {"custom", "linewidth_grids_y_small", "-1", 11, EMPTY, &linewidth_option},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

// The record is value-initialised: plain fields 0, texts null, colours
// without colour, fonts the default font.
ZQAxes::ZQAxes(ZQViewport *viewport) : ZQViewportItem(viewport, nullptr, "ZQAxes", 1), par()
{
    // Builds the table defaults and attaches the keepers as soon as the item exists.
    init();
}

// Frees the eight string fields of the table and nulls them. A field still null is passed to free,
// which accepts it.
ZQAxes::~ZQAxes()
{
    char **texts[] = {&par.xlabel,      &par.ylabel,      &par.xformat,    &par.yformat,
                      &par.time_format, &par.date_format, &par.axis_style, &par.tic_style};
    for (char **text : texts) {
        free(*text);
        *text = nullptr;
    }
}

int ZQAxes::init()
{
    // These tick values equal the defaults of the tick rows in the table.
    par.xtic_width = par.ytic_width = 1;
    par.xtic_small_width = par.ytic_small_width = 0;
    par.xtic_length = par.ytic_length = 10.0;
    par.xtic_small_length = par.ytic_small_length = 5.0;
    par.pen_style = 1;  // Qt::SolidLine
    // The record passed here is par, which every custom procedure reaches again through record.
    int rc = setConfigureSpecs(configSpecs, (char *)&par, "ZQAxes", this, 1);
    // The walk stops at the "end" row. Only custom rows get a keeper, attached by row name after
    // the specs are set.
    for (ZU_ConfigureSpec *row = configSpecs; strcmp(row->type, "end"); row++) {
        if (strcmp(row->type, "custom")) continue;
        const ZU_CustomOption *o = row->customPtr;
        if (o == &linewidth_option) addKeeper(row->name, &linewidth_keeper);
        if (o == &ticlength_option) addKeeper(row->name, &ticlength_keeper);
        if (o == &colorgrids_option) addKeeper(row->name, &colorgrid_keeper);
    }
    return rc;
}

// Events are not handled; every call returns 1.
int ZQAxes::processEvent(int, QEvent *)
{
    return 1;
}

// Drawing is done entirely by draw.
int ZQAxes::drawViewportItem(QPainter *painter)
{
    return draw(painter);
}

void ZQAxes::setVisibility()
{
}

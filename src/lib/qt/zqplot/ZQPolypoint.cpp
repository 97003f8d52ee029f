/*
 * Turns a polypoint item's settings into a ZQGlyphs container holding one ZQGlyph per point; the
 * item itself draws nothing. The point keys (vector, zqxy, zqxyl) free the old container and build
 * a new one through make_container, from the record's layer, callbacks, mode, default symbol and
 * size. Each glyph then gets style lists copied from the record's shared ZQGraphicsContext. The
 * style keys write named items into that context and keep the text they came from, and a point's
 * label may carry its own colours, size and symbol in braces. Because a style can be rebuilt only
 * by parsing it, the keepers save each style as text and restore it by calling its parser again.
 */
#include "ZQPolypoint.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QByteArray>
#include <string>

#include "ZQGlyphs.h"
#include "ZQLayer.h"
#include "ZQViewport.h"
#include "ZQ_CNumbers.h"
#include "ZQ_Color.h"
#include "ZQ_Font.h"
#include "ZQ_InProcessAddress.h"
#include "basekit.h"
#include "zuerror.h"
#include "zuvector.h"
#include "zuvector2.h"
#include "ZUConfigure.h"

namespace {

// Characters of a point label that are read; the rest is cut.
const size_t MAX_LABEL = 8191;

// Maps a symbol name, as written in settings and labels, to its code.
struct SymbolName {
    const char *name;
    int code;
};

const SymbolName symbol_names[] = {
    {"point", ZQ_SYMBOL_POINT},   {"cross", ZQ_SYMBOL_CROSS},   {"x", ZQ_SYMBOL_X},
    {"triangle", ZQ_SYMBOL_TRIANGLE}, {"square", ZQ_SYMBOL_SQUARE}, {"circle", ZQ_SYMBOL_CIRCLE},
    {"star", ZQ_SYMBOL_STAR},     {"diamond", ZQ_SYMBOL_DIAMOND},
};

// Returns -1 for an unknown name; matching is exact and case-sensitive.
int symbol_code(const char *name)
{
    for (const SymbolName &s : symbol_names)
        if (strcmp(s.name, name) == 0) return s.code;
    return -1;
}

ZqPolypoint *record_of(char *record)
{
    return reinterpret_cast<ZqPolypoint *>(record);
}

// A whole text that is a number (C locale); false otherwise.
bool whole_number(const char *text, double *value)
{
    // A null or empty text is never a number, so callers handle it separately.
    if (text == nullptr || *text == '\0') return false;
    // A script's number is finite too.
    if (ZU_ExactValuesOn()) return ZU_ReadFinite(text, value) == ZU_READ_OK;
    // Otherwise the whole text must be used: "2.5" gives 2.5, while "2.5x" is refused.
    char *end = nullptr;
    double v = text_to_double(text, &end);
    if (end == text || *end != '\0') return false;
    *value = v;
    return true;
}

// Replaces the glyph's item lists by copies of lists.
void set_glyph_lists(ZQGlyph *glyph, const QList<QList<ZqGraphicsContextItem> *> &lists)
{
    // The glyph owns its lists, so the old ones are deleted before the copies go in; a null entry
    // in lists is skipped.
    for (QList<ZqGraphicsContextItem> *list : glyph->par.contexts) delete list;
    glyph->par.contexts.clear();
    for (QList<ZqGraphicsContextItem> *list : lists)
        if (list != nullptr) glyph->par.contexts.append(ZQGraphicsContext::copy(list));
}

void set_glyph_symbol(ZQGlyph *glyph, int code)
{
    // If getSymbol has no item for the code, the glyph keeps the symbol it had.
    ZqGraphicsContextItem *symbol = ZQGraphicsContext::getSymbol(code);
    if (symbol != nullptr) glyph->par.symbol = *symbol;
}

// A point without a label of its own: the container's default shape and
// the polypoint's "default" list.
void set_glyph_default(ZQGlyph *glyph, ZQGraphicsContext *gc)
{
    set_glyph_symbol(glyph, ZQ_SYMBOL_DEFAULT);
    QList<QList<ZqGraphicsContextItem> *> lists;
    lists.append(gc->getGc("default"));
    set_glyph_lists(glyph, lists);
}

// A new, empty container with the item's defaults, callbacks and layer.
ZQGlyphs *make_container(ZQPolypoint *item)
{
    // Overwrites p->glyphs without deleting it, so callers call polypoint_free_points first.
    ZqPolypoint *p = &item->par;
    ZQGlyphs *glyphs = new ZQGlyphs(item->viewport, nullptr);
    if (!p->layer.isEmpty()) glyphs->setLayer(p->layer);
    glyphs->setGlyphCallbacks(p->callbacks);
    glyphs->setInteractionMode(p->interaction);
    glyphs->setShapeDefault(p->symbol);
    glyphs->setSizeDefault(p->size);
    // Label text is styled from the "defaultlabel" group as it stands when the container is made.
    glyphs->setLabelGC(p->gc->getGc("defaultlabel"));
    p->glyphs = glyphs;
    return glyphs;
}

// Column number after the handle's colon: a decimal number from 0 up. A
// negative one would make the vectors hand out every column at once, in a
// layout the points are not read in.
bool split_value(const char *value, std::string *handle, int *column, int *why)
{
    *why = ZU_READ_OK;
    // Examples: "quakes" gives column 0 and "quakes:2" gives column 2.
    const char *colon = strchr(value, ':');
    *column = 0;
    if (colon == nullptr) {
        *handle = value;
        return true;
    }
    handle->assign(value, (size_t)(colon - value));
    // A script's column is the whole number it writes ("3.0" is 3; "3abc"
    // and "2.9" are none), named with why when refused.
    if (ZU_ExactValuesOn()) {
        // With exact values on, ZU_ReadWhole enforces the range 0 to INT_MAX and why records the
        // reason for a refusal.
        long whole = 0;
        *why = ZU_ReadWhole(colon + 1, 0, INT_MAX, &whole);
        if (*why != ZU_READ_OK) return false;
        *column = (int)whole;
        return true;
    }
    // Without exact values, atoi reads the leading digits and only a negative column is refused.
    int n = atoi(colon + 1);
    if (n < 0) return false;
    *column = n;
    return true;
}

void free_labels(char **labels, int count)
{
    // A null labels array is allowed; each label is freed and then the array.
    if (labels == nullptr) return;
    for (int i = 0; i < count; i++) free(labels[i]);
    free(labels);
}

// Glyphs for points from a list (x, y only).
template <class T>
int points_from_list(ZQPolypoint *item, const QList<T> *list)
{
    ZqPolypoint *p = &item->par;
    // The old container is freed first, because make_container replaces the pointer without
    // deleting it.
    polypoint_free_points(p);
    ZQGlyphs *glyphs = make_container(item);
    for (const T &point : *list) {
        ZQGlyph *glyph = new ZQGlyph(item->viewport, glyphs);
        glyph->par.x = point.x;
        glyph->par.y = point.y;
        // Each point gets size 0 and the default symbol and style; any labels in the list are not
        // read.
        glyph->setSize(0);
        set_glyph_default(glyph, p->gc);
    }
    // The item passes setGlyphs on to the new container.
    item->setGlyphs();
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- labels

int polypoint_parse_bb(char *text, double *values)
{
    // strtok_r cuts the text in place, so callers pass a writable copy. "1,2,3,4,5,6" gives 0,
    // "1,2,,3" yields three fields and -1, and a seventh field is ignored.
    if (text == nullptr) return -1;
    int n = 0;
    char *save = nullptr;
    // strtok_r skips empty fields between commas.
    for (char *field = strtok_r(text, ",", &save); field != nullptr && n < 6; field = strtok_r(nullptr, ",", &save))
        values[n++] = text_to_double(field, nullptr);
    return n == 6 ? 0 : -1;
}

int polypoint_parse_label(char *label, ZQGlyph *glyph, ZQGraphicsContext *gc)
{
    // With a missing label, glyph or context, nothing changes and 0 is returned.
    if (label == nullptr || glyph == nullptr || gc == nullptr) return 0;
    // Only the first MAX_LABEL characters are read, even if no terminator falls within them.
    size_t length = strnlen(label, MAX_LABEL);
    std::string work(label, length);
    // The old label is freed, and a label with no text before the brace leaves it null.
    free(glyph->par.label);
    glyph->par.label = nullptr;

    std::string text = work, brace;
    bool has_brace = false;
    // For example, "Station A {f=red sz=8 sy=star}" finds " {" and gives text "Station A" and
    // brace "f=red sz=8 sy=star". Without " {", a bare "{" is used; without a closing brace, the
    // whole label stays text and no keys are read.
    size_t open = work.find(" {");
    size_t skip = 2;
    if (open == std::string::npos) {
        open = work.find('{');
        skip = 1;
    }
    if (open != std::string::npos) {
        size_t close = work.find('}', open + skip);
        if (close != std::string::npos) {
            text = work.substr(0, open);
            brace = work.substr(open + skip, close - open - skip);
            has_brace = true;
        }
    }
    if (!text.empty()) glyph->par.label = strdup(text.c_str());

    int code = ZQ_SYMBOL_DEFAULT;
    bool beachball = false;
    double mt[6] = {0, 0, 0, 0, 0, 0};
    ZQGraphicsContext *own = nullptr;
    int result = 0;
    if (has_brace) {
        // strtok_r needs a writable, terminated buffer, so the brace part is copied into one.
        std::vector<char> tokens(brace.begin(), brace.end());
        tokens.push_back('\0');
        char *save = nullptr;
        for (char *token = strtok_r(tokens.data(), " \t", &save); token != nullptr;
             token = strtok_r(nullptr, " \t", &save)) {
            char *equal = strchr(token, '=');
            // A token without '=' is skipped, and unknown keys also fall through unused.
            if (equal == nullptr) continue;
            *equal = '\0';
            const char *key = token;
            char *value = equal + 1;
            if (strcmp(key, "f") == 0 || strcmp(key, "n") == 0 || strcmp(key, "o") == 0) {
                ZQ_Color color;
                ZQ_ClearColor(color);
                // The mark lets a bad colour's parse complaint be dropped, so a bad label colour
                // stays quiet.
                const long mark = log_queue_mark();
                bool ok = ZQ_ParseColor(QString::fromLocal8Bit(value), color) >= 0;
                if (!ok) {
                    log_flush_to_queue_mark(mark);
                    // A fill that does not parse is left out; a bad
                    // quadrant or outline colour means none.
                    if (key[0] == 'f') continue;
                    color.color = QColor();
                }
                // The label's own context starts from gc and is made only once, at the first
                // colour, so labels without colours read gc directly.
                if (own == nullptr) own = new ZQGraphicsContext(gc);
                if (key[0] == 'f')
                    own->setGcItem("default:color_fill", ZQ_GC_FILL_COLOR, color.color, 1);
                else if (key[0] == 'n')
                    own->setGcItem("defaultbb:color_fill_node", ZQ_GC_FILL_COLOR, color.color, 1);
                else
                    own->setGcItem("default:color_outline", ZQ_GC_PEN_COLOR, color.color, 1);
            } else if (strcmp(key, "sz") == 0) {
                double size = 0.0;
                // An empty sz= sets size 0. A bad number sets result to -1 and break ends the
                // token loop, but the symbol and style below still apply.
                if (*value == '\0') {
                    glyph->setSize(0);
                } else if (whole_number(value, &size)) {
                    glyph->setSize(size);
                } else {
                    zu_register_error(0, "polypoint_parse_label: strtod() error.\n");
                    result = -1;
                    break;
                }
            } else if (strcmp(key, "sy") == 0) {
                // For example, "sy=bb,1,0,-1,0,0,0" makes a beach ball with those six tensor
                // values; with fewer than six fields the symbol stays as it was. A named symbol
                // later in the label wins and clears the beach ball.
                if (strncmp(value, "bb,", 3) == 0) {
                    double values[6];
                    if (polypoint_parse_bb(value + 3, values) == 0) {
                        beachball = true;
                        code = ZQ_SYMBOL_BEACHBALL;
                        for (int i = 0; i < 6; i++) mt[i] = values[i];
                    }
                } else {
                    int named = symbol_code(value);
                    // A name symbol_code does not know (-1) leaves the symbol as it was.
                    if (named > 0) {
                        code = named;
                        beachball = false;
                    }
                }
            }
        }
    }

    // The glyph's beach-ball symbol holds the cached shape of the tensor
    // for as long as the glyph draws it, and rebuilds it from the tensor
    // kept with the glyph.
    set_glyph_symbol(glyph, code);
    if (beachball) {
        for (int i = 0; i < 6; i++) glyph->par.mt[i] = mt[i];
        glyph->par.has_mt = 1;
    }
    // The style lists come from the label's own context when it set a colour, and from gc
    // otherwise; a beach ball also gets the "defaultbb" list.
    ZQGraphicsContext *source = own != nullptr ? own : gc;
    QList<QList<ZqGraphicsContextItem> *> lists;
    lists.append(source->getGc("default"));
    if (beachball) lists.append(source->getGc("defaultbb"));
    set_glyph_lists(glyph, lists);
    // The glyph's copies keep the shared item records alive.
    delete own;
    // The result is -1 only after a bad sz.
    return result;
}

// ---------------------------------------------------------------- settings

void polypoint_free_points(ZqPolypoint *p)
{
    // A null container marks that there are no points, which make_container's callers rely on.
    delete p->glyphs;
    p->glyphs = nullptr;
}

int polypoint_parse_vector(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *object)
{
    // A null value keeps the current points.
    if (value == nullptr) return 0;
    ZQPolypoint *item = static_cast<ZQPolypoint *>(object);
    ZqPolypoint *p = record_of(record);
    std::string handle;
    int column = 0;
    int why = ZU_READ_OK;
    // A refused column also names the reason when exact reading gave one.
    if (!split_value(value, &handle, &column, &why)) {
        zu_register_error(0, "polypoint_parse_vector: Bad component number in '%s'.\n", ZU_ShownValue(value).c_str());
        if (why != ZU_READ_OK)
            zu_register_error(0, "polypoint_parse_vector: '%s' for vector: its column '%s' %s.\n", ZU_ShownValue(value).c_str(),
                              ZU_ShownValue(strchr(value, ':') + 1).c_str(),
                              ZU_ReadWhyIn(why, 0, INT_MAX).c_str());
        return -1;
    }
    int count = 0;
    double *x = nullptr, *y = nullptr;
    char **labels = nullptr;
    // The first lookup's complaint goes when the second finds the vector.
    const long mark = log_queue_mark();
    // zuvector is tried first, then zuvector2, and both lookups can return labels.
    if (zuvector_get_vector(handle.c_str()) != nullptr) {
        int iy = column;
        if (zuvector_get_points(handle.c_str(), &count, &iy, &x, &y, &labels) < 0) {
            zu_register_error(0, "polypoint_parse_vector: zuvector_get_points(%s) error.", ZU_ShownValue(handle.c_str()).c_str());
            return -1;
        }
    } else if (zuvector2_get_vector(handle.c_str()) != nullptr) {
        log_flush_to_queue_mark(mark);
        int ncols = 0, x_size = 0, y_size = 0;
        // Here the column goes straight to the call.
        if (zuvector2_get_points(handle.c_str(), column, &count, &ncols, &x, &x_size, &y, &y_size, &labels) < 0) {
            free(x);
            free(y);
            zu_register_error(0, "polypoint_parse_vector: zuvector2_get_points(%s) error.", ZU_ShownValue(handle.c_str()).c_str());
            return -1;
        }
    } else {
        zu_register_error(0, "polypoint_parse_vector: Cannot find zuvector or zuvector2 corresponding to handle '%s'.",
                          ZU_ShownValue(handle.c_str()).c_str());
        // A script, which can make none, is told so: the line above names
        // only the missing handle.
        zu_register_error(0, "polypoint_parse_vector: vector takes the name of a vector made by code in this process; "
                             "a script cannot make one (no function of _zqplot or _xv does)\n");
        return -1;
    }

    // The name is replaced only if it can be copied; the points are rebuilt either way.
    char *copy = strdup(value);
    if (copy != nullptr) {
        free(p->vector_text);
        p->vector_text = copy;
    }
    polypoint_free_points(p);
    ZQGlyphs *glyphs = make_container(item);
    // With showlabels off, the labels are freed now and every point gets the default style.
    if (!p->showlabels) {
        free_labels(labels, count);
        labels = nullptr;
    }
    for (int i = 0; i < count; i++) {
        ZQGlyph *glyph = new ZQGlyph(item->viewport, glyphs);
        glyph->par.x = x[i];
        glyph->par.y = y[i];
        glyph->setSize(0);
        if (labels != nullptr && labels[i] != nullptr) {
            // A bad label is reported but does not refuse the points.
            polypoint_parse_label(labels[i], glyph, p->gc);
        } else {
            set_glyph_default(glyph, p->gc);
        }
    }
    // The item owns the arrays and labels the lookups returned, and frees them once the glyphs
    // hold the coordinates.
    free_labels(labels, count);
    free(x);
    free(y);
    item->setGlyphs();
    return 0;
}

char *polypoint_print_vector(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    ZqPolypoint *p = record_of(record);
    // Prints the last value accepted, column included.
    return strdup(p->vector_text ? p->vector_text : "");
}

int polypoint_parse_zqxy(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    // Only an address vouched for by in-process code is cast to a list.
    if (!ZQ_InProcessAddress::vouched(value)) {
        zu_register_error(0, "polypoint_parse_zqxy: zqxy takes a point list from code in this process, not a "
                             "text.\n");
        return -1;
    }
    return points_from_list(static_cast<ZQPolypoint *>(object), reinterpret_cast<const QList<ZQ_XY> *>(value));
}

int polypoint_parse_zqxyl(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    if (!ZQ_InProcessAddress::vouched(value)) {
        zu_register_error(0, "polypoint_parse_zqxyl: zqxyl takes a point list from code in this process, not a "
                             "text.\n");
        return -1;
    }
    // ZQ_XYL lists go through the same template, which reads only x and y.
    return points_from_list(static_cast<ZQPolypoint *>(object), reinterpret_cast<const QList<ZQ_XYL> *>(value));
}

int polypoint_parse_symbol(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *object)
{
    if (value == nullptr) return 0;
    ZqPolypoint *p = record_of(record);
    int code = symbol_code(value);
    // An unknown name is refused and the record keeps its symbol.
    if (code < 0) {
        zu_register_error(0, "polypoint_parse_symbol: Unrecognized symbol '%s'.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    p->symbol = code;
    // The record keeps the code for later containers, and the current container gets it as its
    // default.
    if (p->glyphs != nullptr) p->glyphs->setShapeDefault(code);
    static_cast<ZQPolypoint *>(object)->setGlyphs();
    return 0;
}

char *polypoint_print_symbol(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    ZqPolypoint *p = record_of(record);
    // A code not in the table prints as empty.
    for (const SymbolName &s : symbol_names)
        if (s.code == p->symbol) return strdup(s.name);
    return strdup("");
}

int polypoint_parse_free(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *)
{
    // Any non-null value frees the container; setItemStale still finds the layer by its name.
    if (value == nullptr) return 0;
    polypoint_free_points(record_of(record));
    return 0;
}

int polypoint_parse_gcitem(ZU_ConfigureSpec *, ZU_ClientData data, char *value, char *record, int, void *)
{
    ZqPolypoint *p = record_of(record);
    // data is the key name that GC_OPTION turned into text, such as "linewidth".
    const char *key = static_cast<const char *>(data);
    ZQGraphicsContext *gc = p->gc;
    ZqGraphicsContextItem *item = nullptr;
    ZqGraphicsContextItem **slot = nullptr;
    QString *text = nullptr;
    double *number = nullptr;
    const char *name = nullptr;
    int type = 0;

    struct Row {
        const char *key;
        const char *name;
        int type;
    };
    // Each key maps to a named item in the shared context: "default" for point style, "defaultbb"
    // for beach-ball nodes and "defaultlabel" for label text.
    static const Row rows[] = {
        {"color_fill", "default:color_fill", ZQ_GC_FILL_COLOR},
        {"color_fill_node", "defaultbb:color_fill_node", ZQ_GC_FILL_COLOR},
        {"color_outline", "default:color_outline", ZQ_GC_PEN_COLOR},
        {"color_text", "defaultlabel:color_text", ZQ_GC_PEN_COLOR},
        {"font", "defaultlabel:font", ZQ_GC_FONT},
        {"linewidth", "default:linewidth", ZQ_GC_LINE_WIDTH},
        {"linewidth_node", "defaultbb:linewidth_node", ZQ_GC_LINE_WIDTH},
        {"opacity", "default:opacity", ZQ_GC_OPACITY},
        {"linestyle", "default:linestyle", ZQ_GC_LINE_STYLE},
        {"joinstyle", "default:joinstyle", ZQ_GC_JOIN_STYLE},
        {"capstyle", "default:capstyle", ZQ_GC_CAP_STYLE},
    };
    for (const Row &row : rows)
        if (strcmp(row.key, key) == 0) {
            name = row.name;
            type = row.type;
        }
    // A key missing from the table is refused before anything changes.
    if (name == nullptr) return -1;
    // slot receives the item last set for the key, and text or number keeps what print and the
    // keepers read back.
    if (strcmp(key, "color_fill") == 0) slot = &p->color_fill_item, text = &p->color_fill_text;
    else if (strcmp(key, "color_fill_node") == 0) slot = &p->color_fill_node_item, text = &p->color_fill_node_text;
    else if (strcmp(key, "color_outline") == 0) slot = &p->color_outline_item, text = &p->color_outline_text;
    else if (strcmp(key, "color_text") == 0) slot = &p->color_text_item, text = &p->color_text_text;
    else if (strcmp(key, "font") == 0) slot = &p->font_item, text = &p->font_text;
    else if (strcmp(key, "linewidth") == 0) slot = &p->linewidth_item, number = &p->linewidth;
    else if (strcmp(key, "linewidth_node") == 0) slot = &p->linewidth_node_item, number = &p->linewidth_node;
    else if (strcmp(key, "opacity") == 0) slot = &p->opacity_item, number = &p->opacity;
    else if (strcmp(key, "linestyle") == 0) slot = &p->linestyle_item, text = &p->linestyle_text;
    else if (strcmp(key, "joinstyle") == 0) slot = &p->joinstyle_item, text = &p->joinstyle_text;
    else slot = &p->capstyle_item, text = &p->capstyle_text;

    // A null value resets: colours become invalid, the font null, line widths -1 and opacity 1,
    // and the styles SolidLine, MiterJoin and FlatCap. The texts are cleared, so those keys then
    // print "NONE".
    if (value == nullptr) {
        // Reset: no colour, no font, the default widths and styles.
        switch (type) {
        case ZQ_GC_FILL_COLOR:
        case ZQ_GC_PEN_COLOR: item = gc->setGcItem(name, type, QColor(), 0); break;
        case ZQ_GC_FONT: item = gc->setGcItem(name, type, (QFont *)nullptr, 0); break;
        case ZQ_GC_LINE_WIDTH: item = gc->setGcItem(name, type, -1.0, 0); *number = -1.0; break;
        case ZQ_GC_OPACITY: item = gc->setGcItem(name, type, 1.0, 0); *number = 1.0; break;
        case ZQ_GC_LINE_STYLE: item = gc->setGcItem(name, type, QString("SolidLine"), 0); break;
        case ZQ_GC_JOIN_STYLE: item = gc->setGcItem(name, type, QString("MiterJoin"), 0); break;
        case ZQ_GC_CAP_STYLE: item = gc->setGcItem(name, type, QString("FlatCap"), 0); break;
        }
        if (text != nullptr) text->clear();
        if (item != nullptr) *slot = item;
        return 0;
    }

    QString qvalue = QString::fromLocal8Bit(value);
    switch (type) {
    case ZQ_GC_FILL_COLOR:
    case ZQ_GC_PEN_COLOR: {
        ZQ_Color color;
        ZQ_ClearColor(color);
        // A colour that does not parse is refused, and the context keeps its old item.
        if (ZQ_ParseColor(qvalue, color, key) < 0) {
            zu_register_error(0, "polypoint_parse_gcitem: ZQ_ParseColor() error.\n");
            return -1;
        }
        item = gc->setGcItem(name, type, color.color, 0);
        // The stored text is the parser's color.spec, not the raw value.
        if (item != nullptr) *text = color.spec;
        break;
    }
    case ZQ_GC_FONT: {
        ZQ_Font font;
        if (ZQ_ParseFont(qvalue, font, key) < 0) {
            zu_register_error(0, "polypoint_parse_gcitem: ZQ_ParseFont() error.\n");
            return -1;
        }
        // A font set before is used again: the list keeps every font a
        // glyph may point at, and must not grow with each set of the same
        // font (a refused configure sets the kept one back, too).
        QFont *copy = nullptr;
        for (QFont *f : p->fonts)
            if (*f == font.font) copy = f;
        // A new QFont is made only when no equal font is in the list, so setting "Helvetica 12"
        // twice adds one font.
        const bool fresh = copy == nullptr;
        if (fresh) copy = new QFont(font.font);
        item = gc->setGcItem(name, type, copy, 0);
        if (item == nullptr) {
            // A fresh font the context did not take is deleted; one it took is owned by p->fonts
            // until the destructor.
            if (fresh) delete copy;
        } else {
            if (fresh) p->fonts.append(copy);
            *text = font.spec;
        }
        break;
    }
    case ZQ_GC_LINE_WIDTH:
    case ZQ_GC_OPACITY: {
        double v = 0.0;
        // The whole text must be a number. ZU_RefuseNumber explains the refusal, using the verdict
        // ZU_ReadFinite returns for the same text.
        if (!whole_number(value, &v)) {
            zu_register_error(0, "polypoint_parse_gcitem: strtod() error.\n");
            double ignored = 0.0;
            ZU_RefuseNumber("polypoint_parse_gcitem", key, value, ZU_ReadFinite(value, &ignored), 0, 0);
            return -1;
        }
        item = gc->setGcItem(name, type, v, 0);
        if (item != nullptr) *number = v;
        break;
    }
    default:
        // Line, join and cap styles are stored as their text.
        item = gc->setGcItem(name, type, qvalue, 0);
        if (item != nullptr) *text = qvalue;
        break;
    }
    // A failed setGcItem refuses the value; the record's text or number changed only on success.
    if (item == nullptr) {
        zu_register_error(0, "polypoint_parse_gcitem: ZQGraphicsContext::setGcItem() error.\n");
        return -1;
    }
    *slot = item;
    return 0;
}

char *polypoint_print_gcitem(ZU_ConfigureSpec *, ZU_ClientData data, char *record, int, void *)
{
    ZqPolypoint *p = record_of(record);
    const char *key = static_cast<const char *>(data);
    double *number = nullptr;
    const QString *text = nullptr;
    if (strcmp(key, "linewidth") == 0) number = &p->linewidth;
    else if (strcmp(key, "linewidth_node") == 0) number = &p->linewidth_node;
    else if (strcmp(key, "opacity") == 0) number = &p->opacity;
    else if (strcmp(key, "color_fill") == 0) text = &p->color_fill_text;
    else if (strcmp(key, "color_fill_node") == 0) text = &p->color_fill_node_text;
    else if (strcmp(key, "color_outline") == 0) text = &p->color_outline_text;
    else if (strcmp(key, "color_text") == 0) text = &p->color_text_text;
    else if (strcmp(key, "font") == 0) text = &p->font_text;
    else if (strcmp(key, "linestyle") == 0) text = &p->linestyle_text;
    else if (strcmp(key, "joinstyle") == 0) text = &p->joinstyle_text;
    else if (strcmp(key, "capstyle") == 0) text = &p->capstyle_text;
    if (number != nullptr) {
        // "%f" gives six decimals, so 0.5 prints as "0.500000".
        char buffer[64];
        ZQ_snprintf_c(buffer, sizeof(buffer), "%f", *number);
        return strdup(buffer);
    }
    // An unset or reset text prints as "NONE".
    if (text == nullptr || text->isEmpty()) return strdup("NONE");
    return strdup(text->toLocal8Bit().constData());
}

int polypoint_parse_size(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *object)
{
    ZqPolypoint *p = record_of(record);
    double size = 0.0;
    // A null or empty value sets size 0, and "5.0" sets 5.
    if (value != nullptr && *value != '\0' && !whole_number(value, &size)) {
        zu_register_error(0, "polypoint_parse_size: strtod() error.\n");
        double ignored = 0.0;
        ZU_RefuseNumber("polypoint_parse_size", "size", value, ZU_ReadFinite(value, &ignored), 0, 0);
        return -1;
    }
    p->size = size;
    // The container's default follows, and its glyphs are refreshed.
    if (p->glyphs != nullptr) p->glyphs->setSizeDefault(size);
    static_cast<ZQPolypoint *>(object)->setGlyphs();
    return 0;
}

char *polypoint_print_size(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    char buffer[64];
    ZQ_snprintf_c(buffer, sizeof(buffer), "%f", record_of(record)->size);
    return strdup(buffer);
}

int polypoint_parse_interaction(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *)
{
    ZqPolypoint *p = record_of(record);
    int mode = 0;
    // A null or empty value also means "none".
    if (value == nullptr || *value == '\0' || strcmp(value, "none") == 0) {
        mode = ZQ_GLYPHS_MODE_NONE;
    } else if (strcmp(value, "move") == 0) {
        mode = ZQ_GLYPHS_MODE_MOVE;
    } else if (strcmp(value, "show") == 0) {
        mode = ZQ_GLYPHS_MODE_SHOW;
    } else {
        zu_register_error(0, "polypoint_parse_interaction: Unrecognized interaction mode '%s'.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    p->interaction = mode;
    if (p->glyphs != nullptr) p->glyphs->setInteractionMode(mode);
    return 0;
}

char *polypoint_print_interaction(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    int mode = record_of(record)->interaction;
    // Any mode other than show or move prints "none".
    return strdup(mode == ZQ_GLYPHS_MODE_SHOW ? "show" : mode == ZQ_GLYPHS_MODE_MOVE ? "move" : "none");
}

static ZU_CustomOption vectorOption = {polypoint_parse_vector, polypoint_print_vector, nullptr};
static ZU_CustomOption zqxyOption = {polypoint_parse_zqxy, nullptr, nullptr};
static ZU_CustomOption zqxylOption = {polypoint_parse_zqxyl, nullptr, nullptr};
static ZU_CustomOption symbolOption = {polypoint_parse_symbol, polypoint_print_symbol, nullptr};
static ZU_CustomOption freeOption = {polypoint_parse_free, nullptr, nullptr};
// #key turns the key into its text, which polypoint_parse_gcitem receives as its client data.
#define GC_OPTION(key) {polypoint_parse_gcitem, polypoint_print_gcitem, (ZU_ClientData) #key}
static ZU_CustomOption colorFillOption = GC_OPTION(color_fill);
static ZU_CustomOption colorFillNodeOption = GC_OPTION(color_fill_node);
static ZU_CustomOption colorOutlineOption = GC_OPTION(color_outline);
static ZU_CustomOption colorTextOption = GC_OPTION(color_text);
static ZU_CustomOption fontOption = GC_OPTION(font);
static ZU_CustomOption linewidthOption = GC_OPTION(linewidth);
static ZU_CustomOption linewidthNodeOption = GC_OPTION(linewidth_node);
static ZU_CustomOption opacityOption = GC_OPTION(opacity);
static ZU_CustomOption linestyleOption = GC_OPTION(linestyle);
static ZU_CustomOption joinstyleOption = GC_OPTION(joinstyle);
static ZU_CustomOption capstyleOption = GC_OPTION(capstyle);
static ZU_CustomOption sizeOption = {polypoint_parse_size, polypoint_print_size, nullptr};
static ZU_CustomOption interactionOption = {polypoint_parse_interaction, polypoint_print_interaction, nullptr};

#define OFF(field) ((int)offsetof(ZqPolypoint, field))

// The custom keys have offset 0 because their procedures find their own fields; only showlabels is
// a plain boolean at its offset.
ZU_ConfigureSpec ZQPolypoint::configSpecs[] = {
    {"custom", "vector", nullptr, 0, ZU_CONFIGURE_NULL_OK, &vectorOption},
    {"custom", "zqxy", nullptr, 0, ZU_CONFIGURE_NULL_OK, &zqxyOption},
    {"custom", "zqxyl", nullptr, 0, ZU_CONFIGURE_NULL_OK, &zqxylOption},
    {"custom", "symbol", "square", 0, 0, &symbolOption},
    {"custom", "points_free", nullptr, 0, 0, &freeOption},
    {"custom", "color_fill", nullptr, 0, ZU_CONFIGURE_NULL_OK, &colorFillOption},
    {"custom", "color_fill_node", nullptr, 0, ZU_CONFIGURE_NULL_OK, &colorFillNodeOption},
    {"custom", "color_outline", "#000000", 0, ZU_CONFIGURE_NULL_OK, &colorOutlineOption},
    {"custom", "color_text", "#000000", 0, ZU_CONFIGURE_NULL_OK, &colorTextOption},
    {"custom", "font", "Helvetica 12", 0, ZU_CONFIGURE_NULL_OK, &fontOption},
    {"custom", "linewidth", "0.5", 0, ZU_CONFIGURE_NULL_OK, &linewidthOption},
    {"custom", "linewidth_node", "-1.0", 0, ZU_CONFIGURE_NULL_OK, &linewidthNodeOption},
    {"custom", "opacity", "1.0", 0, ZU_CONFIGURE_NULL_OK, &opacityOption},
    {"custom", "linestyle", "SolidLine", 0, ZU_CONFIGURE_NULL_OK, &linestyleOption},
    {"custom", "joinstyle", "MiterJoin", 0, ZU_CONFIGURE_NULL_OK, &joinstyleOption},
    {"custom", "capstyle", "FlatCap", 0, ZU_CONFIGURE_NULL_OK, &capstyleOption},
    {"custom", "size", "5.0", 0, ZU_CONFIGURE_NULL_OK, &sizeOption},
    {"custom", "interaction", "none", 0, 0, &interactionOption},
    {"boolean", "showlabels", "yes", OFF(showlabels), 0, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

// The style settings are kept as the exact text that sets them again:
// their parsers build graphics-context items and glyph defaults from it,
// which a copy of the record would not rebuild. A null text resets.
namespace {

// null marks a text key that was empty, which is restored as a null value (a reset) rather than as
// an empty text.
struct KeptText {
    bool null = false;
    QByteArray text;
};

void *keep_style(ZU_ConfigureSpec *spec, char *record, void *)
{
    ZqPolypoint *p = record_of(record);
    const char *key = spec->name;
    KeptText *k = new KeptText();
    const double *number = nullptr;
    const QString *text = nullptr;
    if (strcmp(key, "linewidth") == 0) number = &p->linewidth;
    else if (strcmp(key, "linewidth_node") == 0) number = &p->linewidth_node;
    else if (strcmp(key, "opacity") == 0) number = &p->opacity;
    else if (strcmp(key, "size") == 0) number = &p->size;
    else if (strcmp(key, "color_fill") == 0) text = &p->color_fill_text;
    else if (strcmp(key, "color_fill_node") == 0) text = &p->color_fill_node_text;
    else if (strcmp(key, "color_outline") == 0) text = &p->color_outline_text;
    else if (strcmp(key, "color_text") == 0) text = &p->color_text_text;
    else if (strcmp(key, "font") == 0) text = &p->font_text;
    else if (strcmp(key, "linestyle") == 0) text = &p->linestyle_text;
    else if (strcmp(key, "joinstyle") == 0) text = &p->joinstyle_text;
    else if (strcmp(key, "capstyle") == 0) text = &p->capstyle_text;
    if (number != nullptr) {
        char buffer[64];
        // "%.17g" keeps every digit a double has, so restoring gives the same number; the print
        // procedure's "%f" would turn 0.1234567 into "0.123457".
        ZQ_snprintf_c(buffer, sizeof buffer, "%.17g", *number);
        k->text = buffer;
    } else if (text != nullptr) {
        k->null = text->isEmpty();
        k->text = text->toLocal8Bit();
    } else {
        // symbol and interaction print their names exactly.
        char *name = spec->customPtr->printProc(spec, spec->customPtr->clientData, record, spec->offset, nullptr);
        // printProc's copy is freed once its text is kept.
        k->text = name ? name : "";
        free(name);
    }
    return k;
}

void restore_style(ZU_ConfigureSpec *spec, char *record, void *object, void *saved)
{
    KeptText *k = static_cast<KeptText *>(saved);
    // k->text's buffer stays alive until k is deleted, after the parser has run.
    char *value = k->null ? nullptr : k->text.data();
    // Only what putting the old value back queued goes: the refused
    // configure's own reason and other threads' messages stay.
    long mark = log_queue_mark();
    // Parsing the old value again rebuilds the context item and the container defaults, which a
    // plain copy of the record would not.
    if (spec->customPtr->parseProc(spec, spec->customPtr->clientData, value, record, spec->offset, object) < 0)
        log_flush_to_queue_mark(mark);
    delete k;
}

void drop_style(ZU_ConfigureSpec *, void *saved)
{
    // A kept value that is not put back is simply freed.
    delete static_cast<KeptText *>(saved);
}

const ZU_Keeper style_keeper = {-1, 0, keep_style, restore_style, drop_style, 0};

}  // namespace

// ---------------------------------------------------------------- item

ZQPolypoint::ZQPolypoint(ZQViewport *viewport)
    : ZQViewportItem(viewport, nullptr, "ZQPolypoint", 1), ZQConfigure()
{
    init();
}

ZQPolypoint::~ZQPolypoint()
{
    // The container goes first, then the context and the fonts its items point at.
    polypoint_free_points(&par);
    delete par.gc;
    par.gc = nullptr;
    for (QFont *font : par.fonts) delete font;
    par.fonts.clear();
    free(par.vector_text);
    par.vector_text = nullptr;
}

int ZQPolypoint::init()
{
    // The context is made before the specs are bound, because the style and point parsers and
    // make_container all read p->gc; an existing context is kept.
    if (par.gc == nullptr) par.gc = new ZQGraphicsContext();
    int rc = setConfigureSpecs(configSpecs, (char *)&par, "ZQPolypoint", (void *)this, 1);
    // The fourteen style keys get the text keeper; the point keys, points_free and showlabels have
    // none.
    for (const char *key : {"color_fill", "color_fill_node", "color_outline", "color_text", "font", "linewidth",
                            "linewidth_node", "opacity", "linestyle", "joinstyle", "capstyle", "size", "symbol",
                            "interaction"})
        addKeeper(key, &style_keeper);
    return rc;
}

void ZQPolypoint::setLayer(QString name)
{
    // The name is remembered so that containers made later join the same layer.
    par.layer = name;
    if (par.glyphs != nullptr) par.glyphs->setLayer(name);
}

void ZQPolypoint::setItemStale()
{
    ZQViewportItem::setItemStale();
    // By the remembered name rather than through the container: after
    // "points_free" there is no container, but the layer still shows the
    // points that were freed.
    if (par.layer.isEmpty()) return;
    // The layer is looked up by its full name, and a layer that is not found is skipped.
    if (ZQLayer *layer = ZQLayer::getLayer(getFullLayerName(par.layer))) layer->setStale();
}

void ZQPolypoint::setGlyphs()
{
    // Without a container there is nothing to refresh.
    if (par.glyphs != nullptr) par.glyphs->setGlyphs();
}

void ZQPolypoint::setGlyphCallback(std::function<int(ZQGlyph *, ZQEvent *, void *)> fn, void *data)
{
    ZqGlyphCallback cb;
    cb.fn = fn;
    cb.user_data = data;
    // Callbacks are stored so that every later container gets them; the current one gets this one
    // now.
    par.callbacks.append(cb);
    if (par.glyphs != nullptr) par.glyphs->setGlyphCallback(fn, data);
}

int ZQPolypoint::drawViewportItem(QPainter *)
{
    // The glyph container does the drawing; this item draws nothing and returns 0.
    return 0;
}

void ZQPolypoint::setVisibility() {}

/*
 * Builds and draws one map layer of a plot viewport from a text definition. The definition arrives
 * through the configure option registered in init. maplayer_parse_definition reads it into the
 * ZqMapLayer record par and leaves the record untouched on any refusal; maplayer_check_definition
 * checks a definition's fields and values beforehand when exact values are on. At paint time
 * drawViewportItem clips to the plot box and calls draw, which makes the ZQMapData renderer on
 * first use for grid and vector layers. draw then paints a raster, vector lines (tiled across
 * repeated 360-degree turns where drawTurnsTiled applies) or a computed shade veil, and last a
 * filled ring on EDP and globe maps. The veil's pixels live in par.shade_buffer, which
 * par.shade_image wraps, so the two are replaced and freed together.
 */
#include "ZQMapLayer.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include <QImage>
#include <QMessageBox>
#include <new>
#include <QPainter>
#include <QRegularExpression>

#include "ZQGlyphSymbols.h"
#include "ZQLayer.h"
#include "ZQMap.h"
#include "ZQMapData.h"
#include "ZQViewport.h"
#include "ZQ_PainterSetup.h"
#include "ZUConfigure.h"
#include "ZUMapTransform.h"
#include "basekit.h"
#include "geodesy.h"
#include "parse_param.h"
#include "zuerror.h"

// The longest colour texts a layer definition's readers keep (with their
// ends): a colour key's, and a level row's.
static constexpr size_t kColourText = 512;
static constexpr size_t kLevelColourText = 256;

namespace {

// Drops the renderer and its file name, so the next draw makes a new ZQMapData from whatever file
// par holds then; deleting a null mapdata does nothing, so a layer never drawn is cleared the same
// way.
void maplayer_clear(ZqMapLayer *r)
{
    r->file.clear();
    delete r->mapdata;
    r->mapdata = nullptr;
}

// key, when given, names the field in refusals.
int maplayer_get_color(ZqMapLayer *r, const char *text, ZQ_Color &color, const char *key = nullptr)
{
    if (text == nullptr || *text == '\0') return 0;
    if (strcmp(text, "$FILL_WATER") == 0) {
        ZQ_CopyColor(r->map->par.fill_water, color);
        return 0;
    }
    if (strcmp(text, "$FILL_LAND") == 0) {
        ZQ_CopyColor(r->map->par.fill_land, color);
        return 0;
    }
    ZQ_Color c;
    if (ZQ_ParseColor(QString::fromLocal8Bit(text), c, key) < 0) {
        zu_register_error(0, "map_get_color: Illegal color specification \"%s\"\n", ZU_ShownValue(text).c_str());
        return -1;
    }
    color = c;
    return 0;
}

// Owns the top-level parsed set so that param_free runs on every return of
// maplayer_parse_definition, refusals included.
struct ParsedDefinition {
    ParamSet *set = nullptr;
    ~ParsedDefinition() { param_free(set); }
};

// Registers which key could not be read and gives the -1 that the configure reader returns.
int fetch_fail(const char *key)
{
    zu_register_error(0, "maplayer_parse_definition: parse_param(%s) error.\n", ZU_ShownValue(key).c_str());
    return -1;
}

// Configure callback for the definition option: record is the ZqMapLayer par and object the
// ZQMapLayer, as init registers them. Every key is read and checked into locals first; only once
// all have passed is the old renderer cleared and par overwritten, so a refused definition leaves
// the layer drawing as before.
int maplayer_parse_definition(ZU_ConfigureSpec *spec, ZU_ClientData client, char *value, char *record, int offset,
                              void *object)
{
    const long mark = log_queue_mark();
    (void)spec;
    (void)client;
    (void)offset;
    // A null value (allowed by ZU_CONFIGURE_NULL_OK) is no definition and changes nothing.
    if (value == nullptr) return 0;
    ZqMapLayer *r = (ZqMapLayer *)record;
    ZQMapLayer *layer = (ZQMapLayer *)object;
    ParsedDefinition top;
    if (param_parse_text(value, &top.set) < 0 || top.set == nullptr) {
        zu_register_error(0, "maplayer_parse_definition: ZQ_param_parse_text(%s) error.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ParamSet *def = nullptr;
    if (parse_param(top.set, (char *)"definition", PARSE_ASSOC_VALUE, 1, &def) < 0 || def == nullptr) {
        zu_register_error(0, "maplayer_parse_definition: parse_param(definition) error.\n");
        return -1;
    }
    ItemList *keys = param_keys(def);
    long nkeys = list_count(keys);
    list_free(keys, nullptr);
    // A definition with no keys is not an error: what was queued since the mark is flushed and par
    // keeps its present values.
    if (nkeys <= 0) {
        log_flush_to_queue_mark(mark);
        return 0;
    }
    char type_text[512];
    if (parse_param_bounded(def, (char *)"type", PARSE_BUFFER, 1, type_text, sizeof(type_text)) < 0)
        return fetch_fail("type");
    int type;
    if (strcmp(type_text, "grid") == 0)
        type = ZQ_MAPLAYER_GRID;
    else if (strcmp(type_text, "vector") == 0)
        type = ZQ_MAPLAYER_VECTOR;
    else if (strcmp(type_text, "vector_fill") == 0)
        type = ZQ_MAPLAYER_VECTOR_FILL;
    else if (strcmp(type_text, "shade") == 0)
        type = ZQ_MAPLAYER_SHADE;
    else {
        zu_register_error(0, "maplayer_parse_definition: type = %s not recognized.\n", ZU_ShownValue(type_text).c_str());
        return -1;
    }
    QList<int> projs;
    QString file;
    // Shade layers read no file: proj lists, comma-separated, the projections they appear under,
    // and draw skips them on any other. For 'globe,merc' projs becomes {ZQ_MAP_GLOBE,
    // ZQ_MAP_MERC}; one unknown name refuses the whole definition.
    if (type == ZQ_MAPLAYER_SHADE) {
        char *proj = nullptr;
        if (parse_param(def, (char *)"proj", PARSE_STRING, 1, &proj) < 0 || proj == nullptr) return fetch_fail("proj");
        QStringList parts = QString::fromLocal8Bit(proj).split(',');
        free(proj);
        for (const QString &p : parts) {
            if (p == "globe")
                projs.append(ZQ_MAP_GLOBE);
            else if (p == "edp")
                projs.append(ZQ_MAP_EDP);
            else if (p == "merc")
                projs.append(ZQ_MAP_MERC);
            else if (p == "geog")
                projs.append(ZQ_MAP_GEOG);
            else if (p == "none")
                projs.append(ZQ_MAP_NONE);
            else {
                zu_register_error(0, "maplayer_parse_definition: Unrecognized proj '%s'.\n", ZU_ShownValue(p.toLocal8Bit().constData()).c_str());
                return -1;
            }
        }
    } else {
        char *name = nullptr;
        if (parse_param(def, (char *)"mapdata_source_file", PARSE_STRING, 1, &name) < 0 || name == nullptr)
            return fetch_fail("mapdata_source_file");
        int kind = 0;
        // The probe only asks whether the file can be read: its result is freed at once and the
        // name itself is kept, the renderer being made from it at the first draw.
        char *probe = TileMapReader::probeFile(name, &kind, nullptr);
        if (probe == nullptr) {
            zu_register_error(0, "maplayer_parse_definitions: Problem with map source file '%s'.\n", ZU_ShownValue(name).c_str());
            free(name);
            return -1;
        }
        free(probe);
        file = QString::fromLocal8Bit(name);
        free(name);
    }
    // opacity and antialias are optional (the 0 flag) and keep these defaults when absent; type
    // and zq_layer must be present.
    double opacity = 1.0;
    if (parse_param(def, (char *)"opacity", PARSE_DOUBLE, 0, &opacity) < 0) return fetch_fail("opacity");
    char zq_layer[256];
    if (parse_param_bounded(def, (char *)"zq_layer", PARSE_BUFFER, 1, zq_layer, sizeof(zq_layer)) < 0)
        return fetch_fail("zq_layer");
    int antialias = 1;
    if (parse_param(def, (char *)"antialias", PARSE_INT, 0, &antialias) < 0) return fetch_fail("antialias");

    // Ten level slots; a width of -1 marks a slot with no lines, which draw leaves out of the
    // level mask.
    ZQ_Color fill, background, transparent;
    QList<ZQ_Color> colors;
    for (int i = 0; i < 10; i++) colors.append(ZQ_Color());
    int widths[10], minres[10];
    for (int i = 0; i < 10; i++) widths[i] = minres[i] = -1;
    int nlevels = 0;
    double gamma = 1.0, lightmin = 0.0;
    // Reads an optional colour key into target: absent or empty keeps target as constructed, a $
    // name or colour text sets it, and any error refuses the definition.
    auto color_key = [&](const char *key, ZQ_Color &target) -> int {
        char text[kColourText] = "";
        if (parse_param_bounded(def, (char *)key, PARSE_BUFFER, 0, text, sizeof(text)) < 0) return fetch_fail(key);
        if (maplayer_get_color(r, text, target, key) < 0) {
            zu_register_error(0, "maplayer_parse_definition: map_get_color(%s) error.\n", ZU_ShownValue(text).c_str());
            return -1;
        }
        return 0;
    };
    if (type == ZQ_MAPLAYER_GRID) {
        if (parse_param(def, (char *)"gamma", PARSE_DOUBLE, 0, &gamma) < 0) return fetch_fail("gamma");
        if (parse_param(def, (char *)"lightmin", PARSE_DOUBLE, 0, &lightmin) < 0) return fetch_fail("lightmin");
    } else if (type == ZQ_MAPLAYER_VECTOR_FILL || type == ZQ_MAPLAYER_VECTOR) {
        if (type == ZQ_MAPLAYER_VECTOR_FILL) {
            if (color_key("fill_color", fill) < 0 || color_key("background_color", background) < 0 ||
                color_key("transparent_color", transparent) < 0)
                return -1;
        }
        if (color_key("outline_color", colors[0]) < 0) return -1;
        if (parse_param(def, (char *)"outline_linewidth", PARSE_INT, 0, &widths[0]) < 0)
            return fetch_fail("outline_linewidth");
        // vector_fill draws only the outline level, so nlevels is 1. A vector layer starts at -1,
        // which draw takes as every level; a levels list replaces it with the count of rows read.
        nlevels = type == ZQ_MAPLAYER_VECTOR_FILL ? 1 : -1;
        if (type == ZQ_MAPLAYER_VECTOR) {
            ItemList *rows = nullptr;
            if (parse_param(def, (char *)"levels", PARSE_LIST_COPY, 0, &rows) < 0) return fetch_fail("levels");
            if (rows != nullptr) {
                nlevels = 0;
                int rc = 0;
                // Each row is 'width [colour [minimum resolution]]'. For '2 red 500' got is 3:
                // slot nlevels gets width 2, that colour and 500. For '1' got is 1: width 1,
                // minres -1 and the slot's colour unchanged. A row that does not begin with a
                // number (got 0) is skipped and takes no slot; a row of only blanks refuses the
                // definition.
                for (long i = 0; i < list_count(rows) && rc == 0; i++) {
                    char *row = (char *)list_get(rows, i);
                    if (row == nullptr) continue;
                    int width, mr = -1;
                    char ctext[kLevelColourText] = "";
                    static_assert(kLevelColourText == 256, "the row's colour is read with %255s");
                    const char *p = row;
                    while (*p == ' ' || *p == '\t') p++;
                    if (*p == '\0') {
                        zu_register_error(0, "maplayer_parse_definition: Unable to scan %s.\n", ZU_ShownValue(row).c_str());
                        rc = -1;
                        break;
                    }
                    int got = sscanf(row, "%d %255s %d", &width, ctext, &mr);
                    if (got < 1) continue;
                    // Rows beyond the ten levels the table holds are ignored.
                    if (nlevels >= 10) continue;
                    if (got < 3) mr = -1;
                    // A level colour that does not parse refuses the definition; break leaves the
                    // loop so the rows are still freed below.
                    if (got >= 2 && maplayer_get_color(r, ctext, colors[nlevels], "levels") < 0) {
                        zu_register_error(0, "maplayer_parse_definition: map_get_color(%s) error.\n", ZU_ShownValue(ctext).c_str());
                        rc = -1;
                        break;
                    }
                    widths[nlevels] = width;
                    minres[nlevels] = mr;
                    nlevels++;
                }
                list_free(rows, nullptr);
                if (rc < 0) return -1;
            }
        }
    }

    // Past this point nothing can refuse: the old renderer goes, the drawing layer is set by name,
    // and each value read above replaces par's.
    maplayer_clear(r);
    layer->setLayer(QString::fromLocal8Bit(zq_layer));
    r->transparent = transparent;
    // The transparent colour is handed to the drawing layer only when the definition gave a valid
    // one and the named layer exists.
    if (transparent.color.isValid() && layer->getLayer() != nullptr) layer->getLayer()->maskColorTransparent(&r->transparent.color);
    r->type = type;
    r->opacity = opacity;
    r->antialias = antialias;
    r->gamma = gamma;
    r->lightmin = lightmin;
    layer->setAntialias(antialias != 0);
    r->file = file;
    r->projs = projs;
    r->fill = fill;
    r->background = background;
    r->nlevels = nlevels;
    r->colors = colors;
    for (int i = 0; i < 10; i++) {
        r->widths[i] = widths[i];
        r->minres[i] = minres[i];
    }
    return 0;
}

ZU_CustomOption definitionOption = {maplayer_parse_definition, nullptr, nullptr};

#define OFF(f) ((int)offsetof(ZqMapLayer, f))
// The table setConfigureSpecs is given: one custom option, 'definition', that may be null, and the
// end marker.
ZU_ConfigureSpec maplayer_specs[] = {
    {"custom", "definition", nullptr, 0, ZU_CONFIGURE_NULL_OK, &definitionOption},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

}  // namespace

// Checks one named definition before it is applied and returns -1 after registering the first
// problem: an unknown key, an unknown type, a number that does not read, or a colour too long or
// not parsed. With exact values off it checks nothing and returns 0. name only prefixes the field
// in messages, as in 'name->opacity'.
int maplayer_check_definition(ParamSet *def, const char *name)
{
    if (!ZU_ExactValuesOn()) return 0;
    static const char *who = "map_parse_maplayer_definitions";
    const QString where = QString::fromLocal8Bit(name) + "->";
    auto number = [&](const char *key, const char *text, bool whole) -> int {
        long n = 0;
        double x = 0.0;
        int why = whole ? ZU_ReadWhole(text, INT_MIN, INT_MAX, &n) : ZU_ReadFinite(text, &x);
        // The definition is applied later by readers that take a whole
        // number in plain digits only ('1e1' would be 1 there, '010' 8), so
        // a whole number written otherwise is refused here rather than
        // taken as another number then.
        const char *digits = text + (*text == '-' || *text == '+');
        // digits skips one sign. '-12' and '0' are plain; '010', '1e1', an empty text and a lone
        // '-' are not.
        const bool plain = *digits != '\0' && strspn(digits, "0123456789") == strlen(digits) &&
                           (digits[0] != '0' || digits[1] == '\0');
        if (why == ZU_READ_OK && (!whole || plain)) return 0;
        zu_register_error(0, "%s: maplayer_definitions: its %s%s '%s' %s.\n", who, where.toLocal8Bit().constData(), key,
                          ZU_ShownValue(text).c_str(),
                          why == ZU_READ_OK ? "is not written in plain digits" : ZU_ReadWhyIn(why, INT_MIN, INT_MAX).c_str());
        return -1;
    };
    // longest: what the reader that applies the definition later keeps.
    auto colour = [&](const char *key, const char *text, size_t longest) -> int {
        // longest is one less than the reader's buffer (511 for a colour key, 255 for a level
        // row's colour), so any text that passes fits with its end.
        if (strlen(text) > longest) {
            zu_register_error(0, "%s: maplayer_definitions: its %s%s is longer than %zu characters.\n", who,
                              where.toLocal8Bit().constData(), key, longest);
            return -1;
        }
        // Empty text and the two $ names are what maplayer_get_color takes without parsing, so
        // they pass here too.
        if (*text == '\0' || strcmp(text, "$FILL_WATER") == 0 || strcmp(text, "$FILL_LAND") == 0) return 0;
        ZQ_Color c;
        const QByteArray field = ("maplayer_definitions " + where + key).toLocal8Bit();
        if (ZQ_ParseColor(QString::fromLocal8Bit(text), c, field.constData()) >= 0) return 0;
        zu_register_error(0, "%s: '%s' for maplayer_definitions %s%s is no colour.\n", who, ZU_ShownValue(text).c_str(), where.toLocal8Bit().constData(), key);
        return -1;
    };
    // A misspelt field or type would be passed over when the layer is
    // made (the field unsaid, the type only once the map is drawn). A field
    // of another type is let be: one text may serve layers of each type.
    static const char *const fields[] = {"type", "opacity", "zq_layer", "antialias", "proj", "mapdata_source_file",
                                         "gamma", "lightmin", "fill_color", "background_color", "transparent_color",
                                         "outline_color", "outline_linewidth", "levels"};
    ItemList *keys = param_keys(def);
    int unknown = 0;
    // Stops at the first unknown key; the key list must be freed either way, so the result waits
    // in unknown until after list_free.
    for (long i = 0; i < list_count(keys) && unknown == 0; i++) {
        const char *key = (const char *)list_get(keys, i);
        if (std::none_of(std::begin(fields), std::end(fields), [&](const char *f) { return strcmp(f, key) == 0; })) {
            zu_register_error(0, "%s: Input parameter %s%s not in a map layer's definition (type, opacity, zq_layer, "
                              "antialias, proj, mapdata_source_file, gamma, lightmin, fill_color, background_color, "
                              "transparent_color, outline_color, outline_linewidth, levels).\n",
                              who, where.toLocal8Bit().constData(), ZU_ShownValue(key).c_str());
            unknown = -1;
        }
    }
    list_free(keys, nullptr);
    if (unknown < 0) return -1;
    // An absent type passes here; the reader refuses it when the definition is applied.
    const char *type = param_get_string(def, "type");
    if (type != nullptr && strcmp(type, "grid") != 0 && strcmp(type, "vector") != 0 &&
        strcmp(type, "vector_fill") != 0 && strcmp(type, "shade") != 0) {
        zu_register_error(0, "%s: maplayer_definitions: its %stype '%s' is not grid, vector, vector_fill or shade.\n",
                          who, where.toLocal8Bit().constData(), ZU_ShownValue(type).c_str());
        return -1;
    }
    static const char *const reals[] = {"opacity", "gamma", "lightmin"};
    static const char *const wholes[] = {"antialias", "outline_linewidth"};
    static const char *const colours[] = {"fill_color", "background_color", "transparent_color", "outline_color"};
    // Each key is checked only where present; absent keys keep the reader's defaults.
    for (const char *key : reals) {
        const char *text = param_get_string(def, key);
        if (text != nullptr && number(key, text, false) < 0) return -1;
    }
    for (const char *key : wholes) {
        const char *text = param_get_string(def, key);
        if (text != nullptr && number(key, text, true) < 0) return -1;
    }
    for (const char *key : colours) {
        const char *text = param_get_string(def, key);
        if (text != nullptr && colour(key, text, kColourText - 1) < 0) return -1;
    }
    // Each level row: a width, then a colour and a least resolution, each
    // optional.
    ItemList *rows = param_get_list(def, "levels");
    int rc = 0;
    // Rows are split on blanks as sscanf's fields split them; a row of no parts passes here, and
    // only the first three parts are checked.
    for (long i = 0; rows != nullptr && i < list_count(rows) && rc == 0; i++) {
        const char *row = (const char *)list_get(rows, i);
        QStringList parts =
            QString::fromLocal8Bit(row ? row : "").split(QRegularExpression("[ \t]+"), Qt::SkipEmptyParts);
        if (parts.size() >= 1) rc = number("levels width", parts[0].toLocal8Bit().constData(), true);
        if (rc == 0 && parts.size() >= 2) rc = colour("levels colour", parts[1].toLocal8Bit().constData(), kLevelColourText - 1);
        if (rc == 0 && parts.size() >= 3)
            rc = number("levels minimum resolution", parts[2].toLocal8Bit().constData(), true);
    }
    list_free(rows, nullptr);
    return rc;
}

// par.colors gets its ten slots first, so the record has that shape whether or not a definition is
// ever read. A null map throws a string before init, so no options are registered for a layer
// without a map.
ZQMapLayer::ZQMapLayer(ZQViewport *viewport, ZQMap *map) : ZQViewportItem(viewport, nullptr, "ZQMapLayer", 1)
{
    for (int i = 0; i < 10; i++) par.colors.append(ZQ_Color());
    if (map == nullptr) throw "ZQMapLayer::ZQMapLayer: Need non-NULL ZQMap pointer.";
    init(map);
}

// The shade image wraps shade_buffer without owning it, so it is deleted before the buffer is
// freed.
ZQMapLayer::~ZQMapLayer()
{
    maplayer_clear(&par);
    delete par.shade_image;
    free(par.shade_buffer);
}

// map is set first because a definition read through these specs can resolve $FILL_WATER and
// $FILL_LAND through it; par is the record and this the object the reader gets back.
int ZQMapLayer::init(ZQMap *map)
{
    par.map = map;
    return setConfigureSpecs(maplayer_specs, (char *)&par, "ZQMapLayer", this, 1);
}

void ZQMapLayer::setVisibility() {}

// Clips to the viewport's plot box before drawing, so nothing of the layer spills into the
// margins; without a viewport parent it draws unclipped.
int ZQMapLayer::drawViewportItem(QPainter *painter)
{
    ZQViewport *vp = getViewportParent();
    if (vp != nullptr) {
        ZqViewport &V = vp->par;
        painter->setClipRect(zq_plot_box(V));
    }
    return draw(painter);
}

namespace {

// Lines and fills on a cylindrical map repeat every turn of 360 degrees:
// zoomed out, drawing them turn by turn costs as many times the world view
// as the plot box shows turns. The columns of one turn are drawn instead
// (by draw, given a viewport record that shows those columns and a margin
// for lines reaching in from either side) into a tile, which is painted
// once per turn at the nearest whole pixel. False (nothing drawn) where
// that does not apply: other maps, fewer than two turns, turns narrower
// than a pixel (drawn as bands), devices that do not take images pixel for
// pixel, and a painter with an opacity of its own (which applies path by
// path, not to the tile as a whole). A vector print draws the tile at the
// page's scale and fills the box with one turn's columns of it as a
// pattern repeated at the turn's exact period: the page stores the image
// once, whatever the number of turns, and a viewer draws no seams between
// turns, as it may between images placed side by side.
bool drawTurnsTiled(QPainter *painter, const ZqViewport &V, const int *widths,
                    const std::function<void(QPainter &, ZqViewport *)> &draw)
{
    if (V.map != ZQ_MAP_GEOG && V.map != ZQ_MAP_MERC) return false;
    double scale = 1.0;
    const bool paper = ZQViewport::onPaper(painter, &scale);
    if ((!paper && !ZQGlyphSymbols::suits(painter)) || painter->opacity() != 1.0) return false;
    const int w = zq_plot_span(V.display_width, V.mleft, V.mright);
    const int h = zq_plot_span(V.display_height, V.mbottom, V.mtop);
    if (w < 3 || h < 3 || V.display_height <= 0) return false;
    // For a plot 1000 pixels wide showing exleft -540 to exright 1260, per_pixel is 1.8 and period
    // 200 pixels: five turns, so the tile applies. With an extent 300 wide, period would be 1200,
    // and 2 * period > w refuses it.
    const double per_pixel = (V.exright - V.exleft) / w;
    const double period = 360.0 / per_pixel;
    if (!std::isfinite(period) || period * scale < 1.0 || 2.0 * period > w) return false;
    // Lines reaching in from beyond the turn's columns: half the widest
    // pen and the antialiasing. (Every pixel of margin costs copies where
    // turns are a few pixels wide.)
    int widest = 1;
    for (int k = 0; k < 10; k++) widest = std::max(widest, widths[k]);
    // With widths up to 3, widest is 3 and margin is 3 / 2 + 2 = 3 pixels.
    const int margin = widest / 2 + 2;
    const int own = (int)std::ceil(period);
    // T is the viewport shifted to begin margin pixels before exleft, with no margins of its own;
    // in the example it is 206 pixels wide, from -545.4 to -174.6, one turn plus a margin on each
    // side.
    ZqViewport T = V;
    T.mleft = 0;
    T.mright = 0;
    T.display_width = own + 2 * margin;
    T.exleft = V.exleft - margin * per_pixel;
    T.exright = T.exleft + T.display_width * per_pixel;
    // On paper the tile holds scale times as many pixels each way, and the painter onto it is
    // scaled to match so draw still works in viewport units.
    QImage tile((int)std::ceil(T.display_width * scale), (int)std::ceil(V.display_height * scale),
                QImage::Format_ARGB32_Premultiplied);
    // No memory for the tile's pixels gives a null image (Qt throws
    // nothing): the turns are drawn one by one instead.
    if (tile.isNull()) return false;
    tile.fill(Qt::transparent);
    {
        // The inner painter must finish before the tile is read, so it lives in its own block.
        QPainter onto(&tile);
        onto.setRenderHints(painter->renderHints());
        if (paper) onto.scale(scale, scale);
        draw(onto, &T);
    }
    if (paper) {
        ZQ_paper_fill_turns(painter, tile, margin * scale, period, scale, V.mleft, 0.0, QRectF(V.mleft, V.mtop, w, h));
        return true;
    }
    painter->save();
    painter->setClipRect(QRect(V.mleft, V.mtop, w, h), Qt::IntersectClip);
    // Turn k runs from the rounded k * period to the rounded start of turn k + 1, so turns meet
    // without gap or overlap: with period 200.4, turn 1 spans 200 to 401 and turn 2 spans 401 to
    // 601. The source starts at margin, skipping the left margin's lines, and the last turn is cut
    // by the clip.
    for (int k = 0;; k++) {
        const int from = V.mleft + (int)std::lround(k * period);
        if (from >= V.mleft + w) break;
        const int to = V.mleft + (int)std::lround((k + 1) * period);
        painter->drawImage(QPoint(from, 0), tile, QRect(margin, 0, to - from, tile.height()));
    }
    painter->restore();
    return true;
}

}  // namespace

// Returns 0 without drawing when there is no map or viewport, when opacity is zero or less, and
// for a shade layer whose projs leave out the viewport's projection; otherwise 1. drawn_tiled
// records whether the vector lines went through drawTurnsTiled on this paint.
int ZQMapLayer::draw(QPainter *painter)
{
    ZQViewport *vp = getViewportParent();
    ZqMapLayer &R = par;
    if (R.map == nullptr || vp == nullptr || R.opacity <= 0.0) return 0;
    ZqViewport &V = vp->par;
    if (R.type == ZQ_MAPLAYER_SHADE && !R.projs.contains(V.map)) return 0;
    vp->computeMapBB();
    drawn_tiled = false;
    // w and h are the plot box in pixels; raster results are drawn at exactly that size at (mleft,
    // mtop).
    int w = zq_plot_span(V.display_width, V.mleft, V.mright);
    int h = zq_plot_span(V.display_height, V.mbottom, V.mtop);
    // Makes the renderer once and keeps it in R.mapdata. A file found missing is never tried
    // again, but a renderer refused for memory is tried at each paint. renderer_short keeps the
    // out-of-memory message to one per run of refusals and is reset once a renderer is made.
    auto make_renderer = [&](int threads) {
        if (R.mapdata != nullptr || R.file_missing) return;
        // What the renderer queues on the way is said here, or not at all:
        // nobody reads the register after a paint.
        const long mark = log_queue_mark();
        try {
            R.mapdata = new ZQMapData(R.file, threads);
            renderer_short = false;
            log_flush_to_queue_mark(mark);
        } catch (const std::bad_alloc &) {
            // The file is there; the memory was not. Nothing is drawn this
            // time and the next paint tries again.
            R.mapdata = nullptr;
            log_flush_to_queue_mark(mark);
            if (!renderer_short)
                log_error(1, "ZQMapLayer::draw: out of memory making the %s layer from %s; it is drawn when memory "
                             "allows.\n",
                          item_name.toLocal8Bit().constData(), R.file.toLocal8Bit().constData());
            renderer_short = true;
            drawnShort();
        } catch (const char *) {
            log_flush_to_queue_mark(mark);
            R.mapdata = nullptr;
            R.file_missing = 1;
            const QString text = QString::asprintf("Cannot find layer %s map file %s\nDownload using ...",
                                                   item_name.toLocal8Bit().constData(),
                                                   R.file.toLocal8Bit().constData());
            // A box that cannot be made (no memory) is a line instead.
            QMessageBox *box = nullptr;
            try {
                box = new QMessageBox(getViewportParent());
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setText(text);
                box->show();
            } catch (const std::bad_alloc &) {
                delete box;
                log_error(0, "%s\n", text.toLocal8Bit().constData());
            }
        }
    };
    // Paints a fully transparent image over the plot box and calls ignoreItem; this is the path
    // for a layer whose file is missing.
    auto missing = [&]() {
        if (w >= 1 && h >= 1) {
            QImage blank(w, h, QImage::Format_ARGB32);
            blank.fill(QColor(0, 0, 0, 0));
            painter->drawImage(V.mleft, V.mtop, blank);
        }
        ignoreItem();
    };
    if (R.type == ZQ_MAPLAYER_GRID) {
        make_renderer(R.map->par.nthreads);
        // A renderer that memory refused is no missing file: the layer stays
        // in the view and is drawn at the next paint (make_renderer counted
        // the shortage); ignored, it would be gone for good after one
        // refused print.
        if (R.file_missing) {
            missing();
        } else if (R.mapdata == nullptr) {
        } else if (w >= 1 && h >= 1) {
            // The renderer is given the width of one pixel in extent units: 360 across 720 pixels
            // gives 0.5.
            R.mapdata->setResolution((V.exright - V.exleft) / w);
            QImage *img = R.mapdata->drawImage(w, h, V.map, V.exleft, V.exright, V.eybottom, V.eytop, V.lonr, V.latr,
                                               R.gamma, R.lightmin);
            if (img != nullptr) painter->drawImage(V.mleft, V.mtop, *img);
            // Parts missing for want of memory.
            if (R.mapdata->short_of_memory) drawnShort();
            // After each grid draw the renderer's cache is handed the map's cache_maxsize through
            // trimCache.
            R.mapdata->trimCache(R.map->par.cache_maxsize, 0);
        }
    } else if (R.type == ZQ_MAPLAYER_VECTOR_FILL || R.type == ZQ_MAPLAYER_VECTOR) {
        // A vector_fill layer first fills the whole extent with its background, but only while the
        // map's water fill is valid. save and restore keep this fill setup from the lines drawn
        // after it.
        if (R.type == ZQ_MAPLAYER_VECTOR_FILL && R.map->par.fill_water.color.isValid()) {
            painter->save();
            ZQ_setup_fill(painter, &R.background);
            if (R.background.color.isValid()) {
                // The rectangle is the viewport's own extents, closed by repeating its first
                // corner; V.map is 0 for the polyDraw call and is put back after it.
                int keep = V.map;
                V.map = 0;
                double x[5] = {V.exleft, V.exleft, V.exright, V.exright, V.exleft};
                double y[5] = {V.eybottom, V.eytop, V.eytop, V.eybottom, V.eybottom};
                vp->polyDraw(painter, 5, x, y, 1, 1, 0);
                V.map = keep;
            }
            painter->restore();
        }
        make_renderer(1);
        if (R.file_missing) {
            missing();
        } else if (R.mapdata == nullptr) {
            // Short of memory, as above: drawn at the next paint.
        } else if (w >= 1) {
            R.mapdata->setResolution((V.exright - V.exleft) / w);
            unsigned int mask = 0;
            // nlevels -1 (a vector layer with no levels list) sets every mask bit. Otherwise bit k
            // is set for each slot whose width is 0 or more: widths {2, -1, 3} with nlevels 3 give
            // mask 5.
            if (R.type == ZQ_MAPLAYER_VECTOR && R.nlevels == -1) {
                mask = 0xffffffffu;
            } else {
                for (int k = 0; k < R.nlevels && k < 10; k++)
                    if (R.widths[k] >= 0) mask |= 1u << k;
            }
            painter->save();
            // minres goes to drawVector only for vector layers; vector_fill passes null.
            auto vectors = [&](QPainter &onto, ZqViewport *view) {
                R.mapdata->drawVector(onto, view, mask, R.colors, R.widths,
                                      R.type == ZQ_MAPLAYER_VECTOR ? R.minres : nullptr, R.background, R.fill);
            };
            // Cleared before drawing, so the flag read afterwards tells of this draw alone. Tiling
            // is tried only when the map enables tiles, and the lines are drawn straight onto the
            // painter when drawTurnsTiled declines.
            R.mapdata->short_of_memory = false;
            drawn_tiled = R.map->par.tiles && drawTurnsTiled(painter, V, R.widths, vectors);
            if (!drawn_tiled) vectors(*painter, &V);
            painter->restore();
            // Lines left out for want of memory.
            if (R.mapdata->short_of_memory) drawnShort();
        }
    } else if (R.type == ZQ_MAPLAYER_SHADE) {
        // The viewport's centre (lonr, latr) serves both as the projection centre and as the point
        // the veil darkens away from.
        QImage *img = drawShadeImage(w, h, V.map, V.exleft, V.exright, V.eybottom, V.eytop, V.lonr, V.latr, V.lonr,
                                     V.latr);
        if (img != nullptr) {
            painter->drawImage(V.mleft, V.mtop, *img);
        } else if (w >= 1 && h >= 1) {
            // The veil's pixels found no memory.
            drawnShort();
        }
    }
    // On EDP and globe maps a valid fill_black fills a 360-point ring of radius r centred on
    // extent (0, 0), closed by repeating its first point. It is drawn after the layer, whatever
    // its type, with V.map at 0 during polyDraw as above.
    ZQ_Color &black = R.map->par.fill_black;
    if ((V.map == ZQ_MAP_EDP || V.map == ZQ_MAP_GLOBE) && black.color.isValid()) {
        painter->save();
        ZQ_setup_fill(painter, &black);
        double r = V.map == ZQ_MAP_EDP ? 180.0 : 57.29577951308232;
        double x[361], y[361];
        for (int i = 0; i < 360; i++) {
            x[i] = r * sin(i * M_PI / 180.0);
            y[i] = r * cos(i * M_PI / 180.0);
        }
        x[360] = x[0];
        y[360] = y[0];
        int keep = V.map;
        V.map = 0;
        vp->polyDraw(painter, 361, x, y, 2, 1, 0);
        V.map = keep;
        painter->restore();
    }
    return 1;
}

// Returns the veil image for a w by h box, or null for an empty box or when the buffer cannot
// grow. The buffer only grows, at 4 bytes a pixel: 200 by 100 needs 80000 bytes, and a later 100
// by 100 reuses it. The image points into the buffer, so it is remade when realloc moves the
// buffer or the size changes. The extents and centres are stored in par for fillShadeImage.
QImage *ZQMapLayer::drawShadeImage(int w, int h, int proj, double xleft, double xright, double ybottom, double ytop,
                                   double lon0, double lat0, double clon, double clat)
{
    ZqMapLayer &R = par;
    if (w < 1 || h < 1) return nullptr;
    size_t need = (size_t)w * h * 4;
    if (R.shade_buffer == nullptr || R.shade_size < need) {
        unsigned char *b = (unsigned char *)realloc(R.shade_buffer, need);
        if (b == nullptr) return nullptr;
        if (b != R.shade_buffer) {
            delete R.shade_image;
            R.shade_image = nullptr;
        }
        R.shade_buffer = b;
        R.shade_size = need;
    }
    if (R.shade_image == nullptr || R.shade_width != w || R.shade_height != h) {
        // Cleared first: a new image that finds no memory throws, and the
        // old one must not be deleted again at the next draw.
        delete R.shade_image;
        R.shade_image = nullptr;
        R.shade_image = new QImage(R.shade_buffer, w, h, w * 4, QImage::Format_ARGB32);
        R.shade_width = w;
        R.shade_height = h;
    }
    memset(R.shade_buffer, 0, need);
    R.xleft = xleft;
    R.xright = xright;
    R.ybottom = ybottom;
    R.ytop = ytop;
    // Pixels span the extent edge to edge: w 101 from -180 to 180 gives dx 3.6, with column 0 at
    // -180 and column 100 at 180. A single column or row gets 0 rather than a division by zero.
    R.dx = w > 1 ? (xright - xleft) / (w - 1) : 0.0;
    R.dy = h > 1 ? (ytop - ybottom) / (h - 1) : 0.0;
    R.proj = proj;
    R.lat0 = lat0;
    R.lon0 = lon0;
    R.clat = clat;
    R.clon = clon;
    fillShadeImage();
    return R.shade_image;
}

// Writes every pixel of the shade buffer, row by row from ytop down, as an alpha value alone over
// zero colour bytes, so the veil is black of varying strength.
void ZQMapLayer::fillShadeImage()
{
    ZqMapLayer &R = par;
    ZUMapTransform *t = nullptr;
    // A transform is made only for EDP and globe, the only projections that use it below.
    if (R.proj == ZQ_MAP_EDP || R.proj == ZQ_MAP_GLOBE) t = new ZUMapTransform(R.lat0, R.lon0);
    uint32_t *px = (uint32_t *)R.shade_buffer;
    const double rad = M_PI / 180.0;
    for (int i = 0; i < R.shade_height; i++) {
        double y = R.ytop - i * R.dy;
        // On Mercator the row's y is turned back into latitude in degrees; y 0 gives latitude 0.
        if (R.proj == ZQ_MAP_MERC) y = 2.0 * (atan(exp(y * M_PI / 180.0)) - M_PI / 4.0) * 180.0 / M_PI;
        for (int j = 0; j < R.shade_width; j++) {
            double x = R.xleft + j * R.dx, lat = y, lon = x;
            uint32_t v;
            // On EDP each pixel maps to a latitude and longitude. On the globe a pixel off the
            // disc (a negative return) becomes opaque black in ARGB32. Other projections take x
            // and y as longitude and latitude.
            if (R.proj == ZQ_MAP_EDP) t->edpDelxy2latlon(x, y, &lat, &lon);
            if (R.proj == ZQ_MAP_GLOBE && t->globeDelxy2latlon(x, y, &lat, &lon) < 0) {
                v = 0xff000000u;
            } else {
                double d = 0.0;
                geo_distance(R.clat * rad, R.clon * rad, lat * rad, lon * rad, &d, nullptr);
                double c = cos(d);
                // cos(d) is 1 at the centre, giving alpha 0, and is held at 0.2 or above, so alpha
                // stays at most about (1 - 0.2) * 255 = 204: far points darken to that and no
                // further.
                if (c < 0.2) c = 0.2;
                v = (uint32_t)(int)((1.0 - c) * 255) << 24;
            }
            px[(size_t)i * R.shade_width + j] = v;
        }
    }
    delete t;
}

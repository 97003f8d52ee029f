/*
 * Handles a map's settings in a viewport through one table of configure rows. Custom rows store
 * map-layer definitions and layer templates as text and set the layer order, which builds each
 * named ZQMapLayer from its stored definition. Other rows forward the view keys (range, lonr,
 * latr, zoom, projection) to the parent viewport, and forward button keys to a taskbar that is
 * created on the first buttons definition. At each paint, drawViewportItem puts the visible
 * layers, and their off-screen layers, right after the map in the viewport's display list. Keepers
 * save the view, each layer's shown flag and the navigator mode, so that a refused configure can
 * put them back.
 */
#include "ZQMap.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include <QWidget>

#include "ZQAxes.h"
#include "ZQLayer.h"
#include "ZQMapLayer.h"
#include "ZQNavigator.h"
#include "ZQTaskbar.h"
#include "ZQViewport.h"
#include "basekit.h"
#include "parse_param.h"
#include "zuerror.h"
#include "ZUConfigure.h"

namespace {

// The object of every custom row is the ZQMap itself: init registers the table with this, and the
// taskbar is given the map.
ZQMap *owner(void *object) { return (ZQMap *)object; }

// Declared ahead so that the buttons-definitions parser can hand the taskbar the table, which is
// defined further down.
ZU_ConfigureSpec *map_specs_table();

// Marks the whole viewport stale and asks for a paint. A map outside any viewport does nothing.
void repaint(ZQMap *map)
{
    ZQViewport *vp = map->getViewportParent();
    if (vp == nullptr) return;
    vp->setStale();
    vp->update();
}

// Passes one view key to the viewport's own configure and returns its result. The repaint is asked
// for even when the viewport refused. A null value and a map without a viewport are accepted as
// no-ops.
int forward_to_viewport(const char *key, char *value, void *object)
{
    if (value == nullptr) return 0;
    ZQMap *map = owner(object);
    ZQViewport *vp = map->getViewportParent();
    if (vp == nullptr) return 0;
    int rc = vp->configure(key, value, (char *)NULL);
    repaint(map);
    return rc;
}

// range, lonr and latr are settings of the viewport, not of the map record, so these rows only
// forward them.
int map_parse_range(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    return forward_to_viewport("range", value, object);
}
int map_parse_lonr(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    return forward_to_viewport("lonr", value, object);
}
int map_parse_latr(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    return forward_to_viewport("latr", value, object);
}

// show_nav goes to the navigator's "show" key. A map made without a navigator accepts any value
// and changes nothing.
int map_parse_shownav(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    ZQMap *map = owner(object);
    if (map->par.navigator == nullptr) return 0;
    return map->par.navigator->configure("show", value, (char *)NULL);
}

// Zooms about the middle of the plot area: factor 2 halves the spans shown, and 0.5 doubles them.
int map_parse_zoom(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    char *end = nullptr;
    double factor = text_to_double(value, &end);
    // A script's factor is a number in full ("2x" is none).
    double exact = 0.0;
    // With exact values off, a leading number is enough, so "2x" reads as 2. With them on, the
    // whole text must be one number.
    const int read = ZU_ExactValuesOn() ? ZU_ReadFinite(value, &exact) : ZU_READ_OK;
    if (end == value || (ZU_ExactValuesOn() && (*end != '\0' || read == ZU_READ_NO_NUMBER))) {
        zu_register_error(0, "map_parse_zoom: Error parsing '%s'\n", ZU_ShownValue(value).c_str());
        // Why, after the old text: a factor that is none at all, or one
        // followed by more (an infinity or nan reads as a number here).
        int why = read != ZU_READ_OK && read != ZU_READ_NOT_FINITE ? read
                  : end == value                                     ? ZU_READ_NO_NUMBER
                                                                     : ZU_READ_TEXT_AFTER;
        ZU_RefuseNumber("map_parse_zoom", "zoom", value, why, 0, 0);
        return -1;
    }
    // A factor of exactly 1 changes nothing and returns before the view is settled.
    if (factor == 1.0) return 0;
    ZQMap *map = owner(object);
    ZQViewport *vp = map->getViewportParent();
    if (vp == nullptr) return 0;
    ZqViewport &V = vp->par;
    // A centre, range, projection, translation or gain set since the last
    // paint moves the middle: the zoom is about the middle of the view the
    // next paint will show, not of the one shown before. A factor only
    // tried is judged on that view too; what stays of it is no more than
    // what that paint makes of the settings.
    vp->settleView();
    // The middle pixel inside the margins. For example, display_width 800, mleft 60 and mright 20
    // give (60 + 800 - 20) / 2 = 420. The sum is taken as long long so it cannot overflow int.
    int cx = (int)(((long long)V.mleft + V.display_width - V.mright) / 2);
    int cy = (int)(((long long)V.mtop + V.display_height - V.mbottom) / 2);
    double x = 0.0, y = 0.0;
    if (vp->getWcoordsOrMiddle(cx, cy, &x, &y) < 0) {
        zu_register_error(0, "map_parse_zoom: zoom '%s': the view has no middle; the view is kept.\n",
                          ZU_ShownValue(value).c_str());
        return -1;
    }
    ZqViewportView before = ZQViewport::saveView(&V);
    bool was_finite = ZQViewport::viewIsFinite(&V);
    // The spans are scaled by the inverse: factor 2 gives 0.5 in both directions.
    vp->zoom(x, y, 1.0 / factor, 1.0 / factor);
    // A factor of 0 (or one so small that its inverse overflows) would put
    // the view at infinity; one that takes the span past the limits leaves
    // a view that zooming back cannot bring back.
    const char *why = ZQViewport::refuseViewOutsideLimits(&V, before, was_finite);
    // A factor that is not finite or not positive gives a mirrored view,
    // or none.
    if (why == nullptr && (!std::isfinite(factor) || !(factor > 0.0))) {
        ZQViewport::restoreView(&V, before);
        why = "that the map cannot draw";
    }
    if (why != nullptr) {
        zu_register_error(0, "map_parse_zoom: zoom '%s' gives a view %s; the view is kept.\n", ZU_ShownValue(value).c_str(), why);
        return -1;
    }
    // Only asked whether the factor would be taken: the layers drawn for
    // the view stay good.
    if (ZU_TryingOn()) {
        ZQViewport::restoreView(&V, before);
        return 0;
    }
    // A kept zoom leaves every cached layer pixmap out of step with the view, so each layer in the
    // order is redrawn whole.
    map->setMaplayersStale();
    repaint(map);
    return 0;
}

// Mercator y in degrees for a latitude. For example, lat 0 gives 0 and lat 45 gives 57.2958 ×
// ln(tan 67.5°) ≈ 50.5. The poles clamp to ±100000 instead of reaching infinity.
double merc(double lat)
{
    if (lat >= 90.0) return 100000.0;
    if (lat <= -90.0) return -100000.0;
    return 180.0 / M_PI * log(tan(M_PI / 4.0 + lat * M_PI / 360.0));
}
// Inverse of merc for latitudes strictly between the poles: invmerc(merc(45)) gives 45 again.
double invmerc(double y) { return 2.0 * (atan(exp(y * M_PI / 180.0)) - M_PI / 4.0) * 180.0 / M_PI; }

// Switches projection while keeping what the view shows. edp and globe centre the view on
// lonr/latr, with edges relative to that centre; merc and geog use absolute edges. The new view
// goes to the viewport as a parameter text: "map <name>", then one line per numeric key.
int map_parse_projection(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    int target;
    if (strcmp(value, "edp") == 0)
        target = ZQ_MAP_EDP;
    else if (strcmp(value, "globe") == 0)
        target = ZQ_MAP_GLOBE;
    else if (strcmp(value, "merc") == 0)
        target = ZQ_MAP_MERC;
    else if (strcmp(value, "geog") == 0)
        target = ZQ_MAP_GEOG;
    else {
        zu_register_error(0, "map_parse_projection: projection '%s' not recognized.\n", ZU_ShownValue(value).c_str());
        zu_register_error(0, "map_parse_projection: the projections are edp, globe, merc and geog.\n");
        return -1;
    }
    ZQMap *map = owner(object);
    ZQViewport *vp = map->getViewportParent();
    if (vp == nullptr) return 0;
    ZqViewport &V = vp->par;
    int cur = V.map;
    if (cur == target) return 0;
    // exleft 2e30 marks a view that has never been set, so only the projection name is sent.
    bool unset = V.exleft == 2e30;
    bool cur_az = cur == ZQ_MAP_EDP || cur == ZQ_MAP_GLOBE;
    // Plot area in pixels. aspect keeps the new y span in step with the x span: for example, 800 x
    // 400 pixels and an x span of 60 give a y span of 30.
    double pw = zq_plot_span(V.display_width, V.mleft, V.mright);
    double ph = zq_plot_span(V.display_height, V.mbottom, V.mtop);
    double aspect = ph > 0 ? pw / ph : 1.0;
    auto send = [&](std::initializer_list<std::pair<const char *, double>> nums) {
        ParamSet *set = nullptr;
        QByteArray text = QByteArray("map ") + QByteArray(value) + QByteArray("\n");
        for (auto &kv : nums) text += QByteArray(kv.first) + QByteArray(" ") + QString::asprintf("%f", kv.second).toLatin1() + QByteArray("\n");
        if (param_parse_text(text.data(), &set) == 0 && set != nullptr) {
            vp->configure(set);
            param_free(set);
        }
        repaint(map);
    };
    // Between the two centred projections the centre and edges carry over, so only the name
    // changes.
    if (unset || ((target == ZQ_MAP_EDP || target == ZQ_MAP_GLOBE) && cur_az)) {
        send({});
        return 0;
    }
    if (target == ZQ_MAP_EDP || target == ZQ_MAP_GLOBE) {
        double lon0 = 0.0, lat0 = 0.0;
        // The centre of the plot area, in world coordinates, becomes the new lonr/latr. With no
        // middle, only the name is sent.
        if (vp->getWcoordsOrMiddle(V.mleft + 0.5 * pw, V.mtop + 0.5 * ph, &lon0, &lat0) < 0) {
            send({});
            return 0;
        }
        // half is the distance from the new centre to the old left edge. The new view is symmetric
        // about the centre, and its y edges are scaled by the aspect.
        double half = lon0 - V.exleft;
        send({{"lonr", lon0}, {"latr", lat0}, {"xleft", -half}, {"xright", half}, {"ybottom", -half / aspect},
              {"ytop", half / aspect}});
    } else if (target == ZQ_MAP_MERC) {
        if (cur_az) {
            // Centred edges are relative to lonr, so adding lonr gives absolute longitudes. The y
            // range is centred on latr's Mercator y and converted back to latitudes for ybottom
            // and ytop.
            double xl = V.exleft + V.lonr, xr = V.exright + V.lonr, c = merc(V.latr);
            double half = 0.5 * (xr - xl) / aspect;
            send({{"xleft", xl}, {"xright", xr}, {"ybottom", invmerc(c - half)}, {"ytop", invmerc(c + half)}});
        } else {
            double c = 0.5 * (V.eytop + V.eybottom), half = 0.5 * (V.exright - V.exleft) / aspect;
            send({{"ybottom", invmerc(c - half)}, {"ytop", invmerc(c + half)}});
        }
    } else {
        if (cur_az) {
            double xl = V.exleft + V.lonr, xr = V.exright + V.lonr, half = 0.5 * (xr - xl) / aspect;
            send({{"xleft", xl}, {"xright", xr}, {"ybottom", V.latr - half}, {"ytop", V.latr + half}});
        } else {
            // The centre latitude is the middle of the current y edges, turned back from Mercator
            // y when leaving merc. The latitude span follows the longitude span through the
            // aspect.
            double c = 0.5 * (V.eytop + V.eybottom);
            if (cur == ZQ_MAP_MERC) c = invmerc(c);
            double half = 0.5 * (V.exright - V.exleft) / aspect;
            send({{"ybottom", c - half}, {"ytop", c + half}});
        }
    }
    return 0;
}

// Shared refusal for taskbar keys given before map_taskbar_buttons_definitions has made the
// taskbar.
int map_parse_no_taskbar(const char *fn)
{
    zu_register_error(0, "%s: Must define taskbar object with taskbar_buttons_definitions configuration first\n", fn);
    return -1;
}

// The entry `from` of a parameter text, written again under the key `to`
// (a list stays a list, an array an array); null when it is missing.
char *rekey_param_text(const char *value, const char *from, const char *to)
{
    // For example, an entry map_buttons holding a list becomes "buttons <list text>"; other kinds
    // are wrapped as "buttons &Arr{ ... }". The result comes from strdup, and the caller frees it.
    ParamSet *set = nullptr;
    if (param_parse_text(value, &set) < 0 || set == nullptr) return nullptr;
    ParamSet *node = nullptr;
    char *result = nullptr;
    // Only entries whose kind ranks above PARAM_STRING are rewritten. A missing entry, or one of a
    // lower kind, gives null.
    if (param_get(set, from, &node) > PARAM_STRING && node != nullptr) {
        char *body = param_to_text(node);
        if (body != nullptr) {
            QByteArray text(to);
            if (node->kind == PARAM_LIST)
                text += QByteArray(" ") + QByteArray(body);
            else
                text += QByteArray(" &Arr{\n") + QByteArray(body) + QByteArray("}\n");
            result = strdup(text.constData());
            free(body);
        }
    }
    param_free(set);
    return result;
}

int forward_to_taskbar(ZQMap *map, const char *fn, const char *key, const char *value)
{
    const long mark = log_queue_mark();
    // Only a result of -1 counts as a failure. Any other result is taken as success, and the queue
    // is brought back to the mark.
    int rc = map->par.taskbar->configure(key, value, (char *)NULL);
    if (rc == -1) {
        zu_register_error(0, "%s: item->taskbar->configure() error.\n", fn);
        return -1;
    }
    // Keys the taskbar skipped are no failure of the map's.
    log_flush_to_queue_mark(mark);
    return 0;
}

int map_parse_set_state(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    ZQMap *map = owner(object);
    if (map->par.taskbar == nullptr) return map_parse_no_taskbar("map_parse_set_state");
    return forward_to_taskbar(map, "map_parse_set_state", "taskbar_set_state", value);
}

int map_parse_buttons(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *object)
{
    ZqMap *r = (ZqMap *)record;
    // Cleared first, so a refused or null value leaves nothing to print. Only text the taskbar
    // accepted is kept for map_print_buttons.
    r->buttons_text.clear();
    if (value == nullptr) return 0;
    ZQMap *map = owner(object);
    if (map->par.taskbar == nullptr) return map_parse_no_taskbar("map_parse_buttons");
    char *text = rekey_param_text(value, "map_buttons", "buttons");
    if (text == nullptr) {
        zu_register_error(0, "map_parse_buttons: ZQ_make_param_text() error.\n");
        return -1;
    }
    int rc = forward_to_taskbar(map, "map_parse_buttons", "taskbar_buttons", text);
    free(text);
    if (rc == 0) r->buttons_text = QString::fromLocal8Bit(value);
    return rc;
}

int map_parse_buttons_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *object)
{
    ZqMap *r = (ZqMap *)record;
    r->buttons_definitions_text.clear();
    if (value == nullptr) return 0;
    ZQMap *map = owner(object);
    if (map->par.taskbar == nullptr) {
        // ZQTaskbar's constructor may throw a C string. It is caught here, and the key is refused
        // without a taskbar.
        try {
            map->par.taskbar = new ZQTaskbar(map->getViewportParent());
        } catch (const char *e) {
            zu_register_error(0, "map_parse_buttons_definitions: new ZQTaskbar error: %s.\n", e);
            return -1;
        }
        // The buttons' "configure" actions reach the map's own settings.
        map->par.taskbar->setConfigureSpecs(map_specs_table(), (char *)&map->par, "ZQMap", map, 0);
    }
    char *text = rekey_param_text(value, "map_buttons_definitions", "buttons_definitions");
    if (text == nullptr) {
        zu_register_error(0, "map_parse_buttons_definitions: ZQ_make_param_text() error.\n");
        return -1;
    }
    int rc = forward_to_taskbar(map, "map_parse_buttons_definitions", "taskbar_buttons_definitions", text);
    free(text);
    if (rc == 0) r->buttons_definitions_text = QString::fromLocal8Bit(value);
    return rc;
}

// Empty text prints as null rather than as an empty string. Other text is strdup'd, for the caller
// to free.
char *print_text(const QString &text) { return text.isEmpty() ? nullptr : strdup(text.toLocal8Bit().constData()); }
char *map_print_buttons(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    return print_text(((ZqMap *)record)->buttons_text);
}
char *map_print_buttons_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    return print_text(((ZqMap *)record)->buttons_definitions_text);
}

// how selects the action: 0 hides the named layer, 1 shows it and 2 toggles its processed flag (1
// becomes 0). how also picks the key named in the message.
int layer_flag(char *value, void *object, int how)
{
    if (value == nullptr) return 0;
    ZQMap *map = owner(object);
    ZQMapLayer *layer = map->par.layers.value(QString::fromLocal8Bit(value), nullptr);
    // Only asked whether the name would be taken: any is.
    if (ZU_TryingOn()) return 0;
    if (layer == nullptr) {
        // A name of no layer changes nothing and is no failure: a taskbar
        // names layers a map may not have been given (a vector-only map
        // has no image of rivers). A script's is said all the same, as it
        // is likely misspelt; a taskbar's click passes over it unsaid.
        if (!ZU_ExactValuesOn()) return 0;
        static const char *const keys[] = {"maplayer_hide", "maplayer_show", "maplayer_visibility_toggle"};
        QStringList names = map->par.layers.keys();
        names.sort();
        const QByteArray known = names.join(", ").toLocal8Bit();
        zu_complain(0, "map_parse_%s: '%s' for %s names no map layer (%s); nothing is changed.\n", keys[how],
                    ZU_ShownValue(value).c_str(), keys[how],
                    names.isEmpty() ? "none is defined" : ZU_ShownValue(known.constData()).c_str());
        return 0;
    }
    layer->processed = how == 1 ? 1 : (how == 0 ? 0 : !layer->processed);
    // The off-screen layer is redrawn whole, because the set of its members that draw has changed.
    if (layer->getLayer() != nullptr) layer->getLayer()->setStale();
    if (map->getViewportParent() != nullptr) map->getViewportParent()->update();
    return 0;
}
int map_parse_maplayer_show(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    return layer_flag(value, object, 1);
}
int map_parse_maplayer_hide(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    return layer_flag(value, object, 0);
}
int map_parse_maplayer_visibility_toggle(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    return layer_flag(value, object, 2);
}

int map_parse_maplayer_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    // Replaces all definitions. clearMaplayerDefinitions deletes every layer already made, even
    // when the value is null or fails to parse later. layer_order is left as it was.
    const long mark = log_queue_mark();
    ZQMap *map = owner(object);
    map->clearMaplayerDefinitions();
    if (value == nullptr) return 0;
    ParamSet *set = nullptr;
    if (param_parse_text(value, &set) < 0 || set == nullptr) {
        zu_register_error(0, "map_parse_maplayer_definitions: param_parse_text(%s) error.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ParamSet *defs = nullptr;
    if (parse_param(set, (char *)"maplayer_definitions", PARSE_ASSOC_VALUE, 1, &defs) < 0 || defs == nullptr) {
        zu_register_error(0, "map_parse_maplayer_definitions: parse_param(maplayer_definitions) error.\n");
        param_free(set);
        return -1;
    }
    ItemList *keys = param_keys(defs);
    int rc = 0;
    if (list_count(keys) <= 0) log_flush_to_queue_mark(mark);
    for (long i = 0; i < list_count(keys); i++) {
        char *key = (char *)list_get(keys, i);
        ParamSet *one = nullptr;
        if (parse_param(defs, key, PARSE_ASSOC_VALUE, 1, &one) < 0 || one == nullptr) {
            zu_register_error(0, "map_parse_maplayer_definitions: parse_param(%s) error.\n", ZU_ShownValue(key).c_str());
            rc = -1;
            break;
        }
        // Each definition is checked in turn. The first bad one ends the loop with -1, and those
        // stored before it stay.
        if (maplayer_check_definition(one, key) < 0) {
            rc = -1;
            break;
        }
        char *text = param_to_text(one);
        if (text == nullptr) {
            zu_register_error(0, "map_parse_maplayer_definitions: param_to_text(%s) error.\n", ZU_ShownValue(key).c_str());
            rc = -1;
            break;
        }
        // Stored as the text "definition &Arr{...}", which makeMaplayer hands to the new layer's
        // "definition" key.
        map->par.layer_definitions[QString::fromLocal8Bit(key)] =
            QString("definition &Arr{\n") + QString::fromLocal8Bit(text) + "}\n";
        free(text);
    }
    list_free(keys, nullptr);
    param_free(set);
    return rc;
}

// One template: a name (read into at most 512 bytes) and a maplayers list. It is stored as
// "maplayers &Tbl{" with one trimmed name per line, replacing any template of that name.
int map_parse_define_maplayers_template(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    ZQMap *map = owner(object);
    ParamSet *set = nullptr;
    if (param_parse_text(value, &set) < 0 || set == nullptr) {
        zu_complain(0, "map_parse_define_maplayers_template: param_parse_text(%s) error.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    char name[512];
    if (parse_param_bounded(set, (char *)"name", PARSE_BUFFER, 1, name, sizeof(name)) < 0) {
        zu_complain(0, "map_parse_define_maplayers_template: parse_param(name) error.\n");
        param_free(set);
        return -1;
    }
    ItemList *list = nullptr;
    if (parse_param(set, (char *)"maplayers", PARSE_LIST_COPY, 1, &list) < 0 || list == nullptr) {
        zu_complain(0, "map_parse_define_maplayers_template: parse_param(maplayers) error.\n");
        param_free(set);
        return -1;
    }
    QString text = "maplayers &Tbl{\n";
    for (long i = 0; i < list_count(list); i++) {
        char *e = (char *)list_get(list, i);
        if (e == nullptr) continue;
        text += QString::fromLocal8Bit(text_trim(e)) + "\n";
    }
    text += "}\n";
    map->par.layer_templates[QString::fromLocal8Bit(name)] = text;
    list_free(list, nullptr);
    param_free(set);
    return 0;
}

// Replaces all templates. Each key is rewritten as "name <key>" plus its list and run through the
// single-template parser, so both keys store the same form. The first failure stops the loop, and
// templates stored before it stay.
int map_parse_define_maplayers_templates(ZU_ConfigureSpec *spec, ZU_ClientData cd, char *value, char *record, int off,
                                         void *object)
{
    const long mark = log_queue_mark();
    ZQMap *map = owner(object);
    map->par.layer_templates.clear();
    if (value == nullptr) return 0;
    ParamSet *set = nullptr;
    if (param_parse_text(value, &set) < 0 || set == nullptr) {
        zu_register_error(0, "map_parse_define_maplayers_templates: param_parse_text(%s) error.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ParamSet *all = nullptr;
    if (parse_param(set, (char *)"maplayers_templates", PARSE_ASSOC_VALUE, 1, &all) < 0 || all == nullptr) {
        zu_register_error(0, "map_parse_define_maplayers_templates: parse_param(maplayers_templates) error.\n");
        param_free(set);
        return -1;
    }
    ItemList *keys = param_keys(all);
    int rc = 0;
    if (list_count(keys) <= 0) log_flush_to_queue_mark(mark);
    for (long i = 0; i < list_count(keys) && rc == 0; i++) {
        char *key = (char *)list_get(keys, i);
        ParamSet *one = nullptr;
        ItemList *list = nullptr;
        if (parse_param(all, key, PARSE_ASSOC_VALUE, 1, &one) < 0 || one == nullptr) {
            zu_register_error(0, "map_parse_define_maplayers_templates: parse_param(%s) error.\n", ZU_ShownValue(key).c_str());
            rc = -1;
            break;
        }
        if (parse_param(one, (char *)"maplayers", PARSE_LIST_COPY, 1, &list) < 0 || list == nullptr) {
            zu_register_error(0, "map_parse_define_maplayers_templates: parse_param(maplayers) error.\n");
            rc = -1;
            break;
        }
        QString text = QString("name ") + key + "\nmaplayers &Tbl{\n";
        for (long k = 0; k < list_count(list); k++) {
            char *e = (char *)list_get(list, k);
            if (e != nullptr) text += QString::fromLocal8Bit(text_trim(e)) + "\n";
        }
        text += "}\n";
        list_free(list, nullptr);
        QByteArray bytes = text.toLocal8Bit();
        if (map_parse_define_maplayers_template(spec, cd, bytes.data(), record, off, object) < 0) {
            zu_register_error(0, "map_parse_define_maplayers_templates: map_parse_define_maplayers_template(%s) error.\n",
                              ZU_ShownValue(key).c_str());
            rc = -1;
        }
    }
    list_free(keys, nullptr);
    param_free(set);
    return rc;
}

// Replaces the draw order. Each listed name is made into a layer unless one exists. The first name
// without a definition stops the loop with -1, and the names before it stay in the order.
int map_parse_maplayers(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    ZQMap *map = owner(object);
    map->par.layer_order.clear();
    if (value == nullptr) return 0;
    ParamSet *set = nullptr;
    if (param_parse_text(value, &set) < 0 || set == nullptr) {
        zu_register_error(0, "ZQ_param_parse_text(%s) error.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ItemList *list = nullptr;
    if (parse_param(set, (char *)"maplayers", PARSE_LIST_COPY, 1, &list) < 0 || list == nullptr) {
        zu_register_error(0, "map_parse_maplayers: parse_param(maplayers) error.\n");
        param_free(set);
        return -1;
    }
    int rc = 0;
    for (long i = 0; i < list_count(list); i++) {
        char *e = (char *)list_get(list, i);
        if (e == nullptr) continue;
        QString name = QString::fromLocal8Bit(text_trim(e));
        if (map->makeMaplayer(name) < 0) {
            zu_register_error(0, "map_parse_maplayers: makeMaplayer error.\n");
            rc = -1;
            break;
        }
        // A name listed twice is drawn once.
        if (!map->par.layer_order.contains(name)) map->par.layer_order.append(name);
    }
    list_free(list, nullptr);
    param_free(set);
    return rc;
}

// An unknown template name is refused before the order is touched. A known one replaces the order,
// then every listed layer is redrawn whole.
int map_parse_maplayers_template(ZU_ConfigureSpec *spec, ZU_ClientData cd, char *value, char *record, int off,
                                 void *object)
{
    if (value == nullptr) return 0;
    ZQMap *map = owner(object);
    QString name = QString::fromLocal8Bit(value);
    if (!map->par.layer_templates.contains(name)) {
        zu_register_error(0, "map_parse_maplayers_template: Cannot find maplayers template for '%s'.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    QByteArray text = map->par.layer_templates[name].toLocal8Bit();
    int rc = map_parse_maplayers(spec, cd, text.data(), record, off, object);
    if (rc != 0) return rc;
    map->setMaplayersStale();
    if (map->getViewportParent() != nullptr) map->getViewportParent()->update();
    return 0;
}

// The keys that move the map's view are kept as the view of the viewport
// they set, for a refused configure to put it back.
void *keep_view(ZU_ConfigureSpec *, char *, void *object)
{
    // With no viewport there is nothing to save, and restore_view then only deletes the null
    // pointer.
    ZQViewport *vp = owner(object)->getViewportParent();
    return vp != nullptr ? new ZqViewportView(ZQViewport::saveView(&vp->par)) : nullptr;
}

void restore_view(ZU_ConfigureSpec *, char *, void *object, void *saved)
{
    // The saved view goes back and the map is repainted. The saved copy is deleted in every case.
    ZqViewportView *view = static_cast<ZqViewportView *>(saved);
    ZQViewport *vp = owner(object)->getViewportParent();
    if (vp != nullptr && view != nullptr) {
        ZQViewport::restoreView(&vp->par, *view);
        repaint(owner(object));
    }
    delete view;
}

void drop_view(ZU_ConfigureSpec *, void *saved)
{
    delete static_cast<ZqViewportView *>(saved);
}

const ZU_Keeper view_keeper = {-1, 0, keep_view, restore_view, drop_view, 0};

// Shown and hidden layers: each layer's switch.
void *keep_shown(ZU_ConfigureSpec *, char *, void *object)
{
    // A snapshot of processed per layer name. restore_shown only touches layers that still exist
    // and whose flag differs, and redraws their off-screen layers.
    auto *shown = new QHash<QString, int>();
    const ZQMap *map = owner(object);
    for (auto i = map->par.layers.constBegin(); i != map->par.layers.constEnd(); ++i)
        if (i.value() != nullptr) shown->insert(i.key(), i.value()->processed);
    return shown;
}

void restore_shown(ZU_ConfigureSpec *, char *, void *object, void *saved)
{
    auto *shown = static_cast<QHash<QString, int> *>(saved);
    ZQMap *map = owner(object);
    for (auto i = shown->constBegin(); i != shown->constEnd(); ++i) {
        ZQMapLayer *layer = map->par.layers.value(i.key(), nullptr);
        if (layer == nullptr || layer->processed == i.value()) continue;
        layer->processed = i.value();
        if (layer->getLayer() != nullptr) layer->getLayer()->setStale();
    }
    if (map->getViewportParent() != nullptr) map->getViewportParent()->update();
    delete shown;
}

void drop_shown(ZU_ConfigureSpec *, void *saved)
{
    delete static_cast<QHash<QString, int> *>(saved);
}

const ZU_Keeper shown_keeper = {-1, 0, keep_shown, restore_shown, drop_shown, 0};

// Whether the navigator shows: on, off or as the view needs.
void *keep_nav(ZU_ConfigureSpec *, char *, void *object)
{
    const ZQNavigator *nav = owner(object)->par.navigator;
    // restore_nav turns the saved mode into "yes" for 1, "no" for 0 and "auto" for any other
    // value, and configures only when the mode has changed.
    return nav != nullptr ? new int(nav->par.show_mode) : nullptr;
}

void restore_nav(ZU_ConfigureSpec *, char *, void *object, void *saved)
{
    int *mode = static_cast<int *>(saved);
    ZQNavigator *nav = owner(object)->par.navigator;
    if (nav != nullptr && mode != nullptr && nav->par.show_mode != *mode)
        nav->configure("show", *mode == 1 ? "yes" : *mode == 0 ? "no" : "auto", (char *)NULL);
    delete mode;
}

void drop_nav(ZU_ConfigureSpec *, void *saved)
{
    delete static_cast<int *>(saved);
}

const ZU_Keeper nav_keeper = {-1, 0, keep_nav, restore_nav, drop_nav, 0};

// One parse function per custom key. Only the two button keys have print functions, so only they
// report a value back.
ZU_CustomOption o_defs = {map_parse_maplayer_definitions, nullptr, nullptr};
ZU_CustomOption o_layers = {map_parse_maplayers, nullptr, nullptr};
ZU_CustomOption o_tpl = {map_parse_define_maplayers_template, nullptr, nullptr};
ZU_CustomOption o_tpls = {map_parse_define_maplayers_templates, nullptr, nullptr};
ZU_CustomOption o_layers_tpl = {map_parse_maplayers_template, nullptr, nullptr};
ZU_CustomOption o_show = {map_parse_maplayer_show, nullptr, nullptr};
ZU_CustomOption o_hide = {map_parse_maplayer_hide, nullptr, nullptr};
ZU_CustomOption o_toggle = {map_parse_maplayer_visibility_toggle, nullptr, nullptr};
ZU_CustomOption o_bdefs = {map_parse_buttons_definitions, map_print_buttons_definitions, nullptr};
ZU_CustomOption o_buttons = {map_parse_buttons, map_print_buttons, nullptr};
ZU_CustomOption o_state = {map_parse_set_state, nullptr, nullptr};
ZU_CustomOption o_proj = {map_parse_projection, nullptr, nullptr};
ZU_CustomOption o_zoom = {map_parse_zoom, nullptr, nullptr};
ZU_CustomOption o_nav = {map_parse_shownav, nullptr, nullptr};
ZU_CustomOption o_latr = {map_parse_latr, nullptr, nullptr};
ZU_CustomOption o_lonr = {map_parse_lonr, nullptr, nullptr};
ZU_CustomOption o_range = {map_parse_range, nullptr, nullptr};

// Offset of a record member, for the typed rows. Custom rows carry 0 and reach their data through
// the map object.
#define OFF(f) ((int)offsetof(ZqMap, f))
ZU_ConfigureSpec map_specs[] = {
    {"color", "fill_land", "#fff2e5", OFF(fill_land), 0, nullptr},
    {"color", "fill_water", "#e0e0ff", OFF(fill_water), 0, nullptr},
    {"custom", "maplayer_definitions", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_defs},
    {"custom", "maplayers", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_layers},
    {"custom", "define_maplayers_template", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_tpl},
    {"custom", "define_maplayers_templates", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_tpls},
    {"custom", "maplayers_template", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_layers_tpl},
    {"custom", "maplayer_show", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_show},
    {"custom", "maplayer_hide", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_hide},
    {"custom", "maplayer_visibility_toggle", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_toggle},
    {"custom", "map_taskbar_buttons_definitions", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_bdefs},
    {"custom", "map_taskbar_buttons", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_buttons},
    {"custom", "map_taskbar_set_state", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_state},
    {"custom", "projection", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_proj},
    {"custom", "zoom", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_zoom},
    {"custom", "show_nav", "auto", 0, ZU_CONFIGURE_NULL_OK, &o_nav},
    {"custom", "latr", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_latr},
    {"custom", "lonr", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_lonr},
    {"custom", "range", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_range},
    {"int", "nthreads", "16", OFF(nthreads), 0, nullptr},
    {"int", "cache_maxsize", "500000000", OFF(cache_maxsize), 0, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

ZU_ConfigureSpec *map_specs_table() { return map_specs; }

}  // namespace

// The same table that init registers. The buttons-definitions parser hands it to the taskbar
// through map_specs_table.
ZU_ConfigureSpec *ZQMap::settingsTable() { return map_specs_table(); }

// The name is optional. init can throw a C string out of the constructor when fill_black fails to
// parse.
ZQMap::ZQMap(ZQViewport *viewport, int navigator, int axes, QString *name)
    : ZQViewportItem(viewport, nullptr, "ZQMap", 1)
{
    if (name != nullptr) setItemName(*name);
    init(navigator, axes);
}

// The map owns its layers, its axes, its taskbar and its navigator: nothing else holds them, so they
// would be lost if the map left them behind. Each may have gone already
// (a viewport being destroyed takes its items in its own order).
ZQMap::~ZQMap()
{
    // isAlive is checked because the viewport may already have deleted these items. The navigator
    // is deleted without that check.
    for (ZQMapLayer *l : par.layers)
        if (ZQViewportItem::isAlive(l)) delete l;
    par.layers.clear();
    if (par.axes != nullptr && ZQViewportItem::isAlive((ZQViewportItem *)par.axes)) delete par.axes;
    par.axes = nullptr;
    if (par.taskbar != nullptr && ZQViewportItem::isAlive(par.taskbar)) delete par.taskbar;
    par.taskbar = nullptr;
    delete par.navigator;
    par.navigator = nullptr;
}

int ZQMap::init(int navigator, int axes)
{
    par.with_navigator = navigator;
    const long mark = log_queue_mark();
    // Failure flushes the messages logged since the mark before throwing.
    if (ZQ_ParseColor("black", par.fill_black) < 0) {
        log_flush_to_queue_mark(mark);
        throw "ZQMap::init: ZQ_Color(fill_black) error.";
    }
    ZQViewport *vp = getViewportParent();
    if (vp != nullptr) {
        // The viewport keeps aspect 1.0 and a centred y scale. Axes, when asked for, show grids
        // every 30 degrees with small grids every 5 and tics of length 0.
        vp->configure("constant_aspect", "1.0", (char *)NULL);
        vp->configure("center_yscale", "yes", (char *)NULL);
        if (axes) {
            par.axes = new ZQAxes(vp);
            par.axes->configure("length_tics", "0", "length_tics_small", "0", "mindx", "50", "mindy", "50",
                                "xincrement", "30.0", "yincrement", "30.0", "xincrement_small", "5.0",
                                "yincrement_small", "5.0", "linewidth_tics", "-1", "linewidth_grids_small", "1",
                                "color_grids", "#20000000", "color_grids_small", "#20000000", (char *)NULL);
        }
    }
    // Made before the settings are registered, so that the default of
    // show_nav reaches it.
    if (navigator) {
        par.navigator = new ZQNavigator(this);
        if (vp != nullptr && par.navigator->par.inset_viewport != nullptr)
            par.navigator->par.inset_viewport->par.debug = vp->par.debug;
    }
    int rc = setConfigureSpecs(map_specs, (char *)&par, "ZQMap", this, 1);
    // All five view keys share view_keeper, and the three layer-flag keys share shown_keeper.
    for (const char *key : {"projection", "zoom", "latr", "lonr", "range"}) addKeeper(key, &view_keeper);
    for (const char *key : {"maplayer_show", "maplayer_hide", "maplayer_visibility_toggle"})
        addKeeper(key, &shown_keeper);
    addKeeper("show_nav", &nav_keeper);
    return rc;
}

ZQTaskbar *ZQMap::getTaskbar() { return par.taskbar; }

int ZQMap::makeMaplayer(QString name)
{
    // An existing layer counts as success, so a name listed again reuses it.
    if (par.layers.contains(name)) return 0;
    if (!par.layer_definitions.contains(name)) {
        zu_register_error(0, "ZQMap::makeMaplayer: maplayer '%s' not defined.\n", ZU_ShownValue(name.toLocal8Bit().constData()).c_str());
        return -1;
    }
    ZQViewport *vp = getViewportParent();
    ZQMapLayer *layer = new ZQMapLayer(vp, this);
    QByteArray def = par.layer_definitions[name].toLocal8Bit();
    // The stored definition text configures the new layer. A refusal deletes the layer and leaves
    // par.layers without it.
    int rc = layer->configure("definition", def.constData(), (char *)NULL);
    if (rc < 0) {
        zu_register_error(0, "ZQMap::makeMaplayer: ZQMapLayer->configure() error.\n");
        // A refused layer is not kept in the display list.
        delete layer;
        return -1;
    }
    par.layers[name] = layer;
    layer->setItemName(name);
    // The centre moves by the offset a centre gets, which stays far below
    // a pixel at any range.
    if (vp != nullptr) {
        ZqViewport &V = vp->par;
        const bool stored = V.lonr == V.lonr_stored;
        // lonr is nudged after each new layer.
        const double step = ZQViewport::centreNudge(V.range);
        V.lonr += step;
        // Still the centre stored, moved as a whole: its offset follows the
        // range.
        if (stored) {
            V.lonr_asked += step;
            V.lonr_stored = V.lonr;
        }
    }
    return 0;
}

// Only layers named in the current order are made stale. Layers made but not listed are left as
// they are.
void ZQMap::setMaplayersStale()
{
    for (const QString &name : par.layer_order) {
        ZQMapLayer *l = par.layers.value(name, nullptr);
        if (l != nullptr && l->getLayer() != nullptr) l->getLayer()->setStale();
    }
}

void ZQMap::clearMaplayerDefinitions()
{
    // Every made layer is deleted. Names left in layer_order then match nothing, and
    // drawViewportItem skips them.
    for (ZQMapLayer *l : par.layers) delete l;
    par.layers.clear();
    par.layer_definitions.clear();
}

void ZQMap::setVisibility() {}

// At each paint the map rebuilds its part of the display list. Each off-screen layer goes right
// after the last of its members, so it blits after they all drew into it. For example, order A, B
// (both drawing into L1), then C gives: map, A, B, L1, C, then the axes. The taskbar goes to the
// top.
int ZQMap::drawViewportItem(QPainter *)
{
    ZQViewport *vp = getViewportParent();
    if (vp == nullptr) return 1;
    for (ZQMapLayer *l : par.layers) {
        vp->removeItem(l);
        if (l->getLayer() != nullptr) vp->removeItem(l->getLayer());
    }
    ZQViewportItem *prev = this;
    QList<ZQLayer *> drawing;
    QMap<ZQLayer *, ZQViewportItem *> last;
    for (const QString &name : par.layer_order) {
        ZQMapLayer *l = par.layers.value(name, nullptr);
        if (l == nullptr || !l->visible || !l->processed) continue;
        vp->addItemAfter(l, prev);
        prev = l;
        ZQLayer *dl = l->getLayer();
        if (dl != nullptr) {
            if (!drawing.contains(dl)) drawing.append(dl);
            last[dl] = l;
        }
    }
    for (ZQLayer *dl : drawing) {
        ZQViewportItem *member = last[dl];
        vp->addItemAfter(dl, member);
        // When an off-screen layer follows the last map layer, the axes go after the off-screen
        // layer instead.
        if (member == prev) prev = dl;
    }
    if (par.axes != nullptr) vp->moveItemAfter((ZQViewportItem *)par.axes, prev);
    if (par.taskbar != nullptr) vp->moveItemToTop(par.taskbar);
    return 1;
}

// Solar declination in degrees, and the longitude where the sun is overhead, at epoch seconds on
// the scale of time_parse. d counts days from the reference, h is sidereal hours, L and g are the
// sun's mean longitude and anomaly, and lambda is its ecliptic longitude.
void ZQMap::solarPosition(double epoch, double *declination, double *longitude)
{
    // Computed once and cached, with 0.0 standing for "not yet".
    static double t0 = 0.0, s = 0.0, c = 0.0;
    const double r = M_PI / 180.0;
    if (t0 == 0.0) t0 = time_parse("2000001:12:00:00");
    if (s == 0.0) s = sin(23.4393 * r);
    if (c == 0.0) c = cos(23.4393 * r);
    double d = (epoch - t0) / 86400.0;
    double h = 18.697374558 + 24.06570982441908 * d;
    // Whole days and turns are taken off in one step, whatever the epoch.
    if (h >= 24.0) h = fmod(h, 24.0);
    double f = h / 24.0;
    double L = 280.46 + 0.9856474 * d;
    // Brings L into (0, 360]: 725 gives 5, 720 gives 360 and -10 gives 350.
    if (L < 0) {
        L = fmod(L, 360.0);
        if (L < 0) L += 360.0;
    } else if (L > 360) {
        L = fmod(L, 360.0);
        if (L == 0) L = 360.0;
    }
    double g = 357.528 + 0.9856003 * d;
    double lambda = L + 1.915 * sin(g * r) + 0.02 * sin(2 * g * r);
    *declination = asin(s * sin(lambda * r)) / r;
    double a = atan(c * tan(lambda * r)) / r;
    if (!std::isfinite(lambda)) {
        *longitude = NAN;
        return;
    }
    // atan returns a within ±90 degrees, so a is moved in 90-degree steps into lambda's quadrant.
    // For example, lambda 200 gives q 270 and a ≈ 18.5, which moves to 108.5 and then 198.5.
    double q = ((int)(lambda / 90.0) + 1) * 90.0;
    while (fabs(a - q) > 90.0) a += 90.0;
    *longitude = a - 360.0 * f;
}

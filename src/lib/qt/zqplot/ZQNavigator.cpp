/*
 * Builds and drives an inset overview map for a ZQMap. init creates a child viewport of the map's
 * viewport holding a world Mercator ZQMap and a polyline outline, then hooks a paint callback on
 * the parent and an event callback on the inset. Each parent paint re-decides visibility, sizes
 * and places the inset, and has draw hand the parent's world bounding path to the outline. Mouse
 * events in the inset move the parent's centre or translate the inset itself, stepping through
 * par.drag_state. The "show" and "refresh" options change par.show_mode and re-check visibility.
 */
#include "ZQNavigator.h"

#include <algorithm>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <QString>

#include "ZQEvent.h"
#include "ZQMap.h"
#include "ZQPolyline.h"
#include "ZQViewport.h"
#include "ZQ_InProcessAddress.h"
#include "basekit.h"
#include "zuerror.h"
#include "ZUConfigure.h"

namespace {

// Layer text for the inset map: one filled vector coast layer with black outlines, grouped under
// nav_vector, which inset_templates and init then select.
const char *inset_definitions =
    "maplayer_definitions &Arr{\n"
    "\tnav_coasts &Arr{\n"
    "\t\tmapdata_source_file\tcoasts.vector.zmd\n"
    "\t\topacity\t\t1.0\n"
    "\t\tantialias\t1\n"
    "\t\ttype \t\tvector_fill\n"
    "\t\tzq_layer\tnav_vector\n"
    "\t\toutline_linewidth\t1\n"
    "\t\toutline_color\t\t\\#000000\n"
    "\t\tbackground_color\t$FILL_WATER\n"
    "\t\tfill_color\t\t$FILL_LAND\n"
    "\t}\n"
    "}\n";

// The nav_vector template lists only nav_coasts; init picks it with maplayers_template.
const char *inset_templates =
    "maplayers_templates &Arr{\n"
    "\tnav_vector &Arr{\n"
    "\t\tmaplayers &Tbl{\n"
    "\t\t\tnav_coasts\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

ZU_CustomOption o_show = {navigator_parse_show, nullptr, nullptr};
ZU_CustomOption o_refresh = {navigator_parse_show_refresh, nullptr, nullptr};

// Byte offset of a ZqNavigator field, since setConfigureSpecs gets &par as the record base.
#define OFF(f) ((int)offsetof(ZqNavigator, f))
// "show" defaults to "auto". The custom rows carry offset 0 because their parsers reach fields
// through the record pointer themselves. The "end" row closes the table.
ZU_ConfigureSpec navigator_specs[] = {
    {"color", "fill_land", "#fff2e5", OFF(fill_land), ZU_CONFIGURE_NULL_OK, nullptr},
    {"color", "fill_water", "#e0e0ff", OFF(fill_water), ZU_CONFIGURE_NULL_OK, nullptr},
    {"custom", "show", "auto", 0, ZU_CONFIGURE_NULL_OK, &o_show},
    {"custom", "refresh", nullptr, 0, ZU_CONFIGURE_NULL_OK, &o_refresh},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

// configure takes text, so the number is formatted with %f (six decimals: 12.5 becomes
// "12.500000").
void configure_number(ZQViewport *vp, const char *key, double value)
{
    QByteArray text = QString::asprintf("%f", value).toLatin1();
    vp->configure(key, text.constData(), (char *)NULL);
}

// Brings the point under the inset pixel (x, y) to the middle of the main map.
void recentre(ZqNavigator &n, double x, double y)
{
    ZQViewport *P = n.parent_map->getViewportParent();
    if (P == nullptr || n.inset_viewport == nullptr) return;
    double lon, lat;
    // A pixel with no world coordinate leaves the main map untouched.
    if (n.inset_viewport->getWcoords(x, y, &lon, &lat, 0, 0) < 0) return;
    ZqViewport &V = P->par;
    // A projected map is recentred by its reference latitude and longitude; an unprojected one by
    // translation.
    if (V.map != ZQ_MAP_NONE) {
        configure_number(P, "latr", lat);
        configure_number(P, "lonr", lon);
        return;
    }
    double pw = zq_plot_span(V.display_width, V.mleft, V.mright);
    double ph = zq_plot_span(V.display_height, V.mbottom, V.mtop);
    double px, py;
    P->getPcoords(lon, lat, &px, &py, 0, 0);
    // Shift so the point lands mid-plot: with px 600, mleft 50 and pw 700 the shift is 600 - 400 =
    // 200.
    configure_number(P, "xtranslate", px - (V.mleft + 0.5 * pw));
    configure_number(P, "ytranslate", py - (V.mtop + 0.5 * ph));
    // The translations are only applied after both offsets are set.
    P->configure("xtranslate", "apply", (char *)NULL);
    P->configure("ytranslate", "apply", (char *)NULL);
}

// Null is ignored; otherwise the viewport is marked stale and an update is scheduled.
void repaint(ZQViewport *vp)
{
    if (vp == nullptr) return;
    vp->setStale();
    vp->update();
}

}  // namespace

// Throws a C string on a null map or a failed init.
ZQNavigator::ZQNavigator(ZQMap *parent_map)
{
    if (parent_map == nullptr) throw "ZQNavigator::ZQNavigator: Need non-NULL parent_map ZQMap pointer.";
    if (init(parent_map) < 0) throw "ZQNavigator::ZQNavigator: init() error.";
}

ZQNavigator::~ZQNavigator()
{
    // The paint callback goes first, so the parent never calls into a navigator being torn down.
    ZQViewport *P = par.parent_map != nullptr ? par.parent_map->getViewportParent() : nullptr;
    if (P != nullptr) P->removePaintCallback(navigator_paint_callback);
    delete par.inset_map;
    par.inset_map = nullptr;
    // The outline is deleted only if isAlive still reports it.
    if (par.outline != nullptr && ZQViewportItem::isAlive(par.outline)) delete par.outline;
    par.outline = nullptr;
    // The QPointer is null if the parent widget already deleted the inset.
    if (!inset_alive.isNull()) delete inset_alive.data();
    par.inset_viewport = nullptr;
}

int ZQNavigator::init(ZQMap *parent_map)
{
    par.parent_map = parent_map;
    // Starts idle, ready for a press.
    par.drag_state = 1;
    ZQViewport *P = parent_map->getViewportParent();
    par.inset_viewport = new ZQViewport(P, 0, 0);
    ZQViewport *I = par.inset_viewport;
    inset_alive = I;
    // The whole world, centred on -110 longitude with 2-pixel margins. Default interaction is off,
    // leaving mouse handling to navigator_event_callback.
    I->configure("map", "merc", "lonr", "-110.0", "latr", "0.0", "range", "380.0", "mleft", "2", "mright", "2",
                 "mbottom", "2", "mtop", "2", "constant_aspect", "1.0", "center_yscale", "yes", "fill", "",
                 "fill_frame", "darkgray", "default_event_interaction", "no", (char *)NULL);
    if (P != nullptr) P->setPaintCallback(navigator_paint_callback, this, nullptr);
    I->setEventCallback(navigator_event_callback, this, nullptr);
    try {
        par.inset_map = new ZQMap(I, 0, 0, nullptr);
    } catch (const char *e) {
        // The constructor turns this -1 into a throw.
        zu_register_error(0, "ZPNavigator::init: new ZQMap(nav) error: %s.\n", e);
        return -1;
    }
    // A missing coasts file leaves the inset without coastlines, nothing worse.
    const long mark = log_queue_mark();
    par.inset_map->configure("maplayer_definitions", inset_definitions, (char *)NULL);
    par.inset_map->configure("define_maplayers_templates", inset_templates, (char *)NULL);
    par.inset_map->configure("maplayers_template", "nav_vector", (char *)NULL);
    log_flush_to_queue_mark(mark);
    par.outline = new ZQPolyline(I);
    par.outline->configure("color_fill", "#20ff0000", "color_outline", "#40000000", (char *)NULL);
    // Registering the specs applies their defaults, so show_mode becomes 2 (auto) here.
    setConfigureSpecs(navigator_specs, (char *)&par, "ZQNavigator", this, 1);
    // Hidden until the first parent paint decides.
    I->hide();
    return 0;
}

void ZQNavigator::refreshVisibility()
{
    ZQViewport *I = par.inset_viewport;
    if (I == nullptr) return;
    // Modes 1 and 0 force the state; anything else falls through to the auto test.
    if (par.show_mode == 1) {
        I->show();
        return;
    }
    if (par.show_mode == 0) {
        I->hide();
        return;
    }
    ZQViewport *P = par.parent_map->getViewportParent();
    if (P == nullptr) return;
    int w, h;
    double x0, x1, xs, y0, y1, ys;
    // If the scales can't be read, the inset keeps its current state.
    if (P->getScales(&w, &h, &x0, &x1, &xs, &y0, &y1, &ys) != 0) return;
    // Shown while the main map's x span is under 180: a view from -30 to 90 spans 120 and shows
    // it.
    if (fabs(x1 - x0) < 180.0)
        I->show();
    else
        I->hide();
}

void ZQNavigator::draw()
{
    ZQViewport *P = par.parent_map->getViewportParent();
    if (P == nullptr || par.outline == nullptr) return;
    int north = 0, south = 0;
    // The parent's visible area as a path, with north and south filled in by the call.
    QPainterPath *path = P->getWcoordsBB(100, &north, &south);
    if (path == nullptr) return;
    ZQPolylinePath *value = new ZQPolylinePath(path, north, south);
    ZQ_InProcessAddress address(value);
    // The path goes over as an in-process address string. If the outline rejects it, it is freed
    // here; otherwise it is left to the outline.
    if (par.outline->configure("plpath", address.text(), (char *)NULL) < 0) delete value;
}

void navigator_paint_callback(void *navigator, int, QResizeEvent *event, void *)
{
    ZQNavigator *nav = (ZQNavigator *)navigator;
    ZqNavigator &n = nav->par;
    nav->refreshVisibility();
    ZQViewport *I = n.inset_viewport;
    // Visibility is refreshed even when there is no resize event to lay out by.
    if (I == nullptr || I->isHidden() || event == nullptr) return;
    ZQViewport *P = n.parent_map->getViewportParent();
    if (P == nullptr) return;
    // The inset width is a fifth of the parent width, capped at 400 and hidden under 100. At 1000
    // px it is 200x150, at 3000 px 400x300, and at 400 px (80) it is hidden.
    int w = (int)(0.2 * event->size().width());
    if (w > 400) w = 400;
    if (w < 100) {
        I->hide();
        return;
    }
    int h = (int)(0.75 * w);
    // At the plot box's corner, kept where its far edges stay within the
    // ints (a margin may be as large as an int).
    I->setGeometry(std::min(P->par.mleft, INT_MAX - w), std::min(P->par.mtop, INT_MAX - h), w, h);
    I->setStale();
    I->show();
    nav->draw();
}

// The callback owns the event and deletes it on every path except a null one.
void navigator_event_callback(void *navigator, ZQEvent *event, void *)
{
    ZqNavigator &n = ((ZQNavigator *)navigator)->par;
    ZQViewport *I = n.inset_viewport;
    ZQViewport *P = n.parent_map->getViewportParent();
    if (event == nullptr) return;
    if (I == nullptr || P == nullptr) {
        delete event;
        return;
    }
    double x = event->pos.x(), y = event->pos.y();
    bool left_only = event->buttons == Qt::LeftButton;
    bool shift = (event->modifiers & Qt::ShiftModifier) != 0;
    switch (event->kind) {
        case ZQ_EVENT_MOUSEPRESS:
            // A press counts only when idle and with the left button alone. Shift starts an inset
            // drag (2); a plain press recentres at once and starts a recentring drag (5).
            if (n.drag_state != 1 || !left_only) break;
            if (shift) {
                n.drag_state = 2;
                n.press_x = x;
                n.press_y = y;
                I->setCursor(Qt::ClosedHandCursor);
            } else {
                recentre(n, x, y);
                I->setCursor(Qt::ClosedHandCursor);
                repaint(P);
                n.drag_state = 5;
            }
            break;
        case ZQ_EVENT_MOUSEMOVE:
            if (n.drag_state == 5) {
                recentre(n, x, y);
                repaint(P);
            } else if (n.drag_state == 2) {
                // The inset shifts by the horizontal distance from the press: pressing at 150 and
                // moving to 120 gives 30.
                QByteArray text = QString::asprintf("%d", (int)(n.press_x - x)).toLatin1();
                I->configure("xtranslate", text.constData(), (char *)NULL);
                repaint(I);
            }
            break;
        case ZQ_EVENT_MOUSERELEASE:
            // Release recentres one last time, or applies the inset's translation, and returns to
            // idle.
            if (n.drag_state == 5) {
                recentre(n, x, y);
                I->setDefaultCursor();
                repaint(P);
                n.drag_state = 1;
            } else if (n.drag_state == 2) {
                n.drag_state = 1;
                I->configure("xtranslate", "apply", (char *)NULL);
                I->setDefaultCursor();
                repaint(I);
            }
            break;
        default:
            break;
    }
    delete event;
}

int navigator_parse_show(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *object)
{
    // A null value changes nothing.
    if (value == nullptr) return 0;
    ZqNavigator &n = *(ZqNavigator *)record;
    ZQNavigator *nav = (ZQNavigator *)object;
    ZQViewport *I = n.inset_viewport;
    // Besides booleans, "toggle" and "auto" are taken.
    const bool toggle = strcmp(value, "toggle") == 0, automatic = strcmp(value, "auto") == 0;
    int on = 0;
    if (!toggle && !automatic && ZU_ParseBoolean(value, &on) < 0) {
        zu_register_error(0, "navigator_parse_show: ZQ_ParseBoolean(%s) error.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    // Only asked whether the word would be taken: the inset stays as it is.
    if (ZU_TryingOn()) return 0;
    // Toggle flips only between on and off; in auto mode it does nothing.
    if (toggle) {
        if (n.show_mode == 0) {
            n.show_mode = 1;
            if (I != nullptr) I->show();
        } else if (n.show_mode == 1) {
            n.show_mode = 0;
            if (I != nullptr) I->hide();
        }
        return 0;
    }
    if (automatic) {
        n.show_mode = 2;
        nav->refreshVisibility();
        return 0;
    }
    // Setting the mode it already has changes nothing.
    if (on == 1 && n.show_mode != 1) {
        n.show_mode = 1;
        if (I != nullptr) I->show();
    } else if (on == 0 && n.show_mode != 0) {
        n.show_mode = 0;
        if (I != nullptr) I->hide();
    }
    return 0;
}

int navigator_parse_show_refresh(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *object)
{
    ZqNavigator &n = *(ZqNavigator *)record;
    // Any non-null value re-checks visibility, and only in auto mode.
    if (value != nullptr && n.show_mode == 2) ((ZQNavigator *)object)->refreshVisibility();
    return 0;
}

// The input side of the viewport: mouse, key and wheel events offered to the
// display list and then to the event callbacks, and the viewport's own
// interaction (pan, box zoom in and out, recentring of azimuthal maps, zoom
// keys and wheel zoom), which runs as the viewport's own item.

#include <math.h>
#include <cmath>

#include <algorithm>
#include <limits>
#include <new>

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QRubberBand>
#include <QSet>
#include <QTimer>
#include <QWheelEvent>

#include "ZQEvent.h"
#include "ZQMapevents.h"
#include "ZQScriptCall.h"
#include "ZQTaskbar.h"
#include "ZQViewport.h"
#include "ZQ_Projection.h"
#include "zuerror.h"

namespace {

enum { STATE_INITIAL = 1, STATE_PAN = 2, STATE_ZOOMIN = 3, STATE_ZOOMOUT = 4, STATE_RLALON = 5 };

// Pixels are rounded half away from zero; a value outside the int range
// (no widget has one) is held at its limit.
int round_pixel(double value)
{
    if (!(value > -2147483647.0)) return -2147483647;
    if (!(value < 2147483647.0)) return 2147483647;
    return (int)lround(value);
}

bool azimuthal(int map)
{
    return map == ZQ_MAP_EDP || map == ZQ_MAP_GLOBE;
}

// The box between two pixel positions, at least one pixel each way.
QRect drag_box(QPointF p, QPointF a)
{
    int px = round_pixel(p.x()), py = round_pixel(p.y());
    int ax = round_pixel(a.x()), ay = round_pixel(a.y());
    int width = abs(px - ax), height = abs(py - ay);
    return QRect(qMin(px, ax), qMin(py, ay), qMax(width, 1), qMax(height, 1));
}

// The rounding a run of steps leaves in one axis's bounds, as a fraction
// of its span (in logarithms on a log axis): some units of the last place
// of the larger bound. A view a script set at its allowance comes back
// there only within it.
double axis_rounding(int mode, double low, double high)
{
    if (mode == ZQ_AXIS_LOG) {
        if (!(low > 0.0) || !(high > 0.0)) return 0.0;
        low = log10(low);
        high = log10(high);
    }
    const double span = fabs(high - low);
    if (!(span > 0.0) || !std::isfinite(span)) return 0.0;
    return 16.0 * std::numeric_limits<double>::epsilon() * std::max(fabs(low), fabs(high)) / span;
}

}  // namespace

// ---------------------------------------------------------------- Qt handlers

// Qt calls these from its own frames (QWidget::event and the application's
// delivery), which run no cleanup: an event whose handling runs out of
// memory is dropped here, with a message, and never thrown into them.
template <class Handle> static void guarded_input(const char *where, Handle &&handle) noexcept
{
    try {
        handle();
    } catch (const std::bad_alloc &) {
        zu_complain(0, "%s: out of memory; the event was dropped.\n", where);
    }
}

void ZQViewport::mousePressEvent(QMouseEvent *event)
{
    guarded_input("ZQViewport::mousePressEvent", [&] { processevent_pvt(ZQ_EVENT_MOUSEPRESS, event); });
}

void ZQViewport::mouseMoveEvent(QMouseEvent *event)
{
    guarded_input("ZQViewport::mouseMoveEvent", [&] { processevent_pvt(ZQ_EVENT_MOUSEMOVE, event); });
}

void ZQViewport::mouseReleaseEvent(QMouseEvent *event)
{
    guarded_input("ZQViewport::mouseReleaseEvent", [&] { processevent_pvt(ZQ_EVENT_MOUSERELEASE, event); });
}

void ZQViewport::keyPressEvent(QKeyEvent *event)
{
    guarded_input("ZQViewport::keyPressEvent", [&] { processevent_pvt(ZQ_EVENT_KEYPRESS, event); });
}

void ZQViewport::wheelEvent(QWheelEvent *event)
{
    guarded_input("ZQViewport::wheelEvent", [&] { processevent_pvt(ZQ_EVENT_WHEEL, event); });
}

void ZQViewport::enterEvent(QEvent *)
{
    guarded_input("ZQViewport::enterEvent", [&] { setDefaultCursor(); });
}

void ZQViewport::leaveEvent(QEvent *)
{
    guarded_input("ZQViewport::leaveEvent", [&] {
        QWidget::releaseKeyboard();
        // A pointer that leaves at once sends no move that is over no
        // button: a taskbar would keep its highlight and its description
        // window.
        for (ZQViewportItem *item : QList<ZQViewportItem *>(par.display_list))
            if (ZQTaskbar *taskbar = dynamic_cast<ZQTaskbar *>(item)) taskbar->leaveHover();
    });
}

bool ZQViewport::event(QEvent *event)
{
    // The change reports of an event cache reach a map of events as a
    // posted custom event to its main viewport. A report whose map of
    // events went away after it was posted is dropped.
    int report_type = ZQXVCallbackEvent::eventType.load();
    if (report_type != 0 && event->type() == report_type) {
        ZQXVCallbackEvent *report = static_cast<ZQXVCallbackEvent *>(event);
        ZQMapevents *mapevents = report->mapevents;
        if (mapevents != nullptr) {
            if (ZQViewportItem::isAlive(static_cast<ZQViewportItem *>(mapevents)))
                mapevents->processXVCallback(report);
            return true;
        }
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------- dispatch

void ZQViewport::processevent_pvt(int kind, QEvent *event)
{
    // An item or a callback may delete the viewport (a command sent from a
    // callback runs at once); nothing is touched after that.
    QPointer<ZQViewport> alive(this);

    if (par.grabbed_item != nullptr) {
        par.grabbed_item->processEvent(kind, event);
        if (alive.isNull()) return;
        eventCallback(kind, event);
        return;
    }

    // The items offered the event, by creation number (an address may be
    // taken again by an item made during a call).
    QSet<int> offered;
    int n = par.display_list.size();
    int i = n - 1;
    while (i >= 0) {
        if (i >= par.display_list.size()) {
            i--;
            continue;
        }
        ZQViewportItem *item = par.display_list[i];
        if (!item->processed || offered.contains(item->order)) {
            i--;
            continue;
        }
        offered.insert(item->order);
        int result = item->processEvent(kind, event);
        if (alive.isNull()) return;
        // An item that took the event keeps it, also when its action
        // changed the list (a taskbar button whose state rebuilds the map's
        // layers): one press moves one state.
        if (result == 2) return;
        int size = par.display_list.size();
        if (size != n) {
            // The list changed under the call: start again at the new top,
            // for the items that have not seen the event yet.
            n = size;
            i = n - 1;
            continue;
        }
        i--;
    }
    eventCallback(kind, event);
}

void ZQViewport::eventCallback(int kind, QEvent *event)
{
    if (ZQScriptCall::refused()) return;
    QPointer<ZQViewport> alive(this);
    // A callback may register further callbacks; they wait for the next
    // event.
    const QList<ZqViewportEventCallback> snapshot = par.event_callbacks;
    for (const ZqViewportEventCallback &record : snapshot) {
        if (alive.isNull()) return;
        if (!record.callback) continue;
        ZQScriptCall call;
        record.callback(record.user1, new ZQEvent(kind, event), record.user2);
    }
}

// ---------------------------------------------------------------- interaction

int ZQViewport::processEvent(int kind, QEvent *event)
{
    if (!par.default_event_interaction) return 1;
    QMouseEvent *mouse = ZQEvent::mouseEvent(event);

    switch (par.interaction_state) {
        case STATE_INITIAL:
            if (kind == ZQ_EVENT_MOUSEPRESS && mouse != nullptr) {
                interactionPress(mouse);
            } else if (kind == ZQ_EVENT_WHEEL && ZQEvent::wheelEvent(event) != nullptr) {
                // One zoom per 100 ms: the wheel events in between are lost.
                if (par.wheel_pending) break;
                pending_wheel.reset(new ZQEvent(ZQ_EVENT_WHEEL, event));
                par.wheel_pending = 1;
                QTimer::singleShot(100, this, [this] { wheelZoom(); });
            } else if (kind == ZQ_EVENT_KEYPRESS && event != nullptr && event->type() == QEvent::KeyPress) {
                keyCommand(static_cast<QKeyEvent *>(event)->text());
            }
            break;

        case STATE_PAN:
            if (kind == ZQ_EVENT_MOUSEMOVE && mouse != nullptr) {
                // Moves are coalesced: one step at a time, at the position
                // of the move that scheduled it.
                if (par.move_pending) break;
                pending_move.reset(new ZQEvent(ZQ_EVENT_MOUSEMOVE, event));
                par.move_pending = 1;
                QTimer::singleShot(0, this, [this] { panStep(); });
            } else if (kind == ZQ_EVENT_MOUSERELEASE && mouse != nullptr) {
                interactionRelease(mouse);
            }
            break;

        case STATE_ZOOMIN:
        case STATE_ZOOMOUT:
            if ((kind == ZQ_EVENT_MOUSEMOVE || kind == ZQ_EVENT_MOUSERELEASE) && mouse != nullptr) {
                // Positions keep whatever fractions they come with (Qt 5
                // under QT_SCALE_FACTOR hands whole logical pixels; a
                // synthesized event may carry fractions).
                QRect box = drag_box(mouse->localPos(), par.first_position);
                if (kind == ZQ_EVENT_MOUSEMOVE) {
                    if (par.rubber_band != nullptr) par.rubber_band->setGeometry(box);
                    break;
                }
                if (par.rubber_band != nullptr) par.rubber_band->hide();
                ungrabEventStream();
                setDefaultCursor();
                if (box.width() > 4 && box.height() > 4) {
                    // From the press to the release point itself.
                    const QRectF exact = QRectF(par.first_position, mouse->localPos()).normalized();
                    changeViewWithinLimits([&] { boxZoomRelease(exact); });
                    setStale();
                    update();
                }
                par.interaction_state = STATE_INITIAL;
            }
            break;

        case STATE_RLALON:
            if (kind == ZQ_EVENT_MOUSEMOVE && mouse != nullptr) {
                double x, y;
                if (getWcoords(mouse->localPos().x(), mouse->localPos().y(), &x, &y, 0, 0) == 0) {
                    changeViewWithinLimits([&] {
                        par.lonr = x;
                        par.latr = y;
                    });
                }
                setStale();
                update();
            } else if (kind == ZQ_EVENT_MOUSERELEASE && mouse != nullptr) {
                par.interaction_state = STATE_INITIAL;
                ungrabEventStream();
                setDefaultCursor();
                setStale();
                update();
            }
            break;

        default:
            break;
    }
    return 1;
}

void ZQViewport::interactionPress(QMouseEvent *event)
{
    // A view a script set is shown at the next paint; a user's step that
    // comes first starts from it, not from the view painted before, which
    // the step would otherwise write back over what the script asked for.
    if (script_view_set) setScales();
    Qt::MouseButton button = event->button();
    Qt::KeyboardModifiers modifiers = event->modifiers();
    QPointF position(event->localPos());

    if (button == Qt::LeftButton && modifiers == Qt::ShiftModifier) {
        par.interaction_state = STATE_ZOOMIN;
        boxZoomStart(position);
    } else if (button == Qt::RightButton && modifiers == Qt::ShiftModifier) {
        par.interaction_state = STATE_ZOOMOUT;
        boxZoomStart(position);
    } else if (azimuthal(par.map) && button == Qt::LeftButton && modifiers == Qt::ControlModifier) {
        // Without scales there is no world position to recentre on: the
        // press is ignored.
        double x, y;
        if (getWcoords(position.x(), position.y(), &x, &y, 0, 0) < 0) return;
        par.interaction_state = STATE_RLALON;
        par.lonr = x;
        par.latr = y;
        grabEventStream(this);
        setCursor(Qt::ClosedHandCursor);
        setStale();
        update();
    } else if (button == Qt::LeftButton) {
        double x, y;
        if (getWcoords(position.x(), position.y(), &x, &y, 0, 0) < 0) return;
        par.interaction_state = STATE_PAN;
        par.first_position = position;
        par.second_position = QPointF(x, y);
        par.press_centre = QPointF(par.lonr, par.latr);
        par.press_translation = QPoint(par.xtranslate, par.ytranslate);
        if (azimuthal(par.map)) {
            // The drag's own state, from the press on the plane; a press
            // on the pixel where a pole is drawn (within half a pixel each
            // way, to its corners) grabs the pole.
            double px, py, qx, qy;
            if (getWcoords(position.x(), position.y(), &px, &py, 1, 0) < 0 ||
                getWcoords(position.x() + 0.5, position.y() + 0.5, &qx, &qy, 1, 0) < 0)
                return;
            ZQ_drag_begin(&par.drag, par.map == ZQ_MAP_GLOBE, par.latr, par.lonr, px, py, fabs(qx - px),
                          fabs(qy - py));
        }
        grabEventStream(this);
        setCursor(Qt::ClosedHandCursor);
    }
}

void ZQViewport::boxZoomStart(QPointF position)
{
    par.first_position = position;
    grabEventStream(this);
    if (par.rubber_band == nullptr) par.rubber_band = new QRubberBand(QRubberBand::Rectangle, this);
    par.rubber_band->setGeometry(round_pixel(position.x()), round_pixel(position.y()), 1, 1);
    par.rubber_band->show();
    // The pointer is hidden while the box is drawn.
    setCursor(Qt::BlankCursor);
}

void ZQViewport::boxZoomRelease(QRectF box)
{
    // The corners are the press and the release points (a QRectF's right
    // is x + width, not the last pixel inside as a QRect's).
    double x1, y1, x2, y2;
    if (getWcoords(box.left(), box.top(), &x1, &y1, 0, 0) < 0) return;
    if (getWcoords(box.right(), box.bottom(), &x2, &y2, 0, 0) < 0) return;
    bool in = par.interaction_state == STATE_ZOOMIN;
    // The box is read in the view shown, translation and gain in it: the
    // view made of it has neither, or they would move and scale it again.
    // A map's span shown is its range under the gain.
    const double shown = par.range * par.xgain;

    // A map's new range must be a usable span; a box that gives none (its
    // corners fold onto one another through the projection, or the span
    // leaves the limits) is abandoned by the caller.
    switch (par.map) {
        case ZQ_MAP_MERC:
        case ZQ_MAP_GEOG: {
            // The box's middle as the bounds have it: a mercator map is
            // linear in its projected y, not in latitude.
            const QPointF mid = box.center();
            double cx, cy;
            if (getWcoords(mid.x(), mid.y(), &cx, &cy, 1, 0) < 0) return;
            const double range = in ? x2 - x1 : shown / (x2 - x1) * shown;
            if (!in) {
                // The view shown shrinks into the box, its middle drawn at
                // the box's middle: the centre goes the other way from it
                // (by the new scale against the one shown on each axis).
                const double mx = (par.exleft + par.exright) / 2.0, my = (par.eybottom + par.eytop) / 2.0;
                const double kx = range / (par.exright - par.exleft);
                const double ky = range / par.range * (par.ytop - par.ybottom) / (par.eytop - par.eybottom);
                cx = mx - (cx - mx) * kx;
                cy = my - (cy - my) * ky;
            }
            par.range = range;
            par.lonr = cx;
            par.latr = par.map == ZQ_MAP_MERC ? mercatorLatitude(cy) : cy;
            dropBakedTransform(&par, true, true);
            setScales();
            break;
        }
        case ZQ_MAP_EDP:
        case ZQ_MAP_GLOBE: {
            // The box's middle becomes the centre and its half width the
            // half span: the half width measured on the earth, from the
            // middle to the middles of the box's sides, as the new view
            // lays it out from its centre (an arc in degrees on an edp
            // map, its projection on a globe), so that what the box held
            // fills the view across. (A longitude difference on the plane
            // has nothing to do with it away from the equator.)
            const QPointF mid = box.center();
            double cx, cy, lx, ly, rx, ry;
            if (getWcoords(mid.x(), mid.y(), &cx, &cy, 0, 0) < 0) return;
            if (getWcoords(box.left(), mid.y(), &lx, &ly, 0, 0) < 0) return;
            if (getWcoords(box.right(), mid.y(), &rx, &ry, 0, 0) < 0) return;
            const bool globe = par.map == ZQ_MAP_GLOBE;
            auto half = [&](double lat, double lon) {
                double x, y;
                if (globe) {
                    // A side past the rim reads the rim's point: at most a
                    // quarter turn from the middle is drawn at all.
                    if (ZQ_latlon2globe(cy, cx, lat, lon, &x, &y) < 0) return 180.0 / M_PI;
                } else {
                    ZQ_latlon2edp(cy, cx, lat, lon, &x, &y);
                }
                return hypot(x, y);
            };
            const double span = half(ly, lx) + half(ry, rx);
            if (!(span > 0.0) || !std::isfinite(span)) return;
            par.range = in ? span : shown / span * shown;
            par.lonr = cx;
            par.latr = cy;
            dropBakedTransform(&par, true, true);
            setScales();
            break;
        }
        default:
            if (in) {
                par.xleft = x1;
                par.ytop = y1;
                par.xright = x2;
                par.ybottom = y2;
            } else {
                // The present view is mapped onto the box; on a log axis
                // in decades, as the axis is drawn (a linear mapping could
                // give a bound below zero).
                auto out = [](bool log_axis, double first, double second, double a, double b, double *na,
                              double *nb) {
                    bool logs = log_axis && first > 0.0 && second > 0.0 && a > 0.0 && b > 0.0;
                    if (logs) {
                        first = log10(first);
                        second = log10(second);
                        a = log10(a);
                        b = log10(b);
                    }
                    double s = (b - a) / (second - first);
                    double lo = a - (first - a) * s;
                    double hi = lo + (b - a) * s;
                    *na = logs ? pow(10.0, lo) : lo;
                    *nb = logs ? pow(10.0, hi) : hi;
                };
                out(par.xmode == ZQ_AXIS_LOG, x1, x2, par.exleft, par.exright, &par.xleft, &par.xright);
                out(par.ymode == ZQ_AXIS_LOG, y1, y2, par.eytop, par.eybottom, &par.ytop, &par.ybottom);
            }
            dropBakedTransform(&par, true, true);
            setScales();
            break;
    }
}

void ZQViewport::interactionRelease(QMouseEvent *event)
{
    // A step still scheduled belongs to this drag: it is taken now, so
    // that it cannot move the view again once the drag is over.
    if (par.move_pending) panStep();

    const ZQ_Drag drag = par.drag;
    if (!changeViewWithinLimits([&] { dragEnd(event->localPos()); })) par.drag = drag;
    par.interaction_state = STATE_INITIAL;
    ungrabEventStream();
    setDefaultCursor();
    setStale();
    update();
}

void ZQViewport::dragEnd(QPointF position)
{
    switch (par.map) {
        case ZQ_MAP_NONE:
            par.xleft = par.exleft;
            par.xright = par.exright;
            par.ytop = par.eytop;
            par.ybottom = par.eybottom;
            dropBakedTransform(&par, true, true);
            break;
        case ZQ_MAP_EDP:
        case ZQ_MAP_GLOBE:
            recentre(position);
            break;
        case ZQ_MAP_MERC:
        case ZQ_MAP_GEOG: {
            // The centre follows the translation alone; the gain stays and
            // scales the moved view about its anchor pixel as it scaled the
            // view dragged. The middle shown, the gain in it, made the
            // centre would be scaled about the anchor a second time.
            translateAndGain(&par, false);
            double y = (par.eybottom + par.eytop) / 2.0;
            par.lonr = (par.exleft + par.exright) / 2.0;
            par.latr = par.map == ZQ_MAP_MERC ? mercatorLatitude(y) : y;
            par.xtranslate = 0;
            par.ytranslate = 0;
            setScales();
            break;
        }
        default:
            break;
    }
}

void ZQViewport::recentre(QPointF position)
{
    // The drag goes on from the last pointer to this one (see ZQ_drag_to:
    // continuous, stopping at a pole it reaches, the start given back
    // with the pointer back at the press).
    double x, y;
    if (getWcoords(position.x(), position.y(), &x, &y, 1, 0) < 0) return;
    double lat, lon;
    ZQ_drag_to(&par.drag, x, y, &lat, &lon);
    par.latr = lat;
    par.lonr = lon;
}

void ZQViewport::panStep()
{
    std::unique_ptr<ZQEvent> saved = std::move(pending_move);
    par.move_pending = 0;
    if (!saved) return;
    const ZQ_Drag drag = par.drag;
    const bool taken = changeViewWithinLimits([&] {
        if (azimuthal(par.map)) {
            recentre(saved->pos);
        } else {
            // Added to the translation the view had at the press: put in
            // its place, the view would jump back by it.
            par.xtranslate =
                round_pixel(par.press_translation.x() + round_pixel(par.first_position.x() - saved->pos.x()));
            par.ytranslate =
                round_pixel(par.press_translation.y() + round_pixel(par.first_position.y() - saved->pos.y()));
        }
        translateAndGain();
    });
    if (!taken) par.drag = drag;
    setStale();
    update();
}

void ZQViewport::wheelZoom()
{
    std::unique_ptr<ZQEvent> saved = std::move(pending_wheel);
    par.wheel_pending = 0;
    if (!saved) return;
    if (script_view_set) setScales();  // as for a press
    double factor = 1.0 - 0.01 * saved->delta;
    if (factor == 1.0) return;
    factor = qMin(factor, 1.5);
    factor = qMax(factor, 2.0 / 3.0);
    double x, y;
    if (azimuthal(par.map)) {
        x = par.lonr;
        y = par.latr;
    } else if (getWcoords(saved->pos.x(), saved->pos.y(), &x, &y, 0, 0) < 0) {
        return;
    }
    changeViewWithinLimits([&] {
        zoom(x, y, factor, factor);
        setScales();
    });
    setStale();
    update();
}

void ZQViewport::keyCommand(const QString &text)
{
    bool centre = false;
    double factor = 1.0;
    if (text == "c")
        centre = true;
    else if (text == "+" || text == "i")
        factor = 1.0 / 1.2;
    else if (text == "-" || text == "o")
        factor = 1.2;
    else if (text == "I")
        factor = 0.5;
    else if (text == "O")
        factor = 2.0;
    else
        return;
    if (script_view_set) setScales();  // as for a press

    double x = 0.0, y = 0.0;
    if (!centre && azimuthal(par.map)) {
        x = par.lonr;
        y = par.latr;
    } else {
        QPoint pointer = mapFromGlobal(QCursor::pos());
        if (getWcoords(pointer.x(), pointer.y(), &x, &y, 0, 0) < 0) return;
    }
    // The bounds are made anew at once, not at the next paint: keys that
    // come faster than the paints take the pointer's world position from
    // the view the last key left, so that the opposite key undoes a step.
    changeViewWithinLimits([&] {
        if (centre)
            center(x, y);
        else
            zoom(x, y, factor, factor);
        setScales();
    });
    setStale();
    update();
}

bool ZQViewport::changeViewWithinLimits(const std::function<void()> &change)
{
    ZqViewportView before = saveView(&par);
    bool was_finite = viewIsFinite(&par);
    // Each axis is judged by itself: an axis a script set far out lets
    // that axis, not the other, go as far out again.
    const double was_outside[2] = {axisSpanExcess(&par, 0), axisSpanExcess(&par, 1)};
    if (script_view_set) {
        script_view_excess[0] = was_outside[0];
        script_view_excess[1] = was_outside[1];
        script_view_set = false;
    }
    change();
    // A step towards a point past a pole on a plain latitude grid (a zoom
    // about a pixel above 90, a drag down) stops the centre at the pole:
    // a latitude past it is no place on the earth.
    if (par.map != ZQ_MAP_NONE && fabs(par.latr) > 90.0 && std::isfinite(par.latr)) {
        par.latr = copysign(90.0, par.latr);
        setScales();
    }
    if (refuseViewOutsideLimits(&par, before, was_finite) != nullptr) return false;
    // Whatever the limits allow, the view keeps scales whose corners read
    // back its bounds: from there the opposite step comes back.
    if (!viewIsSound(&par, false)) {
        restoreView(&par, before);
        return false;
    }
    for (int axis = 0; axis < 2; axis++) {
        // A plain view is held to its span limits; one that a script set
        // outside them may still be moved towards them.
        double outside = axisSpanExcess(&par, axis);
        // A bound pushed to the value that marks it unset would be read as
        // unset: the view would jump to the defaults.
        const double set_before[] = {axis == 0 ? before.xleft : before.ybottom, axis == 0 ? before.xright : before.ytop};
        const double set_after[] = {axis == 0 ? par.xleft : par.ybottom, axis == 0 ? par.xright : par.ytop};
        for (int i = 0; i < 2 && par.map == ZQ_MAP_NONE; i++)
            if (fabs(set_before[i]) < ZQ_VIEWPORT_UNSET && !(fabs(set_after[i]) < ZQ_VIEWPORT_UNSET))
                outside = std::numeric_limits<double>::infinity();
        const double allowed = std::max(was_outside[axis], script_view_excess[axis]);
        const double rounding = axis == 0 ? axis_rounding(par.xmode, par.exleft, par.exright)
                                          : axis_rounding(par.ymode, par.eybottom, par.eytop);
        if (outside > 0.0 && !(outside <= allowed * (1.0 + rounding))) {
            restoreView(&par, before);
            return false;
        }
    }
    return true;
}

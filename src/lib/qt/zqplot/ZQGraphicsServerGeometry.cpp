// Commands that place widgets and report where they are: "position",
// "geometry", "geometry_fixed", "getgeometry" and "getscreen".

#include <limits.h>

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QByteArray>
#include <QDesktopWidget>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "ZQGraphicsServerHandlers.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

// The largest width or height the window system can give a window.
static const int ZQ_GS_MAX_WINDOW_SIZE = 32767;

static int fail(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response *reply)
{
    ZQ_GraphicsServer_error2(server, reply);
    return -1;
}

static bool is_widget_kind(int type)
{
    return type == ZQ_GS_VIEWPORT || type == ZQ_GS_FRAME || (type >= ZQ_GS_SPLITTER && type <= ZQ_GS_LINEEDIT) ||
           type == ZQ_GS_FILEDIALOG || type == ZQ_GS_SPREADSHEET || type == ZQ_GS_MAINWINDOW;
}

// The widget named by the command's handle. Plot items, layouts and actions
// name no widget and are refused.
static QWidget *target_widget(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who,
                          ZU_ShownValue(command->handle.toLocal8Bit().constData()).c_str());
        return nullptr;
    }
    QWidget *widget = nullptr;
    if (is_widget_kind(type)) widget = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item));
    if (widget == nullptr) zu_register_error(0, "%s: item must be a widget.\n", who);
    return widget;
}

// Converts the positional arguments to count ints in order; the first that
// is no decimal integer is quoted in the message.
static int int_arguments(ZQ_GraphicsServer_command *command, int count, int *values, const char *message)
{
    for (int i = 0; i < count; i++) {
        bool ok = false;
        values[i] = command->args[i].toInt(&ok, 10);
        if (!ok) {
            zu_register_error(0, message, command->args[i].toLocal8Bit().constData());
            return -1;
        }
    }
    return 0;
}

// The size Qt gives a widget asked for width x height: bounded by its
// minimum and maximum sizes (a fixed size sets both), never negative.
static QSize size_given(QWidget *widget, int width, int height, bool fixed)
{
    QSize size(width, height);
    if (!fixed) size = size.expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
    return size.expandedTo(QSize(0, 0));
}

// Qt keeps a widget's far edges as x + width - 1 and y + height - 1 in ints,
// and adds to them as it lays out and maps: a widget placed so that it
// reaches past the largest int has corners that wrap round to negative
// numbers. On the near side, the lowest int is no place: a window of no
// width there has its far edge at x - 1, below it. Qt works out the
// rectangle of the size asked for (raw, possibly negative) before it
// bounds it to the size given, and a window's frame reaches out from its
// client area by frame on each side: all of it must stay within the ints.
// The sums are done in 64 bits.
static bool place_ok(const char *who, int x, int y, QSize size, QSize raw = QSize(0, 0),
                     QMargins frame = QMargins())
{
    auto lowest = [](long long corner, int before, int a, int b) {
        return std::min(corner - before, corner + std::min({a, b, 0}) - 1);
    };
    if (lowest(x, frame.left(), size.width(), raw.width()) < INT_MIN ||
        lowest(y, frame.top(), size.height(), raw.height()) < INT_MIN) {
        zu_register_error(0, "%s: a window of %dx%d at %d,%d would reach past the smallest coordinate (%d).\n", who,
                          size.width(), size.height(), x, y, -INT_MAX);
        return false;
    }
    if ((long long)x + std::max(size.width(), raw.width()) + frame.right() <= INT_MAX &&
        (long long)y + std::max(size.height(), raw.height()) + frame.bottom() <= INT_MAX)
        return true;
    zu_register_error(0, "%s: a window of %dx%d at %d,%d would reach past the largest coordinate (%d).\n", who,
                      size.width(), size.height(), x, y, INT_MAX);
    return false;
}

// X11 keeps a window's corner in 16 signed bits: a window placed further
// out is put at the nearest place it can hold, while Qt goes on reporting
// the place asked for. Such a place is refused there, so that what
// getgeometry reports is where the window is. Widgets inside a window are
// drawn by Qt itself and have no such bound; nor have other platforms.
static bool x11_place_ok(const char *who, QWidget *widget, int x, int y)
{
    if (!widget->isWindow() || QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    if (x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767) return true;
    zu_register_error(0, "%s: a window at %d,%d is outside the places X11 can put one (-32768 to 32767 in each "
                         "direction).\n", who, x, y);
    return false;
}

static void succeed(ZQ_GraphicsServer_response *reply, const char *text)
{
    reply->status = 0;
    reply->text = text;
    reply->list.clear();
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_position)
{
    QWidget *widget = target_widget(server, command, "ZQ_GraphicsServer_position");
    if (widget == nullptr) return fail(server, reply);
    if (command->args.size() != 2) {
        zu_register_error(0, "ZQ_GraphicsServer_position: position command must have 2.\n");
        return fail(server, reply);
    }
    int v[2];
    if (int_arguments(command, 2, v, "ZQ_GraphicsServer_position: gemeometry conversion error '%s'.\n") < 0)
        return fail(server, reply);
    // A window is moved by its frame, which is larger than its client area.
    if (!place_ok("ZQ_GraphicsServer_position", v[0], v[1], widget->frameGeometry().size()) ||
        !x11_place_ok("ZQ_GraphicsServer_position", widget, v[0], v[1]))
        return fail(server, reply);
    widget->move(v[0], v[1]);
    succeed(reply, "position");
    return 0;
}

// "geometry" and "geometry_fixed" differ in their messages and in the widget
// operations they call.
static int set_geometry(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                        ZQ_GraphicsServer_response *reply, bool fixed)
{
    const char *who = fixed ? "ZQ_GraphicsServer_fixed_geometry" : "ZQ_GraphicsServer_geometry";
    QWidget *widget = target_widget(server, command, who);
    if (widget == nullptr) return fail(server, reply);
    int n = command->args.size();
    if (n != 2 && n != 4) {
        if (fixed)
            zu_register_error(0, "ZQ_GraphicsServer_fixed_geometry: geometry command must have 2 or 4 arguments.\n");
        else
            zu_register_error(0, "ZQ_GraphicsServer_geometry: geometry command must have 2 or 4 arguments.\n");
        return fail(server, reply);
    }
    int v[4];
    const char *conversion = fixed ? "ZQ_GraphicsServer_fixed_geometry: gemeometry conversion error '%s'.\n"
                                   : "ZQ_GraphicsServer_geometry: gemeometry conversion error '%s'.\n";
    if (int_arguments(command, n, v, conversion) < 0) return fail(server, reply);
    // The window system keeps a window's width and height in 16 signed
    // bits: a larger window crashes the X connection's client (and no
    // screen shows it anyway).
    int width = v[n - 2], height = v[n - 1];
    if (width > ZQ_GS_MAX_WINDOW_SIZE || height > ZQ_GS_MAX_WINDOW_SIZE) {
        zu_register_error(0, "%s: size %dx%d is larger than a window can be (at most %d in each direction).\n", who,
                          width, height, ZQ_GS_MAX_WINDOW_SIZE);
        return fail(server, reply);
    }
    // A negative size is taken as none, but Qt adds it to the corner first:
    // at the lowest ints the sum leaves the ints.
    if (width < -ZQ_GS_MAX_WINDOW_SIZE || height < -ZQ_GS_MAX_WINDOW_SIZE) {
        zu_register_error(0, "%s: size %dx%d is further below 0 than a window can be (at least %d in each "
                             "direction).\n", who, width, height, -ZQ_GS_MAX_WINDOW_SIZE);
        return fail(server, reply);
    }
    // A resize keeps the client area's corner; "geometry_fixed" moves the
    // window by its frame.
    QPoint place = n == 2 ? widget->geometry().topLeft() : QPoint(v[0], v[1]);
    QSize size = size_given(widget, width, height, fixed);
    // "geometry_fixed" places the frame's corner; otherwise the client
    // area's, and the frame reaches out around it.
    const QRect outer = widget->frameGeometry(), inner = widget->geometry();
    QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                   outer.bottom() - inner.bottom());
    if (n == 4 && fixed) {
        size += outer.size() - inner.size();
        frame = QMargins();
    }
    if (!place_ok(who, place.x(), place.y(), size, QSize(width, height), frame) ||
        (n == 4 && !x11_place_ok(who, widget, v[0], v[1])))
        return fail(server, reply);
    if (n == 2) {
        if (fixed)
            widget->setFixedSize(v[0], v[1]);
        else
            widget->resize(v[0], v[1]);
    } else if (fixed) {
        widget->setFixedSize(v[2], v[3]);
        widget->move(v[0], v[1]);
    } else {
        widget->setGeometry(v[0], v[1], v[2], v[3]);
    }
    succeed(reply, fixed ? "geometry_fixed" : "geometry");
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_geometry)
{
    return set_geometry(server, command, reply, false);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_fixed_geometry)
{
    return set_geometry(server, command, reply, true);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_getgeometry)
{
    QWidget *widget = target_widget(server, command, "ZQ_GraphicsServer_getgeometry");
    if (widget == nullptr) return fail(server, reply);
    QRect geometry = widget->geometry();
    QPoint global(geometry.x(), geometry.y());
    // A window's own position already is a screen position.
    QObject *parent = widget->QObject::parent();
    if (parent != nullptr && parent->isWidgetType())
        global = static_cast<QWidget *>(parent)->mapToGlobal(QPoint(geometry.x(), geometry.y()));
    succeed(reply, "getgeometry");
    reply->list << QString::number(global.x(), 10) << QString::number(global.y(), 10)
                << QString::number(geometry.x(), 10) << QString::number(geometry.y(), 10)
                << QString::number(geometry.width(), 10) << QString::number(geometry.height(), 10);
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_getscreen)
{
    int screen = 0;
    if (command->args.size() == 1) {
        bool ok = false;
        screen = command->args[0].toInt(&ok, 10);
        if (!ok) {
            zu_register_error(0, "ZQ_GraphicsServer_getscreen: screen conversion error '%s'.\n",
                              ZU_ShownValue(command->args[0].toLocal8Bit().constData()).c_str());
            return fail(server, reply);
        }
    } else if (command->args.size() > 1) {
        zu_register_error(0, "ZQ_GraphicsServer_getscreen: getscreen command must have 0 or 1 arguments.\n");
        return fail(server, reply);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    QDesktopWidget *desktop = QApplication::desktop();
    if (screen >= desktop->screenCount()) screen = desktop->screenCount() - 1;
    if (screen < 0) screen = 0;
    QRect area = desktop->availableGeometry(screen);
#pragma GCC diagnostic pop
    succeed(reply, "getscreen");
    reply->list << QString::number(screen, 10) << QString::number(area.x(), 10) << QString::number(area.y(), 10)
                << QString::number(area.width(), 10) << QString::number(area.height(), 10);
    return 0;
}

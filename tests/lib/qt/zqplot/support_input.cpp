/*
 * Synthetic input events are delivered through QCoreApplication::sendEvent, so each handler has
 * run before the helper returns, with no event loop needed. RecordingItem answers every offer with
 * a fixed result or a hook, and it notes each kind in its own list and in one log shared by all
 * instances.
 */
#include "support_input.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

namespace zqtest {

void sendMouse(QWidget *widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    // The widget position serves as both local and scene position, and the global one comes from
    // mapToGlobal.
    QMouseEvent event(type, QPointF(pos), QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons,
                      modifiers);
    QCoreApplication::sendEvent(widget, &event);
}

void press(QWidget *widget, QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // After a press, only the pressed button is held.
    sendMouse(widget, QEvent::MouseButtonPress, pos, button, button, modifiers);
}

void move(QWidget *widget, QPoint pos, Qt::MouseButtons buttons)
{
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

void release(QWidget *widget, QPoint pos, Qt::MouseButton button)
{
    // After a release, no button is held.
    sendMouse(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

void sendWheel(QWidget *widget, QPoint pos, int angle_y, int pixel_y)
{
    // The pixel delta comes before the angle delta, and the event is not inverted.
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(0, pixel_y), QPoint(0, angle_y),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}

void sendKey(QWidget *widget, int key, const QString &text, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &event);
}

bool waitFor(const std::function<bool()> &condition)
{
    // Polls for at most 20000 ms while processing events.
    return QTest::qWaitFor(condition, 20000);
}

RecordingItem::RecordingItem(ZQViewport *viewport, const QString &name, int result, int register_item)
    : ZQViewportItem(viewport, nullptr, "RecordingItem", register_item), result(result)
{
    setItemName(name);
}

// The offer is logged before the hook runs, so a hook that throws or recurses still leaves its
// entry.
int RecordingItem::processEvent(int kind, QEvent *event)
{
    kinds.push_back(kind);
    log().push_back(item_name.toStdString() + ":" + std::to_string(kind));
    if (hook) return hook(kind, event);
    return result;
}

int RecordingItem::drawViewportItem(QPainter *)
{
    return 0;
}

void RecordingItem::setVisibility()
{
}

std::vector<std::string> &RecordingItem::log()
{
    // A function-local static shared by every item and every test in the process; nothing here
    // clears it.
    static std::vector<std::string> entries;
    return entries;
}

}  // namespace zqtest

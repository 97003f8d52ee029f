/*
 * Turns Qt events into ZQEvent records. The constructor reads buttons, modifiers, positions, wheel
 * steps or the key, depending on the kind. mouseEvent and wheelEvent check an event's real type
 * before casting, so an event whose class does not match its kind leaves only the kind set.
 */
#include "ZQEvent.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

ZQEvent::ZQEvent()
{
}

ZQEvent::ZQEvent(int kind, QEvent *event) : kind(kind)
{
    // A null event leaves every field except the kind at its default.
    if (event == nullptr) return;
    switch (kind) {
        case ZQ_EVENT_MOUSEPRESS:
        case ZQ_EVENT_MOUSEMOVE:
        case ZQ_EVENT_MOUSERELEASE:
            if (QMouseEvent *mouse = mouseEvent(event)) {
                buttons = (int)mouse->buttons();
                modifiers = (int)mouse->modifiers();
                // With their fractions: on a scaled screen the pointer
                // lies between logical pixels.
                pos = mouse->localPos();
                globalPos = mouse->screenPos();
            }
            break;
        case ZQ_EVENT_WHEEL:
            if (QWheelEvent *wheel = wheelEvent(event)) {
                // A device that reports pixels gives that pixel count directly; otherwise the
                // angle is converted to steps.
                if (!wheel->pixelDelta().isNull()) {
                    delta = wheel->pixelDelta().y();
                } else {
                    // Eighths of a degree to whole degrees, then to steps of
                    // 15 degrees (one notch of a common wheel).
                    int degrees = wheel->angleDelta().y() / 8;
                    delta = degrees / 15.0;
                }
                pos = wheel->position();
                globalPos = wheel->globalPosition();
            }
            break;
        case ZQ_EVENT_KEYPRESS:
            // There is no helper for key events, so the type is checked here before the cast.
            if (event->type() == QEvent::KeyPress) {
                QKeyEvent *keyevent = static_cast<QKeyEvent *>(event);
                key = keyevent->key();
                text = keyevent->text();
            }
            break;
        default:
            break;
    }
}

QMouseEvent *ZQEvent::mouseEvent(QEvent *event)
{
    if (event == nullptr) return nullptr;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        // A double click counts as a mouse event, so its positions and buttons are read too.
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            return static_cast<QMouseEvent *>(event);
        default:
            return nullptr;
    }
}

QWheelEvent *ZQEvent::wheelEvent(QEvent *event)
{
    if (event == nullptr || event->type() != QEvent::Wheel) return nullptr;
    return static_cast<QWheelEvent *>(event);
}

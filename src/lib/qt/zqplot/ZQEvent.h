// The input record that a viewport hands to its event callbacks and that
// glyphs hand to theirs: what happened (kind), the mouse buttons and
// keyboard modifiers of a mouse event, the wheel movement, and the pointer
// position in the viewport widget and on the screen.
//
// Ownership: a viewport makes a new ZQEvent for every call of an event
// callback, and the callback owns it (deletes it when done). Glyph code
// makes one per pass over its callbacks and deletes it after the pass.
//
// Reading Qt events: an item is offered the Qt event together with a kind,
// and must not take a position from an event that is no mouse event (a key
// press carries none). ZQEvent::mouseEvent and ZQEvent::wheelEvent give
// the event in its real class, or null.
#ifndef ZQPLOT_ZQEVENT_H
#define ZQPLOT_ZQEVENT_H

#include <QPointF>
#include <QString>

class QEvent;
class QMouseEvent;
class QWheelEvent;
class ZQGlyph;

// Event kinds, also the kind argument of ZQViewportItem::processEvent.
enum {
    ZQ_EVENT_MOUSEPRESS = 1,
    ZQ_EVENT_MOUSEMOVE = 2,
    ZQ_EVENT_MOUSERELEASE = 3,
    ZQ_EVENT_KEYPRESS = 4,
    ZQ_EVENT_WHEEL = 5,
    ZQ_EVENT_ENTER = 6,   // glyph code: the pointer came onto a glyph
    ZQ_EVENT_LEAVE = 7,   // glyph code: the pointer left the glyph it was on
    ZQ_EVENT_RESIZE = 8,  // name only
    ZQ_EVENT_PAINT = 9    // name only
};

class ZQEvent {
  public:
    ZQEvent();
    // Fills the record from a Qt event offered with the kind: mouse kinds
    // (1 to 3) take buttons, modifiers and positions from a mouse event,
    // the wheel kind (5) the movement in steps and the positions from a
    // wheel event, a key press (4) the key; any other kind, or an event
    // that is not of the class its kind names, carries the kind alone.
    ZQEvent(int kind, QEvent *event);

    // The event as a mouse event (press, double click, move or release),
    // else null.
    static QMouseEvent *mouseEvent(QEvent *event);
    // The event as a wheel event, else null.
    static QWheelEvent *wheelEvent(QEvent *event);

    int kind = 0;
    int buttons = 0;    // Qt::MouseButtons (left 1, right 2, middle 4); mouse kinds only
    int modifiers = 0;  // Qt::KeyboardModifiers; mouse kinds only
    double delta = 0.0;  // wheel steps (pixels when the device reports pixels); wheel only
    QPointF pos;         // viewport widget pixels; mouse kinds and wheel
    QPointF globalPos;   // screen pixels; mouse kinds and wheel
    // Which key a key press (kind 4) was: Qt::Key code and the text it
    // typed (may be empty); 0 and empty for every other kind.
    int key = 0;
    QString text;
};

// The raw function types that callback commands carry as pointers.
// A viewport event callback: (the viewport, a new event it owns, user data).
typedef void (*ZQ_ViewportCallbackProc)(void *viewport, ZQEvent *event, void *user);
// A glyph callback of a polypoint: 2 consumes the event.
typedef int (*ZQ_GlyphCallbackProc)(ZQGlyph *glyph, ZQEvent *event, void *user);

#endif

// Helpers of the input tests: synthetic mouse, wheel and key events sent
// to a widget in the test process, and a plot item that records what it
// was offered.
#ifndef ZQPLOT_TESTS_SUPPORT_INPUT_H
#define ZQPLOT_TESTS_SUPPORT_INPUT_H

#include <QEvent>
#include <QPoint>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ZQViewport.h"
#include "ZQViewportItem.h"

class QWidget;

namespace zqtest {

// A mouse event of the type at the widget position. button: the button
// that changed (Qt::NoButton for a move); buttons: those held after it.
void sendMouse(QWidget *widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Press, move and release shorthands for one button.
void press(QWidget *widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void move(QWidget *widget, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton);
void release(QWidget *widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
// A wheel event: angle in eighths of a degree, or a pixel movement.
void sendWheel(QWidget *widget, QPoint pos, int angle_y, int pixel_y = 0);
void sendKey(QWidget *widget, int key, const QString &text, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Runs the event loop until the condition holds (at most a generous few
// seconds, so that a loaded machine still gets there); whether it held.
bool waitFor(const std::function<bool()> &condition);

// A plot item that records the kinds it is offered and answers with
// result (or with what hook returns, when set).
class RecordingItem final : public ZQViewportItem {
  public:
    RecordingItem(ZQViewport *viewport, const QString &name, int result = 1, int register_item = 1);
    int processEvent(int kind, QEvent *event) override;
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    int result;
    std::function<int(int kind, QEvent *event)> hook;
    std::vector<int> kinds;
    // Offers of every recording item, in order, as "name:kind".
    static std::vector<std::string> &log();
};

}  // namespace zqtest

#endif

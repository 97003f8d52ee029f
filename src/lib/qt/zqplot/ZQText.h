// A plot item that draws one line of text at a place given by two position
// strings (see ZQViewport::getPixels), optionally rotated, on an optional
// filled and outlined box, and hands the mouse, key and wheel events it is
// offered to its text callbacks. Its last drawn box is what the r terms of
// other texts' position strings refer to, and what contains() tests.
//
// Made by the "text" command (registered in the display list), or by an
// owner that draws it itself (a taskbar's buttons, not registered).
// Qt thread only.
#ifndef ZQPLOT_ZQTEXT_H
#define ZQPLOT_ZQTEXT_H

#include <QList>
#include <QString>
#include <functional>

#include "ZQConfigure.h"
#include "ZQViewportItem.h"
#include "ZQ_Color.h"
#include "ZQ_Font.h"

class QEvent;
class QPainter;
class QPainterPath;
class ZQText;

// A text callback: (the text, the event kind 1 to 5, the Qt event, user
// data); 2 consumes the event.
struct ZqTextCallback {
    std::function<int(ZQText *, int, QEvent *, void *)> function;
    void *user = nullptr;
};

// The settings record; keys of the settings table write the fields named
// after them.
struct ZqText {
    double opacity = 0.0;
    int highlighted = 0;         // set by a taskbar: drawn at full opacity
    char *text = nullptr;        // owned (malloc)
    double x = 0.0;              // anchor of the last drawing, plot-box pixels
    double y = 0.0;
    int bb_width = 0;            // box of the last drawing
    int bb_height = 0;
    double angle = 0.0;
    char *justification = nullptr;  // owned (malloc)
    ZQText *relative = nullptr;  // the text whose box the r terms refer to
    char *x_position = nullptr;  // position strings, fixed at construction; owned
    char *y_position = nullptr;
    int width = 0;               // box size; 0 or less: from the text
    int height = 0;
    int show_not_symbol = 0;
    QPainterPath *path = nullptr;  // box of the last drawing, owned; null when it had none
    ZQ_Color color_text;
    ZQ_Color color_background_outline;
    ZQ_Color color_background;
    ZQ_Font font;
    QList<ZqTextCallback> callbacks;
};

class ZQText : public ZQViewportItem, public ZQConfigure {
  public:
    // register_item 1 puts the text into the viewport's display list.
    ZQText(ZQViewport *viewport, QString text, QString x, QString y, int register_item);
    // Not virtual: destroyed through this class.
    ~ZQText();

    int init(QString text, QString x, QString y);

    // Calls the text callbacks in order; 2 when one consumed the event.
    int processEvent(int kind, QEvent *event) override;
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    // 1 when drawn; 0 without a viewport or when a position string does
    // not evaluate (the previous box stays).
    int draw(QPainter *painter);
    // Anchor and box size of the last drawing; zeros before the first.
    void getBB(double *x, double *y, int *width, int *height);
    // Whether the box of the last drawing holds the position of a mouse
    // event; false for any other event (a key press has no position).
    bool contains(QEvent *event);
    void setTextCallback(std::function<int(ZQText *, int, QEvent *, void *)> function, void *user);

    static ZU_ConfigureSpec configSpecs[];

    ZqText par;
};

#endif

// A plot item that shows a short, possibly multi-line text on a light box:
// drawn into its viewport at a corner, an edge or the centre, or, once it
// has a position, in a small frameless window of its own next to that
// position. With a timeout it hides itself that long after it was drawn.
//
// Made by the "textpopup" command; taskbars and the event display use it
// for descriptions. Qt thread only.
#ifndef ZQPLOT_ZQTEXTPOPUP_H
#define ZQPLOT_ZQTEXTPOPUP_H

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "ZQConfigure.h"
#include "ZQViewportItem.h"
#include "ZQ_Color.h"

class QPaintEvent;
class QPixmap;
class ZQTextPopup;

// The separate window of a pop-up that has a position.
class ZQTextPopupWidget : public QWidget {
  public:
    explicit ZQTextPopupWidget(ZQTextPopup *popup);
    ~ZQTextPopupWidget() override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    ZQTextPopup *popup;
};

// The settings record; keys of the settings table write the fields named
// after them.
struct ZqTextpopup {
    double opacity = 0.0;
    double timeout = 0.0;  // seconds; 0 or less: none
    // The running timeout timer, owned. Its Qt parent is the viewport,
    // which may delete it first: the pointer then reads null.
    QPointer<QTimer> timer;
    ZQTextPopupWidget *widget = nullptr;  // the separate window, owned
    QPixmap *pixmap = nullptr;            // the last rendering, owned
    ZQ_Color color_background;
    QString text;
    QPoint position;  // viewport widget pixels; (0, 0): none, drawn in the viewport
    QString justification;
};

class ZQTextPopup : public ZQViewportItem, public ZQConfigure {
  public:
    explicit ZQTextPopup(ZQViewport *viewport);
    // Not virtual: destroyed through this class. Releases the timer, the
    // window and the pixmap.
    ~ZQTextPopup();

    int init();

    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    // Direct setters: no checks, no repaint.
    void setText(QString text);
    void setJustification(QString justification);
    void setTimeout(double seconds);
    void setPosition(QPoint position);

    // With a running timer: stops and releases it and closes the window.
    // Without one: nothing (an open window stays).
    void stopTimer();
    // Closes the separate window, if there is one.
    void deletePopup();
    // The pop-up rendered: a box of the colour with black courier text,
    // its letters sized as the plot's texts on reference (nullptr: the
    // screen's), its pixels ratio device pixels to the logical pixel, so
    // that it is sharp on a scaled screen. The caller owns the pixmap.
    static QPixmap *makePixmap(QString text, QColor *color, const QPaintDevice *reference = nullptr,
                               double ratio = 1.0);
    // The same drawn straight with a painter, the box's corner at (0, 0):
    // vectors on a vector device. Returns the box's size.
    static QSize drawBox(QPainter *painter, QString text, QColor *color, const QPaintDevice *reference);
    // The box's size in logical pixels.
    static QSize boxSize(QString text, const QPaintDevice *reference);
    // In the viewport: the pixmap's top-left corner in widget pixels. With
    // a position: the window's offset from the position.
    QPoint justify();

    static ZU_ConfigureSpec configSpecs[];

    ZqTextpopup par;

  private:
    friend class ZQTextPopupWidget;
    void startTimeout();
    void timeoutAction();
};

#endif

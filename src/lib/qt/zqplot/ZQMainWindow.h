// A script's main window: a QMainWindow whose central widget is a frame
// registered as an item of its own. Closing it ends the command loop when
// its close flag is set.
#ifndef ZQPLOT_ZQMAINWINDOW_H
#define ZQPLOT_ZQMAINWINDOW_H

#include <QFrame>
#include <QMainWindow>
#include <QPointer>
#include <QString>

struct ZQ_GraphicsServer;

class ZQMainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // parent is only remembered: the window never has a Qt parent.
    ZQMainWindow(ZQ_GraphicsServer *server, QWidget *parent, int close_window);
    ~ZQMainWindow() override;
    // The frame into which the window's children go; null once it is gone
    // (placed elsewhere by a script and destroyed there).
    QFrame *getToplevel();

    QString frame_handle;  // handle of the central frame
    ZQ_GraphicsServer *server;
    QWidget *parent;
    int first_paint;  // 1 until the window has raised itself
    int close_window;
    QPointer<QFrame> toplevel;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};

#endif

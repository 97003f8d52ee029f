// A top-level frame window. Closing it ends the command loop when its close
// flag is set.
#ifndef ZQPLOT_ZQTOPLEVEL_H
#define ZQPLOT_ZQTOPLEVEL_H

#include <QFrame>

struct ZQ_GraphicsServer;

class ZQTopLevel : public QFrame {
    Q_OBJECT
  public:
    // parent is only remembered: the frame never has a Qt parent.
    ZQTopLevel(ZQ_GraphicsServer *server, QWidget *parent, int close_window);
    ~ZQTopLevel() override;
    // The frame into which the window's children go: the frame itself.
    QFrame *getToplevel();

    ZQ_GraphicsServer *server;
    QWidget *parent;
    int first_paint;  // 1 until the window has raised itself
    int close_window;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};

#endif

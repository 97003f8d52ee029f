#include "ZQMainWindow.h"

#include <QCloseEvent>
#include <QPaintEvent>
#include <QTimer>

#include "ZQGraphicsServer.h"
#include "ZQRaiseWindow.h"
#include "ZQ_PaintGuard.h"

ZQMainWindow::ZQMainWindow(ZQ_GraphicsServer *server, QWidget *parent, int close_window)
    : QMainWindow(nullptr), server(server), parent(parent), first_paint(1), close_window(close_window),
      toplevel(nullptr)
{
    toplevel = new QFrame();
    setCentralWidget(toplevel);
    ZQ_GraphicsServer_set_item(server, ZQ_GS_FRAME, static_cast<QObject *>(toplevel), frame_handle);
}

ZQMainWindow::~ZQMainWindow() = default;

QFrame *ZQMainWindow::getToplevel()
{
    return toplevel;
}

void ZQMainWindow::paintEvent(QPaintEvent *event)
{
    ZQ_guarded_paint(this, "ZQMainWindow::paintEvent", [&] {
        if (parent != nullptr) {
            ZQ_through_qt("ZQMainWindow::paintEvent", [&] { QMainWindow::paintEvent(event); });
            return;
        }
        // A window of its own comes to the front once, shortly after it was
        // first drawn, with the boxes it opened meanwhile still in front of it.
        QTimer::singleShot(0, this, [this]() {
            if (first_paint > 0) ZQ_RaiseWindowWithDialogs(this);
            first_paint = 0;
        });
    });
}

void ZQMainWindow::closeEvent(QCloseEvent *event)
{
    if (close_window) server->state = ZQ_GS_STATE_QUIT;
    QMainWindow::closeEvent(event);
}

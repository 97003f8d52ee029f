#include "ZQTopLevel.h"

#include <QCloseEvent>
#include <QPaintEvent>
#include <QTimer>

#include "ZQGraphicsServer.h"
#include "ZQRaiseWindow.h"
#include "ZQ_PaintGuard.h"

ZQTopLevel::ZQTopLevel(ZQ_GraphicsServer *server, QWidget *parent, int close_window)
    : QFrame(nullptr), server(server), parent(parent), first_paint(1), close_window(close_window)
{
}

ZQTopLevel::~ZQTopLevel() = default;

QFrame *ZQTopLevel::getToplevel()
{
    return this;
}

void ZQTopLevel::paintEvent(QPaintEvent *event)
{
    ZQ_guarded_paint(this, "ZQTopLevel::paintEvent", [&] {
        if (parent != nullptr) {
            ZQ_through_qt("ZQTopLevel::paintEvent", [&] { QFrame::paintEvent(event); });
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

void ZQTopLevel::closeEvent(QCloseEvent *event)
{
    if (close_window) server->state = ZQ_GS_STATE_QUIT;
    QFrame::closeEvent(event);
}

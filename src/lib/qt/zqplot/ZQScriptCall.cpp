#include "ZQScriptCall.h"

#include <QCoreApplication>
#include <QTimer>

int ZQScriptCall::depth = 0;

void ZQScriptCall::destroyWhenFree(const std::function<void()> &destroy)
{
    if (!running()) {
        destroy();
        return;
    }
    // A zero-time timer fires from the event loop, after the Qt event
    // being handled now has been left. A nested loop run by a callback (a
    // modal dialog) may fire it earlier, while a caller still waits below;
    // it then looks again every 10 ms rather than spin in that loop.
    QTimer::singleShot(0, QCoreApplication::instance(), [destroy] { retry(destroy); });
}

void ZQScriptCall::retry(const std::function<void()> &destroy)
{
    if (!running()) {
        destroy();
        return;
    }
    QTimer::singleShot(10, QCoreApplication::instance(), [destroy] { retry(destroy); });
}

#include "ZQScriptCall.h"

#include <QCoreApplication>
#include <QTimer>
#include <utility>
#include <vector>

int ZQScriptCall::depth = 0;
int ZQScriptCall::destroying = 0;

namespace {
// Destructions put off, in the order they were asked for, and whether a
// timer to run them is already on its way: one timer serves them all,
// however many pile up while a modal loop runs.
std::vector<std::function<void()>> pending;
bool timer_set = false;
} // namespace

void ZQScriptCall::destroyWhenFree(const std::function<void()> &destroy)
{
    if (!running()) {
        run(destroy);
        return;
    }
    pending.push_back(destroy);
    // A zero-time timer fires from the event loop, after the Qt event
    // being handled now has been left. A nested loop run by a callback or
    // a command (a modal dialog) may fire it earlier, while a caller still
    // waits below; it then looks again every 10 ms rather than spin in
    // that loop.
    if (!timer_set) {
        timer_set = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [] { retry(); });
    }
}

void ZQScriptCall::run(const std::function<void()> &destroy)
{
    Destroying destroying_now;
    destroy();
}

void ZQScriptCall::retry()
{
    if (running()) {
        QTimer::singleShot(10, QCoreApplication::instance(), [] { retry(); });
        return;
    }
    timer_set = false;
    // A destruction may run script code no more, but may ask for further
    // ones (a window's children); those join the queue and are run here.
    while (!pending.empty() && !running()) {
        std::vector<std::function<void()>> now;
        now.swap(pending);
        for (size_t i = 0; i < now.size(); i++) {
            if (running()) {
                // Code run by a destruction put a script call on the stack:
                // the rest waits for the next turn, in order.
                pending.insert(pending.begin(), now.begin() + i, now.end());
                break;
            }
            run(now[i]);
        }
    }
    if (!pending.empty() && !timer_set) {
        timer_set = true;
        QTimer::singleShot(10, QCoreApplication::instance(), [] { retry(); });
    }
}

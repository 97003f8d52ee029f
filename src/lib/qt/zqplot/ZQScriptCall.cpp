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
// (A change that destroys nothing is marked so: it may run script code.)
std::vector<std::pair<std::function<void()>, bool>> pending;
bool timer_set = false;
} // namespace

void ZQScriptCall::destroyWhenFree(const std::function<void()> &destroy)
{
    put_off(destroy, true);
}

void ZQScriptCall::whenFree(const std::function<void()> &change)
{
    put_off(change, false);
}

void ZQScriptCall::put_off(const std::function<void()> &what, bool destroys)
{
    if (!running()) {
        run(what, destroys);
        return;
    }
    pending.emplace_back(what, destroys);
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

void ZQScriptCall::run(const std::function<void()> &what, bool destroys)
{
    if (!destroys) {
        what();
        return;
    }
    Destroying destroying_now;
    what();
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
    // What a change that ran script code asked for waits for the next turn
    // of the event loop: a callback that asks again each time (a style
    // sheet from every request of a table it restyles) must not keep the
    // loop here.
    bool ran_script = false;
    while (!pending.empty() && !running() && !ran_script) {
        std::vector<std::pair<std::function<void()>, bool>> now;
        now.swap(pending);
        for (size_t i = 0; i < now.size(); i++) {
            if (running()) {
                // Code run by a destruction put a script call on the stack:
                // the rest waits for the next turn, in order.
                pending.insert(pending.begin(), now.begin() + i, now.end());
                break;
            }
            run(now[i].first, now[i].second);
            if (!now[i].second) ran_script = true;
        }
    }
    if (!pending.empty() && !timer_set && ran_script && !running()) {
        // A timer, not a posted call: the loop takes the other threads'
        // commands before it fires.
        timer_set = true;
        QTimer::singleShot(1, QCoreApplication::instance(), [] { retry(); });
    }
    if (!pending.empty() && !timer_set) {
        timer_set = true;
        QTimer::singleShot(10, QCoreApplication::instance(), [] { retry(); });
    }
}

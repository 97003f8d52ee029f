#include "clockupdater.h"

#include <stdlib.h>

#include <new>

#include "basekit.h"
#include "ruxstatconfig.h"
#include "sysdep.h"

ClockUpdater::ClockUpdater() : QObject(nullptr), m_clockTimeString("unset") {}

void ClockUpdater::run()
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &ClockUpdater::update);
    m_timer->start(1000);
}

// Called by the timer, in Qt's frames: a tick without memory for its text
// or for sending it is passed over, the clock shown as it was until the
// next one.
void ClockUpdater::update()
{
    char *text = time_to_text(time_now(), RsCnf->par.time_format_full);
    try {
        QString shown = QString::fromLocal8Bit(text ? text : "");
        free(text);
        text = nullptr;
        m_clockTimeString = shown;
        emit timeChanged(m_clockTimeString);
    } catch (const std::bad_alloc &) {
        free(text);
    }
}

void ClockUpdater::stop()
{
    if (m_timer) m_timer->stop();
}

#include "clockupdater.h"

#include <stdlib.h>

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

void ClockUpdater::update()
{
    char *text = time_to_text(time_now(), RsCnf->par.time_format_full);
    m_clockTimeString = QString::fromLocal8Bit(text ? text : "");
    free(text);
    emit timeChanged(m_clockTimeString);
}

void ClockUpdater::stop()
{
    if (m_timer) m_timer->stop();
}

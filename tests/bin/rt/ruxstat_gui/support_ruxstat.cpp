#include "support_ruxstat.h"

#include <locale.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "basekit.h"
#include "sysdep.h"

namespace ruxstattest {

void ensureEnvironment()
{
    if (QCoreApplication::instance() != nullptr) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv(PARAM_PATH_ENV, RUXSTAT_FIXTURES, 1);
    setenv(SYSDEP_HOSTS_ENV, RUXSTAT_FIXTURES "/hosts", 1);
    static int argc = 1;
    static char name[] = "ruxstat_gui_tests";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // As the program does once its application is made: numbers in texts
    // (the test server's scenarios among them) stay the C locale's whatever
    // locale the tests run under. The system's messages that the window
    // shows are compared in the C locale's words.
    setlocale(LC_NUMERIC, "C");
    setlocale(LC_MESSAGES, "C");
}

bool waitFor(const std::function<bool()> &cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

std::string takeLog()
{
    char *t = log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    log_clear_queue(0);
    return s;
}

} // namespace ruxstattest

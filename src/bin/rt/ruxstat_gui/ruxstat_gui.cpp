// ruxstat_gui [-c|s] [-p pfname] [ruxname]: watches one ring-buffer server.
#include <locale.h>

#include <QApplication>

#include "mwruxstatgui.h"
#include "sysdep.h"

namespace {

// Without XDG_RUNTIME_DIR (a session that no login manager started: su, a
// cron job, a remote shell) Qt says so at every start and then makes and
// uses a private directory of its own, which is all the window needs: a
// line a user takes for a fault. Only that line is dropped.
QtMessageHandler qt_handler = nullptr;

void quiet_runtime_dir_notice(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    qt_handler(type, context, text);
}

}  // namespace

int main(int argc, char **argv)
{
    sys_open_closed_standard_descriptors();
    qt_handler = qInstallMessageHandler(quiet_runtime_dir_notice);
    QApplication app(argc, argv);
    // The application has taken the whole locale from the environment; the
    // parameter file and the server's texts are read with C numbers, and
    // the window's numbers keep their own formats. Messages and file names
    // keep the user's locale.
    setlocale(LC_NUMERIC, "C");
    MWRuxstatGui *window = new MWRuxstatGui;
    window->show();
    int rc = app.exec();
    delete window;
    return rc;
}

// ruxstat_gui [-c|s] [-p pfname] [ruxname]: watches one ring-buffer server.
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include <QApplication>

#include "mwruxstatgui.h"
#include "sysdep.h"

namespace {

// Without XDG_RUNTIME_DIR (a session that no login manager started: su, a
// cron job, a remote shell) Qt says so at every start and then makes and
// uses a private directory of its own, which is all the window needs: a
// line a user takes for a fault. Only that line is dropped.
QtMessageHandler qt_handler = nullptr;

// The command line as given, while the application starts (which takes
// its own options out of argv): a platform Qt cannot start is said in one
// line rather than with an abort and a core dump.
int starting_argc = 0;
char **starting_argv = nullptr;

void quiet_runtime_dir_notice(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    if (type == QtFatalMsg && starting_argv != nullptr)
        sys_platform_failed("ruxstat_gui", starting_argc, starting_argv, text.toLocal8Bit().constData());
    qt_handler(type, context, text);
}

const char help_text[] =
    "Usage: ruxstat_gui [-c|s] [-p pfname] [ruxname]\n"
    "Watches the ring-buffer server ruxname (host:port), or the first one the\n"
    "parameter file lists, in a window.\n"
    "\n"
    "  -c          start on the Clients tab\n"
    "  -s          start on the Sources tab\n"
    "  -p pfname   the parameter file (default ruxstat_gui), found as pfname.pf or\n"
    "              pfname in the current directory, then in $QUORVANE/data/pf\n"
    "              (QUORVANE_PFPATH, a list of directories, replaces both)\n"
    "  -h, --help  this text\n"
    "\n"
    "Environment: QUORVANE, the installation root, for the parameter file;\n"
    "QT_QPA_PLATFORM=offscreen runs without a display.\n";

// Whether the command line asks for the help text (Qt's own option handler
// would need the application, and so a display, first).
bool help_asked(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0) return false;
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-help") == 0 ||
            strcmp(argv[i], "-?") == 0)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    sys_open_closed_standard_descriptors();
    if (help_asked(argc, argv)) {
        fputs(help_text, stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    // Without a display Qt would abort the process (and dump a core).
    if (!sys_display_available("ruxstat_gui", argc, argv)) return 1;
    qt_handler = qInstallMessageHandler(quiet_runtime_dir_notice);
    std::vector<char *> given(argv, argv + argc);
    starting_argc = argc;
    starting_argv = given.data();
    QApplication app(argc, argv);
    starting_argv = nullptr;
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

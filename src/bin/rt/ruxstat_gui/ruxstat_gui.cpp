// ruxstat_gui [-c|s] [-p pfname] [ruxname]: watches one ring-buffer server.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <QApplication>

#include "mwruxstatgui.h"

namespace {

// Opens each of the standard descriptors that is closed on /dev/null, so
// that no file or connection opened later takes one and receives what is
// written to standard output or error.
void open_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below are open.
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    open_closed_standard_descriptors();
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

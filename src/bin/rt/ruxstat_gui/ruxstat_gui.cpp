// ruxstat_gui [-c|s] [-p pfname] [ruxname]: watches one ring-buffer server.
#include <locale.h>

#include <QApplication>

#include "mwruxstatgui.h"
#include "sysdep.h"

int main(int argc, char **argv)
{
    sys_open_closed_standard_descriptors();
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

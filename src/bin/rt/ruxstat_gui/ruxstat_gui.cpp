// ruxstat_gui [-c|s] [-p pfname] [ruxname]: watches one ring-buffer server.
#include <QApplication>

#include "mwruxstatgui.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    MWRuxstatGui *window = new MWRuxstatGui;
    window->show();
    int rc = app.exec();
    delete window;
    return rc;
}

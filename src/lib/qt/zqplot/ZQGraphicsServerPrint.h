// Printing of windows, frames, viewports and spreadsheets on the server's
// one printer, shared by the "print" and "printdialog" commands.
#ifndef ZQPLOT_ZQGRAPHICSSERVERPRINT_H
#define ZQPLOT_ZQGRAPHICSSERVERPRINT_H

#include <QString>

#include "ZQGraphicsServer.h"

// Renders the registered item (its type code and registry pointer) onto
// server->printer: with render_as_image not 0 as a screen image filling the
// page from its top left, else as vector drawing centred on the page. A
// vector print with a file name first points the printer at that PDF file
// for good. 0, or -1 with a message queued when the item cannot be printed
// or the printer cannot be opened. Qt thread only.
int ZQ_GraphicsServer_render_print(ZQ_GraphicsServer *server, int type, void *item, int render_as_image,
                                   const QString *fname);

#endif

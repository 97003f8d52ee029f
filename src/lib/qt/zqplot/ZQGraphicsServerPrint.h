// Printing of windows, frames, viewports and spreadsheets on the server's
// one printer, shared by the "print" and "printdialog" commands.
#ifndef ZQPLOT_ZQGRAPHICSSERVERPRINT_H
#define ZQPLOT_ZQGRAPHICSSERVERPRINT_H

#include <QString>
#include <functional>

class QPaintDevice;
class QPainter;

#include "ZQGraphicsServer.h"

// Renders the registered item (its type code and registry pointer) onto
// server->printer: with render_as_image not 0 as a screen image filling the
// page from its top left, else as vector drawing centred on the page. A
// vector print with a file name first points the printer at that PDF file
// for good. 0, or -1 with a message queued when the item cannot be printed
// or the printer cannot be opened. Qt thread only.
int ZQ_GraphicsServer_render_print(ZQ_GraphicsServer *server, int type, void *item, int render_as_image,
                                   const QString *fname);

// The page painted by paint on a printer's device, the way a print goes to
// a printer that is not a PDF file (the printer's room for the page already
// tried). A page the device did not begin or end fails, said with
// printer_name; one whose drawing found memory short (a failed allocation
// counted, a warning of Qt's of a shortage, ENOMEM left on this thread) is
// refused for memory, said with name (empty: "the page"), even where the
// device took it. 0, or -1 with the message queued. Qt thread only.
int ZQ_GraphicsServer_print_page_on(QPaintDevice *device, const QString &printer_name, const QString &name,
                                    const std::function<void(QPainter &)> &paint);

#endif

// "print", "printdialog" and "pagedialog": a main window, a frame, a
// viewport or a spreadsheet printed on the server's one printer, whose
// settings (printer, page layout, output file) carry over from one command
// to the next, so that a choice made in a dialog holds for later prints.

#include "ZQGraphicsServerPrint.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPicture>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QWidget>
#include <algorithm>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMainWindow.h"
#include "ZQViewport.h"
#include "zuerror.h"

namespace {

using zq_handler::local;
using zq_handler::fail;
using zq_handler::succeed;

const QWidget::RenderFlags RENDER_FLAGS = QWidget::DrawWindowBackground | QWidget::DrawChildren;

// Why the painter could not be opened on the printer (or finished on it);
// reason may be empty.
void queue_printer_failure(QPrinter *printer, const QString &reason = QString())
{
    if (printer->outputFormat() == QPrinter::PdfFormat) {
        if (printer->outputFileName().isEmpty())
            zu_register_error(0, "ZQ_GraphicsServer_render_print: the printer has no output file.\n");
        else if (reason.isEmpty())
            zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s'.\n",
                              local(printer->outputFileName()).constData());
        else
            zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s' (%s).\n",
                              local(printer->outputFileName()).constData(), local(reason).constData());
    } else {
        zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot print on printer '%s'.\n",
                          local(printer->printerName()).constData());
    }
}

// Whether a painter can be opened on the printer, checked beforehand: Qt
// leaves a printer on which a painter failed to open refusing every later
// change (another file name, the choices of the dialogs), so the usual
// causes, a file that cannot be written and no printer at all, are caught
// without trying.
bool printer_ready(QPrinter *printer)
{
    if (printer->outputFormat() != QPrinter::PdfFormat) {
        if (printer->isValid()) return true;
        queue_printer_failure(printer);
        return false;
    }
    QString name = printer->outputFileName();
    if (name.isEmpty()) {
        queue_printer_failure(printer);
        return false;
    }
    QFileInfo info(name);
    if (info.isDir()) {
        queue_printer_failure(printer, "a directory");
        return false;
    }
    // Opened the way the page will be written later, but without emptying
    // a file that is there; one that was not there is not left behind.
    bool existed = info.exists();
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        queue_printer_failure(printer, file.errorString());
        return false;
    }
    file.close();
    if (!existed) file.remove();
    return true;
}

// The widget to print and the viewports to draw as vectors, by item type;
// false with the "cannot print" message queued for the other types.
bool printable(ZQ_GraphicsServer *server, int type, void *item, QWidget **widget,
               QList<QPointer<ZQViewport>> *viewports)
{
    QObject *object = ZQ_GraphicsServer_item_qobject(type, item);
    switch (type) {
        case ZQ_GS_VIEWPORT:
            if (ZQViewport *viewport = ZQ_GraphicsServer_viewport_of(type, item)) {
                *widget = viewport;
                viewports->append(viewport);
            }
            break;
        case ZQ_GS_FRAME:
        case ZQ_GS_SPREADSHEET:
            // A frame's viewports come from their layer pixmaps, as on
            // screen.
            *widget = qobject_cast<QWidget *>(object);
            break;
        case ZQ_GS_MAINWINDOW:
            *widget = qobject_cast<QWidget *>(object);
            // Only the viewports on this window's page: those of other
            // windows are not drawn, so they are left as they are.
            if (*widget != nullptr) {
                for (ZQViewport *viewport : server->viewports)
                    if ((*widget)->isAncestorOf(viewport)) viewports->append(viewport);
            }
            break;
        case ZQ_GS_ACTION:
            zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot print unknown object.\n");
            return false;
        default:
            if ((type >= ZQ_GS_AXES && type <= ZQ_GS_TASKBAR) || (type >= ZQ_GS_GRIDLAYOUT && type <= ZQ_GS_FILEDIALOG))
                zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot print %s object.\n",
                                  ZQ_GraphicsServer_kind_word(type));
            else
                zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot print unknown object.\n");
            return false;
    }
    if (*widget == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot print %s object.\n",
                          ZQ_GraphicsServer_kind_word(type));
        return false;
    }
    return true;
}

// The screen image of the widget, scaled into the printable area from its
// top left with the aspect ratio kept.
int print_image(QPrinter *printer, QWidget *widget)
{
    QImage image(widget->width(), widget->height(), QImage::Format_RGB32);
    widget->render(&image, QPoint(0, 0), QRegion(widget->rect()), RENDER_FLAGS);

    if (!printer_ready(printer)) return -1;
    QPainter painter;
    if (!painter.begin(printer)) {
        queue_printer_failure(printer);
        return -1;
    }
    // The screen image as it is: Qt would otherwise store it in the PDF
    // file as JPEG, blurring colour edges, lines and text.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    QRect rect = painter.viewport();
    QSize size = image.size();
    size.scale(rect.size(), Qt::KeepAspectRatio);
    painter.setViewport(rect.x(), rect.y(), size.width(), size.height());
    painter.setWindow(image.rect());
    painter.drawImage(0, 0, image);
    if (!painter.end()) {
        queue_printer_failure(printer);
        return -1;
    }
    return 0;
}

// The widget recorded as vector drawing, with the given viewports drawing
// their layered items straight onto the recording.
void record_picture(QPicture *picture, QWidget *widget, const QList<QPointer<ZQViewport>> &viewports)
{
    // Each viewport gets back the mode it had, also when one print runs
    // inside another (a paint callback that prints).
    QList<int> modes;
    for (const QPointer<ZQViewport> &viewport : viewports) {
        modes.append(viewport->par.print_mode);
        viewport->par.print_mode = 1;
        viewport->setStale();
    }
    QPainter painter(picture);
    widget->render(&painter, QPoint(0, 0), QRegion(), RENDER_FLAGS);
    painter.end();
    // A viewport destroyed meanwhile (by a callback of the paint pass) is
    // left alone.
    for (int i = 0; i < viewports.size(); i++)
        if (!viewports[i].isNull()) viewports[i]->par.print_mode = modes[i];
}

// The recorded picture, centred on the page and as large as fits.
int print_picture(QPrinter *printer, const QPicture &picture, int w, int h)
{
    QPainter painter;
    if (!painter.begin(printer)) {
        queue_printer_failure(printer);
        return -1;
    }
    // Pixmaps in the drawing (layers printed from their pixmaps, the logo)
    // are kept as they are too.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    int resolution = printer->resolution();
    QRect page = printer->pageLayout().paintRectPixels(resolution);
    QRect paper = printer->pageLayout().fullRectPixels(resolution);
    double scale = std::min((double)page.width() / w, (double)page.height() / h);
    painter.translate(paper.x() + page.width() / 2, paper.y() + page.height() / 2);
    painter.scale(scale, scale);
    painter.translate((-w) / 2, (-h) / 2);
    painter.drawPicture(0, 0, picture);
    if (!painter.end()) {
        queue_printer_failure(printer);
        return -1;
    }
    return 0;
}

// The render_to_image flag: a decimal integer.
bool image_flag(const QString &text, int *flag)
{
    bool ok = false;
    *flag = text.toInt(&ok, 10);
    return ok;
}

}  // namespace

int ZQ_GraphicsServer_render_print(ZQ_GraphicsServer *server, int type, void *item, int render_as_image,
                                   const QString *fname)
{
    QWidget *widget = nullptr;
    QList<QPointer<ZQViewport>> viewports;
    if (!printable(server, type, item, &widget, &viewports)) return -1;
    // Nothing to scale to a page (and no image to make) without an area.
    if (widget->width() <= 0 || widget->height() <= 0) {
        zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot print %s object of size %dx%d.\n",
                          ZQ_GraphicsServer_kind_word(type), widget->width(), widget->height());
        return -1;
    }
    QPrinter *printer = server->printer;

    // A file name given with the command is honoured by both kinds of
    // print: a raster print sent silently to wherever the printer pointed
    // would lose the file the script asked for. The name stays with the
    // printer, also when it cannot be written.
    if (fname != nullptr) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(*fname);
    }
    if (render_as_image != 0) return print_image(printer, widget);
    if (!printer_ready(printer)) return -1;
    int w = widget->width();
    int h = widget->height();
    QPicture picture;
    record_picture(&picture, widget, viewports);
    return print_picture(printer, picture, w, h);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_print)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_print: ZQ_GraphicsServer_get_item(%s) error.\n",
                          local(command->handle).constData());
        return fail(server, reply);
    }
    if (command->args.isEmpty()) {
        zu_register_error(0, "ZQ_GraphicsServer_print: print needs 1 or 2 arguments.\n");
        return fail(server, reply);
    }
    int render_as_image = 0;
    if (!image_flag(command->args[0], &render_as_image)) {
        zu_register_error(0, "ZQ_GraphicsServer_print: render_to_image conversion error '%s'.\n",
                          local(command->args[0]).constData());
        return fail(server, reply);
    }
    // Only exactly two arguments name a file.
    QString fname = command->args.size() == 2 ? command->args[1] : QString();
    ZQ_GraphicsServer_trace("ZQ_GraphicsServer_print(%s, %d)", local(command->handle).constData(), render_as_image);
    if (ZQ_GraphicsServer_render_print(server, type, item, render_as_image,
                                       command->args.size() == 2 ? &fname : nullptr) < 0) {
        zu_register_error(0, "ZQ_GraphicsServer_print: ZQ_GraphicsServer_render_print() error.\n");
        return fail(server, reply);
    }
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_printdialog)
{
    int type = -1;
    void *parent_item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (parent_item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_printdialog: ZQ_GraphicsServer_get_item(%s) error.\n",
                          local(command->handle).constData());
        return fail(server, reply);
    }
    QWidget *parent = nullptr;
    if (type == ZQ_GS_FRAME || type == ZQ_GS_MAINWINDOW)
        parent = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, parent_item));
    if (parent == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_printdialog: must be frame or mainwindow item parent.\n");
        return fail(server, reply);
    }
    if (command->args.size() != 2) {
        zu_register_error(0, "ZQ_GraphicsServer_printdialog: printdialog needs 2 arguments.\n");
        return fail(server, reply);
    }
    int render_as_image = 0;
    if (!image_flag(command->args[0], &render_as_image)) {
        zu_register_error(0, "ZQ_GraphicsServer_printdialog: render_to_image conversion error '%s'.\n",
                          local(command->args[0]).constData());
        return fail(server, reply);
    }
    const QString target = command->args[1];
    if (ZQ_GraphicsServer_get_item(server, target, nullptr, 0) == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_printdialog: ZQ_GraphicsServer_get_item(%s) error.\n",
                          local(target).constData());
        return fail(server, reply);
    }

    // On the heap and guarded: the dialog runs Qt's events, and a callback
    // meanwhile may close the window that is its parent, which takes the
    // dialog with it.
    QPointer<QPrintDialog> dialog = new QPrintDialog(server->printer, parent);
    int result = QDialog::Rejected;
    ZQ_GraphicsServer_run_modal(server, [&]() { result = dialog->exec(); });
    delete dialog.data();
    if (result == QDialog::Accepted) {
        // The item may have gone while the dialog was open: it is looked up
        // again rather than used from before.
        type = -1;
        void *item = ZQ_GraphicsServer_get_item(server, target, &type, 0);
        if (item == nullptr) {
            zu_register_error(0, "ZQ_GraphicsServer_printdialog: ZQ_GraphicsServer_get_item(%s) error.\n",
                              local(target).constData());
            return fail(server, reply);
        }
        if (ZQ_GraphicsServer_render_print(server, type, item, render_as_image, nullptr) < 0) {
            zu_register_error(0, "ZQ_GraphicsServer_printdialog: ZQ_GraphicsServer_render_print() error.\n");
            return fail(server, reply);
        }
    }
    return succeed(reply, command->name);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_pagedialog)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_pagedialog: ZQ_GraphicsServer_get_item(%s) error.\n",
                          local(command->handle).constData());
        return fail(server, reply);
    }
    QWidget *frame =
        type == ZQ_GS_FRAME ? qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item)) : nullptr;
    if (frame == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_pagedialog: must be frame item parent.\n");
        return fail(server, reply);
    }
    // Whatever the user chose, the printer holds the settings now.
    QPointer<QPageSetupDialog> dialog = new QPageSetupDialog(server->printer, frame);
    ZQ_GraphicsServer_run_modal(server, [&]() { dialog->exec(); });
    delete dialog.data();
    return succeed(reply, command->name);
}

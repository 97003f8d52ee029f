// "print", "printdialog" and "pagedialog": a main window, a frame, a
// viewport or a spreadsheet printed on the server's one printer, whose
// settings (printer, page layout, output file) carry over from one command
// to the next, so that a choice made in a dialog holds for later prints.

#include "ZQGraphicsServerPrint.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPicture>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMainWindow.h"
#include "ZQViewport.h"
#include "ZQ_PaintGuard.h"
#include "ZQ_PainterSetup.h"
#include "basekit.h"
#include "zuerror.h"

namespace {

using zq_handler::local;
using zq_handler::fail;
using zq_handler::succeed;

const QWidget::RenderFlags RENDER_FLAGS = QWidget::DrawWindowBackground | QWidget::DrawChildren;

// Whether memory cut short what was drawn or written since the watch began:
// a drawing of ours noted short (ZQ_note_drawing_short), or an allocation
// seen to fail meanwhile (ZQ_memory_shortages: an operator new that found
// no memory, a shortage Qt swallowed with a warning). Qt's image and PDF
// writers leave out an image or a font they could not compress and go on,
// so a page made while one failed is refused rather than handed back with
// parts missing. (errno says nothing here: any call may leave ENOMEM in it
// without anything cut short, and a later call may overwrite it.)
class ShortageWatch {
  public:
    ShortageWatch() : count(ZQ_memory_shortages()) {}
    bool cutShort() const { return ZQ_memory_shortages() != count; }

  private:
    unsigned long count;
};

// Why the painter could not be opened on the printer (or finished on it);
// reason may be empty.
void queue_printer_failure(QPrinter *printer, const QString &name, const QString &reason = QString())
{
    if (printer->outputFormat() == QPrinter::PdfFormat) {
        if (name.isEmpty())
            zu_register_error(0, "ZQ_GraphicsServer_render_print: the printer has no output file.\n");
        else if (reason.isEmpty())
            zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s'.\n",
                              local(name).constData());
        else
            zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s' (%s).\n",
                              local(name).constData(), local(reason).constData());
    } else {
        zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot print on printer '%s'.\n",
                          local(printer->printerName()).constData());
    }
}

// Whether a painter can be opened on the printer, checked beforehand: Qt
// leaves a printer on which a painter failed to open refusing every later
// change (another file name, the choices of the dialogs), so the usual
// causes, a file that cannot be written and no printer at all, are caught
// without trying. name: the output file of this print.
bool printer_ready(QPrinter *printer, const QString &name)
{
    if (printer->outputFormat() != QPrinter::PdfFormat) {
        if (printer->isValid()) return true;
        queue_printer_failure(printer, name);
        return false;
    }
    if (name.isEmpty()) {
        queue_printer_failure(printer, name);
        return false;
    }
    if (QFileInfo(name).isDir()) {
        queue_printer_failure(printer, name, "a directory");
        return false;
    }
    // Checked the way the page will be written later (through links, a
    // pipe not opened), changing nothing and leaving nothing behind.
    char reason[256];
    if (file_write_check(QFile::encodeName(name).constData(), reason, sizeof reason) != 0) {
        queue_printer_failure(printer, name, QString::fromLocal8Bit(reason));
        return false;
    }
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

// Paints one page on the printer. A PDF file is written through a PDF
// writer of its own, made for this page from the printer's settings: Qt's
// printer keeps one PDF engine for its life, and once a write of that
// engine has failed (a full disk, /dev/full) it writes nothing ever again,
// so that every later print would come out as an empty file reported as a
// success. The page is made in memory and then written as the file's whole
// content (see file_write_whole: through links, keeping what the file is,
// a refused write leaving the old file as it was, a pipe never waited on
// for ever). Other printers get the page from the printer itself.
// name: the output file this print was asked for, taken when it began (a
// print started from inside this one's paint pass may have given the
// printer another).
// Opens a painter on device and runs paint on it, ending it inside the
// guard: a failed allocation while painting or ending (Qt's PDF engine
// allocates as it writes the tail) refuses the page rather than reaching
// the painter's destructor, where it would end the process. 0 painted and
// ended, -1 not opened, -2 out of memory, -3 ended with its device
// reporting a failure.
int paint_on(QPaintDevice *device, const std::function<void(QPainter &)> &paint) noexcept
{
    QPainter *painter = nullptr;
    try {
        painter = new QPainter;
        if (!painter->begin(device) || !painter->isActive()) {
            ZQ_dispose_painter(painter);
            return -1;
        }
        paint(*painter);
    } catch (const std::bad_alloc &) {
        ZQ_dispose_painter(painter);
        return -2;
    }
    int ended = ZQ_end_painter(painter);
    if (ended < 0) return -2;
    delete painter;
    return ended == 1 ? 0 : -3;
}

void queue_out_of_memory(const QString &name)
{
    zu_register_error(1, "ZQ_GraphicsServer_render_print: out of memory; '%s' was not printed.\n",
                      name.isEmpty() ? "the page" : local(name).constData());
}

int print_page(QPrinter *printer, const QString &name, const std::function<void(QPainter &)> &paint)
{
    if (!printer_ready(printer, name)) return -1;
    const ShortageWatch watch;
    if (printer->outputFormat() != QPrinter::PdfFormat) {
        int rc = paint_on(printer, paint);
        if (rc == 0 && watch.cutShort()) rc = -2;
        if (rc == -2) {
            queue_out_of_memory(name);
            return -1;
        }
        if (rc != 0) {
            queue_printer_failure(printer, name);
            return -1;
        }
        return 0;
    }

    QByteArray bytes;
    int rc = -1;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(printer->resolution());
        writer.setPageLayout(printer->pageLayout());
        writer.setPdfVersion(printer->pdfVersion());
        writer.setCreator(printer->creator());
        writer.setTitle(printer->docName());
        rc = paint_on(&writer, paint);
    }
    if (rc == 0 && watch.cutShort()) rc = -2;
    if (rc == -2) {
        queue_out_of_memory(name);
        return -1;
    }
    if (rc != 0) {
        zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s' (the page could not be made).\n",
                          local(name).constData());
        return -1;
    }
    char reason[256];
    if (file_write_whole(QFile::encodeName(name).constData(), bytes.constData(), (size_t)bytes.size(), reason,
                         sizeof reason) != 0) {
        zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s' (%s).\n", local(name).constData(),
                          reason);
        return -1;
    }
    return 0;
}

// The screen image of the widget, scaled into the printable area from its
// top left with the aspect ratio kept.
int print_image(QPrinter *printer, const QString &name, QWidget *widget)
{
    QImage image(widget->width(), widget->height(), QImage::Format_RGB32);
    // An image that could not be had (no memory) has no pixels to paint on.
    if (image.isNull()) {
        queue_out_of_memory(name);
        return -1;
    }
    // An item the render had no memory for would be missing from the page.
    const ShortageWatch watch;
    ZQ_through_qt("ZQ_GraphicsServer_render_print", [&] {
        widget->render(&image, QPoint(0, 0), QRegion(widget->rect()), RENDER_FLAGS);
    });
    if (watch.cutShort()) {
        queue_out_of_memory(name);
        return -1;
    }

    return print_page(printer, name, [&](QPainter &painter) {
        // The screen image as it is: Qt would otherwise store it in the
        // PDF file as JPEG, blurring colour edges, lines and text.
        painter.setRenderHint(QPainter::LosslessImageRendering);
        QRect rect = painter.viewport();
        QSize size = image.size();
        size.scale(rect.size(), Qt::KeepAspectRatio);
        painter.setViewport(rect.x(), rect.y(), size.width(), size.height());
        painter.setWindow(image.rect());
        painter.drawImage(0, 0, image);
    });
}

// The picture is played back onto the page by Qt, which reads each item
// into a block of its own and draws it with blocks of its own again: a
// polygon's points and the path the page's engine makes of them, a path's
// elements, an image's or a pixmap's pixels, a text's glyphs. Qt takes
// those blocks unchecked: a polygon without its block ends the process,
// and an image it could not read back leaves the rest of the picture read
// from the wrong place. The largest of the blocks is sized while
// recording and tried before the playback (room_for). A block that grows
// as it is read may take twice what it holds.
size_t grown(size_t count, size_t each)
{
    return 2 * (count * each + 64);
}

size_t as_path(int elements)
{
    return elements > 0 ? grown((size_t)elements + 2, sizeof(QPainterPath::Element)) : 0;
}

size_t as_rects(int rects)
{
    return rects > 0 ? grown((size_t)rects, sizeof(QRect)) : 0;
}

// Pixels are read and converted into blocks of their final size.
size_t as_pixels(int w, int h)
{
    return w > 0 && h > 0 ? (size_t)w * (size_t)h * 4 + 64 : 0;
}

// A text's layout keeps a few glyph arrays of the text's length.
size_t as_text(int chars)
{
    return chars > 0 ? (size_t)chars * 64 + 64 : 0;
}

// The widget recorded as vector drawing, with the given viewports drawing
// their layered items straight onto the recording.
// Records painting into a picture, each widget's painting kept inside the
// widget. On the screen Qt cuts every widget's painting to the part of the
// widget that shows (its system clip); a picture keeps no such cut, and a
// clip that a widget sets for itself replaces any clip around it (a table
// sets one for each cell, so that the row cut at the bottom of its frame
// would be drawn whole, past the frame). This engine passes the painting on
// to a painter on the picture, with every clip the widget sets narrowed to
// what the widget shows.
class ClippedEngine final : public QPaintEngine {
  public:
    explicit ClippedEngine(QPainter *out) : QPaintEngine(QPaintEngine::AllFeatures), out(out) {}

    // Every entry from Qt returns, also when memory runs out: a throw would
    // unwind through the frames of the widget's paint (a table's, a text
    // layout's), which run no cleanup and leave the painting state of the
    // render behind, so that every later print and paint fails. A shortage
    // is counted instead, and the recording that missed it is refused.
    bool begin(QPaintDevice *) override
    {
        if (!out->isActive()) return false;
        clip_on = false;
        clip_enabled = true;
        applied = false;
        saved = false;
        try {
            clip = QPainterPath();
            out->save();
            saved = true;
        } catch (const std::bad_alloc &) {
            ZQ_note_drawing_short();
        }
        return true;
    }
    bool end() override
    {
        try {
            if (saved) out->restore();
        } catch (const std::bad_alloc &) {
            ZQ_note_drawing_short();
        }
        saved = false;
        return true;
    }
    Type type() const override { return QPaintEngine::User; }

    // The largest block the playback of the recording will take.
    size_t replayNeed() const { return largest; }

    void updateState(const QPaintEngineState &state) override
    {
        guarded([&] { update(state); });
    }

    void drawPath(const QPainterPath &path) override
    {
        needs(as_path(path.elementCount()));
        draw([&] { out->drawPath(path); });
    }
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override
    {
        needs(as_path(count));
        draw([&] {
            switch (mode) {
                case OddEvenMode:
                    out->drawPolygon(points, count, Qt::OddEvenFill);
                    break;
                case WindingMode:
                    out->drawPolygon(points, count, Qt::WindingFill);
                    break;
                case ConvexMode:
                    out->drawConvexPolygon(points, count);
                    break;
                case PolylineMode:
                    out->drawPolyline(points, count);
                    break;
            }
        });
    }
    void drawRects(const QRectF *rects, int count) override
    {
        needs(as_path(count * 5));
        draw([&] { out->drawRects(rects, count); });
    }
    void drawLines(const QLineF *lines, int count) override
    {
        needs(as_path(count * 2));
        draw([&] { out->drawLines(lines, count); });
    }
    void drawEllipse(const QRectF &rect) override
    {
        draw([&] { out->drawEllipse(rect); });
    }
    void drawPoints(const QPointF *points, int count) override
    {
        needs(as_path(count));
        draw([&] { out->drawPoints(points, count); });
    }
    void drawPixmap(const QRectF &rect, const QPixmap &pixmap, const QRectF &source) override
    {
        needs(as_pixels(pixmap.width(), pixmap.height()));
        draw([&] { out->drawPixmap(rect, pixmap, source); });
    }
    void drawTiledPixmap(const QRectF &rect, const QPixmap &pixmap, const QPointF &offset) override
    {
        needs(as_pixels(pixmap.width(), pixmap.height()));
        draw([&] { out->drawTiledPixmap(rect, pixmap, offset); });
    }
    void drawImage(const QRectF &rect, const QImage &image, const QRectF &source,
                   Qt::ImageConversionFlags conversion) override
    {
        needs(as_pixels(image.width(), image.height()));
        draw([&] { out->drawImage(rect, image, source, conversion); });
    }
    void drawTextItem(const QPointF &at, const QTextItem &text) override
    {
        draw([&] {
            needs(as_text(text.text().size()));
            out->drawTextItem(at, text);
        });
    }

  private:
    // Runs one entry's work (a drawing after prepare()); a failed
    // allocation is counted and the entry returns. A state change cut short
    // leaves the painter on the picture unlike the widget's: the next
    // drawing sets the clip again, and the count refuses the recording.
    template <class Work> void guarded(Work &&work) noexcept
    {
        try {
            work();
        } catch (const std::bad_alloc &) {
            applied = false;
            ZQ_note_drawing_short();
        }
    }
    template <class Work> void draw(Work &&work) noexcept
    {
        guarded([&] {
            if (prepare()) work();
        });
    }

    void update(const QPaintEngineState &state)
    {
        const DirtyFlags flags = state.state();
        if (flags & DirtyTransform) out->setTransform(state.transform());
        if (flags & DirtyPen) out->setPen(state.pen());
        if (flags & DirtyBrush) {
            const QBrush &brush = state.brush();
            if (brush.style() == Qt::TexturePattern) {
                const QImage texture = brush.textureImage();
                needs(as_pixels(texture.width(), texture.height()));
            }
            out->setBrush(brush);
        }
        if (flags & DirtyBrushOrigin) out->setBrushOrigin(state.brushOrigin());
        if (flags & DirtyFont) out->setFont(state.font());
        if (flags & DirtyBackground) out->setBackground(state.backgroundBrush());
        if (flags & DirtyBackgroundMode) out->setBackgroundMode(state.backgroundMode());
        if (flags & DirtyHints) {
            out->setRenderHints(~QPainter::RenderHints(), false);
            out->setRenderHints(state.renderHints(), true);
        }
        if (flags & DirtyCompositionMode) out->setCompositionMode(state.compositionMode());
        if (flags & DirtyOpacity) out->setOpacity(state.opacity());
        // Clips are kept in device coordinates, as set (with the transform
        // of the moment).
        if (flags & (DirtyClipPath | DirtyClipRegion)) {
            QPainterPath path;
            if (flags & DirtyClipPath) {
                path = state.transform().map(state.clipPath());
            } else {
                path.addRegion(state.transform().map(state.clipRegion()));
            }
            switch (state.clipOperation()) {
                case Qt::NoClip:
                    clip_on = false;
                    clip = QPainterPath();
                    break;
                case Qt::ReplaceClip:
                    clip_on = true;
                    clip_enabled = true;
                    clip = path;
                    break;
                case Qt::IntersectClip:
                    clip = clip_on ? clip.intersected(path) : path;
                    clip_on = true;
                    clip_enabled = true;
                    break;
            }
            applied = false;
        }
        if (flags & DirtyClipEnabled) {
            clip_enabled = state.isClipEnabled();
            applied = false;
        }
    }

    // Sets the clip of the painter on the picture to the widget's own clip
    // within the part of the widget that shows (Qt sets it, as the system
    // clip, before each widget paints); false when nothing would show.
    bool prepare()
    {
        const QRegion shown = systemClip();
        if (applied && shown == applied_shown) return true;
        const QTransform transform = out->transform();
        out->resetTransform();
        // The widget's transform goes back also when the clip runs out of
        // memory: the next drawing would take the reset one for its own.
        try {
            needs(as_rects(shown.rectCount()));
            if (clip_on && clip_enabled) {
                needs(as_path(clip.elementCount()));
                out->setClipPath(clip, Qt::ReplaceClip);
                if (!shown.isEmpty()) out->setClipRegion(shown, Qt::IntersectClip);
            } else if (!shown.isEmpty()) {
                out->setClipRegion(shown, Qt::ReplaceClip);
            } else {
                out->setClipping(false);
            }
        } catch (const std::bad_alloc &) {
            out->setTransform(transform);
            throw;
        }
        out->setTransform(transform);
        applied = true;
        applied_shown = shown;
        return true;
    }

    void needs(size_t bytes) noexcept { largest = std::max(largest, bytes); }

    QPainter *out;
    size_t largest = 0;
    bool saved = false;         // out's state saved at begin()
    bool clip_on = false;       // a clip was set
    bool clip_enabled = true;   // and is in force
    QPainterPath clip;  // device coordinates
    bool applied = false;
    QRegion applied_shown;
};

// The device that the widgets paint on while they are recorded: as the
// picture to the widgets (size, resolution), its painting passed through
// a ClippedEngine.
class ClippedRecorder final : public QPaintDevice {
  public:
    ClippedRecorder(QPicture *picture, QPainter *out, QSize size) : picture(picture), engine(out), size(size) {}
    QPaintEngine *paintEngine() const override { return const_cast<ClippedEngine *>(&engine); }
    size_t replayNeed() const { return engine.replayNeed(); }

  protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
            case PdmWidth:
                return size.width();
            case PdmHeight:
                return size.height();
            case PdmWidthMM:
                return picture->logicalDpiX() > 0 ? size.width() * 254 / (10 * picture->logicalDpiX()) : 0;
            case PdmHeightMM:
                return picture->logicalDpiY() > 0 ? size.height() * 254 / (10 * picture->logicalDpiY()) : 0;
            case PdmNumColors:
                return picture->colorCount();
            case PdmDepth:
                return picture->depth();
            case PdmDpiX:
                return picture->logicalDpiX();
            case PdmDpiY:
                return picture->logicalDpiY();
            case PdmPhysicalDpiX:
                return picture->physicalDpiX();
            case PdmPhysicalDpiY:
                return picture->physicalDpiY();
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return (int)QPaintDevice::devicePixelRatioFScale();
        }
        return 0;
    }

  private:
    QPicture *picture;
    ClippedEngine engine;
    QSize size;
};

// scale: page pixels a widget pixel will cover, for what is drawn as
// images onto the page. *replay_need: the largest block the picture's
// playback will take.
bool record_picture(QPicture *picture, QWidget *widget, const QList<QPointer<ZQViewport>> &viewports,
                    double scale, size_t *replay_need)
{
    *replay_need = 0;
    // Each viewport gets back the mode it had, also when one print runs
    // inside another (a paint callback that prints), and also when the
    // recording runs out of memory.
    QList<int> modes;
    struct Restore {
        const QList<QPointer<ZQViewport>> &viewports;
        QList<int> &modes;
        bool paper = false;
        ~Restore()
        {
            if (paper) ZQ_paper_end();
            // A viewport destroyed meanwhile (by a callback of the paint
            // pass) is left alone.
            for (int i = 0; i < modes.size() && i < viewports.size(); i++)
                if (!viewports[i].isNull()) viewports[i]->par.print_mode = modes[i];
        }
    } restore{viewports, modes};
    modes.reserve(viewports.size());
    for (const QPointer<ZQViewport> &viewport : viewports) {
        modes.append(viewport->par.print_mode);
        viewport->par.print_mode = 1;
        viewport->setStale();
    }
    ZQ_paper_begin(scale);
    restore.paper = true;
    // Each painter is ended inside the guard, the inner one first; a
    // painter that never became active (no memory for its engine) is not
    // painted with.
    const ShortageWatch whole;
    int rc = paint_on(picture, [&](QPainter &out) {
        ClippedRecorder recorder(picture, &out, widget->size());
        // An item the render had no memory for would be missing from the
        // page: the recording is refused as a whole.
        const ShortageWatch watch;
        int inner = paint_on(&recorder, [&](QPainter &painter) {
            ZQ_through_qt("ZQ_GraphicsServer_render_print",
                          [&] { widget->render(&painter, QPoint(0, 0), QRegion(), RENDER_FLAGS); });
            if (watch.cutShort()) throw std::bad_alloc();
        });
        *replay_need = recorder.replayNeed();
        if (inner == -2) throw std::bad_alloc();
        if (inner != 0) throw std::bad_alloc();
    });
    // The picture's own end writes too.
    return rc == 0 && !whole.cutShort();
}

// Images drawn for the page are made as fine as a page looked at closely
// (about 300 dots an inch), within reason.
double image_scale(QPrinter *printer, int w, int h)
{
    int resolution = printer->resolution();
    QRect page = printer->pageLayout().paintRectPixels(resolution);
    double scale = std::min((double)page.width() / w, (double)page.height() / h);
    if (resolution > 0) scale *= 300.0 / resolution;
    return std::max(1.0, std::min(scale, 8.0));
}

// Whether a block of the given size can be had now, tried and given back
// (through a volatile pointer, so that the compiler keeps the call).
bool room_for(size_t bytes) noexcept
{
    if (bytes == 0) return true;
    void *volatile block = malloc(bytes);
    if (block == nullptr) return false;
    free(block);
    return true;
}

// The recorded picture, centred on the page and as large as fits.
// replay_need: the largest block its playback takes (record_picture). The
// playback cannot be cut short safely once begun, so a print for whose
// largest block there is no memory is refused before it.
int print_picture(QPrinter *printer, const QString &name, const QPicture &picture, int w, int h,
                  size_t replay_need)
{
    if (!room_for(replay_need)) {
        queue_out_of_memory(name);
        return -1;
    }
    return print_page(printer, name, [&](QPainter &painter) {
        // Pixmaps in the drawing (layers printed from their pixmaps, the
        // logo) are kept as they are too.
        painter.setRenderHint(QPainter::LosslessImageRendering);
        int resolution = printer->resolution();
        QRect page = printer->pageLayout().paintRectPixels(resolution);
        QRect paper = printer->pageLayout().fullRectPixels(resolution);
        double scale = std::min((double)page.width() / w, (double)page.height() / h);
        painter.translate(paper.x() + page.width() / 2, paper.y() + page.height() / 2);
        painter.scale(scale, scale);
        painter.translate((-w) / 2, (-h) / 2);
        painter.drawPicture(0, 0, picture);
    });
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
    // A print started from inside this one (a callback of the paint pass
    // that prints) gives its name to the printer for its own print only:
    // this print still writes the file it was asked for, and the printer is
    // left as this print left it.
    static int under_way = 0;  // prints on this (the Qt) thread
    const bool inner = under_way > 0;
    const QPrinter::OutputFormat old_format = printer->outputFormat();
    const QString old_name = printer->outputFileName();
    const QString old_printer = printer->printerName();
    if (fname != nullptr) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(*fname);
    }
    const QString name = printer->outputFileName();
    under_way++;
    int rc = -1;
    // Memory running out anywhere in the print refuses it here, with the
    // printer and the viewports as they were, and the session goes on.
    try {
        if (render_as_image != 0) {
            rc = print_image(printer, name, widget);
        } else if (!printer_ready(printer, name)) {
            rc = -1;
        } else {
            int w = widget->width();
            int h = widget->height();
            QPicture picture;
            size_t replay_need = 0;
            if (!record_picture(&picture, widget, viewports, image_scale(printer, w, h), &replay_need)) {
                queue_out_of_memory(name);
                rc = -1;
            } else {
                rc = print_picture(printer, name, picture, w, h, replay_need);
            }
        }
    } catch (const std::bad_alloc &) {
        queue_out_of_memory(name);
        rc = -1;
    }
    under_way--;
    if (inner && fname != nullptr) {
        printer->setOutputFormat(old_format);
        if (old_format == QPrinter::PdfFormat) printer->setOutputFileName(old_name);
        else printer->setPrinterName(old_printer);
    }
    return rc;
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
    int rc = succeed(reply, command->name);
    // A file is always a PDF file: one named as another kind ("out.png")
    // is written all the same, and the reply says so for the caller to
    // pass on.
    const QString suffix = command->args.size() == 2 ? QFileInfo(fname).suffix() : QString();
    if (!suffix.isEmpty() && suffix.compare("pdf", Qt::CaseInsensitive) != 0)
        reply->list << QString("ZQ_GraphicsServer_print: '%1' was written as a PDF file: a print into a file is "
                               "always a PDF, whatever the file's name.")
                           .arg(fname);
    return rc;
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

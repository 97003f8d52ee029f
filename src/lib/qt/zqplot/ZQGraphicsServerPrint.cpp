// "print", "printdialog" and "pagedialog": a main window, a frame, a
// viewport or a spreadsheet printed on the server's one printer, whose
// settings (printer, page layout, output file) carry over from one command
// to the next, so that a choice made in a dialog holds for later prints.

#include "ZQGraphicsServerPrint.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QBrush>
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
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQMainWindow.h"
#include "ZQViewport.h"
#include "ZQ_ImageRows.h"
#include "ZQ_PageBytes.h"
#include "ZQ_PaintGuard.h"
#include "ZQ_PainterSetup.h"
#include "basekit.h"
#include "zuerror.h"
#include "ZUConfigure.h"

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
// parts missing. (ENOMEM left in errno on this thread counts too, taken at
// each look: Qt's text layout drops a line it had no memory for and says
// nothing else.)
class ShortageWatch {
  public:
    ShortageWatch() : count(ZQ_memory_shortages()) {}
    bool cutShort() const { return ZQ_memory_shortages() != count; }

  private:
    unsigned long count;
};

// A printer's device that did not begin or end the page.
void queue_device_failure(const QString &printer_name)
{
    zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot print on printer '%s'.\n",
                      ZU_ShownValue(local(printer_name).constData()).c_str());
}

// Why the painter could not be opened on the printer (or finished on it);
// reason may be empty.
void queue_printer_failure(QPrinter *printer, const QString &name, const QString &reason = QString())
{
    if (printer->outputFormat() == QPrinter::PdfFormat) {
        if (name.isEmpty())
            zu_register_error(0, "ZQ_GraphicsServer_render_print: the printer has no output file.\n");
        else if (reason.isEmpty())
            zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s'.\n",
                              ZU_ShownValue(local(name).constData()).c_str());
        else
            zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s' (%s).\n",
                              ZU_ShownValue(local(name).constData()).c_str(), ZU_ShownValue(local(reason).constData()).c_str());
    } else {
        queue_device_failure(printer->printerName());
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
// A shortage our own code found and checked (a block tried before calling
// into Qt, a drawing of ours noted short, a page Qt handed back cut short):
// thrown to refuse the print, never out of Qt's frames.
struct RefusedShort {
};

// Opens a painter on device and runs paint on it. A shortage of our own
// (RefusedShort) refuses the page, and so does one thrown out of a
// picture's end (below). A failed allocation thrown out of Qt's other
// frames (its painter's begin or end, a playback, an image read or
// written for a picture) is not caught as a refusal: those frames run no
// cleanup, and one of them may hold a lock of Qt's (its plugin loader's,
// taken as an image is read or written) that every later print would wait
// on for ever; the process ends at once, saying why. 0 painted and ended,
// -1 not opened, -2 out of memory, -3 ended with its device reporting a
// failure.
int paint_on(QPaintDevice *device, const std::function<void(QPainter &)> &paint) noexcept
{
    QPainter *painter = nullptr;
    try {
        painter = new QPainter;
    } catch (const std::bad_alloc &) {
        return -2;
    }
    try {
        if (!painter->begin(device) || !painter->isActive()) {
            ZQ_dispose_painter(painter);
            return -1;
        }
        paint(*painter);
    } catch (const RefusedShort &) {
        ZQ_dispose_painter(painter);
        return -2;
    } catch (const std::bad_alloc &) {
        ZQ_short_inside_qt("ZQ_GraphicsServer_render_print");
    }
    bool ended = false;
    try {
        ended = painter->end();
    } catch (const RefusedShort &) {
        // Cut short inside the writer's end, which is not run again over
        // what it left half done (its fonts): the painter is let go as it
        // is, never used again.
        return -2;
    } catch (const std::bad_alloc &) {
        // A picture's end only writes the recording's last bytes into the
        // picture's own buffer, which holds no lock of Qt's and nothing
        // another painter uses: the recording is refused (never played)
        // and its painter let go as it is, never used again.
        if (device->devType() == QInternal::Picture) return -2;
        ZQ_short_inside_qt("ZQ_GraphicsServer_render_print");
    }
    delete painter;
    return ended ? 0 : -3;
}

// Said without errno: the shortage may have been another thread's, and
// errno here holds whatever the last call of this thread left in it.
void queue_out_of_memory(const QString &name)
{
    zu_register_error(0, "ZQ_GraphicsServer_render_print: out of memory; '%s' was not printed.\n",
                      ZU_ShownValue(name.isEmpty() ? "the page" : local(name).constData()).c_str());
}

// Whether blocks of the given sizes (at most ROOM_BLOCKS of them) can be
// had now, all at once, tried and given back (through volatile pointers,
// so that the compiler keeps the calls).
const size_t ROOM_BLOCKS = 8;

bool room_for(const size_t *sizes, size_t count) noexcept
{
    void *volatile blocks[ROOM_BLOCKS] = {};
    bool room = true;
    size_t i = 0;
    for (size_t k = 0; k < count && i < ROOM_BLOCKS; k++) {
        if (sizes[k] == 0) continue;
        blocks[i] = malloc(sizes[k]);
        if (blocks[i++] == nullptr) {
            room = false;
            break;
        }
    }
    for (void *block : blocks) free(block);
    return room;
}

bool room_for(std::initializer_list<size_t> sizes) noexcept
{
    return room_for(sizes.begin(), sizes.size());
}

// The page's bytes (ZQ_PageBytes): the first write without room stops the
// page at once, thrown through the writer, which holds no lock of Qt's as
// it writes.
[[noreturn]] void refuse_page() { throw RefusedShort(); }

// Qt's PDF writer (the printer's engine too) compresses the page's stream
// as the page ends through two blocks of this size at once, the chunk it
// reads and the one it writes, which it does not check: a shortage there is
// thrown out of the writer's end, half done, and ends the process (see
// paint_on). They are tried before the page begins, where going without
// them is a plain refusal.
const size_t PAGE_CHUNK = 10000000 + 64;

// As it ends, the writer maps each font it embeds back to its characters
// through a table of 65,536 entries, a block of this size (the entries and
// the array's header) that it does not check: without it the writer goes
// on through a null table and the process ends with a signal. One is tried
// for each font the page draws with (at most FONTS_TRIED), before the page
// begins, where going without them is a plain refusal.
const size_t FONT_MAP = 0x10000 * sizeof(int) + 24;
const size_t FONTS_TRIED = 4;

}  // namespace

int ZQ_GraphicsServer_print_page_on(QPaintDevice *device, const QString &printer_name, const QString &name,
                                    const std::function<void(QPainter &)> &paint)
{
    const ShortageWatch watch;
    int rc = paint_on(device, paint);
    // The printer's engine, too, may leave out what found no memory with
    // no more than a warning: such a page is not said to be printed, even
    // where part of it has gone out.
    if (rc == 0 && watch.cutShort()) rc = -2;
    if (rc == -2) {
        queue_out_of_memory(name);
        return -1;
    }
    if (rc != 0) {
        queue_device_failure(printer_name);
        return -1;
    }
    return 0;
}

namespace {

// fonts: the fonts the page draws its text with (0: no text).
int print_page(QPrinter *printer, const QString &name, size_t fonts, const std::function<void(QPainter &)> &paint)
{
    if (!printer_ready(printer, name)) return -1;
    size_t blocks[2 + FONTS_TRIED] = {PAGE_CHUNK, PAGE_CHUNK};
    const size_t font_blocks = std::min(fonts, FONTS_TRIED);
    for (size_t i = 0; i < font_blocks; i++) blocks[2 + i] = FONT_MAP;
    if (!room_for(blocks, 2 + font_blocks)) {
        queue_out_of_memory(name);
        return -1;
    }
    if (printer->outputFormat() != QPrinter::PdfFormat)
        return ZQ_GraphicsServer_print_page_on(printer, printer->printerName(), name, paint);
    const ShortageWatch watch;

    QByteArray bytes;
    int rc = -1;
    {
        ZQ_PageBytes buffer(&bytes, ZQ_PageBytes::Stop, refuse_page);
        buffer.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        // The writer and its settings are blocks of ours, had before the
        // page begins.
        std::unique_ptr<QPdfWriter> writer;
        try {
            writer.reset(new QPdfWriter(&buffer));
            writer->setResolution(printer->resolution());
            writer->setPageLayout(printer->pageLayout());
            writer->setPdfVersion(printer->pdfVersion());
            writer->setCreator(printer->creator());
            writer->setTitle(printer->docName());
        } catch (const std::bad_alloc &) {
            rc = -2;
        }
        if (writer) rc = paint_on(writer.get(), paint);
        // Whatever the writer says, a page missing bytes it wrote is no page.
        if (rc == 0 && buffer.cutShort()) rc = -2;
        writer.reset();
    }
    if (rc == 0 && (watch.cutShort() || bytes.isEmpty())) rc = -2;
    if (rc == -2) {
        queue_out_of_memory(name);
        return -1;
    }
    if (rc != 0) {
        zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s' (the page could not be made).\n",
                          ZU_ShownValue(local(name).constData()).c_str());
        return -1;
    }
    char reason[256];
    if (file_write_whole(QFile::encodeName(name).constData(), bytes.constData(), (size_t)bytes.size(), reason,
                         sizeof reason) != 0) {
        zu_register_error(0, "ZQ_GraphicsServer_render_print: cannot write '%s' (%s).\n", ZU_ShownValue(local(name).constData()).c_str(),
                          ZU_ShownValue(reason).c_str());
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
    // What the render is given is had before it begins: a shortage there is
    // a refusal, one inside Qt's render is not (ZQ_through_qt).
    QRegion region;
    try {
        region = QRegion(widget->rect());
    } catch (const std::bad_alloc &) {
        queue_out_of_memory(name);
        return -1;
    }
    // An item the render had no memory for would be missing from the page.
    const ShortageWatch watch;
    ZQ_through_qt("ZQ_GraphicsServer_render_print",
                  [&] { widget->render(&image, QPoint(0, 0), region, RENDER_FLAGS); });
    if (watch.cutShort()) {
        queue_out_of_memory(name);
        return -1;
    }

    // The writer copies and compresses the image's pixels.
    const size_t pixels = (size_t)image.width() * (size_t)image.height() * 4 + 64;
    if (!room_for({pixels, pixels})) {
        queue_out_of_memory(name);
        return -1;
    }
    return print_page(printer, name, 0, [&](QPainter &painter) {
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
// elements, a text's glyphs; an image's or a pixmap's pixels (held beside
// the picture, see HeldImage) are copied and compressed by the page's
// engine. Qt takes those blocks unchecked: a polygon without its block
// ends the process. The largest of the blocks is sized while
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
// The images and pixmaps of a recording, kept beside the picture rather
// than in it. Qt writes an image into a picture through its image writer
// and reads it back through its image reader as the page is played: an
// image it cannot read back (its pixels, its decoder finding no memory)
// leaves the rest of the picture read from the wrong place, which draws a
// grey or blank page, or reads a count out of pixels and goes on for ever.
// The picture holds a mark in the image's place (a path no drawing makes),
// and the playback draws the image kept here at the mark, with the state
// the picture set around it.
struct HeldImage {
    enum Kind { Pixmap, Tiled, Image } kind = Image;
    QPixmap pixmap;
    QImage image;
    QRectF rect, source;
    QPointF offset;
    Qt::ImageConversionFlags conversion;
};
using HeldImages = std::vector<HeldImage>;

// The mark of held image number index: three points whose coordinates no
// drawing has (a playback that sees another path draws it), off the page
// but not so far that the picture's bounds could not be had from them.
const double MARK_A = -98765.432109876543, MARK_B = -87654.321098765432, MARK_C = -76543.210987654321;

QPainterPath image_mark(size_t index)
{
    QPainterPath path;
    path.moveTo(MARK_A, (double)index);
    path.lineTo(MARK_B, MARK_C);
    path.lineTo(MARK_C, MARK_B);
    return path;
}

// The index a mark holds, or -1 for any other path.
long mark_index(const QPainterPath &path)
{
    if (path.elementCount() != 3) return -1;
    const QPainterPath::Element a = path.elementAt(0), b = path.elementAt(1), c = path.elementAt(2);
    if (a.x != MARK_A || b.x != MARK_B || b.y != MARK_C || c.x != MARK_C || c.y != MARK_B) return -1;
    if (!(a.y >= 0.0) || a.y > 1.0e9 || a.y != (double)(long)a.y) return -1;
    return (long)a.y;
}

class ClippedEngine final : public QPaintEngine {
  public:
    // held: where a recording keeps its images (the picture holds marks),
    // or, for a playback, the images its marks stand for.
    ClippedEngine(QPainter *out, HeldImages *held, bool playback)
        : QPaintEngine(QPaintEngine::AllFeatures), out(out), held(held), playback(playback)
    {
    }
    // Marks played that stood for no held image, and held images drawn.
    bool playedWhole() const { return !stray_mark && drawn == held->size(); }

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
        // The state put back is written out at once (a texture too, see
        // guarded).
        try {
            if (saved) out->restore();
        } catch (const std::bad_alloc &) {
            if (textured()) ZQ_short_inside_qt("ZQ_GraphicsServer_render_print");
            ZQ_note_drawing_short();
        }
        saved = false;
        return true;
    }
    Type type() const override { return QPaintEngine::User; }

    // The largest block the playback of the recording will take.
    size_t replayNeed() const { return largest; }
    // The fonts (family and style, any size) the recording drew text with.
    size_t fontsDrawn() const { return (size_t)fonts.size(); }

    void updateState(const QPaintEngineState &state) override
    {
        guarded([&] { update(state); });
    }

    void drawPath(const QPainterPath &path) override
    {
        if (playback) {
            const long index = mark_index(path);
            if (index >= 0) {
                drawHeld(index);
                return;
            }
        }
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
        hold([&](HeldImage &one) {
            one.kind = HeldImage::Pixmap;
            one.pixmap = pixmap;
            one.rect = rect;
            one.source = source;
        });
    }
    void drawTiledPixmap(const QRectF &rect, const QPixmap &pixmap, const QPointF &offset) override
    {
        needs(as_pixels(pixmap.width(), pixmap.height()));
        hold([&](HeldImage &one) {
            one.kind = HeldImage::Tiled;
            one.pixmap = pixmap;
            one.rect = rect;
            one.offset = offset;
        });
    }
    void drawImage(const QRectF &rect, const QImage &image, const QRectF &source,
                   Qt::ImageConversionFlags conversion) override
    {
        needs(as_pixels(image.width(), image.height()));
        hold([&](HeldImage &one) {
            one.kind = HeldImage::Image;
            one.image = image;
            one.rect = rect;
            one.source = source;
            one.conversion = conversion;
        });
    }
    // On the page, Qt's engine takes the text's font for embedding, or
    // draws the glyphs of a font it cannot embed as outlines, which its
    // font engine makes holding a lock on the font's face: a shortage
    // thrown out of it ends the process (see paint_on) rather than leaving
    // the lock held for the next print to wait on. The picture only notes
    // the text and its font, and a shortage there refuses the recording.
    void drawTextItem(const QPointF &at, const QTextItem &text) override
    {
        bool ready = false;
        guarded([&] {
            if (!prepare()) return;
            needs(as_text(text.text().size()));
            if (!playback) {
                const QFont font = text.font();
                fonts.insert(font.family() + QLatin1Char('/') + QString::number(font.weight()) +
                             QLatin1Char('/') + QString::number((int)font.style()));
            }
            ready = true;
        });
        if (!ready) return;
        if (playback) {
            onPage([&] { out->drawTextItem(at, text); });
        } else {
            guarded([&] { out->drawTextItem(at, text); });
        }
    }

  private:
    // Runs one entry's work (a drawing after prepare()); a failed
    // allocation is counted and the entry returns (a page refused for its
    // bytes goes on, see drawImageOf). A state change cut short
    // leaves the painter on the picture unlike the widget's: the next
    // drawing sets the clip again, and the count refuses the recording.
    // Qt writes a texture of the painter's brush, pen or background (the
    // picture through its image writer, which holds its plugin loader's
    // lock meanwhile; the page compressing it) at the first drawing after
    // it is set, not as it is set: while one is in force, a shortage ends
    // the process (see paint_on) rather than leaving the lock held for the
    // next print to wait on.
    template <class Work> void guarded(Work &&work)
    {
        try {
            work();
        } catch (const std::bad_alloc &) {
            if (textured()) ZQ_short_inside_qt("ZQ_GraphicsServer_render_print");
            applied = false;
            ZQ_note_drawing_short();
        }
    }
    bool textured() const noexcept
    {
        return out->brush().style() == Qt::TexturePattern || out->pen().brush().style() == Qt::TexturePattern ||
               out->background().style() == Qt::TexturePattern;
    }
    // Runs a call into the painter of the page that may hold a lock of
    // Qt's when memory runs out in it: the shortage ends the process (see
    // paint_on). The page's bytes refused (RefusedShort, from the page's
    // own buffer) go on to paint_on, which refuses the page.
    template <class Call> void onPage(Call &&call)
    {
        try {
            call();
        } catch (const std::bad_alloc &) {
            ZQ_short_inside_qt("ZQ_GraphicsServer_render_print");
        }
    }
    template <class Work> void draw(Work &&work)
    {
        guarded([&] {
            if (prepare()) work();
        });
    }
    // An image or a pixmap recorded: kept (a shared copy, no pixels
    // copied) and marked in the picture. On a playback (an image in the
    // picture itself, which none of ours is) drawn on as it came.
    template <class Fill> void hold(Fill &&fill)
    {
        if (playback) {
            HeldImage one;
            guarded([&] { fill(one); });
            drawImageOf(one);
            return;
        }
        guarded([&] {
            if (!prepare()) return;
            HeldImage one;
            fill(one);
            held->push_back(std::move(one));
            out->drawPath(image_mark(held->size() - 1));
        });
    }

    // A held image drawn at its mark, with the clip of the moment.
    void drawHeld(long index)
    {
        if ((size_t)index >= held->size()) {
            stray_mark = true;
            return;
        }
        drawImageOf((*held)[(size_t)index]);
        drawn++;
    }

    // Qt's engine of the page compresses an image as it is drawn: a
    // shortage thrown out of it ends the process (see paint_on). The page's
    // bytes written meanwhile without room refuse the page (RefusedShort,
    // from the page's own buffer), which goes on to paint_on through here
    // and the playback, as it does through the writer: caught as a
    // shortage of Qt's, or stopped at a frame that throws nothing, it would
    // end the process without a word.
    void drawImageOf(const HeldImage &one)
    {
        bool ready = false;
        guarded([&] { ready = prepare(); });
        if (!ready) return;
        QImage converted;
        QRectF source = one.source;
        switch (pagePixels(one, &converted, &source)) {
            case Pixels::Short:
            case Pixels::None:
                return;
            case Pixels::AsTheyAre:
            case Pixels::Converted:
                break;
        }
        onPage([&] {
            if (!converted.isNull() && one.kind == HeldImage::Tiled) {
                // Tiled as a brush of the converted pixels, which the
                // page's engine takes as they are, from where its own
                // tiling starts them (the offset back from the origin).
                out->save();
                out->setPen(Qt::NoPen);
                out->setBackgroundMode(Qt::TransparentMode);
                out->setBrush(QBrush(converted));
                out->setBrushOrigin(-one.offset);
                out->drawRect(one.rect);
                out->restore();
                return;
            }
            if (!converted.isNull()) {
                out->drawImage(one.rect, converted, source, one.conversion);
                return;
            }
            switch (one.kind) {
                case HeldImage::Pixmap:
                    out->drawPixmap(one.rect, one.pixmap, one.source);
                    break;
                case HeldImage::Tiled:
                    out->drawTiledPixmap(one.rect, one.pixmap, one.offset);
                    break;
                case HeldImage::Image:
                    out->drawImage(one.rect, one.image, one.source, one.conversion);
                    break;
            }
        });
    }

    enum class Pixels {
        AsTheyAre,  // the page's engine takes them
        Converted,  // in *converted, drawn from *source (a tiled pixmap's
                    // whole)
        None,       // the part drawn lies outside the image: nothing shows
        Short,      // memory was short for them: counted, the print refused
    };
    // The pixels of a held image or pixmap converted here where the page's
    // engine would convert them itself, on threads of Qt's pool
    // (ZQ_ImageRows.h). Only the part drawn is converted (the source
    // aligned outward, within the image), *source moved onto it.
    Pixels pagePixels(const HeldImage &one, QImage *converted, QRectF *source)
    {
        try {
            const QImage image = one.kind == HeldImage::Image ? one.image : one.pixmap.toImage();
            if (image.isNull() || ZQ_page_takes_as_is(image)) return Pixels::AsTheyAre;
            const QRect part =
                one.kind == HeldImage::Tiled ? image.rect() : one.source.toAlignedRect() & image.rect();
            if (part.isEmpty()) return Pixels::None;
            *converted = conversionOf(image, part);
            if (!converted->isNull()) {
                source->translate(-part.topLeft());
                return Pixels::Converted;
            }
        } catch (const std::bad_alloc &) {
        }
        ZQ_note_drawing_short();
        return Pixels::Short;
    }

    // The part of image converted, as converted before in this print where
    // it was among the last ones used: the page's engine stores an image
    // once however often it is drawn as the same image, but a new
    // conversion is a new image to it. Null where memory was short.
    QImage conversionOf(const QImage &image, const QRect &part)
    {
        tick++;
        for (Conversion &c : conversions)
            if (!c.pixels.isNull() && c.from == image.cacheKey() && c.part == part) {
                c.used = tick;
                return c.pixels;
            }
        // Room is made first, the least recently used going: a few images
        // within a bound of bytes (one larger is kept alone).
        const qint64 need = (qint64)part.width() * part.height() * (qint64)sizeof(QRgb);
        for (;;) {
            qint64 bytes = 0;
            Conversion *oldest = nullptr, *free_one = nullptr;
            for (Conversion &c : conversions) {
                if (c.pixels.isNull()) {
                    free_one = &c;
                    continue;
                }
                bytes += c.pixels.sizeInBytes();
                if (oldest == nullptr || c.used < oldest->used) oldest = &c;
            }
            if (free_one != nullptr && bytes + need <= CONVERTED_BYTES) break;
            if (oldest == nullptr) break;
            oldest->pixels = QImage();
        }
        Conversion *slot = &conversions[0];
        for (Conversion &c : conversions)
            if (c.pixels.isNull()) slot = &c;
        slot->pixels = ZQ_argb32_copy(image, part);
        slot->from = image.cacheKey();
        slot->part = part;
        slot->used = tick;
        return slot->pixels;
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
            // Its texture is written at the next drawing (see guarded).
            out->setBrush(brush);
        }
        if (flags & DirtyBrushOrigin) out->setBrushOrigin(state.brushOrigin());
        // A font set on either painter is only resolved and kept (no font
        // engine is loaded until text is drawn, see drawTextItem): a
        // shortage there holds no lock of Qt's and refuses the print.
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
    HeldImages *held;
    bool playback;
    size_t drawn = 0;
    bool stray_mark = false;
    // The conversions for the page kept (conversionOf).
    struct Conversion {
        qint64 from = 0;  // the image's cache key
        QRect part;
        QImage pixels;    // null: a free slot
        quint64 used = 0;
    };
    static constexpr qint64 CONVERTED_BYTES = 64 << 20;
    Conversion conversions[8];
    quint64 tick = 0;
    size_t largest = 0;
    QSet<QString> fonts;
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
    // picture: the device whose metrics this one has (the picture recorded,
    // or the page played on); held and playback as for ClippedEngine.
    ClippedRecorder(QPaintDevice *picture, QPainter *out, QSize size, HeldImages *held, bool playback)
        : picture(picture), engine(out, held, playback), size(size)
    {
    }
    QPaintEngine *paintEngine() const override { return const_cast<ClippedEngine *>(&engine); }
    size_t replayNeed() const { return engine.replayNeed(); }
    size_t fontsDrawn() const { return engine.fontsDrawn(); }
    bool playedWhole() const { return engine.playedWhole(); }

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
    QPaintDevice *picture;
    ClippedEngine engine;
    QSize size;
};

// scale: page pixels a widget pixel will cover, for what is drawn as
// images onto the page. *replay_need: the largest block the picture's
// playback will take.
// held: the images of the recording, which the picture marks (HeldImage).
// *fonts: the fonts its text is drawn with.
bool record_picture(QPicture *picture, HeldImages *held, QWidget *widget,
                    const QList<QPointer<ZQViewport>> &viewports, double scale, size_t *replay_need,
                    size_t *fonts)
{
    *replay_need = 0;
    *fonts = 0;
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
        std::unique_ptr<ClippedRecorder> recorder;
        try {
            recorder.reset(new ClippedRecorder(picture, &out, widget->size(), held, false));
        } catch (const std::bad_alloc &) {
            throw RefusedShort();
        }
        // An item the render had no memory for would be missing from the
        // page: the recording is refused as a whole.
        const ShortageWatch watch;
        int inner = paint_on(recorder.get(), [&](QPainter &painter) {
            ZQ_through_qt("ZQ_GraphicsServer_render_print",
                          [&] { widget->render(&painter, QPoint(0, 0), QRegion(), RENDER_FLAGS); });
            if (watch.cutShort()) throw RefusedShort();
        });
        *replay_need = recorder->replayNeed();
        *fonts = recorder->fontsDrawn();
        if (inner != 0) throw RefusedShort();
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

// The recorded picture, centred on the page and as large as fits.
// replay_need: the largest block its playback takes (record_picture). The
// playback cannot be cut short safely once begun, so a print for whose
// largest block there is no memory is refused before it.
int print_picture(QPrinter *printer, const QString &name, const QPicture &picture, HeldImages *held, int w,
                  int h, size_t replay_need, size_t fonts)
{
    // Beside the playback's largest block, the page's stream of drawing
    // grows to about the size of the recording while the writer still holds
    // the block before it.
    const size_t stream = picture.size() > 0 ? 2 * (size_t)picture.size() : 0;
    // The writer holds its copy of the largest image while it compresses
    // it into another.
    if (!room_for({replay_need, replay_need, stream})) {
        queue_out_of_memory(name);
        return -1;
    }
    return print_page(printer, name, fonts, [&](QPainter &page_painter) {
        // Played through an engine of ours onto the page, which draws the
        // held images at their marks.
        QPaintDevice *device = page_painter.device();
        std::unique_ptr<ClippedRecorder> player;
        try {
            player.reset(new ClippedRecorder(device, &page_painter, QSize(device->width(), device->height()), held,
                                             true));
        } catch (const std::bad_alloc &) {
            throw RefusedShort();
        }
        const int played = paint_on(player.get(), [&](QPainter &painter) {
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
            // Played as drawPicture would, but with its answer read: a
            // picture whose recording was cut short plays as far as it can.
            painter.save();
            const bool whole = const_cast<QPicture &>(picture).play(&painter);
            painter.restore();
            if (!whole) throw RefusedShort();
        });
        // Every held image drawn at its mark, or the page is not whole.
        if (played != 0 || !player->playedWhole()) throw RefusedShort();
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
            size_t replay_need = 0, fonts = 0;
            HeldImages held;
            if (!record_picture(&picture, &held, widget, viewports, image_scale(printer, w, h), &replay_need,
                                &fonts)) {
                queue_out_of_memory(name);
                rc = -1;
            } else {
                rc = print_picture(printer, name, picture, &held, w, h, replay_need, fonts);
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
                          ZU_ShownValue(local(command->handle).constData()).c_str());
        return fail(server, reply);
    }
    if (command->args.isEmpty()) {
        zu_register_error(0, "ZQ_GraphicsServer_print: print needs 1 or 2 arguments.\n");
        return fail(server, reply);
    }
    int render_as_image = 0;
    if (!image_flag(command->args[0], &render_as_image)) {
        zu_register_error(0, "ZQ_GraphicsServer_print: render_to_image conversion error '%s'.\n",
                          ZU_ShownValue(local(command->args[0]).constData()).c_str());
        return fail(server, reply);
    }
    // Only exactly two arguments name a file.
    QString fname = command->args.size() == 2 ? command->args[1] : QString();
    ZQ_GraphicsServer_trace("ZQ_GraphicsServer_print(%s, %d)", local(command->handle).constData(), render_as_image);
    // The reply of a print done is made before the page is: once the file
    // is written, nothing that could run out of memory and refuse the print
    // is left to do.
    // A file is always a PDF file: one named as another kind ("out.png")
    // is written all the same, and the reply says so for the caller to
    // pass on.
    const QString suffix = command->args.size() == 2 ? QFileInfo(fname).suffix() : QString();
    QStringList said;
    if (!suffix.isEmpty() && suffix.compare("pdf", Qt::CaseInsensitive) != 0)
        said << QString("ZQ_GraphicsServer_print: '%1' was written as a PDF file: a print into a file is "
                        "always a PDF, whatever the file's name.")
                    .arg(fname);
    if (ZQ_GraphicsServer_render_print(server, type, item, render_as_image,
                                       command->args.size() == 2 ? &fname : nullptr) < 0) {
        zu_register_error(0, "ZQ_GraphicsServer_print: ZQ_GraphicsServer_render_print() error.\n");
        return fail(server, reply);
    }
    int rc = succeed(reply, command->name);
    reply->list.swap(said);
    return rc;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_printdialog)
{
    int type = -1;
    void *parent_item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (parent_item == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_printdialog: ZQ_GraphicsServer_get_item(%s) error.\n",
                          ZU_ShownValue(local(command->handle).constData()).c_str());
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
                          ZU_ShownValue(local(command->args[0]).constData()).c_str());
        return fail(server, reply);
    }
    const QString target = command->args[1];
    if (ZQ_GraphicsServer_get_item(server, target, nullptr, 0) == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_printdialog: ZQ_GraphicsServer_get_item(%s) error.\n",
                          ZU_ShownValue(local(target).constData()).c_str());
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
                              ZU_ShownValue(local(target).constData()).c_str());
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
                          ZU_ShownValue(local(command->handle).constData()).c_str());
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

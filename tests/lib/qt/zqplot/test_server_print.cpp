// The printing commands of the graphics server, sent from the script
// thread: "print", "printdialog" and "pagedialog" on the server's one
// printer. What reaches the page is checked in the PDF files themselves,
// rasterised with pdftoppm and listed with pdfimages (poppler-utils).

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageLayout>
#include <QPaintDevice>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../../support/fail_alloc_controls.h"
#include "../../../support/test_print_device.h"

#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerItems.h"
#include "ZQGraphicsServerPrint.h"
#include "ZQLayer.h"
#include "ZQViewport.h"
#include "ZQViewportItem.h"
#include "ZQ_DrawingShort.h"
#include "ZQ_MessageHandler.h"
#include "ZQ_PainterSetup.h"
#include "support_print.h"
#include "support_viewport.h"
#include "support_zqclient.h"
#include "zuerror.h"

using namespace zqtest;

namespace {


const QString RENDER_LINE = "ZQ_GraphicsServer_print: ZQ_GraphicsServer_render_print() error.\n";

QString lookupError(const char *handler, const QString &handle)
{
    return QString("ZQ_GraphicsServer_get_item: Handle '%1' not found.\n%2: ZQ_GraphicsServer_get_item(%1) error.\n")
        .arg(handle, handler);
}

void expectError(ZQ_GraphicsServer *server, const QString &name, const QString &handle, const QStringList &args,
                 const QString &text)
{
    Reply r = send(server, name, handle, args);
    EXPECT_EQ(r.rc, -1) << s(name) << " " << s(handle) << " " << s(args.join(","));
    EXPECT_EQ(r.status, 1) << s(name) << " " << s(handle);
    EXPECT_EQ(s(r.text), s(text)) << s(name) << " " << s(handle) << " " << s(args.join(","));
    EXPECT_TRUE(r.list.isEmpty());
}

void expectOk(ZQ_GraphicsServer *server, const QString &name, const QString &handle, const QStringList &args)
{
    Reply r = send(server, name, handle, args);
    EXPECT_EQ(r.rc, 0) << s(name) << " " << s(handle) << ": " << s(r.text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s(r.text), s(name));
    EXPECT_TRUE(r.list.isEmpty());
}

// Delivers what Qt has posted (repaints among them).
void flush()
{
    onQtThread([] {
        for (int i = 0; i < 3; i++) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    });
}

// A plot item that fills its rectangle and notes, at each drawing, its
// viewport's print mode and the kind of device it draws on.
class ModeItem final : public ZQViewportItem {
  public:
    ModeItem(ZQViewport *viewport, QColor color, QRect rect)
        : ZQViewportItem(viewport, nullptr, "ModeItem", 1), color(color), rect(rect)
    {
    }
    int drawViewportItem(QPainter *painter) override
    {
        draws.push_back({getViewportParent()->par.print_mode, painter->device()->devType()});
        painter->fillRect(rect, color);
        return 1;
    }
    void setVisibility() override {}

    struct Draw {
        int print_mode;
        int device;
    };
    std::vector<Draw> draws;
    QColor color;
    QRect rect;
};

// A plot item that reaches past its viewport on the top and the left, as
// a title or axis numbers may.
class SpillItem final : public ZQViewportItem {
  public:
    SpillItem(ZQViewport *viewport, QColor color) : ZQViewportItem(viewport, nullptr, "SpillItem", 1), color(color) {}
    int drawViewportItem(QPainter *painter) override
    {
        QRect all = getViewportParent()->rect();
        painter->fillRect(QRect(-40, -40, all.width() / 2 + 40, all.height() / 2 + 40), color);
        return 1;
    }
    void setVisibility() override {}
    QColor color;
};

// A viewport filling a new frame (or the main window) with both fills in
// one colour and no logo, and a mode item in layer "L"; shown at a fixed
// size when the parent is a top-level window.
struct Printed {
    QString frame;
    QString viewport;
    ModeItem *item = nullptr;
};

Printed makeViewport(ZQ_GraphicsServer *server, const QString &parent, int width, int height, const char *fill,
                     QColor item_color = QColor(0, 0, 255))
{
    Printed p;
    p.frame = parent.isEmpty() ? ok(server, "frame") : parent;
    p.viewport = ok(server, "viewport", p.frame);
    onQtThread([&] {
        ZQViewport *vp = viewportOf(server, p.viewport);
        vp->par.logo = 0;
        vp->configure("fill_frame", fill, "fill", fill, NULL);
        p.item = new ModeItem(vp, item_color, QRect(10, 10, 30, 20));
        p.item->setLayer("L");
        QWidget *window = widgetOf(server, p.frame)->window();
        window->resize(width, height);
        window->show();
    });
    flush();
    return p;
}

// Runs a program of poppler-utils; false when it is not installed.
bool runTool(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    if (QStandardPaths::findExecutable(program).isEmpty()) return false;
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << s(program) << " " << s(args.join(" ")) << ": " << process.readAllStandardError().toStdString();
        return true;
    }
    if (out) *out = process.readAllStandardOutput();
    return true;
}

bool havePoppler()
{
    return !QStandardPaths::findExecutable("pdftoppm").isEmpty() &&
           !QStandardPaths::findExecutable("pdfimages").isEmpty();
}

// The first page of a PDF file at the given resolution, without
// anti-aliasing, so that edges stay sharp.
QImage rasterise(const QString &pdf, int dpi)
{
    QString prefix = pdf + ".page";
    runTool("pdftoppm", {"-r", QString::number(dpi), "-singlefile", "-aa", "no", "-aaVector", "no", pdf, prefix});
    return QImage(prefix + ".ppm").convertToFormat(QImage::Format_RGB32);
}

// How many raster images the PDF file holds (their masks not counted).
int imageCount(const QString &pdf)
{
    QByteArray out;
    runTool("pdfimages", {"-list", pdf}, &out);
    int count = 0;
    for (const QString &line : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts)) {
        QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.size() > 2 && words[2] == "image") count++;
    }
    return count;
}

// The bounding box of the pixels of one colour.
QRect boxOf(const QImage &image, QRgb color)
{
    QRect box;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if (near(image.pixel(x, y), color, 8)) box |= QRect(x, y, 1, 1);
    return box;
}

bool isPdf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(5) == "%PDF-";
}

// Answers the next modal dialog on the Qt thread: before is called with the
// dialog first (it may destroy things, the dialog among them), then the
// dialog is accepted or rejected. A message box that the dialog raises
// meanwhile is answered yes. Works before "exec" too: the request is
// posted and runs inside the dialog's own event loop.
struct DialogAnswer {
    std::mutex lock;
    QString dialog_class;
    QWidget *parent_window = nullptr;
};

std::shared_ptr<DialogAnswer> answerNextDialog(bool accept, std::function<void(QDialog *)> before = {})
{
    auto answer = std::make_shared<DialogAnswer>();
    QMetaObject::invokeMethod(
        qApp,
        [answer, accept, before] {
            QTimer *timer = new QTimer(qApp);
            QObject::connect(timer, &QTimer::timeout, [timer, answer, accept, before] {
                QWidget *modal = QApplication::activeModalWidget();
                if (QMessageBox *box = qobject_cast<QMessageBox *>(modal)) {
                    box->done(QMessageBox::Yes);
                    return;
                }
                QPointer<QDialog> dialog = qobject_cast<QDialog *>(modal);
                if (dialog.isNull()) return;
                timer->stop();
                timer->deleteLater();
                {
                    std::lock_guard<std::mutex> guard(answer->lock);
                    answer->dialog_class = dialog->metaObject()->className();
                    answer->parent_window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
                }
                if (before) before(dialog);
                if (dialog.isNull()) return;
                if (accept)
                    dialog->accept();
                else
                    dialog->reject();
            });
            timer->start(10);
        },
        Qt::QueuedConnection);
    return answer;
}

}  // namespace

// Every refusal of the three commands, none of which opens a dialog.
TEST(ServerPrint, Refusals)
{
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString never = dir.filePath("never.pdf");
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            ok(server, "mainwindow");

            expectError(server, "print", "nosuch", {"0"}, lookupError("ZQ_GraphicsServer_print", "nosuch"));
            expectError(server, "print", frame, {}, "ZQ_GraphicsServer_print: print needs 1 or 2 arguments.\n");
            for (const char *flag : {"yes", "", "1.5", "0x1"})
                expectError(server, "print", frame, {flag, never},
                            QString("ZQ_GraphicsServer_print: render_to_image conversion error '%1'.\n").arg(flag));
            EXPECT_FALSE(QFile::exists(never));

            // Every kind that is no widget to print: plot items stood in
            // for by test items, the controls made directly.
            std::vector<std::pair<QString, QString>> refused;
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, viewport);
                for (int type = ZQ_GS_AXES; type <= ZQ_GS_TASKBAR; type++) {
                    QString handle;
                    CountingItem *item = new CountingItem(vp, "item");
                    EXPECT_EQ(ZQ_GraphicsServer_add_plot_item(server, type, item, handle), 0);
                    refused.push_back({handle, ZQ_GraphicsServer_kind_word(type)});
                }
                std::vector<std::pair<int, QObject *>> controls = {
                    {ZQ_GS_GRIDLAYOUT, new QGridLayout()}, {ZQ_GS_FORMLAYOUT, new QFormLayout()},
                    {ZQ_GS_SPLITTER, new QSplitter()},     {ZQ_GS_BUTTON, new QPushButton("b")},
                    {ZQ_GS_MENUBAR, new QMenuBar()},       {ZQ_GS_MENU, new QMenu()},
                    {ZQ_GS_LINEEDIT, new QLineEdit()},     {ZQ_GS_ACTION, new QAction("a", nullptr)},
                    {ZQ_GS_FILEDIALOG, new QFileDialog()},
                };
                for (auto &control : controls) {
                    QString handle;
                    EXPECT_EQ(ZQ_GraphicsServer_set_item(server, control.first, control.second, handle), 0);
                    refused.push_back({handle, control.first == ZQ_GS_ACTION
                                                   ? QString("unknown")
                                                   : QString(ZQ_GraphicsServer_kind_word(control.first))});
                }
            });
            ASSERT_EQ(refused.size(), 17u);
            for (const auto &r : refused) {
                QString text = QString("ZQ_GraphicsServer_render_print: cannot print %1 object.\n").arg(r.second);
                expectError(server, "print", r.first, {"0", never}, text + RENDER_LINE);
                expectError(server, "print", r.first, {"1"}, text + RENDER_LINE);
            }
            EXPECT_FALSE(QFile::exists(never));

            expectError(server, "printdialog", "nosuch", {"0", frame},
                        lookupError("ZQ_GraphicsServer_printdialog", "nosuch"));
            for (const QString &parent : {viewport, refused[0].first})
                expectError(server, "printdialog", parent, {"0", frame},
                            "ZQ_GraphicsServer_printdialog: must be frame or mainwindow item parent.\n");
            for (const QStringList &args : {QStringList{}, QStringList{"0"}, QStringList{"0", frame, "x"}})
                expectError(server, "printdialog", frame, args,
                            "ZQ_GraphicsServer_printdialog: printdialog needs 2 arguments.\n");
            expectError(server, "printdialog", "mainwindow", {"no", frame},
                        "ZQ_GraphicsServer_printdialog: render_to_image conversion error 'no'.\n");
            // An unknown item is refused before the dialog opens.
            expectError(server, "printdialog", frame, {"0", "frame:999"},
                        lookupError("ZQ_GraphicsServer_printdialog", "frame:999"));

            // A widget without area: nothing to scale onto a page.
            QString flat = ok(server, "viewport", ok(server, "frame"));
            ok(server, "geometry_fixed", flat, {"0", "0"});
            expectError(server, "print", flat, {"0", never},
                        "ZQ_GraphicsServer_render_print: cannot print viewport object of size 0x0.\n" + RENDER_LINE);
            expectError(server, "print", flat, {"1"},
                        "ZQ_GraphicsServer_render_print: cannot print viewport object of size 0x0.\n" + RENDER_LINE);
            EXPECT_FALSE(QFile::exists(never));

            expectError(server, "pagedialog", "nosuch", {}, lookupError("ZQ_GraphicsServer_pagedialog", "nosuch"));
            for (const QString &target : {QString("mainwindow"), viewport})
                expectError(server, "pagedialog", target, {},
                            "ZQ_GraphicsServer_pagedialog: must be frame item parent.\n");
        });
    });
}

// A print with a file name points the printer at that PDF file for good;
// without one it goes wherever the printer points.
TEST(ServerPrint, FilesOfVectorAndRasterPrints)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString a = dir.filePath("a.pdf"), b = dir.filePath("b.pdf"), c = dir.filePath("c.pdf");
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 300, 200, "#ff0000");

            expectOk(server, "print", p.viewport, {"0", a});
            EXPECT_TRUE(isPdf(a));
            onQtThread([&] {
                EXPECT_EQ(server->printer->outputFormat(), QPrinter::PdfFormat);
                EXPECT_EQ(s(server->printer->outputFileName()), s(a));
            });
            // Vector drawing only: the layered item reached the page as a
            // rectangle, not through its layer's pixmap.
            EXPECT_EQ(imageCount(a), 0);

            // No file name: the same file again.
            QFile::remove(a);
            expectOk(server, "print", p.frame, {"0"});
            EXPECT_TRUE(isPdf(a));
            // Three arguments: no file name either.
            QFile::remove(a);
            expectOk(server, "print", p.frame, {"0", b, "extra"});
            EXPECT_TRUE(isPdf(a));
            EXPECT_FALSE(QFile::exists(b));

            // An image with a file name goes to that file, as one picture
            // of the widget, and the printer keeps pointing there.
            QFile::remove(a);
            expectOk(server, "print", p.frame, {"1", c});
            EXPECT_TRUE(isPdf(c));
            EXPECT_FALSE(QFile::exists(a));
            EXPECT_EQ(imageCount(c), 1);
            // Any integer other than 0 asks for an image; without a name it
            // goes wherever the printer points.
            QFile::remove(c);
            expectOk(server, "print", p.frame, {"-3"});
            EXPECT_EQ(imageCount(c), 1);
            onQtThread([&] { EXPECT_EQ(s(server->printer->outputFileName()), s(c)); });
            expectOk(server, "print", p.frame, {"0", a});

            // A spreadsheet is printed as its table view.
            QString sheet;
            onQtThread([&] {
                QTableWidget *table = new QTableWidget(3, 2);
                table->setItem(0, 0, new QTableWidgetItem("cell"));
                table->resize(200, 120);
                table->show();
                EXPECT_EQ(ZQ_GraphicsServer_set_item(server, ZQ_GS_SPREADSHEET, table, sheet), 0);
            });
            expectOk(server, "print", sheet, {"0", b});
            EXPECT_TRUE(isPdf(b));
            expectOk(server, "print", sheet, {"1"});
            EXPECT_EQ(imageCount(b), 1);
        });
    });
}

namespace {

// A plot item that draws a translucent image in premultiplied pixels, as
// map layers and glyph symbols do, large enough that Qt would convert it
// in parts on threads of its pool.
class ImageItem final : public ZQViewportItem {
  public:
    explicit ImageItem(ZQViewport *viewport)
        : ZQViewportItem(viewport, nullptr, "ImageItem", 1), image(280, 200, QImage::Format_ARGB32_Premultiplied)
    {
        image.fill(QColor(0, 0, 255, 128));
    }
    int drawViewportItem(QPainter *painter) override
    {
        painter->drawImage(QPoint(10, 10), image);
        return 1;
    }
    void setVisibility() override {}
    QImage image;
};

}  // namespace

// A vector print of an image with the next thread the process makes
// failing (as at its limit of threads) is written, never waiting for ever
// for a part of the image given to a thread that did not start; the image
// reaches the page, its colour as on the screen.
TEST(ServerPrint, AVectorPrintOfAnImageWaitsOnNoThreadOfQts)
{
#ifndef QV_FAIL_THREAD_LIB
    GTEST_SKIP() << "the thread stand-in is not built (sanitizer build)";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("threads"), pdf = dir.filePath("page.pdf");
    ChildOptions options;
    options.env = {{"LD_PRELOAD", QV_FAIL_THREAD_LIB}, {"QV_FAIL_THREAD_LOG", log.toStdString()}};
    options.timeout_seconds = 30;
    expectChildPasses(
        [&] {
            // The parent's log (this run made a folder of its own).
            const QString log = QString::fromLocal8Bit(getenv("QV_FAIL_THREAD_LOG"));
            runServer([&](ZQ_GraphicsServer *server) {
                ok(server, "exec");
                Printed p = makeViewport(server, QString(), 300, 220, "#ffffff");
                onQtThread([&] { (new ImageItem(viewportOf(server, p.viewport)))->setLayer("L"); });
                flush();
                QFile made(log);
                const int before = made.open(QIODevice::ReadOnly) ? made.readAll().count('\n') : 0;
                setenv("QV_FAIL_THREAD", std::to_string(before + 1).c_str(), 1);
                expectOk(server, "print", p.viewport, {"0", pdf});
                EXPECT_TRUE(isPdf(pdf));
                if (havePoppler()) {
                    EXPECT_EQ(imageCount(pdf), 1);
                    // Half-transparent blue over the white fill.
                    EXPECT_FALSE(boxOf(rasterise(pdf, 30), qRgb(127, 127, 255)).isEmpty());
                }
                // One thread more: whether or not the print made any, a
                // creation fails by now where the stand-in is preloaded.
                pthread_t probe;
                if (pthread_create(&probe, nullptr, [](void *) -> void * { return nullptr; }, nullptr) == 0)
                    pthread_join(probe, nullptr);
            });
            QFile made(log);
            ASSERT_TRUE(made.open(QIODevice::ReadOnly));
            EXPECT_TRUE(made.readAll().contains("failed"));
        },
        options);
#endif
}

namespace {

// A plot item that paints as it is told (on Qt's thread).
class PaintItem final : public ZQViewportItem {
  public:
    explicit PaintItem(ZQViewport *viewport) : ZQViewportItem(viewport, nullptr, "PaintItem", 1) {}
    int drawViewportItem(QPainter *painter) override
    {
        if (paint) paint(painter);
        return 1;
    }
    void setVisibility() override {}
    std::function<void(QPainter *)> paint;
};

// Premultiplied pixels, every one of its own colour and alpha.
QImage reliefImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            image.setPixel(x, y, qPremultiply(qRgba(x * 255 / width, y * 255 / height, (x * 7 + y * 13) & 255,
                                                    60 + (x + y) % 190)));
    return image;
}

}  // namespace

// Two images, or two parts of one, drawn by turns ten times are each
// stored once in the page.
TEST(ServerPrint, ImagesDrawnByTurnsAreStoredOnce)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath("page.pdf");
    QImage a(280, 200, QImage::Format_ARGB32_Premultiplied), b(280, 200, QImage::Format_ARGB32_Premultiplied);
    a.fill(QColor(0, 0, 255, 128));
    b.fill(QColor(255, 0, 0, 128));
    const QRectF whole(0, 0, 280, 200), left(0, 0, 140, 200), right(140, 0, 140, 200);
    const struct {
        const char *what;
        const QImage &second;
        const QRectF &first_source, &second_source;
    } cases[] = {
        {"two images", b, whole, whole},
        {"two parts of an image", a, left, right},
    };
    runServer([&](ZQ_GraphicsServer *server) {
        ok(server, "exec");
        Printed p = makeViewport(server, QString(), 300, 220, "#ffffff");
        PaintItem *item = nullptr;
        onQtThread([&] {
            item = new PaintItem(viewportOf(server, p.viewport));
            item->setLayer("L");
        });
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            onQtThread([&] {
                item->paint = [&](QPainter *painter) {
                    for (int k = 0; k < 10; k++)
                        painter->drawImage(QRectF(k * 5, k * 5, 28, 20), k % 2 ? c.second : a,
                                           k % 2 ? c.second_source : c.first_source);
                };
            });
            flush();
            expectOk(server, "print", p.viewport, {"0", pdf});
            QByteArray out;
            ASSERT_TRUE(runTool("pdfimages", {"-list", pdf}, &out));
            QSet<QString> objects;
            int draws = 0;
            for (const QString &line : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts)) {
                const QStringList words = line.split(' ', Qt::SkipEmptyParts);
                if (words.size() > 10 && words[2] == "image") {
                    draws++;
                    objects.insert(words[10]);
                }
            }
            EXPECT_EQ(draws, 10);
            EXPECT_EQ(objects.size(), 2) << "page bytes: " << QFileInfo(pdf).size();
        }
        // Items made here rather than by a command are the test's to free:
        // a viewport only detaches the items that name it.
        onQtThread([&] {
            delete item;
            delete p.item;
        });
    });
}

// A part of a premultiplied image or pixmap drawn on a vector print shows
// as Qt draws the same part of the image in pixels it takes as they are:
// parts within the image, at fractions of pixels, and past its edges.
TEST(ServerPrint, PartsOfImagesShowAsQtDrawsThem)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage image = reliefImage(240, 180);
    const QImage taken = image.convertToFormat(QImage::Format_ARGB32);
    const struct {
        const char *what;
        QRectF source;
        bool pixmap;
    } cases[] = {
        {"a part within", QRectF(60, 40, 90, 70), false},
        {"a part at fractions of pixels", QRectF(30.4, 20.6, 90.3, 69.5), false},
        {"a part past every edge", QRectF(-20.5, -10.25, 280, 200), false},
        {"a pixmap's part", QRectF(60.5, 40, 90, 70.5), true},
    };
    runServer([&](ZQ_GraphicsServer *server) {
        ok(server, "exec");
        Printed p = makeViewport(server, QString(), 200, 160, "#ffffff");
        PaintItem *item = nullptr;
        QPixmap pixmap;
        onQtThread([&] {
            item = new PaintItem(viewportOf(server, p.viewport));
            item->setLayer("L");
            pixmap = QPixmap::fromImage(image);
        });
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            const QRectF target(10, 10, 180, 140);
            const QString drawn = dir.filePath("drawn.pdf"), expected = dir.filePath("expected.pdf");
            onQtThread([&] {
                item->paint = [&](QPainter *painter) {
                    if (c.pixmap)
                        painter->drawPixmap(target, pixmap, c.source);
                    else
                        painter->drawImage(target, image, c.source);
                };
            });
            flush();
            expectOk(server, "print", p.viewport, {"0", drawn});
            onQtThread([&] { item->paint = [&](QPainter *painter) { painter->drawImage(target, taken, c.source); }; });
            flush();
            expectOk(server, "print", p.viewport, {"0", expected});
            const QImage page = rasterise(drawn, 72), want = rasterise(expected, 72);
            ASSERT_FALSE(want.isNull());
            ASSERT_EQ(page.size(), want.size());
            // Qt's conversion out of premultiplied pixels rounds some
            // channels one step apart from ours.
            int most = 0;
            for (int y = 0; y < want.height(); y++)
                for (int x = 0; x < want.width(); x++) {
                    const QRgb u = page.pixel(x, y), v = want.pixel(x, y);
                    most = std::max({most, abs(qRed(u) - qRed(v)), abs(qGreen(u) - qGreen(v)),
                                     abs(qBlue(u) - qBlue(v))});
                }
            EXPECT_LE(most, 1) << "the part drawn differs from Qt's";
        }
        // Items made here rather than by a command are the test's to free:
        // a viewport only detaches the items that name it.
        onQtThread([&] {
            delete item;
            delete p.item;
        });
    });
}

namespace {

// A plot item that draws a part of a large premultiplied relief image
// (several megapixels), or the whole of it.
class ReliefItem final : public ZQViewportItem {
  public:
    ReliefItem(ZQViewport *viewport, bool part)
        : ZQViewportItem(viewport, nullptr, "ReliefItem", 1), part(part),
          image(4000, 3000, QImage::Format_ARGB32_Premultiplied)
    {
        for (int y = 0; y < image.height(); y++) {
            QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); x++) row[x] = qPremultiply(qRgba(x & 255, y & 255, (x ^ y) & 255, 200));
        }
    }
    int drawViewportItem(QPainter *painter) override
    {
        if (part)
            painter->drawImage(QRectF(0, 0, 300, 220), image, QRectF(1000, 1000, 300, 220));
        else
            painter->drawImage(QRectF(0, 0, 300, 220), image);
        return 1;
    }
    void setVisibility() override {}
    bool part;
    QImage image;
};

}  // namespace

namespace {

// A plot item drawing images of several formats, parts of them, one at a
// device pixel ratio of 2, and a pixmap twice with other parts.
class FormatsItem final : public ZQViewportItem {
  public:
    explicit FormatsItem(ZQViewport *viewport) : ZQViewportItem(viewport, nullptr, "FormatsItem", 1)
    {
        QImage base(60, 40, QImage::Format_ARGB32);
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 60; x++) base.setPixel(x, y, qRgba(x * 4, y * 6, (x * y) & 255, 40 + x * 3));
        premultiplied = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        indexed = base.convertToFormat(QImage::Format_Indexed8);
        grey = base.convertToFormat(QImage::Format_Grayscale8);
        rgb16 = base.convertToFormat(QImage::Format_RGB16);
        rgba8888 = base.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        dpr2 = premultiplied.copy();
        dpr2.setDevicePixelRatio(2);
        pixmap = QPixmap::fromImage(premultiplied);
    }
    int drawViewportItem(QPainter *painter) override
    {
        painter->drawImage(QRectF(5, 5, 30, 20), premultiplied, QRectF(0, 0, 30, 20));
        painter->drawImage(QRectF(40, 5, 30, 20), premultiplied, QRectF(30, 20, 30, 20));
        painter->drawImage(QPointF(80, 5), indexed);
        painter->drawImage(QPointF(150, 5), grey);
        painter->drawImage(QPointF(220, 5), rgb16);
        painter->drawImage(QPointF(5, 60), rgba8888);
        painter->drawImage(QPointF(80, 60), dpr2);
        painter->drawPixmap(QRectF(150, 60, 30, 20), pixmap, QRectF(0, 0, 30, 20));
        painter->drawPixmap(QRectF(190, 60, 30, 20), pixmap, QRectF(30, 20, 30, 20));
        painter->drawImage(QRectF(5, 120, 60, 40), premultiplied);
        painter->drawImage(QRectF(80, 120, 30, 20), premultiplied, QRectF(15, 10, 30, 20));
        return 1;
    }
    void setVisibility() override {}
    QImage premultiplied, indexed, grey, rgb16, rgba8888, dpr2;
    QPixmap pixmap;
};

}  // namespace

// A page of images of several formats, kept where FORMATS_PDF names.
TEST(ServerPrint, PageOfImageFormats)
{
    const char *keep = getenv("FORMATS_PDF");
    if (keep == nullptr) GTEST_SKIP() << "FORMATS_PDF not set";
    runServer([&](ZQ_GraphicsServer *server) {
        ok(server, "exec");
        Printed p = makeViewport(server, QString(), 300, 220, "#ffffff");
        onQtThread([&] { (new FormatsItem(viewportOf(server, p.viewport)))->setLayer("L"); });
        flush();
        expectOk(server, "print", p.viewport, {"0", QString::fromLocal8Bit(keep)});
    });
}

namespace {

// A plot item that tiles a translucent premultiplied pixmap over its
// viewport.
class TiledItem final : public ZQViewportItem {
  public:
    explicit TiledItem(ZQViewport *viewport) : ZQViewportItem(viewport, nullptr, "TiledItem", 1)
    {
        QImage image(280, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0, 0, 255, 128));
        pixmap = QPixmap::fromImage(image);
    }
    int drawViewportItem(QPainter *painter) override
    {
        painter->drawTiledPixmap(QRectF(0, 0, 300, 220), pixmap);
        return 1;
    }
    void setVisibility() override {}
    QPixmap pixmap;
};

}  // namespace

// A vector print of a tiled premultiplied pixmap with the next thread the
// process makes failing is written, never waiting for ever.
TEST(ServerPrint, AVectorPrintOfATiledPixmapWaitsOnNoThreadOfQts)
{
#ifndef QV_FAIL_THREAD_LIB
    GTEST_SKIP() << "the thread stand-in is not built (sanitizer build)";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("threads"), pdf = dir.filePath("page.pdf");
    ChildOptions options;
    options.env = {{"LD_PRELOAD", QV_FAIL_THREAD_LIB}, {"QV_FAIL_THREAD_LOG", log.toStdString()}};
    // A print that waits on a part of the pixmap given to no thread is
    // ended well before the suite would end it.
    options.timeout_seconds = 10;
    expectChildPasses(
        [&] {
            const QString log = QString::fromLocal8Bit(getenv("QV_FAIL_THREAD_LOG"));
            runServer([&](ZQ_GraphicsServer *server) {
                ok(server, "exec");
                Printed p = makeViewport(server, QString(), 300, 220, "#ffffff");
                onQtThread([&] { (new TiledItem(viewportOf(server, p.viewport)))->setLayer("L"); });
                flush();
                QFile made(log);
                const int before = made.open(QIODevice::ReadOnly) ? made.readAll().count('\n') : 0;
                setenv("QV_FAIL_THREAD", std::to_string(before + 1).c_str(), 1);
                expectOk(server, "print", p.viewport, {"0", pdf});
                EXPECT_TRUE(isPdf(pdf));
            });
        },
        options);
#endif
}

// A tiled translucent pixmap on a vector print shows as Qt tiles an
// opaque one of the same colours on white: the tiles start at the offset
// given, within rectangles at the origin or elsewhere, under a scale.
TEST(ServerPrint, TiledPixmapsShowAsQtTilesThem)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage tile = reliefImage(37, 23);
    QImage on_white(tile.size(), QImage::Format_RGB32);
    on_white.fill(Qt::white);
    {
        QPainter painter(&on_white);
        painter.drawImage(0, 0, tile);
    }
    const struct {
        const char *what;
        QRectF rect;
        QPointF offset;
        double scale;
    } cases[] = {
        {"at the origin", QRectF(0, 0, 200, 160), QPointF(0, 0), 1},
        {"elsewhere, with an offset", QRectF(13, 7, 150, 120), QPointF(5, 9), 1},
        {"scaled", QRectF(6, 4, 60, 50), QPointF(30, 2), 2.5},
    };
    runServer([&](ZQ_GraphicsServer *server) {
        ok(server, "exec");
        // The viewport's own item white: the translucent tiles over it show
        // as the opaque ones.
        Printed p = makeViewport(server, QString(), 200, 160, "#ffffff", Qt::white);
        PaintItem *item = nullptr;
        QPixmap translucent, opaque;
        onQtThread([&] {
            item = new PaintItem(viewportOf(server, p.viewport));
            item->setLayer("L");
            translucent = QPixmap::fromImage(tile);
            opaque = QPixmap::fromImage(on_white);
        });
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            const QString drawn = dir.filePath("drawn.pdf"), expected = dir.filePath("expected.pdf");
            for (const QPixmap *pixmap : {&translucent, &opaque}) {
                onQtThread([&] {
                    item->paint = [&, pixmap](QPainter *painter) {
                        painter->scale(c.scale, c.scale);
                        painter->drawTiledPixmap(c.rect, *pixmap, c.offset);
                    };
                });
                flush();
                expectOk(server, "print", p.viewport, {"0", pixmap == &opaque ? expected : drawn});
            }
            const QImage page = rasterise(drawn, 72), want = rasterise(expected, 72);
            ASSERT_FALSE(want.isNull());
            ASSERT_EQ(page.size(), want.size());
            int most = 0;
            for (int y = 0; y < want.height(); y++)
                for (int x = 0; x < want.width(); x++) {
                    const QRgb u = page.pixel(x, y), v = want.pixel(x, y);
                    most = std::max({most, abs(qRed(u) - qRed(v)), abs(qGreen(u) - qGreen(v)),
                                     abs(qBlue(u) - qBlue(v))});
                }
            // Unpremultiplied, then laid on white by the rasteriser, the
            // translucent pixels round a few steps apart from the opaque
            // ones laid on white here; a tile out of place is far apart.
            EXPECT_LE(most, 4) << "the tiles drawn differ from Qt's";
        }
        // Items made here rather than by a command are the test's to free:
        // a viewport only detaches the items that name it.
        onQtThread([&] {
            delete item;
            delete p.item;
        });
    });
}

// A file that cannot be written is an error, and the printer is still
// usable afterwards.
TEST(ServerPrint, UnwritableFileIsAnError)
{
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString missing = dir.filePath("no/such/dir/x.pdf");
        QString good = dir.filePath("good.pdf");
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            // A fresh server's printer has no file: nothing can be written.
            bool pdf_without_file = false;
            onQtThread([&] {
                pdf_without_file = server->printer->outputFormat() == QPrinter::PdfFormat &&
                                   server->printer->outputFileName().isEmpty();
            });
            Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
            if (pdf_without_file)
                expectError(server, "print", p.frame, {"1"},
                            "ZQ_GraphicsServer_render_print: the printer has no output file.\n" + RENDER_LINE);

            expectError(server, "print", p.viewport, {"0", missing},
                        "ZQ_GraphicsServer_render_print: cannot write '" + missing +
                            "' (No such file or directory).\n" + RENDER_LINE);
            EXPECT_FALSE(QFile::exists(missing));
            // The name stays with the printer: raster and vector prints
            // without a name fail the same way.
            for (const char *flag : {"1", "0"})
                expectError(server, "print", p.frame, {flag},
                            "ZQ_GraphicsServer_render_print: cannot write '" + missing +
                                "' (No such file or directory).\n" + RENDER_LINE);
            expectError(server, "print", p.frame, {"0", dir.path()},
                        "ZQ_GraphicsServer_render_print: cannot write '" + dir.path() + "' (a directory).\n" +
                            RENDER_LINE);
            // The viewports were left as they were.
            onQtThread([&] {
                EXPECT_EQ(viewportOf(server, p.viewport)->par.print_mode, 0);
                EXPECT_TRUE(p.item->draws.size() >= 1u);
                for (const ModeItem::Draw &d : p.item->draws) EXPECT_EQ(d.print_mode, 0);
            });

            // A good name afterwards is taken and written.
            expectOk(server, "print", p.frame, {"0", good});
            EXPECT_TRUE(isPdf(good));
            QFile::remove(good);
            expectOk(server, "print", p.frame, {"1"});
            EXPECT_TRUE(isPdf(good));
        });
    });
}

// A vector print of a main window draws the layered items of its own
// viewports straight onto the page and leaves other windows' viewports
// alone; a frame's viewports are printed from their layer pixmaps.
TEST(ServerPrint, PrintModeOnlyForTheViewportsOnThePage)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            ok(server, "mainwindow");
            Printed inside = makeViewport(server, "mainwindow", 300, 200, "#ff0000");
            Printed other = makeViewport(server, QString(), 300, 200, "#00ff00");
            ZQViewport *a = nullptr, *b = nullptr;
            onQtThread([&] {
                a = viewportOf(server, inside.viewport);
                b = viewportOf(server, other.viewport);
                ASSERT_EQ(server->viewports, (QList<ZQViewport *>{a, b}));
                // Both layers were drawn on the screen and are clean.
                for (ZQViewport *vp : {a, b})
                    EXPECT_EQ(ZQLayer::getLayer("L:" + vp->par.name)->state, ZQLayer::CLEAN);
                inside.item->draws.clear();
                other.item->draws.clear();
            });

            QString page = dir.filePath("window.pdf");
            expectOk(server, "print", "mainwindow", {"0", page});
            onQtThread([&] {
                ASSERT_EQ(inside.item->draws.size(), 1u);
                EXPECT_EQ(inside.item->draws[0].print_mode, 1);
                // Onto the widget, whose painting the print records.
                EXPECT_EQ(inside.item->draws[0].device, (int)QInternal::Widget);
                EXPECT_TRUE(other.item->draws.empty());
                EXPECT_EQ(a->par.print_mode, 0);
                EXPECT_EQ(b->par.print_mode, 0);
                // The printed window's layers draw again at the next paint;
                // the other window's keep their pixmaps.
                EXPECT_EQ(ZQLayer::getLayer("L:" + a->par.name)->state, ZQLayer::STALE);
                EXPECT_EQ(ZQLayer::getLayer("L:" + b->par.name)->state, ZQLayer::CLEAN);
            });
            EXPECT_EQ(imageCount(page), 0);
            // On the screen the item is drawn into its layer again.
            onQtThread([&] {
                inside.item->draws.clear();
                a->repaint();
                ASSERT_EQ(inside.item->draws.size(), 1u);
                EXPECT_EQ(inside.item->draws[0].print_mode, 0);
                EXPECT_EQ(inside.item->draws[0].device, (int)QInternal::Pixmap);
                inside.item->draws.clear();
            });

            // A frame: its viewport stays in normal mode, the clean layer
            // is blitted as an image.
            page = dir.filePath("frame.pdf");
            expectOk(server, "print", other.frame, {"0", page});
            onQtThread([&] {
                EXPECT_TRUE(other.item->draws.empty());
                EXPECT_TRUE(inside.item->draws.empty());
                EXPECT_EQ(b->par.print_mode, 0);
            });
            EXPECT_EQ(imageCount(page), 1);

            // A viewport alone, in its frame: only that one.
            page = dir.filePath("viewport.pdf");
            expectOk(server, "print", other.viewport, {"0", page});
            onQtThread([&] {
                ASSERT_EQ(other.item->draws.size(), 1u);
                EXPECT_EQ(other.item->draws[0].print_mode, 1);
                EXPECT_TRUE(inside.item->draws.empty());
                EXPECT_EQ(b->par.print_mode, 0);
                EXPECT_EQ(ZQLayer::getLayer("L:" + a->par.name)->state, ZQLayer::CLEAN);
            });
            EXPECT_EQ(imageCount(page), 0);

            // A deleted viewport is no longer printed (nor reached).
            ok(server, "delete", inside.viewport);
            expectOk(server, "print", "mainwindow", {"0"});
        });
    });
}

// Vector drawing is centred and as large as fits; an image sits at the top
// left of the printable area. Checked on the rasterised page at the
// printer's own resolution, where one device pixel is one page pixel.
TEST(ServerPrint, PlacementOnThePage)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            struct Case {
                int w, h;
            };
            for (Case c : {Case{600, 100}, Case{100, 600}}) {
                SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
                Printed p = makeViewport(server, QString(), c.w, c.h, "#ff0000");
                int dpi = 0;
                QRect page, paper;
                QSize size;
                onQtThread([&] {
                    dpi = server->printer->resolution();
                    page = server->printer->pageLayout().paintRectPixels(dpi);
                    paper = server->printer->pageLayout().fullRectPixels(dpi);
                    size = widgetOf(server, p.frame)->size();
                });
                ASSERT_EQ(size, QSize(c.w, c.h));
                double scale = std::min((double)page.width() / c.w, (double)page.height() / c.h);
                QString file = dir.filePath(QString("%1x%2.pdf").arg(c.w).arg(c.h));

                expectOk(server, "print", p.frame, {"0", file});
                QImage image = rasterise(file, dpi);
                ASSERT_LE(std::abs(image.width() - paper.width()), 1);
                ASSERT_LE(std::abs(image.height() - paper.height()), 1);
                QRect box = boxOf(image, qRgb(255, 0, 0));
                // The painter's origin is the printable area's corner.
                QPointF centre(page.x() + paper.x() + page.width() / 2, page.y() + paper.y() + page.height() / 2);
                EXPECT_NEAR(box.center().x() + 0.5, centre.x(), 1.5);
                EXPECT_NEAR(box.center().y() + 0.5, centre.y(), 1.5);
                EXPECT_NEAR(box.width(), c.w * scale, 2);
                EXPECT_NEAR(box.height(), c.h * scale, 2);

                expectOk(server, "print", p.frame, {"1"});
                image = rasterise(file, dpi);
                box = boxOf(image, qRgb(255, 0, 0));
                EXPECT_NEAR(box.x(), page.x(), 1);
                EXPECT_NEAR(box.y(), page.y(), 1);
                EXPECT_NEAR(box.width(), c.w * scale, 2);
                EXPECT_NEAR(box.height(), c.h * scale, 2);
                ok(server, "delete", p.frame);
            }
        });
    });
}

// The dialogs are modal: the command replies when they close, accepted or
// not; an accepted print dialog prints on the printer as the dialog left it.
TEST(ServerPrint, Dialogs)
{
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString file = dir.filePath("dialog.pdf");
        runServer([&](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            ok(server, "mainwindow");
            ok(server, "geometry", frame, {"200", "100"});
            ok(server, "geometry", "mainwindow", {"200", "100"});
            ok(server, "show", frame);
            ok(server, "show", "mainwindow");
            expectOk(server, "print", frame, {"0", file});
            QFile::remove(file);

            // Before "exec" the dialog runs Qt's events itself.
            auto answer = answerNextDialog(false);
            expectOk(server, "printdialog", frame, {"0", viewport});
            EXPECT_EQ(s(answer->dialog_class), "QPrintDialog");
            EXPECT_FALSE(QFile::exists(file));

            answer = answerNextDialog(true);
            expectOk(server, "printdialog", frame, {"0", viewport});
            EXPECT_EQ(s(answer->dialog_class), "QPrintDialog");
            EXPECT_TRUE(isPdf(file));

            ok(server, "exec");
            QWidget *window = nullptr;
            onQtThread([&] { window = widgetOf(server, "mainwindow"); });
            QFile::remove(file);
            answer = answerNextDialog(true);
            expectOk(server, "printdialog", "mainwindow", {"1", frame});
            EXPECT_EQ(answer->parent_window, window);
            EXPECT_TRUE(isPdf(file));

            // What the dialog prints is checked when it was accepted.
            QString axes;
            onQtThread([&] {
                CountingItem *item = new CountingItem(viewportOf(server, viewport), "axes");
                ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_AXES, item, axes);
            });
            answerNextDialog(true);
            expectError(server, "printdialog", frame, {"0", axes},
                        "ZQ_GraphicsServer_render_print: cannot print axes object.\n"
                        "ZQ_GraphicsServer_printdialog: ZQ_GraphicsServer_render_print() error.\n");
            answerNextDialog(false);
            expectOk(server, "printdialog", frame, {"0", axes});

            // The item goes while the dialog is open: it is not used.
            answerNextDialog(true, [&](QDialog *) { delete viewportOf(server, viewport); });
            expectError(server, "printdialog", frame, {"0", viewport},
                        lookupError("ZQ_GraphicsServer_printdialog", viewport));
            // The dialog's parent goes, and the dialog with it: a cancel.
            QString doomed = ok(server, "frame");
            answer = answerNextDialog(true, [&](QDialog *) { delete widgetOf(server, doomed); });
            QFile::remove(file);
            expectOk(server, "printdialog", doomed, {"0", frame});
            EXPECT_FALSE(QFile::exists(file));

            for (bool accept : {true, false}) {
                answer = answerNextDialog(accept);
                expectOk(server, "pagedialog", frame, {});
                EXPECT_EQ(s(answer->dialog_class), "QPageSetupDialog");
            }
            // The printer still prints where it did.
            expectOk(server, "print", frame, {"0"});
            EXPECT_TRUE(isPdf(file));
        });
    });
}

// What an item draws past its viewport is cut at the viewport's edges on
// the page, as on the screen: a title placed above the viewport does not
// cover the menu bar, and nothing reaches past the window. Items drawn
// straight onto the page (a main window) and items without a layer (also
// in a frame, whose layers come from their pixmaps) alike.
TEST(ServerPrint, DrawingIsCutAtTheViewportEdges)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            ok(server, "mainwindow");
            QString bar = ok(server, "menubar", "mainwindow");
            ok(server, "menubar_addmenu", bar, {"File"});
            Printed p = makeViewport(server, "mainwindow", 320, 240, "#ff0000");
            const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 160, 0), purple = qRgb(160, 0, 160);
            onQtThread([&] {
                ZQViewport *vp = viewportOf(server, p.viewport);
                new SpillItem(vp, QColor(green));
                SpillItem *layered = new SpillItem(vp, QColor(green));
                layered->setLayer("S");
            });
            QString title = ok(server, "text", p.viewport, {"Title", "0.5v", "ftop"});
            Reply r = configure(server, title, {{"justification", "s"}, {"color_text", "#a000a0"}});
            ASSERT_EQ(r.status, 0) << s(r.text);
            flush();
            QString frame = ok(server, "mainwindow_getframe", "mainwindow");
            int dpi = 0;
            onQtThread([&] {
                dpi = server->printer->resolution();
                ZQViewport *vp = viewportOf(server, p.viewport);
                EXPECT_EQ(vp->parentWidget(), widgetOf(server, frame));
                // The viewport lies below the menu bar.
                EXPECT_GT(vp->mapTo(vp->window(), QPoint(0, 0)).y(), 5);
            });
            for (const QString &target : {QString("mainwindow"), frame, p.viewport}) {
                SCOPED_TRACE(s(target));
                QString file = dir.filePath(QString(target).replace(':', '_') + ".pdf");
                expectOk(server, "print", target, {"0", file});
                QImage page = rasterise(file, dpi);
                QRect viewport = boxOf(page, red), spilled = boxOf(page, green);
                ASSERT_FALSE(viewport.isEmpty());
                ASSERT_FALSE(spilled.isEmpty());
                EXPECT_GE(spilled.left(), viewport.left() - 1);
                EXPECT_GE(spilled.top(), viewport.top() - 1);
                EXPECT_LE(spilled.right(), viewport.right() + 1);
                EXPECT_LE(spilled.bottom(), viewport.bottom() + 1);
                // At most the foot of the title's letters, on the viewport's
                // top row.
                QRect shown = boxOf(page, purple);
                if (!shown.isEmpty()) {
                    EXPECT_GE(shown.top(), viewport.top() - 1);
                }
            }
        });
    });
}

namespace {

// A small file system that is full: a tmpfs of a few pages mounted on dir
// and filled, or an empty path where mounting is not allowed (not root).
struct FullFileSystem {
    QString dir;
    bool mounted = false;
    explicit FullFileSystem(const QString &where) : dir(where)
    {
        if (geteuid() != 0) return;
        QDir().mkpath(dir);
        QByteArray path = QFile::encodeName(dir);
        if (::mount("qvtest", path.constData(), "tmpfs", 0, "size=64k") != 0) return;
        mounted = true;
        QFile filler(dir + "/filler");
        if (!filler.open(QIODevice::WriteOnly)) return;
        QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
    }
    ~FullFileSystem()
    {
        if (mounted) ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
    }
};

}  // namespace

// A print whose output cannot be written whole fails, naming the file and
// the reason, leaves nothing that looks like a good file, and leaves the
// later prints whole: for each unwritable path, both ways, and then a good
// print both ways.
TEST(ServerPrint, OutputThatCannotBeWrittenWholeFailsAndLaterPrintsAreWhole)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        FullFileSystem full(dir.filePath("full"));
        struct Case {
            QString path;
            QString reason;  // empty: any reason
            bool keeps_old;  // a file there before is left as it was
        };
        std::vector<Case> cases;
        if (QFileInfo::exists("/dev/full")) cases.push_back({"/dev/full", "No space left on device", false});
        cases.push_back({dir.path(), "a directory", false});
        cases.push_back({dir.filePath("no/such/dir/x.pdf"), "No such file or directory", false});
        if (QFileInfo::exists("/proc/version")) cases.push_back({"/proc/version", QString(), false});
        if (full.mounted) {
            cases.push_back({full.dir + "/new.pdf", QString(), false});
            cases.push_back({full.dir + "/filler", QString(), true});
        } else {
            fprintf(stderr, "note: no full file system case (mounting a tmpfs needs root)\n");
        }
        QString good = dir.filePath("good.pdf");
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
            int dpi = 0;
            onQtThread([&] { dpi = server->printer->resolution(); });
            for (const Case &c : cases) {
                for (const char *flag : {"0", "1"}) {
                    SCOPED_TRACE(s(c.path) + " " + flag);
                    QByteArray before;
                    {
                        QFile old(c.path);
                        if (c.keeps_old && old.open(QIODevice::ReadOnly)) before = old.readAll();
                    }
                    Reply r = send(server, "print", p.viewport, {flag, c.path});
                    EXPECT_EQ(r.status, 1);
                    QString prefix = "ZQ_GraphicsServer_render_print: cannot write '" + c.path + "'";
                    EXPECT_TRUE(r.text.startsWith(prefix)) << s(r.text);
                    if (!c.reason.isEmpty()) {
                        EXPECT_TRUE(r.text.startsWith(prefix + " (" + c.reason + ").\n")) << s(r.text);
                    }
                    EXPECT_TRUE(r.text.endsWith(RENDER_LINE)) << s(r.text);
                    if (c.keeps_old) {
                        QFile old(c.path);
                        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
                        EXPECT_TRUE(old.readAll() == before);
                    } else if (QFileInfo(c.path).isFile() && !c.path.startsWith("/proc/")) {
                        ADD_FAILURE() << "a file was left behind";
                    }
                    // Nothing of the print is left beside it either.
                    if (full.mounted && c.path.startsWith(full.dir)) {
                        EXPECT_EQ(QDir(full.dir).entryList(QDir::Files), QStringList{"filler"});
                    }

                    // A good print afterwards, either way, is whole.
                    for (const char *after : {"0", "1"}) {
                        QFile::remove(good);
                        expectOk(server, "print", p.viewport, {after, good});
                        ASSERT_TRUE(isPdf(good));
                        QImage page = rasterise(good, dpi);
                        EXPECT_FALSE(boxOf(page, qRgb(0, 255, 0)).isEmpty()) << "printed after a failure: " << after;
                    }
                }
            }
        });
    });
}

// A file that the user may write in a directory that takes no new file
// (the user's own file in someone else's directory) is written in place,
// both ways, as it always was; files there that the user cannot write, or
// that are not there, still fail and are left as they were. Run as an
// ordinary user (nobody), which needs root to set up.
TEST(ServerPrint, WritableFileInADirectoryThatTakesNoNewFileIsWrittenInPlace)
{
    if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    const uid_t nobody = 65534;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Set up as root: the directory readable by all but writable by root
    // only; one file nobody owns, one nobody may not write.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
    const QString owned = dir.filePath("owned.pdf");
    const QString foreign = dir.filePath("foreign.pdf");
    const QString absent = dir.filePath("absent.pdf");
    const QString outside = dir.filePath("open");
    for (const QString &name : {owned, foreign}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    ASSERT_EQ(::chown(QFile::encodeName(owned).constData(), nobody, nobody), 0);
    ASSERT_TRUE(QDir().mkdir(outside));
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0777), 0);
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(owned).constData(), &before), 0);

    expectChildPasses([&] {
        ASSERT_EQ(::setgid(nobody), 0);
        ASSERT_EQ(::setuid(nobody), 0);
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
            for (const char *flag : {"0", "1"}) {
                SCOPED_TRACE(flag);
                expectOk(server, "print", p.viewport, {flag, owned});
                EXPECT_TRUE(isPdf(owned));
                struct stat after;
                ASSERT_EQ(::stat(QFile::encodeName(owned).constData(), &after), 0);
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_uid, nobody);

                for (const QString &bad : {foreign, absent}) {
                    expectError(server, "print", p.viewport, {flag, bad},
                                "ZQ_GraphicsServer_render_print: cannot write '" + bad + "' (Permission denied).\n" +
                                    RENDER_LINE);
                }
                QFile f(foreign);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), QByteArray("old"));
                EXPECT_FALSE(QFile::exists(absent));
                EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"foreign.pdf", "owned.pdf"}));

                // And a good print elsewhere afterwards.
                const QString good = outside + "/good.pdf";
                QFile::remove(good);
                expectOk(server, "print", p.viewport, {flag, good});
                EXPECT_TRUE(isPdf(good));
            }
        });
    });
}

// A print into a named pipe reaches its reader whole, both ways, once
// each: the pipe is written once, not tried first (which would end the
// reader's input and leave the print waiting for a reader that has gone).
TEST(ServerPrint, APipeGetsThePageOnce)
{
    expectChildPasses(
        [] {
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString pipe = dir.filePath("pipe");
            ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
            runServer([&](ZQ_GraphicsServer *server) {
                ok(server, "exec");
                Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
                for (const char *flag : {"0", "1"}) {
                    SCOPED_TRACE(flag);
                    // The reader reads to the end of its input, as a
                    // command reading a pipe does.
                    QByteArray got;
                    std::thread reader([&] {
                        int fd = ::open(QFile::encodeName(pipe).constData(), O_RDONLY);
                        if (fd < 0) return;
                        char buffer[4096];
                        ssize_t n;
                        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, (int)n);
                        ::close(fd);
                    });
                    // The reader waits at the pipe before the print opens it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    Reply r = send(server, "print", p.viewport, {flag, pipe});
                    reader.join();
                    EXPECT_EQ(r.status, 0) << s(r.text);
                    EXPECT_TRUE(got.startsWith("%PDF-")) << got.size();
                    EXPECT_TRUE(got.trimmed().endsWith("%%EOF")) << got.size();
                }
            });
        },
        [] {
            ChildOptions options;
            options.timeout_seconds = 20;
            return options;
        }());
}

namespace {

struct Identity {
    bool exists = false;
    ino_t ino = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    nlink_t links = 0;
};

Identity identityOf(const QString &path)
{
    Identity id;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return id;
    id.exists = true;
    id.ino = st.st_ino;
    id.uid = st.st_uid;
    id.gid = st.st_gid;
    id.mode = st.st_mode;
    id.links = st.st_nlink;
    return id;
}

bool isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// A print over a name that is not a plain new file, both ways: a link is
// written through (a dangling one makes its target, the link stays), a
// hard-linked file keeps its other names, a file keeps its owner and mode,
// the longest names are printed over, and nothing is left beside them.
TEST(ServerPrint, NamesThatAreNotPlainNewFiles)
{
    expectChildPasses([] {
        QTemporaryDir top;
        ASSERT_TRUE(top.isValid());
        const QString a = top.filePath("a"), b = top.filePath("b");
        ASSERT_TRUE(QDir().mkdir(a));
        ASSERT_TRUE(QDir().mkdir(b));
        struct Case {
            const char *what;
            QString print;  // the name given to the print
            QString reach;  // where the page must arrive
            QString other;  // another name of the same file, or empty
            bool same_inode;
        };
        std::vector<Case> cases;
        auto link = [](const QString &target, const QString &name) {
            EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()), 0);
        };
        cases.push_back({"dangling link", a + "/dangling.pdf", a + "/target.pdf", QString(), false});
        cases.push_back({"dangling link into another directory", a + "/across.pdf", b + "/across-target.pdf",
                         QString(), false});
        cases.push_back({"link into another directory", a + "/existing.pdf", b + "/existing-target.pdf", QString(),
                         false});
        cases.push_back({"hard-linked file", a + "/hard.pdf", a + "/hard.pdf", b + "/hard-too.pdf", true});
        cases.push_back({"file of mode 0640", a + "/mode.pdf", a + "/mode.pdf", QString(), false});
        if (geteuid() == 0) {
            cases.push_back({"file of mode 0444", a + "/ro.pdf", a + "/ro.pdf", QString(), false});
            cases.push_back({"another owner's file", a + "/owned.pdf", a + "/owned.pdf", QString(), false});
        } else {
            fprintf(stderr, "note: no read-only or other owner's file case (only root may print over them)\n");
        }
        for (int len = 249; len <= 255; len += 2) {
            const QString name = a + "/" + QString(len - 4, 'n') + ".pdf";
            cases.push_back({"name of 249-255 bytes", name, name, QString(), false});
        }
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
            for (const char *flag : {"0", "1"}) {
                for (const Case &c : cases) {
                    SCOPED_TRACE(std::string(c.what) + " " + flag + " " + s(c.print.right(30)));
                    // The name as it stands before each print.
                    QFile::remove(c.print);
                    QFile::remove(c.reach);
                    if (!c.other.isEmpty()) QFile::remove(c.other);
                    if (c.print != c.reach) {
                        if (QByteArray(c.what) == "link into another directory") writeText(c.reach, "old");
                        link(c.reach, c.print);
                    } else {
                        writeText(c.reach, "old");
                    }
                    if (!c.other.isEmpty()) {
                        ASSERT_EQ(::link(QFile::encodeName(c.reach).constData(), QFile::encodeName(c.other).constData()), 0);
                    }
                    const QByteArray path = QFile::encodeName(c.reach);
                    if (QByteArray(c.what) == "file of mode 0640") ::chmod(path.constData(), 0640);
                    if (QByteArray(c.what) == "file of mode 0444") ::chmod(path.constData(), 0444);
                    if (QByteArray(c.what) == "another owner's file") {
                        ASSERT_EQ(::chown(path.constData(), 65533, 65533), 0);
                    }
                    const Identity before = identityOf(c.reach);

                    expectOk(server, "print", p.viewport, {flag, c.print});
                    EXPECT_TRUE(isPdf(c.reach));
                    if (c.print != c.reach) {
                        EXPECT_TRUE(isLink(c.print)) << "the link was replaced";
                    }
                    if (!c.other.isEmpty()) {
                        EXPECT_TRUE(isPdf(c.other)) << "the other name was split off";
                    }
                    const Identity after = identityOf(c.reach);
                    if (before.exists) {
                        EXPECT_EQ(after.uid, before.uid);
                        EXPECT_EQ(after.gid, before.gid);
                        EXPECT_EQ(after.mode, before.mode);
                        EXPECT_EQ(after.links, before.links);
                        if (c.same_inode) {
                            EXPECT_EQ(after.ino, before.ino);
                        }
                    }
                }
            }
            // Nothing is left beside the files.
            for (const QString &d : {a, b})
                for (const QString &n : QDir(d).entryList(QDir::Files | QDir::Hidden | QDir::System))
                    EXPECT_FALSE(n.startsWith(".")) << s(n);
        });
    });
}

// Where a print cannot be written whole it fails with the system's reason
// and leaves the old file (and its other names) as they were: a pipe that
// no process reads (refused at once, never waited on: the child's time
// limit is the watchdog), a file-size limit below the page on a file
// written over and on one written in place (hard-linked). A good print
// follows each.
TEST(ServerPrint, RefusedPrintsLeaveTheOldFile)
{
    expectChildPasses(
        [] {
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString pipe = dir.filePath("pipe");
            ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
            const QString alone = dir.filePath("alone.pdf"), linked = dir.filePath("linked.pdf"),
                          other = dir.filePath("other-name.pdf");
            runServer([&](ZQ_GraphicsServer *server) {
                ok(server, "exec");
                Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
                for (const char *flag : {"0", "1"}) {
                    SCOPED_TRACE(flag);
                    expectError(server, "print", p.viewport, {flag, pipe},
                                "ZQ_GraphicsServer_render_print: cannot write '" + pipe +
                                    "' (no process reads the pipe).\n" + RENDER_LINE);

                    QFile::remove(alone);
                    QFile::remove(linked);
                    QFile::remove(other);
                    writeText(alone, "old alone");
                    writeText(linked, "old linked");
                    ASSERT_EQ(::link(QFile::encodeName(linked).constData(), QFile::encodeName(other).constData()), 0);
                    ::signal(SIGXFSZ, SIG_IGN);
                    struct rlimit was;
                    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
                    struct rlimit small = was;
                    small.rlim_cur = 600;
                    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
                    for (const QString &name : {alone, linked}) {
                        expectError(server, "print", p.viewport, {flag, name},
                                    "ZQ_GraphicsServer_render_print: cannot write '" + name + "' (File too large).\n" +
                                        RENDER_LINE);
                    }
                    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
                    EXPECT_EQ(readAll(alone), QByteArray("old alone"));
                    EXPECT_EQ(readAll(linked), QByteArray("old linked"));
                    EXPECT_EQ(readAll(other), QByteArray("old linked"));
                    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QRegExp("^\\.")),
                              QStringList());

                    for (const QString &name : {alone, linked}) {
                        expectOk(server, "print", p.viewport, {flag, name});
                        EXPECT_TRUE(isPdf(name));
                    }
                    EXPECT_TRUE(isPdf(other));
                }
            });
        },
        [] {
            ChildOptions options;
            options.timeout_seconds = 30;
            return options;
        }());
}

// Another user's file that the printing user may write, in a sticky
// directory (where only its owner may replace it): printed in place, its
// owner kept, as before the file was replaced by rename.
TEST(ServerPrint, AnotherUsersFileInAStickyDirectory)
{
    if (geteuid() != 0) GTEST_SKIP() << "making files of other users and becoming another user needs root";
    const uid_t nobody = 65534, other = 65533;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
    const QString shared = dir.filePath("shared.pdf");
    writeText(shared, "old");
    const QByteArray path = QFile::encodeName(shared);
    ASSERT_EQ(::chown(path.constData(), other, other), 0);
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);
    const Identity before = identityOf(shared);
    expectChildPasses([&] {
        ASSERT_EQ(::setgid(nobody), 0);
        ASSERT_EQ(::setuid(nobody), 0);
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
            for (const char *flag : {"0", "1"}) {
                SCOPED_TRACE(flag);
                expectOk(server, "print", p.viewport, {flag, shared});
                EXPECT_TRUE(isPdf(shared));
                const Identity after = identityOf(shared);
                EXPECT_EQ(after.ino, before.ino);
                EXPECT_EQ(after.uid, other);
                EXPECT_EQ(after.mode, before.mode);
            }
        });
    });
}

namespace {

// A plot item that, while its viewport is printed, prints another item to
// another file from inside that print, as a callback of the paint pass
// (a table's data request) may.
class NestingItem final : public ZQViewportItem {
  public:
    NestingItem(ZQViewport *viewport, ZQ_GraphicsServer *server, QString handle, QString file)
        : ZQViewportItem(viewport, nullptr, "NestingItem", 1), server(server), handle(handle), file(file)
    {
    }
    int drawViewportItem(QPainter *painter) override
    {
        painter->fillRect(QRect(10, 10, 30, 20), QColor(0, 0, 255));
        if (getViewportParent()->par.print_mode == 1 && !done) {
            done = true;
            int type = -1;
            void *item = ZQ_GraphicsServer_get_item(server, handle, &type, 0);
            inner_rc = item ? ZQ_GraphicsServer_render_print(server, type, item, inner_image, &file) : -2;
        }
        return 1;
    }
    void setVisibility() override {}
    ZQ_GraphicsServer *server;
    QString handle, file;
    int inner_image = 0;
    bool done = false;
    int inner_rc = 1;
};

}  // namespace

// A print started from inside another print's paint pass: both files are
// written, each by its own print, both ways, and the printer keeps the
// outer print's file.
TEST(ServerPrint, PrintInsideAPrintWritesBothFiles)
{
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString outer = dir.filePath("outer.pdf"), inner = dir.filePath("inner.pdf");
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
            Printed q = makeViewport(server, QString(), 120, 80, "#ff0000");
            for (int inner_image : {0, 1}) {
                SCOPED_TRACE(inner_image);
                QFile::remove(outer);
                QFile::remove(inner);
                NestingItem *nesting = nullptr;
                onQtThread([&] {
                    nesting = new NestingItem(viewportOf(server, p.viewport), server, q.frame, inner);
                    nesting->inner_image = inner_image;
                    nesting->setLayer("L");
                });
                flush();
                expectOk(server, "print", p.viewport, {"0", outer});
                int rc = 1;
                QString kept;
                onQtThread([&] {
                    rc = nesting->inner_rc;
                    kept = server->printer->outputFileName();
                });
                EXPECT_EQ(rc, 0);
                EXPECT_TRUE(isPdf(outer));
                EXPECT_TRUE(isPdf(inner));
                EXPECT_EQ(s(kept), s(outer));
                // The outer page shows the outer viewport (green), the inner
                // one the other (red).
                if (havePoppler()) {
                    int dpi = 0;
                    onQtThread([&] { dpi = server->printer->resolution(); });
                    EXPECT_FALSE(boxOf(rasterise(outer, dpi), qRgb(0, 255, 0)).isEmpty());
                    EXPECT_TRUE(boxOf(rasterise(outer, dpi), qRgb(255, 0, 0)).isEmpty());
                    EXPECT_FALSE(boxOf(rasterise(inner, dpi), qRgb(255, 0, 0)).isEmpty());
                }
            }
        });
    });
}

namespace {

// A plot item that draws two level lines as the map's vector layers do:
// one of width 0 (one pixel on the screen) in magenta, one of width 3 in
// dark red.
class LineItem final : public ZQViewportItem {
  public:
    explicit LineItem(ZQViewport *viewport) : ZQViewportItem(viewport, nullptr, "LineItem", 1) {}
    int drawViewportItem(QPainter *painter) override
    {
        ZQ_Color thin, thick;
        thin.color = QColor(255, 0, 255);
        thick.color = QColor(128, 0, 0);
        ZQ_setup_line(painter, &thin, 0, Qt::SolidLine, Qt::MiterJoin);
        painter->drawLine(QPointF(60, 60.5), QPointF(160, 60.5));
        ZQ_setup_line(painter, &thick, 3, Qt::SolidLine, Qt::MiterJoin);
        painter->drawLine(QPointF(60, 80.5), QPointF(160, 80.5));
        return 1;
    }
    void setVisibility() override {}
};

// The rows of the middle column of image that hold a colour.
int thickness(const QImage &image, int x, QRgb color)
{
    int rows = 0;
    for (int y = 0; y < image.height(); y++)
        if (near(image.pixel(x, y), color, 60)) rows++;
    return rows;
}

}  // namespace

// Print what the screen shows: every kind of item in every layer state, in
// a viewport and in the main window that holds it, printed both ways; each
// page compared with the screen grab of the same widget (to the tolerance
// of the resampling). Lines keep on paper the width they have on the
// screen, scaled with the page.
TEST(ServerPrint, PagesShowWhatTheScreenShows)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            ok(server, "mainwindow");
            QString bar = ok(server, "menubar", "mainwindow");
            ok(server, "menubar_addmenu", bar, {"File"});
            QString central = ok(server, "mainwindow_getframe", "mainwindow");
            onQtThread([&] {
                QWidget *window = widgetOf(server, "mainwindow");
                window->resize(360, 260);
                window->show();
            });
            enum State { NO_LAYER, LAYER, HIDDEN_LAYER, HIDDEN_ITEM };
            const char *names[] = {"no layer", "layer", "hidden layer", "hidden item"};
            int n = 0;
            for (State state : {NO_LAYER, LAYER, HIDDEN_LAYER, HIDDEN_ITEM}) {
                QString viewport = ok(server, "viewport", central);
                ASSERT_EQ(configure(server, viewport,
                                    {{"fill_frame", "#2050c0"}, {"fill", "#ffa000"}, {"margin", "30 20 15 25"}})
                              .status,
                          0);
                // The kinds: a filled shape, lines, axes and a text.
                QStringList items;
                onQtThread([&] {
                    ZQViewport *vp = viewportOf(server, viewport);
                    vp->par.logo = 0;
                    QString handle;
                    ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_POLYLINE,
                                                    new ModeItem(vp, QColor(0, 0, 255), QRect(80, 100, 60, 40)),
                                                    handle);
                    items << handle;
                    ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_POLYLINE, new LineItem(vp), handle);
                    items << handle;
                });
                items << ok(server, "axes", viewport);
                items << ok(server, "text", viewport, {"Shown", "0.3v", "0.8v"});
                for (const QString &item : items) {
                    if (state != NO_LAYER) ok(server, "setlayer", item, {"K"});
                    if (state == HIDDEN_ITEM) ok(server, "itemhide", item);
                    if (state == HIDDEN_LAYER) ok(server, "setitemstale", item);
                }
                if (state == HIDDEN_LAYER) {
                    QString full;
                    onQtThread([&] { full = "K:" + viewportOf(server, viewport)->par.name; });
                    ok(server, "setlayervisibility", full, {"0"});
                }
                ok(server, "update", viewport);
                flush();
                for (const QString &target : {viewport, QString("mainwindow")}) {
                    for (bool vector : {true, false}) {
                        SCOPED_TRACE(std::string(names[state]) + ", " + s(target) + (vector ? ", vector" : ", image"));
                        QImage grab;
                        onQtThread([&] { grab = widgetOf(server, target)->grab().toImage().convertToFormat(QImage::Format_RGB32); });
                        QString pdf = dir.filePath(QString("case%1.pdf").arg(n++));
                        expectOk(server, "print", target, {vector ? "0" : "1", pdf});
                        QImage printed = pageRegion(server, pdf, grab.size(), vector);
                        Match m = compareWithGrab(grab, printed);
                        // Texts and thin lines resampled (twice, for an
                        // image) differ in up to a few pixels in a hundred.
                        EXPECT_LE(m.bad, grab.width() * grab.height() / 40) << s(m.first_bad);
                        EXPECT_LE(m.edge_share, 0.08);
                        // Blue (the filled shape) shows exactly where the
                        // screen shows it.
                        EXPECT_EQ(boxOf(printed, qRgb(0, 0, 255)).isEmpty(), boxOf(grab, qRgb(0, 0, 255)).isEmpty());
                        // Lines four times as thick at four times the scale.
                        bool shown = !boxOf(grab, qRgb(255, 0, 255)).isEmpty();
                        if (shown && target == viewport) {
                            QImage fine = pageRegion(server, pdf, grab.size(), vector, 4);
                            int x = 4 * 110;
                            EXPECT_NEAR(thickness(fine, x, qRgb(255, 0, 255)), 4, 1.5);
                            EXPECT_NEAR(thickness(fine, x, qRgb(128, 0, 0)), 12, 2.5);
                        }
                    }
                }
                ok(server, "delete", viewport);
            }
        });
    });
}

// A table taller than its frame: on the page, as on the screen, the last
// row shown is cut at the frame's edge, and nothing is drawn past the
// widget printed. A frame, the spreadsheet alone and a main window, both
// ways.
TEST(ServerPrint, TablesAreCutAtTheirWidgets)
{
    if (!havePoppler()) GTEST_SKIP() << "pdftoppm and pdfimages (poppler-utils) are needed";
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            ok(server, "mainwindow");
            QString central = ok(server, "mainwindow_getframe", "mainwindow");
            QString frame = ok(server, "frame");
            QString sheet;
            onQtThread([&] {
                for (QWidget *parent : {widgetOf(server, frame), widgetOf(server, central)}) {
                    QTableWidget *table = new QTableWidget(40, 3, parent);
                    for (int row = 0; row < 40; row++)
                        for (int column = 0; column < 3; column++)
                            table->setItem(row, column, new QTableWidgetItem(QString("r%1 c%2").arg(row).arg(column)));
                    QGridLayout *layout = new QGridLayout(parent);
                    layout->setContentsMargins(0, 0, 0, 0);
                    layout->addWidget(table, 0, 0);
                    if (sheet.isEmpty()) ZQ_GraphicsServer_set_item(server, ZQ_GS_SPREADSHEET, table, sheet);
                    parent->window()->resize(300, 200);
                    parent->window()->show();
                }
            });
            flush();
            int n = 0, dpi = 0;
            QRect page, paper;
            onQtThread([&] {
                dpi = server->printer->resolution();
                page = server->printer->pageLayout().paintRectPixels(dpi);
                paper = server->printer->pageLayout().fullRectPixels(dpi);
            });
            for (const QString &target : {frame, sheet, QString("mainwindow")}) {
                for (bool vector : {true, false}) {
                    SCOPED_TRACE(s(target) + (vector ? ", vector" : ", image"));
                    QImage grab;
                    onQtThread([&] { grab = widgetOf(server, target)->grab().toImage().convertToFormat(QImage::Format_RGB32); });
                    QString pdf = dir.filePath(QString("table%1.pdf").arg(n++));
                    expectOk(server, "print", target, {vector ? "0" : "1", pdf});
                    QImage printed = pageRegion(server, pdf, grab.size(), vector);
                    // A table is mostly text, whose resampled edges make up
                    // the differences.
                    Match m = compareWithGrab(grab, printed);
                    EXPECT_LE(m.bad, grab.width() * grab.height() / 20) << s(m.first_bad);
                    EXPECT_LE(m.edge_share, 0.2);
                    // Where the widget lies on the page, and what was drawn.
                    const int w = grab.width(), h = grab.height();
                    QRectF expected;
                    if (vector) {
                        double scale = std::min((double)page.width() / w, (double)page.height() / h);
                        QPointF centre(page.x() + paper.x() + page.width() / 2, page.y() + paper.y() + page.height() / 2);
                        expected = QRectF(centre.x() - (w / 2) * scale, centre.y() - (h / 2) * scale, w * scale, h * scale);
                    } else {
                        QSize size(page.height() * w / h, page.height());
                        if (size.width() > page.width()) size = QSize(page.width(), page.width() * h / w);
                        expected = QRectF(page.x(), page.y(), size.width(), size.height());
                    }
                    QImage whole = rasterise(pdf, dpi);
                    QRect inked;
                    for (int y = 0; y < whole.height(); y++)
                        for (int x = 0; x < whole.width(); x++)
                            if (!near(whole.pixel(x, y), qRgb(255, 255, 255), 8)) inked |= QRect(x, y, 1, 1);
                    EXPECT_GE(inked.left(), expected.left() - 1.5);
                    EXPECT_GE(inked.top(), expected.top() - 1.5);
                    EXPECT_LE(inked.right() + 1, expected.right() + 1.5);
                    EXPECT_LE(inked.bottom() + 1, expected.bottom() + 1.5);
                }
            }
        });
    });
}

namespace {

// A plot item whose drawing runs out of memory while short_of_memory is
// set, as an item's drawing may when memory is short.
class ShortItem final : public ZQViewportItem {
  public:
    explicit ShortItem(ZQViewport *viewport) : ZQViewportItem(viewport, nullptr, "ShortItem", 1) {}
    int drawViewportItem(QPainter *painter) override
    {
        turns++;
        if (short_of_memory) throw std::bad_alloc();
        painter->fillRect(QRect(60, 40, 30, 20), QColor(255, 0, 0));
        return 1;
    }
    void setVisibility() override {}
    bool short_of_memory = true;
    int turns = 0;
};

}  // namespace

// A page that an item could not be drawn on for want of memory would lack
// that item: both kinds of print are refused saying so and the old file is
// kept, while the screen goes on showing the rest. Once the item draws
// again the print is written with it.
TEST(ServerPrint, AnItemShortOfMemoryRefusesThePrint)
{
    expectChildPasses([] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString name = dir.filePath("page.pdf");
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
            ShortItem *item = nullptr;
            onQtThread([&] {
                item = new ShortItem(viewportOf(server, p.viewport));
                item->setLayer("L2");
            });
            flush();
            for (const char *flag : {"0", "1"}) {
                SCOPED_TRACE(flag);
                writeText(name, "old page");
                int turns = 0;
                onQtThread([&] { turns = item->turns; });
                Reply r = send(server, "print", p.viewport, {flag, name});
                EXPECT_EQ(r.rc, -1) << s(r.text);
                EXPECT_NE(s(r.text).find("out of memory; '" + s(name) + "' was not printed."), std::string::npos)
                    << s(r.text);
                EXPECT_EQ(readAll(name), QByteArray("old page"));
                onQtThread([&] { EXPECT_GT(item->turns, turns); });
            }
            QImage shown;
            onQtThread([&] { shown = render(viewportOf(server, p.viewport)); });
            EXPECT_EQ(shown.pixel(20, 15), qRgb(0, 0, 255));
            EXPECT_EQ(shown.pixel(70, 50), qRgb(0, 255, 0));

            onQtThread([&] { item->short_of_memory = false; });
            for (const char *flag : {"0", "1"}) {
                SCOPED_TRACE(flag);
                expectOk(server, "print", p.viewport, {flag, name});
                EXPECT_TRUE(isPdf(name));
                if (havePoppler()) {
                    int dpi = 0;
                    onQtThread([&] { dpi = server->printer->resolution(); });
                    EXPECT_FALSE(boxOf(rasterise(name, dpi), qRgb(255, 0, 0)).isEmpty());
                }
            }
        });
    });
}

// A print on a printer (not a PDF file), painted on a test device: a page
// whose drawing found memory short (Qt's warning of it, ENOMEM left, a
// drawing of ours noted short) is refused for memory even though the
// printer took it; one the printer did not begin or end is said to have
// failed on it. Only a page ended whole with nothing short is printed.
TEST(ServerPrint, PrinterPagesShortOrUnfinishedAreNotSaidPrinted)
{
    ensureApplication();
    ZQ_InstallMessageHandler();
    QImage image(61, 45, QImage::Format_RGB32);
    image.fill(QColor(0, 160, 0));
    const std::string refused = "ZQ_GraphicsServer_render_print: out of memory; 'the page' was not printed.\n";
    const std::string failed = "ZQ_GraphicsServer_render_print: cannot print on printer 'desk'.\n";
    const struct {
        const char *what;
        bool begins, ends, warns, enomem, noted;
        const std::string &said;  // empty: printed
    } cases[] = {
        {"printed", true, true, false, false, false, std::string()},
        {"a warning of a shortage", true, true, true, false, false, refused},
        {"ENOMEM left", true, true, false, true, false, refused},
        {"a drawing noted short", true, true, false, false, true, refused},
        {"not begun", false, true, false, false, false, failed},
        {"not ended", true, false, false, false, false, failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zu_clear_register(0);
        TestPrinter printer;
        printer.engine.begins = c.begins;
        printer.engine.ends = c.ends;
        printer.engine.warns = c.warns;
        printer.engine.enomem = c.enomem;
        errno = 0;
        const int rc = ZQ_GraphicsServer_print_page_on(&printer, "desk", QString(), [&](QPainter &painter) {
            painter.drawImage(QRect(0, 0, 610, 450), image);
            if (c.noted) ZQ_note_drawing_short();
        });
        char *text = zu_log_queue_text(0);
        const std::string queued = text ? text : "";
        free(text);
        zu_clear_register(0);
        EXPECT_EQ(rc, c.said.empty() ? 0 : -1);
        EXPECT_EQ(queued, c.said);
        EXPECT_EQ(printer.engine.drawn, c.begins ? 1 : 0);
    }
}

// One block of a print's own finding no memory (run with the allocator
// stand-in preloaded; disabled in the plain run, where nothing can fail):
// each of the two blocks the PDF writer compresses the page through as it
// ends, tried before the page begins (the second one failing inside the
// writer would end the process), and the text of the reply of a print into
// a file named as another kind, made before the page (made after it, the
// new file would be written and the print refused all the same). The
// print is refused saying it was short of memory, in those words alone
// (no errno the shortage did not set), the old file kept; the next print,
// memory back, is written.
TEST(PrintsShortOfMemory, DISABLED_OneBlockRefusesThePrintBeforeThePage)
{
    const failalloc::StandIn standIn;
    ASSERT_NE(standIn.arm, nullptr) << "the allocator stand-in is not preloaded";
    expectChildPasses([&] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A long name: the reply's text is of a size no other block of the
        // print has.
        const QString pdf = dir.filePath("page.pdf"), png = dir.filePath(QString(60, 'p') + ".png");
        const QString reply_text = QString("ZQ_GraphicsServer_print: '%1' was written as a PDF file: a print into a "
                                           "file is always a PDF, whatever the file's name.")
                                       .arg(png);
        // The bytes of a string of that many characters (header, characters
        // and the ending null).
        const std::string reply_bytes = std::to_string(24 + 2 * (reply_text.size() + 1));
        const char *const chunk = "10000064";
        const struct {
            const char *what;
            const QString &name;
            const char *from;
            const char *nth;
        } cases[] = {
            {"the writer's first block", pdf, chunk, "1"},
            {"the writer's second block", pdf, chunk, "2"},
            {"the reply's text", png, reply_bytes.c_str(), "1"},
        };
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
            for (const auto &c : cases) {
                for (const char *flag : {"0", "1"}) {
                    SCOPED_TRACE(std::string(c.what) + (flag[0] == '0' ? ", vector" : ", image"));
                    writeText(c.name, "old page");
                    // What a call of this thread left in errno before.
                    onQtThread([] { errno = ENOENT; });
                    Reply r;
                    standIn.oneBlockShort(c.from, c.from, c.nth, [&] { r = send(server, "print", p.viewport,
                                                                                  {flag, c.name}); });
                    EXPECT_EQ(standIn.failed(), 1);
                    EXPECT_EQ(r.rc, -1);
                    const std::string said = s(r.text);
                    const std::string expected =
                        c.name == pdf ? "ZQ_GraphicsServer_render_print: out of memory; '" + s(c.name) +
                                            "' was not printed.\n" + s(RENDER_LINE)
                                      : std::string("ZQ_GraphicsServer_process: out of memory in 'print'.\n");
                    EXPECT_EQ(said, expected);
                    EXPECT_EQ(readAll(c.name), QByteArray("old page"));
                    Reply later = send(server, "print", p.viewport, {flag, c.name});
                    EXPECT_EQ(later.rc, 0) << s(later.text);
                    EXPECT_TRUE(isPdf(c.name));
                }
            }
        });
    }, [] {
        // The child runs this test too, disabled as it is.
        ChildOptions options;
        options.env.push_back({"GTEST_ALSO_RUN_DISABLED_TESTS", "1"});
        return options;
    }());
}

// A vector print of a part of a large premultiplied image converts the
// part alone for the page: no block of the whole image's converted pixels
// is asked for (run with the allocator stand-in preloaded; that block
// failing would refuse the print).
TEST(PrintsShortOfMemory, DISABLED_APartOfALargeImageIsConvertedAlone)
{
    const failalloc::StandIn standIn;
    ASSERT_NE(standIn.arm, nullptr) << "the allocator stand-in is not preloaded";
    expectChildPasses([&] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString pdf = dir.filePath("page.pdf");
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 300, 220, "#ffffff");
            ReliefItem *item = nullptr;
            onQtThread([&] {
                item = new ReliefItem(viewportOf(server, p.viewport), true);
                item->setLayer("L");
            });
            flush();
            const std::string whole = std::to_string((size_t)item->image.width() * item->image.height() * 4);
            Reply r;
            standIn.oneBlockShort(whole.c_str(), whole.c_str(), "1",
                                  [&] { r = send(server, "print", p.viewport, {"0", pdf}); });
            EXPECT_EQ(standIn.failed(), 0);
            EXPECT_EQ(r.rc, 0) << s(r.text);
            EXPECT_TRUE(isPdf(pdf));
        });
    }, [] {
        ChildOptions options;
        options.env.push_back({"GTEST_ALSO_RUN_DISABLED_TESTS", "1"});
        return options;
    }());
}

// The PDF writer's end maps each font it embeds back to its characters
// through a block of 65,536 entries that it does not check: without it the
// process ended with a signal inside the writer. A vector print of text in
// two fonts short of the first or the second such block is refused before
// the page begins, saying so, the old file kept; the next print, memory
// back, is written (run with the allocator stand-in preloaded).
TEST(PrintsShortOfMemory, DISABLED_AFontsMapRefusesAVectorPrintBeforeThePage)
{
    const failalloc::StandIn standIn;
    ASSERT_NE(standIn.arm, nullptr) << "the allocator stand-in is not preloaded";
    expectChildPasses([&] {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString pdf = dir.filePath("page.pdf");
        // The entries (4 bytes each) and the array's header.
        const std::string map_bytes = std::to_string(0x10000 * 4 + 24);
        runServer([&](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            Printed p = makeViewport(server, QString(), 200, 100, "#00ff00");
            const QString plain = ok(server, "text", p.viewport, {"Plain", "0.3v", "0.3v"});
            const QString bold = ok(server, "text", p.viewport, {"Bold", "0.6v", "0.7v"});
            ASSERT_EQ(configure(server, plain, {{"font", "Helvetica 14"}}).status, 0);
            ASSERT_EQ(configure(server, bold, {{"font", "Helvetica 14 Bold"}}).status, 0);
            flush();
            for (const char *nth : {"1", "2"}) {
                SCOPED_TRACE(nth);
                writeText(pdf, "old page");
                Reply r;
                standIn.oneBlockShort(map_bytes.c_str(), map_bytes.c_str(), nth,
                                      [&] { r = send(server, "print", p.viewport, {"0", pdf}); });
                EXPECT_EQ(standIn.failed(), 1);
                EXPECT_EQ(r.rc, -1);
                EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_render_print: out of memory; '" + s(pdf) +
                                         "' was not printed.\n" + s(RENDER_LINE));
                EXPECT_EQ(readAll(pdf), QByteArray("old page"));
                Reply later = send(server, "print", p.viewport, {"0", pdf});
                EXPECT_EQ(later.rc, 0) << s(later.text);
                EXPECT_TRUE(isPdf(pdf));
            }
        });
    }, [] {
        ChildOptions options;
        options.env.push_back({"GTEST_ALSO_RUN_DISABLED_TESTS", "1"});
        return options;
    }());
}

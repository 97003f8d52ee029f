// The status window's tables under a memory shortage: once a table exists
// the new handler that counts failed allocations is in place, and a model
// asked by Qt for a cell or a header while every allocation fails answers
// nothing and counts the shortage, never throwing into Qt's frames. The
// window's print is refused, an old file kept, when its picture or a part
// of it found no memory. The shortage is made by the allocator stand-in
// preloaded into a child run of this program (skipped where the stand-in
// is not built).
#include <gtest/gtest.h>

#include "../../../support/fail_alloc_controls.h"
#include "../../../support/test_print_device.h"
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QPaintEngine>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "ZQ_DrawingShort.h"
#include "ZQ_PageBytes.h"
#include "mwruxstatgui.h"
#include "ruxstatclientsmodel.h"
#include "ruxstatclientsview.h"
#include "ruxstatsourcesmodel.h"
#include "ruxstatsourcesview.h"
#include "support_ruxstat.h"

namespace {

using failalloc::control_f;
using failalloc::StandIn;

// Run in the child, under the stand-in: each table's model asked through a
// proxy of Qt's (as the view asks it) with every allocation failing.
TEST(TableShortagesChild, DISABLED_ModelsAnswerNothingAndCount)
{
    ruxstattest::ensureEnvironment();
    const StandIn standIn;
    const control_f arm = standIn.arm, disarm = standIn.disarm;
    ASSERT_NE(arm, nullptr) << "the allocator stand-in is not preloaded";
    std::set_new_handler(nullptr);
    ClientsView clientsView;
    SourcesView sourcesView;
    EXPECT_EQ(std::get_new_handler(), &ZQ_counting_new_handler) << "no counting new handler once a table exists";

    RuxstatClientsModel clients;
    RuxstatSourcesModel sources;
    struct Case {
        const char *what;
        QAbstractItemModel *model;
        int section;
    };
    const Case cases[] = {{"clients", &clients, 0}, {"clients", &clients, 10}, {"sources", &sources, 0},
                          {"sources", &sources, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.section));
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(c.model);
        const QVariant unarmed = proxy.headerData(c.section, Qt::Horizontal, Qt::DisplayRole);
        EXPECT_TRUE(unarmed.isValid());
        const unsigned long before = ZQ_memory_shortages();
        QVariant armed;
        bool threw = false;
        setenv("QV_FAIL_ALLOC_P", "1", 1);
        arm();
        try {
            armed = proxy.headerData(c.section, Qt::Horizontal, Qt::DisplayRole);
        } catch (...) {
            threw = true;
        }
        disarm();
        unsetenv("QV_FAIL_ALLOC_P");
        EXPECT_FALSE(threw) << "a shortage thrown through Qt's frames";
        EXPECT_FALSE(armed.isValid());
        EXPECT_NE(ZQ_memory_shortages(), before) << "a header cut short and not counted";
        // Memory back, the same answer as before.
        EXPECT_EQ(proxy.headerData(c.section, Qt::Horizontal, Qt::DisplayRole), unarmed);
    }

    // A failed operator new is counted by the handler the tables put in.
    const unsigned long before = ZQ_memory_shortages();
    setenv("QV_FAIL_ALLOC_P", "1", 1);
    arm();
    bool threw = false;
    try {
        ::operator delete(::operator new(64));
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    disarm();
    unsetenv("QV_FAIL_ALLOC_P");
    EXPECT_TRUE(threw);
    EXPECT_NE(ZQ_memory_shortages(), before);
}

// A part of the window whose paint memory cut short (as a table's model
// that had no memory for a cell counts it): left out of the picture.
class ShortPart : public QWidget {
  public:
    explicit ShortPart(QWidget *parent) : QWidget(parent) {}

  protected:
    void paintEvent(QPaintEvent *) override { ZQ_note_drawing_short(); }
};

// The file's content, or "(none)".
QByteArray content(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// A page printed before, which a refused print leaves as it is.
bool writeOldPage(const QString &name)
{
    QFile old(name);
    return old.open(QIODevice::WriteOnly | QIODevice::Truncate) && old.write("old page") == 8;
}

// A print to page.pdf in a folder of its own, under the stand-in.
class PrintShortages : public testing::Test
{
  protected:
    void SetUp() override
    {
        ruxstattest::ensureEnvironment();
        ASSERT_NE(standIn.arm, nullptr) << "the allocator stand-in is not preloaded";
        ASSERT_TRUE(dir.isValid());
    }
    long failed() const { return standIn.failed(); }
    // A printer to page.pdf, kept until the test ends.
    QPrinter *pdfPrinter()
    {
        printers.emplace_back(new QPrinter(QPrinter::HighResolution));
        printers.back()->setOutputFormat(QPrinter::PdfFormat);
        printers.back()->setOutputFileName(name);
        return printers.back().get();
    }
    std::vector<std::unique_ptr<QPrinter>> printers;
    // A print refused for memory kept the old page; memory back, print
    // makes the page.
    template <class Print>
    void expectRefusedThenPrinted(const QString &said, Print print) const
    {
        EXPECT_EQ(said.toStdString(), "ruxstat_gui: out of memory; '" + name.toStdString() + "' was not printed");
        EXPECT_EQ(content(name), QByteArray("old page"));
        EXPECT_EQ(print(), QString());
        EXPECT_TRUE(content(name).startsWith("%PDF-"));
    }

    const StandIn standIn;
    QTemporaryDir dir;
    const QString name = dir.filePath("page.pdf");
};
class WindowPrintShortagesChild : public PrintShortages {};
class ImagePrintShortagesChild : public PrintShortages {};

// The window's print, from its picture, with memory short for that picture
// (run in the child, under the stand-in: the block of its pixels fails) or
// for a part of it: refused with the message of a print refused for
// memory, the old file as it was; memory back, the page is printed.
TEST_F(WindowPrintShortagesChild, DISABLED_RefusedAndTheOldFileKept)
{
    MWRuxstatGui window(nullptr, {"ruxstat_gui"});
    window.resize(613, 457);
    const QSize size = window.size();
    const std::string pixels = std::to_string((unsigned long)size.width() * size.height() * 4);

    const struct {
        const char *what;
        bool picture_short;  // else a part of it
    } cases[] = {{"the picture", true}, {"a part", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeOldPage(name));
        QPrinter &printer = *pdfPrinter();
        QString said;
        if (c.picture_short) {
            // The first block of the picture's size is its pixels.
            standIn.oneBlockShort(pixels.c_str(), pixels.c_str(), "1", [&] { said = window.printWindow(&printer); });
            EXPECT_EQ(failed(), 1);
        } else {
            std::unique_ptr<ShortPart> part(new ShortPart(window.centralWidget()));
            part->setGeometry(10, 10, 50, 20);
            said = window.printWindow(&printer);
        }
        expectRefusedThenPrinted(said, [&] { return window.printWindow(&printer); });
    }
}

// A page of an image alone, as the window's print makes it, with memory
// short at one step of it (run in the child, under the stand-in): the grey
// copy a grey print is made from (its pixels, or the record Qt keeps them
// in, thrown), the PDF writer's blocks for the image
// (which it takes unchecked, and are tried before the page), or the page's
// bytes as the writer puts them out, or the file's name in its encoding.
// Refused with the message of a print refused for memory, the old file as
// it was; memory back, the page is printed.
TEST_F(ImagePrintShortagesChild, DISABLED_RefusedAndTheOldFileKept)
{
    // Rows 613 pixels wide: the grey copy is kept as 32-bit pixels.
    QImage image(613, 457, QImage::Format_RGB32);
    image.fill(QColor(0, 160, 0));
    const std::string grey_bytes = std::to_string(613UL * 4 * 457);

    const struct {
        const char *what;
        bool grey;
        const char *from, *to;  // of the blocks failing
        const char *nth;        // the one of them that fails
        const char *caller;     // else: the blocks asked for from inside it
        bool errno_kept;        // the refusal leaves no ENOMEM behind
    } cases[] = {
        {"the grey copy", true, grey_bytes.c_str(), grey_bytes.c_str(), "1", nullptr, false},
        {"the grey copy's record", true, nullptr, nullptr, "1", "_ZN10QImageData6create", false},
        {"the writer's blocks for the image", false, "300000", "5000000", "1", nullptr, false},
        {"the writer's blocks for the page's end", false, "10000000", "10000064", "1", nullptr, false},
        {"the writer's blocks for the grey image", true, "200000", nullptr, "2", nullptr, false},
        // The page's first bytes, as the writer begins it.
        {"the page's bytes", false, nullptr, nullptr, "1", "_ZN9QIODevice5write", false},
        // The same with nothing else to tell of it than the page's own
        // bytes: the later writes find room, and the page would be whole
        // but for a hole.
        {"the page's bytes, errno as it was", false, nullptr, nullptr, "1", "_ZN9QIODevice5write", true},
        // The file's name in the file system's encoding, once the page is
        // made.
        {"the file's name", false, nullptr, nullptr, "1", "_ZN7QString18toLocal8Bit_helper", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeOldPage(name));
        QPrinter &printer = *pdfPrinter();
        if (c.grey) printer.setColorMode(QPrinter::GrayScale);
        QString said;
        bool threw = false;
        auto print = [&] {
            try {
                said = MWRuxstatGui::printImage(&printer, image);
            } catch (...) {
                threw = true;
            }
        };
        if (c.caller != nullptr) {
            setenv("QV_FAIL_ALLOC_CALLER", c.caller, 1);
            setenv("QV_FAIL_ALLOC_NTH", c.nth, 1);
            if (c.errno_kept) setenv("QV_FAIL_ALLOC_ERRNO_KEPT", "1", 1);
            standIn.arm();
            print();
            standIn.disarm();
            unsetenv("QV_FAIL_ALLOC_CALLER");
            unsetenv("QV_FAIL_ALLOC_NTH");
            unsetenv("QV_FAIL_ALLOC_ERRNO_KEPT");
        } else {
            standIn.oneBlockShort(c.from, c.to, c.nth, print);
        }
        EXPECT_EQ(failed(), 1);
        EXPECT_FALSE(threw) << "a shortage thrown out of the print";
        expectRefusedThenPrinted(said, [&] { return MWRuxstatGui::printImage(&printer, image); });
    }
}

struct PageStopped {};

// The bytes of a page made in memory, with a write that has no room (past
// the largest page there may be: no allocation, no errno): the write
// fails, the page is cut short and the shortage counted, and what the
// writer is told afterwards is the mode's: every write fails, or the first
// shortage stops the page at once and the writes of its ending are let go.
// The page keeps only the bytes written before.
TEST(PageBytes, AWriteWithoutRoomCutsThePageShort)
{
    const struct {
        const char *what;
        ZQ_PageBytes::Shortage mode;
    } cases[] = {{"fail", ZQ_PageBytes::Fail}, {"stop", ZQ_PageBytes::Stop}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes;
        ZQ_PageBytes page(&bytes, c.mode, [] { throw PageStopped(); });
        ASSERT_TRUE(page.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        ASSERT_EQ(page.write("%PDF-", 5), 5);
        EXPECT_FALSE(page.cutShort());
        const unsigned long shortages = ZQ_memory_shortages();
        errno = 0;
        ASSERT_TRUE(page.seek(INT_MAX - 2));
        bool stopped = false;
        qint64 wrote = 0;
        try {
            wrote = page.write("obj", 3);
        } catch (const PageStopped &) {
            stopped = true;
        }
        EXPECT_EQ(stopped, c.mode == ZQ_PageBytes::Stop);
        if (!stopped) {
            EXPECT_EQ(wrote, -1);
        }
        EXPECT_TRUE(page.cutShort());
        EXPECT_NE(ZQ_memory_shortages(), shortages) << "the shortage was not counted";
        // A later write that would find room.
        ASSERT_TRUE(page.seek(5));
        EXPECT_EQ(page.write("x", 1), c.mode == ZQ_PageBytes::Stop ? 1 : -1);
        EXPECT_EQ(bytes, QByteArray("%PDF-"));
    }
}

// The window's print on a printer (not a PDF file): a page whose drawing
// found memory short is refused for memory, even though the printer took
// it; one the printer did not begin or end is said to have failed on it.
TEST(PrinterPrint, ShortOrUnfinishedPagesAreNotSaidPrinted)
{
    ruxstattest::ensureEnvironment();
    QImage image(61, 45, QImage::Format_RGB32);
    image.fill(QColor(0, 160, 0));
    const QString refused = "ruxstat_gui: out of memory; 'the page' was not printed";
    const QString failed = "ruxstat_gui: cannot print on printer 'desk'";
    const struct {
        const char *what;
        bool begins, ends, warns, enomem;
        QString said;
    } cases[] = {
        {"printed", true, true, false, false, QString()},
        {"a warning of a shortage", true, true, true, false, refused},
        {"ENOMEM left", true, true, false, true, refused},
        {"not begun", false, true, false, false, failed},
        {"not ended", true, false, false, false, failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestPrinter printer;
        printer.engine.begins = c.begins;
        printer.engine.ends = c.ends;
        printer.engine.warns = c.warns;
        printer.engine.enomem = c.enomem;
        errno = 0;
        EXPECT_EQ(MWRuxstatGui::printImageOn(&printer, "desk", image).toStdString(), c.said.toStdString());
        EXPECT_EQ(printer.engine.drawn, c.begins ? 1 : 0);
    }
}

// The window's slots and its clock's, which Qt calls, with every
// allocation failing (run in the child, under the stand-in): nothing is
// thrown into Qt's frames, and memory back, a message still opens its box.
TEST(WindowSlotShortagesChild, DISABLED_NothingThrownIntoQt)
{
    ruxstattest::ensureEnvironment();
    const StandIn standIn;
    const control_f arm = standIn.arm, disarm = standIn.disarm, failed = standIn.failed;
    ASSERT_NE(arm, nullptr) << "the allocator stand-in is not preloaded";
    MWRuxstatGui window(nullptr, {"ruxstat_gui"});
    window.show();
    // The window's threads are under way before memory runs short: a
    // thread that starts then ends the process in its first allocation
    // (Qt's and glib's, whose shortages are not ours to mend). The clock's
    // and the poller's have run their start; the lookup thread has its
    // event dispatcher.
    for (QObject *worker : {static_cast<QObject *>(window.clock()), static_cast<QObject *>(window.ruxstatter())})
        ASSERT_TRUE(QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection));
    QThread *lookups = window.ruxstatter()->dns()->thread();
    while (lookups->eventDispatcher() == nullptr) QThread::yieldCurrentThread();
    // A clock of the test's own (the window's ticks in its own thread),
    // its time sent as the window's is, queued to another thread.
    ClockUpdater clock;
    QString ticked;
    QObject::connect(&clock, &ClockUpdater::timeChanged, &window, [&](QString t) { ticked = t; },
                     Qt::QueuedConnection);
    const QString text = "ruxstat_gui: a message of the test";
    const struct {
        QObject *object;
        const char *slot;
        bool with_text;
    } cases[] = {{&window, "updateSummary()", false},
                 {&window, "updateClock(QString)", true},
                 {&window, "errorString(QString)", true},
                 {&window, "on_actionPrint_triggered()", false},
                 {&window, "on_actionQuit_triggered()", false},
                 {&clock, "update()", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        const QMetaObject *meta = c.object->metaObject();
        const int index = meta->indexOfMethod(c.slot);
        ASSERT_GE(index, 0);
        const QMetaMethod method = meta->method(index);
        bool threw = false;
        setenv("QV_FAIL_ALLOC_P", "1", 1);
        arm();
        try {
            if (c.with_text)
                method.invoke(c.object, Qt::DirectConnection, Q_ARG(QString, text));
            else
                method.invoke(c.object, Qt::DirectConnection);
        } catch (...) {
            threw = true;
        }
        disarm();
        unsetenv("QV_FAIL_ALLOC_P");
        EXPECT_GT(failed(), 0) << "nothing allocated";
        EXPECT_FALSE(threw) << "a shortage thrown into Qt's frames";
    }
    EXPECT_EQ(window.errorBoxesShown(), 0);
    window.errorString(text);
    EXPECT_EQ(window.errorBoxesShown(), 1);
}

// A part of the window whose paint runs out of memory inside Qt's own
// frames (the throw passes through Qt's render, as one of Qt's own blocks
// would).
class ThrowingPart : public QWidget {
  public:
    explicit ThrowingPart(QWidget *parent) : QWidget(parent) {}

  protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        throw std::bad_alloc();
    }
};

// A shortage thrown out of Qt's render of the window leaves Qt's painter
// begun on it and its locks held: the process ends saying why, never a
// refusal after which the next print hangs or paints on a dangling
// painter.
TEST(WindowPrintShortagesDeathTest, AShortageThrownOutOfQtsRenderEndsTheProcessSayingWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ruxstattest::ensureEnvironment();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_DEATH(
        {
            MWRuxstatGui window(nullptr, {"ruxstat_gui"});
            window.resize(300, 200);
            ThrowingPart *part = new ThrowingPart(window.centralWidget());
            part->setGeometry(10, 10, 50, 20);
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(dir.filePath("page.pdf"));
            window.printWindow(&printer);
        },
        "ruxstat_gui: print: out of memory inside Qt's drawing");
}

// The window's print to a PDF file with one allocation failing inside a
// call of Qt's (run in a child of its own, under the stand-in, with the
// failing allocation and the colour mode named by the parent): its plugin
// lookup, where the page's writer looks its image writer up holding the
// lookup's lock, also as it writes a grey print's page. A print after the
// armed one is done too, which waits on that lock for ever if it was left
// held.
TEST(WindowPrintLockChild, DISABLED_PrintsWithQtsPluginLookupShort)
{
    ruxstattest::ensureEnvironment();
    const StandIn standIn;
    ASSERT_NE(standIn.arm, nullptr) << "the allocator stand-in is not preloaded";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MWRuxstatGui window(nullptr, {"ruxstat_gui"});
    window.resize(613, 457);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("page.pdf"));
    if (getenv("RUXSTAT_TEST_GREY") != nullptr) printer.setColorMode(QPrinter::GrayScale);
    EXPECT_EQ(window.printWindow(&printer), QString());
    standIn.arm();
    const QString said = window.printWindow(&printer);
    standIn.disarm();
    printf("armed print: failed %ld, said [%s]\n", standIn.failed(), said.toLocal8Bit().constData());
    fflush(stdout);
    printf("next print: [%s]\n", window.printWindow(&printer).toLocal8Bit().constData());
}

// A shortage thrown out of Qt's making of the page, where Qt held its
// plugin lookup's lock (the first lookup, for the formats it may write an
// image in, and a later one, as it makes the writer; a grey print's page
// too): the process ends saying why, never a refusal after which the next
// print waits for ever.
TEST(WindowPrintShortages, AShortageInsideQtsMakingOfThePageEndsTheProcessNeverAHang)
{
#ifndef QV_FAIL_ALLOC_LIB
    GTEST_SKIP() << "the allocator stand-in is not built (sanitizer build)";
#else
    ruxstattest::ensureEnvironment();
    const struct {
        const char *caller, *nth;
        bool grey;
    } cases[] = {{"_ZNK14QFactoryLoader8metaDataEv", "1", false},
                 {"_ZNK14QFactoryLoader8metaDataEv", "6", false},
                 {"_ZNK14QFactoryLoader8metaDataEv", "1", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("allocation ") + c.nth + " inside " + c.caller);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", QV_FAIL_ALLOC_LIB);
        env.insert("QV_FAIL_ALLOC_CALLER", c.caller);
        env.insert("QV_FAIL_ALLOC_NTH", c.nth);
        if (c.grey) env.insert("RUXSTAT_TEST_GREY", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=WindowPrintLockChild.*", "--gtest_color=no"});
        ASSERT_TRUE(child.waitForStarted());
        // A hang check, not a timing: the run takes about a second.
        const bool ended = child.waitForFinished(60000);
        if (!ended) child.kill();
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
        ASSERT_TRUE(ended) << "the print after a refused one waits for ever\n" << out.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << out.toStdString();
        EXPECT_TRUE(out.contains("ruxstat_gui: print: out of memory inside Qt's drawing")) << out.toStdString();
        EXPECT_FALSE(out.contains("armed print:")) << out.toStdString();
    }
#endif
}

// Run in the child, under the stand-in armed by the parent's settings: the
// window's Print, whose printer Qt makes looking its print support up
// before the dialog opens (a dialog that opens all the same is closed at
// once); then another printer, made through the same lookup.
TEST(PrintDialogLookupChild, DISABLED_PrintsWithThePrintersLookupShort)
{
    ruxstattest::ensureEnvironment();
    const StandIn standIn;
    ASSERT_NE(standIn.arm, nullptr) << "the allocator stand-in is not preloaded";
    MWRuxstatGui window(nullptr, {"ruxstat_gui"});
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
    });
    closer.start(50);
    standIn.arm();
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "on_actionPrint_triggered", Qt::DirectConnection));
    standIn.disarm();
    printf("armed print: failed %ld\n", standIn.failed());
    fflush(stdout);
    QPrinter next(QPrinter::HighResolution);
    printf("next printer made\n");
    fflush(stdout);
}

// A shortage inside the plugin lookup Qt makes the window's printer with
// leaves no lock of Qt's held (unlike the image writer's lookup as a page
// is made, which ends the process): the Print is refused saying why, and
// the next printer is made through the same lookup rather than waiting on
// it.
TEST(WindowPrintShortages, AShortageInTheLookupOfThePrintersSupportRefusesThePrint)
{
#ifndef QV_FAIL_ALLOC_LIB
    GTEST_SKIP() << "the allocator stand-in is not built (sanitizer build)";
#else
    ruxstattest::ensureEnvironment();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", QV_FAIL_ALLOC_LIB);
    env.insert("QV_FAIL_ALLOC_CALLER", "_ZNK14QFactoryLoader8metaDataEv");
    env.insert("QV_FAIL_ALLOC_WITHIN", "_ZN8QPrinterC");
    env.insert("QV_FAIL_ALLOC_NTH", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=PrintDialogLookupChild.*", "--gtest_color=no"});
    ASSERT_TRUE(child.waitForStarted());
    // A hang check, not a timing: the run takes under a second.
    const bool ended = child.waitForFinished(60000);
    if (!ended) child.kill();
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    ASSERT_TRUE(ended) << "the child did not end\n" << out.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_TRUE(out.contains("ruxstat_gui: out of memory; the window was not printed")) << out.toStdString();
    EXPECT_TRUE(out.contains("armed print: failed 1")) << out.toStdString();
    EXPECT_TRUE(out.contains("next printer made")) << out.toStdString();
#endif
}

TEST(TableShortages, ModelsAnswerNothingAndCountUnderTheStandIn)
{
#ifndef QV_FAIL_ALLOC_LIB
    GTEST_SKIP() << "the allocator stand-in is not built (sanitizer build)";
#else
    ruxstattest::ensureEnvironment();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", QV_FAIL_ALLOC_LIB);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests",
                 "--gtest_filter=TableShortagesChild.*:WindowPrintShortagesChild.*:ImagePrintShortagesChild.*:"
                 "WindowSlotShortagesChild.*",
                 "--gtest_color=no"});
    ASSERT_TRUE(child.waitForStarted());
    // A hang check, not a timing: the run takes well under a second.
    const bool ended = child.waitForFinished(60000);
    if (!ended) child.kill();
    ASSERT_TRUE(ended) << "the child did not end";
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 4 tests")) << out.toStdString();
#endif
}

}  // namespace

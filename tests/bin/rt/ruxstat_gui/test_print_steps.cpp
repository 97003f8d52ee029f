// A harness run as a child under the allocator stand-in (its settings in
// the environment): the window, showing a server's sources, printed once
// unarmed (control), once armed over an old file, and once after. The
// outcome of each is written to standard output for a driver to compare.
#include <gtest/gtest.h>

#include "../../../support/fail_alloc_controls.h"
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mwruxstatgui.h"
#include "ruxtestserver.h"
#include "support_ruxstat.h"

namespace {

TEST(PrintStepsChild, DISABLED_ControlArmedNext)
{
    ruxstattest::ensureEnvironment();
    const failalloc::StandIn standIn;
    ASSERT_NE(standIn.arm, nullptr);
    const char *mode = getenv("RXA_MODE");
    const char *dir = getenv("RXA_DIR");
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(dir, nullptr);
    const std::string m = mode;
    ruxtest::RuxTestServer server;
    ASSERT_GT(server.start(), 0);
    std::string err;
    ASSERT_EQ(server.setScenario("hostDirectory testhost:/rings/main\nport 6580\naddress 127.0.0.1\nsource_count 25\n"
                                 "client_count 6\nversion ring 5.1\n",
                                 &err),
              0)
        << err;
    const QString name = QString::fromStdString(server.name());
    MWRuxstatGui window(nullptr, {"ruxstat_gui", "-s", name});
    window.resize(613, 457);
    window.show();
    QMetaObject::invokeMethod(window.ruxstatter(), "refresh", Qt::QueuedConnection);
    ASSERT_TRUE(ruxstattest::waitFor(
        [&] { return window.windowTitle() == "ruxstat_gui '" + name + "'" && window.sourcesProxy()->rowCount() == 25; },
        10000));
    ruxstattest::waitFor([] { return false; }, 300);
    const QString ext = m == "native" ? ".ps" : ".pdf";
    auto make = [&](const char *base) {
        std::unique_ptr<QPrinter> p(new QPrinter(QPrinter::HighResolution));
        if (m != "native") p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(QString::fromLocal8Bit(dir) + "/" + base + ext);
        if (m == "grey") p->setColorMode(QPrinter::GrayScale);
        return p;
    };
    auto control = make("control"), page = make("page"), next = make("next");
    printf("format: %d\n", (int)page->outputFormat());
    // The printer's way: the window's picture painted on a printer's
    // device whose engine writes the page itself (as a printer's does).
    QImage picture(window.width(), window.height(), QImage::Format_RGB32);
    window.render(&picture, QPoint(), QRegion(window.rect()), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    auto print = [&](QPrinter *p) {
        return m == "device" ? MWRuxstatGui::printImageOn(p, "desk", picture) : window.printWindow(p);
    };
    if (m == "dialog") {
        // The window's Print, its dialog accepted as it opens (printing to
        // the file the dialog offers, in the current folder).
        QDir::setCurrent(QString::fromLocal8Bit(dir));
        QTimer accepter;
        const QString offered = QString::fromLocal8Bit(dir) + "/print.pdf";
        QObject::connect(&accepter, &QTimer::timeout, [offered] {
            if (auto *d = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget())) {
                if (auto *e = d->findChild<QLineEdit *>("filename")) e->setText(offered);
                d->accept();
            }
        });
        accepter.start(20);
        auto slot = [&] { return QMetaObject::invokeMethod(&window, "on_actionPrint_triggered", Qt::DirectConnection); };
        printf("control: [%d]\n", (int)slot());
        fflush(stdout);
        QDir d(QString::fromLocal8Bit(dir));
        for (const QString &f : d.entryList(QDir::Files)) printf("file: %s\n", f.toLocal8Bit().constData());
        fflush(stdout);
        const QString out = d.entryList(QDir::Files).value(0);
        QFile::rename(d.filePath(out), d.filePath("control.pdf"));
        {
            QFile old(d.filePath(out));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("old page");
        }
        standIn.arm();
        bool threw = false;
        try {
            slot();
        } catch (...) {
            threw = true;
        }
        const long calls = standIn.disarm();
        printf("armed: failed %ld calls %ld said [%s]\n", standIn.failed(), calls, threw ? "THREW" : "");
        fflush(stdout);
        QFile::rename(d.filePath(out), d.filePath("page.pdf"));
        if (getenv("RXA_NEXT_DIRECT") != nullptr) {
            // The window's picture printed to a file with no dialog.
            printf("next direct: [%s]\n", window.printWindow(next.get()).toLocal8Bit().constData());
            fflush(stdout);
            return;
        }
        slot();
        QFile::rename(d.filePath(out), d.filePath("next.pdf"));
        printf("next: []\n");
        fflush(stdout);
        return;
    }
    printf("control: [%s]\n", print(control.get()).toLocal8Bit().constData());
    fflush(stdout);
    {
        QFile old(page->outputFileName());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("old page");
    }
    standIn.arm();
    QString said;
    try {
        said = print(page.get());
    } catch (const std::bad_alloc &) {
        said = "THREW bad_alloc";
    }
    const long calls = standIn.disarm();
    printf("armed: failed %ld calls %ld said [%s]\n", standIn.failed(), calls, said.toLocal8Bit().constData());
    fflush(stdout);
    printf("next: [%s]\n", print(next.get()).toLocal8Bit().constData());
    fflush(stdout);
}

}  // namespace

namespace {

// Run in the child, under the stand-in armed by the parent's settings: the
// window's Print after a first one, each dialog closed as it opens; then
// the next print, through Print again or of the window's picture to a file.
TEST(PrintDialogIconChild, DISABLED_PrintTwiceAfterAShortage)
{
    ruxstattest::ensureEnvironment();
    const failalloc::StandIn standIn;
    ASSERT_NE(standIn.arm, nullptr);
    MWRuxstatGui window(nullptr, {"ruxstat_gui"});
    window.resize(613, 457);
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
    });
    closer.start(20);
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "on_actionPrint_triggered", Qt::DirectConnection));
    standIn.arm();
    ASSERT_TRUE(QMetaObject::invokeMethod(&window, "on_actionPrint_triggered", Qt::DirectConnection));
    standIn.disarm();
    printf("armed print: failed %ld\n", standIn.failed());
    fflush(stdout);
    if (getenv("RXA_NEXT_PAINT") != nullptr) {
        window.show();
        window.resize(700, 500);
        QCoreApplication::processEvents();
        window.repaint();
        printf("next paint: done\n");
    } else if (getenv("RXA_NEXT_DIRECT") != nullptr) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath("page.pdf"));
        printf("next print: [%s]\n", window.printWindow(&printer).toLocal8Bit().constData());
    } else {
        ASSERT_TRUE(QMetaObject::invokeMethod(&window, "on_actionPrint_triggered", Qt::DirectConnection));
        printf("next print: [dialog closed]\n");
    }
    fflush(stdout);
}

// A shortage as the Print's dialog is made (the image reader Qt looks a
// file icon's format up with, for its file name's completer; every block
// over 4 KB): refused saying why, and the next print, through Print or of
// the window's picture, is made, and the window shows again, rather than
// waiting for ever on a lock of the image reader's or crashing on the
// half-made dialog left among the window's children.
TEST(PrintDialogShortages, TheNextPrintAfterARefusedPrintDialogIsMade)
{
#ifndef QV_FAIL_ALLOC_LIB
    GTEST_SKIP() << "the allocator stand-in is not built (sanitizer build)";
#else
    ruxstattest::ensureEnvironment();
    const struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> env;
    } cases[] = {
        {"icon lookup, next Print",
         {{"QV_FAIL_ALLOC_CALLER", "_ZN11QRingBuffer7reserve"},
          {"QV_FAIL_ALLOC_WITHIN", "_ZNK12QImageReader6format"},
          {"QV_FAIL_ALLOC_NTH", "1"}}},
        {"blocks over 4 KB, next Print", {{"QV_FAIL_ALLOC_ABOVE", "4096"}}},
        {"blocks over 4 KB, next picture printed", {{"QV_FAIL_ALLOC_ABOVE", "4096"}, {"RXA_NEXT_DIRECT", "1"}}},
        {"blocks over 4 KB, the window shown", {{"QV_FAIL_ALLOC_ABOVE", "4096"}, {"RXA_NEXT_PAINT", "1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", QV_FAIL_ALLOC_LIB);
        env.insert("HOME", home.path());
        for (const auto &e : c.env) env.insert(e.first, e.second);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=PrintDialogIconChild.*", "--gtest_color=no"});
        ASSERT_TRUE(child.waitForStarted());
        // A hang check, not a timing: the run takes about a second.
        const bool ended = child.waitForFinished(20000);
        if (!ended) child.kill();
        child.waitForFinished();
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
        EXPECT_TRUE(out.contains("ruxstat_gui: out of memory; the window was not printed")) << out.toStdString();
        EXPECT_TRUE(ended) << "the print after a refused one waits for ever\n" << out.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_TRUE(out.contains("next print: []") || out.contains("next print: [dialog closed]") ||
                    out.contains("next paint: done"))
            << out.toStdString();
    }
#endif
}

}  // namespace

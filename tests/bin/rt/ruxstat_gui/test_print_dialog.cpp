// The window's Print with memory short as Qt makes its dialog (run in a
// child under the allocator stand-in, its settings in the environment).
#include <gtest/gtest.h>

#include "../../../support/fail_alloc_controls.h"
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPrintDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mwruxstatgui.h"
#include "support_ruxstat.h"

namespace {

// Run in the child: the window's Print twice, each dialog accepted as it
// opens, printing to the file it offers in the folder RXA_DIR; with the
// stand-in armed over the second one where RXA_ARM is set. Each print's
// end and the file it left are written to standard output.
TEST(PrintDialogChild, DISABLED_PrintTwice)
{
    ruxstattest::ensureEnvironment();
    const failalloc::StandIn standIn;
    ASSERT_NE(standIn.arm, nullptr);
    const char *dir = getenv("RXA_DIR");
    ASSERT_NE(dir, nullptr);
    QDir folder(QString::fromLocal8Bit(dir));
    QDir::setCurrent(folder.path());
    MWRuxstatGui window(nullptr, {"ruxstat_gui"});
    window.resize(613, 457);
    window.show();
    QTimer accepter;
    QString offered;
    QObject::connect(&accepter, &QTimer::timeout, [&offered] {
        if (auto *d = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget())) {
            if (auto *e = d->findChild<QLineEdit *>("filename")) e->setText(offered);
            d->accept();
        }
    });
    accepter.start(20);
    for (const char *name : {"first.pdf", "second.pdf"}) {
        offered = folder.filePath(name);
        const bool armed = getenv("RXA_ARM") != nullptr && std::string(name) == "second.pdf";
        if (armed) standIn.arm();
        QMetaObject::invokeMethod(&window, "on_actionPrint_triggered", Qt::DirectConnection);
        if (armed) standIn.disarm();
        QFile page(offered);
        const QByteArray head = page.open(QIODevice::ReadOnly) ? page.read(5) : QByteArray();
        printf("%s: [%s]\n", name, head.constData());
        fflush(stdout);
    }
}

// A Print whose dialog is cancelled, closed or left by Escape returns,
// writing nothing and saying nothing; the window prints afterwards.
TEST(PrintDialog, ACancelledOrClosedDialogReturnsQuietly)
{
    ruxstattest::ensureEnvironment();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    MWRuxstatGui window(nullptr, {"ruxstat_gui"});
    window.resize(613, 457);
    window.show();
    const struct {
        const char *what;
        std::function<void(QPrintDialog *)> leave;
    } cases[] = {
        {"reject", [](QPrintDialog *d) { d->reject(); }},
        {"close", [](QPrintDialog *d) { d->close(); }},
        {"escape", [](QPrintDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"done(0)", [](QPrintDialog *d) { d->done(QDialog::Rejected); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTimer leaver;
        int seen = 0;
        QObject::connect(&leaver, &QTimer::timeout, [&] {
            if (auto *d = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget())) {
                seen++;
                if (auto *e = d->findChild<QLineEdit *>("filename")) e->setText(home.filePath("never.pdf"));
                c.leave(d);
            }
        });
        leaver.start(20);
        QMetaObject::invokeMethod(&window, "on_actionPrint_triggered", Qt::DirectConnection);
        leaver.stop();
        EXPECT_GE(seen, 1);
        EXPECT_FALSE(QFile::exists(home.filePath("never.pdf")));
        EXPECT_EQ(window.findChildren<QPrintDialog *>().size(), 0);
    }
}

// A shortage thrown out of Qt as it makes the Print's dialog (in the image
// reader Qt looks a file icon's format up with for the file name's
// completer, holding the reader's lock; or in every block over 4 KB) ends
// the process saying why: a refusal would leave the next Print's dialog
// waiting for ever on that lock and the half-made dialog among the
// window's children, which the next print, show or resize crashes on. In
// a fresh run both prints are made whole.
TEST(PrintDialogShortages, AShortageAsQtMakesTheDialogEndsTheProcess)
{
#ifndef QV_FAIL_ALLOC_LIB
    GTEST_SKIP() << "the allocator stand-in is not built (sanitizer build)";
#else
    ruxstattest::ensureEnvironment();
    const struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> env;
    } cases[] = {
        {"fresh run", {}},
        {"icon lookup",
         {{"RXA_ARM", "1"},
          {"QV_FAIL_ALLOC_CALLER", "_ZN11QRingBuffer7reserve"},
          {"QV_FAIL_ALLOC_WITHIN", "_ZNK12QImageReader6format"},
          {"QV_FAIL_ALLOC_NTH", "1"}}},
        {"blocks over 4 KB", {{"RXA_ARM", "1"}, {"QV_FAIL_ALLOC_ABOVE", "4096"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool armed = !c.env.empty();
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", QV_FAIL_ALLOC_LIB);
        env.insert("HOME", home.path());
        env.insert("RXA_DIR", home.path());
        for (const auto &e : c.env) env.insert(e.first, e.second);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=PrintDialogChild.*", "--gtest_color=no"});
        ASSERT_TRUE(child.waitForStarted());
        // A hang check, not a timing: the run takes about a second.
        const bool ended = child.waitForFinished(20000);
        if (!ended) child.kill();
        child.waitForFinished();
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
        ASSERT_TRUE(ended) << "the Print waits for ever\n" << out.toStdString();
        EXPECT_TRUE(out.contains("first.pdf: [%PDF-]")) << out.toStdString();
        EXPECT_FALSE(out.contains("was not printed")) << out.toStdString();
        if (armed) {
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << out.toStdString();
            EXPECT_TRUE(out.contains("ruxstat_gui: print: out of memory inside Qt's print dialog")) << out.toStdString();
            EXPECT_FALSE(out.contains("second.pdf:")) << out.toStdString();
        } else {
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
            EXPECT_TRUE(out.contains("second.pdf: [%PDF-]")) << out.toStdString();
        }
    }
#endif
}

}  // namespace

// The status window when a thread cannot be created, as under a process
// limit of threads: the program is run once for each thread it creates
// with that creation failing (a pthread_create stand-in preloaded into the
// child), and File/Quit must still end the process. A thread of the window
// that did not start is said on standard error and in a box. Every run is
// under a watchdog: a hang fails the test, it never holds it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mwruxstatgui.h"
#include "ruxtestserver.h"
#include "support_ruxstat.h"

namespace {

// The window as main runs it, against the server named by RUXSTAT_SERVER:
// shown, polled for a moment (a box may be open by then), quit from the
// event loop, destroyed. Which of its threads run is printed first.
TEST(UnstartedThreadsChild, DISABLED_QuitEndsTheRun)
{
    ruxstattest::ensureEnvironment();
    QString server = QString::fromLocal8Bit(qgetenv("RUXSTAT_SERVER"));
    ASSERT_FALSE(server.isEmpty());
    auto *window = new MWRuxstatGui(nullptr, {"ruxstat_gui", server});
    window->show();
    auto running = [](QObject *o) { return o->thread()->isRunning() ? 1 : 0; };
    QTimer::singleShot(700, [&] {
        printf("poller %d clock %d lookup %d boxes %d\n", running(window->ruxstatter()), running(window->clock()),
               running(window->ruxstatter()->dns()), window->errorBoxesShown());
        fflush(stdout);
        // As the user does: File/Quit, also with a box still open.
        window->form()->actionQuit->trigger();
    });
    EXPECT_EQ(QApplication::exec(), 0);
    delete window;
    printf("ended\n");
    fflush(stdout);
}

struct ChildRun {
    bool ended = false;
    int exitCode = -1;
    QString out, err, log;
};

// The child runs, each under the stand-in with its own creation failing
// (0: none), all at once; what each did once it ended or was killed.
std::vector<ChildRun> runChildren(const QString &server, const std::vector<int> &failAt, const QString &dir)
{
    std::vector<std::unique_ptr<QProcess>> children;
    for (int n : failAt) {
        children.emplace_back(new QProcess);
        QProcess &child = *children.back();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", QV_FAIL_THREAD_LIB);
        env.insert("QV_FAIL_THREAD", QString::number(n));
        env.insert("QV_FAIL_THREAD_LOG", dir + "/threads." + QString::number(n));
        env.insert("RUXSTAT_SERVER", server);
        child.setProcessEnvironment(env);
        QFile::remove(dir + "/threads." + QString::number(n));
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=UnstartedThreadsChild.*", "--gtest_color=no"});
    }
    // A hang check, not a timing: a run takes about a second.
    QElapsedTimer t;
    t.start();
    std::vector<ChildRun> runs(children.size());
    for (size_t i = 0; i < children.size(); i++) {
        QProcess &child = *children[i];
        ChildRun &run = runs[i];
        run.ended = child.waitForStarted(30000) && child.waitForFinished(std::max<int>(1, 30000 - (int)t.elapsed()));
        if (!run.ended) {
            child.kill();
            child.waitForFinished(10000);
        }
        run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        run.out = QString::fromLocal8Bit(child.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(child.readAllStandardError());
        QFile f(dir + "/threads." + QString::number(failAt[i]));
        if (f.open(QIODevice::ReadOnly)) run.log = QString::fromLocal8Bit(f.readAll());
    }
    return runs;
}

const char *const kThreads[] = {"poller", "clock", "lookup"};

// Runs the window against a server with the scenario, once with every
// thread and once with each creation failing; each run must end on Quit
// and say exactly which of the window's threads did not start. Returns how
// often each of them did not.
std::map<std::string, int> failEachCreation(const char *scenario)
{
    std::map<std::string, int> failed;
    ruxtest::RuxTestServer server;
    EXPECT_GT(server.start(), 0);
    std::string err;
    EXPECT_EQ(server.setScenario(scenario, &err), 0) << err;
    const QString name = QString::fromStdString(server.name());
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());

    // Every creation of a run where none fails, counted.
    ChildRun plain = runChildren(name, {0}, dir.path())[0];
    EXPECT_TRUE(plain.ended) << "a run without failures did not end\n" << plain.err.toStdString();
    EXPECT_EQ(plain.exitCode, 0) << plain.out.toStdString() << plain.err.toStdString();
    EXPECT_TRUE(plain.out.contains("poller 1 clock 1 lookup 1 boxes 0")) << plain.out.toStdString();
    const int creations = plain.log.count('\n');
    EXPECT_GE(creations, 3) << plain.log.toStdString();

    const std::map<std::string, QString> messages = {
        {"poller", "ruxstat_gui: no thread could be started for polling the server; the window is not updated\n"},
        {"clock", "ruxstat_gui: no thread could be started for the clock; the clock is not updated\n"},
        {"lookup", "ruxstat_gui: no thread could be started for host-name lookups; clients are shown by address\n"},
    };
    const QRegularExpression states("poller (\\d) clock (\\d) lookup (\\d) boxes (\\d+)");
    // One more than were made: creations that race (lookups of client
    // names) may come in another order.
    std::vector<int> failAt;
    for (int n = 1; n <= creations + 1; n++) failAt.push_back(n);
    std::vector<ChildRun> runs = runChildren(name, failAt, dir.path());
    for (size_t i = 0; i < runs.size(); i++) {
        const ChildRun &run = runs[i];
        SCOPED_TRACE("thread creation " + std::to_string(failAt[i]) + " failing");
        EXPECT_TRUE(run.ended) << "the process still ran 30 s after its start\n"
                               << run.out.toStdString() << run.err.toStdString() << run.log.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("ended\n")) << run.out.toStdString();
        QRegularExpressionMatch m = states.match(run.out);
        EXPECT_TRUE(m.hasMatch()) << run.out.toStdString() << run.err.toStdString();
        if (!m.hasMatch()) continue;
        int unstarted = 0;
        for (int t = 0; t < 3; t++) {
            const bool runs = m.captured(t + 1) == "1";
            // Said exactly when that thread is one that did not start.
            EXPECT_EQ(run.err.contains(messages.at(kThreads[t])), !runs) << kThreads[t] << "\n"
                                                                         << run.err.toStdString();
            if (!runs) {
                failed[kThreads[t]]++;
                unstarted++;
            }
        }
        // And shown in a box while the window runs.
        EXPECT_EQ(m.captured(4).toInt() >= 1, unstarted > 0) << run.out.toStdString();
    }
    server.stop();
    return failed;
}

// A server without clients: the window's own threads are all there is, in
// one order, so each of them fails in exactly one run.
TEST(UnstartedThreads, QuitEndsTheProcessWhicheverOfTheWindowsThreadsFailed)
{
    ruxstattest::ensureEnvironment();
    std::map<std::string, int> failed = failEachCreation("hostDirectory testhost:/rings/main\nsource_count 3\n");
    for (const char *t : kThreads) EXPECT_EQ(failed[t], 1) << t;
}

// Clients whose names are looked up, each in a thread of its own that
// races with the start of the window's threads.
TEST(UnstartedThreads, QuitEndsTheProcessWhileClientNamesAreLookedUp)
{
    ruxstattest::ensureEnvironment();
    failEachCreation("hostDirectory testhost:/rings/main\nsource_count 3\n"
                     "clients &Tbl{\n&Arr{\naddress 192.0.2.10\n}\n&Arr{\naddress 192.0.2.11\n}\n}\n");
}

} // namespace

namespace {

// Run in the child, under the thread stand-in: a grey print of an image
// large enough that Qt converts it in parts on threads of its pool, with
// the first thread made from then on failing.
TEST(GreyPrintThreadChild, DISABLED_PrintWithThePoolsThreadUnstarted)
{
    ruxstattest::ensureEnvironment();
    const char *log = getenv("QV_FAIL_THREAD_LOG");
    ASSERT_NE(log, nullptr);
    QFile made(QString::fromLocal8Bit(log));
    const int before = made.open(QIODevice::ReadOnly) ? made.readAll().count('\n') : 0;
    setenv("QV_FAIL_THREAD", std::to_string(before + 1).c_str(), 1);
    QImage image(613, 457, QImage::Format_RGB32);
    image.fill(QColor(0, 160, 0));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("page.pdf"));
    printer.setColorMode(QPrinter::GrayScale);
    const QString said = MWRuxstatGui::printImage(&printer, image);
    printf("grey print: [%s]\n", said.toLocal8Bit().constData());
    fflush(stdout);
    // One thread more: whether or not the print made any, a creation fails
    // by now where the stand-in is preloaded.
    pthread_t probe;
    if (pthread_create(&probe, nullptr, [](void *) -> void * { return nullptr; }, nullptr) == 0)
        pthread_join(probe, nullptr);
}

// A grey print whose conversion Qt would spread over threads it cannot
// start (the process at its limit of threads) is printed, never waiting
// for ever for parts no thread converts.
TEST(UnstartedThreads, AGreyPrintEndsWithoutThePoolsThread)
{
    ruxstattest::ensureEnvironment();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", QV_FAIL_THREAD_LIB);
    env.insert("QV_FAIL_THREAD_LOG", dir.filePath("threads"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests",
                                                          "--gtest_filter=GreyPrintThreadChild.*", "--gtest_color=no"});
    ASSERT_TRUE(child.waitForStarted());
    // A hang check, not a timing: the run takes under a second.
    const bool ended = child.waitForFinished(30000);
    if (!ended) child.kill();
    child.waitForFinished();
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    QFile threads(dir.filePath("threads"));
    const QString made = threads.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(threads.readAll()) : QString();
    ASSERT_TRUE(made.contains("failed")) << "no thread creation failed\n" << made.toStdString();
    ASSERT_TRUE(ended) << "the grey print waits for ever\n" << out.toStdString() << made.toStdString();
    EXPECT_TRUE(out.contains("grey print: []\n")) << out.toStdString();
}

}  // namespace

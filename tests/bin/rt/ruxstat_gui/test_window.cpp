// The main window against the test ring server: start-up state, title and
// controls following the server, switching and closing servers, error
// boxes, responsiveness while the server stalls, clean shutdown, the
// command line, and a screenshot.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>

#include "mwruxstatgui.h"
#include "rux_wire.h"
#include "ruxtestserver.h"
#include "support_resolver.h"
#include "support_ruxstat.h"

using ruxstattest::FakeResolver;
using ruxstattest::waitFor;

namespace {

QStringList comboItems(QComboBox *c)
{
    QStringList items;
    for (int i = 0; i < c->count(); i++) items << c->itemText(i);
    return items;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ruxstattest::ensureEnvironment();
        ASSERT_GT(server.start(), 0);
        scenario("hostDirectory testhost:/rings/main\nport 6580\naddress 127.0.0.1\nsource_count 25\n"
                 "client_count 6\nversion ring 5.1\n");
    }
    void TearDown() override
    {
        window.reset();
        server.stop();
    }
    void scenario(const std::string &text, ruxtest::RuxTestServer *s = nullptr)
    {
        std::string err;
        ASSERT_EQ((s ? s : &server)->setScenario(text, &err), 0) << err;
    }
    void open(QStringList args)
    {
        args.prepend("ruxstat_gui");
        window.reset(new MWRuxstatGui(nullptr, args));
        ui = window->form();
    }
    QString name() { return QString::fromStdString(server.name()); }
    void refresh() { QMetaObject::invokeMethod(window->ruxstatter(), "refresh", Qt::QueuedConnection); }

    ruxtest::RuxTestServer server;
    std::unique_ptr<MWRuxstatGui> window;
    Ui_MWRuxstatGui *ui = nullptr;
};

// The error boxes on the screen.
static QList<QMessageBox *> shownBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w))
            if (box->isVisible()) boxes << box;
    return boxes;
}

TEST_F(WindowTest, StartsClosedWithoutArguments)
{
    open({});
    EXPECT_EQ(window->windowTitle(), "ruxstat_gui");
    EXPECT_FALSE(ui->actionRefresh->isEnabled());
    EXPECT_FALSE(ui->updateIntervalComboBox->isEnabled());
    EXPECT_EQ(comboItems(ui->updateIntervalComboBox), QStringList({"manual", "1 sec", "5 sec"}));
    EXPECT_EQ(ui->updateIntervalComboBox->currentText(), "manual");
    EXPECT_EQ(comboItems(ui->ruxnameComboBox), QStringList({"", ":1", ":2"}));
    EXPECT_EQ(ui->clockLabel->text(), QString(50, ' '));
    EXPECT_EQ(ui->updateTimeLabel->text(), "");
    EXPECT_EQ(ui->tabWidget->currentIndex(), 0);
    EXPECT_EQ(ui->tabWidget->tabText(2), "Sources");
    EXPECT_EQ(ui->actionPrint->text(), "Print...");
    EXPECT_EQ(window->sourcesProxy()->rowCount(), 0);
    EXPECT_EQ(ui->clientTableView->model()->headerData(0, Qt::Horizontal).toString(), "Perm");
    EXPECT_EQ(ui->summaryView->form()->ruxserverResolvedLabel->text(), "-:NULL");
    // The clock thread ticks once a second.
    ASSERT_TRUE(waitFor([&] { return ui->clockLabel->text().trimmed().size() > 0; }, 3000));
}

// The keyboard starts on the shown tab's table, not in the editable server
// box: an Up arrow right after the start keeps the open server open (in
// the box it chose the empty first item, which closes the server).
TEST_F(WindowTest, TheKeyboardStartsOnTheShownTable)
{
    struct {
        QStringList args;
        const char *table;
    } cases[] = {
        {{}, "localInfoTable"},
        {{"-c"}, "clientTableView"},
        {{"-s"}, "sourceTableView"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.table);
        open(c.args + QStringList{name()});
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QWidget *table = strcmp(c.table, "localInfoTable") == 0 ? (QWidget *)ui->summaryView->form()->localInfoTable
                         : strcmp(c.table, "clientTableView") == 0 ? (QWidget *)ui->clientTableView
                                                                   : (QWidget *)ui->sourceTableView;
        EXPECT_EQ(focus, table) << focus->metaObject()->className();
        QTest::keyClick(focus, Qt::Key_Up);
        QCoreApplication::processEvents();
        refresh();
        ASSERT_TRUE(waitFor([&] { return window->windowTitle() == "ruxstat_gui '" + name() + "'"; }, 5000))
            << window->windowTitle().toStdString();
        EXPECT_EQ(ui->ruxnameComboBox->currentText(), name());
        window.reset();
    }
}

TEST_F(WindowTest, FollowsTheServerThroughSwitchingAndClosing)
{
    ruxtest::RuxTestServer other;
    ASSERT_GT(other.start(), 0);
    scenario("hostDirectory elsewhere:/r\nport 6520\nsource_count 2\n", &other);
    QString otherName = QString::fromStdString(other.name());

    open({"-c", name()});
    EXPECT_EQ(ui->tabWidget->currentIndex(), 1);
    EXPECT_EQ(comboItems(ui->ruxnameComboBox), QStringList({"", name(), ":1", ":2"}));
    EXPECT_EQ(ui->ruxnameComboBox->currentText(), name());
    // The server is opened in the poller's thread once the window is up;
    // its first data shows as soon as it comes, and so do the title and the
    // controls.
    ASSERT_TRUE(waitFor([&] { return window->clientsProxy()->rowCount() == 6 && window->windowTitle() != "ruxstat_gui"; }));
    EXPECT_EQ(ui->summaryView->form()->ruxserverResolvedLabel->text(), "testhost:6580");
    EXPECT_EQ(ui->summaryView->form()->ruxserverNumericLabel->text(), "(127.0.0.1:6580)");
    EXPECT_EQ(window->clientsProxy()->rowCount(), 6);
    EXPECT_EQ(window->windowTitle(), "ruxstat_gui '" + name() + "'");
    EXPECT_TRUE(ui->actionRefresh->isEnabled());
    // Clients start sorted by permission: read before write.
    QStringList perms;
    for (int r = 0; r < 6; r++) perms << window->clientsProxy()->index(r, 0).data().toString();
    EXPECT_EQ(perms, QStringList({"read", "read", "read", "write", "write", "write"}));

    refresh();
    ASSERT_TRUE(waitFor([&] { return window->windowTitle() == "ruxstat_gui '" + name() + "'"; }));
    EXPECT_TRUE(ui->actionRefresh->isEnabled());
    EXPECT_TRUE(ui->updateIntervalComboBox->isEnabled());
    EXPECT_TRUE(ui->updateTimeLabel->text().endsWith("   "));
    EXPECT_EQ(window->sourcesProxy()->rowCount(), 25);

    // Typing another name and pressing Return switches and adds it at the bottom.
    ui->ruxnameComboBox->lineEdit()->setText(otherName);
    QTest::keyClick(ui->ruxnameComboBox->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return window->windowTitle() == "ruxstat_gui '" + otherName + "'"; }));
    // The models read the poller's copies when a change reaches them, so a
    // change signalled before a switch may already show the new server's
    // rows while the summary still waits for its own signal: wait for both.
    QLabel *resolved = ui->summaryView->form()->ruxserverResolvedLabel;
    ASSERT_TRUE(waitFor([&] {
        return window->sourcesProxy()->rowCount() == 2 && resolved->text() == "elsewhere:acquisition";
    }));
    EXPECT_EQ(comboItems(ui->ruxnameComboBox).last(), otherName);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(other.connections(), 1);

    // The empty first entry closes the server.
    emit ui->ruxnameComboBox->textActivated(QString());
    ASSERT_TRUE(waitFor([&] { return window->windowTitle() == "ruxstat_gui"; }));
    EXPECT_FALSE(ui->actionRefresh->isEnabled());
    EXPECT_FALSE(ui->updateIntervalComboBox->isEnabled());
    EXPECT_EQ(ui->updateTimeLabel->text(), "");
    ASSERT_TRUE(waitFor([&] {
        return window->sourcesProxy()->rowCount() == 0 && window->clientsProxy()->rowCount() == 0 &&
               resolved->text() == "-:NULL";
    }));
}

// What a user sees at start, with an interval that never ticks: the first
// poll at once (title, update time, Refresh), and a box that says why when
// the server cannot be opened or the parameter file is missing or
// unreadable, as well as where the file was looked for.
TEST_F(WindowTest, TheStartShowsTheFirstPollAndSaysWhatWentWrong)
{
    // A port nobody listens on: bound, never listening.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, (struct sockaddr *)&addr, &len), 0);
    const QString refused = QString(":%1").arg(ntohs(addr.sin_port));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bad = dir.filePath("bad.pf");
    QFile badFile(bad);
    ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
    badFile.write("update_intervals &Arr{\nmanual 0\n");
    badFile.close();
    // A NUL byte part-way: the file is refused whole, not read up to it.
    const QString nul = dir.filePath("nul.pf");
    QFile nulFile(nul);
    ASSERT_TRUE(nulFile.open(QIODevice::WriteOnly));
    const char nulText[] = "update_intervals &Arr{\nmanual 0\n}\ndefault_tab Clients\0 x\n";
    nulFile.write(nulText, sizeof nulText - 1);
    nulFile.close();
    const QString fixtures = RUXSTAT_FIXTURES;

    struct {
        QStringList args;
        bool opens;
        QStringList boxes;
    } cases[] = {
        {{name()}, true, {}},
        {{refused},
         false,
         {"Failed to open rux '" + refused + "'\nring_open: cannot connect to '" + refused + "' (Connection refused)"}},
        {{"-p", "nosuch", name()},
         true,
         {"ruxstat_gui: parameter file 'nosuch' not found (looked for " + fixtures + "/nosuch.pf, " + fixtures +
              "/nosuch); built-in settings apply",
          "Unsupported time interval '5 sec'"}},
        {{"-p", bad, name()},
         true,
         {"ruxstat_gui: cannot use parameter file '" + bad + "' (param_read_file: syntax error in '" + bad +
              "'.); built-in settings apply",
          "Unsupported time interval '5 sec'"}},
        {{"-p", nul, name()},
         true,
         {"ruxstat_gui: cannot use parameter file '" + nul + "' (param_read_file: '" + nul +
              "' holds a NUL byte on line 4 (key 'default_tab'); no parameter text can.); built-in settings apply",
          "Unsupported time interval '5 sec'"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList shown;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w))
                    if (box->isVisible()) {
                        shown << box->text().split("\n\n");
                        box->done(0);
                    }
        });
        closer.start(20);
        open(c.args);
        window->show();
        const QString title = c.opens ? "ruxstat_gui '" + c.args.last() + "'" : QString("ruxstat_gui");
        ASSERT_TRUE(waitFor([&] {
            return shown.size() >= c.boxes.size() && window->windowTitle() == title &&
                   ui->actionRefresh->isEnabled() == c.opens && (ui->updateTimeLabel->text() != "") == c.opens;
        })) << shown.join(" | ").toStdString() << " / " << window->windowTitle().toStdString();
        // Whatever the poller had to say at its start has arrived.
        QMetaObject::invokeMethod(window->ruxstatter(), [] {}, Qt::BlockingQueuedConnection);
        ASSERT_TRUE(waitFor([&] { return shown.size() >= window->errorsShown(); }));
        QCoreApplication::processEvents();
        closer.stop();
        shown.sort();
        QStringList want = c.boxes;
        want.sort();
        EXPECT_EQ(shown.join(" | ").toStdString(), want.join(" | ").toStdString()) << window->errorsShown();
        if (c.opens) {
            EXPECT_TRUE(ui->updateTimeLabel->text().endsWith("   "));
        }
        window.reset();
    }
    ::close(fd);
}

TEST_F(WindowTest, RepeatedFailuresOpenOneBoxAtATime)
{
    scenario("fail_sources all\n");
    open({name()});
    int seen = -1;
    QSet<QString> texts;
    QTimer::singleShot(1000, [&] {
        seen = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w))
                if (box->isVisible()) {
                    seen++;
                    texts.insert(box->text());
                    box->done(0);
                }
    });
    for (int i = 0; i < 4; i++) refresh();
    ASSERT_TRUE(waitFor([&] { return seen >= 0; }));
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(texts, QSet<QString>({"Failure to query rux sources status\nring_sources: '" + name() +
                                    "' refused the request (1: injected failure)"}));
    EXPECT_EQ(window->errorBoxesShown(), 1);
    EXPECT_EQ(server.requests(RUX_WIRE_SOURCES), 5);

    // Once it is closed, the next failure is shown again.
    QTimer::singleShot(300, window.get(), [&] {
        for (QMessageBox *box : shownBoxes()) box->done(0);
    });
    refresh();
    ASSERT_TRUE(waitFor([&] { return window->errorBoxesShown() == 2 && shownBoxes().isEmpty(); }));
}

// File/Quit as the program runs it: from within the application's event
// loop, which then ends; then the window goes as main lets it go. The time
// that took, in ms.
static qint64 quitAndEnd(std::unique_ptr<MWRuxstatGui> &window)
{
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(0, window->form()->actionQuit, &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(shownBoxes().isEmpty());
    window.reset();
    return t.elapsed();
}

// A server that refuses every request with another status and reason: the
// window keeps one box, which is not modal and tells the latest refusal of
// each query, and Quit stays within reach and ends the run.
TEST_F(WindowTest, RefusalsThatDifferEachTimeKeepOneBoxAndQuitWithinReach)
{
    scenario("fail_status all\nfail_sources all\nfail_clients all\nfail_mode changing\n");
    open({name()});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    int mostBoxes = 0;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] { mostBoxes = std::max(mostBoxes, (int)shownBoxes().size()); });
    watcher.start(5);
    for (int i = 0; i < 12; i++) refresh();
    ASSERT_TRUE(waitFor([&] { return server.requests(RUX_WIRE_CLIENTS) >= 13; }, 10000));
    QMetaObject::invokeMethod(window->ruxstatter(), [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    watcher.stop();
    EXPECT_EQ(mostBoxes, 1);
    EXPECT_EQ(window->errorBoxesShown(), 1);
    QList<QMessageBox *> boxes = shownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(boxes[0]->isModal());
    // The latest refusal of each query, once each.
    QStringList messages = boxes[0]->text().split("\n\n");
    ASSERT_EQ(messages.size(), 3) << boxes[0]->text().toStdString();
    messages.sort();
    const char *kinds[] = {"clients", "sources", "status"};
    const char *lines[] = {"clients", "sources", "summary"};
    for (int i = 0; i < 3; i++) {
        long last = server.requests(i == 0 ? RUX_WIRE_CLIENTS : i == 1 ? RUX_WIRE_SOURCES : RUX_WIRE_STATUS);
        EXPECT_EQ(messages[i].section('\n', 0, 0), QString("Failure to query rux %1 status").arg(lines[i]));
        EXPECT_TRUE(messages[i].section('\n', 1).startsWith(QString("ring_%1: ").arg(kinds[i])) &&
                    messages[i].endsWith(QString("injected failure #%1)").arg(last)))
            << messages[i].toStdString() << " / request " << last;
    }
    // A reason with the server's control characters replaces that kind's
    // message, and shows them visibly.
    window->errorString("Failure to query rux sources status\nring_sources: '" + name() +
                        "' refused the request (9: busy\x1b[2J\rnow)");
    messages = boxes[0]->text().split("\n\n");
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages.filter("busy").join("").section('\n', 1).toStdString(),
              ("ring_sources: '" + name() + "' refused the request (9: busy\\x1b[2J\\x0dnow)").toStdString());
    // The box draws its text, the window stays usable under it.
    EXPECT_FALSE(boxes[0]->grab().isNull());
    EXPECT_TRUE(ui->actionQuit->isEnabled());
    EXPECT_TRUE(window->isEnabled());
    // The next refusals still come while Quit is chosen.
    emit ui->updateIntervalComboBox->textActivated("1 sec");
    EXPECT_LT(quitAndEnd(window), 3000) << "ms from Quit until the window was gone";
}

// A server that takes every connection and never answers: the window is
// shown at once (the open and the first poll wait in the poller's thread),
// and Quit ends the run without waiting for the client's time-outs.
TEST_F(WindowTest, AServerThatNeverAnswersDoesNotHoldTheStart)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(listen(fd, 8), 0); // connections complete; nobody reads them
    ASSERT_EQ(getsockname(fd, (struct sockaddr *)&addr, &len), 0);
    const QString silent = QString("127.0.0.1:%1").arg(ntohs(addr.sin_port));

    QElapsedTimer t;
    t.start();
    open({silent});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    qint64 shown = t.elapsed();
    // One request alone would take the client's 5 s time-out.
    EXPECT_LT(shown, 2500) << "ms until the window was shown";
    QImage drawn = window->grab().toImage();
    EXPECT_FALSE(drawn.isNull());
    EXPECT_EQ(window->windowTitle(), "ruxstat_gui");
    EXPECT_EQ(ui->ruxnameComboBox->currentText(), silent);
    EXPECT_TRUE(ui->actionQuit->isEnabled());
    EXPECT_TRUE(shownBoxes().isEmpty());
    EXPECT_LT(quitAndEnd(window), 3000) << "ms from Quit until the window was gone";
    ::close(fd);
}

TEST_F(WindowTest, AGoneServerIsShownStaleWithTheReason)
{
    open({name()});
    refresh();
    ASSERT_TRUE(waitFor([&] { return window->windowTitle() == "ruxstat_gui '" + name() + "'"; }));
    // The title can follow the first open's data while the refresh asked
    // for above is still querying: let it end, and what it sent arrive,
    // before the server goes; else its late failures add boxes of their
    // own and its reply moves the time of the last reply.
    QMetaObject::invokeMethod(window->ruxstatter(), [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    const QString updated = ui->updateTimeLabel->text();
    ASSERT_TRUE(updated.endsWith("   "));
    QLabel *resolved = ui->summaryView->form()->ruxserverResolvedLabel;
    EXPECT_EQ(resolved->text(), "testhost:6580");

    server.stop();
    QStringList texts;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w))
                if (box->isVisible()) {
                    texts << box->text().split("\n\n");
                    box->done(0);
                }
    });
    closer.start(50);
    refresh();
    ASSERT_TRUE(waitFor([&] { return texts.size() >= 3; })) << texts.join(" | ").toStdString();
    closer.stop();
    // One message per query, each with the ring client's reason under the
    // program's line.
    texts.sort();
    ASSERT_EQ(texts.size(), 3);
    const char *kinds[] = {"clients", "sources", "summary"};
    for (int i = 0; i < 3; i++) {
        QStringList lines = texts[i].split('\n');
        ASSERT_EQ(lines.size(), 2) << texts[i].toStdString();
        EXPECT_EQ(lines[0], QString("Failure to query rux %1 status").arg(kinds[i]));
        EXPECT_TRUE(lines[1].startsWith(QString("ring_%1: ").arg(i == 2 ? "status" : kinds[i])) &&
                    lines[1].contains("'" + name() + "'"))
            << texts[i].toStdString();
    }
    // The time of the last reply, marked; the title keeps the server.
    ASSERT_TRUE(waitFor([&] { return resolved->text().endsWith("(stale)"); }));
    // That is the last reply of the last round (the lists answer after the
    // summary whose time was shown), so it may lie a second later.
    const QString stale = ui->updateTimeLabel->text();
    ASSERT_TRUE(stale.endsWith(" (stale)   ")) << stale.toStdString();
    const QString format = "yyyy-MM-dd hh:mm:ss";
    QDateTime before = QDateTime::fromString(updated.left(updated.size() - 3), format);
    QDateTime after = QDateTime::fromString(stale.left(stale.size() - 11), format);
    ASSERT_TRUE(before.isValid() && after.isValid()) << updated.toStdString() << " / " << stale.toStdString();
    EXPECT_GE(before.secsTo(after), 0);
    EXPECT_LE(before.secsTo(after), 1);
    EXPECT_EQ(resolved->text(), "testhost:6580  (stale)");
    EXPECT_EQ(window->windowTitle(), "ruxstat_gui '" + name() + "'");
}

static QStringList *threadWarnings = nullptr;
static void catchWarnings(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (threadWarnings && msg.contains("QThread")) threadWarnings->append(msg);
}

TEST_F(WindowTest, StaysResponsiveWhileTheServerStallsAndShutsDownCleanly)
{
    scenario("hostDirectory testhost:/rings/main\ndelay_status 0.6\ndelay_sources 0.6\nsource_count 100\n");
    open({name()}); // the first open and refresh happen in the poller's thread
    emit ui->updateIntervalComboBox->textActivated("1 sec");

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(10);
    long before = server.requests(RUX_WIRE_STATUS);
    ASSERT_TRUE(waitFor([&] { return server.requests(RUX_WIRE_STATUS) >= before + 2; }, 6000));
    QTest::qWait(300);
    ticker.stop();
    // The poller waits 0.6 s twice per refresh; the window never waits for
    // it (a wait would show as a stall of 600 ms or more).
    EXPECT_LT(longest, 400) << "longest stall of the GUI thread in ms";

    // Closing while a reply is delayed: the threads stop and are joined,
    // and Qt does not complain about a thread destroyed while running.
    QStringList warnings;
    threadWarnings = &warnings;
    QtMessageHandler old = qInstallMessageHandler(catchWarnings);
    QElapsedTimer t;
    t.start();
    window.reset();
    qint64 took = t.elapsed();
    qInstallMessageHandler(old);
    threadWarnings = nullptr;
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    EXPECT_LT(took, 3000);
}

// File/Quit while the server does not answer: the window goes at once and
// the event loop ends, and destroying the window (as main does next) does
// not wait for the refresh under way, however long the client's time-out.
TEST_F(WindowTest, QuitDoesNotWaitForAServerThatDoesNotAnswer)
{
    double oldTimeout = ring_set_timeout(20);
    open({});
    window->show();
    QMetaObject::invokeMethod(window->ruxstatter(), "changeRux", Qt::QueuedConnection, Q_ARG(QString, name()));
    ASSERT_TRUE(waitFor([&] { return window->windowTitle() == "ruxstat_gui '" + name() + "'"; }));
    scenario("hostDirectory testhost:/rings/main\ndelay_status 30\ndelay_sources 30\ndelay_clients 30\n");
    long before = server.requests(RUX_WIRE_STATUS);
    refresh();
    ASSERT_TRUE(waitFor([&] { return server.requests(RUX_WIRE_STATUS) > before; }));

    QElapsedTimer t;
    t.start();
    // As the program runs it: Quit from within the application's event loop.
    QTimer::singleShot(0, ui->actionQuit, &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window->isVisible());
    window.reset();
    qint64 took = t.elapsed();
    ring_set_timeout(oldTimeout);
    // One time-out would be 20 s; the three queries of the refresh, 60 s.
    EXPECT_LT(took, 3000) << "ms from Quit until the window was gone";
}

// File/Quit while both name lookups wait for a name server that does not
// answer: the host-name lookup for a client's address, and the poller for
// the address of a server the user chose by name. Run in a process of its
// own by the test below, which times the end of that process.
TEST(WindowQuitChild, DISABLED_QuitWhileNameLookupsWait)
{
    ruxstattest::ensureEnvironment();
    ruxstattest::SystemResolverScope system;
    FakeResolver::use(true);
    FakeResolver::hold(true);
    ruxtest::RuxTestServer server;
    ASSERT_GT(server.start(), 0);
    std::string err;
    ASSERT_EQ(server.setScenario("clients &Tbl{\n&Arr{\naddress 192.0.2.10\n}\n}\n", &err), 0) << err;
    auto *window = new MWRuxstatGui(nullptr, {"ruxstat_gui", QString::fromStdString(server.name())});
    window->show();
    // The first poll listed a client: its name is being looked up.
    ASSERT_TRUE(waitFor([] { return FakeResolver::waiting() == 1; }, 30000));
    QMetaObject::invokeMethod(window->ruxstatter(), "changeRux", Qt::QueuedConnection,
                              Q_ARG(QString, "silent-nameserver.test:16598"));
    ASSERT_TRUE(waitFor([] { return FakeResolver::waiting() == 2; }, 30000));
    printf("quitting\n");
    fflush(stdout);
    // As the program runs it: Quit in the event loop, then main's end.
    QTimer::singleShot(0, window->form()->actionQuit, &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);
    delete window;
    server.stop();
}

TEST(WindowQuit, TheProcessEndsWhileNameLookupsWait)
{
    ruxstattest::ensureEnvironment();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=WindowQuitChild.*", "--gtest_color=no"});
    ASSERT_TRUE(child.waitForStarted(30000));
    QByteArray out;
    QElapsedTimer started;
    started.start();
    while (!out.contains("quitting\n") && started.elapsed() < 120000 && child.state() == QProcess::Running) {
        child.waitForReadyRead(1000);
        out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("quitting\n")) << out.toStdString();
    QElapsedTimer t;
    t.start();
    // A hang check, not a timing: each lookup would hold the process 60 s.
    bool ended = child.waitForFinished(20000);
    qint64 took = t.elapsed();
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
    }
    out += child.readAllStandardOutput();
    ASSERT_TRUE(ended) << "the process still ran 20 s after Quit";
    EXPECT_LT(took, 5000) << "ms from Quit to the end of the process";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
}

TEST_F(WindowTest, Screenshot)
{
    scenario("hostDirectory testhost:/rings/main\nport 6580\nsource_count 40\nclient_count 12\n"
             "inPacketRate 2.5e6\nversion ring 5.1\n");
    open({name()});
    window->resize(1000, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QImage summary = window->grab().toImage();
    summary.save(QString(QV_BUILD_DIR) + "/tests/ruxstat_gui_summary.png");
    EXPECT_EQ(summary.size(), QSize(1000, 700));

    // The server's name is drawn: dark pixels inside the bold label.
    QLabel *label = ui->summaryView->form()->ruxserverResolvedLabel;
    QImage labelImage = label->grab().toImage();
    int dark = 0;
    for (int y = 0; y < labelImage.height(); y++)
        for (int x = 0; x < labelImage.width(); x++)
            if (qGray(labelImage.pixel(x, y)) < 100) dark++;
    EXPECT_GT(dark, 20);

    // The Sources tab alternates its row colours over the 40 rows.
    ui->tabWidget->setCurrentIndex(2);
    QTest::qWait(50);
    QImage sources = window->grab().toImage();
    sources.save(QString(QV_BUILD_DIR) + "/tests/ruxstat_gui_sources.png");
    QWidget *viewport = ui->sourceTableView->viewport();
    QImage rows = viewport->grab().toImage();
    int rowHeight = ui->sourceTableView->rowHeight(0);
    ASSERT_GT(rowHeight, 0);
    QRgb first = rows.pixel(rows.width() - 3, rowHeight / 2);
    QRgb second = rows.pixel(rows.width() - 3, rowHeight + rowHeight / 2);
    EXPECT_NE(first, second);
    EXPECT_NE(summary, sources);
}

TEST(WindowPrint, WidePageShrinksToThePageWidthKeepingProportions)
{
    QRect target = MWRuxstatGui::printTarget(QSize(2000, 500), QRect(10, 20, 1000, 1400));
    EXPECT_EQ(target, QRect(10, 20, 1000, 250));
    target = MWRuxstatGui::printTarget(QSize(300, 600), QRect(0, 0, 1000, 1400));
    EXPECT_EQ(target, QRect(0, 0, 700, 1400));
}

// A print that cannot be made says so, naming the file; a good one writes
// the page.
TEST(WindowPrint, AFileThatCannotBeWrittenIsSaid)
{
    ruxstattest::ensureEnvironment();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QString bad = dir.filePath("no/such/dir/page.pdf");
    const QString good = dir.filePath("page.pdf");
    // With the system's reason; a pipe without a reader is refused at
    // once, not waited on.
    const QString pipe = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const struct {
        QString name, reason;
    } cases[] = {{bad, "No such file or directory"}, {dir.path(), "Is a directory"}, {pipe, "no process reads the pipe"}};
    for (const auto &c : cases) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(c.name);
        EXPECT_EQ(MWRuxstatGui::printImage(&printer, image),
                  "ruxstat_gui: cannot print to file '" + c.name + "' (" + c.reason + ")");
    }
    EXPECT_FALSE(QFile::exists(bad));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(good);
    EXPECT_EQ(MWRuxstatGui::printImage(&printer, image), QString());
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(5) == "%PDF-");
    f.close();
    // The printer's colour mode reaches the file: the page of a grey print
    // is grey, that of a colour print green (rasterised by pdftoppm).
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) GTEST_SKIP() << "pdftoppm (poppler-utils) is needed";
    for (QPrinter::ColorMode mode : {QPrinter::GrayScale, QPrinter::Color}) {
        SCOPED_TRACE(mode);
        printer.setColorMode(mode);
        EXPECT_EQ(MWRuxstatGui::printImage(&printer, image), QString());
        const QString prefix = dir.filePath("page");
        ASSERT_EQ(QProcess::execute("pdftoppm", {"-r", "20", "-singlefile", "-png", good, prefix}), 0);
        QImage page(prefix + ".png");
        ASSERT_FALSE(page.isNull());
        // The image is drawn from the top left of the printable area.
        const QRgb at = page.pixel(page.width() / 4, page.height() / 20 + 2);
        if (mode == QPrinter::GrayScale) {
            EXPECT_TRUE(qRed(at) == qGreen(at) && qGreen(at) == qBlue(at)) << std::hex << at;
        } else {
            EXPECT_GT(qGreen(at), qRed(at) + 100) << std::hex << at;
        }
    }
}

// The program says on standard error too what is wrong with its parameter
// file: missing (and where it looked), or a directory of that name.
TEST(WindowCommandLine, AParameterFileThatCannotBeUsedIsNamed)
{
    ruxstattest::ensureEnvironment();
    const QString fixtures = RUXSTAT_FIXTURES;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + "/settings";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct {
        QString pf, want;
    } cases[] = {
        {"nosuch", "ruxstat_gui: parameter file 'nosuch' not found (looked for " + fixtures + "/nosuch.pf, " + fixtures +
                       "/nosuch); built-in settings apply\n"},
        {folder, "ruxstat_gui: cannot use parameter file '" + folder + "' ('" + folder +
                     "' is a directory); built-in settings apply\n"},
    };
    for (auto &c : cases) {
        QProcess p;
        p.start(QString(QV_BUILD_DIR) + "/bin/ruxstat_gui", {"-p", c.pf});
        ASSERT_TRUE(p.waitForStarted(30000));
        QString err;
        QElapsedTimer t;
        t.start();
        while (!err.contains(c.want) && t.elapsed() < 30000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(500);
            err += QString::fromLocal8Bit(p.readAllStandardError());
        }
        // The window stays open (with the message in a box): end it here.
        p.kill();
        p.waitForFinished(10000);
        EXPECT_TRUE(err.contains(c.want)) << err.toStdString();
    }
}

TEST(WindowCommandLine, RefusedCombinations)
{
    ruxstattest::ensureEnvironment();
    struct {
        QStringList args;
        const char *message;
    } cases[] = {
        {{"-c", "-s"}, "Cannot set both -c and -s options"},
        {{"-s", "-c"}, "Cannot set both -c and -s options"},
        {{"one", "two"}, "Usage: ruxstat_gui [-c|s] [-p pfname] [ruxname]"},
        {{"-p", RUXSTAT_FIXTURES "/badtab"}, "Bad value 'summary' for 'default_tab'"},
    };
    for (auto &c : cases) {
        QProcess p;
        p.start(QString(QV_BUILD_DIR) + "/bin/ruxstat_gui", c.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_NE(p.exitCode(), 0) << c.message;
        EXPECT_TRUE(QString(p.readAllStandardError()).contains(c.message)) << c.message;
    }
}

} // namespace

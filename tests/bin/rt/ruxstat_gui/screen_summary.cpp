// The Summary tab in a real window on a private X server (Xvfb), at the
// size the window takes by itself: every value cell of the five tables must
// lie inside its table's visible area, be wide and tall enough for its text
// (nothing cut or elided), and show ink in the screen image. Skipped when
// Xvfb is not installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStyle>
#include <QTest>
#include <memory>
#include <string>

#include "mwruxstatgui.h"
#include "ruxtestserver.h"
#include "support_ruxstat.h"

namespace {

// A private X server on a free display, started once for the whole run and
// ended after the application is gone.
class XvfbEnvironment : public ::testing::Environment {
  public:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) {
            missing_ = true;
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                  "tcp", "-noreset", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        while (pid_ > 0 && (number.empty() || number.back() != '\n')) {
            struct pollfd p = {fds[0], POLLIN, 0};
            char buf[16];
            ssize_t n = poll(&p, 1, 10000) == 1 ? read(fds[0], buf, sizeof(buf)) : 0;
            if (n <= 0) break;
            number.append(buf, (size_t)n);
        }
        close(fds[0]);
        if (number.empty() || number.back() != '\n') return;
        display_ = ":" + number.substr(0, number.size() - 1);
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        ruxstattest::ensureEnvironment();
    }
    void TearDown() override
    {
        // The X connection goes with the application, before the server.
        delete QCoreApplication::instance();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    static bool missing() { return missing_; }
    static bool running() { return !display_.empty(); }

  private:
    pid_t pid_ = -1;
    static bool missing_;
    static std::string display_;
};
bool XvfbEnvironment::missing_ = false;
std::string XvfbEnvironment::display_;
::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

TEST(SummaryScreen, EveryValueIsReadableAtTheDefaultWindowSize)
{
    if (XvfbEnvironment::missing()) GTEST_SKIP() << "Xvfb not installed (Debian package xvfb)";
    ASSERT_TRUE(XvfbEnvironment::running()) << "Xvfb did not start";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");

    // A long-running busy server: counts near the top of their range.
    ruxtest::RuxTestServer server;
    std::string err;
    ASSERT_EQ(server.setScenario("hostDirectory acquisition-host.example.net:/export/rings/main\nport 6580\n"
                                 "version ring 5.1 (build 2024-03-01)\nuser rtops\npid 2147483\ncpu 0.987\n"
                                 "ring_bytes 1.5e12\nmaxPackets 2147483647\nmaxSources 1000000\n"
                                 "numClients 1234567\nreaping 255\nstalled 254\nmaxLag 0.999\nnumSources 1000000\n"
                                 "opens 2147483647\ncloses 2147483600\nerrors 1234567890\nrejections 2000000000\n"
                                 "inPacketRate 999999\noutPacketRate 3e38\ninByteRate 987654321\n"
                                 "outByteRate 1.5e26\ninStashRate 999.999\noutStashRate 123456\n",
                                 &err),
              0)
        << err;
    ASSERT_GT(server.start(), 0);
    std::unique_ptr<MWRuxstatGui> window(new MWRuxstatGui(nullptr, {"ruxstat_gui", QString::fromStdString(server.name())}));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(100);
    QImage screen = window->grab().toImage();
    screen.save(QString(QV_BUILD_DIR) + "/tests/ruxstat_gui_summary_xvfb.png");

    Ui_SummaryView *ui = window->form()->summaryView->form();
    QTableWidget *tables[] = {ui->localInfoTable, ui->maximaTable, ui->candsTable, ui->connsTable, ui->ratesTable};
    int cells = 0;
    for (QTableWidget *t : tables) {
        const QString name = t->objectName();
        QRect visible = t->viewport()->rect();
        // What the item delegate keeps free on either side of a text.
        int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
        for (int r = 0; r < t->rowCount(); r++)
            for (int c = 0; c < t->columnCount(); c++) {
                QTableWidgetItem *item = t->item(r, c);
                ASSERT_NE(item, nullptr) << name.toStdString() << " " << r << "," << c;
                const QString text = item->text();
                ASSERT_FALSE(text.isEmpty()) << name.toStdString() << " " << r << "," << c;
                const std::string where = name.toStdString() + " row " + std::to_string(r) + " column " +
                                          std::to_string(c) + " '" + text.toStdString() + "'";
                QRect cell = t->visualItemRect(item);
                EXPECT_TRUE(visible.contains(cell))
                    << where << ": cell " << cell.x() << "," << cell.y() << " " << cell.width() << "x"
                    << cell.height() << " outside the visible " << visible.width() << "x" << visible.height();
                QFontMetrics fm(item->font());
                EXPECT_GE(cell.width(), fm.horizontalAdvance(text) + 2 * margin) << where << ": cut";
                EXPECT_GE(cell.height(), fm.height()) << where << ": cut";
                // The text is drawn: dark pixels inside the part of the cell
                // that is on the screen.
                QRect shown = cell.intersected(visible);
                shown.moveTopLeft(t->viewport()->mapTo(window.get(), shown.topLeft()));
                int dark = 0;
                for (int y = shown.top(); y <= shown.bottom(); y++)
                    for (int x = shown.left(); x <= shown.right(); x++)
                        if (screen.rect().contains(x, y) && qGray(screen.pixel(x, y)) < 100) dark++;
                EXPECT_GT(dark, 10) << where << ": nothing drawn";
                cells++;
            }
    }
    EXPECT_EQ(cells, 8 + 3 + 5 + 4 + 6);
    EXPECT_EQ(ui->connsTable->item(0, 0)->text(), "2,147,483,647");
    EXPECT_EQ(ui->candsTable->item(0, 0)->text(), "1,234,567");
    window.reset();
    server.stop();
}

} // namespace

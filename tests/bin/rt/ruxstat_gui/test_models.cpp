// The poller, the summary, sources and clients models and the host-name
// lookup, against the test ring server (the poller runs in the test thread).
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <QAccessible>
#include <QApplication>
#include <QSet>
#include <QSignalSpy>
#include <QHeaderView>
#include <QPaintEvent>
#include <QImage>
#include <QTest>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "basekit.h"
#include "rux_wire.h"
#include "ruxstatclientsmodel.h"
#include "ruxstatconfig.h"
#include "ruxstatrecordmodel.h"
#include "ruxstatsourcesmodel.h"
#include "ruxstatsummarymodel.h"
#include "ruxstatselectionmodel.h"
#include "ruxstatsortproxy.h"
#include "ruxstatsourcesview.h"
#include "ruxstatclientsview.h"
#include "ruxstatsummaryview.h"
#include "ruxstatter.h"
#include "ruxtestserver.h"
#include "support_ruxstat.h"
#include "sysdep.h"

using ruxstattest::waitFor;

// The views' own table setup (columns, sorting, fonts), for a plain view to
// compare with.
void ruxstatSetupTableView(QTableView *view, int sortColumn, QSizePolicy::Policy policy);

namespace {

// The views' selection as Qt holds it (what QItemSelectionModel's reading
// functions answer from), filled in first from the rows the selection
// model holds it by after a change of order.
QItemSelectionModel *qtSelection(QAbstractItemView &view)
{
    if (auto *own = qobject_cast<RuxstatSelectionModel *>(view.selectionModel())) own->qtUpToDate();
    return view.selectionModel();
}

class PollerTest : public ::testing::Test {
  protected:
    // First, so that the models below already find the fixture files.
    struct Environment {
        Environment() { ruxstattest::ensureEnvironment(); }
    } environment;

    void SetUp() override
    {
        ruxstattest::ensureEnvironment();
        cfg = new RuxstatConfig;
        RsCnf = cfg;
        ParamSet *set = nullptr;
        ASSERT_EQ(param_read_file("ruxstat_gui", &set), 0);
        cfg->configure(set);
        param_free(set);
        ASSERT_GT(server.start(), 0);
        poller = new Ruxstatter;
        summary.setRuxstatter(poller);
        sources.setRuxstatter(poller);
        clients.setRuxstatter(poller);
    }
    void TearDown() override
    {
        // Input sent with Shift or Ctrl leaves the application believing
        // the key is still down (a view's selectRow() would then extend).
        QWidget keys;
        QTest::keyRelease(&keys, Qt::Key_Shift, Qt::NoModifier);
        delete poller;
        server.stop();
        delete cfg;
        log_clear_queue(0);
    }
    void scenario(const std::string &text)
    {
        std::string err;
        ASSERT_EQ(server.setScenario(text, &err), 0) << err;
    }
    QString row(RuxstatSummaryType t) { return summary.enumdData(t).toString(); }
    QVariant cell(QAbstractItemModel &m, int r, int c, int role = Qt::DisplayRole) { return m.data(m.index(r, c), role); }

    ruxtest::RuxTestServer server;
    RuxstatConfig *cfg = nullptr;
    Ruxstatter *poller = nullptr;
    RuxstatSummaryModel summary;
    RuxstatSourcesModel sources;
    RuxstatClientsModel clients;
};

TEST(RuxstatScaledString, DecimalPrefixesPaddingAndOverflow)
{
    struct {
        double value;
        const char *unit;
        int pad;
        const char *text;
    } cases[] = {
        {999, "Bytes", 0, "999.000 Bytes"},         {1000, "Bytes", 0, "1.000 kBytes"},
        {12345, "Bytes", 0, "12.345 kBytes"},       {2.5e6, "Pkts/s", 2, "2.500   MPkts/s"},
        {0, "Pkts/s", 2, "0.000   Pkts/s"},         {1.5e24, "Bytes", 0, "1.500 YBytes"},
        {1e27, "Bytes", 0, "<Overflow> Bytes"},     {3e38, "Bytes/s", 0, "<Overflow> Bytes/s"},
        // Not numbers, and a negative value no rate should have: a mark, and
        // a bounded width.
        {NAN, "Pkts/s", 2, "NaN"},                  {INFINITY, "Pkts/s", 2, "<Overflow> Pkts/s"},
        {-INFINITY, "Bytes", 0, "-Inf Bytes"},      {-3e38, "Bytes/s", 0, "-3.000e+38 Bytes/s"},
        {-5, "Bytes", 0, "-5.000 Bytes"},
    };
    for (auto &c : cases)
        EXPECT_EQ(RuxstatSummaryModel::scaledString(c.value, c.unit, c.pad).toStdString(), c.text) << c.value;
}

TEST_F(PollerTest, NoServerShowsTheNullRecord)
{
    EXPECT_EQ(summary.rowCount(), 36);
    EXPECT_EQ(row(SummaryHost), "-");
    EXPECT_EQ(row(SummaryDirectory), "-");
    EXPECT_EQ(row(SummaryUser), "-");
    EXPECT_EQ(row(SummaryVersion), "-");
    EXPECT_EQ(row(SummaryMaxPackets), "-1");
    EXPECT_EQ(row(SummaryOpens), "-1");
    EXPECT_EQ(row(SummaryServerName), "NULL");
    // Nobody sent a time: no 1970 dates, no run time of decades.
    EXPECT_EQ(row(SummaryStarted), "-");
    EXPECT_EQ(row(SummaryInitialized), "-");
    EXPECT_EQ(row(SummaryRunTime), "-");
    EXPECT_FALSE(summary.stale());
    EXPECT_EQ(sources.rowCount(), 0);
    EXPECT_EQ(clients.rowCount(), 0);
    EXPECT_EQ(sources.headerData(3, Qt::Horizontal).toString(), "Oldest");
    EXPECT_EQ(clients.headerData(10, Qt::Horizontal).toString(), "Lag");
    EXPECT_FALSE(summary.data(summary.index(36, 0)).isValid());
}

TEST_F(PollerTest, SummaryRowsShowTheServersValues)
{
    scenario("ring_bytes 12345\nmaxPackets 1234567\nnumClients 3\nstarted now-90061.5\n"
             "address 10.0.0.7\nport 6580\nopens 12345\nerrors 7\nrejections 8\n"
             "hostDirectory ringhost:/data/rings:main\ncpu 0.1234\ninPacketRate 2.5e6\n"
             "outByteRate 999\ninStashRate 3e38\nmaxLag 0.5\naux3 -3\nreaping 200\n"
             "initialized 2024-01-02 03:04:05\naux5 1234567\n");
    ASSERT_NO_FATAL_FAILURE(poller->changeRux(QString::fromStdString(server.name())));
    struct {
        RuxstatSummaryType row;
        const char *text;
    } cases[] = {
        {SummaryRingSize, "12.345 kBytes"},
        {SummaryMaxPackets, "1,234,567"},
        {SummaryNumClients, "3"},
        {SummaryAddress, "10.0.0.7"},
        {SummaryPort, "6580"},
        {SummaryServerName, "6580"}, // not in ruxserver_names: the port
        {SummaryOpens, "12,345"},
        {SummaryErrors, "7"},
        {SummaryRejections, "8"},
        {SummaryHostDirectory, "ringhost:/data/rings:main"},
        {SummaryHost, "ringhost"},
        {SummaryDirectory, "main"},
        {SummaryCpu, "12.3%"},
        {SummaryInPacketRate, "2.500   MPkts/s"},
        {SummaryOutByteRate, "999.000 Bytes/s"},
        {SummaryInStashRate, "<Overflow> Pkts/s"},
        {SummaryMaxLag, "50.0%"},
        {SummaryAux3, "-3"},
        {SummaryReaping, "200"},
        {SummaryInitialized, "2024-01-02 03:04:05"},
        {SummaryAux5, "1,234,567"},
    };
    for (auto &c : cases) EXPECT_EQ(row(c.row).toStdString(), c.text) << c.row;
    EXPECT_TRUE(row(SummaryRunTime).startsWith("1 day 01:01:0")) << row(SummaryRunTime).toStdString();
    EXPECT_EQ(summary.enumdData(SummaryInPacketRate, Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_FALSE(summary.enumdData(SummaryCpu, Qt::TextAlignmentRole).isValid());

    scenario("hostDirectory plainhost\nport 6520\n");
    poller->refresh();
    EXPECT_EQ(row(SummaryHost), "plainhost");
    EXPECT_EQ(row(SummaryDirectory), "plainhost");
    EXPECT_EQ(row(SummaryServerName), "acquisition");
    scenario("hostDirectory \\e\n");
    poller->refresh();
    EXPECT_EQ(row(SummaryHost), "");
    EXPECT_EQ(row(SummaryDirectory), "");
}

// Values a server sends that are not numbers show a mark, values far out
// of range a bounded width, and control characters in its texts show
// visibly (a newline would make one row two lines, an ESC reach the screen
// raw); sorting still takes the values and texts as they came.
TEST_F(PollerTest, ValuesThatAreNotNumbersAndControlCharactersShowVisibly)
{
    scenario("cpu nan\nmaxLag inf\ninitialized 1e300\ninPacketRate nan\noutPacketRate -inf\ninByteRate 3e38\n"
             "hostDirectory tab\\ \there\x1b[2J:/rings\\nmain\nuser \x07root\nstarted nan\n"
             // Line and paragraph separators break a line as a newline does.
             "version v\xe2\x80\xa9" "9\n"
             "sources &Tbl{\n"
             "&Arr{\nname AB\\nCD\x1b[31m\npackets 1\nnewest nan\noldest inf\n}\n"
             "&Arr{\nname PLAIN\xe2\x80\xa8" "X\npackets 2\nnewest 1700000000\noldest 1690000000\n}\n"
             // Times that no calendar date shows.
             "&Arr{\nname FAR\npackets 3\nnewest 1e300\noldest -1e300\n}\n"
             "}\n"
             "clients &Tbl{\n"
             "&Arr{\npid 1\nthread 1\ncommand /bin/x\x1b]0;t\x07 -a\nwho a\\nb\ncpu nan\nlag inf\n"
             "pktRate 3e38\nkbRate -inf\nperm r\n}\n"
             "&Arr{\npid 2\nthread 2\ncommand /bin/y\ncpu 3e38\nlag -3e30\npktRate 12.5\nkbRate 2\nperm w\n}\n"
             "}\n");
    ASSERT_NO_FATAL_FAILURE(poller->changeRux(QString::fromStdString(server.name())));
    struct {
        RuxstatSummaryType row;
        const char *text;
    } rows[] = {
        {SummaryCpu, "NaN"},
        {SummaryMaxLag, "Inf"},
        {SummaryInPacketRate, "NaN"},
        {SummaryOutPacketRate, "-Inf   Pkts/s"},
        {SummaryInByteRate, "<Overflow> Bytes/s"},
        {SummaryHostDirectory, "tab \\x09here\\x1b[2J:/rings\\x0amain"},
        {SummaryHost, "tab \\x09here\\x1b[2J"},
        {SummaryDirectory, "/rings\\x0amain"},
        {SummaryUser, "\\x07root"},
        {SummaryVersion, "v\\u20299"},
        {SummaryStarted, "NaN"},
        {SummaryRunTime, "NaN"},
        {SummaryInitialized, "1.000e+300"},
    };
    for (auto &c : rows) EXPECT_EQ(row(c.row).toStdString(), c.text) << c.row;

    // The sources and clients tables, by the records' keys.
    ASSERT_EQ(sources.rowCount(), 3);
    ASSERT_EQ(clients.rowCount(), 2);
    struct {
        QAbstractItemModel *model;
        int row, column, role;
        QVariant want;
    } cells[] = {
        {&sources, 0, 0, Qt::DisplayRole, "AB\\x0aCD\\x1b[31m"},
        {&sources, 0, 0, Qt::UserRole, "AB\nCD\x1b[31m"},
        {&sources, 0, 3, Qt::DisplayRole, "  Inf  "},
        {&sources, 0, 4, Qt::DisplayRole, "  NaN  "},
        {&sources, 0, 5, Qt::DisplayRole, "NaN"},
        {&sources, 1, 0, Qt::DisplayRole, "PLAIN\\u2028X"},
        {&sources, 2, 3, Qt::DisplayRole, "  -1.000e+300  "},
        {&sources, 2, 4, Qt::DisplayRole, "  1.000e+300  "},
        {&clients, 0, 2, Qt::DisplayRole, "x\\x1b]0;t\\x07"},
        {&clients, 0, 2, Qt::ToolTipRole, "/bin/x\\x1b]0;t\\x07 -a"},
        {&clients, 0, 2, Qt::UserRole, "/bin/x\x1b]0;t\x07 -a"},
        {&clients, 0, 3, Qt::DisplayRole, "a\\x0ab"},
        {&clients, 0, 6, Qt::DisplayRole, "NaN"},
        {&clients, 0, 7, Qt::DisplayRole, "3.000e+38"},
        {&clients, 0, 8, Qt::DisplayRole, "-Inf"},
        {&clients, 0, 10, Qt::DisplayRole, "Inf"},
        // Finite values keep their formats; far out of range ones a
        // bounded width.
        {&clients, 1, 6, Qt::DisplayRole, "3.0e+38%"},
        {&clients, 1, 7, Qt::DisplayRole, "12.500"},
        {&clients, 1, 8, Qt::DisplayRole, "2.000"},
        {&clients, 1, 10, Qt::DisplayRole, "-3.0e+32%"},
    };
    for (auto &c : cells) {
        QAbstractItemModel *m = c.model;
        int r = 0;
        // Rows by their place in the poll (the tables' own order).
        while (r < m->rowCount() && m->index(r, m == &sources ? 1 : 5).data(Qt::UserRole).toInt() != c.row + 1) r++;
        ASSERT_LT(r, m->rowCount());
        EXPECT_EQ(m->index(r, c.column).data(c.role).toString().toStdString(), c.want.toString().toStdString())
            << (m == &sources ? "sources" : "clients") << " row " << c.row << " column " << c.column << " role "
            << c.role;
    }
    // No shown text holds a control character or grows past a bounded
    // width.
    for (QAbstractItemModel *m : {(QAbstractItemModel *)&sources, (QAbstractItemModel *)&clients})
        for (int r = 0; r < m->rowCount(); r++)
            for (int c = 0; c < m->columnCount(); c++) {
                QString text = m->index(r, c).data().toString();
                EXPECT_LE(text.size(), 40) << text.toStdString();
                for (QChar ch : text)
                    EXPECT_FALSE(ch.unicode() < 0x20 || (ch.unicode() >= 0x7f && ch.unicode() <= 0x9f) ||
                                 ch.unicode() == 0x2028 || ch.unicode() == 0x2029)
                        << text.toStdString();
            }
}

TEST_F(PollerTest, SummaryViewPlacesEveryValueInItsCell)
{
    scenario("hostDirectory vhost:/rings/v\nport 6520\naddress 10.9.8.7\nversion v9\nuser ops\npid 77\n"
             "cpu 0.5\nmaxPackets 11\nmaxSources 12\nnumClients 21\nreaping 22\nstalled 23\nmaxLag 0.24\n"
             "numSources 25\nopens 31\ncloses 32\nerrors 33\nrejections 34\ninPacketRate 41\n"
             "outPacketRate 42\ninByteRate 43\noutByteRate 44\ninStashRate 45\noutStashRate 46\n");
    SummaryView view;
    view.setModel(&summary);
    Ui_SummaryView *ui = view.form();
    EXPECT_EQ(ui->ruxserverResolvedLabel->text(), "-:NULL"); // filled when it got the model
    poller->changeRux(QString::fromStdString(server.name()));
    EXPECT_EQ(ui->ruxserverResolvedLabel->text(), "vhost:acquisition");
    EXPECT_EQ(ui->ruxserverNumericLabel->text(), "(10.9.8.7:6520)");
    auto col = [](QTableWidget *t, int c) {
        QStringList out;
        for (int r = 0; r < t->rowCount(); r++) out << (t->item(r, c) ? t->item(r, c)->text() : QString("?"));
        return out;
    };
    QStringList local = col(ui->localInfoTable, 0);
    EXPECT_EQ(local[0], "v9");
    EXPECT_EQ(local[1], "/rings/v");
    EXPECT_EQ(local[5], "ops");
    EXPECT_EQ(local[6], "77");
    EXPECT_EQ(local[7], "50.0%");
    EXPECT_EQ(col(ui->maximaTable, 0), QStringList({"1.074 GBytes", "11", "12"}));
    EXPECT_EQ(col(ui->candsTable, 0), QStringList({"21", "22", "23", "24.0%", "25"}));
    EXPECT_EQ(col(ui->connsTable, 0), QStringList({"31", "32", "33", "34"})); // Errors, then Rejections
    EXPECT_EQ(ui->connsTable->verticalHeaderItem(2)->text(), "Errors");
    EXPECT_EQ(col(ui->ratesTable, 0), QStringList({"41.000   Pkts/s", "43.000 Bytes/s", "45.000   Pkts/s"}));
    EXPECT_EQ(col(ui->ratesTable, 1), QStringList({"42.000   Pkts/s", "44.000 Bytes/s", "46.000   Pkts/s"}));
    EXPECT_EQ(ui->ratesTable->item(0, 0)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(ui->candsTable->verticalHeaderItem(1)->text(), "    Reaping");
}

TEST_F(PollerTest, SourcesShowScaledCountsAndSortByTimeAcrossADayBoundary)
{
    // "%j-%H:%M" puts day 365 after day 001 as text; sorting must use the time.
    scenario("sources &Tbl{\n"
             "&Arr{\nname B\noldest 2024-01-01 00:01:00\nnewest now-10\npackets 1536\nbytes 3145728\n}\n"
             "&Arr{\nname A\noldest 2023-12-31 23:59:00\nnewest now-5\n}\n"
             "&Arr{\nname C\noldest 2024-01-01 00:00:30\nnewest now-20\n}\n}\n");
    poller->changeRux(QString::fromStdString(server.name()));
    ASSERT_EQ(sources.rowCount(), 3);
    EXPECT_EQ(cell(sources, 0, 1).toString(), "1.500");
    EXPECT_EQ(cell(sources, 0, 2).toString(), "3.000");
    EXPECT_EQ(cell(sources, 0, 1, Qt::UserRole).toUInt(), 1536u);
    EXPECT_EQ(cell(sources, 0, 3).toString(), "  001-00:01  ");
    EXPECT_EQ(cell(sources, 1, 3).toString(), "  365-23:59  ");
    EXPECT_EQ(cell(sources, 0, 1, Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_TRUE(cell(sources, 0, 5).toString().startsWith("00:00:1")) << cell(sources, 0, 5).toString().toStdString();

    QSortFilterProxyModel proxy;
    proxy.setSortRole(Qt::UserRole);
    proxy.setDynamicSortFilter(true);
    proxy.setSourceModel(&sources);
    proxy.sort(3, Qt::AscendingOrder);
    QStringList order;
    for (int r = 0; r < 3; r++) order << cell(proxy, r, 0).toString();
    EXPECT_EQ(order, QStringList({"A", "C", "B"}));
    proxy.sort(5, Qt::AscendingOrder); // latency: newest first
    order.clear();
    for (int r = 0; r < 3; r++) order << cell(proxy, r, 0).toString();
    EXPECT_EQ(order, QStringList({"A", "B", "C"}));

    // The sort survives a reset with other data.
    scenario("source_counts 10000\n");
    poller->refresh();
    ASSERT_EQ(proxy.rowCount(), 10000);
    EXPECT_LE(cell(proxy, 0, 5, Qt::UserRole).toDouble(), cell(proxy, 5000, 5, Qt::UserRole).toDouble());
    EXPECT_LE(cell(proxy, 5000, 5, Qt::UserRole).toDouble(), cell(proxy, 9999, 5, Qt::UserRole).toDouble());
    EXPECT_LT(cell(proxy, 0, 5, Qt::UserRole).toDouble(), cell(proxy, 9999, 5, Qt::UserRole).toDouble());
    EXPECT_FALSE(cell(sources, 10000, 0).isValid());
}

TEST_F(PollerTest, ClientsColumnsAndHostNames)
{
    scenario("hostDirectory ringhost:/rings\nclients &Tbl{\n"
             "&Arr{\nperm r\ncommand /opt/rt/bin/orb2db -v :6510 db\naddress 127.0.0.1\nlag 0.5\ncpu 12.34\n}\n"
             "&Arr{\nperm w\ncommand plain\naddress 192.0.2.10\n}\n"
             "&Arr{\nperm \\e\naddress 192.0.2.10\n}\n"
             "&Arr{\nperm rw\naddress 192.0.2.99\n}\n}\n");
    poller->changeRux(QString::fromStdString(server.name()));
    ASSERT_EQ(clients.rowCount(), 4);
    EXPECT_EQ(clients.columnCount(), 11);
    EXPECT_EQ(cell(clients, 0, 0).toString(), "read");
    EXPECT_EQ(cell(clients, 1, 0).toString(), "write");
    EXPECT_EQ(cell(clients, 2, 0).toString(), "write");
    EXPECT_EQ(cell(clients, 3, 0).toString(), "write");
    EXPECT_EQ(cell(clients, 0, 0, Qt::UserRole).toInt(), 'r');
    EXPECT_EQ(cell(clients, 0, 2).toString(), "orb2db");
    EXPECT_EQ(cell(clients, 0, 2, Qt::ToolTipRole).toString(), "/opt/rt/bin/orb2db -v :6510 db");
    EXPECT_EQ(cell(clients, 0, 2, Qt::UserRole).toString(), "/opt/rt/bin/orb2db -v :6510 db");
    EXPECT_EQ(cell(clients, 1, 2).toString(), "plain");
    EXPECT_EQ(cell(clients, 0, 10).toString(), "50.0%");
    EXPECT_EQ(cell(clients, 0, 6).toString(), "12.3%");
    EXPECT_EQ(cell(clients, 0, 6, Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_FALSE(cell(clients, 0, 3, Qt::TextAlignmentRole).isValid());

    // Loopback is the server's own host; other addresses show their dotted
    // quad until the lookup thread resolved them (hosts file only), the
    // first refresh that lists them always.
    EXPECT_EQ(cell(clients, 0, 4).toString(), "ringhost");
    EXPECT_EQ(cell(clients, 1, 4).toString(), "192.0.2.10");
    // The same address again: still waiting, or already resolved.
    EXPECT_TRUE(QStringList({"192.0.2.10", "acq1.example.net"}).contains(cell(clients, 2, 4).toString()));
    ASSERT_TRUE(waitFor([&] { return poller->dns()->pendingCount() == 0; }));
    poller->refresh();
    EXPECT_EQ(cell(clients, 1, 4).toString(), "acq1.example.net");
    EXPECT_EQ(cell(clients, 3, 4).toString(), "192.0.2.99");

    // A looked-up name longer than the record's field is cut to its first
    // 111 characters.
    scenario("clients &Tbl{\n&Arr{\naddress 192.0.2.12\n}\n}\n");
    poller->refresh();
    ASSERT_TRUE(waitFor([&] { return poller->dns()->pendingCount() == 0; }));
    poller->refresh();
    QString full = poller->dns()->lookup(ruxtest::dottedAddress("192.0.2.12"));
    ASSERT_EQ(full.size(), 150);
    EXPECT_EQ(cell(clients, 0, 4).toString(), full.left(111));
}

TEST_F(PollerTest, SwitchingClosingAndFailing)
{
    QSignalSpy summarySpy(poller, &Ruxstatter::summaryChanged);
    QSignalSpy sourcesSpy(poller, &Ruxstatter::sourcesChanged);
    QSignalSpy errors(poller, &Ruxstatter::error);
    scenario("source_count 4\nclient_count 2\n");
    poller->changeRux(QString::fromStdString(server.name()));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests(), 3);
    // The same name again refreshes without reconnecting.
    poller->changeRux(QString::fromStdString(server.name()));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests(), 6);
    EXPECT_GT(poller->when(), 0);

    // A failing sources query keeps the summary, empties the sources and
    // reports once per refresh.
    scenario("source_count 4\nclient_count 2\nfail_sources all\nport 6520\n");
    errors.clear();
    poller->refresh();
    poller->refresh();
    EXPECT_EQ(errors.count(), 2);
    EXPECT_EQ(errors.at(0).at(0).toString().toStdString(),
              "Failure to query rux sources status\nring_sources: '" + server.name() +
                  "' refused the request (1: injected failure)");
    EXPECT_EQ(row(SummaryServerName), "acquisition");
    EXPECT_EQ(sources.rowCount(), 0);
    EXPECT_EQ(clients.rowCount(), 2);

    // The empty name closes: three signals, empty tables, the null record.
    summarySpy.clear();
    sourcesSpy.clear();
    poller->changeRux("");
    EXPECT_EQ(summarySpy.count(), 1);
    EXPECT_EQ(sourcesSpy.count(), 1);
    EXPECT_EQ(poller->ruxName(), "");
    EXPECT_EQ(clients.rowCount(), 0);
    EXPECT_EQ(row(SummaryUser), "-");
    // m_when survives the close; the first tick clears it once.
    poller->refresh();
    poller->refresh();
    EXPECT_EQ(summarySpy.count(), 2);

    // A server that is not there: one message, still closed.
    errors.clear();
    poller->changeRux(":1");
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("Failed to open rux ':1'\nring_open: cannot connect to ':1'"))
        << errors.at(0).at(0).toString().toStdString();
    EXPECT_EQ(poller->ruxName(), "");
}

TEST_F(PollerTest, FailuresSayWhyTheRingClientFailed)
{
    scenario("port 6520\n");
    poller->changeRux(QString::fromStdString(server.name()));
    ASSERT_EQ(poller->ruxName().toStdString(), server.name());
    QSignalSpy errors(poller, &Ruxstatter::error);
    double timeout = ring_set_timeout(0.5);
    const std::string at = "'" + server.name() + "'";
    struct {
        const char *scenario;
        std::string why;
    } cases[] = {
        {"fail_status all\n", at + " refused the request (1: injected failure)"},
        {"fail_status all\nfail_mode garbage\n", "unexpected reply from " + at},
        {"fail_status all\nfail_mode huge\n", at + " announced 4294967295 records, more than accepted"},
        {"fail_status all\nfail_mode close\n", at + " closed the connection"},
        {"fail_status all\nfail_mode badsize\n", at + " sent records of 369 bytes, expected 368"},
        {"delay_status 5\n", "timed out waiting for " + at}, // last: the server thread keeps waiting
    };
    for (auto &c : cases) {
        scenario(c.scenario);
        errors.clear();
        poller->refresh();
        ASSERT_EQ(errors.count(), 1) << c.scenario;
        EXPECT_EQ(errors.at(0).at(0).toString().toStdString(), "Failure to query rux summary status\nring_status: " + c.why)
            << c.scenario;
        // The summary stays the last one that came.
        EXPECT_EQ(row(SummaryServerName), "acquisition") << c.scenario;
        EXPECT_TRUE(summary.stale()) << c.scenario;
    }
    ring_set_timeout(timeout);
    // The reasons were handed to the boxes, not left queued.
    EXPECT_EQ(ruxstattest::takeLog(), "");
}

TEST_F(PollerTest, AGoneServerLeavesItsLastValuesMarkedStale)
{
    scenario("hostDirectory vhost:/rings/v\nport 6520\nstarted now-90061\ninitialized 2024-01-02 03:04:05\n"
             "opens 31\nsource_count 3\n");
    SummaryView view;
    view.setModel(&summary);
    Ui_SummaryView *ui = view.form();
    poller->changeRux(QString::fromStdString(server.name()));
    EXPECT_FALSE(summary.stale());
    EXPECT_EQ(ui->ruxserverResolvedLabel->text(), "vhost:acquisition");
    EXPECT_TRUE(ui->connsTable->isEnabled());
    double replied = poller->when();
    ASSERT_GT(replied, 0);

    int port = server.port();
    server.stop();
    QSignalSpy errors(poller, &Ruxstatter::error);
    poller->refresh();
    ASSERT_EQ(errors.count(), 3);
    const QString summaryError = errors.at(0).at(0).toString();
    EXPECT_TRUE(summaryError.startsWith("Failure to query rux summary status\nring_status: ") &&
                summaryError.contains("'" + QString::fromStdString(server.name()) + "'"))
        << summaryError.toStdString();
    EXPECT_TRUE(summary.stale());
    EXPECT_EQ(poller->when(), replied);
    // The last values, marked and greyed; not "-:NULL", 1970 or 20,000 days.
    EXPECT_EQ(ui->ruxserverResolvedLabel->text(), "vhost:acquisition  (stale)");
    EXPECT_FALSE(ui->connsTable->isEnabled());
    EXPECT_EQ(ui->connsTable->item(0, 0)->text(), "31");
    EXPECT_EQ(row(SummaryInitialized), "2024-01-02 03:04:05");
    // The run time it had when the last summary came.
    EXPECT_TRUE(row(SummaryRunTime).startsWith("1 day 01:01:0")) << row(SummaryRunTime).toStdString();
    QTest::qWait(1100);
    EXPECT_TRUE(row(SummaryRunTime).startsWith("1 day 01:01:0")) << row(SummaryRunTime).toStdString();

    // Back again: current values, no mark.
    ASSERT_EQ(server.start(port), port);
    poller->refresh();
    EXPECT_FALSE(summary.stale());
    EXPECT_EQ(ui->ruxserverResolvedLabel->text(), "vhost:acquisition");
    EXPECT_TRUE(ui->connsTable->isEnabled());
    EXPECT_GT(poller->when(), replied);

    // Closing forgets the stale state with the values.
    server.stop();
    poller->refresh();
    EXPECT_TRUE(summary.stale());
    // (The poller signals a close with its mutex held: a view in the same
    // thread would wait for it; the window's live in another thread.)
    view.setModel(nullptr);
    poller->changeRux("");
    EXPECT_FALSE(summary.stale());
    EXPECT_EQ(row(SummaryServerName), "NULL");
}

// Sources with the given names and packet counts, in this order (every
// other field fixed, whatever the position).
static std::string sourcesOf(std::vector<std::pair<const char *, int>> rows)
{
    std::string text = "sources &Tbl{\n";
    for (auto &r : rows)
        text += std::string("&Arr{\nname ") + r.first + "\npackets " + std::to_string(r.second) +
                "\nbytes 1000\nnewest 1700000000\noldest 1690000000\n}\n";
    return text + "}\n";
}

// Clients with the given process ids and packet rates, in this order; odd
// ids write, even ones read.
static std::string clientsOf(std::vector<std::pair<int, int>> rows)
{
    std::string text = "clients &Tbl{\n";
    for (auto &r : rows) {
        std::string pid = std::to_string(r.first);
        text += "&Arr{\npid " + pid + "\nthread " + pid + "\nstarted 1700000000\ncommand /usr/bin/c" + pid +
                "\nperm " + (r.first % 2 ? "w" : "r") + "\npktRate " + std::to_string(r.second) + "\n}\n";
    }
    return text + "}\n";
}

static QStringList columnOf(QAbstractItemModel &m, int column)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); r++) out << m.index(r, column).data().toString();
    return out;
}

TEST_F(PollerTest, ChangedAddedAndRemovedRowsKeepTheSortedOrderAndTheSelection)
{
    scenario(sourcesOf({{"A", 5}, {"B", 3}, {"C", 3}, {"D", 1}, {"E", 3}}));
    poller->changeRux(QString::fromStdString(server.name()));
    RuxstatSortProxy proxy;
    proxy.setSourceModel(&sources);
    SourcesView view;
    view.setModel(&proxy);
    view.sortByColumn(1, Qt::DescendingOrder);
    // Equal counts keep the server's order.
    ASSERT_EQ(columnOf(proxy, 0), QStringList({"A", "B", "C", "E", "D"}));
    view.selectRow(2);
    ASSERT_EQ(view.selectionModel()->selectedRows().value(0).data().toString(), "C");
    QSignalSpy resets(&proxy, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&sources, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&sources, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&sources, &QAbstractItemModel::dataChanged);

    struct {
        std::vector<std::pair<const char *, int>> rows;
        QStringList order;
        int inserted, removed, changed;
    } steps[] = {
        // D grows past A; F comes; B goes.
        {{{"A", 5}, {"C", 3}, {"D", 9}, {"E", 3}, {"F", 3}}, {"D", "A", "C", "E", "F"}, 1, 1, 1},
        // Nothing changes.
        {{{"A", 5}, {"C", 3}, {"D", 9}, {"E", 3}, {"F", 3}}, {"D", "A", "C", "E", "F"}, 0, 0, 0},
        // A new first record ties with C: the server's order decides.
        {{{"G", 3}, {"A", 5}, {"C", 3}, {"D", 9}, {"E", 3}, {"F", 3}}, {"D", "A", "G", "C", "E", "F"}, 1, 0, 0},
        // C drops to the bottom; the selection goes with it.
        {{{"G", 3}, {"A", 5}, {"C", 0}, {"D", 9}, {"E", 3}, {"F", 3}}, {"D", "A", "G", "E", "F", "C"}, 0, 0, 1},
    };
    for (auto &s : steps) {
        inserted.clear();
        removed.clear();
        changed.clear();
        scenario(sourcesOf(s.rows));
        poller->refresh();
        EXPECT_EQ(columnOf(proxy, 0), s.order);
        EXPECT_EQ(inserted.count(), s.inserted);
        EXPECT_EQ(removed.count(), s.removed);
        EXPECT_EQ(changed.count(), s.changed);
        QModelIndexList selected = qtSelection(view)->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected[0].data().toString(), "C");
        EXPECT_EQ(view.currentIndex().data().toString(), "C");

        // The same rows sorted from scratch come out in the same order.
        RuxstatSourcesModel fresh;
        fresh.setRuxstatter(poller);
        RuxstatSortProxy full;
        full.setSourceModel(&fresh);
        full.sort(1, Qt::DescendingOrder);
        EXPECT_EQ(columnOf(full, 0), s.order);
    }
    EXPECT_EQ(resets.count(), 0);

    // Every row one line high, as fitting them to their contents gives.
    for (int r = 0; r < proxy.rowCount(); r++) EXPECT_EQ(view.rowHeight(r), view.verticalHeader()->defaultSectionSize());
    QTableView fitted;
    fitted.setFont(view.font());
    fitted.setShowGrid(false);
    fitted.setModel(&proxy);
    fitted.verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    EXPECT_EQ(view.rowHeight(0), fitted.rowHeight(0));
}

TEST_F(PollerTest, ClientsChangeInPlaceKeepingTheirSelection)
{
    scenario(clientsOf({{1000, 0}, {1001, 0}, {1002, 0}, {1003, 0}, {1004, 0}, {1005, 0}}));
    poller->changeRux(QString::fromStdString(server.name()));
    RuxstatSortProxy proxy;
    proxy.setSourceModel(&clients);
    ClientsView view;
    view.setModel(&proxy);
    // Read before write, each in the server's order.
    ASSERT_EQ(columnOf(proxy, 5), QStringList({"1000", "1002", "1004", "1001", "1003", "1005"}));
    view.selectRow(4); // 1003
    QSignalSpy resets(&proxy, &QAbstractItemModel::modelReset);
    auto selectedPid = [&] {
        QModelIndexList rows = qtSelection(view)->selectedRows();
        return rows.size() == 1 ? rows[0].sibling(rows[0].row(), 5).data().toString() : QString("none");
    };

    // 1002's rate changes in place; 1001 leaves; 1007 comes.
    scenario(clientsOf({{1000, 0}, {1002, 99}, {1003, 0}, {1004, 0}, {1005, 0}, {1007, 0}}));
    poller->refresh();
    EXPECT_EQ(columnOf(proxy, 5), QStringList({"1000", "1002", "1004", "1003", "1005", "1007"}));
    EXPECT_EQ(columnOf(proxy, 7).value(1), "99.000");
    EXPECT_EQ(selectedPid(), "1003");
    // The selected client leaves: nothing stays selected.
    scenario(clientsOf({{1000, 0}, {1002, 99}, {1004, 0}}));
    poller->refresh();
    EXPECT_EQ(columnOf(proxy, 5), QStringList({"1000", "1002", "1004"}));
    EXPECT_EQ(selectedPid(), "none");
    EXPECT_EQ(resets.count(), 0);
}

// The keys of the rows in the order a stable sort of the model's own rows
// by their sort values gives: numbers and times numerically, texts as
// strings, equal values in the server's order.
static QStringList freshOrder(QAbstractItemModel &m, int column, Qt::SortOrder order, int keyColumn)
{
    std::vector<QVariant> values;
    for (int r = 0; r < m.rowCount(); r++) values.push_back(m.index(r, column).data(Qt::UserRole));
    auto less = [&](int a, int b) {
        const QVariant &x = values[(size_t)a], &y = values[(size_t)b];
        if (x.type() == QVariant::String) return x.toString() < y.toString();
        return x.toDouble() < y.toDouble();
    };
    std::vector<int> rows(values.size());
    std::iota(rows.begin(), rows.end(), 0);
    if (order == Qt::AscendingOrder)
        std::stable_sort(rows.begin(), rows.end(), less);
    else
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return less(b, a); });
    QStringList keys;
    for (int r : rows) keys << m.index(r, keyColumn).data().toString();
    return keys;
}

TEST_F(PollerTest, RandomPollsKeepBothTablesInTheOrderOfAFreshSort)
{
    struct Source {
        int id, packets, bytes, oldest, newest;
    };
    struct Client {
        int pid, started, perm, who, cpu, rate, kb, pktid, lag;
    };
    std::mt19937 rng(4242);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    // Few distinct values, so that many rows tie.
    auto newSource = [&](int id) { return Source{id, pick(6), pick(5), pick(4), pick(6)}; };
    auto newClient = [&](int pid) {
        return Client{pid, pick(3), pick(2), pick(3), pick(5), pick(6), pick(4), pick(5), pick(3)};
    };
    auto changeSource = [&](Source &s) {
        switch (pick(4)) {
        case 0: s.packets = pick(6); break;
        case 1: s.bytes = pick(5); break;
        case 2: s.oldest = pick(4); break;
        default: s.newest = pick(6); s.packets = pick(6); break;
        }
    };
    auto changeClient = [&](Client &c) {
        switch (pick(7)) {
        case 0: c.perm = pick(2); break;
        case 1: c.who = pick(3); break;
        case 2: c.cpu = pick(5); break;
        case 3: c.rate = pick(6); break;
        case 4: c.kb = pick(4); break;
        case 5: c.pktid = pick(5); break;
        default: c.lag = pick(3); c.cpu = pick(5); break;
        }
    };
    std::vector<Source> srcs;
    std::vector<Client> clis;
    int nextId = 0;
    for (; nextId < 40; nextId++) {
        srcs.push_back(newSource(nextId));
        clis.push_back(newClient(1000 + nextId));
    }
    auto text = [&] {
        static const char *who[] = {"ann", "bob", "cy"};
        std::string t = "sources &Tbl{\n";
        for (auto &s : srcs)
            t += "&Arr{\nname S" + std::to_string(s.id) + "\npackets " + std::to_string(s.packets * 512) +
                 "\nbytes " + std::to_string(s.bytes * 1000000) + "\noldest " +
                 std::to_string(1690000000 + s.oldest * 3600) + "\nnewest " +
                 std::to_string(1700000000 + s.newest * 60) + "\n}\n";
        t += "}\nclients &Tbl{\n";
        for (auto &c : clis) {
            std::string pid = std::to_string(c.pid);
            t += "&Arr{\npid " + pid + "\nthread " + pid + "\nstarted " + std::to_string(1700000000 + c.started) +
                 "\ncommand /opt/bin/c" + std::to_string(c.pid % 7) + " -n " + pid + "\nperm " +
                 (c.perm ? "w" : "r") + "\nwho " + who[c.who] + "\ncpu " + std::to_string(c.cpu * 10) +
                 "\npktRate " + std::to_string(c.rate) + "\nkbRate " + std::to_string(c.kb * 2) + "\npktid " +
                 std::to_string(c.pktid) + "\nlag " + std::to_string(c.lag * 0.25) + "\n}\n";
        }
        return t + "}\n";
    };
    scenario(text());
    poller->changeRux(QString::fromStdString(server.name()));

    struct Table {
        QAbstractItemModel *model;
        int keyColumn, columns;
        std::unique_ptr<RuxstatSortProxy> proxy;
        std::unique_ptr<QTableView> view;
        QString selected;
    } tables[] = {{&sources, 0, 6, std::unique_ptr<RuxstatSortProxy>(new RuxstatSortProxy),
                   std::unique_ptr<QTableView>(new SourcesView), ""},
                  {&clients, 5, 11, std::unique_ptr<RuxstatSortProxy>(new RuxstatSortProxy),
                   std::unique_ptr<QTableView>(new ClientsView), ""}};
    auto selectedKey = [](Table &t) {
        QModelIndexList rows = qtSelection(*t.view)->selectedRows();
        return rows.size() == 1 ? rows[0].sibling(rows[0].row(), t.keyColumn).data().toString() : QString("none");
    };
    for (auto &t : tables) {
        t.proxy->setSourceModel(t.model);
        t.view->setModel(t.proxy.get());
    }

    for (int step = 0; step < 80; step++) {
        for (auto &t : tables) {
            // Now and then the user sorts by another column or flips the order.
            if (step % 6 == 0)
                t.view->sortByColumn(pick(t.columns), pick(2) ? Qt::AscendingOrder : Qt::DescendingOrder);
            if (t.proxy->rowCount() > 0 && (selectedKey(t) == "none" || pick(10) == 0)) {
                t.view->selectRow(pick(t.proxy->rowCount()));
                t.selected = selectedKey(t);
            }
        }
        // Several rows change at once, some anywhere in the list go, new
        // ones come at any place; every fifth poll only many come and go.
        bool comeAndGo = step % 5 == 4;
        int changes = comeAndGo ? 0 : 2 + pick(7), moves = comeAndGo ? 4 + pick(3) : pick(3);
        for (int n = changes; n > 0; n--) changeSource(srcs[(size_t)pick((int)srcs.size())]);
        for (int n = changes; n > 0; n--) changeClient(clis[(size_t)pick((int)clis.size())]);
        for (int n = moves; n > 0 && srcs.size() > 5; n--) srcs.erase(srcs.begin() + pick((int)srcs.size()));
        for (int n = moves; n > 0 && clis.size() > 5; n--) clis.erase(clis.begin() + pick((int)clis.size()));
        for (int n = moves; n > 0; n--, nextId++) {
            srcs.insert(srcs.begin() + pick((int)srcs.size() + 1), newSource(nextId));
            clis.insert(clis.begin() + pick((int)clis.size() + 1), newClient(1000 + nextId));
        }
        scenario(text());
        poller->refresh();

        for (auto &t : tables) {
            int column = t.proxy->sortColumn();
            Qt::SortOrder order = t.proxy->sortOrder();
            ASSERT_EQ(columnOf(*t.proxy, t.keyColumn).join(' ').toStdString(),
                      freshOrder(*t.model, column, order, t.keyColumn).join(' ').toStdString())
                << "step " << step << ", column " << column << (order == Qt::AscendingOrder ? " up" : " down");
            // The selected record stays selected while it is there.
            bool present = columnOf(*t.model, t.keyColumn).contains(t.selected);
            EXPECT_EQ(selectedKey(t), present ? t.selected : QString("none")) << "step " << step;
            QModelIndex current = t.view->currentIndex();
            if (present) {
                EXPECT_EQ(current.sibling(current.row(), t.keyColumn).data().toString(), t.selected);
            }
        }
    }
}

// The columns fit their contents after a poll whose rows only come: the
// first rows after the table emptied (its columns had shrunk to their
// headers), and a longer name arriving among unchanged rows; in a shown
// table and in a hidden one (the window's Sources tab behind another).
TEST_F(PollerTest, ColumnsFitRowsThatOnlyCome)
{
    const char *longName = "ST2_LONGER_NAME_THAN_ANY_OTHER/BHZ";
    const char *longerName = "ST9_A_NAME_LONGER_STILL_THAN_THAT_ONE/HHZ";
    struct {
        const char *what;
        std::string scenario;
    } polls[] = {
        {"sixty", "source_count 60\n"},
        {"none", "source_count 0\n"},
        {"three after none", sourcesOf({{"A1", 5}, {longName, 2000000000}, {"B2", 7}})},
        {"a longer name comes", sourcesOf({{"A1", 5}, {longName, 2000000000}, {longerName, 1}, {"B2", 7}})},
    };
    for (bool shown : {true, false}) {
        scenario(polls[0].scenario);
        poller->changeRux(QString::fromStdString(server.name()));
        RuxstatSortProxy proxy;
        proxy.setSourceModel(&sources);
        SourcesView view;
        view.setModel(&proxy);
        view.resize(900, 500);
        if (shown) {
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        }
        for (auto &p : polls) {
            scenario(p.scenario);
            poller->refresh();
            // The window's layout may resize the empty table, which fits its
            // columns to their headers alone.
            if (proxy.rowCount() == 0) view.resize(view.width(), view.height() + 40);
            QHeaderView *header = view.horizontalHeader();
            // Every column but the stretched last one is as wide as its
            // widest shown cell and its header.
            for (int c = 0; c < 5; c++) {
                int wanted = qMax(static_cast<QAbstractItemView &>(view).sizeHintForColumn(c), header->sectionSizeHint(c));
                EXPECT_TRUE(waitFor([&] { return view.columnWidth(c) >= wanted; }, 1000))
                    << (shown ? "shown, " : "hidden, ") << p.what << ": column " << c << " is " << view.columnWidth(c)
                    << " wide, its contents " << wanted;
            }
        }
    }
}

// Select-all over a table of more than 1,000 cells stays on its records
// through a poll that changes values apart from each other (a layout
// change) while rows come and go: the records that went are no longer
// there, the one that came is not selected, every other still is.
TEST_F(PollerTest, SelectAllFollowsItsRecordsWhenRowsComeAndGo)
{
    std::vector<std::pair<std::string, int>> rows;
    for (int i = 0; i < 200; i++) rows.push_back({"N" + std::to_string(1000 + i), (i * 37) % 11});
    auto text = [&] {
        std::vector<std::pair<const char *, int>> r;
        for (auto &x : rows) r.push_back({x.first.c_str(), x.second});
        return sourcesOf(r);
    };
    scenario(text());
    poller->changeRux(QString::fromStdString(server.name()));
    RuxstatSortProxy proxy;
    proxy.setSourceModel(&sources);
    SourcesView view;
    view.setModel(&proxy);
    view.sortByColumn(1, Qt::AscendingOrder);
    view.selectAll();
    QSet<QString> selected;
    for (auto &x : rows) selected << QString::fromStdString(x.first);
    ASSERT_EQ(view.selectionModel()->selectedIndexes().size(), 200 * 6);

    // Two values change far apart, two records go, one comes.
    rows[10].second = 9;
    rows[150].second = 0;
    selected.remove(QString::fromStdString(rows[120].first));
    selected.remove(QString::fromStdString(rows[50].first));
    rows.erase(rows.begin() + 120);
    rows.erase(rows.begin() + 50);
    rows.insert(rows.begin() + 80, {"NEW", 4});
    QSignalSpy layouts(&sources, &QAbstractItemModel::layoutChanged);
    scenario(text());
    poller->refresh();
    ASSERT_EQ(layouts.count(), 1);
    ASSERT_EQ(proxy.rowCount(), 199);
    QStringList wrong;
    for (int r = 0; r < proxy.rowCount(); r++) {
        QString key = proxy.index(r, 0).data().toString();
        for (int c = 0; c < 6; c++)
            if (qtSelection(view)->isSelected(proxy.index(r, c)) != selected.contains(key))
                wrong << key + ":" + QString::number(c);
    }
    EXPECT_TRUE(wrong.isEmpty()) << "cells selected wrongly: " << wrong.mid(0, 12).join(' ').toStdString();
}

// The selected columns of each record in a view, read cell by cell from
// Qt's copy of the selection; a record is told by keyOf (its row in the
// view's model).
using RecordKey = std::function<QString(QAbstractItemModel &, int)>;
static std::map<QString, quint32> selectionByKey(QTableView &view, const RecordKey &keyOf)
{
    std::map<QString, quint32> out;
    QAbstractItemModel *m = view.model();
    QItemSelectionModel *selection = qtSelection(view);
    for (int r = 0; r < m->rowCount(); r++) {
        quint32 bits = 0;
        for (int c = 0; c < m->columnCount(); c++)
            if (selection->isSelected(m->index(r, c))) bits |= 1u << c;
        if (bits != 0) out[keyOf(*m, r)] = bits;
    }
    return out;
}

// The same from the rows the view paints from (however the selection
// model holds the selection).
static std::map<QString, quint32> paintedByKey(QTableView &view, const RecordKey &keyOf)
{
    std::map<QString, quint32> out;
    QAbstractItemModel *m = view.model();
    auto *own = qobject_cast<RuxstatSelectionModel *>(view.selectionModel());
    if (own == nullptr) return out;
    const std::vector<quint32> &rows = own->rowColumns();
    for (int r = 0; r < m->rowCount() && r < (int)rows.size(); r++) {
        quint32 bits = rows[(size_t)r] & RuxstatSelectionModel::columnBits(0, m->columnCount() - 1);
        if (bits != 0) out[keyOf(*m, r)] = bits;
    }
    if ((int)rows.size() != m->rowCount()) out[QString("(rows painted: %1)").arg(rows.size())] = 0;
    return out;
}

static std::string describe(const std::map<QString, quint32> &selected)
{
    std::string out;
    for (auto &s : selected) out += s.first.toStdString() + ":" + std::to_string(s.second) + " ";
    return out;
}

// Where a view draws its selection otherwise than Qt would: its pixels
// against those of the same view painted by Qt's own table painting (which
// fills Qt's copy of the selection in first), the rows it paints from
// against Qt's answer cell by cell, and the header. Empty when nowhere.
static std::string paintedOtherwise(QTableView &view)
{
    auto *own = qobject_cast<RuxstatSelectionModel *>(view.selectionModel());
    if (own == nullptr) return "not the views' own selection model";
    QImage painted = view.viewport()->grab().toImage();
    view.setProperty("ruxstatQtPaint", true);
    QImage byQt = view.viewport()->grab().toImage();
    view.setProperty("ruxstatQtPaint", QVariant());
    if (painted.isNull() || painted != byQt) return "pixels differ from Qt's painting";
    if (own->heldByRow()) return "Qt painted without its copy of the selection filled in";
    QAbstractItemModel *m = view.model();
    std::vector<quint32> rows = own->rowColumns();
    if ((int)rows.size() != m->rowCount())
        return "painted rows " + std::to_string(rows.size()) + " of " + std::to_string(m->rowCount());
    for (int r = 0; r < m->rowCount(); r++) {
        quint32 bits = 0;
        for (int c = 0; c < m->columnCount(); c++)
            if (own->isSelected(m->index(r, c))) bits |= 1u << c;
        if (bits != rows[(size_t)r])
            return "row " + std::to_string(r) + " painted as " + std::to_string(rows[(size_t)r]) + ", selected " +
                   std::to_string(bits);
    }
    // The column header marks what Qt's selection would tell it.
    QItemSelectionModel *header = view.horizontalHeader()->selectionModel();
    for (int c = 0; header != nullptr && c < m->columnCount(); c++)
        if (header->columnIntersectsSelection(c, QModelIndex()) != own->columnIntersectsSelection(c, QModelIndex()) ||
            header->isColumnSelected(c, QModelIndex()) != own->isColumnSelected(c, QModelIndex()))
            return "the header marks column " + std::to_string(c) + " otherwise";
    return std::string();
}

// The fewest ranges that hold a selection given per row: runs of adjacent
// rows with the same columns, times the runs of adjacent columns.
static int fewestRanges(QTableView &view, const std::map<QString, quint32> &wanted, const RecordKey &keyOf)
{
    QAbstractItemModel *m = view.model();
    int ranges = 0;
    quint32 last = 0;
    for (int r = 0; r < m->rowCount(); r++) {
        auto it = wanted.find(keyOf(*m, r));
        quint32 bits = it == wanted.end() ? 0 : it->second;
        if (bits != last)
            for (int c = 0; c < 32; c++) ranges += (bits >> c & 1) && (c == 0 || !(bits >> (c - 1) & 1));
        last = bits;
    }
    return ranges;
}

// Selections of every shape (whole rows, blocks of cells, toggled cells,
// the whole table, and ranges made with the mouse and the keyboard) follow
// their records through random polls in which values change anywhere,
// rows come and go anywhere, records go at one place and come back at
// another in the same poll, and sources of one name (interleaved with
// others) go and come, in both tables and under random sorts: after each
// poll the order is that of a fresh sort, no model is reset, every record
// keeps exactly the cells it had selected, records that came have none,
// the current cell is on its record, and the selection is held as the
// fewest ranges of rows that can hold it, not cell by cell. A Shift+click
// or Shift+arrow after the poll selects exactly the range from the anchor
// (the last plain or Ctrl click) as it stands now, added to what was
// selected before that range was begun: the range can shrink.
TEST_F(PollerTest, SelectionsOfEveryShapeFollowTheirRecordsOverRandomPolls)
{
    std::mt19937 rng(6060);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    // dup >= 0: one of the sources named D<dup>, told apart from the
    // others of its name only by its bytes (b), which never change, as
    // none of its values do.
    struct Rec {
        int id, a, b, c, dup;
    };
    std::vector<Rec> srcs, clis;
    int nextId = 0;
    for (; nextId < 60; nextId++) {
        srcs.push_back({nextId, pick(5), pick(4), pick(6), -1});
        clis.push_back({nextId, pick(5), pick(4), pick(6), -1});
    }
    // Three names twice each, interleaved: D0 D1 D2 D0 D1 D2 among the rest.
    for (int k = 0; k < 6; k++) srcs.insert(srcs.begin() + 5 + 9 * k, {nextId++, 1, 100 + nextId, 2, k % 3});
    auto text = [&] {
        std::string t = "sources &Tbl{\n";
        for (auto &s : srcs)
            t += "&Arr{\nname " + (s.dup >= 0 ? "D" + std::to_string(s.dup) : "R" + std::to_string(s.id)) +
                 "\npackets " + std::to_string(s.a * 1024) + "\nbytes " + std::to_string(s.b) + "\noldest " +
                 std::to_string(1690000000 + s.c) + "\nnewest " + std::to_string(1700000000 + s.a * 60) + "\n}\n";
        t += "}\nclients &Tbl{\n";
        for (auto &c : clis) {
            std::string pid = std::to_string(2000 + c.id);
            t += "&Arr{\npid " + pid + "\nthread " + pid + "\nstarted 1700000000\ncommand /bin/c" +
                 std::to_string(c.id % 5) + "\nperm " + (c.b % 2 ? "w" : "r") + "\ncpu " + std::to_string(c.a) +
                 "\npktRate " + std::to_string(c.c) + "\nlag " + std::to_string(c.b * 0.25) + "\n}\n";
        }
        return t + "}\n";
    };
    scenario(text());
    poller->changeRux(QString::fromStdString(server.name()));

    RecordKey sourceKey = [](QAbstractItemModel &m, int r) {
        return m.index(r, 0).data().toString() + "#" + m.index(r, 2).data(Qt::UserRole).toString();
    };
    RecordKey clientKey = [](QAbstractItemModel &m, int r) { return m.index(r, 5).data().toString(); };
    struct Table {
        QAbstractItemModel *model;
        std::vector<Rec> *recs;
        int keyColumn, columns;
        RecordKey key;
        std::unique_ptr<RuxstatSortProxy> proxy;
        std::unique_ptr<QTableView> view;
    } tables[] = {{&sources, &srcs, 0, 6, sourceKey, std::unique_ptr<RuxstatSortProxy>(new RuxstatSortProxy),
                   std::unique_ptr<QTableView>(new SourcesView)},
                  {&clients, &clis, 5, 11, clientKey, std::unique_ptr<RuxstatSortProxy>(new RuxstatSortProxy),
                   std::unique_ptr<QTableView>(new ClientsView)}};
    for (auto &t : tables) {
        t.proxy->setSourceModel(t.model);
        t.view->setModel(t.proxy.get());
        t.view->resize(700, 400);
        t.view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(t.view.get()));
    }
    QSignalSpy sourceResets(&sources, &QAbstractItemModel::modelReset), clientResets(&clients, &QAbstractItemModel::modelReset);
    QSignalSpy sourceProxyResets(tables[0].proxy.get(), &QAbstractItemModel::modelReset),
        clientProxyResets(tables[1].proxy.get(), &QAbstractItemModel::modelReset);

    auto rowOf = [](Table &t, const QString &key) {
        for (int r = 0; r < t.proxy->rowCount(); r++)
            if (t.key(*t.proxy, r) == key) return r;
        return -1;
    };
    auto click = [](Table &t, const QModelIndex &at, Qt::KeyboardModifiers mods) {
        t.view->scrollTo(at);
        QTest::mouseClick(t.view->viewport(), Qt::LeftButton, mods, t.view->visualRect(at).center());
    };
    int shiftChecks = 0, qtReads = 0, heldPolls = 0, ctrlClicks = 0;
    // Per table: what each record has selected as the last poll left it
    // (and any click after it), worked out by the test.
    std::map<QString, quint32> carried[2];
    // (Three times as many polls as Qt's copy is read after.)
    for (int step = 0; step < 180; step++) {
        std::map<QString, quint32> wanted[2];
        QString current[2];
        // A range under way with the mouse: what was selected before it,
        // its anchor (record and column); checked after the poll.
        bool ranging[2] = {false, false};
        std::map<QString, quint32> before[2];
        QString anchorKey[2];
        int anchorColumn[2] = {0, 0};
        for (int k = 0; k < 2; k++) {
            Table &t = tables[k];
            QItemSelectionModel *sel = t.view->selectionModel();
            if (step % 7 == 0)
                t.view->sortByColumn(pick(t.columns), pick(2) ? Qt::AscendingOrder : Qt::DescendingOrder);
            int rows = t.proxy->rowCount();
            auto cell = [&] { return t.proxy->index(pick(rows), pick(t.columns)); };
            auto block = [&] { return QItemSelection(cell(), cell()); };
            const int gesture = pick(8);
            switch (gesture) {
            case 0: t.view->selectAll(); break;
            case 1: t.view->selectRow(pick(rows)); break;
            case 2: sel->select(block(), QItemSelectionModel::Select); break;
            case 3: sel->select(block(), QItemSelectionModel::Toggle); break;
            case 4: sel->select(block(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows); break;
            case 5:
            case 6: {
                // Click, Ctrl+click an unselected cell elsewhere (the
                // anchor), Shift+click a third.
                click(t, cell(), Qt::NoModifier);
                QModelIndex anchor = cell();
                for (int n = 0; n < 20 && sel->isSelected(anchor); n++) anchor = cell();
                if (sel->isSelected(anchor)) break;
                before[k] = selectionByKey(*t.view, t.key);
                click(t, anchor, Qt::ControlModifier);
                click(t, cell(), Qt::ShiftModifier);
                ranging[k] = true;
                anchorKey[k] = t.key(*t.proxy, anchor.row());
                anchorColumn[k] = anchor.column();
                break;
            }
            default: break; // as it is
            }
            if (pick(3) == 0 && !ranging[k]) sel->setCurrentIndex(cell(), QItemSelectionModel::NoUpdate);
            // After a change of the selection, Qt's copy (the change filled
            // it in); without one, what the last poll left, which the
            // selection model may hold by row into this poll.
            wanted[k] = gesture < 7 || step == 0 ? selectionByKey(*t.view, t.key) : carried[k];
            if (gesture == 7 && step > 0) {
                auto *own = qobject_cast<RuxstatSelectionModel *>(sel);
                heldPolls += own != nullptr && own->heldByRow();
            }
            QModelIndex cur = t.view->currentIndex();
            current[k] = cur.isValid() ? t.key(*t.proxy, cur.row()) : QString();

            // Several values change anywhere; rows go and come anywhere;
            // some go at one place and come back at another. Of each name
            // shared by sources one goes or one more comes, at most, and
            // their values stay.
            // The anchor's record stays (the model's rows are the records
            // of the last poll, in order).
            std::vector<Rec> &recs = *t.recs;
            int anchorId = -1;
            for (int r = 0; ranging[k] && r < t.model->rowCount(); r++)
                if (t.key(*t.model, r) == anchorKey[k]) anchorId = recs[(size_t)r].id;
            auto anyUnique = [&] {
                for (;;) {
                    int i = pick((int)recs.size());
                    if (recs[(size_t)i].dup < 0 && recs[(size_t)i].id != anchorId) return i;
                }
            };
            for (int n = 1 + pick(6); n > 0; n--) {
                Rec &r = recs[(size_t)anyUnique()];
                (pick(2) ? r.a : r.c) = pick(6);
            }
            for (int n = pick(5); n > 0 && recs.size() > 20; n--) recs.erase(recs.begin() + anyUnique());
            for (int n = pick(5); n > 0; n--)
                recs.insert(recs.begin() + pick((int)recs.size() + 1), {nextId++, pick(5), pick(4), pick(6), -1});
            for (int n = pick(3); n > 0; n--) {
                int from = anyUnique();
                Rec r = recs[(size_t)from];
                recs.erase(recs.begin() + from);
                recs.insert(recs.begin() + pick((int)recs.size() + 1), r);
            }
            for (int dup = 0; k == 0 && dup < 3; dup++) {
                std::vector<int> members;
                for (int i = 0; i < (int)recs.size(); i++)
                    if (recs[(size_t)i].dup == dup) members.push_back(i);
                int what = pick(4);
                if (what == 0 && members.size() > 1) {
                    recs.erase(recs.begin() + members[(size_t)pick((int)members.size())]);
                } else if (what == 1 && members.size() < 4) {
                    recs.insert(recs.begin() + pick((int)recs.size() + 1), {nextId, 1, 100 + nextId, 2, dup});
                    nextId++;
                }
            }
        }
        scenario(text());
        poller->refresh();

        for (int k = 0; k < 2; k++) {
            Table &t = tables[k];
            std::string what = std::string(k ? "clients" : "sources") + ", step " + std::to_string(step);
            ASSERT_EQ(columnOf(*t.proxy, t.keyColumn).join(' ').toStdString(),
                      freshOrder(*t.model, t.proxy->sortColumn(), t.proxy->sortOrder(), t.keyColumn).join(' ').toStdString())
                << what;
            QSet<QString> present;
            for (int r = 0; r < t.model->rowCount(); r++) present << t.key(*t.model, r);
            std::map<QString, quint32> left;
            for (auto &w : wanted[k])
                if (present.contains(w.first)) left.insert(w);
            // What the view paints from is the selection, however held.
            ASSERT_EQ(describe(paintedByKey(*t.view, t.key)), describe(left)) << what;
            carried[k] = left;
            // Now and then Qt's copy is filled in and read; otherwise the
            // selection goes into the next poll held by row.
            if (!ranging[k] && pick(3) == 0) {
                // (Qt's painting fills it in first.)
                ASSERT_EQ(paintedOtherwise(*t.view), "") << what;
                ASSERT_EQ(describe(selectionByKey(*t.view, t.key)), describe(left)) << what;
                // (The range under way is held apart, as Qt holds it.)
                auto *own = qobject_cast<RuxstatSelectionModel *>(t.view->selectionModel());
                EXPECT_LE(t.view->selectionModel()->selection().size(),
                          qMax(fewestRanges(*t.view, left, t.key), 1) * 2 + 2 * (own ? own->inProgress().size() : 0))
                    << what;
                qtReads++;
            }
            QModelIndex cur = t.view->currentIndex();
            if (present.contains(current[k])) {
                ASSERT_TRUE(cur.isValid()) << what;
                EXPECT_EQ(t.key(*t.proxy, cur.row()), current[k]) << what;
            }

            if (!ranging[k] && pick(4) == 0 && t.proxy->rowCount() > 0) {
                // A Ctrl+click toggles its cell alone: Qt asks whether the
                // cell is selected to tell which way.
                QModelIndex at = t.proxy->index(pick(t.proxy->rowCount()), pick(t.columns));
                QString key = t.key(*t.proxy, at.row());
                std::map<QString, quint32> want = left;
                if ((want[key] ^= 1u << at.column()) == 0) want.erase(key);
                click(t, at, Qt::ControlModifier);
                ASSERT_EQ(describe(selectionByKey(*t.view, t.key)), describe(want)) << what << ", Ctrl+click";
                ASSERT_EQ(describe(paintedByKey(*t.view, t.key)), describe(want)) << what << ", Ctrl+click";
                carried[k] = want;
                ctrlClicks++;
            }
            if (!ranging[k] || !present.contains(anchorKey[k])) continue;
            // The range again from the anchor as it stands now: to a
            // clicked cell and a few rows up or down with Shift+arrows,
            // either first.
            int anchorRow = rowOf(t, anchorKey[k]);
            QModelIndex to = t.proxy->index(pick(t.proxy->rowCount()), pick(t.columns));
            const bool arrowsFirst = pick(2) == 0 && cur.isValid();
            for (int round = 0; round < 2; round++) {
                const bool arrows = (round == 0) == arrowsFirst;
                const char *how = arrows ? ", Shift+arrows" : ", Shift+click";
                if (!arrows) {
                    click(t, to, Qt::ShiftModifier);
                } else {
                    int n = 1 + pick(3);
                    bool up = pick(2);
                    for (int i = 0; i < n; i++) QTest::keyClick(t.view.get(), up ? Qt::Key_Up : Qt::Key_Down, Qt::ShiftModifier);
                    to = t.view->currentIndex();
                }
                std::map<QString, quint32> want;
                for (auto &b : before[k])
                    if (present.contains(b.first)) want.insert(b);
                quint32 bits = 0;
                for (int c = qMin(anchorColumn[k], to.column()); c <= qMax(anchorColumn[k], to.column()); c++)
                    bits |= 1u << c;
                for (int r = qMin(anchorRow, to.row()); r <= qMax(anchorRow, to.row()); r++)
                    want[t.key(*t.proxy, r)] |= bits;
                ASSERT_EQ(describe(selectionByKey(*t.view, t.key)), describe(want)) << what << how;
                ASSERT_EQ(paintedOtherwise(*t.view), "") << what << how;
                carried[k] = want;
                shiftChecks++;
            }
        }
    }
    EXPECT_GT(heldPolls, 15);
    EXPECT_GT(qtReads, 60);
    EXPECT_GT(ctrlClicks, 20);
    EXPECT_GT(shiftChecks, 20);
    EXPECT_EQ(sourceResets.count() + clientResets.count() + sourceProxyResets.count() + clientProxyResets.count(), 0);
}

// A sort proxy that tells how many persistent indexes it carries through
// its layout changes (the selection model's, the view's current cell).
class CountingProxy : public RuxstatSortProxy {
  public:
    int persistentCount() const { return persistentIndexList().size(); }
    int most = 0;
};

// The whole table selected stays whole runs of rows through polls in which
// some records go and others come: every record that stays is selected in
// every column, none that came, and the selection is carried across the
// change by its records, not by a persistent index per cell or per row
// (counted when the view's selection model has made its own), and held
// afterwards as the few ranges between the new records.
TEST_F(PollerTest, AWholeSelectedTableIsCarriedByItsRecordsNotCellByCell)
{
    std::vector<std::pair<std::string, int>> rows;
    for (int i = 0; i < 2000; i++) rows.push_back({"W" + std::to_string(10000 + i), (i * 7919) % 97});
    auto text = [&] {
        std::vector<std::pair<const char *, int>> r;
        for (auto &x : rows) r.push_back({x.first.c_str(), x.second});
        return sourcesOf(r);
    };
    scenario(text());
    poller->changeRux(QString::fromStdString(server.name()));
    CountingProxy proxy;
    proxy.setSourceModel(&sources);
    SourcesView view;
    view.setModel(&proxy);
    // After the view's selection model, which saves its selection when the
    // proxy signals the change.
    QObject::connect(&proxy, &QAbstractItemModel::layoutAboutToBeChanged, &proxy,
            [&proxy] { proxy.most = qMax(proxy.most, proxy.persistentCount()); });
    std::mt19937 rng(60);
    for (int column : {1, 0}) {
        view.sortByColumn(column, Qt::AscendingOrder);
        view.selectAll();
        QSet<QString> selected;
        for (auto &x : rows) selected << QString::fromStdString(x.first);
        for (int poll = 0; poll < 3; poll++) {
            // Ten go, ten come, anywhere; a few values change apart.
            for (int n = 0; n < 10; n++) {
                size_t at = rng() % rows.size();
                selected.remove(QString::fromStdString(rows[at].first));
                rows.erase(rows.begin() + (long)at);
            }
            for (int n = 0; n < 10; n++)
                rows.insert(rows.begin() + (long)(rng() % (rows.size() + 1)),
                            {"N" + std::to_string(column) + std::to_string(poll) + std::to_string(n), (int)(rng() % 97)});
            rows[rng() % rows.size()].second = 50;
            rows[rng() % rows.size()].second = 3;
            scenario(text());
            poller->refresh();
            ASSERT_EQ(proxy.rowCount(), 2000);
            int wrong = 0;
            for (int r = 0; r < proxy.rowCount(); r++) {
                bool want = selected.contains(proxy.index(r, 0).data().toString());
                for (int c = 0; c < 6; c++) wrong += qtSelection(view)->isSelected(proxy.index(r, c)) != want;
            }
            EXPECT_EQ(wrong, 0) << "sorted by " << column << ", poll " << poll;
            EXPECT_LE(qtSelection(view)->selection().size(), 10 * (poll + 1) + 1)
                << "sorted by " << column << ", poll " << poll;
            EXPECT_LE(proxy.most, 50) << "sorted by " << column << ", poll " << poll;
        }
    }
}

// Collects the regions a widget is painted in.
class PaintedRegions : public QObject {
  public:
    QRegion region;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// Every other row selected stays held by row through polls in which
// records come, go and change: Qt carries none of it through the changes
// (no persistent index per range), and the view paints exactly the
// records that stay. While it is held, hasSelection() and clearSelection()
// work as on Qt's own copy, and clearing repaints the cells that were
// selected; when every selected record has gone nothing is selected.
TEST_F(PollerTest, AScatteredSelectionIsHeldByRowThroughPolls)
{
    std::vector<std::pair<std::string, int>> rows;
    for (int i = 0; i < 400; i++) rows.push_back({"H" + std::to_string(10000 + i), (i * 7919) % 97});
    auto text = [&] {
        std::vector<std::pair<const char *, int>> r;
        for (auto &x : rows) r.push_back({x.first.c_str(), x.second});
        return sourcesOf(r);
    };
    scenario(text());
    poller->changeRux(QString::fromStdString(server.name()));
    CountingProxy proxy;
    proxy.setSourceModel(&sources);
    SourcesView view;
    view.setModel(&proxy);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.sortByColumn(1, Qt::AscendingOrder);
    auto *own = qobject_cast<RuxstatSelectionModel *>(view.selectionModel());
    ASSERT_NE(own, nullptr);
    // (After the view's selection model has taken the selection.)
    QObject::connect(&proxy, &QAbstractItemModel::layoutAboutToBeChanged, &proxy,
                     [&proxy] { proxy.most = qMax(proxy.most, proxy.persistentCount()); });
    RecordKey name = [](QAbstractItemModel &m, int r) { return m.index(r, 0).data().toString(); };
    std::mt19937 rng(77);
    std::map<QString, quint32> selected;
    // Ten go, ten come, two change, anywhere.
    auto poll = [&] {
        for (int n = 0; n < 10; n++) {
            size_t at = rng() % rows.size();
            selected.erase(QString::fromStdString(rows[at].first));
            rows.erase(rows.begin() + (long)at);
        }
        for (int n = 0; n < 10; n++)
            rows.insert(rows.begin() + (long)(rng() % (rows.size() + 1)), {"N" + std::to_string(rng() % 100000), (int)(rng() % 97)});
        rows[rng() % rows.size()].second = 50;
        rows[rng() % rows.size()].second = 3;
        scenario(text());
        poller->refresh();
    };
    auto selectEveryOther = [&] {
        QItemSelection every;
        selected.clear();
        for (int r = 0; r < proxy.rowCount(); r += 2) {
            every.select(proxy.index(r, 0), proxy.index(r, 5));
            selected[name(proxy, r)] = 0x3f;
        }
        own->select(every, QItemSelectionModel::ClearAndSelect);
    };

    selectEveryOther();
    for (int n = 0; n < 5; n++) {
        poll();
        std::string what = "poll " + std::to_string(n);
        ASSERT_TRUE(own->heldByRow()) << what;
        // (The view's own few, such as the current cell's; 400 would
        // carry the selection.)
        EXPECT_LE(proxy.most, 10) << what;
        EXPECT_TRUE(view.selectionModel()->hasSelection()) << what;
        ASSERT_EQ(describe(paintedByKey(view, name)), describe(selected)) << what;
    }
    ASSERT_EQ(paintedOtherwise(view), "");
    ASSERT_EQ(describe(selectionByKey(view, name)), describe(selected));

    // Cleared while held: every cell that showed selected is painted again.
    poll();
    ASSERT_TRUE(own->heldByRow());
    view.viewport()->repaint();
    QCoreApplication::processEvents();
    QRegion shownSelected;
    const std::vector<quint32> &painted = own->rowColumns();
    for (int r = 0; r < proxy.rowCount(); r++)
        if (painted[(size_t)r] != 0) shownSelected += view.visualRect(proxy.index(r, 0)) & view.viewport()->rect();
    ASSERT_FALSE(shownSelected.isEmpty());
    PaintedRegions repainted;
    view.viewport()->installEventFilter(&repainted);
    view.clearSelection();
    QCoreApplication::processEvents();
    view.viewport()->removeEventFilter(&repainted);
    EXPECT_TRUE((shownSelected - repainted.region).isEmpty()) << "cells left painted selected";
    EXPECT_FALSE(own->heldByRow());
    EXPECT_FALSE(view.selectionModel()->hasSelection());
    EXPECT_EQ(describe(paintedByKey(view, name)), "");
    EXPECT_EQ(paintedOtherwise(view), "");

    // Every selected record goes.
    selectEveryOther();
    poll();
    ASSERT_TRUE(own->heldByRow());
    for (auto it = rows.begin(); it != rows.end();)
        it = selected.count(QString::fromStdString(it->first)) ? rows.erase(it) : it + 1;
    selected.clear();
    poll();
    EXPECT_FALSE(own->heldByRow());
    EXPECT_FALSE(view.selectionModel()->hasSelection());
    EXPECT_EQ(describe(paintedByKey(view, name)), "");
    EXPECT_EQ(paintedOtherwise(view), "");
}

// Assistive technology reads the selection from Qt's copy (the rows and
// cells it tells are selected): one that comes on after a poll has left the
// selection held by row reads it at once, not from the next poll on, and
// while it listens it reads it after every poll.
TEST_F(PollerTest, AssistiveTechnologyReadsASelectionHeldByRow)
{
    std::vector<std::pair<std::string, int>> rows;
    for (int i = 0; i < 40; i++) rows.push_back({"A" + std::to_string(100 + i), (i * 7) % 11});
    auto text = [&] {
        std::vector<std::pair<const char *, int>> r;
        for (auto &x : rows) r.push_back({x.first.c_str(), x.second});
        return sourcesOf(r);
    };
    scenario(text());
    poller->changeRux(QString::fromStdString(server.name()));
    RuxstatSortProxy proxy;
    proxy.setSourceModel(&sources);
    SourcesView view;
    view.setModel(&proxy);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.sortByColumn(1, Qt::AscendingOrder);
    auto *own = qobject_cast<RuxstatSelectionModel *>(view.selectionModel());
    ASSERT_NE(own, nullptr);
    RecordKey name = [](QAbstractItemModel &m, int r) { return m.index(r, 0).data().toString(); };
    QItemSelection every;
    for (int r = 0; r < proxy.rowCount(); r += 2) every.select(proxy.index(r, 0), proxy.index(r, 5));
    own->select(every, QItemSelectionModel::ClearAndSelect);
    auto poll = [&](int n) {
        rows[(size_t)(3 * n) % rows.size()].second = 50 + n;
        rows.erase(rows.begin() + 10 + n);
        rows.insert(rows.begin() + 5, {"N" + std::to_string(n), n});
        scenario(text());
        poller->refresh();
    };
    // (Whole rows are selected; the rows it is told of, by their records.
    // Its cells are cached by place, which only a platform's assistive
    // technology makes the view refresh after a change of order.)
    auto heard = [&] {
        std::map<QString, quint32> out;
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(&view);
        if (table == nullptr || table->tableInterface() == nullptr) return out;
        for (int row : table->tableInterface()->selectedRows()) out[name(proxy, row)] = 0x3f;
        if (table->tableInterface()->selectedCellCount() != 6 * (int)out.size()) out[QString("(cells not whole rows)")] = 0;
        return out;
    };
    struct Listening {
        ~Listening() { QAccessible::setActive(false); }
    } listening;

    poll(0);
    ASSERT_TRUE(own->heldByRow());
    const std::string shown = describe(paintedByKey(view, name));
    ASSERT_NE(shown, "");
    QAccessible::setActive(true);
    EXPECT_EQ(describe(heard()), shown) << "assistive technology that came on after the poll";
    for (int n = 1; n < 3; n++) {
        poll(n);
        EXPECT_EQ(describe(heard()), describe(paintedByKey(view, name))) << "a poll while it listens, " << n;
    }
}

// Two sources of one name: either of them going is a removal of that row.
// The model is not reset, the other rows keep their selection, the view
// its scroll position, and the one that stays shows its own values.
TEST_F(PollerTest, OneOfTwoSourcesOfTheSameNameGoingIsARemoval)
{
    struct {
        const char *what;
        int first, second; // places of the two ZDUP records among 60
        int goes;          // which of them goes: 0 or 1
    } cases[] = {
        {"the earlier of two apart", 5, 30, 0},
        {"the later of two apart", 5, 30, 1},
        {"the earlier of two side by side", 12, 13, 0},
    };
    for (auto &c : cases) {
        std::vector<std::pair<std::string, int>> rows;
        for (int i = 0; i < 58; i++) rows.push_back({"A" + std::to_string(100 + i), i});
        rows.insert(rows.begin() + c.first, {"ZDUP", 111});
        rows.insert(rows.begin() + c.second, {"ZDUP", 222});
        auto text = [&] {
            std::vector<std::pair<const char *, int>> r;
            for (auto &x : rows) r.push_back({x.first.c_str(), x.second});
            return sourcesOf(r);
        };
        scenario(text());
        poller->changeRux(QString::fromStdString(server.name()));
        RuxstatSortProxy proxy;
        proxy.setSourceModel(&sources);
        SourcesView view;
        view.setModel(&proxy);
        view.sortByColumn(0, Qt::AscendingOrder);
        view.resize(600, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.selectRow(40); // A140
        view.scrollTo(proxy.index(20, 0), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        int scrolled = view.verticalScrollBar()->value();
        ASSERT_GT(scrolled, 0);
        QString top = view.indexAt(QPoint(2, 2)).data().toString();
        QSignalSpy resets(&sources, &QAbstractItemModel::modelReset);
        QSignalSpy proxyResets(&proxy, &QAbstractItemModel::modelReset);

        int stays = c.goes == 0 ? 222 : 111;
        rows.erase(rows.begin() + (c.goes == 0 ? c.first : c.second));
        scenario(text());
        poller->refresh();
        QCoreApplication::processEvents();
        EXPECT_EQ(resets.count(), 0) << c.what;
        EXPECT_EQ(proxyResets.count(), 0) << c.what;
        ASSERT_EQ(proxy.rowCount(), 59) << c.what;
        EXPECT_EQ(proxy.index(58, 0).data().toString(), "ZDUP") << c.what;
        EXPECT_EQ(proxy.index(58, 1).data(Qt::UserRole).toInt(), stays) << c.what;
        QModelIndexList selected = qtSelection(view)->selectedRows();
        ASSERT_EQ(selected.size(), 1) << c.what;
        EXPECT_EQ(selected[0].data().toString(), "A140") << c.what;
        EXPECT_EQ(view.verticalScrollBar()->value(), scrolled) << c.what;
        EXPECT_EQ(view.indexAt(QPoint(2, 2)).data().toString(), top) << c.what;
    }
}

// Matching a poll's records with the last poll's weighs pairings of
// same-named records only where it must: a poll over many groups of one
// name each, or over one name only, costs a few comparisons per record
// and at most about a million pairings weighed in all, not one per pair of
// records in every group; and every name keeps as many
// records as it has on both sides, none of them moved.
TEST(RuxstatRecordMatching, ManySameNamedRecordsCostAFewComparisonsEach)
{
    struct Rec {
        std::string name;
        int value;
    };
    struct Model : RuxstatRecordModel {
        std::vector<Rec> rows;
        long long compared = 0;
        int rowCount(const QModelIndex &) const override { return (int)rows.size(); }
        int columnCount(const QModelIndex &) const override { return 2; }
        QVariant data(const QModelIndex &, int) const override { return QVariant(); }
        void sync(std::vector<Rec> next)
        {
            auto key = [](const Rec &r) { return QLatin1String(r.name.data(), (int)r.name.size()); };
            auto columns = [this](const Rec &a, const Rec &b) {
                compared++;
                return a.value != b.value ? 2u : 0u;
            };
            syncRows(rows, next, key, columns);
        }
    };
    const int n = 20000;
    auto grouped = [](int count, int group) {
        std::vector<Rec> r;
        for (int i = 0; i < count; i++) r.push_back({"S" + std::to_string(i / group), i});
        return r;
    };
    struct {
        const char *what;
        std::function<std::vector<Rec>()> before;
        std::function<std::vector<Rec>(std::vector<Rec>)> after;
    } cases[] = {
        {"groups of 1000 of one name, one new name comes", [&] { return grouped(n, 1000); },
         [](std::vector<Rec> r) {
             r.insert(r.begin() + (long)r.size() / 2, Rec{"NEW", 0});
             return r;
         }},
        {"groups of 1000 of one name, every fourth goes", [&] { return grouped(n, 1000); },
         [](std::vector<Rec> r) {
             std::vector<Rec> out;
             for (size_t i = 0; i < r.size(); i++)
                 if (i % 4) out.push_back(r[i]);
             return out;
         }},
        {"groups of 500 between names of their own, one goes from each, values move",
         [&] {
             std::vector<Rec> r;
             for (int g = 0; g < n / 500; g++) {
                 r.push_back({"U" + std::to_string(g), 0});
                 for (int i = 0; i < 500; i++) r.push_back({"G" + std::to_string(g), i});
             }
             return r;
         },
         [](std::vector<Rec> r) {
             std::vector<Rec> out;
             for (size_t i = 0; i < r.size(); i++) {
                 if (i % 501 == 250) continue;
                 out.push_back(r[i]);
                 out.back().value++;
             }
             return out;
         }},
        {"one name only, every other goes", [&] { return grouped(n, n); },
         [](std::vector<Rec> r) {
             std::vector<Rec> out;
             for (size_t i = 0; i < r.size(); i += 2) out.push_back(r[i]);
             return out;
         }},
        {"pairs of one name, every fourth goes", [&] { return grouped(n, 2); },
         [](std::vector<Rec> r) {
             std::vector<Rec> out;
             for (size_t i = 0; i < r.size(); i++)
                 if (i % 4) out.push_back(r[i]);
             return out;
         }},
    };
    for (auto &c : cases) {
        Model m;
        m.rows = c.before();
        std::vector<Rec> old = m.rows, next = c.after(m.rows);
        m.sync(next);
        const auto &change = m.change();
        EXPECT_LE(m.compared, 8LL * (long long)(old.size() + next.size()) + (1 << 20)) << c.what;
        EXPECT_TRUE(change.moved.empty()) << c.what;
        ASSERT_EQ(change.oldToNew.size(), old.size()) << c.what;
        std::map<std::string, int> before, after, kept;
        for (auto &r : old) before[r.name]++;
        for (auto &r : next) after[r.name]++;
        std::vector<char> taken(next.size(), 0);
        for (size_t i = 0; i < old.size(); i++) {
            int j = change.oldToNew[i];
            if (j < 0) continue;
            ASSERT_LT(j, (int)next.size()) << c.what;
            EXPECT_EQ(next[(size_t)j].name, old[i].name) << c.what << ": old record " << i;
            EXPECT_FALSE(taken[(size_t)j]) << c.what << ": new record " << j << " taken twice";
            taken[(size_t)j] = 1;
            kept[old[i].name]++;
        }
        for (auto &b : before) EXPECT_EQ(kept[b.first], std::min(b.second, after[b.first])) << c.what << ": " << b.first;
    }
}

// Random polls of records named in pairs (1,200 names twice over, past the
// cap on pairings weighed, and 60 below it), where records go, come, move
// elsewhere and change values, each checked against what the poll did:
// the model's copy is the poll's; each name keeps as many records as it
// has on both sides; each kept record's changed columns are those that
// differ; the records that moved are those outside a longest run of kept
// records in their old order, worked out afresh. Every record whose values
// stayed is kept as itself, wherever it went, below the cap and past it;
// some polls turn the whole list (reversed, rotated, neighbours swapped,
// shuffled) and one name has thousands of records.
TEST(RuxstatRecordMatching, RandomPollsAgreeWithAFreshComputation)
{
    struct Rec {
        char name[8];
        quint32 value; // unique: a record's values tell it from its namesake
    };
    struct Model : RuxstatRecordModel {
        std::vector<Rec> rows;
        int rowCount(const QModelIndex &) const override { return (int)rows.size(); }
        int columnCount(const QModelIndex &) const override { return 2; }
        QVariant data(const QModelIndex &, int) const override { return QVariant(); }
        void sync(std::vector<Rec> next)
        {
            auto key = [](const Rec &r) { return QLatin1String(r.name, (int)strnlen(r.name, sizeof(r.name))); };
            auto columns = [](const Rec &a, const Rec &b) { return a.value != b.value ? 2u : 0u; };
            syncRows(rows, next, key, columns);
        }
    };
    std::mt19937 rng(77);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    for (int names : {30, 1200, 1}) {
        // One name: 3,000 records of it; others: each name twice.
        const int count = names == 1 ? 3000 : 2 * names;
        quint32 fresh = 1;
        auto record = [&](int name) {
            Rec r;
            memset(&r, 0, sizeof r);
            snprintf(r.name, sizeof r.name, "P%d", name % 100000);
            r.value = fresh++;
            return r;
        };
        Model m;
        for (int i = 0; i < count; i++) m.rows.push_back(record(i % names));
        for (int poll = 0; poll < 40; poll++) {
            SCOPED_TRACE("names " + std::to_string(names) + ", poll " + std::to_string(poll));
            std::vector<Rec> old = m.rows, next = old;
            for (int k = pick(4); k > 0; k--) next[(size_t)pick((int)next.size())].value = fresh++;
            for (int k = pick(3); k > 0 && next.size() > 2; k--) next.erase(next.begin() + pick((int)next.size()));
            for (int k = pick(3); k > 0; k--) next.insert(next.begin() + pick((int)next.size() + 1), record(pick(names)));
            for (int k = pick(3); k > 0; k--) {
                size_t from = (size_t)pick((int)next.size());
                Rec r = next[from];
                next.erase(next.begin() + (long)from);
                next.insert(next.begin() + pick((int)next.size() + 1), r);
            }
            // Every record moving: alternating permutations.
            switch (poll % 10) {
            case 3: std::reverse(next.begin(), next.end()); break;
            case 5: std::rotate(next.begin(), next.begin() + 1, next.end()); break;
            case 6:
                for (size_t i = poll % 2; i + 1 < next.size(); i += 2) std::swap(next[i], next[i + 1]);
                break;
            case 8: std::shuffle(next.begin(), next.end(), rng); break;
            }
            m.sync(next);
            ASSERT_EQ(m.rows.size(), next.size());
            ASSERT_EQ(memcmp(m.rows.data(), next.data(), next.size() * sizeof(Rec)), 0);
            // A poll that changed nothing tells nothing; one where only
            // values changed keeps every record in its place.
            if (old.size() == next.size() && memcmp(old.data(), next.data(), old.size() * sizeof(Rec)) == 0) continue;
            const auto &change = m.change();
            if (change.oldToNew.empty()) {
                for (size_t i = 0; i < old.size(); i++) {
                    EXPECT_STREQ(old[i].name, next[i].name);
                    // Changed in place, not a namesake's values that moved.
                    if (old[i].value != next[i].value) {
                        for (auto &r : next) EXPECT_NE(r.value, old[i].value) << "record " << i << " moved";
                    }
                }
                continue;
            }
            ASSERT_EQ(change.oldToNew.size(), old.size());
            std::map<std::string, int> before, after, kept;
            std::map<quint32, int> placeOf;
            for (auto &r : old) before[r.name]++;
            for (size_t j = 0; j < next.size(); j++) {
                after[next[j].name]++;
                placeOf[next[j].value] = (int)j;
            }
            std::vector<char> taken(next.size(), 0);
            std::vector<int> stayed;
            for (size_t i = 0; i < old.size(); i++) {
                int j = change.oldToNew[i];
                if (placeOf.count(old[i].value)) {
                    EXPECT_EQ(j, placeOf[old[i].value]) << "unchanged record " << old[i].name << "/" << old[i].value;
                }
                if (j < 0) continue;
                ASSERT_LT(j, (int)next.size());
                EXPECT_STREQ(next[(size_t)j].name, old[i].name);
                EXPECT_FALSE(taken[(size_t)j]) << "new record " << j << " taken twice";
                taken[(size_t)j] = 1;
                kept[old[i].name]++;
                stayed.push_back(j);
                EXPECT_EQ(change.changedColumns[(size_t)j], old[i].value != next[(size_t)j].value ? 2u : 0u);
            }
            for (size_t j = 0; j < next.size(); j++)
                EXPECT_TRUE(taken[j] || change.changedColumns[j] == ~0u) << "new record " << j;
            for (auto &b : before) EXPECT_EQ(kept[b.first], std::min(b.second, after[b.first])) << b.first;
            // A longest increasing run of the kept records' new places.
            std::vector<int> tails;
            for (int j : stayed) {
                auto at = std::lower_bound(tails.begin(), tails.end(), j);
                if (at == tails.end())
                    tails.push_back(j);
                else
                    *at = j;
            }
            EXPECT_EQ(change.moved.size(), stayed.size() - tails.size());
            std::vector<int> inOrder;
            for (int j : stayed)
                if (!std::binary_search(change.moved.begin(), change.moved.end(), j)) inOrder.push_back(j);
            EXPECT_TRUE(std::is_sorted(inOrder.begin(), inOrder.end()));
            EXPECT_TRUE(std::is_sorted(change.moved.begin(), change.moved.end()));
        }
    }
}

// Polls in which records seem to change order reset nothing: a source that
// goes at one place and comes back at another in the same poll, and one of
// interleaved sources of one name going (the server's order A B A B C,
// shown sorted as A A B B C). Every record that stays keeps its selection,
// the current cell stays on its record, and the scroll position stays.
TEST_F(PollerTest, RecordsThatSeemToMoveKeepTheSelectionAndTheCurrentCell)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, int>> before, after; // name, packets
        std::vector<int> selected;                               // places in before
        int current;                                             // place in before
    };
    std::vector<std::pair<std::string, int>> many, moved;
    for (int i = 0; i < 200; i++) many.push_back({"S" + std::to_string(1000 + i), i});
    moved = many;
    auto goes = moved[20];
    moved.erase(moved.begin() + 20);
    moved.insert(moved.begin() + 170, goes);
    std::vector<std::pair<std::string, int>> twice = {{"A", 1}, {"B", 2}, {"A", 3}, {"B", 4}, {"C", 5}};
    // Past the cap on pairings weighed: 1,100 names twice over, no name of
    // its own to anchor on, and only the first record moves to the end.
    std::vector<std::pair<std::string, int>> pairs, pairsMoved;
    for (int i = 0; i < 2200; i++) pairs.push_back({"P" + std::to_string(i % 1100), i});
    pairsMoved = pairs;
    std::rotate(pairsMoved.begin(), pairsMoved.begin() + 1, pairsMoved.end());
    Case cases[] = {
        {"a source that goes and comes back elsewhere", many, moved, {150, 151, 20, 7}, 150},
        {"the first of two interleaved sources of one name", twice, {{"B", 2}, {"A", 3}, {"B", 4}, {"C", 5}}, {1, 3, 4}, 4},
        {"the second of them", twice, {{"A", 1}, {"B", 2}, {"B", 4}, {"C", 5}}, {0, 1, 4}, 1},
        // Neither end of the run of A's decides: the weighing does, keeping
        // the A whose values stayed (the first A went, the last changed).
        {"which of three same-named records stays", {{"X", 1}, {"A", 10}, {"A", 20}, {"A", 30}, {"Y", 2}},
         {{"X", 1}, {"A", 20}, {"A", 99}, {"Y", 2}}, {2}, 2},
        {"records named in pairs past the cap, the first moves to the end", pairs, pairsMoved, {5, 6, 7}, 6},
    };
    for (Case &c : cases) {
        auto text = [](const std::vector<std::pair<std::string, int>> &rows) {
            std::vector<std::pair<const char *, int>> r;
            for (auto &x : rows) r.push_back({x.first.c_str(), x.second});
            return sourcesOf(r);
        };
        scenario(text(c.before));
        poller->changeRux(QString::fromStdString(server.name()));
        RuxstatSortProxy proxy;
        proxy.setSourceModel(&sources);
        SourcesView view;
        view.setModel(&proxy);
        view.sortByColumn(0, Qt::AscendingOrder);
        view.resize(600, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // A record by its name and packets (its identity here).
        auto rowOf = [&](const std::pair<std::string, int> &rec) {
            for (int r = 0; r < proxy.rowCount(); r++)
                if (proxy.index(r, 0).data().toString().toStdString() == rec.first &&
                    proxy.index(r, 1).data(Qt::UserRole).toInt() == rec.second)
                    return r;
            return -1;
        };
        for (int p : c.selected)
            view.selectionModel()->select(proxy.index(rowOf(c.before[(size_t)p]), 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        view.selectionModel()->setCurrentIndex(proxy.index(rowOf(c.before[(size_t)c.current]), 2),
                                               QItemSelectionModel::NoUpdate);
        view.scrollTo(proxy.index(proxy.rowCount() / 2, 0), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        int scrolled = view.verticalScrollBar()->value();
        QSignalSpy resets(&sources, &QAbstractItemModel::modelReset);
        QSignalSpy proxyResets(&proxy, &QAbstractItemModel::modelReset);

        scenario(text(c.after));
        poller->refresh();
        QCoreApplication::processEvents();
        EXPECT_EQ(resets.count() + proxyResets.count(), 0) << c.what;
        QStringList want, got;
        for (int p : c.selected) {
            auto rec = c.before[(size_t)p];
            if (std::find(c.after.begin(), c.after.end(), rec) != c.after.end())
                want << QString::fromStdString(rec.first) + "/" + QString::number(rec.second);
        }
        for (const QModelIndex &i : qtSelection(view)->selectedRows())
            got << i.data().toString() + "/" + i.sibling(i.row(), 1).data(Qt::UserRole).toString();
        want.sort();
        got.sort();
        EXPECT_EQ(got.join(' ').toStdString(), want.join(' ').toStdString()) << c.what;
        QModelIndex cur = view.currentIndex();
        ASSERT_TRUE(cur.isValid()) << c.what;
        EXPECT_EQ(cur.row(), rowOf(c.before[(size_t)c.current])) << c.what;
        EXPECT_EQ(cur.column(), 2) << c.what;
        EXPECT_EQ(view.verticalScrollBar()->value(), scrolled) << c.what;
    }
}

// A selection given back after a poll is a finished one: a Shift+click
// after it extends from the current row and keeps the rows picked before.
TEST_F(PollerTest, AShiftClickAfterAPollKeepsTheRowsPickedBefore)
{
    std::vector<std::pair<std::string, int>> rows;
    for (int i = 0; i < 10; i++) rows.push_back({"S" + std::to_string(i), i});
    auto text = [&] {
        std::vector<std::pair<const char *, int>> r;
        for (auto &x : rows) r.push_back({x.first.c_str(), x.second});
        return sourcesOf(r);
    };
    scenario(text());
    poller->changeRux(QString::fromStdString(server.name()));
    RuxstatSortProxy proxy;
    proxy.setSourceModel(&sources);
    SourcesView view;
    view.setModel(&proxy);
    view.sortByColumn(0, Qt::AscendingOrder);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto click = [&](const char *name, Qt::KeyboardModifiers mods) {
        for (int r = 0; r < proxy.rowCount(); r++)
            if (proxy.index(r, 0).data().toString() == name) {
                QRect cell = view.visualRect(proxy.index(r, 0));
                QTest::mouseClick(view.viewport(), Qt::LeftButton, mods, cell.center());
                return;
            }
        ADD_FAILURE() << "no row " << name;
    };
    click("S2", Qt::NoModifier);
    click("S5", Qt::ControlModifier);
    click("S7", Qt::ControlModifier);
    // A source sorted first arrives: every row moves down one.
    rows.insert(rows.begin(), {"A0", 99});
    scenario(text());
    poller->refresh();
    QCoreApplication::processEvents();
    click("S9", Qt::ShiftModifier);
    QStringList selected;
    for (const QModelIndex &i : view.selectionModel()->selectedIndexes())
        if (i.column() == 0) selected << i.data().toString();
    selected.sort();
    EXPECT_EQ(selected.join(','), "S2,S5,S7,S8,S9");
}

// A sort proxy for a plain view whose cells are all selectable, without
// asking the records model: Qt's own selection model takes the flags of
// every selected cell at layoutAboutToBeChanged(), when the proxy's old rows
// already map onto the records model's new ones, and drops the cells whose
// flags it then finds empty.
class PlainProxy : public RuxstatSortProxy {
  public:
    Qt::ItemFlags flags(const QModelIndex &i) const override
    {
        return i.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }
};

// Per row, the selected columns as a selection model answers cell by cell.
static std::string cellsOf(QItemSelectionModel *m)
{
    std::string out;
    QAbstractItemModel *model = m->model();
    for (int r = 0; r < model->rowCount(); r++) {
        quint32 bits = 0;
        for (int c = 0; c < model->columnCount(); c++)
            if (m->isSelected(model->index(r, c))) bits |= 1u << c;
        if (bits) out += std::to_string(r) + ":" + std::to_string(bits) + " ";
    }
    return out;
}

// Each table's view and a plain table view (Qt's own selection model, which
// carries the selection cell by cell through every change of order, on
// another sort proxy over the same records) side by side in one window,
// given the same random gestures interleaved with random polls: clicks,
// Ctrl+, Shift+ and Ctrl+Shift+clicks, drags, a poll in the middle of a
// drag or while the button is held, right and double clicks, arrows, Page
// keys, Home and End with and without Shift and Ctrl, Space, Ctrl+A,
// keyboard search, selections made by code with every command, a row or a
// column selected, columns hidden, shown and moved, a sort by a click on
// the header, the server closed and opened again; polls in which records
// change, go, come (same-named ones too) and move, and that empty the
// table. A few steps first that Qt answers from its copy of the selection
// just after a poll: a press on a selected cell held through a poll and
// released, and whether anything is selected when all that showed went.
// After each step both show the same: the pixels of the cells and of the
// column header (each view painted with the focus), the current cell, the
// rows the view paints from, whether anything is selected, and now and then
// Qt's copy of the selection cell by cell.
TEST_F(PollerTest, SelectionsAgreeWithQtsOwnThroughGesturesAndPolls)
{
    std::mt19937 rng(2);
    auto pick = [&](int n) { return n <= 0 ? 0 : (int)(rng() % (unsigned)n); };
    struct Rec {
        int id, a, b, c, dup;
    };
    std::vector<Rec> srcs, clis;
    int nextId = 0;
    for (; nextId < 50; nextId++) {
        srcs.push_back({nextId, pick(5), pick(4), pick(6), -1});
        clis.push_back({nextId, pick(5), pick(4), pick(6), -1});
    }
    for (int k = 0; k < 4; k++) srcs.insert(srcs.begin() + 5 + 9 * k, {nextId++, 1, 100 + nextId, 2, k % 2});
    auto text = [&] {
        std::string t = "sources &Tbl{\n";
        for (auto &s : srcs)
            t += "&Arr{\nname " + (s.dup >= 0 ? "D" + std::to_string(s.dup) : "R" + std::to_string(s.id)) +
                 "\npackets " + std::to_string(s.a * 1024) + "\nbytes " + std::to_string(s.b) + "\noldest " +
                 std::to_string(1690000000 + s.c) + "\nnewest " + std::to_string(1700000000 + s.a * 60) + "\n}\n";
        t += "}\nclients &Tbl{\n";
        for (auto &c : clis) {
            std::string pid = std::to_string(2000 + c.id);
            t += "&Arr{\npid " + pid + "\nthread " + pid + "\nstarted 1700000000\ncommand /bin/c" +
                 std::to_string(c.id % 5) + "\nperm " + (c.b % 2 ? "w" : "r") + "\ncpu " + std::to_string(c.a) +
                 "\npktRate " + std::to_string(c.c) + "\nlag " + std::to_string(c.b * 0.25) + "\n}\n";
        }
        return t + "}\n";
    };
    scenario(text());
    poller->changeRux(QString::fromStdString(server.name()));
    // Several changes a poll; now and then every record goes, and a poll
    // after that brings new ones. (At most 90 rows: Qt's own selection
    // model keeps a selection of a whole table of more than 1,000 cells by
    // its corners through a change of order, taking in records that came.)
    auto poll = [&] {
        for (std::vector<Rec> *recs : {&srcs, &clis}) {
            if (pick(10) == 0) {
                recs->clear();
                continue;
            }
            if (recs->empty())
                for (int n = 0; n < 30; n++) recs->push_back({nextId++, pick(5), pick(4), pick(6), -1});
            for (int n = pick(6); n > 0; n--) {
                Rec &r = (*recs)[(size_t)pick((int)recs->size())];
                if (r.dup < 0) (pick(2) ? r.a : r.c) = pick(6);
            }
            for (int n = pick(5); n > 0 && recs->size() > 10; n--)
                recs->erase(recs->begin() + pick((int)recs->size()));
            for (int n = pick(5); n > 0 && recs->size() < 90; n--)
                recs->insert(recs->begin() + pick((int)recs->size() + 1),
                             {nextId++, pick(5), pick(4), pick(6), recs == &srcs && pick(6) == 0 ? pick(2) : -1});
            for (int n = pick(3); n > 0 && recs->size() > 1; n--) {
                int from = pick((int)recs->size());
                Rec r = (*recs)[(size_t)from];
                recs->erase(recs->begin() + from);
                recs->insert(recs->begin() + pick((int)recs->size() + 1), r);
            }
        }
        scenario(text());
        poller->refresh();
    };

    // Input sent with Shift or Ctrl leaves the application believing the
    // key is still down, which the views ask when given no event: each view
    // starts its part of a gesture with none down.
    QWidget keysOff;
    auto keysUp = [&] { QTest::keyRelease(&keysOff, Qt::Key_Shift, Qt::NoModifier); };
    auto mouse = [](QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                    Qt::KeyboardModifiers mods) {
        QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, mods);
        QApplication::sendEvent(w, &e);
    };
    const Qt::KeyboardModifiers modifiers[] = {Qt::NoModifier, Qt::ControlModifier, Qt::ShiftModifier,
                                               Qt::ControlModifier | Qt::ShiftModifier};
    const Qt::Key keys[] = {Qt::Key_Up,   Qt::Key_Down, Qt::Key_Left,  Qt::Key_Right, Qt::Key_PageUp,
                            Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End, Qt::Key_Space, Qt::Key_Tab};
    const QItemSelectionModel::SelectionFlags commands[] = {
        QItemSelectionModel::Select,         QItemSelectionModel::Deselect,
        QItemSelectionModel::Toggle,         QItemSelectionModel::ClearAndSelect,
        QItemSelectionModel::SelectCurrent,  QItemSelectionModel::Toggle | QItemSelectionModel::Current,
        QItemSelectionModel::Deselect | QItemSelectionModel::Current,
        QItemSelectionModel::Select | QItemSelectionModel::Rows};

    int heldSteps = 0;
    for (int k = 0; k < 2; k++) {
        const int columns = k == 0 ? 6 : 11, keyColumn = k == 0 ? 0 : 5;
        QWidget window;
        RuxstatSortProxy ownProxy;
        PlainProxy plainProxy;
        ownProxy.setSourceModel(k == 0 ? (QAbstractItemModel *)&sources : &clients);
        plainProxy.setSourceModel(k == 0 ? (QAbstractItemModel *)&sources : &clients);
        std::unique_ptr<QTableView> ownView(k == 0 ? (QTableView *)new SourcesView(&window)
                                                   : new ClientsView(&window));
        QTableView plainView(&window);
        ownView->setModel(&ownProxy);
        ruxstatSetupTableView(&plainView, 0, QSizePolicy::Expanding);
        plainView.setModel(&plainProxy);
        QTableView *views[2] = {ownView.get(), &plainView};
        window.resize(1300, 380);
        ownView->setGeometry(0, 0, 640, 360);
        plainView.setGeometry(650, 0, 640, 360);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The same geometry cell for cell, so that a gesture at a place
        // means the same cell in both.
        for (QTableView *v : views) {
            v->horizontalHeader()->setStretchLastSection(false);
            v->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            for (int c = 0; c < columns; c++) v->horizontalHeader()->resizeSection(c, 90);
            v->verticalHeader()->setDefaultSectionSize(20);
            v->sortByColumn(columns - 1, Qt::AscendingOrder);
            v->setFocus();
            QCoreApplication::processEvents();
        }
        for (QTableView *v : views) v->setCurrentIndex(v->model()->index(0, 0));
        auto *own = qobject_cast<RuxstatSelectionModel *>(ownView->selectionModel());
        ASSERT_NE(own, nullptr);
        QItemSelectionModel *plain = plainView.selectionModel();
        auto same = [&](QTableView *v, const QModelIndex &i) {
            return i.isValid() ? v->model()->index(i.row(), i.column()) : QModelIndex();
        };
        auto at = [&](QTableView *v, const QModelIndex &i) { return v->visualRect(same(v, i)).center(); };
        std::string log;

        // A gesture on both views (a and b: cells of this view's proxy).
        auto act = [&](int gesture, const QModelIndex &a, const QModelIndex &b, Qt::KeyboardModifiers mods) {
            log += "gesture " + std::to_string(gesture) + " with " + std::to_string((int)mods >> 25) + "\n";
            if (a.isValid())
                for (QTableView *v : views) v->scrollTo(same(v, a));
            switch (gesture) {
            case 0:
            case 1:
            case 2: // a click; right; double
                for (QTableView *v : views) {
                    if (!a.isValid()) break;
                    keysUp();
                    if (gesture == 2) {
                        QTest::mouseDClick(v->viewport(), Qt::LeftButton, mods, at(v, a));
                        continue;
                    }
                    const Qt::MouseButton button = gesture == 0 ? Qt::LeftButton : Qt::RightButton;
                    mouse(v->viewport(), QEvent::MouseButtonPress, at(v, a), button, button, mods);
                    mouse(v->viewport(), QEvent::MouseButtonRelease, at(v, a), button, Qt::NoButton, mods);
                }
                break;
            case 3:
            case 4:
            case 5: { // a drag; a poll in the middle of it; the button held through a poll
                if (!a.isValid()) break;
                QPoint from = at(ownView.get(), a), to = at(ownView.get(), b);
                to.setY(qBound(1, to.y(), ownView->viewport()->height() - 2));
                for (QTableView *v : views)
                    keysUp(), mouse(v->viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
                const int moves = gesture == 5 ? 0 : 1 + pick(4);
                for (int m = 1; m <= moves; m++) {
                    for (QTableView *v : views)
                        mouse(v->viewport(), QEvent::MouseMove, from + (to - from) * m / moves, Qt::NoButton,
                              Qt::LeftButton, mods);
                    if (gesture == 4 && m == moves / 2 + 1) poll();
                }
                if (gesture == 5) poll();
                const QPoint release = gesture == 5 && pick(2) ? from : to;
                for (QTableView *v : views)
                    mouse(v->viewport(), QEvent::MouseButtonRelease, release, Qt::LeftButton, Qt::NoButton, mods);
                break;
            }
            case 6:
            case 7: { // keys
                const Qt::Key key = keys[pick(10)];
                const int n = 1 + pick(3);
                for (QTableView *v : views) {
                    keysUp();
                    for (int i = 0; i < n; i++) QTest::keyClick(v, key, mods);
                }
                break;
            }
            case 8:
                for (QTableView *v : views) keysUp(), QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier);
                break;
            case 9: { // keyboard search
                const QString typed = QString(k == 0 ? "R%1" : "20%1").arg(pick(40));
                for (QTableView *v : views) {
                    keysUp();
                    v->keyboardSearch(QString());
                    for (QChar ch : typed) QTest::keyClick(v, ch.toLatin1());
                }
                break;
            }
            case 10: { // by code
                if (!a.isValid()) break;
                const QItemSelectionModel::SelectionFlags command = commands[pick(8)];
                own->select(QItemSelection(a, b), command);
                plain->select(QItemSelection(same(&plainView, a), same(&plainView, b)), command);
                break;
            }
            case 11: {
                const int how = pick(4);
                for (QTableView *v : views) {
                    if (!a.isValid()) break;
                    keysUp();
                    if (how == 0) v->selectRow(a.row());
                    if (how == 1) v->selectColumn(a.column());
                    if (how == 2) v->clearSelection();
                    if (how == 3) v->setCurrentIndex(same(v, a));
                }
                break;
            }
            case 12: { // a column hidden or shown, or moved
                const int c = pick(columns), to = pick(columns), how = pick(2);
                for (QTableView *v : views) {
                    if (how == 0) v->setColumnHidden(c, !v->isColumnHidden(c));
                    if (how == 1) v->horizontalHeader()->moveSection(c, to);
                }
                break;
            }
            case 13: { // sorted by a click on a column's header
                const int c = pick(columns);
                for (QTableView *v : views) {
                    QHeaderView *h = v->horizontalHeader();
                    if (h->isSectionHidden(c)) break;
                    keysUp();
                    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                                      QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
                }
                break;
            }
            case 14: // the server closed and opened again
                log += "  closed and opened\n";
                poller->changeRux(QString());
                poller->changeRux(QString::fromStdString(server.name()));
                break;
            default:
                log += "  poll\n";
                poll();
                break;
            }
            QCoreApplication::processEvents();
        };
        // Both views show the same; the selection model holds the
        // selection as expected (held by row or not: -1, either).
        auto check = [&](const std::string &what, int expectHeld) {
            // First what does not fill Qt's copy of the selection in.
            ASSERT_EQ(columnOf(ownProxy, keyColumn).join(' ').toStdString(),
                      columnOf(plainProxy, keyColumn).join(' ').toStdString())
                << what;
            const bool held = own->heldByRow();
            heldSteps += held;
            const std::string selected = cellsOf(plain);
            // (Qt's own answers true with no cell selected when a poll left
            // it ranges of records that all went.)
            if (held) EXPECT_EQ(own->hasSelection(), !selected.empty()) << what << "\n" << log;
            EXPECT_EQ(ownView->currentIndex().row(), plainView.currentIndex().row()) << what;
            EXPECT_EQ(ownView->currentIndex().column(), plainView.currentIndex().column()) << what;
            ownView->setFocus();
            const QImage ownCells = ownView->viewport()->grab().toImage();
            const QImage ownHeader = ownView->horizontalHeader()->viewport()->grab().toImage();
            plainView.setFocus();
            EXPECT_TRUE(ownCells == plainView.viewport()->grab().toImage())
                << what << ": cells painted otherwise\n" << log;
            EXPECT_TRUE(ownHeader == plainView.horizontalHeader()->viewport()->grab().toImage())
                << what << ": header painted otherwise\n" << log;
            std::string painted;
            const std::vector<quint32> &bits = own->rowColumns();
            for (int r = 0; r < (int)bits.size(); r++)
                if (bits[(size_t)r] != 0) painted += std::to_string(r) + ":" + std::to_string(bits[(size_t)r]) + " ";
            ASSERT_EQ(painted, selected) << what << ": the rows painted from\n" << log;
            // (Now and then in the random steps, which then go on from it.)
            if (expectHeld < 0 && pick(3) == 0) {
                own->qtUpToDate();
                ASSERT_EQ(cellsOf(own), selected) << what << ": Qt's copy\n" << log;
            }
            if (expectHeld >= 0) EXPECT_EQ(held, expectHeld == 1) << what;
            if (log.size() > 4000) log = log.substr(log.size() - 2000);
        };
        // A poll in which the record of a row goes.
        auto goes = [&](int row) {
            std::vector<Rec> &recs = k == 0 ? srcs : clis;
            const QString key = ownProxy.index(row, keyColumn).data().toString();
            for (auto it = recs.begin(); it != recs.end(); ++it)
                if (key == (k == 0 ? (it->dup >= 0 ? "D" + QString::number(it->dup) : "R" + QString::number(it->id))
                                   : QString::number(2000 + it->id))) {
                    recs.erase(it);
                    break;
                }
            scenario(text());
            poller->refresh();
        };
        const std::string table = k ? "clients" : "sources";
        // The n-th row from the top (the last: -1) of a record whose name is
        // its own.
        auto unique = [&](int n) {
            std::vector<int> rows;
            for (int r = 0; r < ownProxy.rowCount(); r++)
                if (k == 1 || !ownProxy.index(r, 0).data().toString().startsWith("D")) rows.push_back(r);
            return n < 0 ? rows.back() : rows[(size_t)n];
        };
        auto rowsOf = [&](std::initializer_list<int> rows) {
            QItemSelection out;
            for (int r : rows) out.select(ownProxy.index(r, 0), ownProxy.index(r, 0));
            return out;
        };
        auto byCode = [&](const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) {
            own->select(selection, command);
            QItemSelection there;
            for (const QItemSelectionRange &r : selection)
                there.select(same(&plainView, r.topLeft()), same(&plainView, r.bottomRight()));
            plain->select(there, command);
        };
        // A press on a selected cell held through a poll in which its
        // record stays in its row, released there: Qt asks whether the
        // cell is selected at the release (and then selects it alone).
        const QModelIndex pressed = ownProxy.index(unique(0), 1);
        byCode(rowsOf({pressed.row(), unique(2), unique(4)}),
               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        for (QTableView *v : views) {
            v->scrollTo(same(v, pressed));
            keysUp();
            mouse(v->viewport(), QEvent::MouseButtonPress, at(v, pressed), Qt::LeftButton, Qt::LeftButton, {});
        }
        goes(unique(-1));
        check(table + ", pressed through a poll", 1);
        for (QTableView *v : views)
            mouse(v->viewport(), QEvent::MouseButtonRelease, at(v, pressed), Qt::LeftButton, Qt::NoButton, {});
        check(table + ", released", 0);
        if (HasFatalFailure()) return;
        // Two rows selected, then one deselected (Qt keeps that apart as
        // the part under way): the other goes, and nothing is selected,
        // though the selection model still holds a row.
        byCode(rowsOf({unique(1), unique(2)}), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        byCode(rowsOf({unique(1)}), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        goes(unique(2));
        check(table + ", what showed went", 1);
        if (HasFatalFailure()) return;

        for (int step = 0; step < 250; step++) {
            const int rows = ownProxy.rowCount();
            const QModelIndex a = rows ? ownProxy.index(pick(rows), pick(columns)) : QModelIndex();
            const QModelIndex b = rows ? ownProxy.index(pick(rows), pick(columns)) : QModelIndex();
            log += "step " + std::to_string(step) + ": ";
            act(pick(18), a, b, modifiers[pick(4)]);
            check(table + ", step " + std::to_string(step), -1);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(heldSteps, 100);
}

// A CPU or lag that is not a number sorts as no value, after every number,
// the same after every poll as in a fresh sort, in both directions.
TEST_F(PollerTest, NotANumberSortsAfterEveryNumber)
{
    // pid and CPU (-1: not a number), in the server's order.
    auto text = [](std::vector<std::pair<int, int>> rows) {
        std::string t = "clients &Tbl{\n";
        for (auto &r : rows) {
            std::string pid = std::to_string(r.first);
            t += "&Arr{\npid " + pid + "\nthread " + pid + "\nperm r\ncommand c" + pid + "\ncpu " +
                 (r.second < 0 ? std::string("nan") : std::to_string(r.second)) + "\nlag " +
                 (r.second < 0 ? std::string("nan") : std::to_string(r.second / 100.0)) + "\n}\n";
        }
        return t + "}\n";
    };
    struct {
        std::vector<std::pair<int, int>> rows;
        QStringList up; // by CPU or lag, ascending
    } polls[] = {
        {{{1000, 55}, {1001, -1}, {1002, 25}, {1003, 70}, {1004, -1}, {1005, 10}},
         {"1005", "1002", "1000", "1003", "1001", "1004"}},
        // One value becomes NaN, one NaN a number.
        {{{1000, 55}, {1001, 40}, {1002, -1}, {1003, 70}, {1004, -1}, {1005, 10}},
         {"1005", "1001", "1000", "1003", "1002", "1004"}},
        // Values apart change, one NaN goes, one comes.
        {{{1000, 5}, {1001, 40}, {1003, -1}, {1004, -1}, {1005, 90}, {1006, -1}},
         {"1000", "1001", "1005", "1003", "1004", "1006"}},
        {{{1000, 5}, {1001, 40}, {1003, 30}, {1004, -1}, {1005, 90}, {1006, -1}, {1007, 35}},
         {"1000", "1003", "1007", "1001", "1005", "1004", "1006"}},
    };
    for (int column : {6, 10})
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            scenario(text(polls[0].rows));
            poller->changeRux(QString::fromStdString(server.name()));
            RuxstatSortProxy proxy;
            proxy.setSourceModel(&clients);
            proxy.sort(column, order);
            for (auto &p : polls) {
                scenario(text(p.rows));
                poller->refresh();
                QStringList want = p.up;
                if (order == Qt::DescendingOrder) {
                    // The numbers reversed; the NaNs, equal, keep the server's order.
                    int nans = (int)std::count_if(p.rows.begin(), p.rows.end(), [](auto &r) { return r.second < 0; });
                    QStringList numbers = want.mid(0, want.size() - nans);
                    std::reverse(numbers.begin(), numbers.end());
                    want = want.mid(want.size() - nans) + numbers;
                }
                std::string what = "column " + std::to_string(column) + (order == Qt::AscendingOrder ? " up" : " down");
                EXPECT_EQ(columnOf(proxy, 5), want) << what;
                RuxstatClientsModel freshModel;
                freshModel.setRuxstatter(poller);
                RuxstatSortProxy fresh;
                fresh.setSourceModel(&freshModel);
                fresh.sort(column, order);
                EXPECT_EQ(columnOf(fresh, 5), want) << what << ", sorted afresh";
            }
        }
}

TEST_F(PollerTest, TimerIntervals)
{
    QSignalSpy errors(poller, &Ruxstatter::error);
    poller->changeTimerInterval("1 sec");
    EXPECT_TRUE(poller->timer()->isActive());
    EXPECT_EQ(poller->timer()->interval(), 1000);
    poller->changeTimerInterval("manual");
    EXPECT_FALSE(poller->timer()->isActive());
    poller->changeTimerInterval("5 sec");
    poller->changeTimerInterval("fortnightly");
    EXPECT_FALSE(poller->timer()->isActive());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "Unsupported time interval 'fortnightly'");
}

} // namespace


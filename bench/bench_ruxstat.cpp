// One poll of the status window against the test ring server holding
// 10,000 sources and 1,000 clients, compared with the poll interval of one
// second.
//
// - BM_RequestsOnly: the three requests through the ring-buffer client
//   alone (summary, sources, clients: what any client of the server pays).
// - BM_WindowPoll: what the window does per tick: the poller thread's
//   requests and copies, then in the GUI thread the three model resets
//   (the proxies re-sort 10,000 and 1,000 rows) and a repaint of the shown
//   Sources table and of the Clients table.
// - BM_WindowPollChanging: the same poll of a live ring of "sources"
//   sources (10,000 as in BM_WindowPoll, or 100,000) and 1,000 clients,
//   where every source's counts and times move between polls and
//   "replaced" sources are replaced by new ones anywhere in the list (as
//   many go as come), and a tenth of the clients change; the Sources table
//   is sorted by the column given as "sort" (1: kpkts, 3: Oldest,
//   5: Latency, 0: Source name), the Clients table by Lag. With values:0
//   only the replaced sources move and nothing else changes; with
//   values:2 the counts of two other sources change too (the poll of a
//   quiet ring where a few sources come and go, which the window mostly
//   sees). With
//   selected:1 the whole Sources table is selected (Ctrl+A) before the
//   polls, with selected:2 every other row, with selected:3 the first
//   half of the rows sorted by name, then sorted by the case's column
//   (scattered over the table); "x_unselected" is then its median GUI time
//   per poll (with its repaint) against that of the same case without a
//   selection, run just before it, and "x_unselected_cpu" the same of the
//   GUI thread's processor time ("gui_cpu_median_ms"), which the load of a
//   shared machine stretches less.
//
// - BM_MatchRecords: the matching of one poll's records with the last
//   poll's alone, over "sources" records in groups of "group" records of
//   one name (1: every name its own), where every record's counts move;
//   "case" 0: nothing else changes, 1: every fourth record goes, 2: a
//   quarter of the records move elsewhere, 3: one new record comes,
//   4: of two halves of one name each, the first shrinks to one record.
//   "x_plain" is its median time against that of a poll of the same
//   records that keep their names and places, in the same run.
//
// Counters: "of_interval" is the time of one poll divided by the 1 s
// interval; "x_requests" the poll against BM_RequestsOnly of the same run;
// "gui_stall_ms" and "gui_of_interval" the longest time the GUI thread was
// busy with one poll (the requests run in the poller's thread and do not
// stall it), after a first poll that is not counted ("first_poll_gui_ms":
// the window's first fitting of its columns to 10,000 rows); "gui_cpu_ms"
// the longest processor time the GUI thread spent on one poll (on a loaded
// machine the wall-clock figures grow with the load, this one does not);
// "gui_median_ms" the median of the GUI thread's busy times.

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mwruxstatgui.h"
#include "ruxstatrecordmodel.h"
#include "rux.h"
#include "ruxtestserver.h"

namespace {

ruxtest::RuxTestServer *server = nullptr;
double request_ns = 0.0;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of the calling thread: what the GUI thread itself spent,
// which other processes on a loaded machine do not stretch.
double threadCpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// One poll of the window as it happens every tick: the poller's refresh in
// its thread, then in the GUI thread the queued updates, a repaint of the
// shown Sources table and of the Clients table. Gathers the figures of
// the polls and reports them as the counters.
class PollTimes {
  public:
    void poll(MWRuxstatGui *window)
    {
        Ui_MWRuxstatGui *ui = window->form();
        auto t0 = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(window->ruxstatter(), "refresh", Qt::BlockingQueuedConnection);
        auto t1 = std::chrono::steady_clock::now();
        double c1 = threadCpuSeconds();
        QCoreApplication::processEvents(); // the queued updates
        ui->sourceTableView->viewport()->repaint();
        QPixmap clients = ui->clientTableView->grab();
        benchmark::DoNotOptimize(clients);
        auto t2 = std::chrono::steady_clock::now();
        total_ += seconds(t2 - t0);
        gui_.push_back(seconds(t2 - t1));
        double cpu = threadCpuSeconds() - c1;
        longest_cpu_ = std::max(longest_cpu_, cpu);
        cpu_.push_back(cpu);
    }
    void report(benchmark::State &state)
    {
        std::sort(gui_.begin(), gui_.end());
        double longest = gui_.empty() ? 0 : gui_.back();
        double per = total_ / state.iterations();
        state.counters["of_interval"] = per / 1.0;
        if (request_ns > 0) state.counters["x_requests"] = per * 1e9 / request_ns;
        state.counters["gui_stall_ms"] = longest * 1000.0;
        state.counters["gui_of_interval"] = longest / 1.0;
        state.counters["gui_median_ms"] = gui_.empty() ? 0 : gui_[gui_.size() / 2] * 1000.0;
        state.counters["gui_cpu_ms"] = longest_cpu_ * 1000.0;
        std::sort(cpu_.begin(), cpu_.end());
        state.counters["gui_cpu_median_ms"] = cpu_.empty() ? 0 : cpu_[cpu_.size() / 2] * 1000.0;
    }

  private:
    double total_ = 0, longest_cpu_ = 0;
    std::vector<double> gui_, cpu_;
};

void BM_RequestsOnly(benchmark::State &state)
{
    int h = ring_open(server->name().c_str(), "r");
    if (h < 0) {
        state.SkipWithError("ring_open failed");
        return;
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        RingStatus *s;
        RingSource *src;
        RingClient *cl;
        double when;
        int n;
        ring_status(h, &s);
        ring_sources(h, &when, &src, &n);
        ring_clients(h, &when, &cl, &n);
        benchmark::DoNotOptimize(n);
    }
    double per = seconds(std::chrono::steady_clock::now() - start) / state.iterations();
    ring_close(h);
    request_ns = per * 1e9;
    state.counters["of_interval"] = per / 1.0;
    state.counters["x_requests"] = 1.0;
}

// A status window on the test server, shown at a size of a desk's screen.
std::unique_ptr<MWRuxstatGui> shownWindow()
{
    std::unique_ptr<MWRuxstatGui> window(
        new MWRuxstatGui(nullptr, {"ruxstat_gui", "-s", QString::fromStdString(server->name())}));
    window->resize(1200, 800);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

void BM_WindowPoll(benchmark::State &state)
{
    std::unique_ptr<MWRuxstatGui> window = shownWindow();
    Ui_MWRuxstatGui *ui = window->form();
    // The first poll after the window is shown also makes the columns fit
    // their contents for the first time; it is reported on its own, so that
    // the longest stall is that of a poll of a window in use.
    auto w0 = std::chrono::steady_clock::now();
    QMetaObject::invokeMethod(window->ruxstatter(), "refresh", Qt::BlockingQueuedConnection);
    auto w1 = std::chrono::steady_clock::now();
    QCoreApplication::processEvents();
    ui->sourceTableView->viewport()->repaint();
    benchmark::DoNotOptimize(ui->clientTableView->grab());
    double first_gui = seconds(std::chrono::steady_clock::now() - w1);
    (void)w0;
    PollTimes times;
    for (auto _ : state) times.poll(window.get());
    if (window->sourcesProxy()->rowCount() != 10000 || window->clientsProxy()->rowCount() != 1000)
        state.SkipWithError("the window did not show every row");
    times.report(state);
    state.counters["first_poll_gui_ms"] = first_gui * 1000.0;
}

// A ring whose records move on between polls; text() is the scenario of
// its current state.
class ChangingRing {
  public:
    ChangingRing(long sources, int replaced) : start_((long)time(nullptr)), base_(start_), replaced_(replaced)
    {
        for (long i = 0; i < sources; i++) sources_.push_back(newSource(i));
        for (long i = 0; i < 1000; i++) clients_.push_back(Client{i, pick(100), pick(100), pick(1000), pick(1000)});
        nextId_ = sources;
    }
    // replaced sources go and as many new ones come, anywhere; with
    // values 1 every other source's counts and times change and 100
    // clients change, with 2 the counts of two sources change, with 0
    // nothing else changes.
    void step(int values)
    {
        const bool onlyReplace = values != 1;
        for (auto &s : sources_) {
            if (onlyReplace) break;
            s.packets += 1 + pick(2000);
            s.bytes += 1 + pick(200000);
            s.newest = pick(120);
            s.oldest += pick(2);
        }
        for (int n = 0; values == 2 && n < 2; n++) {
            Source &s = sources_[(size_t)pick((long)sources_.size())];
            s.packets += 1 + pick(2000);
            s.bytes += 1 + pick(200000);
        }
        for (int n = 0; n < replaced_; n++) sources_[(size_t)pick((long)sources_.size())] = newSource(nextId_++);
        for (int n = 0; n < 100 && !onlyReplace; n++) {
            Client &c = clients_[(size_t)pick((long)clients_.size())];
            c.cpu = pick(100);
            c.lag = pick(100);
            c.rate = pick(1000);
            c.pktid += 1 + pick(1000);
        }
        if (!onlyReplace) base_++;
    }
    std::string text() const
    {
        std::string t = "hostDirectory benchhost:/rings/bench\nsources &Tbl{\n";
        char buf[256];
        for (auto &s : sources_) {
            snprintf(buf, sizeof(buf),
                     "&Arr{\nname GEN%05ld/MGENC/M40\npackets %ld\nbytes %ld\nnewest %ld\noldest %ld\n}\n", s.id,
                     s.packets, s.bytes, base_ - s.newest, base_ - 86400 + s.oldest);
            t += buf;
        }
        t += "}\nclients &Tbl{\n";
        for (auto &c : clients_) {
            snprintf(buf, sizeof(buf),
                     "&Arr{\npid %ld\nthread %ld\nstarted %ld\ncommand /usr/bin/genclient -n %ld\nperm %s\n"
                     "who gen\ncpu %ld\nlag %g\npktRate %ld\nkbRate %ld\npktid %ld\naddress 127.0.0.1\n}\n",
                     1000 + c.id, c.id, start_ - 3600 - c.id, c.id, c.id % 2 ? "w" : "r", c.cpu, c.lag / 100.0, c.rate,
                     c.rate / 2, c.pktid);
            t += buf;
        }
        return t + "}\n";
    }

  private:
    struct Source {
        long id, packets, bytes, newest, oldest;
    };
    struct Client {
        long id, cpu, lag, rate, pktid;
    };
    long pick(long n) { return (long)(rng_() % (unsigned long)n); }
    Source newSource(long id) { return Source{id, pick(100000), pick(10000000), pick(120), pick(600)}; }

    std::mt19937 rng_{7};
    long start_, base_;
    int replaced_;
    long nextId_ = 0;
    std::vector<Source> sources_;
    std::vector<Client> clients_;
};

// The median GUI time per poll of each case without a selection, by
// its other arguments, for the ratio of the case with one.
std::map<std::vector<long>, double> unselectedMedian, unselectedCpuMedian;

void BM_WindowPollChanging(benchmark::State &state)
{
    long count = state.range(2);
    bool selected = state.range(4) != 0;
    std::vector<long> args = {(long)state.range(0), (long)state.range(1), count, (long)state.range(3)};
    ChangingRing ring(count, (int)state.range(3));
    server->setScenario(ring.text());
    std::unique_ptr<MWRuxstatGui> window = shownWindow();
    Ui_MWRuxstatGui *ui = window->form();
    ui->sourceTableView->sortByColumn((int)state.range(0), Qt::AscendingOrder);
    ui->clientTableView->sortByColumn(10, Qt::DescendingOrder);
    QMetaObject::invokeMethod(window->ruxstatter(), "refresh", Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    ui->sourceTableView->viewport()->repaint();
    benchmark::DoNotOptimize(ui->clientTableView->grab());
    QTableView *view = ui->sourceTableView;
    QAbstractItemModel *shown = view->model();
    switch (state.range(4)) {
    case 1: view->selectAll(); break;
    case 2: {
        // Every other row: as many ranges as selected rows.
        QItemSelection every;
        for (int r = 0; r < shown->rowCount(); r += 2) every.select(shown->index(r, 0), shown->index(r, 5));
        view->selectionModel()->select(every, QItemSelectionModel::Select);
        break;
    }
    case 3: {
        // Half the rows picked by name, then sorted by the case's column:
        // scattered over the table.
        view->sortByColumn(0, Qt::AscendingOrder);
        view->selectionModel()->select(QItemSelection(shown->index(0, 0), shown->index(shown->rowCount() / 2 - 1, 5)),
                                       QItemSelectionModel::Select);
        view->sortByColumn((int)state.range(0), Qt::AscendingOrder);
        break;
    }
    default: break;
    }
    QCoreApplication::processEvents();
    view->viewport()->repaint();
    PollTimes times;
    for (auto _ : state) {
        ring.step((int)state.range(1));
        server->setScenario(ring.text());
        times.poll(window.get());
    }
    if (window->sourcesProxy()->rowCount() != count || window->clientsProxy()->rowCount() != 1000)
        state.SkipWithError("the window did not show every row");
    if (selected && !ui->sourceTableView->selectionModel()->hasSelection())
        state.SkipWithError("the selection did not stay");
    times.report(state);
    double median = state.counters["gui_median_ms"], cpu = state.counters["gui_cpu_median_ms"];
    if (!selected) {
        unselectedMedian[args] = median;
        unselectedCpuMedian[args] = cpu;
    } else {
        if (unselectedMedian.count(args) && unselectedMedian[args] > 0)
            state.counters["x_unselected"] = median / unselectedMedian[args];
        if (unselectedCpuMedian.count(args) && unselectedCpuMedian[args] > 0)
            state.counters["x_unselected_cpu"] = cpu / unselectedCpuMedian[args];
    }
    // The generated ring of BM_WindowPoll again.
    server->setScenario("hostDirectory benchhost:/rings/bench\nsource_count 10000\nclient_count 1000\n");
}

// A model over bare records, so that the matching of polls is measured
// without the window around it.
struct MatchRec {
    char name[16];
    quint32 packets;
};

class MatchModel : public RuxstatRecordModel {
  public:
    std::vector<MatchRec> rows;
    int rowCount(const QModelIndex &) const override { return (int)rows.size(); }
    int columnCount(const QModelIndex &) const override { return 2; }
    QVariant data(const QModelIndex &, int) const override { return QVariant(); }
    void sync(std::vector<MatchRec> next)
    {
        auto key = [](const MatchRec &r) { return QLatin1String(r.name, (int)strnlen(r.name, sizeof(r.name))); };
        auto columns = [](const MatchRec &a, const MatchRec &b) { return a.packets != b.packets ? 2u : 0u; };
        syncRows(rows, next, key, columns);
    }
};

void BM_MatchRecords(benchmark::State &state)
{
    const int n = (int)state.range(0), group = (int)state.range(1), kind = (int)state.range(2);
    auto record = [](const std::string &name, quint32 packets) {
        MatchRec r{};
        snprintf(r.name, sizeof(r.name), "%s", name.c_str());
        r.packets = packets;
        return r;
    };
    std::vector<MatchRec> base;
    for (int i = 0; i < n; i++)
        base.push_back(record(kind == 4 ? (i < n / 2 ? "D" : "E") : "S" + std::to_string(i / group), (quint32)i));
    std::vector<MatchRec> changed;
    std::mt19937 rng(7);
    if (kind == 1) {
        for (int i = 0; i < n; i++)
            if (i % 4) changed.push_back(base[(size_t)i]);
    } else if (kind == 2) {
        std::vector<MatchRec> moving;
        for (int i = 0; i < n; i++) (i % 4 ? changed : moving).push_back(base[(size_t)i]);
        for (const MatchRec &r : moving) changed.insert(changed.begin() + (long)(rng() % (changed.size() + 1)), r);
    } else if (kind == 3) {
        changed = base;
        changed.insert(changed.begin() + n / 2, record("NEW", 0));
    } else if (kind == 4) {
        changed.push_back(base[0]);
        changed.insert(changed.end(), base.begin() + n / 2, base.end());
    } else {
        changed = base;
    }
    auto timePoll = [&](const std::vector<MatchRec> &from, std::vector<MatchRec> to) {
        MatchModel m;
        m.rows = from;
        for (MatchRec &r : to) r.packets++;
        auto t0 = std::chrono::steady_clock::now();
        m.sync(std::move(to));
        return seconds(std::chrono::steady_clock::now() - t0);
    };
    std::vector<double> plain, times;
    for (auto _ : state) {
        plain.push_back(timePoll(base, base));
        times.push_back(timePoll(base, changed));
    }
    std::sort(plain.begin(), plain.end());
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2] * 1000.0;
    state.counters["x_plain"] = times[times.size() / 2] / plain[plain.size() / 2];
}


BENCHMARK(BM_RequestsOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WindowPoll)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WindowPollChanging)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->ArgNames({"sort", "values", "sources", "replaced", "selected"})
    ->Args({1, 1, 10000, 100, 0})
    ->Args({3, 1, 10000, 100, 0})
    ->Args({5, 1, 10000, 100, 0})
    ->Args({0, 1, 10000, 100, 0})
    ->Args({1, 0, 10000, 100, 0})
    ->Args({0, 0, 10000, 100, 0})
    ->Args({1, 0, 10000, 10, 0})
    ->Args({1, 0, 10000, 10, 1})
    ->Args({5, 1, 10000, 10, 0})
    ->Args({5, 1, 10000, 10, 1})
    ->Args({5, 1, 100000, 10, 0})
    ->Args({5, 1, 100000, 10, 1})
    ->Args({0, 1, 100000, 10, 0})
    ->Args({0, 1, 100000, 10, 1})
    ->Args({1, 0, 100000, 10, 0})
    ->Args({1, 0, 100000, 10, 1})
    ->Args({0, 0, 100000, 10, 0})
    ->Args({1, 1, 100000, 10, 0})
    ->Args({1, 1, 100000, 10, 1})
    ->Args({1, 1, 100000, 10, 2})
    ->Args({1, 1, 100000, 10, 3})
    ->Args({5, 1, 100000, 10, 2})
    ->Args({5, 1, 100000, 10, 3})
    ->Args({1, 2, 100000, 10, 0})
    ->Args({1, 2, 100000, 10, 1})
    ->Args({1, 2, 100000, 10, 2})
    ->Args({1, 2, 100000, 10, 3});
BENCHMARK(BM_MatchRecords)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->ArgNames({"sources", "group", "case"})
    ->Args({100000, 1, 1})
    ->Args({100000, 1, 2})
    ->Args({100000, 1000, 0})
    ->Args({100000, 1000, 1})
    ->Args({100000, 1000, 3})
    ->Args({100000, 2, 1})
    ->Args({100000, 100000, 1})
    ->Args({100000, 1, 4});

} // namespace

int main(int argc, char **argv)
{
    // The window's settings: interval on request only, so that only the
    // benchmark polls.
    QString dir = QDir::tempPath() + "/bench_ruxstat." + QString::number(getpid());
    QDir().mkpath(dir);
    FILE *fp = fopen((dir + "/ruxstat_gui.pf").toLocal8Bit().constData(), "w");
    if (fp) {
        fputs("update_interval manual\nupdate_intervals &Arr{\nmanual 0\n}\n", fp);
        fclose(fp);
    }
    setenv("QUORVANE_PFPATH", dir.toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qt_argc = 1;
    char *qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);

    ruxtest::RuxTestServer srv;
    srv.setScenario("hostDirectory benchhost:/rings/bench\nsource_count 10000\nclient_count 1000\n");
    if (srv.start() < 0) {
        fprintf(stderr, "bench_ruxstat: cannot start the test ring server\n");
        return 1;
    }
    server = &srv;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    srv.stop();
    QDir(dir).removeRecursively();
    return 0;
}

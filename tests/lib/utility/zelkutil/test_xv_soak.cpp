// Soak run of the live event cache: another process appends events,
// origins and magnitudes to the flat files while the cache refreshes every
// 0.2 s and three client threads query and sort. At the end the cache must
// equal a fresh read of the files: nothing lost, nothing duplicated.
// XV_SOAK_SECONDS sets the length of the run (20 s unless set).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "xv_fixture.h"
#include "xv_live.h"
#include "sysdep.h"
#include "xv_server_testing.h"

namespace {

double soak_seconds()
{
    const char *s = getenv("XV_SOAK_SECONDS");
    double v = s && *s ? atof(s) : 20.0;
    return v > 0.5 ? v : 0.5;
}

// The appending process: events with one origin and one magnitude each,
// every 20 ms, until its time is up. Returns the number appended through
// its exit status (bounded below 256 by the pace) — the count is also read
// back from the files.
[[noreturn]] void appender(const std::string &db, double seconds)
{
    double end = time_now() + seconds;
    long i = 0;
    while (time_now() < end) {
        append_event(db, 100000 + i, 200000 + i, 300000 + i, 1.6e9 + 10.0 * (double)i,
                     1.8e9 + (double)i);
        i++;
        usleep(20000);
    }
    _exit(0);
}

class SortingClient : public XVClient {
  public:
    using XVClient::XVClient;
    std::atomic<long> reports{0};
    void responseCallback(XVResponse) override { reports++; }
};

}  // namespace

TEST(XVSoak, AppendsWhileRefreshingAndQuerying)
{
    SmallCatalogue cat(200, 50, 2);
    double seconds = soak_seconds();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) appender(cat.db, seconds);

    XVServer xv(cat.db, 0, -1, -1);
    xv.autoRefreshEvents(0.2);
    std::atomic<bool> stop{false};
    std::atomic<long> queries{0}, failures{0};
    std::vector<std::unique_ptr<SortingClient> > clients;
    for (int k = 0; k < 3; k++) clients.emplace_back(new SortingClient(&xv));
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; k++) {
        threads.emplace_back([&, k] {
            SortingClient *c = clients[(size_t)k].get();
            static const char *paths[] = {"origins[prefor].time", "magnitude", "evid",
                                          "record_event{lddate}"};
            while (!stop) {
                c->grabEventsLock();
                XVEventsTab *view = c->getEventsTab();
                XVEvent e;
                if (c->eventsNumber() > 0) c->getExpandedEvent(view->events->back().evid, e);
                c->releaseEventsLock();
                c->sort(view, paths[(queries + k) % 4], k % 2);
                // The maps stay a permutation whatever the keys.
                std::set<int> seen(view->row_to_index_tab.begin(), view->row_to_index_tab.end());
                if (seen.size() != view->events->size()) failures++;
                alignas(8) char value[XV_VALUE_SIZE];
                int type = 0;
                if (!view->events->empty() &&
                    c->getValue(view->events, "events[0].origins[0].magtype", &type, value) < 0 &&
                    !(*view->events)[0].origins.empty())
                    failures++;
                delete view;
                queries++;
                if (k == 2) c->refreshEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    for (auto &t : threads) t.join();
    xv.autoRefreshEvents(0.0);
    int r;
    while ((r = xv.refreshEvents(0)) == 11) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(r, 0);

    XVServer fresh(cat.db, 0, -1, -1);
    clients[0]->grabEventsLock();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(queries.load(), 10);
    EXPECT_EQ(xv.vars.events.size(), fresh.vars.events.size());
    EXPECT_GT(xv.vars.events.size(), 200u);
    EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &fresh.vars.events), 1);
    std::set<long> ids;
    for (auto &e : xv.vars.events) ids.insert(e.evid);
    EXPECT_EQ(ids.size(), xv.vars.events.size()) << "no event twice";
    clients[0]->releaseEventsLock();
    for (auto &c : clients) EXPECT_GT(c->reports.load(), 0);
}

// The processing and automatic-refresh threads of the event cache, clients
// in several threads, and the ways a caller could once wait for ever.
// Short runs, also under ThreadSanitizer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "XV_testing.h"
#include "xv_fixture.h"
#include "xv_live.h"
#include "xv_server_testing.h"
#include "zuwait.h"

namespace {

struct LiveCatalogue : SmallCatalogue {
    explicit LiveCatalogue(long events = 6) : SmallCatalogue(events, 12, 2)
    {
        for (const char *t : {"event", "origin", "origerr", "netmag", "mt", "assoc", "arrival",
                              "site", "detection"})
            set_file_time(db + "." + t, 1.7e9);
    }
};

// Runs f in a thread of its own; false when it has not ended within the
// deadline (the thread is then left behind and the process ends with the
// test run).
template <class F>
bool ends_within(double seconds, F f)
{
    auto done = std::make_shared<std::promise<void> >();
    std::future<void> fut = done->get_future();
    std::thread([f, done]() mutable {
        f();
        done->set_value();
    }).detach();
    return fut.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

// Drops the last line of a table file in one cut, as a writer that takes
// back its last row: the next refresh sees rows removed and resets.
void drop_last_row(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() < 2) return;
    size_t cut = text.rfind('\n', text.size() - 2);
    ASSERT_EQ(truncate(file.c_str(), cut == std::string::npos ? 0 : (off_t)(cut + 1)), 0);
}

}  // namespace

TEST(XVThreads, LaunchOnlyOnce)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    take_queue();
    // The threads run since construction: a second launch is refused.
    EXPECT_NE(xv.vars.cmd_mtfifo, nullptr);
    EXPECT_EQ(XVServerTesting::launchThread(&xv), -1);
    EXPECT_EQ(take_queue(), "XVServer::launchThread: processing thread already running.\n");
}

// Queued refreshes reach the clients in registration order, on the
// processing thread.
TEST(XVThreads, QueuedRefreshReachesClientsInOrder)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    std::vector<int> order;
    RecordingClient a(&xv, &order, 1), b(&xv, &order, 2), c(&xv, &order, 3);
    append_event(cat.db, 600, 1600, -1, 1.7e9, 1.8e9);
    b.refreshEvents();
    ASSERT_TRUE(c.wait_for(1, 10.0));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.last().last_modified_event_evid, 600);
    a.refreshEventsForce();
    ASSERT_TRUE(c.wait_for(2, 10.0));
    EXPECT_EQ(c.last().database_reset, 1);
}

// A queued refresh that finds a direct refresh reading the database is
// tried again, not dropped.
TEST(XVThreads, BusyQueuedRefreshIsRetried)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    append_event(cat.db, 601, 1601, -1, 1.7e9, 1.8e9);
    pthread_mutex_lock(&xv.vars.dblock);  // as a direct refresh would
    client.refreshEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(client.count(), 0u);
    pthread_mutex_unlock(&xv.vars.dblock);
    ASSERT_TRUE(client.wait_for(1, 10.0));
    EXPECT_EQ(client.last().last_modified_event_evid, 601);
}

// A client that asks for refreshes from inside its callback, more than the
// queue holds, or while it holds the events lock, does not wait for the
// processing thread that is busy calling it or needs that lock.
class GreedyClient : public RecordingClient {
  public:
    using RecordingClient::RecordingClient;
    std::atomic<int> asks{0};
    void responseCallback(XVResponse r) override
    {
        RecordingClient::responseCallback(r);
        if (asks.fetch_add(1) == 0)
            for (int i = 0; i < 25; i++) refreshEvents();
    }
};

TEST(XVThreads, FullQueueFromCallbackDoesNotDeadlock)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    GreedyClient client(&xv);
    client.refreshEventsForce();
    ASSERT_TRUE(client.wait_for(1, 10.0));
    EXPECT_TRUE(ends_within(10.0, [&] {
        // The queue drains: a forced refresh queued after it is answered.
        client.refreshEventsForce();
        client.wait_for(2, 10.0);
    }));
    EXPECT_GE(client.count(), 2u);
}

TEST(XVThreads, FullQueueWhileHoldingEventsLockDoesNotDeadlock)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    // The processing thread is kept inside a refresh that needs the events
    // lock while the queue fills up.
    bool returned = ends_within(10.0, [&] {
        client.grabEventsLock();
        for (int i = 0; i < 25; i++) client.refreshEventsForce();
        client.releaseEventsLock();
    });
    EXPECT_TRUE(returned);
    ASSERT_TRUE(client.wait_for(1, 10.0));
}

// The holder of the events lock waits for the thread that asks for more
// refreshes than the queue holds (a script that took the lock waits for the
// graphics thread, whose callback asks): the asking thread does not wait
// for room that the processing thread, needing the lock, cannot make.
TEST(XVThreads, FullQueueFromAThreadTheHolderWaitsForDoesNotDeadlock)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    std::promise<void> holding;
    std::thread asker([&] {
        holding.get_future().wait();
        for (int i = 0; i < 25; i++) client.refreshEventsForce();
    });
    bool returned = ends_within(10.0, [&] {
        client.grabEventsLock();
        const bool waiting = zu_wait_begin(asker.native_handle()) == 0;
        holding.set_value();
        asker.join();
        if (waiting) zu_wait_end();
        client.releaseEventsLock();
    });
    ASSERT_TRUE(returned);
    ASSERT_TRUE(client.wait_for(1, 10.0));
}

// Registering clients and changing the magnitude preferences while
// refreshes walk the clients and read the preferences.
TEST(XVThreads, RegistrationAndPreferencesDuringRefreshes)
{
    LiveCatalogue cat(8);
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient first(&xv);
    std::atomic<bool> done{false};
    std::thread refresher([&] {
        for (int i = 0; i < 15; i++) xv.refreshEvents(1);
        done = true;
    });
    std::vector<std::unique_ptr<RecordingClient> > more;
    int k = 0;
    while (!done) {
        more.emplace_back(new RecordingClient(&xv));
        xv.setPreferredMagnitudes((k++ % 2) ? "preferred_magnitudes &Tbl{\n\tml\n}\n"
                                            : XV_DEFAULT_PREFERRED_MAGNITUDES);
        if (more.size() > 20) more.erase(more.begin());  // unregisters
    }
    refresher.join();
    EXPECT_EQ(first.count(), 15u);
}

// The event bound and the reference of the detection window are set from
// one thread while refreshes read them in another: every refresh that
// succeeds caches either the last 100 events or all of them, never none.
TEST(XVThreads, SettingsChangedDuringRefreshes)
{
    SmallCatalogue cat(120, 5, 1);
    XVServer xv(cat.db, 0, 100, -1);
    RecordingClient client(&xv);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int k = 0; k < 60; k++) {
            xv.setMaxEvents(k % 2 ? -1 : 100);
            xv.setAgeRefNow(k % 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    int refreshes = 0;
    while (!done) {
        if (xv.refreshEvents(1) != 0) continue;
        refreshes++;
        client.grabEventsLock();
        int n = client.eventsNumber();
        client.releaseEventsLock();
        EXPECT_TRUE(n == 100 || n == 120) << n;
    }
    setter.join();
    EXPECT_GT(refreshes, 0);
}

// The automatic refresh: picks up an appended event within about a second
// and pauses the whole period (longer than 32 bits of microseconds hold)
// before the next, unless the period is made shorter meanwhile; the server
// still goes at once.
TEST(XVThreads, AutomaticRefreshLongPeriod)
{
    LiveCatalogue cat;
    auto xv = std::make_unique<XVServer>(cat.db, 0, -1, -1);
    RecordingClient client(xv.get());
    append_event(cat.db, 602, 1602, -1, 1.7e9, 1.8e9);
    xv->autoRefreshEvents(3000.0);
    ASSERT_TRUE(client.wait_for(1, 5.0));
    append_event(cat.db, 603, 1603, -1, 1.7e9, 1.9e9);
    EXPECT_FALSE(client.wait_for(2, 1.5)) << "the next automatic refresh is 3000 s away";
    // A shorter period counts from the last refresh, not after the old one.
    xv->autoRefreshEvents(0.5);
    EXPECT_TRUE(client.wait_for(2, 5.0)) << "a shortened period sleeps out the old one";
    EXPECT_TRUE(ends_within(5.0, [&] { xv.reset(); }));
    EXPECT_EQ(client.xv, nullptr);
}

TEST(XVThreads, AutomaticRefreshShortPeriodAndStop)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    xv.autoRefreshEvents(0.05);
    for (int i = 0; i < 3; i++) {
        append_event(cat.db, 700 + i, 1700 + i, -1, 1.7e9, 1.8e9 + i);
        ASSERT_TRUE(client.wait_for((size_t)i + 1, 5.0)) << i;
    }
    xv.autoRefreshEvents(0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t n = client.count();
    append_event(cat.db, 710, 1710, -1, 1.7e9, 1.9e9);
    EXPECT_FALSE(client.wait_for(n + 1, 1.0));
}

std::atomic<int> g_table_looks{0};
void counting_stamp_hook(XVServer *, const char *)
{
    g_table_looks++;
}

// A period shorter than the floor is taken as the floor, so that a period
// of next to nothing does not keep a core refreshing; no number, 0 and
// less stop the refreshes, and an endless period refreshes once. The
// refreshes are counted by the looks at the tables each of them takes,
// and bounded from above only: a slow machine refreshes less often, never
// more.
TEST(XVThreads, AutomaticRefreshPeriodHasAFloor)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    xv_stamp_hook = counting_stamp_hook;
    g_table_looks = 0;
    ASSERT_EQ(xv.refreshEvents(0), 0);
    const int looks = g_table_looks.exchange(0);
    ASSERT_GT(looks, 0);
    struct Case {
        double period;
        bool stops;  // no refresh at all
        bool once;   // one refresh, then none for the rest of the run
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {1e-300, false, false}, {5e-324, false, false}, {1e-9, false, false}, {0.01, false, false},
        {XV_AUTO_REFRESH_MIN, false, false}, {std::nan(""), true, false}, {-1.0, true, false},
        {-inf, true, false}, {0.0, true, false}, {inf, false, true},
    };
    for (const Case &c : cases) {
        g_table_looks = 0;
        auto start = std::chrono::steady_clock::now();
        xv.autoRefreshEvents(c.period);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        xv.autoRefreshEvents(0.0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A refresh under way when the period is turned off still ends.
        for (int seen = -1; seen != g_table_looks.load();) {
            seen = g_table_looks.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const int refreshes = (g_table_looks.exchange(0) + looks - 1) / looks;
        if (c.stops)
            EXPECT_EQ(refreshes, 0) << c.period;
        else if (c.once)
            EXPECT_EQ(refreshes, 1) << c.period;
        else
            EXPECT_LE(refreshes, (int)(seconds / XV_AUTO_REFRESH_MIN) + 2) << c.period;
    }
    xv_stamp_hook = nullptr;
}

// How many refreshes failed since a failure was said (0: none is said).
long failed_since_said(XVServer &xv)
{
    pthread_mutex_lock(&xv.vars.fault_lock);
    const long n = xv.vars.fault_said ? xv.vars.fault_count : 0;
    pthread_mutex_unlock(&xv.vars.fault_lock);
    return n;
}

template <class F>
bool holds_within(double seconds, F f)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A table that stays unreadable under the automatic refresh: said with its
// reason once when the refreshes begin to fail, not at each period, and
// once when they succeed again; the same fault coming back is a new
// failure, said again.
TEST(XVThreads, AutomaticRefreshSaysALastingFailureOnceAndItsEnd)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    log_set_stream(out);
    auto said = [out]() {
        fflush(out);
        rewind(out);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
        fseek(out, 0, SEEK_END);
        return text;
    };
    const std::string event = cat.db + ".event", away = cat.db + ".event.away";
    const std::string reason = "cannot count the rows of the event table", failed = "the automatic refresh failed",
                      again = "the refresh succeeds again";
    xv.autoRefreshEvents(0.05);
    for (size_t round = 1; round <= 2; round++) {
        // Taken away in one step too: a refresh between a rename and a
        // mkdir would find the table missing, another failure.
        ASSERT_EQ(mkdir(away.c_str(), 0755), 0);
        ASSERT_EQ(renameat2(AT_FDCWD, away.c_str(), AT_FDCWD, event.c_str(), RENAME_EXCHANGE), 0);
        EXPECT_TRUE(holds_within(10.0, [&] { return failed_since_said(xv) >= 3; })) << round;
        std::string text = said();
        EXPECT_EQ(count_of(text, reason), round) << text;
        EXPECT_EQ(count_of(text, failed), round) << text;
        EXPECT_EQ(count_of(text, again), round - 1) << text;
        // The look may meet the file twice; its line is said once.
        EXPECT_EQ(count_of(text, "is not a regular file"), round) << text;
        // Put back in one step: between a removal and a rename the table
        // would be missing, a failure of its own, rightly said again.
        ASSERT_EQ(renameat2(AT_FDCWD, away.c_str(), AT_FDCWD, event.c_str(), RENAME_EXCHANGE), 0);
        ASSERT_EQ(rmdir(away.c_str()), 0);
        EXPECT_TRUE(holds_within(10.0, [&] { return failed_since_said(xv) == 0; })) << round;
        // A few more periods, all of them successful, say nothing more.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        text = said();
        EXPECT_EQ(count_of(text, reason), round) << text;
        EXPECT_EQ(count_of(text, again), round) << text;
    }
    xv.autoRefreshEvents(0.0);
    log_set_stream(nullptr);
    fclose(out);
}

// A lasting failure is known by the distinct lines it said, whatever
// their numbers, order or repetition: a look that met the same unreadable
// file once or twice is the same failure; another line is a new one.
TEST(XVThreads, ALastingFailureIsKnownByItsDistinctLines)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    const std::string stat1 = "db_get_property: /tmp/a1/cat.event is not a regular file\n",
                      count = "XVServer::refreshEvents: cannot count the rows of the event table.\n",
                      tries = "XVServer::refreshEvents: the tables kept changing over 8 tries.\n";
    struct Step {
        std::string reasons;
        bool is_new;
    } steps[] = {
        {stat1 + count, true},
        {stat1 + stat1 + count, false},       // the file looked at twice
        {count + stat1, false},               // in another order
        {"db_get_property: /tmp/a2/cat.event is not a regular file\n" + count, false},  // other numbers
        {stat1 + count + tries, true},        // a line more: another reason
        {stat1 + count + tries + tries, false},
        {count, true},                        // a line fewer
        {count + "\n", false},                // an empty line is no reason
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++)
        EXPECT_EQ(xv.refreshFailureIsNew(steps[i].reasons), steps[i].is_new) << i << ": " << steps[i].reasons;
    EXPECT_EQ(failed_since_said(xv), 2);
}

// A cache made over a catalogue one of whose tables cannot be read says
// why once, each line of the reason once, though the first look meets the
// file more than once.
TEST(XVThreads, AFirstReadThatFailsSaysEachLineOfItsReasonOnce)
{
    for (const char *table : {"event", "origin", "netmag"}) {
        LiveCatalogue cat;
        const std::string path = cat.db + "." + table;
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        // As a script's call takes them: what the making queued.
        const long serial = log_queue_serial();
        std::string text;
        {
            XVServer xv(cat.db, 0, -1, -1);
            char *said = log_take_own_since(serial);
            ASSERT_NE(said, nullptr);
            text = said;
            free(said);
        }
        EXPECT_EQ(count_of(text, "is not a regular file"), 1u) << table << "\n" << text;
        rmdir(path.c_str());
    }
}

// An ordinary client thread waits for room when ten commands wait: the
// queue stays bounded.
TEST(XVThreads, FullQueueMakesOrdinaryCallersWait)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, let_go = false;
    // Another thread keeps the events lock, so that the first forced
    // refresh stays inside the processing thread.
    std::thread holder([&] {
        client.grabEventsLock();
        {
            std::lock_guard<std::mutex> l(m);
            holding = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return let_go; });
        client.releaseEventsLock();
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return holding; });
    }
    std::atomic<int> queued{0};
    std::thread pusher([&] {
        for (int i = 0; i < 12; i++) {
            client.refreshEventsForce();
            queued++;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(queued.load(), 11) << "one taken, ten waiting, the twelfth waits for room";
    {
        std::lock_guard<std::mutex> l(m);
        let_go = true;
    }
    cv.notify_all();
    holder.join();
    pusher.join();
    EXPECT_EQ(queued.load(), 12);
    EXPECT_TRUE(client.wait_for(12, 20.0));
}

// The last modified event, read under the events lock as the map of events
// reads it, and clients made (each reads the schema that a reset replaces)
// while a writer appends events and takes back the last, and refreshes,
// queued and direct, run and reset the cache: each read sees -1 or an
// event among the cached ones, never a value half way through a refresh.
TEST(XVThreads, LastModifiedEventAndNewClientsDuringRefreshesAndResets)
{
    LiveCatalogue cat(6);
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient reader(&xv);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 12; i++) {
            append_event(cat.db, 800 + i, 1800 + i, -1, 1.7e9, 1.8e9 + i);
            set_file_time(cat.db + ".event", 1.7e9 + 2 * i + 1);
            reader.refreshEvents();
            xv.refreshEvents(0);
            if (i % 3 == 2) {
                drop_last_row(cat.db + ".event");
                set_file_time(cat.db + ".event", 1.7e9 + 2 * i + 2);
                reader.refreshEvents();
                xv.refreshEvents(0);
            }
        }
        done = true;
    });
    std::vector<std::unique_ptr<RecordingClient> > more;
    int reads = 0;
    while (!done || reads < 50) {
        more.emplace_back(new RecordingClient(&xv));
        if (more.size() > 8) more.erase(more.begin());
        reader.grabEventsLock();
        const long evid = reader.getLastModifiedEvid();
        const int index = evid < 0 ? -1 : xv.findEvid(evid);
        reader.releaseEventsLock();
        EXPECT_TRUE(evid < 0 || index >= 0) << "last modified " << evid << " is not cached";
        reads++;
    }
    writer.join();
    // Settled, the cache names the event that a cache made afresh over the
    // same catalogue names.
    // (11: a queued refresh still runs on the processing thread)
    int r = 11;
    while ((r = xv.refreshEvents(1)) == 11) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(r, 0) << take_queue();
    reader.grabEventsLock();
    const long settled = reader.getLastModifiedEvid();
    reader.releaseEventsLock();
    XVServer fresh(cat.db, 0, -1, -1);
    RecordingClient other(&fresh);
    other.grabEventsLock();
    EXPECT_EQ(settled, other.getLastModifiedEvid());
    other.releaseEventsLock();
    EXPECT_GE(settled, 0);
    take_queue();
}

namespace {

// What a reader sees of the cache under the events lock: the evids in table
// order, the number of detections and the last modified event.
std::string whole_state(XVServer &xv)
{
    std::string s;
    for (const XVEvent &e : xv.vars.events) s += std::to_string(e.evid) + ",";
    s += " detections " + std::to_string(xv.vars.detections.size());
    s += " last " + std::to_string(xv.vars.last_modified_evid);
    return s;
}

// Passes of a refresh wait here until the readers have looked a few times,
// so that every pass (the one after a reset above all) is looked at.
std::atomic<long> g_looks{0};
int looked_at_hook(XVServer *, int)
{
    const long from = g_looks.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_looks.load() < from + 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return 0;
}

}  // namespace

// Rows deleted (files renamed over, and rewritten in place) reset the
// database, and appends come between: readers looking in other threads,
// also in the middle of every refresh, only ever see a catalogue that the
// files held as a whole (what a fresh server reads of them), with its last
// modified event cached, never an empty or partial one.
TEST(XVThreads, ReadersDuringDeletionsSeeOnlyWholeCatalogues)
{
    LiveCatalogue cat(40);
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient reports(&xv);
    std::mutex allowed_mutex;
    std::set<std::string> allowed;
    allowed.insert([&] {
        XVServer fresh(cat.db, 0, -1, -1);
        return whole_state(fresh);
    }());
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0}, during{0};
    std::atomic<bool> refreshing{false};
    std::mutex said_mutex;
    std::string first_bad;
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; r++)
        readers.emplace_back([&] {
            XVClient client(&xv);
            while (!stop.load()) {
                const bool in_refresh = refreshing.load();
                client.grabEventsLock();
                const std::string seen = whole_state(xv);
                const long last = xv.vars.last_modified_evid;
                const bool whole = !xv.vars.events.empty() && last >= 0 && xv.findEvid(last) >= 0 &&
                                   xv.containsExpandedEvent(last) == 1;
                client.releaseEventsLock();
                bool known;
                {
                    std::lock_guard<std::mutex> hold(allowed_mutex);
                    known = allowed.count(seen) == 1;
                }
                if (!whole || !known) {
                    if (bad++ == 0) {
                        std::lock_guard<std::mutex> hold(said_mutex);
                        first_bad = seen;
                    }
                }
                if (in_refresh && refreshing.load()) during++;
                g_looks++;
            }
        });
    unsigned seed = 1986;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    xv_refresh_hook = looked_at_hook;
    int resets = 0, in_place = 0;
    long id = 600000;
    for (int step = 0; step < 14; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        const bool place = step % 2 == 1;
        const unsigned op = next(4);
        std::string table = op == 1 ? "detection" : "event";
        int dropped = 0;
        if (op != 0) {
            dropped = delete_rows(cat.db + "." + table, 1 + (int)next(2), 6, place, next);
            ASSERT_GE(dropped, 0) << "a table file could not be written";
        }
        const bool deletion = dropped > 0;
        if (!deletion) {
            table = "event";
            id++;
            append_event(cat.db, id, id, -1, 1.6e9 + (double)id, 1.8e9 + (double)id);
        }
        set_file_time(cat.db + "." + table, 1.7e9 + 10.0 * (step + 1));
        {
            XVServer fresh(cat.db, 0, -1, -1);
            std::lock_guard<std::mutex> hold(allowed_mutex);
            allowed.insert(whole_state(fresh));
        }
        const size_t before = reports.count();
        refreshing = true;
        std::string printed;
        {
            StdoutCapture out;
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            printed = out.take();
        }
        refreshing = false;
        ASSERT_EQ(reports.count(), before + 1);
        EXPECT_EQ(reports.last().database_reset, deletion ? 1 : 0);
        EXPECT_EQ(printed, deletion ? "Resetting database\n" : "");
        resets += deletion;
        in_place += deletion && place;
    }
    xv_refresh_hook = nullptr;
    stop = true;
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0) << "first seen: " << first_bad;
    EXPECT_GE(resets, 6);
    EXPECT_GE(in_place, 3);
    EXPECT_GT(during.load(), 14 * 3) << "readers looked while refreshes read";
    take_queue();
}

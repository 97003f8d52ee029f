// Rows read from many threads at once: values, row texts, counts, matches
// and expressions on the same tables, while another open of the database
// appends rows. Also built into an executable of its own that runs under
// ThreadSanitizer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "tabdb_fixture.h"
#include "tabdb_testing.h"

using namespace tabdb_test;

namespace {

constexpr long kOrigins = 600;
constexpr int kThreads = 8;

// Every thread starts when all are ready, without waiting on time.
class StartGate {
public:
    explicit StartGate(int n) : left_(n) {}
    void arrive_and_wait()
    {
        std::unique_lock<std::mutex> l(m_);
        if (--left_ == 0) cv_.notify_all();
        else cv_.wait(l, [this] { return left_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
};

} // namespace

TEST(TabdbConcurrent, EightThreadsReadTheSameTables)
{
    TempDir dir;
    std::string origins, assocs;
    for (long i = 0; i < kOrigins; i++) {
        char lat[32];
        snprintf(lat, sizeof lat, "%.4f", -80.0 + i * 0.25);
        origins += css_row("origin", {{"orid", std::to_string(i + 1)}, {"lat", lat}, {"auth", "T" + std::to_string(i % 7)}}) + "\n";
        for (long k = 0; k < 2; k++)
            assocs += css_row("assoc", {{"arid", std::to_string(i * 2 + k + 1)}, {"orid", std::to_string(i + 1)}}) + "\n";
    }
    write_file(dir.file("db.origin"), origins);
    write_file(dir.file("db.assoc"), assocs);
    DbCursor db, rw;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &rw), 0) << take_queue();
    const DbCursor origin = db_locate(db, nullptr, "origin", nullptr, nullptr);
    const DbCursor assoc = db_locate(db, nullptr, "assoc", nullptr, nullptr);

    StartGate gate(kThreads + 1);
    std::atomic<long> failures{0}, reads{0};
    auto reader = [&](int id) {
        ItemList *kl = list_of_strings("orid", nullptr);
        SearchCache *cache = nullptr;
        gate.arrive_and_wait();
        DbCursor o = origin;
        for (long pass = 0; pass < kOrigins; pass++) {
            o.record = (pass * 7 + id * 31) % kOrigins;
            long orid = 0, n = 0;
            double lat = 0;
            char auth[16], row[300];
            bool ok = db_get_values(o, nullptr, "orid", &orid, "lat", &lat, "auth", auth, nullptr) == 0 &&
                      orid == o.record + 1 && lat == -80.0 + o.record * 0.25 &&
                      strcmp(auth, ("T" + std::to_string(o.record % 7)).c_str()) == 0 &&
                      db_get_record(o, row, sizeof row) == 0 && strlen(row) == 237;
            ItemList *m = nullptr;
            long found = db_find_matches(o, assoc, &kl, &kl, &cache, &m);
            // The two rows written at the start, and any appended since for
            // this origin (the writer adds rows of origin 1).
            ok = ok && found >= 2;
            for (long i = 0; ok && i < found; i++) {
                DbCursor a = assoc;
                a.record = item(m, i);
                long aorid = 0;
                ok = db_get_values(a, nullptr, "orid", &aorid, nullptr) == 0 && aorid == orid;
            }
            list_free(m, nullptr);
            if (pass % 50 == 0) {
                ok = ok && db_get_property(assoc, DB_PROP_RECORD_COUNT, &n) == 0 && n >= 2 * kOrigins;
                char text[64];
                double t;
                snprintf(text, sizeof text, "ptime(%ld, %d)", 10 + pass % 90, 10 * id);
                ok = ok && db_expr_eval_text(o, text, 0, &t) == DB_TYPE_REAL && t > 100;
            }
            if (!ok) failures++;
            reads++;
        }
        search_cache_free(&cache);
        list_free(kl, free);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) threads.emplace_back(reader, i);
    // Meanwhile rows of origin 1 are appended through the other open.
    DbCursor wa = db_locate(rw, nullptr, "assoc", nullptr, nullptr);
    gate.arrive_and_wait();
    for (long k = 0; k < 20; k++) EXPECT_GE(db_add_values(wa, nullptr, "arid", 100000L + k, "orid", 1L, nullptr), 2 * kOrigins);
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << take_queue();
    EXPECT_EQ(reads.load(), kThreads * kOrigins);
    // Afterwards every appended row is matched.
    DbCursor o = origin;
    o.record = 0;
    ItemList *kl = list_of_strings("orid", nullptr), *m = nullptr;
    SearchCache *cache = nullptr;
    EXPECT_EQ(db_find_matches(o, assoc, &kl, &kl, &cache, &m), 22);
    list_free(m, nullptr);
    list_free(kl, free);
    search_cache_free(&cache);
    db_close(rw);
    db_close(db);
}

// Event and origin rows 1..n of one open (each origin of the event of its
// number), and their join: a view read takes one table's lock, then the
// other's while it holds the first.
struct EventsAndOrigins {
    TempDir dir;
    DbCursor db, event, origin, view;
    explicit EventsAndOrigins(long n)
    {
        std::string ev, orig;
        for (long i = 1; i <= n; i++) {
            ev += css_row("event", {{"evid", std::to_string(i)}, {"prefor", std::to_string(i)}}) + "\n";
            orig += css_row("origin", {{"orid", std::to_string(i)}, {"evid", std::to_string(i)}, {"lat", "10"}}) + "\n";
        }
        write_file(dir.file("db.event"), ev);
        write_file(dir.file("db.origin"), orig);
        EXPECT_EQ(db_open(dir.file("db").c_str(), "r+", &db), 0) << take_queue();
        event = db_locate(db, nullptr, "event", nullptr, nullptr);
        origin = db_locate(db, nullptr, "origin", nullptr, nullptr);
        view = db_join_views(event, origin, nullptr, nullptr, 1, nullptr, nullptr);
        EXPECT_GE(view.table, 0) << take_queue();
    }
    ~EventsAndOrigins() { db_close(db); }
};

double ms_since(std::chrono::steady_clock::time_point a)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// Threads that read without pause must not keep a writer of the same open
// out: their shared holds overlap, and a lock that lets a reader in whenever
// another reader holds it would make each add wait for as long as the
// reading goes on (seconds). That holds for readers of one table and for
// readers of a view, who take the second table's lock holding the first's.
// Each add is timed against the same adds with nobody reading, so a slow
// machine moves both; a plain count meanwhile waits for an add, not for
// the longest a reader ever lets a writer go first.
TEST(TabdbConcurrent, ReadingThreadsDoNotKeepAnAddWaiting)
{
    constexpr long kRows = 100;
    struct Case {
        const char *what;
        bool view;
    } cases[] = {{"threads counting the table", false}, {"threads reading a join view's rows", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EventsAndOrigins d(kRows);
        const DbCursor t = d.origin;
        long next = 1000;
        auto timed_add = [&] {
            const auto a = std::chrono::steady_clock::now();
            const long r = db_add_record(t, css_row("origin", {{"orid", std::to_string(next++)}}).c_str());
            EXPECT_GE(r, 0) << take_queue();
            return ms_since(a);
        };
        constexpr int kAdds = 30;
        std::vector<double> alone;
        for (int i = 0; i < kAdds; i++) alone.push_back(timed_add());
        std::sort(alone.begin(), alone.end());
        const double slow = 100.0 + 20.0 * alone[kAdds / 2];

        constexpr int kReaders = 6;
        StartGate gate(kReaders + 2);
        std::atomic<bool> stop{false};
        std::atomic<long> reads{0}, wrong{0};
        std::vector<std::thread> th;
        for (int i = 0; i < kReaders; i++)
            th.emplace_back([&, i] {
                gate.arrive_and_wait();
                for (long pass = 0; !stop.load(); pass++) {
                    if (k.view) {
                        DbCursor r = d.view;
                        r.record = (pass * 7 + i * 31) % kRows;
                        double lat = 0;
                        if (db_get_values(r, nullptr, "lat", &lat, nullptr) != 0 || lat != 10) wrong++;
                    } else {
                        long n = 0;
                        if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) != 0 || n < kRows) wrong++;
                    }
                    reads++;
                }
            });
        std::vector<double> counts;
        th.emplace_back([&] {
            gate.arrive_and_wait();
            while (!stop.load()) {
                const auto a = std::chrono::steady_clock::now();
                long n = 0;
                if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) != 0) wrong++;
                counts.push_back(ms_since(a));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        gate.arrive_and_wait();
        while (reads.load() < 100) std::this_thread::yield();
        int slow_adds = 0, adds = 0;
        double worst = 0;
        // Three slow adds are enough to tell: a starved writer would
        // otherwise take seconds per add.
        for (; adds < kAdds && slow_adds < 3; adds++) {
            const double ms = timed_add();
            worst = std::max(worst, ms);
            if (ms > slow) slow_adds++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;
        for (std::thread &x : th) x.join();
        EXPECT_EQ(wrong.load(), 0) << take_queue();
        // One add may meet a descheduled moment on a loaded machine; not three.
        EXPECT_LT(slow_adds, 3) << "adds waited over " << slow << " ms (alone: median " << alone[kAdds / 2]
                                << " ms); worst " << worst << " ms";
        ASSERT_FALSE(counts.empty());
        std::sort(counts.begin(), counts.end());
        EXPECT_LT(counts[counts.size() / 2], 25.0) << "median of " << counts.size() << " counts meanwhile";
        long n = 0;
        EXPECT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0);
        EXPECT_EQ(n, kRows + kAdds + adds);
    }
}

// A reader that lets a waiting writer go first waits only briefly when the
// writer itself has to wait long (behind a long read here): a count is not
// made to wait for the long read to end.
TEST(TabdbConcurrent, AReadBesideAWriterWaitingBehindALongReadIsNotHeldUp)
{
    EventsAndOrigins d(100);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> held{false};
    std::thread long_read([&] {
        tabdb_hold_lock(d.origin, kTabdbTableRowsShared, true);
        held = true;
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(2), [&] { return done; });
        l.unlock();
        tabdb_hold_lock(d.origin, kTabdbTableRowsShared, false);
    });
    while (!held.load()) std::this_thread::yield();
    std::atomic<long> added{-1};
    std::thread writer([&] { added = db_add_record(d.origin, css_row("origin", {{"orid", "1000"}}).c_str()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto a = std::chrono::steady_clock::now();
    long n = 0;
    EXPECT_EQ(db_get_property(d.origin, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
    const double ms = ms_since(a);
    {
        std::lock_guard<std::mutex> l(m);
        done = true;
    }
    cv.notify_all();
    long_read.join();
    writer.join();
    EXPECT_LT(ms, 800.0) << "a count waited for the long read to end";
    EXPECT_EQ(n, 100);
    EXPECT_EQ(added.load(), 100) << take_queue();
}

// Two readers each holding one table and reading the other, each table with
// a writer waiting for the reader holding it: the reader taking the tables
// in their order lets its writer go first, the one taking them out of order
// must not, or the four would wait for each other in a circle; nor must a
// reader taking its own table again. Each round
// ends as soon as the reads and adds are done; a watchdog ends a hang.
TEST(TabdbConcurrent, ReadersHoldingOneTableAndReadingAnotherBesideWritersOfBothDoNotWaitInACircle)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the two tables are taken in both orders on purpose, which the thread sanitizer reports as such";
#endif
    EventsAndOrigins d(100);
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !finished.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!finished.load()) {
            fprintf(stderr, "readers and writers of two tables wait for each other in a circle\n");
            _exit(1);
        }
    });
    constexpr int kRounds = 5;
    int slow_rounds = 0;
    double worst = 0;
    long next = 1000;
    for (int round = 0; round < kRounds; round++) {
        const DbCursor tables[2] = {d.event, d.origin};
        // Files looked at since they were last written, so that a read
        // holding the other table's lock has no cause to look at them again
        // exclusively (a look taking the tables out of their order).
        for (const DbCursor &t : tables) {
            age_file(d.dir.file(t.table == d.event.table ? "db.event" : "db.origin"));
            long n = 0;
            db_get_property(t, DB_PROP_RECORD_COUNT, &n);
        }
        StartGate holding(3), reading(3);
        double took[2] = {0, 0};
        long counted[2] = {-1, -1};
        std::vector<std::thread> th;
        for (int i = 0; i < 2; i++)
            th.emplace_back([&, i] {
                tabdb_lock_order_unchecked(true);
                tabdb_hold_lock(tables[i], kTabdbTableRowsShared, true);
                holding.arrive_and_wait();
                reading.arrive_and_wait();
                const auto a = std::chrono::steady_clock::now();
                db_get_property(tables[1 - i], DB_PROP_RECORD_COUNT, &counted[i]);
                // And its own table again, which its writer waits for.
                long own = 0;
                db_get_property(tables[i], DB_PROP_RECORD_COUNT, &own);
                took[i] = ms_since(a);
                if (own != 100 + round) counted[i] = -own;
                tabdb_hold_lock(tables[i], kTabdbTableRowsShared, false);
                tabdb_lock_order_unchecked(false);
            });
        holding.arrive_and_wait();
        long added[2] = {-1, -1};
        const std::string rows[2] = {css_row("event", {{"evid", std::to_string(next)}}),
                                     css_row("origin", {{"orid", std::to_string(next)}})};
        next++;
        for (int i = 0; i < 2; i++) th.emplace_back([&, i] { added[i] = db_add_record(tables[i], rows[i].c_str()); });
        // Both writers waiting for the holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reading.arrive_and_wait();
        for (std::thread &x : th) x.join();
        const double ms = std::max(took[0], took[1]);
        worst = std::max(worst, ms);
        // Letting a writer go first that waits for this reader's own hold
        // ends only when the wait gives up.
        if (ms > 40) slow_rounds++;
        // Before the other table's add, or after it when its writer went first.
        for (long c : counted) EXPECT_TRUE(c == 100 + round || c == 101 + round) << c;
        EXPECT_EQ(added[0], 100 + round) << take_queue();
        EXPECT_EQ(added[1], 100 + round) << take_queue();
    }
    finished = true;
    watchdog.join();
    EXPECT_LT(slow_rounds, 3) << "worst read " << worst << " ms";
}

// A writer appends rows through another open without pause while opens of
// the same database search a table of many rows for the first time: each
// search reads every row while the file grows. None gives up (the file
// changed during every read, and eight tries ended in a failure), each
// finds the rows there before the writer began and a run of the appended
// ones right after them, and once the writer stops a search finds them all.
TEST(TabdbConcurrent, SearchesBesideAWriterAppendingWithoutPauseAnswer)
{
    // Enough rows that a first read of them takes many appends; fewer under
    // a sanitizer, where each costs tens of times more (those runs look for
    // races, not for the give-up).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr long kRows = 1000;
    constexpr int kSearches = 2;
#else
    constexpr long kRows = 60000;
    constexpr int kSearches = 4;
#endif
    // Where flushes cost nothing, so that the writer appends as fast as it can.
    TempDir dir("/dev/shm");
    std::string rows[50], text;
    for (long o = 0; o < 50; o++) rows[o] = css_row("assoc", {{"arid", std::to_string(o)}, {"orid", std::to_string(o)}}) + "\n";
    for (long i = 0; i < kRows; i++) text += rows[i % 50];
    write_file(dir.file("db.assoc"), text);
    write_file(dir.file("db.origin"), css_row("origin", {{"orid", "7"}}) + "\n");
    DbCursor rw;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &rw), 0) << take_queue();
    std::atomic<bool> stop{false};
    std::atomic<long> appended{0};
    StartGate gate(2);
    std::thread writer([&] {
        const DbCursor wa = db_locate(rw, nullptr, "assoc", nullptr, nullptr);
        gate.arrive_and_wait();
        while (!stop.load())
            if (db_add_values(wa, nullptr, "arid", 1000000 + appended.load(), "orid", 7L, nullptr) >= 0) appended++;
    });
    gate.arrive_and_wait();
    // Searched from the origin row (orid 7) by a database opened afresh.
    auto search = [&]() {
        DbCursor d;
        EXPECT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0);
        DbCursor o = db_locate(d, nullptr, "origin", nullptr, nullptr);
        o.record = 0;
        const DbCursor a = db_locate(d, nullptr, "assoc", nullptr, nullptr);
        ItemList *kl = list_of_strings("orid", nullptr), *m = nullptr;
        SearchCache *cache = nullptr;
        std::vector<long> found{-100};
        if (db_find_matches(o, a, &kl, &kl, &cache, &m) >= 0) found = items(m);
        list_free(m, nullptr);
        list_free(kl, free);
        search_cache_free(&cache);
        db_close(d);
        return found;
    };
    std::vector<long> before;
    for (long i = 7; i < kRows; i += 50) before.push_back(i);
    std::vector<std::vector<long>> during;
    for (int k = 0; k < kSearches; k++) during.push_back(search());
    stop = true;
    writer.join();
    for (const std::vector<long> &found : during) {
        ASSERT_GE(found.size(), before.size()) << take_queue();
        EXPECT_TRUE(std::equal(before.begin(), before.end(), found.begin()));
        for (size_t i = before.size(); i < found.size(); i++)
            EXPECT_EQ(found[i], kRows + static_cast<long>(i - before.size())) << i;
    }
    EXPECT_GT(appended.load(), 0) << take_queue();
    std::vector<long> all = before;
    for (long i = 0; i < appended.load(); i++) all.push_back(kRows + i);
    EXPECT_EQ(search(), all);
    db_close(rw);
}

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

// Threads that count a table without pause must not keep a writer of the
// same open out: their shared holds overlap, and a lock that lets a reader
// in whenever another reader holds it would make each add wait for as long
// as the counting goes on (seconds). Each add is timed against the same adds
// with nobody counting, so a slow machine moves both.
TEST(TabdbConcurrent, CountingThreadsDoNotKeepAnAddWaiting)
{
    TempDir dir;
    std::string text;
    for (long i = 0; i < 100; i++) text += css_row("origin", {{"orid", std::to_string(i + 1)}}) + "\n";
    write_file(dir.file("db.origin"), text);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &db), 0) << take_queue();
    const DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long next = 1000;
    auto timed_add = [&] {
        const auto a = std::chrono::steady_clock::now();
        const long r = db_add_record(t, css_row("origin", {{"orid", std::to_string(next++)}}).c_str());
        EXPECT_GE(r, 0) << take_queue();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
    };
    constexpr int kAdds = 30;
    std::vector<double> alone;
    for (int i = 0; i < kAdds; i++) alone.push_back(timed_add());
    std::sort(alone.begin(), alone.end());
    const double slow = 100.0 + 20.0 * alone[kAdds / 2];

    constexpr int kCounters = 6;
    StartGate gate(kCounters + 1);
    std::atomic<bool> stop{false};
    std::atomic<long> counts{0}, wrong{0};
    std::vector<std::thread> th;
    for (int i = 0; i < kCounters; i++)
        th.emplace_back([&] {
            gate.arrive_and_wait();
            while (!stop.load()) {
                long n = 0;
                if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) != 0 || n < 100) wrong++;
                counts++;
            }
        });
    gate.arrive_and_wait();
    while (counts.load() < 100) std::this_thread::yield();
    int slow_adds = 0, adds = 0;
    double worst = 0;
    // Three slow adds are enough to tell: a starved writer would otherwise
    // take seconds per add.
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
    EXPECT_LT(slow_adds, 3) << "adds waited over " << slow << " ms (alone: median " << alone[kAdds / 2] << " ms); worst "
                            << worst << " ms";
    long n = 0;
    EXPECT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 100 + kAdds + adds);
    db_close(db);
}

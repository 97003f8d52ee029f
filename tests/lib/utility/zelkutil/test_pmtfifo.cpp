#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "pmtfifo.h"
#include "queue_text.h"
#include "sysdep.h"

using namespace std::chrono_literals;

namespace {
int items[32];
void *item(int i) { return &items[i]; }

// Runs f on a thread and reports whether it has finished.
template <class F>
std::future<int> start(F f)
{
    return std::async(std::launch::async, f);
}

bool still_waiting(std::future<int> &f, std::chrono::milliseconds d = 100ms)
{
    return f.wait_for(d) == std::future_status::timeout;
}
}  // namespace

TEST(Pmtfifo, PollModeOrderAndEmpty)
{
    Pmtfifo *f = pmtfifo_create(0, 0, 1);
    ASSERT_NE(f, nullptr);
    void *out = item(0);
    EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_EMPTY);
    EXPECT_EQ(out, nullptr);
    for (int i = 0; i < 5; i++) EXPECT_EQ(pmtfifo_push(f, item(i)), 0);
    EXPECT_EQ(pmtfifo_data_available(f), 5);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
        EXPECT_EQ(out, item(i));
    }
    EXPECT_EQ(pmtfifo_data_available(f), 0);
    pmtfifo_destroy(f, nullptr);
}

TEST(Pmtfifo, NullFifoIsHarmless)
{
    void *out = item(0);
    EXPECT_EQ(pmtfifo_pop(nullptr, &out), PMTFIFO_EMPTY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pmtfifo_data_available(nullptr), 0);
    EXPECT_EQ(pmtfifo_push(nullptr, item(0)), 0);
    EXPECT_EQ(pmtfifo_release_block(nullptr), 0);
    EXPECT_EQ(pmtfifo_flush(nullptr, nullptr), 0);
    EXPECT_EQ(pmtfifo_destroy(nullptr, nullptr), 0);
}

TEST(Pmtfifo, UnpopGoesToTheHead)
{
    Pmtfifo *f = pmtfifo_create(0, 0, 0);
    pmtfifo_push(f, item(1));
    pmtfifo_push(f, item(2));
    pmtfifo_unpop(f, item(9));
    void *out;
    for (int expect : {9, 1, 2}) {
        ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
        EXPECT_EQ(out, item(expect));
    }
    pmtfifo_unpop(f, item(3));  // into an empty FIFO: head and tail
    pmtfifo_push(f, item(4));
    pmtfifo_pop(f, &out);
    EXPECT_EQ(out, item(3));
    pmtfifo_pop(f, &out);
    EXPECT_EQ(out, item(4));
    pmtfifo_destroy(f, nullptr);
}

TEST(Pmtfifo, BoundedPushWaitsForRoom)
{
    Pmtfifo *f = pmtfifo_create(10, 1, 1);
    for (int i = 0; i < 10; i++) ASSERT_EQ(pmtfifo_push(f, item(i)), 0);
    auto eleventh = start([&] { return pmtfifo_push(f, item(10)); });
    EXPECT_TRUE(still_waiting(eleventh)) << "the 11th push must wait";
    void *out;
    ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
    EXPECT_EQ(out, item(0));
    EXPECT_EQ(eleventh.get(), 0);
    EXPECT_EQ(pmtfifo_data_available(f), 10);
    pmtfifo_destroy(f, nullptr);

    for (int bound : {0, -3}) {
        Pmtfifo *u = pmtfifo_create(bound, 0, 0);
        for (int i = 0; i < 30; i++) ASSERT_EQ(pmtfifo_push(u, item(i % 32)), 0);
        EXPECT_EQ(pmtfifo_data_available(u), 30);
        pmtfifo_destroy(u, nullptr);
    }
}

// A push with a time limit gives up on a queue that stays full, keeping
// its item out of it, and goes in when room comes before the limit.
TEST(Pmtfifo, BoundedPushWithinALimit)
{
    Pmtfifo *f = pmtfifo_create(3, 1, 1);
    for (int i = 0; i < 3; i++) ASSERT_EQ(pmtfifo_push_within(f, item(i), 0.01), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pmtfifo_push_within(f, item(3), 0.05), PMTFIFO_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 40ms);
    EXPECT_EQ(pmtfifo_data_available(f), 3);
    auto fourth = start([&] { return pmtfifo_push_within(f, item(3), 30.0); });
    EXPECT_TRUE(still_waiting(fourth));
    void *out;
    ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
    EXPECT_EQ(fourth.get(), 0);
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
        EXPECT_EQ(out, item(i));
    }
    pmtfifo_destroy(f, nullptr);
}

TEST(Pmtfifo, ReleaseWakesABlockedPop)
{
    Pmtfifo *f = pmtfifo_create(10, 1, 1);
    void *out = item(0);
    auto pop = start([&] { return pmtfifo_pop(f, &out); });
    EXPECT_TRUE(still_waiting(pop));
    pmtfifo_release_block(f);
    EXPECT_EQ(pop.get(), PMTFIFO_RELEASED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pmtfifo_data_available(f), 0);
    pmtfifo_destroy(f, nullptr);
}

TEST(Pmtfifo, PendingReleaseRules)
{
    Pmtfifo *f = pmtfifo_create(0, 1, 0);
    void *out;
    // Released while nobody waits and the FIFO is empty: the next pop returns 0 at once.
    pmtfifo_release_block(f);
    EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_RELEASED);
    // Released while items are queued: the item comes first and the release is used up.
    pmtfifo_push(f, item(5));
    pmtfifo_release_block(f);
    ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
    EXPECT_EQ(out, item(5));
    auto pop = start([&] { return pmtfifo_pop(f, &out); });
    EXPECT_TRUE(still_waiting(pop)) << "the release was consumed by the item";
    pmtfifo_push(f, item(6));
    EXPECT_EQ(pop.get(), PMTFIFO_ITEM);
    EXPECT_EQ(out, item(6));
    pmtfifo_destroy(f, nullptr);
}

TEST(Pmtfifo, TimedPop)
{
    Pmtfifo *f = pmtfifo_create(0, 2, 1);
    ASSERT_EQ(pmtfifo_set_timeout(f, 0.5), 0);
    void *out = item(0);
    // Changing the time-out releases a pop that would be waiting; with none
    // waiting the release is kept for the next pop.
    EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_RELEASED);
    double t0 = time_now();
    EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_TIMEOUT);
    double waited = time_now() - t0;
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, 5.0);
    EXPECT_EQ(out, nullptr);

    // An item that arrives during the wait is taken at once.
    auto pop = start([&] { return pmtfifo_pop(f, &out); });
    pmtfifo_push(f, item(7));
    EXPECT_EQ(pop.get(), PMTFIFO_ITEM);
    EXPECT_EQ(out, item(7));
    pmtfifo_destroy(f, nullptr);
}

TEST(Pmtfifo, SwitchingToPollReleasesAWaitingPop)
{
    Pmtfifo *f = pmtfifo_create(0, 1, 1);
    void *out;
    auto pop = start([&] { return pmtfifo_pop(f, &out); });
    EXPECT_TRUE(still_waiting(pop));
    pmtfifo_set_timeout(f, 0.0);
    EXPECT_EQ(pop.get(), PMTFIFO_RELEASED);
    EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_EMPTY) << "later pops poll";
    pmtfifo_set_timeout(f, -1.0);  // back to blocking
    pmtfifo_push(f, item(1));
    EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
    pmtfifo_destroy(f, nullptr);
}

TEST(Pmtfifo, ReleaseBlocksWakesEveryWaiter)
{
    Pmtfifo *f = pmtfifo_create(0, 1, 0);
    void *o1, *o2;
    auto a = start([&] { return pmtfifo_pop(f, &o1); });
    auto b = start([&] { return pmtfifo_pop(f, &o2); });
    EXPECT_TRUE(still_waiting(a));
    pmtfifo_release_blocks(f);
    // Both waiters come back (neither hangs) without an item.
    for (auto *w : {&a, &b}) {
        int r = w->get();
        EXPECT_TRUE(r == PMTFIFO_RELEASED || r == PMTFIFO_EMPTY) << r;
    }
    void *out;
    EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_EMPTY);
    pmtfifo_destroy(f, nullptr);
}

namespace {
std::atomic<int> dropped{0};
void count_drop(void *) { dropped++; }
}  // namespace

TEST(Pmtfifo, FlushGivesUpAWaitingPush)
{
    Pmtfifo *f = pmtfifo_create(2, 0, 1);
    pmtfifo_push(f, item(0));
    pmtfifo_push(f, item(1));
    auto push = start([&] { return pmtfifo_push(f, item(2)); });
    EXPECT_TRUE(still_waiting(push));
    dropped = 0;
    pmtfifo_flush(f, count_drop);
    EXPECT_EQ(push.get(), 0);
    EXPECT_EQ(dropped.load(), 2);
    EXPECT_EQ(pmtfifo_data_available(f), 0) << "the waiting push's item is not queued";
    dropped = 0;
    pmtfifo_push(f, item(3));
    pmtfifo_destroy(f, count_drop);
    EXPECT_EQ(dropped.load(), 1);
}

// A long queue drained and filled again through kept elements, with an
// unpop and a flush in between: every item comes out once, in order.
TEST(Pmtfifo, KeptElementsKeepTheOrder)
{
    Pmtfifo *f = pmtfifo_create(0, 0, 0);
    ASSERT_NE(f, nullptr);
    std::vector<int> values(3000);
    auto at = [&](int i) { return static_cast<void *>(&values[i]); };
    void *out = nullptr;
    for (int i = 0; i < 2000; i++) ASSERT_EQ(pmtfifo_push(f, at(i)), 0);
    for (int i = 0; i < 1500; i++) {
        ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
        ASSERT_EQ(out, at(i));
    }
    ASSERT_EQ(pmtfifo_unpop(f, at(1499)), 0);
    for (int i = 2000; i < 3000; i++) ASSERT_EQ(pmtfifo_push(f, at(i)), 0);
    EXPECT_EQ(pmtfifo_data_available(f), 1501);
    for (int i = 1499; i < 3000; i++) {
        ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
        ASSERT_EQ(out, at(i));
    }
    EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_EMPTY);
    for (int i = 0; i < 100; i++) pmtfifo_push(f, at(i));
    pmtfifo_flush(f, nullptr);
    EXPECT_EQ(pmtfifo_data_available(f), 0);
    pmtfifo_push(f, at(7));
    ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
    EXPECT_EQ(out, at(7));
    pmtfifo_destroy(f, nullptr);
}

namespace {
std::vector<void *> dropped_items;
void record_drop(void *item) { dropped_items.push_back(item); }
}  // namespace

// Pushes, unpops, pops and flushes in a random but fixed order, checked
// against a plain deque at every step: the items wrap around the FIFO's
// storage, which grows while wrapped (unbounded), or is reused over and over
// (bounded). Then a burst longer than the storage the FIFO keeps between
// uses is queued behind what is left, drained and followed by more items.
TEST(Pmtfifo, MixedOperationsMatchADeque)
{
    struct Case {
        int maxqueue, steps, burst;
    };
    for (Case c : {Case{0, 20000, 70000}, Case{5, 20000, 0}, Case{1, 2000, 0}}) {
        SCOPED_TRACE(c.maxqueue);
        Pmtfifo *f = pmtfifo_create(c.maxqueue, 0, 0);
        ASSERT_NE(f, nullptr);
        std::deque<void *> model;
        std::mt19937 rng(29);
        uintptr_t next = 1;
        auto fresh = [&] { return reinterpret_cast<void *>(next++); };
        void *out = nullptr;
        for (int step = 0; step < c.steps; step++) {
            int op = static_cast<int>(rng() % 10000);
            bool room = c.maxqueue <= 0 || static_cast<int>(model.size()) < c.maxqueue;
            if (op < 4500 && room) {
                model.push_back(fresh());
                ASSERT_EQ(pmtfifo_push(f, model.back()), 0);
            } else if (op < 5500 && room) {
                model.push_front(fresh());
                ASSERT_EQ(pmtfifo_unpop(f, model.front()), 0);
            } else if (op < 9995) {
                int rc = pmtfifo_pop(f, &out);
                if (model.empty()) {
                    ASSERT_EQ(rc, PMTFIFO_EMPTY) << "step " << step;
                } else {
                    ASSERT_EQ(rc, PMTFIFO_ITEM) << "step " << step;
                    ASSERT_EQ(out, model.front()) << "step " << step;
                    model.pop_front();
                }
            } else {
                dropped_items.clear();
                pmtfifo_flush(f, record_drop);
                ASSERT_EQ(dropped_items, std::vector<void *>(model.begin(), model.end())) << "step " << step;
                model.clear();
            }
            ASSERT_EQ(pmtfifo_data_available(f), static_cast<int>(model.size())) << "step " << step;
        }
        for (int i = 0; i < c.burst; i++) {
            model.push_back(fresh());
            ASSERT_EQ(pmtfifo_push(f, model.back()), 0);
        }
        if (c.burst > 0) {
            while (!model.empty()) {
                ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
                ASSERT_EQ(out, model.front());
                model.pop_front();
            }
            EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_EMPTY);
            for (int i = 0; i < 3; i++) {
                model.push_back(fresh());
                ASSERT_EQ(pmtfifo_push(f, model.back()), 0);
            }
            ASSERT_EQ(pmtfifo_unpop(f, fresh()), 0);
            model.push_front(reinterpret_cast<void *>(next - 1));
        }
        dropped_items.clear();
        pmtfifo_destroy(f, record_drop);
        EXPECT_EQ(dropped_items, std::vector<void *>(model.begin(), model.end()));
    }
}

TEST(Pmtfifo, DestroyedCheckedFifoIsRecognised)
{
    zu_clear_register(0);
    Pmtfifo *f = pmtfifo_create(0, 0, 1);
    Pmtfifo *keep = pmtfifo_create(0, 0, 1);  // keeps the registry populated
    pmtfifo_destroy(f, nullptr);
    // The record is gone; the operations must decide from the registry alone.
    void *out;
    EXPECT_EQ(pmtfifo_push(f, item(0)), -1);
    EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_GONE);
    EXPECT_EQ(pmtfifo_set_timeout(f, 1.0), -1);
    EXPECT_EQ(take_queue(),
              "pmtfifo_push: mtfifo no longer exists.\n"
              "pmtfifo_pop: mtfifo no longer exists.\n"
              "pmtfifo_set_timeout: mtfifo no longer exists.\n");
    pmtfifo_destroy(keep, nullptr);
}

TEST(Pmtfifo, ManyProducersAndConsumersLoseNothing)
{
    const int producers = 4, consumers = 3, per = 5000;
    Pmtfifo *f = pmtfifo_create(10, 1, 1);
    std::vector<std::thread> threads;
    std::atomic<long> sum{0};
    std::atomic<int> got{0};
    static long values[producers * per];
    for (int p = 0; p < producers; p++)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per; i++) {
                values[p * per + i] = p * per + i;
                pmtfifo_push(f, &values[p * per + i]);
            }
        });
    for (int c = 0; c < consumers; c++)
        threads.emplace_back([&] {
            void *out;
            while (pmtfifo_pop(f, &out) == PMTFIFO_ITEM) {
                sum += *(long *)out;
                got++;
            }
        });
    for (int p = 0; p < producers; p++) threads[p].join();
    while (got.load() < producers * per) std::this_thread::sleep_for(1ms);
    pmtfifo_release_blocks(f);
    for (size_t i = producers; i < threads.size(); i++) threads[i].join();
    long n = producers * per;
    EXPECT_EQ(got.load(), n);
    EXPECT_EQ(sum.load(), n * (n - 1) / 2);
    pmtfifo_destroy(f, nullptr);
}

// Two threads bouncing items through a pair of one-place FIFOs, as a
// script and the graphics server do: every item comes back in order, and a
// release that arrives while the partner has just answered (and watches its
// FIFO before blocking) still ends the partner's pop.
TEST(Pmtfifo, PingPongKeepsOrderAndSeesALateRelease)
{
    static long values[10000];
    const int n = 10000;
    Pmtfifo *request = pmtfifo_create(1, 1, 0), *reply = pmtfifo_create(1, 1, 0);
    auto partner = start([&] {
        int answered = 0;
        for (;;) {
            void *out = nullptr;
            int rc = pmtfifo_pop(request, &out);
            if (rc == PMTFIFO_RELEASED) return answered;
            if (rc != PMTFIFO_ITEM) return -1;
            pmtfifo_push(reply, out);
            answered++;
        }
    });
    int wrong = 0;
    for (int i = 0; i < n; i++) {
        values[i] = i;
        pmtfifo_push(request, &values[i]);
        void *out = nullptr;
        if (pmtfifo_pop(reply, &out) != PMTFIFO_ITEM || out != &values[i]) wrong++;
    }
    EXPECT_EQ(wrong, 0);
    pmtfifo_release_block(request);
    ASSERT_EQ(partner.wait_for(10s), std::future_status::ready) << "the release was lost";
    EXPECT_EQ(partner.get(), n);
    EXPECT_EQ(pmtfifo_data_available(request), 0);
    pmtfifo_destroy(request, nullptr);
    pmtfifo_destroy(reply, nullptr);
}

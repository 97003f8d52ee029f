// The waits of the thread primitives at their edges: time-outs from 0 to
// infinity (and NaN) for a pop and a push, and threads cancelled while they
// wait in a FIFO, a managed FIFO or a worker-pool cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "pmtcomp.h"
#include "pmtfifo.h"
#include "pmtmanagedfifo.h"
#include "queue_text.h"

using namespace std::chrono_literals;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
int token;

// How a time-out should behave: return at once (or nearly) with the given
// result, wait until something ends the wait, or be refused.
enum class Expect { Soon, Waits, Refused };

struct TimeoutCase {
    const char *name;
    double seconds;
    Expect expect;
    int result;  // for Soon
};

// Runs op on a thread of its own; the thread's processor time shows whether
// it spins.
struct Waiter {
    std::atomic<bool> done{false};
    std::atomic<int> result{-99};
    std::thread thread;
    clockid_t clock{};

    template <class F>
    explicit Waiter(F op)
    {
        thread = std::thread([this, op] {
            result = op();
            done = true;
        });
        pthread_getcpuclockid(thread.native_handle(), &clock);
    }
    double cpu_seconds() const
    {
        struct timespec ts;
        if (clock_gettime(clock, &ts) != 0) return 0;  // ended meanwhile
        return ts.tv_sec + ts.tv_nsec * 1e-9;
    }
    // The processor time the waiter takes over a further 100 ms of its wait
    // (its start, slow under a sanitizer, left out): none to speak of when
    // it sleeps, most of it when it spins, even on a loaded machine. The
    // wait must not end meanwhile.
    double cpu_seconds_waiting()
    {
        const double before = cpu_seconds();
        if (finishes_within(std::chrono::milliseconds(100))) return -1;
        return cpu_seconds() - before;
    }
    bool finishes_within(std::chrono::milliseconds d)
    {
        auto until = std::chrono::steady_clock::now() + d;
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return done;
    }
    ~Waiter()
    {
        if (thread.joinable()) thread.join();
    }
};

const TimeoutCase kPopCases[] = {
    {"0 (poll)", 0.0, Expect::Soon, PMTFIFO_EMPTY},
    {"tiny", 1e-9, Expect::Soon, PMTFIFO_TIMEOUT},
    {"negative (block)", -1.0, Expect::Waits, 0},
    {"1e18", 1e18, Expect::Waits, 0},
    {"1e19", 1e19, Expect::Waits, 0},
    {"1e300", 1e300, Expect::Waits, 0},
    {"inf", kInf, Expect::Waits, 0},
    {"-inf (block)", -kInf, Expect::Waits, 0},
    {"NaN", kNaN, Expect::Refused, 0},
};

}  // namespace

// A pop on an empty FIFO for every kind of time-out: the short ones end at
// once, the long and the infinite ones wait without spinning and without
// holding the lock (other threads use the FIFO meanwhile), until a release
// or an item ends them. NaN is refused and changes nothing.
TEST(PmtWaits, PopTimeouts)
{
    for (const TimeoutCase &c : kPopCases) {
        SCOPED_TRACE(c.name);
        Pmtfifo *f = pmtfifo_create(0, 1, 1);
        take_queue();
        int set = pmtfifo_set_timeout(f, c.seconds);
        if (c.expect == Expect::Refused) {
            EXPECT_EQ(set, -1);
            EXPECT_EQ(take_queue(), "pmtfifo_set_timeout: the time-out is not a number.\n");
            EXPECT_EQ(f->block, 1) << "the mode stays as it was";
        } else {
            EXPECT_EQ(set, 0);
        }
        void *out = nullptr;
        // A mode change leaves a release for the next pop; take it first.
        if (set == 0 && c.seconds != 0.0 && !(c.seconds < 0)) {
            EXPECT_EQ(pmtfifo_pop(f, &out), PMTFIFO_RELEASED);
        }
        Waiter w([&] { return pmtfifo_pop(f, &out); });
        if (c.expect == Expect::Soon) {
            EXPECT_TRUE(w.finishes_within(2000ms));
            EXPECT_EQ(w.result, c.result);
        } else {
            EXPECT_FALSE(w.finishes_within(150ms)) << "gave up at once";
            const double waiting = w.cpu_seconds_waiting();
            EXPECT_GE(waiting, 0.0) << "gave up while it waited";
            EXPECT_LT(waiting, 0.02) << "spins while it waits";
            EXPECT_EQ(pmtfifo_data_available(f), 0) << "the lock is free";
            pmtfifo_release_block(f);
            EXPECT_TRUE(w.finishes_within(2000ms));
            EXPECT_EQ(w.result, PMTFIFO_RELEASED);
        }
        w.thread.join();
        // And an item reaches a waiting pop.
        if (c.expect != Expect::Soon) {
            Waiter again([&] { return pmtfifo_pop(f, &out); });
            std::this_thread::sleep_for(20ms);
            pmtfifo_push(f, &token);
            EXPECT_TRUE(again.finishes_within(2000ms));
            EXPECT_EQ(again.result, PMTFIFO_ITEM);
            EXPECT_EQ(out, &token);
        }
        pmtfifo_destroy(f, nullptr);
    }
}

// A push within a time limit on a full FIFO, for every kind of limit: no
// limit worth the name gives up at once, the long and infinite ones wait
// (without spinning or holding the lock) until room comes, NaN is refused
// and the item stays with the caller.
TEST(PmtWaits, PushWithinTimeouts)
{
    const TimeoutCase cases[] = {
        {"0", 0.0, Expect::Soon, PMTFIFO_TIMEOUT},
        {"tiny", 1e-9, Expect::Soon, PMTFIFO_TIMEOUT},
        {"negative", -1.0, Expect::Soon, PMTFIFO_TIMEOUT},
        {"-inf", -kInf, Expect::Soon, PMTFIFO_TIMEOUT},
        {"1e18", 1e18, Expect::Waits, 0},
        {"1e19", 1e19, Expect::Waits, 0},
        {"1e300", 1e300, Expect::Waits, 0},
        {"inf", kInf, Expect::Waits, 0},
        {"NaN", kNaN, Expect::Refused, -1},
    };
    int first = 1, second = 2;
    for (const TimeoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pmtfifo *f = pmtfifo_create(1, 1, 1);
        ASSERT_EQ(pmtfifo_push(f, &first), 0);
        take_queue();
        Waiter w([&] { return pmtfifo_push_within(f, &second, c.seconds); });
        if (c.expect != Expect::Waits) {
            EXPECT_TRUE(w.finishes_within(2000ms));
            EXPECT_EQ(w.result, c.result);
            EXPECT_EQ(pmtfifo_data_available(f), 1) << "the item stays with the caller";
            EXPECT_EQ(take_queue(), c.expect == Expect::Refused
                                        ? "pmtfifo_push_within: the time-out is not a number.\n"
                                        : "");
        } else {
            EXPECT_FALSE(w.finishes_within(150ms)) << "gave up at once";
            const double waiting = w.cpu_seconds_waiting();
            EXPECT_GE(waiting, 0.0) << "gave up while it waited";
            EXPECT_LT(waiting, 0.02) << "spins while it waits";
            EXPECT_EQ(pmtfifo_data_available(f), 1) << "the lock is free";
            void *out = nullptr;
            ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
            EXPECT_TRUE(w.finishes_within(2000ms));
            EXPECT_EQ(w.result, 0);
            ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
            EXPECT_EQ(out, &second);
        }
        w.thread.join();
        pmtfifo_destroy(f, nullptr);
    }
}

namespace {

// A thread that runs op (a plain C call) until it is cancelled.
struct Cancellable {
    std::function<void()> op;
    pthread_t thread{};
    std::atomic<bool> started{false};

    static void *run(void *arg)
    {
        auto *self = static_cast<Cancellable *>(arg);
        self->started = true;
        self->op();
        return nullptr;
    }
    // Starts the thread, lets it settle in its wait, cancels it and joins
    // it: true when it was cancelled (not ended by itself).
    bool cancel_in_wait()
    {
        if (pthread_create(&thread, nullptr, run, this) != 0) return false;
        while (!started) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        pthread_cancel(thread);
        void *ret = nullptr;
        pthread_join(thread, &ret);
        return ret == PTHREAD_CANCELED;
    }
};

bool lock_is_free(pthread_mutex_t *m)
{
    if (pthread_mutex_trylock(m) != 0) return false;
    pthread_mutex_unlock(m);
    return true;
}

}  // namespace

// A thread cancelled while it waits in a pop or a push (blocking, timed or
// without a limit) leaves the FIFO's lock free; the FIFO then works on.
TEST(PmtWaits, CancelledWaitsLeaveTheFifoUnlocked)
{
    struct Case {
        const char *name;
        int maxqueue, block;
        double timeout;  // for the FIFO (timed pops)
        int push;        // 0 pop, 1 push, 2 push within a limit
        double within;
    } cases[] = {
        {"blocking pop", 0, 1, 0, 0, 0},
        {"timed pop", 0, 2, 30.0, 0, 0},
        {"pop without a limit", 0, 2, kInf, 0, 0},
        {"push on a full FIFO", 1, 1, 0, 1, 0},
        {"push within a limit", 1, 1, 0, 2, 30.0},
        {"push within no limit", 1, 1, 0, 2, kInf},
    };
    int a = 1, b = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pmtfifo *f = pmtfifo_create(c.maxqueue, c.block, 0);
        if (c.block == 2) {
            pmtfifo_set_timeout(f, c.timeout);
            void *out;
            pmtfifo_pop(f, &out);  // takes the release the change left
        }
        if (c.push) pmtfifo_push(f, &a);
        Cancellable t;
        t.op = [&] {
            void *out;
            if (c.push == 0) pmtfifo_pop(f, &out);
            else if (c.push == 1) pmtfifo_push(f, &b);
            else pmtfifo_push_within(f, &b, c.within);
        };
        EXPECT_TRUE(t.cancel_in_wait());
        EXPECT_TRUE(lock_is_free(&f->mutex));
        EXPECT_EQ(pmtfifo_data_available(f), c.push ? 1 : 0);
        void *out = nullptr;
        if (c.push) {
            ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
            EXPECT_EQ(out, &a);
        }
        EXPECT_EQ(pmtfifo_push_within(f, &b, 1.0), 0);
        ASSERT_EQ(pmtfifo_pop(f, &out), PMTFIFO_ITEM);
        EXPECT_EQ(out, &b);
        pmtfifo_destroy(f, nullptr);
    }
}

namespace {
void *copy_int(void *p)
{
    int *c = static_cast<int *>(malloc(sizeof(int)));
    *c = *static_cast<int *>(p);
    return c;
}
}  // namespace

// A producer cancelled while it waits for room in a managed FIFO leaves
// the push lock free (and its copy released): the next push and pops work.
TEST(PmtWaits, CancelledManagedPushLeavesThePushLockFree)
{
    Pmtmanagedfifo *m = pmtmanagedfifo_create("cancelled-push");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(pmtmanagedfifo_set_consumer(m, "c", 1, 0), nullptr);
    int one = 1, two = 2, three = 3;
    ASSERT_EQ(pmtmanagedfifo_push(m, &one, copy_int, 1), 0);
    Cancellable t;
    t.op = [&] { pmtmanagedfifo_push(m, &two, copy_int, 1); };
    EXPECT_TRUE(t.cancel_in_wait());
    EXPECT_TRUE(lock_is_free(&m->push_mutex));
    EXPECT_TRUE(lock_is_free(&m->consumer_mutex));
    void *data = nullptr;
    long id = -1;
    ASSERT_EQ(pmtmanagedfifo_pop(m, "c", &data, &id), PMTFIFO_ITEM);
    EXPECT_EQ(*static_cast<int *>(data), 1);
    free(data);
    ASSERT_EQ(pmtmanagedfifo_push(m, &three, copy_int, 1), 0);
    ASSERT_EQ(pmtmanagedfifo_pop(m, "c", &data, &id), PMTFIFO_ITEM);
    EXPECT_EQ(*static_cast<int *>(data), 3);
    free(data);
    pmtmanagedfifo_destroy(m);
}

namespace {
long slow_worker(long, long, void *arg)
{
    std::this_thread::sleep_for(100ms);
    static_cast<std::atomic<int> *>(arg)->fetch_add(1);
    return 0;
}
}  // namespace

// A thread cancelled during a pool cycle ends after the cycle, not in the
// middle of it: every worker finished, the pool lock is free, and the next
// cycle counts its workers as usual.
TEST(PmtWaits, CancelledCycleEndsAfterTheCycle)
{
    Pmtcomp *pool = pmtcomp_create();
    std::atomic<int> runs{0};
    for (int i = 0; i < 3; i++) ASSERT_EQ(pmtcomp_addthread(pool, slow_worker, i, 0, &runs), 0);
    std::atomic<long> counted{-1};
    Cancellable t;
    t.op = [&] {
        counted = pmtcomp_processthreads(pool);
        pthread_testcancel();
    };
    EXPECT_TRUE(t.cancel_in_wait());
    EXPECT_EQ(counted, 3) << "the cycle ran to its end";
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(lock_is_free(&pool->mutex));
    EXPECT_EQ(pmtcomp_processthreads(pool), 3);
    EXPECT_EQ(runs, 6);
    pmtcomp_destroy(pool);
}

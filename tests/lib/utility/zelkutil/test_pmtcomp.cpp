/*
 * Tests the Pmtcomp worker pool. Each added worker gets its own thread, and every processthreads
 * call runs all current workers together once, with the arguments set by addthread or setthread.
 * The cycle returns the number of workers that did not return -1. addthread, setthread and
 * deletethread wait while a cycle runs. A thread-creation hook from pmtcomp_testing lets tests
 * count starts or make them fail, and the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "pmtcomp.h"
#include "pmtcomp_testing.h"
#include "queue_text.h"

using namespace std::chrono_literals;

namespace {

// What a worker saw in its last call, and how often it was called.
struct Probe {
    // The fields are atomic because worker threads write them while the test thread reads them;
    // -99 marks "never called".
    std::atomic<int> calls{0};
    std::atomic<long> first{-99};
    std::atomic<long> second{-99};
};

// Records its arguments in the probe given as third argument; returns the
// first argument, so tests choose what the cycle counts.
long record(long first, long second, void *probe)
{
    auto *p = static_cast<Probe *>(probe);
    p->first = first;
    p->second = second;
    p->calls++;
    // Returning the first argument lets each test choose which workers count as failed.
    return first;
}

// As record, but tells itself apart by what it records as first argument.
long record_other(long first, long second, void *probe)
{
    // Adding 1000 to the first argument shows which function ran: record_other called with 3
    // records 1003.
    record(first + 1000, second, probe);
    return 0;
}

// A gate that workers or test threads wait at until it is opened; it also
// counts arrivals so that a test can wait until someone is inside.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int arrived = 0;

    // Counts the arrival and wakes any wait_arrivals before blocking until release. One condition
    // variable serves both waits, hence notify_all.
    void pass()
    {
        std::unique_lock<std::mutex> lock(m);
        arrived++;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void wait_arrivals(int n)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return arrived >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

// A worker function that holds its cycle open until the test releases the gate.
long wait_at_gate(long, long, void *gate)
{
    static_cast<Gate *>(gate)->pass();
    return 0;
}

class WorkerPool : public ::testing::Test {
protected:
    void SetUp() override
    {
        take_queue();
        pool = pmtcomp_create();
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override
    {
        // Removes any counting or failing create hook so it cannot reach the next test. A test
        // that destroyed the pool itself has set pool to null.
        pmtcomp_testing_set_thread_create(nullptr);
        if (pool) {
            EXPECT_EQ(pmtcomp_destroy(pool), nullptr);
        }
        take_queue();
    }
    Pmtcomp *pool = nullptr;
};

TEST_F(WorkerPool, EmptyPoolCycleReturnsZero)
{
    EXPECT_EQ(pmtcomp_nthreads(pool), 0);
    EXPECT_EQ(pmtcomp_processthreads(pool), 0);
}

TEST_F(WorkerPool, CycleCountsWorkersThatDidNotFail)
{
    Probe probes[3];
    // Worker 1 returns -1, so each cycle counts only the other two workers: 2.
    const long results[3] = {0, -1, 5};
    for (int i = 0; i < 3; i++) ASSERT_EQ(pmtcomp_addthread(pool, record, results[i], i, &probes[i]), 0);
    EXPECT_EQ(pmtcomp_nthreads(pool), 3);

    for (int cycle = 1; cycle <= 3; cycle++) {
        EXPECT_EQ(pmtcomp_processthreads(pool), 2);
        for (int i = 0; i < 3; i++) {
            // The worker count stays 3 across cycles, so each cycle calls every worker exactly
            // once more.
            EXPECT_EQ(probes[i].calls, cycle) << "worker " << i << " runs once per cycle";
            EXPECT_EQ(probes[i].first, results[i]);
            EXPECT_EQ(probes[i].second, i);
        }
    }
    EXPECT_EQ(take_queue(), "");
}

// Each worker waits for all the others inside the cycle: that only finishes
// when they all run at once. A missing partner fails instead of hanging.
struct Meeting {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    int expected = 0;
};

long meet(long, long, void *arg)
{
    auto *meeting = static_cast<Meeting *>(arg);
    std::unique_lock<std::mutex> lock(meeting->m);
    meeting->arrived++;
    meeting->cv.notify_all();
    // If the pool ran workers one after another, the first would wait alone until the 20-second
    // limit, return -1 and make the count fall short of 4, so the test fails instead of hanging.
    bool all = meeting->cv.wait_for(lock, 20s, [&] { return meeting->arrived >= meeting->expected; });
    return all ? 0 : -1;
}

TEST_F(WorkerPool, WorkersOfACycleRunAtTheSameTime)
{
    Meeting meeting;
    meeting.expected = 4;
    for (int i = 0; i < 4; i++) ASSERT_EQ(pmtcomp_addthread(pool, meet, 0, 0, &meeting), 0);
    EXPECT_EQ(pmtcomp_processthreads(pool), 4);
}

TEST_F(WorkerPool, SetThreadChangesOnlyTheGivenFields)
{
    struct Case {
        const char *what;
        PmtcompFunc func;
        long first;
        long second;
        bool other_probe;
        // what the worker sees in the next cycle
        long seen_first;
        long seen_second;
    };
    // The worker starts as record(3, 4, &a).
    const Case cases[] = {
        {"nothing given", nullptr, -1, 0, false, 3, 4},
        {"function", record_other, -1, 0, false, 1003, 4},
        {"first argument", nullptr, 7, 0, false, 7, 4},
        {"first argument 0", nullptr, 0, 0, false, 0, 4},
        {"second argument", nullptr, -1, 9, false, 3, 9},
        {"negative second argument", nullptr, -1, -9, false, 3, 4},
        {"third argument", nullptr, -1, 0, true, 3, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pool per case keeps one case's change out of the next.
        Pmtcomp *p = pmtcomp_create();
        ASSERT_NE(p, nullptr);
        Probe a, b;
        ASSERT_EQ(pmtcomp_addthread(p, record, 3, 4, &a), 0);
        EXPECT_EQ(pmtcomp_setthread(p, 0, c.func, c.first, c.second, c.other_probe ? &b : nullptr), 0);
        EXPECT_EQ(pmtcomp_processthreads(p), 1);
        Probe &seen = c.other_probe ? b : a;
        // The probe that was not chosen must see no call at all.
        EXPECT_EQ((c.other_probe ? a : b).calls, 0);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.first, c.seen_first);
        EXPECT_EQ(seen.second, c.seen_second);
        pmtcomp_destroy(p);
    }
    EXPECT_EQ(take_queue(), "");
}

TEST_F(WorkerPool, IndexOutOfRange)
{
    Probe a, b;
    ASSERT_EQ(pmtcomp_addthread(pool, record, 0, 0, &a), 0);
    ASSERT_EQ(pmtcomp_addthread(pool, record, 0, 0, &b), 0);
    // With two workers, 2 is one past the last index and -1 is below the first.
    for (long index : {2L, -1L}) {
        EXPECT_EQ(pmtcomp_setthread(pool, index, record_other, 1, 1, nullptr), -1);
        EXPECT_EQ(take_queue(),
                  "pmtcomp_setthread: thread index " + std::to_string(index) + " out of range.\n");
        EXPECT_EQ(pmtcomp_deletethread(pool, index), -1);
        EXPECT_EQ(take_queue(),
                  "pmtcomp_deletethread: thread index " + std::to_string(index) + " out of range.\n");
    }
    EXPECT_EQ(pmtcomp_nthreads(pool), 2);
    EXPECT_EQ(pmtcomp_processthreads(pool), 2);
    // Had setthread reached worker 0, record_other would have recorded 1001 instead of 0.
    EXPECT_EQ(a.first, 0) << "an out-of-range change touches no worker";
}

TEST_F(WorkerPool, DeletedWorkerNoLongerRuns)
{
    Probe a, b;
    ASSERT_EQ(pmtcomp_addthread(pool, record, 0, 0, &a), 0);
    ASSERT_EQ(pmtcomp_addthread(pool, record, 0, 0, &b), 0);
    EXPECT_EQ(pmtcomp_processthreads(pool), 2);

    // Deleting index 0 shifts the remaining worker down, so b now sits at index 0.
    EXPECT_EQ(pmtcomp_deletethread(pool, 0), 0);
    EXPECT_EQ(pmtcomp_nthreads(pool), 1);
    EXPECT_EQ(pmtcomp_processthreads(pool), 1);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 2);

    // The remaining worker moved to index 0.
    EXPECT_EQ(pmtcomp_setthread(pool, 0, nullptr, 6, 0, nullptr), 0);
    EXPECT_EQ(pmtcomp_processthreads(pool), 1);
    EXPECT_EQ(b.first, 6);
    EXPECT_EQ(pmtcomp_deletethread(pool, 0), 0);
    EXPECT_EQ(pmtcomp_processthreads(pool), 0);
}

TEST_F(WorkerPool, ChangesWaitForARunningCycle)
{
    Gate gate;
    ASSERT_EQ(pmtcomp_addthread(pool, wait_at_gate, 0, 0, &gate), 0);
    // The cycle runs on another thread and stays blocked at the gate until the release at 1037.
    auto cycle = std::async(std::launch::async, [&] { return pmtcomp_processthreads(pool); });
    gate.wait_arrivals(1); // the cycle holds the pool now

    Probe probe;
    auto add = std::async(std::launch::async, [&] { return pmtcomp_addthread(pool, record, 0, 0, &probe); });
    // The add is given 100 ms. It must still be blocked then, because the running cycle holds the
    // pool.
    EXPECT_EQ(add.wait_for(100ms), std::future_status::timeout) << "addthread must wait for the cycle";
    gate.release();
    EXPECT_EQ(cycle.get(), 1);
    EXPECT_EQ(add.get(), 0);
    EXPECT_EQ(probe.calls, 0) << "a worker added after the start is not part of that cycle";
    EXPECT_EQ(pmtcomp_nthreads(pool), 2);
    EXPECT_EQ(pmtcomp_processthreads(pool), 2);
    EXPECT_EQ(probe.calls, 1);
}

// Counts calls to the creation hooks. Tests reset it before installing a hook.
std::atomic<int> g_creations{0};

// Counts the start, then starts the thread for real.
int counting_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    g_creations++;
    return pthread_create(thread, attr, start, arg);
}

// Counts the attempt and reports EAGAIN without starting a thread.
int failing_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)
{
    g_creations++;
    return EAGAIN;
}

TEST_F(WorkerPool, AddAfterDestructionBeganDoesNothing)
{
    Pmtcomp *p = pool;
    pool = nullptr; // destroyed here, not by TearDown
    g_creations = 0;
    pmtcomp_testing_set_thread_create(counting_create);
    Gate gate;
    ASSERT_EQ(pmtcomp_addthread(p, wait_at_gate, 0, 0, &gate), 0);
    auto cycle = std::async(std::launch::async, [p] { return pmtcomp_processthreads(p); });
    gate.wait_arrivals(1);

    // Destruction marks the pool, then waits for the cycle to let go of it.
    auto destroy = std::async(std::launch::async, [p] { return pmtcomp_destroy(p); });
    while (__atomic_load_n(&p->destroyed, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();

    Probe probe;
    // Once destruction has begun, add and set return 0 but do nothing, and a new cycle runs no
    // worker.
    EXPECT_EQ(pmtcomp_addthread(p, record, 0, 0, &probe), 0);
    EXPECT_EQ(pmtcomp_processthreads(p), 0);
    EXPECT_EQ(pmtcomp_setthread(p, 0, record, 0, 0, &probe), 0);
    gate.release();
    EXPECT_EQ(cycle.get(), 1);
    EXPECT_EQ(destroy.get(), nullptr);
    // Only the gate worker's thread was ever created; the late worker got none.
    EXPECT_EQ(g_creations, 1) << "no thread was started for the late worker";
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(take_queue(), "");
}

TEST_F(WorkerPool, WorkerWhoseThreadCannotStartIsTakenOutAgain)
{
    Probe a, b, c;
    ASSERT_EQ(pmtcomp_addthread(pool, record, 0, 0, &a), 0);

    g_creations = 0;
    pmtcomp_testing_set_thread_create(failing_create);
    // The failed start returns -1 and queues the strerror text of the code the hook returned. The
    // worker is taken out again, so the count stays 1.
    EXPECT_EQ(pmtcomp_addthread(pool, record, 0, 0, &b), -1);
    pmtcomp_testing_set_thread_create(nullptr);
    EXPECT_EQ(g_creations, 1);
    EXPECT_EQ(take_queue(),
              std::string("pmtcomp_addthread: pthread_create() error. (") + strerror(EAGAIN) + ")\n");
    ASSERT_EQ(pmtcomp_nthreads(pool), 1);

    // The next cycle must not wait for the worker that never started.
    auto cycle = std::async(std::launch::async, [&] { return pmtcomp_processthreads(pool); });
    // The 30-second bound turns a cycle that waits on a worker without a thread into a reported
    // failure rather than a hang.
    ASSERT_EQ(cycle.wait_for(30s), std::future_status::ready) << "cycle waits for a worker without a thread";
    EXPECT_EQ(cycle.get(), 1);

    // Indexes stay consistent: a later worker takes the free place.
    ASSERT_EQ(pmtcomp_addthread(pool, record, 0, 0, &c), 0);
    // c took index 1, the place the failed worker briefly held, so setting index 1 changes c's
    // first argument to 8.
    EXPECT_EQ(pmtcomp_setthread(pool, 1, nullptr, 8, 0, nullptr), 0);
    EXPECT_EQ(pmtcomp_processthreads(pool), 2);
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.first, 8);
    EXPECT_EQ(take_queue(), "");
}

} // namespace

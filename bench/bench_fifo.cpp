// Thread hand-off through the FIFO and the cost of a worker-pool cycle, each
// measured against a plain standard-library baseline in the same run: a
// deque under a mutex with two condition variables for the FIFO, and a pool
// of the same number of kept threads driven by one mutex and condition
// variables for the pool. Each is run REPETITIONS times; the ratios (ours /
// baseline, by wall time) of the medians are printed at the end, with their
// spread: from our fastest repetition against the baseline's slowest to our
// slowest against its fastest. Two threads handing items to each other at
// full speed either meet at the lock item by item (and both sleep and wake
// in the kernel, at some hundreds of nanoseconds an item) or pass it in
// runs (tens of nanoseconds); which way a repetition goes depends on the
// machine's load as much as on the queue, hence the spread.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pmtcomp.h"
#include "pmtfifo.h"

namespace {

constexpr int kItems = 20000;  // hand-offs per iteration
constexpr int kWorkers = 16;
constexpr int kRepetitions = 5;

// The baseline: a deque under one mutex, with a condition for "not empty"
// and one for "not full", signalled like the FIFO signals its own.
class StdQueue {
public:
    explicit StdQueue(size_t bound) : bound_(bound) {}
    void push(void *item)
    {
        std::unique_lock<std::mutex> lock(m_);
        if (bound_ > 0) not_full_.wait(lock, [this] { return q_.size() < bound_; });
        q_.push_back(item);
        not_empty_.notify_one();
    }
    void *pop()
    {
        std::unique_lock<std::mutex> lock(m_);
        not_empty_.wait(lock, [this] { return !q_.empty(); });
        void *item = q_.front();
        q_.pop_front();
        if (bound_ > 0) not_full_.notify_one();
        return item;
    }

private:
    size_t bound_;
    std::mutex m_;
    std::condition_variable not_empty_, not_full_;
    std::deque<void *> q_;
};

void *item_for(int i)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(i) + 1);
}

// One producer (this thread) and one consumer thread; an iteration moves
// kItems items through the queue and ends when the consumer has them all.
void handoff_pmtfifo(benchmark::State &state, int bound)
{
    Pmtfifo *fifo = pmtfifo_create(bound, 1, 0);
    if (fifo == nullptr) {
        state.SkipWithError("pmtfifo_create failed");
        return;
    }
    for (auto _ : state) {
        std::thread consumer([fifo] {
            for (int i = 0; i < kItems; i++) {
                void *item = nullptr;
                while (pmtfifo_pop(fifo, &item) != PMTFIFO_ITEM) {
                }
                benchmark::DoNotOptimize(item);
            }
        });
        for (int i = 0; i < kItems; i++) pmtfifo_push(fifo, item_for(i));
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    pmtfifo_destroy(fifo, nullptr);
}

void handoff_std(benchmark::State &state, int bound)
{
    StdQueue queue(bound > 0 ? static_cast<size_t>(bound) : 0);
    for (auto _ : state) {
        std::thread consumer([&queue] {
            for (int i = 0; i < kItems; i++) benchmark::DoNotOptimize(queue.pop());
        });
        for (int i = 0; i < kItems; i++) queue.push(item_for(i));
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// Request and answer: this thread pushes an item into one queue and waits
// for it to come back through a second one, which a partner thread fills
// from the first; an iteration is kItems / 10 round trips. This is how the
// graphics server's script thread and Qt thread talk: at most one item is
// ever queued, and each side waits for the other every time. Both sides use
// the same two bound-10 queues and the same partner loop.
constexpr int kRoundTrips = kItems / 10;

void pingpong_pmtfifo(benchmark::State &state)
{
    Pmtfifo *request = pmtfifo_create(10, 1, 0), *answer = pmtfifo_create(10, 1, 0);
    if (request == nullptr || answer == nullptr) {
        state.SkipWithError("pmtfifo_create failed");
        return;
    }
    std::thread partner([request, answer] {
        for (;;) {
            void *item = nullptr;
            if (pmtfifo_pop(request, &item) != PMTFIFO_ITEM) continue;
            if (item == nullptr) return;
            pmtfifo_push(answer, item);
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; i++) {
            void *item = nullptr;
            pmtfifo_push(request, item_for(i));
            while (pmtfifo_pop(answer, &item) != PMTFIFO_ITEM) {
            }
            benchmark::DoNotOptimize(item);
        }
    }
    pmtfifo_push(request, nullptr);
    partner.join();
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    pmtfifo_destroy(request, nullptr);
    pmtfifo_destroy(answer, nullptr);
}

void pingpong_std(benchmark::State &state)
{
    StdQueue request(10), answer(10);
    std::thread partner([&request, &answer] {
        for (;;) {
            void *item = request.pop();
            if (item == nullptr) return;
            answer.push(item);
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; i++) {
            request.push(item_for(i));
            benchmark::DoNotOptimize(answer.pop());
        }
    }
    request.push(nullptr);
    partner.join();
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

long trivial(long first, long, void *)
{
    return first;
}

void cycle_pmtcomp(benchmark::State &state)
{
    Pmtcomp *pool = pmtcomp_create();
    for (int i = 0; i < kWorkers; i++) pmtcomp_addthread(pool, trivial, i, 0, nullptr);
    if (pmtcomp_nthreads(pool) != kWorkers) {
        state.SkipWithError("could not start the workers");
        pmtcomp_destroy(pool);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(pmtcomp_processthreads(pool));
    pmtcomp_destroy(pool);
}

// The baseline of a pool cycle: the same number of threads, started once
// and kept, driven the plain way: one mutex, a generation counter announced
// with one broadcast, and a count of unfinished workers that the last one
// to finish signals. A cycle runs the function once on every worker and
// counts the results from 0 up, as pmtcomp_processthreads does.
class CondvarPool {
public:
    explicit CondvarPool(int n) : results_(n, 0)
    {
        threads_.reserve(n);
        for (int i = 0; i < n; i++) threads_.emplace_back([this, i] { work(i); });
    }
    ~CondvarPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        start_.notify_all();
        for (auto &t : threads_) t.join();
    }
    long cycle()
    {
        std::unique_lock<std::mutex> lock(m_);
        remaining_ = static_cast<int>(threads_.size());
        generation_++;
        start_.notify_all();
        done_.wait(lock, [this] { return remaining_ == 0; });
        long count = 0;
        for (long r : results_)
            if (r >= 0) count++;
        return count;
    }

private:
    void work(int i)
    {
        std::unique_lock<std::mutex> lock(m_);
        long seen = 0;
        for (;;) {
            start_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
            lock.unlock();
            long r = trivial(i, 0, nullptr);
            lock.lock();
            results_[i] = r;
            if (--remaining_ == 0) done_.notify_one();
        }
    }

    std::mutex m_;
    std::condition_variable start_, done_;
    long generation_ = 0;
    int remaining_ = 0;
    bool quit_ = false;
    std::vector<long> results_;
    std::vector<std::thread> threads_;
};

void cycle_condvar_pool(benchmark::State &state)
{
    CondvarPool pool(kWorkers);
    for (auto _ : state) benchmark::DoNotOptimize(pool.cycle());
}

// Keeps the wall time per iteration of every repetition while printing as
// usual.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> seconds;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            seconds[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                          static_cast<double>(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void print_ratio(const RecordingReporter &r, const char *what, const char *ours, const char *baseline)
{
    auto a = r.seconds.find(ours), b = r.seconds.find(baseline);
    if (a == r.seconds.end() || b == r.seconds.end() || a->second.empty() || b->second.empty()) return;
    const std::vector<double> &x = a->second, &y = b->second;
    double low = *std::min_element(x.begin(), x.end()) / *std::max_element(y.begin(), y.end());
    double high = *std::max_element(x.begin(), x.end()) / *std::min_element(y.begin(), y.end());
    std::printf("  %-52s %6.2f  [%.2f, %.2f]\n", what, median(x) / median(y), low, high);
}

} // namespace

int main(int argc, char **argv)
{
    const auto ms = benchmark::kMillisecond, us = benchmark::kMicrosecond;
    const int reps = kRepetitions;
    benchmark::RegisterBenchmark("handoff_bound10/pmtfifo", handoff_pmtfifo, 10)->UseRealTime()->Unit(ms)->Repetitions(reps);
    benchmark::RegisterBenchmark("handoff_bound10/std_queue", handoff_std, 10)->UseRealTime()->Unit(ms)->Repetitions(reps);
    benchmark::RegisterBenchmark("handoff_unbounded/pmtfifo", handoff_pmtfifo, 0)->UseRealTime()->Unit(ms)->Repetitions(reps);
    benchmark::RegisterBenchmark("handoff_unbounded/std_queue", handoff_std, 0)->UseRealTime()->Unit(ms)->Repetitions(reps);
    benchmark::RegisterBenchmark("pingpong/pmtfifo", pingpong_pmtfifo)->UseRealTime()->Unit(ms)->Repetitions(reps);
    benchmark::RegisterBenchmark("pingpong/std_queue", pingpong_std)->UseRealTime()->Unit(ms)->Repetitions(reps);
    benchmark::RegisterBenchmark("cycle16/pmtcomp", cycle_pmtcomp)->UseRealTime()->Unit(us)->Repetitions(reps);
    benchmark::RegisterBenchmark("cycle16/condvar_pool", cycle_condvar_pool)->UseRealTime()->Unit(us)->Repetitions(reps);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios, ours / baseline by wall time, median of %d [spread] (below 1: ours is faster):\n",
                kRepetitions);
    print_ratio(reporter, "FIFO hand-off, bound 10, vs std::deque+mutex+condvar",
                "handoff_bound10/pmtfifo", "handoff_bound10/std_queue");
    print_ratio(reporter, "FIFO hand-off, unbounded, vs std::deque+mutex+condvar",
                "handoff_unbounded/pmtfifo", "handoff_unbounded/std_queue");
    print_ratio(reporter, "FIFO request and answer, vs std::deque+mutex+condvar", "pingpong/pmtfifo",
                "pingpong/std_queue");
    print_ratio(reporter, "16-worker cycle vs 16 kept std::threads on a condvar", "cycle16/pmtcomp",
                "cycle16/condvar_pool");
    return 0;
}

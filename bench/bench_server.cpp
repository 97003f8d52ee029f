// Command round trips of the graphics server, from the script thread, before
// and after "exec", against the same command run by a direct function call
// in the same run. The server owns the main thread; the benchmarks run on
// its script thread.
//
// A second baseline is the plainest hand-off between two threads of the
// same process: a request flag and a reply flag under one mutex, each
// announced with a condition variable, bounced between this thread and a
// partner thread (no work done on either side).
//
// A third is the floor of any hand-off between two running threads: one
// atomic flag set by this thread and answered by a partner that watches it
// without ever sleeping (nor locking, nor allocating). It costs the moves of
// the flag's memory between two cores, twice, and nothing else; a round
// trip through the server cannot be cheaper, whatever its queues do.
//
// Each result carries "x_direct": its time per command divided by the
// direct call's, "x_pingpong": divided by one plain ping-pong, and
// "x_spin": divided by one spinning ping-pong.
//
// The idle window: after "exec", with a window shown and no command coming
// for three seconds, the Qt thread's wake-ups (its context switches) and
// CPU time, per minute (BM_Idle); and a round trip of a command that comes
// after a pause of 20 ms (the loop still waits on the queue's clock) and of
// 200 ms (it sleeps in Qt's wait), in milliseconds as the argument
// (BM_RoundTripAfterPause, x_direct as above).

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ZQGraphicsServer.h"
#include "zelkutil.h"

namespace {

ZQ_GraphicsServer *server = nullptr;
double direct_ns = 0.0;    // the baseline's time per command
double pingpong_ns = 0.0;  // the ping-pong's time per bounce
double spin_ns = 0.0;      // the spinning ping-pong's time per bounce
double round_trip_ns[2] = {0.0, 0.0};  // before and after "exec"

// A cheap command that touches the registry and fills a reply.
const char *const COMMAND = "mainwindow_getframe";
const char *const TARGET = "mainwindow";

template <typename F>
double timePerCommand(benchmark::State &state, F f)
{
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) f();
    auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(state.iterations());
    return std::chrono::duration<double, std::nano>(elapsed).count() / (double)state.iterations();
}

void reportRatio(benchmark::State &state, double ns)
{
    if (direct_ns > 0.0) state.counters["x_direct"] = ns / direct_ns;
    if (pingpong_ns > 0.0) state.counters["x_pingpong"] = ns / pingpong_ns;
    if (spin_ns > 0.0) state.counters["x_spin"] = ns / spin_ns;
}

inline void pause_cpu()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The partner watches one flag: 1 asks, 2 answers, 0 ends. Neither side
// sleeps.
void BM_SpinPingPong(benchmark::State &state)
{
    std::atomic<int> flag{2};
    std::thread partner([&] {
        for (;;) {
            int v;
            while ((v = flag.load(std::memory_order_acquire)) == 2) pause_cpu();
            if (v == 0) return;
            flag.store(2, std::memory_order_release);
        }
    });
    double ns = timePerCommand(state, [&] {
        flag.store(1, std::memory_order_release);
        while (flag.load(std::memory_order_acquire) != 2) pause_cpu();
    });
    flag.store(0, std::memory_order_release);
    partner.join();
    spin_ns = ns;
    if (direct_ns > 0.0) state.counters["x_direct"] = ns / direct_ns;
}

// The partner answers each request; both sides block on a condition.
void BM_PingPong(benchmark::State &state)
{
    std::mutex m;
    std::condition_variable request_cv, reply_cv;
    bool request = false, reply = false, quit = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            request_cv.wait(lock, [&] { return request || quit; });
            if (quit) return;
            request = false;
            reply = true;
            reply_cv.notify_one();
        }
    });
    double ns = timePerCommand(state, [&] {
        std::unique_lock<std::mutex> lock(m);
        request = true;
        request_cv.notify_one();
        reply_cv.wait(lock, [&] { return reply; });
        reply = false;
    });
    {
        std::lock_guard<std::mutex> lock(m);
        quit = true;
    }
    request_cv.notify_one();
    partner.join();
    pingpong_ns = ns;
    if (direct_ns > 0.0) state.counters["x_direct"] = ns / direct_ns;
}

// The baseline: the same command built, dispatched to its handler and
// answered as the loop does it, without the FIFOs and the thread switch.
// The handler only reads, so it may run here.
void BM_DirectCall(benchmark::State &state)
{
    double ns = timePerCommand(state, [] {
        ZQ_GraphicsServer_command *command = new ZQ_GraphicsServer_command();
        command->name = COMMAND;
        command->handle = TARGET;
        ZQ_GraphicsServer_response *reply = new ZQ_GraphicsServer_response(0, command->name);
        ZQ_GraphicsServer_process(server, command, reply);
        benchmark::DoNotOptimize(reply->text.size());
        delete command;
        delete reply;
    });
    direct_ns = ns;
    state.counters["x_direct"] = 1.0;
}

void roundTrip()
{
    ZQ_GraphicsServer_response *reply = nullptr;
    if (ZQ_GraphicsServer_send(server, &reply, COMMAND, TARGET, nullptr, (char *)nullptr) != 0) abort();
    delete reply;
}

// Before "exec" the loop only waits for commands.
void BM_RoundTripBeforeExec(benchmark::State &state)
{
    if (server->state != ZQ_GS_STATE_INIT) {
        state.SkipWithError("the loop is past \"exec\"");
        return;
    }
    round_trip_ns[0] = timePerCommand(state, roundTrip);
    reportRatio(state, round_trip_ns[0]);
}

// After "exec" the loop also delivers Qt's events between commands.
void BM_RoundTripAfterExec(benchmark::State &state)
{
    if (server->state == ZQ_GS_STATE_INIT) {
        ZQ_GraphicsServer_response *reply = nullptr;
        if (ZQ_GraphicsServer_send(server, &reply, "exec", "none", nullptr, (char *)nullptr) != 0) abort();
        delete reply;
    }
    round_trip_ns[1] = timePerCommand(state, roundTrip);
    reportRatio(state, round_trip_ns[1]);
}

// Context switches of the Qt thread (the process's first), voluntary and
// not: each is one wake-up or one preemption.
long qtThreadSwitches()
{
    std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/status";
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long total = 0;
    while (fgets(line, sizeof line, f)) {
        long n = 0;
        if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 ||
            sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
            total += n;
    }
    fclose(f);
    return total;
}

double qtThreadCpu()
{
    clockid_t clock;
    struct timespec ts;
    if (pthread_getcpuclockid(server->qt_thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1.0;
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

void ensureExec()
{
    if (server->state != ZQ_GS_STATE_INIT) return;
    ZQ_GraphicsServer_response *reply = nullptr;
    if (ZQ_GraphicsServer_send(server, &reply, "exec", "none", nullptr, (char *)nullptr) != 0) abort();
    delete reply;
}

// A shown window with nothing to do: what it costs per minute.
void BM_Idle(benchmark::State &state)
{
    ensureExec();
    usleep(200000);  // the first paints are done
    const double seconds = 3.0;
    long switches = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        long s0 = qtThreadSwitches();
        double c0 = qtThreadCpu();
        usleep((useconds_t)(seconds * 1e6));
        switches += qtThreadSwitches() - s0;
        cpu += qtThreadCpu() - c0;
    }
    const double minutes = seconds * (double)state.iterations() / 60.0;
    state.counters["wakeups_per_min"] = (double)switches / minutes;
    state.counters["cpu_ms_per_min"] = 1e3 * cpu / minutes;
    state.counters["cpu_percent"] = 100.0 * cpu / (seconds * (double)state.iterations());
}

// The first command after a pause, when the loop has gone idle.
void BM_RoundTripAfterPause(benchmark::State &state)
{
    ensureExec();
    double total = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        usleep((useconds_t)state.range(0) * 1000);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        roundTrip();
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    reportRatio(state, total / (double)state.iterations());
}

// What a round trip costs beyond the floor of two threads handing a flag to
// each other, which no queue can go below.
void printFloor()
{
    if (direct_ns <= 0.0 || spin_ns <= 0.0) return;
    printf("\nFloor of a hand-off between two threads of this machine: a spinning ping-pong, %.0f ns = %.1f x the "
           "direct call (%.0f ns).\n",
           spin_ns, spin_ns / direct_ns, direct_ns);
    const char *when[2] = {"before", "after"};
    for (int i = 0; i < 2; i++) {
        if (round_trip_ns[i] <= 0.0) continue;
        printf("Round trip %s \"exec\": %.0f ns = %.1f x the direct call = %.1f x the floor.\n", when[i],
               round_trip_ns[i], round_trip_ns[i] / direct_ns, round_trip_ns[i] / spin_ns);
    }
    printf("Both vary several-fold from run to run with the cores the two threads are given and with the load.\n");
}

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_PingPong);
BENCHMARK(BM_SpinPingPong);
BENCHMARK(BM_RoundTripBeforeExec);
BENCHMARK(BM_RoundTripAfterExec);
BENCHMARK(BM_RoundTripAfterPause)->Arg(20)->Iterations(100);
BENCHMARK(BM_RoundTripAfterPause)->Arg(200)->Iterations(20);
BENCHMARK(BM_Idle)->Iterations(2);

void script(ZQ_GraphicsServer *s, int, char **)
{
    server = s;
    ZQ_GraphicsServer_response *reply = nullptr;
    if (ZQ_GraphicsServer_send(server, &reply, "mainwindow", "none", nullptr, (char *)nullptr) != 0) abort();
    delete reply;
    benchmark::RunSpecifiedBenchmarks();
    printFloor();
    fflush(stdout);
    // As the launcher ends a run whose script has returned.
    if (server->state != ZQ_GS_STATE_ENDED) {
        server->state = ZQ_GS_STATE_QUIT;
        ZQ_GraphicsServer_release(server);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    ZQ_GraphicsServer *s = ZQ_GraphicsServer_create(argc, argv, "bench_server", script);
    if (s == nullptr) return 1;
    pthread_join(s->script_thread, nullptr);
    ZQ_GraphicsServer_destroy(s);
    benchmark::Shutdown();
    return 0;
}

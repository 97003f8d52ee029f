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
// Each result carries "x_direct": its time per command divided by the
// direct call's, and "x_pingpong": divided by one such ping-pong.

#include <pthread.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ZQGraphicsServer.h"
#include "zelkutil.h"

namespace {

ZQ_GraphicsServer *server = nullptr;
double direct_ns = 0.0;    // the baseline's time per command
double pingpong_ns = 0.0;  // the ping-pong's time per bounce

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
    reportRatio(state, timePerCommand(state, roundTrip));
}

// After "exec" the loop also delivers Qt's events between commands.
void BM_RoundTripAfterExec(benchmark::State &state)
{
    if (server->state == ZQ_GS_STATE_INIT) {
        ZQ_GraphicsServer_response *reply = nullptr;
        if (ZQ_GraphicsServer_send(server, &reply, "exec", "none", nullptr, (char *)nullptr) != 0) abort();
        delete reply;
    }
    reportRatio(state, timePerCommand(state, roundTrip));
}

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_PingPong);
BENCHMARK(BM_RoundTripBeforeExec);
BENCHMARK(BM_RoundTripAfterExec);

void script(ZQ_GraphicsServer *s, int, char **)
{
    server = s;
    ZQ_GraphicsServer_response *reply = nullptr;
    if (ZQ_GraphicsServer_send(server, &reply, "mainwindow", "none", nullptr, (char *)nullptr) != 0) abort();
    delete reply;
    benchmark::RunSpecifiedBenchmarks();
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

// Second-generation vectors against first-generation ones, and the block
// cache on against off, each pair measured in the same run. Printed at the
// end: the time ratios and the allocations per iteration or per cycle.
//
// Allocations are counted by this program's own malloc, calloc, realloc and
// free, which count and hand on to the C library's (__libc_malloc and
// friends). A program's definitions take the place of the C library's for
// every shared library it loads, so the count covers the vector modules,
// the platform's registry and lists, and the C++ runtime alike. The vector
// module's own counters (zuvector2_get_heap_size) are printed beside them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "zuvector.h"
#include "zuvector2.h"
#include "zuvector2_testing.h"

// ----------------------------------------------------------- malloc count
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNT_MALLOC 0 // the sanitizers bring their own allocator
#else
#define COUNT_MALLOC 1
#endif

namespace {
std::atomic<long> n_allocs{0}; // malloc, calloc, and realloc of NULL
std::atomic<long> n_reallocs{0};
std::atomic<long> n_frees{0};
} // namespace

#if COUNT_MALLOC
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n)
{
    n_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    n_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    (p ? n_reallocs : n_allocs).fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

void free(void *p)
{
    if (p) n_frees.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
} // extern "C"
#endif

namespace {

constexpr int kPoints = 1000000;   // points of the big vector
constexpr int kCycles = 100000;    // create/free cycles per iteration
constexpr int kCyclePoints = 1000; // points of each cycled vector

struct Allocs {
    long allocs, reallocs, frees;
    static Allocs now()
    {
        return {n_allocs.load(), n_reallocs.load(), n_frees.load()};
    }
};

struct ModuleCount {
    long mallocs, reallocs, frees;
    static ModuleCount now()
    {
        ModuleCount m;
        long a, b, c, d, s;
        zuvector2_get_heap_size(nullptr, nullptr, &a, &b, &c, &d, &m.mallocs, &m.reallocs, &s,
                                &m.frees);
        return m;
    }
};

// Puts the allocations made since `before` into the run's counters, per
// `per` (iterations, or iterations times cycles).
void report_allocs(benchmark::State &state, const Allocs &before, double per)
{
    Allocs after = Allocs::now();
    state.counters["mallocs"] = (after.allocs - before.allocs) / per;
    state.counters["reallocs"] = (after.reallocs - before.reallocs) / per;
    state.counters["frees"] = (after.frees - before.frees) / per;
}

void report_module(benchmark::State &state, const ModuleCount &before, double per)
{
    ModuleCount after = ModuleCount::now();
    state.counters["zuv2_mallocs"] = (after.mallocs - before.mallocs) / per;
    state.counters["zuv2_frees"] = (after.frees - before.frees) / per;
}

std::vector<double> ramp(int n, double scale)
{
    std::vector<double> v(n);
    for (int i = 0; i < n; i++) v[i] = scale * i;
    return v;
}

// 10^6 points, one y column: create, fill, copy out, free. The caller's
// buffers are kept across iterations, as a plot item keeps its own.
void points_zuvector2(benchmark::State &state)
{
    zuvector2_testing_drop_cache();
    std::vector<double> x = ramp(kPoints, 0.5), y = ramp(kPoints, 2.0);
    double *xb = nullptr, *yb = nullptr;
    int xs = 0, ys = 0;
    Allocs before = Allocs::now();
    ModuleCount mbefore = ModuleCount::now();
    for (auto _ : state) {
        char h[16];
        if (zuvector2_create(kPoints, 1, "bench", h) == nullptr ||
            zuvector2_fill(h, kPoints, 1, x.data(), y.data(), nullptr) < 0) {
            state.SkipWithError("zuvector2 create/fill failed");
            break;
        }
        int count = 0, ncols = 0;
        if (zuvector2_get_points(h, 0, &count, &ncols, &xb, &xs, &yb, &ys, nullptr) < 0 ||
            count != kPoints || yb[kPoints - 1] != y[kPoints - 1]) {
            state.SkipWithError("zuvector2_get_points failed");
            break;
        }
        zuvector2_free(h);
    }
    report_allocs(state, before, (double)state.iterations());
    report_module(state, mbefore, (double)state.iterations());
    free(xb);
    free(yb);
}

// The same with a first-generation vector, filled point by point (it has no
// bulk fill); its copies come out in new arrays.
void points_zuvector(benchmark::State &state)
{
    std::vector<double> x = ramp(kPoints, 0.5), y = ramp(kPoints, 2.0);
    Allocs before = Allocs::now();
    for (auto _ : state) {
        char h[16];
        if (zuvector_create(kPoints, 1, "bench", h) == nullptr) {
            state.SkipWithError("zuvector_create failed");
            break;
        }
        for (int i = 0; i < kPoints; i++) zuvector_append(h, -1, x[i], &y[i], nullptr);
        int count = 0, iy = 0;
        double *xb = nullptr, *yb = nullptr;
        if (zuvector_get_points(h, &count, &iy, &xb, &yb, nullptr) < 0 || count != kPoints ||
            yb[kPoints - 1] != y[kPoints - 1]) {
            state.SkipWithError("zuvector_get_points failed");
            break;
        }
        free(xb);
        free(yb);
        zuvector_free(h);
    }
    report_allocs(state, before, (double)state.iterations());
}

// 10^5 cycles of a registered 1000-point vector: create, one point, free.
void cycles(benchmark::State &state, bool cache)
{
    zuvector2_testing_drop_cache();
    if (cache) zuvector2_set_cache(64L << 20);
    double y = 1;
    Allocs before = Allocs::now();
    ModuleCount mbefore = ModuleCount::now();
    for (auto _ : state) {
        for (int i = 0; i < kCycles; i++) {
            char h[16];
            if (zuvector2_create(kCyclePoints, 1, nullptr, h) == nullptr) {
                state.SkipWithError("zuvector2_create failed");
                return;
            }
            zuvector2_append(h, -1, i, &y, nullptr);
            zuvector2_free(h);
        }
    }
    const double per = (double)state.iterations() * kCycles;
    report_allocs(state, before, per);
    report_module(state, mbefore, per);
    zuvector2_testing_drop_cache();
}

// Freeing a tag group of n vectors; the time per vector stays flat as n
// grows when freeing does not search the registry for every vector.
void free_tag_v1(benchmark::State &state)
{
    const int n = (int)state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        char h[16];
        for (int i = 0; i < n; i++) zuvector_create(1, 1, "group", h);
        state.ResumeTiming();
        zuvector_free_tag("group");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void free_tag_v2(benchmark::State &state)
{
    zuvector2_testing_drop_cache();
    const int n = (int)state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        char h[16];
        for (int i = 0; i < n; i++) zuvector2_create_tsamp(0, nullptr, "group", h, 0, 1);
        state.ResumeTiming();
        zuvector2_free_tag("group");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Keeps the wall time per iteration and the counters of every run while
// printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    std::map<std::string, std::map<std::string, double>> counters;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            std::string name = run.benchmark_name();
            seconds[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            for (const auto &c : run.counters) counters[name][c.first] = c.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_ratio(const RecordingReporter &r, const char *what, const char *ours,
                 const char *baseline, double scale = 1.0)
{
    auto a = r.seconds.find(ours), b = r.seconds.find(baseline);
    if (a == r.seconds.end() || b == r.seconds.end() || b->second <= 0) return;
    std::printf("  %-72s %8.3f\n", what, scale * a->second / b->second);
}

void print_allocs(const RecordingReporter &r, const char *what, const char *name)
{
    auto it = r.counters.find(name);
    if (it == r.counters.end()) return;
    auto get = [&](const char *k) {
        auto c = it->second.find(k);
        return c == it->second.end() ? -1.0 : c->second;
    };
    std::printf("  %-34s mallocs %12.2f  reallocs %8.2f  frees %12.2f", what, get("mallocs"),
                get("reallocs"), get("frees"));
    if (get("zuv2_mallocs") >= 0)
        std::printf("  (module: mallocs %.2f, frees %.2f)", get("zuv2_mallocs"), get("zuv2_frees"));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("points1e6/zuvector2", points_zuvector2)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("points1e6/zuvector", points_zuvector)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("cycles1e5/cache_off", cycles, false)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("cycles1e5/cache_on", cycles, true)->UseRealTime()->Unit(ms);
    for (auto *b : {benchmark::RegisterBenchmark("free_tag/zuvector", free_tag_v1),
                    benchmark::RegisterBenchmark("free_tag/zuvector2", free_tag_v2)})
        b->Arg(10000)->Arg(100000)->Iterations(3)->UseRealTime()->Unit(ms);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios by wall time (below 1: the first is faster):\n");
    print_ratio(reporter, "10^6 points create/fill/get_points/free, zuvector2 / zuvector",
                "points1e6/zuvector2/real_time", "points1e6/zuvector/real_time");
    print_ratio(reporter, "10^5 create/free cycles, cache on / cache off",
                "cycles1e5/cache_on/real_time", "cycles1e5/cache_off/real_time");
    print_ratio(reporter, "zuvector_free_tag, time per vector at 10^5 / at 10^4 (quadratic: ~10)",
                "free_tag/zuvector/100000/iterations:3/real_time",
                "free_tag/zuvector/10000/iterations:3/real_time", 0.1);
    print_ratio(reporter, "zuvector2_free_tag, time per vector at 10^5 / at 10^4 (quadratic: ~10)",
                "free_tag/zuvector2/100000/iterations:3/real_time",
                "free_tag/zuvector2/10000/iterations:3/real_time", 0.1);
#if COUNT_MALLOC
    std::printf("\nAllocations (whole process; per iteration, or per cycle for the cycles):\n");
    print_allocs(reporter, "10^6 points, zuvector2", "points1e6/zuvector2/real_time");
    print_allocs(reporter, "10^6 points, zuvector", "points1e6/zuvector/real_time");
    print_allocs(reporter, "one cycle, cache off", "cycles1e5/cache_off/real_time");
    print_allocs(reporter, "one cycle, cache on", "cycles1e5/cache_on/real_time");
#endif
    return 0;
}

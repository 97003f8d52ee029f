// Grids, slowness tables, grid packets and database-to-vector conversion,
// each against a baseline measured in the same run. Printed at the end:
//   - zugrid_eval of 10^5 points on a 1000 x 1000 grid with the binary
//     search against the plain scan from the start of each axis (the same
//     "first interval" either way; both sides do the same interpolation);
//   - zuvector_eval and zuvector2_eval of 10^3 x values on a 10^5-point
//     vector: both scan (the first point not below x must be found also on
//     unsorted points), shown against each other;
//   - the first zugrid_d2slow of the process (building the table, one
//     travel-time computation per thousandth of a degree) against 10^6
//     later look-ups;
//   - packets of a 500 x 500 x 20 grid written with zugrid_write_fd_zugrid
//     and read with zugrid_read_fd through a pipe, against a raw write and
//     read of the same number of bytes through a pipe;
//   - db2vector of 10^5 rows with five expressions (x, y, hue, saturation,
//     size) against evaluating the same five compiled expressions on every
//     row with db_expr_eval alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db2vector.h"
#include "tabdb.h"
#include "zugrid.h"
#include "zugrid_testing.h"
#include "zuvector.h"
#include "zuvector2.h"

namespace {

// Filled by record and read by print_ratio only after every benchmark has run; keys are the names
// Google Benchmark reports, which end in "/real_time" for runs registered with UseRealTime, plus
// the two names slowness writes itself.
std::map<std::string, double> seconds;

// A later value under the same name replaces the earlier one, so each key holds the last
// measurement of its benchmark.
void record(const std::string &name, double s)
{
    seconds[name] = s;
}

// ------------------------------------------------------------ evaluation

ZUGrid *big_grid()
{
    // Built once and shared by both grid_eval runs; it is made before their timed loop, so
    // building never counts, and it is never freed.
    static ZUGrid *g = nullptr;
    if (g) return g;
    std::vector<float> ax(1000);
    // Both axes run 0.0, 0.1, ..., 99.9, so the grid covers 0 to 99.9 in x and y.
    for (int i = 0; i < 1000; i++) ax[i] = (float)i * 0.1f;
    g = zugrid_create(nullptr, 1000, ax.data(), nullptr, nullptr, 1000, ax.data(), nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
    std::vector<float> v(1000000);
    // 1000 x 1000 values, one per node, repeating every 977 so neighbouring rows differ.
    for (size_t i = 0; i < v.size(); i++) v[i] = (float)(i % 977);
    zugrid_put_zugrid(g, 1, v.data(), 0, 0);
    return g;
}

void grid_eval(benchmark::State &state, bool linear)
{
    ZUGrid *g = big_grid();
    std::vector<float> xs(100000), ys(100000);
    unsigned seed = 1;
    for (size_t i = 0; i < xs.size(); i++) {
        // A fixed linear congruential sequence from seed 1, so the binary and scan runs evaluate
        // exactly the same points.
        seed = seed * 1103515245u + 12345u;
        // seed % 99900 / 1000 lies in 0 to 99.899 (for example 99899 gives 99.899), always inside
        // the axes' 0 to 99.9.
        xs[i] = (float)(seed % 99900) / 1000.0f;
        seed = seed * 1103515245u + 12345u;
        ys[i] = (float)(seed % 99900) / 1000.0f;
    }
    float *out = nullptr;
    int size = 0;
    // A global switch read inside zugrid; it is set back to 0 after the loop so the benchmarks
    // that follow use the binary search.
    zugrid_testing_linear_search = linear ? 1 : 0;
    for (auto _ : state) {
        zugrid_eval_zugrid(g, 0, (int)xs.size(), xs.data(), ys.data(), "bilinear", "none", &out, &size);
        benchmark::DoNotOptimize(out[0]);
    }
    zugrid_testing_linear_search = 0;
    // out is released once with free after the last iteration, so every call writes its results
    // through the same pointer.
    free(out);
}

void vector_eval(benchmark::State &state, int gen)
{
    const int n = 100000;
    char h[16];
    std::vector<double> ys(n);
    if (gen == 1) {
        zuvector_create(n, 1, "bench", h);
        for (int i = 0; i < n; i++) {
            // y equals x and x rises from 0 to 99999, so the points are sorted and every evaluated
            // x falls inside them.
            double y = i;
            zuvector_append(h, -1, (double)i, &y, nullptr);
        }
    } else {
        zuvector2_create(n, 1, "bench", h);
        for (int i = 0; i < n; i++) {
            double y = i;
            zuvector2_append(h, -1, (double)i, &y, nullptr);
        }
    }
    for (auto _ : state) {
        double y = 0;
        // x runs from 0 to 999 * 97.3 = 97202.7, spread across the vector.
        for (int k = 0; k < 1000; k++) {
            if (gen == 1)
                zuvector_eval(h, (k * 97.3), &y);
            else
                zuvector2_eval(h, (k * 97.3), &y);
        }
        benchmark::DoNotOptimize(y);
    }
    if (gen == 1)
        zuvector_free(h);
    else
        zuvector2_free(h);
}

// -------------------------------------------------------------- slowness

void slowness(benchmark::State &state)
{
    for (auto _ : state) {
        double s;
        auto t0 = std::chrono::steady_clock::now();
        // The first call in the process pays for building the table; it is timed apart from the
        // look-ups, and Iterations(1) in main makes sure it happens only once.
        zugrid_d2slow("iasp91", "P", nullptr, &s, 33, 0, 10);
        auto t1 = std::chrono::steady_clock::now();
        double sum = 0;
        for (int i = 0; i < 1000000; i++) {
            // Distances cycle from 0.5 to 0.5 + 169999 * 0.001 = 170.499 degrees, every 170000
            // calls.
            zugrid_d2slow("iasp91", "P", nullptr, &s, 33, 0, 0.5 + (i % 170000) * 0.001);
            sum += s;
        }
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(sum);
        // These names have no "/real_time" suffix because they come straight from here, not from
        // the reporter; print_ratio looks them up the same way.
        record("slowness/first_call", std::chrono::duration<double>(t1 - t0).count());
        record("slowness/1e6_lookups", std::chrono::duration<double>(t2 - t1).count());
    }
}

// --------------------------------------------------------------- packets

ZUGrid *packet_grid()
{
    static ZUGrid *g = nullptr;
    if (g) return g;
    std::vector<float> ax(500);
    for (int i = 0; i < 500; i++) ax[i] = (float)i;
    g = zugrid_create("s1", 500, ax.data(), nullptr, nullptr, 500, ax.data(), nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
    std::vector<float> v(500 * 500 * 20);
    for (size_t i = 0; i < v.size(); i++) v[i] = (float)i;
    // Twenty values per node, as the 500 * 500 * 20 values in v supply.
    zugrid_put_zugrid(g, 20, v.data(), 0, 1);
    return g;
}

void packets(benchmark::State &state, bool raw)
{
    ZUGrid *g = packet_grid();
    unsigned char *p = nullptr;
    int len = 0, alloc = 0;
    // Done once outside the loop; its byte count len is what the raw side sends, so both sides
    // move the same amount of grid data.
    zugrid_stuff_zugrid(g, &p, &len, &alloc);
    // Room for the 4-byte length the raw writer sends first, plus the len bytes.
    std::vector<char> in((size_t)len + 4);
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) state.SkipWithError("pipe");
        // A pipe holds only a limited amount, far less than this grid, so writing and reading in
        // the same thread would block forever; the writer runs in its own thread.
        std::thread writer([&] {
            if (raw) {
                int32_t n = len;
                (void)!write(fds[1], &n, 4);
                long done = 0;
                while (done < len) {
                    ssize_t w = write(fds[1], p + done, (size_t)(len - done));
                    if (w <= 0) break;
                    done += w;
                }
            } else {
                zugrid_write_fd_zugrid(g, fds[1]);
            }
            // Closing the write end makes the reader's read return 0 once all bytes are drained,
            // which ends the raw read loop.
            close(fds[1]);
        });
        if (raw) {
            long got = 0;
            ssize_t r;
            while ((r = read(fds[0], in.data() + got, in.size() - (size_t)got)) > 0) got += r;
            benchmark::DoNotOptimize(got);
        } else {
            ZUGrid *r = nullptr;
            zugrid_read_fd(fds[0], &r);
            benchmark::DoNotOptimize(r);
            zugrid_free_zugrid(r);
        }
        // Joined before the read end is closed, so the writer never writes into a pipe with no
        // reader.
        writer.join();
        close(fds[0]);
    }
    free(p);
}

// ------------------------------------------------------------ db2vector

DbCursor rows()
{
    // Built once on first use and shared by to_vector and eval_only, so both convert the same 10^5
    // rows and building is never timed.
    static DbCursor t;
    static bool made = false;
    if (made) return t;
    DbCursor db = db_temporary("css3.0");
    t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    for (long i = 0; i < 100000; i++)
        db_add_values(t, nullptr, "lat", (double)(i % 180) - 90, "lon", (double)(i % 360) - 180, "depth",
                      (double)(i % 700), "ndef", i % 50, "mb", 3.0 + (double)(i % 30) / 10, "orid", i + 1, nullptr);
    made = true;
    return t;
}

// The same five expressions go to db2vector and to eval_only; "mb*2" makes one of them more than a
// plain field.
const char *kExpr[5] = {"lon", "lat", "depth", "ndef", "mb*2"};

void to_vector(benchmark::State &state)
{
    DbCursor t = rows();
    for (auto _ : state) {
        char h[16];
        ZUVector *v = db2vector(t, kExpr[0], kExpr[1], kExpr[2], kExpr[3], kExpr[4], nullptr, 180, 300, 1, 5,
                                nullptr, h);
        benchmark::DoNotOptimize(v);
        zuvector_free(h);
    }
}

void eval_only(benchmark::State &state)
{
    DbCursor t = rows();
    DbExpression *e[5];
    // Compiling happens before the timed loop, so only evaluation is measured, as in db2vector's
    // own work per row.
    for (int k = 0; k < 5; k++) db_expr_compile(t, kExpr[k], &e[k], DB_TYPE_REAL);
    long n = 0;
    db_get_property(t, DB_PROP_RECORD_COUNT, &n);
    for (auto _ : state) {
        double sum = 0;
        // A copy of the table cursor whose record index is stepped from 0 to n - 1.
        DbCursor r = t;
        for (long i = 0; i < n; i++) {
            r.record = i;
            for (int k = 0; k < 5; k++) {
                double v = 0;
                db_expr_eval(r, e[k], 0, &v);
                sum += v;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    for (int k = 0; k < 5; k++) db_expr_free(e[k]);
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Only per-iteration runs are kept: aggregate rows and runs that called SkipWithError
            // are dropped, and the mean wall time per iteration is accumulated time over
            // iterations.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            record(run.benchmark_name(), run.real_accumulated_time / static_cast<double>(run.iterations));
        }
        // The usual console output is still printed after recording.
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_ratio(const char *what, const char *a, const char *b)
{
    auto x = seconds.find(a), y = seconds.find(b);
    // A ratio is left out when either run is missing (for instance filtered out by
    // --benchmark_filter) or its denominator is not positive.
    if (x == seconds.end() || y == seconds.end() || y->second <= 0) return;
    std::printf("  %-76s %10.3f\n", what, x->second / y->second);
}

} // namespace

int main(int argc, char **argv)
{
    const auto ms = benchmark::kMillisecond;
    // The extra argument after the function is passed on to grid_eval, so one function serves both
    // the binary and the scan run.
    benchmark::RegisterBenchmark("grid_eval/binary", grid_eval, false)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("grid_eval/scan", grid_eval, true)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("vector_eval/zuvector", vector_eval, 1)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("vector_eval/zuvector2", vector_eval, 2)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("slowness", slowness)->Iterations(1)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("packets/zugrid_fd", packets, false)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("packets/raw", packets, true)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("rows1e5/db2vector", to_vector)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("rows1e5/db_expr_eval", eval_only)->UseRealTime()->Unit(ms);

    benchmark::Initialize(&argc, argv);
    // Unknown options end the program with status 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios by wall time (below 1: the first is faster):\n");
    print_ratio("zugrid_eval 10^5 points on 1000x1000, binary search / plain scan", "grid_eval/binary/real_time",
                "grid_eval/scan/real_time");
    print_ratio("10^3 evaluations on a 10^5-point vector, zuvector2_eval / zuvector_eval",
                "vector_eval/zuvector2/real_time", "vector_eval/zuvector/real_time");
    print_ratio("first zugrid_d2slow (table build) / 10^6 later look-ups", "slowness/first_call",
                "slowness/1e6_lookups");
    print_ratio("500x500x20 grid through a pipe, packet stream / raw write+read of the bytes",
                "packets/zugrid_fd/real_time", "packets/raw/real_time");
    print_ratio("10^5 rows, db2vector with 5 expressions / db_expr_eval of the 5 alone",
                "rows1e5/db2vector/real_time", "rows1e5/db_expr_eval/real_time");
    return 0;
}

// Station-channel cache.
//
// 1. Build: zuscv_create_cache over a wfdisc table of 1,000,000 rows
//    (2,000 station-channels) with 1, 2, 4 and 8 worker threads; printed as
//    speed-up against the one-thread build of the same run.
// 2. Cut: 100 channels x 1 hour (20 samples/s, s4 files, the hour straddles
//    two hourly rows of each channel) out of 100,000 wfdisc rows.
//    Ours: zuscv_subset of the hour for each channel (index search of the
//    cache's database) and zuscv_trace_get_table with loading, which reads
//    and converts the samples of every row in the window.
//    Peer: the same rows in an SQLite table with an index on (sta, chan,
//    time), one SELECT per channel for the rows overlapping the hour, then
//    pread of each row's bytes in the window and the same big-endian to
//    float conversion. Printed as ours / SQLite by wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "../tests/lib/utility/zelkutil/wfdisc_archive.h"
#include "zuscv.h"

namespace {

// Scratch directory made by mkdtemp in main; every generated file lives under it, and it is
// removed with rm -rf at exit.
std::string g_dir;
// zuscv handles keyed by worker-thread count (1, 2, 4, 8), all over the same big wfdisc table, so
// each build benchmark finds its handle by its count.
std::map<int, std::string> g_build_handles;
std::string g_cut_handle;
const double kT0 = 1.2e9;
const int kChannels = 100;
const double kRate = 20.0;
const long kHour = 72000;
// The cut hour runs from the middle of each channel's first hourly row to the middle of its
// second, so every window spans both rows.
const double kCutStart = kT0 + 1800.0, kCutEnd = kT0 + 5400.0;

// Station code of cut channel c, zero-padded to three digits: c = 7 gives "C007".
std::string cut_sta(int c)
{
    char b[16];
    snprintf(b, sizeof b, "C%03d", c);
    return b;
}

// Writes cut.wfdisc and one sample file per channel, and returns false when a file cannot be
// opened. The 200 channel rows are written first; the filler rows are then appended through a
// second open.
bool make_cut_archive()
{
    // Two hourly rows per channel with their files, then filler rows.
    std::string db = g_dir + "/cut";
    FILE *f = fopen((db + ".wfdisc").c_str(), "w");
    if (!f) return false;
    std::vector<char> bytes(static_cast<size_t>(2 * kHour) * 4);
    for (int c = 0; c < kChannels; c++) {
        for (long i = 0; i < 2 * kHour; i++) {
            int32_t v = static_cast<int32_t>(10000 * std::sin(i * 0.01 + c));
            uint32_t u = static_cast<uint32_t>(v);
            // Stores each 32-bit sample most significant byte first, the order cut_sqlite decodes:
            // 0x01020304 is written as 01 02 03 04.
            for (int k = 0; k < 4; k++) bytes[static_cast<size_t>(4 * i + k)] = static_cast<char>(u >> (24 - 8 * k));
        }
        std::string file = cut_sta(c) + ".w";
        FILE *w = fopen((g_dir + "/" + file).c_str(), "wb");
        if (!w) return false;
        fwrite(bytes.data(), 1, bytes.size(), w);
        fclose(w);
        for (int h = 0; h < 2; h++) {
            double t = kT0 + 3600.0 * h;
            // Row h points at byte h * kHour * 4 of the shared file (0 or 288,000). Its end time
            // is that of its last sample: t + 71999 / 20 = t + 3599.95.
            fprintf(f, "%s\n",
                    wfdisc_row(cut_sta(c).c_str(), "BHZ", t, t + (kHour - 1) / kRate, c * 2 + h + 1, kHour, kRate,
                               ".", file.c_str(), h * kHour * 4)
                        .c_str());
        }
    }
    fclose(f);
    // Filler: other stations, no files.
    FILE *a = fopen((db + ".wfdisc").c_str(), "a");
    // 99,800 filler rows bring the table to 100,000. Stations F0000 to F4999 repeat every 5000
    // rows, and each repetition is one hour later, which gives 20 hours.
    for (long i = 0; i < 100000 - 2 * kChannels; i++) {
        char sta[16];
        snprintf(sta, sizeof sta, "F%04ld", i % 5000);
        double t = kT0 + 3600.0 * (i / 5000);
        fprintf(a, "%s\n", wfdisc_row(sta, "BHZ", t, t + 3599.95, 1000 + i).c_str());
    }
    fclose(a);
    return true;
}

// Each iteration rebuilds the cache of the handle made for this thread count. The first failure
// marks the run as errored and ends it.
void build(benchmark::State &state, int threads)
{
    const std::string &h = g_build_handles[threads];
    for (auto _ : state) {
        if (zuscv_create_cache(h.c_str()) != 0) {
            state.SkipWithError("zuscv_create_cache failed");
            break;
        }
    }
}

// Times the zuscv cut of all 100 channels per iteration. Traces and station-channel results are
// freed inside the loop, so memory does not grow with the iteration count.
void cut_ours(benchmark::State &state)
{
    ZUSCV *scv = zuscv_get(g_cut_handle.c_str());
    long total = 0;
    for (auto _ : state) {
        total = 0;
        for (int c = 0; c < kChannels; c++) {
            std::string key = cut_sta(c) + " BHZ";
            ZUSCVStaChan *sc = nullptr;
            ItemList *traces = nullptr;
            if (zuscv_subset(g_cut_handle.c_str(), key.c_str(), kCutStart, kCutEnd, 1, 0, 0, &sc) != 0 ||
                zuscv_trace_get_table(scv, sc, kCutStart, kCutEnd, 2, 0, &traces) != 0) {
                state.SkipWithError("cut failed");
                break;
            }
            // Adds up the samples of every returned trace. total is reset on each iteration, so
            // the counter reports a single pass.
            for (long i = 0; i < list_count(traces); i++) total += ((ZUSCVTrace *)list_get(traces, i))->nsamp;
            zuscv_trace_free_table(traces);
            zuscv_stachan_free(sc);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["samples"] = static_cast<double>(total);
}

#ifdef QV_HAVE_SQLITE
sqlite3 *g_sql = nullptr;

// Loads the same 100,000 rows as cut.wfdisc into SQLite. All inserts share the transaction opened
// by BEGIN, and the index is built once after COMMIT; only that last exec decides the return
// value.
bool make_sqlite()
{
    if (sqlite3_open((g_dir + "/cut.sqlite").c_str(), &g_sql) != SQLITE_OK) return false;
    sqlite3_exec(g_sql,
                 "CREATE TABLE wfdisc(sta TEXT, chan TEXT, time REAL, endtime REAL, nsamp INTEGER, samprate REAL, "
                 "dfile TEXT, foff INTEGER); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(g_sql, "INSERT INTO wfdisc VALUES(?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    auto add = [&](const std::string &sta, double t, long nsamp, const std::string &file, long foff) {
        sqlite3_bind_text(ins, 1, sta.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, "BHZ", -1, SQLITE_STATIC);
        sqlite3_bind_double(ins, 3, t);
        sqlite3_bind_double(ins, 4, t + (nsamp - 1) / kRate);
        sqlite3_bind_int64(ins, 5, nsamp);
        sqlite3_bind_double(ins, 6, kRate);
        sqlite3_bind_text(ins, 7, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins, 8, foff);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    };
    for (int c = 0; c < kChannels; c++)
        for (int h = 0; h < 2; h++) add(cut_sta(c), kT0 + 3600.0 * h, kHour, cut_sta(c) + ".w", h * kHour * 4);
    for (long i = 0; i < 100000 - 2 * kChannels; i++) {
        char sta[16];
        snprintf(sta, sizeof sta, "F%04ld", i % 5000);
        // Filler rows name a file that is never written; the benchmark queries only C stations, so
        // those rows are never read.
        add(sta, kT0 + 3600.0 * (i / 5000), kHour, "none.w", 0);
    }
    sqlite3_finalize(ins);
    return sqlite3_exec(g_sql, "COMMIT; CREATE INDEX wf_sct ON wfdisc(sta, chan, time);", nullptr, nullptr,
                        nullptr) == SQLITE_OK;
}

// For each channel, selects the rows that overlap the hour, reads only the samples inside it with
// pread, and decodes them to float.
void cut_sqlite(benchmark::State &state)
{
    sqlite3_stmt *q = nullptr;
    // A row overlaps the window when it starts before the window's end and ends after its start.
    // The (sta, chan, time) index covers the two equalities and the bound on time.
    sqlite3_prepare_v2(g_sql,
                       "SELECT time, nsamp, samprate, dfile, foff FROM wfdisc WHERE sta = ? AND chan = ? AND "
                       "time < ? AND endtime > ? ORDER BY time",
                       -1, &q, nullptr);
    long total = 0;
    std::vector<char> raw;
    for (auto _ : state) {
        total = 0;
        for (int c = 0; c < kChannels; c++) {
            std::string sta = cut_sta(c);
            sqlite3_bind_text(q, 1, sta.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(q, 2, "BHZ", -1, SQLITE_STATIC);
            sqlite3_bind_double(q, 3, kCutEnd);
            sqlite3_bind_double(q, 4, kCutStart);
            while (sqlite3_step(q) == SQLITE_ROW) {
                double t = sqlite3_column_double(q, 0);
                long nsamp = sqlite3_column_int64(q, 1);
                double rate = sqlite3_column_double(q, 2);
                std::string file = g_dir + "/" + reinterpret_cast<const char *>(sqlite3_column_text(q, 3));
                long foff = sqlite3_column_int64(q, 4);
                // Index of the first sample at or after kCutStart; the 1e-3 slack keeps a sample
                // that lies on the boundary despite rounding. For the first row this is ceil(1800
                // * 20) = 36000; for the second row the negative value clamps to 0.
                long first = std::max(0L, static_cast<long>(std::ceil((kCutStart - t) * rate - 1e-3)));
                // Index of the last sample at or before kCutEnd, capped at the row's last sample.
                // First row: min(71999, 108000) = 71999, so 36000 samples; second row: floor(1800
                // * 20) = 36000, so 36001. That is 72,001 samples per channel and 7,200,100 in
                // all.
                long last = std::min(nsamp - 1, static_cast<long>(std::floor((kCutEnd - t) * rate + 1e-3)));
                if (last < first) continue;
                long n = last - first + 1;
                raw.resize(static_cast<size_t>(n) * 4);
                int fd = open(file.c_str(), O_RDONLY);
                // The read starts at the row's offset plus 4 bytes for each sample skipped before
                // the window.
                ssize_t got = pread(fd, raw.data(), raw.size(), foff + first * 4);
                close(fd);
                if (got != static_cast<ssize_t>(raw.size())) {
                    state.SkipWithError("short read");
                    break;
                }
                std::vector<float> out(static_cast<size_t>(n));
                // Assembles each big-endian 4-byte sample into a signed 32-bit integer before
                // converting it to float, which matches how make_cut_archive wrote them.
                for (long i = 0; i < n; i++) {
                    const unsigned char *b = reinterpret_cast<const unsigned char *>(raw.data()) + 4 * i;
                    out[static_cast<size_t>(i)] =
                        static_cast<float>(static_cast<int32_t>((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 |
                                                                (uint32_t)b[2] << 8 | b[3]));
                }
                benchmark::DoNotOptimize(out.data());
                total += n;
            }
            // Resets the statement so it can be bound and stepped again for the next channel.
            sqlite3_reset(q);
        }
    }
    sqlite3_finalize(q);
    state.counters["samples"] = static_cast<double>(total);
}
#endif

// Console reporter that also records each benchmark's mean wall time per iteration by name, so
// main can print ratios after all runs.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Records only plain iteration runs; aggregates, errored runs and runs with no
            // iterations are left out.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    char tmpl[] = "/tmp/bench_zuscv_XXXXXX";
    g_dir = mkdtemp(tmpl);
    std::printf("Generating 1,000,000 wfdisc rows and the cut archive in %s ...\n", g_dir.c_str());
    if (!write_wfdisc_archive(g_dir + "/big.wfdisc", 1000000, 400, [](long) { return std::string(); }) ||
        !make_cut_archive()) {
        std::fprintf(stderr, "bench_zuscv: cannot generate the data\n");
        return 1;
    }
    // Handles are created before registration, so the timed loop in build measures only
    // zuscv_create_cache.
    for (int t : {1, 2, 4, 8}) {
        std::string n = std::to_string(t), db = g_dir + "/big";
        char h[64];
        char *args[] = {(char *)"-nthreads", (char *)n.c_str(), (char *)db.c_str()};
        if (zuscv_create(3, args, h) != 0) {
            std::fprintf(stderr, "bench_zuscv: zuscv_create failed\n");
            return 1;
        }
        g_build_handles[t] = h;
        benchmark::RegisterBenchmark(("build/threads:" + n).c_str(), build, t)->Unit(benchmark::kMillisecond);
    }
    {
        std::string db = g_dir + "/cut";
        char h[64];
        char *args[] = {(char *)db.c_str()};
        if (zuscv_create(1, args, h) != 0) return 1;
        g_cut_handle = h;
        benchmark::RegisterBenchmark("cut/zuscv", cut_ours)->Unit(benchmark::kMillisecond);
    }
#ifdef QV_HAVE_SQLITE
    if (!make_sqlite()) return 1;
    benchmark::RegisterBenchmark("cut/sqlite", cut_sqlite)->Unit(benchmark::kMillisecond);
#endif
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nStation-channel cache build over 1,000,000 rows, speed-up against 1 thread:\n");
    // Speed-up is the one-thread time divided by the t-thread time: 800 ms against 200 ms prints
    // 4.00x. Counts with no recorded time, because they were filtered out or failed, are skipped.
    for (int t : {2, 4, 8}) {
        auto a = reporter.seconds.find("build/threads:1"), b = reporter.seconds.find("build/threads:" + std::to_string(t));
        if (a != reporter.seconds.end() && b != reporter.seconds.end())
            std::printf("  %d threads %8.2fx\n", t, a->second / b->second);
    }
#ifdef QV_HAVE_SQLITE
    // A ratio below 1 means the zuscv cut was faster than SQLite plus raw reads.
    auto o = reporter.seconds.find("cut/zuscv"), s = reporter.seconds.find("cut/sqlite");
    if (o != reporter.seconds.end() && s != reporter.seconds.end())
        std::printf("\nCut of 100 channels x 1 hour, ours / SQLite + raw reads by wall time: %.3f\n",
                    o->second / s->second);
    sqlite3_close(g_sql);
#endif
    for (auto &kv : g_build_handles) zuscv_destroy(kv.second.c_str());
    zuscv_destroy(g_cut_handle.c_str());
    std::string cmd = "rm -rf " + g_dir;
    if (system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_zuscv: could not remove %s\n", g_dir.c_str());
    return 0;
}

// Reading samples: trace_read_samples of 10^7 samples from an s4 file and
// from a miniSEED file (Steim-2 records), each against a plain read() of
// the same file's bytes into memory (no conversion, no decoding); from f4
// and t8 files against the same read and conversion by hand without the
// test that makes non-finite samples gaps. The s4
// side converts every big-endian integer to a float; the miniSEED side
// parses and decompresses every record and places its samples on the
// row's grid. The ratios (ours / read(), by wall time) are printed at the
// end.
//
// A day of samples (100 Hz) read into a database series: the same work by
// hand with each sample placed by the row's start and its index against
// the former running sum of the interval (the change alone), the reader
// itself against the running sum by hand, and against the plain read of
// those samples alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <libmseed.h>

#include "tabdb.h"
#include "waveseg.h"
#include "zuvector2.h"

namespace {

constexpr long kSamples = 10000000;
constexpr long kDay = 8640001; // a day at 100 Hz, both ends included
const double kT0 = 1296474900.0;
std::string g_dir;
DbCursor g_db;

// A smooth signal with some noise: compresses the way real data does.
int32_t sample(long i)
{
    return static_cast<int32_t>(20000 * std::sin(i * 0.001) + 300 * std::sin(i * 0.37) + (i * 7919 % 41) - 20);
}

void keep_record(char *record, int reclen, void *arg)
{
    static_cast<std::string *>(arg)->append(record, static_cast<size_t>(reclen));
}

bool make_files()
{
    std::string s4(static_cast<size_t>(kSamples) * 4, '\0');
    std::vector<int32_t> v(static_cast<size_t>(kSamples));
    for (long i = 0; i < kSamples; i++) {
        int32_t x = sample(i);
        v[static_cast<size_t>(i)] = x;
        uint32_t u = static_cast<uint32_t>(x);
        for (int k = 0; k < 4; k++) s4[static_cast<size_t>(4 * i + k)] = static_cast<char>(u >> (24 - 8 * k));
    }
    std::ofstream(g_dir + "/data.s4", std::ios::binary) << s4;
    // The same samples as little-endian 4-byte floats and big-endian
    // 8-byte floats.
    {
        std::string f4(static_cast<size_t>(kSamples) * 4, '\0'), t8(static_cast<size_t>(kSamples) * 8, '\0');
        for (long i = 0; i < kSamples; i++) {
            const float f = static_cast<float>(v[static_cast<size_t>(i)]) * 0.001f;
            uint32_t u;
            memcpy(&u, &f, 4);
            for (int k = 0; k < 4; k++) f4[static_cast<size_t>(4 * i + k)] = static_cast<char>(u >> (8 * k));
            const double d = f;
            uint64_t w;
            memcpy(&w, &d, 8);
            for (int k = 0; k < 8; k++) t8[static_cast<size_t>(8 * i + k)] = static_cast<char>(w >> (56 - 8 * k));
        }
        std::ofstream(g_dir + "/data.f4", std::ios::binary) << f4;
        std::ofstream(g_dir + "/data.t8", std::ios::binary) << t8;
    }
    MSRecord *msr = msr_init(nullptr);
    strcpy(msr->network, "XX");
    strcpy(msr->station, "BENCH");
    strcpy(msr->channel, "HHZ");
    msr->starttime = static_cast<hptime_t>(std::llround(kT0 * HPTMODULUS));
    msr->samprate = 100;
    msr->reclen = 4096;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->datasamples = v.data();
    msr->numsamples = kSamples;
    msr->sampletype = 'i';
    std::string ms;
    int64_t packed = 0;
    msr_pack(msr, keep_record, &ms, &packed, 1, 0);
    msr->datasamples = nullptr;
    msr_free(&msr);
    if (packed != kSamples) return false;
    std::ofstream(g_dir + "/data.mseed", std::ios::binary) << ms;

    char end[32];
    snprintf(end, sizeof end, "%.5f", kT0 + (kSamples - 1) / 100.0);
    std::string rows;
    for (const char *dt : {"s4", "sd"}) {
        char line[512];
        snprintf(line, sizeof line,
                 "%-6s %-8s %17.5f %8ld %8ld %8ld %17s %8ld %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s %-32s %10ld "
                 "%8ld %17.5f\n",
                 "BENCH", "HHZ", kT0, -1L, -1L, 2011031L, end, kSamples, 100.0, 1.0, 1.0, "-", "-", dt, "-", ".",
                 dt[0] == 's' && dt[1] == '4' ? "data.s4" : "data.mseed", 0L, -1L, 0.0);
        rows += line;
    }
    // The first day of the s4 samples as a row of its own.
    {
        char line[512], dend[32];
        snprintf(dend, sizeof dend, "%.5f", kT0 + (kDay - 1) / 100.0);
        snprintf(line, sizeof line,
                 "%-6s %-8s %17.5f %8ld %8ld %8ld %17s %8ld %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s %-32s %10ld "
                 "%8ld %17.5f\n",
                 "DAY", "HHZ", kT0, -1L, -1L, 2011031L, dend, kDay, 100.0, 1.0, 1.0, "-", "-", "s4", "-", ".",
                 "data.s4", 0L, -1L, 0.0);
        rows += line;
    }
    // Rows 3 and 4: the float files.
    for (const char *dt : {"f4", "t8"}) {
        char line[512];
        snprintf(line, sizeof line,
                 "%-6s %-8s %17.5f %8ld %8ld %8ld %17s %8ld %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s %-32s %10ld "
                 "%8ld %17.5f\n",
                 "FLOAT", "HHZ", kT0, -1L, -1L, 2011031L, end, kSamples, 100.0, 1.0, 1.0, "-", "-", dt, "-", ".",
                 dt[0] == 'f' ? "data.f4" : "data.t8", 0L, -1L, 0.0);
        rows += line;
    }
    std::ofstream(g_dir + "/bench.wfdisc") << rows;
    return db_open((g_dir + "/bench").c_str(), "r", &g_db) == 0;
}

void plain_read(benchmark::State &state, const char *file)
{
    std::string path = g_dir + "/" + file;
    struct stat st;
    stat(path.c_str(), &st);
    std::vector<char> buf(static_cast<size_t>(st.st_size));
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        size_t done = 0;
        while (done < buf.size()) {
            ssize_t n = read(fd, buf.data() + done, buf.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        benchmark::DoNotOptimize(buf.data());
    }
}

void trace_read(benchmark::State &state, long row)
{
    DbCursor wf = db_locate(g_db, nullptr, "wfdisc", nullptr, nullptr);
    wf.record = row;
    float *buf = nullptr;
    long size = 0;
    for (auto _ : state) {
        double t1, t2;
        long n = 0;
        if (trace_read_samples(wf, nullptr, &buf, &size, kT0, kT0 + 1e6, &t1, &t2, &n, nullptr, nullptr) != 0 ||
            n != kSamples) {
            state.SkipWithError("trace_read_samples failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    free(buf);
}

// The last 10 minutes of the miniSEED row (its records in time order): the
// reader against the record library reading the same window of the file
// into its traces.
const double kWindowEnd = kT0 + (kSamples - 1) / 100.0, kWindowStart = kWindowEnd - 600;

void window_at_end(benchmark::State &state)
{
    DbCursor wf = db_locate(g_db, nullptr, "wfdisc", nullptr, nullptr);
    wf.record = 1;
    float *buf = nullptr;
    long size = 0;
    for (auto _ : state) {
        double t1, t2;
        long n = 0;
        if (trace_read_samples(wf, nullptr, &buf, &size, kWindowStart, kWindowEnd, &t1, &t2, &n, nullptr, nullptr) !=
                0 ||
            n != 60001) {
            state.SkipWithError("trace_read_samples failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    free(buf);
}

void library_window_at_end(benchmark::State &state)
{
    const std::string path = g_dir + "/data.mseed";
    for (auto _ : state) {
        MSTraceGroup *mstg = nullptr;
        if (ms_readtraces_timewin(&mstg, path.c_str(), 0, -1.0, -1.0,
                                  static_cast<hptime_t>(std::llround(kWindowStart * HPTMODULUS)),
                                  static_cast<hptime_t>(std::llround(kWindowEnd * HPTMODULUS)), 0, 1, 1,
                                  0) != MS_NOERROR ||
            !mstg || mstg->numtraces != 1) {
            state.SkipWithError("ms_readtraces_timewin failed");
            mst_freegroup(&mstg);
            break;
        }
        benchmark::DoNotOptimize(mstg->traces->datasamples);
        mst_freegroup(&mstg);
    }
}

// The float files read and converted by hand with no test of the values
// (as the reader did before it made non-finite samples gaps): the floor
// for the reader's conversion with that test.
void float_by_hand(benchmark::State &state, const char *file)
{
    const bool eight = file[std::strlen(file) - 1] == '8';
    const std::string path = g_dir + "/" + file;
    const size_t per = 16384, size = eight ? 8 : 4;
    std::vector<unsigned char> chunk(per * size);
    std::vector<float> out(static_cast<size_t>(kSamples));
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        for (size_t done = 0; done < static_cast<size_t>(kSamples); done += per) {
            const size_t k = std::min(per, static_cast<size_t>(kSamples) - done), want = k * size;
            size_t got = 0;
            while (got < want) {
                ssize_t n = read(fd, chunk.data() + got, want - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            float *o = out.data() + done;
            const unsigned char *raw = chunk.data();
            if (eight) {
                for (size_t i = 0; i < k; i++) {
                    uint64_t w = 0;
                    for (int b = 0; b < 8; b++) w = (w << 8) | raw[8 * i + static_cast<size_t>(b)];
                    double d;
                    memcpy(&d, &w, 8);
                    o[i] = static_cast<float>(d);
                }
            } else {
                for (size_t i = 0; i < k; i++) {
                    const uint32_t u = uint32_t(raw[4 * i]) | (uint32_t(raw[4 * i + 1]) << 8) |
                                       (uint32_t(raw[4 * i + 2]) << 16) | (uint32_t(raw[4 * i + 3]) << 24);
                    memcpy(o + i, &u, 4);
                }
            }
        }
        close(fd);
        benchmark::DoNotOptimize(out.data());
    }
}

// The database series of the day row (the reader widens the window by 11 s).
void day_series(benchmark::State &state)
{
    for (auto _ : state) {
        ZUVector2 *v = zuvector2_create_tsamp_from_db(g_db, "DAY", "HHZ", kT0 + 11, kT0 + (kDay - 1) / 100.0 - 11, 0,
                                                      1, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!v || v->count != kDay) {
            state.SkipWithError("zuvector2_create_tsamp_from_db failed");
            break;
        }
        benchmark::DoNotOptimize(v->data);
        zuvector2_free_vector(v);
    }
}

// The same work as the reader's, done by hand: a series of gaps, the
// row's samples read, then placed as the reader places them (gap marker
// compared, calibration factor applied). kRead: only the read (the floor
// any placement stands on); kStepping: each sample's time by a running sum
// of the interval, as the reader used to; kIndexed: from the start and the
// index, as it does now.
enum Placement { kRead, kStepping, kIndexed };
void day_by_hand(benchmark::State &state, Placement how)
{
    DbCursor wf = db_locate(g_db, nullptr, "wfdisc", nullptr, nullptr);
    wf.record = 2;
    float *buf = nullptr;
    long size = 0;
    float gap = 0;
    trace_fill_gap_marker(&gap, 1);
    const double ws = kT0, we = kT0 + (kDay - 1) / 100.0, sr = 100.0, t0 = kT0, factor = 1.0;
    const long n = kDay;
    for (auto _ : state) {
        std::vector<double> data;
        if (how != kRead) data.assign(static_cast<size_t>(n), 3.4e38);
        double t1 = 0, t2 = 0;
        long got = 0;
        if (trace_read_samples(wf, nullptr, &buf, &size, ws, we, &t1, &t2, &got, nullptr, nullptr) != 0 ||
            got != kDay) {
            state.SkipWithError("trace_read_samples failed");
            break;
        }
        const double rate = sr;
        if (how == kStepping) {
            double t = t1;
            for (long s = 0; s < got; s++, t += 1.0 / rate) {
                double idx = std::floor((t - t0) * sr + 0.5);
                if (idx < 0) continue;
                if (idx > static_cast<double>(n - 1)) break;
                float x = buf[s];
                data[static_cast<size_t>(idx)] = x == gap ? 3.4e38 : factor * x;
            }
        } else if (how == kIndexed) {
            const double interval = 1.0 / rate;
            for (long s = 0; s < got; s++) {
                double t = t1 + static_cast<double>(s) * interval;
                double idx = std::floor((t - t0) * sr + 0.5);
                if (idx < 0) continue;
                if (idx > static_cast<double>(n - 1)) break;
                float x = buf[s];
                data[static_cast<size_t>(idx)] = x == gap ? 3.4e38 : factor * x;
            }
        }
        benchmark::DoNotOptimize(data.data());
        benchmark::DoNotOptimize(buf);
    }
    free(buf);
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds, cpu_seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            cpu_seconds[run.run_name.function_name] = run.cpu_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_ratio(const RecordingReporter &r, const char *what, const char *ours, const char *baseline,
                 bool cpu = false)
{
    const std::map<std::string, double> &m = cpu ? r.cpu_seconds : r.seconds;
    auto a = m.find(ours), b = m.find(baseline);
    if (a == m.end() || b == m.end() || b->second <= 0) return;
    std::printf("  %-58s %8.3f\n", what, a->second / b->second);
}

} // namespace

int main(int argc, char **argv)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_waveseg-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 1;
    }
    g_dir = buf.data();
    std::printf("Writing %ld samples as s4 and as miniSEED in %s ...\n", kSamples, g_dir.c_str());
    if (!make_files()) {
        std::fprintf(stderr, "bench_waveseg: cannot make the files\n");
        return 1;
    }
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("s4/read", plain_read, "data.s4")->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("s4/trace_read_samples", trace_read, 0L)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("mseed/read", plain_read, "data.mseed")->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("mseed/trace_read_samples", trace_read, 1L)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("mseed/window_at_end", window_at_end)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("mseed/library_window_at_end", library_window_at_end)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("f4/convert_by_hand", float_by_hand, "data.f4")->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("f4/trace_read_samples", trace_read, 3L)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("t8/convert_by_hand", float_by_hand, "data.t8")->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("t8/trace_read_samples", trace_read, 4L)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("day/read", day_by_hand, kRead)->UseRealTime()->MinTime(2)->Unit(ms);
    benchmark::RegisterBenchmark("day/stepping", day_by_hand, kStepping)->UseRealTime()->MinTime(2)->Unit(ms);
    benchmark::RegisterBenchmark("day/indexed", day_by_hand, kIndexed)->UseRealTime()->MinTime(2)->Unit(ms);
    benchmark::RegisterBenchmark("day/zuvector2_create_tsamp_from_db", day_series)->UseRealTime()->MinTime(2)->Unit(ms);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios, trace_read_samples / plain read() of the same bytes, by wall time:\n");
    print_ratio(reporter, "10^7 samples from s4 (read and convert)", "s4/trace_read_samples", "s4/read");
    print_ratio(reporter, "10^7 samples from miniSEED (read and decode)", "mseed/trace_read_samples", "mseed/read");
    print_ratio(reporter, "the last 10 minutes of 10^7 miniSEED samples / the record library's window",
                "mseed/window_at_end", "mseed/library_window_at_end");
    std::printf("\nRatios, the reader of float files (non-finite samples made gaps) / the same read and "
                "conversion by hand without that test, by wall time:\n");
    print_ratio(reporter, "10^7 samples from f4", "f4/trace_read_samples", "f4/convert_by_hand");
    print_ratio(reporter, "10^7 samples from t8", "t8/trace_read_samples", "t8/convert_by_hand");
    std::printf("The same readers / the s4 reader of the same samples (integers, no test), by wall time:\n");
    print_ratio(reporter, "f4 (4 bytes a sample)", "f4/trace_read_samples", "s4/trace_read_samples");
    print_ratio(reporter, "t8 (8 bytes a sample)", "t8/trace_read_samples", "s4/trace_read_samples");
    std::printf("\nRatios for a day of samples at 100 Hz into a database series, by wall time:\n");
    print_ratio(reporter, "placement by start + index / by running sum (same code)", "day/indexed", "day/stepping");
    print_ratio(reporter, "the reader / placement by running sum, by hand", "day/zuvector2_create_tsamp_from_db",
                "day/stepping");
    print_ratio(reporter, "the reader / plain read of the samples", "day/zuvector2_create_tsamp_from_db", "day/read");
    std::printf("The same by CPU time (steadier on a loaded machine):\n");
    print_ratio(reporter, "placement by start + index / by running sum (same code)", "day/indexed", "day/stepping",
                true);
    print_ratio(reporter, "the reader / placement by running sum, by hand", "day/zuvector2_create_tsamp_from_db",
                "day/stepping", true);
    print_ratio(reporter, "the reader / plain read of the samples", "day/zuvector2_create_tsamp_from_db", "day/read",
                true);
    db_close(g_db);
    std::string cmd = "rm -rf '" + g_dir + "'";
    if (system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_waveseg: could not remove %s\n", g_dir.c_str());
    return 0;
}

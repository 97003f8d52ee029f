// Ten-minute windows of a day-long miniSEED row (100 Hz, Steim-2 records in
// time order, the row's offset at its first record), at the day's start, at
// noon and at its end, for records of 256, 512 and 4096 bytes: the reader
// against the record library doing the same work on the same file.
//
// Our side: trace_read_samples of the window (the row's samples placed on
// its grid, float).
// The library's side, its fastest way that does the same work: one pass of
// ms_readmsr_r over the whole file, headers only (it cannot know that the
// records lie in time order, so, like the reader, it must look at every
// record that might hold samples of the window), and msr_unpack_data of the
// records that overlap the window, their samples copied out as floats.
// The ratios (ours / the library's, by wall time and by CPU time) are
// printed at the end; a ratio below 1 is the reader faster.
#include <benchmark/benchmark.h>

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

namespace {

constexpr long kDay = 8640000; // a day at 100 Hz
constexpr long kWindow = 60000; // ten minutes
const double kT0 = 1296432000.0;
const int kLengths[] = {256, 512, 4096};
const char *const kPlaces[] = {"start", "noon", "end"};
std::string g_dir;
DbCursor g_db;

int32_t sample(long i)
{
    return static_cast<int32_t>(20000 * std::sin(i * 0.001) + 300 * std::sin(i * 0.37) + (i * 7919 % 41) - 20);
}

void keep_record(char *record, int reclen, void *arg)
{
    static_cast<std::string *>(arg)->append(record, static_cast<size_t>(reclen));
}

std::string file_of(int reclen) { return "day" + std::to_string(reclen) + ".mseed"; }

bool make_files()
{
    std::vector<int32_t> v(static_cast<size_t>(kDay));
    for (long i = 0; i < kDay; i++) v[static_cast<size_t>(i)] = sample(i);
    std::string rows;
    for (int reclen : kLengths) {
        MSRecord *msr = msr_init(nullptr);
        strcpy(msr->network, "XX");
        strcpy(msr->station, "WIN");
        strcpy(msr->channel, "HHZ");
        msr->starttime = static_cast<hptime_t>(std::llround(kT0 * HPTMODULUS));
        msr->samprate = 100;
        msr->reclen = reclen;
        msr->encoding = DE_STEIM2;
        msr->byteorder = 1;
        msr->datasamples = v.data();
        msr->numsamples = kDay;
        msr->sampletype = 'i';
        std::string ms;
        int64_t packed = 0;
        msr_pack(msr, keep_record, &ms, &packed, 1, 0);
        msr->datasamples = nullptr;
        msr_free(&msr);
        if (packed != kDay) return false;
        std::ofstream(g_dir + "/" + file_of(reclen), std::ios::binary) << ms;
        char line[512], end[32];
        snprintf(end, sizeof end, "%.5f", kT0 + (kDay - 1) / 100.0);
        snprintf(line, sizeof line,
                 "%-6s %-8s %17.5f %8ld %8ld %8ld %17s %8ld %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64s %-32s %10ld "
                 "%8ld %17.5f\n",
                 "WIN", "HHZ", kT0, -1L, -1L, 2011031L, end, kDay, 100.0, 1.0, 1.0, "-", "-", "sd", "-", ".",
                 file_of(reclen).c_str(), 0L, -1L, 0.0);
        rows += line;
    }
    std::ofstream(g_dir + "/bench.wfdisc") << rows;
    return db_open((g_dir + "/bench").c_str(), "r", &g_db) == 0;
}

// The window's first sample: the day's first, its middle, or ten minutes
// before its last.
long first_of(int place) { return place == 0 ? 0 : place == 1 ? kDay / 2 : kDay - kWindow; }

void ours(benchmark::State &state, int row, int place)
{
    DbCursor wf = db_locate(g_db, nullptr, "wfdisc", nullptr, nullptr);
    wf.record = row;
    float *buf = nullptr;
    long size = 0;
    const double ws = kT0 + first_of(place) / 100.0, we = ws + (kWindow - 1) / 100.0;
    for (auto _ : state) {
        double t1, t2;
        long n = 0;
        if (trace_read_samples(wf, nullptr, &buf, &size, ws, we, &t1, &t2, &n, nullptr, nullptr) != 0 ||
            n != kWindow) {
            state.SkipWithError("trace_read_samples failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    free(buf);
}

void library(benchmark::State &state, int reclen, int place)
{
    const std::string path = g_dir + "/" + file_of(reclen);
    const hptime_t ws = static_cast<hptime_t>(std::llround((kT0 + first_of(place) / 100.0) * HPTMODULUS));
    const hptime_t we = ws + (kWindow - 1) * (HPTMODULUS / 100);
    std::vector<float> out(static_cast<size_t>(kWindow));
    for (auto _ : state) {
        MSFileParam *msfp = nullptr;
        MSRecord *msr = nullptr;
        long got = 0;
        int r;
        while ((r = ms_readmsr_r(&msfp, &msr, path.c_str(), 0, nullptr, nullptr, 1, 0, 0)) == MS_NOERROR) {
            const hptime_t last = msr->starttime + (msr->samplecnt - 1) * (HPTMODULUS / 100);
            if (last < ws || msr->starttime > we) continue;
            const int unpacked = msr_unpack_data(msr, msr->byteorder != ms_bigendianhost(), 0);
            if (unpacked != msr->samplecnt) break;
            const int32_t *d = static_cast<const int32_t *>(msr->datasamples);
            const long k0 = static_cast<long>((msr->starttime - ws) / (HPTMODULUS / 100));
            for (int j = 0; j < unpacked; j++) {
                const long k = k0 + static_cast<long>(j);
                if (k < 0 || k >= kWindow) continue;
                out[static_cast<size_t>(k)] = static_cast<float>(d[j]);
                got++;
            }
        }
        ms_readmsr_r(&msfp, &msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
        if (r != MS_ENDOFFILE || got != kWindow) {
            state.SkipWithError("the record library's read failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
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

std::string name(const char *side, int reclen, int place)
{
    return std::string(side) + "/" + std::to_string(reclen) + "/" + kPlaces[place];
}

} // namespace

int main(int argc, char **argv)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_waveseg_windows-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 1;
    }
    g_dir = buf.data();
    std::printf("Writing a day of miniSEED at 100 Hz in records of 256, 512 and 4096 bytes in %s ...\n",
                g_dir.c_str());
    if (!make_files()) {
        std::fprintf(stderr, "bench_waveseg_windows: cannot make the files\n");
        return 1;
    }
    const auto ms = benchmark::kMillisecond;
    for (int row = 0; row < 3; row++)
        for (int place = 0; place < 3; place++) {
            benchmark::RegisterBenchmark(name("ours", kLengths[row], place).c_str(), ours, row, place)
                ->UseRealTime()
                ->Unit(ms);
            benchmark::RegisterBenchmark(name("library", kLengths[row], place).c_str(), library, kLengths[row], place)
                ->UseRealTime()
                ->Unit(ms);
        }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios, a ten-minute window of a day: the reader / the record library, wall (CPU):\n");
    for (int reclen : kLengths)
        for (int place = 0; place < 3; place++) {
            const std::string a = name("ours", reclen, place), b = name("library", reclen, place);
            if (!reporter.seconds.count(a) || !reporter.seconds.count(b)) continue;
            std::printf("  %4d-byte records, window at the %-5s %8.3f (%.3f)\n", reclen, kPlaces[place],
                        reporter.seconds[a] / reporter.seconds[b], reporter.cpu_seconds[a] / reporter.cpu_seconds[b]);
        }
    db_close(g_db);
    std::string cmd = getenv("KEEP") ? "true" : "rm -rf '" + g_dir + "'";
    if (system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_waveseg_windows: could not remove %s\n", g_dir.c_str());
    return 0;
}

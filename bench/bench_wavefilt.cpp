// Filtering: a Butterworth band-pass of 4th-order sides ("BW 1 4 5 4":
// high-pass at 1 Hz and low-pass at 5 Hz, four second-order sections)
// over 10^7 float samples at 100 samples per second with
// wave_filter_apply, against scipy.signal.sosfilt running the same four
// sections over the same samples (timed by bench/filter_scipy.py in the
// same run, best of three). Both compute in double precision; our side
// also copies the 10^7 input samples into its buffer for each run. The
// ratio (ours / scipy, by wall time) is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wavefilt.h"

namespace {

constexpr long kSamples = 10000000;
std::vector<float> g_input;
double g_ours = 0;

void filter(benchmark::State &state)
{
    std::vector<float> buf(static_cast<size_t>(kSamples));
    double total = 0;
    long runs = 0;
    for (auto _ : state) {
        memcpy(buf.data(), g_input.data(), sizeof(float) * static_cast<size_t>(kSamples));
        long n = kSamples;
        double t0 = 0, dt = 0.01;
        float *p = buf.data();
        auto start = std::chrono::steady_clock::now();
        if (wave_filter_apply(nullptr, "BW 1 4 5 4", &n, &t0, &dt, &p, nullptr, 0, nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("wave_filter_apply failed");
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        runs++;
        benchmark::DoNotOptimize(p);
    }
    if (runs) g_ours = total / static_cast<double>(runs);
}

double scipy_seconds()
{
    std::string cmd = std::string("/usr/bin/python3 ") + QV_SOURCE_DIR + "/bench/filter_scipy.py " +
                      std::to_string(kSamples) + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    double s = 0;
    if (fscanf(p, "%lf", &s) != 1) s = 0;
    pclose(p);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    g_input.resize(static_cast<size_t>(kSamples));
    for (long i = 0; i < kSamples; i++)
        g_input[static_cast<size_t>(i)] = static_cast<float>(20000 * std::sin(i * 0.001) + 300 * std::sin(i * 0.37) +
                                                             static_cast<double>(i * 7919 % 41) - 20);
    benchmark::RegisterBenchmark("bandpass/wave_filter_apply", filter)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double theirs = scipy_seconds();
    if (theirs <= 0) {
        std::printf("\nscipy is not available: no ratio.\n");
        return 0;
    }
    std::printf("\nscipy sosfilt: %.1f ms; wave_filter_apply (filtering only): %.1f ms\n", theirs * 1e3, g_ours * 1e3);
    std::printf("Ratio, wave_filter_apply / scipy sosfilt, 10^7 samples, 4 sections, by wall time: %.3f\n",
                g_ours / theirs);
    return 0;
}

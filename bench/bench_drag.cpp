// One pointer step of an edp or globe drag, against the span the step
// covers: a step of one pixel on a map 40 degrees across (the baseline,
// measured first in the same run) and steps of 300 pixels, on maps 400
// and 100,000 units across (a fling that carries the pointer round the
// hidden side many times over), steps across the circle 90 degrees out
// beside the centre's row, and steps along the row through 90 degrees.
// A step's cost is to stay the same whatever it covers.
//
// Each result carries "x_pixel": its time per step divided by that of the
// one-pixel step.

#include <benchmark/benchmark.h>

#include <chrono>

#include "ZQ_Projection.h"

namespace {

double pixel_ns = 0.0;

// Steps back and forth between two plane positions, the drag kept going.
double timePerStep(benchmark::State &state, int globe, double clat, double x0, double y0, double x1, double y1)
{
    ZQ_Drag drag;
    ZQ_drag_begin(&drag, globe, clat, 0.0, x0, y0, 0.0, 0.0);
    double lat, lon;
    long steps = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ZQ_drag_to(&drag, x1, y1, &lat, &lon);
        ZQ_drag_to(&drag, x0, y0, &lat, &lon);
        benchmark::DoNotOptimize(lat);
        steps += 2;
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(steps);
    return std::chrono::duration<double, std::nano>(elapsed).count() / (double)steps;
}

void report(benchmark::State &state, double ns)
{
    if (pixel_ns > 0.0) state.counters["x_pixel"] = ns / pixel_ns;
}

void BM_EdpOnePixel(benchmark::State &state)
{
    // 40 degrees over 400 pixels.
    pixel_ns = timePerStep(state, 0, 45.0, 10.0, 10.0, 10.1, 10.0);
    state.counters["x_pixel"] = 1.0;
}

void BM_Edp300PixelsSpan400(benchmark::State &state)
{
    report(state, timePerStep(state, 0, 80.0, -150.0, -120.0, 150.0, 120.0));
}

void BM_Edp300PixelsSpan1e5(benchmark::State &state)
{
    report(state, timePerStep(state, 0, 80.0, -40000.0, -30000.0, 40000.0, 30000.0));
}

void BM_Globe300PixelsSpan1e5(benchmark::State &state)
{
    report(state, timePerStep(state, 1, 80.0, -40000.0, -30000.0, 40000.0, 30000.0));
}

void BM_EdpAcross90BesideTheRow(benchmark::State &state)
{
    report(state, timePerStep(state, 0, 45.0, 89.7, 0.01, 90.3, -0.01));
}

void BM_GlobeAcrossTheRimBesideTheRow(benchmark::State &state)
{
    report(state, timePerStep(state, 1, 45.0, 57.0, 0.01, 57.6, -0.01));
}

void BM_EquatorAlongTheRowThrough90(benchmark::State &state)
{
    report(state, timePerStep(state, 0, 0.0, 89.5, 0.0, 90.5, 0.0));
}

BENCHMARK(BM_EdpOnePixel);
BENCHMARK(BM_Edp300PixelsSpan400);
BENCHMARK(BM_Edp300PixelsSpan1e5);
BENCHMARK(BM_Globe300PixelsSpan1e5);
BENCHMARK(BM_EdpAcross90BesideTheRow);
BENCHMARK(BM_GlobeAcrossTheRimBesideTheRow);
BENCHMARK(BM_EquatorAlongTheRowThrough90);

}  // namespace

BENCHMARK_MAIN();

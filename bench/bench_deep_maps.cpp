// Maps zoomed in as far as they go: a 600 x 400 viewport with the built-in
// map layers and the axes' grid, painted at the least range (1e-7 degree)
// at the north and south poles, on the date line and at 45 N 10 E, and
// painted as the whole world, for each projection. "ratio" is a view's
// paint time over the world view's paint of the same projection, measured
// in the same run: a paint whose work grows with the zoom shows ratios far
// above 1; one bounded by the pixels shows ratios near 1 or below.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <map>
#include <string>

#include "ZQMap.h"
#include "ZQViewport.h"
#include "bench_catalogue.h"

namespace {

const char *const PROJECTIONS[] = {"edp", "globe", "merc", "geog"};
struct Place {
    const char *name, *latr, *lonr, *range;
};
const Place PLACES[] = {{"world", "0", "0", "360"},
                        {"north_pole", "90", "0", "1e-7"},
                        {"south_pole", "-90", "0", "1e-7"},
                        {"date_line", "0", "180", "1e-7"},
                        {"45N_10E", "45", "10", "1e-7"}};

std::map<std::string, double> &times()
{
    static std::map<std::string, double> t;
    return t;
}

void ensure_application()
{
    static int argc = 1;
    static char arg0[] = "bench";
    static char *argv[] = {arg0, nullptr};
    if (!qApp) new QApplication(argc, argv);
}

double paint_once(ZQViewport *vp)
{
    if (!vp->testAttribute(Qt::WA_WState_Created)) vp->winId();
    vp->setStale();
    auto t0 = std::chrono::steady_clock::now();
    QImage img = vp->grab().toImage();
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(img.bits());
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_DeepView(benchmark::State &state)
{
    ensure_application();
    const char *projection = PROJECTIONS[state.range(0)];
    const Place &place = PLACES[state.range(1)];
    ZQViewport vp(nullptr, 0, 0);
    vp.resize(600, 400);
    vp.configure("mleft", "40", "mbottom", "30", (char *)NULL);
    ZQMap *map = new ZQMap(&vp, 0, 1, nullptr);
    map->setDefaults();
    vp.configure("map", projection, "latr", place.latr, "lonr", place.lonr, "range", place.range, (char *)NULL);
    paint_once(&vp);  // the layers read their files
    double total = 0;
    long n = 0;
    for (auto _ : state) {
        double s = paint_once(&vp);
        state.SetIterationTime(s);
        total += s;
        n++;
    }
    delete map;
    const std::string key = std::string(projection) + "/" + place.name;
    times()[key] = total / (double)n;
    auto world = times().find(std::string(projection) + "/world");
    if (world != times().end()) state.counters["ratio"] = times()[key] / world->second;
}

}  // namespace

BENCHMARK(BM_DeepView)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char **argv)
{
    bench_ensure_root();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

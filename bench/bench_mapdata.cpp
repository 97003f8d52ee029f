// Default world map at 1200 x 800 (geographic, whole world): the image
// base layer rendered by 1, 4 and 16 grid workers, first paint (renderer
// made, tiles read from the file: renderers do not share what earlier ones
// read here) and a pan step (view moved by a tenth, tiles from the cache),
// then the coast polygons and borders drawn on top.
// Ratios are printed against the one-worker run of the same step, measured
// in the same run: "speedup" = time with 1 worker / time with N workers.
#include <benchmark/benchmark.h>
#include <libgen.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <map>
#include <string>

#include "ZQMapData.h"
#include "ZQViewport.h"
#include "bench_catalogue.h"
#include "zumapdata_testing.h"

namespace {

const int W = 1200, H = 800;

std::map<std::string, double> &times()
{
    static std::map<std::string, double> t;
    return t;
}

double paint(int workers, bool pan)
{
    // Each first paint reads its tiles from the file.
    tilemap_testing_set_sharing(0, 0, 0, 1e9);
    ZQMapData d(QString("/opt/quorvane/data/maps/zmd/bluemarble.world.200407.v01.grid.zmd"), workers);
    d.setResolution(360.0 / W);
    auto t0 = std::chrono::steady_clock::now();
    d.drawImage(W, H, ZQ_MAP_GEOG, -180, 180, -90, 90, 0, 0, 0.7, 0.1);
    auto t1 = std::chrono::steady_clock::now();
    if (!pan) return std::chrono::duration<double>(t1 - t0).count();
    t0 = std::chrono::steady_clock::now();
    d.drawImage(W, H, ZQ_MAP_GEOG, -144, 216, -90, 90, 0, 0, 0.7, 0.1);
    t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_GridImage(benchmark::State &state)
{
    int workers = (int)state.range(0);
    bool pan = state.range(1) != 0;
    double total = 0;
    long n = 0;
    for (auto _ : state) {
        double s = paint(workers, pan);
        state.SetIterationTime(s);
        total += s;
        n++;
    }
    std::string step = pan ? "pan" : "first";
    double mean = total / (double)n;
    times()[step + std::to_string(workers)] = mean;
    auto base = times().find(step + "1");
    if (base != times().end()) state.counters["speedup"] = base->second / mean;
}

void BM_Vectors(benchmark::State &state)
{
    // Coast polygons filled and outlined and national borders, on a
    // viewport of the same size, as the default vector layers draw them.
    static int argc = 1;
    static char arg0[] = "bench";
    static char *argv[] = {arg0, nullptr};
    if (!qApp) new QApplication(argc, argv);
    ZQViewport vp(nullptr, 0, 0);
    vp.resize(W, H);
    vp.configure("map", "geog", (char *)NULL);
    vp.configure("range", "360", (char *)NULL);
    vp.setScales();
    vp.computeMapBB();
    ZQMapData coasts(QString("coasts.vector.zmd"), 1), borders(QString("political.vector.zmd"), 1);
    QList<ZQ_Color> colors;
    for (int i = 0; i < 10; i++) colors.append(ZQ_Color());
    ZQ_ParseColor("#000000", colors[0]);
    int widths[10] = {1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    ZQ_Color land, water, none;
    ZQ_ParseColor("#fff2e5", land);
    ZQ_ParseColor("#e0e0ff", water);
    QList<ZQ_Color> bcol = colors;
    ZQ_ParseColor("#80ff0000", bcol[0]);
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        coasts.setResolution(360.0 / W);
        coasts.drawVector(p, &vp.par, 1u, colors, widths, nullptr, water, land);
        borders.setResolution(360.0 / W);
        borders.drawVector(p, &vp.par, 1u, bcol, widths, nullptr, none, none);
    }
}

}  // namespace

BENCHMARK(BM_GridImage)->ArgsProduct({{1, 4, 16}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Vectors)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    bench_ensure_root();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

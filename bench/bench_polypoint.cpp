// Paint of a polypoint of 10^5 points, each with its own fill colour and
// size from its label (" {f=#rrggbb sz=n}"), on an 800 x 600 viewport,
// against pyqtgraph's ScatterPlotItem and matplotlib's scatter drawing the
// same points, colours and sizes into an image of the same size in the same
// run (bench/polypoint_peers.py, run once at start with Debian's python3):
//
//   BM_FirstPaint    a freshly configured polypoint painted the first time
//                    (its glyphs place and draw every symbol)
//   BM_FirstPaintPaths the same with every symbol drawn path by path (the
//                    reference drawing the symbol images are held to, and
//                    the way every paint went before them)
//   BM_CachedRepaint the unchanged viewport painted again (the points'
//                    layer is clean: its pixmap is blitted)
//
// Each result carries "x_pyqtgraph" and "x_matplotlib": its time per paint
// (the median of the first paints, the mean of the cached ones) divided by
// the peer's median for the same measurement (below 1: faster). With
// QV_BENCH_NO_PEERS set the peers are not run (no ratios).
// Building the points (vector, labels, glyphs, and what each glyph's items
// give the symbol images) is set-up on both sides and not timed: pyqtgraph
// likewise resolves every point's symbol to its place in its symbol atlas
// when the data is set. The peers' own meaning of each measurement is in
// the script.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ZQGlyphs.h"
#include "ZQPolypoint.h"
#include "ZQViewport.h"
#include "zuvector.h"

namespace {

const int POINTS = 100000;
const int WIDTH = 800;
const int HEIGHT = 600;
const int PEER_REPEATS = 5;

char handle[32] = "";
QImage *page = nullptr;
QJsonObject peers;

// The same formulas as the script: scattered over 0..100 in both axes,
// sizes 3 to 10 pixels, colours from the index.
void makePoints()
{
    zuvector_create(POINTS, 1, nullptr, handle);
    for (long i = 0; i < POINTS; i++) {
        double x = (double)(i * 7919 % 100003) / 1000.03;
        double y = (double)(i * 104729 % 99991) / 999.91;
        char label[64];
        snprintf(label, sizeof label, " {f=#%02lx%02lx%02lx sz=%ld}", (i * 37) % 256, (i * 91) % 256,
                 (i * 53) % 256, 3 + i % 8);
        zuvector_append(handle, -1, x, &y, label);
    }
}

void runPeers()
{
    // The source folder as the build knows it: a compiler cache may have
    // made __FILE__ relative to a folder the program is not run from.
    if (qEnvironmentVariableIsSet("QV_BENCH_NO_PEERS")) return;
    std::string script = std::string(QV_SOURCE_DIR) + "/bench/polypoint_peers.py";
    std::string command = "QT_QPA_PLATFORM=offscreen /usr/bin/python3 '" + script + "' " + std::to_string(POINTS) +
                          " " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + " " +
                          std::to_string(PEER_REPEATS) + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    peers = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    for (const QString &name : {QString("pyqtgraph"), QString("matplotlib")}) {
        QJsonObject peer = peers.value(name).toObject();
        if (peer.contains("error") || peer.isEmpty())
            fprintf(stderr, "bench_polypoint: %s not measured: %s\n", name.toLocal8Bit().constData(),
                    peer.value("error").toString("no result").toLocal8Bit().constData());
        else
            fprintf(stderr, "bench_polypoint: %s %s: first %.1f ms, cached %.3f ms\n",
                    name.toLocal8Bit().constData(), peer.value("version").toString().toLocal8Bit().constData(),
                    peer.value("first").toDouble() * 1e3, peer.value("cached").toDouble() * 1e3);
    }
}

void ratios(benchmark::State &state, const char *what, double seconds_per_paint)
{
    for (const char *name : {"pyqtgraph", "matplotlib"}) {
        double peer = peers.value(name).toObject().value(what).toDouble(0.0);
        if (peer > 0.0) state.counters[std::string("x_") + name] = seconds_per_paint / peer;
    }
}

// A viewport with the polypoint's points in a layer.
struct Plot {
    ZQViewport *viewport;
    ZQPolypoint *points;

    explicit Plot(bool symbol_images = true)
    {
        viewport = new ZQViewport(nullptr, 0, 0);
        viewport->resize(WIDTH, HEIGHT);
        viewport->configure("xleft", "0", "xright", "100", "ybottom", "0", "ytop", "100", "fill_frame", "white",
                            "opacity", "1", (char *)NULL);
        points = new ZQPolypoint(viewport);
        points->setLayer("points");
        points->configure("vector", handle, (char *)NULL);
        if (!symbol_images) points->par.glyphs->par.symbol_images = 0;
    }
    ~Plot()
    {
        delete points;
        delete viewport;
    }
    void paint() { viewport->render(page, QPoint(), QRegion(), QWidget::DrawChildren); }
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The median paint, as the peers report theirs, so that one paint slowed
// by other work on the machine weighs alike on both sides.
void firstPaint(benchmark::State &state, bool symbol_images)
{
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        Plot *plot = new Plot(symbol_images);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        plot->paint();
        times.push_back(seconds(std::chrono::steady_clock::now() - start));
        state.PauseTiming();
        delete plot;
        state.ResumeTiming();
    }
    std::sort(times.begin(), times.end());
    ratios(state, "first", times[times.size() / 2]);
}

void BM_FirstPaint(benchmark::State &state)
{
    firstPaint(state, true);
}

void BM_FirstPaintPaths(benchmark::State &state)
{
    firstPaint(state, false);
}

void BM_CachedRepaint(benchmark::State &state)
{
    Plot plot;
    plot.paint();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) plot.paint();
    ratios(state, "cached", seconds(std::chrono::steady_clock::now() - start) / state.iterations());
}

BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstPaintPaths)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CachedRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    makePoints();
    page = new QImage(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    runPeers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete page;
    zuvector_free(handle);
    return 0;
}

// Repaint of a polyline of 10^6 points on an 800 x 600 viewport, against
// pyqtgraph and matplotlib drawing the same points into an image of the
// same size in the same run (bench/polyline_peers.py, run once at start
// with Debian's python3, which describes each peer's set-up):
//
//   BM_FirstPaint    a freshly configured polyline painted the first time
//   BM_CachedRepaint the unchanged viewport painted again (the polyline's
//                    layer is clean: its pixmap is blitted)
//   BM_Zoom10        the paint after the x range was narrowed to a tenth
//
// Our polyline strokes a 1 px solid line whose points are thinned to the
// extremes of each pixel column. The peers:
//   pyqtgraph        every point stroked: NOT thinned
//   pyqtgraph_peak   peak downsampling and clip-to-view: thinned like ours
//   matplotlib       every point stroked by Agg (with its own path
//                    simplification): NOT thinned
// The cached repaint is compared only with matplotlib, which also keeps
// its rendered image; pyqtgraph repaints its scene.
//
// Each result carries "x_<peer>": its time per paint divided by the peer's
// median for the same measurement (below 1: faster).

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <vector>

#include "ZQPolyline.h"
#include "ZQViewport.h"
#include "ZQ_InProcessAddress.h"

namespace {

const int POINTS = 1000000;
const int WIDTH = 800;
const int HEIGHT = 600;
const int PEER_REPEATS = 15;

QList<ZQ_XY> *points = nullptr;
QImage *page = nullptr;
QJsonObject peers;

// The same formula as the script: a slow swell with two faster
// oscillations, dense in every pixel column like a long trace.
void makePoints()
{
    points = new QList<ZQ_XY>();
    points->reserve(POINTS);
    for (int i = 0; i < POINTS; i++) {
        double y = sin(i * (2.0 * M_PI / 50000.0)) + 0.5 * sin(i * 0.0123) + 0.25 * sin(i * 0.731);
        points->append({(double)i, y});
    }
}

const char *const PEERS[] = {"pyqtgraph", "pyqtgraph_peak", "matplotlib"};

const char *thinned(const char *peer)
{
    return strcmp(peer, "pyqtgraph_peak") == 0 ? "thinned to pixel columns, like ours" : "every point, not thinned";
}

void runPeers()
{
    // Beside this source; the compiler may have been given its path
    // relative to the build folder, which the program is not run from, so
    // the source folder is also looked for from the program's own folder
    // (<build>/bench/).
    std::string script = __FILE__;
    script = script.substr(0, script.find_last_of('/') + 1) + "polyline_peers.py";
    if (!QFileInfo::exists(QString::fromStdString(script))) {
        QString beside = QCoreApplication::applicationDirPath() + "/../../bench/polyline_peers.py";
        script = QFileInfo(beside).absoluteFilePath().toStdString();
    }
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
    for (const char *peer : PEERS) {
        QString name = QString::fromLatin1(peer);
        QJsonObject figures = peers.value(name).toObject();
        if (figures.contains("error") || figures.isEmpty()) {
            fprintf(stderr, "bench_polyline: %s not measured: %s\n", peer,
                    figures.value("error").toString("no result").toLocal8Bit().constData());
            continue;
        }
        fprintf(stderr, "bench_polyline: %s %s (%s), median [lowest, highest] of %d:", peer,
                figures.value("version").toString().toLocal8Bit().constData(), thinned(peer), PEER_REPEATS);
        for (const char *what : {"first", "cached", "zoom"}) {
            if (!figures.contains(what)) continue;
            fprintf(stderr, " %s %.2f [%.2f, %.2f] ms", what, figures.value(what).toDouble() * 1e3,
                    figures.value(QString(what) + "_min").toDouble() * 1e3,
                    figures.value(QString(what) + "_max").toDouble() * 1e3);
        }
        fprintf(stderr, "\n");
    }
}

void ratios(benchmark::State &state, const char *what, double seconds_per_paint)
{
    for (const char *name : PEERS) {
        double peer = peers.value(name).toObject().value(what).toDouble(0.0);
        if (peer > 0.0) state.counters[std::string("x_") + name] = seconds_per_paint / peer;
    }
}

// A viewport with the polyline in a layer, as a plot of a long trace is.
struct Plot {
    ZQViewport *viewport;
    ZQPolyline *line;

    Plot()
    {
        viewport = new ZQViewport(nullptr, 0, 0);
        viewport->resize(WIDTH, HEIGHT);
        viewport->configure("xleft", "0", "xright", "999999", "ybottom", "-2", "ytop", "2", "fill_frame", "white",
                            "opacity", "1", (char *)NULL);
        line = new ZQPolyline(viewport);
        ZQ_InProcessAddress value(points);
        line->configure("qlist", value.text(), "color_outline", "black", (char *)NULL);
        line->setLayer("trace");
    }
    ~Plot()
    {
        delete line;
        delete viewport;
    }
    // The viewport paints its own frame; the window background under it
    // is not asked for.
    void paint() { viewport->render(page, QPoint(), QRegion(), QWidget::DrawChildren); }
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_FirstPaint(benchmark::State &state)
{
    double total = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Plot *plot = new Plot();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        plot->paint();
        total += seconds(std::chrono::steady_clock::now() - start);
        state.PauseTiming();
        delete plot;
        state.ResumeTiming();
    }
    ratios(state, "first", total / state.iterations());
}

void BM_CachedRepaint(benchmark::State &state)
{
    Plot plot;
    plot.paint();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) plot.paint();
    ratios(state, "cached", seconds(std::chrono::steady_clock::now() - start) / state.iterations());
}

void BM_Zoom10(benchmark::State &state)
{
    Plot plot;
    double total = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        plot.viewport->configure("xleft", "0", "xright", "999999", (char *)NULL);
        plot.viewport->setStale();
        plot.paint();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        plot.viewport->configure("xleft", "449999.55", "xright", "549999.45", (char *)NULL);
        plot.viewport->setStale();
        plot.paint();
        total += seconds(std::chrono::steady_clock::now() - start);
    }
    ratios(state, "zoom", total / state.iterations());
}

BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CachedRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zoom10)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    delete points;
    return 0;
}

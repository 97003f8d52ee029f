// 10,000 beach-ball glyphs (distinct double couples with some CLVD) in one
// glyph container on an 800 x 600 viewport, against matplotlib drawing
// 10,000 beach-ball symbols (circle and two compressional wedges each, one
// PatchCollection) into an image of the same size in the same run
// (bench/beachball_peers.py, run once at start with Debian's python3):
//
//   BM_FirstPaint    a new viewport and container, 10,000 glyphs whose
//                    tensors are new to the beach-ball cache (each ball is
//                    computed from its tensor), painted once
//   BM_CachedRepaint the same viewport painted again: shapes come from
//                    the cache, every glyph is placed and drawn again
//
// Each result carries "x_matplotlib": its time per paint divided by the
// peer's median for the same measurement (below 1: faster). The C++ side
// does more work per symbol on the first paint (it solves every tensor and
// builds its nodal fill), the peer only lays out given wedges.

#include <math.h>
#include <stdio.h>

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQGraphicsContext.h"
#include "ZQViewport.h"

namespace {

const int COUNT = 10000;
const int SIDE = 100;
const int WIDTH = 800;
const int HEIGHT = 600;
const int PEER_REPEATS = 3;

QImage *page = nullptr;
QJsonObject peers;
long generation = 0;  // makes every first paint's tensors new to the cache

void runPeers()
{
    // Beside this source; a compiler cache may have made __FILE__ relative
    // to the build folder, which lies in the source tree.
    std::string script = __FILE__;
    script = script.substr(0, script.find_last_of('/') + 1) + "beachball_peers.py";
    if (script[0] != '/' || !QFileInfo::exists(QString::fromStdString(script)))
        script = (QCoreApplication::applicationDirPath() + "/../../bench/beachball_peers.py").toStdString();
    std::string command = "/usr/bin/python3 '" + script + "' " + std::to_string(COUNT) + " " +
                          std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + " " + std::to_string(PEER_REPEATS) +
                          " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    peers = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    QJsonObject peer = peers.value("matplotlib").toObject();
    if (peer.contains("error") || peer.isEmpty())
        fprintf(stderr, "bench_beachballs: matplotlib not measured: %s\n",
                peer.value("error").toString("no result").toLocal8Bit().constData());
    else
        fprintf(stderr, "bench_beachballs: matplotlib %s: first %.1f ms, cached %.1f ms\n",
                peer.value("version").toString().toLocal8Bit().constData(), peer.value("first").toDouble() * 1e3,
                peer.value("cached").toDouble() * 1e3);
}

void ratio(benchmark::State &state, const char *what, double seconds_per_paint)
{
    double peer = peers.value("matplotlib").toObject().value(what).toDouble(0.0);
    if (peer > 0.0) state.counters["x_matplotlib"] = seconds_per_paint / peer;
}

struct Scene {
    ZQViewport *viewport;
    ZQGraphicsContext gc;
    ZQGlyphs *glyphs;

    explicit Scene(long gen)
    {
        viewport = new ZQViewport(nullptr, 0, 0);
        viewport->resize(WIDTH, HEIGHT);
        viewport->configure("xleft", "0", "xright", "100", "ybottom", "0", "ytop", "100", "fill_frame", "white",
                            "opacity", "1", (char *)NULL);
        gc.setGcItem("ball:fill", ZQ_GC_FILL_COLOR, QColor(Qt::white), 0);
        gc.setGcItem("ball:color", ZQ_GC_PEN_COLOR, QColor(Qt::black), 0);
        gc.setGcItem("quad:fill", ZQ_GC_FILL_COLOR, QColor(Qt::red), 0);
        QList<QList<ZqGraphicsContextItem> *> lists;
        lists << gc.getGc("ball") << gc.getGc("quad");
        glyphs = new ZQGlyphs(viewport, nullptr);
        glyphs->setSizeDefault(7);
        for (int k = 0; k < COUNT; k++) {
            double a = (k * 0.61803398875 + gen * 0.001) * 2 * M_PI, b = k * 0.0137 + gen * 0.01;
            double m[6] = {sin(a) * 0.3, -sin(a) * 0.3 + 0.1 * cos(b), -0.1 * cos(b), cos(a), 0.4 * sin(b),
                           0.3 * cos(a + b)};
            ZQGlyph *g = new ZQGlyph(viewport, glyphs);
            g->setPosition((k % SIDE) + 0.5, (k / SIDE) + 0.5);
            g->setGlyph(ZQ_SYMBOL_BEACHBALL, m, lists);
        }
    }
    ~Scene()
    {
        delete glyphs;
        delete viewport;
    }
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
        auto start = std::chrono::steady_clock::now();
        Scene scene(++generation);
        scene.paint();
        total += seconds(std::chrono::steady_clock::now() - start);
    }
    ratio(state, "first", total / state.iterations());
}

void BM_CachedRepaint(benchmark::State &state)
{
    Scene scene(++generation);
    scene.paint();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) scene.paint();
    ratio(state, "cached", seconds(std::chrono::steady_clock::now() - start) / state.iterations());
}

BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CachedRepaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    page = new QImage(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    runPeers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete page;
    return 0;
}

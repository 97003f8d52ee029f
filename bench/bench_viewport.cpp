// Repaint of a viewport holding 1,000 plot items in one off-screen layer:
// with the layer clean (its pixmap is blitted, the items are not asked to
// draw) against the same repaint with the layer marked stale first (every
// item draws again into the pixmap), and against the items drawing straight
// onto the widget without a layer.
//
// Each result carries "x_cached": its time per repaint divided by that of
// the cached repaint measured first in the same run.

#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

#include "ZQViewport.h"
#include "ZQViewportItem.h"

namespace {

const int ITEMS = 1000;
const int WIDTH = 800;
const int HEIGHT = 600;

// A small symbol, like one glyph of a point plot.
class Symbol final : public ZQViewportItem {
  public:
    Symbol(ZQViewport *viewport, int x, int y) : ZQViewportItem(viewport, nullptr, "Symbol", 1), x(x), y(y) {}
    int drawViewportItem(QPainter *painter) override
    {
        painter->setPen(QPen(Qt::black, 1));
        painter->setBrush(QColor(200, 40, 40));
        painter->drawEllipse(QRectF(x - 4, y - 4, 8, 8));
        return 1;
    }
    void setVisibility() override {}

  private:
    int x, y;
};

ZQViewport *viewport = nullptr;
std::vector<Symbol *> symbols;
QImage *page = nullptr;
double cached_ns = 0.0;

void repaint()
{
    viewport->render(page);
}

template <typename F>
double timePerRepaint(benchmark::State &state, F f)
{
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) f();
    auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(state.iterations());
    return std::chrono::duration<double, std::nano>(elapsed).count() / (double)state.iterations();
}

void putInLayer(bool on)
{
    for (Symbol *s : symbols) s->setLayer(on ? "symbols" : "");
    viewport->setStale();
    repaint();  // the layer's pixmap exists and is clean
}

void BM_RepaintCached(benchmark::State &state)
{
    putInLayer(true);
    cached_ns = timePerRepaint(state, [] { repaint(); });
    state.counters["x_cached"] = 1.0;
}

void BM_RepaintStale(benchmark::State &state)
{
    putInLayer(true);
    double ns = timePerRepaint(state, [] {
        viewport->setStale();
        repaint();
    });
    if (cached_ns > 0.0) state.counters["x_cached"] = ns / cached_ns;
}

void BM_RepaintWithoutLayer(benchmark::State &state)
{
    putInLayer(false);
    double ns = timePerRepaint(state, [] { repaint(); });
    if (cached_ns > 0.0) state.counters["x_cached"] = ns / cached_ns;
}

BENCHMARK(BM_RepaintCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintStale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintWithoutLayer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qt_argc = 1;
    char *qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);

    viewport = new ZQViewport(nullptr, 0, 0);
    viewport->resize(WIDTH, HEIGHT);
    viewport->winId();
    viewport->configure("fill", "white", (char *)NULL);
    for (int i = 0; i < ITEMS; i++) symbols.push_back(new Symbol(viewport, 10 + (i * 37) % (WIDTH - 20), 10 + (i * 53) % (HEIGHT - 20)));
    page = new QImage(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (Symbol *s : symbols) delete s;
    delete viewport;
    delete page;
    return 0;
}

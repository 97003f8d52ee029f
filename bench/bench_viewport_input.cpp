// A pan drag over a shown viewport holding 1,000 symbols drawn straight onto
// the widget: a burst of 50 pointer moves that arrive together (the
// viewport takes one pan step and repaints once) against the same 50 moves
// with the event loop run after each one (50 steps and 50 repaints), as a
// plain move-by-move pan would cost.
//
// Each result carries "x_burst": its time per drag divided by that of the
// coalesced burst measured first in the same run.

#include <stdlib.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

#include "ZQViewport.h"
#include "ZQViewportItem.h"

namespace {

const int ITEMS = 1000;
const int MOVES = 50;
const int WIDTH = 800;
const int HEIGHT = 600;

class Symbol final : public ZQViewportItem {
  public:
    Symbol(ZQViewport *viewport, int x, int y) : ZQViewportItem(viewport, nullptr, "Symbol", 1), x(x), y(y) {}
    int drawViewportItem(QPainter *painter) override
    {
        double px, py;
        if (viewport->getPcoords(x, y, &px, &py, 0, 0) < 0) return 0;
        painter->setPen(QPen(Qt::black, 1));
        painter->setBrush(QColor(200, 40, 40));
        painter->drawEllipse(QRectF(px - 4, py - 4, 8, 8));
        return 1;
    }
    void setVisibility() override {}

  private:
    double x, y;
};

ZQViewport *viewport = nullptr;
double burst_ns = 0.0;

void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(pos), QPointF(viewport->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
}

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// One drag to the right and back, so that the view ends where it started.
void drag(bool settle_each)
{
    for (int direction : {1, -1}) {
        QPoint from(400, 300);
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= MOVES; i++) {
            mouse(QEvent::MouseMove, from + QPoint(direction * i * 2, 0), Qt::NoButton, Qt::LeftButton);
            if (settle_each) settle();
        }
        settle();
        mouse(QEvent::MouseButtonRelease, from + QPoint(direction * MOVES * 2, 0), Qt::LeftButton, Qt::NoButton);
        settle();
    }
}

template <typename F>
double timePerDrag(benchmark::State &state, F f)
{
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) f();
    auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(state.iterations());
    return std::chrono::duration<double, std::nano>(elapsed).count() / (double)state.iterations();
}

void BM_PanBurstCoalesced(benchmark::State &state)
{
    burst_ns = timePerDrag(state, [] { drag(false); });
    state.counters["x_burst"] = 1.0;
}

void BM_PanSettledEveryMove(benchmark::State &state)
{
    double ns = timePerDrag(state, [] { drag(true); });
    if (burst_ns > 0.0) state.counters["x_burst"] = ns / burst_ns;
}

BENCHMARK(BM_PanBurstCoalesced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanSettledEveryMove)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qt_argc = 1;
    char *qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);

    viewport = new ZQViewport(nullptr, 0, 0);
    viewport->resize(WIDTH, HEIGHT);
    viewport->configure("fill", "white", "xleft", "0", "xright", "800", "ybottom", "0", "ytop", "600", (char *)NULL);
    std::vector<Symbol *> symbols;
    for (int i = 0; i < ITEMS; i++)
        symbols.push_back(new Symbol(viewport, 10 + (i * 37) % (WIDTH - 20), 10 + (i * 53) % (HEIGHT - 20)));
    viewport->show();
    settle();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (Symbol *s : symbols) delete s;
    delete viewport;
    return 0;
}

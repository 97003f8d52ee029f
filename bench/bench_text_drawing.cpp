// Labels as the axes draw them: 100 texts placed by position strings
// ("0.37v", "bottom-10") and drawn justified through ZQViewport::drawText,
// against the same 100 texts drawn with QPainter::drawText at positions
// computed in place (the baseline).
//
// Each result carries "x_plain": its time per 100 labels divided by that of
// the plain QPainter baseline measured first in the same run.

#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <vector>

#include "ZQViewport.h"
#include "ZQ_Color.h"
#include "ZQ_Font.h"

namespace {

// Both benchmarks index texts and positions from 0 to LABELS-1, so main must fill exactly LABELS
// entries in each before the benchmarks run.
const int LABELS = 100;

ZQViewport *viewport = nullptr;
QImage *page = nullptr;
ZQ_Font font;
ZQ_Color black;
std::vector<std::string> texts, positions;
// Set by the plain benchmark, which is registered first; if it is filtered out, this stays 0 and
// the other benchmark reports no x_plain.
double plain_ns = 0.0;

template <typename F>
double timePerPass(benchmark::State &state, F f)
{
    // Times the whole loop with steady_clock rather than the library's own timer, so the returned
    // value is nanoseconds per pass: 5 ms over 1000 passes gives 5000.
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) f();
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Items are labels rather than passes, so items per second counts labels drawn.
    state.SetItemsProcessed(state.iterations() * LABELS);
    return std::chrono::duration<double, std::nano>(elapsed).count() / (double)state.iterations();
}

void BM_LabelsPlainQPainter(benchmark::State &state)
{
    plain_ns = timePerPass(state, [] {
        QPainter painter(page);
        painter.setFont(font.font);
        painter.setPen(Qt::black);
        QFontMetrics metrics(font.font);
        for (int i = 0; i < LABELS; i++) {
            QString text = QString::fromLatin1(texts[i].c_str());
            // Computes the same place as the "0.0069*i v" string: a 50-pixel margin plus the
            // fraction of the 700-pixel plot width (800 minus two margins), then centred. For i =
            // 50 that is 50 + 241 = 291, less half the text width.
            int x = 50 + (int)(0.0069 * i * 700) - metrics.boundingRect(text).width() / 2;
            painter.drawText(x, 560, text);
        }
    });
    state.counters["x_plain"] = 1.0;
}

void BM_LabelsPositionStringsAndDrawText(benchmark::State &state)
{
    double ns = timePerPass(state, [] {
        QPainter painter(page);
        for (int i = 0; i < LABELS; i++) {
            double x, y;
            // A position string that fails to convert skips that label instead of drawing it at an
            // unset place.
            if (viewport->getPixels(positions[i].c_str(), "bottom-10", &x, &y, nullptr) < 0) continue;
            viewport->drawText(&painter, &font, x, y, "n", 0.0, texts[i].c_str(), 0, 0, 0, &black, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    });
    // Left unset when no baseline was measured, which avoids dividing by zero.
    if (plain_ns > 0.0) state.counters["x_plain"] = ns / plain_ns;
}

BENCHMARK(BM_LabelsPlainQPainter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelsPositionStringsAndDrawText)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    // Offscreen lets the run work without a display; a platform the user already chose is kept.
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt sees only the program name, so every command-line flag is left for benchmark::Initialize.
    int qt_argc = 1;
    char *qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);

    viewport = new ZQViewport(nullptr, 0, 0);
    viewport->resize(800, 600);
    // The argument list ends with a NULL pointer; 50-pixel margins on an 800x600 widget leave a
    // 700x500 plot area spanning 0 to 1 on both axes.
    viewport->configure("mleft", "50", "mright", "50", "mbottom", "50", "mtop", "50", "xleft", "0", "xright", "1",
                        "ybottom", "0", "ytop", "1", (char *)NULL);
    viewport->setScales();
    ZQ_ParseFont("Helvetica 14", font);
    ZQ_ParseColor("black", black);
    for (int i = 0; i < LABELS; i++) {
        char text[32], position[32];
        // For i = 37 this gives the text "0.37" and the position "0.2553v".
        snprintf(text, sizeof(text), "%.2f", i * 0.01);
        snprintf(position, sizeof(position), "%.4fv", 0.0069 * i);
        texts.push_back(text);
        positions.push_back(position);
    }
    page = new QImage(800, 600, QImage::Format_ARGB32_Premultiplied);
    page->fill(Qt::white);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    delete viewport;
    delete page;
    return 0;
}

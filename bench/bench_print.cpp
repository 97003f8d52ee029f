// Printing a map of events zoomed out. The map of events with 10,000
// events on the default world map (built-in layers, coasts among them, and
// buttons; geographic) in a 1200 x 600 viewport, printed into a PDF file by
// the graphics server's print step, as vector drawing and as an image, at
// spans of 1, 10, 100 and 1,000 turns of 360 degrees; each against the
// print of the world view (one turn, range 360) made the same way in the
// same iteration:
//   BM_Print/V   V 0: vector drawing, 1: an image;
//                counters t<turns>: that span's print time over the world
//                view's; s<turns>: its file size over the world view's;
//                i<turns>: the image objects the file stores;
//                world_ms, world_kb: the world view's print.
//
//   bench_print [--events N] [google benchmark options]
#include <benchmark/benchmark.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QString>
#include <chrono>
#include <filesystem>
#include <string>

#include "XV.h"
#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerPrint.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "bench_catalogue.h"
#include "zuerror.h"

namespace {

const int W = 1200, H = 600;
long events_wanted = 10000;

// The catalogue and the printed files: in a temporary folder, removed at
// exit.
struct Folder : BenchCatalogue {
    Folder() : BenchCatalogue("/tmp/bench-print-XXXXXX", events_wanted, "bench_print") {}
};

Folder &folder()
{
    static Folder f;
    return f;
}

void application()
{
    static int argc = 1;
    static char arg0[] = "bench_print";
    static char *argv[] = {arg0, nullptr};
    if (!qApp) new QApplication(argc, argv);
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Print(benchmark::State &state)
{
    const int as_image = (int)state.range(0);
    Folder &f = folder();
    application();
    XVServer cache(f.db, 1, 0, 0);
    ZQViewport *viewport = new ZQViewport(nullptr, 0, 0);
    viewport->resize(W, H);
    viewport->configure("mleft", "0", "mright", "0", "mtop", "0", "mbottom", "0", (char *)NULL);
    ZQMapevents *map = new ZQMapevents(viewport, nullptr, nullptr, 0, 0);
    map->setDefaults(1);
    map->configure("auto_center", "no", (char *)NULL);
    map->getMap()->configure("projection", "geog", (char *)NULL);
    viewport->configure("map", "geog", "lonr", "0", "latr", "0", "range", "360", (char *)NULL);
    map->setEventView(&cache);
    zu_clear_register(0);

    // The server's print step on a printer of its own.
    ZQ_GraphicsServer *server = new ZQ_GraphicsServer();
    server->printer = new QPrinter(QPrinter::ScreenResolution);
    const QString file = QString::fromStdString(f.dir + "/page.pdf");
    double kb = 0.0;
    int images = 0;
    auto print_at = [&](double turns) {
        char range[64];
        snprintf(range, sizeof range, "%.17g", 360.0 * turns);
        viewport->configure("range", range, (char *)NULL);
        viewport->setStale();
        auto t0 = std::chrono::steady_clock::now();
        if (ZQ_GraphicsServer_render_print(server, ZQ_GS_VIEWPORT, static_cast<QObject *>(viewport), as_image,
                                           &file) < 0) {
            char *text = zu_log_queue_text(0);
            fprintf(stderr, "bench_print: %s", text ? text : "print failed\n");
            exit(1);
        }
        double t = seconds_since(t0);
        kb = QFileInfo(file).size() / 1024.0;
        QFile pdf(file);
        images = pdf.open(QIODevice::ReadOnly) ? (int)pdf.readAll().count("/Subtype /Image") : -1;
        return t;
    };
    const double turns[] = {1.0, 10.0, 100.0, 1000.0};
    const int n = sizeof turns / sizeof turns[0];
    print_at(1.0);  // the layers' first drawing is not what is compared
    double world_time = 0.0, world_kb = 0.0, time[n] = {0.0}, size[n] = {0.0};
    int stored[n] = {0};
    for (auto _ : state) {
        double all = 0.0;
        for (int i = 0; i < n; i++) {
            world_time += print_at(1.0);
            world_kb += kb;
            double t = print_at(turns[i]);
            time[i] += t;
            size[i] += kb;
            stored[i] = images;
            all += t;
        }
        state.SetIterationTime(all);
    }
    state.counters["world_ms"] = 1e3 * world_time / (double)state.iterations() / n;
    state.counters["world_kb"] = world_kb / (double)state.iterations() / n;
    for (int i = 0; i < n; i++) {
        char name[32];
        snprintf(name, sizeof name, "t%g", turns[i]);
        state.counters[name] = time[i] / (world_time / n);
        snprintf(name, sizeof name, "s%g", turns[i]);
        state.counters[name] = size[i] / (world_kb / n);
        snprintf(name, sizeof name, "i%g", turns[i]);
        state.counters[name] = stored[i];
    }
    delete server->printer;
    server->printer = nullptr;
    delete server;
    delete map;
    delete viewport;
}

}  // namespace

BENCHMARK(BM_Print)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    bench_ensure_root();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // --events N before Google Benchmark's own options.
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "--events") == 0) {
            events_wanted = atol(argv[i + 1]);
            for (int j = i; j + 2 <= argc; j++) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

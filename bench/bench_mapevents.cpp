// The map of events with 10,000 events on the default world map (the
// built-in layers and buttons of the map of events, geographic, whole world)
// in a 1200 x 600 viewport rendered into an image:
//   BM_FirstPaint   the event cache is attached to a fresh map of events (all
//                   events read from the cache's snapshot, every glyph built)
//                   and the first image is painted (map layers and glyphs);
//                   counter attach_ms: the attaching alone;
//   BM_NewEvent     one event appended to the catalogue and refreshed into
//                   the cache (not timed), then timed: the change report
//                   processed on the Qt thread (the map of events' copy of
//                   the events taken, a glyph made for the new event, the
//                   others kept and given their present records and ages)
//                   and the image repainted (the events layer drawn again
//                   around the new glyph, the map's layers as cached);
//   BM_HoverPopup   the pointer moved onto an event glyph (alternating
//                   between two places, so the pop-up changes every time)
//                   and the image repainted with its pop-up;
//   BM_ZoomedOut    the map painted at the widest span the zoom keys reach
//                   and at the world view in the same iteration; counter
//                   ratio: the first time over the second;
//   BM_Spans/P/T/H  a table of spans (turns of 360 degrees) on geog (P 0)
//                   and merc (P 1), each against the world view in the
//                   same iteration; counters t<turns>: the ratios. T 0:
//                   every copy drawn on its own (no tiles). H 1: an event
//                   hovered, in the world view too.
// bench/mapevents_peers.py runs this program and matplotlib doing the same
// three steps on the same events, and prints the ratios.
//
//   bench_mapevents [--events N] [google benchmark options]
//   bench_mapevents [--events N] --beachball-shapes FILE
// The second form writes, for every event the map draws as a beach ball,
// its place and the outlines of its filled quadrants (in the symbol's own
// units, y downwards), one JSON object a line, so that the peer can draw
// the same beach balls; nothing is timed.
#include <benchmark/benchmark.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPolygonF>
#include <chrono>
#include <filesystem>
#include <string>

#include "XV.h"
#include "ZQDrawEvents.h"
#include "ZQGlyphs.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQShape.h"
#include "ZQViewport.h"
#include "bench_catalogue.h"
#include "zuerror.h"

namespace {

const int W = 1200, H = 600;
long events_wanted = 10000;

// The catalogue: made once per run in a temporary folder, removed at exit.
struct Catalogue : BenchCatalogue {
    Catalogue() : BenchCatalogue("/tmp/bench-mapevents-XXXXXX", events_wanted, "bench_mapevents") {}
    // One more event with its origin, as another program appends them.
    void append(long evid, double lat, double lon)
    {
        appendEvent(evid, lat, lon, events_wanted);
    }
};

Catalogue &catalogue()
{
    static Catalogue c;
    return c;
}

void application()
{
    static int argc = 1;
    static char arg0[] = "bench_mapevents";
    static char *argv[] = {arg0, nullptr};
    if (!qApp) new QApplication(argc, argv);
}

// A map of events on the default world map, as a script sets it up.
struct World {
    ZQViewport *viewport;
    ZQMapevents *map;
    explicit World(const char *projection = "geog")
    {
        application();
        viewport = new ZQViewport(nullptr, 0, 0);
        viewport->resize(W, H);
        viewport->configure("mleft", "0", "mright", "0", "mtop", "0", "mbottom", "0", (char *)NULL);
        map = new ZQMapevents(viewport, nullptr, nullptr, 0, 0);
        map->setDefaults(1);
        map->configure("auto_center", "no", (char *)NULL);
        map->getMap()->configure("projection", projection, (char *)NULL);
        viewport->configure("map", projection, "lonr", "0", "latr", "0", "range", "360", (char *)NULL);
        zu_clear_register(0);
    }
    ~World()
    {
        delete map;
        delete viewport;
    }
    void paint(QImage &image)
    {
        image.fill(Qt::white);
        viewport->render(&image);
    }
};

// With QV_BENCH_IMAGES set to a folder, the last image of each step is
// saved there, to look at what was timed.
void keep(const QImage &image, const char *name)
{
    const char *folder = getenv("QV_BENCH_IMAGES");
    if (folder && *folder) image.save(QString("%1/%2.png").arg(folder, name));
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FirstPaint(benchmark::State &state)
{
    Catalogue &c = catalogue();
    XVServer server(c.db, 1, 0, 0);
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    double attach = 0.0;
    for (auto _ : state) {
        World world;
        auto t0 = std::chrono::steady_clock::now();
        world.map->setEventView(&server);
        attach += seconds_since(t0);
        world.paint(image);
        state.SetIterationTime(seconds_since(t0));
        keep(image, "first_paint");
        if (world.map->store.events_table == nullptr || (long)world.map->store.events_table->size() < events_wanted)
            state.SkipWithError("not every event was loaded");
    }
    state.counters["events"] = (double)events_wanted;
    // The part of the step spent attaching the cache (reading the events
    // and building the glyphs), in milliseconds per iteration.
    state.counters["attach_ms"] = 1e3 * attach / (double)state.iterations();
}

void BM_NewEvent(benchmark::State &state)
{
    Catalogue &c = catalogue();
    XVServer server(c.db, 1, 0, 0);
    World world;
    world.map->setEventView(&server);
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    world.paint(image);
    static long next = 5000000;
    for (auto _ : state) {
        c.append(++next, -20.0, 100.0);
        // The table files must look changed to the cache.
        server.refreshEvents(0);
        auto t0 = std::chrono::steady_clock::now();
        QCoreApplication::sendPostedEvents(nullptr, 0);
        world.paint(image);
        state.SetIterationTime(seconds_since(t0));
    }
    keep(image, "new_event");
}

void BM_HoverPopup(benchmark::State &state)
{
    Catalogue &c = catalogue();
    XVServer server(c.db, 1, 0, 0);
    World world;
    world.map->setEventView(&server);
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    world.paint(image);
    // Two places in the thick of the events (they lie within 34 degrees of
    // 0N 0E): 20N 20W and 20S 20E.
    const QPointF places[2] = {QPointF((160.0 / 360.0) * W, (70.0 / 180.0) * H),
                               QPointF((200.0 / 360.0) * W, (110.0 / 180.0) * H)};
    int k = 0;
    for (auto _ : state) {
        QPointF at = places[k++ % 2];
        auto t0 = std::chrono::steady_clock::now();
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(world.viewport, &move);
        world.paint(image);
        state.SetIterationTime(seconds_since(t0));
    }
    keep(image, "hover_popup");
}

// The beach balls of the first paint's map, for the peer (see the top).
int write_beachball_shapes(const char *path)
{
    Catalogue &c = catalogue();
    XVServer server(c.db, 1, 0, 0);
    World world;
    world.map->setEventView(&server);
    ZQGlyphs *glyphs = world.map->par.draw_events != nullptr ? world.map->par.draw_events->par.events_glyphs : nullptr;
    FILE *out = fopen(path, "w");
    if (out == nullptr || glyphs == nullptr) {
        fprintf(stderr, "bench_mapevents: cannot write %s\n", path);
        if (out) fclose(out);
        return 1;
    }
    for (ZQGlyph *g : glyphs->par.glyphs) {
        if (g->par.held_shape == nullptr || g->par.held_shape->paths.size() < 2) continue;
        fprintf(out, "{\"lon\": %.17g, \"lat\": %.17g, \"polygons\": [", g->par.x, g->par.y);
        const QList<QPolygonF> polygons = g->par.held_shape->paths.at(1)->toSubpathPolygons();
        for (int i = 0; i < polygons.size(); i++) {
            fprintf(out, "%s[", i ? ", " : "");
            for (int k = 0; k < polygons[i].size(); k++)
                fprintf(out, "%s[%.6f, %.6f]", k ? ", " : "", polygons[i][k].x(), polygons[i][k].y());
            fprintf(out, "]");
        }
        fprintf(out, "]}\n");
    }
    fclose(out);
    return 0;
}

// The world view and the widest span the zoom keys reach (Shift-O doubles
// the span up to the limit of a map's range), painted in turn in the same
// iteration; the time is that of the wide view, the counter ratio the wide
// view's time over the world view's. Also timed: the span at which the
// copies of a glyph, one per turn, are just apart (each drawn on its own),
// as ratio_apart.
void BM_ZoomedOut(benchmark::State &state)
{
    Catalogue &c = catalogue();
    XVServer server(c.db, 1, 0, 0);
    World world;
    world.map->setEventView(&server);
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    double widest = 360.0;
    while (widest * 2.0 <= ZQ_VIEWPORT_RANGE_MOST) widest *= 2.0;
    // 1200 pixels: copies 16 pixels apart at 27,000 degrees.
    char apart[64];
    snprintf(apart, sizeof apart, "%.17g", 360.0 * W / 16.0);
    char wide[64];
    snprintf(wide, sizeof wide, "%.17g", widest);
    auto paint_at = [&](const char *range) {
        world.viewport->configure("range", range, (char *)NULL);
        world.viewport->setStale();
        auto t0 = std::chrono::steady_clock::now();
        world.paint(image);
        return seconds_since(t0);
    };
    paint_at("360");  // the layers' first drawing is not what is compared
    double world_total = 0.0, wide_total = 0.0, apart_total = 0.0;
    for (auto _ : state) {
        world_total += paint_at("360");
        keep(image, "zoomed_out_world");
        double t = paint_at(wide);
        wide_total += t;
        keep(image, "zoomed_out_widest");
        apart_total += paint_at(apart);
        keep(image, "zoomed_out_apart");
        state.SetIterationTime(t);
    }
    state.counters["widest_degrees"] = widest;
    state.counters["world_ms"] = 1e3 * world_total / (double)state.iterations();
    state.counters["ratio"] = wide_total / world_total;
    state.counters["ratio_apart"] = apart_total / world_total;
}

// A table of spans between the world view and the widest the keys reach,
// on the projection given by the first argument (0 geog, 1 merc): each
// painted in turn with the world view in the same iteration; counter
// t<turns>: that span's paint time over the world view's. The spans include
// non-integer turn counts, as `range` may set them. The second argument 0
// draws every copy of a glyph and every turn of the map's lines and fills
// on its own instead of a tile per turn, for comparison.
void BM_Spans(benchmark::State &state)
{
    const char *projection = state.range(0) == 0 ? "geog" : "merc";
    Catalogue &c = catalogue();
    XVServer server(c.db, 1, 0, 0);
    World world(projection);
    world.map->setEventView(&server);
    ZQGlyphs *glyphs = world.map->par.draw_events != nullptr ? world.map->par.draw_events->par.events_glyphs : nullptr;
    if (glyphs == nullptr) {
        state.SkipWithError("the map of events has no glyphs");
        return;
    }
    glyphs->par.tiles = (int)state.range(1);
    world.map->getMap()->par.tiles = (int)state.range(1);
    // H 1: an event hovered (the others dimmed, it drawn enlarged on top),
    // in the world view as at every span.
    if (state.range(2) != 0 && !glyphs->par.glyphs.isEmpty()) glyphs->par.selected = glyphs->par.glyphs.size() / 2;
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    double widest = 360.0;
    while (widest * 2.0 <= ZQ_VIEWPORT_RANGE_MOST) widest *= 2.0;
    const double turns[] = {2.0,  2.5,  4.0,  16.0,  24.0,   30.0,   34.0,   37.3,
                            40.2, 44.0, 50.0, 60.0, 256.0, 1000.0, 4000.0, widest / 360.0};
    const int n = sizeof turns / sizeof turns[0];
    auto paint_at = [&](double degrees) {
        char range[64];
        snprintf(range, sizeof range, "%.17g", degrees);
        world.viewport->configure("range", range, (char *)NULL);
        world.viewport->setStale();
        auto t0 = std::chrono::steady_clock::now();
        world.paint(image);
        return seconds_since(t0);
    };
    paint_at(360.0);
    double world_total = 0.0, total[n] = {0.0};
    for (auto _ : state) {
        double all = 0.0;
        for (int i = 0; i < n; i++) {
            world_total += paint_at(360.0);
            double t = paint_at(360.0 * turns[i]);
            total[i] += t;
            all += t;
        }
        state.SetIterationTime(all);
    }
    state.counters["world_ms"] = 1e3 * world_total / (double)state.iterations() / n;
    for (int i = 0; i < n; i++) {
        char name[32];
        snprintf(name, sizeof name, "t%g", turns[i]);
        state.counters[name] = total[i] / (world_total / n);
    }
}

}  // namespace

BENCHMARK(BM_Spans)
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZoomedOut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NewEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HoverPopup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--beachball-shapes") == 0) {
            application();
            return write_beachball_shapes(argv[i + 1]);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

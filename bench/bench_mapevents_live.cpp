// Memory of a live map of events over many refreshes: a map of events (its
// main map, the event window and the origins map) on a catalogue that
// changes at every refresh and keeps its size (events appended, origins
// revised in place, the newest event deleted by a file renamed over it, a
// reset), with the pointer resting on event glyphs (pop-ups) and clicks
// that show an event and go back, the map drawn after every refresh. Run at full speed, the
// heap in use and the resident memory are sampled after a warm-up and
// fitted against the refresh count; the slope is printed per hour of a
// session refreshing five times a second. The baseline, measured in the
// same run, is the same map over the same catalogue refreshed as often
// while nothing changes. A third session bounds the tile caches of the
// maps' image layers (cache_maxsize, 500 MB a map by default) to 8 MB:
// the event map and the origins map move to every event shown, and what
// they load fills those caches up to their bound. Printed: growth per
// hour, and the ratio of the heap at the end to the heap after the warm-up
// (1.00: flat).
//
//   bench_mapevents_live [events, default 1000] [refreshes, default 1500] [bounded]
//
// With "bounded" only the session with bounded tile caches runs (for a
// heap profiler, whose snapshots tell where the heap grows). With "growing"
// only a bounded session runs on a catalogue that grows as a network's does
// (of every 20 refreshes 9 append an event, 9 revise an origin, 2 take the
// newest event out): printed besides its growth per hour is the heap added
// per event the catalogue gained, to hold against what an event costs a map
// (bench_mapevents_growth), and apart from it the tile grids of the map data
// that the process keeps for all maps reading the same file: the event map
// and the origins map move to each new place clicked and read the grids
// there, which fill up to their own bound whatever the catalogue does.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "XV.h"
#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
#include "ZQDrawOrigins.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "bench_catalogue.h"
#include "zuerror.h"
#include "zumapdata_testing.h"

namespace {

const int W = 800, H = 400;
// Refreshes in an hour of the session measured: five a second.
const double kRefreshesPerHour = 5.0 * 3600.0;

long resident_bytes()
{
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long size = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

long heap_in_use()
{
    struct mallinfo2 m = mallinfo2();
    return (long)m.uordblks + (long)m.hblkhd;
}

// Tile grids of the map data that the process keeps for every map reading
// the same file (up to 64 MB, whatever the maps' own cache_maxsize): they
// fill as the maps move to places not shown before, not with the events.
long shared_tile_bytes()
{
    long sources = 0, idle = 0, bytes = 0;
    tilemap_testing_sharing_usage(&sources, &idle, &bytes);
    return bytes;
}

std::string read_file(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

void write_renamed_over(const std::string &path, const std::string &text)
{
    const std::string next = path + ".new";
    FILE *f = fopen(next.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    rename(next.c_str(), path.c_str());
}

struct Catalogue : BenchCatalogue {
    long events;
    long added = 0;
    explicit Catalogue(long n) : BenchCatalogue("/tmp/bench-mapevents-live-XXXXXX", n, "bench_mapevents_live"), events(n) {}
    void append(long evid, double lat, double lon)
    {
        appendEvent(evid, lat, lon, events);
        added++;
    }
    // One origin row rewritten in place: its load date moves.
    void revise(long row)
    {
        const std::string path = db + ".origin";
        FILE *f = fopen(path.c_str(), "r+b");
        if (f == nullptr) return;
        const std::string text = read_file(path);
        size_t at = 0;
        for (long r = 0; r < row && at != std::string::npos; r++) at = text.find('\n', at + 1);
        size_t end = at == std::string::npos ? std::string::npos : text.find('\n', at + 1);
        if (end != std::string::npos && end >= 2) {
            char c = text[end - 2];
            c = c >= '0' && c < '9' ? (char)(c + 1) : '0';
            fseek(f, (long)(end - 2), SEEK_SET);
            fputc(c, f);
        }
        fclose(f);
    }
    // The newest added event goes: its row is left out of a new file that
    // is renamed over the old one (fewer rows: the cache resets).
    void drop_newest()
    {
        if (added == 0) return;
        const std::string path = db + ".event";
        std::string text = read_file(path);
        if (text.size() < 2) return;
        size_t cut = text.rfind('\n', text.size() - 2);
        text.resize(cut == std::string::npos ? 0 : cut + 1);
        write_renamed_over(path, text);
        added--;
    }
};

void mouse(QWidget *w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(p), QPointF(p), QPointF(p), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

struct Samples {
    std::vector<double> x, heap, resident, tiles;
    double slope(const std::vector<double> &y) const
    {
        const double n = (double)x.size();
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i = 0; i < x.size(); i++) {
            sx += x[i];
            sy += y[i];
            sxx += x[i] * x[i];
            sxy += x[i] * y[i];
        }
        const double d = n * sxx - sx * sx;
        return d != 0.0 ? (n * sxy - sx * sy) / d : 0.0;
    }
};

struct Result {
    double heap_mb_per_hour, resident_mb_per_hour, heap_ratio, seconds;
    long heap_warm;
    // The shared tile grids' part: growth per hour, and bytes after the
    // warm-up and at the end.
    double tiles_mb_per_hour;
    long tiles_warm, tiles_end;
};

// One session: `refreshes` refreshes, the first fifth a warm-up; tiles:
// the maps' tile cache bound ("" for the default).
Result session(long events, int refreshes, bool changing, const char *tiles = "", bool growing = false,
               long *gained = nullptr)
{
    Catalogue c(events);
    XVServer server(c.db, 0, 0, 0);
    QWidget holder;
    holder.resize(W, H);
    ZQViewport *main = new ZQViewport(&holder, 0, 0);
    ZQViewport *event = new ZQViewport(&holder, 0, 0);
    ZQViewport *origins = new ZQViewport(&holder, 0, 0);
    for (ZQViewport *v : {main, event, origins}) v->setGeometry(0, 0, W, H);
    ZQMapevents *map = new ZQMapevents(main, event, origins, 0, 0);
    map->setDefaults(1);
    map->configure("auto_center", "no", "show_popups", "all=yes", (char *)NULL);
    main->configure("map", "geog", "lonr", "0", "latr", "0", "range", "360", (char *)NULL);
    map->makeEventWindow();
    // The map of events bounds all its maps' tile caches at once.
    if (*tiles != 0) map->configure("cache_maxsize", tiles, (char *)NULL);
    zu_clear_register(0);
    map->setEventView(&server);
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    unsigned seed = 86;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto pixel_of = [&](const XVEvent &e) {
        double lat = 0, lon = 0, px = 0, py = 0;
        const XVOrigin *o = XVClient::getPreferredOrigin(const_cast<XVEvent *>(&e));
        if (o != nullptr) sscanf(o->record_origin, "%lf %lf", &lat, &lon);
        main->getPcoords(lon, lat, &px, &py, 0, 0);
        return QPoint((int)lround(px), (int)lround(py));
    };
    const int warm = refreshes / 5;
    Samples samples;
    long heap_warm = 0, heap_end = 0, tiles_warm = 0, tiles_end = 0;
    long id = 9000000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < refreshes; i++) {
        if (changing && growing) {
            const int k = i % 20;
            if (k < 9)
                c.append(++id, -60.0 + (double)next(120), -170.0 + (double)next(340));
            else if (k < 18)
                c.revise((long)next((unsigned)events));
            else
                c.drop_newest();
        } else if (changing) {
            // As many events deleted as added: the catalogue keeps its
            // size, and what the session holds should too.
            switch (i % 10) {
            case 2:
            case 7:
                c.revise((long)next((unsigned)events));
                break;
            case 3:
            case 5:
            case 8:
            case 9:
                c.drop_newest();
                break;
            default:
                c.append(++id, -60.0 + (double)next(120), -170.0 + (double)next(340));
                break;
            }
        }
        server.refreshEvents(0);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        Table<XVEvent> *table = map->store.events_table;
        if (table != nullptr && !table->empty()) {
            // The pointer rests on an event (its pop-up), then leaves.
            const QPoint p = pixel_of((*table)[next((unsigned)table->size())]);
            mouse(main, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
            mouse(main, QEvent::MouseMove, QPoint(2, 2), Qt::NoButton, Qt::NoButton);
            if (i % 5 == 0) {
                // A click shows an event; a click on the map goes back.
                const QPoint q = pixel_of((*table)[next((unsigned)table->size())]);
                mouse(main, QEvent::MouseButtonPress, q, Qt::LeftButton, Qt::LeftButton);
                mouse(main, QEvent::MouseButtonRelease, q, Qt::LeftButton, Qt::NoButton);
                QCoreApplication::processEvents();
                mouse(main, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton, Qt::LeftButton);
                mouse(main, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::LeftButton, Qt::NoButton);
            }
        }
        QCoreApplication::processEvents();
        image.fill(Qt::white);
        main->render(&image);
        if (i % 4 == 0) {
            event->render(&image);
            origins->render(&image);
        }
        if (i >= warm && (i - warm) % 25 == 0) {
            malloc_trim(0);
            const long heap = heap_in_use(), tiles = shared_tile_bytes();
            if (i == warm) heap_warm = heap, tiles_warm = tiles;
            heap_end = heap;
            tiles_end = tiles;
            samples.x.push_back((double)i);
            samples.heap.push_back((double)heap);
            samples.tiles.push_back((double)tiles);
            samples.resident.push_back((double)resident_bytes());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (gained != nullptr) *gained = c.added;
    delete map;
    zu_clear_register(0);
    const double mb = 1024.0 * 1024.0;
    return Result{samples.slope(samples.heap) * kRefreshesPerHour / mb,
                  samples.slope(samples.resident) * kRefreshesPerHour / mb,
                  heap_warm > 0 ? (double)heap_end / (double)heap_warm : 0.0, seconds, heap_warm,
                  samples.slope(samples.tiles) * kRefreshesPerHour / mb, tiles_warm, tiles_end};
}

}  // namespace

int main(int argc, char **argv)
{
    bench_ensure_root();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const long events = argc > 1 ? atol(argv[1]) : 1000;
    const int refreshes = argc > 2 ? atoi(argv[2]) : 1500;
    int qargc = 1;
    static char arg0[] = "bench_mapevents_live";
    static char *qargv[] = {arg0, nullptr};
    QApplication app(qargc, qargv);
    if (argc > 3 && strcmp(argv[3], "growing") == 0) {
        long gained = 0;
        const Result growing = session(events, refreshes, true, "8000000", true, &gained);
        // The catalogue gains 7 events every 20 refreshes, the first fifth
        // of them before the fit begins.
        const double events_per_hour = 7.0 / 20.0 * kRefreshesPerHour;
        const double kb_per_event = growing.heap_mb_per_hour * 1024.0 / events_per_hour;
        const double besides_mb_per_hour = growing.heap_mb_per_hour - growing.tiles_mb_per_hour;
        printf("growing catalogue, tile caches 8 MB: %ld events + %ld, %d refreshes (%.0f s): heap %.2f MB/h, "
               "resident %.2f MB/h, heap end/warm %.3f; %.0f events/h gained, heap %.2f KB per event gained\n",
               events, gained, refreshes, growing.seconds, growing.heap_mb_per_hour, growing.resident_mb_per_hour,
               growing.heap_ratio, events_per_hour, kb_per_event);
        printf("of which shared tile grids %.2f MB/h (%.1f MB after the warm-up, %.1f MB at the end, 64 MB at most); "
               "the rest %.2f MB/h, %.2f KB per event gained\n",
               growing.tiles_mb_per_hour, (double)growing.tiles_warm / 1048576.0,
               (double)growing.tiles_end / 1048576.0, besides_mb_per_hour,
               besides_mb_per_hour * 1024.0 / events_per_hour);
        // What an event costs the session when it is there from the start:
        // the heap after the warm-up of the same session on a catalogue of
        // constant size, with and without as many events more as gained.
        const Result small = session(events, refreshes / 5 + 1, true, "8000000");
        const Result large = session(events + gained, refreshes / 5 + 1, true, "8000000");
        const long small_rest = small.heap_warm - small.tiles_warm, large_rest = large.heap_warm - large.tiles_warm;
        printf("held per event, catalogue of constant size: %.2f KB (heap %.1f MB at %ld events, %.1f MB at %ld); "
               "besides the shared tile grids %.2f KB\n",
               (double)(large.heap_warm - small.heap_warm) / 1024.0 / (double)(gained > 0 ? gained : 1),
               (double)small.heap_warm / 1048576.0, events, (double)large.heap_warm / 1048576.0, events + gained,
               (double)(large_rest - small_rest) / 1024.0 / (double)(gained > 0 ? gained : 1));
        return 0;
    }
    if (argc > 3 && strcmp(argv[3], "bounded") == 0) {
        const Result bounded = session(events, refreshes, true, "8000000");
        printf("changing, tile caches 8 MB: %ld events, %d refreshes (%.0f s): heap %.2f MB/h, resident %.2f MB/h, "
               "heap end/warm %.3f\n",
               events, refreshes, bounded.seconds, bounded.heap_mb_per_hour, bounded.resident_mb_per_hour,
               bounded.heap_ratio);
        return 0;
    }
    const Result still = session(events, refreshes, false);
    const Result live = session(events, refreshes, true);
    const Result bounded = session(events, refreshes, true, "8000000");
    printf("live map of events, %ld events, %d refreshes (%.0f s and %.0f s), growth per hour at 5 refreshes a second\n",
           events, refreshes, still.seconds, live.seconds + bounded.seconds);
    printf("%-28s %14s %18s %20s\n", "session", "heap_MB_per_h", "resident_MB_per_h", "heap_end/heap_warm");
    printf("%-28s %14.2f %18.2f %20.3f\n", "unchanged (baseline)", still.heap_mb_per_hour, still.resident_mb_per_hour,
           still.heap_ratio);
    printf("%-28s %14.2f %18.2f %20.3f\n", "changing catalogue", live.heap_mb_per_hour, live.resident_mb_per_hour,
           live.heap_ratio);
    printf("%-28s %14.2f %18.2f %20.3f\n", "changing, tile caches 8 MB", bounded.heap_mb_per_hour,
           bounded.resident_mb_per_hour, bounded.heap_ratio);
    return 0;
}

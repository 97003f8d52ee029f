// How a map of events' cost grows with the catalogue: at 1,000, 10,000 and
// 100,000 events (the default world map of the map of events, 1200 x 600,
// rendered into an image), the Qt thread's time per new event (one event
// appended to the files and refreshed into the cache, not timed; then the
// change report processed on the Qt thread and the image repainted, timed)
// and the memory the map holds per event (the process's resident memory
// after the map is attached to the cache and has painted its events, less
// before, when it had painted its layers, over the events). Printed with the ratios to the 1,000-event catalogue,
// measured in the same run (1.0: the cost of a new event does not grow with
// the catalogue).
//
//   bench_mapevents_growth [largest catalogue, default 100000]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <string>
#include <vector>

#include "XV.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "bench_catalogue.h"
#include "zuerror.h"

namespace {

const int W = 1200, H = 600;

long resident_bytes()
{
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long size = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

struct Catalogue : BenchCatalogue {
    long events;
    explicit Catalogue(long n) : BenchCatalogue("/tmp/bench-mapevents-growth-XXXXXX", n, "bench_mapevents_growth"), events(n) {}
    // One more event with its origin, newer than all, as another program
    // appends them.
    void append(long evid, double lat, double lon)
    {
        appendEvent(evid, lat, lon, events);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Result {
    long events;
    double new_event_ms, report_ms, bytes_per_event;
};

Result measure(long n)
{
    Catalogue c(n);
    XVServer server(c.db, 1, 0, 0);
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    ZQViewport *viewport = new ZQViewport(nullptr, 0, 0);
    viewport->resize(W, H);
    viewport->configure("mleft", "0", "mright", "0", "mtop", "0", "mbottom", "0", (char *)NULL);
    ZQMapevents *map = new ZQMapevents(viewport, nullptr, nullptr, 0, 0);
    map->setDefaults(1);
    map->configure("auto_center", "no", (char *)NULL);
    viewport->configure("map", "geog", "lonr", "0", "latr", "0", "range", "360", (char *)NULL);
    zu_clear_register(0);
    // The map's layers are drawn once before: what is measured is what the
    // events add.
    image.fill(Qt::white);
    viewport->render(&image);
    const long before = resident_bytes();
    map->setEventView(&server);
    image.fill(Qt::white);
    viewport->render(&image);
    const long after = resident_bytes();
    Result r{n, 0.0, 0.0, (double)(after - before) / (double)n};
    const int rounds = 5;
    static long next = 5000000;
    for (int i = 0; i < rounds; i++) {
        c.append(++next, -20.0 + i, 100.0 + i);
        server.refreshEvents(0);
        auto t0 = std::chrono::steady_clock::now();
        QCoreApplication::sendPostedEvents(nullptr, 0);
        r.report_ms += 1e3 * seconds_since(t0);
        image.fill(Qt::white);
        viewport->render(&image);
        r.new_event_ms += 1e3 * seconds_since(t0);
    }
    r.new_event_ms /= rounds;
    r.report_ms /= rounds;
    delete map;
    delete viewport;
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    bench_ensure_root();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    long largest = argc > 1 ? atol(argv[1]) : 100000;
    int qargc = 1;
    static char arg0[] = "bench_mapevents_growth";
    static char *qargv[] = {arg0, nullptr};
    QApplication app(qargc, qargv);
    std::vector<Result> results;
    for (long n = 1000; n <= largest; n *= 10) results.push_back(measure(n));
    const Result &base = results.front();
    printf("%-9s %14s %8s %12s %8s %16s %8s\n", "events", "new_event_ms", "ratio", "report_ms", "ratio",
           "bytes_per_event", "ratio");
    for (const Result &r : results)
        printf("%-9ld %14.2f %8.2f %12.2f %8.2f %16.0f %8.2f\n", r.events, r.new_event_ms,
               r.new_event_ms / base.new_event_ms, r.report_ms, r.report_ms / base.report_ms, r.bytes_per_event,
               r.bytes_per_event / base.bytes_per_event);
    return 0;
}

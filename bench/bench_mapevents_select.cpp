// Click-to-selection time of a map of events on a live catalogue: at 5,000
// and 50,000 events, with the cache refreshing on its own every 2 s, the
// time from a show_evid (as a click asks it) to the event selected, over
// selections at random moments. Measured on the catalogue while a writer
// changes it five times a second (45% events appended, 45% origins revised
// in place, 10% events deleted, written in place or renamed over), and as
// the baseline on the same catalogue untouched, in the same run. Printed:
// median and worst in milliseconds and as ratios to the quiet median; how
// many selections found the catalogue behind the files and waited for the
// refresh they asked (busy), with the median of those waits; how many were
// given up (the selection stayed as it was), and how many ended with
// another event (the last modified one, for an event deleted meanwhile).
//
//   bench_mapevents_select [selections, default 40] [sizes..., default 5000 50000]
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "XV.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "bench_catalogue.h"
#include "catalog_writer.h"
#include "zuerror.h"

namespace {

struct Run {
    std::vector<double> ms, busy_ms;
    int given_up = 0, other = 0;
    static double median_of(std::vector<double> s)
    {
        std::sort(s.begin(), s.end());
        return s.empty() ? 0.0 : s[s.size() / 2];
    }
    double median() const { return median_of(ms); }
    double worst() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
};

void pump(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (std::chrono::steady_clock::now() < until);
}

Run session(long events, int selections, bool live)
{
    BenchCatalogue c("/tmp/bench-mapevents-select-XXXXXX", events, "bench_mapevents_select");
    XVServer server(c.db, 1, 0, 0);
    ZQViewport *vp = new ZQViewport(nullptr, 0, 0);
    vp->resize(800, 400);
    ZQMapevents *map = new ZQMapevents(vp, nullptr, nullptr, 0, 0);
    map->configure("auto_center", "no", "show_popups", "all=no", (char *)NULL);
    vp->configure("map", "geog", "lonr", "0", "latr", "0", "range", "360", (char *)NULL);
    map->setEventView(&server);
    server.autoRefreshEvents(2.0);
    long last = 0;
    for (const XVEvent &e : *map->store.events_table) last = std::max(last, e.evid);
    CatalogWriter writer(c.db, 94, 5.0, last);
    if (live) writer.start();
    pump(1500);
    unsigned seed = 4094;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    Run run;
    for (int k = 0; k < selections; k++) {
        pump(50 + (int)next(400));
        // An event of the generated catalogue nobody expanded yet.
        long asked = -1;
        for (int tries = 0; tries < 50 && asked < 0; tries++) {
            const long evid = (*map->store.events_table)[next((unsigned)map->store.events_table->size())].evid;
            if (evid <= last && evid != map->par.selected_evid && server.containsExpandedEvent(evid) == 0) asked = evid;
        }
        if (asked < 0) continue;
        const long before = map->par.selected_evid;
        const auto t0 = std::chrono::steady_clock::now();
        map->configure("show_evid", std::to_string(asked).c_str(), (char *)NULL);
        const bool busy = map->selectionPending();
        while (map->selectionPending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        run.ms.push_back(ms);
        if (busy) run.busy_ms.push_back(ms);
        if (map->par.selected_evid == before)
            run.given_up++;
        else if (map->par.selected_evid != asked)
            run.other++;
    }
    writer.stop();
    server.autoRefreshEvents(0.0);
    delete map;
    delete vp;
    zu_clear_register(0);
    return run;
}

}  // namespace

int main(int argc, char **argv)
{
    bench_ensure_root();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int selections = argc > 1 ? atoi(argv[1]) : 40;
    std::vector<long> sizes;
    for (int i = 2; i < argc; i++) sizes.push_back(atol(argv[i]));
    if (sizes.empty()) sizes = {5000, 50000};
    int qargc = 1;
    static char arg0[] = "bench_mapevents_select";
    static char *qargv[] = {arg0, nullptr};
    QApplication app(qargc, qargv);
    printf("click-to-selection on a map of events, %d selections each, automatic refresh every 2 s\n", selections);
    printf("%-8s %-18s %10s %10s %12s %12s %6s %14s %8s %6s\n", "events", "catalogue", "median_ms", "worst_ms",
           "median_ratio", "worst_ratio", "busy", "busy_median_ms", "given_up", "other");
    for (long n : sizes) {
        const Run quiet = session(n, selections, false);
        const Run live = session(n, selections, true);
        const double base = quiet.median() > 0.0 ? quiet.median() : 1e-3;
        for (const auto &r : {std::make_pair("quiet (baseline)", &quiet), std::make_pair("5 changes/s", &live)})
            printf("%-8ld %-18s %10.1f %10.1f %12.2f %12.2f %6d %14.1f %8d %6d\n", n, r.first, r.second->median(),
                   r.second->worst(), r.second->median() / base, r.second->worst() / base,
                   (int)r.second->busy_ms.size(), Run::median_of(r.second->busy_ms), r.second->given_up,
                   r.second->other);
    }
    return 0;
}

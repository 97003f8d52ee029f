// Set-up shared by the benchmarks that draw a generated catalogue: the
// installation root found from the program's own place, and a catalogue
// made once per run in a temporary folder that is removed at exit.
#ifndef BENCH_CATALOGUE_H
#define BENCH_CATALOGUE_H

#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "catalog_gen.h"

// QUORVANE set to the folder above the program's own, unless already set.
inline void bench_ensure_root()
{
    if (getenv("QUORVANE")) return;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return;
    exe[n] = 0;
    std::string root = std::string(dirname(dirname(exe)));
    setenv("QUORVANE", root.c_str(), 1);
}

// A catalogue of `events` events on 200 sites, four associations an origin,
// in a folder made from `pattern` (ending in XXXXXX); `program` names the
// benchmark in the message when it cannot be made.
struct BenchCatalogue {
    std::string dir, db;
    BenchCatalogue(const char *pattern, long events, const char *program)
    {
        std::string p = pattern;
        dir = mkdtemp(&p[0]);
        db = dir + "/cat";
        CatalogGenOptions options;
        options.events = events;
        options.sites = 200;
        options.assocs_per_origin = 4;
        std::string error;
        if (catalog_generate(db, options, nullptr, &error) < 0) {
            fprintf(stderr, "%s: %s\n", program, error.c_str());
            exit(1);
        }
    }
    // One more event with its origin (orid evid + 1000000) at lat, lon,
    // timed after the `events` events generated, as another program appends
    // them to the event and origin tables.
    void appendEvent(long evid, double lat, double lon, long events) const
    {
        double when = 1.6e9 + (double)events * 600.0 + (double)evid;
        char row[512];
        FILE *f = fopen((db + ".origin").c_str(), "a");
        if (f == nullptr) return;
        snprintf(row, sizeof row,
                 "%9.4f %9.4f %9.4f %17.5f %8ld %8ld %8d %4d %4d %4d %8d %8d %-7s %9.4f %-1s %7.2f %8d %7.2f %8d "
                 "%7.2f %8d %-15s %-15s %8d %17.5f\n",
                 lat, lon, 10.0, when, evid + 1000000, evid, 2020001, 0, 0, -1, -1, -1, "-", -999.0, "f", 4.5, -1,
                 -999.0, -1, -999.0, -1, "locsat", "bench", -1, when);
        fputs(row, f);
        fclose(f);
        f = fopen((db + ".event").c_str(), "a");
        if (f == nullptr) return;
        snprintf(row, sizeof row, "%8ld %-15s %8ld %-15s %8d %17.5f\n", evid, "bench", evid + 1000000, "bench", -1,
                 when);
        fputs(row, f);
        fclose(f);
    }
    ~BenchCatalogue()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    BenchCatalogue(const BenchCatalogue &) = delete;
    BenchCatalogue &operator=(const BenchCatalogue &) = delete;
};

#endif

// A deterministic made-up seismic catalogue written as CSS 3.0 flat files,
// for benchmarks and tests of the event cache and of the seismic data
// access: the same options always give the same bytes.
//
// For E events: 1.5 E origins (every odd-numbered event has two), three
// network magnitudes per origin, a moment tensor for every tenth origin, ten
// associations (each with its arrival) per origin, a fixed set of sites,
// and detections over the whole span (one per arrival, plus noise).
#ifndef BENCH_CATALOG_GEN_H
#define BENCH_CATALOG_GEN_H

#include <string>

struct CatalogGenOptions {
    long events = 1000;          // E
    long sites = 2000;           // stations S0000 ..
    double start_time = 1.6e9;   // epoch seconds of the first event
    double spacing = 600.0;      // seconds between consecutive events
    long assocs_per_origin = 10;
    long noise_detections = 0;   // extra detections at random stations and times
    unsigned long seed = 1;
};

struct CatalogGenCounts {
    long events = 0;
    long origins = 0;
    long origerrs = 0;
    long netmags = 0;
    long mts = 0;
    long assocs = 0;
    long arrivals = 0;
    long sites = 0;
    long detections = 0;
};

// Writes the tables of the database "path" (files path.event, path.origin,
// ...; the directory must exist). Returns 0, or -1 with *error set.
int catalog_generate(const std::string &path, const CatalogGenOptions &options,
                     CatalogGenCounts *counts, std::string *error);

// Station code of site i ("S0000" ...).
std::string catalog_station(long i);

#endif

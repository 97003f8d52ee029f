// Reads its settings from a parameter file, starts a pool of workers that
// sum slices of 1..N, passes the partial sums through a FIFO and prints
// them. Usage: foundation_demo [parameter-file-name]
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "ZUConfigure.h"
#include "zelkutil.h"

namespace {

// Filled by ZUConfigure, which writes each field at the offset its spec in demo_specs gives.
struct DemoSettings {
    char *title;
    int count;
    int workers;
    int verbose;
};

// Each row gives the type, key, default text and field offset; the "end" row closes the table.
ZU_ConfigureSpec demo_specs[] = {
    {"string", "title", "demo", offsetof(DemoSettings, title), 0, nullptr},
    {"int", "count", "1000", offsetof(DemoSettings, count), 0, nullptr},
    {"int", "workers", "2", offsetof(DemoSettings, workers), 0, nullptr},
    {"boolean", "verbose", "no", offsetof(DemoSettings, verbose), 0, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

struct Slice {
    long first, last;
    double sum;
    Pmtfifo *out;
};

// The two long arguments go unused. The slice sums its own range and then pushes itself onto the
// FIFO, returning -1 when the push fails.
long sum_slice(long, long, void *arg)
{
    Slice *s = (Slice *)arg;
    s->sum = 0;
    for (long i = s->first; i <= s->last; i++) s->sum += (double)i;
    return pmtfifo_push(s->out, s) < 0 ? -1 : 0;
}

int fail(const char *what)
{
    char *text = zu_log_queue_text(0);
    fprintf(stderr, "foundation_demo: %s\n%s", what, text ? text : "");
    free(text);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *pfname = argc > 1 ? argv[1] : "foundation_demo";
    DemoSettings settings{};
    ZUConfigure config;
    if (config.setConfigureSpecs(demo_specs, (char *)&settings, "DemoSettings", &settings, 1) < 0)
        return fail("cannot set defaults");

    ParamSet *pf = nullptr;
    if (param_read_file(pfname, &pf) < 0) return fail("cannot read the parameter file");
    // The file also holds keys for other readers (the station list and the
    // revision time); those are reported as unknown, which is fine here.
    if (config.configure(pf) < 0) return fail("bad settings");
    zu_clear_register(0);

    ItemList *stations = nullptr;
    if (parse_param(pf, (char *)"stations", PARSE_LIST_COPY, 0, &stations) < 0) return fail("bad station list");

    // Counts below 1 are raised to 1, so no slice is empty of workers and no range is empty.
    int nworkers = settings.workers < 1 ? 1 : settings.workers;
    long n = settings.count < 1 ? 1 : settings.count;
    printf("%s (N = %ld, %d workers)\n", settings.title, n, nworkers);

    Pmtfifo *sums = pmtfifo_create(0, 1, 1);
    Pmtcomp *pool = pmtcomp_create();
    Slice *slices = (Slice *)calloc(nworkers, sizeof(Slice));
    if (!sums || !pool || !slices) return fail("cannot set up the workers");
    for (int w = 0; w < nworkers; w++) {
        // Integer division keeps the slices contiguous over 1..n. For example, n = 1000 with 3
        // workers gives 1..333, 334..666 and 667..1000.
        slices[w].first = 1 + n * w / nworkers;
        slices[w].last = n * (w + 1) / nworkers;
        slices[w].out = sums;
        if (pmtcomp_addthread(pool, sum_slice, w, 0, &slices[w]) < 0) return fail("cannot start a worker");
    }
    // The number of workers that succeeded, printed against nworkers below.
    long ok = pmtcomp_processthreads(pool);

    double total = 0;
    void *item;
    pmtfifo_set_timeout(sums, 0.0);  // everything is queued by now: poll
    // The items are the Slice pointers the workers pushed; they still belong to the slices array.
    while (pmtfifo_pop(sums, &item) == PMTFIFO_ITEM) {
        Slice *s = (Slice *)item;
        if (settings.verbose) printf("  %8ld .. %8ld  %.0f\n", s->first, s->last, s->sum);
        total += s->sum;
    }
    printf("%ld of %d workers succeeded; total %.0f (expected %.0f)\n", ok, nworkers, total,
           (double)n * (n + 1) / 2);
    for (long i = 0; i < list_count(stations); i++) {
        const char *row = (const char *)list_get(stations, i);
        printf("station row %ld: %s\n", i + 1, row ? row : "(none)");
    }

    list_free(stations, nullptr);
    pmtcomp_destroy(pool);
    // No item destructor is given, since the queued pointers are freed with slices below.
    pmtfifo_destroy(sums, nullptr);
    free(slices);
    free(settings.title);
    param_free(pf);
    // The exit status is 0 only when the popped sums add up to n(n+1)/2, which is 500500 for n =
    // 1000.
    return total == (double)n * (n + 1) / 2 ? 0 : 1;
}

// A history add at its maximum, in memory and file-backed, at maxima of
// 1,000, 100,000 and 1,000,000 pairs. Each history is filled to its
// maximum first (not timed), then timed over as many further adds as the
// maximum (at least 200,000 in memory, 20,000 in a file), so that a file's
// occasional rewrite of the whole list is counted in its share. Printed:
// the time per add and its ratio to the add at a maximum of 1,000 of the
// same kind, measured in the same run (1.0: the add costs the same whatever
// the maximum).
//
//   bench_history [folder for the files, default /tmp]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "zelkutil.h"

namespace {

double add_time(long max, const char *path)
{
    char handle[32];
    if (path) unlink(path);
    ZUHistory *h = zuhistory_create((int)max, "bench", path, handle);
    if (h == nullptr) {
        fprintf(stderr, "bench_history: cannot make a history of %ld\n", max);
        exit(1);
    }
    double x = 0;
    for (long i = 0; i < max; i++, x++) zuhistory_add(handle, x, x * 0.5);
    long n = max > (path ? 20000 : 200000) ? max : (path ? 20000 : 200000);
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; i++, x++) zuhistory_add(handle, x, x * 0.5);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    zuhistory_free(handle);
    if (path) unlink(path);
    return t / (double)n;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    std::string path = dir + "/bench-history-" + std::to_string(getpid());
    const long maxima[] = {1000, 100000, 1000000};
    printf("%-10s %12s %12s %12s %12s\n", "maximum", "memory_us", "ratio", "file_us", "ratio");
    double base_mem = 0, base_file = 0;
    for (long max : maxima) {
        double mem = add_time(max, nullptr), file = add_time(max, path.c_str());
        if (max == maxima[0]) {
            base_mem = mem;
            base_file = file;
        }
        printf("%-10ld %12.3f %12.2f %12.3f %12.2f\n", max, mem * 1e6, mem / base_mem, file * 1e6,
               file / base_file);
        fflush(stdout);
    }
    return 0;
}

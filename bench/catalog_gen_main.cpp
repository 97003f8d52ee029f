// catalog_gen: writes the made-up CSS 3.0 catalogue of catalog_gen.h.
//
//   catalog_gen [-e events] [-s sites] [-a assocs per origin] [-n noise detections]
//               [-t start epoch] [-d seconds between events] [-r seed] dbpath
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "catalog_gen.h"

// Prints the usage line and exits with status 2, so every malformed command line ends the run here
// before anything is written.
static void usage()
{
    fprintf(stderr,
            "usage: catalog_gen [-e events] [-s sites] [-a assocs] [-n noise] [-t start] "
            "[-d spacing] [-r seed] dbpath\n");
    exit(2);
}

int main(int argc, char **argv)
{
    CatalogGenOptions o;
    int i = 1;
    // Options come in pairs of flag and value. The loop stops at the first argument that does not
    // start with '-', or that is a lone "-", which is then taken as the path.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i += 2) {
        // A flag must be exactly one letter and must have a value after it.
        if (i + 1 >= argc || argv[i][2] != '\0') usage();
        char *end = nullptr;
        double v = strtod(argv[i + 1], &end);
        // Every value is read as a double and must be wholly numeric, so "-e 1e4" gives 10000
        // events, and integer options truncate, "-a 2.7" giving 2.
        if (end == argv[i + 1] || *end != '\0') usage();
        switch (argv[i][1]) {
        case 'e': o.events = (long)v; break;
        case 's': o.sites = (long)v; break;
        case 'a': o.assocs_per_origin = (long)v; break;
        case 'n': o.noise_detections = (long)v; break;
        case 't': o.start_time = v; break;
        case 'd': o.spacing = v; break;
        case 'r': o.seed = (unsigned long)v; break;
        default: usage();
        }
    }
    // Exactly one argument, the database path, must follow the options.
    if (i != argc - 1) usage();
    CatalogGenCounts c;
    std::string error;
    // On failure the generator's message is printed and the exit status is 1.
    if (catalog_generate(argv[i], o, &c, &error) < 0) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    printf("events %ld origins %ld origerr %ld netmag %ld mt %ld assoc %ld arrival %ld site %ld "
           "detection %ld\n",
           c.events, c.origins, c.origerrs, c.netmags, c.mts, c.assocs, c.arrivals, c.sites,
           c.detections);
    return 0;
}

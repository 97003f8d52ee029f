// ruxtestserver [-p port] scenario-file
// Serves a scenario on 127.0.0.1 until interrupted; the scenario file is
// read again whenever it changes, so counts and failures can be changed
// while a window watches. Prints the request counts when it ends.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "rux_wire.h"
#include "ruxtestserver.h"
#include "sysdep.h"

// Written only by the signal handler and polled by the loop below; volatile sig_atomic_t lets the
// handler's write reach the loop without a lock.
static volatile sig_atomic_t done = 0;
static void on_signal(int) { done = 1; }

int main(int argc, char **argv)
{
    int port = 0;
    const char *file = nullptr;
    for (int i = 1; i < argc; i++) {
        // A "-p" with no argument after it, a second file name or any other dash argument falls
        // through to the usage message and exit status 2.
        if (strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            port = atoi(argv[++i]);
        else if (file == nullptr && argv[i][0] != '-')
            file = argv[i];
        else {
            fprintf(stderr, "Usage: ruxtestserver [-p port] scenario-file\n");
            return 2;
        }
    }
    if (file == nullptr) {
        fprintf(stderr, "Usage: ruxtestserver [-p port] scenario-file\n");
        return 2;
    }
    ruxtest::RuxTestServer server;
    std::string err;
    if (server.loadScenarioFile(file, &err) != 0) {
        fprintf(stderr, "ruxtestserver: %s\n", err.c_str());
        return 1;
    }
    // start leaves errno set on failure, so strerror here tells why, e.g. "Address already in use"
    // when the port is taken.
    if (server.start(port) < 0) {
        fprintf(stderr, "ruxtestserver: cannot listen on 127.0.0.1:%d (%s)\n", port, strerror(errno));
        return 1;
    }
    printf("ruxtestserver: listening on %s\n", server.name().c_str());
    fflush(stdout);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    // The file is polled every 200 ms by modification time, and any change reloads it; a reload
    // that fails is reported and the previous scenario keeps serving.
    double mtime = file_mtime(file);
    while (!done) {
        usleep(200000);
        double now = file_mtime(file);
        if (now != mtime) {
            mtime = now;
            if (server.loadScenarioFile(file, &err) != 0) fprintf(stderr, "ruxtestserver: %s (kept the old one)\n", err.c_str());
        }
    }
    // Stopping first joins every serving thread, so the counts printed after it are final.
    server.stop();
    printf("ruxtestserver: requests status %ld sources %ld clients %ld\n", server.requests(RUX_WIRE_STATUS),
           server.requests(RUX_WIRE_SOURCES), server.requests(RUX_WIRE_CLIENTS));
    return 0;
}

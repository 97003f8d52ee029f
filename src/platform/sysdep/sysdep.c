#define _GNU_SOURCE
#include "sysdep.h"

#include <arpa/inet.h>
#include <errno.h>
#include <execinfo.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "basekit.h"

double time_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void sys_print_stack(void)
{
    void *frames[128];
    int n = backtrace(frames, 128);
    fprintf(stderr, "Call stack (%d frames):\n", n);
    fflush(stderr);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

double file_mtime(const char *path)
{
    struct stat st;
    if (path == NULL) {
        log_message(0, "file_mtime: no file name.\n");
        return SYSDEP_NO_TIME;
    }
    if (stat(path, &st) < 0) {
        log_message(1, "file_mtime: stat(%s) error.\n", path);
        return SYSDEP_NO_TIME;
    }
    return (double)st.st_mtim.tv_sec + (double)st.st_mtim.tv_nsec * 1e-9;
}

static void copy_bounded(char *dst, size_t size, const char *src)
{
    if (size == 0) return;
    size_t n = strlen(src);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* Looks the address up in a hosts-style file: "a.b.c.d name [aliases]"
 * lines, '#' starting a comment. Returns 0 when found. */
static int lookup_hosts_file(const char *file, const char *dotted, char *name, size_t size)
{
    FILE *fp = fopen(file, "r");
    if (fp == NULL) return -1;
    char line[1024];
    int found = -1;
    while (found < 0 && fgets(line, sizeof(line), fp)) {
        char *hash = strchr(line, '#');
        if (hash) *hash = '\0';
        char *save = NULL;
        char *addr = strtok_r(line, " \t\r\n", &save);
        char *host = addr ? strtok_r(NULL, " \t\r\n", &save) : NULL;
        if (addr && host && strcmp(addr, dotted) == 0) {
            copy_bounded(name, size, host);
            found = 0;
        }
    }
    fclose(fp);
    return found;
}

int net_address_to_name(unsigned int address, char *name, size_t size)
{
    struct in_addr in;
    char dotted[INET_ADDRSTRLEN];
    in.s_addr = address;
    if (inet_ntop(AF_INET, &in, dotted, sizeof(dotted)) == NULL) copy_bounded(dotted, sizeof(dotted), "0.0.0.0");

    const char *file = getenv(SYSDEP_HOSTS_ENV);
    if (file && *file) {
        if (lookup_hosts_file(file, dotted, name, size) == 0) return 0;
        copy_bounded(name, size, dotted);
        return -1;
    }

    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr = in;
    char host[NI_MAXHOST];
    if (getnameinfo((struct sockaddr *)&sa, sizeof(sa), host, sizeof(host), NULL, 0, NI_NAMEREQD) == 0) {
        copy_bounded(name, size, host);
        return 0;
    }
    copy_bounded(name, size, dotted);
    return -1;
}

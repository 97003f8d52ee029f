#define _GNU_SOURCE
#include "sysdep.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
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

void sys_open_closed_standard_descriptors(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        /* The lowest free descriptor: this one, as those below are open. */
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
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

/* Undoes the octal escapes (\040 for a blank) of mountinfo fields, in place. */
static void unescape_mount_field(char *s)
{
    char *d = s;
    while (*s) {
        if (s[0] == '\\' && s[1] >= '0' && s[1] <= '7' && s[2] >= '0' && s[2] <= '7' &&
            s[3] >= '0' && s[3] <= '7') {
            *d++ = (char)(((s[1] - '0') << 6) | ((s[2] - '0') << 3) | (s[3] - '0'));
            s += 4;
        } else {
            *d++ = *s++;
        }
    }
    *d = '\0';
}

static int is_network_fs(const char *type)
{
    static const char *const types[] = {"nfs", "nfs4", "cifs", "smbfs", "smb3", "ncpfs", "afs",
                                        "9p", "ceph", "glusterfs", "fuse.sshfs", "sshfs", NULL};
    for (int i = 0; types[i]; i++)
        if (strcmp(type, types[i]) == 0) return 1;
    return 0;
}

/* The host part of a network mount's source: "host:/path" (nfs, sshfs
 * "user@host:path") or "//host/share" (cifs). */
static void mount_source_host(const char *source, char *host, size_t size, const char **rest)
{
    const char *h = source, *end;
    *rest = "";
    if (h[0] == '/' && h[1] == '/') {
        h += 2;
        end = strchr(h, '/');
        if (end == NULL) end = h + strlen(h);
        *rest = end;
    } else {
        end = strchr(h, ':');
        if (end == NULL) end = h + strlen(h);
        else *rest = end + 1;
        const char *at = memchr(h, '@', (size_t)(end - h));
        if (at) h = at + 1;
    }
    size_t n = (size_t)(end - h);
    if (size == 0) return;
    if (n >= size) n = size - 1;
    memcpy(host, h, n);
    host[n] = '\0';
}

int file_remote_location(const char *path, char *host, size_t host_size, char *remote_path,
                         size_t path_size)
{
    if (host && host_size) host[0] = '\0';
    if (remote_path && path_size) remote_path[0] = '\0';
    if (path == NULL || host == NULL || remote_path == NULL) {
        log_message(0, "file_remote_location: no file name.\n");
        return -1;
    }
    char real[4096];
    if (realpath(path, real) == NULL) {
        log_message(1, "file_remote_location: realpath(%s) error.\n", path);
        return -1;
    }
    const char *table = getenv(SYSDEP_MOUNTS_ENV);
    if (table == NULL || table[0] == '\0') table = "/proc/self/mountinfo";
    FILE *fp = fopen(table, "r");
    if (fp == NULL) {
        log_message(1, "file_remote_location: fopen(%s) error.\n", table);
        return -1;
    }
    /* The longest mount point that holds the file decides. */
    char line[8192], best_point[4096] = "", best_type[256] = "", best_source[4096] = "";
    size_t best_len = 0;
    int found = 0;
    while (fgets(line, sizeof line, fp)) {
        char *fields[64];
        int nf = 0;
        for (char *tok = strtok(line, " \t\n"); tok && nf < 64; tok = strtok(NULL, " \t\n"))
            fields[nf++] = tok;
        int dash = -1;
        for (int i = 6; i < nf; i++)
            if (strcmp(fields[i], "-") == 0) {
                dash = i;
                break;
            }
        if (nf < 5 || dash < 0 || dash + 2 >= nf) continue;
        char *point = fields[4];
        unescape_mount_field(point);
        size_t len = strlen(point);
        int inside = strcmp(point, "/") == 0 ||
                     (strncmp(real, point, len) == 0 && (real[len] == '/' || real[len] == '\0'));
        if (!inside || (found && len < best_len)) continue;
        found = 1;
        best_len = strcmp(point, "/") == 0 ? 1 : len;
        copy_bounded(best_point, sizeof best_point, point);
        copy_bounded(best_type, sizeof best_type, fields[dash + 1]);
        unescape_mount_field(fields[dash + 2]);
        copy_bounded(best_source, sizeof best_source, fields[dash + 2]);
    }
    fclose(fp);
    if (!found || !is_network_fs(best_type)) {
        copy_bounded(remote_path, path_size, real);
        return 0;
    }
    const char *rest;
    mount_source_host(best_source, host, host_size, &rest);
    /* The path on the host: the exported directory, then the file's path
     * below the mount point. */
    char joined[8192];
    const char *below = strcmp(best_point, "/") == 0 ? real : real + strlen(best_point);
    snprintf(joined, sizeof joined, "%s%s", rest, below);
    copy_bounded(remote_path, path_size, joined);
    return 0;
}

/* Whether an X display can be opened, asked of the X client library looked
 * up at run time (Qt's X11 platform loads it anyway): 1 where it is
 * missing. */
static int x_display_opens(void)
{
    const char *display = getenv("DISPLAY");
    if (display == NULL || display[0] == '\0') return 0;
    void *xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == NULL) return 1;
    typedef void *(*connect_f)(const char *, int *);
    typedef int (*has_error_f)(void *);
    typedef void (*disconnect_f)(void *);
    connect_f connect_x = (connect_f)dlsym(xcb, "xcb_connect");
    has_error_f has_error = (has_error_f)dlsym(xcb, "xcb_connection_has_error");
    disconnect_f disconnect = (disconnect_f)dlsym(xcb, "xcb_disconnect");
    int opens = 1;
    if (connect_x != NULL && has_error != NULL && disconnect != NULL) {
        void *connection = connect_x(NULL, NULL);
        opens = connection != NULL && has_error(connection) == 0;
        /* A failed connection is an error object, freed the same way. */
        if (connection != NULL) disconnect(connection);
    }
    dlclose(xcb);
    return opens;
}

/* The platform Qt will use, as the program was asked for it: a "-platform"
 * or "--platform" option of argv, else QT_QPA_PLATFORM (NULL when neither
 * says); *option tells which. */
static const char *qt_platform(int argc, char **argv, int *option)
{
    const char *platform = getenv("QT_QPA_PLATFORM");
    *option = 0;
    for (int i = 1; i + 1 < argc && argv[i] != NULL && argv[i + 1] != NULL; i++)
        if (strcmp(argv[i], "-platform") == 0 || strcmp(argv[i], "--platform") == 0) {
            platform = argv[i + 1];
            *option = 1;
        }
    return platform;
}

void sys_platform_failed(const char *program, int argc, char **argv, const char *qt_text)
{
    int option = 0;
    const char *platform = qt_platform(argc, argv, &option);
    if (platform == NULL || platform[0] == '\0') platform = "xcb";
    /* The list Qt gives ("Available platform plugins are: a, b, c."), without
     * the advice around it: nothing needs reinstalling. */
    static const char listed[] = "Available platform plugins are: ";
    const char *list = qt_text != NULL ? strstr(qt_text, listed) : NULL;
    int list_length = 0;
    if (list != NULL) {
        list += sizeof listed - 1;
        while (list[list_length] != '\0' && list[list_length] != '\n' && list[list_length] != '.') list_length++;
    }
    const char *chosen = option ? "the -platform option" : getenv("QT_QPA_PLATFORM") ? "QT_QPA_PLATFORM" : "Qt's default";
    /* A platform that loaded and then failed (eglfs without a screen) gives
     * its own reason and no list: that reason is the message, on one line. */
    char reason[512] = "";
    if (list == NULL && qt_text != NULL) {
        const char *from = qt_text;
        while (*from == ' ' || *from == '\n') from++;
        size_t n = 0;
        for (; *from != '\0' && n + 1 < sizeof reason; from++) reason[n++] = *from == '\n' ? ' ' : *from;
        while (n > 0 && (reason[n - 1] == ' ' || reason[n - 1] == '.')) n--;
        reason[n] = '\0';
    }
    fprintf(stderr, "%s: Qt cannot start the platform '%s' (%s)%s%.*s%s%s; %s offscreen to run without a display, or "
                    "xcb with one\n",
            program, platform, chosen, list_length > 0 ? "; the platforms there are " : "", list_length,
            list_length > 0 ? list : "", reason[0] != '\0' ? ": " : "", reason,
            option ? "give -platform" : "set QT_QPA_PLATFORM to");
    fflush(stderr);
    fflush(stdout);
    /* Inside the application's constructor: nothing may run the clean-up
     * of a process whose Qt is half made. */
    _exit(1);
}

int sys_display_available(const char *program, int argc, char **argv)
{
    int option = 0;
    const char *platform = qt_platform(argc, argv, &option);
    /* As Qt reads it: a ';'-separated list of platforms, each a name with
     * ":arguments" after it, tried in turn until one loads; none given is
     * xcb. Only xcb needs the display: a list with another platform after
     * it starts without one. */
    const char *at = platform != NULL && platform[0] != '\0' ? platform : "xcb";
    int display_checked = 0;
    while (*at != '\0') {
        size_t length = strcspn(at, ";");
        size_t name = strcspn(at, ";:");
        if (name > length) name = length;
        if (name > 0) {
            if (name != 3 || strncmp(at, "xcb", 3) != 0) return 1;
            if (!display_checked && x_display_opens()) return 1;
            display_checked = 1;
        }
        at += length;
        if (*at == ';') at++;
    }
    const char *display = getenv("DISPLAY");
    const int set = display != NULL && display[0] != '\0';
    fprintf(stderr,
            "%s: cannot open a display (DISPLAY %s%s%s); to run without one set QT_QPA_PLATFORM=offscreen or "
            "run under Xvfb (xvfb-run %s ...)\n",
            program, set ? "'" : "is not set", set ? display : "", set ? "'" : "", program);
    fflush(stderr);
    return 0;
}

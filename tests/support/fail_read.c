/* A stand-in for the calls that read files (open, openat, stat, fstat,
 * pread, mmap), preloaded into a program under test (LD_PRELOAD) to make
 * the Nth of them fail: once armed, the calls on files whose path holds
 * QV_READ_PATH are counted from 1, and the one numbered QV_READ_NTH fails
 * (with QV_READ_STICKY set, it and every later one) in the way
 * QV_READ_ERROR names: an errno name (EIO, EINTR, ENOMEM, EACCES), or
 * SHORT, which makes a read give half of what was asked for (opens, stats
 * and maps then fail with EIO). QV_READ_CALLS, when set, limits the calls
 * counted to those named in it ("pread", "open,stat", ...). Every other
 * call is passed on.
 *
 * Controls, looked up with dlsym in the running process:
 *   qv_fail_read_arm()      reads the variables and starts counting;
 *   qv_fail_read_disarm()   stops counting and failing;
 *   qv_fail_read_calls()    the calls counted since arming;
 *   qv_fail_read_failed()   the calls made to fail since arming.
 * Test-only: never installed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_int armed;
static atomic_long counted, failed;
static long nth;
static int sticky, error_code, short_read;
static char want[4096], calls_named[256];

static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

long qv_fail_read_arm(void)
{
    const char *p = getenv("QV_READ_PATH"), *n = getenv("QV_READ_NTH"), *e = getenv("QV_READ_ERROR");
    const char *c = getenv("QV_READ_CALLS");
    snprintf(want, sizeof want, "%s", p ? p : "");
    snprintf(calls_named, sizeof calls_named, "%s", c ? c : "");
    nth = n ? atol(n) : 0;
    sticky = getenv("QV_READ_STICKY") != NULL && getenv("QV_READ_STICKY")[0] != '\0';
    short_read = 0;
    error_code = EIO;
    if (e != NULL) {
        if (strcmp(e, "EINTR") == 0) error_code = EINTR;
        else if (strcmp(e, "ENOMEM") == 0) error_code = ENOMEM;
        else if (strcmp(e, "EACCES") == 0) error_code = EACCES;
        else if (strcmp(e, "SHORT") == 0) short_read = 1;
    }
    atomic_store(&counted, 0);
    atomic_store(&failed, 0);
    atomic_store(&armed, want[0] != '\0');
    return 0;
}

long qv_fail_read_disarm(void)
{
    atomic_store(&armed, 0);
    return 0;
}

long qv_fail_read_calls(void)
{
    return atomic_load(&counted);
}

long qv_fail_read_failed(void)
{
    return atomic_load(&failed);
}

static int named(const char *call)
{
    if (calls_named[0] == '\0') return 1;
    size_t n = strlen(call);
    for (const char *p = strstr(calls_named, call); p; p = strstr(p + 1, call))
        if ((p == calls_named || p[-1] == ',') && (p[n] == '\0' || p[n] == ',')) return 1;
    return 0;
}

static int watched_path(const char *path)
{
    return path != NULL && strstr(path, want) != NULL;
}

static int watched_fd(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    int saved = errno;
    ssize_t n = readlink(link, path, sizeof path - 1);
    errno = saved;
    if (n < 0) return 0;
    path[n] = '\0';
    return watched_path(path);
}

/* Whether this call fails: 1 fail, 0 pass it on. */
static int hit(const char *call, int on_path, const char *path, int fd)
{
    if (!atomic_load(&armed) || !named(call)) return 0;
    if (on_path ? !watched_path(path) : !watched_fd(fd)) return 0;
    long k = atomic_fetch_add(&counted, 1) + 1;
    if (k == nth || (sticky && k > nth && nth > 0)) {
        atomic_fetch_add(&failed, 1);
        return 1;
    }
    return 0;
}

static int fail_errno(void)
{
    return short_read ? EIO : error_code;
}

typedef int (*open_f)(const char *, int, ...);
typedef int (*openat_f)(int, const char *, int, ...);

#define OPEN_BODY(realname, ...)                                                                               \
    mode_t mode = 0;                                                                                           \
    if (flags & (O_CREAT | O_TMPFILE)) {                                                                       \
        va_list ap;                                                                                            \
        va_start(ap, flags);                                                                                   \
        mode = va_arg(ap, mode_t);                                                                             \
        va_end(ap);                                                                                            \
    }                                                                                                          \
    if (hit("open", 1, path, -1)) {                                                                            \
        errno = fail_errno();                                                                                  \
        return -1;                                                                                             \
    }

int open(const char *path, int flags, ...)
{
    OPEN_BODY(open)
    return ((open_f)next("open"))(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    OPEN_BODY(open64)
    return ((open_f)next("open64"))(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    OPEN_BODY(openat)
    return ((openat_f)next("openat"))(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    OPEN_BODY(openat64)
    return ((openat_f)next("openat64"))(dir, path, flags, mode);
}

typedef int (*stat_f)(const char *, struct stat *);
typedef int (*fstat_f)(int, struct stat *);

int stat(const char *path, struct stat *st)
{
    if (hit("stat", 1, path, -1)) {
        errno = fail_errno();
        return -1;
    }
    return ((stat_f)next("stat"))(path, st);
}

int stat64(const char *path, struct stat64 *st)
{
    if (hit("stat", 1, path, -1)) {
        errno = fail_errno();
        return -1;
    }
    return ((int (*)(const char *, struct stat64 *))next("stat64"))(path, st);
}

int fstat(int fd, struct stat *st)
{
    if (hit("fstat", 0, NULL, fd)) {
        errno = fail_errno();
        return -1;
    }
    return ((fstat_f)next("fstat"))(fd, st);
}

int fstat64(int fd, struct stat64 *st)
{
    if (hit("fstat", 0, NULL, fd)) {
        errno = fail_errno();
        return -1;
    }
    return ((int (*)(int, struct stat64 *))next("fstat64"))(fd, st);
}

typedef ssize_t (*pread_f)(int, void *, size_t, off_t);

static ssize_t do_pread(const char *name, int fd, void *buf, size_t n, off_t at)
{
    if (hit("pread", 0, NULL, fd)) {
        if (short_read && n > 1) return ((pread_f)next(name))(fd, buf, n / 2, at);
        if (!short_read) {
            errno = error_code;
            return -1;
        }
    }
    return ((pread_f)next(name))(fd, buf, n, at);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
    return do_pread("pread", fd, buf, n, at);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t at)
{
    return do_pread("pread64", fd, buf, n, at);
}

typedef void *(*mmap_f)(void *, size_t, int, int, int, off_t);

void *mmap(void *addr, size_t n, int prot, int flags, int fd, off_t at)
{
    if (fd >= 0 && !(flags & MAP_ANONYMOUS) && hit("mmap", 0, NULL, fd)) {
        errno = fail_errno();
        return MAP_FAILED;
    }
    return ((mmap_f)next("mmap"))(addr, n, prot, flags, fd, at);
}

void *mmap64(void *addr, size_t n, int prot, int flags, int fd, off_t at)
{
    if (fd >= 0 && !(flags & MAP_ANONYMOUS) && hit("mmap", 0, NULL, fd)) {
        errno = fail_errno();
        return MAP_FAILED;
    }
    return ((mmap_f)next("mmap64"))(addr, n, prot, flags, fd, at);
}

/* A stand-in for pwrite, write, fsync and fdatasync, preloaded into a
 * program under test (LD_PRELOAD) to end it where a power cut could stop
 * a durable write: the calls on files whose path holds QV_CUT_PATH are
 * counted from 1, and the one numbered QV_CUT_STEP ends the process
 * (_exit with status 86) instead of finishing. A write there first writes
 * what a cut could keep of it: up to the first page boundary of the file
 * it crosses, or when it crosses none, its first half (a sector of it,
 * and not the next); a flush there does nothing. Every other call is
 * passed on. With QV_CUT_LOG naming a file, each counted call appends a
 * line to it: its number, the call, the file and the bytes. With
 * QV_CUT_DROP set, the cut also drops the earlier writes that no flush of
 * their file covered (their old bytes and the file's old length put
 * back), as a power cut may: a write relied upon before its flush shows.
 * With QV_CUT_STOP set to a step, the process stops itself (SIGSTOP)
 * before that call, and makes it when it is continued: a test looks at
 * what others do while a write is under way.
 * Test-only: never installed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*pwrite_f)(int, const void *, size_t, off_t);
typedef ssize_t (*write_f)(int, const void *, size_t);
typedef int (*sync_f)(int);

static long calls;

static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

/* Whether fd names a file whose path holds QV_CUT_PATH; *path gets it. */
static int watched(int fd, char *path, size_t size)
{
    const char *want = getenv("QV_CUT_PATH");
    if (want == NULL || want[0] == '\0') return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, size - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return strstr(path, want) != NULL;
}

static void note(long n, const char *call, const char *path, size_t len, long long at)
{
    const char *log = getenv("QV_CUT_LOG");
    if (log == NULL || log[0] == '\0') return;
    char line[4200];
    int k = snprintf(line, sizeof line, "%ld %s %s %zu %lld\n", n, call, path, len, at);
    if (k < 0) return;
    if ((size_t)k >= sizeof line) k = (int)sizeof line - 1;
    write_f real = (write_f)next("write");
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (real(fd, line, (size_t)k) < 0) {
    }
    close(fd);
}

/* The step this call is, or 0 when it is not counted. */
static long step(int fd, const char *call, size_t len, long long at, char *path, size_t size)
{
    if (!watched(fd, path, size)) return 0;
    long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    note(n, call, path, len, at);
    const char *stop = getenv("QV_CUT_STOP");
    if (stop != NULL && atol(stop) == n) raise(SIGSTOP);
    return n;
}

/* The writes not yet flushed, to be dropped at a cut (QV_CUT_DROP). */
struct pending {
    dev_t dev;
    ino_t ino;
    char path[4096];
    off_t at, old_size;
    size_t len;
    char *old;
};
static struct pending pend[256];
static int npend;

static void remember(int fd, const char *path, size_t len, long long at)
{
    const char *drop = getenv("QV_CUT_DROP");
    struct stat st;
    if (drop == NULL || drop[0] == '\0' || at < 0 || npend == 256 || fstat(fd, &st) != 0) return;
    struct pending *p = &pend[npend];
    p->old = malloc(len ? len : 1);
    if (p->old == NULL) return;
    p->dev = st.st_dev;
    p->ino = st.st_ino;
    snprintf(p->path, sizeof p->path, "%s", path);
    p->at = (off_t)at;
    p->old_size = st.st_size;
    p->len = 0;
    if (at < st.st_size) {
        int rfd = open(path, O_RDONLY | O_CLOEXEC);
        if (rfd >= 0) {
            ssize_t n = pread(rfd, p->old, len, (off_t)at);
            p->len = n > 0 ? (size_t)n : 0;
            close(rfd);
        }
    }
    npend++;
}

static void flushed(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    int k = 0;
    for (int i = 0; i < npend; i++) {
        if (pend[i].dev == st.st_dev && pend[i].ino == st.st_ino) free(pend[i].old);
        else pend[k++] = pend[i];
    }
    npend = k;
}

static void drop_unflushed(void)
{
    pwrite_f real = (pwrite_f)next("pwrite");
    for (int i = npend - 1; i >= 0; i--) {
        int fd = open(pend[i].path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (pend[i].len > 0 && real(fd, pend[i].old, pend[i].len, pend[i].at) < 0) {
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > pend[i].old_size && ftruncate(fd, pend[i].old_size) != 0) {
        }
        close(fd);
    }
}

static int cut_here(long n)
{
    const char *which = getenv("QV_CUT_STEP");
    return n > 0 && which != NULL && atol(which) == n;
}

/* What a cut keeps of len bytes at offset at. */
static size_t kept(size_t len, long long at)
{
    const long long page = 4096;
    const long long boundary = (at / page + 1) * page;
    if (at + (long long)len > boundary) return (size_t)(boundary - at);
    return len / 2;
}

ssize_t pwrite(int fd, const void *buf, size_t len, off_t at)
{
    char path[4096];
    long n = step(fd, "pwrite", len, (long long)at, path, sizeof path);
    pwrite_f real = (pwrite_f)next("pwrite");
    if (cut_here(n)) {
        real(fd, buf, kept(len, (long long)at), at);
        drop_unflushed();
        _exit(86);
    }
    if (n > 0) remember(fd, path, len, (long long)at);
    return real(fd, buf, len, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t len, off_t at)
{
    return pwrite(fd, buf, len, at);
}

ssize_t write(int fd, const void *buf, size_t len)
{
    char path[4096];
    long long at = -1;
    long n = 0;
    if (getenv("QV_CUT_PATH") != NULL) {
        at = (long long)lseek(fd, 0, SEEK_CUR);
        n = step(fd, "write", len, at, path, sizeof path);
    }
    write_f real = (write_f)next("write");
    if (cut_here(n)) {
        real(fd, buf, kept(len, at < 0 ? 0 : at));
        drop_unflushed();
        _exit(86);
    }
    if (n > 0) remember(fd, path, len, (fcntl(fd, F_GETFL) & O_APPEND) ? (long long)lseek(fd, 0, SEEK_END) : at);
    return real(fd, buf, len);
}

int fdatasync(int fd)
{
    char path[4096];
    long n = step(fd, "fdatasync", 0, -1, path, sizeof path);
    if (cut_here(n)) {
        drop_unflushed();
        _exit(86);
    }
    int rc = ((sync_f)next("fdatasync"))(fd);
    if (n > 0 && rc == 0) flushed(fd);
    return rc;
}

int fsync(int fd)
{
    char path[4096];
    long n = step(fd, "fsync", 0, -1, path, sizeof path);
    if (cut_here(n)) {
        drop_unflushed();
        _exit(86);
    }
    int rc = ((sync_f)next("fsync"))(fd);
    if (n > 0 && rc == 0) flushed(fd);
    return rc;
}

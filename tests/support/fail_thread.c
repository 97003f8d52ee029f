/* A stand-in for pthread_create, preloaded into a program under test
 * (LD_PRELOAD) to make one thread creation fail as it does when the
 * process has reached its limit of threads: the call numbered
 * QV_FAIL_THREAD (counted from 1 over the whole process) returns EAGAIN
 * and starts nothing; every other call is passed on. With
 * QV_FAIL_THREAD_LOG naming a file, each call appends a line to it: its
 * number, "failed" or "started", and the start routine's symbol when the
 * dynamic symbol table has one, else "?" and the file that holds the
 * routine (a static function's, as a library's own threads mostly are).
 * Test-only: never installed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*create_f)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static long calls;

static void note(long n, int failed, void *(*start)(void *))
{
    const char *path = getenv("QV_FAIL_THREAD_LOG");
    if (path == NULL || path[0] == '\0') return;
    Dl_info info;
    const int found = dladdr((void *)start, &info) != 0;
    const char *symbol = found && info.dli_sname != NULL ? info.dli_sname : "?";
    const char *file = found && info.dli_sname == NULL && info.dli_fname != NULL ? info.dli_fname : NULL;
    if (file != NULL && strrchr(file, '/') != NULL) file = strrchr(file, '/') + 1;
    char line[512];
    int len = snprintf(line, sizeof line, "%ld %s %s%s%s\n", n, failed ? "failed" : "started", symbol,
                       file != NULL ? " in " : "", file != NULL ? file : "");
    if (len < 0) return;
    if ((size_t)len >= sizeof line) len = (int)sizeof line - 1;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t w = write(fd, line, (size_t)len);
    (void)w;
    close(fd);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    static create_f real_create;
    create_f real = __atomic_load_n(&real_create, __ATOMIC_ACQUIRE);
    if (real == NULL) {
        real = (create_f)dlsym(RTLD_NEXT, "pthread_create");
        __atomic_store_n(&real_create, real, __ATOMIC_RELEASE);
    }
    long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    const char *which = getenv("QV_FAIL_THREAD");
    if (which != NULL && atol(which) == n) {
        note(n, 1, start);
        return EAGAIN;
    }
    note(n, 0, start);
    if (real == NULL) return EAGAIN;
    return real(thread, attr, start, arg);
}

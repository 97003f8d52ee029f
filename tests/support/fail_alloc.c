/* A stand-in for the C allocator, preloaded into a program under test
 * (LD_PRELOAD) to make one allocation fail as it does when memory runs
 * out: C++'s operator new takes its memory from malloc and throws
 * std::bad_alloc when it gets none. Nothing fails until the program calls
 * qv_fail_alloc_arm() (looked up with dlsym, so the program runs unchanged
 * without the stand-in); from then on the allocation numbered
 * QV_FAIL_ALLOC (counted from 1 over every thread) returns NULL, once.
 * qv_fail_alloc_disarm() stops the count and returns the number of
 * allocations made while armed, so that a test knows when N has passed
 * the end of what it steps over. Test-only: never installed. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* glibc's own allocator under its internal names: no lookup (which would
 * itself allocate) is needed to pass a call on. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static long armed;
static long calls;
static long fail_at;

long qv_fail_alloc_arm(void)
{
    const char *which = getenv("QV_FAIL_ALLOC");
    __atomic_store_n(&fail_at, which != NULL ? atol(which) : 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&calls, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&armed, 1, __ATOMIC_SEQ_CST);
    return fail_at;
}

long qv_fail_alloc_disarm(void)
{
    __atomic_store_n(&armed, 0, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&calls, __ATOMIC_SEQ_CST);
}

/* Whether this allocation is the one to fail. */
static int fails(void)
{
    if (!__atomic_load_n(&armed, __ATOMIC_RELAXED)) return 0;
    long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    if (n != __atomic_load_n(&fail_at, __ATOMIC_RELAXED)) return 0;
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t size) { return fails() ? NULL : __libc_malloc(size); }

void *calloc(size_t n, size_t size) { return fails() ? NULL : __libc_calloc(n, size); }

/* A failed realloc leaves the block as it was, as the real one does. */
void *realloc(void *p, size_t size) { return fails() ? NULL : __libc_realloc(p, size); }

void *memalign(size_t alignment, size_t size) { return fails() ? NULL : __libc_memalign(alignment, size); }

void *aligned_alloc(size_t alignment, size_t size) { return fails() ? NULL : __libc_memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (fails()) return ENOMEM;
    void *p = __libc_memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

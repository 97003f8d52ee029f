/* A stand-in for the C allocator, preloaded into a program under test
 * (LD_PRELOAD) to make one allocation fail as it does when memory runs
 * out: C++'s operator new takes its memory from malloc and throws
 * std::bad_alloc when it gets none. Nothing fails until the program calls
 * qv_fail_alloc_arm() (looked up with dlsym, so the program runs unchanged
 * without the stand-in); from then on the allocation numbered
 * QV_FAIL_ALLOC (counted from 1 over every thread) returns NULL, once.
 * qv_fail_alloc_disarm() stops the count and returns the number of
 * allocations made while armed, so that a test knows when N has passed
 * the end of what it steps over. Two more ways to fail, read at arming as
 * well and taken together with the first: with QV_FAIL_ALLOC_ABOVE=K
 * every allocation of more than K bytes fails (memory short for large
 * blocks only, as on a loaded machine), and with QV_FAIL_ALLOC_P=p each
 * allocation fails with probability p, drawn from a generator seeded with
 * QV_FAIL_ALLOC_SEED (reproducible as far as the threads' order is);
 * with QV_FAIL_ALLOC_P_ABOVE=K as well, only allocations of more than K
 * bytes are drawn for (Qt's own drawing does not check its small blocks,
 * so that random failures among those end the process inside Qt).
 * With QV_FAIL_ALLOC_FROM=lo and/or QV_FAIL_ALLOC_TO=hi, every allocation
 * of lo to hi bytes (both included; no TO: no upper end) fails, and with
 * QV_FAIL_ALLOC_NTH=N as well only the Nth of those, once: so that one
 * block of a known size (an image's pixels) can be singled out from the
 * others of its size and from every larger one.
 * qv_fail_alloc_failed() counts the allocations refused while armed.
 * With QV_FAIL_ALLOC_CALLER=name, every allocation asked for from inside a
 * function whose exported name starts with name (one of the six frames
 * above the allocator) fails, and with QV_FAIL_ALLOC_NTH=N only the Nth of
 * those: so that a library's own block can be singled out whatever the
 * count of allocations before it on a machine. With QV_FAIL_ALLOC_WITHIN=
 * name as well, only those asked for while a function whose exported name
 * starts with that name is anywhere on the stack count (a call of the
 * first made from one place rather than from every other).
 * With QV_FAIL_ALLOC_ERRNO_KEPT=1, a refusal leaves errno as it was
 * rather than ENOMEM (as when a later call set errno again before anyone
 * read it): what the caller does with the null is then all that tells.
 * With QV_FAIL_ALLOC_TRACE=1, each refusal writes the stack that asked to
 * standard error (to find which block a stepped count reached).
 * Test-only: never installed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* glibc's own allocator under its internal names: no lookup (which would
 * itself allocate) is needed to pass a call on. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static long armed;
static long calls;
static long fail_at;
static long failed;
static unsigned long above;        /* 0: no size limit */
static unsigned long chance;       /* of 2^32; 0: none */
static unsigned long chance_above; /* blocks drawn for: larger than this */
static unsigned long long state;   /* the generator's */
static long in_range;              /* 0: no size range */
static unsigned long range_from, range_to;
static long range_nth;             /* 0: every one in the range */
static long range_seen;            /* allocations in the range so far */
static long trace;                 /* write each refusal's stack */
static long errno_kept;            /* a refusal leaves errno alone */
static char caller[128];           /* "": no caller named */
static char within[128];           /* "": anywhere */
static long caller_seen;           /* allocations from it so far */

static unsigned long env_number(const char *name)
{
    const char *text = getenv(name);
    return text != NULL ? strtoul(text, NULL, 10) : 0;
}

long qv_fail_alloc_arm(void)
{
    const char *which = getenv("QV_FAIL_ALLOC");
    const char *p = getenv("QV_FAIL_ALLOC_P");
    double probability = p != NULL ? strtod(p, NULL) : 0.0;
    if (!(probability > 0.0)) probability = 0.0;
    if (probability > 1.0) probability = 1.0;
    __atomic_store_n(&fail_at, which != NULL ? atol(which) : 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&above, env_number("QV_FAIL_ALLOC_ABOVE"), __ATOMIC_SEQ_CST);
    __atomic_store_n(&chance, (unsigned long)(probability * 4294967295.0), __ATOMIC_SEQ_CST);
    __atomic_store_n(&chance_above, env_number("QV_FAIL_ALLOC_P_ABOVE"), __ATOMIC_SEQ_CST);
    __atomic_store_n(&state, (unsigned long long)env_number("QV_FAIL_ALLOC_SEED") * 2654435761ULL + 1,
                     __ATOMIC_SEQ_CST);
    const char *to = getenv("QV_FAIL_ALLOC_TO");
    __atomic_store_n(&in_range, getenv("QV_FAIL_ALLOC_FROM") != NULL || to != NULL, __ATOMIC_SEQ_CST);
    __atomic_store_n(&range_from, env_number("QV_FAIL_ALLOC_FROM"), __ATOMIC_SEQ_CST);
    __atomic_store_n(&range_to, to != NULL ? env_number("QV_FAIL_ALLOC_TO") : (unsigned long)-1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&range_nth, (long)env_number("QV_FAIL_ALLOC_NTH"), __ATOMIC_SEQ_CST);
    __atomic_store_n(&range_seen, 0, __ATOMIC_SEQ_CST);
    const char *named = getenv("QV_FAIL_ALLOC_CALLER");
    caller[0] = 0;
    if (named != NULL) {
        strncpy(caller, named, sizeof caller - 1);
        caller[sizeof caller - 1] = 0;
    }
    const char *under = getenv("QV_FAIL_ALLOC_WITHIN");
    within[0] = 0;
    if (under != NULL) {
        strncpy(within, under, sizeof within - 1);
        within[sizeof within - 1] = 0;
    }
    __atomic_store_n(&caller_seen, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&errno_kept, env_number("QV_FAIL_ALLOC_ERRNO_KEPT") != 0, __ATOMIC_SEQ_CST);
    if (env_number("QV_FAIL_ALLOC_TRACE") != 0 || caller[0] != 0) {
        /* The first backtrace loads the unwinder, which allocates: done
         * here, before anything is counted. */
        void *frames[4];
        backtrace(frames, 4);
        __atomic_store_n(&trace, 1, __ATOMIC_SEQ_CST);
    }
    __atomic_store_n(&calls, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&failed, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&armed, 1, __ATOMIC_SEQ_CST);
    return fail_at;
}

long qv_fail_alloc_disarm(void)
{
    __atomic_store_n(&armed, 0, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&calls, __ATOMIC_SEQ_CST);
}

long qv_fail_alloc_failed(void)
{
    return __atomic_load_n(&failed, __ATOMIC_SEQ_CST);
}

/* The next draw of the generator, 32 bits (a 64-bit linear congruential
 * step; its high half). */
static unsigned long draw(void)
{
    unsigned long long old = __atomic_load_n(&state, __ATOMIC_RELAXED), next;
    do {
        next = old * 6364136223846793005ULL + 1442695040888963407ULL;
    } while (!__atomic_compare_exchange_n(&state, &old, next, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    return (unsigned long)(next >> 32);
}

/* Whether an allocation of size bytes fails by the size range. */
static int fails_in_range(size_t size)
{
    if (!__atomic_load_n(&in_range, __ATOMIC_RELAXED) || size < __atomic_load_n(&range_from, __ATOMIC_RELAXED) ||
        size > __atomic_load_n(&range_to, __ATOMIC_RELAXED))
        return 0;
    long seen = __atomic_add_fetch(&range_seen, 1, __ATOMIC_SEQ_CST);
    long nth = __atomic_load_n(&range_nth, __ATOMIC_RELAXED);
    return nth == 0 || seen == nth;
}

/* Whether a function whose exported name starts with name is among the
 * frames of the stack from first on. */
static int on_stack(void **frames, int depth, int first, const char *name)
{
    size_t length = strlen(name);
    for (int i = first; i < depth; i++) {
        Dl_info info;
        if (dladdr(frames[i], &info) != 0 && info.dli_sname != NULL && strncmp(info.dli_sname, name, length) == 0)
            return 1;
    }
    return 0;
}

/* Whether this allocation comes from inside the function named by
 * QV_FAIL_ALLOC_CALLER (under the one named by QV_FAIL_ALLOC_WITHIN, and
 * is the Nth such, with QV_FAIL_ALLOC_NTH). */
static int fails_by_caller(void)
{
    if (caller[0] == 0) return 0;
    void *frames[64];
    if (!on_stack(frames, backtrace(frames, 8), 2, caller)) return 0;
    if (within[0] != 0 && !on_stack(frames, backtrace(frames, 64), 2, within)) return 0;
    long seen = __atomic_add_fetch(&caller_seen, 1, __ATOMIC_SEQ_CST);
    long nth = __atomic_load_n(&range_nth, __ATOMIC_RELAXED);
    return nth == 0 || seen == nth;
}

/* Whether this allocation (of size bytes) is to fail. */
static int fails(size_t size)
{
    if (!__atomic_load_n(&armed, __ATOMIC_RELAXED)) return 0;
    long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    unsigned long limit = __atomic_load_n(&above, __ATOMIC_RELAXED);
    unsigned long odds = __atomic_load_n(&chance, __ATOMIC_RELAXED);
    if (n != __atomic_load_n(&fail_at, __ATOMIC_RELAXED) && !(limit != 0 && size > limit) && !fails_in_range(size) &&
        !fails_by_caller() && !(odds != 0 && size > __atomic_load_n(&chance_above, __ATOMIC_RELAXED) && draw() < odds))
        return 0;
    __atomic_add_fetch(&failed, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&trace, __ATOMIC_RELAXED)) {
        void *frames[40];
        static const char head[] = "fail_alloc: refused here:\n";
        (void)!write(2, head, sizeof head - 1);
        backtrace_symbols_fd(frames, backtrace(frames, 40), 2);
    }
    if (!__atomic_load_n(&errno_kept, __ATOMIC_RELAXED)) errno = ENOMEM;
    return 1;
}

void *malloc(size_t size) { return fails(size) ? NULL : __libc_malloc(size); }

void *calloc(size_t n, size_t size)
{
    size_t total = size != 0 && n > (size_t)-1 / size ? (size_t)-1 : n * size;
    return fails(total) ? NULL : __libc_calloc(n, size);
}

/* A failed realloc leaves the block as it was, as the real one does. */
void *realloc(void *p, size_t size) { return fails(size) ? NULL : __libc_realloc(p, size); }

void *memalign(size_t alignment, size_t size) { return fails(size) ? NULL : __libc_memalign(alignment, size); }

void *aligned_alloc(size_t alignment, size_t size) { return fails(size) ? NULL : __libc_memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (fails(size)) return ENOMEM;
    void *p = __libc_memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

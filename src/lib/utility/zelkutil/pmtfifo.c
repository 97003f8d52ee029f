/* For the adaptive lock type. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "pmtfifo.h"

#include <errno.h>
#include <math.h>
#include <sched.h>
#include <stdio.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "basekit.h"
#include "sysdep.h"

/* A hand-off to a thread that sleeps on a condition costs a wake-up of
 * tens of microseconds, far more than the queue operation itself; a script
 * that waits for each reply pays two per command. So a pop that finds the
 * FIFO empty, and a push that finds it full, first watch it for a while
 * before they block: a few microseconds of spinning with a pause
 * instruction, then looks between offers of the core to other threads (on
 * a machine with fewer free cores than running threads the partner waited
 * for can then run instead of queueing behind the watch). The watch is
 * bounded in time; a thread that waits longer costs at most that much per
 * wait.
 *
 * Once one side of a ping-pong has slept, the other's watch may end before
 * the sleeper is running again (on a busy machine a wake-up can take longer
 * than a short watch), and from then on both would sleep in turn. So a
 * thread whose last pop slept until an item came watches its next pop
 * longer: the partner it just woke is then caught on its way back. */
#define SPIN_ONLY_NANOSECONDS 5000L
#define SPIN_NANOSECONDS 20000L
#define SPIN_AFTER_SLEEP_NANOSECONDS (10 * SPIN_NANOSECONDS)
#define SPIN_CHECK_EVERY 32

/* The oldest item is kept in the record's head field, the others in a
 * ring of slots. The ring is allocated when a second item is queued and
 * doubles when full, so a hand-off costs no allocation on either side. It
 * keeps the size of the longest queue it has held, up to KEPT_CAPACITY
 * slots (512 kB): a larger ring is given back when it empties, and any ring
 * at a flush or the end. */
#define FIRST_CAPACITY 64
#define KEPT_CAPACITY 65536

/* The record is aligned to this, see pmtfifo.h. */
#define CACHE_LINE 64

/* queue and release_block (and block, which decides whether to watch) are
 * read without the lock while watching: they are always written atomically
 * (still under the lock), and read atomically when the lock is not held. */
static inline void set_queue(Pmtfifo *fifo, int value)
{
    __atomic_store_n(&fifo->queue, value, __ATOMIC_RELEASE);
}

static inline void set_release(Pmtfifo *fifo, int value)
{
    __atomic_store_n(&fifo->release_block, value, __ATOMIC_RELEASE);
}

static inline void set_block(Pmtfifo *fifo, int value)
{
    __atomic_store_n(&fifo->block, value, __ATOMIC_RELAXED);
}

static inline void cpu_pause(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

static long monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000000000L + ts.tv_nsec;
}

/* The lock is held for a few instructions at a time; a producer and a
 * consumer that meet at it would otherwise put each other to sleep in the
 * kernel and wake each other again, item by item. An adaptive lock first
 * spins a little while its holder runs. */
static void init_lock(pthread_mutex_t *mutex)
{
#if defined(__GLIBC__) && defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) == 0) {
        int made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP) == 0 &&
                   pthread_mutex_init(mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
        if (made) return;
    }
#endif
    pthread_mutex_init(mutex, NULL);
}

/* One look of a watch that began at *start (0 before the first look):
 * 0 once the watch has lasted bound nanoseconds, else 1 after a pause or,
 * past the spinning stretch, after offering the core. */
static int watch_on(long *start, int look, long bound)
{
    if (look % SPIN_CHECK_EVERY == 0) {
        long now = monotonic_ns();
        if (*start == 0)
            *start = now;
        else if (now - *start >= bound)
            return 0;
        else if (now - *start >= SPIN_ONLY_NANOSECONDS)
            sched_yield();
    }
    cpu_pause();
    return 1;
}

/* Watches the FIFO while it holds no item and no release is pending. */
static void spin_for_item(Pmtfifo *fifo, long bound)
{
    long start = 0;
    for (int i = 0; __atomic_load_n(&fifo->queue, __ATOMIC_ACQUIRE) == 0 &&
                    __atomic_load_n(&fifo->release_block, __ATOMIC_ACQUIRE) == 0;
         i++)
        if (!watch_on(&start, i, bound)) return;
}

/* Watches a bounded FIFO while it is full. */
static void spin_for_room(Pmtfifo *fifo, int maxqueue)
{
    long start = 0;
    for (int i = 0; __atomic_load_n(&fifo->queue, __ATOMIC_ACQUIRE) >= maxqueue; i++)
        if (!watch_on(&start, i, SPIN_NANOSECONDS)) return;
}

/* Registry of live FIFOs created with check set, keyed by the text of their
 * address, guarded by pmtfifo_mutex (never held together with a FIFO's own
 * mutex).
 *
 * The check must recognise a checked FIFO that was destroyed without
 * reading freed memory. So the record of a destroyed checked FIFO is not
 * freed but retired: kept (with its check field still set) in a list of
 * retired records, and handed out again by the next creation of a checked
 * FIFO. Memory stays bounded by the most checked FIFOs alive at once, and a
 * stale pointer always points at a record whose check field can be read.
 * FIFOs created without check are never looked up at all, so they pay
 * nothing for the registry. */
static pthread_mutex_t pmtfifo_mutex = PTHREAD_MUTEX_INITIALIZER;
static AssocArray *pmtfifo_arr = NULL;
static ItemList *pmtfifo_retired = NULL;
static int first = 1;

static void address_key(const Pmtfifo *fifo, char *buf, size_t size)
{
    snprintf(buf, size, "0x%lx", (unsigned long)fifo);
}

/* Returns 0 when the FIFO may be used. */
static int registry_check(Pmtfifo *fifo, const char *who)
{
    if (!fifo->check) return 0;
    char key[128];
    address_key(fifo, key, sizeof(key));
    pthread_mutex_lock(&pmtfifo_mutex);
    int alive = pmtfifo_arr != NULL && assoc_get(pmtfifo_arr, key) == fifo;
    pthread_mutex_unlock(&pmtfifo_mutex);
    if (alive) return 0;
    log_message(0, "%s: mtfifo no longer exists.\n", who);
    return -1;
}

/* Sets up the module statics; called with pmtfifo_mutex held. A failed
 * set-up is tried again by the next creation. */
static int setup_statics(void)
{
    if (!first && pmtfifo_arr && pmtfifo_retired) return 0;
    if (pmtfifo_arr == NULL) pmtfifo_arr = assoc_new();
    if (pmtfifo_retired == NULL) pmtfifo_retired = list_new(4);
    if (pmtfifo_arr == NULL || pmtfifo_retired == NULL) return -1;
    first = 0;
    return 0;
}

Pmtfifo *pmtfifo_create(int maxqueue, int block, int check)
{
    Pmtfifo *fifo = NULL;
    pthread_mutex_lock(&pmtfifo_mutex);
    if (setup_statics() < 0) {
        pthread_mutex_unlock(&pmtfifo_mutex);
        log_message(0, "pmtfifo_create: assoc_new() error.\n");
        return NULL;
    }
    if (check && list_count(pmtfifo_retired) > 0)
        fifo = (Pmtfifo *)list_remove(pmtfifo_retired, list_count(pmtfifo_retired) - 1);
    pthread_mutex_unlock(&pmtfifo_mutex);

    if (fifo == NULL) {
        fifo = aligned_alloc(CACHE_LINE, (sizeof(Pmtfifo) + CACHE_LINE - 1) / CACHE_LINE * CACHE_LINE);
        if (fifo == NULL) {
            log_message(1, "pmtfifo_create: malloc() error.\n");
            return NULL;
        }
        memset(fifo, 0, sizeof(Pmtfifo));
    }
    fifo->head = NULL;
    fifo->ring = NULL;
    fifo->capacity = 0;
    fifo->first = 0;
    fifo->maxqueue = maxqueue;
    set_queue(fifo, 0);
    fifo->flush = 0;
    set_block(fifo, block);
    fifo->check = check;
    set_release(fifo, 0);
    fifo->timeout = 0.0;
    init_lock(&fifo->mutex);
    pthread_cond_init(&fifo->queue_condition, NULL);
    pthread_cond_init(&fifo->block_condition, NULL);

    if (check) {
        char key[128];
        address_key(fifo, key, sizeof(key));
        pthread_mutex_lock(&pmtfifo_mutex);
        assoc_set(pmtfifo_arr, key, fifo);
        pthread_mutex_unlock(&pmtfifo_mutex);
    }
    return fifo;
}

int pmtfifo_set_timeout(Pmtfifo *fifo, double timeout)
{
    if (fifo == NULL) return 0;
    if (registry_check(fifo, "pmtfifo_set_timeout") < 0) return -1;
    /* NaN is none of the modes (below 0 blocks, 0 polls, above 0 waits
     * that long; an infinite time-out waits without a limit). */
    if (isnan(timeout)) {
        log_message(0, "pmtfifo_set_timeout: the time-out is not a number.\n");
        return -1;
    }
    pthread_mutex_lock(&fifo->mutex);
    if (timeout < 0.0) {
        set_block(fifo, 1);
    } else if (timeout == 0.0) {
        if (fifo->block) {
            set_release(fifo, 1);
            pthread_cond_signal(&fifo->block_condition);
        }
        set_block(fifo, 0);
    } else {
        if (fifo->block) {
            set_release(fifo, 1);
            pthread_cond_signal(&fifo->block_condition);
        }
        set_block(fifo, 2);
        fifo->timeout = timeout;
    }
    pthread_mutex_unlock(&fifo->mutex);
    return 0;
}

/* Hands every queued item, oldest first, to free_item and frees the ring. */
static void drop_all(Pmtfifo *fifo, void (*free_item)(void *))
{
    if (free_item && fifo->queue > 0) {
        free_item(fifo->head);
        for (int i = 0; i < fifo->queue - 1; i++) free_item(fifo->ring[(fifo->first + i) & (fifo->capacity - 1)]);
    }
    fifo->head = NULL;
    free(fifo->ring);
    fifo->ring = NULL;
    fifo->capacity = 0;
    fifo->first = 0;
    set_queue(fifo, 0);
}

/* Makes room for one more item: in head when the FIFO is empty, else in
 * the ring, whose items (all but head) are kept in order from slot 0 of a
 * new ring; called with the lock held. */
static int make_room(Pmtfifo *fifo)
{
    int in_ring = fifo->queue - 1;
    if (in_ring < fifo->capacity) return 0;
    int capacity = FIRST_CAPACITY;
    if (fifo->capacity > 0) {
        if (fifo->capacity > INT_MAX / 2) return -1;
        capacity = 2 * fifo->capacity;
    } else if (fifo->maxqueue > 0) {
        /* A small bounded FIFO keeps its items on as few cache lines as it can. */
        for (capacity = 1; capacity < fifo->maxqueue - 1 && capacity < FIRST_CAPACITY; capacity *= 2) {
        }
    }
    void **ring = malloc((size_t)capacity * sizeof(void *));
    if (ring == NULL) return -1;
    if (in_ring > 0) {
        int before_wrap = fifo->capacity - fifo->first;
        if (before_wrap > in_ring) before_wrap = in_ring;
        memcpy(ring, fifo->ring + fifo->first, (size_t)before_wrap * sizeof(void *));
        memcpy(ring + before_wrap, fifo->ring, (size_t)(in_ring - before_wrap) * sizeof(void *));
    }
    free(fifo->ring);
    fifo->ring = ring;
    fifo->capacity = capacity;
    fifo->first = 0;
    return 0;
}

int pmtfifo_flush(Pmtfifo *fifo, void (*free_item)(void *))
{
    if (fifo == NULL) return 0;
    pthread_mutex_lock(&fifo->mutex);
    drop_all(fifo, free_item);
    fifo->flush = 1;
    pthread_cond_signal(&fifo->queue_condition);
    pthread_mutex_unlock(&fifo->mutex);
    return 0;
}

int pmtfifo_destroy(Pmtfifo *fifo, void (*free_item)(void *))
{
    if (fifo == NULL) return 0;
    int retire = 0;
    if (fifo->check) {
        char key[128];
        address_key(fifo, key, sizeof(key));
        pthread_mutex_lock(&pmtfifo_mutex);
        if (pmtfifo_arr && assoc_get(pmtfifo_arr, key) == fifo) {
            assoc_remove(pmtfifo_arr, key);
            retire = 1;
        }
        pthread_mutex_unlock(&pmtfifo_mutex);
        if (!retire) return 0; /* destroyed before: nothing left to do */
    }
    pthread_mutex_destroy(&fifo->mutex);
    pthread_cond_destroy(&fifo->queue_condition);
    pthread_cond_destroy(&fifo->block_condition);
    drop_all(fifo, free_item);
    if (retire) {
        pthread_mutex_lock(&pmtfifo_mutex);
        long r = list_push(pmtfifo_retired, fifo);
        pthread_mutex_unlock(&pmtfifo_mutex);
        if (r >= 0) return 0;
    }
    free(fifo);
    return 0;
}

/* The latest deadline a wait is given: as far ahead as time_t reaches
 * (with room to spare on the way to the kernel's clock), so that a time-out
 * too long for any clock waits as long as one can. */
#define LATEST_DEADLINE (sizeof(time_t) >= 8 ? 4.0e18 : 2147483647.0)

/* The absolute time, on the clock of the FIFO's conditions, seconds from
 * now: 1 with *ts set, or 0 for a wait without a limit (an infinite
 * time-out). A negative time-out is a deadline of now; NaN never gets here
 * (set_timeout and push_within refuse it). */
static int time_after(double seconds, struct timespec *ts)
{
    if (isinf(seconds) && seconds > 0.0) return 0;
    double deadline = time_now() + (seconds > 0.0 ? seconds : 0.0);
    if (!(deadline < LATEST_DEADLINE)) {
        ts->tv_sec = (time_t)LATEST_DEADLINE;
        ts->tv_nsec = 0;
        return 1;
    }
    double whole = floor(deadline);
    ts->tv_sec = (time_t)whole;
    ts->tv_nsec = (long)llround((deadline - whole) * 1e9);
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec += 1;
        ts->tv_nsec -= 1000000000L;
    }
    return 1;
}

static void unlock_on_cancel(void *mutex)
{
    pthread_mutex_unlock((pthread_mutex_t *)mutex);
}

/* Waits on cond with the FIFO's lock held, until the deadline (NULL: no
 * limit). Waiting is where a thread can be cancelled: one cancelled here
 * leaves the lock free, so the FIFO stays usable by everyone else. */
static int wait_on(Pmtfifo *fifo, pthread_cond_t *cond, const struct timespec *until)
{
    int rc;
    pthread_cleanup_push(unlock_on_cancel, &fifo->mutex);
    if (until == NULL)
        rc = pthread_cond_wait(cond, &fifo->mutex);
    else
        rc = pthread_cond_timedwait(cond, &fifo->mutex, until);
    pthread_cleanup_pop(0);
    return rc;
}

/* Shared by push and unpop: wait for room, then put the item at the tail
 * or the head. until: when to give up waiting for room (PMTFIFO_TIMEOUT,
 * the item stays with the caller); null to wait as long as it takes. */
static int insert_item(Pmtfifo *fifo, void *item, int at_head, const char *who, const struct timespec *until)
{
    if (fifo == NULL) return 0;
    if (registry_check(fifo, who) < 0) return -1;
    /* maxqueue is set at creation only. */
    int waited = 0;
    if (fifo->maxqueue > 0 && __atomic_load_n(&fifo->queue, __ATOMIC_ACQUIRE) >= fifo->maxqueue) {
        spin_for_room(fifo, fifo->maxqueue);
        waited = 1;
    }
    pthread_mutex_lock(&fifo->mutex);
    if (waited && fifo->flush == 1) {
        /* The push was already waiting for room when the flush came (or a
         * flush was pending for the next waiting push): it gives up as a
         * push blocked on the condition would. */
        fifo->flush = 0;
        pthread_mutex_unlock(&fifo->mutex);
        return 0;
    }
    if (fifo->maxqueue > 0) {
        while (fifo->queue >= fifo->maxqueue) {
            if (wait_on(fifo, &fifo->queue_condition, until) == ETIMEDOUT && fifo->queue >= fifo->maxqueue &&
                fifo->flush != 1) {
                pthread_mutex_unlock(&fifo->mutex);
                return PMTFIFO_TIMEOUT;
            }
            if (fifo->flush == 1) {
                /* A flush gave up this push: the item stays with the caller. */
                fifo->flush = 0;
                pthread_mutex_unlock(&fifo->mutex);
                return 0;
            }
        }
    }
    if (make_room(fifo) < 0) {
        pthread_mutex_unlock(&fifo->mutex);
        log_message(1, "%s: malloc() error.\n", who);
        return -1;
    }
    int mask = fifo->capacity - 1;
    if (fifo->queue == 0) {
        fifo->head = item;
    } else if (at_head) {
        fifo->first = (fifo->first - 1) & mask;
        fifo->ring[fifo->first] = fifo->head;
        fifo->head = item;
    } else {
        fifo->ring[(fifo->first + fifo->queue - 1) & mask] = item;
    }
    set_queue(fifo, fifo->queue + 1);
    if (fifo->block) pthread_cond_signal(&fifo->block_condition);
    pthread_mutex_unlock(&fifo->mutex);
    return 0;
}

int pmtfifo_push(Pmtfifo *fifo, void *item)
{
    return insert_item(fifo, item, 0, "pmtfifo_push", NULL);
}

int pmtfifo_push_within(Pmtfifo *fifo, void *item, double seconds)
{
    if (fifo == NULL) return 0;
    if (isnan(seconds)) {
        log_message(0, "pmtfifo_push_within: the time-out is not a number.\n");
        return -1;
    }
    struct timespec until;
    int limited = time_after(seconds, &until);
    return insert_item(fifo, item, 0, "pmtfifo_push_within", limited ? &until : NULL);
}

int pmtfifo_unpop(Pmtfifo *fifo, void *item)
{
    return insert_item(fifo, item, 1, "pmtfifo_unpop", NULL);
}

/* Whether this thread's last blocking pop had to sleep before its item
 * came; it decides how long the next pop watches. */
/* Initial-exec: a thread's first pop (the event cache's own refresh
 * thread, say) then asks the C library for no block, which it could only
 * answer with an abort when memory is short. */
static _Thread_local int slept_last_pop __attribute__((tls_model("initial-exec"))) = 0;

/* Takes the head; called with the lock held, returns with it released. */
static int take_head(Pmtfifo *fifo, void **item)
{
    *item = fifo->head;
    set_queue(fifo, fifo->queue - 1);
    if (fifo->queue > 0) {
        fifo->head = fifo->ring[fifo->first];
        fifo->first = (fifo->first + 1) & (fifo->capacity - 1);
    } else {
        fifo->head = NULL;
    }
    if (fifo->maxqueue > 0 && fifo->queue < fifo->maxqueue) pthread_cond_signal(&fifo->queue_condition);
    /* Written only when set: a pop does not dirty the line for nothing. */
    if (fifo->release_block) set_release(fifo, 0);
    void **given_back = NULL;
    if (fifo->queue <= 1 && fifo->capacity > KEPT_CAPACITY) {
        given_back = fifo->ring;
        fifo->ring = NULL;
        fifo->capacity = 0;
        fifo->first = 0;
    }
    pthread_mutex_unlock(&fifo->mutex);
    free(given_back);
    return PMTFIFO_ITEM;
}

int pmtfifo_pop(Pmtfifo *fifo, void **item)
{
    void *dummy;
    if (item == NULL) item = &dummy;
    *item = NULL;
    if (fifo == NULL) return PMTFIFO_EMPTY;
    if (registry_check(fifo, "pmtfifo_pop") < 0) return PMTFIFO_GONE;
    /* The mode is read again under the lock; here it only decides whether
     * a short watch may save the wait. */
    if (__atomic_load_n(&fifo->block, __ATOMIC_RELAXED) != 0)
        spin_for_item(fifo, slept_last_pop ? SPIN_AFTER_SLEEP_NANOSECONDS : SPIN_NANOSECONDS);
    pthread_mutex_lock(&fifo->mutex);
    if (fifo->block == 0) {
        if (fifo->queue == 0) {
            set_release(fifo, 0);
            pthread_mutex_unlock(&fifo->mutex);
            return PMTFIFO_EMPTY;
        }
        return take_head(fifo, item);
    }
    /* A time-out or a release says nothing about the partner's wake-ups. */
    slept_last_pop = 0;
    int slept = 0;
    while (fifo->queue == 0) {
        if (fifo->release_block == 1) {
            set_release(fifo, 0);
            pthread_mutex_unlock(&fifo->mutex);
            return PMTFIFO_RELEASED;
        }
        if (fifo->block == 2) {
            struct timespec ts;
            int limited = time_after(fifo->timeout, &ts);
            slept = 1;
            int rc = wait_on(fifo, &fifo->block_condition, limited ? &ts : NULL);
            if (rc == ETIMEDOUT && fifo->queue == 0 && fifo->release_block == 0) {
                pthread_mutex_unlock(&fifo->mutex);
                return PMTFIFO_TIMEOUT;
            }
        } else if (fifo->block == 1) {
            slept = 1;
            wait_on(fifo, &fifo->block_condition, NULL);
        } else {
            /* Switched to poll mode while waiting without a release: behave
             * as a poll of the empty FIFO. */
            set_release(fifo, 0);
            pthread_mutex_unlock(&fifo->mutex);
            return PMTFIFO_EMPTY;
        }
        if (fifo->release_block == 1) {
            set_release(fifo, 0);
            pthread_mutex_unlock(&fifo->mutex);
            return PMTFIFO_RELEASED;
        }
    }
    slept_last_pop = slept;
    return take_head(fifo, item);
}

int pmtfifo_data_available(Pmtfifo *fifo)
{
    if (fifo == NULL) return 0;
    pthread_mutex_lock(&fifo->mutex);
    int n = fifo->queue;
    pthread_mutex_unlock(&fifo->mutex);
    return n;
}

int pmtfifo_release_block(Pmtfifo *fifo)
{
    if (fifo == NULL) return 0;
    pthread_mutex_lock(&fifo->mutex);
    if (fifo->block) {
        set_release(fifo, 1);
        pthread_cond_signal(&fifo->block_condition);
    }
    pthread_mutex_unlock(&fifo->mutex);
    return 0;
}

int pmtfifo_release_blocks(Pmtfifo *fifo)
{
    if (fifo == NULL) return 0;
    pthread_mutex_lock(&fifo->mutex);
    if (fifo->block) {
        set_release(fifo, 1);
        set_block(fifo, 0);
        /* Every waiting pop must learn that the FIFO now polls. */
        pthread_cond_broadcast(&fifo->block_condition);
    }
    pthread_mutex_unlock(&fifo->mutex);
    return 0;
}

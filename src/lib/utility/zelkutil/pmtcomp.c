#define _POSIX_C_SOURCE 200809L

#include "pmtcomp.h"

#include <errno.h>
#include <stdlib.h>

#include "basekit.h"
#include "pmtcomp_testing.h"

static PmtcompThreadCreate thread_create = pthread_create;

void pmtcomp_testing_set_thread_create(PmtcompThreadCreate create)
{
    thread_create = create ? create : pthread_create;
}

/* destroyed is read without the pool lock (once before and once after
 * taking it), so it is read and written atomically. */
static long is_destroyed(Pmtcomp *pool)
{
    return __atomic_load_n(&pool->destroyed, __ATOMIC_ACQUIRE);
}

static void *worker_loop(void *arg)
{
    PmtcompThead *w = arg;
    pthread_mutex_lock(&w->mutex);
    for (;;) {
        while (!w->start && !w->quit) pthread_cond_wait(&w->start_cond, &w->mutex);
        if (w->quit) break;
        w->start = 0;
        w->finished = 0;
        /* The function and its arguments change only between cycles, under
         * the pool lock; take them while the worker lock orders us after
         * the change. */
        PmtcompFunc func = w->func;
        long first_arg = w->first_arg, second_arg = w->second_arg;
        void *third_arg = w->third_arg;
        pthread_mutex_unlock(&w->mutex);

        long result = func(first_arg, second_arg, third_arg);

        pthread_mutex_lock(&w->mutex);
        w->result = result;
        w->finished = 1;
        pthread_cond_signal(&w->finish_cond);
    }
    pthread_mutex_unlock(&w->mutex);
    return NULL;
}

/* Ends a worker's thread and releases the worker; the pool lock is held. */
static void end_worker(PmtcompThead *w)
{
    pthread_mutex_lock(&w->mutex);
    w->quit = 1;
    w->start = 1;
    pthread_cond_signal(&w->start_cond);
    pthread_mutex_unlock(&w->mutex);
    pthread_join(w->thread, NULL);
    pthread_mutex_destroy(&w->mutex);
    pthread_cond_destroy(&w->start_cond);
    pthread_cond_destroy(&w->finish_cond);
    free(w);
}

Pmtcomp *pmtcomp_create(void)
{
    Pmtcomp *pool = calloc(1, sizeof(Pmtcomp));
    if (pool == NULL) {
        log_message(1, "pmtcomp_create: malloc (Pmtcomp,%ld) error\n", (long)sizeof(Pmtcomp));
        return NULL;
    }
    pool->threads = list_new(16);
    if (pool->threads == NULL) {
        log_message(0, "pmtcomp_create: list_new(mtc->threads) error.\n");
        free(pool);
        return NULL;
    }
    pthread_mutex_init(&pool->mutex, NULL);
    return pool;
}

long pmtcomp_nthreads(Pmtcomp *pool)
{
    if (pool == NULL || is_destroyed(pool)) return 0;
    pthread_mutex_lock(&pool->mutex);
    long n = list_count(pool->threads);
    pthread_mutex_unlock(&pool->mutex);
    return n;
}

int pmtcomp_addthread(Pmtcomp *pool, PmtcompFunc func, long first_arg, long second_arg, void *third_arg)
{
    PmtcompThead *w = calloc(1, sizeof(PmtcompThead));
    if (w == NULL) {
        log_message(1, "pmtcomp_addthread: malloc(PmtcompThead,%ld) error.\n", (long)sizeof(PmtcompThead));
        return -1;
    }
    w->func = func;
    w->first_arg = first_arg;
    w->second_arg = second_arg;
    w->third_arg = third_arg;

    if (is_destroyed(pool)) {
        free(w);
        return 0;
    }
    pthread_mutex_lock(&pool->mutex);
    if (is_destroyed(pool)) {
        free(w);
        pthread_mutex_unlock(&pool->mutex);
        return 0;
    }
    long index = list_set(pool->threads, -1, w);
    if (index < 0) {
        free(w);
        pthread_mutex_unlock(&pool->mutex);
        log_message(0, "pmtcomp_addthread: list_set(threads) error.\n");
        return -1;
    }
    w->index = index;
    pthread_mutex_init(&w->mutex, NULL);
    pthread_cond_init(&w->start_cond, NULL);
    pthread_cond_init(&w->finish_cond, NULL);
    int rc = thread_create(&w->thread, NULL, worker_loop, w);
    if (rc != 0) {
        /* A worker without a thread would never finish a cycle: take it out
         * again, so that later cycles do not wait for it. */
        list_remove(pool->threads, index);
        pthread_mutex_destroy(&w->mutex);
        pthread_cond_destroy(&w->start_cond);
        pthread_cond_destroy(&w->finish_cond);
        free(w);
        pthread_mutex_unlock(&pool->mutex);
        errno = rc; /* pthread_create reports its error instead of setting errno */
        log_message(1, "pmtcomp_addthread: pthread_create() error.\n");
        return -1;
    }
    pthread_mutex_unlock(&pool->mutex);
    return 0;
}

/* A cycle, and the end of a worker, are not cancelled half-way: a caller
 * cancelled meanwhile would leave the pool lock (and a worker lock) held and
 * workers still running the cycle, so the next cycle could neither start nor
 * count right. The request is acted on at the caller's next cancellation
 * point after the operation. */
static int hold_cancel(void)
{
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    return old;
}

static void restore_cancel(int old)
{
    pthread_setcancelstate(old, NULL);
}

long pmtcomp_processthreads(Pmtcomp *pool)
{
    if (is_destroyed(pool)) return 0;
    int cancel = hold_cancel();
    pthread_mutex_lock(&pool->mutex);
    if (is_destroyed(pool)) {
        pthread_mutex_unlock(&pool->mutex);
        restore_cancel(cancel);
        return 0;
    }
    long n = list_count(pool->threads);
    for (long i = 0; i < n; i++) {
        PmtcompThead *w = list_get(pool->threads, i);
        pthread_mutex_lock(&w->mutex);
        w->finished = 0;
        w->start = 1;
        pthread_cond_signal(&w->start_cond);
        pthread_mutex_unlock(&w->mutex);
    }
    long count = 0;
    for (long i = 0; i < n; i++) {
        PmtcompThead *w = list_get(pool->threads, i);
        pthread_mutex_lock(&w->mutex);
        while (!w->finished) pthread_cond_wait(&w->finish_cond, &w->mutex);
        w->start = 0;
        w->finished = 0;
        if (w->result >= 0) count++;
        pthread_mutex_unlock(&w->mutex);
    }
    pthread_mutex_unlock(&pool->mutex);
    restore_cancel(cancel);
    return count;
}

/* Takes the pool lock for a change to the worker at index. Returns 1 with
 * the lock held, 0 when the pool is being destroyed, -1 (message queued)
 * when the index is out of range. The range is checked under the lock, as
 * another thread may be adding or removing workers. */
static int lock_for_worker(Pmtcomp *pool, long index, const char *who)
{
    if (is_destroyed(pool)) return 0;
    pthread_mutex_lock(&pool->mutex);
    if (is_destroyed(pool)) {
        pthread_mutex_unlock(&pool->mutex);
        return 0;
    }
    if (index < 0 || index >= list_count(pool->threads)) {
        pthread_mutex_unlock(&pool->mutex);
        log_message(0, "%s: thread index %ld out of range.\n", who, index);
        return -1;
    }
    return 1;
}

int pmtcomp_setthread(Pmtcomp *pool, long index, PmtcompFunc func, long first_arg, long second_arg,
                      void *third_arg)
{
    int rc = lock_for_worker(pool, index, "pmtcomp_setthread");
    if (rc <= 0) return rc;
    PmtcompThead *w = list_get(pool->threads, index);
    pthread_mutex_lock(&w->mutex);
    if (func != NULL) w->func = func;
    if (first_arg >= 0) w->first_arg = first_arg;
    if (second_arg > 0) w->second_arg = second_arg;
    if (third_arg != NULL) w->third_arg = third_arg;
    pthread_mutex_unlock(&w->mutex);
    pthread_mutex_unlock(&pool->mutex);
    return 0;
}

int pmtcomp_deletethread(Pmtcomp *pool, long index)
{
    int rc = lock_for_worker(pool, index, "pmtcomp_deletethread");
    if (rc <= 0) return rc;
    PmtcompThead *w = list_remove(pool->threads, index);
    int cancel = hold_cancel();
    end_worker(w);
    pthread_mutex_unlock(&pool->mutex);
    restore_cancel(cancel);
    return 0;
}

Pmtcomp *pmtcomp_destroy(Pmtcomp *pool)
{
    if (pool == NULL) return NULL;
    __atomic_store_n(&pool->destroyed, 1, __ATOMIC_RELEASE);
    int cancel = hold_cancel();
    pthread_mutex_lock(&pool->mutex);
    long n = list_count(pool->threads);
    for (long i = 0; i < n; i++) end_worker(list_get(pool->threads, i));
    list_free(pool->threads, NULL);
    pool->threads = NULL;
    pthread_mutex_unlock(&pool->mutex);
    pthread_mutex_destroy(&pool->mutex);
    free(pool);
    restore_cancel(cancel);
    return NULL;
}

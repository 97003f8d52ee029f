#include "pmtfifo.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "basekit.h"
#include "sysdep.h"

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
        fifo = calloc(1, sizeof(Pmtfifo));
        if (fifo == NULL) {
            log_message(1, "pmtfifo_create: malloc() error.\n");
            return NULL;
        }
    }
    fifo->head = fifo->tail = NULL;
    fifo->maxqueue = maxqueue;
    fifo->queue = 0;
    fifo->flush = 0;
    fifo->block = block;
    fifo->check = check;
    fifo->release_block = 0;
    fifo->timeout = 0.0;
    pthread_mutex_init(&fifo->mutex, NULL);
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
    pthread_mutex_lock(&fifo->mutex);
    if (timeout < 0.0) {
        fifo->block = 1;
    } else if (timeout == 0.0) {
        if (fifo->block) {
            fifo->release_block = 1;
            pthread_cond_signal(&fifo->block_condition);
        }
        fifo->block = 0;
    } else {
        if (fifo->block) {
            fifo->release_block = 1;
            pthread_cond_signal(&fifo->block_condition);
        }
        fifo->block = 2;
        fifo->timeout = timeout;
    }
    pthread_mutex_unlock(&fifo->mutex);
    return 0;
}

static void drop_all(Pmtfifo *fifo, void (*free_item)(void *))
{
    PmtfifoElement *e = fifo->head;
    while (e) {
        PmtfifoElement *next = e->next;
        if (free_item) free_item(e->ptr);
        free(e);
        e = next;
    }
    fifo->head = fifo->tail = NULL;
    fifo->queue = 0;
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

/* Shared by push and unpop: wait for room, then link the item at the tail
 * or the head. */
static int insert_item(Pmtfifo *fifo, void *item, int at_head, const char *who)
{
    if (fifo == NULL) return 0;
    if (registry_check(fifo, who) < 0) return -1;
    pthread_mutex_lock(&fifo->mutex);
    if (fifo->maxqueue > 0) {
        while (fifo->queue >= fifo->maxqueue) {
            pthread_cond_wait(&fifo->queue_condition, &fifo->mutex);
            if (fifo->flush == 1) {
                /* A flush gave up this push: the item stays with the caller. */
                fifo->flush = 0;
                pthread_mutex_unlock(&fifo->mutex);
                return 0;
            }
        }
    }
    PmtfifoElement *e = malloc(sizeof(PmtfifoElement));
    if (e == NULL) {
        pthread_mutex_unlock(&fifo->mutex);
        log_message(1, "%s: malloc() error.\n", who);
        return -1;
    }
    e->ptr = item;
    if (at_head) {
        e->prev = NULL;
        e->next = fifo->head;
        if (fifo->head)
            fifo->head->prev = e;
        else
            fifo->tail = e;
        fifo->head = e;
    } else {
        e->next = NULL;
        e->prev = fifo->tail;
        if (fifo->tail)
            fifo->tail->next = e;
        else
            fifo->head = e;
        fifo->tail = e;
    }
    fifo->queue++;
    if (fifo->block) pthread_cond_signal(&fifo->block_condition);
    pthread_mutex_unlock(&fifo->mutex);
    return 0;
}

int pmtfifo_push(Pmtfifo *fifo, void *item)
{
    return insert_item(fifo, item, 0, "pmtfifo_push");
}

int pmtfifo_unpop(Pmtfifo *fifo, void *item)
{
    return insert_item(fifo, item, 1, "pmtfifo_unpop");
}

/* Takes the head; called with the lock held, returns with it released. */
static int take_head(Pmtfifo *fifo, void **item)
{
    PmtfifoElement *e = fifo->head;
    fifo->head = e->next;
    if (fifo->head)
        fifo->head->prev = NULL;
    else
        fifo->tail = NULL;
    fifo->queue--;
    if (fifo->maxqueue > 0 && fifo->queue < fifo->maxqueue) pthread_cond_signal(&fifo->queue_condition);
    fifo->release_block = 0;
    pthread_mutex_unlock(&fifo->mutex);
    *item = e->ptr;
    free(e);
    return PMTFIFO_ITEM;
}

int pmtfifo_pop(Pmtfifo *fifo, void **item)
{
    void *dummy;
    if (item == NULL) item = &dummy;
    *item = NULL;
    if (fifo == NULL) return PMTFIFO_EMPTY;
    if (registry_check(fifo, "pmtfifo_pop") < 0) return PMTFIFO_GONE;
    pthread_mutex_lock(&fifo->mutex);
    if (fifo->block == 0) {
        if (fifo->head == NULL) {
            fifo->release_block = 0;
            pthread_mutex_unlock(&fifo->mutex);
            return PMTFIFO_EMPTY;
        }
        return take_head(fifo, item);
    }
    while (fifo->head == NULL) {
        if (fifo->release_block == 1) {
            fifo->release_block = 0;
            pthread_mutex_unlock(&fifo->mutex);
            return PMTFIFO_RELEASED;
        }
        if (fifo->block == 2) {
            double deadline = time_now() + fifo->timeout;
            struct timespec ts;
            double whole = floor(deadline);
            ts.tv_sec = (time_t)whole;
            ts.tv_nsec = (long)llround((deadline - whole) * 1e9);
            if (ts.tv_nsec >= 1000000000L) {
                ts.tv_sec += 1;
                ts.tv_nsec -= 1000000000L;
            }
            int rc = pthread_cond_timedwait(&fifo->block_condition, &fifo->mutex, &ts);
            if (rc == ETIMEDOUT && fifo->head == NULL && fifo->release_block == 0) {
                pthread_mutex_unlock(&fifo->mutex);
                return PMTFIFO_TIMEOUT;
            }
        } else if (fifo->block == 1) {
            pthread_cond_wait(&fifo->block_condition, &fifo->mutex);
        } else {
            /* Switched to poll mode while waiting without a release: behave
             * as a poll of the empty FIFO. */
            fifo->release_block = 0;
            pthread_mutex_unlock(&fifo->mutex);
            return PMTFIFO_EMPTY;
        }
        if (fifo->release_block == 1) {
            fifo->release_block = 0;
            pthread_mutex_unlock(&fifo->mutex);
            return PMTFIFO_RELEASED;
        }
    }
    return take_head(fifo, item);
}

int pmtfifo_data_available(Pmtfifo *fifo)
{
    if (fifo == NULL) return 0;
    pthread_mutex_lock(&fifo->mutex);
    int n = fifo->head ? fifo->queue : 0;
    pthread_mutex_unlock(&fifo->mutex);
    return n;
}

int pmtfifo_release_block(Pmtfifo *fifo)
{
    if (fifo == NULL) return 0;
    pthread_mutex_lock(&fifo->mutex);
    if (fifo->block) {
        fifo->release_block = 1;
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
        fifo->release_block = 1;
        fifo->block = 0;
        /* Every waiting pop must learn that the FIFO now polls. */
        pthread_cond_broadcast(&fifo->block_condition);
    }
    pthread_mutex_unlock(&fifo->mutex);
    return 0;
}

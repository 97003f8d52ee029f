#define _POSIX_C_SOURCE 200809L

#include "pmtmanagedfifo.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "basekit.h"

/* Managed FIFOs by name. The lock is statically initialised, so the first
 * callers may race freely; the array is made by whoever takes the lock
 * first and is only ever used under it. */
static pthread_mutex_t registry_mutex = PTHREAD_MUTEX_INITIALIZER;
static AssocArray *registry = NULL;

/* Takes the registry lock, making the registry on first use. */
static void registry_lock(void)
{
    pthread_mutex_lock(&registry_mutex);
    if (registry == NULL) {
        registry = assoc_new();
        if (registry == NULL) {
            pthread_mutex_unlock(&registry_mutex);
            log_fatal(0, "pmtmanagedfifo_get: assoc_new() error.\n");
        }
    }
}

static void registry_unlock(void)
{
    pthread_mutex_unlock(&registry_mutex);
}

Pmtmanagedfifo *pmtmanagedfifo_get(const char *name)
{
    registry_lock();
    Pmtmanagedfifo *fifo = assoc_get(registry, name);
    registry_unlock();
    return fifo;
}

Pmtmanagedfifo *pmtmanagedfifo_create(const char *name)
{
    /* The record holds the name in full; cutting it would register the FIFO
     * under a name its creator never asked for. */
    if (strlen(name) >= sizeof(((Pmtmanagedfifo *)0)->name)) {
        log_message(0, "pmtmanagedfifo_create: name '%s' too long.\n", TEXT_SHOWN(name));
        return NULL;
    }

    /* The lookup and the registration happen under one hold of the lock, so
     * that two threads creating the same name cannot both succeed. */
    registry_lock();
    if (assoc_get(registry, name) != NULL) {
        registry_unlock();
        log_message(0, "pmtmanagedfifo_create: name '%s' already in use.\n", TEXT_SHOWN(name));
        return NULL;
    }

    Pmtmanagedfifo *fifo = calloc(1, sizeof(Pmtmanagedfifo));
    if (fifo == NULL) {
        registry_unlock();
        log_message(1, "pmtmanagedfifo_create: malloc() error.\n");
        return NULL;
    }
    strcpy(fifo->name, name);
    fifo->fifos = list_new(8);
    if (fifo->fifos == NULL) {
        registry_unlock();
        free(fifo);
        log_message(0, "pmtmanagedfifo_create: list_new() error.\n");
        return NULL;
    }
    fifo->consumers = assoc_new();
    if (fifo->consumers == NULL) {
        registry_unlock();
        list_free(fifo->fifos, NULL);
        free(fifo);
        log_message(0, "pmtmanagedfifo_create: assoc_new() error.\n");
        return NULL;
    }
    fifo->producers = NULL;
    fifo->next_id = 0;
    pthread_mutex_init(&fifo->consumer_mutex, NULL);
    pthread_mutex_init(&fifo->push_mutex, NULL);

    assoc_set(registry, fifo->name, fifo);
    registry_unlock();
    return fifo;
}

Pmtfifo *pmtmanagedfifo_set_consumer(Pmtmanagedfifo *fifo, const char *name, int maxqueue, int block)
{
    if (fifo == NULL) return NULL;
    pthread_mutex_lock(&fifo->consumer_mutex);
    if (assoc_get(fifo->consumers, name) != NULL) {
        pthread_mutex_unlock(&fifo->consumer_mutex);
        log_message(0, "pmtmanagedfifo_set_consumer: consumer name '%s' already in use in fifo '%s'.\n",
                    TEXT_SHOWN(name), TEXT_SHOWN(fifo->name));
        return NULL;
    }
    Pmtfifo *consumer = pmtfifo_create(maxqueue, block, 0);
    if (consumer == NULL) {
        pthread_mutex_unlock(&fifo->consumer_mutex);
        log_message(0,
                    "pmtmanagedfifo_set_consumer: pmtfifo_create() error for consumer name '%s' fifo "
                    "'%s'.\n",
                    TEXT_SHOWN(name), TEXT_SHOWN(fifo->name));
        return NULL;
    }
    if (list_set(fifo->fifos, -1, consumer) < 0) {
        pthread_mutex_unlock(&fifo->consumer_mutex);
        pmtfifo_destroy(consumer, NULL);
        log_message(0, "pmtmanagedfifo_set_consumer: list_set() error for consumer name '%s' fifo '%s'.\n",
                    TEXT_SHOWN(name), TEXT_SHOWN(fifo->name));
        return NULL;
    }
    assoc_set(fifo->consumers, name, consumer);
    pthread_mutex_unlock(&fifo->consumer_mutex);
    return consumer;
}

Pmtfifo *pmtmanagedfifo_get_consumer(Pmtmanagedfifo *fifo, const char *name)
{
    if (fifo == NULL) return NULL;
    pthread_mutex_lock(&fifo->consumer_mutex);
    Pmtfifo *consumer = assoc_get(fifo->consumers, name);
    pthread_mutex_unlock(&fifo->consumer_mutex);
    return consumer;
}

int pmtmanagedfifo_set_producer(Pmtmanagedfifo *fifo, const char *name)
{
    if (fifo == NULL) return -1;
    pthread_mutex_lock(&fifo->consumer_mutex);
    if (fifo->producers == NULL) {
        fifo->producers = assoc_new();
        if (fifo->producers == NULL) {
            pthread_mutex_unlock(&fifo->consumer_mutex);
            log_message(0, "pmtmanagedfifo_set_producer: assoc_new() error.\n");
            return -1;
        }
    }
    /* A producer that has declared its end keeps its key with a NULL value;
     * its name stays taken. */
    ItemList *keys = assoc_keys(fifo->producers);
    int taken = 0;
    for (long i = 0; i < list_count(keys) && !taken; i++)
        taken = strcmp((const char *)list_get(keys, i), name) == 0;
    list_free(keys, NULL);
    if (taken) {
        pthread_mutex_unlock(&fifo->consumer_mutex);
        log_message(0, "pmtmanagedfifo_set_producer: producer name '%s' already in use in fifo '%s'.\n",
                    TEXT_SHOWN(name), TEXT_SHOWN(fifo->name));
        return -1;
    }
    char *copy = strdup(name);
    if (copy == NULL) {
        pthread_mutex_unlock(&fifo->consumer_mutex);
        log_message(1, "pmtmanagedfifo_set_producer: strdup() error.\n");
        return -1;
    }
    assoc_set(fifo->producers, name, copy);
    pthread_mutex_unlock(&fifo->consumer_mutex);
    return 0;
}

/* What a producer cancelled while it waits for room leaves behind: the
 * push lock, and the item it had made (not yet handed to anybody). */
typedef struct CancelledPush {
    pthread_mutex_t *push_mutex;
    PmtmanagedfifoData *item;
    int copy;
} CancelledPush;

static void release_on_cancel(void *arg)
{
    CancelledPush *c = arg;
    pthread_mutex_unlock(c->push_mutex);
    if (c->item == NULL) return;
    if (c->copy)
        pmtmanagedfifo_free_data(c->item);
    else
        free(c->item); /* the data stays the caller's */
}

/* Called with push_mutex held. Returns with consumer_mutex held once every
 * bounded consumer FIFO has room for one more item. The consumer lock is
 * let go between looks, so that consumers can pop (and drop references)
 * meanwhile; holding push_mutex keeps other pushes from taking the room. */
static void wait_for_room(Pmtmanagedfifo *fifo, PmtmanagedfifoData *item, int copy)
{
    CancelledPush cancelled = {&fifo->push_mutex, item, copy};
    for (;;) {
        pthread_mutex_lock(&fifo->consumer_mutex);
        int full = 0;
        long n = list_count(fifo->fifos);
        for (long i = 0; i < n && !full; i++) {
            Pmtfifo *consumer = list_get(fifo->fifos, i);
            /* maxqueue never changes after the FIFO was made. */
            if (consumer->maxqueue > 0 && pmtfifo_data_available(consumer) >= consumer->maxqueue)
                full = 1;
        }
        if (!full) return;
        pthread_mutex_unlock(&fifo->consumer_mutex);
        /* Between pauses a producer can be cancelled: it then leaves
         * push_mutex free for the others and drops its item. The pause
         * itself is not where it ends, so that the cancellation starts from
         * this frame alone (within a millisecond of the request). */
        struct timespec pause = {0, 1000L * 1000L};
        int state = PTHREAD_CANCEL_ENABLE;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        nanosleep(&pause, NULL);
        pthread_setcancelstate(state, NULL);
        pthread_cleanup_push(release_on_cancel, &cancelled);
        pthread_testcancel();
        pthread_cleanup_pop(0);
    }
}

int pmtmanagedfifo_push(Pmtmanagedfifo *fifo, void *data, PmtmanagedfifoCopyProc copyproc, int copy)
{
    if (fifo == NULL) return 0;
    if (copyproc == NULL) {
        log_message(0, "pmtmanagedfifo_push: Must provide copyproc callback for fifo '%s'.\n", TEXT_SHOWN(fifo->name));
        return -1;
    }
    PmtmanagedfifoData *item = calloc(1, sizeof(PmtmanagedfifoData));
    if (item == NULL) {
        log_message(1, "pmtmanagedfifo_push: malloc(PmtmanagedfifoData,%ld) error for fifo '%s'.\n",
                    (long)sizeof(PmtmanagedfifoData), TEXT_SHOWN(fifo->name));
        return -1;
    }
    if (copy) {
        item->ptr = copyproc(data);
        if (item->ptr == NULL) {
            free(item);
            log_message(0, "pmtmanagedfifo_push: copyproc() error for fifo '%s'.\n", TEXT_SHOWN(fifo->name));
            return -1;
        }
    } else {
        item->ptr = data;
    }
    item->copyproc = copyproc;

    pthread_mutex_lock(&fifo->push_mutex);
    wait_for_room(fifo, item, copy);
    item->id = fifo->next_id++;

    long n = list_count(fifo->fifos);
    for (long i = 0; i < n; i++) {
        Pmtfifo *consumer = list_get(fifo->fifos, i);
        item->refcount++;
        if (pmtfifo_push(consumer, item) < 0) {
            item->refcount--;
            if (item->refcount == 0) {
                /* Nobody received it: the caller keeps its data; only a copy
                 * of our own is released. */
                if (copy)
                    pmtmanagedfifo_free_data(item);
                else
                    free(item);
            }
            pthread_mutex_unlock(&fifo->consumer_mutex);
            pthread_mutex_unlock(&fifo->push_mutex);
            log_message(0, "pmtmanagedfifo_push: pmtfifo_push() error for fifo '%s'.\n", TEXT_SHOWN(fifo->name));
            return -1;
        }
    }
    /* With no consumers registered the item has already reached them all. */
    if (item->refcount == 0) pmtmanagedfifo_free_data(item);
    pthread_mutex_unlock(&fifo->consumer_mutex);
    pthread_mutex_unlock(&fifo->push_mutex);
    return 0;
}

int pmtmanagedfifo_push_eof(Pmtmanagedfifo *fifo, const char *producer)
{
    if (fifo == NULL) return 0;

    /* Marking the producer done and looking for one still active happen under
     * one hold of the lock, so that of producers ending at the same moment
     * exactly one broadcasts. A call without a producer name broadcasts. */
    pthread_mutex_lock(&fifo->consumer_mutex);
    if (producer != NULL && fifo->producers != NULL) {
        char *copy = assoc_get(fifo->producers, producer);
        if (copy != NULL) {
            free(copy);
            assoc_set(fifo->producers, producer, NULL);
        }
        ItemList *values = assoc_values(fifo->producers);
        int active = 0;
        for (long i = 0; i < list_count(values) && !active; i++) active = list_get(values, i) != NULL;
        list_free(values, NULL);
        if (active) {
            pthread_mutex_unlock(&fifo->consumer_mutex);
            return 0;
        }
    }
    pthread_mutex_unlock(&fifo->consumer_mutex);

    pthread_mutex_lock(&fifo->push_mutex);
    wait_for_room(fifo, NULL, 0);
    int rc = 0;
    long n = list_count(fifo->fifos);
    for (long i = 0; i < n && rc == 0; i++)
        if (pmtfifo_push(list_get(fifo->fifos, i), NULL) < 0) rc = -1;
    pthread_mutex_unlock(&fifo->consumer_mutex);
    pthread_mutex_unlock(&fifo->push_mutex);
    if (rc < 0) log_message(0, "pmtmanagedfifo_push: pmtfifo_push_eof() error for fifo '%s'.\n", TEXT_SHOWN(fifo->name));
    return rc;
}

int pmtmanagedfifo_pop(Pmtmanagedfifo *fifo, const char *consumer, void **data, long *id)
{
    *data = NULL;
    if (fifo == NULL) return 0;

    Pmtfifo *queue = pmtmanagedfifo_get_consumer(fifo, consumer);
    if (queue == NULL) {
        log_message(0, "pmtmanagedfifo_pop: unknown consumer name '%s' in fifo '%s'.\n", TEXT_SHOWN(consumer),
                    TEXT_SHOWN(fifo->name));
        return -1;
    }
    void *popped = NULL;
    int rc = pmtfifo_pop(queue, &popped);
    if (rc < 0) {
        log_message(0, "pmtmanagedfifo_pop: pmtfifo_pop() error for consumer name '%s' in fifo '%s'.\n",
                    TEXT_SHOWN(consumer), TEXT_SHOWN(fifo->name));
        return -1;
    }
    if (rc != PMTFIFO_ITEM) return rc;
    if (popped == NULL) return PMTMANAGEDFIFO_EOF;

    /* The item's data, identifier and copy procedure were set before it was
     * published and never change; the reference count is shared. */
    PmtmanagedfifoData *item = popped;
    *data = item->copyproc(item->ptr);
    if (id != NULL) *id = item->id;
    pthread_mutex_lock(&fifo->consumer_mutex);
    int last = --item->refcount <= 0;
    pthread_mutex_unlock(&fifo->consumer_mutex);
    if (last) pmtmanagedfifo_free_data(item);
    return PMTFIFO_ITEM;
}

void pmtmanagedfifo_free_data(PmtmanagedfifoData *item)
{
    if (item == NULL) return;
    search_cache_free(&item->ptr);
    free(item);
}

/* Free procedure for the items left in a consumer FIFO at destruction; runs
 * with consumer_mutex held. End-of-data markers are NULL and need nothing. */
static void drop_reference(void *ptr)
{
    PmtmanagedfifoData *item = ptr;
    if (item == NULL) return;
    if (--item->refcount <= 0) pmtmanagedfifo_free_data(item);
}

int pmtmanagedfifo_destroy(Pmtmanagedfifo *fifo)
{
    if (fifo == NULL) return 0;

    registry_lock();
    if (assoc_get(registry, fifo->name) == fifo) assoc_remove(registry, fifo->name);
    registry_unlock();

    pthread_mutex_lock(&fifo->consumer_mutex);
    long n = list_count(fifo->fifos);
    for (long i = 0; i < n; i++) pmtfifo_destroy(list_get(fifo->fifos, i), drop_reference);
    list_free(fifo->fifos, NULL);
    assoc_free(fifo->consumers, NULL);
    assoc_free(fifo->producers, free);
    pthread_mutex_unlock(&fifo->consumer_mutex);

    pthread_mutex_destroy(&fifo->consumer_mutex);
    pthread_mutex_destroy(&fifo->push_mutex);
    free(fifo);
    return 0;
}

static void display_one(const char *prefix, Pmtmanagedfifo *fifo)
{
    pthread_mutex_lock(&fifo->consumer_mutex);
    if (prefix)
        log_info("%s%12s Consumers:\n", prefix, fifo->name);
    else
        log_info("%12s Consumers:\n", fifo->name);
    ItemList *keys = assoc_keys(fifo->consumers);
    for (long i = 0; i < list_count(keys); i++) {
        const char *name = list_get(keys, i);
        if (prefix)
            log_info("%s             %12s\n", prefix, name);
        else
            log_info("             %12s\n", name);
    }
    list_free(keys, NULL);
    if (fifo->producers != NULL && assoc_count(fifo->producers) > 0) {
        if (prefix)
            log_info("%s%12s Producers:\n", prefix, fifo->name);
        else
            log_info("%12s Producers:\n", fifo->name);
        keys = assoc_keys(fifo->producers);
        for (long i = 0; i < list_count(keys); i++) {
            const char *name = list_get(keys, i);
            if (prefix)
                log_info("%s             %12s\n", prefix, name);
            else
                log_info("             %12s\n", name);
        }
        list_free(keys, NULL);
    }
    pthread_mutex_unlock(&fifo->consumer_mutex);
}

int pmtmanagedfifo_display(const char *prefix, Pmtmanagedfifo *fifo)
{
    /* Nothing to show before any managed FIFO was looked up or made. */
    pthread_mutex_lock(&registry_mutex);
    if (registry == NULL) {
        pthread_mutex_unlock(&registry_mutex);
        return 0;
    }
    if (fifo != NULL) {
        pthread_mutex_unlock(&registry_mutex);
        display_one(prefix, fifo);
        return 0;
    }
    ItemList *names = assoc_keys(registry);
    for (long i = 0; i < list_count(names); i++) display_one(prefix, assoc_get(registry, list_get(names, i)));
    list_free(names, NULL);
    pthread_mutex_unlock(&registry_mutex);
    return 0;
}

/* Thread-safe FIFO of pointers, bounded or not, with poll, blocking and
 * timed pop, and a release that wakes a waiting pop without an item. */
#ifndef ZELKUTIL_PMTFIFO_H
#define ZELKUTIL_PMTFIFO_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every field is guarded by mutex. The oldest item sits in head, inside
 * the record; the others in a ring of slots, in order from slot first:
 * contiguous, so a producer and a consumer that run side by side share one
 * cache line per eight items rather than one per item. The record starts
 * on a cache line, and what a push or a pop writes follows the mutex on
 * that line: the line that the lock moves from core to core carries the
 * queue with it, and a FIFO that holds at most one item at a time (a
 * request waiting for its answer) never touches another line. */
typedef struct Pmtfifo {
    pthread_mutex_t mutex;
    int queue;
    int release_block;
    void *head;   /* the oldest item, when queue is not 0 */
    int first;    /* ring slot of the second oldest item */
    int capacity; /* ring slots: a power of two, or 0 */
    void **ring;  /* the items after head, null before the first is needed */
    pthread_cond_t queue_condition; /* room freed in a bounded FIFO, or a flush */
    pthread_cond_t block_condition; /* an item arrived, or a release */
    int maxqueue;                   /* 0 or less: unbounded */
    int flush;
    int block; /* pop mode: 0 poll, 1 block, 2 block with time-out */
    int check; /* registered in the live-FIFO registry */
    double timeout;
} Pmtfifo;

typedef enum PmtfifoPopResult {
    PMTFIFO_GONE = -1,
    PMTFIFO_RELEASED = 0,
    PMTFIFO_ITEM = 1,
    PMTFIFO_TIMEOUT = 2,
    PMTFIFO_EMPTY = 3
} PmtfifoPopResult;

Pmtfifo *pmtfifo_create(int maxqueue, int block, int check);
/* Below 0: block; 0: poll; above 0: block for at most that long (infinity:
 * without a limit). NaN is refused (-1, message queued, nothing changed).
 * A thread cancelled while it waits in a push or a pop leaves the FIFO
 * unlocked. */
int pmtfifo_set_timeout(Pmtfifo *fifo, double timeout);
int pmtfifo_flush(Pmtfifo *fifo, void (*free_item)(void *));
int pmtfifo_destroy(Pmtfifo *fifo, void (*free_item)(void *));
int pmtfifo_push(Pmtfifo *fifo, void *item);
/* As pmtfifo_push, but a bounded FIFO that stays full for seconds gives up:
 * PMTFIFO_TIMEOUT, and the item stays with the caller. An infinite time
 * waits without a limit, one too long for the clock as long as it can, a
 * negative one not at all; NaN is refused (-1, message queued). */
int pmtfifo_push_within(Pmtfifo *fifo, void *item, double seconds);
int pmtfifo_unpop(Pmtfifo *fifo, void *item);
int pmtfifo_pop(Pmtfifo *fifo, void **item);
int pmtfifo_data_available(Pmtfifo *fifo);
int pmtfifo_release_block(Pmtfifo *fifo);
int pmtfifo_release_blocks(Pmtfifo *fifo);

#ifdef __cplusplus
}
#endif

#endif

/* Named broadcast FIFO: every item pushed reaches every registered
 * consumer, each as its own copy, through a Pmtfifo of its own. */
#ifndef ZELKUTIL_PMTMANAGEDFIFO_H
#define ZELKUTIL_PMTMANAGEDFIFO_H

#include <pthread.h>

#include "basekit.h"
#include "pmtfifo.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *(*PmtmanagedfifoCopyProc)(void *data);

typedef struct PmtmanagedfifoData {
    void *ptr;
    long id;
    long refcount; /* consumers that have yet to take it; under consumer_mutex */
    PmtmanagedfifoCopyProc copyproc;
} PmtmanagedfifoData;

typedef struct Pmtmanagedfifo {
    char name[64];
    ItemList *fifos;       /* Pmtfifo * per consumer, in registration order */
    AssocArray *consumers; /* consumer name -> Pmtfifo * */
    AssocArray *producers; /* producer name -> copy of the name, NULL when done */
    pthread_mutex_t consumer_mutex; /* registrations and reference counts */
    pthread_mutex_t push_mutex;     /* serialises pushes and end-of-data broadcasts */
    long next_id;
} Pmtmanagedfifo;

#define PMTMANAGEDFIFO_EOF 4

Pmtmanagedfifo *pmtmanagedfifo_get(const char *name);
Pmtmanagedfifo *pmtmanagedfifo_create(const char *name);
Pmtfifo *pmtmanagedfifo_set_consumer(Pmtmanagedfifo *fifo, const char *name, int maxqueue, int block);
Pmtfifo *pmtmanagedfifo_get_consumer(Pmtmanagedfifo *fifo, const char *name);
int pmtmanagedfifo_set_producer(Pmtmanagedfifo *fifo, const char *name);
int pmtmanagedfifo_push(Pmtmanagedfifo *fifo, void *data, PmtmanagedfifoCopyProc copyproc, int copy);
int pmtmanagedfifo_push_eof(Pmtmanagedfifo *fifo, const char *producer);
int pmtmanagedfifo_pop(Pmtmanagedfifo *fifo, const char *consumer, void **data, long *id);
void pmtmanagedfifo_free_data(PmtmanagedfifoData *item);
int pmtmanagedfifo_destroy(Pmtmanagedfifo *fifo);
int pmtmanagedfifo_display(const char *prefix, Pmtmanagedfifo *fifo);

#ifdef __cplusplus
}
#endif

#endif

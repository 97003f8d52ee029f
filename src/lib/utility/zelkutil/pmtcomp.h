/* Pool of persistent worker threads run in lock-step cycles. */
#ifndef ZELKUTIL_PMTCOMP_H
#define ZELKUTIL_PMTCOMP_H

#include <pthread.h>

#include "basekit.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef long (*PmtcompFunc)(long first_arg, long second_arg, void *third_arg);

typedef struct PmtcompThead {
    pthread_t thread;
    pthread_mutex_t mutex; /* guards start, finished and quit */
    pthread_cond_t start_cond;
    pthread_cond_t finish_cond;
    long start;
    long finished;
    long quit;
    long index;
    long result;
    PmtcompFunc func;
    long first_arg;
    long second_arg;
    void *third_arg;
} PmtcompThead;

typedef struct Pmtcomp {
    pthread_mutex_t mutex; /* held for a whole cycle and every change to the workers */
    ItemList *threads;     /* PmtcompThead *, in the order added */
    long destroyed;
} Pmtcomp;

Pmtcomp *pmtcomp_create(void);
long pmtcomp_nthreads(Pmtcomp *pool);
int pmtcomp_addthread(Pmtcomp *pool, PmtcompFunc func, long first_arg, long second_arg, void *third_arg);
long pmtcomp_processthreads(Pmtcomp *pool);
int pmtcomp_setthread(Pmtcomp *pool, long index, PmtcompFunc func, long first_arg, long second_arg,
                      void *third_arg);
int pmtcomp_deletethread(Pmtcomp *pool, long index);
Pmtcomp *pmtcomp_destroy(Pmtcomp *pool);

#ifdef __cplusplus
}
#endif

#endif

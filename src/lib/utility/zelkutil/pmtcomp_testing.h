/* Testing seam of the worker pool; not part of the installed interface.
 * Lets a test make the start of a worker's thread fail on demand. */
#ifndef ZELKUTIL_PMTCOMP_TESTING_H
#define ZELKUTIL_PMTCOMP_TESTING_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*PmtcompThreadCreate)(pthread_t *thread, const pthread_attr_t *attr,
                                   void *(*start)(void *), void *arg);

/* Replaces the call that starts a worker's thread; NULL restores
 * pthread_create. Call only while no pool operation runs. */
void pmtcomp_testing_set_thread_create(PmtcompThreadCreate create);

#ifdef __cplusplus
}
#endif

#endif

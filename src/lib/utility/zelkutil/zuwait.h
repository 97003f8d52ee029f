/* Threads that are blocked until another thread answers them.
 *
 * A thread that waits for another one's answer (a script thread waiting for
 * the graphics thread to run its command, say) says so for as long as it
 * waits. A thread about to wait for something that a second thread holds
 * can then tell whether that second thread is itself waiting for it: a wait
 * that would never end, which it gives up instead. */
#ifndef ZELKUTIL_ZUWAIT_H
#define ZELKUTIL_ZUWAIT_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread waits for answerer from now until zu_wait_end. Waits
 * may nest; each zu_wait_begin is ended by one zu_wait_end. Returns 0, or
 * -1 (nothing recorded, the caller waits as before) when out of memory. */
int zu_wait_begin(pthread_t answerer);
/* Ends the calling thread's latest zu_wait_begin (one that returned 0). */
void zu_wait_end(void);
/* 1 when waiter is waiting for answerer (in one of its waits), else 0. */
int zu_waits_on(pthread_t waiter, pthread_t answerer);

#ifdef __cplusplus
}
#endif

#endif

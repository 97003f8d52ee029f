/* The registry of threads waiting for another thread's answer. Few threads
 * ever wait at once (the script threads of one process), so a plain array
 * under one lock does. */
#include "zuwait.h"

#include <stdlib.h>

typedef struct {
    pthread_t waiter;
    pthread_t answerer;
} ZuWait;

static pthread_mutex_t waits_lock = PTHREAD_MUTEX_INITIALIZER;
static ZuWait *waits = NULL;
static int nwaits = 0, capacity = 0;

int zu_wait_begin(pthread_t answerer)
{
    int rc = 0;
    pthread_mutex_lock(&waits_lock);
    if (nwaits == capacity) {
        int more = capacity ? 2 * capacity : 8;
        ZuWait *grown = (ZuWait *)realloc(waits, (size_t)more * sizeof(ZuWait));
        if (grown == NULL) {
            rc = -1;
        } else {
            waits = grown;
            capacity = more;
        }
    }
    if (rc == 0) {
        waits[nwaits].waiter = pthread_self();
        waits[nwaits].answerer = answerer;
        nwaits++;
    }
    pthread_mutex_unlock(&waits_lock);
    return rc;
}

void zu_wait_end(void)
{
    pthread_t self = pthread_self();
    pthread_mutex_lock(&waits_lock);
    /* The latest wait of this thread: the last of its entries. */
    for (int i = nwaits - 1; i >= 0; i--) {
        if (pthread_equal(waits[i].waiter, self)) {
            for (int j = i + 1; j < nwaits; j++) waits[j - 1] = waits[j];
            nwaits--;
            break;
        }
    }
    pthread_mutex_unlock(&waits_lock);
}

int zu_waits_on(pthread_t waiter, pthread_t answerer)
{
    int found = 0;
    pthread_mutex_lock(&waits_lock);
    for (int i = 0; i < nwaits && !found; i++)
        found = pthread_equal(waits[i].waiter, waiter) && pthread_equal(waits[i].answerer, answerer);
    pthread_mutex_unlock(&waits_lock);
    return found;
}

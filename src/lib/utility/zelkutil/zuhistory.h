/* Histories: bounded, time-ordered lists of (x, y) pairs. New pairs go at
 * the end; once the maximum is reached the oldest pair is dropped. A history
 * lives in memory or in a file that it holds under an exclusive lock, so
 * that one process at a time uses it. Registered histories are reached by
 * handles "thst%d" (buffers of at least 16 characters).
 *
 * Not locked inside the process: the registry, the handle counter, the
 * table of held files and each history are used from one thread at a
 * time. */
#ifndef ZELKUTIL_ZUHISTORY_H
#define ZELKUTIL_ZUHISTORY_H

#include "basekit.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUHistory {
    int max_points;   /* the most pairs kept */
    char *tag;        /* owned, or NULL */
    char *path;       /* owned file name, or NULL for a history in memory */
    ItemList *points; /* 16-byte records: double x, double y, oldest first */
    /* Kept by the module: the handle the history is registered under (""
     * when it is not), so that freeing it by pointer leaves no handle that
     * names freed memory. */
    char handle[16];
    /* Kept by the module: the descriptor through which a file-backed
     * history took its lock before the file was read (-1 when none); it
     * stays open with the history so that the lock does. */
    int lock_fd;
} ZUHistory;

ZUHistory *zuhistory_create(int max_points, const char *tag, const char *path, char *handle);
ZUHistory *zuhistory_get_history(const char *handle);
void zuhistory_free_history(ZUHistory *history);
int zuhistory_free(const char *handle);
int zuhistory_free_tag(const char *tag);
int zuhistory_add(const char *handle, double x, double y);
int zuhistory_eval(const char *handle, double *y, double x);
int zuhistory_maxmin(const char *handle, double *xmin, double *xmax, double *ymin, double *ymax);
/* New arrays of count x and y values (the caller frees both). */
int zuhistory_get_points(const char *handle, int *count, double **x, double **y);

#ifdef __cplusplus
}
#endif

#endif

#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include "zuhistory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "basekit.h"

/* Module state, process-wide and unlocked (see the header). */
static AssocArray *zuhistory_array = NULL; /* handle -> ZUHistory * */
static int instance = 0;                   /* next handle number */

/* The files this process holds locked for its file-backed histories, by
 * device and inode. POSIX record locks belong to the process, not to a
 * descriptor, and closing any descriptor of a file drops all of them: a
 * second history must never open (and close) a file the process holds.
 * This table lets creation refuse such a file before touching it, as a
 * second process would be refused by the lock itself. A child made by fork
 * inherits the table but not the locks, so entries count only in the
 * process that made them. */
typedef struct HeldFile {
    dev_t dev;
    ino_t ino;
    pid_t pid;
    const ZUHistory *history;
} HeldFile;
static HeldFile *held = NULL;
static int nheld = 0, held_capacity = 0;

#define RECORD_SIZE 16 /* double x, double y */

/* A handle or word a caller passed, for a message: cut when long. */
#define show(text) TEXT_SHOWN((text) ? (text) : "(null)")

static int is_held(dev_t dev, ino_t ino)
{
    pid_t self = getpid();
    for (int i = 0; i < nheld; i++)
        if (held[i].dev == dev && held[i].ino == ino && held[i].pid == self) return 1;
    return 0;
}

static int hold(dev_t dev, ino_t ino, const ZUHistory *h)
{
    if (nheld == held_capacity) {
        int cap = held_capacity ? 2 * held_capacity : 8;
        HeldFile *p = realloc(held, (size_t)cap * sizeof *p);
        if (p == NULL) return -1;
        held = p;
        held_capacity = cap;
    }
    held[nheld].dev = dev;
    held[nheld].ino = ino;
    held[nheld].pid = getpid();
    held[nheld].history = h;
    nheld++;
    return 0;
}

static void unhold(const ZUHistory *h)
{
    for (int i = 0; i < nheld; i++) {
        if (held[i].history == h) {
            held[i] = held[--nheld];
            return;
        }
    }
}

/* What a process reports when the file of a history is in use. errno is
 * the caller's, so the system text shows why. */
static void cannot_lock(const char *path)
{
    log_error(1, "Can't lock '%s' for exclusive use\n", TEXT_SHOWN(path));
}

/* Locks the extent of the file open on fd (length 0: to the end, however
 * it grows) without waiting: 0, or -1 with errno set
 * (EAGAIN or EACCES when another process holds it). */
static int lock_extent(int fd, off_t start, off_t length)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fcntl(fd, F_SETLK, &fl);
}

/* Binds h->points to h->path and locks the file. -1 when the file is held
 * elsewhere (reported at once) or cannot be bound (the platform queued the
 * reason); h->points may then be set, and is released with h.
 *
 * The lock is taken before the list reads the file: a process that read the
 * rows first and locked after could find that another process had added
 * rows and let the file go in between, and its next change would write its
 * stale copy back over them. The descriptor that takes the lock stays open
 * as long as the history (h->lock_fd); closing it earlier would drop the
 * lock, which belongs to the process and the file, not to one descriptor. */
static int open_file(ZUHistory *h)
{
    const char *path = h->path;
    struct stat st;
    if (stat(path, &st) == 0 && is_held(st.st_dev, st.st_ino)) {
        errno = EAGAIN; /* what the lock gives a second process */
        cannot_lock(path);
        return -1;
    }
    /* Nobody in this process holds the file, so this descriptor drops no
     * lock of ours when it closes. A file that cannot even be made here is
     * left to the binding below, which reports why. */
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (lock_extent(fd, 0, 0) < 0) {
            cannot_lock(path);
            close(fd);
            return -1;
        }
        h->lock_fd = fd;
    } else {
        errno = 0;
    }
    if (list_file_backed(path, "ZUHistory", h->max_points, 0, RECORD_SIZE, &h->points) != 0)
        return -1;
    int lfd = -1;
    long start = 0, length = 0;
    if (list_file_lock_extent(h->points, &lfd, &start, &length) < 0) {
        errno = EBADF;
        cannot_lock(path);
        return -1;
    }
    /* Also the extent the list names, on its own descriptor (already ours
     * when the lock above was taken; the only lock when it could not be). */
    if (lock_extent(lfd, (off_t)start, (off_t)length) < 0) {
        cannot_lock(path);
        return -1;
    }
    if (fstat(lfd, &st) < 0 || hold(st.st_dev, st.st_ino, h) < 0) {
        log_message(1, "zuhistory_create: malloc() error.\n");
        return -1;
    }
    return 0;
}

/* Frees a history that is not (or no longer) registered; releasing the
 * list closes its file, which drops the lock. */
static void release(ZUHistory *h)
{
    unhold(h);
    list_free(h->points, NULL);
    if (h->lock_fd >= 0) close(h->lock_fd);
    free(h->tag);
    free(h->path);
    free(h);
}

ZUHistory *zuhistory_create(int max_points, const char *tag, const char *path, char *handle)
{
    if (zuhistory_array == NULL) {
        zuhistory_array = assoc_new();
        if (zuhistory_array == NULL) {
            log_message(1, "zuhistory_create: assoc_new() error.\n");
            return NULL;
        }
    }
    ZUHistory *h = calloc(1, sizeof *h);
    if (h == NULL) {
        log_message(1, "zuhistory_create: malloc() error.\n");
        return NULL;
    }
    h->max_points = max_points;
    h->lock_fd = -1;
    if ((tag && (h->tag = strdup(tag)) == NULL) || (path && (h->path = strdup(path)) == NULL))
        goto nomem;
    if (path) {
        if (open_file(h) < 0) {
            release(h);
            return NULL;
        }
    } else {
        h->points = list_new_records(16, RECORD_SIZE);
        if (h->points == NULL) goto nomem;
    }
    if (handle) {
        char key[16];
        snprintf(key, sizeof key, "thst%d", instance);
        assoc_set(zuhistory_array, key, h);
        if (assoc_get(zuhistory_array, key) != h) goto nomem;
        instance++;
        memcpy(h->handle, key, sizeof key);
        memcpy(handle, key, strlen(key) + 1);
    }
    return h;

nomem:
    log_message(1, "zuhistory_create: malloc() error.\n");
    release(h);
    return NULL;
}

ZUHistory *zuhistory_get_history(const char *handle)
{
    if (zuhistory_array == NULL) {
        log_message(0, "zuhistory_get_history: No historys defined");
        return NULL;
    }
    ZUHistory *h = handle ? assoc_get(zuhistory_array, handle) : NULL;
    if (h == NULL) {
        log_message(0, "zuhistory_get_history: Cannot find %s", show(handle));
        return NULL;
    }
    return h;
}

void zuhistory_free_history(ZUHistory *history)
{
    if (history == NULL) return;
    if (history->handle[0] && zuhistory_array &&
        assoc_get(zuhistory_array, history->handle) == history)
        assoc_remove(zuhistory_array, history->handle);
    release(history);
}

int zuhistory_free(const char *handle)
{
    if (zuhistory_array == NULL) {
        log_message(0, "zuhistory_free: No zuhistorys defined");
        return -1;
    }
    ZUHistory *h = handle ? assoc_remove(zuhistory_array, handle) : NULL;
    if (h == NULL) {
        log_message(0, "zuhistory_free: Cannot find %s", show(handle));
        return -1;
    }
    h->handle[0] = '\0';
    release(h);
    return 0;
}

int zuhistory_free_tag(const char *tag)
{
    if (tag == NULL || zuhistory_array == NULL) return 0;
    ItemList *all = assoc_values(zuhistory_array);
    if (all == NULL) log_message(1, "zuhistory_free_tag: malloc() error.\n");
    for (long i = 0; i < list_count(all); i++) {
        ZUHistory *h = list_get(all, i);
        if (h->tag && strcmp(h->tag, tag) == 0) zuhistory_free_history(h);
    }
    list_free(all, NULL);
    return 0;
}

static const double *pair(const ZUHistory *h, long i)
{
    return (const double *)list_get(h->points, i);
}

int zuhistory_add(const char *handle, double x, double y)
{
    ZUHistory *h = zuhistory_get_history(handle);
    if (h == NULL) {
        log_message(0, "zuhistory_add: zuhistory_get_history() error.\n");
        return -1;
    }
    /* The new pair goes in first and the oldest leaves after, so a pair
     * that cannot be added costs no pair already kept. (A file-backed list
     * keeps itself to the maximum as it writes.) */
    double rec[2] = {x, y};
    if (list_push(h->points, rec) < 0) {
        log_message(0, "zuhistory_add: list_push() error.\n");
        return -1;
    }
    long keep = h->max_points > 0 ? h->max_points : 1;
    while (list_count(h->points) > keep)
        if (list_shift(h->points) == NULL) break;
    return 0;
}

int zuhistory_eval(const char *handle, double *y, double x)
{
    ZUHistory *h = zuhistory_get_history(handle);
    if (h == NULL) {
        log_message(0, "zuhistory_eval: zuhistory_get_history() error.\n");
        return -1;
    }
    long n = list_count(h->points);
    if (n <= 0) {
        log_message(0, "zuhistory_eval: No points in zuhistory %s.\n", show(handle));
        return -1;
    }
    long i = 0;
    while (i < n && pair(h, i)[0] < x) i++;
    if (i == 0) {
        *y = pair(h, 0)[1];
    } else if (i == n) {
        *y = pair(h, n - 1)[1];
    } else {
        const double *a = pair(h, i - 1), *b = pair(h, i);
        if (a[0] != b[0])
            *y = a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0]);
        else
            *y = (a[1] + b[1]) / 2.0;
    }
    return 0;
}

int zuhistory_maxmin(const char *handle, double *xmin, double *xmax, double *ymin, double *ymax)
{
    ZUHistory *h = zuhistory_get_history(handle);
    if (h == NULL) {
        log_message(0, "zuhistory_maxmin: zuhistory_get_history() error.\n");
        return -1;
    }
    long n = list_count(h->points);
    if (n <= 0) {
        log_message(0, "zuhistory_maxmin: No points in zuhistory %s.\n", show(handle));
        return -1;
    }
    const double *p = pair(h, 0);
    *xmin = *xmax = p[0];
    *ymin = *ymax = p[1];
    for (long i = 1; i < n; i++) {
        p = pair(h, i);
        if (p[0] < *xmin) *xmin = p[0];
        if (p[0] > *xmax) *xmax = p[0];
        if (p[1] < *ymin) *ymin = p[1];
        if (p[1] > *ymax) *ymax = p[1];
    }
    return 0;
}

int zuhistory_get_points(const char *handle, int *count, double **x, double **y)
{
    ZUHistory *h = zuhistory_get_history(handle);
    if (h == NULL) {
        log_message(0, "zuhistory_get_points: zuhistory_get_history() error.\n");
        return -1;
    }
    *count = 0;
    long n = list_count(h->points);
    size_t nalloc = n > 0 ? (size_t)n : 1;
    double *xs = malloc(nalloc * sizeof(double));
    if (xs == NULL) {
        log_message(1, "zuhistory_get_points: malloc() error.\n");
        return -1;
    }
    double *ys = malloc(nalloc * sizeof(double));
    if (ys == NULL) {
        log_message(1, "zuhistory_get_points: malloc() error.\n");
        free(xs);
        return -1;
    }
    for (long i = 0; i < n; i++) {
        const double *p = pair(h, i);
        xs[i] = p[0];
        ys[i] = p[1];
    }
    *x = xs;
    *y = ys;
    *count = (int)n;
    return 0;
}

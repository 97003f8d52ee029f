/* Keeps named, growable vectors of two kinds in a process-wide registry keyed by handles of the
   form "vect" plus a counter: point vectors, each point an x, ny y columns and an optional label,
   and time-sampled vectors, one column of samples at t0 + i * dt. A record counts as time-sampled
   exactly when its data array is set. Creation, copy and growth all add their allocations to
   heap_bytes, which the heap-size query sums. Most accessors take a handle, look the record up and
   check its ident before using it; evaluation interpolates between points or samples, and a
   time-sampled vector returns the gap value where it has no data. */
#define _POSIX_C_SOURCE 200809L

#include "zuvector.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "basekit.h"
#include "waveseg.h"

/* Module state, process-wide and unlocked (see the header). */
static const char zuvec_ident[8] = {'z', 'u', 'v', 'e', 'c', 0, 0, 0};
/* Entries are added by zuvector_register and removed by unregister, which runs only when a record
   is freed. */
static AssocArray *zuvector_array = NULL; /* handle -> ZUVector * */
/* Advances only after a successful registration, so a failed one does not use up a number. */
static int instance = 0;                  /* next handle number */
/* Fetched from the trace library on the first time-sampled evaluation and then kept for the life
   of the process. */
static float gap_value = 0.0f;            /* what evaluation returns in a gap */
static int gap_value_set = 0;

/* The trace library's gap marker, the value a float sample holds where a
 * trace has no data. */
static float platform_gap_marker(void)
{
    /* Asks the trace library to write its marker into a single float, so no marker value appears
       in this code. */
    float g = 0.0f;
    trace_fill_gap_marker(&g, 1);
    return g;
}

/* Used when a creator is given no expected size, and by grow when a vector has no slots at all. */
#define DEFAULT_POINT_CAPACITY 100
#define DEFAULT_SAMPLE_CAPACITY 1000

/* A handle or word a caller passed, for a message: cut when long. */
#define show(text) TEXT_SHOWN((text) ? (text) : "(null)")

/* Time-sampled vectors are the only ones whose data array is allocated; point vectors use points
   instead. */
static int is_tsamp(const ZUVector *v)
{
    return v->data != NULL;
}

static void add_heap(ZUVector *v, long bytes)
{
    /* The sum is taken in long so it cannot wrap; the total then sticks at INT_MAX rather than
       becoming negative. */
    long sum = (long)v->heap_bytes + bytes;
    v->heap_bytes = sum > INT_MAX ? INT_MAX : (int)sum;
}

/* A message queued with the system-error flag that follows no failed call:
 * a stale errno must not add an unrelated system text to it. */
#define log_sys_plain(...) (errno = 0, log_message(1, __VA_ARGS__))

/* The capacity a new vector gets for an expected size n; -1 when it does
 * not fit an int. */
static int initial_capacity(int n, int dflt)
{
    /* The 20% headroom lets a few appends go through before any reallocation: n = 50 gives 60
       slots, and n = 0 or below gives the default. */
    if (n <= 0) return dflt;
    double c = 1.2 * n;
    if (c > INT_MAX) return -1;
    return (int)c;
}

static int ensure_registry(void)
{
    if (zuvector_array == NULL) zuvector_array = assoc_new();
    return zuvector_array ? 0 : -1;
}

int zuvector_register(ZUVector *vec, char *handle)
{
    /* The caller's handle buffer must hold the key with its terminator, which is at most 15
       characters. */
    if (vec == NULL || handle == NULL) return -1;
    if (ensure_registry() < 0) {
        log_message(0, "zuvector_register: assoc_new() error.\n");
        return -1;
    }
    char key[16];
    snprintf(key, sizeof key, "vect%d", instance);
    assoc_set(zuvector_array, key, vec);
    /* A lookup that does not return this record means assoc_set could not store it, and this is
       how that failure is detected. */
    if (assoc_get(zuvector_array, key) != vec) {
        log_message(1, "zuvector_register: malloc() error.\n");
        return -1;
    }
    instance++;
    /* The handle is also stored in the record so unregister can find the entry with one lookup. */
    memcpy(vec->handle, key, sizeof key);
    memcpy(handle, key, strlen(key) + 1);
    return 0;
}

/* Removes the registry entry of a vector; the handle it was registered
 * under is kept in the record, so this costs one lookup, not a search. */
static void unregister(ZUVector *v)
{
    /* An empty handle means the record was never registered, or has been unregistered already. */
    if (v->handle[0] == '\0') return;
    /* The entry is removed only when it still points at this record, so a handle now used by
       another record is left in place. */
    if (zuvector_array && assoc_get(zuvector_array, v->handle) == v)
        assoc_remove(zuvector_array, v->handle);
    v->handle[0] = '\0';
}

ZUVector *zuvector_get_vector(const char *handle)
{
    if (zuvector_array == NULL) {
        log_message(0, "zuvector_get_vector: No vectors defined");
        return NULL;
    }
    ZUVector *v = handle ? assoc_get(zuvector_array, handle) : NULL;
    if (v == NULL) {
        log_message(0, "zuvector_get_vector: Cannot find %s", show(handle));
        return NULL;
    }
    /* The ident rejects entries whose record is not a ZUVector, or whose record has been through
       zuvector_free_vector, which wipes it. */
    if (memcmp(v->ident, zuvec_ident, sizeof zuvec_ident) != 0) {
        log_message(0, "zuvector_get_vector: Wrong ident for %s", show(handle));
        return NULL;
    }
    return v;
}

static ZUVector *new_record(const char *tag)
{
    /* calloc leaves count 0, every pointer NULL and the handle empty, which the free path relies
       on after a partial failure. */
    ZUVector *v = calloc(1, sizeof *v);
    if (v == NULL) return NULL;
    memcpy(v->ident, zuvec_ident, sizeof zuvec_ident);
    /* heap_bytes starts with the record itself; later allocations are added through add_heap. */
    v->heap_bytes = (int)sizeof *v;
    if (tag) {
        v->tag = strdup(tag);
        if (v->tag == NULL) {
            free(v);
            return NULL;
        }
        add_heap(v, (long)strlen(tag) + 1);
    }
    return v;
}

ZUVector *zuvector_create(int n, int ny, const char *tag, char *handle)
{
    if (ensure_registry() < 0) {
        log_message(0, "zuvector_create: assoc_new() error.\n");
        return NULL;
    }
    if (ny < 0) {
        log_message(0, "zuvector_create: Illegal ny value %d.\n", ny);
        return NULL;
    }
    /* When the capacity cannot fit an int, no record is made and errno is set to ENOMEM so the
       system-error message has a matching cause. */
    int cap = initial_capacity(n, DEFAULT_POINT_CAPACITY);
    ZUVector *v = cap < 0 ? NULL : new_record(tag);
    if (v == NULL) {
        if (cap < 0) errno = ENOMEM;
        log_message(1, "zuvector_create: malloc() error.\n");
        return NULL;
    }
    v->ny = ny;
    v->points = calloc((size_t)cap, sizeof(ZUVectorPoint));
    if (v->points == NULL) goto nomem;
    v->capacity = cap;
    add_heap(v, (long)cap * (long)sizeof(ZUVectorPoint));
    for (int i = 0; i < cap; i++) {
        /* Every slot up to the capacity gets its own y array, and at least one double even when ny
           is 0, so append and grow can hand out slots without allocating. */
        v->points[i].y = calloc(ny > 0 ? (size_t)ny : 1, sizeof(double));
        if (v->points[i].y == NULL) goto nomem;
        add_heap(v, (long)ny * (long)sizeof(double));
    }
    /* Registration comes last, so a record that fails earlier is never visible by handle. */
    if (handle && zuvector_register(v, handle) < 0) goto nomem;
    return v;

nomem:
    log_message(1, "zuvector_create: malloc() error.\n");
    /* zuvector_free_vector copes with a half-built record because calloc zeroed every slot it did
       not reach. */
    zuvector_free_vector(v);
    return NULL;
}

ZUVector *zuvector_create_tsamp(int n, const double *samples, const char *tag, char *handle,
                                double t0, double samprate)
{
    if (ensure_registry() < 0) {
        log_message(0, "zuvector_create_tsamp: assoc_new() error.\n");
        return NULL;
    }
    /* A negative count is treated as an empty vector, not as an error. */
    if (n < 0) n = 0;
    int cap = initial_capacity(n, DEFAULT_SAMPLE_CAPACITY);
    ZUVector *v = cap < 0 ? NULL : new_record(tag);
    if (v == NULL) {
        if (cap < 0) errno = ENOMEM;
        log_message(1, "zuvector_create_tsamp: malloc() error.\n");
        return NULL;
    }
    v->ny = 1;
    v->data = calloc((size_t)cap, sizeof(double));
    if (v->data == NULL) goto nomem;
    v->capacity = cap;
    add_heap(v, (long)cap * (long)sizeof(double));
    if (samples && n > 0) memcpy(v->data, samples, (size_t)n * sizeof(double));
    v->count = n;
    v->t0 = t0;
    /* dt is kept as 1 / samprate, so a samprate of 0 gives an infinite dt. */
    v->dt = 1.0 / samprate;
    if (handle && zuvector_register(v, handle) < 0) goto nomem;
    return v;

nomem:
    log_message(1, "zuvector_create_tsamp: malloc() error.\n");
    zuvector_free_vector(v);
    return NULL;
}

void zuvector_free_vector(ZUVector *vec)
{
    /* Records that fail the ident check are left untouched, and this includes NULL. */
    if (vec == NULL || memcmp(vec->ident, zuvec_ident, sizeof zuvec_ident) != 0) return;
    unregister(vec);
    free(vec->tag);
    if (vec->points) {
        /* Labels and y arrays are freed for every slot up to the capacity, not just up to count,
           because spare slots own their y arrays too. */
        for (int i = 0; i < vec->capacity; i++) {
            free(vec->points[i].y);
            free(vec->points[i].label);
        }
        free(vec->points);
    }
    free(vec->data);
    /* The ident is wiped before the memory is released, so a lookup that still reaches this record
       through a registry entry is refused. */
    memset(vec->ident, 0, sizeof vec->ident);
    free(vec);
}

int zuvector_free(const char *handle)
{
    /* Messages queued by a failed lookup are discarded, so freeing an unknown handle is silent and
       still returns 0. */
    long mark = log_queue_mark();
    ZUVector *v = zuvector_get_vector(handle);
    log_flush_to_queue_mark(mark);
    zuvector_free_vector(v);
    return 0;
}

/* The registered vectors, in handle order, as a new list (NULL when there
 * are none or no memory). */
static ItemList *registered(const char *who)
{
    if (zuvector_array == NULL) return NULL;
    ItemList *all = assoc_values(zuvector_array);
    if (all == NULL) log_message(1, "%s: malloc() error.\n", who);
    return all;
}

int zuvector_free_tag(const char *tag)
{
    if (tag == NULL) return 0;
    ItemList *all = registered("zuvector_free_tag");
    /* The list is a snapshot taken before any record is freed, so freeing a vector here does not
       disturb the walk. A NULL tag frees nothing. */
    for (long i = 0; i < list_count(all); i++) {
        ZUVector *v = list_get(all, i);
        if (v->tag && strcmp(v->tag, tag) == 0) zuvector_free_vector(v);
    }
    list_free(all, NULL);
    return 0;
}

int zuvector_get_heap_size(const char *tag, const char *handle, long *nvectors, long *nbytes)
{
    long n = 0, bytes = 0;
    if (nvectors) *nvectors = 0;
    if (nbytes) *nbytes = 0;
    /* The handle is used only when tag is NULL; when both are NULL, every registered vector is
       counted. */
    if (tag == NULL && handle != NULL) {
        ZUVector *v = zuvector_get_vector(handle);
        if (v == NULL) {
            log_message(0, "zuvector_get_heap_size: zuvector_get_vector() error.\n");
            return -1;
        }
        n = 1;
        bytes = v->heap_bytes;
    } else {
        ItemList *all = registered("zuvector_get_heap_size");
        for (long i = 0; i < list_count(all); i++) {
            ZUVector *v = list_get(all, i);
            /* A tag filter skips any vector that has no tag. */
            if (tag && (v->tag == NULL || strcmp(v->tag, tag) != 0)) continue;
            n++;
            bytes += v->heap_bytes;
        }
        list_free(all, NULL);
    }
    if (nvectors) *nvectors = n;
    if (nbytes) *nbytes = bytes;
    return 0;
}

/* Copies src: all columns when iy is below 0, else column iy of a point
 * vector into a one-column vector. who names the calling function. */
static ZUVector *copy_record(const ZUVector *src, int iy, const char *tag, char *new_handle,
                             const char *who)
{
    if (is_tsamp(src)) {
        ZUVector *c = zuvector_create_tsamp(src->count, src->data, tag, new_handle, src->t0,
                                            1.0 / src->dt);
        if (c == NULL) {
            log_message(0, "%s: zuvector_create_tsamp() error.\n", who);
            return NULL;
        }
        /* Passing 1 / dt as the sample rate and inverting it again may not give back the same
           double, so dt is copied directly. */
        c->dt = src->dt; /* exactly the source's, whatever 1 / (1 / dt) rounds to */
        return c;
    }
    /* The copy's capacity comes from the source count, so slots 0 to count-1 already exist for the
       loop below. */
    ZUVector *c = zuvector_create(src->count, iy < 0 ? src->ny : 1, tag, new_handle);
    if (c == NULL) {
        log_message(0, "%s: zuvector_create() error.\n", who);
        return NULL;
    }
    for (int i = 0; i < src->count; i++) {
        const ZUVectorPoint *p = &src->points[i];
        ZUVectorPoint *q = &c->points[i];
        q->x = p->x;
        if (iy < 0)
            memcpy(q->y, p->y, (size_t)src->ny * sizeof(double));
        else
            q->y[0] = p->y[iy];
        if (p->label) {
            q->label = strdup(p->label);
            if (q->label == NULL) {
                /* Only the points already copied are counted, and the record is then freed whole;
                   the caller's handle is cleared because the registered copy no longer exists. */
                c->count = i;
                log_message(1, "%s: malloc() error.\n", who);
                zuvector_free_vector(c);
                if (new_handle) new_handle[0] = '\0';
                return NULL;
            }
        }
        c->count = i + 1;
    }
    c->count = src->count;
    return c;
}

ZUVector *zuvector_copy(const char *handle, const char *tag, char *new_handle)
{
    ZUVector *src = zuvector_get_vector(handle);
    if (src == NULL) {
        log_message(0, "zuvector_copy: zuvector_get_vector() error.\n");
        return NULL;
    }
    return copy_record(src, -1, tag, new_handle, "zuvector_copy");
}

ZUVector *zuvector_copy_1y(const char *handle, int iy, const char *tag, char *new_handle)
{
    if (iy < 0) return zuvector_copy(handle, tag, new_handle);
    ZUVector *src = zuvector_get_vector(handle);
    if (src == NULL) {
        log_message(0, "zuvector_copy_1y: zuvector_get_vector() error.\n");
        return NULL;
    }
    /* A time-sampled source has a single column, so iy is not checked and the whole vector is
       copied. */
    if (is_tsamp(src)) return copy_record(src, -1, tag, new_handle, "zuvector_copy_1y");
    if (iy >= src->ny) {
        log_message(0, "zuvector_copy_1y: Illegal yindex value.\n");
        return NULL;
    }
    return copy_record(src, iy, tag, new_handle, "zuvector_copy_1y");
}

/* Doubles the capacity until it exceeds count. A vector without any slot
 * (a reader may make one) first gets the size a new empty vector has, as
 * doubling zero would never end. When a slot cannot be made, the capacity
 * stays at the slots that exist, so no later write goes past them. */
static int grow(ZUVector *v)
{
    int tsamp = is_tsamp(v);
    /* A negative capacity is treated as 0 slots, which takes the default-size path below. */
    int old = v->capacity < 0 ? 0 : v->capacity;
    int cap = old;
    if (cap < 1) cap = tsamp ? DEFAULT_SAMPLE_CAPACITY : DEFAULT_POINT_CAPACITY;
    /* For example, a capacity of 100 with count 100 doubles once to 200; the check before each
       doubling keeps the capacity within an int. */
    while (v->count >= cap) {
        if (cap > INT_MAX / 2) {
            errno = ENOMEM;
            log_message(1, "zuvector_resize: realloc() error.\n");
            return -1;
        }
        cap *= 2;
    }
    /* Nothing is reallocated when the capacity already exceeds count. */
    if (cap == old) return 0;
    if (tsamp) {
        double *d = realloc(v->data, (size_t)cap * sizeof(double));
        if (d == NULL) {
            log_message(1, "zuvector_resize: realloc() error.\n");
            return -1;
        }
        /* The new part of the sample array is zeroed, because realloc does not clear it. */
        memset(d + old, 0, (size_t)(cap - old) * sizeof(double));
        v->data = d;
        v->capacity = cap;
        add_heap(v, (long)(cap - old) * (long)sizeof(double));
        return 0;
    }
    ZUVectorPoint *p = realloc(v->points, (size_t)cap * sizeof(ZUVectorPoint));
    if (p == NULL) {
        log_message(1, "zuvector_resize: realloc() error.\n");
        return -1;
    }
    /* The new slots are zeroed first so their labels are NULL and any y array not yet made is NULL
       for the free path. */
    memset(p + old, 0, (size_t)(cap - old) * sizeof(ZUVectorPoint));
    v->points = p;
    for (int i = old; i < cap; i++) {
        p[i].y = calloc(v->ny > 0 ? (size_t)v->ny : 1, sizeof(double));
        if (p[i].y == NULL) {
            log_message(1, "zuvector_resize: realloc() error.\n");
            /* When one y array fails, the capacity stays at the slots built so far, and those stay
               owned by the record. */
            v->capacity = i;
            return -1;
        }
        v->capacity = i + 1;
        add_heap(v, (long)sizeof(ZUVectorPoint) + (long)v->ny * (long)sizeof(double));
    }
    return 0;
}

int zuvector_resize(const char *handle)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_resize: zuvector_get_vector() error.\n");
        return -1;
    }
    return grow(v);
}

int zuvector_get_points(const char *handle, int *count, int *iy, double **x, double **y,
                        char ***labels)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_get_points: zuvector_get_vector() error.\n");
        return -1;
    }
    *count = 0;
    int n = v->count;
    size_t nalloc = n > 0 ? (size_t)n : 1;
    double *xs = malloc(nalloc * sizeof(double));
    char **labs = NULL;
    double **cols = NULL;
    double *col = NULL;
    int ncols = 0;
    if (xs == NULL) goto nomem;
    if (labels) {
        labs = calloc(nalloc, sizeof(char *));
        if (labs == NULL) goto nomem;
    }
    /* *iy is both in and out: a negative value asks for every column and comes back as ny. *y then
       holds an array of ny column pointers cast to double *, which the caller has to cast back. */
    if (*iy < 0) {
        *iy = v->ny;
        ncols = v->ny;
        cols = calloc(ncols > 0 ? (size_t)ncols : 1, sizeof(double *));
        if (cols == NULL) goto nomem;
        for (int c = 0; c < ncols; c++) {
            cols[c] = malloc(nalloc * sizeof(double));
            if (cols[c] == NULL) goto nomem;
        }
    } else {
        if (*iy > v->ny - 1) {
            /* Nothing else has been allocated yet on this path, so only xs and labs are freed;
               log_sys_plain clears errno first so no unrelated system text is added. */
            free(xs);
            free(labs);
            *x = NULL;
            log_sys_plain("zuvector_get_points: index out of range.\n");
            return -1;
        }
        col = malloc(nalloc * sizeof(double));
        if (col == NULL) goto nomem;
    }
    for (int i = 0; i < n; i++) {
        if (is_tsamp(v)) {
            /* For time-sampled vectors, x is made from t0 and dt and there are no labels, so labs
               entries stay NULL. */
            xs[i] = v->t0 + i * v->dt;
            if (cols)
                cols[0][i] = v->data[i];
            else
                col[i] = v->data[i];
            continue;
        }
        const ZUVectorPoint *p = &v->points[i];
        xs[i] = p->x;
        if (cols)
            for (int c = 0; c < ncols; c++) cols[c][i] = p->y[c];
        else
            col[i] = p->y[*iy];
        if (labs && p->label) {
            labs[i] = strdup(p->label);
            if (labs[i] == NULL) goto nomem;
        }
    }
    *x = xs;
    *y = cols ? (double *)cols : col;
    if (labels) *labels = labs;
    *count = n;
    return 0;

nomem:
    log_message(1, "zuvector_get_points: malloc() error.\n");
    /* labs comes from calloc, so entries not yet filled are NULL and freeing them does nothing. */
    if (labs)
        for (int i = 0; i < n; i++) free(labs[i]);
    free(labs);
    if (cols)
        for (int c = 0; c < ncols; c++) free(cols[c]);
    free(cols);
    free(col);
    free(xs);
    *x = NULL;
    return -1;
}

int zuvector_get_point(const char *handle, int index, double *x, double *y, char *label)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_get_point: zuvector_get_vector() error.\n");
        return -1;
    }
    if (v->count <= 0) {
        log_message(0, "zuvector_get_point: No points in vector %s.\n", show(handle));
        return -1;
    }
    if (index < 0 || index >= v->count) {
        log_message(0, "zuvector_get_point: Illegal index value\n");
        return -1;
    }
    /* Only one y value is written for time-sampled vectors; for point vectors y must hold ny
       doubles. */
    if (is_tsamp(v)) {
        *x = v->t0 + index * v->dt;
        y[0] = v->data[index];
        return 0;
    }
    const ZUVectorPoint *p = &v->points[index];
    *x = p->x;
    memcpy(y, p->y, (size_t)v->ny * sizeof(double));
    /* The buffer comes without a size; callers make it as long as the
     * longest label they store. */
    if (label && p->label) strcpy(label, p->label);
    return 0;
}

int zuvector_append(const char *handle, int index, double x, const double *y, const char *label)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_append: zuvector_get_vector() error.\n");
        return -1;
    }
    if (is_tsamp(v)) {
        log_message(0, "zuvector_append: Cannot append to time sample vector\n");
        return -1;
    }
    /* Any index outside 0 to count, negative ones included, means the point is appended at the
       end. */
    if (index < 0 || index > v->count) index = v->count;
    /* Everything that can fail comes before the points move. */
    char *copy = NULL;
    if (label && label[0]) {
        copy = strdup(label);
        if (copy == NULL) {
            log_message(1, "zuvector_append: malloc() error.\n");
            return -1;
        }
    }
    /* Raising count before grow makes it keep at least one free slot past the current last point,
       the slot that is moved to index below. */
    v->count++;
    int r = grow(v);
    v->count--;
    if (r < 0) {
        free(copy);
        log_message(0, "zuvector_append: zuvector_resize() error.\n");
        return -1;
    }
    /* The free slot at count, with its own y array, moves to index. */
    ZUVectorPoint slot = v->points[v->count];
    /* A label left in the spare slot would otherwise be leaked or shown again on the new point. */
    free(slot.label);
    memmove(&v->points[index + 1], &v->points[index],
            (size_t)(v->count - index) * sizeof(ZUVectorPoint));
    slot.x = x;
    if (v->ny > 0) {
        /* With a NULL y the new point's columns are zeroed rather than keeping old values from the
           slot. */
        if (y)
            memcpy(slot.y, y, (size_t)v->ny * sizeof(double));
        else
            memset(slot.y, 0, (size_t)v->ny * sizeof(double));
    }
    slot.label = copy;
    v->points[index] = slot;
    v->count++;
    return 0;
}

/* Label rule of put and puty: NULL keeps the label, "" removes it, any
 * other text replaces it. */
static int set_label(ZUVectorPoint *p, const char *label, const char *who)
{
    if (label == NULL) return 0;
    char *copy = NULL;
    /* The new copy is made before the old label is freed, so a failed strdup leaves the point
       unchanged. */
    if (label[0]) {
        copy = strdup(label);
        if (copy == NULL) {
            log_message(1, "%s: malloc() error.\n", who);
            return -1;
        }
    }
    free(p->label);
    p->label = copy;
    return 0;
}

int zuvector_put(const char *handle, int index, double x, const double *y, const char *label)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_put: zuvector_get_vector() error.\n");
        return -1;
    }
    if (v->count <= 0) {
        log_message(0, "zuvector_put: No points in vector %s.\n", show(handle));
        return -1;
    }
    if (index < 0 || index >= v->count) {
        log_message(0, "zuvector_put: Illegal ix value\n");
        return -1;
    }
    if (is_tsamp(v)) {
        log_message(0, "zuvector_put: Cannot put X(time) value for constant sampled data.\n");
        return -1;
    }
    ZUVectorPoint *p = &v->points[index];
    if (set_label(p, label, "zuvector_put") < 0) return -1;
    p->x = x;
    /* A NULL y leaves every column as it was, and only x and the label change. */
    if (y && v->ny > 0) memcpy(p->y, y, (size_t)v->ny * sizeof(double));
    return 0;
}

int zuvector_puty(const char *handle, int index, const double *y, const char *label)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_puty: zuvector_get_vector() error.\n");
        return -1;
    }
    if (v->count <= 0) {
        log_message(0, "zuvector_puty: No points in vector %s.\n", show(handle));
        return -1;
    }
    if (index < 0 || index >= v->count) {
        log_message(0, "zuvector_puty: Illegal ix value\n");
        return -1;
    }
    if (is_tsamp(v)) {
        /* Time-sampled vectors have no labels, so the label argument is ignored and only y[0] is
           stored. */
        if (y) v->data[index] = y[0];
        return 0;
    }
    ZUVectorPoint *p = &v->points[index];
    if (set_label(p, label, "zuvector_puty") < 0) return -1;
    if (y && v->ny > 0) memcpy(p->y, y, (size_t)v->ny * sizeof(double));
    return 0;
}

long zuvector_nearest(const char *handle, int iy, double x, double y)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_nearest: zuvector_get_vector() error.\n");
        /* The result codes are -2 when there is no vector, -1 when it is empty, -3 when iy is bad,
           and otherwise an index. */
        return -2;
    }
    if (v->count <= 0) return -1;
    if (iy < 0 || iy >= v->ny) {
        log_message(0, "zuvector_nearest: iy too large.\n");
        return -3;
    }
    /* The y argument plays no part here: times at or before t0 give 0, times at or after the last
       sample give the last index, and anything between is truncated to the sample at or before x. */
    if (is_tsamp(v)) {
        if (x <= v->t0) return 0;
        if (x >= v->t0 + (v->count - 1) * v->dt) return v->count - 1;
        return (long)((x - v->t0) / v->dt);
    }
    /* Distance is measured in the plane of x and column iy with no scaling of either axis; on a
       tie the earlier point wins, because only a strictly smaller distance replaces the best. */
    double best = 9e99;
    long found = -1;
    for (int i = 0; i < v->count; i++) {
        double dx = x - v->points[i].x, dy = y - v->points[i].y[iy];
        double d = sqrt(dx * dx + dy * dy);
        if (d < best) {
            best = d;
            found = i;
        }
    }
    return found;
}

int zuvector_maxmin(const char *handle, int iy, double *xmin, double *xmax, double *ymin,
                    double *ymax)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_maxmin: zuvector_get_vector() error.\n");
        return -1;
    }
    if (v->count <= 0) {
        log_message(0, "zuvector_maxmin: No points in vector %s.\n", show(handle));
        return -1;
    }
    /* A negative iy passes whenever ny is at least 1 and then means every column; time-sampled
       vectors ignore iy once it passes. */
    if ((iy < 0 ? 0 : iy) >= v->ny) {
        log_message(0, "zuvector_maxmin: iy too large.\n");
        return -1;
    }
    if (is_tsamp(v)) {
        *xmin = v->t0;
        *xmax = v->t0 + (v->count - 1) * v->dt;
        *ymin = *ymax = v->data[0];
        for (int i = 1; i < v->count; i++) {
            if (v->data[i] < *ymin) *ymin = v->data[i];
            if (v->data[i] > *ymax) *ymax = v->data[i];
        }
        return 0;
    }
    /* The first point seeds the extremes, so the loop can start at 0 without a separate empty
       case. */
    int first = iy < 0 ? 0 : iy, last = iy < 0 ? v->ny - 1 : iy;
    *xmin = *xmax = v->points[0].x;
    *ymin = *ymax = v->points[0].y[first];
    for (int i = 0; i < v->count; i++) {
        const ZUVectorPoint *p = &v->points[i];
        if (p->x < *xmin) *xmin = p->x;
        if (p->x > *xmax) *xmax = p->x;
        for (int c = first; c <= last; c++) {
            if (p->y[c] < *ymin) *ymin = p->y[c];
            if (p->y[c] > *ymax) *ymax = p->y[c];
        }
    }
    return 0;
}

/* Linear interpolation of every column between points a and b at x. */
static void interpolate(const ZUVector *v, int a, int b, double x, double *y)
{
    const ZUVectorPoint *p = &v->points[a], *q = &v->points[b];
    /* f is the fraction of the way from a to b, for example 0.5 for x = 15 between x values 10 and
       20. */
    double f = (x - p->x) / (q->x - p->x);
    for (int c = 0; c < v->ny; c++) y[c] = p->y[c] + (q->y[c] - p->y[c]) * f;
}

static void copy_y(const ZUVector *v, int i, double *y)
{
    memcpy(y, v->points[i].y, (size_t)v->ny * sizeof(double));
}

static double eval_tsamp(const ZUVector *v, double x)
{
    if (!gap_value_set) {
        gap_value = platform_gap_marker();
        gap_value_set = 1;
    }
    /* For example, with t0 = 0, dt = 0.5 and 5 samples, x = 1.2 rounds to sample 2 at time 1.0.
       The neighbour on x's side is sample 3 at 1.5, so the result lies 0.2 / 0.5, or 40%, of the
       way from sample 2 to sample 3. */
    double tlast = v->t0 + (v->count - 1) * v->dt;
    if (!(x >= v->t0 && x <= tlast)) return gap_value; /* also a NaN x */
    double r = round((x - v->t0) / v->dt);
    if (!(r >= 0 && r <= v->count - 1)) return gap_value;
    int c = (int)r;
    /* Any sample above 1e30 is treated as missing, both at the nearest sample and at the neighbour
       used for interpolation. */
    if (v->data[c] > 1e30) return gap_value;
    double tc = v->t0 + c * v->dt;
    if (x == tc) return v->data[c];
    int n = x < tc ? c - 1 : c + 1;
    if (n < 0 || n >= v->count || v->data[n] > 1e30) return gap_value;
    double tn = v->t0 + n * v->dt;
    return v->data[c] + (v->data[n] - v->data[c]) * (x - tc) / (tn - tc);
}

int zuvector_eval(const char *handle, double x, double *y)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_eval: zuvector_get_vector() error.\n");
        return -1;
    }
    if (v->count <= 0) {
        log_message(0, "zuvector_eval: No points in vector %s.\n", show(handle));
        return -1;
    }
    int n = v->count;
    /* A single point or sample is returned as it is for any x, since there is nothing to
       interpolate between. */
    if (n == 1) {
        if (is_tsamp(v))
            y[0] = v->data[0];
        else
            copy_y(v, 0, y);
        return 0;
    }
    if (is_tsamp(v)) {
        y[0] = eval_tsamp(v, x);
        return 0;
    }
    /* The first and last x decide the direction. In ascending order, the scan stops at the first
       point whose x is at least the given x. An x before the first point or after the last takes
       the value of the end point, so there is no extrapolation; a NaN x runs the scan to the end. */
    if (v->points[n - 1].x >= v->points[0].x) {
        int i = 0;
        while (i < n && !(x <= v->points[i].x)) i++;
        if (i == 0)
            copy_y(v, 0, y);
        else if (i == n)
            copy_y(v, n - 1, y);
        else
            interpolate(v, i - 1, i, x, y);
    } else {
        /* In descending order, the scan runs from the end, where x is smallest. For example, with
           x values 20, 10 and 0 and an x of 15, it stops at k = 0 and interpolates from point 1
           toward point 0. */
        int k = n - 1;
        while (k >= 0 && !(x <= v->points[k].x)) k--;
        if (k == n - 1)
            copy_y(v, n - 1, y);
        else if (k < 0)
            copy_y(v, 0, y);
        else
            interpolate(v, k + 1, k, x, y);
    }
    return 0;
}

/* Keeps second-generation vectors: records of point rows or time samples, registered under
   "2vect%d" handles in a process-wide associative array. A point record stores each row as
   ny_alloc + 1 consecutive doubles (x, then the y values), with an optional parallel array of
   label pointers; a time-sampled record stores one double per sample plus t0 and dt. Each accessor
   first resolves its handle through zuvector2_get_vector, which also checks the record's ident.
   Once zuvector2_set_cache has been called, freed records go to a size-limited cache, and
   zuvector2_find_space hands out the best-fitting cached record before it allocates a new one. All
   heap traffic goes through counting wrappers so that zuvector2_get_heap_size can report it. */
#define _POSIX_C_SOURCE 200809L

#include "zuvector2.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "basekit.h"
#include "zuvector2_testing.h"

/* Module state, process-wide and unlocked (see the header). */
static const char zuvec2_ident[8] = {'z', 'u', 'v', 'e', 'c', '2', 0, 0};
/* The keys are the handles themselves; only registered records are here, never cached ones. */
static AssocArray *zuvector2_array = NULL; /* handle -> ZUVector2 * */
/* Numbers are not reused after a free; the counter advances only when a registration succeeds. */
static int zuvector2_instance = 0;         /* next handle number */
/* Records of freed vectors, in the order they were cached; NULL until the
 * first zuvector2_set_cache, so that nothing is cached before. */
static ItemList *zuvector2_cache = NULL;
/* Always the sum that was added when records entered the cache, less what find_space removes when
   it hands one out. */
static long zuvector2_cache_size = 0;     /* heap_bytes of the cached records */
/* heap_bytes is at least the record size, so with a limit of 0 nothing fits and every freed record
   is destroyed. */
static long zuvector2_cache_max_size = 0; /* the limit of that sum */
/* The module's own allocations, for zuvector2_get_heap_size. */
static long zuvector2_nmallocs = 0;
static long zuvector2_nreallocs = 0;
static long zuvector2_nfrees = 0;
static long zuvector2_nstrdups = 0;

/* A new record gets 1.2 times the requested rows, but never fewer than this: n = 500 gives 600
   slots, n = 10 gives 100. */
#define MIN_CAPACITY 100
#define TAG_SIZE 64

static void *z2_malloc(size_t n)
{
    /* malloc(0) may return NULL; asking for at least one byte makes NULL mean a failure only. Only
       successes are counted. */
    void *p = malloc(n > 0 ? n : 1);
    if (p) zuvector2_nmallocs++;
    return p;
}

static void *z2_calloc(size_t n, size_t size)
{
    void *p = calloc(n > 0 ? n : 1, size > 0 ? size : 1);
    if (p) zuvector2_nmallocs++;
    return p;
}

static void *z2_realloc(void *old, size_t n)
{
    /* A realloc from NULL creates a block, so it is counted as a malloc; only resizes of an
       existing block count as reallocs. */
    void *p = realloc(old, n > 0 ? n : 1);
    if (p) {
        if (old)
            zuvector2_nreallocs++;
        else
            zuvector2_nmallocs++;
    }
    return p;
}

static void z2_free(void *p)
{
    /* NULL is not counted, so the free count matches blocks actually released. */
    if (p == NULL) return;
    zuvector2_nfrees++;
    free(p);
}

static char *z2_strdup(const char *s)
{
    char *c = strdup(s);
    if (c) zuvector2_nstrdups++;
    return c;
}

/* A handle or word a caller passed, for a message: cut when long. */
#define show(text) TEXT_SHOWN((text) ? (text) : "(null)")

static void add_heap(ZUVector2 *v, long bytes)
{
    /* Summed in a long and clamped to 0..INT_MAX because the field is an int; INT_MAX - 10 plus
       100 gives INT_MAX. */
    long sum = (long)v->heap_bytes + bytes;
    v->heap_bytes = sum > INT_MAX ? INT_MAX : sum < 0 ? 0 : (int)sum;
}

/* A message queued with the system-error flag that follows no failed call:
 * a stale errno must not add an unrelated system text to it. */
#define log_sys_plain(...) (errno = 0, log_message(1, __VA_ARGS__))

/* Byte size of a block of cap rows of width w; -1 when it exceeds an int
 * (the size fields are ints). */
static long block_bytes(long cap, long w, int tsamp)
{
    /* A point row holds x plus w y values, a sample one double: cap 100 and w 2 give 100 * 3 * 8 =
       2400 bytes. */
    long row = tsamp ? 1 : w + 1;
    if (cap < 0 || row < 1) return -1;
    /* The division tests the product before it is formed, so the multiply cannot overflow; the
       limit is INT_MAX because data_bytes is an int. */
    if (cap > INT_MAX / (row * (long)sizeof(double))) return -1;
    return cap * row * (long)sizeof(double);
}

static double *row_at(const ZUVector2 *v, int i)
{
    /* The stride uses ny_alloc, not ny, so narrowing ny leaves every row where it was. */
    return v->data + (long)i * (v->ny_alloc + 1);
}

/* Number of entries the label array has. */
static int label_slots(const ZUVector2 *v)
{
    /* label_bytes counts bytes; a 1600-byte array of 8-byte pointers has 200 slots. */
    return v->labels ? v->label_bytes / (int)sizeof(char *) : 0;
}

static const char *label_of(const ZUVector2 *v, int i)
{
    /* Indices past the array's end read as no label. */
    return i < label_slots(v) ? v->labels[i] : NULL;
}

static void set_tag(ZUVector2 *v, const char *tag)
{
    v->tag[0] = '\0';
    /* snprintf cuts a long tag to the field and always terminates it; a NULL tag leaves the field
       empty. */
    if (tag) snprintf(v->tag, sizeof v->tag, "%s", tag);
}

/* A tag matches only a non-empty tag field; a longer tag is compared as it
 * was stored, cut to 63 characters. */
static int tag_matches(const ZUVector2 *v, const char *cut)
{
    return v->tag[0] != '\0' && strcmp(v->tag, cut) == 0;
}

static int ensure_registry(void)
{
    /* Made on first use; after a failed assoc_new, the next call tries again. */
    if (zuvector2_array == NULL) zuvector2_array = assoc_new();
    return zuvector2_array ? 0 : -1;
}

int zuvector2_register(ZUVector2 *vec, char *handle)
{
    if (vec == NULL || handle == NULL) return -1;
    if (ensure_registry() < 0) {
        log_message(0, "zuvector2_register: assoc_new() error.\n");
        return -1;
    }
    char key[16];
    /* The key has the size of the record's handle field, so the copy below fills that field
       exactly. */
    snprintf(key, sizeof key, "2vect%d", zuvector2_instance);
    assoc_set(zuvector2_array, key, vec);
    /* Reading the entry back is the only test that assoc_set stored it; a miss is reported as an
       allocation failure. */
    if (assoc_get(zuvector2_array, key) != vec) {
        log_message(1, "zuvector2_register: malloc() error.\n");
        return -1;
    }
    zuvector2_instance++;
    /* The record keeps all 16 bytes; the caller's buffer receives only the text and its
       terminator. */
    memcpy(vec->handle, key, sizeof key);
    memcpy(handle, key, strlen(key) + 1);
    return 0;
}

static void unregister(ZUVector2 *v)
{
    if (v->handle[0] == '\0') return;
    /* The entry is removed only while it still maps to this record, so a handle reused by another
       record keeps its entry. */
    if (zuvector2_array && assoc_get(zuvector2_array, v->handle) == v)
        assoc_remove(zuvector2_array, v->handle);
    /* Cleared so that a second unregister, and a later cache reuse, see the record as
       unregistered. */
    v->handle[0] = '\0';
}

ZUVector2 *zuvector2_get_vector(const char *handle)
{
    if (zuvector2_array == NULL) {
        log_message(0, "zuvector2_get_vector: No vectors defined");
        return NULL;
    }
    ZUVector2 *v = handle ? assoc_get(zuvector2_array, handle) : NULL;
    if (v == NULL) {
        log_message(0, "zuvector2_get_vector: Cannot find %s", show(handle));
        return NULL;
    }
    /* destroy zeroes the ident, and records outside this module lack it, so either is refused
       here. */
    if (memcmp(v->ident, zuvec2_ident, sizeof zuvec2_ident) != 0) {
        log_message(0, "zuvector2_get_vector: Wrong ident for %s", show(handle));
        return NULL;
    }
    return v;
}

/* The first call makes the cache list; later calls only change the limit. A lower limit does not
   evict records already cached. */
int zuvector2_set_cache(long max_bytes)
{
    if (zuvector2_cache == NULL) {
        zuvector2_cache = list_new(16);
        if (zuvector2_cache == NULL) {
            log_message(0, "zuvector2_set_cache: list_new() error.\n");
            return -1;
        }
    }
    zuvector2_cache_max_size = max_bytes;
    return 0;
}

/* Frees the label texts and the label array. */
static void release_labels(ZUVector2 *v)
{
    /* The slot count is read before the array is freed, because it depends on label_bytes. */
    int n = label_slots(v);
    for (int i = 0; i < n; i++) z2_free(v->labels[i]);
    z2_free(v->labels);
    v->labels = NULL;
    v->label_bytes = 0;
}

static void destroy(ZUVector2 *v)
{
    /* Frees only the block and the record; labels must already be released, as
       zuvector2_free_vector does. */
    z2_free(v->data);
    memset(v->ident, 0, sizeof v->ident);
    z2_free(v);
}

/* Returns an unregistered, empty record with room for n rows of width w (or n samples). A cached
   record may have much more capacity than n. */
ZUVector2 *zuvector2_find_space(int n, int w, int tsamp)
{
    if (n < 0) n = 0;
    tsamp = tsamp ? 1 : 0;
    /* Time-sampled records always have width 1, so for them the cache search compares only form
       and capacity. */
    if (tsamp) w = 1;
    if (zuvector2_cache) {
        /* Best fit: the least spare capacity among records of this form
         * (and width, for points); the first of equals wins. */
        long best = 100000000, found = -1;
        for (long i = 0; i < list_count(zuvector2_cache); i++) {
            ZUVector2 *r = list_get(zuvector2_cache, i);
            /* A point record must match the width exactly, because its row stride depends on
               ny_alloc. */
            if (r->tsamp != tsamp || (!tsamp && r->ny_alloc != w) || r->capacity < n) continue;
            long spare = (long)r->capacity - n;
            if (spare < best) {
                best = spare;
                found = i;
            }
        }
        if (found >= 0) {
            ZUVector2 *r = list_remove(zuvector2_cache, found);
            /* Resets the record to look new: flag, count, width, tag and handle cleared, and the
               whole block zeroed. Its labels were already released when it was freed. */
            r->cached = 0;
            r->count = 0;
            r->ny = w;
            r->tag[0] = '\0';
            r->handle[0] = '\0';
            memset(r->data, 0, (size_t)r->data_bytes);
            /* Removes the same heap_bytes that zuvector2_free_vector added when it cached the
               record. */
            zuvector2_cache_size -= r->heap_bytes;
            return r;
        }
    }
    /* Computed in double so that 1.2 * n cannot overflow an int; a result above INT_MAX becomes
       the refusal value -1. */
    double want = 1.2 * n;
    int cap = want > INT_MAX ? -1 : (int)want;
    if (cap >= 0 && cap < MIN_CAPACITY) cap = MIN_CAPACITY;
    long bytes = cap < 0 ? -1 : block_bytes(cap, w, tsamp);
    ZUVector2 *r = bytes < 0 ? NULL : z2_calloc(1, sizeof *r);
    if (r == NULL) {
        /* No system call failed for an oversized request, so errno is set to give the system-error
           message a matching cause. */
        if (bytes < 0) errno = ENOMEM;
        log_message(1, "zuvector2_find_space: malloc() error.\n");
        return NULL;
    }
    memcpy(r->ident, zuvec2_ident, sizeof zuvec2_ident);
    r->tsamp = tsamp;
    r->ny = r->ny_alloc = w;
    r->capacity = cap;
    /* heap_bytes counts the record itself as well as the block added below. */
    r->heap_bytes = (int)sizeof *r;
    /* calloc leaves every row and sample zero. */
    r->data = z2_calloc((size_t)bytes, 1);
    if (r->data == NULL) {
        log_message(1, "zuvector2_find_space: malloc() error.\n");
        z2_free(r);
        return NULL;
    }
    r->data_bytes = (int)bytes;
    add_heap(r, bytes);
    return r;
}

ZUVector2 *zuvector2_create(int n, int ny, const char *tag, char *handle)
{
    /* Cleared first, so a caller sees an empty handle after any failure. */
    if (handle) handle[0] = '\0';
    if (ensure_registry() < 0) {
        log_message(0, "zuvector2_create: assoc_new() error.\n");
        return NULL;
    }
    /* ny 0 is accepted: rows then hold only x. */
    if (ny < 0) {
        log_message(0, "zuvector2_create: Illegal ny value %d.\n", ny);
        return NULL;
    }
    ZUVector2 *v = zuvector2_find_space(n, ny, 0);
    if (v == NULL) {
        log_message(0, "zuvector2_create: zuvector2_find_space() error.\n");
        return NULL;
    }
    set_tag(v, tag);
    /* With a NULL handle the record is returned unregistered, and only zuvector2_free_vector can
       release it. */
    if (handle && zuvector2_register(v, handle) < 0) {
        log_message(0, "zuvector2_create: zuvector2_register() error.\n");
        /* The unregistered record may go to the cache instead of being destroyed. */
        zuvector2_free_vector(v);
        return NULL;
    }
    return v;
}

ZUVector2 *zuvector2_create_tsamp(int n, const double *samples, const char *tag, char *handle,
                                  double t0, double samprate)
{
    if (handle) handle[0] = '\0';
    if (ensure_registry() < 0) {
        log_message(0, "zuvector2_create_tsamp: assoc_new() error.\n");
        return NULL;
    }
    if (n < 0) n = 0;
    ZUVector2 *v = zuvector2_find_space(n, 1, 1);
    if (v == NULL) {
        log_message(0, "zuvector2_create_tsamp: zuvector2_find_space() error.\n");
        return NULL;
    }
    /* With NULL samples the count is still n, and the samples read as zero from the cleared block. */
    if (samples && n > 0) memcpy(v->data, samples, (size_t)n * sizeof(double));
    v->count = n;
    v->t0 = t0;
    /* The record stores the interval; copy_record later overwrites it to keep a source's exact dt. */
    v->dt = 1.0 / samprate;
    set_tag(v, tag);
    if (handle && zuvector2_register(v, handle) < 0) {
        log_message(0, "zuvector2_create_tsamp: zuvector2_register() error.\n");
        zuvector2_free_vector(v);
        return NULL;
    }
    return v;
}

void zuvector2_free_vector(ZUVector2 *vec)
{
    /* Anything without the ident, including NULL, is left untouched. */
    if (vec == NULL || memcmp(vec->ident, zuvec2_ident, sizeof zuvec2_ident) != 0) return;
    /* Labels are released in every case, so a cached record never holds any. */
    release_labels(vec);
    unregister(vec);
    /* A record already in the cache stays there, once; the flag answers
     * what a search of the cache list would. */
    if (vec->cached) return;
    /* The record is cached only when a cache exists, it fits under the limit and the push
       succeeds. With limit 10000, 8000 cached and a 2400-byte record, 10400 exceeds the limit, so
       it is destroyed. */
    if (zuvector2_cache && zuvector2_cache_size + vec->heap_bytes <= zuvector2_cache_max_size &&
        list_push(zuvector2_cache, vec) >= 0) {
        vec->cached = 1;
        zuvector2_cache_size += vec->heap_bytes;
        return;
    }
    destroy(vec);
}

int zuvector2_free(const char *handle)
{
    /* Messages of the lookup are dropped at the mark, so freeing an unknown handle is silent and
       still returns 0; free_vector ignores the NULL. */
    long mark = log_queue_mark();
    ZUVector2 *v = zuvector2_get_vector(handle);
    log_flush_to_queue_mark(mark);
    zuvector2_free_vector(v);
    return 0;
}

static ItemList *registered(const char *who)
{
    if (zuvector2_array == NULL) return NULL;
    /* A snapshot of the registered records, so callers can free records while walking it. */
    ItemList *all = assoc_values(zuvector2_array);
    if (all == NULL) log_message(1, "%s: malloc() error.\n", who);
    return all;
}

int zuvector2_free_tag(const char *tag)
{
    if (tag == NULL || tag[0] == '\0') return 0;
    char cut[TAG_SIZE];
    /* Cut to the same length the tag field keeps, so a long tag still matches its stored form. */
    snprintf(cut, sizeof cut, "%s", tag);
    ItemList *all = registered("zuvector2_free_tag");
    for (long i = 0; i < list_count(all); i++) {
        ZUVector2 *v = list_get(all, i);
        if (tag_matches(v, cut)) zuvector2_free_vector(v);
    }
    list_free(all, NULL);
    return 0;
}

static void put_long(long *out, long value)
{
    if (out) *out = value;
}

int zuvector2_get_heap_size(const char *tag, const char *handle, long *nvectors, long *nbytes,
                            long *ncached, long *cached_bytes, long *nmallocs, long *nreallocs,
                            long *nstrdups, long *nfrees)
{
    put_long(nvectors, 0);
    put_long(nbytes, 0);
    /* The counters are written before any lookup, so a failed lookup still reports them; cached
       records are counted here, not in nvectors. */
    put_long(ncached, list_count(zuvector2_cache));
    put_long(cached_bytes, zuvector2_cache_size);
    put_long(nmallocs, zuvector2_nmallocs);
    put_long(nreallocs, zuvector2_nreallocs);
    put_long(nstrdups, zuvector2_nstrdups);
    put_long(nfrees, zuvector2_nfrees);
    long n = 0, bytes = 0;
    /* The handle is used only when no tag is given; with both NULL every registered vector is
       totalled. */
    if (tag == NULL && handle != NULL) {
        ZUVector2 *v = zuvector2_get_vector(handle);
        if (v == NULL) {
            log_message(0, "zuvector2_get_heap_size: zuvector2_get_vector() error.\n");
            return -1;
        }
        n = 1;
        bytes = v->heap_bytes;
    } else {
        char cut[TAG_SIZE];
        if (tag) snprintf(cut, sizeof cut, "%s", tag);
        ItemList *all = registered("zuvector2_get_heap_size");
        for (long i = 0; i < list_count(all); i++) {
            ZUVector2 *v = list_get(all, i);
            if (tag && !tag_matches(v, cut)) continue;
            n++;
            bytes += v->heap_bytes;
        }
        list_free(all, NULL);
    }
    put_long(nvectors, n);
    put_long(nbytes, bytes);
    return 0;
}

/* Sizes the label array to one pointer per capacity slot, keeping existing labels and zeroing the
   new slots. */
int zuvector2_make_lblbuf(ZUVector2 *v)
{
    long need = (long)v->capacity * (long)sizeof(char *);
    if (v->labels && v->label_bytes >= need) return 0;
    /* An array of zero bytes is treated as no array, so it is reallocated from NULL. */
    int had = v->labels != NULL && v->label_bytes > 0;
    long old = had ? v->label_bytes : 0;
    char **l = need > INT_MAX ? NULL : z2_realloc(had ? v->labels : NULL, (size_t)need);
    if (l == NULL) {
        if (need > INT_MAX) errno = ENOMEM;
        if (had)
            log_message(0, "zuvector2_make_lblbuf: realloc() error.\n");
        else
            log_message(0, "zuvector2_make_lblbuf: malloc() error.\n");
        return -1;
    }
    /* Only the added part is zeroed: going from 100 to 200 slots of 8 bytes clears bytes 800 to
       1599. */
    memset((char *)l + old, 0, (size_t)(need - old));
    v->labels = l;
    add_heap(v, need - old);
    v->label_bytes = (int)need;
    return 0;
}

/* Doubles the capacity while count reaches it, with the block and, for a
 * point vector with labels, the label array. A record without rows starts
 * from the size of a new one, as doubling zero would never end. */
static int grow(ZUVector2 *v)
{
    int old = v->capacity < 0 ? 0 : v->capacity;
    /* Example: count 250 with capacity 100 doubles to 200, then 400; count 199 with capacity 200
       leaves it unchanged. */
    int cap = old < 1 ? MIN_CAPACITY : old;
    while (v->count >= cap) {
        /* Stops before doubling could overflow; the -1 makes the size check below refuse. */
        if (cap > INT_MAX / 2) {
            cap = -1;
            break;
        }
        cap *= 2;
    }
    /* Nothing changes while count is below capacity. */
    if (cap == old) return 0;
    long bytes = cap < 0 ? -1 : block_bytes(cap, v->ny_alloc, v->tsamp);
    double *d = bytes < 0 ? NULL : z2_realloc(v->data, (size_t)bytes);
    if (d == NULL) {
        if (bytes < 0) errno = ENOMEM;
        log_message(1, "zuvector2_resize: realloc() error.\n");
        return -1;
    }
    long had = v->data_bytes;
    /* The new tail is zeroed, so rows beyond count read 0. */
    if (bytes > had) memset((char *)d + had, 0, (size_t)(bytes - had));
    v->data = d;
    v->capacity = cap;
    v->data_bytes = (int)bytes;
    add_heap(v, bytes - had);
    /* The label array follows the new capacity only when it exists; if it cannot, the block stays
       at its new size. */
    if (!v->tsamp && v->labels && zuvector2_make_lblbuf(v) < 0) {
        log_message(0, "zuvector2_resize: zuvector2_make_lblbuf() error.\n");
        return -1;
    }
    return 0;
}

int zuvector2_grow_record(ZUVector2 *vec)
{
    return grow(vec);
}

int zuvector2_resize(const char *handle)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector2_resize: zuvector2_get_vector() error.\n");
        return -1;
    }
    return grow(v);
}

/* Sets the width of the rows in use, widening the block when needed; the
 * row width changes only once the new block exists. */
static int set_width(ZUVector2 *v, int w)
{
    if (w < 0) {
        log_message(0, "zuvector2_resize_y: Illegal ny value %d.\n", w);
        return -1;
    }
    /* Narrowing changes only ny; the block and stride stay, and y values past the new ny remain
       stored. */
    if (w <= v->ny_alloc) {
        if (!v->tsamp) v->ny = w;
        return 0;
    }
    /* For a time-sampled record only ny_alloc is recorded; ny and the block are unchanged. */
    if (v->tsamp) {
        v->ny_alloc = w;
        return 0;
    }
    long bytes = block_bytes(v->capacity, w, 0);
    double *d = bytes < 0 ? NULL : z2_calloc((size_t)bytes, 1);
    if (d == NULL) {
        if (bytes < 0) errno = ENOMEM;
        log_message(1, "zuvector2_resize_y: malloc() error.\n");
        return -1;
    }
    /* Each row in use moves from stride ny_alloc + 1 to w + 1, copying ny + 1 values; the new
       columns are zero from calloc. */
    for (int i = 0; i < v->count; i++)
        memcpy(d + (long)i * (w + 1), row_at(v, i), (size_t)(v->ny + 1) * sizeof(double));
    z2_free(v->data);
    /* heap_bytes grows by the difference between the new and old blocks. */
    add_heap(v, bytes - v->data_bytes);
    v->data = d;
    v->data_bytes = (int)bytes;
    v->ny_alloc = w;
    v->ny = w;
    return 0;
}

int zuvector2_resize_y(const char *handle, int ny)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector2_resize_y: zuvector2_get_vector() error.\n");
        return -1;
    }
    return set_width(v, ny);
}

/* Makes a caller buffer hold need doubles: a NULL buffer is allocated, a
 * smaller one reallocated (a buffer that cannot grow is freed and left
 * NULL, with size 0); the recorded size is what is allocated. */
static int fit_buffer(double **buf, int *size, long need, const char *who)
{
    /* At least one element, so an empty result still leaves a valid buffer. */
    long want = need > 0 ? need : 1;
    if (want > INT_MAX / (long)sizeof(double)) {
        errno = ENOMEM;
        log_message(1, "%s: malloc() error.\n", who);
        return -1;
    }
    if (*buf == NULL) {
        *buf = z2_malloc((size_t)want * sizeof(double));
        if (*buf == NULL) {
            *size = 0;
            log_message(1, "%s: malloc() error.\n", who);
            return -1;
        }
        *size = (int)want;
        return 0;
    }
    /* An existing buffer that is large enough is kept as it is, never shrunk. */
    if (*size >= need) return 0;
    double *p = z2_realloc(*buf, (size_t)want * sizeof(double));
    if (p == NULL) {
        /* errno is kept across the free so the message reports the realloc failure. */
        int saved = errno;
        z2_free(*buf);
        *buf = NULL;
        *size = 0;
        errno = saved;
        log_message(1, "%s: realloc() error.\n", who);
        return -1;
    }
    *buf = p;
    *size = (int)want;
    return 0;
}

int zuvector2_get_points(const char *handle, int iy, int *count, int *ncols, double **x,
                         int *x_size, double **y, int *y_size, char ***labels)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector2_get_points: zuvector2_get_vector() error.\n");
        return -1;
    }
    /* iy -1 asks for every column; iy at or above ny is refused. A time-sampled record has ny 1,
       so only -1 and 0 pass. */
    if (iy > v->ny - 1) {
        log_sys_plain("zuvector2_get_points: index out of range.\n");
        return -1;
    }
    const int n = v->count;
    /* The buffers and their sizes are the caller's, so one pair can be reused across calls. */
    if (fit_buffer(x, x_size, n, "zuvector2_get_points") < 0) return -1;
    *count = 0;
    memset(*x, 0, (size_t)n * sizeof(double));
    char **labs = NULL;
    /* A label array is handed out only when the record has labels; otherwise *labels becomes NULL. */
    if (labels && v->labels) {
        labs = z2_calloc(n > 0 ? (size_t)n : 1, sizeof(char *));
        if (labs == NULL) {
            log_message(1, "zuvector2_get_points: malloc() error.\n");
            return -1;
        }
    }
    const int all = iy < 0;
    /* With all columns, y is column by column: for n = 3 and ny = 2, ys[0..2] is column 0 and
       ys[3..5] column 1. */
    const int cols = all ? v->ny : 1;
    if (fit_buffer(y, y_size, (long)n * cols, "zuvector2_get_points") < 0) {
        z2_free(labs);
        return -1;
    }
    double *xs = *x, *ys = *y;
    /* Time-sampled x values are derived as t0 + i * dt; samples carry no labels. */
    if (v->tsamp) {
        for (int i = 0; i < n; i++) {
            xs[i] = v->t0 + i * v->dt;
            ys[i] = v->data[i];
        }
    } else {
        for (int i = 0; i < n; i++) {
            const double *row = row_at(v, i);
            xs[i] = row[0];
            if (all)
                for (int c = 0; c < cols; c++) ys[(long)c * n + i] = row[1 + c];
            else
                ys[i] = row[1 + iy];
            const char *l = labs ? label_of(v, i) : NULL;
            if (l) {
                /* Each label is duplicated; the caller frees every text and the array. */
                labs[i] = z2_strdup(l);
                if (labs[i] == NULL) {
                    log_message(1, "zuvector2_get_points: malloc() error.\n");
                    /* On failure the texts made so far and the array are freed, and *count stays
                       0. */
                    for (int k = 0; k < i; k++) z2_free(labs[k]);
                    z2_free(labs);
                    return -1;
                }
            }
        }
    }
    *count = n;
    if (ncols) *ncols = cols;
    if (labels) *labels = labs;
    return 0;
}

int zuvector2_get_tsamp(const char *handle, int *count, double *t0, double *dt, double **samples,
                        int *size)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector2_get_tsamp: zuvector2_get_vector() error.\n");
        return -1;
    }
    if (!v->tsamp) {
        log_sys_plain("zuvector2_get_tsamp: vector not a tsamp.\n");
        return -1;
    }
    /* The samples buffer follows the same reuse rule as the point buffers. */
    if (fit_buffer(samples, size, v->count, "zuvector2_get_tsamp") < 0) return -1;
    if (v->count > 0) memcpy(*samples, v->data, (size_t)v->count * sizeof(double));
    *count = v->count;
    *t0 = v->t0;
    *dt = v->dt;
    return 0;
}

int zuvector2_get_point(const char *handle, int index, double *x, double *y, char *label)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector2_get_point: zuvector2_get_vector() error.\n");
        return -1;
    }
    if (v->count <= 0) {
        log_message(0, "zuvector2_get_point: No points in vector %s.\n", show(handle));
        return -1;
    }
    if (index < 0 || index >= v->count) {
        log_message(0, "zuvector2_get_point: Illegal index value\n");
        return -1;
    }
    if (v->tsamp) {
        *x = v->t0 + index * v->dt;
        /* A time-sampled record fills only y[0] and never touches label. */
        y[0] = v->data[index];
        return 0;
    }
    const double *row = row_at(v, index);
    *x = row[0];
    /* y must have room for ny doubles. */
    if (v->ny > 0) memcpy(y, row + 1, (size_t)v->ny * sizeof(double));
    if (label) {
        /* The buffer comes without a size; callers make it as long as the
         * longest label they store. */
        const char *l = label_of(v, index);
        label[0] = '\0';
        if (l) strcpy(label, l);
    }
    return 0;
}

int zuvector2_append(const char *handle, int index, double x, const double *y,
                     const char *label)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector2_append: zuvector2_get_vector() error.\n");
        return -1;
    }
    if (v->tsamp) {
        log_message(0, "zuvector2_append: Cannot append to time sample vector\n");
        return -1;
    }
    /* An index outside 0..count becomes count, so the point is appended at the end. */
    if (index < 0 || index > v->count) index = v->count;
    /* Everything that can fail comes before the rows move. */
    char *copy = NULL;
    if (label && label[0]) {
        copy = z2_strdup(label);
        if (copy == NULL) {
            log_message(1, "zuvector2_append: malloc() error.\n");
            return -1;
        }
    }
    /* count is raised for the call so grow makes room for one more row, then restored so a failure
       leaves it unchanged. */
    v->count++;
    int r = grow(v);
    v->count--;
    if (r < 0) {
        z2_free(copy);
        log_message(0, "zuvector2_append: zuvector2_resize() error.\n");
        return -1;
    }
    /* The label array is made or extended when a new label arrives or an array already exists, so
       it covers the grown capacity. */
    if ((copy || v->labels) && zuvector2_make_lblbuf(v) < 0) {
        z2_free(copy);
        log_message(0, "zuvector2_append: zuvector2_make_lblbuf() error.\n");
        return -1;
    }
    const long width = v->ny_alloc + 1;
    double *row = row_at(v, index);
    /* Rows index..count-1 move down one row; grow guaranteed the extra row. The stride is ny_alloc
       + 1. */
    memmove(row + width, row, (size_t)((v->count - index) * width) * sizeof(double));
    /* The new row is zeroed in full, including y slots past ny. */
    memset(row, 0, (size_t)width * sizeof(double));
    row[0] = x;
    if (y && v->ny > 0) memcpy(row + 1, y, (size_t)v->ny * sizeof(double));
    if (v->labels) {
        /* The slot at count is overwritten by the shift below, so any text it holds is freed
           first. */
        z2_free(v->labels[v->count]);
        memmove(&v->labels[index + 1], &v->labels[index],
                (size_t)(v->count - index) * sizeof(char *));
        /* copy is NULL for a NULL or empty label, so the point gets no label. */
        v->labels[index] = copy;
    }
    v->count++;
    return 0;
}

/* Label rule of put and puty: NULL keeps the label, "" removes it, any
 * other text replaces it; a label array is made for either. */
static int store_label(ZUVector2 *v, int index, const char *label, const char *who)
{
    if (label == NULL) return 0;
    char *copy = NULL;
    if (label[0]) {
        copy = z2_strdup(label);
        if (copy == NULL) {
            log_message(1, "%s: malloc() error.\n", who);
            return -1;
        }
    }
    if (zuvector2_make_lblbuf(v) < 0) {
        z2_free(copy);
        log_message(0, "%s: zuvector2_make_lblbuf() error.\n", who);
        return -1;
    }
    /* index is below count, which does not exceed capacity, so the slot exists after make_lblbuf. */
    z2_free(v->labels[index]);
    v->labels[index] = copy;
    return 0;
}

/* The checks put and puty share; the vector, or NULL. */
static ZUVector2 *point_to_change(const char *handle, int index, const char *who)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "%s: zuvector2_get_vector() error.\n", who);
        return NULL;
    }
    if (v->count <= 0) {
        log_message(0, "%s: No points in vector %s.\n", who, show(handle));
        return NULL;
    }
    if (index < 0 || index >= v->count) {
        log_message(0, "%s: Illegal ix value\n", who);
        return NULL;
    }
    return v;
}

int zuvector2_put(const char *handle, int index, double x, const double *y, const char *label)
{
    ZUVector2 *v = point_to_change(handle, index, "zuvector2_put");
    if (v == NULL) return -1;
    if (v->tsamp) {
        log_message(0, "zuvector2_put: Cannot put X(time) value for constant sampled data.\n");
        return -1;
    }
    /* The label is stored before the values, so a label failure leaves the point unchanged. */
    if (store_label(v, index, label, "zuvector2_put") < 0) return -1;
    double *row = row_at(v, index);
    row[0] = x;
    if (y && v->ny > 0) memcpy(row + 1, y, (size_t)v->ny * sizeof(double));
    return 0;
}

int zuvector2_puty(const char *handle, int index, const double *y, const char *label)
{
    ZUVector2 *v = point_to_change(handle, index, "zuvector2_puty");
    if (v == NULL) return -1;
    /* Works on both forms; a label on a time-sampled record also makes a label array. */
    if (store_label(v, index, label, "zuvector2_puty") < 0) return -1;
    if (y == NULL) return 0;
    /* A time-sampled record takes only y[0]. */
    if (v->tsamp)
        v->data[index] = y[0];
    else if (v->ny > 0)
        memcpy(row_at(v, index) + 1, y, (size_t)v->ny * sizeof(double));
    return 0;
}

int zuvector2_fill(const char *handle, int n, int ny, const double *x, const void *y,
                   char *const *labels)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector2_fill: zuvector2_get_vector() error.\n");
        return -1;
    }
    if (v->tsamp) {
        log_message(0, "zuvector2_fill: Cannot fill time series vector.\n");
        return -1;
    }
    if (n < 0) n = 0;
    /* A refused growth or widening leaves the vector as it was. */
    int old = v->count;
    /* count is set to n first so grow sizes the block for n rows. */
    v->count = n;
    if (grow(v) < 0) {
        v->count = old;
        log_message(0, "zuvector2_fill: zuvector2_resize() error.\n");
        return -1;
    }
    if (set_width(v, ny) < 0) {
        v->count = old;
        log_message(0, "zuvector2_fill: zuvector2_resize_y() error.\n");
        return -1;
    }
    /* Everything previous is discarded: the block is zeroed and every label freed. */
    memset(v->data, 0, (size_t)v->data_bytes);
    release_labels(v);
    for (int i = 0; i < n; i++) {
        double *row = row_at(v, i);
        row[0] = x ? x[i] : 0.0;
        if (y == NULL) continue;
        /* For ny 1, y is one array of n doubles; otherwise it is ny column arrays, each of n
           doubles; ny 0 stores only x. */
        if (ny == 1)
            row[1] = ((const double *)y)[i];
        else
            for (int j = 0; j < ny; j++) row[1 + j] = ((const double *const *)y)[j][i];
    }
    if (labels == NULL) return 0;
    for (int i = 0; i < n; i++) {
        if (labels[i] == NULL || labels[i][0] == '\0') continue;
        /* The label array is made at the first non-empty label. */
        if (v->labels == NULL && zuvector2_make_lblbuf(v) < 0) {
            log_message(0, "zuvector2_fill: zuvector2_make_lblbuf() error.\n");
            return -1;
        }
        v->labels[i] = z2_strdup(labels[i]);
        if (v->labels[i] == NULL) {
            log_message(1, "zuvector2_fill: malloc() error.\n");
            return -1;
        }
    }
    return 0;
}

/* Copies src: all columns when iy is below 0, else column iy of a point
 * vector into a one-column vector. who names the calling function. */
static ZUVector2 *copy_record(const ZUVector2 *src, int iy, const char *tag, char *new_handle,
                              const char *who)
{
    if (src->tsamp) {
        /* The rate is passed as 1 / dt, and dt is then overwritten. */
        ZUVector2 *c = zuvector2_create_tsamp(src->count, src->data, tag, new_handle, src->t0,
                                              1.0 / src->dt);
        if (c == NULL) {
            log_message(0, "%s: zuvector2_create_tsamp() error.\n", who);
            return NULL;
        }
        c->dt = src->dt; /* exactly the source's, whatever 1 / (1 / dt) rounds to */
        return c;
    }
    /* A new record leaves count 0, so count is set below after the rows are copied. */
    ZUVector2 *c = zuvector2_create(src->count, iy < 0 ? src->ny : 1, tag, new_handle);
    if (c == NULL) {
        log_message(0, "%s: zuvector2_create() error.\n", who);
        return NULL;
    }
    c->count = src->count;
    for (int i = 0; i < src->count; i++) {
        const double *s = row_at(src, i);
        double *d = row_at(c, i);
        d[0] = s[0];
        if (iy < 0)
            memcpy(d + 1, s + 1, (size_t)src->ny * sizeof(double));
        else
            d[1] = s[1 + iy];
    }
    if (src->labels == NULL) return c;
    if (zuvector2_make_lblbuf(c) < 0) {
        log_message(0, "%s: zuvector2_make_lblbuf() error.\n", who);
        goto fail;
    }
    for (int i = 0; i < src->count; i++) {
        const char *l = label_of(src, i);
        if (l == NULL) continue;
        c->labels[i] = z2_strdup(l);
        if (c->labels[i] == NULL) {
            log_message(1, "%s: malloc() error.\n", who);
            goto fail;
        }
        /* heap_bytes also counts each copied label's text length, without its terminator. */
        add_heap(c, (long)strlen(l));
    }
    return c;

fail:
    /* A partial copy is freed, which also unregisters it; the caller's handle is then cleared. */
    zuvector2_free_vector(c);
    if (new_handle) new_handle[0] = '\0';
    return NULL;
}

ZUVector2 *zuvector2_copy(const char *handle, const char *tag, char *new_handle)
{
    if (new_handle) new_handle[0] = '\0';
    ZUVector2 *src = zuvector2_get_vector(handle);
    if (src == NULL) {
        log_message(0, "zuvector2_copy: zuvector2_get_vector() error.\n");
        return NULL;
    }
    return copy_record(src, -1, tag, new_handle, "zuvector2_copy");
}

ZUVector2 *zuvector2_copy_1y(const char *handle, int iy, const char *tag, char *new_handle)
{
    if (new_handle) new_handle[0] = '\0';
    ZUVector2 *src = zuvector2_get_vector(handle);
    if (src == NULL) {
        log_message(0, "zuvector2_copy_1y: zuvector2_get_vector() error.\n");
        return NULL;
    }
    /* A negative iy, or any iy for a time-sampled source, gives a full copy. */
    if (iy < 0 || src->tsamp) return copy_record(src, -1, tag, new_handle, "zuvector2_copy_1y");
    if (iy >= src->ny) {
        log_message(0, "zuvector2_copy_1y: Illegal yindex value.\n");
        return NULL;
    }
    return copy_record(src, iy, tag, new_handle, "zuvector2_copy_1y");
}

int zuvector2_dump(const char *handle)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector2_dump: zuvector2_get_vector() error.\n");
        return -1;
    }
    /* A time-sampled record prints nothing and still returns 0. */
    if (v->tsamp) return 0;
    /* Each line is written as it goes, so no width of row is too long. */
    for (int i = 0; i < v->count; i++) {
        const double *row = row_at(v, i);
        text_print(stdout, "%d: %.3f", i, row[0]);
        for (int c = 0; c < v->ny; c++) text_print(stdout, " %.3f", row[1 + c]);
        printf("\n");
    }
    return 0;
}

void zuvector2_testing_drop_cache(void)
{
    /* Destroys each cached record and resets the limit, so nothing is cached until
       zuvector2_set_cache is called again. */
    for (long i = 0; i < list_count(zuvector2_cache); i++) destroy(list_get(zuvector2_cache, i));
    list_free(zuvector2_cache, NULL);
    zuvector2_cache = NULL;
    zuvector2_cache_size = 0;
    zuvector2_cache_max_size = 0;
}

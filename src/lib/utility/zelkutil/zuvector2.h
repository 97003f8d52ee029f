/* Second-generation vectors: the same two forms as the first generation
 * (point vectors with x, ny y values and optional labels; time-sampled
 * vectors), with every number of a vector in one block of doubles, labels
 * in one optional array, and a size-capped cache that hands the records of
 * freed vectors to the next vector of the same form and width. Registered
 * vectors are reached by handles "2vect%d" (buffers of at least 16
 * characters).
 *
 * Not locked: registry, cache, cache totals and counters are process-wide,
 * and callers on several threads serialise their calls. A record handed out
 * again by the cache must not be used through an old pointer. */
#ifndef ZELKUTIL_ZUVECTOR2_H
#define ZELKUTIL_ZUVECTOR2_H

#include "basekit.h"
#include "tabdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value that marks a gap in the samples of a time-sampled vector. */
#define ZUVECTOR2_GAP 3.4e38

typedef struct ZUVector2 {
    char ident[8];   /* "zuvec2", zero-padded */
    int ny;          /* y values per point in use; 1 for a time-sampled vector */
    int count;       /* points or samples in use */
    char tag[64];    /* at most 63 characters; "" when none */
    double t0;       /* time of sample 0 */
    double dt;       /* sample interval, 1 / sample rate */
    int tsamp;       /* 1 time-sampled, 0 point vector */
    int capacity;    /* rows (points or samples) the block holds */
    int ny_alloc;    /* y values per row the block holds (>= ny) */
    int data_bytes;  /* byte size of the block */
    double *data;    /* points: rows of ny_alloc + 1 doubles (x, then y);
                      * time-sampled: the samples */
    int label_bytes; /* byte size of the label array; 0 when there is none */
    char **labels;   /* capacity entries (owned texts or NULL), or NULL */
    int heap_bytes;  /* bytes held; only ever grows, also across reuse */
    /* Kept by the module: the handle the record is registered under (""
     * when it is not), so that freeing finds its entry without a search,
     * and whether the record sits in the cache. */
    char handle[16];
    int cached;
} ZUVector2;

ZUVector2 *zuvector2_get_vector(const char *handle);
int zuvector2_set_cache(long max_bytes);
ZUVector2 *zuvector2_create(int n, int ny, const char *tag, char *handle);
ZUVector2 *zuvector2_create_tsamp(int n, const double *samples, const char *tag, char *handle,
                                  double t0, double samprate);
void zuvector2_free_vector(ZUVector2 *vec);
int zuvector2_free(const char *handle);
/* Tags longer than 63 characters are kept and compared cut to 63. */
int zuvector2_free_tag(const char *tag);
int zuvector2_get_heap_size(const char *tag, const char *handle, long *nvectors, long *nbytes,
                            long *ncached, long *cached_bytes, long *nmallocs, long *nreallocs,
                            long *nstrdups, long *nfrees);
ZUVector2 *zuvector2_copy(const char *handle, const char *tag, char *new_handle);
ZUVector2 *zuvector2_copy_1y(const char *handle, int iy, const char *tag, char *new_handle);
int zuvector2_resize(const char *handle);
int zuvector2_resize_y(const char *handle, int ny);
/* Copies into the caller's buffers, growing a buffer only when its recorded
 * size (in doubles) is below the need. All columns (iy below 0) come column
 * by column: y[c * count + i]. *labels, when asked for, is a new array of
 * new texts, or NULL for a vector without labels. */
int zuvector2_get_points(const char *handle, int iy, int *count, int *ncols, double **x,
                         int *x_size, double **y, int *y_size, char ***labels);
int zuvector2_get_tsamp(const char *handle, int *count, double *t0, double *dt, double **samples,
                        int *size);
int zuvector2_get_point(const char *handle, int index, double *x, double *y, char *label);
int zuvector2_append(const char *handle, int index, double x, const double *y,
                     const char *label);
int zuvector2_put(const char *handle, int index, double x, const double *y, const char *label);
int zuvector2_puty(const char *handle, int index, const double *y, const char *label);
/* Replaces the points: x holds n values; y is a double * of n values when
 * ny is 1, else a double ** of ny column arrays of n values; labels, when
 * given, n texts or NULLs. */
int zuvector2_fill(const char *handle, int n, int ny, const double *x, const void *y,
                   char *const *labels);
/* Prints a point vector to the standard output, one line per point. */
int zuvector2_dump(const char *handle);

/* For the readers of this module family, which build their vectors from
 * records of the cache or new ones: */
/* A record for n rows of width w (form: 1 time-sampled, 0 points), taken
 * from the cache by best fit or made new; NULL with a message. */
ZUVector2 *zuvector2_find_space(int n, int w, int tsamp);
/* Makes the label array cover the capacity; 0 or -1 with a message. */
int zuvector2_make_lblbuf(ZUVector2 *vec);
/* Registers vec under the next handle, written into handle. 0 or -1. */
int zuvector2_register(ZUVector2 *vec, char *handle);
/* zuvector2_resize on a record (registered or not). */
int zuvector2_grow_record(ZUVector2 *vec);

/* Readers, as their first-generation twins (zuvector.h). The column reader
 * also works without a handle buffer (the vector is then not registered). */
ZUVector2 *zuvector2_read(const char *path, const char *tag, int nskip, int xcol, int ny,
                          const int *ycols, int labelcol, char *handle);
ZUVector2 *zuvector2_create_response_fap(const char *path, const char *tag, char *handle,
                                         int *err);
ZUVector2 *zuvector2_create_from_pf(ParamSet *pf, const char *key, const char *tag, char *handle,
                                    int *err);
int zuvector2_read_from_trblob(const char *path, const char *tag, DbCursor *trace);

/* One continuous time-sampled vector of a station and channel from the
 * wfdisc rows of db, on the sample grid of the earliest matching row, over
 * [tstart - 11, tend + 11]; samples no row supplies are ZUVECTOR2_GAP.
 * Rows whose rate differs by more than 1 % fail the call. calib, calper
 * and segtype (at least 2 bytes) may be NULL; they are written only when
 * a row matched. */
ZUVector2 *zuvector2_create_tsamp_from_db(DbCursor db, const char *sta, const char *chan,
                                          double tstart, double tend, int calibrate,
                                          int no_calib_table, double *calib, double *calper,
                                          char *segtype, const char *tag, char *handle);
/* Filters a time-sampled vector in place (filter text of wavefilt.h). */
int zuvector2_filter(const char *handle, const char *filter);

ZUVector2 *zuvector2_stats(ItemList *handles, const char *type, const char *tag, char *handle);
int zuvector2_stats_sort(const void *a, const void *b);
int zuvector2_transform_edp(const char *handle, double lon0, double lat0);
int zuvector2_transform_invertx(const char *handle);
int zuvector2_transform_spec(const char *handle, int n, int iy);
int zuvector2_transform_ygain(const char *handle, int iy, double gain);
int zuvector2_eval(const char *handle, double x, double *y);
int zuvector2_maxmin(const char *handle, int iy, double *xmin, double *xmax, double *ymin,
                     double *ymax);
/* As zuvector2_maxmin over the points with x in [xlow, xhigh]; all four
 * outputs 0 when none lies there. */
int zuvector2_maxmin2(const char *handle, int iy, double xlow, double xhigh, double *xmin,
                      double *xmax, double *ymin, double *ymax);
long zuvector2_nearest(const char *handle, int iy, double x, double y);

#ifdef __cplusplus
}
#endif

#endif

/* First-generation vectors: named numeric series kept in memory, either
 * point vectors (x, ny y values and an optional label per point) or
 * time-sampled vectors (start time, sample interval, samples). Registered
 * vectors are reached by handles "vect%d"; handle buffers hold at least 16
 * characters.
 *
 * Not locked: the registry, the handle counter and the gap value are
 * process-wide, and callers on several threads serialise their calls. */
#ifndef ZELKUTIL_ZUVECTOR_H
#define ZELKUTIL_ZUVECTOR_H

#include "basekit.h"
#include "tabdb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUVectorPoint {
    double x;
    double *y;   /* ny values, owned; every slot up to capacity has one */
    char *label; /* owned, or NULL; only on slots below count */
} ZUVectorPoint;

typedef struct ZUVector {
    char ident[8];         /* "zuvec", zero-padded */
    int ny;                /* y values per point; 1 for a time-sampled vector */
    int count;             /* points or samples in use */
    int capacity;          /* point or sample slots allocated */
    char *tag;             /* owned, or NULL */
    ZUVectorPoint *points; /* point vector; NULL for a time-sampled one */
    double t0;             /* time of sample 0 */
    double dt;             /* sample interval, 1 / sample rate */
    double *data;          /* time-sampled vector; NULL for a point vector */
    int heap_bytes;        /* bytes held; only ever grows */
    /* The handle the vector is registered under ("" when it is not), so
     * that freeing finds its registry entry without a search. */
    char handle[16];
} ZUVector;

ZUVector *zuvector_get_vector(const char *handle);
ZUVector *zuvector_create(int n, int ny, const char *tag, char *handle);
ZUVector *zuvector_create_tsamp(int n, const double *samples, const char *tag, char *handle,
                                double t0, double samprate);
void zuvector_free_vector(ZUVector *vec);
int zuvector_free(const char *handle);
int zuvector_free_tag(const char *tag);
int zuvector_get_heap_size(const char *tag, const char *handle, long *nvectors, long *nbytes);
ZUVector *zuvector_copy(const char *handle, const char *tag, char *new_handle);
ZUVector *zuvector_copy_1y(const char *handle, int iy, const char *tag, char *new_handle);
int zuvector_resize(const char *handle);
/* With *iy below 0, *iy becomes ny and *y receives an array of ny column
 * arrays (cast it to double **); else *y receives one array of count
 * doubles. Every array handed out belongs to the caller. */
int zuvector_get_points(const char *handle, int *count, int *iy, double **x, double **y,
                        char ***labels);
int zuvector_get_point(const char *handle, int index, double *x, double *y, char *label);
int zuvector_append(const char *handle, int index, double x, const double *y, const char *label);
int zuvector_put(const char *handle, int index, double x, const double *y, const char *label);
int zuvector_puty(const char *handle, int index, const double *y, const char *label);
long zuvector_nearest(const char *handle, int iy, double x, double y);
int zuvector_maxmin(const char *handle, int iy, double *xmin, double *xmax, double *ymin,
                    double *ymax);
int zuvector_eval(const char *handle, double x, double *y);

/* For the readers of this module family, which build records themselves:
 * registers vec under the next handle, written into handle (the registry
 * is made when needed). 0, or -1 with a message. */
int zuvector_register(ZUVector *vec, char *handle);

/* Readers. Column text files: lines cut at commas, blanks and tabs; the
 * x value from column xcol, ny y values from the columns ycols (ny 0: one
 * y from column 1), a label from column labelcol (-1: none). A y column
 * that a line does not hold reads as 0 on that line. The handle buffer is
 * required. */
ZUVector *zuvector_read(const char *path, const char *tag, int nskip, int xcol, int ny,
                        const int *ycols, int labelcol, char *handle);
/* "fap" (x and two y values) and "fap2" (x and six) response tables; *err
 * 0, 1 not a readable table, -1 a system failure. The table must hold the
 * number of points it announces, each remaining line up to the last of
 * them a point line of its form; a short table or a bad line is not a
 * readable table, nor is a file that begins the table's stage again after
 * its points (a second epoch of the response). Other lines after the
 * points are not read. */
ZUVector *zuvector_create_response_fap(const char *path, const char *tag, char *handle, int *err);
/* Rows "x y1 .. yn" of the list under key; *err 0 or -1. */
ZUVector *zuvector_create_from_pf(ParamSet *pf, const char *key, const char *tag, char *handle,
                                  int *err);
/* Records of a trace blob ("-": the standard input), each a row of the
 * trace table *trace (made when its database part is DB_INVALID) and a
 * registered time-sampled vector named in the row's comment. Samples that
 * are not finite or lie above 1e30 are gaps (the trace library's marker;
 * 3.4e38 in the second generation); a record whose rate is not above 0,
 * or whose text gives an nsamp other than its count of samples, is
 * refused. 0 or -1. */
int zuvector_read_from_trblob(const char *path, const char *tag, DbCursor *trace);

/* Transforms of a point vector in place. */
int zuvector_transform_edp(const char *handle, double lon0, double lat0);
int zuvector_transform_invertx(const char *handle);
int zuvector_transform_spec(const char *handle, int n, int iy);
int zuvector_transform_ygain(const char *handle, int iy, double gain);

/* A new vector combining point vectors of equal x point by point: "max",
 * "min", "amax", "amin" or "median". A NaN is no value: each statistic
 * passes over it wherever it sits, and gives NaN only when every value of
 * the point is NaN. */
ZUVector *zuvector_stats(ItemList *handles, const char *type, const char *tag, char *handle);
int zuvector_stats_sort(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif

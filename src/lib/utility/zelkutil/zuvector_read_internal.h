/* Pieces shared by the readers of the two vector generations; not part of
 * the installed interface. */
#ifndef ZELKUTIL_ZUVECTOR_READ_INTERNAL_H
#define ZELKUTIL_ZUVECTOR_READ_INTERNAL_H

#include <stdio.h>

#include "basekit.h"
#include "tabdb.h"

#ifdef __cplusplus
extern "C" {
#endif

int zuv_parse_column_line(char *line, int xcol, int ny, const int *ycols, int labelcol, double *x,
                          double *yrow, char **label);
/* Adds one row read from a column file to the vector in ctx; 0, or -1 with
 * the message queued. */
typedef int (*zuv_row_add)(void *ctx, double x, const double *y, int w, const char *label);
/* Reads the rows of an open column file (w y values each) through add; 0,
 * or -1 with the message queued under who. */
int zuv_read_columns(FILE *fp, const char *path, int nskip, int xcol, int ny, const int *ycols,
                     int labelcol, const char *who, zuv_row_add add, void *ctx);
int zuv_open_fap(const char *path, const char *who, FILE **out, int *n, int *ny, int *seq);
int zuv_fap_line(FILE *fp, char *line, size_t size);
int zuv_fap_point(const char *line, int ny, double *x, double *y);
int zuv_read_fap_points(FILE *fp, const char *path, const char *who, int n, int ny, int seq, double **rows);
int zuv_pf_row(const char *item, char *row, size_t size);
int zuv_pf_numbers(const char *row, double *v);
int zuv_pf_scan(ItemList *rows, const char *who, int *nrows, int *ny);
long zuv_read_full(int fd, void *buf, long n);
/* Makes and registers the vector of one trace-blob record; 0 or -1. */
typedef int (*zuv_blob_make)(int n, const double *data, const char *tag, char *handle, double t0,
                             double samprate);
/* Reads a trace blob; samples that are not finite or lie above 1e30 are
 * gaps and become the value gap (the generation's gap value). */
int zuv_read_trblob(const char *path, const char *tag, DbCursor *trace, const char *who,
                    zuv_blob_make make, double gap);
void zuv_latlon2xydel(double rlat, double rlon, double lat, double lon, double *x, double *y);
double zuv_invert(double x);
double zuv_spec_factor(double x, int n);
int zuv_stats_type(const char *type);
double zuv_stats_combine(int type, double r, const double *vals, int n, double *work);
/* How the statistics reach the vectors of one generation. */
typedef struct ZuvStatsOps {
    const char *who;      /* name the messages go under */
    const char *get_name; /* the generation's lookup and copy, as messages name them */
    const char *copy_name;
    void *(*get)(const char *handle);
    void *(*copy)(const char *handle, const char *tag, char *new_handle);
    void (*release)(void *v);
    int (*is_tsamp)(const void *v);
    void (*shape)(const void *v, int *count, int *ny);
    /* The y values of point j, with its x in *x. */
    double *(*point)(void *v, int j, double *x);
} ZuvStatsOps;
void *zuv_stats(ItemList *handles, const char *type, const char *tag, char *handle,
                const ZuvStatsOps *ops);

#ifdef __cplusplus
}
#endif

#endif

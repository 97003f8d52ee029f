/* First-generation vectors filled from outside sources (column files,
 * response tables, parameter lists, trace blobs), transformed in place and
 * combined point by point. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "basekit.h"
#include "geodesy.h"
#include "parse_param.h"
#include "tabdb.h"
#include "waveseg.h"
#include "zuvector.h"
#include "zuvector_read_internal.h"

#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif

/* ----------------------------------------------------------- column files */

/* Walks the tokens of one line. Returns 1 when the line gives a point. The
 * y row is cleared for every line: a column missing from a line reads as 0
 * rather than the previous line's value, which would silently plot data
 * that the line never held. */
int zuv_parse_column_line(char *line, int xcol, int ny, const int *ycols, int labelcol, double *x,
                          double *yrow, char **label)
{
    int want = ny > 0 ? ny : 1;
    int xfound = 0, yfound = 0;
    *label = NULL;
    memset(yrow, 0, (size_t)want * sizeof(double));
    char *save = NULL;
    int col = 0;
    for (char *tok = strtok_r(line, ", \t\n\r", &save); tok; tok = strtok_r(NULL, ", \t\n\r", &save), col++) {
        if (tok[0] == '#') break;
        if (col == xcol) {
            *x = text_to_double(tok, NULL);
            xfound = 1;
        }
        if (col == labelcol) *label = tok;
        if (ny > 0) {
            for (int k = 0; k < ny; k++)
                if (ycols[k] == col) {
                    yrow[k] = text_to_double(tok, NULL);
                    yfound++;
                }
        } else if (col == 1) {
            yrow[0] = text_to_double(tok, NULL);
            yfound++;
        }
        if (xfound && yfound == want) break;
    }
    return xfound && yfound > 0;
}

int zuv_read_columns(FILE *fp, const char *path, int nskip, int xcol, int ny, const int *ycols,
                     int labelcol, const char *who, zuv_row_add add, void *ctx)
{
    int w = ny > 0 ? ny : 1;
    double *yrow = calloc((size_t)w, sizeof(double));
    if (yrow == NULL) {
        log_message(1, "%s: malloc() error.\n", who);
        return -1;
    }
    char line[1024];
    int lineno = 0;
    while (fgets(line, 1023, fp)) {
        if (lineno++ < nskip) continue;
        if (line[0] == '\0' || line[0] == '#') continue;
        double x = 0;
        char *label;
        if (!zuv_parse_column_line(line, xcol, ny, ycols, labelcol, &x, yrow, &label)) continue;
        if (add(ctx, x, yrow, w, label) < 0) {
            free(yrow);
            return -1;
        }
    }
    free(yrow);
    if (ferror(fp)) {
        log_message(1, "%s: fgets(%s) error.\n", who, TEXT_SHOWN(path));
        return -1;
    }
    return 0;
}

struct v1_reading {
    ZUVector *v;
    char *handle;
};

static int v1_add_row(void *ctx, double x, const double *y, int w, const char *label)
{
    struct v1_reading *r = ctx;
    ZUVector *v = r->v;
    v->count++;
    if (zuvector_resize(r->handle) < 0) {
        v->count--;
        log_message(1, "zuvector_read: zuvector_resize() error.\n");
        return -1;
    }
    v->count--;
    ZUVectorPoint *p = &v->points[v->count];
    p->x = x;
    memcpy(p->y, y, (size_t)w * sizeof(double));
    if (label) {
        p->label = strdup(label);
        if (p->label == NULL) {
            log_message(1, "zuvector_read: malloc() error.\n");
            return -1;
        }
    }
    v->count++;
    return 0;
}

ZUVector *zuvector_read(const char *path, const char *tag, int nskip, int xcol, int ny,
                        const int *ycols, int labelcol, char *handle)
{
    if (handle == NULL) {
        /* The reader grows the vector through its handle; without one it
         * cannot hold more than its first slots. */
        log_message(0, "zuvector_read: zuvector_create() error.\n");
        return NULL;
    }
    if (ny < 0 || (ny > 0 && ycols == NULL)) ny = 0;
    FILE *fp = fopen(path ? path : "", "r");
    if (fp == NULL) {
        log_message(1, "zuvector_read: fopen(%s) error.\n", TEXT_SHOWN(path ? path : "(null)"));
        return NULL;
    }
    ZUVector *v = zuvector_create(0, ny > 0 ? ny : 1, tag, handle);
    if (v == NULL) {
        log_message(0, "zuvector_read: zuvector_create() error.\n");
        fclose(fp);
        return NULL;
    }
    struct v1_reading r = {v, handle};
    int rc = zuv_read_columns(fp, path, nskip, xcol, ny, ycols, labelcol, "zuvector_read",
                              v1_add_row, &r);
    fclose(fp);
    if (rc < 0) {
        zuvector_free_vector(v);
        handle[0] = '\0';
        return NULL;
    }
    return v;
}

/* -------------------------------------------------------- response tables */

/* Opens a response table and reads its header and point count. 0 with the
 * open file, *n, *ny and the stage's sequence number *seq; else the error
 * code (1 or -1) with the message queued under who. */
int zuv_open_fap(const char *path, const char *who, FILE **out, int *n, int *ny, int *seq)
{
    *out = NULL;
    FILE *fp = fopen(path ? path : "", "r");
    if (fp == NULL) {
        log_message(1, "%s: fopen(%s) error.\n", who, TEXT_SHOWN(path ? path : "(null)"));
        return -1;
    }
    char line[1024];
    int stage = 0;
    while (stage < 2 && zuv_fap_line(fp, line, sizeof line)) {
        if (stage == 0) {
            char a[1024], c[1024], type[1024];
            int b;
            if (text_scan(line, "%1023s %d %1023s %1023s", a, &b, c, type) != 4) {
                log_message(0, "%s: cannot parse %s.\n", who, TEXT_SHOWN(path));
                fclose(fp);
                return 1;
            }
            *seq = b;
            if (strcmp(type, "fap") == 0)
                *ny = 2;
            else if (strcmp(type, "fap2") == 0)
                *ny = 6;
            else {
                log_message(0, "%s: %s not a fap or fap2 file (%s).\n", who, TEXT_SHOWN(path), TEXT_SHOWN(type));
                fclose(fp);
                return 1;
            }
        } else if (text_scan(line, "%d", n) != 1 || *n < 0) {
            log_message(0, "%s: Cannot parse number of faps from %s.\n", who, TEXT_SHOWN(path));
            fclose(fp);
            return 1;
        }
        stage++;
    }
    if (stage == 0) {
        log_message(0, "%s: cannot parse %s.\n", who, TEXT_SHOWN(path));
        fclose(fp);
        return 1;
    }
    if (stage == 1) {
        log_message(0, "%s: Cannot parse number of faps from %s.\n", who, TEXT_SHOWN(path));
        fclose(fp);
        return 1;
    }
    *out = fp;
    return 0;
}

/* The next line that is neither empty nor a comment, without its newline;
 * 0 at the end of the file. */
int zuv_fap_line(FILE *fp, char *line, size_t size)
{
    while (fgets(line, (int)size, fp)) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
        if (line[0] == '\0' || line[0] == '#') continue;
        return 1;
    }
    return 0;
}

/* Reads one point line into x and ny values; 1 when it holds exactly the
 * numbers of its table form, each of them finite: a NaN or infinite
 * frequency, amplitude or phase is no point of a response (and would
 * poison every interpolation that reaches it). */
int zuv_fap_point(const char *line, int ny, double *x, double *y)
{
    double v[7];
    if (ny == 2) {
        if (text_scan(line, "%lf %lf %lf", &v[0], &v[1], &v[2]) != 3) return 0;
    } else if (text_scan(line, "%lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                         &v[6]) != 7)
        return 0;
    for (int k = 0; k <= ny; k++)
        if (!isfinite(v[k])) return 0;
    *x = v[0];
    for (int k = 0; k < ny; k++) y[k] = v[k + 1];
    return 1;
}

/* Reads the n announced points of an open response table into *rows
 * (n rows of 1 + ny doubles: x, then the y values), growing the buffer with
 * what the file holds rather than with the announced count, which is only
 * a claim. Every remaining line up to the n-th point must be a point line,
 * and the stage seq may not begin again after them (a second epoch).
 * 0 with *rows (the caller frees it); else the error code (1 a table that
 * is short or holds a bad line, -1 no memory) with the message queued
 * under who. The file is left open. */
int zuv_read_fap_points(FILE *fp, const char *path, const char *who, int n, int ny, int seq, double **rows)
{
    *rows = NULL;
    const size_t width = (size_t)ny + 1;
    double *buf = NULL;
    size_t cap = 0;
    int got = 0;
    char line[1024];
    while (got < n && zuv_fap_line(fp, line, sizeof line)) {
        if ((size_t)got == cap) {
            size_t more = cap ? 2 * cap : 64;
            if (more > (size_t)n) more = (size_t)n;
            double *grown = realloc(buf, more * width * sizeof(double));
            if (grown == NULL) {
                free(buf);
                log_message(1, "%s: malloc() error.\n", who);
                return -1;
            }
            buf = grown;
            cap = more;
        }
        double *r = buf + (size_t)got * width;
        if (!zuv_fap_point(line, ny, &r[0], r + 1)) {
            log_message(0, "%s: %s: point %d cannot be parsed (%s).\n", who, TEXT_SHOWN(path), got + 1, TEXT_SHOWN(line));
            free(buf);
            return 1;
        }
        got++;
    }
    if (got < n) {
        log_message(0, "%s: %s holds %d points, %d announced.\n", who, TEXT_SHOWN(path), got, n);
        free(buf);
        return 1;
    }
    /* The same stage again after the points is a second epoch of it (a
     * service writes one table for each epoch of a channel): taking the
     * first would be a guess, as merging them would be wrong. */
    while (zuv_fap_line(fp, line, sizeof line)) {
        char a[1024], c[1024], type[1024];
        int b;
        char *num_end;
        if (text_scan(line, "%1023s %d %1023s %1023s", a, &b, c, type) == 4 && b == seq &&
            (strtod(a, &num_end), num_end == a)) {
            log_message(0,
                        "%s: %s: stage %d again after its %d points (%s): the file holds more than one response "
                        "(several epochs?); a response table holds one.\n",
                        who, TEXT_SHOWN(path), seq, n, TEXT_SHOWN(line));
            free(buf);
            return 1;
        }
    }
    *rows = buf;
    return 0;
}

ZUVector *zuvector_create_response_fap(const char *path, const char *tag, char *handle, int *err)
{
    int dummy;
    if (err == NULL) err = &dummy;
    *err = 0;
    FILE *fp;
    int n = 0, ny = 2, seq = 0;
    int rc = zuv_open_fap(path, "zuvector_create_response_fap", &fp, &n, &ny, &seq);
    if (rc != 0) {
        *err = rc;
        return NULL;
    }
    /* The points are read first: only a table that holds all it announces
     * gets a vector, sized (int)(1.2 n) through an empty vector whose slots
     * are filled. */
    double *rows;
    rc = zuv_read_fap_points(fp, path, "zuvector_create_response_fap", n, ny, seq, &rows);
    fclose(fp);
    if (rc != 0) {
        *err = rc;
        return NULL;
    }
    ZUVector *v = zuvector_create(n, ny, tag, NULL);
    if (v == NULL) {
        log_message(1, "zuvector_create_response_fap: malloc() error.\n");
        free(rows);
        *err = -1;
        return NULL;
    }
    for (int i = 0; i < n; i++) {
        const double *r = rows + (size_t)i * (size_t)(ny + 1);
        v->points[i].x = r[0];
        memcpy(v->points[i].y, r + 1, (size_t)ny * sizeof(double));
    }
    v->count = n;
    free(rows);
    if (handle && zuvector_register(v, handle) < 0) {
        log_message(0, "zuvector_create_response_fap: assoc_new() error.\n");
        zuvector_free_vector(v);
        *err = -1;
        return NULL;
    }
    return v;
}

/* ----------------------------------------------------- parameter lists */

/* Copies and trims a row; 0 when it is a data row. */
int zuv_pf_row(const char *item, char *row, size_t size)
{
    if (item == NULL) return -1;
    snprintf(row, size, "%s", item);
    text_trim(row);
    if (row[0] == '\0' || row[0] == '#') return -1;
    return 0;
}

/* Reads up to 11 numbers of a row; the count read (sscanf's result). */
int zuv_pf_numbers(const char *row, double *v)
{
    return text_scan(row, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3],
                  &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]);
}

/* The first pass over the rows of a parameter list: the number of data rows
 * and their y width. 0, or -1 with a message under who. */
int zuv_pf_scan(ItemList *rows, const char *who, int *nrows, int *ny)
{
    char row[1024];
    double v[11];
    *nrows = 0;
    *ny = 0;
    for (long i = 0; i < list_count(rows); i++) {
        if (zuv_pf_row(list_get(rows, i), row, sizeof row) < 0) continue;
        int got = zuv_pf_numbers(row, v);
        if (got < 1) {
            log_message(0, "%s: sscanf(%s) error.\n", who, TEXT_SHOWN(row));
            return -1;
        }
        if (got < 2) {
            log_message(0, "%s: sscanf(%s) error - no y value.\n", who, TEXT_SHOWN(row));
            return -1;
        }
        if (*nrows == 0)
            *ny = got - 1;
        else if (got - 1 != *ny) {
            log_message(0, "%s: Number of y values must be the same for all table rows.\n", who);
            return -1;
        }
        (*nrows)++;
    }
    return 0;
}

ZUVector *zuvector_create_from_pf(ParamSet *pf, const char *key, const char *tag, char *handle,
                                  int *err)
{
    int dummy;
    if (err == NULL) err = &dummy;
    *err = 0;
    ItemList *items = NULL;
    if (parse_param(pf, (char *)key, PARSE_LIST_COPY, 1, &items) < 0 || items == NULL) {
        log_message(0, "zuvector_create_from_pf: parse_param(%s) error.\n", TEXT_SHOWN(key ? key : "(null)"));
        *err = -1;
        return NULL;
    }
    /* The copied list holds the item texts (owned by the set). */
    ItemList *rows = items;
    ZUVector *v = NULL;
    int nrows, ny;
    if (zuv_pf_scan(rows, "zuvector_create_from_pf", &nrows, &ny) < 0) goto fail;
    v = zuvector_create(nrows, ny, tag, NULL);
    if (v == NULL) {
        log_message(1, "zuvector_create_from_pf: malloc(vector) error.\n");
        goto fail;
    }
    /* The table holds exactly its rows: the slots beyond them go. */
    if (nrows > 0 && v->capacity > nrows) {
        for (int i = nrows; i < v->capacity; i++) free(v->points[i].y);
        v->capacity = nrows;
    }
    char row[1024];
    double vals[11];
    for (long i = 0; i < list_count(rows) && v->count < v->capacity; i++) {
        if (zuv_pf_row(list_get(rows, i), row, sizeof row) < 0) continue;
        zuv_pf_numbers(row, vals);
        ZUVectorPoint *p = &v->points[v->count];
        p->x = vals[0];
        memcpy(p->y, vals + 1, (size_t)ny * sizeof(double));
        v->count++;
    }
    if (handle && zuvector_register(v, handle) < 0) {
        log_message(0, "zuvector_create_from_pf: assoc_new() error.\n");
        goto fail;
    }
    list_free(rows, NULL);
    return v;

fail:
    list_free(rows, NULL);
    zuvector_free_vector(v);
    *err = -1;
    return NULL;
}

/* ----------------------------------------------------------- trace blobs */

/* Reads exactly n bytes unless the input ends; the bytes read, -1 on a
 * read error. Pipes hand data over in pieces. */
long zuv_read_full(int fd, void *buf, long n)
{
    long got = 0;
    while (got < n) {
        ssize_t r = read(fd, (char *)buf + got, (size_t)(n - got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += r;
    }
    return got;
}

/* Reads n host floats into a new array of doubles. The array grows as the
 * samples arrive, so a sample count that the stream cannot back never
 * becomes one huge allocation. 0, -1 memory (with *bytes the request), -2
 * read error or end of the stream inside the samples. */
int zuv_read_blob_samples(int fd, long n, double **out, long *bytes)
{
    *out = NULL;
    long cap = n < 65536 ? n : 65536;
    double *d = malloc((size_t)(cap > 0 ? cap : 1) * sizeof(double));
    *bytes = (long)(cap > 0 ? cap : 1) * (long)sizeof(double);
    if (d == NULL) return -1;
    float chunk[4096];
    long have = 0;
    while (have < n) {
        long want = n - have < 4096 ? n - have : 4096;
        long got = zuv_read_full(fd, chunk, want * (long)sizeof(float));
        if (got != want * (long)sizeof(float)) {
            free(d);
            return -2;
        }
        if (have + want > cap) {
            long nc = cap;
            while (nc < have + want) nc = nc > n / 2 ? n : nc * 2;
            double *g = realloc(d, (size_t)nc * sizeof(double));
            if (g == NULL) {
                *bytes = nc * (long)sizeof(double);
                free(d);
                return -1;
            }
            d = g;
            cap = nc;
        }
        for (long i = 0; i < want; i++) d[have + i] = chunk[i];
        have += want;
    }
    *out = d;
    return 0;
}

int zuv_read_trblob(const char *path, const char *tag, DbCursor *trace, const char *who,
                    zuv_blob_make make, double gap)
{
    if (path == NULL || trace == NULL) {
        log_message(0, "%s: open(%s) error for blob file\n", who, TEXT_SHOWN(path ? path : "(null)"));
        return -1;
    }
    int use_stdin = strcmp(path, "-") == 0;
    int fd = use_stdin ? 0 : open(path, O_RDONLY);
    if (fd < 0) {
        log_message(1, "%s: open(%s) error for blob file\n", who, TEXT_SHOWN(path));
        return -1;
    }
    int rc = -1;
    if (trace->database == DB_INVALID) {
        *trace = trace_new();
        if (trace->database == DB_INVALID) goto done;
    }
    DbCursor T = db_locate(*trace, NULL, "trace", NULL, NULL);
    DbCursor C = db_locate(*trace, NULL, "trace", "comment", NULL);
    if (T.table == DB_INVALID || C.field == DB_INVALID) goto done;
    for (;;) {
        unsigned char head[8];
        long got = zuv_read_full(fd, head, 8);
        if (got < 8) break; /* end of the stream */
        int32_t hv[2];
        unsigned char *cur = head;
        bytes_from_portable_i32(hv, &cur, 2);
        long L = hv[0], N = hv[1];
        /* The record text has a 512-byte buffer (with its terminator): a
         * longer record or a negative count cannot be trusted. */
        if (L < 0 || L > 511) {
            log_message(0, "%s: read(rec) error for blob file %s\n", who, TEXT_SHOWN(path));
            goto done;
        }
        if (N < 0) {
            log_message(0, "%s: dbread(data) error for blob file %s\n", who, TEXT_SHOWN(path));
            goto done;
        }
        char rec[512];
        got = zuv_read_full(fd, rec, L);
        if (got != L) {
            /* A short file is no failed system call. */
            log_message(got < 0 ? 1 : 0, "%s: read(rec) error for blob file %s\n", who, TEXT_SHOWN(path));
            goto done;
        }
        rec[L] = '\0';
        long row = db_add_record(T, rec);
        if (row < 0) {
            log_message(1, "%s: db_add_record(rec) error for blob file %s\n", who, TEXT_SHOWN(path));
            goto done;
        }
        T.record = row;
        double *data;
        long bytes;
        errno = 0;
        int sr = zuv_read_blob_samples(fd, N, &data, &bytes);
        if (sr == -1) {
            log_message(1, "%s: malloc(data,%ld) error for blob file %s\n", who, bytes, TEXT_SHOWN(path));
            goto done;
        }
        if (sr < 0) {
            log_message(errno != 0 ? 1 : 0, "%s: dbread(data) error for blob file %s\n", who, TEXT_SHOWN(path));
            goto done;
        }
        double time = 0, samprate = 0;
        long nsamp = -1;
        if (db_get_values(T, NULL, "time", &time, "samprate", &samprate, "nsamp", &nsamp, (char *)NULL) < 0) {
            log_message(0, "%s: db_get_values(time,samprate) error for blob file %s\n", who, TEXT_SHOWN(path));
            free(data);
            goto done;
        }
        /* The rate spaces the samples: 0 would make an interval of
         * infinity. A count in the text that is not the samples' count
         * says the record is not what it claims. */
        if (!(samprate > 0) || !isfinite(samprate) || !isfinite(time)) {
            log_message(0, "%s: record %ld has the sample rate %g and the time %g for blob file %s\n", who, row,
                        samprate, time, TEXT_SHOWN(path));
            free(data);
            goto done;
        }
        if (nsamp >= 0 && nsamp != N) {
            log_message(0, "%s: record %ld says nsamp %ld but holds %ld samples for blob file %s\n", who, row,
                        nsamp, N, TEXT_SHOWN(path));
            free(data);
            goto done;
        }
        /* A sample that is not finite is no data, as one above 1e30. */
        for (long i = 0; i < N; i++)
            if (!isfinite(data[i]) || data[i] > 1e30) data[i] = gap;
        char vh[32];
        int mk = make((int)N, data, tag, vh, time, samprate);
        free(data);
        if (mk < 0) goto done;
        if (db_put_values(T, NULL, "data", (void *)NULL, (char *)NULL) < 0) {
            log_message(0, "%s: db_put_values(data) error for blob file %s\n", who, TEXT_SHOWN(path));
            goto done;
        }
        C.record = row;
        if (db_put_record(C, vh) < 0) {
            log_message(0, "%s: db_put_record(comment) error for blob file %s\n", who, TEXT_SHOWN(path));
            goto done;
        }
        db_get_record(T, rec, sizeof rec);
    }
    *trace = T;
    rc = 0;
done:
    if (!use_stdin) close(fd);
    return rc;
}

static int make_v1(int n, const double *data, const char *tag, char *handle, double t0, double sr)
{
    if (zuvector_create_tsamp(n, data, tag, handle, t0, sr) == NULL) {
        log_message(0, "zuvector_read_from_trblob: zuvector_create_tsamp() error.\n");
        return -1;
    }
    return 0;
}

int zuvector_read_from_trblob(const char *path, const char *tag, DbCursor *trace)
{
    float marker;
    trace_fill_gap_marker(&marker, 1);
    return zuv_read_trblob(path, tag, trace, "zuvector_read_from_trblob", make_v1, marker);
}

/* ------------------------------------------------------------ transforms */

void zuv_latlon2xydel(double rlat, double rlon, double lat, double lon, double *x, double *y)
{
    if (lat == rlat && lon == rlon) {
        *x = *y = 0;
        return;
    }
    double d2r = M_PI / 180.0, dist, az;
    geo_distance(rlat * d2r, rlon * d2r, lat * d2r, lon * d2r, &dist, &az);
    dist *= 180.0 / M_PI;
    *x = dist * sin(az);
    *y = dist * cos(az);
}

static ZUVector *point_vector(const char *handle, const char *who)
{
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "%s: zuvector_get_vector() error.\n", who);
        return NULL;
    }
    if (v->data != NULL) {
        log_message(0, "%s: Cannot transform time sample data.\n", who);
        return NULL;
    }
    return v;
}

int zuvector_transform_edp(const char *handle, double lon0, double lat0)
{
    ZUVector *v = point_vector(handle, "zuvector_transform_edp");
    if (v == NULL) return -1;
    for (int i = 0; i < v->count; i++) {
        ZUVectorPoint *p = &v->points[i];
        if (v->ny < 1) continue;
        double x, y;
        zuv_latlon2xydel(lat0, lon0, p->y[0], p->x, &x, &y);
        p->x = x;
        p->y[0] = y;
    }
    return 0;
}

double zuv_invert(double x)
{
    if (x == 0) return 1e30;
    if (x == 1e30) return 0;
    return 1.0 / x;
}

double zuv_spec_factor(double x, int n)
{
    double w = 2 * M_PI * x, f = 1;
    if (n >= 1) {
        for (int k = 0; k < n; k++) f *= w;
    } else {
        if (w == 0) return 1e30;
        for (int k = 0; k < -n; k++) f /= w;
    }
    return f;
}

int zuvector_transform_invertx(const char *handle)
{
    ZUVector *v = point_vector(handle, "zuvector_transform_invertx");
    if (v == NULL) return -1;
    for (int i = 0; i < v->count; i++) v->points[i].x = zuv_invert(v->points[i].x);
    return 0;
}

int zuvector_transform_spec(const char *handle, int n, int iy)
{
    if (n == 0) return 0;
    ZUVector *v = point_vector(handle, "zuvector_transform_spec");
    if (v == NULL) return -1;
    if (iy >= v->ny) {
        log_message(0, "zuvector_transform_spec: iy too large.\n");
        return -1;
    }
    for (int i = 0; i < v->count; i++) {
        ZUVectorPoint *p = &v->points[i];
        double f = zuv_spec_factor(p->x, n);
        if (iy < 0)
            for (int c = 0; c < v->ny; c++) p->y[c] *= f;
        else
            p->y[iy] *= f;
    }
    return 0;
}

int zuvector_transform_ygain(const char *handle, int iy, double gain)
{
    if (gain == 1.0) return 0;
    ZUVector *v = zuvector_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector_transform_ygain: zuvector_get_vector() error.\n");
        return -1;
    }
    if (v->count <= 0) {
        log_message(0, "zuvector_transform_ygain: No points in vector %s.\n", TEXT_SHOWN(handle));
        return -1;
    }
    if ((iy < 0 ? 0 : iy) >= v->ny) {
        log_message(0, "zuvector_transform_ygain: iy too large.\n");
        return -1;
    }
    if (v->data) {
        for (int i = 0; i < v->count; i++) v->data[i] *= gain;
        return 0;
    }
    for (int i = 0; i < v->count; i++) {
        ZUVectorPoint *p = &v->points[i];
        if (iy < 0)
            for (int c = 0; c < v->ny; c++) p->y[c] *= gain;
        else
            p->y[iy] *= gain;
    }
    return 0;
}

/* ------------------------------------------------------------ statistics */

int zuvector_stats_sort(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x > y ? 1 : x < y ? -1 : 0;
}

int zuv_stats_type(const char *type)
{
    static const char *names[] = {"max", "min", "amax", "amin", "median"};
    for (int i = 0; i < 5; i++)
        if (type && strcmp(type, names[i]) == 0) return i;
    return -1;
}

/* Combines value r with the n listed values vals by the type; work holds
 * n + 1 doubles. A NaN is no value: every type passes over it wherever it
 * sits (first vector or another), and the result is NaN only when every
 * value is. */
double zuv_stats_combine(int type, double r, const double *vals, int n, double *work)
{
    if (type >= 0 && type <= 3) {
        for (int i = 0; i < n; i++) {
            double v = type >= 2 ? fabs(vals[i]) : vals[i];
            if (isnan(v)) continue;
            if (isnan(r) || (type == 0 || type == 2 ? v > r : v < r)) r = v;
        }
        return r;
    }
    int m = 0;
    if (!isnan(r)) work[m++] = r;
    for (int i = 0; i < n; i++)
        if (!isnan(vals[i])) work[m++] = vals[i];
    if (m == 0) return r;
    qsort(work, (size_t)m, sizeof(double), zuvector_stats_sort);
    if (m % 2) return work[m / 2];
    return 0.5 * (work[m / 2 - 1] + work[m / 2]);
}

/* Combines the point vectors listed by handle into a copy of the first;
 * only those with the same count, ny and x values take part. */
void *zuv_stats(ItemList *handles, const char *type, const char *tag, char *handle,
                const ZuvStatsOps *ops)
{
    const char *who = ops->who;
    int kind = zuv_stats_type(type);
    if (kind < 0) {
        log_message(0, "%s: Unrecognized type '%s'\n", who, TEXT_SHOWN(type ? type : "(null)"));
        return NULL;
    }
    if (list_count(handles) <= 0) return NULL;
    const char *h0 = list_get(handles, 0);
    void *first = ops->get(h0);
    if (first == NULL) {
        log_message(0, "%s: %s(%s) error.\n", who, ops->get_name, TEXT_SHOWN(h0 ? h0 : "(null)"));
        return NULL;
    }
    if (ops->is_tsamp(first)) {
        log_message(0, "%s: Can only do stats on point vectors.\n", who);
        return NULL;
    }
    void *r = ops->copy(h0, tag, handle);
    if (r == NULL) {
        log_message(0, "%s: %s() error.\n", who, ops->copy_name);
        return NULL;
    }
    int count, ny;
    ops->shape(r, &count, &ny);
    double x, ox;
    if (kind == 2 || kind == 3)
        for (int j = 0; j < count; j++) {
            double *y = ops->point(r, j, &x);
            for (int k = 0; k < ny; k++) y[k] = fabs(y[k]);
        }
    ItemList *cmp = list_new(list_count(handles));
    double *vals = NULL, *work = NULL;
    if (cmp == NULL) goto nomem;
    for (long i = 1; i < list_count(handles); i++) {
        const char *hi = list_get(handles, i);
        void *o = ops->get(hi);
        if (o == NULL) {
            log_message(0, "%s: %s(%s) error.\n", who, ops->get_name, TEXT_SHOWN(hi ? hi : "(null)"));
            list_free(cmp, NULL);
            ops->release(r);
            if (handle) handle[0] = '\0';
            return NULL;
        }
        int ocount, ony;
        ops->shape(o, &ocount, &ony);
        if (ops->is_tsamp(o) || ocount != count || ony != ny) continue;
        int same = 1;
        for (int j = 0; j < count && same; j++) {
            ops->point(o, j, &ox);
            ops->point(r, j, &x);
            same = ox == x;
        }
        if (same) list_push(cmp, o);
    }
    long nc = list_count(cmp);
    if (nc > 0) {
        vals = malloc((size_t)nc * sizeof(double));
        work = malloc((size_t)(nc + 1) * sizeof(double));
        if (vals == NULL || work == NULL) goto nomem;
        for (int j = 0; j < count; j++) {
            double *y = ops->point(r, j, &x);
            for (int k = 0; k < ny; k++) {
                for (long m = 0; m < nc; m++) vals[m] = ops->point(list_get(cmp, m), j, &ox)[k];
                y[k] = zuv_stats_combine(kind, y[k], vals, (int)nc, work);
            }
        }
    }
    free(vals);
    free(work);
    list_free(cmp, NULL);
    return r;

nomem:
    log_message(1, "%s: malloc(values) error.\n", who);
    free(vals);
    free(work);
    list_free(cmp, NULL);
    ops->release(r);
    if (handle) handle[0] = '\0';
    return NULL;
}

static void *v1_get(const char *handle) { return zuvector_get_vector(handle); }
static void *v1_copy(const char *handle, const char *tag, char *new_handle)
{
    return zuvector_copy(handle, tag, new_handle);
}
static void v1_release(void *v) { zuvector_free_vector(v); }
static int v1_is_tsamp(const void *v) { return ((const ZUVector *)v)->data != NULL; }
static void v1_shape(const void *v, int *count, int *ny)
{
    *count = ((const ZUVector *)v)->count;
    *ny = ((const ZUVector *)v)->ny;
}
static double *v1_point(void *v, int j, double *x)
{
    ZUVectorPoint *p = &((ZUVector *)v)->points[j];
    *x = p->x;
    return p->y;
}

ZUVector *zuvector_stats(ItemList *handles, const char *type, const char *tag, char *handle)
{
    static const ZuvStatsOps ops = {"zuvector_stats", "zuvector_get_vector", "zuvector_copy",
                                    v1_get, v1_copy, v1_release, v1_is_tsamp, v1_shape, v1_point};
    return zuv_stats(handles, type, tag, handle, &ops);
}

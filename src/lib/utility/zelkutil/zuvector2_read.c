/* Second-generation vectors filled from outside sources and from the
 * waveform rows of a database, filtered, transformed, combined, evaluated
 * and measured. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "basekit.h"
#include "parse_param.h"
#include "tabdb.h"
#include "wavefilt.h"
#include "waveseg.h"
#include "zuvector2.h"
#include "zuvector_read_internal.h"

/* Finds the start of row i of a point vector, where each row holds ny_alloc + 1 doubles (x, then
   the y values). For example, with ny_alloc 2, row 3 starts at data + 9. The long cast keeps the
   product from overflowing int. A time-sampled vector has no rows, so this is not used on one. */
static double *row_of(const ZUVector2 *v, int i)
{
    return v->data + (long)i * (v->ny_alloc + 1);
}

/* Asks the trace library for its float gap marker by filling a single float. eval_tsamp returns
   this value, not ZUVECTOR2_GAP, for a time with no usable sample. */
static float platform_gap(void)
{
    float g = 0.0f;
    trace_fill_gap_marker(&g, 1);
    return g;
}

/* Looks up a registered vector and names the calling function in the message when the handle gives
   no vector. Callers then return their own error code. */
static ZUVector2 *lookup(const char *handle, const char *who)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) log_message(0, "%s: zuvector2_get_vector() error.\n", who);
    return v;
}

/* ----------------------------------------------------------- column files */

static int v2_add_row(void *ctx, double x, const double *y, int w, const char *label)
{
    /* Row callback handed to zuv_read_columns, with the vector under construction as its context.
       count is raised for a moment so that zuvector2_grow_record sizes the block for one more row,
       then lowered again so the new row's index is count. It is lowered back on failure, so the
       vector stays as it was. If the label step fails, count is never raised and the half-written
       row is not counted. */
    ZUVector2 *v = ctx;
    v->count++;
    if (zuvector2_grow_record(v) < 0) {
        v->count--;
        log_message(1, "zuvector2_read: zuvector2_resize() error.\n");
        return -1;
    }
    v->count--;
    double *r = row_of(v, v->count);
    r[0] = x;
    memcpy(r + 1, y, (size_t)w * sizeof(double));
    if (label) {
        /* The label array is created or widened to the capacity before the first label is stored.
           Rows read earlier keep NULL labels. */
        if (zuvector2_make_lblbuf(v) < 0) {
            log_message(1, "zuvector2_read: zuvector2_make_lblbuf() error.\n");
            return -1;
        }
        v->labels[v->count] = strdup(label);
        if (v->labels[v->count] == NULL) {
            log_message(1, "zuvector2_read: malloc() error.\n");
            return -1;
        }
        /* Label texts are counted in heap_bytes at their length plus the terminator. */
        v->heap_bytes += (int)strlen(label) + 1;
    }
    v->count++;
    return 0;
}

/* Reads a column file into a new point vector, one row per line that zuv_read_columns accepts
   through v2_add_row. */
ZUVector2 *zuvector2_read(const char *path, const char *tag, int nskip, int xcol, int ny,
                          const int *ycols, int labelcol, char *handle)
{
    /* A negative ny, or a positive ny without a column list, is read as no y columns. The width w
       still stays at least 1, so every row has one y slot. */
    if (ny < 0 || (ny > 0 && ycols == NULL)) ny = 0;
    int w = ny > 0 ? ny : 1;
    /* A NULL path is opened as the empty name. That open fails, so the call takes the same error
       path as any missing file. */
    FILE *fp = fopen(path ? path : "", "r");
    if (fp == NULL) {
        log_message(1, "zuvector2_read: fopen(%s) error.\n", TEXT_SHOWN(path ? path : "(null)"));
        return NULL;
    }
    /* The vector starts empty (n 0) and is registered before reading. Rows are appended as they
       arrive, and the block grows through zuvector2_grow_record. */
    ZUVector2 *v = zuvector2_create(0, w, tag, handle);
    if (v == NULL) {
        log_message(0, "zuvector2_read: zuvector2_create() error.\n");
        fclose(fp);
        return NULL;
    }
    int rc = zuv_read_columns(fp, path, nskip, xcol, ny, ycols, labelcol, "zuvector2_read",
                              v2_add_row, v);
    fclose(fp);
    if (rc < 0) {
        /* On a read error the partly filled vector is released and the caller's handle buffer is
           emptied. This way a failed read never hands back a handle. */
        zuvector2_free_vector(v);
        if (handle) handle[0] = '\0';
        return NULL;
    }
    return v;
}

/* -------------------------------------------------------- response tables */

ZUVector2 *zuvector2_create_response_fap(const char *path, const char *tag, char *handle, int *err)
{
    /* err is optional. Without it, the codes are written to a local variable and dropped. */
    int dummy;
    if (err == NULL) err = &dummy;
    *err = 0;
    FILE *fp;
    /* Starting values passed in to zuv_open_fap. That call sets the point count, the y width and
       the sequence value used by the point reader. */
    int n = 0, ny = 2, seq = 0;
    int rc = zuv_open_fap(path, "zuvector2_create_response_fap", &fp, &n, &ny, &seq);
    if (rc != 0) {
        *err = rc;
        return NULL;
    }
    /* The points are read before the vector is made: a table that does not
     * hold all it announces is refused rather than padded with zeros. */
    double *rows;
    rc = zuv_read_fap_points(fp, path, "zuvector2_create_response_fap", n, ny, seq, &rows);
    fclose(fp);
    if (rc != 0) {
        *err = rc;
        return NULL;
    }
    /* The reader's rows are packed at ny + 1 doubles, while the vector's rows are ny_alloc + 1
       wide. Rows are therefore copied one by one; a single block copy would shift every row after
       the first whenever ny_alloc exceeds ny. */
    ZUVector2 *v = zuvector2_create(n, ny, tag, handle);
    if (v == NULL) {
        log_message(0, "zuvector2_create_response_fap: zuvector2_create() error.\n");
        free(rows);
        *err = -1;
        return NULL;
    }
    for (int i = 0; i < n; i++)
        memcpy(row_of(v, i), rows + (size_t)i * (size_t)(ny + 1), (size_t)(ny + 1) * sizeof(double));
    /* count is set only after every row is filled, so the vector never shows rows it does not yet
       hold. */
    v->count = n;
    free(rows);
    return v;
}

/* ----------------------------------------------------- parameter lists */

ZUVector2 *zuvector2_create_from_pf(ParamSet *pf, const char *key, const char *tag, char *handle,
                                    int *err)
{
    /* Builds a point vector from a list parameter. Each list entry is one row of x followed by ny
       y values. */
    int dummy;
    if (err == NULL) err = &dummy;
    *err = 0;
    ItemList *rows = NULL;
    /* A successful parse that still yields no list is treated as an error too. */
    if (parse_param(pf, (char *)key, PARSE_LIST_COPY, 1, &rows) < 0 || rows == NULL) {
        log_message(0, "zuvector2_create_from_pf: parse_param(%s) error.\n", TEXT_SHOWN(key ? key : "(null)"));
        *err = -1;
        return NULL;
    }
    int nrows, ny;
    /* zuv_pf_scan finds the row count and y width that size the vector before any row is read. */
    if (zuv_pf_scan(rows, "zuvector2_create_from_pf", &nrows, &ny) < 0) {
        list_free(rows, NULL);
        *err = -1;
        return NULL;
    }
    ZUVector2 *v = zuvector2_create(nrows, ny, tag, handle);
    if (v == NULL) {
        log_message(0, "zuvector2_create_from_pf: zuvector2_create() error.\n");
        list_free(rows, NULL);
        *err = -1;
        return NULL;
    }
    char row[1024];
    double vals[11];
    /* Stops at the capacity even if the list holds more entries. Entries that zuv_pf_row rejects
       are skipped, so count can end below nrows. */
    for (long i = 0; i < list_count(rows) && v->count < v->capacity; i++) {
        if (zuv_pf_row(list_get(rows, i), row, sizeof row) < 0) continue;
        zuv_pf_numbers(row, vals);
        double *r = row_of(v, v->count);
        /* Copies x and the ny y values of one entry into the next free row. */
        memcpy(r, vals, (size_t)(ny + 1) * sizeof(double));
        v->count++;
    }
    list_free(rows, NULL);
    return v;
}

/* ----------------------------------------------------------- trace blobs */

static int make_v2(int n, const double *data, const char *tag, char *handle, double t0, double sr)
{
    /* Callback for the shared trace-blob reader. It creates and registers one time-sampled vector
       from the samples and start time it is given, and returns 0 or -1. */
    if (zuvector2_create_tsamp(n, data, tag, handle, t0, sr) == NULL) {
        log_message(0, "zuvector2_read_from_trblob: zuvector2_create_tsamp() error.\n");
        return -1;
    }
    return 0;
}

int zuvector2_read_from_trblob(const char *path, const char *tag, DbCursor *trace)
{
    /* ZUVECTOR2_GAP is passed as the value the reader stores for gaps, matching the marker used by
       the rest of this module. */
    return zuv_read_trblob(path, tag, trace, "zuvector2_read_from_trblob", make_v2, ZUVECTOR2_GAP);
}

/* ------------------------------------------------------- database series */

/* Kept for the process: repeated reads for many stations and channels
 * reuse the match indexes and the sample buffer. Not reentrant. */
static SearchCache *wfdisc_cache = NULL;
static SearchCache *calib_cache = NULL;
static float *db_samples = NULL;
static long db_samples_size = 0;
static float db_gap = 0.0f;
static int db_gap_set = 0;

/* Fills the scratch record of table with station, channel and time window as a match pattern, then
   collects the matching records of the whole table. The cache pointer keeps the search index
   across calls. *tab is left on the table with record DB_ALL, so the caller can point it at each
   matched record; on error NULL is returned after a message. */
static ItemList *find_rows(DbCursor db, const char *table, SearchCache **cache, const char *sta,
                           const char *chan, double t1, double t2, DbCursor *tab)
{
    const char *who = "zuvector2_create_tsamp_from_db";
    /* *tab is set before the validity check, so the caller holds the located table even when the
       lookup fails. */
    DbCursor pat = db_locate(db, NULL, table, NULL, NULL);
    *tab = pat;
    if (pat.table == DB_INVALID) {
        log_message(0, "%s: db_find_matches() error.\n", who);
        return NULL;
    }
    pat.record = DB_SCRATCH_RECORD;
    if (db_put_values(pat, NULL, "sta", sta, "chan", chan, "time", t1, "endtime", t2, (char *)NULL) <
        0) {
        log_message(0, "%s: db_put_values() error.\n", who);
        return NULL;
    }
    ItemList *list = NULL;
    tab->record = DB_ALL;
    if (db_find_matches(pat, *tab, NULL, NULL, cache, &list) < 0) {
        log_message(0, "%s: db_find_matches() error.\n", who);
        return NULL;
    }
    return list;
}

ZUVector2 *zuvector2_create_tsamp_from_db(DbCursor db, const char *sta, const char *chan,
                                          double tstart, double tend, int calibrate,
                                          int no_calib_table, double *calib, double *calper,
                                          char *segtype, const char *tag, char *handle)
{
    const char *who = "zuvector2_create_tsamp_from_db";
    /* The handle buffer is emptied first, so every failure below leaves it "". */
    if (handle) handle[0] = '\0';
    /* The platform gap marker is fetched once and kept. Samples equal to it are turned into
       ZUVECTOR2_GAP when placed. */
    if (!db_gap_set) {
        trace_fill_gap_marker(&db_gap, 1);
        db_gap_set = 1;
    }
    if (sta == NULL) sta = "";
    if (chan == NULL) chan = "";
    /* The search window reaches 11 s beyond each end of the asked-for span. The vector covers this
       wider window. */
    double ws = tstart - 11, we = tend + 11;
    DbCursor wf;
    ItemList *rows = find_rows(db, "wfdisc", &wfdisc_cache, sta, chan, ws, we, &wf);
    if (rows == NULL) return NULL;
    long nrows = list_count(rows);
    double sr = 0, tmin = 0, c_calib = 0, c_calper = 0, t0 = ws;
    char c_segtype[8] = "";
    long n = 0;
    ZUVector2 *v = NULL;
    if (nrows > 0) {
        for (long k = 0; k < nrows; k++) {
            /* Match lists hold record numbers stored as pointer-sized integers. */
            wf.record = (long)(intptr_t)list_get(rows, k);
            double rate = 0, t = 0, et = 0;
            /* Only the first row supplies calib, calper and segtype. Later rows are read for rate
               and time alone. */
            int rc = k == 0 ? db_get_values(wf, NULL, "samprate", &rate, "time", &t, "endtime", &et,
                                            "calib", &c_calib, "calper", &c_calper, "segtype",
                                            c_segtype, (char *)NULL)
                            : db_get_values(wf, NULL, "samprate", &rate, "time", &t, "endtime", &et,
                                            (char *)NULL);
            if (rc < 0) {
                log_message(0, "%s: db_get_values() error\n", who);
                goto fail;
            }
            if (k == 0) {
                /* Every step below divides by the first row's rate. */
                if (!(rate > 0)) {
                    log_message(0, "%s: samprate changes (%.3f != %.3f) for %s %s not allowed\n", who,
                                rate, rate, TEXT_SHOWN(sta), TEXT_SHOWN(chan));
                    goto fail;
                }
                sr = rate;
                /* tmin tracks the earliest start time of the matched rows, and the sample grid is
                   anchored there. */
                tmin = t;
            } else {
                /* The rate test is relative to the first row, and the negated form also fails on a
                   NaN rate. For example, with sr 40: a rate of 40.3 differs by 0.75 % and passes,
                   while 40.5 differs by 1.25 % and fails. */
                if (!(fabs(rate - sr) / sr <= 0.01)) {
                    log_message(0, "%s: samprate changes (%.3f != %.3f) for %s %s not allowed\n", who,
                                rate, sr, TEXT_SHOWN(sta), TEXT_SHOWN(chan));
                    goto fail;
                }
                if (t < tmin) tmin = t;
            }
        }
        /* Slot indexes of the window ends on the grid of tmin, rounded to the nearest slot.
           Example: tmin 100, sr 20, ws 89, we 131 gives i0 -220, i1 620, 841 samples, and t0 89. */
        double i0 = floor((ws - tmin) * sr + 0.5), i1 = floor((we - tmin) * sr + 0.5);
        double nn = i1 - i0 + 1;
        /* count is an int, so a window of more slots than this is refused. The negated test also
           catches a NaN result. */
        if (!(nn <= INT_MAX / 2)) {
            errno = ENOMEM;
            log_message(1, "%s: zuvector2_find_space() error.\n", who);
            goto fail;
        }
        n = nn > 0 ? (long)nn : 0;
        t0 = tmin + i0 / sr;
        /* The calibration table is searched only when it is not switched off and the caller wants
           calibrated samples or any calibration output. The search window is one second from the
           first slot. */
        if (no_calib_table == 0 && (calibrate || calib || calper || segtype)) {
            DbCursor cal;
            /* Messages logged from here on are dropped if the search fails, so a database without
               a calibration table does not report an error. */
            long mark = log_queue_mark();
            ItemList *crows = find_rows(db, "calibration", &calib_cache, sta, chan, t0, t0 + 1, &cal);
            /* A database without a calibration table keeps the wfdisc values. */
            if (crows == NULL) log_flush_to_queue_mark(mark);
            if (list_count(crows) > 0) {
                cal.record = (long)(intptr_t)list_get(crows, 0);
                double cc = 0, cp = 0;
                char st[8] = "";
                if (db_get_values(cal, NULL, "calib", &cc, "calper", &cp, "segtype", st, (char *)NULL) <
                    0) {
                    list_free(crows, NULL);
                    log_message(0, "%s: db_get_values() error\n", who);
                    goto fail;
                }
                c_calib = cc;
                c_calper = cp;
                /* Both buffers are 8 bytes, so the whole segtype field is copied. */
                memcpy(c_segtype, st, sizeof st);
            }
            list_free(crows, NULL);
        }
    }
    /* With no matching row, n is 0 and t0 stays at ws, so an empty vector of width 1 is still
       returned. */
    v = zuvector2_find_space((int)n, 1, 1);
    if (v == NULL) {
        log_message(0, "%s: zuvector2_find_space() error.\n", who);
        goto fail;
    }
    if (tag) snprintf(v->tag, sizeof v->tag, "%s", tag);
    v->count = (int)n;
    /* Every slot starts as a gap, so slots that no row reaches remain gaps. */
    for (long i = 0; i < n; i++) v->data[i] = ZUVECTOR2_GAP;
    v->t0 = t0;
    /* Without a matching row there is no sample grid; the interval is set
     * to 1 s so that nothing later divides by 0. */
    v->dt = sr > 0 ? 1.0 / sr : 1.0;
    /* calib scales the samples only when calibration is asked for and the value is nonzero;
       otherwise samples are stored as read. */
    double factor = calibrate && c_calib != 0 ? c_calib : 1.0;
    for (long k = 0; k < nrows; k++) {
        wf.record = (long)(intptr_t)list_get(rows, k);
        double t1 = 0, t2 = 0;
        long got = 0;
        /* Reads the row's samples that lie within the window into the shared buffer, which is
           grown as needed. t1 is the time of the first sample returned and got is the sample
           count. */
        int rc = trace_read_samples(wf, NULL, &db_samples, &db_samples_size, ws, we, &t1, &t2, &got,
                                    NULL, NULL);
        if (rc < 0) {
            log_message(0, "%s: trace_read_samples() error.\n", who);
            goto fail;
        }
        double rate = 0;
        /* The rate is read again for each row because a row may differ from sr by up to 1 %, which
           changes how it is placed. */
        if (db_get_values(wf, NULL, "samprate", &rate, (char *)NULL) < 0 || !(rate > 0)) {
            log_message(0, "%s: db_get_values() error\n", who);
            goto fail;
        }
        /* A row of the vector's rate is placed once: its first sample at
         * the nearest slot (a tie within a millionth of a sample goes to
         * the earlier slot; times taken to whole microseconds, as the rows
         * keep them), the others after it, so that neighbours stay
         * neighbours however the row lies between the slots. Each sample
         * rounded on its own would, half a slot off, land one slot early
         * or late by the last bits of its time. A row of another rate
         * (within 1 %) is laid sample by sample, each at the slot nearest
         * its time (from the row's first, never a running sum), where
         * two may meet or a slot be passed: said once a row. A sample that
         * is a gap (the gap value, any value above 1e30, or not finite) is
         * stored as 3.4e38. */
        const int same_rate = fabs(rate - sr) <= 1e-9 * sr;
        /* Both times are taken to whole microseconds before subtracting, in long double. Example:
           t0 89, t1 100, sr 20 gives lag 11 and slot ceil(220 - 0.5 - 1e-9) = 220. A half-slot lag
           of 220.5 gives ceil(220 - 1e-9) = 220, the earlier slot. */
        const long double lag = (long double)(llround(t1 * 1e6) - llround(t0 * 1e6)) * 1e-6L;
        const double first = (double)ceill(lag * sr - 0.5L - 1e-9L);
        double last = 0;
        long dropped = 0, skipped = 0;
        for (long s = 0; s < got; s++) {
            double idx = same_rate ? first + (double)s
                                   : (double)ceill((lag + (long double)s / rate) * sr - 0.5L - 1e-9L);
            /* Two samples on one slot count as dropped, and each slot jumped over counts as
               skipped. Only rows of another rate can produce either. */
            if (!same_rate && s > 0) {
                if (idx == last) dropped++;
                if (idx > last + 1) skipped += (long)(idx - last - 1);
            }
            last = idx;
            /* Samples before the grid are passed over. Slot indexes only rise, so the first one
               past the end finishes the row. */
            if (idx < 0) continue;
            if (idx > (double)(n - 1)) break;
            float x = db_samples[s];
            /* Later rows overwrite earlier ones where they overlap. */
            v->data[(long)idx] = x == db_gap || !(x <= 1e30f) || isinf(x) ? ZUVECTOR2_GAP : factor * x;
        }
        if (dropped || skipped)
            log_message(0,
                        "%s: the row of %s %s from %.5f at %.7f samples per second is laid on the grid of "
                        "%.7f: %ld of its samples fall on the slot of another and are lost, %ld slots between "
                        "its samples are left as gaps.\n",
                        who, TEXT_SHOWN(sta), TEXT_SHOWN(chan), t1, rate, sr, dropped, skipped);
    }
    list_free(rows, NULL);
    /* The calibration outputs are written only when some row matched, so otherwise the caller's
       values are left untouched. */
    if (nrows > 0) {
        if (calib) *calib = c_calib;
        if (calper) *calper = c_calper;
        /* The caller's buffer holds 2 bytes; the field is one letter. */
        if (segtype) snprintf(segtype, 2, "%s", c_segtype);
    }
    /* Registration happens only when the caller gave a handle buffer; without one, an unregistered
       record is returned. */
    if (handle && zuvector2_register(v, handle) < 0) {
        log_message(0, "%s: assoc_new() error.\n", who);
        zuvector2_free_vector(v);
        return NULL;
    }
    return v;

/* Shared exit for every failure after the match list exists. It releases the list and any record
   already taken. */
fail:
    list_free(rows, NULL);
    zuvector2_free_vector(v);
    return NULL;
}

/* -------------------------------------------------------------- filtering */

static float filter_gap = 0.0f;
static int filter_gap_set = 0;

/* Filters a time-sampled vector through a float buffer. Gaps are carried across as the platform
   marker and turned back into ZUVECTOR2_GAP afterwards. */
int zuvector2_filter(const char *handle, const char *filter)
{
    if (!filter_gap_set) {
        trace_fill_gap_marker(&filter_gap, 1);
        filter_gap_set = 1;
    }
    ZUVector2 *v = lookup(handle, "zuvector2_filter");
    if (v == NULL) return -1;
    if (!v->tsamp) {
        log_message(0, "zuvector2_filter: vector not a time series.\n");
        return -1;
    }
    /* An empty series is left as it is and counts as success. */
    if (v->count <= 0) return 0;
    long n = v->count, size = n;
    float *buf = malloc((size_t)n * sizeof(float));
    if (buf == NULL) {
        log_message(1, "zuvector2_filter: malloc(data,%ld) error.\n", (long)(n * (long)sizeof(float)));
        return -1;
    }
    /* Samples become floats for the filter. The module's gap value becomes the platform marker,
       which the filter library works with. */
    for (long i = 0; i < n; i++) buf[i] = v->data[i] == ZUVECTOR2_GAP ? filter_gap : (float)v->data[i];
    double t0 = v->t0, dt = v->dt;
    /* The filter may change the sample count, start time, interval and buffer, so all of them are
       passed by address and written back below. */
    if (wave_filter_apply(NULL, filter, &n, &t0, &dt, &buf, &size, 0.5, NULL, NULL, NULL) < 0) {
        log_message(0, "zuvector2_filter: wave_filter_apply(%s) error.\n", TEXT_SHOWN(filter ? filter : "(null)"));
        free(buf);
        return -1;
    }
    int old = v->count;
    /* count takes the filtered length before growing, so the block covers it. It is restored if
       growing fails. */
    v->count = (int)n;
    if (zuvector2_grow_record(v) < 0) {
        v->count = old;
        log_message(0, "zuvector2_filter: zuvector2_resize() error.\n");
        free(buf);
        return -1;
    }
    for (long i = 0; i < n; i++) v->data[i] = buf[i] == filter_gap ? ZUVECTOR2_GAP : (double)buf[i];
    v->t0 = t0;
    v->dt = dt;
    free(buf);
    return 0;
}

/* ------------------------------------------------------------ statistics */

int zuvector2_stats_sort(const void *a, const void *b)
{
    /* Ascending comparator for doubles. A NaN compares equal to everything. */
    double x = *(const double *)a, y = *(const double *)b;
    return x > y ? 1 : x < y ? -1 : 0;
}

/* Adapters that let the shared zuv_stats work on this vector type through the ops table below. */
static void *v2_get(const char *handle) { return zuvector2_get_vector(handle); }
static void *v2_copy(const char *handle, const char *tag, char *new_handle)
{
    return zuvector2_copy(handle, tag, new_handle);
}
static void v2_release(void *v) { zuvector2_free_vector(v); }
static int v2_is_tsamp(const void *v) { return ((const ZUVector2 *)v)->tsamp; }
static void v2_shape(const void *v, int *count, int *ny)
{
    *count = ((const ZUVector2 *)v)->count;
    *ny = ((const ZUVector2 *)v)->ny;
}
/* Writes the x of point j and returns a pointer to its y values. It uses row_of, so it fits point
   vectors only. */
static double *v2_point(void *v, int j, double *x)
{
    double *r = row_of(v, j);
    *x = r[0];
    return r + 1;
}

ZUVector2 *zuvector2_stats(ItemList *handles, const char *type, const char *tag, char *handle)
{
    static const ZuvStatsOps ops = {"zuvector2_stats", "zuvector2_get_vector", "zuvector2_copy",
                                    v2_get, v2_copy, v2_release, v2_is_tsamp, v2_shape, v2_point};
    return zuv_stats(handles, type, tag, handle, &ops);
}

/* ------------------------------------------------------------ transforms */

static ZUVector2 *point_vector(const char *handle, const char *who)
{
    /* Gives NULL both for an unknown handle and for a time-sampled vector, after the matching
       message. */
    ZUVector2 *v = lookup(handle, who);
    if (v && v->tsamp) {
        log_message(0, "%s: Cannot transform time sample data.\n", who);
        return NULL;
    }
    return v;
}

int zuvector2_transform_edp(const char *handle, double lon0, double lat0)
{
    ZUVector2 *v = point_vector(handle, "zuvector2_transform_edp");
    if (v == NULL) return -1;
    /* Needs at least one y column. A vector with none is left unchanged and counts as success. */
    if (v->ny < 1) return 0;
    for (int i = 0; i < v->count; i++) {
        double *r = row_of(v, i), x, y;
        /* x goes in the position paired with lon0 and the first y in the one paired with lat0.
           Both are overwritten with the projected coordinates, and any further y columns are left
           as they are. */
        zuv_latlon2xydel(lat0, lon0, r[1], r[0], &x, &y);
        r[0] = x;
        r[1] = y;
    }
    return 0;
}

int zuvector2_transform_invertx(const char *handle)
{
    ZUVector2 *v = point_vector(handle, "zuvector2_transform_invertx");
    if (v == NULL) return -1;
    for (int i = 0; i < v->count; i++) row_of(v, i)[0] = zuv_invert(row_of(v, i)[0]);
    return 0;
}

int zuvector2_transform_spec(const char *handle, int n, int iy)
{
    /* n 0 returns success before the handle is even looked up. */
    if (n == 0) return 0;
    ZUVector2 *v = point_vector(handle, "zuvector2_transform_spec");
    if (v == NULL) return -1;
    if (iy >= v->ny) {
        log_message(0, "zuvector2_transform_spec: iy too large.\n");
        return -1;
    }
    for (int i = 0; i < v->count; i++) {
        double *r = row_of(v, i), f = zuv_spec_factor(r[0], n);
        /* An iy below 0 scales every y column of the row by the same factor. */
        if (iy < 0)
            for (int c = 0; c < v->ny; c++) r[c + 1] *= f;
        else
            r[iy + 1] *= f;
    }
    return 0;
}

int zuvector2_transform_ygain(const char *handle, int iy, double gain)
{
    /* A gain of 1 returns before the lookup, so even an unknown handle succeeds. */
    if (gain == 1.0) return 0;
    ZUVector2 *v = lookup(handle, "zuvector2_transform_ygain");
    if (v == NULL) return -1;
    if (v->count <= 0) {
        log_message(0, "zuvector2_transform_ygain: No points in vector %s.\n", TEXT_SHOWN(handle));
        return -1;
    }
    if (iy >= v->ny) {
        log_message(0, "zuvector2_transform_ygain: iy too large.\n");
        return -1;
    }
    /* For a time series, iy has already had to be at most 0 by the check above. Every non-gap
       sample is scaled, and gaps keep their marker. */
    if (v->tsamp) {
        for (int i = 0; i < v->count; i++)
            if (v->data[i] != ZUVECTOR2_GAP) v->data[i] *= gain;
        return 0;
    }
    for (int i = 0; i < v->count; i++) {
        double *r = row_of(v, i);
        if (iy < 0)
            for (int c = 0; c < v->ny; c++) r[c + 1] *= gain;
        else
            r[iy + 1] *= gain;
    }
    return 0;
}

/* ------------------------------------------------------------- evaluation */

static float eval_gap = 0.0f;
static int eval_gap_set = 0;

/* Returns the platform gap marker for a time outside the samples, a nonpositive interval, or a gap
   at or next to the nearest sample. Otherwise it interpolates linearly toward the neighbour on x's
   side. Example: t0 0, dt 0.5, x 1.2 gives nearest slot 2 at 1.0 and neighbour 3 at 1.5, so the
   result is d2 + (d3 - d2) * 0.4. */
static double eval_tsamp(const ZUVector2 *v, double x)
{
    if (!eval_gap_set) {
        eval_gap = platform_gap();
        eval_gap_set = 1;
    }
    double tlast = v->t0 + (v->count - 1) * v->dt;
    if (!(x >= v->t0 && x <= tlast) || !(v->dt > 0)) return eval_gap;
    double r = round((x - v->t0) / v->dt);
    if (!(r >= 0 && r <= v->count - 1)) return eval_gap;
    int c = (int)r;
    if (v->data[c] > 1e30) return eval_gap;
    double tc = v->t0 + c * v->dt;
    if (x == tc) return v->data[c];
    int nb = x < tc ? c - 1 : c + 1;
    if (nb < 0 || nb >= v->count || v->data[nb] > 1e30) return eval_gap;
    double tn = v->t0 + nb * v->dt;
    return v->data[c] + (v->data[nb] - v->data[c]) * (x - tc) / (tn - tc);
}

static void copy_row_y(const ZUVector2 *v, int i, double *y)
{
    memcpy(y, row_of(v, i) + 1, (size_t)v->ny * sizeof(double));
}

static void interp_rows(const ZUVector2 *v, int a, int b, double x, double *y)
{
    const double *p = row_of(v, a), *q = row_of(v, b);
    double f = (x - p[0]) / (q[0] - p[0]);
    for (int c = 0; c < v->ny; c++) y[c] = p[c + 1] + (q[c + 1] - p[c + 1]) * f;
}

int zuvector2_eval(const char *handle, double x, double *y)
{
    ZUVector2 *v = lookup(handle, "zuvector2_eval");
    if (v == NULL) return -1;
    if (v->count <= 0) {
        log_message(0, "zuvector2_eval: No points in vector %s.\n", TEXT_SHOWN(handle));
        return -1;
    }
    int n = v->count;
    /* A single point gives its values whatever x is. For a time series this is sample 0, even if
       it is a gap. */
    if (n == 1) {
        if (v->tsamp)
            y[0] = v->data[0];
        else
            copy_row_y(v, 0, y);
        return 0;
    }
    if (v->tsamp) {
        y[0] = eval_tsamp(v, x);
        return 0;
    }
    /* The x order is judged from the first and last points only. Ascending: the first point with x
       at or above the asked x is found, and values before the first point or past the last are
       clamped. Example: xs 1, 2, 4 and x 3 interpolate between rows 1 and 2 with factor 0.5. */
    if (row_of(v, n - 1)[0] >= row_of(v, 0)[0]) {
        int i = 0;
        while (i < n && !(x <= row_of(v, i)[0])) i++;
        if (i == 0)
            copy_row_y(v, 0, y);
        else if (i == n)
            copy_row_y(v, n - 1, y);
        else
            interp_rows(v, i - 1, i, x, y);
    } else {
        /* Descending order is scanned from the end, so the same rule finds the first point,
           counted from the smallest x, that reaches x. */
        int k = n - 1;
        while (k >= 0 && !(x <= row_of(v, k)[0])) k--;
        if (k == n - 1)
            copy_row_y(v, n - 1, y);
        else if (k < 0)
            copy_row_y(v, 0, y);
        else
            interp_rows(v, k + 1, k, x, y);
    }
    return 0;
}

/* ----------------------------------------------------------------- ranges */

static ZUVector2 *range_vector(const char *handle, int iy)
{
    /* Shared checks for both range functions, which is why maxmin2 reports under the maxmin name.
       An iy below 0 is checked as column 0. */
    ZUVector2 *v = lookup(handle, "zuvector2_maxmin");
    if (v == NULL) return NULL;
    if (v->count <= 0) {
        log_message(0, "zuvector2_maxmin: No points in vector %s.\n", TEXT_SHOWN(handle));
        return NULL;
    }
    if ((iy < 0 ? 0 : iy) >= v->ny) {
        log_message(0, "zuvector2_maxmin: iy too large.\n");
        return NULL;
    }
    return v;
}

int zuvector2_maxmin(const char *handle, int iy, double *xmin, double *xmax, double *ymin,
                     double *ymax)
{
    ZUVector2 *v = range_vector(handle, iy);
    if (v == NULL) return -1;
    /* For a time series, the x range is the first and last sample time and the y range covers the
       non-gap samples only. If every sample is a gap, ymin and ymax stay 0. */
    if (v->tsamp) {
        *xmin = v->t0;
        *xmax = v->t0 + (v->count - 1) * v->dt;
        int any = 0;
        *ymin = *ymax = 0;
        for (int i = 0; i < v->count; i++) {
            double s = v->data[i];
            if (s == ZUVECTOR2_GAP) continue;
            if (!any || s < *ymin) *ymin = s;
            if (!any || s > *ymax) *ymax = s;
            any = 1;
        }
        return 0;
    }
    /* An iy below 0 spans every y column. The ranges start from row 0 and widen from there. */
    int first = iy < 0 ? 0 : iy, last = iy < 0 ? v->ny - 1 : iy;
    *xmin = *xmax = row_of(v, 0)[0];
    *ymin = *ymax = row_of(v, 0)[first + 1];
    for (int i = 0; i < v->count; i++) {
        const double *r = row_of(v, i);
        if (r[0] < *xmin) *xmin = r[0];
        if (r[0] > *xmax) *xmax = r[0];
        for (int c = first; c <= last; c++) {
            if (r[c + 1] < *ymin) *ymin = r[c + 1];
            if (r[c + 1] > *ymax) *ymax = r[c + 1];
        }
    }
    return 0;
}

int zuvector2_maxmin2(const char *handle, int iy, double xlow, double xhigh, double *xmin,
                      double *xmax, double *ymin, double *ymax)
{
    ZUVector2 *v = range_vector(handle, iy);
    if (v == NULL) return -1;
    *xmin = *xmax = *ymin = *ymax = 0;
    /* any is 0 until the first point in range, and TAKE then sets all four outputs from it. */
    int any = 0;
#define TAKE(X, Y)                                 \
    do {                                           \
        if (!any || (X) < *xmin) *xmin = (X);      \
        if (!any || (X) > *xmax) *xmax = (X);      \
        if (!any || (Y) < *ymin) *ymin = (Y);      \
        if (!any || (Y) > *ymax) *ymax = (Y);      \
        any = 1;                                   \
    } while (0)
    if (v->tsamp) {
        /* Times from the start and the index, as the samples were placed;
         * a running sum drifts over a long series. */
        for (int i = 0; i < v->count; i++) {
            /* Times come from the start and the index, as the samples were placed. */
            double t = v->t0 + (double)i * v->dt;
            if (t < xlow || t > xhigh || v->data[i] == ZUVECTOR2_GAP) continue;
            TAKE(t, v->data[i]);
        }
        return 0;
    }
    int first = iy < 0 ? 0 : iy, last = iy < 0 ? v->ny - 1 : iy;
    for (int i = 0; i < v->count; i++) {
        const double *r = row_of(v, i);
        if (r[0] < xlow || r[0] > xhigh) continue;
        /* An iy below 0 takes every y column of each point in range. */
        for (int c = first; c <= last; c++) TAKE(r[0], r[c + 1]);
    }
#undef TAKE
    return 0;
}

/* Returns -2 for an unknown handle, -1 for an empty vector and -3 for a bad column. Unlike the
   other functions here, a negative iy is refused. */
long zuvector2_nearest(const char *handle, int iy, double x, double y)
{
    ZUVector2 *v = zuvector2_get_vector(handle);
    if (v == NULL) {
        log_message(0, "zuvector2_nearest: zuvector2_get_vector() error.\n");
        return -2;
    }
    if (v->count <= 0) return -1;
    if (iy < 0 || iy >= v->ny) {
        log_message(0, "zuvector2_nearest: iy too large.\n");
        return -3;
    }
    if (v->tsamp) {
        /* Times at or before the start give 0 and times at or past the last sample give count - 1.
           Between them the index is truncated, not rounded: t0 0, dt 0.5, x 1.4 gives 2. */
        if (!(x > v->t0) || !(v->dt > 0)) return 0;
        if (x >= v->t0 + (v->count - 1) * v->dt) return v->count - 1;
        return (long)((x - v->t0) / v->dt);
    }
    double best = 9e99;
    long found = 0;
    for (int i = 0; i < v->count; i++) {
        const double *r = row_of(v, i);
        double dx = x - r[0], dy = y - r[iy + 1];
        double d = sqrt(dx * dx + dy * dy);
        /* Distance uses x and column iy. The strict comparison keeps the first of equally near
           points, and a NaN distance never replaces the current best. */
        if (d < best) {
            best = d;
            found = i;
        }
    }
    return found;
}

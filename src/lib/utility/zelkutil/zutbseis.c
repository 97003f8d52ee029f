/* Waveform groups and the loading of their traces. */
#include "zutbseis.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "waveseg.h"
#include "xferfunc.h"

/* Registry of group records by handle. It is created by the first successful argument check in
   zutbseis_create and searched by zutbseis_get. */
static AssocArray *tbseis_arr = NULL;
/* Counter behind the handle names. It rises on each successful create and is never lowered, so a
   freed handle's name is not given out again. */
static int instance = 0;
/* Response file path -> Response (NULL when the file could not be opened);
 * read once per path, shared with the trace rows that point into it. */
static AssocArray *resp_arr = NULL;

/* ---------------------------------------------------------- expressions */

/* Appends the piece "field =~ /re/" to expr (size bytes), with '/' escaped
 * so that the caller's pattern cannot end the pattern early and become
 * expression text. 0, or -1 with a message. */
static int append_match(char *expr, size_t size, const char *field, const char *re, const char *fn)
{
    /* Holds "field =~ /pattern/" before it is joined onto expr. */
    char piece[1024];
    size_t n = 0;
    size_t len = strlen(re);
    size_t run = 0;
    /* Refuses patterns holding a line end. It also counts the backslashes at the end of the
       pattern: the count restarts at every other character, so after the loop run is the length of
       the trailing backslash run. */
    for (size_t i = 0; i < len; i++) {
        char c = re[i];
        if (c == '\n' || c == '\r' || c == '\0') {
            log_message(0, "%s: %s pattern '%s' holds a line end.\n", fn, field, TEXT_SHOWN(re));
            return -1;
        }
        run = c == '\\' ? run + 1 : 0;
    }
    /* An odd trailing run would escape the closing '/'. For example, a pattern ending in one
       backslash gives run 1 and is refused, while one ending in two backslashes gives run 2 and is
       kept. */
    if (run % 2 == 1) {
        log_message(0, "%s: %s pattern '%s' ends in a lone backslash.\n", fn, field, TEXT_SHOWN(re));
        return -1;
    }
    n = (size_t)snprintf(piece, sizeof piece, "%s =~ /", field);
    /* Stops while at least three bytes remain, since each step can write two bytes (an escape plus
       the character). */
    for (size_t i = 0; i < len && n + 3 < sizeof piece; i++) {
        /* A bare '/' gets a backslash, while one already written as "\/" is copied unchanged. For
           example, "a/b" becomes "a\/b". */
        if (re[i] == '/' && (i == 0 || re[i - 1] != '\\')) piece[n++] = '\\';
        piece[n++] = re[i];
    }
    /* Refuses the piece when the closing '/' and its terminator would not fit in the piece buffer. */
    if (n + 2 >= sizeof piece) {
        log_message(0, "%s: %s pattern '%s' is too long.\n", fn, field, TEXT_SHOWN(re));
        return -1;
    }
    piece[n++] = '/';
    piece[n] = '\0';
    size_t have = strlen(expr);
    const char *joiner = have ? " && " : "( ";
    /* The 3 extra bytes keep room for the " )" and the terminator that close_expr needs. */
    if (have + strlen(joiner) + n + 3 >= size) {
        log_message(0, "%s: %s pattern '%s' is too long.\n", fn, field, TEXT_SHOWN(re));
        return -1;
    }
    memcpy(expr + have, joiner, strlen(joiner));
    memcpy(expr + have + strlen(joiner), piece, n + 1);
    return 0;
}

/* Appends text to expr (size bytes) when it fits with room for the closing
 * " )"; else queues a message naming what did not fit. 0 or -1. */
static int append_text(char *expr, size_t size, const char *text, const char *what, const char *fn)
{
    size_t have = strlen(expr), add = strlen(text);
    /* Same reserve of 3 bytes as append_match: " )" plus the terminator must still fit after the
       text. */
    if (have + add + 3 > size) {
        log_message(0, "%s: the selection with %s is too long (%zu bytes, at most %zu).\n", fn, what,
                    have + add + 3, size);
        return -1;
    }
    memcpy(expr + have, text, add + 1);
    return 0;
}

/* Closes the selection opened by the first piece; append_text and
 * append_match leave room for it. */
static void close_expr(char *expr, size_t size)
{
    size_t have = strlen(expr);
    /* Appends only when it fits, which the reserve kept by both append functions makes sure of. */
    if (have + 3 <= size) memcpy(expr + have, " )", 3);
}

/* ------------------------------------------------------------- sorting */

typedef struct SortEntry {
    /* Station and channel as read from a wfdisc row. The index is the row's position in the
       selection; it is used to rebuild the view in sorted order and to break ties. */
    char sta[16];
    char chan[16];
    double time;
    long index;
} SortEntry;

/* Station and channel as texts, then the start time as a number: the text
 * of the time column would put -5.0 after -10.0 and pre-1970 rows anywhere. */
static int cmp_entry(const void *a, const void *b, void *priv)
{
    (void)priv;
    const SortEntry *x = (const SortEntry *)a, *y = (const SortEntry *)b;
    int c = strcmp(x->sta, y->sta);
    if (c) return c;
    c = strcmp(x->chan, y->chan);
    if (c) return c;
    if (x->time < y->time) return -1;
    if (x->time > y->time) return 1;
    /* Equal station, channel and time fall back to the selection position, so equal rows keep
       their original order. */
    return x->index < y->index ? -1 : x->index > y->index;
}

/* Builds a three-key list for join; join frees it. */
static ItemList *key_list(const char *a, const char *b, const char *c)
{
    return list_of_strings(a, b, c, (char *)NULL);
}

static void free_text(void *p) { free(p); }

/* Both key lists are freed here after the join, so callers hand over newly built lists. A NULL
   list reaches db_join_views as NULL. */
static DbCursor join(DbCursor a, DbCursor b, ItemList *ak, ItemList *bk)
{
    ItemList *akk = ak, *bkk = bk;
    DbCursor v = db_join_views(a, b, ak ? &akk : NULL, bk ? &bkk : NULL, 1, NULL, NULL);
    list_free(ak, free_text);
    list_free(bk, free_text);
    return v;
}

/* Selects the wfdisc rows matching the sta and chan patterns and the time window, then rebuilds
   them as a view sorted by station, channel and start time. When asked, it joins sensor,
   instrument, sitechan and site rows and reads response files into resp_arr. It returns the view
   through *rows and its sta/chan grouping through *groups, with 0 or -1. */
int tbseis_grdb_sc_loadcss(void *unused, const char *sta, const char *chan, double tstart, double tend,
                           int coord, int ir, int orient, DbCursor db, DbCursor *groups,
                           DbCursor *rows)
{
    (void)unused;
    const char *fn = "grdb_sc_loadcss";
    DbCursor wf = db_locate(db, NULL, "wfdisc", NULL, NULL);
    if (wf.table == DB_INVALID) return -1;
    char expr[1024] = "";
    if (sta && append_match(expr, sizeof expr, "sta", sta, fn) < 0) return -1;
    if (chan && append_match(expr, sizeof expr, "chan", chan, fn) < 0) return -1;
    /* Both times zero means no time window. */
    if (tstart != 0.0 || tend != 0.0) {
        /* Times near 1e300 print as hundreds of digits: the clause is
         * measured, not assumed to fit. */
        char piece[1024];
        /* Keeps rows that overlap the window. For window 100 to 200, a row from 150 to 250 is
           kept, while one from 200 to 300 fails time < 200 and is dropped. */
        text_format(piece, sizeof piece, "%s(time < %.5f && endtime > %.5f)", expr[0] ? " && " : "( ", tend,
                    tstart);
        /* A clause that fills the whole buffer may have been cut by text_format, so it is refused. */
        if (strlen(piece) + 1 >= sizeof piece) {
            log_message(0, "%s: the time window %g to %g is too long for the selection.\n", fn, tstart, tend);
            return -1;
        }
        if (append_text(expr, sizeof expr, piece, "the time window", fn) < 0) return -1;
    }
    DbCursor sel = wf;
    int selected = 0;
    if (expr[0]) {
        close_expr(expr, sizeof expr);
        /* The selection is a view of its own; selected records that it must be freed on every path
           out. */
        sel = db_select(wf, expr, NULL);
        if (sel.table == DB_INVALID) return -1;
        selected = 1;
    }
    long n = 0;
    db_get_property(sel, DB_PROP_RECORD_COUNT, &n);
    /* An empty selection, or an empty wfdisc table when there is no expression, is an error. */
    if (n < 1) {
        log_message(0, "grdb_sc_loadcss: No wfdisc rows to process.\n");
        if (selected) db_free_view(sel);
        return -1;
    }
    ItemList *entries = list_new_records(n, sizeof(SortEntry));
    if (!entries) {
        log_message(1, "grdb_sc_loadcss: malloc() error.\n");
        if (selected) db_free_view(sel);
        return -1;
    }
    for (long i = 0; i < n; i++) {
        SortEntry e;
        memset(&e, 0, sizeof e);
        DbCursor r = sel;
        r.record = i;
        if (db_get_values(r, NULL, "sta", e.sta, "chan", e.chan, "time", &e.time, (char *)NULL) < 0) {
            list_free(entries, NULL);
            if (selected) db_free_view(sel);
            return -1;
        }
        e.index = i;
        list_push(entries, &e);
    }
    /* Sorts on numeric time rather than on the text of the time column; see cmp_entry. */
    list_sort(entries, cmp_entry, NULL);

    const char *tname = NULL;
    db_get_property(sel, DB_PROP_TABLE_NAME, &tname);
    ItemList *tables = list_of_strings(tname ? tname : "wfdisc", (char *)NULL);
    /* Starts an empty view over the same table, filled below with the selection's rows in sorted
       order. */
    DbCursor sorted = db_view_from_list(sel, NULL, tables, NULL);
    list_free(tables, free_text);
    if (sorted.table == DB_INVALID) {
        list_free(entries, NULL);
        if (selected) db_free_view(sel);
        return -1;
    }
    for (long i = 0; i < n; i++) {
        SortEntry *e = (SortEntry *)list_get(entries, i);
        DbCursor r = sel;
        r.record = e->index;
        char ref[256];
        /* Each selected row is re-added by its row reference, taken in sorted order. */
        if (db_row_ref(r, ref, sizeof ref) < 0 || db_add_record(sorted, ref) < 0) {
            list_free(entries, NULL);
            db_free_view(sorted);
            if (selected) db_free_view(sel);
            return -1;
        }
    }
    list_free(entries, NULL);
    /* The sorted view refers to the base table's rows; the selection is no
     * longer needed. */
    if (selected) db_free_view(sel);

    DbCursor out = sorted;
    /* The sensor joins are built only when coordinates, responses or orientation are asked for;
       otherwise the sorted wfdisc view is grouped as it is. */
    if (coord || ir || orient) {
        DbCursor s = db_locate(db, NULL, "sensor", NULL, NULL);
        if (s.table == DB_INVALID) goto fail;
        /* The same expression, time clause included, narrows sensor, which has sta, chan, time and
           endtime fields of its own. */
        if (expr[0]) {
            s = db_select(s, expr, NULL);
            if (s.table == DB_INVALID) goto fail;
        }
        if (ir) {
            DbCursor inst = db_locate(db, NULL, "instrument", NULL, NULL);
            s = join(s, inst, NULL, NULL);
            if (s.table == DB_INVALID) goto fail;
            long ns = 0;
            db_get_property(s, DB_PROP_RECORD_COUNT, &ns);
            for (long i = 0; i < ns; i++) {
                /* The response cache is created lazily by the first joined instrument row. */
                if (!resp_arr && !(resp_arr = assoc_new())) {
                    log_message(0, "grdb_sc_loadcss: assoc_new() error.\n");
                    goto fail;
                }
                DbCursor r = s;
                r.record = i;
                char path[1024] = "";
                long mark = log_queue_mark();
                int ok = db_external_file(r, "instrument", path, sizeof path);
                log_flush_to_queue_mark(mark);
                /* Skips rows with no file, a failed lookup, or a path already cached with a
                   response. A path stored with NULL reads back as absent, so it is tried again on
                   its next row. */
                if (ok < 0 || !path[0] || assoc_get(resp_arr, path)) continue;
                FILE *fp = fopen(path, "r");
                if (fp) {
                    Response *resp = NULL;
                    if (resp_read(fp, &resp) != 0) {
                        log_message(0, "grdb_sc_loadcss: resp_read('%s') error.\n", TEXT_SHOWN(path));
                        fclose(fp);
                        goto fail;
                    }
                    fclose(fp);
                    assoc_set(resp_arr, path, resp);
                } else if (ir > 1) {
                    log_message(1, "grdb_sc_loadcss: fopen('%s') error.\n", TEXT_SHOWN(path));
                    goto fail;
                } else {
                    assoc_set(resp_arr, path, NULL);
                }
            }
        }
        if (orient) {
            DbCursor sc = db_locate(db, NULL, "sitechan", NULL, NULL);
            /* Sensor and sitechan are matched on chanid. */
            s = join(s, sc, list_of_strings("sensor.chanid", (char *)NULL),
                     list_of_strings("sitechan.chanid", (char *)NULL));
            if (s.table == DB_INVALID) goto fail;
        }
        if (coord) {
            DbCursor site = db_locate(db, NULL, "site", NULL, NULL);
            s = join(s, site, NULL, NULL);
            if (s.table == DB_INVALID) goto fail;
        }
        /* Each wfdisc row is matched to the sensor rows of its station and channel, with the time
           ranges given as the third key. */
        out = join(sorted, s, key_list("wfdisc.sta", "wfdisc.chan", "wfdisc.time::wfdisc.endtime"),
                   key_list("sensor.sta", "sensor.chan", "sensor.time::sensor.endtime"));
        if (out.table == DB_INVALID) goto fail;
        long nr = 0;
        db_get_property(out, DB_PROP_RECORD_COUNT, &nr);
        /* A join that leaves no rows is an error. */
        if (nr < 1) {
            log_message(0, "grdb_sc_loadcss: No data rows to process.\n");
            goto fail;
        }
    }
    {
        ItemList *keys = list_of_strings("sta", "chan", (char *)NULL);
        if (!keys) {
            log_message(0, "grdb_sc_loadcss: list_new() error.\n");
            goto fail;
        }
        /* Groups the output rows by station and channel; zutbseis_getnstachans counts these groups
           and grdb_sc_getstachan reads one of them. */
        DbCursor g = db_group_by_keys(out, keys, NULL, 1);
        list_free(keys, free_text);
        if (g.table == DB_INVALID) goto fail;
        *rows = out;
        *groups = g;
    }
    return 0;
fail:
    return -1;
}

/* ------------------------------------------------------------- registry */

int zutbseis_create(int argc, char **argv, ZUScg **group, char *handle, DbCursor db)
{
    /* argv[0] and argv[1] are the start and end times, and options follow in pairs. It returns 2
       for too few arguments, 1 for a bad option, -1 on failure and 0 with a handle. */
    if (argc < 2) {
        log_message(0, "@db tstart tend [-sta sta_expr] [-chan chan_expr] [-coord coord_flag] [-ir ir_flag] [-orient orient_flag]");
        return 2;
    }
    double tstart = time_parse(argv[0]);
    double tend = time_parse(argv[1]);
    const char *sta = NULL, *chan = NULL;
    int coord = 0, ir = 0, orient = 0;
    /* Every option takes a value; -coord, -ir and -orient are read with atoi, so a value that is
       not a number counts as 0. */
    for (int i = 2; i < argc; i++) {
        const char *o = argv[i];
        if (strcmp(o, "-sta") && strcmp(o, "-chan") && strcmp(o, "-coord") && strcmp(o, "-ir") &&
            strcmp(o, "-orient")) {
            log_message(0, "Unrecognized option %s", TEXT_SHOWN(o));
            return 1;
        }
        if (i + 1 >= argc) {
            log_message(0, "Need %s argument.", TEXT_SHOWN(o));
            return 1;
        }
        const char *v = argv[++i];
        if (!strcmp(o, "-sta")) sta = v;
        else if (!strcmp(o, "-chan")) chan = v;
        else if (!strcmp(o, "-coord")) coord = atoi(v);
        else if (!strcmp(o, "-ir")) ir = atoi(v);
        else orient = atoi(v);
    }
    if (!tbseis_arr && !(tbseis_arr = assoc_new())) return -1;
    ZUScg *g = (ZUScg *)calloc(1, sizeof(ZUScg));
    if (!g) {
        log_message(1, "malloc() error");
        return -1;
    }
    g->db = db;
    /* On a failed load the group record is freed and no handle is made; the counter is left
       unchanged. */
    if (tbseis_grdb_sc_loadcss(NULL, sta, chan, tstart, tend, coord, ir, orient, db, &g->groups,
                               &g->rows) != 0) {
        free(g);
        return -1;
    }
    instance++;
    /* "scg" and an int fit the 16 bytes the header promises. */
    char buf[16];
    /* Handles run "scg1", "scg2" and so on. */
    snprintf(buf, sizeof buf, "scg%d", instance);
    assoc_set(tbseis_arr, buf, g);
    memcpy(handle, buf, strlen(buf) + 1);
    *group = g;
    return 0;
}

/* Returns the group of the handle, or NULL after queuing a message. */
ZUScg *zutbseis_get(const char *handle)
{
    if (!tbseis_arr) {
        log_message(0, "zutbseis_get: No scgs");
        return NULL;
    }
    ZUScg *g = handle ? (ZUScg *)assoc_get(tbseis_arr, handle) : NULL;
    if (!g) log_message(0, "zutbseis_get: Cannot find %s", TEXT_SHOWN(handle ? handle : "(null)"));
    return g;
}

void zutbseis_free(const char *handle)
{
    long mark = log_queue_mark();
    ZUScg *g = zutbseis_get(handle);
    log_flush_to_queue_mark(mark);
    if (!g) return;
    /* Removed from the registry before its views are freed, so the handle no longer resolves. */
    assoc_remove(tbseis_arr, handle);
    db_free_view(g->groups);
    db_free_view(g->rows);
    free(g);
}

/* argv[0] is the handle; the result is the number of station-channel groups, or -1. */
int zutbseis_getnstachans(int argc, char **argv)
{
    (void)argc;
    ZUScg *g = zutbseis_get(argv[0]);
    if (!g) return -1;
    long n = 0;
    db_get_property(g->groups, DB_PROP_RECORD_COUNT, &n);
    return (int)n;
}

/* Reads one group: index below 0 keeps the cursor's current record. The row count comes from the
   bundle's range, tstart from the first row's time and tend from the last row's endtime. net is
   always "-". */
static int grdb_sc_getstachan(int index, char *net, char *sta, char *chan, int *nrows, double *tstart,
                              DbCursor groups, double *tend)
{
    if (index >= 0) groups.record = index;
    DbCursor bundle;
    if (db_get_values(groups, NULL, "sta", sta, "chan", chan, "bundle", &bundle, (char *)NULL) ==
        DB_INVALID) {
        log_message(0, "grdb_sc_getstachan: db_get_values() error.\n");
        return -1;
    }
    if (net) strcpy(net, "-");
    long first = 0, end = 0;
    db_group_range(bundle, &first, &end);
    *nrows = (int)(end - first);
    DbCursor r = bundle;
    r.field = DB_ALL;
    r.record = first;
    db_get_values(r, NULL, "time", tstart, (char *)NULL);
    r.record = end - 1;
    db_get_values(r, NULL, "endtime", tend, (char *)NULL);
    return 0;
}

int zutbseis_getstachan(int argc, char **argv, char *out)
{
    (void)argc;
    ZUScg *g = zutbseis_get(argv[0]);
    if (!g) return -1;
    char net[32], sta[32], chan[32];
    int nrows = 0;
    double t0 = 0, t1 = 0;
    /* argv[1] is the group index, read with atoi. */
    if (grdb_sc_getstachan(atoi(argv[1]), net, sta, chan, &nrows, &t0, g->groups, &t1) < 0) return -1;
    /* The caller's buffer holds 128 bytes; a time field near 1e300 would
     * print as hundreds of digits. Such a bundle is refused, never cut. */
    char text[1024];
    /* For example: "- AB BHZ 3 100.00000 400.00000". */
    int len = text_format(text, sizeof text, "%s %s %s %d %.5lf %.5lf", net, sta, chan, nrows, t0, t1);
    if (len < 0 || len >= 128) {
        log_message(0, "zutbseis_getstachan: the text for %s %s (times %g to %g) does not fit 128 bytes.\n",
                    TEXT_SHOWN(sta), TEXT_SHOWN(chan), t0, t1);
        return -1;
    }
    memcpy(out, text, (size_t)len + 1);
    return 0;
}

/* --------------------------------------------------------- trace loading */

static long row_count(DbCursor c)
{
    /* Counts the whole table, whatever record the cursor points at; -1 when the count fails. */
    long n = 0;
    c.record = DB_ALL;
    if (db_get_property(c, DB_PROP_RECORD_COUNT, &n) < 0) return -1;
    return n;
}

/* Releases rows [from, count) of the trace table and compacts it. */
static void release_from(DbCursor tr, long from)
{
    /* Frees the traces of every row from from to the end, then compacts once. Callers use it to
       cut off rows of another station or channel. */
    long n = row_count(tr);
    for (long i = from; i < n; i++) {
        DbCursor r = tr;
        r.field = DB_ALL;
        r.record = i;
        trace_free(r);
    }
    if (from < n) db_compact(tr);
}

/* Narrows rows by sta and chan and finds the window when none is given. It loads traces into *tr,
   handles gaps by mode, applies calibration, and attaches each trace's cached response. It returns
   0 or -1. */
static int grtr_sc_create(const char *net, const char *sta, const char *chan, double tstart, double tend,
                          const char *gap, int calib, int grouping, DbCursor rows, DbCursor *tr)
{
    (void)net;
    (void)grouping;
    const char *fn = "grtr_sc_create";
    DbCursor view = rows;
    int temp = 0;
    int rc = -1;
    /* A temporary selection is made only for a station or channel pattern; temp marks it for
       freeing. */
    if (sta || chan) {
        char expr[1024] = "";
        if (sta && append_match(expr, sizeof expr, "sta", sta, fn) < 0) return -1;
        if (chan && append_match(expr, sizeof expr, "chan", chan, fn) < 0) return -1;
        close_expr(expr, sizeof expr);
        rows.record = DB_ALL;
        view = db_select(rows, expr, NULL);
        if (view.table == DB_INVALID) return -1;
        temp = 1;
    }
    view.record = DB_ALL;
    view.field = DB_ALL;
    long n = row_count(view);
    if (n < 1) {
        log_message(0, "grtr_sc_create: No data to process.\n");
        goto out;
    }
    /* With no window given, it spans all the rows. Rows from 100 to 200 and 150 to 300 give 100 to
       300. */
    if (tstart == 0.0 && tend == 0.0) {
        for (long i = 0; i < n; i++) {
            DbCursor r = view;
            r.record = i;
            double t, e;
            if (db_get_values(r, NULL, "time", &t, "endtime", &e, (char *)NULL) == DB_INVALID) {
                log_message(0, "grtr_sc_create: db_get_values() error.\n");
                goto out;
            }
            if (tstart == 0.0 && tend == 0.0) {
                tstart = t;
                tend = e;
            } else {
                if (t < tstart) tstart = t;
                if (e > tend) tend = e;
            }
        }
    }
    {
        char ts[100], te[100];
        /* The window is passed to trace_load_group as bracketed number text. */
        text_format(ts, sizeof ts, "(%.5f)", tstart);
        text_format(te, sizeof te, "(%.5f)", tend);
        if (trace_load_group(tr, view, ts, te, NULL, NULL) != 0) {
            log_message(0, "grtr_sc_create: trace_load_group() error.\n");
            goto out;
        }
    }
    {
        /* A NULL mode means "seg". */
        const char *mode = gap ? gap : "seg";
        DbCursor all = *tr;
        all.record = DB_ALL;
        all.field = DB_ALL;
        int seg = !strcmp(mode, "seg"), drop = !strcmp(mode, "drop");
        /* "leave" keeps the traces exactly as loaded. */
        if (!strcmp(mode, "leave")) {
        } else if (!strcmp(mode, "zero") || !strcmp(mode, "interp")) {
            log_message(0, "grtr_sc_create: gap value '%s' not implemented yet.\n", TEXT_SHOWN(mode));
            goto out;
        } else if (seg || drop) {
            /* Splits the loaded traces, then splices them with tolerance 0.5; "drop" works on the
               result. */
            trace_split(all, NULL, NULL);
            trace_splice(all, 0.5, NULL, NULL);
            /* "drop" frees every trace of a station-channel run that still holds more than one
               trace after splicing. So a channel left with a gap is dropped whole, and a
               single-trace run is kept. */
            if (drop) {
                long nt = row_count(all);
                char psta[16] = "", pchan[16] = "";
                long start = 0;
                int removed = 0;
                /* The pass with i equal to nt closes the last run. */
                for (long i = 0; i <= nt; i++) {
                    char s[16] = "", c[16] = "";
                    if (i < nt) {
                        DbCursor r = all;
                        r.record = i;
                        if (db_get_values(r, NULL, "sta", s, "chan", c, (char *)NULL) == DB_INVALID) {
                            log_message(0, "grtr_sc_create: db_get_values() error.\n");
                            goto out;
                        }
                    }
                    if (i == nt || strcmp(s, psta) || strcmp(c, pchan)) {
                        if (i - start > 1) {
                            for (long j = start; j < i; j++) {
                                DbCursor r = all;
                                r.record = j;
                                trace_free(r);
                            }
                            removed = 1;
                        }
                        start = i;
                        strcpy(psta, s);
                        strcpy(pchan, c);
                    }
                }
                /* Compaction runs only when some trace was freed. */
                if (removed) db_compact(all);
            }
        } else {
            log_message(0, "grtr_sc_create: Illegal gap value '%s'.\n", TEXT_SHOWN(mode));
            goto out;
        }
        /* Calibration follows gap handling, so it applies only to the traces that remain. */
        if (calib) trace_apply_calibration(all);

        DbCursor first = view;
        first.record = 0;
        long inid = -1;
        long mark = log_queue_mark();
        /* Responses are attached only when the rows carry a valid instrument.inid, which means the
           instrument join was made. */
        if (db_get_values(first, NULL, "instrument.inid", &inid, (char *)NULL) == DB_INVALID || inid < 0) {
            log_flush_to_queue_mark(mark);
        } else {
            long nt = row_count(all);
            for (long i = 0; i < nt; i++) {
                DbCursor r = all;
                r.record = i;
                char s[16], c[16];
                double t;
                if (db_get_values(r, NULL, "sta", s, "chan", c, "time", &t, (char *)NULL) == DB_INVALID) {
                    log_message(0, "grtr_sc_create: db_get_values() error.\n");
                    goto out;
                }
                /* Finds the first wfdisc row of the same station and channel whose span [time,
                   endtime) holds the trace's start. The response stored for that row's file path,
                   or NULL, goes into the trace row. */
                for (long j = 0; j < n; j++) {
                    DbCursor w = view;
                    w.record = j;
                    char ws[16], wc[16];
                    double wt, we;
                    if (db_get_values(w, NULL, "sta", ws, "chan", wc, "time", &wt, "endtime", &we,
                                      (char *)NULL) == DB_INVALID) {
                        log_message(0, "grtr_sc_create: db_get_values() error.\n");
                        goto out;
                    }
                    if (strcmp(ws, s) || strcmp(wc, c) || !(wt <= t && t < we)) continue;
                    char path[1024] = "";
                    long mark = log_queue_mark();
                    db_external_file(w, "instrument", path, sizeof path);
                    log_flush_to_queue_mark(mark);
                    db_put_values(r, NULL, "response", resp_arr ? assoc_get(resp_arr, path) : NULL,
                                  (char *)NULL);
                    break;
                }
            }
        }
    }
    rc = 0;
out:
    /* The temporary selection is freed on success and on failure alike. */
    if (temp) db_free_view(view);
    return rc;
}

/* Adds factor times the samples of the source rows to the destination rows,
 * matching samples by time. Sample times are time + index x interval: a
 * running sum would drift on long segments. */
static int traccumulate(double factor, DbCursor dst, DbCursor src)
{
    /* dst and src give row ranges, the first row in record and the end in field. The source cursor
       only moves forward. */
    long dfirst, dend, sfirst, send;
    db_group_range(dst, &dfirst, &dend);
    db_group_range(src, &sfirst, &send);
    DbCursor s = src;
    s.field = DB_ALL;
    s.record = sfirst;
    double stime = 0, srate = 1;
    long sn = 0;
    void *sdata = NULL;
    db_get_values(s, NULL, "time", &stime, "samprate", &srate, "nsamp", &sn, "data", &sdata, (char *)NULL);
    double sdt = 1.0 / srate;
    double slast = stime + (double)(sn - 1) * sdt;
    for (long d = dfirst; d < dend; d++) {
        DbCursor r = dst;
        r.field = DB_ALL;
        r.record = d;
        double time = 0, rate = 1;
        long n = 0;
        void *data = NULL;
        db_get_values(r, NULL, "time", &time, "samprate", &rate, "nsamp", &n, "data", &data, (char *)NULL);
        float *out = (float *)data;
        double dt = 1.0 / rate;
        for (long i = 0; i < n && out; i++) {
            /* Destination samples above 1e30 are left as they are. */
            if (out[i] > 1e30f) continue;
            double t = time + (double)i * dt;
            /* Advances to the next source row once t passes the last sample of the current one. */
            while (t > slast && s.record < send - 1) {
                s.record++;
                db_get_values(s, NULL, "time", &stime, "samprate", &srate, "nsamp", &sn, "data", &sdata,
                              (char *)NULL);
                sdt = 1.0 / srate;
                slast = stime + (double)(sn - 1) * sdt;
            }
            /* Samples with no source coverage are set to 2e30, above the skip threshold. Coverage
               allows a tenth of a sample before the source start, and an earlier source row is
               never revisited. */
            if (t > slast || t < stime - 0.1 * sdt || !sdata) {
                out[i] = 2e30f;
                continue;
            }
            /* Takes the nearest source sample. With stime 10, sdt 0.025 and t 10.06, k is 2.4, so
               idx is 2. */
            double k = (t - stime) / sdt;
            long idx = (long)(k >= 0 ? k + 0.5 : k - 0.5);
            if (idx < 0) idx = 0;
            if (idx >= sn) idx = sn - 1;
            out[i] = out[i] + (float)(factor * ((float *)sdata)[idx]);
        }
    }
    return 0;
}

/* One run of consecutive trace rows with the same channel. u is its direction from hang and vang,
   and w is its projection on the target direction. */
typedef struct RotRun {
    long first, end;
    char chan[32];
    double u[3];
    double w;
} RotRun;

/* Combines the two or three channel runs found from base into one channel rotchan, pointing at
   azimuth hang and dip. Rows before base are left untouched, and the original run rows are
   replaced by the new rows. */
static int rotate(DbCursor tr, long base, const char *rotchan, double hang, double dip)
{
    long n = row_count(tr);
    RotRun runs[7];
    int nr = 0;
    char prev[32] = "";
    for (long i = base; i < n; i++) {
        DbCursor r = tr;
        r.field = DB_ALL;
        r.record = i;
        char c[32] = "";
        db_get_values(r, NULL, "chan", c, (char *)NULL);
        if (i == base || strcmp(c, prev)) {
            /* Stops at a seventh run; nr 7 then falls to the count check below. */
            if (nr == 6) {
                nr = 7;
                break;
            }
            if (nr > 0) runs[nr - 1].end = i;
            runs[nr].first = i;
            /* A run ends at the table end until the next run starts. */
            runs[nr].end = n;
            nr++;
            strcpy(prev, c);
        }
    }
    if (nr != 2 && nr != 3) {
        log_message(0, "getchannel: Cannot rotate with %ld input channels.\n", (long)nr);
        return -1;
    }
    const double rad = 0.017453292519943295;
    double h = hang * rad, dp = dip * rad;
    /* Target direction from hang and dip. hang 90 and dip 0 give (1, 0, 0). */
    double d[3] = {cos(dp) * sin(h), cos(dp) * cos(h), -sin(dp)};
    int m = 0;
    double best = -1.0;
    for (int p = 0; p < nr; p++) {
        DbCursor r = tr;
        r.field = DB_ALL;
        r.record = runs[p].first;
        double rh = 0, rv = 0;
        db_get_values(r, NULL, "hang", &rh, "vang", &rv, "chan", runs[p].chan, (char *)NULL);
        rh *= rad;
        rv *= rad;
        /* vang is measured from the vertical: vang 90 with hang 0 gives (0, 1, 0), and vang 0
           gives (0, 0, 1). */
        runs[p].u[0] = sin(rv) * sin(rh);
        runs[p].u[1] = sin(rv) * cos(rh);
        runs[p].u[2] = cos(rv);
        runs[p].w = d[0] * runs[p].u[0] + d[1] * runs[p].u[1] + d[2] * runs[p].u[2];
        /* The run with the largest |w| is m; its rows become the template for the new rows. */
        if (p == 0 || fabs(runs[p].w) > best) {
            m = p;
            best = fabs(runs[p].w);
        }
    }
    int pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    /* With three runs all three pairs are checked, and with two only the first pair. */
    for (int k = 0; k < (nr == 3 ? 3 : 1); k++) {
        RotRun *a = &runs[pairs[k][0]], *b = &runs[pairs[k][1]];
        double dot = a->u[0] * b->u[0] + a->u[1] * b->u[1] + a->u[2] * b->u[2];
        /* Channels whose directions have a dot product above 0.001 in size are refused. */
        if (fabs(dot) > 0.001) {
            log_message(0, "getchannel: Channels %s and %s are not orthogonal.\n", TEXT_SHOWN(a->chan), TEXT_SHOWN(b->chan));
            return -1;
        }
    }
    long F = -1, L = -1;
    DbCursor t = tr;
    t.field = DB_ALL;
    for (long i = runs[m].first; i < runs[m].end; i++) {
        t.record = i;
        /* Copies the template row into the scratch record, from which the new row is built. */
        if (db_get_record(t, NULL, 0) == DB_INVALID) {
            log_message(0, "getchannel: db_get_record() error.\n");
            return -1;
        }
        DbCursor sc = tr;
        sc.field = DB_ALL;
        sc.record = DB_SCRATCH_RECORD;
        long ns = 0;
        void *data = NULL;
        db_get_values(sc, NULL, "nsamp", &ns, "data", &data, (char *)NULL);
        float *nd = (float *)malloc((size_t)(ns > 0 ? ns : 1) * sizeof(float));
        if (!nd) {
            log_message(1, "getchannel: malloc() error.\n");
            return -1;
        }
        for (long j = 0; j < ns; j++) {
            float v = ((float *)data)[j];
            /* Samples above 1e30 are kept as they are; all others are scaled by the template's
               weight. */
            nd[j] = v > 1e30f ? v : (float)(v * runs[m].w);
        }
        /* vang dip+90 matches the target: cos(dip+90) equals -sin(dip), the d[2] used above. */
        db_put_values(sc, NULL, "chan", rotchan, "datatype", "t4", "hang", hang, "vang", dip + 90.0, "data",
                      (void *)nd, (char *)NULL);
        long rec = db_add_record(sc, NULL);
        if (rec == DB_INVALID) {
            log_message(0, "getchannel: db_add_record() error.\n");
            free(nd);
            return -1;
        }
        if (F < 0) F = rec;
        /* F and L give the range of the rows just added. */
        L = rec + 1;
    }
    DbCursor dst = tr;
    dst.record = F;
    /* The range is held in record and field, the form traccumulate reads. */
    dst.field = L;
    for (int p = 0; p < nr; p++) {
        /* Skips the template run and runs with a weight near zero. */
        if (p == m || fabs(runs[p].w) <= 1e-10) continue;
        DbCursor src = tr;
        src.record = runs[p].first;
        src.field = runs[p].end;
        traccumulate(runs[p].w, dst, src);
    }
    for (int p = 0; p < nr; p++)
        for (long i = runs[p].first; i < runs[p].end; i++) {
            t.record = i;
            trace_free(t);
        }
    t.record = DB_ALL;
    /* Freeing the original rows and then compacting moves the new rows down to start at base. */
    db_compact(t);
    trace_split(t, NULL, NULL);
    return 0;
}

/* Loads the traces of rows into *tr after its existing rows. It keeps only the first net and
   station loaded, then keeps the first channel, or rotates into rotchan. On return, record and
   field of *tr give the new rows' range and *nrows their count. */
int tbseis_getchannel(const char *net, const char *sta, const char *chan, double tstart, double tend,
                      const char *gap, int calib, const char *rotchan, double hang, double dip,
                      DbCursor rows, void *spare, int *nrows, DbCursor *tr)
{
    (void)spare;
    char tnet[32], tsta[32], tchan[32];
    /* Bounded copies, with "NULL" for an absent name, used only in messages. */
    snprintf(tnet, sizeof tnet, "%s", net ? net : "NULL");
    snprintf(tsta, sizeof tsta, "%s", sta ? sta : "NULL");
    snprintf(tchan, sizeof tchan, "%s", chan ? chan : "NULL");
    /* A gap mode that cannot be honoured is refused before anything is
     * loaded, so the caller's trace table is left as it was. */
    if (gap && (!strcmp(gap, "seg") || !strcmp(gap, "drop") || !strcmp(gap, "leave"))) {
    } else if (gap) {
        if (!strcmp(gap, "zero") || !strcmp(gap, "interp"))
            log_message(0, "grtr_sc_create: gap value '%s' not implemented yet.\n", TEXT_SHOWN(gap));
        else
            log_message(0, "grtr_sc_create: Illegal gap value '%s'.\n", TEXT_SHOWN(gap));
        log_message(0, "getchannel: grtr_sc_create(%s, %s, %s) error.\n", TEXT_SHOWN(tnet), TEXT_SHOWN(tsta), TEXT_SHOWN(tchan));
        return -1;
    }
    /* Rows already in *tr are counted so that only the rows appended after them are examined. */
    long base = tr->table != DB_INVALID ? row_count(*tr) : 0;
    if (base < 0) base = 0;
    if (grtr_sc_create(net, sta, chan, tstart, tend, gap, calib, 0, rows, tr) < 0) {
        log_message(0, "getchannel: grtr_sc_create(%s, %s, %s) error.\n", TEXT_SHOWN(tnet), TEXT_SHOWN(tsta), TEXT_SHOWN(tchan));
        return -1;
    }
    DbCursor t = *tr;
    t.field = DB_ALL;
    long n = row_count(t);
    char bnet[32] = "", bsta[32] = "";
    /* Cuts off every row from the first one whose net or station differs from the first new row. */
    for (long i = base; i < n; i++) {
        t.record = i;
        char rn[32], rs[32];
        if (db_get_values(t, NULL, "net", rn, "sta", rs, (char *)NULL) == DB_INVALID) {
            log_message(0, "getchannel: db_get_values() error.\n");
            return -1;
        }
        if (i == base) {
            strcpy(bnet, rn);
            strcpy(bsta, rs);
        } else if (strcmp(rn, bnet) || strcmp(rs, bsta)) {
            release_from(*tr, i);
            break;
        }
    }
    /* Without rotation only the first channel's run is kept. */
    if (!rotchan) {
        n = row_count(t);
        char bchan[32] = "";
        for (long i = base; i < n; i++) {
            t.record = i;
            char rc[32];
            if (db_get_values(t, NULL, "chan", rc, (char *)NULL) == DB_INVALID) {
                log_message(0, "getchannel: db_get_values() error.\n");
                return -1;
            }
            if (i == base) strcpy(bchan, rc);
            else if (strcmp(rc, bchan)) {
                release_from(*tr, i);
                break;
            }
        }
    } else if (rotate(*tr, base, rotchan, hang, dip) < 0) {
        return -1;
    }
    /* For example, base 4 and n 7 give nrows 3, record 4 and field 7. */
    n = row_count(*tr);
    *nrows = (int)(n - base);
    tr->record = base;
    tr->field = n;
    return 0;
}

/* argv[0] is the handle; -time, -twin and -endtime follow in pairs. */
int zutbseis_getchannel(int argc, char **argv, int *nrows, DbCursor *tr)
{
    ZUScg *g = zutbseis_get(argv[0]);
    if (!g) return -1;
    double tstart = 0, tend = 0;
    for (int i = 1; i < argc; i++) {
        const char *o = argv[i];
        if (strcmp(o, "-time") && strcmp(o, "-twin") && strcmp(o, "-endtime")) {
            log_message(0, "Unrecognized option %s", TEXT_SHOWN(o));
            return 1;
        }
        if (i + 1 >= argc) {
            log_message(0, "Need %s argument.", TEXT_SHOWN(o));
            return 1;
        }
        const char *v = argv[++i];
        if (!strcmp(o, "-time")) tstart = time_parse(v);
        else if (!strcmp(o, "-twin")) tend = tstart + text_to_double(v, NULL);
        else tend = time_parse(v);
    }
    /* Loads with the default "seg" gap mode and calibration, no pattern and no rotation, from the
       group's rows. */
    return tbseis_getchannel(NULL, NULL, NULL, tstart, tend, NULL, 1, NULL, 0.0, 0.0, g->rows, NULL, nrows,
                             tr);
}

int zutbseis_getsegment(int index, double *time, double *dt, int *nsamp, float **data, DbCursor tr)
{
    /* index counts from the cursor's record, which tbseis_getchannel sets to the first new row;
       below 0 reads that record itself. */
    if (index >= 0) tr.record += index;
    tr.field = DB_ALL;
    long n = 0;
    double rate = 0;
    void *d = NULL;
    if (db_get_values(tr, NULL, "time", time, "nsamp", &n, "samprate", &rate, "data", &d, (char *)NULL) ==
        DB_INVALID) {
        log_message(0, "zutbseis_getsegment: db_get_values() error.\n");
        return -1;
    }
    *nsamp = (int)n;
    *dt = 1.0 / rate;
    *data = (float *)d;
    return 0;
}

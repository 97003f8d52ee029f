/* Station-channel cache: build by worker threads, subsets, queries. */
#include "zuscv.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pmtcomp.h"
#include "waveseg.h"

/* Maps each handle text to its ZUSCV; created on the first successful open in zuscv_create and
   looked up by zuscv_get while module_mutex is held. */
static AssocArray *registry = NULL;
/* Counts every ZUSCV registered and is never decremented, so handles are not reused: the third
   cache built gets "zuscv3" even if the first two were destroyed. */
static int instance = 0;
/* Held by zuscv_create across opening and registering a cache, and by zuscv_get, so two creators
   cannot take the same instance number. */
static pthread_mutex_t module_mutex = PTHREAD_MUTEX_INITIALIZER;
/* Set by a -v option in any zuscv_create call and never cleared, so it turns on progress logging
   for every cache built afterwards. */
static int verbose = 0;

/* Row numbers (and, in the match caches, small integers) are stored directly as pointer values in
   lists and maps, so those containers own nothing and are freed with a NULL item destructor. */
#define ROWNUM(p) ((long)(intptr_t)(p))
#define ROWPTR(r) ((void *)(intptr_t)(r))

static void free_text(void *p) { free(p); }

/* Frees a worker's per-key entry; its row list holds row numbers, not allocations, so no item
   destructor is given. */
static void free_thread_stachan(void *p)
{
    ZUSCVThreadStaChan *t = (ZUSCVThreadStaChan *)p;
    if (!t) return;
    list_free(t->rows, NULL);
    free(t);
}

/* Frees a cache entry or a caller-owned record from zuscv_subset: the three row lists, the owned
   key copy and the site search state kept by zuscv_get_latlonelev. */
static void free_stachan_entry(void *p)
{
    ZUSCVStaChan *s = (ZUSCVStaChan *)p;
    if (!s) return;
    list_free(s->wfdiscrows, NULL);
    list_free(s->arrivalrows, NULL);
    list_free(s->detectionrows, NULL);
    free(s->key);
    if (s->site_hook) search_cache_free(&s->site_hook);
    free(s);
}

/* Releases a table's search state and its two field-name lists; the row list holds row numbers
   only. */
static void free_table(void *p)
{
    ZUSCVTable *t = (ZUSCVTable *)p;
    if (!t) return;
    if (t->hook) search_cache_free(&t->hook);
    list_free(t->key_fields, free_text);
    list_free(t->table_fields, free_text);
    list_free(t->rows, NULL);
    free(t);
}

/* Frees every allocation of a cache but does not close its database, so callers close it first. */
static void free_scv(ZUSCV *scv)
{
    if (!scv) return;
    free(scv->dbname);
    /* Slots are records stored inside the threads list, so only their own lists and maps are freed
       here and the list itself is freed without a destructor. */
    for (long i = 0; i < list_count(scv->threads); i++) {
        ZUSCVThread *t = (ZUSCVThread *)list_get(scv->threads, i);
        list_free(t->rows, NULL);
        assoc_free(t->stachans_arr, free_thread_stachan);
    }
    list_free(scv->threads, NULL);
    assoc_free(scv->tables, free_table);
    list_free(scv->stachan_accept_cache, free_text);
    list_free(scv->stachan_reject_cache, free_text);
    assoc_free(scv->stachans_arr, free_stachan_entry);
    list_free(scv->stachan_keys, NULL);
    free(scv);
}

/* ------------------------------------------------------------- creation */

static int locate_field(ZUSCVTable *t, const char *table, const char *field, long *offset, long *size)
{
    /* Looks the field up by name on the table cursor and reads its byte offset and width inside a
       fixed-width record; the table name argument is unused. */
    DbCursor f = db_locate(t->db, NULL, NULL, field, NULL);
    if (f.field == DB_INVALID) return -1;
    db_get_property(f, DB_PROP_FIELD_OFFSET, offset);
    db_get_property(f, DB_PROP_FIELD_WIDTH, size);
    (void)table;
    return 0;
}

/* Fills the offsets that zuscv_read_fields needs to read sta, chan, time and endtime straight from
   raw record bytes; sta, chan and time are required, endtime is optional. */
static int zuscv_set_offsets(ZUSCV *scv, const char *name, ZUSCVTable *t)
{
    t->db = db_locate(scv->db, NULL, name, DB_ALL_NAME, DB_ALL_NAME);
    if (t->db.table == DB_INVALID) {
        log_message(0, "zuscv_create: Cannot lookup %s table for database %s.\n", TEXT_SHOWN(name), TEXT_SHOWN(scv->dbname));
        return -1;
    }
    db_get_property(t->db, DB_PROP_RECORD_SIZE, &t->record_size);
    if (locate_field(t, name, "sta", &t->sta_offset, &t->sta_size) < 0) {
        log_message(0, "zuscv_set_offsets: Cannot lookup sta field in table %s.\n", TEXT_SHOWN(name));
        return -1;
    }
    if (locate_field(t, name, "chan", &t->chan_offset, &t->chan_size) < 0) {
        log_message(0, "zuscv_set_offsets: Cannot lookup chan field in table %s.\n", TEXT_SHOWN(name));
        return -1;
    }
    if (locate_field(t, name, "time", &t->time_offset, &t->time_size) < 0) {
        log_message(0, "zuscv_set_offsets: Cannot lookup time field in table %s.\n", TEXT_SHOWN(name));
        return -1;
    }
    /* The mark lets the log lines written by a failed endtime lookup be discarded, since a table
       without endtime is expected. */
    long mark = log_queue_mark();
    if (locate_field(t, name, "endtime", &t->endtime_offset, &t->endtime_size) < 0) {
        /* An offset of -1 tells zuscv_read_fields to use the row's time as its endtime. */
        t->endtime_offset = -1;
        t->endtime_size = 0;
        log_flush_to_queue_mark(mark);
    }
    return 0;
}

/* key_fields names the fields of the query pattern and table_fields the matching fields of the
   table; "time::endtime" names a span, so a pattern span is matched against a row span, or against
   the single time of an arrival or detection row. */
static void set_keys(ZUSCVTable *t, const char *name)
{
    if (!strcmp(name, "instrument")) {
        t->key_fields = list_of_strings("inid", (char *)NULL);
        t->table_fields = list_of_strings("inid", (char *)NULL);
    } else if (!strcmp(name, "arrival") || !strcmp(name, "detection")) {
        t->key_fields = list_of_strings("sta", "chan", "time::endtime", (char *)NULL);
        t->table_fields = list_of_strings("sta", "chan", "time", (char *)NULL);
    } else {
        t->key_fields = list_of_strings("sta", "chan", "time::endtime", (char *)NULL);
        t->table_fields = list_of_strings("sta", "chan", "time::endtime", (char *)NULL);
    }
}

/* Turns "sta:chan" pairs into "sta chan" so they can be compared with the "sta chan" map keys; for
   example "ABC:BHZ,XY_*" becomes the items "ABC BHZ" and "XY_*". */
static ItemList *split_expressions(char *text)
{
    text_replace_all(text, ":", " ");
    return list_split(text, ",");
}

/* Parses options, opens the database read-write, builds a ZUSCV with three scanned and three
   search tables and nthreads worker slots, registers it, and then builds its cache through
   zuscv_subset_cache; on success the new handle is copied into handle, which must hold the
   formatted name. */
int zuscv_create(int argc, char **argv, char *handle)
{
    if (argc < 1) {
        log_message(0, "usage: zuscv_create [-tstart tstart] [-tend tend] [-stachan_accept expr1[,expr2[...]]] [-stachan_reject expr1[,expr2[...]]] [-nthreads nthreads] dbname\n");
        return -1;
    }
    double tstart = ZUSCV_NO_TIME, tend = ZUSCV_NO_TIME;
    ItemList *accept = NULL, *reject = NULL;
    int nthreads = 1;
    int i = 0;
    int rc = -1;
    /* Options must come before the database name: the loop stops at the first argument not
       starting with '-'. */
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *o = argv[i];
        if (!strcmp(o, "-v")) {
            verbose = 1;
            continue;
        }
        if (strcmp(o, "-tstart") && strcmp(o, "-tend") && strcmp(o, "-stachan_accept") &&
            strcmp(o, "-stachan_reject") && strcmp(o, "-nthreads")) {
            log_message(0, "zuscv_create: Unrecognized option %s\n", TEXT_SHOWN(o));
            goto done;
        }
        if (i + 1 >= argc) {
            log_message(0, "zuscv_create: Need %s argument.\n", TEXT_SHOWN(o));
            goto done;
        }
        char *v = argv[++i];
        if (!strcmp(o, "-tstart")) {
            if (time_parse_zone(v, &tstart) != 0) {
                log_message(0, "zuscv_create: Unable to parse -tstart argument '%s'.\n", TEXT_SHOWN(v));
                goto done;
            }
        } else if (!strcmp(o, "-tend")) {
            if (time_parse_zone(v, &tend) != 0) {
                log_message(0, "zuscv_create: Unable to parse -tend argument '%s'.\n", TEXT_SHOWN(v));
                goto done;
            }
        } else if (!strcmp(o, "-stachan_accept")) {
            /* A repeated option replaces the earlier list rather than adding to it. */
            list_free(accept, free_text);
            accept = split_expressions(v);
        } else if (!strcmp(o, "-stachan_reject")) {
            list_free(reject, free_text);
            reject = split_expressions(v);
        } else {
            /* atoi returns 0 for text that is not a number, which the thread-count check below
               rejects. */
            nthreads = atoi(v);
        }
    }
    /* Exactly one positional argument, the database name, must remain. */
    if (i >= argc) {
        log_message(0, "zuscv_create: Need dbname argument.\n");
        goto done;
    }
    if (i + 1 < argc) {
        log_message(0, "zuscv_create: Unrecognized arguments.\n");
        goto done;
    }
    /* The chunk size divides by the thread count. */
    if (nthreads < 1) {
        log_message(0, "zuscv_create: -nthreads %d: need at least 1 thread.\n", nthreads);
        goto done;
    }
    const char *dbname = argv[i];
    char myhandle[64];
    {
        /* Every exit from this block unlocks the mutex before leaving it, on the success path and
           through the fail label alike. */
        pthread_mutex_lock(&module_mutex);
        ZUSCV *scv = NULL;
        DbCursor db;
        if (db_open(dbname, "r+", &db) < 0) {
            log_message(0, "zuscv_create: db_open(%s) error.\n", TEXT_SHOWN(dbname));
            pthread_mutex_unlock(&module_mutex);
            goto done;
        }
        /* The registry is created on the first call that gets this far. */
        if (!registry && !(registry = assoc_new())) goto fail;
        scv = (ZUSCV *)calloc(1, sizeof(ZUSCV));
        if (!scv) {
            log_message(1, "zuscv_create: malloc(ZUSCV) error");
            goto fail;
        }
        scv->db = db;
        scv->dbname = strdup(dbname);
        if (!(scv->tables = assoc_new())) {
            log_message(0, "zuscv_create: assoc_new(tables) error.\n");
            goto fail;
        }
        const char *main_tables[] = {"wfdisc", "arrival", "detection"};
        for (int k = 0; k < 3; k++) {
            ZUSCVTable *t = (ZUSCVTable *)calloc(1, sizeof(ZUSCVTable));
            if (!t) {
                log_message(1, "zuscv_create: malloc(ZUSCVTable) error.\n");
                goto fail;
            }
            /* The table is added to the map before it is filled so that free_scv releases it if a
               later step fails. */
            assoc_set(scv->tables, main_tables[k], t);
            if (zuscv_set_offsets(scv, main_tables[k], t) < 0) {
                log_message(0, "zuscv_create: zuscv_set_offsets (%s) error.\n", main_tables[k]);
                goto fail;
            }
            set_keys(t, main_tables[k]);
        }
        /* These tables are only searched, never scanned by the workers, so they need a cursor and
           key fields but no field offsets. */
        const char *search_tables[] = {"calibration", "sensor", "instrument"};
        for (int k = 0; k < 3; k++) {
            ZUSCVTable *t = (ZUSCVTable *)calloc(1, sizeof(ZUSCVTable));
            if (!t) {
                log_message(1, "zuscv_create: malloc(ZUSCVTable) error.\n");
                goto fail;
            }
            assoc_set(scv->tables, search_tables[k], t);
            t->db = db_locate(scv->db, NULL, search_tables[k], DB_ALL_NAME, DB_ALL_NAME);
            if (t->db.table == DB_INVALID) {
                log_message(0, "zuscv_create: Cannot lookup %s table for database %s.\n", search_tables[k],
                            TEXT_SHOWN(dbname));
                goto fail;
            }
            set_keys(t, search_tables[k]);
        }
        /* The time window stays unset until zuscv_subset_cache applies the caller's bounds. */
        scv->tstart = ZUSCV_NO_TIME;
        scv->tend = ZUSCV_NO_TIME;
        scv->threads = list_new_records(nthreads, sizeof(ZUSCVThread));
        if (!scv->threads) {
            log_message(0, "zuscv_create: list_new_records(threads) error.\n");
            goto fail;
        }
        /* Each slot is copied into the list by value; prepare_slot gives it its row list and map
           before every table is scanned. */
        for (int k = 0; k < nthreads; k++) {
            ZUSCVThread slot;
            memset(&slot, 0, sizeof slot);
            slot.scv = scv;
            slot.index = k;
            list_push(scv->threads, &slot);
        }
        /* The counter is raised before formatting, so the first handle is "zuscv1". */
        instance++;
        snprintf(myhandle, sizeof myhandle, "zuscv%d", instance);
        assoc_set(registry, myhandle, scv);
        pthread_mutex_unlock(&module_mutex);
        goto built;
    fail:
        pthread_mutex_unlock(&module_mutex);
        /* Before scv exists only the database is open, so it is closed directly. */
        if (scv) {
            db_close(scv->db);
            free_scv(scv);
        } else {
            db_close(db);
        }
        goto done;
    }
built:
    /* zuscv_subset_cache deep-copies the filter lists, so freeing accept and reject at done does
       not affect the cache. */
    if (zuscv_subset_cache(myhandle, accept, reject, tstart, tend) < 0) {
        log_message(0, "zuscv_create: zuscv_subset_cache(%s) error.\n", TEXT_SHOWN(myhandle));
        /* A cache whose first build failed is of no use to anyone: take it
         * back rather than hand out its handle. */
        long mark = log_queue_mark();
        /* The mark discards zuscv_destroy's own log lines, leaving only the build error above. */
        zuscv_destroy(myhandle);
        log_flush_to_queue_mark(mark);
        goto done;
    }
    strcpy(handle, myhandle);
    rc = 0;
done:
    list_free(accept, free_text);
    list_free(reject, free_text);
    return rc;
}

/* Looks the handle up under the mutex; the messages tell "no cache created yet" apart from
   "unknown handle", and a NULL handle counts as unknown. */
ZUSCV *zuscv_get(const char *handle)
{
    pthread_mutex_lock(&module_mutex);
    int none = registry == NULL;
    ZUSCV *scv = (!none && handle) ? (ZUSCV *)assoc_get(registry, handle) : NULL;
    pthread_mutex_unlock(&module_mutex);
    if (none) log_message(0, "zuscv_get: No scvs");
    else if (!scv) log_message(0, "zuscv_get: Cannot find %s", TEXT_SHOWN(handle ? handle : "(null)"));
    return scv;
}

/* Writes net_sta_chan, with _loc appended when a location exists, into out, which must hold 128
   bytes; for example net "XX", station "ABC", channel "BHZ" and location "-" give "XX_ABC_BHZ". */
int zuscv_get_nscl(ZUSCV *scv, const char *sta, const char *chan, char *out)
{
    char net[64] = "", ssta[64] = "", schan[64] = "", loc[64] = "";
    /* A name without a seed mapping is written as it is, without complaint. */
    long mark = log_queue_mark();
    /* A failed lookup leaves its outputs empty and its log lines discarded, so an unmapped name
       still yields a string, possibly with empty parts. */
    if (db_seed_network(scv->db, sta, net, sizeof net, ssta, sizeof ssta) < 0) log_flush_to_queue_mark(mark);
    mark = log_queue_mark();
    if (db_seed_location(scv->db, sta, chan, schan, sizeof schan, loc, sizeof loc) < 0) log_flush_to_queue_mark(mark);
    if (!loc[0] || !strcmp(loc, "-"))
        snprintf(out, 128, "%s_%s_%s", net, ssta, schan);
    else
        snprintf(out, 128, "%s_%s_%s_%s", net, ssta, schan, loc);
    return 0;
}

/* Returns 1 if any expression in exprs matches the station-channel, else 0; answers are cached per
   "sta chan" key in *cache, which belongs to one worker, so the text match and NSCL lookup run
   once per key per chunk. */
static int zuscv_match_stachan(ZUSCV *scv, const char *sta, const char *chan, ItemList *exprs,
                               AssocArray **cache)
{
    char key[64];
    snprintf(key, sizeof key, "%s %s", sta, chan);
    if (*cache) {
        void *v = assoc_get(*cache, key);
        /* Answers are stored as answer + 1, so a stored 0 becomes 1 and can be told apart from a
           missing key, for which assoc_get returns NULL; a stored 1 (answer 0) comes back as 0. */
        if (v) return (int)ROWNUM(v) - 1;
    }
    /* An empty expression list matches nothing and its answer is not cached. */
    if (list_count(exprs) < 1) return 0;
    char nscl[128];
    zuscv_get_nscl(scv, sta, chan, nscl);
    int answer = 0;
    for (long i = 0; i < list_count(exprs) && !answer; i++) {
        const char *item = (const char *)list_get(exprs, i);
        /* Each expression is trimmed; blank ones and ones starting with '#' are skipped, and the
           loop ends at the first match. */
        if (!item || !item[0]) continue;
        char *e = strdup(item);
        if (!e) continue;
        text_trim(e);
        /* An expression holding a space came from a "sta:chan" pair and is matched against the
           "sta chan" key; any other is matched against the NSCL name. */
        if (e[0] && e[0] != '#') answer = text_matches(strchr(e, ' ') ? key : nscl, e) == 1;
        free(e);
    }
    /* If the cache cannot be created the answer is still returned, only not remembered. */
    if (!*cache) *cache = assoc_new();
    if (!*cache) log_error(0, "zuscv_match_stachan: assoc_new(stachan_arr) error.\n");
    else assoc_set(*cache, key, ROWPTR(answer + 1));
    return answer;
}

/* ----------------------------------------------------------------- build */

static void copy_field(const char *rec, long offset, long size, char *out, size_t outsize)
{
    long i = 0;
    while (i < size && (rec[offset + i] == ' ' || rec[offset + i] == '\t')) i++;
    size_t n = 0;
    while (i < size && rec[offset + i] != ' ' && rec[offset + i] != '\t' && rec[offset + i] != '\n' &&
           n + 1 < outsize)
        out[n++] = rec[offset + i++];
    out[n] = '\0';
}

/* Reads sta, chan, time and endtime from raw row bytes at the offsets found by zuscv_set_offsets;
   sta and chan must hold 32 bytes, and a missing sta, chan or time leaves the later outputs empty
   or unset. */
static int zuscv_read_fields(ZUSCVTable *t, long row, char *sta, char *chan, double *time, double *endtime)
{
    sta[0] = chan[0] = '\0';
    *time = *endtime = ZUSCV_NO_TIME;
    char rec[1025];
    /* At most 1024 bytes of the record are copied, and the copy is terminated so field scans stop
       there. */
    long size = t->record_size < 1024 ? t->record_size : 1024;
    memcpy(rec, t->data + row * t->record_size, (size_t)size);
    rec[size] = '\0';
    copy_field(rec, t->sta_offset, t->sta_size, sta, 32);
    if (!sta[0]) return 0;
    copy_field(rec, t->chan_offset, t->chan_size, chan, 32);
    if (!chan[0]) return 0;
    char num[64];
    copy_field(rec, t->time_offset, t->time_size, num, sizeof num);
    if (!num[0]) return 0;
    *time = text_to_double(num, NULL);
    /* Tables without endtime (arrival, detection) get a zero-length span at time. */
    if (t->endtime_offset < 0) {
        *endtime = *time;
    } else {
        copy_field(rec, t->endtime_offset, t->endtime_size, num, sizeof num);
        *endtime = num[0] ? text_to_double(num, NULL) : ZUSCV_NO_TIME;
    }
    return 0;
}

/* Worker body, run for rows first through first + count - 1 of the slot's table: it writes only
   the slot's rows and map and only reads the shared ZUSCV, so slots can run at the same time;
   merge_slot later combines them. */
static long zuscv_comp_create_cache(long first, long count, void *arg)
{
    ZUSCVThread *slot = (ZUSCVThread *)arg;
    ZUSCV *scv = slot->scv;
    ZUSCVTable *t = (ZUSCVTable *)assoc_get(scv->tables, slot->table);
    AssocArray *acache = NULL, *rcache = NULL;
    long result = 0;
    if (verbose) log_info("Starting %s thread %d from %ld to %ld\n", slot->table, slot->index, first, first + count - 1);
    for (long r = first; r < first + count; r++) {
        char sta[32], chan[32];
        double time, endtime;
        zuscv_read_fields(t, r, sta, chan, &time, &endtime);
        if (!sta[0] || !strcmp(sta, "-")) continue;
        /* A row without a channel is skipped like one without a station:
         * stopping the chunk here would make what is cached depend on how
         * the rows were split among the workers. */
        if (!chan[0] || !strcmp(chan, "-")) continue;
        /* A row whose endtime is unset keeps passing this test and the tstart test below. */
        if (time > endtime) continue;
        /* Bounds at or above 9e19 count as unset; otherwise a row is kept only if its span
           overlaps the window, so with tstart 100 a row from 50 to 90 is dropped and one from 50
           to 120 is kept. */
        if (scv->tstart < 9e19 && scv->tstart > endtime) continue;
        if (scv->tend < 9e19 && scv->tend < time) continue;
        /* Rejection is tested first, so a station-channel matching both lists is dropped. */
        if (scv->stachan_reject_cache && zuscv_match_stachan(scv, sta, chan, scv->stachan_reject_cache, &rcache))
            continue;
        if (scv->stachan_accept_cache && !zuscv_match_stachan(scv, sta, chan, scv->stachan_accept_cache, &acache))
            continue;
        /* Row numbers are pushed in increasing order, so each slot's lists are sorted. */
        list_push(slot->rows, ROWPTR(r));
        char key[64];
        snprintf(key, sizeof key, "%s %s", sta, chan);
        ZUSCVThreadStaChan *e = (ZUSCVThreadStaChan *)assoc_get(slot->stachans_arr, key);
        /* The first row of a key starts its span; later rows only widen it below. */
        if (!e) {
            e = (ZUSCVThreadStaChan *)calloc(1, sizeof *e);
            if (!e) {
                log_message(1, "zuscv_comp_create_cache: malloc(ZUSCVThreadStaChan) error.\n");
                result = -1;
                break;
            }
            e->tstart = time;
            e->tend = endtime;
            if (!(e->rows = list_new(16))) {
                free(e);
                log_message(1, "zuscv_comp_create_cache: list_new(tsc) error.\n");
                result = -1;
                break;
            }
            assoc_set(slot->stachans_arr, key, e);
        }
        list_push(e->rows, ROWPTR(r));
        if (time < e->tstart) e->tstart = time;
        if (endtime > e->tend) e->tend = endtime;
    }
    if (verbose) log_info("Done %s thread %d from %ld to %ld\n", slot->table, slot->index, first, first + count - 1);
    /* Both caches hold integers, not allocations, so no destructor is given. */
    assoc_free(acache, NULL);
    assoc_free(rcache, NULL);
    return result;
}

/* Readies a slot for one table: the row list and map from the previous table are freed (merge_slot
   copied their row numbers) and fresh ones are created. */
static int prepare_slot(ZUSCV *scv, ZUSCVThread *slot, int index, const char *name, DbCursor db)
{
    slot->scv = scv;
    slot->db = db;
    slot->index = index;
    snprintf(slot->table, sizeof slot->table, "%s", name);
    list_free(slot->rows, NULL);
    assoc_free(slot->stachans_arr, free_thread_stachan);
    slot->stachans_arr = NULL;
    if (!(slot->rows = list_new(1024))) {
        log_message(0, "zuscv_create_cache_process_threads: list_new(scvt->rows,%s) error.\n", TEXT_SHOWN(name));
        return -1;
    }
    if (!(slot->stachans_arr = assoc_new())) {
        log_message(0, "zuscv_create_cache_process_threads: assoc_new(scvt->stachans_arr) error.\n");
        return -1;
    }
    return 0;
}

/* Appends the slot's rows to the table's row list and, per key, widens the cache entry's span and
   appends the rows to the entry's list for this table, creating the entry on first sight. */
static int merge_slot(ZUSCV *scv, ZUSCVTable *t, ZUSCVThread *slot, const char *name)
{
    for (long i = 0; i < list_count(slot->rows); i++) list_push(t->rows, list_get(slot->rows, i));
    ItemList *keys = assoc_keys(slot->stachans_arr);
    for (long i = 0; i < list_count(keys); i++) {
        const char *key = (const char *)list_get(keys, i);
        ZUSCVThreadStaChan *w = (ZUSCVThreadStaChan *)assoc_get(slot->stachans_arr, key);
        ZUSCVStaChan *e = (ZUSCVStaChan *)assoc_get(scv->stachans_arr, key);
        if (!e) {
            /* A new entry gets all three row lists at once, so entries made from any table can
               take rows from the others. */
            e = (ZUSCVStaChan *)calloc(1, sizeof *e);
            if (!e) {
                log_message(1, "zuscv_create_cache_process_threads: malloc(ZUSCVStaChan) error.\n");
                list_free(keys, NULL);
                return -1;
            }
            e->tstart = w->tstart;
            e->tend = w->tend;
            e->wfdiscrows = list_new(16);
            e->arrivalrows = list_new(16);
            e->detectionrows = list_new(16);
            if (!e->wfdiscrows || !e->arrivalrows || !e->detectionrows) {
                log_message(0, "zuscv_create_cache_process_threads: list_new(wfdiscrows) error.\n");
                free_stachan_entry(e);
                list_free(keys, NULL);
                return -1;
            }
            assoc_set(scv->stachans_arr, key, e);
        }
        if (w->tstart < e->tstart) e->tstart = w->tstart;
        if (w->tend > e->tend) e->tend = w->tend;
        /* Any table name other than wfdisc and arrival goes to the detection list. */
        ItemList *dst = !strcmp(name, "wfdisc") ? e->wfdiscrows
                        : !strcmp(name, "arrival") ? e->arrivalrows
                                                   : e->detectionrows;
        for (long k = 0; k < list_count(w->rows); k++) list_push(dst, list_get(w->rows, k));
    }
    list_free(keys, NULL);
    return 0;
}

/* Scans one table with the cache's worker slots and merges their results into the table's row list
   and the entry map; a table with no records adds nothing. */
static int zuscv_create_cache_process_threads(ZUSCV *scv, const char *name)
{
    ZUSCVTable *t = (ZUSCVTable *)assoc_get(scv->tables, name);
    DbCursor tc = db_locate(scv->db, NULL, name, NULL, NULL);
    long n = 0;
    db_get_property(tc, DB_PROP_RECORD_COUNT, &n);
    if (n < 1) return 0;
    long nslots = list_count(scv->threads);
    /* With one slot the scan runs in the calling thread without a pool. */
    if (nslots <= 1) {
        ZUSCVThread *slot = (ZUSCVThread *)list_get(scv->threads, 0);
        if (prepare_slot(scv, slot, 0, name, tc) < 0) return -1;
        /* t->data must be set before zuscv_comp_create_cache reads rows through it. */
        db_get_property(t->db, DB_PROP_RECORDS, &t->data);
        if (verbose)
            log_diagnostic("zuscv_create_cache_process_threads: Processing %ld %s records starting at 0x%16.16lX ...\n",
                           n, name, (unsigned long)(uintptr_t)t->data);
        if (zuscv_comp_create_cache(0, n, slot) < 0) {
            log_message(0, "zuscv_create_cache_process_threads: zuscv_comp_create_cache() error.\n");
            return -1;
        }
        if (verbose) log_diagnostic("zuscv_create_cache_process_threads: done.\n");
        return merge_slot(scv, t, slot, name);
    }
    Pmtcomp *pool = pmtcomp_create();
    if (!pool) {
        log_message(0, "zuscv_create_cache_process_threads: pmtcomp_create() error.\n");
        return -1;
    }
    /* Work is cut into contiguous chunks of at least 10000 rows; for example 25000 rows on 4 slots
       give 25000/4 + 1 = 6251, raised to 10000, so slots 0 to 2 get 10000, 10000 and 5000 rows and
       slot 3 is not used. */
    long chunk = n / nslots + 1;
    if (chunk < 10000) chunk = 10000;
    long next = 0;
    int used = 0;
    for (long i = 0; i < nslots && next < n; i++) {
        ZUSCVThread *slot = (ZUSCVThread *)list_get(scv->threads, i);
        if (prepare_slot(scv, slot, (int)i, name, tc) < 0) {
            pmtcomp_destroy(pool);
            return -1;
        }
        /* The last used chunk takes whatever remains. */
        long count = n - next < chunk ? n - next : chunk;
        if (pmtcomp_addthread(pool, zuscv_comp_create_cache, next, count, slot) != 0) {
            log_message(0, "zuscv_create_cache_process_threads: pmtcomp_addthread() error.\n");
            pmtcomp_destroy(pool);
            return -1;
        }
        next += count;
        used++;
    }
    /* The records pointer is read before pmtcomp_processthreads runs the workers, which read rows
       through it. */
    db_get_property(t->db, DB_PROP_RECORDS, &t->data);
    if (verbose) log_diagnostic("zuscv_create_cache_process_threads: Processing %ld %s records...\n", n, name);
    pmtcomp_processthreads(pool);
    if (verbose) log_diagnostic("zuscv_create_cache_process_threads: done.\n");
    for (long i = 0; i < pmtcomp_nthreads(pool); i++) {
        PmtcompThead *w = (PmtcompThead *)list_get(pool->threads, i);
        /* A negative or positive worker result fails the whole table, before any slot is merged. */
        if (w->result < 0) {
            log_message(0, "zuscv_create_cache_process_threads: zuscv_comp_create_cache(%ld) error.\n", i);
            pmtcomp_destroy(pool);
            return -1;
        }
        if (w->result > 0) {
            log_message(0, "zuscv_create_cache_process_threads: zuscv_comp_create_cache(%ld) database error.\n", i);
            pmtcomp_destroy(pool);
            return -1;
        }
    }
    if (verbose) log_diagnostic("zuscv_create_cache_process_threads: Merging %s records...\n", name);
    /* Only slots prepared for this table are merged; the others still hold rows from a previous
       table. Merging in slot order keeps the table's row list and each entry's lists in increasing
       row order. */
    for (int i = 0; i < used; i++) {
        if (merge_slot(scv, t, (ZUSCVThread *)list_get(scv->threads, i), name) < 0) {
            pmtcomp_destroy(pool);
            return -1;
        }
    }
    if (verbose) log_diagnostic("zuscv_create_cache_process_threads: done.\n");
    pmtcomp_destroy(pool);
    return 0;
}

/* list_sort passes the addresses of the items, so each is a pointer to a text pointer. */
static int cmp_text(const void *a, const void *b, void *priv)
{
    (void)priv;
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

/* Rebuilds the cache from scratch: it clears the three tables' row lists, the entry map and the
   sorted key list, scans wfdisc, arrival and detection in that order, then lists the keys in
   sorted order and fills each entry's key, sta and chan. */
int zuscv_create_cache(const char *handle)
{
    ZUSCV *scv = zuscv_get(handle);
    if (!scv) {
        log_message(0, "zuscv_create_cache: zuscv_get(%s) error.\n", TEXT_SHOWN(handle));
        return -1;
    }
    const char *names[] = {"wfdisc", "arrival", "detection"};
    for (int k = 0; k < 3; k++) {
        ZUSCVTable *t = (ZUSCVTable *)assoc_get(scv->tables, names[k]);
        list_free(t->rows, NULL);
        if (!(t->rows = list_new(1024))) {
            log_message(0, "zuscv_create_cache: list_new(scvtb[%s]->rows) error.\n", names[k]);
            return -1;
        }
    }
    /* Entries from the previous build are freed here, so records obtained earlier from
       zuscv_subset must not rely on them. */
    assoc_free(scv->stachans_arr, free_stachan_entry);
    if (!(scv->stachans_arr = assoc_new())) {
        log_message(0, "zuscv_create_cache: assoc_new(stachans_arr) error.\n");
        return -1;
    }
    /* The old key list's items belonged to the map freed above, so the list is freed without
       touching them. */
    list_free(scv->stachan_keys, NULL);
    scv->stachan_keys = NULL;
    for (int k = 0; k < 3; k++) {
        /* A failure leaves the tables and map partly filled and stachan_keys NULL until the next
           successful rebuild. */
        if (zuscv_create_cache_process_threads(scv, names[k]) < 0) {
            log_message(0, "zuscv_create_cache: zuscv_create_cache_process_threads (%s) error.\n", names[k]);
            return -1;
        }
    }
    /* Keys of the map: texts owned by the map, valid until it changes. */
    scv->stachan_keys = assoc_keys(scv->stachans_arr);
    list_sort(scv->stachan_keys, cmp_text, NULL);
    for (long i = 0; i < list_count(scv->stachan_keys); i++) {
        const char *key = (const char *)list_get(scv->stachan_keys, i);
        ZUSCVStaChan *e = (ZUSCVStaChan *)assoc_get(scv->stachans_arr, key);
        free(e->key);
        /* The entry keeps its own copy of the key so that it outlives the map's text. */
        e->key = strdup(key);
        /* Splits "sta chan" at the first space; for example "ABC BHZ" gives sta "ABC" and chan
           "BHZ", with sta cut to 31 characters. */
        const char *sp = strchr(key, ' ');
        size_t sl = sp ? (size_t)(sp - key) : strlen(key);
        if (sl > 31) sl = 31;
        memcpy(e->sta, key, sl);
        e->sta[sl] = '\0';
        snprintf(e->chan, sizeof e->chan, "%s", sp ? sp + 1 : "");
    }
    return 0;
}

/* Deep-copies a list of texts into a list of the same length; NULL items stay NULL. */
static ItemList *copy_list(ItemList *src)
{
    long n = list_count(src);
    ItemList *l = list_new(n);
    if (!l) return NULL;
    for (long i = 0; i < n; i++) {
        const char *s = (const char *)list_get(src, i);
        list_set(l, i, s ? strdup(s) : NULL);
    }
    return l;
}

/* Updates the filters and time window of a cache, then rebuilds it with zuscv_create_cache. */
int zuscv_subset_cache(const char *handle, ItemList *accept, ItemList *reject, double tstart, double tend)
{
    ZUSCV *scv = zuscv_get(handle);
    if (!scv) {
        log_message(0, "zuscv_subset_cache: zuscv_get(%s) error.\n", TEXT_SHOWN(handle));
        return -1;
    }
    /* A NULL list leaves the current filter as it is, while an empty list clears it. */
    if (accept) {
        list_free(scv->stachan_accept_cache, free_text);
        scv->stachan_accept_cache = NULL;
        if (list_count(accept) > 0 && !(scv->stachan_accept_cache = copy_list(accept))) {
            log_message(0, "zuscv_subset_cache: list_new(stachan_accept_cache) error.\n");
            return -1;
        }
    }
    if (reject) {
        list_free(scv->stachan_reject_cache, free_text);
        scv->stachan_reject_cache = NULL;
        if (list_count(reject) > 0 && !(scv->stachan_reject_cache = copy_list(reject))) {
            log_message(0, "zuscv_subset_cache: list_new(stachan_reject_cache) error.\n");
            return -1;
        }
    }
    /* A bound below 9e29 is applied, one at or above 3e30 clears it, and one in between leaves the
       previous bound unchanged; for example passing 1e30 for tstart keeps the earlier tstart. */
    if (tstart < 9e29) scv->tstart = tstart;
    else if (tstart >= 3e30) scv->tstart = ZUSCV_NO_TIME;
    if (tend < 9e29) scv->tend = tend;
    else if (tend >= 3e30) scv->tend = ZUSCV_NO_TIME;
    if (zuscv_create_cache(handle) < 0) {
        log_message(0, "zuscv_subset_cache: zuscv_create_cache(%s) error.\n", TEXT_SHOWN(handle));
        return -1;
    }
    return 0;
}

/* Removes from the table's index map the index built for these fields, so that a later search
   builds a new one; it does nothing when the cursor is not of the index kind or the key text
   cannot be formed. */
static void free_index(ItemList *fields, DbCursor c)
{
    c.field = DB_ALL;
    c.record = DB_ALL;
    DbInternals in;
    if (db_cursor_internals(c, &in) != DB_KIND_INDEX) return;
    char key[1024] = "";
    if (db_index_key(fields, key, sizeof key) < 0) return;
    DbIndex *idx = (DbIndex *)assoc_remove(in.indexes, key);
    if (idx) db_release_index(idx);
}

/* Drops the table's search state and field index so the next query looks at the table's current
   contents; the row cache itself is not rebuilt. */
static void refresh_table(ZUSCV *scv, const char *name)
{
    ZUSCVTable *t = (ZUSCVTable *)assoc_get(scv->tables, name);
    if (t->hook) search_cache_free(&t->hook);
    t->hook = NULL;
    free_index(t->table_fields, t->db);
}

static int refresh_one(const char *handle, const char *name, const char *fn)
{
    ZUSCV *scv = zuscv_get(handle);
    if (!scv) {
        log_message(0, "%s: zuscv_get(%s) error.\n", fn, TEXT_SHOWN(handle));
        return -1;
    }
    refresh_table(scv, name);
    return 0;
}

int zuscv_subset_refresh_wfdisc(const char *h) { return refresh_one(h, "wfdisc", "zuscv_subset_refresh_wfdisc"); }
int zuscv_subset_refresh_arrival(const char *h) { return refresh_one(h, "arrival", "zuscv_subset_refresh_arrival"); }
int zuscv_subset_refresh_detection(const char *h)
{
    return refresh_one(h, "detection", "zuscv_subset_refresh_detection");
}

/* Refreshes only the three scanned tables; the calibration, sensor and instrument search states
   are kept. */
int zuscv_subset_refresh(const char *handle)
{
    ZUSCV *scv = zuscv_get(handle);
    if (!scv) {
        log_message(0, "zuscv_subset_refresh: zuscv_get(%s) error.\n", TEXT_SHOWN(handle));
        return -1;
    }
    refresh_table(scv, "wfdisc");
    refresh_table(scv, "arrival");
    refresh_table(scv, "detection");
    return 0;
}

/* Removes the cache from the registry first, so the handle stops resolving, then frees it. */
int zuscv_destroy(const char *handle)
{
    ZUSCV *scv = (registry && handle) ? (ZUSCV *)assoc_remove(registry, handle) : NULL;
    if (!scv) {
        log_message(0, "zuscv_destroy: Cannot find ZUSCV for handle %s.\n", TEXT_SHOWN(handle ? handle : "(null)"));
        return -1;
    }
    /* Search states hold the database: release them before closing it. */
    DbCursor db = scv->db;
    assoc_free(scv->tables, free_table);
    scv->tables = NULL;
    assoc_free(scv->stachans_arr, free_stachan_entry);
    scv->stachans_arr = NULL;
    if (db_close(db) < 0) log_error(0, "zuscv_destroy: db_close() error.\n");
    free_scv(scv);
    return 0;
}

/* --------------------------------------------------------------- queries */

static long find(ZUSCVTable *t, DbCursor pattern, ItemList **result)
{
    *result = NULL;
    /* The table's search state is passed by address and kept in the table between calls, until
       refresh_table releases it. */
    return db_find_matches(pattern, t->db, &t->key_fields, &t->table_fields, &t->hook, result);
}

/* Gives a cursor on the table's scratch record, which is filled with pattern values before a
   search. */
static DbCursor scratch(ZUSCVTable *t)
{
    DbCursor c = t->db;
    c.field = DB_ALL;
    c.record = DB_SCRATCH_RECORD;
    return c;
}

void zuscv_stachan_free(ZUSCVStaChan *sc) { free_stachan_entry(sc); }

/* Fills *sc, allocating it when NULL, with the cached sta, chan, span and key of stachan (a "sta
   chan" key) and with rows of the chosen tables found by searching the database over [tstart,
   tend]; a table whose flag is 0 gets a NULL list. */
int zuscv_subset(const char *handle, const char *stachan, double tstart, double tend, int wfdisc,
                 int arrival, int detection, ZUSCVStaChan **sc)
{
    if (!stachan) {
        log_message(0, "zuscv_subset: stachan cannot be set to NULL\n");
        return -1;
    }
    ZUSCV *scv = zuscv_get(handle);
    if (!scv) {
        log_message(0, "zuscv_subset: zuscv_get(%s) error.\n", TEXT_SHOWN(handle));
        return -1;
    }
    if (!*sc) {
        *sc = (ZUSCVStaChan *)calloc(1, sizeof(ZUSCVStaChan));
        if (!*sc) {
            log_message(1, "zuscv_subset: malloc (ZUSCVStaChan) error.\n");
            return -1;
        }
    }
    ZUSCVStaChan *s = *sc;
    /* Row lists from an earlier call on the same record are freed before new ones are made. */
    list_free(s->wfdiscrows, NULL);
    list_free(s->arrivalrows, NULL);
    list_free(s->detectionrows, NULL);
    s->wfdiscrows = s->arrivalrows = s->detectionrows = NULL;
    ZUSCVStaChan *e = (ZUSCVStaChan *)assoc_get(scv->stachans_arr, stachan);
    /* An unknown station-channel gives three empty lists and success; the record's other fields
       are left as they were. */
    if (!e) {
        s->wfdiscrows = list_new(1);
        s->arrivalrows = list_new(1);
        s->detectionrows = list_new(1);
        return 0;
    }
    /* The record keeps its own key text and search state: sharing the
     * entry's would free them twice when both are freed. */
    SearchCache *own_hook = s->site_hook;
    char *own_key = s->key;
    memcpy(s->sta, e->sta, sizeof s->sta);
    memcpy(s->chan, e->chan, sizeof s->chan);
    s->tstart = e->tstart;
    s->tend = e->tend;
    free(own_key);
    s->key = e->key ? strdup(e->key) : NULL;
    s->site_hook = own_hook;
    ZUSCVTable *wt = (ZUSCVTable *)assoc_get(scv->tables, "wfdisc");
    DbCursor pat = scratch(wt);
    /* One pattern, built on the wfdisc scratch record, serves all three searches; each table
       compares it using its own key_fields and table_fields from set_keys. */
    db_put_values(pat, NULL, "sta", s->sta, "chan", s->chan, "time", tstart, "endtime", tend, (char *)NULL);
    struct { int flag; const char *table; ItemList **out; } q[] = {
        {wfdisc, "wfdisc", &s->wfdiscrows}, {arrival, "arrival", &s->arrivalrows},
        {detection, "detection", &s->detectionrows}};
    for (int k = 0; k < 3; k++) {
        if (!q[k].flag) continue;
        ZUSCVTable *t = (ZUSCVTable *)assoc_get(scv->tables, q[k].table);
        if (find(t, pat, q[k].out) < 0) {
            log_message(0, "zuscv_subset: db_find_matches() error.\n");
            return -1;
        }
    }
    return 0;
}

/* Looks up the first site row for the station whose on and off dates cover the day of time; lat
   and lon are -999 when none is found, and elev is then left unchanged. */
int zuscv_get_latlonelev(ZUSCV *scv, ZUSCVStaChan *sc, double time, double *lat, double *lon, double *elev)
{
    *lat = -999.0;
    *lon = -999.0;
    DbCursor site = db_locate(scv->db, NULL, "site", NULL, NULL);
    DbCursor pat = site;
    pat.record = DB_SCRATCH_RECORD;
    long day = time_year_day(time);
    db_put_values(pat, NULL, "sta", sc->sta, "ondate", day, "offdate", day, (char *)NULL);
    ItemList *res = NULL;
    /* The search state is kept in sc->site_hook, so repeated calls for one record reuse it, and
       free_stachan_entry releases it. */
    long n = db_find_matches(pat, site, NULL, NULL, &sc->site_hook, &res);
    if (n < 0) {
        log_message(0, "zuscv_get_latlonelev: db_find_matches() error.\n");
        return -1;
    }
    if (n > 0) {
        DbCursor r = site;
        r.record = ROWNUM(list_get(res, 0));
        double la, lo, el;
        if (db_get_values(r, NULL, "lat", &la, "lon", &lo, "elev", &el, (char *)NULL) < 0) {
            log_message(0, "zuscv_get_latlonelev: db_get_values() error.\n");
            list_free(res, NULL);
            return -1;
        }
        *lat = la;
        *lon = lo;
        *elev = el;
    }
    list_free(res, NULL);
    return 0;
}

/* The first calibration row for sc over [t0, t1]: 1 found, 0 none, -1. */
static int calibration_row(ZUSCV *scv, ZUSCVStaChan *sc, double t0, double t1, double *calib, double *calper,
                           char *segtype, const char *fn)
{
    /* The pattern is built on the wfdisc scratch record and searched against calibration with its
       sta, chan and time span keys. */
    ZUSCVTable *wt = (ZUSCVTable *)assoc_get(scv->tables, "wfdisc");
    ZUSCVTable *ct = (ZUSCVTable *)assoc_get(scv->tables, "calibration");
    DbCursor pat = scratch(wt);
    db_put_values(pat, NULL, "sta", sc->sta, "chan", sc->chan, "time", t0, "endtime", t1, (char *)NULL);
    ItemList *res = NULL;
    long n = find(ct, pat, &res);
    if (n < 0) {
        log_message(0, "%s: db_find_matches() error.\n", fn);
        return -1;
    }
    int rc = 0;
    if (n > 0) {
        DbCursor r = ct->db;
        r.record = ROWNUM(list_get(res, 0));
        char seg[32];
        if (db_get_values(r, NULL, "calib", calib, "calper", calper, "segtype", seg, (char *)NULL) < 0) {
            log_message(0, "%s: db_get_values() error.\n", fn);
            rc = -1;
        } else {
            /* segtype is copied only when given and must hold the copied text; the local buffer
               holds 32 bytes. */
            if (segtype) strcpy(segtype, seg);
            rc = 1;
        }
    }
    list_free(res, NULL);
    return rc;
}

/* Reads sample rate, calib, calper, segtype and span from a wfdisc row; when usecal is set and
   calib is 0, a calibration row covering the span overwrites calib, calper and segtype, and if
   none exists calib stays 0. */
int zuscv_get_sampratecalib(ZUSCV *scv, ZUSCVStaChan *sc, int usecal, double *samprate, double *calib,
                            double *calper, DbCursor row, char *segtype)
{
    double t, e;
    if (db_get_values(row, NULL, "samprate", samprate, "calib", calib, "calper", calper, "segtype", segtype,
                      "time", &t, "endtime", &e, (char *)NULL) < 0) {
        log_message(0, "zuscv_get_sampratecalib: db_get_values() error.\n");
        return -1;
    }
    if (usecal && *calib == 0.0 &&
        calibration_row(scv, sc, t, e, calib, calper, segtype, "zuscv_get_sampratecalib") < 0)
        return -1;
    return 0;
}

/* When response is given, frees any previous response and loads a new one through the sensor row
   at time and its instrument's external file; when either row is missing *response stays NULL and
   the call still succeeds. */
int zuscv_get_response(ZUSCV *scv, ZUSCVStaChan *sc, double time, Response **response, double *calib,
                       double *calper, char *segtype)
{
    const char *fn = "zuscv_get_response";
    if (response) {
        if (*response) resp_free(*response);
        *response = NULL;
        ZUSCVTable *st = (ZUSCVTable *)assoc_get(scv->tables, "sensor");
        ZUSCVTable *it = (ZUSCVTable *)assoc_get(scv->tables, "instrument");
        DbCursor pat = scratch(st);
        /* The search span is 1 ms wide, so only rows covering time match. */
        db_put_values(pat, NULL, "sta", sc->sta, "chan", sc->chan, "time", time, "endtime", time + 0.001,
                      (char *)NULL);
        ItemList *res = NULL;
        long n = find(st, pat, &res);
        if (n < 0) {
            log_message(0, "%s: db_find_matches() error.\n", fn);
            return -1;
        }
        if (n > 0) {
            DbCursor r = st->db;
            r.record = ROWNUM(list_get(res, 0));
            /* The list can be freed now because only the record number is needed; find clears res
               before the next search. */
            list_free(res, NULL);
            long inid;
            if (db_get_values(r, NULL, "inid", &inid, (char *)NULL) < 0) {
                log_message(0, "%s: db_get_values() error.\n", fn);
                return -1;
            }
            DbCursor ipat = scratch(it);
            db_put_values(ipat, NULL, "inid", inid, (char *)NULL);
            n = find(it, ipat, &res);
            if (n < 0) {
                log_message(0, "%s: db_find_matches() error.\n", fn);
                return -1;
            }
            if (n > 0) {
                DbCursor ir = it->db;
                ir.record = ROWNUM(list_get(res, 0));
                char path[512] = "";
                int ok = db_external_file(ir, NULL, path, sizeof path);
                if (ok == 1) {
                    if (resp_load(path, response) != 0) {
                        log_message(0, "zuscv_get_response: resp_load(%s) error.\n", TEXT_SHOWN(path));
                        list_free(res, NULL);
                        return -1;
                    }
                } else {
                    /* A path that is found but cannot be read is an error, unlike a missing sensor
                       or instrument row. */
                    log_message(0, "zuscv_get_response: '%s' is not readable.\n", TEXT_SHOWN(path));
                    list_free(res, NULL);
                    return -1;
                }
            }
        }
        list_free(res, NULL);
    }
    if (calib || calper || segtype) {
        /* With no calibration row the outputs become calib 0, calper -1 and segtype "-". */
        double c = 0.0, p = -1.0;
        char seg[32] = "-";
        if (calibration_row(scv, sc, time, time + 0.001, &c, &p, seg, fn) < 0) return -1;
        if (calib) *calib = c;
        if (calper) *calper = p;
        if (segtype) strcpy(segtype, seg);
    }
    return 0;
}

/* Finds the next run of non-gap samples at or after start; first and last get its bounds, or -10
   when only gap samples remain, and the return value is always 0. For example samples g,g,1,2,g
   from 0 give first 2 and last 3. */
static int zuscv_find_good_seg(const float *s, long n, long start, float gap, long *first, long *last)
{
    *first = *last = -10;
    long i = start;
    while (i < n && s[i] == gap) i++;
    if (i >= n) return 0;
    *first = i;
    while (i < n && s[i] != gap) i++;
    *last = i - 1;
    return 0;
}

static int add_segment(ZUSCVTrace *t, long start, long count, int type)
{
    /* Segment start and count are stored as int. */
    ZUSCVSegment g = {(int)start, (int)count, type};
    return list_push(t->segments, &g) < 0 ? -1 : 0;
}

void zuscv_trace_free(ZUSCVTrace *trace)
{
    if (!trace) return;
    free(trace->data);
    list_free(trace->segments, NULL);
    free(trace);
}

static void trace_free_item(void *p) { zuscv_trace_free((ZUSCVTrace *)p); }

void zuscv_trace_free_table(ItemList *traces)
{
    if (traces) list_free(traces, trace_free_item);
}

/* Builds one trace per wfdisc row of sc overlapping [tstart, tend], where 0 leaves a bound open;
   load 0 adds only a whole-record segment of type 1, load 1 adds a type 2 segment when the data
   file is missing, and higher values read samples and split them into gap (type 3) and data (type
   4) segments. */
int zuscv_trace_get_table(ZUSCV *scv, ZUSCVStaChan *sc, double tstart, double tend, int load, int usecal,
                          ItemList **traces)
{
    const char *fn = "zuscv_trace_get_table";
    float gap;
    trace_fill_gap_marker(&gap, 1);
    ZUSCVTable *wt = (ZUSCVTable *)assoc_get(scv->tables, "wfdisc");
    /* The previous table in *traces is freed first; on a later error the traces already built stay
       in the new list for the caller to free. */
    zuscv_trace_free_table(*traces);
    *traces = list_new(16);
    if (!*traces) {
        log_message(0, "zuscv_trace_get_table: list_new() error.\n");
        return -1;
    }
    for (long i = 0; i < list_count(sc->wfdiscrows); i++) {
        DbCursor row = wt->db;
        row.field = DB_ALL;
        row.record = ROWNUM(list_get(sc->wfdiscrows, i));
        double t, e;
        if (db_get_values(row, NULL, "time", &t, "endtime", &e, (char *)NULL) < 0) {
            log_message(0, "zuscv_trace_get_table: db_get_values() error.\n");
            return -1;
        }
        if ((tstart != 0.0 && tstart > e) || (tend != 0.0 && tend < t)) continue;
        ZUSCVTrace *tr = (ZUSCVTrace *)calloc(1, sizeof(ZUSCVTrace));
        if (!tr) {
            log_message(1, "zuscv_trace_get_table: malloc(trace) error.\n");
            return -1;
        }
        list_push(*traces, tr);
        tr->db = row;
        /* The trace is clipped to the window; for example a row from 150 to 300 with tstart 100
           and tend 200 gives a trace from 150 to 200. */
        tr->tstart = (tstart != 0.0 && tstart > t) ? tstart : t;
        tr->tend = (tend != 0.0 && tend < e) ? tend : e;
        double rate;
        if (db_get_values(row, NULL, "calib", &tr->calib, "calper", &tr->calper, "samprate", &rate, "nsamp",
                          &tr->nsamp, "segtype", tr->segtype, (char *)NULL) < 0) {
            log_message(0, "zuscv_trace_get_table: db_get_values() error.\n");
            return -1;
        }
        tr->dt = 1.0 / rate;
        if (usecal && tr->calib == 0.0 &&
            calibration_row(scv, sc, tr->tstart, tr->tend, &tr->calib, &tr->calper, tr->segtype, fn) < 0)
            return -1;
        tr->segments = list_new_records(4, sizeof(ZUSCVSegment));
        if (!tr->segments) {
            log_message(0, "zuscv_trace_get_table: list_new_records(trace->segments) error.\n");
            return -1;
        }
        /* The type 1 segment covers the record's nsamp samples before any loading. */
        add_segment(tr, 0, tr->nsamp, 1);
        if (load == 0) continue;
        char path[1024];
        /* Log lines from the file lookup are discarded; a missing file is recorded as a type 2
           segment instead. */
        long mark = log_queue_mark();
        int ok = db_external_file(row, "wfdisc", path, sizeof path);
        log_flush_to_queue_mark(mark);
        if (ok <= 0) {
            add_segment(tr, 0, tr->nsamp, 2);
            continue;
        }
        if (load == 1) continue;
        float *buf = NULL;
        double t1 = 0, t2 = 0;
        long n = 0;
        /* The end is stretched by a tenth of a sample interval so a sample falling exactly on tend
           is read. */
        int rc = trace_read_samples(row, NULL, &buf, NULL, tr->tstart, tr->tend + 0.1 * tr->dt, &t1, &t2, &n,
                                    NULL, NULL);
        if (rc < 0) {
            trace_read_error(rc, row);
            log_message(0, "zuscv_trace_get_table: trace_read_samples() returns %d.", rc);
            free(buf);
            return -1;
        }
        /* Start and end times both 0 are taken as a read that returned no data. */
        if (t1 == 0.0 && t2 == 0.0) {
            log_message(0, "zuscv_trace_get_table: trace_read_samples() problem with data.\n");
            free(buf);
            return -1;
        }
        tr->tstart = t1;
        tr->tend = t2;
        tr->nsamp = n;
        long j = 0, first, last;
        /* Alternates gap and data segments; for example samples g,1,2,g,g,3 give gap (0,1), data
           (1,2), gap (3,2), data (5,1) and end with j = 6, leaving no trailing gap. */
        for (;;) {
            zuscv_find_good_seg(buf, n, j, gap, &first, &last);
            if (first < 0) break;
            if (first > j) add_segment(tr, j, first - j, 3);
            add_segment(tr, first, last - first + 1, 4);
            j = last + 1;
            if (last >= n - 1) break;
        }
        /* j is still 0 only when no data run was found, so the whole trace is one gap; otherwise
           any gap after the last run is added. */
        if (j == 0) add_segment(tr, 0, n, 3);
        else if (j < n) add_segment(tr, j, n - j, 3);
        if (n > 0 && buf) {
            tr->data = buf;
            /* data_size is in bytes, four per float sample. */
            tr->data_size = (int)(4 * n);
        } else {
            free(buf);
        }
    }
    return 0;
}

/* Only mode "zero" has an effect: gap markers in loaded data become 0 and each trace's segments
   are replaced by one data segment over nsamp; any other mode, or NULL, leaves the traces
   unchanged. */
int zuscv_trace_process_gaps(ItemList *traces, const char *mode)
{
    if (!mode || strcmp(mode, "zero")) return 0;
    float gap;
    trace_fill_gap_marker(&gap, 1);
    for (long i = 0; i < list_count(traces); i++) {
        ZUSCVTrace *t = (ZUSCVTrace *)list_get(traces, i);
        for (long k = 0; t->data && k < t->nsamp; k++)
            if (t->data[k] == gap) t->data[k] = 0.0f;
        list_free(t->segments, NULL);
        t->segments = list_new_records(1, sizeof(ZUSCVSegment));
        if (!t->segments) {
            log_message(0, "zuscv_trace_process_gaps: list_new_records(trace->segments) error.\n");
            return -1;
        }
        add_segment(t, 0, t->nsamp, 4);
    }
    return 0;
}

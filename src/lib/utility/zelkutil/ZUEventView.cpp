// The event view over a CSS 3.0 database, its change monitor and the loads
// of associations, detections, station magnitudes and stations.
#include "ZUEventView.h"
#include "XV.h"
#include "XVIncremental_internal.h"
#include "XVPlace.h"
#include "tabdb_mend.h"
#include "XV_testing.h"

#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "geodesy.h"
#include "sysdep.h"
#include "zuerror.h"

namespace {

// Indices into xv.tables, in the same order as table_names below: ZUXV_NTABLES entries, with
// T_DETECTION last, so eventview_open opens every table of the view and checkChanges checks them
// all in this order.
enum { T_EVENT, T_ORIGIN, T_ORIGERR, T_ASSOC, T_ARRIVAL, T_WFMEAS, T_NETMAG, T_STAMAG, T_MT, T_SITE, T_DETECTION };

// Names of the schema tables the view opens, indexed by the T_ values. eventview_open_table looks
// each up by this name, and readMended names a table with it when it says that a row was mended.
const char *table_names[ZUXV_NTABLES] = {"event",  "origin", "origerr", "assoc", "arrival",  "wfmeas",
                                         "netmag", "stamag", "mt",      "site",  "detection"};

// Indices into xv.slots. Each slot holds the key lists and the search cache of one kind of
// look-up, and init fills the slots in exactly this order.
enum {
    S_EVID, S_ORID, S_EVENT_ORIGIN, S_ORIGERR, S_NETMAG, S_MT, S_ASSOC, S_ARRIVAL, S_SITE, S_STAMAG,
    S_WFMEAS, S_ORIGIN_DETECTION, S_WINDOW_DETECTION
};

// Frees one string of a key list, in the form list_free takes for an item destructor.
void free_string(void *p) { free(p); }

// Releases a key list together with its strings. The lists are built with list_of_strings in init
// and refreshDetections(window).
void free_keys(ItemList *l) { list_free(l, free_string); }

// db_find_matches returns record numbers stored as pointer-sized integers, and this reads the i-th
// one back as a record.
long match_record(ItemList *matches, long i) { return (long)(intptr_t)list_get(matches, i); }

// The name used in messages: "NULL" when no database name is set, the same text
// eventview_print_dbname gives.
const char *dbname_of(const ZUXV *xv) { return xv->dbname ? xv->dbname : "NULL"; }

// The view counts as open while its database cursor is valid. release, reset and a failed
// eventview_open make it invalid again.
bool db_is_open(const ZUXV *xv) { return xv->db.database != DB_INVALID; }

// The record of the first row of a table whose key field holds value: the
// record, -1 when no row has it, -2 when the look-up failed (reported in
// caller's name).
long first_match_by_key(ZUXV *xv, const char *table, int tindex, int slot, const char *key, long value,
                        const char *caller)
{
    // A scratch record of the table is given the wanted key value. It is then matched against the
    // table's rows through the slot's key lists and cache.
    DbCursor scratch = db_locate(xv->db, nullptr, table, nullptr, DB_SCRATCH_NAME);
    db_put_values(scratch, nullptr, key, value, nullptr);
    ZUXV_Match &m = xv->slots[slot];
    ItemList *matches = nullptr;
    long n = db_find_matches(scratch, xv->tables[tindex].cursor, &m.key_keys, &m.table_keys, &m.cache, &matches);
    if (n < 0) {
        zu_register_error(0, "%s: db_find_matches(%s) error.\n", caller, ZU_ShownValue(dbname_of(xv)).c_str());
        return -2;
    }
    // Only the first match is used, and any other rows with the same key are passed over. For
    // example, matches [17, 42] give record 17, and no matches give -1.
    long record = n == 0 ? -1 : match_record(matches, 0);
    list_free(matches, nullptr);
    return record;
}

// A copy of the table cursor pointed at one record, so the table's own cursor does not move.
DbCursor row_cursor(const DbCursor &table, long record)
{
    DbCursor c = table;
    c.record = record;
    return c;
}

int eventview_open_table(DbCursor db, const char *name, ZUXV_Table *t)
{
    // The whole entry is zeroed first, so file stays empty and mtime stays 0.0 when the table
    // names no file.
    memset(t, 0, sizeof(*t));
    snprintf(t->name, sizeof(t->name), "%s", name);
    t->mtime = 0.0;
    t->cursor = db_locate(db, nullptr, name, nullptr, nullptr);
    // A table missing from the schema fails the whole open, because eventview_open stops at the
    // first table that fails.
    if (t->cursor.table == DB_INVALID) {
        zu_register_error(0, "eventview_open_table: no %s table in the schema.\n", name);
        return -1;
    }
    const char *file = nullptr;
    // A path, when the table gives one, is kept in t->file for file_mtime here and in
    // eventview_check_table. A path longer than the buffer is cut to fit.
    if (db_get_property(t->cursor, DB_PROP_329, &file) == 0 && file) snprintf(t->file, sizeof(t->file), "%s", file);
    long count = 0;
    db_get_property(t->cursor, DB_PROP_RECORD_COUNT, &count);
    t->count = count;
    // The file time is read only for a table that has rows. eventview_check_table keeps the same
    // rule and stamps an empty table 0.0, so a first check does not report an untouched empty
    // table as changed.
    if (count > 0) {
        const long mark = log_queue_mark();
        double m = file_mtime(t->file);
        if (m != SYSDEP_NO_TIME) t->mtime = m;
        log_flush_to_queue_mark(mark);
    }
    return 0;
}

// Opens the named database and its tables; on failure the view is left
// without a database and without a name.
int eventview_open(ZUXV *xv, const char *who)
{
    // The database is opened with mode "r", read only.
    if (db_open(xv->dbname, "r", &xv->db) < 0) {
        zu_register_error(0, "%s: db_open(%s) error\n", who, ZU_ShownValue(xv->dbname).c_str());
    } else {
        int i = 0;
        // Tables are opened in index order. The first one that fails ends the loop with i below
        // ZUXV_NTABLES, and that is taken as a failure.
        for (; i < ZUXV_NTABLES; i++) {
            if (eventview_open_table(xv->db, table_names[i], &xv->tables[i]) < 0) {
                zu_register_error(0, "%s: %s: eventview_open_table() error.\n", who, ZU_ShownValue(xv->dbname).c_str());
                break;
            }
        }
        if (i == ZUXV_NTABLES) return 0;
    }
    // This is reached on either failure. A database that opened but lacks a table is closed and
    // the name is freed, so both db_is_open and dbname then show that there is no database.
    if (xv->db.database != DB_INVALID) db_close(xv->db);
    free(xv->dbname);
    xv->dbname = nullptr;
    db_invalid_cursor(&xv->db);
    return -1;
}

// Parser of the "dbname" custom row. It sets the name and opens the database at once, as part of
// the configure.
int eventview_parse_dbname(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *paramRec, int, void *)
{
    ZUXV *xv = (ZUXV *)paramRec;
    // A null value sets nothing and is accepted.
    if (value == nullptr) return 0;
    // Once a database is open, configure cannot switch it. Only reset reopens it, and then under
    // the same name.
    if (xv->dbname && db_is_open(xv)) {
        zu_register_error(0, "eventview_parse_dbname: database %s already open and cannot be reset to %s\n",
                          ZU_ShownValue(xv->dbname).c_str(), ZU_ShownValue(value).c_str());
        return -1;
    }
    // The old name is freed before the copy is made. If the open then fails, eventview_open frees
    // the copy too, so the refused configure leaves the view with no name.
    free(xv->dbname);
    xv->dbname = strdup(value);
    return eventview_open(xv, "eventview_parse_dbname");
}

// Returns a newly allocated copy of the name, or "NULL" when none is set.
char *eventview_print_dbname(ZU_ConfigureSpec *, ZU_ClientData, char *paramRec, int, void *)
{
    ZUXV *xv = (ZUXV *)paramRec;
    return strdup(xv->dbname ? xv->dbname : "NULL");
}

// The row has no client data. It is the view's only setting.
ZU_CustomOption dbname_option = {eventview_parse_dbname, eventview_print_dbname, nullptr};

// The table that init hands to setConfigureSpecs. The "end" row closes it.
ZU_ConfigureSpec eventview_specs[] = {
    {"custom", "dbname", nullptr, 0, 0, &dbname_option},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

// Sign of a time difference after truncating it toward zero to whole
// units; computed in doubles so that no two times can overflow it.
int compare_truncated(double a, double b, double unit)
{
    // Example with a unit of 0.001: times 5.0004 and 5.0 differ by 0.4 units, trunc gives 0 and
    // they compare equal, while 5.0012 against 5.0 gives 1.
    double d = trunc((a - b) / unit);
    return d < 0.0 ? -1 : (d > 0.0 ? 1 : 0);
}

// Comparator for sortEvents. priv carries the sort mode as an integer, not as a pointer.
int zueventview_compare_events(const void *a, const void *b, void *priv)
{
    const ZUXVEvent *ea = (const ZUXVEvent *)a;
    const ZUXVEvent *eb = (const ZUXVEvent *)b;
    long mode = (long)(intptr_t)priv;
    // Mode 2 orders events by the newest load date among their origins. Any other mode orders them
    // by the event row's own load date. Both compare to the millisecond, in ascending order.
    if (mode == 2) return compare_truncated(ea->newest_origin_lddate, eb->newest_origin_lddate, 0.001);
    return compare_truncated(ea->lddate, eb->lddate, 0.001);
}

// Orders origin record numbers, as db_find_matches returns them, by their lddate to the whole
// second, in ascending order. refreshEvent uses it so that the newest-loaded origin comes last.
int zueventview_compare_origin_lddate(const void *a, const void *b, void *priv)
{
    ZUXV *xv = (ZUXV *)priv;
    double la = 0.0, lb = 0.0;
    // A local copy of the origin cursor, so sorting leaves the shared cursor's record where it
    // was.
    DbCursor c = xv->tables[T_ORIGIN].cursor;
    c.record = (long)(intptr_t)(*(void *const *)a);
    db_get_values(c, nullptr, "lddate", &la, nullptr);
    c.record = (long)(intptr_t)(*(void *const *)b);
    db_get_values(c, nullptr, "lddate", &lb, nullptr);
    return compare_truncated(la, lb, 1.0);
}

// Detection states whose rows are passed over. Matching is exact and case-sensitive, so "On" or
// "Off" is kept.
bool is_skipped_state(const char *state)
{
    static const char *skipped[] = {"-", "ON", "on", "OFF", "off"};
    for (const char *s : skipped)
        if (!strcmp(state, s)) return true;
    return false;
}

// Degrees to radians, as geo_distance takes them in predict.
double to_radians(double v) { return v * 3.141592653589793 / 180.0; }

}  // namespace

ZUEventView::ZUEventView(ParamSet *params)
{
    // init registers the settings table before configure can use it.
    init();
    const long mark = log_queue_mark();
    // Without a parameter set, the view stays without a database until a later configure sets
    // dbname. After a refused configure, what init set up is released before the throw.
    if (params != nullptr && configure(params) < 0) {
        log_flush_to_queue_mark(mark);
        // No destructor runs for an object whose constructor throws.
        release();
        throw "ZUEventView::ZUEventView: configure(params) error.";
    }
}

ZUEventView::~ZUEventView()
{
    // An interval of 0.0 sets the monitor state to stop. The thread is joined afterwards, outside
    // monitor_lock, because runMonitor must take that lock to see the stop.
    monitorChangesThread(0.0, nullptr, nullptr);
    bool join;
    {
        std::lock_guard<std::mutex> g(monitor_lock);
        // thread_started is cleared under the lock, so only one path joins a given thread.
        join = thread_started;
        thread_started = false;
    }
    // The join comes before release, because runMonitor calls checkChanges on this view's tables
    // until it stops.
    if (join) pthread_join(xv.thread, nullptr);
    release();
}

// Frees everything xv owns. It serves both the destructor and a failed constructor, and leaves the
// database cursor invalid.
void ZUEventView::release()
{
    free(xv.dbname);
    xv.dbname = nullptr;
    if (db_is_open(&xv)) db_close(xv.db);
    // The key lists and caches of all slots are freed. The slots remain, with null key lists.
    for (int i = 0; i < ZUXV_NSLOTS; i++) {
        free_keys(xv.slots[i].key_keys);
        free_keys(xv.slots[i].table_keys);
        xv.slots[i].key_keys = xv.slots[i].table_keys = nullptr;
        search_cache_free(&xv.slots[i].cache);
    }
    db_invalid_cursor(&xv.db);
}

int ZUEventView::init()
{
    // After zeroing, each cursor is made invalid with db_invalid_cursor rather than left as zero
    // bytes.
    memset(&xv, 0, sizeof(xv));
    db_invalid_cursor(&xv.db);
    for (int i = 0; i < ZUXV_NTABLES; i++) db_invalid_cursor(&xv.tables[i].cursor);
    // Key expressions for each slot, in S_ order: k is read from the source row and t from the
    // table searched. S_SITE has neither, and S_WINDOW_DETECTION gets its k from
    // refreshDetections(window) on each call. The S_ORIGIN_DETECTION key spans from 10 before to
    // 1800 after the origin's time.
    struct {
        const char *k, *t;
    } keys[ZUXV_NSLOTS] = {{"evid", "evid"}, {"orid", "orid"}, {"evid", "evid"},  {"orid", "orid"},
                           {"orid", "orid"}, {"orid", "orid"}, {"orid", "orid"},  {"arid", "arid"},
                           {nullptr, nullptr}, {"magid", "magid"}, {"arid", "arid"},
                           {"time-10.0::time+1800.0", "time"}, {nullptr, "time"}};
    for (int i = 0; i < ZUXV_NSLOTS; i++) {
        if (keys[i].k) xv.slots[i].key_keys = list_of_strings(keys[i].k, nullptr);
        if (keys[i].t) xv.slots[i].table_keys = list_of_strings(keys[i].t, nullptr);
    }
    // With set_defaults 1 the defaults are applied. dbname has no default, so the view starts
    // without a database.
    setConfigureSpecs(eventview_specs, (char *)&xv, "ZUEventView", nullptr, 1);
    return 0;
}

int ZUEventView::reset()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    for (int i = 0; i < ZUXV_NSLOTS; i++) {
        // The caches hold matches from the database that is about to close, so they are freed
        // before it reopens. The key lists stay.
        search_cache_free(&xv.slots[i].cache);
    }
    if (db_is_open(&xv)) db_close(xv.db);
    db_invalid_cursor(&xv.db);
    // close leaves the name in place, so the same database is reopened. With no name there is
    // nothing to reopen.
    if (xv.dbname == nullptr) {
        zu_register_error(0, "ZUEventView::reset: db_open(%s) error\n", "NULL");
        return -1;
    }
    return eventview_open(&xv, "ZUEventView::reset");
}

int ZUEventView::refreshEvents(ItemList **events)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshEvents: No database currently open.\n");
        return -1;
    }
    // The caller's old list is freed and *events is cleared before anything can fail. On error,
    // *events then holds either null or the new list as far as it was read.
    freeEvents(*events);
    *events = nullptr;
    long nevents = 0, norigins = 0;
    // The counts are read fresh and stored as the view's table counts, which numbers reports and
    // eventview_check_table compares against.
    db_get_property(xv.tables[T_EVENT].cursor, DB_PROP_RECORD_COUNT, &nevents);
    db_get_property(xv.tables[T_ORIGIN].cursor, DB_PROP_RECORD_COUNT, &norigins);
    xv.tables[T_EVENT].count = nevents;
    xv.tables[T_ORIGIN].count = norigins;
    // When both tables are empty, the result is an empty list rather than null.
    if (nevents <= 0 && norigins <= 0) {
        *events = list_new(0);
        if (*events == nullptr) {
            zu_register_error(0, "ZUEventView::refreshEvents: list_new(events) error.\n");
            return -1;
        }
        return 0;
    }
    // With an event table, there is one record per event row. Without one, each origin row stands
    // as an event of its own. For example, 0 events and 3 origins give 3 events with evid -1.
    long n = nevents > 0 ? nevents : norigins;
    *events = list_new_records(n, sizeof(ZUXVEvent));
    if (*events == nullptr) {
        zu_register_error(0, "ZUEventView::refreshEvents: list_new_records(events,%ld) error.\n", n);
        return -1;
    }
    // counter numbers the events in read order and goes into each one's position.
    long counter = 0;
    for (long i = 0; i < n; i++) {
        ZUXVEvent event;
        memset(&event, 0, sizeof(event));
        if (nevents > 0) {
            if (refreshEvent(i, &event, &counter) < 0) {
                // Keep what was read so far in the list for the caller to free.
                list_set(*events, i, &event);
                zu_register_error(0, "ZUEventView::refreshEvents: refreshEvent() error.\n");
                return -1;
            }
        } else {
            ZUXVOrigin origin;
            // refreshOrigin, given -1, reads at the table cursor set here.
            xv.tables[T_ORIGIN].cursor.record = i;
            if (refreshOrigin(-1, &origin) < 0) {
                // The partly read origin is put in a one-record list so that freeOrigins releases
                // the lists refreshOrigin built for it.
                ItemList *one = list_new_records(1, sizeof(ZUXVOrigin));
                list_set(one, 0, &origin);
                freeOrigins(one);
                zu_register_error(0, "ZUEventView::refreshEvents: refreshOrigin() error.\n");
                return -1;
            }
            event.evid = -1;
            db_invalid_cursor(&event.event_row);
            event.origins = list_new_records(1, sizeof(ZUXVOrigin));
            if (event.origins == nullptr) {
                ItemList *one = list_new_records(1, sizeof(ZUXVOrigin));
                list_set(one, 0, &origin);
                freeOrigins(one);
                zu_register_error(0, "ZUEventView::refreshEvents: list_new_records(origins,1) error.\n");
                return -1;
            }
            // The lone origin is the event's preferred one. Its orid, load date and moment give
            // the event's prefor, its dates and its newest moment.
            origin.preferred = 1;
            list_set(event.origins, 0, &origin);
            // This points into the origins list, which stays put when the event record is copied
            // or sorted.
            event.preferred_origin = (ZUXVOrigin *)list_get(event.origins, 0);
            event.prefor = origin.orid;
            event.lddate = origin.lddate;
            event.newest_origin_lddate = origin.lddate;
            event.newest_moment = event.preferred_origin->newest_moment;
        }
        // The event is copied into record i. Its origins list and the pointers into it go with the
        // copy.
        list_set(*events, i, &event);
    }
    return 0;
}

// Reads a row through read. When that fails, it reads a mended copy in which values that are no
// number are null, clears the failed read's messages and says so once per table row.
bool ZUEventView::readMended(int table, DbCursor row, const char *caller, const std::function<bool(DbCursor)> &read)
{
    // The serial is taken before the first read, so the messages of a failed read can be cleared
    // once the mended copy reads.
    const long serial = log_queue_serial();
    if (read(row)) return true;
    char text[1024];
    std::string unknown;
    // A scratch record of the row's own table receives the mended text.
    DbCursor held = db_locate(row, nullptr, nullptr, nullptr, DB_SCRATCH_NAME);
    // The mended path counts only when mending names values that were no number (unknown is not
    // empty). A row that fails for another reason stays a failure, and its messages are kept.
    if (db_get_mended_record(row, text, sizeof text, &unknown) < 0 || unknown.empty() ||
        db_put_record(held, text) < 0 || !read(held))
        return false;
    log_clear_own_since(serial);
    // mended_said is keyed by table index and record, and readDetection shares it. Each row is
    // therefore complained about once for the life of the view.
    if (mended_said.insert(std::make_pair(table, row.record)).second)
        zu_complain(0, "%s: row %ld of table %s holds a value that is no number (%s), read as unknown (the null "
                       "value).\n",
                    caller, row.record, table_names[table], unknown.c_str());
    return true;
}

int ZUEventView::refreshEvent(long record, ZUXVEvent *event, long *counter)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    memset(event, 0, sizeof(*event));
    db_invalid_cursor(&event->event_row);
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshEvent: No database currently open.\n");
        return -1;
    }
    // The event table's cursor is left at this record.
    DbCursor row = row_cursor(xv.tables[T_EVENT].cursor, record);
    xv.tables[T_EVENT].cursor = row;
    long evid = -1, prefor = -1;
    double lddate = 0.0;
    if (!readMended(T_EVENT, row, "ZUEventView::refreshEvent", [&](DbCursor from) {
            return db_get_values(from, nullptr, "evid", &evid, "prefor", &prefor, "lddate", &lddate, nullptr) == 0;
        })) {
        zu_register_error(0, "ZUEventView::refreshEvent: db_get_values(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    event->evid = evid;
    event->prefor = prefor;
    event->lddate = lddate;
    event->event_row = row;
    // position is numbered only when a counter is given. findEvid passes none, so position stays
    // 0.
    if (counter) event->position = (*counter)++;
    ZUXV_Match &m = xv.slots[S_EVENT_ORIGIN];
    ItemList *matches = nullptr;
    // Finds the origins whose evid matches the event's, through the S_EVENT_ORIGIN keys.
    long n = db_find_matches(row, xv.tables[T_ORIGIN].cursor, &m.key_keys, &m.table_keys, &m.cache, &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshEvent: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    // An event without origins is returned with null origins and no preferred origin, and this is
    // not an error.
    if (n == 0) {
        list_free(matches, nullptr);
        return 0;
    }
    // Sorted ascending by load date, so the fallback to the last origin below picks the newest
    // loaded.
    list_sort(matches, zueventview_compare_origin_lddate, &xv);
    event->origins = list_new_records(n, sizeof(ZUXVOrigin));
    if (event->origins == nullptr) {
        list_free(matches, nullptr);
        zu_register_error(0, "ZUEventView::refreshEvent: list_new_records(origins,%ld) error.\n", n);
        return -1;
    }
    double best_mt = 0.0;
    long preferred = -1;
    for (long i = 0; i < n; i++) {
        ZUXVOrigin origin;
        // refreshOrigin(-1) reads at the table cursor, which is set here to the i-th match.
        xv.tables[T_ORIGIN].cursor.record = match_record(matches, i);
        int rc = refreshOrigin(-1, &origin);
        // The origin is stored before its result is checked, so the lists of a partly read origin
        // are freed with the event.
        list_set(event->origins, i, &origin);
        if (rc < 0) {
            list_free(matches, nullptr);
            zu_register_error(0, "ZUEventView::refreshEvent: refreshOrigin() error.\n");
            return -1;
        }
        // The first origin carrying the prefor orid is marked. A later duplicate of that orid is
        // not.
        if (origin.orid == prefor && preferred < 0) preferred = i;
        if (origin.lddate > event->newest_origin_lddate) event->newest_origin_lddate = origin.lddate;
    }
    list_free(matches, nullptr);
    // Pointers into the list are taken once it is complete.
    for (long i = 0; i < n; i++) {
        ZUXVOrigin *o = (ZUXVOrigin *)list_get(event->origins, i);
        // The newest moment over all origins, judged by the tensor's lddate. best_mt starts at
        // 0.0, so a moment whose load date is not above 0 never becomes it.
        if (o->newest_moment && o->newest_moment->lddate > best_mt) {
            best_mt = o->newest_moment->lddate;
            event->newest_moment = o->newest_moment;
        }
    }
    // When no origin has prefor, the newest-loaded origin is used and the case is reported.
    if (preferred < 0) {
        ZUXVOrigin *last = (ZUXVOrigin *)list_get(event->origins, n - 1);
        zu_complain(0, "ZUEventView::refreshEvent: Cannot find preferred origin %ld for evid %ld - assigning %ld\n",
                    prefor, evid, last->orid);
        preferred = n - 1;
    }
    event->preferred_origin = (ZUXVOrigin *)list_get(event->origins, preferred);
    // The flag is set on the record inside the list, after every origin has been stored.
    event->preferred_origin->preferred = 1;
    return 0;
}

int ZUEventView::refreshOrigin(long record, ZUXVOrigin *origin)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    memset(origin, 0, sizeof(*origin));
    db_invalid_cursor(&origin->origin_row);
    db_invalid_cursor(&origin->origerr_row);
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshOrigin: No database currently open.\n");
        return -1;
    }
    // With record -1 the current cursor is used. Callers that loop over matches set cursor.record
    // themselves.
    if (record >= 0) xv.tables[T_ORIGIN].cursor.record = record;
    DbCursor row = xv.tables[T_ORIGIN].cursor;
    double lat, lon, depth, time, mb, ms, ml, lddate;
    long orid, ndef, nass, mbid, msid, mlid;
    auto read = [&](DbCursor from) {
        return db_get_values(from, nullptr, "lat", &lat, "lon", &lon, "depth", &depth, "time", &time, "orid", &orid,
                             "ndef", &ndef, "nass", &nass, "mb", &mb, "mbid", &mbid, "ms", &ms, "msid", &msid, "ml",
                             &ml, "mlid", &mlid, "lddate", &lddate, nullptr) == 0;
    };
    const long serial = log_queue_serial();
    // The same mended read as readMended, except that it is reported once per orid, through
    // unknown_said.
    if (!read(row)) {
        // A number that is none (nan, inf) is unknown: read as the null, as
        // the event cache reads it (a place that is none is no place then).
        char text[1024];
        std::string unknown;
        DbCursor held = db_locate(row, nullptr, nullptr, nullptr, DB_SCRATCH_NAME);
        if (db_get_mended_record(row, text, sizeof text, &unknown) < 0 || unknown.empty() ||
            db_put_record(held, text) < 0 || !read(held)) {
            zu_register_error(0, "ZUEventView::refreshOrigin: db_get_values(%s) error.\n",
                              ZU_ShownValue(dbname_of(&xv)).c_str());
            return -1;
        }
        log_clear_own_since(serial);
        // orid here is the value read from the mended copy.
        if (unknown_said.insert(orid).second)
            zu_complain(0, "ZUEventView::refreshOrigin: origin %ld (row %ld) holds a value that is no number (%s), "
                           "read as unknown (the null value).\n",
                        orid, row.record, unknown.c_str());
    }
    origin->orid = orid;
    origin->ndef = ndef;
    origin->nass = nass;
    origin->time = time;
    origin->lat = lat;
    origin->lon = lon;
    origin->depth = depth;
    origin->lddate = lddate;
    origin->origin_row = row;

    ItemList *matches = nullptr;
    // Looks up the origin errors of this orid. origerr_row is set only when exactly one row
    // matches, and stays invalid otherwise.
    ZUXV_Match *m = &xv.slots[S_ORIGERR];
    long n = db_find_matches(row, xv.tables[T_ORIGERR].cursor, &m->key_keys, &m->table_keys, &m->cache, &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshOrigin: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    if (n == 1) origin->origerr_row = row_cursor(xv.tables[T_ORIGERR].cursor, match_record(matches, 0));
    list_free(matches, nullptr);

    matches = nullptr;
    m = &xv.slots[S_NETMAG];
    // Looks up the network magnitudes of the origin.
    n = db_find_matches(row, xv.tables[T_NETMAG].cursor, &m->key_keys, &m->table_keys, &m->cache, &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshOrigin: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    if (n > 0) {
        origin->magnitudes = list_new_records(n, sizeof(ZUXVMagnitude));
        if (origin->magnitudes == nullptr) {
            list_free(matches, nullptr);
            zu_register_error(0, "ZUEventView::refreshOrigin: list_new_records(magnitudes,%d) error.\n", (int)n);
            return -1;
        }
        for (long i = 0; i < n; i++) {
            ZUXVMagnitude mag;
            memset(&mag, 0, sizeof(mag));
            mag.netmag_row = row_cursor(xv.tables[T_NETMAG].cursor, match_record(matches, i));
            char magtype[16] = "";
            if (!readMended(T_NETMAG, mag.netmag_row, "ZUEventView::refreshOrigin", [&](DbCursor from) {
                    return db_get_values(from, nullptr, "magid", &mag.magid, "magtype", magtype, "magnitude",
                                         &mag.magnitude, nullptr) == 0;
                })) {
                list_free(matches, nullptr);
                zu_register_error(0, "ZUEventView::refreshOrigin: db_get_values(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
                return -1;
            }
            // Copied into the record's own field, cut to its size. The read went through a 16-byte
            // buffer.
            snprintf(mag.magtype, sizeof(mag.magtype), "%s", magtype);
            list_set(origin->magnitudes, i, &mag);
        }
    }
    // This also frees the matches when n is 0 and no list was made.
    list_free(matches, nullptr);
    // The origin row's own mb, ms and ml, with their ids, are added as magnitudes unless a netmag
    // row with the same magid is already listed. A value of -999.0 marks a magnitude as absent and
    // adds nothing.
    struct {
        double value;
        long id;
        const char *type;
    } own[3] = {{mb, mbid, "mb"}, {ms, msid, "ms"}, {ml, mlid, "ml"}};
    for (auto &o : own) {
        if (o.value == -999.0) continue;
        bool known = false;
        // Only the n entries read from netmag are compared, not the ones added in this loop.
        for (long i = 0; i < n; i++)
            if (((ZUXVMagnitude *)list_get(origin->magnitudes, i))->magid == o.id) known = true;
        if (known) continue;
        if (origin->magnitudes == nullptr) origin->magnitudes = list_new_records(1, sizeof(ZUXVMagnitude));
        ZUXVMagnitude mag;
        memset(&mag, 0, sizeof(mag));
        mag.magid = o.id;
        snprintf(mag.magtype, sizeof(mag.magtype), "%s", o.type);
        mag.magnitude = o.value;
        // These magnitudes have no netmag row. refreshStamags returns early for them, so they
        // never get station magnitudes.
        db_invalid_cursor(&mag.netmag_row);
        if (origin->magnitudes == nullptr || list_push(origin->magnitudes, &mag) < 0) {
            zu_register_error(0, "ZUEventView::refreshOrigin: list_new_records(magnitudes,%d) error.\n", (int)n);
            return -1;
        }
    }

    matches = nullptr;
    m = &xv.slots[S_MT];
    // Looks up the moment tensors of the origin.
    n = db_find_matches(row, xv.tables[T_MT].cursor, &m->key_keys, &m->table_keys, &m->cache, &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshOrigin: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    if (n > 0) {
        origin->moments = list_new_records(n, sizeof(ZUXVMoment));
        if (origin->moments == nullptr) {
            list_free(matches, nullptr);
            zu_register_error(0, "ZUEventView::refreshOrigin: list_new_records(moments,%d) error.\n", (int)n);
            return -1;
        }
        double best = 0.0;
        long newest = -1;
        for (long i = 0; i < n; i++) {
            ZUXVMoment mt;
            memset(&mt, 0, sizeof(mt));
            mt.mt_row = row_cursor(xv.tables[T_MT].cursor, match_record(matches, i));
            double tmpp, tmrp, tmrr, tmrt, tmtp, tmtt;
            if (!readMended(T_MT, mt.mt_row, "ZUEventView::refreshOrigin", [&](DbCursor from) {
                    return db_get_values(from, nullptr, "mtid", &mt.mtid, "tmpp", &tmpp, "tmrp", &tmrp, "tmrr",
                                         &tmrr, "tmrt", &tmrt, "tmtp", &tmtp, "tmtt", &tmtt, "lddate", &mt.lddate,
                                         nullptr) == 0;
                })) {
                list_free(matches, nullptr);
                zu_register_error(0, "ZUEventView::refreshOrigin: db_get_values(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
                return -1;
            }
            // The six components are stored in the order pp, tt, rr, -tp, -rp, rt, with the signs
            // of the tp and rp terms turned.
            mt.tensor[0] = tmpp;
            mt.tensor[1] = tmtt;
            mt.tensor[2] = tmrr;
            mt.tensor[3] = -tmtp;
            mt.tensor[4] = -tmrp;
            mt.tensor[5] = tmrt;
            list_set(origin->moments, i, &mt);
            // newest is the tensor with the largest load date above 0.0. On a tie, the first one
            // read is kept.
            if (mt.lddate > best) {
                best = mt.lddate;
                newest = i;
            }
        }
        // This points into moments and stays valid while that list is unchanged.
        if (newest >= 0) origin->newest_moment = (ZUXVMoment *)list_get(origin->moments, newest);
    }
    list_free(matches, nullptr);
    return 0;
}

int ZUEventView::sortEvents(ItemList *events, long mode)
{
    // The mode travels in priv as an integer.
    list_sort(events, zueventview_compare_events, (void *)(intptr_t)mode);
    // Sorting moves the records: pointers into a record's own lists stay
    // valid, as they point into the origins lists, not into the events.
    return 0;
}

// A linear search of the given list that returns the first event with that evid, or null.
ZUXVEvent *ZUEventView::findEvid(ItemList *events, long evid)
{
    for (long i = 0; i < list_count(events); i++) {
        ZUXVEvent *e = (ZUXVEvent *)list_get(events, i);
        if (e->evid == evid) return e;
    }
    return nullptr;
}

// Reads the event from the database rather than from any list. The caller owns the result and
// frees it with freeEvent.
ZUXVEvent *ZUEventView::findEvid(long evid)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::findEvid: No database currently open.\n");
        return nullptr;
    }
    long record = first_match_by_key(&xv, "event", T_EVENT, S_EVID, "evid", evid, "ZUEventView::findEvid");
    // No such event (-1) and a failed look-up (-2, already reported) both return null.
    if (record < 0) return nullptr;
    ZUXVEvent *event = (ZUXVEvent *)calloc(1, sizeof(ZUXVEvent));
    // freeEvent accepts null, so a failed calloc and a failed read share this path.
    if (event == nullptr || refreshEvent(record, event, nullptr) < 0) {
        freeEvent(event);
        zu_register_error(0, "ZUEventView::findEvid: refreshEvent() error.\n");
        return nullptr;
    }
    return event;
}

// Returns the first origin with that orid in the event's list. A null event gives null.
ZUXVOrigin *ZUEventView::findOrid(ZUXVEvent *event, long orid)
{
    if (event == nullptr) return nullptr;
    for (long i = 0; i < list_count(event->origins); i++) {
        ZUXVOrigin *o = (ZUXVOrigin *)list_get(event->origins, i);
        if (o->orid == orid) return o;
    }
    return nullptr;
}

// Reads the origin from the database. The caller owns it and frees it with freeOrigin.
ZUXVOrigin *ZUEventView::findOrid(long orid)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::findOrid: No database currently open.\n");
        return nullptr;
    }
    long record = first_match_by_key(&xv, "origin", T_ORIGIN, S_ORID, "orid", orid, "ZUEventView::findOrid");
    if (record < 0) return nullptr;
    ZUXVOrigin *origin = (ZUXVOrigin *)calloc(1, sizeof(ZUXVOrigin));
    // A failed calloc returns null without a message.
    if (origin == nullptr) return nullptr;
    if (refreshOrigin(record, origin) < 0) {
        freeOrigin(origin);
        zu_register_error(0, "ZUEventView::findOrid: refreshOrigin() error.\n");
        return nullptr;
    }
    return origin;
}

// ------------------------------------------------------------------ freeing

namespace {

// Releases an origin's lists but not the origin itself. The pointers are reset afterwards, so the
// record no longer refers to freed lists.
void free_origin_parts(ZUXVOrigin *o)
{
    ZUEventView::freeStations(o->stations);
    ZUEventView::freeDetections(o->detections);
    ZUEventView::freeAssociations(o->associations);
    ZUEventView::freeMagnitudes(o->magnitudes);
    ZUEventView::freeMoments(o->moments);
    o->stations = nullptr;
    o->detections = o->associations = o->magnitudes = o->moments = nullptr;
    // newest_moment pointed into moments, which is now freed.
    o->newest_moment = nullptr;
}

// Item destructors for list_free, called on each record in place. They free what a record owns,
// not the record.
void free_origin_record(void *p) { free_origin_parts((ZUXVOrigin *)p); }

void free_event_record(void *p) { ZUEventView::freeOrigins(((ZUXVEvent *)p)->origins); }

// A magnitude owns only its station magnitudes.
void free_magnitude_record(void *p) { ZUEventView::freeStamags(((ZUXVMagnitude *)p)->stamags); }

}  // namespace

// Each event frees its origins, and each origin in turn frees its stations, detections,
// associations, magnitudes and moments.
void ZUEventView::freeEvents(ItemList *events) { list_free(events, free_event_record); }

void ZUEventView::freeOrigins(ItemList *origins) { list_free(origins, free_origin_record); }

void ZUEventView::freeMagnitudes(ItemList *magnitudes) { list_free(magnitudes, free_magnitude_record); }

void ZUEventView::freeMoments(ItemList *moments) { list_free(moments, nullptr); }

// For an event allocated on its own, as findEvid returns one.
void ZUEventView::freeEvent(ZUXVEvent *event)
{
    if (event == nullptr) return;
    freeOrigins(event->origins);
    free(event);
}

void ZUEventView::freeOrigin(ZUXVOrigin *origin)
{
    if (origin == nullptr) return;
    free_origin_parts(origin);
    free(origin);
}

// The station records come from calloc in lookupStation, so free releases each one.
void ZUEventView::freeStations(AssocArray *stations) { assoc_free(stations, free); }

// The association records own nothing more. A station they point to belongs to an origin's
// stations map and is freed through freeStations.
void ZUEventView::freeAssociations(ItemList *associations) { list_free(associations, nullptr); }

void ZUEventView::freeDetections(ItemList *detections) { list_free(detections, nullptr); }

void ZUEventView::freeStamags(ItemList *stamags) { list_free(stamags, nullptr); }

// ----------------------------------------------------------- change monitor

std::atomic<EventviewStampHook> eventview_stamp_hook{nullptr};

namespace {

// Compares a table with what the view last saw, then stores the new state. The codes are 3 for
// fewer rows, 2 for more rows, 1 for the same count with another file time, and 0 for nothing new.
int eventview_check_table(ZUXV_Table *t)
{
    // The file time is read before the rows are counted, as the event
    // cache does: the count makes the database look at the file, and a
    // time read after it could stamp a change made between the two (a row
    // mended in place) as seen while the readers still know the file from
    // before it; the next check would find nothing new.
    const long mark = log_queue_mark();
    const double m = file_mtime(t->file);
    log_flush_to_queue_mark(mark);
    // A hook set in eventview_stamp_hook is called with the table's name between reading the time
    // and counting the rows.
    if (EventviewStampHook hook = eventview_stamp_hook.load()) hook(t->name);
    long count = 0;
    db_get_property(t->cursor, DB_PROP_RECORD_COUNT, &count);
    // An empty table, or one without a file time, counts as time 0.0, the same rule
    // eventview_open_table keeps.
    const double mtime = count >= 1 && m != SYSDEP_NO_TIME ? m : 0.0;
    int code = 0;
    // The count is compared before the time. For example, a row removed and another added within
    // one interval leave the count unchanged and report 1 only if the file time moved.
    if (count < t->count)
        code = 3;
    else if (count > t->count)
        code = 2;
    else if (mtime != t->mtime)
        code = 1;  // a time put back is a change too
    t->count = count;
    t->mtime = mtime;
    return code;
}

// An interval too long for the clock (infinity included) sleeps as long as
// one can; the monitor never sleeps a NaN or non-positive one (it stops).
void eventview_sleep(double interval)
{
    // Returns at once for 0, a negative interval or NaN.
    if (!(interval > 0.0)) return;
    // The longest number of seconds given to a time_t here: 4.0e18 with a 64-bit time_t,
    // 2147483647 otherwise.
    const double longest = sizeof(time_t) >= 8 ? 4.0e18 : 2147483647.0;
    struct timespec ts;
    if (!(interval < longest)) {
        ts.tv_sec = (time_t)longest;
        ts.tv_nsec = 0;
        nanosleep(&ts, nullptr);
        return;
    }
    ts.tv_sec = (time_t)interval;
    // The fraction is rounded to nanoseconds, so 2.5 gives 2 s and 500000000 ns. A fraction that
    // rounds up to 1000000000, such as 0.9999999999, is held at 999999999, because tv_nsec must
    // stay below one second.
    ts.tv_nsec = (long)((interval - (double)ts.tv_sec) * 1000000000.0 + 0.5);
    if (ts.tv_nsec > 999999999L) ts.tv_nsec = 999999999L;
    nanosleep(&ts, nullptr);
}

}  // namespace

int ZUEventView::checkChanges(AssocArray **changes)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    // The previous result is freed, so a caller can pass the same pointer on every call, as
    // runMonitor does.
    assoc_free(*changes, nullptr);
    *changes = assoc_new();
    // Without a database the result is an empty map, not an error.
    if (!db_is_open(&xv)) return 0;
    for (int i = 0; i < ZUXV_NTABLES; i++) {
        int code = eventview_check_table(&xv.tables[i]);
        // Only changed tables appear, keyed by name, with the code stored as a pointer-sized
        // integer.
        if (code != 0) assoc_set(*changes, xv.tables[i].name, (void *)(intptr_t)code);
    }
    return 0;
}

// Row counts as last stored by eventview_open_table, refreshEvents or checkChanges. Null arguments
// are skipped.
void ZUEventView::numbers(long *event, long *origin, long *detection, long *arrival, long *assoc, long *mt,
                          long *netmag)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (event) *event = xv.tables[T_EVENT].count;
    if (origin) *origin = xv.tables[T_ORIGIN].count;
    if (detection) *detection = xv.tables[T_DETECTION].count;
    if (arrival) *arrival = xv.tables[T_ARRIVAL].count;
    if (assoc) *assoc = xv.tables[T_ASSOC].count;
    if (mt) *mt = xv.tables[T_MT].count;
    if (netmag) *netmag = xv.tables[T_NETMAG].count;
}

// Orders pass to runMonitor through xv.state under monitor_lock: 1 means new settings to pick up,
// 2 means stop, and 0 means running as last set.
int ZUEventView::monitorChangesThread(double interval, ZUEventViewCallback callback, void *arg)
{
    bool join = false;
    {
        std::lock_guard<std::mutex> g(monitor_lock);
        // A non-positive or NaN interval stops the monitor. callback and arg are left as they
        // were.
        if (!(interval > 0.0)) {  // NaN is no interval either
            xv.state = 2;
            return 0;
        }
        xv.callback = callback;
        xv.callback_arg = arg;
        xv.interval = interval;
        xv.state = 1;
        // A thread that is still running takes the new settings on its next pass, and no new
        // thread is started.
        if (thread_started && thread_running) return 0;
        // A monitor that was stopped and has ended is started again, so a
        // start is never reported as done while no thread checks.
        join = thread_started;
    }
    // The thread that has ended is joined outside the lock.
    if (join) pthread_join(xv.thread, nullptr);
    std::lock_guard<std::mutex> g(monitor_lock);
    thread_started = false;
    // thread_running is set before the thread exists, so it reads true until runMonitor sees a
    // stop or the create below fails.
    thread_running = true;
    int rc = pthread_create(&xv.thread, nullptr, runMonitor, this);
    if (rc != 0) {
        thread_running = false;
        errno = rc;  // the system text is that of the result, not of errno
        zu_register_error(1, "ZUEventView::monitorChangesThread: pthread_create() error.\n");
        return -1;
    }
    thread_started = true;
    return 0;
}

// The thread body. Each pass reads the orders, checks the tables, calls back and sleeps for the
// interval. Settings are copied under monitor_lock, so the check, the callback and the sleep run
// without holding it.
void *ZUEventView::runMonitor(void *p)
{
    ZUEventView *view = (ZUEventView *)p;
    double interval = 0.0;
    ZUEventViewCallback callback = nullptr;
    void *arg = nullptr;
    AssocArray *changes = nullptr;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(view->monitor_lock);
            // A stop is seen only at the top of a pass, so it takes effect after the current
            // sleep. The destructor's join waits that long.
            if (view->xv.state == 2) {
                view->thread_running = false;
                break;
            }
            if (view->xv.state == 1) {
                interval = view->xv.interval;
                callback = view->xv.callback;
                arg = view->xv.callback_arg;
                view->xv.state = 0;
            }
        }
        // With a null callback a pass only sleeps.
        if (callback) {
            // A check that runs out of memory is skipped (said so); the
            // thread checks again after the interval.
            bool checked = true;
            try {
                view->checkChanges(&changes);
            } catch (const std::bad_alloc &) {
                checked = false;
                zu_register_error(1, "ZUEventView::runMonitor: out of memory; a check is skipped.\n");
            }
            // changes stays owned by the thread. The callback gets it for this call only, and it
            // is freed by the next check or when the thread ends.
            if (checked) callback(0, arg, changes);
        }
        // Sleeps for the interval as last picked up.
        eventview_sleep(interval);
    }
    assoc_free(changes, nullptr);
    return nullptr;
}

// ------------------------------------------- associations and detections

int ZUEventView::siteRow(const char *sta, double time, DbCursor *site, double *lat, double *lon, double *elev,
                         int *found)
{
    *found = 0;
    // A scratch site record gets the station, and the year-day of the time as both ondate and
    // offdate. It is then matched against the site rows.
    DbCursor scratch = row_cursor(xv.tables[T_SITE].cursor, DB_SCRATCH_RECORD);
    long day = time_year_day(time);
    db_put_values(scratch, nullptr, "sta", sta, "ondate", day, "offdate", day, nullptr);
    ZUXV_Match &m = xv.slots[S_SITE];
    ItemList *matches = nullptr;
    // No key lists are passed for this slot, only its cache.
    long n = db_find_matches(scratch, xv.tables[T_SITE].cursor, nullptr, nullptr, &m.cache, &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::lookupStation: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    // No site row, or more than one, leaves found at 0, and this is not an error.
    if (n != 1) {
        list_free(matches, nullptr);
        return 0;
    }
    *site = row_cursor(xv.tables[T_SITE].cursor, match_record(matches, 0));
    list_free(matches, nullptr);
    // The messages name lookupStation, the method this serves.
    if (!readMended(T_SITE, *site, "ZUEventView::lookupStation", [&](DbCursor from) {
            return db_get_values(from, nullptr, "lat", lat, "lon", lon, "elev", elev, nullptr) == 0;
        })) {
        zu_register_error(0, "ZUEventView::lookupStation: db_get_values(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    *found = 1;
    return 0;
}

// Computes the distance in degrees and the predicted P and S times. It returns 0 when both times
// are found, and 1 when they are left unknown, reported once per orid.
int ZUEventView::predict(ZUXVOrigin *origin, DbCursor site, double lat, double lon, double *distance,
                         double *ptime, double *stime)
{
    double d = 0.0;
    // geo_distance takes radians. The factor 57.29577951308232 is 180/π and turns the result into
    // degrees.
    geo_distance(to_radians(origin->lat), to_radians(origin->lon), to_radians(lat), to_radians(lon), &d, nullptr);
    d *= 57.29577951308232;
    // An origin or a station whose place is unknown (null) is no place to
    // measure from: its distance and times are unknown, not those of a
    // made-up spot.
    const bool placed = xv_on_earth(origin->lat, origin->lon) && xv_on_earth(lat, lon);
    *distance = placed ? d : -999.0;
    // A travel time that cannot be had (an origin deeper than the model
    // reaches, a position that is no number) leaves its predicted time
    // unknown (0.0, as a time that is none) and the station and its
    // detections are read as usual; said once for the origin.
    std::string why;
    // Builds a call text such as "ptime(30.000000,10.000000)" for 30 degrees at depth 10, and
    // evaluates it against the site row. The travel time it yields is added to the origin time.
    auto predicted = [&](const char *function, double *at) {
        char text[128];
        double tt = 0.0;
        *at = 0.0;
        const int n = text_format(text, sizeof(text), "%s(%f,%f)", function, d, origin->depth);
        // A text that would not fit in the buffer is not evaluated.
        if (n < 0 || (size_t)n >= sizeof(text)) {
            if (why.empty()) why = std::string(function) + ": a distance or depth too long to write";
            return;
        }
        // The messages of a failed evaluation are taken from the log, and their first line becomes
        // the reason.
        const long serial = log_queue_serial();
        if (db_expr_eval_text(site, text, 0, &tt) < 0) {
            char *said = log_take_own_since(serial);
            std::string reason = said ? said : "";
            free(said);
            const size_t end = reason.find('\n');
            if (end != std::string::npos) reason.erase(end);
            // Only the first reason is kept. A failed ptime still lets stime be tried.
            if (why.empty()) why = reason.empty() ? std::string(text) + " cannot be evaluated" : reason;
            return;
        }
        *at = origin->time + tt;
    };
    // The null depth is no number to time from (not a hypocentre 999 km
    // above the surface).
    if (origin->depth == xv_null_number(xv.tables[T_ORIGIN].cursor, "depth")) {
        *ptime = *stime = 0.0;
        why = "its depth is null";
    } else if (!placed) {
        *ptime = *stime = 0.0;
        why = xv_on_earth(origin->lat, origin->lon) ? "the station's place is null" : "its place is null";
    } else {
        predicted("ptime", ptime);
        predicted("stime", stime);
    }
    if (why.empty()) return 0;
    // untimed_said keeps the complaint to once per orid over the life of the view.
    if (untimed_said.insert(origin->orid).second)
        zu_complain(0,
                    "ZUEventView::lookupStation: origin %ld has no travel time (%s); its predicted times are "
                    "left unknown (0.0), and its detections' P residuals (-999.0).\n",
                    origin->orid, why.c_str());
    return 1;
}

int ZUEventView::lookupStation(ZUXVOrigin *origin, const char *sta, double time, ZUXVOriginStation **station)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    *station = nullptr;
    if (origin == nullptr) return 0;
    if (origin->stations == nullptr) {
        origin->stations = assoc_new();
        if (origin->stations == nullptr) {
            zu_register_error(0, "ZUEventView::lookupStation: assoc_new(origin->stations) error.\n");
            return -1;
        }
    }
    // Stations are cached per origin by name. A second look-up returns the first result, whatever
    // time it is given.
    ZUXVOriginStation *known = (ZUXVOriginStation *)assoc_get(origin->stations, sta);
    if (known) {
        *station = known;
        return 0;
    }
    // A closed database, or no single site row, returns 0 with *station null.
    if (!db_is_open(&xv)) return 0;
    DbCursor site;
    double lat = 0, lon = 0, elev = 0;
    int found = 0;
    if (siteRow(sta, time, &site, &lat, &lon, &elev, &found) < 0) return -1;
    if (!found) return 0;
    double distance, ptime, stime;
    // A result of 1 (no travel time) still creates the station, with its times unknown.
    if (predict(origin, site, lat, lon, &distance, &ptime, &stime) < 0) return -1;
    ZUXVOriginStation *s = (ZUXVOriginStation *)calloc(1, sizeof(ZUXVOriginStation));
    if (s == nullptr) {
        zu_register_error(1, "ZUEventView::lookupStation: malloc(ZUXVOriginStation) error.\n");
        return -1;
    }
    s->origin = origin;
    snprintf(s->sta, sizeof(s->sta), "%s", sta);
    s->lat = lat;
    s->lon = lon;
    s->elev = elev;
    s->distance = distance;
    s->ptime = ptime;
    s->stime = stime;
    s->site_row = site;
    // The origin's stations map owns s, and freeStations frees it.
    assoc_set(origin->stations, sta, s);
    *station = s;
    return 0;
}

// Fills the station fields of a detection and predicts times only when given an origin. It returns
// predict's result, so 1 tells the caller that the P time is unknown.
int ZUEventView::lookupStation(ZUXVDetection *detection, const char *sta, ZUXVOrigin *origin)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (detection == nullptr || !db_is_open(&xv)) return 0;
    DbCursor site;
    double lat = 0, lon = 0, elev = 0;
    int found = 0;
    if (siteRow(sta, detection->time, &site, &lat, &lon, &elev, &found) < 0) return -1;
    if (!found) return 0;
    snprintf(detection->sta, sizeof(detection->sta), "%s", sta);
    detection->lat = lat;
    detection->lon = lon;
    detection->elev = elev;
    detection->site_row = site;
    // Without an origin, the distance and both times stay 0.0.
    detection->distance = detection->ptime = detection->stime = 0.0;
    if (origin) return predict(origin, site, lat, lon, &detection->distance, &detection->ptime, &detection->stime);
    return 0;
}

int ZUEventView::refreshAssociation(ZUXVOrigin *origin, long record, ZUXVAssociation *association)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (association == nullptr) return 0;
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshAssociation: No database currently open.\n");
        return -1;
    }
    // With record -1 it reads at the current cursor, as refreshAssociations sets it.
    if (record >= 0) xv.tables[T_ASSOC].cursor.record = record;
    DbCursor row = xv.tables[T_ASSOC].cursor;
    long arid = -1;
    char timedef[16] = "";
    if (db_get_values(row, nullptr, "arid", &arid, "timedef", timedef, nullptr) < 0) {
        zu_register_error(0, "ZUEventView::refreshAssociation: db_get_values(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    // The association is cleared only after its row reads, so a failed read leaves the caller's
    // record as it was.
    memset(association, 0, sizeof(*association));
    association->arid = arid;
    // kind is 0 for a timedef starting with 'd' and 1 for any other, the empty one included.
    // refreshAssociations(event) adds kind 2.
    association->kind = timedef[0] == 'd' ? 0 : 1;
    association->assoc_row = row;
    db_invalid_cursor(&association->arrival_row);
    ZUXV_Match &m = xv.slots[S_ARRIVAL];
    ItemList *matches = nullptr;
    long n = db_find_matches(row, xv.tables[T_ARRIVAL].cursor, &m.key_keys, &m.table_keys, &m.cache, &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshAssociation: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    // The arrival and the station are filled only when exactly one arrival row has this arid.
    if (n != 1) {
        list_free(matches, nullptr);
        return 0;
    }
    association->arrival_row = row_cursor(xv.tables[T_ARRIVAL].cursor, match_record(matches, 0));
    list_free(matches, nullptr);
    // The station is looked up only when the site table is open.
    if (xv.tables[T_SITE].cursor.table != DB_INVALID) {
        double time = 0.0;
        char sta[16] = "";
        if (!readMended(T_ARRIVAL, association->arrival_row, "ZUEventView::refreshAssociation", [&](DbCursor from) {
                return db_get_values(from, nullptr, "time", &time, "sta", sta, nullptr) == 0;
            })) {
            zu_register_error(0, "ZUEventView::refreshAssociation: db_get_values(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
            return -1;
        }
        // With a null origin, lookupStation leaves station null.
        if (lookupStation(origin, sta, time, &association->station) < 0) {
            zu_register_error(0, "ZUEventView::refreshAssociation: lookupStation(%s) error.\n", sta);
            return -1;
        }
    }
    return 0;
}

// Replaces the origin's associations with the assoc rows of its orid, freeing the old list first.
int ZUEventView::refreshAssociations(ZUXVOrigin *origin)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (origin == nullptr) return 0;
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshAssociations: No database currently open.\n");
        return -1;
    }
    freeAssociations(origin->associations);
    origin->associations = nullptr;
    ZUXV_Match &m = xv.slots[S_ASSOC];
    ItemList *matches = nullptr;
    long n = db_find_matches(origin->origin_row, xv.tables[T_ASSOC].cursor, &m.key_keys, &m.table_keys, &m.cache,
                             &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshAssociations: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    if (n == 0) {
        list_free(matches, nullptr);
        return 0;
    }
    origin->associations = list_new_records(n, sizeof(ZUXVAssociation));
    if (origin->associations == nullptr) {
        list_free(matches, nullptr);
        zu_register_error(0, "ZUEventView::refreshAssociations: list_new_records(associations,%d) error.\n", (int)n);
        return -1;
    }
    for (long i = 0; i < n; i++) {
        ZUXVAssociation a;
        memset(&a, 0, sizeof(a));
        xv.tables[T_ASSOC].cursor.record = match_record(matches, i);
        if (refreshAssociation(origin, -1, &a) < 0) {
            list_free(matches, nullptr);
            zu_register_error(0, "ZUEventView::refreshAssociations: refreshAssociation() error.\n");
            return -1;
        }
        list_set(origin->associations, i, &a);
    }
    list_free(matches, nullptr);
    return 0;
}

// Refreshes the associations of every origin of an event. Each origin then gets, as kind 2, copies
// of the station associations that other origins have at stations it lacks.
int ZUEventView::refreshAssociations(ZUXVEvent *event)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (event == nullptr || event->origins == nullptr) return 0;
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshAssociations: No database currently open.\n");
        return -1;
    }
    ItemList *work = list_new_records(0, sizeof(ZUXVAssociation));
    if (work == nullptr) {
        zu_register_error(0, "ZUEventView::refreshAssociations: list_new(stations_tbl) error.\n");
        return -1;
    }
    long norigins = list_count(event->origins);
    for (long i = 0; i < norigins; i++) {
        ZUXVOrigin *o = (ZUXVOrigin *)list_get(event->origins, i);
        if (refreshAssociations(o) < 0) {
            list_free(work, nullptr);
            zu_register_error(0, "ZUEventView::refreshAssociations: refreshAssociations() error.\n");
            return -1;
        }
        for (long j = 0; j < list_count(o->associations); j++) {
            ZUXVAssociation *a = (ZUXVAssociation *)list_get(o->associations, j);
            // list_push copies the association record into work.
            if (a->station) list_push(work, a);
        }
    }
    long nwork = list_count(work);
    for (long i = 0; i < norigins && nwork > 0; i++) {
        ZUXVOrigin *o = (ZUXVOrigin *)list_get(event->origins, i);
        for (long w = 0; w < nwork; w++) {
            ZUXVAssociation *entry = (ZUXVAssociation *)list_get(work, w);
            bool have = false;
            // Associations are matched by station name. A copy pushed for a station is found by
            // later entries of that station, so each missing station is added once per origin.
            for (long j = 0; j < list_count(o->associations) && !have; j++) {
                ZUXVAssociation *a = (ZUXVAssociation *)list_get(o->associations, j);
                if (a->station && !strcmp(a->station->sta, entry->station->sta)) have = true;
            }
            if (have) continue;
            if (o->associations == nullptr) o->associations = list_new_records(nwork, sizeof(ZUXVAssociation));
            // A shallow copy: station still points into the stations of the origin it came from,
            // and its rows are that origin's rows.
            ZUXVAssociation copy = *entry;
            copy.kind = 2;
            if (o->associations == nullptr || list_push(o->associations, &copy) < 0) {
                list_free(work, nullptr);
                zu_register_error(0, "ZUEventView::refreshAssociations: list_new_records(associations,%d) error.\n",
                                  (int)nwork);
                return -1;
            }
        }
    }
    list_free(work, nullptr);
    return 0;
}

// Reads one detection row into d and into the caller's 16-byte sta and chan buffers, and sets skip
// for a row that is to be passed over.
int ZUEventView::readDetection(long record, ZUXVDetection *d, int *skip, char *sta, char *chan)
{
    DbCursor row = row_cursor(xv.tables[T_DETECTION].cursor, record);
    // Leaves the detection table's cursor at record.
    xv.tables[T_DETECTION].cursor = row;
    double time = 0.0, lddate = 0.0;
    char state[16] = "";
    const long serial = log_queue_serial();
    if (db_get_values(row, nullptr, "time", &time, "sta", sta, "chan", chan, "state", state, "lddate", &lddate,
                      nullptr) < 0) {
        // A bad row, as the event cache takes it: passed over alone, said
        // once, its neighbours read as usual.
        log_clear_own_since(serial);
        *skip = 1;
        // This key shares mended_said with readMended, so each row is reported once.
        if (mended_said.insert(std::make_pair((int)T_DETECTION, record)).second)
            zu_complain(0, "ZUEventView::refreshDetections: row %ld of table detection cannot be read; it is passed "
                           "over.\n",
                        record);
        return 0;
    }
    *skip = is_skipped_state(state);
    memset(d, 0, sizeof(*d));
    d->time = time;
    d->lddate = lddate;
    snprintf(d->state, sizeof(d->state), "%s", state);
    d->detection_row = row;
    db_invalid_cursor(&d->site_row);
    return 0;
}

// Finds the detections in the origin's time window. With keep_all it keeps every readable row that
// is not skipped; otherwise it keeps one per station, the one with the smallest P residual.
int ZUEventView::refreshDetections(ZUXVOrigin *origin, int keep_all)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (origin == nullptr) return 0;
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshDetections: No database currently open.\n");
        return -1;
    }
    freeDetections(origin->detections);
    origin->detections = nullptr;
    ZUXV_Match &m = xv.slots[S_ORIGIN_DETECTION];
    ItemList *matches = nullptr;
    const long serial = log_queue_serial();
    long n = db_find_matches(origin->origin_row, xv.tables[T_DETECTION].cursor, &m.key_keys, &m.table_keys,
                             &m.cache, &matches);
    // A failed look-up is retried with the origin's mended copy, as refreshOrigin read it. Its
    // messages are cleared only when that copy can be made.
    if (n < 0) {
        // An origin time that is no number is read as the null (see
        // refreshOrigin): the look-up is made with the origin as read.
        char text[1024];
        std::string unknown;
        DbCursor held = db_locate(origin->origin_row, nullptr, nullptr, nullptr, DB_SCRATCH_NAME);
        if (db_get_mended_record(origin->origin_row, text, sizeof text, &unknown) >= 0 && !unknown.empty() &&
            db_put_record(held, text) >= 0) {
            log_clear_own_since(serial);
            list_free(matches, nullptr);
            matches = nullptr;
            n = db_find_matches(held, xv.tables[T_DETECTION].cursor, &m.key_keys, &m.table_keys, &m.cache, &matches);
        }
    }
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshDetections: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    if (n == 0) {
        list_free(matches, nullptr);
        return 0;
    }
    origin->detections = list_new_records(n, sizeof(ZUXVDetection));
    if (origin->detections == nullptr) {
        list_free(matches, nullptr);
        zu_register_error(0, "ZUEventView::refreshDetections: list_new_records(detections,%d) error.\n", (int)n);
        return -1;
    }
    // best maps each station name to a heap copy of its best detection so far.
    AssocArray *best = nullptr;
    if (!keep_all) {
        best = assoc_new();
        if (best == nullptr) {
            list_free(matches, nullptr);
            zu_register_error(0, "ZUEventView::refreshDetections: assoc_new(stations_arr) error.\n");
            return -1;
        }
    }
    int rc = 0;
    long stored = 0;
    for (long i = 0; i < n && rc == 0; i++) {
        ZUXVDetection d;
        char sta[16] = "", chan[16] = "";
        int skip = 0;
        if (readDetection(match_record(matches, i), &d, &skip, sta, chan) < 0) {
            rc = -1;
            break;
        }
        if (skip) continue;
        snprintf(d.sta, sizeof(d.sta), "%s", sta);
        snprintf(d.chan, sizeof(d.chan), "%s", chan);
        // A result of 1 means this origin has no travel time.
        const int looked = lookupStation(&d, sta, origin);
        if (looked < 0) {
            zu_register_error(0, "ZUEventView::refreshDetections: lookupStation(%s_%s) error.\n", sta, chan);
            rc = -1;
            break;
        }
        if (keep_all) {
            // Kept detections are packed: a skipped row leaves no empty record.
            list_set(origin->detections, stored++, &d);
            continue;
        }
        // A detection without a travel time gets a residual of -999.0, so any timed one beats it.
        // For example, residuals of 1.2 and then -0.4 at one station keep -0.4, and a tie keeps
        // the first.
        d.presidual = looked == 1 ? -999.0 : d.time - d.ptime;
        ZUXVDetection *kept = (ZUXVDetection *)assoc_get(best, sta);
        if (kept == nullptr) {
            kept = (ZUXVDetection *)malloc(sizeof(ZUXVDetection));
            if (kept == nullptr) {
                zu_register_error(1, "ZUEventView::refreshDetections: malloc(best_detection) error.\n");
                rc = -1;
                break;
            }
            *kept = d;
            assoc_set(best, sta, kept);
        } else if (fabs(d.presidual) < fabs(kept->presidual)) {
            *kept = d;
        }
    }
    list_free(matches, nullptr);
    if (rc == 0 && best) {
        ItemList *values = assoc_values(best);
        // The winners fill the first records of the list, in the order assoc_values gives them.
        for (long i = 0; i < list_count(values); i++) list_set(origin->detections, i, list_get(values, i));
        list_free(values, nullptr);
    }
    // Frees the heap copies, since the list holds copies of them.
    assoc_free(best, free);
    return rc;
}

// Replaces *detections with the detections from start through end, leaving out skipped and
// unreadable rows.
int ZUEventView::refreshDetections(ItemList **detections, double start, double end)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshDetections: No database currently open.\n");
        return -1;
    }
    freeDetections(*detections);
    *detections = nullptr;
    ZUXV_Match &m = xv.slots[S_WINDOW_DETECTION];
    free_keys(m.key_keys);
    char key[128];
    // The window key is rebuilt on every call. For example, start 100 and end 160 give
    // "time::time+60.000000", matched from a scratch row whose time is start.
    text_format(key, sizeof(key), "time::time+%f", end - start);
    m.key_keys = list_of_strings(key, nullptr);
    DbCursor scratch = row_cursor(xv.tables[T_DETECTION].cursor, DB_SCRATCH_RECORD);
    db_put_values(scratch, nullptr, "time", start, nullptr);
    ItemList *matches = nullptr;
    long n = db_find_matches(scratch, xv.tables[T_DETECTION].cursor, &m.key_keys, &m.table_keys, &m.cache, &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshDetections: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    *detections = list_new_records(n, sizeof(ZUXVDetection));
    if (*detections == nullptr) {
        list_free(matches, nullptr);
        zu_register_error(0, "ZUEventView::refreshDetections: list_new_records(detections,%d) error.\n", (int)n);
        return -1;
    }
    for (long i = 0; i < n; i++) {
        ZUXVDetection d;
        char sta[16] = "", chan[16] = "";
        int skip = 0;
        if (readDetection(match_record(matches, i), &d, &skip, sta, chan) < 0) {
            list_free(matches, nullptr);
            return -1;
        }
        if (skip) continue;
        // No origin is given, so no times are predicted. A missing site row leaves the station
        // fields as readDetection zeroed them.
        if (lookupStation(&d, sta, nullptr) < 0) {
            list_free(matches, nullptr);
            zu_register_error(0, "ZUEventView::refreshDetections: lookupStation(%s_%s) error.\n", sta, chan);
            return -1;
        }
        snprintf(d.sta, sizeof(d.sta), "%s", sta);
        snprintf(d.chan, sizeof(d.chan), "%s", chan);
        list_push(*detections, &d);
    }
    list_free(matches, nullptr);
    return 0;
}

int ZUEventView::refreshStamag(long record, ZUXVStamag *stamag)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (stamag == nullptr) return 0;
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshStamag: No database currently open.\n");
        return -1;
    }
    // With record -1 it reads at the current cursor, as refreshStamags sets it.
    if (record >= 0) xv.tables[T_STAMAG].cursor.record = record;
    DbCursor row = xv.tables[T_STAMAG].cursor;
    long magid = -1;
    double magnitude = -999.0;
    char sta[16] = "";
    if (!readMended(T_STAMAG, row, "ZUEventView::refreshStamag", [&](DbCursor from) {
            return db_get_values(from, nullptr, "magid", &magid, "magnitude", &magnitude, "sta", sta, nullptr) == 0;
        })) {
        zu_register_error(0, "ZUEventView::refreshStamag: db_get_values(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    // The record is cleared only after the read, so a failed read leaves the caller's record as it
    // was.
    memset(stamag, 0, sizeof(*stamag));
    stamag->magid = magid;
    stamag->magnitude = magnitude;
    stamag->stamag_row = row;
    db_invalid_cursor(&stamag->wfmeas_row);
    ZUXV_Match &m = xv.slots[S_WFMEAS];
    ItemList *matches = nullptr;
    long n = db_find_matches(row, xv.tables[T_WFMEAS].cursor, &m.key_keys, &m.table_keys, &m.cache, &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshStamag: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    // wfmeas_row is set only when exactly one row matches, and stays invalid otherwise.
    if (n == 1) stamag->wfmeas_row = row_cursor(xv.tables[T_WFMEAS].cursor, match_record(matches, 0));
    list_free(matches, nullptr);
    return 0;
}

// Returns 0 without change for a magnitude that has no netmag row, such as the origin's own mb, ms
// and ml that refreshOrigin adds.
int ZUEventView::refreshStamags(ZUXVMagnitude *magnitude)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    if (magnitude == nullptr || magnitude->netmag_row.record == DB_INVALID ||
        magnitude->netmag_row.database == DB_INVALID)
        return 0;
    if (!db_is_open(&xv)) {
        zu_register_error(0, "ZUEventView::refreshStamags: No database currently open.\n");
        return -1;
    }
    freeStamags(magnitude->stamags);
    magnitude->stamags = nullptr;
    ZUXV_Match &m = xv.slots[S_STAMAG];
    ItemList *matches = nullptr;
    long n = db_find_matches(magnitude->netmag_row, xv.tables[T_STAMAG].cursor, &m.key_keys, &m.table_keys,
                             &m.cache, &matches);
    if (n < 0) {
        zu_register_error(0, "ZUEventView::refreshStamags: db_find_matches(%s) error.\n", ZU_ShownValue(dbname_of(&xv)).c_str());
        return -1;
    }
    if (n == 0) {
        list_free(matches, nullptr);
        return 0;
    }
    magnitude->stamags = list_new_records(n, sizeof(ZUXVStamag));
    if (magnitude->stamags == nullptr) {
        list_free(matches, nullptr);
        zu_register_error(0, "ZUEventView::refreshStamags: list_new_records(stamags,%d) error.\n", (int)n);
        return -1;
    }
    for (long i = 0; i < n; i++) {
        ZUXVStamag s;
        xv.tables[T_STAMAG].cursor.record = match_record(matches, i);
        if (refreshStamag(-1, &s) < 0) {
            list_free(matches, nullptr);
            zu_register_error(0, "ZUEventView::refreshStamags: refreshStamag() error.\n");
            return -1;
        }
        list_set(magnitude->stamags, i, &s);
    }
    list_free(matches, nullptr);
    return 0;
}

// The event cache: records, the server over one database with its table
// stamps, the magnitude preferences and the readers that turn database rows
// into cached records. Dumps, equality tests and difference reports live in
// XVReport.cpp.
#include "XV.h"
#include "XVIncremental_internal.h"
#include "XVPlace.h"
#include "tabdb_mend.h"
#include "thread_slot.h"
#include "XV_testing.h"

#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "geodesy.h"
#include "parse_param.h"
#include "sysdep.h"
#include "zuerror.h"
#include "ZUConfigure.h"
#include <limits.h>

// ------------------------------------------------------------- helpers

namespace {

// Copies a text into a fixed buffer, cut to fit.
void copy_text(char *dst, size_t size, const char *src)
{
    if (size == 0) return;
    size_t n = src ? strlen(src) : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}

// A failed database read is dropped from the error register: the readers
// report it by their result (10). Only what this thread queued since the
// reader began is dropped, never what other threads queued meanwhile.
void drop_own(long serial)
{
    log_clear_own_since(serial);
}

// The tables a refresh watches are followed from their opening on: the
// table library reads each file whole then, before its rows are first
// counted, and finds lines of other widths that cancel out (two rows cut
// short whose parts add up to one row) by that first count, not when a
// reader trips over one. A count found lower later would reset the
// database, and the reopened files would be counted short of it again, at
// every refresh.
void follow_rows(XVTable *const *tables, const char *const *names, int n)
{
    long serial = log_queue_serial();
    for (int i = 0; i < n; i++) {
        if (strcmp(names[i], "wfmeas") == 0 || strcmp(names[i], "stamag") == 0) continue;
        if (tables[i]->dbtable.table == DB_INVALID) continue;
        unsigned long long mark = 0;
        long *rows = nullptr, count = 0;
        db_rows_changed(tables[i]->dbtable, &mark, &rows, &count);
        free(rows);
    }
    drop_own(serial);
}

// Reads one text field of the row that the cursor addresses into buf
// (size bytes), cut to fit whatever width the schema gives the field.
// 0, or -1 when the field or the row cannot be read.
int get_text(DbCursor row, const char *field, char *buf, size_t size)
{
    DbCursor f = db_locate(row, NULL, NULL, field, NULL);
    if (f.field == DB_INVALID) return -1;
    f.record = row.record;
    char text[1024];
    if (db_get_record(f, text, sizeof text) == DB_INVALID) return -1;
    text_trim(text);
    copy_text(buf, size, text);
    return 0;
}

// Which row a reader failed to read (see XVVars::failed_table); true when
// a refresh found the row unreadable for good, and the reader is to pass it
// over (see XVVars::passed_rows).
bool failed_row(XVVars &v, const XVTable &table, long record)
{
    if (v.passed_rows.count(std::make_pair(&table, record))) {
        v.failed_table = nullptr;
        if (v.passed_log) v.passed_log->push_back(std::make_pair(&table, record));
        return true;
    }
    v.failed_table = &table;
    v.failed_record = record;
    return false;
}

// A latitude or longitude of text (a row of table, size bytes) that is no
// place on the Earth is as unknown as the null value, and read as it: the
// row has no place, however far off the number was. The null record's own
// text goes in, so that the row reads as one written with the null; the
// fields moved are added to *fields. False when a place refused could not
// be put to the null (the row stays a bad one).
bool place_to_null(const XVTable &table, char *text, size_t size, std::string *fields)
{
    DbCursor sc = db_locate(table.dbtable, NULL, NULL, NULL, DB_SCRATCH_NAME);
    db_put_record(sc, text);
    const long serial = log_queue_serial();
    double lat = 0.0, lon = 0.0;
    bool moved = false;
    if (db_get_values(sc, NULL, "lat", &lat, "lon", &lon, (char *)NULL) == 0) {
        const bool off[2] = {!xv_on_earth(lat, 0.0) && lat != xv_null_number(sc, "lat"),
                             !xv_on_earth(0.0, lon) && lon != xv_null_number(sc, "lon")};
        const char *names[2] = {"lat", "lon"};
        const std::string &null_row = table.record_null;
        for (int k = 0; k < 2; k++) {
            if (!off[k]) continue;
            DbCursor f = db_locate(table.dbtable, NULL, NULL, names[k], NULL);
            long offset = -1, width = 0;
            if (db_get_property(f, DB_PROP_FIELD_OFFSET, &offset) < 0 ||
                db_get_property(f, DB_PROP_FIELD_WIDTH, &width) < 0 || offset < 0 ||
                (size_t)(offset + width) > null_row.size() || (size_t)(offset + width) >= size ||
                (size_t)(offset + width) > strlen(text))
                continue;
            memcpy(text + offset, null_row.data() + offset, (size_t)width);
            if (!fields->empty()) *fields += ' ';
            *fields += names[k];
            moved = true;
        }
    }
    log_clear_own_since(serial);
    if (moved) db_put_record(sc, text);
    return xv_place_fault(sc).empty();
}

// The row under the cursor into buf (size bytes), a real or time field
// that holds no number read as its null value (the value is unknown; the
// row is kept, and noted to be said, see XVVars::unknown, with the orid of
// the origin it belongs to); with placed, a place that is none on the
// Earth too (see place_to_null). *values is what to read the row's values
// from: the row itself, or the table's scratch record holding the text as
// read. False for a fault of another kind (said in the queue).
bool read_mended(XVVars &v, const XVTable &table, DbCursor row, char *buf, size_t size, long orid,
                 DbCursor *values, bool placed = false)
{
    std::string fields;
    *values = row;
    if (db_get_mended_record(row, buf, size, &fields) == DB_INVALID) return false;
    // Most rows are whole and placed: read where they are.
    if (fields.empty() && (!placed || xv_place_fault(row).empty())) return true;
    if (placed && !place_to_null(table, buf, size, &fields)) return false;
    if (fields.empty()) return true;
    std::string raw(size, '\0');
    if (db_get_record(row, &raw[0], size) == DB_INVALID) return false;
    raw.resize(strlen(raw.c_str()));
    *values = db_locate(row, NULL, NULL, NULL, DB_SCRATCH_NAME);
    db_put_record(*values, buf);
    v.unknown.push_back(XVVars::UnknownValues{&table, row.record, orid, std::hash<std::string>()(raw), fields});
    return true;
}

long list_recno(ItemList *list, long i)
{
    return (long)(intptr_t)list_get(list, i);
}

// Detector states that carry no detection.
bool excluded_state(const char *state)
{
    return strcmp(state, "-") == 0 || strcmp(state, "ON") == 0 || strcmp(state, "on") == 0 ||
           strcmp(state, "OFF") == 0 || strcmp(state, "off") == 0;
}

XVRemoteLocation remote_location_check = file_remote_location;

}  // namespace

double xv_null_number(DbCursor table, const char *field)
{
    DbCursor n = db_locate(table, NULL, NULL, NULL, DB_NULL_NAME);
    const long serial = log_queue_serial();
    double value = NAN;
    if (db_get_values(n, NULL, field, &value, (char *)NULL) < 0) value = NAN;
    log_clear_own_since(serial);
    return value;
}

std::string xv_place_fault(DbCursor row)
{
    const long serial = log_queue_serial();
    double lat = 0.0, lon = 0.0;
    const bool read = db_get_values(row, NULL, "lat", &lat, "lon", &lon, (char *)NULL) == 0;
    log_clear_own_since(serial);
    if (!read) return "";  // no such fields (or their own fault, said by the reader)
    // Longitudes a turn either way of the meridian are still places: a map
    // takes them modulo 360. The null value is no fault: the place is
    // unknown (an origin kept for its magnitudes, say), and its residuals
    // are left unknown.
    const char *field = !xv_on_earth(lat, 0.0) && lat != xv_null_number(row, "lat")   ? "lat"
                        : !xv_on_earth(0.0, lon) && lon != xv_null_number(row, "lon") ? "lon"
                                                                                      : nullptr;
    if (field == nullptr) return "";
    char text[160];
    text_format(text, sizeof text, " Its field %s holds %g, which is no %s.", field, field[1] == 'a' ? lat : lon,
                field[1] == 'a' ? "latitude" : "longitude");
    return text;
}

// Whether the file of a table ends in a line end: its last row is complete
// (written whole), not a row whose writer may still be adding it.
bool xv_table_file_ends_line(DbCursor table)
{
    const char *path = nullptr;
    if (db_get_property(table, DB_PROP_329, &path) != 0 || !path || !*path) return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char last = 0;
    const bool ends = fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n';
    close(fd);
    return ends;
}

// ------------------------------------------------------------- records

XVMagnitude::XVMagnitude()
    : recno_netmag(-1), lddate_netmag(0.0), magnitude(-999.0)
{
    record_netmag[0] = '\0';
    magtype[0] = '\0';
}

XVMoment::XVMoment() : recno_mt(-1), lddate_mt(0.0)
{
    record_mt[0] = '\0';
}

XVAssociation::XVAssociation()
    : recno_assoc(-1), lddate_assoc(0.0), recno_arrival(-1), lddate_arrival(0.0), recno_site(-1),
      defining(0)
{
    record_assoc[0] = '\0';
    record_arrival[0] = '\0';
    record_site[0] = '\0';
}

XVDetection::XVDetection()
    : recno_detection(-1), lddate_detection(0.0), recno_site(-1), presidual(-999.0),
      sresidual(-999.0), delta(-999.0)
{
    record_detection[0] = '\0';
    record_site[0] = '\0';
}

XVOrigin::XVOrigin()
    : recno_origin(-1), orid(-1), lddate_origin(0.0), lddate_origin_view(0.0), time(0.0),
      recno_origerr(-1), magnitude(-999.0), preferred(0), pref_magnitude(-1), pref_moment(-1)
{
    record_origin[0] = '\0';
    record_origerr[0] = '\0';
    magtype[0] = '\0';
}

XVEvent::XVEvent()
    : recno_event(-1), evid(-1), prefor(-1), order(-1), lddate_event(0.0), lddate_view(0.0),
      access_time(0.0), magnitude(-999.0), pref_origin(-1), pref_magnitude_origin(-1),
      pref_moment_origin(-1)
{
    record_event[0] = '\0';
    magtype[0] = '\0';
}

namespace zelk_detail {
template <>
XVOrigin zero_value<XVOrigin>()
{
    XVOrigin o;
    memset(o.record_origin, 0, sizeof o.record_origin);
    memset(o.record_origerr, 0, sizeof o.record_origerr);
    memset(o.magtype, 0, sizeof o.magtype);
    o.recno_origin = 0;
    o.orid = 0;
    o.recno_origerr = 0;
    o.magnitude = 0.0;
    o.pref_magnitude = 0;
    o.pref_moment = 0;
    return o;
}

template <>
XVEvent zero_value<XVEvent>()
{
    XVEvent e;
    memset(e.record_event, 0, sizeof e.record_event);
    memset(e.magtype, 0, sizeof e.magtype);
    e.recno_event = 0;
    e.evid = 0;
    e.prefor = 0;
    e.order = 0;
    e.magnitude = 0.0;
    e.pref_origin = 0;
    e.pref_magnitude_origin = 0;
    e.pref_moment_origin = 0;
    return e;
}
}  // namespace zelk_detail

XVMatch::XVMatch() : kpat(nullptr), tpat(nullptr), hook(nullptr) {}

// The lists and search states live as long as the server; see freeHooks.
XVMatch::~XVMatch() {}

XVTable::XVTable() : nrows(0), mod_time(0.0), file_dev(0), file_ino(0)
{
    db_invalid_cursor(&dbtable);
}

XVTable &XVTable::operator=(const XVTable &o)
{
    if (this == &o) return *this;
    nrows = o.nrows;
    dbtable = o.dbtable;
    mod_time = o.mod_time;
    file_dev = o.file_dev;
    file_ino = o.file_ino;
    name = o.name;
    fname = o.fname;
    record_null = o.record_null;
    return *this;
}

XVTable::~XVTable() {}

static void set_rule(XVMatch &m, const char *key, const char *target)
{
    m.kpat = key ? list_of_strings(key, (const char *)NULL) : nullptr;
    m.tpat = target ? list_of_strings(target, (const char *)NULL) : nullptr;
}

// The rows of target that match the row under key by the rule m. A failed
// search drops the own messages queued since serial and gives false.
static bool find_matches(DbCursor key, DbCursor target, XVMatch &m, long serial, ItemList **list)
{
    if (db_find_matches(key, target, &m.kpat, &m.tpat, &m.hook, list) >= 0) return true;
    list_free(*list, NULL);
    *list = nullptr;
    drop_own(serial);
    return false;
}

// The preferences lock for the life of the object: working out a preferred
// magnitude may run out of memory, and the lock must not stay held then.
struct PrefsHold {
    pthread_mutex_t *lock;
    explicit PrefsHold(pthread_mutex_t *m) : lock(m) { pthread_mutex_lock(lock); }
    ~PrefsHold() { pthread_mutex_unlock(lock); }
    PrefsHold(const PrefsHold &) = delete;
    PrefsHold &operator=(const PrefsHold &) = delete;
};

XVVars::XVVars()
    : magic(XV_SERVER_MAGIC), auto_refresh(0.0), process_detections(1), age_ref_now(1),
      max_events(-1), check_nfs(1), ret(0), cmd_mtfifo(nullptr), run_thread(0), refresh_events(0),
      dblock(PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP), eventslock(PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP),
      expandedeventslock(PTHREAD_MUTEX_INITIALIZER), events_last_time(0.0),
      maxnumber_expanded_events(10), last_modified_evid(-1),
      clientslock(PTHREAD_MUTEX_INITIALIZER), clients_cond(PTHREAD_COND_INITIALIZER), notifying(0),
      prefslock(PTHREAD_MUTEX_INITIALIZER), preferences_generation(0),
      events_preferences_generation(~0UL), events_storing(0), settingslock(PTHREAD_MUTEX_INITIALIZER), stop(0), stoplock(PTHREAD_MUTEX_INITIALIZER),
      stop_cond(PTHREAD_COND_INITIALIZER), threads_running(0), threads_left(0), force_pending(0), refresh_pending(0), reset_pending(0),
      failed_table(nullptr), failed_record(-1)
{
    auto_refresh_mutex.mutex = PTHREAD_MUTEX_INITIALIZER;
    auto_refresh_mutex.cond = PTHREAD_COND_INITIALIZER;
    auto_refresh_mutex.taken = 0;
    set_rule(evid, "evid", "evid");
    set_rule(orid, "orid", "orid");
    set_rule(event_origin, "evid", "evid");
    set_rule(origin_origerr, "orid", "orid");
    set_rule(origin_netmag, "orid", "orid");
    set_rule(origin_mt, "orid", "orid");
    set_rule(origin_assoc, "orid", "orid");
    set_rule(assoc_arrival, "arid", "arid");
    set_rule(site, nullptr, nullptr);
    set_rule(netmag_stamag, "magid", "magid");
    set_rule(stamag_wfmeas, "arid", "arid");
    set_rule(origin_detection, "time-10.0::time+1800.0", "time");
    set_rule(detection, nullptr, "time");
    db_invalid_cursor(&db);
}

// A state that goes away takes its rules' lists and search states along
// (nothing may match with them any more), the search states before the
// database whose indexes they use.
XVVars::~XVVars()
{
    XVMatch *rules[] = {&evid,          &orid,          &event_origin,  &origin_origerr, &origin_netmag,
                        &origin_mt,     &origin_assoc,  &assoc_arrival, &site,           &netmag_stamag,
                        &stamag_wfmeas, &origin_detection, &detection};
    for (XVMatch *m : rules) {
        if (m->hook != nullptr) search_cache_free(&m->hook);
        list_free(m->kpat, free);
        list_free(m->tpat, free);
        m->hook = nullptr;
        m->kpat = m->tpat = nullptr;
    }
    if (db.database != DB_INVALID) db_close(db);
}

// ------------------------------------------------------------- server

const char *XV_DEFAULT_PREFERRED_MAGNITUDES =
    "preferred_magnitudes &Tbl{\n\tmww\t\t7.0\n\tmwp\t\t6.0\n\tmwc\t\t6.0\t\t8.0\n\tmwb\t\t4.0\t\t7."
    "0\n\tmwr\t\t3.0\t\t7.0\n\tmw\t\t4.0\t\t7.0\n\tml\t\t-1.0\t5.0\n\tmb\t\t3.0\t\t6.0\n\tms\t\t5."
    "0\t\t7.0\n\tmww\n\tmwp\n\tmwc\n\tmwb\n\tmwr\n\tmw\n\tml\n\tmb\n\tms\n}\n";

// The servers of this process, so that an address handed in from outside
// (a script, a command) can be checked before anything reads through it.
namespace {
std::mutex live_servers_lock;
std::unordered_set<const void *> &live_servers()
{
    static std::unordered_set<const void *> set;
    return set;
}
}  // namespace

bool XVServer::isLive(const void *server)
{
    if (server == nullptr) return false;
    std::lock_guard<std::mutex> hold(live_servers_lock);
    return live_servers().count(server) != 0;
}

void XVServer::forgetLive()
{
    std::lock_guard<std::mutex> hold(live_servers_lock);
    live_servers().erase(this);
}

// At the process's exit its tables (open databases, schemas, the servers
// known) are torn down while a server still alive (one nobody deleted)
// may have a refresh reading through them: the servers' threads are
// stopped first. A thread that has not ended in time is left to the end of
// the process, never waited for.
void XVServer::stopLiveThreadsAtExit()
{
    std::vector<XVServer *> servers;
    {
        std::lock_guard<std::mutex> hold(live_servers_lock);
        for (const void *server : live_servers()) servers.push_back(const_cast<XVServer *>(static_cast<const XVServer *>(server)));
    }
    for (XVServer *server : servers) server->stopThreads(10.0);
}

void XVServer::setRemoteLocationCheck(XVRemoteLocation check)
{
    remote_location_check = check ? check : file_remote_location;
}

XVServer::XVServer(std::string dbname, int age_ref_now, int max_events, int check_nfs)
{
    readPreferredMagnitudes(XV_DEFAULT_PREFERRED_MAGNITUDES, vars.preferred_magnitudes);
    vars.check_nfs = check_nfs;
    if (setDb(dbname) < 0) {
        zu_complain(0, "XVServer::XVServer: setDb(%s) error.\n", ZU_ShownValue(dbname.c_str()).c_str());
        throw "XVServer::XVServer: setDb() error.";
    }
    try {
        // The threads run already.
        pthread_mutex_lock(&vars.settingslock);
        vars.age_ref_now = age_ref_now;
        vars.max_events = max_events;
        pthread_mutex_unlock(&vars.settingslock);
        refreshEvents(0);
        std::lock_guard<std::mutex> hold(live_servers_lock);
        live_servers().insert(this);
        // After the set and the tables it reads were made, so that it runs
        // before they are torn down.
        static std::once_flag at_exit;
        std::call_once(at_exit, [] { std::atexit(stopLiveThreadsAtExit); });
    } catch (const std::bad_alloc &) {
        // No destructor runs for a server that was not made: its threads
        // are stopped here, before the members they use go.
        forgetLive();
        stopThreads();
        closeDb();
        throw;
    }
}

int XVServer::setDb(std::string dbname)
{
    if (dbname == vars.dbname) return 0;
    if (!vars.dbname.empty()) {
        zu_register_error(0, "XVServer::setDb: Cannot reset Db name.\n");
        return -1;
    }
    closeDb();
    freeHooks();
    // No file has a path longer than the system takes; refused here, the
    // name is quoted once and cut rather than whole by the opening too.
    if (dbname.size() >= PATH_MAX) {
        zu_register_error(0, "XVServer::setDb: no database %s (the name is longer than a path can be)\n",
                          ZU_ShownValue(dbname.c_str()).c_str());
        return -1;
    }
    DbCursor db;
    if (db_open(dbname.c_str(), "r", &db) == DB_INVALID) {
        zu_register_error(0, "XVServer::setDb: db_open(%s) error\n", ZU_ShownValue(dbname.c_str()).c_str());
        return -1;
    }
    XVTable *tables[] = {&vars.event_table, &vars.origin_table, &vars.origerr_table,
                         &vars.assoc_table, &vars.arrival_table, &vars.wfmeas_table,
                         &vars.netmag_table, &vars.stamag_table, &vars.mt_table,
                         &vars.site_table, &vars.detection_table};
    const char *names[] = {"event", "origin", "origerr", "assoc", "arrival", "wfmeas",
                           "netmag", "stamag", "mt", "site", "detection"};
    for (int i = 0; i < 11; i++) {
        if (openTable(db, names[i], tables[i], vars.check_nfs) < 0) {
            zu_register_error(0, "XVServer::setDb: %s: openTable() error.\n", ZU_ShownValue(dbname.c_str()).c_str());
            db_close(db);
            return -1;
        }
    }
    follow_rows(tables, names, 11);
    vars.dbname = dbname;
    vars.db = db;
    vars.db_opened++;
    vars.closed_said = false;
    const char *schema = nullptr;
    db_get_property(db, DB_PROP_317, &schema);
    pthread_mutex_lock(&vars.settingslock);
    vars.schema = schema ? schema : "";
    pthread_mutex_unlock(&vars.settingslock);
    if (launchThread() < 0) {
        zu_register_error(0, "XVServer::setDb: launchThread() error\n");
        return -1;
    }
    return 0;
}

void XVServer::closeDb()
{
    if (vars.db.database == DB_INVALID) return;
    db_close(vars.db);
    db_invalid_cursor(&vars.db);
    vars.dbname.clear();
}

void XVServer::freeHooks()
{
    XVMatch *rules[] = {&vars.evid,          &vars.orid,          &vars.event_origin,
                        &vars.origin_origerr, &vars.origin_netmag, &vars.origin_mt,
                        &vars.origin_assoc,   &vars.assoc_arrival, &vars.site,
                        &vars.netmag_stamag,  &vars.stamag_wfmeas, &vars.origin_detection,
                        &vars.detection};
    for (XVMatch *m : rules) {
        if (m->hook != nullptr) search_cache_free(&m->hook);
        m->hook = nullptr;
    }
}

int XVServer::reset()
{
    // The cached tables are left as they are: readers keep the last whole
    // catalogue while the refresh that reset the database reads the new
    // one aside, and that refresh replaces them all at once under the
    // events lock.
    printf("Resetting database\n");
    fflush(stdout);
    if (vars.db.database != DB_INVALID) db_close(vars.db);
    db_invalid_cursor(&vars.db);
    freeHooks();
    // Rows are numbered afresh in the reopened tables.
    vars.reported_rows.clear();
    vars.passed_rows.clear();
    vars.watched_rows.clear();
    vars.untimed_said.clear();
    vars.unknown_said.clear();
    if (vars.dbname.empty()) return 0;
    DbCursor db;
    if (db_open(vars.dbname.c_str(), "r", &db) == DB_INVALID) {
        zu_register_error(0, "XVServer::reset: db_open(%s) error\n", ZU_ShownValue(vars.dbname.c_str()).c_str());
        return -1;
    }
    vars.db = db;
    vars.db_opened++;
    vars.closed_said = false;
    const char *schema = nullptr;
    db_get_property(db, DB_PROP_317, &schema);
    pthread_mutex_lock(&vars.settingslock);
    vars.schema = schema ? schema : "";
    pthread_mutex_unlock(&vars.settingslock);
    XVTable *tables[] = {&vars.event_table, &vars.origin_table, &vars.origerr_table,
                         &vars.assoc_table, &vars.arrival_table, &vars.wfmeas_table,
                         &vars.netmag_table, &vars.stamag_table, &vars.mt_table,
                         &vars.site_table, &vars.detection_table};
    const char *names[] = {"event", "origin", "origerr", "assoc", "arrival", "wfmeas",
                           "netmag", "stamag", "mt", "site", "detection"};
    for (int i = 0; i < 11; i++) {
        if (openTable(db, names[i], tables[i], vars.check_nfs) < 0) {
            zu_register_error(0, "XVServer::reset: %s: openTable() error.\n", ZU_ShownValue(vars.dbname.c_str()).c_str());
            db_close(db);
            db_invalid_cursor(&vars.db);
            return -1;
        }
    }
    follow_rows(tables, names, 11);
    return 0;
}

int XVServer::openTable(DbCursor db, std::string name, XVTable *result, int check_remote)
{
    result->nrows = 0;
    db_invalid_cursor(&result->dbtable);
    result->mod_time = 0.0;
    result->file_dev = result->file_ino = 0;
    result->name.clear();
    result->fname.clear();
    result->record_null.clear();

    DbCursor table = db_locate(db, NULL, name.c_str(), NULL, NULL);
    if (table.table == DB_INVALID) {
        zu_register_error(0, "XVServer::openTable: no %s table in the schema.\n", name.c_str());
        return -1;
    }
    DbCursor null_row = db_locate(db, NULL, name.c_str(), DB_ALL_NAME, DB_NULL_NAME);
    // In a slot, not a thread_local array: a module loaded at run time
    // gets its thread-local block at each thread's first use, and the C
    // library ends the process when that allocation fails.
    struct NullRecord {
        char bytes[8192];
    };
    static basekit::ThreadSlot<NullRecord> null_record;
    char *buffer = null_record.take().bytes;
    if (db_get_record(null_row, buffer, sizeof(NullRecord::bytes)) == DB_INVALID) {
        zu_register_error(0, "XVServer::openTable: no %s table null record.\n", name.c_str());
        return -1;
    }
    result->name = name;
    result->dbtable = table;
    const char *fname = nullptr;
    db_get_property(table, DB_PROP_329, &fname);
    result->fname = fname ? fname : "";
    result->record_null = buffer;

    if (check_remote >= 0) {
        char host[512], path[512];
        bool remote = false;
        long serial = log_queue_serial();
        if (remote_location_check(result->fname.c_str(), host, sizeof host, path, sizeof path) ==
            0)
            remote = host[0] != '\0';
        else
            drop_own(serial);  // a location that cannot be told counts as local
        if (remote && check_remote > 0) {
            zu_register_error(0,
                              "XVServer::openTable: Database file %s appears to be remotely "
                              "mounted.\n",
                              result->fname.c_str());
            return -1;
        }
        if (remote)
            zu_complain(0,
                        "XVServer::openTable: WARNING: Database file %s appears to be remotely "
                        "mounted.\n",
                        result->fname.c_str());
    }
    return 0;
}

std::atomic<XVStampHook> xv_stamp_hook{nullptr};

int XVServer::checkTable(XVTable *table, int replace)
{
    XVTable copy = *table;
    // The file time is read before the rows are counted: the count makes
    // the database look at the file, and the readers of the refresh see
    // what that look saw (or newer). A time read after it could stamp a
    // change made between the two looks (a row mended in place) as seen,
    // while the readers' look-ups still know the file from before it: the
    // next refresh would then find nothing new and never read the change.
    long serial = log_queue_serial();
    double t = file_mtime(copy.fname.c_str());
    // A missing file time is no time; its complaint is not a failure.
    drop_own(serial);
    struct stat st;
    const bool identified = stat(copy.fname.c_str(), &st) == 0;
    copy.file_dev = identified ? (unsigned long long)st.st_dev : 0;
    copy.file_ino = identified ? (unsigned long long)st.st_ino : 0;
    if (XVStampHook hook = xv_stamp_hook.load()) hook(this, copy.name.c_str());
    db_get_property(copy.dbtable, DB_PROP_RECORD_COUNT, &copy.nrows);
    copy.mod_time = 0.0;
    if (copy.nrows > 0 && t != SYSDEP_NO_TIME) copy.mod_time = t;
    int code;
    if (copy.nrows < table->nrows)
        code = 3;
    else if (copy.nrows > table->nrows)
        code = 2;
    else if (copy.mod_time != table->mod_time)
        code = 1;  // a time put back (a clock stepped back, a copy keeping its times) is a change too
    else if (table->file_ino != 0 && copy.file_ino != 0 &&
             (copy.file_ino != table->file_ino || copy.file_dev != table->file_dev))
        code = 1;  // another file renamed over it, with the old time and count
    else
        code = 0;
    if (replace) *table = copy;
    return code;
}

int XVServer::checkTable(std::string name, int replace)
{
    static const char *names[] = {"event", "origin", "origerr", "assoc", "arrival", "wfmeas",
                                  "netmag", "stamag", "mt", "site", "detection"};
    XVTable *tables[] = {&vars.event_table, &vars.origin_table, &vars.origerr_table,
                         &vars.assoc_table, &vars.arrival_table, &vars.wfmeas_table,
                         &vars.netmag_table, &vars.stamag_table, &vars.mt_table,
                         &vars.site_table, &vars.detection_table};
    for (int i = 0; i < 11; i++)
        if (name == names[i]) return checkTable(tables[i], replace);
    return -1;
}

// ------------------------------------------------------------- preferences

int XVServer::readPreferredMagnitudes(ParamSet *pf, Table<XVPreferredMagnitude> &preferred_magnitudes)
{
    preferred_magnitudes.clear();
    ItemList *list = nullptr;
    if (parse_param(pf, (char *)"preferred_magnitudes", PARSE_LIST_COPY, 0, &list) < 0) {
        zu_register_error(0,
                          "XVServer::readPreferredMagnitudes: parse_param(preferred_magnitudes) "
                          "error.\n");
        return -1;
    }
    if (list == nullptr) return 0;
    long n = list_count(list);
    for (long i = 0; i < n; i++) {
        const char *item = (const char *)list_get(list, i);
        if (item == nullptr || item[0] == '\0') continue;
        char line[1024];
        copy_text(line, 1021, item);
        char *hash = strchr(line, '#');
        if (hash) *hash = '\0';
        text_trim(line);
        if (line[0] == '\0') continue;
        // The line holds at most 1020 characters, so no token can overrun
        // these buffers; the type keeps its first 7 characters.
        char type[1024], extra[1024];
        double minimum = -999.0, maximum = 999.0;
        int nf = text_scan(line, "%1023s %lf %lf %1023s", type, &minimum, &maximum, extra);
        if (nf < 1) {
            zu_register_error(0, "XVServer::readPreferredMagnitudes: sscanf(%s) error.\n", item);
            list_free(list, NULL);
            return -1;
        }
        if (nf == 4) {
            zu_register_error(0, "XVServer::readPreferredMagnitudes: Too many fields in '%s'.\n",
                              item);
            list_free(list, NULL);
            return -1;
        }
        if (nf == 1) {
            minimum = -999.0;
            maximum = 999.0;
        } else if (nf == 2) {
            maximum = 999.0;
        }
        XVPreferredMagnitude row;
        copy_text(row.magtype, sizeof row.magtype, type);
        row.minimum_magnitude = minimum;
        row.maximum_magnitude = maximum;
        preferred_magnitudes.push_back(row);
    }
    list_free(list, NULL);
    return 0;
}

int XVServer::readPreferredMagnitudes(const char *pf_string,
                                      Table<XVPreferredMagnitude> &preferred_magnitudes)
{
    ParamSet *pf = nullptr;
    if (pf_string == nullptr || param_parse_text(pf_string, &pf) < 0) {
        zu_register_error(0, "XVServer::readPreferredMagnitudes: param_parse_text(%s) error.\n",
                          pf_string ? pf_string : "");
        return -1;
    }
    int ret = readPreferredMagnitudes(pf, preferred_magnitudes);
    param_free(pf);
    return ret;
}

// The new table is read aside and swapped in under prefslock, so that a
// refresh reading the preferences meanwhile sees either the old or the new
// table, never one being rebuilt.
int XVServer::setPreferredMagnitudes(ParamSet *pf)
{
    Table<XVPreferredMagnitude> table;
    int ret = readPreferredMagnitudes(pf, table);
    pthread_mutex_lock(&vars.prefslock);
    vars.preferred_magnitudes.swap(table);
    vars.preferences_generation++;
    pthread_mutex_unlock(&vars.prefslock);
    return ret;
}

int XVServer::setPreferredMagnitudes(const char *pf_string)
{
    Table<XVPreferredMagnitude> table;
    int ret = readPreferredMagnitudes(pf_string, table);
    pthread_mutex_lock(&vars.prefslock);
    vars.preferred_magnitudes.swap(table);
    vars.preferences_generation++;
    pthread_mutex_unlock(&vars.prefslock);
    return ret;
}

int XVServer::getPreferredMagnitudePriority(Table<XVPreferredMagnitude> *preferred_magnitudes,
                                            XVMagnitude *magnitude)
{
    char type[XV_MAGTYPE];
    copy_text(type, sizeof type, magnitude->magtype);
    text_lower(type);
    int n = (int)preferred_magnitudes->size();
    for (int i = 0; i < n; i++) {
        const XVPreferredMagnitude &row = (*preferred_magnitudes)[i];
        if (strcmp(row.magtype, type) == 0 && row.minimum_magnitude <= magnitude->magnitude &&
            magnitude->magnitude <= row.maximum_magnitude)
            return n - i;
    }
    return 0;
}

int XVServer::findPreferredMagnitude(Table<XVPreferredMagnitude> *preferred_magnitudes,
                                     Table<XVMagnitude> *magnitudes, int *priority)
{
    int m = (int)magnitudes->size();
    if (preferred_magnitudes == nullptr || preferred_magnitudes->empty()) return m - 1;
    int best = -1, chosen = -1;
    for (int i = 0; i < m; i++) {
        int p = getPreferredMagnitudePriority(preferred_magnitudes, &(*magnitudes)[i]);
        if (p >= best) {
            best = p;
            chosen = i;
        }
    }
    if (chosen < 0) chosen = m - 1;
    if (priority) *priority = best;
    return chosen;
}

void XVServer::setPreferredMagnitude(Table<XVPreferredMagnitude> *preferred_magnitudes,
                                     XVOrigin *origin)
{
    origin->pref_magnitude = findPreferredMagnitude(preferred_magnitudes, &origin->magnitudes, NULL);
    origin->magnitude = -999.0;
    origin->magtype[0] = '\0';
    if (origin->pref_magnitude >= 0) {
        XVMagnitude &m = origin->magnitudes[origin->pref_magnitude];
        origin->magnitude = m.magnitude;
        copy_text(origin->magtype, sizeof origin->magtype, m.magtype);
    }
}

void XVServer::setPreferredMagnitude(Table<XVPreferredMagnitude> *preferred_magnitudes,
                                     XVEvent *event)
{
    event->pref_magnitude_origin = -1;
    event->magnitude = -999.0;
    event->magtype[0] = '\0';
    if (event->pref_origin < 0) return;
    int best = -1;
    for (int i = 0; i < (int)event->origins.size(); i++) {
        XVOrigin &o = event->origins[i];
        int p = 0;
        int j = findPreferredMagnitude(preferred_magnitudes, &o.magnitudes, &p);
        if (j < 0) continue;
        int score = 10 * p + (i == event->pref_origin ? 1 : 0);
        if (score > best) {
            best = score;
            event->pref_magnitude_origin = i;
            event->magnitude = o.magnitudes[j].magnitude;
            copy_text(event->magtype, sizeof event->magtype, o.magnitudes[j].magtype);
        }
    }
}

// ------------------------------------------------------------- event and origin readers

// Orders load dates as numbers; a value that is not a number goes last, so
// the order stays strict and weak whatever the rows hold.
static bool lddate_less(const std::pair<double, long> &a, const std::pair<double, long> &b)
{
    if (isnan(a.first)) return false;
    if (isnan(b.first)) return true;
    return a.first < b.first;
}

int XVServer::refreshEvent(long dbevent_record, XVEvent *event, long *order)
{
    return readEvent(dbevent_record, event, order, nullptr, false);
}

namespace {

// One origin row of an event while the origins are put in load-date order:
// its record number, load date and text, and the origin that the last
// refresh made of the same text (null for none).
struct OriginRow {
    long record;
    double lddate;
    const XVOrigin *previous;
    char text[XV_ORIGIN_ROW];
};

}  // namespace

// Every row is read; what a row's text gives (its parsed values, the
// magnitudes made from the origin row, the preferred magnitudes) is taken
// from previous when previous was made from the same texts, and worked out
// afresh otherwise.
int XVServer::readEvent(long dbevent_record, XVEvent *event, long *order, const XVEvent *previous,
                        bool same_preferences)
{
    long serial = log_queue_serial();
    DbCursor &evc = vars.event_table.dbtable;
    evc.record = dbevent_record;
    if (db_get_record(evc, event->record_event, sizeof event->record_event) == DB_INVALID) {
        failed_row(vars, vars.event_table, evc.record);
        drop_own(serial);
        return 10;
    }
    long evid = -1, prefor = -1;
    double lddate = 0.0;
    // A text the last refresh read (and checked) is not checked again.
    if (previous && previous->recno_event == evc.record &&
        strcmp(previous->record_event, event->record_event) == 0) {
        evid = previous->evid;
        prefor = previous->prefor;
        lddate = previous->lddate_event;
    } else {
        // A load date that is no number is unknown, read as the null: the
        // event stays (said with the other such rows); the event holds the
        // row as read.
        DbCursor values;
        const long record = evc.record;
        if (!read_mended(vars, vars.event_table, evc, event->record_event, sizeof event->record_event, -1,
                         &values) ||
            db_get_values(values, NULL, "evid", &evid, "prefor", &prefor, "lddate", &lddate, (char *)NULL) < 0) {
            evc.record = record;
            failed_row(vars, vars.event_table, evc.record);
            drop_own(serial);
            return 10;
        }
        evc.record = record;
    }
    event->recno_event = evc.record;
    event->evid = evid;
    event->prefor = prefor;
    event->lddate_event = lddate;
    event->order = 0;
    if (order) event->order = (*order)++;

    ItemList *list = nullptr;
    if (!find_matches(evc, vars.origin_table.dbtable, vars.event_origin, serial, &list)) return 10;
    long n = list_count(list);
    if (n == 0) {
        list_free(list, NULL);
        return 0;
    }

    // Origins ascending by load date. Each origin row is read once, its load
    // date with it, and the dates are compared as numbers; equal dates keep
    // the match order.
    vars.ret = 0;
    // Kept from one event to the next (a reader runs in one thread at a
    // time, and never within itself): most events need no allocation here.
    // In a slot, not thread_local objects: noting those for the thread's
    // end allocates at its first use, and a failure there ends the process.
    struct Scratch {
        std::vector<OriginRow> rows;
        std::vector<std::pair<double, long>> order_keys;
    };
    static basekit::ThreadSlot<Scratch> scratch;
    Scratch &mine = scratch.take();
    std::vector<OriginRow> &rows = mine.rows;
    std::vector<std::pair<double, long>> &order_keys = mine.order_keys;
    if (rows.size() < (size_t)n) rows.resize((size_t)n);
    order_keys.clear();
    DbCursor oc = vars.origin_table.dbtable;
    for (long i = 0; i < n; i++) {
        OriginRow &row = rows[(size_t)i];
        row.record = oc.record = list_recno(list, i);
        row.previous = nullptr;
        row.lddate = 0.0;
        if (db_get_record(oc, row.text, sizeof row.text) == DB_INVALID) {
            failed_row(vars, vars.origin_table, oc.record);
            vars.ret = 10;
            break;
        }
        if (previous)
            for (const XVOrigin &o : previous->origins)
                if (o.recno_origin == row.record && strcmp(o.record_origin, row.text) == 0) {
                    row.previous = &o;
                    break;
                }
        if (row.previous) {
            row.lddate = row.previous->lddate_origin;
        } else if (db_get_values(oc, NULL, "lddate", &row.lddate, (char *)NULL) < 0) {
            // A load date that is no number is unknown (the null), as the
            // origin's reader reads it.
            const long unread = log_queue_serial();
            char text[XV_ORIGIN_ROW];
            std::string unknown;
            const bool read = readOriginRow(row.record, text, &unknown) && !unknown.empty() &&
                              db_get_values(db_locate(oc, NULL, NULL, NULL, DB_SCRATCH_NAME), NULL, "lddate",
                                            &row.lddate, (char *)NULL) == 0;
            oc.record = row.record;
            if (!read) {
                failed_row(vars, vars.origin_table, oc.record);
                vars.ret = 10;
                break;
            }
            log_clear_own_since(unread);
        }
        order_keys.emplace_back(row.lddate, i);
    }
    list_free(list, NULL);
    if (vars.ret == 10) {
        vars.ret = 0;
        drop_own(serial);
        return 10;
    }
    std::stable_sort(order_keys.begin(), order_keys.end(), lddate_less);

    double newest_mt = 0.0;
    int last = -1;
    // The event's preferred magnitude is previous's when every origin kept
    // its magnitudes, in the same places.
    bool magnitudes_kept = previous && same_preferences && previous->origins.size() == (size_t)n;
    // Each origin is read in its place (an origin is a large record); one
    // that fails to read is taken out again.
    event->origins.reserve(event->origins.size() + order_keys.size());
    for (size_t j = 0; j < order_keys.size(); j++) {
        const OriginRow &row = rows[(size_t)order_keys[j].second];
        vars.origin_table.dbtable.record = row.record;
        event->origins.emplace_back();
        XVOrigin &origin = event->origins.back();
        bool kept = false;
        int ret = readOrigin(row.record, row.text, &origin, row.previous, same_preferences, &kept);
        if (ret < 0 || ret == 10) {
            // The event keeps the origins read before.
            event->origins.pop_back();
            if (ret == 10) return 10;
            zu_register_error(0, "XVServer::refreshEvent: refreshOrigin() error.\n");
            return -1;
        }
        if (!kept || j >= previous->origins.size() || row.previous != &previous->origins[j])
            magnitudes_kept = false;
        if (origin.orid == event->prefor) origin.preferred = 1;
        last = (int)j;
        if (origin.preferred) event->pref_origin = (int)j;
        if (origin.pref_moment >= 0 && origin.moments[origin.pref_moment].lddate_mt > newest_mt) {
            newest_mt = origin.moments[origin.pref_moment].lddate_mt;
            event->pref_moment_origin = (int)j;
        }
        if (origin.lddate_origin_view > event->lddate_view)
            event->lddate_view = origin.lddate_origin_view;
    }
    if (event->pref_origin < 0 && last >= 0) {
        event->pref_origin = last;
        event->origins[last].preferred = 1;
    }
    if (magnitudes_kept && event->pref_origin == previous->pref_origin) {
        event->pref_magnitude_origin = previous->pref_magnitude_origin;
        event->magnitude = previous->magnitude;
        copy_text(event->magtype, sizeof event->magtype, previous->magtype);
        return 0;
    }
    {
        PrefsHold hold(&vars.prefslock);
        setPreferredMagnitude(&vars.preferred_magnitudes, event);
    }
    return 0;
}

bool XVServer::readOriginRow(long record, char *text, std::string *fields)
{
    DbCursor oc = vars.origin_table.dbtable;
    oc.record = record;
    if (db_get_mended_record(oc, text, XV_ORIGIN_ROW, fields) == DB_INVALID) return false;
    // Most rows are whole and placed: read where they are.
    if (fields->empty() && xv_place_fault(oc).empty()) return true;
    // A place refused that could not be put to the null stays a bad row.
    return place_to_null(vars.origin_table, text, XV_ORIGIN_ROW, fields) && !fields->empty();
}

void XVServer::sayUnknownValues(const char *who)
{
    long rows = 0;
    const XVVars::UnknownValues *first = nullptr;
    for (const XVVars::UnknownValues &u : vars.unknown) {
        const auto key = std::make_pair(u.table, u.row);
        auto said = vars.unknown_said.find(key);
        if (said != vars.unknown_said.end() && said->second == u.digest) continue;
        vars.unknown_said[key] = u.digest;
        rows++;
        if (first == nullptr) first = &u;
    }
    if (first != nullptr)
        zu_complain(0,
                    "%s: %ld row%s hold%s a value that is no number (or no place on the Earth), read as "
                    "unknown (the null value); %s kept with %s event%s, an origin or a station without a place where "
                    "its place is unknown. The first: row %ld of table %s%s, field%s %s.\n",
                    who, rows, rows == 1 ? "" : "s", rows == 1 ? "s" : "", rows == 1 ? "it is" : "they are",
                    rows == 1 ? "its" : "their", rows == 1 ? "" : "s", first->row, first->table->name.c_str(),
                    first->orid < 0 ? "" : (" (origin " + std::to_string(first->orid) + ")").c_str(),
                    first->fields.find(' ') == std::string::npos ? "" : "s", first->fields.c_str());
    vars.unknown.clear();
}

int XVServer::refreshOrigin(long dborigin_record, XVOrigin *origin)
{
    long serial = log_queue_serial();
    DbCursor &oc = vars.origin_table.dbtable;
    if (dborigin_record >= 0) oc.record = dborigin_record;
    char row[XV_ORIGIN_ROW];
    if (db_get_record(oc, row, sizeof row) == DB_INVALID) {
        failed_row(vars, vars.origin_table, oc.record);
        drop_own(serial);
        return 10;
    }
    return readOrigin(oc.record, row, origin, nullptr, false, nullptr);
}

// The origin row (already read into row) with everything that hangs on it.
// *kept (when given) tells whether the magnitudes and the preferred one are
// previous's.
int XVServer::readOrigin(long dborigin_record, const char *row, XVOrigin *origin,
                         const XVOrigin *previous, bool same_preferences, bool *kept)
{
    long serial = log_queue_serial();
    if (kept) *kept = false;
    DbCursor &oc = vars.origin_table.dbtable;
    oc.record = dborigin_record;
    copy_text(origin->record_origin, sizeof origin->record_origin, row);
    if (previous &&
        (previous->recno_origin != oc.record || strcmp(previous->record_origin, row) != 0))
        previous = nullptr;
    double time = 0.0, mb = -999.0, ms = -999.0, ml = -999.0, lddate = 0.0;
    long orid = -1, evid = -1, mbid = -1, msid = -1, mlid = -1;
    // The row's values are parsed when no earlier reading of the same text
    // gives what is needed.
    bool parsed = false;
    auto parse = [&]() {
        if (parsed) return true;
        // A text no earlier reading accepted is checked whole: a field that
        // holds no value of its type makes the row a bad one.
        // A number that is none, or a place that is none on the Earth, is
        // read as unknown: the row keeps its origin (see readOriginRow).
        char checked[XV_ORIGIN_ROW];
        std::string unknown;
        const long record = oc.record;
        bool read = readOriginRow(record, checked, &unknown);
        DbCursor values = oc;
        if (read && !unknown.empty()) values = db_locate(oc, NULL, NULL, NULL, DB_SCRATCH_NAME);
        if (!read || db_get_values(values, NULL, "time", &time, "orid", &orid, "evid", &evid, "mbid", &mbid,
                                   "mb", &mb, "msid", &msid, "ms", &ms, "mlid", &mlid, "ml", &ml, "lddate",
                                   &lddate, (char *)NULL) < 0) {
            oc.record = record;
            failed_row(vars, vars.origin_table, oc.record);
            drop_own(serial);
            return false;
        }
        oc.record = record;
        if (!unknown.empty()) {
            // The origin holds the row as read, with the null in place.
            copy_text(origin->record_origin, sizeof origin->record_origin, checked);
            vars.unknown.push_back(XVVars::UnknownValues{&vars.origin_table, record, orid,
                                                         std::hash<std::string>()(std::string(row)), unknown});
        }
        parsed = true;
        return true;
    };
    if (previous) {
        time = previous->time;
        orid = previous->orid;
        lddate = previous->lddate_origin;
    } else if (!parse()) {
        return 10;
    }
    origin->recno_origin = oc.record;
    origin->orid = orid;
    origin->lddate_origin = lddate;
    origin->lddate_origin_view = lddate;
    origin->time = time;

    // The error row: exactly one, else the null row.
    ItemList *list = nullptr;
    // A matched row that cannot be read is marked and the pass restarts.
    auto bad_row = [&](const XVTable &table, long record) {
        failed_row(vars, table, record);
        list_free(list, NULL);
        drop_own(serial);
        return 10;
    };
    if (!find_matches(oc, vars.origerr_table.dbtable, vars.origin_origerr, serial, &list)) return 10;
    copy_text(origin->record_origerr, sizeof origin->record_origerr,
              vars.origerr_table.record_null.c_str());
    if (list_count(list) == 1) {
        DbCursor &ec = vars.origerr_table.dbtable;
        ec.record = list_recno(list, 0);
        DbCursor values;
        if (!read_mended(vars, vars.origerr_table, ec, origin->record_origerr, sizeof origin->record_origerr,
                         orid, &values)) {
            return bad_row(vars.origerr_table, ec.record);
        }
        origin->recno_origerr = ec.record;
    }
    list_free(list, NULL);
    list = nullptr;

    // Network magnitudes.
    if (!find_matches(oc, vars.netmag_table.dbtable, vars.origin_netmag, serial, &list)) return 10;
    long n = list_count(list);
    // The same netmag rows, in the same order and with the same texts,
    // as previous was made from give previous's magnitudes, those that the
    // origin row adds included (previous's rows come first, then the
    // magnitudes made on the scratch record).
    bool keep = previous != nullptr && (long)previous->magnitudes.size() >= n;
    for (size_t k = (size_t)(n < 0 ? 0 : n); keep && k < previous->magnitudes.size(); k++)
        if (previous->magnitudes[k].recno_netmag >= 0) keep = false;
    for (long i = 0; keep && i < n; i++) {
        const XVMagnitude &before = previous->magnitudes[(size_t)i];
        DbCursor nc = vars.netmag_table.dbtable;
        nc.record = list_recno(list, i);
        if (before.recno_netmag != nc.record) {
            keep = false;
            break;
        }
        char text[XV_NETMAG_ROW];
        if (db_get_record(nc, text, sizeof text) == DB_INVALID) {
            return bad_row(vars.netmag_table, nc.record);
        }
        if (strcmp(text, before.record_netmag) != 0) keep = false;
    }
    if (keep) {
        list_free(list, NULL);
        list = nullptr;
        origin->magnitudes = previous->magnitudes;
        // The made magnitudes carry the origin's own load date.
        for (const XVMagnitude &m : origin->magnitudes)
            if (m.lddate_netmag > origin->lddate_origin_view)
                origin->lddate_origin_view = m.lddate_netmag;
    } else {
        if (!parse()) {
            list_free(list, NULL);
            return 10;
        }
        int needmb = 1, needms = 1, needml = 1;
        // Room for the rows and the three magnitudes the origin row may add;
        // what stays unused is given back below (the cache holds many
        // origins).
        origin->magnitudes.reserve(origin->magnitudes.size() + (size_t)n + 3);
        for (long i = 0; i < n; i++) {
            XVMagnitude magnitude;
            DbCursor nc = vars.netmag_table.dbtable;
            nc.record = list_recno(list, i);
            long magid = -1;
            double value = -999.0, mlddate = 0.0;
            char type[XV_MAGTYPE];
            DbCursor values;
            if (!read_mended(vars, vars.netmag_table, nc, magnitude.record_netmag, sizeof magnitude.record_netmag,
                             orid, &values) ||
                db_get_values(values, NULL, "magid", &magid, "magnitude", &value, "lddate", &mlddate,
                              (char *)NULL) < 0 ||
                get_text(values, "magtype", type, sizeof type) < 0) {
                return bad_row(vars.netmag_table, nc.record);
            }
            magnitude.recno_netmag = nc.record;
            magnitude.lddate_netmag = mlddate;
            magnitude.magnitude = value;
            copy_text(magnitude.magtype, sizeof magnitude.magtype, type);
            origin->magnitudes.push_back(magnitude);
            if (magid == mbid || (strcmp(type, "mb") == 0 && value == mb)) needmb = 0;
            if (magid == msid || (strcmp(type, "ms") == 0 && value == ms)) needms = 0;
            if (magid == mlid || (strcmp(type, "ml") == 0 && value == ml)) needml = 0;
            if (mlddate > origin->lddate_origin_view) origin->lddate_origin_view = mlddate;
        }
        list_free(list, NULL);
        list = nullptr;

        // Magnitudes that only the origin row carries, made on the netmag
        // table's scratch record.
        struct {
            const char *type;
            double value;
            long id;
            int need;
        } made[3] = {{"mb", mb, mbid, needmb}, {"ms", ms, msid, needms}, {"ml", ml, mlid, needml}};
        for (auto &m : made) {
            if (m.value == -999.0 || !m.need) continue;
            XVMagnitude magnitude;
            DbCursor nullc =
                db_locate(vars.netmag_table.dbtable, NULL, NULL, DB_ALL_NAME, DB_NULL_NAME);
            db_get_record(nullc, NULL, 0);
            DbCursor sc =
                db_locate(vars.netmag_table.dbtable, NULL, NULL, DB_ALL_NAME, DB_SCRATCH_NAME);
            db_put_values(sc, NULL, "magid", m.id, "orid", orid, "evid", evid, "magtype", m.type,
                          "magnitude", m.value, "lddate", origin->lddate_origin, (char *)NULL);
            db_get_record(sc, magnitude.record_netmag, sizeof magnitude.record_netmag);
            magnitude.recno_netmag = sc.record;
            magnitude.lddate_netmag = origin->lddate_origin;
            magnitude.magnitude = m.value;
            copy_text(magnitude.magtype, sizeof magnitude.magtype, m.type);
            origin->magnitudes.push_back(magnitude);
        }
        if (origin->magnitudes.capacity() > origin->magnitudes.size())
            origin->magnitudes.shrink_to_fit();
        // Whatever these scratch writes complained about is no failure.
        drop_own(serial);
    }

    if (keep && same_preferences) {
        origin->pref_magnitude = previous->pref_magnitude;
        origin->magnitude = previous->magnitude;
        copy_text(origin->magtype, sizeof origin->magtype, previous->magtype);
        if (kept) *kept = true;
    } else {
        PrefsHold hold(&vars.prefslock);
        setPreferredMagnitude(&vars.preferred_magnitudes, origin);
    }

    // Moment tensors; the newest is preferred.
    if (!find_matches(oc, vars.mt_table.dbtable, vars.origin_mt, serial, &list)) return 10;
    double newest = 0.0;
    n = list_count(list);
    origin->moments.reserve(origin->moments.size() + (size_t)n);
    for (long i = 0; i < n; i++) {
        XVMoment moment;
        DbCursor &mc = vars.mt_table.dbtable;
        mc.record = list_recno(list, i);
        double mlddate = 0.0;
        DbCursor values;
        if (!read_mended(vars, vars.mt_table, mc, moment.record_mt, sizeof moment.record_mt, orid, &values)) {
            return bad_row(vars.mt_table, mc.record);
        }
        const XVMoment *before = previous && (size_t)i < previous->moments.size()
                                     ? &previous->moments[(size_t)i]
                                     : nullptr;
        if (before && before->recno_mt == mc.record &&
            strcmp(before->record_mt, moment.record_mt) == 0) {
            mlddate = before->lddate_mt;
        } else if (db_get_values(values, NULL, "lddate", &mlddate, (char *)NULL) < 0) {
            return bad_row(vars.mt_table, mc.record);
        }
        moment.recno_mt = mc.record;
        moment.lddate_mt = mlddate;
        origin->moments.push_back(moment);
        if (mlddate > newest) {
            newest = mlddate;
            origin->pref_moment = (int)i;
            if (mlddate > origin->lddate_origin_view) origin->lddate_origin_view = mlddate;
        }
    }
    list_free(list, NULL);
    return 0;
}

void XVServer::unmatchedRows(std::vector<std::pair<const XVTable *, long> > *rows,
                             std::vector<std::pair<const XVTable *, long> > *quiet)
{
    const std::pair<XVMatch *, const XVTable *> rules[] = {
        {&vars.event_origin, &vars.origin_table},   {&vars.origin_origerr, &vars.origerr_table},
        {&vars.origin_netmag, &vars.netmag_table},  {&vars.origin_mt, &vars.mt_table},
        {&vars.origin_assoc, &vars.assoc_table},    {&vars.assoc_arrival, &vars.arrival_table},
        {&vars.site, &vars.site_table},             {&vars.origin_detection, &vars.detection_table},
        {&vars.detection, &vars.detection_table}};
    long serial = log_queue_serial();
    for (const auto &rule : rules) {
        if (rule.first->hook == nullptr) continue;
        ItemList *list = nullptr;
        long n = db_search_unreadable(rule.first->hook, &list);
        for (long i = 0; i < n; i++) {
            const long row = list_recno(list, i);
            if (row + 1 < rule.second->nrows || xv_table_file_ends_line(rule.second->dbtable))
                rows->push_back(std::make_pair(rule.second, row));
            else if (quiet)
                quiet->push_back(std::make_pair(rule.second, row));
        }
        list_free(list, NULL);
    }
    drop_own(serial);
}

// ------------------------------------------------------------- associations and detections

// The site row of a station on the day of time: 1 with the row's text and
// record number filled, 0 when not exactly one row matches (the outputs
// are left alone), 10 when the match or the read failed. A number that is
// none, or a place that is none on the Earth, is read as the null (the
// station has no place; its detections stay, their distances and residuals
// unknown), noted to be said with orid; *mended (when given) tells whether
// the text differs from the table's row.
int XVServer::siteRow(const char *sta, double time, int with_rule, char *record_site,
                      long *recno_site, long orid, bool *mended)
{
    if (mended) *mended = false;
    long serial = log_queue_serial();
    DbCursor sc = db_locate(vars.site_table.dbtable, NULL, NULL, NULL, DB_SCRATCH_NAME);
    long day = time_year_day(time);
    db_put_values(sc, NULL, "sta", sta, "ondate", day, "offdate", day, (char *)NULL);
    ItemList *list = nullptr;
    if (db_find_matches(sc, vars.site_table.dbtable, with_rule ? &vars.site.kpat : NULL,
                        with_rule ? &vars.site.tpat : NULL, &vars.site.hook, &list) < 0) {
        list_free(list, NULL);
        return 10;
    }
    if (list_count(list) != 1) {
        list_free(list, NULL);
        return 0;
    }
    DbCursor row = vars.site_table.dbtable;
    row.record = list_recno(list, 0);
    list_free(list, NULL);
    DbCursor values;
    if (!read_mended(vars, vars.site_table, row, record_site, XV_SITE_ROW, orid, &values, true)) {
        if (!failed_row(vars, vars.site_table, row.record)) return 10;
        // Passed over: as if the station had no single row.
        drop_own(serial);
        copy_text(record_site, XV_SITE_ROW, vars.site_table.record_null.c_str());
        return 0;
    }
    *recno_site = row.record;
    if (mended) *mended = values.record != row.record;
    return 1;
}

int XVServer::refreshAssociations(XVEvent *event, int refresh_detections)
{
    for (auto &origin : event->origins) {
        int ret = refreshAssociations(&origin);
        if (ret < 0) {
            zu_register_error(0, "XVServer::refreshAssociations: refreshAssociations() error.\n");
            return -1;
        }
        if (ret == 10) return 10;
        if (refresh_detections) {
            ret = refreshDetections(&origin, 0);
            if (ret < 0) {
                zu_register_error(0, "XVServer::refreshAssociations: refreshDetections() error.\n");
                return -1;
            }
            if (ret == 10) return 10;
        }
    }
    return 0;
}

int XVServer::refreshAssociations(XVOrigin *origin)
{
    long serial = log_queue_serial();
    DbCursor &oc = vars.origin_table.dbtable;
    oc.record = origin->recno_origin;
    ItemList *list = nullptr;
    if (!find_matches(oc, vars.assoc_table.dbtable, vars.origin_assoc, serial, &list)) return 10;
    long n = list_count(list);
    if (n == 0) {
        list_free(list, NULL);
        origin->associations.clear();
        return 0;
    }
    Table<XVAssociation> associations;
    for (long i = 0; i < n; i++) {
        XVAssociation association;
        vars.assoc_table.dbtable.record = list_recno(list, i);
        int ret = refreshAssociation(origin, -1, &association);
        if (ret < 0) {
            zu_register_error(0, "XVServer::refreshAssociations: refreshAssociation() error.\n");
            list_free(list, NULL);
            return -1;
        }
        if (ret == 10) {
            list_free(list, NULL);
            return 10;
        }
        if (association.recno_assoc < 0) continue;  // its row is passed over
        associations.push_back(association);
    }
    list_free(list, NULL);
    origin->associations = associations;
    return 0;
}

int XVServer::refreshAssociation(XVOrigin *origin, long dbassoc_record, XVAssociation *association)
{
    if (association == nullptr) return 0;
    long serial = log_queue_serial();
    DbCursor &ac = vars.assoc_table.dbtable;
    if (dbassoc_record >= 0) ac.record = dbassoc_record;
    double lddate = 0.0;
    char timedef[32];
    DbCursor values;
    if (!read_mended(vars, vars.assoc_table, ac, association->record_assoc, sizeof association->record_assoc,
                     origin ? origin->orid : -1, &values) ||
        db_get_values(values, NULL, "lddate", &lddate, (char *)NULL) < 0 ||
        get_text(values, "timedef", timedef, sizeof timedef) < 0) {
        drop_own(serial);
        if (!failed_row(vars, vars.assoc_table, ac.record)) return 10;
        // Passed over: the caller leaves the association out.
        *association = XVAssociation();
        return 0;
    }
    association->recno_assoc = ac.record;
    association->lddate_assoc = lddate;
    association->defining = timedef[0] == 'd' ? 1 : 0;
    association->recno_arrival = -1;
    copy_text(association->record_arrival, sizeof association->record_arrival,
              vars.arrival_table.record_null.c_str());
    association->lddate_arrival = 0.0;
    association->recno_site = -1;
    copy_text(association->record_site, sizeof association->record_site,
              vars.site_table.record_null.c_str());

    ItemList *list = nullptr;
    if (!find_matches(ac, vars.arrival_table.dbtable, vars.assoc_arrival, serial, &list)) return 10;
    if (list_count(list) != 1) {
        list_free(list, NULL);
        return 0;
    }
    association->recno_arrival = list_recno(list, 0);
    list_free(list, NULL);
    DbCursor &rc = vars.arrival_table.dbtable;
    rc.record = association->recno_arrival;
    double time = 0.0;
    char sta[32];
    if (!read_mended(vars, vars.arrival_table, rc, association->record_arrival,
                     sizeof association->record_arrival, origin ? origin->orid : -1, &values) ||
        db_get_values(values, NULL, "lddate", &lddate, "time", &time, (char *)NULL) < 0 ||
        get_text(values, "sta", sta, sizeof sta) < 0) {
        drop_own(serial);
        if (!failed_row(vars, vars.arrival_table, rc.record)) return 10;
        // Passed over: the association stays without its arrival, as when
        // no single arrival row matches.
        association->recno_arrival = -1;
        copy_text(association->record_arrival, sizeof association->record_arrival,
                  vars.arrival_table.record_null.c_str());
        return 0;
    }
    association->lddate_arrival = lddate;
    if (siteRow(sta, time, 1, association->record_site, &association->recno_site, origin ? origin->orid : -1) ==
        10) {
        drop_own(serial);
        return 10;
    }
    return 0;
}

int XVServer::refreshDetections(XVEvent *event)
{
    for (auto &origin : event->origins) {
        int ret = refreshDetections(&origin, 0);
        if (ret < 0) {
            zu_register_error(0, "XVServer::refreshDetections: refreshDetections() error.\n");
            return -1;
        }
        if (ret == 10) return 10;
    }
    return 0;
}

// The rows of the detection table whose time lies in [t1, t2], ascending;
// false when the search failed (the own messages since serial dropped).
bool XVServer::windowRows(double t1, double t2, long serial, ItemList **list)
{
    list_free(vars.detection.kpat, free);
    char key[256];
    text_format(key, sizeof key, "time::time+%f", t2 - t1);
    vars.detection.kpat = list_of_strings(key, (const char *)NULL);

    DbCursor sc = db_locate(vars.detection_table.dbtable, NULL, NULL, NULL, DB_SCRATCH_NAME);
    db_put_values(sc, NULL, "time", t1, (char *)NULL);
    return find_matches(sc, vars.detection_table.dbtable, vars.detection, serial, list);
}

int XVServer::readWindowRow(long row, XVDetection *detection)
{
    long serial = log_queue_serial();
    DbCursor &dc = vars.detection_table.dbtable;
    dc.record = row;
    char sta[32], chan[32], state[32];
    double time = 0.0, lddate = 0.0;
    if (db_get_checked_record(dc, detection->record_detection, sizeof detection->record_detection) ==
            DB_INVALID ||
        db_get_values(dc, NULL, "time", &time, "lddate", &lddate, (char *)NULL) < 0 ||
        get_text(dc, "sta", sta, sizeof sta) < 0 || get_text(dc, "chan", chan, sizeof chan) < 0 ||
        get_text(dc, "state", state, sizeof state) < 0) {
        drop_own(serial);
        return failed_row(vars, vars.detection_table, row) ? 2 : 10;
    }
    if (excluded_state(state)) return 0;
    detection->recno_detection = row;
    detection->lddate_detection = lddate;
    copy_text(detection->record_site, sizeof detection->record_site, vars.site_table.record_null.c_str());
    if (siteRow(sta, time, 1, detection->record_site, &detection->recno_site) == 10) {
        drop_own(serial);
        return 10;
    }
    return 1;
}

int XVServer::refreshDetections(double t1, double t2, Table<XVDetection> *detections)
{
    return refreshDetections(t1, t2, detections, nullptr);
}

int XVServer::refreshDetections(double t1, double t2, Table<XVDetection> *detections, std::vector<long> *left_out)
{
    long serial = log_queue_serial();
    ItemList *list = nullptr;
    if (!windowRows(t1, t2, serial, &list)) return 10;
    detections->clear();
    if (left_out) left_out->clear();
    long n = list_count(list);
    for (long i = 0; i < n; i++) {
        XVDetection detection;
        const long row = list_recno(list, i);
        const int r = readWindowRow(row, &detection);
        if (r == 10) {
            list_free(list, NULL);
            return 10;
        }
        if (r == 0 && left_out) left_out->push_back(row);
        if (r == 1) detections->push_back(detection);
    }
    list_free(list, NULL);
    return 0;
}

int XVServer::refreshDetectionsChanged(double t1, double t2, const XVKnownDetections &known,
                                       const std::vector<long> &changed, XVDetectionsPlan *plan)
{
    long serial = log_queue_serial();
    ItemList *list = nullptr;
    plan->rows.clear();
    plan->read.clear();
    plan->left_out.clear();
    if (!windowRows(t1, t2, serial, &list)) return 10;
    // The rows of the window now against what is known of them: a row
    // that did not change keeps its detection (or stays left out, or
    // passed over); a changed row, or one the window did not hold, is
    // read again. Cached rows the window no longer holds go.
    std::vector<long> passed;
    for (const XVKnownDetections::Passed &p : known.passed)
        if (p.table == &vars.detection_table) passed.push_back(p.row);
    std::sort(passed.begin(), passed.end());
    // The window's rows come ascending, as all of these: each is walked once.
    struct Walk {
        const std::vector<long> &v;
        size_t at;
        bool has(long row)
        {
            while (at < v.size() && v[at] < row) at++;
            return at < v.size() && v[at] == row;
        }
    } in_changed{changed, 0}, in_rows{known.rows, 0}, in_left_out{known.left_out, 0}, in_passed{passed, 0};
    const long n = list_count(list);
    plan->rows.reserve(known.rows.size() + 16);
    for (long i = 0, last = -1; i < n; i++) {
        const long row = list_recno(list, i);
        if (row <= last) {
            // Not in row order: not a window this can follow.
            list_free(list, NULL);
            return 1;
        }
        last = row;
        if (!in_changed.has(row)) {
            if (in_rows.has(row)) {
                plan->rows.push_back(row);
                continue;
            }
            if (in_left_out.has(row)) {
                plan->left_out.push_back(row);
                continue;
            }
            if (in_passed.has(row)) {
                // Passed over as before: its bytes did not change.
                if (vars.passed_log) vars.passed_log->push_back(std::make_pair(&vars.detection_table, row));
                continue;
            }
        }
        XVDetection detection;
        const int r = readWindowRow(row, &detection);
        if (r == 10) {
            list_free(list, NULL);
            return 10;
        }
        if (r == 0) plan->left_out.push_back(row);
        if (r == 1) {
            plan->rows.push_back(row);
            plan->read.push_back(detection);
        }
    }
    list_free(list, NULL);
    return 0;
}

// Evaluates a travel-time expression on the site row: 0, or -1 with why
// it cannot be had in *why (nothing is left queued). A value too large to
// write out is no distance or depth to trust: a cut expression would
// compute something else.
static int travel_time(DbCursor site, const char *function, double delta, double depth,
                       double *seconds, std::string *why)
{
    char expr[128];
    int n = text_format(expr, sizeof expr, "%s(%f,%f)", function, delta, depth);
    if (n < 0 || (size_t)n >= sizeof expr) {
        *why = std::string(function) + ": no travel time for a distance or depth written in more than " +
               std::to_string(sizeof expr) + " characters";
        return -1;
    }
    union {
        long l;
        double d;
        char *s;
    } value;
    value.d = 0.0;
    const long serial = log_queue_serial();
    int type = db_expr_eval_text(site, expr, 0, &value);
    if (type < 0) {
        char *text = log_take_own_since(serial);
        std::string said = text ? text : "";
        free(text);
        // The first line, without its end: the expression's own reason.
        size_t end = said.find('\n');
        if (end != std::string::npos) said.erase(end);
        *why = said.empty() ? std::string(expr) + " cannot be evaluated" : said;
        return -1;
    }
    if (type == DB_TYPE_STRING) {
        *seconds = value.s ? text_to_double(value.s, NULL) : 0.0;
        free(value.s);
    } else if (type == DB_TYPE_INTEGER || type == DB_TYPE_BOOLEAN || type == DB_TYPE_YEARDAY) {
        *seconds = (double)value.l;
    } else {
        *seconds = value.d;
    }
    return 0;
}

void XVServer::sayUntimed(const char *who)
{
    long residuals = 0;
    const XVVars::Untimed *first = nullptr;
    // A bound on what is remembered: a catalogue of many such origins is
    // said again now and then rather than kept for ever.
    if (vars.untimed_said.size() > 100000) vars.untimed_said.clear();
    for (const XVVars::Untimed &u : vars.untimed) {
        if (!vars.untimed_said.insert(std::make_pair(u.orid, u.row)).second) continue;
        residuals += u.residuals;
        if (first == nullptr) first = &u;
    }
    if (first != nullptr)
        zu_complain(0,
                    "%s: %ld travel time%s cannot be had; %s residual%s left unknown (-999.0). The first: "
                    "%s (origin %ld, detection row %ld).\n",
                    who, residuals, residuals == 1 ? "" : "s", residuals == 1 ? "its" : "their",
                    residuals == 1 ? " is" : "s are", first->why.c_str(), first->orid, first->row);
    vars.untimed.clear();
}

int XVServer::refreshDetections(XVOrigin *origin, int all)
{
    if (origin == nullptr) return 0;
    long serial = log_queue_serial();
    origin->detections.clear();
    if (origin->orid == -1) return 0;
    DbCursor &oc = vars.origin_table.dbtable;
    oc.record = origin->recno_origin;
    ItemList *list = nullptr;
    if (!find_matches(oc, vars.detection_table.dbtable, vars.origin_detection, serial, &list)) {
        // An origin time that is no number is read as the null (see
        // readOriginRow): the look-up is made with the row as the origin
        // holds it, as read, not with the table's.
        char text[XV_ORIGIN_ROW];
        if (db_get_record(oc, text, sizeof text) == DB_INVALID || strcmp(text, origin->record_origin) == 0) {
            drop_own(serial);
            return 10;
        }
        DbCursor held = db_locate(vars.origin_table.dbtable, NULL, NULL, NULL, DB_SCRATCH_NAME);
        db_put_record(held, origin->record_origin);
        if (!find_matches(held, vars.detection_table.dbtable, vars.origin_detection, serial, &list)) return 10;
        drop_own(serial);
    }
    long n = list_count(list);
    if (n == 0) {
        list_free(list, NULL);
        return 0;
    }
    // The origin's values come from its cached row, not from the table.
    DbCursor sc = db_locate(vars.origin_table.dbtable, NULL, NULL, NULL, DB_SCRATCH_NAME);
    db_put_record(sc, origin->record_origin);
    double otime = 0.0, olat = 0.0, olon = 0.0, odepth = 0.0;
    db_get_values(sc, NULL, "time", &otime, "lat", &olat, "lon", &olon, "depth", &odepth,
                  (char *)NULL);
    drop_own(serial);
    // An origin whose depth is the null value has no number there: its
    // residuals are unknown (said once with the others), not timed from a
    // made-up hypocentre 999 km above the surface.
    const bool no_depth = odepth == xv_null_number(oc, "depth");
    // A null place (the only one none on the Earth a kept row can hold) is
    // no place to measure from.
    const bool no_place = !xv_on_earth(olat, olon);

    // One detection per station, kept in the order the stations first came.
    Array<std::string, XVDetection> stations_arr;
    std::vector<std::string> station_order;
    for (long i = 0; i < n; i++) {
        XVDetection d;
        DbCursor &dc = vars.detection_table.dbtable;
        dc.record = list_recno(list, i);
        char sta[32], chan[32], state[32];
        double time = 0.0, lddate = 0.0;
        if (db_get_checked_record(dc, d.record_detection, sizeof d.record_detection) == DB_INVALID ||
            db_get_values(dc, NULL, "time", &time, "lddate", &lddate, (char *)NULL) < 0 ||
            get_text(dc, "sta", sta, sizeof sta) < 0 ||
            get_text(dc, "chan", chan, sizeof chan) < 0 ||
            get_text(dc, "state", state, sizeof state) < 0) {
            drop_own(serial);
            if (failed_row(vars, vars.detection_table, dc.record)) continue;
            list_free(list, NULL);
            return 10;
        }
        if (excluded_state(state)) continue;
        d.recno_detection = dc.record;
        d.lddate_detection = lddate;
        bool mended = false;
        int found = siteRow(sta, time, 0, d.record_site, &d.recno_site, origin->orid, &mended);
        if (found == 10) {
            list_free(list, NULL);
            drop_own(serial);
            return 10;
        }
        if (found != 1) continue;
        // The station's values come from its row as read (a place that is
        // none read as the null).
        DbCursor site = vars.site_table.dbtable;
        site.record = d.recno_site;
        if (mended) {
            site = db_locate(vars.site_table.dbtable, NULL, NULL, NULL, DB_SCRATCH_NAME);
            db_put_record(site, d.record_site);
        }
        double slat = 0.0, slon = 0.0;
        if (db_get_values(site, NULL, "lat", &slat, "lon", &slon, (char *)NULL) < 0 ||
            !xv_place_fault(site).empty()) {
            drop_own(serial);
            // Passed over: as a station without a single row, the
            // detection is left out.
            if (failed_row(vars, vars.site_table, d.recno_site)) continue;
            list_free(list, NULL);
            return 10;
        }
        // A station whose place is null is as far from the origin as an
        // origin without one: unknown, and so are its residuals.
        const bool no_station = !xv_on_earth(slat, slon);
        double distance = 0.0;
        geo_distance(olat * M_PI / 180.0, olon * M_PI / 180.0, slat * M_PI / 180.0,
                     slon * M_PI / 180.0, &distance, NULL);
        d.delta = no_place || no_station ? -999.0 : distance * 180.0 / M_PI;  // unknown with the place
        // A travel time that cannot be had leaves its residual unknown: the
        // detection, the origin and the refresh go on (said once by the
        // refresh or the expansion, see sayUntimed).
        double ptime = 0.0, stime = 0.0;
        std::string why, s_why;
        bool p_timed = false, s_timed = false;
        if (no_depth || no_place) {
            why = std::string("the origin has no hypocentre to time from (its ") + (no_place ? "place" : "depth") +
                  " is null)";
        } else if (no_station) {
            why = std::string("station ") + sta + " has no place to time to (its place is null)";
        } else {
            p_timed = travel_time(site, "ptime", d.delta, odepth, &ptime, &why) == 0;
            s_timed = travel_time(site, "stime", d.delta, odepth, &stime, &s_why) == 0;
            if (p_timed) why = s_why;
        }
        d.presidual = p_timed ? time - otime - ptime : -999.0;
        d.sresidual = s_timed ? time - otime - stime : -999.0;
        if (!p_timed || !s_timed)
            vars.untimed.push_back(XVVars::Untimed{origin->orid, d.recno_detection, (p_timed ? 0 : 1) + (s_timed ? 0 : 1), why});
        if (all) {
            origin->detections.push_back(d);
            continue;
        }
        std::string key = sta;
        auto it = stations_arr.find(key);
        double cmp;
        if (it == stations_arr.end()) {
            stations_arr[key] = d;
            station_order.push_back(key);
            cmp = 1e30;
        } else {
            cmp = it->second.presidual;
        }
        if (fabs(cmp) > fabs(d.presidual)) stations_arr[key] = d;
        cmp = stations_arr[key].sresidual;
        if (fabs(cmp) > fabs(d.sresidual)) stations_arr[key] = d;
    }
    list_free(list, NULL);
    if (!all)
        for (const std::string &key : station_order) origin->detections.push_back(stations_arr[key]);
    return 0;
}

// ------------------------------------------------------------- wanted expansions

// An expansion that answers busy waits for a refresh: rather than for the
// next automatic one (seconds away, and on files written several times a
// second busy again by then), the refresh is asked for now, and it expands
// the wanted event from the catalogue it reads, under the same look at the
// files. The client then finds the event among the expanded ones.
void XVServer::wantExpandedEvent(long evid)
{
    if (evid < 0 || vars.cmd_mtfifo == nullptr || vars.stop.load()) return;
    // A client wants one event at a time; a few more are kept for clients
    // that ask for several, and beyond that the newest ask is kept (a
    // client still waiting asks again at its next try).
    const size_t kMaxWanted = 16;
    if (vars.wanted_expansions.size() >= kMaxWanted && !vars.wanted_expansions.count(evid))
        vars.wanted_expansions.erase(vars.wanted_expansions.begin());
    vars.wanted_expansions.insert(evid);
    XVCommand *command = nullptr;
    try {
        command = new XVCommand("refreshEvents");
    } catch (const std::bad_alloc &) {
        return;  // the next automatic refresh expands it
    }
    // The caller holds the events lock: the request never waits for room.
    queueCommand(command);
}

void XVServer::settleWantedExpansions(const std::vector<long> &taken)
{
    // An event is wanted until a refresh has expanded it once: the cache
    // may keep fewer expanded events than are wanted, and one purged again
    // at once is asked for anew by a client still waiting for it, instead
    // of being expanded again at every refresh for good.
    for (long evid : taken) vars.wanted_expansions.erase(evid);
    for (auto it = vars.wanted_expansions.begin(); it != vars.wanted_expansions.end();) {
        if (vars.expanded_events.find(*it) != vars.expanded_events.end() || findEvid(*it) < 0)
            it = vars.wanted_expansions.erase(it);
        else
            ++it;
    }
}

void XVClient::wantExpandedEvent(long evid)
{
    if (xv != nullptr) xv->wantExpandedEvent(evid);
}

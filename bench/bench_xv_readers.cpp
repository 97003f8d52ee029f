// The event cache's readers against SQL joins on the same data in SQLite.
//
// Data: the made-up catalogue of catalog_gen.h with 10,000 events (15,000
// origins, 45,000 network magnitudes, 1,500 moment tensors, 150,000
// associations and arrivals, 2,000 sites, 150,000 detections).
//
// Both sides build the same records (XVEvent with its origins, error rows,
// network and made-up magnitudes, moment tensors, preferred magnitudes) for
// every one of the 10,000 events:
// - "events": the event reader (XVServer::refreshEvent) over the flat
//   files, against per-event SELECTs on indexed SQLite tables (event by row
//   id; origins by evid ordered by load date; origerr, netmag and mt by orid)
//   with the row texts copied into the same records;
// - "expanded": the same plus, for every origin, its associations joined
//   with their arrival and the arrival's site on that day, and its nearby
//   detections (10 s before to 1800 s after the origin) joined with their
//   site, with distances and P and S residuals (travel times from the same
//   ptime/stime expressions of the database library on both sides) and one
//   detection per station.
// SQLite holds each table with its key columns, indexed, and the row text.
// The ratios (ours / SQLite, by wall time) and the memory per cached event
// are printed at the end.
#include <benchmark/benchmark.h>
#include <math.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "XV.h"
#include "catalog_gen.h"
#include "geodesy.h"
#include "zuerror.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Number of events generated, read by every benchmark pass (rows 0 to kEvents-1) and used as the
// divisor for the per-event memory figures.
constexpr long kEvents = 10000;
// g_dir is the directory made by mkdtemp and removed at the end of main; g_css is the catalogue
// path "cat" inside it, shared by catalog_generate, XVServer and db_open.
std::string g_dir, g_css;
// Created in main before any benchmark runs; the SQLite side also uses its vars for the
// preferred-magnitude list and the origerr null record, so both sides choose the same way.
XVServer *g_xv = nullptr;

// Copies a SQLite text column into a fixed record buffer, truncating to size-1 bytes with a
// terminating NUL; a NULL column gives an empty string.
void copy_row(char *dst, size_t size, const unsigned char *src)
{
    snprintf(dst, size, "%s", src ? (const char *)src : "");
}

// ------------------------------------------------------------- ours

void read_ours(benchmark::State &state, bool expand)
{
    // Each pass builds a fresh table of all events, so the time includes building and appending
    // every record, as read_sqlite does.
    for (auto _ : state) {
        Table<XVEvent> events;
        // One counter for the whole pass, passed by address to every refreshEvent call and
        // restarted at zero on each pass.
        long order = 0;
        for (long r = 0; r < kEvents; r++) {
            XVEvent e;
            // An error marks the run, and RecordingReporter then ignores it, so no ratio is
            // printed for that case.
            if (g_xv->refreshEvent(r, &e, &order) != 0) state.SkipWithError("refreshEvent");
            // The expanded case runs on the same event after refreshEvent has filled it, so the
            // two calls must stay in this order.
            if (expand && g_xv->refreshAssociations(&e, 1) != 0)
                state.SkipWithError("refreshAssociations");
            events.push_back(e);
        }
        // Keeps the built table observable so the loop that fills it cannot be dropped.
        benchmark::DoNotOptimize(events.data());
    }
}

// Bytes held by one event and everything below it.
size_t deep_size(const XVEvent &e)
{
    // Starts with the event and its unused origin slots (capacity minus size); used slots are
    // counted in the loop, so every slot is counted once. Example: 3 origins in capacity 4 give
    // one slot here and three in the loop.
    size_t n = sizeof(XVEvent) + (e.origins.capacity() - e.origins.size()) * sizeof(XVOrigin);
    for (const XVOrigin &o : e.origins) {
        n += sizeof(XVOrigin);
        // Inner vectors are counted by capacity times element size, so reserved but empty slots
        // count as well.
        n += o.magnitudes.capacity() * sizeof(XVMagnitude) + o.moments.capacity() * sizeof(XVMoment) +
             o.associations.capacity() * sizeof(XVAssociation) +
             o.detections.capacity() * sizeof(XVDetection);
    }
    return n;
}

#ifdef QV_HAVE_SQLITE
// ------------------------------------------------------------- SQLite

sqlite3 *g_sql = nullptr;

// Runs a statement with no result callback; on failure it prints the statement and SQLite's
// message, frees the message and returns false.
bool exec(const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(g_sql, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// Copies one flat-file table into SQLite: the listed fields (read through the
// database library) and the row text.
bool load_table(DbCursor db, const char *table, const std::vector<std::pair<const char *, char>> &fields)
{
    // Builds the CREATE and INSERT texts together: one typed column and one placeholder per field,
    // then the row column. Example: origerr with {orid,'i'} gives "CREATE TABLE origerr (orid
    // INTEGER, row TEXT)" and "INSERT INTO origerr VALUES (?, ?)"; 'd' gives REAL and any other
    // code, here 's', gives TEXT.
    std::string create = std::string("CREATE TABLE ") + table + " (", insert = std::string("INSERT INTO ") + table + " VALUES (";
    for (auto &f : fields) {
        create += std::string(f.first) + (f.second == 'i' ? " INTEGER, " : f.second == 'd' ? " REAL, " : " TEXT, ");
        insert += "?, ";
    }
    create += "row TEXT)";
    insert += "?)";
    if (!exec(create.c_str())) return false;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(g_sql, insert.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    // Records are inserted in order 0..n-1 into a fresh table, so each SQLite rowid is the record
    // number plus one; the queries rely on this when they select "rowid - 1".
    DbCursor t = db_locate(db, nullptr, table, nullptr, nullptr);
    long n = 0;
    db_get_property(t, DB_PROP_RECORD_COUNT, &n);
    char row[1024];
    for (t.record = 0; t.record < n; t.record++) {
        db_get_record(t, row, sizeof row);
        // SQLite bind indexes start at 1; after the loop k is the index of the row column.
        int k = 1;
        for (auto &f : fields) {
            if (f.second == 'i') {
                long v = 0;
                db_get_values(t, nullptr, f.first, &v, (char *)nullptr);
                sqlite3_bind_int64(st, k++, v);
            } else if (f.second == 'd') {
                double v = 0;
                db_get_values(t, nullptr, f.first, &v, (char *)nullptr);
                sqlite3_bind_double(st, k++, v);
            } else {
                // Text fields are read into a 256-byte buffer that is gone before the step, which
                // is why it is bound as transient.
                char v[256] = "";
                db_get_values(t, nullptr, f.first, v, (char *)nullptr);
                sqlite3_bind_text(st, k++, v, -1, SQLITE_TRANSIENT);
            }
        }
        // SQLITE_TRANSIENT makes SQLite copy the text at bind time, since row is overwritten on
        // the next record.
        sqlite3_bind_text(st, k, row, -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        // Reset lets the same prepared insert be reused for the next record, whose bindings
        // replace these.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return true;
}

bool make_sqlite()
{
    // An in-memory database, so the SQLite side touches no files while it is timed.
    if (sqlite3_open(":memory:", &g_sql) != SQLITE_OK) return false;
    DbCursor db;
    if (db_open(g_css.c_str(), "r", &db) < 0) return false;
    // All tables are loaded in one transaction rather than one commit per inserted row.
    exec("BEGIN");
    // Each table gets the columns the queries filter, join, order or copy into records on, plus
    // its row text.
    bool ok = load_table(db, "event", {{"evid", 'i'}, {"prefor", 'i'}, {"lddate", 'd'}}) &&
              load_table(db, "origin", {{"orid", 'i'}, {"evid", 'i'}, {"time", 'd'}, {"lat", 'd'}, {"lon", 'd'},
                                        {"depth", 'd'}, {"mb", 'd'}, {"mbid", 'i'}, {"ms", 'd'}, {"msid", 'i'},
                                        {"ml", 'd'}, {"mlid", 'i'}, {"lddate", 'd'}}) &&
              load_table(db, "origerr", {{"orid", 'i'}}) &&
              load_table(db, "netmag", {{"magid", 'i'}, {"orid", 'i'}, {"magtype", 's'}, {"magnitude", 'd'},
                                        {"lddate", 'd'}}) &&
              load_table(db, "mt", {{"orid", 'i'}, {"lddate", 'd'}}) &&
              load_table(db, "assoc", {{"arid", 'i'}, {"orid", 'i'}, {"timedef", 's'}, {"lddate", 'd'}}) &&
              load_table(db, "arrival", {{"arid", 'i'}, {"sta", 's'}, {"time", 'd'}, {"jdate", 'i'}, {"lddate", 'd'}}) &&
              load_table(db, "site", {{"sta", 's'}, {"ondate", 'i'}, {"offdate", 'i'}, {"lat", 'd'}, {"lon", 'd'}}) &&
              load_table(db, "detection", {{"sta", 's'}, {"time", 'd'}, {"jdate", 'i'}, {"state", 's'}, {"lddate", 'd'}});
    // COMMIT runs even when a load failed, so the transaction is always closed; ok alone decides
    // the result.
    exec("COMMIT");
    db_close(db);
    // Indexes are built after the load so inserts do not maintain them; each serves a WHERE or
    // join key in Queries, site on (sta, ondate) for the date-range match, and ANALYZE gives the
    // planner statistics.
    return ok && exec("CREATE INDEX origin_evid ON origin(evid)") && exec("CREATE INDEX origerr_orid ON origerr(orid)") &&
           exec("CREATE INDEX netmag_orid ON netmag(orid)") && exec("CREATE INDEX mt_orid ON mt(orid)") &&
           exec("CREATE INDEX assoc_orid ON assoc(orid)") && exec("CREATE INDEX arrival_arid ON arrival(arid)") &&
           exec("CREATE INDEX site_sta ON site(sta, ondate)") && exec("CREATE INDEX detection_time ON detection(time)") &&
           exec("ANALYZE");
}

// Prepared once per run; each statement is bound, stepped to the end and reset, so it can be bound
// again for the next event or origin while the origins statement is still stepping.
struct Queries {
    sqlite3_stmt *event, *origins, *origerr, *netmag, *mt, *assoc, *detections;
    Queries()
    {
        // A failed prepare is reported and leaves a null statement; nothing stops the run.
        auto prep = [](const char *sql) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(g_sql, sql, -1, &st, nullptr) != SQLITE_OK)
                std::fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(g_sql));
            return st;
        };
        // Looked up by rowid as ours reads by record number; "rowid - 1" turns the rowid back into
        // that record number.
        event = prep("SELECT rowid - 1, row, evid, prefor, lddate FROM event WHERE rowid = ?");
        // Ordered by load date: read_sqlite falls back to the last origin in this order when none
        // matches prefor.
        origins = prep("SELECT rowid - 1, row, orid, time, lddate, mb, mbid, ms, msid, ml, mlid, evid, lat, lon, depth "
                       "FROM origin WHERE evid = ? ORDER BY lddate");
        origerr = prep("SELECT rowid - 1, row FROM origerr WHERE orid = ?");
        netmag = prep("SELECT rowid - 1, row, magid, magtype, magnitude, lddate FROM netmag WHERE orid = ?");
        mt = prep("SELECT rowid - 1, row, lddate FROM mt WHERE orid = ?");
        // The LEFT JOIN keeps an assoc with no arrival, whose arrival columns are then NULL. The
        // three subqueries use the same site test (same station, ondate at or before the arrival's
        // jdate, offdate -1 or not before it): the count, the first match's rowid, and its row.
        // With no arrival r.sta is NULL and the count is 0.
        assoc = prep("SELECT a.rowid - 1, a.row, a.lddate, a.timedef, r.rowid - 1, r.row, r.lddate, "
                     "(SELECT count(*) FROM site s WHERE s.sta = r.sta AND s.ondate <= r.jdate AND "
                     "(s.offdate = -1 OR s.offdate >= r.jdate)), "
                     "(SELECT s.rowid - 1 FROM site s WHERE s.sta = r.sta AND s.ondate <= r.jdate AND "
                     "(s.offdate = -1 OR s.offdate >= r.jdate)), "
                     "(SELECT s.row FROM site s WHERE s.sta = r.sta AND s.ondate <= r.jdate AND "
                     "(s.offdate = -1 OR s.offdate >= r.jdate)) "
                     "FROM assoc a LEFT JOIN arrival r ON r.arid = a.arid WHERE a.orid = ?");
        // In SQLite a CROSS JOIN keeps detection as the outer loop, driven by the time index. A
        // detection appears once per site row valid on its day and not at all without one; states
        // '-', ON, on, OFF and off are left out.
        detections = prep("SELECT d.rowid - 1, d.row, d.time, d.lddate, d.sta, s.rowid - 1, s.row, s.lat, s.lon "
                          "FROM detection d CROSS JOIN site s ON s.sta = d.sta AND s.ondate <= d.jdate AND "
                          "(s.offdate = -1 OR s.offdate >= d.jdate) "
                          "WHERE d.time BETWEEN ? AND ? AND d.state NOT IN ('-', 'ON', 'on', 'OFF', 'off')");
    }
    ~Queries()
    {
        for (sqlite3_stmt *st : {event, origins, origerr, netmag, mt, assoc, detections}) sqlite3_finalize(st);
    }
};

// Builds text such as "ptime(12.500000,10.000000)" (six decimals from %f) and evaluates it on the
// scratch site cursor; v stays 0 if nothing is stored.
double travel(DbCursor site, const char *fn, double delta, double depth)
{
    char expr[128];
    snprintf(expr, sizeof expr, "%s(%f,%f)", fn, delta, depth);
    double v = 0;
    db_expr_eval_text(site, expr, 0, &v);
    return v;
}

// Fills one origin from the current origins row r, then runs the origerr, netmag and mt queries
// bound to its orid, and with expand the assoc and detection queries; column indexes follow the
// origins SELECT.
void read_origin_sql(Queries &q, XVOrigin &o, sqlite3_stmt *r, bool expand, DbCursor scratch_site,
                     const std::string &origerr_null)
{
    o.recno_origin = sqlite3_column_int64(r, 0);
    copy_row(o.record_origin, sizeof o.record_origin, sqlite3_column_text(r, 1));
    o.orid = sqlite3_column_int64(r, 2);
    o.time = sqlite3_column_double(r, 3);
    // The view date starts at the origin's load date and is raised below to the newest netmag or
    // mt load date.
    o.lddate_origin = o.lddate_origin_view = sqlite3_column_double(r, 4);
    double mb = sqlite3_column_double(r, 5), ms = sqlite3_column_double(r, 7), ml = sqlite3_column_double(r, 9);
    long mbid = sqlite3_column_int64(r, 6), msid = sqlite3_column_int64(r, 8), mlid = sqlite3_column_int64(r, 10);
    double lat = sqlite3_column_double(r, 12), lon = sqlite3_column_double(r, 13), depth = sqlite3_column_double(r, 14);

    sqlite3_bind_int64(q.origerr, 1, o.orid);
    int n = 0;
    // All matching rows are stepped through and counted, but only the first is copied.
    while (sqlite3_step(q.origerr) == SQLITE_ROW) {
        if (n++ == 0) {
            o.recno_origerr = sqlite3_column_int64(q.origerr, 0);
            copy_row(o.record_origerr, sizeof o.record_origerr, sqlite3_column_text(q.origerr, 1));
        }
    }
    sqlite3_reset(q.origerr);
    // Zero or several origerr rows both give the null record with recno -1; only exactly one row
    // is kept.
    if (n != 1) {
        o.recno_origerr = -1;
        snprintf(o.record_origerr, sizeof o.record_origerr, "%s", origerr_null.c_str());
    }

    // A magnitude from the origin's mb, ms or ml column gets a made-up record unless some netmag
    // row matches it by magid or by the same type and value.
    int needmb = 1, needms = 1, needml = 1;
    sqlite3_bind_int64(q.netmag, 1, o.orid);
    while (sqlite3_step(q.netmag) == SQLITE_ROW) {
        XVMagnitude m;
        m.recno_netmag = sqlite3_column_int64(q.netmag, 0);
        copy_row(m.record_netmag, sizeof m.record_netmag, sqlite3_column_text(q.netmag, 1));
        long magid = sqlite3_column_int64(q.netmag, 2);
        copy_row((char *)m.magtype, sizeof m.magtype, sqlite3_column_text(q.netmag, 3));
        m.magnitude = sqlite3_column_double(q.netmag, 4);
        m.lddate_netmag = sqlite3_column_double(q.netmag, 5);
        o.magnitudes.push_back(m);
        if (magid == mbid || (strcmp(m.magtype, "mb") == 0 && m.magnitude == mb)) needmb = 0;
        if (magid == msid || (strcmp(m.magtype, "ms") == 0 && m.magnitude == ms)) needms = 0;
        if (magid == mlid || (strcmp(m.magtype, "ml") == 0 && m.magnitude == ml)) needml = 0;
        if (m.lddate_netmag > o.lddate_origin_view) o.lddate_origin_view = m.lddate_netmag;
    }
    sqlite3_reset(q.netmag);
    // Made-up magnitudes: formatted here instead of on a scratch record.
    struct { const char *t; double v; long id; int need; } made[3] = {
        {"mb", mb, mbid, needmb}, {"ms", ms, msid, needms}, {"ml", ml, mlid, needml}};
    for (auto &m : made) {
        if (m.v == -999.0 || !m.need) continue;
        XVMagnitude mag;
        // DB_SCRATCH_RECORD marks a magnitude that has no table row.
        mag.recno_netmag = DB_SCRATCH_RECORD;
        snprintf(mag.record_netmag, sizeof mag.record_netmag, "%8ld %-8s %8ld %8ld %-6s %8ld %7.2f", m.id, "-", o.orid,
                 (long)-1, m.t, (long)-1, m.v);
        mag.magnitude = m.v;
        snprintf(mag.magtype, sizeof mag.magtype, "%s", m.t);
        mag.lddate_netmag = o.lddate_origin;
        o.magnitudes.push_back(mag);
    }
    // Chosen only after every netmag and made-up magnitude has been appended.
    XVServer::setPreferredMagnitude(&g_xv->vars.preferred_magnitudes, &o);

    sqlite3_bind_int64(q.mt, 1, o.orid);
    // The moment with the strictly newest load date becomes pref_moment, so ties keep the earlier
    // one; with newest starting at 0, rows with lddate at or below 0 are never chosen.
    double newest = 0;
    int i = 0;
    while (sqlite3_step(q.mt) == SQLITE_ROW) {
        XVMoment m;
        m.recno_mt = sqlite3_column_int64(q.mt, 0);
        copy_row(m.record_mt, sizeof m.record_mt, sqlite3_column_text(q.mt, 1));
        m.lddate_mt = sqlite3_column_double(q.mt, 2);
        o.moments.push_back(m);
        if (m.lddate_mt > newest) {
            newest = m.lddate_mt;
            o.pref_moment = i;
            if (newest > o.lddate_origin_view) o.lddate_origin_view = newest;
        }
        i++;
    }
    sqlite3_reset(q.mt);
    // The plain event case ends here.
    if (!expand) return;

    sqlite3_bind_int64(q.assoc, 1, o.orid);
    while (sqlite3_step(q.assoc) == SQLITE_ROW) {
        XVAssociation a;
        a.recno_assoc = sqlite3_column_int64(q.assoc, 0);
        copy_row(a.record_assoc, sizeof a.record_assoc, sqlite3_column_text(q.assoc, 1));
        a.lddate_assoc = sqlite3_column_double(q.assoc, 2);
        const unsigned char *td = sqlite3_column_text(q.assoc, 3);
        // Defining only when timedef starts with 'd'; a NULL timedef counts as non-defining.
        a.defining = td && td[0] == 'd';
        // Arrival fields are set only when the LEFT JOIN found an arrival.
        if (sqlite3_column_type(q.assoc, 4) != SQLITE_NULL) {
            a.recno_arrival = sqlite3_column_int64(q.assoc, 4);
            copy_row(a.record_arrival, sizeof a.record_arrival, sqlite3_column_text(q.assoc, 5));
            a.lddate_arrival = sqlite3_column_double(q.assoc, 6);
        }
        // Site fields are set only when exactly one site row is valid on the arrival's day; none
        // or several leave them unset.
        if (sqlite3_column_int64(q.assoc, 7) == 1) {
            a.recno_site = sqlite3_column_int64(q.assoc, 8);
            copy_row(a.record_site, sizeof a.record_site, sqlite3_column_text(q.assoc, 9));
        }
        o.associations.push_back(a);
    }
    sqlite3_reset(q.assoc);

    // An inclusive window from 10 s before to 1800 s after the origin time.
    sqlite3_bind_double(q.detections, 1, o.time - 10.0);
    sqlite3_bind_double(q.detections, 2, o.time + 1800.0);
    // kept holds each station's best detection; order keeps first-seen station order, so output
    // follows query row order rather than the map's sorted keys.
    std::map<std::string, XVDetection> kept;
    std::vector<std::string> order;
    while (sqlite3_step(q.detections) == SQLITE_ROW) {
        XVDetection d;
        d.recno_detection = sqlite3_column_int64(q.detections, 0);
        copy_row(d.record_detection, sizeof d.record_detection, sqlite3_column_text(q.detections, 1));
        double t = sqlite3_column_double(q.detections, 2);
        d.lddate_detection = sqlite3_column_double(q.detections, 3);
        std::string sta = (const char *)sqlite3_column_text(q.detections, 4);
        d.recno_site = sqlite3_column_int64(q.detections, 5);
        copy_row(d.record_site, sizeof d.record_site, sqlite3_column_text(q.detections, 6));
        double slat = sqlite3_column_double(q.detections, 7), slon = sqlite3_column_double(q.detections, 8);
        double dist = 0;
        // geo_distance takes radians; the result is turned back into degrees for the travel-time
        // expressions.
        geo_distance(lat * M_PI / 180, lon * M_PI / 180, slat * M_PI / 180, slon * M_PI / 180, &dist, nullptr);
        d.delta = dist * 180 / M_PI;
        // Residual is arrival minus origin time minus predicted travel time. Example: 130 s after
        // the origin with ptime 125 gives 5.
        d.presidual = t - o.time - travel(scratch_site, "ptime", d.delta, depth);
        d.sresidual = t - o.time - travel(scratch_site, "stime", d.delta, depth);
        auto it = kept.find(sta);
        if (it == kept.end()) {
            kept[sta] = d;
            order.push_back(sta);
        } else {
            // A later detection replaces the kept one on a smaller |P residual|, then the S test
            // runs against whichever is now kept. Example: kept P 2 S 5, new P 4 S 1: the P test
            // fails, the S test replaces it.
            if (fabs(it->second.presidual) > fabs(d.presidual)) it->second = d;
            if (fabs(it->second.sresidual) > fabs(d.sresidual)) it->second = d;
        }
    }
    sqlite3_reset(q.detections);
    // Every name in order was inserted into kept, so this lookup adds nothing.
    for (auto &s : order) o.detections.push_back(kept[s]);
}

// Queries, the scratch site cursor in a temporary css3.0 database and the origerr null record are
// all set up once, outside the timed loop.
void read_sqlite(benchmark::State &state, bool expand)
{
    Queries q;
    DbCursor mem = db_temporary("css3.0");
    DbCursor scratch_site = db_locate(mem, nullptr, "site", nullptr, DB_SCRATCH_NAME);
    std::string origerr_null = g_xv->vars.origerr_table.record_null;
    for (auto _ : state) {
        Table<XVEvent> events;
        for (long r = 0; r < kEvents; r++) {
            XVEvent e;
            // SQLite rowids start at 1, so record r is rowid r+1.
            sqlite3_bind_int64(q.event, 1, r + 1);
            if (sqlite3_step(q.event) != SQLITE_ROW) state.SkipWithError("event");
            e.recno_event = sqlite3_column_int64(q.event, 0);
            copy_row(e.record_event, sizeof e.record_event, sqlite3_column_text(q.event, 1));
            e.evid = sqlite3_column_int64(q.event, 2);
            e.prefor = sqlite3_column_int64(q.event, 3);
            e.lddate_event = sqlite3_column_double(q.event, 4);
            e.order = r;
            sqlite3_reset(q.event);
            sqlite3_bind_int64(q.origins, 1, e.evid);
            // Across the event's origins, the one whose preferred moment has the strictly newest
            // load date becomes pref_moment_origin.
            double newest_mt = 0;
            while (sqlite3_step(q.origins) == SQLITE_ROW) {
                XVOrigin o;
                read_origin_sql(q, o, q.origins, expand, scratch_site, origerr_null);
                // The index this origin will have once it is appended.
                int j = (int)e.origins.size();
                if (o.orid == e.prefor) {
                    o.preferred = 1;
                    e.pref_origin = j;
                }
                if (o.pref_moment >= 0 && o.moments[o.pref_moment].lddate_mt > newest_mt) {
                    newest_mt = o.moments[o.pref_moment].lddate_mt;
                    e.pref_moment_origin = j;
                }
                if (o.lddate_origin_view > e.lddate_view) e.lddate_view = o.lddate_origin_view;
                e.origins.push_back(o);
            }
            sqlite3_reset(q.origins);
            // When no origin matched prefor, the last origin in load-date order is preferred.
            // Example: 3 origins, none matching, give pref_origin 2.
            if (e.pref_origin < 0 && !e.origins.empty()) {
                e.pref_origin = (int)e.origins.size() - 1;
                e.origins.back().preferred = 1;
            }
            // The event's preferred magnitude is set once all its origins are in.
            XVServer::setPreferredMagnitude(&g_xv->vars.preferred_magnitudes, &e);
            events.push_back(e);
        }
        benchmark::DoNotOptimize(events.data());
    }
    db_close(mem);
}
#endif

// Keeps the wall time per iteration of every run while printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    // Wall seconds per iteration, keyed by the name given at registration, such as "events/xv".
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Only iteration runs are kept, not aggregates, and not errored or empty runs.
            // Example: 2.5 s accumulated over 5 iterations gives 0.5 s.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        // The console reporter still prints every run as usual.
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_ratio(const RecordingReporter &r, const char *what, const char *ours, const char *baseline)
{
    // Prints nothing unless both runs were recorded and the baseline is positive, as when built
    // without SQLite. Example: 0.4 s over 0.8 s prints 0.500.
    auto a = r.seconds.find(ours), b = r.seconds.find(baseline);
    if (a == r.seconds.end() || b == r.seconds.end() || b->second <= 0) return;
    std::printf("  %-64s %8.3f\n", what, a->second / b->second);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *tmp = getenv("TMPDIR");
    // TMPDIR is used only when set and non-empty; mkdtemp rewrites the XXXXXX in place, hence the
    // writable, NUL-terminated copy.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_xv-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 1;
    }
    g_dir = buf.data();
    g_css = g_dir + "/cat";
    CatalogGenOptions o;
    o.events = kEvents;
    CatalogGenCounts c;
    std::string error;
    std::printf("Generating %ld events in %s ...\n", kEvents, g_dir.c_str());
    if (catalog_generate(g_css, o, &c, &error) < 0) {
        std::fprintf(stderr, "bench_xv_readers: %s\n", error.c_str());
        return 1;
    }
    try {
        // The server reports a failed open by throwing a C string.
        g_xv = new XVServer(g_css, 0, -1, -1);
    } catch (const char *e) {
        std::fprintf(stderr, "bench_xv_readers: %s\n", e);
        return 1;
    }
    zu_clear_register(0);
#ifdef QV_HAVE_SQLITE
    // SQLite is loaded and indexed here, before any timing starts.
    if (!make_sqlite()) {
        std::fprintf(stderr, "bench_xv_readers: cannot load SQLite\n");
        return 1;
    }
#endif
    // One read first, as a refresh cycle that keeps its search states
    // between refreshes would have done: the flat-file indexes are built
    // then, as SQLite's were built when it was loaded.
    {
        long order = 0;
        for (long r = 0; r < kEvents; r++) {
            XVEvent e;
            g_xv->refreshEvent(r, &e, &order);
        }
    }
    const auto ms = benchmark::kMillisecond;
    // The third argument is passed on to the reader as expand; UseRealTime makes the runs timed by
    // wall clock, which the reporter reads.
    benchmark::RegisterBenchmark("events/xv", read_ours, false)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("expanded/xv", read_ours, true)->UseRealTime()->Unit(ms);
#ifdef QV_HAVE_SQLITE
    benchmark::RegisterBenchmark("events/sqlite", read_sqlite, false)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("expanded/sqlite", read_sqlite, true)->UseRealTime()->Unit(ms);
#endif
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    // Benchmarks run only when every command-line argument was recognised.
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios, ours / SQLite by wall time (below 1: ours is faster):\n");
    print_ratio(reporter, "10,000 events with origins, magnitudes, moment tensors", "events/xv", "events/sqlite");
    print_ratio(reporter, "the same expanded: associations, arrivals, sites, detections", "expanded/xv",
                "expanded/sqlite");

    // Memory of the cache: one expanded read of every event.
    Table<XVEvent> events;
    // plain is measured after refreshEvent alone, bytes after refreshAssociations on the same
    // event.
    size_t bytes = 0, plain = 0;
    long order = 0;
    for (long r = 0; r < kEvents; r++) {
        XVEvent e;
        g_xv->refreshEvent(r, &e, &order);
        plain += deep_size(e);
        g_xv->refreshAssociations(&e, 1);
        bytes += deep_size(e);
        events.push_back(e);
    }
    // Both totals are averaged over kEvents.
    std::printf("\nMemory per cached event: %.0f bytes (%.0f expanded with associations and detections)\n",
                (double)plain / kEvents, (double)bytes / kEvents);
    std::printf("Record sizes: event %zu, origin %zu, magnitude %zu, moment %zu, association %zu, detection %zu\n",
                sizeof(XVEvent), sizeof(XVOrigin), sizeof(XVMagnitude), sizeof(XVMoment), sizeof(XVAssociation),
                sizeof(XVDetection));

    // The path is quoted for the shell; a failed removal only prints a warning and the exit status
    // stays 0.
    std::string cmd = "rm -rf '" + g_dir + "'";
    if (system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_xv_readers: could not remove %s\n", g_dir.c_str());
    return 0;
}

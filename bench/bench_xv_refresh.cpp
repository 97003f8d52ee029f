// The live event cache against the same work in indexed SQLite.
//
// Data: the made-up catalogue of catalog_gen.h with 10,000 and 50,000
// events (1.5 origins and 4.5 network magnitudes per event, two
// associations per origin; the refresh reads events, origins, errors,
// magnitudes and moment tensors). The cache holds every event
// (max_events -1). SQLite holds event, origin and netmag with their key
// columns indexed and the row texts.
//
// Cases, ours / SQLite:
// - no_change: XVServer::refreshEvents(0) with no table changed (one row
//   count and file time per watched table) / SELECT count(*) on the same
//   nine tables; also ours alone at 100 and 1,000,000 events
//   (no_change_growth), whose ratio shows whether it grows with the
//   catalogue;
// - one_new_event: one event with an origin and a magnitude appended to the
//   files, then XVServer::refreshEvents(0) (rereads every event with its
//   origins and magnitudes, compares and stores) / one new row inserted in
//   each table, then every event read back joined with its origins and
//   their magnitudes, row texts copied out;
// - value_field: getValue "events[evid=E].origins[prefor].time" for 1,000
//   events spread over the catalogue, on an events view (which finds an
//   evid by its index) / SELECT origin.time joined on prefor for the same
//   evids (event.evid indexed);
// - value_expr: getValue "events[R].origins[0].record_origin{lat*lon}" for
//   the same 1,000 / SELECT lat*lon FROM origin WHERE orid = ?;
// - sort_magnitude: sorting an events view by "magnitude" / SELECT evid
//   ORDER BY the preferred origin's magnitude (mb);
// - sort_expr: sorting by "origins[0].record_origin{lat*lon}" / ORDER BY
//   lat*lon of the first origin.
// - one_revised_row: one origin row of an event in the middle of the
//   catalogue revised in place (a digit of its latitude, the file written at
//   the same size with a new time), then XVServer::refreshEvents(0) /
//   SQLite's cost for the same change: the row updated, then the event it
//   belongs to read back with its origins and their magnitudes;
// - and beside one_new_event, SQLite's cost for the same change
//   (one_new_event_rows): the new rows inserted, then the new event read
//   back with its origin and magnitude.
// Both refresh cases run at 1,000, 10,000 and 50,000 events, with
// byte_floor beside them: the five tables the refresh reads (event, origin,
// origerr, netmag, mt) compared byte by byte with a copy held in memory,
// the least a refresh can do that must notice a change anywhere in them.
// Also ours alone: forced_bad_row, XVServer::refreshEvents(1) on 10,000
// events with one unreadable event row (zero bytes) before the last event,
// against the same catalogue without it.
// And kept_expansion: one_revised_row at 10,000 events with the last
// modified event's expanded copy kept (its associations and detections
// taken over, nothing they are read from having changed) against the same
// refresh reading them again (the baseline, in the same run), on the
// catalogue as made and with 20,000 detections added in that event's
// window of detections (a busy network); and detection_append, a detection
// appended outside every window, kept against read again.
// And watched_rows: XVServer::refreshEvents(0) with no table changed, on
// 10,000 events whose netmag table holds 10,000 unreadable rows (a zero
// byte in each; watched for a mend), against the same without them.
// The summary prints each ratio and, for one_new_event, the growth from
// 10,000 to 50,000 events (5.0 is linear).
//
// Memory: before the timed cases, a fresh catalogue of 10,000 and of
// 100,000 events is cached and measured against the row bytes read (the
// lengths of the event, origin, origerr, netmag and mt row texts the cache
// holds): the bytes the cache counts (getEventsSize), the resident memory
// that one copy of the events table takes (every record with its malloc
// overhead, nothing of the database), the resident memory given back when
// the server's own table is emptied (spare room of its tables included),
// and the resident growth of the whole server (cache plus the database it
// keeps open). Ratios are per event,
// against the row bytes of that event; 1.0 would be the bare row texts.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "XV.h"
#include "XV_testing.h"
#include "catalog_gen.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

struct Fixture {
    std::string dir, db;
    long events = 0;
    long next_id = 0;
    XVServer *xv = nullptr;
    XVClient *client = nullptr;
    XVEventsTab *view = nullptr;
#ifdef QV_HAVE_SQLITE
    sqlite3 *sql = nullptr;
#endif
};

std::map<long, Fixture *> g_fixtures;
std::map<std::string, double> g_times;  // case name -> seconds per iteration

std::string row_of(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string row_of(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

void append_line(const std::string &file, const std::string &row)
{
    FILE *fp = fopen(file.c_str(), "a");
    if (!fp) return;
    fprintf(fp, "%s\n", row.c_str());
    fclose(fp);
}

#ifdef QV_HAVE_SQLITE
bool exec(sqlite3 *sql, const char *text)
{
    char *err = nullptr;
    if (sqlite3_exec(sql, text, nullptr, nullptr, &err) != SQLITE_OK) {
        fprintf(stderr, "sqlite: %s: %s\n", text, err ? err : "");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// Loads the rows of one table, with the named numeric columns.
void load(Fixture *f, const char *table, const std::vector<const char *> &cols)
{
    std::string create = std::string("CREATE TABLE ") + table + " (";
    std::string insert = std::string("INSERT INTO ") + table + " VALUES (";
    for (const char *c : cols) {
        create += std::string(c) + " NUMERIC, ";
        insert += "?, ";
    }
    create += "row TEXT)";
    insert += "?)";
    exec(f->sql, create.c_str());
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(f->sql, insert.c_str(), -1, &st, nullptr);
    DbCursor t = db_locate(f->xv->vars.db, nullptr, table, nullptr, nullptr);
    long n = 0;
    db_get_property(t, DB_PROP_RECORD_COUNT, &n);
    char row[1024];
    exec(f->sql, "BEGIN");
    for (t.record = 0; t.record < n; t.record++) {
        db_get_record(t, row, sizeof row);
        int k = 1;
        for (const char *c : cols) {
            double v = 0;
            db_get_values(t, nullptr, c, &v, (char *)nullptr);
            sqlite3_bind_double(st, k++, v);
        }
        sqlite3_bind_text(st, k, row, -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    exec(f->sql, "COMMIT");
    sqlite3_finalize(st);
}
#endif

// A fixture's catalogue of that many events, without a server yet.
Fixture *generate(long events)
{
    Fixture *f = new Fixture;
    char tmpl[] = "/tmp/bench-xv-refresh-XXXXXX";
    f->dir = mkdtemp(tmpl);
    f->db = f->dir + "/cat";
    f->events = events;
    f->next_id = 10000000;
    CatalogGenOptions o;
    o.events = events;
    o.sites = 2000;
    o.assocs_per_origin = 2;
    std::string error;
    catalog_generate(f->db, o, nullptr, &error);
    return f;
}

Fixture *fixture(long events)
{
    auto it = g_fixtures.find(events);
    if (it != g_fixtures.end()) return it->second;
    Fixture *f = generate(events);
    f->xv = new XVServer(f->db, 0, -1, -1);
    f->client = new XVClient(f->xv);
    f->client->grabEventsLock();
    f->view = f->client->getEventsTab();
    f->client->releaseEventsLock();
#ifdef QV_HAVE_SQLITE
    sqlite3_open(":memory:", &f->sql);
    load(f, "event", {"evid", "prefor"});
    load(f, "origin", {"orid", "evid", "time", "lat", "lon", "mb", "lddate"});
    load(f, "netmag", {"magid", "orid"});
    const char *more[] = {"origerr", "mt", "assoc", "arrival", "site", "detection"};
    for (const char *t : more) exec(f->sql, (std::string("CREATE TABLE ") + t + " (row TEXT)").c_str());
    exec(f->sql, "CREATE INDEX event_evid ON event(evid)");
    exec(f->sql, "CREATE INDEX origin_orid ON origin(orid)");
    exec(f->sql, "CREATE INDEX origin_evid ON origin(evid)");
    exec(f->sql, "CREATE INDEX netmag_orid ON netmag(orid)");
#endif
    g_fixtures[events] = f;
    return f;
}

// The tables that the refresh of events reads.
const char *const kEventTables[] = {"event", "origin", "origerr", "netmag", "mt"};

std::string read_all(const std::string &file)
{
    std::string text;
    FILE *fp = fopen(file.c_str(), "rb");
    if (!fp) return text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
    fclose(fp);
    return text;
}

// Revises one origin row in place: the first digit after the decimal point
// of its latitude goes up by one (9 becomes 0), the file keeps its size and
// gets a newer time. The row is the first origin of the event in the middle
// of the catalogue (as generated). Returns its orid, or -1.
long revise_origin(Fixture *f, long *evid)
{
    const std::string file = f->db + ".origin";
    std::string text = read_all(file);
    size_t line = text.find('\n');
    if (line == std::string::npos) return -1;
    const size_t reclen = line + 1;
    const size_t rows = text.size() / reclen;
    const size_t row = rows / 2;
    const size_t at = row * reclen + 5;  // "%9.4f": sign and degrees, point at 4
    char &c = text[at];
    if (c < '0' || c > '9') return -1;
    c = c == '9' ? '0' : (char)(c + 1);
    FILE *fp = fopen(file.c_str(), "r+b");
    if (!fp) return -1;
    fseek(fp, (long)at, SEEK_SET);
    fputc(c, fp);
    fclose(fp);
    // A newer time than any before, whatever the file system's resolution.
    static double stamp = 2.0e9;
    stamp += 1.0;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)stamp;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, file.c_str(), times, 0);
    long orid = -1, of = -1;
    sscanf(text.c_str() + row * reclen + 48, "%ld %ld", &orid, &of);
    if (evid) *evid = of;
    return orid;
}

// Appends one event with its origin and magnitude to the files.
void append_event(Fixture *f)
{
    long id = f->next_id++;
    double t = 1.9e9 + (double)id;
    append_line(f->db + ".origin",
                row_of("%9.4f %9.4f %9.4f %17.5f %8ld %8ld %8ld %4d %4d %4d %8d %8d %-7s %9.4f "
                       "%-1s %7.2f %8d %7.2f %8d %7.2f %8d %-15s %-15s %8d %17.5f",
                       1.0, 2.0, 10.0, t, id, id, 2030001L, 0, 0, -1, -1, -1, "-", -999.0, "f",
                       4.2, -1, -999.0, -1, -999.0, -1, "locsat", "add", -1, t));
    append_line(f->db + ".netmag", row_of("%8ld %-8s %8ld %8ld %-6s %8d %7.2f %7.2f %-15s %8d %17.5f",
                                          id, "XX", id, id, "ml", 5, 3.5, 0.1, "add", -1, t));
    append_line(f->db + ".event", row_of("%8ld %-15s %8ld %-15s %8ld %17.5f", id, "add", id, "add",
                                         -1L, t));
}

// The catalogue of that many events and one event appended; with bad_row,
// a row of zero bytes (what a crash in the middle of an append leaves)
// comes before that event. Kept under negative keys, apart from the above.
Fixture *row_fixture(long events, bool bad_row)
{
    const long key = -(2 * events + (bad_row ? 1 : 0));
    auto it = g_fixtures.find(key);
    if (it != g_fixtures.end()) return it->second;
    Fixture *f = generate(events);
    if (bad_row) {
        DbCursor db;
        long length = 0;
        if (db_open(f->db.c_str(), "r", &db) == 0) {
            db_get_property(db_locate(db, nullptr, "event", nullptr, nullptr), DB_PROP_343, &length);
            db_close(db);
        }
        FILE *fp = fopen((f->db + ".event").c_str(), "a");
        if (fp) {
            for (long i = 0; i < length; i++) fputc(0, fp);
            fclose(fp);
        }
    }
    append_event(f);
    f->xv = new XVServer(f->db, 0, -1, -1);
    g_fixtures[key] = f;
    return f;
}

// 10,000 events; with detections, that many detection rows added at the
// times the last modified event's expansion reads (its origin's time on),
// copies of the first detection row with another time and station (of
// the catalogue's). Kept under keys of their own.
Fixture *expansion_fixture(long detections)
{
    const long key = -(1000000 + detections);
    auto it = g_fixtures.find(key);
    if (it != g_fixtures.end()) return it->second;
    Fixture *f = generate(10000);
    if (detections > 0) {
        XVServer look(f->db, 0, -1, -1);
        look.refreshEvents(0);
        auto last = look.vars.expanded_events.find(look.vars.last_modified_evid);
        DbCursor db;
        long offset = -1, width = 0, sta_offset = -1, sta_width = 0;
        if (db_open(f->db.c_str(), "r", &db) == 0) {
            DbCursor t = db_locate(db, nullptr, "detection", "time", nullptr);
            db_get_property(t, DB_PROP_FIELD_OFFSET, &offset);
            db_get_property(t, DB_PROP_FIELD_WIDTH, &width);
            DbCursor sta = db_locate(db, nullptr, "detection", "sta", nullptr);
            db_get_property(sta, DB_PROP_FIELD_OFFSET, &sta_offset);
            db_get_property(sta, DB_PROP_FIELD_WIDTH, &sta_width);
            db_close(db);
        }
        std::string text = read_all(f->db + ".detection");
        const size_t end = text.find('\n');
        if (last != look.vars.expanded_events.end() && !last->second.origins.empty() && offset >= 0 &&
            width == 17 && sta_offset >= 0 && sta_width >= 6 && end != std::string::npos) {
            const double t0 = last->second.origins[0].time;
            const std::string row = text.substr(0, end);
            FILE *fp = fopen((f->db + ".detection").c_str(), "a");
            for (long i = 0; fp && i < detections; i++) {
                std::string r = row;
                char buf[32];
                snprintf(buf, sizeof buf, "%17.5f", t0 + 1700.0 * (double)i / (double)detections);
                r.replace((size_t)offset, 17, buf);
                std::string sta = catalog_station(i % 2000);
                sta.resize((size_t)sta_width, ' ');
                r.replace((size_t)sta_offset, (size_t)sta_width, sta);
                fprintf(fp, "%s\n", r.c_str());
            }
            if (fp) fclose(fp);
        }
    }
    f->xv = new XVServer(f->db, 0, -1, -1);
    f->xv->refreshEvents(0);
    g_fixtures[key] = f;
    return f;
}

// ------------------------------------------------------------- memory

std::vector<std::string> g_memory;  // summary lines

long resident_bytes()
{
    long pages = 0, resident = 0;
    FILE *fp = fopen("/proc/self/statm", "r");
    if (!fp) return -1;
    if (fscanf(fp, "%ld %ld", &pages, &resident) != 2) resident = -1;
    fclose(fp);
    return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

void memory_case(long events)
{
    char tmpl[] = "/tmp/bench-xv-memory-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string db = dir + "/cat";
    CatalogGenOptions o;
    o.events = events;
    o.sites = 2000;
    o.assocs_per_origin = 0;
    std::string error;
    if (catalog_generate(db, o, nullptr, &error) != 0) {
        fprintf(stderr, "catalogue: %s\n", error.c_str());
        return;
    }
    malloc_trim(0);
    long before = resident_bytes();
    XVServer *xv = new XVServer(db, 0, -1, -1);
    malloc_trim(0);
    long server = resident_bytes() - before;

    Table<XVEvent> &cached = xv->vars.events;
    long n = (long)cached.size(), origins = 0, magnitudes = 0, moments = 0, row_bytes = 0;
    for (auto &e : cached) {
        row_bytes += (long)strlen(e.record_event);
        for (auto &og : e.origins) {
            origins++;
            row_bytes += (long)(strlen(og.record_origin) + strlen(og.record_origerr));
            for (auto &m : og.magnitudes) row_bytes += (long)strlen(m.record_netmag), magnitudes++;
            for (auto &m : og.moments) row_bytes += (long)strlen(m.record_mt), moments++;
        }
    }
    long counted = xv->getEventsSize();
    malloc_trim(0);
    long r0 = resident_bytes();
    Table<XVEvent> *copy = new Table<XVEvent>(cached);
    long held = resident_bytes() - r0;
    delete copy;
    // What the server's own table holds, spare room of its tables included:
    // the memory given back when it is emptied.
    malloc_trim(0);
    r0 = resident_bytes();
    {
        Table<XVEvent> gone;
        gone.swap(cached);
    }
    malloc_trim(0);
    long own = r0 - resident_bytes();
    delete xv;
    if (n <= 0 || row_bytes <= 0) return;
    double rows = (double)row_bytes / (double)n;
    char line[512];
    snprintf(line, sizeof line,
             "  %6ld events (%.2f origins, %.2f magnitudes, %.2f moment tensors each), "
             "%.0f row bytes per event:",
             n, (double)origins / n, (double)magnitudes / n, (double)moments / n, rows);
    g_memory.push_back(line);
    snprintf(line, sizeof line, "    counted (getEventsSize) %8.0f bytes per event = %6.2f x row bytes",
             (double)counted / n, (double)counted / n / rows);
    g_memory.push_back(line);
    snprintf(line, sizeof line, "    resident, table copy    %8.0f bytes per event = %6.2f x row bytes (%.1f MB)",
             (double)held / n, (double)held / n / rows, held / 1048576.0);
    g_memory.push_back(line);
    snprintf(line, sizeof line, "    resident, server's table %7.0f bytes per event = %6.2f x row bytes (%.1f MB)",
             (double)own / n, (double)own / n / rows, own / 1048576.0);
    g_memory.push_back(line);
    snprintf(line, sizeof line, "    resident, whole server  %8.0f bytes per event = %6.2f x row bytes (%.1f MB)",
             (double)server / n, (double)server / n / rows, server / 1048576.0);
    g_memory.push_back(line);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

void memory_report()
{
    char line[256];
    // One event with one origin, its error row and one magnitude, as the
    // record sizes alone give it (row bytes: the widths of those rows).
    long one = (long)(sizeof(XVEvent) + sizeof(XVOrigin) + sizeof(XVMagnitude));
    snprintf(line, sizeof line,
             "  records of an event with one origin and one magnitude: %ld bytes "
             "(XVEvent %zu, XVOrigin %zu, XVMagnitude %zu)",
             one, sizeof(XVEvent), sizeof(XVOrigin), sizeof(XVMagnitude));
    g_memory.push_back(line);
    memory_case(10000);
    memory_case(100000);
}

// ------------------------------------------------------------- ours

void BM_no_change(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(f->xv->refreshEvents(0));
}

void BM_one_new_event(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        append_event(f);
        state.ResumeTiming();
        if (f->xv->refreshEvents(0) != 0) state.SkipWithError("refreshEvents");
    }
}

// One origin row revised in place, then a refresh.
void BM_one_revised_row(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (revise_origin(f, nullptr) < 0) state.SkipWithError("revise");
        state.ResumeTiming();
        if (f->xv->refreshEvents(0) != 0) state.SkipWithError("refreshEvents");
    }
}

// One origin row revised in place, then a refresh, with the last modified
// event's expanded copy kept (keep 1) or read again (0); range(0) is the
// number of detections added in its window.
void BM_kept_expansion(benchmark::State &state)
{
    Fixture *f = expansion_fixture(state.range(0));
    xv_expansions_never_kept = state.range(1) == 0;
    const long kept = xv_expansions_kept.load();
    for (auto _ : state) {
        state.PauseTiming();
        if (revise_origin(f, nullptr) < 0) state.SkipWithError("revise");
        state.ResumeTiming();
        if (f->xv->refreshEvents(0) != 0) state.SkipWithError("refreshEvents");
    }
    xv_expansions_never_kept = false;
    state.counters["kept"] = (double)(xv_expansions_kept.load() - kept);
    auto last = f->xv->vars.expanded_events.find(f->xv->vars.last_modified_evid);
    size_t detections = 0;
    if (last != f->xv->vars.expanded_events.end())
        for (const XVOrigin &o : last->second.origins) detections += o.detections.size();
    state.counters["detections"] = (double)detections;
}

// A detection appended a month before the last modified event (outside
// its window and the cache's), 20,000 detections in that event's window:
// kept (1) against read again (0), as a live network appends.
void BM_detection_append(benchmark::State &state)
{
    Fixture *f = expansion_fixture(20000);
    xv_expansions_never_kept = state.range(0) == 0;
    const long kept = xv_expansions_kept.load();
    const std::string file = f->db + ".detection";
    std::string text = read_all(file);
    const std::string row = text.substr(0, text.find('\n'));
    long offset = -1, width = 0;
    DbCursor db;
    if (db_open(f->db.c_str(), "r", &db) == 0) {
        DbCursor t = db_locate(db, nullptr, "detection", "time", nullptr);
        db_get_property(t, DB_PROP_FIELD_OFFSET, &offset);
        db_get_property(t, DB_PROP_FIELD_WIDTH, &width);
        db_close(db);
    }
    auto last = f->xv->vars.expanded_events.find(f->xv->vars.last_modified_evid);
    if (offset < 0 || width != 17 || last == f->xv->vars.expanded_events.end() || last->second.origins.empty()) {
        state.SkipWithError("fixture");
        return;
    }
    const double t0 = last->second.origins[0].time - 30 * 86400.0;
    long i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string r = row;
        char buf[32];
        snprintf(buf, sizeof buf, "%17.5f", t0 + (double)i++);
        r.replace((size_t)offset, 17, buf);
        FILE *fp = fopen(file.c_str(), "a");
        if (fp) {
            fprintf(fp, "%s\n", r.c_str());
            fclose(fp);
        }
        state.ResumeTiming();
        if (f->xv->refreshEvents(0) != 0) state.SkipWithError("refreshEvents");
    }
    xv_expansions_never_kept = false;
    state.counters["kept"] = (double)(xv_expansions_kept.load() - kept);
}

// The least a refresh that must notice a change anywhere in the five
// tables it reads can do: compare their bytes, as the files are mapped,
// with a copy of them.
void BM_byte_floor(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    std::vector<std::string> copies;
    std::vector<const char *> maps;
    for (const char *t : kEventTables) {
        copies.push_back(read_all(f->db + "." + t));
        int fd = open((f->db + "." + t).c_str(), O_RDONLY);
        void *p = copies.back().empty() || fd < 0 ? MAP_FAILED
                                                  : mmap(nullptr, copies.back().size(), PROT_READ, MAP_SHARED, fd, 0);
        if (fd >= 0) close(fd);
        maps.push_back(p == MAP_FAILED ? nullptr : static_cast<const char *>(p));
    }
    for (auto _ : state) {
        long differ = 0;
        for (size_t k = 0; k < maps.size(); k++)
            if (maps[k] && memcmp(maps[k], copies[k].data(), copies[k].size()) != 0) differ++;
        benchmark::DoNotOptimize(differ);
    }
    for (size_t k = 0; k < maps.size(); k++)
        if (maps[k]) munmap(const_cast<char *>(maps[k]), copies[k].size());
}

// A forced refresh (every event read again) of 10,000 events with one
// unreadable event row (1) or without (0).
void BM_forced_bad_row(benchmark::State &state)
{
    Fixture *f = row_fixture(10000, state.range(0) != 0);
    for (auto _ : state)
        if (f->xv->refreshEvents(1) != 0) state.SkipWithError("refreshEvents");
}

// 10,000 events; with bad, 10,000 netmag rows hold a zero byte each.
Fixture *watch_fixture(bool bad)
{
    const long key = bad ? -3 : -4;
    auto it = g_fixtures.find(key);
    if (it != g_fixtures.end()) return it->second;
    Fixture *f = generate(10000);
    if (bad) {
        FILE *fp = fopen((f->db + ".netmag").c_str(), "r+b");
        if (fp) {
            long rl = 1;
            int c;
            while ((c = fgetc(fp)) != '\n' && c != EOF) rl++;
            for (long r = 0; r < 20000; r += 2) {
                fseek(fp, r * rl + 20, SEEK_SET);
                fputc(0, fp);
            }
            fclose(fp);
        }
    }
    long serial = log_queue_serial();
    f->xv = new XVServer(f->db, 0, -1, -1);
    log_clear_own_since(serial);
    g_fixtures[key] = f;
    return f;
}

// A refresh that finds no table changed, with 10,000 watched rows (1) or
// none (0).
void BM_watched_rows(benchmark::State &state)
{
    Fixture *f = watch_fixture(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(f->xv->refreshEvents(0));
}

std::vector<long> sample_rows(Fixture *f)
{
    std::vector<long> rows;
    long n = (long)f->view->events->size();
    for (long i = 0; i < 1000; i++) rows.push_back((i * 7919) % n);
    return rows;
}

void BM_value_field(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    std::vector<long> rows = sample_rows(f);
    std::vector<std::string> paths;
    for (long r : rows)
        paths.push_back("events[evid=" + std::to_string((*f->view->events)[(size_t)r].evid) +
                        "].origins[prefor].time");
    alignas(8) static char value[XV_VALUE_SIZE];
    int type;
    for (auto _ : state)
        for (auto &p : paths) benchmark::DoNotOptimize(f->client->getValue(f->view, p, &type, value));
}

void BM_value_expr(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    std::vector<long> rows = sample_rows(f);
    std::vector<std::string> paths;
    for (long r : rows)
        paths.push_back("events[" + std::to_string(r) + "].origins[0].record_origin{lat*lon}");
    alignas(8) static char value[XV_VALUE_SIZE];
    int type;
    for (auto _ : state)
        for (auto &p : paths) benchmark::DoNotOptimize(f->client->getValue(f->view->events, p, &type, value));
}

void BM_sort_magnitude(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    for (auto _ : state) f->client->sort(f->view, "magnitude", 0);
}

void BM_sort_expr(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    for (auto _ : state) f->client->sort(f->view, "origins[0].record_origin{lat*lon}", 0);
}

// ------------------------------------------------------------- SQLite

#ifdef QV_HAVE_SQLITE
void BM_sqlite_no_change(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    const char *tables[] = {"event", "origin", "origerr", "netmag", "mt",
                            "assoc", "arrival", "detection", "site"};
    std::vector<sqlite3_stmt *> st;
    for (const char *t : tables) {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(f->sql, (std::string("SELECT count(*) FROM ") + t).c_str(), -1, &s, nullptr);
        st.push_back(s);
    }
    for (auto _ : state)
        for (sqlite3_stmt *s : st) {
            sqlite3_step(s);
            benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
            sqlite3_reset(s);
        }
    for (sqlite3_stmt *s : st) sqlite3_finalize(s);
}

// Inserts one new event with an origin and a magnitude of the same id.
struct SqliteNewEvent {
    sqlite3_stmt *ins_e = nullptr, *ins_o = nullptr, *ins_n = nullptr;
    explicit SqliteNewEvent(sqlite3 *sql)
    {
        sqlite3_prepare_v2(sql, "INSERT INTO event VALUES (?, ?, 'row')", -1, &ins_e, nullptr);
        sqlite3_prepare_v2(sql, "INSERT INTO origin VALUES (?, ?, ?, 1, 2, 4.2, ?, 'row')", -1, &ins_o, nullptr);
        sqlite3_prepare_v2(sql, "INSERT INTO netmag VALUES (?, ?, 'row')", -1, &ins_n, nullptr);
    }
    ~SqliteNewEvent()
    {
        sqlite3_finalize(ins_e);
        sqlite3_finalize(ins_o);
        sqlite3_finalize(ins_n);
    }
    void insert(long id)
    {
        sqlite3_bind_int64(ins_e, 1, id);
        sqlite3_bind_int64(ins_e, 2, id);
        sqlite3_step(ins_e);
        sqlite3_reset(ins_e);
        sqlite3_bind_int64(ins_o, 1, id);
        sqlite3_bind_int64(ins_o, 2, id);
        sqlite3_bind_double(ins_o, 3, 1.9e9);
        sqlite3_bind_double(ins_o, 4, 1.9e9);
        sqlite3_step(ins_o);
        sqlite3_reset(ins_o);
        sqlite3_bind_int64(ins_n, 1, id);
        sqlite3_bind_int64(ins_n, 2, id);
        sqlite3_step(ins_n);
        sqlite3_reset(ins_n);
    }
};

void BM_sqlite_one_new_event(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    SqliteNewEvent insert(f->sql);
    sqlite3_stmt *all = nullptr;
    sqlite3_prepare_v2(f->sql,
                       "SELECT event.evid, event.row, origin.row, origin.time, netmag.row FROM event "
                       "JOIN origin ON origin.evid = event.evid LEFT JOIN netmag ON netmag.orid = "
                       "origin.orid ORDER BY event.rowid, origin.lddate",
                       -1, &all, nullptr);
    long id = 20000000;
    char buf[512];
    for (auto _ : state) {
        insert.insert(++id);
        long rows = 0;
        while (sqlite3_step(all) == SQLITE_ROW) {
            for (int c = 1; c < 5; c += 1)
                if (c != 3) snprintf(buf, sizeof buf, "%s", (const char *)sqlite3_column_text(all, c));
            rows++;
        }
        sqlite3_reset(all);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(all);
}

// Reads back one event with its origins and their magnitudes, row texts
// copied out: the rows a change of that event touches.
struct SqliteEventRead {
    sqlite3_stmt *st = nullptr;
    explicit SqliteEventRead(sqlite3 *sql)
    {
        sqlite3_prepare_v2(sql,
                           "SELECT event.row, origin.row, origin.time, netmag.row FROM event "
                           "JOIN origin ON origin.evid = event.evid LEFT JOIN netmag ON netmag.orid = "
                           "origin.orid WHERE event.evid = ? ORDER BY origin.lddate",
                           -1, &st, nullptr);
    }
    ~SqliteEventRead() { sqlite3_finalize(st); }
    long read(long evid)
    {
        char buf[512];
        long rows = 0;
        sqlite3_bind_int64(st, 1, evid);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < 4; c++)
                if (c != 2 && sqlite3_column_text(st, c))
                    snprintf(buf, sizeof buf, "%s", (const char *)sqlite3_column_text(st, c));
            rows++;
        }
        sqlite3_reset(st);
        return rows;
    }
};

// One new event, origin and magnitude inserted, then that event read back.
void BM_sqlite_one_new_event_rows(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    SqliteNewEvent insert(f->sql);
    SqliteEventRead back(f->sql);
    static long id = 30000000;
    for (auto _ : state) {
        insert.insert(++id);
        benchmark::DoNotOptimize(back.read(id));
    }
}

// One origin row updated (its latitude and row text), then its event read
// back.
void BM_sqlite_one_revised_row(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    sqlite3_stmt *pick = nullptr, *upd = nullptr;
    sqlite3_prepare_v2(f->sql, "SELECT orid, evid, row FROM origin WHERE rowid = ?", -1, &pick, nullptr);
    sqlite3_prepare_v2(f->sql, "UPDATE origin SET lat = ?, row = ? WHERE orid = ?", -1, &upd, nullptr);
    long orid = -1, evid = -1;
    std::string row;
    sqlite3_bind_int64(pick, 1, f->events * 3 / 4 + 1);
    if (sqlite3_step(pick) == SQLITE_ROW) {
        orid = sqlite3_column_int64(pick, 0);
        evid = sqlite3_column_int64(pick, 1);
        row = (const char *)sqlite3_column_text(pick, 2);
    }
    sqlite3_finalize(pick);
    SqliteEventRead back(f->sql);
    double lat = 1.0;
    for (auto _ : state) {
        lat += 0.1;
        if (row.size() > 5) row[5] = row[5] == '9' ? '0' : (char)(row[5] + 1);
        sqlite3_bind_double(upd, 1, lat);
        sqlite3_bind_text(upd, 2, row.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(upd, 3, orid);
        sqlite3_step(upd);
        sqlite3_reset(upd);
        benchmark::DoNotOptimize(back.read(evid));
    }
    sqlite3_finalize(upd);
}

void BM_sqlite_value_field(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    std::vector<long> rows = sample_rows(f);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(f->sql,
                       "SELECT origin.time FROM event JOIN origin ON origin.orid = event.prefor "
                       "WHERE event.evid = ?",
                       -1, &s, nullptr);
    for (auto _ : state)
        for (long r : rows) {
            sqlite3_bind_int64(s, 1, (*f->view->events)[(size_t)r].evid);
            if (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_double(s, 0));
            sqlite3_reset(s);
        }
    sqlite3_finalize(s);
}

void BM_sqlite_value_expr(benchmark::State &state)
{
    Fixture *f = fixture(state.range(0));
    std::vector<long> rows = sample_rows(f);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(f->sql, "SELECT lat*lon FROM origin WHERE orid = ?", -1, &s, nullptr);
    for (auto _ : state)
        for (long r : rows) {
            const XVEvent &e = (*f->view->events)[(size_t)r];
            sqlite3_bind_int64(s, 1, e.origins.empty() ? -1 : e.origins[0].orid);
            if (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_double(s, 0));
            sqlite3_reset(s);
        }
    sqlite3_finalize(s);
}

void sqlite_sort(benchmark::State &state, const char *order)
{
    Fixture *f = fixture(state.range(0));
    sqlite3_stmt *s = nullptr;
    std::string q = std::string("SELECT event.evid FROM event JOIN origin ON origin.orid = ") +
                    "(SELECT orid FROM origin o WHERE o.evid = event.evid ORDER BY o.lddate LIMIT 1) "
                    "ORDER BY " + order;
    sqlite3_prepare_v2(f->sql, q.c_str(), -1, &s, nullptr);
    std::vector<long> out;
    for (auto _ : state) {
        out.clear();
        while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s, 0));
        sqlite3_reset(s);
        benchmark::DoNotOptimize(out.data());
    }
    sqlite3_finalize(s);
}

void BM_sqlite_sort_magnitude(benchmark::State &state)
{
    sqlite_sort(state, "origin.mb");
}

void BM_sqlite_sort_expr(benchmark::State &state)
{
    sqlite_sort(state, "origin.lat*origin.lon");
}
#endif

#define CASES(fn) BENCHMARK(fn)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)
CASES(BM_no_change);
// The refresh after one change, at three sizes, with the byte floor.
#define GROWTH(fn) BENCHMARK(fn)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)
// Twenty changes each: what grows by halves (the tables' rooms) grows once
// in so many, as in a live catalogue.
GROWTH(BM_one_new_event)->Iterations(20);
GROWTH(BM_one_revised_row)->Iterations(20);
GROWTH(BM_byte_floor);
// Read again first, kept second, alternately at both sizes.
BENCHMARK(BM_kept_expansion)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_detection_append)->Arg(0)->Arg(1)->Iterations(40)->Unit(benchmark::kMillisecond);
CASES(BM_value_field);
CASES(BM_value_expr);
CASES(BM_sort_magnitude);
CASES(BM_sort_expr);
BENCHMARK(BM_forced_bad_row)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_watched_rows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The same refresh with nothing changed, at 100 and at 1,000,000 events:
// it reads nothing, so its cost does not follow the catalogue.
BENCHMARK(BM_no_change)->Name("BM_no_change_growth")->Arg(100)->Arg(1000000)->Unit(benchmark::kMillisecond);
#ifdef QV_HAVE_SQLITE
CASES(BM_sqlite_no_change);
CASES(BM_sqlite_one_new_event)->Iterations(5);
GROWTH(BM_sqlite_one_new_event_rows);
GROWTH(BM_sqlite_one_revised_row);
CASES(BM_sqlite_value_field);
CASES(BM_sqlite_value_expr);
CASES(BM_sqlite_sort_magnitude);
CASES(BM_sqlite_sort_expr);
#endif

// Keeps the mean real time of every run by name for the summary.
class Summary : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.iterations > 0) g_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    Summary reporter;
    if (!getenv("BENCH_XV_NO_MEMORY")) memory_report();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!g_memory.empty()) {
        printf("\nMemory of the cached events, against the row bytes read:\n");
        for (auto &l : g_memory) printf("%s\n", l.c_str());
    }
    printf("\nRatios, ours / SQLite (wall time; below 1 means faster):\n");
    const char *cases[] = {"no_change", "one_new_event", "value_field", "value_expr",
                           "sort_magnitude", "sort_expr"};
    for (const char *c : cases)
        for (const char *n : {"10000", "50000"}) {
            std::string ours = std::string("BM_") + c + "/" + n;
            std::string peer = std::string("BM_sqlite_") + c + "/" + n;
            for (auto &kv : g_times) {
                if (kv.first.rfind(ours, 0) == 0) ours = kv.first;
                if (kv.first.rfind(peer, 0) == 0) peer = kv.first;
            }
            if (g_times.count(ours) && g_times.count(peer))
                printf("  %-15s %6s events: %8.3f\n", c, n, g_times[ours] / g_times[peer]);
        }
    // The refresh after one change against SQLite's cost for the same
    // change, and its growth against that of the byte floor.
    auto time_of = [](const std::string &name) {
        for (auto &kv : g_times)
            if (kv.first == name || kv.first.rfind(name + "/", 0) == 0) return kv.second;
        return -1.0;
    };
    printf("\nRefresh after one change (ms), against SQLite's cost for the same change:\n");
    printf("  %-15s %7s %10s %10s %9s %11s\n", "change", "events", "ours", "SQLite", "ratio", "byte floor");
    const char *changes[][2] = {{"one_new_event", "one_new_event_rows"}, {"one_revised_row", "one_revised_row"}};
    for (auto &c : changes)
        for (const char *n : {"1000", "10000", "50000"}) {
            double ours = time_of(std::string("BM_") + c[0] + "/" + n);
            double peer = time_of(std::string("BM_sqlite_") + c[1] + "/" + n);
            double floor = time_of(std::string("BM_byte_floor/") + n);
            if (ours < 0) continue;
            printf("  %-15s %7s %10.3f", c[0], n, ours);
            if (peer > 0)
                printf(" %10.4f %9.0f", peer, ours / peer);
            else
                printf(" %10s %9s", "-", "-");
            if (floor > 0) printf(" %11.3f", floor);
            printf("\n");
        }
    for (auto &c : changes) {
        double a = time_of(std::string("BM_") + c[0] + "/10000"), b = time_of(std::string("BM_") + c[0] + "/50000");
        double fa = time_of("BM_byte_floor/10000"), fb = time_of("BM_byte_floor/50000");
        if (a > 0 && b > 0)
            printf("Refresh after %s, 50,000 / 10,000 events: %.2f (5.0 is linear; byte floor %.2f)\n", c[0],
                   b / a, fa > 0 && fb > 0 ? fb / fa : -1.0);
        if (a > 0 && b > 0 && fa > 0 && fb > 0)
            printf("  growth 10,000 to 50,000: %.3f ms; the byte floor's %.3f ms\n", b - a, fb - fa);
    }
#ifndef QV_HAVE_SQLITE
    printf("(SQLite is not in this build: its costs are left out.)\n");
#endif
    std::string clean, bad;
    for (auto &kv : g_times) {
        if (kv.first.rfind("BM_forced_bad_row/0", 0) == 0) clean = kv.first;
        if (kv.first.rfind("BM_forced_bad_row/1", 0) == 0) bad = kv.first;
    }
    if (!clean.empty() && !bad.empty())
        printf("Forced refresh of 10,000 events, with an unreadable row / without: %.2f\n",
               g_times[bad] / g_times[clean]);
    for (const char *n : {"0", "20000"}) {
        const double read = time_of(std::string("BM_kept_expansion/") + n + "/0"),
                     kept = time_of(std::string("BM_kept_expansion/") + n + "/1");
        if (read > 0 && kept > 0)
            printf("Refresh after one revision, the last modified event's expansion kept / read again "
                   "(%s detections added to it): %.3f (%.3f ms against %.3f ms)\n",
                   n, kept / read, kept, read);
    }
    {
        const double read = time_of("BM_detection_append/0"), kept = time_of("BM_detection_append/1");
        if (read > 0 && kept > 0)
            printf("Refresh after a detection appended outside the windows, the last modified event's expansion "
                   "kept / read again (20000 detections in its window): %.3f (%.3f ms against %.3f ms)\n",
                   kept / read, kept, read);
    }
    std::string unwatched, watched;
    for (auto &kv : g_times) {
        if (kv.first.rfind("BM_watched_rows/0", 0) == 0) unwatched = kv.first;
        if (kv.first.rfind("BM_watched_rows/1", 0) == 0) watched = kv.first;
    }
    if (!unwatched.empty() && !watched.empty())
        printf("Refresh with no change, 10,000 unreadable rows watched / none: %.2f\n",
               g_times[watched] / g_times[unwatched]);
    std::string small, large;
    for (auto &kv : g_times) {
        if (kv.first.rfind("BM_no_change_growth/100/", 0) == 0 || kv.first == "BM_no_change_growth/100") small = kv.first;
        if (kv.first.rfind("BM_no_change_growth/1000000", 0) == 0) large = kv.first;
    }
    if (!small.empty() && !large.empty())
        printf("Refresh with no change, 1,000,000 / 100 events: %.2f (1.0 is flat, 10000 linear)\n",
               g_times[large] / g_times[small]);
    for (auto &kv : g_fixtures) {
        std::string cmd = "rm -rf '" + kv.second->dir + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", kv.second->dir.c_str());
    }
    return 0;
}

// The flat-file database against SQLite on the same generated data, at
// 1,000,000 and 10,000,000 arrivals (and a tenth as many origins).
//
// Each measurement runs in a fresh child process (this program started
// again), one per side, so that each side's memory is its own:
// - open + look-ups: open the database and find 100,000 arrivals by arid,
//   one by one. Ours: db_open, then db_find_matches with one search cache
//   (the first look-up streams the arid field of the table file into the
//   index, reading the file with pread on up to four threads). SQLite: sqlite3_open_v2 read-only, its page cache and
//   mmap_size set large enough for the whole file, a prepared
//   "SELECT rowid FROM arrival WHERE arid = ?" on an indexed column.
// - warm look-ups: after that and one more warm-up pass, 500,000 further
//   look-ups, timed per look-up. Ours: db_put_values into the scratch row +
//   db_find_matches + freeing the result list; SQLite: bind + step + column
//   + reset. Both run on one thread; the processor time of that thread is
//   the measure (on a loaded machine wall time mostly counts waits for a
//   processor), the wall time is shown beside it.
// - anonymous resident memory (RssAnon of /proc/self/status) of the child
//   after the look-ups; the mapped table and database files are the kernel's
//   page cache and are not counted on either side. For ours also what the
//   index added to it (RssAnon before the open and after the first pass).
// Before those, in this process, the numbers of a row crossing between text
// and binary (db_put_values, db_get_values, db_add_values of real fields)
// against the plain C library; "--rows" runs only that part.
// Ratios are ours / SQLite, medians of 5 runs (3 at 10,000,000 rows) of
// each side. The 10,000,000-row files (about 4 GB) are
// generated into the temporary folder and skipped with a message when the
// disk is short.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tabdb.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr long kLookups = 100000;
constexpr int kWarmPasses = 5;

long kOrigins = 100000;
long kArrivals = 1000000;
std::string g_dir, g_css, g_sqlite;

uint64_t lcg(uint64_t &s)
{
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return s >> 17;
}

std::vector<long> keys(long range, uint64_t seed)
{
    std::vector<long> k(kLookups);
    for (long &v : k) v = static_cast<long>(lcg(seed) % static_cast<uint64_t>(range)) + 1;
    return k;
}

// Field positions from the schema, to write rows quickly.
struct Layout {
    std::string null;
    std::map<std::string, std::pair<long, long>> at; // offset, width
    explicit Layout(const char *table)
    {
        DbCursor mem = db_temporary("css3.0");
        DbCursor t = db_locate(mem, nullptr, table, nullptr, DB_NULL_NAME);
        char buf[1024];
        db_get_record(t, buf, sizeof buf);
        null = buf;
        for (const char *f : {"sta", "time", "arid", "jdate", "chan", "iphase", "deltim", "azimuth", "slow", "amp",
                              "per", "snr", "auth", "lat", "lon", "depth", "orid", "evid", "nass", "ndef", "mb", "lddate"}) {
            DbCursor c = db_locate(t, nullptr, nullptr, f, nullptr);
            long off, w;
            if (c.field < 0 || db_get_property(c, DB_PROP_345, &off) != 0 || db_get_property(c, DB_PROP_324, &w) != 0) {
                log_clear_queue(0);
                continue;
            }
            at[f] = {off, w};
        }
        db_close(mem);
    }
    void put(std::string &row, const char *f, const char *text, bool left) const
    {
        auto it = at.find(f);
        if (it == at.end()) return;
        char buf[64];
        snprintf(buf, sizeof buf, left ? "%-*s" : "%*s", static_cast<int>(it->second.second), text);
        memcpy(&row[static_cast<size_t>(it->second.first)], buf, static_cast<size_t>(it->second.second));
    }
};

struct Origin {
    long orid, evid, nass, ndef;
    double lat, lon, depth, time, mb;
};
struct Arrival {
    long arid, jdate;
    std::string sta, chan, iphase;
    double time, deltim, azimuth, slow, amp, per, snr;
};

Origin origin_of(long i)
{
    uint64_t s = static_cast<uint64_t>(i) * 7919 + 1;
    Origin o;
    o.orid = i + 1;
    o.evid = i / 2 + 1;
    o.lat = static_cast<double>(lcg(s) % 180000) / 1000.0 - 90.0;
    o.lon = static_cast<double>(lcg(s) % 360000) / 1000.0 - 180.0;
    o.depth = static_cast<double>(lcg(s) % 700000) / 1000.0;
    o.time = 1.0e9 + static_cast<double>(i) * 300.0 + static_cast<double>(lcg(s) % 1000) / 100.0;
    o.nass = static_cast<long>(lcg(s) % 200);
    o.ndef = o.nass / 2;
    o.mb = static_cast<double>(lcg(s) % 600) / 100.0 + 2.0;
    return o;
}

Arrival arrival_of(long i)
{
    uint64_t s = static_cast<uint64_t>(i) * 104729 + 3;
    Arrival a;
    a.arid = i + 1;
    char sta[8];
    snprintf(sta, sizeof sta, "S%04d", static_cast<int>(lcg(s) % 3000));
    a.sta = sta;
    a.chan = "BHZ";
    a.iphase = lcg(s) % 3 ? "P" : "S";
    a.time = 1.0e9 + static_cast<double>(i) * 30.0 + static_cast<double>(lcg(s) % 100000) / 1000.0;
    a.jdate = 2001254;
    a.deltim = 0.05;
    a.azimuth = static_cast<double>(lcg(s) % 36000) / 100.0;
    a.slow = static_cast<double>(lcg(s) % 2000) / 100.0;
    a.amp = static_cast<double>(lcg(s) % 100000) / 10.0;
    a.per = 1.0;
    a.snr = static_cast<double>(lcg(s) % 1000) / 10.0;
    return a;
}

std::string num(const char *fmt, double v)
{
    char b[64];
    snprintf(b, sizeof b, fmt, v);
    return b;
}

std::string origin_row(const Layout &lo, const Origin &o)
{
    std::string r = lo.null;
    lo.put(r, "lat", num("%.4f", o.lat).c_str(), false);
    lo.put(r, "lon", num("%.4f", o.lon).c_str(), false);
    lo.put(r, "depth", num("%.4f", o.depth).c_str(), false);
    lo.put(r, "time", num("%.5f", o.time).c_str(), false);
    lo.put(r, "orid", std::to_string(o.orid).c_str(), false);
    lo.put(r, "evid", std::to_string(o.evid).c_str(), false);
    lo.put(r, "nass", std::to_string(o.nass).c_str(), false);
    lo.put(r, "ndef", std::to_string(o.ndef).c_str(), false);
    lo.put(r, "mb", num("%.2f", o.mb).c_str(), false);
    lo.put(r, "auth", "bench", true);
    lo.put(r, "lddate", num("%.5f", o.time + 600).c_str(), false);
    return r;
}

bool make_css()
{
    Layout lo("origin"), la("arrival");
    FILE *fo = fopen((g_css + ".origin").c_str(), "w");
    FILE *fa = fopen((g_css + ".arrival").c_str(), "w");
    if (!fo || !fa) return false;
    for (long i = 0; i < kOrigins; i++) {
        fprintf(fo, "%s\n", origin_row(lo, origin_of(i)).c_str());
    }
    for (long i = 0; i < kArrivals; i++) {
        Arrival a = arrival_of(i);
        std::string r = la.null;
        la.put(r, "sta", a.sta.c_str(), true);
        la.put(r, "time", num("%.5f", a.time).c_str(), false);
        la.put(r, "arid", std::to_string(a.arid).c_str(), false);
        la.put(r, "jdate", std::to_string(a.jdate).c_str(), false);
        la.put(r, "chan", a.chan.c_str(), true);
        la.put(r, "iphase", a.iphase.c_str(), true);
        la.put(r, "deltim", num("%.3f", a.deltim).c_str(), false);
        la.put(r, "azimuth", num("%.2f", a.azimuth).c_str(), false);
        la.put(r, "slow", num("%.2f", a.slow).c_str(), false);
        la.put(r, "amp", num("%.1f", a.amp).c_str(), false);
        la.put(r, "per", num("%.2f", a.per).c_str(), false);
        la.put(r, "snr", num("%.2f", a.snr).c_str(), false);
        la.put(r, "auth", "bench", true);
        la.put(r, "lddate", num("%.5f", a.time + 600).c_str(), false);
        fprintf(fa, "%s\n", r.c_str());
    }
    return fclose(fo) == 0 && fclose(fa) == 0;
}

#ifdef QV_HAVE_SQLITE
bool exec(sqlite3 *db, const char *sql)
{
    char *msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    fprintf(stderr, "sqlite: %s\n", msg ? msg : "?");
    sqlite3_free(msg);
    return false;
}

// The same rows, every CSS field a column, with indexes on the looked-up
// identifiers.
bool make_sqlite()
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(g_sqlite.c_str(), &db) != SQLITE_OK) return false;
    bool ok = exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;") &&
              exec(db, "CREATE TABLE origin(lat REAL, lon REAL, depth REAL, time REAL, orid INTEGER, evid INTEGER,"
                       " jdate INTEGER, nass INTEGER, ndef INTEGER, ndp INTEGER, grn INTEGER, srn INTEGER, etype TEXT,"
                       " depdp REAL, dtype TEXT, mb REAL, mbid INTEGER, ms REAL, msid INTEGER, ml REAL, mlid INTEGER,"
                       " algorithm TEXT, auth TEXT, commid INTEGER, lddate REAL)") &&
              exec(db, "CREATE TABLE arrival(sta TEXT, time REAL, arid INTEGER, jdate INTEGER, stassid INTEGER,"
                       " chanid INTEGER, chan TEXT, iphase TEXT, stype TEXT, deltim REAL, azimuth REAL, delaz REAL,"
                       " slow REAL, delslo REAL, ema REAL, rect REAL, amp REAL, per REAL, logat REAL, clip TEXT,"
                       " fm TEXT, snr REAL, qual TEXT, auth TEXT, commid INTEGER, lddate REAL)");
    sqlite3_stmt *so = nullptr, *sa = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db, "INSERT INTO origin VALUES(?,?,?,?,?,?,-1,?,?,-1,-1,-1,'-',-999,'-',?,-1,-999,-1,-999,-1,'-','bench',-1,?)",
                            -1, &so, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "INSERT INTO arrival VALUES(?,?,?,?,-1,-1,?,?,'-',?,?,-1,?,-1,-1,-1,?,?,-999,'-','-',?,'-','bench',-1,?)",
                            -1, &sa, nullptr) == SQLITE_OK;
    for (long i = 0; ok && i < kOrigins; i++) {
        Origin o = origin_of(i);
        sqlite3_bind_double(so, 1, o.lat);
        sqlite3_bind_double(so, 2, o.lon);
        sqlite3_bind_double(so, 3, o.depth);
        sqlite3_bind_double(so, 4, o.time);
        sqlite3_bind_int64(so, 5, o.orid);
        sqlite3_bind_int64(so, 6, o.evid);
        sqlite3_bind_int64(so, 7, o.nass);
        sqlite3_bind_int64(so, 8, o.ndef);
        sqlite3_bind_double(so, 9, o.mb);
        sqlite3_bind_double(so, 10, o.time + 600);
        ok = sqlite3_step(so) == SQLITE_DONE && sqlite3_reset(so) == SQLITE_OK;
    }
    for (long i = 0; ok && i < kArrivals; i++) {
        Arrival a = arrival_of(i);
        sqlite3_bind_text(sa, 1, a.sta.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(sa, 2, a.time);
        sqlite3_bind_int64(sa, 3, a.arid);
        sqlite3_bind_int64(sa, 4, a.jdate);
        sqlite3_bind_text(sa, 5, a.chan.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(sa, 6, a.iphase.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(sa, 7, a.deltim);
        sqlite3_bind_double(sa, 8, a.azimuth);
        sqlite3_bind_double(sa, 9, a.slow);
        sqlite3_bind_double(sa, 10, a.amp);
        sqlite3_bind_double(sa, 11, a.per);
        sqlite3_bind_double(sa, 12, a.snr);
        sqlite3_bind_double(sa, 13, a.time + 600);
        ok = sqlite3_step(sa) == SQLITE_DONE && sqlite3_reset(sa) == SQLITE_OK;
    }
    sqlite3_finalize(so);
    sqlite3_finalize(sa);
    ok = ok && exec(db, "COMMIT; CREATE INDEX origin_orid ON origin(orid); CREATE INDEX arrival_arid ON arrival(arid); ANALYZE;");
    if (!ok) fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}
#endif

// Keeps the wall time per iteration of every run while printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// ------------------------------------------------------- child processes

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The processor time of the calling thread: warm look-ups run on one thread
// on both sides, and on a loaded machine their wall time mostly measures
// the waits for a processor.
double thread_cpu()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long rss_anon_kb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 8, "RssAnon:") == 0) return std::atol(line.c_str() + 8);
    return -1;
}

struct Result {
    double open_lookups = 0; // seconds
    double warm = 0;         // seconds per look-up, processor time of the thread
    double warm_wall = 0;    // seconds per look-up, wall time
    long rss_anon = 0;       // kB
    long index_heap = 0;     // kB (ours)
    long found = 0;
};

Result child_tabdb()
{
    Result res;
    std::vector<long> k = keys(kArrivals, 12345);
    ItemList *kl = list_of_strings("arid", nullptr);
    SearchCache *cache = nullptr;
    ItemList *result = nullptr;
    double t0 = now();
    const long anon0 = rss_anon_kb();
    DbCursor db;
    if (db_open(g_css.c_str(), "r", &db) != 0) return res;
    DbCursor t = db_locate(db, nullptr, "arrival", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "arrival", nullptr, DB_SCRATCH_NAME);
    for (long v : k) {
        db_put_values(s, nullptr, "arid", v, nullptr);
        res.found += db_find_matches(s, t, &kl, &kl, &cache, &result);
        list_free(result, nullptr);
    }
    res.open_lookups = now() - t0;
    res.index_heap = rss_anon_kb() - anon0;
    double c0 = 0;
    for (int pass = 0; pass <= kWarmPasses; pass++) {
        if (pass == 1) t0 = now(), c0 = thread_cpu(); // pass 0 warms up
        for (long v : k) {
            db_put_values(s, nullptr, "arid", v, nullptr);
            db_find_matches(s, t, &kl, &kl, &cache, &result);
            list_free(result, nullptr);
        }
    }
    res.warm = (thread_cpu() - c0) / (static_cast<double>(kLookups) * kWarmPasses);
    res.warm_wall = (now() - t0) / (static_cast<double>(kLookups) * kWarmPasses);
    res.rss_anon = rss_anon_kb();
    search_cache_free(&cache);
    list_free(kl, free);
    db_close(db);
    return res;
}

#ifdef QV_HAVE_SQLITE
Result child_sqlite()
{
    Result res;
    std::vector<long> k = keys(kArrivals, 12345);
    struct stat st;
    long long bytes = stat(g_sqlite.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    double t0 = now();
    sqlite3 *db = nullptr;
    sqlite3_stmt *q = nullptr;
    if (sqlite3_open_v2(g_sqlite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return res;
    // Its fair settings: a page cache and a memory map that hold the file.
    std::string pragmas = "PRAGMA cache_size=-" + std::to_string(bytes / 1024 + 1024) +
                          "; PRAGMA mmap_size=" + std::to_string(bytes + (1 << 20)) + ";";
    if (!exec(db, pragmas.c_str())) return res;
    sqlite3_prepare_v2(db, "SELECT rowid FROM arrival WHERE arid = ?1", -1, &q, nullptr);
    std::vector<long> rows;
    auto lookup = [&](long v) {
        rows.clear();
        sqlite3_bind_int64(q, 1, v);
        while (sqlite3_step(q) == SQLITE_ROW) rows.push_back(static_cast<long>(sqlite3_column_int64(q, 0)) - 1);
        sqlite3_reset(q);
        return static_cast<long>(rows.size());
    };
    for (long v : k) res.found += lookup(v);
    res.open_lookups = now() - t0;
    double c0 = 0;
    for (int pass = 0; pass <= kWarmPasses; pass++) {
        if (pass == 1) t0 = now(), c0 = thread_cpu(); // pass 0 warms up
        for (long v : k) lookup(v);
    }
    res.warm = (thread_cpu() - c0) / (static_cast<double>(kLookups) * kWarmPasses);
    res.warm_wall = (now() - t0) / (static_cast<double>(kLookups) * kWarmPasses);
    res.rss_anon = rss_anon_kb();
    sqlite3_finalize(q);
    sqlite3_close(db);
    return res;
}
#endif

// ------------------------------------------------------- row conversions
//
// The numbers of a row crossing between text and binary, in this process:
// db_put_values of the five real and time fields of an origin into the
// scratch record, db_get_values of them back, db_add_values of a whole row
// into a memory table. The baseline is the plain C library doing the same
// conversions (snprintf "%*.*f" into a row buffer, strtod from it), so the
// ratios show what the table library adds around them. Processor time of
// the thread, medians of 5 runs.

constexpr long kRowOps = 200000;

struct RowTimes {
    double put, get, add, plain_put, plain_get; // seconds per row
};

double median(std::vector<double> v);

RowTimes row_conversions_once()
{
    RowTimes t{};
    DbCursor db = db_temporary("css3.0");
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor tab = db_locate(db, nullptr, "origin", nullptr, nullptr);
    std::vector<Origin> o(1024);
    for (size_t i = 0; i < o.size(); i++) o[i] = origin_of(static_cast<long>(i));
    double sink = 0;

    double c0 = thread_cpu();
    for (long i = 0; i < kRowOps; i++) {
        const Origin &x = o[static_cast<size_t>(i) & 1023];
        db_put_values(s, nullptr, "lat", x.lat, "lon", x.lon, "depth", x.depth, "time", x.time, "mb", x.mb, nullptr);
    }
    t.put = (thread_cpu() - c0) / kRowOps;

    c0 = thread_cpu();
    for (long i = 0; i < kRowOps; i++) {
        double lat, lon, depth, time, mb;
        db_get_values(s, nullptr, "lat", &lat, "lon", &lon, "depth", &depth, "time", &time, "mb", &mb, nullptr);
        sink += lat + lon + depth + time + mb;
    }
    t.get = (thread_cpu() - c0) / kRowOps;

    c0 = thread_cpu();
    for (long i = 0; i < kRowOps; i++) {
        const Origin &x = o[static_cast<size_t>(i) & 1023];
        db_add_values(tab, nullptr, "lat", x.lat, "lon", x.lon, "depth", x.depth, "time", x.time, "orid", x.orid,
                      "evid", x.evid, "nass", x.nass, "ndef", x.ndef, "mb", x.mb, "auth", "bench", "lddate",
                      x.time + 600, nullptr);
    }
    t.add = (thread_cpu() - c0) / kRowOps;
    db_close(db);

    char row[128];
    c0 = thread_cpu();
    for (long i = 0; i < kRowOps; i++) {
        const Origin &x = o[static_cast<size_t>(i) & 1023];
        int n = snprintf(row, sizeof row, "%*.*f", 9, 4, x.lat);
        n += snprintf(row + n, sizeof row - static_cast<size_t>(n), " %*.*f", 9, 4, x.lon);
        n += snprintf(row + n, sizeof row - static_cast<size_t>(n), " %*.*f", 9, 4, x.depth);
        n += snprintf(row + n, sizeof row - static_cast<size_t>(n), " %*.*f", 17, 5, x.time);
        n += snprintf(row + n, sizeof row - static_cast<size_t>(n), " %*.*f", 7, 2, x.mb);
        sink += row[n - 1];
    }
    t.plain_put = (thread_cpu() - c0) / kRowOps;

    c0 = thread_cpu();
    for (long i = 0; i < kRowOps; i++) {
        char *p = row;
        for (int k = 0; k < 5; k++) sink += strtod(p, &p);
    }
    t.plain_get = (thread_cpu() - c0) / kRowOps;
    if (sink == 42.0) std::printf(" ");
    return t;
}

void row_conversions()
{
    std::vector<double> put, get, add, pput, pget;
    for (int r = 0; r < 5; r++) {
        RowTimes t = row_conversions_once();
        put.push_back(t.put), get.push_back(t.get), add.push_back(t.add);
        pput.push_back(t.plain_put), pget.push_back(t.plain_get);
    }
    double mp = median(put), mg = median(get), ma = median(add), bp = median(pput), bg = median(pget);
    std::printf("Row conversions, ours / the plain C library (snprintf \"%%*.*f\" and strtod on the same\n"
                "five fields), processor time per row, medians of 5 runs of %ld rows:\n", kRowOps);
    std::printf("  %-58s %8.3f  (%.3f us / %.3f us)\n", "db_put_values, five reals into the scratch record", mp / bp,
                mp * 1e6, bp * 1e6);
    std::printf("  %-58s %8.3f  (%.3f us / %.3f us)\n", "db_get_values, five reals from the scratch record", mg / bg,
                mg * 1e6, bg * 1e6);
    std::printf("  %-58s %8.3f  (%.3f us / %.3f us)\n", "db_add_values, a whole origin row into memory", ma / bp,
                ma * 1e6, bp * 1e6);
    std::printf("\n");
    std::fflush(stdout);
}

// Runs this program again as a child for one side; false when it failed.
std::string g_self;
bool run_child(const char *side, long arrivals, Result *out)
{
    std::string cmd = "'" + g_self + "' --child " + side + " " + std::to_string(arrivals) + " '" + g_dir + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return false;
    Result r;
    int n = fscanf(p, "%lf %lf %ld %ld %ld %lf", &r.open_lookups, &r.warm, &r.rss_anon, &r.index_heap, &r.found, &r.warm_wall);
    int status = pclose(p);
    if (n != 6 || status != 0 || r.found != kLookups) return false;
    *out = r;
    return true;
}

std::map<std::string, Result> g_results; // "side/size"

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One benchmark per side and size: each iteration is one child process,
// timed by its own open + look-ups. The ratios use the median of the runs.
void bench_side(benchmark::State &state, const char *side, long arrivals)
{
    Result last;
    std::vector<double> open, warm, warm_wall;
    for (auto _ : state) {
        Result r;
        if (!run_child(side, arrivals, &r)) {
            state.SkipWithError("the child process failed");
            return;
        }
        state.SetIterationTime(r.open_lookups);
        open.push_back(r.open_lookups);
        warm.push_back(r.warm);
        warm_wall.push_back(r.warm_wall);
        last = r;
    }
    last.open_lookups = median(open);
    last.warm = median(warm);
    last.warm_wall = median(warm_wall);
    state.counters["warm_us"] = last.warm * 1e6;
    state.counters["warm_wall_us"] = last.warm_wall * 1e6;
    state.counters["rss_anon_MB"] = static_cast<double>(last.rss_anon) / 1024.0;
    if (std::strcmp(side, "tabdb") == 0) state.counters["index_MB"] = static_cast<double>(last.index_heap) / 1024.0;
    g_results[std::string(side) + "/" + std::to_string(arrivals)] = last;
}

void set_paths(long arrivals)
{
    kArrivals = arrivals;
    kOrigins = arrivals / 10;
    g_css = g_dir + "/bench" + std::to_string(arrivals);
    g_sqlite = g_css + ".sqlite";
}

bool generate(long arrivals)
{
    set_paths(arrivals);
    std::printf("Generating %ld origins and %ld arrivals in %s ...\n", kOrigins, kArrivals, g_dir.c_str());
    std::fflush(stdout);
    bool ok = make_css();
#ifdef QV_HAVE_SQLITE
    ok = ok && make_sqlite();
#endif
    return ok;
}

// ------------------------------------------------------- writes to a file
//
// A row put in place into a table file (db_put_values of two fields of a
// random row of 2,000 origins, which keeps the row's old bytes beside the
// table and flushes both before it is done) and an add (db_add_values of
// a row), wall time per call, against the system calls of a bare write of
// the same bytes at the same place (open, pwrite, close): the ratios say
// what the library adds to a write. Medians of 5 runs of 200 calls, in
// the temporary folder.
// Beside them SQLite, on a table of the same 2,000 rows (the two fields
// and the row's text), each row written in a transaction of its own (what
// a put or an add is: done and durable when the call returns), in its two
// journal modes with their default flushing: WAL (the log flushed at each
// commit) and the rollback journal (journal and database flushed, the
// journal deleted). And the same 200 rows changed in one transaction of
// each mode: what revising many rows at once costs there.

constexpr long kWriteOps = 200;

struct WriteTimes {
    double put, add, bare_put, bare_add; // seconds per call
    // SQLite: an UPDATE and an INSERT a transaction, WAL and rollback
    // journal; all the UPDATEs in one transaction (seconds per row).
    double wal_put = 0, wal_add = 0, wal_batch = 0, journal_put = 0, journal_add = 0, journal_batch = 0;
};

#ifdef QV_HAVE_SQLITE
// The rows changed one transaction each and in one transaction, then rows
// added one transaction each, in journal mode `mode`.
void sqlite_writes(const std::string &dir, const char *mode, const std::vector<long> &rows, const std::string &text,
                   double *put, double *add, double *batch)
{
    const std::string path = dir + "/w.sqlite";
    unlink(path.c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return;
    const std::string setup = std::string("PRAGMA journal_mode=") + mode +
                              "; CREATE TABLE origin(orid INTEGER PRIMARY KEY, lat REAL, ndef INTEGER, row TEXT);";
    sqlite3_stmt *ins = nullptr, *upd = nullptr;
    bool ok = exec(db, setup.c_str()) && exec(db, "BEGIN") &&
              sqlite3_prepare_v2(db, "INSERT INTO origin VALUES(?,?,?,?)", -1, &ins, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "UPDATE origin SET lat=?, ndef=? WHERE orid=?", -1, &upd, nullptr) == SQLITE_OK;
    for (long i = 0; ok && i < 2000; i++) {
        sqlite3_bind_int64(ins, 1, i);
        sqlite3_bind_double(ins, 2, 1.5);
        sqlite3_bind_int64(ins, 3, -1);
        sqlite3_bind_text(ins, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
        ok = sqlite3_step(ins) == SQLITE_DONE && sqlite3_reset(ins) == SQLITE_OK;
    }
    ok = ok && exec(db, "COMMIT");
    auto update = [&](long i) {
        sqlite3_bind_double(upd, 1, 1.0 + static_cast<double>(i % 80));
        sqlite3_bind_int64(upd, 2, i);
        sqlite3_bind_int64(upd, 3, rows[static_cast<size_t>(i)]);
        return sqlite3_step(upd) == SQLITE_DONE && sqlite3_reset(upd) == SQLITE_OK;
    };
    double t0 = now();
    for (long i = 0; ok && i < kWriteOps; i++) ok = update(i);
    if (ok) *put = (now() - t0) / kWriteOps;
    t0 = now();
    ok = ok && exec(db, "BEGIN");
    for (long i = 0; ok && i < kWriteOps; i++) ok = update(i);
    ok = ok && exec(db, "COMMIT");
    if (ok) *batch = (now() - t0) / kWriteOps;
    t0 = now();
    for (long i = 0; ok && i < kWriteOps; i++) {
        sqlite3_bind_int64(ins, 1, 100000 + i);
        sqlite3_bind_double(ins, 2, 1.5);
        sqlite3_bind_int64(ins, 3, -1);
        sqlite3_bind_text(ins, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
        ok = sqlite3_step(ins) == SQLITE_DONE && sqlite3_reset(ins) == SQLITE_OK;
    }
    if (ok) *add = (now() - t0) / kWriteOps;
    if (!ok) fprintf(stderr, "bench_tabdb: the SQLite writes (%s) failed: %s\n", mode, sqlite3_errmsg(db));
    sqlite3_finalize(ins);
    sqlite3_finalize(upd);
    sqlite3_close(db);
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    unlink((path + "-journal").c_str());
}
#endif

WriteTimes file_writes_once(const std::string &dir)
{
    WriteTimes w{};
    const std::string db = dir + "/w", file = db + ".origin";
    Layout lo("origin");
    const long rl = static_cast<long>(lo.null.size()) + 1;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (long i = 0; i < 2000; i++) out << origin_row(lo, origin_of(i)) << '\n';
    }
    DbCursor d;
    if (db_open(db.c_str(), "r+", &d) != 0) return w;
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    uint64_t seed = 88;
    std::vector<long> rows(kWriteOps);
    for (long &r : rows) r = static_cast<long>(lcg(seed) % 2000);
    double t0 = now();
    for (long i = 0; i < kWriteOps; i++) {
        t.record = rows[static_cast<size_t>(i)];
        db_put_values(t, nullptr, "lat", 1.0 + static_cast<double>(i % 80), "ndef", i, nullptr);
    }
    w.put = (now() - t0) / kWriteOps;
    t.record = DB_ALL;
    t0 = now();
    for (long i = 0; i < kWriteOps; i++) db_add_values(t, nullptr, "orid", 100000 + i, "lat", 1.5, nullptr);
    w.add = (now() - t0) / kWriteOps;
    db_close(d);
    const std::string row = origin_row(lo, origin_of(7));
    t0 = now();
    for (long i = 0; i < kWriteOps; i++) {
        int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (pwrite(fd, row.data(), row.size(), static_cast<off_t>(rows[static_cast<size_t>(i)] * rl)) < 0) break;
        close(fd);
    }
    w.bare_put = (now() - t0) / kWriteOps;
    const std::string line = row + "\n";
    struct stat st;
    stat(file.c_str(), &st);
    t0 = now();
    for (long i = 0; i < kWriteOps; i++) {
        int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (pwrite(fd, line.data(), line.size(), st.st_size + static_cast<off_t>(i) * rl) < 0) break;
        close(fd);
    }
    w.bare_add = (now() - t0) / kWriteOps;
    unlink(file.c_str());
    unlink((file + "-rollback").c_str());
#ifdef QV_HAVE_SQLITE
    sqlite_writes(dir, "WAL", rows, row, &w.wal_put, &w.wal_add, &w.wal_batch);
    sqlite_writes(dir, "DELETE", rows, row, &w.journal_put, &w.journal_add, &w.journal_batch);
#endif
    return w;
}

void file_writes()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_tabdb_w-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return;
    std::vector<double> put, add, bput, badd, wput, wadd, wbatch, jput, jadd, jbatch;
    for (int run = 0; run < 5; run++) {
        WriteTimes w = file_writes_once(buf.data());
        put.push_back(w.put), add.push_back(w.add), bput.push_back(w.bare_put), badd.push_back(w.bare_add);
        wput.push_back(w.wal_put), wadd.push_back(w.wal_add), wbatch.push_back(w.wal_batch);
        jput.push_back(w.journal_put), jadd.push_back(w.journal_add), jbatch.push_back(w.journal_batch);
    }
    rmdir(buf.data());
    const double mp = median(put), ma = median(add), bp = median(bput), ba = median(badd);
    std::printf("Writes to a table file against a bare open + pwrite + close of the same bytes, wall time per call,\n"
                "medians of 5 runs of %ld calls (in %s):\n", kWriteOps, tmp && *tmp ? tmp : "/tmp");
    std::printf("  %-58s %8.2f  (%.1f us / %.1f us)\n", "db_put_values, two fields of a row in place", mp / bp, mp * 1e6, bp * 1e6);
    std::printf("  %-58s %8.2f  (%.1f us / %.1f us)\n", "db_add_values, a row at the end", ma / ba, ma * 1e6, ba * 1e6);
#ifdef QV_HAVE_SQLITE
    const double wp = median(wput), wa = median(wadd), wb = median(wbatch), jp = median(jput), ja = median(jadd),
                 jb = median(jbatch);
    std::printf("The same against SQLite, a row a transaction (UPDATE of the two fields, INSERT of a row), in the\n"
                "same runs (ours / SQLite; below 1: ours is faster):\n");
    std::printf("  %-58s %8.2f  (%.1f us / %.1f us)\n", "put in place / UPDATE, WAL", mp / wp, mp * 1e6, wp * 1e6);
    std::printf("  %-58s %8.2f  (%.1f us / %.1f us)\n", "put in place / UPDATE, rollback journal", mp / jp, mp * 1e6, jp * 1e6);
    std::printf("  %-58s %8.4f  (%.1f us / %.1f us)\n", "add / INSERT, WAL", ma / wa, ma * 1e6, wa * 1e6);
    std::printf("  %-58s %8.4f  (%.1f us / %.1f us)\n", "add / INSERT, rollback journal", ma / ja, ma * 1e6, ja * 1e6);
    std::printf("  %-58s %8.2f  (%.1f us / %.1f us)\n", "put in place / UPDATE, all in one transaction, WAL", mp / wb,
                mp * 1e6, wb * 1e6);
    std::printf("  %-58s %8.2f  (%.1f us / %.1f us)\n", "put in place / UPDATE, all in one transaction, journal",
                mp / jb, mp * 1e6, jb * 1e6);
#endif
}

// Counts of a table file, wall time per call, medians of 5 runs: a count
// by an open made for it (every row's line end is looked at) against
// reading the file's bytes once; a count by a kept open after another
// writer appended a row, against that bare append alone. The file holds
// whole rows, or one short line near its end or first (the rows after it
// are found by their line ends: a kept open takes in only what was
// appended, a fresh one lists every line start after the short line).
void file_counts()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_tabdb_c-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return;
    const std::string db = std::string(buf.data()) + "/db", file = db + ".origin";
    const long rows = 100000, appends = 2000;
    Layout lo("origin");
    const std::string line = origin_row(lo, origin_of(rows)) + "\n";
    struct Shape {
        const char *name;
        long short_row; // the row written 100 characters short, or -1
    };
    const Shape shapes[] = {{"whole rows", -1}, {"a short line 10 rows before the end", rows - 10}, {"a short first line", 0}};
    std::printf("Counts of a table of %ld rows, wall time per call, medians of 5 runs (in %s):\n", rows,
                tmp && *tmp ? tmp : "/tmp");
    for (const Shape &shape : shapes) {
        std::string text;
        for (long i = 0; i < rows; i++) {
            std::string r = origin_row(lo, origin_of(i));
            if (i == shape.short_row) r.resize(r.size() - 100);
            text += r + "\n";
        }
        std::vector<double> fresh, read_all, kept, bare;
        for (int run = 0; run < 5; run++) {
            FILE *f = fopen(file.c_str(), "w");
            if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) return;
            fclose(f);
            const int opens = 50;
            double t0 = now();
            for (int k = 0; k < opens; k++) {
                DbCursor d;
                long n = 0;
                if (db_open(db.c_str(), "r", &d) != 0) return;
                DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
                if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) != 0 || n != rows) std::printf("count %ld?\n", n);
                db_close(d);
            }
            fresh.push_back((now() - t0) / opens);
            std::vector<char> all(text.size());
            t0 = now();
            for (int k = 0; k < opens; k++) {
                int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                if (read(fd, all.data(), all.size()) < 0) break;
                close(fd);
            }
            read_all.push_back((now() - t0) / opens);
            DbCursor d;
            if (db_open(db.c_str(), "r", &d) != 0) return;
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            long n = 0;
            db_get_property(t, DB_PROP_RECORD_COUNT, &n);
            t0 = now();
            for (long i = 0; i < appends; i++) {
                int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (write(fd, line.data(), line.size()) < 0) break;
                close(fd);
                if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) != 0 || n != rows + 1 + i) std::printf("count %ld?\n", n);
            }
            kept.push_back((now() - t0) / appends);
            db_close(d);
            t0 = now();
            for (long i = 0; i < appends; i++) {
                int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (write(fd, line.data(), line.size()) < 0) break;
                close(fd);
            }
            bare.push_back((now() - t0) / appends);
        }
        const double mf = median(fresh), mr = median(read_all), mk = median(kept), mb = median(bare);
        std::printf("  %s:\n", shape.name);
        std::printf("    %-56s %8.3f  (%.1f us / %.1f us)\n", "open + count / open + read of the file", mf / mr, mf * 1e6,
                    mr * 1e6);
        std::printf("    %-56s %8.3f  (%.1f us / %.1f us)\n", "another's append + count by a kept open / the append",
                    mk / mb, mk * 1e6, mb * 1e6);
    }
    unlink(file.c_str());
    rmdir(buf.data());
}

} // namespace

int main(int argc, char **argv)
{
    g_self = "/proc/" + std::to_string(getpid()) + "/exe";
    char exe[4096];
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len > 0) g_self.assign(exe, static_cast<size_t>(len));
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        g_dir = argv[4];
        set_paths(std::atol(argv[3]));
        Result r;
        if (std::strcmp(argv[2], "tabdb") == 0) r = child_tabdb();
#ifdef QV_HAVE_SQLITE
        else if (std::strcmp(argv[2], "sqlite") == 0) r = child_sqlite();
#endif
        std::printf("%.9f %.12f %ld %ld %ld %.12f\n", r.open_lookups, r.warm, r.rss_anon, r.index_heap, r.found, r.warm_wall);
        return r.found == kLookups ? 0 : 1;
    }

    if (argc == 2 && std::strcmp(argv[1], "--writes") == 0) {
        // Only the writes to a table file: a few seconds.
        file_writes();
        return 0;
    }

    if (argc == 2 && std::strcmp(argv[1], "--counts") == 0) {
        // Only the counts of a table file: a few seconds.
        file_counts();
        return 0;
    }

    if (argc == 2 && std::strcmp(argv[1], "--rows") == 0) {
        // Only the row conversions: a few seconds.
        row_conversions();
        return 0;
    }

    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
        // Only the data, for profiling one side by hand with --child.
        g_dir = argv[3];
        return generate(std::atol(argv[2])) ? 0 : 1;
    }

    row_conversions();
    file_writes();
    file_counts();
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_tabdb-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 1;
    }
    g_dir = buf.data();
    std::vector<long> sizes = {1000000};
    if (!generate(1000000)) {
        std::fprintf(stderr, "bench_tabdb: cannot generate the data\n");
        return 1;
    }
    // About 2.3 GB of table files and 1.6 GB of SQLite database, with room
    // to spare.
    struct statvfs vfs;
    const double need = 6.0e9;
    double avail = statvfs(g_dir.c_str(), &vfs) == 0 ? static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize) : 0;
    if (avail < need) {
        std::printf("Skipping 10,000,000 arrivals: %.1f GB free in %s, %.1f GB needed\n", avail / 1e9, g_dir.c_str(), need / 1e9);
    } else if (!generate(10000000)) {
        std::printf("Skipping 10,000,000 arrivals: the data could not be generated\n");
    } else {
        sizes.push_back(10000000);
    }

    std::printf("\nEach run is a child process doing open + %ld look-ups by arid (the time shown),\n"
                "then %d x %ld warm look-ups (warm_us: processor time of the thread per look-up,\n"
                "warm_wall_us: wall time); rss_anon_MB is its anonymous resident memory, index_MB\n"
                "what our index added to it. Ratios use the median of the runs.\n"
                "  tabdb:  db_open + db_find_matches (search cache; table file mapped, its arid field read into the index)\n"
                "  sqlite: read-only open, cache_size and mmap_size covering the file, prepared indexed SELECT\n\n",
                kLookups, kWarmPasses, kLookups);
    for (long n : sizes) {
        std::string tag = n == 1000000 ? "1M" : "10M";
        benchmark::RegisterBenchmark(("open_lookups/" + tag + "/tabdb").c_str(), bench_side, "tabdb", n)
            ->UseManualTime()->Iterations(n == 1000000 ? 5 : 3)->Unit(benchmark::kMillisecond);
#ifdef QV_HAVE_SQLITE
        benchmark::RegisterBenchmark(("open_lookups/" + tag + "/sqlite").c_str(), bench_side, "sqlite", n)
            ->UseManualTime()->Iterations(n == 1000000 ? 5 : 3)->Unit(benchmark::kMillisecond);
#endif
    }

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios, ours / SQLite (below 1: ours is faster or smaller):\n");
    for (long n : sizes) {
        std::string tag = n == 1000000 ? "1M" : "10M";
        auto a = g_results.find("tabdb/" + std::to_string(n)), b = g_results.find("sqlite/" + std::to_string(n));
        if (a == g_results.end() || b == g_results.end()) continue;
        std::printf("  %-58s %8.3f  (%.3f s / %.3f s)\n", ("open + 100,000 look-ups by arid, " + tag + " arrivals").c_str(),
                    a->second.open_lookups / b->second.open_lookups, a->second.open_lookups, b->second.open_lookups);
        std::printf("  %-58s %8.3f  (%.3f us / %.3f us)\n", ("warm look-up by arid, processor time, " + tag + " arrivals").c_str(),
                    a->second.warm / b->second.warm, a->second.warm * 1e6, b->second.warm * 1e6);
        std::printf("  %-58s %8.3f  (%.3f us / %.3f us)\n", ("warm look-up by arid, wall time, " + tag + " arrivals").c_str(),
                    a->second.warm_wall / b->second.warm_wall, a->second.warm_wall * 1e6, b->second.warm_wall * 1e6);
        std::printf("  %-58s %8.3f  (%.1f MB / %.1f MB)\n", ("anonymous resident memory, " + tag + " arrivals").c_str(),
                    static_cast<double>(a->second.rss_anon) / static_cast<double>(b->second.rss_anon),
                    a->second.rss_anon / 1024.0, b->second.rss_anon / 1024.0);
        std::printf("  %-58s %8.3f  (index %.1f MB)\n", ("  ours / (SQLite + our index), " + tag + " arrivals").c_str(),
                    static_cast<double>(a->second.rss_anon) / static_cast<double>(b->second.rss_anon + a->second.index_heap),
                    a->second.index_heap / 1024.0);
    }

    std::string cmd = "rm -rf '" + g_dir + "'";
    if (system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_tabdb: could not remove %s\n", g_dir.c_str());
    return 0;
}

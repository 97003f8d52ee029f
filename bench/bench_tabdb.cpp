// The flat-file database against SQLite on the same generated data: a
// database of 100,000 origins and 1,000,000 arrivals, opened and counted,
// and 100,000 equality look-ups by arid and by orid (db_find_matches with
// its search cache, against prepared queries on indexed SQLite columns).
// The ratios (ours / SQLite, by wall time) are printed at the end.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr long kOrigins = 100000;
constexpr long kArrivals = 1000000;
constexpr long kLookups = 100000;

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

bool make_css()
{
    Layout lo("origin"), la("arrival");
    FILE *fo = fopen((g_css + ".origin").c_str(), "w");
    FILE *fa = fopen((g_css + ".arrival").c_str(), "w");
    if (!fo || !fa) return false;
    for (long i = 0; i < kOrigins; i++) {
        Origin o = origin_of(i);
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
        fprintf(fo, "%s\n", r.c_str());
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
    sqlite3_close(db);
    return ok;
}
#endif

// ----------------------------------------------------------------- ours

void open_tabdb(benchmark::State &state)
{
    for (auto _ : state) {
        DbCursor db;
        if (db_open(g_css.c_str(), "r", &db) != 0) {
            state.SkipWithError("db_open failed");
            break;
        }
        long no = 0, na = 0;
        db_get_property(db_locate(db, nullptr, "origin", nullptr, nullptr), DB_PROP_RECORD_COUNT, &no);
        db_get_property(db_locate(db, nullptr, "arrival", nullptr, nullptr), DB_PROP_RECORD_COUNT, &na);
        if (no != kOrigins || na != kArrivals) state.SkipWithError("wrong counts");
        db_close(db);
    }
}

// Look-ups by one identifier; cold: the database is opened and its rows
// read and indexed inside the timing, warm: only the look-ups are timed.
void lookup_tabdb(benchmark::State &state, const char *table, const char *field, long range, bool cold)
{
    std::vector<long> k = keys(range, 12345);
    for (auto _ : state) {
        state.PauseTiming();
        DbCursor db;
        if (db_open(g_css.c_str(), "r", &db) != 0) {
            state.SkipWithError("db_open failed");
            break;
        }
        DbCursor t = db_locate(db, nullptr, table, nullptr, nullptr);
        DbCursor s = db_locate(db, nullptr, table, nullptr, DB_SCRATCH_NAME);
        ItemList *kl = list_of_strings(field, nullptr);
        SearchCache *cache = nullptr;
        ItemList *result = nullptr;
        if (!cold) {
            db_put_values(s, nullptr, field, 1L, nullptr);
            db_find_matches(s, t, &kl, &kl, &cache, &result);
            list_free(result, nullptr);
        }
        state.ResumeTiming();
        long found = 0;
        for (long v : k) {
            db_put_values(s, nullptr, field, v, nullptr);
            found += db_find_matches(s, t, &kl, &kl, &cache, &result);
            list_free(result, nullptr);
        }
        state.PauseTiming();
        if (found != kLookups) state.SkipWithError("wrong number of matches");
        search_cache_free(&cache);
        list_free(kl, free);
        db_close(db);
        state.ResumeTiming();
    }
}

#ifdef QV_HAVE_SQLITE
void open_sqlite(benchmark::State &state)
{
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(g_sqlite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            state.SkipWithError("sqlite3_open failed");
            break;
        }
        long counts[2] = {0, 0};
        const char *sql[2] = {"SELECT count(*) FROM origin", "SELECT count(*) FROM arrival"};
        for (int i = 0; i < 2; i++) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, sql[i], -1, &st, nullptr);
            if (sqlite3_step(st) == SQLITE_ROW) counts[i] = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        if (counts[0] != kOrigins || counts[1] != kArrivals) state.SkipWithError("wrong counts");
        sqlite3_close(db);
    }
}

void lookup_sqlite(benchmark::State &state, const char *table, const char *field, long range, bool cold)
{
    std::vector<long> k = keys(range, 12345);
    std::string sql = std::string("SELECT rowid FROM ") + table + " WHERE " + field + " = ?1";
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3 *db = nullptr;
        sqlite3_stmt *st = nullptr;
        if (!cold) {
            sqlite3_open_v2(g_sqlite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        }
        state.ResumeTiming();
        if (cold) {
            sqlite3_open_v2(g_sqlite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        }
        long found = 0;
        std::vector<long> rows;
        for (long v : k) {
            rows.clear();
            sqlite3_bind_int64(st, 1, v);
            while (sqlite3_step(st) == SQLITE_ROW) rows.push_back(static_cast<long>(sqlite3_column_int64(st, 0)) - 1);
            sqlite3_reset(st);
            found += static_cast<long>(rows.size());
        }
        state.PauseTiming();
        if (found != kLookups) state.SkipWithError("wrong number of matches");
        sqlite3_finalize(st);
        sqlite3_close(db);
        state.ResumeTiming();
    }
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

void print_ratio(const RecordingReporter &r, const char *what, const char *ours, const char *baseline)
{
    auto a = r.seconds.find(ours), b = r.seconds.find(baseline);
    if (a == r.seconds.end() || b == r.seconds.end() || b->second <= 0) return;
    std::printf("  %-58s %8.3f\n", what, a->second / b->second);
}

} // namespace

int main(int argc, char **argv)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_tabdb-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 1;
    }
    g_dir = buf.data();
    g_css = g_dir + "/bench";
    g_sqlite = g_dir + "/bench.sqlite";
    std::printf("Generating %ld origins and %ld arrivals in %s ...\n", kOrigins, kArrivals, g_dir.c_str());
    bool ok = make_css();
#ifdef QV_HAVE_SQLITE
    ok = ok && make_sqlite();
#endif
    if (!ok) {
        std::fprintf(stderr, "bench_tabdb: cannot generate the data\n");
        return 1;
    }

    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("open_count/tabdb", open_tabdb)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("lookup_arid_warm/tabdb", lookup_tabdb, "arrival", "arid", kArrivals, false)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("lookup_orid_warm/tabdb", lookup_tabdb, "origin", "orid", kOrigins, false)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("lookup_arid_cold/tabdb", lookup_tabdb, "arrival", "arid", kArrivals, true)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("lookup_orid_cold/tabdb", lookup_tabdb, "origin", "orid", kOrigins, true)->UseRealTime()->Unit(ms);
#ifdef QV_HAVE_SQLITE
    benchmark::RegisterBenchmark("open_count/sqlite", open_sqlite)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("lookup_arid_warm/sqlite", lookup_sqlite, "arrival", "arid", kArrivals, false)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("lookup_orid_warm/sqlite", lookup_sqlite, "origin", "orid", kOrigins, false)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("lookup_arid_cold/sqlite", lookup_sqlite, "arrival", "arid", kArrivals, true)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("lookup_orid_cold/sqlite", lookup_sqlite, "origin", "orid", kOrigins, true)->UseRealTime()->Unit(ms);
#endif

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios, ours / SQLite by wall time (below 1: ours is faster):\n");
    print_ratio(reporter, "open, count 100,000 origins and 1,000,000 arrivals", "open_count/tabdb", "open_count/sqlite");
    print_ratio(reporter, "100,000 look-ups by arid (1,000,000 arrivals), warm", "lookup_arid_warm/tabdb", "lookup_arid_warm/sqlite");
    print_ratio(reporter, "100,000 look-ups by orid (100,000 origins), warm", "lookup_orid_warm/tabdb", "lookup_orid_warm/sqlite");
    print_ratio(reporter, "open + 100,000 look-ups by arid, rows read and indexed", "lookup_arid_cold/tabdb", "lookup_arid_cold/sqlite");
    print_ratio(reporter, "open + 100,000 look-ups by orid, rows read and indexed", "lookup_orid_cold/tabdb", "lookup_orid_cold/sqlite");

    std::string cmd = "rm -rf '" + g_dir + "'";
    if (system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_tabdb: could not remove %s\n", g_dir.c_str());
    return 0;
}

// Matching rows with db_find_matches: key lists, ranges, interval overlap,
// the tables' own keys, and search caches that follow the tables.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "tabdb_fixture.h"
#include "tabdb_testing.h"

using namespace tabdb_test;

namespace {

struct Lists {
    ItemList *k = nullptr, *t = nullptr;
    Lists(std::vector<const char *> keys, std::vector<const char *> targets)
    {
        k = list_new(4);
        t = list_new(4);
        for (const char *s : keys) list_push(k, strdup(s));
        for (const char *s : targets) list_push(t, strdup(s));
    }
    ~Lists()
    {
        list_free(k, free);
        list_free(t, free);
    }
};

std::vector<long> matches(DbCursor key, DbCursor target, ItemList **k, ItemList **t, SearchCache **cache)
{
    ItemList *result = nullptr;
    long n = db_find_matches(key, target, k, t, cache, &result);
    std::vector<long> v;
    if (n < 0) {
        EXPECT_EQ(result, nullptr);
        v.push_back(-100);
        return v;
    }
    v = items(result);
    EXPECT_EQ(static_cast<long>(v.size()), n);
    list_free(result, nullptr);
    return v;
}

// Draws below n, the same ones every run for the same seed.
struct Draws {
    unsigned seed;
    unsigned operator()(unsigned n)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    }
};

// An assoc row with the given ids, all of the same length.
std::string assoc_row(long arid, long orid)
{
    return css_row("assoc", {{"arid", std::to_string(arid)}, {"orid", std::to_string(orid)}, {"belief", "0.50"}});
}

// The rows as the text of a table file, each ended by a newline.
std::string lines_of(const std::vector<std::string> &rows)
{
    std::string t;
    for (const std::string &r : rows) t += r + "\n";
    return t;
}

// The rows a search cache left out as unreadable ({-100} where it failed).
std::vector<long> unreadable(SearchCache *c)
{
    ItemList *list = nullptr;
    long n = db_search_unreadable(c, &list);
    std::vector<long> v = n < 0 ? std::vector<long>{-100} : items(list);
    list_free(list, nullptr);
    return v;
}

// What db_rows_changed answers for a mark (which it moves on): its count,
// how many rows it told (-1: every row) and those rows.
struct Told {
    long count = -1, n = -1;
    std::vector<long> rows;
};

Told rows_changed(DbCursor table, unsigned long long *mark)
{
    Told told;
    long *got = nullptr;
    told.count = db_rows_changed(table, mark, &got, &told.n);
    if (told.n > 0) told.rows.assign(got, got + told.n);
    free(got);
    return told;
}

// The database "db" in a folder opened, with its assoc table, a scratch
// origin row to put the keys asked into, the lists that match the two by
// orid, and the search cache of those look-ups.
struct AssocDb {
    DbCursor db{}, a{}, os{};
    bool opened = false;
    Lists l{{"orid"}, {"orid"}};
    SearchCache *cache = nullptr;

    // The database as it is in dir.
    AssocDb(const TempDir &dir, const char *mode) { open(dir, mode); }
    // The assoc table written as assoc_text, the origin table as one row
    // (orid 1), first.
    AssocDb(const TempDir &dir, const std::string &assoc_text, const char *mode)
    {
        write_file(dir.file("db.assoc"), assoc_text);
        write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
        open(dir, mode);
    }
    ~AssocDb() { close(); }
    AssocDb(const AssocDb &) = delete;
    AssocDb &operator=(const AssocDb &) = delete;

    std::vector<long> matching(long orid)
    {
        EXPECT_EQ(db_put_values(os, nullptr, "orid", orid, nullptr), 0);
        return matches(os, a, &l.k, &l.t, &cache);
    }
    void open(const TempDir &dir, const char *mode)
    {
        opened = db_open(dir.file("db").c_str(), mode, &db) == 0;
        if (!opened) return;
        a = db_locate(db, nullptr, "assoc", nullptr, nullptr);
        os = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    }
    void close()
    {
        search_cache_free(&cache);
        if (opened) db_close(db);
        opened = false;
    }
};

// Look-ups of orids 0 to 8 through o's search cache find what a database
// opened afresh finds; with index_kept none of them builds o's index anew,
// with unreadable_too both leave out the same unreadable rows.
void expect_as_a_fresh_open(const TempDir &dir, AssocDb &o, bool index_kept, bool unreadable_too)
{
    AssocDb fresh(dir, "r");
    ASSERT_TRUE(fresh.opened);
    for (long orid = 0; orid < 9; orid++) {
        ASSERT_EQ(db_put_values(o.os, nullptr, "orid", orid, nullptr), 0);
        ASSERT_EQ(db_put_values(fresh.os, nullptr, "orid", orid, nullptr), 0);
        const long builds = tabdb_index_rebuilds.load();
        const std::vector<long> got = matches(o.os, o.a, &o.l.k, &o.l.t, &o.cache);
        if (index_kept) {
            EXPECT_EQ(tabdb_index_rebuilds.load(), builds) << "the index was built anew";
        }
        EXPECT_EQ(got, matches(fresh.os, fresh.a, &fresh.l.k, &fresh.l.t, &fresh.cache)) << orid;
    }
    if (unreadable_too) {
        EXPECT_EQ(unreadable(o.cache), unreadable(fresh.cache));
    }
}

std::string wfdisc(const char *sta, const char *chan, double t0, double t1)
{
    char a[32], b[32];
    snprintf(a, sizeof a, "%.5f", t0);
    snprintf(b, sizeof b, "%.5f", t1);
    return css_row("wfdisc", {{"sta", sta}, {"chan", chan}, {"time", a}, {"endtime", b}, {"dfile", "f"}}) + "\n";
}

std::string timed(const char *table, const char *sta, double t, long id)
{
    char a[32];
    snprintf(a, sizeof a, "%.5f", t);
    return css_row(table, {{"sta", sta}, {"chan", "BHZ"}, {"time", a}, {"arid", std::to_string(id)}}) + "\n";
}

} // namespace

// Equality on identifiers, against a brute-force reading of the real rows.
TEST(TabdbMatch, EqualKeysOnRealCatalogue)
{
    REQUIRE_SHARED("css/events/sample_css.origin");
    DbCursor db;
    ASSERT_EQ(db_open((shared_data() + "/css/events/sample_css").c_str(), "r", &db), 0);
    const struct {
        const char *from, *to, *key;
    } rules[] = {{"event", "origin", "evid"}, {"origin", "origerr", "orid"}, {"origin", "netmag", "orid"},
                 {"netmag", "origin", "evid"}};
    for (auto &rule : rules) {
        DbCursor from = db_locate(db, nullptr, rule.from, nullptr, nullptr);
        DbCursor to = db_locate(db, nullptr, rule.to, nullptr, nullptr);
        long nf = 0, nt = 0;
        db_get_property(from, DB_PROP_RECORD_COUNT, &nf);
        db_get_property(to, DB_PROP_RECORD_COUNT, &nt);
        std::map<long, std::vector<long>> expect;
        for (to.record = 0; to.record < nt; to.record++) {
            long v;
            ASSERT_EQ(db_get_values(to, nullptr, rule.key, &v, nullptr), 0);
            expect[v].push_back(to.record);
        }
        Lists l({rule.key}, {rule.key});
        SearchCache *cache = nullptr;
        for (from.record = 0; from.record < nf; from.record++) {
            long v;
            ASSERT_EQ(db_get_values(from, nullptr, rule.key, &v, nullptr), 0);
            EXPECT_EQ(matches(from, to, &l.k, &l.t, &cache), expect[v]) << rule.from << " row " << from.record;
        }
        search_cache_free(&cache);
        EXPECT_EQ(cache, nullptr);
    }
    db_close(db);
}

// A range on the key row ("lo::hi" expressions) against a field, both ends
// included, with results in ascending record order.
TEST(TabdbMatch, RangeOfKeyRowAgainstField)
{
    TempDir dir;
    const double t0 = 1300000000.0;
    std::string rows;
    std::vector<long> order;
    for (long k = 0; k <= 40; k++) order.push_back((k * 17) % 41); // times out of record order
    for (long k : order) rows += timed("detection", k % 2 ? "AAA" : "BBB", t0 + 100.0 * k, k);
    write_file(dir.file("db.detection"), rows);
    write_file(dir.file("db.origin"), css_row("origin", {{"time", "1300001000.0"}, {"orid", "1"}}) + "\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0);
    DbCursor o = db_locate(db, nullptr, "origin", nullptr, "0");
    DbCursor d = db_locate(db, nullptr, "detection", nullptr, nullptr);
    Lists l({"time-10.0::time+1800.0"}, {"time"});
    SearchCache *cache = nullptr;
    std::vector<long> expect;
    for (size_t r = 0; r < order.size(); r++)
        if (order[r] >= 10 && order[r] <= 28) expect.push_back(static_cast<long>(r));
    EXPECT_EQ(matches(o, d, &l.k, &l.t, &cache), expect);

    // The window of the server's detection reader: the key list is replaced
    // before every call, the cache stays.
    DbCursor s = db_locate(db, nullptr, "detection", nullptr, DB_SCRATCH_NAME);
    ASSERT_EQ(db_put_values(s, nullptr, "time", t0 + 3500.0, nullptr), 0);
    for (double span : {0.0, 50.0, 200.0, 10000.0}) {
        char key[64];
        snprintf(key, sizeof key, "time::time+%f", span);
        Lists w({key}, {"time"});
        std::vector<long> e;
        for (size_t r = 0; r < order.size(); r++) {
            double t = t0 + 100.0 * order[r];
            if (t >= t0 + 3500.0 && t <= t0 + 3500.0 + span) e.push_back(static_cast<long>(r));
        }
        EXPECT_EQ(matches(s, d, &w.k, &w.t, &cache), e) << key;
    }
    search_cache_free(&cache);
    db_close(db);
}

// Intervals against intervals: waveform rows overlapping a window, with
// key lists or with the table's own keys (sta, chan, time::endtime).
TEST(TabdbMatch, IntervalOverlap)
{
    TempDir dir;
    std::string rows;
    rows += wfdisc("AAA", "BHZ", 0, 100);      // 0
    rows += wfdisc("AAA", "BHZ", 100, 200);    // 1
    rows += wfdisc("AAA", "BHN", 50, 150);     // 2
    rows += wfdisc("BBB", "BHZ", 0, 1000);     // 3
    rows += wfdisc("AAA", "BHZ", 300, 400);    // 4
    rows += wfdisc("AAA", "BHZ", 150, 9999999999.999); // 5: open end (null endtime)
    write_file(dir.file("db.wfdisc"), rows);
    write_file(dir.file("db.arrival"), timed("arrival", "AAA", 120, 1) + timed("arrival", "AAA", 250, 2) +
                                           timed("arrival", "BBB", 120, 3));
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0);
    DbCursor w = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "wfdisc", nullptr, DB_SCRATCH_NAME);
    Lists l({"sta", "chan", "time::endtime"}, {"sta", "chan", "time::endtime"});
    ItemList *none = nullptr;
    SearchCache *listed = nullptr, *natural = nullptr, *natural2 = nullptr;
    const struct {
        double t0, t1;
        std::vector<long> expect;
    } windows[] = {{90, 110, {0, 1}}, {100, 100, {0, 1}}, {201, 299, {5}}, {350, 360, {4, 5}}, {-50, -1, {}}, {0, 1e10, {0, 1, 4, 5}},
                    // Windows that end exactly where a row begins or ends
                    // (the open row 5 included): ranges are closed.
                    {-5, 0, {0}}, {120, 150, {1, 5}}, {400, 400, {4, 5}}, {200, 200, {1, 5}}};
    for (auto &win : windows) {
        ASSERT_EQ(db_put_values(s, nullptr, "sta", "AAA", "chan", "BHZ", "time", win.t0, "endtime", win.t1, nullptr), 0);
        EXPECT_EQ(matches(s, w, &l.k, &l.t, &listed), win.expect) << win.t0;
        EXPECT_EQ(matches(s, w, nullptr, nullptr, &natural), win.expect) << win.t0;
        EXPECT_EQ(matches(s, w, &none, &none, &natural2), win.expect) << win.t0;
    }
    // Points of another table inside the window: arrivals of a station.
    DbCursor a = db_locate(db, nullptr, "arrival", nullptr, nullptr);
    Lists p({"sta", "chan", "time::endtime"}, {"sta", "chan", "time"});
    SearchCache *pc = nullptr;
    ASSERT_EQ(db_put_values(s, nullptr, "sta", "AAA", "time", 100.0, "endtime", 300.0, nullptr), 0);
    EXPECT_EQ(matches(s, a, &p.k, &p.t, &pc), (std::vector<long>{0, 1}));
    ASSERT_EQ(db_put_values(s, nullptr, "endtime", 200.0, nullptr), 0);
    EXPECT_EQ(matches(s, a, &p.k, &p.t, &pc), (std::vector<long>{0}));
    for (SearchCache **c : {&listed, &natural, &natural2, &pc}) search_cache_free(c);
    db_close(db);
}

// Two ranges of the key row: a row on the closed end of either is matched
// (one of them filters what the other found).
TEST(TabdbMatch, TwoRangesAreBothClosed)
{
    TempDir dir;
    std::string rows;
    const struct {
        const char *time, *lat;
        bool in;
    } origins[] = {{"990", "9", true},      {"1010", "11", true},  {"1000", "10", true},  {"1010", "11.001", false},
                   {"989.99", "10", false}, {"1000", "8.999", false}, {"1010.01", "9", false}, {"990", "11", true}};
    for (size_t i = 0; i < sizeof origins / sizeof origins[0]; i++)
        rows += css_row("origin", {{"time", origins[i].time}, {"lat", origins[i].lat}, {"orid", std::to_string(i + 1)}}) + "\n";
    write_file(dir.file("db.origin"), rows);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor o = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    ASSERT_EQ(db_put_values(s, nullptr, "time", 1000.0, "lat", 10.0, nullptr), 0);
    std::vector<long> expect;
    for (size_t i = 0; i < sizeof origins / sizeof origins[0]; i++)
        if (origins[i].in) expect.push_back(static_cast<long>(i));
    for (auto order : {std::vector<const char *>{"time-10::time+10", "lat-1::lat+1"},
                       std::vector<const char *>{"lat-1::lat+1", "time-10::time+10"}}) {
        const bool time_first = std::string(order[0]).compare(0, 4, "time") == 0;
        Lists l(order, time_first ? std::vector<const char *>{"time", "lat"} : std::vector<const char *>{"lat", "time"});
        SearchCache *cache = nullptr;
        EXPECT_EQ(matches(s, o, &l.k, &l.t, &cache), expect) << order[0];
        search_cache_free(&cache);
    }
    db_close(db);
}

// Without key lists a site row matches by station and by the day inside
// ondate..offdate; a null offdate leaves the period open.
TEST(TabdbMatch, SiteOfStationOnDay)
{
    REQUIRE_SHARED("css/waveforms/default.site");
    DbCursor db;
    ASSERT_EQ(db_open((shared_data() + "/css/waveforms/default").c_str(), "r", &db), 0);
    DbCursor site = db_locate(db, nullptr, "site", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "site", nullptr, DB_SCRATCH_NAME);
    SearchCache *cache = nullptr;
    const struct {
        const char *sta;
        long day;
        std::vector<long> expect;
    } cases[] = {
        {"RJOB", 2001135, {2}}, {"RJOB", 2006346, {2}},   {"RJOB", 2006347, {3}}, {"RJOB", 2007351, {3, 4}},
        {"RJOB", 2020001, {4}}, {"RJOB", 2001134, {}},
        {"FUR", 2006350, {0}},  {"FUR", 2030001, {0}},  {"FUR", 2006349, {}},  {"NOPE", 2010001, {}},
    };
    for (auto &c : cases) {
        ASSERT_EQ(db_put_values(s, nullptr, "sta", c.sta, "ondate", c.day, "offdate", c.day, nullptr), 0);
        EXPECT_EQ(matches(s, site, nullptr, nullptr, &cache), c.expect) << c.sta << " " << c.day;
    }
    // An arrival row (time, no dates) finds its station's site the same way.
    DbCursor mem = db_temporary("css3.0");
    DbCursor arr = db_locate(mem, nullptr, "arrival", nullptr, DB_SCRATCH_NAME);
    ASSERT_EQ(db_put_values(arr, nullptr, "sta", "RJOB", "time", 1104537600.0 /* 2005-01-01 */, nullptr), 0);
    SearchCache *ac = nullptr;
    EXPECT_EQ(matches(arr, site, nullptr, nullptr, &ac), (std::vector<long>{2}));
    search_cache_free(&ac);
    search_cache_free(&cache);
    db_close(mem);
    db_close(db);
}

// A cache sees rows appended to the table after it was built, and starts
// over when rows disappear.
TEST(TabdbMatch, CacheFollowsTheTable)
{
    TempDir dir;
    auto assoc = [](long arid, long orid) {
        return css_row("assoc", {{"arid", std::to_string(arid)}, {"orid", std::to_string(orid)}}) + "\n";
    };
    write_file(dir.file("db.assoc"), assoc(1, 10) + assoc(2, 20) + assoc(3, 10));
    write_file(dir.file("db.origin"), css_row("origin", {{"orid", "10"}}) + "\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0);
    DbCursor o = db_locate(db, nullptr, "origin", nullptr, "0");
    DbCursor a = db_locate(db, nullptr, "assoc", nullptr, nullptr);
    Lists l({"orid"}, {"orid"});
    SearchCache *cache = nullptr;
    EXPECT_EQ(matches(o, a, &l.k, &l.t, &cache), (std::vector<long>{0, 2}));
    append_file(dir.file("db.assoc"), assoc(4, 10) + assoc(5, 30));
    EXPECT_EQ(matches(o, a, &l.k, &l.t, &cache), (std::vector<long>{0, 2, 3}));
    // Rows written by this process are seen too.
    DbCursor rw;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &rw), 0);
    DbCursor wa = db_locate(rw, nullptr, "assoc", nullptr, nullptr);
    EXPECT_EQ(db_add_values(wa, nullptr, "arid", 6L, "orid", 10L, nullptr), 5);
    EXPECT_EQ(matches(o, a, &l.k, &l.t, &cache), (std::vector<long>{0, 2, 3, 5}));
    wa.record = 0;
    ASSERT_EQ(db_put_values(wa, nullptr, "orid", 99L, nullptr), 0); // changed in place
    EXPECT_EQ(matches(o, a, &l.k, &l.t, &cache), (std::vector<long>{2, 3, 5}));
    db_close(rw);
    // Rewritten with fewer rows.
    write_file(dir.file("db.assoc"), assoc(7, 30) + assoc(8, 10));
    EXPECT_EQ(matches(o, a, &l.k, &l.t, &cache), (std::vector<long>{1}));

    // Dropping the table's index (as a caller that refreshes does) leaves
    // later matches right.
    DbCursor all = a;
    all.field = all.record = DB_ALL;
    DbInternals in;
    ASSERT_EQ(db_cursor_internals(all, &in), DB_KIND_INDEX);
    char key[1024] = "";
    ASSERT_EQ(db_index_key(l.t, key, sizeof key), 0);
    DbIndex *idx = static_cast<DbIndex *>(assoc_remove(in.indexes, key));
    EXPECT_NE(idx, nullptr) << key;
    db_release_index(idx);
    search_cache_free(&cache);
    EXPECT_EQ(matches(o, a, &l.k, &l.t, &cache), (std::vector<long>{1}));
    search_cache_free(&cache);
    db_close(db);
}

// Puts into a table large enough that its rows are digested by several
// threads, each followed by look-ups through the writing open's own search
// cache and through another open's: every look-up finds the rows whose key
// is the one asked, by a model of the rows, also with rows added and the
// file written over in place by another program between the puts. (A put
// into the file as the last look knew it reads again only its own row.)
TEST(TabdbMatch, PutsIntoALargeIndexedTableAreFoundByTheNextLookUp)
{
    TempDir dir;
    const long n = (1L << 15) + 1000;
    auto assoc = [](long arid, long orid) {
        return css_row("assoc", {{"arid", std::to_string(arid)}, {"orid", std::to_string(orid)}});
    };
    std::vector<long> orids;
    std::string text;
    for (long i = 0; i < n; i++) {
        orids.push_back(i % 50);
        text += assoc(i, orids.back()) + "\n";
    }
    const std::string file = dir.file("db.assoc");
    write_file(file, text);
    write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
    DbCursor rw, ro;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &rw), 0) << take_queue();
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &ro), 0) << take_queue();
    DbCursor wa = db_locate(rw, nullptr, "assoc", nullptr, nullptr);
    DbCursor ra = db_locate(ro, nullptr, "assoc", nullptr, nullptr);
    DbCursor wkey = db_locate(rw, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor rkey = db_locate(ro, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    Lists wl({"orid"}, {"orid"}), rl({"orid"}, {"orid"});
    SearchCache *wcache = nullptr, *rcache = nullptr;
    Draws next{29};
    auto expected = [&](long orid) {
        std::vector<long> rows;
        for (size_t i = 0; i < orids.size(); i++)
            if (orids[i] == orid) rows.push_back((long)i);
        return rows;
    };
    long seconds = 1;
    for (int step = 0; step < 30; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<long> asked;
        const int changes = 1 + (int)next(4);
        for (int c = 0; c < changes; c++) {
            const long r = (long)next((unsigned)orids.size());
            const long orid = 100 + (long)next(20);
            switch (next(6)) {
            case 0:
                // Added.
                ASSERT_EQ(db_add_values(wa, nullptr, "arid", (long)orids.size(), "orid", orid, nullptr), (long)orids.size())
                    << take_queue();
                orids.push_back(orid);
                break;
            case 1: {
                // Another program writes a row in place (the file's time moved).
                std::string all = read_file(file);
                const size_t rl_bytes = all.size() / orids.size();
                all.replace((size_t)r * rl_bytes, rl_bytes - 1, assoc(r, orid));
                overwrite_in_place(file, all, seconds++);
                orids[(size_t)r] = orid;
                // A count looks at the file (look-ups may go on with what
                // a look within the last tick of the clock knew).
                long count = 0;
                ASSERT_EQ(db_get_property(wa, DB_PROP_RECORD_COUNT, &count), 0);
                ASSERT_EQ(db_get_property(ra, DB_PROP_RECORD_COUNT, &count), 0);
                break;
            }
            default:
                // Put by this process.
                wa.record = r;
                ASSERT_EQ(db_put_values(wa, nullptr, "orid", orid, nullptr), 0) << take_queue();
                orids[(size_t)r] = orid;
                break;
            }
            asked.push_back(orid);
        }
        asked.push_back(100 + (long)next(20));
        for (long orid : asked) {
            ASSERT_EQ(db_put_values(wkey, nullptr, "orid", orid, nullptr), 0);
            ASSERT_EQ(db_put_values(rkey, nullptr, "orid", orid, nullptr), 0);
            const std::vector<long> want = expected(orid);
            EXPECT_EQ(matches(wkey, wa, &wl.k, &wl.t, &wcache), want) << "writer, orid " << orid;
            EXPECT_EQ(matches(rkey, ra, &rl.k, &rl.t, &rcache), want) << "reader, orid " << orid;
        }
    }
    search_cache_free(&wcache);
    search_cache_free(&rcache);
    db_close(rw);
    db_close(ro);
}

// A search cache kept across rows written in place (keys among them, rows
// spoilt by a zero byte and mended again) and rows appended, some of both
// between two looks (told to the table as a caller that compares digests
// does): after every one of many random steps it finds what a database
// opened afresh finds, and leaves out the same unreadable rows. An index
// whose keys stayed as they were is kept; one whose keys moved is built
// again.
TEST(TabdbMatch, CacheAcrossRowsWrittenInPlaceMatchesAFreshOpen)
{
    TempDir dir;
    auto assoc = [](long arid, long orid, double belief) {
        char b[32];
        snprintf(b, sizeof b, "%.2f", belief);
        return css_row("assoc", {{"arid", std::to_string(arid)}, {"orid", std::to_string(orid)}, {"belief", b}});
    };
    std::vector<std::string> rows;
    for (long i = 0; i < 40; i++) rows.push_back(assoc(i, i % 7, 0.5));
    const std::string file = dir.file("db.assoc");
    AssocDb o(dir, lines_of(rows), "r");
    ASSERT_TRUE(o.opened);
    Draws next{11};
    long seconds = 1;
    for (int step = 0; step < 120; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        const size_t before = rows.size();
        bool in_place = false;
        const int changes = 1 + (int)next(4);
        for (int c = 0; c < changes; c++) {
            const size_t r = next((unsigned)rows.size());
            switch (next(5)) {
            case 0:  // a key
                rows[r] = assoc((long)r, (long)next(9), 0.5);
                in_place = true;
                break;
            case 1:  // another field
                rows[r] = assoc((long)r, atol(rows[r].c_str() + 9), 0.01 * next(100));
                in_place = true;
                break;
            case 2:  // spoilt by a zero byte, or mended
                if (rows[r].find('\0') == std::string::npos)
                    rows[r][30] = '\0';
                else
                    rows[r] = assoc((long)r, (long)next(9), 0.5);
                in_place = true;
                break;
            default:
                rows.push_back(assoc((long)rows.size(), (long)next(9), 0.5));
                break;
            }
        }
        overwrite_in_place(file, lines_of(rows), seconds++);
        // A count looks at the file (look-ups may go on with what a look
        // made within the last tick of the clock knew).
        long count = 0;
        ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
        EXPECT_EQ(count, (long)rows.size());
        if (in_place && rows.size() > before) db_rows_rewritten(o.a);
        ASSERT_NO_FATAL_FAILURE(expect_as_a_fresh_open(dir, o, false, true));
    }
}

// An index whose table holds unreadable rows follows the rows that change
// around them, and those rows themselves, without reading every row again:
// over random steps of several changes (rows spoilt in place, spoilt again
// otherwise while they stay unreadable, mended, keys moved, rows appended)
// look-ups and the rows left out as unreadable are those of a database
// opened afresh, and the index is never built anew.
TEST(TabdbMatch, UnreadableRowsLeaveTheIndexFollowingTheRowsThatChanged)
{
    TempDir dir;
    std::vector<std::string> rows;
    for (long i = 0; i < 300; i++) rows.push_back(assoc_row(i, i % 7));
    const std::string file = dir.file("db.assoc");
    AssocDb o(dir, lines_of(rows), "r");
    ASSERT_TRUE(o.opened);
    Draws next{7};
    // Built once, over the rows as they are.
    o.matching(1);
    std::set<size_t> spoilt;
    long seconds = 1;
    for (int step = 0; step < 100; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int changes = 1 + (int)next(4);
        for (int c = 0; c < changes; c++) {
            const size_t r = next((unsigned)rows.size());
            switch (next(5)) {
            case 0:  // spoilt in place by a zero byte, or spoilt otherwise
                rows[r] = assoc_row((long)r, (long)next(9));
                rows[r][20 + next(20)] = '\0';
                spoilt.insert(r);
                break;
            case 1:  // a spoilt row spoilt again elsewhere, staying unreadable
                if (!spoilt.empty()) {
                    auto it = spoilt.begin();
                    std::advance(it, (long)next((unsigned)spoilt.size()));
                    rows[*it][40 + next(10)] = '\0';
                }
                break;
            case 2:  // a spoilt row mended
                if (!spoilt.empty()) {
                    auto it = spoilt.begin();
                    std::advance(it, (long)next((unsigned)spoilt.size()));
                    rows[*it] = assoc_row((long)*it, (long)next(9));
                    spoilt.erase(it);
                }
                break;
            case 3:  // a key moved in place
                if (!spoilt.count(r)) rows[r] = assoc_row((long)r, (long)next(9));
                break;
            default:
                rows.push_back(assoc_row((long)rows.size(), (long)next(9)));
                break;
            }
        }
        overwrite_in_place(file, lines_of(rows), seconds++);
        long count = 0;
        ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
        ASSERT_EQ(count, (long)rows.size());
        expect_as_a_fresh_open(dir, o, true, true);
        take_queue();
        if (HasFailure()) break;
    }
}

// A row put through the open that follows a table, while rows it found
// only grown inside an appends scope wait to be compared: the put's own
// row is told, and so are the waiting rows (one written in place by
// another program, the rows appended) at the next look outside a scope,
// whether the put came inside the scope or after it; look-ups find every
// row by its key as it is now.
TEST(TabdbMatch, PutWhileRowsWaitToBeComparedLeavesThemWaiting)
{
    for (int put_inside = 0; put_inside < 2; put_inside++) {
        SCOPED_TRACE(put_inside ? "put inside the scope" : "put after the scope");
        TempDir dir;
        std::vector<std::string> rows;
        for (long i = 0; i < 200; i++) rows.push_back(assoc_row(i, 1));
        const std::string file = dir.file("db.assoc");
        AssocDb o(dir, lines_of(rows), "r+");
        ASSERT_TRUE(o.opened);
        const DbCursor a = o.a;
        EXPECT_EQ(o.matching(1).size(), 200u);
        unsigned long long mark = 0;
        ASSERT_GE(rows_changed(a, &mark).count, 0);
        // Another program moves row 5's key in place and appends two rows.
        rows[5] = assoc_row(5, 7);
        rows.push_back(assoc_row(200, 8));
        rows.push_back(assoc_row(201, 8));
        overwrite_in_place(file, lines_of(rows), 5);
        DbCursor row = a;
        {
            DbAppendsScope scope;
            long count = 0;
            ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &count), 0);
            ASSERT_EQ(count, 202);
            if (put_inside) {
                row.record = 100;
                ASSERT_EQ(db_put_values(row, nullptr, "orid", 9L, nullptr), 0) << take_queue();
            }
        }
        if (!put_inside) {
            DbAppendsScope scope;
            row.record = 100;
            ASSERT_EQ(db_put_values(row, nullptr, "orid", 9L, nullptr), 0) << take_queue();
        }
        const Told told = rows_changed(a, &mark);
        ASSERT_EQ(told.count, 202);
        ASSERT_GE(told.n, 0);
        EXPECT_EQ(told.rows, (std::vector<long>{5, 100, 200, 201}));
        const std::map<long, std::vector<long>> want = {{7, {5}}, {8, {200, 201}}, {9, {100}}};
        for (const auto &w : want) EXPECT_EQ(o.matching(w.first), w.second) << "orid " << w.first;
        o.close();
        take_queue();
    }
}

TEST(TabdbMatch, Failures)
{
    DbCursor db = db_temporary("css3.0");
    DbCursor o = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor a = db_locate(db, nullptr, "assoc", nullptr, nullptr);
    DbCursor rem = db_locate(db, nullptr, "remark", nullptr, nullptr);
    SearchCache *cache = nullptr;
    ItemList *result = reinterpret_cast<ItemList *>(1);
    const struct {
        std::vector<const char *> k, t;
        const char *message;
    } cases[] = {
        {{"orid"}, {"orid", "arid"}, "1 key expressions for 2 target expressions"},
        {{"auth"}, {"orid"}, "one is a text, the other a number"},
        {{"auth::auth"}, {"sta"}, "is made of texts"},
        {{"nosuch"}, {"orid"}, "no field nosuch"},
        {{"orid +"}, {"orid"}, "ends too early"},
    };
    for (auto &c : cases) {
        Lists l(c.k, c.t);
        take_queue();
        EXPECT_EQ(db_find_matches(o, a, &l.k, &l.t, &cache, &result), DB_INVALID);
        EXPECT_EQ(result, nullptr);
        std::string m = take_queue();
        EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
    // No keys the two tables share.
    EXPECT_EQ(db_find_matches(o, rem, nullptr, nullptr, &cache, &result), DB_INVALID);
    EXPECT_NE(take_queue().find("no keys to match origin with remark"), std::string::npos);
    EXPECT_EQ(db_find_matches(o, a, nullptr, nullptr, nullptr, &result), DB_INVALID);
    take_queue();
    search_cache_free(&cache);
    db_close(db);
}

// The rows a table tells as changed (db_rows_changed) and the look-ups of
// an index, when looks inside appends scopes find the file only grown and
// leave the earlier rows pending: over many random steps of several changes
// (keys moved in place while the file grows, rows spoilt and mended, line
// ends made zero bytes and newlines again, whole and partial rows appended)
// on more rows than any sample, every row whose bytes or line start moved
// since the last mark is told, also when asked inside a scope,
// and look-ups outside a scope find what a database opened afresh finds.
TEST(TabdbMatch, RowsChangedAndLookUpsAcrossAppendsScopes)
{
    TempDir dir;
    std::vector<std::string> rows;
    for (long i = 0; i < 200; i++) rows.push_back(assoc_row(i, i % 7));
    const size_t rl = rows[0].size() + 1;
    std::string partial;  // a row being written at the end
    // Rows whose line end is a zero byte (a crash left it): the row is bad
    // where it stands, and the row after it has another line start.
    std::set<size_t> zero_ends;
    auto text_of = [&]() {
        std::string t;
        for (size_t i = 0; i < rows.size(); i++) {
            t += rows[i];
            t += zero_ends.count(i) ? '\0' : '\n';
        }
        return t + partial;
    };
    // Row r as the table follows it: its line and the byte before it.
    auto row_bytes = [rl](const std::string &text, size_t r) {
        const size_t at = r * rl, from = at > 0 ? at - 1 : 0;
        return from < text.size() ? text.substr(from, at + rl - from) : std::string();
    };
    const std::string file = dir.file("db.assoc");
    AssocDb o(dir, text_of(), "r");
    ASSERT_TRUE(o.opened);
    const DbCursor a = o.a;
    Draws next{93};
    unsigned long long mark = 0;
    ASSERT_GE(rows_changed(a, &mark).count, 0);
    std::string at_mark = text_of();
    // The rows changed since the mark are told (more may be: a row written
    // and written back), none past the count; the mark moves on.
    auto check_changed = [&](const char *where) {
        const std::string now = text_of();
        // A count looks at the file (look-ups may go on with what a look
        // made within the last tick of the clock knew).
        long rows_now = 0;
        ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &rows_now), 0);
        const Told told = rows_changed(a, &mark);
        const long count = told.count;
        ASSERT_GE(count, 0) << where;
        ASSERT_GE(told.n, 0) << where;
        for (long r : told.rows) EXPECT_LT(r, count) << where;
        for (size_t r = 0; r < (now.size() + rl - 1) / rl && (long)r < count; r++)
            if (row_bytes(now, r) != row_bytes(at_mark, r) && !std::binary_search(told.rows.begin(), told.rows.end(), (long)r))
                ADD_FAILURE() << where << ": row " << r << " changed but was not told";
        at_mark = now;
    };
    long seconds = 1;
    for (int step = 0; step < 150; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int changes = 1 + (int)next(4);
        for (int c = 0; c < changes; c++) {
            const size_t r = next((unsigned)rows.size());
            switch (next(7)) {
            case 0:  // a key moved in place
            case 1:
                rows[r] = assoc_row((long)r, (long)next(9));
                break;
            case 6:  // a line end made a zero byte, or a newline again
                if (r + 1 < rows.size() && !zero_ends.erase(r)) zero_ends.insert(r);
                break;
            case 2:  // spoilt by a zero byte, or mended
                if (rows[r].find('\0') == std::string::npos)
                    rows[r][30] = '\0';
                else
                    rows[r] = assoc_row((long)r, (long)next(9));
                break;
            case 3:  // part of a row written at the end
                if (partial.empty()) {
                    partial = assoc_row((long)rows.size(), (long)next(9)).substr(0, 1 + next((unsigned)rl - 2));
                    break;
                }
                // fall through: the row being written is completed first
            default:
                if (!partial.empty()) {
                    std::string whole = assoc_row((long)rows.size(), 0);
                    rows.push_back(partial + whole.substr(partial.size()));
                    partial.clear();
                } else {
                    rows.push_back(assoc_row((long)rows.size(), (long)next(9)));
                }
                break;
            }
        }
        overwrite_in_place(file, text_of(), seconds++);
        {
            // Looks inside a scope (most steps), the file grown again
            // between them; sometimes the changed rows asked there too. A
            // count looks at the file (look-ups may go on with what a look
            // made within the last tick of the clock knew).
            const bool scoped = next(3) != 0;
            DbAppendsScope appends(scoped);
            long rows_now = 0;
            ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &rows_now), 0);
            for (int i = 0; scoped && i < 3; i++) {
                o.matching((long)next(9));
                if (i == 1 && partial.empty()) {
                    rows.push_back(assoc_row((long)rows.size(), (long)next(9)));
                    overwrite_in_place(file, text_of(), seconds++);
                    ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &rows_now), 0);
                }
            }
            if (scoped && next(2) == 0) check_changed("inside a scope");
        }
        // Look-ups outside a scope, before or after the changed rows are
        // asked (which compares the rows left pending).
        const bool asked_first = next(2) == 0;
        if (asked_first) check_changed("outside a scope");
        ASSERT_NO_FATAL_FAILURE(expect_as_a_fresh_open(dir, o, false, false));
        if (!asked_first) check_changed("outside a scope");
    }
}

// Marks of db_rows_changed tell only the rows of the table and epoch they
// were handed out for: another table's mark, one taken before the rows were
// taken afresh, or one never handed out tells nothing (every row changed);
// marks handed out for other states differ.
TEST(TabdbMatch, MarksOfRowsChangedNeverStandForOthers)
{
    TempDir dir;
    write_file(dir.file("db.assoc"), css_row("assoc", {{"arid", "1"}, {"orid", "1"}}) + "\n");
    write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0);
    DbCursor a = db_locate(db, nullptr, "assoc", nullptr, nullptr);
    DbCursor o = db_locate(db, nullptr, "origin", nullptr, nullptr);
    auto ask = [](DbCursor t, unsigned long long *mark) {
        long *list = nullptr, n = -2;
        EXPECT_GE(db_rows_changed(t, mark, &list, &n), 0);
        free(list);
        return n;
    };
    unsigned long long ma = 0, mo = 0;
    EXPECT_EQ(ask(a, &ma), -1);
    EXPECT_EQ(ask(o, &mo), -1);
    EXPECT_NE(ma, 0u);
    EXPECT_NE(ma, mo);
    unsigned long long same = ma;
    EXPECT_EQ(ask(a, &same), 0);
    EXPECT_EQ(same, ma);
    unsigned long long other = mo;
    EXPECT_EQ(ask(a, &other), -1) << "another table's mark";
    unsigned long long never = ma + mo + 1000;
    EXPECT_EQ(ask(a, &never), -1) << "a mark never handed out";
    append_file(dir.file("db.assoc"), css_row("assoc", {{"arid", "2"}, {"orid", "1"}}) + "\n");
    unsigned long long later = ma;
    EXPECT_EQ(ask(a, &later), 1);
    EXPECT_NE(later, ma);
    // Taken afresh many times: no earlier mark comes back.
    for (int i = 0; i < 100; i++) {
        db_rows_rewritten(a);
        unsigned long long m = later;
        EXPECT_EQ(ask(a, &m), -1) << i;
        EXPECT_NE(m, later);
        later = m;
    }
    db_close(db);
}

// The last row the table knew, one that lacked its newline (a writer killed
// before it) or a whole one, written again by another program with another
// key while more rows are appended, seen inside an appends scope: the look
// there compares the last row it knew with the appended ones, so look-ups
// inside the scope find it by its key as it is now, and the changed rows
// told inside and after the scope include it.
TEST(TabdbMatch, LastKnownRowWrittenAgainInsideAnAppendsScopeIsCompared)
{
    for (const char *end : {"", "\n"}) {
        SCOPED_TRACE(*end ? "a whole last row" : "a last row without its newline");
        TempDir dir;
        std::string text;
        for (long i = 0; i < 20; i++) text += assoc_row(i, 1) + "\n";
        const std::string file = dir.file("db.assoc");
        AssocDb o(dir, text + assoc_row(20, 5) + end, "r");
        ASSERT_TRUE(o.opened);
        const DbCursor a = o.a;
        unsigned long long mark = 0;
        ASSERT_EQ(rows_changed(a, &mark).count, 21);
        const unsigned long long first_mark = mark;
        EXPECT_EQ(o.matching(5), std::vector<long>{20});
        // Row 20 written again with key 12 and ended, two rows appended.
        overwrite_in_place(file, text + assoc_row(20, 12) + "\n" + assoc_row(21, 13) + "\n" + assoc_row(22, 13) + "\n", 5);
        std::vector<long> ones;
        for (long i = 0; i < 20; i++) ones.push_back(i);
        const std::map<long, std::vector<long>> want = {{1, ones}, {5, {}}, {12, {20}}, {13, {21, 22}}};
        auto check = [&](const char *where) {
            for (const auto &w : want) EXPECT_EQ(o.matching(w.first), w.second) << where << ", orid " << w.first;
        };
        {
            DbAppendsScope scope;
            long count = 0;
            ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &count), 0);
            ASSERT_EQ(count, 23);
            check("inside the scope");
            const Told told = rows_changed(a, &mark);
            ASSERT_EQ(told.count, 23);
            ASSERT_GE(told.n, 0);
            EXPECT_EQ(told.rows, (std::vector<long>{20, 21, 22})) << "inside the scope";
        }
        check("after the scope");
        unsigned long long again = first_mark;
        const Told told = rows_changed(a, &again);
        ASSERT_EQ(told.count, 23);
        ASSERT_GE(told.n, 0);
        EXPECT_EQ(told.rows, (std::vector<long>{20, 21, 22})) << "after the scope";
        o.close();
        take_queue();
    }
}

// A file system that keeps file times to two seconds (as FAT): a row's key
// written over at the same size within the tick in which the file was last
// looked at leaves size and time as they were. Once the tick has passed,
// the next look-up compares the rows again and finds the row by its new key.
TEST(TabdbMatch, SameSizeRewriteWithinACoarseFileTimeTickIsFoundOnceItPassed)
{
    TempDir dir;
    std::vector<long> orids;
    std::string text;
    for (long i = 0; i < 40; i++) {
        orids.push_back(i % 7);
        text += assoc_row(i, orids.back()) + "\n";
    }
    const std::string file = dir.file("db.assoc");
    write_file(file, text);
    write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
    struct timespec now;
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    // The two-second tick the writes fall in began a second ago.
    const time_t tick = now.tv_sec - 1;
    auto coarse_time = [&]() {
        struct timespec times[2] = {{tick, 0}, {tick, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    coarse_time();
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
    DbCursor target = db_locate(d, nullptr, "assoc", nullptr, nullptr);
    DbCursor key = db_locate(d, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    Lists l({"orid"}, {"orid"});
    SearchCache *cache = nullptr;
    auto expected = [&](long orid) {
        std::vector<long> rows;
        for (size_t i = 0; i < orids.size(); i++)
            if (orids[i] == orid) rows.push_back((long)i);
        return rows;
    };
    ASSERT_EQ(db_put_values(key, nullptr, "orid", 3L, nullptr), 0);
    ASSERT_EQ(matches(key, target, &l.k, &l.t, &cache), expected(3));
    // Row 5 moved to key 3, in the same tick: size and time as they were.
    std::string all = read_file(file);
    const size_t rl = all.size() / orids.size();
    all.replace(5 * rl, rl - 1, assoc_row(5, 3));
    orids[5] = 3;
    overwrite_in_place(file, all, 0);
    coarse_time();
    do {
        usleep(50000);
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    } while (now.tv_sec < tick + 2);
    EXPECT_EQ(matches(key, target, &l.k, &l.t, &cache), expected(3));
    ASSERT_EQ(db_put_values(key, nullptr, "orid", 5L, nullptr), 0);
    EXPECT_EQ(matches(key, target, &l.k, &l.t, &cache), expected(5));
    search_cache_free(&cache);
    db_close(d);
}

// Rows left pending by a look inside an appends scope are compared at the
// first look outside one, once: the looks after it that find the file as it
// was compare nothing.
TEST(TabdbMatch, RowsLeftPendingByAnAppendsScopeAreComparedOnce)
{
    TempDir dir;
    std::string text;
    for (long i = 0; i < 200; i++) text += assoc_row(i, i % 7) + "\n";
    AssocDb o(dir, text, "r");
    ASSERT_TRUE(o.opened);
    unsigned long long mark = 0;
    ASSERT_GE(rows_changed(o.a, &mark).count, 0);
    long count = 0;
    db_appends_scope_begin();
    append_file(dir.file("db.assoc"), assoc_row(200, 3) + "\n");
    ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
    EXPECT_EQ(count, 201);
    db_appends_scope_end();
    const long before = tabdb_full_compares.load();
    for (int look = 0; look < 4; look++) {
        usleep(10000);  // past a tick of the coarse clock: the file is looked at
        ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
        ASSERT_GE(rows_changed(o.a, &mark).count, 0);
    }
    EXPECT_EQ(tabdb_full_compares.load() - before, 1);
}

// A table file removed, looked at, and written back with the same rows: the
// rows are there again, each told as changed since the mark taken before.
TEST(TabdbMatch, RowsOfAFileRemovedAndWrittenBackAreToldChanged)
{
    TempDir dir;
    std::string text;
    for (long i = 0; i < 10; i++) text += assoc_row(i, i % 7) + "\n";
    AssocDb o(dir, text, "r");
    ASSERT_TRUE(o.opened);
    unsigned long long mark = 0, before_removal = 0;
    ASSERT_GE(rows_changed(o.a, &mark).count, 0);
    before_removal = mark;
    ASSERT_EQ(unlink(dir.file("db.assoc").c_str()), 0);
    usleep(10000);
    long count = -1;
    ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
    EXPECT_EQ(count, 0);
    const Told gone = rows_changed(o.a, &mark);
    EXPECT_EQ(gone.count, 0);
    write_file(dir.file("db.assoc"), text);
    usleep(10000);
    for (unsigned long long *m : {&mark, &before_removal}) {
        const Told back = rows_changed(o.a, m);
        EXPECT_EQ(back.count, 10);
        if (back.n >= 0) EXPECT_EQ(back.n, 10);
    }
}

// Rows cut from a table's end while an unreadable row sits before them (a
// field spoilt by a zero byte, or its line ended by one), the file cut in
// place or cut and grown again by other rows: the count falls, the rows
// told changed lie within it, and look-ups and the rows left out as
// unreadable are those of a database opened afresh.
TEST(TabdbMatch, RowsCutFromTheEndPastAnUnreadableRowAreGone)
{
    struct Case {
        bool zero_line_end;
        size_t cut, added;
    };
    const Case cases[] = {{false, 5, 0}, {true, 5, 0}, {false, 8, 3}, {true, 8, 3}, {false, 14, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zero_line_end ? "line end" : "field") + " zero, " + std::to_string(c.cut) +
                     " cut, " + std::to_string(c.added) + " added");
        TempDir dir;
        std::vector<std::string> rows;
        for (long i = 0; i < 20; i++) rows.push_back(assoc_row(i, i % 7));
        auto text_of = [&]() {
            std::string t;
            for (size_t i = 0; i < rows.size(); i++) t += rows[i] + (c.zero_line_end && i == 4 ? '\0' : '\n');
            return t;
        };
        if (!c.zero_line_end) rows[4][30] = '\0';
        const std::string file = dir.file("db.assoc");
        AssocDb o(dir, text_of(), "r");
        ASSERT_TRUE(o.opened);
        unsigned long long mark = 0;
        ASSERT_EQ(rows_changed(o.a, &mark).count, 20);
        ASSERT_NO_FATAL_FAILURE(expect_as_a_fresh_open(dir, o, false, true));
        rows.resize(rows.size() - c.cut);
        for (size_t i = 0; i < c.added; i++) rows.push_back(assoc_row(100 + (long)i, 8));
        const std::string cut = text_of();
        overwrite_in_place(file, cut, 5);
        ASSERT_EQ(truncate(file.c_str(), (off_t)cut.size()), 0);
        const Told told = rows_changed(o.a, &mark);
        EXPECT_EQ(told.count, (long)rows.size());
        ASSERT_GE(told.n, 0);
        for (long r : told.rows) EXPECT_LT(r, told.count);
        for (size_t r = 20 - c.cut; r < rows.size(); r++)
            EXPECT_TRUE(std::binary_search(told.rows.begin(), told.rows.end(), (long)r)) << "row " << r;
        ASSERT_NO_FATAL_FAILURE(expect_as_a_fresh_open(dir, o, false, true));
        for (long r : unreadable(o.cache)) EXPECT_LT(r, (long)rows.size());
    }
}

namespace {

// What the search hook does each time a search read rows into an index: a
// row of orid 7 appended through another open, or the last row cut off.
struct WriterInTheWindow {
    DbCursor table{};
    bool cut = false;
    std::string path;
    long calls = 0, next_arid = 0;
};
WriterInTheWindow *g_window_writer = nullptr;

void write_in_the_window()
{
    WriterInTheWindow &w = *g_window_writer;
    w.calls++;
    // Written through another open while the search holds its table: in
    // no order of tables of one open.
    tabdb_lock_order_unchecked(true);
    struct Checked {
        ~Checked() { tabdb_lock_order_unchecked(false); }
    } checked;
    if (w.cut) {
        struct stat st;
        ASSERT_EQ(stat(w.path.c_str(), &st), 0);
        const off_t rl = static_cast<off_t>(assoc_row(1, 7).size()) + 1;
        ASSERT_EQ(truncate(w.path.c_str(), st.st_size - rl), 0);
    } else {
        EXPECT_GE(db_add_values(w.table, nullptr, "arid", w.next_arid++, "orid", 7L, nullptr), 0) << take_queue();
    }
}

} // namespace

// Another open writes to the table every time a search has read its rows,
// before it looks whether the file changed meanwhile. Appends: the search
// does not give up (it did after eight tries), and answers the rows
// compared by its last look at the file, those appended during its
// earlier tries included (a retry reads the appended rows only, so its
// rows read move on); the next search finds every row. A file whose size
// is a whole number of pages shows no appended byte past its known end, so
// a retry must look at the file all the same. Rows cut off without pause
// have every look read the rows afresh: the search still fails, saying
// so, rather than answer from rows no look compared.
TEST(TabdbMatch, SearchBesideAWriterWritingWhileItIndexes)
{
    const long rl = static_cast<long>(assoc_row(1, 7).size()) + 1;
    long aligned = 1;
    while (aligned * rl % 4096 != 0) aligned++;
    const struct {
        const char *name;
        long rows;
        bool cut;
    } cases[] = {
        {"a few rows", 500, false},
        {"a whole number of pages", aligned * (1 + 2000 / aligned), false},
        {"cut", 500, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string text, rows[50];
        for (long o = 0; o < 50; o++) rows[o] = assoc_row(o, o) + "\n";
        text.reserve(static_cast<size_t>(c.rows * rl));
        for (long i = 0; i < c.rows; i++) text += rows[i % 50];
        write_file(dir.file("db.assoc"), text);
        write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
        AssocDb r(dir, "r");
        ASSERT_TRUE(r.opened) << take_queue();
        DbCursor rw;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &rw), 0) << take_queue();
        WriterInTheWindow w;
        w.table = db_locate(rw, nullptr, "assoc", nullptr, nullptr);
        w.cut = c.cut;
        w.path = dir.file("db.assoc");
        w.next_arid = 1000000;
        g_window_writer = &w;
        tabdb_index_read = write_in_the_window;
        take_queue();
        const std::vector<long> got = r.matching(7);
        tabdb_index_read = nullptr;
        g_window_writer = nullptr;
        // The rows of orid 7 among the first n rows.
        auto sevens = [&](long n) {
            std::vector<long> v;
            for (long i = 0; i < n; i++)
                if (i < c.rows ? i % 50 == 7 : true) v.push_back(i);
            return v;
        };
        if (c.cut) {
            EXPECT_EQ(got, std::vector<long>{-100});
            EXPECT_NE(take_queue().find("table assoc kept changing while it was indexed"), std::string::npos);
        } else {
            ASSERT_GE(w.calls, 3);
            // Each try read the row the one before it saw appended; the last
            // try's rows came after the look that answers.
            EXPECT_EQ(got, sevens(c.rows + w.calls - 2)) << take_queue();
        }
        // Written no more: every row is found, as a fresh open finds it.
        AssocDb fresh(dir, "r");
        EXPECT_EQ(r.matching(7), fresh.matching(7));
        if (!c.cut) EXPECT_EQ(r.matching(7), sevens(c.rows + w.calls));
        db_close(rw);
    }
}

namespace {

// Assoc row i of a large table of orid i % 7: one of a few hundred rows
// made once (making each row apart takes seconds under a sanitizer).
const std::string &many_row(long i)
{
    static std::vector<std::string> made;
    if (made.empty())
        for (long k = 0; k < 350; k++) made.push_back(assoc_row(k, k % 7));
    return made[static_cast<size_t>(i % 350)];
}

// Another program writing one row over and back (A -> B -> A, in place,
// the file's time put back as it was) while an index reads rows: B is
// written once the index has the digests of the look it follows, and A
// once it has read the rows.
struct OverAndBack {
    std::string path, a, b;
    off_t at = 0;
    int step = 0;
};
OverAndBack *g_over_and_back = nullptr;

void write_over_and_back(bool done)
{
    OverAndBack &w = *g_over_and_back;
    if (w.step >= 2 || (w.step == 1) != done) return;
    struct stat st;
    ASSERT_EQ(stat(w.path.c_str(), &st), 0);
    const int fd = open(w.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string &bytes = w.step++ == 0 ? w.b : w.a;
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), w.at), static_cast<ssize_t>(bytes.size()));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    EXPECT_EQ(futimens(fd, times), 0);
    close(fd);
}

} // namespace

// A row written over and straight back between the look an index follows
// and its reading of the row: the index read the bytes in between, which
// the look's digests do not hold, and reads the row again at the next
// search (it kept them until the row changed next: the look after finds
// the row as its digest). At the first index of a few rows and of many
// (read by several threads), at a row the index follows after it changed,
// and at a row appended since the last search.
TEST(TabdbMatch, ARowWrittenOverAndBackWhileTheIndexReadsIsReadAgain)
{
    enum When { kFirst, kChanged, kAppended };
    const struct {
        const char *name;
        long rows;
        When when;
        bool by_line_ends; // the first line a byte short: rows found by their line ends
        bool expression = false; // the key read by an expression ("orid + 0")
    } cases[] = {
        {"first index", 300, kFirst, false},
        {"first index of many rows", 70000, kFirst, false},
        {"first index of many rows found by their line ends", 70000, kFirst, true},
        {"a row followed after it changed", 300, kChanged, false},
        {"a row appended", 300, kAppended, false},
        {"first index, by an expression", 300, kFirst, false, true},
        {"a row followed after it changed, by an expression", 300, kChanged, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("/dev/shm");
        // The row written over and back (orid 3 as A, 5 as B); appended,
        // it is the last row, added after a first search.
        const long row = c.when == kAppended ? c.rows : c.rows - 100;
        std::vector<std::string> rows;
        for (long i = 0; i < c.rows; i++) rows.push_back(i == row && c.when == kFirst ? assoc_row(i, 3) : many_row(i));
        const std::string path = dir.file("db.assoc");
        std::string text = lines_of(rows);
        if (c.by_line_ends) text.erase(50, 1);
        AssocDb o(dir, text, "r");
        ASSERT_TRUE(o.opened) << take_queue();
        if (c.expression) {
            list_free(o.l.t, free);
            o.l.t = list_new(4);
            list_push(o.l.t, strdup("orid + 0"));
        }
        OverAndBack w;
        w.path = path;
        w.a = assoc_row(row, 3);
        w.b = assoc_row(row, 5);
        w.at = static_cast<off_t>(row * static_cast<long>(w.a.size() + 1)) - (c.by_line_ends ? 1 : 0);
        if (c.by_line_ends) {
            // A row read after the short line finds it out of its place;
            // the next look finds the rows by their line ends.
            DbCursor r1 = o.a;
            r1.record = 1;
            long arid = 0;
            db_get_values(r1, nullptr, "arid", &arid, nullptr);
            long count = 0;
            ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
            ASSERT_EQ(count, c.rows);
            take_queue();
        }
        if (c.when != kFirst) {
            EXPECT_FALSE(o.matching(3).empty());
            if (c.when == kChanged) rows[static_cast<size_t>(row)] = w.a;
            else rows.push_back(w.a);
            overwrite_in_place(path, lines_of(rows), 1);
            long count = 0;
            ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
        }
        g_over_and_back = &w;
        tabdb_index_reads = write_over_and_back;
        const std::vector<long> during = o.matching(3);
        tabdb_index_reads = nullptr;
        g_over_and_back = nullptr;
        ASSERT_EQ(w.step, 2) << "the index read no rows";
        std::vector<long> threes, without;
        for (long i = 0; i < static_cast<long>(rows.size()); i++)
            if (i == row || i % 7 == 3) {
                threes.push_back(i);
                if (i != row) without.push_back(i);
            }
        // Whether the row as it was in between is answered is the search's
        // own business; nothing else moved.
        EXPECT_TRUE(during == threes || during == without);
        // Written no more: the row is found, as a fresh open finds it, and
        // stays found (every key of the few rows looked up as a fresh open
        // does: many take long under a sanitizer).
        EXPECT_EQ(o.matching(3), threes);
        if (c.rows < 1000) ASSERT_NO_FATAL_FAILURE(expect_as_a_fresh_open(dir, o, false, true));
        EXPECT_EQ(o.matching(3), threes);
    }
}

namespace {

// A pause between the look an index follows and its reading of rows: the
// window another program's writes fall into.
void pause_before_reading(bool done)
{
    if (!done) std::this_thread::sleep_for(std::chrono::microseconds(300));
}

} // namespace

// A thread writing rows over and back (orid 3 to 5 and back, in place)
// without pause while opens index the table and search it again: once the
// writing stopped, each open finds what a fresh open finds. Searches
// during the writing may answer either bytes of a row, or fail saying so.
TEST(TabdbMatch, OpensIndexingBesideRowsWrittenOverAndBackEndAsAFreshOpen)
{
    TempDir dir("/dev/shm");
    const long n = 3000;
    std::vector<std::string> rows;
    const long flipped[] = {3, 1500, 2997};
    for (long i = 0; i < n; i++) rows.push_back(std::count(std::begin(flipped), std::end(flipped), i) ? assoc_row(i, 3) : many_row(i));
    const std::string path = dir.file("db.assoc");
    write_file(path, lines_of(rows));
    write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
    const size_t rl = rows[0].size() + 1;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        Draws next{5};
        while (!stop.load()) {
            const long r = flipped[next(3)];
            const std::string a = assoc_row(r, 3), b = assoc_row(r, 5);
            EXPECT_EQ(pwrite(fd, b.data(), b.size(), static_cast<off_t>(static_cast<size_t>(r) * rl)), static_cast<ssize_t>(b.size()));
            std::this_thread::sleep_for(std::chrono::microseconds(next(100)));
            EXPECT_EQ(pwrite(fd, a.data(), a.size(), static_cast<off_t>(static_cast<size_t>(r) * rl)), static_cast<ssize_t>(a.size()));
            std::this_thread::sleep_for(std::chrono::microseconds(next(100)));
        }
        close(fd);
    });
    std::vector<std::unique_ptr<AssocDb>> opens;
    tabdb_index_reads = pause_before_reading;
    for (int k = 0; k < 12; k++) {
        opens.push_back(std::make_unique<AssocDb>(dir, "r"));
        ASSERT_TRUE(opens.back()->opened) << take_queue();
        for (auto &o : opens) o->matching(3);
    }
    tabdb_index_reads = nullptr;
    stop.store(true);
    writer.join();
    take_queue();
    std::vector<long> threes;
    for (long i = 0; i < n; i++)
        if (i % 7 == 3 || std::count(std::begin(flipped), std::end(flipped), i)) threes.push_back(i);
    for (size_t k = 0; k < opens.size(); k++) {
        SCOPED_TRACE("open " + std::to_string(k));
        EXPECT_EQ(opens[k]->matching(3), threes);
        ASSERT_NO_FATAL_FAILURE(expect_as_a_fresh_open(dir, *opens[k], false, true));
    }
}

namespace {

// Another program's writes in a search's window, raw (no sync: well within
// the moment a look stands for later ones): a row appended once, after the
// index read the rows; or a row written over (orid 3 and 5 in turn) every
// time the index has a look's digests and has not read the rows yet.
struct RawWriter {
    std::string path, row, threes, fives; // made before: the hook runs with the table held
    off_t at = 0;
    long calls = 0;
};
RawWriter *g_raw_writer = nullptr;

void append_once()
{
    RawWriter &w = *g_raw_writer;
    if (w.calls++ > 0) return;
    const int fd = open(w.path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, w.row.data(), w.row.size()), static_cast<ssize_t>(w.row.size()));
    close(fd);
}

void write_over_every_time(bool done)
{
    RawWriter &w = *g_raw_writer;
    if (done) return;
    const std::string &bytes = w.calls++ % 2 ? w.threes : w.fives, &more = w.row;
    const int fd = open(w.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), w.at * static_cast<off_t>(bytes.size() + 1)), static_cast<ssize_t>(bytes.size()));
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(pwrite(fd, more.data(), more.size(), st.st_size), static_cast<ssize_t>(more.size()));
    close(fd);
}

} // namespace

// A search's retry looks at the file though a look a moment ago would
// stand for it: a row appended to a file of whole pages shows no byte past
// the end known (the look finds it). A writer writing once in the window
// is answered at the first retry, with no pause.
TEST(TabdbMatch, ARetryAfterOneWriteLooksAtTheFileAtOnce)
{
    const long rl = static_cast<long>(assoc_row(1, 7).size()) + 1;
    long rows = 1;
    while (rows * rl % 4096 != 0) rows++;
    TempDir dir;
    std::string text;
    for (long i = 0; i < rows; i++) text += assoc_row(i, i % 50) + "\n";
    AssocDb o(dir, text, "r");
    ASSERT_TRUE(o.opened) << take_queue();
    RawWriter w;
    w.path = dir.file("db.assoc");
    w.row = assoc_row(rows, 7) + "\n";
    g_raw_writer = &w;
    tabdb_index_read = append_once;
    const long paused = tabdb_search_paused_us.load();
    const std::vector<long> got = o.matching(7);
    tabdb_index_read = nullptr;
    g_raw_writer = nullptr;
    ASSERT_EQ(w.calls, 2) << "the retry read no row";
    EXPECT_EQ(tabdb_search_paused_us.load(), paused);
    std::vector<long> sevens;
    for (long i = 7; i < rows; i += 50) sevens.push_back(i);
    sevens.push_back(rows);
    EXPECT_EQ(got, sevens) << take_queue();
}

// A row written over, and a row appended, every time a search's index has
// the digests of a look and has not read the rows yet: no try reads the
// row as a look found it, but each reads it whole; the last one answers
// the rows read before it, that row as its last read found it, after
// pauses that let a writer finish a burst (a few milliseconds in all, not
// more). Written no more, the next search answers as a fresh open.
TEST(TabdbMatch, ASearchWhoseEveryTryReadsARowWrittenMeanwhileAnswersItAsRead)
{
    TempDir dir;
    std::vector<std::string> rows;
    for (long i = 0; i < 300; i++) rows.push_back(assoc_row(i, i % 7));
    const std::string path = dir.file("db.assoc");
    AssocDb o(dir, lines_of(rows), "r");
    ASSERT_TRUE(o.opened) << take_queue();
    ASSERT_FALSE(o.matching(3).empty());
    RawWriter w;
    w.path = path;
    w.at = 200;
    w.threes = assoc_row(200, 3);
    w.fives = assoc_row(200, 5);
    w.row = assoc_row(1000, 9) + "\n";
    rows[200] = assoc_row(200, 3);
    rows.push_back(assoc_row(300, 3));
    overwrite_in_place(path, lines_of(rows), 1);
    long count = 0;
    ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
    g_raw_writer = &w;
    tabdb_index_reads = write_over_every_time;
    take_queue();
    const long paused = tabdb_search_paused_us.load();
    const std::vector<long> got = o.matching(3);
    tabdb_index_reads = nullptr;
    g_raw_writer = nullptr;
    const long pauses = tabdb_search_paused_us.load() - paused;
    EXPECT_EQ(take_queue(), "");
    EXPECT_GE(w.calls, 8);
    EXPECT_GT(pauses, 0);
    EXPECT_LE(pauses, 25L * (1 + 2 + 4 + 8 + 16 + 32));
    // The row answers as a write left it (3 or 5); nothing else moved.
    std::vector<long> threes, without;
    for (long i = 0; i <= 300; i++)
        if (i % 7 == 3 || i == 300 || i == 200) {
            threes.push_back(i);
            if (i != 200) without.push_back(i);
        }
    EXPECT_TRUE(got == threes || got == without) << ::testing::PrintToString(got);
    ASSERT_NO_FATAL_FAILURE(expect_as_a_fresh_open(dir, o, false, true));
}

namespace {

// The file's time set back (a write elsewhere, as a look sees it) once an
// index has the digests of a look and has not read the rows yet.
std::string *g_touched = nullptr;

void touch_once(bool done)
{
    if (done || !g_touched) return;
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, g_touched->c_str(), times, 0), 0);
    g_touched = nullptr;
}

} // namespace

// Rows found by their line ends are read by an expression only while the
// file is as the look found it: a change of the file's time while the
// index reads them fails those reads. That says nothing of the rows'
// bytes: they are not left out as unreadable (watched by a sum of bytes
// nobody writes again, they stayed out for good) but read again, and the
// search answers them. With a plain key the rows are read from one copy.
TEST(TabdbMatch, RowsAnExpressionCouldNotReadWhileTheFileChangedAreReadAgain)
{
    for (const char *target : {"orid + 0", "orid"}) {
        SCOPED_TRACE(target);
        TempDir dir("/dev/shm");
        std::vector<std::string> rows;
        for (long i = 0; i < 300; i++) rows.push_back(assoc_row(i, i % 7));
        std::string text = lines_of(rows);
        text.erase(50, 1); // the first line a byte short
        AssocDb o(dir, text, "r");
        ASSERT_TRUE(o.opened) << take_queue();
        // A row read after the short line finds it out of its place; the
        // next look finds the rows by their line ends.
        DbCursor r1 = o.a;
        r1.record = 1;
        long arid = 0;
        db_get_values(r1, nullptr, "arid", &arid, nullptr);
        long count = 0;
        ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
        take_queue();
        Lists l({"orid"}, {target});
        SearchCache *cache = nullptr;
        std::string path = dir.file("db.assoc");
        g_touched = &path;
        tabdb_index_reads = touch_once;
        ASSERT_EQ(db_put_values(o.os, nullptr, "orid", 3L, nullptr), 0);
        const std::vector<long> got = matches(o.os, o.a, &l.k, &l.t, &cache);
        tabdb_index_reads = nullptr;
        EXPECT_EQ(g_touched, nullptr) << "the index read no rows";
        g_touched = nullptr;
        std::vector<long> threes;
        for (long i = 3; i < 300; i += 7) threes.push_back(i);
        EXPECT_EQ(got, threes) << take_queue();
        EXPECT_EQ(unreadable(cache), std::vector<long>{0});
        // And as a later search, which reads nothing again.
        EXPECT_EQ(matches(o.os, o.a, &l.k, &l.t, &cache), threes);
        search_cache_free(&cache);
    }
}

// A row the index found unreadable, mended (at the same size and time)
// right after the index read it: the index watches it by a sum of the
// bytes it read, not of the row a moment later, so the next search after
// a look finds it (it stayed out).
TEST(TabdbMatch, ARowMendedJustAfterTheIndexReadItUnreadableComesBack)
{
    for (long rows : {300L, 70000L}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        TempDir dir("/dev/shm");
        const long row = rows - 100;
        std::string text;
        for (long i = 0; i < rows; i++) text += many_row(i) + "\n";
        const size_t rl = assoc_row(0, 0).size() + 1;
        OverAndBack w;
        w.path = dir.file("db.assoc");
        w.a = many_row(row);
        w.at = static_cast<off_t>(static_cast<size_t>(row) * rl);
        text[static_cast<size_t>(w.at) + 2] = '\0';
        AssocDb o(dir, text, "r");
        ASSERT_TRUE(o.opened) << take_queue();
        // Mended once the rows are read (the first write is skipped).
        w.step = 1;
        g_over_and_back = &w;
        tabdb_index_reads = write_over_and_back;
        o.matching(row % 7);
        tabdb_index_reads = nullptr;
        g_over_and_back = nullptr;
        ASSERT_EQ(w.step, 2);
        take_queue();
        long count = 0;
        ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
        const std::vector<long> got = o.matching(row % 7);
        EXPECT_TRUE(std::count(got.begin(), got.end(), row)) << take_queue();
        EXPECT_EQ(unreadable(o.cache), std::vector<long>{});
    }
}

namespace {

// Another program's writes at chosen moments of a search's reading of
// rows: the file's time moved while the index reads rows and put back
// once it read them; or a row written over (B) once the index copied it,
// and back (A) once the index read every row, the file's time put back
// both times.
struct InTheRead {
    std::string path, a, b;
    off_t at = 0;
    long row = -1;
    struct timespec kept[2] = {};
    int steps = 0;
};
InTheRead *g_in_the_read = nullptr;

void write_row_at(InTheRead &w, const std::string &bytes)
{
    const int fd = open(w.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), w.at), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(futimens(fd, w.kept), 0);
    close(fd);
}

void touch_and_back(bool done)
{
    InTheRead &w = *g_in_the_read;
    if (w.steps >= 2) return;
    w.steps++;
    struct timespec moved[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, w.path.c_str(), done ? w.kept : moved, 0), 0);
}

void over_once_copied(long r)
{
    InTheRead &w = *g_in_the_read;
    if (r != w.row || w.steps != 0) return;
    w.steps++;
    write_row_at(w, w.b);
}

void back_once_read(bool done)
{
    InTheRead &w = *g_in_the_read;
    if (!done || w.steps != 1) return;
    w.steps++;
    write_row_at(w, w.a);
}

} // namespace

// Rows an expression could not read while the file's time was moved, the
// time put back before the search looks whether the file changed: the
// file looks as it was, but the rows were never read whole, and are not
// answered as absent; the search reads them again.
TEST(TabdbMatch, RowsNeverReadWholeAreNotAnsweredThoughTheFileLooksAsItWas)
{
    TempDir dir("/dev/shm");
    std::vector<std::string> rows;
    for (long i = 0; i < 300; i++) rows.push_back(assoc_row(i, i % 7));
    std::string text = lines_of(rows);
    text.erase(50, 1); // the first line a byte short: rows found by their line ends
    AssocDb o(dir, text, "r");
    ASSERT_TRUE(o.opened) << take_queue();
    DbCursor r1 = o.a;
    r1.record = 1;
    long arid = 0;
    db_get_values(r1, nullptr, "arid", &arid, nullptr);
    long count = 0;
    ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
    take_queue();
    InTheRead w;
    w.path = dir.file("db.assoc");
    struct stat st;
    ASSERT_EQ(stat(w.path.c_str(), &st), 0);
    w.kept[0] = st.st_atim;
    w.kept[1] = st.st_mtim;
    Lists l({"orid"}, {"orid + 0"});
    SearchCache *cache = nullptr;
    g_in_the_read = &w;
    tabdb_index_reads = touch_and_back;
    ASSERT_EQ(db_put_values(o.os, nullptr, "orid", 3L, nullptr), 0);
    const std::vector<long> got = matches(o.os, o.a, &l.k, &l.t, &cache);
    tabdb_index_reads = nullptr;
    g_in_the_read = nullptr;
    ASSERT_EQ(w.steps, 2) << "the index read no rows";
    std::vector<long> threes;
    for (long i = 3; i < 300; i += 7) threes.push_back(i);
    EXPECT_EQ(got, threes) << take_queue();
    EXPECT_EQ(unreadable(cache), std::vector<long>{0});
    search_cache_free(&cache);
}

// A row written over once the index copied it, and back once the index
// read every row (the file's time as it was): the index's values are
// those of the copy, which the look digested, not those of the row in
// between; no later look finds the row changed, so values read in between
// would stay. At the first index and at a row followed after it changed;
// with a key read by an expression, which reads the row anew (it then
// reads the row again at the next search, its bytes not the copy's).
TEST(TabdbMatch, ARowIsIndexedAsItsCopyThoughWrittenOverOnceCopied)
{
    const struct {
        const char *name;
        bool first, expression;
    } cases[] = {
        {"first index", true, false},
        {"a row followed after it changed", false, false},
        {"first index, by an expression", true, true},
        {"a row followed after it changed, by an expression", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool first = c.first;
        TempDir dir("/dev/shm");
        std::vector<std::string> rows;
        for (long i = 0; i < 300; i++) rows.push_back(assoc_row(i, i % 7));
        const std::string path = dir.file("db.assoc");
        AssocDb o(dir, lines_of(rows), "r");
        ASSERT_TRUE(o.opened) << take_queue();
        if (c.expression) {
            list_free(o.l.t, free);
            o.l.t = list_new(4);
            list_push(o.l.t, strdup("orid + 0"));
        }
        const long row = 200; // orid 4
        if (!first) {
            ASSERT_FALSE(o.matching(3).empty());
            rows[static_cast<size_t>(row)] = assoc_row(row, 3);
            overwrite_in_place(path, lines_of(rows), 1);
            long count = 0;
            ASSERT_EQ(db_get_property(o.a, DB_PROP_RECORD_COUNT, &count), 0);
        }
        InTheRead w;
        w.path = path;
        w.row = row;
        w.at = static_cast<off_t>(row * static_cast<long>(rows[0].size() + 1));
        w.a = rows[static_cast<size_t>(row)];
        w.b = assoc_row(row, 5);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        w.kept[0] = st.st_atim;
        w.kept[1] = st.st_mtim;
        g_in_the_read = &w;
        tabdb_index_row_copied = over_once_copied;
        tabdb_index_reads = back_once_read;
        const std::vector<long> during = o.matching(first ? 4 : 3);
        tabdb_index_row_copied = nullptr;
        tabdb_index_reads = nullptr;
        g_in_the_read = nullptr;
        ASSERT_EQ(w.steps, 2) << "the index read no rows";
        const long orid = first ? 4 : 3;
        std::vector<long> want;
        for (long i = 0; i < 300; i++)
            if (i == row || (i != row && i % 7 == orid)) want.push_back(i);
        // Read anew by an expression, the row in between may answer.
        std::vector<long> without = want;
        without.erase(std::find(without.begin(), without.end(), row));
        if (c.expression) EXPECT_TRUE(during == want || during == without) << ::testing::PrintToString(during);
        else EXPECT_EQ(during, want);
        EXPECT_EQ(o.matching(orid), want);
        ASSERT_NO_FATAL_FAILURE(expect_as_a_fresh_open(dir, o, false, true));
    }
}

// Another program moving the file's time back and forth without pause
// while opens index rows found by their line ends through an expression:
// a read that gave up as the file changed is no sign of the row's bytes,
// though the file is as the look found it again by the time the row is
// checked; every search answers every row of its key, or fails saying the
// table kept changing.
TEST(TabdbMatch, RowsAnExpressionGaveUpOnAreNotLeftOutWhileTheFileTimeMoves)
{
    TempDir dir("/dev/shm");
    std::vector<std::string> rows;
    for (long i = 0; i < 300; i++) rows.push_back(assoc_row(i, i % 7));
    std::string text = lines_of(rows);
    text.erase(50, 1); // the first line a byte short: rows found by their line ends
    write_file(dir.file("db.assoc"), text);
    write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
    const std::string path = dir.file("db.assoc");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    std::atomic<bool> stop{false};
    std::thread toucher([&] {
        for (long k = 0; !stop.load(); k++) {
            struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
            if (k % 2) times[1].tv_sec += 1000;
            utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
    });
    std::vector<long> threes;
    for (long i = 3; i < 300; i += 7) threes.push_back(i);
    long answered = 0, failed = 0, lost = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400)) {
        AssocDb o(dir, "r");
        ASSERT_TRUE(o.opened) << take_queue();
        DbCursor r1 = o.a;
        r1.record = 1;
        long arid = 0;
        db_get_values(r1, nullptr, "arid", &arid, nullptr);
        long count = 0;
        db_get_property(o.a, DB_PROP_RECORD_COUNT, &count);
        Lists l({"orid"}, {"orid + 0"});
        ASSERT_EQ(db_put_values(o.os, nullptr, "orid", 3L, nullptr), 0);
        const std::vector<long> got = matches(o.os, o.a, &l.k, &l.t, &o.cache);
        if (got == std::vector<long>{-100}) failed++;
        else if (got == threes) answered++;
        else lost++;
        log_clear_queue(0);
    }
    stop.store(true);
    toucher.join();
    EXPECT_EQ(lost, 0) << answered << " answered, " << failed << " failed";
    std::printf("expression searches: %ld answered, %ld failed, %ld lost\n", answered, failed, lost);
}

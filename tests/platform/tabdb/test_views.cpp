// Views: selections, views built row by row, groups and joins, as the
// waveform groups build them.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tabdb_fixture.h"
#include "tabdb_testing.h"

using namespace tabdb_test;

namespace {

std::string wfdisc(const char *sta, const char *chan, double t0, double t1, const char *dfile)
{
    char a[32], b[32];
    snprintf(a, sizeof a, "%.5f", t0);
    snprintf(b, sizeof b, "%.5f", t1);
    return css_row("wfdisc", {{"sta", sta}, {"chan", chan}, {"time", a}, {"endtime", b}, {"dir", "."}, {"dfile", dfile}}) +
           "\n";
}

std::string sensor(const char *sta, const char *chan, double t0, double t1, long inid)
{
    char a[32], b[32];
    snprintf(a, sizeof a, "%.5f", t0);
    snprintf(b, sizeof b, "%.5f", t1);
    return css_row("sensor", {{"sta", sta}, {"chan", chan}, {"time", a}, {"endtime", b}, {"inid", std::to_string(inid)}}) +
           "\n";
}

long count(DbCursor c)
{
    long n = -1;
    EXPECT_EQ(db_get_property(c, DB_PROP_RECORD_COUNT, &n), 0);
    return n;
}

std::string sv(DbCursor c, const char *field)
{
    char buf[80] = "";
    if (db_get_values(c, nullptr, field, buf, nullptr) != 0) return "<" + take_queue() + ">";
    return buf;
}

class TabdbViews : public ::testing::Test {
protected:
    TempDir dir;
    DbCursor db;
    void SetUp() override
    {
        write_file(dir.file("db.wfdisc"), wfdisc("BBB", "BHZ", 200, 300, "b1") + wfdisc("AAA", "BHZ", 100, 200, "a2") +
                                              wfdisc("AAA", "BHN", 0, 100, "an") + wfdisc("AAA", "BHZ", 0, 100, "a1") +
                                              wfdisc("CCC", "BHZ", 0, 100, "c1"));
        write_file(dir.file("db.sensor"), sensor("AAA", "BHZ", 0, 1000, 1) + sensor("BBB", "BHZ", 0, 1000, 2) +
                                              sensor("AAA", "BHN", 0, 1000, 3));
        write_file(dir.file("db.instrument"),
                   css_row("instrument", {{"inid", "1"}, {"dir", "resp"}, {"dfile", "aaa.bhz"}}) + "\n" +
                       css_row("instrument", {{"inid", "2"}, {"dir", "resp"}, {"dfile", "missing"}}) + "\n");
        write_file(dir.file("db.site"), css_row("site", {{"sta", "AAA"}, {"ondate", "1970001"}, {"lat", "1.5"}}) + "\n" +
                                            css_row("site", {{"sta", "BBB"}, {"ondate", "1971001"}, {"lat", "2.5"}}) + "\n");
        mkdir(dir.file("resp").c_str(), 0755);
        write_file(dir.file("resp/aaa.bhz"), "response\n");
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    }
    void TearDown() override { db_close(db); }
};

} // namespace

TEST_F(TabdbViews, SelectWithRegularExpressions)
{
    DbCursor w = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    DbCursor v = db_select(w, "( sta =~ /AAA|BBB/ && chan =~ /BHZ/ && (time < 250.00000 && endtime > 150.00000) )", nullptr);
    ASSERT_NE(v.table, DB_INVALID) << take_queue();
    EXPECT_EQ(count(v), 2);
    const char *name = nullptr;
    ASSERT_EQ(db_get_property(v, DB_PROP_319, &name), 0);
    EXPECT_STREQ(name, "wfdisc");
    v.record = 0;
    EXPECT_EQ(sv(v, "dfile"), "b1");
    v.record = 1;
    EXPECT_EQ(sv(v, "wfdisc.dfile"), "a2");
    char row[300];
    ASSERT_EQ(db_get_record(v, row, sizeof row), 0);
    EXPECT_EQ(std::string(row) + "\n", wfdisc("AAA", "BHZ", 100, 200, "a2"));
    // The whole station must match, not a part of it.
    DbCursor none = db_select(w, "sta =~ /AA/", nullptr);
    EXPECT_EQ(count(none), 0);
    EXPECT_EQ(db_free_view(none), 0);
    EXPECT_EQ(db_select(w, "sta + 1", nullptr).table, DB_INVALID);
    EXPECT_EQ(db_select(w, "dfile", nullptr).table, DB_INVALID);
    take_queue();
    // A named view is found by its name; freeing it forgets it.
    DbCursor named = db_select(w, "chan == 'BHN'", "horizontals");
    EXPECT_EQ(db_locate(db, nullptr, "horizontals", nullptr, nullptr).table, named.table);
    EXPECT_EQ(db_free_view(named), 0);
    EXPECT_EQ(db_locate(db, nullptr, "horizontals", nullptr, nullptr).table, DB_INVALID);
    EXPECT_EQ(db_free_view(named), DB_INVALID);
    EXPECT_EQ(db_free_view(w), DB_INVALID); // tables are no views
    take_queue();
    db_free_view(v);
}

// Rows sorted by their first 33 characters, rebuilt as a view row by row,
// then grouped by station and channel into bundles.
TEST_F(TabdbViews, SortRebuildAndGroup)
{
    DbCursor w = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    long n = count(w);
    std::vector<std::pair<std::string, long>> keys;
    for (w.record = 0; w.record < n; w.record++) {
        char row[1024];
        ASSERT_EQ(db_get_record(w, row, sizeof row), 0);
        keys.emplace_back(std::string(row, 33), w.record);
    }
    std::sort(keys.begin(), keys.end());
    const char *name = nullptr;
    w.record = DB_ALL;
    ASSERT_EQ(db_get_property(w, DB_PROP_319, &name), 0);
    ItemList *tables = list_of_strings(name, nullptr);
    DbCursor rows = db_view_from_list(w, nullptr, tables, nullptr);
    list_free(tables, free);
    ASSERT_NE(rows.table, DB_INVALID) << take_queue();
    EXPECT_EQ(count(rows), 0);
    for (auto &k : keys) {
        w.record = k.second;
        char ref[64];
        ASSERT_EQ(db_row_ref(w, ref, sizeof ref), 0);
        EXPECT_GE(db_add_record(rows, ref), 0) << take_queue();
    }
    ASSERT_EQ(count(rows), 5);
    const char *order[] = {"an", "a1", "a2", "b1", "c1"};
    for (rows.record = 0; rows.record < 5; rows.record++) EXPECT_EQ(sv(rows, "dfile"), order[rows.record]);
    EXPECT_EQ(db_add_record(rows, "wfdisc 99"), DB_INVALID);
    EXPECT_EQ(db_add_record(rows, "sensor 1"), DB_INVALID);
    take_queue();

    ItemList *by = list_of_strings("sta", "chan", nullptr);
    DbCursor groups = db_group_by_keys(rows, by, nullptr, 1);
    list_free(by, free);
    ASSERT_NE(groups.table, DB_INVALID) << take_queue();
    ASSERT_EQ(count(groups), 4);
    const struct {
        const char *sta, *chan;
        long first, end;
        double t0, t1;
    } expect[] = {{"AAA", "BHN", 0, 1, 0, 100}, {"AAA", "BHZ", 1, 3, 0, 200}, {"BBB", "BHZ", 3, 4, 200, 300}, {"CCC", "BHZ", 4, 5, 0, 100}};
    for (groups.record = 0; groups.record < 4; groups.record++) {
        auto &e = expect[groups.record];
        char sta[8], chan[10];
        DbCursor bundle;
        ASSERT_EQ(db_get_values(groups, nullptr, "sta", sta, "chan", chan, "bundle", &bundle, nullptr), 0) << take_queue();
        EXPECT_STREQ(sta, e.sta);
        EXPECT_STREQ(chan, e.chan);
        long first = -1, end = -1;
        EXPECT_EQ(db_group_range(bundle, &first, &end), 0);
        EXPECT_EQ(first, e.first);
        EXPECT_EQ(end, e.end);
        // The bundle is a cursor on the rows: first row's time, last row's end.
        double t0, t1;
        bundle.record = first;
        ASSERT_EQ(db_get_values(bundle, nullptr, "time", &t0, nullptr), 0);
        bundle.record = end - 1;
        ASSERT_EQ(db_get_values(bundle, nullptr, "endtime", &t1, nullptr), 0);
        EXPECT_EQ(t0, e.t0);
        EXPECT_EQ(t1, e.t1);
    }
    ItemList *bad = list_of_strings("nosuch", nullptr);
    EXPECT_EQ(db_group_by_keys(rows, bad, nullptr, 1).table, DB_INVALID);
    list_free(bad, free);
    take_queue();
    // Records of a list make a view as well.
    ItemList *recs = list_new(2);
    list_push(recs, reinterpret_cast<void *>(4));
    list_push(recs, reinterpret_cast<void *>(0));
    ItemList *t = list_of_strings("wfdisc", nullptr);
    DbCursor two = db_view_from_list(rows, recs, t, nullptr);
    EXPECT_EQ(count(two), 2);
    two.record = 0;
    EXPECT_EQ(sv(two, "dfile"), "c1");
    list_free(recs, nullptr);
    list_free(t, free);
    db_free_view(two);
    db_free_view(groups);
    db_free_view(rows);
}

// The sensor side joined as the waveform groups join it: instruments by
// the tables' keys, then sites by station and day, then the wfdisc rows on
// station, channel and overlapping times, every wfdisc row kept.
TEST_F(TabdbViews, OuterJoins)
{
    DbCursor s = db_locate(db, nullptr, "sensor", nullptr, nullptr);
    DbCursor si = db_join_views(s, db_locate(db, nullptr, "instrument", nullptr, nullptr), nullptr, nullptr, 1, nullptr, nullptr);
    ASSERT_NE(si.table, DB_INVALID) << take_queue();
    EXPECT_EQ(count(si), 3);
    DbCursor sis = db_join_views(si, db_locate(db, nullptr, "site", nullptr, nullptr), nullptr, nullptr, 1, nullptr, nullptr);
    ASSERT_NE(sis.table, DB_INVALID) << take_queue();
    ASSERT_EQ(count(sis), 3);
    double lat;
    sis.record = 0; // AAA: its site is open
    ASSERT_EQ(db_get_values(sis, nullptr, "site.lat", &lat, nullptr), 0);
    EXPECT_EQ(lat, 1.5);
    sis.record = 1; // BBB: its site starts a year after the sensor's time
    ASSERT_EQ(db_get_values(sis, nullptr, "site.lat", &lat, nullptr), 0);
    EXPECT_EQ(lat, -999.0);

    DbCursor w = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    ItemList *wk = list_of_strings("wfdisc.sta", "wfdisc.chan", "wfdisc.time::wfdisc.endtime", nullptr);
    ItemList *sk = list_of_strings("sensor.sta", "sensor.chan", "sensor.time::sensor.endtime", nullptr);
    DbCursor all = db_join_views(w, sis, &wk, &sk, 1, nullptr, nullptr);
    list_free(wk, free);
    list_free(sk, free);
    ASSERT_NE(all.table, DB_INVALID) << take_queue();
    ASSERT_EQ(count(all), 5);
    const struct {
        const char *dfile;
        long inid;
    } expect[] = {{"b1", 2}, {"a2", 1}, {"an", -1}, {"a1", 1}, {"c1", -1}};
    for (all.record = 0; all.record < 5; all.record++) {
        long inid = 0;
        EXPECT_EQ(sv(all, "wfdisc.dfile"), expect[all.record].dfile);
        ASSERT_EQ(db_get_values(all, nullptr, "instrument.inid", &inid, nullptr), 0);
        EXPECT_EQ(inid, expect[all.record].inid) << all.record;
    }
    // Response files named by the instrument rows.
    char path[512];
    all.record = 1;
    EXPECT_EQ(db_external_file(all, "instrument", path, sizeof path), 1);
    EXPECT_EQ(std::string(path), dir.file("resp/aaa.bhz"));
    all.record = 0;
    EXPECT_EQ(db_external_file(all, "instrument", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir.file("resp/missing"));
    all.record = 4; // no instrument: it names no file
    EXPECT_EQ(db_external_file(all, "instrument", path, sizeof path), 0);
    EXPECT_STREQ(path, "");
    char tiny[8];
    all.record = 1;
    EXPECT_EQ(db_external_file(all, "instrument", tiny, sizeof tiny), DB_INVALID);
    take_queue();
    // An inner join drops the row without a sensor.
    DbCursor inner = db_join_views(w, s, nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(inner.table, DB_INVALID) << take_queue();
    EXPECT_EQ(count(inner), 4);
    for (DbCursor v : {si, sis, all, inner}) EXPECT_EQ(db_free_view(v), 0);
}

// Readers of several tables take them in their order and look at each
// file as they take it, so no thread takes a table exclusively while it
// holds a share of that table or a later one (its wait could close a
// circle with readers letting writers in first, or wait for its own
// share). A debug build ends the process, saying so, on the first that
// would: a thread holding a later table (or the same one) counting a table
// whose file changed, which needs it exclusively. Holding an earlier table
// is the order itself, and the count is right. Each death has an alarm, so
// that a check that let the wait begin ends as a hang of its own.
TEST(TabdbLockOrder, ATableTakenExclusivelyOutOfTheOrderOfTablesEndsADebugBuild)
{
#ifdef NDEBUG
    GTEST_SKIP() << "built without debug checks (NDEBUG)";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    write_file(dir.file("db.event"), css_row("event", {{"evid", "1"}}) + "\n");
    write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    // a: the earlier of the two tables, b the later.
    DbCursor a = db_locate(db, nullptr, "event", nullptr, nullptr);
    DbCursor b = db_locate(db, nullptr, "origin", nullptr, nullptr);
    std::string file_a = dir.file("db.event"), file_b = dir.file("db.origin");
    if (a.table > b.table) {
        std::swap(a, b);
        std::swap(file_a, file_b);
    }
    auto file_of = [&](DbCursor c) { return c.table == a.table ? file_a : file_b; };
    auto counted_after_a_change = [&](DbCursor held, DbCursor counted) {
        alarm(10);
        long n = 0;
        EXPECT_EQ(db_get_property(counted, DB_PROP_RECORD_COUNT, &n), 0);
        tabdb_hold_lock(held, kTabdbTableRowsShared, true);
        append_file(file_of(counted), read_file(file_of(counted)));
        EXPECT_EQ(db_get_property(counted, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
        tabdb_hold_lock(held, kTabdbTableRowsShared, false);
        alarm(0);
        return n;
    };
    EXPECT_DEATH(counted_after_a_change(b, a), "taken exclusively by a thread holding a share of table");
    EXPECT_DEATH(counted_after_a_change(a, a), "taken exclusively by a thread holding a share of table");
    EXPECT_EQ(counted_after_a_change(a, b), 2);
    // And the table earlier when that order is not checked.
    tabdb_lock_order_unchecked(true);
    EXPECT_EQ(counted_after_a_change(b, a), 2);
    tabdb_lock_order_unchecked(false);
    db_close(db);
}

namespace {

// Origin row i of a view's table: its key (orid 1000 + i) stays whatever
// version g of the row is written; the other fields tell the version.
std::string origin_row(long i, long g)
{
    return css_row("origin", {{"orid", std::to_string(1000 + i)},
                              {"evid", std::to_string(g)},
                              {"nass", std::to_string(i % 1000)},
                              {"auth", "V" + std::to_string(g)}}) +
           "\n";
}

// The rows of view v whose orid is the key's, and what the search said.
long view_rows_of(DbCursor scratch, DbCursor v, long orid, SearchCache **cache, std::vector<long> *rows)
{
    ItemList *kl = list_of_strings("orid", nullptr);
    ItemList *result = nullptr;
    db_put_values(scratch, nullptr, "orid", orid, nullptr);
    const long n = db_find_matches(scratch, v, &kl, &kl, cache, &result);
    *rows = items(result);
    list_free(result, nullptr);
    list_free(kl, free);
    return n;
}

} // namespace

// Another process writes rows of a table in place (their keys kept) and
// appends rows without pause while a selection of the table is searched by
// its key: a view row whose read gave up because the file changed under it
// is no row left out (it was answered as missing): every search answers
// the one row of its key or fails saying the rows kept changing. Nor is the
// view read afresh at every change of the file (seconds a search at a few
// hundred thousand rows): only its rows whose base rows changed are. Once
// the writer stopped, a row spoilt in place is left out and said once, and
// comes back once mended.
TEST(TabdbViewSearch, ASelectionSearchedBesideAWriterLosesNoRow)
{
    TempDir dir("/dev/shm");
    const std::string path = dir.file("db.origin");
    const long n = 300;
    std::string text;
    std::vector<std::string> versions[2];
    for (long i = 0; i < n; i++) {
        text += origin_row(i, 1);
        versions[0].push_back(origin_row(i, 1));
        versions[1].push_back(origin_row(i, 2));
    }
    write_file(path, text);
    const std::string more = css_row("origin", {{"orid", "99"}, {"evid", "3"}}) + "\n";
    const long rl = static_cast<long>(versions[0][0].size());
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor v = db_select(t, "evid > 0", nullptr);
    ASSERT_NE(v.table, DB_INVALID) << take_queue();
    ASSERT_EQ(count(v), n);
    SearchCache *cache = nullptr;
    std::vector<long> rows;
    ASSERT_EQ(view_rows_of(s, v, 1007, &cache, &rows), 1) << take_queue();

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Plain system calls only between fork and exit.
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) _exit(2);
        off_t end = static_cast<off_t>(n * rl);
        for (unsigned long k = 0;; k++) {
            const long r = static_cast<long>((k * 7) % static_cast<unsigned long>(n));
            const std::string &row = versions[(k / static_cast<unsigned long>(n)) % 2][static_cast<size_t>(r)];
            if (pwrite(fd, row.data(), row.size(), static_cast<off_t>(r * rl)) < 0) _exit(3);
            if (k % 8 == 0 && end < static_cast<off_t>(4000 * rl)) {
                if (pwrite(fd, more.data(), more.size(), end) < 0) _exit(4);
                end += static_cast<off_t>(more.size());
            }
        }
    }

    long answered = 0, gave_up = 0, lost = 0, wrong = 0;
    std::string said;
    const long rebuilds = tabdb_index_rebuilds.load();
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(800) || answered < 20; k++) {
        const long i = (k * 37) % n;
        const long got = view_rows_of(s, v, 1000 + i, &cache, &rows);
        if (got == DB_INVALID) {
            const std::string why = take_queue();
            if (why.find("kept changing") == std::string::npos) said = why;
            gave_up++;
        } else if (rows.empty()) {
            lost++;
        } else if (rows != std::vector<long>{i}) {
            wrong++;
        } else {
            answered++;
        }
        log_clear_queue(0);
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) break;
    }
    const long searched = answered + gave_up + lost + wrong;
    const long built = tabdb_index_rebuilds.load() - rebuilds;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped early, status " << status;
    EXPECT_EQ(lost, 0) << "of " << searched << " searches";
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(said, "");
    EXPECT_GE(answered, 20);
    // The writer's changes are followed row by row: no look reads the view afresh.
    EXPECT_LE(built, 2) << "the view was read afresh at " << built << " of " << searched << " searches";
    std::printf("view searches: %ld answered, %ld gave up, %ld lost; %ld rebuilds\n", answered, gave_up, lost, built);

    // Quiet: every key answers its row, as a fresh search finds it.
    for (long i = 0; i < n; i += 13) {
        EXPECT_EQ(view_rows_of(s, v, 1000 + i, &cache, &rows), 1) << take_queue();
        EXPECT_EQ(rows, std::vector<long>{i});
    }
    // A row spoilt in place is left out, and said once; mended, it is back.
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "\0", 1, static_cast<off_t>(5 * rl + 3)), 1);
    long c = 0;
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &c), 0);
    EXPECT_EQ(view_rows_of(s, v, 1005, &cache, &rows), 0) << take_queue();
    ItemList *out = nullptr;
    EXPECT_EQ(db_search_unreadable(cache, &out), 1);
    EXPECT_EQ(items(out), std::vector<long>{5});
    list_free(out, nullptr);
    ASSERT_EQ(pwrite(fd, versions[0][5].data(), versions[0][5].size(), static_cast<off_t>(5 * rl)), rl);
    close(fd);
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &c), 0);
    EXPECT_EQ(view_rows_of(s, v, 1005, &cache, &rows), 1) << take_queue();
    EXPECT_EQ(rows, std::vector<long>{5});
    search_cache_free(&cache);
    db_close(db);
}

namespace {

// Another program's writes while a view's index reads rows (see
// tabdb_index_reads): the file's time moved (once, or at every read), or a
// row written over and straight back (the file's time put back as it was).
struct ViewWindow {
    std::string path, a, b;
    off_t at = 0;
    int touches = 0; // -1: at every read
    int step = 0;
};
ViewWindow *g_view_window = nullptr;

void write_in_the_view_window(bool done)
{
    ViewWindow &w = *g_view_window;
    if (!w.a.empty()) {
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
        return;
    }
    if (done || w.touches == 0) return;
    if (w.touches > 0) w.touches--;
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000 + w.step++, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, w.path.c_str(), times, 0), 0);
}

// An origin table of n rows (origin_row) whose first line is a byte short,
// opened, its rows found by their line ends, and a selection of its rows.
struct RaggedView {
    DbCursor db{}, t{}, s{}, v{};
    RaggedView(const TempDir &dir, long n)
    {
        std::string text;
        for (long i = 0; i < n; i++) text += origin_row(i, 1);
        text.erase(50, 1);
        write_file(dir.file("db.origin"), text);
        EXPECT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        // A row read after the short line finds it out of its place; the
        // next look finds the rows by their line ends.
        DbCursor r1 = t;
        r1.record = 1;
        long orid = 0;
        db_get_values(r1, nullptr, "orid", &orid, nullptr);
        EXPECT_EQ(count(t), n);
        take_queue();
        v = db_select(t, "evid > 0", nullptr);
        EXPECT_EQ(count(v), n - 1) << take_queue();
    }
    ~RaggedView() { db_close(db); }
};

} // namespace

// Rows of a view found by their line ends are read only while their file
// is as the look found it: a change of the file's time while a view's
// index reads them fails those reads, which says nothing of the rows. They
// are not answered as missing: read again, the search answers them; when
// every try fails so, the search fails saying that the rows kept changing.
TEST(TabdbViewSearch, ViewRowsAReadGaveUpOnAreReadAgainOrTheSearchSaysSo)
{
    for (int touches : {1, -1}) {
        SCOPED_TRACE(touches > 0 ? "touched once" : "touched at every read");
        TempDir dir("/dev/shm");
        const long n = 200;
        RaggedView o(dir, n);
        ViewWindow w;
        w.path = dir.file("db.origin");
        w.touches = touches;
        g_view_window = &w;
        tabdb_index_reads = write_in_the_view_window;
        SearchCache *cache = nullptr;
        std::vector<long> rows;
        const long got = view_rows_of(o.s, o.v, 1000 + 150, &cache, &rows);
        tabdb_index_reads = nullptr;
        g_view_window = nullptr;
        EXPECT_GT(w.step, 0) << "the index read no rows";
        if (touches > 0) {
            EXPECT_EQ(got, 1) << take_queue();
            EXPECT_EQ(rows, std::vector<long>{149}); // row 0 is not in the view
        } else {
            EXPECT_EQ(got, DB_INVALID);
            EXPECT_NE(take_queue().find("kept changing while they were indexed"), std::string::npos);
        }
        // Left alone, every row is answered, none unreadable.
        for (long i = 1; i < n; i += 37) {
            EXPECT_EQ(view_rows_of(o.s, o.v, 1000 + i, &cache, &rows), 1) << take_queue();
            EXPECT_EQ(rows, std::vector<long>{i - 1});
        }
        ItemList *out = nullptr;
        EXPECT_EQ(db_search_unreadable(cache, &out), 0);
        list_free(out, nullptr);
        search_cache_free(&cache);
    }
}

// A row written over and straight back between the look a view's index
// follows and its reading of the row: the index read the bytes in between,
// which no later look finds changed, and reads the row again at the next
// search. At the view's first index and at a row followed after it
// changed.
TEST(TabdbViewSearch, AViewRowWrittenOverAndBackWhileTheIndexReadsIsReadAgain)
{
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "first index" : "a row followed after it changed");
        TempDir dir("/dev/shm");
        const long n = 200, row = 120;
        std::string text;
        for (long i = 0; i < n; i++) text += origin_row(i, 1);
        const std::string path = dir.file("db.origin");
        write_file(path, text);
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        DbCursor v = db_select(t, "evid > 0", nullptr);
        ASSERT_EQ(count(v), n);
        SearchCache *cache = nullptr;
        std::vector<long> rows;
        ViewWindow w;
        w.path = path;
        w.at = static_cast<off_t>(row * static_cast<long>(origin_row(0, 1).size()));
        // B: another key (orid 5000), same size.
        w.b = css_row("origin", {{"orid", "5000"}, {"evid", "2"}, {"nass", "0"}, {"auth", "V2"}});
        w.a = origin_row(row, 2).substr(0, w.b.size());
        if (!first) {
            EXPECT_EQ(view_rows_of(s, v, 1000 + row, &cache, &rows), 1);
            overwrite_in_place(path, text.replace(static_cast<size_t>(w.at), w.a.size(), w.a), 1);
            EXPECT_EQ(count(t), n);
        } else {
            overwrite_in_place(path, text.replace(static_cast<size_t>(w.at), w.a.size(), w.a), 0);
        }
        g_view_window = &w;
        tabdb_index_reads = write_in_the_view_window;
        view_rows_of(s, v, 1000 + row, &cache, &rows);
        tabdb_index_reads = nullptr;
        g_view_window = nullptr;
        ASSERT_EQ(w.step, 2) << "the index read no rows";
        // Written no more: the row is found by its key, and stays found.
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(view_rows_of(s, v, 1000 + row, &cache, &rows), 1) << take_queue();
            EXPECT_EQ(rows, std::vector<long>{row});
            EXPECT_EQ(view_rows_of(s, v, 5000, &cache, &rows), 0);
        }
        search_cache_free(&cache);
        db_close(db);
    }
}

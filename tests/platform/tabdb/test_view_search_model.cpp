// Searches of views over table files another program changes, compared
// with a plain reading of every row of the view at a quiet moment.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tabdb_fixture.h"
#include "tabdb_testing.h"

using namespace tabdb_test;

namespace {

std::string origin_line(long orid, long evid, long nass)
{
    return css_row("origin", {{"orid", std::to_string(orid)}, {"evid", std::to_string(evid)}, {"nass", std::to_string(nass)}}) +
           "\n";
}

std::string assoc_line(long arid, long orid)
{
    return css_row("assoc", {{"arid", std::to_string(arid)}, {"orid", std::to_string(orid)}, {"sta", "AAA"}}) + "\n";
}

long count_of(DbCursor c)
{
    long n = -1;
    EXPECT_EQ(db_get_property(c, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
    return n;
}

// The rows of view v whose field holds orid, as a search finds them.
std::vector<long> searched(DbCursor scratch, DbCursor v, const char *field, long orid, SearchCache **cache, long *got)
{
    ItemList *kl = list_of_strings("orid", nullptr);
    ItemList *tl = list_of_strings(field, nullptr);
    ItemList *result = nullptr;
    db_put_values(scratch, nullptr, "orid", orid, nullptr);
    *got = db_find_matches(scratch, v, &kl, &tl, cache, &result);
    std::vector<long> rows = items(result);
    std::sort(rows.begin(), rows.end());
    list_free(result, nullptr);
    list_free(kl, free);
    list_free(tl, free);
    return rows;
}

// The rows of view v whose field holds orid, each row read on its own.
std::vector<long> scanned(DbCursor v, const char *field, long orid)
{
    std::vector<long> rows;
    const long n = count_of(v);
    for (long r = 0; r < n; r++) {
        DbCursor c = v;
        c.record = r;
        long val = 0;
        if (db_get_values(c, nullptr, field, &val, nullptr) == 0 && val == orid) rows.push_back(r);
    }
    log_clear_queue(0);
    return rows;
}

// Writes text as the file's bytes on the same inode (cut to its length),
// its time moved on by seconds_on from what it was (0: the same time).
void rewrite(const std::string &path, const std::string &text, long seconds_on)
{
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(text.size())), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds_on;
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
}

} // namespace

// Random changes of both tables of a join (rows written over, cut off,
// appended, taken out of the middle, spoilt, files renamed over), each
// followed by searches of a selection, a selection of it and the join of
// the two tables, by keys in random order: every search answers exactly
// the rows a reading of each row of the view finds.
TEST(TabdbViewSearchModel, SearchesOfViewsAnswerWhatTheRowsHold)
{
    const unsigned seed = getenv("VIEW_MODEL_SEED") ? static_cast<unsigned>(atoi(getenv("VIEW_MODEL_SEED"))) : 1;
    const int steps = getenv("VIEW_MODEL_STEPS") ? atoi(getenv("VIEW_MODEL_STEPS")) : 60;
    const bool same_time = getenv("VIEW_MODEL_SAME_TIME") != nullptr;
    std::mt19937 rng(seed);
    auto pick = [&](long n) { return static_cast<long>(rng() % static_cast<unsigned long>(n)); };
    TempDir dir("/dev/shm");
    const std::string opath = dir.file("db.origin"), apath = dir.file("db.assoc");
    std::vector<std::string> o, a;
    for (long i = 0; i < 40; i++) o.push_back(origin_line(1000 + i % 13, i % 5 ? 1 : 0, i));
    for (long j = 0; j < 60; j++) a.push_back(assoc_line(j, 1000 + j % 17));
    auto join = [](const std::vector<std::string> &v) {
        std::string s;
        for (auto &l : v) s += l;
        return s;
    };
    write_file(opath, join(o));
    write_file(apath, join(a));
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor ot = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor at = db_locate(db, nullptr, "assoc", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor sel = db_select(ot, "evid > 0", nullptr);
    ASSERT_NE(sel.table, DB_INVALID) << take_queue();
    DbCursor selsel = db_select(sel, "nass < 30", nullptr);
    ASSERT_NE(selsel.table, DB_INVALID) << take_queue();
    DbCursor oa = db_join_views(ot, at, nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(oa.table, DB_INVALID) << take_queue();
    ASSERT_GT(count_of(oa), 0);
    struct Target {
        const char *name;
        DbCursor v;
        const char *field;
        SearchCache *cache = nullptr;
    } targets[] = {{"selection", sel, "orid"}, {"selection of a selection", selsel, "orid"},
                   {"join by origin", oa, "origin.orid"}, {"join by assoc", oa, "assoc.orid"}, {"origin table", ot, "orid"}, {"assoc table", at, "orid"}};
    long mismatches = 0;
    for (int step = 0; step < steps && mismatches < 3; step++) {
        const bool on_origin = pick(2) == 0;
        std::vector<std::string> &rows = on_origin ? o : a;
        const std::string &path = on_origin ? opath : apath;
        auto line = [&](long i) {
            return on_origin ? origin_line(1000 + pick(15), pick(4) ? 1 : 0, pick(40)) : assoc_line(i, 1000 + pick(19));
        };
        const int op = static_cast<int>(pick(7));
        std::string what;
        long seconds_on = same_time ? 0 : 1 + step;
        if (op == 0 || rows.size() < 5) {
            const long i = pick(static_cast<long>(rows.size()));
            rows[static_cast<size_t>(i)] = line(i);
            what = "row " + std::to_string(i) + " written over";
        } else if (op == 1) {
            const long k = 1 + pick(4);
            rows.resize(rows.size() - static_cast<size_t>(k));
            what = std::to_string(k) + " rows cut off";
        } else if (op == 2) {
            const long k = 1 + pick(4);
            for (long q = 0; q < k; q++) rows.push_back(line(static_cast<long>(rows.size())));
            what = std::to_string(k) + " rows appended";
        } else if (op == 3) {
            const long i = pick(static_cast<long>(rows.size()));
            rows.erase(rows.begin() + i);
            what = "row " + std::to_string(i) + " taken out";
        } else if (op == 4) {
            const long i = pick(static_cast<long>(rows.size()));
            std::string &l = rows[static_cast<size_t>(i)];
            l[2] = '\0'; // within orid
            what = "row " + std::to_string(i) + " spoilt";
        } else if (op == 5) {
            for (size_t i = 0; i < rows.size(); i++)
                if (rows[i][2] == '\0') rows[i] = line(static_cast<long>(i));
            what = "spoilt rows mended";
        } else {
            // Renamed over.
            const long i = pick(static_cast<long>(rows.size()));
            rows[static_cast<size_t>(i)] = line(i);
            const std::string tmp = path + ".new";
            write_file(tmp, join(rows));
            ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
            what = "renamed over, row " + std::to_string(i) + " changed";
            seconds_on = -1;
        }
        if (seconds_on >= 0) rewrite(path, join(rows), seconds_on);
        // A look at each file: what a search finds from now on.
        count_of(ot);
        count_of(at);
        for (Target &t : targets) {
            for (int q = 0; q < 4; q++) {
                const long orid = 1000 + pick(19);
                long got = 0;
                const std::vector<long> found = searched(s, t.v, t.field, orid, &t.cache, &got);
                const std::vector<long> want = scanned(t.v, t.field, orid);
                if (got == DB_INVALID || found != want) {
                    mismatches++;
                    std::string f, w;
                    for (long r : found) f += " " + std::to_string(r);
                    for (long r : want) w += " " + std::to_string(r);
                    ADD_FAILURE() << "step " << step << " (" << (on_origin ? "origin" : "assoc") << ": " << what
                                  << "), " << t.name << ", orid " << orid << ": search " << got << " [" << f
                                  << " ] rows holding it [" << w << " ] " << take_queue();
                }
                log_clear_queue(0);
            }
        }
    }
    for (Target &t : targets) search_cache_free(&t.cache);
    db_close(db);
}

// A row spoilt (the file's time moved), then mended at the same size
// within a tick of the file system's clock (its time as the spoilt file's):
// no look sees the file changed. A search of the table answers the mended
// row (rows left out as unreadable are summed at each look); a search of a
// selection of it must too.
TEST(TabdbViewSearchModel, AViewRowMendedUnseenIsAnsweredAsTheTablesRowIs)
{
    TempDir dir("/dev/shm");
    const std::string path = dir.file("db.origin");
    std::vector<std::string> o;
    std::string text;
    for (long i = 0; i < 30; i++) {
        o.push_back(origin_line(1000 + i, 1, i));
        text += o.back();
    }
    write_file(path, text);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor v = db_select(t, "evid > 0", nullptr);
    ASSERT_EQ(count_of(v), 30);
    SearchCache *tc = nullptr, *vc = nullptr;
    long got = 0;
    const long row = 7, rl = static_cast<long>(o[0].size());
    EXPECT_EQ(searched(s, t, "orid", 1000 + row, &tc, &got), std::vector<long>{row});
    EXPECT_EQ(searched(s, v, "orid", 1000 + row, &vc, &got), std::vector<long>{row});
    std::string spoilt = text;
    spoilt[static_cast<size_t>(row * rl + 2)] = '\0';
    overwrite_in_place(path, spoilt, 5);
    count_of(t);
    EXPECT_EQ(searched(s, t, "orid", 1000 + row, &tc, &got), std::vector<long>{});
    EXPECT_EQ(searched(s, v, "orid", 1000 + row, &vc, &got), std::vector<long>{});
    log_clear_queue(0);
    overwrite_in_place(path, text, 0);
    count_of(t);
    EXPECT_EQ(searched(s, t, "orid", 1000 + row, &tc, &got), std::vector<long>{row}) << "the table";
    EXPECT_EQ(searched(s, v, "orid", 1000 + row, &vc, &got), std::vector<long>{row}) << "the view";
    ItemList *out = nullptr;
    EXPECT_EQ(db_search_unreadable(vc, &out), 0);
    list_free(out, nullptr);
    search_cache_free(&tc);
    search_cache_free(&vc);
    db_close(db);
}

// Searches of views over table files another program changes, compared
// with a plain reading of every row of the view at a quiet moment.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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
// appended, taken out of the middle, spoilt, lines made a byte shorter or
// longer, files renamed over), each followed by searches of a selection, a selection of it and the join of
// the two tables, by keys in random order: every search answers exactly
// the rows a reading of each row of the view finds (VIEW_MODEL_SEED and
// VIEW_MODEL_STEPS run other and longer sequences).
TEST(TabdbViewSearchModel, SearchesOfViewsAnswerWhatTheRowsHold)
{
    const unsigned seed = getenv("VIEW_MODEL_SEED") ? static_cast<unsigned>(atoi(getenv("VIEW_MODEL_SEED"))) : 1;
    const int steps = getenv("VIEW_MODEL_STEPS") ? atoi(getenv("VIEW_MODEL_STEPS")) : 24;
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
        const int op = static_cast<int>(pick(9));
        std::string what;
        long seconds_on = 1 + step;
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
        } else if (op == 7) {
            // A line a byte shorter (a blank between fields taken out).
            const long i = pick(static_cast<long>(rows.size()));
            std::string &l = rows[static_cast<size_t>(i)];
            const size_t sp = l.find("  ", 20);
            if (sp != std::string::npos) l.erase(sp, 1);
            what = "row " + std::to_string(i) + " a byte shorter";
        } else if (op == 8) {
            const long i = pick(static_cast<long>(rows.size()));
            std::string &l = rows[static_cast<size_t>(i)];
            const size_t sp = l.find("  ", 20);
            if (sp != std::string::npos) l.insert(sp, 1, ' ');
            what = "row " + std::to_string(i) + " a byte longer";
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
        if (getenv("VIEW_MODEL_TRACE")) std::printf("step %d %s: %s\n", step, on_origin ? "origin" : "assoc", what.c_str());
        // A look at each file: what a search finds from now on.
        count_of(ot);
        count_of(at);
        for (Target &t : targets) {
            for (int q = 0; q < 3; q++) {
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

namespace {

// Writes row r of each table in place, version g (0: keys 1000 + r, 1: keys
// 5000 + r) until killed; plain system calls only (a child of fork).
// Mode 1: besides, the origin file is cut short by a few rows and written
// whole again; mode 2: the assoc file is replaced by a whole new one
// (renamed over) now and then.
[[noreturn]] void write_versions(const std::string &opath, const std::string &apath, const std::vector<std::string> o[2],
                                 const std::vector<std::string> a[2], int mode)
{
    const int fo = open(opath.c_str(), O_WRONLY);
    int fa = open(apath.c_str(), O_WRONLY);
    if (fo < 0 || fa < 0) _exit(2);
    const size_t n = o[0].size(), m = a[0].size();
    const off_t rlo = static_cast<off_t>(o[0][0].size()), rla = static_cast<off_t>(a[0][0].size());
    const std::string tmp = apath + ".new";
    for (unsigned long k = 0;; k++) {
        const size_t g = (k / 7) % 2;
        const size_t i = (k * 11) % n, j = (k * 13) % m;
        if (pwrite(fo, o[g][i].data(), o[g][i].size(), static_cast<off_t>(i) * rlo) < 0) _exit(3);
        if (pwrite(fa, a[g][j].data(), a[g][j].size(), static_cast<off_t>(j) * rla) < 0) _exit(4);
        if (mode == 1 && k % 16 == 0) {
            const size_t cut = n - 1 - (k / 16) % 5;
            if (ftruncate(fo, static_cast<off_t>(cut) * rlo) != 0) _exit(5);
            for (size_t r = cut; r < n; r++)
                if (pwrite(fo, o[g][r].data(), o[g][r].size(), static_cast<off_t>(r) * rlo) < 0) _exit(6);
        }
        if (mode == 2 && k % 32 == 0) {
            const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(7);
            for (size_t r = 0; r < m; r++)
                if (pwrite(fd, a[g][r].data(), a[g][r].size(), static_cast<off_t>(r) * rla) < 0) _exit(8);
            close(fd);
            if (rename(tmp.c_str(), apath.c_str()) != 0) _exit(9);
            close(fa);
            fa = open(apath.c_str(), O_WRONLY);
            if (fa < 0) _exit(10);
        }
    }
}

} // namespace

// Another process writes rows of both tables of a join in place, their
// keys changing between two versions: a search by either table's key
// answers only rows holding that record (of either version), and says so
// when it gives up; once the writer stopped, it answers what the rows hold.
TEST(TabdbViewSearchModel, AJoinOfTwoTablesBothWrittenAnswersNoOtherRow)
{
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode == 0 ? "in place" : mode == 1 ? "origin cut short and written again" : "assoc renamed over");
    TempDir dir("/dev/shm");
    const std::string opath = dir.file("db.origin"), apath = dir.file("db.assoc");
    const long n = 60, m = 120;
    std::vector<std::string> o[2], a[2];
    std::string ot_text, at_text;
    for (long i = 0; i < n; i++) {
        o[0].push_back(origin_line(1000 + i, 1, i));
        o[1].push_back(origin_line(5000 + i, 1, i));
        ot_text += o[0].back();
    }
    for (long j = 0; j < m; j++) {
        a[0].push_back(assoc_line(j, 1000 + j % n));
        a[1].push_back(assoc_line(j, 5000 + j % n));
        at_text += a[0].back();
    }
    write_file(opath, ot_text);
    write_file(apath, at_text);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor ot = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor at = db_locate(db, nullptr, "assoc", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor oa = db_join_views(ot, at, nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(count_of(oa), m) << take_queue();
    // The join's rows of origin record i (and assoc records j % n == i).
    std::vector<std::vector<long>> of(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) of[static_cast<size_t>(i)] = scanned(oa, "origin.orid", 1000 + i);
    for (long i = 0; i < n; i += 7) ASSERT_EQ(scanned(oa, "assoc.orid", 1000 + i), of[static_cast<size_t>(i)]);
    SearchCache *cache[2] = {nullptr, nullptr};
    const char *fields[2] = {"origin.orid", "assoc.orid"};
    long got = 0;
    for (int f = 0; f < 2; f++) searched(s, oa, fields[f], 1000, &cache[f], &got);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_versions(opath, apath, o, a, mode);
    long answered = 0, gave_up = 0, wrong = 0;
    std::string said, wrong_said;
    const long rebuilds = tabdb_index_rebuilds.load();
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(60) || answered < 10; k++) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) break;
        const long i = (k * 7) % n;
        const int f = static_cast<int>(k % 2);
        const long key = (k / 2) % 2 ? 5000 + i : 1000 + i;
        const std::vector<long> found = searched(s, oa, fields[f], key, &cache[f], &got);
        if (got == DB_INVALID) {
            const std::string why = take_queue();
            if (why.find("kept changing") == std::string::npos) said = why;
            gave_up++;
            continue;
        }
        for (long r : found)
            if (!std::binary_search(of[static_cast<size_t>(i)].begin(), of[static_cast<size_t>(i)].end(), r)) {
                wrong++;
                wrong_said = std::string(fields[f]) + " " + std::to_string(key) + " answered row " + std::to_string(r);
            }
        answered++;
        log_clear_queue(0);
    }
    const long built = tabdb_index_rebuilds.load() - rebuilds;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped early, status " << status;
    EXPECT_EQ(wrong, 0) << wrong_said;
    EXPECT_EQ(said, "");
    EXPECT_GE(answered, 10);
    std::printf("join searches: %ld answered, %ld gave up; %ld rebuilds\n", answered, gave_up, built);
    // Quiet: every search answers what the rows hold.
    count_of(ot);
    count_of(at);
    for (long i = 0; i < n; i += 19)
        for (int f = 0; f < 2; f++)
            for (long key : {1000 + i, 5000 + i}) {
                const std::vector<long> found = searched(s, oa, fields[f], key, &cache[f], &got);
                EXPECT_NE(got, DB_INVALID) << take_queue();
                EXPECT_EQ(found, scanned(oa, fields[f], key)) << fields[f] << " " << key;
            }
    for (auto &c : cache) search_cache_free(&c);
    db_close(db);
  }
}

// The file cut inside its last row, long ago (no program is writing it):
// a quiet file. A search of a selection of it answers, leaving the cut
// row out as the table's search does, and does not say the rows kept
// changing.
TEST(TabdbViewSearchModel, AViewOfAFileCutInsideItsLastRowAnswers)
{
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "cut before the first search" : "cut after a search");
        TempDir dir("/dev/shm");
        const std::string path = dir.file("db.origin");
        std::string text;
        const long n = 20;
        for (long i = 0; i < n; i++) text += origin_line(1000 + i, 1, i);
        write_file(path, text);
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        DbCursor v = db_select(t, "evid > 0", nullptr);
        ASSERT_EQ(count_of(v), n);
        SearchCache *tc = nullptr, *vc = nullptr;
        long got = 0;
        if (!first) {
            EXPECT_EQ(searched(s, v, "orid", 1003, &vc, &got), std::vector<long>{3});
            EXPECT_EQ(searched(s, t, "orid", 1003, &tc, &got), std::vector<long>{3});
        }
        const size_t rl = text.size() / n;
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(text.size() - rl / 2)), 0);
        age_file(path);
        const long c = count_of(t);
        take_queue();
        EXPECT_EQ(searched(s, t, "orid", 1003, &tc, &got), std::vector<long>{3}) << "the table " << take_queue();
        EXPECT_EQ(searched(s, v, "orid", 1003, &vc, &got), std::vector<long>{3}) << "the view, " << c << " rows " << take_queue();
        EXPECT_EQ(searched(s, v, "orid", 1000 + n - 1, &vc, &got), std::vector<long>{}) << take_queue();
        EXPECT_NE(got, DB_INVALID);
        search_cache_free(&tc);
        search_cache_free(&vc);
        db_close(db);
    }
}

// A view searched, then a child forked: the child (and then the parent)
// answer a row written over after the fork as it holds it.
TEST(TabdbViewSearchModel, AForkedChildSearchesAViewAfterARowChanged)
{
    TempDir dir("/dev/shm");
    const std::string path = dir.file("db.origin");
    std::string text;
    const long n = 30;
    for (long i = 0; i < n; i++) text += origin_line(1000 + i, 1, i);
    write_file(path, text);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor v = db_select(t, "evid > 0", nullptr);
    SearchCache *vc = nullptr;
    long got = 0;
    ASSERT_EQ(searched(s, v, "orid", 1004, &vc, &got), std::vector<long>{4});
    const size_t rl = text.size() / n;
    std::string changed = text;
    changed.replace(4 * rl, rl, origin_line(7777, 1, 4));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        overwrite_in_place(path, changed, 3);
        count_of(t);
        const bool ok = searched(s, v, "orid", 7777, &vc, &got) == std::vector<long>{4} &&
                        searched(s, v, "orid", 1004, &vc, &got).empty();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    count_of(t);
    EXPECT_EQ(searched(s, v, "orid", 7777, &vc, &got), std::vector<long>{4});
    EXPECT_EQ(searched(s, v, "orid", 1004, &vc, &got), std::vector<long>{});
    search_cache_free(&vc);
    db_close(db);
}

// The table cut short (or its file removed), then its rows written back:
// the rows of a selection and the groups of one that hold the records gone
// are left out while the records are gone, and answered again once they
// are back.
TEST(TabdbViewSearchModel, ViewRowsOfRecordsCutOffAndWrittenBackAreAnsweredAgain)
{
    for (int kase = 0; kase < 4; kase++) {
        const bool grouped = kase % 2 != 0, removed = kase >= 2;
        SCOPED_TRACE(std::string(grouped ? "groups of a selection" : "a selection") +
                     (removed ? ", file removed" : ", file cut short"));
        TempDir dir("/dev/shm");
        const std::string path = dir.file("db.origin");
        std::string text;
        const long n = 12;
        for (long i = 0; i < n; i++) text += origin_line(1000 + i, 1, i);
        write_file(path, text);
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        DbCursor v = db_select(t, "evid > 0", nullptr);
        if (grouped) {
            ItemList *by = list_of_strings("orid", nullptr);
            v = db_group_by_keys(v, by, nullptr, 1);
            list_free(by, free);
        }
        ASSERT_EQ(count_of(v), n) << take_queue();
        SearchCache *c = nullptr;
        long got = 0;
        EXPECT_EQ(searched(s, v, "orid", 1000 + n - 1, &c, &got), std::vector<long>{n - 1});
        const size_t rl = text.size() / n;
        if (removed) ASSERT_EQ(unlink(path.c_str()), 0);
        else rewrite(path, text.substr(0, (n - 3) * rl), 2);
        EXPECT_EQ(count_of(t), removed ? 0 : n - 3);
        EXPECT_EQ(searched(s, v, "orid", 1000 + n - 1, &c, &got), std::vector<long>{}) << take_queue();
        if (removed) write_file(path, text);
        else rewrite(path, text, 4);
        EXPECT_EQ(count_of(t), n);
        for (long i = n - 4; i < n; i++) {
            EXPECT_EQ(searched(s, v, "orid", 1000 + i, &c, &got), std::vector<long>{i}) << take_queue();
            EXPECT_EQ(scanned(v, "orid", 1000 + i), std::vector<long>{i});
        }
        ItemList *out = nullptr;
        EXPECT_EQ(db_search_unreadable(c, &out), 0);
        list_free(out, nullptr);
        search_cache_free(&c);
        db_close(db);
    }
}

// Groups of a selection, the table changed between two searches while
// another look saw the change (the count moved and came back before the
// search): every search answers what a row-by-row reading of the view
// finds; a quiet view is not indexed anew at every search.
TEST(TabdbViewSearchModel, GroupsAfterCountsMovedAndCameBackAnswerTheFilesRows)
{
    struct Case {
        const char *name;
        bool removed;     // the file removed (else cut short on its inode)
        bool same_inode;  // written back on the same inode
    } cases[] = {{"cut short, written back with other rows", false, true},
                 {"removed, written again with other rows", true, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir("/dev/shm");
        const std::string path = dir.file("db.origin");
        const long n = 12;
        auto text_of = [&](long base) {
            std::string t;
            for (long i = 0; i < n; i++) t += origin_line(base + i, 1, i);
            return t;
        };
        const std::string text = text_of(1000);
        write_file(path, text);
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        DbCursor v = db_select(t, "evid > 0", nullptr);
        ItemList *by = list_of_strings("orid", nullptr);
        v = db_group_by_keys(v, by, nullptr, 1);
        list_free(by, free);
        ASSERT_EQ(count_of(v), n) << take_queue();
        SearchCache *c = nullptr;
        long got = 0;
        EXPECT_EQ(searched(s, v, "orid", 1005, &c, &got), std::vector<long>{5});
        // Quiet: searches do not index the groups anew.
        const long builds = tabdb_index_rebuilds.load();
        for (int i = 0; i < 50; i++) searched(s, v, "orid", 1000 + i % n, &c, &got);
        EXPECT_EQ(tabdb_index_rebuilds.load(), builds) << "a quiet grouped view indexed anew";
        const size_t rl = text.size() / n;
        if (k.removed) ASSERT_EQ(unlink(path.c_str()), 0);
        else rewrite(path, text.substr(0, (n - 3) * rl), 2);
        EXPECT_EQ(count_of(t), k.removed ? 0 : n - 3);  // a look sees it, no search
        const std::string other = text_of(2000);
        if (k.same_inode) rewrite(path, other, 4);
        else write_file(path, other);
        EXPECT_EQ(count_of(t), n);
        for (long i = 0; i < n; i++) {
            EXPECT_EQ(scanned(v, "orid", 2000 + i), std::vector<long>{i});
            EXPECT_EQ(searched(s, v, "orid", 2000 + i, &c, &got), std::vector<long>{i}) << take_queue();
            EXPECT_EQ(searched(s, v, "orid", 1000 + i, &c, &got), std::vector<long>{}) << take_queue();
        }
        search_cache_free(&c);
        db_close(db);
    }
}

namespace {

long g_view_rereads = 0;

void count_rereads(bool done)
{
    if (done) g_view_rereads++;
}

} // namespace

// A selection over a table whose file was written a while ago, a quarter
// of its rows holding no number in the key field, searched with another
// look at the table between searches (a reader beside): the searches read
// none of its rows again while nothing changed, as a search of the table
// itself does not. A rewrite the looks see has the rows read again.
TEST(TabdbViewSearchModel, SearchesOfAQuietSelectionWithUnreadableRowsStayCheap)
{
    TempDir dir("/dev/shm");
    const std::string path = dir.file("db.origin");
    const long n = 400;
    std::string text;
    for (long i = 0; i < n; i++) {
        std::string line = origin_line(1000 + i, 1, i % 100);
        if (i % 4 == 1) {
            // the orid field spoilt: letters where its number is
            const std::string orid = std::to_string(1000 + i);
            line.replace(line.find(" " + orid + " ") + 1, orid.size(), std::string(orid.size(), 'x'));
        }
        text += line;
    }
    write_file(path, text);
    age_file(path);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor v = db_select(t, "evid > 0", nullptr);
    SearchCache *c = nullptr;
    long got = 0;
    EXPECT_EQ(searched(s, v, "orid", 1000, &c, &got), std::vector<long>{0});
    take_queue();
    g_view_rereads = 0;
    tabdb_index_reads = count_rereads;
    for (long i = 0; i < 40; i++) {
        const long row = (i * 12) % n;
        EXPECT_EQ(searched(s, v, "orid", 1000 + row, &c, &got), std::vector<long>{row});
        EXPECT_EQ(searched(s, v, "orid", 1001 + row, &c, &got), std::vector<long>{});
        count_of(t);
    }
    EXPECT_EQ(g_view_rereads, 0) << "rows of a quiet view read again";
    // Mended, its time moved on: read again, and answered.
    std::string mended = text;
    const std::string bad(4, 'x');
    mended.replace(mended.find(" " + bad + " ") + 1, bad.size(), "1001");
    overwrite_in_place(path, mended, 1);
    count_of(t);
    EXPECT_EQ(searched(s, v, "orid", 1001, &c, &got), std::vector<long>{1});
    EXPECT_GT(g_view_rereads, 0);
    tabdb_index_reads = nullptr;
    take_queue();
    search_cache_free(&c);
    db_close(db);
}

// A file system that keeps file times to two seconds: a row of a view's
// table rewritten at the same size within the tick of the look that took
// the file (its size and time as they were) is answered once the tick has
// passed, by a selection and by groups of one, whether a search or a count
// of the table looks first then. Every case is made within one tick, and
// checked once it passed.
TEST(TabdbViewSearchModel, ViewRowsRewrittenWithinACoarseTickAreAnsweredOnceItPassed)
{
    struct Case {
        const char *name;
        bool grouped;
        bool spoilt;     // the row held no number in its key field, mended
        bool count;      // a count of the table looks first once the tick passed
        long later;      // the rewrite's time moved on by seconds (no coarse clock)
        // made:
        std::unique_ptr<TempDir> dir;
        DbCursor db, s, v;
        SearchCache *cache = nullptr;
    } cases[] = {
        {"a selection, a row revised", false, false, false, 0, {}, {}, {}, {}},
        {"a selection, a spoilt row mended", false, true, false, 0, {}, {}, {}, {}},
        {"a selection, a row revised, counted first", false, false, true, 0, {}, {}, {}, {}},
        {"groups of a selection, a row revised", true, false, false, 0, {}, {}, {}, {}},
        {"groups of a selection, a row revised, counted first", true, false, true, 0, {}, {}, {}, {}},
        {"groups of a selection, a row revised with a later time", true, false, false, 10, {}, {}, {}, {}},
    };
    // (groups of a selection with a spoilt key are refused whole: no case)
    const long n = 12;
    auto text_with = [&](long orid, bool spoil) {
        std::string t;
        for (long i = 0; i < n; i++) {
            std::string line = origin_line(i == 3 ? orid : 1000 + i, 1, i);
            if (spoil && i == 3) {
                const std::string o = std::to_string(orid);
                line.replace(line.find(" " + o + " ") + 1, o.size(), std::string(o.size(), 'x'));
            }
            t += line;
        }
        return t;
    };
    auto write_at = [](const std::string &path, const std::string &text, time_t when) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
    };
    // The files' time: a second that leaves at least half a second to make
    // every case within its tick (a look then takes the file as written
    // within it), and at most a second and a half to wait for its end.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t tick = now.tv_nsec < 500000000 ? now.tv_sec - 1 : now.tv_sec;
    long got = 0;
    for (Case &k : cases) {
        SCOPED_TRACE(k.name);
        k.dir = std::make_unique<TempDir>("/dev/shm");
        const std::string path = k.dir->file("db.origin");
        write_at(path, text_with(1003, k.spoilt), tick);
        ASSERT_EQ(db_open(k.dir->file("db").c_str(), "r", &k.db), 0) << take_queue();
        DbCursor t = db_locate(k.db, nullptr, "origin", nullptr, nullptr);
        k.s = db_locate(k.db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        k.v = db_select(t, "evid > 0", nullptr);
        if (k.grouped) {
            ItemList *by = list_of_strings("orid", nullptr);
            k.v = db_group_by_keys(k.v, by, nullptr, 1);
            list_free(by, free);
            ASSERT_GE(k.v.database, 0) << take_queue();
        }
        EXPECT_EQ(searched(k.s, k.v, "orid", 1004, &k.cache, &got), std::vector<long>{4}) << take_queue();
        take_queue();
        write_at(path, text_with(2003, false), tick + k.later);
    }
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec >= tick + 2) {
        for (Case &k : cases) {
            search_cache_free(&k.cache);
            db_close(k.db);
        }
        GTEST_SKIP() << "the cases took longer than the tick to make";
    }
    while (now.tv_sec < tick + 2) {
        usleep(20000);
        clock_gettime(CLOCK_REALTIME, &now);
    }
    for (Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.count) count_of(db_locate(k.db, nullptr, "origin", nullptr, nullptr));
        for (int look = 0; look < 2; look++) {
            EXPECT_EQ(searched(k.s, k.v, "orid", 2003, &k.cache, &got), std::vector<long>{3}) << look << take_queue();
            EXPECT_EQ(searched(k.s, k.v, "orid", 1003, &k.cache, &got), std::vector<long>{}) << look << take_queue();
        }
        EXPECT_EQ(scanned(k.v, "orid", 2003), std::vector<long>{3});
        search_cache_free(&k.cache);
        db_close(k.db);
    }
}

// Groups of a selection over a table whose file ends in half a row (a
// writer still adding it) or holds a spoilt row: quiet searches do not
// index the groups anew each time.
TEST(TabdbViewSearchModel, QuietGroupsOverAHalfRowAreNotIndexedAnewAtEverySearch)
{
    for (int kase = 0; kase < 2; kase++) {
        SCOPED_TRACE(kase == 0 ? "half a row at the end" : "a plain selection, half a row at the end");
        TempDir dir("/dev/shm");
        const std::string path = dir.file("db.origin");
        const long n = 2000;
        std::string text;
        for (long i = 0; i < n; i++) text += origin_line(1000 + i, 1, i % 100);
        const std::string half = origin_line(1000 + n, 1, 0);
        text += half.substr(0, half.size() / 2);
        write_file(path, text);
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        DbCursor v = db_select(t, "evid > 0", nullptr);
        if (kase == 0) {
            ItemList *by = list_of_strings("orid", nullptr);
            v = db_group_by_keys(v, by, nullptr, 1);
            list_free(by, free);
        }
        SearchCache *c = nullptr;
        long got = 0;
        EXPECT_EQ(searched(s, v, "orid", 1005, &c, &got), std::vector<long>{5}) << take_queue();
        const long builds = tabdb_index_rebuilds.load();
        for (int i = 0; i < 50; i++) searched(s, v, "orid", 1000 + i, &c, &got);
        EXPECT_EQ(tabdb_index_rebuilds.load(), builds) << "indexed anew " << tabdb_index_rebuilds.load() - builds << " times";
        take_queue();
        search_cache_free(&c);
        db_close(db);
    }
}

// Files written a while ago; a base row of a view spoilt in place (the
// file's time moved on), then mended at the same size with that time kept
// or set back, or by a mended copy renamed over with the spoilt file's
// time: no look sees the file changed. Searches of the view answer the
// mended row again at the next look, as searches of its table do; none of
// the rows stays out for good.
TEST(TabdbViewSearchModel, ViewRowsMendedWithTheFileTimeKeptAreAnswered)
{
    enum Mend { kKept, kSetBack, kRenamed };
    const struct Case {
        const char *name;
        int view;  // 0: a selection, 1: a selection of it, 2: a join of origin and assoc
        bool assoc; // the assoc row is spoilt (else the origin row)
        Mend mend;
    } cases[] = {
        {"a selection, time kept", 0, false, kKept},
        {"a selection of a selection, time kept", 1, false, kKept},
        {"a join, its assoc row mended, time kept", 2, true, kKept},
        {"a join, its origin row mended, time kept", 2, false, kKept},
        {"a selection, time set back", 0, false, kSetBack},
        {"a selection, a copy renamed over with the old time", 0, false, kRenamed},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir("/dev/shm");
        const std::string opath = dir.file("db.origin"), apath = dir.file("db.assoc");
        std::string ot, at;
        for (long i = 0; i < 20; i++) ot += origin_line(1000 + i, 1, i);
        for (long j = 0; j < 20; j++) at += assoc_line(j, 1000 + j);
        write_file(opath, ot);
        write_file(apath, at);
        age_file(opath);
        age_file(apath);
        const std::string &path = k.assoc ? apath : opath;
        const std::string &text = k.assoc ? at : ot;
        const long row = 7, rl = static_cast<long>(text.find('\n') + 1);
        std::string spoilt = text;
        spoilt[static_cast<size_t>(row * rl + 2)] = '\0';  // within orid
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor o = db_locate(db, nullptr, "origin", nullptr, nullptr);
        DbCursor a = db_locate(db, nullptr, "assoc", nullptr, nullptr);
        DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        DbCursor v = k.view == 2 ? db_join_views(o, a, nullptr, nullptr, 0, nullptr, nullptr) : db_select(o, "evid > 0", nullptr);
        if (k.view == 1) v = db_select(v, "nass < 50", nullptr);
        ASSERT_NE(v.table, DB_INVALID) << take_queue();
        const DbCursor base = k.assoc ? a : o;
        const char *field = k.view == 2 ? (k.assoc ? "assoc.orid" : "origin.orid") : "orid";
        SearchCache *vc = nullptr, *tc = nullptr;
        long got = 0;
        ASSERT_EQ(count_of(v), 20);
        const std::vector<long> before = searched(s, v, field, 1000 + row, &vc, &got);
        ASSERT_EQ(before.size(), 1u) << take_queue();
        EXPECT_EQ(searched(s, base, "orid", 1000 + row, &tc, &got), std::vector<long>{row});

        overwrite_in_place(path, spoilt, 5);
        count_of(base);
        EXPECT_EQ(searched(s, v, field, 1000 + row, &vc, &got), std::vector<long>{});
        EXPECT_EQ(searched(s, base, "orid", 1000 + row, &tc, &got), std::vector<long>{});
        log_clear_queue(0);
        if (k.mend == kRenamed) {
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            const std::string tmp = dir.file("new");
            write_file(tmp, text);
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, tmp.c_str(), times, 0), 0);
            ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
        } else {
            overwrite_in_place(path, text, k.mend == kSetBack ? -5 : 0);
        }
        for (int look = 0; look < 2; look++) {
            SCOPED_TRACE("look " + std::to_string(look));
            count_of(base);
            EXPECT_EQ(searched(s, base, "orid", 1000 + row, &tc, &got), std::vector<long>{row}) << "the table";
            EXPECT_EQ(searched(s, v, field, 1000 + row, &vc, &got), before) << "the view " << take_queue();
        }
        EXPECT_EQ(scanned(v, field, 1000 + row), before);
        ItemList *out = nullptr;
        EXPECT_EQ(db_search_unreadable(vc, &out), 0);
        list_free(out, nullptr);
        search_cache_free(&vc);
        search_cache_free(&tc);
        db_close(db);
    }
}

// Groups of an outer join whose second table has no rows (its file absent,
// or empty) or some, searched again and again while nothing changes: the
// quiet groups are not indexed anew at each search.
TEST(TabdbViewSearchModel, QuietGroupsOfAnOuterJoinAreNotIndexedAnew)
{
    const char *names[] = {"assoc file absent", "assoc file empty", "assoc with rows"};
    for (int kase = 0; kase < 3; kase++) {
        SCOPED_TRACE(names[kase]);
        TempDir dir("/dev/shm");
        const long n = 2000;
        std::string text, at;
        for (long i = 0; i < n; i++) text += origin_line(1000 + i, 1, i % 100);
        write_file(dir.file("db.origin"), text);
        if (kase == 1) write_file(dir.file("db.assoc"), "");
        if (kase == 2) {
            for (long i = 0; i < 50; i++) at += assoc_line(i, 1000 + i);
            write_file(dir.file("db.assoc"), at);
        }
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor ot = db_locate(db, nullptr, "origin", nullptr, nullptr);
        DbCursor atc = db_locate(db, nullptr, "assoc", nullptr, nullptr);
        DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        DbCursor j = db_join_views(ot, atc, nullptr, nullptr, 1, nullptr, nullptr);
        ASSERT_GE(j.database, 0) << take_queue();
        ItemList *by = list_of_strings("origin.orid", nullptr);
        DbCursor v = db_group_by_keys(j, by, nullptr, 1);
        list_free(by, free);
        ASSERT_GE(v.database, 0) << take_queue();
        SearchCache *c = nullptr;
        long got = 0;
        EXPECT_EQ(searched(s, v, "origin.orid", 1005, &c, &got), std::vector<long>{5}) << take_queue();
        const long builds = tabdb_index_rebuilds.load();
        for (int i = 0; i < 50; i++)
            EXPECT_EQ(searched(s, v, "origin.orid", 1000 + i, &c, &got), std::vector<long>{i}) << take_queue();
        EXPECT_EQ(tabdb_index_rebuilds.load(), builds) << "indexed anew";
        take_queue();
        search_cache_free(&c);
        db_close(db);
    }
}

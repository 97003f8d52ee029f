// Row puts and adds ended where a power cut could stop them: the write
// stand-in (preloaded) ends a child writer at its Nth write or flush of a
// file of the test's folder, keeping of a write what a cut could keep (the
// first page of a row that crosses a page boundary, the first half of a
// shorter write). After each: what a fresh reader finds, what a writer's
// open makes of it, and what a reader finds then.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

bool stand_in_loaded()
{
    return getenv("LD_PRELOAD") != nullptr &&
           strstr(getenv("LD_PRELOAD"), "qv_cut_write") != nullptr;
}

std::string row_of(long i, const char *auth = "W")
{
    return css_row("origin", {{"orid", std::to_string(i)},
                              {"evid", std::to_string(i)},
                              {"lat", std::to_string(10 + i % 50) + ".5"},
                              {"auth", auth + std::to_string(i)}});
}

std::string rows_text(long n)
{
    std::string text;
    for (long i = 0; i < n; i++) text += row_of(i) + "\n";
    return text;
}

// Forks a child that runs f (its exit status) with the stand-in watching
// the files in dir, set by the variable `what` (QV_CUT_STEP: cut at,
// QV_CUT_STOP: stop before) to their step-th write or flush; its pid.
pid_t stand_in_child(const std::string &dir, const char *what, long step, const std::function<int()> &f)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        setenv("QV_CUT_PATH", dir.c_str(), 1);
        setenv(what, std::to_string(step).c_str(), 1);
        _exit(f());
    }
    return pid;
}

// Runs f in a child with the stand-in set to cut at step; the child's exit
// status (86: cut there; 0: it ended before that step).
int cut_child(const std::string &dir, long step, const std::function<int()> &f)
{
    const pid_t pid = stand_in_child(dir, "QV_CUT_STEP", step, f);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Every row of the table as a fresh open in mode reads it (checked); one
// text per row, "?" for a row refused.
std::vector<std::string> read_rows(const std::string &db_path, const char *mode, std::string *why)
{
    std::vector<std::string> rows;
    DbCursor db;
    if (db_open(db_path.c_str(), mode, &db) != 0) {
        *why = take_queue();
        return rows;
    }
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long n = -1;
    if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) != 0) *why += take_queue();
    for (long r = 0; r < n; r++) {
        t.record = r;
        char row[1024];
        if (db_get_checked_record(t, row, sizeof row) != 0) {
            *why += take_queue();
            rows.push_back("?");
        } else {
            rows.push_back(row);
        }
    }
    db_close(db);
    return rows;
}

// A put of row into row r of db through a writer's open of its own: 0, or
// 2 where the open failed and 3 where the put did.
int put_row(const std::string &db, long r, const std::string &row)
{
    DbCursor d;
    if (db_open(db.c_str(), "r+", &d) != 0) return 2;
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    t.record = r;
    const bool ok = db_put_record(t, row.c_str()) == 0;
    db_close(d);
    return ok ? 0 : 3;
}

// The record file made and cleared, as after earlier puts.
void make_record(const std::string &db)
{
    ASSERT_EQ(put_row(db, 0, row_of(0)), 0) << take_queue();
}

// A folder of the case's own and the table db.origin the case writes in
// it: rl bytes a row with its newline, n rows of which row r is the first
// that crosses the first page boundary, and the row the puts write there.
struct CutTable {
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    const long rl = static_cast<long>(row_of(0).size()) + 1;
    const long r = 4096 / rl, n = r + 3;
    const std::string new_row = row_of(900, "NEW");
};

// Whether the record beside the table holds a put that did not end.
bool record_pending(const std::string &file)
{
    const std::string rec = read_file(file + "-rollback");
    return rec.size() >= 16 && rec.compare(0, 14, "tabdb-rollback") == 0;
}

}  // namespace

// A row that crosses a page boundary, put in place and cut at each write
// and flush of the put (the first time its record file is made, and once
// it is there): a reader reads the row old or new, never torn, and the
// table file stays as it was while it reads; a writer's open puts a torn
// row back to its old bytes, after which the file is byte for byte the old
// table or the new one and readers read what the first reader read. Ended
// only after its last step, the put is whole and leaves no record.
TEST(TabdbPowerCut, RowPutCutAtEachStep)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    const CutTable tab;
    ASSERT_GT((tab.r + 1) * tab.rl - 1, 4096);
    const std::string old_text = rows_text(tab.n);
    std::string new_text = old_text;
    new_text.replace(static_cast<size_t>(tab.r * tab.rl), static_cast<size_t>(tab.rl - 1), tab.new_row);
    for (bool made : {false, true}) {
        SCOPED_TRACE(made ? "record file there" : "record file made by the put");
        long step = 1;
        bool torn_seen = false;
        for (;; step++) {
            SCOPED_TRACE("cut at step " + std::to_string(step));
            ASSERT_LT(step, 20) << "the put never ended";
            write_file(tab.file, old_text);
            if (!made) unlink((tab.file + "-rollback").c_str());
            const int rc = cut_child(tab.dir.path(), step, [&] { return put_row(tab.db, tab.r, tab.new_row); });
            if (rc == 0) break;
            ASSERT_EQ(rc, 86);
            const std::string left = read_file(tab.file);
            if (left != old_text && left != new_text) torn_seen = true;
            std::string why;
            const std::vector<std::string> first = read_rows(tab.db, "r", &why);
            ASSERT_EQ(static_cast<long>(first.size()), tab.n) << why;
            for (long i = 0; i < tab.n; i++) {
                if (i != tab.r) {
                    EXPECT_EQ(first[static_cast<size_t>(i)], row_of(i)) << "row " << i;
                }
            }
            EXPECT_TRUE(first[static_cast<size_t>(tab.r)] == row_of(tab.r) || first[static_cast<size_t>(tab.r)] == tab.new_row)
                << "row " << tab.r << " read as " << first[static_cast<size_t>(tab.r)] << why;
            EXPECT_EQ(read_file(tab.file), left) << "a reader changed the table";
            // A writer's open settles the row.
            const std::vector<std::string> settled = read_rows(tab.db, "r+", &why);
            const std::string now = read_file(tab.file);
            EXPECT_TRUE(now == old_text || now == new_text) << "the table is neither the old one nor the new one";
            EXPECT_EQ(settled, first);
            EXPECT_EQ(read_rows(tab.db, "r", &why), first) << why;
            // What the cut left of the record is not taken for a put
            // later: another row's put leaves the settled row alone.
            ASSERT_NO_FATAL_FAILURE(make_record(tab.db));
            EXPECT_EQ(read_file(tab.file), now);
            EXPECT_FALSE(record_pending(tab.file));
        }
        EXPECT_GE(step, 5) << "fewer writes and flushes than a put needs";
        EXPECT_TRUE(torn_seen) << "no cut left a torn row";
        EXPECT_EQ(read_file(tab.file), new_text);
        EXPECT_FALSE(record_pending(tab.file));
    }
}

// A put whose record cannot be kept (a folder the writer may not add to,
// a file-size limit that stops the record's write though not the row's)
// is refused with the reason, and the table is as it was. Under the limit
// (which root is held to as well) the put runs in a child.
TEST(TabdbPowerCut, PutWithoutRoomForItsRecordIsRefused)
{
    struct Case {
        const char *what;
        const char *reason;
        bool limit;
    };
    for (const Case &c : {Case{"a folder that takes no new file", "(Permission denied)", false},
                          Case{"a file-size limit inside the record", "(File too large)", true}}) {
        SCOPED_TRACE(c.what);
        if (!c.limit && geteuid() == 0) {
            std::cout << "skipped (root may add to any folder): " << c.what << "\n";
            continue;
        }
        TempDir dir;
        const std::string sub = dir.file("ro");
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        const std::string db = sub + "/db", file = db + ".origin";
        write_file(file, rows_text(3));
        if (!c.limit) ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
        const long rl = static_cast<long>(row_of(0).size()) + 1;
        const int rc = cut_child("", 0, [&] {
            if (c.limit) {
                // Room for row 1 where it is, not for its record (a
                // header and two rows).
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit lim;
                if (getrlimit(RLIMIT_FSIZE, &lim) != 0) return 4;
                lim.rlim_cur = static_cast<rlim_t>(2 * rl + 10);
                if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 4;
            }
            DbCursor d;
            if (db_open(db.c_str(), "r+", &d) != 0) return 2;
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            t.record = 1;
            const bool refused = db_put_record(t, row_of(7).c_str()) == DB_INVALID;
            const std::string msg = take_queue();
            db_close(d);
            if (!refused) return 5;
            if (msg.find("-rollback") == std::string::npos || msg.find(c.reason) == std::string::npos) {
                fprintf(stderr, "message: %s\n", msg.c_str());
                return 6;
            }
            return 0;
        });
        EXPECT_EQ(rc, 0);
        chmod(sub.c_str(), 0755);
        EXPECT_EQ(read_file(file), rows_text(3));
    }
}

// An add cut at each of its writes: a reader counts only whole rows (a
// torn prefix is no row), and the next add cuts what the cut left back
// and takes its place; the table is then the rows before and the new one.
TEST(TabdbPowerCut, AddCutAtEachStep)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    const long rl = static_cast<long>(row_of(0).size()) + 1;
    for (long base : {0L, 3L, 4096 / rl}) {
        SCOPED_TRACE("rows before: " + std::to_string(base));
        long step = 1;
        for (;; step++) {
            SCOPED_TRACE("cut at step " + std::to_string(step));
            ASSERT_LT(step, 10) << "the add never ended";
            write_file(file, rows_text(base));
            const int rc = cut_child(dir.path(), step, [&] {
                DbCursor d;
                if (db_open(db.c_str(), "r+", &d) != 0) return 2;
                DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
                return db_add_record(t, row_of(base).c_str()) == base ? 0 : 3;
            });
            if (rc == 0) break;
            ASSERT_EQ(rc, 86);
            std::string why;
            const std::vector<std::string> seen = read_rows(db, "r", &why);
            EXPECT_EQ(static_cast<long>(seen.size()), base) << why;
            age_file(file);  // the system started again since
            DbCursor d;
            ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0);
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            EXPECT_EQ(db_add_record(t, row_of(base).c_str()), base) << take_queue();
            db_close(d);
            EXPECT_EQ(read_file(file), rows_text(base + 1));
        }
        EXPECT_GE(step, 2);
        EXPECT_EQ(read_file(file), rows_text(base + 1));
    }
}

namespace {

// Row r as a fresh open in mode reads it (checked); "?" and why when not.
std::string read_one(const std::string &db, const char *mode, long r)
{
    DbCursor d;
    if (db_open(db.c_str(), mode, &d) != 0) return "?" + take_queue();
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    t.record = r;
    char row[1024];
    std::string s = db_get_checked_record(t, row, sizeof row) == 0 ? std::string(row) : "?" + take_queue();
    db_close(d);
    return s;
}

// A put of text into row r of db ended by the stand-in at step (1 the
// record's write, 2 its flush, 3 the row's write, 4 the row's flush); a
// whole put of row 0 as it is makes the record file first.
int cut_put(const std::string &dir, const std::string &db, long r, const std::string &text, long step)
{
    const int made = put_row(db, 0, row_of(0));
    if (made != 0) return -made;
    return cut_child(dir, step, [&] { return put_row(db, r, text); });
}

// The put of tab's new row into row r cut at the row's write, into the
// table as the case wrote it: the file it left, which is torn.
void tear_row(const CutTable &tab, std::string *torn)
{
    ASSERT_EQ(cut_put(tab.dir.path(), tab.db, tab.r, tab.new_row, 3), 86);
    *torn = read_file(tab.file);
    ASSERT_NE(*torn, rows_text(tab.n));
}

}  // namespace

// A put cut short, then the table replaced by another program (its own
// copy renamed over, the row as the put meant it, two rows more): the
// record is of another file. A reader reads what the new file holds, and
// a writer's open leaves that file as it is and clears the record.
TEST(TabdbPowerCut, RecordOfAReplacedTableIsNotApplied)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    const CutTable tab;
    for (long step : {3L, 4L}) {
        SCOPED_TRACE("cut at step " + std::to_string(step));
        write_file(tab.file, rows_text(tab.n));
        ASSERT_EQ(cut_put(tab.dir.path(), tab.db, tab.r, tab.new_row, step), 86);
        ASSERT_TRUE(record_pending(tab.file));
        std::string other = rows_text(tab.n + 2);
        other.replace(static_cast<size_t>(tab.r * tab.rl), tab.new_row.size(), tab.new_row);
        write_file(tab.file + ".tmp", other);
        ASSERT_EQ(rename((tab.file + ".tmp").c_str(), tab.file.c_str()), 0);
        EXPECT_EQ(read_one(tab.db, "r", tab.r), tab.new_row) << "a reader read a row the file does not hold";
        EXPECT_EQ(read_one(tab.db, "r+", tab.r), tab.new_row);
        EXPECT_EQ(read_file(tab.file), other) << "a writer's open wrote into another program's table";
        EXPECT_FALSE(record_pending(tab.file));
    }
}

// A record that cannot be trusted (here: one anyone may write, beside a
// table only its owner may write) is neither read nor rolled back, even
// when it is whole and the row torn: the open reads the file's bytes, and
// a writer's open leaves the file as it is.
TEST(TabdbPowerCut, UntrustedRecordIsNeverApplied)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    const CutTable tab;
    write_file(tab.file, rows_text(tab.n));
    ASSERT_EQ(chmod(tab.file.c_str(), 0600), 0);
    std::string torn;
    ASSERT_NO_FATAL_FAILURE(tear_row(tab, &torn));
    ASSERT_TRUE(record_pending(tab.file));
    ASSERT_EQ(chmod((tab.file + "-rollback").c_str(), 0666), 0);
    EXPECT_NE(read_one(tab.db, "r", tab.r), row_of(tab.r)) << "the record's old bytes were read";
    EXPECT_NE(read_one(tab.db, "r+", tab.r), row_of(tab.r));
    EXPECT_EQ(read_file(tab.file), torn) << "an untrusted record was rolled back";
}

// A table reached by two names (a symbolic link from another folder): a
// put cut through one name is settled through either, as the record lies
// beside the real file: every read through both names finds the row old
// or new, never torn, and a writer's open through the other name puts the
// old bytes back.
TEST(TabdbPowerCut, LinkedTableHasOneRecord)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    const std::string file = dir.file("a/db.origin");
    ASSERT_EQ(symlink("../a/db.origin", dir.file("b/db.origin").c_str()), 0);
    const long rl = static_cast<long>(row_of(0).size()) + 1;
    const long n = 4096 / rl + 3, r = 4096 / rl;
    const std::string old_row = row_of(r), new_row = row_of(900, "NEW");
    for (long step = 1; step <= 4; step++) {
        SCOPED_TRACE("cut at step " + std::to_string(step));
        write_file(file, rows_text(n));
        ASSERT_EQ(cut_put(dir.path(), dir.file("b/db"), r, new_row, step), 86);
        for (const char *name : {"a/db", "b/db"}) {
            const std::string got = read_one(dir.file(name), "r", r);
            EXPECT_TRUE(got == old_row || got == new_row) << name << " read " << got;
        }
        const std::string settled = read_one(dir.file("a/db"), "r+", r);
        EXPECT_TRUE(settled == old_row || settled == new_row) << settled;
        EXPECT_EQ(read_one(dir.file("b/db"), "r", r), settled);
        const std::string now = read_file(file);
        EXPECT_TRUE(now == rows_text(n) || now.find(new_row) != std::string::npos) << "the table is torn";
        struct stat st;
        EXPECT_NE(lstat(dir.file("b/db.origin-rollback").c_str(), &st), 0) << "a second record beside the link";
    }
}

// A cut that also drops every write no flush covered yet (the stand-in's
// QV_CUT_DROP), at each step of a put and once it was reported done: the
// row reads old or new, and new once the put was reported done, before
// and after a writer's open. A put that relied on its record or its row
// before flushing it shows here.
TEST(TabdbPowerCut, CutDroppingUnflushedWrites)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    const CutTable tab;
    const std::string done = tab.dir.path() + ".done";
    const std::string old_row = row_of(tab.r);
    bool reported_seen = false;
    for (long step = 1;; step++) {
        SCOPED_TRACE("cut at step " + std::to_string(step));
        ASSERT_LT(step, 20) << "the put never ended";
        write_file(tab.file, rows_text(tab.n));
        unlink(done.c_str());
        ASSERT_NO_FATAL_FAILURE(make_record(tab.db));
        const int rc = cut_child(tab.dir.path() + "/", step, [&] {
            setenv("QV_CUT_DROP", "1", 1);
            DbCursor d;
            if (db_open(tab.db.c_str(), "r+", &d) != 0) return 2;
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            t.record = tab.r;
            if (db_put_record(t, tab.new_row.c_str()) != 0) return 3;
            // Reported done: noted outside the watched folder, then a
            // write in it where the last cut falls.
            int fd = open(done.c_str(), O_WRONLY | O_CREAT, 0600);
            if (fd < 0) return 4;
            close(fd);
            write_file(tab.dir.file("after"), "after the put");
            return 0;
        });
        if (rc == 0) break;
        ASSERT_EQ(rc, 86);
        const bool reported = access(done.c_str(), F_OK) == 0;
        reported_seen = reported_seen || reported;
        for (const char *mode : {"r", "r+", "r"}) {
            const std::string got = read_one(tab.db, mode, tab.r);
            if (reported) {
                EXPECT_EQ(got, tab.new_row) << mode << ": a put reported done was lost";
            } else {
                EXPECT_TRUE(got == old_row || got == tab.new_row) << mode << " read " << got;
            }
        }
    }
    EXPECT_TRUE(reported_seen) << "no cut after the put was reported done";
    unlink(done.c_str());
}

namespace {

// Row i of the table after the rows written by the power-cut cases: every
// row as rows_text has it, row r old or put, and one more row (the add)
// that a cut may have lost.
struct CutRows {
    long n, r;
    std::string old_row, new_row, added;
};

// Whether rows (as read_rows gives them) are what a cut may leave: the
// rows before, row r old or new (new once the put was reported done), and
// the added row or nothing in its place.
std::string cut_rows_wrong(const std::vector<std::string> &rows, const CutRows &c, bool put_done)
{
    if (static_cast<long>(rows.size()) != c.n && static_cast<long>(rows.size()) != c.n + 1)
        return std::to_string(rows.size()) + " rows";
    for (long i = 0; i < static_cast<long>(rows.size()); i++) {
        const std::string &got = rows[static_cast<size_t>(i)];
        if (i == c.r) {
            if (got != c.new_row && (put_done || got != c.old_row)) return "row " + std::to_string(i) + " reads " + got;
        } else {
            if (got != (i == c.n ? c.added : row_of(i))) return "row " + std::to_string(i) + " reads " + got;
        }
    }
    return "";
}

// A child that runs f with the stand-in set to stop it before its step-th
// write or flush of a file in dir; returns once it stopped there (its pid),
// or -1 when it ended first.
pid_t stopped_child(const std::string &dir, long step, const std::function<int()> &f)
{
    const pid_t pid = stand_in_child(dir, "QV_CUT_STOP", step, f);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return -1;
    return pid;
}

// Continues a stopped child and waits for it: its exit status.
int continue_child(pid_t pid)
{
    kill(pid, SIGCONT);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

// An add and a put of a row inside the table, in both orders, cut at each
// of their writes and flushes, the cut also dropping every write no flush
// covered (an add is not flushed: the table may come back shorter than
// the put found it): every row reads as it was or as written, the put's
// row new once the put was reported done, in a reader's open, a writer's
// open (which settles it) and a reader's after it. Among the states: the
// put's row torn in a file that lost the add made before it.
TEST(TabdbPowerCut, AddAndPutCutWithTheAddDropped)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin"), done = dir.path() + ".done";
    const long rl = static_cast<long>(row_of(0).size()) + 1;
    const long n = 4096 / rl + 3;
    struct Case {
        const char *what;
        bool add_first;
        long r;
    };
    for (const Case &c : {Case{"add, then put a row on the first page", true, 4},
                          Case{"add, then put the row across the page boundary", true, 4096 / rl},
                          Case{"put a row on the first page, then add", false, 4},
                          Case{"put the row across the page boundary, then add", false, 4096 / rl}}) {
        SCOPED_TRACE(c.what);
        const CutRows rows{n, c.r, row_of(c.r), row_of(900, "NEW"), row_of(n, "ADD")};
        bool torn_in_shorter = false, reported_seen = false;
        for (long step = 1;; step++) {
            SCOPED_TRACE("cut at step " + std::to_string(step));
            ASSERT_LT(step, 20) << "the writes never ended";
            write_file(file, rows_text(n));
            make_record(db);
            unlink(done.c_str());
            const int rc = cut_child(dir.path() + "/", step, [&] {
                setenv("QV_CUT_DROP", "1", 1);
                DbCursor d;
                if (db_open(db.c_str(), "r+", &d) != 0) return 2;
                DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
                if (c.add_first && db_add_record(t, rows.added.c_str()) != n) return 3;
                t.record = c.r;
                if (db_put_record(t, rows.new_row.c_str()) != 0) return 4;
                // Reported done: noted outside the watched folder.
                int fd = open(done.c_str(), O_WRONLY | O_CREAT, 0600);
                if (fd < 0) return 5;
                close(fd);
                t.record = DB_ALL;
                if (!c.add_first && db_add_record(t, rows.added.c_str()) != n) return 6;
                // A last write in the folder where the last cut falls.
                write_file(dir.file("after"), "after the writes");
                return 0;
            });
            if (rc == 0) break;
            ASSERT_EQ(rc, 86);
            const bool reported = access(done.c_str(), F_OK) == 0;
            reported_seen = reported_seen || reported;
            const std::string left = read_file(file);
            if (static_cast<long>(left.size()) < (n + 1) * rl && record_pending(file) &&
                left.compare(static_cast<size_t>(c.r * rl), static_cast<size_t>(rl - 1), rows.old_row) != 0 &&
                left.compare(static_cast<size_t>(c.r * rl), static_cast<size_t>(rl - 1), rows.new_row) != 0)
                torn_in_shorter = true;
            for (const char *mode : {"r", "r+", "r"}) {
                std::string why;
                const std::vector<std::string> got = read_rows(db, mode, &why);
                EXPECT_EQ(cut_rows_wrong(got, rows, reported), "") << mode << ": " << why;
            }
            // What the cut left of the record is not taken for a put
            // later: another row's put leaves the rest as they are.
            const std::string settled = read_file(file);
            make_record(db);
            EXPECT_EQ(read_file(file), settled);
            EXPECT_FALSE(record_pending(file));
        }
        EXPECT_TRUE(reported_seen) << "no cut after the put was reported done";
        if (c.add_first) {
            EXPECT_TRUE(torn_in_shorter) << "no cut left the put's row torn in a file that lost the add";
        }
    }
    unlink(done.c_str());
}

// A torn row whose bytes another program then wrote over where they stand
// (an editor saving in place: the whole row, or one field of it) holds
// neither the old bytes nor the new ones: it is that program's row, read
// as it is and kept by a writer's open, which clears the record.
TEST(TabdbPowerCut, TornRowRewrittenByAnotherProgramIsKept)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    const CutTable tab;
    struct Case {
        const char *what;
        std::string edit;  // written at the row's start
    };
    std::string one_field = row_of(tab.r);
    const size_t auth = one_field.find("W" + std::to_string(tab.r));
    ASSERT_NE(auth, std::string::npos);
    for (const Case &c : {Case{"the whole row", row_of(777, "EDIT")}, Case{"one field", "ZZZZZ"}}) {
        SCOPED_TRACE(c.what);
        write_file(tab.file, rows_text(tab.n));
        ASSERT_EQ(cut_put(tab.dir.path(), tab.db, tab.r, tab.new_row, 3), 86);
        ASSERT_TRUE(record_pending(tab.file));
        std::string text = read_file(tab.file);
        const size_t at = static_cast<size_t>(tab.r * tab.rl) + (c.edit.size() == static_cast<size_t>(tab.rl - 1) ? 0 : auth);
        text.replace(at, c.edit.size(), c.edit);
        overwrite_in_place(tab.file, text, 1);
        const std::string edited = text.substr(static_cast<size_t>(tab.r * tab.rl), static_cast<size_t>(tab.rl - 1));
        EXPECT_EQ(read_one(tab.db, "r", tab.r), edited);
        EXPECT_EQ(read_one(tab.db, "r+", tab.r), edited);
        EXPECT_EQ(read_file(tab.file), text) << "a writer's open put back bytes over another program's";
        EXPECT_FALSE(record_pending(tab.file));
    }
}

// A second process that opens the table for writing while a put is under
// way (stopped after its record reached the disk, before its row was
// written) reads the row's old bytes and leaves the record, which the put
// still needs; its add and its put wait for the put's turn. Continued,
// the put ends; everything written is there.
TEST(TabdbPowerCut, OpenForWritingDuringAPutLeavesItsRecord)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    const long n = 6, r = 2;
    const std::string new_row = row_of(900, "NEW"), other = row_of(901, "OTHER"), added = row_of(n, "ADD");
    write_file(file, rows_text(n));
    make_record(db);
    // Steps: 1 the record's write, 2 its flush, 3 the row's write.
    const pid_t pid = stopped_child(dir.path() + "/", 3, [&] { return put_row(db, r, new_row); });
    ASSERT_GT(pid, 0) << "the put ended before its row's write";
    ASSERT_TRUE(record_pending(file));
    EXPECT_EQ(read_one(db, "r+", r), row_of(r));
    EXPECT_TRUE(record_pending(file)) << "an open for writing cleared the record of a put under way";
    EXPECT_EQ(read_file(file), rows_text(n));
    // An add and a put of another open wait for the put's turn.
    std::atomic<int> ended{0};
    long got_add = -1;
    int got_put = -1;
    std::thread adder([&] {
        DbCursor d;
        if (db_open(db.c_str(), "r+", &d) != 0) return;
        DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        got_add = db_add_record(t, added.c_str());
        db_close(d);
        ended++;
    });
    std::thread putter([&] {
        DbCursor d;
        if (db_open(db.c_str(), "r+", &d) != 0) return;
        DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        t.record = 0;
        got_put = db_put_record(t, other.c_str());
        db_close(d);
        ended++;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ended.load(), 0) << "an add or a put did not wait for the put under way";
    EXPECT_EQ(continue_child(pid), 0);
    adder.join();
    putter.join();
    EXPECT_EQ(got_add, n) << take_queue();
    EXPECT_EQ(got_put, 0) << take_queue();
    std::string want = rows_text(n) + added + "\n";
    const long rl = static_cast<long>(row_of(0).size()) + 1;
    want.replace(static_cast<size_t>(r * rl), new_row.size(), new_row);
    want.replace(0, other.size(), other);
    EXPECT_EQ(read_file(file), want);
    EXPECT_FALSE(record_pending(file));
}

// A torn row found by an open for writing in a process under a file-size
// limit below the row (SIGXFSZ left as it is): its old bytes cannot be put
// back, which fails quietly instead of ending the process; the row reads
// old, and the record stays for the next writer, which puts them back.
TEST(TabdbPowerCut, RollBackUnderAFileSizeLimit)
{
    if (!stand_in_loaded()) GTEST_SKIP() << "the write stand-in is not preloaded (a sanitizer build)";
    const CutTable tab;
    write_file(tab.file, rows_text(tab.n));
    std::string torn;
    ASSERT_NO_FATAL_FAILURE(tear_row(tab, &torn));
    const int rc = cut_child("", 0, [&] {
        struct rlimit lim;
        if (getrlimit(RLIMIT_FSIZE, &lim) != 0) return 4;
        lim.rlim_cur = static_cast<rlim_t>(tab.r * tab.rl - 1);
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 4;
        const std::string got = read_one(tab.db, "r+", tab.r);
        if (got != row_of(tab.r)) {
            fprintf(stderr, "read %s\n", got.c_str());
            return 5;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(tab.file), torn);
    EXPECT_TRUE(record_pending(tab.file));
    EXPECT_EQ(read_one(tab.db, "r+", tab.r), row_of(tab.r));
    EXPECT_EQ(read_file(tab.file), rows_text(tab.n));
}

// Row puts and adds ended where a power cut could stop them: the write
// stand-in (preloaded) ends a child writer at its Nth write or flush of a
// file of the test's folder, keeping of a write what a cut could keep (the
// first page of a row that crosses a page boundary, the first half of a
// shorter write). After each: what a fresh reader finds, what a writer's
// open makes of it, and what a reader finds then.
#include <signal.h>
#include <sys/wait.h>

#include <functional>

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

// Runs f in a child with the stand-in set to cut at step; the child's exit
// status (86: cut there; 0: it ended before that step).
int cut_child(const std::string &dir, long step, const std::function<int()> &f)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        setenv("QV_CUT_PATH", dir.c_str(), 1);
        setenv("QV_CUT_STEP", std::to_string(step).c_str(), 1);
        _exit(f());
    }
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

// Whether the record beside the table holds a put that did not end.
bool record_pending(const std::string &file)
{
    const std::string rec = read_file(file + "-rollback");
    return rec.size() >= 16 && rec.compare(0, 15, "tabdb-rollback1") == 0;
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
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    const long rl = static_cast<long>(row_of(0).size()) + 1;
    // The first row that crosses the first page boundary.
    const long r = 4096 / rl;
    ASSERT_GT((r + 1) * rl - 1, 4096);
    const long n = r + 3;
    const std::string old_text = rows_text(n);
    const std::string new_row = row_of(900, "NEW");
    std::string new_text = old_text;
    new_text.replace(static_cast<size_t>(r * rl), static_cast<size_t>(rl - 1), new_row);
    for (bool made : {false, true}) {
        SCOPED_TRACE(made ? "record file there" : "record file made by the put");
        long step = 1;
        bool torn_seen = false;
        for (;; step++) {
            SCOPED_TRACE("cut at step " + std::to_string(step));
            ASSERT_LT(step, 20) << "the put never ended";
            write_file(file, old_text);
            if (!made) unlink((file + "-rollback").c_str());
            const int rc = cut_child(dir.path(), step, [&] {
                DbCursor d;
                if (db_open(db.c_str(), "r+", &d) != 0) return 2;
                DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
                t.record = r;
                return db_put_record(t, new_row.c_str()) == 0 ? 0 : 3;
            });
            if (rc == 0) break;
            ASSERT_EQ(rc, 86);
            const std::string left = read_file(file);
            if (left != old_text && left != new_text) torn_seen = true;
            std::string why;
            const std::vector<std::string> first = read_rows(db, "r", &why);
            ASSERT_EQ(static_cast<long>(first.size()), n) << why;
            for (long i = 0; i < n; i++) {
                if (i != r) {
                    EXPECT_EQ(first[static_cast<size_t>(i)], row_of(i)) << "row " << i;
                }
            }
            EXPECT_TRUE(first[static_cast<size_t>(r)] == row_of(r) || first[static_cast<size_t>(r)] == new_row)
                << "row " << r << " read as " << first[static_cast<size_t>(r)] << why;
            EXPECT_EQ(read_file(file), left) << "a reader changed the table";
            // A writer's open settles the row.
            const std::vector<std::string> settled = read_rows(db, "r+", &why);
            const std::string now = read_file(file);
            EXPECT_TRUE(now == old_text || now == new_text) << "the table is neither the old one nor the new one";
            EXPECT_EQ(settled, first);
            EXPECT_EQ(read_rows(db, "r", &why), first) << why;
            // What the cut left of the record is not taken for a put
            // later: another row's put leaves the settled row alone.
            DbCursor d;
            ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0);
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            t.record = 0;
            ASSERT_EQ(db_put_record(t, row_of(0).c_str()), 0) << take_queue();
            db_close(d);
            EXPECT_EQ(read_file(file), now);
            EXPECT_FALSE(record_pending(file));
        }
        EXPECT_GE(step, 5) << "fewer writes and flushes than a put needs";
        EXPECT_TRUE(torn_seen) << "no cut left a torn row";
        EXPECT_EQ(read_file(file), new_text);
        EXPECT_FALSE(record_pending(file));
    }
}

// A put whose record file cannot be made (a folder the writer may not
// add to) is refused with the reason, and the table is as it was.
TEST(TabdbPowerCut, PutWithoutRoomForItsRecordIsRefused)
{
    if (geteuid() == 0) GTEST_SKIP() << "root may add to any folder";
    TempDir dir;
    const std::string sub = dir.file("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string db = sub + "/db", file = db + ".origin";
    write_file(file, rows_text(3));
    ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    DbCursor d;
    ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0) << take_queue();
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    t.record = 1;
    EXPECT_EQ(db_put_record(t, row_of(7).c_str()), DB_INVALID);
    const std::string msg = take_queue();
    EXPECT_NE(msg.find("-rollback"), std::string::npos) << msg;
    EXPECT_NE(msg.find("(Permission denied)"), std::string::npos) << msg;
    db_close(d);
    chmod(sub.c_str(), 0755);
    EXPECT_EQ(read_file(file), rows_text(3));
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

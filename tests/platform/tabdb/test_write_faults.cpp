// Row writes that the file system refuses part-way: a file-size limit at
// every byte of a row (set in a child, SIGXFSZ ignored), a full file system
// (a small tmpfs, where the test may mount one), a writer killed between
// its writes. After each: what a fresh reader finds (the table as it was,
// nothing counted that was refused, every row valid) and a later write,
// which must be taken.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

std::string row_of(long i)
{
    return css_row("origin", {{"orid", std::to_string(i)}, {"evid", std::to_string(i)}, {"auth", "W" + std::to_string(i)}});
}

// Runs f in a child process; returns its exit status (-signal when killed).
int in_child(const std::function<int()> &f, int seconds = 10)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        _exit(f());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// What a fresh reader of the database finds: the row count, and every row
// checked; "" when a row is refused.
long reader_rows(const std::string &db_path, std::string *why)
{
    DbCursor db;
    if (db_open(db_path.c_str(), "r", &db) != 0) {
        *why = take_queue();
        return -1;
    }
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long n = -1;
    if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) != 0) *why = take_queue();
    for (long r = 0; r < n; r++) {
        t.record = r;
        char row[1024];
        if (db_get_checked_record(t, row, sizeof row) != 0 || row != row_of(r)) {
            *why += "row " + std::to_string(r) + ": " + take_queue();
            n = -2;
            break;
        }
    }
    db_close(db);
    return n;
}

// Adds row n in this process: the later write that must be taken.
bool add_row(const std::string &db_path, long n, std::string *why)
{
    DbCursor db;
    if (db_open(db_path.c_str(), "r+", &db) != 0) {
        *why = take_queue();
        return false;
    }
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long got = db_add_record(t, row_of(n).c_str());
    if (got != n) *why = "added as row " + std::to_string(got) + ": " + take_queue();
    db_close(db);
    return got == n;
}

// Puts row r as it is, in this process: the later put that must be taken.
bool put_row(const std::string &db_path, long r, std::string *why)
{
    DbCursor db;
    if (db_open(db_path.c_str(), "r+", &db) != 0) {
        *why = take_queue();
        return false;
    }
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    t.record = r;
    const bool ok = db_put_record(t, row_of(r).c_str()) == 0;
    if (!ok) *why = take_queue();
    db_close(db);
    return ok;
}

std::string rows_text(long n)
{
    std::string text;
    for (long i = 0; i < n; i++) text += row_of(i) + "\n";
    return text;
}

}  // namespace

// A file-size limit at every byte of an added row, of a row written in
// place and of the record a put keeps of the row's old bytes (the put of
// row 0, whose record is longer than the row): the add or the put is
// refused with the system's reason, the file is byte for byte what it was
// (no part of a row to refuse every later add, no row lacking only its
// newline for readers to count, no row half new), and a later add and put
// are taken. Rows that lack their newline at the start get one with the
// add, inside the same limits. The signal the limit raises is left as it
// is (it would end the process: the library holds it), or ignored.
TEST(TabdbWriteFaults, FileSizeLimitAtEveryByteOfARow)
{
    // Some thousand puts, each flushed twice: in memory where it can be.
    TempDir dir("/dev/shm");
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    const long rl = static_cast<long>(row_of(0).size()) + 1;
    const long base = 3;
    const long record = 64 + 2 * (rl - 1);
    struct Case {
        const char *what;
        bool in_place;
        bool no_newline;  // the file's last row lacks its newline
        bool in_record;   // the limit falls inside the put's record
        bool ignored;     // SIGXFSZ ignored
    };
    for (const Case &c : {Case{"append", false, false, false, true}, Case{"append after a row without its newline", false, true, false, true},
                          Case{"in place", true, false, false, true}, Case{"in the record", true, false, true, true},
                          Case{"append, the signal left alone", false, false, false, false},
                          Case{"append after a row without its newline, the signal left alone", false, true, false, false},
                          Case{"in place, the signal left alone", true, false, false, false},
                          Case{"in the record, the signal left alone", true, false, true, false}}) {
        SCOPED_TRACE(c.what);
        // One child per case (the limit never reaches this process), which
        // lowers the limit for each write and raises it again for the
        // reader and the later write.
        const int rc = in_child(
            [&] {
                if (c.ignored) signal(SIGXFSZ, SIG_IGN);
                struct rlimit was;
                if (getrlimit(RLIMIT_FSIZE, &was) != 0) return 3;
                // Every byte of what the write adds: the row, its newline,
                // and the newline the last row lacked; or of the record.
                const long bytes = c.in_record ? record : rl + (c.no_newline ? 1 : 0);
                for (long k = 0; k < bytes; k++) {
                    if (c.in_place && !c.in_record && k >= rl - 1) break;  // the row's newline is not written in place
                    // Past the record's head and the clear of its magic, the
                    // record's bytes are all alike: every ninth and the last
                    // ones. A row's bytes are each tried.
                    const bool alike = c.in_record && k >= 80 && k % 9 != 0;
                    if (alike && k < bytes - 2) continue;
                    std::string before = rows_text(base);
                    if (c.no_newline) before.pop_back();
                    write_file(file, before);
                    // Row base - 1 where it is; the record from its start,
                    // whether an earlier put left one or not.
                    if (c.in_record && k % 2 == 0) unlink((file + "-rollback").c_str());
                    const off_t start = c.in_record ? 0 : c.in_place ? (base - 1) * rl : static_cast<off_t>(before.size());
                    auto said = [&](const char *what, const std::string &more) {
                        fprintf(stderr, "limit at byte %ld of the row: %s %s\n", k, what, more.c_str());
                        return 10;
                    };
                    struct rlimit lim = was;
                    lim.rlim_cur = static_cast<rlim_t>(start + k);
                    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 4;
                    DbCursor d;
                    if (db_open(db.c_str(), "r+", &d) != 0) return 5;
                    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
                    long got;
                    if (c.in_place) {
                        t.record = c.in_record ? 0 : base - 1;
                        std::string other = row_of(900);
                        got = db_put_record(t, other.c_str());
                    } else {
                        got = db_add_record(t, row_of(base).c_str());
                    }
                    db_close(d);
                    if (setrlimit(RLIMIT_FSIZE, &was) != 0) return 6;
                    const std::string msg = take_queue();
                    if (got != DB_INVALID) return said("the write was taken", "");
                    if (msg.find("(File too large)") == std::string::npos) return said("message:", msg);
                    if (read_file(file) != before) return said("the file changed", "");
                    std::string why;
                    if (reader_rows(db, &why) != base) return said("a reader found other rows", why);
                    if (!add_row(db, base, &why)) return said("the later add was refused", why);
                    if (reader_rows(db, &why) != base + 1) return said("after the later add", why);
                    // What a refused put left of its record is taken.
                    if (c.in_place && !put_row(db, 0, &why)) return said("the later put was refused", why);
                    if (reader_rows(db, &why) != base + 1) return said("after the later put", why);
                    sigset_t pending;
                    if (sigpending(&pending) != 0 || sigismember(&pending, SIGXFSZ)) return said("SIGXFSZ is left pending", "");
                }
                return 0;
            },
            60);
        EXPECT_EQ(rc, 0);
    }
}

// A file system that fills inside an added row (a 64 KB tmpfs, filled up
// to the row's page): refused with "No space left on device", the table as
// it was; once room is freed, the next add is taken.
TEST(TabdbWriteFaults, FullFileSystemInsideARow)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs to fill needs root";
    TempDir dir;
    const std::string mnt = dir.file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    if (mount("qvtest", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const std::string db = mnt + "/db", file = db + ".origin", filler = mnt + "/filler";
    const long rl = static_cast<long>(row_of(0).size()) + 1;
    const long page = sysconf(_SC_PAGESIZE);
    // As many rows as fit in the first page: the next one crosses into a
    // page the file system no longer has.
    const long base = page / rl;
    for (long shift = 0; shift < 3; shift++) {
        SCOPED_TRACE(shift);
        const std::string before = rows_text(base - shift);
        write_file(file, before);
        {
            std::ofstream fill(filler, std::ios::binary | std::ios::trunc);
            std::string block(1024, 'x');
            while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
            }
        }
        for (long row = base - shift; row < base + 1; row++) {
            DbCursor d;
            ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0) << take_queue();
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            long got = db_add_record(t, row_of(row).c_str());
            db_close(d);
            const std::string msg = take_queue();
            if (got == row) continue;  // room left in the page
            EXPECT_EQ(got, DB_INVALID);
            EXPECT_NE(msg.find("(No space left on device)"), std::string::npos) << msg;
            EXPECT_EQ(read_file(file), rows_text(row));
            std::string why;
            EXPECT_EQ(reader_rows(db, &why), row) << why;
            // Room again: the next add is taken.
            ASSERT_EQ(unlink(filler.c_str()), 0);
            ASSERT_TRUE(add_row(db, row, &why)) << why;
            EXPECT_EQ(reader_rows(db, &why), row + 1) << why;
            break;
        }
        unlink(filler.c_str());
        unlink(file.c_str());
    }
}

// A writer killed at random moments while it adds rows and writes them in
// place: the rows a reader counts are all whole and valid, and the next
// add is taken.
TEST(TabdbWriteFaults, WriterKilledBetweenItsWrites)
{
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    write_file(file, rows_text(1));
    std::mt19937 rng(75);
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(10);
            DbCursor d;
            if (db_open(db.c_str(), "r+", &d) != 0) _exit(2);
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            for (;;) {
                long n = -1;
                if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) != 0) _exit(3);
                // Each row written again in place as it is, then the next
                // one added.
                t.record = n - 1;
                if (db_put_record(t, row_of(n - 1).c_str()) != 0) _exit(4);
                t.record = DB_ALL;
                if (db_add_record(t, row_of(n).c_str()) != n) _exit(5);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << WEXITSTATUS(status);
        std::string why;
        const long n = reader_rows(db, &why);
        ASSERT_GE(n, 1) << why;
        ASSERT_TRUE(add_row(db, n, &why)) << why;
        EXPECT_EQ(reader_rows(db, &why), n + 1) << why;
    }
}

// What a power cut leaves of rows appended but not yet on the disk: the
// file's new length with zeros where their bytes were, from the start of a
// row or inside one. A reader counts no torn row as good (the checked read
// refuses it); the next add, once the file has not changed for a while,
// cuts the zeros back, with the part of a row before them, and takes its
// row in their place (a tail written a moment ago is left to the program
// that may be writing it, the add refused). A row that lost only its line
// end keeps its text and gets the line end.
TEST(TabdbWriteFaults, ZerosAPowerCutLeftAtTheEnd)
{
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    const size_t rl = row_of(0).size() + 1;
    const long base = 3;
    struct Case {
        const char *what;
        long before;       // whole rows before the tail
        std::string tail;  // after rows 0 .. before-1
        long kept;         // rows the add builds upon
    };
    const std::string torn = row_of(base).substr(0, 40), torn0 = row_of(0).substr(0, 40);
    // A power cut that kept only a sector's worth of the first new row
    // (no zeros after it: the file's length came with that sector).
    const std::string prefix = row_of(base).substr(0, 28), prefix0 = row_of(0).substr(0, 28);
    const std::vector<Case> cases = {
        {"a row of zeros", base, std::string(rl, '\0'), base},
        {"three rows of zeros", base, std::string(3 * rl, '\0'), base},
        {"a row torn inside", base, torn + std::string(rl - torn.size(), '\0'), base},
        {"a row torn inside, then a row of zeros", base, torn + std::string(2 * rl - torn.size(), '\0'), base},
        {"a row that lost only its line end", base, row_of(base) + std::string(1, '\0'), base + 1},
        {"the first row torn to a prefix, no zeros", base, prefix, base},
        {"a row's text without its line end and one byte", base, row_of(base).substr(0, rl - 2), base},
        {"the file all zeros (its first add lost)", 0, std::string(2 * rl, '\0'), 0},
        {"row 0 torn inside", 0, torn0 + std::string(rl - torn0.size(), '\0'), 0},
        {"row 0 torn to a prefix, no zeros", 0, prefix0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file, rows_text(c.before) + c.tail);
        std::string why;
        // A tail of whole records' length is no good row; one shorter than
        // a record is not counted at all.
        const long whole = static_cast<long>(c.tail.size() / rl);
        if (whole > 0) {
            EXPECT_NE(reader_rows(db, &why), c.before + whole) << "a torn row read as good";
        } else {
            EXPECT_EQ(reader_rows(db, &why), c.before) << why;
        }
        if (c.kept == c.before && c.tail.find('\0') == std::string::npos) {
            // Written a moment ago, a row's first bytes may be a row
            // another program is still writing: the add leaves them and
            // is refused (zeros are no writer's bytes).
            EXPECT_FALSE(add_row(db, c.kept, &why));
            EXPECT_NE(why.find("another program may be adding a row"), std::string::npos) << why;
            EXPECT_EQ(read_file(file), rows_text(c.before) + c.tail);
        }
        age_file(file);
        ASSERT_TRUE(add_row(db, c.kept, &why)) << why;
        EXPECT_EQ(read_file(file), rows_text(c.kept + 1));
        EXPECT_EQ(reader_rows(db, &why), c.kept + 1) << why;
    }
}

// A row of zeros inside a table (the first of two adds lost, the second
// kept) is refused by the checked read, which says which row and why; the
// rows around it read, and an add goes after the last row.
TEST(TabdbWriteFaults, ZerosInsideATableAreNamed)
{
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    const size_t rl = row_of(0).size() + 1;
    for (bool line_end : {false, true}) {
        SCOPED_TRACE(line_end ? "its line end kept" : "no line end");
        std::string zeros(rl, '\0');
        if (line_end) zeros.back() = '\n';
        write_file(file, rows_text(2) + zeros + row_of(3) + "\n");
        DbCursor d;
        ASSERT_EQ(db_open(db.c_str(), "r", &d), 0);
        DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        long n = -1;
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0);
        EXPECT_EQ(n, 4);
        char row[1024];
        for (long r : {0L, 1L, 3L}) {
            t.record = r;
            EXPECT_EQ(db_get_checked_record(t, row, sizeof row), 0) << r << take_queue();
            EXPECT_EQ(std::string(row), row_of(r));
        }
        t.record = 2;
        EXPECT_EQ(db_get_checked_record(t, row, sizeof row), DB_INVALID);
        const std::string msg = take_queue();
        EXPECT_NE(msg.find("row 2 of table origin is malformed"), std::string::npos) << msg;
        EXPECT_NE(msg.find("its " + std::to_string(rl - 1) + " bytes are zeros"), std::string::npos) << msg;
        db_close(d);
    }
}

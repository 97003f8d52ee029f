// Writers that share one table file: processes and threads adding and
// putting rows at once, a child forked from a writer, a file already at the
// name of the record a put keeps beside the table, an add after a last row
// that lacks its newline.
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "tabdb_fixture.h"
#include "tabdb_testing.h"

using namespace tabdb_test;

namespace {

// Rows are made in the scratch record of one memory database, which
// threads take turns to use.
std::string row_of(long i, const std::string &auth = "W")
{
    static std::mutex scratch;
    std::lock_guard<std::mutex> g(scratch);
    return css_row("origin", {{"orid", std::to_string(i)}, {"evid", std::to_string(i)}, {"auth", auth + std::to_string(i)}});
}

std::string rows_text(long n)
{
    std::string text;
    for (long i = 0; i < n; i++) text += row_of(i) + "\n";
    return text;
}

// Adds rows (orid tag * 10000 + i) and, in the second half, every
// twentieth, puts one of the first `first` rows in place, through cursor t
// (the first half adds as fast as it can); each call that was
// reported done is noted in the report (a line written once it returned).
void add_and_put(DbCursor t, long tag, long adds, long first, int report)
{
    std::mt19937 rng(static_cast<unsigned>(tag));
    for (long i = 0; i < adds; i++) {
        const long id = tag * 10000 + i;
        DbCursor a = t;
        a.record = DB_ALL;
        const long got = db_add_record(a, row_of(id, "A").c_str());
        char line[96];
        int k = got >= 0 ? snprintf(line, sizeof line, "A %ld %ld\n", id, got) : snprintf(line, sizeof line, "E add\n");
        if (write(report, line, static_cast<size_t>(k)) != k) return;
        if (i >= adds / 2 && i % 20 == 0) {
            DbCursor p = t;
            p.record = static_cast<long>(rng() % static_cast<unsigned>(first));
            const bool ok = db_put_record(p, row_of(id, "P").c_str()) == 0;
            k = ok ? snprintf(line, sizeof line, "P %ld %ld\n", p.record, id) : snprintf(line, sizeof line, "E put\n");
            if (write(report, line, static_cast<size_t>(k)) != k) return;
        }
    }
}

// What the table must hold after the writers whose report this is: every
// add reported done at its reported row, no row lost or doubled, every
// row put holding one of the rows put there. "" when it does.
std::string check_report(const std::string &file, const std::string &report, long first)
{
    const std::string text = read_file(file);
    const long rl = static_cast<long>(row_of(0).size()) + 1;
    if (text.size() % static_cast<size_t>(rl) != 0) return "the file is no whole number of rows";
    const long n = static_cast<long>(text.size()) / rl;
    auto row = [&](long r) { return text.substr(static_cast<size_t>(r * rl), static_cast<size_t>(rl - 1)); };
    std::istringstream in(report);
    std::string kind;
    long adds = 0;
    std::map<long, std::set<std::string>> puts;
    std::set<long> taken;
    while (in >> kind) {
        if (kind == "E") {
            std::string what;
            in >> what;
            return "a writer's " + what + " was refused";
        }
        long a = 0, b = 0;
        in >> a >> b;
        if (kind == "A") {
            adds++;
            if (b < first || b >= n) return "add " + std::to_string(a) + " reported as row " + std::to_string(b);
            if (!taken.insert(b).second) return "two adds reported as row " + std::to_string(b);
            if (row(b) != row_of(a, "A")) return "add " + std::to_string(a) + " lost: row " + std::to_string(b) + " holds " + row(b);
        } else {
            puts[a].insert(row_of(b, "P"));
        }
    }
    if (n != first + adds) return std::to_string(n) + " rows where " + std::to_string(first + adds) + " were written";
    for (long r = 0; r < first; r++) {
        const auto p = puts.find(r);
        if (p == puts.end() ? row(r) != row_of(r) : p->second.count(row(r)) == 0) return "row " + std::to_string(r) + " holds " + row(r);
    }
    return "";
}

}  // namespace

// Two and four processes, some with two threads of their own opens or of
// one open, adding rows and putting rows in place into one table at once
// (started together): every add reported done is in the table at the row
// it was given, the table holds no other rows, and every row put holds a
// row one of them put there.
TEST(TabdbSharedWriters, ProcessesAddingAndPuttingAtOnceLoseNoRow)
{
    struct Case {
        const char *what;
        int processes, threads;
        bool shared_open;  // the threads of a process share one open
    };
    const long first = 20, adds = 400;
    for (const Case &c : {Case{"two processes", 2, 1, false}, Case{"four processes", 4, 1, false},
                          Case{"two processes of two threads with opens of their own", 2, 2, false},
                          Case{"two processes of two threads sharing an open", 2, 2, true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir("/dev/shm");  // puts flush twice
        const std::string db = dir.file("db"), file = dir.file("db.origin"), report = dir.file("report");
        write_file(file, rows_text(first));
        const int rep = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(rep, 0);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> kids;
        for (int p = 0; p < c.processes; p++) {
            const pid_t pid = fork();
            if (pid == 0) {
                alarm(60);
                close(go[1]);
                char b;
                if (read(go[0], &b, 1) != 0) _exit(3);
                DbCursor shared;
                if (db_open(db.c_str(), "r+", &shared) != 0) _exit(2);
                std::vector<std::thread> threads;
                for (int k = 0; k < c.threads; k++)
                    threads.emplace_back([&, k] {
                        DbCursor d = shared;
                        if (!c.shared_open && db_open(db.c_str(), "r+", &d) != 0) return;
                        add_and_put(db_locate(d, nullptr, "origin", nullptr, nullptr), 1 + p * 10 + k, adds, first, rep);
                    });
                for (auto &th : threads) th.join();
                _exit(0);
            }
            ASSERT_GT(pid, 0);
            kids.push_back(pid);
        }
        close(go[0]);
        close(go[1]);  // all start now
        for (pid_t pid : kids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        close(rep);
        const std::string said = read_file(report);
        EXPECT_EQ(check_report(file, said, first), "");
        EXPECT_EQ(static_cast<long>(std::count(said.begin(), said.end(), 'A')), c.processes * c.threads * adds);
    }
}

namespace {

// The descriptors of process pid that lead to path.
std::vector<int> descriptors_of(pid_t pid, const std::string &path)
{
    std::vector<int> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d) return fds;
    while (struct dirent *e = readdir(d)) {
        char target[4096];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) fds.push_back(atoi(e->d_name));
    }
    closedir(d);
    return fds;
}

}  // namespace

// A child forked (without exec) from a process that put rows through an
// open it goes on using: the child's puts keep their record through an
// open of the record file of its own (the one it inherited shares the
// parent's, and with it the lock that keeps two processes' puts apart).
// Then both add and put through that open at once: nothing reported done
// is lost.
TEST(TabdbSharedWriters, ForkedChildPutsThroughItsOwnRecord)
{
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin"), report = dir.file("report");
    const long first = 12, adds = 200;
    write_file(file, rows_text(first));
    DbCursor d;
    ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0);
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    t.record = 0;
    ASSERT_EQ(db_put_record(t, row_of(0).c_str()), 0) << take_queue();
    char *real = realpath(file.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string record = std::string(real) + "-rollback";
    free(real);
    const std::vector<int> mine = descriptors_of(getpid(), record);
    ASSERT_FALSE(mine.empty()) << "the writer keeps no open of its record";
    const int rep = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(rep, 0);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        close(ready[0]);
        close(go[1]);
        DbCursor c = t;
        c.record = 1;
        if (db_put_record(c, row_of(1).c_str()) != 0) _exit(2);
        close(ready[1]);
        char b;
        if (read(go[0], &b, 1) != 0) _exit(3);
        add_and_put(t, 2, adds, first, rep);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    close(ready[1]);
    close(go[0]);
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 0);
    close(ready[0]);
    const std::vector<int> its = descriptors_of(pid, record);
    bool compared = false;
    for (int c : its)
        for (int p : mine) {
            const long same = syscall(SYS_kcmp, getpid(), pid, KCMP_FILE, p, c);
            if (same < 0) continue;
            compared = true;
            EXPECT_NE(same, 0) << "the child's record descriptor " << c << " is the parent's open of the file";
        }
    close(go[1]);  // both write now
    add_and_put(t, 1, adds, first, rep);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    close(rep);
    db_close(d);
    EXPECT_EQ(check_report(file, read_file(report), first), "");
    if (!compared) std::cout << "skipped the comparison of opens (kcmp not allowed here)\n";
    EXPECT_FALSE(its.empty()) << "the child kept no open of the record";
}

// A file at the name of a table's record ("<table file>-rollback") that
// is no record, such as the descriptor of a database named so, is never
// written over: the put is refused naming it, and file and table stay as
// they were. What a put leaves there is taken: nothing, zeros, a record's
// magic cut short, a record whose clear was cut short.
TEST(TabdbSharedWriters, FileAtTheRecordsNameIsLeftAlone)
{
    const long len = static_cast<long>(row_of(0).size());
    std::string clear_cut(8, '\0');
    clear_cut += std::string("tabdb-rollback2").substr(8) + std::string(1, '\0') + std::string(static_cast<size_t>(48 + 2 * len), 'q');
    struct Case {
        const char *what;
        std::string bytes;
        bool taken;
    };
    for (const Case &c : {Case{"the descriptor of a database named so", "schema css3.0\n", false},
                          Case{"a text file", "notes on the origins\n", false},
                          Case{"zeros, then more than a record", std::string(16, '\0') + std::string(4096, 'x'), false},
                          Case{"a file of one byte", "x", false},
                          Case{"text that starts as a record's magic, longer than a record",
                               "tabdb-notes " + std::string(4096, 'x'), false},
                          Case{"an empty file", "", true},
                          Case{"the empty descriptor of a database named so", "", false},
                          Case{"zeros no longer than a record", std::string(100, '\0'), true},
                          Case{"a record's magic cut short", "tabdb-rol", true},
                          Case{"a record whose clear was cut short", clear_cut, true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string db = dir.file("db"), file = dir.file("db.origin"), in_the_way = file + "-rollback";
        write_file(file, rows_text(3));
        write_file(in_the_way, c.bytes);
        const bool database = std::string(c.what).find("database") != std::string::npos;
        if (database) {
            // A database of its own, with a table.
            write_file(in_the_way + ".origin", rows_text(1));
        }
        DbCursor d;
        ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0);
        DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        t.record = 1;
        const int rc = db_put_record(t, row_of(7).c_str());
        const std::string msg = take_queue();
        db_close(d);
        if (c.taken) {
            EXPECT_EQ(rc, 0) << msg;
            std::string want = rows_text(3);
            want.replace(row_of(0).size() + 1, row_of(7).size(), row_of(7));
            EXPECT_EQ(read_file(file), want);
            continue;
        }
        EXPECT_EQ(rc, DB_INVALID);
        EXPECT_NE(msg.find(in_the_way + " cannot keep the old bytes"), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.bytes.empty() ? "the descriptor of a database" : "another file"), std::string::npos) << msg;
        EXPECT_EQ(read_file(in_the_way), c.bytes);
        EXPECT_EQ(read_file(file), rows_text(3));
        if (database) {
            DbCursor other;
            EXPECT_EQ(db_open(in_the_way.c_str(), "r", &other), 0) << take_queue();
            db_close(other);
        }
    }
}

// An add to a table whose last row lacks its final newline (the only row,
// or the last of three; written just now, or long ago) gives that row its
// newline and keeps it: it is no torn row to cut.
TEST(TabdbSharedWriters, AddAfterALastRowWithoutItsNewline)
{
    struct Case {
        const char *what;
        long rows;
        bool aged;
    };
    for (const Case &c : {Case{"one row, written just now", 1, false}, Case{"one row, written long ago", 1, true},
                          Case{"three rows, written long ago", 3, true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string db = dir.file("db"), file = dir.file("db.origin");
        std::string text = rows_text(c.rows);
        text.pop_back();
        write_file(file, text);
        if (c.aged) age_file(file);
        DbCursor d;
        ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0);
        DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        EXPECT_EQ(db_add_record(t, row_of(c.rows).c_str()), c.rows) << take_queue();
        db_close(d);
        EXPECT_EQ(read_file(file), rows_text(c.rows + 1));
    }
}

// Children forked (without exec) while another thread of the process adds
// and puts rows: a child inherits the descriptors the thread holds its
// turn through, but never the turn. A child that adds a row through an
// open of its own gets its turn (a watchdog ends one that waits), and one
// that lives on busy with something else does not stop the parent's
// writes.
TEST(TabdbSharedWriters, ForkedChildrenInheritNoTurn)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own allocator is not made ready for a fork: a child
    // forked while the writer thread allocates can wait for ever on the
    // allocator's lock before it reaches the table.
    GTEST_SKIP() << "a child forked under the sanitizer's allocator while another thread allocates may hang in it";
#endif
    TempDir dir("/dev/shm");
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    const long first = 10;
    write_file(file, rows_text(first));
    DbCursor d;
    ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0);
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> written{0}, failed{0};
    const std::string row = row_of(99, "F");
    std::thread writer([&] {
        for (long i = 0; !stop; i++) {
            DbCursor c = t;
            c.record = i % 4 == 3 ? i % first : DB_ALL;
            const bool ok = c.record == DB_ALL ? db_add_record(c, row.c_str()) >= 0 : db_put_record(c, row.c_str()) == 0;
            (ok ? written : failed)++;
        }
    });
    int hung = 0, other = 0;
    long children_added = 0;
    for (int i = 0; i < 12; i++) {
        usleep(1000);
        const bool adds = i % 3 != 2;
        int held[2];
        ASSERT_EQ(pipe(held), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(5);  // a child that waits this long for its turn is stuck
            close(held[1]);
            if (adds) {
                DbCursor e;
                if (db_open(db.c_str(), "r+", &e) != 0) _exit(4);
                DbCursor c = db_locate(e, nullptr, "origin", nullptr, nullptr);
                c.record = DB_ALL;
                _exit(db_add_record(c, row.c_str()) >= 0 ? 0 : 3);
            }
            char b;
            if (read(held[0], &b, 1) < 0) _exit(5);  // busy until the parent lets it go
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        close(held[0]);
        if (!adds) {
            // The parent's writes go on while the child lives.
            const long before = written;
            for (int k = 0; k < 4000 && written < before + 20; k++) usleep(1000);
            EXPECT_GE(written, before + 20) << "the parent's writes stopped while a child forked during one lived";
        }
        close(held[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) hung++;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) other++;
        else if (adds) children_added++;
    }
    stop = true;
    writer.join();
    db_close(d);
    EXPECT_EQ(hung, 0) << "children that waited for a turn a thread of their parent held when they were forked";
    EXPECT_EQ(other, 0);
    EXPECT_EQ(failed.load(), 0) << take_queue();
    const std::string text = read_file(file);
    const size_t rl = row.size() + 1;
    ASSERT_EQ(text.size() % rl, 0u);
    EXPECT_GE(static_cast<long>(text.size() / rl), first + children_added);
}

// Children forked while another thread of the parent puts rows through the
// same open never wait for ever on what that thread held at the fork: each
// writes through it, or is refused at once saying to open the database
// again, and then writes through an open of its own.
TEST(TabdbSharedWriters, ChildForkedWhileAThreadPutsRowsNeverHangs)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a child forked under the sanitizer's allocator while another thread allocates may hang in it";
#endif
    TempDir dir("/dev/shm");  // puts flush twice
    const std::string db = dir.file("db");
    write_file(dir.file("db.origin"), rows_text(40));
    DbCursor d;
    ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0) << take_queue();
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        DbCursor p = t;
        p.record = 1;
        for (long i = 0; !stop.load(); i++) db_put_record(p, row_of(1, i % 2 ? "P" : "Q").c_str());
    });
    int refused = 0, wrote = 0, no_database = 0;
    bool put[20] = {};
    for (int k = 0; k < 20; k++) {
        usleep(2000);
        // Made before the fork: the helper takes a lock of its own.
        const std::string mine = row_of(2 + k, "C");
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            DbCursor c = t;
            c.record = 2 + k;
            // The child's first call is a put or a count: each takes the
            // table's lock, which the writer may have held at the fork.
            long rows = 0;
            if (k % 2 && db_get_property(c, DB_PROP_RECORD_COUNT, &rows) == 0 && rows < 40) _exit(4);
            if (db_put_record(c, mine.c_str()) == 0) _exit(0);
            char *said = log_queue_text(0);
            // A writer finding its database at the fork leaves the child no
            // database at all: refused at once too, saying so.
            if (said && strstr(said, "open them in a child forked while no thread does")) _exit(11);
            const bool told = said && strstr(said, "open the database again after fork");
            DbCursor own;
            if (!told || db_open(db.c_str(), "r+", &own) != 0) _exit(2);
            own = db_locate(own, nullptr, "origin", nullptr, nullptr);
            own.record = 2 + k;
            _exit(db_put_record(own, mine.c_str()) == 0 ? 10 : 3);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "child " << k << " ended by signal " << WTERMSIG(status);
        ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11)
            << "child " << k << " status " << WEXITSTATUS(status);
        (WEXITSTATUS(status) == 0 ? wrote : WEXITSTATUS(status) == 10 ? refused : no_database)++;
        put[k] = WEXITSTATUS(status) != 11;
    }
    stop = true;
    writer.join();
    const std::string text = read_file(dir.file("db.origin"));
    for (int k = 0; k < 20; k++)
        if (put[k]) EXPECT_NE(text.find(row_of(2 + k, "C")), std::string::npos) << k;
    printf("%d children wrote through the parent's open, %d opened their own, %d had no database\n", wrote, refused,
           no_database);
    db_close(d);
}

// Children forked while other threads of the parent put rows, read rows
// and make, count and free views of the same open: every call of the child
// (a count, a row read, a count of a view made before the fork, a new view)
// returns at once, done or refused saying to open the database again,
// never waiting for ever on a lock another thread held at the fork.
TEST(TabdbSharedWriters, ChildForkedBesideWritingReadingAndViewingThreadsNeverHangs)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a child forked under the sanitizer's allocator while another thread allocates may hang in it";
#endif
    TempDir dir("/dev/shm");
    write_file(dir.file("db.origin"), rows_text(40));
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &d), 0) << take_queue();
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    const DbCursor kept = db_select(t, "orid >= 10", nullptr);
    ASSERT_GE(kept.table, 0) << take_queue();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        DbCursor p = t;
        p.record = 1;
        for (long i = 0; !stop.load(); i++) db_put_record(p, row_of(1, i % 2 ? "P" : "Q").c_str());
    });
    threads.emplace_back([&] {
        DbCursor r = t;
        for (long i = 0; !stop.load(); i++) {
            r.record = i % 40;
            long orid = 0;
            db_get_values(r, nullptr, "orid", &orid, nullptr);
        }
    });
    threads.emplace_back([&] {
        long n = 0;
        while (!stop.load()) {
            DbCursor v = db_select(t, "orid < 30", nullptr);
            db_get_property(v, DB_PROP_RECORD_COUNT, &n);
            db_get_property(kept, DB_PROP_RECORD_COUNT, &n);
            db_free_view(v);
        }
    });
    int refused = 0, done = 0;
    for (int k = 0; k < 12; k++) {
        usleep(1000);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            long n = 0, orid = 0;
            DbCursor r = t;
            r.record = 5;
            int failed = 0;
            auto call = [&](int rc) {
                if (rc == 0) return;
                // Refused for the fork, or failed as any call may while the
                // parent's writer goes on (rows that kept changing).
                char *said = log_queue_text(0);
                if (said && strstr(said, "open the database again after fork")) failed++;
                log_clear_queue(0);
            };
            // Each kind first in turn: the first call meets whatever lock
            // was held.
            for (int i = 0; i < 4; i++) switch ((k + i) % 4) {
                case 0: call(db_get_property(t, DB_PROP_RECORD_COUNT, &n)); break;
                case 1: call(db_get_values(r, nullptr, "orid", &orid, nullptr)); break;
                case 2: call(db_get_property(kept, DB_PROP_RECORD_COUNT, &n)); break;
                default: {
                    DbCursor v = db_select(t, "orid < 20", nullptr);
                    call(v.table >= 0 ? 0 : -1);
                    if (v.table >= 0) call(db_free_view(v));
                }
                }
            _exit(failed ? 10 : 0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "child " << k << " ended by signal " << WTERMSIG(status);
        ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 10) << "child " << k << " status " << WEXITSTATUS(status);
        (WEXITSTATUS(status) == 10 ? refused : done)++;
    }
    stop = true;
    for (std::thread &th : threads) th.join();
    printf("%d children were refused a call, %d were refused none\n", refused, done);
    db_free_view(kept);
    db_close(d);
}

// Children forked while another thread of the parent searches with a new
// search cache each time (registering and freeing caches) search with a
// new cache of their own at once, never waiting for ever on what that
// thread held at the fork.
TEST(TabdbSharedWriters, ChildForkedBesideAThreadMakingSearchCachesSearches)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a child forked under the sanitizer's allocator while another thread allocates may hang in it";
#endif
    TempDir dir;
    write_file(dir.file("db.origin"), rows_text(40));
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    ItemList *keys = list_new(1);
    list_push(keys, strdup("orid"));
    // The key row's orid found among the rows (-1: the search failed).
    auto search = [&](long record) {
        DbCursor k = t;
        k.record = record;
        SearchCache *cache = nullptr;
        ItemList *found = nullptr;
        const long n = db_find_matches(k, t, &keys, &keys, &cache, &found);
        const long row = n == 1 ? reinterpret_cast<long>(list_get(found, 0)) : -1;
        list_free(found, nullptr);
        search_cache_free(&cache);
        return row;
    };
    ASSERT_EQ(search(7), 7) << take_queue();
    std::atomic<bool> stop{false};
    std::atomic<long> searches{0};
    std::thread searcher([&] {
        for (long i = 0; !stop.load(); i++, searches++) search(i % 40);
    });
    const int children = 24;
    int hung = 0, refused = 0, other = 0;
    for (int k = 0; k < children; k++) {
        usleep(300);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(2);
            if (search(k) == k) _exit(0);
            char *said = log_queue_text(0);
            _exit(said && strstr(said, "open the database again after fork") ? 10 : 3);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) hung++;
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 10) refused++;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) other++;
    }
    stop = true;
    searcher.join();
    list_free(keys, free);
    db_close(d);
    EXPECT_GT(searches.load(), 0);
    EXPECT_EQ(hung, 0) << "children that waited for ever on a lock the searching thread held at the fork";
    EXPECT_EQ(other, 0);
    printf("%d of %d children were refused the table for the fork\n", refused, children);
}

// Children forked beside threads asking which rows changed of a table
// whose file did not change keep the table: the answer and its mark are
// read under a share of the table's locks, never an exclusive hold that
// leaves a child no table.
TEST(TabdbSharedWriters, ChildForkedBesideThreadsAskingWhichRowsChangedKeepsTheTable)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a child forked under the sanitizer's allocator while another thread allocates may hang in it";
#endif
    TempDir dir;
    write_file(dir.file("db.origin"), rows_text(40));
    // Written long before: a file written within the clock's resolution of
    // a look is compared again (exclusively) at the next, and a child
    // forked then is refused the table, as documented; that is not what
    // this test is about, and a loaded machine stretches that window.
    age_file(dir.file("db.origin"));
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    // Followed already: its first look digests the rows, which is a change.
    unsigned long long first = 0;
    long *first_rows = nullptr, first_n = 0;
    ASSERT_EQ(db_rows_changed(t, &first, &first_rows, &first_n), 40) << take_queue();
    free(first_rows);
    std::atomic<bool> stop{false};
    std::atomic<long> asked{0}, failed{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; k++)
        threads.emplace_back([&] {
            unsigned long long mark = 0;
            while (!stop.load()) {
                long *rows = nullptr, n = 0;
                (db_rows_changed(t, &mark, &rows, &n) == 40 ? asked : failed)++;
                free(rows);
            }
        });
    // About one child in five was refused while every call took the lock
    // exclusively.
    const int children = 24;
    int refused = 0, other = 0;
    for (int k = 0; k < children; k++) {
        usleep(300);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(2);
            DbCursor r = t;
            r.record = k;
            long orid = -1;
            if (db_get_values(r, nullptr, "orid", &orid, nullptr) == 0 && orid == k) _exit(0);
            char *said = log_queue_text(0);
            _exit(said && strstr(said, "open the database again after fork") ? 10 : 3);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 10) refused++;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) other++;
    }
    stop = true;
    for (std::thread &th : threads) th.join();
    db_close(d);
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(failed.load(), 0) << take_queue();
    EXPECT_EQ(refused, 0) << "of " << children << " children refused the table for the fork";
    EXPECT_EQ(other, 0);
}

// A child forked while another thread holds the list of views, or a view's
// own lock: each call that would wait on it is refused at once, saying to
// open the database again, and the calls that need neither are done (a
// view may be freed whoever reads it).
TEST(TabdbSharedWriters, ChildForkedWhileAThreadHoldsTheViewsIsRefusedTheirCalls)
{
    TempDir dir;
    write_file(dir.file("db.origin"), rows_text(40));
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    const DbCursor kept = db_select(t, "orid >= 10", "kept"), other = db_select(t, "orid < 5", nullptr);
    ASSERT_GE(kept.table, 0) << take_queue();
    ASSERT_GE(other.table, 0) << take_queue();
    // What each child call did: 'd' done, 'r' refused saying why, else the
    // child ended otherwise (a watchdog ends one that waits).
    struct Case {
        const char *held;
        DbCursor holds;
        const char *want;  // count table, count kept, count other, locate kept, new view, free kept
    } cases[] = {{"the list of views", t, "drrrrr"}, {"the view", kept, "drdrdd"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        std::mutex m;
        std::condition_variable cv;
        int stage = 0;
        std::thread holder([&] {
            tabdb_hold_views(c.holds, true);
            std::unique_lock<std::mutex> g(m);
            stage = 1;
            cv.notify_all();
            cv.wait(g, [&] { return stage == 2; });
            tabdb_hold_views(c.holds, false);
        });
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return stage == 1; });
        }
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            close(p[0]);
            auto note = [&](bool ok) {
                char said = 'd';
                if (!ok) {
                    char *q = log_queue_text(0);
                    said = q && strstr(q, "open the database again after fork") ? 'r' : 'x';
                    log_clear_queue(0);
                }
                if (write(p[1], &said, 1) != 1) _exit(3);
            };
            long n = 0;
            note(db_get_property(t, DB_PROP_RECORD_COUNT, &n) == 0);
            note(db_get_property(kept, DB_PROP_RECORD_COUNT, &n) == 0);
            note(db_get_property(other, DB_PROP_RECORD_COUNT, &n) == 0);
            note(db_locate(d, nullptr, "kept", nullptr, nullptr).table == kept.table);
            const DbCursor v = db_select(t, "orid < 20", nullptr);
            note(v.table >= 0);
            note(db_free_view(kept) == 0);
            _exit(0);
        }
        close(p[1]);
        std::string said;
        char b;
        while (read(p[0], &b, 1) == 1) said += b;
        close(p[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        {
            std::lock_guard<std::mutex> g(m);
            stage = 2;
        }
        cv.notify_all();
        holder.join();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " after " << said;
        EXPECT_EQ(said, c.want);
    }
    // The parent's views are as they were.
    long n = 0;
    ASSERT_EQ(db_get_property(kept, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
    EXPECT_EQ(n, 30);
    db_close(d);
}

// Runs body on a thread of its own that holds a lock until the test lets
// go (the destructor), so that the test can fork while another thread
// holds it.
class Holder {
public:
    Holder(const std::function<void(bool)> &body) : body_(body)
    {
        thread_ = std::thread([this] {
            body_(true);
            std::unique_lock<std::mutex> g(m_);
            stage_ = 1;
            cv_.notify_all();
            cv_.wait(g, [&] { return stage_ == 2; });
            body_(false);
        });
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return stage_ == 1; });
    }
    ~Holder()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            stage_ = 2;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::function<void(bool)> body_;
    std::mutex m_;
    std::condition_variable cv_;
    int stage_ = 0;
    std::thread thread_;
};

// Forks, and in the child (a watchdog ends one that waits) runs the calls,
// each noted 'd' done, 'r' refused saying that the process was forked, 'x'
// failed otherwise. Returns what the child noted, "hung" or "ended ..."
// after it when it did not end well.
std::string in_child(const std::vector<std::function<bool()>> &calls)
{
    int p[2];
    if (pipe(p) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        close(p[0]);
        for (const auto &call : calls) {
            char said = 'd';
            if (!call()) {
                char *q = log_queue_text(0);
                said = q && strstr(q, "forked") ? 'r' : 'x';
                log_clear_queue(0);
            }
            if (write(p[1], &said, 1) != 1) _exit(3);
        }
        _exit(0);
    }
    close(p[1]);
    std::string said;
    char b;
    while (read(p[0], &b, 1) == 1) said += b;
    close(p[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return said + " (no child)";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return said + " hung";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return said + " ended " + std::to_string(status);
    return said;
}

// A child forked while another thread holds a lock of the library: each
// call that needs what that thread may have been changing is refused at
// once, saying why, and every other call is done: the child never waits
// for ever, and a thread that merely read (a share of the list of
// databases) leaves the child every database, its own new ones too.
TEST(TabdbSharedWriters, ChildForkedWhileAThreadHoldsAnyLockOfTheLibraryNeverWaits)
{
    TempDir dir;
    write_file(dir.file("a.origin"), rows_text(40));
    write_file(dir.file("b.origin"), rows_text(12));
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("a").c_str(), "r", &d), 0) << take_queue();
    const DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    ItemList *k = list_new(1), *tk = list_new(1);
    list_push(k, strdup("orid"));
    list_push(tk, strdup("orid"));
    SearchCache *cache = nullptr;
    DbCursor key = t;
    key.record = 7;
    auto count = [&] {
        long n = 0;
        return db_get_property(t, DB_PROP_RECORD_COUNT, &n) == 0 && n == 40;
    };
    auto match = [&] {
        ItemList *found = nullptr;
        const long n = db_find_matches(key, t, &k, &tk, &cache, &found);
        const bool ok = n == 1 && reinterpret_cast<intptr_t>(list_get(found, 0)) == 7;
        list_free(found, nullptr);
        return ok;
    };
    auto open_another = [&] {
        DbCursor b;
        if (db_open(dir.file("b").c_str(), "r", &b) != 0) return false;
        long n = 0;
        const bool ok = db_get_property(db_locate(b, nullptr, "origin", nullptr, nullptr), DB_PROP_RECORD_COUNT, &n) == 0 && n == 12;
        db_close(b);
        return ok;
    };
    ASSERT_TRUE(count()) << take_queue();
    ASSERT_TRUE(match()) << take_queue();
    auto lock = [&](TabdbLock which) { return [&t, which](bool hold) { tabdb_hold_lock(t, which, hold); }; };
    struct Case {
        const char *held;
        std::function<void(bool)> hold;
        const char *want; // count, match, another database opened and counted
    } cases[] = {
        {"nothing", [](bool) {}, "ddd"},
        {"a share of the list of databases", [](bool hold) { tabdb_hold_databases(hold); }, "ddd"},
        {"the list of databases, changing it", [](bool hold) { tabdb_hold_databases(hold, true); }, "rrr"},
        {"the table's rows", lock(kTabdbTableRows), "rrd"},
        {"the table's registry of indexes", lock(kTabdbTableIndexes), "rrd"},
        {"the tracking of the table's rows", lock(kTabdbTableTracking), "rrd"},
        // An index another thread was reading into or searching is read
        // afresh in the child, for the cache made before the fork too.
        {"the index searched", lock(kTabdbIndex), "ddd"},
        {"the schemas loaded", lock(kTabdbSchemas), "ddd"},
        // A list another thread was changing is left; the child makes it
        // again from the opens it inherits.
        {"the list of files written", lock(kTabdbFileWrites), "ddd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        std::string said;
        // The database found last is found again without the list, which
        // must not hide that the list was changing.
        ASSERT_TRUE(count()) << take_queue();
        {
            Holder holder(c.hold);
            said = in_child({count, match, open_another});
        }
        EXPECT_EQ(said, c.want);
        // The parent's locks were let go.
        EXPECT_TRUE(count()) << take_queue();
        EXPECT_TRUE(match()) << take_queue();
        EXPECT_TRUE(open_another()) << take_queue();
    }
    search_cache_free(&cache);
    list_free(k, free);
    list_free(tk, free);
    db_close(d);
}

namespace {

// In a child: opens the database at db again and puts row 5 in place
// through one of the two opens of the table file (the inherited open when
// through_inherited), the file's time set back (a coarse file clock, or a
// put within one tick); true when the other open sees the row as put: its
// rows changed since a mark taken before list row 5, and its index search
// finds the new row and not the old one (unless the child is refused its
// indexes, saying it was forked beside a thread that held them).
bool opens_share_their_writes(const std::string &db, const std::string &file, DbCursor inherited,
                              bool through_inherited)
{
    DbCursor again;
    if (db_open(db.c_str(), "r+", &again) != 0) return false;
    const DbCursor ta = db_locate(inherited, nullptr, "origin", nullptr, nullptr);
    const DbCursor tb = db_locate(again, nullptr, "origin", nullptr, nullptr);
    DbCursor writer = through_inherited ? ta : tb;
    const DbCursor reader = through_inherited ? tb : ta;
    ItemList *k = list_new(1), *tk = list_new(1);
    list_push(k, strdup("orid"));
    list_push(tk, strdup("orid"));
    SearchCache *cache = nullptr;
    // The row of the reader whose orid is orid: -1 none, -2 failed or
    // more, -3 no index in this child.
    auto find = [&](long orid) {
        DbCursor key = reader;
        key.record = DB_SCRATCH_RECORD;
        if (db_put_record(key, row_of(orid, "K").c_str()) != 0) return -2L;
        ItemList *found = nullptr;
        const long n = db_find_matches(key, reader, &k, &tk, &cache, &found);
        long r = n == 1 ? static_cast<long>(reinterpret_cast<intptr_t>(list_get(found, 0))) : n == 0 ? -1L
                                                                                                   : -2L;
        list_free(found, nullptr);
        if (r == -2 && take_queue().find("forked") != std::string::npos) r = -3;
        return r;
    };
    // The rows listed since *mark, "?" all, "x" failed.
    auto changed = [&](unsigned long long *mark) {
        long *rows = nullptr, n = 0;
        std::string said = db_rows_changed(reader, mark, &rows, &n) < 0 ? "x" : n < 0 ? "?" : "";
        for (long i = 0; i < n; i++) said += std::to_string(rows[i]) + " ";
        free(rows);
        return said;
    };
    const long before_put = find(5);
    bool ok = before_put == 5 || before_put == -3;
    unsigned long long mark = 0;
    changed(&mark);
    struct stat before;
    ok = ok && stat(file.c_str(), &before) == 0;
    writer.record = 5;
    ok = ok && db_put_record(writer, row_of(55).c_str()) == 0;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ok = ok && utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
    const std::string listed = changed(&mark);
    ok = ok && (listed == "5 " || listed == "?");
    ok = ok && (before_put == -3 || (find(5) == -1 && find(55) == 5));
    search_cache_free(&cache);
    list_free(k, free);
    list_free(tk, free);
    db_close(again);
    return ok;
}

// The first fork waits in its handler, its locks taken, until let go.
std::atomic<bool> g_fork_held{false}, g_fork_let_go{false};
void fork_waits_until_let_go()
{
    g_fork_held = true;
    for (int i = 0; i < 500 && !g_fork_let_go; i++) usleep(10000);
}

} // namespace

// A child that opens again a database it inherited an open of has two
// opens of one table file, and a row put in place through either is seen
// by the other's searches even when the file's size and time did not
// move: whether another thread of the parent held the list of files this
// process writes at the fork (half changed: the child must not trust it)
// or was forking too (the second fork cannot take the list either).
TEST(TabdbSharedWriters, ChildsOpensOfOneFileSeeEachOthersPutsWhateverWasHeldAtTheFork)
{
    TempDir dir;
    const std::string db = dir.file("a"), file = dir.file("a.origin");
    DbCursor d{}, t{};
    // A forking thread, waiting in its fork's handler while it holds.
    auto forking = [](bool hold) {
        static std::thread forker;
        if (hold) {
            g_fork_held = g_fork_let_go = false;
            tabdb_fork_prepared = fork_waits_until_let_go;
            forker = std::thread([] {
                const pid_t pid = fork();
                if (pid == 0) _exit(0);
                if (pid > 0) waitpid(pid, nullptr, 0);
            });
            for (int i = 0; i < 500 && !g_fork_held; i++) usleep(10000);
            tabdb_fork_prepared = nullptr;
        } else {
            g_fork_let_go = true;
            forker.join();
        }
    };
    struct Case {
        const char *held;
        std::function<void(bool)> hold;
        bool forks;
    } cases[] = {
        {"nothing", [](bool) {}, false},
        {"the list of files written", [&t](bool hold) { tabdb_hold_lock(t, kTabdbFileWrites, hold); }, false},
        {"another thread's fork", forking, true},
    };
    for (const Case &c : cases)
        for (const bool through_inherited : {true, false}) {
            SCOPED_TRACE(std::string(c.held) +
                         (through_inherited ? ", put through the inherited open" : ", put through the child's open"));
            // Opened afresh for each case, the file gets a new counter: what
            // an earlier fork noted must not stand in for it.
            write_file(file, rows_text(20));
            ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0) << take_queue();
            t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            long n = 0;
            ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
            std::string said;
            bool overlapped = false;
            {
                Holder holder(c.hold);
                overlapped = g_fork_held;
                said = in_child({[&] { return opens_share_their_writes(db, file, d, through_inherited); }});
            }
            if (c.forks) EXPECT_TRUE(overlapped) << "the other thread's fork never reached its handler";
            EXPECT_EQ(said, "d");
            // The parent's list is as it was: its opens go on sharing.
            write_file(file, rows_text(20));
            EXPECT_TRUE(opens_share_their_writes(db, file, d, through_inherited)) << take_queue();
            db_close(d);
        }
}

// A child forked while another thread held the list of files this process
// writes, the forking thread finding no memory to make it again: an open
// it inherits that follows a file is refused (a new open of the file could
// not share its writes), saying to open the database again, and the opens
// it then makes see each other's puts.
TEST(TabdbSharedWriters, ChildWithNoMemoryToMakeTheListOfFilesWrittenIsRefusedTheOpensItInherits)
{
    TempDir dir;
    const std::string db = dir.file("a"), file = dir.file("a.origin");
    write_file(file, rows_text(20));
    DbCursor d;
    ASSERT_EQ(db_open(db.c_str(), "r+", &d), 0) << take_queue();
    const DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    long n = 0;
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
    std::string said;
    tabdb_fork_short_of_memory = true;
    {
        Holder holder([&t](bool hold) { tabdb_hold_lock(t, kTabdbFileWrites, hold); });
        said = in_child({[&] { return db_get_property(t, DB_PROP_RECORD_COUNT, &n) == 0; },
                         [&] {
                             DbCursor first;
                             if (db_open(db.c_str(), "r+", &first) != 0) return false;
                             const bool ok = opens_share_their_writes(db, file, first, true);
                             db_close(first);
                             return ok;
                         },
                         // What the fork lacked is not lacked again by a
                         // fork of the child's while nothing is held.
                         [&] {
                             tabdb_fork_short_of_memory = false;
                             DbCursor first;
                             if (db_open(db.c_str(), "r", &first) != 0) return false;
                             const DbCursor ft = db_locate(first, nullptr, "origin", nullptr, nullptr);
                             if (db_get_property(ft, DB_PROP_RECORD_COUNT, &n) != 0) return false;
                             const std::string grandchild = in_child({[&] {
                                 return db_get_property(ft, DB_PROP_RECORD_COUNT, &n) == 0 && n == 20;
                             }});
                             db_close(first);
                             return grandchild == "d";
                         }});
    }
    tabdb_fork_short_of_memory = false;
    EXPECT_EQ(said, "rdd") << "the inherited open counted; two new opens sharing their writes; a grandchild";
    EXPECT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
    db_close(d);
}

namespace {
// A table with a key, a search cache and a view, and the calls a child
// makes on them (see in_child): count the table, search with the cache
// made before the fork, search with a new cache, count the view, find the
// view by its name, make a new view.
struct ReadersFixture {
    TempDir dir;
    DbCursor d{}, t{}, kept{}, key{}, counted{};
    ItemList *k = nullptr, *tk = nullptr;
    SearchCache *cache = nullptr;
    ReadersFixture()
    {
        write_file(dir.file("a.origin"), rows_text(40));
        // A table whose rows are counted, never read.
        write_file(dir.file("a.arrival"), css_row("arrival", {{"arid", "1"}}) + "\n" + css_row("arrival", {{"arid", "2"}}) + "\n");
        // Older than a coarse file clock's tick: no look finds a time it
        // must compare again, a change of the table's state.
        age_file(dir.file("a.origin"));
        age_file(dir.file("a.arrival"));
        if (db_open(dir.file("a").c_str(), "r", &d) != 0) return;
        t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        counted = db_locate(d, nullptr, "arrival", nullptr, nullptr);
        kept = db_select(t, "orid >= 10", "kept");
        key = t;
        key.record = 7;
        k = list_new(1);
        tk = list_new(1);
        list_push(k, strdup("orid"));
        list_push(tk, strdup("orid"));
    }
    ~ReadersFixture()
    {
        search_cache_free(&cache);
        list_free(k, free);
        list_free(tk, free);
        db_close(d);
    }
    bool count()
    {
        long n = 0;
        return db_get_property(t, DB_PROP_RECORD_COUNT, &n) == 0 && n == 40;
    }
    bool count_unread()
    {
        long n = 0;
        return db_get_property(counted, DB_PROP_RECORD_COUNT, &n) == 0 && n == 2;
    }
    bool match(SearchCache **c)
    {
        ItemList *found = nullptr;
        const long n = db_find_matches(key, t, &k, &tk, c, &found);
        const bool ok = n == 1 && reinterpret_cast<intptr_t>(list_get(found, 0)) == 7;
        list_free(found, nullptr);
        return ok;
    }
    bool match_kept() { return match(&cache); }
    bool match_new()
    {
        SearchCache *c = nullptr;
        const bool ok = match(&c);
        search_cache_free(&c);
        return ok;
    }
    bool count_view()
    {
        long n = 0;
        return db_get_property(kept, DB_PROP_RECORD_COUNT, &n) == 0 && n == 30;
    }
    bool locate_view() { return db_locate(d, nullptr, "kept", nullptr, nullptr).table == kept.table; }
    bool new_view() { return db_select(t, "orid < 20", nullptr).table >= 0; }
    std::vector<std::function<bool()>> child_calls()
    {
        return {[this] { return count(); },      [this] { return match_kept(); }, [this] { return match_new(); },
                [this] { return count_view(); }, [this] { return locate_view(); }, [this] { return new_view(); }};
    }
};

} // namespace

// A child forked while another thread holds a reader's share of a lock of
// the library (a count's or a row read's share of the table, a search's
// share of the registry of indexes or of the rows that changed, a share of
// the list of views or of a view) keeps it all: every read, search and
// view of the child is done. One forked while another thread read into or
// searched an index reads the index afresh, through the caches made
// before the fork as through new ones.
TEST(TabdbSharedWriters, ChildForkedWhileAThreadReadsKeepsTheTablesIndexesAndViews)
{
    ReadersFixture f;
    ASSERT_GE(f.kept.table, 0) << take_queue();
    ASSERT_TRUE(f.count()) << take_queue();
    // The search follows the table's rows from here on.
    ASSERT_TRUE(f.match_kept()) << take_queue();
    ASSERT_TRUE(f.count_view()) << take_queue();
    auto lock = [&f](TabdbLock which) { return [&f, which](bool hold) { tabdb_hold_lock(f.t, which, hold); }; };
    struct Case {
        const char *held;
        std::function<void(bool)> hold;
        const char *want; // count, search (old cache), search (new cache), count view, locate view, new view
    } cases[] = {
        {"nothing", [](bool) {}, "dddddd"},
        {"a share of the table's rows", lock(kTabdbTableRowsShared), "dddddd"},
        {"a share of the table's registry of indexes", lock(kTabdbTableIndexesShared), "dddddd"},
        {"a share of the tracking of the table's rows", lock(kTabdbTableTrackingShared), "dddddd"},
        {"a share of the list of views", [&f](bool hold) { tabdb_hold_views(f.t, hold, true); }, "dddddd"},
        {"a share of the view", [&f](bool hold) { tabdb_hold_views(f.kept, hold, true); }, "dddddd"},
        {"the index searched", lock(kTabdbIndex), "dddddd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        std::string said;
        {
            Holder holder(c.hold);
            said = in_child(f.child_calls());
        }
        EXPECT_EQ(said, c.want);
        // The parent's locks were let go.
        EXPECT_TRUE(f.count()) << take_queue();
        EXPECT_TRUE(f.match_kept()) << take_queue();
        EXPECT_TRUE(f.count_view()) << take_queue();
    }
}

// Children forked while other threads of the parent only count the table's
// rows, search it through a cache they keep and count and find a view:
// none of these changes what the child inherits, so every child keeps the
// table, its indexes and its views.
TEST(TabdbSharedWriters, ChildrenForkedBesideThreadsThatOnlyReadKeepEverything)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own allocator is not made ready for a fork: a child
    // forked while a reading thread allocates can wait for ever on the
    // allocator's lock before it reaches the table.
    GTEST_SKIP() << "a child forked under the sanitizer's allocator while another thread allocates may hang in it";
#endif
    ReadersFixture f;
    ASSERT_GE(f.kept.table, 0) << take_queue();
    ASSERT_TRUE(f.count()) << take_queue();
    ASSERT_TRUE(f.match_kept()) << take_queue();
    ASSERT_TRUE(f.count_view()) << take_queue();
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, failed{0};
    auto reader = [&](const std::function<bool()> &read) {
        return std::thread([&, read] {
            while (!stop) {
                if (!read()) failed++;
                reads++;
            }
        });
    };
    std::vector<std::thread> readers;
    readers.push_back(reader([&f] { return f.count(); }));
    readers.push_back(reader([&f] { return f.match_kept(); }));
    readers.push_back(reader([&f] { return f.count_view() && f.locate_view(); }));
    std::map<std::string, int> outcomes;
    const int kChildren = 20;
    for (int i = 0; i < kChildren; i++) {
        // Every reader is under way between forks.
        const long before = reads;
        for (int w = 0; w < 1000 && reads < before + 6; w++) usleep(100);
        outcomes[in_child({[&f] { return f.count(); }, [&f] { return f.match_new(); },
                           [&f] { return f.count_view() && f.locate_view(); }})]++;
    }
    stop = true;
    for (std::thread &r : readers) r.join();
    EXPECT_EQ(failed, 0) << take_queue();
    std::string seen;
    for (const auto &o : outcomes) seen += " " + o.first + " x" + std::to_string(o.second);
    EXPECT_EQ(outcomes["ddd"], kChildren) << "children's calls (count, search, view):" << seen;
}

// The rows changed since a mark, asked in a child forked while another
// thread held the tracking of the table's rows (or a share of it, or
// nothing): the answer takes the tracking exclusively to hand out a mark,
// and a child whose copy still counted the shares held at the fork would
// wait for ever. A table followed since before the fork answers with its
// mark; one never followed is followed from the child's first look; the
// tracking held exclusively has the child refused the table, saying why.
TEST(TabdbSharedWriters, ChildForkedBesideTheTrackingOfRowsAsksWhichRowsChanged)
{
    ReadersFixture f;
    ASSERT_GE(f.t.table, 0) << take_queue();
    unsigned long long mark = 0;
    long *rows = nullptr, n = -1;
    ASSERT_EQ(db_rows_changed(f.t, &mark, &rows, &n), 40) << take_queue();
    free(rows);
    ASSERT_NE(mark, 0u);
    // mark is the child's own copy: each child starts from the parent's.
    auto changed_since_mark = [&f, mark]() mutable {
        long *r = nullptr, m = -1;
        const bool ok = db_rows_changed(f.t, &mark, &r, &m) == 40 && m == 0 && mark != 0;
        free(r);
        return ok;
    };
    auto first_look = [&f] {
        unsigned long long fresh = 0;
        long *r = nullptr, m = -1;
        const bool ok = db_rows_changed(f.counted, &fresh, &r, &m) == 2 && fresh != 0;
        free(r);
        return ok;
    };
    auto lock = [&f](TabdbLock which) { return [&f, which](bool hold) { tabdb_hold_lock(f.t, which, hold); }; };
    struct Case {
        const char *held;
        std::function<void(bool)> hold;
        const char *want; // rows changed since the mark, first look at a table never followed
    } cases[] = {
        {"nothing", [](bool) {}, "dd"},
        {"a share of the tracking of the table's rows", lock(kTabdbTableTrackingShared), "dd"},
        {"a share of the table's rows", lock(kTabdbTableRowsShared), "dd"},
        {"the tracking of the table's rows", lock(kTabdbTableTracking), "rd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        std::string said;
        {
            Holder holder(c.hold);
            said = in_child({changed_since_mark, first_look});
        }
        EXPECT_EQ(said, c.want);
        EXPECT_TRUE(changed_since_mark()) << take_queue();
    }
}

// Reads share their locks with other reads: while another thread holds a
// reader's share of the table's rows, of its registry of indexes, of the
// tracking of its changed rows, of the list of views or of a view, or of the
// rows of a table only counted so far, counts, searches (with a cache kept
// or new) and a view's count and name are answered at once, none waiting
// for the other thread to let go. A read that took any of these as a change
// does would wait, and a child forked meanwhile would lose what it held.
TEST(TabdbSharedWriters, ReadsDoNotWaitForAnotherThreadsReads)
{
    ReadersFixture f;
    ASSERT_GE(f.kept.table, 0) << take_queue();
    ASSERT_TRUE(f.count()) << take_queue();
    ASSERT_TRUE(f.match_kept()) << take_queue();
    ASSERT_TRUE(f.count_view()) << take_queue();
    ASSERT_TRUE(f.count_unread()) << take_queue();
    auto lock = [&f](TabdbLock which) { return [&f, which](bool hold) { tabdb_hold_lock(f.t, which, hold); }; };
    struct Case {
        const char *held;
        std::function<void(bool)> hold;
    } cases[] = {
        {"a share of the rows of a table only counted", [&f](bool hold) { tabdb_hold_lock(f.counted, kTabdbTableRowsShared, hold); }},
        {"a share of the table's rows", lock(kTabdbTableRowsShared)},
        {"a share of the table's registry of indexes", lock(kTabdbTableIndexesShared)},
        {"a share of the tracking of the table's rows", lock(kTabdbTableTrackingShared)},
        {"a share of the list of views", [&f](bool hold) { tabdb_hold_views(f.t, hold, true); }},
        {"a share of the view", [&f](bool hold) { tabdb_hold_views(f.kept, hold, true); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        std::atomic<int> done{0};
        std::atomic<bool> ok{true};
        std::thread reads;
        int answered = 0;
        {
            Holder holder(c.hold);
            reads = std::thread([&] {
                for (const auto &call : {std::function<bool()>([&f] { return f.count(); }),
                                         std::function<bool()>([&f] { return f.match_kept(); }),
                                         std::function<bool()>([&f] { return f.match_new(); }),
                                         std::function<bool()>([&f] { return f.count_view() && f.locate_view(); }),
                                         std::function<bool()>([&f] { return f.count_unread(); })}) {
                    if (!call()) ok = false;
                    done++;
                }
            });
            // Bounded: a read that waits is let go with the holder.
            for (int w = 0; w < 400 && done < 5; w++) usleep(5000);
            answered = done;
        }
        reads.join();
        EXPECT_EQ(answered, 5) << "reads answered while the other thread held its share (count, search, new search, "
                                  "view, count of a table never read)";
        EXPECT_TRUE(ok) << take_queue();
    }
}

namespace {

// The first fork waits in its handler, the locks taken, until the second
// fork is done (or a while has passed).
std::atomic<int> g_prepares{0};
std::atomic<bool> g_first_prepared{false}, g_second_forked{false}, g_overlapped{false};

void first_fork_waits()
{
    if (g_prepares++ != 0) return;
    g_first_prepared = true;
    for (int i = 0; i < 100 && !g_second_forked; i++) usleep(10000);
    g_overlapped = g_second_forked.load();
}

// The message log takes its lock for every fork, from its handler before
// the table library's to its handler after; made ready for forks first,
// as a program that says something before it opens a database, its
// handlers run inside the library's and forks may overlap in the
// library's.
const bool g_log_ready_first = (log_clear_queue(0), true);

// A child that counts the rows of t: 0 done, 1 failed without saying it
// was forked, else refused.
pid_t fork_counting(DbCursor t)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        long n = 0;
        if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) == 0 && n == 20) _exit(0);
        char *q = log_queue_text(0);
        _exit(q && strstr(q, "forked") ? 2 : 1);
    }
    return pid;
}

} // namespace

// A thread that forks while another thread's fork has taken its locks
// (the handlers of both forks run side by side): each lets go of what it
// took, whatever the other took or could not take, and the children are
// done or refused, never waiting.
TEST(TabdbSharedWriters, ThreadForkingWhileAnotherForksLeavesEveryLockFree)
{
    TempDir dir("/dev/shm");
    write_file(dir.file("db.origin"), rows_text(20));
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &d), 0) << take_queue();
    const DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    long n = 0;
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
    g_prepares = 0;
    g_first_prepared = g_second_forked = false;
    tabdb_fork_prepared = first_fork_waits;
    pid_t first = -1;
    std::thread forker([&] { first = fork_counting(t); });
    for (int i = 0; i < 100 && !g_first_prepared; i++) usleep(10000);
    const bool overlapped = g_first_prepared;
    const pid_t second = fork_counting(t);
    g_second_forked = true;
    forker.join();
    tabdb_fork_prepared = nullptr;
    ASSERT_TRUE(overlapped) << "the first fork's handler was never reached";
    ASSERT_TRUE(g_log_ready_first);
    EXPECT_TRUE(g_overlapped) << "the second fork waited for the first";
    for (pid_t pid : {first, second}) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 1) << "child status " << status;
    }
    // A lock a forking thread kept would stop these for ever.
    alarm(20);
    DbCursor w = t;
    w.record = 6;
    EXPECT_EQ(db_put_record(w, row_of(6).c_str()), 0) << take_queue();
    EXPECT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
    DbCursor again;
    EXPECT_EQ(db_open(dir.file("db").c_str(), "r", &again), 0) << take_queue();
    EXPECT_EQ(db_close(again), 0) << take_queue();
    alarm(0);
    db_close(d);
}

// A torn add that a power cut left at the end of a table (a row's start
// without the rest, the file last written before the cut): a put first
// leaves adds free to cut it back and add at once, not waiting as if
// another program were still adding the row.
TEST(TabdbSharedWriters, PutAfterATornAddLeavesAddsFree)
{
    TempDir dir;
    const std::string file = dir.file("db.origin");
    write_file(file, rows_text(10) + row_of(10).substr(0, 20));
    age_file(file);
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &d), 0) << take_queue();
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    t.record = 3;
    ASSERT_EQ(db_put_record(t, row_of(3, "P").c_str()), 0) << take_queue();
    EXPECT_EQ(db_add_record(t, row_of(10, "A").c_str()), 10) << take_queue();
    EXPECT_EQ(read_file(file), [] {
        std::string want;
        for (long i = 0; i < 10; i++) want += row_of(i, i == 3 ? "P" : "W") + "\n";
        return want + row_of(10, "A") + "\n";
    }());
    db_close(d);
}

namespace {

// Rows of origin from..to-1, each with its row number as orid, made by
// writing the number into one row: many thousands at once.
std::string numbered_origins(long from, long to)
{
    static const std::string base = css_row("origin", {{"orid", "87654321"}});
    static const size_t at = base.find("87654321");
    std::string text;
    text.reserve(static_cast<size_t>(to - from) * (base.size() + 1));
    char number[32];
    for (long i = from; i < to; i++) {
        snprintf(number, sizeof number, "%8ld", i);
        text += base;
        text.replace(text.size() - base.size() + at, 8, number);
        text += '\n';
    }
    return text;
}

// The row whose orid is that of row `record` of t, searched through
// *cache; -1 when the search failed or found another number of rows.
long found_row(DbCursor t, long record, ItemList **keys, SearchCache **cache)
{
    DbCursor k = t;
    k.record = record;
    ItemList *found = nullptr;
    const long n = db_find_matches(k, t, keys, keys, cache, &found);
    const long row = n == 1 ? item(found, 0) : -1;
    list_free(found, nullptr);
    return row;
}

} // namespace

// A child forked while another thread of the parent reads new rows into an
// index (its search after the table grew) searches through the cache the
// forking thread made before the fork: what the index held may be half
// written, so the child reads every row into it again, and is neither
// refused the index nor answered from a half-read one.
TEST(TabdbSharedWriters, ChildForkedWhileASearchReadsNewRowsSearchesThroughItsOldCache)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a child forked under the sanitizer's allocator while another thread allocates may hang in it";
#endif
    TempDir dir("/dev/shm");
    const std::string file = dir.file("db.origin");
    std::atomic<long> rows{3000};
    write_file(file, numbered_origins(0, rows));
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
    const DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    ItemList *keys = list_new(1);
    list_push(keys, strdup("orid"));
    SearchCache *kept = nullptr;
    ASSERT_EQ(found_row(t, 5, &keys, &kept), 5) << take_queue();
    // The searching thread's cache shares the index with the kept one.
    std::mutex m;
    std::condition_variable cv;
    long asked = 0;
    bool stop = false;
    std::atomic<long> wrong{0};
    std::thread searcher([&] {
        SearchCache *own = nullptr;
        ItemList *k = list_new(1);
        list_push(k, strdup("orid"));
        for (long done = 0;;) {
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return stop || asked > done; });
                if (stop) break;
                done = asked;
            }
            const long last = rows - 1;
            if (found_row(t, last, &k, &own) != last) wrong++;
        }
        search_cache_free(&own);
        list_free(k, free);
    });
    std::map<std::string, int> outcomes;
    const int kChildren = 10;
    for (int i = 0; i < kChildren; i++) {
        append_file(file, numbered_origins(rows, rows + 2500));
        rows += 2500;
        // The table takes in the new rows here: the searching thread then
        // holds a share of the table and the index, reading rows into it.
        long n = 0;
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
        ASSERT_EQ(n, rows);
        {
            std::lock_guard<std::mutex> g(m);
            asked++;
        }
        cv.notify_all();
        // Spread over the search's read of the new rows.
        usleep(static_cast<useconds_t>(i * 71 % 700));
        const long last = rows - 1;
        outcomes[in_child({[&] { return found_row(t, 5, &keys, &kept) == 5; },
                           [&] { return found_row(t, last, &keys, &kept) == last; },
                           [&] { return found_row(t, last - 1000, &keys, &kept) == last - 1000; }})]++;
    }
    {
        std::lock_guard<std::mutex> g(m);
        stop = true;
    }
    cv.notify_all();
    searcher.join();
    EXPECT_EQ(wrong, 0) << take_queue();
    EXPECT_EQ(found_row(t, rows - 1, &keys, &kept), rows - 1) << take_queue();
    std::string seen;
    for (const auto &o : outcomes) seen += " " + o.first + " x" + std::to_string(o.second);
    EXPECT_EQ(outcomes["ddd"], kChildren) << "children's searches (first, last, a new row):" << seen;
    search_cache_free(&kept);
    list_free(keys, free);
    db_close(d);
}

// Which rows an index left out as unreadable, asked in a child forked while
// another thread of the parent used the index: not known until a search
// read the rows into it again, so refused until then, saying why.
TEST(TabdbSharedWriters, ChildForkedWhileAThreadUsedAnIndexTellsItsUnreadableRowsOnceSearched)
{
    ReadersFixture f;
    ASSERT_TRUE(f.match_kept()) << take_queue();
    auto unreadable = [&f] {
        ItemList *rows = nullptr;
        const long n = db_search_unreadable(f.cache, &rows);
        list_free(rows, nullptr);
        return n == 0;
    };
    ASSERT_TRUE(unreadable()) << take_queue();
    std::string said;
    {
        Holder holder([&f](bool hold) { tabdb_hold_lock(f.t, kTabdbIndex, hold); });
        said = in_child({unreadable, [&f] { return f.match_kept(); }, unreadable});
    }
    EXPECT_EQ(said, "rdd") << "rows left out, search, rows left out";
    EXPECT_TRUE(unreadable()) << take_queue();
}

namespace {

// The first of several forks waits in its handler, its locks taken, until
// the others forked (or a while passed).
std::atomic<int> g_overlap_prepares{0}, g_overlap_forked{0};
std::atomic<bool> g_overlap_first_prepared{false};

void first_of_three_forks_waits()
{
    if (g_overlap_prepares++ != 0) return;
    g_overlap_first_prepared = true;
    for (int i = 0; i < 200 && g_overlap_forked < 2; i++) usleep(10000);
}

} // namespace

// Threads forking at once (the handlers of each fork run beside the
// others'): every child gets the table, the index behind the cache made
// before the fork, new indexes and the schemas loaded, as a fork alone
// does. The schema is rewritten in place with its size and time kept
// after it was loaded: a child that did not take it from the schemas
// loaded would find no field "name".
TEST(TabdbSharedWriters, ThreadsForkingAtOnceEachGiveTheirChildTablesIndexesAndSchemas)
{
    TempDir dir("/dev/shm");
    const std::string schema = dir.file("tiny.schema");
    write_file(schema, "schema tiny\ntable thing\nfield id integer 4 -1\nfield name string 5 -\nprimary id\nend\n");
    write_file(dir.file("own"), "schema tiny\n");
    write_file(dir.file("own.thing"), "   1 one  \n   2 two  \n   3 three\n");
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("own").c_str(), "r", &d), 0) << take_queue();
    const DbCursor t = db_locate(d, nullptr, "thing", nullptr, nullptr);
    ItemList *keys = list_new(1);
    list_push(keys, strdup("id"));
    SearchCache *kept = nullptr;
    ASSERT_EQ(found_row(t, 1, &keys, &kept), 1) << take_queue();
    overwrite_in_place(schema, "schema tiny\ntable thing\nfield id integer 4 -1\nfield nome string 5 -\nprimary id\nend\n", 0);
    auto count = [&] {
        long n = 0;
        return db_get_property(t, DB_PROP_RECORD_COUNT, &n) == 0 && n == 3;
    };
    // Through the index whole, not read again.
    auto search_kept = [&] {
        const long rebuilds = tabdb_index_rebuilds;
        return found_row(t, 2, &keys, &kept) == 2 && tabdb_index_rebuilds == rebuilds;
    };
    auto search_new = [&] {
        SearchCache *c = nullptr;
        const bool ok = found_row(t, 2, &keys, &c) == 2;
        search_cache_free(&c);
        return ok;
    };
    auto open_again = [&] {
        DbCursor again;
        if (db_open(dir.file("own").c_str(), "r", &again) != 0) return false;
        char name[8] = "";
        DbCursor r = db_locate(again, nullptr, "thing", nullptr, nullptr);
        r.record = 1;
        const bool ok = db_get_values(r, nullptr, "name", name, nullptr) == 0 && strcmp(name, "two") == 0;
        db_close(again);
        return ok;
    };
    const std::vector<std::function<bool()>> calls = {count, search_kept, search_new, open_again};
    g_overlap_prepares = 0;
    g_overlap_forked = 0;
    g_overlap_first_prepared = false;
    tabdb_fork_prepared = first_of_three_forks_waits;
    std::string said[3];
    std::thread first([&] { said[0] = in_child(calls); });
    for (int i = 0; i < 200 && !g_overlap_first_prepared; i++) usleep(10000);
    const bool prepared = g_overlap_first_prepared;
    std::thread second([&] {
        said[1] = in_child(calls);
        g_overlap_forked++;
    });
    said[2] = in_child(calls);
    g_overlap_forked++;
    second.join();
    first.join();
    tabdb_fork_prepared = nullptr;
    ASSERT_TRUE(prepared) << "the first fork's handler was never reached";
    EXPECT_EQ(g_overlap_prepares, 3);
    for (const std::string &s : said) EXPECT_EQ(s, "dddd") << "count, search (kept cache), search (new cache), open again";
    // Every lock the forks took was let go.
    alarm(20);
    EXPECT_TRUE(count() && search_kept() && search_new()) << take_queue();
    alarm(0);
    search_cache_free(&kept);
    list_free(keys, free);
    db_close(d);
}

namespace {

// Affiliation rows: station S<i> in network N<i>.
std::string numbered_affiliations(long n)
{
    static const std::string base = css_row("affiliation", {{"net", "NNNNNNNN"}, {"sta", "SSSSSS"}});
    static const size_t net = base.find("NNNNNNNN"), sta = base.find("SSSSSS");
    std::string text;
    char field[32];
    for (long i = 0; i < n; i++) {
        std::string row = base;
        snprintf(field, sizeof field, "%-8s", ("N" + std::to_string(i)).c_str());
        row.replace(net, 8, field);
        snprintf(field, sizeof field, "%-6s", ("S" + std::to_string(i)).c_str());
        row.replace(sta, 6, field);
        text += row + "\n";
    }
    return text;
}

} // namespace

// A child forked while another thread of the parent makes the map of
// stations to networks (at the database's first question) finds every
// station's network: a map the fork caught half made is made again from
// the table, never taken for whole nor added to.
TEST(TabdbSharedWriters, ChildForkedWhileAThreadMapsStationsToNetworksFindsEveryStation)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a child forked under the sanitizer's allocator while another thread allocates may hang in it";
#endif
    TempDir dir("/dev/shm");
    const long kStations = 1000;
    write_file(dir.file("db.affiliation"), numbered_affiliations(kStations));
    // Older than a coarse file clock's tick: no look finds a time it must
    // compare again, a change of the table's state.
    age_file(dir.file("db.affiliation"));
    auto network_of = [](DbCursor d, long i, std::string *net) {
        char n[16], s[16];
        const int rc = db_seed_network(d, ("S" + std::to_string(i)).c_str(), n, sizeof n, s, sizeof s);
        *net = n;
        return rc;
    };
    // How long the first question takes, to spread the forks over it. A
    // fork before it leaves the map free to make (a share the fork kept
    // would have the question wait for ever).
    DbCursor d;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
    ASSERT_EQ(in_child({[] { return true; }}), "d");
    alarm(20);
    const auto start = std::chrono::steady_clock::now();
    std::string net;
    ASSERT_EQ(network_of(d, 7, &net), 0) << take_queue();
    ASSERT_EQ(net, "N7");
    alarm(0);
    const long took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    db_close(d);
    std::map<std::string, int> outcomes;
    const int kTries = 30;
    for (int i = 0; i < kTries; i++) {
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
        // The table's rows are read here: a child forked while a thread
        // reads them from the file is refused the table (a change of what
        // it inherits).
        DbCursor first = db_locate(d, nullptr, "affiliation", nullptr, nullptr);
        first.record = 0;
        char sta[16];
        ASSERT_EQ(db_get_values(first, nullptr, "sta", sta, nullptr), 0) << take_queue();
        std::atomic<bool> started{false};
        std::thread asker([&] {
            started = true;
            std::string n;
            network_of(d, 1, &n);
        });
        while (!started) std::this_thread::yield();
        usleep(static_cast<useconds_t>(i * (took + 50) / kTries));
        outcomes[in_child({[&] {
            std::string n;
            for (long s = 0; s < kStations; s++)
                if (network_of(d, s, &n) != 0 || n != "N" + std::to_string(s)) return false;
            return true;
        }})]++;
        asker.join();
        db_close(d);
    }
    std::string seen;
    for (const auto &o : outcomes) seen += " " + o.first + " x" + std::to_string(o.second);
    EXPECT_EQ(outcomes["d"], kTries) << "children (every station found in its network):" << seen;
}

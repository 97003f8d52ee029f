// The record file a row put keeps beside its table: who may have made it,
// what it may be (a link, a pipe), the mode it is given, and an add that
// meets the first bytes of a row another program is writing.
#include <grp.h>
#include <sys/wait.h>

#include <functional>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

constexpr int kCannot = 77;

std::string row_of(long i, const char *auth = "W")
{
    return css_row("origin", {{"orid", std::to_string(i)},
                              {"evid", std::to_string(i)},
                              {"auth", auth + std::to_string(i)}});
}

std::string rows_text(long n)
{
    std::string text;
    for (long i = 0; i < n; i++) text += row_of(i) + "\n";
    return text;
}

// Puts text into row r of the database at db; "" when done, else why not.
std::string put_row(const std::string &db, long r, const std::string &text)
{
    DbCursor d;
    if (db_open(db.c_str(), "r+", &d) != 0) return "open: " + take_queue();
    DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
    t.record = r;
    std::string why;
    if (db_put_record(t, text.c_str()) != 0) why = "refused: " + take_queue();
    db_close(d);
    return why;
}

// Runs f in a child that is the user nobody (uid and gid 65534, no other
// groups); its exit status, kCannot when it could not become nobody.
int as_nobody(const std::function<int()> &f)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(kCannot);
        _exit(f());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// A record file that is there before the put and cannot be trusted with
// the table's bytes (nor to hand them back) refuses the put with the
// reason: a link to another file (which must not be written), a pipe, a
// file that others may write, another user's file made first in a shared
// folder (by that user). The table, the record and the link's target keep
// their bytes: no row of the table reaches the record.
TEST(TabdbRollbackRecord, UntrustedRecordFilesRefuseThePut)
{
    struct Case {
        const char *what;
        const char *reason;
        bool needs_root;
    };
    const Case cases[] = {
        {"a symbolic link to another file", "it is a symbolic link", false},
        {"a hard link of another file", "it has other names (hard links)", false},
        {"a named pipe", "it is not a regular file", false},
        {"a file of this user that anyone may write", "anyone may write it but not the table", false},
        {"another user's file, made first in a shared folder", "it belongs to user 65534, who may not write the table",
         true},
    };
    const std::string secret = row_of(1, "SECRET");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) {
            std::cout << "skipped (becoming another user needs root): " << c.what << "\n";
            continue;
        }
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        const std::string db = dir.file("db"), file = dir.file("db.origin"), rec = file + "-rollback",
                          victim = dir.file("victim");
        write_file(file, rows_text(3));
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        write_file(victim, "the user's own file\n");
        const std::string what(c.what);
        if (what.find("symbolic") != std::string::npos) ASSERT_EQ(symlink(victim.c_str(), rec.c_str()), 0);
        if (what.find("hard link") != std::string::npos) ASSERT_EQ(link(victim.c_str(), rec.c_str()), 0);
        if (what.find("pipe") != std::string::npos) ASSERT_EQ(mkfifo(rec.c_str(), 0600), 0);
        if (what.find("anyone") != std::string::npos) {
            write_file(rec, "");
            ASSERT_EQ(chmod(rec.c_str(), 0666), 0);
        }
        if (c.needs_root) {
            ASSERT_EQ(as_nobody([&] {
                          umask(0);
                          int fd = open(rec.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
                          return fd >= 0 && close(fd) == 0 ? 0 : 1;
                      }),
                      0);
        }
        const std::string why = put_row(db, 1, secret);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_NE(why.find("the row is not written"), std::string::npos) << why;
        EXPECT_EQ(read_file(file), rows_text(3));
        EXPECT_EQ(read_file(victim), "the user's own file\n");
        if (what.find("pipe") == std::string::npos) {
            EXPECT_EQ(read_file(rec).find("SECRET"), std::string::npos);
        }
    }
}

// The record takes the table's own permission bits, whatever the umask of
// the user who puts first: a table others may write (0666 in a shared
// folder, or 0664 of a group) stays one they may put rows into, in either
// order; the table's owner then puts after them.
TEST(TabdbRollbackRecord, OthersWhoMayWriteTheTablePutIntoIt)
{
    if (geteuid() != 0) GTEST_SKIP() << "another user to put rows needs root to become";
    struct Case {
        const char *what;
        mode_t mode;
        gid_t group;
        bool other_first;
    };
    const Case cases[] = {
        {"0666, the owner first", 0666, 0, false},
        {"0666, another user first", 0666, 0, true},
        {"0664 of the other user's group, the owner first", 0664, 65534, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        const std::string db = dir.file("db"), file = dir.file("db.origin"), rec = file + "-rollback";
        write_file(file, rows_text(3));
        ASSERT_EQ(chown(file.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        auto theirs = [&] { return as_nobody([&] { return put_row(db, 2, row_of(2, "OTHER")).empty() ? 0 : 1; }); };
        if (c.other_first) {
            const int rc = theirs();
            if (rc == kCannot) GTEST_SKIP() << "cannot become the user nobody";
            EXPECT_EQ(rc, 0);
        }
        const mode_t was = umask(077);
        EXPECT_EQ(put_row(db, 1, row_of(1, "OWNER")), "");
        umask(was);
        EXPECT_EQ(mode_of(rec), c.mode);
        if (!c.other_first) {
            const int rc = theirs();
            if (rc == kCannot) GTEST_SKIP() << "cannot become the user nobody";
            EXPECT_EQ(rc, 0) << "the other user's put was refused";
        }
        std::string want = rows_text(3);
        want.replace(want.find(row_of(1)), row_of(1).size(), row_of(1, "OWNER"));
        want.replace(want.find(row_of(2)), row_of(2).size(), row_of(2, "OTHER"));
        EXPECT_EQ(read_file(file), want);
    }
}

// Another program adds a row in two writes; between them the table ends
// in that row's first bytes, without a line end. An add then is refused,
// saying another program may be adding a row, and leaves those bytes: the
// other program's row ends whole. Once the file has rested (a power cut's
// torn tail), the add cuts the partial row back.
TEST(TabdbRollbackRecord, AddLeavesARowAnotherProgramIsWriting)
{
    TempDir dir;
    const std::string db = dir.file("db"), file = dir.file("db.origin");
    write_file(file, rows_text(3));
    const std::string theirs = row_of(3, "THEIRS") + "\n";
    auto add = [&](long *got) {
        DbCursor d;
        if (db_open(db.c_str(), "r+", &d) != 0) return take_queue();
        DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        *got = db_add_record(t, row_of(4, "MINE").c_str());
        db_close(d);
        return take_queue();
    };
    for (size_t first : {size_t(1), size_t(100), theirs.size() - 2}) {
        SCOPED_TRACE(first);
        write_file(file, rows_text(3));
        int fd = open(file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, theirs.data(), first), static_cast<ssize_t>(first));
        long got = 0;
        const std::string msg = add(&got);
        EXPECT_EQ(got, DB_INVALID);
        EXPECT_NE(msg.find("another program may be adding a row"), std::string::npos) << msg;
        ASSERT_EQ(write(fd, theirs.data() + first, theirs.size() - first), static_cast<ssize_t>(theirs.size() - first));
        close(fd);
        EXPECT_EQ(read_file(file), rows_text(3) + theirs);
    }
    // A torn tail that has rested is cut back.
    write_file(file, rows_text(3) + theirs.substr(0, 100));
    age_file(file);
    long got = 0;
    const std::string msg = add(&got);
    EXPECT_EQ(got, 3) << msg;
    EXPECT_EQ(read_file(file), rows_text(3) + row_of(4, "MINE") + "\n");
}

// Whole files written over names that are not plain new files: links
// (dangling, into another directory, hard), files of other owners and
// modes, the longest names, pipes without a reader, writes refused
// part-way. After each: what the name and its other names read, and what
// the file is (inode, owner, mode).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sched.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "basekit.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The file's extended attributes (security labels aside), names and
// values, as one text.
std::string attributes(const std::string &path)
{
    char list[4096];
    ssize_t n = listxattr(path.c_str(), list, sizeof list);
    std::string all;
    for (const char *name = list; n > 0 && name < list + n; name += strlen(name) + 1) {
        if (strncmp(name, "security.", 9) == 0) continue;
        char value[1024];
        ssize_t v = getxattr(path.c_str(), name, value, sizeof value);
        all += std::string(name) + "=" + (v > 0 ? std::string(value, static_cast<size_t>(v)) : "") + ";";
    }
    return all;
}

struct Dir {
    std::string path;
    Dir()
    {
        char t[] = "/tmp/qvfilesXXXXXX";
        path = mkdtemp(t);
    }
    ~Dir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
};

// A child that cannot make what its case needs (a mount, another user)
// ends with this code, and the case is skipped.
constexpr int kCannot = 77;

// Runs f in a child process (file-size limits, other users and mounts stay
// there); the child's failures fail the test. A child that does not end
// within seconds is killed: nothing here may wait for ever. false: the
// child could not make what it needed.
bool inChild(const std::function<void()> &f, int seconds = 10)
{
    pid_t pid = fork();
    EXPECT_GE(pid, 0);
    if (pid < 0) return false;
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        f();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannot) return false;
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return true;
}

// Makes this (child) process the unprivileged user nobody, as the tests
// run as root; a user who is not root already stays who it is.
void becomeAnotherUser()
{
    if (geteuid() != 0) return;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(kCannot);
}

// A mount namespace of this (child) process's own, whose mounts the rest of
// the system does not see.
void ownMounts()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kCannot);
}

std::string names(const std::string &dir)
{
    std::string cmd = "ls -A '" + dir + "'";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char b[512];
    size_t n;
    while (p && (n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
    if (p) pclose(p);
    return out;
}

}  // namespace

// Each name shape written over: the new text arrives where the name leads,
// links stay links, other names of the file see it, and the file keeps
// its inode where it has other names, and its owner and mode always.
TEST(FileWriteWhole, NamesThatAreNotPlainNewFiles)
{
    struct Case {
        const char *what;
        // Makes the name in a, using b as another directory; returns the
        // path to write and the path the text must reach.
        std::function<std::pair<std::string, std::string>(const std::string &a, const std::string &b)> make;
        bool same_inode;  // the file written is the one that was there
    };
    const std::vector<Case> cases = {
        {"new file", [](const std::string &a, const std::string &) { return std::make_pair(a + "/new", a + "/new"); },
         false},
        {"dangling link in the same directory",
         [](const std::string &a, const std::string &) {
             EXPECT_EQ(symlink("target", (a + "/link").c_str()), 0);
             return std::make_pair(a + "/link", a + "/target");
         },
         false},
        {"dangling link into another directory",
         [](const std::string &a, const std::string &b) {
             EXPECT_EQ(symlink((b + "/target").c_str(), (a + "/link").c_str()), 0);
             return std::make_pair(a + "/link", b + "/target");
         },
         false},
        {"link into another directory",
         [](const std::string &a, const std::string &b) {
             put(b + "/target", "old");
             EXPECT_EQ(symlink((b + "/target").c_str(), (a + "/link").c_str()), 0);
             return std::make_pair(a + "/link", b + "/target");
         },
         false},
        {"chain of relative links",
         [](const std::string &a, const std::string &b) {
             const std::string rel = "../" + b.substr(b.rfind('/') + 1) + "/hop";
             EXPECT_EQ(symlink(rel.c_str(), (a + "/link").c_str()), 0);
             EXPECT_EQ(symlink("target", (b + "/hop").c_str()), 0);
             return std::make_pair(a + "/link", b + "/target");
         },
         false},
        {"hard-linked file",
         [](const std::string &a, const std::string &b) {
             put(a + "/file", "old");
             EXPECT_EQ(link((a + "/file").c_str(), (b + "/other").c_str()), 0);
             return std::make_pair(a + "/file", b + "/other");
         },
         true},
        // The new text is shorter: what lay beyond it is cut off.
        {"hard-linked file longer than the new text",
         [](const std::string &a, const std::string &b) {
             put(a + "/file", std::string(5000, 'o'));
             EXPECT_EQ(link((a + "/file").c_str(), (b + "/other").c_str()), 0);
             return std::make_pair(a + "/file", b + "/other");
         },
         true},
        // An access list is an attribute like this one (a file system
        // without user attributes makes this a plain file).
        {"file with an extended attribute",
         [](const std::string &a, const std::string &) {
             put(a + "/attr", "old");
             if (setxattr((a + "/attr").c_str(), "user.note", "kept", 4, 0) != 0) {
             }
             return std::make_pair(a + "/attr", a + "/attr");
         },
         false},
        {"mode 0444", [](const std::string &a, const std::string &) {
             put(a + "/ro", "old");
             chmod((a + "/ro").c_str(), 0444);
             return std::make_pair(a + "/ro", a + "/ro");
         },
         false},
        {"mode 0400", [](const std::string &a, const std::string &) {
             put(a + "/ro", "old");
             chmod((a + "/ro").c_str(), 0400);
             return std::make_pair(a + "/ro", a + "/ro");
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Dir top;
        const std::string a = top.path + "/a", b = top.path + "/b";
        ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
        auto names_ = c.make(a, b);
        const std::string &path = names_.first, &reach = names_.second;
        struct stat before, lbefore;
        const bool existed = stat(reach.c_str(), &before) == 0;
        const bool was_link = lstat(path.c_str(), &lbefore) == 0 && S_ISLNK(lbefore.st_mode);
        const std::string attrs_before = attributes(reach);
        // Only root may read a file of mode 0400 that it does not own; the
        // write itself needs write permission on the file as a check would.
        if (existed && geteuid() != 0 && !(before.st_mode & S_IWUSR)) continue;
        char reason[256] = "";
        ASSERT_EQ(file_write_whole(path.c_str(), "new text", 8, reason, sizeof reason), 0) << reason;
        EXPECT_EQ(slurp(reach), "new text");
        EXPECT_EQ(slurp(path), "new text");
        struct stat after, lafter;
        ASSERT_EQ(stat(reach.c_str(), &after), 0);
        if (was_link) {
            ASSERT_EQ(lstat(path.c_str(), &lafter), 0);
            EXPECT_TRUE(S_ISLNK(lafter.st_mode)) << "the link was replaced";
        }
        if (existed) {
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_nlink, before.st_nlink);
            EXPECT_EQ(attributes(reach), attrs_before);
            if (c.same_inode) {
                EXPECT_EQ(after.st_ino, before.st_ino);
            }
        }
        // No side file is left anywhere.
        for (const std::string &d : {a, b}) {
            std::string list = names(d);
            EXPECT_EQ(list.find(".wr"), std::string::npos) << list;
        }
    }
}

// Another owner's file: root gives the new file that owner; another user
// who may write the file (in a sticky directory, where it may not replace
// it) writes it in place. Both keep the owner and the mode.
TEST(FileWriteWhole, AnotherOwnersFileKeepsItsOwner)
{
    if (geteuid() != 0) GTEST_SKIP() << "files of other owners need root to make (and another user to write them)";
    Dir top;
    const uid_t nobody = 65534, other = 65533;
    ASSERT_EQ(chmod(top.path.c_str(), 01777), 0);
    const std::string owned = top.path + "/others.pdf";
    put(owned, "old");
    ASSERT_EQ(chown(owned.c_str(), other, other), 0);
    ASSERT_EQ(chmod(owned.c_str(), 0666), 0);
    // Root replaces it, keeping owner and mode.
    char reason[256] = "";
    ASSERT_EQ(file_write_whole(owned.c_str(), "by root", 7, reason, sizeof reason), 0) << reason;
    struct stat st;
    ASSERT_EQ(stat(owned.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other);
    EXPECT_EQ(st.st_gid, other);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    const ino_t ino = st.st_ino;
    const std::string mine = top.path + "/roots";
    put(mine, "root's");
    ASSERT_EQ(chmod(mine.c_str(), 0644), 0);
    inChild([&] {
        ASSERT_EQ(setgid(nobody), 0);
        ASSERT_EQ(setuid(nobody), 0);
        char why[256] = "";
        ASSERT_EQ(file_write_whole(owned.c_str(), "by nobody", 9, why, sizeof why), 0) << why;
        EXPECT_EQ(slurp(owned), "by nobody");
        struct stat now;
        ASSERT_EQ(stat(owned.c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, other);
        EXPECT_EQ(now.st_ino, ino);
        // A file nobody may not write is refused for the real reason.
        EXPECT_EQ(file_write_whole(mine.c_str(), "x", 1, why, sizeof why), -1);
        EXPECT_STREQ(why, "Permission denied");
        EXPECT_EQ(slurp(mine), "root's");
    });
}

// Names of 249 to 255 bytes (the longest a directory takes) are written
// new and over: the side file's name is never made from them.
TEST(FileWriteWhole, TheLongestNames)
{
    Dir top;
    for (size_t len = 249; len <= 256; len++) {
        SCOPED_TRACE(len);
        const std::string path = top.path + "/" + std::string(len - 4, 'n') + ".pdf";
        char reason[256] = "";
        for (const char *text : {"first", "second"}) {
            int rc = file_write_whole(path.c_str(), text, strlen(text), reason, sizeof reason);
            if (len <= 255) {
                ASSERT_EQ(rc, 0) << reason;
                EXPECT_EQ(slurp(path), text);
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_STREQ(reason, "File name too long");
            }
        }
        unlink(path.c_str());
    }
    EXPECT_EQ(names(top.path), "");
}

// A pipe that no process reads is refused at once with a message that
// says so; a check of it opens nothing. A child with a watchdog: a print
// that waits for a reader would never end.
TEST(FileWriteWhole, PipeWithoutAReaderIsRefusedAtOnce)
{
    Dir top;
    const std::string fifo = top.path + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = top.path + "/to-pipe";
    ASSERT_EQ(symlink("pipe", link.c_str()), 0);
    inChild(
        [&] {
            char reason[256] = "";
            EXPECT_EQ(file_write_check(fifo.c_str(), reason, sizeof reason), 0) << reason;
            for (const std::string &name : {fifo, link}) {
                EXPECT_EQ(file_write_whole(name.c_str(), "page", 4, reason, sizeof reason), -1);
                EXPECT_STREQ(reason, "no process reads the pipe");
            }
        },
        5);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A socket is no pipe: the check refuses it as the write does, saying
    // what it is.
    const std::string sock = top.path + "/socket";
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    char reason[256] = "";
    EXPECT_EQ(file_write_check(sock.c_str(), reason, sizeof reason), -1);
    EXPECT_STREQ(reason, "a socket, not a file that can be written");
    EXPECT_EQ(file_write_whole(sock.c_str(), "page", 4, reason, sizeof reason), -1);
    EXPECT_STREQ(reason, "a socket, not a file that can be written");
    close(s);
}

// A write refused at every byte by a file-size limit (set in a child,
// SIGXFSZ ignored or left to kill the process) leaves the old file as it was, replaced or written in
// place (a hard-linked file), says why, and the next write with room is
// taken.
TEST(FileWriteWhole, WriteRefusedPartWayLeavesTheOldFile)
{
    Dir top;
    const std::string old_text(40, 'o');
    const std::string new_text(100, 'N');
    for (bool linked : {false, true}) {
        for (size_t limit = 0; limit < new_text.size(); limit += 7) {
            SCOPED_TRACE(std::to_string(limit) + (linked ? " linked" : " alone"));
            const std::string path = top.path + "/f";
            unlink(path.c_str());
            unlink((top.path + "/g").c_str());
            put(path, old_text);
            if (linked) {
                ASSERT_EQ(link(path.c_str(), (top.path + "/g").c_str()), 0);
            }
            inChild([&] {
                // Ignored or not: the writer holds the signal while it writes.
                if (limit % 2) signal(SIGXFSZ, SIG_IGN);
                struct rlimit rl = {limit, limit};
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
                char reason[256] = "";
                EXPECT_EQ(file_write_whole(path.c_str(), new_text.data(), new_text.size(), reason, sizeof reason), -1);
                EXPECT_STREQ(reason, "File too large");
            });
            EXPECT_EQ(slurp(path), old_text);
            if (linked) {
                EXPECT_EQ(slurp(top.path + "/g"), old_text);
            }
            char reason[256] = "";
            ASSERT_EQ(file_write_whole(path.c_str(), new_text.data(), new_text.size(), reason, sizeof reason), 0);
            EXPECT_EQ(slurp(path), new_text);
            if (linked) {
                EXPECT_EQ(slurp(top.path + "/g"), new_text);
            }
        }
    }
    std::string list = names(top.path);
    EXPECT_EQ(list.find(".wr"), std::string::npos) << list;
}

// The data of a write that cannot be made durable (the disk refuses the
// flush) is not taken: the old file stays, replaced or written in place (a
// hard-linked file), also when the new text is shorter than the old.
static int refuse_sync = 0;
extern "C" int fdatasync(int fd)
{
    if (refuse_sync) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

TEST(FileWriteWhole, DataThatCannotBeMadeDurableLeavesTheOldFile)
{
    Dir top;
    const std::string path = top.path + "/f", other = top.path + "/g";
    for (bool linked : {false, true}) {
        for (const std::string &text : {std::string("short"), std::string(5000, 'n')}) {
            SCOPED_TRACE(std::to_string(text.size()) + (linked ? " linked" : " alone"));
            unlink(path.c_str());
            unlink(other.c_str());
            const std::string old_text = "old text, longer than the short one";
            put(path, old_text);
            if (linked) {
                ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
            }
            char reason[256] = "";
            refuse_sync = 1;
            const int rc = file_write_whole(path.c_str(), text.data(), text.size(), reason, sizeof reason);
            refuse_sync = 0;
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(reason, "Input/output error");
            EXPECT_EQ(slurp(path), old_text);
            if (linked) {
                EXPECT_EQ(slurp(other), old_text);
            }
        }
    }
    std::string list = names(top.path);
    EXPECT_EQ(list.find(".wr"), std::string::npos) << list;
}

// Names of open descriptors: /dev/stdout, /dev/fd/N, /proc/self/fd/N, this
// thread's /proc/self/task/TID/fd/N and a link of the user's to /dev/stdout, each leading to a log opened for
// appending, a file opened with '>' and written to, a pipe, a deleted file
// and a file with no name at all. The bytes go where the descriptor writes,
// after what it holds; nothing else is made or replaced.
TEST(FileWriteWhole, NamesOfOpenDescriptors)
{
    struct Target {
        const char *what;
        // Opens the target in dir with "before" written; *reader: a
        // descriptor to read the pipe's bytes from, or -1.
        std::function<int(const std::string &dir, int *reader)> open_it;
    };
    const std::vector<Target> targets = {
        {"log opened for appending",
         [](const std::string &dir, int *) { return open((dir + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644); }},
        {"file opened with '>'",
         [](const std::string &dir, int *) {
             return open((dir + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         }},
        {"pipe",
         [](const std::string &, int *reader) {
             int p[2];
             if (pipe(p) != 0) return -1;
             *reader = p[0];
             return p[1];
         }},
        {"deleted file",
         [](const std::string &dir, int *) {
             const std::string gone = dir + "/gone.txt";
             int fd = open(gone.c_str(), O_RDWR | O_CREAT, 0644);
             unlink(gone.c_str());
             return fd;
         }},
        {"file without a name", [](const std::string &, int *) { return memfd_create("mem", 0); }},
    };
    const std::vector<std::string> names_ = {"/dev/stdout", "/dev/fd/%d", "/proc/self/fd/%d",
                                             "/proc/self/task/TID/fd/%d", "link to /dev/stdout"};
    const std::string page = "%PDF page";
    for (const Target &t : targets) {
        for (const std::string &name : names_) {
            SCOPED_TRACE(std::string(t.what) + " as " + name);
            Dir top;
            const std::string root_before = names("/");
            inChild([&] {
                int reader = -1;
                int fd = t.open_it(top.path, &reader);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(write(fd, "before\n", 7), 7);
                const int saved_stdout = dup(1);
                char path[256];
                if (name == "link to /dev/stdout") {
                    snprintf(path, sizeof path, "%s/out.pdf", top.path.c_str());
                    ASSERT_EQ(symlink("/dev/stdout", path), 0);
                } else {
                    // This thread's descriptors are the process's own.
                    std::string n = name;
                    const size_t tid = n.find("TID");
                    if (tid != std::string::npos) n.replace(tid, 3, std::to_string(gettid()));
                    snprintf(path, sizeof path, n.c_str(), fd);
                }
                if (name.find("%d") == std::string::npos) dup2(fd, 1);
                char reason[256] = "";
                const int checked = file_write_check(path, reason, sizeof reason);
                const int rc = file_write_whole(path, page.data(), page.size(), reason, sizeof reason);
                // What the caller writes next follows the page, wherever
                // the descriptor was opened to write.
                EXPECT_EQ(write(fd, "after\n", 6), 6);
                dup2(saved_stdout, 1);
                EXPECT_EQ(checked, 0) << reason;
                ASSERT_EQ(rc, 0) << reason;
                std::string got;
                if (reader >= 0) {
                    close(fd);
                    char b[256];
                    ssize_t n;
                    while ((n = read(reader, b, sizeof b)) > 0) got.append(b, static_cast<size_t>(n));
                } else {
                    // Read through a descriptor of its own (the target may
                    // be open for writing only).
                    got = slurp("/proc/self/fd/" + std::to_string(fd));
                }
                EXPECT_EQ(got, "before\n" + page + "after\n");
                if (name == "link to /dev/stdout") {
                    struct stat st;
                    ASSERT_EQ(lstat(path, &st), 0);
                    EXPECT_TRUE(S_ISLNK(st.st_mode));
                }
            });
            // Nothing new beside the file, nor in the root directory.
            std::string list = names(top.path);
            EXPECT_TRUE(list == "" || list == "log.txt\n" || list == "out.pdf\n" || list == "log.txt\nout.pdf\n")
                << list;
            EXPECT_EQ(names("/"), root_before);
        }
    }
    // A descriptor open for reading only (input from a data file) is not
    // where output goes: refused, the data file as it was.
    Dir top;
    const std::string data = top.path + "/data.txt";
    put(data, "input");
    inChild([&] {
        int fd = open(data.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char name[64], reason[256] = "";
        snprintf(name, sizeof name, "/dev/fd/%d", fd);
        EXPECT_EQ(file_write_check(name, reason, sizeof reason), -1);
        EXPECT_STREQ(reason, "the descriptor is open for reading only");
        EXPECT_EQ(file_write_whole(name, page.data(), page.size(), reason, sizeof reason), -1);
        EXPECT_STREQ(reason, "the descriptor is open for reading only");
    });
    EXPECT_EQ(slurp(data), "input");
}

// A pipe's reader that goes away in the middle of a write fails the write
// ("Broken pipe"); the process goes on, and sees no signal of it.
TEST(FileWriteWhole, PipeReaderLeavingMidWrite)
{
    inChild([] {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t reader = fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            close(p[1]);
            char b[4096];
            ssize_t n = read(p[0], b, sizeof b);
            _exit(n > 0 ? 0 : 1);
        }
        close(p[0]);
        const std::string big(1 << 20, 'x');
        char name[64], reason[256] = "";
        snprintf(name, sizeof name, "/proc/self/fd/%d", p[1]);
        EXPECT_EQ(file_write_whole(name, big.data(), big.size(), reason, sizeof reason), -1);
        EXPECT_STREQ(reason, "Broken pipe");
        sigset_t pending;
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
        int status = 0;
        waitpid(reader, &status, 0);
    });
}

// What a user who is not root may write: not a file of the user's own
// whose mode says no (as the shell's '>' refuses it, though the directory
// would take a rename over it), through a link too; a file the user may
// write in a directory the user may not write is written in place.
TEST(FileWriteWhole, WhatAUserMayWrite)
{
    struct Case {
        const char *what;
        bool user_dir;    // the directory is the user's
        mode_t mode;      // of the user's own file "f"
        bool via_link;
        const char *reason;  // nullptr: written
    };
    const std::vector<Case> cases = {
        {"0444 file of the user's own", true, 0444, false, "Permission denied"},
        {"link to a 0444 file of the user's own", true, 0444, true, "Permission denied"},
        {"0644 file in the user's directory", true, 0644, false, nullptr},
        {"0644 file in a directory the user may not write", false, 0644, false, nullptr},
        {"0444 file in a directory the user may not write", false, 0444, false, "Permission denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Dir top;
        ASSERT_EQ(chmod(top.path.c_str(), 0755), 0);
        const std::string dir = top.path + "/d", file = dir + "/f", link_ = dir + "/l";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        put(file, "old");
        ASSERT_EQ(symlink("f", link_.c_str()), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
            if (c.user_dir) {
                ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
            }
        } else if (!c.user_dir) {
            ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        }
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const bool ran = inChild([&] {
            becomeAnotherUser();
            char reason[256] = "", checked[256] = "";
            const std::string name = c.via_link ? link_ : file;
            const int check = file_write_check(name.c_str(), checked, sizeof checked);
            const int rc = file_write_whole(name.c_str(), "new", 3, reason, sizeof reason);
            if (c.reason) {
                EXPECT_EQ(check, -1);
                EXPECT_STREQ(checked, c.reason);
                EXPECT_EQ(rc, -1);
                EXPECT_STREQ(reason, c.reason);
            } else {
                EXPECT_EQ(check, 0) << checked;
                EXPECT_EQ(rc, 0) << reason;
            }
        });
        chmod(dir.c_str(), 0755);
        if (!ran) GTEST_SKIP() << "cannot become another user here";
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(slurp(file), c.reason ? "old" : "new");
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (!c.user_dir) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        }
        std::string list = names(dir);
        EXPECT_EQ(list.find(".wr"), std::string::npos) << list;
    }
}

// Without the process file system mounted (a container, a chroot), files
// are still replaced and made, by a side file with a name of its own,
// which is mode 0600 from its making until it gets the old file's mode
// (under a mask that narrows nothing).
// The mode a file had when the writer first changed one (armed by a
// test): a named side file must grant nobody else anything from the
// moment it is made, not only once its mode is set.
static int watch_modes = 0;
static int first_mode = -1;
extern "C" int fchmod(int fd, mode_t mode)
{
    struct stat st;
    if (watch_modes && first_mode < 0 && fstat(fd, &st) == 0) first_mode = static_cast<int>(st.st_mode & 07777);
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

TEST(FileWriteWhole, WithoutTheProcessFileSystem)
{
    if (geteuid() != 0) GTEST_SKIP() << "hiding /proc needs a mount namespace, made by root";
    Dir top;
    const std::string old_file = top.path + "/old.par", new_file = top.path + "/new.par";
    put(old_file, "old text");
    ASSERT_EQ(chmod(old_file.c_str(), 0640), 0);
    const bool ran = inChild([&] {
        ownMounts();
        if (mount("none", "/proc", "tmpfs", 0, "size=64k") != 0) _exit(kCannot);
        struct stat st;
        ASSERT_NE(stat("/proc/self/fd", &st), 0) << "/proc is still there";
        char reason[256] = "";
        umask(0);
        watch_modes = 1;
        EXPECT_EQ(file_write_whole(old_file.c_str(), "replaced", 8, reason, sizeof reason), 0) << reason;
        watch_modes = 0;
        EXPECT_EQ(first_mode, 0600) << "the side file was made open to others";
        EXPECT_EQ(file_write_whole(new_file.c_str(), "made", 4, reason, sizeof reason), 0) << reason;
    });
    if (!ran) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(slurp(old_file), "replaced");
    EXPECT_EQ(slurp(new_file), "made");
    struct stat st;
    ASSERT_EQ(stat(old_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A new file gets what the creator's mask allows (none, in the child).
    ASSERT_EQ(stat(new_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(names(top.path), "new.par\nold.par\n");
}

// A file the user may write but not read (mode 0200) that is written in
// place (it has another name) on a full file system: a write that needs
// room it cannot have is refused before any byte is written, so the old
// bytes stay; one that fits in the room the file has is written.
TEST(FileWriteWhole, WriteOnlyFileOnAFullFileSystem)
{
    if (geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs root to mount";
    Dir top;
    ASSERT_EQ(chmod(top.path.c_str(), 0755), 0);
    const std::string fs = top.path + "/fs";
    ASSERT_EQ(mkdir(fs.c_str(), 0755), 0);
    const std::string old_text(100000, 'o');
    const bool ran = inChild(
        [&] {
            ownMounts();
            if (mount("none", fs.c_str(), "tmpfs", 0, "size=256k,mode=0777") != 0) _exit(kCannot);
            const std::string file = fs + "/f.sac", other = fs + "/g.sac";
            put(file, old_text);
            ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
            ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
            ASSERT_EQ(chmod(file.c_str(), 0200), 0);
            // The rest of the room taken.
            int fill = open((fs + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fill, 0);
            const std::string block(4096, 'f');
            while (write(fill, block.data(), block.size()) > 0) {
            }
            close(fill);
            struct Case {
                size_t len;
                const char *reason;
            };
            for (const Case &c : {Case{200000, "No space left on device"}, Case{50000, nullptr}}) {
                SCOPED_TRACE(c.len);
                const std::string text(c.len, 'N');
                inChild([&] {
                    becomeAnotherUser();
                    char reason[256] = "";
                    const int rc = file_write_whole(file.c_str(), text.data(), text.size(), reason, sizeof reason);
                    if (c.reason) {
                        EXPECT_EQ(rc, -1);
                        EXPECT_STREQ(reason, c.reason);
                    } else {
                        EXPECT_EQ(rc, 0) << reason;
                    }
                });
                EXPECT_TRUE(slurp(other) == (c.reason ? old_text : text)) << "the file holds other bytes";
            }
        },
        20);
    if (!ran) GTEST_SKIP() << "no file system of its own can be mounted here";
}

// A write through a descriptor's name that a file-size limit refuses
// part-way ("File too large") leaves no part of it: the regular file is cut
// back to where the write began, and what an own descriptor's write went
// over is put back, for every name of the descriptor (another process's
// too). What the caller writes next goes where it would have gone.
TEST(FileWriteWhole, DescriptorWriteRefusedPartWay)
{
    struct Target {
        const char *what;
        int flags;
        off_t seek;  // where the descriptor is when the write starts; -1 its end
        bool opened_after = false;  // opened after the file was written, by its name
    };
    const std::vector<Target> targets = {
        {"log opened for appending", O_WRONLY | O_CREAT | O_APPEND, -1},
        // "prog >> log": the descriptor's offset is 0 while the log holds text.
        {"log opened for appending as the shell's '>>' does (offset 0)", O_WRONLY | O_APPEND, -1, true},
        {"file opened with '>'", O_WRONLY | O_CREAT | O_TRUNC, -1},
        {"file opened with '>' at a middle offset", O_WRONLY | O_CREAT | O_TRUNC, 70},
        {"file opened to read and write at a middle offset", O_RDWR | O_CREAT | O_TRUNC, 70},
    };
    const std::vector<std::string> names_ = {"/dev/stdout", "/dev/fd/%d", "/proc/self/fd/%d",
                                             "/proc/self/task/TID/fd/%d", "link to /dev/stdout",
                                             "another process's /proc/P/fd/%d"};
    std::string before;
    for (int i = 0; i < 20; i++) before += "line " + std::to_string(100 + i) + "\n";
    const std::string page(4000, 'P');
    for (const Target &t : targets) {
        for (const std::string &name : names_) {
            const bool other = name.find("another") == 0;
            if (other && t.seek >= 0) continue;  // another process's offset is its own
            SCOPED_TRACE(std::string(t.what) + " as " + name);
            Dir top;
            const std::string log = top.path + "/log.txt";
            inChild([&] {
                int fd = -1;
                if (t.opened_after) {
                    put(log, before);
                    fd = open(log.c_str(), t.flags);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(lseek(fd, 0, SEEK_CUR), 0);
                } else {
                    fd = open(log.c_str(), t.flags, 0644);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(write(fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
                }
                if (t.seek >= 0) {
                    ASSERT_EQ(lseek(fd, t.seek, SEEK_SET), t.seek);
                }
                pid_t holder = -1;
                if (other) {
                    holder = fork();
                    if (holder == 0) {
                        pause();
                        _exit(0);
                    }
                }
                const int saved_stdout = dup(1);
                char path[256];
                if (name == "link to /dev/stdout") {
                    snprintf(path, sizeof path, "%s/out.pdf", top.path.c_str());
                    ASSERT_EQ(symlink("/dev/stdout", path), 0);
                } else if (other) {
                    snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(holder), fd);
                } else {
                    std::string n = name;
                    const size_t tid = n.find("TID");
                    if (tid != std::string::npos) n.replace(tid, 3, std::to_string(gettid()));
                    snprintf(path, sizeof path, n.c_str(), fd);
                }
                if (name.find("%d") == std::string::npos) dup2(fd, 1);
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit was;
                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
                struct rlimit lim = was;
                lim.rlim_cur = before.size() + 10;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
                char reason[256] = "";
                const int rc = file_write_whole(path, page.data(), page.size(), reason, sizeof reason);
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
                dup2(saved_stdout, 1);
                if (holder > 0) {
                    kill(holder, SIGKILL);
                    waitpid(holder, nullptr, 0);
                }
                EXPECT_EQ(rc, -1);
                EXPECT_STREQ(reason, "File too large");
                EXPECT_EQ(slurp(log), before) << "the refused write left a part of it";
                // The caller's next write goes where it would have gone.
                EXPECT_EQ(write(fd, "after\n", 6), 6);
                std::string expect = before;
                if (t.seek >= 0) expect.replace(static_cast<size_t>(t.seek), 6, "after\n");
                else expect += "after\n";
                EXPECT_EQ(slurp(log), expect);
            });
        }
    }
}

// Descriptors whose names cannot be opened again (an event counter) are
// refused saying what they are, not as a pipe without a reader; an
// append-only file (chattr +a) is refused by the check and by the write,
// which leave it as it was.
TEST(FileWriteWhole, WhatCannotBeWrittenWholeSaysWhy)
{
    inChild([&] {
        int fd = eventfd(0, 0);
        ASSERT_GE(fd, 0);
        char name[64], reason[256] = "";
        snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        EXPECT_EQ(file_write_whole(name, "x", 1, reason, sizeof reason), -1);
        EXPECT_NE(strstr(reason, "eventfd"), nullptr) << reason;
        EXPECT_EQ(strstr(reason, "no process reads"), nullptr) << reason;
    });
    Dir top;
    const std::string path = top.path + "/append-only.log";
    put(path, "kept\n");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int attrs = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &attrs) != 0) {
        close(fd);
        GTEST_SKIP() << "the temporary folder's file system keeps no file attributes";
    }
    attrs |= FS_APPEND_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &attrs) != 0) {
        close(fd);
        GTEST_SKIP() << "cannot make a file append-only here (needs root and a file system that keeps it)";
    }
    char reason[256] = "";
    EXPECT_EQ(file_write_check(path.c_str(), reason, sizeof reason), -1);
    EXPECT_NE(strstr(reason, "append-only"), nullptr) << reason;
    reason[0] = '\0';
    EXPECT_EQ(file_write_whole(path.c_str(), "new", 3, reason, sizeof reason), -1);
    EXPECT_NE(strstr(reason, "append-only"), nullptr) << reason;
    EXPECT_EQ(slurp(path), "kept\n");
    attrs &= ~FS_APPEND_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &attrs);
    close(fd);
}

// A SIGPIPE the caller already had pending stays pending after a write
// (the writer takes back only what its own write raised).
TEST(FileWriteWhole, ASignalAlreadyPendingStaysPending)
{
    Dir top;
    inChild([&] {
        sigset_t block, pending;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, nullptr), 0);
        ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
        char reason[256] = "";
        EXPECT_EQ(file_write_whole((top.path + "/f").c_str(), "text", 4, reason, sizeof reason), 0) << reason;
        sigemptyset(&pending);
        ASSERT_EQ(sigpending(&pending), 0);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
        // And one raised by a write to a pipe whose reader has gone is
        // taken back, the caller's own still pending.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        close(p[0]);
        char name[64];
        snprintf(name, sizeof name, "/dev/fd/%d", p[1]);
        EXPECT_EQ(file_write_whole(name, "text", 4, reason, sizeof reason), -1);
        EXPECT_STREQ(reason, "Broken pipe");
        sigemptyset(&pending);
        ASSERT_EQ(sigpending(&pending), 0);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    });
}

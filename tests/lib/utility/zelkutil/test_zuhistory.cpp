// Histories in memory and in locked files: roll-over, evaluation, ranges,
// registry, and the exclusive use of a history file between processes and
// within one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "basekit.h"
#include "basekit_testing.h"
#include "queue_text.h"
#include "zuhistory.h"

namespace {

using Pairs = std::vector<std::pair<double, double>>;

// Reports printed at once (log_error) go to a memory stream while it lives.
class Reports {
public:
    Reports()
    {
        fp_ = open_memstream(&buf_, &len_);
        log_set_stream(fp_);
    }
    ~Reports()
    {
        log_set_stream(nullptr);
        fclose(fp_);
        free(buf_);
    }
    std::string text()
    {
        fflush(fp_);
        return std::string(buf_, len_);
    }

private:
    char *buf_ = nullptr;
    size_t len_ = 0;
    FILE *fp_ = nullptr;
};

std::string lock_message(const std::string &path)
{
    return "Can't lock '" + path + "' for exclusive use (" + strerror(EAGAIN) + ")\n";
}

// Whether another process can take a lock on the file now.
bool other_process_can_lock(const std::string &path)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        _exit(fd >= 0 && lockf(fd, F_TLOCK, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Pairs pairs_of(const char *handle)
{
    int n = -1;
    double *x = nullptr, *y = nullptr;
    EXPECT_EQ(zuhistory_get_points(handle, &n, &x, &y), 0);
    Pairs p;
    for (int i = 0; i < n; i++) p.emplace_back(x[i], y[i]);
    free(x);
    free(y);
    return p;
}

class ZuHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zuhistory-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        take_queue();
    }
    void TearDown() override
    {
        take_queue();
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }

    std::string dir_;
};

std::string make(int max, const char *path = nullptr, const char *tag = nullptr)
{
    char h[16] = "";
    EXPECT_NE(zuhistory_create(max, tag, path, h), nullptr) << take_queue();
    return h;
}

} // namespace

TEST_F(ZuHistory, RollOverInMemoryAndInFile)
{
    struct Case {
        int max;
        Pairs kept;
    } cases[] = {{3, {{2, 20}, {3, 30}, {4, 40}}},
                 {0, {{4, 40}}},
                 {-2, {{4, 40}}},
                 {1, {{4, 40}}},
                 {10, {{1, 10}, {2, 20}, {3, 30}, {4, 40}}}};
    for (bool file : {false, true}) {
        for (const Case &c : cases) {
            std::string p = path(("h" + std::to_string(c.max)).c_str());
            std::string h = make(c.max, file ? p.c_str() : nullptr);
            for (int i = 1; i <= 4; i++) ASSERT_EQ(zuhistory_add(h.c_str(), i, 10 * i), 0);
            EXPECT_EQ(pairs_of(h.c_str()), c.kept) << "max " << c.max << " file " << file;
            EXPECT_EQ(zuhistory_free(h.c_str()), 0);
            if (!file) continue;
            // The file kept step with the list and is read back on opening.
            std::string again = make(c.max, p.c_str());
            EXPECT_EQ(pairs_of(again.c_str()), c.kept) << "reopened, max " << c.max;
            zuhistory_free(again.c_str());
        }
    }
    EXPECT_EQ(take_queue(), "");
}

TEST_F(ZuHistory, ReopeningWithSmallerMaximumKeepsNewest)
{
    std::string p = path("shrink");
    std::string h = make(10, p.c_str());
    for (int i = 0; i < 6; i++) zuhistory_add(h.c_str(), i, -i);
    zuhistory_free(h.c_str());
    h = make(2, p.c_str());
    EXPECT_EQ(pairs_of(h.c_str()), (Pairs{{4, -4}, {5, -5}}));
    zuhistory_add(h.c_str(), 6, -6);
    EXPECT_EQ(pairs_of(h.c_str()), (Pairs{{5, -5}, {6, -6}}));
    zuhistory_free(h.c_str());
}

TEST_F(ZuHistory, Eval)
{
    struct Case {
        Pairs pairs;
        double x, y;
    } cases[] = {{{{0, 0}, {10, 100}}, 5, 50},
                 {{{0, 0}, {10, 100}}, -1, 0},
                 {{{0, 0}, {10, 100}}, 11, 100},
                 {{{0, 0}, {10, 100}}, 10, 100},
                 {{{0, 0}, {1, 2}, {1, 4}, {2, 6}}, 1, 2},
                 {{{0, 0}, {1, 2}, {1, 4}, {2, 6}}, 1.5, 5},
                 {{{3, 7}}, -100, 7}};
    for (const Case &c : cases) {
        std::string h = make(100);
        for (auto &p : c.pairs) zuhistory_add(h.c_str(), p.first, p.second);
        double y = -999;
        ASSERT_EQ(zuhistory_eval(h.c_str(), &y, c.x), 0);
        EXPECT_DOUBLE_EQ(y, c.y) << "x " << c.x << " pairs " << c.pairs.size();
        zuhistory_free(h.c_str());
    }
    std::string e = make(5);
    double y;
    EXPECT_EQ(zuhistory_eval(e.c_str(), &y, 1), -1);
    EXPECT_EQ(take_queue(), "zuhistory_eval: No points in zuhistory " + e + ".\n");
    EXPECT_EQ(zuhistory_eval("thst-1", &y, 1), -1);
    EXPECT_EQ(take_queue(), "zuhistory_get_history: Cannot find thst-1\n"
                            "zuhistory_eval: zuhistory_get_history() error.\n");
    zuhistory_free(e.c_str());
}

TEST_F(ZuHistory, MaxMinAndPoints)
{
    std::string h = make(10);
    int n = -1;
    double *x = nullptr, *y = nullptr;
    ASSERT_EQ(zuhistory_get_points(h.c_str(), &n, &x, &y), 0);
    EXPECT_EQ(n, 0);
    free(x);
    free(y);
    double a, b, c, d;
    EXPECT_EQ(zuhistory_maxmin(h.c_str(), &a, &b, &c, &d), -1);
    EXPECT_EQ(take_queue(), "zuhistory_maxmin: No points in zuhistory " + h + ".\n");
    for (auto p : Pairs{{5, 1}, {2, 8}, {9, -3}}) zuhistory_add(h.c_str(), p.first, p.second);
    ASSERT_EQ(zuhistory_maxmin(h.c_str(), &a, &b, &c, &d), 0);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(c, -3);
    EXPECT_EQ(d, 8);
    EXPECT_EQ(pairs_of(h.c_str()), (Pairs{{5, 1}, {2, 8}, {9, -3}}));
    zuhistory_free(h.c_str());
}

TEST_F(ZuHistory, RegistryAndFreeing)
{
    std::string a = make(3, nullptr, "grp"), b = make(3, nullptr, "grp"), c = make(3);
    EXPECT_EQ(atoi(b.c_str() + 4), atoi(a.c_str() + 4) + 1);
    EXPECT_EQ(zuhistory_free_tag("grp"), 0);
    EXPECT_EQ(zuhistory_get_history(a.c_str()), nullptr);
    EXPECT_EQ(zuhistory_get_history(b.c_str()), nullptr);
    EXPECT_EQ(take_queue(), "zuhistory_get_history: Cannot find " + a +
                                "\nzuhistory_get_history: Cannot find " + b + "\n");
    EXPECT_NE(zuhistory_get_history(c.c_str()), nullptr);

    EXPECT_EQ(zuhistory_free(a.c_str()), -1);
    EXPECT_EQ(take_queue(), "zuhistory_free: Cannot find " + a + "\n");
    EXPECT_EQ(zuhistory_add(a.c_str(), 1, 1), -1);
    EXPECT_EQ(take_queue(), "zuhistory_get_history: Cannot find " + a +
                                "\nzuhistory_add: zuhistory_get_history() error.\n");

    // Freed by pointer, a registered history leaves no handle behind that
    // would name freed memory.
    zuhistory_free_history(zuhistory_get_history(c.c_str()));
    EXPECT_EQ(zuhistory_get_history(c.c_str()), nullptr);
    take_queue();
    zuhistory_free_history(nullptr);

    // Without a buffer nothing is registered and no handle is used up.
    ZUHistory *loose = zuhistory_create(3, nullptr, nullptr, nullptr);
    ASSERT_NE(loose, nullptr);
    std::string d = make(3);
    EXPECT_EQ(atoi(d.c_str() + 4), atoi(c.c_str() + 4) + 1);
    zuhistory_free_history(loose);
    zuhistory_free(d.c_str());
}

TEST_F(ZuHistory, FilesThatCannotBeUsed)
{
    std::string junk = path("junk");
    FILE *fp = fopen(junk.c_str(), "w");
    fputs("not a history\n", fp);
    fclose(fp);
    struct Case {
        std::string path, queued;
    } cases[] = {{junk, "list_file_backed: " + junk + " is not a list file.\n"},
                 {path("nodir/h"), "list_file_backed: cannot open " + path("nodir/h") +
                                       ". (No such file or directory)\n"}};
    for (const Case &c : cases) {
        Reports reports;
        char h[16] = "unchanged";
        EXPECT_EQ(zuhistory_create(5, nullptr, c.path.c_str(), h), nullptr);
        EXPECT_STREQ(h, "unchanged");
        EXPECT_EQ(take_queue(), c.queued);
        EXPECT_EQ(reports.text(), "");
    }
}

// A second history on a file this process holds is refused as a second
// process would be, and the refusal leaves the first history's lock alone.
TEST_F(ZuHistory, SecondHistoryInProcessIsRefusedAndLockStays)
{
    std::string p = path("held"), other = path("held-link");
    std::string h = make(5, p.c_str());
    ASSERT_EQ(zuhistory_add(h.c_str(), 1, 1), 0);
    ASSERT_EQ(link(p.c_str(), other.c_str()), 0);
    ASSERT_FALSE(other_process_can_lock(p));
    for (const std::string &name : {p, other}) {
        Reports reports;
        char h2[16];
        EXPECT_EQ(zuhistory_create(5, nullptr, name.c_str(), h2), nullptr);
        EXPECT_EQ(reports.text(), lock_message(name));
        EXPECT_EQ(take_queue(), "");
        EXPECT_FALSE(other_process_can_lock(p)) << "the refusal dropped our lock";
    }
    ASSERT_EQ(zuhistory_add(h.c_str(), 2, 2), 0);
    EXPECT_FALSE(other_process_can_lock(p));
    zuhistory_free(h.c_str());
    EXPECT_TRUE(other_process_can_lock(p));
    // Once released, the file can be opened again, here or elsewhere.
    std::string again = make(5, other.c_str());
    EXPECT_EQ(pairs_of(again.c_str()), (Pairs{{1, 1}, {2, 2}}));
    zuhistory_free(again.c_str());
}

TEST_F(ZuHistory, FileHeldByAnotherProcessIsRefused)
{
    std::string p = path("shared");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        close(done[1]);
        char h[16];
        char ok = zuhistory_create(10, nullptr, p.c_str(), h) != nullptr &&
                          zuhistory_add(h, 7, 70) == 0
                      ? 'y'
                      : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        char c;
        ssize_t r = read(done[0], &c, 1); // until the parent has tried (or gone)
        (void)r;
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    // However this test ends, the child is let go and reaped.
    struct Release {
        int fd;
        pid_t pid;
        ~Release()
        {
            close(fd);
            waitpid(pid, nullptr, 0);
        }
    };
    {
        Release release{done[1], pid};
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        close(ready[0]);
        ASSERT_EQ(ok, 'y');
        Reports reports;
        char h[16] = "";
        EXPECT_EQ(zuhistory_create(10, nullptr, p.c_str(), h), nullptr);
        EXPECT_EQ(reports.text(), lock_message(p));
        EXPECT_STREQ(h, "");
        EXPECT_EQ(take_queue(), "");
    }
    // The child has ended and with it its lock.
    std::string h = make(10, p.c_str());
    EXPECT_EQ(pairs_of(h.c_str()), (Pairs{{7, 70}}));
    zuhistory_free(h.c_str());
}

// A child made by fork inherits the parent's histories but no lock: it is
// refused while the parent holds the file and can take it once the parent
// has let it go.
TEST_F(ZuHistory, ForkedChildDependsOnTheLockNotOnInheritedState)
{
    std::string p = path("inherited");
    std::string h = make(4, p.c_str());
    int tried[2], go[2];
    ASSERT_EQ(pipe(tried), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(tried[0]);
        close(go[1]);
        log_set_stream(fopen("/dev/null", "w"));
        char first = zuhistory_create(4, nullptr, p.c_str(), nullptr) == nullptr ? 'r' : 't';
        char c;
        if (write(tried[1], &first, 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
        _exit(zuhistory_create(4, nullptr, p.c_str(), nullptr) != nullptr ? 0 : 1);
    }
    close(tried[1]);
    close(go[0]);
    char first = 0;
    EXPECT_EQ(read(tried[0], &first, 1), 1);
    EXPECT_EQ(first, 'r') << "the child took a file its parent holds";
    zuhistory_free(h.c_str());
    EXPECT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    close(tried[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not take the released file";
}

// Processes that take turns on one history file, each opening it, adding
// two pairs and letting it go, lose nothing: a process reads the file only
// once it holds the lock, so it never writes back a copy made before
// another process's additions.
TEST_F(ZuHistory, ProcessesTakingTurnsLoseNoPairs)
{
    const int kProcesses = 8, kSessions = 200;
    std::string p = path("turns");
    std::vector<pid_t> children;
    for (int c = 0; c < kProcesses; c++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            log_set_stream(fopen("/dev/null", "w")); // the refusals while others hold it
            for (int s = 0; s < kSessions; s++) {
                char h[16];
                while (zuhistory_create(10 * kProcesses * kSessions, nullptr, p.c_str(), h) == nullptr) {
                    // Refused while another process holds the file; anything
                    // queued is a real failure.
                    if (!take_queue().empty()) _exit(2);
                    sched_yield();
                }
                double x = c * 1000 + s;
                if (zuhistory_add(h, x, 1) != 0 || zuhistory_add(h, x, 2) != 0) _exit(3);
                if (zuhistory_free(h) != 0) _exit(4);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    std::string h = make(10 * kProcesses * kSessions, p.c_str());
    Pairs got = pairs_of(h.c_str());
    zuhistory_free(h.c_str());
    EXPECT_EQ(got.size(), size_t(2 * kProcesses * kSessions));
    // Every session's two pairs, once each, in the order the session added them.
    std::vector<int> seen(kProcesses * 1000, 0);
    for (size_t i = 0; i < got.size(); i++) {
        int x = (int)got[i].first;
        ASSERT_TRUE(x >= 0 && x < kProcesses * 1000) << x;
        seen[x]++;
        if (got[i].second == 2) {
            EXPECT_TRUE(i > 0 && got[i - 1] == std::make_pair(got[i].first, 1.0)) << x;
        }
    }
    int missing = 0;
    for (int c = 0; c < kProcesses; c++)
        for (int s = 0; s < kSessions; s++) missing += seen[c * 1000 + s] != 2;
    EXPECT_EQ(missing, 0) << "sessions whose pairs were lost or doubled";
}

// ------------------------------------------------ writers killed mid-write

namespace {

// The writes and cuts of the file a killed writer made before it died: the
// writer stops at call number stop_at (counted from 0), either before the
// call or, torn, after writing half of its bytes.
int write_calls = 0, stop_at = -1;
bool torn = false;

void kill_at(int kind, int fd, const void *buf, size_t n, off_t at)
{
    if (write_calls++ != stop_at) return;
    if (torn && kind == 0 && n > 1) {
        ssize_t w = pwrite(fd, buf, n / 2, at);
        (void)w;
    }
    raise(SIGKILL);
}

void count_calls(int, int, const void *, size_t, off_t)
{
    write_calls++;
}

Pairs file_pairs(const std::string &p, int max, std::string *queued = nullptr)
{
    char h[16];
    Pairs got;
    if (zuhistory_create(max, nullptr, p.c_str(), h) == nullptr) {
        if (queued) *queued = take_queue();
        return {{-1, -1}};  // could not be opened at all
    }
    if (queued) *queued = take_queue();
    got = pairs_of(h);
    zuhistory_free(h);
    return got;
}

// The file as a history of max pairs holding start (nothing: no file).
void write_history(const std::string &p, int max, const Pairs &start)
{
    unlink(p.c_str());
    if (start.empty()) return;
    char h[16];
    ASSERT_NE(zuhistory_create(max, nullptr, p.c_str(), h), nullptr);
    for (auto &xy : start) ASSERT_EQ(zuhistory_add(h, xy.first, xy.second), 0);
    zuhistory_free(h);
}

// Opens the history in a child, adds (x, y) with the writer stopped at call
// stop (-1: never) and reports how the child ended (true: killed).
bool add_in_child(const std::string &p, int max, double x, double y, int stop, bool tear)
{
    pid_t pid = fork();
    if (pid == 0) {
        char h[16];
        if (zuhistory_create(max, nullptr, p.c_str(), h) == nullptr) _exit(2);
        write_calls = 0;
        stop_at = stop;
        torn = tear;
        list_testing_set_write_hook(kill_at);
        int rc = zuhistory_add(h, x, y);
        list_testing_set_write_hook(nullptr);
        _exit(rc == 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace

// A writer killed at any point of an add, before, inside (torn) or after any
// of its writes, leaves a history that the next writer opens, holding the
// pairs as they were or with the new pair, and never anything else; the
// next writer's add then works and is read back.
TEST_F(ZuHistory, WriterKilledAtAnyPointLeavesAReadableHistory)
{
    struct Case {
        const char *what;
        int max;
        Pairs start;
    } cases[] = {
        {"new file", 4, {}},
        {"growing", 4, {{1, 10}, {2, 20}}},
        {"one below the maximum", 3, {{1, 10}, {2, 20}}},
        {"at the maximum (the oldest leaves)", 3, {{1, 10}, {2, 20}, {3, 30}}},
        {"maximum of one", 1, {{1, 10}}},
        {"dropped pairs still in the file", 2, {{1, 10}, {2, 20}, {3, 30}}},
        {"file written whole again (twice the maximum)", 2, {{1, 10}, {2, 20}, {3, 30}, {4, 40}}},
        {"hundreds of pairs, rolling over", 300, {}},
    };
    for (int i = 1; i <= 300; i++) cases[7].start.emplace_back(i, i * 0.5);
    std::string p = path("killed");
    for (const Case &c : cases) {
        // start: the pairs added; the history holds the newest max of them.
        Pairs before(c.start.size() > (size_t)c.max ? c.start.end() - c.max : c.start.begin(), c.start.end());
        Pairs after = before;
        after.emplace_back(99, 990);
        if ((int)after.size() > c.max) after.erase(after.begin());

        // How many writes and cuts one add makes from this state.
        write_history(p, c.max, c.start);
        std::string h;
        if (!c.start.empty()) {
            h = make(c.max, p.c_str());
        } else {
            // Creation writes the new file's header: count it with the add.
            write_calls = 0;
            list_testing_set_write_hook(count_calls);
            h = make(c.max, p.c_str());
        }
        if (!c.start.empty()) {
            write_calls = 0;
            list_testing_set_write_hook(count_calls);
        }
        ASSERT_EQ(zuhistory_add(h.c_str(), 99, 990), 0);
        list_testing_set_write_hook(nullptr);
        zuhistory_free(h.c_str());
        const int calls = write_calls;
        ASSERT_GT(calls, 0) << c.what;

        for (int stop = 0; stop <= calls; stop++) {
            for (bool tear : {false, true}) {
                if (stop == calls && tear) continue;
                std::string where = std::string(c.what) + ", stopped at call " + std::to_string(stop) +
                                    (tear ? " torn" : "");
                write_history(p, c.max, c.start);
                bool killed;
                if (c.start.empty()) {
                    // The child creates the file itself.
                    pid_t pid = fork();
                    if (pid == 0) {
                        write_calls = 0;
                        stop_at = stop;
                        torn = tear;
                        list_testing_set_write_hook(kill_at);
                        char hh[16];
                        if (zuhistory_create(c.max, nullptr, p.c_str(), hh) == nullptr) _exit(2);
                        _exit(zuhistory_add(hh, 99, 990) == 0 ? 0 : 3);
                    }
                    int status = 0;
                    waitpid(pid, &status, 0);
                    killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
                } else {
                    killed = add_in_child(p, c.max, 99, 990, stop, tear);
                }
                EXPECT_EQ(killed, stop < calls) << where;

                std::string queued;
                Pairs got = file_pairs(p, c.max, &queued);
                EXPECT_EQ(queued, "") << where;
                if (stop == calls)
                    EXPECT_EQ(got, after) << where;
                else
                    EXPECT_TRUE(got == before || got == after) << where << ": " << got.size() << " pairs";

                // The next writer carries on from what it found.
                Pairs next = got;
                next.emplace_back(100, 1000);
                if ((int)next.size() > c.max) next.erase(next.begin());
                EXPECT_FALSE(add_in_child(p, c.max, 100, 1000, -1, false)) << where;
                EXPECT_EQ(file_pairs(p, c.max), next) << where;
            }
        }
    }
}

// A history file whose writer (of an earlier version, which wrote the count
// before the records) was killed between the two holds fewer records than
// its header counts: it opens with the whole records it holds, says so,
// and takes new pairs.
TEST_F(ZuHistory, ShortFileKeepsItsWholeRecordsAndSaysSo)
{
    // The header counts `counted` records; the file holds 3 (and half of
    // a fourth, with `half`).
    struct Case {
        unsigned char counted;
        bool half;
    } cases[] = {{5, true}, {4, false}, {4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.counted) + (c.half ? " and a half record" : ""));
        std::string p = path("short");
        write_history(p, 10, {{1, 10}, {2, 20}, {3, 30}});
        int fd = open(p.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char count[8] = {0, 0, 0, 0, 0, 0, 0, c.counted};
        ASSERT_EQ(pwrite(fd, count, 8, 88), 8);
        double half = 4;
        if (c.half) {
            ASSERT_EQ(pwrite(fd, &half, 8, 96 + 3 * 16), 8);
        }
        close(fd);

        std::string queued;
        Pairs got = file_pairs(p, 10, &queued);
        EXPECT_EQ(got, (Pairs{{1, 10}, {2, 20}, {3, 30}}));
        EXPECT_EQ(queued, "list_file_backed: " + p + " is shorter than its header says: 3 of its " +
                              std::to_string(c.counted) + " records are there, and only those are kept.\n");

        EXPECT_FALSE(add_in_child(p, 10, 4, 40, -1, false));
        EXPECT_EQ(file_pairs(p, 10, &queued), (Pairs{{1, 10}, {2, 20}, {3, 30}, {4, 40}}));
        EXPECT_EQ(queued, "") << "the next change wrote the file whole";
    }
}

// An add the file system refuses (a file-size limit here) is no add: the
// history keeps the pairs it had, its oldest too when it is at its
// maximum, and takes the next pair once there is room.
TEST_F(ZuHistory, RefusedAddKeepsThePairsItHad)
{
    struct Case {
        const char *what;
        Pairs start;
    } cases[] = {
        {"below the maximum", {{1, 10}, {2, 20}}},
        {"at the maximum", {{1, 10}, {2, 20}, {3, 30}}},
        {"at the maximum with dropped pairs in the file", {{1, 10}, {2, 20}, {3, 30}, {4, 40}}},
        {"at the maximum, written whole on the next add", {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}}},
    };
    const int max = 3;
    std::string p = path("refused");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_history(p, max, c.start);
        Pairs before(c.start.size() > (size_t)max ? c.start.end() - max : c.start.begin(), c.start.end());
        Pairs after = before;
        after.emplace_back(100, 1000);
        if ((int)after.size() > max) after.erase(after.begin());
        pid_t pid = fork();
        if (pid == 0) {
            char h[16];
            if (zuhistory_create(max, nullptr, p.c_str(), h) == nullptr) _exit(2);
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl;
            getrlimit(RLIMIT_FSIZE, &rl);
            const rlim_t unlimited = rl.rlim_cur;
            struct stat st;
            stat(p.c_str(), &st);
            rl.rlim_cur = (rlim_t)st.st_size;
            setrlimit(RLIMIT_FSIZE, &rl);
            if (zuhistory_add(h, 99, 990) != -1) _exit(3);
            if (pairs_of(h) != before) _exit(4);
            rl.rlim_cur = unlimited;
            setrlimit(RLIMIT_FSIZE, &rl);
            if (zuhistory_add(h, 100, 1000) != 0) _exit(5);
            _exit(pairs_of(h) == after ? 0 : 6);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(file_pairs(p, max), after);
    }
    take_queue();
}

// ------------------------------------------------ flushes, as the system sees them

namespace {

// What the traced run does: rewrites of a history (through its journal) and
// whole-file replaces, a new file and an old one.
void traced_writes(const std::string &dir)
{
    const std::string h = dir + "/h";
    char handle[16];
    if (zuhistory_create(2, nullptr, h.c_str(), handle) == nullptr) _exit(2);
    for (int i = 0; i < 9; i++)
        if (zuhistory_add(handle, i, i) != 0) _exit(3);
    zuhistory_free(handle);
    const std::string out = dir + "/out.pdf";
    for (const char *text : {"first", "second"}) {
        char reason[256];
        if (file_write_whole(out.c_str(), text, strlen(text), reason, sizeof reason) != 0) _exit(4);
    }
}

// The system calls, one a line, from strace's log.
std::vector<std::string> trace_lines(const std::string &log)
{
    std::vector<std::string> lines;
    FILE *fp = fopen(log.c_str(), "r");
    char b[4096];
    while (fp && fgets(b, sizeof b, fp)) lines.push_back(b);
    if (fp) fclose(fp);
    return lines;
}

bool starts(const std::string &line, const std::string &call)
{
    // strace -f puts the process id first.
    size_t at = line.find_first_not_of("0123456789 ");
    return at != std::string::npos && line.compare(at, call.size(), call) == 0;
}

}  // namespace

// Recorded by strace: a history's rewrite flushes its journal before it
// writes the list in place and the list before it cuts the journal off,
// two flushes per rewrite and none for a plain add; a replace flushes the
// data before the rename and the directory after it.
TEST_F(ZuHistory, FlushesComeBeforeWhatReliesOnThem)
{
    if (const char *traced = getenv("QV_TRACED_DIR")) {
        traced_writes(traced);
        return;
    }
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string log = dir_ + "/trace";
    // A leak check cannot stop the threads of a traced process: the traced
    // run leaves it to the untraced ones.
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string asan_options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    const std::string cmd = "ASAN_OPTIONS='" + asan_options + "' QV_TRACED_DIR='" + dir_ + "' /usr/bin/strace -f -qq -y -o '" + log +
                            "' -e trace=pwrite64,pwritev,write,fdatasync,fsync,ftruncate,rename,renameat,renameat2 '" +
                            self + "' --gtest_filter=ZuHistory.FlushesComeBeforeWhatReliesOnThem >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
        const auto lines = trace_lines(log);
        if (lines.empty()) GTEST_SKIP() << "strace cannot trace here";
        FAIL() << "the traced run failed";
    }
    const std::string h = "<" + dir_ + "/h>", d = "<" + dir_ + ">", out = dir_ + "/out.pdf";
    // The history: each journal is followed by a flush, the list in place
    // (at offset 0), a flush and the cut, in this order.
    std::string history;  // J journal, P in place, A other write, S flush, T cut
    for (const std::string &line : trace_lines(log)) {
        if (line.find(h) == std::string::npos) continue;
        if (starts(line, "fdatasync(") || starts(line, "fsync(")) history += 'S';
        else if (starts(line, "ftruncate(")) history += 'T';
        else if (line.find("basekit-list-jn1") != std::string::npos) history += 'J';
        else if (starts(line, "pwrite") && line.find(", 0) = ") != std::string::npos) history += 'P';
        else if (starts(line, "pwrite")) history += 'A';
    }
    size_t journals = 0, flushes = 0;
    for (size_t at = history.find('J'); at != std::string::npos; at = history.find('J', at + 1)) {
        journals++;
        EXPECT_EQ(history.compare(at, 5, "JSPST"), 0) << history;
    }
    for (char c : history) flushes += c == 'S';
    EXPECT_GE(journals, 2u) << history;
    EXPECT_EQ(flushes, 2 * journals) << history;

    // The replaces: the data flushed, the rename, the directory flushed.
    std::string replace;  // S data flushed, R rename, D directory flushed
    for (const std::string &line : trace_lines(log)) {
        if (starts(line, "fdatasync(") && line.find(dir_) != std::string::npos && line.find(h) == std::string::npos)
            replace += 'S';
        else if (starts(line, "rename") && line.find(out) != std::string::npos)
            replace += 'R';
        else if (starts(line, "fsync(") && line.find(d) != std::string::npos)
            replace += 'D';
    }
    EXPECT_EQ(replace, "SRDSRD");
}

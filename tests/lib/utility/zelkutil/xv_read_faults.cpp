// The event cache while reads of its table files fail (the read stand-in
// preloaded): a table that cannot be opened leaves the cached catalogue as
// it was and the refresh says why; one call of a refresh after rows were
// added, or of a cache's first read, made to fail in each way once and for
// good, leaves a cache that the next refresh after the fault brings to
// what a fresh cache reads.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "xv_fixture.h"
#include "xv_live.h"
#include "../../../support/fail_read_controls.h"

namespace {

using failread::ReadFaults;

const char *const kTables[] = {"event", "origin", "origerr", "netmag", "mt",
                               "assoc", "arrival", "site",    "detection"};

std::string describe(const XVEvent &e)
{
    char buf[200];
    snprintf(buf, sizeof buf, "evid %ld row %ld order %ld orid %ld magnitude %g %s", e.evid, e.recno_event,
             e.order, e.origins.empty() ? -1L : e.origins[0].orid, e.magnitude, e.magtype);
    return buf;
}

// What a cache holds, as text: its events and its detections.
std::string cache_text(XVServer &xv)
{
    std::string s;
    for (XVEvent &e : xv.vars.events) s += describe(e) + "\n";
    char buf[120];
    for (XVDetection &d : xv.vars.detections) {
        snprintf(buf, sizeof buf, "detection row %ld lddate %.3f\n", d.recno_detection, d.lddate_detection);
        s += buf;
    }
    return s;
}

std::string fresh_text(const std::string &db)
{
    XVServer fresh(db, 0, -1, -1);
    EXPECT_EQ(fresh.refreshEvents(0), 0) << take_queue();
    return cache_text(fresh);
}

}  // namespace

// A file renamed over a table that its reader may not open, or whose open
// fails with an I/O error: the refresh fails saying so with the reason,
// never that the tables kept changing, and the cache keeps its events.
// Once the file opens, the next refresh reads it.
TEST(XVReadFaults, ATableThatCannotBeOpenedKeepsTheCatalogueAndSaysWhy)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    SmallCatalogue cat(20, 12, 2);
    for (const char *error : {"EACCES", "EIO"})
        for (const char *table : kTables) {
            SCOPED_TRACE(std::string(table) + " " + error);
            XVServer xv(cat.db, 0, -1, -1);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            const std::string before = cache_text(xv);
            ASSERT_EQ(xv.vars.events.size(), 20u);
            const std::string file = cat.db + "." + table;
            const std::string text = read_file(file);
            write_file(cat.db + ".new", text);
            ASSERT_EQ(rename((cat.db + ".new").c_str(), file.c_str()), 0);
            set_file_time(file, 1.9e9);
            take_queue();
            f.set(file, "open", 1, error, true);
            for (int refresh = 0; refresh < 2; refresh++) {
                EXPECT_EQ(xv.refreshEvents(0), -1);
                const std::string said = take_queue();
                EXPECT_NE(said.find(error[1] == 'A' ? "Permission denied" : "Input/output error"), std::string::npos)
                    << said;
                EXPECT_EQ(said.find("kept changing"), std::string::npos) << said;
                EXPECT_EQ(said.find("Bad file descriptor"), std::string::npos) << said;
                EXPECT_EQ(said.find("passed over"), std::string::npos) << said;
                EXPECT_EQ(cache_text(xv), before);
            }
            f.disarm();
            EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
            EXPECT_EQ(cache_text(xv), fresh_text(cat.db));
        }
}

namespace {

// The calls stepped over, and the steps each process takes. By default
// every twenty-third call, each way of failing from another call on
// (shifted by QV_XV_READ_FROM); QV_XV_READ_SWEEP=1 steps every call;
// QV_XV_READ_SAMPLE=N takes N calls of each way drawn at random instead
// (seeded with QV_XV_READ_SEED, 105 by default), for reads with too many
// calls to step every one. QV_XV_READ_SHARD=i/n (i counted from 0) shares
// a long run among n processes: each takes the calls whose number and way
// add up to i modulo n, or of a sample, N/n calls of its own draw.
struct Steps {
    long stride = 23, from = 0, sample = 0, shard = 0, shards = 1;
    unsigned seed = 105;

    Steps()
    {
        const char *sweep = getenv("QV_XV_READ_SWEEP");
        if (sweep && *sweep && sweep[0] != '0') stride = 1;
        if (const char *f = getenv("QV_XV_READ_FROM")) from = std::max(0L, atol(f));
        if (const char *n = getenv("QV_XV_READ_SAMPLE")) sample = std::max(0L, atol(n));
        if (const char *s = getenv("QV_XV_READ_SEED")) seed = (unsigned)strtoul(s, nullptr, 10);
        if (const char *s = getenv("QV_XV_READ_SHARD")) {
            long i = 0, n = 1;
            if (sscanf(s, "%ld/%ld", &i, &n) == 2 && n > 0 && i >= 0 && i < n) shard = i, shards = n;
        }
    }
    // The calls (counted from 1) the way numbered `way` fails at, of
    // `total`, that fall to this process.
    std::vector<long> calls(int way, long total) const
    {
        std::vector<long> mine;
        const long drawn = (sample + shards - 1 - shard) / shards;
        if (sample > 0 && sample < total) {
            std::mt19937 draw(seed + 1000u * (unsigned)shard + (unsigned)way);
            std::vector<long> every(total);
            for (long k = 0; k < total; k++) every[k] = k + 1;
            std::shuffle(every.begin(), every.end(), draw);
            mine.assign(every.begin(), every.begin() + std::min(drawn, total));
            std::sort(mine.begin(), mine.end());
            return mine;
        }
        // Refreshes alike make a few calls more or fewer from run to run
        // (a file is looked at again or not as the clock falls): a sweep
        // steps past the count, a call after the last failing nothing, so
        // that processes that counted differently still share every call.
        const long last = stride == 1 ? total + total / 8 + 2 : total;
        for (long nth = 1 + (from + way * 5L) % stride; nth <= last; nth += stride)
            if ((nth + way) % shards == shard) mine.push_back(nth);
        return mine;
    }
};

// Where two cache texts part: their line counts and the first lines that
// differ (a whole text of 100,000 events is no message).
std::string difference(const std::string &got, const std::string &want)
{
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    const size_t line = got.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = at == 0 || line == std::string::npos ? 0 : line + 1;
    auto line_at = [&](const std::string &s) {
        return from >= s.size() ? std::string("(the end)") : s.substr(from, s.find('\n', from) - from);
    };
    char buf[120];
    snprintf(buf, sizeof buf, "%ld lines where a fresh cache has %ld; first difference: ",
             (long)std::count(got.begin(), got.end(), '\n'), (long)std::count(want.begin(), want.end(), '\n'));
    return buf + line_at(got) + " where a fresh cache has " + line_at(want);
}

// What a step said, and whether it went well.
struct Outcome {
    bool ok = false;
    std::string said;
};

// Runs `step` in a child process, which ends with the status it returns,
// having written what it says to the parent: what the step does to the
// cache stays in the child, the parent's cache as it read the catalogue,
// and a crash or a hang ends the step, not the run.
template <class Step>
Outcome in_child(Step step)
{
    fflush(stdout);
    fflush(stderr);
    int out[2];
    if (pipe(out) != 0) return {false, "no pipe"};
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return {false, "no child"};
    }
    if (pid == 0) {
        close(out[0]);
        // A step that hangs is a failure too, not a sweep that never ends.
        const char *limit = getenv("QV_XV_STEP_ALARM");
        alarm(limit && atoi(limit) > 0 ? (unsigned)atoi(limit) : 300);
        std::string said;
        const int status = step(said);
        for (size_t at = 0; at < said.size();) {
            const ssize_t n = write(out[1], said.data() + at, said.size() - at);
            if (n <= 0) break;
            at += (size_t)n;
        }
        _exit(status);
    }
    close(out[1]);
    Outcome o;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;)
        if (n > 0) o.said.append(buf, (size_t)n);
        else if (errno != EINTR) break;
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!o.ok) {
        char how[80];
        if (WIFSIGNALED(status)) snprintf(how, sizeof how, "the step ended by signal %d: ", WTERMSIG(status));
        else snprintf(how, sizeof how, "the step ended with status %d: ", WEXITSTATUS(status));
        o.said = how + o.said.substr(0, 4000);
    }
    return o;
}

// The files of a database put back to the sizes they had.
struct FileSizes {
    std::vector<std::pair<std::string, off_t>> sizes;
    explicit FileSizes(const std::string &db)
    {
        for (const char *t : kTables) {
            struct stat st;
            if (::stat((db + "." + t).c_str(), &st) == 0) sizes.emplace_back(db + "." + t, st.st_size);
        }
    }
    void restore() const
    {
        for (const auto &s : sizes) EXPECT_EQ(truncate(s.first.c_str(), s.second), 0) << s.first;
    }
};

// Seconds of the wall clock, and of processor time spent by this process
// and its children, since it was made: a long sweep tells its cost.
struct Clock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double cpu_start = cpu();
    static double cpu()
    {
        struct rusage self, children;
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        auto seconds = [](const struct timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
        return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
               seconds(children.ru_stime);
    }
    std::string text() const
    {
        char buf[100];
        snprintf(buf, sizeof buf, "%.1f s, %.1f processor-s",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu() - cpu_start);
        return buf;
    }
};

const char *const kErrors[] = {"EIO", "EINTR", "ENOMEM", "EACCES", "SHORT"};
// The calls stepped over: every kind the stand-in fails, or those named in
// QV_XV_READ_CALLS ("pread", say) for a long run on one kind.
const char *stepped_calls()
{
    const char *named = getenv("QV_XV_READ_CALLS");
    return named && *named ? named : "open,stat,fstat,pread,mmap";
}

}  // namespace

// Events appended, and one call of the refresh that reads them (an open,
// stat, read or map of any table file) failing in each way, once or for
// good: a refresh that succeeds, and once the fault clears the next one,
// leaves the cache as a fresh one reads the files. QV_XV_READ_EVENTS sets
// the catalogue's size (30 by default). A small one is read afresh for
// each step; a large one is read once, and each step runs in a child of
// that cache (cheaper than reading it again), which appends, refreshes
// under the fault and compares; the appended rows are cut off after each
// step. The long run, every call at 100,000 events in four processes:
//   for i in 0 1 2 3; do QV_XV_READ_SWEEP=1 QV_XV_READ_EVENTS=100000 QV_XV_READ_SHARD=$i/4
//     LD_PRELOAD=build/tests/libqv_fail_read.so build/tests/xv_read_fault_tests
//     --gtest_filter='*EachCallOfARefresh*' & done; wait
TEST(XVReadFaults, EachCallOfARefreshFailingLeavesNothingLost)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    const Clock clock;
    Steps plan;
    const char *events = getenv("QV_XV_READ_EVENTS");
    const long count = events && atol(events) > 0 ? atol(events) : 30;
    SmallCatalogue base(count, 12, 2);
    const std::string &db = base.db;
    const FileSizes sizes(db);
    auto add = [&]() {
        for (long i = 0; i < 5; i++)
            append_event(db, 800000 + i, 800000 + i, 800000 + i, 1.6e9 + 3600.0 * i + 1.0, 1.6e9 + i);
    };
    // What a fresh cache reads once the rows were added.
    add();
    const std::string want = fresh_text(db);
    sizes.restore();
    std::unique_ptr<XVServer> read_once;
    if (count > 1000) {
        read_once.reset(new XVServer(db, 0, -1, -1));
        ASSERT_EQ(read_once->refreshEvents(0), 0) << take_queue();
    }
    // One step on a cache that read the catalogue, the files put back after it.
    auto step = [&](const std::function<int(XVServer &, std::string &)> &body) {
        Outcome o;
        if (read_once) {
            o = in_child([&](std::string &said) { return body(*read_once, said); });
        } else {
            XVServer xv(db, 0, -1, -1);
            if (xv.refreshEvents(0) != 0) o.said = "the catalogue could not be read: " + take_queue();
            else o.ok = body(xv, o.said) == 0;
        }
        sizes.restore();
        return o;
    };
    // The calls a refresh makes after the rows were added.
    const Outcome counted = step([&](XVServer &xv, std::string &said) {
        add();
        f.set(base.dir.path(), stepped_calls(), 0, "EIO", false);
        const int done = xv.refreshEvents(0);
        said = std::to_string(f.calls());
        f.disarm();
        return done;
    });
    ASSERT_TRUE(counted.ok) << counted.said;
    const long total = atol(counted.said.c_str());
    ASSERT_GT(total, 5);
    if (count > 1000) printf("%ld calls; ready after %s\n", total, clock.text().c_str());
    int steps = 0, wrong = 0, failed = 0, way = 0;
    for (const char *error : kErrors)
        for (bool sticky : {false, true})
            for (long nth : plan.calls(way++, total)) {
                const Outcome o = step([&](XVServer &xv, std::string &said) {
                    add();
                    f.set(base.dir.path(), stepped_calls(), nth, error, sticky);
                    const int done = xv.refreshEvents(0);
                    f.disarm();
                    const std::string queue = take_queue();
                    // A refresh that says it succeeded holds the files as they are.
                    if (done == 0 && cache_text(xv) != want) {
                        said = "the refresh succeeded holding " + difference(cache_text(xv), want) + "\n" + queue;
                        return 1;
                    }
                    if (done != 0 && queue.find("kept changing") != std::string::npos) {
                        said = "the failed refresh blamed changes: " + queue;
                        return 2;
                    }
                    if (xv.refreshEvents(0) != 0) {
                        said = "the refresh after the fault failed: " + take_queue();
                        return 3;
                    }
                    if (cache_text(xv) != want) {
                        said = "after the fault the cache holds " + difference(cache_text(xv), want);
                        return 4;
                    }
                    if (done != 0) said = "failed";
                    return 0;
                });
                if (++steps % 50 == 0 && count > 1000) printf("%d steps, %s\n", steps, clock.text().c_str());
                if (o.ok) {
                    failed += o.said == "failed";
                    continue;
                }
                if (wrong++ < 20)
                    ADD_FAILURE() << error << (sticky ? " for good" : " once") << " at call " << nth << " of "
                                  << total << ": " << o.said;
            }
    EXPECT_EQ(wrong, 0);
    // Faults that never made a refresh fail would show nothing.
    if (plan.shards == 1) {
        EXPECT_GT(steps, 10);
        EXPECT_GT(failed, 0);
    }
    printf("%d faults over %ld calls, %d failed refreshes, %d wrong (%s)\n", steps, total, failed, wrong,
           clock.text().c_str());
}

// A cache's first read (opening the tables and reading every row) with one
// call failing in each way, once or for good: a cache that could not be
// made says so; one that was made holds, once the fault clears and the
// next refresh succeeds, what a fresh cache reads, and holds it already
// when the first read said nothing. Stepped as the refresh above, each
// step in a child on large catalogues. Only tables of 65,536 new rows or
// more are read by several threads at once, so the long run needs 100,000
// events, whose first read makes some 13,000 calls: too many to step
// every one, it draws a seeded sample of each way there, and steps every
// call at 1,000 events (some 190 calls):
//   QV_XV_READ_SAMPLE=30 QV_XV_READ_EVENTS=100000 QV_XV_READ_SHARD=$i/4 ... --gtest_filter='*FirstRead*'
//   QV_XV_READ_SWEEP=1 QV_XV_READ_EVENTS=1000 ... --gtest_filter='*FirstRead*'
TEST(XVReadFaults, EachCallOfAFirstReadFailingLeavesNothingLost)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    const Clock clock;
    Steps plan;
    const char *events = getenv("QV_XV_READ_EVENTS");
    const long count = events && atol(events) > 0 ? atol(events) : 30;
    SmallCatalogue base(count, 12, 2);
    const std::string &db = base.db;
    const std::string want = fresh_text(db);
    auto step = [&](const std::function<int(std::string &)> &body) {
        if (count > 1000) return in_child(body);
        Outcome o;
        o.ok = body(o.said) == 0;
        return o;
    };
    const Outcome counted = step([&](std::string &said) {
        f.set(base.dir.path(), stepped_calls(), 0, "EIO", false);
        XVServer xv(db, 0, -1, -1);
        const long calls = f.calls();
        f.disarm();
        said = take_queue();
        if (!said.empty()) return 1;
        said = std::to_string(calls);
        return 0;
    });
    ASSERT_TRUE(counted.ok) << counted.said;
    const long total = atol(counted.said.c_str());
    ASSERT_GT(total, 5);
    if (count > 1000) printf("%ld calls; ready after %s\n", total, clock.text().c_str());
    int steps = 0, wrong = 0, failed = 0, way = 0;
    for (const char *error : kErrors)
        for (bool sticky : {false, true})
            for (long nth : plan.calls(way++, total)) {
                const Outcome o = step([&](std::string &said) {
                    f.set(base.dir.path(), stepped_calls(), nth, error, sticky);
                    std::unique_ptr<XVServer> xv;
                    try {
                        xv.reset(new XVServer(db, 0, -1, -1));
                    } catch (const char *) {
                    }
                    f.disarm();
                    const std::string queue = take_queue();
                    if (!xv) {
                        if (queue.empty()) {
                            said = "the cache was not made, saying nothing";
                            return 1;
                        }
                        said = "failed";
                        return 0;
                    }
                    if (queue.empty() && cache_text(*xv) != want) {
                        said = "the first read said nothing holding " + difference(cache_text(*xv), want);
                        return 2;
                    }
                    if (xv->refreshEvents(0) != 0) {
                        said = "the refresh after the fault failed: " + take_queue();
                        return 3;
                    }
                    if (cache_text(*xv) != want) {
                        said = "after the fault the cache holds " + difference(cache_text(*xv), want) + "\n" +
                               queue.substr(0, 2000);
                        return 4;
                    }
                    if (!queue.empty()) said = "failed";
                    return 0;
                });
                if (++steps % 50 == 0 && count > 1000) printf("%d steps, %s\n", steps, clock.text().c_str());
                if (o.ok) {
                    failed += o.said == "failed";
                    continue;
                }
                if (wrong++ < 20)
                    ADD_FAILURE() << error << (sticky ? " for good" : " once") << " at call " << nth << " of "
                                  << total << ": " << o.said;
            }
    EXPECT_EQ(wrong, 0);
    if (plan.shards == 1) {
        EXPECT_GT(steps, 10);
        EXPECT_GT(failed, 0);
    }
    printf("%d faults over %ld calls of a first read, %d said failed, %d wrong (%s)\n", steps, total, failed, wrong,
           clock.text().c_str());
}

// A file system that keeps file times to two seconds (as FAT): a network
// magnitude revised in place at the same size within the tick of the last
// refresh leaves size and time as they were. The first refresh once the
// tick has passed fails (the table cannot be examined); the one after the
// fault still reads the table again, as the failed one never took it.
TEST(XVReadFaults, SameSizeRevisionWithinACoarseTickIsReadAfterAFailedRefresh)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    SmallCatalogue cat(6, 12, 2);
    const std::string file = cat.db + ".netmag";
    long offset = -1, width = 0;
    {
        DbCursor d;
        ASSERT_EQ(db_open(cat.db.c_str(), "r", &d), 0);
        DbCursor m = db_locate(d, nullptr, "netmag", "magnitude", nullptr);
        db_get_property(m, DB_PROP_FIELD_OFFSET, &offset);
        db_get_property(m, DB_PROP_FIELD_WIDTH, &width);
        db_close(d);
    }
    ASSERT_GT(width, 4);
    // The file clock is played by the test: each write stamps the file with
    // its own moment cut to two seconds, so that a slow machine never
    // stamps a write with a time before the look that preceded it.
    auto coarse_now = []() {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec - now.tv_sec % 2;
    };
    // Every netmag row's magnitude written over in place; the tick it was
    // stamped with.
    auto revise = [&](double magnitude) -> time_t {
        std::string text = read_file(file);
        char value[32];
        snprintf(value, sizeof value, "%*.2f", (int)width, magnitude);
        for (size_t at = 0; at < text.size();) {
            text.replace(at + (size_t)offset, (size_t)width, value);
            at = text.find('\n', at) + 1;
            if (at == 0) break;
        }
        int fd = open(file.c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, text.data(), text.size(), 0), (ssize_t)text.size());
        const time_t tick = coarse_now();
        struct timespec times[2] = {{tick, 0}, {tick, 0}};
        EXPECT_EQ(futimens(fd, times), 0);
        close(fd);
        return tick;
    };
    auto first_magnitude = [](XVServer &s) { return s.vars.events.empty() ? -1.0 : s.vars.events[0].magnitude; };
    // A write, a cache made and a second write within one tick; a slow
    // machine that crosses a tick's end tries again.
    std::unique_ptr<XVServer> cache;
    time_t tick = 0, second_tick = 0;
    double second = 0.0;
    for (int attempt = 0; attempt < 6 && !(cache && second_tick == tick); attempt++) {
        while (attempt > 0 && coarse_now() <= second_tick) usleep(50000);
        tick = revise(4.25 + attempt);
        cache.reset(new XVServer(cat.db, 0, -1, -1));
        ASSERT_EQ(cache->refreshEvents(0), 0) << take_queue();
        ASSERT_EQ(first_magnitude(*cache), 4.25 + attempt);
        second = 5.75 + attempt;
        second_tick = revise(second);
    }
    if (second_tick != tick) GTEST_SKIP() << "the machine never wrote, read and wrote again within two seconds";
    XVServer &xv = *cache;
    while (coarse_now() < tick + 2) usleep(50000);
    f.set(file, "stat,fstat,open", 1, "EIO", true);
    EXPECT_EQ(xv.refreshEvents(0), -1);
    f.disarm();
    take_queue();
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    EXPECT_EQ(first_magnitude(xv), second);
    EXPECT_EQ(cache_text(xv), fresh_text(cat.db));
}

namespace {

long fault_count_of(XVServer &xv)
{
    pthread_mutex_lock(&xv.vars.fault_lock);
    const long n = xv.vars.fault_said ? xv.vars.fault_count : 0;
    pthread_mutex_unlock(&xv.vars.fault_lock);
    return n;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

}  // namespace

// The automatic refresh while one table's reads fail for good (each kind
// of call, each way), rows having been added: the failure is said once,
// never as rows passed over or as tables that kept changing, its end once,
// and after it the cache holds what a fresh one reads. A way whose call the
// refresh does not make ends once the cache holds the rows added.
// QV_XV_READ_EVENTS sets the size (200 by default).
TEST(XVReadFaults, AutomaticRefreshUnderALastingReadFaultSaysItOnceAndRecovers)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    const char *events = getenv("QV_XV_READ_EVENTS");
    const long count = events && atol(events) > 0 ? atol(events) : 200;
    SmallCatalogue cat(count, 12, 2);
    const FileSizes sizes(cat.db);
    struct Case {
        const char *table, *calls, *error;
    } cases[] = {{"event", "pread", "EIO"},     {"origin", "pread", "SHORT"}, {"netmag", "pread", "EINTR"},
                 {"event", "mmap", "ENOMEM"},   {"origin", "fstat", "EIO"},   {"event", "open", "EACCES"},
                 {"assoc", "pread", "EIO"},     {"site", "pread", "EIO"},     {"origin", "stat", "EIO"},
                 {"event", "open,stat,fstat,pread,mmap", "EIO"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.table) + " " + k.calls + " " + k.error);
        sizes.restore();
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        FILE *out = tmpfile();
        ASSERT_NE(out, nullptr);
        log_set_stream(out);
        auto said = [out]() {
            fflush(out);
            rewind(out);
            std::string text;
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
            fseek(out, 0, SEEK_END);
            return text;
        };
        for (long i = 0; i < 5; i++)
            append_event(cat.db, 800000 + i, 800000 + i, 800000 + i, 1.6e9 + 3600.0 * i + 1.0, 1.6e9 + i);
        const std::string want = fresh_text(cat.db);
        take_queue();
        f.set(cat.db + "." + k.table, k.calls, 1, k.error, true);
        xv.autoRefreshEvents(0.01);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (fault_count_of(xv) < 5 && cache_text(xv) != want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long failed_calls = f.failed();
        std::string text = said();
        const size_t failures = occurrences(text, "the automatic refresh failed");
        printf("%s %s %s: %ld calls failed, %zu said, %ld refreshes failed, %zu bytes said\n", k.table, k.calls,
               k.error, failed_calls, failures, fault_count_of(xv), text.size());
        EXPECT_LE(failures, 1u) << text.substr(0, 3000);
        EXPECT_EQ(occurrences(text, "passed over"), 0u) << text.substr(0, 3000);
        EXPECT_EQ(occurrences(text, "kept changing"), 0u) << text.substr(0, 3000);
        if (failed_calls > 0) EXPECT_EQ(failures, 1u) << "a read failed, the refresh said nothing: " << text;
        f.disarm();
        const auto until2 = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((fault_count_of(xv) != 0 || cache_text(xv) != want) && std::chrono::steady_clock::now() < until2)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        xv.autoRefreshEvents(0.0);
        text = said();
        EXPECT_EQ(occurrences(text, "the refresh succeeds again"), failures) << text.substr(0, 3000);
        EXPECT_EQ(cache_text(xv), want) << difference(cache_text(xv), want);
        log_set_stream(nullptr);
        fclose(out);
    }
    sizes.restore();
}

namespace {

// Every row a cache holds, as the files' text: each event's row, its
// origins', their errors' and magnitudes', and the detections.
std::string full_text(XVServer &xv)
{
    std::string s = cache_text(xv);
    for (XVEvent &e : xv.vars.events) {
        s += std::string(e.record_event, strnlen(e.record_event, sizeof e.record_event)) + "\n";
        for (XVOrigin &o : e.origins) {
            s += " " + std::string(o.record_origin, strnlen(o.record_origin, sizeof o.record_origin)) + "\n";
            s += " " + std::string(o.record_origerr, strnlen(o.record_origerr, sizeof o.record_origerr)) + "\n";
            for (XVMagnitude &m : o.magnitudes)
                s += "  " + std::string(m.record_netmag, strnlen(m.record_netmag, sizeof m.record_netmag)) + "\n";
        }
    }
    return s;
}

std::string fresh_full_text(const std::string &db)
{
    XVServer fresh(db, 0, -1, -1);
    EXPECT_EQ(fresh.refreshEvents(0), 0) << take_queue();
    return full_text(fresh);
}

// Every table file's bytes and times, put back in place (same inode).
struct FileStates {
    struct One {
        std::string path, text;
        struct timespec times[2];
    };
    std::vector<One> files;
    explicit FileStates(const std::string &db)
    {
        for (const char *t : kTables) {
            One o;
            o.path = db + "." + t;
            struct stat st;
            if (::stat(o.path.c_str(), &st) != 0) continue;
            o.text = read_file(o.path);
            o.times[0] = st.st_atim;
            o.times[1] = st.st_mtim;
            files.push_back(o);
        }
    }
    void restore() const
    {
        for (const One &o : files) {
            const int fd = open(o.path.c_str(), O_WRONLY);
            EXPECT_GE(fd, 0) << o.path;
            EXPECT_EQ(pwrite(fd, o.text.data(), o.text.size(), 0), (ssize_t)o.text.size());
            EXPECT_EQ(ftruncate(fd, (off_t)o.text.size()), 0);
            EXPECT_EQ(futimens(fd, o.times), 0);
            close(fd);
        }
    }
};

// Writes bytes at offset of the file in place, its time moved on by a minute.
void poke(const std::string &file, size_t offset, const std::string &bytes)
{
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), (off_t)offset), (ssize_t)bytes.size());
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 60;
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
}

}  // namespace

// Changes other than appended rows, each followed by a refresh with one
// call failing in each way, once or for good: rows revised in place at the
// same size, rows cut from a table's end, an event taken out of the middle.
// A refresh that succeeds, and the next one once the fault clears, leave
// the cache as a fresh one reads the files. QV_XV_READ_EVENTS, _SWEEP,
// _SAMPLE and _SHARD as above.
TEST(XVReadFaults, EachCallOfARefreshAfterRevisionsOrCutsFailingLeavesNothingLost)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    const Clock clock;
    Steps plan;
    const char *events = getenv("QV_XV_READ_EVENTS");
    const long count = events && atol(events) > 0 ? atol(events) : 30;
    SmallCatalogue base(count, 12, 2);
    const std::string &db = base.db;
    const FileStates states(db);
    const std::vector<std::string> origin_lines = table_lines(db + ".origin"),
                                   netmag_lines = table_lines(db + ".netmag"),
                                   event_lines = table_lines(db + ".event");
    ASSERT_GT(event_lines.size(), 10u);
    // (each line with its end)
    const size_t ol = origin_lines[0].size(), nl = netmag_lines[0].size(), el = event_lines[0].size();
    struct Kind {
        const char *name;
        std::function<void()> change;
    } kinds[] = {
        {"revised in place",
         [&] {
             // Rows near the start, the middle and the end: a depth (origin
             // columns 21-29) and a magnitude, same size.
             for (size_t r : {size_t(0), event_lines.size() / 2, event_lines.size() - 1})
                 poke(db + ".event", r * el + 9, "revised        ");
             for (size_t r : {size_t(1), origin_lines.size() / 2, origin_lines.size() - 2})
                 poke(db + ".origin", r * ol + 20, " 123.4567");
             for (size_t r : {size_t(0), netmag_lines.size() / 2, netmag_lines.size() - 1}) {
                 const std::string &line = netmag_lines[r];
                 // the magnitude: the 7th column (after magid net orid evid magtype nsta)
                 size_t at = 0;
                 for (int col = 0; col < 6; col++) {
                     at = line.find_first_not_of(' ', at);
                     at = line.find(' ', at);
                 }
                 poke(db + ".netmag", r * nl + at, "    9.87");
             }
         }},
        {"cut at the end",
         [&] {
             const off_t size = (off_t)((event_lines.size() - 3) * el);
             ASSERT_EQ(truncate((db + ".event").c_str(), size), 0);
             set_file_time(db + ".event", time(nullptr) + 60);
         }},
        {"taken out of the middle",
         [&] {
             std::string text;
             for (size_t r = 0; r < event_lines.size(); r++)
                 if (r != event_lines.size() / 2) text += event_lines[r];
             write_file(db + ".event.new", text);
             ASSERT_EQ(rename((db + ".event.new").c_str(), (db + ".event").c_str()), 0);
         }},
    };
    std::unique_ptr<XVServer> read_once;
    if (count > 1000 || getenv("QV_XV_STEP_ALARM")) {
        read_once.reset(new XVServer(db, 0, -1, -1));
        ASSERT_EQ(read_once->refreshEvents(0), 0) << take_queue();
    }
    int steps = 0, wrong = 0, failed = 0;
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        kind.change();
        const std::string want = fresh_full_text(db);
        states.restore();
        ASSERT_NE(want, fresh_full_text(db)) << "the change changed nothing the cache holds";
        states.restore();
        auto step = [&](const std::function<int(XVServer &, std::string &)> &body) {
            Outcome o;
            if (read_once) {
                o = in_child([&](std::string &said) { return body(*read_once, said); });
            } else {
                XVServer xv(db, 0, -1, -1);
                if (xv.refreshEvents(0) != 0) o.said = "the catalogue could not be read: " + take_queue();
                else o.ok = body(xv, o.said) == 0;
            }
            states.restore();
            return o;
        };
        const Outcome counted = step([&](XVServer &xv, std::string &said) {
            kind.change();
            f.set(base.dir.path(), stepped_calls(), 0, "EIO", false);
            const int done = xv.refreshEvents(0);
            said = std::to_string(f.calls());
            f.disarm();
            return done;
        });
        ASSERT_TRUE(counted.ok) << counted.said;
        const long total = atol(counted.said.c_str());
        int way = 0;
        for (const char *error : kErrors)
            for (bool sticky : {false, true})
                for (long nth : plan.calls(way++, total)) {
                    const Outcome o = step([&](XVServer &xv, std::string &said) {
                        kind.change();
                        f.set(base.dir.path(), stepped_calls(), nth, error, sticky);
                        const int done = xv.refreshEvents(0);
                        f.disarm();
                        const std::string queue = take_queue();
                        if (done == 0 && full_text(xv) != want) {
                            said = "the refresh succeeded holding " + difference(full_text(xv), want) + "\n" +
                                   queue.substr(0, 2000);
                            return 1;
                        }
                        if (done != 0 && queue.find("kept changing") != std::string::npos) {
                            said = "the failed refresh blamed changes: " + queue.substr(0, 2000);
                            return 2;
                        }
                        if (xv.refreshEvents(0) != 0) {
                            said = "the refresh after the fault failed: " + take_queue();
                            return 3;
                        }
                        if (full_text(xv) != want) {
                            said = "after the fault the cache holds " + difference(full_text(xv), want) + "\n" +
                                   queue.substr(0, 2000);
                            return 4;
                        }
                        if (done != 0) said = "failed";
                        return 0;
                    });
                    steps++;
                    if (o.ok) {
                        failed += o.said == "failed";
                        continue;
                    }
                    if (wrong++ < 20)
                        ADD_FAILURE() << kind.name << ": " << error << (sticky ? " for good" : " once") << " at call "
                                      << nth << " of " << total << ": " << o.said;
                }
        printf("%s: %ld calls\n", kind.name, total);
    }
    EXPECT_EQ(wrong, 0);
    printf("%d faults, %d failed refreshes, %d wrong (%s)\n", steps, failed, wrong, clock.text().c_str());
}

// The automatic refresh's lasting failure moving from one table to another
// (or to another error) with no success between: each is said once, the
// end once.
TEST(XVReadFaults, AutomaticRefreshSaysEachOtherLastingReadFault)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    SmallCatalogue cat(200, 12, 2);
    XVServer xv(cat.db, 0, -1, -1);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    log_set_stream(out);
    auto said = [out]() {
        fflush(out);
        rewind(out);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
        fseek(out, 0, SEEK_END);
        return text;
    };
    struct Step {
        const char *table, *calls, *error;
    } steps[] = {{"event", "fstat,stat", "EIO"}, {"origin", "fstat,stat", "EIO"}, {"origin", "fstat,stat", "EACCES"},
                 {"netmag", "fstat,stat", "EACCES"}, {"event", "fstat,stat", "EIO"}};
    xv.autoRefreshEvents(0.01);
    size_t k = 0;
    for (const Step &s : steps) {
        k++;
        append_event(cat.db, 800000 + (long)k, 800000 + (long)k, 800000 + (long)k, 1.6e9 + 3600.0 * k + 1.0, 1.6e9 + k);
        f.set(cat.db + "." + s.table, s.calls, 1, s.error, true);
        const long before = fault_count_of(xv);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (fault_count_of(xv) < (k == 1 ? 2 : before + 2) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string text = said();
        EXPECT_EQ(occurrences(text, "the automatic refresh failed"), k) << s.table << " " << s.error << "\n" << text;
    }
    f.disarm();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fault_count_of(xv) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    xv.autoRefreshEvents(0.0);
    const std::string text = said();
    EXPECT_EQ(occurrences(text, "the refresh succeeds again"), 1u) << text;
    EXPECT_EQ(cache_text(xv), fresh_text(cat.db));
    printf("%s\n", text.c_str());
    log_set_stream(nullptr);
    fclose(out);
}

// The event cache while reads of its table files fail (the read stand-in
// preloaded): a table that cannot be opened leaves the cached catalogue as
// it was and the refresh says why; one call of a refresh after rows were
// added, made to fail in each way once and for good, leaves a cache that
// the next refresh after the fault brings to what a fresh cache reads.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <memory>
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

void copy_database(const std::string &from, const std::string &to)
{
    for (const char *t : kTables)
        std::filesystem::copy_file(from + "." + t, to + "." + t, std::filesystem::copy_options::overwrite_existing);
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

// Events appended, and one call of the refresh that reads them (an open,
// stat, read or map of any table file) failing in each way, once or for
// good: a refresh that succeeds, and once the fault clears the next one,
// leaves the cache as a fresh one reads the files. Every call is stepped over with
// QV_XV_READ_SWEEP=1, on QV_XV_READ_EVENTS events (30 by default); otherwise
// every twenty-third, each way of failing from another call on (shifted by
// QV_XV_READ_FROM).
TEST(XVReadFaults, EachCallOfARefreshFailingLeavesNothingLost)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    const char *sweep = getenv("QV_XV_READ_SWEEP");
    const long stride = sweep && *sweep && sweep[0] != '0' ? 1 : 23;
    const char *events = getenv("QV_XV_READ_EVENTS");
    // Where the steps begin (QV_XV_READ_FROM): long runs on many events
    // share the calls between them.
    const char *from_text = getenv("QV_XV_READ_FROM");
    const long from = from_text ? std::max(0L, atol(from_text)) : 0;
    SmallCatalogue base(events && atol(events) > 0 ? atol(events) : 30, 12, 2);
    XVTempDir dir;
    const std::string db = dir.file("cat");
    auto add = [&]() {
        for (long i = 0; i < 5; i++)
            append_event(db, 800000 + i, 800000 + i, 800000 + i, 1.6e9 + 3600.0 * i + 1.0, 1.6e9 + i);
    };
    // The calls a refresh makes after the rows were added.
    copy_database(base.db, db);
    long total = 0;
    {
        XVServer xv(db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        add();
        f.set(dir.path(), "open,stat,fstat,pread,mmap", 0, "EIO", false);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        total = f.calls();
        f.disarm();
    }
    ASSERT_GT(total, 5);
    const std::string want = fresh_text(db);
    int steps = 0, way = 0;
    for (const char *error : {"EIO", "EINTR", "ENOMEM", "EACCES", "SHORT"})
        for (bool sticky : {false, true})
            for (long nth = 1 + (from + way++ * 5) % stride; nth <= total; nth += stride) {
                SCOPED_TRACE(std::string(error) + (sticky ? " for good" : " once") + " at call " + std::to_string(nth) +
                             " of " + std::to_string(total));
                copy_database(base.db, db);
                XVServer xv(db, 0, -1, -1);
                ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
                add();
                f.set(dir.path(), "open,stat,fstat,pread,mmap", nth, error, sticky);
                const int done = xv.refreshEvents(0);
                f.disarm();
                const std::string said = take_queue();
                // A refresh that says it succeeded holds the files as they are.
                if (done == 0) ASSERT_EQ(cache_text(xv), want) << said;
                else EXPECT_EQ(said.find("kept changing"), std::string::npos) << said;
                ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
                ASSERT_EQ(cache_text(xv), want);
                steps++;
            }
    EXPECT_GT(steps, 10);
    printf("%d faults over %ld calls\n", steps, total);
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

// The refresh cycle and its change reports, run directly in the test's
// thread on generated catalogues, with the expanded events it keeps.
#include <gtest/gtest.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "XVIncremental_internal.h"
#include "phasetime.h"
#include "XV_testing.h"
#include "zuerror.h"
#include "zuwait.h"
#include "xv_fixture.h"
#include "xv_live.h"
#include "xv_server_testing.h"
#include "XVPlace.h"


namespace {

// The generated catalogue with fixed file times, so that a test's own
// writes are the only changes a refresh can see.
struct LiveCatalogue : SmallCatalogue {
    explicit LiveCatalogue(long events = 6) : SmallCatalogue(events, 12, 2)
    {
        for (const char *t : {"event", "origin", "origerr", "netmag", "mt", "assoc", "arrival",
                              "site", "detection"})
            set_file_time(db + "." + t, 1.7e9);
    }
};

std::atomic<int> g_fail_passes{0};
std::atomic<int> g_fail_code{0};
int failing_hook(XVServer *, int)
{
    if (g_fail_passes.load() > 0) {
        g_fail_passes--;
        return g_fail_code.load();
    }
    return 0;
}

struct HookGuard {
    HookGuard(int passes, int code)
    {
        g_fail_passes = passes;
        g_fail_code = code;
        xv_refresh_hook = failing_hook;
    }
    ~HookGuard() { xv_refresh_hook = nullptr; }
};

std::atomic<int> g_passes{0};
int counting_hook(XVServer *, int)
{
    g_passes++;
    return 0;
}

// Counts the passes of the refreshes while it lives.
struct PassCounter {
    PassCounter()
    {
        g_passes = 0;
        xv_refresh_hook = counting_hook;
    }
    ~PassCounter() { xv_refresh_hook = nullptr; }
    int take() { return g_passes.exchange(0); }
};

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

}  // namespace

TEST(XVRefresh, NoChangeReadsNothingAndCallsNobody)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    ASSERT_EQ(xv.vars.events.size(), 6u);
    Table<XVEvent> before = xv.vars.events;

    // Same rows count, same file time, different bytes: a refresh that read
    // any event row would now see other records.
    std::string file = cat.db + ".event";
    std::string rows = read_file(file);
    for (size_t p = rows.find("gen-"); p != std::string::npos; p = rows.find("gen-", p + 1))
        rows[p] = 'X';
    write_file(file, rows);
    set_file_time(file, 1.7e9);

    EXPECT_EQ(xv.refreshEvents(0), 0);
    EXPECT_EQ(client.count(), 0u);
    EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &before), 1);
    EXPECT_STREQ(xv.vars.events[0].record_event, before[0].record_event);
}

TEST(XVRefresh, OneAppendedEventGivesTheReport)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    std::vector<int> order;
    RecordingClient a(&xv, &order, 1), b(&xv, &order, 2);
    size_t n = xv.vars.events.size();

    append_event(cat.db, 500, 900, 9000, 1.7e9, 1.8e9);
    EXPECT_EQ(xv.refreshEvents(0), 0);
    ASSERT_EQ(a.count(), 1u);
    ASSERT_EQ(b.count(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    XVResponse r = a.last();
    EXPECT_EQ(r.database_reset, 0);
    EXPECT_EQ(r.events_changed, 1);
    // The new event is the newest: the detections of the two hours before
    // it are not those before the old newest one, and they are those a
    // cache made now reads.
    EXPECT_EQ(r.detections_changed, 1);
    {
        XVServer fresh(cat.db, 0, -1, -1);
        ASSERT_EQ(fresh.vars.detections.size(), xv.vars.detections.size());
        for (size_t i = 0; i < fresh.vars.detections.size(); i++)
            EXPECT_STREQ(fresh.vars.detections[i].record_detection, xv.vars.detections[i].record_detection);
    }
    EXPECT_EQ(r.last_modified_event_changed, 1);
    EXPECT_EQ(r.last_modified_event_evid, 500);
    EXPECT_EQ(std::vector<long>(r.expanded_events_changed.begin(), r.expanded_events_changed.end()),
              std::vector<long>{500});
    EXPECT_TRUE(r.expanded_events_erased.empty());

    a.grabEventsLock();
    EXPECT_EQ(a.eventsNumber(), (int)n + 1);
    EXPECT_EQ(xv.vars.events.back().evid, 500);
    EXPECT_EQ(xv.vars.events.back().order, (long)n);
    EXPECT_EQ(a.getLastModifiedEvid(), 500);
    XVEvent last;
    EXPECT_EQ(a.getLastModifiedEvent(last), 1);
    EXPECT_EQ(last.evid, 500);
    EXPECT_EQ(a.containsExpandedEvent(500), 1);
    a.releaseEventsLock();

    // Nothing further: nobody is called.
    EXPECT_EQ(xv.refreshEvents(0), 0);
    EXPECT_EQ(a.count(), 1u);
}

TEST(XVRefresh, ForcedAndResetReports)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);

    EXPECT_EQ(xv.refreshEvents(1), 0);
    ASSERT_EQ(client.count(), 1u);
    XVResponse r = client.last();
    EXPECT_EQ(r.database_reset, 1);
    EXPECT_EQ(r.events_changed, 1);
    EXPECT_EQ(r.detections_changed, 1);
    EXPECT_EQ(r.last_modified_event_changed, 1);

    // Rows deleted: the database is reset and everything reread.
    std::string file = cat.db + ".event";
    std::string rows = read_file(file);
    rows.erase(rows.rfind('\n', rows.size() - 2) + 1);
    write_file(file, rows);
    std::string printed;
    {
        StdoutCapture out;
        EXPECT_EQ(xv.refreshEvents(0), 0);
        printed = out.take();
    }
    EXPECT_EQ(printed, "Resetting database\n");
    ASSERT_EQ(client.count(), 2u);
    r = client.last();
    EXPECT_EQ(r.database_reset, 1);
    EXPECT_EQ(r.events_changed, 1);
    EXPECT_EQ(r.detections_changed, 1);
    EXPECT_EQ(r.last_modified_event_changed, 1);
    EXPECT_EQ(xv.vars.events.size(), 5u);
}

// A client's snapshot kept up to date from refresh to refresh (only the
// events whose stamps changed copied, the others moved within it) holds
// what a fresh copy of the cache holds, over random steps of several
// changes each: events appended, revised in place (the event table written
// anew) and deleted, under a window of the newest events too.
TEST(XVRefresh, KeptSnapshotMatchesAFreshCopy)
{
    for (long window : {-1L, 25L}) {
        SCOPED_TRACE(window);
        LiveCatalogue cat(30);
        XVServer xv(cat.db, 0, window, -1);
        XVClient client(&xv);
        std::shared_ptr<Table<XVEvent> > kept;
        std::vector<unsigned long> stamps;
        std::mt19937 rng(76 + (unsigned)window);
        int in_place = 0, moved = 0;
        long next = 5000;
        double when = 1.8e9;
        auto rows_of = [](const std::string &file) {
            std::vector<std::string> rows;
            FILE *f = fopen(file.c_str(), "r");
            char line[1024];
            while (f && fgets(line, sizeof line, f)) rows.push_back(line);
            if (f) fclose(f);
            return rows;
        };
        auto write_rows = [](const std::string &file, const std::vector<std::string> &rows) {
            std::string tmp = file + ".new";
            FILE *f = fopen(tmp.c_str(), "w");
            for (const std::string &r : rows) fputs(r.c_str(), f);
            fclose(f);
            rename(tmp.c_str(), file.c_str());
        };
        for (int step = 0; step < 40; step++) {
            const int changes = 1 + (int)(rng() % 3);
            for (int c = 0; c < changes; c++) {
                const int kind = (int)(rng() % 3);
                std::vector<std::string> rows = rows_of(cat.db + ".event");
                if (kind == 0 || rows.size() < 3) {
                    next++;
                    append_event(cat.db, next, next + 100000, -1, 1.7e9 + next, when);
                } else if (kind == 1) {
                    // A revision: the row's auth and lddate written anew.
                    size_t i = rng() % rows.size();
                    long evid = atol(rows[i].c_str());
                    long prefor = atol(rows[i].c_str() + 25);
                    char row[256];
                    snprintf(row, sizeof row, "%8ld %-15s %8ld %-15s %8ld %17.5f\n", evid, "revised", prefor,
                             "rev", -1L, when + step);
                    rows[i] = row;
                    write_rows(cat.db + ".event", rows);
                } else {
                    rows.erase(rows.begin() + (long)(rng() % rows.size()));
                    write_rows(cat.db + ".event", rows);
                }
            }
            when += 10.0;
            for (const char *t : {"event", "origin"}) set_file_time(cat.db + "." + t, when);
            ASSERT_GE(xv.refreshEvents(0), 0) << step;
            const std::vector<unsigned long> stamps_before = stamps;
            std::vector<const XVEvent *> places_before;
            if (kept)
                for (const XVEvent &e : *kept) places_before.push_back(&e);
            XVEventsUpdate update;
            client.grabEventsLock();
            client.getEvents(kept, stamps, &update);
            std::shared_ptr<Table<XVEvent> > fresh = client.getEvents();
            client.releaseEventsLock();
            ASSERT_EQ(kept->size(), fresh->size()) << step;
            ASSERT_EQ(stamps.size(), fresh->size()) << step;
            // Brought up in place: what it lists is what changed, and every
            // other event is the record it was, where it was.
            ASSERT_EQ(update.size_before, stamps_before.size()) << step;
            if (update.in_place) {
                in_place++;
                std::vector<size_t> changed;
                for (size_t i = 0; i < stamps.size(); i++)
                    if (i >= stamps_before.size() || stamps_before[i] != stamps[i] || stamps[i] == 0)
                        changed.push_back(i);
                EXPECT_EQ(update.changed, changed) << step;
                if (!update.moved)
                    for (size_t i = 0; i < stamps.size() && i < places_before.size(); i++)
                        EXPECT_EQ(&(*kept)[i], places_before[i]) << step << " " << i;
            } else {
                moved++;
            }
            for (size_t i = 0; i < fresh->size(); i++) {
                const XVEvent &a = (*kept)[i], &b = (*fresh)[i];
                ASSERT_EQ(a.evid, b.evid) << step << " " << i;
                ASSERT_STREQ(a.record_event, b.record_event) << step << " " << i;
                ASSERT_EQ(a.origins.size(), b.origins.size()) << step << " " << i;
                for (size_t k = 0; k < a.origins.size(); k++)
                    ASSERT_STREQ(a.origins[k].record_origin, b.origins[k].record_origin) << step << " " << i;
                ASSERT_EQ(a.pref_origin, b.pref_origin) << step << " " << i;
                ASSERT_EQ(a.order, b.order) << step << " " << i;
            }
        }
        EXPECT_GT(in_place, 0);
        EXPECT_GT(moved, 0);
    }
}

TEST(XVRefresh, MaxEventsKeepsTheLastRows)
{
    SmallCatalogue cat(250, 5, 1);
    XVServer xv(cat.db, 0, 100, -1);
    ASSERT_EQ(xv.vars.events.size(), 100u);
    for (size_t i = 0; i < 100; i++) {
        EXPECT_EQ(xv.vars.events[i].evid, (long)(151 + i));
        EXPECT_EQ(xv.vars.events[i].order, (long)i);
    }
    xv.setMaxEvents(0);
    EXPECT_EQ(xv.vars.events.size(), 250u);
    xv.setMaxEvents(-1);
    EXPECT_EQ(xv.vars.events.size(), 250u);
}

// An event table written anew while the old file lives on under another
// name (an editor's backup, a snapshot by hard link): refreshes read the new
// rows, as a new server does.
TEST(XVRefresh, TableWrittenAnewWhileTheOldFileKeepsAName)
{
    for (bool hard_link : {false, true}) {
        SCOPED_TRACE(hard_link ? "hard-linked snapshot" : "renamed aside");
        LiveCatalogue cat;
        XVServer xv(cat.db, 0, -1, -1);
        RecordingClient client(&xv);
        const std::string file = cat.db + ".event", kept = cat.db + ".event~";
        // The edited table: every event's name changed, one event added.
        std::string rows = read_file(file);
        for (size_t p = rows.find("gen-"); p != std::string::npos; p = rows.find("gen-", p + 1))
            rows[p] = 'X';
        append_row(cat.db + ".origin", origin_row(1800, 800, 1.7e9, 1.0, 2.0, 10.0, -999.0, 1.8e9));
        rows += event_row(800, 1800, 1.8e9) + "\n";
        if (hard_link) {
            ASSERT_EQ(link(file.c_str(), kept.c_str()), 0);
            write_file(cat.db + ".tmp", rows);
            ASSERT_EQ(rename((cat.db + ".tmp").c_str(), file.c_str()), 0);
        } else {
            ASSERT_EQ(rename(file.c_str(), kept.c_str()), 0);
            write_file(file, rows);
        }

        EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
        ASSERT_EQ(client.count(), 1u);
        EXPECT_EQ(client.last().events_changed, 1);
        ASSERT_EQ(xv.vars.events.size(), 7u);
        EXPECT_EQ(xv.vars.events.back().evid, 800);
        EXPECT_NE(std::string(xv.vars.events[0].record_event).find("Xen-"), std::string::npos);
        EXPECT_EQ(xv.refreshEvents(1), 0);
        XVServer fresh(cat.db, 0, -1, -1);
        EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &fresh.vars.events), 1);
    }
}

// A row of what the expansion of an event holds (its association, arrival
// or site rows), spoilt and mended again in place or renamed over, is
// reported as a change of that expansion each time, and the expansion is
// that of a fresh cache: a map showing the event draws it anew.
TEST(XVRefreshFaults, ChangedRowOfAnExpansionIsReported)
{
    struct Case {
        const char *table;
        bool renamed;
    };
    const Case cases[] = {{"assoc", false}, {"assoc", true}, {"arrival", false},
                          {"arrival", true}, {"site", false}, {"site", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.table) + (c.renamed ? ", renamed over" : ", in place"));
        LiveCatalogue cat;
        XVServer xv(cat.db, 0, -1, -1);
        RecordingClient client(&xv);
        const long evid = xv.vars.events[2].evid;
        XVEvent e;
        ASSERT_EQ(xv.getExpandedEvent(nullptr, evid, e), 1);
        ASSERT_FALSE(e.origins[0].associations.empty());
        const XVAssociation &a = e.origins[0].associations[0];
        const std::string t = c.table;
        const long row = t == "assoc" ? a.recno_assoc : t == "arrival" ? a.recno_arrival : a.recno_site;
        const std::string file = cat.db + "." + t, text = read_file(file);
        const size_t rl = text.find('\n') + 1;
        std::string spoilt = text;
        spoilt.erase((size_t)row * rl + 12, 1);
        int step = 0;
        for (const std::string *now : std::vector<const std::string *>{&spoilt, &text}) {
            SCOPED_TRACE(now == &text ? "mended" : "spoilt");
            if (c.renamed) {
                write_file(file + ".new", *now);
                ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
            } else {
                write_file(file, *now);
            }
            set_file_time(file, 1.7e9 + 10 * ++step);
            const size_t before = client.count();
            ReportCapture said;
            EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
            ASSERT_GT(client.count(), before) << "no report";
            const XVResponse r = client.last();
            EXPECT_NE(std::find(r.expanded_events_changed.begin(), r.expanded_events_changed.end(), evid),
                      r.expanded_events_changed.end());
            XVEvent held, fresh_copy;
            ASSERT_EQ(xv.getExpandedEvent(nullptr, evid, held), 1);
            ReportCapture quiet;
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.getExpandedEvent(nullptr, evid, fresh_copy), 1);
            EXPECT_EQ(XVServer::isEqual(&held, &fresh_copy), 1);
        }
        take_queue();
    }
}

// A row revised in place at the same size with the file's time put back (a
// clock stepped back, a copy that keeps its times): the time differs from
// the one the cache stamped, and the refresh reads the change, as a fresh
// cache does, in every table the events are made of.
TEST(XVRefreshFaults, RevisionInPlaceWithTheTimePutBackIsRead)
{
    for (const char *table : {"event", "origin", "netmag"}) {
        SCOPED_TRACE(table);
        LiveCatalogue cat;
        const std::string file = cat.db + "." + table;
        set_file_time(file, 1.7e9);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        // Row 1 spoilt in place (a field's digit made a letter): passed over
        // by a fresh cache.
        std::string text = read_file(file);
        const size_t rl = text.find('\n') + 1;
        size_t at = rl + 12;
        while (!isdigit((unsigned char)text[at])) at++;
        text[at] = 'x';
        write_file(file, text);
        set_file_time(file, 1.7e9 - 86400.0);
        ReportCapture said;
        EXPECT_EQ(xv.refreshEvents(0), 0);
        ReportCapture quiet;
        XVServer fresh(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.vars.events.size(), fresh.vars.events.size());
        for (size_t i = 0; i < fresh.vars.events.size(); i++)
            EXPECT_EQ(XVServer::isEqual(&xv.vars.events[i], &fresh.vars.events[i]), 1) << i;
        take_queue();
    }
}

// An event the catalogue no longer holds, its row spoilt or taken out (in
// place or renamed over), is refused as an expansion even when one was kept
// of it: a selection cannot show the copy of an event passed over. Mended,
// it is there again; the other events stay expandable throughout.
TEST(XVRefreshFaults, AnEventNoLongerHeldIsNotExpanded)
{
    struct Case {
        const char *name;
        bool remove;    // the row taken out, else cut short
        bool renamed;   // the file renamed over, else written in place
    };
    const Case cases[] = {{"spoilt in place", false, false},
                          {"spoilt, renamed over", false, true},
                          {"deleted in place", true, false},
                          {"deleted, renamed over", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveCatalogue cat;
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_GE(xv.vars.events.size(), 4u);
        const XVEvent victim = xv.vars.events[1], other = xv.vars.events[2];
        XVEvent e;
        ASSERT_EQ(xv.getExpandedEvent(nullptr, victim.evid, e), 1);
        ASSERT_EQ(xv.getExpandedEvent(nullptr, other.evid, e), 1);
        const std::string file = cat.db + ".event", text = read_file(file);
        const size_t rl = text.find('\n') + 1;
        std::string spoilt = text;
        if (c.remove)
            spoilt.erase(victim.recno_event * rl, rl);
        else
            spoilt.erase(victim.recno_event * rl + 12, 1);
        auto put = [&](const std::string &t) {
            if (!c.renamed) return write_file(file, t);
            write_file(file + ".new", t);
            ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
        };
        put(spoilt);
        set_file_time(file, 1.7e9 + 10);
        take_queue();
        ReportCapture said;
        EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
        ASSERT_LT(xv.findEvid(victim.evid), 0);
        EXPECT_EQ(xv.getExpandedEvent(nullptr, victim.evid, e), 0);
        EXPECT_EQ(xv.getExpandedEvent(nullptr, other.evid, e), 1);
        EXPECT_EQ(e.evid, other.evid);

        put(text);
        set_file_time(file, 1.7e9 + 20);
        EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
        EXPECT_EQ(xv.getExpandedEvent(nullptr, victim.evid, e), 1);
        EXPECT_EQ(e.evid, victim.evid);
        take_queue();
    }
}

// A row that cannot be read (zero bytes left by a crash in the middle of an
// append, an identifier or a time that is no number) while rows follow it
// is passed over with the event that needs it and reported once, naming
// table and row, and the field and what it holds; the events before and
// after it are cached as a new server caches them, in one pass.
TEST(XVRefreshFaults, UnreadableRowIsPassedOver)
{
    std::string no_number = event_row(700, 1700, 1.8e9);
    no_number.replace(0, 8, "  twelve");
    std::string no_time = origin_row(1700, 700, 1.7e9, 1.0, 2.0, 10.0, -999.0, 1.8e9);
    no_time.replace(30, 17, "        yesterday");
    std::string no_lddate = origin_row(1700, 700, 1.7e9, 1.0, 2.0, 10.0, -999.0, 1.8e9);
    no_lddate.replace(no_lddate.size() - 17, 17, "  2026-13-45 9:99");
    struct Case {
        const char *name;
        std::string event_slot;  // the whole record, newline included
        std::string origin;      // an origin row appended before it, if any
        const char *said;        // what is said of the row; %ld: origin row
    };
    const Case cases[] = {
        {"zero bytes", std::string(event_row(0, 0, 0).size() + 1, '\0'), "",
         "row 6 of table event cannot be read; it is passed over.\n"},
        {"identifier not a number", no_number + "\n", "",
         "row 6 of table event cannot be read; it is passed over. Its field evid holds 'twelve', which is not a "
         "number.\n"},
        {"origin time not a number", event_row(700, 1700, 1.8e9) + "\n", no_time,
         "row %ld of table origin cannot be read; the event of row 6 of table event is passed "
         "over. Its field time holds 'yesterday', which is not a time.\n"},
        {"origin load date not a time", event_row(700, 1700, 1.8e9) + "\n", no_lddate,
         "row %ld of table origin cannot be read; the event of row 6 of table event is passed "
         "over. Its field lddate holds '2026-13-45 9:99', which is not a time.\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveCatalogue cat;
        XVServer xv(cat.db, 0, -1, -1);
        RecordingClient client(&xv);
        const long origins = (long)(read_file(cat.db + ".origin").size() / (no_time.size() + 1));
        if (!c.origin.empty()) append_row(cat.db + ".origin", c.origin);
        append_file(cat.db + ".event", c.event_slot);  // row 6
        append_event(cat.db, 701, 1701, -1, 1.7e9, 1.8e9);
        take_queue();
        ReportCapture reports;
        PassCounter passes;

        EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
        EXPECT_EQ(passes.take(), 1);
        ASSERT_EQ(client.count(), 1u);
        ASSERT_EQ(xv.vars.events.size(), 7u);
        EXPECT_EQ(xv.vars.events.back().evid, 701);
        EXPECT_EQ(xv.vars.events.back().order, 6);
        EXPECT_EQ(xv.vars.last_modified_evid, 701);

        // Later refreshes pass over it again without a word.
        EXPECT_EQ(xv.refreshEvents(1), 0);
        append_event(cat.db, 702, 1702, -1, 1.7e9, 1.9e9);
        EXPECT_EQ(xv.refreshEvents(0), 0);
        EXPECT_EQ(passes.take(), 2);
        ASSERT_EQ(xv.vars.events.size(), 8u);
        EXPECT_EQ(xv.vars.events.back().evid, 702);
        EXPECT_EQ(take_queue(), "");
        char said[256];
        snprintf(said, sizeof said, c.said, origins);
        std::string reported = reports.take();
        EXPECT_EQ(occurrences(reported, std::string("XVServer::refreshEvents: ") + said), 1u)
            << reported;
        EXPECT_EQ(occurrences(reported, "XVServer::"), 1u) << reported;

        ReportCapture quiet;  // the new server's own report of the row
        XVServer fresh(cat.db, 0, -1, -1);
        EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &fresh.vars.events), 1);
    }
}

// An origin whose place is none on the Earth (past a pole, no number, a
// number past any latitude, many turns of longitude) is an origin without
// a place, as one holding the null is: it stays with its event, and so do
// the event's other origins, whichever of them is preferred. Said once for
// the row, and again when the row is revised; the cache is the one a fresh
// server reads.
TEST(XVRefreshFaults, AnOriginWithNoPlaceStaysWithItsEvent)
{
    struct Case {
        const char *name;
        const char *lat, *lon;  // as written in the row (9 characters)
        bool said;              // false: the null itself, nothing to say
    };
    const Case cases[] = {{"latitude 91", "  91.0000", "   2.0000", true},
                          {"latitude -91", " -91.0000", "   2.0000", true},
                          {"latitude nan", "      nan", "   2.0000", true},
                          {"latitude inf", "      inf", "   2.0000", true},
                          {"latitude 9.99e+299", "9.99e+299", "   2.0000", true},
                          {"longitude 361 turns", "   1.0000", " 361.0000", true},
                          {"longitude past any double", "   1.0000", "   1e+999", true},
                          {"latitude null", "-999.0000", "   2.0000", false}};
    for (const Case &c : cases)
        for (bool preferred : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (preferred ? ", preferred origin" : ", other origin"));
            LiveCatalogue cat;
            XVServer xv(cat.db, 0, -1, -1);
            RecordingClient client(&xv);
            ASSERT_EQ(xv.refreshEvents(0), 0);
            const long bad_row = (long)table_lines(cat.db + ".origin").size() + 1;
            std::string bad = origin_row(1701, 700, 1.7e9 + 60, 1.0, 2.0, 10.0, -999.0, 1.8e9 + 1);
            bad.replace(0, 9, c.lat);
            bad.replace(10, 9, c.lon);
            append_row(cat.db + ".origin", origin_row(1700, 700, 1.7e9, 1.0, 2.0, 10.0, -999.0, 1.8e9));
            append_row(cat.db + ".origin", bad);
            append_row(cat.db + ".event", event_row(700, preferred ? 1701 : 1700, 1.8e9));
            take_queue();
            ReportCapture reports;

            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            ASSERT_EQ(xv.vars.events.size(), 7u);
            const XVEvent &e = xv.vars.events.back();
            EXPECT_EQ(e.evid, 700);
            ASSERT_EQ(e.origins.size(), 2u);
            EXPECT_EQ(e.origins[1].orid, 1701);
            ASSERT_GE(e.pref_origin, 0);
            EXPECT_EQ(e.origins[(size_t)e.pref_origin].orid, preferred ? 1701 : 1700);
            // The good origin as written; the other one read with the null
            // where its place was refused, as the maps and views read it.
            EXPECT_EQ(std::string(e.origins[0].record_origin, 19), "   1.0000    2.0000");
            const std::string place(e.origins[1].record_origin, 19);
            EXPECT_TRUE(place == std::string("-999.0000 ") + c.lon || place == std::string(c.lat) + " -999.0000")
                << place;
            EXPECT_FALSE(xv_on_earth(atof(place.c_str()), atof(place.c_str() + 10)));

            // Later refreshes say nothing again.
            append_event(cat.db, 702, 1702, -1, 1.7e9, 1.9e9);
            ASSERT_EQ(xv.refreshEvents(0), 0);
            ASSERT_EQ(xv.vars.events.size(), 8u);
            EXPECT_EQ(take_queue(), "");
            char said[160];
            snprintf(said, sizeof said, "The first: row %ld of table origin (origin 1701), field %s.\n", bad_row,
                     place[0] == '-' ? "lat" : "lon");
            std::string reported = reports.take();
            EXPECT_EQ(occurrences(reported, "XVServer::refreshEvents: 1 row holds a value that is no number"),
                      c.said ? 1u : 0u)
                << reported;
            EXPECT_EQ(occurrences(reported, said), c.said ? 1u : 0u) << reported;
            EXPECT_EQ(occurrences(reported, "XVServer::"), c.said ? 1u : 0u) << reported;
            {
                ReportCapture quiet;
                XVServer fresh(cat.db, 0, -1, -1);
                EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &fresh.vars.events), 1);
            }

            // The row revised (still no place) is said again, once.
            if (c.said) {
                std::vector<std::string> lines = table_lines(cat.db + ".origin");
                lines[(size_t)bad_row][22] = lines[(size_t)bad_row][22] == '1' ? '2' : '1';  // its depth
                std::string text;
                for (const std::string &l : lines) text += l;
                ASSERT_TRUE(rewrite_table(cat.db + ".origin", text, true));
                set_file_time(cat.db + ".origin", 1.95e9);
                ReportCapture again;
                ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
                ASSERT_EQ(xv.refreshEvents(1), 0) << take_queue();
                EXPECT_EQ(occurrences(again.take(), said), 1u);
                EXPECT_EQ(xv.vars.events.size(), 8u);
            }
        }
}

// Writes text, right-aligned, over a field of a row of a table file, as
// a writer that put a number that is none there would.
void spoil_field(const std::string &db, const char *table, long row, const char *field, const char *text)
{
    DbCursor d;
    ASSERT_EQ(db_open(db.c_str(), "r", &d), 0);
    DbCursor f = db_locate(d, NULL, table, field, NULL);
    long offset = -1, width = 0, length = 0;
    ASSERT_EQ(db_get_property(f, DB_PROP_FIELD_OFFSET, &offset), 0);
    ASSERT_EQ(db_get_property(f, DB_PROP_FIELD_WIDTH, &width), 0);
    ASSERT_EQ(db_get_property(f, DB_PROP_RECORD_SIZE, &length), 0);
    db_close(d);
    ASSERT_LE(strlen(text), (size_t)width);
    const std::string cell = std::string((size_t)width - strlen(text), ' ') + text;
    int fd = open((db + "." + table).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, cell.data(), cell.size(), (off_t)(row * length + offset)), (ssize_t)cell.size());
    close(fd);
}

// The shape of a catalogue read whole: per event its origins, and per
// origin its magnitudes, error row, moment tensors, associations and
// their arrivals.
std::string catalogue_shape(const Table<XVEvent> &events)
{
    std::string shape;
    for (const XVEvent &e : events) {
        shape += "event " + std::to_string(e.evid) + " pref " + std::to_string(e.pref_origin) + ":";
        for (const XVOrigin &o : e.origins) {
            shape += " origin " + std::to_string(o.orid) + " m" + std::to_string(o.magnitudes.size()) + " e" +
                     std::to_string(o.recno_origerr) + " t" + std::to_string(o.moments.size()) + " a";
            for (const XVAssociation &a : o.associations)
                shape += std::to_string(a.recno_assoc) + "/" + std::to_string(a.recno_arrival) + ",";
        }
        shape += "\n";
    }
    return shape;
}

// A value that is no number (nan, inf, past the largest double) in any row
// an event is made of is unknown, read as the field's null: the row stays,
// and so does its event, with everything else it had. A word there is
// still a bad row (a torn or foreign file), as before.
TEST(XVRefreshFaults, ANumberThatIsNoneIsUnknownAndItsRowStays)
{
    struct Case {
        const char *table;
        long row;
        const char *field, *text;
    };
    // Rows of different events where a table has several; the refresh reads
    // all but the associations and arrivals (read by expansions).
    const Case cases[] = {{"origin", 0, "depth", "nan"},     {"origin", 1, "time", "inf"},
                          {"origin", 2, "lddate", "-nan"},   {"origin", 3, "mb", "1e999"},
                          {"netmag", 0, "magnitude", "nan"}, {"origerr", 0, "smajax", "inf"},
                          {"mt", 0, "tmrr", "nan"},          {"assoc", 0, "delta", "nan"},
                          {"arrival", 0, "time", "nan"},     {"arrival", 1, "deltim", "-inf"},
                          {"event", 5, "lddate", "nan"},     {"event", 6, "lddate", "1e999"}};
    // Twelve events: the tenth origin has a moment tensor.
    std::string clean_shape;
    {
        SmallCatalogue cat(12, 4, 1);
        XVServer xv(cat.db, 0, -1, -1);
        Table<XVEvent> events;
        ASSERT_EQ(read_all_events(xv, events, true), 0);
        clean_shape = catalogue_shape(events);
    }
    {
        SmallCatalogue cat(12, 4, 1);
        for (const Case &c : cases) spoil_field(cat.db, c.table, c.row, c.field, c.text);
        take_queue();
        ReportCapture reports;
        XVServer xv(cat.db, 0, -1, -1);
        EXPECT_EQ(xv.vars.events.size(), 12u);
        Table<XVEvent> events;
        ASSERT_EQ(read_all_events(xv, events, true), 0) << take_queue();
        EXPECT_EQ(catalogue_shape(events), clean_shape);
        for (const XVEvent &e : events)
            if (e.recno_event == 5 || e.recno_event == 6) {
                EXPECT_EQ(e.lddate_event, -9999999999.999) << e.evid;
                EXPECT_NE(strstr(e.record_event, "-9999999999.999"), nullptr) << "held as read: " << e.record_event;
            }
        const std::string said = reports.take();
        EXPECT_EQ(occurrences(said, "XVServer::refreshEvents: 9 rows hold a value that is no number"), 1u) << said;
        EXPECT_EQ(occurrences(said, "The first: row 0 of table origin (origin 1), field depth.\n"), 1u) << said;
        EXPECT_EQ(occurrences(said, "XVServer::"), 1u) << said;

        // An expansion says the rows it read as unknown (those of the
        // associations and arrivals, which the refresh does not read), once.
        long evid = -1, rows = 0;
        for (const XVEvent &e : events)
            for (const XVOrigin &o : e.origins)
                for (const XVAssociation &a : o.associations)
                    if (a.recno_assoc == 0 || a.recno_arrival == 0 || a.recno_arrival == 1) {
                        if (evid != -1 && evid != e.evid) continue;
                        evid = e.evid;
                        rows += (a.recno_assoc == 0) + (a.recno_arrival == 0 || a.recno_arrival == 1);
                    }
        ASSERT_GT(rows, 0);
        ReportCapture quiet;
        XVServer other(cat.db, 0, -1, -1);
        quiet.take();
        RecordingClient client(&other);
        ReportCapture expanded;
        for (int k = 0; k < 2; k++) {
            XVEvent e;
            client.grabEventsLock();
            EXPECT_EQ(client.getExpandedEvent(evid, e), 1);
            client.releaseEventsLock();
        }
        const std::string line = expanded.take();
        char want[96];
        snprintf(want, sizeof want, "XVServer::getExpandedEvent: %ld row%s hold%s a value that is no number", rows,
                 rows == 1 ? "" : "s", rows == 1 ? "s" : "");
        EXPECT_EQ(occurrences(line, want), 1u) << line;
        EXPECT_EQ(occurrences(line, "The first: row 0 of table assoc (origin 1), field delta.\n"), 1u) << line;
        EXPECT_EQ(occurrences(line, "no number"), 1u) << line;
    }
    // A word is no number written: the row is bad, its event passed over.
    SmallCatalogue cat(4, 4, 1);
    spoil_field(cat.db, "origin", 0, "depth", "deep");
    ReportCapture reports;
    XVServer xv(cat.db, 0, -1, -1);
    EXPECT_EQ(xv.vars.events.size(), 3u);
    take_queue();
}

// A last event row that does not read may be in the middle of being
// written: it is passed over without a word and read as usual once it is
// complete.
TEST(XVRefreshFaults, UnfinishedLastEventRowIsReadOnceComplete)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    const std::string file = cat.db + ".event";
    const std::string row = event_row(704, 1704, 1.8e9) + "\n";
    append_row(cat.db + ".origin", origin_row(1704, 704, 1.7e9, 1.0, 2.0, 10.0, -999.0, 1.8e9));
    const off_t at = (off_t)read_file(file).size();
    append_file(file, std::string(row.size(), '\0'));
    take_queue();
    ReportCapture reports;
    PassCounter passes;

    EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
    EXPECT_EQ(passes.take(), 1);
    EXPECT_EQ(xv.vars.events.size(), 6u);

    int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, row.data(), row.size(), at), (ssize_t)row.size());
    close(fd);
    set_file_time(file, 1.9e9);
    EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
    ASSERT_EQ(xv.vars.events.size(), 7u);
    EXPECT_EQ(xv.vars.events.back().evid, 704);
    EXPECT_EQ(reports.take(), "");
}

// A pass that fails after renewing the stamps must leave the change for the
// next refresh, which then reports it.
TEST(XVRefreshFaults, FailedPassKeepsTheChange)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    append_event(cat.db, 501, 901, -1, 1.7e9, 1.8e9);
    {
        HookGuard fail(1, -1);
        EXPECT_EQ(xv.refreshEvents(0), -1);
    }
    EXPECT_EQ(client.count(), 0u);
    EXPECT_EQ(xv.vars.events.size(), 6u);
    zu_clear_register(1);
    EXPECT_EQ(xv.refreshEvents(0), 0);
    ASSERT_EQ(client.count(), 1u);
    EXPECT_EQ(client.last().events_changed, 1);
    EXPECT_EQ(xv.vars.events.back().evid, 501);
}

// A thread that takes the events lock while the refresh reads, and then
// waits for the refreshing thread (as a script holding the lock waits for
// the graphics thread that runs its callbacks): the refresh gives up with
// a message instead of waiting for ever, and the change is seen by the
// next refresh. A holder that waits for nobody is only waited for.
struct LockTaker {
    XVClient *client = nullptr;
    pthread_t refresher{};
    bool waits_for_refresher = false;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cond;
    bool holding = false, let_go = false;

    void take()
    {
        thread = std::thread([this] {
            client->grabEventsLock();
            const bool waiting = waits_for_refresher && zu_wait_begin(refresher) == 0;
            std::unique_lock<std::mutex> lock(mutex);
            holding = true;
            cond.notify_all();
            if (waits_for_refresher)
                cond.wait(lock, [this] { return let_go; });
            else
                cond.wait_for(lock, std::chrono::milliseconds(200));
            if (waiting) zu_wait_end();
            client->releaseEventsLock();
        });
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return holding; });
    }
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            let_go = true;
        }
        cond.notify_all();
        thread.join();
    }
};

LockTaker *g_taker = nullptr;
int taking_hook(XVServer *, int pass)
{
    if (pass == 0 && g_taker != nullptr) g_taker->take();
    return 0;
}

TEST(XVRefreshFaults, AHolderThatWaitsForTheRefreshMakesItGiveUp)
{
    for (bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "the holder waits for the refresh" : "the holder waits for nobody");
        LiveCatalogue cat;
        XVServer xv(cat.db, 0, -1, -1);
        RecordingClient client(&xv);
        append_event(cat.db, 503, 903, -1, 1.7e9, 1.8e9);
        LockTaker taker;
        taker.client = &client;
        taker.refresher = pthread_self();
        taker.waits_for_refresher = waits;
        g_taker = &taker;
        xv_refresh_hook = taking_hook;
        zu_clear_register(1);
        int rc = xv.refreshEvents(0);
        xv_refresh_hook = nullptr;
        g_taker = nullptr;
        char *said = zu_log_queue_text(0);
        std::string text = said ? said : "";
        free(said);
        zu_clear_register(1);
        taker.finish();
        if (waits) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(occurrences(text, "XVServer::refreshEvents: the events lock is held by a thread that waits "
                                        "for this one; the refresh is given up.\n"),
                      1u)
                << text;
            EXPECT_EQ(client.count(), 0u);
            EXPECT_EQ(xv.vars.events.size(), 6u);
            EXPECT_EQ(xv.refreshEvents(0), 0);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(text, "");
        }
        ASSERT_EQ(client.count(), 1u);
        EXPECT_EQ(client.last().events_changed, 1);
        EXPECT_EQ(xv.vars.events.back().evid, 503);
    }
}

// A restarted pass sees the same change again.
TEST(XVRefreshFaults, RestartedPassStillSeesTheChange)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    append_event(cat.db, 502, 902, -1, 1.7e9, 1.8e9);
    HookGuard restart(2, 10);
    EXPECT_EQ(xv.refreshEvents(0), 0);
    ASSERT_EQ(client.count(), 1u);
    EXPECT_EQ(client.last().events_changed, 1);
    EXPECT_EQ(xv.vars.events.back().evid, 502);
}

// A read that fails on every pass ends with an error instead of restarting
// for ever with the database lock held; the change stays to be seen.
TEST(XVRefreshFaults, RestartsAreBounded)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    append_event(cat.db, 503, 903, -1, 1.7e9, 1.8e9);
    zu_clear_register(1);
    {
        HookGuard always(1 << 30, 10);
        EXPECT_EQ(xv.refreshEvents(1), -1);
    }
    EXPECT_NE(take_queue().find("XVServer::refreshEvents: database reads failed"),
              std::string::npos);
    EXPECT_EQ(pthread_mutex_trylock(&xv.vars.dblock), 0) << "the database lock is free again";
    pthread_mutex_unlock(&xv.vars.dblock);
    EXPECT_EQ(xv.refreshEvents(0), 0);
    ASSERT_EQ(client.count(), 1u);
    EXPECT_EQ(client.last().database_reset, 1) << "the forced reread still owed";
    EXPECT_EQ(xv.vars.events.back().evid, 503);
}

// Expanding an event does not change the cached table: a refresh that
// rereads unchanged events reports nothing.
TEST(XVRefreshFaults, ExpansionIsNoChange)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    long evid = xv.vars.events[2].evid;
    XVEvent e;
    client.grabEventsLock();
    EXPECT_EQ(client.getExpandedEvent(evid, e), 1);
    client.releaseEventsLock();
    size_t assocs = 0;
    for (auto &o : e.origins) assocs += o.associations.size();
    EXPECT_GT(assocs, 0u);

    set_file_time(cat.db + ".event", 1.75e9);  // newer file, same rows
    EXPECT_EQ(xv.refreshEvents(0), 0);
    EXPECT_EQ(client.count(), 0u);
}

TEST(XVExpanded, CacheLruAndBusyLock)
{
    LiveCatalogue cat(14);
    XVServer xv(cat.db, 0, -1, -1);
    XVClient client(&xv);
    client.grabEventsLock();
    XVEvent e;
    EXPECT_EQ(client.getExpandedEvent(-1, e), 1);
    EXPECT_EQ(e.evid, -1);
    EXPECT_TRUE(e.origins.empty());
    e.evid = 77;
    EXPECT_EQ(client.getExpandedEvent(99999, e), 0);
    EXPECT_EQ(e.evid, 77) << "output unchanged";

    int base = client.expandedNumber();  // the last modified event
    EXPECT_EQ(base, 1);
    long first = -1;
    for (int i = 0; i < 11; i++) {
        long evid = xv.vars.events[(size_t)i].evid;
        if (i == 0) first = evid;
        ASSERT_EQ(client.getExpandedEvent(evid, e), 1);
        EXPECT_EQ(e.evid, evid);
        EXPECT_LE(client.expandedNumber(), 10);
    }
    EXPECT_EQ(client.expandedNumber(), 10);
    EXPECT_EQ(client.containsExpandedEvent(first), 0) << "least recently used goes";

    // A hit needs no database; a miss with the database busy gets 0 at once.
    long hit = xv.vars.events[10].evid;
    long miss = xv.vars.events[12].evid;
    // (The database lock is taken first, as a refresh takes them.)
    client.releaseEventsLock();
    pthread_mutex_lock(&xv.vars.dblock);
    client.grabEventsLock();
    EXPECT_EQ(client.getExpandedEvent(hit, e), 1);
    // Held by the cache, but not to be expanded now: busy, not absent.
    e.evid = 78;
    EXPECT_EQ(client.getExpandedEvent(miss, e), XV_EXPANDED_BUSY);
    EXPECT_EQ(e.evid, 78) << "output unchanged";
    // Absent stays absent while the database is busy.
    EXPECT_EQ(client.getExpandedEvent(99999, e), 0);
    client.releaseEventsLock();
    pthread_mutex_unlock(&xv.vars.dblock);
    client.grabEventsLock();
    EXPECT_EQ(client.getExpandedEvent(miss, e), 1);
    client.releaseEventsLock();

    // Footprints add up.
    EXPECT_EQ(XVServer::getSize(&e),
              (long)sizeof(XVEvent) + [&] {
                  long n = 0;
                  for (auto &o : e.origins) n += XVServer::getSize(&o);
                  return n;
              }());
    Table<XVEvent> empty;
    EXPECT_EQ(XVServer::getSize(&empty), (long)sizeof(Table<XVEvent>));
}

// What the cache counts is the sum of its records, and an event with one
// origin and one magnitude takes little more than the row texts it holds
// (about 0.8 KB here): no record carries copies of empty ones.
TEST(XVRefresh, FootprintOfTheCachedEvents)
{
    LiveCatalogue cat;
    append_event(cat.db, 500, 900, 9000, 1.7e9, 1.8e9);
    XVServer xv(cat.db, 1, -1, -1);
    XVClient client(&xv);
    client.grabEventsLock();
    long sum = (long)sizeof(Table<XVEvent>);
    for (auto &e : xv.vars.events) {
        sum += (long)sizeof(XVEvent);
        for (auto &o : e.origins)
            sum += (long)(sizeof(XVOrigin) + o.magnitudes.size() * sizeof(XVMagnitude) +
                          o.moments.size() * sizeof(XVMoment) +
                          o.associations.size() * sizeof(XVAssociation) +
                          o.detections.size() * sizeof(XVDetection));
    }
    EXPECT_GT(xv.vars.events.size(), 1u);
    EXPECT_EQ(client.getEventsSize(), sum);
    EXPECT_EQ(xv.getEventsSize(), sum);

    XVEvent e;
    ASSERT_EQ(client.getEvent(500L, e), 0);
    client.releaseEventsLock();
    ASSERT_EQ(e.origins.size(), 1u);
    ASSERT_EQ(e.origins[0].magnitudes.size(), 1u);
    size_t rows = strlen(e.record_event) + strlen(e.origins[0].record_origin) +
                  strlen(e.origins[0].record_origerr) +
                  strlen(e.origins[0].magnitudes[0].record_netmag);
    EXPECT_GT(rows, 600u);
    EXPECT_LE(XVServer::getSize(&e), 2560);
    EXPECT_LE(XVServer::getSize(&e), (long)(2 * rows));
}

TEST(XVRefresh, TableEqualityIgnoresOrder)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 1, -1, -1);
    Table<XVEvent> copy = xv.vars.events;
    std::reverse(copy.begin(), copy.end());
    EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &copy), 1);
    Table<XVEvent> fewer = copy;
    fewer.pop_back();
    EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &fewer), 0);
    Table<XVEvent> more = copy;
    more.push_back(copy[0]);
    more.back().evid = 123456;
    EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &more), 0);

    Table<XVDetection> d = xv.vars.detections;
    std::reverse(d.begin(), d.end());
    EXPECT_EQ(XVServerTesting::detectionsEqual(&xv, &d), 1);
}

TEST(XVClients, RegistrationOrderAndLookups)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    std::vector<int> order;
    RecordingClient a(&xv, &order, 1), b(&xv, &order, 2);
    xv.registerClient(&a);  // registered twice: told twice
    EXPECT_EQ(xv.refreshEvents(1), 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1}));

    a.grabEventsLock();
    XVEvent e;
    e.evid = 42;
    EXPECT_EQ(a.getEvent(-1, e), -1);
    EXPECT_EQ(a.getEvent(a.eventsNumber(), e), -1);
    EXPECT_EQ(e.evid, 42);
    EXPECT_EQ(a.getEvent(0, e), 0);
    long evid = e.evid;
    EXPECT_EQ(a.getEvent(evid, e), 0);
    std::shared_ptr<Table<XVEvent> > snapshot = a.getEvents();
    a.releaseEventsLock();

    XVOrigin o;
    o.orid = 5;
    XVEvent none;
    none.evid = 3;
    EXPECT_EQ(XVClient::getPreferredOrigin(&none), nullptr);
    XVClient::getOrigin(&none, 1, o);
    EXPECT_EQ(o.orid, 5);
    XVEvent negative;
    XVClient::getOrigin(&negative, 1, o);
    EXPECT_EQ(o.orid, -1);
    e.pref_origin = -1;
    ASSERT_FALSE(e.origins.empty());
    EXPECT_EQ(XVClient::getPreferredOrigin(&e), &e.origins[0]);
    XVClient::getOrigin(&e, 987654, o);
    EXPECT_EQ(o.orid, e.origins[0].orid);

    // The snapshot keeps its events after the server drops them.
    std::string file = cat.db + ".event";
    write_file(file, "");
    {
        StdoutCapture out;
        EXPECT_EQ(xv.refreshEvents(0), 0);
    }
    EXPECT_EQ(xv.vars.events.size(), 0u);
    EXPECT_EQ(a.last().events_changed, 1);
    EXPECT_EQ(a.last().last_modified_event_evid, -1);
    EXPECT_EQ(snapshot->size(), 6u);
}

TEST(XVClients, ServerAndClientsCanGo)
{
    LiveCatalogue cat;
    RecordingClient *client;
    {
        XVServer xv(cat.db, 0, -1, -1);
        xv.autoRefreshEvents(0.05);
        client = new RecordingClient(&xv);
        RecordingClient gone(&xv);  // unregisters at the end of this block
    }
    EXPECT_EQ(client->xv, nullptr);
    delete client;
}

TEST(XVClientsDeathTest, NotAServer)
{
    int not_a_server[64] = {0};
    EXPECT_DEATH(XVClient(reinterpret_cast<XVServer *>(not_a_server)),
                 "XVClient::XVClient: input XVServer pointer does not point to a XVServer "
                 "object.");
}

// An association added to an expanded event refreshes the cached copy and
// tells the clients of that expansion alone: neither the events nor the
// detections changed, but a map showing the event draws its new ray.
TEST(XVExpanded, NewAssociationRefreshesTheCacheAndReportsTheExpansion)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    XVEvent e;
    client.grabEventsLock();
    long evid = xv.vars.events[1].evid;
    ASSERT_EQ(client.getExpandedEvent(evid, e), 1);
    client.releaseEventsLock();
    ASSERT_FALSE(e.origins.empty());
    XVOrigin &o = e.origins[0];
    ASSERT_FALSE(o.associations.empty());
    size_t before = o.associations.size();
    std::string row = o.associations[0].record_assoc;
    char arid[16];
    snprintf(arid, sizeof arid, "%8ld", 987654L);
    row.replace(0, 8, arid);
    append_row(cat.db + ".assoc", row);

    EXPECT_EQ(xv.refreshEvents(0), 0);
    ASSERT_EQ(client.count(), 1u);
    const XVResponse r = client.last();
    EXPECT_EQ(r.database_reset, 0);
    EXPECT_EQ(r.events_changed, 0);
    EXPECT_EQ(r.detections_changed, 0);
    EXPECT_EQ(std::vector<long>(r.expanded_events_changed.begin(), r.expanded_events_changed.end()),
              std::vector<long>{evid});
    XVEvent cached;
    client.grabEventsLock();
    EXPECT_EQ(xv.containsExpandedEvent(evid, cached), 1);
    client.releaseEventsLock();
    EXPECT_EQ(cached.origins[0].associations.size(), before + 1);
}

// Tables that cannot be read (files replaced by folders) fail the refresh:
// the cache keeps its events and nobody is told of an empty catalogue. Once
// the files are back, refreshes succeed again.
TEST(XVRefreshFaults, UnreadableTablesFailAndKeepTheCache)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    Table<XVEvent> before = xv.vars.events;
    ASSERT_EQ(before.size(), 6u);
    std::string saved[2];
    const char *tables[2] = {"event", "origin"};
    for (int k = 0; k < 2; k++) {
        std::string file = cat.db + "." + tables[k];
        saved[k] = read_file(file);
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
    }
    take_queue();
    for (int force : {0, 0, 1}) {
        SCOPED_TRACE(force);
        EXPECT_EQ(xv.refreshEvents(force), -1);
        std::string queued = take_queue();
        EXPECT_NE(queued.find("XVServer::refreshEvents: cannot count the rows of the event table.\n"),
                  std::string::npos)
            << queued;
        EXPECT_EQ(queued.find("empty"), std::string::npos) << queued;
        EXPECT_EQ(xv.vars.events.size(), 6u);
        for (size_t i = 0; i < before.size() && i < xv.vars.events.size(); i++)
            EXPECT_EQ(XVServer::isEqual(&before[i], &xv.vars.events[i]), 1) << i;
        EXPECT_EQ(client.count(), 0u);
    }
    for (int k = 0; k < 2; k++) {
        std::string file = cat.db + "." + tables[k];
        std::filesystem::remove(file);
        write_file(file, saved[k]);
    }
    EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
    EXPECT_EQ(xv.vars.events.size(), 6u);
    EXPECT_EQ(client.count(), 1u);  // the forced refresh left a reset to report
}

// A reset that cannot open the database again leaves the cache with the
// last whole catalogue it held: the failure says so.
TEST(XVRefreshFaults, ResetThatCannotReopenKeepsTheLastCatalogue)
{
    LiveCatalogue cat;
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    Table<XVEvent> before = xv.vars.events;
    const long last_before = xv.vars.last_modified_evid;
    ASSERT_GE(last_before, 0);
    std::string file = cat.db + ".event";
    std::string rows = read_file(file);
    rows.erase(rows.rfind('\n', rows.size() - 2) + 1);
    write_file(file, rows);  // fewer rows: a reset
    std::string dir = std::filesystem::path(cat.db).parent_path();
    std::filesystem::rename(dir, dir + ".away");
    write_file(dir, "not a folder");  // and nothing to reopen
    take_queue();
    {
        StdoutCapture out;
        EXPECT_EQ(xv.refreshEvents(0), -1);
        EXPECT_EQ(out.take(), "Resetting database\n");
    }
    std::string queued = take_queue();
    EXPECT_NE(queued.find("XVServer::refreshEvents: No database currently open.\n"
                          "XVServer::refreshEvents: the database was reset; the cache keeps the last whole "
                          "catalogue until a refresh succeeds.\n"),
              std::string::npos)
        << queued;
    ASSERT_EQ(xv.vars.events.size(), before.size());
    for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(XVServer::isEqual(&before[i], &xv.vars.events[i]), 1) << i;
    EXPECT_EQ(xv.vars.last_modified_evid, last_before);
    EXPECT_EQ(xv.vars.expanded_events.count(last_before), 1u);
    EXPECT_EQ(client.count(), 0u);
    std::filesystem::remove(dir);
    std::filesystem::rename(dir + ".away", dir);
}

// A server nobody deleted when the process exits keeps refreshing while the
// process's tables (open databases, schemas) are torn down: its threads are
// stopped first, and the process ends cleanly (it crashed in the middle of
// a refresh before). Each run exits a child process at a different moment
// of the refreshes.
TEST(XVExit, LiveServersStopBeforeTheTablesGo)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A child that exits with its server's threads running goes through the
    // sanitizer's own exit work (the leak check stops every thread), which
    // was seen to wait for ever in one run in many; the plain build runs it.
    GTEST_SKIP() << "a child that exits with threads running may hang in the sanitizer's exit work";
#endif
    SmallCatalogue cat(200, 12, 2);
    int crashed = 0;
    for (int run = 0; run < 40; run++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            XVServer *xv = new XVServer(cat.db, 0, -1, -1);
            XVClient *client = new XVClient(xv);
            // Refreshes that read every row, one after the other.
            for (int i = 0; i < 6; i++) client->refreshEventsForce();
            usleep(500 + 250 * run);
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) crashed++;
    }
    EXPECT_EQ(crashed, 0);
}

// A row of the tables read for the expanded events and the detections that
// cannot be read (a number of it does not parse while its keys do) with a
// good row after it: the association, arrival, station or detection of that
// row is passed over and the row reported once; the good rows before and
// after it are cached, in one pass. A row of zero bytes matches nothing: it
// is passed over unread, and reported.
TEST(XVRefreshFaults, UnreadableExpansionRowIsPassedOver)
{
    // The good rows each case adds: an association (with its arrival at a
    // station of its own, and a detection there) for the expanded event's
    // preferred origin. The bad row goes in front of the good one in its
    // table.
    enum Which { ASSOC, ARRIVAL, SITE, DETECTION };
    struct Case {
        const char *name;
        Which table;
        bool zeros;  // a row of zero bytes; else a number that does not parse
        bool last;   // the bad row comes last, as if still being written (no line end yet)
        bool ended = false;  // the last bad row has its line end: it is complete
        const char *time = nullptr;  // the detection's time written so, its load date kept
    };
    const Case cases[] = {{"assoc, zero bytes", ASSOC, true, false},
                          {"assoc, load date not a number", ASSOC, false, false},
                          {"assoc, unfinished last row", ASSOC, false, true},
                          {"assoc, complete last row", ASSOC, false, true, true},
                          {"arrival, zero bytes", ARRIVAL, true, false},
                          {"arrival, time not a number", ARRIVAL, false, false},
                          {"site, zero bytes", SITE, true, false},
                          {"site, latitude not a number", SITE, false, false},
                          {"detection, zero bytes", DETECTION, true, false},
                          {"detection, load date not a number", DETECTION, false, false},
                          {"detection, unfinished last row", DETECTION, false, true},
                          {"detection, complete last row", DETECTION, false, true, true},
                          {"detection, time nan", DETECTION, false, false, false, "nan"},
                          {"detection, time inf", DETECTION, false, false, false, "inf"},
                          {"detection, time nan, last row", DETECTION, false, true, true, "nan"}};
    const char *names[] = {"assoc", "arrival", "site", "detection"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveCatalogue cat;
        XVServer xv(cat.db, 0, -1, -1);
        RecordingClient client(&xv);
        XVEvent before;
        const long evid = xv.vars.last_modified_evid;
        ASSERT_EQ(xv.containsExpandedEvent(evid, before), 1);
        const XVOrigin &o = *XVClient::getPreferredOrigin(&before);
        ASSERT_FALSE(o.associations.empty());
        ASSERT_FALSE(o.detections.empty());
        const XVAssociation &a = o.associations[0];
        const double t = o.time + 4.0;  // within the detection window too

        // Rows made from those the event has, with new keys.
        auto field = [](std::string row, size_t at, size_t width, const std::string &text) {
            char buf[64];
            snprintf(buf, sizeof buf, isdigit((unsigned char)text.back()) ? "%*s" : "%-*s", (int)width,
                     text.c_str());
            return row.replace(at, width, buf);
        };
        auto number = [](const char *format, double v) {
            char buf[64];
            snprintf(buf, sizeof buf, format, v);
            return std::string(buf);
        };
        auto assoc = [&](long arid, const char *sta) {
            return field(field(a.record_assoc, 0, 8, std::to_string(arid)), 18, 6, sta);
        };
        auto arrival = [&](long arid, const char *sta) {
            std::string row = field(a.record_arrival, 0, 6, sta);
            row = field(row, 7, 17, number("%.5f", t));
            return field(row, 25, 8, std::to_string(arid));
        };
        auto site = [&](const char *sta) {
            std::string row = field(a.record_site, 0, 6, sta);
            return field(row, 25, 9, number("%.4f", 0.0));
        };
        auto detection = [&](const char *sta) {
            std::string row = field(o.detections[0].record_detection, 50, 6, sta);
            return field(row, 66, 17, number("%.5f", t + 1.0));
        };
        const std::string good_assoc = assoc(800001, "GOOD"), bad_assoc = assoc(800002, "BAD");
        const std::string good_arrival = arrival(800001, "GOOD"), bad_arrival = arrival(800002, "BAD");
        const std::string good_site = site("GOOD"), bad_site = site("BAD");
        const std::string good_detection = detection("GOOD"), bad_detection = detection("BAD");
        const std::string goods[] = {good_assoc, good_arrival, good_site, good_detection};
        const std::string bads[] = {bad_assoc, bad_arrival, bad_site, bad_detection};
        std::string bad = bads[c.table];
        if (c.zeros)
            bad = std::string(bad.size(), '\0');
        else if (c.table == ARRIVAL)
            bad = field(bad, 7, 17, "yesterday");
        else if (c.table == SITE)
            bad = field(bad, 25, 9, "nowhere");
        else if (c.time != nullptr)
            bad = field(bad, 66, 17, c.time);
        else
            bad = field(bad, bad.size() - 17, 17, "yesterday");  // the load date

        const std::string file = cat.db + "." + names[c.table];
        const long row =
            (long)(read_file(file).size() / (goods[c.table].size() + 1)) + (c.last ? 1 : 0);
        for (int k = 0; k < 4; k++) {
            const std::string f = cat.db + "." + names[k];
            if (k == c.table) {
                if (c.last) append_row(f, goods[k]);
                append_file(f, bad + (c.zeros ? std::string(1, '\0') : c.last && !c.ended ? "" : "\n"));
                if (!c.last) append_row(f, goods[k]);
            } else {
                append_row(f, bads[k]);
                append_row(f, goods[k]);
            }
        }
        take_queue();
        ReportCapture reports;
        PassCounter passes;

        EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
        EXPECT_EQ(passes.take(), 1);
        XVEvent after;
        ASSERT_EQ(xv.containsExpandedEvent(evid, after), 1);
        const XVOrigin &p = *XVClient::getPreferredOrigin(&after);
        const XVAssociation *good = nullptr, *other = nullptr;
        for (const XVAssociation &x : p.associations) {
            if (strncmp(x.record_assoc, good_assoc.c_str(), 8) == 0) good = &x;
            if (strncmp(x.record_assoc, bad_assoc.c_str(), 8) == 0) other = &x;
        }
        ASSERT_NE(good, nullptr);
        for (const XVAssociation &x : o.associations) {
            bool kept = false;
            for (const XVAssociation &y : p.associations)
                if (std::string(x.record_assoc) == y.record_assoc) kept = true;
            EXPECT_TRUE(kept) << x.record_assoc;
        }
        EXPECT_EQ(std::string(good->record_arrival), good_arrival);
        EXPECT_EQ(std::string(good->record_site), good_site);
        bool detected = false;
        for (const XVDetection &d : p.detections)
            if (std::string(d.record_detection) == good_detection) detected = true;
        EXPECT_TRUE(detected);
        detected = false;
        for (const XVDetection &d : xv.vars.detections)
            if (std::string(d.record_detection) == good_detection) detected = true;
        EXPECT_TRUE(detected);
        std::string reported = reports.take();
        std::string said = std::string("XVServer::refreshEvents: row ") + std::to_string(row) +
                           " of table " + names[c.table] + " cannot be read; it is passed over.";
        // A row of zero bytes has no keys: it is found by no match, and is
        // reported as passed over all the same. A last row without its line
        // end may still be being written: no word of it.
        const size_t times = c.last && !c.ended ? 0u : 1u;
        EXPECT_EQ(occurrences(reported, said), times) << reported;
        EXPECT_EQ(occurrences(reported, "XVServer::"), times) << reported;
        if (c.table == ASSOC && !c.zeros) {
            EXPECT_EQ(other, nullptr);
        }
        if (c.table == ARRIVAL && !c.zeros) {
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->recno_arrival, -1);
            EXPECT_EQ(std::string(other->record_arrival), xv.vars.arrival_table.record_null);
        }
    }
}

namespace {

// Changes one digit of the last field (the load date) of a row of a table
// file in place: the row keeps its width, its value changes.
void rewrite_row(const std::string &file, long row)
{
    std::string text = read_file(file);
    size_t end = 0;
    for (long r = 0; r <= row; r++) {
        end = text.find('\n', r == 0 ? 0 : end + 1);
        if (end == std::string::npos) return;
    }
    if (end == 0 || !isdigit((unsigned char)text[end - 1])) return;
    text[end - 1] = text[end - 1] == '9' ? '0' : (char)(text[end - 1] + 1);
    write_file(file, text);
}

long rows_of(const std::string &file)
{
    std::string text = read_file(file);
    return (long)std::count(text.begin(), text.end(), '\n');
}

// What isEqual leaves out of an event: its reading position and the
// preferred magnitude (with its type) taken from its origins.
std::string event_extras(const XVEvent &e)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%ld %ld %g %s %d", e.evid, e.order, e.magnitude, e.magtype,
             e.pref_magnitude_origin);
    return buf;
}

}  // namespace

// The cache after many refreshes, each following several random changes
// (events, origins and magnitudes appended, rows rewritten in place, an
// event row repeating an evid, other magnitude preferences), is what a
// fresh server reads; a view finds every evid as a scan of its events does.
TEST(XVRefresh, RandomChangesMatchAFreshServer)
{
    LiveCatalogue cat(30);
    XVServer xv(cat.db, 0, -1, -1);
    const char *preferences[] = {XV_DEFAULT_PREFERRED_MAGNITUDES,
                                 "preferred_magnitudes &Tbl{\n\tml\n\tmb\n}\n",
                                 "preferred_magnitudes &Tbl{\n\tmb\t\t3.0\t\t4.5\n\tms\n}\n"};
    int preference = 0;
    unsigned seed = 53;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    long id = 900000;
    double file_time = 1.7e9;
    for (int step = 0; step < 40; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<long> evids, orids;
        for (auto &e : xv.vars.events) {
            evids.push_back(e.evid);
            for (auto &o : e.origins) orids.push_back(o.orid);
        }
        std::set<std::string> changed;
        int changes = 2 + (int)next(3);
        for (int c = 0; c < changes; c++) {
            long evid = evids.empty() ? 1 : evids[next((unsigned)evids.size())];
            long orid = orids.empty() ? 1 : orids[next((unsigned)orids.size())];
            double lddate = 1.8e9 + (double)next(1000);
            id++;
            switch (next(7)) {
            case 0:
                append_event(cat.db, id, id, id, 1.6e9 + (double)id, lddate);
                changed.insert("event");
                break;
            case 1:  // an origin of an event it has, with a magnitude of its own row
                append_row(cat.db + ".origin",
                           origin_row(id, evid, 1.6e9 + (double)id, 3.0, 4.0, 5.0,
                                      3.0 + 0.1 * (double)next(20), lddate));
                changed.insert("origin");
                break;
            case 2: {  // a network magnitude of an origin
                static const char *types[] = {"ml", "mb", "ms"};
                append_row(cat.db + ".netmag", netmag_row(id, orid, evid, types[next(3)],
                                                          3.0 + 0.1 * (double)next(30), lddate));
                changed.insert("netmag");
                break;
            }
            case 3:
            case 4: {
                static const char *tables[] = {"event", "origin", "netmag", "mt", "origerr"};
                const char *t = tables[next(5)];
                long n = rows_of(cat.db + "." + t);
                if (n > 0) rewrite_row(cat.db + "." + t, (long)next((unsigned)n));
                changed.insert(t);
                break;
            }
            case 5:  // a second event row with an evid already there
                append_row(cat.db + ".event", event_row(evid, orid, lddate));
                changed.insert("event");
                break;
            default:
                preference = (preference + 1 + (int)next(2)) % 3;
                xv.setPreferredMagnitudes(preferences[preference]);
                break;
            }
        }
        if (changed.empty()) {
            id++;
            append_event(cat.db, id, id, id, 1.6e9 + (double)id, 1.8e9);
            changed.insert("event");
        }
        // A new file time for every file written, so that rewrites in place
        // within the same second are seen as changes.
        file_time += 10.0;
        for (const char *t : {"event", "origin", "netmag", "mt", "origerr"})
            if (changed.count(t)) set_file_time(cat.db + "." + t, file_time);

        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        XVServer fresh(cat.db, 0, -1, -1);
        fresh.setPreferredMagnitudes(preferences[preference]);
        ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
        // Record by record (an evid may stand twice, which the comparison
        // of whole tables by evid cannot tell apart).
        ASSERT_EQ(xv.vars.events.size(), fresh.vars.events.size());
        for (size_t i = 0; i < xv.vars.events.size(); i++) {
            ASSERT_EQ(XVServer::isEqual(&xv.vars.events[i], &fresh.vars.events[i]), 1) << i;
            ASSERT_EQ(event_extras(xv.vars.events[i]), event_extras(fresh.vars.events[i])) << i;
        }

        XVClient client(&xv);
        client.grabEventsLock();
        std::unique_ptr<XVEventsTab> view(client.getEventsTab());
        client.releaseEventsLock();
        std::vector<long> asked(evids.begin(), evids.end());
        asked.push_back(-5);
        asked.push_back(id + 1000);
        for (auto &e : *view->events) asked.push_back(e.evid);
        for (long evid : asked) {
            int scan = XVClient::getEvid(view->events, evid);
            ASSERT_EQ(XVClient::findEvidIndex(view.get(), evid), scan) << evid;
            alignas(8) char value[XV_VALUE_SIZE];
            int type = 0;
            std::string path = "events[evid=" + std::to_string(evid) + "].order";
            int rc = client.getValue(view.get(), path, &type, value);
            ASSERT_EQ(rc, scan < 0 ? -1 : 0) << path;
            if (scan >= 0) {
                long order = 0;
                memcpy(&order, value, sizeof order);
                EXPECT_EQ(order, (*view->events)[(size_t)scan].order) << path;
            }
        }
    }
}

namespace {

// The rows of a table file, each without its newline.
std::vector<std::string> rows_in(const std::string &file)
{
    std::vector<std::string> rows;
    std::string text = read_file(file);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        rows.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return rows;
}

// Writes the rows back over the file in place (same inode, as a writer
// that revises rows where they stand).
void put_rows(const std::string &file, const std::vector<std::string> &rows)
{
    std::string text;
    for (const std::string &r : rows) text += r + "\n";
    FILE *fp = fopen(file.c_str(), "r+b");
    if (!fp) fp = fopen(file.c_str(), "wb");
    if (!fp) return;
    fwrite(text.data(), 1, text.size(), fp);
    fflush(fp);
    if (ftruncate(fileno(fp), (off_t)text.size()) != 0) {
    }
    fclose(fp);
}

// Puts a number right-aligned into a field of a row.
std::string with_field(std::string row, size_t at, size_t width, long value)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%*ld", (int)width, value);
    if (row.size() >= at + width) row.replace(at, width, buf, width);
    return row;
}

// What a report says, as one text.
std::string report_text(const XVResponse &r)
{
    std::vector<long> ids;
    for (long id : r.expanded_events_changed) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::string text = std::to_string(r.database_reset) + " " + std::to_string(r.events_changed) + " " +
                       std::to_string(r.detections_changed) + " " + std::to_string(r.last_modified_event_changed) +
                       " " + std::to_string(r.last_modified_event_evid) + " [";
    for (long id : ids) text += std::to_string(id) + " ";
    return text + "] " + std::to_string(r.expanded_events_erased.size());
}

}  // namespace

// A refresh reads again only the events whose rows changed; what it leaves
// is what a refresh that reads every row makes of the same files, and what
// a fresh server reads: after every one of many random steps, each of
// several changes (events, origins, errors, magnitudes and moment tensors
// appended, rows of all five tables revised in place, keys among them, a row
// revised to bytes that read the same, rows deleted, an evid repeated, other
// magnitude preferences, events expanded), with and without a window of the
// newest events. The reports, the stamps that clients copy by, the expanded
// events, the last modified event and the newest origin time agree as well.
TEST(XVRefresh, ChangedRowsAloneMatchAFullRead)
{
    const char *preferences[] = {XV_DEFAULT_PREFERRED_MAGNITUDES, "preferred_magnitudes &Tbl{\n\tml\n\tmb\n}\n"};
    for (int max_events : {-1, 18}) {
        SCOPED_TRACE("max_events " + std::to_string(max_events));
        LiveCatalogue cat(24);
        XVServer xv(cat.db, 0, max_events, -1), full(cat.db, 0, max_events, -1);
        // Nothing is forgotten by the expanded events: both keep all.
        xv.vars.maxnumber_expanded_events = full.vars.maxnumber_expanded_events = 1000;
        RecordingClient seen(&xv), seen_full(&full);
        XVClient asker(&xv), asker_full(&full);
        int preference = 0;
        unsigned seed = 87u + (unsigned)(max_events + 1);
        auto next = [&seed](unsigned n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        long id = 700000;
        double file_time = 1.7e9;
        const long reads_before = xv_incremental_reads.load();
        int steps_without_reset = 0;
        const char *tables[] = {"event", "origin", "origerr", "netmag", "mt"};
        std::set<unsigned long> before_xv, before_full;  // the stamps after the step before
        for (int step = 0; step < 80; step++) {
            SCOPED_TRACE("step " + std::to_string(step));
            std::vector<long> evids, orids;
            for (auto &e : xv.vars.events) {
                evids.push_back(e.evid);
                for (auto &o : e.origins) orids.push_back(o.orid);
            }
            auto any_evid = [&]() { return evids.empty() ? 1 : evids[next((unsigned)evids.size())]; };
            auto any_orid = [&]() { return orids.empty() ? 1 : orids[next((unsigned)orids.size())]; };
            std::set<std::string> changed;
            bool deleted = false;
            const int changes = 2 + (int)next(4);
            for (int c = 0; c < changes; c++) {
                const double lddate = 1.8e9 + (double)next(1000);
                id++;
                const std::string t = tables[next(5)];
                const std::string file = cat.db + "." + t;
                switch (next(12)) {
                case 0:
                case 1:
                    append_event(cat.db, id, id, id, 1.6e9 + (double)id, lddate);
                    changed.insert({"event", "origin", "netmag"});
                    break;
                case 2:  // an origin of an event it has, with magnitudes of its own row
                    append_row(cat.db + ".origin", origin_row(id, any_evid(), 1.6e9 + (double)id, 3.0, 4.0, 5.0,
                                                              3.0 + 0.1 * (double)next(20), lddate));
                    changed.insert("origin");
                    break;
                case 3: {  // a network magnitude of an origin, or of none
                    static const char *types[] = {"ml", "mb", "ms"};
                    long orid = next(4) == 0 ? id : any_orid();
                    append_row(cat.db + ".netmag",
                               netmag_row(id, orid, any_evid(), types[next(3)], 3.0 + 0.1 * (double)next(30), lddate));
                    changed.insert("netmag");
                    break;
                }
                case 4: {  // a second error row or a moment tensor of an origin: copies with another orid
                    const std::string other = next(2) ? "origerr" : "mt";
                    std::vector<std::string> rows = rows_in(cat.db + "." + other);
                    if (rows.empty()) break;
                    std::string row = rows[next((unsigned)rows.size())];
                    append_row(cat.db + "." + other, with_field(row, 0, 8, any_orid()));
                    changed.insert(other);
                    break;
                }
                case 5:
                case 6: {  // a digit anywhere in a row, revised in place
                    std::vector<std::string> rows = rows_in(file);
                    if (rows.empty()) break;
                    std::string &row = rows[next((unsigned)rows.size())];
                    for (int tries = 0; tries < 20; tries++) {
                        size_t at = next((unsigned)row.size());
                        if (isdigit((unsigned char)row[at])) {
                            row[at] = (char)('0' + (row[at] - '0' + 1 + (int)next(9)) % 10);
                            break;
                        }
                    }
                    put_rows(file, rows);
                    changed.insert(t);
                    break;
                }
                case 7: {  // a key revised in place: an origin to another event, a magnitude to another origin
                    if (next(2)) {
                        std::vector<std::string> rows = rows_in(cat.db + ".origin");
                        if (rows.empty()) break;
                        std::string &row = rows[next((unsigned)rows.size())];
                        row = with_field(row, 57, 8, next(5) == 0 ? id : any_evid());
                        put_rows(cat.db + ".origin", rows);
                        changed.insert("origin");
                    } else {
                        const std::string other = next(2) ? "netmag" : "origerr";
                        std::vector<std::string> rows = rows_in(cat.db + "." + other);
                        if (rows.empty()) break;
                        std::string &row = rows[next((unsigned)rows.size())];
                        row = with_field(row, other == "netmag" ? 18 : 0, 8, any_orid());
                        put_rows(cat.db + "." + other, rows);
                        changed.insert(other);
                    }
                    break;
                }
                case 8:  // a second event row with an evid already there
                    append_row(cat.db + ".event", event_row(any_evid(), any_orid(), lddate));
                    changed.insert("event");
                    break;
                case 9: {  // a row deleted (fewer rows: the database is read anew)
                    if (next(3) != 0) break;
                    std::vector<std::string> rows = rows_in(file);
                    if (rows.size() < 2) break;
                    rows.erase(rows.begin() + (long)next((unsigned)rows.size()));
                    put_rows(file, rows);
                    changed.insert(t);
                    deleted = true;
                    break;
                }
                case 10: {  // a row written again with the same bytes, the file newer
                    std::vector<std::string> rows = rows_in(file);
                    put_rows(file, rows);
                    changed.insert(t);
                    break;
                }
                default:
                    if (next(3) == 0) {
                        preference = 1 - preference;
                        xv.setPreferredMagnitudes(preferences[preference]);
                        full.setPreferredMagnitudes(preferences[preference]);
                    }
                    break;
                }
            }
            if (changed.empty()) {
                // Other preferences apply to the events read after them:
                // one is read.
                id++;
                append_event(cat.db, id, id, id, 1.6e9 + (double)id, 1.8e9);
                changed.insert({"event", "origin", "netmag"});
            }
            file_time += 10.0;
            for (const std::string &t : changed) set_file_time(cat.db + "." + t, file_time);

            // The full reader may not use what it knew of the rows: it reads
            // every event, as every refresh did before.
            if (full.vars.known_rows) full.vars.known_rows->valid = false;
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            ASSERT_EQ(full.refreshEvents(0), 0) << take_queue();
            if (!deleted) steps_without_reset++;

            ASSERT_EQ(seen.count(), seen_full.count());
            if (seen.count() > 0) {
                EXPECT_EQ(report_text(seen.last()), report_text(seen_full.last()));
            }
            ASSERT_EQ(xv.vars.events.size(), full.vars.events.size());
            for (size_t i = 0; i < xv.vars.events.size(); i++) {
                ASSERT_EQ(XVServer::isEqual(&xv.vars.events[i], &full.vars.events[i]), 1) << i;
                ASSERT_EQ(event_extras(xv.vars.events[i]), event_extras(full.vars.events[i])) << i;
            }
            EXPECT_EQ(xv.vars.events_last_time, full.vars.events_last_time);
            EXPECT_EQ(xv.vars.last_modified_evid, full.vars.last_modified_evid);
            ASSERT_EQ(xv.vars.detections.size(), full.vars.detections.size());
            for (size_t i = 0; i < xv.vars.detections.size(); i++)
                EXPECT_EQ(XVServer::isEqual(&xv.vars.detections[i], &full.vars.detections[i]), 1) << i;
            // Stamps: the same events kept theirs, the same got new ones.
            ASSERT_EQ(xv.vars.events_stamps.size(), xv.vars.events.size());
            ASSERT_EQ(full.vars.events_stamps.size(), full.vars.events.size());
            {
                for (size_t i = 0; i < xv.vars.events_stamps.size(); i++) {
                    bool kept = before_xv.count(xv.vars.events_stamps[i]) > 0;
                    bool kept_full = before_full.count(full.vars.events_stamps[i]) > 0;
                    EXPECT_EQ(kept, kept_full) << "stamp of event " << i;
                }
                before_xv = std::set<unsigned long>(xv.vars.events_stamps.begin(), xv.vars.events_stamps.end());
                before_full = std::set<unsigned long>(full.vars.events_stamps.begin(), full.vars.events_stamps.end());
            }
            ASSERT_EQ(xv.vars.expanded_events.size(), full.vars.expanded_events.size());
            for (auto &kv : xv.vars.expanded_events) {
                auto it = full.vars.expanded_events.find(kv.first);
                ASSERT_TRUE(it != full.vars.expanded_events.end()) << kv.first;
                EXPECT_EQ(XVServer::isEqual(&kv.second, &it->second), 1) << kv.first;
                EXPECT_EQ(event_extras(kv.second), event_extras(it->second)) << kv.first;
            }

            // And what a fresh server reads of the same files.
            XVServer fresh(cat.db, 0, max_events, -1);
            if (preference != 0) {
                // Read again with the other preferences.
                fresh.setPreferredMagnitudes(preferences[preference]);
                ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            }
            ASSERT_EQ(xv.vars.events.size(), fresh.vars.events.size());
            for (size_t i = 0; i < xv.vars.events.size(); i++) {
                if (!XVServer::isEqual(&xv.vars.events[i], &fresh.vars.events[i])) XVServer::print(&fresh.vars.events[i], &xv.vars.events[i], "DIFF ");
                ASSERT_EQ(XVServer::isEqual(&xv.vars.events[i], &fresh.vars.events[i]), 1) << i;
                ASSERT_EQ(event_extras(xv.vars.events[i]), event_extras(fresh.vars.events[i])) << i;
            }
            // The expanded copies are those a fresh server expands, of the
            // same row where an evid is met in several.
            {
                std::set<long> held;
                for (auto &e : fresh.vars.events) held.insert(e.evid);
                XVClient asker_fresh(&fresh);
                for (auto &kv : xv.vars.expanded_events) {
                    if (!held.count(kv.first)) continue;
                    XVEvent e;
                    asker_fresh.grabEventsLock();
                    const int rc = asker_fresh.getExpandedEvent(kv.first, e);
                    asker_fresh.releaseEventsLock();
                    ASSERT_EQ(rc, 1) << kv.first;
                    EXPECT_EQ(kv.second.recno_event, e.recno_event) << kv.first;
                    EXPECT_EQ(XVServer::isEqual(&kv.second, &e), 1) << kv.first;
                    EXPECT_EQ(event_extras(kv.second), event_extras(e)) << kv.first;
                }
            }

            // Events asked for expanded, the same on both (a dozen at most:
            // each is read again at every refresh).
            for (int k = 0; k < 1 && !evids.empty() && xv.vars.expanded_events.size() < 12; k++) {
                long evid = any_evid();
                XVEvent a, b;
                asker.grabEventsLock();
                int ra = asker.getExpandedEvent(evid, a);
                asker.releaseEventsLock();
                asker_full.grabEventsLock();
                int rb = asker_full.getExpandedEvent(evid, b);
                asker_full.releaseEventsLock();
                EXPECT_EQ(ra, rb) << evid;
            }
        }
        // Most steps read only what changed.
        EXPECT_GT(xv_incremental_reads.load() - reads_before, steps_without_reset / 2);
    }
}

// The cache after refreshes that follow random deletions (rows of the
// event, origin and detection tables, files renamed over and rewritten in
// place), appends and changes of the window of newest events is what a
// fresh server reads: the events, the detections, the last modified event
// and every expanded copy of an event still read, with what equality
// leaves out (the place among the events read, the magnitude) as well.
TEST(XVRefresh, RandomDeletionsAndWindowsMatchAFreshServer)
{
    LiveCatalogue cat(30);
    XVServer xv(cat.db, 0, -1, -1);
    RecordingClient client(&xv);
    unsigned seed = 86;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    long id = 700000;
    double file_time = 1.7e9;
    int max_events = -1, resets = 0, in_place = 0;
    auto dropped = [](int rows) {
        EXPECT_GE(rows, 0) << "a table file could not be written";
        return rows > 0;
    };
    int deletion_steps = 0, incremental_deletions = 0;
    for (int step = 0; step < 36; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int window_before = max_events;
        if (next(5) == 0) {
            // The window of newest events moves, or opens to all.
            const int choices[] = {-1, 12, 20};
            max_events = choices[next(3)];
            ASSERT_EQ(xv.setMaxEvents(max_events), 0) << take_queue();
        }
        // Scripts and clicks expand a few events between refreshes, from
        // the files the catalogue was read from.
        client.grabEventsLock();
        for (int k = 0; k < 2 && !xv.vars.events.empty(); k++) {
            XVEvent e;
            EXPECT_EQ(client.getExpandedEvent(xv.vars.events[next((unsigned)xv.vars.events.size())].evid, e), 1);
        }
        client.releaseEventsLock();
        std::set<std::string> changed;
        const char *counted[] = {"event", "origin", "netmag", "detection"};
        std::map<std::string, size_t> rows_before;
        for (const char *t : counted) rows_before[t] = table_lines(cat.db + "." + t).size();
        const int changes = 1 + (int)next(3);
        for (int c = 0; c < changes; c++) {
            const bool place = next(2) == 1;
            switch (next(5)) {
            case 0:
            case 1:
                id++;
                append_event(cat.db, id, id, id, 1.6e9 + (double)id, 1.8e9 + (double)next(1000));
                changed.insert("event");
                changed.insert("origin");
                changed.insert("netmag");
                break;
            case 2:
                if (dropped(delete_rows(cat.db + ".event", 1 + (int)next(2), 8, place, next))) {
                    in_place += place;
                    changed.insert("event");
                }
                break;
            case 3:
                if (dropped(delete_rows(cat.db + ".origin", 1, 8, place, next))) {
                    in_place += place;
                    changed.insert("origin");
                }
                break;
            default:
                if (dropped(delete_rows(cat.db + ".detection", 1 + (int)next(3), 2, place, next))) {
                    in_place += place;
                    changed.insert("detection");
                }
                break;
            }
        }
        file_time += 10.0;
        for (const std::string &t : changed) set_file_time(cat.db + "." + t, file_time);
        // A table with fewer rows than the last refresh saw resets the
        // database (rows deleted and as many added is a table changed).
        bool deleted = false;
        for (const char *t : counted) deleted |= table_lines(cat.db + "." + t).size() < rows_before[t];
        // Once the files changed, an event not expanded yet waits for the
        // refresh: it is not read at the catalogue's record numbers from
        // files that no longer match them.
        client.grabEventsLock();
        for (int k = 0; k < 2 && !xv.vars.events.empty(); k++) {
            XVEvent e;
            const long evid = xv.vars.events[next((unsigned)xv.vars.events.size())].evid;
            const int expected = xv.containsExpandedEvent(evid) ? 1 : XV_EXPANDED_BUSY;
            EXPECT_EQ(client.getExpandedEvent(evid, e), expected);
        }
        client.releaseEventsLock();

        const size_t reports = client.count();
        std::string printed;
        const long reads_before = xv_incremental_reads.load();
        {
            StdoutCapture out;
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            printed = out.take();
        }
        if (deleted) {
            resets++;
            EXPECT_EQ(printed, "Resetting database\n");
            ASSERT_EQ(client.count(), reports + 1);
            EXPECT_EQ(client.last().database_reset, 1);
            // Told as a reset, but the events that stayed are not read
            // again (the window kept, the event tables changed).
            if (max_events == window_before && (changed.count("event") || changed.count("origin"))) {
                deletion_steps++;
                incremental_deletions += xv_incremental_reads.load() > reads_before ? 1 : 0;
            }
        }

        XVServer fresh(cat.db, 0, max_events, -1);
        ASSERT_EQ(xv.vars.events.size(), fresh.vars.events.size());
        for (size_t i = 0; i < xv.vars.events.size(); i++) {
            ASSERT_EQ(XVServer::isEqual(&xv.vars.events[i], &fresh.vars.events[i]), 1) << i;
            ASSERT_EQ(event_extras(xv.vars.events[i]), event_extras(fresh.vars.events[i])) << i;
        }
        ASSERT_EQ(xv.vars.detections.size(), fresh.vars.detections.size());
        for (size_t i = 0; i < xv.vars.detections.size(); i++)
            ASSERT_EQ(XVServer::isEqual(&xv.vars.detections[i], &fresh.vars.detections[i]), 1) << i;
        ASSERT_EQ(xv.vars.last_modified_evid, fresh.vars.last_modified_evid);
        // Told as a reset, the cache keeps no expanded copy of an event
        // taken out: asked for it, it answers as the fresh server does.
        if (deleted)
            for (auto &kv : xv.vars.expanded_events)
                EXPECT_GE(XVServer::findEvid(&fresh.vars.events, kv.first), 0) << "expanded " << kv.first;
        // Every expanded copy of an event still read is the event as a
        // fresh server expands it, in the place it has now.
        XVClient asker(&fresh);
        for (auto &kv : xv.vars.expanded_events) {
            if (XVServer::findEvid(&xv.vars.events, kv.first) < 0) continue;
            SCOPED_TRACE("expanded evid " + std::to_string(kv.first));
            XVEvent expected;
            asker.grabEventsLock();
            ASSERT_EQ(asker.getExpandedEvent(kv.first, expected), 1);
            asker.releaseEventsLock();
            EXPECT_EQ(XVServer::isEqual(&kv.second, &expected), 1);
            EXPECT_EQ(event_extras(kv.second), event_extras(expected));
        }
        if (xv.vars.last_modified_evid >= 0) {
            EXPECT_EQ(xv.containsExpandedEvent(xv.vars.last_modified_evid), 1);
        }
    }
    EXPECT_GE(resets, 8);
    EXPECT_GE(in_place, 3);
    EXPECT_GE(deletion_steps, 4);
    EXPECT_EQ(incremental_deletions, deletion_steps);
    take_queue();
}

// Files that a writer keeps rewriting make every pass of a refresh fail: the
// refresh gives up after a bounded time, not after as many passes as its
// count allows, and readers keep the last whole catalogue (a reset
// included); the next refresh takes the change.
std::atomic<int> g_slow_passes{0};
int slow_failing_hook(XVServer *, int)
{
    g_slow_passes++;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 10;
}

TEST(XVRefreshFaults, ARefreshThatKeepsMeetingRewritesGivesUpInBoundedTime)
{
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "rows deleted" : "a row added");
        LiveCatalogue cat(8);
        XVServer xv(cat.db, 0, -1, -1);
        RecordingClient client(&xv);
        Table<XVEvent> before = xv.vars.events;
        const long last = xv.vars.last_modified_evid;
        ASSERT_GE(last, 0);
        if (reset) {
            std::vector<std::string> lines = table_lines(cat.db + ".event");
            std::string text;
            for (size_t i = 0; i + 1 < lines.size(); i++)
                if (i != 2) text += lines[i];
            ASSERT_TRUE(rewrite_table(cat.db + ".event", text, true));
        } else {
            append_event(cat.db, 504, 904, -1, 1.7e9, 1.8e9);
        }
        set_file_time(cat.db + ".event", 1.71e9);
        take_queue();
        g_slow_passes = 0;
        xv_refresh_hook = slow_failing_hook;
        const auto t0 = std::chrono::steady_clock::now();
        int rc = 0;
        {
            StdoutCapture out;
            rc = xv.refreshEvents(0);
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        xv_refresh_hook = nullptr;
        EXPECT_EQ(rc, -1);
        EXPECT_GE(g_slow_passes.load(), 2) << "a second pass is always tried";
        EXPECT_LT(g_slow_passes.load(), 20) << "the time ended it, not the count";
        EXPECT_LT(took, 4.0);
        std::string queued = take_queue();
        EXPECT_NE(queued.find("the cache keeps the last whole catalogue.\n"), std::string::npos) << queued;
        ASSERT_EQ(xv.vars.events.size(), before.size());
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_EQ(XVServer::isEqual(&xv.vars.events[i], &before[i]), 1) << i;
        EXPECT_EQ(xv.vars.last_modified_evid, last);
        EXPECT_EQ(xv.containsExpandedEvent(last), 1);
        EXPECT_EQ(client.count(), 0u);

        EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
        ASSERT_EQ(client.count(), 1u);
        EXPECT_EQ(client.last().database_reset, reset ? 1 : 0);
        EXPECT_EQ(xv.vars.events.size(), reset ? before.size() - 2 : before.size() + 1);
    }
}

// Rows in the middle of a catalogue that cannot be read as written: a line
// of another width (a row cut short by one byte), a field that holds no
// value of its type, a field running into the blank before the next one,
// zero bytes in a row or a whole row of them. Each such row alone is left
// out and reported once: with the event it belongs to when a reader is led
// to it, alone when its keys cannot be read (no match finds it); every other
// event is read as written. Mending the row brings it back.
TEST(XVRefreshFaults, BadRowsInTheMiddleSpoilNoOtherEvent)
{
    const long nevents = 60;
    SmallCatalogue clean_cat(nevents, 12, 2);
    XVServer clean(clean_cat.db, 0, -1, -1);
    ASSERT_EQ(clean.vars.events.size(), (size_t)nevents);
    // The victim: an event in the middle with an origin and a magnitude row
    // of its own, none of them its table's last row.
    const XVEvent *victim = nullptr;
    const XVOrigin *vorigin = nullptr;
    const XVMagnitude *vmag = nullptr;
    for (size_t i = 20; i < clean.vars.events.size() && !victim; i++)
        for (const XVOrigin &o : clean.vars.events[i].origins)
            for (const XVMagnitude &m : o.magnitudes)
                if (!victim && m.recno_netmag >= 0) {
                    victim = &clean.vars.events[i];
                    vorigin = &o;
                    vmag = &m;
                }
    ASSERT_NE(victim, nullptr);
    auto at = [](const char *table, const char *field) {
        static DbCursor mem = db_temporary("css3.0");
        long offset = -1;
        db_get_property(db_locate(mem, NULL, table, field, NULL), DB_PROP_345, &offset);
        return (size_t)offset;
    };
    enum Table_ { EVENT, ORIGIN, NETMAG };
    const char *names[] = {"event", "origin", "netmag"};
    const long rows[] = {victim->recno_event, vorigin->recno_origin, vmag->recno_netmag};
    struct Case {
        const char *name;
        Table_ table;
        std::function<void(std::string &)> spoil;  // the row, its newline included
        bool with_event;                           // its event is passed over with it
        const char *why;                           // the field at fault, what it holds
    };
    const Case cases[] = {
        {"event row cut short", EVENT, [](std::string &r) { r.erase(12, 1); }, true,
         ""},
        {"origin row cut short", ORIGIN, [](std::string &r) { r.erase(12, 1); }, false,
         ""},
        {"netmag row cut short", NETMAG, [](std::string &r) { r.erase(12, 1); }, false,
         ""},
        {"netmag row of zero bytes", NETMAG, [](std::string &r) { r.assign(r.size(), '\0'); }, false,
         ""},
        {"origin latitude not a number", ORIGIN,
         [&](std::string &r) { r.replace(at("origin", "lat"), 9, "       xx"); }, true,
         " Its field lat holds 'xx', which is not a number."},
        {"event prefor one character too wide", EVENT,
         [&](std::string &r) { r.replace(at("event", "prefor"), 9, "999999999"); }, true,
         " There is no blank before its field auth."},
        // Zero bytes anywhere make the row malformed: no match finds it.
        {"netmag load date with zero bytes", NETMAG,
         [&](std::string &r) { r.replace(at("netmag", "lddate") + 4, 3, std::string(3, '\0')); }, false,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmallCatalogue cat(nevents, 12, 2);
        const std::string file = cat.db + "." + names[c.table];
        const std::string text = read_file(file);
        ASSERT_EQ(text, read_file(clean_cat.db + "." + names[c.table]));
        const size_t rl = text.find('\n') + 1;
        std::string row = text.substr(rows[c.table] * rl, rl);
        c.spoil(row);
        std::string spoilt = text;
        spoilt.replace(rows[c.table] * rl, rl, row);
        write_file(file, spoilt);
        take_queue();
        ReportCapture reports;
        XVServer xv(cat.db, 0, -1, -1);

        std::string said = "XVServer::refreshEvents: row " + std::to_string(rows[c.table]) + " of table " +
                           names[c.table] + " cannot be read; ";
        said += c.with_event && c.table != EVENT
                    ? "the event of row " + std::to_string(victim->recno_event) + " of table event is passed over."
                    : "it is passed over.";
        said += std::string(c.why) + "\n";
        EXPECT_EQ(reports.take(), said);
        // Every other event as written; the victim left out with its row,
        // or kept without the row that no match finds.
        bool victim_there = false;
        for (XVEvent &e : clean.vars.events) {
            long i = xv.findEvid(e.evid);
            if (e.evid == victim->evid) {
                victim_there = i >= 0;
                continue;
            }
            ASSERT_GE(i, 0) << "evid " << e.evid;
            EXPECT_EQ(XVServer::isEqual(&e, &xv.vars.events[(size_t)i]), 1) << "evid " << e.evid;
        }
        EXPECT_EQ(victim_there, !c.with_event);
        EXPECT_EQ(xv.vars.events.size(), (size_t)nevents - (c.with_event ? 1 : 0));

        // Mended: the catalogue as written, without a word.
        write_file(file, text);
        ReportCapture quiet;
        EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
        EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &clean.vars.events), 1);
        EXPECT_EQ(quiet.take(), "");
    }
    take_queue();
}

namespace {

// Puts text in the file: written over it where it stands (as an editor
// saving in place does; the file keeps its size) or written afresh; the
// file's time then moves on by a second from its last one, so that a
// change within the clock's tick shows.
void put_table_text(const std::string &file, const std::string &text, bool in_place)
{
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    if (in_place) {
        int fd = open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), (ssize_t)text.size());
        close(fd);
    } else {
        write_file(file, text);
    }
    set_file_time(file, (double)st.st_mtim.tv_sec + 1.0);
}

}  // namespace

// A row rewritten one byte short and a later one a byte long leave the
// table a whole number of rows long: the two rows alone are bad (reported
// once each, left out); the rows between them and every other row are read
// as written, none a byte off. The same in the event, origin and netmag
// tables, in a running cache and at the first reading; mended, the cache
// is the catalogue as written again.
TEST(XVRefreshFaults, RowsWhoseWidthsCancelOutSpoilOnlyThemselves)
{
    const long nevents = 60;
    SmallCatalogue clean_cat(nevents, 12, 2);
    XVServer clean(clean_cat.db, 0, -1, -1);
    ASSERT_EQ(clean.vars.events.size(), (size_t)nevents);
    const char *names[] = {"event", "origin", "netmag"};
    // The evids of the events that hold row r of table k.
    auto owners = [&](int k, long r) {
        std::set<long> evids;
        for (XVEvent &e : clean.vars.events) {
            if (k == 0 && e.recno_event == r) evids.insert(e.evid);
            for (const XVOrigin &o : e.origins) {
                if (k == 1 && o.recno_origin == r) evids.insert(e.evid);
                for (const XVMagnitude &m : o.magnitudes)
                    if (k == 2 && m.recno_netmag == r) evids.insert(e.evid);
            }
        }
        return evids;
    };
    for (int k = 0; k < 3; k++)
        for (int running = 0; running < 2; running++) {
            SCOPED_TRACE(std::string(names[k]) + (running ? ", in a running cache" : ", at the first reading"));
            SmallCatalogue cat(nevents, 12, 2);
            const std::string file = cat.db + "." + names[k];
            const std::string text = read_file(file);
            ASSERT_EQ(text, read_file(clean_cat.db + "." + names[k]));
            const size_t rl = text.find('\n') + 1;
            const long rows = (long)(text.size() / rl);
            // Two rows in the middle, gap rows apart, whose events are not
            // those of the rows between them (an event may have several
            // rows of a table one after another).
            long bad = rows / 2 - 1, gap = 2;
            std::set<long> left_out;
            for (bool found = false; !found; bad++) {
                ASSERT_LT(bad + 2, rows - 1);
                for (gap = 2; gap < 8 && bad + gap < rows - 1 && !found; gap++) {
                    left_out = owners(k, bad);
                    std::set<long> second = owners(k, bad + gap), between;
                    left_out.insert(second.begin(), second.end());
                    for (long r = bad + 1; r < bad + gap; r++) {
                        std::set<long> o = owners(k, r);
                        between.insert(o.begin(), o.end());
                    }
                    found = !between.empty();
                    for (long evid : between) found = found && !left_out.count(evid);
                }
                if (found) {
                    gap--;
                    break;
                }
            }
            std::string spoilt = text;
            spoilt.erase(bad * rl + 12, 1);
            spoilt.insert((bad + gap) * rl - 1 + 12, "7");
            ASSERT_EQ(spoilt.size(), text.size());

            std::unique_ptr<XVServer> xv;
            take_queue();
            if (running) {
                xv.reset(new XVServer(cat.db, 0, -1, -1));
                ASSERT_EQ(XVServerTesting::eventsEqual(xv.get(), &clean.vars.events), 1);
            }
            ReportCapture reports;
            if (running) {
                put_table_text(file, spoilt, true);
                EXPECT_EQ(xv->refreshEvents(0), 0) << take_queue();
            } else {
                put_table_text(file, spoilt, true);
                xv.reset(new XVServer(cat.db, 0, -1, -1));
            }
            std::string said;
            for (long r : {bad, bad + gap})
                said += "XVServer::refreshEvents: row " + std::to_string(r) + " of table " + names[k] +
                        " cannot be read; it is passed over.\n";
            EXPECT_EQ(reports.take(), said);
            // Every event that holds none of the two rows as written, and no
            // other event.
            std::set<long> seen;
            for (XVEvent &e : xv->vars.events) {
                EXPECT_TRUE(seen.insert(e.evid).second) << "evid " << e.evid << " twice";
                EXPECT_GE(clean.findEvid(e.evid), 0) << "evid " << e.evid;
            }
            for (XVEvent &e : clean.vars.events) {
                if (left_out.count(e.evid)) continue;
                long i = xv->findEvid(e.evid);
                ASSERT_GE(i, 0) << "evid " << e.evid;
                EXPECT_EQ(XVServer::isEqual(&e, &xv->vars.events[(size_t)i]), 1) << "evid " << e.evid;
            }
            if (k == 0) EXPECT_EQ(xv->vars.events.size(), (size_t)nevents - 2);

            // Mended: the catalogue as written, without a word.
            ReportCapture quiet;
            put_table_text(file, text, true);
            EXPECT_EQ(xv->refreshEvents(0), 0) << take_queue();
            EXPECT_EQ(XVServerTesting::eventsEqual(xv.get(), &clean.vars.events), 1);
            EXPECT_EQ(quiet.take(), "");
        }
    take_queue();
}

// A bad row is reported once while it stays bad; mended and read cleanly,
// then spoilt again, it is reported again.
TEST(XVRefreshFaults, ARowSpoiltAgainAfterItReadCleanlyIsReportedAgain)
{
    const long nevents = 30;
    struct Case {
        const char *table;
        std::function<void(std::string &)> spoil;  // the row, its newline included
    };
    const Case cases[] = {
        {"event", [](std::string &r) { r.erase(12, 1); }},
        {"origin", [](std::string &r) { r.assign(r.size(), '\0'); }},
        {"netmag", [](std::string &r) { r.erase(12, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        SmallCatalogue cat(nevents, 12, 2);
        XVServer xv(cat.db, 0, -1, -1);
        const std::string file = cat.db + "." + c.table;
        const std::string text = read_file(file);
        const size_t rl = text.find('\n') + 1;
        const long row = (long)(text.size() / rl) / 2;
        std::string line = text.substr(row * rl, rl);
        c.spoil(line);
        std::string spoilt = text;
        spoilt.replace(row * rl, rl, line);
        const std::string said = "XVServer::refreshEvents: row " + std::to_string(row) + " of table " + c.table +
                                 " cannot be read; it is passed over.\n";
        // Three rounds: spoilt (reported), changed elsewhere (the row still
        // bad: no word), mended (no word).
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            ReportCapture spoiling;
            put_table_text(file, spoilt, false);
            EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
            EXPECT_EQ(spoiling.take(), said);
            ReportCapture still;
            std::string other = spoilt;
            const size_t last = other.size() - 2;  // the last row's last digit
            other[last] = other[last] == '9' ? '0' : (char)(other[last] + 1);
            put_table_text(file, other, false);
            EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
            EXPECT_EQ(still.take(), "");
            ReportCapture mended;
            put_table_text(file, text, false);
            EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
            EXPECT_EQ(mended.take(), "");
        }
    }
    take_queue();
}

namespace {

// The table whose file the stamp hook mends, and the text it writes.
std::string g_mend_table, g_mend_text, g_mend_file;
void mending_hook(XVServer *, const char *table)
{
    if (g_mend_table.empty() || g_mend_table != table) return;
    int fd = open(g_mend_file.c_str(), O_WRONLY);
    if (fd >= 0) {
        if (pwrite(fd, g_mend_text.data(), g_mend_text.size(), 0) != (ssize_t)g_mend_text.size()) {
        }
        close(fd);
    }
    g_mend_table.clear();
}

}  // namespace

// A row reported as unreadable and then mended in place comes back into
// the cache, which then equals a fresh reading of the files, without a
// word: mended with a new file time; with the file time as it was (a mend
// within the file system's time resolution: neither the count nor the time
// tells); with a new event appended (the files grew, the time kept);
// and in the middle of a refresh, between its looks at the table's file
// time and at its rows.
TEST(XVRefreshFaults, AMendAfterAReportComesBackIntoTheCache)
{
    const long nevents = 30;
    struct Damage {
        const char *name;
        std::function<void(std::string &)> spoil;  // the row, its newline included
        // Its mend moves line ends back: with the file's size and time as
        // they were, nothing but the bytes would tell where rows are.
        bool moves_lines;
    };
    const Damage damages[] = {
        {"zero bytes, the line end kept", [](std::string &r) { r.replace(0, r.size() - 1, r.size() - 1, '\0'); }, false},
        {"one zero byte", [](std::string &r) { r[5] = '\0'; }, false},
        {"a byte short", [](std::string &r) { r.erase(12, 1); }, true},
    };
    const char *mends[] = {"a new file time", "the file time kept", "an event appended, the file time kept",
                           "between the two looks of a refresh"};
    for (const char *table : {"event", "origin", "netmag"})
        for (const Damage &d : damages)
            for (int mend = 0; mend < 4; mend++) {
                if (d.moves_lines && mend == 1) continue;
                SCOPED_TRACE(std::string(table) + ", " + d.name + ", mended with " + mends[mend]);
                LiveCatalogue cat(nevents);
                XVServer xv(cat.db, 0, -1, -1);
                const std::string file = cat.db + "." + table;
                const std::string text = read_file(file);
                const size_t rl = text.find('\n') + 1;
                const long row = (long)(text.size() / rl) / 2;
                std::string line = text.substr(row * rl, rl);
                d.spoil(line);
                std::string spoilt = text;
                spoilt.replace(row * rl, rl, line);
                take_queue();
                ReportCapture spoiling;
                put_table_text(file, spoilt, true);
                struct stat st;
                ASSERT_EQ(stat(file.c_str(), &st), 0);
                EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
                const std::string said = spoiling.take();
                EXPECT_NE(said.find("row " + std::to_string(row) + " of table " + table + " cannot be read"),
                          std::string::npos)
                    << said;

                ReportCapture quiet;
                if (mend == 0) {
                    put_table_text(file, text, true);
                } else if (mend == 1 || mend == 2) {
                    int fd = open(file.c_str(), O_WRONLY);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), (ssize_t)text.size());
                    close(fd);
                    set_file_time(file, (double)st.st_mtim.tv_sec);
                    if (mend == 2) {
                        append_event(cat.db, 900, 1900, 2900, 1.7e9, 1.9e9);
                        set_file_time(file, (double)st.st_mtim.tv_sec);
                    }
                } else {
                    // Another table changes, so that the refresh reads; the
                    // mend comes while it looks at the damaged table.
                    const std::string other = cat.db + (std::string(table) == "event" ? ".origin" : ".event");
                    struct stat ot;
                    ASSERT_EQ(stat(other.c_str(), &ot), 0);
                    set_file_time(other, (double)ot.st_mtim.tv_sec + 1.0);
                    g_mend_file = file;
                    g_mend_text = text;
                    g_mend_table = table;
                    xv_stamp_hook = mending_hook;
                    EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
                    xv_stamp_hook = nullptr;
                    EXPECT_TRUE(g_mend_table.empty()) << "the hook did not mend";
                }
                EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
                EXPECT_EQ(xv.refreshEvents(0), 0) << take_queue();
                XVServer fresh(cat.db, 0, -1, -1);
                EXPECT_EQ(fresh.vars.events.size(), (size_t)nevents + (mend == 2 ? 1 : 0));
                EXPECT_EQ(xv.vars.events.size(), fresh.vars.events.size());
                EXPECT_EQ(XVServerTesting::eventsEqual(&xv, &fresh.vars.events), 1);
                EXPECT_EQ(quiet.take(), "");
            }
    take_queue();
}

// Lines of the event table of other widths at its end, rows of zero bytes
// that kept their line end, a line two bytes short: each bad row is
// reported (a last row that has its line end is complete, not one being
// written) and left out alone; every other event is read as written, in a
// running cache and at the first reading alike. A last row without its line
// end may still be being written: it is left out without a word. Mended,
// the cache is the catalogue as written again.
TEST(XVRefreshFaults, BadRowsAtTheEndAndRowsOfZerosAreReportedInTheirPlaces)
{
    const long nevents = 30;
    SmallCatalogue clean_cat(nevents, 12, 2);
    XVServer clean(clean_cat.db, 0, -1, -1);
    ASSERT_EQ(clean.vars.events.size(), (size_t)nevents);
    const long last = nevents - 1;
    struct Case {
        const char *name;
        std::function<void(std::vector<std::string> &)> spoil;  // the lines, without their line ends
        std::vector<long> bad;                                    // the rows left out
        bool reported;                                            // and reported
        bool ended;                                               // the text ends in a line end
    };
    auto shorter = [](std::string &l, size_t by) { l.erase(12, by); };
    const Case cases[] = {
        {"the last row a byte short", [&](std::vector<std::string> &l) { shorter(l[last], 1); }, {last}, true, true},
        {"a row a byte long, the last a byte short",
         [&](std::vector<std::string> &l) {
             l[15] += " ";
             shorter(l[last], 1);
         },
         {15, last}, true, true},
        {"a row two bytes short", [&](std::vector<std::string> &l) { shorter(l[21], 2); }, {21}, true, true},
        {"a byte short, one long, then a row of zeros keeping its line end",
         [&](std::vector<std::string> &l) {
             shorter(l[5], 1);
             l[8] += " ";
             l[14].assign(l[14].size(), '\0');
         },
         {5, 8, 14}, true, true},
        {"the last row of zeros without its line end (still being written)",
         [&](std::vector<std::string> &l) { l[last].assign(l[last].size(), '\0'); }, {last}, false, false},
    };
    for (const Case &c : cases)
        for (int running = 0; running < 2; running++) {
            SCOPED_TRACE(std::string(c.name) + (running ? ", in a running cache" : ", at the first reading"));
            SmallCatalogue cat(nevents, 12, 2);
            const std::string file = cat.db + ".event";
            const std::string text = read_file(file);
            ASSERT_EQ(text, read_file(clean_cat.db + ".event"));
            std::vector<std::string> lines;
            for (size_t at = 0; at < text.size();) {
                const size_t nl = text.find('\n', at);
                lines.push_back(text.substr(at, nl - at));
                at = nl + 1;
            }
            ASSERT_EQ(lines.size(), (size_t)nevents);
            c.spoil(lines);
            std::string spoilt;
            for (const std::string &l : lines) spoilt += l + "\n";
            if (!c.ended) spoilt.pop_back();
            std::set<long> left_out;
            for (long r : c.bad) left_out.insert(clean.vars.events[(size_t)r].evid);

            std::unique_ptr<XVServer> xv;
            take_queue();
            if (running) {
                xv.reset(new XVServer(cat.db, 0, -1, -1));
                ASSERT_EQ(XVServerTesting::eventsEqual(xv.get(), &clean.vars.events), 1);
            }
            ReportCapture reports;
            put_table_text(file, spoilt, spoilt.size() == text.size());
            if (running)
                EXPECT_EQ(xv->refreshEvents(0), 0) << take_queue();
            else
                xv.reset(new XVServer(cat.db, 0, -1, -1));
            std::string said;
            if (c.reported)
                for (long r : c.bad)
                    said += "XVServer::refreshEvents: row " + std::to_string(r) +
                            " of table event cannot be read; it is passed over.\n";
            EXPECT_EQ(reports.take(), said);
            std::set<long> seen;
            for (XVEvent &e : xv->vars.events) {
                EXPECT_TRUE(seen.insert(e.evid).second) << "evid " << e.evid << " twice";
                EXPECT_EQ(left_out.count(e.evid), 0u) << "evid " << e.evid;
            }
            for (XVEvent &e : clean.vars.events) {
                if (left_out.count(e.evid)) continue;
                long i = xv->findEvid(e.evid);
                ASSERT_GE(i, 0) << "evid " << e.evid;
                EXPECT_EQ(XVServer::isEqual(&e, &xv->vars.events[(size_t)i]), 1) << "evid " << e.evid;
            }
            EXPECT_EQ(xv->vars.events.size(), (size_t)nevents - c.bad.size());

            // Mended: the catalogue as written, without a word.
            ReportCapture quiet;
            put_table_text(file, text, false);
            EXPECT_EQ(xv->refreshEvents(0), 0) << take_queue();
            EXPECT_EQ(XVServerTesting::eventsEqual(xv.get(), &clean.vars.events), 1);
            EXPECT_EQ(quiet.take(), "");
        }
    take_queue();
}

// A live catalogue of real events, to which three events are appended
// whose detections the travel times once could not (or still cannot)
// time: one 120.3 degrees from its station (where the first P once had a
// hole), one above the surface (timed from it) and one 900 km deep (beyond
// the model). The refresh succeeds and says the one residual pair it
// cannot have once; only that pair is unknown; a later refresh says
// nothing again; a fresh cache on the same files holds every event.
TEST(XVRefresh, TravelTimesOutOfReachLeaveOnlyTheirResidualsUnknown)
{
    const std::string real = std::string(QV_SHARED_DATA) + "/css/events/sample_css";
    if (!std::filesystem::exists(real + ".event")) GTEST_SKIP() << "no shared data at " << real;
    XVTempDir dir;
    const std::string db = dir.file("live");
    write_file(db, "schema css3.0\n");
    for (const char *t : {"event", "origin", "origerr", "netmag"}) write_file(db + "." + t, read_file(real + "." + t));
    for (const char *t : {"assoc", "arrival", "mt", "site", "detection"}) write_file(db + "." + t, "");
    const double T = 1.7e9;
    // A station on the equator at 0 degrees east, and a detection 300 s
    // after each new event's origin time.
    const double times[3] = {T, T + 10000, T + 20000};
    {
        DbCursor w;
        ASSERT_NE(db_open(db.c_str(), "r+", &w), DB_INVALID) << take_queue();
        DbCursor site = db_locate(w, NULL, "site", NULL, NULL), det = db_locate(w, NULL, "detection", NULL, NULL);
        ASSERT_GE(db_add_values(site, NULL, "sta", "EQ0", "ondate", 1990001L, "offdate", -1L, "lat", 0.0, "lon", 0.0,
                                (char *)NULL),
                  0)
            << take_queue();
        for (double t : times)
            ASSERT_GE(db_add_values(det, NULL, "srcid", "det", "sta", "EQ0", "chan", "BHZ", "time", t + 300.0, "state",
                                    "D", "lddate", t, (char *)NULL),
                      0)
                << take_queue();
        db_close(w);
    }
    take_queue();
    XVServer xv(db, 0, -1, -1);
    ASSERT_EQ(xv.vars.events.size(), 11u);
    RecordingClient client(&xv);
    // 120.3 degrees at 10 km; 111.844 degrees 2.24 km above the surface;
    // 50 degrees at 900 km, the newest (the refresh expands it).
    struct New {
        long evid;
        double lon, depth;
    } added[3] = {{601, 120.3, 10.0}, {602, 111.844, -2.24}, {603, 50.0, 900.0}};
    for (int i = 0; i < 3; i++) {
        append_row(db + ".origin", origin_row(700 + i, added[i].evid, times[i], 0.0, added[i].lon, added[i].depth,
                                              -999.0, T + i));
        append_row(db + ".event", event_row(added[i].evid, 700 + i, T + i));
    }
    ReportCapture said;
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    EXPECT_EQ(take_queue(), "");
    ASSERT_EQ(client.count(), 1u);
    EXPECT_EQ(client.last().last_modified_event_evid, 603);
    EXPECT_EQ(xv.vars.events.size(), 14u);
    // Every event's one detection, each expanded.
    XVEvent e[3];
    client.grabEventsLock();
    for (int i = 0; i < 3; i++) EXPECT_EQ(client.getExpandedEvent(added[i].evid, e[i]), 1) << added[i].evid;
    client.releaseEventsLock();
    double p = 0, s = 0;
    ASSERT_EQ(travel_time_first(0, 120.3, 10.0, &p), 0);
    ASSERT_EQ(travel_time_first(1, 120.3, 10.0, &s), 0);
    ASSERT_EQ(e[0].origins.size(), 1u);
    ASSERT_EQ(e[0].origins[0].detections.size(), 1u);
    EXPECT_NEAR(e[0].origins[0].detections[0].presidual, 300.0 - p, 1e-3);
    EXPECT_NEAR(e[0].origins[0].detections[0].sresidual, 300.0 - s, 1e-3);
    ASSERT_EQ(travel_time_first(0, 111.844, 0.0, &p), 0);
    ASSERT_EQ(e[1].origins[0].detections.size(), 1u);
    EXPECT_NEAR(e[1].origins[0].detections[0].presidual, 300.0 - p, 1e-3);
    ASSERT_EQ(travel_time_first(1, 111.844, 0.0, &s), 0);
    EXPECT_NEAR(e[1].origins[0].detections[0].sresidual, 300.0 - s, 1e-3);
    ASSERT_EQ(e[2].origins[0].detections.size(), 1u);
    EXPECT_NEAR(e[2].origins[0].detections[0].delta, 50.0, 1e-6);
    EXPECT_EQ(e[2].origins[0].detections[0].presidual, -999.0);
    EXPECT_EQ(e[2].origins[0].detections[0].sresidual, -999.0);
    std::string text = said.take();
    EXPECT_EQ(occurrences(text, "cannot be had"), 1u) << text;
    EXPECT_NE(text.find("XVServer::refreshEvents: 2 travel times cannot be had; their residuals are left unknown "
                        "(-999.0). The first: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("depth of 900 km"), std::string::npos) << text;
    EXPECT_NE(text.find("(origin 702, detection row 2)"), std::string::npos) << text;

    // Read again, the same residuals are not said again; once the database
    // is opened again (its rows numbered afresh), they are said once more.
    {
        ReportCapture again;
        ASSERT_EQ(xv.refreshEvents(1), 0) << take_queue();
        EXPECT_EQ(again.take(), "");
    }
    {
        ReportCapture reopened;
        ASSERT_EQ(XVServerTesting::reset(&xv), 0) << take_queue();
        ASSERT_EQ(xv.refreshEvents(1), 0) << take_queue();
        ASSERT_EQ(xv.refreshEvents(1), 0) << take_queue();
        EXPECT_EQ(occurrences(reopened.take(), "cannot be had"), 1u);
    }
    // A cache made now holds every event, and says it once in its turn.
    ReportCapture fresh_said;
    XVServer fresh(db, 0, -1, -1);
    EXPECT_EQ(take_queue(), "");
    EXPECT_EQ(fresh.vars.events.size(), 14u);
    EXPECT_EQ(occurrences(fresh_said.take(), "cannot be had"), 1u);
}

// A file system that keeps file times to two seconds (as FAT): two
// revisions of a network magnitude in place, at the same size and within
// one tick of the file's clock, leave the second with the size and time of
// the first. The first refresh once the tick has passed reads the table
// again, and the cache holds what a fresh one reads. The file clock is
// played by the test: each write stamps the file with its own moment cut to
// two seconds, so a slow machine never stamps a write with a time before
// the look that preceded it (which no real clock does).
TEST(XVRefreshFaults, SecondSameSizeRevisionWithinACoarseFileTimeTickIsRead)
{
    LiveCatalogue cat;
    const std::string file = cat.db + ".netmag";
    long offset = -1, width = 0;
    {
        DbCursor d;
        ASSERT_EQ(db_open(cat.db.c_str(), "r", &d), 0);
        DbCursor f = db_locate(d, nullptr, "netmag", "magnitude", nullptr);
        db_get_property(f, DB_PROP_FIELD_OFFSET, &offset);
        db_get_property(f, DB_PROP_FIELD_WIDTH, &width);
        db_close(d);
    }
    ASSERT_GT(width, 4);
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
    auto magnitudes = [](XVServer &s) {
        std::vector<double> m;
        for (XVEvent &e : s.vars.events) m.push_back(e.magnitude);
        return m;
    };
    XVServer xv(cat.db, 0, -1, -1);
    // A write, a look and a second write within one tick; a slow machine
    // that crosses a tick's end tries again (the second write's time then
    // differs, which any refresh sees).
    bool within_one_tick = false;
    time_t tick = 0, second_tick = 0;
    double second = 0.0;
    for (int attempt = 0; attempt < 6 && !within_one_tick; attempt++) {
        // A first write in the tick of the last try's second would be a
        // same-size write within one tick too, unseen until the tick ends.
        while (attempt > 0 && coarse_now() <= second_tick) usleep(50000);
        const double first = 4.25 + attempt;
        second = 5.75 + attempt;
        tick = revise(first);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        EXPECT_EQ(magnitudes(xv).at(0), first);
        second_tick = revise(second);
        within_one_tick = second_tick == tick;
        xv.refreshEvents(0);
    }
    if (!within_one_tick) GTEST_SKIP() << "the machine never wrote, looked and wrote again within two seconds";
    while (coarse_now() < tick + 2) usleep(50000);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    XVServer fresh(cat.db, 0, -1, -1);
    ASSERT_EQ(fresh.refreshEvents(0), 0);
    EXPECT_EQ(magnitudes(fresh).at(0), second);
    EXPECT_EQ(magnitudes(xv), magnitudes(fresh));
    ASSERT_EQ(xv.vars.events.size(), fresh.vars.events.size());
    for (size_t i = 0; i < xv.vars.events.size(); i++)
        EXPECT_EQ(XVServer::isEqual(&xv.vars.events[i], &fresh.vars.events[i]), 1) << i;
}

// Many rows of a table that cannot be read (a failure that stays) are
// reported in one line with their count, not one line a row; a few are
// reported row by row. Any table: at most 20 lines a row, never beside the
// line with the count.
TEST(XVRefreshFaults, ManyUnreadableRowsOfATableAreSaidOnceWithTheirCount)
{
    for (const char *table : {"event", "origin", "netmag", "assoc", "arrival", "detection"})
        for (bool many : {false, true}) {
            SCOPED_TRACE(std::string(table) + (many ? ", rows 10 on" : ", rows 10 to 12"));
            SmallCatalogue cat(60, 12, 2);
            const std::string file = cat.db + "." + table;
            std::vector<std::string> lines = table_lines(file);
            ASSERT_GE(lines.size(), 60u);
            const size_t spoilt = many ? lines.size() - 10 : 3;
            std::string text;
            for (size_t i = 0; i < lines.size(); i++) {
                if (i >= 10 && i < 10 + spoilt) lines[i].replace(0, 8, "xxxxxxxx");
                text += lines[i];
            }
            write_file(file, text);
            ReportCapture capture;
            XVServer xv(cat.db, 0, -1, -1);
            const std::string said = capture.take();
            size_t each = 0, counted = 0;
            const std::string of = " of table " + std::string(table) + " cannot be read";
            for (size_t at = said.find(of); at != std::string::npos; at = said.find(of, at + 1)) {
                // "N rows of table T cannot be read" or "row R of table T ...".
                (said.compare(at - 5, 5, " rows") == 0 ? counted : each)++;
            }
            EXPECT_LE(each, 20u) << said;
            EXPECT_LE(counted, 1u) << said;
            if (counted) EXPECT_EQ(each, 0u) << said;
            if (std::string(table) == "event") {
                EXPECT_EQ(xv.vars.events.size(), 60 - spoilt);
                if (many) EXPECT_NE(said.find("50 rows of table event cannot be read (rows 10, 11, 12, 13, 14, ...)"), std::string::npos) << said;
                else EXPECT_EQ(each, 3u) << said;
            }
        }
}

// A client's snapshot kept up to date after an event row in the middle
// becomes unreadable (the events after it move up a place, with their
// stamps), after its mend (they move back) and after two event rows
// exchanged: every event's place among the events is the cache's, as a
// fresh copy's.
TEST(XVRefresh, KeptSnapshotFollowsThePlacesOfEventsMovedByAPassedOverRow)
{
    SmallCatalogue cat(40, 12, 1);
    double when = 1.7e9;
    set_file_time(cat.db + ".event", when);
    XVServer xv(cat.db, 0, -1, -1);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    XVClient client(&xv);
    std::shared_ptr<Table<XVEvent> > kept;
    std::vector<unsigned long> stamps;
    auto expect_places = [&](const char *what) {
        client.grabEventsLock();
        client.getEvents(kept, stamps);
        std::shared_ptr<Table<XVEvent> > fresh = client.getEvents();
        client.releaseEventsLock();
        ASSERT_EQ(kept->size(), fresh->size()) << what;
        for (size_t i = 0; i < fresh->size(); i++) {
            ASSERT_EQ((*kept)[i].evid, (*fresh)[i].evid) << what << " " << i;
            ASSERT_EQ((*kept)[i].order, (*fresh)[i].order) << what << " " << i;
        }
    };
    expect_places("at first");
    const std::string file = cat.db + ".event", text = read_file(file);
    const size_t rl = text.find('\n') + 1, row = 20;
    std::string spoilt = text;
    // The load date (the row's last field) made no time.
    spoilt.replace(row * rl + rl - 1 - 17, 17, std::string(17, 'x'));
    write_file(file, spoilt);
    set_file_time(file, when += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0);
    take_queue();
    ASSERT_EQ(xv.vars.events.size(), 39u) << "the row passed over";
    expect_places("a row passed over");
    write_file(file, text);
    set_file_time(file, when += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    ASSERT_EQ(xv.vars.events.size(), 40u);
    expect_places("the row mended");
    // Two event rows exchanged: each event moves to the other's place.
    std::string exchanged = text;
    exchanged.replace(5 * rl, rl, text.substr(30 * rl, rl));
    exchanged.replace(30 * rl, rl, text.substr(5 * rl, rl));
    write_file(file, exchanged);
    set_file_time(file, when += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    expect_places("two rows exchanged");
}

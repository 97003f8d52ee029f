// Expansions read the files at the record numbers of the cached catalogue:
// each expanded event must come from one catalogue, files that no longer
// match answer busy until a refresh, and no event stays busy for good.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "XV_testing.h"
#include "queue_text.h"
#include "xv_fixture.h"
#include "xv_live.h"
#include "zuerror.h"

namespace {

struct MatchCatalogue : SmallCatalogue {
    explicit MatchCatalogue(long events = 8) : SmallCatalogue(events, 12, 2)
    {
        for (const char *t : {"event", "origin", "origerr", "netmag", "mt", "assoc", "arrival", "site", "detection"})
            set_file_time(db + "." + t, 1.7e9);
    }
};

int failing_hook(XVServer *, int)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 10;
}

long assoc_orid(const XVAssociation &a)
{
    long arid = -1, orid = -1;
    sscanf(a.record_assoc, "%ld %ld", &arid, &orid);
    return orid;
}

struct Expansions {
    int ok = 0, busy = 0, absent = 0, failed = 0, mixed = 0;
};

// Expands every cached event afresh (the expanded copies dropped first).
Expansions expand_all(XVServer &xv)
{
    XVClient client(&xv);
    Expansions n;
    std::vector<long> evids;
    for (auto &e : xv.vars.events) evids.push_back(e.evid);
    for (long evid : evids) {
        client.grabEventsLock();
        xv.vars.expanded_events.erase(evid);
        XVEvent e;
        int r = client.getExpandedEvent(evid, e);
        client.releaseEventsLock();
        if (r == XV_EXPANDED_BUSY) n.busy++;
        else if (r == 0) n.absent++;
        else if (r < 0) n.failed++;
        else {
            n.ok++;
            for (auto &o : e.origins)
                for (auto &a : o.associations) n.mixed += assoc_orid(a) != o.orid;
        }
    }
    return n;
}

std::string rows_text(const std::vector<std::string> &lines)
{
    std::string text;
    for (auto &l : lines) text += l;
    return text;
}

}  // namespace

// A refresh that gives up after reopening the database on new files keeps the
// old catalogue: its events are not expanded from the new files, and the next
// refresh brings both up to date.
TEST(XVExpandMatch, ExpansionAfterAGivenUpResetIsBusyThenWhole)
{
    MatchCatalogue cat(8);
    XVServer xv(cat.db, 0, -1, -1);
    std::vector<std::string> lines = table_lines(cat.db + ".origin");
    lines.erase(lines.begin());  // every later origin moves up one record
    ASSERT_TRUE(rewrite_table(cat.db + ".origin", rows_text(lines), false));
    set_file_time(cat.db + ".origin", 1.7e9 + 10);
    xv_refresh_hook = failing_hook;
    EXPECT_EQ(xv.refreshEvents(0), -1);
    xv_refresh_hook = nullptr;
    take_queue();
    Expansions n = expand_all(xv);
    EXPECT_EQ(n.mixed, 0);
    EXPECT_EQ(n.ok, 0) << "an old event expanded from the new files";
    EXPECT_EQ(n.busy, 8);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    n = expand_all(xv);
    EXPECT_EQ(n.mixed, 0);
    EXPECT_EQ(n.busy, 0);
    EXPECT_EQ(n.ok, (int)xv.vars.events.size());
    take_queue();
}

// Random rewrites of the origin and assoc tables (rows moved, deleted, the
// same count kept, in place or renamed over), with and without a refresh
// before the expansions: every expanded event is of one catalogue, and
// after a refresh every event expands.
TEST(XVExpandMatch, RandomRewritesNeverMixTwoCatalogues)
{
    MatchCatalogue cat(10);
    XVServer xv(cat.db, 0, -1, -1);
    std::mt19937 rng(86);
    double t = 1.7e9;
    for (int step = 0; step < 30; step++) {
        SCOPED_TRACE(step);
        for (int change = 0; change < 2; change++) {
            const char *table = rng() % 2 ? "origin" : "assoc";
            std::vector<std::string> lines = table_lines(cat.db + "." + table);
            if (lines.size() < 3) continue;
            switch (rng() % 3) {
                case 0: std::rotate(lines.begin(), lines.begin() + 1, lines.end()); break;  // same count
                case 1: std::swap(lines[rng() % lines.size()], lines[rng() % lines.size()]); break;
                default: lines.erase(lines.begin() + rng() % lines.size()); break;
            }
            ASSERT_TRUE(rewrite_table(cat.db + "." + table, rows_text(lines), rng() % 2 == 0));
            set_file_time(cat.db + "." + table, t += 10);
        }
        const bool refreshed = rng() % 2 == 0;
        if (refreshed) ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        Expansions n = expand_all(xv);
        EXPECT_EQ(n.mixed, 0);
        EXPECT_EQ(n.failed, 0);
        if (refreshed) EXPECT_EQ(n.busy, 0);
        if (!refreshed) {
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            n = expand_all(xv);
            EXPECT_EQ(n.mixed, 0);
            EXPECT_EQ(n.busy, 0);
        }
        take_queue();
    }
}

// A row in the middle of the association, arrival or site table that cannot
// be read (one byte short, zero bytes, a key that is no number) is passed
// over by the expansion as by the refresh: every event expands, and the row
// is reported once.
TEST(XVExpandMatch, UnreadableMiddleRowIsPassedOver)
{
    struct Case {
        const char *table;
        int how;
    };
    for (Case c : {Case{"assoc", 0}, Case{"assoc", 1}, Case{"assoc", 2}, Case{"arrival", 0}, Case{"arrival", 1},
                   Case{"arrival", 2}, Case{"site", 0}, Case{"site", 2}}) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.how));
        MatchCatalogue cat(8);
        XVServer xv(cat.db, 0, -1, -1);
        std::string f = cat.db + "." + c.table;
        std::vector<std::string> lines = table_lines(f);
        std::string &r = lines[lines.size() / 2];
        if (c.how == 0) r.erase(12, 1);
        else if (c.how == 1) r.assign(r.size(), '\0');
        else r.replace(0, 8, "      xx");
        ASSERT_TRUE(rewrite_table(f, rows_text(lines), true));
        set_file_time(f, 1.7e9 + 100);
        ReportCapture reports;
        for (int k = 0; k < 2; k++) xv.refreshEvents(0);
        take_queue();
        Expansions n = expand_all(xv);
        EXPECT_EQ(n.busy, 0) << "busy with no refresh running";
        EXPECT_EQ(n.ok, (int)xv.vars.events.size());
        EXPECT_EQ(n.mixed, 0);
        xv.refreshEvents(0);
        n = expand_all(xv);
        EXPECT_EQ(n.busy, 0);
        take_queue();
        const std::string said = reports.take();
        size_t count = 0;
        for (size_t at = said.find("cannot be read"); at != std::string::npos; at = said.find("cannot be read", at + 1))
            count++;
        EXPECT_LE(count, 1u) << said;
    }
}

// A database that cannot be opened again: expansions answer busy (the cache
// holds the events), and say why once.
TEST(XVExpandMatch, ClosedDatabaseIsSaidOnce)
{
    MatchCatalogue cat(6);
    XVServer xv(cat.db, 0, -1, -1);
    std::string file = cat.db + ".event";
    std::string rows = read_file(file);
    rows.erase(rows.rfind('\n', rows.size() - 2) + 1);
    {
        FILE *fp = fopen(file.c_str(), "w");
        fputs(rows.c_str(), fp);
        fclose(fp);
    }
    std::string dir = std::filesystem::path(cat.db).parent_path();
    std::filesystem::rename(dir, dir + ".away");
    {
        FILE *fp = fopen(dir.c_str(), "w");
        fputs("x", fp);
        fclose(fp);
    }
    EXPECT_EQ(xv.refreshEvents(0), -1);
    take_queue();
    ReportCapture reports;
    Expansions n = expand_all(xv);
    n = expand_all(xv);
    take_queue();
    const std::string said = reports.take();
    EXPECT_EQ(n.busy, 6);
    EXPECT_NE(said.find("cannot be opened"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot be opened"), said.rfind("cannot be opened")) << said;
    std::filesystem::remove(dir);
    std::filesystem::rename(dir + ".away", dir);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    n = expand_all(xv);
    EXPECT_EQ(n.busy, 0);
    EXPECT_EQ(n.ok, 5);
    take_queue();
}

// A table file whose time is set back with nothing else changed is the
// catalogue's as it was: the refresh finds no change and the expansions
// read the files, for every table the cache watches (until the next change,
// nothing else would refresh the catalogue's stamps).
TEST(XVExpandMatch, AFileTimeSetBackLeavesExpansionsReadable)
{
    for (const char *table : {"event", "origin", "origerr", "netmag", "mt", "assoc", "arrival", "site", "detection"}) {
        SCOPED_TRACE(table);
        MatchCatalogue cat(6);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        RecordingClient client(&xv);
        set_file_time(cat.db + "." + table, 1.7e9 - 3600.0);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        EXPECT_EQ(client.count(), 0u) << "a change reported";
        Expansions n = expand_all(xv);
        EXPECT_EQ(n.busy, 0);
        EXPECT_EQ(n.ok, (int)xv.vars.events.size());
        take_queue();
    }
}

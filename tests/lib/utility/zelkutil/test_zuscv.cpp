// Station-channel cache: arguments, builds by 1, 2 and 8 threads on a
// generated archive, windows, expression lists, subsets and queries.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "queue_text.h"
#include "wfdisc_archive.h"
#include "zuscv.h"

namespace {

// Makes a unique directory from the mkdtemp template and deletes it, with everything in it,
// through rm -rf when the scope ends, so each test's archive files go away even when an ASSERT
// returns early.
struct TempDir {
    std::string dir;
    TempDir()
    {
        char tmpl[] = "/tmp/zuscv_XXXXXX";
        // The template must be a writable array because mkdtemp overwrites the trailing XXXXXX in
        // place; dir copies the resulting path before tmpl goes out of scope.
        dir = mkdtemp(tmpl);
    }
    ~TempDir() { system(("rm -rf " + dir).c_str()); }
};

// Passes args as argv with no program name, so args[0] is already an option or the dbname; the
// const_cast pointers stay valid only while args lives, which covers the zuscv_create call.
int create(std::vector<std::string> args, char *handle)
{
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    return zuscv_create(static_cast<int>(argv.size()), argv.data(), handle);
}

// What a cache holds, in a form that compares across builds.
struct Snapshot {
    // Keys are kept in the cache's own list order, so two builds that order them differently give
    // unequal snapshots.
    std::vector<std::string> keys;
    std::map<std::string, std::vector<long>> rows;
    std::map<std::string, std::pair<double, double>> spans;
    // The wfdisc rows the cache kept; the thread test runs binary_search over them, so it relies
    // on them coming out ascending.
    std::vector<long> table_rows;
    bool operator==(const Snapshot &o) const
    {
        return keys == o.keys && rows == o.rows && spans == o.spans && table_rows == o.table_rows;
    }
};

// Copies a cache into plain containers; an unknown handle gives an empty Snapshot instead of
// failing, while every listed key and the wfdisc table are assumed present.
Snapshot snapshot(const char *handle)
{
    Snapshot s;
    ZUSCV *scv = zuscv_get(handle);
    if (!scv) return s;
    for (long i = 0; i < list_count(scv->stachan_keys); i++) {
        std::string k = (const char *)list_get(scv->stachan_keys, i);
        s.keys.push_back(k);
        ZUSCVStaChan *e = (ZUSCVStaChan *)assoc_get(scv->stachans_arr, k.c_str());
        std::vector<long> r;
        // Row indices are stored in the lists as integers cast to pointers, so they are cast back
        // through intptr_t.
        for (long j = 0; j < list_count(e->wfdiscrows); j++) r.push_back((long)(intptr_t)list_get(e->wfdiscrows, j));
        s.rows[k] = r;
        s.spans[k] = {e->tstart, e->tend};
    }
    ZUSCVTable *t = (ZUSCVTable *)assoc_get(scv->tables, "wfdisc");
    for (long j = 0; j < list_count(t->rows); j++) s.table_rows.push_back((long)(intptr_t)list_get(t->rows, j));
    return s;
}

}  // namespace

// Each bad argument list must return -1, queue exactly its message and leave the handle buffer
// still reading "unset"; then two good builds get consecutive handle numbers, and destroying one
// handle twice fails.
TEST(Zuscv, Arguments)
{
    TempDir d;
    std::string db = d.dir + "/db";
    write_wfdisc_archive(db + ".wfdisc", 10, 1, [](long) { return std::string(); });
    char h[64] = "unset";
    take_queue();
    struct { std::vector<std::string> args; const char *msg; } cases[] = {
        {{}, "usage: zuscv_create [-tstart tstart] [-tend tend] [-stachan_accept expr1[,expr2[...]]] "
             "[-stachan_reject expr1[,expr2[...]]] [-nthreads nthreads] dbname\n"},
        {{db, db}, "zuscv_create: Unrecognized arguments.\n"},
        {{"-nthreads"}, "zuscv_create: Need -nthreads argument.\n"},
        {{"-bogus", db}, "zuscv_create: Unrecognized option -bogus\n"},
        {{"-tstart", "not a time", db}, "zuscv_create: Unable to parse -tstart argument 'not a time'.\n"},
        {{"-nthreads", "0", db}, "zuscv_create: -nthreads 0: need at least 1 thread.\n"},
        {{"-nthreads", "-3", db}, "zuscv_create: -nthreads -3: need at least 1 thread.\n"},
        {{"-nthreads", "2"}, "zuscv_create: Need dbname argument.\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(create(c.args, h), -1) << c.msg;
        EXPECT_EQ(take_queue(), c.msg);
        EXPECT_STREQ(h, "unset");
    }
    ASSERT_EQ(create({db}, h), 0) << take_queue();
    int n1 = 0, n2 = 0;
    EXPECT_EQ(sscanf(h, "zuscv%d", &n1), 1);
    char h2[64];
    ASSERT_EQ(create({db}, h2), 0);
    EXPECT_EQ(sscanf(h2, "zuscv%d", &n2), 1);
    // Handles read zuscv<N>, with N one higher for each cache made.
    EXPECT_EQ(n2, n1 + 1);
    EXPECT_EQ(zuscv_destroy(h), 0);
    EXPECT_EQ(zuscv_destroy(h2), 0);
    // The second destroy finds no cache under h2 and queues the message checked next.
    EXPECT_EQ(zuscv_destroy(h2), -1);
    EXPECT_EQ(take_queue(), std::string("zuscv_destroy: Cannot find ZUSCV for handle ") + h2 + ".\n");
}

// 25,000 rows with faulty rows planted in what become different chunks for
// different thread counts: the cache must be the same for 1, 2 and 8.
TEST(Zuscv, ResultsDoNotDependOnThreadCount)
{
    TempDir d;
    std::string db = d.dir + "/db";
    const long kRows = 25000;
    // The planted rows sit at both ends and around 10000, so with 1, 2 or 8 threads they fall in
    // different chunks; each must be dropped whichever chunk holds it.
    std::vector<long> planted = {3, 9999, 10000, 12001, 20000, 24999};
    ASSERT_TRUE(write_wfdisc_archive(db + ".wfdisc", kRows, 40, [&](long i) {
        if (i == 3) return wfdisc_row("S0000", "-", 1.2e9, 1.2e9 + 10, 1);          // "-" channel
        if (i == 9999) return wfdisc_row("S0001", "", 1.2e9, 1.2e9 + 10, 1);        // blank channel
        if (i == 10000) return wfdisc_row("-", "BHZ", 1.2e9, 1.2e9 + 10, 1);        // no station
        if (i == 12001) return wfdisc_row("S0002", "BHZ", 1.3e9, 1.2e9, 1);         // time after endtime
        if (i == 20000) return wfdisc_row("S0003", "-", 1.2e9, 1.2e9 + 10, 1);
        if (i == 24999) return wfdisc_row("S0004", "", 1.2e9, 1.2e9 + 10, 1);
        return std::string();
    }));
    Snapshot ref;
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        char h[64];
        ASSERT_EQ(create({"-nthreads", std::to_string(threads), db}, h), 0) << take_queue();
        Snapshot s = snapshot(h);
        // 25,000 rows minus the 6 planted ones leaves 24,994 kept rows.
        EXPECT_EQ((long)s.table_rows.size(), kRows - (long)planted.size());
        // The generated archive yields 200 keys, and S0000 BHE comes first in list order for every
        // thread count.
        EXPECT_EQ(s.keys.size(), 200u);
        EXPECT_EQ(s.keys.front(), "S0000 BHE");
        for (long p : planted)
            EXPECT_FALSE(std::binary_search(s.table_rows.begin(), s.table_rows.end(), p)) << p;
        // The rows after a faulty one in the same chunk are all there.
        EXPECT_TRUE(std::binary_search(s.table_rows.begin(), s.table_rows.end(), 4L));
        EXPECT_TRUE(std::binary_search(s.table_rows.begin(), s.table_rows.end(), 20001L));
        // The 1-thread build is the reference; the 2- and 8-thread builds must match it in keys,
        // per-key rows, spans and table rows.
        if (threads == 1) ref = s;
        else EXPECT_TRUE(s == ref);
        EXPECT_EQ(zuscv_destroy(h), 0);
    }
}

TEST(Zuscv, WindowsAndExpressionLists)
{
    TempDir d;
    std::string db = d.dir + "/db";
    FILE *f = fopen((db + ".wfdisc").c_str(), "w");
    // Rows: [100, 199], [200, 299], [300, 399] for AAA BHZ; BBB HHZ at 150.
    fprintf(f, "%s\n%s\n%s\n%s\n", wfdisc_row("AAA", "BHZ", 100, 199, 1).c_str(),
            wfdisc_row("AAA", "BHZ", 200, 299, 2).c_str(), wfdisc_row("AAA", "BHZ", 300, 399, 3).c_str(),
            wfdisc_row("BBB", "HHZ_00", 150, 160, 4).c_str());
    fclose(f);
    f = fopen((db + ".affiliation").c_str(), "w");
    // This affiliation row puts BBB in network XX, which lets the SEED-name form XX_BBB_HHZ_00
    // match it below.
    fprintf(f, "%-8s %-6s %17.5f\n", "XX", "BBB", -9999999999.999);
    fclose(f);
    char h[64];
    // Window 250 .. 300: row 0 ends before it (out), row 2 starts at its end (in).
    ASSERT_EQ(create({"-nthreads", "2", "-tstart", "250", "-tend", "300", db}, h), 0) << take_queue();
    Snapshot s = snapshot(h);
    EXPECT_EQ(s.keys, (std::vector<std::string>{"AAA BHZ"}));
    EXPECT_EQ(s.rows["AAA BHZ"], (std::vector<long>{1, 2}));
    // The span runs from the start of row 1 (200) to the end of row 2 (399), covering the kept
    // rows whole, not just the 250..300 window.
    EXPECT_EQ(s.spans["AAA BHZ"], std::make_pair(200.0, 399.0));

    // 2e30 keeps the window; the clearing value removes it.
    ASSERT_EQ(zuscv_subset_cache(h, nullptr, nullptr, ZUSCV_NO_TIME, ZUSCV_NO_TIME), 0);
    EXPECT_EQ(snapshot(h).rows["AAA BHZ"], (std::vector<long>{1, 2}));
    ASSERT_EQ(zuscv_subset_cache(h, nullptr, nullptr, ZUSCV_CLEAR_TIME, ZUSCV_CLEAR_TIME), 0);
    // Once the window is cleared, tstart reads back as ZUSCV_NO_TIME, row 0 returns for AAA BHZ,
    // and the BBB key that lies outside 250..300 comes back too.
    EXPECT_EQ(zuscv_get(h)->tstart, ZUSCV_NO_TIME);
    s = snapshot(h);
    EXPECT_EQ(s.rows["AAA BHZ"], (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(s.keys.size(), 2u);

    // Expression lists: "STA CHAN" forms match the key, others the SEED name.
    struct Case { std::vector<const char *> accept; std::vector<const char *> reject; std::vector<std::string> keys; };
    // Each case subsets the same cache, and the last case with both lists empty brings back both
    // keys. In the third case, the entry starting with '#' and the blank entries are ignored, and
    // 'A.. B.Z' matches AAA BHZ as a pattern. In the fourth case, the reject entry '_AAA_BHZ' is a
    // SEED-name form that removes AAA BHZ.
    Case cases[] = {
        {{"AAA BHZ"}, {}, {"AAA BHZ"}},
        {{"XX_BBB_HHZ_00"}, {}, {"BBB HHZ_00"}},
        {{"  # BBB.*", "", "   ", "A.. B.Z"}, {}, {"AAA BHZ"}},
        {{}, {"_AAA_BHZ"}, {"BBB HHZ_00"}},
        {{}, {}, {"AAA BHZ", "BBB HHZ_00"}},  // empty lists clear both
    };
    for (auto &c : cases) {
        // list_free gets nullptr for the items because they are string literals owned by the case
        // table; only the lists themselves are freed.
        ItemList *a = list_new(4), *r = list_new(4);
        for (auto *x : c.accept) list_push(a, (void *)x);
        for (auto *x : c.reject) list_push(r, (void *)x);
        ASSERT_EQ(zuscv_subset_cache(h, a, r, ZUSCV_NO_TIME, ZUSCV_NO_TIME), 0) << take_queue();
        EXPECT_EQ(snapshot(h).keys, c.keys) << (c.accept.empty() ? "" : c.accept[0]);
        list_free(a, nullptr);
        list_free(r, nullptr);
    }
    // The colon form on the command line.
    char h2[64];
    // A colon separates station and channel in 'BBB:HHZ_00', and the '#x' entry after the comma is
    // ignored, leaving only BBB HHZ_00.
    ASSERT_EQ(create({"-stachan_accept", "BBB:HHZ_00,#x", db}, h2), 0);
    EXPECT_EQ(snapshot(h2).keys, (std::vector<std::string>{"BBB HHZ_00"}));
    zuscv_destroy(h2);
    zuscv_destroy(h);
}

// A subset record gets search state of its own; freeing it and the cache
// in either order frees nothing twice.
TEST(Zuscv, SubsetsOwnTheirSearchState)
{
    TempDir d;
    std::string db = d.dir + "/db";
    FILE *f = fopen((db + ".wfdisc").c_str(), "w");
    fprintf(f, "%s\n%s\n", wfdisc_row("AAA", "BHZ", 100, 199, 1).c_str(), wfdisc_row("AAA", "BHZ", 200, 299, 2).c_str());
    fclose(f);
    f = fopen((db + ".site").c_str(), "w");
    // One site row for AAA whose latitude, longitude and elevation fields are the 45.5, 7.25 and
    // 1.5 checked below.
    fprintf(f, "%-6s %8ld %8ld %9.4f %9.4f %9.4f %-50s %-4s %-6s %9.4f %9.4f %17.5f\n", "AAA", 1960001L, -1L, 45.5,
            7.25, 1.5, "A station", "ss", "AAA", 0.0, 0.0, -9999999999.999);
    fclose(f);
    char h[64];
    ASSERT_EQ(create({db}, h), 0) << take_queue();
    ZUSCV *scv = zuscv_get(h);
    ZUSCVStaChan *entry = (ZUSCVStaChan *)assoc_get(scv->stachans_arr, "AAA BHZ");
    ASSERT_NE(entry, nullptr);
    double lat, lon, elev = -1;
    ASSERT_EQ(zuscv_get_latlonelev(scv, entry, 150.0, &lat, &lon, &elev), 0) << take_queue();
    EXPECT_EQ(lat, 45.5);
    EXPECT_EQ(lon, 7.25);
    EXPECT_EQ(elev, 1.5);

    ZUSCVStaChan *sc = nullptr;
    // Subset of AAA BHZ over 150..250 with only wfdisc rows asked for; both rows overlap that
    // interval, and the arrival list stays null.
    ASSERT_EQ(zuscv_subset(h, "AAA BHZ", 150, 250, 1, 0, 0, &sc), 0) << take_queue();
    EXPECT_STREQ(sc->sta, "AAA");
    EXPECT_STREQ(sc->chan, "BHZ");
    EXPECT_EQ(list_count(sc->wfdiscrows), 2);
    EXPECT_EQ(sc->arrivalrows, nullptr);
    // A new subset has no site search state, or state that is not the entry's. After one lookup it
    // has its own, so freeing the subset never frees the entry's state.
    EXPECT_TRUE(sc->site_hook == nullptr || sc->site_hook != entry->site_hook);
    EXPECT_NE(sc->key, entry->key);
    ASSERT_EQ(zuscv_get_latlonelev(scv, sc, 150.0, &lat, &lon, &elev), 0);
    EXPECT_NE(sc->site_hook, entry->site_hook);
    // A station without a site row: -999, elevation untouched.
    ZUSCVStaChan other = *sc;
    strcpy(other.sta, "ZZZ");
    other.site_hook = nullptr;
    elev = 77;
    ASSERT_EQ(zuscv_get_latlonelev(scv, &other, 150.0, &lat, &lon, &elev), 0);
    EXPECT_EQ(lat, -999.0);
    EXPECT_EQ(elev, 77);
    search_cache_free(&other.site_hook);

    // A key not in the cache: three empty lists.
    ASSERT_EQ(zuscv_subset(h, "NOPE BHZ", 0, 1e10, 1, 1, 1, &sc), 0);
    EXPECT_EQ(list_count(sc->wfdiscrows), 0);
    ASSERT_NE(sc->detectionrows, nullptr);

    // Traces described without loading: one listed segment each.
    ASSERT_EQ(zuscv_subset(h, "AAA BHZ", 0, 1e10, 1, 0, 0, &sc), 0);
    ItemList *traces = nullptr;
    // The first trace starts at the requested 150 rather than at its row's 100 and ends at that
    // row's 199.
    ASSERT_EQ(zuscv_trace_get_table(scv, sc, 150, 0, 1, 0, &traces), 0) << take_queue();
    ASSERT_EQ(list_count(traces), 2);
    ZUSCVTrace *t0 = (ZUSCVTrace *)list_get(traces, 0);
    EXPECT_EQ(t0->tstart, 150.0);
    EXPECT_EQ(t0->tend, 199.0);
    ASSERT_EQ(list_count(t0->segments), 2);  // listed, then file missing
    EXPECT_EQ(((ZUSCVSegment *)list_get(t0->segments, 1))->type, 2);
    // Processing gaps with "interp" leaves the first trace with the same two segments.
    EXPECT_EQ(zuscv_trace_process_gaps(traces, "interp"), 0);
    EXPECT_EQ(list_count(t0->segments), 2);
    zuscv_trace_free_table(traces);

    // Freeing the subset frees the search state it owns, and destroying the cache afterwards must
    // not free that state a second time.
    zuscv_stachan_free(sc);
    EXPECT_EQ(zuscv_destroy(h), 0);
}

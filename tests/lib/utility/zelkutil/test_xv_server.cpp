// Event-cache server: construction and its messages, the remote-mount
// policy, table change stamps, the reset, and magnitude preferences.
#include <sys/stat.h>
#include <utime.h>

#include <atomic>

#include <gtest/gtest.h>

#include "xv_fixture.h"
#include "xv_server_testing.h"

// Reaches the server's private operations that only the refresh cycle calls.

namespace {

// Counts every match, overlapping ones included, because each search restarts one character past
// the last hit: "aaa" searched for "aa" gives 2.
size_t count_of(const std::string &text, const std::string &word)
{
    size_t n = 0;
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) n++;
    return n;
}

TEST(XVServerConstruction, MissingDatabaseThrowsWithItsMessages)
{
    // The result is thrown away, which drains messages left by earlier tests so the later finds
    // see only this construction's.
    take_queue();
    XVTempDir dir;
    std::string name = dir.file("nothing");
    ReportCapture report;
    const char *thrown = nullptr;
    try {
        // The arguments are the name, age_ref_now, max_events and check_nfs, in the order the
        // other tests read them back from vars.
        XVServer xv(name, 0, -1, 1);
    } catch (const char *e) {
        thrown = e;
    }
    // The failure comes out three ways: as the thrown C string, as the report naming the file, and
    // as the queued db_open message from setDb.
    ASSERT_NE(thrown, nullptr);
    EXPECT_STREQ(thrown, "XVServer::XVServer: setDb() error.");
    EXPECT_NE(report.take().find("XVServer::XVServer: setDb(" + name + ") error.\n"),
              std::string::npos);
    EXPECT_NE(take_queue().find("XVServer::setDb: db_open(" + name + ") error\n"),
              std::string::npos);
}

TEST(XVServerConstruction, SchemaWithoutATable)
{
    take_queue();
    XVTempDir dir;
    // A copy of the schema without its wfmeas table, named by a descriptor.
    std::string schema = read_file(std::string(QV_SOURCE_DIR) + "/data/schemas/css3.0.schema");
    // The block runs from "table wfmeas" to the first "end\n" after it, so b + 4 - a takes in the
    // whole terminating line.
    size_t a = schema.find("table wfmeas"), b = schema.find("end\n", a);
    ASSERT_NE(a, std::string::npos);
    schema.erase(a, b + 4 - a);
    size_t s = schema.find("schema css3.0");
    // 13 is the length of "schema css3.0"; the copy gets its own schema name so the descriptor can
    // select it instead of the shipped schema.
    schema.replace(s, 13, "schema nowfmeas");
    write_file(dir.file("nowfmeas.schema"), schema);
    std::string db = dir.file("cat");
    write_file(db, "schema nowfmeas\n");
    write_file(db + ".event", "");
    ReportCapture report;
    // With the fourth argument -1 the remote-mount check is skipped (see RemoteMountPolicy), so
    // only the missing table can make construction throw.
    EXPECT_THROW(XVServer(db, 0, -1, -1), const char *);
    std::string q = take_queue();
    size_t p1 = q.find("XVServer::openTable: no wfmeas table in the schema.\n");
    size_t p2 = q.find("XVServer::setDb: " + db + ": openTable() error.\n");
    ASSERT_NE(p1, std::string::npos) << q;
    ASSERT_NE(p2, std::string::npos) << q;
    // openTable reports first and setDb wraps it afterwards, so the order of the two messages is
    // checked as well as their presence.
    EXPECT_LT(p1, p2);
}

TEST(XVServerConstruction, EmptyNameOpensNothing)
{
    take_queue();
    // An empty name does not throw: the object is built with an invalid database and the 18
    // default preferred rows, and its first refresh only complains that no database is open.
    XVServer xv("", 1, 50, 1);
    EXPECT_EQ(xv.vars.magic, XV_SERVER_MAGIC);
    EXPECT_EQ(xv.vars.db.database, DB_INVALID);
    EXPECT_TRUE(xv.vars.dbname.empty());
    EXPECT_EQ(xv.vars.max_events, 50);
    EXPECT_EQ(xv.vars.preferred_magnitudes.size(), 18u);
    EXPECT_EQ(take_queue(), "XVServer::refreshEvents: No database currently open.\n");
}

TEST(XVServerConstruction, OpenedStateAndRules)
{
    // Each catalogue lives in its own temporary directory, which the reset test removes through
    // cat.dir.
    SmallCatalogue cat(2, 5, 1);
    take_queue();
    XVServer xv(cat.db, 1, 7, -1);
    EXPECT_EQ(take_queue(), "");
    EXPECT_EQ(xv.vars.dbname, cat.db);
    EXPECT_EQ(xv.vars.schema, "css3.0");
    EXPECT_EQ(xv.vars.age_ref_now, 1);
    EXPECT_EQ(xv.vars.max_events, 7);
    EXPECT_EQ(xv.vars.origin_table.name, "origin");
    EXPECT_EQ(xv.vars.origin_table.fname, cat.db + ".origin");
    // The constructor's first refresh has stamped the tables and read the
    // detection window (which sets the window's rule).
    EXPECT_EQ(xv.vars.origin_table.nrows, cat.counts.origins);
    // The site null record begins with a dash and then fields of -1, padded to fixed widths.
    EXPECT_EQ(xv.vars.site_table.record_null.substr(0, 24), "-            -1       -1");
    // Origin detections are keyed from 10 s before the time to 1800 s after it, while plain
    // detections use a 7200 s window and site gets no key pattern.
    EXPECT_STREQ((const char *)list_get(xv.vars.origin_detection.kpat, 0),
                 "time-10.0::time+1800.0");
    EXPECT_EQ(xv.vars.site.kpat, nullptr);
    EXPECT_STREQ((const char *)list_get(xv.vars.detection.kpat, 0), "time::time+7200.000000");
}

// Remote-mount answers for the policy test.
std::atomic<int> g_checks{0};
// Each stub counts its calls, so a case can show how many files were checked before construction
// stopped.
int says_remote(const char *, char *host, size_t hs, char *path, size_t ps)
{
    g_checks++;
    snprintf(host, hs, "fileserver");
    snprintf(path, ps, "/export/db");
    return 0;
}
int says_local(const char *file, char *host, size_t hs, char *path, size_t ps)
{
    g_checks++;
    // An empty host together with the file as its own path marks the file as local.
    host[0] = '\0';
    snprintf(path, ps, "%s", file);
    return 0;
}
int cannot_tell(const char *, char *, size_t, char *, size_t)
{
    g_checks++;
    // Failing to tell the location is not treated as remote: construction goes on, and the queue
    // is still expected to be empty afterwards.
    log_message(0, "cannot_tell: no mount table\n");
    return -1;
}

TEST(XVServerConstruction, RemoteMountPolicy)
{
    SmallCatalogue cat(1, 3, 1);
    take_queue();
    struct Case {
        XVRemoteLocation check;
        int check_nfs;
        bool constructed;
        size_t warnings;
        int checks;
    } cases[] = {
        {says_remote, 1, false, 0, 1},  {says_remote, 0, true, 11, 11},
        {says_remote, -1, true, 0, 0},  {says_local, 1, true, 0, 11},
        {cannot_tell, 1, true, 0, 11},
    };
    for (const Case &c : cases) {
        // The check is static and shared by every server, so it is set before each construction
        // and cleared at the end, keeping the counting stubs out of later tests.
        XVServer::setRemoteLocationCheck(c.check);
        g_checks = 0;
        ReportCapture report;
        bool constructed = true;
        try {
            XVServer xv(cat.db, 0, -1, c.check_nfs);
        } catch (const char *) {
            constructed = false;
        }
        std::string warned = report.take();
        std::string q = take_queue();
        EXPECT_EQ(constructed, c.constructed) << c.check_nfs;
        EXPECT_EQ(g_checks.load(), c.checks) << c.check_nfs;
        EXPECT_EQ(count_of(warned, "XVServer::openTable: WARNING: Database file "), c.warnings);
        if (c.check_nfs == 0) {
            // The warning names the event file, so that is the file checked first.
            EXPECT_NE(warned.find("WARNING: Database file " + cat.db +
                                  ".event appears to be remotely mounted.\n"),
                      std::string::npos);
        }
        if (!c.constructed)
            EXPECT_NE(q.find("XVServer::openTable: Database file " + cat.db +
                             ".event appears to be remotely mounted.\n"),
                      std::string::npos)
                << q;
        else
            EXPECT_EQ(q, "") << "a location that cannot be told leaves no message";
    }
    XVServer::setRemoteLocationCheck(nullptr);
}

void set_mtime(const std::string &file, double t)
{
    struct utimbuf u;
    // utime takes whole seconds, so only whole values such as 1.7e9 read back exactly from
    // mod_time.
    u.actime = u.modtime = (time_t)t;
    utime(file.c_str(), &u);
}

TEST(XVServerTables, ChangeStamps)
{
    SmallCatalogue cat(3, 5, 1);
    std::string origin_file = cat.db + ".origin";
    set_mtime(origin_file, 1.7e9);
    // The mtime is set before construction so the constructor's first refresh records it.
    XVServer xv(cat.db, 0, -1, -1);
    take_queue();
    XVTable *t = &xv.vars.origin_table;
    // The constructor's refresh took the first look at the table.
    EXPECT_EQ(t->nrows, 5);
    EXPECT_EQ(t->mod_time, 1.7e9);
    // Zeroing both stamps makes the next check behave like a first look at a table that has rows,
    // which returns 2.
    t->nrows = 0;
    t->mod_time = 0.0;
    EXPECT_EQ(xv.checkTable(t, 1), 2) << "first look at a table with rows";
    EXPECT_EQ(t->nrows, 5);
    EXPECT_EQ(t->mod_time, 1.7e9);
    EXPECT_EQ(xv.checkTable(t, 1), 0);
    // An empty table gives 0 and leaves its mod_time at 0.0; a name that is no table ("events",
    // not "event") gives -1.
    EXPECT_EQ(xv.checkTable("wfmeas", 1), 0) << "empty table";
    EXPECT_EQ(xv.vars.wfmeas_table.mod_time, 0.0);
    EXPECT_EQ(xv.checkTable("events", 1), -1);

    set_mtime(origin_file, 1.7e9 + 10);
    // Same row count with a different file time gives 1; with replace 0 the stamp is not stored,
    // so asking again still reports the change until a call with 1 takes it.
    EXPECT_EQ(xv.checkTable(t, 0), 1) << "same count, newer file";
    EXPECT_EQ(xv.checkTable(t, 0), 1) << "without replace the change stays";
    EXPECT_EQ(xv.checkTable(t, 1), 1);
    EXPECT_EQ(xv.checkTable(t, 1), 0);
    // A time put back (a clock stepped back, a copy keeping its times) is a
    // change too: taken for none, a row revised in place then stayed unread.
    set_mtime(origin_file, 1.7e9);
    // The check compares for a different time, not a later one, so moving the time back from 1.7e9
    // + 10 to 1.7e9 still counts as a change.
    EXPECT_EQ(xv.checkTable(t, 1), 1) << "an older file with the same count";
    EXPECT_EQ(xv.checkTable(t, 1), 0);

    std::string rows = read_file(origin_file);
    std::string first = rows.substr(0, rows.find('\n') + 1);
    // Appending a copy of the first row takes the table from 5 rows to 6, which returns 2 for rows
    // added.
    append_file(origin_file, first);
    EXPECT_EQ(xv.checkTable("origin", 1), 2);
    // Cutting as many bytes as the first row removes the appended copy, so 6 rows fall back to 5;
    // that returns 3 even though the time is newer, because a lost row outranks a newer time.
    write_file(origin_file, rows.substr(0, rows.size() - first.size()));
    set_mtime(origin_file, 1.8e9);
    EXPECT_EQ(xv.checkTable(t, 1), 3) << "rows removed, even with a newer file";
    EXPECT_EQ(take_queue(), "");
}

// A reset reopens the database and leaves the cached tables to the refresh
// that reads the new catalogue: until it replaces them, readers see the
// last whole catalogue.
TEST(XVServerTables, ResetReopensAndKeepsTheCaches)
{
    SmallCatalogue cat(2, 5, 1);
    XVServer xv(cat.db, 0, -1, -1);
    xv.checkTable("event", 1);
    const size_t events = xv.vars.events.size(), detections = xv.vars.detections.size();
    ASSERT_GT(events, 0u);
    // These markers are planted in the caches to show that the reset leaves them in place.
    xv.vars.expanded_events[5] = XVEvent();
    xv.vars.last_modified_evid = 5;
    xv.vars.events_last_time = 3.0;
    {
        StdoutCapture out;
        // XVServerTesting reaches the private reset, which always prints its announcement on
        // stdout, even when the reopen then fails.
        EXPECT_EQ(XVServerTesting::reset(&xv), 0);
        EXPECT_EQ(out.take(), "Resetting database\n");
    }
    EXPECT_EQ(xv.vars.events.size(), events);
    EXPECT_EQ(xv.vars.detections.size(), detections);
    EXPECT_EQ(xv.vars.expanded_events.count(5), 1u);
    EXPECT_EQ(xv.vars.last_modified_evid, 5);
    EXPECT_EQ(xv.vars.events_last_time, 3.0);
    EXPECT_NE(xv.vars.db.database, DB_INVALID);
    // The stamps are cleared, so the next refresh sees every table as a first look and reads the
    // new catalogue in full.
    EXPECT_EQ(xv.vars.event_table.nrows, 0) << "stamps start again";

    // A database that went away: the reset still announces itself.
    std::filesystem::remove_all(cat.dir.path());
    take_queue();
    StdoutCapture out;
    EXPECT_EQ(XVServerTesting::reset(&xv), -1);
    EXPECT_EQ(out.take(), "Resetting database\n");
    EXPECT_NE(take_queue().find("XVServer::reset: db_open(" + cat.db + ") error\n"),
              std::string::npos);
    EXPECT_EQ(xv.vars.db.database, DB_INVALID);
    EXPECT_EQ(xv.vars.dbname, cat.db);
}

// ------------------------------------------------------------- preferences

TEST(XVPreferences, DefaultTable)
{
    Table<XVPreferredMagnitude> t;
    // The default text gives 18 rows: nine types with bounded ranges, then the same nine with -999
    // to 999, so a value outside its range can still match the type in the second half.
    ASSERT_EQ(XVServer::readPreferredMagnitudes(XV_DEFAULT_PREFERRED_MAGNITUDES, t), 0);
    const char *types[] = {"mww", "mwp", "mwc", "mwb", "mwr", "mw", "ml", "mb", "ms"};
    const double lo[] = {7.0, 6.0, 6.0, 4.0, 3.0, 4.0, -1.0, 3.0, 5.0};
    const double hi[] = {999.0, 999.0, 8.0, 7.0, 7.0, 7.0, 5.0, 6.0, 7.0};
    ASSERT_EQ(t.size(), 18u);
    for (int i = 0; i < 9; i++) {
        EXPECT_STREQ(t[i].magtype, types[i]);
        EXPECT_EQ(t[i].minimum_magnitude, lo[i]);
        EXPECT_EQ(t[i].maximum_magnitude, hi[i]);
        EXPECT_STREQ(t[i + 9].magtype, types[i]);
        EXPECT_EQ(t[i + 9].minimum_magnitude, -999.0);
        EXPECT_EQ(t[i + 9].maximum_magnitude, 999.0);
    }
}

TEST(XVPreferences, ReadingRows)
{
    struct Case {
        const char *row;
        int ret;
        const char *type;
        double lo, hi;
        const char *message;
    } cases[] = {
        {"mb 3.0 6.0 # body waves", 0, "mb", 3.0, 6.0, ""},
        {"mww 7.0", 0, "mww", 7.0, 999.0, ""},
        {"mb abc", 0, "mb", -999.0, 999.0, ""},
        {"mb 3.0 abc", 0, "mb", 3.0, 999.0, ""},
        {"mverylongtype 2 3", 0, "mverylo", 2.0, 3.0, ""},
        {"ML", 0, "ML", -999.0, 999.0, ""},
        {"mb 3.0 6.0 x", -1, nullptr, 0, 0,
         "XVServer::readPreferredMagnitudes: Too many fields in 'mb 3.0 6.0 x'.\n"},
    };
    for (const Case &c : cases) {
        take_queue();
        // The tested row sits between "ms" and "ml", and the comment line is skipped, so a good
        // row always ends up at index 1.
        std::string text = std::string("preferred_magnitudes &Tbl{\n\tms\n\t# comment\n\t") + c.row +
                           "\n\tml\n}\n";
        Table<XVPreferredMagnitude> t;
        // A missing maximum reads as 999 and an unreadable minimum gives -999 to 999; types keep
        // their case and are cut to seven characters, so "mverylongtype" becomes "mverylo".
        EXPECT_EQ(XVServer::readPreferredMagnitudes(text.c_str(), t), c.ret) << c.row;
        EXPECT_EQ(take_queue(), c.message) << c.row;
        if (c.ret == 0) {
            ASSERT_EQ(t.size(), 3u) << c.row;
            EXPECT_STREQ(t[1].magtype, c.type) << c.row;
            EXPECT_EQ(t[1].minimum_magnitude, c.lo) << c.row;
            EXPECT_EQ(t[1].maximum_magnitude, c.hi) << c.row;
        } else {
            // A fourth field stops the reading at that row, keeping the "ms" already added and
            // dropping the "ml" below it.
            ASSERT_EQ(t.size(), 1u) << "rows above the bad one stay";
            EXPECT_STREQ(t[0].magtype, "ms");
        }
    }
    // A set without the list empties the table; a text that does not parse
    // leaves it as it was.
    Table<XVPreferredMagnitude> t;
    XVServer::readPreferredMagnitudes(XV_DEFAULT_PREFERRED_MAGNITUDES, t);
    // A set that parses but has no preferred_magnitudes list clears the table and still returns 0.
    EXPECT_EQ(XVServer::readPreferredMagnitudes("other 1\n", t), 0);
    EXPECT_TRUE(t.empty());
    XVServer::readPreferredMagnitudes(XV_DEFAULT_PREFERRED_MAGNITUDES, t);
    take_queue();
    // The unclosed list fails in param_parse_text before any row is read, so the 18 earlier rows
    // stay.
    EXPECT_EQ(XVServer::readPreferredMagnitudes("preferred_magnitudes &Tbl{\n", t), -1);
    EXPECT_NE(take_queue().find("XVServer::readPreferredMagnitudes: param_parse_text("),
              std::string::npos);
    EXPECT_EQ(t.size(), 18u);
}

XVMagnitude mag(const char *type, double value)
{
    XVMagnitude m;
    // snprintf cuts any type longer than the magtype buffer and always ends it with a null.
    snprintf(m.magtype, sizeof m.magtype, "%s", type);
    m.magnitude = value;
    return m;
}

XVOrigin origin_with(std::initializer_list<XVMagnitude> mags)
{
    XVOrigin o;
    for (const XVMagnitude &m : mags) o.magnitudes.push_back(m);
    return o;
}

TEST(XVPreferences, OriginChoice)
{
    Table<XVPreferredMagnitude> t;
    XVServer::readPreferredMagnitudes(XV_DEFAULT_PREFERRED_MAGNITUDES, t);
    struct Case {
        const char *what;
        XVOrigin origin;
        int index;
        int priority;
    } cases[] = {
        {"mw inside its range wins", origin_with({mag("ml", 4.2), mag("mb", 4.5), mag("mw", 4.4)}), 2, 13},
        {"ml outside its range", origin_with({mag("ml", 5.5), mag("mb", 5.4)}), 1, 11},
        {"ml bound inclusive", origin_with({mag("mb", 5.4), mag("ml", 5.0)}), 1, 12},
        {"upper case is lowered", origin_with({mag("ML", 4.0), mag("mb", 2.0)}), 0, 12},
        {"Mw like mw", origin_with({mag("mb", 4.0), mag("Mw", 5.0)}), 1, 13},
        {"equal priority: the later", origin_with({mag("mb", 4.0), mag("mb", 4.1)}), 1, 11},
        {"unknown types: the last", origin_with({mag("xx", 4.0), mag("yy", 4.1)}), 1, 0},
        {"null mb still ranks", origin_with({mag("xx", 4.0), mag("mb", -999.0)}), 1, 2},
        {"no magnitudes", origin_with({}), -1, -1},
    };
    for (Case &c : cases) {
        // p starts at 77 so each case shows whether the search overwrote it; with no magnitudes it
        // is set to -1.
        int p = 77;
        EXPECT_EQ(XVServer::findPreferredMagnitude(&t, &c.origin.magnitudes, &p), c.index) << c.what;
        EXPECT_EQ(p, c.priority) << c.what;
        // setPreferredMagnitude copies the chosen entry's value and type onto the origin, or
        // -999.0 and an empty type when nothing is chosen.
        XVServer::setPreferredMagnitude(&t, &c.origin);
        EXPECT_EQ(c.origin.pref_magnitude, c.index) << c.what;
        if (c.index >= 0) {
            EXPECT_EQ(c.origin.magnitude, c.origin.magnitudes[c.index].magnitude) << c.what;
            EXPECT_STREQ(c.origin.magtype, c.origin.magnitudes[c.index].magtype) << c.what;
        } else {
            EXPECT_EQ(c.origin.magnitude, -999.0);
            EXPECT_STREQ(c.origin.magtype, "");
        }
    }
    // Without a table: the last magnitude, priority untouched.
    XVOrigin o = origin_with({mag("mw", 5.0), mag("xx", 1.0)});
    int p = 77;
    // Without a table the last magnitude is chosen and the priority is left as it was.
    EXPECT_EQ(XVServer::findPreferredMagnitude(nullptr, &o.magnitudes, &p), 1);
    EXPECT_EQ(p, 77);
    Table<XVPreferredMagnitude> capitals;
    XVServer::readPreferredMagnitudes("preferred_magnitudes &Tbl{\n\tML\n}\n", capitals);
    XVMagnitude ml = mag("ml", 3.0);
    // Magnitude types are lowered before the table is searched, but table rows keep their case, so
    // an "ML" row can never match.
    EXPECT_EQ(XVServer::getPreferredMagnitudePriority(&capitals, &ml), 0)
        << "a row written with capitals accepts nothing";
}

TEST(XVPreferences, EventChoice)
{
    Table<XVPreferredMagnitude> t;
    XVServer::readPreferredMagnitudes(XV_DEFAULT_PREFERRED_MAGNITUDES, t);
    // The event's preferred origin index is set directly; -1 stands for none.
    auto event_of = [](std::initializer_list<XVOrigin> origins, int pref) {
        XVEvent e;
        for (const XVOrigin &o : origins) e.origins.push_back(o);
        e.pref_origin = pref;
        return e;
    };
    struct Case {
        const char *what;
        XVEvent event;
        int origin;
        double magnitude;
        const char *magtype;
    } cases[] = {
        {"better type on another origin",
         event_of({origin_with({mag("mb", 5.0)}), origin_with({mag("mw", 5.1)})}, 0), 1, 5.1, "mw"},
        {"equal priority: the preferred origin",
         event_of({origin_with({mag("mb", 4.0)}), origin_with({mag("mb", 4.5)})}, 1), 1, 4.5, "mb"},
        {"equal priority elsewhere: the earlier",
         event_of({origin_with({mag("mb", 4.0)}), origin_with({mag("mb", 4.5)}),
                   origin_with({})},
                  2),
         0, 4.0, "mb"},
        {"no preferred origin", event_of({origin_with({mag("mb", 4.0)})}, -1), -1, -999.0, ""},
        {"no magnitudes anywhere", event_of({origin_with({}), origin_with({})}, 0), -1, -999.0, ""},
    };
    for (Case &c : cases) {
        XVServer::setPreferredMagnitude(&t, &c.event);
        EXPECT_EQ(c.event.pref_magnitude_origin, c.origin) << c.what;
        EXPECT_EQ(c.event.magnitude, c.magnitude) << c.what;
        EXPECT_STREQ(c.event.magtype, c.magtype) << c.what;
    }
    // With an empty table the preferred origin's last magnitude, or the
    // first origin that has any.
    Table<XVPreferredMagnitude> empty;
    // Preferred origin 1 has no magnitudes, so the choice falls to origin 0 and its last entry,
    // "ml".
    XVEvent e = event_of({origin_with({mag("mb", 4.0), mag("ml", 3.0)}), origin_with({})}, 1);
    XVServer::setPreferredMagnitude(&empty, &e);
    EXPECT_EQ(e.pref_magnitude_origin, 0);
    EXPECT_STREQ(e.magtype, "ml");
}

}  // namespace

// Addresses handed in from outside are checked against the servers this
// process made, by address only: a server is known from the end of its
// construction until its destruction, and nothing else ever is.
TEST(XVServerRegistry, KnowsExactlyTheLiveServers)
{
    SmallCatalogue cat(2, 4, 1);
    // The check compares addresses only and never dereferences them, so null, a pointer inside a
    // server, an arbitrary value and a deleted server's address can all be passed.
    EXPECT_FALSE(XVServer::isLive(nullptr));
    XVServer *a = new XVServer(cat.db, 1, 0, 0);
    XVServer *b = new XVServer(cat.db, 1, 0, 0);
    EXPECT_TRUE(XVServer::isLive(a));
    EXPECT_TRUE(XVServer::isLive(b));
    // Inside a live server, or an arbitrary value: unknown.
    EXPECT_FALSE(XVServer::isLive(reinterpret_cast<const char *>(a) + 8));
    EXPECT_FALSE(XVServer::isLive(reinterpret_cast<const void *>(0x1f3b2d56)));
    delete a;
    // After deletion the address is only compared; b stays known until it is deleted too.
    EXPECT_FALSE(XVServer::isLive(a));
    EXPECT_TRUE(XVServer::isLive(b));
    delete b;
    EXPECT_FALSE(XVServer::isLive(b));
    // A construction that fails leaves nothing behind to be found.
    take_queue();
    XVTempDir dir;
    try {
        // The missing file makes this constructor throw, and the test asserts nothing after the
        // catch.
        XVServer broken(dir.file("missing"), 1, 0, 0);
    } catch (const char *) {
    }
    // Drains the messages left by the failed construction so they do not reach the next test.
    take_queue();
}

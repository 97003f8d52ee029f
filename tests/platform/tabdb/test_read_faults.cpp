// Reads of table files made to fail (the read stand-in preloaded): a table
// whose file cannot be opened is a failed look that says why, and a failed
// or short read while many new rows are indexed loses none of them.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "tabdb_fixture.h"
#include "../../support/fail_read_controls.h"

using namespace tabdb_test;

namespace {

using failread::ReadFaults;

struct Lists {
    ItemList *k = list_new(1), *t = list_new(1);
    Lists()
    {
        list_push(k, strdup("orid"));
        list_push(t, strdup("orid"));
    }
    ~Lists()
    {
        list_free(k, free);
        list_free(t, free);
    }
};

std::string assoc(long arid, long orid)
{
    return css_row("assoc", {{"arid", std::to_string(arid)}, {"orid", std::to_string(orid)}});
}

// The rows of table assoc of the database at db matching each orid below
// 20, through the search cache given (a fresh one when null).
std::vector<std::vector<long>> look_ups(DbCursor d, SearchCache **cache)
{
    DbCursor key = db_locate(d, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    DbCursor target = db_locate(d, nullptr, "assoc", nullptr, nullptr);
    Lists l;
    std::vector<std::vector<long>> all;
    for (long orid = 0; orid < 20; orid++) {
        db_put_values(key, nullptr, "orid", orid, nullptr);
        ItemList *result = nullptr;
        long n = db_find_matches(key, target, &l.k, &l.t, cache, &result);
        all.push_back(n < 0 ? std::vector<long>{-100} : items(result));
        list_free(result, nullptr);
    }
    return all;
}

std::vector<std::vector<long>> fresh_look_ups(const std::string &db)
{
    DbCursor d;
    EXPECT_EQ(db_open(db.c_str(), "r", &d), 0);
    SearchCache *cache = nullptr;
    auto all = look_ups(d, &cache);
    search_cache_free(&cache);
    db_close(d);
    return all;
}

} // namespace

// A table file that cannot be opened (a file renamed over it with a mode
// this reader may not read, an I/O error) makes the look fail with the
// system's reason, never with the reason of a descriptor it did not get;
// once it opens, the rows of the new file are read.
TEST(TabdbReadFaults, ATableThatCannotBeOpenedIsAFailedLookSayingWhy)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    struct Case {
        const char *calls, *error, *reason;
    } cases[] = {{"open", "EACCES", "Permission denied"},
                 {"open", "EIO", "Input/output error"},
                 {"fstat", "EIO", "Input/output error"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.calls) + " " + c.error);
        TempDir dir;
        write_file(dir.file("db.origin"), origins(1, 10));
        DbCursor d;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
        DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        long n = -1;
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0);
        EXPECT_EQ(n, 10);
        // Another file renamed over the table.
        write_file(dir.file("new"), origins(2, 12));
        ASSERT_EQ(rename(dir.file("new").c_str(), dir.file("db.origin").c_str()), 0);
        // Looks within a tick of the coarse clock go on with the last one.
        usleep(20000);
        take_queue();
        f.set(dir.file("db.origin"), c.calls, 1, c.error, true);
        for (int look = 0; look < 2; look++) {
            EXPECT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), static_cast<int>(DB_INVALID));
            const std::string said = take_queue();
            EXPECT_NE(said.find(c.reason), std::string::npos) << said;
            EXPECT_EQ(said.find("Bad file descriptor"), std::string::npos) << said;
        }
        f.disarm();
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
        EXPECT_EQ(n, 12);
        t.record = 11;
        long orid = -1;
        ASSERT_EQ(db_get_values(t, nullptr, "orid", &orid, nullptr), 0) << take_queue();
        EXPECT_EQ(orid, 200011);
        db_close(d);
    }
}

// A file that is not a whole number of rows (a line two bytes short) is
// counted by its line ends, which needs it mapped: while the mapping fails
// the count is refused with the system's reason, never answered from the
// size (a row short), and once mapping works again, the file unchanged, the
// count is the rows' own at the next look. A file of whole rows is counted
// by its size alone, the mapping not needed.
TEST(TabdbReadFaults, ACountThatCannotMapTheRowsItNeedsIsRefusedThenRight)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    // short_lines: none; one line two characters short (the size no whole
    // number of rows); or two lines whose missing characters make one row,
    // so that the size is a whole number of rows while the open, following
    // the rows, knows them by their line ends; the file is then replaced
    // with one more line before the mapping fails. An add through the open
    // is tried under the fault as well. fresh: the two lines making one row
    // are counted first by an open that never saw the rows (a refused count
    // must be refused again at the next look, not answered by the size).
    struct Case {
        int short_lines;
        const char *error, *reason;
        bool sticky, fresh;
    } cases[] = {{1, "ENOMEM", "Cannot allocate memory", true, false},
                 {1, "EACCES", "Permission denied", true, false},
                 {0, "ENOMEM", nullptr, true, false},
                 {2, "ENOMEM", "Cannot allocate memory", true, false},
                 {2, "ENOMEM", "Cannot allocate memory", false, false},
                 {2, "ENOMEM", "Cannot allocate memory", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.short_lines) + " lines short, " + c.error + (c.sticky ? "" : " once") +
                     (c.fresh ? ", a fresh open" : ""));
        TempDir dir;
        std::string text;
        const std::string row = css_row("origin", {{"orid", "1"}});
        const size_t rl = row.size() + 1;
        for (long i = 1; i <= 10; i++) {
            std::string r = css_row("origin", {{"orid", std::to_string(i)}});
            if (c.short_lines == 1 && i == 4) r.resize(r.size() - 2);
            if (c.short_lines == 2 && i == 4) r.resize(r.size() - 100);
            if (c.short_lines == 2 && i == 7) r.resize(r.size() - (rl - 100));
            text += r + "\n";
        }
        write_file(dir.file("db.origin"), text);
        age_file(dir.file("db.origin"));
        DbCursor d;
        ASSERT_EQ(db_open(dir.file("db").c_str(), c.short_lines == 2 && !c.fresh ? "r+" : "r", &d), 0) << take_queue();
        const DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        long want = 10;
        if (c.short_lines == 2 && !c.fresh) {
            unsigned long long mark = 0;
            long *rows = nullptr, nrows = 0;
            db_rows_changed(t, &mark, &rows, &nrows);
            free(rows);
            long n = -1;
            ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
            ASSERT_EQ(n, 10);
            write_file(dir.file("db.origin.new"), text + row + "\n");
            ASSERT_EQ(rename(dir.file("db.origin.new").c_str(), dir.file("db.origin").c_str()), 0);
            age_file(dir.file("db.origin"));
            want = 11;
        }
        take_queue();
        f.set(dir.file("db.origin"), "mmap", 1, c.error, c.sticky);
        for (int look = 0; look < 3; look++) {
            long n = -1;
            const int rc = db_get_property(t, DB_PROP_RECORD_COUNT, &n);
            const std::string said = take_queue();
            // Refused saying why, or the rows as they are; never another count.
            if (rc == 0) EXPECT_EQ(n, want) << "look " << look;
            else if (c.reason) EXPECT_NE(said.find(c.reason), std::string::npos) << said;
            if (c.reason && (c.sticky || look == 0)) EXPECT_EQ(rc, static_cast<int>(DB_INVALID)) << "answered " << n;
            if (!c.reason) EXPECT_EQ(rc, 0) << said;
        }
        if (c.short_lines == 2 && !c.fresh) {
            // An add is refused, or numbered as the row a fresh open finds.
            for (int add = 0; add < 2; add++) {
                const long r = db_add_record(t, row.c_str());
                const std::string said = take_queue();
                if (r >= 0) EXPECT_EQ(r, want) << "add " << add;
                else EXPECT_TRUE(c.sticky) << said;
                if (r >= 0) want++;
            }
        }
        f.disarm();
        for (int look = 0; look < 2; look++) {
            long n = -1;
            ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
            EXPECT_EQ(n, want) << "look " << look;
        }
        DbCursor fresh;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &fresh), 0);
        const DbCursor ft = db_locate(fresh, nullptr, "origin", nullptr, nullptr);
        unsigned long long mark = 0;
        long *rows = nullptr, nrows = 0;
        db_rows_changed(ft, &mark, &rows, &nrows);
        free(rows);
        long n = -1;
        EXPECT_EQ(db_get_property(ft, DB_PROP_RECORD_COUNT, &n), 0);
        EXPECT_EQ(n, want) << "a fresh open";
        db_close(fresh);
        db_close(d);
    }
}

// Many rows appended (enough to be indexed by several threads reading the
// file), and at a first index of as many: one read of them failing (an I/O
// error, an interrupted or short read) leaves no row out of the look-ups,
// then and after, as a fresh open finds them.
TEST(TabdbReadFaults, AFailedReadWhileManyRowsAreIndexedLosesNone)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    const long before = 100, added = 70000;
    std::string first, more;
    for (long i = 0; i < before; i++) first += assoc(i, i % 20) + "\n";
    for (long i = before; i < before + added; i++) more += assoc(i, (i * 7) % 20) + "\n";
    for (const char *error : {"EIO", "EINTR", "SHORT"})
        for (bool appended : {true, false}) {
            SCOPED_TRACE(std::string(error) + (appended ? ", rows appended" : ", first index"));
            TempDir dir;
            write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
            write_file(dir.file("db.assoc"), appended ? first : first + more);
            DbCursor d;
            ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
            SearchCache *cache = nullptr;
            if (appended) {
                ASSERT_EQ(look_ups(d, &cache), fresh_look_ups(dir.file("db")));
                append_file(dir.file("db.assoc"), more);
            }
            const auto want = fresh_look_ups(dir.file("db"));
            ASSERT_EQ(want[3].size(), static_cast<size_t>((before + added) / 20));
            f.set(dir.file("db.assoc"), "pread", 2, error, false);
            const auto during = look_ups(d, &cache);
            f.disarm();
            EXPECT_EQ(f.failed(), 1);
            EXPECT_EQ(during, want);
            EXPECT_EQ(look_ups(d, &cache), want);
            take_queue();
            search_cache_free(&cache);
            db_close(d);
        }
}

// A search's first look at a file with a line a hundred characters short
// finds its rows by their line ends. The file is then replaced, and the
// mapping of the new one fails (sticky): with a line that makes a pair with
// the short one (the size a whole number of rows, one line more than the
// size says), counts are refused while the rows cannot be found, never
// answered from the size; with the rows mended (or the file removed),
// looked at, and then a file of whole rows, the count needs no mapping
// once the look that mapped the rows for the search failed, and is the
// rows' own.
TEST(TabdbReadFaults, RowsFoundByLineEndsAtASearchsFirstLookAreNeverCountedByTheSize)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    const std::string one = css_row("origin", {{"orid", "1"}});
    const size_t rl = one.size() + 1;
    auto rows = [&](long n, bool short_line) {
        std::string text;
        for (long i = 1; i <= n; i++) {
            std::string r = css_row("origin", {{"orid", std::to_string(i)}});
            if (short_line && i == 4) r.resize(r.size() - 100);
            text += r + "\n";
        }
        return text;
    };
    // 0: a line making a pair appended; 1: the rows mended (or 2: the file
    // removed), looked at, then a file of eleven whole rows.
    for (int then : {0, 1, 2}) {
        SCOPED_TRACE(then == 0 ? "a line making a pair appended" : then == 1 ? "rows mended" : "file removed");
        const bool mended = then > 0;
        TempDir dir;
        const std::string file = dir.file("db.origin");
        write_file(file, rows(10, true));
        age_file(file);
        DbCursor d;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0) << take_queue();
        const DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        DbCursor key = db_locate(d, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        ASSERT_EQ(db_put_values(key, nullptr, "orid", 9L, nullptr), 0);
        ItemList *kl = list_of_strings("orid", nullptr), *m = nullptr;
        SearchCache *cache = nullptr;
        ASSERT_EQ(db_find_matches(key, t, &kl, &kl, &cache, &m), 1) << take_queue();
        EXPECT_EQ(items(m), std::vector<long>{8});
        list_free(m, nullptr);
        search_cache_free(&cache);
        list_free(kl, free);
        auto replace = [&](const std::string &text) {
            write_file(file + ".new", text);
            ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
            age_file(file);
        };
        long want = 11;
        if (mended) {
            if (then == 1) replace(rows(10, false));
            else ASSERT_EQ(unlink(file.c_str()), 0);
            long n = -1;
            ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
            ASSERT_EQ(n, then == 1 ? 10 : 0);
            replace(rows(11, false));
        } else {
            replace(rows(10, true) + one.substr(0, rl - 1 - (rl - 100)) + "\n");
            ASSERT_EQ(read_file(file).size() % rl, 0u);
        }
        take_queue();
        f.set(file, "mmap", 1, "ENOMEM", true);
        for (int look = 0; look < 2; look++) {
            long n = -1;
            const int rc = db_get_property(t, DB_PROP_RECORD_COUNT, &n);
            const std::string said = take_queue();
            if (mended) {
                // The first look tries to map the rows the search keeps.
                if (look > 0) EXPECT_EQ(rc, 0) << said;
                if (rc == 0) EXPECT_EQ(n, want) << "look " << look;
            } else {
                EXPECT_EQ(rc, static_cast<int>(DB_INVALID)) << "answered " << n << ", look " << look;
                EXPECT_NE(said.find("Cannot allocate memory"), std::string::npos) << said;
            }
        }
        f.disarm();
        long n = -1;
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
        EXPECT_EQ(n, want);
        db_close(d);
    }
}

// One open kept while another program appends whole rows, rows cut short
// and pairs of short lines that make up one row between them, rewrites the
// file in place at the same size with its lines moved, or replaces it, with
// mapping failures armed in half the runs: whenever the kept open answers,
// its count, its rows and the row numbers of its adds are a fresh open's.
// (A rewrite that puts back the very time the file had shows in neither
// size nor time, and is not made here.)
TEST(TabdbReadFaults, AKeptOpenCountsAndNumbersRowsAsAFreshOne)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    const size_t rl = css_row("origin", {{"orid", "1"}}).size() + 1;
    std::mt19937 rng;
    long next = 1;
    auto row = [&](size_t cut) {
        std::string r = css_row("origin", {{"orid", std::to_string(next++)}});
        r.resize(r.size() - cut);
        return r + "\n";
    };
    // A row, a row cut short, or two short lines whose bytes make one row.
    auto lines = [&](int kind) {
        if (kind == 0) return row(0);
        if (kind == 1) return row(1 + rng() % 50);
        const size_t k = 20 + rng() % 100;
        return row(k) + row(rl - k);
    };
    auto put_time = [&](const std::string &path) {
        if (rng() % 2) return;
        struct timespec ts[2];
        clock_gettime(CLOCK_REALTIME, &ts[0]);
        ts[0].tv_sec -= 60 + rng() % 100;
        ts[1] = ts[0];
        utimensat(AT_FDCWD, path.c_str(), ts, 0);
    };
    auto rows_of = [](DbCursor t, long n) {
        std::vector<std::string> all;
        for (long r = 0; r < n; r++) {
            t.record = r;
            char text[1024] = "";
            all.push_back(db_get_record(t, text, sizeof text) == 0 ? text : "(bad)");
        }
        take_queue();
        return all;
    };
    long answered = 0;
    for (unsigned seed = 1; seed <= 30 && !HasFailure(); seed++) {
        rng.seed(seed);
        const bool faults = seed % 2 == 0;
        SCOPED_TRACE("seed " + std::to_string(seed) + (faults ? ", mapping failures" : ""));
        TempDir dir;
        const std::string path = dir.file("db.origin");
        std::string text;
        for (int i = 0, n = 2 + static_cast<int>(rng() % 8); i < n; i++) text += lines(static_cast<int>(rng() % 3));
        write_file(path, text);
        put_time(path);
        DbCursor d;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &d), 0) << take_queue();
        const DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        // The count and rows of an open made now, no fault armed.
        auto fresh = [&](long *count) {
            f.disarm();
            DbCursor o;
            EXPECT_EQ(db_open(dir.file("db").c_str(), "r", &o), 0);
            const DbCursor ot = db_locate(o, nullptr, "origin", nullptr, nullptr);
            *count = -1;
            EXPECT_EQ(db_get_property(ot, DB_PROP_RECORD_COUNT, count), 0) << take_queue();
            auto all = rows_of(ot, *count);
            db_close(o);
            return all;
        };
        bool armed = false;
        std::string steps;
        for (int step = 0; step < 24 && !HasFailure(); step++) {
            const int op = static_cast<int>(rng() % 10);
            if (op == 0) {
                armed = faults;
                if (armed) f.set(path, "mmap", 1 + (rng() % 4 == 0 ? rng() % 3 : 0), rng() % 2 ? "ENOMEM" : "EIO", rng() % 2);
                steps += armed ? "arm; " : "";
            } else if (op == 1) {
                unsigned long long mark = 0;
                long *rows = nullptr, k = 0;
                db_rows_changed(t, &mark, &rows, &k);
                free(rows);
                take_queue();
                steps += "rows changed; ";
            } else if (op == 2) {
                append_file(path, lines(static_cast<int>(rng() % 3)));
                put_time(path);
                steps += "append; ";
            } else if (op == 3) {
                // Same size, lines moved, written over the file in place.
                std::string now = read_file(path), over;
                while (over.size() < now.size()) over += lines(static_cast<int>(rng() % 3));
                over.resize(now.size());
                if (!over.empty()) over.back() = '\n';
                const int fd = open(path.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(pwrite(fd, over.data(), over.size(), 0), static_cast<ssize_t>(over.size()));
                close(fd);
                put_time(path);
                steps += "in place; ";
            } else if (op == 4) {
                std::string other;
                for (int i = 0, n = 2 + static_cast<int>(rng() % 8); i < n; i++) other += lines(static_cast<int>(rng() % 3));
                write_file(path + ".new", other);
                put_time(path + ".new");
                ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
                steps += "replaced; ";
            } else if (op == 5) {
                // Rows read (a reader may trip over lines out of place).
                long n = 0;
                if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) == 0) rows_of(t, n);
                take_queue();
                steps += "read; ";
            } else if (op <= 7) {
                long n = -1, want = -1;
                const int rc = db_get_property(t, DB_PROP_RECORD_COUNT, &n);
                // Rows read under a mapping failure are refused, not wrong.
                std::vector<std::string> kept = rc == 0 && !armed ? rows_of(t, n) : std::vector<std::string>{};
                const bool was = armed;
                const auto all = fresh(&want);
                if (was) f.arm();
                take_queue();
                steps += "count; ";
                if (rc != 0) continue;
                answered++;
                ASSERT_EQ(n, want) << steps;
                if (!was) EXPECT_EQ(kept, all) << steps;
            } else {
                const std::string added = css_row("origin", {{"orid", std::to_string(900000 + next++)}});
                const long r = db_add_record(t, added.c_str());
                take_queue();
                long want = -1;
                const bool was = armed;
                const auto all = fresh(&want);
                if (was) f.arm();
                steps += "add; ";
                if (r < 0) continue;
                answered++;
                ASSERT_EQ(r + 1, want) << steps;
                EXPECT_EQ(all[static_cast<size_t>(r)], added) << steps;
            }
        }
        f.disarm();
        db_close(d);
        take_queue();
    }
    // Most looks are answered, faults or not.
    EXPECT_GT(answered, 150) << answered;
}

// Reads of a table that fail with EINTR for good (a signal arriving at
// every call): a count is refused saying why, or answered, never waited
// on for ever. Each way runs in a child that a timer ends.
TEST(TabdbReadFaults, ReadsInterruptedForGoodEndTheLook)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    struct Case {
        const char *calls;
    } cases[] = {{"mmap,pread"}, {"pread"}, {"open,stat,fstat,pread,mmap"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calls);
        TempDir dir;
        write_file(dir.file("db.origin"), origins(1, 10));
        fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(2);
            DbCursor d;
            if (db_open(dir.file("db").c_str(), "r", &d) != 0) _exit(3);
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            f.set(dir.file("db.origin"), c.calls, 1, "EINTR", true);
            long n = -1;
            const int rc = db_get_property(t, DB_PROP_RECORD_COUNT, &n);
            // Answered, or refused saying why.
            const bool said = take_queue().find("Interrupted system call") != std::string::npos;
            _exit(rc == 0 && n == 10 ? 0 : rc != 0 && said ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_FALSE(WIFSIGNALED(status)) << "the look hung (ended by signal " << WTERMSIG(status) << ")";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "neither answered nor refused with its reason";
    }
}

// A put whose reads of the table are interrupted once by a signal (EINTR
// at one pread, each in turn) succeeds as it would uninterrupted: an
// interrupted read is tried again. Also on a file whose end a power cut
// left torn a while ago (a row's first bytes, or zeros), which the put cuts
// off first.
TEST(TabdbReadFaults, APutInterruptedOnceSucceeds)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    for (const char *tail : {"", "a row's first bytes", "zeros"}) {
        for (long nth = 1; nth <= 12; nth++) {
            SCOPED_TRACE(std::string(tail) + ", pread " + std::to_string(nth));
            TempDir dir;
            const std::string path = dir.file("db.origin"), text = origins(1, 10);
            const size_t half = (text.size() / 10) / 2;
            const std::string torn = tail[0] == 'z' ? std::string(half, '\0') : origins(2, 11).substr(text.size(), half);
            write_file(path, tail[0] ? text + torn : text);
            age_file(path);
            DbCursor d;
            ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &d), 0) << take_queue();
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            t.record = 3;
            f.set(path, "pread", nth, "EINTR", false);
            const int rc = db_put_values(t, nullptr, "orid", 777L, nullptr);
            const long failed = f.failed(), calls = f.calls();
            f.disarm();
            const std::string said = take_queue();
            EXPECT_EQ(rc, 0) << said << " (" << calls << " preads)";
            long orid = -1;
            EXPECT_EQ(db_get_values(t, nullptr, "orid", &orid, nullptr), 0);
            EXPECT_EQ(orid, 777);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, static_cast<off_t>(text.size())) << "the torn end left";
            db_close(d);
            if (failed == 0) break;
        }
    }
}

namespace {

uint64_t record_mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

// The record a put of the row at byte `at` of the table ts leaves beside
// the table while it writes (the row's old bytes and its new ones).
std::string put_record(off_t at, const struct stat &ts, const std::string &old, const std::string &neu)
{
    std::string rec(64, '\0');
    memcpy(&rec[0], "tabdb-rollback2", 16);
    const uint64_t fields[5] = {static_cast<uint64_t>(at), old.size(), static_cast<uint64_t>(ts.st_size),
                                static_cast<uint64_t>(ts.st_dev), static_cast<uint64_t>(ts.st_ino)};
    memcpy(&rec[16], fields, sizeof fields);
    rec += old;
    rec += neu;
    uint64_t h = record_mix(rec.size() + 0x9e3779b97f4a7c15ull);
    for (size_t k = 0; k < rec.size(); k += 8) {
        uint64_t w = 0;
        memcpy(&w, rec.data() + k, std::min<size_t>(8, rec.size() - k));
        h = record_mix(h ^ w) + k;
    }
    memcpy(&rec[56], &h, 8);
    return rec;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// A put cut short left row 3 half new, half old, with its record. The next
// open that may write puts the old bytes back, also when a read of the
// table there fails once (interrupted by a signal, or an I/O error, at each
// pread in turn): a failed read keeps the record, and an open after it puts
// the old bytes back.
TEST(TabdbReadFaults, ATornPutIsRolledBackThoughAReadOfItFailed)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    for (const char *error : {"EINTR", "EIO"}) {
        for (long nth = 0; nth <= 8; nth++) {
            SCOPED_TRACE(std::string(error) + " at pread " + std::to_string(nth));
            TempDir dir;
            const std::string path = dir.file("db.origin");
            const std::string text = origins(1, 10);
            const size_t rl = text.find('\n') + 1, len = rl - 1;
            const std::string old = text.substr(3 * rl, len);
            const std::string neu = origins(7, 4).substr(3 * rl, len);
            ASSERT_NE(old, neu);
            std::string torn = text;
            torn.replace(3 * rl, len / 2, neu.substr(0, len / 2));
            write_file(path, torn);
            struct stat ts;
            ASSERT_EQ(stat(path.c_str(), &ts), 0);
            char *real = realpath(path.c_str(), nullptr);
            write_file(std::string(real) + "-rollback", put_record(static_cast<off_t>(3 * rl), ts, old, neu));
            free(real);
            if (nth > 0) f.set(path, "pread", nth, error, false);
            DbCursor d;
            long n = -1;
            if (db_open(dir.file("db").c_str(), "r+", &d) == 0) {
                db_get_property(db_locate(d, nullptr, "origin", nullptr, nullptr), DB_PROP_RECORD_COUNT, &n);
                db_close(d);
            }
            const long failed = f.failed();
            f.disarm();
            const std::string said = take_queue();
            // Once the fault cleared: another open that may write.
            ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &d), 0) << take_queue();
            EXPECT_EQ(db_get_property(db_locate(d, nullptr, "origin", nullptr, nullptr), DB_PROP_RECORD_COUNT, &n), 0);
            EXPECT_EQ(n, 10);
            db_close(d);
            take_queue();
            EXPECT_EQ(file_text(path), text) << "row 3 left torn; " << failed << " failed; " << said;
            if (nth > 0 && failed == 0) break;
        }
    }
}
// A writer with the record file open already (an earlier put) meets, in a
// put of row 5, the record another writer's put of row 3 left unfinished,
// and its read of that record fails (once, or for good): the record is
// neither taken for none nor written over, so that row 3 is put back by
// the next open that may write, once the reads work again.
TEST(TabdbReadFaults, AFailedReadOfAnotherPutsRecordNeverLosesIt)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    for (const bool sticky : {false, true})
    for (const char *error : {"EIO", "EINTR"}) {
        for (long nth = 1; nth <= 4; nth++) {
            SCOPED_TRACE(std::string(error) + " once at pread " + std::to_string(nth) + " of the record file");
            TempDir dir;
            const std::string path = dir.file("db.origin");
            const std::string text = origins(1, 10);
            const size_t rl = text.find('\n') + 1, len = rl - 1;
            const std::string old = text.substr(3 * rl, len);
            const std::string neu = origins(7, 4).substr(3 * rl, len);
            write_file(path, text);
            age_file(path);
            DbCursor d;
            ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &d), 0) << take_queue();
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            t.record = 8;
            ASSERT_EQ(db_put_values(t, nullptr, "orid", 888L, nullptr), 0) << take_queue();
            std::string base = file_text(path);
            std::string torn = base;
            torn.replace(3 * rl, len / 2, neu.substr(0, len / 2));
            {
                int fd = open(path.c_str(), O_WRONLY);
                ASSERT_EQ(pwrite(fd, torn.data() + 3 * rl, len, static_cast<off_t>(3 * rl)), static_cast<ssize_t>(len));
                close(fd);
            }
            struct stat ts;
            ASSERT_EQ(stat(path.c_str(), &ts), 0);
            char *real = realpath(path.c_str(), nullptr);
            const std::string rp = std::string(real) + "-rollback";
            free(real);
            {
                const std::string rec = put_record(static_cast<off_t>(3 * rl), ts, old, neu);
                int fd = open(rp.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(pwrite(fd, rec.data(), rec.size(), 0), static_cast<ssize_t>(rec.size()));
                close(fd);
            }
            f.set(rp, "pread", nth, error, sticky);
            t.record = 5;
            const int rc = db_put_values(t, nullptr, "orid", 777L, nullptr);
            const long failed = f.failed();
            f.disarm();
            const std::string said = take_queue();
            db_close(d);
            ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &d), 0) << take_queue();
            long n = -1;
            db_get_property(db_locate(d, nullptr, "origin", nullptr, nullptr), DB_PROP_RECORD_COUNT, &n);
            db_close(d);
            take_queue();
            const std::string after = file_text(path);
            EXPECT_EQ(after.substr(3 * rl, len), old) << "row 3 left half new for good; put rc " << rc << ", "
                                                      << failed << " failed; said: " << said;
            if (failed == 0) break;
        }
    }
}

// A torn put's record beside the table when a reader opens it, one read of
// the record failing once: the look fails saying why, or shows the old
// bytes; the half-new row is never read as a row.
TEST(TabdbReadFaults, AReaderWhoseReadOfAPutsRecordFailsNeverReadsTheHalfNewRow)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    for (const char *mode : {"r", "r+"}) {
        for (long nth = 1; nth <= 4; nth++) {
            SCOPED_TRACE(std::string(mode) + ", EIO once at pread " + std::to_string(nth) + " of the record file");
            TempDir dir;
            const std::string path = dir.file("db.origin");
            const std::string text = origins(1, 10);
            const size_t rl = text.find('\n') + 1, len = rl - 1;
            const std::string old = text.substr(3 * rl, len);
            const std::string neu = origins(7, 4).substr(3 * rl, len);
            std::string torn = text;
            torn.replace(3 * rl, len / 2, neu.substr(0, len / 2));
            write_file(path, torn);
            struct stat ts;
            ASSERT_EQ(stat(path.c_str(), &ts), 0);
            char *real = realpath(path.c_str(), nullptr);
            const std::string rp = std::string(real) + "-rollback";
            free(real);
            write_file(rp, put_record(static_cast<off_t>(3 * rl), ts, old, neu));
            // What row 3 reads as: old, and as torn.
            long want_old = 0, want_torn = 0;
            for (int k = 0; k < 2; k++) {
                TempDir d2;
                write_file(d2.file("db.origin"), k ? torn : text);
                DbCursor d;
                ASSERT_EQ(db_open(d2.file("db").c_str(), "r", &d), 0);
                DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
                t.record = 3;
                db_get_values(t, nullptr, "orid", k ? &want_torn : &want_old, nullptr);
                db_close(d);
                take_queue();
            }
            f.set(rp, "pread", nth, "EIO", false);
            DbCursor d;
            ASSERT_EQ(db_open(dir.file("db").c_str(), mode, &d), 0) << take_queue();
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            std::vector<long> seen;
            for (int look = 0; look < 3; look++) {
                long n = -1;
                db_get_property(t, DB_PROP_RECORD_COUNT, &n);
                t.record = 3;
                long v = -1;
                db_get_values(t, nullptr, "orid", &v, nullptr);
                seen.push_back(v);
                usleep(20000);
            }
            const long failed = f.failed();
            f.disarm();
            const std::string said = take_queue();
            db_close(d);
            for (long s : seen) EXPECT_NE(s, want_torn) << "a half-new row read as a row; said: " << said;
            // Once the read works, the old row is read.
            EXPECT_EQ(seen.back(), want_old) << said;
            if (failed == 0) break;
        }
    }
}

// The same record whose look, open or examination fails once (an I/O
// error, not its mode): the half-new row is never read as a row.
TEST(TabdbReadFaults, ARecordThatCannotBeLookedAtNeverShowsTheHalfNewRow)
{
    ReadFaults f;
    REQUIRE_STAND_IN(f);
    for (const char *calls : {"stat", "open", "fstat"})
    for (const char *mode : {"r", "r+"})
    for (long nth = 1; nth <= 2; nth++) {
        TempDir dir;
        const std::string path = dir.file("db.origin");
        const std::string text = origins(1, 10);
        const size_t rl = text.find('\n') + 1, len = rl - 1;
        const std::string old = text.substr(3 * rl, len);
        const std::string neu = origins(7, 4).substr(3 * rl, len);
        std::string torn = text;
        torn.replace(3 * rl, len / 2, neu.substr(0, len / 2));
        write_file(path, torn);
        struct stat ts;
        ASSERT_EQ(stat(path.c_str(), &ts), 0);
        char *real = realpath(path.c_str(), nullptr);
        const std::string rp = std::string(real) + "-rollback";
        free(real);
        write_file(rp, put_record(static_cast<off_t>(3 * rl), ts, old, neu));
        long want_old = 0, want_torn = 0;
        for (int k = 0; k < 2; k++) {
            TempDir d2;
            write_file(d2.file("db.origin"), k ? torn : text);
            DbCursor d;
            ASSERT_EQ(db_open(d2.file("db").c_str(), "r", &d), 0);
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            t.record = 3;
            db_get_values(t, nullptr, "orid", k ? &want_torn : &want_old, nullptr);
            db_close(d);
            take_queue();
        }
        f.set(rp, calls, nth, "EIO", false);
        DbCursor d;
        int orc = db_open(dir.file("db").c_str(), mode, &d);
        DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        t.record = 3;
        long v = -1;
        int rc = db_get_values(t, nullptr, "orid", &v, nullptr);
        const long failed = f.failed();
        f.disarm();
        const std::string said = take_queue();
        db_close(d);
        if (failed > 0)
            EXPECT_NE(v, want_torn) << calls << " " << mode << " at call " << nth << ": a half-new row read as a row ("
                                    << orc << ", " << rc << "); said: " << said;
    }
}

// Table files changed under a reader by another process: rewritten on the
// same inode (also longer than before), cut short under the reader's
// mapping, and rewritten in a loop while rows are read.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

// Writes the whole text over the file on the same inode: cut to nothing,
// then written again.
void rewrite_same_inode(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
}

long find_orid(DbCursor table, DbCursor scratch, long orid, SearchCache **cache, std::vector<long> *rows)
{
    ItemList *kl = list_of_strings("orid", nullptr);
    ItemList *result = nullptr;
    db_put_values(scratch, nullptr, "orid", orid, nullptr);
    long n = db_find_matches(scratch, table, &kl, &kl, cache, &result);
    *rows = items(result);
    list_free(result, nullptr);
    list_free(kl, free);
    return n;
}

} // namespace

TEST(TabdbStorage, RewrittenOnTheSameInodeIsReadAsItsNewRows)
{
    TempDir dir;
    const std::string path = dir.file("db.origin");
    write_file(path, origins(1, 40));
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    SearchCache *cache = nullptr;
    std::vector<long> rows;
    ASSERT_EQ(find_orid(t, s, 100007, &cache, &rows), 1) << take_queue();
    EXPECT_EQ(rows, std::vector<long>{7});

    // Cut and written again, each time with other rows: shorter, the same
    // length, and longer (which must not pass for rows appended to the old).
    for (long g : {2L, 3L, 4L}) {
        const long n = g == 2 ? 25 : g == 3 ? 25 : 60;
        rewrite_same_inode(path, origins(g, n));
        long count = 0;
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0);
        EXPECT_EQ(count, n) << "generation " << g;
        for (long r : {0L, 7L, n - 1}) {
            DbCursor c = t;
            c.record = r;
            long orid = 0, evid = 0;
            ASSERT_EQ(db_get_values(c, nullptr, "orid", &orid, "evid", &evid, nullptr), 0) << take_queue();
            EXPECT_EQ(orid, g * 100000 + r);
            EXPECT_EQ(evid, g);
        }
        // The search cache made for the old rows finds the new ones only.
        EXPECT_EQ(find_orid(t, s, (g - 1) * 100000 + 7, &cache, &rows), 0) << "generation " << g;
        ASSERT_EQ(find_orid(t, s, g * 100000 + 7, &cache, &rows), 1) << take_queue();
        EXPECT_EQ(rows, std::vector<long>{7});
    }

    // Rows appended afterwards are still taken incrementally.
    append_file(path, origins(5, 3));
    ASSERT_EQ(find_orid(t, s, 500002, &cache, &rows), 1) << take_queue();
    EXPECT_EQ(rows, std::vector<long>{62});
    ASSERT_EQ(find_orid(t, s, 400059, &cache, &rows), 1);
    EXPECT_EQ(rows, std::vector<long>{59});
    search_cache_free(&cache);
    db_close(db);
}

// A batch of row reads looks at the files once, at its end: a row changed
// in place, rows appended or the file rewritten while the batch was open
// make the batch report a change; nothing done in between reports none.
// Nested batches hand their files to the outer one.
TEST(TabdbStorage, BatchOfRowReadsReportsChangesAtItsEnd)
{
    TempDir dir;
    const std::string path = dir.file("db.origin");
    const long n = 40;
    const std::string first = origins(1, n), second = origins(2, n);
    const long reclen = static_cast<long>(first.size()) / n;
    DbCursor db;
    write_file(path, first);
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    auto read_all = [&](long *sum) {
        *sum = 0;
        for (long r = 0; r < n; r++) {
            DbCursor c = t;
            c.record = r;
            long orid = 0;
            if (db_get_values(c, nullptr, "orid", &orid, nullptr) != 0) return false;
            *sum += orid;
        }
        return true;
    };
    auto in_place = [&]() {
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, second.data() + 7 * reclen, static_cast<size_t>(reclen), 7 * reclen), reclen);
        close(fd);
    };
    struct Case {
        const char *what;
        std::function<void()> change; // between the reads and the batch's end
        int want;
    } cases[] = {
        {"nothing changed", [] {}, 1},
        {"a row changed in place", in_place, 0},
        {"a row appended", [&] { append_file(path, origins(3, 1)); }, 0},
        {"the file rewritten", [&] { rewrite_same_inode(path, second); }, 0},
    };
    for (const Case &k : cases) {
        rewrite_same_inode(path, first);
        long count = 0;
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0);
        // File times have the kernel's clock tick: changes must come later.
        usleep(20000);
        DbReadBatch *batch = db_batch_begin();
        ASSERT_NE(batch, nullptr);
        long sum = 0;
        EXPECT_TRUE(read_all(&sum)) << k.what << ": " << take_queue();
        EXPECT_EQ(sum, n * 100000 + n * (n - 1) / 2) << k.what;
        k.change();
        EXPECT_EQ(db_batch_end(batch), k.want) << k.what;
    }

    // Nested: the inner batch ends before the change, the outer one sees it
    // in the file that only the inner batch read.
    rewrite_same_inode(path, first);
    long count = 0, sum = 0;
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0);
    usleep(20000);
    DbReadBatch *outer = db_batch_begin(), *inner = db_batch_begin();
    ASSERT_TRUE(read_all(&sum)) << take_queue();
    EXPECT_EQ(db_batch_end(outer), DB_INVALID) << "the outer batch ended before the inner one";
    EXPECT_NE(take_queue().find("db_batch_end: not the innermost"), std::string::npos);
    EXPECT_EQ(db_batch_end(inner), 1);
    in_place();
    EXPECT_EQ(db_batch_end(outer), 0);
    // Without a batch every row is checked as it is read.
    EXPECT_EQ(db_batch_end(nullptr), 1);

    // A table with no file (a catalogue without its optional tables) is
    // no change while it stays without one; a file made meanwhile is.
    DbCursor none = db_locate(db, nullptr, "netmag", nullptr, nullptr);
    for (bool made : {false, true}) {
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0);
        usleep(20000);
        DbReadBatch *batch = db_batch_begin();
        ASSERT_NE(batch, nullptr);
        unsigned long long mark = 0;
        long *rows = nullptr, changed = 0;
        EXPECT_EQ(db_rows_changed(none, &mark, &rows, &changed), 0) << take_queue();
        free(rows);
        ASSERT_TRUE(read_all(&sum)) << take_queue();
        if (made) write_file(dir.file("db.netmag"), "");
        EXPECT_EQ(db_batch_end(batch), made ? 0 : 1) << (made ? "a file made" : "still no file");
    }
    db_close(db);
}

// A file cut short under the mapping: reading the pages past its new end
// (also through the raw records) gives zeros, not a crash; the table then
// follows the file again.
TEST(TabdbStorage, FileCutShortUnderTheMapping)
{
    TempDir dir;
    const std::string path = dir.file("db.origin");
    const long n = 2000; // many pages
    write_file(path, origins(1, n));
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long reclen = 0, count = 0;
    const char *records = nullptr;
    ASSERT_EQ(db_get_property(t, DB_PROP_343, &reclen), 0);
    ASSERT_EQ(db_get_property(t, DB_PROP_346, &records), 0);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records[(n - 1) * reclen + reclen - 1], '\n');

    rewrite_same_inode(path, origins(2, 3));
    // Another process's view of the raw records, still holding the block.
    volatile char last = records[(n - 1) * reclen];
    EXPECT_EQ(last, '\0');
    // Rows past the new end fail with a message; the rows there are the new.
    DbCursor c = t;
    c.record = n - 1;
    long orid = 0;
    EXPECT_EQ(db_get_values(c, nullptr, "orid", &orid, nullptr), DB_INVALID);
    EXPECT_FALSE(take_queue().empty());
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0);
    EXPECT_EQ(count, 3);
    c.record = 2;
    ASSERT_EQ(db_get_values(c, nullptr, "orid", &orid, nullptr), 0) << take_queue();
    EXPECT_EQ(orid, 200002);

    // Written long again: the whole file is readable once more.
    rewrite_same_inode(path, origins(3, n));
    c.record = n - 1;
    ASSERT_EQ(db_get_values(c, nullptr, "orid", &orid, nullptr), 0) << take_queue();
    EXPECT_EQ(orid, 300000 + n - 1);
    ASSERT_EQ(db_get_property(t, DB_PROP_346, &records), 0);
    EXPECT_EQ(records[(n - 1) * reclen + reclen - 1], '\n');
    db_close(db);
}

// Another process cuts and rewrites the table, and overwrites rows in place,
// as fast as it can while this one reads: every read gives a whole row of
// one generation or fails with a message; none crashes or mixes two rows.
TEST(TabdbStorage, WriterThatTruncatesInALoop)
{
    TempDir dir;
    const std::string path = dir.file("db.origin");
    const long n = 300;
    std::vector<std::string> texts;
    for (long g = 1; g <= 8; g++) texts.push_back(origins(g, g % 2 ? n : n / 3));
    write_file(path, texts[0]);
    const long reclen = static_cast<long>(texts[0].size()) / n;
    // A row rewritten in place is spoilt first in its orid (every check
    // reads it): a writer held inside its copy of a row (a processor taken
    // away in the middle, as a loaded machine does) leaves in the file
    // itself a row half old and half new that no reader can tell from a
    // row; spoilt, that row cannot be read while it is written, and one
    // byte makes it whole.
    const size_t mark = texts[0].find("100000");
    ASSERT_LT(mark, static_cast<size_t>(reclen));
    std::vector<std::string> spoilt = texts;
    for (std::string &text : spoilt)
        for (size_t at = mark; at < text.size(); at += static_cast<size_t>(reclen)) text[at] = 'x';

    const long page = sysconf(_SC_PAGESIZE);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Plain system calls only between fork and exit.
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) _exit(2);
        for (unsigned k = 0;; k++) {
            const std::string &text = texts[k % texts.size()], &text_spoilt = spoilt[k % texts.size()];
            if (k % 3 == 0) {
                if (ftruncate(fd, 0) != 0) _exit(3);
                if (pwrite(fd, text.data(), text.size(), 0) < 0) _exit(4);
            } else {
                // Rows overwritten in place, one by one. A row that lies
                // across two pages is, in the file itself, half written
                // while the writer is held between the pages (the kernel
                // copies a page at a time, and the file's time moved before
                // the first): no reader can tell it from a row, so such
                // rows change only with the rewrites.
                for (long r = 0; r + 1 < static_cast<long>(text.size()) / reclen; r += 7) {
                    if ((r * reclen) / page != (r * reclen + reclen - 1) / page) continue;
                    const off_t at = r * reclen, at_mark = at + static_cast<off_t>(mark);
                    if (pwrite(fd, "x", 1, at_mark) < 0 ||
                        pwrite(fd, text_spoilt.data() + at, static_cast<size_t>(reclen), at) < 0 ||
                        pwrite(fd, text.data() + at_mark, 1, at_mark) < 0)
                        _exit(5);
                }
            }
        }
    }

    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    SearchCache *cache = nullptr;
    long good = 0, failed = 0, mixed = 0, batches = 0;
    std::string bad;
    // 1.5 s of reads, longer (up to 15 s) on a loaded machine until enough
    // reads came through between the writer's changes to mean something.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(1500), last = start + std::chrono::seconds(15);
    for (long k = 0;; k++) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= last || (now >= end && good > 100)) break;
        DbCursor c = t;
        c.record = (k * 37) % n;
        long orid = 0, evid = 0, nass = 0;
        char auth[32] = "";
        if (db_get_values(c, nullptr, "orid", &orid, "evid", &evid, "nass", &nass, "auth", auth, nullptr) == 0) {
            good++;
            if (orid != evid * 100000 + c.record || nass != c.record % 1000 || auth != "G" + std::to_string(evid)) {
                mixed++;
                bad = std::to_string(orid) + " " + std::to_string(evid) + " " + std::to_string(nass) + " " + auth;
            }
        } else {
            failed++;
        }
        char row[1024];
        if (db_get_record(c, row, sizeof row) == 0) {
            good++;
            std::string text(row);
            // The row must be one of the rows written there, or one being
            // written in place (spoilt while it is).
            bool known = text.size() > mark && text[mark] == 'x';
            for (const std::string &g : texts)
                if (static_cast<long>(g.size()) > c.record * reclen &&
                    g.compare(static_cast<size_t>(c.record * reclen), static_cast<size_t>(reclen - 1), text) == 0)
                    known = true;
            if (!known) {
                mixed++;
                bad = text;
            }
        } else {
            failed++;
        }
        if (k % 16 == 0) {
            // A selection reads every row under one lock: none may mix.
            DbCursor v = db_select(t, "orid != evid * 100000 + nass", nullptr);
            long selected = 0;
            if (v.table != DB_INVALID) {
                if (db_get_property(v, DB_PROP_RECORD_COUNT, &selected) == 0 && selected > 0) {
                    mixed++;
                    bad = "a selection of " + std::to_string(selected) + " mixed rows";
                }
                db_free_view(v);
            }
        }
        if (k % 16 == 8) {
            // Rows read under one batch: when the batch reports no change,
            // none may mix two generations.
            DbReadBatch *batch = db_batch_begin();
            std::string mixed_here;
            for (long i = 0; i < 20; i++) {
                DbCursor b = t;
                b.record = (k + i * 13) % (n / 3);
                long orid = 0, evid = 0, nass = 0;
                char auth[32] = "";
                if (db_get_values(b, nullptr, "orid", &orid, "evid", &evid, "nass", &nass, "auth", auth, nullptr) != 0)
                    continue;
                if (orid != evid * 100000 + b.record || nass != b.record % 1000 || auth != "G" + std::to_string(evid))
                    mixed_here = std::to_string(orid) + " " + std::to_string(evid) + " " + auth;
            }
            if (db_batch_end(batch) == 1) {
                batches++;
                if (!mixed_here.empty()) {
                    mixed++;
                    bad = "in a batch: " + mixed_here;
                }
            }
        }
        std::vector<long> rows;
        long g = 1 + k % 8, r = k % (n / 3);
        if (find_orid(t, s, g * 100000 + r, &cache, &rows) > 1) {
            mixed++;
            bad = "orid " + std::to_string(g * 100000 + r) + " found at";
            for (long at : rows) bad += " " + std::to_string(at);
        }
        long count = 0;
        if (db_get_property(t, DB_PROP_RECORD_COUNT, &count) == 0 && count > n) {
            mixed++;
            bad = "a count of " + std::to_string(count) + " rows";
        }
        log_clear_queue(0);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped early, status " << status;
    EXPECT_EQ(mixed, 0) << "last bad row: " << bad;
    EXPECT_GT(good, 100);
    std::printf("reads: %ld good, %ld failed; %ld unchanged batches\n", good, failed, batches);
    search_cache_free(&cache);
    db_close(db);
}

// Many rows indexed at once (read by several threads): the same matches as
// row by row, malformed rows and unreadable keys left out, appended rows
// taken in afterwards.
TEST(TabdbStorage, LargeTableIndexedAtOnce)
{
    TempDir dir;
    const long n = 100000;
    DbCursor mem = db_temporary("css3.0");
    DbCursor f = db_locate(mem, nullptr, "origin", "orid", nullptr);
    long orid_at = 0, orid_w = 0, time_at = 0, time_w = 0, ld_at = 0, ld_w = 0;
    ASSERT_EQ(db_get_property(f, DB_PROP_345, &orid_at), 0);
    ASSERT_EQ(db_get_property(f, DB_PROP_324, &orid_w), 0);
    f = db_locate(mem, nullptr, "origin", "time", nullptr);
    ASSERT_EQ(db_get_property(f, DB_PROP_345, &time_at), 0);
    ASSERT_EQ(db_get_property(f, DB_PROP_324, &time_w), 0);
    f = db_locate(mem, nullptr, "origin", "lddate", nullptr);
    ASSERT_EQ(db_get_property(f, DB_PROP_345, &ld_at), 0);
    ASSERT_EQ(db_get_property(f, DB_PROP_324, &ld_w), 0);
    const std::string blank = css_row("origin", {});
    auto put = [](std::string &row, long at, long w, const std::string &text) {
        row.replace(static_cast<size_t>(at), static_cast<size_t>(w), std::string(static_cast<size_t>(w) - text.size(), ' ') + text);
    };
    auto row = [&](long i) {
        std::string r = blank;
        put(r, orid_at, orid_w, std::to_string(i % 50000 + 1)); // every orid twice
        put(r, time_at, time_w, std::to_string(1000000000L + i * 10) + ".00000");
        put(r, ld_at, ld_w, std::to_string(1000000000L + i * 10 + 5) + ".00000");
        return r + "\n";
    };
    std::string text;
    text.reserve(static_cast<size_t>(n) * (blank.size() + 1));
    for (long i = 0; i < n; i++) text += row(i);
    const size_t rl = blank.size() + 1;
    text[777 * rl + 3] = '\n';                                   // a row broken in two
    text.replace(888 * rl + static_cast<size_t>(orid_at), static_cast<size_t>(orid_w), std::string(static_cast<size_t>(orid_w), 'x')); // no number
    write_file(dir.file("db.origin"), text);

    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    SearchCache *cache = nullptr;
    std::vector<long> rows;
    struct Case {
        long orid;
        std::vector<long> want;
    };
    for (const Case &c : std::vector<Case>{{1, {0, 50000}}, {778, {50777}}, {889, {50888}}, {50000, {49999, 99999}}, {50001, {}}}) {
        find_orid(t, s, c.orid, &cache, &rows);
        EXPECT_EQ(rows, c.want) << "orid " << c.orid;
    }
    // A range element: time inside time::lddate.
    ItemList *kl = list_of_strings("time", nullptr), *tl = list_of_strings("time::lddate", nullptr);
    SearchCache *rc = nullptr;
    ItemList *result = nullptr;
    for (long i : {0L, 12345L, 777L, n - 1}) {
        db_put_values(s, nullptr, "time", 1000000000.0 + static_cast<double>(i) * 10 + 2, nullptr);
        db_find_matches(s, t, &kl, &tl, &rc, &result);
        EXPECT_EQ(items(result), i == 777 ? std::vector<long>{} : std::vector<long>{i}) << "row " << i;
        list_free(result, nullptr);
    }
    // Rows appended later join the same indexes.
    append_file(dir.file("db.origin"), row(n + 49999)); // orid 50000 again
    find_orid(t, s, 50000, &cache, &rows);
    EXPECT_EQ(rows, (std::vector<long>{49999, 99999, n}));
    take_queue();
    list_free(kl, free);
    list_free(tl, free);
    search_cache_free(&rc);
    search_cache_free(&cache);
    db_close(db);

    // The same rows, the last without its newline: every key is found where
    // it is (rows read in blocks must keep their places across the blocks'
    // edges), the broken rows are left out and the last row counts.
    text.pop_back();
    write_file(dir.file("db2.origin"), text);
    ASSERT_EQ(db_open(dir.file("db2").c_str(), "r", &db), 0) << take_queue();
    t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    long wrong = 0;
    for (long orid = 1; orid <= 50000; orid++) {
        find_orid(t, s, orid, &cache, &rows);
        std::vector<long> want;
        for (long r : {orid - 1, orid - 1 + 50000})
            if (r != 777 && r != 888) want.push_back(r);
        if (rows != want && wrong++ < 5) ADD_FAILURE() << "orid " << orid << ": " << rows.size() << " rows";
    }
    EXPECT_EQ(wrong, 0);
    take_queue();
    search_cache_free(&cache);
    db_close(db);
    db_close(mem);
}

// A line of another width than the table's rows (a row cut short or written
// too long, alone or one of each) is a bad row of its own: the rows after it
// keep their numbers and are read, found and counted as written, also rows
// appended later by another writer or through the database; a row of zeros
// stays a bad row in its place; mending the line brings the row back. Two
// lines whose widths make up for each other are found when they come after
// the first look at the file (rows there before are taken to be in place
// when the last row is).
TEST(TabdbStorage, LineOfAnotherWidthSpoilsOnlyItsOwnRow)
{
    const long n = 200;
    const std::string good = origins(1, n);
    const size_t rl = good.size() / static_cast<size_t>(n);
    auto cut = [&](std::string text, long r) { return text.erase(static_cast<size_t>(r) * rl + 50, 1); };
    // After a row cut short by one, a later row is one place earlier.
    auto widen = [&](std::string text, long r, long before) {
        return text.insert(static_cast<size_t>(r) * rl - static_cast<size_t>(before) + 50, "7");
    };
    auto zeros = [&](std::string text, long r, long before) {
        return text.replace(static_cast<size_t>(r) * rl - static_cast<size_t>(before), rl, std::string(rl, '\0'));
    };
    struct Case {
        const char *name;
        std::string text;
        std::vector<long> bad;
        long first; // rows in the file at the first look; the rest come after
    };
    const Case cases[] = {
        {"row cut short", cut(good, 40), {40}, n},
        {"row too long", widen(good, 40, 0), {40}, n},
        {"one of each, appended", widen(cut(good, 40), 120, 1), {40, 120}, 30},
        {"cut short, then a row of zeros", zeros(cut(good, 40), 100, 1), {40, 100}, n},
        {"last row cut short", cut(good, n - 1), {n - 1}, n},
        {"row two bytes short", cut(cut(good, 40), 40), {40}, n},
        {"three rows a byte short", cut(cut(cut(good, 40), 80), 120), {40, 80, 120}, n},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("db.origin");
        write_file(path, c.first < n ? c.text.substr(0, static_cast<size_t>(c.first) * rl) : c.text);
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &db), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        if (c.first < n) {
            DbCursor c0 = t;
            c0.record = 0;
            long orid = 0;
            ASSERT_EQ(db_get_values(c0, nullptr, "orid", &orid, nullptr), 0) << take_queue();
            append_file(path, c.text.substr(static_cast<size_t>(c.first) * rl));
        }
        DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        SearchCache *cache = nullptr;
        // Every row as written; rows is how many the table should have.
        auto check = [&](long rows, const std::vector<long> &bad, const char *when) {
            SCOPED_TRACE(when);
            long count = 0;
            ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0) << take_queue();
            EXPECT_EQ(count, rows);
            for (long r = 0; r < rows; r++) {
                const bool is_bad = std::find(bad.begin(), bad.end(), r) != bad.end();
                const long orid = r < n ? 100000 + r : 200000 + r - n;
                DbCursor c = t;
                c.record = r;
                long got = 0;
                char text[1024];
                if (is_bad) {
                    EXPECT_LT(db_get_values(c, nullptr, "orid", &got, nullptr), 0) << "row " << r;
                    EXPECT_LT(db_get_record(c, text, sizeof text), 0) << "row " << r;
                    EXPECT_NE(take_queue().find("row " + std::to_string(r) + " of table origin is malformed"),
                              std::string::npos);
                } else {
                    EXPECT_EQ(db_get_values(c, nullptr, "orid", &got, nullptr), 0) << "row " << r << take_queue();
                    EXPECT_EQ(got, orid) << "row " << r;
                }
                std::vector<long> found;
                find_orid(t, s, orid, &cache, &found);
                EXPECT_EQ(found, is_bad ? std::vector<long>{} : std::vector<long>{r}) << "orid " << orid;
            }
        };
        check(n, c.bad, "as written");
        // Another writer appends two rows and half a third; then a row is
        // added through the database.
        const std::string more = origins(2, 4);
        append_file(path, more.substr(0, 2 * rl + rl / 2));
        check(n + 2, c.bad, "appended by another writer");
        append_file(path, more.substr(2 * rl + rl / 2, rl - rl / 2));
        EXPECT_EQ(db_add_record(t, more.substr(3 * rl, rl - 1).c_str()), n + 3) << take_queue();
        check(n + 4, c.bad, "added");
        // The bad lines mended.
        write_file(path, good + more);
        check(n + 4, {}, "mended");
        search_cache_free(&cache);
        db_close(db);
    }
    take_queue();
}

// A row rewritten a byte short and a later one a byte long leave the file a
// whole number of rows long, and every line end after the pair where it
// was: the two rows are bad and the rows between them are read where they
// are, never a byte off. The same whether the lines were there when the
// file was first read or were written over it in place while it is read,
// and whichever of the rows is read first.
TEST(TabdbStorage, LinesOfOtherWidthsThatCancelOutSpoilOnlyTheirRows)
{
    const long n = 200;
    const std::string good = origins(1, n);
    const size_t rl = good.size() / static_cast<size_t>(n);
    // Row r changed by `by` bytes (cut when negative, widened otherwise),
    // counted in the text as it stands after `shift` bytes of earlier changes.
    auto change = [&](std::string text, long r, int by, int shift) {
        const size_t at = static_cast<size_t>(r) * rl + static_cast<size_t>(static_cast<long>(shift)) + 50;
        return by < 0 ? text.erase(at, static_cast<size_t>(-by)) : text.insert(at, static_cast<size_t>(by), '7');
    };
    struct Case {
        const char *name;
        std::string text;
        std::vector<long> bad;
    };
    const Case cases[] = {
        {"short, good, long", change(change(good, 40, -1, 0), 42, 1, -1), {40, 42}},
        {"long, good, short", change(change(good, 40, 1, 0), 42, -1, 1), {40, 42}},
        {"short, long next to it", change(change(good, 40, -1, 0), 41, 1, -1), {40, 41}},
        {"two short, far apart from the two long", change(change(change(change(good, 10, -1, 0), 11, -1, -1), 150, 1, -2), 151, 1, -1), {10, 11, 150, 151}},
        {"three bytes short, three long", change(change(good, 0, -3, 0), 5, 3, -3), {0, 5}},
        {"short and long, then the last row long and short", change(change(change(change(good, 40, -1, 0), 42, 1, -1), n - 2, 1, 0), n - 1, -1, 1), {40, 42, n - 2, n - 1}},
    };
    for (const Case &c : cases)
        for (int in_place = 0; in_place < 2; in_place++)
            for (int descending = 0; descending < 2; descending++) {
                SCOPED_TRACE(std::string(c.name) + (in_place ? ", written in place" : ", at the first reading") +
                             (descending ? ", read from the end" : ""));
                ASSERT_EQ(c.text.size(), good.size());
                TempDir dir;
                const std::string path = dir.file("db.origin");
                write_file(path, in_place ? good : c.text);
                DbCursor db;
                ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &db), 0) << take_queue();
                DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
                DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
                SearchCache *cache = nullptr;
                auto check = [&](const std::vector<long> &bad, bool rows_first, const char *when) {
                    SCOPED_TRACE(when);
                    long count = 0;
                    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0) << take_queue();
                    EXPECT_EQ(count, n);
                    for (int pass = 0; pass < 2; pass++) {
                        if ((pass == 0) != rows_first) {
                            // Through an index over the table.
                            for (long k = 0; k < n; k++) {
                                const long r = descending ? n - 1 - k : k;
                                const bool is_bad = std::find(bad.begin(), bad.end(), r) != bad.end();
                                std::vector<long> found;
                                find_orid(t, s, 100000 + r, &cache, &found);
                                EXPECT_EQ(found, is_bad ? std::vector<long>{} : std::vector<long>{r}) << "row " << r;
                            }
                            continue;
                        }
                        for (long k = 0; k < n; k++) {
                            const long r = descending ? n - 1 - k : k;
                            const bool is_bad = std::find(bad.begin(), bad.end(), r) != bad.end();
                            DbCursor row = t;
                            row.record = r;
                            long orid = 0, nass = 0;
                            char auth[32] = "";
                            char text[1024];
                            if (is_bad) {
                                EXPECT_LT(db_get_values(row, nullptr, "orid", &orid, nullptr), 0) << "row " << r;
                                EXPECT_LT(db_get_record(row, text, sizeof text), 0) << "row " << r;
                            } else {
                                EXPECT_EQ(db_get_values(row, nullptr, "orid", &orid, "nass", &nass, "auth", auth, nullptr), 0)
                                    << "row " << r << take_queue();
                                EXPECT_EQ(orid, 100000 + r) << "row " << r;
                                EXPECT_EQ(nass, r % 1000) << "row " << r;
                                EXPECT_STREQ(auth, "G1") << "row " << r;
                                ASSERT_GE(db_get_record(row, text, sizeof text), 0) << "row " << r << take_queue();
                                EXPECT_EQ(std::string(text) + "\n", good.substr(static_cast<size_t>(r) * rl, rl)) << "row " << r;
                            }
                        }
                    }
                    take_queue();
                };
                if (in_place) {
                    check({}, descending != 0, "as first written");
                    overwrite_in_place(path, c.text, 1);
                }
                check(c.bad, descending == 0, "spoilt");
                overwrite_in_place(path, good, 1);
                check({}, descending == 0, "mended");
                search_cache_free(&cache);
                db_close(db);
            }
    take_queue();
}

// Rows rewritten in place at random, many steps of several changes each:
// rows made shorter and others longer by as many bytes (the file keeps its
// size), some mended. After each step every row is read, in a random
// order, by its number and through an index, and compared with what the
// lines of the file say: a line of a record's width is its row, any other
// line a bad row.
TEST(TabdbStorage, RandomRowsOfOtherWidthsWrittenInPlace)
{
    const long n = 120;
    const std::string good = origins(1, n);
    const size_t rl = good.size() / static_cast<size_t>(n);
    std::mt19937 rng(59);
    auto pick = [&](long m) { return static_cast<long>(std::uniform_int_distribution<long>(0, m - 1)(rng)); };
    TempDir dir;
    const std::string path = dir.file("db.origin");
    write_file(path, good);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    SearchCache *cache = nullptr;
    std::vector<int> delta(static_cast<size_t>(n), 0); // bytes added to each row; they sum to zero
    for (int step = 0; step < 40; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        for (int change = 1 + pick(3); change > 0; change--) {
            std::vector<long> spoilt;
            for (long r = 0; r < n; r++)
                if (delta[static_cast<size_t>(r)] != 0) spoilt.push_back(r);
            if (!spoilt.empty() && pick(3) == 0) {
                // A row mended: what it was off goes to another spoilt row.
                const long a = spoilt[static_cast<size_t>(pick(static_cast<long>(spoilt.size())))];
                long b = a;
                while (b == a) b = spoilt[static_cast<size_t>(pick(static_cast<long>(spoilt.size())))];
                delta[static_cast<size_t>(b)] += delta[static_cast<size_t>(a)];
                delta[static_cast<size_t>(a)] = 0;
            } else if (pick(8) == 0) {
                std::fill(delta.begin(), delta.end(), 0);
            } else {
                const long a = pick(n), b = pick(n);
                const int d = 1 + static_cast<int>(pick(3));
                if (a == b || delta[static_cast<size_t>(a)] - d < -20 || delta[static_cast<size_t>(b)] + d > 20) continue;
                delta[static_cast<size_t>(a)] -= d;
                delta[static_cast<size_t>(b)] += d;
            }
        }
        std::string text;
        for (long r = 0; r < n; r++) {
            std::string line = good.substr(static_cast<size_t>(r) * rl, rl);
            const int d = delta[static_cast<size_t>(r)];
            if (d < 0) line.erase(50, static_cast<size_t>(-d));
            else line.insert(50, static_cast<size_t>(d), '7');
            text += line;
        }
        ASSERT_EQ(text.size(), good.size());
        overwrite_in_place(path, text, 1);
        // Counting the rows follows the file, as a reader does before it reads.
        long count = 0;
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0) << take_queue();
        ASSERT_EQ(count, n);
        std::vector<long> order(static_cast<size_t>(n));
        for (long r = 0; r < n; r++) order[static_cast<size_t>(r)] = r;
        std::shuffle(order.begin(), order.end(), rng);
        const bool index_first = pick(2) == 0;
        for (int pass = 0; pass < 2; pass++)
            for (long r : order) {
                const bool is_bad = delta[static_cast<size_t>(r)] != 0;
                if ((pass == 0) == index_first) {
                    std::vector<long> found;
                    find_orid(t, s, 100000 + r, &cache, &found);
                    EXPECT_EQ(found, is_bad ? std::vector<long>{} : std::vector<long>{r}) << "row " << r;
                    continue;
                }
                DbCursor row = t;
                row.record = r;
                long orid = 0;
                const int got = db_get_values(row, nullptr, "orid", &orid, nullptr);
                if (is_bad) {
                    EXPECT_LT(got, 0) << "row " << r;
                } else {
                    EXPECT_EQ(got, 0) << "row " << r << take_queue();
                    EXPECT_EQ(orid, 100000 + r) << "row " << r;
                }
            }
        take_queue();
        if (HasFailure()) break;
    }
    search_cache_free(&cache);
    db_close(db);
    take_queue();
}

// A row between two lines of other widths that cancel out, or after a row
// of zeros that kept its line end, is written where it stands, even when
// the write is the first look at it.
TEST(TabdbStorage, RowBetweenLinesOfOtherWidthsIsWrittenInItsPlace)
{
    const long n = 60;
    const std::string good = origins(1, n);
    const size_t rl = good.size() / static_cast<size_t>(n);
    std::string pair = good;
    pair.erase(40 * rl + 50, 1);
    pair.insert(43 * rl - 1 + 50, "7");
    std::string zeros = pair;
    zeros.replace(45 * rl, rl - 1, std::string(rl - 1, '\0'));
    struct Case {
        const char *name;
        std::string text;
        long row; // the row written
    };
    const Case cases[] = {
        {"between a line a byte short and one a byte long", pair, 41},
        {"after a row of zeros that kept its line end", zeros, 46},
    };
    for (const Case &c : cases)
        for (int read_first = 0; read_first < 2; read_first++) {
            SCOPED_TRACE(std::string(c.name) + (read_first ? ", every row read first" : ""));
            TempDir dir;
            const std::string path = dir.file("db.origin");
            write_file(path, c.text);
            DbCursor db;
            ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &db), 0) << take_queue();
            DbCursor row = db_locate(db, nullptr, "origin", nullptr, nullptr);
            for (long r = 0; read_first && r < n; r++) {
                // The rows are found by their line ends from the first one
                // seen out of its place on.
                row.record = r;
                long orid = 0;
                db_get_values(row, nullptr, "orid", &orid, nullptr);
            }
            take_queue();
            row.record = c.row;
            ASSERT_EQ(db_put_values(row, nullptr, "auth", "W41", nullptr), 0) << take_queue();
            std::string want = c.text;
            const size_t line = static_cast<size_t>(c.row) * rl;
            const size_t at = line + want.substr(line, rl).find("G1 ");
            want.replace(at, 3, "W41");
            EXPECT_EQ(read_file(path), want);
            char auth[32] = "";
            EXPECT_EQ(db_get_values(row, nullptr, "auth", auth, nullptr), 0) << take_queue();
            EXPECT_STREQ(auth, "W41");
            long count = 0;
            ASSERT_EQ(db_get_property(row, DB_PROP_RECORD_COUNT, &count), 0) << take_queue();
            EXPECT_EQ(count, n);
            db_close(db);
        }
    take_queue();
}

// Two rows cut short whose parts add up to one row (two writers killed
// mid-row, each followed by a whole row) leave a file a whole number of rows
// long whose last row ends in its place. A followed table (db_rows_changed,
// an index) reads every byte from the first look on: the count it gives is
// the one of the line ends from then on, and neither reads nor later looks
// make it fall. The two lines that hold a part are bad rows; the whole
// rows around and after them read as written.
TEST(TabdbStorage, PartsOfRowsThatAddUpToARowAreCountedByLineEndsFromTheFirstFollowedLook)
{
    const long n = 40;
    const std::string good = origins(1, n);
    const size_t rl = good.size() / static_cast<size_t>(n);
    const std::string whole = origins(2, 3);
    struct Case {
        const char *name;
        size_t part;    // bytes of the first row cut short
        long first_at;  // whole rows before the first part (n: at the end)
    };
    const Case cases[] = {
        {"a byte and all but a byte", 1, n},
        {"two halves", rl / 2, n},
        {"all but two bytes and two", rl - 2, n},
        {"the first part among the rows", 17, 25},
    };
    for (const Case &c : cases)
        for (int follow = 0; follow < 2; follow++) {
            SCOPED_TRACE(std::string(c.name) + (follow ? ", followed by db_rows_changed" : ", followed by an index"));
            // rows ... part A, whole row, ... part B, whole row
            std::string text = good.substr(0, static_cast<size_t>(c.first_at) * rl);
            const std::string w0 = whole.substr(0, rl), w1 = whole.substr(rl, rl), w2 = whole.substr(2 * rl, rl);
            text += w0.substr(0, c.part) + w1;
            text += good.substr(static_cast<size_t>(c.first_at) * rl);
            text += w0.substr(0, rl - c.part) + w2;
            ASSERT_EQ(text.size() % rl, 0u);
            // The rows as their line ends make them: two long lines.
            const long lines = n + 2;
            TempDir dir;
            write_file(dir.file("db.origin"), text);
            DbCursor db;
            ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
            DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
            long count = -1;
            if (follow) {
                unsigned long long mark = 0;
                long *rows = nullptr, k = 0;
                count = db_rows_changed(t, &mark, &rows, &k);
                free(rows);
            } else {
                DbCursor key = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
                ASSERT_EQ(db_put_values(key, nullptr, "orid", 200001L, nullptr), 0);
                ItemList *k = list_new(1), *tk = list_new(1), *found = nullptr;
                list_push(k, strdup("orid"));
                list_push(tk, strdup("orid"));
                SearchCache *cache = nullptr;
                EXPECT_EQ(db_find_matches(key, t, &k, &tk, &cache, &found), 0) << "the row holding a part";
                list_free(found, nullptr);
                search_cache_free(&cache);
                list_free(k, free);
                list_free(tk, free);
                ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0);
            }
            EXPECT_EQ(count, lines);
            const long bad_a = c.first_at, bad_b = n + 1;
            for (int pass = 0; pass < 2; pass++)
                for (long r = 0; r < lines; r++) {
                    DbCursor row = t;
                    row.record = r;
                    long orid = -1;
                    const int got = db_get_values(row, nullptr, "orid", &orid, nullptr);
                    if (r == bad_a || r == bad_b) {
                        EXPECT_LT(got, 0) << "row " << r;
                    } else {
                        EXPECT_EQ(got, 0) << "row " << r;
                        EXPECT_EQ(orid, 100000 + r - (r > bad_a ? 1 : 0)) << "row " << r;
                    }
                    long now = -1;
                    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &now), 0);
                    ASSERT_EQ(now, lines) << "after row " << r;
                }
            db_close(db);
            take_queue();
        }
}

namespace {

// Runs body in a child of its own mount namespace with an overlay mounted
// at dir/m over the lower layer dir/l (made beforehand), with the further
// mount options `more` (",name=value..."). The child's verdict comes back
// as text: "" passed, "skip: ..." where no such overlay can be mounted
// here, else what failed.
std::string in_overlay(const std::string &dir, const std::function<std::string(const std::string &)> &body,
                       const std::string &more = "")
{
    int p[2];
    if (pipe(p) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        auto say = [&](const std::string &s) {
            if (!s.empty() && write(p[1], s.data(), s.size()) < 0) _exit(3);
            _exit(0);
        };
        alarm(20);
        // As root a namespace of mounts alone; else one of users too, as
        // root inside it.
        if (unshare(CLONE_NEWNS) != 0) {
            const uid_t uid = getuid();
            const gid_t gid = getgid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say(std::string("skip: no namespace of our own: ") + strerror(errno));
            auto put = [](const char *file, const std::string &text) {
                int fd = open(file, O_WRONLY);
                bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                if (fd >= 0) close(fd);
                return ok;
            };
            put("/proc/self/setgroups", "deny");
            if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                say("skip: cannot map the user");
        }
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say("skip: cannot make the mounts private");
        for (const char *sub : {"/u", "/w", "/m"}) mkdir((dir + sub).c_str(), 0700);
        const std::string opts = "lowerdir=" + dir + "/l,upperdir=" + dir + "/u,workdir=" + dir + "/w" + more;
        if (mount("overlay", (dir + "/m").c_str(), "overlay", 0, opts.c_str()) != 0)
            say("skip: cannot mount an overlay" + more + ": " + strerror(errno));
        say(body(dir + "/m"));
    }
    close(p[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return "no child";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status) + ": " + said;
    return said;
}

std::string line_of(const std::string &text, long r)
{
    size_t at = 0;
    for (long i = 0; i < r; i++) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

// A table in the lower layer of an overlay, a reader open on it, then the
// first write: it copies the file up into the upper layer under the same
// device and inode, and a mapping made before shows the lower layer's bytes
// for good. The reader finds the new rows at its next look, and those of
// later writes too, whether the first write puts a row in place (through
// another open of the database, or through the reader's own open, which
// must read its own put at once) or appends rows.
TEST(TabdbStorage, ReaderOpenedBeforeAnOverlayCopiedTheTableUpSeesLaterWrites)
{
    enum First { kPutElsewhere, kPutOwn, kAppend };
    for (First first : {kPutElsewhere, kPutOwn, kAppend}) {
        const bool put_first = first != kAppend;
        SCOPED_TRACE(first == kPutElsewhere ? "a row put first through another open"
                     : first == kPutOwn     ? "a row put first through the reader's open"
                                            : "rows appended first");
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("l").c_str(), 0700), 0);
        write_file(dir.file("l/db.origin"), origins(1, 10));
        // Its time at the start of this second: a write within the second
        // shows in the nanoseconds alone.
        struct timespec times[2];
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file("l/db.origin").c_str(), times, 0), 0);
        const std::string said = in_overlay(dir.path(), [&](const std::string &m) -> std::string {
            DbCursor d;
            if (db_open((m + "/db").c_str(), first == kPutOwn ? "r+" : "r", &d) != 0) return "cannot open: " + take_queue();
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            auto orid = [&](long r) {
                DbCursor c = t;
                c.record = r;
                long v = -1;
                return db_get_values(c, nullptr, "orid", &v, nullptr) == 0 ? v : -1;
            };
            auto count = [&]() {
                long n = -1;
                return db_get_property(t, DB_PROP_RECORD_COUNT, &n) == 0 ? n : -1;
            };
            if (orid(3) != 100003) return "first read: " + std::to_string(orid(3));
            if (put_first) {
                DbCursor w = t;
                if (first == kPutElsewhere) {
                    if (db_open((m + "/db").c_str(), "r+", &w) != 0) return "cannot open to write: " + take_queue();
                    w = db_locate(w, nullptr, "origin", nullptr, nullptr);
                }
                w.record = 3;
                if (db_put_record(w, line_of(origins(7, 10), 3).c_str()) != 0) return "put: " + take_queue();
                if (first == kPutElsewhere) usleep(20000);
                if (orid(3) != 700003) return "row 3 after the put read " + std::to_string(orid(3));
            } else {
                append_file(m + "/db.origin", origins(6, 2));
                usleep(20000);
                if (count() != 12 || orid(11) != 600001) return "after the append: " + std::to_string(count()) + " rows, row 11 " + std::to_string(orid(11));
            }
            // Written again in place by another program, one second on.
            std::string all = read_file(m + "/db.origin");
            const std::string eight = origins(8, 10);
            all.replace(0, eight.size(), eight);
            overwrite_in_place(m + "/db.origin", all, 1);
            usleep(20000);
            if (orid(3) != 800003 || orid(9) != 800009) return "row 3 after the rewrite read " + std::to_string(orid(3));
            return "";
        });
        if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said;
        EXPECT_EQ(said, "");
    }
}

// An overlay that copies a file's attributes up alone (metacopy): a change
// of the file's time copies up no bytes, which go on coming from the lower
// layer under the reader's new open, and the first write then copies them
// up under the same device and inode. A reader that looked at the file
// between the two finds every later put.
TEST(TabdbStorage, ReaderOfAnOverlayCopyingAttributesAloneSeesPutsAfterATimeChange)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("l").c_str(), 0700), 0);
    write_file(dir.file("l/db.origin"), origins(1, 10));
    const std::string said = in_overlay(
        dir.path(),
        [&](const std::string &m) -> std::string {
            DbCursor d, w;
            if (db_open((m + "/db").c_str(), "r", &d) != 0) return "cannot open: " + take_queue();
            DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            auto orid = [&](long r) {
                DbCursor c = t;
                c.record = r;
                long v = -1;
                return db_get_values(c, nullptr, "orid", &v, nullptr) == 0 ? v : -1;
            };
            if (orid(3) != 100003) return "first read: " + std::to_string(orid(3));
            // The time alone: the attributes are copied up, the bytes not.
            const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
            if (utimensat(AT_FDCWD, (m + "/db.origin").c_str(), past, 0) != 0) return "cannot set the time";
            usleep(20000);
            if (orid(3) != 100003) return "row 3 after the time change read " + std::to_string(orid(3));
            if (db_open((m + "/db").c_str(), "r+", &w) != 0) return "cannot open to write: " + take_queue();
            w = db_locate(w, nullptr, "origin", nullptr, nullptr);
            for (long g : {7, 8}) {
                w.record = 3;
                if (db_put_record(w, line_of(origins(g, 10), 3).c_str()) != 0) return "put: " + take_queue();
                usleep(20000);
                if (orid(3) != g * 100000 + 3)
                    return "row 3 after put " + std::to_string(g) + " read " + std::to_string(orid(3));
            }
            return "";
        },
        ",metacopy=on");
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}

// Lines of the widths given (a row's width: rl; each line a row of its own
// cut to that width, ending in its line end).
static std::string lines_of_widths(const std::vector<long> &widths, long first)
{
    std::string text;
    for (size_t i = 0; i < widths.size(); i++) {
        std::string r = css_row("origin", {{"orid", std::to_string(first + static_cast<long>(i))}});
        r.resize(static_cast<size_t>(widths[i] - 1));
        text += r + "\n";
    }
    return text;
}

// The count and rows of a file do not hang on what an open did before: a
// plain count of an open made now, one made after every row was read, one
// after db_rows_changed, and an open that saw the file with other lines
// before it was written over in place and appended to, all give the same
// count and rows (two short lines making up one row at the start or amid
// whole rows, a file a whole number of rows long or not).
TEST(TabdbStorage, EveryOpenCountsTheSameRowsForTheSameBytes)
{
    const long rl = static_cast<long>(css_row("origin", {{"orid", "1"}}).size()) + 1;
    struct Case {
        const char *name;
        std::vector<long> before, now, appended;
        long rows;
    };
    const Case cases[] = {
        {"two short lines making one row amid whole rows", {rl, rl, rl, rl, rl}, {rl, rl - 100, rl, rl, 100, rl}, {}, 6},
        {"two short lines making one row at the start", {rl, rl, rl}, {165, rl - 165, rl, rl}, {}, 3},
        {"lines moved in place, then a pair appended", {214, 233}, {165, 73, 153, 56}, {184, 54}, 5},
        {"whole rows written over short lines in place", {100, rl - 100, rl}, {rl, rl}, {rl}, 3},
        {"whole rows written over at other widths, then a short line appended", {rl, rl, rl}, {rl, rl - 50, rl, 50}, {rl - 30}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("db.origin");
        const std::string now = lines_of_widths(c.now, 1) + lines_of_widths(c.appended, 100);
        long before_size = 0;
        for (long w : c.before) before_size += w;
        // The kept open saw the lines of before (of the same size as now).
        std::string before = lines_of_widths(c.before, 50);
        before.resize(static_cast<size_t>(before_size));
        write_file(path, before);
        age_file(path);
        DbCursor kept;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &kept), 0) << take_queue();
        const DbCursor kt = db_locate(kept, nullptr, "origin", nullptr, nullptr);
        long n = -1;
        ASSERT_EQ(db_get_property(kt, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
        for (long r = 0; r < n; r++) {
            DbCursor row = kt;
            row.record = r;
            char text[1024];
            db_get_record(row, text, sizeof text);
        }
        const std::string in_place = now.substr(0, static_cast<size_t>(before_size));
        overwrite_in_place(path, in_place, -100);
        append_file(path, now.substr(in_place.size()));
        if (in_place.size() == now.size()) age_file(path);
        take_queue();
        // How each open looks before it counts: 0 plainly, 1 every row read
        // first, 2 db_rows_changed first, 3 the kept open.
        std::vector<std::string> first;
        for (int how = 0; how < 4; how++) {
            SCOPED_TRACE("open " + std::to_string(how));
            DbCursor d = kept;
            if (how < 3) ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0);
            const DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
            for (long r = 0; how == 1 && r < c.rows + 2; r++) {
                DbCursor row = t;
                row.record = r;
                char text[1024];
                db_get_record(row, text, sizeof text);
            }
            if (how == 2) {
                unsigned long long mark = 0;
                long *rows = nullptr, k = 0;
                db_rows_changed(t, &mark, &rows, &k);
                free(rows);
            }
            long count = -1;
            ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0) << take_queue();
            EXPECT_EQ(count, c.rows);
            std::vector<std::string> all;
            for (long r = 0; r < count; r++) {
                DbCursor row = t;
                row.record = r;
                char text[1024] = "";
                all.push_back(db_get_record(row, text, sizeof text) == 0 ? text : "(bad)");
            }
            take_queue();
            if (how == 0) first = all;
            else EXPECT_EQ(all, first);
            if (how < 3) db_close(d);
        }
        // An add through the kept open is numbered as a fresh open finds it.
        const std::string added = css_row("origin", {{"orid", "777777"}});
        const long r = db_add_record(kt, added.c_str());
        EXPECT_EQ(r, c.rows) << take_queue();
        DbCursor d;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0);
        DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        t.record = r;
        char text[1024] = "";
        EXPECT_EQ(db_get_record(t, text, sizeof text), 0) << take_queue();
        EXPECT_EQ(text, added);
        db_close(d);
        db_close(kept);
        take_queue();
    }
}

// Every row of an open, as text ("(bad)" for a row that does not read).
static std::vector<std::string> rows_read(DbCursor t, long count)
{
    std::vector<std::string> all;
    for (long r = 0; r < count; r++) {
        DbCursor row = t;
        row.record = r;
        char text[1024] = "";
        all.push_back(db_get_record(row, text, sizeof text) == 0 ? text : "(bad)");
    }
    take_queue();
    return all;
}

// An open that found rows by their line ends (a short line amid whole rows)
// and is kept while another writer appends takes in what was appended: after
// every step it counts and reads the rows an open made now finds. The steps
// grow a row in pieces (its newline last), append lines of other widths, a
// row ending in a carriage return and zeros, and write over the first short
// line's newline in place before an append (the rows after it are then
// elsewhere: the kept open must look at them again, not take the append in
// from where it was).
TEST(TabdbStorage, AKeptOpenTakesInWhatAnotherWriterAppendedToRowsFoundByLineEnds)
{
    const std::string whole = css_row("origin", {{"orid", "900"}});
    const size_t rl = whole.size() + 1;
    TempDir dir;
    const std::string path = dir.file("db.origin");
    std::string text = lines_of_widths({static_cast<long>(rl), static_cast<long>(rl), static_cast<long>(rl) - 40,
                                        static_cast<long>(rl), static_cast<long>(rl)},
                                       1);
    write_file(path, text);
    age_file(path);
    DbCursor kept;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &kept), 0) << take_queue();
    const DbCursor kt = db_locate(kept, nullptr, "origin", nullptr, nullptr);
    long n = -1;
    ASSERT_EQ(db_get_property(kt, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
    ASSERT_EQ(n, 5);
    rows_read(kt, n);
    struct Step {
        const char *name;
        std::string appended;
        bool join_first_short = false; // the newline of the short line written over first
        bool join_last = false;        // the newline of the last line written over first
    };
    const std::string half = whole.substr(0, 100), rest = whole.substr(100);
    const Step steps[] = {
        {"two whole rows", lines_of_widths({static_cast<long>(rl), static_cast<long>(rl)}, 20)},
        {"the first part of a row", half},
        {"the rest of it, but its newline", rest},
        {"its newline and a whole row", "\n" + lines_of_widths({static_cast<long>(rl)}, 30)},
        {"a short line and a whole row", lines_of_widths({60, static_cast<long>(rl)}, 40)},
        {"a row ending in a carriage return", whole + "\r\n"},
        {"a row of zeros and a whole row", std::string(rl, '\0') + lines_of_widths({static_cast<long>(rl)}, 50)},
        {"a long line (a newline lost)", whole + whole + "\n"},
        {"the short line joined to the next in place, a whole row", lines_of_widths({static_cast<long>(rl)}, 60), true},
        {"whole rows after that", lines_of_widths({static_cast<long>(rl), static_cast<long>(rl)}, 70)},
        {"the last row's newline written over in place, a whole row", lines_of_widths({static_cast<long>(rl)}, 80), false,
         true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.join_first_short) {
            std::string in_place = text.substr(0, 3 * rl - 40);
            in_place.back() = 'x';
            overwrite_in_place(path, in_place, 0);
            text.replace(0, in_place.size(), in_place);
        }
        if (s.join_last) {
            std::string in_place = text;
            in_place.back() = 'x';
            overwrite_in_place(path, in_place, 0);
            text = in_place;
        }
        append_file(path, s.appended);
        text += s.appended;
        DbCursor fresh;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &fresh), 0);
        const DbCursor ft = db_locate(fresh, nullptr, "origin", nullptr, nullptr);
        long want = -1, got = -1;
        ASSERT_EQ(db_get_property(ft, DB_PROP_RECORD_COUNT, &want), 0) << take_queue();
        ASSERT_EQ(db_get_property(kt, DB_PROP_RECORD_COUNT, &got), 0) << take_queue();
        EXPECT_EQ(got, want);
        EXPECT_EQ(rows_read(kt, got), rows_read(ft, want));
        db_close(fresh);
    }
    db_close(kept);
    take_queue();
}

// A file of more than a megabyte, whose rows are looked at in pieces: a
// short line far into it (past the first piece, or in the last row of a
// piece) is found there, and the rows after it read as written.
TEST(TabdbStorage, AShortLineFarIntoABigFileIsFoundWhereItIs)
{
    const long rl = static_cast<long>(css_row("origin", {{"orid", "1"}}).size()) + 1;
    const long per_piece = (1l << 20) / rl, rows = 2 * per_piece + 16;
    const std::string whole = lines_of_widths(std::vector<long>(static_cast<size_t>(rows), rl), 1);
    for (long short_row : {per_piece + 7, 2 * per_piece - 1}) {
        SCOPED_TRACE("row " + std::to_string(short_row) + " short");
        TempDir dir;
        write_file(dir.file("db.origin"), std::string(whole).erase(static_cast<size_t>(short_row * rl + 50), 40));
        DbCursor d;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &d), 0);
        const DbCursor t = db_locate(d, nullptr, "origin", nullptr, nullptr);
        long n = -1;
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
        EXPECT_EQ(n, rows);
        for (long r : {short_row - 1, short_row + 1, rows - 1}) {
            DbCursor row = t;
            row.record = r;
            long orid = 0;
            EXPECT_EQ(db_get_values(row, nullptr, "orid", &orid, nullptr), 0) << take_queue();
            EXPECT_EQ(orid, r + 1) << "row " << r;
        }
        take_queue();
        db_close(d);
    }
}

// Damaged rows of complete files that nobody changes: what every read and
// write of such a row answers and says, and that mending a row that an
// index left out brings it back, also when rows were appended with the mend.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

std::vector<long> find_orid(DbCursor table, DbCursor scratch, long orid, SearchCache **cache)
{
    ItemList *kl = list_of_strings("orid", nullptr);
    ItemList *result = nullptr;
    db_put_values(scratch, nullptr, "orid", orid, nullptr);
    db_find_matches(scratch, table, &kl, &kl, cache, &result);
    std::vector<long> rows = items(result);
    list_free(result, nullptr);
    list_free(kl, free);
    return rows;
}

} // namespace

// Each file is complete and stays as it is. A row that fails the checks (a
// line of another length, zero bytes anywhere in it, also with its line end
// kept) is refused by every read and every write with a message naming it,
// and the file is not changed; a short last line is malformed like a long
// one, never "cut off". The rows around it read as written.
TEST(TabdbDamagedRows, EveryReadAndWriteRefusesTheRow)
{
    const long n = 30;
    const std::string good = origins(1, n);
    const size_t rl = good.size() / static_cast<size_t>(n);
    const size_t len = rl - 1;
    auto at = [&](long r) { return static_cast<size_t>(r) * rl; };
    auto cut = [&](long r, size_t by) { return std::string(good).erase(at(r) + 50, by); };
    auto widen = [&](long r, size_t by) { return std::string(good).insert(at(r) + 50, by, '7'); };
    auto zero = [&](long r, size_t from, size_t count) {
        return std::string(good).replace(at(r) + from, count, std::string(count, '\0'));
    };
    struct Case {
        const char *name;
        std::string text;
        long bad;
        std::string why;  // what the message says of the row
    };
    auto line_of = [](size_t chars) { return "a line of " + std::to_string(chars) + " characters"; };
    const std::string all_zeros =
        "its " + std::to_string(len) + " bytes are zeros, as a power cut leaves a row whose data never reached the disk";
    const Case cases[] = {
        {"last row five bytes short, with its line end", cut(n - 1, 5), n - 1, line_of(len - 5)},
        {"last row one byte short, with its line end", cut(n - 1, 1), n - 1, line_of(len - 1)},
        {"last row half a row short, with its line end", cut(n - 1, rl / 2), n - 1, line_of(len - rl / 2)},
        {"last row three bytes long", widen(n - 1, 3), n - 1, line_of(len + 3)},
        {"a middle row five bytes short", cut(10, 5), 10, line_of(len - 5)},
        {"a middle row ending in a carriage return", std::string(good).insert(at(10) + len, 1, '\r'), 10,
         line_of(len + 1) + " that ends in a carriage return"},
        {"zero bytes with their line end kept", zero(10, 0, len), 10, all_zeros},
        {"zero bytes with their line end kept, last row", zero(n - 1, 0, len), n - 1, all_zeros},
        {"zeros over the start of a row", zero(10, 0, 40), 10, "40 of its bytes are zeros"},
        {"zeros over the end of a row, its line end kept", zero(10, 100, len - 100), 10,
         std::to_string(len - 100) + " of its bytes are zeros"},
        {"one zero byte inside a field", zero(10, 3, 1), 10, "one of its bytes is zero"},
        {"zeros with no line end", zero(10, 0, rl), 10, all_zeros},
    };
    const std::string row_text = good.substr(at(3), len); // a good row to write
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("db.origin");
        write_file(path, c.text);
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &db), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
        long count = 0;
        ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0) << take_queue();
        ASSERT_EQ(count, n);
        const std::string r = std::to_string(c.bad);
        const std::string malformed = ": row " + r + " of table origin is malformed: not a record of " +
                                      std::to_string(len) + " characters (" + c.why + ")\n";
        DbCursor row = t;
        row.record = c.bad;
        DbCursor auth = db_locate(row, nullptr, nullptr, "auth", nullptr);
        auth.record = c.bad;
        long orid = 0;
        double time = 0;
        char text[1024];
        long value = 0;
        // What each entry point answers (a refusal, always) and says.
        struct Call {
            const char *name;
            std::function<bool()> refused;
            std::string said;
        };
        const Call calls[] = {
            {"db_get_values", [&] { return db_get_values(row, nullptr, "orid", &orid, "time", &time, nullptr) < 0; },
             "db_get_values" + malformed},
            {"db_get_record", [&] { return db_get_record(row, text, sizeof text) < 0; }, "db_get_record" + malformed},
            {"db_get_record of a field", [&] { return db_get_record(auth, text, sizeof text) < 0; },
             "db_get_record" + malformed},
            {"db_get_record into the scratch record", [&] { return db_get_record(row, nullptr, 0) < 0; },
             "db_get_record" + malformed},
            {"db_get_checked_record", [&] { return db_get_checked_record(row, text, sizeof text) < 0; },
             "db_get_checked_record" + malformed},
            {"db_expr_eval_text", [&] { return db_expr_eval_text(row, "orid + 1", 0, &value) < 0; },
             "db_expr_eval" + malformed},
            {"db_put_values", [&] { return db_put_values(row, nullptr, "auth", "W1", nullptr) < 0; },
             "db_put_values" + malformed},
            {"db_put_record of a field", [&] { return db_put_record(auth, "W2") < 0; }, "db_put_record" + malformed},
            {"db_put_record of the row", [&] { return db_put_record(row, row_text.c_str()) < 0; },
             "db_put_record: row " + r + " of table origin is malformed and is not overwritten\n"},
        };
        take_queue();
        for (const Call &call : calls) {
            SCOPED_TRACE(call.name);
            EXPECT_TRUE(call.refused());
            const std::string said = take_queue();
            EXPECT_EQ(said, call.said);
            EXPECT_EQ(read_file(path), c.text) << "the file was changed";
        }
        // Look-ups and selections leave it out, and name it as unreadable.
        SearchCache *cache = nullptr;
        EXPECT_EQ(find_orid(t, s, 100000 + c.bad, &cache), std::vector<long>{});
        ItemList *unreadable = nullptr;
        EXPECT_EQ(db_search_unreadable(cache, &unreadable), 1);
        EXPECT_EQ(items(unreadable), std::vector<long>{c.bad});
        list_free(unreadable, nullptr);
        DbCursor v = db_select(t, "orid >= 0", nullptr);
        long selected = -1;
        ASSERT_EQ(db_get_property(v, DB_PROP_RECORD_COUNT, &selected), 0) << take_queue();
        EXPECT_EQ(selected, n - 1);
        db_free_view(v);
        // The other rows read and are found as written.
        for (long k = 0; k < n; k++) {
            if (k == c.bad) continue;
            DbCursor other = t;
            other.record = k;
            EXPECT_EQ(db_get_values(other, nullptr, "orid", &orid, nullptr), 0) << "row " << k << take_queue();
            EXPECT_EQ(orid, 100000 + k);
            EXPECT_EQ(find_orid(t, s, 100000 + k, &cache), std::vector<long>{k});
        }
        const std::string rest = take_queue();
        EXPECT_EQ(rest.find("cut off"), std::string::npos) << rest;
        search_cache_free(&cache);
        db_close(db);
    }
    take_queue();
}

// A row that a look-up left out as unreadable is found again once it is
// mended in place at the same size: with a new file time, with the time as
// it was (a mend within the file system's time resolution: only the bytes
// tell), and with rows appended together with the mend (which passes for
// no rewrite of the file); wherever the row lies among the rows sampled to
// tell a rewrite.
TEST(TabdbDamagedRows, MendedRowComesBackIntoLookups)
{
    const long n = 200;
    const std::string good = origins(1, n);
    const std::string more = origins(2, 3);
    const size_t rl = good.size() / static_cast<size_t>(n);
    const char *mends[] = {"a new file time", "the file time kept", "rows appended, the file time kept"};
    for (long bad : {0L, 1L, 2L, 57L, 100L, 198L, n - 1}) {
        for (int kind = 0; kind < 4; kind++) {
            for (int mend = 0; mend < 3; mend++) {
                SCOPED_TRACE("row " + std::to_string(bad) +
                             (kind == 0 ? ", zeros" : kind == 1 ? ", no number" : kind == 2 ? ", one zero byte" : ", a byte short") + ", mended with " +
                             mends[mend]);
                std::string damaged = good;
                const size_t start = static_cast<size_t>(bad) * rl;
                if (kind == 0) damaged.replace(start, rl - 1, std::string(rl - 1, '\0'));
                else if (kind == 1) damaged.replace(damaged.find(std::to_string(100000 + bad), start), 6, "twelve");
                else if (kind == 2) damaged[start + 2] = '\0';
                else damaged.erase(start + 50, 1);
                TempDir dir;
                const std::string path = dir.file("db.origin");
                write_file(path, damaged);
                DbCursor db;
                ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
                DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
                DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
                SearchCache *cache = nullptr;
                EXPECT_EQ(find_orid(t, s, 100000 + bad, &cache), std::vector<long>{});
                EXPECT_EQ(find_orid(t, s, 100000 + (bad + 1) % n, &cache), std::vector<long>{(bad + 1) % n});
                const bool append = mend == 2;
                overwrite_in_place(path, append ? good + more : good, 0);
                if (mend == 0) {
                    struct stat st;
                    ASSERT_EQ(stat(path.c_str(), &st), 0);
                    struct timespec times[2] = {st.st_atim, st.st_mtim};
                    times[1].tv_sec += 1;
                    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                }
                // A reader counts the rows (a look at the file) before it
                // looks them up.
                long count = 0;
                ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0) << take_queue();
                EXPECT_EQ(count, append ? n + 3 : n);
                EXPECT_EQ(find_orid(t, s, 100000 + bad, &cache), std::vector<long>{bad});
                ItemList *unreadable = nullptr;
                EXPECT_EQ(db_search_unreadable(cache, &unreadable), 0);
                for (long r = 0; r < n; r++) {
                    DbCursor c = t;
                    c.record = r;
                    long orid = 0;
                    EXPECT_EQ(db_get_values(c, nullptr, "orid", &orid, nullptr), 0) << "row " << r << take_queue();
                    EXPECT_EQ(orid, 100000 + r) << "row " << r;
                }
                list_free(unreadable, nullptr);
                if (append) {
                    EXPECT_EQ(find_orid(t, s, 200002, &cache), std::vector<long>{n + 2});
                }
                search_cache_free(&cache);
                db_close(db);
            }
        }
    }
    take_queue();
}

// The sums of rows as their file holds them: a row written in place moves
// its own sum and no other's, also with the file's time and size kept; a
// row that cannot be read has a sum like any other and is summed without a
// word; rows past the end get a sum of their own.
TEST(TabdbDamagedRows, RowSumsFollowTheBytes)
{
    const long n = 50;
    const std::string good = origins(1, n);
    const size_t rl = good.size() / static_cast<size_t>(n);
    struct Case {
        const char *name;
        long row;  // the row changed
        std::function<void(std::string &)> change;
    };
    const Case cases[] = {
        {"a zero byte", 7, [&](std::string &t) { t[7 * rl + 3] = '\0'; }},
        {"zeros, the line end kept", 0, [&](std::string &t) { t.replace(0, rl - 1, rl - 1, '\0'); }},
        {"another number", 31, [&](std::string &t) { t[31 * rl + 2] = t[31 * rl + 2] == '9' ? '8' : '9'; }},
        {"the last row, one blank", n - 1, [&](std::string &t) { t[(n - 1) * rl] = 'x'; }},
    };
    const std::vector<long> rows = {0, 7, 31, n - 1, n, n + 5};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("db.origin");
        std::string damaged = good;
        c.change(damaged);
        write_file(path, damaged);
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        std::vector<unsigned long long> before(rows.size()), again(rows.size()), after(rows.size());
        EXPECT_EQ(db_row_sums(t, rows.data(), static_cast<long>(rows.size()), before.data()), n);
        EXPECT_EQ(db_row_sums(t, rows.data(), static_cast<long>(rows.size()), again.data()), n);
        EXPECT_EQ(before, again);
        EXPECT_EQ(take_queue(), "");
        overwrite_in_place(path, good, 0);
        EXPECT_EQ(db_row_sums(t, rows.data(), static_cast<long>(rows.size()), after.data()), n);
        for (size_t i = 0; i < rows.size(); i++)
            EXPECT_EQ(before[i] != after[i], rows[i] == c.row) << "row " << rows[i];
        EXPECT_EQ(after[4], after[5]);
        EXPECT_EQ(take_queue(), "");
        db_close(db);
    }
}

// Digests of many rows at once, which the table shares among a few threads
// once it has enough rows: they equal the digests taken row by row (one
// thread), before and after rows are written in place and appended. Also
// built into the executable that runs under ThreadSanitizer.
#include <algorithm>
#include <string>
#include <vector>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

// Enough rows for the work to be shared, and more than the lowest count
// that shares it, so the parts are uneven.
constexpr long kRows = (1L << 16) + 37;

// Each row digested on its own, which never shares the work.
std::vector<unsigned long long> one_by_one(DbCursor t, long n)
{
    std::vector<unsigned long long> d(static_cast<size_t>(n), 0);
    for (long i = 0; i < n; i++)
        if (db_row_digests(t, i, 1, &d[static_cast<size_t>(i)]) < 0) d[static_cast<size_t>(i)] = 0;
    return d;
}

} // namespace

TEST(TabdbRowDigests, ManyRowsAtOnceEqualRowByRow)
{
    TempDir dir;
    // Short rows; the key value tells them apart.
    const std::string blank = css_row("lastid", {{"keyname", "arid"}, {"keyvalue", "0"}});
    ASSERT_FALSE(blank.empty()) << take_queue();
    const size_t at = blank.find("arid") + 4;
    auto row = [&](long v) {
        std::string r = blank;
        const std::string s = std::to_string(v);
        r.replace(at, s.size(), s);  // within the blanks after the key name
        return r;
    };
    std::vector<std::string> rows;
    for (long i = 0; i < kRows; i++) rows.push_back(row(i));
    auto text_of = [&]() {
        std::string t;
        t.reserve(rows.size() * (blank.size() + 1));
        for (const std::string &r : rows) t += r + "\n";
        return t;
    };
    const std::string file = dir.file("db.lastid");
    write_file(file, text_of());
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "lastid", nullptr, nullptr);

    auto all_at_once = [&](long n) {
        std::vector<unsigned long long> d(static_cast<size_t>(n), 0);
        EXPECT_EQ(db_row_digests(t, 0, n, d.data()), n);
        return d;
    };
    std::vector<unsigned long long> first = all_at_once(kRows);
    EXPECT_EQ(first, one_by_one(t, kRows));
    // Rows that differ give different digests (the digests are not all one).
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[kRows / 2], first[kRows - 1]);

    // Rows in each thread's part written in place, and rows appended.
    const std::vector<long> changed = {0, kRows / 4 + 1, kRows / 2, kRows - 1};
    for (long r : changed) rows[static_cast<size_t>(r)] = row(9000000 + r);
    for (long i = 0; i < 5; i++) rows.push_back(row(kRows + i));
    overwrite_in_place(file, text_of(), 1);
    long count = 0;
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0);
    ASSERT_EQ(count, kRows + 5);
    db_rows_rewritten(t);

    std::vector<unsigned long long> second = all_at_once(count);
    EXPECT_EQ(second, one_by_one(t, count));
    for (long r = 0; r < kRows; r++) {
        const bool is_changed = std::find(changed.begin(), changed.end(), r) != changed.end();
        if (is_changed != (first[static_cast<size_t>(r)] != second[static_cast<size_t>(r)]))
            ADD_FAILURE() << "row " << r << (is_changed ? " changed but kept its digest" : " kept but its digest changed");
    }

    // A range that starts inside the table and runs past its end gives the
    // rows it has, the same as the whole table gave them.
    std::vector<unsigned long long> tail(static_cast<size_t>(count), 0);
    const long from = count - (1L << 16) - 3;
    EXPECT_EQ(db_row_digests(t, from, count, tail.data()), count);
    for (long i = 0; i < count - from; i++)
        if (tail[static_cast<size_t>(i)] != second[static_cast<size_t>(from + i)]) {
            ADD_FAILURE() << "row " << from + i << " of the range";
            break;
        }
    db_close(db);
}

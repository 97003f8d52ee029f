// db_row_longs: one integer field of a range of rows under one look. Rows
// outside the table (before its first row, past its last) are left alone;
// a row that cannot be read (zero bytes, a line of another length) or
// whose field holds no integer is not ok, and the rows around it read as
// written.
#include <string>
#include <vector>

#include "tabdb_fixture.h"

using namespace tabdb_test;

TEST(TabdbRowLongs, RowsOutsideAreLeftAloneAndBadRowsAreNotOk)
{
    const long n = 12;
    const std::string good = origins(1, n);  // orid of row i: 100000 + i
    const size_t rl = good.size() / static_cast<size_t>(n);
    auto at = [&](long r) { return static_cast<size_t>(r) * rl; };
    const size_t orid_at = css_row("origin", {{"orid", "4242"}}).find("4242");
    ASSERT_NE(orid_at, std::string::npos);
    struct Case {
        const char *name;
        std::string text;
        long bad;  // -1: none
    };
    const Case cases[] = {
        {"whole", good, -1},
        {"zero bytes in row 5", std::string(good).replace(at(5), rl - 1, std::string(rl - 1, '\0')), 5},
        {"row 5 a character short", std::string(good).erase(at(5) + 50, 1), 5},
        {"row 5 a character long", std::string(good).insert(at(5) + 50, 1, '7'), 5},
        {"orid of row 7 no number", std::string(good).replace(at(7) + orid_at, 4, "ab12"), 7},
        {"last row a character short", std::string(good).erase(at(n - 1) + 50, 1), n - 1},
    };
    struct Range {
        long first, count;
    };
    const Range ranges[] = {{0, n}, {-3, n + 6}, {n - 2, 5}, {n, 4}, {n + 10, 2}, {-5, 3}, {5, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("db.origin"), c.text);
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor f = db_locate(db, nullptr, "origin", "orid", nullptr);
        ASSERT_GE(f.field, 0) << take_queue();
        for (const Range &r : ranges) {
            SCOPED_TRACE("rows " + std::to_string(r.first) + " + " + std::to_string(r.count));
            std::vector<long> values(static_cast<size_t>(r.count), -4242);
            std::vector<unsigned char> ok(static_cast<size_t>(r.count), 9);
            EXPECT_EQ(db_row_longs(f, r.first, r.count, values.data(), ok.data()), n);
            for (long i = 0; i < r.count; i++) {
                const long row = r.first + i;
                const size_t k = static_cast<size_t>(i);
                if (row < 0 || row >= n) {
                    EXPECT_EQ(values[k], -4242) << "row " << row << " written";
                    EXPECT_EQ(ok[k], 9) << "row " << row << " written";
                } else if (row == c.bad) {
                    EXPECT_EQ(ok[k], 0) << "row " << row;
                    EXPECT_EQ(values[k], 0) << "row " << row;
                } else {
                    EXPECT_EQ(ok[k], 1) << "row " << row;
                    EXPECT_EQ(values[k], 100000 + row) << "row " << row;
                }
            }
        }
        take_queue();
        db_close(db);
    }
}

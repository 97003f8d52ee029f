// Where the changed rows of a table stood as of a caller's mark
// (db_rows_changed_from), against a diff worked out by brute force over
// the rows the test wrote: rows taken out, put in, written over and
// appended, the file written in place or anew and renamed over, with other
// looks at the file between the caller's.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

// The length of a longest run of rows common to both, in order.
long common_rows(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    std::vector<long> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++)
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        prev.swap(cur);
    }
    return prev[b.size()];
}

bool all_differ(const std::vector<std::string> &rows)
{
    return std::set<std::string>(rows.begin(), rows.end()).size() == rows.size();
}

struct Answer {
    long count = -1, n = -1;
    std::vector<long> rows, from;
    bool from_known = false;
};

Answer changed_from(DbCursor t, unsigned long long *mark)
{
    Answer a;
    long *rows = nullptr, *from = nullptr;
    a.count = db_rows_changed_from(t, mark, &rows, &a.n, &from);
    if (a.n >= 0) a.rows.assign(rows, rows + a.n);
    if (from) {
        a.from_known = true;
        a.from.assign(from, from + std::max(0L, a.n));
    }
    free(rows);
    free(from);
    return a;
}

} // namespace

// Each step takes rows out (one to three, or a block further than rows are
// looked for one by one), puts rows in, writes rows over, appends, or (in
// the later steps) puts in a copy of another row or writes one over a row,
// and writes the file in place or anew and
// renamed over. The caller asks after one to three steps; other looks (a
// caller of db_rows_changed, digests of every row) come between. Every
// answer matches old rows with the rows now only where their bytes are the
// same, in order and each once, keeps every row not listed in its place,
// and matches as many rows as a longest common run of rows when no two
// rows are alike.
TEST(TabdbRowsMoved, RandomStepsMatchABruteForceDiff)
{
    TempDir dir;
    const std::string blank = css_row("lastid", {{"keyname", "arid"}, {"keyvalue", "0"}});
    ASSERT_FALSE(blank.empty()) << take_queue();
    const size_t at = blank.find("arid") + 4;
    long next_value = 0;
    auto row = [&](long v) {
        std::string r = blank;
        const std::string s = std::to_string(v);
        r.replace(at, s.size(), s);
        return r;
    };
    std::vector<std::string> rows;
    for (int i = 0; i < 150; i++) rows.push_back(row(next_value++));
    const std::string file = dir.file("db.lastid");
    long seconds = 1700000000;
    auto write = [&](bool in_place) {
        std::string text;
        for (const std::string &r : rows) text += r + "\n";
        const std::string to = in_place ? file : dir.file("db.lastid.new");
        write_file(to, text);
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        seconds += 2;
        ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
        if (!in_place) ASSERT_EQ(rename(to.c_str(), file.c_str()), 0);
    };
    write(true);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "lastid", nullptr, nullptr);
    unsigned long long mark = 0, other_mark = 0;
    Answer first = changed_from(t, &mark);
    EXPECT_EQ(first.count, 150);
    EXPECT_EQ(first.n, -1) << "no mark given: every row changed";
    EXPECT_FALSE(first.from_known);
    std::vector<std::string> then = rows;

    std::mt19937 rng(8104);
    auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
    long unique_steps = 0, moved_rows = 0, blocks = 0;
    for (int step = 0; step < 160; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        for (int c = 1 + static_cast<int>(pick(3)); c > 0; c--) {
            const size_t n = rows.size();
            switch (pick(7)) {
            case 0:
            case 1: {
                const size_t from = pick(n), k = std::min(n - from, 1 + pick(3));
                rows.erase(rows.begin() + static_cast<long>(from), rows.begin() + static_cast<long>(from + k));
                break;
            }
            case 2: {
                const size_t where = pick(n + 1);
                for (size_t k = 1 + pick(3); k > 0; k--)
                    rows.insert(rows.begin() + static_cast<long>(where), row(next_value++));
                break;
            }
            case 3:
                if (n > 0) rows[pick(n)] = row(next_value++);
                break;
            case 4:
                for (size_t k = 1 + pick(4); k > 0; k--) rows.push_back(row(next_value++));
                break;
            case 5:
                // A copy of another row put in, or written over a row: two
                // rows alike.
                if (n > 0 && step >= 80) {
                    const std::string copy = rows[pick(n)];
                    if (pick(2) == 0)
                        rows.insert(rows.begin() + static_cast<long>(pick(n + 1)), copy);
                    else
                        rows[pick(n)] = copy;
                }
                break;
            default:
                // A block further than rows are looked for one by one,
                // taken out or put in.
                if (n > 120 && pick(2) == 0) {
                    const size_t from = pick(n - 80);
                    rows.erase(rows.begin() + static_cast<long>(from), rows.begin() + static_cast<long>(from + 70 + pick(10)));
                } else {
                    const size_t where = pick(n + 1);
                    std::vector<std::string> block;
                    for (size_t k = 70 + pick(10); k > 0; k--) block.push_back(row(next_value++));
                    rows.insert(rows.begin() + static_cast<long>(where), block.begin(), block.end());
                }
                blocks++;
                break;
            }
        }
        if (step >= 80 && !rows.empty()) {
            // Later steps: a copy of a row put in, or written over another.
            const std::string copy = rows[pick(rows.size())];
            if (pick(2) == 0)
                rows.insert(rows.begin() + static_cast<long>(pick(rows.size() + 1)), copy);
            else
                rows[pick(rows.size())] = copy;
        }
        // Kept from growing without end: rows taken out from the front.
        if (rows.size() > 400) rows.erase(rows.begin(), rows.begin() + static_cast<long>(rows.size() - 300));
        write(pick(2) == 0);
        if (HasFatalFailure()) return;
        // A look at a file within a tick of the coarse clock after the last
        // one may take it as it was: the file is counted (a count always
        // looks, whatever the tick).
        {
            long count = 0;
            ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0);
            ASSERT_EQ(count, static_cast<long>(rows.size()));
        }
        if (pick(3) == 0) {
            // Another look between the caller's: the rows are compared now.
            long *list = nullptr, got = 0;
            EXPECT_EQ(db_rows_changed(t, &other_mark, &list, &got), static_cast<long>(rows.size()));
            free(list);
        } else if (pick(2) == 0) {
            std::vector<unsigned long long> d(rows.size());
            EXPECT_EQ(db_row_digests(t, 0, static_cast<long>(rows.size()), d.data()), static_cast<long>(rows.size()));
        }
        if (pick(3) == 0) continue;  // the caller asks after more steps
        const unsigned long long was = mark;
        Answer a = changed_from(t, &mark);
        ASSERT_EQ(a.count, static_cast<long>(rows.size())) << take_queue();
        ASSERT_GE(a.n, 0) << "the last mark is known";
        ASSERT_TRUE(a.from_known) << "the caller's mark keeps the rows as they were";
        ASSERT_EQ(a.from.size(), a.rows.size());
        EXPECT_NE(mark, 0u);
        if (a.n > 0) EXPECT_NE(mark, was);
        const long n_old = static_cast<long>(then.size()), n_new = static_cast<long>(rows.size());
        // The full matching: rows not listed in their places, listed ones
        // where the answer puts them.
        std::vector<long> old_of(static_cast<size_t>(n_new), -1);
        size_t li = 0;
        for (long j = 0; j < n_new; j++) {
            if (li < a.rows.size() && a.rows[li] == j) {
                old_of[static_cast<size_t>(j)] = a.from[li++];
                continue;
            }
            ASSERT_LT(j, n_old) << "a row past the old end is listed";
            ASSERT_EQ(then[static_cast<size_t>(j)], rows[static_cast<size_t>(j)]) << "row " << j << " changed unlisted";
            old_of[static_cast<size_t>(j)] = j;
        }
        ASSERT_EQ(li, a.rows.size()) << "rows listed past the end";
        long matched = 0, last = -1;
        for (long j = 0; j < n_new; j++) {
            const long i = old_of[static_cast<size_t>(j)];
            if (i < 0) continue;
            ASSERT_LT(i, n_old) << "new row " << j;
            ASSERT_GT(i, last) << "new row " << j << ": matched out of order, or an old row twice";
            ASSERT_EQ(then[static_cast<size_t>(i)], rows[static_cast<size_t>(j)]) << "new row " << j << " from " << i;
            last = i;
            matched++;
            if (i != j) moved_rows++;
        }
        // The first row has no line end before it: its digest is not that
        // of the same bytes further on.
        auto marked = [](std::vector<std::string> v) {
            if (!v.empty()) v[0] = "^" + v[0];
            return v;
        };
        const long best = common_rows(marked(then), marked(rows));
        if (all_differ(then) && all_differ(rows)) {
            EXPECT_EQ(matched, best) << "rows left unmatched";
            unique_steps++;
        } else {
            // A copy of a row may be matched in another's place: some rows
            // lost, not the rows between the copy and its first.
            EXPECT_GE(matched, best - best / 8);
        }
        then = rows;
    }
    EXPECT_GT(unique_steps, 25);
    EXPECT_GT(moved_rows, 4000);
    EXPECT_GT(blocks, 20);

    // A mark of db_rows_changed keeps no rows: where they moved is not
    // known; nor without an answer to fill.
    rows.erase(rows.begin() + 3);
    write(false);
    long count = 0;
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &count), 0);
    unsigned long long plain = mark;
    long *list = nullptr, got = 0;
    EXPECT_EQ(db_rows_changed(t, &plain, &list, &got), static_cast<long>(rows.size()));
    free(list);
    Answer b = changed_from(t, &plain);
    EXPECT_GE(b.n, 0);
    EXPECT_FALSE(b.from_known);
    Answer c = changed_from(t, &mark);
    EXPECT_TRUE(c.from_known) << "the caller's own mark still known";
    long *rows_out = nullptr, n_out = 0;
    EXPECT_EQ(db_rows_changed_from(t, &mark, &rows_out, &n_out, nullptr), DB_INVALID);
    take_queue();
    db_close(db);
}

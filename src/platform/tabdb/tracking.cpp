// Which rows of a table file changed. A table that something follows (an
// index, a caller of db_rows_changed) keeps a digest of every row and, per
// row, the serial of the look at the file that found the row with the bytes
// it has now. Every look that finds the file changed in any way reads all of
// its bytes once and compares: a row written in place is noticed also while
// the file grows, a partial row is at the end, or the size stays the same,
// so that nothing relies on a sample of rows, and the indexes (and callers)
// read again exactly the rows that changed.
#include "tabdb_internal.h"

#include <algorithm>
#include <climits>
#include "tabdb_testing.h"

std::atomic<long> tabdb_full_compares{0};

namespace tabdb {

namespace {

// Epochs are counted for the process: a mark of one table (or of the
// tracking of a table before it was taken afresh) never passes for another.
std::atomic<uint64_t> g_epochs{0};
// The marks db_rows_changed hands out, counted for the process (64 bits: they
// never come round again).
std::atomic<uint64_t> g_marks{0};

// The first row at its fixed place whose line end is not where a row's
// should be (kNoRagged when none): a file cut and written again with lines
// of other widths is found so, rather than when a reader trips over it.
long first_misplaced(const Table &t, long from = 0)
{
    if (t.memory || !t.buf) return Table::kNoRagged;
    const size_t rl = static_cast<size_t>(t.reclen());
    const long fixed = std::min(t.count, t.ragged_from);
    for (long r = from; r < fixed; r++) {
        const size_t end = static_cast<size_t>(r) * rl + rl - 1;
        if (end < t.size && !Table::end_in_place(t.buf[end])) return r;
    }
    return Table::kNoRagged;
}

} // namespace

void table_track_begin(Table &t)
{
    if (t.tracked || t.memory || !t.loaded) return;
    const size_t n = static_cast<size_t>(t.count);
    std::vector<uint64_t> digests(n), at(n, 0);
    rows_digest(t, 0, t.count, digests.data(), true);
    t.track_digests.swap(digests);
    t.track_at.swap(at);
    t.track_serial = 0;
    t.track_epoch = ++g_epochs;
    t.tracked = true;
    // Every byte was read: a file whose rows were taken to sit in their
    // places on a look at its last row alone (lines of other widths that
    // cancel out, as two rows cut short whose parts add up to one row) is
    // found now, not when a reader trips over it; the next look finds its
    // rows by their line ends, so its count does not fall later.
    const long bad = first_misplaced(t);
    if (bad != Table::kNoRagged) t.note_misplaced(bad);
}

void table_track_stop(Table &t)
{
    if (!t.tracked) return;
    t.tracked = false;
    std::vector<uint64_t>().swap(t.track_digests);
    std::vector<uint64_t>().swap(t.track_at);
    t.track_pending.store(false, std::memory_order_relaxed);
}

long table_track_sync(Table &t, bool moved, bool appended, long written)
{
    if (!t.tracked) return Table::kNoRagged;
    if (!t.loaded) {
        table_track_stop(t);
        return Table::kNoRagged;
    }
    const long was = static_cast<long>(t.track_digests.size());
    // Rows left pending are compared at a look outside a scope.
    const bool pending = t.track_pending.load(std::memory_order_relaxed) && !table_appends_scope();
    const long n = t.count;
    if (moved && written >= 0 && written < n && n == was) {
        // One row put in place by this open into the file as the last look
        // knew it: no other row's bytes (nor line end) moved.
        const uint64_t d = row_digest(t, written, true);
        if (d != t.track_digests[static_cast<size_t>(written)]) {
            const uint64_t next = t.track_serial + 1;
            t.track_digests[static_cast<size_t>(written)] = d;
            t.track_at[static_cast<size_t>(written)] = next;
            t.track_serial = next;
        }
        return Table::kNoRagged;
    }
    if (!moved && !pending && was == n) return Table::kNoRagged;
    if (((!moved && !pending) || appended) && n >= was) {
        // Rows appended to a file otherwise as it was (by this open), or a
        // file found only grown inside an appends scope: the rows from the
        // last one known on (it may have been partial) are compared, the
        // earlier ones are those digested (or wait, pending, for a look
        // outside the scope).
        const long from = std::max(0L, was - 1);
        if (appended) {
            const long bad = first_misplaced(t, from);
            if (bad != Table::kNoRagged) return bad;
        }
        std::vector<uint64_t> now(static_cast<size_t>(n - from));
        rows_digest(t, from, n - from, now.data(), true);
        const uint64_t next = t.track_serial + 1;
        bool changed = n != was;
        t.track_digests.resize(static_cast<size_t>(n));
        t.track_at.resize(static_cast<size_t>(n), next);
        for (long r = from; r < n; r++) {
            uint64_t &d = t.track_digests[static_cast<size_t>(r)];
            if (r < was && d != now[static_cast<size_t>(r - from)]) {
                t.track_at[static_cast<size_t>(r)] = next;
                changed = true;
            }
            d = now[static_cast<size_t>(r - from)];
        }
        if (changed) t.track_serial = next;
        if (appended) t.track_pending.store(true, std::memory_order_relaxed);
        return Table::kNoRagged;
    }
    const long bad = first_misplaced(t);
    if (bad != Table::kNoRagged) return bad;
    tabdb_full_compares++;
    std::vector<uint64_t> now(static_cast<size_t>(n));
    rows_digest(t, 0, n, now.data(), true);
    const uint64_t next = t.track_serial + 1;
    bool changed = n != was;
    t.track_at.resize(static_cast<size_t>(n), next);
    for (long r = 0; r < std::min(n, was); r++)
        if (now[static_cast<size_t>(r)] != t.track_digests[static_cast<size_t>(r)]) {
            t.track_at[static_cast<size_t>(r)] = next;
            changed = true;
        }
    t.track_digests.swap(now);
    if (changed) t.track_serial = next;
    t.track_pending.store(false, std::memory_order_relaxed);
    return Table::kNoRagged;
}

bool table_rows_changed_since(const Table &t, uint64_t epoch, uint64_t serial, long upto, std::vector<long> *rows,
                              uint64_t *epoch_now, uint64_t *serial_now)
{
    // Only a table not followed yet is changed here (its rows digested); an
    // answer from rows already followed is read under a share of the lock.
    std::shared_lock<std::shared_mutex> shared(t.track_lock);
    std::unique_lock<std::shared_mutex> excl(t.track_lock, std::defer_lock);
    if (!t.tracked) {
        shared.unlock();
        excl.lock();
        table_track_begin(const_cast<Table &>(t));
    }
    *epoch_now = t.tracked ? t.track_epoch : 0;
    *serial_now = t.track_serial;
    rows->clear();
    if (!t.tracked || epoch != t.track_epoch) return false;
    if (serial == t.track_serial) return true;
    const long n = std::min<long>(upto, static_cast<long>(t.track_at.size()));
    for (long r = 0; r < n; r++)
        if (t.track_at[static_cast<size_t>(r)] > serial) rows->push_back(r);
    return true;
}

void rows_matched(const std::vector<uint64_t> &before, const std::vector<uint64_t> &now,
                  const std::vector<long> &changed, std::vector<long> *from)
{
    from->assign(changed.size(), -1);
    const long n_old = static_cast<long>(before.size()), n_new = static_cast<long>(now.size());
    // How far ahead a row is looked for one by one: rows taken out (or put
    // in) together between two looks. Further, a map of the digests ahead,
    // made once for a stretch when first needed.
    const long kLookAhead = 64;
    // The changed rows come in stretches between rows in their places: a
    // stretch of new rows a..b stands where the old rows a..b stood, the
    // last one (reaching the end) where every old row from a on stood.
    for (size_t c = 0; c < changed.size();) {
        size_t e = c + 1;
        while (e < changed.size() && changed[e] == changed[e - 1] + 1) e++;
        const long a = changed[c], b = changed[e - 1] + 1;
        if (a >= n_new || b > n_new) break;
        const long oa = std::min(a, n_old), ob = b == n_new ? n_old : std::min(b, n_old);
        long i = oa, j = a, oe = ob, ne = b;
        auto match = [&](long old_row, long new_row) { (*from)[c + static_cast<size_t>(new_row - a)] = old_row; };
        // Rows alike at both ends (a block taken out leaves all the rows
        // after it so), then the middle in order.
        while (i < oe && j < ne && before[static_cast<size_t>(i)] == now[static_cast<size_t>(j)]) match(i++, j++);
        while (oe > i && ne > j && before[static_cast<size_t>(oe - 1)] == now[static_cast<size_t>(ne - 1)])
            match(--oe, --ne);
        // (digest, row) of the rows left, sorted: the first row at or past
        // at with digest d is one search, however many rows share it.
        std::vector<std::pair<uint64_t, long>> far_old, far_new;
        bool far_made = false;
        auto far_at = [](const std::vector<std::pair<uint64_t, long>> &m, uint64_t d, long at) {
            auto it = std::lower_bound(m.begin(), m.end(), std::make_pair(d, at));
            return it != m.end() && it->first == d ? it->second : -1L;
        };
        auto far_count = [](const std::vector<std::pair<uint64_t, long>> &m, uint64_t d) {
            return std::upper_bound(m.begin(), m.end(), std::make_pair(d, LONG_MAX)) -
                   std::lower_bound(m.begin(), m.end(), std::make_pair(d, LONG_MIN));
        };
        while (i < oe && j < ne) {
            const uint64_t o = before[static_cast<size_t>(i)], x = now[static_cast<size_t>(j)];
            if (o == x) {
                match(i++, j++);
                continue;
            }
            // The old row ahead holding the new row's bytes (rows taken out
            // before it), and the new row ahead holding the old row's (rows
            // put in before it): the nearer wins, one whose next row follows
            // it there too first (a copy of a row far away is no block).
            auto gone_follows = [&](long k) {
                return i + k + 1 >= oe || j + 1 >= ne || before[static_cast<size_t>(i + k + 1)] == now[static_cast<size_t>(j + 1)];
            };
            auto put_follows = [&](long k) {
                return j + k + 1 >= ne || i + 1 >= oe || now[static_cast<size_t>(j + k + 1)] == before[static_cast<size_t>(i + 1)];
            };
            long gone = -1, put = -1, gone_any = -1, put_any = -1;
            for (long k = 1; k <= kLookAhead && i + k < oe; k++)
                if (before[static_cast<size_t>(i + k)] == x) {
                    if (gone_any < 0) gone_any = k;
                    if (gone_follows(k)) {
                        gone = k;
                        break;
                    }
                }
            for (long k = 1; k <= kLookAhead && j + k < ne; k++)
                if (now[static_cast<size_t>(j + k)] == o) {
                    if (put_any < 0) put_any = k;
                    if (put_follows(k)) {
                        put = k;
                        break;
                    }
                }
            if (gone < 0 && put < 0 && (gone_any >= 0 || put_any >= 0 || oe - i > kLookAhead || ne - j > kLookAhead)) {
                if (!far_made) {
                    far_made = true;
                    far_old.reserve(static_cast<size_t>(oe - i));
                    far_new.reserve(static_cast<size_t>(ne - j));
                    for (long r = i; r < oe; r++) far_old.emplace_back(before[static_cast<size_t>(r)], r);
                    for (long r = j; r < ne; r++) far_new.emplace_back(now[static_cast<size_t>(r)], r);
                    std::sort(far_old.begin(), far_old.end());
                    std::sort(far_new.begin(), far_new.end());
                }
                // Else a row whose next row does not follow it: only one
                // whose bytes no other row has (rows put in or taken out
                // beside a row written over), near, or further on.
                auto alone = [&](uint64_t d) { return far_count(far_old, d) == 1 && far_count(far_new, d) == 1; };
                if (gone_any >= 0 && alone(x)) gone = gone_any;
                if (put_any >= 0 && alone(o)) put = put_any;
                if (gone < 0 && put < 0 && (oe - i > kLookAhead || ne - j > kLookAhead)) {
                    const long g = far_at(far_old, x, i + 1), p = far_at(far_new, o, j + 1);
                    if (g >= 0 && (gone_follows(g - i) || alone(x))) gone = g - i;
                    if (p >= 0 && (put_follows(p - j) || alone(o))) put = p - j;
                }
            }
            if (gone >= 0 && (put < 0 || gone <= put)) {
                i += gone;  // old rows taken out
            } else if (put >= 0) {
                j += put;  // new rows put in
            } else {
                i++;  // written over
                j++;
            }
        }
        c = e;
    }
}

} // namespace tabdb

using namespace tabdb;

extern "C" {

namespace {

long rows_changed(DbCursor c, unsigned long long *mark, long **rows, long *n, long **from, const char *me)
{
    if (rows) *rows = nullptr;
    if (n) *n = -1;
    if (from) *from = nullptr;
    if (!mark || !rows || !n) {
        err(0, "%s: no mark or answer given\n", me);
        return DB_INVALID;
    }
    std::shared_ptr<Database> db = db_of(c, me);
    if (!db) return DB_INVALID;
    RelRef rel;
    if (!relation_of(db, c, &rel, me)) return DB_INVALID;
    if (rel.is_view()) {
        err(0, "%s: works on a table, not a view\n", me);
        return DB_INVALID;
    }
    Table &t = *db->tables[static_cast<size_t>(rel.table)];
    if (t.memory) {
        err(0, "%s: table %s lives in memory, not in a file\n", me, t.def->name.c_str());
        return DB_INVALID;
    }
    // Rows left pending by looks inside an appends scope are compared by
    // this look (the file then counts as changed): the answer covers every
    // row.
    OutsideAppendsScope outside;
    struct Held {
        Table &t;
        bool held;
        ~Held()
        {
            if (held) t.lock.unlock_shared();
        }
    } held{t, false};
    long count = 0;
    std::vector<long> changed;
    uint64_t e = 0, s = 0;
    bool known = false;
    std::shared_ptr<const std::vector<uint64_t>> then;
    for (int look = 0; look < 2; look++) {
        if (held.held) {
            held.held = false;
            t.lock.unlock_shared();
        }
        if (!table_lock_shared(t, 0, true, me)) return DB_INVALID;
        held.held = true;
        table_note_batch_read(t);
        count = t.count;
        // A mark is a number of the process's own for the table's epoch and
        // serial it was handed out at: it never stands for another table's
        // rows, nor for this table's rows as of an earlier epoch.
        uint64_t epoch = 0, serial = 0;
        bool found = false;
        {
            std::shared_lock<std::shared_mutex> g(t.track_lock);
            for (const Table::Issued &i : t.track_issued)
                if (*mark != 0 && i.mark == *mark) {
                    epoch = i.epoch;
                    serial = i.serial;
                    then = i.rows_then;
                    found = true;
                }
        }
        known = table_rows_changed_since(t, found ? epoch : 0, found ? serial : 0, count, &changed, &e, &s) && found;
        // Following the rows from this call on found lines out of their
        // places: the rows (and their count) are found again by their line
        // ends, at one more look.
        if (!t.misplaced_seen()) break;
    }
    // Where the changed rows stood, from the rows as of the mark: the
    // digests now are those the look just compared.
    std::vector<long> moved_from;
    bool moves_known = false;
    if (known && from && then) {
        std::shared_lock<std::shared_mutex> g(t.track_lock);
        if (t.track_digests.size() == static_cast<size_t>(count)) {
            rows_matched(*then, t.track_digests, changed, &moved_from);
            moves_known = true;
        }
    }
    auto handed = [](const std::vector<long> &v) {
        long *out = static_cast<long *>(malloc(std::max<size_t>(1, v.size()) * sizeof(long)));
        if (!out) throw std::bad_alloc();
        std::copy(v.begin(), v.end(), out);
        return out;
    };
    if (known) {
        long *out = handed(changed);
        if (moves_known) {
            try {
                *from = handed(moved_from);
            } catch (...) {
                free(out);
                throw;
            }
        }
        *rows = out;
        *n = static_cast<long>(changed.size());
    }
    *mark = 0;
    // The last mark handed out mostly fits (the rows did not change): it is
    // read under a share of the lock, as a fork beside a thread holding it
    // exclusively leaves the child no table. Exclusively only to hand out a
    // new one, looked at again once held.
    // A caller asking where rows moved gets a mark that keeps the digests
    // as of now (those of this look: the table is still held).
    auto fits = [&] {
        const std::vector<Table::Issued> &issued = t.track_issued;
        return !issued.empty() && issued.back().epoch == e && issued.back().serial == s &&
               (!from || issued.back().rows_then);
    };
    if (e != 0) {
        std::shared_lock<std::shared_mutex> g(t.track_lock);
        if (fits()) *mark = t.track_issued.back().mark;
    }
    if (e != 0 && *mark == 0) {
        std::unique_lock<std::shared_mutex> g(t.track_lock);
        std::vector<Table::Issued> &issued = t.track_issued;
        if (issued.empty() || issued.back().epoch != e || issued.back().serial != s) {
            // The last few marks are kept: a caller holds the one of its
            // last look; an older one reads as no mark (every row changed).
            const size_t kKept = 64;
            if (issued.size() >= kKept) issued.erase(issued.begin());
            issued.push_back(Table::Issued{++g_marks, e, s, nullptr});
        }
        if (from && !issued.back().rows_then) {
            issued.back().rows_then = std::make_shared<const std::vector<uint64_t>>(t.track_digests);
            // Digests of the rows as they were, for the last few such marks
            // alone (a caller keeps the mark of its last look).
            const int kThenKept = 4;
            int kept = 0;
            for (auto it = issued.rbegin(); it != issued.rend(); ++it)
                if (it->rows_then && ++kept > kThenKept) it->rows_then.reset();
        }
        *mark = issued.back().mark;
    }
    return count;
}

} // namespace

long db_rows_changed(DbCursor c, unsigned long long *mark, long **rows, long *n)
try {
    return rows_changed(c, mark, rows, n, nullptr, "db_rows_changed");
} catch (const std::bad_alloc &) {
    log_message(1, "db_rows_changed: out of memory.\n");
    return DB_INVALID;
}

long db_rows_changed_from(DbCursor c, unsigned long long *mark, long **rows, long *n, long **from)
try {
    if (!from) {
        err(0, "db_rows_changed_from: no answer given for the rows moved\n");
        return DB_INVALID;
    }
    return rows_changed(c, mark, rows, n, from, "db_rows_changed_from");
} catch (const std::bad_alloc &) {
    if (rows && *rows) {
        free(*rows);
        *rows = nullptr;
    }
    if (*from) {
        free(*from);
        *from = nullptr;
    }
    if (n) *n = -1;
    log_message(1, "db_rows_changed_from: out of memory.\n");
    return DB_INVALID;
}

} // extern "C"

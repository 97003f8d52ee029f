// The refresh of events by the rows that changed (see
// XVIncremental_internal.h).
#include "XVIncremental_internal.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "XV_testing.h"
#include "sysdep.h"
#include "zuerror.h"

namespace {

const int kTables = XVKnownRows::kTables;

XVTable *table_of(XVVars &v, int k)
{
    XVTable *tables[kTables] = {&v.event_table, &v.origin_table, &v.origerr_table, &v.netmag_table,
                                &v.mt_table};
    return tables[k];
}

// The field a row of table k is matched by: an origin row by the evid of
// its event, the others by the orid of their origin.
const char *key_of(int k)
{
    return k == 0 ? nullptr : k == 1 ? "evid" : "orid";
}

bool self_equal(const XVEvent &e)
{
    XVEvent *p = const_cast<XVEvent *>(&e);
    return XVServer::isEqual(p, p) == 1;
}

XVKnownRows::Facts facts_of(const XVEvent &e)
{
    XVKnownRows::Facts f;
    f.evid = e.evid;
    f.lddate_view = e.lddate_view;
    const XVOrigin *p = XVClient::getPreferredOrigin(const_cast<XVEvent *>(&e));
    f.has_pref = p != nullptr;
    f.pref_time = p ? p->time : 0.0;
    f.self_equal = self_equal(e);
    return f;
}

bool same_magnitude(const XVEvent &a, const XVEvent &b)
{
    return (a.magnitude == b.magnitude || (std::isnan(a.magnitude) && std::isnan(b.magnitude))) &&
           strncmp(a.magtype, b.magtype, sizeof a.magtype) == 0;
}

// The rows of a table whose bytes changed since *mark (appended ones
// included), ascending, under one look at its file; *mark becomes the mark
// as of now. False when the table cannot be looked at or the mark does not
// tell (every row counts as changed then: the caller reads everything).
bool changed_rows(XVTable *table, unsigned long long *mark, long *count, std::vector<long> *rows,
                  std::vector<long> *from)
{
    long *list = nullptr, *was = nullptr, n = -1;
    long got = db_rows_changed_from(table->dbtable, mark, &list, &n, &was);
    if (got < 0) return false;
    *count = got;
    from->clear();
    if (n >= 0) {
        rows->assign(list, list + n);
        if (was) from->assign(was, was + n);
    }
    free(list);
    free(was);
    return n >= 0;
}

// The keys of rows first..first+n-1 of table k; a key that cannot be read
// is kNoKey (the table library's look-ups leave such a row out, so it
// belongs to no event). False when the table cannot be read.
bool keys_of(XVTable *table, int k, long first, long n, long *keys)
{
    if (n <= 0) return true;
    DbCursor field = db_locate(table->dbtable, NULL, NULL, key_of(k), NULL);
    if (field.field == DB_INVALID) return false;
    std::vector<unsigned char> ok((size_t)n, 0);
    long got = db_row_longs(field, first, n, keys, ok.data());
    if (got < first + n) return false;
    for (long i = 0; i < n; i++)
        if (!ok[(size_t)i]) keys[i] = XVKnownRows::kNoKey;
    return true;
}

// The place of an event row among the events of a window that begins with
// row first and leaves out the rows left_out (ascending); the row is not
// one of them.
size_t place_of(long row, long first, const std::vector<long> &left_out)
{
    auto below = std::lower_bound(left_out.begin(), left_out.end(), row) -
                 std::lower_bound(left_out.begin(), left_out.end(), first);
    return (size_t)(row - first - (long)below);
}

bool is_left_out(long row, const std::vector<long> &left_out)
{
    return std::binary_search(left_out.begin(), left_out.end(), row);
}

// The slot of the event of a row in the map under key (-1: none).
long slot_of(const XVKnownRows &s, const std::unordered_multimap<long, long> &map, long key, long row)
{
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (s.row_of_slot(it->second) == row) return it->second;
    return -1;
}

void erase_slot(std::unordered_multimap<long, long> &map, long key, long slot)
{
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == slot) {
            map.erase(it);
            return;
        }
}

// Notes an event's rows in the maps of the state (or takes them out).
void note_event(XVKnownRows &s, const XVEvent &e, bool add)
{
    long row = e.recno_event;
    if (add) {
        long slot;
        if (!s.free_slots.empty()) {
            slot = s.free_slots.back();
            s.free_slots.pop_back();
            s.slot_row[(size_t)slot] = row;
        } else {
            slot = (long)s.slot_row.size();
            s.slot_row.push_back(row);
        }
        s.by_evid.emplace(e.evid, slot);
        for (const XVOrigin &o : e.origins) s.by_orid.emplace(o.orid, slot);
    } else {
        const long slot = slot_of(s, s.by_evid, e.evid, row);
        if (slot < 0) return;
        erase_slot(s.by_evid, e.evid, slot);
        for (const XVOrigin &o : e.origins) erase_slot(s.by_orid, o.orid, slot);
        s.slot_row[(size_t)slot] = -1;
        s.free_slots.push_back(slot);
    }
}

void note_duplicate(XVKnownRows &s, long evid)
{
    if (s.by_evid.count(evid) > 1)
        s.dup_evids.insert(evid);
    else
        s.dup_evids.erase(evid);
}


// How the rows of a table moved between the last refresh's look and this
// one's. Rows taken out of a table (deleted in place, or by a file written
// anew and renamed over it) move the rows after them: those keep their
// bytes under other numbers. gone: old rows with no new row (taken out, or
// written in their place), fresh: new rows with no old row (written in
// place, or added), both ascending. When some row is found under another
// number (moved), to_new and to_old give each old row's new row and each new
// row's old row (-1: none); otherwise every row kept its number.
struct RowMoves {
    bool moved = false;
    std::vector<long> gone, fresh;
    std::vector<long> to_new, to_old;
};

// Every changed row written in its place, the rows past the new end gone.
void in_place(long n_old, long n_new, const std::vector<long> &changed, RowMoves *m)
{
    *m = RowMoves();
    for (long r : changed) {
        if (r < n_old && r < n_new) m->gone.push_back(r);
        if (r < n_new) m->fresh.push_back(r);
    }
    for (long r = n_new; r < n_old; r++) m->gone.push_back(r);
}

// The share of the window's events read one by one past which the window
// is read whole instead (a few events are read one by one whatever the
// window's size).
const double kWholeReadShare = 0.25;
const double kWholeReadFloor = 64;

// The rows matched old to new by the table library (from: the old row
// whose bytes each changed row holds, or -1), in order; a row whose bytes
// were read outside one look at the files (unsure, ascending) is matched by
// nothing, as its event may hold other bytes than the library's mark (its
// event is read again once it moves). Every other row below both counts
// stays in its place.
void moved_rows(long n_old, long n_new, const std::vector<long> &changed, const std::vector<long> &from,
                const std::vector<long> &unsure, RowMoves *m)
{
    std::vector<std::pair<long, long> > matched;  // old, new: under another number
    long last = -1;
    for (size_t c = 0; c < changed.size(); c++) {
        const long i = from[c], j = changed[c];
        // A changed row found in its own place counts as written there.
        if (i < 0 || i == j || i >= n_old || i <= last || std::binary_search(unsure.begin(), unsure.end(), i))
            continue;
        matched.emplace_back(i, j);
        last = i;
    }
    if (matched.empty()) {
        in_place(n_old, n_new, changed, m);
        return;
    }
    *m = RowMoves();
    m->moved = true;
    m->to_new.resize((size_t)n_old);
    m->to_old.resize((size_t)n_new);
    for (long r = 0; r < n_old; r++) m->to_new[(size_t)r] = r < n_new ? r : -1;
    for (long r = 0; r < n_new; r++) m->to_old[(size_t)r] = r < n_old ? r : -1;
    for (long r : changed) {
        if (r < n_old) m->to_new[(size_t)r] = -1;
        m->to_old[(size_t)r] = -1;
    }
    for (const auto &p : matched) {
        m->to_new[(size_t)p.first] = p.second;
        m->to_old[(size_t)p.second] = p.first;
    }
    for (long r = 0; r < n_old; r++)
        if (m->to_new[(size_t)r] < 0) m->gone.push_back(r);
    for (long r = 0; r < n_new; r++)
        if (m->to_old[(size_t)r] < 0) m->fresh.push_back(r);
}

}  // namespace

std::atomic<long> xv_incremental_reads{0};
std::atomic<long> xv_incremental_rows_moved{0};
std::atomic<long> xv_incremental_whole_reads{0};
std::atomic<long> xv_incremental_rows_digested{0};
std::atomic<bool> xv_reads_unbatched{false};
std::atomic<XVMarksHook> xv_marks_hook{nullptr};
std::atomic<long> xv_incremental_events_read{0};
std::atomic<long> xv_incremental_detection_reads{0};

unsigned long xv_new_event_stamp()
{
    static std::atomic<unsigned long> last(0);
    return ++last;
}

void xv_swap_events(XVEvent &a, XVEvent &b)
{
    std::swap(a.recno_event, b.recno_event);
    std::swap(a.record_event, b.record_event);
    std::swap(a.evid, b.evid);
    std::swap(a.prefor, b.prefor);
    std::swap(a.order, b.order);
    std::swap(a.lddate_event, b.lddate_event);
    std::swap(a.lddate_view, b.lddate_view);
    std::swap(a.access_time, b.access_time);
    std::swap(a.magnitude, b.magnitude);
    std::swap(a.magtype, b.magtype);
    std::swap(a.pref_origin, b.pref_origin);
    std::swap(a.pref_magnitude_origin, b.pref_magnitude_origin);
    std::swap(a.pref_moment_origin, b.pref_moment_origin);
    static_cast<std::vector<XVOrigin> &>(a.origins).swap(static_cast<std::vector<XVOrigin> &>(b.origins));
}

bool xv_renumber_event(XVEvent &e, const std::vector<long> (&to_new)[XVKnownRows::kTables])
{
    bool changed = false;
    auto renumber = [&](int k, long &row) {
        if (row >= 0 && row < (long)to_new[k].size() && to_new[k][(size_t)row] != row) {
            row = to_new[k][(size_t)row];
            changed = true;
        }
    };
    renumber(0, e.recno_event);
    for (XVOrigin &o : e.origins) {
        renumber(1, o.recno_origin);
        renumber(2, o.recno_origerr);
        for (XVMagnitude &mg : o.magnitudes) renumber(3, mg.recno_netmag);
        for (XVMoment &mt : o.moments) renumber(4, mt.recno_mt);
    }
    return changed;
}

void xv_grow_events(Table<XVEvent> &events, size_t size)
{
    if (events.capacity() >= size) return;
    Table<XVEvent> bigger;
    bigger.reserve(size + size / 8 + 16);
    bigger.resize(events.size());
    for (size_t i = 0; i < events.size(); i++) xv_swap_events(bigger[i], events[i]);
    static_cast<std::vector<XVEvent> &>(events).swap(bigger);
}

bool XVIncremental::usable(XVServer &xv, int max_events, unsigned long preferences)
{
    XVVars &v = xv.vars;
    const XVKnownRows *s = v.known_rows.get();
    return s != nullptr && s->valid && !s->stale.load() && !v.events_storing.load() && !v.reset_pending &&
           s->preferences == preferences && v.events_preferences_generation == preferences &&
           s->max_events == max_events && s->facts.size() == v.events.size() && v.events_stamps.size() == v.events.size();
}

void XVIncremental::forget(XVServer &xv)
{
    xv.vars.known_rows.reset();
}

std::shared_ptr<XVKnownRows> XVIncremental::look(XVServer &xv)
{
    XVVars &v = xv.vars;
    auto s = std::make_shared<XVKnownRows>();
    for (int k = 0; k < kTables; k++) {
        // The mark of the rows as they are now, before they are read.
        // Marks that keep the rows' digests: the next refresh is told where
        // rows moved.
        long *list = nullptr, *from = nullptr, n = -1;
        s->marks[k] = 0;
        s->nrows[k] = db_rows_changed_from(table_of(v, k)->dbtable, &s->marks[k], &list, &n, &from);
        free(list);
        free(from);
        if (s->nrows[k] < 0) return nullptr;
    }
    return s;
}

std::shared_ptr<XVKnownRows> XVIncremental::learn(XVServer &xv, std::shared_ptr<XVKnownRows> s,
                                                  const Table<XVEvent> &events, long i0, int max_events,
                                                  unsigned long preferences)
{
    XVVars &v = xv.vars;
    if (!s) return nullptr;
    // The rows of the window passed over (the events are in row order).
    long nev = s->nrows[0];
    size_t j = 0;
    for (long row = i0; row < nev; row++) {
        if (j < events.size() && events[j].recno_event == row)
            j++;
        else
            s->left_out.push_back(row);
    }
    if (j != events.size()) return nullptr;
    for (int k = 1; k < kTables; k++) {
        s->keys[k].assign((size_t)s->nrows[k], 0);
        if (!keys_of(table_of(v, k), k, 0, s->nrows[k], s->keys[k].data())) return nullptr;
    }
    s->preferences = preferences;
    s->max_events = max_events;
    s->first = i0;
    s->facts.reserve(events.size() + events.size() / 8 + 16);
    s->by_evid.reserve(events.size());
    s->by_orid.reserve(events.size() * 2);
    s->slot_row.reserve(events.size() + events.size() / 8 + 16);
    for (const XVEvent &e : events) {
        s->facts.push_back(facts_of(e));
        if (!s->facts.back().self_equal) s->nonself.insert(e.recno_event);
        note_event(*s, e, true);
    }
    for (const XVEvent &e : events)
        if (s->by_evid.count(e.evid) > 1) s->dup_evids.insert(e.evid);
    s->valid = true;
    return s;
}

int XVIncremental::readChanged(XVServer &xv, long nev, long i0, const std::unordered_set<long> &cached_ids,
                               bool use_batch, XVEventsPlan *plan, double *events_last_time,
                               XVEvent *last_modified_event, Array<long, XVEvent> *expanded,
                               const std::function<bool(long, const XVEvent *)> &pass_over)
{
    XVVars &v = xv.vars;
    XVKnownRows &s = *v.known_rows;
    const Table<XVEvent> &old = v.events;
    const long n_old = (long)old.size();
    const std::vector<long> &left_old = s.left_out;
    const long first_old = s.first, end_old = s.first + n_old + (long)left_old.size();
    // Old rows are the rows as the last refresh read them; new rows as
    // they are now. They differ where rows were taken out of a table.
    auto old_at = [&](long row) -> const XVEvent & { return old[place_of(row, first_old, left_old)]; };
    auto old_facts = [&](long row) -> const XVKnownRows::Facts & {
        return s.facts[place_of(row, first_old, left_old)];
    };
    auto cached = [&](long row) { return row >= first_old && row < end_old && !is_left_out(row, left_old); };

    DbBatchScope batch(use_batch);
    // The marks below are taken over every row; the look-ups that follow
    // pay for rows appended meanwhile, not for a pass over each file (a
    // writer that never pauses): rows written in place meanwhile are told
    // by the next refresh's marks.
    DbAppendsScope appends;
    XVEventsPlan::Delta &delta = plan->delta;
    // The rows whose bytes changed, and those appended: the table library
    // compares every row's bytes whenever a file changed in any way, and
    // its look-ups follow the same rows.
    // The table library also tells where each changed row stood as of the
    // last marks (from, empty when it cannot tell): rows taken out (in
    // place or by a file written anew) move the rows after them, which keep
    // their bytes.
    std::vector<long> changed[kTables], from[kTables];
    for (int k = 0; k < kTables; k++) {
        delta.marks[k] = s.marks[k];
        if (!changed_rows(table_of(v, k), &delta.marks[k], &delta.nrows[k], &changed[k], &from[k])) return 1;
        if (k == 0 && delta.nrows[k] != nev) return 10;  // written since it was counted
    }
    if (XVMarksHook hook = xv_marks_hook.load()) hook(&xv);
    // Rows the last refresh could not read are read again in their place
    // (mended where the file's size and time did not tell), as rows found
    // nowhere. The other changed rows keep where the table library found
    // them: one unreadable row must not make every row after a deletion
    // count as written anew (each read again, or the whole window).
    for (const XVVars::WatchedRow &w : v.watched_rows)
        for (int k = 0; k < kTables; k++)
            if (w.table == table_of(v, k) && w.row < delta.nrows[k]) {
                auto at = std::lower_bound(changed[k].begin(), changed[k].end(), w.row);
                if (at != changed[k].end() && *at == w.row) continue;
                if (from[k].size() == changed[k].size()) from[k].insert(from[k].begin() + (at - changed[k].begin()), -1);
                changed[k].insert(at, w.row);
            }

    // How each table's rows moved, from where the table library found the
    // changed rows, under the look the rows are read under. Without
    // a read batch, the rows read are matched by nothing at the next
    // refresh (their bytes may be newer than the marks'); the rows found
    // again keep their bytes, so one refresh without a batch does not leave
    // every later one to read again all the rows after a row taken out.
    // Events read one by one cost about what each costs in a read of the
    // whole window, but they look their rows up apart and the new table is
    // put together around them: past a share of the window, one whole read
    // is cheaper (rows that moved and were not found again, a table
    // written anew), and a refresh never costs more than a fresh read.
    const double window = (double)std::max(0L, nev - i0);
    auto too_many = [&](size_t events) {
        if ((double)events <= std::max(kWholeReadFloor, kWholeReadShare * window)) return false;
        xv_incremental_whole_reads++;
        return true;
    };
    RowMoves moves[kTables];
    for (int k = 0; k < kTables; k++) {
        xv_incremental_rows_digested += (long)changed[k].size();
        if (from[k].size() == changed[k].size())
            moved_rows(s.nrows[k], delta.nrows[k], changed[k], from[k], s.unsure[k], &moves[k]);
        else
            in_place(s.nrows[k], delta.nrows[k], changed[k], &moves[k]);
        if (moves[k].moved) delta.to_old[k] = moves[k].to_old;
        // Rows read outside one look. One whose bytes changed between the
        // marks and its read was seen changed by that read's look: the
        // next marks list it, so only the next refresh needs to know.
        if (!use_batch) delta.unsure[k] = moves[k].fresh;
        // Event rows written anew in the window are read whatever the other
        // tables say: when they are already too many, the rows of the
        // other tables are not worked through for nothing.
        if (k == 0 &&
            too_many((size_t)(moves[0].fresh.end() -
                              std::lower_bound(moves[0].fresh.begin(), moves[0].fresh.end(), i0))))
            return 1;
    }
    const RowMoves &m0 = moves[0];
    // The new row of an old event row (-1: gone), and the old row of a new
    // one (-1: none).
    auto to_new0 = [&](long row) -> long {
        if (m0.moved) return row < (long)m0.to_new.size() ? m0.to_new[(size_t)row] : -1;
        return row < nev ? row : -1;
    };
    auto to_old0 = [&](long row) -> long {
        if (m0.moved) return row < (long)m0.to_old.size() ? m0.to_old[(size_t)row] : -1;
        return row < s.nrows[0] ? row : -1;
    };
    // Whether the rows an event was made of are numbered otherwise now.
    auto renumbered = [&](const XVEvent &e) {
        auto moved_row = [&](int k, long row) {
            return moves[k].moved && row >= 0 && row < (long)moves[k].to_new.size() &&
                   moves[k].to_new[(size_t)row] != row;
        };
        if (moved_row(0, e.recno_event)) return true;
        for (const XVOrigin &o : e.origins) {
            if (moved_row(1, o.recno_origin) || moved_row(2, o.recno_origerr)) return true;
            for (const XVMagnitude &mg : o.magnitudes)
                if (moved_row(3, mg.recno_netmag)) return true;
            for (const XVMoment &mt : o.moments)
                if (moved_row(4, mt.recno_mt)) return true;
        }
        return false;
    };
    bool any_moved = false;
    long rows_moved = 0;
    for (int k = 0; k < kTables; k++) {
        if (!moves[k].moved) continue;
        any_moved = true;
        plan->renumber[k] = moves[k].to_new;
        for (size_t r = 0; r < moves[k].to_new.size(); r++)
            rows_moved += moves[k].to_new[r] >= 0 && moves[k].to_new[r] != (long)r;
    }

    // The new event rows read again: those of the cached events their rows
    // may belong to, before and after, those passed over before, and those
    // of no cached event.
    std::set<long> affected;
    auto affect_old = [&](long row) {
        const long j = to_new0(row);
        if (j >= i0) affected.insert(j);
    };
    auto add_rows = [&](const std::unordered_multimap<long, long> &map, long key) {
        if (key == XVKnownRows::kNoKey) return;
        auto range = map.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) affect_old(s.row_of_slot(it->second));
    };
    for (long r : m0.fresh)
        if (r >= i0) affected.insert(r);
    for (long r : left_old) affect_old(r);
    if (m0.moved) {
        for (long j = i0; j < nev; j++)
            if (!cached(to_old0(j))) affected.insert(j);
    } else {
        for (long j = i0; j < std::min(first_old, nev); j++) affected.insert(j);
        for (long j = std::max(end_old, i0); j < nev; j++) affected.insert(j);
    }
    for (int k = 1; k < kTables; k++) {
        const std::unordered_multimap<long, long> &map = k == 1 ? s.by_evid : s.by_orid;
        for (long r : moves[k].gone)
            if (r < (long)s.keys[k].size()) add_rows(map, s.keys[k][(size_t)r]);
        const std::vector<long> &rows = moves[k].fresh;
        for (size_t a = 0; a < rows.size();) {
            size_t b = a + 1;
            while (b < rows.size() && rows[b] == rows[b - 1] + 1) b++;
            std::vector<long> keys(b - a);
            if (!keys_of(table_of(v, k), k, rows[a], (long)(b - a), keys.data())) return 1;
            for (size_t i = a; i < b; i++) {
                add_rows(map, keys[i - a]);
                delta.keys[k].emplace_back(rows[i], keys[i - a]);
            }
            a = b;
        }
    }

    if (too_many(affected.size())) return 1;

    // Read again: the affected events. An event whose rows cannot be read
    // is passed over as a full read passes it over; one of the cached
    // events passed over now (or one passed over read now) moves the
    // others, and the new table is put together anew.
    std::vector<long> rows;
    std::vector<XVEvent> fresh;
    fresh.reserve(affected.size());
    std::vector<long> &left_new = delta.left_out;
    for (long r : affected) {
        fresh.emplace_back();
        const long was = to_old0(r);
        const XVEvent *previous = cached(was) ? &old_at(was) : nullptr;
        v.failed_table = nullptr;
        int rc = xv.readEvent(r, &fresh.back(), nullptr, previous, true);
        if (rc < 0) return -1;
        if (rc == 10) {
            if (!pass_over(r, previous)) return 10;
            fresh.pop_back();
            left_new.push_back(r);
            continue;
        }
        rows.push_back(r);
    }
    bool shifted = false;
    for (long r : left_old) {
        const long j = to_new0(r);
        if (j >= i0 && !is_left_out(j, left_new)) shifted = true;
    }
    for (long r : left_new)
        if (cached(to_old0(r))) shifted = true;
    if (use_batch && batch.end() != 1) return 11;

    // The new table, place by place: kept from the cached one, or read.
    const long n_new = nev - i0 - (long)left_new.size();
    std::vector<long> new_rows;  // the event row of each place
    new_rows.reserve((size_t)n_new);
    for (long row = i0; row < nev; row++)
        if (!is_left_out(row, left_new)) new_rows.push_back(row);
    auto new_place = [&](long row) { return place_of(row, i0, left_new); };
    auto fresh_at = [&](long row) -> XVEvent * {
        auto it = std::lower_bound(rows.begin(), rows.end(), row);
        return it != rows.end() && *it == row ? &fresh[(size_t)(it - rows.begin())] : nullptr;
    };
    // A new row kept from the cached table, and an old row kept in it.
    auto kept = [&](long row) { return row >= i0 && row < nev && !affected.count(row) && cached(to_old0(row)); };
    auto kept_old = [&](long row) { return cached(row) && kept(to_new0(row)); };
    // The cached events taken over under other row numbers, as they are
    // numbered now (made when first asked for).
    std::map<long, XVEvent> renumbered_copies;
    auto event_at = [&](long row) -> const XVEvent * {
        if (const XVEvent *f = fresh_at(row)) return f;
        const XVEvent &e = old_at(to_old0(row));
        if (!any_moved || !renumbered(e)) return &e;
        auto it = renumbered_copies.find(row);
        if (it == renumbered_copies.end()) {
            it = renumbered_copies.emplace(row, e).first;
            xv_renumber_event(it->second, plan->renumber);
        }
        return &it->second;
    };
    for (long row : rows) fresh_at(row)->order = (long)new_place(row);
    std::vector<XVKnownRows::Facts> &facts = delta.facts;
    facts.swap(s.spare_facts);
    facts.resize((size_t)n_new);
    // Numbering an event anew changes none of its facts: whether it was
    // is told where it is numbered (see apply), not by a walk over every
    // kept event here.
    for (long j = 0; j < n_new; j++) {
        const long row = new_rows[(size_t)j];
        const XVEvent *f = fresh_at(row);
        facts[(size_t)j] = f ? facts_of(*f) : old_facts(to_old0(row));
    }

    // The evids whose events changed, went or came, or that several events
    // have: the equality of the tables and the stamps are worked out for
    // them one by one. Every other evid has one event, kept as it was (or
    // numbered anew).
    std::set<long> dirty(s.dup_evids.begin(), s.dup_evids.end());
    std::map<long, std::vector<long> > fresh_by_evid;
    for (size_t i = 0; i < fresh.size(); i++) {
        dirty.insert(fresh[i].evid);
        fresh_by_evid[fresh[i].evid].push_back(rows[i]);
    }
    for (long row = first_old; row < end_old; row++)
        if (cached(row) && !kept_old(row)) dirty.insert(old_facts(row).evid);
    // The new event rows with an evid, ascending.
    auto new_rows_of = [&](long evid) {
        std::vector<long> out;
        auto range = s.by_evid.equal_range(evid);
        for (auto it = range.first; it != range.second; ++it)
            if (kept_old(s.row_of_slot(it->second))) out.push_back(to_new0(s.row_of_slot(it->second)));
        auto f = fresh_by_evid.find(evid);
        if (f != fresh_by_evid.end()) out.insert(out.end(), f->second.begin(), f->second.end());
        std::sort(out.begin(), out.end());
        return out;
    };
    // The old event rows with an evid, ascending.
    auto old_rows_of = [&](long evid) {
        std::vector<long> out;
        auto range = s.by_evid.equal_range(evid);
        for (auto it = range.first; it != range.second; ++it) out.push_back(s.row_of_slot(it->second));
        std::sort(out.begin(), out.end());
        return out;
    };

    bool equal = true;
    for (long row : s.nonself)
        if (kept_old(row) && !dirty.count(old_facts(row).evid)) equal = false;
    for (auto it = dirty.begin(); equal && it != dirty.end(); ++it) {
        std::vector<long> was = old_rows_of(*it), now = new_rows_of(*it);
        // As many events of the evid as before: a row of it added in front
        // of the one cached (a spoilt row mended) leaves the last equal.
        if (was.size() != now.size()) {
            equal = false;
            break;
        }
        if (now.empty()) continue;
        const XVEvent *last = event_at(now.back());
        for (long row : was)
            if (!XVServer::isEqual(const_cast<XVEvent *>(&old_at(row)), const_cast<XVEvent *>(last))) {
                equal = false;
                break;
            }
    }
    // Events kept under other row numbers read otherwise (their row
    // numbers), as a full read would read them: only where nothing else
    // changed is that looked for here.
    for (long j = 0; equal && any_moved && j < n_new; j++) {
        const long row = new_rows[(size_t)j];
        if (!fresh_at(row) && renumbered(old_at(to_old0(row)))) equal = false;
    }
    plan->equal = equal;

    // The last modified event (the first with the greatest lddate_view
    // above 0) and the newest preferred origin time.
    const double now = time_now();
    long last_modified = -1;
    double newest = last_modified_event->lddate_view;
    double last_time = 0.0;
    for (long j = 0; j < n_new; j++) {
        const XVKnownRows::Facts &f = facts[(size_t)j];
        if (f.lddate_view > newest) {
            newest = f.lddate_view;
            last_modified = j;
        }
        if (f.has_pref && f.pref_time > last_time) last_time = f.pref_time;
    }
    *events_last_time = last_time;
    auto copy_at = [&](long row, XVEvent *out) {
        *out = *event_at(row);
        out->order = (long)new_place(row);
        out->access_time = now;
    };
    if (last_modified >= 0) copy_at(new_rows[(size_t)last_modified], last_modified_event);
    for (long evid : cached_ids) {
        std::vector<long> at = new_rows_of(evid);
        if (!at.empty()) copy_at(at.back(), &(*expanded)[evid]);
    }

    delta.first = i0;
    for (long row = first_old; row < end_old; row++)
        if (cached(row) && !kept_old(row)) delta.gone_rows.push_back(row);
    delta.fresh_rows = rows;
    // Rows moved under a table kept whole: the state would no longer fit
    // the table kept.
    if (equal && (shifted || any_moved)) return 1;
    if (equal) {
        // The cached table stays: so does what the state says of it.
        delta.gone_rows.clear();
        delta.fresh_rows.clear();
        plan->active = true;
        xv_incremental_reads++;
        xv_incremental_events_read += (long)rows.size();
        return 0;
    }

    // The stamps: an event equal to the one of its evid before (the first
    // of them), with the same magnitude, keeps that one's stamp; each stamp
    // goes to one event; the others get new stamps in table order (0 here:
    // given where the plan is applied). An event numbered anew is not
    // equal to itself before: a kept one's stamp is renewed where it is
    // numbered anew (renew).
    const std::vector<unsigned long> &base = v.events_stamps;
    auto base_of = [&](long row) { return base[place_of(row, first_old, left_old)]; };
    plan->base_stamps = base;
    plan->stamps.assign((size_t)n_new, 0);
    plan->renew.assign(any_moved ? (size_t)n_new : 0, 0);
    for (long j = 0; j < n_new; j++) {
        const long row = new_rows[(size_t)j];
        if (!kept(row) || dirty.count(facts[(size_t)j].evid)) continue;
        if (facts[(size_t)j].self_equal) {
            plan->stamps[(size_t)j] = base_of(to_old0(row));
            if (any_moved) plan->renew[(size_t)j] = 1;
        }
    }
    for (long evid : dirty) {
        std::vector<long> was = old_rows_of(evid), now_rows = new_rows_of(evid);
        const XVEvent *first = was.empty() ? nullptr : &old_at(was.front());
        bool taken = false;
        for (long row : now_rows) {
            const XVEvent *e = event_at(row);
            if (first && !taken && XVServer::isEqual(const_cast<XVEvent *>(e), const_cast<XVEvent *>(first)) &&
                same_magnitude(*e, *first)) {
                taken = true;
                plan->stamps[new_place(row)] = base_of(was.front());
            }
        }
    }

    if (shifted || any_moved || nev < s.nrows[0] || i0 < first_old) {
        // Each place of the new table from a cached event or one read
        // (events taken out, or others numbered anew).
        plan->rebuild = true;
        plan->source.resize((size_t)n_new);
        for (long j = 0; j < n_new; j++) {
            const long row = new_rows[(size_t)j];
            auto it = std::lower_bound(rows.begin(), rows.end(), row);
            plan->source[(size_t)j] = it != rows.end() && *it == row
                                          ? -1 - (long)(it - rows.begin())
                                          : (long)place_of(to_old0(row), first_old, left_old);
        }
        plan->fresh.swap(fresh);
        plan->active = true;
        xv_incremental_reads++;
        xv_incremental_events_read += (long)rows.size();
        xv_incremental_rows_moved += rows_moved;
        return 0;
    }

    // What changes in the cached table: the events before the window go,
    // the others keep their places but for those read again; the events of
    // rows appended come after them.
    long dropped = 0;
    for (long row = first_old; row < std::min(i0, end_old); row++) dropped += cached(row) ? 1 : 0;
    plan->drop = dropped;
    plan->reorder = plan->drop > 0;
    // Room first: a vector that grows copies every event it holds.
    size_t replaced = 0;
    for (long r : rows) replaced += r < end_old ? 1 : 0;
    plan->replace.reserve(replaced);
    plan->append.reserve(rows.size() - replaced);
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i] < end_old) {
            plan->replace.emplace_back(new_place(rows[i]), XVEvent());
            xv_swap_events(plan->replace.back().second, fresh[i]);
        } else {
            plan->append.emplace_back();
            xv_swap_events(plan->append.back(), fresh[i]);
        }
    }
    plan->active = true;
    xv_incremental_reads++;
    xv_incremental_events_read += (long)rows.size();
    return 0;
}

void XVIncremental::commit(XVServer &xv, XVEventsPlan *plan)
{
    XVVars &v = xv.vars;
    XVKnownRows &s = *v.known_rows;
    XVEventsPlan::Delta &d = plan->delta;
    // What goes and what comes, from the cached events as they still are
    // and from what was read (replace and append hold the events read).
    if (!plan->equal) {
        std::set<long> touched;
        for (long row : d.gone_rows) {
            const XVEvent &e = v.events[place_of(row, s.first, s.left_out)];
            note_event(s, e, false);
            touched.insert(e.evid);
            s.nonself.erase(row);
        }
        // The events that stay, under their rows' new numbers.
        const std::vector<long> &to_new = plan->renumber[0];
        if (!to_new.empty()) {
            auto renumber = [&](long row) { return row < (long)to_new.size() ? to_new[(size_t)row] : -1; };
            for (long &row : s.slot_row)
                if (row >= 0) row = renumber(row);
            std::set<long> nonself;
            for (long row : s.nonself) nonself.insert(renumber(row));
            s.nonself.swap(nonself);
        }
        auto add = [&](const XVEvent &e) {
            note_event(s, e, true);
            touched.insert(e.evid);
            if (!self_equal(e)) s.nonself.insert(e.recno_event);
        };
        for (auto &r : plan->replace) add(r.second);
        for (const XVEvent &e : plan->append) add(e);
        for (const XVEvent &e : plan->fresh) add(e);
        for (long evid : touched) note_duplicate(s, evid);
        s.facts.swap(d.facts);
        s.first = d.first;
        s.left_out.swap(d.left_out);
    }
    s.spare_facts.swap(d.facts);
    for (int k = 0; k < kTables; k++) {
        s.unsure[k].swap(d.unsure[k]);
        if (k > 0 && !d.to_old[k].empty()) {
            // Keys of the rows that moved are theirs before.
            std::vector<long> keys((size_t)d.nrows[k], XVKnownRows::kNoKey);
            for (size_t r = 0; r < keys.size(); r++) {
                const long was = d.to_old[k][r];
                if (was >= 0 && was < (long)s.keys[k].size()) keys[r] = s.keys[k][(size_t)was];
            }
            s.keys[k].swap(keys);
        } else if (k > 0) {
            if (s.keys[k].capacity() < (size_t)d.nrows[k])
                s.keys[k].reserve((size_t)d.nrows[k] + (size_t)d.nrows[k] / 8);
            s.keys[k].resize((size_t)d.nrows[k], 0);
        }
        if (k > 0)
            for (const auto &rk : d.keys[k]) s.keys[k][(size_t)rk.first] = rk.second;
        s.marks[k] = d.marks[k];
        s.nrows[k] = d.nrows[k];
    }
}

bool XVIncremental::apply(XVServer &xv, XVEventsPlan *plan, double now)
{
    XVVars &v = xv.vars;
    Table<XVEvent> &events = v.events;
    if (v.events_stamps != plan->base_stamps) return false;
    std::vector<unsigned long> &stamps = plan->stamps;
    if (plan->rebuild) {
        const std::vector<long> &source = plan->source;
        const size_t n_new = source.size(), n_old = events.size();
        // The cached events kept come in their order, each once: they are
        // moved within the table (events taken out before them close up,
        // those read before them push them on), not copied into a new one.
        long last = -1;
        for (long src : source) {
            if (src < 0 ? (size_t)(-1 - src) >= plan->fresh.size() : src <= last || (size_t)src >= n_old)
                return false;
            if (src >= 0) last = src;
        }
        if (n_new > n_old) {
            xv_grow_events(events, n_new);
            events.resize(n_new);
        }
        // Those moving towards the front first, front to back; then those
        // moving towards the back, back to front: neither pass takes the
        // place of an event still to move.
        for (size_t j = 0; j < n_new; j++)
            if (source[j] > (long)j) xv_swap_events(events[j], events[(size_t)source[j]]);
        for (size_t j = n_new; j-- > 0;)
            if (source[j] >= 0 && source[j] < (long)j) xv_swap_events(events[j], events[(size_t)source[j]]);
        if (n_new < n_old) events.erase(events.begin() + (long)n_new, events.end());
        for (size_t j = 0; j < n_new; j++) {
            const long src = source[j];
            if (src < 0) {
                xv_swap_events(events[j], plan->fresh[(size_t)(-1 - src)]);
            } else if (xv_renumber_event(events[j], plan->renumber) && j < plan->renew.size() &&
                       plan->renew[j]) {
                stamps[j] = 0;  // numbered anew: not equal to itself before
            }
            events[j].access_time = now;
            events[j].order = (long)j;
            if (stamps[j] == 0) stamps[j] = xv_new_event_stamp();
        }
        v.events_stamps.swap(stamps);
        return true;
    }
    if (plan->drop > 0) {
        const size_t d = (size_t)std::min<long>(plan->drop, (long)events.size());
        for (size_t j = 0; j + d < events.size(); j++) xv_swap_events(events[j], events[j + d]);
        events.erase(events.end() - (long)d, events.end());
    }
    for (auto &r : plan->replace) xv_swap_events(events[r.first], r.second);
    if (!plan->append.empty()) {
        xv_grow_events(events, events.size() + plan->append.size());
        for (XVEvent &e : plan->append) {
            events.emplace_back();
            xv_swap_events(events.back(), e);
        }
    }
    for (size_t j = 0; j < events.size(); j++) {
        events[j].access_time = now;
        if (plan->reorder) events[j].order = (long)j;
        if (j < stamps.size() && stamps[j] == 0) stamps[j] = xv_new_event_stamp();
    }
    v.events_stamps.swap(stamps);
    return true;
}

int xv_apply_detections(Table<XVDetection> &detections, XVDetectionsPlan *plan)
{
    const std::vector<long> &base = plan->base, &rows = plan->rows;
    if (detections.size() != base.size()) return -1;
    for (size_t i = 0; i < base.size(); i++)
        if (detections[i].recno_detection != base[i]) return -1;
    std::vector<XVDetection> &read = plan->read;
    bool changed = rows != base;
    if (rows.size() >= base.size() && std::equal(base.begin(), base.end(), rows.begin())) {
        // The cached rows all stay: those read again are written over
        // theirs, and the rows added follow them (the common case: a
        // writer appends detections).
        size_t k = 0;
        for (; k < read.size() && !base.empty() && read[k].recno_detection <= base.back(); k++) {
            const size_t at = (size_t)(std::lower_bound(base.begin(), base.end(), read[k].recno_detection) - base.begin());
            if (XVServer::isEqual(&detections[at], &read[k])) continue;
            detections[at] = read[k];
            changed = true;
        }
        if (k < read.size()) detections.insert(detections.end(), read.begin() + (long)k, read.end());
        return changed ? 1 : 0;
    }
    // Rows went (the table changes): it is put together anew, row by row.
    Table<XVDetection> next;
    next.reserve(rows.size());
    size_t i = 0, k = 0;
    for (long row : rows) {
        while (i < base.size() && base[i] < row) i++;
        const bool cached = i < base.size() && base[i] == row;
        if (k < read.size() && read[k].recno_detection == row) {
            next.push_back(read[k++]);
        } else {
            if (!cached) return -1;  // not a plan of these rows
            next.push_back(detections[i]);
        }
    }
    static_cast<std::vector<XVDetection> &>(detections).swap(next);
    return 1;
}

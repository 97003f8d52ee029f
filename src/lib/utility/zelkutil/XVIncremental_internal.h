// What the refresh of events knows of the rows behind the cached events, so
// that a refresh reads again only the events whose rows changed.
//
// The five tables the events are made of (event, origin, origerr, netmag,
// mt) are asked at every refresh which of their rows changed since the last
// one (db_rows_changed: the table library compares every row's bytes at each
// look at a file that changed in any way, and its indexes follow the same
// rows). A row whose bytes moved, or that was appended, names the events
// it may belong to: an event row its own event; an origin row the cached
// events whose evid is the row's evid before and after the change; an
// origerr, netmag or mt row the cached events holding an origin whose orid
// is the row's orid before and after. Only those events, and the event rows
// appended, are read again (readEvent, as a full refresh reads them); every
// other cached event is what a full read would make of its rows, since none
// of them changed. What a full refresh works out over the whole table (its
// equality with the cached one, the stamps, the last modified event, the
// newest preferred origin time, the events to expand again) is worked out
// from what changed and a few numbers kept per event.
//
// Rows taken out of a table (deleted in place, by a file written anew and
// renamed over it, or the table cut) move the rows after them. The table
// library then tells every moved row as changed, and where it stood as of
// the last marks (db_rows_changed_from: it matches the rows' digests in
// order, as a diff does, in the pass over the bytes it makes anyway): a row
// found again with its bytes is the same row under another number, the
// events made of such rows are kept and numbered anew (new stamps, as a
// full read would give them), the events of rows gone drop out, and only
// rows found nowhere are read. A row read without a read batch (a writer
// that never pauses) may hold newer bytes than the marks: it is found by
// nothing, and its event is read again once it moves; the others are
// still found. A row the last refresh could not read moves as any other;
// the row at its number is read again too (a mend the file's size and
// time did not tell). Where more than a quarter of the window's
// events would be read one by one, the window is read whole instead, so a
// refresh never costs more than a fresh read.
//
// An event whose rows cannot be read is passed over, as a full read passes
// it over, and read again at every refresh that reads changed rows (so a
// mended row brings it back); a key that cannot be read matches no event, as
// in the table library's look-ups. Whatever this cannot tell as a full read
// would (other magnitude preferences, a forced or resetting refresh, another refresh's
// store under way) makes the refresh read everything, as before; a full read
// teaches the state again.
#ifndef ZELKUTIL_XV_INCREMENTAL_INTERNAL_H
#define ZELKUTIL_XV_INCREMENTAL_INTERNAL_H

#include <limits.h>

#include <atomic>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "XV.h"

// Guarded by dblock: read and changed only by a refresh holding it.
struct XVKnownRows {
    static constexpr int kTables = 5;  // event, origin, origerr, netmag, mt
    bool valid = false;
    // Set without dblock when a refresh could not store what it had read
    // into this state: the next refresh reads everything.
    std::atomic<bool> stale{false};
    unsigned long preferences = 0;
    int max_events = 0;
    // Event row the cached window begins with: the cached events are the
    // rows first, first + 1, ... but those left out (passed over), ascending.
    long first = 0;
    std::vector<long> left_out;
    long nrows[kTables] = {};
    // What the table library gave as the mark of each table's rows when
    // they were read (db_rows_changed).
    unsigned long long marks[kTables] = {};
    // The key each row is matched by (tables 1 to 4: evid of an origin row,
    // orid of the others), as the row read at the last refresh; kNoKey for
    // a row whose key cannot be read (it matches nothing).
    static constexpr long kNoKey = LONG_MIN;
    std::vector<long> keys[kTables];
    // Rows the last refresh read outside one look at the files (no read
    // batch), ascending: their bytes may be newer than the marks', so where
    // the table library finds them moved they are read again.
    std::vector<long> unsure[kTables];
    // A few numbers of each cached event, aligned with the cached events.
    struct Facts {
        long evid;
        double lddate_view;
        double pref_time;
        unsigned char has_pref;
        unsigned char self_equal;  // isEqual(e, e): false when a compared double is no number
    };
    std::vector<Facts> facts, spare_facts;
    // evid of each cached event to its slot; orid of each origin of a
    // cached event to the event's slot. A slot holds the event's row
    // (slot_row; -1 for a free slot): rows taken out before it renumber
    // the slots, one pass over an array, not over the maps' nodes.
    std::unordered_multimap<long, long> by_evid, by_orid;
    std::vector<long> slot_row, free_slots;
    long row_of_slot(long slot) const { return slot_row[(size_t)slot]; }
    // evids that more than one cached event has.
    std::set<long> dup_evids;
    // Event rows of cached events not equal to themselves.
    std::set<long> nonself;
};

// What one refresh read and what it will change: worked out under dblock,
// applied to the cached events under the events lock.
struct XVEventsPlan {
    bool active = false;  // the events were read by their changed rows
    bool equal = false;   // the new table equals the cached one (as isEqual(Table<XVEvent>*))
    long drop = 0;        // events leaving the window at its front
    bool reorder = false;
    // Events read again, by their place in the new table, and events added.
    std::vector<std::pair<size_t, XVEvent> > replace;
    std::vector<XVEvent> append;
    // Or, when events passed over before are read now or cached ones are
    // passed over now (the others move): the new table place by place, each
    // a cached event's place (>= 0) or -1 - its place among fresh.
    bool rebuild = false;
    std::vector<long> source;
    std::vector<XVEvent> fresh;
    // The stamps of the cached events it was made for, and of the new
    // table: 0 for a new one (given in table order when applied), and
    // where renew is set, an event kept equal that keeps its stamp unless
    // it is numbered anew.
    std::vector<unsigned long> base_stamps, stamps;
    std::vector<char> renew;
    // The new row of each old row of a table whose rows moved (-1: gone),
    // empty for a table whose rows stayed in their places: the events taken
    // over from the cached table are numbered by them (see apply).
    std::vector<long> renumber[XVKnownRows::kTables];
    // The state after this refresh, taken over when the refresh keeps what it read.
    struct Delta {
        long nrows[XVKnownRows::kTables] = {};
        unsigned long long marks[XVKnownRows::kTables] = {};
        std::vector<std::pair<long, long> > keys[XVKnownRows::kTables];  // row, key
        std::vector<XVKnownRows::Facts> facts;
        long first = 0;
        std::vector<long> left_out;
        std::vector<long> gone_rows;   // event rows of cached events that go (read again or dropped)
        std::vector<long> fresh_rows;  // event rows of the events read
        // Rows read outside one look at the files (see XVKnownRows::unsure).
        std::vector<long> unsure[XVKnownRows::kTables];
        // The old row of each row of a table whose rows moved (-1: read).
        std::vector<long> to_old[XVKnownRows::kTables];
    } delta;
};

// The detection window read by its changed rows. The window is the
// detection rows whose time lies in [t1, t2] (as the table library's
// look-up finds them), each read with its station's site row: what a row
// makes depends on its bytes and the site table alone, not on the
// window's bounds. A refresh whose site table did not change and that is
// not forced asks the table library which detection rows changed since the
// last read (db_rows_changed), looks up the window's rows, and reads again
// only those that changed or that the window did not hold before (its
// bounds moved, or a time moved into it); every other row of the window
// keeps its cached detection (or stays left out by its state, or passed
// over as unreadable), since its bytes are what they were, and the rows
// the window no longer holds go. A refresh that cannot tell (no state, the
// site table changed, a mark the library does not know, another refresh's
// store under way) reads the window whole, and learns the state again from
// what it read.
struct XVKnownDetections {
    // Set without dblock when a refresh could not store what it read into
    // this state: the next refresh reads the window whole.
    std::atomic<bool> stale{false};
    // What db_rows_changed gave as the mark of the detection rows before
    // they were read.
    unsigned long long mark = 0;
    // The row of each cached detection, ascending (as the window holds
    // them); the rows of the window whose state carries no detection.
    std::vector<long> rows, left_out;
    // Rows the window's reader passed over (detection rows, and the site
    // rows of the detections read), and whether quietly (a last row a
    // writer may still be adding).
    struct Passed {
        const XVTable *table;
        long row;
        bool quiet;
    };
    std::vector<Passed> passed;
};

// What one refresh read of the detection window by its changed rows:
// worked out under dblock, applied to the cached detections under the
// events lock.
struct XVDetectionsPlan {
    bool active = false;
    std::vector<long> base;          // the rows of the cached detections it was made for
    std::vector<long> rows;          // the rows of the new table, ascending
    std::vector<XVDetection> read;   // the detections read again, ascending by row
    std::vector<long> left_out;      // the window's rows left out by their state
    std::shared_ptr<XVKnownDetections> next;  // the state after this refresh
};

// Applies the plan to the cached detections (events lock held): 1 when
// they changed, 0 when the new table equals them, -1 when they are no
// longer those the plan was made for (nothing is changed then).
int xv_apply_detections(Table<XVDetection> &detections, XVDetectionsPlan *plan);

// Stamps of cached events (see XVVars::events_stamps).
unsigned long xv_new_event_stamp();
// Numbers an event's rows as they are numbered now, where its tables' rows
// moved (to_new of a table: each old row's new row; empty: none moved):
// true when a row's number changed.
bool xv_renumber_event(XVEvent &e, const std::vector<long> (&to_new)[XVKnownRows::kTables]);
// Exchanges two events' contents without copying their tables.
void xv_swap_events(XVEvent &a, XVEvent &b);
// Room for at least size events, the records moved by exchanging contents.
void xv_grow_events(Table<XVEvent> &events, size_t size);

struct XVIncremental {
    // Whether this refresh may read the events by their changed rows.
    static bool usable(XVServer &xv, int max_events, unsigned long preferences);
    // Reads the events whose rows changed and the rows appended, for the
    // window [i0, nev), and works out the rest. 0 read (plan filled), 1
    // cannot (the caller reads everything), 10 restart, 11 the files changed
    // during the read batch, -1 a reader failed.
    // pass_over(row, previous): an event row whose read failed is looked at
    // again, as a full read does; true when it is passed over (its bad row
    // noted by the caller), false when the pass must start again.
    static int readChanged(XVServer &xv, long nev, long i0, const std::unordered_set<long> &cached_ids,
                           bool use_batch, XVEventsPlan *plan, double *events_last_time,
                           XVEvent *last_modified_event, Array<long, XVEvent> *expanded,
                           const std::function<bool(long, const XVEvent *)> &pass_over);
    // Before a full read: the marks of the rows as they are now (null
    // when a table cannot be looked at).
    static std::shared_ptr<XVKnownRows> look(XVServer &xv);
    // After a full read of the window from row i0 (events as read), with
    // what look gave: the state to take over when the refresh keeps what it
    // read; null when the rows cannot be known (a row left out, a key that
    // cannot be read).
    static std::shared_ptr<XVKnownRows> learn(XVServer &xv, std::shared_ptr<XVKnownRows> looked,
                                              const Table<XVEvent> &events, long i0, int max_events,
                                              unsigned long preferences);
    // Takes over what this refresh read (with dblock held, before the
    // refresh lets go of it): the plan's delta, or a learnt state.
    static void commit(XVServer &xv, XVEventsPlan *plan);
    // Applies the plan to the cached events (events lock held); false when
    // they are no longer those the plan was made for.
    static bool apply(XVServer &xv, XVEventsPlan *plan, double now);
    // Forgets the state: the next refresh reads everything.
    static void forget(XVServer &xv);
};

// Why the place a row gives (its fields lat and lon, when it has them) is
// none on the Earth (9.99e+299, a latitude of 95): a sentence to add to the
// row's message, empty when the place is one or the null (unknown). Such a row is passed over
// as an unreadable one is.
std::string xv_place_fault(DbCursor row);

// The null value of a number field of a table, from its null row (what the
// schema writes for "no value": -999.0 for a depth); NaN when the table has
// no such field.
double xv_null_number(DbCursor table, const char *field);

#endif

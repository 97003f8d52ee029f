// Inner structures of the flat-file database, shared by its source files.
#ifndef PLATFORM_TABDB_INTERNAL_H
#define PLATFORM_TABDB_INTERNAL_H

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tabdb.h"

namespace tabdb {

// ------------------------------------------------------------------ schema

enum FieldType { F_STRING, F_INTEGER, F_REAL, F_TIME, F_YEARDAY, F_ADDRESS };

struct FieldDef {
    std::string name;
    FieldType type = F_STRING;
    int width = 0;
    int precision = 0;     // real and time
    bool exponent = false; // real: %e notation
    int offset = 0;        // in the record
    std::string null_text; // the null value as it is written (width chars)
    long null_long = 0;
    double null_double = 0;
};

// One element of a key: a field, or a range of two fields.
struct KeyElem {
    int lo = -1, hi = -1; // field indexes; hi -1 for a plain field
    bool range() const { return hi >= 0; }
};

struct TableDef {
    std::string name;
    std::vector<FieldDef> fields;
    std::unordered_map<std::string, int> by_name;
    long length = 0; // record length without the newline
    std::string null_record;
    std::vector<KeyElem> primary, alternate;
    int field_index(const std::string &n) const
    {
        auto it = by_name.find(n);
        return it == by_name.end() ? -1 : it->second;
    }
};

struct Schema {
    std::string name;
    std::vector<TableDef> tables;
    std::unordered_map<std::string, int> by_name;
    int table_index(const std::string &n) const
    {
        auto it = by_name.find(n);
        return it == by_name.end() ? -1 : it->second;
    }
};

// Loads a schema by name: first "<name>.schema" in extra_dir (when given),
// then the schema directories. Schemas are kept for the process.
std::shared_ptr<const Schema> schema_load(const std::string &name, const std::string &extra_dir,
                                          const char *caller);
bool schema_name_ok(const std::string &name);

// ------------------------------------------------------------------ tables

struct Database;


// What the opens of one file in this process wrote to it: rows changed in
// place, and changes of any kind (appends too).
struct FileChanges {
    std::atomic<uint64_t> in_place{0}, any{0};
};

// A table's lock: shared for reading rows, exclusive for changing them.
// The rwlock beneath lets a reader in whenever other readers hold it, so
// threads that keep reading (counting a table in a loop, say, or reading a
// view's rows, one table's lock after the other) would keep a writer out
// for as long as their holds overlap. Here a reader waits while a writer
// waits, until a writer got in (one: writers that follow each other keep no
// reader waiting long), when every table lock it already holds comes before
// this one in the order of tables (their database, then their place in it),
// the order in which readers of several tables take them. Waits then only
// ever go on to later tables, so no chain of readers and writers waiting for
// each other can close into a circle. A thread holding this lock already, or
// a later one (taken out of that order), goes straight in: it might hold
// what the writer waits for. The wait is bounded all the same, so that no
// order of locks of other kinds can make it a hang.
class TableLock {
public:
    // Its place in the order of tables (set once, before any use).
    void set_place(const void *db, int index)
    {
        db_ = reinterpret_cast<uintptr_t>(db);
        index_ = index;
    }
    void lock()
    {
#ifndef NDEBUG
        check_order();
#endif
        writers_.fetch_add(1);
        m_.lock();
        entered_.fetch_add(1);
        writers_.fetch_sub(1);
        if (gated_.load() > 0) {
            std::lock_guard<std::mutex> g(gate_m_);
            gate_cv_.notify_all();
        }
    }
    bool try_lock() { return m_.try_lock(); }
    void unlock() { m_.unlock(); }
    void lock_shared()
    {
        if (writers_.load() > 0 && comes_after_held()) let_writer_in();
        m_.lock_shared();
        note_held(this);
    }
    bool try_lock_shared()
    {
        if (!m_.try_lock_shared()) return false;
        note_held(this);
        return true;
    }
    void unlock_shared()
    {
        forget_held(this);
        m_.unlock_shared();
    }
    // In a child: the forking thread's share of lock l, made afresh there,
    // is no longer held.
    static void forget_held(const TableLock *l);
    // Threads whose exclusive locks are not checked against the shares they
    // hold (tests that take tables out of their order on purpose).
    static thread_local int unchecked_;

private:
    // A thread that takes a table exclusively while it holds a share of it,
    // or of a later table, could wait in a circle: for its own share, or for
    // a reader of this table who lets a writer of the later one in first.
    // No path does (readers of several tables take them in their order, and
    // look at each file as they take it); debug builds end the process with
    // a message on the first that would.
    void check_order() const;
    void let_writer_in();
    bool comes_after_held() const;
    static void note_held(const TableLock *l);

    std::shared_mutex m_;
    std::atomic<int> writers_{0}; // threads waiting for (or taking) it exclusively
    std::atomic<int> gated_{0};   // readers letting them in first
    std::atomic<unsigned> entered_{0}; // writers that got in, ever
    std::mutex gate_m_;
    std::condition_variable gate_cv_;
    uintptr_t db_ = 0;
    int index_ = 0;
    // This thread's shared holds, of every table: the first few by lock,
    // the others only counted (a thread holding that many goes straight in).
    static constexpr size_t kNoted = 16;
    static thread_local const TableLock *held_[kNoted];
    static thread_local size_t noted_, unnoted_;
};

struct Table {
    Database *db = nullptr;
    const TableDef *def = nullptr;
    int index = 0;
    std::string path; // "" in memory
    bool memory = false;

    // Guards everything below: shared for reading rows, exclusive for
    // refreshing from the file and for writing.
    mutable TableLock lock;
    // Forks (storage.cpp): in a child, whether another thread of the parent
    // held this lock exclusively then, or changed the index registry or the
    // row tracking; the child is refused this table rather than wait for
    // ever.
    bool busy_at_fork = false;
    // The rows: a read-only shared mapping of the file (map_len bytes, of
    // which size are the file's), or the heap block of a memory table.
    char *buf = nullptr;
    size_t size = 0, cap = 0;
    bool mapped = false;
    size_t map_len = 0;
    int guard = -1; // its slot in the mapping guard
    bool loaded = false;
    long count = 0;
    // identity of the file at the last refresh
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t fsize = 0;
    long mtime_sec = 0, mtime_nsec = 0;
    // The file's time was not older than the look that took it by a coarse
    // file clock's tick (kRacySeconds): a rewrite of the same size within
    // that tick leaves size and time as they were, so the next look once
    // the tick has passed compares the rows again.
    bool racy = false;
    int fd = -1;              // the file, kept open to follow it cheaply
    // fd was opened on a layered file system (an overlay) and no change of its size
    // was seen since: the first write copies the file up into
    // another layer, and a mapping through fd goes on showing the bytes of
    // the layer below, while fstat and the path show the new file's size
    // and time under the same device and inode. Every change seen opens
    // the file again; the first that changed its size (so its bytes too were
    // copied up) ends this. A change of time alone may have copied up the
    // file's attributes alone, its bytes still those of the layer below.
    bool layered = false;
    std::shared_ptr<FileChanges> writes; // this process's writes to the file
    uint64_t seen_writes = 0;            // ... in place, as last seen
    uint64_t seen_any = 0;               // ... of any kind, as last seen
    // When the file was last examined (monotonic nanoseconds); see
    // table_unchanged.
    std::atomic<int64_t> checked_ns{0};
    // bumped whenever rows may have changed other than by appending
    std::atomic<uint64_t> generation{1};
    // bumped whenever a look found the file changed in any way (grown
    // too), with the table's exclusive lock
    std::atomic<uint64_t> changes{0};
    // bumped at every look at the file (see table_unchanged)
    std::atomic<uint64_t> looks{0};
    std::string scratch;
    // A row put in place is kept atomic against a power cut by a record of
    // the row's old bytes beside the table (see storage.cpp). rb_fd: that
    // file, kept open by a writer. patched: the mapping shows the old bytes
    // of a row that a put left half written (or not yet committed), read
    // from such a record that this open may not roll back; rb_seen is the
    // record file's state then, and a change of it maps the file afresh.
    int rb_fd = -1;
    pid_t rb_pid = 0; // the process that opened rb_fd (a forked child opens its own)
    std::string rb_name; // the record's name: beside the real file
    bool patched = false;
    dev_t rb_dev = 0;
    ino_t rb_ino = 0;
    off_t rb_size = 0;
    long rb_sec = 0, rb_nsec = 0;

    // index registry (key -> DbIndex *), guarded by index_lock: shared to
    // find an index, exclusive to add one
    std::shared_mutex index_lock;
    AssocArray *indexes = nullptr;

    // Where the rows of a file are. Rows sit at r × reclen while every line
    // ends where the table's width says; a line of another width (a row cut
    // short or written too long) would shift every later row, so from the
    // first such line on rows are found by their line ends: row r >=
    // ragged_from starts at starts[r - ragged_from], and the entry after the
    // last row's is where that row ends. aligned counts the leading rows
    // already seen to end in their places, so that appended rows alone are
    // looked at. Kept with the table's exclusive lock.
    long aligned = 0;
    long ragged_from = kNoRagged;
    // The rows were last found by their line ends. Kept while the mapping
    // cannot be made: the file's size then tells nothing of its rows, even
    // when it is a whole number of rows (two short lines can make one).
    bool by_lines = false;
    std::vector<size_t> starts;
    // The rows found by their line ends whose lines are not a row's width
    // (indexes into starts), and whether the last entry of starts is the
    // end of a last line still without its newline. Another writer's append
    // is taken in from the last line on when the lines of other widths
    // still end where they did (see table_find_rows).
    std::vector<long> odd;
    bool open_tail = false;
    static constexpr long kNoRagged = 0x7fffffffffffffffL;
    // Rows of a file first looked at, or rewritten in place, are taken to
    // sit in their places without a look at each (that would bring the
    // whole file into memory); lines of other widths that cancel out (one
    // row a byte short, a later one a byte long) are found as rows are
    // read: a row whose own line end, or the one before it, is not in its
    // place is not a row. misplaced is the lowest row seen to end out of
    // its place, noted by readers under the shared lock; the next refresh
    // finds the rows by their line ends from there on.
    mutable std::atomic<long> misplaced{kNoRagged};

    ~Table();
    long reclen() const { return def->length + 1; }
    size_t offset(long r) const
    {
        return r < ragged_from ? static_cast<size_t>(r) * static_cast<size_t>(reclen())
                               : starts[static_cast<size_t>(r - ragged_from)];
    }
    const char *row(long r) const { return buf + offset(r); }
    // Whether row r (< count) is a well-formed record; with the lock held.
    bool row_ok(long r) const;
    // A line ends in its place: a newline, or a zero (a row of zeros left by
    // a crash is a bad row in its place, not a line of another width).
    static bool end_in_place(char c) { return c == '\n' || c == '\0'; }
    // Whether the line ends of a row at its fixed place are where a row's
    // should be: before its first byte `before` (row 0: '\n') and as its
    // last byte `end`; when not, the row is noted as out of its place.
    bool placed(long r, char before, char end) const
    {
        if (end_in_place(before) && end_in_place(end)) return true;
        note_misplaced(end_in_place(before) ? r : r - 1);
        return false;
    }
    void note_misplaced(long r) const
    {
        long seen = misplaced.load(std::memory_order_relaxed);
        while (r < seen && !misplaced.compare_exchange_weak(seen, r, std::memory_order_relaxed)) {
        }
    }
    // Whether a reader saw a row out of its place since the last refresh.
    bool misplaced_seen() const { return misplaced.load(std::memory_order_relaxed) < ragged_from; }

    // Which rows changed (tracking.cpp). Once something follows the rows
    // (an index, a caller of db_rows_changed), the table keeps a digest of
    // every row and the serial of the look that found each row with its
    // present bytes; every look that finds the file changed in any way
    // (grown, partial row or not, cut, written at the same size, replaced)
    // reads all its bytes once and notes the rows whose digest moved.
    // Changed with the exclusive lock, or with the shared lock and
    // track_lock exclusive; read with either lock and track_lock (shared
    // will do: a reader that only asks which rows changed shares it).
    mutable std::shared_mutex track_lock;
    bool tracked = false;
    uint64_t track_epoch = 0;  // new whenever the rows are taken afresh
    uint64_t track_serial = 0; // bumped by each look that found rows changed
    std::vector<uint64_t> track_digests, track_at; // per row: digest, serial
    // A look inside an appends scope (db_appends_scope_begin) that found the
    // file only grown compared the rows from the last one known on; the
    // earlier ones are compared at the next look outside a scope (which
    // then looks at the file even when it seems unchanged) or by
    // db_rows_changed.
    std::atomic<bool> track_pending{false};
    // The public marks handed out lately (db_rows_changed): each a number
    // of the process's own, with the epoch and serial it stands for.
    // A mark handed out to a caller that asks where the rows moved
    // (db_rows_changed_from) also keeps the digests of the rows as of it,
    // shared with nobody and kept for the last few such marks alone.
    struct Issued {
        uint64_t mark, epoch, serial;
        std::shared_ptr<const std::vector<uint64_t>> rows_then;
    };
    std::vector<Issued> track_issued;
};

// Whether a reader of the tables (locked shared) saw a row out of its place:
// the read that failed is made again after the tables are locked anew,
// which finds their rows again.
inline bool rows_misplaced(const Database *db, const std::vector<int> &tables);

// Whether the characters of a record before its line end (n of them) are
// a row's text: no line end among them and no zero byte. Zeros are no
// text: a crash or a hole in a file leaves them, also where the line end
// after them was kept, and they would otherwise read as blanks (nulls).
inline bool record_text_ok(const char *p, size_t n)
{
    return !memchr(p, '\n', n) && !memchr(p, '\0', n);
}

// A sum of the bytes of row r of a loaded file table as its mapping holds
// them (the line that holds it when rows are found by their line ends).
uint64_t row_sum(const Table &t, long r);

// A digest of row r (< count) of a table as db_row_digests gives it, and
// those of rows first..first+n-1 (shared among a few threads when many),
// with the table's lock held. With the line start (a file table), the byte
// before the row (the line end of the row before) is taken too: a row
// whose bytes stayed while its line start moved (it is no longer in its
// place, or is again) has another digest, as the rows a table follows.
uint64_t row_digest(const Table &t, long r, bool with_line_start = false);
void rows_digest(const Table &t, long first, long n, uint64_t *digests, bool with_line_start = false);
// The CPUs this process may run on (at least 1): the bound for work shared
// among threads, where hardware_concurrency counts every core of the host.
long usable_cpus();

// Following the rows that changed (tracking.cpp). table_track_begin takes
// every row's digest (exclusive lock, or shared lock and track_lock);
// table_track_sync, after a look at the file (exclusive lock), reads the
// rows again when moved (the file changed in any way) and notes those whose
// bytes changed, giving the first row found out of its fixed place
// (kNoRagged when none: the caller finds the rows by their line ends from
// there and syncs again); table_track_stop forgets it all (a table no
// longer loaded, or told its rows were rewritten).
// appended: the look found the file only grown and is inside an appends
// scope: the rows from the last one known on are compared, the earlier ones
// left pending. written: the one row this open wrote in place (its line
// ends untouched) into the file as the last look knew it, which alone is
// read again; -1 when not so.
void table_track_begin(Table &t);
long table_track_sync(Table &t, bool moved, bool appended = false, long written = -1);
// Whether the calling thread is inside an appends scope (storage.cpp).
bool table_appends_scope();
// The looks of the calling thread made while one lives are outside any
// appends scope: they compare every row of a file that changed, and the
// rows left pending (db_rows_changed answers for every row).
class OutsideAppendsScope {
  public:
    OutsideAppendsScope();
    ~OutsideAppendsScope();
    OutsideAppendsScope(const OutsideAppendsScope &) = delete;
    OutsideAppendsScope &operator=(const OutsideAppendsScope &) = delete;

  private:
    long scopes_;
};
void table_track_stop(Table &t);
// The rows below upto whose bytes changed since (epoch, serial), ascending,
// with the tracking begun when it was not (shared lock held); false when
// that mark does not tell (another epoch): every row counts as changed.
// *epoch_now, *serial_now: the mark as of now.
bool table_rows_changed_since(const Table &t, uint64_t epoch, uint64_t serial, long upto, std::vector<long> *rows,
                              uint64_t *epoch_now, uint64_t *serial_now);
// Where the changed rows stood as of a mark: before holds the digests of the
// rows then, now those of the rows now (changed, ascending, the rows whose
// bytes moved since; every other row below both counts is in its place).
// from[i] receives the row then whose bytes changed[i] holds, matched in
// order as a diff matches lines, or -1 (written anew, or appended).
void rows_matched(const std::vector<uint64_t> &before, const std::vector<uint64_t> &now,
                  const std::vector<long> &changed, std::vector<long> *from);
// A 64-bit digest of n bytes (values.cpp).
uint64_t bytes_digest(const char *p, size_t n);

// Counts the rows of a loaded file table (its mapping holds size bytes),
// finding them by their line ends from the first row out of its place on.
void table_find_rows(Table &t, bool grown_by_others = false);
// Forgets where the rows were (the file was rewritten).
void table_forget_rows(Table &t);

// Guards mappings against their files being cut short (see mapguard.cpp):
// a slot, or -1 when none is free; damaged: part of the mapping was
// replaced by zeros after the file shrank under it.
int map_guard_add(const void *base, size_t length);
void map_guard_remove(int slot);
bool map_guard_damaged(int slot);

// Row r (< count) of a file table copied out of the mapping, with a check
// that the file did not change while it was copied (retried a few times);
// NULL with a message (none when caller is NULL). The copy belongs to the
// calling thread and stays valid for its next seven calls.
const char *table_stable_row(const Table &t, long r, const char *caller);
// How many reads of table_stable_row on the calling thread gave up because
// the file changed (or could not be examined) while the row was read: a
// failure that says nothing of the row's own bytes.
unsigned long table_unstable_reads();
// Notes a table read straight from its mapping in the calling thread's open
// read batch, if any (as table_stable_row does for the rows it copies).
void table_note_batch_read(const Table &t);
// Whether a count of a file table's rows may be answered from what the
// table knows, with its lock held shared: the file looked at now is as the
// last refresh left it. A count that finds it so changes nothing, so a
// child forked meanwhile keeps the table; only one that finds the file
// changed refreshes it under the exclusive lock.
bool table_count_current(const Table &t);
// Whether the file still has the size and time of the last refresh (for
// readers that scanned rows straight from the mapping).
bool table_file_unchanged(const Table &t);

// Readers of many rows (selections, groupings, callers of db_batch_begin)
// examine each file once at the end instead of after every row: while a
// batch is open on a thread, table_stable_row copies rows without looking
// at the file, and unchanged() tells whether any file read meanwhile changed
// since the look before the batch (then the reader starts again or
// reports). Each file read is watched through a descriptor of its own, so
// that the look at the end needs nothing of the table (a caller without the
// table's lock may see it refreshed or closed meanwhile). A table refreshed
// from its file during the batch counts as changed. Batches nest: an inner
// batch hands what it watched to the outer one when it ends.
class RowBatch {
public:
    RowBatch();
    ~RowBatch();
    RowBatch(const RowBatch &) = delete;
    RowBatch &operator=(const RowBatch &) = delete;
    bool unchanged() const;
    void note(const Table &t);
    // Whether this batch is the innermost open one of the calling thread.
    bool innermost() const;

private:
    struct Seen {
        const Table *table;
        int fd; // a duplicate of the table's descriptor, or -1
        dev_t dev;
        ino_t ino;
        off_t size;
        long sec, nsec;
        // A table that had no file when it was read (fd -1): what is
        // watched is that there is still none at this path.
        std::string absent;
    };
    void watch(const Seen &s);
    std::vector<Seen> seen_;
    bool changed_ = false;
    RowBatch *outer_;
};

// Refreshes the table from its file (exclusive lock held); load: read the
// rows as well. Returns false after a read error (message queued).
bool table_refresh(Table &t, bool load, const char *caller);
// Writes the row text (def->length characters) over row r, or appends it;
// both take the exclusive lock and write through to the file. The append
// returns the new record number, or DB_INVALID.
// Makes the locks of the library ready for forks (once; see storage.cpp).
void fork_ready();
// The same for the indexes (match.cpp) and the loaded schemas (schema.cpp),
// called by the fork handlers: each forking thread takes what it can get
// for the fork, never waiting, and lets go of what it took.
void index_fork_prepare();
void index_fork_parent();
void index_fork_child();
void schema_fork_prepare();
void schema_fork_parent();
void schema_fork_child();
// Testing seams (tabdb_hold_lock): the schemas' lock, the lock of the first
// index of a table's registry.
void schemas_hold_for_test(bool hold);
void index_hold_for_test(AssocArray *registry, bool hold);
// In a child forked while another thread of the parent used the table: its
// lock may be held for ever, so every use is refused, saying why.
bool busy_at_fork(const Table &t, const char *caller);
// The same for the views of a database (db null: none) and a view.
struct Relation;
bool views_busy_at_fork(const Database *db, const char *caller);
bool busy_at_fork(const Relation &v, const char *caller);
bool table_write_row(Table &t, long r, const char *text, const char *caller);
long table_append(Table &t, const char *text, const char *caller);
// Takes the shared lock with the table loaded and holding at least rows;
// rows < 0: the lock alone, nothing loaded (for scratch and null records);
// refresh: follow the file first. Returns false (lock not held) on failure.
bool table_lock_shared(Table &t, long rows, bool refresh, const char *caller);

// ------------------------------------------------------------------- views

struct Relation;
using RelationPtr = std::shared_ptr<Relation>;

// A base table of a database or one of its views.
struct RelRef {
    Database *db = nullptr;
    int table = -1;   // base table index when view is null
    RelationPtr view; // a view
    bool is_view() const { return view != nullptr; }
};

struct FieldRef; // below

struct Relation {
    long id = 0;
    std::string name;
    bool grouped = false;
    mutable std::shared_mutex lock; // rows of views filled by db_add_record
    // Forks, as for a table's lock (see Table).
    bool busy_at_fork = false;
    // plain views
    std::vector<int> tables;  // base tables, in order
    std::vector<long> rows;   // rows.size() / tables.size() rows; -1 = null row
    // grouped views
    RelRef source;
    std::vector<std::string> key_names;
    std::vector<long> starts; // group g is [starts[g], starts[g+1])
    long nrows() const;
};

// ---------------------------------------------------------------- database

struct Database {
    long id = 0;
    std::string path, dir, base;
    bool writable = false, temporary = false;
    std::shared_ptr<const Schema> schema;
    std::vector<std::unique_ptr<Table>> tables;
    // Shared to find views, exclusive to add or free one.
    std::shared_mutex views_lock;
    std::map<long, RelationPtr> views;
    // Forks: in a child, whether another thread of the parent was adding
    // or freeing a view then (no view is found, made or freed in the child).
    bool views_busy_at_fork = false;
    long next_view = 0;
    // station -> network, from the affiliation table, made at the first
    // question: shared to look a station up, exclusive to make it. A child
    // forked while another thread of the parent made it makes it again
    // (see storage.cpp).
    std::shared_mutex seed_lock;
    bool seed_made = false;
    std::unordered_map<std::string, std::string> seed_net;
};

inline bool rows_misplaced(const Database *db, const std::vector<int> &tables)
{
    for (int ti : tables)
        if (db->tables[static_cast<size_t>(ti)]->misplaced_seen()) return true;
    return false;
}

std::shared_ptr<Database> db_find(long id);
// How many databases were closed so far: a database found by id stays the
// one of that id while this has not changed (ids are never used again).
uint64_t db_closes();
// The database of a cursor, with a message when there is none.
std::shared_ptr<Database> db_of(const DbCursor &c, const char *caller);
// The relation a cursor's table part names (base table or view).
bool relation_of(const std::shared_ptr<Database> &db, const DbCursor &c, RelRef *out,
                 const char *caller);
long relation_count(const RelRef &r, bool refresh, const char *caller);
std::string relation_name(const RelRef &r);
// Base tables a relation reads (with duplicates removed), in index order.
void relation_tables(const RelRef &r, std::vector<int> *out);
DbCursor cursor_for(const RelRef &r, long record);

// --------------------------------------------------------- field locations

// Where a field of a relation lives: a base table and field index, reached
// from a relation row through a path of views.
struct FieldRef {
    int table = -1; // base table index
    int field = -1; // field index; -1 with bundle set
    bool bundle = false;
    // For a view: which of its base tables (plain) or the source field
    // (grouped) the field comes from.
    int slot = -1;
    std::shared_ptr<FieldRef> inner; // grouped views: the field in the source
    const FieldDef *def = nullptr;
};

// Resolves "field" or "table.field" in a relation. Quiet: false when not found.
bool field_resolve(const RelRef &r, const std::string &name, FieldRef *out);

// A base row: table, record (>= 0, DB_SCRATCH_RECORD, DB_NULL_RECORD, or -1
// for the null row of an outer join).
struct BaseRow {
    int table = -1;
    long record = DB_INVALID;
};

// The base row of a relation row that holds the field. For views the
// record is a view row; special records (scratch, null) pass through.
bool base_row(const RelRef &r, long record, const FieldRef &f, BaseRow *out, const char *caller);

// The text of a cell (width characters, untrimmed) with the table's lock
// held; NULL with a message for a malformed or missing row (no message when
// caller is NULL, here and in parse_cell).
const char *cell_text(const Table &t, long record, const FieldDef &f, const char *caller);

// Typed field values.
struct Value {
    int type = DB_TYPE_INTEGER; // DB_TYPE_ code
    long i = 0;
    double d = 0;
    std::string s;
    bool null = false; // read from a field holding its null value
    double num() const { return (type == DB_TYPE_REAL || type == DB_TYPE_TIME) ? d : static_cast<double>(i); }
};
int field_value_type(const FieldDef &f);
// Parses a cell; false with a message naming the table, row and field.
bool parse_cell(const Table &t, long record, const FieldDef &f, const char *text, Value *v,
                const char *caller);
// A number field's value without a message (integers the quick way).
bool quick_number(const Table &t, long record, const FieldDef &f, const char *text, double *d, bool *null);
// Formats a value into the field's width; false with a message.
bool format_cell(const TableDef &td, const FieldDef &f, const Value &v, char *out, const char *caller);
bool parse_time_text(const char *text, size_t n, double *out);
long yearday_of(double epoch);
double epoch_of_yearday(long yearday);

// Locks the given base tables shared (in index order), ensuring the rows a
// reader needs are loaded. Unlocks on destruction.
class TableLocks {
public:
    TableLocks() = default;
    TableLocks(const TableLocks &) = delete;
    TableLocks &operator=(const TableLocks &) = delete;
    ~TableLocks() { release(); }
    // rows false: only scratch or null records are read (nothing is loaded).
    bool acquire(Database *db, const std::vector<int> &tables, bool refresh, const char *caller, bool rows = true);
    void release();

private:
    // Most readers lock one or two tables: no allocation for up to four.
    Table *few_[4] = {};
    size_t n_ = 0;
    std::vector<Table *> more_;
};

// Reads a field's value from a relation row; read_cell_value expects the
// tables locked, read_value locks them.
bool read_cell_value(const RelRef &r, long record, const FieldRef &f, Value *v, const char *caller);
bool read_value(const RelRef &r, long record, const FieldRef &f, Value *v, const char *caller);

// ------------------------------------------------------------- expressions

struct ExprNode;
struct CompiledExpr {
    std::string text;
    std::unique_ptr<ExprNode> root;
    int type = 0;      // natural result type
    int kind = 0;      // requested kind (0: natural)
    RelRef rel;        // relation it was compiled for
    std::vector<std::string> field_names;
    std::vector<FieldRef> fields; // resolved for rel
    ~CompiledExpr();
};

// Compiles text for a relation; nullptr with a message.
std::unique_ptr<CompiledExpr> expr_compile(const RelRef &r, const std::string &text, int kind,
                                           const char *caller);
// Evaluates on a row with the tables locked (TableLocks held by the caller
// for every table the expression reads); fields: resolved for r.
bool expr_eval(const CompiledExpr &e, const RelRef &r, long record,
               const std::vector<FieldRef> &fields, Value *out, const char *caller);
// Resolves the expression's fields for another relation.
bool expr_bind(const CompiledExpr &e, const RelRef &r, std::vector<FieldRef> *out, const char *caller);
void expr_tables(const std::vector<FieldRef> &fields, std::vector<int> *out);
// Plain field reference? (then *f is its field)
bool expr_is_field(const CompiledExpr &e, const FieldRef **f);

// ---------------------------------------------------------------- matching

struct MatchPlan;
// Matches rows of a key relation with rows of a target relation (the work
// behind db_find_matches and db_join_views).
class Matcher {
public:
    Matcher();
    ~Matcher();
    // kpat/tpat: NULL for the tables' own keys.
    bool prepare(const RelRef &key, const RelRef &target, ItemList *kpat, ItemList *tpat, const char *caller);
    // Whether prepare was made for the same relations and key texts.
    bool same(const RelRef &key, const RelRef &target, ItemList *kpat, ItemList *tpat) const;
    // The matching target rows, ascending. refresh: follow the target's file.
    bool match(long key_record, bool refresh, std::vector<long> *out, const char *caller);
    // The target rows the index left out as unreadable, as of the last match.
    bool unreadable(std::vector<long> *out) const;

private:
    std::unique_ptr<MatchPlan> p_;
};

// Travel times (seconds) of the first P or S arrival; false outside the
// model's range.
bool travel_time(bool s_wave, double distance_deg, double depth_km, double *seconds);

// ----------------------------------------------------------------- helpers

void err(int flag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
std::string trim_copy(const char *text, size_t n);

} // namespace tabdb

#endif

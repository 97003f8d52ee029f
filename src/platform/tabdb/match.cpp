// Matching rows of one table with rows of another: key lists, ranges,
// natural keys from the schema, and the indexes behind them (a hash of the
// equal fields, and per hash group a list of intervals sorted by their start).
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "tabdb_internal.h"
#include "tabdb_testing.h"
#include "writers.h"

std::atomic<long> tabdb_index_rebuilds{0};
void (*tabdb_index_read)() = nullptr;
void (*tabdb_index_reads)(bool) = nullptr;
void (*tabdb_index_row_copied)(long) = nullptr;
std::atomic<long> tabdb_search_paused_us{0};

namespace tabdb {

namespace {

const double kInf = std::numeric_limits<double>::infinity();


uint64_t mix(uint64_t h, uint64_t x)
{
    h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

uint64_t bits_of(double d)
{
    if (d == 0) d = 0; // -0 hashes as 0
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}

// One element of a key as the target side writes it: a plain expression or
// a range of two.
struct Element {
    std::unique_ptr<CompiledExpr> lo, hi;
    int lo_type = 0, hi_type = 0;
    bool string() const { return lo_type == DB_TYPE_STRING; }
};

bool compile_element(const RelRef &rel, const std::string &text, Element *e, const char *caller)
{
    size_t sep = text.find("::");
    e->lo = expr_compile(rel, sep == std::string::npos ? text : text.substr(0, sep), 0, caller);
    if (!e->lo) return false;
    e->lo_type = e->lo->type;
    if (sep != std::string::npos) {
        e->hi = expr_compile(rel, text.substr(sep + 2), 0, caller);
        if (!e->hi) return false;
        e->hi_type = e->hi->type;
        if (e->lo_type == DB_TYPE_STRING || e->hi_type == DB_TYPE_STRING) {
            err(0, "%s: the range %s is made of texts\n", caller, text.c_str());
            return false;
        }
    }
    return true;
}

struct Entry {
    double lo, hi;
    long rec;
};

// The columns and hash slots of large indexes are reached at random: they
// live in mappings of their own that the kernel may back with huge pages
// (far fewer TLB misses per look-up); small ones come from malloc.
template <class T>
struct BigAlloc {
    using value_type = T;
    static constexpr size_t kBig = size_t(4) << 20;
    BigAlloc() = default;
    template <class U>
    BigAlloc(const BigAlloc<U> &) {}
    T *allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes >= kBig) {
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            madvise(p, bytes, MADV_HUGEPAGE);
            return static_cast<T *>(p);
        }
        void *p = malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n)
    {
        if (n * sizeof(T) >= kBig) munmap(p, n * sizeof(T));
        else free(p);
    }
    // Columns are sized first and then written row by row: growing one
    // leaves the new elements uninitialised instead of clearing memory that
    // the kernel has just cleared and the rows overwrite anyway.
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... A>
    void construct(U *p, A &&...a)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
    template <class U>
    bool operator==(const BigAlloc<U> &) const { return true; }
    template <class U>
    bool operator!=(const BigAlloc<U> &) const { return false; }
};
template <class T>
using BigVec = std::vector<T, BigAlloc<T>>;

struct RangeList {
    std::vector<Entry> e;    // finite intervals
    std::vector<Entry> open; // intervals with an open end
    double maxdur = 0;
    bool sorted = true;
};

} // namespace

} // namespace tabdb

// The rows of a target (table or view) as values of its key elements, and
// the search structures (plans) built on them.
struct DbIndex {
    std::atomic<int> refs{1};
    // Held exclusively to read rows into the index and search it; a fork
    // takes a share, so that threads forking at once each get it.
    std::shared_mutex lock;
    // Every index of the process, so that forks can take their locks.
    DbIndex *list_prev = nullptr, *list_next = nullptr;
    // In a child: another thread of the parent held lock at the fork, so
    // everything below elems may be half written; the next search drops it
    // (unfreed) and reads every row again (see index_drop_forked).
    bool busy_at_fork = false;
    // ... and no search read the rows since: which rows were left out as
    // unreadable is not known.
    bool unread_since_fork = false;
    DbIndex();
    ~DbIndex();
    tabdb::RelRef target;
    std::vector<std::string> texts;
    std::vector<tabdb::Element> elems;
    // per element and row: numbers (lo, and hi for ranges) or text ids
    std::vector<tabdb::BigVec<double>> lo, hi;
    std::vector<tabdb::BigVec<uint32_t>> sid;
    std::vector<std::unordered_map<std::string, uint32_t>> ids;
    tabdb::BigVec<uint8_t> ok;
    // The rows left out as unreadable (ok 0), ascending: users of the index
    // that must account for every row ask for them.
    std::vector<long> unreadable;
    // For each of those, a sum of its bytes (a view's: of its base rows')
    // when it was found unreadable, and the table's count of changes last
    // looked at (see index_update).
    std::vector<uint64_t> unreadable_sums;
    uint64_t changes_seen = 0;
    uint64_t looked_seen = 0;
    // Rows of a file table whose bytes, as read into the index, were not
    // those the look it follows digested (another program wrote the row
    // between the look and the read), ascending: the look's digest says
    // nothing of what was read (a row written over and straight back
    // digests as it was), so each is read again at every update until a
    // read finds the bytes the look took.
    std::vector<long> unsure;
    // For a file table: the mark of its rows' changes that the index
    // follows (see index_follow_rows).
    uint64_t track_epoch = 0, track_serial = 0;
    // For a view: per base table of it (relation_tables' order), the mark
    // of its rows' changes the index follows (a table in memory: its
    // generation). For a plain view, per such table its records that rows
    // of the view hold with those rows (ascending), for the first
    // users_rows rows of the view (see index_follow_view). Not followed (a
    // grouped view): every change of a base table's rows reads the view's
    // rows afresh.
    bool view_followed = false;
    std::vector<int> view_tables;
    std::vector<uint64_t> view_epochs, view_serials;
    std::vector<long> view_counts; // each table's count then
    std::vector<std::vector<std::pair<long, long>>> view_users;
    long users_rows = 0;
    long indexed = 0;
    uint64_t generation = 0;
    struct Plan;
    std::map<std::string, std::unique_ptr<Plan>> plans;
    uint64_t plans_epoch = 0; // bumped when plans are dropped

    struct Slot {
        uint64_t key;  // the value itself (exact) or a hash of the values
        int32_t group; // -1: empty
    };
    struct Group {
        long first, last, rep; // rows: first and last of the chain, one of the group
    };
    struct Plan {
        std::vector<int> eq;   // hashed elements
        int rng = -1;          // element searched by intervals
        std::vector<int> rest; // further range elements, filtered
        bool exact = false;    // one numeric element: slots hold the value
        std::vector<Slot> slots;
        std::vector<Group> groups;
        std::vector<long> next; // chains of rows (no interval element)
        std::vector<tabdb::RangeList> ranges;
        long built = 0;
        // Plans of equal values only keep, per distinct key, its first and
        // last row right in the hash slot, and per row the next row of the
        // same key: about 25 bytes a row, one memory access to the rows.
        struct Chain {
            uint64_t key;
            int32_t first, last; // first -1: empty slot
        };
        tabdb::BigVec<Chain> chains;
        tabdb::BigVec<int32_t> next32;
        long nchains = 0;
        bool chained() const { return rng < 0 && !eq.empty(); }
    };
};

namespace tabdb {

// In a child forked while another thread of the parent made or dropped an
// index: no index is used.
bool index_busy_at_fork(const DbIndex &x, const char *caller);
// In a child forked while another thread of the parent used the index: it
// starts empty (with its lock held).
void index_drop_forked(DbIndex &x);


uint64_t bytes_sum(const char *p, size_t n);

// A sum of the bytes of row r of a file table as its mapping holds them
// (the line that holds it when rows are found by their line ends).
uint64_t row_sum(const Table &t, long r)
{
    const size_t at = t.offset(r);
    const size_t n = at < t.size ? std::min(static_cast<size_t>(t.reclen()), t.size - at) : 0;
    return bytes_sum(t.buf + at, n);
}

// The sum row_sum takes, of n bytes of a row wherever they are.
uint64_t bytes_sum(const char *p, size_t n)
{
    // Eight bytes a step: the sums of thousands of rows are taken at every
    // look at the file, on the path of every look-up.
    uint64_t h = 0xcbf29ce484222325ull ^ n;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t w;
        memcpy(&w, p + k, 8);
        h = (h ^ w) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 32;
    }
    for (; k < n; k++) h = (h ^ static_cast<unsigned char>(p[k])) * 0x100000001b3ull;
    return h;
}

namespace {

// The slot key of row r: the value's bits for an exact plan, else a hash.
uint64_t row_key(const DbIndex &x, const DbIndex::Plan &p, long r)
{
    if (p.exact) return bits_of(x.lo[static_cast<size_t>(p.eq[0])][static_cast<size_t>(r)]);
    uint64_t h = 0x12345;
    for (int k : p.eq) {
        size_t e = static_cast<size_t>(k);
        h = mix(h, x.elems[e].string() ? x.sid[e][static_cast<size_t>(r)] : bits_of(x.lo[e][static_cast<size_t>(r)]));
    }
    return h;
}

size_t slot_of(uint64_t key, size_t mask) { return mix(0x9e37, key) & mask; }

bool same_key(const DbIndex &x, const DbIndex::Plan &p, long a, long b)
{
    for (int k : p.eq) {
        size_t e = static_cast<size_t>(k);
        if (x.elems[e].string() ? x.sid[e][static_cast<size_t>(a)] != x.sid[e][static_cast<size_t>(b)]
                                : x.lo[e][static_cast<size_t>(a)] != x.lo[e][static_cast<size_t>(b)])
            return false;
    }
    return true;
}

void rehash(const DbIndex &x, DbIndex::Plan &p, size_t n)
{
    p.slots.assign(n, DbIndex::Slot{0, -1});
    for (size_t g = 0; g < p.groups.size(); g++) {
        uint64_t key = row_key(x, p, p.groups[g].rep);
        size_t i = slot_of(key, n - 1);
        while (p.slots[i].group >= 0) i = (i + 1) & (n - 1);
        p.slots[i] = DbIndex::Slot{key, static_cast<int32_t>(g)};
    }
}

// A group and its ranges come together or not at all: a failed allocation
// between them would leave a group whose ranges are past the end.
long new_group(DbIndex::Plan &p, long r)
{
    if (p.rng >= 0) p.ranges.emplace_back();
    try {
        p.groups.push_back(DbIndex::Group{-1, -1, r});
    } catch (...) {
        if (p.rng >= 0) p.ranges.pop_back();
        throw;
    }
    return static_cast<long>(p.groups.size()) - 1;
}

// The group of row r, made when new.
long group_of(const DbIndex &x, DbIndex::Plan &p, long r)
{
    if (p.eq.empty()) return p.groups.empty() ? new_group(p, r) : 0;
    if ((p.groups.size() + 1) * 2 > p.slots.size()) rehash(x, p, p.slots.empty() ? 1024 : p.slots.size() * 2);
    uint64_t key = row_key(x, p, r);
    size_t mask = p.slots.size() - 1, i = slot_of(key, mask);
    while (p.slots[i].group >= 0) {
        const DbIndex::Slot &sl = p.slots[i];
        if (sl.key == key && (p.exact || same_key(x, p, p.groups[static_cast<size_t>(sl.group)].rep, r))) return sl.group;
        i = (i + 1) & mask;
    }
    long g = new_group(p, r);
    p.slots[i] = DbIndex::Slot{key, static_cast<int32_t>(g)};
    return g;
}

void rehash_chains(DbIndex::Plan &p, size_t n)
{
    BigVec<DbIndex::Plan::Chain> old;
    old.swap(p.chains);
    p.chains.assign(n, DbIndex::Plan::Chain{0, -1, -1});
    for (const auto &c : old) {
        if (c.first < 0) continue;
        size_t i = slot_of(c.key, n - 1);
        while (p.chains[i].first >= 0) i = (i + 1) & (n - 1);
        p.chains[i] = c;
    }
}

bool plan_add_chained(const DbIndex &x, DbIndex::Plan &p, long upto)
{
    if (upto > INT32_MAX) {
        err(0, "db_find_matches: %ld rows are more than an index takes\n", upto);
        return false;
    }
    if (upto == p.built) return true; // nothing new (every warm look-up)
    p.next32.resize(static_cast<size_t>(upto), -1);
    // Room for every new row being a new key at once, rather than growing
    // by halves; at most two thirds of the slots in use.
    size_t want = (static_cast<size_t>(p.nchains) + static_cast<size_t>(upto - p.built)) * 3 / 2 + 2;
    size_t n = std::max<size_t>(1024, p.chains.size());
    while (n < want) n *= 2;
    if (n > p.chains.size()) rehash_chains(p, n);
    const size_t mask = p.chains.size() - 1;
    constexpr long kAhead = 16; // slots asked for ahead of their rows
    for (long r = p.built; r < upto; r++) {
        if (r + kAhead < upto && x.ok[static_cast<size_t>(r + kAhead)])
            __builtin_prefetch(&p.chains[slot_of(row_key(x, p, r + kAhead), mask)], 1);
        if (!x.ok[static_cast<size_t>(r)]) continue;
        const uint64_t key = row_key(x, p, r);
        size_t i = slot_of(key, mask);
        for (;; i = (i + 1) & mask) {
            DbIndex::Plan::Chain &c = p.chains[i];
            if (c.first < 0) {
                c = DbIndex::Plan::Chain{key, static_cast<int32_t>(r), static_cast<int32_t>(r)};
                p.nchains++;
                break;
            }
            if (c.key == key && (p.exact || same_key(x, p, c.first, r))) {
                p.next32[static_cast<size_t>(c.last)] = static_cast<int32_t>(r);
                c.last = static_cast<int32_t>(r);
                break;
            }
        }
    }
    p.built = upto;
    return true;
}

void plan_add(const DbIndex &x, DbIndex::Plan &p, long upto)
{
    if (p.rng < 0 && p.next.size() < static_cast<size_t>(upto)) p.next.resize(static_cast<size_t>(upto), -1);
    // Room for as many groups as rows at once, rather than growing by halves.
    if (!p.eq.empty()) {
        size_t want = 2 * (p.groups.size() + static_cast<size_t>(upto - p.built)) + 2;
        size_t n = std::max<size_t>(1024, p.slots.size());
        while (n < want) n *= 2;
        if (n > p.slots.size()) rehash(x, p, n);
    }
    for (long r = p.built; r < upto; r++) {
        if (!x.ok[static_cast<size_t>(r)]) continue;
        long g = group_of(x, p, r);
        if (p.rng < 0) {
            DbIndex::Group &gr = p.groups[static_cast<size_t>(g)];
            if (gr.first < 0) gr.first = r;
            else p.next[static_cast<size_t>(gr.last)] = r;
            gr.last = r;
            continue;
        }
        size_t e = static_cast<size_t>(p.rng);
        Entry en{x.lo[e][static_cast<size_t>(r)], x.hi[e].empty() ? x.lo[e][static_cast<size_t>(r)] : x.hi[e][static_cast<size_t>(r)], r};
        RangeList &L = p.ranges[static_cast<size_t>(g)];
        if (std::isinf(en.lo) || std::isinf(en.hi)) {
            L.open.push_back(en);
            continue;
        }
        if (!L.e.empty() && en.lo < L.e.back().lo) L.sorted = false;
        L.e.push_back(en);
        if (en.hi - en.lo > L.maxdur) L.maxdur = en.hi - en.lo;
    }
    p.built = upto;
}

// The value of a target row for an element, for the hashed and filtered
// comparisons; with the tables locked. Given `row`, a copy of a table's
// row, the values are those of the copy; `same` then turns false when an
// element read through the table (an expression) saw other bytes, or could
// not read the row because the file changed while it was read (a failure
// then says nothing of the copy).
bool target_values(DbIndex &x, long r, const char *row = nullptr, bool *same = nullptr)
{
    const RelRef &rel = x.target;
    Value v;
    for (size_t k = 0; k < x.elems.size(); k++) {
        Element &el = x.elems[k];
        for (int end = 0; end < (el.hi ? 2 : 1); end++) {
            const CompiledExpr &e = end ? *el.hi : *el.lo;
            const FieldRef *f = nullptr;
            bool got;
            if (!rel.is_view() && expr_is_field(e, &f)) {
                // The common case, read straight from the record.
                const Table &t = *rel.db->tables[static_cast<size_t>(rel.table)];
                const char *text = (row ? row : t.row(r)) + f->def->offset;
                if (!el.string()) {
                    double d;
                    bool null;
                    if (!quick_number(t, r, *f->def, text, &d, &null)) return false;
                    if (el.hi && null) d = end ? kInf : -kInf; // a null end leaves the range open
                    (end ? x.hi : x.lo)[k].push_back(d);
                    continue;
                }
                got = parse_cell(t, r, *f->def, text, &v, nullptr);
            } else {
                long mark = log_queue_mark();
                const unsigned long unstable = table_unstable_reads();
                got = expr_eval(e, rel, r, e.fields, &v, "db_find_matches");
                if (!got) log_flush_to_queue_mark(mark);
                if (row && same) {
                    // The expression read the thread's copy of the row (the
                    // one it makes again now): its values, or its failure,
                    // are the copy's only when the bytes are.
                    const Table &t = *rel.db->tables[static_cast<size_t>(rel.table)];
                    const char *read = table_unstable_reads() == unstable ? table_stable_row(t, r, nullptr) : nullptr;
                    if (!read || memcmp(read, row, static_cast<size_t>(t.def->length)) != 0) *same = false;
                }
            }
            if (!got) return false;
            if (el.string()) {
                auto it = x.ids[k].find(v.s);
                uint32_t id;
                if (it == x.ids[k].end()) {
                    id = static_cast<uint32_t>(x.ids[k].size());
                    x.ids[k].emplace(v.s, id);
                } else {
                    id = it->second;
                }
                x.sid[k].push_back(id);
                continue;
            }
            double d = v.num();
            // A null end of a range field leaves the range open.
            if (el.hi && v.null && e.root && expr_is_field(e, &f)) d = end ? kInf : -kInf;
            (end ? x.hi : x.lo)[k].push_back(d);
        }
    }
    return true;
}

// A row of a file table copied out of its mapping as a look digests it:
// the line end before it, the row and its own line end (what the file
// lacks reads as zeros, as the mapping past its end does). The values
// indexed are read from the copy, and its digest is the one the look took
// when the row had these bytes, so that a row written between the look
// and the read is known (see DbIndex::unsure).
struct RowRead {
    std::vector<char> bytes;
    const char *row = nullptr;
    size_t len = 0; // bytes of the row in the file, at most a record's line
    uint64_t digest = 0;
};

void copy_row(const Table &t, long r, RowRead *c)
{
    const size_t rl = static_cast<size_t>(t.reclen());
    c->bytes.resize(rl + 1);
    char *row = c->bytes.data() + 1;
    const size_t at = t.offset(r);
    const size_t n = at < t.size ? std::min(rl, t.size - at) : 0;
    row[-1] = at > 0 && at - 1 < t.size ? t.buf[at - 1] : '\n';
    memcpy(row, t.buf + at, n);
    if (n < rl) memset(row + n, 0, rl - n);
    c->row = row;
    c->len = n;
    c->digest = at > 0 ? bytes_digest(row - 1, n + 1) : bytes_digest(row, n);
}

// Whether a copied row (< count) is a well-formed record, as Table::row_ok
// tells of the row in the mapping.
bool copy_ok(const Table &t, long r, const RowRead &c)
{
    const size_t rl = static_cast<size_t>(t.reclen());
    const char *p = c.row;
    if (r >= t.ragged_from) {
        const size_t i = static_cast<size_t>(r - t.ragged_from);
        const size_t a = t.starts[i], b = t.starts[i + 1];
        if (b - a == rl) return p[rl - 1] == '\n' && record_text_ok(p, rl - 1);
        return b - a == rl - 1 && b == t.size && p[rl - 2] != '\n' && record_text_ok(p, rl - 1);
    }
    const size_t end = static_cast<size_t>(r) * rl + rl - 1;
    // A last row may still lack its newline.
    if (!t.placed(r, r > 0 ? p[-1] : '\n', end >= t.size ? '\n' : p[rl - 1])) return false;
    if (!record_text_ok(p, rl - 1)) return false;
    return end >= t.size || p[rl - 1] == '\n';
}

// What reading rows of a followed table found besides their values: the
// rows whose bytes read were not those the look digested, or that could not
// be read whole (the file changed meanwhile), and for the rows left out as
// unreadable a sum of the bytes read (both ascending). A row not read whole
// is not unreadable: nothing is known of its bytes, and a sum of what was
// read, which nobody writes again, would keep it out for good; it is read
// again at the next update.
struct Reading {
    const std::vector<uint64_t> *digests = nullptr; // the look's; none: nothing to check
    std::vector<long> unsure;
    std::vector<std::pair<long, uint64_t>> sums;
    void note(long r, uint64_t digest, bool same)
    {
        if (digests && (!same || static_cast<size_t>(r) >= digests->size() || (*digests)[static_cast<size_t>(r)] != digest))
            unsure.push_back(r);
    }
    void not_whole(long r) { unsure.push_back(r); }
};

// The digests of the look of the given epoch, with the table's lock held
// (shared will do), or none. They change only with the lock held
// exclusively, but for a table followed from now on, under track_lock:
// once followed, they are read without it, so that a caller asking which
// rows changed does not wait for a whole table read into an index.
const std::vector<uint64_t> *look_digests(const Table &t, uint64_t epoch)
{
    std::shared_lock<std::shared_mutex> g(t.track_lock);
    return t.tracked && epoch != 0 && t.track_epoch == epoch ? &t.track_digests : nullptr;
}

// Reads row r of a followed table into the index (its values pushed at the
// ends of the columns, as target_values does) from one copy of its bytes;
// *whole false: the row could not be read whole (not good, and not
// unreadable either).
bool read_followed(DbIndex &x, const Table &t, long r, RowRead &c, Reading &rd, bool *whole)
{
    copy_row(t, r, &c);
    if (tabdb_index_row_copied) tabdb_index_row_copied(r);
    bool same = true;
    const bool good = copy_ok(t, r, c) && target_values(x, r, c.row, &same);
    *whole = good || same;
    if (!*whole) {
        rd.not_whole(r);
        return false;
    }
    rd.note(r, c.digest, same);
    if (!good) rd.sums.emplace_back(r, bytes_sum(c.row, c.len));
    return good;
}

// The bytes of row r of a file table as a copy of table_stable_row holds
// them, what lies past a short line taken from the mapping (the copy does
// not hold it); with_start, the byte before the row first (the mapping's
// for a row found by its line end).
void copy_bytes(const Table &t, long r, const char *row, bool with_start, std::vector<char> *buf)
{
    const size_t rl = static_cast<size_t>(t.reclen());
    const size_t at = t.offset(r);
    const size_t end = at < t.size ? std::min(at + rl, t.size) : at;
    size_t line = rl;
    if (r >= t.ragged_from) {
        const size_t i = static_cast<size_t>(r - t.ragged_from);
        line = std::min(rl, t.starts[i + 1] - t.starts[i]);
    }
    const size_t n = std::min(line, end - at);
    buf->clear();
    if (with_start && at > 0) buf->push_back(r < t.ragged_from ? row[-1] : t.buf[at - 1]);
    buf->insert(buf->end(), row, row + n);
    buf->insert(buf->end(), t.buf + at + n, t.buf + end);
}

// The digest a look takes of row r (row_digest with its line start), of
// the bytes a copy of table_stable_row holds.
uint64_t copy_digest(const Table &t, long r, const char *row, std::vector<char> *buf)
{
    copy_bytes(t, r, row, true, buf);
    return bytes_digest(buf->data(), buf->size());
}

// The sum row_sum takes of row r, of the bytes a copy of table_stable_row
// holds.
uint64_t copy_sum(const Table &t, long r, const char *row, std::vector<char> *buf)
{
    copy_bytes(t, r, row, false, buf);
    return bytes_sum(buf->data(), buf->size());
}

// A sum of the base rows row r of a followed view is made of, each summed
// by part(table, record) (a record of a table in memory, or one its table
// no longer has, counts by its number: a generation or count tells of
// those); false when part could not sum one.
template <class Part>
bool view_row_sum(const DbIndex &x, long r, Part part, uint64_t *sum)
{
    const Relation &v = *x.target.view;
    const size_t nt = v.tables.size();
    uint64_t h = 0x84222325cbf29ce4ull ^ nt;
    for (size_t k = 0; k < nt; k++) {
        long rec;
        {
            std::shared_lock<std::shared_mutex> g(v.lock);
            rec = v.rows[static_cast<size_t>(r) * nt + k];
        }
        const Table &t = *x.target.db->tables[static_cast<size_t>(v.tables[k])];
        uint64_t s = static_cast<uint64_t>(rec);
        if (rec >= 0 && !t.memory && rec < t.count && !part(t, rec, &s)) return false;
        h = (h ^ s) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
    }
    *sum = h;
    return true;
}

// The looks a followed view's rows are checked against: per base table of
// the view (DbIndex::view_tables), the digests of the look its mark stands
// for (none: a table in memory, or no such look).
struct ViewReading {
    std::vector<const std::vector<uint64_t> *> digests;
    std::vector<size_t> slot_table; // per slot of the view: its table in view_tables
    std::vector<char> buf;
};

// Reads row r of a view into the index, as target_values does. *whole
// false: a read of one of its base rows gave up because the file changed
// meanwhile, which says nothing of the row (not good, and not unreadable
// either). A row of a followed view whose base rows, as read, were not
// those the looks digested goes on unsure, as the rows of a file table do
// (read_followed): a row written over and back would otherwise keep the
// bytes in between, since no later look finds it changed.
//
// A row of a followed view left out as unreadable is watched, as a table's
// is, by a sum of the bytes of its base rows as read (see index_update).
bool read_view_row(DbIndex &x, long r, ViewReading &vr, Reading &rd, bool *whole)
{
    const unsigned long unstable = table_unstable_reads();
    const bool good = target_values(x, r);
    *whole = good || table_unstable_reads() == unstable;
    if (!*whole) {
        rd.not_whole(r);
        return false;
    }
    if (x.view_followed) {
        const Relation &v = *x.target.view;
        const size_t nt = v.tables.size();
        bool same = true;
        for (size_t k = 0; same && k < nt; k++) {
            long rec;
            {
                std::shared_lock<std::shared_mutex> g(v.lock);
                rec = v.rows[static_cast<size_t>(r) * nt + k];
            }
            const Table &t = *x.target.db->tables[static_cast<size_t>(v.tables[k])];
            if (rec < 0 || t.memory || rec >= t.count) continue;
            const std::vector<uint64_t> *d = vr.digests[vr.slot_table[k]];
            const char *row = table_stable_row(t, rec, nullptr);
            same = d && row && static_cast<size_t>(rec) < d->size() &&
                   copy_digest(t, rec, row, &vr.buf) == (*d)[static_cast<size_t>(rec)];
        }
        if (!good) {
            // The copies the values were read from (a thread's copies of
            // one epoch are made once); a row that cannot be copied now is
            // read again at the next update.
            uint64_t sum = 0;
            const bool summed = view_row_sum(x, r, [&](const Table &t, long rec, uint64_t *s) {
                const char *row = table_stable_row(t, rec, nullptr);
                if (row) *s = copy_sum(t, rec, row, &vr.buf);
                return row != nullptr;
            }, &sum);
            if (!summed) same = false;
            rd.sums.emplace_back(r, sum);
        }
        if (!same) rd.unsure.push_back(r);
        return good;
    }
    if (!good) rd.sums.emplace_back(r, 0);
    return good;
}

// Row r read again, its values pushed at the ends of the columns (which
// held lo_at, hi_at and sid_at values before): they are put in its place,
// with its readability; false when a key of it moved (the plans go). A row
// not read whole stays as its last whole read left it (it is read again at
// the next update).
bool index_put_again(DbIndex &x, long r, bool whole, bool good, uint64_t sum, const size_t *lo_at,
                     const size_t *hi_at, const size_t *sid_at, size_t ne)
{
    const size_t i = static_cast<size_t>(r);
    if (!whole) {
        for (size_t k = 0; k < ne; k++) {
            x.lo[k].resize(lo_at[k]);
            x.hi[k].resize(hi_at[k]);
            x.sid[k].resize(sid_at[k]);
        }
        return true;
    }
    const bool was_good = x.ok[i] != 0;
    bool same = good == was_good;
    for (size_t k = 0; k < ne; k++) {
        if (good && x.lo[k].size() > lo_at[k]) {
            if (bits_of(x.lo[k].back()) != bits_of(x.lo[k][i])) same = false;
            x.lo[k][i] = x.lo[k].back();
        } else if (!good && !x.elems[k].string()) {
            x.lo[k][i] = 0;
        }
        if (good && x.hi[k].size() > hi_at[k]) {
            if (bits_of(x.hi[k].back()) != bits_of(x.hi[k][i])) same = false;
            x.hi[k][i] = x.hi[k].back();
        } else if (!good && !x.elems[k].string() && x.elems[k].hi) {
            x.hi[k][i] = 0;
        }
        if (good && x.sid[k].size() > sid_at[k]) {
            if (x.sid[k].back() != x.sid[k][i]) same = false;
            x.sid[k][i] = x.sid[k].back();
        } else if (!good && x.elems[k].string()) {
            x.sid[k][i] = 0;
        }
        x.lo[k].resize(lo_at[k]);
        x.hi[k].resize(hi_at[k]);
        x.sid[k].resize(sid_at[k]);
    }
    if (good != was_good) {
        x.ok[i] = good;
        auto at = std::lower_bound(x.unreadable.begin(), x.unreadable.end(), r);
        const size_t j = static_cast<size_t>(at - x.unreadable.begin());
        if (good) {
            if (at != x.unreadable.end() && *at == r) {
                x.unreadable.erase(at);
                x.unreadable_sums.erase(x.unreadable_sums.begin() + static_cast<long>(j));
            }
        } else {
            x.unreadable.insert(at, r);
            x.unreadable_sums.insert(x.unreadable_sums.begin() + static_cast<long>(j), sum);
        }
    } else if (!good) {
        // Still unreadable: the sum it is watched by is of its bytes as read.
        auto at = std::lower_bound(x.unreadable.begin(), x.unreadable.end(), r);
        if (at != x.unreadable.end() && *at == r) x.unreadable_sums[static_cast<size_t>(at - x.unreadable.begin())] = sum;
    }
    return same;
}

// Rows read again by read(r, &whole, &sum) and put in their places (see
// index_put_again); whether a key of one moved.
template <class Read>
bool put_rows_again(DbIndex &x, const std::vector<long> &rows, Read read)
{
    const size_t ne = std::min<size_t>(x.elems.size(), 64);
    bool keys_moved = false;
    for (long r : rows) {
        size_t lo_at[64], hi_at[64], sid_at[64];
        for (size_t k = 0; k < ne; k++) {
            lo_at[k] = x.lo[k].size();
            hi_at[k] = x.hi[k].size();
            sid_at[k] = x.sid[k].size();
        }
        bool whole;
        uint64_t sum = 0;
        const bool good = read(r, &whole, &sum);
        if (!index_put_again(x, r, whole, good, sum, lo_at, hi_at, sid_at, ne)) keys_moved = true;
    }
    return keys_moved;
}

long target_generation(const RelRef &r)
{
    if (!r.is_view()) return static_cast<long>(r.db->tables[static_cast<size_t>(r.table)]->generation.load());
    std::vector<int> tables;
    relation_tables(r, &tables);
    uint64_t g = 0;
    for (int t : tables) g += r.db->tables[static_cast<size_t>(t)]->generation.load();
    return static_cast<long>(g);
}

// Many new rows of a table whose key elements are all number fields (the
// usual identifiers and times) are read by several threads at once, each
// streaming its share of the rows; the same values as target_values gives.
constexpr long kParallelRows = 1 << 16;

bool index_parallel(DbIndex &x, const Table &t, long count, Reading &rd)
{
    const size_t ne = x.elems.size();
    std::vector<const FieldDef *> lof(ne), hif(ne, nullptr);
    for (size_t k = 0; k < ne; k++) {
        const Element &el = x.elems[k];
        const FieldRef *f = nullptr;
        if (el.string() || !expr_is_field(*el.lo, &f)) return false;
        lof[k] = f->def;
        if (el.hi) {
            if (!expr_is_field(*el.hi, &f)) return false;
            hif[k] = f->def;
        }
    }
    const long start = x.indexed;
    const size_t n = static_cast<size_t>(count);
    x.ok.resize(n);
    for (size_t k = 0; k < ne; k++) {
        x.lo[k].resize(n);
        if (hif[k]) x.hi[k].resize(n);
    }
    // The rows are read with pread into a small buffer of each thread rather
    // than through the mapping: faulting in hundreds of megabytes of mapped
    // pages costs far more than copying them out of the page cache, and the
    // buffer stays in the processor's cache while its rows are parsed. A
    // read cut short (the file shrank) leaves its rows out; the caller then
    // sees the file changed and indexes them again. A read that failed
    // (an I/O error) says nothing of the file: that chunk's rows are read
    // through the mapping, as the rows of a smaller share are (a page that
    // cannot be read there marks the mapping damaged, and the next look
    // maps the file again and reads every row anew).
    const long rl = t.reclen();
    // Rows found by their line ends (a row of another width in the file)
    // are read where they are.
    const bool by_read = !t.memory && t.fd >= 0 && t.ragged_from == Table::kNoRagged;
    const long chunk_rows = std::max<long>(1, (256 << 10) / rl);
    // Per part: what the reading found besides the values (see Reading).
    const long parts = std::max<long>(1, std::min<long>(usable_cpus(), 4));
    std::vector<Reading> found(static_cast<size_t>(parts));
    auto parse = [&](long r, const char *row, bool good) {
        const size_t i = static_cast<size_t>(r);
        for (size_t k = 0; good && k < ne; k++)
            for (int end = 0; good && end < (hif[k] ? 2 : 1); end++) {
                const FieldDef &f = end ? *hif[k] : *lof[k];
                double d;
                bool null;
                if (!quick_number(t, r, f, row + f.offset, &d, &null)) {
                    good = false;
                    break;
                }
                if (hif[k] && null) d = end ? kInf : -kInf; // a null end leaves the range open
                (end ? x.hi : x.lo)[k][i] = d;
            }
        if (!good)
            for (size_t k = 0; k < ne; k++) {
                x.lo[k][i] = 0;
                if (hif[k]) x.hi[k][i] = 0;
            }
        x.ok[i] = good;
    };
    // A failed allocation in a helper must not leave its thread (that would
    // end the process): it is noted and thrown again in the caller's.
    std::atomic<bool> no_memory{false};
    auto work_part = [&](long part, long a, long b) {
        Reading &mine = found[static_cast<size_t>(part)];
        mine.digests = rd.digests;
        RowRead copy;
        // A row read from the mapping: from a copy, as a look digests it.
        auto from_mapping = [&](long r) {
            if (t.memory) {
                parse(r, t.row(r), t.row_ok(r));
                return;
            }
            copy_row(t, r, &copy);
            const bool good = copy_ok(t, r, copy);
            parse(r, copy.row, good);
            mine.note(r, copy.digest, true);
            if (!good) mine.sums.emplace_back(r, bytes_sum(copy.row, copy.len));
        };
        if (!by_read) {
            for (long r = a; r < b; r++) from_mapping(r);
            return;
        }
        // Each chunk is read with the line end before its first row, which
        // tells (with the row's own) that the row is in its place.
        std::vector<char> buf(static_cast<size_t>(chunk_rows * rl) + 1);
        for (long c = a; c < b; c += chunk_rows) {
            const long n = std::min(chunk_rows, b - c);
            const off_t at = static_cast<off_t>(c) * rl - (c > 0 ? 1 : 0);
            const char *rows = buf.data() + 1;
            if (c == 0) buf[0] = '\n';
            // The last row of the file may lack its newline.
            size_t want = static_cast<size_t>(n * rl) + (c > 0 ? 1 : 0);
            if (static_cast<size_t>(at) + want > t.size) want = t.size - static_cast<size_t>(at);
            size_t got = 0;
            bool failed = false;
            while (got < want) {
                const ssize_t k =
                    pread_tried(t.fd, buf.data() + (c > 0 ? 0 : 1) + got, want - got, at + static_cast<off_t>(got));
                failed = k < 0;
                if (k <= 0) break;
                got += static_cast<size_t>(k);
            }
            if (failed) {
                for (long r = c; r < c + n; r++) from_mapping(r);
                continue;
            }
            if (c > 0) {
                // Counted from the first row on, as the checks below take them.
                want--;
                got = got > 0 ? got - 1 : 0;
            }
            for (long j = 0; j < n; j++) {
                const char *row = rows + j * rl;
                const size_t start = static_cast<size_t>(j * rl), body = static_cast<size_t>(rl - 1);
                // Whether the row has its own line end in the file (the
                // last one may lack it); a read cut short leaves it out.
                const bool ends = start + body < want;
                bool good = start + body <= got && (!ends || start + body < got);
                if (good) good = t.placed(c + j, row[-1], ends ? row[body] : '\n');
                if (good) good = record_text_ok(row, body) && (!ends || row[body] == '\n');
                parse(c + j, row, good);
                // The bytes read, as the look digested them (the line end
                // before the row too); a row not read whole is not known.
                const long r = c + j;
                const size_t at = static_cast<size_t>(r * rl);
                const size_t whole = at < t.size ? std::min(static_cast<size_t>(rl), t.size - at) : 0;
                const size_t have = got > start ? std::min(static_cast<size_t>(rl), got - start) : 0;
                if (have < whole) mine.not_whole(r);
                else mine.note(r, r > 0 ? bytes_digest(row - 1, whole + 1) : bytes_digest(row, whole), true);
                if (!good && have >= whole) mine.sums.emplace_back(r, bytes_sum(row, whole));
            }
        }
    };
    auto work = [&](long part, long a, long b) {
        try {
            work_part(part, a, b);
        } catch (const std::bad_alloc &) {
            no_memory.store(true);
        }
    };
    const long span = count - start, step = (span + parts - 1) / parts;
    std::vector<std::thread> helpers;
    // Room first: a vector that failed to grow would be left holding
    // running threads.
    helpers.reserve(static_cast<size_t>(parts));
    try {
        for (long p = 1; p < parts; p++) {
            long a = start + p * step, b = std::min(count, a + step);
            if (a < b) helpers.emplace_back(work, p, a, b);
        }
    } catch (const std::system_error &) {
        // No more threads: this one does the rest.
        for (long p = static_cast<long>(helpers.size()) + 1; p < parts; p++)
            work(p, start + p * step, std::min(count, start + (p + 1) * step));
    }
    work(0, start, std::min(count, start + step));
    for (std::thread &h : helpers) h.join();
    // The parts' findings, in the order of their rows.
    if (!no_memory.load()) {
        try {
            for (Reading &f : found) {
                rd.unsure.insert(rd.unsure.end(), f.unsure.begin(), f.unsure.end());
                rd.sums.insert(rd.sums.end(), f.sums.begin(), f.sums.end());
            }
        } catch (const std::bad_alloc &) {
            no_memory.store(true);
        }
    }
    if (no_memory.load()) {
        // The columns go back to the rows indexed before (shrinking frees
        // nothing it would need to allocate).
        x.ok.resize(static_cast<size_t>(start));
        for (size_t k = 0; k < ne; k++) {
            x.lo[k].resize(static_cast<size_t>(start));
            if (hif[k]) x.hi[k].resize(static_cast<size_t>(start));
        }
        throw std::bad_alloc();
    }
    return true;
}

// Takes in the rows of a file table whose bytes changed since the mark the
// index follows: each is read again, and its values and readability put in
// its place; the plans go when a key changed. False when the mark does not
// tell (the index must be built again). Costs the changed rows.
bool index_follow_rows(DbIndex &x, const Table &t)
{
    std::vector<long> changed;
    uint64_t epoch = 0, serial = 0;
    if (x.track_epoch == 0 ||
        !table_rows_changed_since(t, x.track_epoch, x.track_serial, x.indexed, &changed, &epoch, &serial))
        return false;
    // Rows whose last read was not of the bytes the look took are read
    // again with those that changed.
    if (!x.unsure.empty()) {
        std::vector<long> both;
        both.reserve(changed.size() + x.unsure.size());
        std::set_union(changed.begin(), changed.end(), x.unsure.begin(), x.unsure.end(), std::back_inserter(both));
        while (!both.empty() && both.back() >= x.indexed) both.pop_back();
        changed.swap(both);
    }
    if (changed.empty()) {
        x.unsure.clear();
        x.track_serial = serial;
        return true;
    }
    if (tabdb_index_reads) tabdb_index_reads(false);
    Reading rd;
    RowRead copy;
    rd.digests = look_digests(t, epoch);
    const bool keys_moved = put_rows_again(x, changed, [&](long r, bool *whole, uint64_t *sum) {
        const bool good = read_followed(x, t, r, copy, rd, whole);
        *sum = *whole && !good ? rd.sums.back().second : 0;
        return good;
    });
    x.unsure.swap(rd.unsure);
    if (keys_moved) {
        x.plans.clear();
        x.plans_epoch++;
    }
    x.track_serial = serial;
    if (tabdb_index_reads) tabdb_index_reads(true);
    return true;
}

// Notes which rows of a followed view, from users_rows up to count, hold
// which records of its base tables (the view's rows only grow).
void view_users_add(DbIndex &x, long count)
{
    if (count <= x.users_rows) return;
    const Relation &v = *x.target.view;
    std::shared_lock<std::shared_mutex> g(v.lock);
    const size_t nt = v.tables.size();
    for (size_t j = 0; j < x.view_tables.size(); j++) {
        std::vector<std::pair<long, long>> &u = x.view_users[j];
        const size_t had = u.size();
        for (long r = x.users_rows; r < count; r++)
            for (size_t k = 0; k < nt; k++) {
                const long rec = v.rows[static_cast<size_t>(r) * nt + k];
                if (v.tables[k] == x.view_tables[j] && rec >= 0) u.emplace_back(rec, r);
            }
        std::sort(u.begin() + static_cast<long>(had), u.end());
        std::inplace_merge(u.begin(), u.begin() + static_cast<long>(had), u.end());
    }
    x.users_rows = count;
}

// The view's tables, the looks their rows are checked against, and where
// each slot's table is among them (see ViewReading).
void view_reading(const DbIndex &x, ViewReading *vr)
{
    const Relation &v = *x.target.view;
    vr->digests.assign(x.view_tables.size(), nullptr);
    for (size_t j = 0; j < x.view_tables.size(); j++) {
        const Table &t = *x.target.db->tables[static_cast<size_t>(x.view_tables[j])];
        if (!t.memory) vr->digests[j] = look_digests(t, x.view_epochs[j]);
    }
    vr->slot_table.clear();
    for (int ti : v.tables)
        vr->slot_table.push_back(static_cast<size_t>(
            std::lower_bound(x.view_tables.begin(), x.view_tables.end(), ti) - x.view_tables.begin()));
}

// Takes in the rows of a plain view whose base rows changed since the marks
// the index follows (see index_follow_rows), and those whose last read was
// not whole or not of the bytes a look took. False when a mark does not
// tell (the index must be built again). Costs the changed rows: a writer
// beside a search reads again the view rows of the rows it wrote, not the
// whole view at every change.
bool index_follow_view(DbIndex &x)
{
    const size_t nb = x.view_tables.size();
    std::vector<uint64_t> epochs(nb), serials(nb);
    std::vector<long> rows, changed;
    for (size_t j = 0; j < nb; j++) {
        const Table &t = *x.target.db->tables[static_cast<size_t>(x.view_tables[j])];
        if (t.memory) {
            if (t.generation.load() != x.view_epochs[j]) return false;
            epochs[j] = x.view_epochs[j];
            continue;
        }
        if (x.view_epochs[j] == 0 ||
            !table_rows_changed_since(t, x.view_epochs[j], x.view_serials[j], t.count, &changed, &epochs[j], &serials[j]))
            return false;
        const std::vector<std::pair<long, long>> &u = x.view_users[j];
        auto users = [&](long rec, long upto) {
            auto it = std::lower_bound(u.begin(), u.end(), std::make_pair(rec, -1L));
            for (; it != u.end() && it->first < upto; ++it)
                if (it->second < x.indexed) rows.push_back(it->second);
        };
        for (long rec : changed) users(rec, rec + 1);
        // Records the table no longer has (cut short): their rows read so.
        if (t.count < x.view_counts[j]) users(t.count, x.view_counts[j]);
    }
    rows.insert(rows.end(), x.unsure.begin(), x.unsure.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    while (!rows.empty() && rows.back() >= x.indexed) rows.pop_back();
    x.view_epochs.swap(epochs);
    x.view_serials.swap(serials);
    for (size_t j = 0; j < nb; j++) x.view_counts[j] = x.target.db->tables[static_cast<size_t>(x.view_tables[j])]->count;
    x.unsure.clear();
    if (rows.empty()) return true;
    if (tabdb_index_reads) tabdb_index_reads(false);
    Reading rd;
    ViewReading vr;
    view_reading(x, &vr);
    const bool keys_moved = put_rows_again(x, rows, [&](long r, bool *whole, uint64_t *sum) {
        const bool good = read_view_row(x, r, vr, rd, whole);
        *sum = *whole && !good ? rd.sums.back().second : 0;
        return good;
    });
    x.unsure.swap(rd.unsure);
    if (keys_moved) {
        x.plans.clear();
        x.plans_epoch++;
    }
    if (tabdb_index_reads) tabdb_index_reads(true);
    return true;
}

// The changes and the looks of a view's base tables, each summed (a new
// sum: one of them changed, or was looked at, since), and whether one of
// them was last taken with its file's time within a tick of the file
// clock (racy: a rewrite at the same size since shows in no look).
void view_looks(const DbIndex &x, uint64_t *changes, uint64_t *looks, bool *racy)
{
    *changes = *looks = 0;
    *racy = false;
    for (int ti : x.view_tables) {
        const Table &t = *x.target.db->tables[static_cast<size_t>(ti)];
        *changes += t.changes.load(std::memory_order_relaxed);
        *looks += t.looks.load(std::memory_order_relaxed);
        *racy = *racy || (!t.memory && t.racy);
    }
}

// Whether a base file table of a grouped view has rows changed since the
// marks its rows were made at, or its mark no longer tells. Its tables'
// looks compare their rows again whenever a file may have changed, also
// once the tick of its clock that a look fell in has passed (a rewrite at
// the same size within it kept size and time), which no generation or
// count shows.
bool view_rows_changed(const DbIndex &x)
{
    std::vector<long> changed;
    for (size_t j = 0; j < x.view_tables.size(); j++) {
        const Table &t = *x.target.db->tables[static_cast<size_t>(x.view_tables[j])];
        if (t.memory) continue;  // its generation tells
        uint64_t epoch = 0, serial = 0;
        if (x.view_epochs[j] == 0 ||
            !table_rows_changed_since(t, x.view_epochs[j], x.view_serials[j], t.count, &changed, &epoch, &serial) ||
            !changed.empty())
            return true;
    }
    return false;
}

// Brings the index up to the target's rows (tables locked by the caller);
// the first row it looked at (count when none).
long index_update(DbIndex &x, long count)
{
    uint64_t gen = static_cast<uint64_t>(target_generation(x.target));
    const bool base = !x.target.is_view();
    const Table *t = base ? x.target.db->tables[static_cast<size_t>(x.target.table)].get() : nullptr;
    // A file table's index follows the rows whose bytes changed, whatever
    // else happened to the file (appended rows are taken in below); a row
    // is never taken for unchanged because a few others were.
    const bool followed = t && !t->memory;
    bool rebuild = count < x.indexed;
    if (followed && !rebuild) {
        if (index_follow_rows(x, *t))
            x.generation = gen;
        else
            rebuild = true;
    }
    // A plain view follows the rows of its base tables that changed; a
    // grouped one reads its rows afresh at every change of them, and when
    // a row was not read whole.
    if (!base && !rebuild && x.indexed > 0) {
        // A grouped view's rows are made anew when a base table holds
        // another count of rows (rows cut off and written back, a file
        // removed and written again: no generation tells).
        bool counts_moved = false;
        for (size_t j = 0; j < x.view_tables.size(); j++)
            counts_moved = counts_moved || x.target.db->tables[static_cast<size_t>(x.view_tables[j])]->count != x.view_counts[j];
        // Rows of a followed view left out as unreadable are read again
        // when a look found a base table changed, and at every look while
        // one was taken within a tick of its file's clock: a row mended at
        // the same size within the tick shows in neither size nor time,
        // and its table compares its rows only once the tick has passed.
        // At any other look each is summed by its base rows, as a table's
        // rows are: a row mended at the same size with the file's time kept
        // (or set back) shows in no look, only in its sum, and those whose
        // sum moved are read again; a quiet view reads none of them again.
        if (x.view_followed) {
            uint64_t changes, looks;
            bool racy;
            view_looks(x, &changes, &looks, &racy);
            const bool again = changes != x.changes_seen || (racy && looks != x.looked_seen);
            const bool looked = looks != x.looked_seen;
            x.changes_seen = changes;
            x.looked_seen = looks;
            std::vector<long> moved;
            if (again) {
                moved = x.unreadable;
            } else if (looked) {
                for (size_t i = 0; i < x.unreadable.size(); i++) {
                    uint64_t sum = 0;
                    const bool summed = view_row_sum(x, x.unreadable[i], [](const Table &t, long rec, uint64_t *s) {
                        *s = row_sum(t, rec);
                        return true;
                    }, &sum);
                    if (!summed || sum != x.unreadable_sums[i]) moved.push_back(x.unreadable[i]);
                }
            }
            if (!moved.empty()) {
                std::vector<long> both;
                std::set_union(x.unsure.begin(), x.unsure.end(), moved.begin(), moved.end(), std::back_inserter(both));
                x.unsure.swap(both);
            }
        }
        if (!x.view_followed) rebuild = !x.unsure.empty() || counts_moved || view_rows_changed(x);
        else if (index_follow_view(x))
            x.generation = gen;
        else
            rebuild = true;
    }
    // Rows left out as unreadable are looked at again whenever the file was
    // looked at (counts look, look-ups at most once a tick of the coarse
    // clock): a row mended at the same size within the file system's time
    // resolution, which no look saw changed, must not stay out of the
    // index. They are summed after the rows that changed were followed (a
    // row spoilt otherwise while it stays unreadable is summed anew
    // there), so that only a change no look saw reads every row again.
    // Rows that stay as they were cost a sum each.
    if (followed && !rebuild && gen == x.generation && !x.unreadable.empty()) {
        const uint64_t changes = t->changes.load(std::memory_order_relaxed);
        const uint64_t looked = t->looks.load(std::memory_order_relaxed);
        if (changes != x.changes_seen || looked != x.looked_seen) {
            x.changes_seen = changes;
            x.looked_seen = looked;
            for (size_t i = 0; i < x.unreadable.size() && !rebuild; i++)
                rebuild = x.unreadable[i] < count && row_sum(*t, x.unreadable[i]) != x.unreadable_sums[i];
        }
    }
    if (gen != x.generation || rebuild) {
        if (x.indexed > 0) tabdb_index_rebuilds++;
        x.generation = gen;
        x.indexed = 0;
        x.ok.clear();
        x.unreadable.clear();
        x.unreadable_sums.clear();
        x.unsure.clear();
        for (size_t k = 0; k < x.elems.size(); k++) {
            x.lo[k].clear();
            x.hi[k].clear();
            x.sid[k].clear();
            x.ids[k].clear();
        }
        x.plans.clear();
        x.plans_epoch++;
        if (followed) {
            // The mark the rows read below are as of.
            std::vector<long> none;
            table_rows_changed_since(*t, 0, 0, 0, &none, &x.track_epoch, &x.track_serial);
        }
        if (!base) {
            // The marks of the view's base tables, likewise.
            x.view_followed = !x.target.view->grouped;
            relation_tables(x.target, &x.view_tables);
            const size_t nb = x.view_tables.size();
            x.view_epochs.assign(nb, 0);
            x.view_serials.assign(nb, 0);
            x.view_counts.assign(nb, 0);
            x.view_users.assign(x.view_followed ? nb : 0, {});
            x.users_rows = 0;
            for (size_t j = 0; j < nb; j++)
                x.view_counts[j] = x.target.db->tables[static_cast<size_t>(x.view_tables[j])]->count;
            bool racy;
            view_looks(x, &x.changes_seen, &x.looked_seen, &racy);
            for (size_t j = 0; j < nb; j++) {
                const Table &bt = *x.target.db->tables[static_cast<size_t>(x.view_tables[j])];
                if (bt.memory) {
                    x.view_epochs[j] = bt.generation.load();
                    continue;
                }
                std::vector<long> none;
                table_rows_changed_since(bt, 0, 0, 0, &none, &x.view_epochs[j], &x.view_serials[j]);
            }
        }
    }
    ViewReading vr;
    if (!base && x.view_followed && count > x.indexed) {
        view_users_add(x, count);
        view_reading(x, &vr);
    }
    const long from = x.indexed;
    if (count > x.indexed) {
        // Room for rows to come as well: a column made just large enough
        // is copied whole at every row appended to its table.
        size_t n = static_cast<size_t>(count);
        auto room = [n](auto &column) {
            if (column.capacity() < n) column.reserve(column.empty() ? n : n + n / 2);
        };
        room(x.ok);
        for (size_t k = 0; k < x.elems.size(); k++) {
            if (x.elems[k].string()) room(x.sid[k]);
            else {
                room(x.lo[k]);
                if (x.elems[k].hi) room(x.hi[k]);
            }
        }
    }
    // The rows of a followed table are read from copies of their bytes,
    // checked against the digests of the look the index follows (as of
    // its mark, taken above or by the last update).
    Reading rd;
    RowRead copy;
    if (followed && count > from) rd.digests = look_digests(*t, x.track_epoch);
    if ((followed || !base) && count > from && tabdb_index_reads) tabdb_index_reads(false);
    auto note_unreadable = [&]() {
        if ((followed || !base) && tabdb_index_reads) tabdb_index_reads(true);
        size_t j = 0;
        for (long r = from; r < count; r++)
            if (!x.ok[static_cast<size_t>(r)]) {
                // The sum of the bytes read; a row of a followed table (or
                // a view) without one was not read whole, and is not
                // unreadable (it is on unsure).
                while (j < rd.sums.size() && rd.sums[j].first < r) j++;
                const bool read = j < rd.sums.size() && rd.sums[j].first == r;
                if ((followed || !base) && !read) continue;
                x.unreadable.push_back(r);
                x.unreadable_sums.push_back(read ? rd.sums[j].second : 0);
            }
        x.unsure.insert(x.unsure.end(), rd.unsure.begin(), rd.unsure.end());
    };
    if (base && count - x.indexed >= kParallelRows && index_parallel(x, *t, count, rd)) {
        x.indexed = count;
        note_unreadable();
        return std::min(from, count);
    }
    for (long r = x.indexed; r < count; r++) {
        size_t before_lo[64], before_hi[64], before_sid[64];
        size_t ne = std::min<size_t>(x.elems.size(), 64);
        for (size_t k = 0; k < ne; k++) {
            before_lo[k] = x.lo[k].size();
            before_hi[k] = x.hi[k].size();
            before_sid[k] = x.sid[k].size();
        }
        bool whole;
        bool good = followed ? read_followed(x, *t, r, copy, rd, &whole)
                    : base   ? t->row_ok(r) && target_values(x, r)
                             : read_view_row(x, r, vr, rd, &whole);
        if (!good) {
            // Keep the columns aligned: a row that cannot be read gets
            // placeholders and is left out of every plan.
            for (size_t k = 0; k < ne; k++) {
                x.lo[k].resize(before_lo[k]);
                x.hi[k].resize(before_hi[k]);
                x.sid[k].resize(before_sid[k]);
                if (x.elems[k].string()) x.sid[k].push_back(0);
                else {
                    x.lo[k].push_back(0);
                    if (x.elems[k].hi) x.hi[k].push_back(0);
                }
            }
        }
        x.ok.push_back(good);
    }
    if (count > from) note_unreadable();
    x.indexed = std::max(x.indexed, count);
    return std::min(from, count);
}

// Whether every row of the index was read whole at some update: the rows
// on unsure that are left out are all unreadable.
bool index_all_read_whole(const DbIndex &x)
{
    for (long r : x.unsure)
        if (!x.ok[static_cast<size_t>(r)] && !std::binary_search(x.unreadable.begin(), x.unreadable.end(), r))
            return false;
    return true;
}

// Forgets the rows from `from` on (no plan has taken them yet).
void index_truncate(DbIndex &x, long from)
{
    if (from >= x.indexed) return;
    const size_t n = static_cast<size_t>(from);
    x.ok.resize(n);
    while (!x.unreadable.empty() && x.unreadable.back() >= from) {
        x.unreadable.pop_back();
        x.unreadable_sums.pop_back();
    }
    while (!x.unsure.empty() && x.unsure.back() >= from) x.unsure.pop_back();
    for (size_t k = 0; k < x.elems.size(); k++) {
        if (x.lo[k].size() > n) x.lo[k].resize(n);
        if (x.hi[k].size() > n) x.hi[k].resize(n);
        if (x.sid[k].size() > n) x.sid[k].resize(n);
    }
    x.indexed = from;
}

DbIndex *index_new(const RelRef &target, const std::vector<std::string> &texts, const char *caller)
{
    auto x = std::make_unique<DbIndex>();
    x->target = target;
    x->texts = texts;
    x->elems.resize(texts.size());
    if (texts.size() > 64) {
        err(0, "%s: too many key fields (%zu)\n", caller, texts.size());
        return nullptr;
    }
    for (size_t k = 0; k < texts.size(); k++)
        if (!compile_element(target, texts[k], &x->elems[k], caller)) return nullptr;
    x->lo.resize(texts.size());
    x->hi.resize(texts.size());
    x->sid.resize(texts.size());
    x->ids.resize(texts.size());
    return x.release();
}

void index_unref(DbIndex *x)
{
    if (x && --x->refs == 0) delete x;
}

std::string registry_key(const std::vector<std::string> &texts)
{
    std::string k;
    for (size_t i = 0; i < texts.size(); i++) k += (i ? ";" : "") + texts[i];
    return k;
}

// ------------------------------------------------------------ natural keys

struct Side {
    const RelRef *rel;
    std::vector<int> tables; // its base tables, in slot order
};

std::string qualify(const Side &s, int table, const std::string &field)
{
    if (!s.rel->is_view()) return field;
    return s.rel->db->schema->tables[static_cast<size_t>(table)].name + "." + field;
}

bool resolves(const Side &s, const std::string &name)
{
    FieldRef f;
    return field_resolve(*s.rel, name, &f) && !f.bundle;
}

// A range of the other side's own keys, for a range element it lacks.
bool own_range(const Side &s, std::string *text)
{
    for (int ti : s.tables) {
        const TableDef &td = s.rel->db->schema->tables[static_cast<size_t>(ti)];
        for (const auto *keys : {&td.primary, &td.alternate})
            for (const KeyElem &e : *keys) {
                if (!e.range()) continue;
                std::string lo = qualify(s, ti, td.fields[static_cast<size_t>(e.lo)].name);
                std::string hi = qualify(s, ti, td.fields[static_cast<size_t>(e.hi)].name);
                if (resolves(s, lo) && resolves(s, hi)) {
                    *text = lo + "::" + hi;
                    return true;
                }
            }
    }
    return false;
}

// The text on side `other` for key element e of table td (on side `own`).
bool map_element(const TableDef &td, const KeyElem &e, const Side &other, std::string *text)
{
    const std::string lo = td.fields[static_cast<size_t>(e.lo)].name;
    if (!e.range()) {
        if (!resolves(other, lo)) return false;
        *text = lo;
        return true;
    }
    const std::string hi = td.fields[static_cast<size_t>(e.hi)].name;
    if (resolves(other, lo) && resolves(other, hi)) {
        *text = lo + "::" + hi;
        return true;
    }
    if (own_range(other, text)) return true;
    if (resolves(other, "time")) {
        *text = "time";
        return true;
    }
    return false;
}

bool try_keys(const Side &own, const Side &other, bool own_is_target, std::vector<std::string> *kt,
              std::vector<std::string> *tt)
{
    for (int ti : own.tables) {
        const TableDef &td = own.rel->db->schema->tables[static_cast<size_t>(ti)];
        for (const auto *keys : {&td.primary, &td.alternate}) {
            if (keys->empty()) continue;
            std::vector<std::string> mine, theirs;
            bool ok = true;
            for (const KeyElem &e : *keys) {
                std::string t;
                if (!map_element(td, e, other, &t)) {
                    ok = false;
                    break;
                }
                std::string m = qualify(own, ti, td.fields[static_cast<size_t>(e.lo)].name);
                if (e.range()) m += "::" + qualify(own, ti, td.fields[static_cast<size_t>(e.hi)].name);
                mine.push_back(m);
                theirs.push_back(t);
            }
            if (!ok) continue;
            *kt = own_is_target ? theirs : mine;
            *tt = own_is_target ? mine : theirs;
            return true;
        }
    }
    return false;
}

bool side_of(const RelRef &r, Side *s, const char *caller)
{
    s->rel = &r;
    if (!r.is_view()) {
        s->tables = {r.table};
        return true;
    }
    if (r.view->grouped) {
        err(0, "%s: a grouped view has no keys to match on\n", caller);
        return false;
    }
    s->tables = r.view->tables;
    return true;
}

bool natural_keys(const RelRef &key, const RelRef &target, std::vector<std::string> *kt, std::vector<std::string> *tt,
                  const char *caller)
{
    Side k, t;
    if (!side_of(key, &k, caller) || !side_of(target, &t, caller)) return false;
    if (try_keys(t, k, true, kt, tt) || try_keys(k, t, false, kt, tt)) return true;
    err(0, "%s: no keys to match %s with %s\n", caller, relation_name(key).c_str(), relation_name(target).c_str());
    return false;
}

std::vector<std::string> texts_of(ItemList *list)
{
    std::vector<std::string> v;
    for (long i = 0; i < list_count(list); i++) {
        const char *s = static_cast<const char *>(list_get(list, i));
        v.push_back(s ? s : "");
    }
    return v;
}

bool same_rel(const RelRef &a, const RelRef &b)
{
    if (a.is_view() || b.is_view()) return a.view == b.view;
    return a.db == b.db && a.table == b.table;
}

} // namespace

// ------------------------------------------------------------------ matcher

namespace {

struct KeyValue {
    double lo = 0, hi = 0;
    std::string s;
};

} // namespace

struct MatchPlan {
    RelRef key, target;
    bool natural = false;
    std::vector<std::string> ktexts_given, ttexts_given;
    std::vector<Element> keys; // on the key row
    std::vector<char> modes;   // 'E' equal, 'R' range, per element
    std::string signature;
    DbIndex *index = nullptr;
    // reused from call to call
    std::vector<KeyValue> kv;
    std::vector<int> tables;  // the target's
    std::vector<int> ktables; // the key's (fixed for a plan)
    // The index's plan for these modes, while the index keeps its plans.
    DbIndex::Plan *plan = nullptr;
    uint64_t plan_epoch = 0;
    ~MatchPlan() { index_unref(index); }
};

Matcher::Matcher() = default;
Matcher::~Matcher() = default;

bool Matcher::same(const RelRef &key, const RelRef &target, ItemList *kpat, ItemList *tpat) const
{
    if (!p_ || !same_rel(p_->key, key) || !same_rel(p_->target, target)) return false;
    bool natural = list_count(kpat) == 0 || list_count(tpat) == 0;
    if (natural != p_->natural) return false;
    if (natural) return true;
    auto same_texts = [](ItemList *l, const std::vector<std::string> &v) {
        if (list_count(l) != static_cast<long>(v.size())) return false;
        for (size_t i = 0; i < v.size(); i++) {
            const char *s = static_cast<const char *>(list_get(l, static_cast<long>(i)));
            if (strcmp(v[i].c_str(), s ? s : "") != 0) return false;
        }
        return true;
    };
    return same_texts(kpat, p_->ktexts_given) && same_texts(tpat, p_->ttexts_given);
}

bool Matcher::prepare(const RelRef &key, const RelRef &target, ItemList *kpat, ItemList *tpat, const char *caller)
{
    p_.reset();
    auto p = std::make_unique<MatchPlan>();
    p->key = key;
    p->target = target;
    std::vector<std::string> kt, tt;
    p->natural = list_count(kpat) == 0 || list_count(tpat) == 0;
    if (p->natural) {
        if (!natural_keys(key, target, &kt, &tt, caller)) return false;
    } else {
        kt = texts_of(kpat);
        tt = texts_of(tpat);
        p->ktexts_given = kt;
        p->ttexts_given = tt;
        if (kt.size() != tt.size()) {
            err(0, "%s: %zu key expressions for %zu target expressions\n", caller, kt.size(), tt.size());
            return false;
        }
    }
    relation_tables(key, &p->ktables);
    p->keys.resize(kt.size());
    for (size_t k = 0; k < kt.size(); k++)
        if (!compile_element(key, kt[k], &p->keys[k], caller)) return false;
    // The target's index: shared through the table's registry, private for views.
    if (!target.is_view()) {
        Table &t = *target.db->tables[static_cast<size_t>(target.table)];
        std::string rk = registry_key(tt);
        // Found with the registry shared, as most searches find theirs: a
        // child forked meanwhile keeps the table. Added with it exclusive.
        // In a child forked while another thread of the parent read into
        // or searched an index, that one is read afresh at its next search,
        // for the caches made before the fork and new ones alike.
        DbIndex *x = nullptr;
        {
            std::shared_lock<std::shared_mutex> g(t.index_lock);
            x = static_cast<DbIndex *>(assoc_get(t.indexes, rk.c_str()));
            if (x) x->refs++;
        }
        if (!x) {
            std::unique_lock<std::shared_mutex> g(t.index_lock);
            x = static_cast<DbIndex *>(assoc_get(t.indexes, rk.c_str()));
            if (!x) {
                x = index_new(target, tt, caller);
                if (!x) return false;
                assoc_set(t.indexes, rk.c_str(), x);
            }
            x->refs++;
        }
        p->index = x;
    } else {
        p->index = index_new(target, tt, caller);
        if (!p->index) return false;
    }
    for (size_t k = 0; k < kt.size(); k++) {
        const Element &ke = p->keys[k], &te = p->index->elems[k];
        if (ke.string() != te.string() || (ke.string() && (ke.hi || te.hi))) {
            err(0, "%s: cannot match %s with %s: one is a text, the other a number\n", caller, kt[k].c_str(), tt[k].c_str());
            return false;
        }
        char mode = (ke.hi || te.hi) ? 'R' : 'E';
        p->modes.push_back(mode);
        p->signature += mode;
    }
    p_ = std::move(p);
    return true;
}

namespace {

// A key value in the target's terms (yearday or time).
double to_target(double v, int from, int to, bool upper)
{
    if (std::isinf(v)) return v;
    if (from == DB_TYPE_TIME && to == DB_TYPE_YEARDAY) return static_cast<double>(yearday_of(v));
    if (from == DB_TYPE_YEARDAY && to == DB_TYPE_TIME) {
        double t = epoch_of_yearday(static_cast<long>(v));
        return upper ? t + 86400.0 - 1e-6 : t;
    }
    return v;
}

// A key expression on the key row (tables locked): plain fields are read
// straight from the record.
bool key_value(const CompiledExpr &e, const RelRef &rel, long record, Value *v, const char *caller)
{
    const FieldRef *f;
    if (expr_is_field(e, &f)) return read_cell_value(rel, record, *f, v, caller);
    return expr_eval(e, rel, record, e.fields, v, caller);
}

// A plain number field of a table, the usual key, read without a Value;
// false when it takes the general way (which also gives the messages).
bool quick_key(const CompiledExpr &e, const RelRef &rel, long record, double *d, bool *null)
{
    const FieldRef *f;
    if (rel.is_view() || !expr_is_field(e, &f) || f->bundle || !f->def || f->def->type == F_STRING || f->def->type == F_ADDRESS)
        return false;
    const Table &t = *rel.db->tables[static_cast<size_t>(f->table)];
    const char *text = cell_text(t, record, *f->def, nullptr);
    return text && quick_number(t, record, *f->def, text, d, null);
}

// The key row's values. locked: the caller holds the key's tables, locked
// after following their files (one pass, no second look).
bool key_values(const MatchPlan &p, long record, std::vector<KeyValue> *out, const char *caller, bool locked = false)
{
    const std::vector<int> &tables = p.ktables;
    out->resize(p.keys.size());
    for (int pass = 0; pass < 2; pass++) {
        TableLocks locks;
        if (!locked && !locks.acquire(p.key.db, tables, pass > 0, caller, record >= 0)) return false;
        const bool again = !locked && pass == 0 && record >= 0;
        long mark = again ? log_queue_mark() : -1;
        bool ok = true;
        for (size_t k = 0; ok && k < p.keys.size(); k++) {
            const Element &e = p.keys[k];
            const Element &te = p.index->elems[k];
            KeyValue &kv = (*out)[k];
            if (!e.string() && !e.hi) {
                double d;
                bool null;
                if (quick_key(*e.lo, p.key, record, &d, &null)) {
                    kv.lo = to_target(d, e.lo_type, te.lo_type, false);
                    kv.hi = to_target(d, e.lo_type, te.hi ? te.hi_type : te.lo_type, true);
                    continue;
                }
            }
            Value v;
            if (!key_value(*e.lo, p.key, record, &v, caller)) {
                ok = false;
                break;
            }
            const FieldRef *f;
            if (e.string()) {
                kv.s = v.s;
                continue;
            }
            kv.lo = v.num();
            bool open_lo = e.hi && v.null && expr_is_field(*e.lo, &f);
            kv.hi = kv.lo;
            if (e.hi) {
                if (!key_value(*e.hi, p.key, record, &v, caller)) {
                    ok = false;
                    break;
                }
                kv.hi = v.num();
                if (v.null && expr_is_field(*e.hi, &f)) kv.hi = kInf;
            }
            if (open_lo) kv.lo = -kInf;
            kv.lo = to_target(kv.lo, e.lo_type, te.lo_type, false);
            kv.hi = to_target(kv.hi, e.hi ? e.hi_type : e.lo_type, te.hi ? te.hi_type : te.lo_type, true);
        }
        if (ok) return true;
        if (!again) return false;
        log_flush_to_queue_mark(mark);
    }
    return false;
}

bool in_range(const DbIndex &x, int k, long r, const KeyValue &kv)
{
    size_t e = static_cast<size_t>(k);
    double lo = x.lo[e][static_cast<size_t>(r)];
    double hi = x.hi[e].empty() ? lo : x.hi[e][static_cast<size_t>(r)];
    return lo <= kv.hi && hi >= kv.lo;
}

} // namespace

bool Matcher::match(long key_record, bool refresh, std::vector<long> *out, const char *caller)
{
    out->clear();
    if (!p_) {
        err(0, "%s: nothing to match with\n", caller);
        return false;
    }
    MatchPlan &p = *p_;
    std::vector<KeyValue> &kv = p.kv;
    relation_tables(p.target, &p.tables);
    // A key row of the target's own tables (a scratch row, usually) is read
    // under the target's locks, taken once.
    const bool together = refresh && p.key.db == p.target.db && p.ktables == p.tables;
    if (!together && !key_values(p, key_record, &kv, caller)) return false;

    TableLocks locks;
    DbIndex &x = *p.index;
    std::unique_lock<std::shared_mutex> ilock(x.lock, std::defer_lock);
    const Table *base = p.target.is_view() ? nullptr : p.target.db->tables[static_cast<size_t>(p.target.table)].get();
    // Rows of a table are indexed straight from its file: when the file
    // changed meanwhile (another open, or another program, wrote to it),
    // what was read may mix old and new bytes, so the index is taken as it
    // is only when the file did not change while it was read. Rows read
    // while the file changed are kept all the same: the next look at the
    // file compares every row's bytes with those it had before, and the
    // index reads again the rows that changed (or every row, when the rows
    // were taken afresh), so a retry reads what was appended meanwhile and
    // not the whole table again. A writer that appends without pause
    // changes the file inside every such look; after kAttempts the rows
    // confirmed by the last look (those read before it, the same when it
    // compared them) answer, and the rows appended since are read by the
    // next search.
    constexpr int kAttempts = 8;
    for (int attempt = 0;; attempt++) {
        if (attempt > 0) {
            // A retry looks at the file whatever the last look said: a look
            // a moment ago stands for later ones without a stat, and it was
            // before the change just seen.
            for (int ti : p.tables) p.target.db->tables[static_cast<size_t>(ti)]->checked_ns.store(0, std::memory_order_relaxed);
            // A pause, growing, only from the third look on: a writer
            // writing a burst of rows is let finish it.
            if (attempt >= 2) {
                const long us = 25L << std::min(attempt - 2, 5);
                tabdb_search_paused_us.fetch_add(us, std::memory_order_relaxed);
                std::this_thread::sleep_for(std::chrono::microseconds(us));
            }
        }
        if (!locks.acquire(p.target.db, p.tables, refresh || attempt > 0, caller)) return false;
        if (together && !key_values(p, key_record, &kv, caller, true)) return false;
        long count = base ? base->count : p.target.view->nrows();
        if (index_busy_at_fork(x, caller)) return false;
        ilock.lock();
        if (x.busy_at_fork) index_drop_forked(x);
        const long had = x.indexed;
        long from = index_update(x, count);
        if (base && from < count && tabdb_index_read) tabdb_index_read();
        // A row seen out of its place: the rows are found again by their
        // line ends, and indexed afresh.
        const bool misplaced = base && base->misplaced_seen();
        // A row never read whole (the file changed under every read of it)
        // is not answered as absent: the search tries again. A view's rows
        // read while a file changed are kept (a look follows them as it
        // does a table's); one not read whole is read again.
        if (!base) {
            if (index_all_read_whole(x)) {
                x.unread_since_fork = false;
                break;
            }
            ilock.unlock();
            locks.release();
            if (attempt == kAttempts - 1) {
                err(0, "%s: the rows of %s kept changing while they were indexed\n", caller, relation_name(p.target).c_str());
                return false;
            }
            continue;
        }
        if ((from >= count || (!misplaced && table_file_unchanged(*base))) && index_all_read_whole(x)) {
            x.unread_since_fork = false;
            break;
        }
        // Followed: the next look compares the rows read with the file.
        const bool followed = !misplaced && !base->memory && x.track_epoch != 0;
        if (attempt == kAttempts - 1 && followed && from == had) {
            // This look followed on from the rows read before it, and
            // compared them with the file: they answer, each as one whole
            // read found it. A row read while it was written (on unsure)
            // is read again by the next search; one never read whole (a
            // row left out, not unreadable) fails the search instead.
            index_truncate(x, from);
            if (index_all_read_whole(x)) {
                x.unread_since_fork = false;
                break;
            }
        }
        if (!followed) index_truncate(x, from);
        ilock.unlock();
        locks.release();
        if (attempt == kAttempts - 1) {
            err(0, "%s: table %s kept changing while it was indexed\n", caller, base->def->name.c_str());
            return false;
        }
    }
    if (!p.plan || p.plan_epoch != x.plans_epoch) {
        p.plan = nullptr;
        auto it = x.plans.find(p.signature);
        if (it != x.plans.end()) p.plan = it->second.get();
        p.plan_epoch = x.plans_epoch;
    }
    if (!p.plan) {
        auto plan = std::make_unique<DbIndex::Plan>();
        for (size_t k = 0; k < p.modes.size(); k++) {
            if (p.modes[k] == 'E') plan->eq.push_back(static_cast<int>(k));
            else if (plan->rng < 0) plan->rng = static_cast<int>(k);
            else plan->rest.push_back(static_cast<int>(k));
        }
        plan->exact = plan->eq.size() == 1 && !x.elems[static_cast<size_t>(plan->eq[0])].string();
        p.plan = x.plans.emplace(p.signature, std::move(plan)).first->second.get();
    }
    DbIndex::Plan &plan = *p.plan;
    if (plan.chained()) {
        if (!plan_add_chained(x, plan, x.indexed)) return false;
        if (plan.nchains == 0) return true;
    } else {
        plan_add(x, plan, x.indexed);
        if (plan.groups.empty()) return true;
    }

    // The group of the key's equal values.
    long g = 0;
    if (!plan.eq.empty()) {
        uint64_t key = 0x12345;
        uint32_t qs[64];
        for (int k : plan.eq) {
            size_t e = static_cast<size_t>(k);
            if (x.elems[e].string()) {
                auto f = x.ids[e].find(kv[e].s);
                if (f == x.ids[e].end()) return true; // a text no row has
                qs[e] = f->second;
                key = mix(key, f->second);
            } else {
                key = plan.exact ? bits_of(kv[e].lo) : mix(key, bits_of(kv[e].lo));
            }
        }
        if (plan.chained()) {
            const size_t mask = plan.chains.size() - 1;
            for (size_t i = slot_of(key, mask); plan.chains[i].first >= 0; i = (i + 1) & mask) {
                const DbIndex::Plan::Chain &c = plan.chains[i];
                if (c.key != key) continue;
                if (!plan.exact) {
                    bool same = true;
                    for (int k : plan.eq) {
                        size_t e = static_cast<size_t>(k);
                        if (x.elems[e].string() ? x.sid[e][static_cast<size_t>(c.first)] != qs[e]
                                                : x.lo[e][static_cast<size_t>(c.first)] != kv[e].lo) {
                            same = false;
                            break;
                        }
                    }
                    if (!same) continue;
                }
                if (c.first == c.last) out->push_back(c.first);
                else
                    for (long r = c.first; r >= 0; r = plan.next32[static_cast<size_t>(r)]) out->push_back(r);
                break;
            }
            return true; // no further range elements in such a plan
        }
        size_t mask = plan.slots.size() - 1, i = slot_of(key, mask);
        g = -1;
        for (; plan.slots[i].group >= 0; i = (i + 1) & mask) {
            const DbIndex::Slot &sl = plan.slots[i];
            if (sl.key != key) continue;
            if (!plan.exact) {
                long r = plan.groups[static_cast<size_t>(sl.group)].rep;
                bool same = true;
                for (int k : plan.eq) {
                    size_t e = static_cast<size_t>(k);
                    if (x.elems[e].string() ? x.sid[e][static_cast<size_t>(r)] != qs[e]
                                            : x.lo[e][static_cast<size_t>(r)] != kv[e].lo) {
                        same = false;
                        break;
                    }
                }
                if (!same) continue;
            }
            g = sl.group;
            break;
        }
        if (g < 0) return true;
    }
    if (plan.rng < 0) {
        const DbIndex::Group &gr = plan.groups[static_cast<size_t>(g)];
        if (gr.first == gr.last) out->push_back(gr.first);
        else
            for (long r = gr.first; r >= 0; r = plan.next[static_cast<size_t>(r)]) out->push_back(r);
    } else {
        RangeList &L = plan.ranges[static_cast<size_t>(g)];
        if (!L.sorted) {
            std::sort(L.e.begin(), L.e.end(), [](const Entry &a, const Entry &b) { return a.lo < b.lo || (a.lo == b.lo && a.rec < b.rec); });
            L.sorted = true;
        }
        const KeyValue &q = kv[static_cast<size_t>(plan.rng)];
        if (q.lo <= q.hi) {
            double from = q.lo - L.maxdur;
            auto b = std::lower_bound(L.e.begin(), L.e.end(), from, [](const Entry &a, double v) { return a.lo < v; });
            for (; b != L.e.end() && b->lo <= q.hi; ++b)
                if (b->hi >= q.lo) out->push_back(b->rec);
            for (const Entry &en : L.open)
                if (en.lo <= q.hi && en.hi >= q.lo) out->push_back(en.rec);
            std::sort(out->begin(), out->end());
        }
    }
    if (!plan.rest.empty()) {
        std::vector<long> kept;
        for (long r : *out) {
            bool all = true;
            for (int k : plan.rest) all = all && in_range(x, k, r, kv[static_cast<size_t>(k)]);
            if (all) kept.push_back(r);
        }
        out->swap(kept);
    }
    return true;
}

// Forks (see storage.cpp): the forking thread takes a share of the list of
// indexes and of each index's lock it can get at once (shares, so that
// threads forking at once each get them); in the child an index that
// another thread of the parent was reading into or searching is read
// afresh at its next search.
namespace {

std::shared_mutex g_index_list_lock;
DbIndex *g_index_list = nullptr;
struct IndexForkHolds {
    bool list = false;
    std::vector<DbIndex *> held;
};
thread_local IndexForkHolds t_index_fork;
// In a child: the list was held by another thread of the parent (an index
// being made or dropped): no index is used in it.
std::atomic<bool> g_indexes_busy{false};

} // namespace

// What the index held may be half written by a thread of the parent that
// is not in this child: it is dropped without being freed (its blocks may
// not be whole), and the index starts empty, as made. Its key elements
// were whole before any search could reach it.
void index_drop_forked(DbIndex &x)
{
    if (x.indexed > 0) tabdb_index_rebuilds++;
    const size_t n = x.elems.size();
    using Column = decltype(x.lo);
    new (&x.lo) Column();
    new (&x.hi) Column();
    new (&x.sid) decltype(x.sid)();
    new (&x.ids) decltype(x.ids)();
    new (&x.ok) decltype(x.ok)();
    new (&x.unreadable) decltype(x.unreadable)();
    new (&x.unreadable_sums) decltype(x.unreadable_sums)();
    new (&x.unsure) decltype(x.unsure)();
    new (&x.view_tables) decltype(x.view_tables)();
    new (&x.view_epochs) decltype(x.view_epochs)();
    new (&x.view_serials) decltype(x.view_serials)();
    new (&x.view_counts) decltype(x.view_counts)();
    new (&x.view_users) decltype(x.view_users)();
    x.view_followed = false;
    x.users_rows = 0;
    new (&x.plans) decltype(x.plans)();
    // Plans the caches point to are no longer the index's.
    x.plans_epoch++;
    x.changes_seen = x.looked_seen = 0;
    x.track_epoch = x.track_serial = 0;
    x.indexed = 0;
    x.generation = 0;
    // Last, so that a shortage here has the next search drop it again.
    x.lo.resize(n);
    x.hi.resize(n);
    x.sid.resize(n);
    x.ids.resize(n);
    x.busy_at_fork = false;
}

void index_fork_prepare()
{
    IndexForkHolds &h = t_index_fork;
    h.list = g_index_list_lock.try_lock_shared();
    if (!h.list) return;
    size_t n = 0;
    for (DbIndex *x = g_index_list; x; x = x->list_next) n++;
    try {
        h.held.reserve(n);
    } catch (const std::bad_alloc &) {
        g_index_list_lock.unlock_shared();
        h.list = false;
        return;
    }
    for (DbIndex *x = g_index_list; x; x = x->list_next)
        if (x->lock.try_lock_shared()) h.held.push_back(x);
}

void index_fork_parent()
{
    IndexForkHolds &h = t_index_fork;
    for (DbIndex *x : h.held) x->lock.unlock_shared();
    h.held.clear();
    if (h.list) g_index_list_lock.unlock_shared();
    h.list = false;
}

void index_fork_child()
{
    IndexForkHolds &h = t_index_fork;
    if (!h.list) {
        g_indexes_busy.store(true);
        return;
    }
    // Held by the forking thread or by threads not in the child: every
    // lock is made afresh, and what a thread may have been changing is
    // dropped at the next search.
    for (DbIndex *x = g_index_list; x; x = x->list_next) {
        x->busy_at_fork = true;
        x->unread_since_fork = true;
    }
    for (DbIndex *x : h.held) {
        x->busy_at_fork = false;
        x->unread_since_fork = false;
    }
    for (DbIndex *x = g_index_list; x; x = x->list_next) new (&x->lock) std::shared_mutex();
    h.held.clear();
    h.list = false;
    new (&g_index_list_lock) std::shared_mutex();
}

void index_hold_for_test(AssocArray *registry, bool hold)
{
    ItemList *vals = assoc_values(registry);
    if (vals && list_count(vals) > 0) {
        DbIndex *x = static_cast<DbIndex *>(list_get(vals, 0));
        hold ? x->lock.lock() : x->lock.unlock();
    }
    list_free(vals, nullptr);
}

bool index_busy_at_fork(const DbIndex &x, const char *caller)
{
    if (!g_indexes_busy.load(std::memory_order_relaxed)) return false;
    err(0, "%s: another thread was making or dropping an index of %s when this process was forked; no index can "
           "be used in it (search in a child forked while no thread does)\n",
        caller, x.target.db ? x.target.db->path.c_str() : "a database");
    return true;
}

} // namespace tabdb

using namespace tabdb;

DbIndex::DbIndex()
{
    fork_ready();
    if (g_indexes_busy.load(std::memory_order_relaxed)) return;
    std::unique_lock<std::shared_mutex> g(g_index_list_lock);
    list_next = g_index_list;
    if (list_next) list_next->list_prev = this;
    g_index_list = this;
}

DbIndex::~DbIndex()
{
    // In a child that lost the list, the list is left as it was.
    if (g_indexes_busy.load(std::memory_order_relaxed)) return;
    std::unique_lock<std::shared_mutex> g(g_index_list_lock);
    if (list_prev) list_prev->list_next = list_next;
    else if (g_index_list == this) g_index_list = list_next;
    if (list_next) list_next->list_prev = list_prev;
}

bool Matcher::unreadable(std::vector<long> *out) const
{
    if (!p_ || !p_->index) return false;
    const char *me = "db_search_unreadable";
    if (index_busy_at_fork(*p_->index, me)) return false;
    std::shared_lock<std::shared_mutex> g(p_->index->lock);
    if (p_->index->unread_since_fork) {
        err(0, "%s: the index of %s was in use by another thread when this process was forked and has not been "
               "searched since; search first\n",
            me, p_->index->target.db ? p_->index->target.db->path.c_str() : "a database");
        return false;
    }
    *out = p_->index->unreadable;
    return true;
}

struct SearchCache {
    std::shared_ptr<Database> kdb, tdb; // kept while the cache lives
    uint64_t closes = 0;                // db_closes() when they were found
    Matcher m;
    std::vector<long> rows; // reused from call to call
};

namespace {

void release_cache(void *c)
{
    delete static_cast<SearchCache *>(c);
}

// Hands rows over as a list of record numbers in *result; their count, or
// DB_INVALID when the list cannot be made.
long rows_as_list(const std::vector<long> &rows, ItemList **result, const char *me, const char *what)
{
    ItemList *list = list_new(static_cast<long>(rows.size()));
    if (!list) {
        err(1, "%s: cannot allocate the list of %s\n", me, what);
        return DB_INVALID;
    }
    for (long r : rows) list_push(list, reinterpret_cast<void *>(static_cast<intptr_t>(r)));
    *result = list;
    return static_cast<long>(rows.size());
}

} // namespace

extern "C" {

long db_find_matches(DbCursor key, DbCursor target, ItemList **kpat, ItemList **tpat, SearchCache **cache,
                     ItemList **result)
try {
    const char *me = "db_find_matches";
    if (!cache || !result) {
        err(0, "%s: no address for the search cache or the result\n", me);
        return DB_INVALID;
    }
    *result = nullptr;
    SearchCache *c = *cache;
    // The cache's databases serve while none was closed since they were
    // found: no look-up of the open databases per call.
    const uint64_t closes = db_closes();
    std::shared_ptr<Database> kdb, tdb;
    const bool known = c && c->kdb && c->tdb && c->closes == closes && c->kdb->id == key.database &&
                       c->tdb->id == target.database;
    if (!known) {
        kdb = db_of(key, me);
        tdb = db_of(target, me);
        if (!kdb || !tdb) return DB_INVALID;
    }
    const std::shared_ptr<Database> &kd = known ? c->kdb : kdb, &td = known ? c->tdb : tdb;
    RelRef krel, trel;
    if (!relation_of(kd, key, &krel, me) || !relation_of(td, target, &trel, me)) return DB_INVALID;
    ItemList *kl = kpat ? *kpat : nullptr, *tl = tpat ? *tpat : nullptr;
    if (!c) {
        c = new SearchCache;
        search_cache_register(c, release_cache);
        *cache = c;
    }
    const bool moved = !known && (c->kdb != kdb || c->tdb != tdb);
    if (!known) {
        c->kdb = kdb;
        c->tdb = tdb;
        c->closes = closes;
    }
    if ((moved || !c->m.same(krel, trel, kl, tl)) && !c->m.prepare(krel, trel, kl, tl, me)) return DB_INVALID;
    std::vector<long> &rows = c->rows;
    if (!c->m.match(key.record, true, &rows, me)) return DB_INVALID;
    return rows_as_list(rows, result, me, "matches");
} catch (const std::bad_alloc &) {
    log_message(1, "db_find_matches: out of memory.\n");
    return DB_INVALID;
}

long db_search_unreadable(SearchCache *cache, ItemList **result)
try {
    const char *me = "db_search_unreadable";
    if (!result) {
        err(0, "%s: no address for the result\n", me);
        return DB_INVALID;
    }
    *result = nullptr;
    std::vector<long> rows;
    if (!cache || !cache->m.unreadable(&rows)) {
        err(0, "%s: no search was made with the cache\n", me);
        return DB_INVALID;
    }
    return rows_as_list(rows, result, me, "rows");
} catch (const std::bad_alloc &) {
    log_message(1, "db_search_unreadable: out of memory.\n");
    return DB_INVALID;
}

int db_cursor_internals(DbCursor c, DbInternals *out)
try {
    const char *me = "db_cursor_internals";
    std::shared_ptr<Database> db = db_of(c, me);
    RelRef rel;
    if (!out || !db || !relation_of(db, c, &rel, me)) return static_cast<int>(DB_INVALID);
    if (rel.is_view()) {
        err(0, "%s: views keep no index registry\n", me);
        return static_cast<int>(DB_INVALID);
    }
    out->indexes = db->tables[static_cast<size_t>(rel.table)]->indexes;
    return DB_KIND_INDEX;
} catch (const std::bad_alloc &) {
    log_message(1, "db_cursor_internals: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

int db_index_key(ItemList *fields, char *key, size_t size)
try {
    if (!key || size == 0) {
        err(0, "db_index_key: no buffer\n");
        return static_cast<int>(DB_INVALID);
    }
    std::string k = registry_key(texts_of(fields));
    size_t have = strnlen(key, size);
    if (have + k.size() + 1 > size) {
        err(0, "db_index_key: the key does not fit the buffer of %zu\n", size);
        return static_cast<int>(DB_INVALID);
    }
    memcpy(key + have, k.c_str(), k.size() + 1);
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_index_key: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

void db_release_index(DbIndex *index)
{
    index_unref(index);
}

} // extern "C"

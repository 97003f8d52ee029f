// Databases and the storage of their tables: opening, the rows of a table
// as one contiguous array of fixed-width records, following the table files
// as other processes change them, cursors and properties.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

#include "tabdb_internal.h"
#include "tabdb_testing.h"
#include "thread_slot.h"
#include "writers.h"

void (*tabdb_fork_prepared)() = nullptr;
std::atomic<bool> tabdb_fork_short_of_memory{false};

namespace tabdb {

thread_local const TableLock *TableLock::held_[TableLock::kNoted];
thread_local size_t TableLock::noted_ = 0;
thread_local size_t TableLock::unnoted_ = 0;

void TableLock::note_held(const TableLock *l)
{
    if (noted_ < kNoted) held_[noted_++] = l;
    else unnoted_++;
}

void TableLock::forget_held(const TableLock *l)
{
    for (size_t i = noted_; i-- > 0;)
        if (held_[i] == l) {
            held_[i] = held_[--noted_];
            return;
        }
    if (unnoted_ > 0) unnoted_--;
}

bool TableLock::comes_after_held() const
{
    if (unnoted_ > 0) return false;
    for (size_t i = 0; i < noted_; i++) {
        const TableLock &h = *held_[i];
        if (h.db_ > db_ || (h.db_ == db_ && h.index_ >= index_)) return false;
    }
    return true;
}

thread_local int TableLock::unchecked_ = 0;

void TableLock::check_order() const
{
    if (unchecked_ > 0) return;
    for (size_t i = 0; i < noted_; i++) {
        const TableLock &h = *held_[i];
        if (h.db_ > db_ || (h.db_ == db_ && h.index_ >= index_)) {
            fprintf(stderr,
                    "tabdb: table %d taken exclusively by a thread holding a share of table %d%s: out of the order "
                    "of tables, its wait could close a circle\n",
                    index_, h.index_, h.db_ == db_ ? "" : " of another database");
            abort();
        }
    }
}

void TableLock::let_writer_in()
{
    std::unique_lock<std::mutex> g(gate_m_);
    const unsigned entered = entered_.load();
    gated_.fetch_add(1);
    gate_cv_.wait_for(g, std::chrono::milliseconds(50),
                      [this, entered] { return writers_.load() == 0 || entered_.load() != entered; });
    gated_.fetch_sub(1);
}

namespace {

std::shared_mutex g_lock; // guards g_dbs
std::vector<std::shared_ptr<Database>> g_dbs; // by id; closed ones are null
// Bumped by every close (under g_lock): what a thread remembers of g_dbs
// holds while it has not changed. Ids are never used again.
std::atomic<uint64_t> g_closes{0};

long rows_of(off_t size, long reclen)
{
    long n = static_cast<long>(size / reclen);
    // A last record without its newline still counts once all its
    // characters are there.
    if (size % reclen == reclen - 1) n++;
    return n;
}

bool grow(Table &t, size_t need)
{
    if (need <= t.cap) return true;
    size_t cap = t.cap ? t.cap : 4096;
    while (cap < need) cap += cap / 2 + 4096;
    char *b = static_cast<char *>(realloc(t.buf, cap));
    if (!b) {
        err(1, "tabdb: cannot allocate %zu bytes for table %s\n", cap, t.def->name.c_str());
        return false;
    }
    t.buf = b;
    t.cap = cap;
    return true;
}

void unmap(Table &t)
{
    if (!t.mapped) return;
    map_guard_remove(t.guard);
    munmap(t.buf, t.map_len);
    t.guard = -1;
    t.buf = nullptr;
    t.map_len = 0;
    t.mapped = false;
    t.patched = false;
}

// Maps the file (of `size` bytes) with room to grow, so that appended rows
// seldom need a new mapping; pages past the file's end are never touched
// while it is that long, and the guard catches them when it got shorter.
bool map_file(Table &t, off_t size, const char *caller, bool say = true)
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    const size_t want = static_cast<size_t>(size);
    if (t.mapped && !t.patched && want <= t.map_len) return true;
    unmap(t);
    size_t len = want + want / 2 + (64u << 10);
    len = (len + page - 1) / page * page;
    void *p = mmap(nullptr, len, PROT_READ, MAP_SHARED, t.fd, 0);
    if (p == MAP_FAILED) {
        if (say) err(1, "%s: cannot map %s\n", caller, t.path.c_str());
        return false;
    }
    int slot = map_guard_add(p, len);
    if (slot < 0) {
        munmap(p, len);
        err(0, "%s: cannot map %s: too many table files are mapped\n", caller, t.path.c_str());
        return false;
    }
    t.buf = static_cast<char *>(p);
    t.map_len = len;
    t.guard = slot;
    t.mapped = true;
    return true;
}

uint64_t mix64(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

// Rows that this process changes in place through one open of a table
// leave its size and, within the file system's time resolution, its time
// unchanged: other opens of the same file learn of them from a counter
// shared by all opens of the file.
std::mutex g_writes_lock;
using WriteList = std::map<std::pair<dev_t, ino_t>, std::weak_ptr<FileChanges>>;
WriteList g_writes;

std::shared_ptr<FileChanges> write_counter(dev_t dev, ino_t ino)
{
    std::lock_guard<std::mutex> g(g_writes_lock);
    auto &w = g_writes[{dev, ino}];
    std::shared_ptr<FileChanges> c = w.lock();
    if (!c) {
        c = std::make_shared<FileChanges>();
        w = c;
    }
    return c;
}

// The coarse clock (a tick of a few milliseconds) costs a tenth of the
// precise one, and look-ups read it on every call.
int64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);

// How long a look at the file stands for look-ups (see table_unchanged);
// with the coarse clock, until its next tick.
constexpr int64_t kLookNs = 1000000;

// The file system type statfs gives for an overlay.
constexpr long kOverlayMagic = 0x794c7630;

// The coarsest file time a file system keeps (two seconds, as FAT).
constexpr long kRacySeconds = 2;

bool racy_time(const struct stat &st)
{
    struct timespec now;
    return clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec - st.st_mtim.tv_sec < kRacySeconds;
}

void set_identity(Table &t, const struct stat &st)
{
    t.racy = racy_time(st);
    t.exists = true;
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    t.fsize = st.st_size;
    t.mtime_sec = st.st_mtim.tv_sec;
    t.mtime_nsec = st.st_mtim.tv_nsec;
    t.checked_ns.store(monotonic_ns(), std::memory_order_relaxed);
    t.looks.fetch_add(1, std::memory_order_relaxed);
}

bool split_path(const std::string &path, std::string *dir, std::string *base)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = path;
    } else {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *base = path.substr(slash + 1);
    }
    return !base->empty();
}

// Reads the optional descriptor: "schema NAME" lines, '#' comments.
bool read_descriptor(const std::string &path, std::string *schema)
{
    std::ifstream in(path);
    if (!in) {
        err(1, "db_open: cannot read the descriptor %s\n", path.c_str());
        return false;
    }
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        line++;
        size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        std::istringstream ws(text);
        std::vector<std::string> words;
        std::string w;
        while (ws >> w) words.push_back(w);
        if (words.empty()) continue;
        if (words[0] == "schema" && words.size() == 2) {
            *schema = words[1];
            continue;
        }
        err(0, "db_open: descriptor %s, line %d: expected \"schema NAME\"\n", path.c_str(), line);
        return false;
    }
    return true;
}

std::shared_ptr<Database> make_database(std::shared_ptr<const Schema> schema)
{
    auto db = std::make_shared<Database>();
    db->schema = std::move(schema);
    for (size_t i = 0; i < db->schema->tables.size(); i++) {
        auto t = std::make_unique<Table>();
        t->db = db.get();
        t->def = &db->schema->tables[i];
        t->index = static_cast<int>(i);
        t->lock.set_place(db.get(), t->index);
        t->scratch = t->def->null_record;
        t->indexes = assoc_new();
        db->tables.push_back(std::move(t));
    }
    return db;
}

// A fork copies the locks of the databases as other threads hold them,
// and the child has no thread to let them go. The forking thread takes
// every lock it can get at once for the fork (never waiting: a thread may
// wait without bound for its turn to write), and the child makes those
// afresh; whatever another thread held is refused in the child at once,
// saying to open the database again. A lock that readers share is taken
// shared: what readers hold is whole, and only what a thread was changing
// is refused. Two threads may fork at once, the handlers of both running
// side by side: what each took is its own to let go.
struct ForkHolds {
    bool registry = false;             // g_lock, shared
    bool writes = false;               // g_writes_lock
    // When g_writes_lock was not to be had (another thread changing the
    // list, or forking too): the list again, from the counters of the
    // tables held, for the child; made here, where a shortage can be said.
    WriteList rebuilt;
    bool rebuilt_short = false;        // ... no memory for it
    std::vector<Table *> tables;       // lock, index_lock and track_lock (shared)
    std::vector<Database *> views;     // views_lock (shared)
    std::vector<Relation *> relations; // lock (shared), with its database's views_lock
    std::vector<Database *> seeds;     // seed_lock (shared)
};
thread_local ForkHolds t_fork;
std::atomic<bool> g_fork_busy{false};   // in a child: g_lock was held by a thread changing the list

void fork_prepare()
{
    ForkHolds &h = t_fork;
    h.writes = g_writes_lock.try_lock();
    index_fork_prepare();
    schema_fork_prepare();
    h.registry = g_lock.try_lock_shared();
    if (!h.registry) return;
    // Room first: a lock taken and then not noted would never be let go.
    size_t tables = 0;
    for (const std::shared_ptr<Database> &db : g_dbs)
        if (db) tables += db->tables.size();
    try {
        h.tables.reserve(tables);
        h.views.reserve(g_dbs.size());
        h.seeds.reserve(g_dbs.size());
    } catch (const std::bad_alloc &) {
        h.registry = false;
        g_lock.unlock_shared();
        return;
    }
    for (const std::shared_ptr<Database> &db : g_dbs) {
        if (!db) continue;
        if (db->seed_lock.try_lock_shared()) h.seeds.push_back(db.get());
        for (const std::unique_ptr<Table> &t : db->tables) {
            // All of a table's locks or none.
            if (!t->lock.try_lock_shared()) continue;
            if (!t->index_lock.try_lock_shared()) {
                t->lock.unlock_shared();
                continue;
            }
            if (!t->track_lock.try_lock_shared()) {
                t->index_lock.unlock_shared();
                t->lock.unlock_shared();
                continue;
            }
            h.tables.push_back(t.get());
        }
        // The views likewise: their list, and each view while the list is held.
        if (!db->views_lock.try_lock_shared()) continue;
        try {
            h.relations.reserve(h.relations.size() + db->views.size());
        } catch (const std::bad_alloc &) {
            db->views_lock.unlock_shared();
            continue;
        }
        h.views.push_back(db.get());
        for (auto &v : db->views)
            if (v.second->lock.try_lock_shared()) h.relations.push_back(v.second.get());
    }
    // Every counter a child could share is held by a table it inherits;
    // a table held by another thread is refused in the child, and its
    // counter is reached through any other open of the same file.
    if (!h.writes) {
        try {
            if (tabdb_fork_short_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
            for (Table *t : h.tables)
                if (t->writes) h.rebuilt.emplace(std::make_pair(t->dev, t->ino), t->writes);
        } catch (const std::bad_alloc &) {
            h.rebuilt.clear();
            h.rebuilt_short = true;
        }
    }
    if (tabdb_fork_prepared) tabdb_fork_prepared();
}

void fork_parent()
{
    ForkHolds &h = t_fork;
    for (Relation *v : h.relations) v->lock.unlock_shared();
    for (Database *db : h.views) db->views_lock.unlock_shared();
    for (Database *db : h.seeds) db->seed_lock.unlock_shared();
    h.seeds.clear();
    for (Table *t : h.tables) {
        t->track_lock.unlock_shared();
        t->index_lock.unlock_shared();
        t->lock.unlock_shared();
    }
    h.relations.clear();
    h.views.clear();
    h.tables.clear();
    if (h.registry) g_lock.unlock_shared();
    h.registry = false;
    h.rebuilt.clear();
    h.rebuilt_short = false;
    schema_fork_parent();
    index_fork_parent();
    if (h.writes) g_writes_lock.unlock();
    h.writes = false;
}

void fork_child()
{
    ForkHolds &h = t_fork;
    // Held by the forking thread, whose copy here has another thread id:
    // the locks are made afresh rather than let go.
    // Another thread was changing the list of files this process writes
    // (or forking): the child takes the list made again from the opens it
    // inherits, the half-changed one left as it was (its nodes lost). A
    // list of its own started empty would give a new open of a file that an
    // inherited open writes a counter of its own, and a row one of them
    // puts in place, the file's size and time unchanged, would go unseen by
    // the other. Refusing every file new to an open instead would refuse
    // the child the database it opens again after the fork.
    if (!h.writes) new (&g_writes) WriteList(std::move(h.rebuilt));
    new (&g_writes_lock) std::mutex();
    h.writes = false;
    index_fork_child();
    schema_fork_child();
    if (!h.registry) {
        // The list may be half changed: no database is looked at.
        g_fork_busy.store(true);
        return;
    }
    for (const std::shared_ptr<Database> &db : g_dbs) {
        if (!db) continue;
        // The map of stations to networks another thread was making may be
        // half made: it is left unfreed and made again at the next question.
        if (std::find(h.seeds.begin(), h.seeds.end(), db.get()) == h.seeds.end()) {
            new (&db->seed_net) std::unordered_map<std::string, std::string>();
            db->seed_made = false;
        }
        new (&db->seed_lock) std::shared_mutex();
        db->views_busy_at_fork = true;
        for (const std::unique_ptr<Table> &t : db->tables) t->busy_at_fork = true;
        for (auto &v : db->views) v.second->busy_at_fork = true;
    }
    for (Table *t : h.tables) {
        TableLock::forget_held(&t->lock);
        new (&t->lock) TableLock();
        t->lock.set_place(t->db, t->index);
        new (&t->index_lock) std::shared_mutex();
        new (&t->track_lock) std::shared_mutex();
        // With no list made again, a table that writes its file is refused
        // as one in use: an open made in the child would not share its
        // counter. Opened again, all the child's opens share the new list.
        t->busy_at_fork = h.rebuilt_short && t->writes;
    }
    for (Database *db : h.views) {
        new (&db->views_lock) std::shared_mutex();
        db->views_busy_at_fork = false;
    }
    for (Relation *v : h.relations) {
        new (&v->lock) std::shared_mutex();
        v->busy_at_fork = false;
    }
    h.relations.clear();
    h.views.clear();
    h.tables.clear();
    h.seeds.clear();
    h.registry = false;
    h.rebuilt_short = false;
    new (&g_lock) std::shared_mutex();
}

// In a child forked while another thread opened or closed a database: the
// list of databases may be half changed, and none is opened or found.
bool registry_lost(const char *caller)
{
    if (!g_fork_busy.load(std::memory_order_relaxed)) return false;
    err(0, "%s: another thread was opening, closing or finding a database when this process was forked; no "
           "database can be used in it (open them in a child forked while no thread does)\n",
        caller);
    return true;
}

long register_db(const std::shared_ptr<Database> &db)
{
    fork_ready();
    std::unique_lock<std::shared_mutex> g(g_lock);
    db->id = static_cast<long>(g_dbs.size());
    g_dbs.push_back(db);
    return db->id;
}

} // namespace

void fork_ready()
{
    static std::once_flag at_fork;
    std::call_once(at_fork, [] { pthread_atfork(fork_prepare, fork_parent, fork_child); });
}

Table::~Table()
{
    if (mapped) {
        map_guard_remove(guard);
        munmap(buf, map_len);
    } else {
        free(buf);
    }
    if (fd >= 0) close(fd);
    if (rb_fd >= 0) close(rb_fd);
    if (indexes) {
        ItemList *vals = assoc_values(indexes);
        for (long i = 0; i < list_count(vals); i++) db_release_index(static_cast<DbIndex *>(list_get(vals, i)));
        list_free(vals, nullptr);
        assoc_free(indexes, nullptr);
    }
}

bool Table::row_ok(long r) const
{
    const long rl = reclen();
    if (r >= ragged_from) {
        // A line of its own: the row is good when the line is as long as a
        // record (the last one may still lack its newline).
        const size_t a = starts[static_cast<size_t>(r - ragged_from)], b = starts[static_cast<size_t>(r - ragged_from) + 1];
        if (b - a == static_cast<size_t>(rl)) return buf[b - 1] == '\n' && record_text_ok(buf + a, static_cast<size_t>(rl - 1));
        return b - a == static_cast<size_t>(rl - 1) && b == size && buf[b - 1] != '\n' &&
               record_text_ok(buf + a, static_cast<size_t>(rl - 1));
    }
    const char *p = row(r);
    size_t end = static_cast<size_t>(r) * static_cast<size_t>(rl) + static_cast<size_t>(rl - 1);
    // A last row may still lack its newline.
    if (!placed(r, r > 0 ? p[-1] : '\n', end >= size ? '\n' : p[rl - 1])) return false;
    if (!record_text_ok(p, static_cast<size_t>(rl - 1))) return false;
    return end >= size || p[rl - 1] == '\n';
}

void table_forget_rows(Table &t)
{
    t.misplaced.store(Table::kNoRagged, std::memory_order_relaxed);
    t.aligned = 0;
    t.ragged_from = Table::kNoRagged;
    // The lists keep their room: a table whose rows are found by their line
    // ends is most often found so again at the next look.
    t.starts.clear();
    t.odd.clear();
    t.open_tail = false;
}

namespace {

// Has the pages of the mapping from byte `from` to `to` made present at
// once before they are read through: a first touch of each page one at a
// time cost several times a read of the file. Small ranges are left to
// their first touch (a look at appended rows), and a kernel that cannot
// do it leaves them so as well.
void populate(const char *b, size_t from, size_t to)
{
#ifdef MADV_POPULATE_READ
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    if (to <= from || to - from < (1u << 20)) return;
    const size_t at = from / page * page;
    madvise(const_cast<char *>(b) + at, to - at, MADV_POPULATE_READ);
#else
    (void)b;
    (void)from;
    (void)to;
#endif
}

// The first row from r on (below full) whose line end is not in its place:
// a newline or a zero as the row's last byte (a newline inside a row spoils
// that row alone, found when it is read). The line ends are found by a
// search for newlines through the bytes, as they lie, rather than a byte
// of each row: a look at every row went through the file one load at a
// time, several times slower than reading it.
long first_out_of_place(const char *b, size_t rl, long r, long full)
{
    const size_t stop = static_cast<size_t>(full) * rl;
    size_t pos = static_cast<size_t>(r) * rl, end = pos + rl - 1;
    while (r < full) {
        const void *nl = memchr(b + pos, '\n', stop - pos);
        const size_t p = nl ? static_cast<size_t>(static_cast<const char *>(nl) - b) : stop;
        // Rows whose last byte comes before that newline end in a zero or
        // out of their place.
        while (r < full && end < p) {
            if (b[end] != '\0') return r;
            r++;
            end += rl;
        }
        if (r == full) break;
        if (p == end) {
            r++;
            end += rl;
        }
        pos = p + 1;
    }
    return r;
}

// first_out_of_place over the file's bytes as read through its descriptor
// in pieces of whole rows, while more than a few pages are to be looked at:
// a search through the mapping went through its pages one address
// translation at a time, several times slower than a read of the file. The
// rest (a piece the read could not give) is looked at through the mapping.
long first_out_of_place(const Table &t, long r, long full)
{
    const size_t rl = static_cast<size_t>(t.reclen());
    const long piece = std::max<long>(1, static_cast<long>((1u << 20) / rl));
    if (t.fd >= 0 && !t.patched && full - r > piece) {
        std::vector<char> bytes(static_cast<size_t>(piece) * rl);
        while (r < full) {
            const long n = std::min(piece, full - r);
            const size_t want = static_cast<size_t>(n) * rl;
            const ssize_t got = pread_tried(t.fd, bytes.data(), want, static_cast<off_t>(static_cast<size_t>(r) * rl));
            if (got != static_cast<ssize_t>(want)) break;
            const long k = first_out_of_place(bytes.data(), rl, 0, n);
            if (k < n) return r + k;
            r += n;
        }
    }
    populate(t.buf, static_cast<size_t>(r) * rl, static_cast<size_t>(full) * rl);
    return first_out_of_place(t.buf, rl, r, full);
}

// Whether the lines of other widths found by their line ends before still
// end where they did, and the last whole line too: another writer that
// appended may have written over lines in place as well.
bool odd_lines_kept(const Table &t)
{
    const char *b = t.buf;
    for (long i : t.odd) {
        // A last line still without its newline ends nowhere yet.
        if (t.open_tail && static_cast<size_t>(i) + 2 == t.starts.size()) continue;
        const size_t end = t.starts[static_cast<size_t>(i) + 1];
        if (end > t.size || !Table::end_in_place(b[end - 1])) return false;
    }
    const size_t last = t.starts.size() - (t.open_tail ? 2 : 1);
    return last == 0 || (t.starts[last] <= t.size && Table::end_in_place(b[t.starts[last] - 1]));
}

} // namespace

void table_find_rows(Table &t, bool grown_by_others)
{
    const size_t rl = static_cast<size_t>(t.reclen()), size = t.size;
    const char *b = t.buf;
    if (t.ragged_from != Table::kNoRagged && grown_by_others && !odd_lines_kept(t)) {
        // Lines written over at other widths: the rows are found from the
        // first again, as an open made now finds them, and may be elsewhere
        // now (indexes look again).
        table_forget_rows(t);
        t.generation++;
    }
    if (t.ragged_from == Table::kNoRagged) {
        // A slot that ends in a zero byte (zeros left by a crash, a hole in
        // the file) is a bad row in its place, not a row of another width.
        const long full = static_cast<long>(size / rl);
        // What follows the whole rows: nothing, a row still being written
        // (no newline yet), or all of a last row but its newline.
        auto tail_ok = [&](long r) {
            const size_t at = static_cast<size_t>(r) * rl;
            return r == full && (at == size || !memchr(b + at, '\n', size - at));
        };
        // Every row from the first not yet seen in its place is looked at:
        // a file whose last row ends where it should may still hold lines
        // of other widths that cancel out (two rows cut short whose parts
        // make one row), and a count taken on the last row's word would
        // fall or rise once a reader tripped over them, and differ from an
        // open that looked. Rows added later are looked at alone.
        long r = first_out_of_place(t, std::min(t.aligned, full), full);
        if (!tail_ok(r) && r > 0 && t.aligned > 0) {
            // Lines of other widths among rows another writer added: the
            // earlier rows may have been written over at other widths as
            // well, so they are looked at again, as an open made now does.
            r = first_out_of_place(t, 0, full);
        }
        if (tail_ok(r)) {
            t.by_lines = false;
            t.aligned = full;
            t.count = full + (size - static_cast<size_t>(full) * rl == rl - 1 ? 1 : 0);
            // Rows all in their places again: the room of a list of line
            // starts goes back.
            if (t.starts.capacity() > 0) std::vector<size_t>().swap(t.starts);
            if (t.odd.capacity() > 0) std::vector<long>().swap(t.odd);
            return;
        }
        const size_t at = static_cast<size_t>(r) * rl;
        t.ragged_from = r;
        t.by_lines = true;
        t.starts.assign(1, at);
        populate(b, at, size);
        t.odd.clear();
        t.open_tail = false;
    } else if (t.open_tail) {
        // The last row lacked its newline: it may have grown since.
        t.starts.pop_back();
        if (!t.odd.empty() && static_cast<size_t>(t.odd.back()) + 1 == t.starts.size()) t.odd.pop_back();
        t.open_tail = false;
    }
    size_t at = t.starts.back();
    auto add = [&](size_t next) {
        if (next - t.starts.back() != rl) t.odd.push_back(static_cast<long>(t.starts.size()) - 1);
        t.starts.push_back(next);
    };
    while (at < size) {
        if (b[at] == '\0') {
            // Zeros have no line ends: they make bad rows of a record's
            // length, so that they take no good row with them. Zeros whose
            // line end was kept make one row with it.
            size_t end = at;
            while (end < size && end - at < rl && b[end] == '\0') end++;
            if (end - at < rl && end == size) break;
            if (end - at < rl && b[end] == '\n') end++;
            at = end;
            add(at);
            continue;
        }
        const void *nl = memchr(b + at, '\n', size - at);
        if (!nl) break;
        at = static_cast<size_t>(static_cast<const char *>(nl) - b) + 1;
        add(at);
    }
    // A last line without its newline counts once it is as long as a row.
    if (at < size && size - at >= rl - 1) {
        add(size);
        t.open_tail = true;
    }
    t.count = t.ragged_from + static_cast<long>(t.starts.size()) - 1;
}

namespace {

void close_fd(Table &t)
{
    if (t.fd >= 0) close(t.fd);
    t.fd = -1;
}

// The file's state: through the open descriptor while the path still names
// the file it holds, else by its path (replaced, removed or not yet
// opened). The old file may live on under another name (an editor's
// backup, a hard link of a snapshot), so a link count above zero does not
// show that the path still leads to it: the path is looked at as well.
// 1 found, 0 no file, -1 error.
int examine(Table &t, struct stat *st, const char *caller)
{
    if (t.fd >= 0 && fstat(t.fd, st) == 0 && st->st_nlink > 0) {
        struct stat at;
        if (stat(t.path.c_str(), &at) == 0 && at.st_dev == st->st_dev && at.st_ino == st->st_ino) return 1;
    }
    close_fd(t);
    if (stat(t.path.c_str(), st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        err(1, "%s: cannot examine %s\n", caller, t.path.c_str());
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        err(0, "%s: %s is not a regular file\n", caller, t.path.c_str());
        return -1;
    }
    // A file that is there but cannot be opened or examined (a mode this
    // reader may not read, an I/O error) is a failed look, said with its
    // reason, not an empty or unreadable table: the table keeps what it knew.
    t.fd = open(t.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (t.fd < 0) {
        err(1, "%s: cannot open %s\n", caller, t.path.c_str());
        return -1;
    }
    if (fstat(t.fd, st) != 0) {
        const int e = errno;
        close_fd(t);
        errno = e;
        err(1, "%s: cannot examine %s\n", caller, t.path.c_str());
        return -1;
    }
    struct statfs fs;
    t.layered = fstatfs(t.fd, &fs) == 0 && fs.f_type == kOverlayMagic;
    return 1;
}

// A row put in place, kept atomic against a power cut (defined below).
struct RbRecord {
    off_t at = 0, size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string old, neu;
};
std::string rb_path(const Table &t)
{
    return t.rb_name.empty() ? t.path + "-rollback" : t.rb_name;
}
std::string rb_resolve(const std::string &path);
bool rb_settle(Table &t, const struct stat &ts, RbRecord *overlay, bool *have, struct stat *seen, bool *failed);
bool rb_patch(Table &t, const RbRecord &r, const struct stat &seen, const char *caller);

} // namespace

// Whether a reader may go on with what it knows of the file. Examining the
// file costs a system call, more than a warm look-up itself, so the cheap
// signs come first and the file itself is examined at most once a tick of
// the coarse clock (a few milliseconds):
// - writes of this process through any open of the file: a shared counter;
// - rows appended by anyone: they show in the mapping at once, as bytes
//   past the known end of the file, where there were zeros; a file cut
//   shorter: its last known byte turned to zero (the kernel clears the rest
//   of a page past the end) or the page is gone (the guard's damaged mark).
//   When the known end is at a page boundary, appended rows wait for the
//   next look at the file (below);
// - anything else another process did (a row changed in place at the same
//   size, the file replaced by another): the size, time and identity of the
//   file at the table's path, looked at again when the coarse clock moved
//   since the last look. Counts look every time (look): a count is how a
//   caller asks whether rows came or went, and answers what the file holds.
namespace {
// Appends scopes open on this thread (db_appends_scope_begin).
thread_local long t_appends_scope __attribute__((tls_model("initial-exec"))) = 0;
} // namespace

bool table_appends_scope()
{
    return t_appends_scope > 0;
}

bool table_unchanged(const Table &t, bool look = false)
{
    if (t.memory) return true;
    if (!(t.loaded || (look && t.exists)) || t.fd < 0 || map_guard_damaged(t.guard) || t.misplaced_seen()) return false;
    if (t.patched) {
        // The mapping shows a row's old bytes until its record is cleared
        // or rolled back.
        struct stat rs;
        if (stat(rb_path(t).c_str(), &rs) != 0 || rs.st_dev != t.rb_dev || rs.st_ino != t.rb_ino ||
            rs.st_size != t.rb_size || rs.st_mtim.tv_sec != t.rb_sec || rs.st_mtim.tv_nsec != t.rb_nsec)
            return false;
    }
    if (t.writes && (t.writes->in_place.load() != t.seen_writes || t.writes->any.load() != t.seen_any)) return false;
    const size_t known = static_cast<size_t>(t.fsize);
    const bool peek = t.mapped && known > 0 && known < t.map_len;
    if (peek) {
        // The last known byte is still there and nothing follows it: a file
        // cut shorter or written longer shows at once. The byte after the
        // end is read only when it lies on the file's last page (touching a
        // page wholly past the end would fault).
        const volatile char *end = t.buf + known;
        if (end[-1] == 0 || (known % kPage != 0 && end[0] != 0)) return false;
    }
    const int64_t now = monotonic_ns();
    if (!look && peek && now - t.checked_ns.load(std::memory_order_relaxed) < kLookNs) return true;
    // By path, not through the descriptor: the path may name another file
    // now while the old one lives on under another name. The identity
    // kept is that of the open descriptor's file (see table_refresh).
    struct stat st;
    if (stat(t.path.c_str(), &st) != 0 || st.st_dev != t.dev || st.st_ino != t.ino) return false;
    bool same = st.st_size == t.fsize && st.st_mtim.tv_sec == t.mtime_sec && st.st_mtim.tv_nsec == t.mtime_nsec;
    // Taken within a tick of the file's clock: once the tick has passed,
    // the rows are compared again (once), as a rewrite within it showed in
    // neither size nor time.
    if (same && t.racy && !racy_time(st)) return false;
    if (same) {
        const_cast<Table &>(t).checked_ns.store(now, std::memory_order_relaxed);
        const_cast<Table &>(t).looks.fetch_add(1, std::memory_order_relaxed);
    }
    return same;
}

bool table_count_current(const Table &t)
{
    if (t.memory) return true;
    // Rows are counted from the mapping (a whole number of rows may hold
    // lines of other widths that cancel out); its rows not mapped (the
    // mapping failed), the count by the size is no answer, though the file
    // has not changed.
    if (t.exists && !t.loaded) return false;
    // Rows left pending by looks inside an appends scope are no matter for
    // a count (the next read or look-up compares them).
    if (t.exists) return table_unchanged(t, true);
    // No file at the last look, and still none.
    struct stat st;
    return t.loaded && stat(t.path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool table_file_unchanged(const Table &t)
{
    struct stat st;
    return t.memory || (t.fd >= 0 && fstat(t.fd, &st) == 0 && st.st_size == t.fsize && st.st_mtim.tv_sec == t.mtime_sec &&
                        st.st_mtim.tv_nsec == t.mtime_nsec);
}

namespace {

// Bumped whenever this thread takes a table's lock: the fields one call
// reads from a row come from one copy of it, the copy of a later call is new.
thread_local uint64_t t_read_epoch __attribute__((tls_model("initial-exec"))) = 0;

struct RowCopy {
    const Table *table = nullptr;
    long record = -1;
    uint64_t epoch = 0;
    std::vector<char> bytes;
};

thread_local RowBatch *t_batch __attribute__((tls_model("initial-exec"))) = nullptr;

} // namespace

RowBatch::RowBatch() : outer_(t_batch) { t_batch = this; }

RowBatch::~RowBatch()
{
    if (t_batch == this) t_batch = outer_;
    // The outer batch goes on watching what was read in this one.
    if (outer_ != nullptr) {
        if (changed_) outer_->changed_ = true;
        for (const Seen &s : seen_) outer_->watch(s);
    } else {
        for (const Seen &s : seen_)
            if (s.fd >= 0) close(s.fd);
    }
}

bool RowBatch::innermost() const
{
    return t_batch == this;
}

// Takes s (and its descriptor) over, unless the table is watched already.
void RowBatch::watch(const Seen &s)
{
    for (const Seen &w : seen_)
        if (w.table == s.table && w.dev == s.dev && w.ino == s.ino && w.absent == s.absent) {
            if (w.size != s.size || w.sec != s.sec || w.nsec != s.nsec) changed_ = true;
            if (s.fd >= 0) close(s.fd);
            return;
        }
    seen_.push_back(s);
}

void RowBatch::note(const Table &t)
{
    for (const Seen &s : seen_)
        if (s.table == &t) {
            // Refreshed (or another table at the same place) since the
            // first row read of it: rows of two states may have been read.
            if (s.dev != t.dev || s.ino != t.ino || s.size != t.fsize || s.sec != t.mtime_sec || s.nsec != t.mtime_nsec)
                changed_ = true;
            return;
        }
    // A table with no file (an optional table a catalogue lacks) is
    // watched for a file appearing, not taken as changed: else every batch
    // that asks about it fails, and a reader of many rows never gets a
    // batched pass through.
    if (!t.exists && t.loaded && t.fd < 0 && !t.path.empty()) {
        seen_.push_back(Seen{&t, -1, 0, 0, -1, 0, 0, t.path});
        return;
    }
    const int fd = t.fd >= 0 ? fcntl(t.fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) changed_ = true;
    seen_.push_back(Seen{&t, fd, t.dev, t.ino, t.fsize, t.mtime_sec, t.mtime_nsec, std::string()});
}

bool RowBatch::unchanged() const
{
    if (changed_) return false;
    for (const Seen &s : seen_) {
        struct stat st;
        if (!s.absent.empty()) {
            if (stat(s.absent.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
            continue;
        }
        if (s.fd < 0 || fstat(s.fd, &st) != 0 || st.st_size != s.size || st.st_mtim.tv_sec != s.sec ||
            st.st_mtim.tv_nsec != s.nsec)
            return false;
    }
    return true;
}

void table_note_batch_read(const Table &t)
{
    if (t_batch && !t.memory) t_batch->note(t);
}

namespace {
// Reads of rows this thread gave up because the file changed under them
// (see table_unstable_reads); a plain number, which needs no destructor.
thread_local unsigned long t_unstable_reads __attribute__((tls_model("initial-exec"))) = 0;
} // namespace

unsigned long table_unstable_reads()
{
    return t_unstable_reads;
}

const char *table_stable_row(const Table &t, long r, const char *caller)
{
    // A slot, not thread_local objects: noting their destructor at the
    // thread's first use allocates, and a failure there ends the process.
    struct Ring {
        RowCopy copies[8];
        unsigned next = 0;
    };
    static basekit::ThreadSlot<Ring> rings;
    Ring &mine = rings.take();
    RowCopy(&ring)[8] = mine.copies;
    unsigned &next = mine.next;
    for (RowCopy &c : ring)
        if (c.table == &t && c.record == r && c.epoch == t_read_epoch) return c.bytes.data() + 1;
    RowCopy &slot = ring[next++ & 7];
    slot.table = nullptr;
    // The copy begins with the byte before the row: the line end before a
    // row at its fixed place tells whether it is in its place (a row of a
    // line end's own, or the first, has '\n' there).
    std::vector<char> &bytes = slot.bytes;
    const long rl = t.reclen();
    bytes.resize(static_cast<size_t>(rl) + 1);
    char *copy = bytes.data() + 1;
    const bool aligned = r > 0 && r < t.ragged_from;
    // The file's state when the table was last looked at comes before the
    // copy; the same size and time after it (timestamps of a change after
    // a look are always new) mean that nothing was written in between.
    off_t size = t.fsize;
    long sec = t.mtime_sec, nsec = t.mtime_nsec;
    const off_t at = static_cast<off_t>(t.offset(r));
    // A row found by its line end is that line and no more: a line shorter
    // than a record (the file's last one too) is a malformed row of the
    // file as it stands, not a row cut off. A row at its fixed place needs
    // all its characters (the last one may lack its newline).
    off_t need = rl - 1, line = rl;
    if (r >= t.ragged_from) {
        const size_t i = static_cast<size_t>(r - t.ragged_from);
        line = std::min<off_t>(rl, static_cast<off_t>(t.starts[i + 1] - t.starts[i]));
        need = line;
    }
    for (int attempt = 0; attempt < 8; attempt++) {
        if (at + need > size || at + need > static_cast<off_t>(t.size)) {
            t_unstable_reads++;
            if (caller) err(0, "%s: row %ld of table %s was cut off while it was read\n", caller, r, t.def->name.c_str());
            return nullptr;
        }
        // A last row without its newline: the byte after the file is not read.
        const size_t n = static_cast<size_t>(std::min<off_t>(line, static_cast<off_t>(t.size) - at));
        if (aligned) {
            memcpy(copy - 1, t.row(r) - 1, n + 1);
        } else {
            copy[-1] = '\n';
            memcpy(copy, t.row(r), n);
        }
        // What a short line lacks reads as zeros, which no row holds.
        if (n + 1 < static_cast<size_t>(rl)) memset(copy + n, 0, static_cast<size_t>(rl) - n);
        else if (n < static_cast<size_t>(rl)) copy[n] = '\n';
        if (t_batch) {
            // The batch looks at the file once, at its end.
            t_batch->note(t);
            slot.table = &t;
            slot.record = r;
            slot.epoch = t_read_epoch;
            return copy;
        }
        struct stat st;
        if (t.fd < 0 || fstat(t.fd, &st) != 0) {
            t_unstable_reads++;
            if (caller) err(1, "%s: cannot examine %s\n", caller, t.path.c_str());
            return nullptr;
        }
        if (st.st_size == size && st.st_mtim.tv_sec == sec && st.st_mtim.tv_nsec == nsec &&
            memcmp(copy, t.row(r), n) == 0 && (!aligned || copy[-1] == t.row(r)[-1])) {
            slot.table = &t;
            slot.record = r;
            slot.epoch = t_read_epoch;
            return copy;
        }
        // A row found by its line end is where the last look found it only
        // while the file is as it was then.
        if (r >= t.ragged_from) break;
        size = st.st_size;
        sec = st.st_mtim.tv_sec;
        nsec = st.st_mtim.tv_nsec;
    }
    t_unstable_reads++;
    if (caller) err(0, "%s: row %ld of table %s kept changing while it was read\n", caller, r, t.def->name.c_str());
    return nullptr;
}

namespace {

// A reader found a line end out of its place (noted in t.misplaced): the
// rows are found by their line ends from the first line out of its place
// on. The line ends before the one seen are looked at back to the last one
// in its place (a row read may lie after the first line of another width).
void refind_rows(Table &t)
{
    const size_t rl = static_cast<size_t>(t.reclen());
    long k = std::min(t.misplaced.load(std::memory_order_relaxed), t.ragged_from);
    while (k > 0 && !Table::end_in_place(t.buf[static_cast<size_t>(k) * rl - 1])) k--;
    t.ragged_from = k;
    t.by_lines = true;
    t.starts.assign(1, static_cast<size_t>(k) * rl);
    t.odd.clear();
    t.open_tail = false;
    // Rows have other places now: indexes look again.
    t.generation++;
}

// After the rows were found: a followed table notes the rows whose bytes
// changed; one that finds a row out of its fixed place finds the rows by
// their line ends from there first.
void find_changed_rows(Table &t, bool moved, bool appended = false, long written = -1)
{
    for (int pass = 0; pass < 2; pass++) {
        const long bad = table_track_sync(t, moved, appended && pass == 0, pass == 0 ? written : -1);
        if (bad == Table::kNoRagged) return;
        t.note_misplaced(bad);
        refind_rows(t);
        t.misplaced.store(Table::kNoRagged, std::memory_order_relaxed);
        table_find_rows(t);
    }
    // Found by their line ends from the first misplaced row on, every row is
    // in its place: the second pass cannot find another.
    table_track_stop(t);
}

} // namespace

namespace {

// Whether every row of the file ends in its place and what follows the
// whole rows holds no line end, read through the descriptor (the mapping
// could not be made); *count: the rows then.
bool rows_in_place_by_reads(const Table &t, off_t size, long *count)
{
    const off_t rl = t.reclen();
    const off_t full = size / rl;
    std::vector<char> chunk(static_cast<size_t>(std::max<off_t>(rl, (64 << 10) / rl * rl)));
    for (off_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(chunk.size()), size - at));
        const ssize_t got = pread_tried(t.fd, chunk.data(), want, at);
        if (got <= 0) return false;
        for (off_t k = 0; k < got; k++) {
            const off_t pos = at + k;
            const char c = chunk[static_cast<size_t>(k)];
            if (pos < full * rl ? pos % rl == rl - 1 && !Table::end_in_place(c) : c == '\n') return false;
        }
        at += got;
    }
    *count = rows_of(size, t.reclen());
    return true;
}

} // namespace

bool table_refresh(Table &t, bool load, const char *caller)
{
    if (t.memory) return true;
    // A mapping that showed a row's old bytes is made afresh: the rows may
    // read otherwise now.
    const bool was_patched = t.patched;
    if (was_patched) {
        unmap(t);
        t.loaded = false;
        t.size = 0;
        table_forget_rows(t);
    }
    RbRecord rb;
    bool rb_overlay = false;
    struct stat rb_seen = {};
    struct stat st;
    int found = examine(t, &st, caller);
    if (found > 0) {
        // The record of a put is kept beside the table's real file; its
        // name is looked for again when the path leads to another file.
        if (t.rb_name.empty() || !t.exists || st.st_dev != t.dev || st.st_ino != t.ino) t.rb_name = rb_resolve(t.path);
        bool rb_failed = false;
        if (rb_settle(t, st, &rb, &rb_overlay, &rb_seen, &rb_failed)) found = examine(t, &st, caller);
        if (rb_failed) {
            err(1, "%s: cannot read %s, where a put keeps the old bytes of a row until it ends\n", caller,
                rb_path(t).c_str());
            return false;
        }
    }
    // A file of a layered file system that changed since the descriptor was
    // opened may have been copied up beneath it: the mapping would go on
    // showing the old bytes, so the file is opened and mapped again. A
    // change of its time alone may have copied up no more than the file's
    // attributes (an overlay that copies metadata alone): its bytes still
    // come from the layer below, and the next write copies them up under
    // the same device and inode again, so the file stays one to look at
    // before reads. A change of size took the bytes up with it.
    bool reopened = false;
    if (found > 0 && t.layered && t.exists && st.st_dev == t.dev && st.st_ino == t.ino &&
        (st.st_size != t.fsize || st.st_mtim.tv_sec != t.mtime_sec || st.st_mtim.tv_nsec != t.mtime_nsec)) {
        const bool resized = st.st_size != t.fsize;
        close_fd(t);
        found = examine(t, &st, caller);
        if (resized) t.layered = false;
        reopened = true;
    }
    if (found < 0) return false;
    if (found == 0) {
        // No file: an empty table.
        if (t.exists || t.size > 0 || t.count > 0) t.generation++;
        t.by_lines = false;
        unmap(t);
        t.exists = false;
        t.fsize = 0;
        t.size = 0;
        table_forget_rows(t);
        t.count = 0;
        t.loaded = true;
        t.writes.reset();
        table_track_sync(t, true);
        return true;
    }
    bool same = t.exists && st.st_dev == t.dev && st.st_ino == t.ino;
    if (!same) {
        t.writes = write_counter(st.st_dev, st.st_ino);
        t.seen_writes = ~uint64_t(0);
    }
    uint64_t writes = t.writes->in_place.load();
    t.seen_any = t.writes->any.load();
    const bool damaged = map_guard_damaged(t.guard);
    bool rewritten = !same || damaged || reopened || st.st_size < t.fsize || writes != t.seen_writes ||
                     (st.st_size == t.fsize &&
                      (st.st_mtim.tv_sec != t.mtime_sec || st.st_mtim.tv_nsec != t.mtime_nsec));
    // Whether the file changed in any way since the last look: a followed
    // table then reads its rows' bytes again to find those that changed (a
    // file that grew may also have been written in place, or cut and
    // written again on the same inode).
    const bool moved = rewritten || was_patched || rb_overlay || !t.loaded || st.st_size != t.fsize ||
                       t.misplaced_seen() || (t.racy && !racy_time(st));
    // Only grown, every row in its fixed place, inside an appends scope: the
    // rows from the last one known on are compared now, the earlier ones at
    // the next look outside a scope or by db_rows_changed (a reader that
    // looks up row after row while a writer appends without pause pays for
    // what was appended, not for the whole file at every look-up).
    const bool appended = t_appends_scope > 0 && moved && !rewritten && !was_patched && !rb_overlay && t.loaded &&
                          st.st_size > t.fsize && !t.misplaced_seen() && t.ragged_from == Table::kNoRagged;
    t.seen_writes = writes;
    if (was_patched) t.generation++;
    if (rewritten) {
        // Rows disappeared or may have changed in place: indexes look again.
        if (t.exists || t.size > 0 || t.count > 0) t.generation++;
        table_forget_rows(t);
        // The mapping shows the file's bytes as they are; only a mapping of
        // another file, or one patched with zeros, must go.
        if (!same || damaged || reopened) unmap(t);
        if (!t.mapped) t.loaded = false;
    }
    // Rows found by their line ends in a file that another writer only
    // made longer are taken in from the last line on, once the lines of
    // other widths are seen to end where they did (see table_find_rows): a
    // count after an append costs what was appended. A file changed
    // otherwise (written at the same size within the tick of the last
    // look, shown through a record of a put) has its rows looked at again
    // from the first, so that this open finds them where an open made now
    // would. Rows all in their places stay so, and only the appended ones
    // are looked at, unless one of those is out of its place.
    const long fixed_before = std::min(t.count, std::min(t.ragged_from, t.misplaced.load(std::memory_order_relaxed)));
    const bool grown_by_others = !rewritten && moved && !rb_overlay && t.loaded && t.mapped && st.st_size > t.fsize &&
                                 t.ragged_from != Table::kNoRagged && !t.misplaced_seen();
    if (!grown_by_others && !rewritten && moved && !appended && t.loaded && t.mapped &&
        (t.ragged_from != Table::kNoRagged || t.misplaced_seen())) {
        table_forget_rows(t);
        // Rows found by their line ends may be elsewhere now: indexes look
        // again.
        t.generation++;
    } else if (!rewritten && t.loaded && t.mapped && t.misplaced_seen()) {
        refind_rows(t);
    }
    t.misplaced.store(Table::kNoRagged, std::memory_order_relaxed);
    if (!same || st.st_size != t.fsize || st.st_mtim.tv_sec != t.mtime_sec || st.st_mtim.tv_nsec != t.mtime_nsec)
        t.changes.fetch_add(1, std::memory_order_relaxed);
    set_identity(t, st);
    // A file that is not a whole number of rows holds lines of other widths
    // (or a row still being written): its rows are counted by their line
    // ends, which needs the file looked at; its size alone would round a
    // line or two short away, and the rows after it with it.
    const bool count_lines = !t.loaded && !load;
    // A followed table keeps its rows at hand: their changes are found at
    // each look.
    if (t.loaded || load || count_lines || t.tracked) {
        if (st.st_size > 0 && !map_file(t, st.st_size, caller, !count_lines)) {
            const int saved = errno;
            t.loaded = false;
            t.size = 0;
            table_forget_rows(t);
            t.count = rows_of(t.fsize, t.reclen());
            table_track_stop(t);
            // A count of rows that all end in their places needs no
            // mapping: their line ends are read. Rows counted by their line
            // ends do: a count by the size would be taken for the rows, a
            // line or two short.
            long n = 0;
            if (count_lines && rows_in_place_by_reads(t, st.st_size, &n)) {
                t.count = n;
                return true;
            }
            if (count_lines) {
                errno = saved;
                err(1, "%s: cannot map %s\n", caller, t.path.c_str());
            }
            return false;
        }
        t.loaded = true;
        t.size = static_cast<size_t>(st.st_size);
        if (rb_overlay && t.mapped && !rb_patch(t, rb, rb_seen, caller)) {
            unmap(t);
            t.loaded = false;
            t.size = 0;
            table_forget_rows(t);
            t.count = rows_of(t.fsize, t.reclen());
            table_track_stop(t);
            return false;
        }
        table_find_rows(t, grown_by_others);
        // A row found out of its place before the rows known to sit in
        // theirs: the later rows are elsewhere now.
        if (t.ragged_from < fixed_before) t.generation++;
        find_changed_rows(t, moved, appended && t.ragged_from == Table::kNoRagged);
    } else {
        t.size = 0;
        table_forget_rows(t);
        t.count = rows_of(t.fsize, t.reclen());
        table_track_stop(t);
    }
    return true;
}

namespace {

bool check_writable(const Table &t, const char *caller)
{
    if (t.memory || t.db->writable) return true;
    err(0, "%s: database %s is open read-only\n", caller, t.db->path.c_str());
    return false;
}

// *done: the bytes written, also when the write stops part-way.
bool write_all(int fd, const char *p, size_t n, off_t at, size_t *done)
{
    *done = 0;
    while (n > 0) {
        const ssize_t w = pwrite_tried(fd, p, n, at);
        if (w < 0) {
            note_write_refused();
            return false;
        }
        if (static_cast<size_t>(w) < n) note_write_refused();
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
        *done += static_cast<size_t>(w);
    }
    return true;
}

// A row write refused part-way (a full file system, a file-size limit)
// must not leave what it did write: an appended part of a row would make
// every later add refused (a partial row), or be counted as a row when
// only its newline is missing. The file is cut back to its old end, unless
// another writer added to it meanwhile. errno is kept for the message.
void undo_append(int fd, off_t at, size_t done)
{
    const int saved = errno;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size == at + static_cast<off_t>(done) && st.st_size > at) {
        if (ftruncate(fd, at) != 0) {
        }
    }
    errno = saved;
}

// A row put in place writes a record's bytes into the middle of the file,
// where a power cut can keep any part of them (the first page and not the
// second, a sector and not the next): the row would then read as a valid
// row that nobody wrote. So a put first writes the row's old bytes (and
// the new ones) into a record beside the table's file (its real name,
// links followed), "<table file>-rollback", and flushes it; then writes
// the row and flushes it; then clears the record. A record found whole
// later belongs to a put that did not end: a row that holds neither its
// old bytes nor its new ones but a mix of them is put back to the old
// ones by a writer and read with them by a reader; a row wholly new is a
// put whose row reached the disk, kept as it is (so the clear needs no
// flush of its own). A record is used only for the file it was written
// for (device, inode, the row inside the file) and only when it can be
// trusted (see rb_trust); a file found at its name that is no record is
// never written over (see rb_adoptable). The table files stay as other programs read them. The
// record file stays, cleared, between puts, so that a put rewrites it
// without changing its size (its flush then needs no change of the file
// system's own records). A put holds an open-file lock on it, so that a
// record of a put under way in another process is never taken for one
// that did not end.
//
// Layout: magic (16 bytes), the row's offset, its length, the table's
// size, device and inode, and a checksum of all of it (8 bytes each, host
// order), then the old bytes and the new ones.

uint64_t rb_checksum(const std::string &bytes)
{
    uint64_t h = mix64(bytes.size() + 0x9e3779b97f4a7c15ull);
    for (size_t k = 0; k < bytes.size(); k += 8) {
        uint64_t w = 0;
        memcpy(&w, bytes.data() + k, std::min<size_t>(8, bytes.size() - k));
        h = mix64(h ^ w) + k;
    }
    return h;
}

std::string rb_encode(off_t at, const struct stat &ts, const std::string &old, const char *neu, size_t len)
{
    std::string rec(kRbHead, '\0');
    memcpy(&rec[0], kRbMagic, 16);
    const uint64_t fields[5] = {static_cast<uint64_t>(at), len, static_cast<uint64_t>(ts.st_size),
                                static_cast<uint64_t>(ts.st_dev), static_cast<uint64_t>(ts.st_ino)};
    memcpy(&rec[16], fields, sizeof fields);
    rec.append(old);
    rec.append(neu, len);
    std::string summed = rec;
    memset(&summed[56], 0, 8);
    const uint64_t sum = rb_checksum(summed);
    memcpy(&rec[56], &sum, 8);
    return rec;
}

// A whole record for rows of len bytes: 1; 0 when there is none (cleared,
// torn, or of another table); -1 when it could not be read (errno says
// why): a record there may be, and it is not to be written over or taken
// for none.
int rb_read(int fd, size_t len, RbRecord *out)
{
    std::string rec(kRbHead + 2 * len, '\0');
    const ssize_t n = pread_tried(fd, &rec[0], rec.size(), 0);
    if (n < 0) return -1;
    if (n != static_cast<ssize_t>(rec.size())) {
        // Short: a record cut off, or a read that gave up early.
        struct stat st;
        if (fstat(fd, &st) != 0) return -1;
        if (st.st_size >= static_cast<off_t>(rec.size())) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    if (memcmp(rec.data(), kRbMagic, 16) != 0) return 0;
    uint64_t fields[5], sum;
    memcpy(fields, &rec[16], sizeof fields);
    memcpy(&sum, &rec[56], 8);
    if (fields[1] != len || fields[0] > (1ull << 62) || fields[2] > (1ull << 62)) return 0;
    memset(&rec[56], 0, 8);
    if (rb_checksum(rec) != sum) return 0;
    out->at = static_cast<off_t>(fields[0]);
    out->size = static_cast<off_t>(fields[2]);
    out->dev = static_cast<dev_t>(fields[3]);
    out->ino = static_cast<ino_t>(fields[4]);
    out->old.assign(rec, kRbHead, len);
    out->neu.assign(rec, kRbHead + len, len);
    return 1;
}

// Whether the record was written for this file: the same device and inode
// (a table replaced since is another file), with the row inside it. The
// file may be shorter than when the put began: rows added before the put
// are not flushed, and a power cut may lose them while it keeps a part of
// the put's row. Bytes another program wrote over the row since are told
// by rb_torn.
bool rb_same_file(const RbRecord &r, const struct stat &ts)
{
    return r.dev == ts.st_dev && r.ino == ts.st_ino && r.at + static_cast<off_t>(r.old.size()) <= ts.st_size;
}

// Whether the row's bytes are what a put cut short leaves: each the old
// byte or the new one, and not all of them new (a row wholly new reached
// the disk; only the clear of its record did not). A row changed otherwise
// since (written by a program that knows no record) is not rolled back.
bool rb_torn(const char *cur, const RbRecord &r)
{
    if (memcmp(cur, r.neu.data(), r.neu.size()) == 0) return false;
    for (size_t k = 0; k < r.old.size(); k++)
        if (cur[k] != r.old[k] && cur[k] != r.neu[k]) return false;
    return true;
}

void rb_clear(int fd)
{
    static const char zeros[16] = {};
    if (pwrite_tried(fd, zeros, sizeof zeros, 0) != static_cast<ssize_t>(sizeof zeros)) note_write_refused();
}

// A flush; file systems that keep no such flush have nothing to flush.
bool sync_data(int fd)
{
    return fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

bool rb_lock(int fd, bool on, bool wait)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = on ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    do rc = fcntl(fd, on && wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Whether user uid is a member of group gid (its own group or a further
// one).
bool user_in_group(uid_t uid, gid_t gid)
{
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    if (pw.pw_gid == gid) return true;
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<size_t>(n));
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) return false;
    }
    for (int i = 0; i < n; i++)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

// Whether a record file (rs) may be trusted for a table (ts): its bytes
// are written back into the table and read in place of the table's, so
// nobody who may not write the table may be able to write it. A regular
// file of one name (a hard link to another file would have that file
// written), whose owner may write the table (the table's owner, root, this
// process's own user, or anyone where the table is writable by all, a
// member of the table's group where the group may write it), and that
// grants writing to nobody the table does not grant it to. *why: what is
// wrong, when it is not.
bool rb_trust(const struct stat &rs, const struct stat &ts, std::string *why)
{
    if (!S_ISREG(rs.st_mode)) {
        *why = "it is not a regular file";
        return false;
    }
    if (rs.st_nlink != 1) {
        *why = "it has other names (hard links)";
        return false;
    }
    const bool all_write = ts.st_mode & S_IWOTH;
    const bool group_writes = (ts.st_mode & S_IWGRP) && rs.st_gid == ts.st_gid;
    if (rs.st_uid != ts.st_uid && rs.st_uid != 0 && rs.st_uid != geteuid() && !all_write &&
        !(group_writes && user_in_group(rs.st_uid, ts.st_gid))) {
        *why = "it belongs to user " + std::to_string(rs.st_uid) + ", who may not write the table";
        return false;
    }
    if ((rs.st_mode & S_IWOTH) && !all_write) {
        *why = "anyone may write it but not the table";
        return false;
    }
    if ((rs.st_mode & S_IWGRP) && !all_write && !group_writes) {
        *why = "its group may write it but not the table";
        return false;
    }
    return true;
}

// The name of the record of the table at path: beside its real file, so
// that every name that reaches the file through symbolic links finds the
// same record.
std::string rb_resolve(const std::string &path)
{
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return path + "-rollback";
    std::string name = std::string(real) + "-rollback";
    free(real);
    return name;
}

// Opens the record file at rp for reading (rw false) or writing without
// following a link or waiting on a pipe; -1 when it cannot be opened or
// trusted for the table ts (*why says why).
// *failed: the open or its examination failed for another reason than the
// file's mode, name or owner (an I/O error, no memory): a record may be
// there, unread.
int rb_open_checked(const std::string &rp, bool rw, const struct stat &ts, struct stat *rs, std::string *why,
                    bool *failed = nullptr)
{
    if (failed) *failed = false;
    auto refused = [](int e) { return e == EACCES || e == EPERM || e == ENOENT || e == ENOTDIR || e == ELOOP || e == EROFS; };
    int fd = open(rp.c_str(), (rw ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (failed) *failed = !refused(errno);
        *why = errno == ELOOP ? "it is a symbolic link" : strerror(errno);
        return -1;
    }
    if (fstat(fd, rs) != 0) {
        const int e = errno;
        if (failed) *failed = true;
        *why = strerror(e);
        close(fd);
        errno = e;
        return -1;
    }
    if (!rb_trust(*rs, ts, why)) {
        if (why->empty()) *why = strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Puts back the old bytes of a put that did not end (its record in rfd,
// locked by the caller). 1 done (or nothing to do), 0 the record was no
// longer the table's (cleared, nothing written), -1 failed (record kept).
// Only a row known to be another file's, or changed otherwise since, has
// its record cleared: a row that could not be read may still be half new,
// and the next open that may write tries again.
int rb_roll_back(const Table &t, int rfd, const RbRecord &r, const char *caller)
{
    const size_t len = r.old.size();
    FileSizeSignalHeld held; // a row past a file-size limit stays as it is, read old
    int fd = open(t.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (caller) err(1, "%s: cannot put back the old bytes of a row of %s that a write left unfinished\n", caller, t.path.c_str());
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (caller) err(1, "%s: cannot examine %s to put back the old bytes of a row a write left unfinished\n", caller, t.path.c_str());
        close(fd);
        return -1;
    }
    if (!rb_same_file(r, st)) {
        close(fd);
        rb_clear(rfd);
        return 0;
    }
    std::string cur(len, '\0');
    const ssize_t got = pread_tried(fd, &cur[0], len, r.at);
    if (got != static_cast<ssize_t>(len)) {
        if (caller)
            err(got < 0 ? 1 : 0, "%s: cannot read the row of %s that a write left unfinished%s; its old bytes are kept in %s\n",
                caller, t.path.c_str(), got < 0 ? "" : " (the file was cut short meanwhile)", rb_path(t).c_str());
        close(fd);
        return -1;
    }
    if (!rb_torn(cur.data(), r)) {
        close(fd);
        rb_clear(rfd);
        return 0;
    }
    size_t done = 0;
    if (cur != r.old && (!write_all(fd, r.old.data(), len, r.at, &done) || !sync_data(fd))) {
        if (caller) err(1, "%s: cannot put back the old bytes of a row of %s that a write left unfinished\n", caller, t.path.c_str());
        close(fd);
        return -1;
    }
    close(fd);
    rb_clear(rfd);
    return 1;
}

// Before a look at the file (ts, just examined): a record of a put that
// did not end is rolled back by an open that may write the table (and
// holds no other put's lock), else its old bytes are handed back for the
// mapping (*have). true: the table was written. *failed: the record could
// not be read, and the look fails (errno says why) rather than show a row
// its put may have left half new.
bool rb_settle(Table &t, const struct stat &ts, RbRecord *overlay, bool *have, struct stat *seen, bool *failed)
{
    *have = false;
    *failed = false;
    const size_t len = static_cast<size_t>(t.def->length);
    const std::string rp = rb_path(t);
    struct stat rs;
    if (stat(rp.c_str(), &rs) != 0) {
        // No record, or one that could not be looked at.
        *failed = errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ELOOP;
        return false;
    }
    if (!S_ISREG(rs.st_mode) || rs.st_size < static_cast<off_t>(kRbHead + 2 * len)) return false;
    bool rw = t.db->writable;
    std::string why;
    bool open_failed = false;
    int fd = rw ? rb_open_checked(rp, true, ts, &rs, &why, &open_failed) : -1;
    if (fd < 0) {
        rw = false;
        why.clear();
        fd = rb_open_checked(rp, false, ts, &rs, &why, &open_failed);
    }
    // A record that cannot be trusted (or opened, by its mode) is never
    // read; one whose open failed otherwise fails the look.
    if (fd < 0) {
        *failed = open_failed;
        return false;
    }
    RbRecord r;
    const int got = rb_read(fd, len, &r);
    if (got <= 0) {
        const int e = errno;
        close(fd);
        *failed = got < 0;
        errno = e;
        return false;
    }
    bool wrote = false;
    if (rw && rb_lock(fd, true, false)) {
        // No put holds it: the put ended before its record was cleared.
        RbRecord again;
        // Quiet: where it cannot be put back, the old bytes are read
        // instead.
        // One that cannot be read again now is not put back: the old bytes
        // read above are shown instead, and the record kept.
        const int got_again = rb_read(fd, len, &again);
        const int done = got_again > 0 ? rb_roll_back(t, fd, again, nullptr) : got_again;
        rb_lock(fd, false, false);
        if (done > 0 && t.writes) {
            // Other opens of the file in this process look at it again.
            ++t.writes->in_place;
            ++t.writes->any;
        }
        wrote = done > 0;
        if (done >= 0) {
            close(fd);
            return wrote;
        }
    }
    close(fd);
    if (!rb_same_file(r, ts)) return wrote;
    *overlay = std::move(r);
    *seen = rs;
    *have = true;
    return wrote;
}

// Shows the old bytes of a row whose put did not end (or has not ended
// yet) in the mapping: its pages become private copies with those bytes.
bool rb_patch(Table &t, const RbRecord &r, const struct stat &seen, const char *caller)
{
    const size_t len = r.old.size();
    if (r.at + static_cast<off_t>(len) > static_cast<off_t>(t.size)) return true;
    char *row = t.buf + r.at;
    if (memcmp(row, r.old.data(), len) == 0 || !rb_torn(row, r)) return true;
    const size_t p0 = static_cast<size_t>(r.at) / kPage * kPage;
    const size_t p1 = (static_cast<size_t>(r.at) + len + kPage - 1) / kPage * kPage;
    void *m = mmap(t.buf + p0, p1 - p0, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, t.fd, static_cast<off_t>(p0));
    if (m == MAP_FAILED) {
        err(1, "%s: cannot read the old bytes of a row of %s that a write left unfinished\n", caller, t.path.c_str());
        return false;
    }
    memcpy(row, r.old.data(), len);
    mprotect(t.buf + p0, p1 - p0, PROT_READ);
    t.patched = true;
    t.rb_dev = seen.st_dev;
    t.rb_ino = seen.st_ino;
    t.rb_size = seen.st_size;
    t.rb_sec = seen.st_mtim.tv_sec;
    t.rb_nsec = seen.st_mtim.tv_nsec;
    return true;
}

// The record file of a writer for the table ts, made (and its name
// flushed) on its first put with the table's own permission bits; -1 with
// a message when it cannot be had or trusted.
int rb_open(Table &t, const struct stat &ts, const char *caller)
{
    t.rb_name = rb_resolve(t.path);
    const std::string rp = t.rb_name;
    std::string why;
    struct stat rs;
    if (t.rb_fd >= 0 && t.rb_pid != getpid()) {
        // A child forked from the process that opened it (without exec):
        // the descriptor shares that process's open of the file, and with
        // it the lock that keeps the two processes' puts apart. The child
        // opens the file again; closing its copy leaves the other's lock.
        close(t.rb_fd);
        t.rb_fd = -1;
    }
    if (t.rb_fd >= 0) {
        struct stat b;
        if (fstat(t.rb_fd, &rs) == 0 && rs.st_nlink > 0 && lstat(rp.c_str(), &b) == 0 && rs.st_dev == b.st_dev &&
            rs.st_ino == b.st_ino) {
            if (!rb_trust(rs, ts, &why)) {
                err(0, "%s: %s cannot keep the old bytes of a row of %s: %s; the row is not written\n", caller,
                    rp.c_str(), t.path.c_str(), why.c_str());
                return -1;
            }
        } else {
            close(t.rb_fd);
            t.rb_fd = -1;
        }
    }
    // Never more readable or writable than the table: it holds the table's
    // bytes, and puts them back.
    mode_t want = ts.st_mode & 0666;
    int fd = t.rb_fd;
    if (fd < 0) {
        fd = open(rp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        const bool made = fd >= 0;
        if (made) {
            if (fstat(fd, &rs) == 0 && rs.st_gid != ts.st_gid && fchown(fd, static_cast<uid_t>(-1), ts.st_gid) != 0)
                want &= ~static_cast<mode_t>(070 & ~((want & 07) << 3)); // the group gets what all get
            if (fchmod(fd, want) != 0) {
            }
            // The name must reach the disk before a row relies on it.
            size_t slash = rp.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : rp.substr(0, slash);
            int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0) {
                if (fsync(dfd) != 0) {
                }
                close(dfd);
            } else if (syncfs(fd) != 0) {
            }
        } else if (errno == EEXIST) {
            // A file there already is taken only when it is empty or holds
            // a record: another program's file of that name (a database
            // named like it) is left as it is.
            fd = rb_open_checked(rp, true, ts, &rs, &why);
            if (fd >= 0 && !rb_adoptable(fd, rp, static_cast<size_t>(t.def->length), &why)) {
                close(fd);
                fd = -1;
            }
            if (fd < 0) {
                err(0, "%s: %s cannot keep the old bytes of a row of %s: %s; the row is not written\n", caller,
                    rp.c_str(), t.path.c_str(), why.c_str());
                return -1;
            }
        }
        if (fd < 0) {
            err(1, "%s: cannot keep the old bytes of a row beside %s in %s; the row is not written\n", caller,
                t.path.c_str(), rp.c_str());
            return -1;
        }
        t.rb_fd = fd;
        t.rb_pid = getpid();
    }
    // A record readable by some the table is not readable by (the table's
    // mode narrowed since) is narrowed by its owner, else refused.
    if (fstat(fd, &rs) == 0) {
        mode_t extra = rs.st_mode & 0444 & ~ts.st_mode;
        if ((rs.st_mode & S_IRGRP) && rs.st_gid != ts.st_gid && !(ts.st_mode & S_IROTH)) extra |= S_IRGRP;
        if (extra && (rs.st_uid != geteuid() || fchmod(fd, (rs.st_mode & 0666) & ~extra) != 0)) {
            err(0, "%s: %s cannot keep the old bytes of a row of %s: users who may not read the table may read it; the "
                   "row is not written\n", caller, rp.c_str(), t.path.c_str());
            return -1;
        }
    }
    return fd;
}

// Zeros at the end of the file (or a row's first bytes alone, see below)
// are no row that anyone is writing (a writer's bytes never arrive as
// zeros, and a row is written in one call): they are what a power cut leaves
// of rows appended but not yet on the disk, the file's new length kept and
// its data lost. Like a partial row they are no row to build upon: they
// are cut off, with the start of a row before them (a row whose text is
// whole keeps it, and gets its line end), before the next row is added.
// But a program that writes a row in two calls (stdio flushing at its
// buffer's end splits rows so) leaves a row's first bytes between them: such
// a tail is what a power cut left only when the file has not changed for a while
// (a power cut is followed by a start of the system); one written in the
// last seconds is left alone (*fresh) and the add refused.
// true: the file was cut.
constexpr long kTornTailSeconds = 10;

bool cut_torn_tail(Table &t, bool *fresh)
{
    *fresh = false;
    const off_t size = t.fsize;
    if (size <= 0) return false;
    char last = 1;
    if (t.loaded && static_cast<off_t>(t.size) == size) last = t.buf[size - 1];
    else if (t.fd < 0 || pread_tried(t.fd, &last, 1, size - 1) != 1) return false;
    if (last == '\n') return false;
    int fd = open(t.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    if (last != '\0') {
        struct stat st;
        struct timespec now;
        if (fstat(fd, &st) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0 ||
            (now.tv_sec - st.st_mtim.tv_sec < kTornTailSeconds && st.st_mtim.tv_sec - now.tv_sec < kTornTailSeconds)) {
            *fresh = true;
            close(fd);
            return false;
        }
    }
    if (last != '\0') {
        // Text without a line end, shorter than a row: the start of a row
        // whose rest never reached the disk (a power cut keeps a prefix
        // of an append, to a sector's end). It is cut back to the line end
        // before it as zeros are. A row that lacks only its line end, or a
        // line longer than a row, is no torn append and stays.
        const off_t rl = t.reclen();
        const off_t from = size > rl - 1 ? size - (rl - 1) : 0;
        std::vector<char> tail(static_cast<size_t>(size - from));
        bool cut = false;
        if (pread_tried(fd, tail.data(), tail.size(), from) == static_cast<ssize_t>(tail.size())) {
            const void *nl = memrchr(tail.data(), '\n', tail.size());
            const off_t start = nl ? from + (static_cast<const char *>(nl) - tail.data()) + 1 : (from == 0 ? 0 : -1);
            struct stat st;
            cut = start >= 0 && start < size && size - start < rl - 1 &&
                  !memchr(tail.data() + (start - from), '\0', static_cast<size_t>(size - start)) && fstat(fd, &st) == 0 &&
                  st.st_size == size && ftruncate(fd, start) == 0;
        }
        close(fd);
        return cut;
    }
    std::vector<char> chunk(65536);
    off_t z = size;  // where the zeros start
    bool ok = true;
    while (ok && z > 0) {
        const off_t from = z > static_cast<off_t>(chunk.size()) ? z - static_cast<off_t>(chunk.size()) : 0;
        ok = pread_tried(fd, chunk.data(), static_cast<size_t>(z - from), from) == z - from;
        size_t i = static_cast<size_t>(z - from);
        while (ok && i > 0 && chunk[i - 1] == '\0') i--;
        z = from + static_cast<off_t>(i);
        if (i > 0) break;
    }
    // The row the zeros began in starts after the last line end before
    // them, less than a row's length back.
    const off_t rl = t.reclen();
    const off_t from = z > rl ? z - rl : 0;
    off_t cut = -1;
    if (ok && z > from && pread_tried(fd, chunk.data(), static_cast<size_t>(z - from), from) == z - from) {
        for (off_t i = z - from; i > 0 && cut < 0; i--)
            if (chunk[static_cast<size_t>(i - 1)] == '\n') cut = from + i;
    }
    if (cut < 0 && from == 0) cut = 0;
    // A row whose text is all there and only its line end was lost stays:
    // the add gives it one.
    if (cut >= 0 && z - cut == rl - 1) cut = z;
    struct stat st;
    ok = ok && cut >= 0 && fstat(fd, &st) == 0 && st.st_size == size && ftruncate(fd, cut) == 0;
    close(fd);
    return ok;
}

// After writing through: the file should be what this table knows of it
// plus the write. When another writer changed it meanwhile, the next look
// at the file starts afresh. written: the row a put wrote into the file as
// this table knew it (only that row's bytes changed), or -1.
void after_write(Table &t, int fd, off_t expected, bool in_place, long written = -1)
{
    // The write copied a file of an overlay's lower layer up, under the same
    // device and inode: the descriptor opened before shows the lower bytes
    // for good, so the file is opened again before it is mapped.
    if (t.layered) {
        unmap(t);
        close_fd(t);
        struct stat at;
        if (examine(t, &at, "tabdb") > 0) t.layered = false;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size == expected && st.st_dev == t.dev && st.st_ino == t.ino && t.fd >= 0) {
        set_identity(t, st);
        if (t.loaded && (st.st_size == 0 || map_file(t, st.st_size, "tabdb"))) {
            t.size = static_cast<size_t>(st.st_size);
            table_find_rows(t);
            find_changed_rows(t, in_place, false, written);
        } else {
            t.loaded = false;
            t.size = 0;
            table_forget_rows(t);
            t.count = rows_of(t.fsize, t.reclen());
        }
    } else {
        unmap(t);
        t.loaded = false;
        t.size = 0;
        table_forget_rows(t);
        t.exists = false;
        t.count = rows_of(expected, t.reclen());
    }
    if (in_place) t.generation++;
}

} // namespace

// In a child forked while another thread of the parent used the views.
bool views_busy_at_fork(const Database *db, const char *caller)
{
    if (!db || !db->views_busy_at_fork) return false;
    err(0, "%s: the views of database %s were in use by another thread when this process was forked; open the "
           "database again after fork\n",
        caller, db->path.c_str());
    return true;
}

bool busy_at_fork(const Relation &v, const char *caller)
{
    if (!v.busy_at_fork) return false;
    err(0, "%s: view %s was in use by another thread when this process was forked; open the database again after "
           "fork\n",
        caller, v.name.c_str());
    return true;
}

// In a child forked while another thread of the parent used the table.
bool busy_at_fork(const Table &t, const char *caller)
{
    if (!t.busy_at_fork) return false;
    err(0, "%s: table %s was in use by another thread when this process was forked; open the database again after fork\n",
        caller, t.def->name.c_str());
    return true;
}

bool table_write_row(Table &t, long r, const char *text, const char *caller)
{
    if (busy_at_fork(t, caller)) return false;
    std::unique_lock<TableLock> x(t.lock);
    if (!check_writable(t, caller)) return false;
    const size_t len = static_cast<size_t>(t.def->length);
    if (t.memory) {
        if (r < 0 || r >= t.count) {
            err(0, "%s: row %ld of table %s does not exist (%ld rows)\n", caller, r, t.def->name.c_str(), t.count);
            return false;
        }
        if (!t.row_ok(r)) {
            err(0, "%s: row %ld of table %s is malformed and is not overwritten\n", caller, r, t.def->name.c_str());
            return false;
        }
        memcpy(t.buf + static_cast<size_t>(r) * static_cast<size_t>(t.reclen()), text, len);
        t.generation++;
        return true;
    }
    // A file-size limit fails the writes (and the put) instead of ending
    // the process.
    FileSizeSignalHeld held;
    for (int attempt = 0;; attempt++) {
        // The writers' turn first (adds and puts of every process take
        // it), then the file as it is under it.
        const int fd = open(t.path.c_str(), O_RDWR | O_CLOEXEC);
        // The turn is given up before the file is closed: a child forked
        // meanwhile (without exec) holds a copy of the descriptor, and with
        // it the lock, for as long as it lives.
        struct Close {
            int fd;
            bool turn;
            ~Close()
            {
                if (turn) writer_turn(fd, false);
                if (fd >= 0) close(fd);
            }
        } close_fd{fd, false};
        if (fd >= 0 && !(close_fd.turn = writer_turn(fd, true))) {
            err(1, "%s: cannot lock %s; row %ld is not written\n", caller, t.path.c_str(), r);
            return false;
        }
        if (!table_refresh(t, true, caller)) return false;
        // A torn add left by a power cut is cut back now, as an add would:
        // once this put gave the file a new time, the tail would look like
        // a row another program is still adding, and adds would wait.
        bool fresh = false;
        if (t.exists && cut_torn_tail(t, &fresh)) {
            if (t.writes) {
                ++t.writes->in_place;
                ++t.writes->any;
            }
            if (!table_refresh(t, true, caller)) return false;
        }
        if (r < 0 || r >= t.count) {
            err(0, "%s: row %ld of table %s does not exist (%ld rows)\n", caller, r, t.def->name.c_str(), t.count);
            return false;
        }
        // A row out of its place: the rows are found again by their line ends.
        if (!t.row_ok(r) && t.misplaced_seen() && !table_refresh(t, true, caller)) return false;
        if (r >= t.count || !t.row_ok(r)) {
            err(0, "%s: row %ld of table %s is malformed and is not overwritten\n", caller, r, t.def->name.c_str());
            return false;
        }
        struct stat ws;
        if (fd < 0 || fstat(fd, &ws) != 0) {
            err(1, "%s: cannot write row %ld of %s\n", caller, r, t.path.c_str());
            return false;
        }
        if (ws.st_dev != t.dev || ws.st_ino != t.ino) {
            // The path named another file by the time the rows were looked at.
            if (attempt < 4) continue;
            err(0, "%s: table file %s keeps being replaced; row %ld is not written\n", caller, t.path.c_str(), r);
            return false;
        }
        // The row's old bytes are kept beside the table while it is
        // written (see rb_encode): a power cut leaves it old or new.
        struct stat ts;
        if (t.fd < 0 || fstat(t.fd, &ts) != 0) {
            err(1, "%s: cannot examine %s\n", caller, t.path.c_str());
            return false;
        }
        const int rfd = rb_open(t, ts, caller);
        if (rfd < 0) return false;
        if (!rb_lock(rfd, true, true)) {
            err(1, "%s: cannot lock %s; row %ld is not written\n", caller, rb_path(t).c_str(), r);
            return false;
        }
        struct Unlock {
            int fd;
            ~Unlock() { rb_lock(fd, false, false); }
        } unlock{rfd};
        RbRecord hot;
        const int got = rb_read(rfd, len, &hot);
        if (got < 0) {
            // Another put's record that cannot be read is not written over:
            // its row could not be put back.
            err(1, "%s: cannot read %s, where a put keeps the old bytes of a row until it ends; row %ld is not written\n",
                caller, rb_path(t).c_str(), r);
            return false;
        }
        if (got > 0) {
            // A put of another writer that ended before it was done: its
            // row goes back first, and this one is looked at again.
            const int done = rb_roll_back(t, rfd, hot, caller);
            if (done < 0) return false;
            if (t.writes) {
                ++t.writes->in_place;
                ++t.writes->any;
            }
            if (attempt < 4) continue;
        }
        const off_t at = static_cast<off_t>(t.offset(r));
        // What the row holds now, from the file: the mapping may show the
        // old bytes of another open's put that has ended since.
        std::string before(len, '\0');
        if (fstat(fd, &ws) != 0 || pread_tried(fd, &before[0], len, at) != static_cast<ssize_t>(len)) {
            err(1, "%s: cannot write row %ld of %s\n", caller, r, t.path.c_str());
            return false;
        }
        const std::string rec = rb_encode(at, ws, before, text, len);
        // The file as the look above knew it (nobody wrote it since): after
        // the put, only this row's bytes differ, and only it is digested.
        const bool as_known = ws.st_size == t.fsize && ws.st_mtim.tv_sec == t.mtime_sec &&
                              ws.st_mtim.tv_nsec == t.mtime_nsec;
        size_t done = 0;
        if (!write_all(rfd, rec.data(), rec.size(), 0, &done) || !sync_data(rfd)) {
            err(1, "%s: cannot keep the old bytes of row %ld in %s; the row is not written\n", caller, r,
                rb_path(t).c_str());
            rb_clear(rfd);
            return false;
        }
        // What the row held, to be put back when the write is refused
        // part-way: a row half new, half old would read as a valid row
        // that nobody wrote. Putting back what was written needs no room
        // that the row did not have.
        if (!write_all(fd, text, len, at, &done) || !sync_data(fd)) {
            const int saved = errno;
            size_t back = 0;
            const bool restored = done == 0 || (write_all(fd, before.data(), done, at, &back) && sync_data(fd));
            errno = saved;
            if (restored) {
                rb_clear(rfd);
                err(1, "%s: cannot write row %ld of %s\n", caller, r, t.path.c_str());
            } else {
                // The record stays: the next open that may write the table
                // puts the old bytes back, and readers read them.
                err(1, "%s: cannot write row %ld of %s, and its old values could not be put back yet: they are kept in %s\n",
                    caller, r, t.path.c_str(), rb_path(t).c_str());
            }
            if (done > 0) {
                after_write(t, fd, t.fsize, true);
                if (t.exists && t.writes) {
                    t.seen_writes = ++t.writes->in_place;
                    t.seen_any = ++t.writes->any;
                }
                t.generation++;
            }
            return false;
        }
        // The row is on the disk: its old bytes are no longer needed.
        rb_clear(rfd);
        after_write(t, fd, t.fsize, true, as_known ? r : -1);
        if (t.exists && t.writes) {
            t.seen_writes = ++t.writes->in_place;
            t.seen_any = ++t.writes->any;
        }
        break;
    }
    // Indexes over the table must look at its rows again.
    t.generation++;
    return true;
}

long table_append(Table &t, const char *text, const char *caller)
{
    if (busy_at_fork(t, caller)) return DB_INVALID;
    std::unique_lock<TableLock> x(t.lock);
    if (!check_writable(t, caller)) return DB_INVALID;
    const long rl = t.reclen();
    std::string rec;
    rec.reserve(static_cast<size_t>(rl) + 1);
    if (t.memory) {
        if (!grow(t, t.size + static_cast<size_t>(rl))) return DB_INVALID;
        memcpy(t.buf + t.size, text, static_cast<size_t>(rl - 1));
        t.buf[t.size + static_cast<size_t>(rl - 1)] = '\n';
        t.size += static_cast<size_t>(rl);
        t.count++;
        return t.count - 1;
    }
    // A file-size limit fails the write (cut back) instead of ending the
    // process.
    FileSizeSignalHeld held;
    for (int attempt = 0;; attempt++) {
        // Adds take turns with each other and with puts, in every open,
        // thread and process: each writes at the end it finds under its
        // turn, so that no add writes over another's row.
        const int fd = open(t.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            err(1, "%s: cannot append a row to %s\n", caller, t.path.c_str());
            return DB_INVALID;
        }
        // Given up before the close (see table_write_row).
        struct Close {
            int fd;
            bool turn;
            ~Close()
            {
                if (turn) writer_turn(fd, false);
                close(fd);
            }
        } close_fd{fd, false};
        if (!(close_fd.turn = writer_turn(fd, true))) {
            err(1, "%s: cannot lock %s; no row is added\n", caller, t.path.c_str());
            return DB_INVALID;
        }
        if (!table_refresh(t, false, caller)) return DB_INVALID;
        bool fresh = false;
        if (t.exists && cut_torn_tail(t, &fresh)) {
            // Other opens of the file in this process look at it again.
            if (t.writes) {
                ++t.writes->in_place;
                ++t.writes->any;
            }
            if (!table_refresh(t, false, caller)) return DB_INVALID;
        }
        // The end to write at is the file's own, as it is under the turn: a
        // file replaced or removed since it was opened, or written by a
        // program that takes no turn since the look, is looked at again.
        struct stat ws;
        if (fstat(fd, &ws) != 0) {
            err(1, "%s: cannot append a row to %s\n", caller, t.path.c_str());
            return DB_INVALID;
        }
        if (!t.exists || ws.st_dev != t.dev || ws.st_ino != t.ino || ws.st_size != t.fsize) {
            if (attempt < 8) continue;
            err(0, "%s: table file %s keeps changing; no row is added\n", caller, t.path.c_str());
            return DB_INVALID;
        }
        const off_t at = t.fsize;
        long rem = static_cast<long>(at % rl);
        const bool ragged = t.loaded && t.ragged_from != Table::kNoRagged && static_cast<off_t>(t.size) == at;
        if (ragged) {
            // Rows found by their line ends: what follows the last row is a
            // row still being written; a last row without its newline gets one.
            const size_t end = t.starts.back();
            rem = end < t.size ? 1 : (at > 0 && t.buf[at - 1] != '\n' ? rl - 1 : 0);
        }
        if (rem == rl - 1) {
            rec.push_back('\n'); // the last row lacked its newline
        } else if (rem != 0) {
            err(0, "%s: %s ends in a partial row%s; no row is added\n", caller, t.path.c_str(),
                fresh ? " written in the last seconds (another program may be adding a row)" : "");
            return DB_INVALID;
        }
        rec.append(text, static_cast<size_t>(rl - 1));
        rec.push_back('\n');
        size_t done = 0;
        if (!write_all(fd, rec.data(), rec.size(), at, &done)) {
            undo_append(fd, at, done);
            err(1, "%s: cannot append a row to %s\n", caller, t.path.c_str());
            return DB_INVALID;
        }
        const long recno = ragged ? t.count : static_cast<long>((at + static_cast<off_t>(rec.size())) / rl) - 1;
        after_write(t, fd, at + static_cast<off_t>(rec.size()), rem != 0);
        if (t.exists && t.writes) t.seen_any = ++t.writes->any;
        return recno;
    }
}

bool table_lock_shared(Table &t, long rows, bool refresh, const char *caller)
{
    if (busy_at_fork(t, caller)) return false;
    t_read_epoch++;
    if (rows < 0) {
        // Only the scratch or null record: the rows may stay on disk.
        t.lock.lock_shared();
        return true;
    }
    for (int attempt = 0; attempt < 8; attempt++) {
        t.lock.lock_shared();
        // Following the file costs one stat while it has not changed. A row
        // seen out of its place has the rows found again at once: the rows
        // after it would be read a byte off.
        // Rows left pending by looks inside an appends scope are compared
        // before any read outside one.
        const bool pending = t_appends_scope == 0 && t.track_pending.load(std::memory_order_relaxed);
        // Rows read without a look show what the mapping shows, as the file
        // holds it now; a mapping in an overlay's lower layer may not, until
        // a look found the file changed and mapped it again.
        if (t.loaded && rows <= t.count && !t.misplaced_seen() && !pending &&
            (!(refresh || t.layered) || table_unchanged(t)))
            return true;
        t.lock.unlock_shared();
        {
            std::unique_lock<TableLock> x(t.lock);
            if (!table_refresh(t, true, caller)) return false;
        }
        t.lock.lock_shared();
        if (t.loaded) return true;
        // Another thread's count found the file replaced meanwhile.
        t.lock.unlock_shared();
        refresh = true;
    }
    err(0, "%s: table file %s keeps changing\n", caller, t.path.c_str());
    return false;
}

OutsideAppendsScope::OutsideAppendsScope() : scopes_(t_appends_scope)
{
    t_appends_scope = 0;
}

OutsideAppendsScope::~OutsideAppendsScope()
{
    t_appends_scope = scopes_;
}

bool TableLocks::acquire(Database *db, const std::vector<int> &tables, bool refresh, const char *caller, bool rows)
{
    release();
    // Room first: a lock taken and then not noted, for want of memory,
    // would never be let go.
    if (tables.size() > 4) more_.reserve(tables.size() - 4);
    for (int ti : tables) {
        Table &t = *db->tables[static_cast<size_t>(ti)];
        if (!table_lock_shared(t, rows ? 0 : -1, refresh, caller)) {
            release();
            return false;
        }
        if (n_ < 4) few_[n_] = &t;
        else more_.push_back(&t);
        n_++;
    }
    return true;
}

void TableLocks::release()
{
    while (n_ > 0) {
        n_--;
        (n_ < 4 ? few_[n_] : more_[n_ - 4])->lock.unlock_shared();
    }
    more_.clear();
}

uint64_t db_closes()
{
    return g_closes.load(std::memory_order_acquire);
}

namespace {

// The database a thread found last (see db_find), reached through a call
// that is not inlined so that the thread's copy is looked up once.
struct LastFound {
    long id = -1;
    uint64_t closes = 0;
    std::weak_ptr<Database> db;
};

__attribute__((noinline)) LastFound &last_found()
{
    static basekit::ThreadSlot<LastFound> last;
    return last.take();
}

} // namespace

std::shared_ptr<Database> db_find(long id)
{
    // Calls of a thread mostly name the database of its previous call: that
    // one is remembered without the global lock, until a database closes.
    // In a child forked while another thread held the list, no lock of any
    // database was made ready for the fork: the database remembered is lost
    // too.
    if (registry_lost("db_find")) return nullptr;
    LastFound &last = last_found();
    const uint64_t closes = g_closes.load(std::memory_order_acquire);
    if (id == last.id && closes == last.closes)
        if (std::shared_ptr<Database> db = last.db.lock()) return db;
    std::shared_ptr<Database> db;
    {
        std::shared_lock<std::shared_mutex> g(g_lock);
        if (id < 0 || id >= static_cast<long>(g_dbs.size())) return nullptr;
        db = g_dbs[static_cast<size_t>(id)];
    }
    if (db) {
        last.id = id;
        last.closes = closes;
        last.db = db;
    }
    return db;
}

std::shared_ptr<Database> db_of(const DbCursor &c, const char *caller)
{
    std::shared_ptr<Database> db = db_find(c.database);
    if (!db) err(0, "%s: the cursor names no open database (%ld)\n", caller, c.database);
    return db;
}

} // namespace tabdb

using namespace tabdb;

extern "C" {

void db_invalid_cursor(DbCursor *cursor)
{
    if (!cursor) return;
    cursor->database = cursor->table = cursor->field = cursor->record = DB_INVALID;
}

int db_open(const char *path, const char *mode, DbCursor *out)
try {
    if (out) db_invalid_cursor(out);
    if (!path || !*path || !out) {
        err(0, "db_open: no database path\n");
        return static_cast<int>(DB_INVALID);
    }
    bool writable;
    if (mode && strcmp(mode, "r") == 0) writable = false;
    else if (mode && strcmp(mode, "r+") == 0) writable = true;
    else {
        char shown_mode[TEXT_SHOWN_SIZE], shown_path[TEXT_SHOWN_SIZE];
        err(0, "db_open: mode '%s' for %s is neither \"r\" nor \"r+\"\n",
            text_shown(mode ? mode : "(null)", shown_mode), text_shown(path, shown_path));
        return static_cast<int>(DB_INVALID);
    }
    // The path a caller passed, for a message: a script may pass megabytes.
    char shown[TEXT_SHOWN_SIZE];
    // A name no path can be is no database; it is not copied once per table
    // to be looked for.
    if (strnlen(path, PATH_MAX) >= PATH_MAX) {
        err(0, "db_open: no database %s (the name is longer than a path can be)\n", text_shown(path, shown));
        return static_cast<int>(DB_INVALID);
    }
    std::string p = path, dir, base;
    if (!split_path(p, &dir, &base)) {
        err(0, "db_open: '%s' names no database\n", text_shown(path, shown));
        return static_cast<int>(DB_INVALID);
    }
    struct stat st;
    bool descriptor = false;
    std::string schema_name = "css3.0";
    if (stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            err(0, "db_open: %s is not a database (not a file)\n", text_shown(path, shown));
            return static_cast<int>(DB_INVALID);
        }
        descriptor = true;
        if (!read_descriptor(p, &schema_name)) return static_cast<int>(DB_INVALID);
    }
    std::shared_ptr<const Schema> schema = schema_load(schema_name, descriptor ? dir : "", "db_open");
    if (!schema) return static_cast<int>(DB_INVALID);
    auto db = make_database(schema);
    db->path = p;
    db->dir = dir;
    db->base = base;
    db->writable = writable;
    bool any = descriptor;
    for (auto &t : db->tables) {
        t->path = p + "." + t->def->name;
        if (!any && stat(t->path.c_str(), &st) == 0) any = true;
    }
    if (!any) {
        err(0, "db_open: no database %s (neither a descriptor nor table files)\n", text_shown(path, shown));
        return static_cast<int>(DB_INVALID);
    }
    if (registry_lost("db_open")) return static_cast<int>(DB_INVALID);
    out->database = register_db(db);
    out->table = out->field = out->record = DB_ALL;
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_open: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

int db_close(DbCursor c)
try {
    std::shared_ptr<Database> db;
    if (registry_lost("db_close")) return static_cast<int>(DB_INVALID);
    {
        std::unique_lock<std::shared_mutex> g(g_lock);
        if (c.database >= 0 && c.database < static_cast<long>(g_dbs.size())) {
            db = g_dbs[static_cast<size_t>(c.database)];
            g_dbs[static_cast<size_t>(c.database)].reset();
            g_closes.fetch_add(1, std::memory_order_release);
        }
    }
    if (!db) {
        err(0, "db_close: the cursor names no open database (%ld)\n", c.database);
        return static_cast<int>(DB_INVALID);
    }
    // Search caches may still hold the database; it goes when they do.
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_close: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

DbCursor db_temporary(const char *schema_name)
try {
    DbCursor c;
    db_invalid_cursor(&c);
    std::shared_ptr<const Schema> schema = schema_load(schema_name ? schema_name : "", "", "db_temporary");
    if (!schema) return c;
    auto db = make_database(schema);
    db->temporary = true;
    db->writable = true;
    db->path = std::string("(temporary ") + schema->name + ")";
    for (auto &t : db->tables) {
        t->memory = true;
        t->loaded = true;
    }
    if (registry_lost("db_temporary")) {
        db_invalid_cursor(&c);
        return c;
    }
    c.database = register_db(db);
    c.table = c.field = c.record = DB_ALL;
    return c;
} catch (const std::bad_alloc &) {
    log_message(1, "db_temporary: out of memory.\n");
    DbCursor bad;
    db_invalid_cursor(&bad);
    return bad;
}

DbCursor db_locate(DbCursor in, const char *database, const char *table, const char *field, const char *record)
try {
    DbCursor c = in;
    std::shared_ptr<Database> db = db_of(in, "db_locate");
    if (!db) {
        db_invalid_cursor(&c);
        return c;
    }
    if (database && *database && db->path != database) {
        std::shared_ptr<Database> found;
        if (registry_lost("db_locate")) {
            db_invalid_cursor(&c);
            return c;
        }
        {
            std::shared_lock<std::shared_mutex> g(g_lock);
            for (auto &d : g_dbs)
                if (d && d->path == database) {
                    found = d;
                    break;
                }
        }
        if (!found) {
            err(0, "db_locate: no open database %s\n", database);
            db_invalid_cursor(&c);
            return c;
        }
        db = found;
        c.database = db->id;
        c.table = c.field = c.record = DB_ALL;
    }
    if (table && *table) {
        int ti = db->schema->table_index(table);
        if (ti >= 0) {
            c.table = ti;
        } else {
            long vid = DB_INVALID;
            if (views_busy_at_fork(db.get(), "db_locate")) {
                db_invalid_cursor(&c);
                return c;
            }
            {
                std::shared_lock<std::shared_mutex> g(db->views_lock);
                for (auto &v : db->views)
                    if (!v.second->name.empty() && v.second->name == table) vid = v.first;
            }
            if (vid == DB_INVALID) {
                char shown[TEXT_SHOWN_SIZE];
                err(0, "db_locate: no table %s in schema %s\n", text_shown(table, shown), db->schema->name.c_str());
                c.table = c.field = c.record = DB_INVALID;
                return c;
            }
            c.table = vid;
        }
    }
    RelRef rel;
    if (!relation_of(db, c, &rel, "db_locate")) {
        c.table = c.field = c.record = DB_INVALID;
        return c;
    }
    if (!field || !*field || strcmp(field, DB_ALL_NAME) == 0) {
        c.field = DB_ALL;
    } else {
        // Field parts count the fields of a view's tables one after the other.
        long idx = -1;
        if (!rel.is_view()) {
            idx = db->schema->tables[static_cast<size_t>(rel.table)].field_index(field);
            if (idx < 0) {
                const std::string f = field, tn = db->schema->tables[static_cast<size_t>(rel.table)].name;
                if (f.compare(0, tn.size() + 1, tn + ".") == 0)
                    idx = db->schema->tables[static_cast<size_t>(rel.table)].field_index(f.substr(tn.size() + 1));
            }
        } else {
            FieldRef fr;
            if (field_resolve(rel, field, &fr)) {
                const Relation &v = *rel.view;
                if (v.grouped) {
                    idx = static_cast<long>(v.key_names.size());
                    for (size_t k = 0; k < v.key_names.size(); k++) {
                        FieldRef kf;
                        if (fr.bundle) break;
                        if (field_resolve(rel, v.key_names[k], &kf) && kf.table == fr.table && kf.field == fr.field) {
                            idx = static_cast<long>(k);
                            break;
                        }
                    }
                } else {
                    long base = 0;
                    for (int s = 0; s < fr.slot; s++)
                        base += static_cast<long>(db->schema->tables[static_cast<size_t>(v.tables[static_cast<size_t>(s)])].fields.size());
                    idx = base + fr.field;
                }
            }
        }
        if (idx < 0) {
            err(0, "db_locate: no field %s in table %s\n", field, relation_name(rel).c_str());
            c.field = DB_INVALID;
        } else {
            c.field = idx;
        }
    }
    if (!record || !*record || strcmp(record, DB_ALL_NAME) == 0) c.record = DB_ALL;
    else if (strcmp(record, DB_SCRATCH_NAME) == 0) c.record = DB_SCRATCH_RECORD;
    else if (strcmp(record, DB_NULL_NAME) == 0) c.record = DB_NULL_RECORD;
    else {
        char *end = nullptr;
        errno = 0;
        long r = strtol(record, &end, 10);
        if (end == record || *end || r < 0 || errno) {
            err(0, "db_locate: '%s' is not a record\n", record);
            c.record = DB_INVALID;
        } else {
            c.record = r;
        }
    }
    return c;
} catch (const std::bad_alloc &) {
    log_message(1, "db_locate: out of memory.\n");
    DbCursor bad;
    db_invalid_cursor(&bad);
    return bad;
}

int db_get_property(DbCursor c, int code, void *answer)
try {
    const char *me = "db_get_property";
    if (!answer) {
        err(0, "%s: no answer address\n", me);
        return static_cast<int>(DB_INVALID);
    }
    std::shared_ptr<Database> db = db_of(c, me);
    if (!db) return static_cast<int>(DB_INVALID);
    if (code == DB_PROP_317) {
        *static_cast<const char **>(answer) = db->schema->name.c_str();
        return 0;
    }
    RelRef rel;
    if (!relation_of(db, c, &rel, me)) return static_cast<int>(DB_INVALID);
    switch (code) {
    case DB_PROP_RECORD_COUNT: {
        long n = relation_count(rel, true, me);
        if (n < 0) return static_cast<int>(DB_INVALID);
        *static_cast<long *>(answer) = n;
        return 0;
    }
    case DB_PROP_319: {
        Relation *v = rel.view.get();
        *static_cast<const char **>(answer) = v ? v->name.c_str() : db->schema->tables[static_cast<size_t>(rel.table)].name.c_str();
        if (v && v->name.empty()) {
            // Unnamed views answer the name of the table they show.
            const Relation *src = v;
            while (src->grouped && src->source.is_view()) src = src->source.view.get();
            int ti = src->grouped ? src->source.table : (src->tables.empty() ? -1 : src->tables[0]);
            if (ti < 0) {
                err(0, "%s: the view has no table\n", me);
                return static_cast<int>(DB_INVALID);
            }
            *static_cast<const char **>(answer) = db->schema->tables[static_cast<size_t>(ti)].name.c_str();
        }
        return 0;
    }
    default:
        break;
    }
    if (rel.is_view()) {
        err(0, "%s: property %d is answered for tables only, not for views\n", me, code);
        return static_cast<int>(DB_INVALID);
    }
    Table &t = *db->tables[static_cast<size_t>(rel.table)];
    switch (code) {
    case DB_PROP_324:
    case DB_PROP_345:
        if (c.field < 0 || c.field >= static_cast<long>(t.def->fields.size())) {
            err(0, "%s: property %d needs a field of table %s\n", me, code, t.def->name.c_str());
            return static_cast<int>(DB_INVALID);
        }
        *static_cast<long *>(answer) = code == DB_PROP_324 ? t.def->fields[static_cast<size_t>(c.field)].width
                                                          : t.def->fields[static_cast<size_t>(c.field)].offset;
        return 0;
    case DB_PROP_329:
        *static_cast<const char **>(answer) = t.path.c_str();
        return 0;
    case DB_PROP_343:
        *static_cast<long *>(answer) = t.reclen();
        return 0;
    case DB_PROP_346: {
        if (!table_lock_shared(t, 0, true, me)) return static_cast<int>(DB_INVALID);
        *static_cast<char **>(answer) = t.buf;
        t.lock.unlock_shared();
        return 0;
    }
    default:
        err(0, "%s: unknown property %d\n", me, code);
        return static_cast<int>(DB_INVALID);
    }
} catch (const std::bad_alloc &) {
    log_message(1, "db_get_property: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

// ------------------------------------------------------------------ batches

struct DbReadBatch {
    RowBatch rows;
};

void db_appends_scope_begin(void)
{
    t_appends_scope++;
}

void db_appends_scope_end(void)
{
    if (t_appends_scope > 0) t_appends_scope--;
}

DbReadBatch *db_batch_begin(void)
{
    return new (std::nothrow) DbReadBatch;
}

int db_batch_end(DbReadBatch *batch)
try {
    if (batch == nullptr) return 1;
    if (!batch->rows.innermost()) {
        err(0, "db_batch_end: not the innermost open batch of this thread\n");
        return static_cast<int>(DB_INVALID);
    }
    // An inner batch leaves the verdict to the outer one, which watches
    // its files from now on.
    const int same = batch->rows.unchanged() ? 1 : 0;
    delete batch;
    return same;
} catch (const std::bad_alloc &) {
    log_message(1, "db_batch_end: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

} // extern "C"

void tabdb_hold_databases(bool hold, bool exclusive)
{
    if (exclusive) hold ? tabdb::g_lock.lock() : tabdb::g_lock.unlock();
    else hold ? tabdb::g_lock.lock_shared() : tabdb::g_lock.unlock_shared();
}

void tabdb_lock_order_unchecked(bool unchecked)
{
    tabdb::TableLock::unchecked_ += unchecked ? 1 : -1;
}

void tabdb_hold_lock(DbCursor c, TabdbLock which, bool hold)
{
    auto take = [hold](auto &m) { hold ? m.lock() : m.unlock(); };
    if (which == kTabdbSchemas) return tabdb::schemas_hold_for_test(hold);
    if (which == kTabdbFileWrites) {
        // Held as a thread changing it holds it: what the list shows then
        // is not to be trusted, here none of its entries.
        static tabdb::WriteList out;
        if (hold) tabdb::g_writes_lock.lock();
        tabdb::g_writes.swap(out);
        if (!hold) tabdb::g_writes_lock.unlock();
        return;
    }
    std::shared_ptr<tabdb::Database> db = tabdb::db_find(c.database);
    if (!db || c.table < 0 || c.table >= static_cast<long>(db->tables.size())) return;
    tabdb::Table &t = *db->tables[static_cast<size_t>(c.table)];
    auto share = [hold](auto &m) { hold ? m.lock_shared() : m.unlock_shared(); };
    if (which == kTabdbTableRows) take(t.lock);
    if (which == kTabdbTableRowsShared) share(t.lock);
    if (which == kTabdbTableIndexes) take(t.index_lock);
    if (which == kTabdbTableIndexesShared) share(t.index_lock);
    if (which == kTabdbTableTracking) take(t.track_lock);
    if (which == kTabdbTableTrackingShared) share(t.track_lock);
    if (which == kTabdbIndex) tabdb::index_hold_for_test(t.indexes, hold);
}

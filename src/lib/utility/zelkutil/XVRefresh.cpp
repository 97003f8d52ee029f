// The live side of the event cache: the refresh cycle and its change
// reports, the processing and automatic-refresh threads, the expanded
// events, the clients and their read interface.
//
// Locks, in the order they are taken: dblock (tried only), eventslock.
// clientslock, prefslock, settingslock, stoplock and
// the signal's mutex are leaves: nothing else is taken while one of them is
// held.
//
// Choices made here:
// - A pass that fails or restarts puts back the table stamps it renewed,
//   so the change it saw is seen again; a refresh that had reset the
//   database and then failed leaves the next one to reread everything. A
//   refresh restarts at most kMaxRestarts times, and after kGiveUpSeconds
//   it starts no third pass; then it fails with a message.
// - Readers only ever see whole catalogues: a refresh reads everything
//   aside, a reset included, and stores the events, the detections, the
//   expanded events and the last modified event together under the events
//   lock. A refresh that fails leaves the last whole catalogue in place.
// - A row that cannot be read twice in a row while rows follow it in its
//   table (a row of zero bytes left by a crash in the middle of an append,
//   a row whose numbers do not parse) takes the event that needs it out of
//   the pass and is reported once; the events before and after it are
//   cached. A reported row that a later refresh reads cleanly (its file
//   changed, and the row is not bad) is reported again should it go bad
//   again. A row of the association, arrival, site or detection tables
//   that stays unreadable so is passed over alone: the association, its
//   arrival, the station's site row or the detection is left out, as if
//   the row did not match, and the rest of the expanded event and of the
//   detection window is read. An unreadable last row whose line end is not
//   written yet may still be in the middle of being written: it is passed
//   over without a word, and read as usual once the file changed again. A
//   last row that has its line end is complete, and is reported as any
//   other.
// - The rows a refresh could not read are watched: a later refresh that
//   finds such a row's table unchanged by its count and file time sums the
//   row's bytes again, and a row whose bytes moved counts as a change of its
//   table (a mend of the same size within the file system's time
//   resolution leaves both as they were).
// - An event with no event row is never made from an origin row alone.
// - A watched table that cannot be counted (its file there but not to be
//   opened: a mode this reader may not read, an I/O error) fails the
//   refresh with the library's reason; the cache keeps the last whole
//   catalogue. A table stamped within two seconds of its file time is read
//   as changed by the first refresh after those two seconds (a same-size
//   rewrite within a coarse file clock's tick moves neither stamp). Many
//   unreadable rows of one table are reported in one line with their count.
// - A refresh that reads the events asks the table library which rows of
//   the five tables they are made of changed since the last refresh, and
//   where rows moved, and reads again only the events whose rows changed or
//   were appended (XVIncremental_internal.h); the rest of the table is worked
//   out from what changed, as a full read would. A forced or resetting
//   refresh, other magnitude preferences, unreadable rows and the like read
//   every event: a row whose text is the one the cached record was made
//   from is not parsed again, and an origin whose rows all read as before
//   keeps its magnitudes (those made from the origin row included) and,
//   under the same magnitude preferences, its preferred one; a forced or
//   resetting refresh works everything out afresh.
// - A refresh that reads the detection window asks the table library which
//   detection rows changed since the last one, looks up the window's rows,
//   and reads only those that changed or newly fall in it; the others keep
//   their cached detections. A change of the site table, a forced or
//   resetting refresh and the like read the window whole. The cached
//   detections are in row order; a report says they changed when any of
//   them differs (a row added, gone or read otherwise).
// - An expansion works on a copy: the cached table stays as read.
// - A queued refresh that finds the database busy is tried again every
//   10 ms; the refresh-done signal is a flag with a condition; the
//   automatic period is waited as a double on a clock.
// - A command pushed by the processing thread, by a thread holding the
//   events lock or by a thread the processing thread waits for does not
//   wait for room (see queueCommand).
// - A server can be destroyed (its threads stop and are joined); clients
//   unregister when they go and are told when their server goes.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "XV.h"
#include "ZUConfigure.h"
#include "XVIncremental_internal.h"
#include "thread_slot.h"
#include "XV_testing.h"
#include "sysdep.h"
#include "zuerror.h"
#include "zuwait.h"

namespace {

// A refresh whose database reads keep failing gives up after this many
// passes instead of holding the database lock for ever.
const int kMaxRestarts = 20;
// Nor does it begin a third pass after this many seconds: files that a
// writer keeps rewriting would otherwise hold the database (and every
// selection that needs it) for as many passes as the catalogue takes to
// read. The cache keeps its last whole catalogue meanwhile, and the next
// refresh tries again.
const double kGiveUpSeconds = 2.0;

double monotonic_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The stamps that one pass of the refresh checks, so that a pass that
// fails or restarts can put them back: the change it saw is then seen
// again by the next pass.
struct Stamps {
    long nrows[9];
    double mod_time[9];
    unsigned long long dev[9], ino[9];
    double taken[9];
};

// The coarsest file time a file system keeps (two seconds, as FAT).
constexpr double kRacySeconds = 2.0;

// Servers whose events lock the calling thread holds (through
// grabEventsLock), so that a command pushed while holding it does not wait
// for the processing thread, which may need the same lock.
// A slot rather than a thread_local vector: the latter's destructor is noted
// at a thread's first use, which allocates, and a failure there ends the
// process; the slot's first use throws std::bad_alloc instead.
basekit::ThreadSlot<std::vector<const XVServer *>> held_events_locks_slot;

bool holds_events_lock(const XVServer *xv)
{
    const std::vector<const XVServer *> *held = held_events_locks_slot.get();
    if (held == nullptr) return false;
    for (const XVServer *s : *held)
        if (s == xv) return true;
    return false;
}

// Absolute CLOCK_REALTIME deadline seconds from now, without cutting the
// period to any integer width.
struct timespec deadline_after(double seconds)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (!(seconds > 0.0)) seconds = 0.0;
    if (seconds > 1e9) seconds = 1e9;
    double whole = floor(seconds);
    ts.tv_sec += (time_t)whole;
    ts.tv_nsec += (long)((seconds - whole) * 1e9);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

void delete_command(void *item)
{
    delete static_cast<XVCommand *>(item);
}

// A setting that any thread may change while a refresh runs, read once.
int read_setting(XVVars &v, const int &field)
{
    pthread_mutex_lock(&v.settingslock);
    int value = field;
    pthread_mutex_unlock(&v.settingslock);
    return value;
}

// What a second look finds after a failed read of an event (see
// XVServer::refreshEvents).
enum RowLook {
    ROW_READABLE,   // the event reads now, or the failure was no row's
    ROW_BAD,        // the same row fails again, and rows follow it
    ROW_LAST_BAD,   // the same row fails again, and it is its table's last,
                    // not yet ended by a newline (a writer may be adding it)
    ROW_GONE        // its table no longer has the row
};


// The sums of the bytes of a table's rows as its file holds them now (see
// db_row_sums): cheap enough for thousands of rows at every refresh, and
// silent about rows that cannot be read. A table that cannot be looked at
// gives sums of its own, the same at every look.
void row_sums_now(const XVTable *table, const std::vector<long> &rows, std::vector<unsigned long long> *sums)
{
    sums->assign(rows.size(), 0);
    if (rows.empty()) return;
    long serial = log_queue_serial();
    if (db_row_sums(table->dbtable, rows.data(), (long)rows.size(), sums->data()) == DB_INVALID)
        sums->assign(rows.size(), ~0ull - 2);
    log_clear_own_since(serial);
}

// Rows passed over (by an expansion a client asked for) watched as the
// last refresh's own unreadable rows are, those watched already left as
// they are.
void watch_rows(XVVars &v, const std::vector<std::pair<const XVTable *, long> > &passed)
{
    std::map<const XVTable *, std::vector<long> > by_table;
    for (const auto &p : passed) {
        bool watched = false;
        for (const XVVars::WatchedRow &w : v.watched_rows) watched = watched || (w.table == p.first && w.row == p.second);
        std::vector<long> &rows = by_table[p.first];
        if (!watched && std::find(rows.begin(), rows.end(), p.second) == rows.end()) rows.push_back(p.second);
    }
    std::vector<unsigned long long> sums;
    for (const auto &tr : by_table) {
        row_sums_now(tr.first, tr.second, &sums);
        for (size_t i = 0; i < tr.second.size(); i++) v.watched_rows.push_back(XVVars::WatchedRow{tr.first, tr.second[i], sums[i]});
    }
}

// Exchanges two events' contents without copying their records' tables.
void swap_events(XVEvent &a, XVEvent &b);

// Which field of a row cannot be read, and what it holds, for the row's
// report: a sentence of its own, "" when no one field is at fault (a row
// of another length, a zero byte) or the row reads now. The database
// library says it in its own words; the report names table and row first.
std::string unreadable_field(const XVTable *table, long row)
{
    long serial = log_queue_serial();
    DbCursor c = table->dbtable;
    c.record = row;
    char text[4096];
    const bool read = db_get_checked_record(c, text, sizeof text) != DB_INVALID;
    char *said = log_take_own_since(serial);
    const std::string why = said && !read ? said : "";
    free(said);
    std::smatch m;
    if (std::regex_search(why, m, std::regex(": table \\S+, row \\d+, field (\\S+): ('[^\n]*') is not ([^\n]*)\n")))
        return " Its field " + m.str(1) + " holds " + m.str(2) + ", which is not " + m.str(3) + ".";
    if (std::regex_search(why, m, std::regex(": row \\d+ of table \\S+: no blank before field (\\S+)\n")))
        return " There is no blank before its field " + m.str(1) + ".";
    return read ? xv_place_fault(c) : "";
}

// Whether two copies of an event hold the same origins made of the same
// rows: what its associations and detections are read by.
bool same_origin_rows(const XVEvent &a, const XVEvent &b)
{
    if (a.origins.size() != b.origins.size()) return false;
    for (size_t o = 0; o < a.origins.size(); o++) {
        const XVOrigin &x = a.origins[o], &y = b.origins[o];
        if (x.recno_origin != y.recno_origin || x.orid != y.orid ||
            strcmp(x.record_origin, y.record_origin) != 0)
            return false;
    }
    return true;
}

// The rows changed in the tables an expansion's associations and
// detections are read from (association, arrival, site, detection: 0..3),
// since the marks a kept expansion was read with, and whether they touch
// an expansion. A row touches it when it is one of the rows the expansion
// holds (its bytes moved, or it is gone), or when a look-up for one of its
// origins would find it now (its key read as the row is now: an
// association's orid, an arrival's arid, a detection's time). Rows that
// matched before and were left out (unreadable, or a detection's state)
// change nothing by going. An arrival is taken only where one row matches
// its arid, so an association without one watches every arrival row
// changed below the old count (and a table that shrank); site rows are
// keyed by station names, so any change of them touches every expansion.
// A key that cannot be read is found by no look-up (the table library's
// look-ups leave such a row out), so it touches nothing by its key; an
// expansion that held the row is touched by its number as any other.
struct ExpansionChanges {
    std::vector<long> rows[4];
    long count_then[4] = {-1, -1, -1, -1}, count_now[4] = {-1, -1, -1, -1};
    bool all = false;
    bool arrivals_revised = false;
    std::unordered_set<long> orids, arids;
    std::vector<double> times;  // ascending

    // Reads the keys of the changed rows; false when that fails.
    bool learn(XVServer &xv, bool detections)
    {
        XVVars &v = xv.vars;
        const long serial = log_queue_serial();
        auto longs = [&](XVTable &table, const char *field, const std::vector<long> &rows,
                         std::unordered_set<long> *keys) {
            DbCursor f = db_locate(table.dbtable, NULL, NULL, field, NULL);
            if (f.field == DB_INVALID) return false;
            for (size_t a = 0; a < rows.size();) {
                size_t b = a + 1;
                while (b < rows.size() && rows[b] == rows[b - 1] + 1) b++;
                std::vector<long> values(b - a);
                std::vector<unsigned char> good(b - a);
                if (db_row_longs(f, rows[a], (long)(b - a), values.data(), good.data()) < rows[b - 1] + 1) return false;
                // Such a row (an unreadable one moved by a row taken out
                // before it, say) makes no expansion read again.
                for (size_t i = 0; i < b - a; i++)
                    if (good[i]) keys->insert(values[i]);
                a = b;
            }
            return true;
        };
        if (!rows[2].empty() || count_now[2] != count_then[2]) all = true;
        if (!all && !longs(v.assoc_table, "orid", rows[0], &orids)) all = true;
        if (!all && !longs(v.arrival_table, "arid", rows[1], &arids)) all = true;
        arrivals_revised = count_now[1] < count_then[1] ||
                           (!rows[1].empty() && rows[1].front() < count_then[1]);
        if (!all && detections) {
            DbCursor dc = v.detection_table.dbtable;
            for (long r : rows[3]) {
                double t = 0.0;
                dc.record = r;
                // A time that cannot be read, or no number, lies in no
                // window.
                if (db_get_values(dc, NULL, "time", &t, (char *)NULL) < 0 || !std::isfinite(t)) continue;
                times.push_back(t);
            }
            std::sort(times.begin(), times.end());
        }
        log_clear_own_since(serial);
        return !all;
    }

    bool held(int k, long row) const
    {
        return row >= count_now[k] || std::binary_search(rows[k].begin(), rows[k].end(), row);
    }

    bool touches(XVServer &xv, const XVEvent &e, bool detections) const
    {
        if (all) return true;
        const long serial = log_queue_serial();
        bool touched = false;
        DbCursor arid = db_locate(xv.vars.assoc_table.dbtable, NULL, NULL, "arid", NULL);
        for (const XVOrigin &o : e.origins) {
            if (orids.count(o.orid)) touched = true;
            // The window of an origin's detections, a second wider on each
            // side than its look-up's.
            auto t = std::lower_bound(times.begin(), times.end(), o.time - 11.0);
            if (t != times.end() && *t <= o.time + 1801.0) touched = true;
            for (const XVAssociation &a : o.associations) {
                if (touched) break;
                if (held(0, a.recno_assoc) || (a.recno_arrival >= 0 && held(1, a.recno_arrival))) touched = true;
                if (a.recno_arrival < 0 && arrivals_revised) touched = true;
                if (!arids.empty() && !touched) {
                    long id = 0;
                    unsigned char good = 0;
                    if (arid.field == DB_INVALID ||
                        db_row_longs(arid, a.recno_assoc, 1, &id, &good) < a.recno_assoc + 1 || !good ||
                        arids.count(id))
                        touched = true;
                }
            }
            for (const XVDetection &d : o.detections)
                if (!touched && (!detections || held(3, d.recno_detection))) touched = true;
            if (touched) break;
        }
        log_clear_own_since(serial);
        return touched;
    }
};

}  // namespace

std::atomic<XVRefreshHook> xv_refresh_hook{nullptr};
std::atomic<long> xv_expansions_read{0};
std::atomic<long> xv_expansions_kept{0};
std::atomic<bool> xv_expansions_never_kept{false};
std::atomic<XVStoreHook> xv_store_hook{nullptr};
std::atomic<XVKeepHook> xv_keep_hook{nullptr};

// ------------------------------------------------------------- commands and reports

XVCommand::XVCommand(std::string text) : command(std::move(text)), client(nullptr) {}

XVCommand::~XVCommand() {}

XVResponse::XVResponse()
    : database_reset(0), events_changed(0), detections_changed(0),
      last_modified_event_changed(0), last_modified_event_evid(-1)
{
}

XVResponse::~XVResponse() {}

// ------------------------------------------------------------- the refresh-done signal

static void signal_take(XVSignal *s, std::atomic<int> *stop)
{
    pthread_mutex_lock(&s->mutex);
    while (s->taken && !(stop && stop->load())) pthread_cond_wait(&s->cond, &s->mutex);
    s->taken = 1;
    pthread_mutex_unlock(&s->mutex);
}

static void signal_give(XVSignal *s)
{
    pthread_mutex_lock(&s->mutex);
    s->taken = 0;
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->mutex);
}

// ------------------------------------------------------------- threads

// Waits up to seconds or until the server stops; true when it stops.
static bool pause_unless_stopped(XVVars &v, double seconds)
{
    struct timespec ts = deadline_after(seconds);
    pthread_mutex_lock(&v.stoplock);
    while (!v.stop.load()) {
        if (pthread_cond_timedwait(&v.stop_cond, &v.stoplock, &ts) == ETIMEDOUT) break;
    }
    pthread_mutex_unlock(&v.stoplock);
    return v.stop.load() != 0;
}

// Waits out a period of automatic refreshes from the last one, or until the
// server stops. A period changed meanwhile (autoRefreshEvents wakes it)
// counts from the same start: made shorter, the wait ends at the new time
// (at once if that is past) instead of sleeping out the old one; turned
// off, the wait ends and the caller waits without a clock.
static void pause_for_period(XVVars &v)
{
    struct timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    pthread_mutex_lock(&v.stoplock);
    while (!v.stop.load()) {
        double period = v.auto_refresh.load();
        if (!(period > 0.0)) break;
        if (period > 1e9) period = 1e9;
        struct timespec until = start, now;
        double whole = floor(period);
        until.tv_sec += (time_t)whole;
        until.tv_nsec += (long)((period - whole) * 1e9);
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec)) break;
        pthread_cond_timedwait(&v.stop_cond, &v.stoplock, &until);
    }
    pthread_mutex_unlock(&v.stoplock);
}

// Waits, without a clock, while automatic refreshes are off: until they are
// turned on (autoRefreshEvents wakes it) or the server stops.
static void wait_while_off(XVVars &v)
{
    pthread_mutex_lock(&v.stoplock);
    while (!v.stop.load() && !(v.auto_refresh.load() > 0.0)) pthread_cond_wait(&v.stop_cond, &v.stoplock);
    pthread_mutex_unlock(&v.stoplock);
}

int XVServer::launchThread()
{
    if (vars.cmd_mtfifo != nullptr) {
        zu_register_error(0, "XVServer::launchThread: processing thread already running.\n");
        return -1;
    }
    vars.cmd_mtfifo = pmtfifo_create(10, 1, 0);
    if (vars.cmd_mtfifo == nullptr) {
        zu_register_error(1, "XVServer::launchThread: pmtfifo_create(cmd_mtfifo) error.\n");
        return -1;
    }
    int rc = pthread_create(&vars.run_thread, nullptr, run_thread, this);
    if (rc != 0) {
        errno = rc;  // the system text is that of the result, not of errno
        zu_register_error(1, "XVServer::launchThread: pthread_create() error.\n");
        pmtfifo_destroy(vars.cmd_mtfifo, nullptr);
        vars.cmd_mtfifo = nullptr;
        return -1;
    }
    vars.threads_running = 1;
    rc = pthread_create(&vars.refresh_events, nullptr, refresh_events_thread, this);
    if (rc != 0) {
        errno = rc;
        zu_register_error(1, "XVServer::launchThread: pthread_create() error.\n");
        // The server is not made after all: its processing thread must not
        // outlive it.
        stopThreads();
        return -1;
    }
    vars.threads_running = 2;
    return 0;
}

void *XVServer::run_thread(void *arg)
{
    XVServer *xv = static_cast<XVServer *>(arg);
    XVVars &v = xv->vars;
    for (;;) {
        if (!v.stop.load() && v.refresh_pending.exchange(0)) {
            xv->runRefresh(v.force_pending.exchange(0));
            continue;
        }
        void *item = nullptr;
        int r = pmtfifo_pop(v.cmd_mtfifo, &item);
        if (r == PMTFIFO_RELEASED) {
            if (v.stop.load()) break;
            continue;  // woken for the pending flags
        }
        if (r != PMTFIFO_ITEM) {
            delete static_cast<XVCommand *>(item);
            if (v.stop.load()) break;
            continue;
        }
        XVCommand *command = static_cast<XVCommand *>(item);
        if (command == nullptr) continue;
        if (v.stop.load()) {
            // Commands left when the server goes away are dropped.
            delete command;
            continue;
        }
        int force = -1;
        if (command->command == "refreshEvents")
            force = 0;
        else if (command->command == "refreshEventsForce")
            force = 1;
        if (force >= 0) {
            if (v.force_pending.exchange(0)) force = 1;
            xv->runRefresh(force);
        }
        delete command;
    }
    return nullptr;
}

// One refresh of the processing thread. A refresh that finds another
// refresh reading the database (a direct call in a client's thread) is
// tried again once that one has had time to end: the request is not lost.
// The refresh-done signal is given after it, whatever the result.
//
// Nobody waits for this thread's result: what a failure queued is said
// here, when it begins a failure (see refreshFailureIsNew), and dropped
// while the same failure lasts, so that neither is it kept unsaid nor said
// at every period.
void XVServer::runRefresh(int force)
{
    const long serial = log_queue_serial();
    int rc;
    while ((rc = refreshEvents(force)) == 11) {
        if (pause_unless_stopped(vars, 0.01)) break;
    }
    if (rc >= 0) {
        signal_give(&vars.auto_refresh_mutex);
        return;
    }
    char *said = log_take_own_since(serial);
    if (said != nullptr && refreshFailureIsNew(said))
        zu_complain(0, "%sXVServer::refreshEvents: the automatic refresh failed; the cache keeps what it "
                       "held. Said again when the reason changes or a refresh succeeds.\n",
                    said);
    free(said);
    signal_give(&vars.auto_refresh_mutex);
}

// The calling thread's last refresh gave up for a lock held by a thread
// that waits for it.
static thread_local bool refresh_refused = false;

bool XVServer::lastRefreshRefused()
{
    return refresh_refused;
}

bool XVServer::refreshFailureIsNew(const std::string &reasons)
{
    if (refresh_refused) return true;
    // The same failure gives other numbers at each look (how many tries,
    // for how long), and a line said once or twice as the look went (a
    // file looked at before it is counted, or not): it is known by the
    // distinct lines of its words.
    std::set<std::string> lines;
    std::string line;
    for (char c : reasons) {
        if (c == '\n') {
            if (!line.empty()) lines.insert(line);
            line.clear();
        } else if (c < '0' || c > '9') {
            line += c;
        }
    }
    if (!line.empty()) lines.insert(line);
    std::string key;
    for (const std::string &l : lines) key += l + '\n';
    pthread_mutex_lock(&vars.fault_lock);
    const bool fresh = !vars.fault_said || vars.fault_key != key;
    if (fresh) {
        vars.fault_said = true;
        vars.fault_key.swap(key);
        vars.fault_count = 0;
    }
    vars.fault_count++;
    pthread_mutex_unlock(&vars.fault_lock);
    return fresh;
}

void *XVServer::refresh_events_thread(void *arg)
{
    XVServer *xv = static_cast<XVServer *>(arg);
    XVVars &v = xv->vars;
    while (!v.stop.load()) {
        double period = v.auto_refresh.load();
        if (!(period > 0.0)) {
            wait_while_off(v);
            continue;
        }
        XVCommand *command = nullptr;
        try {
            command = new XVCommand("refreshEvents");
        } catch (const std::bad_alloc &) {
            // This period goes without a refresh; the thread goes on.
            pause_for_period(v);
            continue;
        }
        signal_take(&v.auto_refresh_mutex, &v.stop);
        if (v.stop.load() || pmtfifo_push(v.cmd_mtfifo, command) != 0) {
            delete command;
            signal_give(&v.auto_refresh_mutex);
            break;
        }
        // The end of the next refresh frees the signal.
        signal_take(&v.auto_refresh_mutex, &v.stop);
        signal_give(&v.auto_refresh_mutex);
        pause_for_period(v);
    }
    return nullptr;
}

bool XVServer::stopThreads(double seconds)
{
    if (vars.cmd_mtfifo == nullptr || vars.threads_left) return vars.threads_left == 0;
    // Past the deadline the threads are left: the fifo and the rest stay,
    // as they may still use them.
    struct timespec until = deadline_after(seconds < 0.0 ? 1e9 : seconds);
    auto past = [&until]() {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec);
    };
    vars.stop.store(1);
    pthread_mutex_lock(&vars.stoplock);
    pthread_cond_broadcast(&vars.stop_cond);
    pthread_mutex_unlock(&vars.stoplock);
    signal_give(&vars.auto_refresh_mutex);
    if (vars.threads_running >= 1) {
        // A take of a queued command clears a release given before it, so
        // the release is given again until the thread has ended.
        for (;;) {
            pmtfifo_release_block(vars.cmd_mtfifo);
            struct timespec ts = deadline_after(0.05);
            if (pthread_timedjoin_np(vars.run_thread, nullptr, &ts) == 0) break;
            if (past()) {
                vars.threads_left = 1;
                return false;
            }
        }
    }
    if (vars.threads_running >= 2) {
        // The automatic refresh may wait in a push on a full queue that
        // nobody takes from any more: flushing gives the push up.
        for (;;) {
            pmtfifo_flush(vars.cmd_mtfifo, delete_command);
            signal_give(&vars.auto_refresh_mutex);
            struct timespec ts = deadline_after(0.05);
            if (pthread_timedjoin_np(vars.refresh_events, nullptr, &ts) == 0) break;
            if (past()) {
                vars.threads_left = 1;
                return false;
            }
        }
    }
    vars.threads_running = 0;
    pmtfifo_destroy(vars.cmd_mtfifo, delete_command);
    vars.cmd_mtfifo = nullptr;
    return true;
}

XVServer::~XVServer()
{
    forgetLive();
    stopThreads();
    // Clients that outlive their server learn that it is gone.
    pthread_mutex_lock(&vars.clientslock);
    while (vars.notifying > 0) pthread_cond_wait(&vars.clients_cond, &vars.clientslock);
    for (auto &entry : vars.clients)
        if (entry.client) entry.client->xv = nullptr;
    vars.clients.clear();
    pthread_mutex_unlock(&vars.clientslock);
}

void XVServer::autoRefreshEvents(double interval)
{
    if (std::isnan(interval))
        interval = 0.0;
    else if (interval > 0.0 && interval < XV_AUTO_REFRESH_MIN)
        interval = XV_AUTO_REFRESH_MIN;
    vars.auto_refresh.store(interval);
    pthread_mutex_lock(&vars.stoplock);
    pthread_cond_broadcast(&vars.stop_cond);
    pthread_mutex_unlock(&vars.stoplock);
}

// Pushes a command for the processing thread. A caller that the processing
// thread may be waiting for (the processing thread itself, from a change
// callback, a thread holding the events lock, or one that the lock's holder
// waits for) never waits for room in the queue: its request goes into flags
// instead (one pending refresh, forced when any request was), which the
// processing thread reads after every command.
int XVServer::queueCommand(XVCommand *command)
{
    Pmtfifo *fifo = vars.cmd_mtfifo;
    if (fifo == nullptr || vars.stop.load()) {
        delete command;
        return -1;
    }
    bool must_not_wait = holds_events_lock(this) ||
                         (vars.threads_running >= 1 && pthread_equal(pthread_self(), vars.run_thread));
    // The lock's holder can begin to wait for this thread while this one
    // waits for room: room is awaited in short steps, looking again each
    // time.
    while (!must_not_wait) {
        int rc = pmtfifo_push_within(fifo, command, 0.01);
        if (rc != PMTFIFO_TIMEOUT) return rc;
        if (vars.stop.load()) {
            delete command;
            return -1;
        }
        // Nor does a thread that the processing thread waits for (a report
        // procedure that sent a command to the graphics thread, which asks
        // for a refresh from a callback): that thread cannot take from the
        // queue before this one is done.
        must_not_wait = eventsLockHolderWaitsOn(pthread_self()) ||
                        (vars.threads_running >= 1 && zu_waits_on(vars.run_thread, pthread_self()) != 0);
    }
    // Not queued at all: the request is left in flags that the processing
    // thread reads after every command, and a waiting take is woken to read
    // them.
    if (command->command == "refreshEventsForce") vars.force_pending.store(1);
    if (command->command == "refreshEvents" || command->command == "refreshEventsForce")
        vars.refresh_pending.store(1);
    delete command;
    pmtfifo_release_block(fifo);
    return 0;
}

// Once the events lock is taken: this thread holds it, as a thread that
// the holder may wait for can see.
static void note_events_lock_taken(XVServer *server)
{
    held_events_locks_slot.take().push_back(server);
    server->vars.events_grabber.store(pthread_self());
    server->vars.events_grabbed.store(true);
    server->vars.events_grabs++;
}

void XVServer::grabEventsLock()
{
    // Room to note the lock before it is taken: a failure to make it then
    // would leave the lock held.
    std::vector<const XVServer *> &held_events_locks = held_events_locks_slot.take();
    held_events_locks.reserve(held_events_locks.size() + 1);
    pthread_mutex_lock(&vars.eventslock);
    note_events_lock_taken(this);
}

bool XVServer::tryGrabEventsLock(double wait_seconds)
{
    std::vector<const XVServer *> &held_events_locks = held_events_locks_slot.take();
    held_events_locks.reserve(held_events_locks.size() + 1);
    if (pthread_mutex_trylock(&vars.eventslock) != 0) {
        if (!(wait_seconds > 0.0)) return false;
        struct timespec until = deadline_after(wait_seconds);
        if (pthread_mutex_timedlock(&vars.eventslock, &until) != 0) return false;
    }
    note_events_lock_taken(this);
    return true;
}

void XVServer::releaseEventsLock()
{
    if (std::vector<const XVServer *> *held = held_events_locks_slot.get()) {
        for (size_t i = held->size(); i-- > 0;)
            if ((*held)[i] == this) {
                held->erase(held->begin() + (long)i);
                break;
            }
    }
    vars.events_grabbed.store(false);
    pthread_mutex_unlock(&vars.eventslock);
}

bool XVServer::eventsLockHolderWaitsOn(pthread_t thread) const
{
    if (!vars.events_grabbed.load()) return false;
    return zu_waits_on(vars.events_grabber.load(), thread) != 0;
}

// The holder may begin to wait for this thread at any time (a script that
// grabbed the lock sends a command to the graphics thread, which is running
// a refresh for a callback): the wait is made in short steps, and looks
// again each time.
bool XVServer::lockEventsUnlessWaitedOn(const char *who)
{
    for (;;) {
        struct timespec until = deadline_after(0.01);
        if (pthread_mutex_timedlock(&vars.eventslock, &until) == 0) return true;
        if (eventsLockHolderWaitsOn(pthread_self())) {
            zu_register_error(0, "%s: the events lock is held by a thread that waits for this one; the "
                                 "refresh is given up.\n", who);
            refresh_refused = true;
            return false;
        }
    }
}

// ------------------------------------------------------------- clients

void XVServer::registerClient(XVClient *client)
{
    XVServerClient entry;
    entry.client = client;
    // A failed allocation leaves the list as it was and no lock held: the
    // client's own unregistering in its destructor takes the lock again.
    pthread_mutex_lock(&vars.clientslock);
    try {
        vars.clients.push_back(entry);
    } catch (...) {
        pthread_mutex_unlock(&vars.clientslock);
        throw;
    }
    pthread_mutex_unlock(&vars.clientslock);
}

void XVServer::unregisterClient(XVClient *client)
{
    pthread_mutex_lock(&vars.clientslock);
    for (size_t i = 0; i < vars.clients.size();) {
        if (vars.clients[i].client == client)
            vars.clients.erase(vars.clients.begin() + (long)i);
        else
            i++;
    }
    pthread_mutex_unlock(&vars.clientslock);
}

// Hands each registered client its own copy of the report, in registration
// order, with no server lock held. The list is walked by position under
// clientslock between calls, so clients may register or unregister (also
// from inside their callback) while the walk goes on.
void XVServer::notifyClients(const XVResponse &response)
{
    // A failed allocation leaves no lock held and no call counted: a client
    // it touches misses this report (said so), the others get it.
    const char *missed = "XVServer::notifyClients: out of memory; a client misses a change report.\n";
    std::vector<XVClient *> order;
    pthread_mutex_lock(&vars.clientslock);
    try {
        order.reserve(vars.clients.size());
    } catch (const std::bad_alloc &) {
        pthread_mutex_unlock(&vars.clientslock);
        throw;
    }
    vars.notifying++;
    for (auto &entry : vars.clients) order.push_back(entry.client);
    pthread_mutex_unlock(&vars.clientslock);
    for (XVClient *client : order) {
        if (client == nullptr) continue;
        // A client unregistered since the walk began is not called.
        pthread_mutex_lock(&vars.clientslock);
        bool registered = false, noted = true;
        for (auto &entry : vars.clients)
            if (entry.client == client) {
                registered = true;
                break;
            }
        if (registered) try {
                vars.being_called.emplace_back(client, pthread_self());
            } catch (const std::bad_alloc &) {
                noted = false;
            }
        pthread_mutex_unlock(&vars.clientslock);
        if (!noted) zu_register_error(1, "%s", missed);
        if (!registered || !noted) continue;
        try {
            client->responseCallback(XVResponse(response));
        } catch (const std::bad_alloc &) {
            zu_register_error(1, "%s", missed);
        }
        pthread_mutex_lock(&vars.clientslock);
        for (size_t i = vars.being_called.size(); i-- > 0;)
            if (vars.being_called[i].first == client && pthread_equal(vars.being_called[i].second, pthread_self())) {
                vars.being_called.erase(vars.being_called.begin() + (long)i);
                break;
            }
        pthread_cond_broadcast(&vars.clients_cond);
        pthread_mutex_unlock(&vars.clientslock);
    }
    pthread_mutex_lock(&vars.clientslock);
    vars.notifying--;
    pthread_cond_broadcast(&vars.clients_cond);
    pthread_mutex_unlock(&vars.clientslock);
}

// ------------------------------------------------------------- refresh cycle

int XVServer::setMaxEvents(int max_events)
{
    pthread_mutex_lock(&vars.settingslock);
    vars.max_events = max_events;
    pthread_mutex_unlock(&vars.settingslock);
    return refreshEvents(1);
}

int XVServer::getMaxEvents()
{
    return read_setting(vars, vars.max_events);
}

void XVServer::setAgeRefNow(int value)
{
    pthread_mutex_lock(&vars.settingslock);
    vars.age_ref_now = value;
    pthread_mutex_unlock(&vars.settingslock);
}

// Stamps of cached events: counted for the whole process, so that no two
// events of any servers ever share one, and each is larger than all given
// before it (xv_new_event_stamp).
static unsigned long new_event_stamp()
{
    return xv_new_event_stamp();
}

// Equal when both tables hold the same events, each equal to the one of
// its evid (its row number included). An evid may repeat (two event rows of
// one evid), so the counts are compared too: a second row of an evid that
// comes before the one cached adds an event the evid map cannot tell.
int XVServer::isEqual(Table<XVEvent> *events)
{
    if (events->size() != vars.events.size()) return 0;
    std::unordered_map<long, XVEvent *> fresh;
    fresh.reserve(events->size());
    for (auto &e : *events) fresh[e.evid] = &e;
    for (auto &e : vars.events) {
        auto it = fresh.find(e.evid);
        if (it == fresh.end()) return 0;
        if (!isEqual(&e, it->second)) return 0;
    }
    std::unordered_set<long> cached;
    cached.reserve(vars.events.size());
    for (auto &e : vars.events) cached.insert(e.evid);
    for (auto &e : *events)
        if (cached.find(e.evid) == cached.end()) return 0;
    return 1;
}

// Both tables hold their detections in row order (as the window's rows
// come): equal when they hold the same rows, each equal.
int XVServer::isEqual(Table<XVDetection> *detections)
{
    if (detections->size() != vars.detections.size()) return 0;
    for (size_t i = 0; i < detections->size(); i++)
        if (!isEqual(&(*detections)[i], &vars.detections[i])) return 0;
    return 1;
}

int XVServer::refreshEvents(int force)
{
    refresh_refused = false;
    try {
        const int rc = refreshEventsPass(force);
        if (rc == 0) {
            // A failure said before ends here, said so once, whoever asked.
            pthread_mutex_lock(&vars.fault_lock);
            const long failed = vars.fault_said ? vars.fault_count : 0;
            vars.fault_said = false;
            vars.fault_key.clear();
            vars.fault_count = 0;
            pthread_mutex_unlock(&vars.fault_lock);
            if (failed > 0)
                zu_complain(0, "XVServer::refreshEvents: the refresh succeeds again, after %ld that failed; the "
                               "cache follows the catalogue.\n",
                            failed);
        }
        return rc;
    } catch (const std::bad_alloc &) {
        // Both locks check their owner: whichever this thread still holds
        // is let go, one it let go already (and another thread may hold
        // now) is left. The pass's stamps are lost: the next refresh
        // reads everything again.
        pthread_mutex_unlock(&vars.eventslock);
        pthread_mutex_unlock(&vars.dblock);
        vars.events_storing.store(0);
        vars.detections_storing.store(0);
        vars.reread_pending.store(1);
        zu_register_error(1, "XVServer::refreshEvents: out of memory; the next refresh reads everything again.\n");
        return -1;
    }
}

// The tables a refresh watches, by their stamps: the five the events are
// made of (0-4), the association and arrival tables (5, 6), the site table
// (7) and the detection table (8). Site rows are part of the associations
// of an expanded event as much as of the detections, so the site table is
// watched whether detections are processed or not, and a change of it is
// one of the associations and of the detections alike.
static const int kWatchedSite = 7, kWatchedDetection = 8;

static XVTable *watched_table(XVVars &v, int k)
{
    XVTable *watched[9] = {&v.event_table,  &v.origin_table,  &v.origerr_table,
                           &v.netmag_table, &v.mt_table,      &v.assoc_table,
                           &v.arrival_table, &v.site_table,   &v.detection_table};
    return watched[k];
}

static int watched_count(const XVVars &v)
{
    return v.process_detections ? 9 : kWatchedSite + 1;
}

int XVServer::refreshEventsPass(int force)
{
    if (pthread_mutex_trylock(&vars.dblock) != 0) return 11;
    const long pass_serial = log_queue_serial();
    // A reset that could not open the database again is tried again: the
    // files may be back.
    if (vars.db.database == DB_INVALID && vars.reset_pending && !vars.dbname.empty()) reset();
    if (vars.db.database == DB_INVALID) {
        zu_register_error(0, "XVServer::refreshEvents: No database currently open.\n");
        pthread_mutex_unlock(&vars.dblock);
        return -1;
    }
    XVTable *watched[9];
    for (int k = 0; k < 9; k++) watched[k] = watched_table(vars, k);
    const int nwatched = watched_count(vars);

    XVResponse report;
    // A refresh that emptied the cache and then failed left it to this one
    // to read everything again.
    if (vars.reset_pending) report.database_reset = 1;
    if (vars.reread_pending.exchange(0)) report.database_reset = 1;

    Table<XVEvent> events;
    Table<XVDetection> detections;
    Array<long, XVEvent> expanded_events;
    Stamps saved;
    // Reads go unbatched at once when a test asks, as after two failed batches.
    int restarts = 0, batch_failures = xv_reads_unbatched.load() ? 2 : 0;
    // The wanted events this refresh took to expand (see
    // settleWantedExpansions).
    std::vector<long> wanted_taken;
    // The newest origin time the cached detections were read about.
    const double last_time_before = vars.events_last_time;
    // Rows that stay unreadable, with the event row passed over for each
    // (-1 when only the row's own record is passed over); they are
    // reported once the refresh is taken.
    struct BadRow {
        const XVTable *table;
        long row, event_row;
    };
    std::vector<BadRow> bad_rows;
    // Rows passed over without a word (a last row a writer may still be
    // adding); watched like the bad ones.
    std::vector<BadRow> quiet_rows;
    // The tables whose files changed since the last refresh: their rows
    // were looked at again, and a reported row that is not bad now has
    // read cleanly (it is reported again should it go bad once more).
    bool table_changed[9] = {};
    // Each refresh looks at the rows afresh: one mended meanwhile is read.
    vars.passed_rows.clear();

    // Puts back the stamps that the pass began with, so that what the pass
    // saw changed is seen again; a cache already reset stays to be reread.
    auto restore_stamps = [&]() {
        for (int k = 0; k < 9; k++) {
            watched[k]->nrows = saved.nrows[k];
            watched[k]->mod_time = saved.mod_time[k];
            watched[k]->file_dev = saved.dev[k];
            watched[k]->file_ino = saved.ino[k];
            vars.stamp_taken[k] = saved.taken[k];
        }
    };
    // A reset in this call reopened the database; a failure after it leaves
    // the cache with the catalogue it held before, and says so, so that
    // nobody takes the old catalogue for the files as they are now.
    bool was_reset_here = false;
    auto say_kept = [&]() {
        if (was_reset_here)
            zu_register_error(0, "XVServer::refreshEvents: the database was reset; the cache keeps "
                                 "the last whole catalogue until a refresh succeeds.\n");
    };
    auto fail = [&](const char *message) {
        if (message) zu_register_error(0, "%s", message);
        // A file met twice in one look (its time, then its count) says
        // the same line twice: the reason says each once.
        log_drop_own_repeats_since(pass_serial);
        say_kept();
        restore_stamps();
        // The cached events stay: so does the time their detections
        // were read about.
        vars.events_last_time = last_time_before;
        if (report.database_reset) vars.reset_pending = 1;
        pthread_mutex_unlock(&vars.dblock);
        return -1;
    };
    const double started = monotonic_seconds();
    int passes = 0;
    bool rows_retaken = false;
    // A table found with fewer rows than before: the rows after those taken
    // out are numbered anew. The clients are told as of a reset (everything
    // numbered afresh), but the database stays open and what stayed is not
    // read again: the rows that moved are found again by their bytes.
    bool rows_taken_out = false;
    // Counted in stores_pending from letting go of dblock to the store,
    // also when a shortage of memory ends the refresh in between.
    struct PendingStore {
        std::atomic<int> &count;
        bool counted = false;
        void begin() { count++, counted = true; }
        void end()
        {
            if (counted) count--;
            counted = false;
        }
        ~PendingStore() { end(); }
    } pending{vars.stores_pending};

    for (;;) {  // one pass; "continue" restarts
        if (vars.db.database == DB_INVALID) {
            zu_register_error(0, "XVServer::refreshEvents: No database currently open.\n");
            say_kept();
            vars.events_last_time = last_time_before;
            if (report.database_reset) vars.reset_pending = 1;
            pthread_mutex_unlock(&vars.dblock);
            return -1;
        }
        const double elapsed = monotonic_seconds() - started;
        if (restarts > kMaxRestarts || (passes >= 2 && elapsed > kGiveUpSeconds)) {
            zu_register_error(0,
                              "XVServer::refreshEvents: database reads failed %d times in a "
                              "row (the tables kept changing for %.1f s); the cache keeps the "
                              "last whole catalogue.\n",
                              restarts, elapsed);
            return fail(nullptr);
        }
        for (int k = 0; k < 9; k++) {
            saved.nrows[k] = watched[k]->nrows;
            saved.mod_time[k] = watched[k]->mod_time;
            saved.dev[k] = watched[k]->file_dev;
            saved.ino[k] = watched[k]->file_ino;
            saved.taken[k] = vars.stamp_taken[k];
        }
        int changed_events = 0, changed_associations = 0, changed_detections = 0;
        int process_expanded_events = 0, refresh_detections = 0;
        // The preferences the events of this pass were read with, when it
        // read them.
        bool events_read = false;
        // The marks and row counts of the tables the expansions are read
        // from (association, arrival, site, detection), taken by this pass
        // before it read any expansion; the expansions_stored it saw where
        // it took the last store's marks.
        unsigned long long expansion_marks[4] = {};
        long expansion_counts[4] = {};
        bool expansions_marked = false;
        unsigned long stored_seen = 0;
        // A pass that read the detections of the expansions alone keeps
        // the marks their associations were read with (and those it took
        // over unmarked): newer marks would cover a change it never read.
        bool associations_unread = false;
        std::set<long> unmarked_before;
        // The last store's marks and counts, when its expansions may be
        // kept (see keepable below).
        bool keep_candidates = false;
        unsigned long long marks_then[4] = {};
        long counts_then[4] = {};
        std::set<long> kept_ids;
        // The evids of the expansions held when this pass took them.
        std::unordered_set<long> ids_taken;
        unsigned long preferences = 0;
        XVEvent last_modified_event;
        double events_last_time = 0.0;
        long order = 0;
        // The events read by their changed rows (plan.active), or by a full
        // read that taught the state of the rows anew (learnt).
        XVEventsPlan plan;
        std::shared_ptr<XVKnownRows> learnt;
        // The detection window read by its changed rows (active), and what
        // is known of the window after this pass read it.
        XVDetectionsPlan detections_plan;
        events.clear();
        detections.clear();
        expanded_events.clear();
        vars.untimed.clear();
        vars.unknown.clear();
        report.events_changed = 0;
        report.detections_changed = 0;
        report.last_modified_event_changed = 0;
        report.last_modified_event_evid = -1;
        report.expanded_events_changed.clear();
        report.expanded_events_erased.clear();

        bool was_reset = false;
        int codes[9] = {};
        bool watched_sums_moved[9] = {};
        for (int k = 0; k < nwatched; k++) {
            // A table with fewer rows than before (rows taken out, the file
            // cut or written anew) is a change like any other: the rows that
            // stay are found again by what changed, and the database stays
            // open.
            const double taken = time_now();
            int code = checkTable(watched[k], 1);
            // Stamped within the file clock's tick, and that tick has passed:
            // compared again, as a same-size rewrite in it left the stamp.
            if (code == 0 && watched[k]->mod_time > 0.0 &&
                vars.stamp_taken[k] - watched[k]->mod_time < kRacySeconds &&
                taken - watched[k]->mod_time >= kRacySeconds)
                code = 1;
            vars.stamp_taken[k] = taken;
            if (code == 3 && access(watched[k]->fname.c_str(), R_OK) != 0) {
                // The file itself is gone: the database is opened again,
                // and a database that cannot be opened leaves the cache
                // with the catalogue it holds.
                reset();
                was_reset_here = true;
                report.database_reset = 1;
                was_reset = true;
                break;
            }
            if (code == 3 && !rows_taken_out) {
                printf("Resetting database\n");
                fflush(stdout);
                rows_taken_out = true;
                was_reset_here = true;
            }
            if (code < 0) code = 0;
            codes[k] = code;
            if (code > 0) table_changed[k] = true;
            if (k < 5) changed_events += code;
            if (k >= 5 && k < kWatchedDetection) changed_associations += code;
            if (k >= kWatchedSite && vars.process_detections) changed_detections += code;
        }
        if (was_reset) {
            XVIncremental::forget(*this);
            vars.known_detections.reset();
            bad_rows.clear();  // numbered as in the files before
            quiet_rows.clear();
            restarts++;
            continue;
        }
        // A pass that reads (a reset only reopens the database).
        passes++;
        // The rows that the last refresh could not read, in tables whose
        // stamps show no change: one that reads otherwise now was changed
        // without its table's count or file time telling (a mend of the
        // same size within the file system's time resolution), and its
        // table counts as changed.
        if (!vars.watched_rows.empty()) {
            std::vector<long> rows[9];
            std::vector<unsigned long long> then[9], now;
            for (const XVVars::WatchedRow &w : vars.watched_rows) {
                int k = 0;
                while (k < nwatched && watched[k] != w.table) k++;
                if (k == nwatched || codes[k] != 0) continue;
                rows[k].push_back(w.row);
                then[k].push_back(w.sum);
            }
            for (int k = 0; k < nwatched; k++) {
                if (rows[k].empty()) continue;
                row_sums_now(watched[k], rows[k], &now);
                if (now == then[k]) continue;
                codes[k] = 1;
                watched_sums_moved[k] = true;
                table_changed[k] = true;
                if (k < 5) changed_events++;
                if (k >= 5 && k < kWatchedDetection) changed_associations++;
                if (k >= kWatchedSite && vars.process_detections) changed_detections++;
            }
        }
        if (force) {
            report.database_reset = 1;
            // Read everything: the rows themselves, not what earlier looks
            // at the files made of them (the table library's indexes read
            // every row again too).
            if (!rows_retaken) {
                const long serial = log_queue_serial();
                for (int k = 0; k < nwatched; k++)
                    if (watched[k]->dbtable.table != DB_INVALID) db_rows_rewritten(watched[k]->dbtable);
                log_clear_own_since(serial);
            }
            rows_retaken = true;
        }
        // A table whose file is there but cannot be looked at (a mode this
        // reader may not read, an I/O error) has not changed: the refresh
        // fails with the library's reason and the cache keeps the last
        // whole catalogue, rather than reading its rows as unreadable.
        for (int k = 0; k < nwatched; k++) {
            long n = 0;
            if (watched[k]->dbtable.table == DB_INVALID ||
                db_get_property(watched[k]->dbtable, DB_PROP_RECORD_COUNT, &n) >= 0)
                continue;
            char message[200];
            snprintf(message, sizeof message, "XVServer::refreshEvents: cannot count the rows of the %s table.\n",
                     watched[k]->name.c_str());
            return fail(message);
        }
        if (!report.database_reset && changed_events == 0 && changed_associations == 0 &&
            (!vars.process_detections || changed_detections == 0)) {
            // The files are those of the cached catalogue (a file time that
            // went back is no change): expansions read them, a wanted
            // event's too, once this refresh lets go of the database (a
            // script that holds the events lock leaves them wanted for a
            // later refresh).
            noteCatalogueStamps(nwatched);
            if (pthread_mutex_trylock(&vars.eventslock) == 0) {
                vars.wanted_expansions.clear();
                pthread_mutex_unlock(&vars.eventslock);
            }
            pthread_mutex_unlock(&vars.dblock);
            return 0;
        }
        long nev = 0, nor = 0, ndet = -1;
        // The events are made of these two tables: one that cannot be
        // counted (a file replaced by a folder, say) is a failed read, not
        // an empty catalogue, and the cache keeps what it holds
        // (they are counted before anything of it is dropped).
        if (db_get_property(vars.event_table.dbtable, DB_PROP_RECORD_COUNT, &nev) < 0)
            return fail("XVServer::refreshEvents: cannot count the rows of the event table.\n");
        if (db_get_property(vars.origin_table.dbtable, DB_PROP_RECORD_COUNT, &nor) < 0)
            return fail("XVServer::refreshEvents: cannot count the rows of the origin table.\n");
        if (report.database_reset) {
            // Everything is read afresh, the expanded events too (only the
            // last modified one is expanded), and replaces the cache whole
            // once read: readers see the old catalogue until then.
            changed_events = changed_associations = changed_detections = 1;
            report.last_modified_event_evid = -1;
            report.last_modified_event_changed = 1;
        }
        if (vars.process_detections)
            db_get_property(vars.detection_table.dbtable, DB_PROP_RECORD_COUNT, &ndet);
        (void)nor;
        (void)ndet;
        refresh_detections = (vars.process_detections && changed_detections) ? 1 : 0;

        if (XVRefreshHook hook = xv_refresh_hook.load()) {
            int h = hook(this, restarts);
            if (h < 0) return fail("XVServer::refreshEvents: refreshEvent() error.\n");
            if (h == 10) {
                restore_stamps();
                restarts++;
                continue;
            }
        }

        // A second look after a read failed (read_again reads the same
        // again; event_row is the event row passed over for a bad row, -1
        // for none); a bad row is put in *bad.
        auto look_again = [&](auto &&read_again, long event_row, BadRow *bad) {
            const XVTable *table = vars.failed_table;
            const long row = vars.failed_record;
            if (table == nullptr) return ROW_READABLE;
            vars.failed_table = nullptr;
            if (read_again() != 10 || vars.failed_table != table || vars.failed_record != row)
                return ROW_READABLE;
            long serial = log_queue_serial();
            long count = -1;
            int counted = db_get_property(table->dbtable, DB_PROP_RECORD_COUNT, &count);
            log_clear_own_since(serial);
            if (counted < 0 || row >= count) return ROW_GONE;
            *bad = BadRow{table, row, event_row};
            return row + 1 < count || xv_table_file_ends_line(table->dbtable) ? ROW_BAD : ROW_LAST_BAD;
        };
        // Runs a reader of associations or detections; a row that fails
        // again at a second look is passed over by the readers from then
        // on, and the reader runs again. 0, 10 or -1.
        auto read_passing_over = [&](auto &&read) {
            for (;;) {
                vars.failed_table = nullptr;
                int r = read();
                if (r != 10) return r;
                BadRow bad;
                RowLook look = look_again(read, -1, &bad);
                if (look != ROW_BAD && look != ROW_LAST_BAD) return 10;
                if (!vars.passed_rows.insert(std::make_pair(bad.table, bad.row)).second) return 10;
                (look == ROW_BAD ? bad_rows : quiet_rows).push_back(bad);
            }
        };

        // Takes the marks of the tables the expansions are read from, before
        // any is read: every expansion this pass reads is of their rows as
        // of then or later. True when none of those tables changed since
        // the marks and counts given (the table library compares their
        // bytes: a file renamed over with its old time and count, or rows
        // of the same bytes moved, are changes too).
        // With changed, each table's rows changed since (changed[k - 5],
        // ascending; known[k - 5] false when the mark does not tell).
        auto take_expansion_marks = [&](const unsigned long long *since, const long *counts,
                                        std::vector<long> *changed = nullptr, bool *known = nullptr) {
            bool unchanged = since != nullptr;
            const long serial = log_queue_serial();
            for (int k = 5; k < nwatched; k++) {
                unsigned long long mark = since ? since[k - 5] : 0;
                long *rows = nullptr, n = -1, count = -1;
                if (watched[k]->dbtable.table != DB_INVALID) {
                    count = db_rows_changed(watched[k]->dbtable, &mark, &rows, &n);
                    if (changed && count >= 0 && n >= 0) changed[k - 5].assign(rows, rows + n);
                    free(rows);
                    if (count < 0) {
                        mark = 0;
                        n = -1;
                    }
                } else {
                    mark = 0;
                    n = 0;  // no such table, as before if it had none then
                }
                if (known) known[k - 5] = n >= 0 && since != nullptr;
                if (n != 0 || count != (counts ? counts[k - 5] : -2)) unchanged = false;
                expansion_marks[k - 5] = mark;
                expansion_counts[k - 5] = count;
            }
            log_clear_own_since(serial);
            expansions_marked = true;
            return unchanged;
        };

        // Takes the marks as take_expansion_marks does, with what changed
        // since the marks and counts given (a store's): false when no
        // expansion read with them may be kept; *untouched when no row
        // changed at all.
        auto changes_since = [&](const unsigned long long *marks, const long *counts, ExpansionChanges *since,
                                 bool *untouched) {
            bool rows_known[4] = {};
            *untouched = take_expansion_marks(marks, counts, since->rows, rows_known);
            bool keepable = marks != nullptr;
            for (int k = 5; keepable && k < nwatched; k++) {
                since->count_then[k - 5] = counts[k - 5];
                since->count_now[k - 5] = expansion_counts[k - 5];
                // A watched row summing otherwise is a change the marks may
                // not have seen yet.
                if (!rows_known[k - 5] || since->count_then[k - 5] < 0 || since->count_now[k - 5] < 0 ||
                    watched_sums_moved[k])
                    keepable = false;
                // Stamps that moved with no row changed since the marks: a
                // change the marks may not have seen yet.
                if ((table_changed[k] || codes[k] != 0) && since->rows[k - 5].empty() &&
                    since->count_now[k - 5] == since->count_then[k - 5])
                    keepable = false;
            }
            return keepable && (*untouched || since->learn(*this, nwatched > kWatchedDetection));
        };

        // Re-expands every entry of the local map; 0, 10 or -1. Those of
        // kept (their associations and detections taken over from the last
        // store) are left as they are.
        auto reexpand = [&](bool associations, const char *message, const std::set<long> *kept = nullptr) {
            for (auto &kv : expanded_events) {
                if (kept != nullptr && kept->count(kv.first)) {
                    kv.second.access_time = time_now();
                    xv_expansions_kept++;
                    continue;
                }
                xv_expansions_read++;
                XVEvent copy;
                int r = read_passing_over([&]() {
                    copy = kv.second;
                    return associations ? refreshAssociations(&copy, vars.process_detections)
                                        : refreshDetections(&copy);
                });
                if (r < 0) {
                    zu_register_error(0, "%s", message);
                    return -1;
                }
                if (r == 10) return 10;
                copy.access_time = time_now();
                kv.second = copy;
            }
            return 0;
        };

        int r = 0;
        if (changed_events) {
            process_expanded_events = 1;
            const int max_events = read_setting(vars, vars.max_events);
            long i0 = max_events > 0 ? nev - max_events : 0;
            if (i0 < 0) i0 = 0;
            // The cache cannot gain or lose members while dblock is held
            // here: only an expansion (which needs dblock) or a refresh adds
            // or purges. So its identifiers are taken once.
            std::unordered_set<long> cached_ids;
            // The cached events are what the last refresh made of the same
            // rows: a row read again with the same text is not worked out
            // again (see readEvent). They change only in a refresh, which
            // needs dblock, or while a refresh that has let go of dblock
            // stores its tables: then nothing is taken over.
            pthread_mutex_lock(&vars.prefslock);
            preferences = vars.preferences_generation;
            pthread_mutex_unlock(&vars.prefslock);
            const Table<XVEvent> *previous_events = nullptr;
            bool same_preferences = false;
            if (!lockEventsUnlessWaitedOn("XVServer::refreshEvents")) return fail(nullptr);
            if (!report.database_reset)
                for (auto &kv : vars.expanded_events) cached_ids.insert(kv.first);
            // Events a client waits for are expanded with them.
            for (long evid : vars.wanted_expansions) {
                cached_ids.insert(evid);
                wanted_taken.push_back(evid);
            }
            stored_seen = vars.expansions_stored;
            for (auto &kv : vars.expanded_events) ids_taken.insert(kv.first);
            if (!report.database_reset && !vars.events_storing.load()) {
                previous_events = &vars.events;
                same_preferences = vars.events_preferences_generation == preferences;
                // What the last store's expansions were read from: those
                // may be kept (see keepable below).
                if (same_preferences && !xv_expansions_never_kept.load()) {
                    keep_candidates = true;
                    std::copy(vars.expansion_marks, vars.expansion_marks + 4, marks_then);
                    std::copy(vars.expansion_counts, vars.expansion_counts + 4, counts_then);
                }
            }
            pthread_mutex_unlock(&vars.eventslock);
            // The cached events are in row order: each row's previous
            // event is found by walking along them.
            size_t walk = 0;
            auto previous_of = [&](long row) -> const XVEvent * {
                if (previous_events == nullptr) return nullptr;
                const Table<XVEvent> &before = *previous_events;
                while (walk < before.size() && before[walk].recno_event < row) walk++;
                return walk < before.size() && before[walk].recno_event == row ? &before[walk]
                                                                               : nullptr;
            };
            // Only the events whose rows changed are read again when the
            // rows behind the cached events are known; otherwise all of
            // them, as the first refresh does.
            bool incremental = false;
            if (previous_events && same_preferences && XVIncremental::usable(*this, max_events, preferences)) {
                const size_t bad_before = bad_rows.size(), quiet_before = quiet_rows.size();
                // An event row whose read fails is looked at again, and
                // passed over when it fails again, as a full read does.
                auto pass_over = [&](long row, const XVEvent *previous) {
                    BadRow bad;
                    RowLook look = look_again(
                        [&]() {
                            XVEvent again;
                            return readEvent(row, &again, nullptr, previous, true);
                        },
                        row, &bad);
                    if (look != ROW_BAD && look != ROW_LAST_BAD) return false;
                    (look == ROW_BAD ? bad_rows : quiet_rows).push_back(bad);
                    return true;
                };
                int ir = XVIncremental::readChanged(*this, nev, i0, cached_ids, batch_failures < 2, &plan,
                                                    &events_last_time, &last_modified_event, &expanded_events,
                                                    pass_over);
                if (ir != 0) {
                    bad_rows.resize(bad_before);
                    quiet_rows.resize(quiet_before);
                }
                if (ir < 0) return fail("XVServer::refreshEvents: refreshEvent() error.\n");
                if (ir == 10 || ir == 11) {
                    if (ir == 11)
                        batch_failures++;
                    else
                        restarts++;
                    restore_stamps();
                    continue;
                }
                incremental = ir == 0;
                if (!incremental) {
                    plan = XVEventsPlan();
                    expanded_events.clear();
                    last_modified_event = XVEvent();
                    events_last_time = 0.0;
                }
            }
            if (!incremental) {
                // With room for events to come: the next refreshes append
                // them in place (see XVIncremental::apply).
                events.reserve((size_t)(nev - i0) + (size_t)(nev - i0) / 8 + 16);
                // Every event's rows under one look at the table files (a
                // system call a row otherwise); files that changed meanwhile
                // make the pass start again, with rows checked one by one once
                // the batch has failed twice (a writer that never pauses).
                DbBatchScope batch(batch_failures < 2);
                std::shared_ptr<XVKnownRows> looked = XVIncremental::look(*this);
                // Look-ups pay for rows appended since the marks, not for a
                // pass over each file (see XVIncremental::readChanged).
                DbAppendsScope appends;
                // Events are read in their places and the last modified one is
                // copied once at the end: events are large records.
                long last_modified = -1;
                for (long i = i0; i < nev; i++) {
                    events.emplace_back();
                    XVEvent &event = events.back();
                    const long order_before = order;
                    const XVEvent *previous = previous_of(i);
                    vars.failed_table = nullptr;
                    r = readEvent(i, &event, &order, previous, same_preferences);
                    if (r < 0) return fail("XVServer::refreshEvents: refreshEvent() error.\n");
                    if (r == 10) {
                        // A row that fails again at a second look is not a file
                        // in the middle of a rewrite: restarting would only
                        // find it again.
                        BadRow bad;
                        RowLook look = look_again(
                            [&]() {
                                XVEvent again;
                                return readEvent(i, &again, nullptr, previous, same_preferences);
                            },
                            i, &bad);
                        if (look != ROW_BAD && look != ROW_LAST_BAD) break;
                        (look == ROW_BAD ? bad_rows : quiet_rows).push_back(bad);
                        events.pop_back();
                        order = order_before;
                        r = 0;
                        continue;
                    }
                    const double newest = last_modified >= 0 ? events[(size_t)last_modified].lddate_view
                                                             : last_modified_event.lddate_view;
                    if (event.lddate_view > newest) last_modified = (long)events.size() - 1;
                    XVOrigin *preferred = XVClient::getPreferredOrigin(&event);
                    if (preferred && preferred->time > events_last_time) events_last_time = preferred->time;
                    event.access_time = time_now();
                    if (cached_ids.count(event.evid)) expanded_events[event.evid] = event;
                }
                if (r != 10 && last_modified >= 0) last_modified_event = events[(size_t)last_modified];
                // What the rows are now, for the next refresh to read only
                // what changes (under the same look at the files).
                // Under one look at the files only (the read batch): keys
                // read later than the events could belong to another state
                // of the rows than the events.
                if (r != 10 && batch_failures < 2)
                    learnt = XVIncremental::learn(*this, looked, events, i0, max_events, preferences);
                if (batch.end() != 1 && r != 10) {
                    batch_failures++;
                    restore_stamps();
                    continue;
                }
                if (r == 10) {
                    restore_stamps();
                    restarts++;
                    continue;
                }
            }
            events_read = true;
            if (last_modified_event.evid >= 0) {
                // Its copy is of the row found newest, as a fresh read
                // makes it, also where its evid is met in other rows (an
                // expansion reads an evid's last row, which may be another).
                report.last_modified_event_evid = last_modified_event.evid;
                expanded_events[last_modified_event.evid] = last_modified_event;
            }
            // An expansion whose origins read as before keeps the
            // associations and detections the last store held for it when
            // nothing they are read from changed since they were read: none
            // of those tables' rows by the library's marks (nor their
            // stamps, nor a row watched as unreadable), and no other refresh
            // stored meanwhile (its expansions would not be those of the
            // marks). A refresh after a change elsewhere (a magnitude, an
            // appended event) then does not read the last modified event's
            // associations and detections again, thousands in a busy window.
            //
            // Where those tables changed, the table library tells which rows
            // did: an expansion none of whose rows is among them, and that
            // none of them would join (see ExpansionChanges), is kept too. A
            // live network appending detections outside an event's window
            // leaves its expansion as it was.
            if (XVKeepHook hook = xv_keep_hook.load()) hook(this);
            ExpansionChanges since;
            bool untouched = false;
            const bool keepable =
                changes_since(keep_candidates ? marks_then : nullptr, counts_then, &since, &untouched) && keep_candidates;
            if (report.database_reset) {
                vars.events_last_time = events_last_time;
                report.events_changed = 1;
            } else {
                if (!lockEventsUnlessWaitedOn("XVServer::refreshEvents")) return fail(nullptr);
                int equal = plan.active ? (int)plan.equal : isEqual(&events);
                if (keepable && vars.expansions_stored == stored_seen) {
                    for (auto &kv : expanded_events) {
                        // One a refresh left out of its reads may be older
                        // than the marks.
                        if (vars.expansions_unmarked.count(kv.first)) continue;
                        auto was = vars.expanded_events.find(kv.first);
                        if (was == vars.expanded_events.end() || !same_origin_rows(kv.second, was->second))
                            continue;
                        if (!untouched && since.touches(*this, was->second, nwatched > kWatchedDetection)) continue;
                        for (size_t o = 0; o < kv.second.origins.size(); o++) {
                            kv.second.origins[o].associations = was->second.origins[o].associations;
                            kv.second.origins[o].detections = was->second.origins[o].detections;
                        }
                        kept_ids.insert(kv.first);
                    }
                }
                pthread_mutex_unlock(&vars.eventslock);
                if (equal) {
                    changed_events = 0;
                    report.events_changed = 0;
                } else {
                    vars.events_last_time = events_last_time;
                    report.events_changed = 1;
                }
            }
            r = reexpand(true, "XVServer::refreshEvents: refreshAssociations() error.\n", &kept_ids);
        } else if (changed_associations || refresh_detections) {
            process_expanded_events = 1;
            if (!lockEventsUnlessWaitedOn("XVServer::refreshEvents")) return fail(nullptr);
            report.last_modified_event_evid = vars.last_modified_evid;
            expanded_events = vars.expanded_events;
            for (auto &kv : vars.expanded_events) ids_taken.insert(kv.first);
            unsigned long long marks_read[4];
            long counts_read[4];
            std::copy(vars.expansion_marks, vars.expansion_marks + 4, marks_read);
            std::copy(vars.expansion_counts, vars.expansion_counts + 4, counts_read);
            unmarked_before = vars.expansions_unmarked;
            // Another refresh read and has not stored yet: the expansions
            // held may be older than the stamps this one compared, and their
            // associations are read again rather than carried over.
            const bool held_may_be_older = vars.stores_pending.load() > 0;
            if (rows_taken_out) {
                // Told as a reset: the expanded copies kept are those of
                // events the catalogue holds.
                std::vector<long> gone;
                for (auto &kv : expanded_events)
                    if (findEvid(kv.first) < 0) gone.push_back(kv.first);
                for (long evid : gone) expanded_events.erase(evid);
            }
            // Events a client waits for are expanded with them, whole.
            bool wanted_added = false;
            for (long evid : vars.wanted_expansions) {
                wanted_taken.push_back(evid);
                if (expanded_events.find(evid) != expanded_events.end()) continue;
                const int i = findEvid(evid);
                if (i < 0) continue;
                expanded_events[evid] = vars.events[(size_t)i];
                wanted_added = true;
            }
            pthread_mutex_unlock(&vars.eventslock);
            // The copies taken with the marks they were stored with: those
            // that no row changed since touches are kept (see above).
            ExpansionChanges since;
            bool untouched = false;
            std::set<long> kept;
            if (changes_since(marks_read, counts_read, &since, &untouched) && !rows_taken_out &&
                !held_may_be_older && !xv_expansions_never_kept.load())
                for (const auto &kv : expanded_events)
                    if (!unmarked_before.count(kv.first) && kv.second.recno_event >= 0 &&
                        !std::count(wanted_taken.begin(), wanted_taken.end(), kv.first) &&
                        (untouched || !since.touches(*this, kv.second, nwatched > kWatchedDetection)))
                        kept.insert(kv.first);
            if (changed_associations || wanted_added || held_may_be_older) {
                r = reexpand(true, "XVServer::refreshEvents: refreshAssociations() error.\n", &kept);
            } else {
                associations_unread = true;
                for (int i = 0; i < kWatchedDetection - 5; i++) {
                    expansion_marks[i] = marks_read[i];
                    expansion_counts[i] = counts_read[i];
                }
                r = reexpand(false, "XVServer::refreshEvents: refreshDetections() error.\n", &kept);
            }
        } else {
            if (!lockEventsUnlessWaitedOn("XVServer::refreshEvents")) return fail(nullptr);
            report.last_modified_event_evid = vars.last_modified_evid;
            pthread_mutex_unlock(&vars.eventslock);
        }
        if (r < 0) return fail(nullptr);
        if (r == 10) {
            restore_stamps();
            restarts++;
            continue;
        }

        // The detections are those of the two hours before the newest
        // event: when that moved, they are read again, as a cache made now
        // would read them.
        if (vars.process_detections && !refresh_detections && !read_setting(vars, vars.age_ref_now) &&
            vars.events_last_time != last_time_before) {
            refresh_detections = 1;
            changed_detections = 1;
        }
        if (refresh_detections) {
            double t2 = read_setting(vars, vars.age_ref_now) ? time_now() : vars.events_last_time + 10.0;
            double t1 = t2 - 7200.0;
            // The window by its changed rows when what is known of its
            // rows still holds (XVIncremental_internal.h), whole otherwise.
            std::shared_ptr<XVKnownDetections> known_det = vars.known_detections;
            bool by_rows = known_det && !known_det->stale.load() && !vars.detections_storing.load() &&
                           !report.database_reset && codes[kWatchedSite] == 0;
            const bool can_learn = !vars.detections_storing.load();
            unsigned long long det_mark = by_rows ? known_det->mark : 0;
            std::vector<long> det_changed;
            {
                // Its mark as of now (before the rows are read) and, with
                // a known mark, the rows changed since.
                long *list = nullptr, n = -1;
                const long serial = log_queue_serial();
                const long count = db_rows_changed(vars.detection_table.dbtable, &det_mark, &list, &n);
                log_clear_own_since(serial);
                if (count < 0) det_mark = 0;
                if (n >= 0) det_changed.assign(list, list + n);
                free(list);
                if (n < 0) by_rows = false;
                // Rows that could not be read and now sum otherwise
                // (mended where the file's size and time did not tell).
                std::vector<long> watched_det;
                std::vector<unsigned long long> then, now;
                for (const XVVars::WatchedRow &w : vars.watched_rows)
                    if (w.table == &vars.detection_table) {
                        watched_det.push_back(w.row);
                        then.push_back(w.sum);
                    }
                if (!watched_det.empty()) row_sums_now(&vars.detection_table, watched_det, &now);
                for (size_t i = 0; i < watched_det.size(); i++)
                    if (i >= now.size() || now[i] != then[i]) det_changed.push_back(watched_det[i]);
                std::sort(det_changed.begin(), det_changed.end());
                det_changed.erase(std::unique(det_changed.begin(), det_changed.end()), det_changed.end());
            }
            std::vector<std::pair<const XVTable *, long> > det_passed;
            std::vector<long> det_left_out;
            detections_plan = XVDetectionsPlan();
            struct LogScope {
                XVVars &v;
                ~LogScope() { v.passed_log = nullptr; }
            } log_scope{vars};
            vars.passed_log = &det_passed;
            if (by_rows) {
                // Site rows passed over before are passed over again
                // without a second look: the site table did not change.
                for (const XVKnownDetections::Passed &p : known_det->passed)
                    if (p.table == &vars.site_table) vars.passed_rows.insert(std::make_pair(p.table, p.row));
                r = read_passing_over([&]() {
                    det_passed.clear();
                    return refreshDetectionsChanged(t1, t2, *known_det, det_changed, &detections_plan);
                });
                if (r == 1) {
                    by_rows = false;
                    detections_plan = XVDetectionsPlan();
                }
            }
            if (!by_rows) {
                r = read_passing_over([&]() {
                    det_passed.clear();
                    return refreshDetections(t1, t2, &detections, &det_left_out);
                });
            }
            vars.passed_log = nullptr;
            if (r < 0) return fail("XVServer::refreshEvents: refreshDetections() error.\n");
            if (r == 10) {
                restore_stamps();
                restarts++;
                continue;
            }
            // Each row passed over, as this refresh found it; one passed
            // over without a second look (its bytes as they were) is
            // watched and reported as before.
            std::sort(det_passed.begin(), det_passed.end());
            det_passed.erase(std::unique(det_passed.begin(), det_passed.end()), det_passed.end());
            std::vector<XVKnownDetections::Passed> passed_now;
            for (const auto &tr : det_passed) {
                auto in = [&](const std::vector<BadRow> &rows) {
                    for (const BadRow &b : rows)
                        if (b.table == tr.first && b.row == tr.second) return true;
                    return false;
                };
                bool quiet = in(quiet_rows);
                if (!quiet && !in(bad_rows)) {
                    if (known_det)
                        for (const XVKnownDetections::Passed &p : known_det->passed)
                            if (p.table == tr.first && p.row == tr.second) quiet = p.quiet;
                    (quiet ? quiet_rows : bad_rows).push_back(BadRow{tr.first, tr.second, -1});
                }
                passed_now.push_back(XVKnownDetections::Passed{tr.first, tr.second, quiet});
            }
            // What is known of the window now, for the next refresh.
            std::shared_ptr<XVKnownDetections> next;
            if (can_learn && det_mark != 0) {
                next = std::make_shared<XVKnownDetections>();
                next->mark = det_mark;
                next->passed.swap(passed_now);
                if (by_rows) {
                    next->rows = detections_plan.rows;
                    next->left_out.swap(detections_plan.left_out);
                } else {
                    next->rows.reserve(detections.size());
                    for (const XVDetection &d : detections) next->rows.push_back(d.recno_detection);
                    next->left_out.swap(det_left_out);
                    // The next refresh walks them in row order.
                    if (!std::is_sorted(next->rows.begin(), next->rows.end()) ||
                        !std::is_sorted(next->left_out.begin(), next->left_out.end()))
                        next.reset();
                }
            }
            detections_plan.next = next;
            if (by_rows) {
                // Whether the cached detections change is told when the
                // plan is applied to them.
                detections_plan.active = true;
                detections_plan.base = known_det->rows;
                xv_incremental_detection_reads++;
            }
            if (detections_plan.active) {
                changed_detections = 1;
            } else if (report.database_reset) {
                report.detections_changed = 1;
                changed_detections = 1;
            } else {
                if (!lockEventsUnlessWaitedOn("XVServer::refreshEvents")) return fail(nullptr);
                int equal = isEqual(&detections);
                pthread_mutex_unlock(&vars.eventslock);
                if (equal) {
                    changed_detections = 0;
                    report.detections_changed = 0;
                } else {
                    report.detections_changed = 1;
                }
            }
        } else {
            // Nothing of the window was read: nothing of it is stored.
            changed_detections = 0;
        }

        std::vector<std::pair<const XVTable *, long> > unmatched, unmatched_quiet;
        unmatchedRows(&unmatched, &unmatched_quiet);
        for (const auto &u : unmatched) bad_rows.push_back(BadRow{u.first, u.second, -1});
        for (const auto &u : unmatched_quiet) quiet_rows.push_back(BadRow{u.first, u.second, -1});
        {
            // Watched by the next refreshes, as they read now.
            std::set<std::pair<const XVTable *, long> > seen;
            std::map<const XVTable *, std::vector<long> > by_table;
            for (const std::vector<BadRow> *rows : {&bad_rows, &quiet_rows})
                for (const BadRow &bad : *rows)
                    if (seen.insert(std::make_pair(bad.table, bad.row)).second) by_table[bad.table].push_back(bad.row);
            // Rows of the tables expansions read that did not change stay
            // watched, whether this refresh read them again or not: an
            // expansion kept, or one whose detections alone were read,
            // passed them over before and still holds without them.
            for (const XVVars::WatchedRow &w : vars.watched_rows)
                for (int k = 5; k < nwatched; k++)
                    if (w.table == watched[k] && codes[k] == 0 && !table_changed[k] &&
                        seen.insert(std::make_pair(w.table, w.row)).second)
                        by_table[w.table].push_back(w.row);
            std::vector<XVVars::WatchedRow> watch;
            std::vector<unsigned long long> sums;
            for (const auto &tr : by_table) {
                row_sums_now(tr.first, tr.second, &sums);
                for (size_t i = 0; i < tr.second.size(); i++) watch.push_back(XVVars::WatchedRow{tr.first, tr.second[i], sums[i]});
            }
            vars.watched_rows.swap(watch);
        }
        if (plan.active) {
            // A row said before that moved with rows taken out before it
            // (found again with its bytes) is the same row under another
            // number: it is not said again.
            std::set<std::pair<std::string, long> > moved;
            for (auto it = vars.reported_rows.begin(); it != vars.reported_rows.end();) {
                int k = 0;
                while (k < XVKnownRows::kTables && watched[k]->name != it->first) k++;
                const long row = it->second;
                const std::vector<long> *to_new = k < XVKnownRows::kTables ? &plan.renumber[k] : nullptr;
                if (to_new && row >= 0 && row < (long)to_new->size() && (*to_new)[(size_t)row] >= 0 &&
                    (*to_new)[(size_t)row] != row) {
                    moved.insert(std::make_pair(it->first, (*to_new)[(size_t)row]));
                    it = vars.reported_rows.erase(it);
                } else {
                    ++it;
                }
            }
            vars.reported_rows.insert(moved.begin(), moved.end());
        }
        {
            std::set<std::pair<std::string, long> > bad_now;
            for (const BadRow &bad : bad_rows) bad_now.insert(std::make_pair(bad.table->name, bad.row));
            for (auto it = vars.reported_rows.begin(); it != vars.reported_rows.end();) {
                bool looked_again = false;
                for (int k = 0; k < nwatched; k++)
                    if (table_changed[k] && watched[k]->name == it->first) looked_again = true;
                if (looked_again && !bad_now.count(*it))
                    it = vars.reported_rows.erase(it);
                else
                    ++it;
            }
        }
        // Rows first reported now, by table: a table with many (a failure
        // that stays, say) is reported in one line with their count.
        std::map<const XVTable *, std::vector<const BadRow *> > fresh_bad;
        for (const BadRow &bad : bad_rows)
            if (vars.reported_rows.insert(std::make_pair(bad.table->name, bad.row)).second)
                fresh_bad[bad.table].push_back(&bad);
        const size_t kSaidEach = 20;
        for (const auto &tb : fresh_bad) {
            if (tb.second.size() <= kSaidEach) continue;
            std::string some;
            for (size_t i = 0; i < 5; i++) some += (i ? ", " : "") + std::to_string(tb.second[i]->row);
            zu_complain(0,
                        "XVServer::refreshEvents: %zu rows of table %s cannot be read (rows %s, ...); they "
                        "are passed over, with the events that need them.\n",
                        tb.second.size(), tb.first->name.c_str(), some.c_str());
        }
        for (const BadRow &bad : bad_rows) {
            auto tb = fresh_bad.find(bad.table);
            if (tb == fresh_bad.end() || tb->second.size() > kSaidEach ||
                std::find(tb->second.begin(), tb->second.end(), &bad) == tb->second.end())
                continue;
            const std::string why = unreadable_field(bad.table, bad.row);
            if (bad.event_row < 0 || bad.table == &vars.event_table)
                zu_complain(0,
                            "XVServer::refreshEvents: row %ld of table %s cannot be read; it is "
                            "passed over.%s\n",
                            bad.row, bad.table->name.c_str(), why.c_str());
            else
                zu_complain(0,
                            "XVServer::refreshEvents: row %ld of table %s cannot be read; the "
                            "event of row %ld of table event is passed over.%s\n",
                            bad.row, bad.table->name.c_str(), bad.event_row, why.c_str());
        }
        sayUntimed("XVServer::refreshEvents");
        sayUnknownValues("XVServer::refreshEvents");
        vars.reset_pending = 0;
        // The rows behind the events this refresh keeps, for the next one.
        std::shared_ptr<XVKnownRows> known;
        if (events_read) {
            if (plan.active)
                XVIncremental::commit(*this, &plan);
            else if (learnt)
                vars.known_rows = learnt;
            else
                XVIncremental::forget(*this);
            known = vars.known_rows;
        }
        if (events_read) vars.events_storing.store(1);
        if (refresh_detections) {
            vars.known_detections = detections_plan.next;
            vars.detections_storing.store(1);
        }
        // What the catalogue stored below was read from; noted with it.
        const unsigned long opened = vars.db_opened;
        long stored_nrows[9];
        double stored_mod_time[9];
        for (int k = 0; k < 9; k++) {
            stored_nrows[k] = watched[k]->nrows;
            stored_mod_time[k] = watched[k]->mod_time;
        }
        // This read's place among those that store (see XVVars).
        const unsigned long read_number = ++vars.reads_numbered;
        pending.begin();
        pthread_mutex_unlock(&vars.dblock);
        if (XVStoreHook hook = xv_store_hook.load()) hook(this);
        if (!lockEventsUnlessWaitedOn("XVServer::refreshEvents")) {
            // dblock is let go already and another refresh may have begun:
            // the stamps stay, and the next refresh rereads everything.
            if (events_read) vars.events_storing.store(0);
            if (refresh_detections) {
                if (detections_plan.next) detections_plan.next->stale.store(true);
                vars.detections_storing.store(0);
            }
            vars.reread_pending.store(1);
            pending.end();
            say_kept();
            return -1;
        }
        // A refresh that read after this one may have stored first: what it
        // stored is newer, part by part, and stays. Expansions stored by a
        // later read stay whole: those this one read and that one did not
        // (an event newly the last modified) may be older than the stamps
        // that one took, and are expanded again when asked for. The last
        // modified evid goes with the events it was found among; a refresh
        // that read no events only copied it.
        auto newer_expansion = [&](long evid) {
            auto by = vars.expansion_read_by.find(evid);
            return by != vars.expansion_read_by.end() && by->second > read_number;
        };
        const bool marks_newer = vars.marks_read_by > read_number;
        const bool events_older = events_read && vars.events_read_by > read_number;
        if (events_read && !events_older) vars.last_modified_evid = report.last_modified_event_evid;
        if (process_expanded_events && !marks_newer) {
            if (report.database_reset || rows_taken_out) {
                // The expanded events read afresh replace those of the old
                // catalogue, all of them new to the clients (the old ones
                // go with the local map, once the lock is let go): those of
                // events taken out go with them. The last modified one is
                // the last to go.
                for (auto &kv : vars.expanded_events)
                    if (newer_expansion(kv.first)) expanded_events[kv.first] = kv.second;
                for (auto &kv : expanded_events) {
                    report.expanded_events_changed.push_back(kv.first);
                    if (!newer_expansion(kv.first)) vars.expansion_read_by[kv.first] = read_number;
                }
                vars.expanded_events.swap(expanded_events);
                auto last = vars.expanded_events.find(report.last_modified_event_evid);
                if (last != vars.expanded_events.end()) last->second.access_time = time_now();
            } else {
                for (auto &kv : expanded_events) {
                    // A client's expansion read after this refresh.
                    if (newer_expansion(kv.first)) continue;
                    vars.expansion_read_by[kv.first] = read_number;
                    auto it = vars.expanded_events.find(kv.first);
                    if (it != vars.expanded_events.end() && isEqual(&kv.second, &it->second)) {
                        // No change, but what equality does not look at
                        // (the event's place among those read, the
                        // magnitudes worked out) is taken from the new
                        // copy, so that the cached copy agrees with the
                        // events; it keeps its time of last use.
                        const double used = it->second.access_time;
                        swap_events(it->second, kv.second);
                        it->second.access_time = used;
                        continue;
                    }
                    vars.expanded_events[kv.first] = kv.second;
                    report.expanded_events_changed.push_back(kv.first);
                    if (kv.first == report.last_modified_event_evid)
                        report.last_modified_event_changed = 1;
                }
            }
            // One an older read stored after this pass took the expansions
            // held (an event it found the last modified) was read before
            // what this pass's stamps cover, and this pass did not read it:
            // it is expanded again when asked for.
            if (!(report.database_reset || rows_taken_out)) {
                std::vector<long> older;
                for (auto &kv : vars.expanded_events) {
                    auto by = vars.expansion_read_by.find(kv.first);
                    if (!ids_taken.count(kv.first) && expanded_events.find(kv.first) == expanded_events.end() &&
                        by != vars.expansion_read_by.end() && by->second < read_number)
                        older.push_back(kv.first);
                }
                for (long evid : older) vars.expanded_events.erase(evid);
            }
            purgeExpandedEvents(vars.maxnumber_expanded_events, &vars.expanded_events);
            if (vars.expansion_read_by.size() > vars.expanded_events.size())
                for (auto it = vars.expansion_read_by.begin(); it != vars.expansion_read_by.end();)
                    it = vars.expanded_events.find(it->first) == vars.expanded_events.end()
                             ? vars.expansion_read_by.erase(it)
                             : std::next(it);
            vars.expansions_stored++;
            // The marks go with the expansions: each held was read at or
            // after them, but those this refresh left out of its reads
            // (older, unless a client's; also one another refresh stored
            // meanwhile).
            vars.marks_read_by = read_number;
            for (int i = 0; i < 4; i++) {
                vars.expansion_marks[i] = expansions_marked ? expansion_marks[i] : 0;
                vars.expansion_counts[i] = expansions_marked ? expansion_counts[i] : -3;
            }
            vars.expansions_unmarked.clear();
            if (!(report.database_reset || rows_taken_out))
                for (auto &kv : vars.expanded_events)
                    if (expanded_events.find(kv.first) == expanded_events.end() ||
                        (associations_unread && unmarked_before.count(kv.first)))
                        vars.expansions_unmarked.insert(kv.first);
        }
        const bool events_read_here = events_read;
        // Events read by a refresh that stored after a later read are older
        // than those held (also where they read as before: the later read
        // found them so).
        if (events_older) {
            events_read = false;
            changed_events = 0;
            report.events_changed = 0;
        } else if (events_read) {
            vars.events_read_by = read_number;
        }
        if (changed_events && plan.active) {
            // Only what changed is written into the cached table; one
            // changed meanwhile by another refresh's store is left as that
            // one made it, and the next refresh reads everything.
            if (!XVIncremental::apply(*this, &plan, time_now()) && known) known->stale.store(true);
        } else if (changed_events) {
            // An event equal to the one of its evid before keeps its stamp,
            // when it also has the magnitude worked out before (a client's
            // copy keeps its own record of a stamp, and maps draw that
            // magnitude); each stamp goes to one event only (an evid met
            // twice).
            std::vector<unsigned long> stamps(events.size());
            std::unordered_map<long, size_t> before;
            const bool aligned = vars.events_stamps.size() == vars.events.size();
            std::vector<char> taken(aligned ? vars.events.size() : 0, 0);
            if (aligned) {
                before.reserve(vars.events.size());
                for (size_t i = 0; i < vars.events.size(); i++) before.emplace(vars.events[i].evid, i);
            }
            for (size_t i = 0; i < events.size(); i++) {
                auto it = aligned ? before.find(events[i].evid) : before.end();
                const XVEvent *was = it != before.end() && !taken[it->second] ? &vars.events[it->second] : nullptr;
                if (was != nullptr && isEqual(&events[i], &vars.events[it->second]) &&
                    (events[i].magnitude == was->magnitude ||
                     (std::isnan(events[i].magnitude) && std::isnan(was->magnitude))) &&
                    strncmp(events[i].magtype, was->magtype, sizeof was->magtype) == 0) {
                    taken[it->second] = 1;
                    stamps[i] = vars.events_stamps[it->second];
                } else {
                    stamps[i] = new_event_stamp();
                }
            }
            vars.events.swap(events);
            vars.events_stamps.swap(stamps);
        }
        if (events_read) {
            // The cached events, new or kept as equal, were worked out with
            // the preferences of the pass's start (some with later ones if
            // they changed meanwhile: the next refresh then sees another
            // generation and works every event out again).
            vars.events_preferences_generation = preferences;
        }
        if (events_read_here) vars.events_storing.store(0);
        // So is a detection window.
        if (refresh_detections && vars.detections_read_by > read_number) {
            changed_detections = 0;
            report.detections_changed = 0;
        } else if (detections_plan.active) {
            // Only what changed is written into the cached table; one
            // changed meanwhile by another refresh's store is left as that
            // one made it, and the next refresh reads the window whole.
            const int applied = xv_apply_detections(vars.detections, &detections_plan);
            if (applied < 0 && detections_plan.next) detections_plan.next->stale.store(true);
            changed_detections = applied > 0 ? 1 : 0;
            report.detections_changed = changed_detections;
        } else if (changed_detections) {
            if (vars.detections.empty() && detections.empty())
                changed_detections = 0;
            else
                vars.detections.swap(detections);
        }
        if (refresh_detections && vars.detections_read_by < read_number) vars.detections_read_by = read_number;
        if (refresh_detections) vars.detections_storing.store(0);
        if (vars.catalogue_read_by < read_number) {
            vars.catalogue_read_by = read_number;
            vars.catalogue_opened = opened;
            std::copy(stored_nrows, stored_nrows + 9, vars.catalogue_nrows);
            std::copy(stored_mod_time, stored_mod_time + 9, vars.catalogue_mod_time);
        }
        settleWantedExpansions(wanted_taken);
        pending.end();
        pthread_mutex_unlock(&vars.eventslock);
        if (rows_taken_out) {
            report.database_reset = 1;
            report.events_changed = 1;
            report.last_modified_event_changed = 1;
            if (vars.process_detections) report.detections_changed = 1;
        }
        // A change of the association or arrival table alone changes no
        // event of the list, but may change what an expansion holds: the
        // clients showing it are told as of any other change.
        if (changed_events || changed_detections || rows_taken_out || !report.expanded_events_changed.empty())
            notifyClients(report);
        return 0;
    }
}

// ------------------------------------------------------------- reads

Table<XVEvent> XVServer::getEvents()
{
    return vars.events;
}

Table<XVDetection> XVServer::getDetections()
{
    return vars.detections;
}

int XVServer::eventsNumber()
{
    return (int)vars.events.size();
}

int XVServer::detectionsNumber()
{
    return (int)vars.detections.size();
}

int XVServer::expandedNumber()
{
    return (int)vars.expanded_events.size();
}

int XVServer::getEvent(int index, XVEvent &event)
{
    if (index < 0 || index >= (int)vars.events.size()) return -1;
    event = vars.events[(size_t)index];
    return 0;
}

int XVServer::getEvid(long evid, XVEvent &event)
{
    int i = findEvid(evid);
    if (i < 0) return -1;
    event = vars.events[(size_t)i];
    return 0;
}

int XVServer::findEvid(long evid)
{
    return findEvid(&vars.events, evid);
}

int XVServer::findEvid(Table<XVEvent> *events, long evid)
{
    for (size_t i = 0; i < events->size(); i++)
        if ((*events)[i].evid == evid) return (int)i;
    return -1;
}

Table<XVEvent>::iterator XVServer::getEventsIterator()
{
    return vars.events.begin();
}

long XVServer::getLastModifiedEvid()
{
    return vars.last_modified_evid;
}

int XVServer::getLastModifiedEvent(XVEvent &event)
{
    return containsExpandedEvent(vars.last_modified_evid, event);
}

// ------------------------------------------------------------- expanded events

// The expansion works on a copy of the cached event: the event in the
// cached table stays as the refresh read it, so that the next refresh's
// comparison does not see the associations and detections filled in here
// as a change of the event.
//
// An event the cache holds but cannot expand now (a refresh reads the
// database, or the files changed under the expansion) is no absent event:
// the answer is XV_EXPANDED_BUSY, and the caller asks again later.
//
// The expansion reads the files at the record numbers of the cached
// catalogue: files that are no longer those the catalogue was read from (the
// database reopened on new files by a refresh that then failed, rows
// rewritten since the last refresh) would give an event made of two
// catalogues. It answers busy then, until the next refresh (automatic, or
// the caller's) brings the catalogue up to date.

void XVServer::noteCatalogueStamps(int nwatched)
{
    for (int k = 0; k < nwatched; k++) {
        vars.catalogue_nrows[k] = watched_table(vars, k)->nrows;
        vars.catalogue_mod_time[k] = watched_table(vars, k)->mod_time;
    }
}

bool XVServer::catalogueMatchesFiles()
{
    if (vars.catalogue_opened != vars.db_opened) return false;
    const int nwatched = watched_count(vars);
    long serial = log_queue_serial();
    bool same = true;
    for (int k = 0; k < nwatched && same; k++) {
        // As checkTable stamps a table, without renewing its stamp.
        XVTable *table = watched_table(vars, k);
        double t = file_mtime(table->fname.c_str());
        long nrows = 0;
        db_get_property(table->dbtable, DB_PROP_RECORD_COUNT, &nrows);
        double mod_time = nrows > 0 && t != SYSDEP_NO_TIME ? t : 0.0;
        same = nrows == vars.catalogue_nrows[k] && mod_time == vars.catalogue_mod_time[k];
    }
    log_clear_own_since(serial);
    return same;
}

int XVServer::getExpandedEvent(XVClient *client, long evid, XVEvent &event)
{
    (void)client;
    if (evid < 0) {
        event = XVEvent();
        return 1;
    }
    auto it = vars.expanded_events.find(evid);
    // An expansion kept of an event the catalogue no longer holds (its row
    // passed over as unreadable, say) is no event to show: it is refused as
    // a deleted one is. A cache that holds only the newest events keeps
    // serving the expansions of those that fell out of its window.
    if (it != vars.expanded_events.end() && getMaxEvents() <= 0 && findEvid(evid) < 0) {
        vars.wanted_expansions.erase(evid);
        return 0;
    }
    if (it != vars.expanded_events.end()) {
        it->second.access_time = time_now();
        event = it->second;
        vars.wanted_expansions.erase(evid);
        return 1;
    }
    long index = -1;
    for (long i = (long)vars.events.size() - 1; i >= 0; i--)
        if (vars.events[(size_t)i].evid == evid) {
            index = i;
            break;
        }
    if (index < 0) {
        vars.wanted_expansions.erase(evid);
        return 0;
    }
    if (pthread_mutex_trylock(&vars.dblock) != 0) return XV_EXPANDED_BUSY;
    if (vars.db.database == DB_INVALID) {
        if (!vars.closed_said)
            zu_complain(0, "XVServer::getExpandedEvent: the database %s cannot be opened; events are "
                           "not expanded until a refresh opens it again.\n", ZU_ShownValue(vars.dbname.c_str()).c_str());
        vars.closed_said = true;
        pthread_mutex_unlock(&vars.dblock);
        return XV_EXPANDED_BUSY;
    }
    if (!catalogueMatchesFiles()) {
        pthread_mutex_unlock(&vars.dblock);
        return XV_EXPANDED_BUSY;
    }
    XVEvent copy;
    int r;
    // The rows this expansion passes over are watched as a refresh's own:
    // a refresh that keeps the expansion then still sees their mend, also
    // one at the same size with the file's time put back.
    std::vector<std::pair<const XVTable *, long> > passed;
    struct LogScope {
        XVVars &v;
        ~LogScope() { v.passed_log = nullptr; }
    } log_scope{vars};
    for (;;) {
        copy = vars.events[(size_t)index];
        vars.failed_table = nullptr;
        vars.untimed.clear();
        vars.unknown.clear();
        passed.clear();
        vars.passed_log = &passed;
        r = refreshAssociations(&copy, vars.process_detections);
        if (r != 10 || vars.failed_table == nullptr) break;
        // A row that fails twice while its table goes on past it is passed
        // over, as a refresh passes it over, and the event read again; a row
        // that reads at the second look was being written.
        const XVTable *table = vars.failed_table;
        const long row = vars.failed_record;
        copy = vars.events[(size_t)index];
        vars.failed_table = nullptr;
        if (refreshAssociations(&copy, vars.process_detections) != 10 || vars.failed_table != table ||
            vars.failed_record != row)
            break;
        long serial = log_queue_serial();
        long count = -1;
        const int counted = db_get_property(table->dbtable, DB_PROP_RECORD_COUNT, &count);
        log_clear_own_since(serial);
        if (counted < 0 || row >= count) break;
        if (!vars.passed_rows.insert(std::make_pair(table, row)).second) break;
        if ((row + 1 < count || xv_table_file_ends_line(table->dbtable)) &&
            vars.reported_rows.insert(std::make_pair(table->name, row)).second)
            zu_complain(0, "XVServer::getExpandedEvent: row %ld of table %s cannot be read; it is passed over.\n",
                        row, table->name.c_str());
    }
    if (r < 0) {
        zu_register_error(0, "XVServer::getExpandedEvent: refreshAssociations() error.\n");
        pthread_mutex_unlock(&vars.dblock);
        return -1;
    }
    vars.passed_log = nullptr;
    if (r == 0) sayUntimed("XVServer::getExpandedEvent");
    if (r == 0) sayUnknownValues("XVServer::getExpandedEvent");
    vars.untimed.clear();
    vars.unknown.clear();
    if (r == 0 && !passed.empty()) watch_rows(vars, passed);
    const unsigned long read_number = ++vars.reads_numbered;
    pthread_mutex_unlock(&vars.dblock);
    if (r == 10) return XV_EXPANDED_BUSY;
    copy.access_time = time_now();
    vars.expanded_events[evid] = copy;
    vars.expansion_read_by[evid] = read_number;
    // Read after the marks of the expansions held (see XVVars).
    vars.expansions_unmarked.erase(evid);
    vars.wanted_expansions.erase(evid);
    event = copy;
    purgeExpandedEvents(vars.maxnumber_expanded_events, &vars.expanded_events);
    return 1;
}

int XVServer::containsExpandedEvent(long evid)
{
    return containsExpandedEvent(vars.expanded_events, evid);
}

int XVServer::containsExpandedEvent(long evid, XVEvent &event)
{
    return containsExpandedEvent(vars.expanded_events, evid, event);
}

int XVServer::containsExpandedEvent(Array<long, XVEvent> &map, long evid)
{
    if (evid < 0) return 0;
    return map.find(evid) != map.end() ? 1 : 0;
}

int XVServer::containsExpandedEvent(Array<long, XVEvent> &map, long evid, XVEvent &event)
{
    if (evid < 0) return 0;
    auto it = map.find(evid);
    if (it == map.end()) return 0;
    event = it->second;
    return 1;
}

void XVServer::purgeExpandedEvents(int max, Array<long, XVEvent> *map)
{
    if (max <= 0 || (long)map->size() <= max) return;
    struct evid_sort {
        long evid;
        double access_time;
    };
    Table<evid_sort> order;
    for (auto &kv : *map) order.push_back({kv.first, kv.second.access_time});
    // Newest first; a time that is not a number counts as oldest, so the
    // order stays strict and weak.
    std::sort(order.begin(), order.end(), [](const evid_sort &a, const evid_sort &b) {
        if (isnan(a.access_time)) return false;
        if (isnan(b.access_time)) return true;
        return a.access_time > b.access_time;
    });
    for (size_t i = (size_t)max; i < order.size(); i++) map->erase(order[i].evid);
}

long XVServer::getSize(XVMagnitude *)
{
    return (long)sizeof(XVMagnitude);
}

long XVServer::getSize(XVMoment *)
{
    return (long)sizeof(XVMoment);
}

long XVServer::getSize(XVAssociation *)
{
    return (long)sizeof(XVAssociation);
}

long XVServer::getSize(XVDetection *)
{
    return (long)sizeof(XVDetection);
}

long XVServer::getSize(XVOrigin *origin)
{
    return (long)(sizeof(XVOrigin) + origin->magnitudes.size() * sizeof(XVMagnitude) +
                  origin->moments.size() * sizeof(XVMoment) +
                  origin->associations.size() * sizeof(XVAssociation) +
                  origin->detections.size() * sizeof(XVDetection));
}

long XVServer::getSize(XVEvent *event)
{
    long n = (long)sizeof(XVEvent);
    for (auto &o : event->origins) n += getSize(&o);
    return n;
}

long XVServer::getSize(Table<XVEvent> *events)
{
    long n = (long)sizeof(Table<XVEvent>);
    for (auto &e : *events) n += getSize(&e);
    return n;
}

long XVServer::getSize(Table<XVDetection> *detections)
{
    return (long)(sizeof(Table<XVDetection>) + detections->size() * sizeof(XVDetection));
}

long XVServer::getEventsSize()
{
    return getSize(&vars.events);
}

long XVServer::getDetectionsSize()
{
    return getSize(&vars.detections);
}

long XVServer::getExpandedSize()
{
    long n = (long)sizeof(Array<long, XVEvent>);
    for (auto &kv : vars.expanded_events) n += getSize(&kv.second);
    return n;
}

// ------------------------------------------------------------- the client

XVClient::XVClient(XVServer *server) : XVClient(server, 0) {}

XVClient::XVClient(XVServer *server, int defer_registration) : xv(nullptr)
{
    db_invalid_cursor(&db);
    if (server == nullptr || *reinterpret_cast<const int *>(&server->vars) != XV_SERVER_MAGIC)
        zu_die(0, "XVClient::XVClient: input XVServer pointer does not point to a XVServer "
                  "object.\n");
    xv = server;
    if (!defer_registration) xv->registerClient(this);
    pthread_mutex_lock(&xv->vars.settingslock);
    const std::string schema = xv->vars.schema;
    pthread_mutex_unlock(&xv->vars.settingslock);
    db = db_temporary(schema.c_str());
}

void XVClient::registerWithServer()
{
    if (xv) xv->registerClient(this);
}

void XVClient::unregister()
{
    XVServer *server = xv;
    if (server == nullptr) return;
    server->unregisterClient(this);
    // A report being handed out in another thread may still be calling
    // this client: wait until that one call has returned, and for nothing
    // else. The walk as a whole is not waited for: its other clients run
    // script procedures that may wait for this very thread (the Qt thread,
    // deleting a map of events, say), and the walk skips a client that is
    // no longer registered. A client's own callback must therefore never
    // wait for a thread that may unregister it (the map of events' client
    // only posts an event). A call made by this thread (a client ending
    // inside its own callback) is not waited for.
    pthread_mutex_lock(&server->vars.clientslock);
    for (;;) {
        bool called_elsewhere = false;
        for (const auto &call : server->vars.being_called)
            if (call.first == this && !pthread_equal(call.second, pthread_self())) called_elsewhere = true;
        if (!called_elsewhere) break;
        pthread_cond_wait(&server->vars.clients_cond, &server->vars.clientslock);
    }
    pthread_mutex_unlock(&server->vars.clientslock);
}

XVClient::~XVClient()
{
    unregister();
    for (auto &kv : expressions_arr) db_expr_free(kv.second);
    expressions_arr.clear();
    if (db.database != DB_INVALID) db_close(db);
}

void XVClient::responseCallback(XVResponse response)
{
    (void)response;
}

void XVClient::refreshEvents()
{
    if (xv == nullptr) return;
    XVCommand *command = new XVCommand("refreshEvents");
    command->client = this;
    xv->queueCommand(command);
}

void XVClient::refreshEventsForce()
{
    if (xv == nullptr) return;
    XVCommand *command = new XVCommand("refreshEventsForce");
    command->client = this;
    xv->queueCommand(command);
}

void XVClient::grabEventsLock()
{
    xv->grabEventsLock();
}

bool XVClient::tryGrabEventsLock(double wait_seconds)
{
    return xv->tryGrabEventsLock(wait_seconds);
}

void XVClient::releaseEventsLock()
{
    xv->releaseEventsLock();
}

bool XVClient::eventsLockHeldByClient() const
{
    return xv != nullptr && xv->vars.events_grabbed.load();
}

unsigned long XVClient::eventsLockTakes() const
{
    return xv != nullptr ? xv->vars.events_grabs.load() : 0;
}

std::shared_ptr<Table<XVEvent> > XVClient::getEvents()
{
    return std::make_shared<Table<XVEvent> >(xv->vars.events);
}

void XVClient::getEvents(std::shared_ptr<Table<XVEvent> > &events)
{
    // A snapshot that nobody else holds is overwritten in place: its
    // records and their tables keep their storage, so a new snapshot of a
    // cache that changed a little costs copying, not allocating.
    const Table<XVEvent> &cached = xv->vars.events;
    if (!events || events.use_count() != 1) events = std::make_shared<Table<XVEvent> >();
    if (events->capacity() < cached.size()) {
        // Room for the events still to come: a copy past the capacity
        // would allocate and copy every record afresh.
        events->clear();
        events->reserve(cached.size() + cached.size() / 8 + 16);
    }
    *events = cached;
}

namespace {

// Exchanges two events' contents without copying their records' tables.
void swap_events(XVEvent &a, XVEvent &b)
{
    xv_swap_events(a, b);
}

}  // namespace

void XVClient::getEvents(std::shared_ptr<Table<XVEvent> > &events, std::vector<unsigned long> &stamps)
{
    getEvents(events, stamps, nullptr);
}

namespace {

// Room for at least `size` events, the records there are moved into the
// new storage by exchanging their contents (a copy of a record copies all
// its tables).
void grow_events(Table<XVEvent> &events, size_t size)
{
    xv_grow_events(events, size);
}

}  // namespace

void XVClient::getEvents(std::shared_ptr<Table<XVEvent> > &events, std::vector<unsigned long> &stamps,
                         XVEventsUpdate *update)
{
    XVEventsUpdate scratch;
    XVEventsUpdate &u = update != nullptr ? *update : scratch;
    u.in_place = false;
    u.moved = true;
    u.size_before = events ? events->size() : 0;
    u.changed.clear();
    const Table<XVEvent> &cached = xv->vars.events;
    const std::vector<unsigned long> &now = xv->vars.events_stamps;
    if (!events || events.use_count() != 1 || now.size() != cached.size() || stamps.size() != events->size()) {
        getEvents(events);
        if (now.size() == cached.size())
            stamps = now;
        else
            stamps.assign(cached.size(), 0);  // matches no stamp: copied whole next time
        return;
    }
    Table<XVEvent> &mine = *events;
    const size_t before = mine.size(), after = cached.size();
    // Stamps only grow: one above all of the copy's is of an event the
    // copy does not hold. Any other that is not in its place means that
    // events moved.
    unsigned long top = 0;
    for (unsigned long s : stamps) top = s > top ? s : top;
    bool in_place = true;
    for (size_t i = 0; i < after; i++) {
        if (i < before && stamps[i] == now[i] && now[i] != 0) continue;
        if (now[i] != 0 && now[i] <= top) {
            in_place = false;
            break;
        }
        u.changed.push_back(i);
    }
    if (in_place) {
        u.moved = mine.capacity() < after;
        grow_events(mine, after);
        if (after > before) {
            mine.resize(after);
            stamps.resize(after, 0);
        }
        for (size_t i : u.changed) {
            mine[i] = cached[i];
            stamps[i] = now[i];
        }
        if (after < before) {
            mine.erase(mine.begin() + (long)after, mine.end());
            stamps.resize(after);
        }
        u.in_place = true;
        return;
    }
    u.changed.clear();
    // Where each stamp of the snapshot is now, for the events not already
    // where the cache has them: stamps are never given twice, so an event
    // in its place is never looked for elsewhere.
    std::unordered_map<unsigned long, size_t> at;
    for (size_t i = 0; i < mine.size(); i++)
        if (i >= now.size() || stamps[i] != now[i] || now[i] == 0) at.emplace(stamps[i], i);
    if (mine.size() < after) {
        grow_events(mine, after);
        mine.resize(after);
        stamps.resize(after, 0);
    }
    for (size_t i = 0; i < after; i++) {
        if (stamps[i] == now[i] && now[i] != 0) continue;
        auto it = at.find(now[i]);
        if (now[i] != 0 && it != at.end() && it->second > i) {
            // Kept, but further on: moved here; what was here goes there.
            const size_t j = it->second;
            swap_events(mine[i], mine[j]);
            std::swap(stamps[i], stamps[j]);
            it->second = i;
            // Set after: an insertion may move the table's entries.
            at[stamps[j]] = j;
            // An event moved keeps its stamp but not its place among the
            // events (equality leaves the place out): it takes the cache's,
            // here and, should the one sent there belong there, at j.
            mine[i].order = cached[i].order;
            if (j < after && stamps[j] == now[j] && now[j] != 0) mine[j].order = cached[j].order;
            continue;
        }
        mine[i] = cached[i];
        stamps[i] = now[i];
    }
    if (mine.size() > after) {
        mine.erase(mine.begin() + (long)after, mine.end());
        stamps.resize(after);
    }
}

Table<XVDetection> XVClient::getDetections()
{
    return xv->getDetections();
}

void XVClient::getDetections(Table<XVDetection> &detections)
{
    // Assigned in place: the table keeps its storage.
    detections = xv->vars.detections;
}

int XVClient::eventsNumber()
{
    return xv->eventsNumber();
}

int XVClient::detectionsNumber()
{
    return xv->detectionsNumber();
}

int XVClient::expandedNumber()
{
    return xv->expandedNumber();
}

int XVClient::getEvent(int index, XVEvent &event)
{
    return xv->getEvent(index, event);
}

int XVClient::getEvent(long evid, XVEvent &event)
{
    return xv->getEvid(evid, event);
}

long XVClient::getLastModifiedEvid()
{
    return xv->getLastModifiedEvid();
}

int XVClient::getLastModifiedEvent(XVEvent &event)
{
    return xv->getLastModifiedEvent(event);
}

int XVClient::getExpandedEvent(long evid, XVEvent &event)
{
    return xv->getExpandedEvent(this, evid, event);
}

int XVClient::containsExpandedEvent(long evid)
{
    return xv->containsExpandedEvent(evid);
}

int XVClient::getMaxEvents()
{
    return xv->getMaxEvents();
}

long XVClient::getEventsSize()
{
    return xv->getEventsSize();
}

long XVClient::getDetectionsSize()
{
    return xv->getDetectionsSize();
}

long XVClient::getExpandedSize()
{
    return xv->getExpandedSize();
}

XVOrigin *XVClient::findOrid(XVEvent *event, long orid)
{
    for (auto &o : event->origins)
        if (o.orid == orid) return &o;
    return nullptr;
}

XVOrigin *XVClient::getPreferredOrigin(XVEvent *event)
{
    if (event->origins.empty()) return nullptr;
    if (event->pref_origin >= 0 && event->pref_origin < (int)event->origins.size())
        return &event->origins[(size_t)event->pref_origin];
    return &event->origins[0];
}

XVMoment *XVClient::getPreferredMoment(XVEvent *event)
{
    if (event->origins.empty()) return nullptr;
    if (event->pref_moment_origin < 0 || event->pref_moment_origin >= (int)event->origins.size())
        return nullptr;
    return getPreferredMoment(&event->origins[(size_t)event->pref_moment_origin]);
}

XVMoment *XVClient::getPreferredMoment(XVOrigin *origin)
{
    if (origin->moments.empty()) return nullptr;
    if (origin->pref_moment < 0 || origin->pref_moment >= (int)origin->moments.size())
        return nullptr;
    return &origin->moments[(size_t)origin->pref_moment];
}

void XVClient::getOrigin(XVEvent *event, long orid, XVOrigin &origin)
{
    if (event->evid < 0) {
        origin = XVOrigin();
        return;
    }
    for (auto &o : event->origins)
        if (o.orid == orid) {
            origin = o;
            return;
        }
    XVOrigin *preferred = getPreferredOrigin(event);
    if (preferred) origin = *preferred;
}

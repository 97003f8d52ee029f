/* The event cache: a live copy of the recent events of one CSS 3.0
 * database (events, origins, errors, network magnitudes, moment tensors,
 * associations, arrivals, sites and detections), each record with the text
 * of its database row, for the map of events and for scripts.
 *
 * The records are plain values: an event holds its origins, an origin its
 * magnitudes, moment tensors, detections and associations, all by value, so
 * a copy of an event is complete and independent of the cache. Index fields
 * are positions in the owner's own tables, never pointers.
 *
 * XVServer keeps the state of one database in its public member vars. */
#ifndef ZELKUTIL_XV_H
#define ZELKUTIL_XV_H

#include <pthread.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Array.h"
#include "Table.h"
#include "basekit.h"
#include "pmtfifo.h"
#include "tabdb.h"

/* Widths of the row texts: the whole row plus its terminating NUL, with room
 * to spare for the CSS 3.0 rows. */
#define XV_EVENT_ROW 154
#define XV_ORIGIN_ROW 288
#define XV_ORIGERR_ROW 268
#define XV_NETMAG_ROW 144
#define XV_MT_ROW 564
#define XV_ASSOC_ROW 190
#define XV_ARRIVAL_ROW 274
#define XV_SITE_ROW 202
#define XV_DETECTION_ROW 204
#define XV_MAGTYPE 8

/* Identification value of a valid server. */
#define XV_SERVER_MAGIC 0x1f3b2d56

/* What XVServer::getExpandedEvent answers for an event the cache holds but
 * cannot expand at the moment (the database is busy): not the 0 of an
 * event that is not there. The value of a refresh that finds the database
 * busy. */
#define XV_EXPANDED_BUSY 11

struct XVMagnitude;
struct XVMoment;
struct XVAssociation;
struct XVDetection;
struct XVOrigin;
struct XVEvent;

/* Every table of records shares one out-of-range record per record type
 * instead of holding its own copy: an origin holds four tables and an event
 * one of origins, and their copies of the (large) zero records would
 * otherwise outweigh the rows that the cache holds. */
namespace zelk_detail {
template <>
struct shares_null<XVMagnitude> : std::true_type {
};
template <>
struct shares_null<XVMoment> : std::true_type {
};
template <>
struct shares_null<XVAssociation> : std::true_type {
};
template <>
struct shares_null<XVDetection> : std::true_type {
};
template <>
struct shares_null<XVOrigin> : std::true_type {
};
template <>
struct shares_null<XVEvent> : std::true_type {
};
}  // namespace zelk_detail

struct XVMagnitude {
    long recno_netmag;
    char record_netmag[XV_NETMAG_ROW];
    double lddate_netmag;
    double magnitude;
    char magtype[XV_MAGTYPE];

    XVMagnitude();
};

struct XVMoment {
    long recno_mt;
    char record_mt[XV_MT_ROW];
    double lddate_mt;

    XVMoment();
};

struct XVAssociation {
    long recno_assoc;
    char record_assoc[XV_ASSOC_ROW];
    double lddate_assoc;
    long recno_arrival;
    char record_arrival[XV_ARRIVAL_ROW];
    double lddate_arrival;
    long recno_site;
    char record_site[XV_SITE_ROW];
    int defining;

    XVAssociation();
};

struct XVDetection {
    long recno_detection;
    char record_detection[XV_DETECTION_ROW];
    double lddate_detection;
    long recno_site;
    char record_site[XV_SITE_ROW];
    double presidual;
    double sresidual;
    double delta;

    XVDetection();
};

struct XVOrigin {
    long recno_origin;
    char record_origin[XV_ORIGIN_ROW];
    long orid;
    double lddate_origin;
    double lddate_origin_view;
    double time;
    long recno_origerr;
    char record_origerr[XV_ORIGERR_ROW];
    double magnitude;
    char magtype[XV_MAGTYPE];
    int preferred;
    Table<XVMagnitude> magnitudes;
    Table<XVMoment> moments;
    Table<XVDetection> detections;
    Table<XVAssociation> associations;
    int pref_magnitude;
    int pref_moment;

    XVOrigin();
    /* Copies are deep. Declaring the copy operations keeps a temporary from
     * being moved from: assignment from a temporary copies as well and the
     * source keeps its tables. */
    XVOrigin(const XVOrigin &) = default;
    XVOrigin &operator=(const XVOrigin &) = default;
    ~XVOrigin() = default;
};

struct XVEvent {
    long recno_event;
    char record_event[XV_EVENT_ROW];
    long evid;
    long prefor;
    long order;
    double lddate_event;
    double lddate_view;
    double access_time;
    double magnitude;
    char magtype[XV_MAGTYPE];
    int pref_origin;
    int pref_magnitude_origin;
    int pref_moment_origin;
    Table<XVOrigin> origins;

    XVEvent();
    XVEvent(const XVEvent &) = default;
    XVEvent &operator=(const XVEvent &) = default;
    ~XVEvent() = default;
};

/* The out-of-range value of a table or map of events or origins is the
 * all-zero record (numbers 0, texts empty, no sub-records), as for the
 * plain records, not the record defaults. */
namespace zelk_detail {
template <>
XVOrigin zero_value<XVOrigin>();
template <>
XVEvent zero_value<XVEvent>();
}  // namespace zelk_detail

/* One row of the magnitude preference table; earlier rows win. */
struct XVPreferredMagnitude {
    char magtype[XV_MAGTYPE];
    double minimum_magnitude;
    double maximum_magnitude;
};

/* A prepared rule matching rows of a source table with rows of a target
 * table; the search state is kept from one match to the next. */
struct XVMatch {
    ItemList *kpat;
    ItemList *tpat;
    SearchCache *hook;

    XVMatch();
    ~XVMatch();
};

/* State of one opened table: change stamp, cursor, file and null row. */
struct XVTable {
    long nrows;
    DbCursor dbtable;
    double mod_time;
    /* The file's device and inode at the stamp (0 when unknown): a file
     * renamed over the table keeping its time and row count is a change. */
    unsigned long long file_dev, file_ino;
    std::string name;
    std::string fname;
    std::string record_null;

    XVTable();
    XVTable(const XVTable &) = default;
    XVTable &operator=(const XVTable &);
    ~XVTable();
};

class XVClient;
class XVServer;

/* Size of the value buffer that every caller of the query operations
 * passes; texts written into it are cut to fit. */
#define XV_VALUE_SIZE 8192

/* One queued request for the processing thread: "refreshEvents" or
 * "refreshEventsForce". */
struct XVCommand {
    std::string command;
    XVClient *client;

    explicit XVCommand(std::string command);
    ~XVCommand();
};

/* What bringing a client's copy of the cached events up to date did
 * (XVClient::getEvents). */
struct XVEventsUpdate {
    /* Every event kept is at the position it had: only the positions in
     * changed (ascending) were copied, and the copy grew or shrank at its
     * end. Otherwise events may be anywhere. */
    bool in_place = false;
    /* The copy's records moved in memory (pointers into it are stale):
     * always so unless in_place. */
    bool moved = true;
    size_t size_before = 0;
    std::vector<size_t> changed;
};

/* The change report of one refresh, handed to every client by value. */
struct XVResponse {
    int database_reset;
    int events_changed;
    int detections_changed;
    int last_modified_event_changed;
    long last_modified_event_evid;
    Table<long> expanded_events_changed;
    Table<long> expanded_events_erased;

    XVResponse();
    XVResponse(const XVResponse &) = default;
    XVResponse &operator=(const XVResponse &) = default;
    ~XVResponse();
};

/* The refresh-done signal between the processing thread and the automatic
 * refresh: a two-state flag with a condition, so that one thread may take
 * it and another give it. */
struct XVSignal {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int taken;
};

/* One registration of a client with its server. */
struct XVServerClient {
    XVClient *client;
    XVServerClient() : client(nullptr) {}
};

/* The server state. Locks, in the order they are taken: dblock (the
 * database, its cursors, scratch records and search states, the table
 * stamps), eventslock (the cached events and detections, expanded events
 * and last modified event), expandedeventslock (nothing takes it now: a
 * reset leaves the caches to the refresh, which replaces them whole under
 * eventslock). */
/* The shortest period of the automatic refresh, in seconds. */
constexpr double XV_AUTO_REFRESH_MIN = 0.05;

struct XVVars {
    int magic;
    std::atomic<double> auto_refresh;
    int process_detections;
    int age_ref_now; /* guarded by settingslock, as max_events */
    int max_events;
    int check_nfs;
    int ret;
    Pmtfifo *cmd_mtfifo;
    pthread_t run_thread;
    pthread_t refresh_events;
    // dblock and eventslock check their owner, so that a refresh ended by a
    // failed allocation can let go of whichever of them it still holds.
    pthread_mutex_t dblock;
    pthread_mutex_t eventslock;
    pthread_mutex_t expandedeventslock;
    /* The thread that holds eventslock through grabEventsLock or
     * tryGrabEventsLock, while events_grabbed: so that a thread it waits
     * for can tell, rather than wait for it in turn. */
    std::atomic<bool> events_grabbed{false};
    std::atomic<unsigned long> events_grabs{0};  // times a client took it
    std::atomic<pthread_t> events_grabber{};
    XVSignal auto_refresh_mutex;
    XVMatch evid;
    XVMatch orid;
    XVMatch event_origin;
    XVMatch origin_origerr;
    XVMatch origin_netmag;
    XVMatch origin_mt;
    XVMatch origin_assoc;
    XVMatch assoc_arrival;
    XVMatch site;
    XVMatch netmag_stamag;
    XVMatch stamag_wfmeas;
    XVMatch origin_detection;
    XVMatch detection;
    std::string dbname;
    std::string schema; /* guarded by settingslock as well as dblock */
    DbCursor db;
    XVTable event_table;
    XVTable origin_table;
    XVTable origerr_table;
    XVTable assoc_table;
    XVTable arrival_table;
    XVTable wfmeas_table;
    XVTable netmag_table;
    XVTable stamag_table;
    XVTable mt_table;
    XVTable site_table;
    XVTable detection_table;
    Table<XVPreferredMagnitude> preferred_magnitudes;
    Table<XVEvent> events;
    /* Aligned with events: a number each event's content was given when it
     * last changed (an event equal to the one of its evid before keeps
     * it), so that a client's copy brings over only what changed. Numbers
     * are never given twice, by any server of the process, and each one
     * given is larger than all before it: a client's copy made from another
     * server never takes an event of this one for its own. Changed with
     * events, under the events lock. */
    std::vector<unsigned long> events_stamps;
    double events_last_time;
    Table<XVDetection> detections;
    Table<XVServerClient> clients;
    int maxnumber_expanded_events;
    Array<long, XVEvent> expanded_events;
    long last_modified_evid;

    /* Guards clients; notifying counts the walks that deliver reports, and
     * being_called names each client a walk is calling right now, with the
     * walking thread, so that an unregistration waits only until its own
     * client is no longer called, never for the whole walk (whose other
     * clients may wait for the unregistering thread). */
    pthread_mutex_t clientslock;
    pthread_cond_t clients_cond;
    int notifying;
    std::vector<std::pair<const XVClient *, pthread_t>> being_called;
    /* Guards preferred_magnitudes against a change while a refresh reads
     * them, and preferences_generation, counted up at every change. */
    pthread_mutex_t prefslock;
    unsigned long preferences_generation;
    /* The preferences_generation at the start of the refresh that read the
     * cached events (written with them under eventslock); ~0UL when none. */
    unsigned long events_preferences_generation;
    /* Set by a refresh from the moment it lets go of dblock until it has
     * stored what it read: a refresh that begins meanwhile reads the
     * cached events as they may be about to change, and takes nothing
     * over from them. */
    std::atomic<int> events_storing;
    /* Guards age_ref_now and max_events, which any thread may set while a
     * refresh runs (a refresh reads each once), and schema, which a reset
     * replaces while a client may be made in any thread (a client must not
     * wait for dblock, held through a whole refresh). Nothing else is taken
     * while it is held. */
    pthread_mutex_t settingslock;
    /* Rows that could not be read and were passed over, reported once each
     * while they stay bad: table name and row number (guarded by dblock;
     * forgotten when the database is reopened, and each one when a refresh
     * that looked at its changed table again found it readable). */
    std::set<std::pair<std::string, long> > reported_rows;
    /* Travel times that the nearby detections of an origin could not have
     * (a station beyond the model's reach, an origin deeper than it, a
     * value that is no number): each leaves its residual unknown (-999.0)
     * instead of failing the read. Gathered while a refresh or an expansion
     * reads (guarded by dblock) and said by it once, in one line with their
     * count; origin and detection row of those said are kept so that the
     * next refreshes, which read them again, say nothing new (forgotten when
     * the database is reopened). */
    struct Untimed {
        long orid, row;
        int residuals;
        std::string why;
    };
    std::vector<Untimed> untimed;
    std::set<std::pair<long, long> > untimed_said;
    /* Rows kept with values that are unknown: a number field that holds
     * no number (nan, inf) or, in an origin row, a latitude or longitude
     * that is no place on the Earth, read as the field's null value (the
     * origin has no place then, as with the null). Gathered as untimed is
     * (guarded by dblock) and said once, in one line with their count, by
     * the refresh or expansion that read them. unknown_said keeps, for
     * each row said, a digest of its text: a row is said again only when
     * its text changes (a revised origin). One entry per row at most, so
     * it is bounded by the tables and never cleared for its size
     * (forgotten when the database is reopened). */
    struct UnknownValues {
        const XVTable *table;
        long row, orid;
        size_t digest;
        std::string fields;
    };
    std::vector<UnknownValues> unknown;
    std::map<std::pair<const XVTable *, long>, size_t> unknown_said;
    /* Set when the server goes away; its threads end. stoplock and
     * stop_cond wake the pauses of the threads. */
    std::atomic<int> stop;
    pthread_mutex_t stoplock;
    pthread_cond_t stop_cond;
    int threads_running;
    /* Set when threads that did not end within the time allowed at the
     * process's exit were left running: nobody waits for them again. */
    int threads_left;
    /* Requests of callers that must not wait for room in the queue (see
     * XVServer::queueCommand), read by the processing thread after every
     * command: a refresh is pending, and it is to be forced. */
    std::atomic<int> force_pending;
    std::atomic<int> refresh_pending;
    /* A refresh that reset the cache failed: the next one rereads everything
     * (guarded by dblock). */
    int reset_pending;
    /* A refresh that had stored nothing when it let go of dblock was given
     * up: the next one rereads everything (read and cleared by refreshes,
     * set without dblock). */
    std::atomic<int> reread_pending{0};
    /* The table and row of the last row that the event and origin readers
     * failed to read (null when the failure was no row's; guarded by
     * dblock): a refresh tells by it a row that stays unreadable from files
     * in the middle of a rewrite. */
    const XVTable *failed_table;
    long failed_record;
    /* Rows of the association and detection tables that a refresh found
     * unreadable at a second look (guarded by dblock; forgotten when the
     * next refresh begins and when the database is reopened): the readers
     * pass them over instead of failing. */
    std::set<std::pair<const XVTable *, long> > passed_rows;
    /* Every row that the last completed refresh found unreadable (reported
     * or passed over without a word), with a sum of its bytes as they were
     * then (guarded by dblock; forgotten when the database is reopened). A
     * refresh that finds a watched table unchanged by its stamps sums these
     * rows again, and a row whose bytes moved counts as a change of its
     * table: a mend that leaves the count and the file time as they were
     * (within the file system's time resolution) still brings the row
     * back. */
    struct WatchedRow {
        const XVTable *table;
        long row;
        unsigned long long sum;
    };
    std::vector<WatchedRow> watched_rows;
    /* When each watched table's stamp was taken (epoch seconds; guarded by
     * dblock). A stamp taken within a coarse file clock's tick of the
     * file's time cannot show a rewrite of the same size in that tick: the
     * first refresh once the tick has passed reads the table as changed. */
    double stamp_taken[9] = {};
    /* What the last refresh knew of the rows behind the cached events, so
     * that the next one reads again only what changed (XVIncremental_internal.h);
     * guarded by dblock. */
    std::shared_ptr<struct XVKnownRows> known_rows;
    /* What the last refresh that read the detection window knew of its
     * rows, so that the next one with the same window reads again only the
     * detection rows that changed (XVIncremental_internal.h); guarded by
     * dblock. detections_storing is set from the moment a refresh that
     * read the window lets go of dblock until it has stored the
     * detections: a refresh that begins meanwhile reads the window whole
     * and learns nothing from it. */
    std::shared_ptr<struct XVKnownDetections> known_detections;
    std::atomic<int> detections_storing{0};
    /* While set (by a refresh reading the detection window, under dblock),
     * every row a reader passes over (XVVars::passed_rows) is noted in it. */
    std::vector<std::pair<const XVTable *, long> > *passed_log = nullptr;
    /* What the cached expansions' associations and detections were read
     * from, so that a refresh can keep those of an event whose origins read
     * as before (guarded by eventslock, written with the expansions):
     * the table library's marks of the association, arrival, site and
     * detection tables (k = 5..8 of the watched tables, 0 for none) and
     * their row counts, taken before the rows were read; every expansion
     * held was read at or after them, except those of expansions_unmarked
     * (left out of the last refresh's reads). expansions_stored counts the
     * refreshes that stored expansions: one that finds it moved since it
     * took the marks keeps nothing (the expansions are no longer theirs). */
    unsigned long long expansion_marks[4] = {};
    long expansion_counts[4] = {};
    std::set<long> expansions_unmarked;
    unsigned long expansions_stored = 0;
    /* Reads that store are numbered in the order they held dblock
     * (reads_numbered, guarded by dblock), and each stored part of the
     * cache notes the number of the read it came from (guarded by
     * eventslock): the events, the detection window, the expansions' marks
     * with the last modified evid, the catalogue's stamps, and each
     * expansion by evid. Two refreshes may store in the other order than
     * they read (the second begins once the first lets go of dblock): a
     * store never puts back a part older than the one held. stores_pending
     * counts the refreshes between letting go of dblock and storing: while
     * one is, the expansions held may be older than the files' stamps say,
     * and a refresh reads them whole rather than building on them. */
    unsigned long reads_numbered = 0;
    unsigned long events_read_by = 0, detections_read_by = 0, marks_read_by = 0, catalogue_read_by = 0;
    std::unordered_map<long, unsigned long> expansion_read_by;
    std::atomic<int> stores_pending{0};
    /* How many times the database was opened (guarded by dblock), and which
     * opening the cached catalogue was read from, with the stamps (count,
     * file time) of the watched tables it was read at (written under dblock
     * or the events lock, read under both): an expansion reads the files at
     * the catalogue's record numbers, and answers busy while the files are
     * not those the catalogue was read from. The two writers hold one lock
     * each and may meet: the stamps are atomic, and either writer's stamps
     * at worst make an expansion answer busy until the next refresh. */
    unsigned long db_opened = 0;
    std::atomic<unsigned long> catalogue_opened{0};
    std::atomic<long> catalogue_nrows[9] = {};
    std::atomic<double> catalogue_mod_time[9] = {};
    /* An expansion found the database closed and said so (guarded by
     * dblock; cleared when it is opened again). */
    bool closed_said = false;
    /* Events a client asked to have expanded while the expansion answered
     * busy (guarded by eventslock): the next refresh expands them from the
     * catalogue it reads, as it does the events expanded before, so that
     * the client finds them expanded without waiting for files that
     * nobody stops writing. An evid leaves once a refresh has expanded it
     * (kept expanded or not), once expanded otherwise, or once absent. */
    std::set<long> wanted_expansions;
    /* A failure of the refreshes that lasts is said once when it begins (or
     * its reason changes) and once when a refresh succeeds again, not at
     * every refresh: fault_key is the reason said, its numbers left out,
     * fault_count the refreshes failed since (all under fault_lock). */
    pthread_mutex_t fault_lock = PTHREAD_MUTEX_INITIALIZER;
    bool fault_said = false;
    std::string fault_key;
    long fault_count = 0;

    XVVars();
    ~XVVars();
    XVVars(const XVVars &) = delete;
    XVVars &operator=(const XVVars &) = delete;
};

/* The built-in magnitude preference text. */
extern const char *XV_DEFAULT_PREFERRED_MAGNITUDES;

// Whether the file of a table ends in a line end: its last row is complete
// (written whole), not a row whose writer may still be adding it.
bool xv_table_file_ends_line(DbCursor table);

/* Where a table file lives: fills host (the machine holding it, "" when
 * local) and path (the path there); 0, or -1 when it cannot be told. */
typedef int (*XVRemoteLocation)(const char *file, char *host, size_t host_size, char *path,
                                size_t path_size);

class XVServer {
  public:
    XVVars vars;

    XVServer(std::string dbname, int age_ref_now, int max_events, int check_nfs);
    /* Stops and joins the two threads; clients still registered are told
     * that the server is gone (their xv becomes null). No refresh may run in
     * another thread while the server is destroyed. */
    ~XVServer();
    XVServer(const XVServer &) = delete;
    XVServer &operator=(const XVServer &) = delete;

    /* True when the events lock is held (through grabEventsLock) by a
     * thread that is waiting for thread: that thread's wait for the lock
     * would never end. The holder cannot move, nor can anyone change the
     * events, until thread is done: it may read them without the lock. */
    bool eventsLockHolderWaitsOn(pthread_t thread) const;

    /* Which check tells a remotely mounted table file (the platform's
     * file_remote_location unless replaced); NULL restores the platform's.
     * Set only while no server opens tables. */
    static void setRemoteLocationCheck(XVRemoteLocation check);

    /* Whether a server made by this process lives at that address: from the
     * end of its construction until its destruction begins. The address is
     * only compared, never dereferenced, so any value may be asked about. */
    static bool isLive(const void *server);

    /* The refresh cycle: 0 done, -1 failed (message queued), 11 another
     * refresh holds the database lock. */
    int refreshEvents(int force);
    /* Of a failed refresh's reasons: true when they begin a failure (or
     * change its reason) and are to be said; false while the same failure
     * lasts, said already. A refusal for a lock held by a thread waiting
     * for the caller is no lasting failure: always true, nothing noted. */
    bool refreshFailureIsNew(const std::string &reasons);
    /* Whether the calling thread's last refresh was given up for a lock
     * held by a thread that waits for it. */
    static bool lastRefreshRefused();
    // One refresh, without the guard against a failed allocation.
    int refreshEventsPass(int force);
    /* Sets the limit and applies it by a forced refresh, whose result it
     * returns (the limit stays set when that refresh fails). */
    int setMaxEvents(int max_events);
    /* The limit set: the cache holds the newest max_events events of the
     * catalogue when it is above 0, all of them otherwise. */
    int getMaxEvents();
    void setAgeRefNow(int value);
    /* Sets the period of the automatic refresh in seconds. 0, less, or no
     * number (NaN) stops it; a positive period shorter than
     * XV_AUTO_REFRESH_MIN is taken as XV_AUTO_REFRESH_MIN, since each
     * refresh reads the database and back-to-back refreshes would keep a
     * core busy. */
    void autoRefreshEvents(double interval);

    /* Clients. */
    void registerClient(XVClient *client);
    void unregisterClient(XVClient *client);

    /* Reads; the caller holds the events lock. */
    Table<XVEvent> getEvents();
    Table<XVDetection> getDetections();
    int eventsNumber();
    int detectionsNumber();
    int expandedNumber();
    int getEvent(int index, XVEvent &event);
    int getEvid(long evid, XVEvent &event);
    int findEvid(long evid);
    static int findEvid(Table<XVEvent> *events, long evid);
    Table<XVEvent>::iterator getEventsIterator();
    long getLastModifiedEvid();
    int getLastModifiedEvent(XVEvent &event);

    /* Expanded events (with associations and detections). getExpandedEvent:
     * 1 the event (or an empty one for a negative evid), 0 an evid that
     * neither the expanded events nor the cached events hold, -1 failure
     * (message queued), XV_EXPANDED_BUSY a cached event that cannot be
     * expanded now, because a refresh reads the database, the database is
     * closed, or the files are no longer those the cached catalogue was read
     * from (the next refresh brings it up to date): the output is unchanged, and the caller
     * asks again later (after the refresh's report, or a moment later). */
    int getExpandedEvent(XVClient *client, long evid, XVEvent &event);
    /* Under dblock: notes the watched tables' stamps as those of the cached
     * catalogue; tells whether the files are still those the catalogue was
     * read from (a stat and a count per table, nothing read). */
    void noteCatalogueStamps(int nwatched);
    bool catalogueMatchesFiles();
    /* The caller holds the events lock and was answered XV_EXPANDED_BUSY
     * for evid: the event is noted for the next refresh to expand, and a
     * refresh is asked of the processing thread at once (without waiting
     * for room in its queue). Nothing without a processing thread or with
     * the database closed. */
    void wantExpandedEvent(long evid);
    /* Under the events lock, at the end of a refresh: forgets the wanted
     * events it took to expand (taken), and those now expanded or no
     * longer in the catalogue. */
    void settleWantedExpansions(const std::vector<long> &taken);
    int containsExpandedEvent(long evid);
    int containsExpandedEvent(long evid, XVEvent &event);
    static int containsExpandedEvent(Array<long, XVEvent> &map, long evid);
    static int containsExpandedEvent(Array<long, XVEvent> &map, long evid, XVEvent &event);
    static void purgeExpandedEvents(int max, Array<long, XVEvent> *map);

    /* Memory footprints in bytes. */
    static long getSize(XVMagnitude *magnitude);
    static long getSize(XVMoment *moment);
    static long getSize(XVAssociation *association);
    static long getSize(XVDetection *detection);
    static long getSize(XVOrigin *origin);
    static long getSize(XVEvent *event);
    static long getSize(Table<XVEvent> *events);
    static long getSize(Table<XVDetection> *detections);
    long getEventsSize();
    long getDetectionsSize();
    long getExpandedSize();

    /* Readers. They run with dblock held by the caller and return 0 (done),
     * 10 (a database read failed; the caller restarts) or -1 (failure with a
     * queued message). The readers of associations and detections pass over
     * the rows in XVVars::passed_rows: such an association comes back empty
     * (recno_assoc -1) with 0, and is left out of its origin's table. */
    int refreshEvent(long dbevent_record, XVEvent *event, long *order);
    int refreshOrigin(long dborigin_record, XVOrigin *origin);
    int refreshAssociations(XVEvent *event, int refresh_detections);
    int refreshAssociations(XVOrigin *origin);
    int refreshAssociation(XVOrigin *origin, long dbassoc_record, XVAssociation *association);
    int refreshDetections(XVEvent *event);
    int refreshDetections(double t1, double t2, Table<XVDetection> *detections);
    int refreshDetections(XVOrigin *origin, int all);
    /* Says, once, the travel times the reads since the last call could not
     * have and that were not said before (see XVVars::untimed); who names
     * the caller. Called under dblock. */
    void sayUntimed(const char *who);
    /* Says, once, the rows read since the last call with values that are
     * unknown (see XVVars::unknown) and not said before; who names the
     * caller. Called under dblock. */
    void sayUnknownValues(const char *who);
    /* The origin row text with unknown values read as the null (see
     * XVVars::unknown) into text (XV_ORIGIN_ROW bytes), and the fields so
     * read into *fields; the origin table's scratch record holds it then.
     * False when the row has another fault (the failure left queued). */
    bool readOriginRow(long record, char *text, std::string *fields);
    /* Rows that no reader is ever led to, because the matches leave them
     * out as unreadable (a key that cannot be read, a line of another
     * width, zero bytes), as of the readers' last matches; a table's last
     * row, which may still be being written, is not among them. With dblock
     * held. */
    void unmatchedRows(std::vector<std::pair<const XVTable *, long> > *rows,
                       std::vector<std::pair<const XVTable *, long> > *quiet = nullptr);

    /* Change stamp of a table: 0 unchanged, 1 newer file, 2 rows added,
     * 3 rows removed; -1 for an unknown table name. */
    int checkTable(XVTable *table, int replace);
    int checkTable(std::string name, int replace);

    /* Magnitude preferences. */
    static int readPreferredMagnitudes(ParamSet *pf, Table<XVPreferredMagnitude> &preferred_magnitudes);
    static int readPreferredMagnitudes(const char *pf_string,
                                       Table<XVPreferredMagnitude> &preferred_magnitudes);
    int setPreferredMagnitudes(ParamSet *pf);
    int setPreferredMagnitudes(const char *pf_string);
    static int getPreferredMagnitudePriority(Table<XVPreferredMagnitude> *preferred_magnitudes,
                                             XVMagnitude *magnitude);
    static int findPreferredMagnitude(Table<XVPreferredMagnitude> *preferred_magnitudes,
                                      Table<XVMagnitude> *magnitudes, int *priority);
    static void setPreferredMagnitude(Table<XVPreferredMagnitude> *preferred_magnitudes,
                                      XVOrigin *origin);
    static void setPreferredMagnitude(Table<XVPreferredMagnitude> *preferred_magnitudes,
                                      XVEvent *event);

    /* Dumps on standard output. */
    static void print(Table<XVEvent> *events, std::string pre);
    static void print(Table<XVOrigin> *origins, std::string pre);
    static void print(Table<XVMagnitude> *magnitudes, std::string pre);
    static void print(Table<XVMoment> *moments, std::string pre);
    static void print(Table<XVAssociation> *associations, std::string pre);
    static void print(Table<XVDetection> *detections, std::string pre);
    static void print(XVEvent *event, std::string pre);
    static void print(XVOrigin *origin, std::string pre);
    static void print(XVMagnitude *magnitude, std::string pre);
    static void print(XVMoment *moment, std::string pre);
    static void print(XVAssociation *association, std::string pre);
    static void print(XVDetection *detection, std::string pre);

    /* Difference reports on standard output: the first argument is the
     * earlier state, the second the later one. */
    static void print(Table<XVEvent> *events1, Table<XVEvent> *events2, std::string pre);
    static void print(Table<XVOrigin> *origins1, Table<XVOrigin> *origins2, std::string pre);
    static void print(Table<XVMagnitude> *magnitudes1, Table<XVMagnitude> *magnitudes2,
                      std::string pre);
    static void print(Table<XVMoment> *moments1, Table<XVMoment> *moments2, std::string pre);
    static void print(Table<XVAssociation> *associations1, Table<XVAssociation> *associations2,
                      std::string pre);
    static void print(Table<XVDetection> *detections1, Table<XVDetection> *detections2,
                      std::string pre);
    static void print(XVEvent *event1, XVEvent *event2, std::string pre);
    static void print(XVOrigin *origin1, XVOrigin *origin2, std::string pre);
    static void print(XVMagnitude *magnitude1, XVMagnitude *magnitude2, std::string pre);
    static void print(XVMoment *moment1, XVMoment *moment2, std::string pre);
    static void print(XVAssociation *association1, XVAssociation *association2, std::string pre);
    static void print(XVDetection *detection1, XVDetection *detection2, std::string pre);
    /* How the given table (the earlier state) differs from the cached events;
     * a caller outside the processing thread holds the events lock. */
    void printDifferences(Table<XVEvent> *events);

    /* Equality of records with everything nested in them: 1 equal, 0 not. */
    static int isEqual(XVEvent *event1, XVEvent *event2);
    static int isEqual(XVOrigin *origin1, XVOrigin *origin2);
    static int isEqual(XVMagnitude *magnitude1, XVMagnitude *magnitude2);
    static int isEqual(XVMoment *moment1, XVMoment *moment2);
    static int isEqual(XVAssociation *association1, XVAssociation *association2);
    static int isEqual(XVDetection *detection1, XVDetection *detection2);

  private:
    friend struct XVServerTesting;
    friend struct XVIncremental;
    friend class XVClient;
    /* Leaves the set of live servers (first thing the destructor does). */
    void forgetLive();
    static void *run_thread(void *arg);
    static void *refresh_events_thread(void *arg);
    void grabEventsLock();
    bool tryGrabEventsLock(double wait_seconds);
    void releaseEventsLock();
    /* Takes eventslock for the refresh, unless its holder waits for the
     * calling thread: then false, with a queued message. */
    bool lockEventsUnlessWaitedOn(const char *who);
    int isEqual(Table<XVEvent> *events);
    int isEqual(Table<XVDetection> *detections);
    /* Ends the threads, waiting at most the given seconds (below 0: as long
     * as they take); false when they were left running. */
    bool stopThreads(double seconds = -1.0);
    static void stopLiveThreadsAtExit();
    void notifyClients(const XVResponse &response);
    int queueCommand(XVCommand *command);
    void runRefresh(int force);
    int setDb(std::string dbname);
    void closeDb();
    void freeHooks();
    int reset();
    int openTable(DbCursor db, std::string name, XVTable *result, int check_remote);
    int launchThread();
    int siteRow(const char *sta, double time, int with_rule, char *record_site, long *recno_site, long orid = -1,
                bool *mended = nullptr);
    /* The detection window [t1, t2]: its rows (ascending; false when the
     * search failed), one row read as the window holds it (1 read, 0 left
     * out by its state, 2 passed over, 10 a read failed), the whole window
     * (with the rows left out by their state), and the window read again
     * where rows changed since known (0, 10 or -1, as the readers, or 1
     * when the window's rows do not come in row order: read it whole). */
    bool windowRows(double t1, double t2, long serial, ItemList **list);
    int readWindowRow(long row, XVDetection *detection);
    int refreshDetections(double t1, double t2, Table<XVDetection> *detections, std::vector<long> *left_out);
    int refreshDetectionsChanged(double t1, double t2, const struct XVKnownDetections &known,
                                 const std::vector<long> &changed, struct XVDetectionsPlan *plan);
    /* The event and origin readers given what the last refresh made of the
     * same rows (previous, null for none): every row is read again, and a
     * row whose text is the one previous was made from is not parsed again.
     * same_preferences: the preferences are those that
     * previous was made with. */
    int readEvent(long dbevent_record, XVEvent *event, long *order, const XVEvent *previous,
                  bool same_preferences);
    int readOrigin(long dborigin_record, const char *row, XVOrigin *origin,
                   const XVOrigin *previous, bool same_preferences, bool *kept);
};

/* One element of a query path: name, name[value] or name[key=value]. */
struct XVQueryToken {
    std::string name;
    std::string index_key;
    std::string index_val;
};

struct XVEventsTab;
struct XVOriginsTab;

/* The reading side of the event cache. A client registers with its server
 * at construction and is told of every change through responseCallback, on
 * the thread that ran the refresh, with no server lock held. */
class XVClient {
  public:
    XVServer *xv;
    DbCursor db;
    Array<std::string, DbExpression *> expressions_arr;
    Array<std::string, int> dbtype_arr;

    explicit XVClient(XVServer *xv);
    /* With defer_registration non-zero the client is not registered until
     * it calls registerWithServer: a derived client whose server may be
     * refreshing in another thread registers at the end of its own
     * constructor, so that no report reaches it half made. */
    XVClient(XVServer *xv, int defer_registration);
    void registerWithServer();
    /* Unregisters (see unregister). */
    virtual ~XVClient();
    /* Ends the registration: no report is handed to this client after it
     * returns (it waits while one is being handed out in another thread).
     * A derived client whose callback uses its own members calls it first
     * in its destructor, before those members go. */
    void unregister();
    XVClient(const XVClient &) = delete;
    XVClient &operator=(const XVClient &) = delete;

    virtual void responseCallback(XVResponse response);

    void refreshEvents();
    void refreshEventsForce();
    void grabEventsLock();
    /* Takes the events lock when it is free within wait_seconds (0: only
     * when free at once): true when taken (then released with
     * releaseEventsLock), false when still held elsewhere. For a thread that
     * must not wait for long for the lock's holder. */
    bool tryGrabEventsLock(double wait_seconds = 0.0);
    void releaseEventsLock();
    /* True while a client (a script, through grabEventsLock or
     * tryGrabEventsLock) holds the events lock; false while it is free or
     * the cache holds it for its own work (a refresh storing what it read,
     * a reset). A moment's answer: the holder may change at once. */
    bool eventsLockHeldByClient() const;
    /* How many times a client took the events lock so far: the same count
     * while it is held tells the same hold, not the lock let go and taken
     * again. */
    unsigned long eventsLockTakes() const;

    /* Reads; the caller holds the events lock. */
    std::shared_ptr<Table<XVEvent> > getEvents();
    /* The same snapshot into events, reusing the one it holds when no one
     * else does (call with the events lock held, as getEvents). */
    void getEvents(std::shared_ptr<Table<XVEvent> > &events);
    /* The same, for a snapshot kept up to date from report to report:
     * stamps holds what the snapshot's events were stamped with when it
     * was last brought up to date (empty at first), and only the events
     * whose stamps differ are copied; the others stay where they are or
     * are moved within the snapshot (no copy of their records). Then
     * events and stamps are those of the cache. */
    void getEvents(std::shared_ptr<Table<XVEvent> > &events, std::vector<unsigned long> &stamps);
    /* The same, telling what it did in update (when not null): a copy
     * whose kept events all stayed at their positions is brought up to
     * date by copying only the positions that changed, which it lists. */
    void getEvents(std::shared_ptr<Table<XVEvent> > &events, std::vector<unsigned long> &stamps,
                   XVEventsUpdate *update);
    Table<XVDetection> getDetections();
    void getDetections(Table<XVDetection> &detections);
    int eventsNumber();
    int detectionsNumber();
    int expandedNumber();
    int getEvent(int index, XVEvent &event);
    int getEvent(long evid, XVEvent &event);
    long getLastModifiedEvid();
    int getLastModifiedEvent(XVEvent &event);
    /* As XVServer::getExpandedEvent: 1, 0 (not held), -1, or
     * XV_EXPANDED_BUSY (held, but not to be expanded now: ask again). */
    int getExpandedEvent(long evid, XVEvent &event);
    /* After XV_EXPANDED_BUSY: as XVServer::wantExpandedEvent; the caller
     * holds the events lock. */
    void wantExpandedEvent(long evid);
    int containsExpandedEvent(long evid);
    int getMaxEvents();
    long getEventsSize();
    long getDetectionsSize();
    long getExpandedSize();

    /* How the given table (the earlier state) differs from the server's
     * cached events, on standard output (XVServer::printDifferences); the
     * caller holds the events lock. */
    void printDifferences(Table<XVEvent> *events);

    /* Look-ups on records the caller holds. */
    XVOrigin *findOrid(XVEvent *event, long orid);
    static XVOrigin *getPreferredOrigin(XVEvent *event);
    static XVMoment *getPreferredMoment(XVEvent *event);
    static XVMoment *getPreferredMoment(XVOrigin *origin);
    static void getOrigin(XVEvent *event, long orid, XVOrigin &origin);

    /* Query paths. value is a buffer of XV_VALUE_SIZE bytes. */
    int getValue(Table<XVEvent> *events, std::string query, int *type, void *value);
    /* The same on the events of a view, whose index serves look-ups by evid. */
    int getValue(XVEventsTab *view, std::string query, int *type, void *value);
    int getValue(Table<XVEvent> *events, std::vector<XVQueryToken> tokens, int *type, void *value);
    int getValue(XVEvent *event, std::vector<XVQueryToken> tokens, int *type, void *value);
    int getValue(XVOrigin *origin, std::vector<XVQueryToken> tokens, int *type, void *value);
    static int parse_query(std::string query, std::vector<XVQueryToken> &tokens);
    /* Why a path can yield no value whatever the records hold (it does not
     * parse, names an element, field or index key there is not, or holds a
     * database expression that does not compile), as a phrase; "" when it
     * is well formed, and then a failure of getValue means that it
     * selected nothing in these records. The path starts at an event table
     * (PATH_FROM_EVENTS, "events[N]..."), at one event or at one origin
     * (the keys of sort). */
    enum PathStart { PATH_FROM_EVENTS, PATH_FROM_EVENT, PATH_FROM_ORIGIN };
    std::string pathFault(const std::string &query, PathStart start);
    static int parse_query_token(std::string &query, XVQueryToken &token);
    static int getEvid(Table<XVEvent> *events, long evid);
    static int getOrid(Table<XVOrigin> *origins, long orid);

    /* Cursors on the client's scratch rows filled from cached records. */
    int getDbCursor(std::string type, const char *record, DbCursor *cursor);
    int getDbCursor(XVEvent *event, DbCursor *dbevent);
    int getDbCursor(XVOrigin *origin, DbCursor *dborigin, DbCursor *dborigerr);
    int getDbCursor(XVMagnitude *magnitude, DbCursor *dbnetmag);
    int getDbCursor(XVMoment *moment, DbCursor *dbmt);
    int getDbCursor(XVAssociation *association, DbCursor *dbassoc, DbCursor *dbarrival,
                    DbCursor *dbsite);
    int getDbCursor(XVDetection *detection, DbCursor *dbdetection, DbCursor *dbsite);

    /* Sorting and views. */
    XVEventsTab *getEventsTab();
    Table<int> sort(Table<XVEvent> *events, std::string query, int reverse);
    Table<int> sort(Table<XVOrigin> *origins, std::string query, int reverse);
    void sort(XVEventsTab *view, std::string query, int reverse);
    void sort(XVOriginsTab *view, std::string query, int reverse);
    static void setEventsTabs(XVEventsTab *view, Table<int> *order);
    static void setOriginsViewTabs(XVOriginsTab *view, Table<int> *order);
    static int findEvidRow(XVEventsTab *view, long evid);
    static int findEvidIndex(XVEventsTab *view, long evid);
    static int findOridRow(XVOriginsTab *view, long orid);
    static int findOridIndex(XVOriginsTab *view, long orid);

  protected:
    int getValueDb(const char *record, std::string name, int *type, void *value);
    int processValueDb(const char *record, std::string table_name, std::string name, int *type,
                       void *value);

  private:
    friend class XVServer;
    template <class R>
    Table<int> sortRecords(Table<R> *records, std::string query, int reverse);
    int valueOfEvents(Table<XVEvent> *events, const XVEventsTab *view,
                      const std::vector<XVQueryToken> &tokens, int *type, void *value);
    int valueOfEvent(XVEvent *event, const std::vector<XVQueryToken> &tokens, size_t at, int *type,
                     void *value);
    int valueOfOrigin(XVOrigin *origin, const std::vector<XVQueryToken> &tokens, size_t at,
                      int *type, void *value);
    /* The scratch-record cursors located so far, by table name, for the
     * database db held when they were located: the cached records of a map
     * of thousands of events are read through them one by one. */
    struct ScratchCursor {
        std::string type;
        long database;
        DbCursor cursor;
    };
    std::vector<ScratchCursor> scratch_cursors;
};

/* A sortable view onto a private snapshot of the cached events. */
struct XVEventsTab {
    std::shared_ptr<Table<XVEvent> > events_shared;
    Table<XVEvent> *events;
    Table<int> row_to_index_tab;
    Table<int> index_to_row_tab;
    int row;
    /* The first index of each evid in the snapshot, made with it (nothing
     * changes a snapshot), so that a look-up by evid does not scan it; used
     * while events is still the table it was made for. */
    std::unordered_map<long, int> evid_index;
    const Table<XVEvent> *indexed;
    size_t indexed_size;

    explicit XVEventsTab(XVClient *client);
    /* Index of the first event with that evid in events, or -1. */
    int findEvid(long evid) const;
};

/* A sortable view onto the origins of one event, owned elsewhere. */
struct XVOriginsTab {
    Table<XVOrigin> *origins;
    Table<int> row_to_index_tab;
    Table<int> index_to_row_tab;
    int row;

    explicit XVOriginsTab(Table<XVOrigin> *origins);
};

/* The sort key of one record. */
struct XVClient_sort_value {
    int ret;
    int type;
    char value[32];
};

#endif

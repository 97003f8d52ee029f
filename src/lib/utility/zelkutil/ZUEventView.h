// The event view: events of a CSS 3.0 database read on demand into plain
// records (events, origins, origerr rows, network magnitudes, moment
// tensors), with associations, detections, station magnitudes and station
// lookups below them, and a change monitor that tells a caller which tables
// changed since the last look. Lists handed out belong to the caller.
#ifndef ZELKUTIL_ZUEVENTVIEW_H
#define ZELKUTIL_ZUEVENTVIEW_H

#include <pthread.h>

#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "ZUConfigure.h"
#include "basekit.h"
#include "tabdb.h"

struct ZUXVOrigin;

struct ZUXVOriginStation {
    ZUXVOrigin *origin;
    char sta[16];
    double lat, lon, elev;
    double distance;  // degrees from the origin
    double ptime, stime;
    DbCursor site_row;
};

struct ZUXVAssociation {
    long arid;
    int kind;  // 0 defining, 1 not defining, 2 copied from another origin
    DbCursor assoc_row;
    DbCursor arrival_row;
    ZUXVOriginStation *station;  // not owned
};

struct ZUXVDetection {
    double time;
    double presidual;
    double lddate;
    char state[16];
    DbCursor detection_row;
    char sta[16];
    char chan[16];
    double lat, lon, elev;
    double distance;
    double ptime, stime;
    DbCursor site_row;
};

struct ZUXVStamag {
    long magid;
    double magnitude;
    DbCursor stamag_row;
    DbCursor wfmeas_row;
};

struct ZUXVMagnitude {
    long magid;
    char magtype[8];
    double magnitude;
    DbCursor netmag_row;
    ItemList *stamags;
};

struct ZUXVMoment {
    long mtid;
    double lddate;
    // tmpp, tmtt, tmrr, -tmtp, -tmrp, tmrt
    double tensor[6];
    DbCursor mt_row;
};

struct ZUXVOrigin {
    long orid, ndef, nass;
    double time, lat, lon, depth, lddate;
    int preferred;
    DbCursor origin_row;
    DbCursor origerr_row;
    AssocArray *stations;
    ItemList *associations;
    ItemList *detections;
    ItemList *magnitudes;
    ItemList *moments;
    ZUXVMoment *newest_moment;
};

struct ZUXVEvent {
    long evid;
    long prefor;
    long position;
    double lddate;
    double newest_origin_lddate;
    DbCursor event_row;
    ItemList *origins;
    ZUXVOrigin *preferred_origin;
    ZUXVMoment *newest_moment;
};

struct ZUXV_Table {
    char name[32];
    DbCursor cursor;
    long count;
    char file[512];
    double mtime;
};

#define ZUXV_NTABLES 11
#define ZUXV_NSLOTS 13

struct ZUXV_Match {
    ItemList *key_keys;
    ItemList *table_keys;
    SearchCache *cache;
};

// Change monitor callback: (always 0, argument, change map).
typedef int (*ZUEventViewCallback)(int code, void *arg, AssocArray *changes);

struct ZUXV {
    char *dbname;
    DbCursor db;
    ZUXV_Table tables[ZUXV_NTABLES];
    ZUXV_Match slots[ZUXV_NSLOTS];
    ZUEventViewCallback callback;
    void *callback_arg;
    double interval;
    pthread_t thread;
    int state;  // 0 running, 1 reload the settings, 2 stop
};

class ZUEventView : public ZUConfigure {
  public:
    ZUEventView(ParamSet *params = nullptr);
    ~ZUEventView();

    int init();
    int reset();
    int refreshEvents(ItemList **events);
    int refreshEvent(long record, ZUXVEvent *event, long *counter);
    int refreshOrigin(long record, ZUXVOrigin *origin);
    int sortEvents(ItemList *events, long mode);
    ZUXVEvent *findEvid(ItemList *events, long evid);
    ZUXVEvent *findEvid(long evid);
    ZUXVOrigin *findOrid(ZUXVEvent *event, long orid);
    ZUXVOrigin *findOrid(long orid);

    static void freeEvents(ItemList *events);
    static void freeOrigins(ItemList *origins);
    static void freeMagnitudes(ItemList *magnitudes);
    static void freeMoments(ItemList *moments);
    static void freeEvent(ZUXVEvent *event);
    static void freeOrigin(ZUXVOrigin *origin);
    static void freeStations(AssocArray *stations);

    // Change monitor.
    int checkChanges(AssocArray **changes);
    void numbers(long *event, long *origin, long *detection, long *arrival, long *assoc, long *mt,
                 long *netmag);
    int monitorChangesThread(double interval, ZUEventViewCallback callback, void *arg);

    // Associations, detections, station magnitudes, stations.
    int refreshAssociations(ZUXVOrigin *origin);
    int refreshAssociations(ZUXVEvent *event);
    int refreshAssociation(ZUXVOrigin *origin, long record, ZUXVAssociation *association);
    int refreshDetections(ZUXVOrigin *origin, int keep_all);
    int refreshDetections(ItemList **detections, double start, double end);
    int refreshStamags(ZUXVMagnitude *magnitude);
    int refreshStamag(long record, ZUXVStamag *stamag);
    int lookupStation(ZUXVOrigin *origin, const char *sta, double time, ZUXVOriginStation **station);
    // 0, -1, or 1 when the origin's travel times to the station cannot be
    // had: the station is found, its predicted times are left 0.0.
    int lookupStation(ZUXVDetection *detection, const char *sta, ZUXVOrigin *origin);

    static void freeAssociations(ItemList *associations);
    static void freeDetections(ItemList *detections);
    static void freeStamags(ItemList *stamags);

    ZUEventView(const ZUEventView &) = delete;
    ZUEventView &operator=(const ZUEventView &) = delete;

  private:
    ZUXV xv;
    // The monitor thread moves the tables' cursors and remembered counts
    // while the caller reads: every operation on the tables holds this.
    std::recursive_mutex lock;
    // Monitor settings and state cross threads under this mutex.
    std::mutex monitor_lock;
    bool thread_started = false;
    bool thread_running = false;

    // Origins whose travel times could not be had, said once each.
    std::set<long> untimed_said;
    // Origins said to hold a number that is none, read as unknown.
    std::set<long> unknown_said;
    // Other rows (table, record) said to hold one, and detection rows said
    // to be passed over.
    std::set<std::pair<int, long> > mended_said;
    // Reads values of a row by read (db_get_values on the cursor it is
    // given); a real or time field written as a number that is none (nan,
    // inf) is read as the field's null value, as the event cache reads it,
    // said once for the row. False when the row cannot be read even so.
    bool readMended(int table, DbCursor row, const char *caller, const std::function<bool(DbCursor)> &read);
    static void *runMonitor(void *view);
    void release();
    int siteRow(const char *sta, double time, DbCursor *site, double *lat, double *lon,
                double *elev, int *found);
    // 0, or 1 when a travel time cannot be had (that time left 0.0, said
    // once for the origin).
    int predict(ZUXVOrigin *origin, DbCursor site, double lat, double lon, double *distance,
                double *ptime, double *stime);
    int readDetection(long record, ZUXVDetection *detection, int *skip, char *sta, char *chan);
};

#endif

/* The station-channel cache: for one database, which wfdisc, arrival and
 * detection rows belong to each station-channel ("STA CHAN") and the time
 * they span, built by worker threads straight from the tables' records;
 * and the queries on one station-channel (rows of a window, coordinates,
 * calibration, responses, traces with their gaps).
 * One cache is used by one thread at a time; the registry is guarded. */
#ifndef ZUSCV_H
#define ZUSCV_H

#include "basekit.h"
#include "tabdb.h"
#include "xferfunc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Unset time of the window. */
#define ZUSCV_NO_TIME 2e30
/* Passed to zuscv_subset_cache as tstart or tend: removes that end of the
 * window (2e30 keeps the current value). */
#define ZUSCV_CLEAR_TIME 4e30

typedef struct ZUSCV ZUSCV;

typedef struct ZUSCVTable {
    DbCursor db;
    long record_size;
    long sta_offset, sta_size;
    long chan_offset, chan_size;
    long time_offset, time_size;
    long endtime_offset, endtime_size;
    char *data;
    SearchCache *hook;
    ItemList *key_fields;
    ItemList *table_fields;
    ItemList *rows;
} ZUSCVTable;

typedef struct ZUSCVStaChan {
    char sta[32];
    char chan[32];
    char *key;
    double tstart;
    double tend;
    SearchCache *site_hook;
    ItemList *wfdiscrows;
    ItemList *arrivalrows;
    ItemList *detectionrows;
} ZUSCVStaChan;

typedef struct ZUSCVThread {
    int index;
    ZUSCV *scv;
    char table[32];
    DbCursor db;
    ItemList *rows;
    AssocArray *stachans_arr;
} ZUSCVThread;

typedef struct ZUSCVThreadStaChan {
    ItemList *rows;
    double tstart;
    double tend;
} ZUSCVThreadStaChan;

struct ZUSCV {
    char *dbname;
    DbCursor db;
    ItemList *threads;
    AssocArray *tables;
    ItemList *stachan_accept_cache;
    ItemList *stachan_reject_cache;
    double tstart;
    double tend;
    ItemList *stachan_keys;
    AssocArray *stachans_arr;
};

typedef struct ZUSCVSegment {
    int start;
    int count;
    int type; /* 1 row as listed, 2 file missing, 3 gap run, 4 data run */
} ZUSCVSegment;

typedef struct ZUSCVTrace {
    DbCursor db;
    double tstart;
    double tend;
    double dt;
    long nsamp;
    double calib;
    double calper;
    char segtype[32];
    float *data;
    int data_size;
    ItemList *segments;
} ZUSCVTrace;

/* argv: [-tstart t] [-tend t] [-stachan_accept e1,e2] [-stachan_reject e1,e2]
 * [-nthreads n] [-v] dbname. handle: 16 bytes suffice. A thread count below
 * 1 is refused; when the first build fails, the cache is taken back and no
 * handle is given. 0 or -1. */
int zuscv_create(int argc, char **argv, char *handle);
ZUSCV *zuscv_get(const char *handle);
int zuscv_create_cache(const char *handle);
int zuscv_subset_cache(const char *handle, ItemList *accept, ItemList *reject, double tstart, double tend);
int zuscv_subset_refresh(const char *handle);
int zuscv_subset_refresh_wfdisc(const char *handle);
int zuscv_subset_refresh_arrival(const char *handle);
int zuscv_subset_refresh_detection(const char *handle);
int zuscv_destroy(const char *handle);
int zuscv_get_nscl(ZUSCV *scv, const char *sta, const char *chan, char *out);

/* Fills *sc (allocated when NULL) with the entry of stachan and the rows of
 * the window. The record gets search state of its own: it never shares one
 * with the cache entry it was copied from. Free it with
 * zuscv_stachan_free. */
int zuscv_subset(const char *handle, const char *stachan, double tstart, double tend, int wfdisc,
                 int arrival, int detection, ZUSCVStaChan **sc);
void zuscv_stachan_free(ZUSCVStaChan *sc);
int zuscv_get_latlonelev(ZUSCV *scv, ZUSCVStaChan *sc, double time, double *lat, double *lon, double *elev);
int zuscv_get_sampratecalib(ZUSCV *scv, ZUSCVStaChan *sc, int usecal, double *samprate, double *calib,
                            double *calper, DbCursor row, char *segtype);
int zuscv_get_response(ZUSCV *scv, ZUSCVStaChan *sc, double time, Response **response, double *calib,
                       double *calper, char *segtype);
int zuscv_trace_get_table(ZUSCV *scv, ZUSCVStaChan *sc, double tstart, double tend, int load, int usecal,
                          ItemList **traces);
int zuscv_trace_process_gaps(ItemList *traces, const char *mode);
void zuscv_trace_free(ZUSCVTrace *trace);
void zuscv_trace_free_table(ItemList *traces);

#ifdef __cplusplus
}
#endif

#endif

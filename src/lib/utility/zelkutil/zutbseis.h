/* Waveform groups: the wfdisc rows of a time window, narrowed by station and
 * channel patterns, sorted by station, channel and start time, optionally
 * joined with the sensor, instrument, sitechan and site tables, and grouped
 * by station and channel; and the loading of their samples into a trace
 * table with a choice of gap handling and component rotation.
 * Not thread-safe: the registry and the response cache are process-wide.
 * Failures queue a message in the platform log. */
#ifndef ZUTBSEIS_H
#define ZUTBSEIS_H

#include "basekit.h"
#include "tabdb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUScg {
    DbCursor db;     /* the caller's database, never closed here */
    DbCursor groups; /* one row per station-channel: sta, chan, bundle */
    DbCursor rows;   /* the selected (and joined) wfdisc rows in order */
} ZUScg;

/* argv: tstart tend [-sta re] [-chan re] [-coord n] [-ir n] [-orient n].
 * 0, -1 failure, 1 option error, 2 usage error. handle: 16 bytes suffice. */
int zutbseis_create(int argc, char **argv, ZUScg **group, char *handle, DbCursor db);
/* sta and chan: regular expressions (whole-text match) or NULL. A pattern
 * holding a line end, ending in a lone backslash or too long for the
 * selection is refused; a '/' in it is escaped. 0 or -1. */
int tbseis_grdb_sc_loadcss(void *unused, const char *sta, const char *chan, double tstart, double tend,
                           int coord, int ir, int orient, DbCursor db, DbCursor *groups,
                           DbCursor *rows);
ZUScg *zutbseis_get(const char *handle);
void zutbseis_free(const char *handle);
int zutbseis_getnstachans(int argc, char **argv);
/* argv: handle, bundle index. out: "net sta chan nrows tstart tend"
 * (at least 128 bytes). */
int zutbseis_getstachan(int argc, char **argv, char *out);

/* argv: handle [-time t] [-twin s] [-endtime t]. */
int zutbseis_getchannel(int argc, char **argv, int *nrows, DbCursor *tr);
/* gap: NULL or "seg" (split at gaps, then join rows that follow on),
 * "leave", "drop" (as seg, then remove every station-channel with more
 * than one row). Filling gaps ("zero", "interp") is not offered: those
 * modes fail with a "not implemented yet" message, any other text with an
 * illegal-value message, both before anything is loaded. */
int tbseis_getchannel(const char *net, const char *sta, const char *chan, double tstart, double tend,
                      const char *gap, int calib, const char *rotchan, double hang, double dip,
                      DbCursor rows, void *spare, int *nrows, DbCursor *tr);
int zutbseis_getsegment(int index, double *time, double *dt, int *nsamp, float **data, DbCursor tr);

#ifdef __cplusplus
}
#endif

#endif

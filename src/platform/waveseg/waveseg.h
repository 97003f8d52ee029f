/* Waveform traces: sample files named by wfdisc rows, and the in-memory
 * trace table that holds float samples of stations and channels.
 *
 * Trace table: a table "trace" of a memory database of the schema
 * "trace1.0" (data/schemas/trace1.0.schema), made by trace_new. Fields:
 * net, sta, chan, time (first sample), endtime (last sample), samprate,
 * nsamp, data (address of nsamp host floats, owned by the row), hang, vang,
 * datatype ("t4" once in memory), segtype, calib, calper, response (address
 * of a response object, not owned), lat, lon, elev, edepth, comment. Read
 * and write them with db_get_values/db_put_values; a row's samples are
 * released with trace_free, which also marks the row, and db_compact then
 * removes the marked rows.
 *
 * Sample files: a wfdisc row names its file by dir and dfile (a relative dir
 * starts at the folder of the wfdisc table's file) and its first byte by
 * foff. Datatypes: "s4", "s2" (big-endian 32- and 16-bit integers), "i4",
 * "i2" (little-endian integers), "t4", "t8" (big-endian IEEE floats),
 * "f4", "f8" (little-endian IEEE floats) and "sd" (miniSEED records,
 * starting at foff, of the row's station and channel; a channel "BHZ_00"
 * names location 00). An "sd" row reads one stream: the network and
 * location of the record at foff, or of its first record in the row's
 * time when that is the only stream of its station and channel there;
 * records of other streams are left out, and a row that cannot tell which
 * stream it means is refused. A record in the row's time whose own sample
 * rate is 0 or differs from the row's beyond the row's 7 decimals (and,
 * for a rate given by a blockette 100, beyond a 4-byte float's precision)
 * is refused. Every count, offset and record length read from a row or a
 * file is checked against the file's size before anything is read or
 * allocated.
 *
 * An "sd" row reads its own records only: once the row's stream is known
 * by the record at foff, the read stops when the window is full or the
 * row's last sample was reached, so bytes after them (padding, damaged
 * records of other rows) never matter. Bytes that are no record are passed
 * over to the next record (records lie end to end, their lengths powers
 * of two from 128 bytes); zeros or blanks to the end of the file are
 * padding. Damaged bytes that are not the row's are said once, rc 0; a
 * record of the row that cannot be decoded, or damaged bytes where the row
 * lacks samples, leave gaps and give TRACE_READ_DAMAGED with a message.
 * Records are placed by the stream's continuity: a record that follows
 * the one before it (within half a sample) continues its run, and each
 * run is put on the row's grid once, at the nearest sample (a tie at half
 * a sample goes towards the row's first sample), in integer arithmetic on the
 * records' microsecond times. A run off the grid by more than a hundredth
 * of a sample, and samples given by more than one record (the later kept),
 * are said once a row.
 *
 * Float samples that are not finite (NaN, infinities, and 8-byte values
 * beyond a float's range) are gaps: they come out as the gap marker, in
 * every datatype.
 *
 * Gaps: a missing sample is the gap marker, one float value above 1e30
 * (TRACE_GAP_MARKER). Compare samples with trace_is_gap, or compare with ==
 * against the value trace_fill_gap_marker gives; a sample above 1e30 that
 * is not the marker (a caller's own gap value) is treated as a gap by
 * trace_split as well.
 *
 * Failures queue a message that begins with the function's name in the
 * platform log (log_message) and return a negative value.
 *
 * Threads: the functions keep no state of their own; one trace table must
 * be changed by one thread at a time. */
#ifndef PLATFORM_WAVESEG_H
#define PLATFORM_WAVESEG_H

#include "tabdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The gap marker: a float well above any real sample. */
#define TRACE_GAP_MARKER 2.0e30f

/* Fills count floats with the gap marker. 0. */
int trace_fill_gap_marker(float *samples, long count);
/* 1 when the sample is the gap marker or any other value above 1e30. */
int trace_is_gap(float sample);

/* A new, empty trace table; its cursor addresses the table "trace"
 * (field and record parts DB_ALL). The database part is DB_INVALID on
 * failure. Free it with trace_free_table. */
DbCursor trace_new(void);
/* Frees the samples of every row and closes the trace table's database. */
int trace_free_table(DbCursor tr);
/* With a row (record part >= 0): frees the row's samples and marks the row
 * for db_compact. With DB_ALL as record part: every row. 0 or negative. */
int trace_free(DbCursor tr);

/* Optional filler of the samples a read cannot supply (gaps between rows
 * of a bundle); NULL means trace_fill_gap_marker. 0 or negative. */
typedef int (*TraceFillFunc)(float *samples, long count, void *arg);

/* Results of trace_read_samples (and codes for trace_read_error). */
#define TRACE_READ_OK 0
#define TRACE_READ_EMPTY 1       /* the window holds no sample of the row(s) */
#define TRACE_READ_DAMAGED 2     /* samples read, but records of the row were damaged: their samples are
                                    gaps, and a message names them */
#define TRACE_READ_BAD_ROW (-1)  /* samprate <= 0, nsamp < 0, unreadable fields */
#define TRACE_READ_NO_FILE (-2)  /* the sample file is missing or unreadable */
#define TRACE_READ_SHORT (-3)    /* the file is shorter than the row claims */
#define TRACE_READ_DATATYPE (-4) /* a datatype this library does not read */
#define TRACE_READ_MEMORY (-5)   /* allocation failed */
#define TRACE_READ_RECORD (-6)   /* a miniSEED record is malformed */
#define TRACE_READ_ARGS (-7)     /* missing arguments or a bad window */

/* Reads the float samples of a wfdisc row (a table or view row with the
 * wfdisc fields) that lie in [tstart, tend] (epoch seconds; sample k of the
 * row is at time + k / samprate; a sample counts when it lies within a
 * thousandth of an interval of the window).
 * bundle: NULL for the row alone, or a range cursor (record part the first
 *   row, field part the row after the last, as db_group_by_keys gives) of
 *   rows of one station and channel on the row's table: the samples of all
 *   of them come out on the sample grid of the first row that reaches into
 *   the window, and samples no row supplies are filled (fill, fill_arg).
 *   row is then only used for its table. A row of the grid's rate is
 *   placed once, at the nearest grid sample; a row of another rate (within
 *   1 %) sample by sample, which drops or leaves out samples where the
 *   grids slip: said once a row, as are rows off the grid and samples
 *   given by more than one row (the later row's kept).
 * buf, bufsize: the caller's sample buffer and its size in samples; the
 *   call grows it with realloc when needed (*buf may be NULL, bufsize may be
 *   NULL for a buffer of unknown size that is always replaced).
 * t1, t2, nsamp: time of the first and last sample read and their count
 *   (0, 0, 0 when the window holds none). Any of them may be NULL.
 * Returns TRACE_READ_OK, TRACE_READ_EMPTY, TRACE_READ_DAMAGED (samples
 * read, some of them gaps for damaged records), or a negative
 * TRACE_READ_ code (with a message queued). */
int trace_read_samples(DbCursor row, const DbCursor *bundle, float **buf, long *bufsize, double tstart,
                       double tend, double *t1, double *t2, long *nsamp, TraceFillFunc fill, void *fill_arg);
/* Queues a message that explains a negative result of trace_read_samples
 * for the row (its station, channel and file). 0. */
int trace_read_error(int code, DbCursor row);

/* Appends to the trace table *tr (a new one from trace_new when its
 * database part is DB_INVALID; *tr then addresses it) one trace row for
 * every row of rows (a wfdisc table or a view over it, record part DB_ALL
 * or one row) that has samples in the window. tstart and tend are
 * expressions evaluated on each row (such as "(1296474900.00000)" or
 * "time+10"). Station, channel, rate, calibration and segment type come
 * from the wfdisc row; hang, vang, lat, lon, elev and edepth from joined
 * sitechan and site fields when the view has them; net from the
 * affiliation table. reserved1 and reserved2 must be NULL. 0 or negative;
 * rows added before a failure stay. */
int trace_load_group(DbCursor *tr, DbCursor rows, const char *tstart, const char *tend, void *reserved1,
                     void *reserved2);

/* Splits every row of the trace table (record part DB_ALL, or one row) at
 * its gaps: each run of data samples becomes a row of its own, runs of
 * gaps are dropped. Rows keep their order; new rows take the place of the
 * row they came from. reserved must be NULL. 0 or negative. */
int trace_split(DbCursor tr, void *reserved1, void *reserved2);
/* Joins consecutive rows of one net, sta and chan with equal rates whose
 * samples follow each other within tolerance sample intervals (the second
 * row's first sample is where the first row's next sample would be, give
 * or take tolerance intervals). 0 or negative. */
int trace_splice(DbCursor tr, double tolerance, void *reserved1, void *reserved2);
/* Multiplies the samples of every row by its calib (when calib is neither
 * 0 nor null), leaving gaps alone, and sets calib to 1. 0 or negative. */
int trace_apply_calibration(DbCursor tr);

#ifdef __cplusplus
}
#endif

#endif

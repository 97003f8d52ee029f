/* Testing seam of the table library. Not part of the installed interface. */
#ifndef TABDB_TESTING_H
#define TABDB_TESTING_H

#include <atomic>

#include "tabdb.h"

/* Counts the indexes that read every row again though they had read rows
 * before (their table's rows were taken afresh, or a row could not be
 * followed), so that a test can tell that an index followed the rows that
 * changed instead. */
extern std::atomic<long> tabdb_index_rebuilds;

/* Counts the compares of every row of a followed table (a file that may
 * have changed anywhere), so that a test can tell that rows left pending
 * are compared once and not at every later look. */
extern std::atomic<long> tabdb_full_compares;

/* Takes (hold) or lets go (!hold) the lock of the view c names, or of the
 * list of views of c's database when c names a table, on the calling
 * thread (a share of it, as a reader's, when shared), so that a test can
 * fork while another thread holds it. */
void tabdb_hold_views(DbCursor c, bool hold, bool shared = false);

/* Takes (hold) or lets go (!hold) a share of the list of open databases
 * (all of it: exclusive) on the calling thread, so that a test can fork
 * while another thread holds it. */
void tabdb_hold_databases(bool hold, bool exclusive = false);

/* The further locks of the library, held by tabdb_hold_lock. */
enum TabdbLock {
    kTabdbTableRows,     /* the rows of the table c names, exclusively */
    kTabdbTableIndexes,  /* the registry of indexes of the table c names, exclusively */
    kTabdbTableTracking, /* the tracking of the changed rows of the table c names, exclusively */
    kTabdbIndex,         /* the first index in the registry of the table c names */
    kTabdbSchemas,       /* the schemas loaded */
    kTabdbFileWrites,    /* the list of files this process writes, emptied while held (half changed) */
    kTabdbTableRowsShared,    /* a share of the rows of the table c names, as a reader's */
    kTabdbTableIndexesShared, /* a share of its registry of indexes, as a search's look-up */
    kTabdbTableTrackingShared /* a share of the tracking of its changed rows, as a search's */
};

/* Called, when set, by the forking thread once it took the locks for its
 * fork, so that a test can have another thread fork meanwhile. */
extern void (*tabdb_fork_prepared)();

/* Called, when set, by a search once it read rows of a table file into an
 * index and before it looks whether the file changed meanwhile, so that a
 * test can write to the file right then. */
extern void (*tabdb_index_read)();

/* The microseconds searches paused for between their tries at indexing a
 * table that kept changing, so that a test can tell how long a search let
 * a writer finish without timing it. */
extern std::atomic<long> tabdb_search_paused_us;

/* Called, when set, by an index of a file table (or of a view) with false
 * once it has the digests of the look it follows and before it reads rows,
 * and with true once it read them, so that a test can write to the file in
 * between. */
extern void (*tabdb_index_reads)(bool done);

/* Called, when set, by an index of a file table that reads a row from a
 * copy of its bytes, once it made the copy and before it reads the row's
 * values, so that a test can write the row in between. */
extern void (*tabdb_index_row_copied)(long row);

/* When set, a forking thread that must note for the child what another
 * thread held finds no memory for it. */
extern std::atomic<bool> tabdb_fork_short_of_memory;

/* While set (nested), the calling thread's exclusive table locks are not
 * checked against the shares of tables it holds (debug builds end the
 * process on one taken out of the order of tables): for a test that takes
 * tables out of their order on purpose. */
void tabdb_lock_order_unchecked(bool unchecked);

/* Takes (hold) or lets go (!hold) the lock `which` on the calling thread,
 * so that a test can fork while another thread holds it. */
void tabdb_hold_lock(DbCursor c, TabdbLock which, bool hold);

#endif

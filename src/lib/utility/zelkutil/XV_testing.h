/* Testing seam of the event cache: a hook called by every pass of a
 * refresh once the table stamps are renewed and the pass is about to read.
 * It returns 0 to go on, 10 to make the pass restart as after a failed
 * database read, or -1 to make it fail as after a failed reader. Not part
 * of the installed interface. */
#ifndef ZELKUTIL_XV_TESTING_H
#define ZELKUTIL_XV_TESTING_H

#include <atomic>

class XVServer;

typedef int (*XVRefreshHook)(XVServer *server, int pass);
extern std::atomic<XVRefreshHook> xv_refresh_hook;

/* Called by checkTable between its two looks at a table (its file time is
 * read, its rows not yet counted), with the table's name: a test changes
 * the file there as another writer may. */
typedef void (*XVStampHook)(XVServer *server, const char *table);
extern std::atomic<XVStampHook> xv_stamp_hook;

/* The event view's monitor's hook at the same place (its file time read,
 * its rows not yet counted). */
typedef void (*EventviewStampHook)(const char *table);
extern std::atomic<EventviewStampHook> eventview_stamp_hook;

/* Counts the refreshes that read the events by their changed rows alone,
 * so that a test can tell that they did. */
extern std::atomic<long> xv_incremental_reads;
/* Counts the rows of the event tables found again under other numbers (rows
 * taken out before them) by those refreshes. */
extern std::atomic<long> xv_incremental_rows_moved;
/* Counts the refreshes that found too many events to read one by one and
 * read the window whole instead. */
extern std::atomic<long> xv_incremental_whole_reads;
/* Counts the changed rows of the event tables those refreshes worked
 * through to find the rows that moved. */
extern std::atomic<long> xv_incremental_rows_digested;
/* Called by a refresh that reads the events by their changed rows once it
 * holds the table library's marks, before it reads a row: a test changes
 * the files there as another writer may. */
typedef void (*XVMarksHook)(XVServer *server);
extern std::atomic<XVMarksHook> xv_marks_hook;
/* Makes every refresh read its rows without a read batch, as one does
 * after two batches failed (a writer that never pauses). */
extern std::atomic<bool> xv_reads_unbatched;
/* Counts the event rows those refreshes read again. */
extern std::atomic<long> xv_incremental_events_read;
/* Counts the refreshes that read the detection window by its changed rows. */
extern std::atomic<long> xv_incremental_detection_reads;
/* Called by a refresh that read something once it has let go of the
 * database and before it takes the events lock to store what it read: a
 * test runs another refresh there, as another thread may. */
typedef void (*XVStoreHook)(XVServer *server);
extern std::atomic<XVStoreHook> xv_store_hook;

/* Counts the expanded events a refresh read again (their associations
 * and detections), so that a test can tell that one kept them. */
extern std::atomic<long> xv_expansions_read;
/* Counts the expanded events a refresh kept (their associations and
 * detections taken over from the last refresh's, nothing they are read
 * from having changed). */
extern std::atomic<long> xv_expansions_kept;
/* Makes every refresh read the expansions again, as before they were
 * kept: the baseline of a benchmark. */
extern std::atomic<bool> xv_expansions_never_kept;
/* Called by a refresh that read the events once it has read them and
 * before it looks whether the last store's expansions may be kept: a test
 * has another refresh store there. */
typedef void (*XVKeepHook)(XVServer *server);
extern std::atomic<XVKeepHook> xv_keep_hook;

#endif

/* The relational flat-file database in the CSS 3.0 schema.
 *
 * A database is named by a path "dir/name"; its table t lives in the file
 * "dir/name.t", one fixed-width text record a line, fields separated by one
 * blank, in the field order and widths of the database's schema (see
 * data/schemas/css3.0.schema for the format). A missing table file is an
 * empty table. An optional descriptor file "dir/name" may name another
 * schema ("schema NAME"); without it the schema is css3.0.
 *
 * A cursor (DbCursor) addresses a database, a table or view of it, a field
 * and a record. Calls take cursors by value; DB_INVALID in a part marks it
 * unset and is also the failure result of calls that return a cursor part.
 * A failing call queues a message in the platform log (log_message) that
 * begins with the call's name, and returns a negative value (DB_INVALID
 * where a record number or cursor part is the result).
 *
 * Threads: any call may come from any thread. Reading rows, values, counts,
 * properties and evaluating expressions may run in many threads at once on
 * the same tables. A SearchCache, a DbExpression and a table's scratch
 * record belong to one user at a time: callers that share one serialise
 * their calls. */
#ifndef PLATFORM_TABDB_H
#define PLATFORM_TABDB_H

#include <stddef.h>

#include "basekit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- cursors */

typedef struct DbCursor {
    long database;
    long table;  /* table or view */
    long field;  /* field index, or DB_ALL for the whole record */
    long record; /* record number, DB_SCRATCH_RECORD, DB_NULL_RECORD or DB_ALL */
} DbCursor;

#define DB_INVALID (-102L)
/* The whole record (field part) or the whole table (record part). */
#define DB_ALL (-501L)
/* Each table has one scratch record: a row of its own, outside the table,
 * that callers fill and use as a pattern, or copy rows into. */
#define DB_SCRATCH_RECORD (-504L)
/* The record of null values of a table (read only). */
#define DB_NULL_RECORD (-505L)

/* Reserved names for db_locate. */
#define DB_ALL_NAME "#all"
#define DB_SCRATCH_NAME "#scratch"
#define DB_NULL_NAME "#null"

/* Sets every part of *cursor to DB_INVALID. */
void db_invalid_cursor(DbCursor *cursor);

/* ------------------------------------------------------------- databases */

/* Opens the database at path, mode "r" (read only) or "r+" (rows that are
 * added or changed are written through to the table files). The database
 * must exist: its descriptor file or at least one of its table files.
 * 0 with *db set (table, field and record parts DB_ALL), or DB_INVALID. */
int db_open(const char *path, const char *mode, DbCursor *db);
/* Closes the database of the cursor and frees its views; cursors on it
 * become invalid. 0, or DB_INVALID. */
int db_close(DbCursor db);
/* A new database that lives in memory only, with the tables of the named
 * schema, all empty. Its database part is DB_INVALID on failure. */
DbCursor db_temporary(const char *schema);

/* A cursor on a table (or named view), field and record of the database of
 * db. database: NULL or "" for db's own database, else the path it was
 * opened with. table: a name, or NULL to keep db's table part. field: a
 * name (or "table.field" in a view), DB_ALL_NAME, or NULL for DB_ALL.
 * record: DB_SCRATCH_NAME, DB_NULL_NAME, DB_ALL_NAME, a record number in
 * decimal, or NULL for DB_ALL. An unknown table gives DB_INVALID in the
 * table, field and record parts; an unknown field DB_INVALID in the field
 * part; both queue a message. */
DbCursor db_locate(DbCursor db, const char *database, const char *table, const char *field,
                   const char *record);

/* ------------------------------------------------------------ properties */

#define DB_PROP_RECORD_COUNT 301 /* long: rows of a table or view */
#define DB_PROP_317 317          /* const char *: schema name of the database */
#define DB_PROP_319 319          /* const char *: table name of a table or view */
#define DB_PROP_324 324          /* long: width of the cursor's field */
#define DB_PROP_329 329          /* const char *: path of the table's file ("" in memory) */
#define DB_PROP_343 343          /* long: bytes of one record, its newline included */
#define DB_PROP_345 345          /* long: offset of the cursor's field in its record */
#define DB_PROP_346 346          /* char *: where the table's records start in memory */

#define DB_PROP_SCHEMA_NAME DB_PROP_317
#define DB_PROP_TABLE_NAME DB_PROP_319
#define DB_PROP_FIELD_WIDTH DB_PROP_324
#define DB_PROP_TABLE_FILE DB_PROP_329
#define DB_PROP_RECORD_SIZE DB_PROP_343
#define DB_PROP_FIELD_OFFSET DB_PROP_345
#define DB_PROP_RECORDS DB_PROP_346

/* Answers one property into *answer (long *, const char ** or char **, as
 * above). Texts belong to the database and stay valid until it is closed.
 * A record count follows the table's file at every call: rows that another
 * process appended or removed are counted. The records of DB_PROP_346 stay
 * in place until the table's rows change (appended, reloaded); ask again
 * after a count changed. 0, or DB_INVALID. */
int db_get_property(DbCursor cursor, int code, void *answer);

/* ------------------------------------------------------- values and rows */

/* Field value kinds, also the result type codes of expressions. */
#define DB_TYPE_INTEGER 1 /* long */
#define DB_TYPE_BOOLEAN 2 /* long, 0 or 1 */
#define DB_TYPE_REAL 3    /* double */
#define DB_TYPE_TIME 4    /* double, epoch seconds */
#define DB_TYPE_YEARDAY 5 /* long, YYYYDDD */
#define DB_TYPE_STRING 6  /* text */
#define DB_TYPE_ADDRESS 7 /* void *, in memory databases only */
#define DB_TYPE_CURSOR 8  /* DbCursor, the "bundle" of a grouped view */

/* Reads fields of the cursor's record (a row, the scratch record or the
 * null record): the second argument is reserved and must be NULL, then
 * pairs of a field name and an address, ended by a NULL name. integer and
 * yearday fields fill a long, real and time fields a double, string fields
 * a text buffer of at least the field's width plus one (the value without
 * its padding), address fields a void *, "bundle" a DbCursor. A blank or
 * "-" number reads as the field's null value; numbers may stand anywhere in
 * their field. 0, or DB_INVALID (a malformed row or value is named in the
 * message; the values read before it are filled). */
int db_get_values(DbCursor cursor, void *reserved, ...);
/* Writes fields of the cursor's record (the scratch record, or a row of a
 * memory database or of one opened "r+"): reserved NULL, then pairs of a
 * field name and a value (long, double, const char * (NULL for the null
 * value), void *), ended by a NULL name. Texts longer than the field are
 * cut; a number that does not fit its field loses decimals, and fails
 * when even its integer part does not fit. 0, or DB_INVALID. */
int db_put_values(DbCursor cursor, void *reserved, ...);
/* The row text of the cursor's record (all fields in schema order at their
 * fixed widths, no newline; with a field part, only that field's text) into
 * buffer (size bytes). With a NULL buffer the record is copied into its
 * table's scratch record. 0, or DB_INVALID (also when the text does not fit). */
int db_get_record(DbCursor cursor, char *buffer, size_t size);
/* db_get_record that also checks a row of the table (not the scratch or
 * null record): DB_INVALID, with a message naming the row, when a byte of
 * it is zero, a field does not follow a blank, or a field holds no value of
 * its type (what db_get_values would fail to read). */
int db_get_checked_record(DbCursor cursor, char *buffer, size_t size);
/* Writes a whole row text (exactly the record's length, a final newline
 * allowed) or, with a field part, one field's text, into the cursor's
 * record. 0, or DB_INVALID. */
int db_put_record(DbCursor cursor, const char *text);
/* Adds a row to the cursor's table: the row text, or with NULL the table's
 * scratch record. On a view made by db_view_from_list the text is a row
 * reference (db_row_ref). Returns the new record number, or DB_INVALID. */
long db_add_record(DbCursor cursor, const char *text);
/* Adds a row of null values with the given fields set (the arguments of
 * db_put_values). Returns the new record number, or DB_INVALID. */
long db_add_values(DbCursor cursor, void *reserved, ...);
/* Marks a row of a memory database as deleted (all null values);
 * db_compact removes the marked rows of the cursor's table, keeping the
 * order of the others. 0, or DB_INVALID. */
int db_mark_record(DbCursor cursor);
int db_compact(DbCursor cursor);

/* A sum of the bytes of each of rows[0..n-1] of the cursor's table as its
 * file holds them now (the checks of a read left aside, and nothing said of
 * a row that fails them), under one look at the file: a row whose sum
 * moved was written. A row past the table's end gets a sum of its own.
 * sums receives n values. The table's row count, or DB_INVALID. */
long db_row_sums(DbCursor cursor, const long *rows, long n, unsigned long long *sums);

/* A digest of the bytes of each row first..first+n-1 of the cursor's table
 * as its file holds them now (the checks of a read left aside), under one
 * look at the file: two rows with other bytes get the same digest only by a
 * chance of one in 2^64, so a row whose digest moved was written, and one
 * whose digest stayed was not. Rows past the table's end are left alone.
 * Made for callers that keep the digests of every row of a table and look
 * for the rows that changed, so it runs at the speed of reading the bytes.
 * The table's row count, or DB_INVALID. Inside a read batch the file is
 * watched by the batch. */
long db_row_digests(DbCursor cursor, long first, long n, unsigned long long *digests);
/* Tells the cursor's table to take its rows afresh: its indexes read every
 * row again, and every mark of db_rows_changed counts every row as changed
 * (for a caller that trusts no earlier look, such as a refresh asked to read
 * everything). Without it, every look at a file that changed in any way
 * finds the rows whose bytes changed (see db_rows_changed). 0, or
 * DB_INVALID. */
int db_rows_rewritten(DbCursor cursor);
/* The rows of the cursor's table (a file table) whose bytes changed since
 * *mark, under one look at the file. Every look at a file that changed in
 * any way (grown, ending in a partial row, cut, written at the same size,
 * replaced) reads its bytes once and notes each row whose bytes moved (a
 * row appended counts as changed; a row is the line that holds it, with the
 * line end before it). *mark: 0, or what the last call gave; it receives
 * the mark as of now. *rows receives a new array (free it with free) of
 * the changed rows, ascending, and *n their number; or NULL and -1 when the
 * mark does not tell (0, a mark of another table, or one taken before the
 * table's rows were taken afresh): every row counts as changed then. Rows
 * past the table's count (it shrank) are gone, not listed. Two rows with
 * other bytes pass for equal only by a chance of one in 2^64. A change
 * another process makes at the same size within the file system's time
 * resolution may wait until the next look that sees the file changed. The
 * table's row count, or DB_INVALID. Inside a read batch the file is watched
 * by the batch. */
long db_rows_changed(DbCursor cursor, unsigned long long *mark, long **rows, long *n);
/* As db_rows_changed, and where each changed row stood as of *mark: rows
 * taken out before it (in place, or by a file written anew and renamed
 * over) move the rows after them, which keep their bytes. *from receives a
 * new array (free it with free) beside *rows: for each changed row, the row
 * as of *mark whose bytes it holds now, or -1 (written anew, or appended).
 * The rows are matched in their order, as a diff matches the lines of two
 * texts, in one pass over the changed rows of the look; a row not listed is
 * in its place, and a row as of *mark that neither stays nor is matched was
 * taken out or written over. *from is NULL where that is not known: *rows
 * NULL, or a mark not handed out by this call (only this call's marks keep
 * a digest of every row, 8 bytes a row, for the last few such marks of each
 * table): every changed row then counts as written in its place. The
 * table's row count, or DB_INVALID. */
long db_rows_changed_from(DbCursor cursor, unsigned long long *mark, long **rows, long *n, long **from);
/* The values of one integer field (the cursor's field part) of each row
 * first..first+n-1 of its table, read the quick way, under one look at the
 * file: values[i] is the field's value, ok[i] 1, or ok[i] 0 (values[i] 0)
 * for a row that cannot be read or whose field holds no integer. Rows past
 * the table's end are left alone. The table's row count, or DB_INVALID. */
long db_row_longs(DbCursor cursor, long first, long n, long *values, unsigned char *ok);

/* Reads of many rows under one look at the files. Every row read checks
 * that its file did not change while the row was copied, which costs a
 * system call a row; while a batch is open on the calling thread, row reads
 * skip that check and db_batch_end makes it once for every file read during
 * the batch. db_batch_begin returns NULL when no batch could be opened
 * (reads then check row by row, as without a batch). db_batch_end closes the
 * thread's innermost batch and frees it: 1 when no file read during the
 * batch changed while it was open, 0 when one did (or a table was reloaded
 * from its file meanwhile): values read may then mix two states of a row,
 * and the caller reads them again, best without a batch. A NULL batch gives
 * 1 (its rows were checked one by one). Batches nest; an inner batch's files are checked again when the outer
 * one ends. DB_INVALID (the batch left open) when batch is not the
 * thread's innermost open batch. */
typedef struct DbReadBatch DbReadBatch;
/* Appends scopes of the calling thread (they nest). A look at a file inside
 * one that finds the file only grown (every row in its fixed place) compares
 * the rows from the last one known on, not every row: the earlier rows are
 * compared at the next look at the file outside a scope (on any thread;
 * it then looks even when the file seems unchanged) and by db_rows_changed,
 * which always answers for every row. Made for a reader that takes its
 * marks with db_rows_changed and then looks rows up one by one while a
 * writer appends without pause: each look-up costs what was appended, not
 * a pass over the file. Rows written in place meanwhile are told by the
 * next db_rows_changed. */
void db_appends_scope_begin(void);
void db_appends_scope_end(void);
DbReadBatch *db_batch_begin(void);
int db_batch_end(DbReadBatch *batch);

/* The path of the file that a row names with its "dir" and "dfile" fields
 * (of the table named by table, or of the cursor's own table when NULL),
 * into path (size bytes); a relative dir is taken from the directory of
 * that table's file. Returns 1 when the file is there and readable, 0 when
 * not (path filled; empty for a row that names no file, such as the null
 * row of an outer join), DB_INVALID on failure. */
int db_external_file(DbCursor row, const char *table, char *path, size_t size);

/* SEED names of a station and channel of the database: the network of the
 * station from the affiliation table (empty when it has none) and the
 * station code; the channel code and the location code ("" unless the
 * channel is written "CODE_LOC"). The outputs are filled also when nothing
 * maps. 0 when mapped, 1 when not, DB_INVALID on failure. */
int db_seed_network(DbCursor db, const char *sta, char *net, size_t net_size, char *seed_sta,
                    size_t sta_size);
int db_seed_location(DbCursor db, const char *sta, const char *chan, char *seed_chan,
                     size_t chan_size, char *loc, size_t loc_size);

/* -------------------------------------------------------------- matching */

typedef struct SearchCache SearchCache;

/* The rows of the target table (or view) that match the key row: with key
 * lists, kpat (expressions on the key row) pairs with tpat (expressions on
 * target rows) item by item: equal values, or for a range "LOW::HIGH" on
 * the key side a target value within it, or a target range "LOW::HIGH"
 * that overlaps it; a null upper (lower) end of a range field is open.
 * Without key lists (NULL, or the address of a NULL list) the tables'
 * keys decide: the target's primary key, else its alternate key, else the
 * key table's, on the fields the two tables share (for a site row: the same
 * sta, with the day inside ondate..offdate). *result receives a new list
 * of record numbers (pointer-sized integers) in ascending order, which the
 * caller frees; *cache keeps the search state (indexes) between calls: make
 * it NULL before the first call and release it with search_cache_free. It
 * sees rows appended to the target since it was built. Returns the number
 * of matches, or DB_INVALID (*result NULL). */
long db_find_matches(DbCursor key, DbCursor target, ItemList **kpat, ItemList **tpat,
                     SearchCache **cache, ItemList **result);
/* The target rows that the search cache's last search left out because
 * they cannot be read (a malformed row, a key field that holds no value of
 * its type): no key finds them. *result receives a new list of record
 * numbers in ascending order, which the caller frees. Returns their number,
 * or DB_INVALID (*result NULL) when no search was made with the cache. */
long db_search_unreadable(SearchCache *cache, ItemList **result);

/* What db_cursor_internals answers for a table whose indexes it gives. */
#define DB_KIND_INDEX 21
typedef struct DbIndex DbIndex;
typedef struct DbInternals {
    /* The table's index registry: registry key (db_index_key) -> DbIndex *.
     * Not locked: change it only while no other thread searches the table. */
    AssocArray *indexes;
} DbInternals;
/* Resolves a table cursor (field and record parts DB_ALL). Returns
 * DB_KIND_INDEX with *out filled, or DB_INVALID. */
int db_cursor_internals(DbCursor cursor, DbInternals *out);
/* The registry key of the index on the given target fields, appended to key
 * (size bytes). 0, or DB_INVALID when it does not fit. */
int db_index_key(ItemList *fields, char *key, size_t size);
/* Drops the registry's hold on an index taken out of the registry; search
 * caches that still use it keep it until they are freed. */
void db_release_index(DbIndex *index);

/* ------------------------------------------------------------------ views */

/* A view of the rows of a table or view for which the expression is true;
 * name NULL for an unnamed view (a named one can be found with db_locate).
 * Returns the view's cursor, or an invalid cursor. */
DbCursor db_select(DbCursor source, const char *expression, const char *name);
/* The join of two tables or views: every row of a with every matching row
 * of b (matching as in db_find_matches, key lists on a's side first);
 * with outer non-zero a row of a without a match appears once with b's
 * null rows. Key lists by address, NULL for the tables' keys; unjoined is
 * reserved (NULL). */
DbCursor db_join_views(DbCursor a, DbCursor b, ItemList **akeys, ItemList **bkeys, int outer,
                       ItemList **unjoined, const char *name);
/* One row for each run of consecutive rows of source with equal values of
 * the key fields, with those fields and "bundle", the range cursor of the
 * run in source (record part the first row, field part the row after the
 * last). type must be 1. */
DbCursor db_group_by_keys(DbCursor source, ItemList *keys, const char *name, int type);
/* A view over the named base tables of source (a table or a view over
 * them): with records (record numbers of source, pointer-sized integers)
 * its rows are those rows; with NULL it starts empty and takes rows with
 * db_add_record and row references. */
DbCursor db_view_from_list(DbCursor source, ItemList *records, ItemList *tables, const char *name);
/* The reference text of the cursor's row (its base table rows), for
 * db_add_record on a view. 0, or DB_INVALID. */
int db_row_ref(DbCursor row, char *ref, size_t size);
/* The first row and the row after the last of a range cursor. 0. */
int db_group_range(DbCursor bundle, long *first, long *end);
/* Frees a view; cursors on it become invalid. 0, or DB_INVALID. */
int db_free_view(DbCursor view);

/* ------------------------------------------------------------ expressions */

/* Numbers (1, 2.5, 1e3), texts ("..." or '...'), field names and
 * table.field, + - * / % (/ always divides as reals), unary -, comparisons
 * (== != < <= > >=), && || !, text =~ /regex/ and !~ (POSIX extended,
 * the whole text must match), parentheses, and the functions abs, sqrt,
 * min, max, ptime(distance, depth) and stime(distance, depth): the first P
 * and S travel times in seconds for an epicentral distance in degrees and
 * a source depth in km (IASP91 earth model). */
typedef struct DbExpression DbExpression;

/* Compiles text for the cursor's table or view; kind 0 keeps the
 * expression's own type, any DB_TYPE_ code converts the result to it.
 * Returns the result type code, or DB_INVALID. */
int db_expr_compile(DbCursor cursor, const char *text, DbExpression **expression, int kind);
/* Evaluates on the cursor's record; flags must be 0. The result is a long,
 * a double or a new text (caller frees) by the type code: 1, 2, 5 a long;
 * 3, 4 a double; 6 a text. Returns the type code, or DB_INVALID. */
int db_expr_eval(DbCursor cursor, DbExpression *expression, int flags, void *result);
/* Compiles, evaluates and frees in one call. */
int db_expr_eval_text(DbCursor cursor, const char *text, int flags, void *result);
void db_expr_free(DbExpression *expression);

#ifdef __cplusplus
}

/* A batch that lasts at most as long as a scope: begun when made (open
 * only when on is true), ended by end(), or unchecked when the scope is
 * left first (an early return, an exception). */
class DbAppendsScope {
  public:
    explicit DbAppendsScope(bool on = true) : on_(on)
    {
        if (on_) db_appends_scope_begin();
    }
    ~DbAppendsScope()
    {
        if (on_) db_appends_scope_end();
    }
    DbAppendsScope(const DbAppendsScope &) = delete;
    DbAppendsScope &operator=(const DbAppendsScope &) = delete;

  private:
    bool on_;
};

class DbBatchScope {
  public:
    explicit DbBatchScope(bool on = true) : batch_(on ? db_batch_begin() : NULL) {}
    ~DbBatchScope()
    {
        if (batch_) db_batch_end(batch_);
    }
    DbBatchScope(const DbBatchScope &) = delete;
    DbBatchScope &operator=(const DbBatchScope &) = delete;
    /* What db_batch_end answers: 1 when nothing read needs reading again. */
    int end()
    {
        DbReadBatch *b = batch_;
        batch_ = NULL;
        return db_batch_end(b);
    }

  private:
    DbReadBatch *batch_;
};
#endif

#endif

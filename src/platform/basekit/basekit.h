/* Base services of the platform layer: the process-wide message log,
 * parameter sets, lists, sorted associative arrays, epoch time, text helpers
 * and portable byte conversions. Plain C interface; thread-safe where noted. */
#ifndef PLATFORM_BASEKIT_H
#define PLATFORM_BASEKIT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ log */
/* One process-wide queue of messages, kept in order and guarded by one lock,
 * so every call may come from any thread. flag 1 marks a message that
 * follows a failed system or allocation call: when errno is set at the call,
 * its text is added in parentheses before the message's final newline. */

int log_message(int flag, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_message_va(int flag, const char *format, va_list ap);
/* Reports this one message at once (standard error, or the stream set with
 * log_set_stream); the queue is left alone. */
int log_error(int flag, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_error_va(int flag, const char *format, va_list ap);
/* Reports every queued message, then this one, and ends the process with
 * exit status 1. */
void log_fatal(int flag, const char *format, ...) __attribute__((format(printf, 2, 3), noreturn));
void log_fatal_va(int flag, const char *format, va_list ap) __attribute__((noreturn));
/* A note, printed at once exactly as formatted. */
int log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* A diagnostic note, printed at once exactly as formatted. */
int log_diagnostic(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Drops every queued message, every thread's (flag 0 or 1 alike). Code that
 * only drops what its own failed attempt queued flushes to a mark instead. */
void log_clear_queue(int flag);
/* The queued messages, oldest first, as one new text (caller frees); a
 * message that does not end with a newline gets one, so messages never run
 * together. "" when the queue is empty. With first non-zero only the oldest
 * message. The queue is left as it is. */
char *log_queue_text(int first);
long log_queue_count(void);
/* log_queue_text(0) and log_clear_queue in one step: a message another
 * thread queues meanwhile is in the text or stays queued. NULL when memory
 * ran out (the queue is then left as it was). */
char *log_take_queue(void);
/* A mark of the queue as it stands; flushing to it drops the messages the
 * calling thread queued after it (also those queued after a clear that came
 * between), leaving other threads' messages alone. */
long log_queue_mark(void);
void log_flush_to_queue_mark(long mark);
/* The serial number the next queued message will get; every message gets
 * the next one. log_clear_own_since drops the messages that the calling
 * thread queued with a serial of at least the given one, and leaves the
 * messages of other threads alone. */
long log_queue_serial(void);
void log_clear_own_since(long serial);
/* Like log_clear_own_since, but hands the dropped messages back as one new
 * text (caller frees; each message ends with a newline, "" when there were
 * none, NULL when memory ran out), so that a caller can show why a call it
 * made failed. */
char *log_take_own_since(long serial);
/* Drops the calling thread's messages queued with a serial of at least the
 * given one that repeat an earlier one of them word for word, so that a
 * reason met twice on the way is said once; allocates nothing. */
void log_drop_own_repeats_since(long serial);
/* Verbose output is asked for with log_set_verbose or by setting the
 * environment variable BASEKIT_VERBOSE to a non-empty value other than 0. */
int log_verbose_enabled(void);
void log_set_verbose(int on);
/* Where reports and notes go; NULL restores standard error. */
void log_set_stream(FILE *fp);

/* ----------------------------------------------------------------- lists */
/* A growable list of pointers, or of fixed-size records stored by value.
 * Not locked: one list is used by one thread at a time (different lists may
 * be used by different threads at once). All calls accept a NULL list. */
typedef struct ItemList ItemList;

ItemList *list_new(long capacity);
ItemList *list_new_records(long capacity, long record_size);
long list_count(const ItemList *list);
/* 0 for pointer lists. */
long list_record_size(const ItemList *list);
/* Pointer lists: the item; record lists: the address of the record inside
 * the list (valid until the list changes). NULL out of range. */
void *list_get(const ItemList *list, long index);
/* Stores an item at index (record lists copy record_size bytes from item;
 * a NULL item stores a zeroed record); -1 appends; an index past the end
 * grows the list with NULL items (zeroed records) up to it. Returns the
 * index, or -1 on failure. */
long list_set(ItemList *list, long index, void *item);
/* Appends; returns the new index, or -1. */
long list_push(ItemList *list, void *item);
/* Inserts before index (later items move up); returns index, or -1. */
long list_insert(ItemList *list, long index, void *item);
/* Removes the first item / the item at index (later items move down).
 * Pointer lists return the item; record lists copy the record into the
 * list's own spare slot and return its address (valid until the next call
 * on the list). NULL when there was nothing to remove. */
void *list_shift(ItemList *list);
void *list_remove(ItemList *list, long index);
void list_truncate(ItemList *list, long count);
/* Stable sort in place (merge sort: an inconsistent comparison cannot make
 * it misbehave); cmp gets the addresses of two stored items (for pointer
 * lists the addresses of the pointers) and priv. */
void list_sort(ItemList *list, int (*cmp)(const void *a, const void *b, void *priv), void *priv);
/* Frees the list; free_item, when given, is called on every item (record
 * lists: on every record's address). A file-backed list closes its file,
 * which releases any lock held on it. */
void list_free(ItemList *list, void (*free_item)(void *));
/* Splits a text at every character of separators (empty pieces kept), or at
 * runs of white space (no empty words). New lists of new texts. */
ItemList *list_split(const char *text, const char *separators);
ItemList *list_split_blank(const char *text);
/* A new list of new copies of the given texts; the arguments end with NULL. */
ItemList *list_of_strings(const char *first, ...);

/* A record list kept in step with a file: creates the list, loads the records
 * the file already holds (when it exists) and rewrites the file on every
 * change. type_name and record_size must match what the file holds. With
 * max_count above 0 only the newest max_count records are kept; with 0 or
 * less, only the newest one. flags: 0. Returns 0 with *list set, or non-zero with a queued message. The file
 * stays open while the list lives. */
int list_file_backed(const char *path, const char *type_name, long max_count, int flags,
                     long record_size, ItemList **list);
/* The open descriptor of the backing file and the byte extent the list
 * occupies in it, for locking. 0, or -1 for a list without a file. */
int list_file_lock_extent(const ItemList *list, int *fd, long *start, long *length);

/* --------------------------------------------------- associative arrays */
/* A string-keyed map of pointers kept in key order (byte order unless a
 * comparison is given). Keys are copied. Not locked. NULL-safe. */
typedef struct AssocArray AssocArray;

AssocArray *assoc_new(void);
AssocArray *assoc_new_cmp(int (*cmp)(const char *a, const char *b));
void *assoc_get(const AssocArray *arr, const char *key);
/* Returns the value replaced (the caller owns it), or NULL. */
void *assoc_set(AssocArray *arr, const char *key, void *value);
/* Removes the key; returns its value, or NULL. */
void *assoc_remove(AssocArray *arr, const char *key);
long assoc_count(const AssocArray *arr);
/* New lists in key order: the keys (texts owned by the array, valid until
 * it changes) and the values. Free both with list_free(list, NULL). */
ItemList *assoc_keys(const AssocArray *arr);
ItemList *assoc_values(const AssocArray *arr);
void assoc_free(AssocArray *arr, void (*free_value)(void *));

/* -------------------------------------------------------- parameter sets */
/* A parameter set is a tree of nodes. The top of a parsed text or file is
 * a PARAM_ASSOC node. List items and array values are ParamSet nodes of any
 * kind. Callers read kind and value directly.
 *
 * Text syntax, one entry per line:
 *     key value words       a string (the rest of the line, trimmed)
 *     key &Tbl{             a list: one item per line up to a line "}";
 *                           an item line "&Tbl{" or "&Arr{" opens a nested
 *                           list or array without a key
 *     key &Arr{             an array of entries up to a line "}"
 * A '#' starts a comment to the end of the line; "\#" is a literal '#',
 * "\\" a backslash, "\ " a blank inside a key, "\&", "\{", "\}" the
 * characters themselves, "\n" a newline and "\e" nothing (an empty key or
 * item); any other backslash is kept as written. A key alone has the empty
 * value. A later entry with the same key replaces an earlier one. Syntax:
 * see src/platform/README.md. */
enum { PARAM_MISSING = 0, PARAM_STRING = 1, PARAM_LIST = 2, PARAM_ASSOC = 3 };

typedef struct ParamSet {
    int kind;
    union {
        char *string;     /* PARAM_STRING */
        ItemList *list;   /* PARAM_LIST: ParamSet * items */
        AssocArray *assoc; /* PARAM_ASSOC: key -> ParamSet * */
    } value;
} ParamSet;

/* The extra key that sets read from a file carry: the file's modification
 * time as epoch seconds. Callers that walk the keys skip it. */
#define PARAM_REVISION_TIME_KEY "param_revision_time"

/* Environment variable with a colon-separated list of directories that
 * param_read_file searches for a bare name; when it is unset, the current
 * directory and then $QUORVANE/data/pf. */
#define PARAM_PATH_ENV "QUORVANE_PFPATH"

/* Reads a parameter file by name: a name holding a '/' is a path, anything
 * else is searched for (NAME.pf, then NAME) in the parameter directories.
 * 0 with *set filled, negative when no file was found or it does not parse
 * (a message is queued only for a syntax error). */
int param_read_file(const char *name, ParamSet **set);
/* The paths param_read_file tries for a name, in the order it tries them,
 * joined by ", " (caller frees; NULL for an empty name or without memory),
 * for a program that tells its user where it looked. */
char *param_file_places(const char *name);
/* Reads the file at exactly this path. */
int param_read_path(const char *path, ParamSet **set);
/* Writes param_to_text of the set to a path; 0 or -1 (message queued). */
int param_write_file(const char *path, const ParamSet *set);
/* Parses a text into a new set: 0, or negative on a syntax error (nothing
 * queued, *set NULL). */
int param_parse_text(const char *text, ParamSet **set);
/* The node stored under key in an array node; the key may be a path
 * "name{inner}" reaching into nested arrays. Returns the kind (PARAM_MISSING
 * when absent) and sets *value when value is not NULL. */
int param_get(const ParamSet *set, const char *key, ParamSet **value);
/* The string under key (owned by the set), or NULL. */
char *param_get_string(const ParamSet *set, const char *key);
/* The string under key as a number (strtol base 0 / strtod, C locale); 0
 * when absent or not a string. */
int param_get_int(const ParamSet *set, const char *key);
double param_get_double(const ParamSet *set, const char *key);
/* A new list of the list's item texts (owned by the set; NULL for items
 * that are not strings); free with list_free(list, NULL). NULL when absent. */
ItemList *param_get_list(const ParamSet *set, const char *key);
/* A new array of the array's string values (owned by the set; entries that
 * are not strings are left out); free with assoc_free(arr, NULL). */
AssocArray *param_get_assoc(const ParamSet *set, const char *key);
/* The keys of an array node in key order (texts owned by the set); free
 * with list_free(list, NULL). NULL for other nodes. */
ItemList *param_keys(const ParamSet *set);
/* Text that parses back to the same tree (caller frees): for an array node
 * its entry lines, for a list node "&Tbl{\n" items "}\n", for a string node
 * the escaped string and "\n". */
char *param_to_text(const ParamSet *set);
ParamSet *param_new(int kind);
ParamSet *param_new_string(const char *text);
ParamSet *param_dup(const ParamSet *set);
/* Stores node (taken over) under key in an array node; the node it
 * replaces is freed. 0 or -1. */
int param_set(ParamSet *set, const char *key, ParamSet *node);
void param_free(ParamSet *set);

/* ------------------------------------------------------------------ time */
/* Epoch seconds, always UTC. */

/* Parses the usual date-time forms ("2011-03-11 05:46:24.12",
 * "2011-03-11T05:46:24Z", "2011/070 05:46", "2011070:05:46:24.120",
 * "3/11/2011 5:46:24", "2011-03-11") and plain epoch numbers. Returns 0
 * with *epoch set, or -1 (nothing queued). */
int time_parse_zone(const char *text, double *epoch);
/* As time_parse_zone; 0.0 when the text does not parse. */
double time_parse(const char *text);
/* strftime formats (UTC; %Z gives "UTC") plus %s: the milliseconds, three
 * digits. The time is rounded to the millisecond once, so the seconds and
 * milliseconds agree. New text; NULL on failure. */
char *time_to_text(double epoch, const char *format);
/* "yyyy-mm-dd hh:mm:ss.sss" (new text). */
char *time_to_text_std(double epoch);
/* A duration: "[N day(s) ]hh:mm:ss.sss", with a leading '-' when negative
 * (new text). */
char *time_interval_to_text(double seconds);
void time_split(double epoch, int *year, int *day_of_year, int *hour, int *minute, double *second);
double time_join(int year, int day_of_year, int hour, int minute, double second);
/* yyyy * 1000 + day of year. */
long time_year_day(double epoch);
/* Tick times of a time axis over start .. end (either order): a step from
 * 1, 2, 5, 10, 20, 50, 100, 200, 500 ms, 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10,
 * 15, 30 min, 1, 2, 3, 6, 12 h, then 1, 2, 5, 10, 20, 50 ... days, the
 * smallest that puts at most count ticks (1 when count is below 1) in the
 * range, ends included. Ticks are the multiples of the step from the epoch
 * (a day step ticks at midnight UTC). *first is the first tick from start
 * towards end and *step the step, negative when end < start. Returns the
 * number of ticks in the range, or -1 (nothing written) when start or end is
 * not finite. */
int time_axis_ticks(int count, double *first, double *step, double start, double end);

/* ------------------------------------------------------------------ text */
/* Removes leading and trailing white space in place; returns text. */
char *text_trim(char *text);
char *text_lower(char *text);
/* Numbers as text in files, commands, parameters and messages are always
 * the C locale's (decimal point '.', no grouping), whatever locale the
 * process or thread has taken (a GUI toolkit sets the user's as it starts).
 * These read and write them; each costs no more than the plain call.
 * Like strtod / strtof in the C locale. */
double text_to_double(const char *text, char **end);
float text_to_float(const char *text, char **end);
/* Like sscanf in the C locale. */
int text_scan(const char *text, const char *format, ...) __attribute__((format(scanf, 2, 3)));
/* Like snprintf / vsnprintf / fprintf in the C locale. */
int text_format(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int text_vformat(char *buffer, size_t size, const char *format, va_list ap);
int text_print(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* 1 when word occurs in text, else 0. */
int text_contains(const char *text, const char *word);
/* 1 when the whole text matches the POSIX extended regular expression,
 * 0 when not, -1 for an invalid pattern. Thread-safe. */
int text_matches(const char *text, const char *pattern);
/* Replaces every occurrence of from by to, in place; to must not be longer
 * than from. Returns the count, or -1. */
int text_replace_all(char *text, const char *from, const char *to);
/* A value for a message: as it is, or, when long (a script may pass
 * megabytes, and a message that quotes them whole takes seconds to print),
 * its first 200 bytes cut at the start of a character, an ellipsis and its
 * length ("QQQ... (1048576 bytes)"). Returns value itself when it is short,
 * else buf, which holds TEXT_SHOWN_SIZE bytes; NULL is shown as "".
 * TEXT_SHOWN(v) gives C callers a buffer of their own for the message. */
#define TEXT_SHOWN_SIZE 256
const char *text_shown(const char *value, char *buf);
#ifndef __cplusplus
#define TEXT_SHOWN(value) text_shown((value), (char[TEXT_SHOWN_SIZE]){0})
#endif
/* Hue in degrees, lightness and saturation in 0..1 to red, green, blue in
 * 0..1. */
void color_hls_to_rgb(double hue, double lightness, double saturation, double *red, double *green,
                      double *blue);

/* A growing text. */
typedef struct StrBuf StrBuf;
StrBuf *strbuf_new(void);
int strbuf_append(StrBuf *buf, const char *text);
int strbuf_appendf(StrBuf *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The text so far ("" when nothing was appended) as a new text; frees buf. */
char *strbuf_finish(StrBuf *buf);
void strbuf_free(StrBuf *buf);

/* --------------------------------------------------- portable byte order */
/* Copy count host values to or from a byte cursor in big-endian (network)
 * order; the cursor advances past the bytes. Unaligned buffers are fine. */
void bytes_to_portable_i32(unsigned char **cursor, const int32_t *values, long count);
void bytes_to_portable_f32(unsigned char **cursor, const float *values, long count);
void bytes_to_portable_f64(unsigned char **cursor, const double *values, long count);
void bytes_from_portable_i32(int32_t *values, unsigned char **cursor, long count);
void bytes_from_portable_f32(float *values, unsigned char **cursor, long count);
void bytes_from_portable_f64(double *values, unsigned char **cursor, long count);

/* ----------------------------------------------------------------- files */
/* Writes len bytes as the whole new content of the file named path. A
 * symbolic link is written through (a dangling one makes the file where it
 * points); a regular file is replaced by a rename from an exclusive side
 * file given its mode, owner and group, so that a refused write leaves it
 * as it was, and written in place where the rename would lose its other
 * names or its owner, or cannot be done; a pipe or a device is written in
 * place without waiting for a reader that is not there; a name of an open
 * descriptor (/dev/stdout, /dev/fd/N) is written through: another
 * process's after what its file holds, this process's own at the
 * descriptor's offset (where its next write would go, as a shell's '>'
 * puts it); refused part-way, a regular file behind it is cut back to
 * where the write began. A file the user may not write, or may only
 * append to, is refused. A replace is flushed, data and directory (or its
 * file system), before it is reported done; a file written in place is
 * flushed too, but a power cut during that write can leave it part new,
 * part old. SIGPIPE and SIGXFSZ become failures of the write. 0, or -1 with errno
 * set and the reason as text in reason (when given; never "Unknown error"). */
int file_write_whole(const char *path, const void *data, size_t len, char *reason, size_t reason_size);
/* Whether file_write_whole could write path, found without changing or
 * leaving anything (a pipe is not opened). 0, or -1 as above. */
int file_write_check(const char *path, char *reason, size_t reason_size);

/* --------------------------------------------------------- search caches */
/* Releases what the pointer at holder points to and sets it to NULL.
 * Search states registered with search_cache_register are released by
 * their own procedure; any other pointer is taken to be plain malloc'ed
 * memory. holder is the address of the pointer (a SearchCache ** or any
 * other pointer-to-pointer). */
void search_cache_free(void *holder);
void search_cache_register(void *cache, void (*release)(void *cache));

#ifdef __cplusplus
}
#endif

#endif

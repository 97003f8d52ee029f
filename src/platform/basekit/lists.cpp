// Growable lists of pointers or of fixed-size records, and record lists kept
// in step with a file.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "basekit.h"
#include "basekit_testing.h"

/* File format of a file-backed list:
 *
 *   offset  size  contents
 *        0    16  magic text "basekit-list-v1\n"
 *       16    64  type name, NUL-padded (so at most 63 bytes); for a
 *                 name under 48 bytes, bytes 64..71 of the file hold the
 *                 list's own count plus one, big-endian (0: not given)
 *       80     8  record size, unsigned, big-endian
 *       88     8  record count, unsigned, big-endian
 *       96     -  the records, oldest first, each exactly as the list holds
 *                 it in memory (host byte order: the file is the state of
 *                 one machine, not an exchange format)
 *
 * Bytes past the last record are ignored when loading, with one exception:
 * a journal at the very end of the file. A writer may be killed at any
 * moment, so no change may leave a file that holds neither the old nor the
 * new list:
 * - records added at the end (the list as it was stays in place) are
 *   written first and the header with the new count last; a writer killed
 *   in between leaves the old count, and the new records past it are
 *   ignored. A full list keeps the records its maximum drops in the file,
 *   before its own (no reader takes them: the header gives the list's own
 *   count, and a reader without it keeps the newest it counts), until
 *   the file holds twice the maximum; then it is written whole, as below;
 * - records dropped from the end: the header with the new count first,
 *   then the file is cut;
 * - every other change (records moved, as when the oldest record leaves a
 *   full list, or changed in place) first appends a journal past both the
 *   old and the new end: the new header and records, then a trailer
 *
 *     16  magic text "basekit-list-jn1"
 *      8  length of the header and records before it, big-endian
 *      8  checksum of those bytes, big-endian
 *
 *   and only then writes the list in place and cuts the journal off. A
 *   complete journal (its checksum holds) is the list, whatever the place
 *   at the start holds; an incomplete one is ignored, and the place still
 *   holds the old list. Such a change needs room on the disk for the journal
 *   for a moment.
 * A reader that finds fewer records than the header counts (a file written
 * by an earlier version whose writer was killed) keeps the whole records
 * there are and says so.
 *
 * The extent given for locking is start 0, length 0: from byte 0 to the end
 * of the file however far it grows, so a lock on it covers the header and
 * every record, and conflicts with any other lock on the file. */

namespace {

const char kMagic[16] = {'b', 'a', 's', 'e', 'k', 'i', 't', '-', 'l', 'i', 's', 't', '-', 'v', '1', '\n'};
const long kTypeNameSize = 64;
const long kHeaderSize = 16 + kTypeNameSize + 8 + 8;
const char kJournalMagic[16] = {'b', 'a', 's', 'e', 'k', 'i', 't', '-', 'l', 'i', 's', 't', '-', 'j', 'n', '1'};
const long kTrailerSize = 16 + 8 + 8;
// Where the type name is short enough, its field's unused tail holds the
// list's own count plus one (0: not given, as older writers leave it), so
// that a reader bound with a larger maximum leaves out the older records a
// full list keeps in its file after dropping them. Readers that do not
// know it keep the newest of the records counted, as before.
const long kLiveAt = 16 + 48;

} // namespace

struct ItemList {
    long record_size;     // 0 for a pointer list
    long slot;            // bytes one stored item takes
    long count;
    long capacity;
    unsigned char *data;  // the allocation; the items start head slots in
    long head;            // slots before the first item (left by removals
                          // at the front, which so cost no move)
    unsigned char *spare; // record lists: the removed record, and staging for stores
    // File backing (fd -1 without a file).
    int fd;
    long max_count;
    char *path;
    char type_name[kTypeNameSize];
    off_t file_size;  // bytes the file holds, as this list last left it
    bool journalled;  // the list is in a journal; the place may differ
    long file_skip;   // records in place before the list's first (older ones
                      // that a reader with max_count leaves out)
};

namespace {

const char kBlanks[] = " \t\n\r\f\v";

unsigned char *slot_at(const ItemList *list, long index)
{
    return list->data + (list->head + index) * list->slot;
}

// Moves the items to the start of the allocation.
void compact(ItemList *list)
{
    if (list->head == 0) return;
    if (list->count > 0) memmove(list->data, slot_at(list, 0), (size_t)(list->count * list->slot));
    list->head = 0;
}

// Makes room for n items; false (list unchanged) when that is impossible.
// The free slots at the front are taken back only once they are at least
// as many as the items (or the allocation could not hold the items twice
// over anyway): so a list that loses its oldest item for each it gains
// moves its items once per as many changes as it holds, not on every one.
bool reserve(ItemList *list, long n)
{
    if (list->head + n <= list->capacity) return true;
    if (n <= list->capacity && list->head >= list->count) {
        compact(list);
        return true;
    }
    if (n > LONG_MAX / list->slot) return false;
    // With removals at the front, room for the items twice over: the next
    // compaction then comes only after as many removals as there are items.
    long want = list->head > 0 && n <= LONG_MAX / 2 / list->slot ? 2 * n : n;
    long cap = list->capacity < 8 ? 8 : list->capacity;
    while (cap < want) cap = cap > LONG_MAX / 2 ? want : cap * 2;
    if (cap > LONG_MAX / list->slot) cap = n;
    void *p = realloc(list->data, (size_t)(cap * list->slot));
    if (p == nullptr) return false;
    list->data = static_cast<unsigned char *>(p);
    list->capacity = cap;
    compact(list);
    return true;
}

ItemList *make_list(long capacity, long record_size)
{
    ItemList *list = static_cast<ItemList *>(calloc(1, sizeof(ItemList)));
    if (list == nullptr) return nullptr;
    list->record_size = record_size;
    list->slot = record_size > 0 ? record_size : (long)sizeof(void *);
    list->fd = -1;
    if (record_size > 0) {
        list->spare = static_cast<unsigned char *>(calloc(1, (size_t)record_size));
        if (list->spare == nullptr) {
            free(list);
            return nullptr;
        }
    }
    if (capacity > 0 && !reserve(list, capacity)) {
        free(list->spare);
        free(list);
        return nullptr;
    }
    return list;
}

// Stores item into a slot: the pointer itself, or record_size bytes from it
// (zeros for NULL).
void store(ItemList *list, unsigned char *slot, const void *item)
{
    if (list->record_size == 0)
        memcpy(slot, &item, sizeof item);
    else if (item == nullptr)
        memset(slot, 0, (size_t)list->record_size);
    else
        memcpy(slot, item, (size_t)list->record_size);
}

// A record to be stored may lie inside the list itself (or be the spare
// slot a shift just returned), and growing or moving the list would then
// pull it away; copying it to the spare slot first makes every store safe.
const void *stage(ItemList *list, const void *item)
{
    if (list->record_size == 0 || item == nullptr) return item;
    memmove(list->spare, item, (size_t)list->record_size);
    return list->spare;
}

// Grows the list with zeroed slots up to n items.
bool grow_to(ItemList *list, long n)
{
    if (n <= list->count) return true;
    if (!reserve(list, n)) return false;
    memset(slot_at(list, list->count), 0, (size_t)((n - list->count) * list->slot));
    list->count = n;
    return true;
}

// The slots stay as they were (a failed write takes them back: see
// restore_snapshot).
void drop_front(ItemList *list, long n)
{
    if (n <= 0) return;
    if (n > list->count) n = list->count;
    list->head += n;
    list->count -= n;
}

// ---------------------------------------------------------------- files

void put_u64(unsigned char *p, uint64_t v)
{
    for (int i = 7; i >= 0; i--) {
        p[i] = (unsigned char)(v & 0xff);
        v >>= 8;
    }
}

uint64_t get_u64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

bool pwrite_all(int fd, const void *buf, size_t n, off_t at)
{
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
        at += w;
    }
    return true;
}

bool pread_all(int fd, void *buf, size_t n, off_t at)
{
    unsigned char *p = static_cast<unsigned char *>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
        at += r;
    }
    return true;
}

ListWriteHook write_hook = nullptr;

// Every write and cut of a file-backed list goes through these two, so a
// test can stop the writer between (or inside) any of them.
bool file_write(int fd, const void *buf, size_t n, off_t at)
{
    if (write_hook) write_hook(0, fd, buf, n, at);
    return pwrite_all(fd, buf, n, at);
}

// Writes the pieces one after the other from offset at, in one call where
// the system takes them whole.
bool file_write_pieces(int fd, struct iovec *pieces, int count, off_t at)
{
    if (write_hook) {
        // The hook sees the bytes as one run, as a single write makes them.
        std::string run;
        for (int i = 0; i < count; i++) run.append(static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len);
        write_hook(0, fd, run.data(), run.size(), at);
    }
    while (count > 0) {
        if (pieces->iov_len == 0) {
            pieces++;
            count--;
            continue;
        }
        ssize_t w = pwritev(fd, pieces, count, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += w;
        while (count > 0 && (size_t)w >= pieces->iov_len) {
            w -= (ssize_t)pieces->iov_len;
            pieces++;
            count--;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + w;
            pieces->iov_len -= (size_t)w;
        }
    }
    return true;
}

// The file's data on the disk; a file system that keeps no such flush
// counts as flushed.
bool file_flush(int fd)
{
    return fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

bool file_cut(int fd, off_t size)
{
    if (write_hook) write_hook(1, fd, nullptr, (size_t)size, size);
    return ftruncate(fd, size) == 0;
}

// The header counting total records (the list's own count by default).
void make_header(const ItemList *list, unsigned char *header, long total = -1)
{
    memset(header, 0, (size_t)kHeaderSize);
    memcpy(header, kMagic, sizeof kMagic);
    memcpy(header + 16, list->type_name, (size_t)kTypeNameSize);
    put_u64(header + 16 + kTypeNameSize, (uint64_t)list->record_size);
    put_u64(header + 24 + kTypeNameSize, (uint64_t)(total >= 0 ? total : list->count));
    if (strlen(list->type_name) < (size_t)(kLiveAt - 16)) put_u64(header + kLiveAt, (uint64_t)list->count + 1);
}

// A checksum that a journal cut short or mixed with older bytes fails.
uint64_t checksum(uint64_t h, const unsigned char *p, size_t n)
{
    const uint64_t k = 0x9E3779B97F4A7C15ULL;
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    for (; n > 0; n--, p++) {
        h = (h ^ *p) * k;
        h ^= h >> 29;
    }
    return h;
}

off_t end_of(const ItemList *list, long count)
{
    return (off_t)(kHeaderSize + count * list->slot);
}

// Records [from, count) are new, those before it are what the file holds
// in place (after skip older records): they are written after those, and
// the header last.
bool write_appended(ItemList *list, long from, long skip)
{
    unsigned char header[kHeaderSize];
    make_header(list, header, skip + list->count);
    off_t end = end_of(list, skip + list->count);
    if (!file_write(list->fd, slot_at(list, from), (size_t)((list->count - from) * list->slot),
                    end_of(list, skip + from)) ||
        !file_write(list->fd, header, sizeof header, 0))
        return false;
    list->file_skip = skip;
    if (list->file_size < end) list->file_size = end;
    // Whatever lies past the records is ignored; a file cut short is only
    // tidier.
    if (list->file_size > end && file_cut(list->fd, end)) list->file_size = end;
    return true;
}

// The file holds more records in place than the list: the header first,
// then the file is cut.
bool write_shrunk(ItemList *list)
{
    unsigned char header[kHeaderSize];
    make_header(list, header);
    if (!file_write(list->fd, header, sizeof header, 0)) return false;
    off_t end = end_of(list, list->count);
    if (file_cut(list->fd, end)) list->file_size = end;
    return true;
}

// Any other change: the journal past the ends, then the list in place.
// False while the file still holds the list as it was; once the journal is
// complete, the change is made (true), whatever happens to the copy in
// place.
bool write_journalled(ItemList *list)
{
    unsigned char header[kHeaderSize];
    make_header(list, header);
    size_t body = (size_t)(list->count * list->slot);
    off_t end = end_of(list, list->count);
    off_t at = list->file_size > end ? list->file_size : end;
    unsigned char trailer[kTrailerSize];
    memcpy(trailer, kJournalMagic, sizeof kJournalMagic);
    put_u64(trailer + 16, (uint64_t)(kHeaderSize + body));
    put_u64(trailer + 24, checksum(checksum((uint64_t)(kHeaderSize + body), header, sizeof header), slot_at(list, 0), body));
    struct iovec journal[3] = {{header, sizeof header}, {slot_at(list, 0), body}, {trailer, sizeof trailer}};
    // Each step reaches the disk before the next one overwrites what it
    // relies on: the journal before the list in place, the list in place
    // before the journal is cut. Left to the system, a cut may reach the
    // disk well before the overwritten first page, and a power cut then
    // leaves neither list.
    if (!file_write_pieces(list->fd, journal, 3, at) || !file_flush(list->fd)) {
        // Incomplete, so ignored by any reader; cut off when possible.
        if (ftruncate(list->fd, list->file_size) != 0) {
            struct stat st;
            if (fstat(list->fd, &st) == 0) list->file_size = st.st_size;
        }
        return false;
    }
    list->file_size = at + kHeaderSize + (off_t)body + kTrailerSize;
    list->journalled = true;
    struct iovec in_place[2] = {{header, sizeof header}, {slot_at(list, 0), body}};
    if (file_write_pieces(list->fd, in_place, 2, 0) && file_flush(list->fd) && file_cut(list->fd, end)) {
        list->file_size = end;
        list->journalled = false;
    }
    list->file_skip = 0;
    return true;
}

// Writes a change of the list to its file, in the way that leaves the file
// holding the old list or the new one wherever the writer stops (see the
// file format). before: the list before the change (nullptr: the change
// only added records after those it had, which are as they were);
// dropped: how many of its oldest records left to keep the maximum.
//
// A full list that takes new records at the end keeps the oldest ones it
// drops in the file, before its first record: the header's own count
// keeps them out of any reader's list. The file
// is written whole again (through a journal) once it holds twice the
// maximum, so an add to a full list costs the writing of its record and a
// share of one such rewrite, not a rewrite of the whole file.
bool write_file(ItemList *list, const unsigned char *before, long before_count, long dropped)
{
    if (!list->journalled) {
        long stayed = before_count - dropped;  // old records still in the list
        size_t kept = (size_t)(stayed * list->slot);
        bool extends = stayed >= 0 && list->count >= stayed &&
                       (kept == 0 || before == nullptr ||
                        memcmp(slot_at(list, 0), before + dropped * list->slot, kept) == 0);
        long skip = list->file_skip + dropped;
        if (extends && (skip == 0 || (list->count == list->max_count && skip <= list->max_count)))
            return write_appended(list, stayed, skip);
        if (dropped == 0 && list->file_skip == 0 && list->count < before_count &&
            (list->count == 0 || before == nullptr ||
             memcmp(slot_at(list, 0), before, (size_t)(list->count * list->slot)) == 0))
            return write_shrunk(list);
    }
    return write_journalled(list);
}

// The contents before a change to a file-backed list, so that a change the
// file cannot take is undone and the list never differs from its file.
// A change that keeps the items it had as they are (records added at the
// end, or the last ones cut off) copies nothing: those items still lie in
// their slots, which the change neither writes nor frees (only moves with
// the rest when the list grows), and the count says where the list ended.
struct Snapshot {
    unsigned char *bytes = nullptr;
    long count = 0;
    bool kept = false;  // the items before count are left as they were
    long dropped = 0;   // of them, how many left the front for the maximum
};

bool take_snapshot(ItemList *list, Snapshot &snap, bool keeps_items = false)
{
    if (list->fd < 0) return true;
    snap.count = list->count;
    snap.kept = keeps_items;
    if (keeps_items) return true;
    snap.bytes = static_cast<unsigned char *>(malloc((size_t)(list->count * list->slot) + 1));
    if (snap.bytes == nullptr) {
        log_message(1, "list_file_backed: %s: cannot keep the list and its file in step.\n",
                    list->path);
        return false;
    }
    if (list->count > 0) memcpy(snap.bytes, slot_at(list, 0), (size_t)(list->count * list->slot));
    return true;
}

void restore_snapshot(ItemList *list, Snapshot &snap)
{
    if (snap.kept) {
        list->head -= snap.dropped;
        list->count = snap.count;
        return;
    }
    if (snap.bytes == nullptr) return;
    // The capacity never shrinks, so the old contents always fit.
    list->head = 0;
    if (snap.count > 0) memcpy(slot_at(list, 0), snap.bytes, (size_t)(snap.count * list->slot));
    list->count = snap.count;
    free(snap.bytes);
    snap.bytes = nullptr;
}

// Ends a change: a file-backed list keeps only its newest max_count records
// and is written out. *dropped tells how many items left the front. On a
// failed write the change is undone (the file still holds the list as it
// was) and false returned.
bool commit(ItemList *list, Snapshot &snap, long *dropped)
{
    if (dropped) *dropped = 0;
    if (list->fd < 0) return true;
    long over = list->count - list->max_count;
    if (over > 0) {
        drop_front(list, over);
        snap.dropped = over;
        if (dropped) *dropped = over;
    }
    if (!write_file(list, snap.kept ? nullptr : snap.bytes, snap.count, over > 0 ? over : 0)) {
        log_message(1, "list_file_backed: cannot write %s.\n", list->path);
        restore_snapshot(list, snap);
        return false;
    }
    free(snap.bytes);
    snap.bytes = nullptr;
    return true;
}

void abandon(Snapshot &snap)
{
    free(snap.bytes);
    snap.bytes = nullptr;
}

// Checks a header's magic, type and record size; the count it gives in
// *count. False with a queued message.
bool header_fits(const ItemList *list, const unsigned char *header, uint64_t *count)
{
    if (memcmp(header, kMagic, sizeof kMagic) != 0 || header[16 + kTypeNameSize - 1] != '\0') {
        log_message(0, "list_file_backed: %s is not a list file.\n", list->path);
        return false;
    }
    const char *file_type = reinterpret_cast<const char *>(header + 16);
    uint64_t file_size = get_u64(header + 16 + kTypeNameSize);
    if (strcmp(file_type, list->type_name) != 0 || file_size != (uint64_t)list->record_size) {
        log_message(0,
                    "list_file_backed: %s holds records of type '%s' and size %llu, not '%s' "
                    "and size %ld.\n",
                    list->path, file_type, (unsigned long long)file_size, list->type_name,
                    list->record_size);
        return false;
    }
    *count = get_u64(header + 24 + kTypeNameSize);
    return true;
}

// Takes the newest max_count of the count records at records (in memory).
bool keep_newest(ItemList *list, const unsigned char *records, uint64_t count)
{
    long keep = count > (uint64_t)list->max_count ? list->max_count : (long)count;
    if (!reserve(list, keep)) {
        log_message(1, "list_file_backed: no memory for the %ld records of %s.\n", keep, list->path);
        return false;
    }
    list->head = 0;
    memcpy(list->data, records + (size_t)((long)count - keep) * (size_t)list->record_size,
           (size_t)(keep * list->record_size));
    list->count = keep;
    return true;
}

// The list from a complete journal at the end of a file of size bytes:
// 1 loaded, 0 there is none (or an incomplete one), -1 failure (message
// queued).
int load_journal(ItemList *list, off_t size)
{
    if (size < kHeaderSize + kHeaderSize + kTrailerSize) return 0;
    unsigned char trailer[kTrailerSize];
    if (!pread_all(list->fd, trailer, sizeof trailer, size - kTrailerSize) ||
        memcmp(trailer, kJournalMagic, sizeof kJournalMagic) != 0)
        return 0;
    uint64_t length = get_u64(trailer + 16);
    if (length < (uint64_t)kHeaderSize || length > (uint64_t)(size - kTrailerSize - kHeaderSize) ||
        (length - kHeaderSize) % (uint64_t)list->record_size != 0)
        return 0;
    unsigned char *journal = static_cast<unsigned char *>(malloc((size_t)length));
    if (journal == nullptr) {
        log_message(1, "list_file_backed: no memory to read %s.\n", list->path);
        return -1;
    }
    int rc = 0;
    uint64_t count = 0;
    if (pread_all(list->fd, journal, (size_t)length, size - kTrailerSize - (off_t)length) &&
        checksum(length, journal, (size_t)length) == get_u64(trailer + 24)) {
        rc = -1;
        if (header_fits(list, journal, &count)) {
            if (count != (length - kHeaderSize) / (uint64_t)list->record_size)
                log_message(0, "list_file_backed: %s is not a list file.\n", list->path);
            else if (keep_newest(list, journal + kHeaderSize, count))
                rc = 1;
        }
    }
    free(journal);
    return rc;
}

// Loads the records the open file holds; false with a queued message when
// the file is not a list of this type. *empty tells that the file had no
// bytes at all (just made, or never written).
bool load_file(ItemList *list, bool *empty)
{
    struct stat st;
    if (fstat(list->fd, &st) < 0) {
        log_message(1, "list_file_backed: cannot examine %s.\n", list->path);
        return false;
    }
    list->file_size = st.st_size;
    *empty = st.st_size == 0;
    if (*empty) return true;
    if (st.st_size < kHeaderSize) {
        // A new file whose first header a writer did not finish: as good as
        // empty, when what there is was the start of that header.
        unsigned char header[kHeaderSize], found[kHeaderSize];
        make_header(list, header);
        if (pread_all(list->fd, found, (size_t)st.st_size, 0) && memcmp(found, header, (size_t)st.st_size) == 0) {
            *empty = true;
            return true;
        }
    }
    int journal = load_journal(list, st.st_size);
    if (journal != 0) {
        // The place at the start may hold the list as it was before.
        list->journalled = true;
        return journal > 0;
    }
    unsigned char header[kHeaderSize];
    uint64_t file_count = 0;
    if (st.st_size < kHeaderSize || !pread_all(list->fd, header, sizeof header, 0)) {
        log_message(0, "list_file_backed: %s is not a list file.\n", list->path);
        return false;
    }
    if (!header_fits(list, header, &file_count)) return false;
    uint64_t room = (uint64_t)(st.st_size - kHeaderSize) / (uint64_t)list->record_size;
    if (file_count > room) {
        // Left by a writer that was killed before it wrote all its records:
        // the whole records there are still hold.
        log_message(0,
                    "list_file_backed: %s is shorter than its header says: %llu of its %llu records "
                    "are there, and only those are kept.\n",
                    list->path, (unsigned long long)room, (unsigned long long)file_count);
        file_count = room;
        list->journalled = true;  // the header is not the list's: rewrite all of it
    }
    // Only the newest max_count records are wanted, and of those only the
    // ones the list held (the older ones are records it dropped).
    uint64_t live = file_count;
    if (strlen(list->type_name) < (size_t)(kLiveAt - 16)) {
        uint64_t given = get_u64(header + kLiveAt);
        if (given > 0 && given - 1 < live) live = given - 1;
    }
    long keep = live > (uint64_t)list->max_count ? list->max_count : (long)live;
    long skip = (long)file_count - keep;
    list->file_skip = skip;  // older records in place, which the list leaves out
    if (!reserve(list, keep)) {
        log_message(1, "list_file_backed: no memory for the %ld records of %s.\n", keep,
                    list->path);
        return false;
    }
    if (!pread_all(list->fd, list->data, (size_t)(keep * list->record_size),
                   (off_t)(kHeaderSize + skip * list->record_size))) {
        log_message(1, "list_file_backed: cannot read %s.\n", list->path);
        return false;
    }
    list->count = keep;
    return true;
}

void release(ItemList *list)
{
    if (list->fd >= 0) close(list->fd);
    free(list->path);
    free(list->spare);
    free(list->data);
    free(list);
}

bool push_copy(ItemList *list, const char *text, size_t n)
{
    char *copy = static_cast<char *>(malloc(n + 1));
    if (copy == nullptr) return false;
    memcpy(copy, text, n);
    copy[n] = '\0';
    if (list_push(list, copy) < 0) {
        free(copy);
        return false;
    }
    return true;
}

ItemList *fail_strings(ItemList *list)
{
    list_free(list, free);
    return nullptr;
}

} // namespace

extern "C" {

ItemList *list_new(long capacity)
{
    return make_list(capacity, 0);
}

ItemList *list_new_records(long capacity, long record_size)
{
    if (record_size <= 0) return nullptr;
    return make_list(capacity, record_size);
}

long list_count(const ItemList *list)
{
    return list ? list->count : 0;
}

long list_record_size(const ItemList *list)
{
    return list ? list->record_size : 0;
}

void *list_get(const ItemList *list, long index)
{
    if (list == nullptr || index < 0 || index >= list->count) return nullptr;
    unsigned char *slot = slot_at(list, index);
    if (list->record_size > 0) return slot;
    void *item;
    memcpy(&item, slot, sizeof item);
    return item;
}

long list_set(ItemList *list, long index, void *item)
{
    if (list == nullptr || index < -1) return -1;
    if (index == -1) index = list->count;
    if (index == LONG_MAX) return -1;
    // A store past the items it has keeps them as they are.
    Snapshot snap;
    if (!take_snapshot(list, snap, index >= list->count)) return -1;
    const void *source = stage(list, item);
    if (!grow_to(list, index + 1)) {
        abandon(snap);
        return -1;
    }
    store(list, slot_at(list, index), source);
    long dropped;
    if (!commit(list, snap, &dropped)) return -1;
    return index >= dropped ? index - dropped : -1;
}

long list_push(ItemList *list, void *item)
{
    return list_set(list, -1, item);
}

// An index past the end places the item there, as list_set does.
long list_insert(ItemList *list, long index, void *item)
{
    if (list == nullptr || index < 0) return -1;
    if (index >= list->count) return list_set(list, index, item);
    Snapshot snap;
    if (!take_snapshot(list, snap)) return -1;
    const void *source = stage(list, item);
    if (index < list->count / 2 && list->head > 0) {
        // Nearer the front, with room there: the earlier items move down.
        list->head--;
        memmove(slot_at(list, 0), slot_at(list, 1), (size_t)(index * list->slot));
        list->count++;
        store(list, slot_at(list, index), source);
        long dropped;
        if (!commit(list, snap, &dropped)) return -1;
        return index >= dropped ? index - dropped : -1;
    }
    if (!reserve(list, list->count + 1)) {
        abandon(snap);
        return -1;
    }
    memmove(slot_at(list, index + 1), slot_at(list, index),
            (size_t)((list->count - index) * list->slot));
    list->count++;
    store(list, slot_at(list, index), source);
    long dropped;
    if (!commit(list, snap, &dropped)) return -1;
    return index >= dropped ? index - dropped : -1;
}

void *list_remove(ItemList *list, long index)
{
    if (list == nullptr || index < 0 || index >= list->count) return nullptr;
    Snapshot snap;
    if (!take_snapshot(list, snap)) return nullptr;
    void *result;
    if (list->record_size > 0) {
        memcpy(list->spare, slot_at(list, index), (size_t)list->record_size);
        result = list->spare;
    } else {
        memcpy(&result, slot_at(list, index), sizeof result);
    }
    // Whichever side of it is shorter moves: the oldest item of a list that
    // keeps a window of the newest leaves without moving the others.
    if (index < list->count / 2) {
        memmove(slot_at(list, 1), slot_at(list, 0), (size_t)(index * list->slot));
        list->head++;
    } else {
        memmove(slot_at(list, index), slot_at(list, index + 1),
                (size_t)((list->count - index - 1) * list->slot));
    }
    list->count--;
    if (list->count == 0) list->head = 0;
    if (!commit(list, snap, nullptr)) return nullptr;
    return result;
}

void *list_shift(ItemList *list)
{
    return list_remove(list, 0);
}

void list_truncate(ItemList *list, long count)
{
    if (list == nullptr || count < 0 || count >= list->count) return;
    // The items kept stay as they are, and those cut off in their slots.
    Snapshot snap;
    if (!take_snapshot(list, snap, true)) return;
    list->count = count;
    commit(list, snap, nullptr);
}

// Bottom-up merge sort between the list and a scratch copy. The comparison
// only chooses which of two runs gives the next item, so whatever it answers
// every item is moved exactly once per pass and the sort always ends with
// the same items; taking from the left run on ties keeps it stable.
void list_sort(ItemList *list, int (*cmp)(const void *a, const void *b, void *priv), void *priv)
{
    if (list == nullptr || cmp == nullptr || list->count < 2) return;
    long n = list->count, slot = list->slot;
    unsigned char *scratch = static_cast<unsigned char *>(malloc((size_t)(n * slot)));
    if (scratch == nullptr) {
        log_message(1, "list_sort: no memory to sort %ld items.\n", n);
        return;
    }
    Snapshot snap;
    if (!take_snapshot(list, snap)) {
        free(scratch);
        return;
    }
    unsigned char *base = slot_at(list, 0);
    unsigned char *src = base, *dst = scratch;
    for (long width = 1; width < n; width = width > n / 2 ? n : width * 2) {
        for (long lo = 0; lo < n; lo += 2 * width) {
            long mid = lo + width < n ? lo + width : n;
            long hi = mid + width < n ? mid + width : n;
            long i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                if (cmp(src + i * slot, src + j * slot, priv) <= 0)
                    memcpy(dst + k++ * slot, src + i++ * slot, (size_t)slot);
                else
                    memcpy(dst + k++ * slot, src + j++ * slot, (size_t)slot);
            }
            if (i < mid) memcpy(dst + k * slot, src + i * slot, (size_t)((mid - i) * slot));
            else if (j < hi) memcpy(dst + k * slot, src + j * slot, (size_t)((hi - j) * slot));
        }
        unsigned char *t = src;
        src = dst;
        dst = t;
    }
    if (src != base) memcpy(base, src, (size_t)(n * slot));
    free(scratch);
    commit(list, snap, nullptr);
}

// free_item is called on every record's address, and on every pointer item
// that is not NULL (no destructor wants a NULL).
void list_free(ItemList *list, void (*free_item)(void *))
{
    if (list == nullptr) return;
    if (free_item) {
        for (long i = 0; i < list->count; i++) {
            void *item = list_get(list, i);
            if (item) free_item(item);
        }
    }
    release(list);
}

ItemList *list_split(const char *text, const char *separators)
{
    if (text == nullptr) return nullptr;
    if (separators == nullptr) separators = "";
    ItemList *list = list_new(8);
    if (list == nullptr) return nullptr;
    for (const char *p = text;; ) {
        size_t n = strcspn(p, separators);
        if (!push_copy(list, p, n)) return fail_strings(list);
        if (p[n] == '\0') break;
        p += n + 1;
    }
    return list;
}

ItemList *list_split_blank(const char *text)
{
    if (text == nullptr) return nullptr;
    ItemList *list = list_new(8);
    if (list == nullptr) return nullptr;
    const char *p = text + strspn(text, kBlanks);
    while (*p) {
        size_t n = strcspn(p, kBlanks);
        if (!push_copy(list, p, n)) return fail_strings(list);
        p += n;
        p += strspn(p, kBlanks);
    }
    return list;
}

ItemList *list_of_strings(const char *first, ...)
{
    ItemList *list = list_new(4);
    if (list == nullptr) return nullptr;
    va_list ap;
    va_start(ap, first);
    for (const char *s = first; s != nullptr; s = va_arg(ap, const char *)) {
        if (!push_copy(list, s, strlen(s))) {
            va_end(ap);
            return fail_strings(list);
        }
    }
    va_end(ap);
    return list;
}

int list_file_backed(const char *path, const char *type_name, long max_count, int flags,
                     long record_size, ItemList **list)
{
    if (list) *list = nullptr;
    if (path == nullptr || type_name == nullptr || list == nullptr || record_size <= 0 ||
        flags != 0) {
        log_message(0, "list_file_backed: bad arguments.\n");
        return -1;
    }
    if ((long)strlen(type_name) >= kTypeNameSize) {
        log_message(0, "list_file_backed: type name '%s' is longer than %ld characters.\n",
                    type_name, kTypeNameSize - 1);
        return -1;
    }
    ItemList *l = make_list(0, record_size);
    if (l == nullptr || (l->path = strdup(path)) == nullptr) {
        if (l) release(l);
        log_message(1, "list_file_backed: no memory for the list of %s.\n", path);
        return -1;
    }
    memcpy(l->type_name, type_name, strlen(type_name) + 1);
    l->max_count = max_count > 0 ? max_count : 1;
    l->fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (l->fd < 0) {
        log_message(1, "list_file_backed: cannot open %s.\n", path);
        release(l);
        return -1;
    }
    bool empty = false;
    if (!load_file(l, &empty)) {
        release(l);
        return -1;
    }
    // Only a new file is written now. An existing one is left as it is until
    // the list changes: the caller takes its lock after binding, and another
    // process may hold the file meanwhile.
    if (empty && !write_appended(l, 0, 0)) {
        log_message(1, "list_file_backed: cannot write %s.\n", path);
        release(l);
        return -1;
    }
    *list = l;
    return 0;
}

void list_testing_set_write_hook(ListWriteHook hook)
{
    write_hook = hook;
}

int list_file_lock_extent(const ItemList *list, int *fd, long *start, long *length)
{
    if (list == nullptr || list->fd < 0) return -1;
    if (fd) *fd = list->fd;
    if (start) *start = 0;
    if (length) *length = 0;
    return 0;
}

} // extern "C"

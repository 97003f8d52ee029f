// What writers of one table file share across threads and processes: the
// turn they take to write it, and the signal a file-size limit raises.
#ifndef PLATFORM_TABDB_WRITERS_H
#define PLATFORM_TABDB_WRITERS_H

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace tabdb {

// The record of a put (see storage.cpp): magic, then the row's place, the
// table's size and identity and a checksum (kRbHead bytes in all), then
// the row's old bytes and its new ones. A cleared record has zeros where
// its magic was.
constexpr char kRbMagic[16] = "tabdb-rollback2";
constexpr size_t kRbHead = 64;

// Holds SIGXFSZ while a call writes table or record files: a write past
// the process's file-size limit then fails with EFBIG (which the caller
// reports and undoes) instead of ending the process. A signal these writes
// raised is taken back; one already pending when the hold began stays
// pending. Holds nest. Writes under a hold that fail or stop short call
// note_write_refused(): only they can have raised it.
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld();
    ~FileSizeSignalHeld();
    FileSizeSignalHeld(const FileSizeSignalHeld &) = delete;
    FileSizeSignalHeld &operator=(const FileSizeSignalHeld &) = delete;

private:
    sigset_t old_;
    bool take_back_ = false;
};

void note_write_refused();

// pread and pwrite of table and record files, tried again when a signal
// interrupted the call, up to a hundred times: a call interrupted at every
// try (a signal arriving without pause) fails with EINTR, as any failed
// read or write, instead of being tried for ever.
ssize_t pread_tried(int fd, void *buf, size_t n, off_t at);
ssize_t pwrite_tried(int fd, const void *buf, size_t n, off_t at);

// Takes (on) or gives up the writers' turn on the table file open as fd
// (for writing): an open-file lock on the whole file, waited for. Adds and
// puts of every open, thread and process take it, so that no two of them
// write the file at once. false with errno when it cannot be had.
bool writer_turn(int fd, bool on);

// Whether the file open as fd, found at the record's name path, may be taken as
// the record of puts for rows of len bytes: empty, or holding what a put
// writes there (a record, whole, cleared or cut short by a crash), and no
// empty descriptor of a database with tables beside it. Anything
// else belongs to someone else and is never written over; *why says what.
bool rb_adoptable(int fd, const std::string &path, size_t len, std::string *why);

} // namespace tabdb

#endif

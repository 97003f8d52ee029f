// Whole files written by the toolkit (prints, parameter files, map files):
// what a write does to the name it is given, in one place.
//
// - A symbolic link is written through, a dangling one too: the file is
//   made where the link points, and the link stays. Links are followed as
//   the system follows them (a link in a sticky, world-writable directory
//   that belongs neither to the user nor to the directory's owner is not
//   followed while the system protects such links).
// - A regular file is written under a short side name of its own in the
//   same directory, made exclusively (a name planted there is never
//   followed), given the old file's mode, owner and group, and renamed over
//   the name when whole: a refused write leaves the old file as it was.
// - Where the rename would lose what the file is (other names by hard
//   links, an owner or group or an access list or other extended
//   attribute the new file cannot be given) or cannot be
//   done (a directory that takes no new file, another user's file in a
//   sticky directory), the file is written in place; a write refused there
//   puts the old bytes back (which needs no new room) and cuts the file to
//   its old length. A power cut during such a write can leave the file
//   part new and part old: nothing keeps the old bytes elsewhere (the
//   README says which files are written so).
// - A socket is refused (it cannot be opened as a file).
// - Anything else (a pipe, a device) is written in place, opened without
//   waiting: a pipe that no process reads is refused, and a reader that
//   takes nothing for a long while ends the write.
// - A name of an open descriptor (a link of the process file system, which
//   /dev/stdout and /dev/fd/N lead to) is written through itself, never
//   replaced: what it has open is what the caller means (a log opened for
//   appending, a pipe, a deleted file), and the text its link reads is no
//   name of it. The bytes go after what that file holds; through this
//   process's own descriptor they go where its next write would go (at its
//   offset, as a shell's '>' has them). A write refused part-way there cuts
//   a regular file back to where the write began (and puts back what it
//   wrote over). A descriptor of what cannot be opened again by its name
//   (an event counter) is refused, saying what it is.
// - A file that may only be appended to (append-only) is refused: its
//   whole text cannot be written.
// - A file the user may not write is refused as the shell refuses it, even
//   where a rename in its directory would be allowed.
// - A replace is flushed: the data before the rename, the directory after
//   it (the file system, where the directory cannot be opened), so that a
//   write reported done survives a power cut.
// - Signals a write can raise (a pipe's reader gone, a file-size limit)
//   become failures of the write, not the end of the process.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "basekit.h"

namespace {

// A reader of a pipe or a device that takes nothing for this long ends the
// write: nothing may hold its caller for ever.
constexpr int kStallMs = 30000;

struct Failure {
    int code = 0;
    std::string text;
};

bool fail(Failure *f, int code, const char *text = nullptr)
{
    f->code = code;
    f->text = text ? text : strerror(code);
    return false;
}

std::string dir_of(const std::string &p)
{
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

bool symlinks_protected()
{
    static const bool on = [] {
        FILE *f = fopen("/proc/sys/fs/protected_symlinks", "re");
        if (!f) return false;
        int c = fgetc(f);
        fclose(f);
        return c == '1';
    }();
    return on;
}

// A link of the process file system (under /proc/<pid>/fd, and so
// /dev/fd/N and /dev/stdout): it leads to what a descriptor has open, which
// the text it reads does not name (a pipe, a deleted file, a file another
// file system's name no longer reaches).
bool descriptor_link(const std::string &p)
{
    struct statfs fs;
    return statfs(dir_of(p).c_str(), &fs) == 0 && fs.f_type == 0x9fa0;  // the process file system
}

// Whether the descriptor the link p names was opened for writing (its
// flags in the process file system's fdinfo): a descriptor opened only for
// reading (/dev/stdin from a data file) is not where output is meant to
// go. Unknown: taken as writable, and the open decides.
bool descriptor_writes(const std::string &p)
{
    char real[PATH_MAX];
    if (!realpath(dir_of(p).c_str(), real)) return true;
    const std::string info = std::string(real) + "info/" + p.substr(p.rfind('/') + 1);
    FILE *fp = fopen(info.c_str(), "re");
    if (!fp) return true;
    char line[256];
    unsigned long flags = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, fp)) found = sscanf(line, "flags: %lo", &flags) == 1;
    fclose(fp);
    return !found || (flags & O_ACCMODE) != O_RDONLY;
}

// The name the file is reached by once every symbolic link of the last
// component is followed (the target of a dangling link included);
// intermediate directories are left to the system. *st is the file's state
// and *exists whether there is one. *descriptor: the name is a link to an
// open descriptor, to be opened as it is; *st is then what it leads to.
bool resolve(const char *path, std::string *out, struct stat *st, bool *exists, bool *descriptor, Failure *f)
{
    std::string p = path;
    *descriptor = false;
    for (int hops = 0;; hops++) {
        if (lstat(p.c_str(), st) != 0) {
            if (errno != ENOENT) return fail(f, errno);
            *exists = false;
            *out = p;
            return true;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            *out = p;
            return true;
        }
        if (descriptor_link(p)) {
            if (stat(p.c_str(), st) != 0) return fail(f, errno);
            if (!descriptor_writes(p)) return fail(f, EBADF, "the descriptor is open for reading only");
            *exists = true;
            *descriptor = true;
            *out = p;
            return true;
        }
        if (hops >= 40) return fail(f, ELOOP);
        if (symlinks_protected()) {
            struct stat dir;
            if (stat(dir_of(p).c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) &&
                st->st_uid != geteuid() && st->st_uid != dir.st_uid)
                return fail(f, EACCES);
        }
        std::vector<char> target(static_cast<size_t>(st->st_size > 0 ? st->st_size : PATH_MAX) + 1);
        ssize_t n = readlink(p.c_str(), target.data(), target.size());
        if (n < 0) return fail(f, errno);
        if (static_cast<size_t>(n) >= target.size()) return fail(f, ENAMETOOLONG);
        std::string t(target.data(), static_cast<size_t>(n));
        if (t.empty()) return fail(f, ENOENT);
        p = t[0] == '/' ? t : dir_of(p) + "/" + t;
    }
}

// Writes everything at offset at (or at the current position when at < 0),
// waiting for room on a descriptor opened without waiting. *done counts
// what was written.
bool write_out(int fd, const char *p, size_t n, off_t at, size_t *done, Failure *f)
{
    *done = 0;
    int stalled = 0;
    while (*done < n) {
        ssize_t w = at >= 0 ? pwrite(fd, p + *done, n - *done, at + static_cast<off_t>(*done))
                            : write(fd, p + *done, n - *done);
        if (w > 0) {
            *done += static_cast<size_t>(w);
            stalled = 0;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stalled >= kStallMs) return fail(f, ETIMEDOUT, "the reader took nothing for 30 seconds");
            struct pollfd pf = {fd, POLLOUT, 0};
            int r = poll(&pf, 1, 500);
            if (r == 0) stalled += 500;
            continue;
        }
        return fail(f, w < 0 ? errno : EIO);
    }
    return true;
}

// Holds the signals a write can raise while the writer runs (a pipe whose
// reader has gone, a file-size limit): the write fails with EPIPE or EFBIG
// instead, and a signal this write raised is taken back, so the caller's
// process neither dies nor sees it. One already pending stays pending.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigemptyset(&set_);
        sigset_t pending;
        sigpending(&pending);
        for (int sig : {SIGPIPE, SIGXFSZ})
            if (sigismember(&pending, sig) != 1) sigaddset(&set_, sig);
        sigset_t hold;
        sigemptyset(&hold);
        sigaddset(&hold, SIGPIPE);
        sigaddset(&hold, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &hold, &old_);
    }
    ~SignalsHeld()
    {
        const int saved = errno;
        struct timespec zero = {0, 0};
        while (sigtimedwait(&set_, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = saved;
    }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t set_, old_;
};

// The number of this process's own descriptor that the link p names
// (/proc/self/fd/N, /proc/<our pid>/fd/N, a thread's, /dev/fd/N,
// /dev/stdout), or -1 for another process's or no number.
int own_descriptor(const std::string &p)
{
    char real[PATH_MAX];
    if (!realpath(dir_of(p).c_str(), real)) return -1;
    const std::string dir = real;
    const std::string mine = "/proc/" + std::to_string(getpid());
    bool own = dir == mine + "/fd";
    if (!own && dir.compare(0, mine.size() + 6, mine + "/task/") == 0 && dir.size() > 3 &&
        dir.compare(dir.size() - 3, 3, "/fd") == 0) {
        const std::string tid = dir.substr(mine.size() + 6, dir.size() - 3 - (mine.size() + 6));
        own = !tid.empty() && tid.find_first_not_of("0123456789") == std::string::npos;
    }
    if (!own) return -1;
    const std::string n = p.substr(p.rfind('/') + 1);
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(n);
}

// A pipe or a device, or what a descriptor's name leads to: written
// without waiting for a reader that is not there. A regular file behind a
// descriptor's name gets the bytes at its end (more opened with
// O_APPEND): a log the output goes to keeps what it held.
// This process's own descriptor is written through itself: a file opened
// with '>' then has the bytes where the caller's next write would go, and
// what the caller writes after them follows them instead of overwriting.
// A write refused part-way through a descriptor of a regular file (a
// file-size limit, a full disk) leaves no part of it: the file is cut back
// to its length before the write, unless another writer added to it
// meanwhile, and bytes it wrote over (saved in old, from at) are put back.
// errno is kept for the message.
void undo_descriptor_write(int fd, off_t size, off_t at, const std::string &old, size_t done)
{
    const int saved = errno;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t end = at + static_cast<off_t>(done);
        if (!old.empty() && done > 0) {
            const size_t back = std::min(old.size(), done);
            if (pwrite(fd, old.data(), back, at) != static_cast<ssize_t>(back)) {
            }
        }
        if (st.st_size == std::max(end, size) && st.st_size > size && ftruncate(fd, size) != 0) {
        }
    }
    errno = saved;
}

// What a descriptor's name leads to that cannot be opened again by it (an
// event counter, a timer, another kernel object): said as what it is.
bool refuse_unopenable(const std::string &p, Failure *f)
{
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return fail(f, ENXIO, "no process reads the pipe");
    char target[256];
    ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
    std::string what = n > 0 ? std::string(target, static_cast<size_t>(n)) : "what the descriptor holds";
    what += " is no file, pipe or device: it cannot be opened again by its name";
    return fail(f, ENXIO, what.c_str());
}

// This process's own descriptor of a regular file: the bytes go where its
// next write would go (at its offset, or at the end when it appends), as a
// shell's '>' has them. A refused write puts back what it wrote over, cuts
// what it added and leaves the offset where it was.
bool write_own(int own, const char *data, size_t len, Failure *f)
{
    struct stat st;
    const bool regular = fstat(own, &st) == 0 && S_ISREG(st.st_mode);
    const int flags = fcntl(own, F_GETFL);
    off_t at = regular ? lseek(own, 0, SEEK_CUR) : -1;
    std::string old;
    if (regular && at >= 0 && flags >= 0) {
        if (flags & O_APPEND) at = st.st_size;
        if (at < st.st_size) {
            // The bytes it will write over, read through the descriptor or
            // through another open of its file.
            old.resize(std::min(len, static_cast<size_t>(st.st_size - at)));
            int rfd = (flags & O_ACCMODE) == O_RDWR ? own : -1;
            if (rfd < 0) {
                char proc[64];
                snprintf(proc, sizeof proc, "/proc/self/fd/%d", own);
                rfd = open(proc, O_RDONLY | O_NOCTTY | O_CLOEXEC);
            }
            size_t got = 0;
            while (rfd >= 0 && got < old.size()) {
                ssize_t r = pread(rfd, &old[got], old.size() - got, at + static_cast<off_t>(got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            if (rfd >= 0 && rfd != own) close(rfd);
            old.resize(got);
        }
    }
    size_t done = 0;
    if (write_out(own, data, len, -1, &done, f)) return true;
    if (regular && at >= 0) {
        undo_descriptor_write(own, st.st_size, at, old, done);
        if (!(flags & O_APPEND)) lseek(own, at, SEEK_SET);
    }
    return false;
}

bool write_special(const std::string &p, int more, const char *data, size_t len, Failure *f)
{
    const int own = more != 0 ? own_descriptor(p) : -1;
    if (own >= 0) return write_own(own, data, len, f);
    int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | more);
    if (fd < 0) {
        if (errno == ENXIO) return refuse_unopenable(p, f);
        return fail(f, errno);
    }
    // A regular file behind a descriptor's name takes the bytes at its end.
    struct stat st;
    const off_t begin = more != 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    size_t done = 0;
    bool ok = write_out(fd, data, len, -1, &done, f);
    if (!ok && begin >= 0) undo_descriptor_write(fd, begin, begin, std::string(), done);
    if (close(fd) != 0 && ok) ok = fail(f, errno);
    return ok;
}

// A regular file written over its old bytes. A refused write puts back
// what it overwrote (that room was the file's already) and the old length.
bool write_in_place(const std::string &p, const char *data, size_t len, Failure *f)
{
    bool keep = true;
    int fd = open(p.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        keep = false;
        fd = open(p.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) return fail(f, errno);
    struct stat st;
    std::string old;
    if (fstat(fd, &st) != 0) {
        fail(f, errno);
        close(fd);
        return false;
    }
    if (!keep && len > 0) {
        // A file the user may write but not read: its old bytes could not
        // be put back, so the room the new ones need is taken before any is
        // written (a full disk or a size limit refuses it here, the file as
        // it was). A file system that cannot set room aside is refused.
        int e = posix_fallocate(fd, 0, static_cast<off_t>(len));
        if (e != 0) {
            if (e == EOPNOTSUPP || e == EINVAL)
                fail(f, e, "the file cannot be read, so it could not be kept if the write failed");
            else
                fail(f, e);
            close(fd);
            return false;
        }
    }
    if (keep && st.st_size > 0) {
        old.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < old.size()) {
            ssize_t r = pread(fd, &old[got], old.size() - got, static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        old.resize(got);
        keep = got == static_cast<size_t>(st.st_size);
    }
    size_t done = 0;
    bool ok = write_out(fd, data, len, 0, &done, f);
    if (ok && ftruncate(fd, static_cast<off_t>(len)) != 0) ok = fail(f, errno);
    if (ok && fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) ok = fail(f, errno);
    if (!ok && keep) {
        // All of it: a failure after the new length was set (the data not
        // made durable) has already cut what lay beyond the new text. None
        // of it needs room the file did not have.
        size_t back = 0;
        Failure ignored;
        write_out(fd, old.data(), old.size(), 0, &back, &ignored);
        if (ftruncate(fd, static_cast<off_t>(old.size())) != 0) {
        }
    }
    if (close(fd) != 0 && ok) ok = fail(f, errno);
    return ok;
}

// A new file in dir, as yet without a name where the system allows it;
// *named holds the side name given to one made with a name.
int side_file(const std::string &dir, mode_t mode, bool *unnamed, std::string *named, Failure *f)
{
#ifdef O_TMPFILE
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
        // The name is given through the process file system: without it
        // (a container or a chroot that does not mount it) a named side file
        // is made instead.
        char proc[64];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        struct stat there;
        if (lstat(proc, &there) == 0) {
            *unnamed = true;
            return fd;
        }
        close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail(f, errno);
        return -1;
    }
#endif
    *unnamed = false;
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char r[6];
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            memcpy(r, &ts.tv_nsec, sizeof r < sizeof ts.tv_nsec ? sizeof r : sizeof ts.tv_nsec);
            r[5] ^= static_cast<unsigned char>(attempt);
        }
        char name[32];
        snprintf(name, sizeof name, "/.wr%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
        *named = dir + name;
        // Exclusive: never a file or a link that is there already.
        fd = open(named->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    fail(f, errno);
    return -1;
}

// Gives a side file its name: a short one of its own, beside the file it
// will replace (the final name may be as long as a name can be, so the side
// name is never made from it).
bool name_side_file(int fd, const std::string &dir, std::string *named, Failure *f)
{
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char r[6] = {0, 0, 0, 0, 0, 0};
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            memcpy(r, &ts.tv_nsec, sizeof r < sizeof ts.tv_nsec ? sizeof r : sizeof ts.tv_nsec);
            r[5] ^= static_cast<unsigned char>(attempt);
        }
        char name[32];
        snprintf(name, sizeof name, "/.wr%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
        *named = dir + name;
        if (linkat(AT_FDCWD, proc, AT_FDCWD, named->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) break;
    }
    return fail(f, errno);
}

// Gives the side file fd the extended attributes of the old file p (an
// access list that lets others write it, a user's notes): a replaced file
// keeps them as it keeps its mode. The security labels are left to the
// system, which gives the new file its own. false: one could not be given
// (or read), and the file is to be written in place.
bool copy_attributes(const std::string &p, int fd)
{
    ssize_t n = llistxattr(p.c_str(), nullptr, 0);
    if (n < 0) return errno == ENOTSUP;
    if (n == 0) return true;
    std::vector<char> list(static_cast<size_t>(n));
    n = llistxattr(p.c_str(), list.data(), list.size());
    if (n < 0) return false;
    std::vector<char> value;
    for (const char *name = list.data(); name < list.data() + n; name += strlen(name) + 1) {
        if (strncmp(name, "security.", 9) == 0) continue;
        ssize_t v = lgetxattr(p.c_str(), name, nullptr, 0);
        if (v < 0) return false;
        value.resize(static_cast<size_t>(v) + 1);
        v = lgetxattr(p.c_str(), name, value.data(), value.size());
        if (v < 0 || fsetxattr(fd, name, value.data(), static_cast<size_t>(v), 0) != 0) return false;
    }
    return true;
}

// Flushes the directory's names. A file system that keeps no such flush
// is left.
// A directory the user may write but not read cannot be opened for it:
// then the whole file system of the file open as fd is flushed, which
// takes the directory's names with it.
bool sync_dir(const std::string &dir, int fd, Failure *f)
{
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        if (fd >= 0 && syncfs(fd) != 0 && errno != EINVAL && errno != EROFS) return fail(f, errno);
        return true;
    }
    bool ok = fsync(dfd) == 0 || errno == EINVAL || errno == EROFS || fail(f, errno);
    close(dfd);
    return ok;
}

enum class Replace { done, failed, in_place };

// Writes a side file and renames it over p. in_place: the rename cannot
// keep what the file is, or cannot be done; nothing was changed.
Replace replace(const std::string &p, const struct stat *old, const char *data, size_t len, Failure *f)
{
    const std::string dir = dir_of(p);
    bool unnamed = false;
    std::string named;
    // Nobody else may open a named side file before it has the old mode.
    int fd = side_file(dir, old ? 0600 : 0666, &unnamed, &named, f);
    if (fd < 0) {
        // A directory that takes no new file: an old file is written in
        // place as it always was.
        if (old && (f->code == EACCES || f->code == EPERM || f->code == EROFS)) return Replace::in_place;
        return Replace::failed;
    }
    auto drop = [&](Replace how) {
        close(fd);
        if (!unnamed || !named.empty()) unlink(named.c_str());
        return how;
    };
    if (old) {
        struct stat now;
        if (fstat(fd, &now) != 0) {
            fail(f, errno);
            return drop(Replace::failed);
        }
        if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) && fchown(fd, old->st_uid, old->st_gid) != 0)
            return drop(Replace::in_place);
        if (fchmod(fd, old->st_mode & 07777) != 0) return drop(Replace::in_place);
        // After the mode: an access list sets the group bits of the mode.
        if (!copy_attributes(p, fd)) return drop(Replace::in_place);
    }
    size_t done = 0;
    if (!write_out(fd, data, len, 0, &done, f)) return drop(Replace::failed);
    // The bytes reach the disk before the name does: a crash just after
    // the rename must not leave an empty file where the old one was.
    if (fdatasync(fd) != 0 && errno != EINVAL) {
        fail(f, errno);
        return drop(Replace::failed);
    }
    if (unnamed && !name_side_file(fd, dir, &named, f)) {
        named.clear();
        return drop(Replace::failed);
    }
    // Kept for flushing the file system when the directory cannot be.
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct Kept {
        int fd;
        ~Kept()
        {
            if (fd >= 0) close(fd);
        }
    } keep{kept};
    if (close(fd) != 0) {
        fail(f, errno);
        unlink(named.c_str());
        return Replace::failed;
    }
    if (rename(named.c_str(), p.c_str()) != 0) {
        const int e = errno;
        unlink(named.c_str());
        // Another user's file in a sticky directory, say.
        if (old && (e == EPERM || e == EACCES || e == EBUSY || e == EXDEV)) return Replace::in_place;
        fail(f, e);
        return Replace::failed;
    }
    // The name reaches the disk too (a new file's, or the old file's now
    // leading to the new one): a write reported done survives a power cut.
    if (!sync_dir(dir, kept, f)) return Replace::failed;
    return Replace::done;
}

// Whether the user may write the regular file p, as the system answers
// for a shell's '>' (nothing is changed: the file is not cut).
bool may_write(const std::string &p, Failure *f)
{
    int fd = open(p.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(f, errno);
    // An append-only file opens for appending, yet can be neither cut nor
    // replaced: its whole text cannot be written.
    int attrs = 0;
    const bool append_only = ioctl(fd, FS_IOC_GETFLAGS, &attrs) == 0 && (attrs & FS_APPEND_FL);
    close(fd);
    if (append_only) return fail(f, EPERM, "the file is append-only: it can be added to, not written whole");
    return true;
}

void give_reason(const Failure &f, char *reason, size_t size)
{
    if (reason && size > 0) snprintf(reason, size, "%s", f.text.c_str());
    errno = f.code;
}

}  // namespace

extern "C" {

int file_write_whole(const char *path, const void *data, size_t len, char *reason, size_t reason_size)
try {
    Failure f;
    std::string p;
    struct stat st;
    bool exists = false, descriptor = false;
    const char *bytes = static_cast<const char *>(data);
    SignalsHeld held;
    bool ok;
    if (!path || !*path) {
        ok = fail(&f, ENOENT);
    } else if (!resolve(path, &p, &st, &exists, &descriptor, &f)) {
        ok = false;
    } else if (exists && S_ISDIR(st.st_mode)) {
        ok = fail(&f, EISDIR);
    } else if (exists && S_ISSOCK(st.st_mode)) {
        ok = fail(&f, ENXIO, "a socket, not a file that can be written");
    } else if (exists && (descriptor || !S_ISREG(st.st_mode))) {
        ok = write_special(p, descriptor && S_ISREG(st.st_mode) ? O_APPEND : 0, bytes, len, &f);
    } else if (exists && !may_write(p, &f)) {
        // The directory may allow a rename over it; the file's own mode
        // says no.
        ok = false;
    } else {
        // Other names of the file stay with it only when it is written in
        // place.
        Replace how = exists && st.st_nlink > 1 ? Replace::in_place : replace(p, exists ? &st : nullptr, bytes, len, &f);
        if (how == Replace::in_place) ok = write_in_place(p, bytes, len, &f);
        else ok = how == Replace::done;
    }
    if (ok) return 0;
    give_reason(f, reason, reason_size);
    return -1;
} catch (const std::bad_alloc &) {
    // Refused as any other failure, with the reason callers show.
    if (reason != nullptr && reason_size > 0) snprintf(reason, reason_size, "out of memory");
    errno = ENOMEM;
    return -1;
}

int file_write_check(const char *path, char *reason, size_t reason_size)
try {
    Failure f;
    std::string p;
    struct stat st;
    bool exists = false, descriptor = false;
    bool ok = true;
    if (!path || !*path) {
        ok = fail(&f, ENOENT);
    } else if (!resolve(path, &p, &st, &exists, &descriptor, &f)) {
        ok = false;
    } else if (exists && S_ISDIR(st.st_mode)) {
        ok = fail(&f, EISDIR);
    } else if (exists && S_ISSOCK(st.st_mode)) {
        ok = fail(&f, ENXIO, "a socket, not a file that can be written");
    } else if (exists && !S_ISREG(st.st_mode)) {
        // Not opened to try it: for a pipe that would already be a write.
        if (access(p.c_str(), W_OK) != 0) ok = fail(&f, errno);
    } else if (exists) {
        ok = may_write(p, &f);
    } else {
        // A new file: the directory must take one; nothing is left behind.
        bool unnamed = false;
        std::string named;
        int fd = side_file(dir_of(p), 0600, &unnamed, &named, &f);
        if (fd < 0) {
            ok = false;
        } else {
            close(fd);
            if (!unnamed) unlink(named.c_str());
        }
    }
    if (ok) return 0;
    give_reason(f, reason, reason_size);
    return -1;
} catch (const std::bad_alloc &) {
    if (reason != nullptr && reason_size > 0) snprintf(reason, reason_size, "out of memory");
    errno = ENOMEM;
    return -1;
}

}  // extern "C"

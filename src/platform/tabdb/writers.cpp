// The turn writers of one table file take, the file-size signal held
// around their writes, and what may be taken as a record file.
#include "writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tabdb {

namespace {
// Whether a write under the outermost hold of this thread was refused or
// cut short: only such a write raises the signal.
thread_local bool t_write_refused = false;
} // namespace

void note_write_refused()
{
    t_write_refused = true;
}

FileSizeSignalHeld::FileSizeSignalHeld()
{
    sigset_t hold;
    sigemptyset(&hold);
    sigaddset(&hold, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &hold, &old_);
    // A signal pending already is the caller's, and can be pending only
    // when the caller held it: then what these writes raise is left to it
    // (an outer hold takes it back), and looked for only then.
    if (sigismember(&old_, SIGXFSZ) == 1) return;
    take_back_ = true;
    t_write_refused = false;
}

FileSizeSignalHeld::~FileSizeSignalHeld()
{
    const int saved = errno;
    if (take_back_ && t_write_refused) {
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, SIGXFSZ);
            struct timespec zero = {0, 0};
            while (sigtimedwait(&one, nullptr, &zero) > 0) {
            }
        }
        t_write_refused = false;
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
}

namespace {

constexpr int kInterruptedTries = 100;

} // namespace

ssize_t pread_tried(int fd, void *buf, size_t n, off_t at)
{
    ssize_t got = -1;
    for (int i = 0; i < kInterruptedTries; i++) {
        got = pread(fd, buf, n, at);
        if (got >= 0 || errno != EINTR) break;
    }
    return got;
}

ssize_t pwrite_tried(int fd, const void *buf, size_t n, off_t at)
{
    ssize_t put = -1;
    for (int i = 0; i < kInterruptedTries; i++) {
        put = pwrite(fd, buf, n, at);
        if (put >= 0 || errno != EINTR) break;
    }
    return put;
}

bool writer_turn(int fd, bool on)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = on ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    do rc = fcntl(fd, F_OFD_SETLKW, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool rb_adoptable(int fd, const std::string &path, size_t len, std::string *why)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = strerror(errno);
        return false;
    }
    if (st.st_size == 0) {
        // An empty file is what a crash leaves of a record just made, and
        // also a valid descriptor of a database: it is one when tables of
        // that database lie beside it ("<name>.<table>").
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const std::string stem = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
        bool tables = false;
        if (DIR *d = opendir(dir.c_str())) {
            while (struct dirent *e = readdir(d))
                if (strncmp(e->d_name, stem.c_str(), stem.size()) == 0 && e->d_name[stem.size()] != '\0') {
                    tables = true;
                    break;
                }
            closedir(d);
        }
        if (!tables) return true;
        *why = "it is the descriptor of a database whose tables lie beside it, not a record of a row's old bytes "
               "(move it out of the way)";
        return false;
    }
    char head[16];
    const size_t want = static_cast<size_t>(std::min<off_t>(st.st_size, 16));
    const ssize_t n = pread_tried(fd, head, want, 0);
    if (n != static_cast<ssize_t>(want)) {
        *why = n < 0 ? strerror(errno) : "it could not be read";
        return false;
    }
    // The magic of a record of any version (its version digit aside), or
    // as much of it as a crash kept; or where it was, zeros: a cleared
    // record, one whose clear a crash cut short (zeros, then the rest of
    // the magic), one whose data a power cut lost. Without the whole
    // magic, no longer than a record.
    const size_t stem = 14;
    bool ours = true, whole = want >= stem;
    for (size_t k = 0; k < want && ours; k++) {
        const bool magic = k >= stem || head[k] == kRbMagic[k];
        ours = magic || head[k] == '\0';
        if (k < stem && !magic) whole = false;
    }
    if (ours && (whole || st.st_size <= static_cast<off_t>(kRbHead + 2 * len))) return true;
    *why = "it is another file, not a record of a row's old bytes (move it out of the way)";
    return false;
}

} // namespace tabdb

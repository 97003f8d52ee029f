// The process-wide message log: a queue of formatted messages that any
// thread may add to, take as text, mark and flush, plus immediate reports
// and notes written to one output stream.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <unordered_set>

#include "basekit.h"
#include "basekit_testing.h"

namespace {

// The register keeps at most this many messages, the newest: a script that
// ignores the messages of calls that failed (nothing obliges it to read
// them) must not grow the process without end. A few thousand hold every
// chain of messages one failing call leaves, many times over.
constexpr size_t LOG_QUEUE_LIMIT = 4096;

struct ThreadLog;

struct LogEntry {
    long serial;
    ThreadLog *owner;  // null once the thread that queued it has ended
    std::string text;
};

using EntryList = std::list<LogEntry>;

// A stretch of one thread's messages that the limit pushed out, by serial.
// Without spread the stretch holds every serial from first to last (a call
// queuing many messages while no other thread does makes one stretch), so
// a mark anywhere in it splits it exactly. A spread stretch only knows how
// many it holds; with bound, at least that many.
struct DropRun {
    long first;
    long last;
    long count;
    bool spread;
    bool bound;
};

// One thread's part of the register: its queued messages, oldest first, and
// the stretches of its messages that the limit pushed out, so that marks and
// flushes of this thread's own messages cost what they take, not what other
// calls left behind.
struct ThreadLog {
    std::deque<EntryList::iterator> own;
    std::deque<DropRun> dropped;
    // Stretches beyond what the deque keeps, older than all of them, merged
    // into one (spread); count 0 when there are none.
    DropRun merged{-1, -1, 0, true, false};
};

struct LogState {
    std::mutex lock;
    EntryList queue;
    std::unordered_set<ThreadLog *> threads;
    // Written under the lock; read without it by marks, which every
    // command of the graphics server takes.
    std::atomic<long> next_serial{0};
    // Messages the limit pushed out since the register was last cleared.
    long dropped = 0;
    // Messages looked at by takes and flushes of own messages (tests).
    long steps = 0;
};

// Never destroyed: threads, atexit handlers and other libraries' static
// destructors may still log while the process is ending. Made in place, so
// that a first message that finds no memory is refused like any other.
// A fork copies the lock as another thread may hold it, and the child has
// no thread to let it go: the forking thread takes it for the fork (it is
// held only while a message is queued or read, never while waiting on
// anything else), so that a child can say why its calls fail.
LogState &state();
void fork_prepare() { state().lock.lock(); }
void fork_done() { state().lock.unlock(); }

LogState &state()
{
    alignas(LogState) static unsigned char storage[sizeof(LogState)];
    static LogState *s = [] {
        LogState *made = new (storage) LogState;
        pthread_atfork(fork_prepare, fork_done, fork_done);
        return made;
    }();
    return *s;
}

// The calling thread's part, made at its first message and let go when the
// thread ends; its messages then stay in the register, owned by nobody. A
// key's destructor rather than a thread_local object's: the C library notes
// the latter at the thread's first message, which allocates, and ends the
// process when it cannot, where a message that finds no memory is to be
// refused.
void *const THREAD_LOG_GONE = reinterpret_cast<void *>(1);

void release_thread_log(void *value);

struct ThreadLogKey {
    pthread_key_t key;
    bool ok;
    ThreadLogKey() { ok = pthread_key_create(&key, &release_thread_log) == 0; }
};

ThreadLogKey &thread_log_key()
{
    static ThreadLogKey k;
    return k;
}

void release_thread_log(void *value)
{
    if (value == nullptr || value == THREAD_LOG_GONE) return;
    ThreadLog *t = static_cast<ThreadLog *>(value);
    {
        LogState &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        for (EntryList::iterator it : t->own) it->owner = nullptr;
        s.threads.erase(t);
    }
    delete t;
    // A message from a later destructor of this thread is nobody's.
    pthread_setspecific(thread_log_key().key, THREAD_LOG_GONE);
}

// The calling thread's part, made when asked for and possible; null
// otherwise. Caller holds the lock. Throws std::bad_alloc when it cannot
// be made, leaving everything as it was.
ThreadLog *own_log(LogState &s, bool make)
{
    ThreadLogKey &k = thread_log_key();
    if (!k.ok) return nullptr;
    void *value = pthread_getspecific(k.key);
    if (value == THREAD_LOG_GONE) return nullptr;
    if (value != nullptr || !make) return static_cast<ThreadLog *>(value);
    ThreadLog *t = new ThreadLog;
    try {
        s.threads.insert(t);
    } catch (...) {
        delete t;
        throw;
    }
    if (pthread_setspecific(k.key, t) != 0) {
        s.threads.erase(t);
        delete t;
        throw std::bad_alloc();
    }
    return t;
}

// Notes that the limit pushed out one of the thread's messages, the newest
// of those it pushed out so far.
void note_dropped(ThreadLog *t, long serial)
{
    if (!t->dropped.empty()) {
        DropRun &last = t->dropped.back();
        if (!last.spread && last.last == serial - 1) {
            last.last = serial;
            last.count++;
            return;
        }
    }
    if (t->dropped.size() >= LOG_QUEUE_LIMIT) {
        const DropRun &oldest = t->dropped.front();
        DropRun &m = t->merged;
        if (m.count == 0) m.first = oldest.first;
        m.last = oldest.last;
        m.count += oldest.count;
        m.bound = m.bound || oldest.bound;
        t->dropped.pop_front();
    }
    try {
        t->dropped.push_back(DropRun{serial, serial, 1, false, false});
    } catch (const std::bad_alloc &) {
        // Counted with the newest stretch, or with the merged ones when
        // there is none: where in it is no longer known.
        DropRun &r = t->dropped.empty() ? t->merged : t->dropped.back();
        if (r.count == 0) r.first = serial;
        r.last = serial;
        r.count++;
        r.spread = true;
    }
}

// Messages of the calling thread that could not be queued for want of
// memory since its last take or flush: the next take says how many, so that
// a refusal whose reason could not be kept does not read as one without a
// reason. A plain number in the static thread-local area (initial-exec),
// which the C library keeps without allocating also where the library is
// loaded at run time.
thread_local long unqueued __attribute__((tls_model("initial-exec"))) = 0;

// Pushes the oldest messages out until the register is within its limit.
// Caller holds the lock.
void keep_limit(LogState &s)
{
    while (s.queue.size() > LOG_QUEUE_LIMIT) {
        LogEntry &oldest = s.queue.front();
        if (oldest.owner != nullptr) {
            // Its thread's oldest too: both are kept in serial order.
            oldest.owner->own.pop_front();
            note_dropped(oldest.owner, oldest.serial);
        }
        s.queue.pop_front();
        s.dropped++;
    }
}

// The one line that says how many messages were dropped; "over" when only
// a lower bound is known.
void append_dropped_note(std::string &out, long count, bool over = false)
{
    if (count <= 0) return;
    char line[96];
    snprintf(line, sizeof line, "log_message: %s%ld older messages dropped\n", over ? "over " : "", count);
    out += line;
}

std::atomic<FILE *> out_stream{nullptr};
std::atomic<int> verbose_flag{0};

FILE *output()
{
    FILE *fp = out_stream.load();
    return fp ? fp : stderr;
}

// strerror_r comes in two shapes (XSI returns int, GNU returns the text);
// overloads pick whichever this C library has.
[[maybe_unused]] const char *error_text(int rc, const char *buf)
{
    return rc == 0 ? buf : "Unknown error";
}

[[maybe_unused]] const char *error_text(const char *text, const char *)
{
    return text;
}

// Formats the message, its numbers as the C locale writes them, like every
// other text the toolkit writes; with flag 1 and a non-zero saved errno the system's
// text for it goes in parentheses before the final newline (or at the end
// when there is none). Returns false when formatting or memory failed.
bool format_message(std::string &out, int flag, int saved_errno, const char *format, va_list ap)
{
    if (format == nullptr) return false;
    try {
        char small[256];
        va_list ap2;
        va_copy(ap2, ap);
        int n = text_vformat(small, sizeof small, format, ap2);
        va_end(ap2);
        if (n < 0) return false;
        if ((size_t)n < sizeof small) {
            out.assign(small, (size_t)n);
        } else {
            out.resize((size_t)n + 1);
            va_copy(ap2, ap);
            n = text_vformat(&out[0], out.size(), format, ap2);
            va_end(ap2);
            if (n < 0) return false;
            out.resize((size_t)n);
        }
        if (flag == 1 && saved_errno != 0) {
            char buf[256];
            std::string note = " (";
            note += error_text(strerror_r(saved_errno, buf, sizeof buf), buf);
            note += ")";
            if (!out.empty() && out.back() == '\n')
                out.insert(out.size() - 1, note);
            else
                out += note;
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

int write_text(const std::string &text)
{
    FILE *fp = output();
    // One fwrite per message keeps messages from different threads whole.
    size_t n = fwrite(text.data(), 1, text.size(), fp);
    fflush(fp);
    return n == text.size() ? 0 : -1;
}

// The queued messages, oldest first, each ending with a newline, after one
// line that says how many older ones the limit pushed out. Caller holds the
// lock.
void append_queue(std::string &out, bool first_only)
{
    if (!first_only) append_dropped_note(out, state().dropped);
    for (const LogEntry &m : state().queue) {
        out += m.text;
        if (m.text.empty() || m.text.back() != '\n') out += '\n';
        if (first_only) break;
    }
}

int print_now(const char *format, va_list ap)
{
    int saved = errno;
    std::string text;
    int rc = format_message(text, 0, 0, format, ap) ? write_text(text) : -1;
    errno = saved;
    return rc;
}

} // namespace

extern "C" {

int log_message_va(int flag, const char *format, va_list ap)
{
    int saved = errno;
    int rc = -1;
    try {
        std::string text;
        if (format_message(text, flag, saved, format, ap)) {
            LogState &s = state();
            std::lock_guard<std::mutex> guard(s.lock);
            ThreadLog *t = own_log(s, true);
            s.queue.push_back(LogEntry{s.next_serial.load(), t, std::move(text)});
            if (t != nullptr) {
                try {
                    t->own.push_back(std::prev(s.queue.end()));
                } catch (const std::bad_alloc &) {
                    s.queue.pop_back();
                    throw;
                }
            }
            s.next_serial++;
            keep_limit(s);
            rc = 0;
        }
    } catch (const std::bad_alloc &) {
        rc = -1;
    }
    if (rc != 0 && format != nullptr) unqueued++;
    errno = saved;
    return rc;
}

int log_message(int flag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = log_message_va(flag, format, ap);
    va_end(ap);
    return rc;
}

int log_error_va(int flag, const char *format, va_list ap)
{
    int saved = errno;
    std::string text;
    int rc = format_message(text, flag, saved, format, ap) ? write_text(text) : -1;
    errno = saved;
    return rc;
}

int log_error(int flag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = log_error_va(flag, format, ap);
    va_end(ap);
    return rc;
}

void log_fatal_va(int flag, const char *format, va_list ap)
{
    int saved = errno;
    std::string text;
    try {
        LogState &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        append_queue(text, false);
    } catch (const std::bad_alloc &) {
        // Print what fitted; the process is ending anyway.
    }
    std::string own;
    if (format_message(own, flag, saved, format, ap)) {
        try {
            text += own;
        } catch (const std::bad_alloc &) {
            write_text(text);
            text = own;
        }
    }
    write_text(text);
    exit(1);
}

void log_fatal(int flag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_fatal_va(flag, format, ap);
}

int log_info(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = print_now(format, ap);
    va_end(ap);
    return rc;
}

int log_diagnostic(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = print_now(format, ap);
    va_end(ap);
    return rc;
}

// Empties the register of every thread; caller holds the lock.
static void clear_all(LogState &s)
{
    for (ThreadLog *t : s.threads) {
        t->own.clear();
        t->dropped.clear();
        t->merged = DropRun{-1, -1, 0, true, false};
    }
    s.queue.clear();
    s.dropped = 0;
}

void log_clear_queue(int)
{
    LogState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    clear_all(s);
}

long log_queue_serial(void)
{
    return state().next_serial.load();
}

// Of one stretch of dropped messages, those at or after serial: counted
// into lost (over when only a lower bound is known) and, with apply, taken
// out of it. Returns false when the stretch holds none of them. A spread
// stretch across serial holds at least one on either side, and no more is
// known of either part.
static bool cut_run(DropRun &r, long serial, bool apply, long *lost, bool *over, bool *empty)
{
    *empty = false;
    if (r.count <= 0 || r.last < serial) return false;
    if (r.first >= serial) {
        *lost += r.count;
        *over = *over || r.bound;
        *empty = true;
        return true;
    }
    if (!r.spread) {
        long n = r.last - serial + 1;
        *lost += n;
        if (apply) {
            r.count -= n;
            r.last = serial - 1;
        }
    } else {
        *lost += 1;
        *over = true;
        if (apply) r = DropRun{r.first, serial - 1, 1, true, true};
    }
    return true;
}

// How many of the thread's messages at or after serial the limit pushed
// out, and, with apply, forgets them: stretches wholly before serial stay,
// so a take or flush of a call nested in another leaves the outer call's
// count whole. Costs the stretches it looks at. Allocates nothing.
static long cut_dropped(ThreadLog *t, long serial, bool apply, bool *over, long *looked)
{
    long lost = 0;
    *over = false;
    bool empty = false;
    size_t n = t->dropped.size();
    while (n > 0) {
        DropRun &r = t->dropped[n - 1];
        if (!cut_run(r, serial, apply, &lost, over, &empty)) break;
        (*looked)++;
        if (!empty) break;
        n--;
        if (apply) t->dropped.pop_back();
    }
    if (n == 0 && cut_run(t->merged, serial, apply, &lost, over, &empty)) {
        (*looked)++;
        if (empty && apply) t->merged = DropRun{-1, -1, 0, true, false};
    }
    return lost;
}

// Removes the calling thread's messages queued at or after serial, keeping
// the others in order. With taken, their texts come back in a new text (one
// per line, after a line that counts those of them the limit pushed out),
// made before anything is removed: when memory runs out the register is
// left as it was and taken is null. Costs what it removes: the messages
// queued before, by this thread or any other, are not looked at.
static void remove_own_since(LogState &s, long serial, char **taken)
{
    if (taken != nullptr) *taken = nullptr;
    char unqueued_note[112] = "";
    if (unqueued > 0)
        snprintf(unqueued_note, sizeof unqueued_note,
                 "log_message: %ld message%s could not be queued (out of memory)\n", unqueued,
                 unqueued == 1 ? "" : "s");
    ThreadLog *t = own_log(s, false);
    if (t == nullptr) {
        if (taken != nullptr) *taken = strdup(unqueued_note);
        if (taken == nullptr || *taken != nullptr) unqueued = 0;
        return;
    }
    size_t first = t->own.size();
    while (first > 0 && t->own[first - 1]->serial >= serial) first--;
    long looked = 0;
    if (taken != nullptr) {
        bool over = false;
        long lost = cut_dropped(t, serial, false, &over, &looked);
        std::string text = unqueued_note;
        append_dropped_note(text, lost, over);
        for (size_t i = first; i < t->own.size(); i++) {
            const std::string &m = t->own[i]->text;
            text += m;
            if (m.empty() || m.back() != '\n') text += '\n';
        }
        *taken = static_cast<char *>(malloc(text.size() + 1));
        if (*taken == nullptr) return;
        memcpy(*taken, text.c_str(), text.size() + 1);
        looked = 0;
    }
    unqueued = 0;
    bool over = false;
    cut_dropped(t, serial, true, &over, &looked);
    s.steps += (long)(t->own.size() - first) + looked + 1;
    for (size_t i = first; i < t->own.size(); i++) s.queue.erase(t->own[i]);
    t->own.resize(first);
}

// Compacted in place under the lock, allocating nothing: a reason taken
// apart for lack of memory would lose the lines it meant to keep once.
void log_drop_own_repeats_since(long serial)
{
    LogState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    ThreadLog *t = own_log(s, false);
    if (t == nullptr) return;
    size_t first = t->own.size();
    while (first > 0 && t->own[first - 1]->serial >= serial) first--;
    // Each message is compared with those kept before it; a reason is a
    // few lines, and a long run is left as it is rather than made slow.
    if (t->own.size() - first > 512) return;
    size_t kept = first;
    for (size_t i = first; i < t->own.size(); i++) {
        bool repeat = false;
        for (size_t j = first; j < kept && !repeat; j++) repeat = t->own[j]->text == t->own[i]->text;
        if (repeat) {
            s.queue.erase(t->own[i]);
        } else {
            t->own[kept++] = t->own[i];
        }
    }
    s.steps += (long)(t->own.size() - first);
    t->own.resize(kept);
}

void log_clear_own_since(long serial)
{
    LogState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    remove_own_since(s, serial, nullptr);
}

char *log_take_own_since(long serial)
{
    char *text = nullptr;
    try {
        LogState &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        remove_own_since(s, serial, &text);
    } catch (const std::bad_alloc &) {
        free(text);
        return nullptr;
    }
    return text;
}

char *log_queue_text(int first)
{
    std::string text;
    try {
        LogState &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        append_queue(text, first != 0);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Read and emptied under one lock: a message another thread queues
// meanwhile is either in the text or still queued, never lost unseen.
char *log_take_queue(void)
{
    try {
        std::string text;
        LogState &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        append_queue(text, false);
        // Copied before the register is emptied: when memory runs out the
        // messages stay queued.
        char *copy = static_cast<char *>(malloc(text.size() + 1));
        if (copy == nullptr) return nullptr;
        memcpy(copy, text.c_str(), text.size() + 1);
        clear_all(s);
        return copy;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

long log_queue_count(void)
{
    LogState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return (long)s.queue.size();
}

// A mark is the serial the next message will get, and a flush drops only
// the calling thread's messages from it on: a flush in one thread must not
// take away what other threads queued meanwhile (a cache's thread reading
// tables while the script's thread waits to report why its call failed).
long log_queue_mark(void)
{
    return log_queue_serial();
}

void log_flush_to_queue_mark(long mark)
{
    if (mark < 0) return;
    LogState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    remove_own_since(s, mark, nullptr);
}

long log_testing_steps(void)
{
    LogState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.steps;
}

int log_verbose_enabled(void)
{
    if (verbose_flag.load()) return 1;
    const char *env = getenv("BASEKIT_VERBOSE");
    return env != nullptr && env[0] != '\0' && strcmp(env, "0") != 0;
}

void log_set_verbose(int on)
{
    verbose_flag.store(on ? 1 : 0);
}

void log_set_stream(FILE *fp)
{
    out_stream.store(fp);
}

} // extern "C"

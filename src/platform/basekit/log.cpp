// The process-wide message log: a queue of formatted messages that any
// thread may add to, take as text, mark and flush, plus immediate reports
// and notes written to one output stream.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "basekit.h"

namespace {

// Who queued each message and when (a running serial number), kept in
// step with the queue, so that a caller can drop what it queued itself
// without touching what other threads queued meanwhile.
struct LogOrigin {
    std::thread::id thread;
    long serial;
};

struct LogState {
    std::mutex lock;
    std::vector<std::string> queue;
    std::vector<LogOrigin> origins;
    long next_serial = 0;
    // The serial the last clear took: a mark taken before it flushes
    // nothing, the messages it stood before being gone already.
    long cleared_at = -1;
};

// Never destroyed: threads, atexit handlers and other libraries' static
// destructors may still log while the process is ending.
LogState &state()
{
    static LogState *s = new LogState;
    return *s;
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

// The queued messages, oldest first, each ending with a newline. Caller
// holds the lock.
void append_queue(std::string &out, bool first_only)
{
    for (const std::string &m : state().queue) {
        out += m;
        if (m.empty() || m.back() != '\n') out += '\n';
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
            s.origins.push_back(LogOrigin{std::this_thread::get_id(), s.next_serial});
            try {
                s.queue.push_back(std::move(text));
            } catch (const std::bad_alloc &) {
                s.origins.pop_back();
                throw;
            }
            s.next_serial++;
            rc = 0;
        }
    } catch (const std::bad_alloc &) {
        rc = -1;
    }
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

void log_clear_queue(int flag)
{
    LogState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.queue.clear();
    s.origins.clear();
    s.cleared_at = s.next_serial++;
}

long log_queue_serial(void)
{
    LogState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.next_serial;
}

// Removes the calling thread's messages queued at or after serial, keeping
// the others in order; their texts go to taken, one per line, when given.
static void remove_own_since(LogState &s, long serial, std::string *taken)
{
    std::thread::id self = std::this_thread::get_id();
    size_t kept = 0;
    for (size_t i = 0; i < s.queue.size(); i++) {
        if (s.origins[i].thread == self && s.origins[i].serial >= serial) {
            if (taken != nullptr) {
                *taken += s.queue[i];
                if (s.queue[i].empty() || s.queue[i].back() != '\n') *taken += '\n';
            }
            continue;
        }
        if (kept != i) {
            s.queue[kept] = std::move(s.queue[i]);
            s.origins[kept] = s.origins[i];
        }
        kept++;
    }
    s.queue.resize(kept);
    s.origins.resize(kept);
}

void log_clear_own_since(long serial)
{
    LogState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    remove_own_since(s, serial, nullptr);
}

char *log_take_own_since(long serial)
{
    std::string text;
    try {
        LogState &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        remove_own_since(s, serial, &text);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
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
    if (s.cleared_at >= mark) return;
    remove_own_since(s, mark, nullptr);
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

// Text helpers, growing texts, portable byte order and the release of
// cached search states.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include <pthread.h>
#include <locale.h>
#include <regex.h>

#include "basekit.h"
#include "basekit_testing.h"

namespace {

// White space in the C locale's sense, whatever the process locale is.
bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

extern "C" {

// ----------------------------------------------------------------- text

char *text_trim(char *text)
{
    if (text == nullptr) return nullptr;
    size_t start = 0, end = strlen(text);
    while (start < end && is_blank((unsigned char)text[start])) start++;
    while (end > start && is_blank((unsigned char)text[end - 1])) end--;
    if (start > 0) memmove(text, text + start, end - start);
    text[end - start] = '\0';
    return text;
}

// ASCII letters only: bytes of multi-byte characters are left alone.
char *text_lower(char *text)
{
    if (text == nullptr) return nullptr;
    for (char *p = text; *p; p++)
        if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    return text;
}

const char *text_shown(const char *value, char *buf)
{
    if (value == nullptr) return "";
    const size_t most = 200;
    // Shown whole up to where the cut form is no shorter; strnlen keeps a
    // megabyte value from being measured twice.
    const size_t size = strnlen(value, most + 57);
    if (size <= most + 56) return value;
    const size_t whole = size + strlen(value + size);
    size_t cut = most;
    // Back to the start of a character: at most three continuation bytes
    // (a value that is not UTF-8 is cut where it stands).
    while (cut > most - 3 && ((unsigned char)value[cut] & 0xc0) == 0x80) cut--;
    if (((unsigned char)value[cut] & 0xc0) == 0x80) cut = most;
    memcpy(buf, value, cut);
    snprintf(buf + cut, TEXT_SHOWN_SIZE - cut, "... (%zu bytes)", whole);
    return buf;
}

} // extern "C"

namespace {

// The C locale, made once (thread-safe static initialisation) and kept for
// good; (locale_t)0 only when the C library could not make it.
locale_t c_locale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c;
}

// Puts the calling thread under the C locale for the scope: uselocale only
// swaps a per-thread pointer, so formatting and scanning through it cost
// what the plain calls cost, and other threads are not touched.
class CLocaleScope {
public:
    CLocaleScope() : previous_(c_locale() != (locale_t)0 ? uselocale(c_locale()) : (locale_t)0) {}
    ~CLocaleScope()
    {
        if (previous_ != (locale_t)0) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    locale_t previous_;
};

} // namespace

extern "C" {

double text_to_double(const char *text, char **end)
{
    if (text == nullptr) {
        if (end) *end = nullptr;
        return 0.0;
    }
    if (c_locale() == (locale_t)0) return strtod(text, end);
    return strtod_l(text, end, c_locale());
}

float text_to_float(const char *text, char **end)
{
    if (text == nullptr) {
        if (end) *end = nullptr;
        return 0.0f;
    }
    if (c_locale() == (locale_t)0) return strtof(text, end);
    return strtof_l(text, end, c_locale());
}

int text_scan(const char *text, const char *format, ...)
{
    if (text == nullptr || format == nullptr) return EOF;
    CLocaleScope c;
    va_list ap;
    va_start(ap, format);
    int n = vsscanf(text, format, ap);
    va_end(ap);
    return n;
}

int text_vformat(char *buffer, size_t size, const char *format, va_list ap)
{
    if (format == nullptr) return -1;
    CLocaleScope c;
    return vsnprintf(buffer, size, format, ap);
}

int text_format(char *buffer, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = text_vformat(buffer, size, format, ap);
    va_end(ap);
    return n;
}

int text_print(FILE *stream, const char *format, ...)
{
    if (stream == nullptr || format == nullptr) return -1;
    CLocaleScope c;
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

int text_contains(const char *text, const char *word)
{
    if (text == nullptr || word == nullptr) return 0;
    return strstr(text, word) != nullptr;
}

// The pattern is compiled as it is and the whole text must be the match
// found: POSIX matching reports the leftmost-longest match, so that match
// spans the text exactly when some match does. (Wrapping the pattern in
// "^(...)$" would instead change its meaning when it holds a stray ')' or
// back-references.)
int text_matches(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr) return -1;
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED) != 0) return -1;
    regmatch_t m[1];
    int found = regexec(&re, text, 1, m, 0) == 0;
    regfree(&re);
    return found && m[0].rm_so == 0 && (size_t)m[0].rm_eo == strlen(text);
}

int text_replace_all(char *text, const char *from, const char *to)
{
    if (text == nullptr || from == nullptr || to == nullptr) return -1;
    size_t nfrom = strlen(from), nto = strlen(to);
    if (nfrom == 0 || nto > nfrom) return -1;
    int count = 0;
    char *out = text;
    const char *in = text;
    while (*in) {
        if (strncmp(in, from, nfrom) == 0) {
            memmove(out, to, nto);
            out += nto;
            in += nfrom;
            count++;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return count;
}

} // extern "C"

namespace {

double hls_channel(double m1, double m2, double hue)
{
    hue = fmod(hue, 360.0);
    if (hue < 0) hue += 360.0;
    if (hue < 60.0) return m1 + (m2 - m1) * hue / 60.0;
    if (hue < 180.0) return m2;
    if (hue < 240.0) return m1 + (m2 - m1) * (240.0 - hue) / 60.0;
    return m1;
}

double clamp01(double v)
{
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

} // namespace

extern "C" {

// Lightness and saturation are held to 0..1 so that the channels are too.
void color_hls_to_rgb(double hue, double lightness, double saturation, double *red, double *green,
                      double *blue)
{
    double l = clamp01(lightness), s = clamp01(saturation);
    double r = l, g = l, b = l;
    if (s > 0.0 && std::isfinite(hue)) {
        double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
        double m1 = 2.0 * l - m2;
        r = clamp01(hls_channel(m1, m2, hue + 120.0));
        g = clamp01(hls_channel(m1, m2, hue));
        b = clamp01(hls_channel(m1, m2, hue - 120.0));
    }
    if (red) *red = r;
    if (green) *green = g;
    if (blue) *blue = b;
}

// ------------------------------------------------------------- StrBuf

} // extern "C"

struct StrBuf {
    char *text;
    size_t length;
    size_t capacity;
};

namespace {

bool strbuf_reserve(StrBuf *buf, size_t extra)
{
    if (extra > SIZE_MAX - buf->length - 1) return false;
    size_t need = buf->length + extra + 1;
    if (need <= buf->capacity) return true;
    size_t cap = buf->capacity < 64 ? 64 : buf->capacity;
    while (cap < need) cap = cap > SIZE_MAX / 2 ? need : cap * 2;
    char *p = static_cast<char *>(realloc(buf->text, cap));
    if (p == nullptr) return false;
    buf->text = p;
    buf->capacity = cap;
    return true;
}

} // namespace

extern "C" {

StrBuf *strbuf_new(void)
{
    return static_cast<StrBuf *>(calloc(1, sizeof(StrBuf)));
}

int strbuf_append(StrBuf *buf, const char *text)
{
    if (buf == nullptr || text == nullptr) return -1;
    size_t n = strlen(text);
    if (!strbuf_reserve(buf, n)) return -1;
    memcpy(buf->text + buf->length, text, n + 1);
    buf->length += n;
    return 0;
}

int strbuf_appendf(StrBuf *buf, const char *format, ...)
{
    if (buf == nullptr || format == nullptr) return -1;
    va_list ap;
    va_start(ap, format);
    int n = text_vformat(nullptr, 0, format, ap);
    va_end(ap);
    if (n < 0 || !strbuf_reserve(buf, (size_t)n)) return -1;
    va_start(ap, format);
    text_vformat(buf->text + buf->length, (size_t)n + 1, format, ap);
    va_end(ap);
    buf->length += (size_t)n;
    return 0;
}

char *strbuf_finish(StrBuf *buf)
{
    if (buf == nullptr) return nullptr;
    char *text = buf->text;
    if (text == nullptr) text = static_cast<char *>(calloc(1, 1));
    free(buf);
    return text;
}

void strbuf_free(StrBuf *buf)
{
    if (buf == nullptr) return;
    free(buf->text);
    free(buf);
}

} // extern "C"

// ------------------------------------------------------ portable bytes

namespace {

template <typename Bits, typename T>
void to_portable(unsigned char **cursor, const T *values, long count)
{
    static_assert(sizeof(Bits) == sizeof(T), "width");
    if (cursor == nullptr || *cursor == nullptr || values == nullptr) return;
    unsigned char *p = *cursor;
    for (long i = 0; i < count; i++) {
        Bits bits;
        memcpy(&bits, &values[i], sizeof bits);
        for (int k = (int)sizeof(Bits) - 1; k >= 0; k--) {
            p[k] = (unsigned char)(bits & 0xff);
            bits = (Bits)(bits >> 8);
        }
        p += sizeof(Bits);
    }
    *cursor = p;
}

template <typename Bits, typename T>
void from_portable(T *values, unsigned char **cursor, long count)
{
    static_assert(sizeof(Bits) == sizeof(T), "width");
    if (cursor == nullptr || *cursor == nullptr || values == nullptr) return;
    const unsigned char *p = *cursor;
    for (long i = 0; i < count; i++) {
        Bits bits = 0;
        for (size_t k = 0; k < sizeof(Bits); k++) bits = (Bits)((bits << 8) | p[k]);
        memcpy(&values[i], &bits, sizeof bits);
        p += sizeof(Bits);
    }
    *cursor = const_cast<unsigned char *>(p);
}

} // namespace

extern "C" {

void bytes_to_portable_i32(unsigned char **cursor, const int32_t *values, long count)
{
    to_portable<uint32_t>(cursor, values, count);
}

void bytes_to_portable_f32(unsigned char **cursor, const float *values, long count)
{
    to_portable<uint32_t>(cursor, values, count);
}

void bytes_to_portable_f64(unsigned char **cursor, const double *values, long count)
{
    to_portable<uint64_t>(cursor, values, count);
}

void bytes_from_portable_i32(int32_t *values, unsigned char **cursor, long count)
{
    from_portable<uint32_t>(values, cursor, count);
}

void bytes_from_portable_f32(float *values, unsigned char **cursor, long count)
{
    from_portable<uint32_t>(values, cursor, count);
}

void bytes_from_portable_f64(double *values, unsigned char **cursor, long count)
{
    from_portable<uint64_t>(values, cursor, count);
}

} // extern "C"

// ------------------------------------------------------- search caches

namespace {

struct CacheRegistry {
    std::mutex lock;
    std::unordered_map<void *, void (*)(void *)> release;
};

// Never destroyed, so caches may still be released while the process ends.
// A fork copies the lock as another thread may hold it, and the child has
// no thread to let it go: its first new cache would wait for ever. The
// forking thread takes it for the fork (it is held only while the map
// changes, never while waiting on anything else), so that the child gets
// the map whole and the lock free.
CacheRegistry &registry();
void cache_fork_prepare() { registry().lock.lock(); }
void cache_fork_parent() { registry().lock.unlock(); }
// Held by the forking thread, whose copy here has another thread id: made
// afresh rather than let go.
void cache_fork_child() { new (&registry().lock) std::mutex(); }

CacheRegistry &registry()
{
    static CacheRegistry *r = [] {
        CacheRegistry *made = new CacheRegistry;
        pthread_atfork(cache_fork_prepare, cache_fork_parent, cache_fork_child);
        return made;
    }();
    return *r;
}

// Made when the library is loaded, before any library using it makes its
// own locks ready for forks: handlers run last made first, so a fork takes
// this lock last and holds it only for the fork itself, and a thread
// forking while another thread's fork runs its handlers is not held up.
const bool g_registry_ready = (registry(), true);

} // namespace

extern "C" {

// A NULL release forgets the cache: its owner frees it some other way, and
// a stale entry must not outlive it (its address may be reused by plain
// memory later).
void search_cache_register(void *cache, void (*release)(void *cache))
{
    if (cache == nullptr) return;
    CacheRegistry &r = registry();
    bool short_of_memory = false;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        try {
            if (release)
                r.release[cache] = release;
            else
                r.release.erase(cache);
        } catch (const std::bad_alloc &) {
            short_of_memory = true;
        }
    }
    // Said without the lock: the log's lock is taken for a fork too, and
    // one held inside the other could leave a fork and this thread each
    // waiting on the other's.
    if (short_of_memory) log_message(1, "search_cache_register: no memory to register a search cache.\n");
}

void search_cache_testing_hold(int hold)
{
    hold ? registry().lock.lock() : registry().lock.unlock();
}

void search_cache_free(void *holder)
{
    if (holder == nullptr) return;
    void **slot = static_cast<void **>(holder);
    void *p = *slot;
    if (p == nullptr) return;
    void (*release)(void *) = nullptr;
    {
        CacheRegistry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.release.find(p);
        if (it != r.release.end()) {
            release = it->second;
            r.release.erase(it);
        }
    }
    *slot = nullptr;
    // Called without the lock, so a release procedure may itself free or
    // register caches.
    if (release)
        release(p);
    else
        free(p);
}

} // extern "C"

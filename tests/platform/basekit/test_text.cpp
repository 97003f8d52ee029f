// Text helpers, colour conversion, growing texts, portable byte order and
// search cache release.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "basekit.h"
#include "basekit_testing.h"

namespace {

// text_trim returns the same pointer it was given, so the trimmed text has to be moved to the
// buffer's start instead of being returned as an offset into it. Whitespace between words, such as
// the tab in "a\tb", is kept; only leading and trailing whitespace goes.
TEST(Text, TrimShiftsTheTextToTheBufferStart)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"  a b  ", "a b"}, {"", ""}, {" \t\n ", ""}, {"\t\nx\r\n", "x"},
        {"x", "x"},         {"# comment ", "# comment"}, {"a\tb", "a\tb"},
    };
    for (const Case &c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        EXPECT_EQ(text_trim(buf), buf);
        EXPECT_STREQ(buf, c.out) << "'" << c.in << "'";
    }
    // A null input gives back null rather than failing.
    EXPECT_EQ(text_trim(nullptr), nullptr);
}

TEST(Text, ShownValueIsWholeWhenShortAndItsStartAndLengthWhenLong)
{
    // Filling the buffer with 'x' first means that a copied value left without a terminator would
    // show up as trailing garbage in the comparison.
    char buf[TEXT_SHOWN_SIZE];
    // A value of up to 256 bytes is shown whole. A longer one is shown as at most 200 bytes plus
    // its full length. For example, 257 'q's become 200 'q's followed by "... (257 bytes)".
    const std::string e2 = "\xc3\xa9"; // two bytes of one character
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {std::string(256, 'q'), std::string(256, 'q')},
        {std::string(257, 'q'), std::string(200, 'q') + "... (257 bytes)"},
        {std::string(1 << 20, '7'), std::string(200, '7') + "... (1048576 bytes)"},
        // Cut before a character that byte 200 would split.
        {std::string(199, 'a') + e2 + std::string(100, 'b'), std::string(199, 'a') + "... (301 bytes)"},
        {std::string(198, 'a') + e2 + std::string(100, 'b'), std::string(198, 'a') + e2 + "... (300 bytes)"},
        {std::string(197, 'a') + "\xf0\x9f\x98\x80" + std::string(99, 'b'), std::string(197, 'a') + "... (300 bytes)"},
        // Bytes that are no UTF-8 are cut where they stand, never to nothing.
        {std::string(300, '\x80'), std::string(200, '\x80') + "... (300 bytes)"},
    };
    for (const Case &c : cases) {
        memset(buf, 'x', sizeof buf);
        const char *shown = text_shown(c.in.c_str(), buf);
        EXPECT_EQ(std::string(shown), c.out) << c.in.size() << " bytes";
        // A short value is the caller's own, never copied.
        EXPECT_EQ(shown == c.in.c_str(), c.in.size() <= 256);
    }
    // A null value is shown as an empty text, not as null.
    EXPECT_STREQ(text_shown(nullptr, buf), "");
}

TEST(Text, LowerChangesAsciiLettersOnly)
{
    char buf[] = "MwP3 \xc3\x89-ML";
    EXPECT_EQ(text_lower(buf), buf);
    EXPECT_STREQ(buf, "mwp3 \xc3\x89-ml");
}

TEST(Text, ToDoubleReportsWhereItStopped)
{
    struct Case {
        const char *text;
        double value;
        long used;
    } cases[] = {
        {"3.25", 3.25, 4},   {"  -1.5e3xyz", -1500.0, 8}, {"abc", 0.0, 0},
        {"1,5", 1.0, 1},     {"", 0.0, 0},                {".5", 0.5, 2},
        {"0.6 deg", 0.6, 3},
    };
    for (const Case &c : cases) {
        char *end = nullptr;
        // For "  -1.5e3xyz", leading spaces are skipped, and the 8 bytes up to 'x' are consumed.
        EXPECT_DOUBLE_EQ(text_to_double(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
    }
    // A null end pointer is allowed when the caller does not need the stop position.
    EXPECT_DOUBLE_EQ(text_to_double("2.5", nullptr), 2.5);
}

TEST(Text, ToDoubleIgnoresTheProcessLocale)
{
    // setlocale's returned text may be overwritten by the next call, so it is copied into saved
    // before the locale changes.
    const char *previous = setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    const char *comma = nullptr;
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (setlocale(LC_ALL, name)) {
            comma = name;
            break;
        }
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
    char *end = nullptr;
    double v = text_to_double("12.75,3", &end);
    // The locale is restored before any check, so later tests run in the locale they started with,
    // whatever the outcome.
    setlocale(LC_ALL, saved.c_str());
    EXPECT_DOUBLE_EQ(v, 12.75);
    EXPECT_STREQ(end, ",3");
}

TEST(Text, Contains)
{
    EXPECT_EQ(text_contains("secure_port", "secure"), 1);
    EXPECT_EQ(text_contains("port", "secure"), 0);
    EXPECT_EQ(text_contains("abc", ""), 1);
    EXPECT_EQ(text_contains(nullptr, "a"), 0);
    EXPECT_EQ(text_contains("a", nullptr), 0);
}

// The expected field is 1 for a whole-text match, 0 for no match and -1 for a pattern that does
// not compile.
struct MatchCase {
    const char *text, *pattern;
    int expected;
};

// This table is shared by the single-thread and many-thread tests, so both check exactly the same
// expectations.
const MatchCase kMatchCases[] = {
    {"BHZ", "BH.", 1},
    {"BHZ1", "BH.", 0},       // the whole text must match
    {"xBHZ", "BH.", 0},
    {"AAK BHZ", "AAK B.*", 1},
    {"ab", "a|ab", 1},        // longest alternative
    {"abcd", "(a|ab)(c|bcd)", 1},
    {"abc", "a)|(b)", 0},     // a stray ')' must not open up a prefix match
    {"", "", 1},
    {"a", "", 0},
    {"ANMO", "^ANMO$", 1},
    {"x", "(", -1},
    {"x", "[", -1},
    {"x", "a{2,1}", -1},
};

TEST(Text, MatchesWholeTextWithExtendedExpressions)
{
    for (const MatchCase &c : kMatchCases)
        EXPECT_EQ(text_matches(c.text, c.pattern), c.expected)
            << "'" << c.text << "' ~ '" << c.pattern << "'";
    EXPECT_EQ(text_matches(nullptr, "a"), -1);
    EXPECT_EQ(text_matches("a", nullptr), -1);
}

TEST(Text, MatchesFromManyThreadsAtOnce)
{
    // Each thread counts mismatches only in its own slot of wrong, so the counters need no lock.
    // In all, 8 threads each run 200 rounds over every case.
    std::vector<std::thread> pool;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; t++) {
        pool.emplace_back([t, &wrong] {
            for (int round = 0; round < 200; round++)
                for (const MatchCase &c : kMatchCases)
                    if (text_matches(c.text, c.pattern) != c.expected) wrong[t]++;
        });
    }
    // All threads are joined before wrong is read, so every count is complete.
    for (auto &th : pool) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(Text, ReplaceAllInPlace)
{
    struct Case {
        const char *text, *from, *to;
        int count;
        const char *result;
    } cases[] = {
        {"AAK:BHZ", ":", " ", 1, "AAK BHZ"},
        {"a::b::", "::", ":", 2, "a:b:"},
        {"aaa", "aa", "b", 1, "ba"},
        {"abc", "x", "y", 0, "abc"},
        {"abab", "ab", "", 2, ""},
        {"abc", "b", "longer", -1, "abc"},
        {"abc", "", "x", -1, "abc"},
    };
    for (const Case &c : cases) {
        char buf[64];
        strcpy(buf, c.text);
        EXPECT_EQ(text_replace_all(buf, c.from, c.to), c.count) << c.text << " " << c.from;
        EXPECT_STREQ(buf, c.result) << c.text << " " << c.from;
    }
    EXPECT_EQ(text_replace_all(nullptr, "a", "b"), -1);
}

TEST(Color, HlsToRgbReferenceValues)
{
    struct Case {
        double h, l, s, r, g, b;
    } cases[] = {
        {0, 0.5, 1, 1, 0, 0},        {120, 0.5, 1, 0, 1, 0},       {240, 0.5, 1, 0, 0, 1},
        {60, 0.5, 1, 1, 1, 0},       {360, 0.5, 1, 1, 0, 0},       {-120, 0.5, 1, 0, 0, 1},
        {0, 0.6, 0, 0.6, 0.6, 0.6},  {210, 0.6, 0.5, 0.4, 0.6, 0.8}, {30, 0.25, 0.5, 0.375, 0.25, 0.125},
        {0, 0.6, 1, 1, 0.2, 0.2},    {300, 0.75, 0.4, 0.85, 0.65, 0.85}, {90, 0, 1, 0, 0, 0},
        {90, 1, 1, 1, 1, 1},         {0, 1.5, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        // The outputs start at -1 so that any component the call leaves unwritten fails the check.
        double r = -1, g = -1, b = -1;
        color_hls_to_rgb(c.h, c.l, c.s, &r, &g, &b);
        EXPECT_NEAR(r, c.r, 1e-12) << c.h << " " << c.l << " " << c.s;
        EXPECT_NEAR(g, c.g, 1e-12) << c.h << " " << c.l << " " << c.s;
        EXPECT_NEAR(b, c.b, 1e-12) << c.h << " " << c.l << " " << c.s;
    }
}

TEST(StrBuf, GrowsAndFinishes)
{
    // Finishing an untouched buffer yields an empty text, not null. The result is released with
    // free().
    char *empty = strbuf_finish(strbuf_new());
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    free(empty);

    StrBuf *b = strbuf_new();
    std::string expected;
    // 2000 words make the buffer grow many times, and the whole result is checked against a
    // std::string built the same way.
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(strbuf_append(b, i ? " " : ""), 0);
        ASSERT_EQ(strbuf_appendf(b, "w%d", i), 0);
        expected += (i ? " w" : "w") + std::to_string(i);
    }
    // A null text or a null buffer is refused with -1.
    EXPECT_EQ(strbuf_append(b, nullptr), -1);
    EXPECT_EQ(strbuf_append(nullptr, "x"), -1);
    char *text = strbuf_finish(b);
    EXPECT_EQ(text, expected);
    free(text);
    strbuf_free(strbuf_new());
    strbuf_free(nullptr);
    // strbuf_free and strbuf_finish both accept null.
    EXPECT_EQ(strbuf_finish(nullptr), nullptr);
}

// The bytes are widened to unsigned so that gtest prints failing bytes as numbers instead of
// characters.
std::vector<unsigned> bytes_of(const unsigned char *p, size_t n)
{
    return std::vector<unsigned>(p, p + n);
}

TEST(PortableBytes, ExactBigEndianLayout)
{
    unsigned char buf[64];
    unsigned char *cur = buf;
    const int32_t ints[] = {1, -2, 0x12345678};
    // The cursor advances by 4 bytes per value, and each int is written with its most significant
    // byte first, so 1 becomes 0, 0, 0, 1.
    bytes_to_portable_i32(&cur, ints, 3);
    EXPECT_EQ(cur - buf, 12);
    EXPECT_EQ(bytes_of(buf, 12), (std::vector<unsigned>{0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe, 0x12,
                                                         0x34, 0x56, 0x78}));
    cur = buf;
    const float floats[] = {1.0f, -2.5f};
    bytes_to_portable_f32(&cur, floats, 2);
    EXPECT_EQ(bytes_of(buf, 8), (std::vector<unsigned>{0x3f, 0x80, 0, 0, 0xc0, 0x20, 0, 0}));
    cur = buf;
    const double doubles[] = {1.0, -0.0};
    bytes_to_portable_f64(&cur, doubles, 2);
    EXPECT_EQ(cur - buf, 16);
    EXPECT_EQ(bytes_of(buf, 16), (std::vector<unsigned>{0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0,
                                                         0, 0, 0, 0, 0}));
}

TEST(PortableBytes, RoundTripThroughAnUnalignedBuffer)
{
    // A grid-packet-like sequence: three ints, two doubles, floats, packed
    // without gaps from an odd address.
    const int32_t ints[] = {201, -7, std::numeric_limits<int32_t>::min()};
    const double doubles[] = {1299801984.12, -1e-300};
    const float floats[] = {3.5f, -0.0f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    // The storage is 45 bytes: 1 byte of offset, then 12 for the ints, 16 for the doubles and 16
    // for the floats. Starting writes at data() + 1 puts every value at an unaligned address.
    std::vector<unsigned char> storage(1 + 12 + 16 + 16);
    unsigned char *cur = storage.data() + 1;
    bytes_to_portable_i32(&cur, ints, 3);
    bytes_to_portable_f64(&cur, doubles, 2);
    bytes_to_portable_f32(&cur, floats, 4);
    EXPECT_EQ(cur, storage.data() + storage.size());

    int32_t ints2[3];
    double doubles2[2];
    float floats2[4];
    cur = storage.data() + 1;
    bytes_from_portable_i32(ints2, &cur, 3);
    bytes_from_portable_f64(doubles2, &cur, 2);
    bytes_from_portable_f32(floats2, &cur, 4);
    EXPECT_EQ(cur, storage.data() + storage.size());
    // memcmp compares bit patterns. An == comparison would fail on NaN and would not tell -0 apart
    // from +0.
    EXPECT_EQ(memcmp(ints, ints2, sizeof ints), 0);
    EXPECT_EQ(memcmp(doubles, doubles2, sizeof doubles), 0);
    EXPECT_EQ(memcmp(floats, floats2, sizeof floats), 0) << "bit patterns, NaN and -0 included";

    cur = storage.data();
    bytes_to_portable_i32(&cur, ints, 0);
    EXPECT_EQ(cur, storage.data()) << "a zero count moves nothing";
}

// The released and released_ptr globals record how often release_cache ran and on which pointer,
// so each test resets released before checking it.
int released;
void *released_ptr;
void release_cache(void *cache)
{
    released++;
    released_ptr = cache;
    free(cache);
}

TEST(SearchCache, RegisteredStatesUseTheirReleaseOthersAreFreed)
{
    released = 0;
    void *cache = malloc(32);
    search_cache_register(cache, release_cache);
    void *holder = cache;
    search_cache_free(&holder);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(released_ptr, cache);
    // search_cache_free sets the holder to null, so a second call on the same holder releases
    // nothing.
    search_cache_free(&holder); // already NULL: nothing happens
    EXPECT_EQ(released, 1);

    // Plain malloc'ed data (the sanitizers check that it is freed exactly
    // once).
    char *data = strdup("producer data");
    // Data that was never registered is released without calling release_cache, as the unchanged
    // count shows.
    search_cache_free(&data);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(released, 1);

    // A registration withdrawn with a NULL release falls back to free().
    void *other = malloc(16);
    search_cache_register(other, release_cache);
    search_cache_register(other, nullptr);
    search_cache_free(&other);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(released, 1);

    // A null holder address is accepted and does nothing.
    search_cache_free(nullptr);
}

// A child forked while another thread registers or frees a search cache
// (here: holds the registry's lock as that thread does) makes and frees
// caches of its own at once, never waiting for ever on the lock the thread
// held at the fork; the parent goes on doing so too.
TEST(SearchCache, ChildForkedWhileAThreadHoldsTheRegistryMakesAndFreesCaches)
{
    // stage is 0 before the thread takes the registry, 1 while it holds it, and 2 once fork has
    // returned in the parent.
    std::atomic<int> stage{0};
    std::atomic<bool> let_go{false};
    std::thread holder([&] {
        search_cache_testing_hold(1);
        stage = 1;
        // Let go once the fork returned, or after a while: a fork that
        // waits for the lock waits here.
        for (int i = 0; i < 100 && stage.load() == 1; i++) usleep(1000);
        let_go = true;
        search_cache_testing_hold(0);
    });
    while (stage.load() == 0) usleep(100);
    const pid_t pid = fork();
    if (pid == 0) {
        // If the child blocks on the registry lock, SIGALRM ends it after 2 seconds instead of
        // hanging the test run.
        alarm(2);
        // The child has its own copy of the globals, so the parent's count is unaffected.
        released = 0;
        void *cache = malloc(32);
        search_cache_register(cache, release_cache);
        void *holder_slot = cache;
        search_cache_free(&holder_slot);
        // _exit leaves the child without running the parent's exit handlers or gtest teardown.
        _exit(released == 1 && released_ptr == cache ? 0 : 3);
    }
    // The registry may be half changed while another thread holds it: the
    // fork waits for it, so that the child gets it whole.
    const bool waited = let_go.load();
    stage = 2;
    holder.join();
    // The thread is joined before this assertion can return, because destroying a joinable
    // std::thread terminates the process.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waited) << "the fork went on while another thread held the registry";
    // The parent resets its own count and checks that the registry still works after the fork.
    released = 0;
    void *mine = malloc(16);
    search_cache_register(mine, release_cache);
    search_cache_free(&mine);
    EXPECT_EQ(released, 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the child waited for ever on the lock a thread of its parent held at the fork";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

} // namespace

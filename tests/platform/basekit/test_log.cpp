// The process-wide message log: queue order, text, marks, flag-1 system
// error text, immediate reports, fatal exit, concurrent use, and the bound
// on what calls that nobody reads leave queued.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "basekit.h"
#include "basekit_testing.h"

namespace {

std::string take_text(int first)
{
    char *t = log_queue_text(first);
    EXPECT_NE(t, nullptr);
    std::string s = t ? t : "";
    free(t);
    return s;
}

// Captures what the log prints while it lives.
class CapturedStream {
public:
    CapturedStream() : fp_(tmpfile()) { log_set_stream(fp_); }
    ~CapturedStream()
    {
        log_set_stream(nullptr);
        fclose(fp_);
    }
    std::string text()
    {
        fflush(fp_);
        rewind(fp_);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp_)) > 0) s.append(buf, n);
        return s;
    }

private:
    FILE *fp_;
};

// The allocator stand-in where it is preloaded (elsewhere arming and
// disarming it do nothing): armed, the n-th allocation from then on fails.
class FailAlloc {
public:
    bool loaded() const { return arm_ != nullptr; }
    void arm(long n)
    {
        if (arm_ == nullptr) return;
        setenv("QV_FAIL_ALLOC", std::to_string(n).c_str(), 1);
        arm_();
    }
    // How many allocations it counted while armed (0 where not preloaded).
    long disarm()
    {
        if (disarm_ == nullptr) return 0;
        const long made = disarm_();
        unsetenv("QV_FAIL_ALLOC");
        return made;
    }

private:
    typedef long (*control_f)(void);
    control_f arm_ = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_arm"));
    control_f disarm_ = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_disarm"));
};

// Another thread that queues one message ("other") each time it is asked.
class OtherThread {
public:
    OtherThread() : thread_([this] { run(); }) {}
    ~OtherThread() { stop(); }
    // Asks for one message and waits until it is queued.
    void one()
    {
        std::unique_lock<std::mutex> lock(m_);
        asked_++;
        cv_.notify_all();
        cv_.wait(lock, [&] { return done_ == asked_; });
    }
    // Lets the thread end and waits for it.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || asked_ > done_; });
            if (asked_ == done_) return;
            log_message(0, "other\n");
            done_++;
            cv_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    long asked_ = 0, done_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { log_clear_queue(0); }
    void TearDown() override
    {
        log_clear_queue(0);
        log_set_verbose(0);
        unsetenv("BASEKIT_VERBOSE");
    }
};

TEST_F(LogTest, QueueTextJoinsMessagesOldestFirst)
{
    struct Case {
        std::vector<const char *> messages;
        const char *all;
        const char *first;
    } cases[] = {
        {{}, "", ""},
        {{"one\n", "two\n"}, "one\ntwo\n", "one\n"},
        // Messages without a line end must not run together.
        {{"Cannot find vect3", "two\n", "three"}, "Cannot find vect3\ntwo\nthree\n",
         "Cannot find vect3\n"},
        {{""}, "\n", "\n"},
        {{"a\n\n", "b"}, "a\n\nb\n", "a\n\n"},
    };
    for (const Case &c : cases) {
        log_clear_queue(0);
        for (const char *m : c.messages) ASSERT_EQ(log_message(0, "%s", m), 0);
        SCOPED_TRACE(c.all);
        EXPECT_EQ(log_queue_count(), (long)c.messages.size());
        EXPECT_EQ(take_text(0), c.all);
        EXPECT_EQ(take_text(1), c.first);
        // Taking the text leaves the queue as it was.
        EXPECT_EQ(log_queue_count(), (long)c.messages.size());
    }
}

TEST_F(LogTest, FlagZeroQueuesFormattedTextVerbatim)
{
    errno = ENOENT;
    log_message(0, "%s: %d of %5.2f\n", "pmtcomp_addthread", 3, 2.5);
    EXPECT_EQ(take_text(0), "pmtcomp_addthread: 3 of  2.50\n");
}

TEST_F(LogTest, ClearEmptiesTheQueueWithEitherFlag)
{
    for (int flag : {0, 1}) {
        log_message(0, "a\n");
        log_message(1, "b\n");
        log_clear_queue(flag);
        EXPECT_EQ(log_queue_count(), 0);
        EXPECT_EQ(take_text(0), "");
    }
}

TEST_F(LogTest, FlagOneAddsSystemErrorText)
{
    const std::string err = strerror(ENOENT);
    struct Case {
        int flag;
        int err;
        const char *message;
        std::string expected;
    } cases[] = {
        {1, ENOENT, "open(x) error.\n", "open(x) error. (" + err + ")\n"},
        {1, ENOENT, "open(x) error.", "open(x) error. (" + err + ")"},
        {1, ENOENT, "first line\nsecond\n", "first line\nsecond (" + err + ")\n"},
        {1, ENOENT, "first line\nsecond", "first line\nsecond (" + err + ")"},
        {1, 0, "no error set\n", "no error set\n"},
        {0, ENOENT, "flag zero\n", "flag zero\n"},
    };
    for (const Case &c : cases) {
        log_clear_queue(0);
        errno = c.err;
        log_message(c.flag, "%s", c.message);
        EXPECT_EQ(errno, c.err) << "errno is left as the caller had it";
        log_message(0, "next");
        // Queue text adds the missing line ends after each message.
        std::string expected = c.expected;
        if (expected.back() != '\n') expected += '\n';
        EXPECT_EQ(take_text(0), expected + "next\n") << c.message;
    }
}

TEST_F(LogTest, ClearOwnSinceKeepsEarlierAndOtherThreadsMessages)
{
    log_message(0, "mine before\n");
    long serial = log_queue_serial();
    log_message(0, "mine 1\n");
    std::thread([] { log_message(0, "other thread\n"); }).join();
    log_message(0, "mine 2\n");
    log_clear_own_since(serial);
    EXPECT_EQ(take_text(0), "mine before\nother thread\n");

    // Serials keep counting across clears: a serial taken before a clear
    // still covers what this thread queued after it.
    long s2 = log_queue_serial();
    log_clear_queue(0);
    log_message(0, "after clear\n");
    log_clear_own_since(s2);
    EXPECT_EQ(log_queue_count(), 0);
    log_message(0, "new\n");
    log_clear_own_since(log_queue_serial());
    EXPECT_EQ(take_text(0), "new\n");
}

TEST_F(LogTest, TakeOwnSinceHandsBackOnlyThisThreadsLaterMessages)
{
    log_message(0, "mine before\n");
    long serial = log_queue_serial();
    log_message(0, "mine 1");
    std::thread([] { log_message(0, "other thread\n"); }).join();
    log_message(0, "mine 2\n");
    char *t = log_take_own_since(serial);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "mine 1\nmine 2\n");
    free(t);
    EXPECT_EQ(take_text(0), "mine before\nother thread\n");

    t = log_take_own_since(log_queue_serial());
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    free(t);
}

// A reason met twice on the way is said once: the calling thread's own
// repeats since the serial go, the first of each kept in its place; its
// messages before the serial and other threads' stay, repeats or not.
TEST_F(LogTest, OwnRepeatsSinceASerialAreDroppedInPlace)
{
    log_message(0, "same\n");
    const long serial = log_queue_serial();
    log_message(0, "same\n");
    log_message(0, "cannot open t\n");
    std::thread([] { log_message(0, "cannot open t\n"); }).join();
    log_message(0, "cannot count t\n");
    log_message(0, "cannot open t\n");
    log_message(0, "same\n");
    log_message(0, "cannot open u\n");
    log_drop_own_repeats_since(serial);
    EXPECT_EQ(take_text(0), "same\nsame\ncannot open t\ncannot open t\ncannot count t\ncannot open u\n");
    // Nothing since the serial: nothing changes.
    log_clear_queue(0);
    log_message(0, "once\n");
    log_drop_own_repeats_since(log_queue_serial());
    EXPECT_EQ(take_text(0), "once\n");
}

TEST_F(LogTest, MarkAndFlushDropOnlyLaterMessages)
{
    log_message(0, "kept 1\n");
    log_message(0, "kept 2");
    long mark = log_queue_mark();
    log_message(0, "lookup failed\n");
    log_message(0, "lookup failed again\n");
    log_flush_to_queue_mark(mark);
    EXPECT_EQ(take_text(0), "kept 1\nkept 2\n");

    // Flushing to the current length drops nothing; a mark taken before a
    // clear still covers what this thread queued after the clear.
    log_flush_to_queue_mark(log_queue_mark());
    EXPECT_EQ(log_queue_count(), 2);
    long late = log_queue_mark();
    log_clear_queue(0);
    long fresh = log_queue_mark();
    log_message(0, "after clear\n");
    log_flush_to_queue_mark(-1);
    EXPECT_EQ(take_text(0), "after clear\n");
    log_flush_to_queue_mark(late);
    EXPECT_EQ(log_queue_count(), 0);
    log_message(0, "after clear\n");
    log_flush_to_queue_mark(fresh);
    EXPECT_EQ(log_queue_count(), 0);

    // What another thread queued meanwhile stays, before and after the
    // flushing thread's own later messages alike.
    mark = log_queue_mark();
    std::thread([] { log_message(0, "other thread\n"); }).join();
    log_message(0, "mine, dropped\n");
    std::thread([] { log_message(0, "other again\n"); }).join();
    log_flush_to_queue_mark(mark);
    EXPECT_EQ(take_text(0), "other thread\nother again\n");
}

// A call takes its own messages since it began; library code inside it
// flushes what an attempt that it then discards queued. Whatever came
// between the inner mark and the flush, the attempt's messages go and the
// call's reason stays, and what other threads queued is theirs.
TEST_F(LogTest, FlushToAnInnerMarkDropsTheAttemptWhateverCameBetween)
{
    struct Case {
        const char *name;
        void (*between)();
        // A clear between the call's start and its take drops what the
        // call had queued before it, never what it queued after.
        const char *taken;
        const char *left;  // what the register holds after the call's take
    } cases[] = {
        {"nothing", [] {}, "call began\nthe real reason\n", ""},
        {"a clear", [] { log_clear_queue(0); }, "the real reason\n", ""},
        {"another thread's message", [] { std::thread([] { log_message(0, "other\n"); }).join(); },
         "call began\nthe real reason\n", "other\n"},
        {"another thread's clear", [] { std::thread([] { log_clear_queue(1); }).join(); }, "the real reason\n", ""},
        {"a flush to a mark of the moment", [] { log_flush_to_queue_mark(log_queue_mark()); },
         "call began\nthe real reason\n", ""},
        {"an empty take", [] { free(log_take_own_since(log_queue_serial())); }, "call began\nthe real reason\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear_queue(0);
        const long call = log_queue_serial();
        log_message(0, "call began\n");
        const long attempt = log_queue_mark();
        c.between();
        log_message(0, "attempt failed, meant to be dropped\n");
        log_flush_to_queue_mark(attempt);
        log_message(0, "the real reason\n");
        char *t = log_take_own_since(call);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.taken);
        free(t);
        EXPECT_EQ(take_text(0), c.left);
    }
}

TEST_F(LogTest, ReportsAndNotesPrintAtOnceAndLeaveTheQueue)
{
    CapturedStream out;
    log_message(0, "queued\n");
    errno = EACCES;
    EXPECT_EQ(log_error(1, "Can't lock '%s' for exclusive use\n", "hist"), 0);
    log_error(0, "zuscv_destroy: db_close() error.\n");
    log_info("%s%12s Consumers:\n", "  ", "fifo");
    log_diagnostic("... done.");
    EXPECT_EQ(out.text(), "Can't lock 'hist' for exclusive use (" + std::string(strerror(EACCES)) +
                              ")\nzuscv_destroy: db_close() error.\n          fifo Consumers:\n"
                              "... done.");
    EXPECT_EQ(take_text(0), "queued\n");
}

TEST_F(LogTest, FatalPrintsQueueThenItsMessageAndExitsWithOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            log_message(0, "setDefaults step failed");
            log_message(0, "second\n");
            log_fatal(0, "ZQMap::setDefaults: Cannot set default parameters.\n");
        },
        ::testing::ExitedWithCode(1),
        "setDefaults step failed\nsecond\nZQMap::setDefaults: Cannot set default parameters.\n");
    EXPECT_EXIT(log_fatal(0, "Usage: prog [-c|s]\n"), ::testing::ExitedWithCode(1),
                "^Usage: prog \\[-c[|]s\\]\n$");
}

TEST_F(LogTest, ManyThreadsLoseNothingAndKeepEachThreadsOrder)
{
    const int threads = 8, per_thread = 500;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; i++) {
                log_message(i % 2, "t%d m%d\n", t, i);
                if (i % 50 == 0) {
                    // Readers at the same time as the writers.
                    free(log_queue_text(0));
                    log_queue_count();
                }
            }
        });
    }
    for (auto &th : pool) th.join();
    EXPECT_EQ(log_queue_count(), (long)threads * per_thread);

    std::istringstream in(take_text(0));
    std::vector<int> next(threads, 0);
    std::string line;
    long lines = 0;
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "t%d m%d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < threads);
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
        lines++;
    }
    EXPECT_EQ(lines, (long)threads * per_thread);
}

const long LIMIT = 4096;

std::string numbered(long from, long to)
{
    std::string s;
    for (long i = from; i < to; i++) s += "m" + std::to_string(i) + "\n";
    return s;
}

TEST_F(LogTest, RegisterKeepsTheNewestAndSaysOnceHowManyItDropped)
{
    struct Case {
        long queued;
        const char *note;
    } cases[] = {
        {LIMIT, ""},
        {LIMIT + 1, "log_message: 1 older messages dropped\n"},
        {20000, "log_message: 15904 older messages dropped\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queued);
        log_clear_queue(0);
        for (long i = 0; i < c.queued; i++) log_message(0, "m%ld\n", i);
        EXPECT_EQ(log_queue_count(), LIMIT);
        EXPECT_EQ(take_text(0), c.note + numbered(c.queued - LIMIT, c.queued));
        EXPECT_EQ(take_text(1), "m" + std::to_string(c.queued - LIMIT) + "\n");
    }
    // A clear forgets the count with the messages.
    log_clear_queue(0);
    log_message(0, "fresh\n");
    EXPECT_EQ(take_text(0), "fresh\n");
}

// A call's take holds that call's messages and counts those of them the
// bound pushed out; what earlier calls or other threads lost is not its.
TEST_F(LogTest, TakeOwnSinceCountsOnlyThatCallsDroppedMessages)
{
    struct Case {
        long before;  // this thread's messages left queued by earlier calls
        long others;  // another thread's, queued during the call
        long mine;    // the call's own
        long lost;    // of the call's own, pushed out
        const char *note;
    } cases[] = {
        {3000, 0, 2000, 0, ""},
        {0, 0, LIMIT + 10, 10, "log_message: 10 older messages dropped\n"},
        {0, LIMIT, 100, 100, "log_message: 100 older messages dropped\n"},
        {100, 3 * LIMIT, 0, 0, ""},
        {0, 0, 3 * LIMIT, 2 * LIMIT, "log_message: 8192 older messages dropped\n"},
        // Beyond the limit of its own after older ones of the thread were
        // lost too: the call's own are told from the older ones.
        {5000, 0, 3 * LIMIT, 2 * LIMIT, "log_message: 8192 older messages dropped\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << "/" << c.others << "/" << c.mine);
        log_clear_queue(0);
        for (long i = 0; i < c.before; i++) log_message(0, "old%ld\n", i);
        long serial = log_queue_serial();
        for (long i = 0; i < c.mine; i++) log_message(0, "m%ld\n", i);
        long others = c.others;
        std::thread([others] {
            for (long i = 0; i < others; i++) log_message(0, "other%ld\n", i);
        }).join();
        char *t = log_take_own_since(serial);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t, c.note + numbered(c.lost, c.mine));
        free(t);
        // Nothing of the call is left, and a second take finds nothing.
        t = log_take_own_since(serial);
        EXPECT_STREQ(t, "");
        free(t);
    }
}

// Calls nested in one another each get their own count of what the limit
// pushed out, whichever of them takes or flushes first, also when the
// thread's messages lay among another thread's one by one.
TEST_F(LogTest, NestedTakesEachKeepTheirOwnDroppedCount)
{
    struct Case {
        const char *inner_end;  // "take" or "flush"
        bool interleaved;       // every message of this thread after one of another's
    } cases[] = {{"take", false}, {"flush", false}, {"take", true}, {"flush", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inner_end << (c.interleaved ? " interleaved" : ""));
        log_clear_queue(0);
        OtherThread other;
        auto mine = [&](long n, const char *what) {
            for (long i = 0; i < n; i++) {
                if (c.interleaved) other.one();
                log_message(0, "%s%ld\n", what, i);
            }
        };
        long outer = log_queue_mark();
        mine(1000, "outer");
        long inner = log_queue_mark();
        mine(10000, "inner");
        other.stop();
        if (std::string(c.inner_end) == "take") {
            char *t = log_take_own_since(inner);
            ASSERT_NE(t, nullptr);
            std::string text = t;
            free(t);
            // Only the inner call's own are counted: exactly, or at least one.
            if (!c.interleaved) {
                EXPECT_EQ(text.substr(0, text.find('\n') + 1), "log_message: 5904 older messages dropped\n");
            } else {
                EXPECT_EQ(text.rfind("log_message: over ", 0), 0u) << text.substr(0, 80);
            }
        } else {
            log_flush_to_queue_mark(inner);
        }
        char *t = log_take_own_since(outer);
        ASSERT_NE(t, nullptr);
        const std::string text = t;
        free(t);
        if (!c.interleaved)
            EXPECT_EQ(text, "log_message: 1000 older messages dropped\n");
        else
            EXPECT_EQ(text.rfind("log_message: over ", 0), 0u) << text;
        EXPECT_EQ(text.find("outer"), std::string::npos);
        // Once told, the count is gone.
        t = log_take_own_since(outer);
        EXPECT_STREQ(t, "");
        free(t);
    }
}

// A take whose copy finds no memory leaves the call's messages queued;
// the next take hands them back (the allocator stand-in makes the copy fail
// where it is preloaded; elsewhere only the later take is checked).
TEST_F(LogTest, TakeThatCannotCopyLeavesTheMessages)
{
    FailAlloc fail;
    for (long n = 1; n <= 8; n++) {
        SCOPED_TRACE(n);
        log_clear_queue(0);
        long mark = log_queue_mark();
        log_message(0, "the call failed\n");
        log_message(0, "because of this\n");
        fail.arm(n);
        char *t = log_take_own_since(mark);
        fail.disarm();
        if (t != nullptr) {
            EXPECT_STREQ(t, "the call failed\nbecause of this\n");
            free(t);
            continue;
        }
        t = log_take_own_since(mark);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, "the call failed\nbecause of this\n");
        free(t);
    }
}

// A thread's first message under a failed allocation is refused, not the
// end of the process, and the thread's next message is queued as its own.
TEST_F(LogTest, ThreadsFirstMessageUnderAFailedAllocationIsRefused)
{
    FailAlloc fail;
    long made = 0;
    for (long n = 1; n <= 12; n++) {
        SCOPED_TRACE(n);
        log_clear_queue(0);
        int first = 0;
        std::string later;
        std::thread([&] {
            fail.arm(n);
            long mark = log_queue_mark();
            first = log_message(0, "first of the thread with text long enough to need a block of its own %ld\n", n);
            made = fail.disarm();
            log_message(0, "later\n");
            char *t = log_take_own_since(mark);
            later = t ? t : "(null)";
            free(t);
        }).join();
        if (first == 0)
            EXPECT_EQ(later, "first of the thread with text long enough to need a block of its own " +
                                 std::to_string(n) + "\nlater\n");
        else
            EXPECT_EQ(later, "log_message: 1 message could not be queued (out of memory)\nlater\n");
        EXPECT_EQ(log_queue_count(), 0);
        if (!fail.loaded() || n > made) break;
    }
}

// What a mark, a flush or a take of the calling thread's own messages
// costs does not grow with what other calls left queued.
TEST_F(LogTest, OwnMarksAndTakesCostTheSameWhateverIsQueued)
{
    auto one_call = [](int failures) {
        long before = log_testing_steps();
        long mark = log_queue_mark();
        for (int i = 0; i < failures; i++) log_message(0, "call failed %d\n", i);
        char *t = log_take_own_since(mark);
        free(t);
        long serial = log_queue_serial();
        log_message(0, "lookup failed\n");
        log_clear_own_since(serial);
        log_flush_to_queue_mark(log_queue_mark());
        return log_testing_steps() - before;
    };
    const long fresh = one_call(3);
    // 20,000 messages that nobody read: this thread's, then another's.
    for (int i = 0; i < 10000; i++) log_message(0, "not in config specs %d\n", i);
    std::thread([] {
        for (int i = 0; i < 10000; i++) log_message(0, "sort key failed %d\n", i);
    }).join();
    EXPECT_EQ(one_call(3), fresh);
    EXPECT_LE(fresh, 10);
    // The register stays at its bound, less the three the call took.
    EXPECT_EQ(log_queue_count(), LIMIT - 3);
}

// The messages of a thread that has ended stay queued, and no later thread
// takes them for its own.
TEST_F(LogTest, EndedThreadsMessagesStayAndAreNobodysOwn)
{
    std::thread([] { log_message(0, "from an ended thread\n"); }).join();
    std::thread([] {
        log_clear_own_since(0);
        free(log_take_own_since(0));
    }).join();
    log_clear_own_since(0);
    EXPECT_EQ(take_text(0), "from an ended thread\n");
}

// A message logged while the thread ends, by the destructor of a key made
// after the register's own: the thread's part of the register has gone by
// then, and the message is queued as nobody's (not taken for the part that
// was let go).
TEST_F(LogTest, MessageFromALaterKeysDestructorAtThreadEndIsNobodys)
{
    log_message(0, "the register's key is made first\n");
    log_clear_queue(0);
    static pthread_key_t late;
    ASSERT_EQ(pthread_key_create(&late, [](void *) { log_message(0, "from a later key's destructor\n"); }), 0);
    std::thread([] {
        log_message(0, "while running\n");
        pthread_setspecific(late, reinterpret_cast<void *>(1));
    }).join();
    pthread_key_delete(late);
    // Nobody's: this thread's take of its own finds none of them.
    char *own = log_take_own_since(0);
    EXPECT_STREQ(own, "");
    free(own);
    EXPECT_EQ(take_text(0), "while running\nfrom a later key's destructor\n");
}

// A thread that queues two messages at a time while another queues one
// between each pair: every pair the limit pushes out is a stretch of its
// own, more of them than the stretches a thread keeps one by one, and the
// count its take gives stays exact.
TEST_F(LogTest, DroppedCountStaysExactPastTheStretchesKeptOneByOne)
{
    const long pairs = LIMIT + 2000;
    OtherThread other;
    long mark = log_queue_mark();
    for (long i = 0; i < pairs; i++) {
        log_message(0, "a%ld\n", i);
        log_message(0, "b%ld\n", i);
        other.one();
    }
    other.stop();
    char *t = log_take_own_since(mark);
    ASSERT_NE(t, nullptr);
    const std::string text = t;
    free(t);
    long kept = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) kept++;
    kept--;  // the note
    // The newest LIMIT messages, in threes (a, b, other) from the end: two
    // of every three are this thread's, and of a part three, its "b".
    EXPECT_EQ(kept, LIMIT / 3 * 2 + (LIMIT % 3 == 2 ? 1 : 0));
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "log_message: " + std::to_string(2 * pairs - kept) + " older messages dropped\n");
}

TEST_F(LogTest, VerboseBySetterOrEnvironment)
{
    struct Case {
        const char *env; // nullptr: unset
        int setter;
        int expected;
    } cases[] = {
        {nullptr, 0, 0}, {"", 0, 0},  {"0", 0, 0},     {"1", 0, 1},
        {"yes", 0, 1},   {nullptr, 1, 1}, {"0", 1, 1},
    };
    for (const Case &c : cases) {
        if (c.env)
            setenv("BASEKIT_VERBOSE", c.env, 1);
        else
            unsetenv("BASEKIT_VERBOSE");
        log_set_verbose(c.setter);
        EXPECT_EQ(log_verbose_enabled(), c.expected)
            << "env " << (c.env ? c.env : "(unset)") << " setter " << c.setter;
    }
}

} // namespace

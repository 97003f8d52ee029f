// The message log used by many threads at once while the bound pushes old
// messages out: each thread's calls get back exactly their own messages,
// and what they lost is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "basekit.h"

namespace {

TEST(LogThreads, EachCallTakesItsOwnMessagesWhileOthersOverflowTheRegister)
{
    log_clear_queue(0);
    const int threads = 8, calls = 600;
    std::vector<std::string> failures(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t, &failures] {
            for (int c = 0; c < calls; c++) {
                // Each call leaves one message behind (a key an item does
                // not have) and then fails with a few of its own.
                log_message(0, "t%d left %d\n", t, c);
                long serial = log_queue_serial();
                // Now and then a call that alone overflows the register.
                int n = c % 100 == 50 ? 5000 : 1 + (c * 7 + t) % 40;
                for (int i = 0; i < n; i++) log_message(i % 2, "t%d c%d m%d\n", t, c, i);
                if (c % 25 == 0) free(log_queue_text(0));
                char *text = log_take_own_since(serial);
                if (text == nullptr) {
                    failures[t] = "no text";
                    return;
                }
                // Every line is this call's, in order; lines pushed out are
                // counted at the head.
                std::string got = text;
                free(text);
                long lost = 0;
                const char *p = got.c_str();
                if (sscanf(p, "log_message: %ld older messages dropped\n", &lost) == 1) {
                    p = strchr(p, '\n') + 1;
                } else if (sscanf(p, "log_message: over %ld older messages dropped\n", &lost) == 1) {
                    // Only a bound: the lines left say where they begin.
                    p = strchr(p, '\n') + 1;
                    long first = n;
                    if (sscanf(p, "t%*d c%*d m%ld", &first) != 1) first = n;
                    if (first > lost) lost = first;
                }
                std::string expected;
                for (int i = (int)lost; i < n; i++)
                    expected += "t" + std::to_string(t) + " c" + std::to_string(c) + " m" + std::to_string(i) + "\n";
                if (p != expected) {
                    failures[t] = "call " + std::to_string(c) + ": " + got;
                    return;
                }
            }
        });
    }
    for (auto &th : pool) th.join();
    for (int t = 0; t < threads; t++) EXPECT_EQ(failures[t], "") << "thread " << t;
    // What is left is messages the calls left behind, at most the bound.
    EXPECT_LE(log_queue_count(), 4096);
    char *rest = log_queue_text(0);
    ASSERT_NE(rest, nullptr);
    std::string left = rest;
    free(rest);
    EXPECT_EQ(left.find(" c"), std::string::npos);
    log_clear_queue(0);
}

// A reader that takes and empties the register while another thread logs
// sees every message once: none is emptied away between the reading and
// the emptying.
TEST(LogThreads, TakingTheWholeRegisterLosesNoMessageQueuedMeanwhile)
{
    log_clear_queue(0);
    const int messages = 3000;  // below the bound: nothing is pushed out
    std::atomic<bool> done{false};
    std::thread writer([&done] {
        for (int i = 0; i < messages; i++) log_message(0, "m%d\n", i);
        done = true;
    });
    std::string seen;
    while (!done) {
        char *text = log_take_queue();
        EXPECT_NE(text, nullptr);
        if (text != nullptr) seen += text;
        free(text);
    }
    writer.join();
    char *rest = log_take_queue();
    ASSERT_NE(rest, nullptr);
    seen += rest;
    free(rest);
    std::string expected;
    for (int i = 0; i < messages; i++) expected += "m" + std::to_string(i) + "\n";
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(log_queue_count(), 0);
}

}  // namespace

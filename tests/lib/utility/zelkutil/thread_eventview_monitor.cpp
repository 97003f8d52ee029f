// The event view's monitor thread on a generated catalogue: appended rows
// reach the callback, a second start switches callback and interval, a stop
// ends the calls, a start after the thread ended starts it again, and the
// caller's reads run beside the checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "eventview_fixture.h"

namespace {

struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> event_grew{0};
};

int record_changes(int code, void *arg, AssocArray *changes)
{
    Seen *seen = (Seen *)arg;
    EXPECT_EQ(code, 0);
    if ((intptr_t)assoc_get(changes, "event") == 2) seen->event_grew++;
    seen->calls++;
    return 0;
}

bool wait_for(const std::atomic<int> &value, int at_least, double seconds = 5.0)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (value.load() < at_least) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(EventViewMonitor, CallbacksRetuneStopRestart)
{
    SmallCatalogue cat(3, 12, 2);
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", cat.db.c_str(), nullptr), 0) << take_queue();
    Seen first, second;
    ASSERT_EQ(view.monitorChangesThread(0.02, record_changes, &first), 0);
    ASSERT_TRUE(wait_for(first.calls, 2));

    std::string file = cat.db + ".event";
    std::string rows = read_file(file);
    append_file(file, rows.substr(0, rows.find('\n') + 1));
    ASSERT_TRUE(wait_for(first.event_grew, 1));
    // The caller reads beside the monitor's checks.
    ItemList *events = nullptr;
    for (int i = 0; i < 3; i++) ASSERT_EQ(view.refreshEvents(&events), 0) << take_queue();
    EXPECT_EQ(list_count(events), 4);
    ZUEventView::freeEvents(events);

    // Another callback and interval: the thread switches to both.
    ASSERT_EQ(view.monitorChangesThread(0.03, record_changes, &second), 0);
    ASSERT_TRUE(wait_for(second.calls, 2));
    int first_calls = first.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(first.calls.load(), first_calls);

    // A stop takes effect within one interval.
    ASSERT_EQ(view.monitorChangesThread(-1.0, nullptr, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int stopped_at = second.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(second.calls.load(), stopped_at);

    // A start after the thread ended starts it again.
    ASSERT_EQ(view.monitorChangesThread(0.02, record_changes, &second), 0);
    ASSERT_TRUE(wait_for(second.calls, stopped_at + 2));
    // The destructor stops the thread and waits for it.
}

// An interval just below a whole second rounds its fraction up to a full
// second of nanoseconds, which the sleep call refuses at once: the monitor
// must still sleep instead of checking without pause.
TEST(EventViewMonitor, IntervalJustBelowOneSecondStillSleeps)
{
    SmallCatalogue cat(1, 4, 1);
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", cat.db.c_str(), nullptr), 0) << take_queue();
    Seen seen;
    ASSERT_EQ(view.monitorChangesThread(1.0 - 4e-10, record_changes, &seen), 0);
    ASSERT_TRUE(wait_for(seen.calls, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(seen.calls.load(), 2);
    ASSERT_EQ(view.monitorChangesThread(0.0, nullptr, nullptr), 0);
}

// NaN is no interval: like 0 or less it starts nothing, and stops a monitor
// that runs (rather than letting it check without pause).
TEST(EventViewMonitor, NanIntervalStops)
{
    SmallCatalogue cat(1, 4, 1);
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", cat.db.c_str(), nullptr), 0) << take_queue();
    Seen seen;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(view.monitorChangesThread(nan, record_changes, &seen), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.calls.load(), 0) << "a NaN interval started the monitor";
    ASSERT_EQ(view.monitorChangesThread(0.02, record_changes, &seen), 0);
    ASSERT_TRUE(wait_for(seen.calls, 2));
    ASSERT_EQ(view.monitorChangesThread(nan, nullptr, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    int calls = seen.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.calls.load(), calls) << "the monitor still checks";
}

}  // namespace

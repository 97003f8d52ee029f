// Tick times of time axes: round steps, round first ticks, the count limit.

#include <gtest/gtest.h>

#include <math.h>

#include "basekit.h"

namespace {

// One axis: the most ticks asked for, the range, the expected first tick and step, and how many
// ticks time_axis_ticks should return.
struct TickCase {
    const char *what;
    int count;
    double start, end;
    double first, step;
    int ticks;
};

// 2011-03-11 00:00:00 UTC.
const double kDay = 1299801600.0;

// Example: in "a day, 6 labels" a step of 21600 s gives ticks at 0, 6, 12, 18 and 24 h, five of
// them, while the next smaller rung, 10800, would give nine, too many. "an hour off midnight"
// starts at 00:20:34.5, so its first tick is 00:30 and six ticks at 600 s run to 01:20. First
// ticks are multiples of the step counted from epoch 0, such as day 16000 for a 1000-day step. A
// count of zero or below acts as 1, and a backward range gives a negative step.
const TickCase kCases[] = {
    {"a day, 6 labels", 6, kDay, kDay + 86400, kDay, 21600, 5},
    {"a day, 7 labels", 7, kDay, kDay + 86400, kDay, 21600, 5},
    {"a day, 9 labels", 9, kDay, kDay + 86400, kDay, 10800, 9},
    {"a day, 25 labels", 25, kDay, kDay + 86400, kDay, 3600, 25},
    {"an hour off midnight", 6, kDay + 1234.5, kDay + 1234.5 + 3600, kDay + 1800, 600, 6},
    {"ten seconds", 10, kDay + 0.25, kDay + 10.25, kDay + 1, 1, 10},
    {"a second, 5 labels", 5, 100.0, 101.0, 100.0, 0.5, 3},
    {"relative times", 4, 0.3, 0.7, 0.4, 0.2, 2},
    {"a week", 6, kDay, kDay + 7 * 86400, kDay, 2 * 86400, 4},
    {"ten years", 5, kDay, kDay + 3650 * 86400.0, 16000 * 86400.0, 1000 * 86400, 3},
    {"count 0 counts as 1", 0, kDay + 1, kDay + 86399, kDay + 43200, 43200, 1},
    {"negative count", -5, kDay + 1, kDay + 86399, kDay + 43200, 43200, 1},
    {"backwards", 6, kDay + 86400, kDay, kDay + 86400, -21600, 5},
    {"negative epochs", 5, -3600.0, 0.0, -3600.0, 900, 5},
    {"empty range on a tick", 3, 60.0, 60.0, 60.0, 0.001, 1},
};

TEST(TimeAxisTicks, RoundStepsAndFirstTicks)
{
    for (const TickCase &c : kCases) {
        SCOPED_TRACE(c.what);
        double first = -1, step = -1;
        // The return value is the number of ticks inside the range.
        int ticks = time_axis_ticks(c.count, &first, &step, c.start, c.end);
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_DOUBLE_EQ(step, c.step);
        EXPECT_DOUBLE_EQ(first, c.first);
    }
}

// The step is the smallest rung that keeps the ticks within the count:
// counted independently by walking the ticks.
TEST(TimeAxisTicks, NeverMoreTicksThanAskedAndNoSmallerStepWouldDo)
{
    const double ladder[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30,
                             60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400,
                             172800, 432000};
    // Counts the multiples of step in [lo, hi], with a slack of 1e-6 steps so a tick that lands on
    // an end only after rounding is still counted.
    auto count_ticks = [](double lo, double hi, double step) {
        return (int)(floor(hi / step + 1e-6) - ceil(lo / step - 1e-6) + 1);
    };
    const double spans[] = {0.0123, 0.9, 7.7, 59, 61, 3599, 3601, 86399, 86401, 400000};
    for (double span : spans) {
        for (int count = 1; count <= 12; count++) {
            // The extra 17.3 s keeps the start off any round tick.
            double start = kDay + 17.3, end = start + span, first, step;
            ASSERT_GE(time_axis_ticks(count, &first, &step, start, end), 0);
            int n = count_ticks(start, end, step);
            EXPECT_LE(n, count) << span << " " << count;
            // The first tick lies at or just after the start, and one step earlier would be before
            // it.
            EXPECT_GE(first, start - 1e-6 * step);
            EXPECT_LT(first - step, start);
            // Measured in milliseconds, the first tick is a whole multiple of the step.
            EXPECT_EQ(llround(first * 1000) % llround(step * 1000), 0) << first << " " << step;
            // Every smaller rung of the ladder must give more ticks than asked for, so the chosen
            // step is the smallest that fits.
            for (double smaller : ladder) {
                if (smaller >= step) break;
                EXPECT_GT(count_ticks(start, end, smaller), count) << span << " " << count << " " << smaller;
            }
        }
    }
}

TEST(TimeAxisTicks, DecimalTicksAreTheNearestDoubles)
{
    // Tick times that print as they read, so "0.7" is not 0.7000000000000001.
    double first, step;
    time_axis_ticks(10, &first, &step, 0.0, 0.9);
    EXPECT_EQ(step, 0.1);
    time_axis_ticks(6, &first, &step, 0.65, 1.25);
    EXPECT_EQ(first, 0.7);
    EXPECT_EQ(step, 0.1);
    // The ticks must be the doubles nearest to their decimal values, so 0.7 + 5 * 0.1 must compare
    // equal to 1.2.
    EXPECT_EQ(first + 5 * step, 1.2);
}

TEST(TimeAxisTicks, NonFiniteEndsWriteNothing)
{
    // 1e307 is finite but is refused the same way as the non-finite values.
    const double bad[] = {NAN, INFINITY, -INFINITY, 1e307};
    for (double b : bad) {
        double first = 42, step = 43;
        EXPECT_EQ(time_axis_ticks(5, &first, &step, 0.0, b), -1);
        EXPECT_EQ(time_axis_ticks(5, &first, &step, b, 0.0), -1);
        EXPECT_EQ(first, 42);
        EXPECT_EQ(step, 43);
    }
    // Null outputs also return -1.
    EXPECT_EQ(time_axis_ticks(5, nullptr, nullptr, 0.0, 1.0), -1);
}

TEST(TimeAxisTicks, HugeFiniteRangesEnd)
{
    double first, step;
    // Only asks that the call returns; the result is not checked.
    time_axis_ticks(5, &first, &step, -1e300, 1e300);  // returns at all
    EXPECT_GE(time_axis_ticks(5, &first, &step, -1e15, 1e15), 0);
    // At most five ticks over a 2e15 s span forces a step of at least 2e15 / 5.
    EXPECT_GE(step, 2e15 / 5);
}

}  // namespace

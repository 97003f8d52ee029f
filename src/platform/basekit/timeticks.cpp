// Tick times of a time axis.
//
// Steps come from a calendar-friendly ladder so that labels read as round
// times of day: milliseconds in 1-2-5 steps, then 1, 2, 5, 10, 15 and 30
// seconds and minutes, 1, 2, 3, 6 and 12 hours, then whole days in 1-2-5
// steps. Ticks are the multiples of the step counted from the epoch, so a
// day step ticks at midnight UTC and an hour step on the hour.

#include "basekit.h"

#include <math.h>

namespace {

// Fixed rungs of the ladder, in milliseconds, up to one day.
const double kRungsMs[] = {
    1,        2,        5,        10,       20,        50,        100,       200,       500,
    1000,     2000,     5000,     10000,    15000,     30000,     60000,     120000,    300000,
    600000,   900000,   1800000,  3600000,  7200000,   10800000,  21600000,  43200000,  86400000,
};
const int kRungCount = sizeof kRungsMs / sizeof kRungsMs[0];

// A little slack for ends that are multiples of the step up to rounding,
// so that a tick exactly on an end of the range is counted.
const double kSlack = 1e-6;

// Rung i of the ladder in milliseconds: the fixed rungs, then days times 2,
// 5, 10, 20, 50, ... (1-2-5 steps).
double rung_ms(int i)
{
    if (i < kRungCount) return kRungsMs[i];
    int beyond = i - kRungCount + 1;  // 1 -> 2 days, 2 -> 5 days, 3 -> 10 days
    static const double mantissa[3] = {1.0, 2.0, 5.0};
    int decade = beyond / 3;
    return 86400000.0 * mantissa[beyond % 3] * pow(10.0, decade);
}

// Index of the first and last multiple of step (ms) in [lo, hi] (seconds).
void multiples(double lo, double hi, double step_ms, double *first_index, double *last_index)
{
    *first_index = ceil(lo * 1000.0 / step_ms - kSlack);
    *last_index = floor(hi * 1000.0 / step_ms + kSlack);
}

}  // namespace

int time_axis_ticks(int count, double *first, double *step, double start, double end)
{
    if (!isfinite(start) || !isfinite(end) || first == nullptr || step == nullptr) return -1;
    if (count < 1) count = 1;
    double lo = start < end ? start : end;
    double hi = start < end ? end : start;
    if (!isfinite(hi * 1000.0) || !isfinite(lo * 1000.0)) return -1;

    // The smallest rung that keeps the number of ticks within count. The
    // ladder grows by at least a factor 2 every rung, so this ends long
    // before the limit for any finite range.
    for (int i = 0; i < 4000; i++) {
        double step_ms = rung_ms(i);
        if (!isfinite(step_ms)) break;
        double a, b;
        multiples(lo, hi, step_ms, &a, &b);
        double ticks = b >= a ? b - a + 1.0 : 0.0;
        if (ticks > count) continue;

        // Dividing the exact product by 1000 gives the double nearest to
        // the decimal tick time (0.7, not 0.7000000000000001).
        if (start <= end) {
            *first = a * step_ms / 1000.0;
            *step = step_ms / 1000.0;
        } else {
            *first = b * step_ms / 1000.0;
            *step = -step_ms / 1000.0;
        }
        return (int)ticks;
    }
    return -1;
}

// The time grid of a viewport whose x axis holds epoch seconds: vertical
// lines at round times across the plot box and, under it, a time label and
// optionally a date label per line. Tick times come from the platform's
// time_axis_ticks, label texts from time_to_text.

#include <QPainter>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZQViewport.h"
#include "ZQ_CNumbers.h"
#include "ZQ_PainterSetup.h"
#include "basekit.h"

namespace {

// The room one label needs when the font cannot be measured (the default
// font measures nothing): ticks then stand about this many pixels apart.
const double kUnmeasuredLabelWidth = 100.0;

// Times up to this many seconds are relative times, labelled as seconds.
const double kRelativeTimes = 100000.0;

// A label text of a tick time: the time of day (or date) of an epoch time
// rounded to the millisecond, or the seconds themselves for a relative
// time. A new text (free it), or null.
char *label_text(double t, const char *format, bool date_line)
{
    if (t > kRelativeTimes) return time_to_text(floor(t * 1000.0 + 0.5) / 1000.0, format);
    if (date_line) return strdup(" ");
    char buffer[64];
    ZQ_snprintf_c(buffer, sizeof buffer, "%.3f", t);
    return strdup(buffer);
}

}  // namespace

int ZQViewport::drawXTimeAxis(QPainter *painter, ZQ_Font *font, ZQ_Color *line_colour, int line_width,
                              int line_style, ZQ_Color *text_colour, const char *time_format, const char *date_format)
{
    int w = 0, h = 0;
    double x_low = 0, x_high = 0, x_scale = 0, y0 = 0, y1 = 0, y_scale = 0;
    if (getScales(&w, &h, &x_low, &x_high, &x_scale, &y0, &y1, &y_scale) < 0) return -1;

    int label_width = 0, label_height = 0;
    ZQ_get_fontmetrics(font, "000:00:00.000", &label_width, &label_height, nullptr, nullptr);
    double room = label_width > 0 ? label_width : kUnmeasuredLabelWidth;
    double wanted = trunc(w / room + 0.1);
    int count = wanted >= INT_MAX ? INT_MAX : (int)wanted;

    double first = 0.0, step = 0.0;
    time_axis_ticks(count, &first, &step, x_low, x_high);
    if (!(step != 0.0) || !isfinite(step) || !isfinite(first)) return 0;

    // The ticks from the first one while they lie in the view, ends
    // included (with a hair of slack for rounding), whichever way the axis
    // runs. time_axis_ticks gives at most count of them; the bound only
    // guards the loop.
    double lo = x_low < x_high ? x_low : x_high;
    double hi = x_low < x_high ? x_high : x_low;
    double slack = 1e-6 * fabs(step);
    auto for_each_tick = [&](auto fn) {
        for (long i = 0; i <= (long)count + 1; i++) {
            double t = first + i * step;
            if (t < lo - slack || t > hi + slack) break;
            fn(t, (t - x_low) * x_scale);
        }
    };

    if (line_width >= 0) {
        ZQ_setup_line(painter, line_colour, line_width, line_style, -1);
        for_each_tick([&](double, double f) { bufferDraws(painter, 0, 0, w, h, f, 0.0, f, 1.0); });
        bufferDraws(painter, 0, 1, w, h, 0.0, 0.0, 0.0, 0.0);
    }

    if (time_format == nullptr || time_format[0] == '\0') return 0;
    ZQ_setup_text(painter, text_colour, font);
    double unused = 0, label_y = 0;
    if (getPixels("left", "bottom-10", &unused, &label_y, nullptr) < 0) return 0;
    bool with_dates = date_format != nullptr && date_format[0] != '\0';
    for_each_tick([&](double t, double f) {
        double x = f * w;
        if (char *text = label_text(t, time_format, false)) {
            drawText(painter, font, x, label_y, "n", 0.0, text, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
            free(text);
        }
        if (!with_dates) return;
        if (char *text = label_text(t, date_format, true)) {
            drawText(painter, font, x, label_y - label_height, "n", 0.0, text, 0, 0, 0, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
            free(text);
        }
    });
    return 0;
}

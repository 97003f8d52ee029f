/*
 * Tests three number helpers: ZQ_get_nice_fvals, which picks the first tick, step and count of the
 * major and minor ticks of an axis from its ends, its pixel length and a wished spacing;
 * ZQ_nice_number, which writes a value through a single printf-style numeric conversion; and
 * ZQ_number with its "auto" text. The tick tests call the function through the ticks helper and
 * check each tick against the axis ends. The number tests fill the output with junk first, so a
 * result that is never written shows. take_errors reads and clears the shared error register, so
 * each check sees only the messages of its own calls.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iomanip>
#include <limits>
#include <string>

#include "ZQ_Ticks.h"
#include "basekit.h"
#include "zuerror.h"

namespace {

// Returns the queued error text, or "" when nothing is queued, and clears the register, so a
// following check sees only messages queued after this call.
std::string take_errors()
{
    char *t = zu_log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    zu_clear_register(0);
    return s;
}

// Outputs of one ZQ_get_nice_fvals call; the -1 and 0 defaults show an output the function left
// unwritten.
struct Ticks {
    int result;
    double first = -1, increment = 0, minor_first = -1, minor_increment = 0;
    int count = -1, minor_count = -1;
};

// The two increments go in as configured steps, 0 meaning none, and come back as the steps used;
// result is 1 when ticks were placed and 0 when none were.
Ticks ticks(double x0, double x1, double length, double spacing, double inc = 0, double minc = 0)
{
    Ticks t;
    t.increment = inc;
    t.minor_increment = minc;
    t.result = ZQ_get_nice_fvals(x0, x1, length, spacing, &t.first, &t.count, &t.increment,
                                 &t.minor_first, &t.minor_count, &t.minor_increment);
    return t;
}

TEST(ZQNiceFvals, AutomaticStepsAscendingAndDescending)
{
    Ticks up = ticks(0, 10, 500, 200);
    ASSERT_EQ(up.result, 1);
    EXPECT_EQ(up.first, 0);
    EXPECT_EQ(up.increment, 2.5);
    EXPECT_EQ(up.count, 5);  // 0, 2.5, 5, 7.5, 10
    EXPECT_EQ(up.minor_first, 0);
    EXPECT_EQ(up.minor_increment, 0.5);
    EXPECT_EQ(up.minor_count, 21);

    Ticks down = ticks(10, 0, 500, 200);
    ASSERT_EQ(down.result, 1);
    EXPECT_EQ(down.first, 10);
    EXPECT_EQ(down.increment, -2.5);
    EXPECT_EQ(down.count, 5);
    EXPECT_EQ(down.minor_first, 10);
    EXPECT_EQ(down.minor_increment, -0.5);
    EXPECT_EQ(down.minor_count, 21);
}

TEST(ZQNiceFvals, StepTable)
{
    struct Case {
        double x0, x1, length, spacing, inc, minc;
        double first, increment, minor_increment;
        int count;
    } cases[] = {
        // A configured step that is not below the automatic one stays;
        // a missing minor step becomes a tenth of it.
        {0, 10, 500, 200, 5, 0, 0, 5, 0.5, 3},
        {0, 10, 500, 200, 5, 2.5, 0, 5, 2.5, 3},
        // A configured step below the automatic one is replaced, minor too.
        {0, 10, 500, 200, 1, 0.3, 0, 2.5, 0.5, 5},
        // min_spacing 0: length / 10, so n = 10, raw = 1, g = 10: step 1.
        {0, 10, 500, 0, 0, 0, 0, 1, 0.1, 11},
        // Kind 5 (0.5 g) and kind 1 (0.1 g).
        {0, 14, 100, 50, 0, 0, 0, 5, 1, 3},
        {0, 1.1, 100, 10, 0, 0, 0, 0.1, 0.01, 12},
        // Negative start: the first tick at or after x0.
        {-2.5, 3, 1000, 0, 1, 0, -2, 1, 0.1, 6},
        {-7.3, -1.2, 600, 100, 0, 0, -7.0, 1.0, 0.1, 6},
        // Descending through zero.
        {3.3, -3.3, 600, 100, 0, 0, 3, -1.0, -0.1, 7},
        {-1.2, -7.3, 600, 100, 0, 0, -2, -1.0, -0.1, 6},
    };
    // Worked case: 0..14 over 100 pixels at 50 gives step 5, so the ticks are 0, 5 and 10; a
    // fourth at 15 would pass 14, hence count 3.
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.x0 << " .. " << k.x1 << " inc " << k.inc);
        Ticks t = ticks(k.x0, k.x1, k.length, k.spacing, k.inc, k.minc);
        ASSERT_EQ(t.result, 1);
        EXPECT_NEAR(t.first, k.first, 1e-12);
        EXPECT_NEAR(t.increment, k.increment, 1e-12);
        EXPECT_NEAR(t.minor_increment, k.minor_increment, 1e-12);
        EXPECT_EQ(t.count, k.count);
        // Every tick lies inside the axis; one more step leaves it.
        double lo = fmin(k.x0, k.x1), hi = fmax(k.x0, k.x1);
        // The last tick is computed by one multiplication, as the axes draw it, not by adding the
        // step count - 1 times.
        double last = t.first + (t.count - 1) * t.increment;
        EXPECT_GE(t.first, lo - 1e-9);
        EXPECT_LE(t.first, hi + 1e-9);
        EXPECT_GE(last, lo - 1e-9);
        EXPECT_LE(last, hi + 1e-9);
        // One step past either end must leave the axis, so count is the largest number of ticks
        // that fits, not merely one that fits.
        double beyond = last + t.increment;
        EXPECT_TRUE(beyond > hi + 1e-9 || beyond < lo - 1e-9);
        double before = t.first - t.increment;
        EXPECT_TRUE(before > hi + 1e-9 || before < lo - 1e-9);
    }
}

// Axes of epoch times with fine configured steps: the counts are of the
// values first + i * increment that the axes draw, all inside the axis and
// the next one outside it. Counted by a running sum they drift from the
// drawn values by many steps' rounding and come out one too many or few.
TEST(ZQNiceFvals, CountsOfLongEpochAxesMatchTheDrawnTicks)
{
    struct Case {
        double x0, x1, inc, minc;
    } cases[] = {
        {1767225600.35, 1767225600.35 + 86400, 0.05, 0.01},
        {1767225600.35 + 86400, 1767225600.35, 0.05, 0.01},
        {1767225600.0, 1767225600.0 + 3600, 0.001, 0.0005},
        {1.7e9 + 0.123, 1.7e9 + 10000.123, 0.025, 0.005},
        {-1767225600.35, -1767225600.35 + 50000, 0.0125, 0.00625},
        // The quotient of range and step is one below the last tick, and
        // one above it.
        {84.6, 4245.3, 0.1, 0.05},
        {1767225596.7, 1767234137.3, 0.1, 0.05},
        {73.8, 6689.099999999999, 0.3, 0.1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << k.x0 << " .. " << k.x1 << " inc " << k.inc);
        // Length and spacing 0: the configured steps are used as given, so the counts depend only
        // on how many multiples of these fine steps fit.
        Ticks t = ticks(k.x0, k.x1, 0, 0, k.inc, k.minc);
        ASSERT_EQ(t.result, 1);
        const double lo = fmin(k.x0, k.x1), hi = fmax(k.x0, k.x1);
        // first may sit up to 1e-6 outside the axis, but the last tick must lie strictly inside
        // and the next one strictly outside, which catches a count that is one too many or one too
        // few.
        auto check = [&](double first, double step, int count) {
            ASSERT_GT(count, 0);
            // The cast keeps count * step in double, the same arithmetic the drawn ticks use.
            double last = first + (double)(count - 1) * step;
            double next = first + (double)count * step;
            EXPECT_TRUE(first >= lo - 1e-6 && first <= hi + 1e-6) << first;
            EXPECT_TRUE(last >= lo && last <= hi) << last;
            EXPECT_TRUE(next < lo || next > hi) << next;
        };
        check(t.first, t.increment, t.count);
        // The minor ticks are held to the same rules as the major ones.
        check(t.minor_first, t.minor_increment, t.minor_count);
    }
}

TEST(ZQNiceFvals, SpacingStaysNearTheWish)
{
    for (double range : {0.37, 1.0, 7.7, 123.0, 1e5, 3.3e-4}) {
        for (double spacing : {30.0, 75.0, 140.0}) {
            Ticks t = ticks(0, range, 800, spacing);
            ASSERT_EQ(t.result, 1);
            // Between 0.4 and 1 times the spacing of floor(800 / spacing)
            // equal parts, which is at least the wished spacing.
            double pixels = t.increment / range * 800;
            // Example: spacing 75 gives floor(800 / 75) = 10 parts of 80 pixels, so the step must
            // span 32 to 80 pixels of the 800.
            double part = 800 / floor(800 / spacing);
            EXPECT_LE(pixels, part * (1 + 1e-9)) << range << " " << spacing;
            EXPECT_GE(pixels, 0.4 * part * (1 - 1e-9)) << range << " " << spacing;
        }
    }
}

TEST(ZQNiceFvals, NoTicksAndNothingWritten)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        double x0, x1, length, spacing, inc, minc;
    } cases[] = {
        {"empty range", 5, 5, 500, 50, 0, 0},
        {"axis shorter than one spacing", 0, 10, 40, 50, 0, 0},
        // Both spacings 0 or less: the given steps are used as they are.
        {"zero step", 0, 10, 0, 0, 0, 0},
        {"negative step", 0, 10, 0, 0, -1, 0.1},
        {"negative minor step", 0, 10, -5, 0, 1, -0.1},
        {"step not a number", 0, 10, 0, 0, nan, 0.1},
        {"step far too fine", 0, 1e9, 0, 0, 1e-6, 1e-7},
        {"step below the values' rounding", 1e20, 1e20 + 1e6, 0, 0, 1000, 1000},
        {"infinite end", 0, inf, 500, 50, 0, 0},
        {"end not a number", 0, nan, 500, 50, 0, 0},
        {"range overflows", -1e308, 1e308, 500, 50, 0, 0},
        {"length not a number", 0, 10, nan, 50, 0, 0},
        {"denormal range", 0, 5e-324, 1e6, 1, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Every output starts at 42, so any write by a failing call shows; the steps start as the
        // case's configured steps.
        double first = 42, mfirst = 42, inc = k.inc, minc = k.minc;
        int count = 42, mcount = 42;
        EXPECT_EQ(ZQ_get_nice_fvals(k.x0, k.x1, k.length, k.spacing, &first, &count, &inc, &mfirst,
                                    &mcount, &minc),
                  0);
        EXPECT_EQ(first, 42);
        EXPECT_EQ(count, 42);
        EXPECT_EQ(mfirst, 42);
        EXPECT_EQ(mcount, 42);
        // A NaN step never compares equal to itself, so for that case only the minor step is
        // checked.
        if (!isnan(k.inc)) {
            EXPECT_EQ(inc, k.inc);
        }
        EXPECT_EQ(minc, k.minc);
    }
}

TEST(ZQNiceNumber, Formats)
{
    struct Case {
        double x;
        const char *format, *text;
    } cases[] = {
        {3.14159, "%.1f", "3.1"},
        {3.14159, "%8.3lf", "   3.142"},
        {-2.5, "%d", "-3"},
        {2.5, "%d", "3"},
        {2.49, "%d", "2"},
        {-0.4, "%d", "0"},
        {7.6, "%+05d", "+0008"},
        {7.6, "%i s", "8 s"},
        {1e10, "%ld", "10000000000"},
        {1234.5, "%.2e", "1.23e+03"},
        {0.5, "%g%%", "0.5%"},
        {12, "%.0f km", "12 km"},
        // The conversion, not the last letter, decides: a double here.
        {1.25, "%.2f d", "1.25 d"},
        // Out of the int (and long) range a value is still a whole number,
        // written whole; infinities and NaN read as %f writes them.
        {1e12, "%d", "1000000000000"},
        {-1e12, "%d", "-1000000000000"},
        {3e9, "%d", "3000000000"},
        {-3e9, "%i", "-3000000000"},
        {2147483647.5, "%d", "2147483648"},
        {-2147483648.5, "%d", "-2147483649"},
        {0.49999999999999994, "%d", "0"},
        {4102444800.0, "t=%+12d s", "t= +4102444800 s"},
        {3e9, "%-12d|", "3000000000  |"},
        {3e9, "%012d", "003000000000"},
        {3e9, "%.12d", "003000000000"},
        {9.2233720368547758e18, "%d", "9223372036854775808"},
        {-9.2233720368547758e18, "%ld", "-9223372036854775808"},
        {1e20, "%+ld", "+100000000000000000000"},
        {-1e20, "%025d", "-000100000000000000000000"},
        {1e20, "%-25i|", "100000000000000000000    |"},
        {1e20, "% .23d", " 00100000000000000000000"},
        // With a precision the 0 flag gives way: zeros up to the precision,
        // blanks up to the width, as printf lays out a long.
        {1e20, "%025.22d", "   0100000000000000000000"},
        {-1e20, "%030.25d", "    -0000100000000000000000000"},
        {1e20, "%+025.22d", "  +0100000000000000000000"},
        {1e20, "% 026.22i", "    0100000000000000000000"},
        {1e20, "%0-30.22d|", "0100000000000000000000        |"},
        {1e20, "%05.d", "100000000000000000000"},
        {-1e20, "%022.21d", "-100000000000000000000"},
        {9.2233720368547758e18, "%025.20ld", "     09223372036854775808"},
        {-9.2233720368547758e18, "%025.20ld", "    -09223372036854775808"},
        {1e300, "%d", "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160"},
        {INFINITY, "%d", "inf"},
        {-INFINITY, "%d", "-inf"},
        {INFINITY, "%+5i", " +inf"},
        {-INFINITY, "%-6d|", "-inf  |"},
        {NAN, "%d", "nan"},
        {NAN, "%05ld%%", "  nan%"},
        {3e9, "%d%% of %%d", "3000000000% of %d"},
        {3.7, "no number", "no number"},
        {3.7, "none", ""},
        {0.1 * 3, "auto", "0.3"},
    };
    // With "%d" the value is rounded half away from zero, so -2.5 gives "-3" and 2.5 gives "3",
    // and -0.4 gives "0", not "-0".
    for (const Case &k : cases) {
        SCOPED_TRACE(k.format);
        char out[ZQ_NUMBER_TEXT_SIZE];
        strcpy(out, "junk");
        EXPECT_EQ(ZQ_nice_number(k.x, k.format, out), 0);
        EXPECT_STREQ(out, k.text);
    }
    // None of the formats above is refused, so nothing may be queued.
    EXPECT_EQ(take_errors(), "");
}

// Whole numbers past a long's range are laid out as printf lays out a long
// of as many digits: random flags, widths and precisions against printf
// itself, with a 19-digit long standing in (the layout depends only on the
// sign and the number of digits, so width and precision shrink by the
// digits the long lacks).
TEST(ZQNiceNumber, WholeNumbersPastALongAreLaidOutAsPrintfLaysOutALong)
{
    // A fixed seed makes the 3000 random formats the same on every run.
    srand(90);
    const char *flag_sets[] = {"", "0", "-", "+", " ", "0-", "+0", " 0", "-+", "0 +", "-0 "};
    for (int i = 0; i < 3000; i++) {
        double x;
        // The first two cases are exactly 2^63 and -2^63, the first magnitudes past a long's
        // range.
        if (i < 2)
            x = i == 0 ? 9223372036854775808.0 : -9223372036854775808.0;
        else
            x = (rand() % 2 ? -1 : 1) * ldexp(1.0 + rand() / (double)RAND_MAX, 63 + rand() % 40);
        const std::string flags = flag_sets[rand() % (sizeof flag_sets / sizeof *flag_sets)];
        // A third of the formats have no precision, marked by -1.
        const int width = rand() % 45, precision = rand() % 3 == 0 ? -1 : rand() % 40;
        std::string format = "%" + flags + (width ? std::to_string(width) : std::string()) +
                             (precision >= 0 ? "." + std::to_string(precision) : std::string()) +
                             (rand() % 2 ? "d" : "ld") + "|";
        char digits[ZQ_NUMBER_TEXT_SIZE];
        // The whole digits of |x|, at least 19 since |x| >= 2^63.
        snprintf(digits, sizeof digits, "%.0f", fabs(x));
        const int more = (int)strlen(digits) - 19;
        ASSERT_GE(more, 0);
        std::string stand_in = "%" + flags + std::to_string(std::max(width - more, 0)) +
                               (precision >= 0 ? "." + std::to_string(std::max(precision - more, 0)) : std::string()) +
                               "lld|";
        char laid[ZQ_NUMBER_TEXT_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // 10^18 has exactly 19 digits and the sign of x, so printf lays out sign, padding and
        // zeros as it would for x.
        snprintf(laid, sizeof laid, stand_in.c_str(), x < 0 ? -1000000000000000000LL : 1000000000000000000LL);
#pragma GCC diagnostic pop
        std::string expected = laid;
        expected.replace(expected.find("1000000000000000000"), 19, digits);
        SCOPED_TRACE(format + " of " + (x < 0 ? "-" : "") + digits);
        char out[ZQ_NUMBER_TEXT_SIZE];
        ASSERT_EQ(ZQ_nice_number(x, format.c_str(), out), 0);
        ASSERT_EQ(std::string(out), expected);
    }
    EXPECT_EQ(take_errors(), "");
}

TEST(ZQNiceNumber, RefusesFormatsPrintfCouldMisuse)
{
    // Refused are formats with no conversion or more than one, non-numeric conversions, star
    // widths, positional arguments, length modifiers other than l, incomplete specifiers and
    // overlarge widths or precisions.
    const char *bad[] = {"%s",     "%n",   "%p",    "%x",     "%c",   "%f %f", "%d%d", "%*d",
                         "%.*f",   "%1$d", "%lld",  "%Lf",    "%hd",  "%",     "abc%", "%5",
                         "%9999d", "%.1000f"};
    take_errors();
    for (const char *format : bad) {
        SCOPED_TRACE(format);
        char out[ZQ_NUMBER_TEXT_SIZE];
        strcpy(out, "junk");
        EXPECT_EQ(ZQ_nice_number(1.5, format, out), -1);
        EXPECT_STREQ(out, "");
        // Each refusal empties the output, returns -1 and queues exactly one line that names the
        // format.
        EXPECT_EQ(take_errors(), std::string("ZQ_nice_number: Cannot use format '") + format +
                                     "': one numeric conversion expected.\n");
    }
    char out[ZQ_NUMBER_TEXT_SIZE];
    EXPECT_EQ(ZQ_nice_number(1.5, nullptr, out), -1);
    // Clears the message the null format queued, whatever its text, so it reaches no later check.
    take_errors();
}

TEST(ZQNiceNumber, WideOutputStaysInTheBuffer)
{
    // 16 spare bytes filled with 'x' show any write past ZQ_NUMBER_TEXT_SIZE bytes.
    char out[ZQ_NUMBER_TEXT_SIZE + 16];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(ZQ_nice_number(1.7e308, "%999.999f", out), 0);
    // The roughly thousand-character result is cut to ZQ_NUMBER_TEXT_SIZE - 1 characters plus the
    // terminator.
    EXPECT_EQ(strlen(out), (size_t)ZQ_NUMBER_TEXT_SIZE - 1);
    EXPECT_EQ(out[ZQ_NUMBER_TEXT_SIZE], 'x');
}

TEST(ZQNumber, AutoTexts)
{
    struct Case {
        double x;
        const char *text;
    } cases[] = {
        {0.1 * 3, "0.3"},
        {100, "100"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333"},
        {2.0 / 3.0, "0.6666666667"},
        {0, "0"},
        {-0.0, "-0"},
        {-0.000000000001, "-0"},
        {0.00000000004, "0"},
        {123456789012345.0, "123456789012300"},
        {-1234567.891, "-1234567.891"},
        {1e20, "100000000000000000000"},
    };
    // "auto" keeps ten decimals and 13 significant digits: 123456789012345 becomes
    // 123456789012300, and a tiny negative value becomes "-0". ZQ_nice_number with "auto" must
    // give the same text.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        char out[ZQ_NUMBER_TEXT_SIZE];
        ZQ_number(k.x, "auto", out);
        EXPECT_STREQ(out, k.text);
        char nice[ZQ_NUMBER_TEXT_SIZE];
        ZQ_nice_number(k.x, "auto", nice);
        EXPECT_STREQ(nice, k.text);
    }

    char out[ZQ_NUMBER_TEXT_SIZE];
    strcpy(out, "untouched");
    // With "none" ZQ_number leaves the output as it was, whereas ZQ_nice_number writes "" for it.
    ZQ_number(5, "none", out);
    EXPECT_STREQ(out, "untouched");
    // "%f" is not a format ZQ_number accepts; it writes an empty text.
    ZQ_number(5, "%f", out);
    EXPECT_STREQ(out, "");
}

TEST(ZQNumber, HugeValuesKeepThirteenDigits)
{
    char out[ZQ_NUMBER_TEXT_SIZE];
    ZQ_number(1.7e308, "auto", out);
    std::string text = out;
    // 1.7e308 has 309 whole digits: 13 significant ones, then zeros; the negative value adds only
    // the sign.
    ASSERT_EQ(text.size(), 309u);
    EXPECT_EQ(text.substr(0, 13), "1700000000000");
    EXPECT_EQ(text.find_first_not_of('0', 13), std::string::npos);
    ZQ_number(-1.7e308, "auto", out);
    EXPECT_EQ(strlen(out), 310u);
}

TEST(ZQNumber, NonFiniteGivesEmptyTextAndOneComplaintPerLetter)
{
    FILE *capture = tmpfile();
    ASSERT_NE(capture, nullptr);
    // Reports go to the temporary file from here on, so their text can be read back.
    log_set_stream(capture);
    char out[ZQ_NUMBER_TEXT_SIZE];
    strcpy(out, "junk");
    ZQ_number(std::numeric_limits<double>::infinity(), "auto", out);
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    ZQ_number(-std::numeric_limits<double>::infinity(), "auto", out);
    EXPECT_STREQ(out, "");
    // Restored before reading, so no later report lands in the file.
    log_set_stream(nullptr);

    rewind(capture);
    char buf[512] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, capture);
    fclose(capture);
    // Each infinite value leaves an empty text and one line per letter of "inf"; a second call
    // repeats them, so nothing is reported only once.
    EXPECT_EQ(std::string(buf, n),
              "Got char 'i'\nGot char 'n'\nGot char 'f'\n"
              "Got char 'i'\nGot char 'n'\nGot char 'f'\n");
    EXPECT_EQ(take_errors(), "");  // reported at once, nothing queued
}

} // namespace

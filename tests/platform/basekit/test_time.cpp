// Epoch time: parsing, formatting, splitting and joining, all in UTC.

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <random>
#include <string>

#include "basekit.h"

namespace {

// Takes ownership of a malloc'd string from the formatters, copies it and frees it; a null result
// becomes "<null>" so a failed format fails the comparison with readable text instead of crashing
// std::string.
std::string take_text(char *text)
{
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

// ---------------------------------------------------------------- parsing

struct ParseCase {
    const char *text;
    // The expected seconds since 1970-01-01 UTC, fractions kept.
    double epoch;
};

// Every form time_parse_zone must accept, with its UTC epoch: dates by month or by year-day, US
// month/day/year, plain epoch numbers, zone words, blanks, and numeric offsets that are subtracted
// from the local time. For example, "2011-03-11T14:46:24+09:00" less nine hours is 05:46:24 UTC,
// the same epoch as the first row. The 1900 and 2100 rows cover century years without Feb 29.
const ParseCase kAccepted[] = {
    {"2011-03-11 05:46:24.12", 1299822384.12},
    {"2011-03-11T05:46:24.12Z", 1299822384.12},
    {"2011-03-11t05:46:24.12z", 1299822384.12},
    {"2011-03-11", 1299801600.0},
    {"2011-3-1", 1298937600.0},
    {"2011/03/11 05:46:24", 1299822384.0},
    {"2011/070 05:46", 1299822360.0},
    {"2011-070 05:46:24", 1299822384.0},
    {"2011-070", 1299801600.0},
    {"2011070:05:46:24.120", 1299822384.12},
    {"2011070:05:46", 1299822360.0},
    {"2000001:12:00:00", 946728000.0},
    {"3/11/2011 5:46:24", 1299822384.0},
    {"3/11/2011", 1299801600.0},
    {"12/31/2012 23:59:59.999", 1356998399.999},
    {"1299822384.12", 1299822384.12},
    {"-5", -5.0},
    {"+5", 5.0},
    {".5", 0.5},
    {"1e3", 1000.0},
    {"2011070", 2011070.0},  // no ':' after seven digits: an epoch
    {"2011-03-11 05:46:24 UTC", 1299822384.0},
    {"  2011-03-11 05:46:24GMT  ", 1299822384.0},
    {"2011-03-11 05:46:24 utc", 1299822384.0},
    {"2011-03-11 05:46:24 Z", 1299822384.0},
    {"2011-03-11\t\t05:46:24", 1299822384.0},
    {"1299822384 UTC", 1299822384.0},
    {"2011-03-11 05:46:24.123456789", 1299822384.123456789},
    {"1969-12-31 23:59:59.5", -0.5},
    {"1970-01-01", 0.0},
    {"1900-01-01", -2208988800.0},
    {"1900-03-01", -2203891200.0},
    {"2000-02-29", 951782400.0},
    {"2000/366 00:00", 978220800.0},
    {"2012/366 00:00", 1356912000.0},
    {"2100-02-28 23:59:59", 4107542399.0},
    {"2100-03-01", 4107542400.0},
    {"0001-01-01", -62135596800.0},
    // A numeric zone offset right after a time of day, as ISO 8601 and
    // Python's isoformat() write it: the UTC time it stands for.
    {"2011-03-11T05:46:24+00:00", 1299822384.0},
    {"2011-03-11T05:46:24-00:00", 1299822384.0},
    {"2011-03-11T05:46:24.120000+00:00", 1299822384.12},
    {"2011-03-11T14:46:24+09:00", 1299822384.0},
    {"2011-03-11T00:16:24-05:30", 1299822384.0},
    {"2011-03-11 05:46:24+0000", 1299822384.0},
    {"2011-03-11T06:46+01", 1299822360.0},
    {"2011-03-10T23:46:24-06:00", 1299822384.0},
    {"2011-070 05:46:24+00:00", 1299822384.0},
    {"2011070:05:46:24+00:00", 1299822384.0},
    {"  2011-03-11T05:46:24+00:00  ", 1299822384.0},
};

TEST(TimeParse, AcceptedForms)
{
    for (const auto &c : kAccepted) {
        // A sentinel that no row expects, so a success that forgets to write the result is caught.
        double epoch = -12345.0;
        // ASSERT stops at the first row that fails to parse, because its epoch check would be
        // meaningless.
        ASSERT_EQ(time_parse_zone(c.text, &epoch), 0) << c.text;
        EXPECT_DOUBLE_EQ(epoch, c.epoch) << c.text;
        EXPECT_DOUBLE_EQ(time_parse(c.text), c.epoch) << c.text;
    }
}

// Text that must fail. "2011070 05:46" is here although "2011070" alone parses as an epoch number,
// and offsets are refused unless they follow a time of day.
const char *const kRejected[] = {
    "",
    "   ",
    "garbage",
    "UTC",
    "Z",
    "2011-13-01",
    "2011-00-10",
    "2011-03-00",
    "2011-03-32",
    "2011-02-29",
    "2100-02-29",
    "2011-04-31",
    "2011-03-11 25:00:00",
    "2011-03-11 24:00",
    "2011-03-11 05:60",
    "2011-03-11 05:46:60",
    "2011/366 00:00",
    "2011/000 00:00",
    "2011-03-11 05",
    "2011-03-11T",
    "2011-03-11 05:46:24.",
    "2011-03-11 05:46:24 PST",
    "2011-03-11 05:46:24 +0100",
    // Offsets only after a time of day, whole, in range and alone.
    "2011-03-11+00:00",
    "2011-03-11T05:46:24+24:00",
    "2011-03-11T05:46:24+00:60",
    "2011-03-11T05:46:24+0:00",
    "2011-03-11T05:46:24+000",
    "2011-03-11T05:46:24+00:00:00",
    "2011-03-11T05:46:24+00:00Z",
    "2011-03-11T05:46:24Z+00:00",
    "2011-03-11T05:46:24+-01:00",
    "1299822384+00:00",
    "05:46:24+00:00",
    "2011-03-11x",
    "2011-03-11 05:46:24x",
    "2011-3",
    "2011--03-11",
    "2011-03/11",
    "11-03-11",
    "13/11/2011",
    "3/32/2011",
    "3/11/11",
    "2011070:",
    "2011070:25:00",
    "2011366:00:00",
    "2011070 05:46",
    "1.2.3",
    "12abc",
    "--5",
    "1e",
    "nan",
    "inf",
    ".",
};

TEST(TimeParse, Rejections)
{
    for (const char *text : kRejected) {
        // On failure the output must keep this value.
        double epoch = 42.0;
        EXPECT_EQ(time_parse_zone(text, &epoch), -1) << '"' << text << '"';
        EXPECT_EQ(epoch, 42.0) << text;  // left alone
        // time_parse returns 0.0 on failure, which is also the epoch of "1970-01-01", so only
        // time_parse_zone can tell the two apart.
        EXPECT_EQ(time_parse(text), 0.0) << text;
    }
    EXPECT_EQ(time_parse_zone(nullptr, nullptr), -1);
}

// -------------------------------------------------------------- formatting

struct FormatCase {
    double epoch;
    const char *format;
    // The exact text expected, with the date in UTC.
    const char *text;
};

// Specifiers in the style of strftime plus %s for milliseconds. Rounding to the millisecond comes
// before the split: 1299822384.9996 gives .000 and carries 24 into 25 seconds, and -0.0006 rounds
// to -0.001, which is 23:59:59.999 of the day before. In the ISO week rows, 2011-01-01 is a
// Saturday (%u 6), so it falls in week 52 of 2010. Unknown %Q and a lone trailing % are copied
// through unchanged.
const FormatCase kFormats[] = {
    {1299822384.12, "%Y-%m-%d %H:%M:%S.%s", "2011-03-11 05:46:24.120"},
    {1299822384.12, "%Y%j:%H:%M:%S.%s", "2011070:05:46:24.120"},
    {1299822384.9996, "%H:%M:%S.%s", "05:46:25.000"},  // rounding carries into seconds
    {1299822384.0004, "%S.%s", "24.000"},
    {1299822384, "%a %Y-%j %H:%M:%S %Z", "Fri 2011-070 05:46:24 UTC"},
    {1299822384, "%j-%H:%M", "070-05:46"},
    {1299822384, "%T", "05:46:24"},
    {1299822384, "%c", "Fri Mar 11 05:46:24 2011"},
    {1299822384, "%D|%F|%x|%X|%R", "03/11/11|2011-03-11|03/11/11|05:46:24|05:46"},
    {1299822384, "%A %B %b %h %e %C %y", "Friday March Mar Mar 11 20 11"},
    {1299822384, "%I %p %r|%u %w|%z", "05 AM 05:46:24 AM|5 5|+0000"},
    {1299863164, "%I %p %l %k", "05 PM  5 17"},
    {1299822384, "%G-W%V-%u %U %W", "2011-W10-5 10 10"},
    {1293840000, "%G-W%V-%u %g %U %W", "2010-W52-6 10 00 00"},  // 2011-01-01
    {1230508800, "%G-W%V-%u", "2009-W01-1"},                    // 2008-12-29
    {1104451200, "%G-W%V-%u", "2004-W53-5"},                    // 2004-12-31
    {1325376000, "%G-W%V-%u %U %W", "2011-W52-7 01 00"},        // 2012-01-01
    {1262476800, "%G-W%V-%u", "2009-W53-7"},                    // 2010-01-03
    {1299822384, "100%% at %n%t.", "100% at \n\t."},
    {1299822384, "%Q stays, %", "%Q stays, %"},
    {1299822384, "%EY %Od", "2011 11"},
    {1299822384, "", ""},
    {0, "%Y-%m-%d %H:%M:%S.%s %a", "1970-01-01 00:00:00.000 Thu"},
    {-0.5, "%Y-%m-%d %H:%M:%S.%s", "1969-12-31 23:59:59.500"},
    {-0.0004, "%Y-%m-%d %H:%M:%S.%s", "1970-01-01 00:00:00.000"},
    {-0.0006, "%Y-%m-%d %H:%M:%S.%s", "1969-12-31 23:59:59.999"},
    {-2208988800.0, "%Y-%m-%d %a %j %U %W", "1900-01-01 Mon 001 00 01"},
    {-2203891200.0, "%Y-%m-%d %j", "1900-03-01 060"},
    {951782400, "%Y-%m-%d %j", "2000-02-29 060"},
    {978220800, "%Y-%m-%d %j", "2000-12-31 366"},
    {4107542399.0, "%Y-%m-%d %H:%M:%S %j", "2100-02-28 23:59:59 059"},
    {4107542400.0, "%Y-%m-%d", "2100-03-01"},
    {-62135596800.0, "%Y-%m-%d %a", "0001-01-01 Mon"},
    {-62135596801.0, "%Y-%m-%d %H:%M:%S", "0000-12-31 23:59:59"},
    {253402300799.0, "%Y-%m-%d %H:%M:%S", "9999-12-31 23:59:59"},
};

TEST(TimeFormat, Conversions)
{
    // std::to_string shows six decimals, enough to tell the rows apart.
    for (const auto &c : kFormats)
        EXPECT_EQ(take_text(time_to_text(c.epoch, c.format)), c.text)
            << c.format << " at " << std::to_string(c.epoch);
}

TEST(TimeFormat, StandardAndFailures)
{
    // The standard layout matches "%Y-%m-%d %H:%M:%S.%s".
    EXPECT_EQ(take_text(time_to_text_std(1299822384.12)), "2011-03-11 05:46:24.120");
    EXPECT_EQ(take_text(time_to_text_std(-1)), "1969-12-31 23:59:59.000");
    // Failures are compared with nullptr directly, since there is no text to free.
    EXPECT_EQ(time_to_text(NAN, "%Y"), nullptr);
    EXPECT_EQ(time_to_text(INFINITY, "%Y"), nullptr);
    EXPECT_EQ(time_to_text(0, nullptr), nullptr);
}

// The sign goes in front and whole days are written apart, with "day" or "days". Rounding to the
// millisecond happens first: 86399.9996 becomes 86400.000, which is "1 day 00:00:00.000", while
// -0.0004 rounds to zero and loses its minus sign. -90000 is -(86400 + 3600), giving "-1 day
// 01:00:00.000".
TEST(TimeFormat, Intervals)
{
    struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "00:00:00.000"},
        {0.0004, "00:00:00.000"},
        {-0.0004, "00:00:00.000"},
        {3661.5, "01:01:01.500"},
        {-3661.5, "-01:01:01.500"},
        {59.9996, "00:01:00.000"},
        {86399.9996, "1 day 00:00:00.000"},
        {86400, "1 day 00:00:00.000"},
        {-90000, "-1 day 01:00:00.000"},
        {200000.25, "2 days 07:33:20.250"},
        {400 * 86400.0, "400 days 00:00:00.000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(take_text(time_interval_to_text(c.seconds)), c.text) << c.seconds;
    EXPECT_EQ(time_interval_to_text(NAN), nullptr);
}

// Whatever the formatter writes for the two standard layouts reads back.
TEST(TimeFormat, ParsesItsOwnOutput)
{
    // A fixed seed, so a failing draw repeats on every run.
    std::mt19937_64 rng(1299822384);
    // Whole milliseconds, starting at the 1900-01-01 epoch from kAccepted, so the three digits of
    // %s lose nothing.
    std::uniform_int_distribution<long long> ms(-2208988800000LL, 4102444800000LL);
    struct {
        const char *format;
        // Without %s the text keeps only whole seconds, rounded down: -0.5 formats as 23:59:59 of
        // 1969, which reads back as -1, the floor of -0.5.
        bool has_ms;
    } formats[] = {
        {"%Y%j:%H:%M:%S.%s", true},
        {"%Y-%m-%d %H:%M:%S.%s", true},
        {"%Y-%m-%dT%TZ", false},
    };
    for (int i = 0; i < 2000; i++) {
        double t = ms(rng) / 1000.0;
        for (const auto &f : formats) {
            std::string text = take_text(time_to_text(t, f.format));
            double back = 0;
            ASSERT_EQ(time_parse_zone(text.c_str(), &back), 0) << text;
            // 1e-6 absorbs the rounding of milliseconds divided by 1000 in a double.
            EXPECT_NEAR(back, f.has_ms ? t : floor(t), 1e-6) << text;
        }
    }
}

// ----------------------------------------------------------- split and join

void expect_split(double epoch, int year, int day, int hour, int minute, double second)
{
    // time_split gives the year, the day of the year counted from 1, the hour, the minute and the
    // seconds with their fraction.
    int y, d, h, m;
    double s;
    time_split(epoch, &y, &d, &h, &m, &s);
    EXPECT_EQ(y, year) << epoch;
    EXPECT_EQ(d, day) << epoch;
    EXPECT_EQ(h, hour) << epoch;
    EXPECT_EQ(m, minute) << epoch;
    // Seconds are compared with a tolerance because of their fraction; the integer fields must
    // match exactly.
    EXPECT_NEAR(s, second, 1e-6) << epoch;
}

TEST(TimeSplit, KnownEpochs)
{
    expect_split(1299822384.12, 2011, 70, 5, 46, 24.12);
    expect_split(0, 1970, 1, 0, 0, 0);
    // A quarter second before 1970 falls on 1969's last day, day 365 because 1969 is not a leap
    // year.
    expect_split(-0.25, 1969, 365, 23, 59, 59.75);
    expect_split(951782400, 2000, 60, 0, 0, 0);
    // 978220800 is the start of 2000-12-31 (see kAccepted), so adding 86399.5 gives the last half
    // second of leap day 366.
    expect_split(978220800 + 86399.5, 2000, 366, 23, 59, 59.5);
    expect_split(-2203891200.0 - 1, 1900, 59, 23, 59, 59);  // 1900 has no Feb 29
    expect_split(4107542400.0, 2100, 60, 0, 0, 0);
}

// The Gregorian rule: 1900 is divisible by 100 but not by 400, so it is not a leap year; 2000 is
// divisible by 400, so it is.
bool is_leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// time_join(time_split(t)) is t, and the fields stay in range. Exactly so,
// except in the last day before 1970: there the seconds of the day cannot
// hold all the bits of a small negative epoch.
void expect_exact_inverse(double t)
{
    int y, d, h, m;
    double s;
    time_split(t, &y, &d, &h, &m, &s);
    ASSERT_GE(d, 1) << std::to_string(t);
    ASSERT_LE(d, is_leap(y) ? 366 : 365) << std::to_string(t);
    ASSERT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60) << std::to_string(t);
    ASSERT_TRUE(s >= 0.0 && s < 60.0) << std::to_string(t) << " second " << s;
    // Inside (-86400, 0) the seconds of the day are 86400 + t. For t = -1e-13 that comes out as
    // 59.9999999999999 seconds, which the double rounds, so only closeness within 1e-10 is
    // required there.
    if (t >= 0 || t <= -86400.0) {
        ASSERT_EQ(time_join(y, d, h, m, s), t) << std::to_string(t);
    } else {
        ASSERT_NEAR(time_join(y, d, h, m, s), t, 1e-10) << std::to_string(t);
    }
}

TEST(TimeSplit, JoinIsExactInverse)
{
    // The edges of every day around year ends and February, 1800..2200.
    for (int year = 1800; year <= 2200; year++) {
        // Days 59 to 61 straddle the end of February and 365 and 366 the end of the year; 366 is
        // skipped where the year has no such day.
        for (int day : {1, 2, 59, 60, 61, 365, 366}) {
            if (day == 366 && !is_leap(year)) continue;
            double start = time_join(year, day, 0, 0, 0.0);
            // Each offset is applied on both sides of the day's start, so the split crosses day,
            // month and year boundaries in both directions.
            for (double offset : {0.0, 0.001, 0.5, 59.999, 3599.999, 86399.0, 86399.999}) {
                expect_exact_inverse(start + offset);
                expect_exact_inverse(start - offset);
            }
        }
    }
    std::mt19937_64 rng(20000229);
    std::uniform_real_distribution<double> any(-1.0e11, 1.0e11);
    for (int i = 0; i < 20000; i++) expect_exact_inverse(any(rng));
    // Tiny values on both sides of zero, exactly one day before 1970, and magnitudes of 1e15
    // seconds.
    for (double t : {1e-9, -1e-9, -1e-13, -86400.0, 1e15, -1e15}) expect_exact_inverse(t);
}

// time_join carries out-of-range fields into the next larger unit, and negative fields borrow from
// it. Day 0 of 2011 is the last day of 2010 (365), 106 minutes past 05:00 is 06:46, and day 367 of
// leap year 2000 is the first day of 2001.
TEST(TimeSplit, JoinNormalisesFields)
{
    struct {
        int y, d, h, m;
        double s;
        int y2, d2, h2, m2;
        double s2;
    } cases[] = {
        {2000, 367, 0, 0, 0, 2001, 1, 0, 0, 0},  // 2000 is a leap year
        {1900, 366, 0, 0, 0, 1901, 1, 0, 0, 0},  // 1900 is not
        {2100, 366, 0, 0, 0, 2101, 1, 0, 0, 0},
        {2004, 367, 0, 0, 0, 2005, 1, 0, 0, 0},
        {2011, 0, 12, 0, 0, 2010, 365, 12, 0, 0},
        {2011, 70, 5, 106, 24, 2011, 70, 6, 46, 24},
        {2011, 70, 0, 0, -1, 2011, 69, 23, 59, 59},
        {2011, 70, 25, 0, 0, 2011, 71, 1, 0, 0},
        {2011, 70, 0, -1, 30, 2011, 69, 23, 59, 30},
        {2011, 70, 0, 0, 3600.5, 2011, 70, 1, 0, 0.5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(time_join(c.y, c.d, c.h, c.m, c.s), time_join(c.y2, c.d2, c.h2, c.m2, c.s2))
            << c.y << "/" << c.d << " " << c.h << ":" << c.m << ":" << c.s;
}

// A start time truncated to the millisecond through split and join.
TEST(TimeSplit, TruncateToMillisecond)
{
    double t = 1299822384.1237;
    int y, d, h, m;
    double s;
    time_split(t, &y, &d, &h, &m, &s);
    // s is 24.1237 here, so whole is 24 and the cast truncates 123.7 to 123 ms.
    int whole = static_cast<int>(s);
    int ms = static_cast<int>((s - whole) * 1000);
    EXPECT_NEAR(time_join(y, d, h, m, whole + 0.001 * ms), 1299822384.123, 1e-6);
    // Zero hours, minutes and seconds give the start of the same day.
    EXPECT_EQ(time_join(y, d, 0, 0, 0.0), 1299801600.0);
}

TEST(TimeSplit, YearDay)
{
    // time_year_day packs year * 1000 + day of the year, e.g. 2011 and day 70 make 2011070.
    EXPECT_EQ(time_year_day(1299822384), 2011070);
    EXPECT_EQ(time_year_day(946684800), 2000001);
    EXPECT_EQ(time_year_day(978220800), 2000366);
    EXPECT_EQ(time_year_day(951782400), 2000060);
    // One second before 1970 is day 365 of 1969.
    EXPECT_EQ(time_year_day(-1), 1969365);
    EXPECT_EQ(time_year_day(-2208988800.0), 1900001);
    // The seven-digit year-day form read by time_parse round-trips through time_year_day.
    EXPECT_EQ(time_year_day(time_parse("2000001:12:00:00")), 2000001);
}

}  // namespace

// Epoch time in UTC: parsing, formatting, splitting into calendar fields.
//
// Everything here is plain arithmetic on the proleptic Gregorian calendar:
// no time zone database, no locale, no static buffers, so every call is
// thread-safe and gives the same text whatever the process locale is.

#include "basekit.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// ------------------------------------------------------------- calendar

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t floor_mod(int64_t a, int64_t b)
{
    return a - floor_div(a, b) * b;
}

bool is_leap(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int64_t year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && is_leap(year)) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a civil date. The year is counted from March so
// that the leap day falls at the end; 400-year eras repeat exactly.
int64_t days_from_civil(int64_t year, int month, int day)
{
    year -= month <= 2;
    int64_t era = floor_div(year, 400);
    int64_t year_of_era = year - era * 400;                      // 0..399
    int64_t month_from_march = (month + 9) % 12;                  // March = 0
    int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

struct Civil {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

Civil civil_from_days(int64_t days)
{
    days += 719468;
    int64_t era = floor_div(days, 146097);
    int64_t day_of_era = days - era * 146097;                     // 0..146096
    int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t month_from_march = (5 * day_of_year + 2) / 153;
    Civil c;
    c.day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    c.month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    c.year = year_of_era + era * 400 + (c.month <= 2);
    return c;
}

int64_t days_from_year_day(int64_t year, int64_t day_of_year)
{
    return days_from_civil(year, 1, 1) + day_of_year - 1;
}

// Epochs whose year still fits an int (about +-68 million years).
const double kMaxSplitEpoch = 6.7e16;

// ---------------------------------------------------------------- parsing

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Cursor {
    const char *p;
    const char *end;

    bool at_end() const { return p >= end; }
    bool peek(char c) const { return p < end && *p == c; }
    bool take(char c)
    {
        if (!peek(c)) return false;
        p++;
        return true;
    }
    size_t digits_ahead() const
    {
        size_t n = 0;
        while (p + n < end && is_digit(p[n])) n++;
        return n;
    }
    // Reads between min and max digits (all the digits there are).
    bool number(size_t min, size_t max, int64_t *value)
    {
        size_t n = digits_ahead();
        if (n < min || n > max) return false;
        int64_t v = 0;
        for (size_t i = 0; i < n; i++) v = v * 10 + (p[i] - '0');
        p += n;
        *value = v;
        return true;
    }
};

// "hh:mm[:ss[.fff]]" up to the end: the whole seconds of the day and the
// fraction, kept apart so that the epoch is rounded only once.
bool parse_time_of_day(Cursor &c, int64_t *seconds, double *fraction)
{
    int64_t hour, minute, second = 0;
    *fraction = 0.0;
    if (!c.number(1, 2, &hour) || !c.take(':') || !c.number(1, 2, &minute)) return false;
    if (c.take(':')) {
        if (!c.number(1, 2, &second)) return false;
        if (c.take('.')) {
            size_t n = c.digits_ahead();
            if (n == 0) return false;
            // Digits past the fifteenth are far below a double's resolution
            // here; dropping them keeps the integer exact.
            size_t used = n < 15 ? n : 15;
            int64_t digits = 0;
            double scale = 1.0;
            for (size_t i = 0; i < used; i++) {
                digits = digits * 10 + (c.p[i] - '0');
                scale *= 10.0;
            }
            c.p += n;
            *fraction = static_cast<double>(digits) / scale;
        }
    }
    if (!c.at_end() || hour > 23 || minute > 59 || second > 59) return false;
    *seconds = hour * 3600 + minute * 60 + second;
    return true;
}

// A plain number: [+-] digits [. digits] [e [+-] digits].
bool parse_epoch_number(const char *b, const char *e, double *epoch)
{
    Cursor c{b, e};
    if (!c.take('+')) c.take('-');
    size_t whole = c.digits_ahead();
    c.p += whole;
    size_t frac = 0;
    if (c.take('.')) {
        frac = c.digits_ahead();
        c.p += frac;
    }
    if (whole == 0 && frac == 0) return false;
    if (c.peek('e') || c.peek('E')) {
        c.p++;
        if (!c.take('+')) c.take('-');
        size_t exp = c.digits_ahead();
        if (exp == 0) return false;
        c.p += exp;
    }
    if (!c.at_end()) return false;
    std::string text(b, e);
    char *end = nullptr;
    double v = text_to_double(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !isfinite(v)) return false;
    *epoch = v;
    return true;
}

// The date forms, each optionally followed by a time of day:
//   yyyy-mm-dd  yyyy/mm/dd  yyyy-ddd  yyyy/ddd   then 'T' or blanks, time
//   m/d/yyyy                                     then 'T' or blanks, time
//   yyyyddd:hh:mm[:ss[.fff]]                     (the time is required)
// Anything else must be a plain epoch number.
bool parse_body(const char *b, const char *e, double *epoch)
{
    Cursor c{b, e};
    size_t lead = c.digits_ahead();
    int64_t year = 0, month = 0, day = 0, day_of_year = 0;
    bool compact = false;

    if (lead == 4 && c.p + 4 < e && (c.p[4] == '-' || c.p[4] == '/')) {
        char sep = c.p[4];
        c.number(4, 4, &year);
        c.p++;
        int64_t v;
        size_t n = c.digits_ahead();
        if (!c.number(1, 3, &v)) return false;
        if (n <= 2 && c.take(sep)) {
            month = v;
            if (!c.number(1, 2, &day)) return false;
        } else if (n == 3) {
            day_of_year = v;
        } else {
            return false;
        }
    } else if ((lead == 1 || lead == 2) && c.p + lead < e && c.p[lead] == '/') {
        c.number(1, 2, &month);
        c.p++;
        if (!c.number(1, 2, &day) || !c.take('/') || !c.number(4, 4, &year)) return false;
    } else if (lead == 7 && c.p + 7 < e && c.p[7] == ':') {
        int64_t yd = 0;
        c.number(7, 7, &yd);
        c.p++;
        year = yd / 1000;
        day_of_year = yd % 1000;
        compact = true;
    } else {
        return parse_epoch_number(b, e, epoch);
    }

    int64_t days;
    if (month != 0 || day != 0) {
        if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, static_cast<int>(month)))
            return false;
        days = days_from_civil(year, static_cast<int>(month), static_cast<int>(day));
    } else {
        if (day_of_year < 1 || day_of_year > (is_leap(year) ? 366 : 365)) return false;
        days = days_from_year_day(year, day_of_year);
    }

    int64_t seconds = 0;
    double fraction = 0.0;
    if (compact) {
        if (!parse_time_of_day(c, &seconds, &fraction)) return false;
    } else if (!c.at_end()) {
        if (c.peek('T') || c.peek('t')) {
            c.p++;
        } else if (is_space(*c.p)) {
            while (!c.at_end() && is_space(*c.p)) c.p++;
        } else {
            return false;
        }
        if (!parse_time_of_day(c, &seconds, &fraction)) return false;
    }
    *epoch = static_cast<double>(days * 86400 + seconds) + fraction;
    return true;
}

// A date with a time of day followed by a numeric zone offset, as ISO
// 8601 and Python's isoformat() write it: "+hh:mm", "+hhmm" or "+hh" (or
// "-"), right after the time (as there, with no blank). The epoch is the UTC time
// the local time stands for. Only a text whose body has a time of day
// (a ':') takes an offset, so that no epoch number or plain date is read
// as one.
bool parse_with_offset(const char *b, const char *e, double *epoch)
{
    const char *sign = nullptr;
    for (const char *p = e; p > b; p--) {
        char c = p[-1];
        if (c == '+' || c == '-') {
            sign = p - 1;
            break;
        }
        if (!is_digit(c) && c != ':') return false;
    }
    if (sign == nullptr) return false;
    // The offset: 2 digits, then optionally ':' and 2 digits, or 4 digits.
    const char *o = sign + 1;
    size_t n = static_cast<size_t>(e - o);
    int64_t hours = 0, minutes = 0;
    auto two = [](const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); };
    if (n == 2 && is_digit(o[0]) && is_digit(o[1])) {
        hours = two(o);
    } else if (n == 4 && is_digit(o[0]) && is_digit(o[1]) && is_digit(o[2]) && is_digit(o[3])) {
        hours = two(o);
        minutes = two(o + 2);
    } else if (n == 5 && is_digit(o[0]) && is_digit(o[1]) && o[2] == ':' && is_digit(o[3]) && is_digit(o[4])) {
        hours = two(o);
        minutes = two(o + 3);
    } else {
        return false;
    }
    if (hours > 23 || minutes > 59) return false;
    const char *body_end = sign;
    if (body_end == b || !is_digit(body_end[-1])) return false;
    if (body_end == b || memchr(b, ':', static_cast<size_t>(body_end - b)) == nullptr) return false;
    double local = 0.0;
    if (!parse_body(b, body_end, &local)) return false;
    const int64_t offset = (hours * 3600 + minutes * 60) * (*sign == '-' ? -1 : 1);
    *epoch = local - static_cast<double>(offset);
    return true;
}

bool ends_with_word(const char *b, const char *e, const char *word)
{
    size_t n = strlen(word);
    if (static_cast<size_t>(e - b) < n) return false;
    const char *tail = e - n;
    for (size_t i = 0; i < n; i++)
        if (lower(tail[i]) != word[i]) return false;
    return true;
}

// ------------------------------------------------------------- formatting

struct Fields {
    int64_t year;
    int month;        // 1..12
    int day;          // 1..31
    int day_of_year;  // 1..366
    int weekday;      // 0 = Sunday
    int hour, minute, second, millisecond;
};

const char *const kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char *const kMonths[12] = {"January", "February", "March", "April", "May", "June",
                                 "July", "August", "September", "October", "November", "December"};

// Splits an epoch rounded to the millisecond. False when it is out of range.
bool fields_of(double epoch, Fields *f)
{
    if (!isfinite(epoch) || fabs(epoch) > 9.0e15) return false;
    int64_t total_ms = static_cast<int64_t>(floor(epoch * 1000.0 + 0.5));
    int64_t secs = floor_div(total_ms, 1000);
    int64_t days = floor_div(secs, 86400);
    int64_t of_day = secs - days * 86400;
    Civil c = civil_from_days(days);
    f->year = c.year;
    f->month = c.month;
    f->day = c.day;
    f->day_of_year = static_cast<int>(days - days_from_civil(c.year, 1, 1) + 1);
    f->weekday = static_cast<int>(floor_mod(days + 4, 7));  // 1970-01-01 was a Thursday
    f->hour = static_cast<int>(of_day / 3600);
    f->minute = static_cast<int>(of_day % 3600 / 60);
    f->second = static_cast<int>(of_day % 60);
    f->millisecond = static_cast<int>(floor_mod(total_ms, 1000));
    return true;
}

// ISO 8601 week-based year and week number.
void iso_week(const Fields &f, int64_t *iso_year, int *week)
{
    int iso_weekday = f.weekday == 0 ? 7 : f.weekday;  // Monday = 1
    int w = (f.day_of_year - iso_weekday + 10) / 7;
    int64_t y = f.year;
    auto weeks_in = [](int64_t year) {
        // A year has 53 weeks when it starts on a Thursday, or on a
        // Wednesday in a leap year.
        int jan1 = static_cast<int>(floor_mod(days_from_civil(year, 1, 1) + 4, 7));
        return (jan1 == 4 || (jan1 == 3 && is_leap(year))) ? 53 : 52;
    };
    if (w < 1) {
        y--;
        w = weeks_in(y);
    } else if (w > weeks_in(y)) {
        y++;
        w = 1;
    }
    *iso_year = y;
    *week = w;
}

void put_number(std::string &out, int64_t value, int width, char pad = '0')
{
    char buf[32];
    bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) out += '-';
    for (int i = n; i < width; i++) out += pad;
    while (n > 0) out += buf[--n];
}

void format_into(std::string &out, const Fields &f, const char *format);

// One conversion; false for a character that is no known conversion.
bool convert(std::string &out, const Fields &f, char conversion)
{
    int hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    int64_t iso_year;
    int week;
    switch (conversion) {
    case 'a': out.append(kWeekdays[f.weekday], 3); break;
    case 'A': out += kWeekdays[f.weekday]; break;
    case 'b':
    case 'h': out.append(kMonths[f.month - 1], 3); break;
    case 'B': out += kMonths[f.month - 1]; break;
    case 'c': format_into(out, f, "%a %b %e %H:%M:%S %Y"); break;
    case 'C': put_number(out, floor_div(f.year, 100), 2); break;
    case 'd': put_number(out, f.day, 2); break;
    case 'D': format_into(out, f, "%m/%d/%y"); break;
    case 'e': put_number(out, f.day, 2, ' '); break;
    case 'F': format_into(out, f, "%Y-%m-%d"); break;
    case 'g': iso_week(f, &iso_year, &week); put_number(out, floor_mod(iso_year, 100), 2); break;
    case 'G': iso_week(f, &iso_year, &week); put_number(out, iso_year, 4); break;
    case 'H': put_number(out, f.hour, 2); break;
    case 'I': put_number(out, hour12, 2); break;
    case 'j': put_number(out, f.day_of_year, 3); break;
    case 'k': put_number(out, f.hour, 2, ' '); break;
    case 'l': put_number(out, hour12, 2, ' '); break;
    case 'm': put_number(out, f.month, 2); break;
    case 'M': put_number(out, f.minute, 2); break;
    case 'n': out += '\n'; break;
    case 'p': out += f.hour < 12 ? "AM" : "PM"; break;
    case 'P': out += f.hour < 12 ? "am" : "pm"; break;
    case 'r': format_into(out, f, "%I:%M:%S %p"); break;
    case 'R': format_into(out, f, "%H:%M"); break;
    case 's': put_number(out, f.millisecond, 3); break;
    case 'S': put_number(out, f.second, 2); break;
    case 't': out += '\t'; break;
    case 'T':
    case 'X': format_into(out, f, "%H:%M:%S"); break;
    case 'u': put_number(out, f.weekday == 0 ? 7 : f.weekday, 1); break;
    case 'U': put_number(out, (f.day_of_year - 1 + 7 - f.weekday) / 7, 2); break;
    case 'V': iso_week(f, &iso_year, &week); put_number(out, week, 2); break;
    case 'w': put_number(out, f.weekday, 1); break;
    case 'W': put_number(out, (f.day_of_year - 1 + 7 - (f.weekday + 6) % 7) / 7, 2); break;
    case 'x': format_into(out, f, "%m/%d/%y"); break;
    case 'y': put_number(out, floor_mod(f.year, 100), 2); break;
    case 'Y': put_number(out, f.year, 4); break;
    case 'z': out += "+0000"; break;
    case 'Z': out += "UTC"; break;
    case '%': out += '%'; break;
    default: return false;
    }
    return true;
}

void format_into(std::string &out, const Fields &f, const char *format)
{
    for (const char *p = format; *p != '\0'; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char *start = p;
        p++;
        // The E and O modifiers ask for a locale's alternative forms; in
        // UTC and the C locale they change nothing.
        if (*p == 'E' || *p == 'O') p++;
        if (*p == '\0') {
            out.append(start);
            break;
        }
        if (!convert(out, f, *p)) out.append(start, static_cast<size_t>(p - start + 1));
    }
}

char *copy_out(const std::string &text)
{
    char *s = static_cast<char *>(malloc(text.size() + 1));
    if (s != nullptr) memcpy(s, text.c_str(), text.size() + 1);
    return s;
}

}  // namespace

extern "C" {

int time_parse_zone(const char *text, double *epoch)
{
    if (text == nullptr) return -1;
    const char *b = text;
    const char *e = text + strlen(text);
    while (b < e && is_space(*b)) b++;
    while (e > b && is_space(e[-1])) e--;
    // Everything is UTC; the zone names that say so are accepted and dropped.
    bool zone_named = true;
    if (ends_with_word(b, e, "utc") || ends_with_word(b, e, "gmt")) {
        e -= 3;
        while (e > b && is_space(e[-1])) e--;
    } else if (e > b && (e[-1] == 'Z' || e[-1] == 'z')) {
        e--;
        while (e > b && is_space(e[-1])) e--;
    } else {
        zone_named = false;
    }
    if (b == e) return -1;
    double value = 0.0;
    try {
        // A zone is named once: by a word or by an offset.
        if (!parse_body(b, e, &value) && (zone_named || !parse_with_offset(b, e, &value))) return -1;
    } catch (...) {
        return -1;
    }
    if (epoch != nullptr) *epoch = value;
    return 0;
}

double time_parse(const char *text)
{
    double epoch = 0.0;
    return time_parse_zone(text, &epoch) == 0 ? epoch : 0.0;
}

char *time_to_text(double epoch, const char *format)
{
    Fields f;
    if (format == nullptr || !fields_of(epoch, &f)) return nullptr;
    try {
        std::string out;
        format_into(out, f, format);
        return copy_out(out);
    } catch (...) {
        return nullptr;
    }
}

char *time_to_text_std(double epoch)
{
    return time_to_text(epoch, "%Y-%m-%d %H:%M:%S.%s");
}

// "hh:mm:ss.sss", preceded by "1 day " or "N days " for a day or more, and
// by '-' when the duration, rounded to the millisecond, is negative.
char *time_interval_to_text(double seconds)
{
    if (!isfinite(seconds) || fabs(seconds) > 9.0e15) return nullptr;
    int64_t total_ms = static_cast<int64_t>(floor(fabs(seconds) * 1000.0 + 0.5));
    bool negative = seconds < 0 && total_ms != 0;
    int64_t days = total_ms / 86400000;
    int64_t rest = total_ms % 86400000;
    try {
        std::string out;
        if (negative) out += '-';
        if (days > 0) {
            put_number(out, days, 1);
            out += days == 1 ? " day " : " days ";
        }
        put_number(out, rest / 3600000, 2);
        out += ':';
        put_number(out, rest / 60000 % 60, 2);
        out += ':';
        put_number(out, rest / 1000 % 60, 2);
        out += '.';
        put_number(out, rest % 1000, 3);
        return copy_out(out);
    } catch (...) {
        return nullptr;
    }
}

// Exact: the seconds are what is left of the epoch after the whole days,
// hours and minutes, so time_join gives the same epoch back.
void time_split(double epoch, int *year, int *day_of_year, int *hour, int *minute, double *second)
{
    int y = 0, d = 0, h = 0, m = 0;
    double s = epoch;
    if (isfinite(epoch) && fabs(epoch) < kMaxSplitEpoch) {
        double day_start = floor(epoch / 86400.0);
        double of_day = epoch - day_start * 86400.0;
        // The division may round up to the next day, or leave a tiny
        // negative rest at the start of one.
        if (of_day >= 86400.0) {
            day_start += 1.0;
            of_day -= 86400.0;
        } else if (of_day < 0.0) {
            day_start -= 1.0;
            of_day += 86400.0;
        }
        int64_t days = static_cast<int64_t>(day_start);
        Civil c = civil_from_days(days);
        y = static_cast<int>(c.year);
        d = static_cast<int>(days - days_from_civil(c.year, 1, 1) + 1);
        int whole = static_cast<int>(floor(of_day));
        h = whole / 3600;
        m = whole % 3600 / 60;
        s = of_day - (h * 3600 + m * 60);
    }
    if (year) *year = y;
    if (day_of_year) *day_of_year = d;
    if (hour) *hour = h;
    if (minute) *minute = m;
    if (second) *second = s;
}

// Fields out of their usual ranges simply add up (day 0 is the last day
// of the year before, minute 90 is an hour and a half).
double time_join(int year, int day_of_year, int hour, int minute, double second)
{
    int64_t days = days_from_year_day(year, day_of_year);
    int64_t whole = days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60;
    return static_cast<double>(whole) + second;
}

long time_year_day(double epoch)
{
    int year, day;
    time_split(epoch, &year, &day, nullptr, nullptr, nullptr);
    return static_cast<long>(year) * 1000 + day;
}

}  // extern "C"

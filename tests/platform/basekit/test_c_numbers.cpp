// Numbers read and written as text under the user's locale: the readers,
// writers, messages, growing texts, parameter sets and times give under a
// decimal-comma locale (all categories, or LC_NUMERIC alone) exactly what
// they give under the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../comma_locale.h"
#include "basekit.h"

namespace {

using comma_locale::under_each;

std::string queued()
{
    char *t = log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    log_clear_queue(0);
    return s;
}

// Every conversion of the table, as one text per case.
std::vector<std::string> conversions()
{
    std::vector<std::string> out;
    char buf[256];
    auto fmt = [&](const char *f, double v) {
        text_format(buf, sizeof buf, f, v);
        out.push_back(buf);
    };
    fmt("%.3fv", 0.22);  // an axis label position
    fmt("%.5f", 1300000000.5);
    fmt("%.15g", 0.1);
    fmt("%g", 1.0e-5);
    fmt("%e", 1234.5);
    fmt("%f", -0.125);
    fmt("%'.2f", 1234567.891); // no grouping in the C locale
    text_format(buf, sizeof buf, "%*.*f|%*.*e", 9, 4, 33.25, 12, 3, -9999999999.999);
    out.push_back(buf);

    // Reading: the point is a decimal point, the comma is not.
    struct {
        const char *text;
    } reads[] = {{"0.125v"}, {"-117.5 33.25"}, {"1,5"}, {"ftop-10.5"}, {" 5.25"}, {"1e-3,"}};
    for (auto &r : reads) {
        char *end = nullptr;
        double d = text_to_double(r.text, &end);
        char *fend = nullptr;
        float f = text_to_float(r.text, &fend);
        text_format(buf, sizeof buf, "%.17g@%d %.9g@%d", d, (int)(end - r.text), (double)f, (int)(fend - r.text));
        out.push_back(buf);
    }
    double a = 0, b = 0;
    int n = text_scan("0.5 1.25", "%lf %lf", &a, &b);
    text_format(buf, sizeof buf, "%d %.17g %.17g", n, a, b);
    out.push_back(buf);
    a = b = 0;
    n = text_scan("0,5 1,25", "%lf %lf", &a, &b);
    text_format(buf, sizeof buf, "%d %.17g", n, a);
    out.push_back(buf);

    // Growing texts and messages.
    StrBuf *sb = strbuf_new();
    strbuf_appendf(sb, "lat %.4f lon %.4f", 33.25, -117.5);
    char *t = strbuf_finish(sb);
    out.push_back(t);
    free(t);
    queued();
    log_message(0, "f: distance %g degrees, depth %.1f km\n", 10.5, 33.0);
    out.push_back(queued());

    // A parameter set with decimals.
    ParamSet *set = nullptr;
    if (param_parse_text("gain 0.125\nscale -1.5e2\nlist &Tbl{\n0.5 1.25\n}\n", &set) == 0) {
        text_format(buf, sizeof buf, "%.17g %.17g %d", param_get_double(set, "gain"), param_get_double(set, "scale"),
                    param_get_int(set, "gain"));
        out.push_back(buf);
        param_free(set);
    } else {
        out.push_back("parameter text refused");
    }

    // Times with decimal seconds, read and written.
    double epoch = 0;
    int rc = time_parse_zone("2011-03-11 05:46:24.12", &epoch);
    char *std_text = time_to_text_std(epoch);
    text_format(buf, sizeof buf, "%d %.6f %s %.6f", rc, epoch, std_text ? std_text : "?", time_parse("1299822384.5"));
    free(std_text);
    out.push_back(buf);
    return out;
}

TEST(CNumbers, ConversionsAreTheCLocalesUnderEveryLocale)
{
    std::vector<std::vector<std::string>> runs = under_each(conversions);
    ASSERT_EQ(runs.size(), comma_locale::modes().size());
    const std::vector<std::string> known = {
        "0.220v",
        "1300000000.50000",
        "0.1",
        "1e-05",
        "1.234500e+03",
        "-0.125000",
        "1234567.89",
        "  33.2500|  -1.000e+10",
        "0.125@5 0.125@5",
        "-117.5@6 -117.5@6",
        "1@1 1@1",
        "0@0 0@0",
        "5.25@5 5.25@5",
        "0.001@4 0.00100000005@4",
        "2 0.5 1.25",
        "1 0",
        "lat 33.2500 lon -117.5000",
        "f: distance 10.5 degrees, depth 33.0 km\n",
        "0.125 -150 0",
        "0 1299822384.120000 2011-03-11 05:46:24.120 1299822384.500000",
    };
    EXPECT_EQ(runs[0], known);
    for (size_t m = 1; m < runs.size(); m++)
        EXPECT_EQ(runs[m], runs[0]) << comma_locale::mode_name(comma_locale::modes()[m]);
}

// The helpers leave the locale the caller chose in place, for this thread
// and for the others, which may be converting at the same time.
TEST(CNumbers, TheCallersLocaleStays)
{
    comma_locale::Scope s(comma_locale::COMMA_ALL);
    ASSERT_TRUE(s.ok());
    char buf[64];
    std::vector<std::thread> threads;
    std::vector<std::string> got(4);
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&got, i] {
            char b[64];
            for (int k = 0; k < 2000; k++) text_format(b, sizeof b, "%.2f", 0.5 + i);
            got[static_cast<size_t>(i)] = b;
        });
    text_format(buf, sizeof buf, "%.1f", 2.5);
    for (auto &t : threads) t.join();
    EXPECT_STREQ(buf, "2.5");
    EXPECT_EQ(got, (std::vector<std::string>{"0.50", "1.50", "2.50", "3.50"}));
    snprintf(buf, sizeof buf, "%.1f", 2.5);
    EXPECT_STREQ(buf, "2,5") << "the plain call still follows the locale the program set";
    EXPECT_STREQ(localeconv()->decimal_point, ",");
}

// A thread that has put itself under a locale of its own (uselocale) finds
// that locale again after each helper, not the process's.
TEST(CNumbers, AThreadsOwnLocaleStays)
{
    setenv("LOCPATH", QV_TEST_LOCPATH, 1);
    std::vector<std::string> got;
    std::thread t([&got] {
        locale_t mine = newlocale(LC_ALL_MASK, "de_DE.UTF-8", (locale_t)0);
        if (mine == (locale_t)0) {
            got.push_back("no de_DE.UTF-8 under " QV_TEST_LOCPATH);
            return;
        }
        uselocale(mine);
        char b[64];
        double a = 0;
        char *text = nullptr;
        size_t size = 0;
        FILE *mem = open_memstream(&text, &size);
        struct {
            const char *what;
            std::function<void()> call;
        } calls[] = {
            {"text_format", [&] { text_format(b, sizeof b, "%.2f", 0.5); }},
            {"text_scan", [&] { text_scan("0.25", "%lf", &a); }},
            {"text_print", [&] { text_print(mem, "%.1f", 1.5); }},
            {"text_to_double", [&] { text_to_double("0.5", nullptr); }},
            {"log_message", [&] { log_message(0, "%g\n", 0.5); }},
        };
        for (auto &c : calls) {
            uselocale(mine);
            c.call();
            snprintf(b, sizeof b, "%.1f", 2.5);
            got.push_back(std::string(c.what) + (uselocale((locale_t)0) == mine ? " mine " : " other ") + b);
        }
        fclose(mem);
        free(text);
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(mine);
    });
    t.join();
    queued();
    EXPECT_EQ(got, (std::vector<std::string>{"text_format mine 2,5", "text_scan mine 2,5", "text_print mine 2,5",
                                             "text_to_double mine 2,5", "log_message mine 2,5"}));
}

}  // namespace

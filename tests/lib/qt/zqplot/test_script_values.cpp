// Numbers as a script writes them, sent by "configure" as the Python module
// sends them (Python's str() of an int or a float, or the script's own
// text), to every kind of numeric setting of the plot items: each value is
// taken as exactly the number it is, or refused with a message naming the
// key and the value, and a refused value leaves the setting as it was.

#include <QString>
#include <QStringList>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZQAxes.h"
#include "ZQDrawEvents.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQTextPopup.h"
#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerItems.h"
#include "ZQPolyline.h"
#include "ZQText.h"
#include "ZQViewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {

// A value as the module sends it, and the number it stands for (NaN for a
// text that is no number; the infinities as themselves).
struct Value {
    const char *text;
    double number;
    bool numeric;
};

const double nan_ = std::nan("");
const double inf = HUGE_VAL;

const Value values[] = {
    {"80", 80.0, true},
    {"80.0", 80.0, true},         // 80.0
    {"-0.0", -0.0, true},         // -0.0
    {"-7", -7.0, true},
    {"1", 1.0, true},             // True
    {"1e3", 1000.0, true},        // a text
    {"2.9", 2.9, true},
    {"12.5", 12.5, true},
    {"0.5", 0.5, true},
    {"1e-05", 1e-05, true},
    {"1e+16", 1e16, true},
    {"1e+300", 1e300, true},
    {"1208925819614629174706176", 1208925819614629174706176.0, true},  // 2**80
    {"nan", nan_, false},
    {"inf", inf, false},
    {"-inf", -inf, false},
    {"abc", nan_, false},
    {"5x", nan_, false},
    {"", nan_, false},
    // A hexadecimal integer is the number it writes; a hexadecimal
    // fraction or exponent is no number a script writes.
    {"0x10", 16.0, true},
    {"0x1p3", nan_, false},
    {"-0x1.8p3", nan_, false},
};

// One numeric setting: the item, the key, whether it holds whole numbers,
// its range, how to read it back (on the Qt thread), and what an empty
// value does (nullptr: refused like any text that is no number).
struct Setting {
    const char *item;  // "viewport", "axes", "text", "polyline", "mapevents"
    const char *key;
    bool whole;
    double lo, hi;
    std::function<double(void *)> read;
    const double *empty_gives;  // the value an empty text sets, or nullptr
    bool empty_keeps;           // an empty text changes nothing
};

double vp_field(void *item, int ZqViewport::*field)
{
    return static_cast<ZQViewport *>(item)->par.*field;
}

}  // namespace

TEST(ScriptValues, EveryNumericSettingTakesTheNumberWrittenOrRefusesNamingKeyAndValue)
{
    static const double zero = 0.0, one = 1.0, minus_one = -1.0;
    const double most_int = INT_MAX;
    const std::vector<Setting> settings = {
        {"viewport", "mleft", true, -most_int, most_int,
         [](void *i) { return vp_field(i, &ZqViewport::mleft); }, nullptr, false},
        {"viewport", "width", true, 0, ZQ_VIEWPORT_SIZE_MOST,
         [](void *i) { return vp_field(i, &ZqViewport::width); }, nullptr, false},
        {"viewport", "xgain_anchor", true, INT_MIN, INT_MAX,
         [](void *i) { return vp_field(i, &ZqViewport::xgain_anchor); }, nullptr, false},
        {"viewport", "xtranslate", true, INT_MIN, INT_MAX,
         [](void *i) { return vp_field(i, &ZqViewport::xtranslate); }, &zero, false},
        // A gain past 2e29 takes the view (-10 to 10) past 2e30, the value
        // that marks a bound unset.
        {"viewport", "xgain", false, -2e29, 2e29,
         [](void *i) { return static_cast<ZQViewport *>(i)->par.xgain; }, &one, false},
        {"viewport", "opacity", false, -HUGE_VAL, HUGE_VAL,
         [](void *i) { return static_cast<ZQViewport *>(i)->par.opacity; }, nullptr, false},
        {"axes", "linewidth_box", true, INT_MIN, INT_MAX,
         [](void *i) { return (double)static_cast<ZQAxes *>(i)->par.linewidth_box; }, nullptr, false},
        {"axes", "linewidth_tics", true, INT_MIN, INT_MAX,
         [](void *i) { return (double)static_cast<ZQAxes *>(i)->par.ytic_width; }, &minus_one, false},
        {"axes", "length_tics", false, -most_int, most_int,
         [](void *i) { return static_cast<ZQAxes *>(i)->par.ytic_length; }, nullptr, true},
        {"text", "angle", false, -HUGE_VAL, HUGE_VAL,
         [](void *i) { return static_cast<ZQText *>(i)->par.angle; }, nullptr, false},
        {"text", "width", true, INT_MIN, INT_MAX,
         [](void *i) { return (double)static_cast<ZQText *>(i)->par.width; }, nullptr, false},
        {"polyline", "linewidth", true, INT_MIN, INT_MAX,
         [](void *i) { return (double)static_cast<ZQPolyline *>(i)->par.linewidth; }, nullptr, false},
        // Rows of their own reading: a map of events' tile cache (an int
        // given to each of its maps) and its selection factors (doubles
        // not below 0).
        {"mapevents", "cache_maxsize", true, 0, INT_MAX,
         [](void *i) { return (double)static_cast<ZQMapevents *>(i)->getMap()->par.cache_maxsize; }, nullptr,
         false},
        {"mapevents", "events_window_selection_size_increase_factor", false, 0, HUGE_VAL,
         [](void *i) { return static_cast<ZQMapevents *>(i)->par.draw_events->par.selection_size_factor; },
         nullptr, false},
        {"mapevents", "events_window_selection_opacity_reduction_factor", false, 0, HUGE_VAL,
         [](void *i) { return static_cast<ZQMapevents *>(i)->par.draw_events->par.selection_opacity_factor; },
         nullptr, false},
    };
    expectChildPasses([&] {
        runServer([&](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            const QString handles[] = {viewport, ok(server, "axes", viewport),
                                       ok(server, "text", viewport, {"label", "10", "10"}),
                                       ok(server, "polyline", viewport),
                                       ok(server, "mapevents", ok(server, "viewport", frame))};
            ok(server, "exec");
            auto handle_of = [&](const char *item) {
                const std::string kind = item;
                return kind == "viewport" ? handles[0] : kind == "axes" ? handles[1] : kind == "text" ? handles[2]
                                                       : kind == "polyline" ? handles[3] : handles[4];
            };
            auto read = [&](const Setting &setting) {
                double v = 0.0;
                onQtThread([&] {
                    int type = -1;
                    void *item = ZQ_GraphicsServer_get_item(server, handle_of(setting.item), &type, 0);
                    ASSERT_NE(item, nullptr);
                    v = setting.read(item);
                });
                return v;
            };
            for (const Setting &setting : settings) {
                const QString handle = handle_of(setting.item);
                for (const Value &value : values) {
                    SCOPED_TRACE(std::string(setting.item) + " " + setting.key + " '" + value.text + "'");
                    // A known start, not the value about to be sent.
                    const char *start = std::string(value.text) == "1" ? "2" : "1";
                    ASSERT_EQ(configure(server, handle, {{setting.key, start}}).status, 0);
                    const double before = read(setting);
                    Reply r = configure(server, handle, {{setting.key, value.text}});
                    const double after = read(setting);
                    const bool empty = value.text[0] == '\0';
                    if (empty && (setting.empty_gives != nullptr || setting.empty_keeps)) {
                        EXPECT_EQ(r.status, 0) << s(r.text);
                        EXPECT_EQ(after, setting.empty_keeps ? before : *setting.empty_gives);
                        continue;
                    }
                    const double n = value.number;
                    const bool taken = value.numeric && std::isfinite(n) && (!setting.whole || n == std::floor(n)) &&
                                       n >= setting.lo && n <= setting.hi;
                    if (taken) {
                        EXPECT_EQ(r.status, 0) << s(r.text);
                        EXPECT_EQ(after, n);
                        EXPECT_EQ(std::signbit(after), setting.whole ? n < 0 : std::signbit(n)) << "-0.0 is 0 in an int, -0.0 in a double";
                        EXPECT_TRUE(r.list.isEmpty());
                    } else {
                        EXPECT_EQ(r.status, 1);
                        EXPECT_EQ(after, before) << "a refused value leaves the setting";
                        const std::string text = s(r.text);
                        EXPECT_NE(text.find(setting.key), std::string::npos) << text;
                        EXPECT_NE(text.find(std::string(value.text)), std::string::npos) << text;
                        // One line names both ("'2.9' for mleft ...", or the
                        // view's "width '-7' gives ...") and says why.
                        const std::string quoted = "'" + std::string(value.text) + "'";
                        EXPECT_TRUE(text.find(quoted + " for " + setting.key) != std::string::npos ||
                                    text.find(setting.key + std::string(" ") + quoted) != std::string::npos)
                            << text;
                    }
                }
            }
        });
    });
}

// A key the item does not have is skipped and named in the reply of the
// call that skipped it, on every kind of configurable item; nothing of it
// is left queued for a later command.
TEST(ScriptValues, MisspeltKeysAreNamedByTheCallThatSkippedThem)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            const QString items[] = {viewport, ok(server, "axes", viewport), ok(server, "text", viewport, {"t", "1", "1"}),
                                     ok(server, "polyline", viewport), ok(server, "textpopup", viewport)};
            for (const QString &item : items) {
                SCOPED_TRACE(s(item));
                Reply r = configure(server, item, {{"no_such_key", "1"}, {"nosuch2", "x"}});
                EXPECT_EQ(r.status, 0) << s(r.text);
                EXPECT_EQ(s(r.list.join("|")),
                          "ZUConfigure::configureVarargs: Input parameter no_such_key not in config specs.|"
                          "ZUConfigure::configureVarargs: Input parameter nosuch2 not in config specs.");
                EXPECT_EQ(s(r.queued), "");
                // The next failure says only what it is about.
                r = send(server, "update", "none");
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(s(r.text).find("no_such_key"), std::string::npos) << s(r.text);
            }
        });
    });
}

// A pop-up's position from a script is two whole numbers of pixels and
// nothing else, as Python writes them; anything else is refused naming
// the key and the word, and leaves the position as it was.
TEST(ScriptValues, APopupPositionIsTwoWholeNumbersOfPixels)
{
    struct Case {
        const char *text;
        bool taken;
        int x, y;
        const char *named;  // what the refusal names besides the key
    };
    const Case cases[] = {
        {"80 40", true, 80, 40, nullptr},
        {"80.0 -40.0", true, 80, -40, nullptr},
        {" 80\t40\n", true, 80, 40, nullptr},
        {"010 0x10", true, 10, 16, nullptr},
        {"-0.0 1e3", true, 0, 1000, nullptr},
        {"999999999 -999999999", true, 999999999, -999999999, nullptr},
        {"80 40 junk", false, 0, 0, "'80 40 junk' for position is not two numbers"},
        {"80 40 7", false, 0, 0, "'80 40 7' for position is not two numbers"},
        {"80", false, 0, 0, "'80' for position is not two numbers"},
        {"80 2.9", false, 0, 0, "'2.9' for position is not a whole number"},
        {"1e300 0", false, 0, 0, "'1e300' for position is outside"},
        {"1000000000 0", false, 0, 0, "'1000000000' for position is outside"},
        {"nan 0", false, 0, 0, "'nan' for position is not a finite number"},
        {"0 inf", false, 0, 0, "'inf' for position is not a finite number"},
        {"5x 5", false, 0, 0, "'5x' for position has other characters"},
        {"abc def", false, 0, 0, "'abc' for position is not a number"},
        {"0x1p3 0", false, 0, 0, "'0x1p3' for position is not a number"},
    };
    expectChildPasses([&] {
        runServer([&](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            QString popup = ok(server, "textpopup", viewport);
            ok(server, "exec");
            auto position = [&] {
                QPoint p;
                onQtThread([&] {
                    int type = -1;
                    void *item = ZQ_GraphicsServer_get_item(server, popup, &type, 0);
                    ASSERT_NE(item, nullptr);
                    p = static_cast<ZQTextPopup *>(item)->par.position;
                });
                return p;
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string("'") + c.text + "'");
                ASSERT_EQ(configure(server, popup, {{"position", "3 4"}}).status, 0);
                Reply r = configure(server, popup, {{"position", c.text}});
                if (c.taken) {
                    EXPECT_EQ(r.status, 0) << s(r.text);
                    EXPECT_EQ(position(), QPoint(c.x, c.y));
                } else {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(position(), QPoint(3, 4)) << "a refused value leaves the setting";
                    EXPECT_NE(s(r.text).find(c.named), std::string::npos) << s(r.text);
                }
            }
        });
    });
}

// A map of events gives its size of tile cache to each of its maps as the
// number it read, in decimal: a map reads its own text with its own rules
// (a parameter file's "010" would be octal to it), so every map holds the
// same number the display took.
TEST(ScriptValues, EveryMapOfAMapOfEventsHoldsTheCacheSizeItTook)
{
    struct Case {
        const char *text;
        bool exact;  // sent as a script sends it, else read as a parameter file's text
        int bytes;
    };
    const Case cases[] = {
        {"010", true, 10}, {"010", false, 10}, {"80.0", true, 80}, {"1e3", true, 1000},
        {"0x10", true, 16}, {"2147483647", false, INT_MAX}, {"0", true, 0},
    };
    expectChildPasses([&] {
        runServer([&](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            // With a viewport for the event's own map: two maps.
            QString events = ok(server, "viewport", frame);
            QString mapevents = ok(server, "mapevents", events, {ok(server, "viewport", frame)});
            ok(server, "exec");
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string("'") + c.text + (c.exact ? "' sent" : "' read"));
                ASSERT_EQ(configure(server, mapevents, {{"cache_maxsize", "12345"}}).status, 0);
                if (c.exact) ASSERT_EQ(configure(server, mapevents, {{"cache_maxsize", c.text}}).status, 0);
                onQtThread([&] {
                    int type = -1;
                    auto *item = static_cast<ZQMapevents *>(ZQ_GraphicsServer_get_item(server, mapevents, &type, 0));
                    ASSERT_NE(item, nullptr);
                    if (!c.exact) ASSERT_EQ(item->configure("cache_maxsize", c.text, (char *)nullptr), 0);
                    ZQMap *maps[] = {item->getMap(), item->getEventMap()};
                    for (ZQMap *map : maps) {
                        ASSERT_NE(map, nullptr);
                        EXPECT_EQ(map->par.cache_maxsize, c.bytes);
                    }
                });
            }
        });
    });
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <cmath>

#include <string>
#include <vector>

#include "ZUConfigure.h"
#include "queue_text.h"

namespace {

struct Settings {
    int count;
    double scale;
    int enabled;
    char *label;
    char *maybe;
    char *pointer;
    int custom_seen;
};

int custom_calls = 0;
int parse_custom(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *rec, int offset, void *)
{
    custom_calls++;
    if (value && !strcmp(value, "bad")) return -1;
    int *p = (int *)(rec + offset);
    int v = value ? atoi(value) : 0;
    if (*p != v) spec->specFlags |= ZU_CONFIGURE_CHANGED;
    *p = v;
    return 0;
}
ZU_CustomOption custom_option = {parse_custom, nullptr, nullptr};

ZU_ConfigureSpec specs[] = {
    {"int", "count", "3", offsetof(Settings, count), 0, nullptr},
    {"double", "scale", "1.25", offsetof(Settings, scale), 0, nullptr},
    {"boolean", "enabled", "yes", offsetof(Settings, enabled), 0, nullptr},
    {"string", "label", "hello", offsetof(Settings, label), 0, nullptr},
    {"string", "maybe", "x", offsetof(Settings, maybe), ZU_CONFIGURE_NULL_OK, nullptr},
    {"ptr", "pointer", nullptr, offsetof(Settings, pointer), ZU_CONFIGURE_NULL_OK | ZU_CONFIGURE_NO_DEFAULT,
     nullptr},
    {"custom", "special", "7", offsetof(Settings, custom_seen), 0, &custom_option},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

bool changed(const char *name)
{
    for (ZU_ConfigureSpec *r = specs; strcmp(r->type, "end"); r++)
        if (!strcmp(r->name, name)) return (r->specFlags & ZU_CONFIGURE_CHANGED) != 0;
    return false;
}

class ConfigureTest : public ::testing::Test {
  protected:
    Settings s{};
    ZUConfigure *cfg = nullptr;
    void SetUp() override
    {
        zu_clear_register(0);
        cfg = new ZUConfigure();
        ASSERT_EQ(cfg->setConfigureSpecs(specs, (char *)&s, "Test", this, 1), 0);
    }
    void TearDown() override
    {
        delete cfg;
        free(s.label);
        free(s.maybe);
        zu_clear_register(0);
    }
};

}  // namespace

TEST_F(ConfigureTest, DefaultsAreApplied)
{
    EXPECT_EQ(s.count, 3);
    EXPECT_DOUBLE_EQ(s.scale, 1.25);
    EXPECT_EQ(s.enabled, 1);
    EXPECT_STREQ(s.label, "hello");
    EXPECT_STREQ(s.maybe, "x");
    EXPECT_EQ(s.pointer, nullptr);
    EXPECT_EQ(s.custom_seen, 7);
}

TEST_F(ConfigureTest, IntValues)
{
    struct Case {
        const char *text;
        int result;
        int stored;
    } cases[] = {
        {"0x10", 0, 16}, {"010", 0, 8}, {"-5", 0, -5}, {"12abc", -1, -5}, {"abc", 0, 0}, {"", 0, 0},
        // Past the width of an int (and of a long): refused, not cut to a
        // number nobody wrote; the value stays.
        {"4294967297", -1, 0}, {"2147483648", -1, 0}, {"-2147483649", -1, 0},
        {"99999999999999999999", -1, 0}, {"2147483647", 0, 2147483647}, {"-2147483648", 0, -2147483647 - 1},
        {"0x80000000", -1, -2147483647 - 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(cfg->configure("count", c.text, NULL), c.result) << c.text;
        EXPECT_EQ(s.count, c.stored) << c.text;
    }
    std::string q = take_queue();
    EXPECT_NE(q.find("ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '12abc' for count.\n"), std::string::npos);
    EXPECT_NE(q.find("ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '4294967297' for count.\n"),
              std::string::npos);

    EXPECT_EQ(cfg->configure("count", "9", NULL), 0);
    EXPECT_TRUE(changed("count"));
    EXPECT_EQ(cfg->configure("count", "9", NULL), 0);
    EXPECT_FALSE(changed("count")) << "the same value twice leaves the flag clear";
}

TEST_F(ConfigureTest, DoubleValues)
{
    EXPECT_EQ(cfg->configure("scale", "1.5xyz", NULL), 0);
    EXPECT_DOUBLE_EQ(s.scale, 1.5);
    EXPECT_EQ(cfg->configure("scale", "xyz", NULL), -1);
    EXPECT_DOUBLE_EQ(s.scale, 1.5);
    EXPECT_EQ(take_queue(),
              "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_DOUBLE 'xyz' for scale.\n"
              "ZUConfigure::configureVarargs: ZU_ParseConfigValue() error for parameter.\n"
              "ZUConfigure::configure: ZU_ConfigureVarargs() error.\n");
    EXPECT_EQ(cfg->configure("scale", "nan", NULL), 0);
    EXPECT_EQ(cfg->configure("scale", "nan", NULL), 0);
    EXPECT_TRUE(changed("scale")) << "a NaN always counts as a change";
}

TEST_F(ConfigureTest, BooleanValuesAndMessageChain)
{
    struct Case {
        const char *text;
        int stored;
    } ok[] = {{"yes", 1}, {"off", 0}, {"", -1}, {"t", 1}, {"on", 1}, {"1", 1}, {"n", 0}, {"false", 0}};
    for (auto &c : ok) {
        EXPECT_EQ(cfg->configure("enabled", c.text, NULL), 0) << c.text;
        EXPECT_EQ(s.enabled, c.stored) << c.text;
    }
    EXPECT_EQ(cfg->configure("enabled", "YES", NULL), -1);
    EXPECT_EQ(s.enabled, 0);
    EXPECT_EQ(take_queue(),
              "ZU_ParseBoolean: Unrecognized value 'YES'\n"
              "ZU_ParseConfigValue: ZU_ParseBoolean() error for enabled.\n"
              "ZUConfigure::configureVarargs: ZU_ParseConfigValue() error for parameter.\n"
              "ZUConfigure::configure: ZU_ConfigureVarargs() error.\n");
}

TEST_F(ConfigureTest, StringNullHandling)
{
    EXPECT_EQ(cfg->configure("maybe", (char *)NULL, "label", "changed", NULL), 0);
    EXPECT_EQ(s.maybe, nullptr);
    EXPECT_STREQ(s.label, "changed");
    EXPECT_EQ(cfg->configure("label", (char *)NULL, NULL), -1);
    EXPECT_STREQ(s.label, "changed");
    EXPECT_NE(take_queue().find("ZU_ParseConfigValue: Cannot set NULL value if not ZU_CONFIGURE_NULL_OK for label.\n"),
              std::string::npos);
    EXPECT_EQ(cfg->configure("label", "changed", NULL), 0);
    EXPECT_FALSE(changed("label"));
}

TEST_F(ConfigureTest, PtrKeepsThePointer)
{
    char text[] = "abc";
    EXPECT_EQ(cfg->configure("pointer", text, NULL), 0);
    EXPECT_EQ(s.pointer, text);
    EXPECT_TRUE(changed("pointer"));
}

TEST_F(ConfigureTest, UnknownKeyIsReportedAndSkipped)
{
    EXPECT_EQ(cfg->configure("count", "42", "nosuch", "1", NULL), 2);
    EXPECT_EQ(s.count, 42);
    EXPECT_EQ(take_queue(), "ZUConfigure::configureVarargs: Input parameter nosuch not in config specs.\n");
}

TEST_F(ConfigureTest, ErrorStopsLaterKeys)
{
    // The keys after the refused one are not looked at, and those before
    // it are put back: a refused call changes nothing.
    const int count = s.count;
    EXPECT_EQ(cfg->configure("count", "5", "scale", "bad", "label", "never", NULL), -1);
    EXPECT_EQ(s.count, count);
    EXPECT_NE(count, 5);
    EXPECT_STREQ(s.label, "hello");
}

TEST_F(ConfigureTest, CustomRow)
{
    custom_calls = 0;
    EXPECT_EQ(cfg->configure("special", "11", NULL), 0);
    EXPECT_EQ(s.custom_seen, 11);
    EXPECT_EQ(cfg->configure("special", "bad", NULL), -1);
    EXPECT_NE(take_queue().find("ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for special.\n"), std::string::npos);
    EXPECT_EQ(custom_calls, 2);
}

TEST_F(ConfigureTest, ParameterSets)
{
    ParamSet *pf = nullptr;
    ASSERT_GE(param_parse_text((char *)"count 21\nlabel two words\nunknown 1\n", &pf), 0);
    EXPECT_EQ(cfg->configure(pf), 2);
    EXPECT_EQ(s.count, 21);
    EXPECT_STREQ(s.label, "two words");
    EXPECT_EQ(take_queue(), "ZUConfigure::configurePf: Input parameter unknown not in config specs.\n");
    param_free(pf);

    ASSERT_GE(param_parse_text((char *)"count &Tbl{\n1\n2\n}\n", &pf), 0);
    EXPECT_EQ(cfg->configure(pf), -1);
    EXPECT_EQ(take_queue(),
              "ZUConfigure::configurePf: Input parameter count is not allowed to be a table.\n"
              "ZUConfigure::configure: ZU_ConfigurePf() error.\n");
    param_free(pf);

    ASSERT_GE(param_parse_text((char *)"label &Arr{\na 1\n}\n", &pf), 0);
    EXPECT_EQ(cfg->configure(pf), -1);
    EXPECT_NE(take_queue().find("Input parameter label is not allowed to be an array.\n"), std::string::npos);
    param_free(pf);

    EXPECT_EQ(cfg->configure((ParamSet *)nullptr), 0);
}

// A set read from a file carries the file's time under a key that the
// platform adds itself: configuring passes over it, and only over it.
TEST_F(ConfigureTest, SetFromAFilePassesOverItsRevisionTime)
{
    char path[] = "/tmp/zuconfigure-pf-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "count 7\nlabel from a file\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), (ssize_t)(sizeof text - 1));
    close(fd);
    ParamSet *pf = nullptr;
    ASSERT_EQ(param_read_path(path, &pf), 0);
    unlink(path);
    ASSERT_EQ(param_get(pf, PARAM_REVISION_TIME_KEY, nullptr), PARAM_STRING);
    EXPECT_EQ(cfg->configure(pf), 0);
    EXPECT_EQ(s.count, 7);
    EXPECT_STREQ(s.label, "from a file");
    EXPECT_EQ(take_queue(), "");
    param_set(pf, "unknown", param_new_string("1"));
    EXPECT_EQ(cfg->configure(pf), 2);
    EXPECT_EQ(take_queue(), "ZUConfigure::configurePf: Input parameter unknown not in config specs.\n");
    param_free(pf);
}

TEST_F(ConfigureTest, VconfigureWrapsItsOwnMessage)
{
    auto call = [this](const char *k, ...) {
        va_list ap;
        va_start(ap, k);
        int r = cfg->vconfigure((char *)k, ap);
        va_end(ap);
        return r;
    };
    EXPECT_EQ(call("count", "7", NULL), 0);
    EXPECT_EQ(s.count, 7);
    EXPECT_EQ(call("count", "7x", NULL), -1);
    std::string q = take_queue();
    EXPECT_NE(q.find("ZUConfigure::vconfigure: ZU_ConfigureVarargs() error."), std::string::npos);
}

namespace {
struct Other {
    int count;
};
ZU_ConfigureSpec other_specs[] = {
    {"int", "count", "100", offsetof(Other, count), 0, nullptr},
    {"weird", "w", "1", 0, 0, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};
}  // namespace

TEST_F(ConfigureTest, SecondTableTakesOverSharedKey)
{
    Other o{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg->setConfigureSpecs(other_specs, (char *)&o, nullptr, &o, 1), 0);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("ZUConfigure::setConfigureSpecs: Cannot find parser for type 'weird' for name 'w'"),
              std::string::npos);
    EXPECT_EQ(o.count, 100);
    s.count = 1;
    EXPECT_EQ(cfg->configure("count", "55", NULL), 0);
    EXPECT_EQ(o.count, 55);
    EXPECT_EQ(s.count, 1);
}

TEST_F(ConfigureTest, AddedTypeParser)
{
    static int seen = 0;
    cfg->addTypeParser("color", [](ZU_ConfigureSpec *, char *v, char *, void *) -> int {
        seen++;
        return v && *v == '!' ? -1 : 0;
    });
    struct R {
        int x;
    } r{};
    ZU_ConfigureSpec cs[] = {{"color", "c", "red", 0, 0, nullptr}, {"end", nullptr, nullptr, 0, 0, nullptr}};
    EXPECT_EQ(cfg->setConfigureSpecs(cs, (char *)&r, "R", &r, 1), 0);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(cfg->configure("c", "!", NULL), -1);
    EXPECT_EQ(seen, 2);
}

TEST(ConfigureDeathTest, TableFaultsEndTheProcess)
{
    struct R {
        int b;
        double d;
        int i;
    };
    static ZU_ConfigureSpec bad_bool[] = {{"boolean", "b", "", offsetof(R, b), ZU_CONFIGURE_NULL_OK, nullptr},
                                          {"end", nullptr, nullptr, 0, 0, nullptr}};
    static ZU_ConfigureSpec bad_custom[] = {{"custom", "c", "1", 0, 0, nullptr},
                                            {"end", nullptr, nullptr, 0, 0, nullptr}};
    static ZU_ConfigureSpec bad_int[] = {{"int", "i", "", offsetof(R, i), ZU_CONFIGURE_NULL_OK, nullptr},
                                         {"end", nullptr, nullptr, 0, 0, nullptr}};
    auto run = [](ZU_ConfigureSpec *t) {
        R r{};
        ZUConfigure c;
        c.setConfigureSpecs(t, (char *)&r, nullptr, nullptr, 1);
    };
    EXPECT_DEATH(run(bad_bool), "Cannot set ZU_CONFIGURE_NULL_OK for ZU_CONFIGURE_BOOlEAN value for b");
    EXPECT_DEATH(run(bad_custom), "customPtr NULL for ZU_CONFIGURE_CUSTOM for c");
    EXPECT_DEATH(run(bad_int), "Cannot set ZU_CONFIGURE_NULL_OK for ZU_CONFIGURE_INT value for i");
}

namespace {

// Every field of the record, exactly.
std::string dump(const Settings &s)
{
    char text[512];
    snprintf(text, sizeof text, "%d %a %d %s %s %p %d", s.count, s.scale, s.enabled, s.label ? s.label : "(null)",
             s.maybe ? s.maybe : "(null)", (void *)s.pointer, s.custom_seen);
    return text;
}

}  // namespace

// A call refused by any of its keys leaves every row as it was, whichever
// rows the keys before it set and however often: the argument-list form,
// the parameter-set form and several calls made one whole.
TEST_F(ConfigureTest, ARefusedCallPutsBackEveryKeyBeforeTheRefusal)
{
    static const ZU_Keeper custom_keeper = {-1, sizeof(int), nullptr, nullptr, nullptr, 0};
    cfg->addKeeper("special", &custom_keeper);
    static char pointer_target[] = "target";
    typedef std::pair<const char *, const char *> Pair;
    const Pair valid[] = {{"count", "11"},  {"count", "0x20"},   {"scale", "2.5"},  {"scale", "-1e300"},
                          {"enabled", "no"}, {"enabled", ""},     {"label", "world"}, {"maybe", "y"},
                          {"special", "42"}, {"special", "-3"},   {"label", ""}};
    const Pair refused[] = {{"count", "12abc"}, {"scale", "bad"}, {"enabled", "YES"}, {"special", "bad"},
                            {"count", "4294967297"}};
    unsigned seed = 1;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 300; round++) {
        std::vector<Pair> pairs;
        const int before = 1 + (int)next(4);
        for (int i = 0; i < before; i++) pairs.push_back(valid[next(sizeof valid / sizeof valid[0])]);
        pairs.push_back(refused[next(sizeof refused / sizeof refused[0])]);
        std::string what;
        for (const Pair &p : pairs) what += std::string(p.first) + "=" + p.second + " ";
        SCOPED_TRACE(what);
        const std::string was = dump(s);
        const int form = round % 3;
        int rc = 0;
        if (form == 0) {
            cfg->beginWhole((long)pairs.size());
            for (const Pair &p : pairs)
                if ((rc = cfg->configure(p.first, p.second, NULL)) < 0) break;
            rc = cfg->endWhole(rc);
        } else if (form == 1) {
            std::string text;
            // A parameter set holds each key once: the last of a key wins,
            // so the refused key is made the only one of its name.
            std::vector<Pair> unique;
            for (const Pair &p : pairs) {
                if (!strcmp(p.first, pairs.back().first) && &p != &pairs.back()) continue;
                if (*p.second == '\0') continue;  // no empty texts in a set's lines
                unique.push_back(p);
            }
            for (const Pair &p : unique) text += std::string(p.first) + " " + p.second + "\n";
            ParamSet *set = nullptr;
            ASSERT_GE(param_parse_text((char *)text.c_str(), &set), 0) << text;
            rc = cfg->configure(set);
            param_free(set);
        } else {
            // The argument list: the prefix, the pointer row, the refusal.
            ASSERT_GE(pairs.size(), 2u);
            const Pair &a = pairs[0];
            const Pair &bad = pairs.back();
            rc = cfg->configure(a.first, a.second, "pointer", pointer_target, bad.first, bad.second, NULL);
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(dump(s), was);
        take_queue();
        // The valid keys alone are taken, so that the next round starts
        // from another record.
        for (int i = 0; i < before; i++) ASSERT_EQ(cfg->configure(pairs[i].first, pairs[i].second, NULL), 0);
    }
}

// A key's keeper belongs to its table row: another object that registers
// the same table (as a taskbar takes its owner's settings) puts the row
// back on a refusal too.
TEST_F(ConfigureTest, ASharedTableKeepsItsRowsInEveryObject)
{
    static const ZU_Keeper custom_keeper = {-1, sizeof(int), nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(cfg->addKeeper("special", &custom_keeper), 0);
    EXPECT_EQ(cfg->addKeeper("nosuchkey", &custom_keeper), -1);
    take_queue();
    ZUConfigure sharer;
    ASSERT_EQ(sharer.setConfigureSpecs(specs, (char *)&s, "Test", this, 0), 0);
    const std::string was = dump(s);
    EXPECT_EQ(sharer.configure("special", "42", "count", "17", "scale", "bad", NULL), -1);
    EXPECT_EQ(dump(s), was);
    EXPECT_EQ(sharer.configure("special", "42", NULL), 0);
    EXPECT_EQ(s.custom_seen, 42);
    take_queue();
}

// A configure of another object run inside a whole of this one (a
// taskbar's action on its owner, through the owner's table registered in
// the taskbar): what it set in this object's record goes back when this
// whole is refused, and stays when it is taken; what it set in a record of
// its own stays either way; an object gone before the whole ends leaves
// nothing behind to put back.
TEST_F(ConfigureTest, AConfigureOfAnotherObjectInsideAWholeIsPartOfIt)
{
    for (bool refused : {true, false}) {
        for (bool sharer_gone : {false, true}) {
            SCOPED_TRACE(testing::Message() << "refused " << refused << ", sharer gone " << sharer_gone);
            ASSERT_EQ(cfg->configure("count", "3", "label", "hello", NULL), 0);
            Settings other{};
            auto *sharer = new ZUConfigure;
            ASSERT_EQ(sharer->setConfigureSpecs(specs, (char *)&s, "Test", this, 0), 0);
            ZUConfigure elsewhere;
            ASSERT_EQ(elsewhere.setConfigureSpecs(specs, (char *)&other, "Other", &other, 1), 0);
            ASSERT_EQ(elsewhere.configure("count", "1", NULL), 0);

            cfg->beginWhole(2);
            EXPECT_EQ(cfg->configure("label", "outer", NULL), 0);
            // Nested as a taskbar's are: a whole of the sharer's own, and
            // one configure within it.
            sharer->beginWhole(1);
            EXPECT_EQ(sharer->configure("count", "11", NULL), 0);
            EXPECT_EQ(elsewhere.configure("count", "12", NULL), 0);
            EXPECT_EQ(sharer->endWhole(0), 0);
            if (sharer_gone) {
                delete sharer;
                sharer = nullptr;
            }
            EXPECT_EQ(cfg->endWhole(refused ? -1 : 0), refused ? -1 : 0);
            EXPECT_STREQ(s.label, refused ? "hello" : "outer");
            // What the sharer set goes with the whole, unless the sharer
            // (and its copy of the row) went first.
            EXPECT_EQ(s.count, refused && !sharer_gone ? 3 : 11);
            EXPECT_EQ(other.count, 12);
            delete sharer;
            free(other.label);
            free(other.maybe);
        }
    }
    take_queue();
}

// A value kept only for calls of several keys (a costly copy), set by a
// one-key configure of another object inside a whole of several keys:
// that configure is part of the larger call, so its value is kept and put
// back when the call is refused.
TEST_F(ConfigureTest, AOneKeyConfigureInsideAWholeKeepsAsMuchAsTheWhole)
{
    static const ZU_Keeper costly_keeper = {-1, sizeof(int), nullptr, nullptr, nullptr, 1};
    ASSERT_EQ(cfg->addKeeper("special", &costly_keeper), 0);
    ZUConfigure sharer;
    ASSERT_EQ(sharer.setConfigureSpecs(specs, (char *)&s, "Test", this, 0), 0);
    for (long outer_keys : {1L, 2L}) {
        SCOPED_TRACE(testing::Message() << "outer keys " << outer_keys);
        ASSERT_EQ(cfg->configure("special", "7", NULL), 0);
        cfg->beginWhole(outer_keys);
        sharer.beginWhole(1);
        EXPECT_EQ(sharer.configure("special", "42", NULL), 0);
        EXPECT_EQ(sharer.endWhole(0), 0);
        EXPECT_EQ(cfg->endWhole(-1), -1);
        // A whole of one key does not pay for the copy; one of several
        // keys puts the value back.
        EXPECT_EQ(s.custom_seen, outer_keys > 1 ? 7 : 42);
    }
    // The one-key configure alone still skips the copy.
    ASSERT_EQ(cfg->configure("special", "7", NULL), 0);
    sharer.beginWhole(1);
    EXPECT_EQ(sharer.configure("special", "42", NULL), 0);
    EXPECT_EQ(sharer.endWhole(-1), -1);
    EXPECT_EQ(s.custom_seen, 42);
    ASSERT_EQ(cfg->addKeeper("special", nullptr), 0);
    take_queue();
}

// A configure run inside another of the same object (a button's action
// inside a call that sets the buttons' state) is a whole of its own: its
// refusal puts back its keys even when the outer call goes on and is
// taken; when the outer call is refused, everything since it began goes.
TEST_F(ConfigureTest, AnInnerWholeUndoesItsOwnRefusal)
{
    static const ZU_Keeper custom_keeper = {-1, sizeof(int), nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(cfg->addKeeper("special", &custom_keeper), 0);
    struct Case {
        const char *outer_before;  // "key=value ..." set by the outer whole first
        const char *inner;         // then by the inner whole
        bool inner_refused;        // the inner whole ends refused
        const char *outer_after;   // then by the outer whole again
        bool outer_refused;
        const char *expected;      // count scale special label, after all
    } cases[] = {
        {"count=5", "count=6 special=9 label=in", true, "scale=2", false, "5 2 7 hello"},
        {"count=5", "count=6 special=9 label=in", false, "scale=2", false, "6 2 9 in"},
        {"count=5", "count=6 special=9 label=in", false, "scale=2", true, "3 1.25 7 hello"},
        {"count=5", "count=6 special=9 label=in", true, "scale=2", true, "3 1.25 7 hello"},
        {"", "special=1 special=2", true, "special=4", false, "3 1.25 4 hello"},
        {"label=a special=8", "label=b special=3", true, "", false, "3 1.25 8 a"},
        {"label=a", "label=b count=9", false, "label=c", true, "3 1.25 7 hello"},
    };
    auto set = [&](const char *line) {
        std::string text = line;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            std::string pair = text.substr(at, end - at);
            size_t eq = pair.find('=');
            EXPECT_EQ(cfg->configure(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), NULL), 0) << pair;
            at = end + 1;
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.outer_before) + " | " + c.inner + " | " + c.outer_after);
        ASSERT_EQ(cfg->configure("count", "3", "scale", "1.25", "special", "7", "label", "hello", NULL), 0);
        cfg->beginWhole(2);
        set(c.outer_before);
        cfg->beginWhole(2);
        set(c.inner);
        EXPECT_EQ(cfg->endWhole(c.inner_refused ? -1 : 0), c.inner_refused ? -1 : 0);
        set(c.outer_after);
        cfg->endWhole(c.outer_refused ? -1 : 0);
        char got[256];
        snprintf(got, sizeof got, "%d %g %d %s", s.count, s.scale, s.custom_seen, s.label);
        EXPECT_STREQ(got, c.expected);
    }
    take_queue();
}

// Values as a script writes them (Python's str() of ints and floats, and
// texts): under ZU_ExactValues each is taken as the number it is or refused
// with a message naming the key and the value; a parameter set keeps the
// lenient reading inside the same scope.
TEST_F(ConfigureTest, ScriptValuesAreTakenExactlyOrRefusedNamingKeyAndValue)
{
    const double inf = HUGE_VAL;
    struct Case {
        const char *text;
        bool int_ok;       // "count" takes it
        long as_int;
        bool double_ok;    // "scale" takes it
        double as_double;
        const char *why;   // the reason an int refusal gives
    } cases[] = {
        {"80", true, 80, true, 80.0, nullptr},
        {"80.0", true, 80, true, 80.0, nullptr},
        {"-0.0", true, 0, true, -0.0, nullptr},
        {"0.0", true, 0, true, 0.0, nullptr},
        {"1e3", true, 1000, true, 1000.0, nullptr},
        {"0x10", true, 16, true, 16.0, nullptr},
        {"2147483647.0", true, 2147483647, true, 2147483647.0, nullptr},
        {"-2147483648", true, -2147483647L - 1, true, -2147483648.0, nullptr},
        {"2.9", false, 0, true, 2.9, "is not a whole number"},
        {"12.5", false, 0, true, 12.5, "is not a whole number"},
        {"-0.5", false, 0, true, -0.5, "is not a whole number"},
        {"1e-05", false, 0, true, 1e-05, "is not a whole number"},
        {"1e+16", false, 0, true, 1e16, "is outside -2147483648 to 2147483647"},
        {"1e+300", false, 0, true, 1e300, "is outside -2147483648 to 2147483647"},
        {"2147483648.0", false, 0, true, 2147483648.0, "is outside -2147483648 to 2147483647"},
        {"1208925819614629174706176", false, 0, true, 1208925819614629174706176.0,
         "is outside -2147483648 to 2147483647"},
        {"nan", false, 0, false, 0, "is not a finite number"},
        {"inf", false, 0, false, 0, "is not a finite number"},
        {"-inf", false, 0, false, 0, "is not a finite number"},
        {"abc", false, 0, false, 0, "is not a number"},
        {"", false, 0, false, 0, "is not a number"},
        {"5x", false, 0, false, 0, "has other characters after its number"},
        {"80.0 ", false, 0, false, 0, "has other characters after its number"},
    };
    (void)inf;
    ZU_ExactValues exact;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        s.count = 7;
        s.scale = 7.0;
        int r = cfg->configure("count", c.text, NULL);
        std::string q = take_queue();
        if (c.int_ok) {
            EXPECT_EQ(r, 0) << q;
            EXPECT_EQ(s.count, c.as_int);
            EXPECT_EQ(q, "");
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(s.count, 7) << "a refused value leaves the setting";
            EXPECT_EQ(q, std::string("ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '") + c.text +
                             "' for count.\nZU_ParseConfigValue: '" + c.text + "' for count " + c.why +
                             ".\nZUConfigure::configureVarargs: ZU_ParseConfigValue() error for parameter.\n"
                             "ZUConfigure::configure: ZU_ConfigureVarargs() error.\n");
        }
        r = cfg->configure("scale", c.text, NULL);
        q = take_queue();
        if (c.double_ok) {
            EXPECT_EQ(r, 0) << q;
            EXPECT_EQ(s.scale, c.as_double);
            EXPECT_EQ(std::signbit(s.scale), std::signbit(c.as_double)) << "-0.0 stays -0.0";
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(s.scale, 7.0);
            EXPECT_NE(q.find(std::string("ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_DOUBLE '") + c.text +
                             "' for scale.\n"),
                      std::string::npos)
                << q;
            EXPECT_NE(q.find(std::string("ZU_ParseConfigValue: '") + c.text + "' for scale "), std::string::npos) << q;
        }
    }

    // Parameter files keep their reading, also inside the scope: a text
    // without digits reads as 0, a number with a fraction is no int.
    ParamSet *pf = nullptr;
    ASSERT_GE(param_parse_text((char *)"count abc\nscale 1.5xyz\n", &pf), 0);
    s.count = 7;
    EXPECT_EQ(cfg->configure(pf), 0) << take_queue();
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.scale, 1.5);
    param_free(pf);
    ASSERT_GE(param_parse_text((char *)"count 80.0\n", &pf), 0);
    EXPECT_EQ(cfg->configure(pf), -1);
    take_queue();
    param_free(pf);
}

// Outside the scope nothing changed: the lenient reading of texts (the
// parameter files' and the tables' own).
TEST_F(ConfigureTest, WithoutTheScopeValuesAreReadAsParameterTextsAre)
{
    EXPECT_EQ(ZU_ExactValuesOn(), 0);
    EXPECT_EQ(cfg->configure("count", "abc", NULL), 0);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(cfg->configure("count", "80.0", NULL), -1);
    EXPECT_EQ(cfg->configure("scale", "nan", NULL), 0);
    EXPECT_TRUE(std::isnan(s.scale));
    take_queue();
    {
        ZU_ExactValues exact;
        EXPECT_EQ(ZU_ExactValuesOn(), 1);
        {
            ZU_ExactValues lenient(false);
            EXPECT_EQ(ZU_ExactValuesOn(), 0);
        }
        EXPECT_EQ(ZU_ExactValuesOn(), 1);
    }
    EXPECT_EQ(ZU_ExactValuesOn(), 0);
}

// The two readers by themselves, over the ranges the callers give.
TEST(ExactNumbers, ReadersTakeTheWholeTextAsTheNumberItIs)
{
    struct WholeCase {
        const char *text;
        long min, max;
        int rc;
        long value;
    } wholes[] = {
        {"5", 0, 10, ZU_READ_OK, 5},
        {"5.0", 0, 10, ZU_READ_OK, 5},
        {"1e1", 0, 10, ZU_READ_OK, 10},
        {"1.1e1", 0, 10, ZU_READ_OUT_OF_RANGE, 0},
        {"10.000000000000002", 0, 100, ZU_READ_NOT_WHOLE, 0},
        {"-1", 0, 10, ZU_READ_OUT_OF_RANGE, 0},
        {"-0.0", 0, 10, ZU_READ_OK, 0},
        {"9223372036854775807", LONG_MIN, LONG_MAX, ZU_READ_OK, LONG_MAX},
        {"9223372036854775808", LONG_MIN, LONG_MAX, ZU_READ_OUT_OF_RANGE, 0},
        {"9.223372036854775807e18", LONG_MIN, LONG_MAX, ZU_READ_OUT_OF_RANGE, 0},
        {"-9.223372036854775808e18", LONG_MIN, LONG_MAX, ZU_READ_OK, LONG_MIN},
        {"1e19", LONG_MIN, LONG_MAX, ZU_READ_OUT_OF_RANGE, 0},
        {"nan", LONG_MIN, LONG_MAX, ZU_READ_NOT_FINITE, 0},
        {"-inf", LONG_MIN, LONG_MAX, ZU_READ_NOT_FINITE, 0},
        {"x", LONG_MIN, LONG_MAX, ZU_READ_NO_NUMBER, 0},
        {"", LONG_MIN, LONG_MAX, ZU_READ_NO_NUMBER, 0},
        {nullptr, LONG_MIN, LONG_MAX, ZU_READ_NO_NUMBER, 0},
        {"3 ", LONG_MIN, LONG_MAX, ZU_READ_TEXT_AFTER, 0},
        {"3.5.1", LONG_MIN, LONG_MAX, ZU_READ_TEXT_AFTER, 0},
        // A leading 0 is no octal: a script's '010' is ten.
        {"010", 0, 100, ZU_READ_OK, 10},
        {"-010", -100, 0, ZU_READ_OK, -10},
        {"08", 0, 100, ZU_READ_OK, 8},
        {"010.0", 0, 100, ZU_READ_OK, 10},
        {"0x10", 0, 100, ZU_READ_OK, 16},
        {"-0X10", -100, 0, ZU_READ_OK, -16},
        {"0x7fffffffffffffff", LONG_MIN, LONG_MAX, ZU_READ_OK, LONG_MAX},
        {"0x8000000000000000", LONG_MIN, LONG_MAX, ZU_READ_OUT_OF_RANGE, 0},
    };
    for (const WholeCase &c : wholes) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        long v = -77;
        EXPECT_EQ(ZU_ReadWhole(c.text, c.min, c.max, &v), c.rc);
        EXPECT_EQ(v, c.rc == ZU_READ_OK ? c.value : -77);
    }
    struct FiniteCase {
        const char *text;
        int rc;
        double value;
    } finites[] = {
        {"1e300", ZU_READ_OK, 1e300},   {"-0.0", ZU_READ_OK, -0.0},           {"1e-05", ZU_READ_OK, 1e-05},
        {"1e400", ZU_READ_NOT_FINITE, 0}, {"nan", ZU_READ_NOT_FINITE, 0},   {"infinity", ZU_READ_NOT_FINITE, 0},
        {"2.5x", ZU_READ_TEXT_AFTER, 0}, {"", ZU_READ_NO_NUMBER, 0},       {"abc", ZU_READ_NO_NUMBER, 0},
    };
    for (const FiniteCase &c : finites) {
        SCOPED_TRACE(c.text);
        double v = -77.0;
        EXPECT_EQ(ZU_ReadFinite(c.text, &v), c.rc);
        EXPECT_EQ(v, c.rc == ZU_READ_OK ? c.value : -77.0);
    }
}

namespace {

struct Tried {
    int count;
    double scale;
    int enabled;
    char *label;
    int kept;    // a custom row with a keeper
    int acted;   // what the acting rows did
    int word;    // of an added type without a keeper
};

// An added type whose values nothing keeps: a value tried would stay.
int parse_tried_word(ZU_ConfigureSpec *spec, char *value, char *rec, void *)
{
    if (value == nullptr) return 0;
    *(int *)(rec + spec->offset) = atoi(value);
    return 0;
}

int tried_acts_calls = 0;

// A row that acts, as a map's zoom does: it refuses "bad" and, asked only
// whether it would take a value, returns before acting.
int parse_tried_acting(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *rec, int, void *)
{
    tried_acts_calls++;
    if (value == nullptr) return 0;
    if (!strcmp(value, "bad")) return -1;
    if (ZU_TryingOn()) return 0;
    reinterpret_cast<Tried *>(rec)->acted++;
    return 0;
}

// A row that holds a value a keeper puts back.
int parse_tried_kept(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *rec, int, void *)
{
    if (value == nullptr) return 0;
    if (!strcmp(value, "bad")) return -1;
    reinterpret_cast<Tried *>(rec)->kept = atoi(value);
    return 0;
}

ZU_CustomOption tried_acting_option = {parse_tried_acting, nullptr, nullptr};
ZU_CustomOption tried_kept_option = {parse_tried_kept, nullptr, nullptr};

ZU_ConfigureSpec tried_specs[] = {
    {"int", "count", "3", offsetof(Tried, count), 0, nullptr},
    {"double", "scale", "1.25", offsetof(Tried, scale), 0, nullptr},
    {"boolean", "enabled", "yes", offsetof(Tried, enabled), 0, nullptr},
    {"string", "label", "hello", offsetof(Tried, label), 0, nullptr},
    {"custom", "kept", nullptr, offsetof(Tried, kept), ZU_CONFIGURE_NULL_OK, &tried_kept_option},
    {"custom", "checks", nullptr, 0, ZU_CONFIGURE_NULL_OK | ZU_CONFIGURE_TRIES, &tried_acting_option},
    {"custom", "acts", nullptr, 0, ZU_CONFIGURE_NULL_OK, &tried_acting_option},
    {"word", "word", nullptr, offsetof(Tried, word), ZU_CONFIGURE_NULL_OK, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

std::string dump(const Tried &t)
{
    char text[512];
    snprintf(text, sizeof text, "%d %a %d %s %d %d %d", t.count, t.scale, t.enabled, t.label ? t.label : "(null)",
             t.kept, t.acted, t.word);
    return text;
}

}  // namespace

// A value tried is judged by the parser that would set it, in the reading
// of the scope it is tried in, and leaves every row as it was: its value
// and its change flag. A row that acts is tried only when its parser
// stops before acting; another is not looked at.
TEST(ConfigureTry, AValueIsJudgedByItsOwnParserAndChangesNothing)
{
    zu_clear_register(0);
    Tried t{};
    ZUConfigure cfg;
    cfg.addTypeParser("word", parse_tried_word);
    ASSERT_EQ(cfg.setConfigureSpecs(tried_specs, (char *)&t, "Tried", &t, 1), 0);
    static const ZU_Keeper kept_keeper = {-1, sizeof(int), nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(cfg.addKeeper("kept", &kept_keeper), 0);
    ASSERT_EQ(cfg.configure("kept", "4", NULL), 0);
    const int OK = ZU_CONFIGURE_OK, NO = ZU_CONFIGURE_ERROR;
    struct Case {
        const char *key, *value;
        int exact, lenient;  // the result in a script's reading and a file's
        int calls;           // of the acting parser
    } cases[] = {
        {"count", "12", OK, OK, 0},        {"count", "2.5", NO, NO, 0},     {"count", "1e10", NO, NO, 0},
        {"count", "12abc", NO, NO, 0},     {"count", "4294967297", NO, NO, 0}, {"count", "", NO, OK, 0},
        {"scale", "2.5", OK, OK, 0},       {"scale", "nan", NO, OK, 0},     {"scale", "abc", NO, NO, 0},
        {"enabled", "no", OK, OK, 0},      {"enabled", "maybe", NO, NO, 0}, {"label", "world", OK, OK, 0},
        {"kept", "9", OK, OK, 0},          {"kept", "bad", NO, NO, 0},      {"checks", "9", OK, OK, 1},
        {"checks", "bad", NO, NO, 1},      {"acts", "bad", OK, OK, 0},      {"word", "7", OK, OK, 0},
        {"nosuchkey", "1", ZU_CONFIGURE_UNKNOWN_KEYS, ZU_CONFIGURE_UNKNOWN_KEYS, 0},
    };
    for (const Case &c : cases)
        for (bool exact : {true, false}) {
            SCOPED_TRACE(std::string(c.key) + " " + c.value + (exact ? " exact" : " lenient"));
            ZU_ExactValues reading(exact);
            const ZU_ConfigureSpec *row = cfg.rowOf(c.key);
            // A change flag set by an earlier key of the same call stays.
            if (row != nullptr) const_cast<ZU_ConfigureSpec *>(row)->specFlags |= ZU_CONFIGURE_CHANGED;
            const std::string was = dump(t);
            tried_acts_calls = 0;
            EXPECT_EQ(cfg.tryValue(c.key, c.value), exact ? c.exact : c.lenient);
            EXPECT_EQ(dump(t), was);
            EXPECT_EQ(tried_acts_calls, c.calls);
            EXPECT_EQ(ZU_TryingOn(), 0);
            if (row != nullptr) EXPECT_NE(row->specFlags & ZU_CONFIGURE_CHANGED, 0);
            const std::string said = take_queue();
            EXPECT_EQ(said.empty(), (exact ? c.exact : c.lenient) != NO) << said;
        }
    // Tried inside a whole of its own object's, a value leaves what the
    // whole set to be put back with it.
    cfg.beginWhole(2);
    ASSERT_EQ(cfg.configure("count", "40", NULL), 0);
    EXPECT_EQ(cfg.tryValue("count", "41"), OK);
    EXPECT_EQ(t.count, 40);
    EXPECT_EQ(cfg.endWhole(-1), -1);
    EXPECT_EQ(t.count, 3);
    free(t.label);
    take_queue();
}

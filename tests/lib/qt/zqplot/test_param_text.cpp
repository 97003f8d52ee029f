// Parameter-text helpers: parsing a private copy, and lifting one key's
// value out of a text under another key.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "ZQ_ParamText.h"
#include "basekit.h"
#include "zuerror.h"

namespace {

// Returns the error text queued under register 0 as a std::string, or an empty one when none is
// queued, then frees that text and clears the register so later checks start empty.
std::string take_errors()
{
    char *t = zu_log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    zu_clear_register(0);
    return s;
}

TEST(ParamText, ParseLeavesTheTextAlone)
{
    const char text[] = "a 1\nb &Tbl{\nx\ny\n}\n";
    std::string before = text;
    ParamSet *pf = nullptr;
    // The text is a const array, and the copy taken above shows that parsing leaves it unchanged.
    ASSERT_EQ(ZQ_param_parse_text(text, &pf), 0);
    EXPECT_EQ(before, text);
    EXPECT_STREQ(param_get_string(pf, "a"), "1");
    param_free(pf);
    pf = nullptr;
    // An "&Arr{" with no closing brace fails with a negative result.
    EXPECT_LT(ZQ_param_parse_text("a &Arr{\n", &pf), 0);
}

TEST(ParamText, MakeLiftsStringsListsAndArrays)
{
    // Drops errors left by earlier code so the exact comparisons at the end see only this test's
    // messages.
    take_errors();
    const QString text = "a 1\nmap_buttons &Tbl{\nzoom in\npan\n}\n"
                         "defs &Arr{\nzoom &Arr{\nlabel Zoom\n}\nkey value\n}\n";
    struct Case {
        const char *key, *new_key;
    } cases[] = {{"a", "b"}, {"map_buttons", "buttons"}, {"defs", "buttons_definitions"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        char *out = ZQ_make_param_text(text, c.key, c.new_key);
        ASSERT_NE(out, nullptr) << take_errors();
        // What comes out parses back to the same value under the new key.
        ParamSet *orig = nullptr, *made = nullptr, *v1 = nullptr, *v2 = nullptr;
        ASSERT_EQ(param_parse_text(text.toLocal8Bit().constData(), &orig), 0);
        ASSERT_EQ(param_parse_text(out, &made), 0) << out;
        // Same value means the same return from param_get and the same text from param_to_text, so
        // lists and nested arrays are compared as a whole.
        int k1 = param_get(orig, c.key, &v1), k2 = param_get(made, c.new_key, &v2);
        EXPECT_EQ(k1, k2);
        char *t1 = param_to_text(v1), *t2 = param_to_text(v2);
        EXPECT_STREQ(t1, t2);
        free(t1);
        free(t2);
        param_free(orig);
        param_free(made);
        if (std::string(c.key) == "a") {
            EXPECT_STREQ(out, "b 1\n");
        }
        if (std::string(c.key) == "defs") {
            EXPECT_EQ(std::string(out).rfind("buttons_definitions &Arr{\n", 0), 0u);
        }
        free(out);
    }
    // A missing key and unparsable text each give null and queue exactly one error line.
    EXPECT_EQ(ZQ_make_param_text(text, "nothere", "b"), nullptr);
    EXPECT_EQ(take_errors(), "ZQ_make_param_text: param_get(nothere) error - key not found.\n");
    EXPECT_EQ(ZQ_make_param_text("a &Arr{\n", "a", "b"), nullptr);
    EXPECT_EQ(take_errors(), "ZQ_make_param_text: param_parse_text() error.\n");
}

} // namespace

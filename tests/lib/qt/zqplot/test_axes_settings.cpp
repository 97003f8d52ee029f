// The settings of an axes item: defaults after construction, what the
// tick, grid width, tick length and grid colour keys set, their print
// texts, their change flags and their exact refusal messages.

#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "ZQAxes.h"
#include "ZQViewport.h"
#include "support_viewport.h"
#include "zuerror.h"

using namespace zqtest;

namespace {

// Each test gets a new parentless viewport with an axes item built on it, and both are deleted
// again afterwards, so no value set in one test reaches the next through the item.
class AxesSettings : public ::testing::Test {
  protected:
    // Runs once before the suite's first test rather than before each one.
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        // Errors left over from earlier work are discarded here, so the check below sees only what
        // building these two objects reported.
        takeErrors();
        vp = new ZQViewport(nullptr, 0, 0);
        axes = new ZQAxes(vp);
        // An ASSERT in SetUp ends the test before its body runs, so no test body works on an axes
        // item whose construction reported an error.
        ASSERT_EQ(takeErrors(), "");
    }
    void TearDown() override
    {
        // The axes item goes before the viewport that holds it.
        delete axes;
        delete vp;
        // Errors raised while deleting are dropped, and SetUp clears the log again anyway.
        takeErrors();
    }

    // Sets one key to one value; the trailing NULL ends the variadic key/value list. The tests
    // below see 0 for an accepted value, -1 for a refused one and 2 for an unknown key.
    int configure(const char *key, const char *value) { return axes->configure(key, value, (char *)NULL); }

    // Walks the static table up to the row whose type is "end", so the end row is never returned.
    // An unknown key gives nullptr, and the callers here dereference the result unchecked, so they
    // pass only keys that are in the table.
    static ZU_ConfigureSpec *row(const char *key)
    {
        for (ZU_ConfigureSpec *r = ZQAxes::configSpecs; strcmp(r->type, "end"); r++)
            if (!strcmp(r->name, key)) return r;
        return nullptr;
    }
    // The table is the static ZQAxes::configSpecs, so this reads the flag as the latest configure
    // call on this key left it.
    static bool changedFlag(const char *key) { return (row(key)->specFlags & ZU_CONFIGURE_CHANGED) != 0; }

    // The print text of a custom row, or of a copy of it with another code.
    std::string print(const char *key, int code = -1)
    {
        // A copy, so changing the offset below never touches the static table that every configure
        // call reads.
        ZU_ConfigureSpec r = *row(key);
        // For these custom rows the offset acts as a code that chooses which targets are printed:
        // in the next test, code 2 of linewidth_tics prints only the major x tick width.
        if (code >= 0) r.offset = code;
        // The widget record passed is the axes' par block; the text is released with free(), and a
        // null result shows as "<null>".
        char *text = r.customPtr->printProc(&r, r.customPtr->clientData, (char *)&axes->par, r.offset, axes);
        std::string s = text ? text : "<null>";
        free(text);
        return s;
    }
    // The parse procedure of a custom row called with another code.
    int parseWithCode(const char *key, int code, const char *value)
    {
        ZU_ConfigureSpec r = *row(key);
        r.offset = code;
        // Both the spec copy and the code go in, so the procedure sees the changed code either
        // way; the result is 0 or -1, as in the refusal test.
        return r.customPtr->parseProc(&r, r.customPtr->clientData, (char *)value, (char *)&axes->par, code, axes);
    }

    ZQViewport *vp = nullptr;
    ZQAxes *axes = nullptr;
};

TEST_F(AxesSettings, TableAndDefaults)
{
    // The table: keys in order, 51 rows and the end row.
    const char *keys[] = {"xvisible_tics",
                          "yvisible_tics",
                          "color_labels",
                          "color_numbers",
                          "color_axes",
                          "font_labels",
                          "font_numbers",
                          "font_numbers_superscripts",
                          "linewidth_box",
                          "linewidth_time_axis",
                          "color_time_axis",
                          "linewidth_tics",
                          "linewidth_tics_small",
                          "length_tics",
                          "length_tics_small",
                          "linewidth_tics_x",
                          "linewidth_tics_x_small",
                          "length_tics_x",
                          "length_tics_x_small",
                          "linewidth_tics_y",
                          "linewidth_tics_y_small",
                          "length_tics_y",
                          "length_tics_y_small",
                          "mindx",
                          "mindy",
                          "xincrement",
                          "xincrement_small",
                          "yincrement",
                          "yincrement_small",
                          "xlabel",
                          "ylabel",
                          "xformat",
                          "yformat",
                          "axis_style",
                          "tic_style",
                          "time_format",
                          "date_format",
                          "xvisible_grids",
                          "yvisible_grids",
                          "color_grids",
                          "color_grids_small",
                          "color_grids_x",
                          "color_grids_x_small",
                          "color_grids_y",
                          "color_grids_y_small",
                          "linewidth_grids",
                          "linewidth_grids_small",
                          "linewidth_grids_x",
                          "linewidth_grids_x_small",
                          "linewidth_grids_y",
                          "linewidth_grids_y_small"};
    int n = 0;
    // The ASSERT stops the loop before keys[n] would be read past its end if the table had more
    // rows than are listed.
    for (ZU_ConfigureSpec *r = ZQAxes::configSpecs; strcmp(r->type, "end"); r++, n++) {
        ASSERT_LT(n, (int)(sizeof keys / sizeof keys[0]));
        EXPECT_STREQ(r->name, keys[n]);
    }
    EXPECT_EQ(n, 51);

    const ZqAxes &a = axes->par;
    EXPECT_EQ(axes->type_name, "ZQAxes");
    EXPECT_TRUE(vp->holdsItem(axes));
    EXPECT_EQ(a.xvisible_tics, 1);
    EXPECT_EQ(a.yvisible_tics, 1);
    EXPECT_STREQ(a.xlabel, "");
    EXPECT_STREQ(a.ylabel, "");
    EXPECT_STREQ(a.xformat, "auto");
    EXPECT_STREQ(a.yformat, "auto");
    EXPECT_STREQ(a.time_format, "%T");
    EXPECT_STREQ(a.date_format, "%G");
    EXPECT_STREQ(a.axis_style, "nsew");
    EXPECT_STREQ(a.tic_style, "nisieiwi");
    // All four tic_types bytes start at zero.
    EXPECT_EQ(memcmp(a.tic_types, "\0\0\0\0", 4), 0);
    EXPECT_EQ(a.xincrement, 0.0);
    EXPECT_EQ(a.yincrement_small, 0.0);
    EXPECT_EQ(a.linewidth_box, 1);
    EXPECT_EQ(a.linewidth_time_axis, 1);
    EXPECT_EQ(a.mindx, 200);
    EXPECT_EQ(a.mindy, 100);
    EXPECT_EQ(a.pen_style, 1);
    EXPECT_EQ(a.xvisible_grids, 0);
    EXPECT_EQ(a.yvisible_grids, 0);
    EXPECT_EQ(a.color_numbers.color, QColor("black"));
    EXPECT_EQ(a.color_time_axis.color, QColor("black"));
    EXPECT_EQ(a.font_labels.size, 16);
    EXPECT_EQ(a.font_numbers.size, 12);
    EXPECT_EQ(a.font_numbers_superscripts.size, 8);
    EXPECT_EQ(a.font_numbers.family, "Helvetica");

    // What the custom rows left after the defaults, later rows winning.
    EXPECT_EQ(print("linewidth_tics"), "1 1");
    EXPECT_EQ(print("linewidth_tics_small"), "0 0");
    EXPECT_EQ(print("length_tics"), "10.000000 10.000000");
    EXPECT_EQ(print("length_tics_small"), "5.000000 5.000000");
    EXPECT_EQ(print("color_grids"), "gray gray");
    EXPECT_EQ(print("color_grids_small"), "lightgray lightgray");
    EXPECT_EQ(print("linewidth_grids"), "1 1");
    // -1 is the same text an empty linewidth_grids value gives further down, so the small grid
    // lines start without a width.
    EXPECT_EQ(print("linewidth_grids_small"), "-1 -1");
}

TEST_F(AxesSettings, PrintTextsOfEveryCode)
{
    // Each pair gets exactly one target changed, so every code's print text shows which target it
    // reads.
    ASSERT_EQ(configure("linewidth_tics_x", "2"), 0);
    ASSERT_EQ(configure("linewidth_tics_y_small", "3"), 0);
    ASSERT_EQ(configure("linewidth_grids_y", "4"), 0);
    ASSERT_EQ(configure("length_tics_y", "7.5"), 0);
    // An empty colour prints as NULL, as code 0 of color_grids shows below.
    ASSERT_EQ(configure("color_grids_x", ""), 0);
    ASSERT_EQ(configure("color_grids_y_small", "#102030"), 0);

    struct Case {
        const char *key;
        int code;
        const char *text;
    } cases[] = {
        {"linewidth_tics", 0, "2 1"},          {"linewidth_tics", 1, "0 3"},
        {"linewidth_tics", 2, "2"},            {"linewidth_tics", 3, "0"},
        {"linewidth_tics", 4, "1"},            {"linewidth_tics", 5, "3"},
        {"linewidth_tics", 6, "1 4"},          {"linewidth_tics", 7, "-1 -1"},
        {"linewidth_tics", 8, "1"},            {"linewidth_tics", 9, "-1"},
        {"linewidth_tics", 10, "4"},           {"linewidth_tics", 11, "-1"},
        {"linewidth_tics", 12, "Illegal offset value"},
        {"length_tics", 0, "10.000000 7.500000"},
        {"length_tics", 1, "5.000000 5.000000"},
        {"length_tics", 2, "10.000000"},       {"length_tics", 4, "7.500000"},
        {"length_tics", 6, "Illegal offset value"},
        {"color_grids", 0, "NULL gray"},       {"color_grids", 1, "lightgray #102030"},
        {"color_grids", 2, "NULL"},            {"color_grids", 5, "#102030"},
        {"color_grids", 6, "Illegal offset value"},
    };
    // The key and code are added to a failure's message so that one failing row of the table can
    // be told apart from the others.
    for (const Case &c : cases) EXPECT_EQ(print(c.key, c.code), c.text) << c.key << " " << c.code;
}

TEST_F(AxesSettings, AcceptedValues)
{
    const ZqAxes &a = axes->par;
    // "0x2" is read as hex, and only the x target changes, so the y tick width keeps its default
    // 1.
    EXPECT_EQ(configure("linewidth_tics_x", "0x2"), 0);
    EXPECT_EQ(a.xtic_width, 2);
    EXPECT_EQ(a.ytic_width, 1);
    EXPECT_EQ(configure("linewidth_tics", "010"), 0);  // octal
    EXPECT_EQ(print("linewidth_tics"), "8 8");
    EXPECT_EQ(configure("linewidth_grids", ""), 0);  // empty: no major grid
    EXPECT_EQ(print("linewidth_grids"), "-1 -1");
    // Only x gets the new width; y keeps its -1, so the pair prints as "2 -1".
    EXPECT_EQ(configure("linewidth_grids_x_small", "2"), 0);
    EXPECT_EQ(print("linewidth_grids_small"), "2 -1");

    EXPECT_EQ(configure("length_tics", ""), 0);  // empty: unchanged
    EXPECT_EQ(print("length_tics"), "10.000000 10.000000");
    EXPECT_EQ(configure("length_tics_x_small", "2.5"), 0);
    EXPECT_EQ(print("length_tics_small"), "2.500000 5.000000");
    // An exponent form is accepted for lengths.
    EXPECT_EQ(configure("length_tics", "1e1"), 0);

    EXPECT_EQ(configure("color_grids", "red"), 0);
    EXPECT_EQ(a.xgrid_color.color, QColor("red"));
    EXPECT_EQ(a.ygrid_color.color, QColor("red"));
    // An empty colour leaves both targets with an invalid QColor rather than a default colour.
    EXPECT_EQ(configure("color_grids_small", ""), 0);
    EXPECT_FALSE(a.xgrid_small_color.color.isValid());
    EXPECT_FALSE(a.ygrid_small_color.color.isValid());

    // "true" is stored as 1.
    EXPECT_EQ(configure("xvisible_grids", "true"), 0);
    EXPECT_EQ(a.xvisible_grids, 1);
    EXPECT_EQ(configure("xlabel", "Distance (km)"), 0);
    EXPECT_STREQ(a.xlabel, "Distance (km)");
    // An unknown key returns 2, which is not the -1 of a refused value.
    EXPECT_EQ(configure("no_such_key", "1"), 2);
}

TEST_F(AxesSettings, RefusedValuesAndTheirMessages)
{
    const ZqAxes &a = axes->par;
    // After each refusal both targets keep their values: a refused value
    // changes nothing.
    struct Case {
        // print_key names the pair row whose text shows both targets, so a refusal on a one-target
        // key such as linewidth_tics_x is checked against both of the values it could have
        // touched.
        const char *key, *value, *messages, *print_key, *print_text;
    } cases[] = {
        {"linewidth_tics_x", "2px",
         "axes_parse_linewidth: Illegal linewidth value 2px\n"
         "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for linewidth_tics_x.\n",
         "linewidth_tics", "1 1"},
        {"linewidth_grids", "3 4",
         "axes_parse_linewidth: Illegal linewidth value 3 4\n"
         "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for linewidth_grids.\n",
         "linewidth_grids", "1 1"},
        {"linewidth_tics_small", "px",
         "axes_parse_linewidth: Illegal linewidth value px\n"
         "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for linewidth_tics_small.\n",
         "linewidth_tics_small", "0 0"},
        {"length_tics_small", "abc",
         "Illegal ticlengthidth value abc\n"
         "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for length_tics_small.\n",
         "length_tics_small", "5.000000 5.000000"},
        {"length_tics", "12mm",
         "Illegal ticlength value 12mm\n"
         "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for length_tics.\n",
         "length_tics", "10.000000 10.000000"},
        {"length_tics_y_small", "x",
         "Illegal ticlength value x\n"
         "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for length_tics_y_small.\n",
         "length_tics_small", "5.000000 5.000000"},
        {"color_grids", "nocolour",
         "ZQ_ParseColor: Cannot parse color 'nocolour'\n"
         "axes_parse_colorgrids: ZQ_ParseColor() error.\n"
         "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for color_grids.\n",
         "color_grids", "gray gray"},
    };
    for (const Case &c : cases) {
        // The key goes into a failure's message so that the row that failed is named.
        EXPECT_EQ(configure(c.key, c.value), -1) << c.key;
        // The framework adds its own lines after these.
        std::string errors = takeErrors();
        // Only a prefix the length of the expected text is compared.
        EXPECT_EQ(errors.substr(0, strlen(c.messages)), c.messages) << c.key;
        // The refused call leaves the change flag clear on its own row of the shared table.
        EXPECT_FALSE(changedFlag(c.key)) << c.key;
        EXPECT_EQ(print(c.print_key), c.print_text) << c.key;
    }
    // The failed "nocolour" left the x grid colour at its default gray as a colour value, not just
    // as print text.
    EXPECT_EQ(a.xgrid_color.color, QColor("gray"));

    // Codes outside the table (no row carries one; a copied row does).
    EXPECT_EQ(parseWithCode("linewidth_tics", 12, "1"), -1);
    EXPECT_EQ(takeErrors(), "axes_parse_linewidth: Illegal offset value\n");
    EXPECT_EQ(parseWithCode("length_tics", 6, "1"), -1);
    EXPECT_EQ(takeErrors(), "Illegal offset value\n");
    // No message is produced here, so the next takeErrors call sees only the colour error.
    EXPECT_EQ(parseWithCode("length_tics", 6, ""), 0);  // empty comes first
    EXPECT_EQ(parseWithCode("color_grids", 6, "red"), -1);
    EXPECT_EQ(takeErrors(), "axes_parse_colorgrids: Illegal offset value\n");
}

TEST_F(AxesSettings, ChangeFlags)
{
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"linewidth_tics_x_small", "3"}, {"linewidth_grids_x_small", "2"}, {"linewidth_tics", "4"},
        {"length_tics_y", "12"},         {"length_tics_small", "2"},       {"color_grids", "red"},
        {"color_grids_y_small", "blue"},
    };
    for (const Case &c : cases) {
        // The first call changes the value, so the flag is set.
        EXPECT_EQ(configure(c.key, c.value), 0);
        EXPECT_TRUE(changedFlag(c.key)) << c.key;
        // The same value again leaves the flag clear, so the flag marks a value that differs from
        // the one before, not just any call.
        EXPECT_EQ(configure(c.key, c.value), 0);
        EXPECT_FALSE(changedFlag(c.key)) << c.key << " again";
    }
    // A pair of which only the second target changes is a change too.
    EXPECT_EQ(configure("linewidth_tics_y", "9"), 0);
    EXPECT_EQ(configure("linewidth_tics", "4"), 0);
    EXPECT_TRUE(changedFlag("linewidth_tics"));
    // The same colour under another text is no change.
    EXPECT_EQ(configure("color_grids", "#ff0000"), 0);
    EXPECT_FALSE(changedFlag("color_grids"));
}

}  // namespace

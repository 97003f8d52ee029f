/*
 * Tests for ZQConfigure, which binds a spec table to a plain record. Binding the record applies
 * each row's default text through the per-type parsers, for colours, fonts and ints. Later
 * configure calls parse a key's new text into the field at the row's offset. Each call updates the
 * row's ZU_CONFIGURE_CHANGED flag in the shared table. Parse failures return -1 and queue messages
 * in the zu error log, which take_errors drains so each check sees only its own output.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <QApplication>

#include <string>

#include "ZQConfigure.h"
#include "zuerror.h"

namespace {

// Copies the queued log text, or "" when nothing is queued, then frees it and clears the register
// so later checks start empty.
std::string take_errors()
{
    char *t = zu_log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    zu_clear_register(0);
    return s;
}

struct ItemSettings {
    ZQ_Color fg;
    ZQ_Color bg;
    ZQ_Font font;
    ZQ_Font strict_font;
    int width;
};

// Each row gives the type, key, default text, byte offset into ItemSettings and flags; the "end"
// row stops scans. configure writes flags into this global table, so it is shared by every test.
ZU_ConfigureSpec item_specs[] = {
    {"color", "fg", "black", offsetof(ItemSettings, fg), 0, nullptr},
    {"color", "bg", nullptr, offsetof(ItemSettings, bg), 0, nullptr},
    {"font", "font", "courier 12", offsetof(ItemSettings, font), 0, nullptr},
    {"font", "strict_font", "times 10", offsetof(ItemSettings, strict_font), ZU_CONFIGURE_NULL_OK,
     nullptr},
    {"int", "width", "1", offsetof(ItemSettings, width), 0, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

// Scans rows up to "end"; an unknown key yields false.
bool changed(const char *key)
{
    for (ZU_ConfigureSpec *r = item_specs; strcmp(r->type, "end"); r++)
        if (!strcmp(r->name, key)) return (r->specFlags & ZU_CONFIGURE_CHANGED) != 0;
    return false;
}

class ZQConfigureTest : public ::testing::Test {
  protected:
    ItemSettings rec;
    ZQConfigure cfg;

    static void SetUpTestSuite()
    {
        // Only one application object may exist per process, so later suites reuse it.
        if (QCoreApplication::instance()) return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static because the application keeps using argc and argv for its whole lifetime.
        static int argc = 1;
        static char name[] = "zqplot_tests";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        // As the programs do once their application is made (see
        // ZQ_GraphicsServer_create): numbers in texts stay the C locale's
        // whatever locale the tests run under.
        setlocale(LC_NUMERIC, "C");
    }
    void SetUp() override
    {
        take_errors();
        // Clears any earlier errors first so the default-applying bind is checked with an empty
        // log.
        ASSERT_EQ(cfg.setConfigureSpecs(item_specs, (char *)&rec, "TestItem", this, 1), 0);
        EXPECT_EQ(take_errors(), "");
    }
};

TEST_F(ZQConfigureTest, DefaultsApplyBothTypes)
{
    EXPECT_EQ(rec.fg.spec, "black");
    EXPECT_EQ(rec.fg.color, QColor(0, 0, 0));
    EXPECT_FALSE(rec.bg.color.isValid());  // no default: no colour
    EXPECT_EQ(rec.font.family, "courier");
    EXPECT_EQ(rec.font.size, 12);
    EXPECT_EQ(rec.strict_font.family, "times");
    EXPECT_EQ(rec.width, 1);
}

TEST_F(ZQConfigureTest, ChangedFlagFollowsTheValue)
{
    EXPECT_EQ(cfg.configure("fg", "blue", NULL), 0);
    EXPECT_TRUE(changed("fg"));
    EXPECT_EQ(rec.fg.color, QColor(0, 0, 255));
    // Setting the same value again clears the flag, so it reports only the latest call.
    EXPECT_EQ(cfg.configure("fg", "blue", NULL), 0);
    EXPECT_FALSE(changed("fg"));

    EXPECT_EQ(cfg.configure("font", "courier 12 Bold", NULL), 0);
    EXPECT_TRUE(changed("font"));
    EXPECT_EQ(rec.font.weight, 75);
    EXPECT_EQ(cfg.configure("font", "courier 12 Bold", NULL), 0);
    EXPECT_FALSE(changed("font"));
    EXPECT_EQ(take_errors(), "");
}

TEST_F(ZQConfigureTest, EmptyValues)
{
    // Colours always accept an empty value: no colour.
    EXPECT_EQ(cfg.configure("fg", "", NULL), 0);
    EXPECT_TRUE(changed("fg"));
    EXPECT_FALSE(rec.fg.color.isValid());

    // A font row without the flag resets to the default font.
    EXPECT_EQ(cfg.configure("font", "", NULL), 0);
    EXPECT_TRUE(changed("font"));
    EXPECT_EQ(rec.font.is_default, 1);

    // A font row with the flag refuses it.
    EXPECT_EQ(cfg.configure("strict_font", "", NULL), -1);
    std::string errors = take_errors();
    // rfind(..., 0) == 0 checks that the log starts with this message.
    EXPECT_EQ(errors.rfind("ZQConfigure_ParseConfigValue: Cannot set ZU_CONFIGURE_NULL_OK for font value "
                           "for strict_font.\n",
                           0),
              0u)
        << errors;
    // A refused value leaves the field as it was.
    EXPECT_EQ(rec.strict_font.family, "times");
}

TEST_F(ZQConfigureTest, ParserErrorsNameTheKey)
{
    EXPECT_EQ(cfg.configure("fg", "nosuchcolour", NULL), -1);
    std::string errors = take_errors();
    EXPECT_EQ(errors.rfind("ZQ_ParseColor: Cannot parse color 'nosuchcolour'\n"
                           "ZQConfigure_ParseConfigValue: ZQ_ParseColor() error for fg.\n",
                           0),
              0u)
        << errors;

    EXPECT_EQ(cfg.configure("font", "courier 12px", NULL), -1);
    errors = take_errors();
    EXPECT_EQ(errors.rfind("ZQ_ParseFont: Unable to parse size from 'courier 12px'.\n"
                           "ZQConfigure_ParseConfigValue: ZQ_ParseFont() error for font.\n",
                           0),
              0u)
        << errors;
}

TEST(ZQConfigureParser, OtherTypesAreNotHandledHere)
{
    ZU_ConfigureSpec row = {"int", "width", "1", 0, 0, nullptr};
    int value = 5;
    char text[] = "7";
    // A return of 3 marks a row type this parser does not handle, and the target int stays 5.
    EXPECT_EQ(ZQConfigure_ParseConfigValue(&row, text, (char *)&value, nullptr), 3);
    EXPECT_EQ(value, 5);
}

} // namespace

/*
 * Tests for parsing font texts into ZQ_Font records, measuring text with them and applying them to
 * a QPainter. Each parse takes up to four blank-separated fields (family, size, weight, italic)
 * and returns 1 when the record changes, 0 when it does not and -1 on refusal; refusals queue
 * messages that take_errors drains. The fixture makes one offscreen application per suite and
 * drains the error queue before each test, so each test's expectations see only its own messages.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <string>

#include "ZQ_Font.h"
#include "ZQ_PainterSetup.h"
#include "ZUConfigure.h"
#include "zuerror.h"

namespace {

// Returns the queued error text and clears the register; a null queue reads as the empty string,
// so comparing with "" means no message was logged.
std::string take_errors()
{
    char *t = zu_log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    zu_clear_register(0);
    return s;
}

// Fonts and their metrics need a GUI application; one is made unless the
// test program has one already.
void ensure_application()
{
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps using the argc and argv it is given for its whole life;
    // locals would dangle once this function returns.
    static int argc = 1;
    static char name[] = "zqplot_tests";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // As the programs do once their application is made (see
    // ZQ_GraphicsServer_create): numbers in texts stay the C locale's
    // whatever locale the tests run under.
    setlocale(LC_NUMERIC, "C");
}

class FontTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensure_application(); }
    // Drains messages left by earlier tests so each take_errors below sees only what this test
    // logged.
    void SetUp() override { take_errors(); }
};

TEST_F(FontTest, NewRecordIsTheDefaultFont)
{
    ZQ_Font f;
    // Zero size and weight with is_default 1 mark a record never parsed, unlike the -1 that a
    // parsed text leaves for an absent field.
    EXPECT_EQ(f.size, 0);
    EXPECT_EQ(f.weight, 0);
    EXPECT_EQ(f.italic, 0);
    EXPECT_EQ(f.is_default, 1);
    EXPECT_TRUE(f.spec.isEmpty());
    EXPECT_TRUE(f.family.isEmpty());
}

TEST_F(FontTest, FamilyAloneThenSameTextAgain)
{
    ZQ_Font f;
    EXPECT_EQ(ZQ_ParseFont("courier", f), 1);
    EXPECT_EQ(f.family, "courier");
    EXPECT_EQ(f.size, -1);
    EXPECT_EQ(f.weight, -1);
    EXPECT_EQ(f.italic, 0);
    EXPECT_EQ(f.is_default, 0);
    EXPECT_EQ(f.spec, "courier");
    EXPECT_EQ(f.font.family(), "courier");

    // The same text again reports no change with 0, and the spec comes back empty while is_default
    // stays 0.
    EXPECT_EQ(ZQ_ParseFont("courier", f), 0);
    EXPECT_TRUE(f.spec.isEmpty());
    EXPECT_EQ(f.is_default, 0);
    EXPECT_EQ(take_errors(), "");
}

TEST_F(FontTest, FieldTable)
{
    // The weight names map to Qt's numbers, for example Bold to 75 and DemiBold to 63. Sizes read
    // like C integers with base prefixes, so "010" is 8 and "0x10" is 16, and the italic field
    // goes through the boolean parser, where "t" and "yes" are true.
    struct Case {
        const char *text;
        int size, weight, italic;
    } cases[] = {
        {"courier 12 Bold yes", 12, 75, 1},
        {"courier 12 Light", 12, 25, 0},
        {"courier 12 Normal off", 12, 50, 0},
        {"courier 12 DemiBold", 12, 63, 0},
        {"courier 12 Black t", 12, 87, 1},
        // Only the exact names are known; a word without digits reads 0.
        {"courier 12 bold", 12, 0, 0},
        {"courier 12 40", 12, 40, 0},
        {"courier abc", 0, -1, 0},
        {"courier 010", 8, -1, 0},
        {"courier 0x10", 16, -1, 0},
        // Runs of blanks, tabs included, separate like one blank.
        {"  courier   14 \t Bold  ", 14, 75, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        ZQ_Font f;
        ASSERT_EQ(ZQ_ParseFont(k.text, f), 1);
        EXPECT_EQ(f.family, "courier");
        EXPECT_EQ(f.size, k.size);
        EXPECT_EQ(f.weight, k.weight);
        EXPECT_EQ(f.italic, k.italic);
        EXPECT_EQ(f.spec, k.text);
        EXPECT_EQ(f.font.italic(), k.italic == 1);
        // A size of 0 or -1 means the field read no digits or was absent, so the QFont's pixel
        // size is compared only for a positive size.
        if (k.size > 0) {
            EXPECT_EQ(f.font.pixelSize(), k.size);
        }
        if (k.weight >= 0) {
            EXPECT_EQ(f.font.weight(), k.weight);
        }
        EXPECT_EQ(take_errors(), "");
    }
}

TEST_F(FontTest, BadTextsFailWithTheirMessageAndKeepTheFont)
{
    struct Case {
        const char *text;
        const char *errors;
    } cases[] = {
        {"courier 12 75x", "ZQ_ParseFont: Unable to parse weight from 'courier 12 75x'.\n"},
        {"courier 12px", "ZQ_ParseFont: Unable to parse size from 'courier 12px'.\n"},
        {"a b c d e", "ZQ_ParseFont: Too many fields in font 'a b c d e'\n"},
        {"courier 12 Bold YES",
         "ZU_ParseBoolean: Unrecognized value 'YES'\n"
         "ZQ_ParseFont: Unable to parse italic from 'courier 12 Bold YES'.\n"},
    };
    // Each refusal starts from a parsed "times 10 Bold" to show that -1 keeps every field of the
    // earlier font and clears only the spec. "YES" fails because the boolean parser is
    // case-sensitive, and both parsers' messages queue in that order.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        ZQ_Font f;
        ASSERT_EQ(ZQ_ParseFont("times 10 Bold", f), 1);
        EXPECT_EQ(ZQ_ParseFont(k.text, f), -1);
        EXPECT_EQ(take_errors(), k.errors);
        EXPECT_EQ(f.family, "times");
        EXPECT_EQ(f.size, 10);
        EXPECT_EQ(f.weight, 75);
        EXPECT_EQ(f.is_default, 0);
        EXPECT_TRUE(f.spec.isEmpty());
    }
}

// A parameter file's size and weight are read as before (no digits is 0,
// a leading 0 is octal); a script's are the whole numbers they write, and
// a refused one is named with the key, the font and why.
TEST_F(FontTest, AScriptsSizeAndWeightAreReadExactly)
{
    struct Case {
        const char *text;
        // -2 in either column means that mode must refuse the text with -1. For example, "Sans 010
        // Bold" reads size 8 from a file but 10 from a script, and "Sans 12.5" is refused by both.
        int file_size, file_weight;  // -2: refused from a file
        int size, weight;            // -2: refused from a script
        const char *refused;
    };
    const Case cases[] = {
        {"Sans 12 50", 12, 50, 12, 50, nullptr},
        {"Sans 12.0 50.0", -2, -2, 12, 50, nullptr},
        {"Sans 1e1", -2, -2, 10, -1, nullptr},
        {"Sans 010 Bold", 8, QFont::Bold, 10, QFont::Bold, nullptr},
        {"Sans 0x10", 16, -1, 16, -1, nullptr},
        {"Sans abc", 0, -1, -2, -2, "its size 'abc' is not a number"},
        {"Sans 12.5", -2, -2, -2, -2, "its size '12.5' is not a whole number"},
        {"Sans 12 nan", 12, 0, -2, -2, "its weight 'nan' is not a finite number"},
        {"Sans 12 0x1p3", -2, -2, -2, -2, "its weight '0x1p3' is not a number"},
        {"Sans 1e+16", -2, -2, -2, -2, "its size '1e+16' is outside -2147483648 to 2147483647"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        for (bool script : {false, true}) {
            // The flag chooses script reading for the parse made while this object lives; each
            // text is parsed once in each mode.
            ZU_ExactValues values(script);
            ZQ_Font font;
            const int rc = ZQ_ParseFont(c.text, font, "font");
            const std::string err = take_errors();
            const int size = script ? c.size : c.file_size, weight = script ? c.weight : c.file_weight;
            if (size == -2) {
                EXPECT_EQ(rc, -1) << script;
                // A refused script text must produce a line naming the whole text, the key "font"
                // passed to ZQ_ParseFont, and the reason. File mode must not use that ": its"
                // wording.
                if (script)
                    EXPECT_NE(err.find(std::string("\nZQ_ParseFont: '") + c.text + "' for font: " + c.refused + ".\n"),
                              std::string::npos)
                        << err;
                else
                    EXPECT_EQ(err.find(": its "), std::string::npos) << err;
                continue;
            }
            EXPECT_EQ(rc, 1) << script;
            EXPECT_EQ(err, "");
            EXPECT_EQ(font.size, size) << script;
            EXPECT_EQ(font.weight, weight) << script;
        }
    }
}

TEST_F(FontTest, EmptyTextMakesTheDefaultFont)
{
    ZQ_Font f;
    // The empty text on a record that is already default changes nothing, so it returns 0.
    EXPECT_EQ(ZQ_ParseFont("", f), 0);  // was the default already
    ASSERT_EQ(ZQ_ParseFont("courier 12", f), 1);
    EXPECT_EQ(ZQ_ParseFont("", f), 1);
    EXPECT_EQ(f.is_default, 1);
    EXPECT_TRUE(f.family.isEmpty());
    EXPECT_TRUE(f.spec.isEmpty());
    // Resetting to the default keeps the old size field but replaces the QFont with Qt's default
    // font.
    EXPECT_EQ(f.size, 12);  // kept
    EXPECT_EQ(f.font, QFont());
    EXPECT_EQ(ZQ_ParseFont("", f), 0);

    // Blanks alone name no family and read like the empty text.
    ASSERT_EQ(ZQ_ParseFont("courier 12", f), 1);
    EXPECT_EQ(ZQ_ParseFont(" \t ", f), 1);
    EXPECT_EQ(f.is_default, 1);
    EXPECT_TRUE(f.family.isEmpty());
    // The same family after a reset is a change again.
    EXPECT_EQ(ZQ_ParseFont("courier 12", f), 1);
}

TEST_F(FontTest, MetricsOfDefaultAndOwnFonts)
{
    int w = -1, h = -1, a = -1, d = -1;
    ZQ_Font f;
    // A default font measures nothing: every output becomes 0 and the call returns 0. A null font
    // zeroes them too, which the sum of the four -1 starts checks.
    EXPECT_EQ(ZQ_get_fontmetrics(&f, "some text", &w, &h, &a, &d), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(d, 0);
    w = h = a = d = -1;
    ZQ_get_fontmetrics(nullptr, "some text", &w, &h, &a, &d);
    EXPECT_EQ(w + h + a + d, 0);

    ASSERT_EQ(ZQ_ParseFont("sans 20", f), 1);
    int w1, w2;
    ZQ_get_fontmetrics(&f, "W", &w1, &h, &a, &d);
    ZQ_get_fontmetrics(&f, "WWWW", &w2, &h, &a, &d);
    EXPECT_GT(w1, 0);
    EXPECT_GT(w2, w1);
    EXPECT_GT(h, 10);
    EXPECT_GT(a, 0);
    EXPECT_GE(d, 0);
    // Ascent and descent must equal Qt's own metrics for the parsed QFont.
    QFontMetrics reference(f.font);
    EXPECT_EQ(a, reference.ascent());
    EXPECT_EQ(d, reference.descent());
}

TEST_F(FontTest, TextSetupTakesOwnFontsOnly)
{
    QImage image(10, 10, QImage::Format_ARGB32);
    QPainter p(&image);
    QFont before = p.font();

    ZQ_Color red;
    ZQ_ParseColor("red", red);
    ZQ_Font def;
    // With a colour set, the pen takes it, but a default font leaves the painter's font as it was.
    ZQ_setup_text(&p, &red, &def);
    EXPECT_EQ(p.pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(p.font(), before);

    ZQ_Font own;
    ZQ_ParseFont("serif 17 Bold", own);
    ZQ_Color unset;
    ZQ_setup_text(&p, &unset, &own);  // no colour: no pen, font untouched
    EXPECT_EQ(p.pen().style(), Qt::NoPen);
    EXPECT_EQ(p.font(), before);

    ZQ_setup_text(&p, &red, &own);
    EXPECT_EQ(p.font().pixelSize(), 17);
    EXPECT_EQ(p.font().weight(), 75);
    // A null font keeps whatever font the painter already had, and a null colour clears the pen
    // just as an unset one does.
    ZQ_setup_text(&p, &red, nullptr);
    EXPECT_EQ(p.font().pixelSize(), 17);
    ZQ_setup_text(&p, nullptr, nullptr);
    EXPECT_EQ(p.pen().style(), Qt::NoPen);
}

} // namespace

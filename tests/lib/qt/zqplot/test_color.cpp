/*
 * Tests for colour handling: ZQ_ParseColor turns text (a name, a hex form or "h,s,l[,a]" numbers)
 * into a ZQ_Color's spec and QColor, returning 1 when the colour changed, 0 when the text matches
 * the current spec, and -1 on failure with a message queued. ZQ_CopyColor and ZQ_ClearColor copy
 * and unset colours. The ZQ_setup_* helpers prepare a QPainter's pen or brush, which is checked by
 * drawing on a white image and reading pixels. take_errors drains the error queue so each check
 * sees only the messages of its own calls.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <QImage>
#include <QPainter>

#include <string>

#include "ZQ_Color.h"
#include "ZQ_PainterSetup.h"
#include "ZQ_Strcmp.h"
#include "ZUConfigure.h"
#include "zuerror.h"

namespace {

// Returns the queued error text, or "" when there is none, and then clears the queue; tests call
// it first to throw away messages left by earlier tests.
std::string take_errors()
{
    char *t = zu_log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    zu_clear_register(0);
    return s;
}

// Builds an expected colour from fractions (hue 0..1 rather than degrees) through the same float
// HSL setter, so expected and parsed colours round alike.
QColor hsl(double h, double s, double l, double a = 1.0)
{
    QColor c;
    c.setHslF((float)h, (float)s, (float)l, (float)a);
    return c;
}

// Empty and null texts both count as unset and compare equal; empty against any text gives 1 in
// either order. Otherwise the order is case-sensitive: 'R' (0x52) sorts before 'r' (0x72), so
// "Red" < "red".
TEST(ZQStrcmp, EmptyTextsMeanUnset)
{
    EXPECT_EQ(ZQ_Strcmp("", ""), 0);
    EXPECT_EQ(ZQ_Strcmp(QString(), ""), 0);
    EXPECT_EQ(ZQ_Strcmp("", "a"), 1);
    EXPECT_EQ(ZQ_Strcmp("a", ""), 1);
    EXPECT_EQ(ZQ_Strcmp("red", "red"), 0);
    EXPECT_LT(ZQ_Strcmp("Red", "red"), 0);
    EXPECT_GT(ZQ_Strcmp("red", "Red"), 0);
}

TEST(ZQParseColor, SameTextIsNoChangeAndEmptyUnsets)
{
    take_errors();
    ZQ_Color c;
    EXPECT_TRUE(c.spec.isEmpty());
    EXPECT_FALSE(c.color.isValid());

    EXPECT_EQ(ZQ_ParseColor("red", c), 1);
    EXPECT_EQ(c.spec, "red");
    EXPECT_EQ(c.color, QColor(255, 0, 0));
    // The unchanged text returns 0, so callers can skip a redraw.
    EXPECT_EQ(ZQ_ParseColor("red", c), 0);
    EXPECT_EQ(ZQ_ParseColor("", c), 1);
    EXPECT_TRUE(c.spec.isEmpty());
    EXPECT_FALSE(c.color.isValid());
    EXPECT_EQ(ZQ_ParseColor("", c), 0);
    EXPECT_EQ(take_errors(), "");
}

// Hue is in degrees and wraps: 480-360 = 120 gives 1/3, and -240+360 = 120 gives 1/3. Out-of-range
// fractions clamp, so "60,-1,2,7" gives s=0, l=1, a=1. 360 and 720 are expected as hue 1.0, not 0.
TEST(ZQParseColor, HueSaturationLightnessTexts)
{
    struct Case {
        const char *text;
        QColor expected;
    } cases[] = {
        {"120,1,0.5", hsl(1.0 / 3.0, 1, 0.5)},
        {"480,1,0.5", hsl(1.0 / 3.0, 1, 0.5)},
        {"-240,2,0.5", hsl(1.0 / 3.0, 1, 0.5)},
        {"0,0,0,0.5", hsl(0, 0, 0, 0.5)},
        {"-90,1,0.5", hsl(0.75, 1, 0.5)},
        {"360,1,0.5", hsl(1.0, 1, 0.5)},
        {"720,1,0.5", hsl(1.0, 1, 0.5)},
        {"60,-1,2,7", hsl(1.0 / 6.0, 0, 1, 1)},
        {" 240 , 0.5 , 0.25 ", hsl(2.0 / 3.0, 0.5, 0.25)},
        // A huge hue wraps in one step instead of looping for ages.
        {"1e300,1,0.5", hsl(fmod(1e300, 360.0) / 360.0, 1, 0.5)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        ZQ_Color c;
        ASSERT_EQ(ZQ_ParseColor(k.text, c), 1);
        EXPECT_EQ(c.spec, k.text);
        ASSERT_TRUE(c.color.isValid());
        // The whole ARGB value is compared, so alpha clamping is checked as well.
        EXPECT_EQ(c.color.rgba(), k.expected.rgba());
    }

    // The text read as hue 1/3 at full saturation is pure green.
    ZQ_Color green;
    ZQ_ParseColor("120,1,0.5", green);
    EXPECT_NEAR(green.color.hslHueF(), 1.0 / 3.0, 1e-4);
    EXPECT_EQ(green.color.hslSaturationF(), 1.0);
    EXPECT_EQ(green.color.rgb(), QColor(0, 255, 0).rgb());
    ZQ_Color half;
    ZQ_ParseColor("0,0,0,0.5", half);
    EXPECT_EQ(half.color.rgb(), QColor(0, 0, 0).rgb());
    EXPECT_NEAR(half.color.alphaF(), 0.5, 1.0 / 255);
}

TEST(ZQParseColor, NamesAndHexForms)
{
    ZQ_Color c;
    EXPECT_EQ(ZQ_ParseColor("#ff0000", c), 1);
    EXPECT_EQ(c.color, QColor(255, 0, 0));
    EXPECT_EQ(ZQ_ParseColor("steelblue", c), 1);
    EXPECT_EQ(c.color, QColor(70, 130, 180));
    EXPECT_EQ(ZQ_ParseColor("#80ff0000", c), 1);
    EXPECT_EQ(c.color.alpha(), 0x80);
}

TEST(ZQParseColor, BadTextsFailAndLeaveTheColourUnset)
{
    const char *bad[] = {"120,,0.5", "a,b,c", "1,2", "1,2,3,4,5", "nosuchcolour",
                         // Not numbers: no colour, and no endless hue loop.
                         "inf,1,0.5", "nan,1,0.5", "120,nan,0.5", "120,1,0.5,-inf"};
    take_errors();
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        ZQ_Color c;
        // Parsing "blue" first shows that a failure unsets a colour that was already set, instead
        // of keeping it.
        ZQ_ParseColor("blue", c);
        EXPECT_EQ(ZQ_ParseColor(text, c), -1);
        EXPECT_EQ(take_errors(), std::string("ZQ_ParseColor: Cannot parse color '") + text + "'\n");
        EXPECT_TRUE(c.spec.isEmpty());
        EXPECT_FALSE(c.color.isValid());
        // The same bad text again is parsed again and fails again.
        EXPECT_EQ(ZQ_ParseColor(text, c), -1);
        take_errors();
    }
}

// A parameter file's "h,s,l" numbers are read up to their first character
// that is no number; a script's are the whole numbers they write, and a
// refused one is named with the key, the colour and why.
TEST(ZQParseColor, AScriptsNumbersAreReadExactly)
{
    struct Case {
        const char *text;
        bool file;           // taken from a parameter file
        const char *refused; // the line for a script's, or null when taken
    };
    const Case cases[] = {
        {"120,1,0.5", true, nullptr},
        {"120.0,1e0,5e-1", true, nullptr},
        {"-0.0,1,0.5,1", true, nullptr},
        {"0x10,1,0.5", true, nullptr},
        {"12abc,1,0.5", true, "its hue '12abc' has other characters after its number"},
        {"0x1p3,1,0.5", true, "its hue '0x1p3' is not a number"},
        {"120,1 ,0.5", true, "its saturation '1 ' has other characters after its number"},
        {"120,1,0.5x", true, "its lightness '0.5x' has other characters after its number"},
        {"120,1,0.5,1e", true, "its alpha '1e' has other characters after its number"},
        {"120,1,nan", false, "its lightness 'nan' is not a finite number"},
        {"120,,0.5", false, "its saturation '' is not a number"},
    };
    // Each text is parsed twice: once plainly, as a file's, and once with a ZU_ExactValues alive,
    // as a script's. For example, "0x1p3" is taken from a file but refused from a script.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        take_errors();
        ZQ_Color file;
        // For a file's text, success is any rc >= 0, and any failure message must not carry an ":
        // its " reason.
        EXPECT_EQ(ZQ_ParseColor(c.text, file, "fill") >= 0, c.file);
        EXPECT_EQ(take_errors().find(": its "), std::string::npos) << "no reason given for a file's";
        ZU_ExactValues exact;
        ZQ_Color script;
        const int rc = ZQ_ParseColor(c.text, script, "fill");
        const std::string err = take_errors();
        if (c.refused == nullptr) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(err, "");
            EXPECT_EQ(script.color, file.color);
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_FALSE(script.color.isValid());
        // A refused script text gives two lines: the generic one, then one naming the text, the
        // key "fill" and the reason.
        EXPECT_EQ(err, std::string("ZQ_ParseColor: Cannot parse color '") + c.text + "'\nZQ_ParseColor: '" + c.text +
                           "' for fill: " + c.refused + ".\n");
    }
}

TEST(ZQColor, ClearAndCopy)
{
    ZQ_Color a, b;
    ZQ_ParseColor("red", a);
    ZQ_CopyColor(a, b);
    EXPECT_EQ(b.spec, "red");
    EXPECT_EQ(b.color, QColor(255, 0, 0));

    // Same valid text on both sides: the destination is left as it is.
    b.color = QColor(1, 2, 3);
    ZQ_CopyColor(a, b);
    EXPECT_EQ(b.color, QColor(1, 2, 3));

    // An unset source unsets the destination.
    ZQ_Color none;
    // Copying an unset source unsets the destination instead of leaving its old colour.
    ZQ_CopyColor(none, b);
    EXPECT_TRUE(b.spec.isEmpty());
    EXPECT_FALSE(b.color.isValid());

    ZQ_ClearColor(a);
    EXPECT_TRUE(a.spec.isEmpty());
    EXPECT_FALSE(a.color.isValid());
}

// Pixel of an image after drawing on white with a prepared painter.
class PainterSetupTest : public ::testing::Test {
  protected:
    // A 40x40 image, repainted white before every test, so any non-white pixel comes from the
    // drawing under test.
    QImage image{40, 40, QImage::Format_ARGB32};
    void SetUp() override { image.fill(Qt::white); }
};

TEST_F(PainterSetupTest, LineUsesColourWidthAndStylesOrNoPen)
{
    ZQ_Color red;
    ZQ_ParseColor("red", red);
    QPainter p(&image);
    p.setBrush(Qt::blue);
    // This sets the pen's colour, width, style and join only; the blue brush set earlier must
    // survive.
    ZQ_setup_line(&p, &red, 5, Qt::DashLine, Qt::RoundJoin);
    EXPECT_EQ(p.pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(p.pen().width(), 5);
    EXPECT_EQ(p.pen().style(), Qt::DashLine);
    EXPECT_EQ(p.pen().joinStyle(), Qt::RoundJoin);
    EXPECT_EQ(p.brush().color(), QColor(Qt::blue));  // the brush is not touched

    ZQ_setup_line(&p, &red, 3, Qt::SolidLine, Qt::MiterJoin);
    p.drawLine(0, 10, 39, 10);
    ZQ_Color unset;
    // An unset colour and a null pointer both give NoPen, so the line at y=30 leaves white pixels.
    ZQ_setup_line(&p, &unset, 3, Qt::SolidLine, Qt::MiterJoin);
    EXPECT_EQ(p.pen().style(), Qt::NoPen);
    p.drawLine(0, 30, 39, 30);
    ZQ_setup_line(&p, nullptr, 3, Qt::SolidLine, Qt::MiterJoin);
    EXPECT_EQ(p.pen().style(), Qt::NoPen);
    p.end();
    EXPECT_EQ(image.pixel(20, 10), qRgb(255, 0, 0));
    // A 3-pixel line centred on y=10 also covers y=11.
    EXPECT_EQ(image.pixel(20, 11), qRgb(255, 0, 0));  // width 3
    EXPECT_EQ(image.pixel(20, 30), qRgb(255, 255, 255));
}

TEST_F(PainterSetupTest, FillIsSolidBrushWithoutPen)
{
    ZQ_Color green;
    ZQ_ParseColor("#00ff00", green);
    QPainter p(&image);
    p.setPen(Qt::black);
    // A fill sets a solid brush and removes the pen, so the black pen set earlier draws no
    // outline.
    ZQ_setup_fill(&p, &green);
    EXPECT_EQ(p.pen().style(), Qt::NoPen);
    EXPECT_EQ(p.brush().style(), Qt::SolidPattern);
    p.drawRect(5, 5, 10, 10);
    // A null colour gives NoBrush as well as NoPen, so the second rectangle leaves the image
    // white.
    ZQ_setup_fill(&p, nullptr);
    EXPECT_EQ(p.pen().style(), Qt::NoPen);
    EXPECT_EQ(p.brush().style(), Qt::NoBrush);
    p.drawRect(20, 20, 10, 10);
    p.end();
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 255, 0));  // no outline drawn
    EXPECT_EQ(image.pixel(10, 10), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(20, 20), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(25, 25), qRgb(255, 255, 255));
}

} // namespace

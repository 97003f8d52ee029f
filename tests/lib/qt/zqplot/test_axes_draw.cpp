// What an axes item draws: number label texts and their places, ticks,
// grids and frame lines, read through a recording paint device; log, time
// and map axes; and a rendered image of default axes checked by pixels.

#include <math.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQAxes.h"
#include "ZQViewport.h"
#include "basekit.h"
#include "support_recording.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// Plot box of the fixture: margins 60 left, 40 right, 50 bottom and top.
const int kLeft = 60, kRight = 40, kBottom = 50, kTop = 50;

// A drawn text with what the tests compare: where its box's centre and
// edges are, from the font it was drawn in.
struct Label {
    std::string text;
    double x;         // baseline start
    double baseline;  // baseline y
    double width;     // width as drawn (the advance)
    double tight;     // tightBoundingRect height
    int pixel_size;
    QColor color;
    QTransform transform;
    double centre() const { return x + width / 2; }
    double right() const { return x + width; }
};

class AxesDraw : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        takeErrors();
        vp = new ZQViewport(nullptr, 0, 0);
        axes = new ZQAxes(vp);
        box(600, 400);
        bounds("0", "10", "0", "10");
    }
    void TearDown() override
    {
        delete axes;
        delete vp;
        EXPECT_EQ(takeErrors(), "");
    }

    void vpset(const char *key, const char *value) { ASSERT_EQ(vp->configure(key, value, (char *)NULL), 0) << key; }
    void set(const char *key, const char *value) { ASSERT_EQ(axes->configure(key, value, (char *)NULL), 0) << key; }
    // A plot box of w x h pixels inside the fixed margins.
    void box(int w, int h)
    {
        char text[32];
        snprintf(text, sizeof text, "%d", w + kLeft + kRight);
        vpset("width", text);
        snprintf(text, sizeof text, "%d", h + kBottom + kTop);
        vpset("height", text);
        vpset("mleft", "60");
        vpset("mright", "40");
        vpset("mbottom", "50");
        vpset("mtop", "50");
        width = w;
        height = h;
    }
    void bounds(const char *xl, const char *xr, const char *yb, const char *yt)
    {
        vpset("xleft", xl);
        vpset("xright", xr);
        vpset("ybottom", yb);
        vpset("ytop", yt);
    }

    // Draws the axes on a recording device of the viewport's size.
    int record()
    {
        vp->setScales();
        device.reset(new RecordingDevice(vp->par.display_width, vp->par.display_height));
        QPainter painter(device.get());
        int result = axes->draw(&painter);
        painter.end();
        labels.clear();
        for (const RecordingEngine::Text &t : device->engine()->texts) {
            QFontMetrics metrics(t.font);
            labels.push_back({t.text.toStdString(), t.position.x(), t.position.y(),
                              std::round(QFontMetricsF(t.font).horizontalAdvance(t.text)),
                              (double)metrics.tightBoundingRect(t.text).height(), t.font.pixelSize(),
                              t.pen.color(), t.transform});
        }
        return result;
    }
    const std::vector<RecordingEngine::Line> &lines() { return device->engine()->lines; }

    // Pixel x of an x fraction, pixel y of a y fraction.
    double px(double f) const { return kLeft + f * width; }
    double py(double f) const { return kTop + height - f * height; }
    double bottomEdge() const { return kTop + height; }

    // Texts under the plot box (x numbers; the lowest y number reaches
    // a little under the box) and left of it (y numbers).
    std::vector<Label> below() const
    {
        std::vector<Label> out;
        for (const Label &l : labels)
            if (l.baseline > bottomEdge() + 6 && l.transform.isIdentity() && l.text != " ") out.push_back(l);
        return out;
    }
    std::vector<Label> leftOf() const
    {
        std::vector<Label> out;
        for (const Label &l : labels)
            if (l.right() < kLeft && l.baseline <= bottomEdge() + 20 && l.transform.isIdentity()) out.push_back(l);
        return out;
    }
    static std::vector<std::string> texts(const std::vector<Label> &ls)
    {
        std::vector<std::string> out;
        for (const Label &l : ls) out.push_back(l.text);
        return out;
    }

    // Distinct positions of vertical (x) or horizontal (y) lines of a
    // colour, optionally only those touching a pixel row or column.
    std::set<long> verticalLines(QColor color, double y_touch = NAN)
    {
        std::set<long> xs;
        for (const RecordingEngine::Line &l : lines()) {
            if (l.pen.style() == Qt::NoPen || l.pen.color() != color) continue;
            if (fabs(l.line.x1() - l.line.x2()) > 1e-9) continue;
            if (!std::isnan(y_touch) &&
                !(std::min(l.line.y1(), l.line.y2()) <= y_touch && std::max(l.line.y1(), l.line.y2()) >= y_touch))
                continue;
            xs.insert(lround(l.line.x1() * 100));
        }
        return xs;
    }
    std::set<long> horizontalLines(QColor color)
    {
        std::set<long> ys;
        for (const RecordingEngine::Line &l : lines())
            if (l.pen.style() != Qt::NoPen && l.pen.color() == color && fabs(l.line.y1() - l.line.y2()) < 1e-9)
                ys.insert(lround(l.line.y1() * 100));
        return ys;
    }
    static std::set<long> hundredths(std::vector<double> values)
    {
        std::set<long> out;
        for (double v : values) out.insert(lround(v * 100));
        return out;
    }

    ZQViewport *vp = nullptr;
    ZQAxes *axes = nullptr;
    int width = 0, height = 0;
    std::unique_ptr<RecordingDevice> device;
    std::vector<Label> labels;
};

using Texts = std::vector<std::string>;

TEST_F(AxesDraw, DefaultNumbersAndTheirPlaces)
{
    ASSERT_EQ(record(), 1);
    std::vector<Label> x = below();
    ASSERT_EQ(texts(x), (Texts{"0", "2.5", "5", "7.5", "10"}));
    for (size_t i = 0; i < x.size(); i++) {
        // Centred 8 pixels under the box ("n" justification at bottom-8):
        // the top of the text's tight box on that line.
        EXPECT_NEAR(x[i].centre(), px(0.25 * i), 1.0) << x[i].text;
        EXPECT_NEAR(x[i].baseline, bottomEdge() + 8 + x[i].tight, 1.0) << x[i].text;
        EXPECT_EQ(x[i].pixel_size, 12);
        EXPECT_EQ(x[i].color, QColor("black"));
    }
    // 400 pixels at mindy 100: 4 spacings, step 1.
    std::vector<Label> y = leftOf();
    ASSERT_EQ(texts(y), (Texts{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    for (size_t i = 0; i < y.size(); i++) {
        EXPECT_NEAR(y[i].right(), kLeft - 8, 1.0) << y[i].text;
        EXPECT_NEAR(y[i].baseline - y[i].tight / 2, py(0.1 * i), 1.0) << y[i].text;
    }

    // Gray major grid at the numbers, black frame on four sides, black
    // ticks: majors at the numbers, minors every 0.5 (x) and 0.1 (y).
    QColor gray("gray"), black("black");
    EXPECT_EQ(verticalLines(gray), hundredths({px(0), px(0.25), px(0.5), px(0.75), px(1)}));
    EXPECT_EQ(horizontalLines(gray).size(), 11u);
    std::set<long> bottom_ticks = verticalLines(black, bottomEdge() - 3);
    EXPECT_EQ(bottom_ticks.size(), 21u + 2u);  // 0, 0.5 .. 10, and the two frame sides
    std::set<long> top_ticks = verticalLines(black, kTop + 7);
    std::set<long> majors = hundredths({px(0), px(0.25), px(0.5), px(0.75), px(1)});
    std::set<long> frame = hundredths({kLeft - 0.5, kLeft + width + 0.5});
    std::set<long> expected_top = majors;
    expected_top.insert(frame.begin(), frame.end());
    EXPECT_EQ(top_ticks, expected_top) << "only major ticks reach 7 pixels into the box";
    EXPECT_EQ(memcmp(axes->par.tic_types, "iiii", 4), 0);
}

TEST_F(AxesDraw, StepsFollowTheBoxAndTheIncrements)
{
    struct Case {
        const char *what;
        int width;
        const char *xincrement, *mindx;
        Texts numbers;
        int minor_ticks;  // distinct minor tick positions on the bottom edge
    } cases[] = {
        {"800 pixels: step 1, minor 0.1", 800, "0", "200",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 101},
        {"xincrement 5 stays, minors 0.5", 600, "5", "200", {"0", "5", "10"}, 21},
        {"xincrement 0.01 gives way to 2.5", 600, "0.01", "200", {"0", "2.5", "5", "7.5", "10"}, 21},
        {"150 pixels: nothing", 150, "0", "200", {}, 0},
        {"150 pixels at mindx 50", 150, "0", "50", {"0", "2.5", "5", "7.5", "10"}, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        box(c.width, 400);
        set("xincrement", c.xincrement);
        set("mindx", c.mindx);
        ASSERT_EQ(record(), 1);
        EXPECT_EQ(texts(below()), c.numbers);
        // Minor ticks are 5 pixels long: those that reach 3 pixels up but
        // not 7, on the bottom edge.
        std::set<long> reach3 = verticalLines(QColor("black"), bottomEdge() - 3);
        std::set<long> reach7 = verticalLines(QColor("black"), bottomEdge() - 7);
        size_t minors = 0;
        for (long x : reach3) minors += reach7.count(x) ? 0 : 1;
        size_t majors = c.numbers.size();
        EXPECT_EQ(minors + majors, (size_t)c.minor_ticks) << "minor and major tick positions";
        EXPECT_EQ(verticalLines(QColor("gray")).size(), c.numbers.size());
    }
}

TEST_F(AxesDraw, LogarithmicAxesGiveExponents)
{
    vpset("xmode", "log");
    bounds("1", "1000", "0", "10");
    ASSERT_EQ(record(), 1);
    std::vector<Label> x = below();
    std::vector<Label> tens, exponents;
    for (const Label &l : x) (l.pixel_size == 12 ? tens : exponents).push_back(l);
    ASSERT_EQ(texts(tens), (Texts{"10", "10", "10", "10"}));
    ASSERT_EQ(texts(exponents), (Texts{"0", "1", "2", "3"}));
    QFontMetrics number_font(axes->par.font_numbers.font);
    int W = number_font.boundingRect("10").width(), A = number_font.ascent();
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(tens[k].centre(), px(k / 3.0), 1.0);
        EXPECT_EQ(exponents[k].pixel_size, 8);
        // Bottom-left of the exponent at 0.7 of the width of "10" right of
        // the decade, 0.2 of its ascent under bottom-10.
        EXPECT_NEAR(exponents[k].x, px(k / 3.0) + 0.7 * W, 1.0);
        EXPECT_NEAR(exponents[k].baseline, bottomEdge() + 10 + 0.2 * A, 1.0);
    }
    // Minor ticks at 1..9 of every decade in the box, decades included:
    // 9 + 9 + 9 + 1 positions on the bottom edge (and the frame sides).
    EXPECT_EQ(verticalLines(QColor("black"), bottomEdge() - 3).size(), 28u + 2u);
    EXPECT_EQ(verticalLines(QColor("gray")).size(), 4u);

    // A decreasing log axis: the walk goes down from 0.05 and ends at
    // 0.0001.
    bounds("0.05", "0.0001", "0", "10");
    ASSERT_EQ(record(), 1);
    exponents.clear();
    for (const Label &l : below())
        if (l.pixel_size == 8) exponents.push_back(l);
    EXPECT_EQ(texts(exponents), (Texts{"-2", "-3", "-4"}));
    double l = log10(0.05), s = 1 / (log10(0.0001) - l);
    EXPECT_EQ(verticalLines(QColor("gray")), hundredths({px((-2 - l) * s), px((-3 - l) * s), px((-4 - l) * s)}));

    // A log y axis: "10" right-aligned 18 pixels left of the box.
    vpset("xmode", "lin");
    vpset("ymode", "log");
    bounds("0", "10", "0.1", "100");
    ASSERT_EQ(record(), 1);
    tens.clear();
    exponents.clear();
    for (const Label &lb : labels) {
        if (lb.right() >= kLeft) continue;
        (lb.pixel_size == 12 ? tens : exponents).push_back(lb);
    }
    EXPECT_EQ(texts(tens), (Texts{"10", "10", "10", "10"}));
    EXPECT_EQ(texts(exponents), (Texts{"-1", "0", "1", "2"}));
    for (const Label &t : tens) EXPECT_NEAR(t.right(), kLeft - 18, 1.0);
    for (const Label &e : exponents) EXPECT_NEAR(e.x, kLeft - 18 + 0.2 * W, 1.0);
}

TEST_F(AxesDraw, TickStylesMoveTheNumbers)
{
    struct Case {
        const char *tic_style;
        const char *types;  // west, north, east, south
        double offset;      // of the x numbers under the box
        int outside;        // tick lines reaching 3 pixels under the box
    } cases[] = {
        {"sc", "\0\0\0c", 10, 5 + 16},  // trunc(0.5 * 10 + 5.5); majors and minors centred
        {"so", "\0\0\0o", 15, 5 + 16},  // trunc(10 + 5.5)
        {"si", "\0\0\0i", 8, 0},
        {"sonixi", "\0i\0o", 15, 5 + 16},  // stops at "xi"
        {"sonix", "\0i\0o", 15, 5 + 16},
        {"", "\0\0\0\0", 8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tic_style);
        // A fresh item: the tick types of sides no longer named are kept.
        delete axes;
        axes = new ZQAxes(vp);
        set("tic_style", c.tic_style);
        ASSERT_EQ(record(), 1);
        EXPECT_EQ(memcmp(axes->par.tic_types, c.types, 4), 0);
        std::vector<Label> x = below();
        ASSERT_EQ(x.size(), 5u);
        for (const Label &l : x) EXPECT_NEAR(l.baseline, bottomEdge() + c.offset + l.tight, 1.0);
        EXPECT_EQ(verticalLines(QColor("black"), bottomEdge() + 2).size(), (size_t)c.outside);
    }

    // Odd tick lengths still give readable positions: a negative outward
    // tick puts the numbers inside the box ("bottom+14", not "bottom--14"),
    // a huge one far away, and one that is not a number draws no ticks.
    set("tic_style", "so");
    struct Odd {
        const char *length;
        double baseline_above_tight;  // baseline - tight height, or NAN: far away
    } odd[] = {{"-20", bottomEdge() - 14}, {"1e300", NAN}, {"nan", bottomEdge()}};
    for (const Odd &o : odd) {
        SCOPED_TRACE(o.length);
        set("length_tics_x", o.length);
        testing::internal::CaptureStderr();
        ASSERT_EQ(record(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const Label *five = nullptr;
        for (const Label &l : labels)
            if (l.text == "5" && l.centre() > kLeft + 1) five = &l;
        if (std::isnan(o.baseline_above_tight)) {
            EXPECT_TRUE(five == nullptr || five->baseline > 1e8);
        } else {
            ASSERT_NE(five, nullptr);
            EXPECT_NEAR(five->baseline - five->tight, o.baseline_above_tight, 1.0);
        }
    }
}

TEST_F(AxesDraw, FrameSides)
{
    set("tic_style", "");
    set("linewidth_grids", "-1");
    struct Case {
        const char *style;
        int vertical, horizontal;
    } cases[] = {{"nsew", 2, 2}, {"sw", 1, 1}, {"w+s!", 1, 1}, {"", 0, 0}, {"xyz", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        set("axis_style", c.style);
        ASSERT_EQ(record(), 1);
        EXPECT_EQ(verticalLines(QColor("black")).size(), (size_t)c.vertical);
        EXPECT_EQ(horizontalLines(QColor("black")).size(), (size_t)c.horizontal);
    }
    set("axis_style", "sw");
    ASSERT_EQ(record(), 1);
    // Half a line width outside the box, running half a width past it.
    EXPECT_EQ(verticalLines(QColor("black")), hundredths({kLeft - 0.5}));
    EXPECT_EQ(horizontalLines(QColor("black")), hundredths({bottomEdge() + 0.5}));
    set("linewidth_box", "-1");
    ASSERT_EQ(record(), 1);
    EXPECT_TRUE(lines().empty());
}

TEST_F(AxesDraw, LabelsFormatsAndVisibility)
{
    set("xlabel", "Distance (km)");
    set("ylabel", "Amplitude");
    set("yformat", "%.1f");
    set("color_labels", "blue");
    ASSERT_EQ(record(), 1);
    const Label *xlabel = nullptr, *ylabel = nullptr;
    for (const Label &l : labels) {
        if (l.text == "Distance (km)") xlabel = &l;
        if (l.text == "Amplitude") ylabel = &l;
    }
    ASSERT_NE(xlabel, nullptr);
    ASSERT_NE(ylabel, nullptr);
    EXPECT_EQ(xlabel->pixel_size, 16);
    EXPECT_EQ(xlabel->color, QColor("blue"));
    EXPECT_NEAR(xlabel->centre(), px(0.5), 1.0);
    EXPECT_NEAR(xlabel->baseline, vp->par.display_height - 10, 1.0);  // bottom 10 above the widget's edge
    // Rotated a quarter turn against the clock, along the left edge.
    EXPECT_NEAR(ylabel->transform.m12(), -1.0, 1e-9);
    EXPECT_LT(ylabel->x, kLeft);
    EXPECT_EQ(texts(leftOf())[0], "0.0");
    EXPECT_EQ(texts(leftOf()).back(), "10.0");

    set("xvisible_tics", "0");
    set("yformat", "none");
    ASSERT_EQ(record(), 1);
    EXPECT_EQ(labels.size(), 1u);  // only the y label
    EXPECT_EQ(labels[0].text, "Amplitude");

    // A format the number texts refuse draws no numbers; the refusal is
    // reported once on the log, not left in the error register.
    set("xvisible_tics", "1");
    set("xformat", "%s");
    testing::internal::CaptureStderr();
    ASSERT_EQ(record(), 1);
    ASSERT_EQ(record(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(texts(below()), (Texts{"Distance (km)"}));
    EXPECT_NE(err.find("ZQAxes::drawXTicLabels: Cannot use xformat '%s'."), std::string::npos) << err;
    EXPECT_EQ(err.find("Cannot use xformat", err.find("Cannot use xformat") + 1), std::string::npos) << err;
    EXPECT_EQ(takeErrors(), "");
}

// An integer format on values past the int range (epoch seconds after
// 2038, large counts) labels each tick with its whole value.
TEST_F(AxesDraw, IntegerFormatsLabelValuesPastTheIntRange)
{
    struct Case {
        const char *left, *right, *format;
        Texts numbers;
    } cases[] = {
        {"4102444800", "4102444900", "%d", {"4102444800", "4102444825", "4102444850", "4102444875", "4102444900"}},
        {"-3e9", "-2.9999999e9", "%i s", {"-3000000000 s", "-2999999975 s", "-2999999950 s", "-2999999925 s",
                                          "-2999999900 s"}},
        {"0", "4e20", "%+ld", {"+0", "+100000000000000000000", "+200000000000000000000", "+300000000000000000000",
                               "+400000000000000000000"}},
    };
    box(600, 400);
    set("mindx", "200");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        bounds(c.left, c.right, "0", "10");
        set("xformat", c.format);
        ASSERT_EQ(record(), 1);
        EXPECT_EQ(texts(below()), c.numbers);
    }
    EXPECT_EQ(takeErrors(), "");
}

TEST_F(AxesDraw, VisibleGridsSwitchNothing)
{
    ASSERT_EQ(record(), 1);
    size_t before = lines().size();
    set("xvisible_grids", "1");
    set("yvisible_grids", "1");
    ASSERT_EQ(record(), 1);
    EXPECT_EQ(lines().size(), before);
    set("linewidth_grids", "");
    ASSERT_EQ(record(), 1);
    EXPECT_TRUE(verticalLines(QColor("gray")).empty());
    set("linewidth_grids_small", "0");
    ASSERT_EQ(record(), 1);
    EXPECT_EQ(verticalLines(QColor("lightgray")).size(), 21u);
}

TEST_F(AxesDraw, TimeAxisOverADay)
{
    vpset("xmode", "time");
    double day = 1299801600.0;  // 2011-03-11 00:00:00 UTC
    bounds("2011-03-11", "2011-03-12", "0", "10");
    ASSERT_EQ(vp->par.xleft, day);
    set("xformat", "time");
    ASSERT_EQ(record(), 1);

    QFontMetrics metrics(axes->par.font_numbers.font);
    QRect room = metrics.boundingRect("000:00:00.000");
    int count = (int)trunc(600.0 / room.width() + 0.1);
    ASSERT_GE(count, 5) << "the test expects a 6-hour step";
    ASSERT_LE(count, 8);
    std::vector<Label> hours, dates;
    for (const Label &l : below()) (l.baseline < bottomEdge() + 10 + room.height() ? hours : dates).push_back(l);
    EXPECT_EQ(texts(hours), (Texts{"00:00:00", "06:00:00", "12:00:00", "18:00:00", "00:00:00"}));
    // The default date format is the ISO year.
    EXPECT_EQ(texts(dates), (Texts{"2011", "2011", "2011", "2011", "2011"}));
    for (size_t i = 0; i < hours.size(); i++) {
        EXPECT_NEAR(hours[i].centre(), px(0.25 * i), 1.0);
        EXPECT_NEAR(hours[i].baseline, bottomEdge() + 10 + hours[i].tight, 1.0);
        EXPECT_NEAR(dates[i].baseline, hours[i].baseline + room.height(), 1.0);
        EXPECT_EQ(hours[i].color, QColor("black"));
    }
    // Time lines across the box, and the frame's sides (the number grid is
    // still drawn, in gray).
    EXPECT_EQ(verticalLines(QColor("black"), py(0.5)),
              hundredths({px(0), px(0.25), px(0.5), px(0.75), px(1), kLeft - 0.5, kLeft + width + 0.5}));

    set("date_format", "%Y-%m-%d");
    set("time_format", "%H:%M");
    set("color_time_axis", "red");
    ASSERT_EQ(record(), 1);
    Texts all = texts(below());
    EXPECT_EQ(all, (Texts{"00:00", "2011-03-11", "06:00", "2011-03-11", "12:00", "2011-03-11", "18:00",
                          "2011-03-11", "00:00", "2011-03-12"}));
    EXPECT_EQ(verticalLines(QColor("red")).size(), 5u);

    // No time format: lines only. Line width -1: labels only. An empty
    // date format: no date line.
    set("time_format", "");
    ASSERT_EQ(record(), 1);
    EXPECT_TRUE(below().empty());
    EXPECT_EQ(verticalLines(QColor("red")).size(), 5u);
    set("time_format", "%H");
    set("linewidth_time_axis", "-1");
    set("date_format", "");
    ASSERT_EQ(record(), 1);
    EXPECT_EQ(texts(below()), (Texts{"00", "06", "12", "18", "00"}));
    EXPECT_TRUE(verticalLines(QColor("red")).empty());
}

TEST_F(AxesDraw, TimeAxisOfRelativeTimesAndUnmeasurableFonts)
{
    set("xformat", "time");
    bounds("0", "10", "0", "10");
    ASSERT_EQ(record(), 1);
    QFontMetrics metrics(axes->par.font_numbers.font);
    int count = (int)trunc(600.0 / metrics.boundingRect("000:00:00.000").width() + 0.1);
    ASSERT_GE(count, 6) << "the test expects a 2-second step on 0..10 s";
    ASSERT_LE(count, 8);
    // Relative times are seconds with three decimals; their date line is
    // blank.
    EXPECT_EQ(texts(below()), (Texts{"0.000", "2.000", "4.000", "6.000", "8.000", "10.000"}));

    // Ticks exactly on the ends are drawn.
    bounds("0.2", "1", "0", "10");
    ASSERT_EQ(record(), 1);
    EXPECT_EQ(texts(below()), (Texts{"0.200", "0.400", "0.600", "0.800", "1.000"}));

    // A font that measures nothing: no division by zero; lines as if a
    // label needed 100 pixels (6 labels on 600 pixels: a 2-second step),
    // and no texts, since such a font draws nothing.
    set("font_numbers", "");
    set("color_time_axis", "red");
    bounds("0", "10", "0", "10");
    ASSERT_EQ(record(), 1);
    EXPECT_TRUE(below().empty());
    EXPECT_EQ(verticalLines(QColor("red")).size(), 6u);
}

TEST_F(AxesDraw, MapAxes)
{
    // Mercator: y numbers are latitudes, placed at their Mercator ordinate.
    vpset("map", "merc");
    vpset("range", "200");
    set("yincrement", "45");
    ASSERT_EQ(record(), 1);
    std::vector<Label> y = leftOf();
    ASSERT_EQ(texts(y), (Texts{"-45", "0", "45"}));
    double lo = vp->par.eybottom, hi = vp->par.eytop;
    double ordinate = 180 / M_PI * log(tan(M_PI / 4 + 45 * M_PI / 360));
    EXPECT_NEAR(ordinate, ZQViewport::mercatorY(45), 1e-9);
    EXPECT_NEAR(y[2].baseline - y[2].tight / 2, py((ordinate - lo) / (hi - lo)), 1.0);
    EXPECT_EQ(horizontalLines(QColor("gray")).size(), 3u);

    // An azimuthal map: grid, frame and axis labels; no ticks, no numbers.
    vpset("map", "edp");
    vpset("range", "60");
    set("xlabel", "lon");
    ASSERT_EQ(record(), 1);
    EXPECT_EQ(texts(labels), (Texts{"lon"}));
    size_t gray = 0, black_straight = 0;
    for (const RecordingEngine::Line &l : lines()) {
        if (l.pen.color() == QColor("gray")) gray++;
        if (l.pen.color() == QColor("black")) black_straight++;
    }
    EXPECT_GT(gray, 50u) << "meridians and parallels are drawn as curves of many segments";
    EXPECT_EQ(black_straight, 4u) << "the frame alone";
}

TEST_F(AxesDraw, NothingWithoutAPlotBox)
{
    box(2, 400);
    EXPECT_EQ(record(), 0);
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(labels.empty());
    box(600, 400);
    EXPECT_EQ(record(), 1);
}

// Default axes as the viewport paints them: frame on four sides, gray major
// grid, nothing else in the open areas.
TEST_F(AxesDraw, RenderedDefaultAxes)
{
    vpset("fill", "white");
    vpset("fill_frame", "white");
    vp->resize(vp->par.width, vp->par.height);
    QImage image = render(vp);
    if (getenv("ZQTEST_SAVE_IMAGES")) image.save("/tmp/axes_default.png");
    ASSERT_EQ(image.width(), 700);
    QRgb black = QColor("black").rgb(), gray = QColor("gray").rgb(), white = QColor("white").rgb();
    // Whether a pixel of the colour lies within one pixel of (x, y).
    auto found = [&](QRgb color, int x, int y) {
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                if (near(image.pixel(x + dx, y + dy), color, 2)) return true;
        return false;
    };
    // Frame: left, right, bottom and top (half a pixel outside the box),
    // where no tick or grid line is.
    EXPECT_TRUE(found(black, kLeft - 1, 50 + 123));
    EXPECT_TRUE(found(black, kLeft + width, 50 + 123));
    for (int x : {kLeft + 77, kLeft + 333}) {
        EXPECT_TRUE(found(black, x, kTop + height)) << x;
        EXPECT_TRUE(found(black, x, kTop - 1)) << x;
    }
    // Grid: gray at x = 2.5, 5, 7.5 and y = 1 .. 9 inside the box, off the
    // other lines. Items draw antialiased, and a one-pixel line on a pixel
    // border covers two pixels at half strength: a lighter gray.
    auto grayish = [&](int x, int y) {
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++) {
                QRgb p = image.pixel(x + dx, y + dy);
                if (near(p, qRgb(qRed(p), qRed(p), qRed(p)), 2) && qRed(p) >= qRed(gray) - 2 && qRed(p) < 230)
                    return true;
            }
        return false;
    };
    for (double f : {0.25, 0.5, 0.75}) EXPECT_TRUE(grayish((int)px(f), 50 + 123)) << f;
    for (int i = 1; i < 10; i++) EXPECT_TRUE(grayish(kLeft + 77, (int)py(0.1 * i))) << i;
    // Open areas: white.
    EXPECT_TRUE(near(image.pixel(kLeft + 77, 50 + 123), white, 2));
    EXPECT_TRUE(near(image.pixel(kLeft + 333, (int)py(0.45)), white, 2));
    // Numbers under the box: some dark pixels below the centre of "5".
    bool number = false;
    for (int y = kTop + height + 8; y < kTop + height + 30; y++)
        for (int x = (int)px(0.5) - 5; x <= (int)px(0.5) + 5; x++) number |= near(image.pixel(x, y), black, 100);
    EXPECT_TRUE(number);
}

}  // namespace

namespace {

// Wide lines take their widths in pixels: a 5-pixel grid line, a 4-pixel
// frame whose corners close.
TEST_F(AxesDraw, WideLinesRender)
{
    vpset("fill", "white");
    vpset("fill_frame", "white");
    set("linewidth_grids", "5");
    set("linewidth_box", "4");
    set("linewidth_tics", "3");
    vp->resize(vp->par.width, vp->par.height);
    testing::internal::CaptureStderr();
    QImage image = render(vp);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    QRgb gray = QColor("gray").rgb(), black = QColor("black").rgb();
    // The grid line at x = 5 (pixel 360) covers 357.5 .. 362.5: pixels 358
    // to 361 in full.
    for (int x = 358; x <= 361; x++) EXPECT_TRUE(near(image.pixel(x, 173), gray, 2)) << x;
    EXPECT_FALSE(near(image.pixel(356, 173), gray, 60));
    // Frame: 4 pixels centred half a line width outside the box, so it
    // lies wholly outside it; the corner is closed.
    for (int x = kLeft - 4; x < kLeft; x++) EXPECT_TRUE(near(image.pixel(x, 173), black, 2)) << x;
    for (int d = 1; d <= 4; d++) EXPECT_TRUE(near(image.pixel(kLeft - d, kTop + height + d - 1), black, 2)) << d;
}

}  // namespace

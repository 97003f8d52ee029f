// The polyline item: its point sources (vectors, time-sampled vectors,
// histories, point lists, paths, the test curve), the keys that carry
// in-process addresses, and what it draws: outline, fill, graphics-context
// styles, the globe's outside, and a style coding that cannot give a value.

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQGraphicsContext.h"
#include "ZQPolyline.h"
#include "ZQViewport.h"
#include "ZQ_InProcessAddress.h"
#include "support_drawcalls.h"
#include "support_viewport.h"
#include "zuhistory.h"
#include "zuvector.h"
#include "zuvector2.h"

using namespace zqtest;

namespace {

const QRgb WHITE = qRgb(255, 255, 255);
const QRgb BLACK = qRgb(0, 0, 0);
const QRgb RED = qRgb(255, 0, 0);
const QRgb BLUE = qRgb(0, 0, 255);

// The text a print procedure of the polyline table gives for key.
std::string printed(ZQPolyline *p, const char *key)
{
    for (ZU_ConfigureSpec *row = ZQPolyline::configSpecs; strcmp(row->type, "end"); row++) {
        if (strcmp(row->name, key) != 0) continue;
        if (row->customPtr == nullptr || row->customPtr->printProc == nullptr) return "<no print procedure>";
        char *text = row->customPtr->printProc(row, row->customPtr->clientData, (char *)&p->par, 0, p);
        std::string s = text ? text : "<null>";
        free(text);
        return s;
    }
    return "<no such key>";
}

std::vector<double> xs(ZQPolyline *p)
{
    return std::vector<double>(p->par.x, p->par.x + p->par.npts);
}

std::vector<double> ys(ZQPolyline *p)
{
    return std::vector<double>(p->par.y, p->par.y + p->par.npts);
}

// Whether the pixel or one of its neighbours above and below has the
// colour (an aliased line on a pixel boundary may fall either side).
bool near_row(const QImage &image, int x, int y, QRgb colour)
{
    for (int dy = -1; dy <= 1; dy++)
        if (image.pixel(x, y + dy) == colour) return true;
    return false;
}

// Standard error while fn runs.
std::string stderrOf(const std::function<void()> &fn)
{
    fflush(stderr);
    char name[] = "/tmp/zqplot_polyline_errXXXXXX";
    int fd = mkstemp(name);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[512];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
    close(fd);
    unlink(name);
    return text;
}

class PolylineItem : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        // A plot box 200 x 100 at (10, 10) showing 0..10 on both axes.
        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(220, 120);
        vset("margin", "10 10 10 10");
        vset("xleft", "0");
        vset("xright", "10");
        vset("ybottom", "0");
        vset("ytop", "10");
        vset("fill_frame", "#ffffff");
        vset("opacity", "1");
        line = new ZQPolyline(vp);
        line->setAntialias(false);
    }
    void TearDown() override
    {
        delete line;
        delete vp;
        takeErrors();
    }
    void vset(const char *key, const char *value)
    {
        ASSERT_GE(vp->configure(key, value, (char *)NULL), 0) << key;
    }
    int set(const char *key, const char *value) { return line->configure(key, value, (char *)NULL); }
    std::vector<DrawCall> record()
    {
        vp->setScales();
        DrawCallDevice device(220, 120);
        {
            QPainter painter(&device);
            drawn = line->draw(&painter);
        }
        return device.calls();
    }

    ZQViewport *vp = nullptr;
    ZQPolyline *line = nullptr;
    int drawn = -1;
};

}  // namespace

TEST_F(PolylineItem, Defaults)
{
    EXPECT_EQ(line->par.linewidth, 1);
    EXPECT_EQ(line->par.pen_style, (int)Qt::SolidLine);
    EXPECT_EQ(line->par.npts, 0);
    EXPECT_FALSE(line->par.color_fill.color.isValid());
    EXPECT_FALSE(line->par.color_outline.color.isValid());
    EXPECT_EQ(line->par.fill_black.color, QColor("black"));
    EXPECT_EQ(line->type_name, QString("ZQPolyline"));
    EXPECT_TRUE(vp->holdsItem(line));
    EXPECT_EQ(printed(line, "vector"), "");
    EXPECT_EQ(printed(line, "thistory"), "");
    EXPECT_EQ(printed(line, "test"), "test");
    EXPECT_EQ(printed(line, "plpath"), "<no print procedure>");
    EXPECT_EQ(printed(line, "qlist"), "<no print procedure>");
    // Nothing to draw.
    EXPECT_TRUE(record().empty());
    EXPECT_EQ(drawn, 0);
}

TEST_F(PolylineItem, PointsFromVectors)
{
    char h[16], h2[16], ts[16], ts2[16];
    ASSERT_NE(zuvector_create(3, 3, nullptr, h), nullptr);
    for (int i = 0; i < 3; i++) {
        double y[3] = {10.0 + i, 20.0 + i, 30.0 + i};
        ASSERT_EQ(zuvector_append(h, -1, i, y, nullptr), 0);
    }
    std::string third = std::string(h) + ":2";
    ASSERT_EQ(set("vector", third.c_str()), 0);
    EXPECT_EQ(xs(line), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(ys(line), (std::vector<double>{30, 31, 32}));
    EXPECT_EQ(line->par.x_capacity, 3);
    EXPECT_EQ(printed(line, "vector"), third);
    ASSERT_EQ(set("vector", h), 0);
    EXPECT_EQ(ys(line), (std::vector<double>{10, 11, 12}));

    // Time-sampled: first and second generation.
    double samples[4] = {5, 6, 7, 8};
    ASSERT_NE(zuvector_create_tsamp(4, samples, nullptr, ts, 100, 2), nullptr);
    ASSERT_EQ(set("vector", ts), 0);
    EXPECT_EQ(xs(line), (std::vector<double>{100, 100.5, 101, 101.5}));
    ASSERT_NE(zuvector2_create_tsamp(4, samples, nullptr, ts2, 0, 1), nullptr);
    ASSERT_NE(zuvector2_create(2, 2, nullptr, h2), nullptr);
    double x2[2] = {1, 2}, c0[2] = {3, 4}, c1[2] = {5, 6};
    double *cols[2] = {c0, c1};
    ASSERT_EQ(zuvector2_fill(h2, 2, 2, x2, cols, nullptr), 0);

    // A second-generation handle under "vector" is read as "vector2",
    // and the failed first lookup leaves no message.
    std::string second = std::string(h2) + ":1";
    ASSERT_EQ(set("vector", second.c_str()), 0);
    EXPECT_EQ(takeErrors(), "");
    EXPECT_EQ(ys(line), (std::vector<double>{5, 6}));
    EXPECT_EQ(printed(line, "vector"), second);
    ASSERT_EQ(set("vector2", ts2), 0);
    EXPECT_EQ(xs(line), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(ys(line), (std::vector<double>{5, 6, 7, 8}));
    // The arrays are reused while they are large enough.
    double *kept = line->par.x;
    int capacity = line->par.x_capacity;
    ASSERT_EQ(set("vector2", h2), 0);
    EXPECT_EQ(line->par.x, kept);
    EXPECT_EQ(line->par.x_capacity, capacity);
    EXPECT_EQ(line->par.npts, 2);

    zuvector_free(h);
    zuvector_free(ts);
    zuvector2_free(h2);
    zuvector2_free(ts2);
}

TEST_F(PolylineItem, RefusedSourcesKeepThePoints)
{
    char h[16];
    ASSERT_NE(zuvector_create(2, 1, nullptr, h), nullptr);
    double y = 4;
    zuvector_append(h, -1, 1, &y, nullptr);
    zuvector_append(h, -1, 2, &y, nullptr);
    ASSERT_EQ(set("vector", h), 0);

    struct Case {
        const char *key;
        std::string value;
        std::string last_line;
    } cases[] = {
        {"vector", "vect999999", "polyline_parse_vector: Cannot find zuvector or zuvector2 corresponding to handle "
                                 "'vect999999'.\n"},
        {"vector", std::string(h) + ":3", std::string("polyline_parse_vector: zuvector_get_points(") + h +
                                             ") error.\n"},
        {"vector", std::string(h) + ":-1", std::string("polyline_parse_vector: Bad component number in '") + h +
                                              ":-1'.\n"},
        {"vector", std::string(h) + ":x", std::string("polyline_parse_vector: Bad component number in '") + h +
                                             ":x'.\n"},
        {"vector2", "2vect999999", "polyline_parse_vector2: zuvector2_get_points(2vect999999) error.\n"},
        {"thistory", "thst999999", "polyline_parse_thistory: zuhistory_get_points(thst999999) error.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + c.value);
        EXPECT_EQ(set(c.key, c.value.c_str()), -1);
        std::string errors = takeErrors();
        EXPECT_NE(errors.find(c.last_line), std::string::npos) << errors;
        EXPECT_EQ(xs(line), (std::vector<double>{1, 2}));
        EXPECT_EQ(printed(line, "vector"), h);
    }
    zuvector_free(h);
}

TEST_F(PolylineItem, PointsFromAHistoryAndTheTestCurve)
{
    char h[16];
    ASSERT_NE(zuhistory_create(10, nullptr, nullptr, h), nullptr);
    zuhistory_add(h, 1, 10);
    zuhistory_add(h, 2, 20);
    ASSERT_EQ(set("thistory", h), 0);
    EXPECT_EQ(xs(line), (std::vector<double>{1, 2}));
    EXPECT_EQ(ys(line), (std::vector<double>{10, 20}));
    EXPECT_EQ(printed(line, "thistory"), h);
    zuhistory_free(h);

    ASSERT_EQ(set("test", "anything"), 0);
    ASSERT_EQ(line->par.npts, 1000);
    EXPECT_EQ(line->par.x_capacity, 1000);
    for (int i : {0, 50, 100, 101, 125, 450, 999}) {
        double x = 0.01 * i;
        EXPECT_DOUBLE_EQ(line->par.x[i], x);
        EXPECT_DOUBLE_EQ(line->par.y[i], x <= 1 ? 0 : sin(2 * M_PI * (x - 1)) / x) << i;
    }
}

TEST_F(PolylineItem, AddressKeysTakeOnlyVouchedAddresses)
{
    ASSERT_EQ(set("test", "1"), 0);
    // A script or a file can only give text: refused, nothing changes.
    EXPECT_EQ(set("plpath", "0x12345678"), -1);
    EXPECT_EQ(takeErrors(), "polyline_parse_plpath: plpath takes a path from code in this process, not a text.\n"
                            "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for plpath.\n"
                            "ZUConfigure::configureVarargs: ZU_ParseConfigValue() error for parameter.\n"
                            "ZUConfigure::configure: ZU_ConfigureVarargs() error.\n");
    EXPECT_EQ(set("qlist", ""), -1);
    EXPECT_NE(takeErrors().find("polyline_parse_qlist: qlist takes a point list from code in this process, not a "
                                "text.\n"),
              std::string::npos);
    EXPECT_EQ(line->par.npts, 1000);
    EXPECT_EQ(line->par.path, nullptr);

    // An address vouched for by its caller is taken; the points are copied.
    QList<ZQ_XY> points = {{1, 2}, {3, 4}, {5, 6}};
    {
        ZQ_InProcessAddress value(&points);
        ASSERT_EQ(line->configure("qlist", value.text(), (char *)NULL), 0);
    }
    EXPECT_EQ(xs(line), (std::vector<double>{1, 3, 5}));
    EXPECT_EQ(ys(line), (std::vector<double>{2, 4, 6}));
    // Vouching ends with the caller's object.
    EXPECT_EQ(set("qlist", (const char *)&points), -1);
    takeErrors();
    QList<ZQ_XY> none;
    {
        ZQ_InProcessAddress value(&none);
        ASSERT_EQ(line->configure("qlist", value.text(), (char *)NULL), 0);
    }
    EXPECT_EQ(line->par.npts, 0);
    EXPECT_EQ(line->par.x, nullptr);
    EXPECT_EQ(line->par.x_capacity, 0);
}

// Whether the points are in order and plain is found whenever they change,
// whatever their source: a drawing may only search them when both hold.
TEST_F(PolylineItem, PointsInOrderAreKnownAsSuch)
{
    struct Case {
        const char *what;
        QList<ZQ_XY> points;
        int sorted;
    };
    const double inf = HUGE_VAL;
    const Case cases[] = {
        {"in order", {{1, 5}, {2, -5}, {2, 0}, {3, 1}}, 1},
        {"one point", {{1, 5}}, 1},
        {"x going back", {{1, 5}, {3, 5}, {2, 5}}, 0},
        {"a break in x", {{1, 5}, {2e30, 5}}, 0},
        {"a break in y", {{1, 5}, {2, 2e30}}, 0},
        {"no number in y", {{1, 5}, {2, NAN}}, 0},
        {"no number in x", {{1, 5}, {NAN, 1}, {3, 5}}, 0},
        {"infinite x first", {{-inf, 5}, {-inf, 5}}, 0},
        {"infinite y", {{1, -inf}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(set("test", "1"), 0);
        EXPECT_EQ(line->par.sorted, 1);
        ZQ_InProcessAddress value(&c.points);
        ASSERT_EQ(line->configure("qlist", value.text(), (char *)NULL), 0);
        EXPECT_EQ(line->par.sorted, c.sorted);
    }
    char h[16];
    ASSERT_NE(zuhistory_create(10, nullptr, nullptr, h), nullptr);
    zuhistory_add(h, 2, 10);
    zuhistory_add(h, 1, 20);
    ASSERT_EQ(set("thistory", h), 0);
    EXPECT_EQ(line->par.sorted, 0);
    zuhistory_free(h);
    QList<ZQ_XY> none;
    ZQ_InProcessAddress value(&none);
    ASSERT_EQ(line->configure("qlist", value.text(), (char *)NULL), 0);
    EXPECT_EQ(line->par.sorted, 0);
}

TEST_F(PolylineItem, APathIsDrawnInsteadOfThePoints)
{
    ASSERT_EQ(set("color_outline", "red"), 0);
    QPainterPath *shape = new QPainterPath();
    shape->moveTo(1, 1);
    shape->lineTo(9, 1);
    shape->lineTo(9, 9);
    ZQPolylinePath *path = new ZQPolylinePath(shape);
    {
        ZQ_InProcessAddress value(path);
        ASSERT_EQ(line->configure("plpath", value.text(), (char *)NULL), 0);
        // The same path again stays.
        ASSERT_EQ(line->configure("plpath", value.text(), (char *)NULL), 0);
    }
    ASSERT_EQ(line->par.path, path);
    ASSERT_EQ(set("test", "1"), 0);  // points arrive, the path stays in front
    std::vector<DrawCall> calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(drawn, 1);
    ASSERT_EQ(calls[0].kind, DrawCall::PATH);
    EXPECT_EQ(calls[0].points, (std::vector<QPointF>{{30, 100}, {190, 100}, {190, 20}}));

    // An absent value removes the path: the points are drawn again.
    ASSERT_EQ(line->configure("plpath", (char *)NULL, (char *)NULL), 0);
    EXPECT_EQ(line->par.path, nullptr);
    calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_GT(calls[0].points.size(), 100u);
}

TEST_F(PolylineItem, ColoursDecideWhatIsDrawn)
{
    QList<ZQ_XY> square = {{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}};
    {
        ZQ_InProcessAddress value(&square);
        ASSERT_EQ(line->configure("qlist", value.text(), (char *)NULL), 0);
    }
    // A fill alone draws nothing.
    ASSERT_EQ(set("color_fill", "blue"), 0);
    EXPECT_TRUE(record().empty());
    EXPECT_EQ(drawn, 0);

    // Fill and outline: one path, filled and stroked, clipped to the box.
    ASSERT_EQ(set("color_outline", "red"), 0);
    ASSERT_EQ(set("linewidth", "3"), 0);
    std::vector<DrawCall> calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(calls[0].kind, DrawCall::PATH);
    EXPECT_EQ(calls[0].pen.color(), QColor("red"));
    EXPECT_EQ(calls[0].pen.width(), 3);
    EXPECT_EQ(calls[0].brush.style(), Qt::SolidPattern);
    EXPECT_EQ(calls[0].brush.color(), QColor("blue"));
    EXPECT_TRUE(calls[0].clipped);
    EXPECT_EQ(calls[0].clip, QRectF(10, 10, 200, 100));
    EXPECT_EQ(calls[0].points.front(), QPointF(50, 90));

    // Outline alone: a line.
    ASSERT_EQ(set("color_fill", ""), 0);
    calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].brush.style(), Qt::NoBrush);

    // A graphics-context list wins over the colours, even with none set.
    ASSERT_EQ(set("color_outline", ""), 0);
    ZQGraphicsContext gc;
    gc.setGcItem("p:fill", ZQ_GC_FILL_COLOR, QString("#00ff00"), 0);
    gc.setGcItem("p:opacity", ZQ_GC_OPACITY, 0.5, 0);
    line->setGc(*gc.getGc("p"));
    calls = record();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pen.style(), Qt::NoPen);
    EXPECT_EQ(calls[0].brush.color(), QColor("#00ff00"));
    EXPECT_DOUBLE_EQ(calls[0].opacity, 0.5);
}

TEST_F(PolylineItem, AStyleCodingWithoutValueEndsOnlyThisDrawing)
{
    ASSERT_EQ(set("test", "1"), 0);
    ZQGraphicsContext gc;
    gc.setGcItem("p:pen", ZQ_GC_PEN_COLOR, QString("0,0:100,240;1;0.5"), 0);
    QList<ZqGraphicsContextItem> list = *gc.getGc("p");
    list[0].coding_input = std::nanf("");
    line->setGc(list);
    std::vector<DrawCall> calls;
    std::string err = stderrOf([&] { calls = record(); });
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(drawn, 0);
    EXPECT_NE(err.find("ZQPolyline::draw: ZQGraphicsContext::getValue: ZQ_ParseColor() error."), std::string::npos)
        << err;
    EXPECT_EQ(takeErrors(), "");
}

TEST_F(PolylineItem, TheTestCurveOnScreen)
{
    ASSERT_EQ(set("test", "yes"), 0);
    ASSERT_EQ(set("color_outline", "black"), 0);
    vset("ybottom", "-1");
    vset("ytop", "1");
    QImage image = render(vp);
    ASSERT_EQ(image.size(), QSize(220, 120));
    // World (x, y) is pixel (10 + 20x, 60 - 50y). Flat at 0 up to x = 1.
    for (int px = 12; px <= 28; px += 4) EXPECT_TRUE(near_row(image, px, 60, BLACK)) << px;
    EXPECT_EQ(image.pixel(20, 50), WHITE);
    // Then a sine of period 1 decaying as 1/x: black within a pixel of it.
    for (double x : {1.25, 2.25, 3.75, 6.25, 9.25}) {
        double y = sin(2 * M_PI * (x - 1)) / x;
        int px = (int)lround(10 + 20 * x), py = (int)lround(60 - 50 * y);
        EXPECT_TRUE(near_row(image, px, py, BLACK)) << x;
        EXPECT_EQ(image.pixel(px, 60 - (int)lround(50 * y) + (y > 0 ? 8 : -8)), WHITE) << x;
    }
    EXPECT_EQ(image.pixel(5, 60), WHITE);  // the margin stays clear
}

TEST_F(PolylineItem, FilledShapeOnAGlobe)
{
    vset("map", "globe");
    vset("latr", "0");
    vset("lonr", "0");
    vset("range", "240");
    vset("margin", "0 0 0 0");
    vset("fill_frame", "#ffffff");
    vp->resize(240, 240);
    // A box of 40 by 40 degrees about the centre, filled red.
    QList<ZQ_XY> box = {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}, {-20, -20}};
    {
        ZQ_InProcessAddress value(&box);
        ASSERT_EQ(line->configure("qlist", value.text(), (char *)NULL), 0);
    }
    ASSERT_EQ(set("color_fill", "red"), 0);
    ASSERT_EQ(set("color_outline", "red"), 0);
    QImage image = render(vp);
    // One pixel per projected degree; the disk's radius is 57.3.
    EXPECT_EQ(image.pixel(120, 120), RED);
    EXPECT_EQ(image.pixel(120 + 15, 120 - 15), RED);
    EXPECT_EQ(image.pixel(120 + 40, 120), WHITE);  // on the globe, outside the box
    EXPECT_EQ(image.pixel(3, 3), BLACK);          // outside the globe: fill_black
    EXPECT_EQ(image.pixel(120 + 65, 120), BLACK);

    ASSERT_EQ(set("fill_black", ""), 0);
    image = render(vp);
    EXPECT_EQ(image.pixel(3, 3), WHITE);
    EXPECT_EQ(image.pixel(120, 120), RED);
}

TEST_F(PolylineItem, CylindricalMapsWrapTheLine)
{
    vset("map", "geog");
    vset("lonr", "180");
    vset("latr", "0");
    vset("range", "40");
    vset("margin", "0 0 0 0");
    vp->resize(400, 200);
    QList<ZQ_XY> across = {{170, 0}, {-170, 0}};
    {
        ZQ_InProcessAddress value(&across);
        ASSERT_EQ(line->configure("qlist", value.text(), (char *)NULL), 0);
    }
    ASSERT_EQ(set("color_outline", "blue"), 0);
    QImage image = render(vp);
    // Across the date line, not the long way round: 170..190 is 100..300.
    EXPECT_TRUE(near_row(image, 200, 100, BLUE));
    EXPECT_TRUE(near_row(image, 150, 100, BLUE));
    EXPECT_TRUE(near_row(image, 250, 100, BLUE));
    EXPECT_FALSE(near_row(image, 50, 100, BLUE));
    // As recorded: one piece from 170 to 190 degrees, in plot-box pixels.
    std::vector<DrawCall> calls = record();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].points.size(), 2u);
    EXPECT_NEAR(calls[0].points[0].x(), 100, 0.01);
    EXPECT_NEAR(calls[0].points[1].x(), 300, 0.01);

    // A view 720 degrees wide shows a short line twice, 360 degrees apart.
    vset("range", "720");
    QList<ZQ_XY> shortline = {{0, 0}, {10, 0}};
    {
        ZQ_InProcessAddress value(&shortline);
        ASSERT_EQ(line->configure("qlist", value.text(), (char *)NULL), 0);
    }
    calls = record();
    ASSERT_EQ(calls.size(), 1u);
    QPainterPath &path = calls[0].path;
    int moves = 0;
    for (int i = 0; i < path.elementCount(); i++) moves += path.elementAt(i).isMoveTo();
    EXPECT_EQ(moves, 2);
    EXPECT_NEAR(path.elementAt(2).x - path.elementAt(0).x, 200, 0.01);  // 360 degrees at 400/720 px
}

// A filled and outlined ring around the south pole that starts and ends
// at 20 degrees east, on a view of the whole world where two copies of it
// meet at that meridian. Each copy's fill is closed along the pole; the
// outline follows the ring alone: no line down the meridian where the
// copies meet, nor along the pole.
TEST_F(PolylineItem, TheClosureAlongAPoleFillsButIsNotOutlined)
{
    vset("map", "geog");
    vset("latr", "0");
    vset("lonr", "0");
    vset("range", "360");
    QPainterPath *ring = new QPainterPath();
    ring->moveTo(20, -60);
    for (int lon = 30; lon <= 380; lon += 10) ring->lineTo(lon, -60);
    ZQPolylinePath *path = new ZQPolylinePath(ring, 0, 1);
    {
        ZQ_InProcessAddress value(path);
        ASSERT_EQ(line->configure("plpath", value.text(), (char *)NULL), 0);
    }
    ASSERT_EQ(set("color_fill", "blue"), 0);
    ASSERT_EQ(set("color_outline", "red"), 0);
    ASSERT_EQ(set("linewidth", "1"), 0);
    QImage image = render(vp);
    // Two pixels a degree across, one down: (lon, lat) is pixel
    // (10 + (lon + 180) / 1.8, 10 + (90 - lat) / 1.8).
    auto at = [](double lon, double lat) { return QPoint(10 + (lon + 180) / 1.8, 10 + (90 - lat) / 1.8); };
    EXPECT_TRUE(near_row(image, at(-100, -60).x(), at(-100, -60).y(), RED));  // the ring
    EXPECT_TRUE(near_row(image, at(100, -60).x(), at(100, -60).y(), RED));
    EXPECT_EQ(image.pixel(at(-100, 0)), WHITE);
    std::string red;
    int filled = 0;
    for (int y = at(0, -64).y(); y < 110; y++)
        for (int x = 10; x < 210; x++) {
            if (image.pixel(x, y) == RED) red += " " + std::to_string(x) + "," + std::to_string(y);
            filled += image.pixel(x, y) == BLUE;
        }
    EXPECT_EQ(red, "");
    // Everything south of the ring is filled, up to the pole.
    EXPECT_EQ(filled, (110 - at(0, -64).y()) * 200);
}

namespace {

// An item whose drawing throws, as a glyph with a style coding that gives
// no value would.
class ThrowingItem final : public ZQViewportItem {
  public:
    explicit ThrowingItem(ZQViewport *viewport) : ZQViewportItem(viewport, nullptr, "ThrowingItem", 1) {}
    int drawViewportItem(QPainter *) override { throw "ZQGraphicsContext::getValue: ZQ_ParseColor() error."; }
    void setVisibility() override {}
};

}  // namespace

TEST_F(PolylineItem, APaintPassOutlivesAnItemThatThrows)
{
    ThrowingItem *bad = new ThrowingItem(vp);
    vp->moveItemToBottom(line);
    vp->moveItemToBottom(vp);
    ASSERT_EQ(set("test", "1"), 0);
    ASSERT_EQ(set("color_outline", "black"), 0);
    vset("ybottom", "-1");
    vset("ytop", "1");
    QImage image;
    std::string err = stderrOf([&] { image = render(vp); });
    EXPECT_NE(err.find("ZQViewport::paintEvent: drawing of ThrowingItem ended: ZQGraphicsContext::getValue: "
                       "ZQ_ParseColor() error."),
              std::string::npos)
        << err;
    EXPECT_TRUE(near_row(image, 20, 60, BLACK));  // the polyline drew before it
    delete bad;
}

// Polylines and polygons drawn by a viewport: clipping to the plot box,
// runs of up to 1000 points, closing, breaks, log axes, azimuthal steps,
// polygon clipping and the border walk of filled outlines. The drawing
// calls are recorded, so each test sees how a line was cut and in how many
// calls it was drawn.

#include <math.h>
#include <stdlib.h>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <vector>

#include <gtest/gtest.h>

#include "ZQViewport.h"
#include "support_drawcalls.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

const double B = 2e30;  // the break marker

class PolyDraw : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        // A plot box 200 x 100 pixels at (10, 10) showing 0..10 on both
        // axes: world (x, y) is pixel (10 + 20x, 110 - 10y).
        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(220, 120);
        set("margin", "10 10 10 10");
        set("xleft", "0");
        set("xright", "10");
        set("ybottom", "0");
        set("ytop", "10");
    }
    void TearDown() override
    {
        delete vp;
        takeErrors();
    }
    void set(const char *key, const char *value) { ASSERT_GE(vp->configure(key, value, (char *)NULL), 0) << key; }

    std::vector<DrawCall> draw(std::vector<double> x, std::vector<double> y, int fill = 0, int close = 0,
                               int no_projection = 0, int *result = nullptr)
    {
        vp->setScales();
        DrawCallDevice device(220, 120);
        {
            QPainter painter(&device);
            int r = vp->polyDraw(&painter, (int)x.size(), x.data(), y.data(), fill, close, no_projection);
            if (result) *result = r;
        }
        return device.calls();
    }

    ZQViewport *vp = nullptr;
};

QPointF px(double x, double y)
{
    return QPointF(10 + 20 * x, 110 - 10 * y);
}

}  // namespace

TEST_F(PolyDraw, NothingToDraw)
{
    int r = -1;
    EXPECT_TRUE(draw({}, {}, 0, 0, 0, &r).empty());
    EXPECT_EQ(r, 0);
    // Entirely outside: above, left, and across a corner without entering.
    EXPECT_TRUE(draw({1, 5, 9}, {11, 15, 12}).empty());
    EXPECT_TRUE(draw({-1, -5}, {-3, 20}).empty());
    EXPECT_TRUE(draw({-2, 1}, {8, 13}).empty());
    // Repeated points and zero-length segments.
    EXPECT_TRUE(draw({3, 3, 3}, {4, 4, 4}).empty());
    // No plot box: failure.
    vp->resize(12, 120);
    EXPECT_TRUE(draw({1, 2}, {1, 2}, 0, 0, 0, &r).empty());
    EXPECT_EQ(r, -1);
}

TEST_F(PolyDraw, SegmentsAreCutAtTheBoxEdges)
{
    struct Case {
        const char *what;
        std::vector<double> x, y;
        QPointF from, to;
    } cases[] = {
        {"inside", {2, 8}, {3, 7}, px(2, 3), px(8, 7)},
        {"through left and right", {-5, 15}, {5, 5}, px(0, 5), px(10, 5)},
        {"from below to inside", {5, 5}, {-10, 5}, px(5, 0), px(5, 5)},
        {"out through the top", {5, 5}, {5, 20}, px(5, 5), px(5, 10)},
        {"diagonal over a corner", {-1, 11}, {-1, 11}, px(0, 0), px(10, 10)},
        {"into the right edge", {12, 8}, {4, 2}, px(10, 3), px(8, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DrawCall> calls = draw(c.x, c.y);
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].kind, DrawCall::LINES);  // two points: one line
        ASSERT_EQ(calls[0].points.size(), 2u);
        EXPECT_NEAR(calls[0].points[0].x(), c.from.x(), 1e-9);
        EXPECT_NEAR(calls[0].points[0].y(), c.from.y(), 1e-9);
        EXPECT_NEAR(calls[0].points[1].x(), c.to.x(), 1e-9);
        EXPECT_NEAR(calls[0].points[1].y(), c.to.y(), 1e-9);
    }
    // A line leaving and entering again is two runs.
    std::vector<DrawCall> calls = draw({1, 5, 9}, {5, 15, 5});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].points.back(), px(3, 10));
    EXPECT_EQ(calls[1].points.front(), px(7, 10));
}

TEST_F(PolyDraw, RunsOfAThousandPointsContinueEachOther)
{
    std::vector<double> x, y;
    for (int i = 0; i <= 2500; i++) {
        x.push_back(i * 10.0 / 2500);
        y.push_back(i % 2 ? 6 : 4);
    }
    std::vector<DrawCall> calls = draw(x, y);
    ASSERT_EQ(calls.size(), 3u);
    size_t sizes[] = {1000, 1000, 503};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(calls[i].kind, DrawCall::POLYLINE);
        EXPECT_EQ(calls[i].points.size(), sizes[i]);
        if (i > 0) {
            EXPECT_EQ(calls[i].points.front(), calls[i - 1].points.back());
        }
    }
    EXPECT_EQ(calls[2].points.back(), px(10, 4));
}

TEST_F(PolyDraw, ClosingWalksOverTheFirstPointsAgain)
{
    // Given as three points: walked over points 0 and 1 again.
    std::vector<DrawCall> calls = draw({1, 5, 3}, {1, 1, 5}, 0, 1);
    ASSERT_EQ(calls.size(), 1u);
    std::vector<QPointF> three = {px(1, 1), px(5, 1), px(3, 5), px(1, 1), px(5, 1)};
    EXPECT_EQ(calls[0].points, three);
    // Given as four, the last equal to the first: over point 1 again.
    calls = draw({1, 5, 3, 1}, {1, 1, 5, 1}, 0, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].points, three);
    // Without close, or with the next-to-last point equal to the first.
    EXPECT_EQ(draw({1, 5, 3}, {1, 1, 5})[0].points.size(), 3u);
    EXPECT_EQ(draw({1, 5, 1, 1}, {1, 1, 1, 1}, 0, 1)[0].points.size(), 3u);
}

TEST_F(PolyDraw, BreaksLiftThePen)
{
    std::vector<DrawCall> calls = draw({1, 2, B, 3, 4}, {1, 2, 5, 3, 4});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].points, (std::vector<QPointF>{px(1, 1), px(2, 2)}));
    EXPECT_EQ(calls[1].points, (std::vector<QPointF>{px(3, 3), px(4, 4)}));
    // Values that are not finite numbers lift it as well.
    calls = draw({1, 2, NAN, 3, 4}, {1, 2, 5, 3, INFINITY});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].points, (std::vector<QPointF>{px(1, 1), px(2, 2)}));
}

TEST_F(PolyDraw, ALogAxisPutsNonPositiveValuesFarOutside)
{
    set("xmode", "log");
    set("xleft", "1");
    set("xright", "100");
    vp->setScales();
    // World x 10 is the middle of the box; 0 and -3 lie far to the left.
    std::vector<DrawCall> calls = draw({0, 10}, {5, 5});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].points[0], QPointF(10, 60));
    EXPECT_EQ(calls[0].points[1], QPointF(110, 60));
    calls = draw({10, -3}, {5, 8});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].points[1].x(), 10);
}

TEST_F(PolyDraw, AzimuthalStepsAndDeclaredGaps)
{
    // An equidistant map centred on (0, 0), 120 degrees wide and high.
    set("map", "edp");
    set("latr", "0");
    set("lonr", "0");
    set("range", "120");
    set("margin", "0 0 0 0");
    vp->resize(400, 400);
    vp->setScales();
    double x0, y0, x1, y1;
    ASSERT_EQ(vp->getPcoords(-40, 40, &x0, &y0, 0, 0), 0);
    ASSERT_EQ(vp->getPcoords(40, 40, &x1, &y1, 0, 0), 0);

    // A long step is divided: one run through the intermediate points,
    // which follow the parallel (its middle lies about 10 pixels below the
    // chord between the ends).
    std::vector<DrawCall> calls = draw({-40, 40}, {40, 40});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_GT(calls[0].points.size(), 50u);
    EXPECT_NEAR(calls[0].points.front().x(), x0, 1e-6);
    EXPECT_NEAR(calls[0].points.back().x(), x1, 1e-6);
    double middle_y = calls[0].points[calls[0].points.size() / 2].y();
    EXPECT_GT(middle_y, y0 + 5);

    // Across a declared gap nothing is drawn, not even the first steps.
    EXPECT_TRUE(draw({-40, B, 40}, {40, B, 40}).empty());
    calls = draw({-40, B, 40, 40}, {40, B, 40, 45});
    ASSERT_EQ(calls.size(), 1u);
    for (const QPointF &p : calls[0].points) EXPECT_GT(p.x(), 200);

    // Without projection the gap is left whole, as always.
    calls = draw({-40, B, 40, 40}, {40, B, 40, 45}, 0, 0, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].points.size(), 2u);
}

TEST_F(PolyDraw, AFarStepOnALogMapStaysAffordable)
{
    // A non-positive value on a log axis lies 1e10 boxes away; the steps
    // towards it are limited, so this ends at once and draws the cut line.
    set("map", "edp");
    set("range", "40");
    set("xmode", "log");
    vp->setScales();
    int r = -1;
    draw({1, -1}, {0, 0}, 0, 0, 0, &r);
    EXPECT_EQ(r, 0);
}

TEST_F(PolyDraw, PolygonsAreClippedAndFilledEvenOdd)
{
    // A triangle sticking out of the right and top edges.
    std::vector<DrawCall> calls = draw({5, 15, 5}, {5, 5, 15}, 1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].kind, DrawCall::POLYGON);
    EXPECT_EQ(calls[0].fill_rule, Qt::OddEvenFill);
    for (const QPointF &p : calls[0].points) {
        EXPECT_GE(p.x(), 10);
        EXPECT_LE(p.x(), 210);
        EXPECT_GE(p.y(), 10);
        EXPECT_LE(p.y(), 110);
    }
    // The cut runs along both edges: the corner (10, 10) is on it.
    bool corner = false;
    for (const QPointF &p : calls[0].points) corner |= p == px(10, 10);
    EXPECT_TRUE(corner);
    // Breaks are dropped from polygons; one wholly outside draws nothing.
    EXPECT_EQ(draw({5, B, 15, 5}, {5, B, 5, 15}, 1).size(), 1u);
    EXPECT_TRUE(draw({11, 15, 13}, {1, 1, 5}, 1).empty());
}

TEST_F(PolyDraw, PolygonClippingHasRoomForEveryInput)
{
    // Each clipping pass may add up to as many points as it reads. This
    // twelve-point polygon (in plot-box fractions) grows to 17, 23, 27 and
    // 33 points over the four passes, beyond twice its own size.
    std::vector<double> fx = {-0.384, 0.506, -2.721, 1.157, -1.555, 3.274, 0.506, -0.552, 1.784, 0.274, -2.274, 3.673};
    std::vector<double> fy = {-0.698, 1.704, -6.776, 1.281, -2.186, 5.918, -0.861, 2.268, -1.474, 1.491, -3.824, 4.896};
    for (double &v : fx) v *= 10;
    for (double &v : fy) v *= 10;
    int result = -1;
    std::vector<DrawCall> grown = draw(fx, fy, 1, 0, 0, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_GE(grown[0].points.size(), 25u);

    // Zigzags that cross the edges at every step, and points far outside,
    // must all fit as well.
    srand(7);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        int n = 3 + rand() % 400;
        std::vector<double> x(n), y(n);
        for (int i = 0; i < n; i++) {
            switch (round % 4) {
                case 0:  // alternating far outside left and right
                    x[i] = i % 2 ? -50 : 60;
                    y[i] = (rand() % 3000) / 100.0 - 10;
                    break;
                case 1:  // a star through every edge
                    x[i] = 5 + (i % 2 ? 30 : 2) * cos(i * 0.7);
                    y[i] = 5 + (i % 2 ? 30 : 2) * sin(i * 0.7);
                    break;
                case 2:  // random, mostly outside
                    x[i] = (rand() % 10000) / 100.0 - 45;
                    y[i] = (rand() % 10000) / 100.0 - 45;
                    break;
                default:  // on the edges themselves
                    x[i] = (rand() % 3) * 5.0;
                    y[i] = (rand() % 3) * 5.0;
            }
        }
        int r = -1;
        for (int fill = 1; fill <= 2; fill++) {
            std::vector<DrawCall> calls = draw(x, y, fill, 0, 0, &r);
            EXPECT_EQ(r, 0);
            for (const DrawCall &c : calls)
                for (const QPointF &p : c.points) {
                    EXPECT_TRUE(p.x() >= 10 && p.x() <= 210 && p.y() >= 10 && p.y() <= 110)
                        << p.x() << "," << p.y();
                }
        }
    }
}

TEST_F(PolyDraw, FillTwoPaintsTheBoxAroundThePolygon)
{
    set("fill", "#ffffff");
    vp->setScales();
    auto paint = [&](std::vector<double> x, std::vector<double> y) {
        QImage image(220, 120, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor("#ff0000"));
        EXPECT_EQ(vp->polyDraw(&painter, (int)x.size(), x.data(), y.data(), 2, 0, 0), 0);
        return image;
    };
    // The same square given closed and left open: an open polygon is
    // closed on itself, not through the box outline's start on its top
    // edge, so the hole is the same square.
    QImage closed = paint({3, 7, 7, 3, 3}, {3, 3, 7, 7, 3});
    QImage open = paint({3, 7, 7, 3}, {3, 3, 7, 7});
    for (const QImage *image : {&closed, &open}) {
        SCOPED_TRACE(image == &closed ? "closed" : "open");
        EXPECT_EQ(image->pixel(px(1, 1).toPoint()), qRgb(255, 0, 0));    // box, outside the polygon
        EXPECT_EQ(image->pixel(px(9, 9).toPoint()), qRgb(255, 0, 0));
        EXPECT_EQ(image->pixel(px(5, 8.5).toPoint()), qRgb(255, 0, 0));  // between the hole and the top edge
        EXPECT_EQ(image->pixel(px(5, 5).toPoint()), qRgb(255, 255, 255));  // the hole
        EXPECT_EQ(image->pixel(px(3.5, 5).toPoint()), qRgb(255, 255, 255));
        EXPECT_EQ(image->pixel(5, 5), qRgb(255, 255, 255));              // the margin
    }
    EXPECT_TRUE(open == closed);
}

// Runs and polygons that never leave their first point: a segment whose
// ends differ by less than Qt tells apart, and the one point carried over
// from a full run of a thousand when the next segment starts elsewhere.
// They show nothing, so they are not drawn: a PDF file got a closepath
// with no current point for each of them.
TEST_F(PolyDraw, RunsThatNeverLeaveTheirFirstPointAreNotDrawn)
{
    vp->setScales();
    const double nudged = nextafter(0.5, 1.0);
    auto drawAll = [&](QPainter *painter) {
        vp->bufferDraws(painter, 0, 0, 200, 100, 0.5, 0.5, nudged, 0.5);
        vp->bufferDraws(painter, 0, 1, 200, 100, 0, 0, 0, 0);
        vp->bufferDraws(painter, 1, 0, 200, 100, 0.5, 0.5, nudged, 0.5);
        vp->bufferDraws(painter, 1, 1, 200, 100, 0, 0, 0, 0);
        for (int i = 0; i < 999; i++)
            vp->bufferDraws(painter, 0, 0, 200, 100, 0.1 + i * 0.0008, 0.2, 0.1 + (i + 1) * 0.0008, 0.2);
        vp->bufferDraws(painter, 0, 0, 200, 100, 0.1, 0.8, 0.9, 0.8);
        vp->bufferDraws(painter, 0, 1, 200, 100, 0, 0, 0, 0);
    };
    DrawCallDevice device(220, 120);
    {
        QPainter painter(&device);
        drawAll(&painter);
    }
    std::vector<DrawCall> calls = device.calls();
    ASSERT_EQ(calls.size(), 2u);  // the full run and the last line
    EXPECT_EQ(calls[0].points.size(), 1000u);
    EXPECT_EQ(calls[1].points, (std::vector<QPointF>{QPointF(30, 30), QPointF(190, 30)}));

    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) GTEST_SKIP() << "pdftoppm (poppler-utils) is needed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString file = dir.filePath("runs.pdf");
    {
        QPrinter printer(QPrinter::ScreenResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        QPainter painter(&printer);
        // A translucent pen, which Qt writes as an outline of its own.
        painter.setPen(QPen(QColor(0, 0, 0, 128), 1));
        painter.setBrush(QColor(0, 0, 255, 128));
        drawAll(&painter);
    }
    QProcess pdftoppm;
    pdftoppm.start("pdftoppm", {"-r", "20", "-singlefile", "-png", file, file});
    ASSERT_TRUE(pdftoppm.waitForFinished(60000));
    EXPECT_EQ(pdftoppm.exitCode(), 0);
    EXPECT_EQ(pdftoppm.readAllStandardError().toStdString(), "");
}

TEST_F(PolyDraw, FilledOutlinesWalkAlongTheBorder)
{
    vp->setScales();
    struct Case {
        const char *what;
        double ax, ay, bx, by;  // first segment (ends on one edge)
        double cx, cy, dx, dy;  // second segment (starts on another)
        std::vector<QPointF> expected;
    } cases[] = {
        {"left to top", 0.5, 0.5, 0, 0.5, 0.5, 1, 0.5, 0.5,
         {px(5, 5), px(0, 5), QPointF(10, 10), px(5, 10), px(5, 5)}},
        {"right to left", 0.5, 0.5, 1, 0.5, 0, 0.2, 0.5, 0.5,
         {px(5, 5), px(10, 5), QPointF(210, 110), QPointF(10, 110), px(0, 2), px(5, 5)}},
        {"bottom to bottom", 0.5, 0.5, 0.3, 0, 0.7, 0, 0.5, 0.5,
         {px(5, 5), px(3, 0), px(7, 0), px(5, 5)}},
        {"inside start: no walk", 0.5, 0.5, 0, 0.5, 0.4, 0.4, 0.5, 0.5, {px(5, 5), px(0, 5), px(5, 5)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DrawCallDevice device(220, 120);
        {
            QPainter painter(&device);
            vp->bufferDraws(&painter, 1, 0, 200, 100, c.ax, c.ay, c.bx, c.by);
            vp->bufferDraws(&painter, 1, 0, 200, 100, c.cx, c.cy, c.dx, c.dy);
            vp->bufferDraws(&painter, 1, 1, 200, 100, 0, 0, 0, 0);
        }
        ASSERT_EQ(device.calls().size(), 1u);
        EXPECT_EQ(device.calls()[0].points, c.expected);
    }
}

TEST_F(PolyDraw, PolygonBuffersGrowByDoubling)
{
    int size = 0;
    QPointF *buffer = nullptr;
    ASSERT_EQ(ZQViewport::setFpoints(0, &size, &buffer), 0);
    EXPECT_EQ(size, 1000);
    ASSERT_EQ(ZQViewport::setFpoints(999, &size, &buffer), 0);
    EXPECT_EQ(size, 1000);
    ASSERT_EQ(ZQViewport::setFpoints(1000, &size, &buffer), 0);
    EXPECT_EQ(size, 2000);
    ASSERT_EQ(ZQViewport::setFpoints(7000, &size, &buffer), 0);
    EXPECT_EQ(size, 8000);
    buffer[7000] = QPointF(1, 2);
    free(buffer);
}

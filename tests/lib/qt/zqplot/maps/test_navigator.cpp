// The inset overview map of a map: its size and visibility follow the main
// viewport, it draws the world with the main map's area outlined, a click
// in it recentres the main map and a Shift drag rolls only the inset.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <string>

#include "ZQEvent.h"
#include "ZQMap.h"
#include "ZQNavigator.h"
#include "ZQViewport.h"
#include "basekit.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

bool have_coasts()
{
    return access((std::string(QV_BUILD_DIR) + "/data/maps/coasts.vector.zmd").c_str(), R_OK) == 0;
}

class Navigator : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void TearDown() override { drop(); }
    void drop()
    {
        delete map;
        delete vp;
        map = nullptr;
        vp = nullptr;
        log_clear_queue(0);
    }
    void make(int width, int height, const char *proj, const char *range, const char *latr, const char *lonr)
    {
        drop();
        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(width, height);
        ASSERT_GE(vp->configure("map", proj, "latr", latr, "lonr", lonr, "range", range, (char *)NULL), 0);
        map = new ZQMap(vp, 1, 0, nullptr);
        ASSERT_NE(map->par.navigator, nullptr);
        nav = map->par.navigator;
        inset = nav->par.inset_viewport;
    }
    // The parent's paint shows and places the inset; the passes after it
    // draw it in place and at its size, as the next repaints on a screen.
    QImage paint()
    {
        render(vp);
        render(vp);
        return render(vp);
    }
    void mouse(int kind, double x, double y, int buttons, int modifiers)
    {
        ZQEvent *e = new ZQEvent();
        e->kind = kind;
        e->pos = QPointF(x, y);
        e->buttons = buttons;
        e->modifiers = modifiers;
        navigator_event_callback(nav, e, nullptr);
    }
    ZQViewport *vp = nullptr;
    ZQMap *map = nullptr;
    ZQNavigator *nav = nullptr;
    ZQViewport *inset = nullptr;
};

}  // namespace

TEST_F(Navigator, SizeAndVisibilityFollowTheMainViewport)
{
    // A fifth of the parent's width, three quarters as high, at most 400
    // wide and hidden below 100.
    struct Case {
        int width;
        bool shown;
        int w, h;
    } cases[] = {{499, false, 0, 0}, {500, true, 100, 75}, {1000, true, 200, 150}, {2200, true, 400, 300}};
    for (const Case &c : cases) {
        make(c.width, 400, "geog", "60", "-25", "134");
        ASSERT_EQ(map->configure("show_nav", "on", (char *)NULL), 0);
        paint();
        EXPECT_EQ(!inset->isHidden(), c.shown) << c.width;
        if (!c.shown) continue;
        EXPECT_EQ(inset->geometry(), QRect(vp->par.mleft, vp->par.mtop, c.w, c.h)) << c.width;
    }
    // Automatic: shown while the main map spans less than 180 degrees.
    struct Span {
        const char *range;
        bool shown;
    } spans[] = {{"179.9", true}, {"180", false}};
    for (const Span &s : spans) {
        make(800, 400, "geog", s.range, "0", "0");
        paint();
        int w, h;
        double x0, x1, xs, y0, y1, ys;
        ASSERT_EQ(vp->getScales(&w, &h, &x0, &x1, &xs, &y0, &y1, &ys), 0);
        EXPECT_NEAR(x1 - x0, atof(s.range), 1e-3);
        EXPECT_EQ(!inset->isHidden(), s.shown) << x1 - x0;
        // toggle in automatic mode changes nothing.
        ASSERT_EQ(map->configure("show_nav", "toggle", (char *)NULL), 0);
        EXPECT_EQ(nav->par.show_mode, 2);
        EXPECT_EQ(!inset->isHidden(), s.shown);
    }
    ASSERT_EQ(map->configure("show_nav", "off", (char *)NULL), 0);
    EXPECT_TRUE(inset->isHidden());
    ASSERT_EQ(map->configure("show_nav", "toggle", (char *)NULL), 0);
    EXPECT_FALSE(inset->isHidden());
    EXPECT_LT(map->configure("show_nav", "perhaps", (char *)NULL), 0);
    EXPECT_NE(takeErrors().find("navigator_parse_show: ZQ_ParseBoolean(perhaps) error.\n"), std::string::npos);
    EXPECT_EQ(nav->par.show_mode, 1);
    // A map without the flag has no navigator and ignores the key.
    delete map;
    map = new ZQMap(vp, 0, 0, nullptr);
    EXPECT_EQ(map->par.navigator, nullptr);
    EXPECT_EQ(map->configure("show_nav", "on", (char *)NULL), 0);
}

TEST_F(Navigator, InsetDrawsTheWorldWithTheMainAreaOutlined)
{
    if (!have_coasts()) GTEST_SKIP() << "no map data in the build tree";
    make(1000, 600, "geog", "40", "-25", "134");
    QImage img = paint();
    ASSERT_FALSE(inset->isHidden());
    if (getenv("ZQMAP_SAVE")) img.save("/tmp/i23_nav.png");

    QPoint origin = inset->geometry().topLeft();
    auto pixel = [&](double lat, double lon) {
        double px, py;
        EXPECT_EQ(inset->getPcoords(lon, lat, &px, &py, 0, 0), 0);
        return img.pixel(origin.x() + (int)px, origin.y() + (int)py);
    };
    const QRgb land = qRgb(0xff, 0xf2, 0xe5), water = qRgb(0xe0, 0xe0, 0xff);
    // Outside the outline: the inset's plain land and water.
    EXPECT_TRUE(near(pixel(0, -160), water, 3)) << std::hex << pixel(0, -160);
    EXPECT_TRUE(near(pixel(5, 20), land, 3)) << std::hex << pixel(5, 20);
    // Inside it, central Australia is land under a faint red veil.
    // (The inset spans -300 to 80 degrees of longitude.)
    QRgb au = pixel(-25, 134 - 360);
    EXPECT_GT(qRed(au), 240) << std::hex << au;
    EXPECT_LT(qGreen(au), 230) << std::hex << au;
    EXPECT_GT(qGreen(au), 180) << std::hex << au;
    // The main map itself is not covered beyond the inset.
    QRect box = inset->geometry();
    EXPECT_LE(box.right(), 1000 / 5 + vp->par.mleft);
}

TEST_F(Navigator, ClicksRecentreTheMainMapAndShiftDragsRollTheInset)
{
    make(1000, 600, "edp", "40", "10", "10");
    ASSERT_EQ(map->configure("show_nav", "on", (char *)NULL), 0);
    paint();
    ASSERT_FALSE(inset->isHidden());
    double px, py;
    ASSERT_EQ(inset->getPcoords(-70.0, 40.0, &px, &py, 0, 0), 0);
    // A plain click: the main map centres on the clicked point.
    mouse(ZQ_EVENT_MOUSEPRESS, px, py, Qt::LeftButton, 0);
    EXPECT_EQ(nav->par.drag_state, 5);
    mouse(ZQ_EVENT_MOUSERELEASE, px, py, 0, 0);
    EXPECT_EQ(nav->par.drag_state, 1);
    EXPECT_NEAR(vp->par.latr, 40.0, 1.0);
    EXPECT_NEAR(vp->par.lonr, -70.0, 1.0);
    // A Shift drag of 50 pixels to the right moves the inset's own world
    // by -50 and leaves the main map where it was.
    double lonr = vp->par.lonr, latr = vp->par.latr;
    mouse(ZQ_EVENT_MOUSEPRESS, 60, 40, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(nav->par.drag_state, 2);
    mouse(ZQ_EVENT_MOUSEMOVE, 110, 40, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(inset->par.xtranslate, -50);
    mouse(ZQ_EVENT_MOUSERELEASE, 110, 40, 0, Qt::ShiftModifier);
    EXPECT_EQ(nav->par.drag_state, 1);
    EXPECT_EQ(inset->par.xtranslate, 0);
    EXPECT_EQ(vp->par.lonr, lonr);
    EXPECT_EQ(vp->par.latr, latr);
    // Right-button presses and key presses do nothing.
    mouse(ZQ_EVENT_MOUSEPRESS, 60, 40, Qt::RightButton, 0);
    mouse(ZQ_EVENT_KEYPRESS, 60, 40, 0, 0);
    EXPECT_EQ(nav->par.drag_state, 1);

    // Without a projection the main view is translated so that the
    // clicked point comes to the middle of its plot box.
    drop();
    vp = new ZQViewport(nullptr, 0, 0);
    vp->resize(1000, 600);
    ASSERT_GE(vp->configure("xleft", "0", "xright", "50", "ybottom", "0", "ytop", "30", (char *)NULL), 0);
    map = new ZQMap(vp, 1, 0, nullptr);
    nav = map->par.navigator;
    inset = nav->par.inset_viewport;
    ASSERT_EQ(map->configure("show_nav", "on", (char *)NULL), 0);
    paint();
    ASSERT_EQ(inset->getPcoords(40.0, 20.0, &px, &py, 0, 0), 0);
    mouse(ZQ_EVENT_MOUSEPRESS, px, py, Qt::LeftButton, 0);
    mouse(ZQ_EVENT_MOUSERELEASE, px, py, 0, 0);
    render(vp);
    ZqViewport &V = vp->par;
    double cx, cy;
    vp->getWcoords(V.mleft + 0.5 * (V.display_width - V.mleft - V.mright),
                   V.mtop + 0.5 * (V.display_height - V.mtop - V.mbottom), &cx, &cy, 0, 0);
    EXPECT_NEAR(cx, 40.0, 1.0);
    EXPECT_NEAR(cy, 20.0, 1.0);
}

// A viewport that fills a frame, given a larger size by a script: when the
// inset is shown in the next paint, the frame's layout puts the viewport
// back into its cell while the navigator's callback runs. The callback goes
// on reading the resize event it was handed, which the viewport's own
// resize used to free under it.
TEST_F(Navigator, AResizeDuringThePaintCallbacksLeavesTheirEventAlone)
{
    drop();
    QWidget *frame = new QWidget();
    vp = new ZQViewport(frame, 1, 0);
    ASSERT_GE(vp->configure("map", "geog", "latr", "-25", "lonr", "134", "range", "60", (char *)NULL), 0);
    map = new ZQMap(vp, 1, 0, nullptr);
    ASSERT_NE(map->par.navigator, nullptr);
    inset = map->par.navigator->par.inset_viewport;
    frame->resize(400, 300);
    frame->show();
    QApplication::processEvents();
    paint();
    EXPECT_EQ(vp->size(), QSize(400, 300));
    EXPECT_TRUE(inset->isHidden()) << "a fifth of 400 is below the inset's least width";

    vp->setGeometry(0, 0, 800, 600);
    paint();
    EXPECT_EQ(vp->size(), QSize(400, 300)) << "the frame's layout keeps the viewport in its cell";
    EXPECT_TRUE(inset->isHidden());

    delete map;
    map = nullptr;
    delete frame;
    vp = nullptr;
}

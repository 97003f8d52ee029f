// Input of the viewport, with synthetic events on offscreen widgets in the
// test process: dispatch through the display list and to the event
// callbacks, the event record, and the built-in interaction (pan, box zoom,
// wheel zoom, zoom keys, recentring) checked through the scales it leaves.

#include <math.h>

#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQEvent.h"
#include "ZQText.h"
#include "ZQViewport.h"
#include "ZQ_Projection.h"
#include "support_input.h"
#include "support_viewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {

// A viewport of 400 x 300 pixels whose plot box (margins 50, 50, 25, 25)
// is 300 x 250 pixels and shows x 0..100 and y 0..100: 3 pixels per x unit
// and 2.5 per y unit; pixel (50 + 3x, 275 - 2.5y) shows (x, y).
std::unique_ptr<ZQViewport> makeViewport(const char *map = "none")
{
    ensureApplication();
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    vp->resize(400, 300);
    vp->configure("mleft", "50", "mright", "50", "mbottom", "25", "mtop", "25", NULL);
    if (strcmp(map, "none") == 0)
        vp->configure("xleft", "0", "xright", "100", "ybottom", "0", "ytop", "100", NULL);
    else
        vp->configure("map", map, "latr", "0", "lonr", "0", "range", "40", NULL);
    vp->setScales();
    return vp;
}

struct World {
    double x, y;
};

World world(ZQViewport *vp, double px, double py)
{
    World w{NAN, NAN};
    EXPECT_EQ(vp->getWcoords(px, py, &w.x, &w.y, 0, 0), 0);
    return w;
}

// What event callbacks received: kinds and the records themselves.
struct Received {
    std::vector<ZQEvent> events;
    std::vector<void *> first;
    std::vector<void *> second;
};

void recordEvent(void *user1, ZQEvent *event, void *user2)
{
    Received *received = static_cast<Received *>(user2);
    received->events.push_back(*event);
    received->first.push_back(user1);
    received->second.push_back(user2);
    delete event;  // the callback owns its event
}

std::vector<int> kindsOf(const Received &received)
{
    std::vector<int> kinds;
    for (const ZQEvent &e : received.events) kinds.push_back(e.kind);
    return kinds;
}

}  // namespace

// ---------------------------------------------------------------- dispatch

TEST(ViewportInput, DispatchRunsFromTheTopAndStopsAtAConsumingItem)
{
    auto vp = makeViewport();
    Received received;
    vp->setEventCallback(recordEvent, vp.get(), &received);
    RecordingItem bottom(vp.get(), "bottom");
    RecordingItem hidden(vp.get(), "hidden");
    RecordingItem ignored(vp.get(), "ignored");
    RecordingItem top(vp.get(), "top");
    hidden.hideItem();
    ignored.ignoreItem();

    // Nobody consumes: every processed item from the top down (hidden ones
    // too), then the viewport's own interaction, then the callbacks.
    RecordingItem::log().clear();
    press(vp.get(), QPoint(200, 150));
    EXPECT_EQ(RecordingItem::log(), (std::vector<std::string>{"top:1", "hidden:1", "bottom:1"}));
    EXPECT_EQ(vp->par.interaction_state, 2) << "the viewport's own item ran last and started a pan";
    ASSERT_EQ(kindsOf(received), std::vector<int>{1});
    EXPECT_EQ(received.first[0], vp.get());
    EXPECT_EQ(received.second[0], &received);
    release(vp.get(), QPoint(200, 150));
    EXPECT_EQ(vp->par.interaction_state, 1);

    // An item that returns 2 hides the event from the items below, from the
    // viewport's interaction and from the callbacks.
    hidden.result = 2;
    RecordingItem::log().clear();
    received.events.clear();
    press(vp.get(), QPoint(200, 150));
    sendKey(vp.get(), Qt::Key_C, "c");
    sendWheel(vp.get(), QPoint(200, 150), 120);
    EXPECT_EQ(RecordingItem::log(),
              (std::vector<std::string>{"top:1", "hidden:1", "top:4", "hidden:4", "top:5", "hidden:5"}));
    EXPECT_EQ(vp->par.interaction_state, 1);
    EXPECT_EQ(vp->par.wheel_pending, 0);
    EXPECT_TRUE(received.events.empty());
    EXPECT_EQ(vp->par.xleft, 0.0);
}

TEST(ViewportInput, GrabbedItemAloneThenCallbacksWhateverItReturns)
{
    auto vp = makeViewport();
    Received received;
    vp->setEventCallback(recordEvent, vp.get(), &received);
    RecordingItem other(vp.get(), "other");
    RecordingItem grabber(vp.get(), "grabber", 2, 0);  // not even listed
    vp->grabEventStream(&grabber);

    RecordingItem::log().clear();
    move(vp.get(), QPoint(10, 10), Qt::NoButton);
    sendKey(vp.get(), Qt::Key_A, "a");
    EXPECT_EQ(RecordingItem::log(), (std::vector<std::string>{"grabber:2", "grabber:4"}));
    EXPECT_EQ(kindsOf(received), (std::vector<int>{2, 4}));

    // An item that goes ends its grab.
    {
        RecordingItem transient(vp.get(), "transient");
        vp->grabEventStream(&transient);
    }
    EXPECT_EQ(vp->par.grabbed_item, nullptr);
    RecordingItem::log().clear();
    move(vp.get(), QPoint(10, 10), Qt::NoButton);
    EXPECT_EQ(RecordingItem::log(), (std::vector<std::string>{"other:2"}));
}

TEST(ViewportInput, ListChangedDuringDispatchRestartsAtTheNewTopOncePerItem)
{
    auto vp = makeViewport();
    RecordingItem lower(vp.get(), "lower");
    RecordingItem adder(vp.get(), "adder");
    std::unique_ptr<RecordingItem> added;
    adder.hook = [&](int, QEvent *) {
        if (!added) added.reset(new RecordingItem(vp.get(), "added"));
        return 1;
    };
    // The new top item sees the event; the item that changed the list does
    // not see it a second time.
    RecordingItem::log().clear();
    press(vp.get(), QPoint(5, 5), Qt::MiddleButton);
    EXPECT_EQ(RecordingItem::log(), (std::vector<std::string>{"adder:1", "added:1", "lower:1"}));

    // Removing an item restarts as well, for the items not offered yet.
    adder.hook = [&](int, QEvent *) {
        added.reset();
        return 1;
    };
    RecordingItem::log().clear();
    press(vp.get(), QPoint(5, 5), Qt::MiddleButton);
    EXPECT_EQ(RecordingItem::log(), (std::vector<std::string>{"added:1", "adder:1", "lower:1"}));

    // An item that takes the event (a taskbar button whose new state
    // rebuilds the map's layers) keeps it, also when the list changed: one
    // press moves one state, and nothing below starts a drag.
    int steps = 0;
    std::vector<std::unique_ptr<RecordingItem>> layers;
    adder.hook = [&](int, QEvent *) {
        // (a bound, so that a dispatch offering the press again ends)
        if (++steps < 3) layers.emplace_back(new RecordingItem(vp.get(), "layer"));
        return 2;
    };
    RecordingItem::log().clear();
    press(vp.get(), QPoint(5, 5));
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(RecordingItem::log(), (std::vector<std::string>{"adder:1"}));
    EXPECT_EQ(vp->par.interaction_state, 1);
}

TEST(ViewportInput, CallbacksRunInOrderWithAFreshEventEach)
{
    auto vp = makeViewport();
    Received first, second;
    vp->setEventCallback(recordEvent, vp.get(), &first);
    vp->setEventCallback(std::function<void(void *, ZQEvent *, void *)>(), vp.get(), nullptr);  // never called
    vp->setEventCallback(recordEvent, vp.get(), &second);
    std::vector<ZQEvent *> seen;
    vp->setEventCallback(
        [&](void *, ZQEvent *event, void *) {
            seen.push_back(event);
            delete event;
        },
        nullptr, nullptr);

    press(vp.get(), QPoint(120, 45), Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier);
    ASSERT_EQ(first.events.size(), 1u);
    ASSERT_EQ(second.events.size(), 1u);
    const ZQEvent &e = first.events[0];
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.buttons, (int)Qt::RightButton);
    EXPECT_EQ(e.modifiers, (int)(Qt::ShiftModifier | Qt::ControlModifier));
    EXPECT_EQ(e.pos, QPointF(120, 45));
    EXPECT_EQ(e.globalPos, QPointF(vp->mapToGlobal(QPoint(120, 45))));
    EXPECT_EQ(e.delta, 0.0);

    sendKey(vp.get(), Qt::Key_Q, "q", Qt::ShiftModifier);
    const ZQEvent &k = first.events[1];
    EXPECT_EQ(k.kind, 4);
    EXPECT_EQ(k.buttons, 0);
    EXPECT_EQ(k.modifiers, 0);
    EXPECT_EQ(k.pos, QPointF(0, 0));
    EXPECT_EQ(k.globalPos, QPointF(0, 0));
    EXPECT_EQ(k.key, (int)Qt::Key_Q);
    EXPECT_EQ(k.text.toStdString(), "q");

    sendWheel(vp.get(), QPoint(30, 40), -240);
    const ZQEvent &w = first.events[2];
    EXPECT_EQ(w.kind, 5);
    EXPECT_EQ(w.delta, -2.0);
    EXPECT_EQ(w.pos, QPointF(30, 40));
    EXPECT_EQ(w.buttons, 0);
    sendWheel(vp.get(), QPoint(30, 40), 0, 7);
    EXPECT_EQ(first.events[3].delta, 7.0) << "pixel movement when the device reports it";
    sendWheel(vp.get(), QPoint(30, 40), 100);  // 12.5 degrees: 12 whole degrees
    EXPECT_DOUBLE_EQ(first.events[4].delta, 12 / 15.0);

    EXPECT_EQ(second.events.size(), 5u);
    EXPECT_EQ(seen.size(), 5u);
}

TEST(ViewportInput, KeyEventsGiveNoPositionWhateverKindTheyComeWith)
{
    // A key event offered under a mouse kind is not read as a mouse event:
    // no position, no buttons, and no interaction.
    ensureApplication();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    for (int kind = 1; kind <= 5; kind++) {
        ZQEvent e(kind, &key);
        EXPECT_EQ(e.kind, kind);
        EXPECT_EQ(e.pos, QPointF(0, 0));
        EXPECT_EQ(e.buttons, 0);
        EXPECT_EQ(e.modifiers, 0);
        EXPECT_EQ(e.delta, 0.0);
        EXPECT_EQ(e.key, kind == 4 ? (int)Qt::Key_A : 0);
    }
    EXPECT_EQ(ZQEvent::mouseEvent(&key), nullptr);
    EXPECT_EQ(ZQEvent::wheelEvent(&key), nullptr);

    auto vp = makeViewport();
    for (int kind = 1; kind <= 5; kind++) EXPECT_EQ(vp->processEvent(kind, &key), 1);
    EXPECT_EQ(vp->par.interaction_state, 1);
    EXPECT_EQ(vp->par.grabbed_item, nullptr);
    EXPECT_EQ(vp->par.wheel_pending, 0);

    // A text whose box covers every point is not hit by a key press.
    ZQText text(vp.get(), "hit", "fright", "ftop", 1);
    text.configure("color_background", "red", "width", "400", "height", "300", "justification", "neb", NULL);
    render(vp.get());
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(200, 150), QPointF(200, 150), QPointF(200, 150),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(text.contains(&click));
    EXPECT_FALSE(text.contains(&key));
}

// ---------------------------------------------------------------- pan

TEST(ViewportInput, DragPansByTheDraggedPixels)
{
    auto vp = makeViewport();
    World grabbed = world(vp.get(), 200, 150);

    press(vp.get(), QPoint(200, 150));
    EXPECT_EQ(vp->par.interaction_state, 2);
    EXPECT_EQ(vp->par.grabbed_item, static_cast<ZQViewportItem *>(vp.get()));
    EXPECT_EQ(vp->cursor().shape(), Qt::ClosedHandCursor);
    EXPECT_EQ(vp->par.first_position, QPointF(200, 150));
    EXPECT_DOUBLE_EQ(vp->par.second_position.x(), grabbed.x);

    // Moves are coalesced: the step uses the move that scheduled it.
    move(vp.get(), QPoint(230, 170));
    move(vp.get(), QPoint(290, 250));
    EXPECT_EQ(vp->par.move_pending, 1);
    ASSERT_TRUE(waitFor([&] { return vp->par.move_pending == 0; }));
    EXPECT_EQ(vp->par.xtranslate, -30);
    EXPECT_EQ(vp->par.ytranslate, -20);
    EXPECT_DOUBLE_EQ(vp->par.exleft, -10.0);  // 30 pixels are 10 x units
    EXPECT_DOUBLE_EQ(vp->par.eybottom, 8.0);  // 20 pixels are 8 y units
    EXPECT_EQ(vp->par.xleft, 0.0) << "the base bounds move at the release";

    // A step still scheduled at the release is taken then, not after it.
    move(vp.get(), QPoint(260, 190));
    release(vp.get(), QPoint(260, 190));
    EXPECT_EQ(vp->par.interaction_state, 1);
    EXPECT_EQ(vp->par.grabbed_item, nullptr);
    EXPECT_EQ(vp->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(vp->par.xtranslate, 0);
    EXPECT_EQ(vp->par.ytranslate, 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    vp->setScales();
    EXPECT_DOUBLE_EQ(vp->par.xleft, -20.0);
    EXPECT_DOUBLE_EQ(vp->par.xright, 80.0);
    EXPECT_DOUBLE_EQ(vp->par.ybottom, 16.0);
    EXPECT_DOUBLE_EQ(vp->par.ytop, 116.0);
    World under = world(vp.get(), 260, 190);
    EXPECT_NEAR(under.x, grabbed.x, 1e-9) << "the grabbed point follows the pointer";
    EXPECT_NEAR(under.y, grabbed.y, 1e-9);
}

TEST(ViewportInput, ADragUnderAGainKeepsTheGrabbedPointUnderThePointer)
{
    // The release makes bounds of the view shown, the gain in it: the gain
    // left set would scale the view a second time.
    auto vp = makeViewport();
    vp->configure("xgain", "2", "ygain", "0.5", NULL);
    vp->setScales();
    World grabbed = world(vp.get(), 200, 150);
    press(vp.get(), QPoint(200, 150));
    move(vp.get(), QPoint(230, 170));
    ASSERT_TRUE(waitFor([&] { return vp->par.move_pending == 0; }));
    release(vp.get(), QPoint(230, 170));
    QCoreApplication::processEvents();
    for (int paint = 0; paint < 2; paint++) {
        vp->setScales();
        World under = world(vp.get(), 230, 170);
        EXPECT_NEAR(under.x, grabbed.x, 1e-9) << "paint " << paint;
        EXPECT_NEAR(under.y, grabbed.y, 1e-9) << "paint " << paint;
    }
}

TEST(ViewportInput, WhichPressesStartWhat)
{
    struct Case {
        const char *map;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        int state;
    };
    const Case cases[] = {
        {"none", Qt::LeftButton, Qt::NoModifier, 2},
        {"none", Qt::LeftButton, Qt::ShiftModifier, 3},
        {"none", Qt::RightButton, Qt::ShiftModifier, 4},
        {"none", Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, 2},
        {"none", Qt::LeftButton, Qt::ControlModifier, 2},
        {"geog", Qt::LeftButton, Qt::ControlModifier, 2},
        {"edp", Qt::LeftButton, Qt::ControlModifier, 5},
        {"globe", Qt::LeftButton, Qt::ControlModifier, 5},
        {"none", Qt::RightButton, Qt::NoModifier, 1},
        {"none", Qt::MiddleButton, Qt::NoModifier, 1},
        {"none", Qt::MiddleButton, Qt::ShiftModifier, 1},
    };
    for (const Case &c : cases) {
        auto vp = makeViewport(c.map);
        press(vp.get(), QPoint(220, 130), c.button, c.modifiers);
        EXPECT_EQ(vp->par.interaction_state, c.state) << c.map << " " << c.button << " " << c.modifiers;
        EXPECT_EQ(vp->par.grabbed_item != nullptr, c.state != 1) << c.map;
        // Presses during a drag change nothing.
        if (c.state == 1) continue;
        press(vp.get(), QPoint(10, 10), Qt::LeftButton, Qt::ShiftModifier);
        EXPECT_EQ(vp->par.interaction_state, c.state) << c.map;
    }

    // Without the built-in interaction nothing starts, but items and
    // callbacks still get everything.
    auto vp = makeViewport();
    vp->configure("default_event_interaction", "0", NULL);
    Received received;
    vp->setEventCallback(recordEvent, vp.get(), &received);
    RecordingItem item(vp.get(), "item");
    press(vp.get(), QPoint(220, 130));
    move(vp.get(), QPoint(250, 160));
    release(vp.get(), QPoint(250, 160));
    sendKey(vp.get(), Qt::Key_O, "O");
    sendWheel(vp.get(), QPoint(220, 130), 1200);
    EXPECT_EQ(vp->par.interaction_state, 1);
    EXPECT_EQ(vp->par.move_pending + vp->par.wheel_pending, 0);
    EXPECT_EQ(vp->par.xleft, 0.0);
    EXPECT_EQ(item.kinds, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(kindsOf(received), (std::vector<int>{1, 2, 3, 4, 5}));
}

// ---------------------------------------------------------------- box zoom

TEST(ViewportInput, ShiftBoxZoomsInAndOut)
{
    auto vp = makeViewport();
    press(vp.get(), QPoint(80, 50), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(vp->par.interaction_state, 3);
    EXPECT_EQ(vp->cursor().shape(), Qt::BlankCursor);
    ASSERT_NE(vp->par.rubber_band, nullptr);
    EXPECT_FALSE(vp->par.rubber_band->isHidden());
    EXPECT_EQ(vp->par.rubber_band->geometry(), QRect(80, 50, 1, 1));
    move(vp.get(), QPoint(200, 150));
    EXPECT_EQ(vp->par.rubber_band->geometry(), QRect(80, 50, 120, 100));
    move(vp.get(), QPoint(20, 30));  // the box may be drawn either way
    EXPECT_EQ(vp->par.rubber_band->geometry(), QRect(20, 30, 60, 20));

    // From the press to the release point itself.
    World corner1 = world(vp.get(), 80, 50), corner2 = world(vp.get(), 200, 150);
    release(vp.get(), QPoint(200, 150));
    EXPECT_TRUE(vp->par.rubber_band->isHidden());
    EXPECT_EQ(vp->par.interaction_state, 1);
    EXPECT_EQ(vp->par.grabbed_item, nullptr);
    EXPECT_EQ(vp->cursor().shape(), Qt::BitmapCursor);
    EXPECT_DOUBLE_EQ(vp->par.xleft, corner1.x);
    EXPECT_DOUBLE_EQ(vp->par.ytop, corner1.y);
    EXPECT_DOUBLE_EQ(vp->par.xright, corner2.x);
    EXPECT_DOUBLE_EQ(vp->par.ybottom, corner2.y);
    EXPECT_DOUBLE_EQ(vp->par.exleft, corner1.x) << "scales recomputed";

    // Zooming out maps the present view onto the box.
    double L = vp->par.exleft, R = vp->par.exright, B = vp->par.eybottom, T = vp->par.eytop;
    press(vp.get(), QPoint(100, 100), Qt::RightButton, Qt::ShiftModifier);
    EXPECT_EQ(vp->par.interaction_state, 4);
    move(vp.get(), QPoint(250, 200), Qt::RightButton);
    release(vp.get(), QPoint(250, 200), Qt::RightButton);
    EXPECT_EQ(vp->par.interaction_state, 1);
    double px, py;
    ASSERT_EQ(vp->getPcoords(L, T, &px, &py, 0, 0), 0);
    EXPECT_NEAR(px, 100, 1e-6);
    EXPECT_NEAR(py, 100, 1e-6);
    ASSERT_EQ(vp->getPcoords(R, B, &px, &py, 0, 0), 0);
    EXPECT_NEAR(px, 250, 1e-6);  // the release point
    EXPECT_NEAR(py, 200, 1e-6);
}

// On a scaled screen the pointer lies between logical pixels: the
// callbacks get its position with the fractions, and a box zoom runs from
// the press to the release point, both with theirs, at scale 1 and 2.
TEST(ViewportInput, PositionsKeepTheirFractionsOnAScaledScreen)
{
    auto scenario = [](double scale) {
        return [scale] {
            auto vp = makeViewport();
            ASSERT_NEAR(vp->devicePixelRatioF(), scale, 1e-9);
            Received received;
            vp->setEventCallback(recordEvent, vp.get(), &received);
            auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                            Qt::KeyboardModifiers modifiers) {
                QMouseEvent event(type, at, at, vp->mapToGlobal(QPoint(0, 0)) + at, button, buttons, modifiers);
                QCoreApplication::sendEvent(vp.get(), &event);
            };
            send(QEvent::MouseMove, QPointF(123.5, 45.5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            ASSERT_FALSE(received.events.empty());
            EXPECT_EQ(received.events.back().pos, QPointF(123.5, 45.5));

            const QPointF from(80.5, 50.5), to(200.5, 150.5);
            World corner1 = world(vp.get(), from.x(), from.y()), corner2 = world(vp.get(), to.x(), to.y());
            send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
            send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
            send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
            EXPECT_EQ(received.events.back().pos, to);
            EXPECT_DOUBLE_EQ(vp->par.xleft, corner1.x);
            EXPECT_DOUBLE_EQ(vp->par.ytop, corner1.y);
            EXPECT_DOUBLE_EQ(vp->par.xright, corner2.x);
            EXPECT_DOUBLE_EQ(vp->par.ybottom, corner2.y);
        };
    };
    std::vector<Scenario> scenarios;
    for (double scale : {1.0, 2.0}) {
        ChildOptions options;
        options.env.push_back({"QT_SCALE_FACTOR", scale == 1.0 ? "1" : "2"});
        scenarios.push_back(Scenario{scale == 1.0 ? "scale 1" : "scale 2", scenario(scale), options});
    }
    expectScenariosPass(scenarios);
}

TEST(ViewportInput, TinyBoxIsIgnored)
{
    struct Case {
        QPoint from, to;
        bool zooms;
    };
    const Case cases[] = {
        {QPoint(100, 100), QPoint(104, 150), false},  // 4 wide
        {QPoint(100, 100), QPoint(150, 96), false},   // 4 high
        {QPoint(100, 100), QPoint(100, 100), false},  // a click
        {QPoint(100, 100), QPoint(105, 105), true},   // 5 by 5
    };
    for (const Case &c : cases) {
        auto vp = makeViewport();
        press(vp.get(), c.from, Qt::LeftButton, Qt::ShiftModifier);
        release(vp.get(), c.to);
        EXPECT_EQ(vp->par.interaction_state, 1);
        EXPECT_EQ(vp->par.grabbed_item, nullptr);
        EXPECT_TRUE(vp->par.rubber_band->isHidden());
        EXPECT_EQ(vp->par.xleft != 0.0, c.zooms) << c.to.x() << "," << c.to.y();
    }
}

TEST(ViewportInput, BoxZoomOnMaps)
{
    // geog: the box's x span becomes the range, its centre the centre.
    auto vp = makeViewport("geog");
    World a = world(vp.get(), 100, 80), b = world(vp.get(), 180, 140);
    press(vp.get(), QPoint(100, 80), Qt::LeftButton, Qt::ShiftModifier);
    release(vp.get(), QPoint(180, 140));
    EXPECT_DOUBLE_EQ(vp->par.range, b.x - a.x);
    EXPECT_DOUBLE_EQ(vp->par.lonr, (a.x + b.x) / 2);
    EXPECT_DOUBLE_EQ(vp->par.latr, (a.y + b.y) / 2);
    EXPECT_DOUBLE_EQ(vp->par.exright - vp->par.exleft, b.x - a.x) << "scales recomputed";

    // edp: the centre of the box becomes the projection centre; a box
    // zoom out shrinks the view into the box.
    vp = makeViewport("edp");
    World c = world(vp.get(), 140, 110), left = world(vp.get(), 100, 110), right = world(vp.get(), 180, 110);
    press(vp.get(), QPoint(100, 80), Qt::RightButton, Qt::ShiftModifier);
    release(vp.get(), QPoint(180, 140), Qt::RightButton);
    double lx, ly, rx, ry;
    ZQ_latlon2edp(c.y, c.x, left.y, left.x, &lx, &ly);
    ZQ_latlon2edp(c.y, c.x, right.y, right.x, &rx, &ry);
    EXPECT_NEAR(vp->par.range, 40.0 / (hypot(lx, ly) + hypot(rx, ry)) * 40.0, 1e-9);
    EXPECT_DOUBLE_EQ(vp->par.lonr, c.x);
    EXPECT_DOUBLE_EQ(vp->par.latr, c.y);
}

// A box zoom on edp and globe maps, at centres from the equator to a hair
// off the pole: the box's middle becomes the centre and its half width the
// half span, measured on the earth from the middle to the middles of its
// sides, so that the points there end at the view's left and right edges;
// a box 30 degrees wide at the centre gives a span of 30 degrees at every
// latitude, never none, and never negative.
TEST(ViewportInput, BoxZoomGivesTheBoxsSpanOnAzimuthalMaps)
{
    struct Box {
        QPoint from, to;
    };
    // 7.5 pixels to the degree; (200, 150) is the centre. A box 30 degrees
    // wide about the centre, one off to a side and up, one across where a
    // pole is drawn near the poles, one a box drawn from its lower right.
    const Box boxes[] = {{{88, 120}, {313, 180}},
                         {{230, 40}, {330, 100}},
                         {{150, 20}, {260, 140}},
                         {{300, 260}, {110, 170}}};
    for (const char *map : {"edp", "globe"}) {
        for (const char *latr : {"0", "45", "80", "89.9", "-89.9"}) {
            for (size_t b = 0; b < sizeof(boxes) / sizeof(boxes[0]); b++) {
                SCOPED_TRACE(testing::Message() << map << " at " << latr << " box " << b);
                auto vp = makeViewport(map);
                vp->configure("latr", latr, "lonr", "170", NULL);
                vp->setScales();
                const Box &box = boxes[b];
                const QRectF r = QRectF(QPointF(box.from), QPointF(box.to)).normalized();
                World mid = world(vp.get(), r.center().x(), r.center().y());
                World left = world(vp.get(), r.left(), r.center().y());
                World right = world(vp.get(), r.right(), r.center().y());
                // The box's half width on the plane, to compare with.
                double px0, py0, px1, py1;
                ASSERT_EQ(vp->getWcoords(r.left(), r.center().y(), &px0, &py0, 1, 0), 0);
                ASSERT_EQ(vp->getWcoords(r.right(), r.center().y(), &px1, &py1, 1, 0), 0);

                press(vp.get(), box.from, Qt::LeftButton, Qt::ShiftModifier);
                move(vp.get(), box.to);
                release(vp.get(), box.to);
                vp->setScales();
                EXPECT_DOUBLE_EQ(vp->par.lonr, mid.x);
                EXPECT_DOUBLE_EQ(vp->par.latr, mid.y);
                ASSERT_GT(vp->par.range, 0.0);
                // The middles of the box's sides lie at the view's edges:
                // their distances from the new centre add up to the span.
                double lx, ly, rx, ry;
                if (strcmp(map, "globe") == 0) {
                    ASSERT_EQ(ZQ_latlon2globe(vp->par.latr, vp->par.lonr, left.y, left.x, &lx, &ly), 0);
                    ASSERT_EQ(ZQ_latlon2globe(vp->par.latr, vp->par.lonr, right.y, right.x, &rx, &ry), 0);
                } else {
                    ZQ_latlon2edp(vp->par.latr, vp->par.lonr, left.y, left.x, &lx, &ly);
                    ZQ_latlon2edp(vp->par.latr, vp->par.lonr, right.y, right.x, &rx, &ry);
                }
                EXPECT_NEAR(vp->par.range, hypot(lx, ly) + hypot(rx, ry), 1e-6);
                // A box about the centre: its width on the plane, 30
                // degrees, whatever the latitude.
                if (b == 0) EXPECT_NEAR(vp->par.range, px1 - px0, strcmp(map, "globe") == 0 ? 0.2 : 1e-6);
                // Within the width the box has on the plane and the arc
                // across it: a box off the centre is drawn larger on an
                // edp map than it is on the earth, smaller on a globe.
                EXPECT_LT(vp->par.range, 1.6 * (px1 - px0));
                EXPECT_GT(vp->par.range, 0.5 * (px1 - px0));
            }
        }
    }
}

// A box on a globe drawn out past the rim: each side reads the rim's point
// there, and a side's middle that lies on the hidden half seen from the
// box's middle counts as the rim of the new view (a globe draws no more
// than a quarter turn from its centre), a side's middle within it as the
// globe draws it there: the span is the two added up, never more than the
// globe's width.
TEST(ViewportInput, AGlobeBoxPastTheRimCountsAHiddenSideAsTheRim)
{
    const double R = 180.0 / M_PI;  // the globe's radius
    // 1.5 pixels to the unit: the globe's rim lies 86 pixels from the
    // middle (200, 150) of the plot box.
    struct Box {
        QPoint from, to;
    };
    const Box boxes[] = {{{95, 140}, {290, 160}},   // both sides past the rim, the middle west
                         {{300, 130}, {105, 170}},  // the same drawn from the right, the middle east
                         {{110, 100}, {340, 120}},  // up, the right side far past the rim
                         {{60, 190}, {270, 230}}};  // down, the left side far past it
    int hidden = 0;
    for (const char *latr : {"0", "45", "80", "-89.9"}) {
        for (size_t b = 0; b < sizeof(boxes) / sizeof(boxes[0]); b++) {
            SCOPED_TRACE(testing::Message() << "globe at " << latr << " box " << b);
            auto vp = makeViewport("globe");
            vp->configure("latr", latr, "lonr", "170", "range", "200", NULL);
            vp->setScales();
            const QRectF r = QRectF(QPointF(boxes[b].from), QPointF(boxes[b].to)).normalized();
            const World mid = world(vp.get(), r.center().x(), r.center().y());
            const World sides[] = {world(vp.get(), r.left(), r.center().y()),
                                   world(vp.get(), r.right(), r.center().y())};
            // The sides' distances from the middle on the earth, as the
            // globe draws them from there.
            double want = 0.0;
            for (const World &side : sides) {
                const double a = mid.y * M_PI / 180, b2 = side.y * M_PI / 180, dl = (side.x - mid.x) * M_PI / 180;
                const double c = sin(a) * sin(b2) + cos(a) * cos(b2) * cos(dl);
                const double d = acos(fmax(-1.0, fmin(1.0, c)));
                if (d > M_PI / 2) hidden++;
                want += d > M_PI / 2 ? R : R * sin(d);
            }
            press(vp.get(), boxes[b].from, Qt::LeftButton, Qt::ShiftModifier);
            move(vp.get(), boxes[b].to);
            release(vp.get(), boxes[b].to);
            vp->setScales();
            EXPECT_DOUBLE_EQ(vp->par.lonr, mid.x);
            EXPECT_DOUBLE_EQ(vp->par.latr, mid.y);
            EXPECT_NEAR(vp->par.range, want, 1e-6);
            EXPECT_LE(vp->par.range, 2 * R + 1e-9);
        }
    }
    // Sides on the hidden half were met.
    EXPECT_GT(hidden, 4);
}

// ---------------------------------------------------------------- wheel

TEST(ViewportInput, WheelZoomsAboutThePointerAndThinsTheRest)
{
    auto vp = makeViewport();
    World pointer = world(vp.get(), 110, 175);  // (20, 40)
    sendWheel(vp.get(), QPoint(110, 175), 1200);   // 10 steps: factor 0.9
    sendWheel(vp.get(), QPoint(300, 50), -1200);   // within 100 ms: lost
    EXPECT_EQ(vp->par.wheel_pending, 1);
    ASSERT_TRUE(waitFor([&] { return vp->par.wheel_pending == 0; }));
    EXPECT_NEAR(vp->par.exright - vp->par.exleft, 90.0, 1e-9);
    EXPECT_NEAR(vp->par.eytop - vp->par.eybottom, 90.0, 1e-9);
    World after = world(vp.get(), 110, 175);
    EXPECT_NEAR(after.x, pointer.x, 1e-9);
    EXPECT_NEAR(after.y, pointer.y, 1e-9);

    // The factor is held within 2/3 and 1.5; no movement zooms nothing.
    struct Case {
        int angle, pixels;
        double span;
    };
    const Case cases[] = {{12000, 0, 60.0}, {-12000, 0, 90.0}, {0, 0, 90.0}, {0, 20, 72.0}};
    for (const Case &c : cases) {
        double before = vp->par.exright - vp->par.exleft;
        sendWheel(vp.get(), QPoint(200, 150), c.angle, c.pixels);
        ASSERT_TRUE(waitFor([&] { return vp->par.wheel_pending == 0; }));
        EXPECT_NEAR(vp->par.exright - vp->par.exleft, c.span, 1e-9) << "from " << before;
    }
}

// ---------------------------------------------------------------- keys

TEST(ViewportInput, ZoomKeysAndCentringAboutThePointer)
{
    auto vp = makeViewport();
    QCursor::setPos(vp->mapToGlobal(QPoint(110, 175)));  // (20, 40)
    QPoint pointer = vp->mapFromGlobal(QCursor::pos());
    World at = world(vp.get(), pointer.x(), pointer.y());

    struct Case {
        int key;
        const char *text;
        double factor;
    };
    const Case cases[] = {
        {Qt::Key_Plus, "+", 1 / 1.2}, {Qt::Key_I, "i", 1 / 1.2}, {Qt::Key_Minus, "-", 1.2}, {Qt::Key_O, "o", 1.2},
        {Qt::Key_I, "I", 0.5},         {Qt::Key_O, "O", 2.0},     {Qt::Key_C, "C", 1.0},     {Qt::Key_X, "x", 1.0},
        {Qt::Key_Plus, "", 1.0},
    };
    for (const Case &c : cases) {
        double span = vp->par.exright - vp->par.exleft;
        sendKey(vp.get(), c.key, c.text);
        EXPECT_NEAR(vp->par.exright - vp->par.exleft, span * c.factor, 1e-9) << c.text;
        World still = world(vp.get(), pointer.x(), pointer.y());
        EXPECT_NEAR(still.x, at.x, 1e-9) << c.text;
    }

    // "c" centres the view on the pointer's world position.
    double span = vp->par.exright - vp->par.exleft;
    sendKey(vp.get(), Qt::Key_C, "c");
    EXPECT_NEAR((vp->par.exleft + vp->par.exright) / 2, at.x, 1e-9);
    EXPECT_NEAR((vp->par.eybottom + vp->par.eytop) / 2, at.y, 1e-9);
    EXPECT_NEAR(vp->par.exright - vp->par.exleft, span, 1e-9);

    // On an azimuthal map the zoom keys zoom about the projection centre.
    auto map = makeViewport("edp");
    double lonr = map->par.lonr, latr = map->par.latr;
    sendKey(map.get(), Qt::Key_O, "O");
    EXPECT_DOUBLE_EQ(map->par.range, 80.0);
    EXPECT_EQ(map->par.lonr, lonr);
    EXPECT_EQ(map->par.latr, latr);
}

// ---------------------------------------------------------------- recentring

TEST(ViewportInput, ControlDragRecentresAnAzimuthalMap)
{
    for (const char *map : {"edp", "globe"}) {
        auto vp = makeViewport(map);
        World first = world(vp.get(), 250, 100);
        press(vp.get(), QPoint(250, 100), Qt::LeftButton, Qt::ControlModifier);
        EXPECT_EQ(vp->par.interaction_state, 5) << map;
        EXPECT_EQ(vp->cursor().shape(), Qt::ClosedHandCursor);
        EXPECT_DOUBLE_EQ(vp->par.lonr, first.x) << map;
        EXPECT_DOUBLE_EQ(vp->par.latr, first.y) << map;

        // The move is converted with the new centre and the scales as
        // last computed.
        World second = world(vp.get(), 150, 200);
        move(vp.get(), QPoint(150, 200));
        EXPECT_DOUBLE_EQ(vp->par.lonr, second.x) << map;
        EXPECT_DOUBLE_EQ(vp->par.latr, second.y) << map;
        release(vp.get(), QPoint(150, 200));
        EXPECT_EQ(vp->par.interaction_state, 1);
        EXPECT_EQ(vp->par.grabbed_item, nullptr);
        EXPECT_EQ(vp->cursor().shape(), Qt::BitmapCursor);
    }
}

TEST(ViewportInput, PanOnMapsMovesTheCentre)
{
    // An azimuthal map turns under the pointer: the grabbed point ends up
    // near the release pixel.
    for (const char *map : {"edp", "globe"}) {
        auto vp = makeViewport(map);
        World grabbed = world(vp.get(), 200, 150);
        press(vp.get(), QPoint(200, 150));
        move(vp.get(), QPoint(215, 140));
        ASSERT_TRUE(waitFor([&] { return vp->par.move_pending == 0; }));
        release(vp.get(), QPoint(215, 140));
        vp->setScales();
        World under = world(vp.get(), 215, 140);
        EXPECT_NEAR(remainder(under.x - grabbed.x, 360.0), 0.0, 0.01) << map;  // longitudes wrap
        EXPECT_NEAR(under.y, grabbed.y, 0.01) << map;
    }

    // geog: the new centre is the middle of the panned view.
    auto vp = makeViewport("geog");
    double lonr = vp->par.lonr, latr = vp->par.latr;
    press(vp.get(), QPoint(200, 150));
    move(vp.get(), QPoint(230, 150));
    release(vp.get(), QPoint(230, 150));
    EXPECT_NEAR(vp->par.lonr, lonr - 30 * 40.0 / 300, 1e-9);
    EXPECT_NEAR(vp->par.latr, latr, 1e-9);
    EXPECT_EQ(vp->par.xtranslate, 0);
}

// Drags of azimuthal maps at all latitudes, through the viewport's own
// input: the grabbed point ends under the pointer wherever a north-up map
// can put it there; a drag that would carry the centre past a pole stops
// it at the pole with the grabbed point on the way to the pointer; a point
// near a pole pulled sideways comes as near as north-up allows, on its
// meridian. Every centre is a place on the earth, with north up.
TEST(ViewportInput, AzimuthalDragsKeepTheGrabbedPointUnderThePointer)
{
    enum Outcome { FOLLOWS, POLE, NEAREST };
    struct Case {
        const char *map;
        const char *latr;
        QPoint from, to;  // 7.5 pixels to the degree; (200, 150) is the centre
        Outcome outcome;
    };
    const QPoint centre(200, 150), down(200, 270), side_from(170, 130), side_to(290, 130);
    const Case cases[] = {
        {"edp", "0", centre, down, FOLLOWS},       {"edp", "0", side_from, side_to, FOLLOWS},
        {"edp", "60", centre, down, FOLLOWS},      {"edp", "60", side_from, side_to, FOLLOWS},
        {"edp", "80", centre, down, POLE},         {"edp", "80", side_from, side_to, NEAREST},
        {"edp", "-70", centre, down, FOLLOWS},     {"edp", "-70", side_from, side_to, FOLLOWS},
        {"edp", "89.9", centre, down, POLE},       {"edp", "89.9", side_from, side_to, NEAREST},
        {"globe", "0", centre, down, FOLLOWS},     {"globe", "0", side_from, side_to, FOLLOWS},
        {"globe", "60", centre, down, FOLLOWS},    {"globe", "60", side_from, side_to, FOLLOWS},
        {"globe", "80", centre, down, POLE},       {"globe", "80", side_from, side_to, NEAREST},
        {"globe", "-70", centre, down, FOLLOWS},   {"globe", "-70", side_from, side_to, FOLLOWS},
        {"globe", "89.9", centre, down, POLE},     {"globe", "89.9", side_from, side_to, NEAREST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.map << " at " << c.latr << " from " << c.from.x() << "," << c.from.y()
                                        << " to " << c.to.x() << "," << c.to.y());
        auto vp = makeViewport(c.map);
        vp->configure("latr", c.latr, "lonr", "170", NULL);
        vp->setScales();
        World grabbed = world(vp.get(), c.from.x(), c.from.y());

        // The pointer goes there in steps, each taken before the next.
        press(vp.get(), c.from);
        for (int step = 1; step <= 4; step++) {
            move(vp.get(), c.from + (c.to - c.from) * step / 4);
            ASSERT_TRUE(waitFor([&] { return vp->par.move_pending == 0; }));
        }
        release(vp.get(), c.to);
        vp->setScales();

        // A real, north-up centre: the centre pixel reads it back, and the
        // nearer pole lies straight above (below) it.
        double latr = vp->par.latr, lonr = vp->par.lonr;
        ASSERT_LE(fabs(latr), 90.0);
        World middle = world(vp.get(), centre.x(), centre.y());
        EXPECT_NEAR(middle.y, latr, 1e-6);
        double pole = latr >= 0 ? 90.0 : -90.0, px, py;
        ASSERT_EQ(vp->getPcoords(lonr, pole, &px, &py, 0, 0), 0);
        EXPECT_NEAR(px, centre.x(), 1e-6);
        if (pole > 0)
            EXPECT_LE(py, centre.y() + 1e-6);
        else
            EXPECT_GE(py, centre.y() - 1e-6);

        World under = world(vp.get(), c.to.x(), c.to.y());
        double gx, gy;
        ASSERT_EQ(vp->getPcoords(grabbed.x, grabbed.y, &gx, &gy, 0, 0), 0);
        switch (c.outcome) {
            case FOLLOWS:
                EXPECT_NEAR(gx, c.to.x(), 1e-6);
                EXPECT_NEAR(gy, c.to.y(), 1e-6);
                EXPECT_NEAR(remainder(under.x - grabbed.x, 360.0), 0.0, 1e-6);
                EXPECT_NEAR(under.y, grabbed.y, 1e-6);
                break;
            case POLE:
                EXPECT_EQ(latr, 90.0);
                // On the line from the centre to the pointer, short of it.
                EXPECT_NEAR((gx - centre.x()) * (c.to.y() - centre.y()) - (gy - centre.y()) * (c.to.x() - centre.x()),
                            0.0, 1e-6);
                EXPECT_GT(gy, centre.y());
                EXPECT_LT(gy, c.to.y());
                break;
            case NEAREST:
                EXPECT_GT(latr, 80.0);
                EXPECT_LT(latr, 90.0);
                EXPECT_NEAR(remainder(under.x - grabbed.x, 360.0), 0.0, 1e-6);
                EXPECT_LT(under.y, grabbed.y);
                EXPECT_LT(hypot(gx - c.to.x(), gy - c.to.y()), 60.0);
                break;
        }
    }
}

// Drags near a pole, one pixel at a time, beside the centre column so that
// the grabbed point passes the pole: no step makes the map leap (the
// centre stops at the pole and turns rather than jumping to another
// centre tens of degrees away), and the pointer brought back to the press
// without releasing gives the view it started from. The same for drags
// past 90 degrees along and beside the centre's row, and through the
// centre pixel itself with the grabbed point beyond the pole. Near 90
// degrees due east or west the centre that holds the grabbed point rushes
// to a pole (no north-up centre off the pole holds a point 90 degrees due
// east of it but on the equator), and past it would come back from the
// other pole: the centre stops at the pole it reached, the grabbed point
// on the ray to the pointer, and never passes from one pole to the other.
TEST(ViewportInput, AzimuthalDragsNearAPoleAreContinuousAndComeBack)
{
    struct Case {
        const char *map;
        const char *latr;
        QPoint from, to;
        // Of the 300 pixels' width: 40 degrees puts 7.5 pixels to the
        // degree; 310 puts 90 degrees between pixels.
        const char *range = "40";
        int beside = 0;            // the pointer's way runs this far below from..to
    };
    const Case cases[] = {
        {"edp", "80", {238, 30}, {238, 270}},     {"globe", "80", {238, 30}, {238, 270}},
        {"edp", "-80", {238, 270}, {238, 30}},    {"globe", "-80", {238, 270}, {238, 30}},
        {"edp", "80", {162, 40}, {262, 250}},     {"globe", "-80", {290, 200}, {120, 60}},
        {"edp", "89.9", {170, 130}, {290, 130}},  {"globe", "89.9", {200, 120}, {215, 200}},
        // The grabbed point 15 degrees up, beyond the pole; the pointer
        // passes the centre pixel, where the centre stays at the pole (the
        // map turning about it half a turn as the pointer crosses it).
        {"edp", "80", {200, 37}, {200, 270}},     {"globe", "80", {200, 37}, {200, 270}},
        // Past 90 degrees along the centre's row, east and west, pressed at
        // the centre and beside it.
        {"edp", "0", {200, 150}, {340, 150}, "310"},
        {"edp", "0", {200, 150}, {60, 150}, "310"},
        {"edp", "0", {185, 150}, {330, 150}, "310"},
        // Pressed at the centre, then one pixel below or above the row.
        {"edp", "0", {200, 150}, {340, 150}, "310", 1},
        {"edp", "0", {200, 150}, {60, 150}, "310", -1},
        {"edp", "0", {200, 150}, {60, 150}, "310", 1},
        // Globes towards the rim due east and west (a pixel there turns
        // the globe by more than three degrees).
        {"globe", "0", {200, 150}, {252, 150}, "300"},
        {"globe", "0", {200, 150}, {148, 150}, "300"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.map << " at " << c.latr << " from " << c.from.x() << "," << c.from.y()
                                        << " to " << c.to.x() << "," << c.to.y() << " range " << c.range);
        auto vp = makeViewport(c.map);
        vp->configure("latr", c.latr, "lonr", "0", "range", c.range, NULL);
        vp->setScales();
        const double start_lat = vp->par.latr, start_lon = vp->par.lonr;
        World grabbed = world(vp.get(), c.from.x(), c.from.y());
        const QPoint way = c.to - c.from;
        const int steps = std::max(abs(way.x()), abs(way.y()));

        press(vp.get(), c.from);
        double lat = start_lat, lon = start_lon, gx = c.from.x(), gy = c.from.y();
        const bool edp_far = strcmp(c.map, "edp") == 0 && strcmp(c.range, "40") != 0;
        const bool on_row = strcmp(c.range, "40") != 0;
        int flips = 0;
        auto step_to = [&](int k) {
            const QPoint pointer = c.from + way * k / steps + QPoint(0, k > 0 ? c.beside : 0);
            move(vp.get(), pointer);
            QCoreApplication::processEvents();  // the step, without waitFor's pause
            ASSERT_TRUE(waitFor([&] { return vp->par.move_pending == 0; }));
            vp->setScales();
            ASSERT_LE(fabs(vp->par.latr), 90.0);
            // Where the centre went and where the grabbed point is shown:
            // neither jumps with a one-pixel step.
            double x, y;
            ZQ_latlon2edp(lat, lon, vp->par.latr, vp->par.lonr, &x, &y);
            double nx, ny;
            ASSERT_EQ(vp->getPcoords(grabbed.x, grabbed.y, &nx, &ny, 0, 0), 0);
            const double from_centre = hypot(pointer.x() - 200.0, pointer.y() - 150.0) * 310.0 / 300.0;
            const bool through_pole_centre =
                fabs(vp->par.latr) == 90.0 && fabs(lat) == 90.0 && pointer.x() == 200 && abs(pointer.y() - 150) <= 1;
            if (through_pole_centre) {
                // The grabbed point goes round to the pointer's other side.
                EXPECT_LT(hypot(x, y), 3.0) << "step " << k;
            } else if (edp_far && fabs(from_centre - 90.0) < 5.0) {
                // Steep by the singular place: the centre rushes to a pole
                // (within a hair of the pointer's way, continuously), and
                // stays there.
                if (fabs(lat) == 90.0 && fabs(vp->par.latr) == 90.0 && lat != vp->par.latr) flips++;
            } else {
                EXPECT_LT(hypot(x, y), 3.0) << "step " << k;
                EXPECT_LT(hypot(nx - gx, ny - gy), 10.0) << "step " << k;
            }
            if (edp_far) {
                if (fabs(vp->par.latr) < 90.0) {
                    // Off the pole an equidistant map holds the point under
                    // the pointer; along the row short of 90 degrees the
                    // centre's latitude stays.
                    EXPECT_NEAR(nx, pointer.x(), 1e-6) << "step " << k;
                    EXPECT_NEAR(ny, pointer.y(), 1e-6) << "step " << k;
                    if (c.beside == 0 && from_centre < 89.0) {
                        EXPECT_NEAR(vp->par.latr, start_lat, 0.1) << "step " << k;
                    }
                } else {
                    // Stopped at the pole, past 90 degrees: the grabbed
                    // point on the ray from the centre to the pointer.
                    EXPECT_GT(from_centre, 89.0) << "step " << k;
                    EXPECT_NEAR((nx - 200.0) * (pointer.y() - 150.0) - (ny - 150.0) * (pointer.x() - 200.0), 0.0,
                                1e-6)
                        << "step " << k;
                    EXPECT_GT((nx - 200.0) * (pointer.x() - 200.0) + (ny - 150.0) * (pointer.y() - 150.0), 0.0)
                        << "step " << k;
                }
            } else if (on_row) {
                // A globe's centre stays on the equator up to the rim and
                // at the rim (every latitude holds the point there).
                EXPECT_NEAR(vp->par.latr, start_lat, 1e-3) << "step " << k;
                EXPECT_NEAR(ny, c.from.y(), 1e-3) << "step " << k;
            }
            lat = vp->par.latr;
            lon = vp->par.lonr;
            gx = nx;
            gy = ny;
        };
        for (int k = 1; k <= steps && !HasFailure(); k++) step_to(k);
        for (int k = steps - 1; k >= 0 && !HasFailure(); k--) step_to(k);
        EXPECT_EQ(flips, 0);
        release(vp.get(), c.from);
        vp->setScales();
        EXPECT_NEAR(vp->par.latr, start_lat, 1e-9);
        EXPECT_NEAR(remainder(vp->par.lonr - start_lon, 360.0), 0.0, 1e-9);
        if (HasFailure()) return;
    }
}

// The pixel where a pole is drawn, grabbed and moved a pixel sideways,
// with real events: the pole is what was grabbed, and a north-up map holds
// it above (below) the centre whatever its turn, so the map does not turn
// (it turned a quarter turn); a pixel up or down moves the centre a
// pixel's worth along its meridian; back at the press, the start. The
// pole falls on a pixel's middle in an even plot box, on the edge between
// two pixels across or up in an odd one, and on the corner of four in one
// odd both ways: each of those pixels grabs it. The pixel next beyond
// them does not.
TEST(ViewportInput, APolesOwnPixelGrabbedNeverTurnsTheMap)
{
    struct Case {
        const char *map, *latr, *lonr;
    };
    const Case cases[] = {{"edp", "45", "0"}, {"globe", "30", "0"}, {"edp", "-60", "100"}, {"globe", "-45", "200"}};
    const QSize sizes[] = {{400, 300}, {401, 300}, {400, 301}, {401, 301}};
    int edges = 0, corners = 0;
    for (const Case &c : cases) {
        for (QSize size : sizes) {
            SCOPED_TRACE(testing::Message() << c.map << " at " << c.latr << "," << c.lonr << " in " << size.width()
                                            << "x" << size.height());
            auto vp = makeViewport(c.map);
            vp->resize(size);
            // Two pixels to the unit: an edp pole lies a whole number of
            // pixels above or below the middle of the plot box.
            const std::string range = std::to_string((size.width() - 100) / 2.0);
            vp->configure("latr", c.latr, "lonr", c.lonr, "range", range.c_str(), NULL);
            // The centre where a drag would leave it (not nudged off the
            // latitude asked), so that the pole lies on the pixels' grid.
            vp->par.latr = atof(c.latr);
            vp->setScales();
            const double start_lat = vp->par.latr, start_lon = vp->par.lonr;
            const double pole = start_lat > 0 ? 90.0 : -90.0;
            double px, py;
            ASSERT_EQ(vp->getPcoords(start_lon, pole, &px, &py, 0, 0), 0);
            // The pixels the pole falls within (at their edges too).
            std::vector<QPoint> own;
            for (int ix = (int)floor(px) - 1; ix <= (int)ceil(px) + 1; ix++)
                for (int iy = (int)floor(py) - 1; iy <= (int)ceil(py) + 1; iy++)
                    if (fabs(ix - px) <= 0.5 + 1e-9 && fabs(iy - py) <= 0.5 + 1e-9) own.push_back(QPoint(ix, iy));
            ASSERT_FALSE(own.empty());
            if (own.size() == 2) edges++;
            if (own.size() == 4) corners++;
            for (QPoint at : own) {
                for (QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1), QPoint(3, 1)}) {
                    SCOPED_TRACE(testing::Message() << "pressed " << at.x() << "," << at.y() << " pole at " << px
                                                    << "," << py << " moved " << step.x() << "," << step.y());
                    press(vp.get(), at);
                    EXPECT_TRUE(vp->par.drag.grabbed_pole);
                    move(vp.get(), at + step);
                    ASSERT_TRUE(waitFor([&] { return vp->par.move_pending == 0; }));
                    EXPECT_NEAR(remainder(vp->par.lonr - start_lon, 360.0), 0.0, 1e-9);
                    EXPECT_LT(fabs(vp->par.latr - start_lat), 1.5);
                    if (step.x() == 0) {
                        EXPECT_NE(vp->par.latr, start_lat);
                    }
                    move(vp.get(), at);
                    ASSERT_TRUE(waitFor([&] { return vp->par.move_pending == 0; }));
                    release(vp.get(), at);
                    EXPECT_EQ(vp->par.latr, start_lat);
                    EXPECT_EQ(vp->par.lonr, start_lon);
                }
            }
            // The pixels next beyond, across and up: a point of their own.
            for (QPoint beyond : {QPoint((int)floor(px - 0.5 - 1e-9), (int)lround(py)),
                                  QPoint((int)lround(px), (int)ceil(py + 0.5 + 1e-9))}) {
                press(vp.get(), beyond);
                EXPECT_FALSE(vp->par.drag.grabbed_pole) << beyond.x() << "," << beyond.y();
                release(vp.get(), beyond);
                EXPECT_EQ(vp->par.latr, start_lat);
                EXPECT_EQ(vp->par.lonr, start_lon);
            }
        }
    }
    // Poles on edges and corners were met.
    EXPECT_GT(edges, 2);
    EXPECT_GT(corners, 0);
}

// The other ways a map's centre moves, at a pole: each leaves a place on
// the earth (a latitude within 90 degrees), and a zoom about the pointer
// keeps the pointer's point where it is.
TEST(ViewportInput, CentresMovedAtAPoleStayOnTheEarth)
{
    struct Case {
        const char *map;
        const char *what;
        std::function<void(ZQViewport *)> act;
        bool pointer_stays;
        QPoint at = QPoint(200, 30);  // the pixel whose point stays
    };
    auto key_at = [](QPoint pixel, int key, const char *text) {
        return [=](ZQViewport *vp) {
            QCursor::setPos(vp->mapToGlobal(pixel));
            sendKey(vp, key, text);
        };
    };
    auto configure = [](const char *key, const char *value) {
        return [=](ZQViewport *vp) { vp->configure(key, value, NULL); };
    };
    const QPoint top(200, 30);  // 16 degrees above the centre
    const Case cases[] = {
        {"edp", "latr 90", configure("latr", "90"), false},
        {"globe", "latr 90", configure("latr", "90"), false},
        {"merc", "latr 90", configure("latr", "90"), false},
        {"edp", "center on the pole", configure("center", "10 90"), false},
        {"globe", "center on the pole", configure("center", "10 -90"), false},
        {"merc", "zoom out about the top", key_at(top, Qt::Key_O, "O"), true},
        {"merc", "zoom in about the top", key_at(top, Qt::Key_I, "I"), true},
        // The top pixel of a plain latitude grid reads 96 degrees, no
        // place: the zoom is about the pole.
        {"geog", "zoom in about the top", key_at(top, Qt::Key_I, "I"), false},
        {"geog", "zoom in about a point below the pole", key_at(QPoint(200, 100), Qt::Key_I, "I"), true, {200, 100}},
        // A centre past a pole is no place: a script's is refused, and the
        // steps of a user on a plain latitude grid stop at the pole.
        {"edp", "latr 95", configure("latr", "95"), false},
        {"globe", "latr -95", configure("latr", "-95"), false},
        {"globe", "center past the pole", configure("center", "10 95"), false},
        {"merc", "latr 95", configure("latr", "95"), false},
        {"geog", "latr 95", configure("latr", "95"), false},
        {"geog", "zoom out about the top", key_at(top, Qt::Key_O, "O"), false},
        {"geog", "centre on the top", key_at(top, Qt::Key_C, "c"), false},
        {"geog", "wheel out at the bottom",
         [](ZQViewport *vp) {
             for (int i = 0; i < 5; i++) {
                 sendWheel(vp, QPoint(200, 280), -120);
                 waitFor([&] { return vp->par.wheel_pending == 0; });
             }
         },
         false},
        {"geog", "box zoom out at the top",
         [](ZQViewport *vp) {
             press(vp, QPoint(190, 20), Qt::RightButton, Qt::ShiftModifier);
             move(vp, QPoint(210, 40), Qt::RightButton);
             release(vp, QPoint(210, 40), Qt::RightButton);
         },
         false},
        {"geog", "drag down",
         [](ZQViewport *vp) {
             press(vp, QPoint(200, 150));
             for (int y = 160; y <= 290; y += 10) {
                 move(vp, QPoint(200, y));
                 waitFor([&] { return vp->par.move_pending == 0; });
             }
             release(vp, QPoint(200, 290));
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.map << ": " << c.what);
        auto vp = makeViewport(c.map);
        vp->configure("latr", "80", NULL);
        vp->setScales();
        World before = world(vp.get(), c.at.x(), c.at.y());
        c.act(vp.get());
        vp->setScales();
        EXPECT_LE(fabs(vp->par.latr), 90.0);
        World middle = world(vp.get(), 200, 150);
        EXPECT_LE(fabs(middle.y), 90.0);
        if (strcmp(c.map, "edp") == 0 || strcmp(c.map, "globe") == 0) {
            EXPECT_NEAR(middle.y, vp->par.latr, 1e-6);
        }
        if (c.pointer_stays) {
            World after = world(vp.get(), c.at.x(), c.at.y());
            EXPECT_NEAR(after.x, before.x, 1e-6);
            EXPECT_NEAR(after.y, before.y, 1e-6);
        }
    }
}

TEST(ViewportInput, EnteringSetsTheDefaultCursor)
{
    auto vp = makeViewport();
    vp->setCursor(Qt::WaitCursor);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(vp.get(), &enter);
    EXPECT_EQ(vp->cursor().shape(), Qt::BitmapCursor);
}

TEST(ViewportInput, ViewportWithoutScalesIgnoresTheInteraction)
{
    // A plot box without area has no world positions: presses start
    // nothing and keys and the wheel change nothing.
    ensureApplication();
    ZQViewport vp(nullptr, 0, 0);
    vp.resize(40, 30);
    vp.configure("mleft", "20", "mright", "20", NULL);
    vp.setScales();
    const double unset = vp.par.xleft;
    press(&vp, QPoint(10, 10));
    EXPECT_EQ(vp.par.interaction_state, 1);
    sendKey(&vp, Qt::Key_C, "c");
    sendWheel(&vp, QPoint(10, 10), 1200);
    ASSERT_TRUE(waitFor([&] { return vp.par.wheel_pending == 0; }));
    EXPECT_EQ(vp.par.xleft, unset);
    // The box zoom needs no world position to start, and is abandoned.
    press(&vp, QPoint(1, 1), Qt::LeftButton, Qt::ShiftModifier);
    release(&vp, QPoint(30, 25));
    EXPECT_EQ(vp.par.interaction_state, 1);
    EXPECT_EQ(vp.par.xleft, unset);
}

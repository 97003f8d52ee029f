// The text item: drawing through the viewport's paint pass, its settings,
// the box it hits, reference texts, and its callbacks in the viewport's
// event dispatch.

#include <stdint.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQEvent.h"
#include "ZQText.h"
#include "ZQViewport.h"
#include "support_input.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

// 400 x 300 pixels, margins 40 / 60 / 30 / 20, white.
std::unique_ptr<ZQViewport> makeViewport()
{
    ensureApplication();
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    vp->resize(400, 300);
    vp->configure("mleft", "40", "mright", "60", "mbottom", "30", "mtop", "20", "xleft", "0", "xright", "100",
                  "ybottom", "0", "ytop", "50", "fill_frame", "white", "opacity", "1", NULL);
    return vp;
}

QMouseEvent click(QPoint pos)
{
    return QMouseEvent(QEvent::MouseButtonPress, QPointF(pos), QPointF(pos), QPointF(pos), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
}

// The widget-pixel box of the text's last drawing.
QRect boxOf(ZQText &text)
{
    return text.par.path != nullptr ? text.par.path->boundingRect().toRect() : QRect();
}

std::string errors()
{
    return takeErrors();
}

}  // namespace

TEST(TextItem, DefaultsAndTheBoxItHits)
{
    auto vp = makeViewport();
    ZQText text(vp.get(), "Station", "0.5v", "0.5v", 1);
    EXPECT_EQ(std::string(text.par.text), "Station");
    EXPECT_EQ(std::string(text.par.justification), "sw");
    EXPECT_EQ(text.par.opacity, 1.0);
    EXPECT_EQ(text.par.color_text.spec.toStdString(), "black");
    EXPECT_FALSE(text.par.color_background.color.isValid());
    EXPECT_EQ(text.par.font.spec.toStdString(), "Helvetica 16");
    EXPECT_EQ(vp->par.display_list.last(), static_cast<ZQViewportItem *>(&text));
    double x = -1, y = -1;
    int w = -1, h = -1;
    text.getBB(&x, &y, &w, &h);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(w, 0);

    // Without fill and outline colours the text has no box to hit.
    render(vp.get());
    text.getBB(&x, &y, &w, &h);
    EXPECT_EQ(x, 150.0);  // 0.5v of the 300 x 250 plot box
    EXPECT_EQ(y, 125.0);
    EXPECT_GT(w, 10);
    EXPECT_EQ(text.par.path, nullptr);
    QMouseEvent inside = click(QPoint(190 + 5, 175 - 5));
    EXPECT_FALSE(text.contains(&inside));

    // With a fill colour the box is drawn and hit.
    EXPECT_EQ(text.configure("color_background", "red", NULL), 0);
    QImage image = render(vp.get());
    QRect box = boxOf(text);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_EQ(box.left(), 190 - 5);  // sw: the text starts at the anchor (40 + 150), 5 into its box
    EXPECT_TRUE(near(image.pixel(box.left() + 1, box.top() + 1), qRgb(255, 0, 0)));
    QMouseEvent hit = click(box.center());
    QMouseEvent miss = click(box.bottomRight() + QPoint(3, 3));
    EXPECT_TRUE(text.contains(&hit));
    EXPECT_FALSE(text.contains(&miss));

    // An empty text draws nothing, and its box is gone.
    EXPECT_EQ(text.configure("text", "", NULL), 0);
    image = render(vp.get());
    EXPECT_FALSE(text.contains(&hit));
    EXPECT_TRUE(near(image.pixel(box.left() + 1, box.top() + 1), qRgb(255, 255, 255)));
}

TEST(TextItem, RotationOpacityHighlightAndStrikeThrough)
{
    auto vp = makeViewport();
    ZQText text(vp.get(), "Station", "100", "100", 1);
    text.configure("color_background", "red", "justification", "swb", NULL);
    render(vp.get());
    QRect box = boxOf(text);
    double x0, y0;
    int w0, h0;
    text.getBB(&x0, &y0, &w0, &h0);

    // A rotated text has no box; the last box values stay.
    text.configure("angle", "90", NULL);
    render(vp.get());
    QMouseEvent hit = click(box.center());
    EXPECT_FALSE(text.contains(&hit));
    double x, y;
    int w, h;
    text.getBB(&x, &y, &w, &h);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(h, h0);

    // Opacity 0.3, unless highlighted.
    text.configure("angle", "0", "opacity", "0.3", "text", "", NULL);
    text.configure("text", " ", NULL);  // a box without ink in the middle
    QImage image = render(vp.get());
    box = boxOf(text);
    QRgb faded = image.pixel(box.left() + 2, box.top() + 2);
    EXPECT_TRUE(near(faded, qRgb(255, 179, 179), 3)) << std::hex << faded;
    text.par.highlighted = 1;
    image = render(vp.get());
    EXPECT_TRUE(near(image.pixel(box.left() + 2, box.top() + 2), qRgb(255, 0, 0)));

    // Struck through from the top-left to the bottom-right corner.
    text.par.highlighted = 0;
    text.configure("opacity", "1", "show_not_symbol", "yes", "color_background", "", "width", "200", "height",
                   "100", NULL);
    image = render(vp.get());
    QPoint corner(40 + 100, 300 - 30 - 100 - 100);
    QRgb quarter = image.pixel(corner.x() + 50, corner.y() + 25);
    EXPECT_GT(qRed(quarter), 200);
    EXPECT_LT(qGreen(quarter), 120);
}

TEST(TextItem, SettingsFromCommandsAreSafe)
{
    auto vp = makeViewport();
    ZQText first(vp.get(), "first", "20", "20", 1);
    ZQText second(vp.get(), "second", "1r+5", "0r", 1);
    first.configure("color_background", "red", NULL);
    second.configure("color_background", "blue", NULL);

    // Only the address of an existing text is a reference; a text from a
    // script is refused and never used as an object.
    errors();
    char script_text[] = "0x1234";
    EXPECT_EQ(second.configure("relative", script_text, NULL), -1);
    EXPECT_EQ(errors().substr(0, 123), "text_parse_relative: value is not the address of a text item.\n"
                                       "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for relative.\n");
    EXPECT_EQ(second.par.relative, nullptr);
    char *viewport_address = reinterpret_cast<char *>(static_cast<ZQViewportItem *>(vp.get()));
    EXPECT_EQ(second.configure("relative", viewport_address, NULL), -1);  // an item, but no text
    errors();
    EXPECT_EQ(second.configure("relative", reinterpret_cast<char *>(&first), NULL), 0);
    EXPECT_EQ(second.par.relative, &first);

    // The second text sits 5 pixels right of the first one's box.
    render(vp.get());
    double fx, fy, sx, sy;
    int fw, fh, sw, sh;
    first.getBB(&fx, &fy, &fw, &fh);
    second.getBB(&sx, &sy, &sw, &sh);
    EXPECT_EQ(sx, fx + fw + 5);
    EXPECT_EQ(sy, fy);
    EXPECT_EQ(boxOf(second).left(), boxOf(first).left() + fw + 5);

    EXPECT_EQ(second.configure("relative", "", NULL), 0);
    EXPECT_EQ(second.par.relative, nullptr);

    // An empty box size reads as 0 (from the text); it does not end the
    // process.
    EXPECT_EQ(first.configure("width", "", "height", "", NULL), 0);
    EXPECT_EQ(first.par.width, 0);
    EXPECT_EQ(first.configure("width", "12x", NULL), -1);
    errors();
}

TEST(TextItem, ReferenceTextThatGoesIsDropped)
{
    auto vp = makeViewport();
    ZQText *first = new ZQText(vp.get(), "first", "20", "20", 1);
    ZQText second(vp.get(), "second", "5+1r", "10", 1);
    second.configure("relative", reinterpret_cast<char *>(first), NULL);
    render(vp.get());
    double x, y;
    int w, h;
    second.getBB(&x, &y, &w, &h);
    EXPECT_GT(x, 25.0);
    ZQViewportItem::destroyAs<ZQText>(first);
    render(vp.get());
    second.getBB(&x, &y, &w, &h);
    EXPECT_EQ(x, 5.0);
}

TEST(TextItem, UnreadablePositionKeepsTheLastBox)
{
    auto vp = makeViewport();
    ZQText text(vp.get(), "t", "10", "10", 1);
    text.configure("color_background", "red", NULL);
    render(vp.get());
    QRect box = boxOf(text);
    ASSERT_FALSE(box.isEmpty());
    // A plot box without area: the strings cannot be evaluated.
    vp->configure("mleft", "400", NULL);
    QImage image = render(vp.get());
    EXPECT_EQ(boxOf(text), box);
    EXPECT_TRUE(near(image.pixel(box.left() + 1, box.top() + 1), qRgb(255, 255, 255)));

    ZQText bad(vp.get(), "bad", "10px", "0", 1);
    vp->configure("mleft", "40", NULL);
    QPainter *painter = nullptr;
    QImage scratch(10, 10, QImage::Format_ARGB32);
    painter = new QPainter(&scratch);
    vp->setScales();
    testing::internal::CaptureStderr();
    EXPECT_EQ(bad.draw(painter), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZQViewport::getPixels: Cannot recognize 10px\n");
    delete painter;
}

TEST(TextItem, CallbacksInTheViewportsDispatch)
{
    auto vp = makeViewport();
    RecordingItem below(vp.get(), "below");
    ZQText text(vp.get(), "t", "10", "10", 1);
    std::vector<std::string> calls;
    text.setTextCallback(
        [&](ZQText *t, int kind, QEvent *, void *user) {
            EXPECT_EQ(t, &text);
            calls.push_back("first:" + std::to_string(kind) + ":" + static_cast<const char *>(user));
            return 1;
        },
        (void *)"a");
    text.setTextCallback(std::function<int(ZQText *, int, QEvent *, void *)>(), nullptr);  // skipped
    int answer = 2;
    text.setTextCallback(
        [&](ZQText *, int kind, QEvent *event, void *) {
            calls.push_back("second:" + std::to_string(kind));
            // Positions only from mouse events.
            if (kind == 4) {
                EXPECT_EQ(ZQEvent::mouseEvent(event), nullptr);
            }
            return answer;
        },
        nullptr);
    int viewport_calls = 0;
    vp->setEventCallback(
        [&](void *, ZQEvent *event, void *) {
            viewport_calls++;
            delete event;
        },
        nullptr, nullptr);

    press(vp.get(), QPoint(5, 5), Qt::MiddleButton);
    sendKey(vp.get(), Qt::Key_A, "a");
    EXPECT_EQ(calls, (std::vector<std::string>{"first:1:a", "second:1", "first:4:a", "second:4"}));
    EXPECT_TRUE(below.kinds.empty());
    EXPECT_EQ(viewport_calls, 0);

    answer = 1;
    calls.clear();
    press(vp.get(), QPoint(5, 5), Qt::MiddleButton);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(below.kinds, std::vector<int>{1});
    EXPECT_EQ(viewport_calls, 1);

    // A callback that deletes its text ends the visit there.
    ZQText *doomed = new ZQText(vp.get(), "d", "10", "10", 1);
    int later = 0;
    doomed->setTextCallback(
        [&](ZQText *t, int, QEvent *, void *) {
            ZQViewportItem::destroyAs<ZQText>(t);
            return 1;
        },
        nullptr);
    doomed->setTextCallback(
        [&](ZQText *, int, QEvent *, void *) {
            later++;
            return 1;
        },
        nullptr);
    press(vp.get(), QPoint(5, 5), Qt::MiddleButton);
    EXPECT_EQ(later, 0);
    EXPECT_FALSE(vp->holdsItem(reinterpret_cast<ZQViewportItem *>(doomed)));
}

// The text pop-up: its settings, its rendering and placement in the
// viewport, its own frameless window, and the timeout that hides it.

#include <math.h>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQText.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "support_input.h"
#include "support_viewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {

const QRgb LIGHTYELLOW = qRgb(255, 255, 224);

std::unique_ptr<ZQViewport> makeViewport()
{
    ensureApplication();
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    vp->resize(400, 300);
    vp->configure("fill_frame", "white", "opacity", "1", NULL);
    return vp;
}

// The size the text takes in the pop-up's font, measured here.
QSize textSize(const QString &text)
{
    QFontMetrics metrics(QFont("courier"));
    return metrics.boundingRect(QRect(0, 0, 500, 500), Qt::AlignLeft, text).size();
}

// The bounding box of the pixels that are not white.
QRect nonWhite(const QImage &image)
{
    QRect box;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if (!near(image.pixel(x, y), qRgb(255, 255, 255), 3)) box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

TEST(TextPopup, DefaultsGiveACentredLightYellowBox)
{
    auto vp = makeViewport();
    ZQTextPopup popup(vp.get());
    EXPECT_EQ(popup.par.color_background.color, QColor("lightyellow"));
    EXPECT_EQ(popup.par.justification.toStdString(), "c");
    EXPECT_EQ(popup.par.opacity, 1.0);
    EXPECT_EQ(popup.par.timeout, 0.0);
    EXPECT_TRUE(popup.par.position.isNull());
    EXPECT_EQ(vp->par.display_list.last(), static_cast<ZQViewportItem *>(&popup));

    // No text: nothing drawn.
    EXPECT_TRUE(nonWhite(render(vp.get())).isEmpty());

    popup.configure("text", "M 4.5 Alaska", NULL);
    QImage image = render(vp.get());
    QSize size = textSize("M 4.5 Alaska") + QSize(11, 11);
    ASSERT_NE(popup.par.pixmap, nullptr);
    EXPECT_EQ(popup.par.pixmap->size(), size);
    QRect box = nonWhite(image);
    EXPECT_EQ(box, QRect(QPoint((int)trunc(200 - size.width() / 2.0), (int)trunc(150 - size.height() / 2.0)), size));
    EXPECT_TRUE(near(image.pixel(box.left(), box.top() + 3), qRgb(0, 0, 0), 10)) << "black border";
    EXPECT_TRUE(near(image.pixel(box.left() + 2, box.top() + 2), LIGHTYELLOW));
    // Black text inside.
    bool ink = false;
    for (int y = box.top() + 5; y < box.bottom() - 4; y++)
        for (int x = box.left() + 5; x < box.right() - 4; x++)
            if (qRed(image.pixel(x, y)) < 80 && qBlue(image.pixel(x, y)) < 80) ink = true;
    EXPECT_TRUE(ink);
    EXPECT_EQ(popup.par.timer.data(), nullptr) << "no timeout";
}

TEST(TextPopup, JustificationInTheViewport)
{
    auto vp = makeViewport();
    ZQTextPopup popup(vp.get());
    popup.configure("text", "two\nlines, the longer one", NULL);
    render(vp.get());
    QSize size = popup.par.pixmap->size();
    EXPECT_EQ(size, textSize("two\nlines, the longer one") + QSize(11, 11));
    EXPECT_GT(size.height(), textSize("two").height() * 2 - 2) << "two lines";
    EXPECT_EQ(size.width(), textSize("lines, the longer one").width() + 11);

    int W = 400, H = 300, pw = size.width(), ph = size.height();
    int cx = (int)trunc(W / 2.0 - pw / 2.0), cy = (int)trunc(H / 2.0 - ph / 2.0);
    struct Case {
        const char *justification;
        QPoint corner;
    };
    const Case cases[] = {
        {"nw", QPoint(0, 0)},       {"n", QPoint(cx, 0)},       {"ne", QPoint(W - pw, 0)},
        {"e", QPoint(W - pw, cy)},  {"se", QPoint(W - pw, H - ph)}, {"s", QPoint(cx, H - ph)},
        {"sw", QPoint(0, H - ph)},  {"w", QPoint(0, cy)},       {"c", QPoint(cx, cy)},
        {"NE", QPoint(cx, cy)},     {"middle", QPoint(cx, cy)},
    };
    for (const Case &c : cases) {
        popup.configure("justification", c.justification, NULL);
        QImage image = render(vp.get());
        EXPECT_EQ(popup.justify(), c.corner) << c.justification;
        EXPECT_EQ(nonWhite(image), QRect(c.corner, size)) << c.justification;
    }
    // se touches both edges.
    popup.configure("justification", "se", NULL);
    QImage image = render(vp.get());
    EXPECT_TRUE(near(image.pixel(W - 1, H - 1), qRgb(0, 0, 0), 10));

    // Opacity and colours.
    popup.configure("justification", "c", "opacity", "0.5", "color_background", "blue", NULL);
    image = render(vp.get());
    EXPECT_TRUE(near(image.pixel(cx + 2, cy + 2), qRgb(127, 127, 255), 2));
    popup.configure("opacity", "1", "color_background", "default", NULL);
    image = render(vp.get());
    EXPECT_TRUE(near(image.pixel(cx + 2, cy + 2), LIGHTYELLOW));
}

TEST(TextPopup, SettingsAndTheirMessages)
{
    auto vp = makeViewport();
    ZQTextPopup popup(vp.get());
    takeErrors();
    struct Case {
        const char *value;
        QPoint position;
        const char *first_error;
    };
    const Case cases[] = {
        {"10.7 20.9", QPoint(10, 20), nullptr},
        {"-3.5\t8", QPoint(-3, 8), nullptr},
        {"0 0", QPoint(0, 0), nullptr},  // no position: drawn into the viewport
        {"5", QPoint(7, 7), "textpopup_parse_position: Error scanning '5', need two values.\n"},
        {"abc def", QPoint(7, 7), "textpopup_parse_position: Error scanning 'abc def', need two values.\n"},
        {"", QPoint(7, 7), "textpopup_parse_position: Error scanning ''.\n"},
        {"   ", QPoint(7, 7), "textpopup_parse_position: Error scanning '   '.\n"},
        {"1e300 5", QPoint(7, 7), "textpopup_parse_position: Error scanning '1e300 5'.\n"},
    };
    for (const Case &c : cases) {
        popup.par.position = QPoint(7, 7);
        int rc = popup.configure("position", c.value, NULL);
        EXPECT_EQ(popup.par.position, c.position) << c.value;
        std::string err = takeErrors();
        if (c.first_error == nullptr) {
            EXPECT_EQ(rc, 0) << c.value;
            EXPECT_EQ(err, "") << c.value;
        } else {
            EXPECT_EQ(rc, -1) << c.value;
            std::string lines = std::string(c.first_error) + "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for position.\n";
            EXPECT_EQ(err.substr(0, lines.size()), lines) << c.value;
        }
    }

    EXPECT_EQ(popup.configure("color_background", "notacolour", NULL), -1);
    std::string err = takeErrors();
    EXPECT_NE(err.find("textpopup_parse_background:ZQ_Color(notacolour) Error.\n"), std::string::npos) << err;
    EXPECT_EQ(popup.configure("color_background", "default", NULL), 0);
    EXPECT_EQ(popup.par.color_background.color, QColor("lightyellow"));
    EXPECT_EQ(popup.configure("text", "a\nb", "justification", "se", NULL), 0);
    EXPECT_EQ(popup.par.text.toStdString(), "a\nb");
    EXPECT_EQ(popup.configure("text", "", NULL), 0);
    EXPECT_TRUE(popup.par.text.isEmpty());

    // The direct setters.
    popup.setText("x");
    popup.setJustification("nw");
    popup.setTimeout(3);
    popup.setPosition(QPoint(4, 5));
    EXPECT_EQ(popup.par.text.toStdString(), "x");
    EXPECT_EQ(popup.par.justification.toStdString(), "nw");
    EXPECT_EQ(popup.par.timeout, 3.0);
    EXPECT_EQ(popup.par.position, QPoint(4, 5));
}

TEST(TextPopup, TimeoutHidesItOnce)
{
    auto vp = makeViewport();
    ZQTextPopup popup(vp.get());
    popup.configure("text", "gone soon", "timeout", "0.05", NULL);
    render(vp.get());
    ASSERT_NE(popup.par.timer.data(), nullptr);
    QTimer *timer = popup.par.timer;
    EXPECT_EQ(timer->interval(), 50);
    EXPECT_TRUE(timer->isSingleShot());
    render(vp.get());
    EXPECT_EQ(popup.par.timer.data(), timer) << "no second timer while one runs";

    ASSERT_TRUE(waitFor([&] { return popup.visible == 0; }));
    EXPECT_EQ(popup.par.timer.data(), nullptr);
    EXPECT_TRUE(nonWhite(render(vp.get())).isEmpty()) << "hidden until shown again";
    EXPECT_EQ(popup.par.timer.data(), nullptr);

    popup.showItem();
    EXPECT_FALSE(nonWhite(render(vp.get())).isEmpty());
    EXPECT_NE(popup.par.timer.data(), nullptr) << "a new timer at the next drawing";
    popup.stopTimer();
    EXPECT_EQ(popup.par.timer.data(), nullptr);

    // A timeout shorter than a millisecond starts no timer.
    popup.configure("timeout", "0.0004", NULL);
    render(vp.get());
    EXPECT_EQ(popup.par.timer.data(), nullptr);
}

TEST(TextPopup, WindowOfItsOwnNextToThePosition)
{
    auto vp = makeViewport();
    vp->show();
    ZQTextPopup popup(vp.get());
    popup.configure("text", "event 1234\nM 5.1", "position", "100 80", "justification", "se", "timeout", "0.05",
                    NULL);
    QImage image = render(vp.get());
    EXPECT_TRUE(nonWhite(image).isEmpty()) << "not drawn into the viewport";
    ZQTextPopupWidget *window = popup.par.widget;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->focusPolicy(), Qt::NoFocus);
    QSize size = popup.par.pixmap->size();
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(window->minimumSize(), size);
    EXPECT_EQ(window->maximumSize(), size);
    // se: the window's lower-right corner sits on the position.
    EXPECT_EQ(window->pos(), vp->mapToGlobal(QPoint(100, 80)) - QPoint(size.width(), size.height()));
    QImage shown = window->grab().toImage();
    EXPECT_TRUE(near(shown.pixel(2, 2), LIGHTYELLOW));

    // Drawn again: nothing, the window keeps its content.
    popup.configure("text", "changed", NULL);
    QPainter *painter = new QPainter(&image);
    EXPECT_EQ(popup.drawViewportItem(painter), 0);
    delete painter;
    EXPECT_EQ(popup.par.widget, window);
    EXPECT_EQ(window->size(), size);

    // The timeout closes the window and hides the item.
    ASSERT_TRUE(waitFor([&] { return popup.par.widget == nullptr; }));
    EXPECT_EQ(popup.visible, 0);

    // Without a timeout: stopTimer leaves the window, deletePopup closes it.
    popup.showItem();
    popup.configure("timeout", "0", NULL);
    render(vp.get());
    ASSERT_NE(popup.par.widget, nullptr);
    popup.stopTimer();
    EXPECT_NE(popup.par.widget, nullptr);
    popup.deletePopup();
    EXPECT_EQ(popup.par.widget, nullptr);

    // A pop-up that goes takes its window and timer with it.
    ZQTextPopup *other = new ZQTextPopup(vp.get());
    other->configure("text", "x", "position", "10 10", "timeout", "10", NULL);
    render(vp.get());
    ASSERT_NE(other->par.widget, nullptr);
    QPointer<QWidget> watched(other->par.widget);
    QPointer<QTimer> timer(other->par.timer);
    ZQViewportItem::destroyAs<ZQTextPopup>(other);
    EXPECT_TRUE(watched.isNull());
    ASSERT_TRUE(waitFor([&] { return timer.isNull(); }));
}

TEST(TextPopup, TimerOfAViewportThatWentFirst)
{
    // The timer's Qt parent is the viewport; a pop-up that outlives its
    // viewport does not touch the deleted timer.
    ensureApplication();
    ZQViewport *vp = new ZQViewport(nullptr, 0, 0);
    vp->resize(200, 100);
    ZQTextPopup *popup = new ZQTextPopup(vp);
    popup->configure("text", "x", "timeout", "10", NULL);
    render(vp);
    ASSERT_NE(popup->par.timer.data(), nullptr);
    popup->setDestroyProc(nullptr);  // not owned by the viewport: only detached
    delete vp;
    EXPECT_EQ(popup->par.timer.data(), nullptr);
    EXPECT_EQ(popup->getViewportParent(), nullptr);
    ZQViewportItem::destroyAs<ZQTextPopup>(popup);
}

namespace {

// Of the neighbouring pixel pairs across an edge of the ink (a step in
// grey of more than 16), the share whose step is a sharp one (more than
// 128): text drawn at the screen's own pixels has most of its edges sharp,
// a small image stretched to it has them smeared over several pixels.
double sharpShare(const QImage &image, QRect box)
{
    int edges = 0, sharp = 0;
    for (int y = box.top(); y <= box.bottom(); y++)
        for (int x = box.left(); x < box.right(); x++) {
            int step = abs(qGray(image.pixel(x, y)) - qGray(image.pixel(x + 1, y)));
            if (step > 16) edges++;
            if (step > 128) sharp++;
        }
    return edges > 0 ? (double)sharp / edges : 0.0;
}

// The ink (dark pixels) inside a box, in device pixels.
QRect ink(const QImage &image, QRect box)
{
    QRect found;
    for (int y = box.top(); y <= box.bottom(); y++)
        for (int x = box.left(); x <= box.right(); x++)
            if (qGray(image.pixel(x, y)) < 100) found |= QRect(x, y, 1, 1);
    return found;
}

}  // namespace

// On a scaled screen the pop-up is drawn at the screen's pixels: its text
// as sharp as a plot text's beside it, and its letters as large as that
// text's in courier of the same size; the box keeps its logical place.
TEST(TextPopup, SharpAndOfTheTextsSizeOnAScaledScreen)
{
    auto scenario = [](double scale) {
        return [scale] {
            auto vp = makeViewport();
            ASSERT_NEAR(vp->devicePixelRatioF(), scale, 1e-9);
            ZQTextPopup popup(vp.get());
            popup.configure("text", "MMMM 4.5 Alaska", "justification", "nw", NULL);
            // A plot text of the pop-up's font, in the middle, well below it.
            const QFont courier("courier");
            QByteArray spec = QString("courier %1").arg(courier.pointSizeF()).toLatin1();
            ZQText text(vp.get(), "MMMM 4.5 Alaska", "0.5v", "0.5v", 1);
            text.configure("font", spec.constData(), "justification", "c", NULL);
            QImage image = render(vp.get());
            ASSERT_EQ(image.width(), (int)lround(400 * scale));
            // The same without the pop-up: where they differ is the box.
            popup.configure("text", "", NULL);
            QImage without = render(vp.get());
            popup.configure("text", "MMMM 4.5 Alaska", NULL);
            QRect box;
            for (int y = 0; y < image.height(); y++)
                for (int x = 0; x < image.width(); x++)
                    if (image.pixel(x, y) != without.pixel(x, y)) box |= QRect(x, y, 1, 1);

            const QSize logical = ZQTextPopup::boxSize("MMMM 4.5 Alaska", vp.get());
            EXPECT_NEAR(box.width(), logical.width() * scale, 2 * scale);
            EXPECT_NEAR(box.height(), logical.height() * scale, 2 * scale);
            QRect inside = box.adjusted((int)(3 * scale), (int)(3 * scale), (int)(-3 * scale), (int)(-3 * scale));
            QRect popup_ink = ink(image, inside);
            QRect text_ink = ink(without, QRect(0, 0, without.width(), without.height()));
            ASSERT_FALSE(popup_ink.isEmpty());
            ASSERT_FALSE(text_ink.isEmpty());
            const double popup_sharp = sharpShare(image, inside), text_sharp = sharpShare(image, text_ink);
            std::printf("scale %.1f: pop-up %dx%d, sharp %.2f; text %dx%d, sharp %.2f\n", scale,
                        popup_ink.width(), popup_ink.height(), popup_sharp, text_ink.width(), text_ink.height(),
                        text_sharp);
            EXPECT_GT(popup_sharp, 0.3);
            EXPECT_GT(popup_sharp, 0.6 * text_sharp);
            // The pop-up's letters against the plot text's, for the parent.
            std::printf("ratio %.4f %.4f\n", (double)popup_ink.width() / text_ink.width(),
                        (double)popup_ink.height() / text_ink.height());
        };
    };
    std::vector<Scenario> scenarios;
    const double scales[] = {1.0, 1.5, 2.0};
    for (double scale : scales) {
        ChildOptions options;
        options.env.push_back({"QT_SCALE_FACTOR", QString::number(scale).toStdString()});
        options.capture = true;
        scenarios.push_back(Scenario{"scale " + QString::number(scale).toStdString(), scenario(scale), options});
    }
    std::vector<ChildResult> results = runScenarios(scenarios);
    // At every scale the pop-up's text keeps its size beside the plot's.
    double width_ratio[3] = {0, 0, 0}, height_ratio[3] = {0, 0, 0};
    for (size_t i = 0; i < results.size(); i++) {
        ASSERT_TRUE(results[i].passed()) << scenarios[i].name << ":\n" << results[i].out << results[i].err;
        size_t at = results[i].out.find("ratio ");
        ASSERT_NE(at, std::string::npos) << results[i].out;
        ASSERT_EQ(sscanf(results[i].out.c_str() + at, "ratio %lf %lf", &width_ratio[i], &height_ratio[i]), 2);
        std::printf("%s", results[i].out.substr(0, results[i].out.find('\n') + 1).c_str());
    }
    for (int i = 1; i < 3; i++) {
        EXPECT_NEAR(width_ratio[i], width_ratio[0], 0.05 * width_ratio[0]) << "scale " << scales[i];
        EXPECT_NEAR(height_ratio[i], height_ratio[0], 0.1 * height_ratio[0]) << "scale " << scales[i];
    }
}

// A text wider or taller than any window makes a box as large as a window
// may be, cut off, not one of its whole size (a line of a megabyte took
// gigabytes, or no memory was found and the pop-up was left out of every
// paint and print). The text's start still shows.
TEST(TextPopup, ALongTextsBoxIsNoLargerThanAWindow)
{
    const int most = ZQ_VIEWPORT_SIZE_MOST;
    const struct Case {
        const char *name;
        QString text;
        bool wide, tall;
    } cases[] = {
        {"a long line", QString("abcdefghij ").repeated(1000), true, false},
        {"many lines", QString("line\n").repeated(4000), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto vp = makeViewport();
        ZQTextPopup popup(vp.get());
        popup.configure("text", c.text.toUtf8().constData(), "justification", "nw", NULL);
        const QImage image = render(vp.get());
        ASSERT_NE(popup.par.pixmap, nullptr);
        ASSERT_FALSE(popup.par.pixmap->isNull());
        const QSize whole = textSize(c.text) + QSize(11, 11);
        EXPECT_EQ(popup.par.pixmap->width(), c.wide ? most : whole.width());
        EXPECT_EQ(popup.par.pixmap->height(), c.tall ? most : whole.height());
        EXPECT_EQ(ZQTextPopup::boxSize(c.text, vp.get()), popup.par.pixmap->size());
        // The frame at the top left, the text's first letters inside.
        EXPECT_TRUE(near(image.pixel(0, 3), qRgb(0, 0, 0), 10)) << "black border";
        bool ink = false;
        for (int y = 5; y < 20; y++)
            for (int x = 5; x < 40; x++)
                if (qRed(image.pixel(x, y)) < 80 && qBlue(image.pixel(x, y)) < 80) ink = true;
        EXPECT_TRUE(ink);
    }
}

// A text a few kilobytes long that is both wide and tall (a line of four
// thousand letters, then some thousands of line breaks) makes no box of
// gigabytes: each side cut off at a window's size alone left a box of
// 32,767 by 32,767 pixels, four gigabytes and seconds at every paint
// (sixteen on a screen of twice the density). Measured only: the pixmap
// itself is not made here.
TEST(TextPopup, AWideAndTallTextsBoxTakesNoGigabytes)
{
    auto vp = makeViewport();
    const QString text = QString("W").repeated(4000) + QString("\n").repeated(3000);
    const QSize box = ZQTextPopup::boxSize(text, vp.get());
    ASSERT_GT(box.width(), 1000);
    EXPECT_LT((qint64)box.width() * box.height() * 4, (qint64)1 << 30) << box.width() << " x " << box.height();
}

// A box as wide as a window may be, made for a screen of twice the
// density, is painted to its right edge: its pixmap is twice as wide as
// the box, and nothing was painted past its 32,767th pixel (the right half
// of the box was left transparent, without its frame).
TEST(TextPopup, AWideBoxIsPaintedToItsRightEdgeAtTwiceTheDensity)
{
    auto vp = makeViewport();
    const QString text = QString("abcdefghij ").repeated(4000);
    QColor yellow(LIGHTYELLOW);
    std::unique_ptr<QPixmap> pixmap(ZQTextPopup::makePixmap(text, &yellow, vp.get(), 2.0));
    ASSERT_FALSE(pixmap->isNull());
    const QImage image = pixmap->toImage();
    const int middle = image.height() / 2;
    for (double at : {0.25, 0.75}) {
        const QRgb pixel = image.pixel((int)(at * image.width()), middle);
        EXPECT_EQ(qAlpha(pixel), 255) << "at " << at << " of the width";
    }
    bool frame = false;
    for (int x = image.width() - 4; x < image.width(); x++) {
        const QRgb pixel = image.pixel(x, middle);
        frame = frame || (qAlpha(pixel) == 255 && near(pixel, qRgb(0, 0, 0), 10));
    }
    EXPECT_TRUE(frame) << "no frame at the right edge";
}

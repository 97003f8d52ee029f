// What a viewport paints: its fills, margins and logo, in display-list
// order, through off-screen layers that cache their members' drawing; and
// the paint callbacks.

#include <QApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QElapsedTimer>
#include <QResizeEvent>
#include <QThread>
#include <new>
#include <cerrno>
#include <dlfcn.h>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ZQLayer.h"
#include "ZQLogo.h"
#include "ZQViewport.h"
#include "ZQ_MessageHandler.h"
#include "ZQScriptCall.h"
#include "ZQ_PaintGuard.h"
#include "ZQ_PainterSetup.h"
#include "ZqGraphicsServerCallback.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

const QRgb BLUE = qRgb(0, 0, 255);
const QRgb GREEN = qRgb(0, 255, 0);
const QRgb RED = qRgb(255, 0, 0);

// A logo pixel drawn at the given opacity over a background colour.
QRgb blend(QRgb logo, double opacity, QRgb under)
{
    double a = qAlpha(logo) / 255.0 * opacity;
    auto mix = [a](int fg, int bg) { return (int)(fg * a + bg * (1 - a) + 0.5); };
    return qRgb(mix(qRed(logo), qRed(under)), mix(qGreen(logo), qGreen(under)), mix(qBlue(logo), qBlue(under)));
}

QRect differences(const QImage &a, const QImage &b)
{
    QRect box;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++)
            if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

class ViewportPaint : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override { CountingItem::drawLog().clear(); }
    void TearDown() override
    {
        for (CountingItem *item : items) delete item;
        delete vp;
        takeErrors();
    }
    ZQViewport *make(int width, int height, int logo = 0)
    {
        vp = new ZQViewport(nullptr, 0, logo);
        vp->resize(width, height);
        return vp;
    }
    CountingItem *item(const char *name, QColor color, QRect rect)
    {
        items.push_back(new CountingItem(vp, name, color, rect));
        return items.back();
    }
    void set(const char *key, const char *value) { ASSERT_GE(vp->configure(key, value, (char *)NULL), 0) << key; }

    ZQViewport *vp = nullptr;
    std::vector<CountingItem *> items;
};

}  // namespace

TEST_F(ViewportPaint, FillsMarginsAndLogoWhereTheyBelong)
{
    make(400, 300, 1);
    set("fill_frame", "#0000ff");
    set("fill", "#00ff00");
    set("margin", "40 30 20 10");  // left, right, bottom, top
    QImage image = render(vp);
    ASSERT_EQ(image.size(), QSize(400, 300));

    // The frame fill in the margins, the plot-box fill inside them.
    struct Probe {
        int x, y;
        QRgb colour;
    };
    const Probe probes[] = {
        {0, 0, BLUE},     {39, 150, BLUE},  {40, 9, BLUE},     {370, 150, BLUE},  {200, 280, BLUE},
        {399, 0, BLUE},   {40, 10, GREEN},  {369, 200, GREEN}, {200, 279, GREEN}, {200, 150, GREEN},
        {100, 10, GREEN}, {369, 10, GREEN},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(image.pixel(p.x, p.y) & 0xffffff, p.colour & 0xffffff) << p.x << "," << p.y;

    // The logo: made at the first paint, half opaque, its lower right
    // corner 10 pixels in from the display area's, drawn last.
    ZQLogo *logo = vp->par.logo_item;
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->par.opacity, 0.5);
    EXPECT_EQ(vp->par.display_list.last(), static_cast<ZQViewportItem *>(logo));
    const QImage *src = ZQLogo::get_logo();
    struct LogoProbe {
        int x, y;
        QRgb under;
    };
    const LogoProbe logo_probes[] = {{0, 9, BLUE}, {37, 5, GREEN}, {74, 9, BLUE}, {20, 14, BLUE}, {50, 3, GREEN}};
    for (const LogoProbe &p : logo_probes) {
        QRgb got = image.pixel(315 + p.x, 271 + p.y);
        EXPECT_TRUE(near(got, blend(src->pixel(p.x, p.y), 0.5, p.under)))
            << p.x << "," << p.y << ": " << std::hex << got;
    }
    logo->hideItem();
    QImage without = render(vp);
    EXPECT_EQ(differences(image, without), QRect(315, 271, 75, 19));
    EXPECT_EQ(without.pixel(352, 276) & 0xffffff, GREEN & 0xffffff);
}

TEST_F(ViewportPaint, LogoNeedsRoomAndStaysOnTop)
{
    make(100, 300, 1);
    render(vp);
    EXPECT_EQ(vp->par.logo_item, nullptr);
    delete vp;
    vp = nullptr;

    make(101, 51, 1);
    render(vp);
    ZQLogo *logo = vp->par.logo_item;
    ASSERT_NE(logo, nullptr);
    // An item appended later is still painted below the logo.
    CountingItem *cover = item("cover", Qt::red, QRect(0, 0, 101, 51));
    EXPECT_EQ(vp->par.display_list.last(), static_cast<ZQViewportItem *>(cover));
    QImage image = render(vp);
    EXPECT_EQ(vp->par.display_list.last(), static_cast<ZQViewportItem *>(logo));
    EXPECT_EQ(vp->par.logo_item, logo);  // made once
    EXPECT_EQ(image.pixel(0, 0) & 0xffffff, RED & 0xffffff);
    QRgb under_logo = image.pixel(101 - 85 + 0, 51 - 29 + 9);
    EXPECT_TRUE(near(under_logo, blend(ZQLogo::get_logo()->pixel(0, 9), 0.5, RED))) << std::hex << under_logo;

    // Without the logo flag there is none.
    delete cover;
    items.clear();
    delete vp;
    make(400, 300, 0);
    render(vp);
    EXPECT_EQ(vp->par.logo_item, nullptr);
}

TEST_F(ViewportPaint, OpacityFixedSizeAndEmptyPlotBox)
{
    make(200, 100);
    const QRgb background = render(vp).pixel(100, 50);  // what shows where nothing is filled
    set("fill_frame", "blue");
    set("fill", "lime");
    set("opacity", "0");
    QImage image = render(vp);
    EXPECT_EQ(image.pixel(100, 50), background);

    set("opacity", "0.5");
    image = render(vp);
    auto half = [](QRgb over, QRgb under) {
        return qRgb((qRed(over) + qRed(under)) / 2, (qGreen(over) + qGreen(under)) / 2,
                    (qBlue(over) + qBlue(under)) / 2);
    };
    EXPECT_TRUE(near(image.pixel(100, 50), half(GREEN, half(BLUE, background)))) << std::hex << image.pixel(100, 50);

    // A plot box without width: the frame fill alone.
    set("opacity", "1");
    set("margin", "100 100 0 0");
    image = render(vp);
    EXPECT_EQ(image.pixel(100, 50) & 0xffffff, BLUE & 0xffffff);
    EXPECT_EQ(image.pixel(0, 0) & 0xffffff, BLUE & 0xffffff);

    // A fixed drawing size: only that area is filled.
    set("margin", "10 10 10 10");
    set("width", "120");
    set("height", "60");
    image = render(vp);
    EXPECT_EQ(image.pixel(5, 5) & 0xffffff, BLUE & 0xffffff);
    EXPECT_EQ(image.pixel(100, 45) & 0xffffff, GREEN & 0xffffff);
    EXPECT_EQ(image.pixel(115, 55) & 0xffffff, BLUE & 0xffffff);
    EXPECT_EQ(image.pixel(150, 80), background);
    EXPECT_EQ(vp->par.display_width, 120);
}

// Members of a layer draw into its pixmap once; the layer blits it at every
// paint until something marks it stale.
TEST_F(ViewportPaint, LayersCacheDrawingUntilStale)
{
    make(200, 100);
    set("fill_frame", "white");
    CountingItem *a = item("a", Qt::red, QRect(0, 0, 50, 50));
    CountingItem *b = item("b", Qt::blue, QRect(60, 0, 50, 50));
    CountingItem *c = item("c", Qt::green, QRect(120, 0, 50, 50));
    QString full = a->setLayer("L");
    EXPECT_EQ(full.toStdString(), "L:" + vp->par.name.toStdString());
    EXPECT_EQ(b->setLayer("L").toStdString(), full.toStdString());
    ZQLayer *layer = ZQLayer::getLayer(full);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(listNames(vp), (std::vector<std::string>{vp->par.name.toStdString(), "a", "b", full.toStdString(), "c"}));

    auto expectShown = [&](const QImage &image, bool ab) {
        EXPECT_EQ(image.pixel(25, 25) & 0xffffff, ab ? RED & 0xffffff : 0xffffffu);
        EXPECT_EQ(image.pixel(85, 25) & 0xffffff, ab ? BLUE & 0xffffff : 0xffffffu);
        EXPECT_EQ(image.pixel(145, 25) & 0xffffff, GREEN & 0xffffff);
    };

    expectShown(render(vp), true);
    EXPECT_EQ(a->draws, 1);
    EXPECT_EQ(b->draws, 1);
    EXPECT_EQ(c->draws, 1);
    EXPECT_EQ(layer->state, ZQLayer::CLEAN);

    expectShown(render(vp), true);  // from the cache
    EXPECT_EQ(a->draws, 1);
    EXPECT_EQ(b->draws, 1);
    EXPECT_EQ(c->draws, 2);

    b->setItemStale();  // the whole layer draws again
    expectShown(render(vp), true);
    EXPECT_EQ(a->draws, 2);
    EXPECT_EQ(b->draws, 2);

    vp->setStale();
    render(vp);
    EXPECT_EQ(a->draws, 3);

    // A resize makes every layer stale.
    vp->resize(210, 100);
    expectShown(render(vp), true);
    EXPECT_EQ(a->draws, 4);
    EXPECT_EQ(layer->getPixmap()->size(), QSize(210, 100));
    render(vp);
    EXPECT_EQ(a->draws, 4);

    // Switched off, the layer shows nothing, and its members keep drawing
    // into it; switched on again it is stale and shows them.
    ZQLayer::setLayerVisibility(full, 0);
    expectShown(render(vp), false);
    EXPECT_EQ(a->draws, 5);
    EXPECT_EQ(layer->state, ZQLayer::DRAWING);
    render(vp);
    EXPECT_EQ(a->draws, 6);
    ZQLayer::setLayerVisibility(full, 1);
    EXPECT_EQ(layer->state, ZQLayer::STALE);
    expectShown(render(vp), true);
    EXPECT_EQ(a->draws, 7);
    ZQLayer::setLayerVisibility("L:nosuchviewport", 0);  // nothing happens
    ZQLayer::setLayerVisibility(full, 1);                // unchanged: not stale
    EXPECT_EQ(layer->state, ZQLayer::CLEAN);

    // Every member hidden: the layer itself is skipped.
    a->hideItem();
    b->hideItem();
    a->setItemStale();
    expectShown(render(vp), false);
    EXPECT_EQ(layer->visible, 0);
    EXPECT_EQ(layer->processed, 1);
    a->showItem();
    b->showItem();
    expectShown(render(vp), true);

    // Leaving the layer: the item draws on the widget at every paint.
    int before = a->draws;
    EXPECT_EQ(a->setLayer("").toStdString(), "");
    render(vp);
    render(vp);
    EXPECT_EQ(a->draws, before + 2);
    EXPECT_EQ(layer->members.size(), 1);
}

// A layer that goes away leaves its pixmap for the next layer of the same
// size: the next layer must show nothing of what the old one drew, also
// after a mask colour changed the old pixmap's transparency.
TEST_F(ViewportPaint, ANewLayerShowsNothingOfAnOldOne)
{
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "plain");
        make(120, 80);
        set("fill_frame", "blue");
        QColor white(Qt::white);
        CountingItem *old_item = item("old", Qt::red, QRect(10, 10, 40, 40));
        old_item->setLayer("gone");
        ZQLayer *old_layer = old_item->getLayer();
        if (masked) old_layer->maskColorTransparent(&white);
        EXPECT_EQ(render(vp).pixel(30, 30) & 0xffffff, RED & 0xffffff);
        for (CountingItem *i : items) delete i;
        items.clear();
        delete vp;  // and its layers

        make(120, 80);
        set("fill_frame", "blue");
        item("new", Qt::green, QRect(70, 10, 40, 40))->setLayer("next");
        QImage image = render(vp);
        EXPECT_EQ(image.pixel(30, 30) & 0xffffff, BLUE & 0xffffff);
        EXPECT_EQ(image.pixel(90, 30) & 0xffffff, GREEN & 0xffffff);
        for (CountingItem *i : items) delete i;
        items.clear();
        delete vp;
        vp = nullptr;
    }
}

TEST_F(ViewportPaint, LayerMaskColourAndPrintMode)
{
    make(100, 100);
    set("fill_frame", "blue");
    QColor white(Qt::white);
    CountingItem *sheet = item("sheet", Qt::white, QRect(0, 0, 100, 100));
    CountingItem *dot = item("dot", Qt::red, QRect(40, 40, 20, 20));
    QString full = sheet->setLayer("M");
    dot->setLayer("M");
    ZQLayer *layer = ZQLayer::getLayer(full);
    layer->maskColorTransparent(&white);
    QImage image = render(vp);
    EXPECT_EQ(image.pixel(10, 10) & 0xffffff, BLUE & 0xffffff);  // white became transparent
    EXPECT_EQ(image.pixel(50, 50) & 0xffffff, RED & 0xffffff);
    EXPECT_EQ(layer->getMaskColor(), &white);
    layer->maskColorTransparent();
    layer->setStale();
    image = render(vp);
    EXPECT_EQ(image.pixel(10, 10) & 0xffffff, 0xffffffu);

    // Printing: a layer without a mask colour is bypassed, its members draw
    // straight onto the page every time.
    int before = sheet->draws;
    vp->par.print_mode = 1;
    image = render(vp);
    image = render(vp);
    EXPECT_EQ(sheet->draws, before + 2);
    EXPECT_EQ(image.pixel(50, 50) & 0xffffff, RED & 0xffffff);
    EXPECT_EQ(layer->drawViewportItem(nullptr), 0);
    vp->par.print_mode = 0;
}

namespace {

struct CallbackLog {
    struct Call {
        int user;
        int state;
        QSize size, old_size;
    };
    std::vector<Call> calls;
};

void paintCallback(void *user1, int state, QResizeEvent *event, void *user2)
{
    CallbackLog *log = static_cast<CallbackLog *>(user1);
    log->calls.push_back({(int)(intptr_t)user2, state, event->size(), event->oldSize()});
}

void otherCallback(void *user1, int state, QResizeEvent *event, void *user2)
{
    paintCallback(user1, state, event, user2);
}

}  // namespace

TEST_F(ViewportPaint, PaintCallbacksAfterResizeAndPaint)
{
    make(300, 200);
    CallbackLog log;
    vp->setPaintCallback(paintCallback, &log, (void *)1);
    vp->setPaintCallback(otherCallback, &log, (void *)2);
    vp->setPaintCallback(paintCallback, &log, (void *)3);
    render(vp);
    ASSERT_EQ(log.calls.size(), 3u);
    for (const auto &call : log.calls) EXPECT_EQ(call.state, 8);
    EXPECT_EQ(log.calls[0].size, QSize(300, 200));
    // Later callbacks of the same pass get a made-up event of the current
    // size.
    EXPECT_EQ(log.calls[1].size, QSize(300, 200));
    EXPECT_EQ(log.calls[1].old_size, QSize(300, 200));
    EXPECT_EQ(vp->par.resize_event, nullptr);

    log.calls.clear();
    render(vp);
    ASSERT_EQ(log.calls.size(), 3u);
    for (const auto &call : log.calls) EXPECT_EQ(call.state, 9);
    for (const auto &p : vp->par.paint_callbacks) EXPECT_EQ(p.state, 0);

    log.calls.clear();
    vp->resize(320, 200);
    render(vp);
    ASSERT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[0].state, 8);
    EXPECT_EQ(log.calls[0].size, QSize(320, 200));

    // Removal by the plain function behind the callable.
    vp->removePaintCallback(paintCallback);
    log.calls.clear();
    render(vp);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].user, 2);
}

namespace {

// A paint callback that resizes its own viewport while it runs, as a
// layout does when the callback shows a widget inside it.
struct ResizingCallback {
    ZQViewport *viewport;
    QSize resize_to;
    std::vector<std::pair<QSize, QSize>> seen;  // the event's size before and after the resize
};

void resizingCallback(void *user1, int, QResizeEvent *event, void *)
{
    ResizingCallback *r = static_cast<ResizingCallback *>(user1);
    QSize before = event->size();
    if (r->seen.empty()) r->viewport->resize(r->resize_to);
    r->seen.push_back({before, event->size()});
}

}  // namespace

// The event a callback is handed stays its own until it returns, though the
// viewport is resized meanwhile; the new size reaches the next callback.
TEST_F(ViewportPaint, APaintCallbackKeepsItsEventThroughAResize)
{
    make(300, 200);
    vp->show();
    QApplication::processEvents();
    CallbackLog log;
    ResizingCallback resizing{vp, QSize(420, 260), {}};
    vp->setPaintCallback(resizingCallback, &resizing, nullptr);
    vp->setPaintCallback(paintCallback, &log, (void *)2);
    vp->resize(360, 240);
    render(vp);
    ASSERT_EQ(resizing.seen.size(), 1u);
    EXPECT_EQ(resizing.seen[0].first, QSize(360, 240));
    EXPECT_EQ(resizing.seen[0].second, QSize(360, 240)) << "the event changed under the callback";
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].size, QSize(420, 260));
    EXPECT_EQ(log.calls[0].old_size, QSize(360, 240));
    EXPECT_EQ(vp->size(), QSize(420, 260));
}

TEST_F(ViewportPaint, DisplayListOrderIsPaintOrder)
{
    make(100, 100);
    set("fill_frame", "blue");
    CountingItem *a = item("a", Qt::red, QRect(0, 0, 100, 100));
    CountingItem *b = item("b", Qt::green, QRect(0, 0, 50, 50));
    render(vp);
    EXPECT_EQ(CountingItem::drawLog(), (std::vector<std::string>{"a", "b"}));

    // Registering again changes nothing; to the bottom goes below the
    // viewport's own fill.
    vp->registerItem(a);
    EXPECT_EQ(vp->par.display_list.size(), 3);
    vp->moveItemToBottom(a);
    QImage image = render(vp);
    EXPECT_EQ(image.pixel(75, 75) & 0xffffff, BLUE & 0xffffff);
    EXPECT_EQ(image.pixel(25, 25) & 0xffffff, GREEN & 0xffffff);
    vp->moveItemToTop(a);
    image = render(vp);
    EXPECT_EQ(image.pixel(25, 25) & 0xffffff, RED & 0xffffff);

    // A hidden item is not painted; an ignored one neither.
    a->hideItem();
    EXPECT_EQ(render(vp).pixel(25, 25) & 0xffffff, GREEN & 0xffffff);
    a->showItem();
    a->ignoreItem();
    EXPECT_EQ(render(vp).pixel(25, 25) & 0xffffff, GREEN & 0xffffff);
    a->processItem();

    // Moving after an item that is not listed takes the item out; adding
    // after it changes nothing; to the top adds an absent item.
    CountingItem *loose = new CountingItem(vp, "loose", QColor(), QRect(), 0);
    items.push_back(loose);
    EXPECT_TRUE(loose->not_registered);
    vp->moveItemAfter(b, loose);
    EXPECT_EQ(listNames(vp), (std::vector<std::string>{vp->par.name.toStdString(), "a"}));
    vp->addItemAfter(b, loose);
    EXPECT_EQ(vp->par.display_list.size(), 2);
    vp->addItemAfter(b, a);
    vp->moveItemToTop(loose);
    EXPECT_EQ(listNames(vp), (std::vector<std::string>{vp->par.name.toStdString(), "a", "b", "loose"}));
    vp->removeItem(loose);
    vp->deregisterItem(loose);  // absent: nothing
    EXPECT_EQ(vp->par.display_list.size(), 3);

    // A destroyed item leaves the list, its layer and a grab.
    vp->grabEventStream(b);
    b->setLayer("x");
    ZQLayer *layer = b->getLayer();
    delete b;
    items.erase(items.begin() + 1);
    EXPECT_EQ(vp->par.grabbed_item, nullptr);
    EXPECT_TRUE(layer->members.isEmpty());
    EXPECT_FALSE(vp->holdsItem(b));
    render(vp);
}

TEST_F(ViewportPaint, DebugTraceOfThePaintPass)
{
    make(120, 40);
    vp->par.debug = 1;
    CountingItem *a = item("a", Qt::red, QRect(0, 0, 10, 10));
    item("b", Qt::red, QRect(0, 0, 10, 10));
    a->setLayer("L");
    testing::internal::CaptureStdout();
    render(vp);
    std::string out = testing::internal::GetCapturedStdout();
    std::string name = vp->par.name.toStdString();
    EXPECT_EQ(out, "Drawing ZQViewport: " + name + " 0 120x40\nDrawing CountingItem: a to L\n"
                   "Drawing ZQLayer: L:" + name + "\nDrawing CountingItem: b\n");

    testing::internal::CaptureStdout();
    vp->showDisplayList();
    a->hideItem();
    vp->showDisplayList();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZQViewport::showDisplayList: ZQViewport: " + name + ", CountingItem: a, ZQLayer: L:" + name +
                  ", CountingItem: b\nZQViewport::showDisplayList: ZQViewport: " + name + ", ZQLayer: L:" + name +
                  ", CountingItem: b\n");
}

namespace {

// A widget whose paint runs out of memory while short_of_memory is set,
// guarded as the toolkit's own widgets guard theirs: by a throw that
// reaches the guard, or (noted) as code of ours called from inside Qt's
// paint does, noting the shortage and returning.
class ShortWidget final : public QWidget {
  public:
    explicit ShortWidget(bool noted) : noted(noted) {}
    void paintEvent(QPaintEvent *) override
    {
        ZQ_guarded_paint(this, "ShortWidget::paintEvent", [this] {
            paints++;
            if (short_of_memory) {
                if (!noted) throw std::bad_alloc();
                ZQ_note_drawing_short();
                return;
            }
            good++;
        });
    }
    const bool noted;
    bool short_of_memory = true;
    int paints = 0;
    int good = 0;
};

// Processes events until done() or five seconds have passed.
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return done();
}

// What the process writes to its standard error while it lives.
class StderrCapture {
  public:
    StderrCapture() : file(std::tmpfile()), saved(::dup(2))
    {
        std::fflush(stderr);
        ::dup2(::fileno(file), 2);
    }
    ~StderrCapture()
    {
        take();
        ::dup2(saved, 2);
        ::close(saved);
        std::fclose(file);
    }
    std::string take()
    {
        std::fflush(stderr);
        std::string text;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;) text += (char)c;
        std::rewind(file);
        (void)::ftruncate(::fileno(file), 0);
        return text;
    }

  private:
    FILE *file;
    int saved;
};

}  // namespace

namespace {

// A device whose engine's end runs out of memory the first time, as Qt's
// engines may while they write out what was painted.
class EndShortEngine : public QPaintEngine {
  public:
    int ends = 0;
    bool begin(QPaintDevice *) override { return true; }
    bool end() override
    {
        if (++ends == 1) throw std::bad_alloc();
        return true;
    }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    Type type() const override { return QPaintEngine::User; }
};

class EndShortDevice : public QPaintDevice {
  public:
    EndShortEngine engine;
    QPaintEngine *paintEngine() const override { return const_cast<EndShortEngine *>(&engine); }
    int metric(PaintDeviceMetric m) const override
    {
        return m == PdmDepth ? 32 : m == PdmDpiX || m == PdmDpiY || m == PdmPhysicalDpiX || m == PdmPhysicalDpiY ? 72 : 10;
    }
};

}  // namespace

// A painter whose end was cut short by a shortage is left as it is: ended
// again or destroyed, it would free what the cut-short end let go of. One
// end, no delete (its memory is lost, not the process); a painter that ends
// is deleted as before.
TEST(PaintGuard, APainterWhoseEndRanShortIsNeitherEndedAgainNorDestroyed)
{
    ensureApplication();
    // Both outlive the test: the painter left as it is stays reachable (no
    // leak to the sanitizer) and its device is never destroyed under it.
    static std::vector<QPainter *> left;
    for (bool disposed : {false, true}) {
        EndShortDevice &device = *new EndShortDevice;
        QPainter *painter = new QPainter();
        ASSERT_TRUE(painter->begin(&device));
        if (disposed)
            ZQ_dispose_painter(painter);
        else
            EXPECT_EQ(ZQ_end_painter(painter), -1);
        EXPECT_EQ(device.engine.ends, 1) << "ended again after its end threw";
        EXPECT_TRUE(painter->isActive()) << "a deleted painter reads freed memory (under the sanitizer)";
        left.push_back(painter);
    }

    QImage image(10, 10, QImage::Format_RGB32);
    QPainter *good = new QPainter(&image);
    EXPECT_EQ(ZQ_end_painter(good), 1);
    EXPECT_FALSE(good->isActive());
    ZQ_dispose_painter(good);
}

// A paint that runs out of memory stops at the widget (nothing reaches
// Qt's frames), says so once however often it fails, and is done again
// later without being asked; a shortage after a good paint is said again.
// Both ways of being short are counted where a print or an image reads them.
TEST(PaintGuard, APaintShortOfMemoryIsSaidOnceAndDoneAgainLater)
{
    ensureApplication();
    for (bool noted : {false, true}) {
        SCOPED_TRACE(noted ? "noted" : "thrown");
        StderrCapture said_now;
        ShortWidget widget(noted);
        widget.resize(60, 40);
        widget.show();
        ASSERT_TRUE(waitFor([&] { return widget.paints >= 3; })) << widget.paints;
        std::string said = said_now.take();
        const std::string line = "ShortWidget::paintEvent: out of memory";
        ASSERT_NE(said.find(line), std::string::npos) << said;
        EXPECT_EQ(said.find(line), said.rfind(line)) << said;
        EXPECT_EQ(widget.good, 0);

        widget.short_of_memory = false;
        ASSERT_TRUE(waitFor([&] { return widget.good >= 1; }));
        EXPECT_EQ(said_now.take().find(line), std::string::npos);

        widget.short_of_memory = true;
        QImage image(60, 40, QImage::Format_RGB32);
        const unsigned long before = ZQ_drawings_short();
        widget.render(&image);
        EXPECT_GT(ZQ_drawings_short(), before);
        EXPECT_NE(said_now.take().find(line), std::string::npos);
        // A good paint again: the next shortage of this kind is said anew.
        widget.short_of_memory = false;
        widget.render(&image);
        widget.hide();
    }
}

// A widget callback that runs out of memory is called from Qt's frames (a
// table's paint asks its cells through it): it answers nothing, throws
// nothing into them, and counts as a drawing cut short, so that a print of
// the table is refused rather than made with the cell empty.
TEST(PaintGuard, ACallbackShortOfMemoryAnswersNothingAndIsCounted)
{
    ensureApplication();
    const QString key = "short_callback_test_";
    for (bool short_of_memory : {false, true}) {
        SCOPED_TRACE(short_of_memory ? "short" : "answering");
        ZqGraphicsServerCallback record;
        record.handle = key;
        record.function = [short_of_memory](void *, QString, QStringList, int, void *) -> QVariant {
            if (short_of_memory) throw std::bad_alloc();
            return QVariant(QString("answer"));
        };
        ZQ_GraphicsServer_callbacks.insert(key, record);
        StderrCapture said_now;
        const unsigned long before = ZQ_drawings_short();
        int called = 0;
        QVariant answer;
        EXPECT_NO_THROW(answer = ZQ_GraphicsServer_run_callback(key, QStringList() << "data" << "0 0", &called));
        EXPECT_EQ(called, 1);
        EXPECT_EQ(answer.isValid(), !short_of_memory);
        EXPECT_EQ(ZQ_drawings_short() != before, short_of_memory);
        EXPECT_EQ(said_now.take().find("out of memory") != std::string::npos, short_of_memory);
        ZQ_GraphicsServer_callbacks.remove(key);
    }
}

// What a print reads to refuse a page that memory cut short moves for every
// kind of shortage and for nothing else: an operator new that found no
// memory (counted by the new handler, whatever catches the throw), a
// shortage Qt swallows with a warning (an image it could not make, a PDF
// stream it could not compress), ENOMEM left in errno (all a failed
// allocation leaves where Qt's text layout takes it quietly), a drawing of
// ours noted short; not ENOMEM that the script's code left in errno, nor an
// ordinary warning.
TEST(PaintGuard, ShortagesAreCountedWhereAPrintReadsThem)
{
    ensureApplication();
    ZQ_InstallMessageHandler();
    struct Case {
        const char *what;
        std::function<void()> happen;
        bool counted;
    };
    const Case cases[] = {
        {"errno left at ENOMEM", [] { errno = ENOMEM; }, true},
        {"errno left at ENOMEM by the script's code",
         [] {
             ZQScriptCall call;
             errno = ENOMEM;
         },
         false},
        {"an ordinary warning", [] { qWarning("QPainter::begin: Paint device returned engine == 0"); }, false},
        {"a failed operator new",
         [] {
             // Called by name: a new expression paired with its delete may
             // be left out by the compiler.
             volatile size_t huge = (size_t)1 << 62;
             try {
                 ::operator delete(::operator new(huge));
             } catch (const std::bad_alloc &) {
             }
         },
         true},
        // Qt's own words when it goes on without an image or a compressed
        // stream of a PDF page.
        {"an image Qt had no memory for", [] { qWarning("QImage: out of memory, returning null image"); }, true},
        {"a PDF stream Qt could not compress",
         [] { qWarning("QPdfStream::writeCompressed: Error in compress()"); }, true},
        {"a drawing noted short", [] { ZQ_note_drawing_short(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's allocator ends the process on a request it
        // cannot serve rather than failing it.
        if (std::string(c.what) == "a failed operator new") continue;
#endif
        const unsigned long before = ZQ_memory_shortages();
        c.happen();
        EXPECT_EQ(ZQ_memory_shortages() != before, c.counted);
    }
}

// Qt asks the text shaping library whether a buffer was had and whether a
// shaping went through, and lays the text out as nothing when not: those
// questions reach the plotting library's definitions first (looked up as
// Qt's calls are), and a "no" moves the count a print reads, whatever errno
// holds by then. The library's own inert buffer (what it hands back when
// it has no memory for one) answers "no"; a buffer it made answers "yes".
TEST(PaintGuard, ShapingThatFoundNoMemoryIsCountedWhereAPrintReadsIt)
{
    ensureApplication();
    using successful_fn = int (*)(void *);
    using shape_fn = int (*)(void *, void *, const void *, unsigned int, const char *const *);
    auto successful = (successful_fn)dlsym(RTLD_DEFAULT, "hb_buffer_allocation_successful");
    auto shape = (shape_fn)dlsym(RTLD_DEFAULT, "hb_shape_full");
    auto empty_buffer = (void *(*)())dlsym(RTLD_DEFAULT, "hb_buffer_get_empty");
    auto empty_font = (void *(*)())dlsym(RTLD_DEFAULT, "hb_font_get_empty");
    auto create = (void *(*)())dlsym(RTLD_DEFAULT, "hb_buffer_create");
    auto destroy = (void (*)(void *))dlsym(RTLD_DEFAULT, "hb_buffer_destroy");
    ASSERT_TRUE(successful && shape && empty_buffer && empty_font && create && destroy);
    Dl_info where;
    ASSERT_NE(dladdr((void *)successful, &where), 0);
    EXPECT_NE(std::string(where.dli_fname).find("libzqplot"), std::string::npos) << where.dli_fname;

    void *made = create();
    struct Case {
        const char *what;
        std::function<int()> ask;
        int answer;
        bool counted;
    } cases[] = {
        {"a buffer made", [&] { return successful(made); }, 1, false},
        {"the inert buffer", [&] { return successful(empty_buffer()); }, 0, true},
        // Refused or "done" into a buffer that holds nothing: counted.
        {"a shaping into the inert buffer", [&] { return shape(empty_font(), empty_buffer(), nullptr, 0, nullptr); }, -1,
         true},
        {"a shaping into a buffer made", [&] { return shape(empty_font(), made, nullptr, 0, nullptr); }, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        const unsigned long before = ZQ_memory_shortages();
        const int answer = c.ask();
        if (c.answer >= 0) {
            EXPECT_EQ(answer != 0, c.answer != 0);
        }
        errno = 0;
        EXPECT_EQ(ZQ_memory_shortages() != before, c.counted);
    }
    destroy(made);
}

// A failed allocation that comes out of a call into Qt that calls back into
// code of ours (a base class's paint, a render) came through Qt's frames,
// which leave their painter unfinished: the process ends saying where,
// rather than painting and printing on with it.
TEST(PaintGuardDeathTest, AShortageOutOfQtsFramesEndsTheProcessSayingWhere)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ZQ_through_qt("SomeView::paintEvent", [] { throw std::bad_alloc(); }),
                 "SomeView::paintEvent: out of memory inside Qt's drawing");
    int calls = 0;
    ZQ_through_qt("SomeView::paintEvent", [&] { calls++; });
    EXPECT_EQ(calls, 1);
}

// A new handler the program set before the counting one is installed is
// still the one that decides: the counting handler counts and calls it,
// so that a handler that frees memory of its own lets the allocation try
// again, one that throws throws its own, and with none a failed operator
// new throws std::bad_alloc as before (a nothrow new gives null). Run in a
// process of its own, where nothing has installed the counting handler
// yet (it is installed once per process).
namespace {
enum class Before { None, Throws, FreesTwiceThenThrows };
Before before_does = Before::None;
int before_calls = 0;
struct OwnBadAlloc : std::bad_alloc {};

void program_handler()
{
    before_calls++;
    if (before_does == Before::FreesTwiceThenThrows && before_calls <= 2) return;  // "freed" some
    throw OwnBadAlloc();
}

// What one failed allocation did: "own", "bad_alloc", "null" or "given".
std::string fail_one(bool nothrow)
{
    volatile size_t huge = (size_t)1 << 62;
    try {
        void *p = nothrow ? ::operator new(huge, std::nothrow) : ::operator new(huge);
        if (p == nullptr) return "null";
        ::operator delete(p);
        return "given";
    } catch (const OwnBadAlloc &) {
        return "own";
    } catch (const std::bad_alloc &) {
        return "bad_alloc";
    }
}

void chained_handlers_hold()
{
    std::set_new_handler(program_handler);
    ZQ_InstallMessageHandler();
    bool ok = std::get_new_handler() == &ZQ_counting_new_handler;
    if (!ok) fprintf(stderr, "the counting handler is not installed\n");
    struct Case {
        const char *what;
        Before does;
        bool nothrow;
        const char *outcome;
        int calls;  // of the program's handler, and failures counted
    };
    const Case cases[] = {
        {"a handler that throws its own", Before::Throws, false, "own", 1},
        {"a handler that frees memory twice, then throws", Before::FreesTwiceThenThrows, false, "own", 3},
        {"nothrow new over a handler that throws", Before::Throws, true, "null", 1},
        {"no handler before", Before::None, false, "bad_alloc", 0},
        {"nothrow new with no handler before", Before::None, true, "null", 0},
    };
    for (const Case &c : cases) {
        // The handler before is the one the program set, kept at the
        // installation; the last cases go on as if it had set none.
        if (c.does == Before::None) ZQ_new_handler_before() = nullptr;
        before_does = c.does;
        before_calls = 0;
        const unsigned long counted = ZQ_memory_shortages();
        const std::string outcome = fail_one(c.nothrow);
        const unsigned long moved = ZQ_memory_shortages() - counted;
        const unsigned long expected_count = c.does == Before::None ? 1 : (unsigned long)c.calls;
        if (outcome != c.outcome || before_calls != c.calls || moved != expected_count) {
            fprintf(stderr, "%s: %s, the handler before called %d times, %lu counted\n", c.what, outcome.c_str(),
                    before_calls, moved);
            ok = false;
        }
    }
    fflush(stderr);
    _exit(ok ? 0 : 1);
}
}  // namespace

TEST(PaintGuardDeathTest, TheCountingNewHandlerCallsTheOneBeforeIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a request it cannot serve";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(chained_handlers_hold(), testing::ExitedWithCode(0), "");
}

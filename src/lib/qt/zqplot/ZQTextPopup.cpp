#include "basekit.h"
#include "ZQTextPopup.h"

#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <QBrush>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPaintEngine>
#include <QPen>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QStringList>

#include "ZQKeepers.h"
#include "ZQViewport.h"
#include "ZQ_PaintGuard.h"
#include "ZQ_PainterSetup.h"
#include "ZUConfigure.h"
#include "zuerror.h"

// ---------------------------------------------------------------- settings

static int textpopup_parse_background(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *)
{
    ZqTextpopup *par = (ZqTextpopup *)record;
    if (value == nullptr) return 0;
    if (strcmp(value, "default") == 0) {
        ZQ_ParseColor("lightyellow", par->color_background);
        return 0;
    }
    if (ZQ_ParseColor(QString::fromLocal8Bit(value), par->color_background, "color_background") < 0) {
        // No system call failed: no stale system error text goes with it.
        errno = 0;
        zu_register_error(0, "textpopup_parse_background:ZQ_Color(%s) Error.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    return 0;
}

static int textpopup_parse_text(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *)
{
    ZqTextpopup *par = (ZqTextpopup *)record;
    par->text.clear();
    if (value != nullptr) par->text = QString::fromLocal8Bit(value);
    return 0;
}

// The farthest a pop-up can be placed, in pixels either way.
static const long position_most = 999999999;

static int textpopup_parse_position(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *)
{
    ZqTextpopup *par = (ZqTextpopup *)record;
    par->position = QPoint();
    if (value == nullptr) return 0;
    // A script's position is two whole numbers of pixels and nothing else:
    // "80 40 junk" and "80 2.9" are no position, nor is one beyond what a
    // widget can have.
    if (ZU_ExactValuesOn()) {
        const QStringList words = QString::fromLocal8Bit(value).split(QRegularExpression("\\s+"),
                                                                     Qt::SkipEmptyParts);
        if (words.size() != 2) {
            errno = 0;
            zu_register_error(0, "textpopup_parse_position: Error scanning '%s'%s.\n", ZU_ShownValue(value).c_str(),
                              words.size() < 2 ? ", need two values" : "");
            zu_register_error(0, "textpopup_parse_position: '%s' for position is not two numbers (x y).\n", ZU_ShownValue(value).c_str());
            return -1;
        }
        long xy[2] = {0, 0};
        for (int i = 0; i < 2; i++) {
            const QByteArray word = words[i].toLocal8Bit();
            const int why = ZU_ReadWhole(word.constData(), -position_most, position_most, &xy[i]);
            if (why != ZU_READ_OK) {
                errno = 0;
                zu_register_error(0, "textpopup_parse_position: Error scanning '%s'.\n", ZU_ShownValue(value).c_str());
                ZU_RefuseNumber("textpopup_parse_position", "position", word.constData(), why, -position_most,
                                position_most);
                return -1;
            }
        }
        par->position = QPoint((int)xy[0], (int)xy[1]);
        return 0;
    }
    // Read like sscanf("%lf %lf"), but always with a decimal point,
    // whatever the locale Qt took from the environment.
    double x = 0.0, y = 0.0;
    int n = 0;
    {
        const char *p = value;
        while (*p == ' ' || *p == '\t' || *p == '\n') p++;
        if (*p == '\0') {
            n = -1;
        } else {
            char *end = nullptr;
            x = text_to_double(p, &end);
            if (end != p) {
                n = 1;
                p = end;
                y = text_to_double(p, &end);
                if (end != p) n = 2;
            }
        }
    }
    // No system call failed: no stale system error text goes with the
    // messages below.
    errno = 0;
    if (n < 0) {
        zu_register_error(0, "textpopup_parse_position: Error scanning '%s'.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    if (n < 2) {
        zu_register_error(0, "textpopup_parse_position: Error scanning '%s', need two values.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    // A position no widget can have (inf, nan, beyond an int) is not taken.
    if (!(fabs(x) < 1e9) || !(fabs(y) < 1e9)) {
        zu_register_error(0, "textpopup_parse_position: Error scanning '%s'.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    par->position = QPoint((int)trunc(x), (int)trunc(y));
    return 0;
}

static int textpopup_parse_justification(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int,
                                         void *)
{
    ZqTextpopup *par = (ZqTextpopup *)record;
    const char *fault = ZU_ExactValuesOn() ? ZQViewport::justificationFault(value) : nullptr;
    if (fault != nullptr) {
        zu_register_error(0, "textpopup_parse_justification: '%s' for justification %s.\n",
                          ZU_ShownValue(value).c_str(), fault);
        return -1;
    }
    par->justification = QString::fromLocal8Bit(value != nullptr ? value : "c");
    return 0;
}

static ZU_CustomOption backgroundOption = {textpopup_parse_background, nullptr, nullptr};
static ZU_CustomOption textOption = {textpopup_parse_text, nullptr, nullptr};
static ZU_CustomOption positionOption = {textpopup_parse_position, nullptr, nullptr};
static ZU_CustomOption justificationOption = {textpopup_parse_justification, nullptr, nullptr};

#define OFF(field) ((int)offsetof(ZqTextpopup, field))

ZU_ConfigureSpec ZQTextPopup::configSpecs[] = {
    {"custom", "color_background", "default", 0, 0, &backgroundOption},
    {"double", "opacity", "1.0", OFF(opacity), 0, nullptr},
    {"double", "timeout", "0.0", OFF(timeout), 0, nullptr},
    {"custom", "text", nullptr, 0, ZU_CONFIGURE_NULL_OK, &textOption},
    {"custom", "position", nullptr, 0, ZU_CONFIGURE_NULL_OK, &positionOption},
    {"custom", "justification", "c", 0, 0, &justificationOption},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------- item

ZQTextPopup::ZQTextPopup(ZQViewport *viewport)
    : ZQViewportItem(viewport, nullptr, "ZQTextPopup", 1), ZQConfigure()
{
    init();
}

ZQTextPopup::~ZQTextPopup()
{
    stopTimer();
    // A timer that the viewport already took with it leaves a window.
    deletePopup();
    delete par.pixmap;
    par.pixmap = nullptr;
}

int ZQTextPopup::init()
{
    int rc = setConfigureSpecs(configSpecs, (char *)&par, "ZQTextPopup", (void *)this, 1);
    addKeeper("color_background", ZQ_MEMBER_KEEPER(ZqTextpopup, color_background));
    addKeeper("text", ZQ_MEMBER_KEEPER(ZqTextpopup, text));
    addKeeper("position", ZQ_MEMBER_KEEPER(ZqTextpopup, position));
    addKeeper("justification", ZQ_MEMBER_KEEPER(ZqTextpopup, justification));
    return rc;
}

void ZQTextPopup::setVisibility()
{
}

void ZQTextPopup::setText(QString text)
{
    par.text = text;
}

void ZQTextPopup::setJustification(QString justification)
{
    par.justification = justification;
}

void ZQTextPopup::setTimeout(double seconds)
{
    par.timeout = seconds;
}

void ZQTextPopup::setPosition(QPoint position)
{
    par.position = position;
}

void ZQTextPopup::stopTimer()
{
    if (par.timer.isNull()) return;
    // Also from within the timer's own timeout: it is released once that
    // delivery has ended.
    par.timer->stop();
    par.timer->deleteLater();
    par.timer = nullptr;
    deletePopup();
}

void ZQTextPopup::deletePopup()
{
    delete par.widget;
    par.widget = nullptr;
}

namespace {

// Courier at the size the plot's texts have on the reference device, as a
// pixel size: the same letters on any device it is drawn on.
QFont popup_font(const QPaintDevice *reference)
{
    QFont font("courier");
    if (reference != nullptr) font = QFont(font, const_cast<QPaintDevice *>(reference));
    const int pixels = QFontInfo(font).pixelSize();
    QFont sized("courier");
    if (pixels > 0) sized.setPixelSize(pixels);
    return sized;
}

QRect text_bounds(const QFont &font, const QString &text)
{
    // The size of the text laid out as it will be drawn; line breaks make
    // several lines. A text laid out has a line's height at least: a layout
    // that found no memory hands back none, and the pop-up would be drawn
    // as nothing, counted short so that a print is not done without it.
    QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, 500, 500), Qt::AlignLeft, text);
    if (!text.isEmpty() && bounds.height() <= 0) ZQ_note_drawing_short();
    // The box, its frame included, is no larger than any window: what lies
    // beyond is cut off. A long text's box otherwise took gigabytes (a line
    // of a megabyte some millions of pixels wide), or found no memory and
    // was left out at every paint, refusing every print.
    const int most = ZQ_VIEWPORT_SIZE_MOST - 11;
    if (bounds.width() > most) bounds.setWidth(most);
    if (bounds.height() > most) bounds.setHeight(most);
    // Nor, both wide and tall, larger than twice a large screen (16M
    // pixels): a box of a window's largest size each way took 4 GB at
    // every paint.
    const long area = 4096L * 4096L;
    if (bounds.width() > 0 && static_cast<long>(bounds.width()) * bounds.height() > area)
        bounds.setHeight(static_cast<int>(std::max(1L, area / bounds.width())));
    return bounds;
}

}  // namespace

QSize ZQTextPopup::boxSize(QString text, const QPaintDevice *reference)
{
    QRect bounds = text_bounds(popup_font(reference), text);
    return QSize(bounds.width() + 11, bounds.height() + 11);
}

QSize ZQTextPopup::drawBox(QPainter *painter, QString text, QColor *color, const QPaintDevice *reference)
{
    const QFont font = popup_font(reference);
    QRect bounds = text_bounds(font, text);
    int tw = bounds.width(), th = bounds.height();
    painter->save();
    painter->setFont(font);
    painter->setPen(QPen(Qt::black));
    painter->setBrush(QBrush(color != nullptr ? *color : QColor(), Qt::SolidPattern));
    painter->drawRect(0, 0, tw + 10, th + 10);
    // Drawn through a layout of its own, which may find no memory where
    // the measure found it: then it draws nothing and throws nothing, and
    // the box would be left empty, so it is counted short as well.
    QRect drawn;
    painter->drawText(QRect(5, 5, tw, th), Qt::AlignLeft, text, &drawn);
    if (!text.isEmpty() && drawn.height() <= 0) ZQ_note_drawing_short();
    painter->restore();
    return QSize(tw + 11, th + 11);
}

QPixmap *ZQTextPopup::makePixmap(QString text, QColor *color, const QPaintDevice *reference, double ratio)
{
    if (!(ratio > 0.0) || !std::isfinite(ratio)) ratio = 1.0;
    // A box measured or drawn while memory was short may be cut: handed
    // back null as well, so that the window makes it again when memory is
    // back rather than keeping the cut one on the screen.
    const unsigned long short_before = ZQ_drawings_short();
    QSize size = boxSize(text, reference);
    // A painter draws nothing past 32,767 device pixels: a box that wide
    // at a higher density is made at the density that fits it.
    const int side = std::max(size.width(), size.height());
    if (side > 0 && side * ratio > ZQ_VIEWPORT_SIZE_MOST) ratio = static_cast<double>(ZQ_VIEWPORT_SIZE_MOST) / side;
    // Owned here until handed back: a measure or drawing that throws leaks
    // nothing.
    std::unique_ptr<QPixmap> pixmap(new QPixmap((int)ceil(size.width() * ratio), (int)ceil(size.height() * ratio)));
    pixmap->setDevicePixelRatio(ratio);
    pixmap->fill(Qt::transparent);
    QPainter painter(pixmap.get());
    // A pixmap whose pixels found no memory is not null to Qt, but no
    // painter becomes active on it: handed back null, so that the drawing
    // sees what it is.
    if (!painter.isActive()) {
        *pixmap = QPixmap();
        return pixmap.release();
    }
    drawBox(&painter, text, color, reference);
    painter.end();
    if (ZQ_drawings_short() != short_before) *pixmap = QPixmap();
    return pixmap.release();
}

QPoint ZQTextPopup::justify()
{
    // In logical pixels, whatever the pixmap's ratio.
    QSize logical = par.pixmap != nullptr ? boxSize(par.text, viewport) : QSize(0, 0);
    int pw = logical.width();
    int ph = logical.height();
    const QString &j = par.justification;
    if (par.position.isNull()) {
        int W = viewport != nullptr ? viewport->par.display_width : 0;
        int H = viewport != nullptr ? viewport->par.display_height : 0;
        int cx = (int)trunc(W / 2.0 - pw / 2.0);
        int cy = (int)trunc(H / 2.0 - ph / 2.0);
        if (j == "nw") return QPoint(0, 0);
        if (j == "n") return QPoint(cx, 0);
        if (j == "ne") return QPoint(W - pw, 0);
        if (j == "e") return QPoint(W - pw, cy);
        if (j == "se") return QPoint(W - pw, H - ph);
        if (j == "s") return QPoint(cx, H - ph);
        if (j == "sw") return QPoint(0, H - ph);
        if (j == "w") return QPoint(0, cy);
        return QPoint(cx, cy);
    }
    int hx = (int)trunc(-pw / 2.0);
    int hy = (int)trunc(-ph / 2.0);
    if (j == "nw") return QPoint(0, 0);
    if (j == "n") return QPoint(hx, 0);
    if (j == "ne") return QPoint(-pw, 0);
    if (j == "e") return QPoint(-pw, hy);
    if (j == "se") return QPoint(-pw, -ph);
    if (j == "s") return QPoint(hx, -ph);
    if (j == "sw") return QPoint(0, -ph);
    if (j == "w") return QPoint(0, hy);
    return QPoint(hx, hy);
}

int ZQTextPopup::drawViewportItem(QPainter *painter)
{
    if (par.text.isEmpty()) return 0;
    if (par.position.isNull()) {
        // Drawn at the device's own ratio, or as vectors on a vector
        // device (a PDF): never a small image stretched.
        QPaintDevice *device = painter->device();
        const double ratio = device != nullptr ? device->devicePixelRatioF() : 1.0;
        // Made before the old one goes: a making that throws (no memory)
        // leaves the old pixmap in place, never a freed one for the next
        // paint to draw and delete again.
        QPixmap *made = makePixmap(par.text, &par.color_background.color, viewport, ratio);
        delete par.pixmap;
        par.pixmap = made;
        if (par.opacity != 1.0) painter->setOpacity(par.opacity);
        QPaintEngine *engine = painter->paintEngine();
        if (engine != nullptr && engine->type() != QPaintEngine::Raster) {
            painter->save();
            painter->translate(justify());
            drawBox(painter, par.text, &par.color_background.color, viewport);
            painter->restore();
        } else if (par.pixmap->isNull()) {
            // No memory for the pixels (Qt hands back a null pixmap and
            // throws nothing): left out, and counted, so that an image or
            // print made now is refused rather than done without the
            // pop-up; the screen's next paint makes it again.
            ZQ_note_drawing_short();
            stale_at_next_paint = true;
            return 0;
        } else {
            painter->drawPixmap(justify(), *par.pixmap);
        }
        startTimeout();
        return 1;
    }
    // An open window keeps its first content.
    if (par.widget != nullptr) return 0;
    par.widget = new ZQTextPopupWidget(this);
    startTimeout();
    return 1;
}

void ZQTextPopup::startTimeout()
{
    double ms = trunc(par.timeout * 1000.0);
    if (!(ms > 0.0) || !par.timer.isNull() || viewport == nullptr) return;
    // A timer counts in an int of milliseconds.
    if (ms > 2147483647.0) ms = 2147483647.0;
    QTimer *timer = new QTimer(viewport);
    timer->setSingleShot(true);
    timer->setInterval((int)ms);
    QObject::connect(timer, &QTimer::timeout, timer, [this] { timeoutAction(); });
    par.timer = timer;
    timer->start();
}

void ZQTextPopup::timeoutAction()
{
    stopTimer();
    hideItem();
    if (viewport != nullptr) viewport->update();
}

// ---------------------------------------------------------------- window

ZQTextPopupWidget::ZQTextPopupWidget(ZQTextPopup *popup)
    : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint), popup(popup)
{
    setWindowModality(Qt::NonModal);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);

    ZQViewport *viewport = popup->getViewportParent();
    const double ratio = viewport != nullptr ? viewport->devicePixelRatioF() : devicePixelRatioF();
    QPixmap *made = ZQTextPopup::makePixmap(popup->par.text, &popup->par.color_background.color, viewport, ratio);
    delete popup->par.pixmap;
    popup->par.pixmap = made;
    QPoint origin = viewport != nullptr ? viewport->mapToGlobal(popup->par.position) : popup->par.position;
    move(origin + popup->justify());
    const QSize logical = ZQTextPopup::boxSize(popup->par.text, viewport);
    setMinimumSize(logical);
    setMaximumSize(logical);
    show();
}

ZQTextPopupWidget::~ZQTextPopupWidget()
{
}

void ZQTextPopupWidget::paintEvent(QPaintEvent *)
{
    ZQ_guarded_paint(this, "ZQTextPopupWidget::paintEvent", [this] {
        QPainter *painter = new QPainter(this);
        try {
            if (!painter->isActive()) throw std::bad_alloc();
            // A pixmap that found no memory when the window opened is made
            // again; still none, the paint is short and tried again later.
            if (popup->par.pixmap == nullptr || popup->par.pixmap->isNull()) {
                delete popup->par.pixmap;
                popup->par.pixmap = nullptr;
                ZQViewport *viewport = popup->getViewportParent();
                const double ratio = viewport != nullptr ? viewport->devicePixelRatioF() : devicePixelRatioF();
                popup->par.pixmap =
                    ZQTextPopup::makePixmap(popup->par.text, &popup->par.color_background.color, viewport, ratio);
                if (popup->par.pixmap->isNull()) throw std::bad_alloc();
                // The window takes the box's size, which may have been
                // measured cut when it opened.
                const QSize logical = ZQTextPopup::boxSize(popup->par.text, viewport);
                if (logical != minimumSize() || logical != maximumSize()) {
                    setMinimumSize(logical);
                    setMaximumSize(logical);
                }
            }
            if (popup->par.opacity != 1.0) painter->setOpacity(popup->par.opacity);
            painter->drawPixmap(0, 0, *popup->par.pixmap);
        } catch (const std::bad_alloc &) {
            ZQ_dispose_painter(painter);
            throw;
        }
        ZQ_dispose_painter(painter);
        // The pop-up stays on top without keeping the keyboard focus.
        if (ZQViewport *viewport = popup->getViewportParent()) {
            viewport->activateWindow();
            viewport->setDefaultCursor();
        }
        raise();
    });
}

#include "ZQText.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <QByteArray>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ZQEvent.h"
#include "ZQScriptCall.h"
#include "ZQViewport.h"
#include "ZUConfigure.h"
#include "zuerror.h"

// The reference text of the r terms. In-process owners (a taskbar) hand the
// text's own address as the value. Only the address of an existing text is
// taken: a value that came as a text from a script or a file is refused,
// so that no such text is ever used as an object.
static int text_parse_relative(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *record, int, void *)
{
    ZqText *par = (ZqText *)record;
    if (value == nullptr || value[0] == '\0') {
        if (par->relative != nullptr) spec->specFlags |= ZU_CONFIGURE_CHANGED;
        par->relative = nullptr;
        return 0;
    }
    ZQViewportItem *item = reinterpret_cast<ZQViewportItem *>(value);
    ZQText *text = ZQViewportItem::isAlive(item) ? dynamic_cast<ZQText *>(item) : nullptr;
    if (text == nullptr) {
        zu_register_error(0, "text_parse_relative: value is not the address of a text item.\n");
        return -1;
    }
    if (par->relative != text) spec->specFlags |= ZU_CONFIGURE_CHANGED;
    par->relative = text;
    return 0;
}

static ZU_CustomOption relativeOption = {text_parse_relative, nullptr, nullptr};

// Kept as the text a script or file gave; a script's misspelt one is
// refused (a file's keeps the lenient reading).
static int text_parse_justification(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *record, int, void *)
{
    ZqText *par = (ZqText *)record;
    const char *fault = ZU_ExactValuesOn() ? ZQViewport::justificationFault(value) : nullptr;
    if (fault != nullptr) {
        zu_register_error(0, "text_parse_justification: '%s' for justification %s.\n", ZU_ShownValue(value).c_str(),
                          fault);
        return -1;
    }
    char *copy = strdup(value != nullptr ? value : "sw");
    if (copy == nullptr) {
        zu_register_error(1, "text_parse_justification: strdup() error.\n");
        return -1;
    }
    if (par->justification == nullptr || strcmp(par->justification, copy) != 0)
        spec->specFlags |= ZU_CONFIGURE_CHANGED;
    free(par->justification);
    par->justification = copy;
    return 0;
}

static ZU_CustomOption justificationOption = {text_parse_justification, nullptr, nullptr};

#define OFF(field) ((int)offsetof(ZqText, field))

// The box size rows take no empty-value flag: the framework refuses that
// flag on int rows by ending the process, and an empty value already reads
// as 0 (size from the text).
ZU_ConfigureSpec ZQText::configSpecs[] = {
    {"color", "color_text", "black", OFF(color_text), 0, nullptr},
    {"color", "color_background", nullptr, OFF(color_background), ZU_CONFIGURE_NULL_OK, nullptr},
    {"color", "color_background_outline", nullptr, OFF(color_background_outline), ZU_CONFIGURE_NULL_OK, nullptr},
    {"font", "font", "Helvetica 16", OFF(font), 0, nullptr},
    {"double", "angle", "0.0", OFF(angle), 0, nullptr},
    {"custom", "justification", "sw", OFF(justification), 0, &justificationOption},
    {"custom", "relative", nullptr, OFF(relative), ZU_CONFIGURE_NULL_OK, &relativeOption},
    {"int", "width", "0", OFF(width), 0, nullptr},
    {"int", "height", "0", OFF(height), 0, nullptr},
    {"boolean", "show_not_symbol", "no", OFF(show_not_symbol), 0, nullptr},
    {"string", "text", "", OFF(text), ZU_CONFIGURE_NO_DEFAULT, nullptr},
    {"double", "opacity", "1.0", OFF(opacity), 0, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

ZQText::ZQText(ZQViewport *viewport, QString text, QString x, QString y, int register_item)
    : ZQViewportItem(viewport, nullptr, "ZQText", register_item), ZQConfigure()
{
    init(text, x, y);
}

ZQText::~ZQText()
{
    free(par.text);
    free(par.justification);
    free(par.x_position);
    free(par.y_position);
    delete par.path;
}

int ZQText::init(QString text, QString x, QString y)
{
    free(par.text);
    free(par.x_position);
    free(par.y_position);
    par.text = strdup(text.toLocal8Bit().constData());
    par.x_position = strdup(x.toLocal8Bit().constData());
    par.y_position = strdup(y.toLocal8Bit().constData());
    int rc = setConfigureSpecs(configSpecs, (char *)&par, "ZQText", (void *)this, 1);
    // The reference text is a plain pointer of the record.
    static const ZU_Keeper relative = {-1, sizeof(par.relative), nullptr, nullptr, nullptr, 0};
    addKeeper("relative", &relative);
    return rc;
}

int ZQText::processEvent(int kind, QEvent *event)
{
    if (par.callbacks.isEmpty() || ZQScriptCall::refused()) return 1;
    // A callback may delete the text (a command sent from it runs at once):
    // the list is walked as it was, and not past the text's end.
    const QList<ZqTextCallback> callbacks = par.callbacks;
    ZQScriptCall call;
    for (const ZqTextCallback &callback : callbacks) {
        if (!callback.function) continue;
        int result = callback.function(this, kind, event, callback.user);
        if (result == 2) return 2;
        if (!ZQViewportItem::isAlive(this)) return 1;
    }
    return 1;
}

int ZQText::drawViewportItem(QPainter *painter)
{
    return draw(painter);
}

void ZQText::setVisibility()
{
}

int ZQText::draw(QPainter *painter)
{
    if (viewport == nullptr) return 0;
    // A reference text that has gone since it was named counts as none.
    ZQText *reference = par.relative;
    if (reference != nullptr && !ZQViewportItem::isAlive(reference)) reference = nullptr;
    double x, y;
    if (viewport->getPixels(par.x_position, par.y_position, &x, &y, reference) < 0) return 0;
    painter->setOpacity(par.highlighted ? 1.0 : par.opacity);
    delete par.path;
    par.path = nullptr;
    viewport->drawText(painter, &par.font, x, y, par.justification, par.angle, par.text, par.show_not_symbol,
                       par.width, par.height, &par.color_text, &par.color_background,
                       &par.color_background_outline, &par.path, &par.x, &par.y, &par.bb_width, &par.bb_height);
    return 1;
}

void ZQText::getBB(double *x, double *y, int *width, int *height)
{
    *x = par.x;
    *y = par.y;
    *width = par.bb_width;
    *height = par.bb_height;
}

bool ZQText::contains(QEvent *event)
{
    QMouseEvent *mouse = ZQEvent::mouseEvent(event);
    if (mouse == nullptr || par.path == nullptr) return false;
    return par.path->contains(mouse->localPos());
}

void ZQText::setTextCallback(std::function<int(ZQText *, int, QEvent *, void *)> function, void *user)
{
    ZqTextCallback callback;
    callback.function = function;
    callback.user = user;
    par.callbacks.append(callback);
}

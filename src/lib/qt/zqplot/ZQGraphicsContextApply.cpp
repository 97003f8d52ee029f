// Graphics context items applied to pens, brushes and painters, and the
// process-wide symbol items.
//
// Values are read through getValue, so codings apply; an HSL colour whose
// coding cannot give a colour throws, and the exception passes through
// these operations to the drawing item (the viewport's paint pass catches
// what an item lets through).

#include <math.h>

#include "ZQGraphicsContext.h"
#include "ZQ_PainterSetup.h"
#include "zuerror.h"

namespace {

// Asks getValue for the item's colour as a pointer; the pointer stays null when getValue writes
// none, and callers then skip the change, except the painter overload's fill colour, which clears
// the brush.
QColor *colour_of(const ZqGraphicsContextItem *item)
{
    void *value = nullptr;
    ZQGraphicsContext::getValue(item, &value);
    return static_cast<QColor *>(value);
}

// Starts at 0.0, so an item for which getValue writes nothing reads as zero.
double number_of(const ZqGraphicsContextItem *item)
{
    double value = 0.0;
    ZQGraphicsContext::getValue(item, &value);
    return value;
}

// Starts at 0 like number_of; the join style cases cast the result straight to Qt::PenJoinStyle.
int integer_of(const ZqGraphicsContextItem *item)
{
    int value = 0;
    ZQGraphicsContext::getValue(item, &value);
    return value;
}

double opacity_limit(double value)
{
    if (value < 0.0) return 0.0;
    if (value > 1.0) return 1.0;
    return value;
}

// Opacity and font items of the list, set on the painter in list order.
void apply_opacity_and_font(QList<ZqGraphicsContextItem> *list, QPainter *painter)
{
    // A null list sets nothing and items without params are skipped; when several opacity or font
    // items appear, the last one wins because each overwrites the painter's setting.
    if (list == nullptr) return;
    for (const ZqGraphicsContextItem &item : *list) {
        if (item.params == nullptr) continue;
        if (item.params->type == ZQ_GC_OPACITY) {
            painter->setOpacity(opacity_limit(number_of(&item)));
        } else if (item.params->type == ZQ_GC_FONT) {
            void *font = nullptr;
            ZQGraphicsContext::getValue(&item, &font);
            if (font != nullptr) painter->setFont(*static_cast<QFont *>(font));
        }
    }
}

// Indexed by symbol code: entry 0 is the default and entries 1 to 10 the rest, so a code maps to
// its hash key by position, and getSymbol's 0..10 range check matches these eleven entries.
const char *const symbol_names[] = {
    "static:symbol_default", "static:symbol_point",  "static:symbol_cross",    "static:symbol_x",
    "static:symbol_triangle", "static:symbol_square", "static:symbol_circle",   "static:symbol_star",
    "static:symbol_diamond", "static:symbol_beachball", "static:symbol_shape",
};

}  // namespace

// Changes only the pen and brush passed in, never a painter; a null pen or brush skips the items
// that would change it, and opacity, font and symbol items reach the default case and change
// nothing.
void ZQGraphicsContext::drawGcItem(const ZqGraphicsContextItem *item, QPen *pen, QBrush *brush)
{
    if (item == nullptr || item->params == nullptr) return;
    switch (item->params->type) {
        case ZQ_GC_NO_PEN:
            if (pen != nullptr) pen->setStyle(Qt::NoPen);
            break;
        case ZQ_GC_PEN_COLOR:
            if (pen != nullptr) {
                QColor *color = colour_of(item);
                if (color != nullptr) {
                    // A colour on a switched-off pen turns it back on as a solid line, so order
                    // decides: [NO_PEN, PEN_COLOR red] gives a solid red pen, and [PEN_COLOR red,
                    // NO_PEN] gives no pen.
                    if (pen->style() == Qt::NoPen) pen->setStyle(Qt::SolidLine);
                    pen->setColor(*color);
                }
            }
            break;
        case ZQ_GC_JOIN_STYLE:
            // The integer is cast straight to the join style, with no switch of the pen's on/off
            // state as the colour and width cases make.
            if (pen != nullptr) pen->setJoinStyle((Qt::PenJoinStyle)integer_of(item));
            break;
        case ZQ_GC_NO_BRUSH:
            if (brush != nullptr) brush->setStyle(Qt::NoBrush);
            break;
        case ZQ_GC_FILL_COLOR:
            if (brush != nullptr) {
                QColor *color = colour_of(item);
                if (color != nullptr) {
                    if (brush->style() == Qt::NoBrush) brush->setStyle(Qt::SolidPattern);
                    brush->setColor(*color);
                }
            }
            break;
        case ZQ_GC_LINE_WIDTH_INT:
            if (pen != nullptr) {
                int width = integer_of(item);
                // A negative width is ignored and leaves the pen as it was, off included; 0 and
                // above switch a NoPen pen to a solid line.
                if (width >= 0) {
                    if (pen->style() == Qt::NoPen) pen->setStyle(Qt::SolidLine);
                    // Cosmetic, so the width stays in device units whatever transform the painter
                    // has.
                    pen->setCosmetic(true);
                    pen->setWidth(width);
                }
            }
            break;
        case ZQ_GC_LINE_WIDTH:
            if (pen != nullptr) {
                double width = number_of(item);
                if (width >= 0.0) {  // also false for a width that is not a number
                    if (pen->style() == Qt::NoPen) pen->setStyle(Qt::SolidLine);
                    pen->setCosmetic(true);
                    pen->setWidthF(width);
                }
            }
            break;
        default:
            break;
    }
}

// Each case copies the painter's current pen, changes it and sets it back, so items build on the
// painter's existing state; a pen colour here does not switch a NoPen pen back on, since only the
// copy's colour changes.
void ZQGraphicsContext::drawGcItem(ZqGraphicsContextItem *item, QPainter *painter)
{
    if (item == nullptr || item->params == nullptr || painter == nullptr) return;
    switch (item->params->type) {
        case ZQ_GC_NO_PEN:
            painter->setPen(Qt::NoPen);
            break;
        case ZQ_GC_PEN_COLOR: {
            QColor *color = colour_of(item);
            if (color != nullptr) {
                QPen pen = painter->pen();
                pen.setColor(*color);
                painter->setPen(pen);
            }
            break;
        }
        case ZQ_GC_JOIN_STYLE: {
            QPen pen = painter->pen();
            pen.setJoinStyle((Qt::PenJoinStyle)integer_of(item));
            painter->setPen(pen);
            break;
        }
        case ZQ_GC_NO_BRUSH:
            painter->setBrush(Qt::NoBrush);
            break;
        case ZQ_GC_FILL_COLOR: {
            QColor *color = colour_of(item);
            // A missing colour clears the fill here, whereas the pen and brush overload leaves the
            // brush unchanged.
            if (color != nullptr)
                painter->setBrush(QBrush(*color, Qt::SolidPattern));
            else
                painter->setBrush(Qt::NoBrush);
            break;
        }
        case ZQ_GC_LINE_WIDTH_INT: {
            int width = integer_of(item);
            if (width >= 0) {
                QPen pen = painter->pen();
                pen.setCosmetic(true);
                pen.setWidth(width);
                // Width changes pass the pen through ZQ_paper_pen before setting it, while the
                // colour and join cases set the copied pen directly.
                painter->setPen(ZQ_paper_pen(painter, pen));
            }
            break;
        }
        case ZQ_GC_LINE_WIDTH: {
            double width = number_of(item);
            if (width >= 0.0) {
                QPen pen = painter->pen();
                pen.setCosmetic(true);
                pen.setWidthF(width);
                painter->setPen(ZQ_paper_pen(painter, pen));
            }
            break;
        }
        case ZQ_GC_OPACITY:
            painter->setOpacity(opacity_limit(number_of(item)));
            break;
        case ZQ_GC_FONT: {
            void *font = nullptr;
            getValue(item, &font);
            if (font != nullptr) painter->setFont(*static_cast<QFont *>(font));
            break;
        }
        default:
            break;
    }
}

// Starts from no pen and no brush, so the result depends only on the list; the two passes make
// widths act before every other item whatever their place in the list.
void ZQGraphicsContext::makeGcPenBrush(QList<ZqGraphicsContextItem> *list, QPen *pen, QBrush *brush)
{
    *pen = QPen(Qt::NoPen);
    *brush = QBrush(Qt::NoBrush);
    if (list == nullptr) return;
    // Widths first: a negative width keeps the outline off, even when a pen
    // colour follows; a width switches the pen on before the colour.
    bool outline_off = false;
    // Example: [PEN_COLOR red, LINE_WIDTH -1] leaves the pen NoPen after this pass, so outline_off
    // is set and the red is skipped below; with LINE_WIDTH 2 instead, the pen is already solid
    // when the colour arrives.
    for (const ZqGraphicsContextItem &item : *list) {
        if (item.params == nullptr) continue;
        int type = item.params->type;
        if (type != ZQ_GC_LINE_WIDTH_INT && type != ZQ_GC_LINE_WIDTH) continue;
        drawGcItem(&item, pen, brush);
        if (pen->style() == Qt::NoPen) outline_off = true;
    }
    for (const ZqGraphicsContextItem &item : *list) {
        if (item.params == nullptr) continue;
        int type = item.params->type;
        if (type == ZQ_GC_LINE_WIDTH_INT || type == ZQ_GC_LINE_WIDTH) continue;
        // Only the pen colour is dropped when the outline is off; NO_PEN, join style and fill
        // items still apply.
        if (type == ZQ_GC_PEN_COLOR && outline_off) continue;
        drawGcItem(&item, pen, brush);
    }
}

// Builds the pen and brush in one pass in list order, without the widths-first pass of
// makeGcPenBrush, then sets opacity and font, which the pen and brush overload ignores; painter
// must be non-null.
void ZQGraphicsContext::drawGcPainter(QList<ZqGraphicsContextItem> *list, QPainter *painter)
{
    QPen pen(Qt::NoPen);
    QBrush brush(Qt::NoBrush);
    if (list != nullptr)
        for (const ZqGraphicsContextItem &item : *list) drawGcItem(&item, &pen, &brush);
    // Even a null or empty list sets a NoPen pen and a NoBrush brush, clearing what the painter
    // had.
    painter->setPen(ZQ_paper_pen(painter, pen));
    painter->setBrush(brush);
    apply_opacity_and_font(list, painter);
}

void ZQGraphicsContext::drawGcPainter(QList<ZqGraphicsContextItem> *list, QPen *pen, QBrush *brush,
                                      QPainter *painter)
{
    // A null pen or brush leaves the painter's current one in place; the list supplies only
    // opacity and font here.
    if (pen != nullptr) painter->setPen(ZQ_paper_pen(painter, *pen));
    if (brush != nullptr) painter->setBrush(*brush);
    apply_opacity_and_font(list, painter);
}

// Applies each item through the painter overload, so the painter keeps its earlier state unless an
// item changes it, unlike drawGcPainter, which resets the pen and brush first.
void ZQGraphicsContext::drawGc(QList<ZqGraphicsContextItem> *list, QPainter *painter)
{
    if (list == nullptr) return;
    for (int i = 0; i < list->size(); i++) drawGcItem(&(*list)[i], painter);
}

void ZQGraphicsContext::drawGc(QString name, QPainter *painter)
{
    // A name for which getGc returns null leaves the painter untouched.
    QList<ZqGraphicsContextItem> *list = getGc(name);
    if (list != nullptr) drawGc(list, painter);
}

// Draws with the named list layered on the painter's current state; the list overload below resets
// the pen and brush first through drawGcPainter.
void ZQGraphicsContext::drawPainterPath(QString name, QPainter *painter, QPainterPath &path)
{
    drawGc(name, painter);
    ZQ_draw_path(painter, path);
}

void ZQGraphicsContext::drawPainterPath(QList<ZqGraphicsContextItem> *list, QPainter *painter, QPainterPath &path)
{
    drawGcPainter(list, painter);
    ZQ_draw_path(painter, path);
}

// ------------------------------------------------------------ static symbols

void ZQGraphicsContext::makeStaticSymbols()
{
    // Runs once; symbols is assigned before the loop, so the setStaticSymbol calls below, which
    // call back into this method, return at this check instead of recursing.
    if (symbols != nullptr) return;
    symbols = new QHash<QString, ZqGraphicsContextItem *>();
    // Codes 1 to 10 go in first and the default, code 0, last; each key is symbol_names[code], so
    // getSymbol(code) finds the item by the same index.
    for (int code = 1; code <= 10; code++) setStaticSymbol(symbol_names[code], code);
    setStaticSymbol(symbol_names[0], 0);
}

void ZQGraphicsContext::setStaticSymbol(QString name, int code)
{
    // Makes the hash when a symbol is set before any lookup.
    makeStaticSymbols();
    ZqGraphicsContextItem *item = new ZqGraphicsContextItem();
    ZqGraphicsContextItemParams *params = new ZqGraphicsContextItemParams();
    params->type = ZQ_GC_SYMBOL;
    params->value.integer = code;
    item->setParams(params);
    // A replaced item stays alive: holders of getSymbol's pointer keep it.
    symbols->insert(name, item);
}

ZqGraphicsContextItem *ZQGraphicsContext::getSymbol(int code)
{
    // Codes outside 0..10, such as 11 or -1, register an error and return null.
    if (code < 0 || code > 10) {
        zu_register_error(0, "ZQGraphicsContext::getSymbol: Unrecognized symbol %d.\n", code);
        return nullptr;
    }
    makeStaticSymbols();
    // Looks the code up by its name, so a later setStaticSymbol with the same name changes what
    // this returns; an absent name gives null.
    return symbols->value(symbol_names[code], nullptr);
}

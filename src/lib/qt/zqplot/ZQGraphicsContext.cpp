// Graphics context items: records, naming, typed setters, codings, values
// and copies. Text setters are in ZQGraphicsContextText.cpp, application to
// pens, brushes and painters and the static symbols in
// ZQGraphicsContextApply.cpp.

#include "ZQGraphicsContext.h"

#include <string.h>

#include <charconv>

#include <QByteArray>

#include "ZQ_Color.h"
#include "basekit.h"
#include "zuerror.h"

// ------------------------------------------------------------ parameter records

ZqGraphicsContextItemParams::ZqGraphicsContextItemParams()
    : type(0), coding_type(0), codings(nullptr), owned_copy(0), codings_size(0), holders(0), coded_mine(0)
{
    // Zeroing the integer member clears all eight bytes of the union, so a new record reads as a
    // null pointer, integer 0 and number 0.0 alike.
    value.integer = 0;
    coded_value.integer = 0;
}

// Delegating to the default constructor first leaves holders and coded_mine at 0 before operator=
// copies the other fields, so a copy starts with no holders of its own.
ZqGraphicsContextItemParams::ZqGraphicsContextItemParams(const ZqGraphicsContextItemParams &other)
    : ZqGraphicsContextItemParams()
{
    *this = other;
}

quint64 ZQGraphicsContext::record_changes = 0;

// Self-assignment returns before counting a change; every other assignment bumps the process-wide
// change count, because lists sharing this record see the new fields at once.
ZqGraphicsContextItemParams &ZqGraphicsContextItemParams::operator=(const ZqGraphicsContextItemParams &other)
{
    if (this == &other) return *this;
    ZQGraphicsContext::recordChanged();
    type = other.type;
    value = other.value;
    coding_type = other.coding_type;
    coded_value = other.coded_value;
    codings = other.codings;
    codings_size = other.codings_size;
    owned_copy = other.owned_copy;
    name = other.name;
    // The coded colour, when there is one, still belongs to other.
    coded_mine = 0;
    return *this;
}

// The coded colour of an HSL coding, when this record may release it.
void ZqGraphicsContextItemParams::releaseCodedColor()
{
    // The coded colour is deleted only under HSL coding, and only when the record is not an owned
    // copy or made the colour itself (coded_mine).
    if (coding_type == ZQ_GC_CODING_HSL && coded_value.pointer != nullptr && (owned_copy == 0 || coded_mine))
        delete static_cast<QColor *>(coded_value.pointer);
    // The pointer is cleared only under HSL coding, because for a scalar coding coded_value holds
    // a number that a null write would overwrite with 0.0.
    if (coding_type == ZQ_GC_CODING_HSL) coded_value.pointer = nullptr;
    coded_mine = 0;
}

void ZqGraphicsContextItemParams::releaseValueColor()
{
    // Only pen and fill colour items own a QColor in value; fonts and other pointers stored there
    // are never deleted here.
    if ((type == ZQ_GC_PEN_COLOR || type == ZQ_GC_FILL_COLOR) && owned_copy == 0 && value.pointer != nullptr)
        delete static_cast<QColor *>(value.pointer);
    // The clear is limited to colour types so that integer and number values survive a release.
    if (type == ZQ_GC_PEN_COLOR || type == ZQ_GC_FILL_COLOR) value.pointer = nullptr;
}

// Both colours are released first; the codings array is then deleted unless the record is an owned
// copy, whose arrays belong to its source.
ZqGraphicsContextItemParams::~ZqGraphicsContextItemParams()
{
    releaseCodedColor();
    releaseValueColor();
    if (owned_copy == 0) delete[] codings;
}

// ------------------------------------------------------------- item records

ZqGraphicsContextItem::ZqGraphicsContextItem() : params(nullptr), coding_input(ZQ_GC_NO_INPUT)
{
}

// params starts null so that setParams counts this copy as a new holder of the shared record
// instead of releasing one it never held.
ZqGraphicsContextItem::ZqGraphicsContextItem(const ZqGraphicsContextItem &other)
    : params(nullptr), coding_input(other.coding_input)
{
    setParams(other.params);
}

ZqGraphicsContextItem &ZqGraphicsContextItem::operator=(const ZqGraphicsContextItem &other)
{
    if (this == &other) return *this;
    setParams(other.params);
    coding_input = other.coding_input;
    return *this;
}

ZqGraphicsContextItem::~ZqGraphicsContextItem()
{
    setParams(nullptr);
}

// Returning on the same pointer keeps the count from dropping; the new record is counted before
// the old one is released, and the last holder to leave deletes the record.
void ZqGraphicsContextItem::setParams(ZqGraphicsContextItemParams *p)
{
    if (p == params) return;
    if (p != nullptr) p->holders++;
    ZqGraphicsContextItemParams *old = params;
    params = p;
    if (old != nullptr && --old->holders <= 0) delete old;
}

// ------------------------------------------------------------------ the set

QHash<QString, ZqGraphicsContextItem *> *ZQGraphicsContext::symbols = nullptr;

// The process-wide symbol items are made before the set is used; the copying constructor below
// only copies another set's lists and records.
ZQGraphicsContext::ZQGraphicsContext()
{
    makeStaticSymbols();
}

ZQGraphicsContext::ZQGraphicsContext(ZQGraphicsContext *other)
{
    copy(other);
}

ZQGraphicsContext::~ZQGraphicsContext()
{
    clear();
}

// Deleting lists and item records drops their holds, so a parameter record goes only when no list
// outside this set still holds a copy.
void ZQGraphicsContext::clear()
{
    for (QList<ZqGraphicsContextItem> *list : contexts) delete list;
    contexts.clear();
    for (ZqGraphicsContextItem *item : items) delete item;
    items.clear();
    for (ZqGraphicsContextItem *item : retired) delete item;
    retired.clear();
}

// Copying onto itself would clear the source first, hence the early return; a null source leaves
// the set empty, and retired records are never copied.
void ZQGraphicsContext::copy(ZQGraphicsContext *other)
{
    if (other == this) return;
    clear();
    if (other == nullptr) return;
    for (auto it = other->contexts.constBegin(); it != other->contexts.constEnd(); ++it)
        contexts.insert(it.key(), new QList<ZqGraphicsContextItem>(*it.value()));
    for (auto it = other->items.constBegin(); it != other->items.constEnd(); ++it)
        items.insert(it.key(), new ZqGraphicsContextItem(*it.value()));
}

// A null list gives a new empty list; either way the caller owns the result.
QList<ZqGraphicsContextItem> *ZQGraphicsContext::copy(QList<ZqGraphicsContextItem> *list)
{
    return list ? new QList<ZqGraphicsContextItem>(*list) : new QList<ZqGraphicsContextItem>();
}

// Dropping the record may delete it when this item was its last holder.
void ZQGraphicsContext::initContextItem(ZqGraphicsContextItem *item)
{
    item->setParams(nullptr);
    item->coding_input = ZQ_GC_NO_INPUT;
}

// The full name and the context of an item name: "name" and ":name" belong
// to "default"; "ctx:name" (and "ctx:a:b") to "ctx", keyed whole.
static void complete_name(const QString &name, QString *full, QString *context)
{
    // "linewidth" and ":linewidth" both become "default:linewidth" in context "default";
    // "fill_color:depth" keeps its name and belongs to context "fill_color".
    int colon = name.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        *full = QStringLiteral("default:") + name;
        *context = QStringLiteral("default");
    } else if (colon == 0) {
        *full = QStringLiteral("default") + name;
        *context = QStringLiteral("default");
    } else {
        *full = name;
        *context = name.left(colon);
    }
}

ZqGraphicsContextItem *ZQGraphicsContext::get_item(QString name, int create, int new_item)
{
    QString full, context;
    complete_name(name, &full, &context);

    // Without create the lookup stops here even when new_item is set, so new_item alone never
    // makes a context.
    QList<ZqGraphicsContextItem> *list = contexts.value(context, nullptr);
    if (list == nullptr) {
        if (!create) return nullptr;
        list = new (std::nothrow) QList<ZqGraphicsContextItem>();
        if (list == nullptr) {
            zu_register_error(0, "ZQGraphicsContext::get_item: new ZqGraphicsContext error.\n");
            return nullptr;
        }
        contexts.insert(context, list);
    }

    ZqGraphicsContextItem *found = items.value(full, nullptr);
    if (found != nullptr && !new_item) return found;
    // Reached with no record of that name: only create or new_item makes one.
    if (!create && !new_item) return nullptr;

    // The set keeps this record in items and appends a copy to the context list; the two share one
    // parameter record (holders 2), so later setters reach the list too.
    ZqGraphicsContextItem *item = new ZqGraphicsContextItem();
    ZqGraphicsContextItemParams *params = new ZqGraphicsContextItemParams();
    // The name is stored as given, e.g. "linewidth", not the completed "default:linewidth".
    params->name = name;
    item->setParams(params);
    list->append(*item);
    // An older record of that name stays valid for whoever holds it; the
    // name now refers to the new one.
    if (found != nullptr) retired.append(found);
    items.insert(full, item);
    return item;
}

// Never creates: an unknown name gives null.
ZqGraphicsContextItem *ZQGraphicsContext::getGcItem(QString name)
{
    return get_item(name, 0, 0);
}

QList<ZqGraphicsContextItem> *ZQGraphicsContext::getGc(QString name)
{
    // Unlike complete_name, a name without ':' is used whole, so getGc("linewidth") looks up
    // context "linewidth", not "default".
    int colon = name.indexOf(QLatin1Char(':'));
    QString context = colon < 0 ? name : name.left(colon);
    return contexts.value(context, nullptr);
}

// ------------------------------------------------------------ typed setters

// The set's record of the item with its type set and its input reset, or
// null with the lookup message queued. A colour the record held is
// released before the value is replaced.
static ZqGraphicsContextItem *prepare(ZQGraphicsContext *set, const QString &name, int type, int new_item)
{
    // A record that lists may already hold changes in place; a new one
    // is seen by nobody yet.
    ZqGraphicsContextItem *found = new_item ? nullptr : set->getGcItem(name);
    // found is looked up before get_item so that a record made by this call differs from it and is
    // not counted as an in-place change.
    ZqGraphicsContextItem *item = set->get_item(name, 1, new_item);
    if (item == nullptr || item->params == nullptr) {
        zu_register_error(0, "ZQGraphicsContext::setGcItem: ZQGraphicsContext::get_item() error.\n");
        return nullptr;
    }
    if (item == found) ZQGraphicsContext::recordChanged();
    // The old colour is released before the type is overwritten, because releaseValueColor decides
    // by the current type; in the other order a colour record retyped to a number would keep its
    // QColor, or a number would be deleted as a pointer.
    item->params->releaseValueColor();
    item->params->type = type;
    item->coding_input = ZQ_GC_NO_INPUT;
    return item;
}

ZqGraphicsContextItem *ZQGraphicsContext::setGcItem(QString name, int type, int new_item)
{
    // These two types carry no value, so the record's value is set to a null pointer.
    if (type != ZQ_GC_NO_PEN && type != ZQ_GC_NO_BRUSH) {
        zu_register_error(0, "ZQGraphicsContext::setGcItem: Unrecognized type %d for NULL param.\n", type);
        return nullptr;
    }
    ZqGraphicsContextItem *item = prepare(this, name, type, new_item);
    if (item != nullptr) item->params->value.pointer = nullptr;
    return item;
}

ZqGraphicsContextItem *ZQGraphicsContext::setGcItem(QString name, int type, QColor color, int new_item)
{
    if (type != ZQ_GC_PEN_COLOR && type != ZQ_GC_FILL_COLOR) {
        zu_register_error(0, "ZQGraphicsContext::setGcItem: Unrecognized type %d for XColor param.\n", type);
        return nullptr;
    }
    ZqGraphicsContextItem *item = prepare(this, name, type, new_item);
    // An invalid colour is stored as null, which readers treat as no colour; a valid one is copied
    // into a QColor the record owns.
    if (item != nullptr) item->params->value.pointer = color.isValid() ? new QColor(color) : nullptr;
    return item;
}

ZqGraphicsContextItem *ZQGraphicsContext::setGcItem(QString name, int type, Qt::PenJoinStyle style, int new_item)
{
    if (type != ZQ_GC_JOIN_STYLE) {
        zu_register_error(0, "ZQGraphicsContext::setGcItem: Unrecognized type %d for Qt::PenJoinStyle param.\n",
                          type);
        return nullptr;
    }
    ZqGraphicsContextItem *item = prepare(this, name, type, new_item);
    if (item != nullptr) item->params->value.integer = (int64_t)style;
    return item;
}

ZqGraphicsContextItem *ZQGraphicsContext::setGcItem(QString name, int type, QFont *font, int new_item)
{
    if (type != ZQ_GC_FONT) {
        zu_register_error(0, "ZQGraphicsContext::setGcItem: Unrecognized type %d for QFont param.\n", type);
        return nullptr;
    }
    ZqGraphicsContextItem *item = prepare(this, name, type, new_item);
    // The font is stored as the caller's pointer; the record neither copies nor deletes it.
    if (item != nullptr) item->params->value.pointer = font;
    return item;
}

ZqGraphicsContextItem *ZQGraphicsContext::setGcItem(QString name, int type, long value, int new_item)
{
    if (type != ZQ_GC_LINE_WIDTH_INT && type != ZQ_GC_SYMBOL) {
        zu_register_error(0, "ZQGraphicsContext::setGcItem: Unrecognized type %d for long param.\n", type);
        return nullptr;
    }
    ZqGraphicsContextItem *item = prepare(this, name, type, new_item);
    if (item != nullptr) item->params->value.integer = (int64_t)value;
    return item;
}

ZqGraphicsContextItem *ZQGraphicsContext::setGcItem(QString name, int type, double value, int new_item)
{
    if (type != ZQ_GC_LINE_WIDTH && type != ZQ_GC_OPACITY && type != ZQ_GC_SIZE) {
        zu_register_error(0, "ZQGraphicsContext::setGcItem: Unrecognized type %d for double param.\n", type);
        return nullptr;
    }
    ZqGraphicsContextItem *item = prepare(this, name, type, new_item);
    if (item != nullptr) item->params->value.number = value;
    return item;
}

// ------------------------------------------------------------------ codings

void ZQGraphicsContext::setGcCoding(ZqGraphicsContextCoding *coding, double x0, double y0, double x1, double y1,
                                    double lo, double hi)
{
    coding->x0 = x0;
    coding->y0 = y0;
    // The line through (x0,y0) and (x1,y1): with (0,1) and (10,5) the slope is 0.4, so input 5
    // gives 3; equal x0 and x1 give slope 0, a constant y0.
    coding->slope = x0 == x1 ? 0.0 : (y1 - y0) / (x1 - x0);
    coding->lo = lo;
    coding->hi = hi;
}

void ZQGraphicsContext::setGcItemCoding(ZqGraphicsContextItem *item, int coding_type,
                                        ZqGraphicsContextCoding *codings)
{
    if (item == nullptr || item->params == nullptr)
        throw "ZQGraphicsContext::setGcItemCoding: Need an item with a parameter record.";
    // The change is counted before any check below, so a call that throws still advances the
    // count.
    recordChanged();
    ZqGraphicsContextItemParams *p = item->params;
    // Removing the coding frees any coded colour and the codings array, unless an owned copy
    // borrows them.
    if (coding_type == ZQ_GC_CODING_NONE) {
        p->releaseCodedColor();
        if (p->owned_copy == 0) delete[] p->codings;
        p->codings = nullptr;
        p->codings_size = 0;
        p->coding_type = ZQ_GC_CODING_NONE;
        return;
    }
    if (codings == nullptr)
        throw "ZQGraphicsContext::setGcItemCoding: Need non-NULL coding for coding_type not NONE.";
    if (coding_type == ZQ_GC_CODING_HSL) {
        if (p->type != ZQ_GC_PEN_COLOR && p->type != ZQ_GC_FILL_COLOR)
            throw "ZQGraphicsContext::setGcItemCoding: Cannot specify HSL coding type for non-color graphics "
                  "context item.";
        p->releaseCodedColor();
        // An existing array of three or more records is reused; a smaller one is replaced, so HSL
        // always has hue, saturation and lightness records.
        if (p->codings == nullptr || p->codings_size < 3) {
            if (p->owned_copy == 0) delete[] p->codings;
            p->codings = new ZqGraphicsContextCoding[3];
            p->codings_size = 3;
        }
        for (int i = 0; i < 3; i++) p->codings[i] = codings[i];
        p->coding_type = ZQ_GC_CODING_HSL;
        return;
    }
    if (coding_type == ZQ_GC_CODING_SCALAR) {
        // Any coded colour from an earlier HSL coding is freed before coded_value is reused as a
        // number.
        p->releaseCodedColor();
        // Any existing array has at least one record, so it is reused as it is.
        if (p->codings == nullptr) {
            p->codings = new ZqGraphicsContextCoding[1];
            p->codings_size = 1;
        }
        p->codings[0] = codings[0];
        p->coding_type = ZQ_GC_CODING_SCALAR;
        p->coded_value.number = 0.0;
        return;
    }
    throw "ZQGraphicsContext::setGcItemCoding: Unrecognized coding_type.";
}

void ZQGraphicsContext::setGcItemCoding(ZqGraphicsContextItem *item, int coding_type, ZqGraphicsContextCoding coding)
{
    // A single record can never describe HSL, so this overload always throws for it; only the
    // message depends on whether the item is a colour.
    if (coding_type == ZQ_GC_CODING_HSL) {
        int type = (item != nullptr && item->params != nullptr) ? item->params->type : -1;
        if (type == ZQ_GC_PEN_COLOR || type == ZQ_GC_FILL_COLOR)
            throw "ZQGraphicsContext::setGcItemCoding: Cannot specify HSL coding type with single "
                  "ZqGraphicsContextCoding structure.";
        throw "ZQGraphicsContext::setGcItemCoding: Cannot specify HSL coding type for non-color graphics context "
              "item.";
    }
    // The local copy is enough: its fields are copied into the record's own array before it goes
    // out of scope.
    setGcItemCoding(item, coding_type, &coding);
}

void ZQGraphicsContext::setGcItemCoding(QString name, int coding_type, ZqGraphicsContextCoding *codings)
{
    // Lookup never creates, so an unknown name is ignored.
    ZqGraphicsContextItem *item = get_item(name, 0, 0);
    if (item != nullptr) setGcItemCoding(item, coding_type, codings);
}

void ZQGraphicsContext::setGcItemCoding(QString name, int coding_type, ZqGraphicsContextCoding coding)
{
    ZqGraphicsContextItem *item = get_item(name, 0, 0);
    if (item != nullptr) setGcItemCoding(item, coding_type, coding);
}

// ------------------------------------------------------------------- values

static double coded(const ZqGraphicsContextCoding &c, double u)
{
    double v = c.y0 + c.slope * (u - c.x0);
    // Clamping applies only when hi > lo; the default lo = hi = 0 leaves the line unclamped, and
    // lo 0, hi 1 turns 1.4 into 1.
    if (c.hi > c.lo) {
        if (v > c.hi) v = c.hi;
        if (v < c.lo) v = c.lo;
    }
    return v;
}

double ZQGraphicsContext::codedNumber(const ZqGraphicsContextCoding &coding, double input)
{
    return coded(coding, input);
}

void ZQGraphicsContext::getValue(const ZqGraphicsContextItem *item, void **value)
{
    ZqGraphicsContextValue result;
    result.integer = 0;
    ZqGraphicsContextItemParams *p = item != nullptr ? item->params : nullptr;
    if (p != nullptr) {
        // The no-input marker is compared as the float 2e30f, matching coding_input; an item
        // without codings gives its fixed value whatever its input.
        if (item->coding_input == ZQ_GC_NO_INPUT || p->codings == nullptr) {
            result = p->value;
        } else if (p->coding_type == ZQ_GC_CODING_SCALAR) {
            // The coded number is stored in the shared record, so every copy reads the result of
            // the last call.
            p->coded_value.number = coded(p->codings[0], (double)item->coding_input);
            result = p->coded_value;
        } else if (p->coding_type == ZQ_GC_CODING_HSL && p->codings_size >= 3) {
            double u = (double)item->coding_input;
            // The colour is that of the text "h,s,l" with each number
            // written with six decimals: each number is rounded the way
            // that text would round it (to_chars writes '.' decimals
            // whatever the process locale is), without making the text, as
            // a map of thousands of coded glyphs asks for thousands of
            // colours.
            double hsl[3];
            for (int k = 0; k < 3; k++) {
                // Fixed notation of the largest doubles runs past 300 digits, which 400 characters
                // hold; the last character is left for the terminator.
                char text[400];
                auto written = std::to_chars(text, text + sizeof text - 1, coded(p->codings[k], u),
                                             std::chars_format::fixed, 6);
                char *end = nullptr;
                hsl[k] = 0.0;
                if (written.ec == std::errc()) {
                    *written.ptr = '\0';
                    hsl[k] = text_to_double(text, &end);
                }
                // A coding that cannot give a colour (an input that is not
                // a number) is reported by the exception alone.
                if (written.ec != std::errc() || end == text)
                    throw "ZQGraphicsContext::getValue: ZQ_ParseColor() error.";
            }
            QColor color;
            if (!ZQ_HslColor(hsl[0], hsl[1], hsl[2], color)) throw "ZQGraphicsContext::getValue: ZQ_ParseColor() error.";
            // Each call frees the colour made by the previous call, so a returned colour pointer
            // holds only until the next getValue or coding change on this record.
            p->releaseCodedColor();
            p->coded_value.pointer = new QColor(color);
            p->coded_mine = 1;
            result = p->coded_value;
        } else {
            result = p->value;
        }
    }
    // The eight bytes of the union travel in the pointer unread; the typed overloads below
    // reinterpret them by the item's type.
    memcpy(value, &result, sizeof(*value));
}

void ZQGraphicsContext::getColor(const ZqGraphicsContextItem *item, void **value)
{
    // Any throw of getValue becomes a null colour, so callers outside a drawing need no handler.
    try {
        getValue(item, value);
    } catch (const char *) {
        *value = nullptr;
    }
}

void ZQGraphicsContext::getValue(const ZqGraphicsContextItem *item, int *value)
{
    void *raw = nullptr;
    getValue(item, &raw);
    ZqGraphicsContextValue v;
    v.pointer = raw;
    *value = (int)(int32_t)(uint32_t)((uint64_t)v.integer & 0xffffffffu);
}

void ZQGraphicsContext::getValue(const ZqGraphicsContextItem *item, long *value)
{
    void *raw = nullptr;
    getValue(item, &raw);
    ZqGraphicsContextValue v;
    v.pointer = raw;
    *value = (long)v.integer;
}

void ZQGraphicsContext::getValue(const ZqGraphicsContextItem *item, double *value)
{
    void *raw = nullptr;
    getValue(item, &raw);
    ZqGraphicsContextValue v;
    v.pointer = raw;
    *value = v.number;
}

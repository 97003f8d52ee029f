// Graphics contexts: named sets of drawing attributes (pen on or off, pen
// colour, line, join and cap style, brush on or off, fill colour, line
// width, opacity, font, symbol, size) that plot items apply to their
// painters. Each attribute is an item with a fixed value and, optionally, a
// coding that computes the value from a data value given to the item: a
// straight line with optional clamping for numbers, or three such lines for
// the hue, saturation and lightness of a colour.
//
// A ZQGraphicsContext holds contexts by name, each an ordered list of items;
// an item's full name is "context:item" ("linewidth" stands for
// "default:linewidth"). Item records are small and copied by value into
// lists; copies share one parameter record, so that a setter reaching the
// set's record changes every copy (glyph lists, copied sets) as well.
//
// Ownership: a parameter record lives as long as any item record refers to
// it (it counts its holders). A set owns its lists and its own item records
// and releases them when it is destroyed or copied over; lists and item
// pointers handed out by getGc, getGcItem and the setters are valid while
// the set holds them, and holders that outlive the set keep copies
// (copy(list)).
//
// Qt thread only; nothing is locked. Broken preconditions of the coding
// operations and of getValue are thrown as character strings (const char*).
#ifndef ZQPLOT_ZQGRAPHICSCONTEXT_H
#define ZQPLOT_ZQGRAPHICSCONTEXT_H

#include <stdint.h>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

// Item type codes.
enum {
    ZQ_GC_NO_PEN = 0,
    ZQ_GC_PEN_COLOR = 1,
    ZQ_GC_LINE_STYLE = 2,
    ZQ_GC_JOIN_STYLE = 3,
    ZQ_GC_CAP_STYLE = 4,
    ZQ_GC_NO_BRUSH = 5,
    ZQ_GC_FILL_COLOR = 6,
    ZQ_GC_LINE_WIDTH_INT = 7,
    ZQ_GC_LINE_WIDTH = 8,
    ZQ_GC_OPACITY = 9,
    ZQ_GC_FONT = 11,
    ZQ_GC_SYMBOL = 14,
    ZQ_GC_SIZE = 15,
};

// Coding types.
enum { ZQ_GC_CODING_NONE = 0, ZQ_GC_CODING_SCALAR = 1, ZQ_GC_CODING_HSL = 2 };

// The coding input that means "no input": the item gives its fixed value.
#define ZQ_GC_NO_INPUT 2e30f

// One straight-line coding: v = y0 + slope * (u - x0), clamped to lo..hi
// when hi > lo.
struct ZqGraphicsContextCoding {
    double x0 = 0.0;
    double y0 = 0.0;
    double slope = 0.0;
    double lo = 0.0;
    double hi = 0.0;
};

// The 8-byte value of an item, read by its type.
union ZqGraphicsContextValue {
    void *pointer;    // colour items: a QColor owned by the record (null: no colour); fonts
    int64_t integer;  // integer items (width in whole pixels, symbol), style codes
    double number;    // number items (width, opacity, size)
};

struct ZqGraphicsContextItemParams {
    ZqGraphicsContextItemParams();
    // Releases the HSL coded colour and the colour value, unless the record
    // is an owned copy (its pointed-to values then belong to its source).
    ~ZqGraphicsContextItemParams();
    // Copies every field, pointers as they are, and the name; the holder
    // count of the target is its own.
    ZqGraphicsContextItemParams(const ZqGraphicsContextItemParams &other);
    ZqGraphicsContextItemParams &operator=(const ZqGraphicsContextItemParams &other);

    int32_t type;
    ZqGraphicsContextValue value;
    int32_t coding_type;
    ZqGraphicsContextValue coded_value;  // scalar: number; HSL: QColor owned by the record
    ZqGraphicsContextCoding *codings;    // one or three records, made on first need
    int32_t owned_copy;
    QString name;  // the item name as the caller gave it

    int32_t codings_size;  // records the codings array holds
    // Item records that refer to this one; it is destroyed with the last.
    int holders;
    // 1 when the coded colour was made by this record (an owned copy
    // otherwise borrows its source's).
    int32_t coded_mine;

    // Release what the record may release and clear the pointer.
    void releaseCodedColor();
    void releaseValueColor();
};

static_assert(sizeof(ZqGraphicsContextValue) == 8 && sizeof(void *) == 8,
              "item values are 8 bytes and travel as pointers");

// An item record: a parameter record shared by its copies, and the data
// value that a coding maps. Copying and destroying maintain the parameter
// record's holder count: set params only through setParams.
struct ZqGraphicsContextItem {
    ZqGraphicsContextItem();
    ZqGraphicsContextItem(const ZqGraphicsContextItem &other);
    ZqGraphicsContextItem &operator=(const ZqGraphicsContextItem &other);
    ~ZqGraphicsContextItem();

    // Refers to p (which may be null) instead of the current record.
    void setParams(ZqGraphicsContextItemParams *p);

    ZqGraphicsContextItemParams *params;
    float coding_input;
};

typedef QList<ZqGraphicsContextItem> ZqGraphicsContextList;

class ZQGraphicsContext {
  public:
    ZQGraphicsContext();
    explicit ZQGraphicsContext(ZQGraphicsContext *other);
    ~ZQGraphicsContext();
    ZQGraphicsContext(const ZQGraphicsContext &) = delete;
    ZQGraphicsContext &operator=(const ZQGraphicsContext &) = delete;

    // Counts the changes made in place to parameter records (type, value,
    // codings), which every list holding a record sees at once: what was
    // read from records stays current while the count stays. Qt thread
    // only.
    static quint64 recordChanges() { return record_changes; }
    static void recordChanged() { record_changes++; }

    // Replaces this set's contents by copies of other's (new lists and item
    // records, shared parameter records).
    void copy(ZQGraphicsContext *other);
    // A new list (the caller owns it) of copies of the list's items.
    static QList<ZqGraphicsContextItem> *copy(QList<ZqGraphicsContextItem> *list);
    static void initContextItem(ZqGraphicsContextItem *item);

    // The set's record of the item, made when create (or new_item) asks for
    // it; null when there is none.
    ZqGraphicsContextItem *get_item(QString name, int create, int new_item);
    ZqGraphicsContextItem *getGcItem(QString name);
    // The list of the context named by the text before the first ':' (the
    // whole name without one); null when there is none.
    QList<ZqGraphicsContextItem> *getGc(QString name);

    // Typed setters: the set's record of the item, or null (message
    // queued). new_item 1 appends a new item even when the name exists.
    ZqGraphicsContextItem *setGcItem(QString name, int type, int new_item);
    ZqGraphicsContextItem *setGcItem(QString name, int type, QColor color, int new_item);
    ZqGraphicsContextItem *setGcItem(QString name, int type, Qt::PenJoinStyle style, int new_item);
    ZqGraphicsContextItem *setGcItem(QString name, int type, QFont *font, int new_item);
    ZqGraphicsContextItem *setGcItem(QString name, int type, long value, int new_item);
    ZqGraphicsContextItem *setGcItem(QString name, int type, double value, int new_item);
    // Text setters: the text read according to the type (colour texts or
    // HSL coding strings, style keywords, numbers or scalar coding
    // strings).
    ZqGraphicsContextItem *setGcItem(QString name, int type, char *text, int new_item);
    ZqGraphicsContextItem *setGcItem(QString name, int type, QString text, int new_item);

    // Codings.
    static void setGcCoding(ZqGraphicsContextCoding *coding, double x0, double y0, double x1, double y1, double lo,
                            double hi);
    static void setGcItemCoding(ZqGraphicsContextItem *item, int coding_type, ZqGraphicsContextCoding *codings);
    static void setGcItemCoding(ZqGraphicsContextItem *item, int coding_type, ZqGraphicsContextCoding coding);
    void setGcItemCoding(QString name, int coding_type, ZqGraphicsContextCoding *codings);
    void setGcItemCoding(QString name, int coding_type, ZqGraphicsContextCoding coding);
    // Splits text at ';' into exactly n coding strings; 0 or -1.
    static int parseCodings(QString text, int n, ZqGraphicsContextCoding *codings);

    // The item's current value, its coding applied to its coding input.
    // The number a coding record makes of an input (a scalar item's value,
    // one of the three numbers of an HSL colour).
    static double codedNumber(const ZqGraphicsContextCoding &coding, double input);
    static void getValue(const ZqGraphicsContextItem *item, void **value);
    static void getValue(const ZqGraphicsContextItem *item, int *value);
    static void getValue(const ZqGraphicsContextItem *item, long *value);
    static void getValue(const ZqGraphicsContextItem *item, double *value);
    // As getValue for a colour, for callers outside a drawing (pop-ups,
    // timers): a coding that gives no colour leaves null, not a throw.
    static void getColor(const ZqGraphicsContextItem *item, void **value);

    // Applying items to pens, brushes and painters.
    static void drawGcItem(const ZqGraphicsContextItem *item, QPen *pen, QBrush *brush);
    static void drawGcItem(ZqGraphicsContextItem *item, QPainter *painter);
    static void makeGcPenBrush(QList<ZqGraphicsContextItem> *list, QPen *pen, QBrush *brush);
    static void drawGcPainter(QList<ZqGraphicsContextItem> *list, QPainter *painter);
    static void drawGcPainter(QList<ZqGraphicsContextItem> *list, QPen *pen, QBrush *brush, QPainter *painter);
    static void drawGc(QList<ZqGraphicsContextItem> *list, QPainter *painter);
    void drawGc(QString name, QPainter *painter);
    void drawPainterPath(QString name, QPainter *painter, QPainterPath &path);
    static void drawPainterPath(QList<ZqGraphicsContextItem> *list, QPainter *painter, QPainterPath &path);

    // The process-wide symbol items, one per symbol code 0..10.
    static void makeStaticSymbols();
    static void setStaticSymbol(QString name, int code);
    static ZqGraphicsContextItem *getSymbol(int code);

    static QHash<QString, ZqGraphicsContextItem *> *symbols;  // made on first need, never released

    QHash<QString, QList<ZqGraphicsContextItem> *> contexts;  // context name to its list
    QHash<QString, ZqGraphicsContextItem *> items;            // full item name to the set's record

  private:
    static quint64 record_changes;
    void clear();
    // Records that a new item of the same name displaced from items; kept
    // until the set goes, for whoever still holds them.
    QList<ZqGraphicsContextItem *> retired;
};

// Coding strings: "v", "x0,y0:x1,y1" or "x0,y0:x1,y1:lo:hi"; 0 or -1.
int zqgraphicscontext_parse_coding(QString text, ZqGraphicsContextCoding *coding);
// "x,y" (pair set) or a single number into y with x 2e30; 0 or -1.
int zqgraphicscontext_parse_coding_point(QString text, int pair, double *x, double *y);

#endif

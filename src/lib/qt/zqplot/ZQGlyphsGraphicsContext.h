// The registry of named glyph definitions. A definition says which symbol
// a glyph shows, how large it is, and which fill colour, outline width,
// outline colour and opacity each of its paths gets; any of these style
// items may be coded by a data value of the glyph (age, depth, magnitude,
// residual on a map of events), which the owner supplies through a coding
// callback.
//
// Filled from parameter-file texts through four settings keys:
//   gcitem_definitions     an array "glyphs_gcitem_definitions" of style
//                          items: "type:name  coding value  [# comment]"
//                          (symbols: "type:name  symbolname  [# ...]")
//   gcitem_definition      one such item on one line: "type:name coding value"
//   gc_definitions         an array "glyphs_gc_definitions" of named lists
//                          of item keys
//   change_gc_definitions  "name=key,key,..." replaces lists of a definition
// Items live in the registry's own graphics context under their key
// ("fill_color:depth"); definitions and glyphs hold copies sharing their
// parameter records, so redefining an item reaches every user.
//
// Qt thread only; nothing is locked.
#ifndef ZQPLOT_ZQGLYPHSGRAPHICSCONTEXT_H
#define ZQPLOT_ZQGLYPHSGRAPHICSCONTEXT_H

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>

#include "ZQConfigure.h"
#include "ZQGraphicsContext.h"

class ZQGlyph;

// One style item: the registry's item, the coding that drives it (empty
// for "constant" and symbols), and its value as written.
struct ZqGlyphsGcDefinition {
    ZqGraphicsContextItem *item = nullptr;
    QString coding;
    QString value;
};

// Which item of a glyph receives the value of a coding: (path, item), or
// (-2, -2) for the glyph's size item.
struct ZqGlyphsCodingSlot {
    int path = 0;
    int item = 0;
};

struct ZqGlyphsDefinition {
    QString name;
    ZqGraphicsContextItem symbol;  // empty (no params) when none
    ZqGlyphsGcDefinition size;     // item null when none
    QList<ZqGlyphsGcDefinition> fill_colors;
    QList<ZqGlyphsGcDefinition> outline_widths;
    QList<ZqGlyphsGcDefinition> outline_colors;
    QList<ZqGlyphsGcDefinition> opacities;
    // Derived by the setup: item lists per path, coding indexes and slots.
    QList<QList<ZqGraphicsContextItem>> paths;
    QMap<QString, int> coding_index;
    QList<QList<ZqGlyphsCodingSlot>> coding_slots;
};

// (glyph, definition name, coding name, in/out value, user data): > 0 the
// value was written, 0 no value, < 0 failure (the register is emptied).
typedef std::function<int(ZQGlyph *, QString, QString, double *, void *)> ZqGlyphsCodingCallback;

class ZQGlyphsGraphicsContext : public ZQGraphicsContext, public ZQConfigure {
  public:
    ZQGlyphsGraphicsContext();
    ~ZQGlyphsGraphicsContext();

    int getGcIndex(QString name);
    int getCodingIndex(int definition, QString coding);
    // Indexes outside the tables do nothing.
    void setCoding(int definition, int coding, double value, ZQGlyph *glyph);
    void getCoding(int definition, int coding, double *value, ZQGlyph *glyph);
    void setCodingCallback(ZqGlyphsCodingCallback callback, void *user_data);
    void updateCoding(ZQGlyph *glyph);
    // The same for the one coding of that name only (none: nothing).
    void updateCoding(ZQGlyph *glyph, const QString &coding);

    QHash<QString, ZqGlyphsGcDefinition> item_definitions;
    QHash<QString, ZqGlyphsDefinition> definitions_by_name;
    QList<ZqGlyphsDefinition> definitions;
    QHash<QString, int> index_by_name;
    void *user_data = nullptr;
    ZqGlyphsCodingCallback coding_callback;
    // Counts the changes of items, definitions and the coding callback, so
    // that a user that keeps glyphs between rebuilds knows when they may
    // have gone out of date.
    int generation = 0;
    // The coding names the owner's coding callback answers; an item of
    // another coding would never change, so it is refused. Empty: any name.
    QStringList known_codings;

    // The settings' parse procedures reach these.
    int parseGcitemDefinitions(char *value);
    int parseGcitemDefinition(char *value);
    int parseGcDefinitions(char *value);
    int parseChangeGcDefinitions(char *value);
    static void setupGlyphGcs(ZqGlyphsDefinition *definition);

  private:
    // True, with the message queued, for a coding the owner does not answer.
    bool unknownCoding(const char *fn, const QString &coding, const QString &key) const;
    // Makes (or replaces) the item of key; null when the value is refused.
    ZqGraphicsContextItem *makeItem(const QString &key, int type, const QString &value, int symbol_code);
};

// Symbol names of the definition texts and their codes; -1 unknown.
int zqglyphs_symbol_code(const char *name);

#endif

/*
 * Parses glyph graphics-context settings from four configuration options into a registry. Items
 * come first: each key of the form type:name is turned into a graphics-context item, with its
 * coding and value, and kept in item_definitions. Named definitions then gather those items by
 * type, so an item must be defined before any definition that names it, and a change option edits
 * a definition that already exists. Each definition is compiled by setupGlyphGcs into per-path
 * item lists and coding slots, which setCoding, getCoding and updateCoding use to reach a glyph's
 * inputs by coding name. Every parse and every callback change increments generation.
 */
#include "ZQGlyphsGraphicsContext.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstring>

#include "ZQGlyph.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

namespace {

// Pairs the word before the colon of an item key with its gc type code.
struct TypeWord {
    const char *word;
    int code;
};
const TypeWord type_words[] = {{"symbol", ZQ_GC_SYMBOL},         {"size", ZQ_GC_SIZE},
                               {"fill_color", ZQ_GC_FILL_COLOR},  {"outline_color", ZQ_GC_PEN_COLOR},
                               {"outline_linewidth", ZQ_GC_LINE_WIDTH}, {"opacity", ZQ_GC_OPACITY}};

// Exact, case-sensitive match over six words, so "Size" or "outline" gives -1.
int type_code(const QString &word)
{
    for (const TypeWord &t : type_words)
        if (word == t.word) return t.code;
    return -1;
}

// Splits on runs of whitespace and drops empty parts, so "  constant  red " gives ["constant",
// "red"].
QStringList words(const QString &text)
{
    return text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}

// The pointer from constData() belongs to the temporary array, so it is only used inside the one
// full expression that makes it.
QByteArray c(const QString &s)
{
    return s.toLocal8Bit();
}

// A null value returns 0, which matches the ZU_CONFIGURE_NULL_OK flag on every option; otherwise
// object is cast to the registry.
int glyphsgraphicscontext_parse_gcitem_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int,
                                                   void *object)
{
    if (value == nullptr) return 0;
    return static_cast<ZQGlyphsGraphicsContext *>(object)->parseGcitemDefinitions(value);
}

int glyphsgraphicscontext_parse_gcitem_definition(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int,
                                                  void *object)
{
    if (value == nullptr) return 0;
    return static_cast<ZQGlyphsGraphicsContext *>(object)->parseGcitemDefinition(value);
}

int glyphsgraphicscontext_parse_gc_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int,
                                               void *object)
{
    if (value == nullptr) return 0;
    return static_cast<ZQGlyphsGraphicsContext *>(object)->parseGcDefinitions(value);
}

int glyphsgraphicscontext_parse_change_gc_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int,
                                                      void *object)
{
    if (value == nullptr) return 0;
    return static_cast<ZQGlyphsGraphicsContext *>(object)->parseChangeGcDefinitions(value);
}

// Each custom option supplies only a parse function; its other two slots are null.
ZU_CustomOption gcitem_definitions_option = {glyphsgraphicscontext_parse_gcitem_definitions, nullptr, nullptr};
ZU_CustomOption gcitem_definition_option = {glyphsgraphicscontext_parse_gcitem_definition, nullptr, nullptr};
ZU_CustomOption gc_definitions_option = {glyphsgraphicscontext_parse_gc_definitions, nullptr, nullptr};
ZU_CustomOption change_gc_definitions_option = {glyphsgraphicscontext_parse_change_gc_definitions, nullptr,
                                                nullptr};

// Four custom options, closed by the "end" entry.
ZU_ConfigureSpec configSpecs[] = {
    {"custom", "gcitem_definitions", nullptr, 0, ZU_CONFIGURE_NULL_OK, &gcitem_definitions_option},
    {"custom", "gcitem_definition", nullptr, 0, ZU_CONFIGURE_NULL_OK, &gcitem_definition_option},
    {"custom", "gc_definitions", nullptr, 0, ZU_CONFIGURE_NULL_OK, &gc_definitions_option},
    {"custom", "change_gc_definitions", nullptr, 0, ZU_CONFIGURE_NULL_OK, &change_gc_definitions_option},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

// The registry has no settings record; the framework still wants one.
char no_record[8];

}  // namespace

// Codes follow table order from 1, so "point" gives 1, "circle" 6 and "beachball" 9. A null or
// unknown name gives -1, and the match is case-sensitive.
int zqglyphs_symbol_code(const char *name)
{
    static const char *names[] = {"point", "cross", "x", "triangle", "square", "circle", "star", "diamond", "beachball"};
    for (int i = 0; i < 9; i++)
        if (name && !strcmp(name, names[i])) return i + 1;
    return -1;
}

ZQGlyphsGraphicsContext::ZQGlyphsGraphicsContext()
{
    // Registers the option table with this registry as the object that the parse trampolines
    // receive.
    setConfigureSpecs(configSpecs, no_record, "ZQGlyphsGraphicsContext", this, 1);
}

ZQGlyphsGraphicsContext::~ZQGlyphsGraphicsContext() {}

ZqGraphicsContextItem *ZQGlyphsGraphicsContext::makeItem(const QString &key, int type, const QString &value,
                                                        int symbol_code)
{
    // Symbol items store the numeric shape code and ignore the value text. Other types store the
    // value text as given. A null result is reported by the callers.
    if (type == ZQ_GC_SYMBOL) return setGcItem(key, type, (long)symbol_code, 0);
    return setGcItem(key, type, value, 0);
}

bool ZQGlyphsGraphicsContext::unknownCoding(const char *fn, const QString &coding, const QString &key) const
{
    // A coding is rejected only when it is not "constant" and a non-empty known_codings lacks it.
    // An empty known_codings list accepts every coding.
    if (coding == "constant" || known_codings.isEmpty() || known_codings.contains(coding)) return false;
    zu_register_error(0, "%s: Unknown coding %s for %s (constant, %s).\n", fn, ZU_ShownValue(c(coding).constData()).c_str(),
                      c(key).constData(), c(known_codings.join(", ")).constData());
    return true;
}

// Reads the glyphs_gcitem_definitions block. A symbol key maps to "shape [#...]", any other key to
// "coding value [#...]". The first bad entry stops the loop with -1, but entries filed before it
// stay in item_definitions.
int ZQGlyphsGraphicsContext::parseGcitemDefinitions(char *value)
{
    const long mark = log_queue_mark();
    generation++;
    static const char *fn = "glyphsgraphicscontext_parse_gcitem_definitions";
    ParamSet *pf = nullptr;
    if (param_parse_text(value, &pf) < 0 || pf == nullptr) {
        zu_register_error(0, "%s: ZQ_param_parse_text(%s) error.\n", fn, ZU_ShownValue(value).c_str());
        return -1;
    }
    AssocArray *assoc = nullptr;
    if (parse_param(pf, (char *)"glyphs_gcitem_definitions", PARSE_ASSOC_COPY, 1, &assoc) < 0 || assoc == nullptr) {
        zu_register_error(0, "%s: parse_param(glyphs_gcitem_definitions) error.\n", fn);
        param_free(pf);
        return -1;
    }
    ItemList *keys = assoc_keys(assoc);
    int result = 0;
    // When the block has no keys, the log is flushed to the mark taken at entry.
    if (list_count(keys) == 0) log_flush_to_queue_mark(mark);
    for (long k = 0; k < list_count(keys); k++) {
        QString key = QString::fromLocal8Bit((const char *)list_get(keys, k));
        // Looks up the text under the same key it came from; the key goes through a local 8-bit
        // round trip.
        QString text = QString::fromLocal8Bit((const char *)assoc_get(assoc, c(key).constData()));
        int colon = key.indexOf(':');
        if (colon < 0) {
            zu_register_error(0, "%s: key value %s needs a : character.\n", fn, ZU_ShownValue(c(key).constData()).c_str());
            result = -1;
            break;
        }
        QString word = key.left(colon);
        int type = type_code(word);
        if (type < 0) {
            zu_register_error(0, "%s: Unrecognized gc type %s.\n", fn, ZU_ShownValue(c(word).constData()).c_str());
            result = -1;
            break;
        }
        // Only the first three words are inspected. For example, "constant red # note" gives
        // ["constant", "red", "#"], which passes, while "constant red blue" fails the check at the
        // next branch.
        QStringList w = words(text).mid(0, 3);
        ZqGlyphsGcDefinition def;
        int symbol_code = 0;
        if (type == ZQ_GC_SYMBOL) {
            // The shape name must be present and not a comment, and a second word is allowed only
            // as the start of a comment.
            if (w.size() < 1 || w.at(0).startsWith('#') || (w.size() > 1 && !w.at(1).startsWith('#'))) {
                zu_register_error(0, "%s: Cannot parse definition '%s' for %s.\n", fn, ZU_ShownValue(c(text).constData()).c_str(),
                                  c(key).constData());
                result = -1;
                break;
            }
            symbol_code = zqglyphs_symbol_code(c(w.at(0)).constData());
            if (symbol_code < 0) {
                zu_register_error(0, "%s: Unrecognized symbol type %s for %s.\n", fn, ZU_ShownValue(c(w.at(0)).constData()).c_str(),
                                  c(key).constData());
                result = -1;
                break;
            }
            if (w.size() > 1) def.value = w.at(1);
        } else {
            // Non-symbol entries need a coding and a value, and a third word is allowed only as a
            // comment.
            if (w.size() < 2 || (w.size() > 2 && !w.at(2).startsWith('#'))) {
                zu_register_error(0, "%s: Cannot parse definition '%s' for %s.\n", fn, ZU_ShownValue(c(text).constData()).c_str(),
                                  c(key).constData());
                result = -1;
                break;
            }
            if (unknownCoding(fn, w.at(0), key)) {
                result = -1;
                break;
            }
            // "constant" is stored as an empty coding; setupGlyphGcs binds no coding slot for an
            // empty coding.
            if (w.at(0) != "constant") def.coding = w.at(0);
            def.value = w.at(1);
        }
        def.item = makeItem(key, type, def.value, symbol_code);
        if (def.item == nullptr) {
            zu_register_error(0, "%s: Cannot parse definition '%s' for %s.\n", fn,
                              ZU_ShownValue(c(type == ZQ_GC_SYMBOL ? w.at(0) : def.value).constData()).c_str(), c(key).constData());
            result = -1;
            break;
        }
        // Records are keyed by the full key, type prefix included, for example "fill_color:red";
        // definitions name items by that key.
        item_definitions.insert(key, def);
    }
    // Reached after a break as well, so the lists and the parse set are freed on every path past
    // the parse.
    list_free(keys, nullptr);
    assoc_free(assoc, nullptr);
    param_free(pf);
    return result;
}

// One-line form: "type:name shape" or "type:name coding value", with an exact word count and no
// comment words allowed.
int ZQGlyphsGraphicsContext::parseGcitemDefinition(char *value)
{
    generation++;
    static const char *fn = "glyphsgraphicscontext_parse_gcitem_definition";
    QString line = QString::fromLocal8Bit(value);
    QStringList w = words(line);
    if (w.isEmpty()) {
        zu_register_error(0, "%s: sscanf(%s) error.\n", fn, ZU_ShownValue(value).c_str());
        return -1;
    }
    // A key alone has no value to parse.
    if (w.size() == 1) {
        zu_register_error(0, "%s: sscanf(%s) error - no values.\n", fn, ZU_ShownValue(value).c_str());
        return -1;
    }
    const QString key = w.at(0);
    int colon = key.indexOf(':');
    if (colon < 0) {
        zu_register_error(0, "%s: key value %s needs a : character.\n", fn, ZU_ShownValue(c(key).constData()).c_str());
        return -1;
    }
    int type = type_code(key.left(colon));
    if (type < 0) {
        zu_register_error(0, "%s: Unrecognized gc type %s.\n", fn, ZU_ShownValue(c(key.left(colon)).constData()).c_str());
        return -1;
    }
    ZqGlyphsGcDefinition def;
    int symbol_code = 0;
    if (type == ZQ_GC_SYMBOL) {
        // Exactly two words, the key and the shape name; for example, "symbol:dot circle" gives
        // code 6.
        if (w.size() != 2) {
            zu_register_error(0, "%s: Cannot parse definition '%s' for %s.\n", fn, ZU_ShownValue(value).c_str(), c(key).constData());
            return -1;
        }
        symbol_code = zqglyphs_symbol_code(c(w.at(1)).constData());
        if (symbol_code < 0) {
            zu_register_error(0, "%s: Unrecognized symbol type %s for %s.\n", fn, ZU_ShownValue(c(w.at(1)).constData()).c_str(),
                              c(key).constData());
            return -1;
        }
    } else {
        // This form has no comments: a fourth word would be dropped unsaid.
        if (w.size() != 3) {
            zu_register_error(0, "%s: Cannot parse definition '%s' for %s.\n", fn, ZU_ShownValue(value).c_str(), c(key).constData());
            return -1;
        }
        // Takes the same path as the block form: "constant" clears the coding and any other coding
        // must be known.
        if (unknownCoding(fn, w.at(1), key)) return -1;
        if (w.at(1) != "constant") def.coding = w.at(1);
        def.value = w.at(2);
    }
    def.item = makeItem(key, type, def.value, symbol_code);
    if (def.item == nullptr) {
        zu_register_error(0, "%s: Cannot parse definition '%s' for %s.\n", fn,
                          ZU_ShownValue(c(type == ZQ_GC_SYMBOL ? w.at(1) : def.value).constData()).c_str(), c(key).constData());
        return -1;
    }
    item_definitions.insert(key, def);
    return 0;
}

// Files one item record into a definition by its type; -1 for a second
// symbol or size (message queued).
static int file_item(ZqGlyphsDefinition *d, const ZqGlyphsGcDefinition &rec, const QString &key,
                     const QString &name)
{
    static const char *fn = "glyphsgraphicscontext_parse_gc_definitions";
    // The type comes from the stored item's params, not from the key's word. An item without
    // params falls to default and is filed nowhere.
    switch (rec.item->params ? rec.item->params->type : -1) {
    case ZQ_GC_SYMBOL:
        if (d->symbol.params != nullptr) {
            zu_register_error(0,
                              "%s: symbol already defined - graphics context item '%s' in '%s' not allowed.\n",
                              fn, ZU_ShownValue(c(key).constData()).c_str(), ZU_ShownValue(c(name).constData()).c_str());
            return -1;
        }
        // The symbol slot holds a copy of the item itself; only the size keeps the whole record
        // with its coding.
        d->symbol = *rec.item;
        break;
    case ZQ_GC_SIZE:
        if (d->size.item != nullptr) {
            zu_register_error(0, "%s: size already defined - graphics context item '%s' in '%s' not allowed.\n",
                              fn, ZU_ShownValue(c(key).constData()).c_str(), ZU_ShownValue(c(name).constData()).c_str());
            return -1;
        }
        d->size = rec;
        break;
    // List types accumulate in line order, and position k in each list becomes path k in
    // setupGlyphGcs.
    case ZQ_GC_FILL_COLOR: d->fill_colors.append(rec); break;
    case ZQ_GC_LINE_WIDTH: d->outline_widths.append(rec); break;
    case ZQ_GC_PEN_COLOR: d->outline_colors.append(rec); break;
    case ZQ_GC_OPACITY: d->opacities.append(rec); break;
    default: break;
    }
    return 0;
}

// Reads the glyphs_gc_definitions block: each name holds lines, and each line names one item key,
// optionally followed by a comment. A failing definition is not stored, but the definitions before
// it stay registered.
int ZQGlyphsGraphicsContext::parseGcDefinitions(char *value)
{
    const long mark = log_queue_mark();
    generation++;
    static const char *fn = "glyphsgraphicscontext_parse_gc_definitions";
    ParamSet *pf = nullptr;
    if (param_parse_text(value, &pf) < 0 || pf == nullptr) {
        zu_register_error(0, "%s: ZQ_param_parse_text(%s) error.\n", fn, ZU_ShownValue(value).c_str());
        return -1;
    }
    ParamSet *arr = nullptr;
    if (parse_param(pf, (char *)"glyphs_gc_definitions", PARSE_ASSOC_VALUE, 1, &arr) < 0 || arr == nullptr) {
        zu_register_error(0, "%s: parse_param(glyphs_gc_definitions) error.\n", fn);
        param_free(pf);
        return -1;
    }
    ItemList *names = param_keys(arr);
    int result = 0;
    // With no names at all, the log is flushed to the entry mark, as in the item block.
    if (list_count(names) == 0) log_flush_to_queue_mark(mark);
    for (long k = 0; result == 0 && k < list_count(names); k++) {
        const char *cname = (const char *)list_get(names, k);
        QString name = QString::fromLocal8Bit(cname);
        ItemList *lines = nullptr;
        if (parse_param(arr, (char *)cname, PARSE_LIST_COPY, 1, &lines) < 0 || lines == nullptr) {
            zu_register_error(0, "%s: parse_param(%s) error.\n", fn, ZU_ShownValue(cname).c_str());
            result = -1;
            break;
        }
        ZqGlyphsDefinition d;
        for (long i = 0; i < list_count(lines); i++) {
            const char *cline = (const char *)list_get(lines, i);
            QString line = QString::fromLocal8Bit(cline ? cline : "");
            // Only two words count. An empty line is an error, a line starting with '#' is
            // skipped, and a second word must start a comment.
            QStringList w = words(line).mid(0, 2);
            if (w.isEmpty()) {
                zu_register_error(0, "%s: Cannot parse '%s'.\n", fn, ZU_ShownValue(c(line).constData()).c_str());
                result = -1;
                break;
            }
            if (w.at(0).startsWith('#')) continue;
            if (w.size() > 1 && !w.at(1).startsWith('#')) {
                zu_register_error(0, "%s: Cannot parse '%s' - require only one field.\n", fn, ZU_ShownValue(c(line).constData()).c_str());
                result = -1;
                break;
            }
            // The key must name a record already filed with a non-null item; an earlier item
            // option is what makes it available.
            auto it = item_definitions.constFind(w.at(0));
            if (it == item_definitions.constEnd() || it.value().item == nullptr) {
                zu_register_error(0, "%s: graphics context item name '%s' in '%s' is not defined.\n", fn,
                                  ZU_ShownValue(c(w.at(0)).constData()).c_str(), ZU_ShownValue(cname).c_str());
                result = -1;
                break;
            }
            if (file_item(&d, it.value(), w.at(0), name) < 0) {
                result = -1;
                break;
            }
        }
        list_free(lines, nullptr);
        if (result < 0) break;
        d.name = name;
        // Compiled before it is stored, so both stored copies carry the paths and coding slots.
        setupGlyphGcs(&d);
        definitions_by_name.insert(name, d);
        definitions.append(d);
        // Records the position just appended; the third definition stored gets index 2.
        index_by_name.insert(name, definitions.size() - 1);
    }
    list_free(names, nullptr);
    param_free(pf);
    return result;
}

// Takes "name=key,key,...". Symbol and size are replaced outright. For each list type, the first
// key of that type clears the old list and later keys append, and list types that are not named
// keep their items. For example, "dots=fill_color:a,fill_color:b" leaves fill colours [a, b] and
// keeps the outline lists.
int ZQGlyphsGraphicsContext::parseChangeGcDefinitions(char *value)
{
    generation++;
    static const char *fn = "glyphsgraphicscontext_parse_change_gc_definitions";
    QString text = QString::fromLocal8Bit(value);
    // "a=b=c" splits into three parts and no '=' gives one part; both are rejected.
    QStringList parts = text.split('=', Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        zu_register_error(0, "%s: Need exactly one '=' character in %s.\n", fn, ZU_ShownValue(value).c_str());
        return -1;
    }
    const QString &name = parts.at(0);
    if (!definitions_by_name.contains(name) || !index_by_name.contains(name)) {
        zu_register_error(0, "%s: Cannot find '%s' definition.\n", fn, ZU_ShownValue(c(name).constData()).c_str());
        return -1;
    }
    // Works on a copy, so an unknown key returns before anything stored changes.
    ZqGlyphsDefinition d = definitions_by_name.value(name);
    bool emptied[4] = {false, false, false, false};
    QList<ZqGlyphsGcDefinition> *lists[4] = {&d.fill_colors, &d.outline_widths, &d.outline_colors, &d.opacities};
    static const int list_types[4] = {ZQ_GC_FILL_COLOR, ZQ_GC_LINE_WIDTH, ZQ_GC_PEN_COLOR, ZQ_GC_OPACITY};
    // Empty parts are kept, so a trailing comma adds an empty key that fails the lookup and aborts
    // the change.
    for (const QString &key : parts.at(1).split(',', Qt::KeepEmptyParts)) {
        auto it = item_definitions.constFind(key);
        if (it == item_definitions.constEnd() || it.value().item == nullptr) {
            zu_register_error(0, "%s: Cannot find '%s' gc item definition.\n", fn, ZU_ShownValue(c(key).constData()).c_str());
            return -1;
        }
        const ZqGlyphsGcDefinition &rec = it.value();
        int type = rec.item->params ? rec.item->params->type : -1;
        if (type == ZQ_GC_SYMBOL) {
            d.symbol = *rec.item;
            continue;
        }
        if (type == ZQ_GC_SIZE) {
            d.size = rec;
            continue;
        }
        for (int i = 0; i < 4; i++) {
            if (type != list_types[i]) continue;
            if (!emptied[i]) {
                lists[i]->clear();
                emptied[i] = true;
            }
            lists[i]->append(rec);
        }
    }
    // Recompiles the paths and slots from the edited lists before both stored copies are updated.
    setupGlyphGcs(&d);
    definitions_by_name.insert(name, d);
    int index = index_by_name.value(name);
    // The list entry is replaced only when the recorded index is in range; definitions_by_name is
    // updated either way.
    if (index >= 0 && index < definitions.size()) definitions.replace(index, d);
    return 0;
}

// Builds the paths. Path k takes fill_colors[k], then outline_widths[k], outline_colors[k] and
// opacities[k], when each exists, so there are as many paths as the longest list has entries.
// Coding slots map each coding name to every (path, item) position it feeds.
void ZQGlyphsGraphicsContext::setupGlyphGcs(ZqGlyphsDefinition *d)
{
    d->paths.clear();
    d->coding_index.clear();
    d->coding_slots.clear();
    // A new coding name gets the next slot index. A name used by several items collects all their
    // positions, so one value set reaches them all.
    auto enter = [d](const QString &coding, int path, int item) {
        if (!d->coding_index.contains(coding)) {
            d->coding_index.insert(coding, d->coding_slots.size());
            d->coding_slots.append(QList<ZqGlyphsCodingSlot>());
        }
        ZqGlyphsCodingSlot slot;
        slot.path = path;
        slot.item = item;
        d->coding_slots[d->coding_index.value(coding)].append(slot);
    };
    // A size with a coding is bound at the position (-2, -2) rather than at a path item.
    if (d->size.item != nullptr && !d->size.coding.isEmpty()) enter(d->size.coding, -2, -2);
    for (const ZqGlyphsGcDefinition &rec : d->fill_colors) {
        // A fill colour always starts its path, as item 0.
        d->paths.append(QList<ZqGraphicsContextItem>() << *rec.item);
        if (!rec.coding.isEmpty()) enter(rec.coding, d->paths.size() - 1, 0);
    }
    const QList<ZqGlyphsGcDefinition> *rest[3] = {&d->outline_widths, &d->outline_colors, &d->opacities};
    for (const QList<ZqGlyphsGcDefinition> *list : rest) {
        for (int k = 0; k < list->size(); k++) {
            // A path without a fill colour is created by the first list that reaches that index.
            if (k >= d->paths.size()) d->paths.append(QList<ZqGraphicsContextItem>());
            d->paths[k].append(*list->at(k).item);
            if (!list->at(k).coding.isEmpty()) enter(list->at(k).coding, k, d->paths[k].size() - 1);
        }
    }
    // Later paths take the last record of every list that gave them none,
    // so a beach ball's second path is styled like its first.
    const QList<ZqGlyphsGcDefinition> *all[4] = {&d->fill_colors, &d->outline_widths, &d->outline_colors,
                                                 &d->opacities};
    // For example, fill_colors [A, B] and outline_widths [W] give path 0 = A, W, and path 1 = B,
    // then W through this loop, since that list has no entry 1. Copied items are appended after a
    // path's own items, and their codings are bound again at the new positions.
    for (int k = 1; k < d->paths.size(); k++) {
        for (const QList<ZqGlyphsGcDefinition> *list : all) {
            if (list->isEmpty() || list->size() > k) continue;
            const ZqGlyphsGcDefinition &last = list->last();
            d->paths[k].append(*last.item);
            if (!last.coding.isEmpty()) enter(last.coding, k, d->paths[k].size() - 1);
        }
    }
}

int ZQGlyphsGraphicsContext::getGcIndex(QString name)
{
    // Returns -1 for a name that was never defined.
    return index_by_name.value(name, -1);
}

int ZQGlyphsGraphicsContext::getCodingIndex(int definition, QString coding)
{
    // Returns the coding's slot index in that definition, or -1 for a bad index or unknown coding;
    // this is the value setCoding and getCoding take.
    if (definition < 0 || definition >= definitions.size()) return -1;
    return definitions.at(definition).coding_index.value(coding, -1);
}

void ZQGlyphsGraphicsContext::setCoding(int definition, int coding, double value, ZQGlyph *glyph)
{
    if (glyph == nullptr || definition < 0 || definition >= definitions.size()) return;
    const ZqGlyphsDefinition &d = definitions.at(definition);
    if (coding < 0 || coding >= d.coding_slots.size()) return;
    // Passes the value to every position bound to the coding. A null glyph or an out-of-range
    // index returns without effect.
    for (const ZqGlyphsCodingSlot &slot : d.coding_slots.at(coding)) glyph->setCodingInput(slot.path, slot.item, value);
}

void ZQGlyphsGraphicsContext::getCoding(int definition, int coding, double *value, ZQGlyph *glyph)
{
    if (glyph == nullptr || definition < 0 || definition >= definitions.size()) return;
    const ZqGlyphsDefinition &d = definitions.at(definition);
    if (coding < 0 || coding >= d.coding_slots.size()) return;
    // Hands the same value pointer to each bound position in turn; bad indexes return early and
    // leave *value as it was.
    for (const ZqGlyphsCodingSlot &slot : d.coding_slots.at(coding)) glyph->getCodingInput(slot.path, slot.item, value);
}

void ZQGlyphsGraphicsContext::setCodingCallback(ZqGlyphsCodingCallback callback, void *data)
{
    // A new callback counts as a change, so generation moves just as it does after a parse.
    generation++;
    coding_callback = callback;
    user_data = data;
}

// For each coding of the glyph's definition, in key order of the QMap, the callback gets the
// current value. A negative result flushes the log to the mark taken before the call, a positive
// one writes the value back, and 0 leaves the glyph alone.
void ZQGlyphsGraphicsContext::updateCoding(ZQGlyph *glyph)
{
    if (!coding_callback || glyph == nullptr) return;
    int index = glyph->par.definition;
    if (index < 0 || index >= definitions.size()) return;
    // The callback may change the definitions: the walk keeps the name and
    // the codings it started with (shared copies, not the whole record).
    const ZqGlyphsDefinition &def = definitions.at(index);
    const QString name = def.name;
    const QMap<QString, int> codings = def.coding_index;
    for (auto it = codings.constBegin(); it != codings.constEnd(); ++it) {
        // If getCoding does not write the value, the callback receives 2e30.
        double value = 2e30;
        getCoding(index, it.value(), &value, glyph);
        const long mark = log_queue_mark();
        int rc = coding_callback(glyph, name, it.key(), &value, user_data);
        if (rc < 0)
            log_flush_to_queue_mark(mark);
        else if (rc > 0)
            glyph->setCodingInputs(index, it.value(), value);
    }
}

// Same exchange for one named coding. A coding that the glyph's definition lacks calls nothing.
void ZQGlyphsGraphicsContext::updateCoding(ZQGlyph *glyph, const QString &coding)
{
    if (!coding_callback || glyph == nullptr) return;
    int index = glyph->par.definition;
    if (index < 0 || index >= definitions.size()) return;
    const ZqGlyphsDefinition &d = definitions.at(index);
    auto it = d.coding_index.constFind(coding);
    if (it == d.coding_index.constEnd()) return;
    const int slot = it.value();
    // The value starts at 2e30 here too, so the callback sees 2e30 whenever getCoding writes
    // nothing.
    double value = 2e30;
    getCoding(index, slot, &value, glyph);
    const long mark = log_queue_mark();
    int rc = coding_callback(glyph, d.name, coding, &value, user_data);
    if (rc < 0)
        log_flush_to_queue_mark(mark);
    else if (rc > 0)
        glyph->setCodingInputs(index, slot, value);
}

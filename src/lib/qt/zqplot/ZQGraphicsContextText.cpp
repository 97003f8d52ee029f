// Graphics context items set from text: colour texts and HSL coding
// strings, style keywords, numbers and scalar coding strings.

#include <errno.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

#include "ZQGraphicsContext.h"
#include "ZQ_Color.h"
#include "ZUConfigure.h"
#include "basekit.h"
#include "zuerror.h"

namespace {

// Converts to the local 8-bit encoding; each call returns a new temporary, so a constData()
// pointer taken from it inside an argument list stays valid only until that full expression ends.
QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

// A number that takes the whole piece; errno is cleared first, so that a
// refusal reports only what the conversion itself set. A script's piece
// is a finite number as it writes one ("nan", "inf" and "0x1p3" are
// none).
bool whole_number(const QString &piece, double *out)
{
    QByteArray bytes = local(piece);
    // With exact values on, ZU_ReadFinite decides and any result but ZU_READ_OK refuses the piece;
    // otherwise text_to_double must consume the whole piece: '1.5' passes, while '1.5x' stops at
    // 'x' and '' consumes nothing, so both are refused.
    if (ZU_ExactValuesOn()) return ZU_ReadFinite(bytes.constData(), out) == ZU_READ_OK;
    char *end = nullptr;
    errno = 0;
    double v = text_to_double(bytes.constData(), &end);
    if (end == nullptr || end == bytes.constData() || *end != '\0') return false;
    *out = v;
    return true;
}

// One row of a keyword table: the exact text and the Qt enum value it gives; each table ends with
// a row whose word is null.
struct Keyword {
    const char *word;
    int code;
};

const Keyword line_styles[] = {{"SolidLine", Qt::SolidLine},
                               {"DashLine", Qt::DashLine},
                               {"DotLine", Qt::DotLine},
                               {"DashDotLine", Qt::DashDotLine},
                               {"DashDotDotLine", Qt::DashDotDotLine},
                               {nullptr, 0}};
const Keyword join_styles[] = {{"MiterJoin", Qt::MiterJoin},
                               {"BevelJoin", Qt::BevelJoin},
                               {"RoundJoin", Qt::RoundJoin},
                               {"SvgMiterJoin", Qt::SvgMiterJoin},
                               {nullptr, 0}};
const Keyword cap_styles[] = {
    {"FlatCap", Qt::FlatCap}, {"SquareCap", Qt::SquareCap}, {"RoundCap", Qt::RoundCap}, {nullptr, 0}};

// Names the first number of a script's item text that is refused, with
// the item's name and why, in one line: the pieces are those between ';',
// ':' and ',' (a coding's points and bounds, or the one number).
void refuse_number_of(const QString &name, const QString &text)
{
    // Runs only with exact values on, the mode in which whole_number uses ZU_ReadFinite; otherwise
    // it adds nothing to the messages the caller has already registered.
    if (!ZU_ExactValuesOn()) return;
    static const QRegularExpression separators(QStringLiteral("[;:,]"));
    // Empty pieces are kept, so '1::2' gives '1', '' and '2' and the empty one is checked too;
    // only the first refused piece is named, e.g. '0,0:1,x' gives '0', '0', '1', 'x' and names
    // 'x'.
    for (const QString &piece : text.split(separators, Qt::KeepEmptyParts)) {
        double ignored = 0.0;
        const int why = ZU_ReadFinite(local(piece).constData(), &ignored);
        if (why == ZU_READ_OK) continue;
        zu_register_error(0, "ZQGraphicsContext::setGcItem: '%s' for %s: its number '%s' %s.\n", ZU_ShownValue(local(text).constData()).c_str(),
                          local(name).constData(), ZU_ShownValue(local(piece).constData()).c_str(), ZU_ReadWhy(why));
        return;
    }
}

// Searches linearly up to the null-word row; *code is written only on a match, so the caller's
// initial value stays when nothing matches.
bool keyword(const Keyword *table, const QString &text, int *code)
{
    for (const Keyword *k = table; k->word != nullptr; k++)
        if (text == QLatin1String(k->word)) {
            *code = k->code;
            return true;
        }
    return false;
}

}  // namespace

int zqgraphicscontext_parse_coding_point(QString text, int pair, double *x, double *y)
{
    // Empty parts are kept so that stray commas count: '3,,4' has three pieces and is refused
    // whether a pair or a single number is wanted.
    QStringList pieces = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (pair && pieces.size() != 2) {
        zu_register_error(0, "zqgraphicscontext_parse_coding_point: parse error for '%s' - should have one ',' "
                             "characters.\n",
                          ZU_ShownValue(local(text).constData()).c_str());
        return -1;
    }
    if (!pair && pieces.size() != 1) {
        zu_register_error(0, "zqgraphicscontext_parse_coding_point: parse error for '%s' - should have no ',' "
                             "characters.\n",
                          ZU_ShownValue(local(text).constData()).c_str());
        return -1;
    }
    // Only pieces.size() entries are filled, at most two after the checks above.
    double v[2] = {0.0, 0.0};
    for (int i = 0; i < pieces.size(); i++) {
        if (!whole_number(pieces[i], &v[i])) {
            zu_register_error(0, "zqgraphicscontext_parse_coding_point: strtod error for '%s' in '%s' - strtod() "
                                 "error.\n",
                              ZU_ShownValue(local(pieces[i]).constData()).c_str(), ZU_ShownValue(local(text).constData()).c_str());
            return -1;
        }
    }
    // A pair '3,4' gives x 3 and y 4; a single '7' gives y 7 and the fixed 2e30 in x.
    if (pair) {
        *x = v[0];
        *y = v[1];
    } else {
        *x = 2e30;
        *y = v[0];
    }
    return 0;
}

int zqgraphicscontext_parse_coding(QString text, ZqGraphicsContextCoding *coding)
{
    // A coding has one, two or four ':' parts; empty parts are kept, so '1:' has two parts and
    // fails on its empty second point.
    QStringList pieces = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    int n = pieces.size();
    if (n != 1 && n != 2 && n != 4) {
        zu_register_error(0, "zqgraphicscontext_parse_coding: parse error for '%s' - only 0, 1, or 3 ':' "
                             "characters allowed.\n",
                          ZU_ShownValue(local(text).constData()).c_str());
        return -1;
    }
    // Pairs first, then the two bounds as single numbers.
    double v[8] = {0.0};
    for (int i = 0; i < n; i++) {
        // With two or four parts the first two are 'x,y' pairs and the rest single numbers, and a
        // lone part is single; part i fills v[2i] and v[2i+1].
        int pair = (n != 1 && i < 2) ? 1 : 0;
        if (zqgraphicscontext_parse_coding_point(pieces[i], pair, &v[2 * i], &v[2 * i + 1]) < 0) {
            zu_register_error(0, "zqgraphicscontext_parse_coding: zqgraphicscontect_parse_coding_point(%s) error.\n",
                              ZU_ShownValue(local(pieces[i]).constData()).c_str());
            return -1;
        }
    }
    // Traces: '5' gives v[1] = 5 and setGcCoding(0, 5, 1, 5, 1, -1); '0,0:1,10' gives (0, 0, 1,
    // 10, 1, -1); '0,0:1,10:0.5:2' puts its singles in v[5] and v[7], giving bounds 0.5 and 2.
    if (n == 1)
        ZQGraphicsContext::setGcCoding(coding, 0.0, v[1], 1.0, v[1], 1.0, -1.0);
    else if (n == 2)
        ZQGraphicsContext::setGcCoding(coding, v[0], v[1], v[2], v[3], 1.0, -1.0);
    else
        ZQGraphicsContext::setGcCoding(coding, v[0], v[1], v[2], v[3], v[5], v[7]);
    return 0;
}

int ZQGraphicsContext::parseCodings(QString text, int n, ZqGraphicsContextCoding *codings)
{
    // Exactly n ';' parts are needed, empty ones included: n = 3 takes 'a;b;c' but refuses 'a;b'
    // and 'a;b;c;d'.
    QStringList pieces = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (pieces.size() > n) {
        zu_register_error(0, "ZQGraphicsContext::parseCodings: parse error for '%s' - only %d ';' characters "
                             "allowed.\n",
                          ZU_ShownValue(local(text).constData()).c_str(), n - 1);
        return -1;
    }
    if (pieces.size() < n) {
        zu_register_error(0, "ZQGraphicsContext::parseCodings: parse error for '%s' - must have %d ';' "
                             "characters.\n",
                          ZU_ShownValue(local(text).constData()).c_str(), n - 1);
        return -1;
    }
    // Stops at the first coding that fails; the codings before it are already written into the
    // caller's array.
    for (int i = 0; i < n; i++) {
        if (zqgraphicscontext_parse_coding(pieces[i], &codings[i]) < 0) {
            zu_register_error(0, "ZQGraphicsContext::parseCodings: zqgraphicscontext_parse_coding(%s) error for "
                                 "'%s'.\n",
                              ZU_ShownValue(local(pieces[i]).constData()).c_str(), ZU_ShownValue(local(text).constData()).c_str());
            return -1;
        }
    }
    return 0;
}

ZqGraphicsContextItem *ZQGraphicsContext::setGcItem(QString name, int type, char *text, int new_item)
{
    return setGcItem(name, type, QString::fromLocal8Bit(text), new_item);
}

ZqGraphicsContextItem *ZQGraphicsContext::setGcItem(QString name, int type, QString text, int new_item)
{
    // Local 8-bit copy of the text, used only in the error messages below.
    QByteArray t = local(text);
    switch (type) {
        case ZQ_GC_PEN_COLOR:
        case ZQ_GC_FILL_COLOR: {
            // Colour text: one ';' part is a colour description and three parts an HSL coding; two
            // parts, or more than three, are refused.
            QStringList pieces = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
            if (pieces.size() == 1) {
                ZQ_Color color;
                ZQ_ClearColor(color);
                // The colour is cleared before parsing; on a parse failure the error is registered
                // and null returned before any item is touched.
                if (ZQ_ParseColor(text, color, local(name).constData()) < 0) {
                    zu_register_error(0, "ZQGraphicsContext::setGcItem: ZQ_ParseColor(%s) error in '%s'.\n",
                                      ZU_ShownValue(t.constData()).c_str(), ZU_ShownValue(t.constData()).c_str());
                    return nullptr;
                }
                // Hands the parsed colour to the QColor overload.
                return setGcItem(name, type, color.color, new_item);
            }
            if (pieces.size() == 3) {
                ZqGraphicsContextCoding codings[3];
                if (parseCodings(text, 3, codings) < 0) {
                    zu_register_error(0, "ZQGraphicsContext::setGcItem: parseColorHslCoding(%s) error.\n",
                                      ZU_ShownValue(t.constData()).c_str());
                    refuse_number_of(name, text);
                    return nullptr;
                }
                // The item is first set with an empty QColor and then given the HSL coding, so its
                // colour comes from the coding when getValue reads it.
                ZqGraphicsContextItem *item = setGcItem(name, type, QColor(), new_item);
                if (item == nullptr) {
                    zu_register_error(0, "ZQGraphicsContext::setGcItem: ZQGraphicsContext::setGcItem() error.\n");
                    return nullptr;
                }
                setGcItemCoding(item, ZQ_GC_CODING_HSL, codings);
                return item;
            }
            zu_register_error(0, "ZQGraphicsContext::setGcItem: parse error for '%s' - only 0 or 2 ';' characters "
                                 "allowed.\n",
                              ZU_ShownValue(t.constData()).c_str());
            return nullptr;
        }
        case ZQ_GC_LINE_STYLE:
        case ZQ_GC_JOIN_STYLE:
        case ZQ_GC_CAP_STYLE: {
            // Picks the keyword table, and on failure the matching message, by type; matching is
            // exact, so 'dashline' or ' DashLine' is refused.
            const Keyword *table = type == ZQ_GC_LINE_STYLE ? line_styles
                                   : type == ZQ_GC_JOIN_STYLE ? join_styles
                                                              : cap_styles;
            int code = 0;
            if (!keyword(table, text, &code)) {
                const char *format = type == ZQ_GC_LINE_STYLE
                                         ? "ZQGraphicsContext::setGcItem: Unrecognized linestyle %s.\n"
                                     : type == ZQ_GC_JOIN_STYLE
                                         ? "ZQGraphicsContext::setGcItem: Unrecognized joinstyle %s.\n"
                                         : "ZQGraphicsContext::setGcItem: Unrecognized capstyle %s.\n";
                zu_register_error(0, format, ZU_ShownValue(t.constData()).c_str());
                return nullptr;
            }
            // With new_item unset, the item already under the name is looked up first; when
            // get_item then returns that same item, an existing item is being changed and
            // recordChanged is called, which a newly made item skips.
            ZqGraphicsContextItem *found = new_item ? nullptr : get_item(name, 0, 0);
            ZqGraphicsContextItem *item = get_item(name, 1, new_item);
            if (item == nullptr || item->params == nullptr) {
                zu_register_error(0, "ZQGraphicsContext::setGcItem: ZQGraphicsContext::get_item() error.\n");
                return nullptr;
            }
            if (item == found) recordChanged();
            // Called before the type and value are replaced, since this item may hold a colour
            // from an earlier setting under the same name.
            item->params->releaseValueColor();
            item->params->type = type;
            item->params->value.integer = code;
            // Clears the coding input, so a coding attached earlier no longer applies to the
            // keyword value.
            item->coding_input = ZQ_GC_NO_INPUT;
            return item;
        }
        case ZQ_GC_LINE_WIDTH:
        case ZQ_GC_OPACITY:
        case ZQ_GC_SIZE: {
            // Scalar text: one ':' part is a plain number and two or four parts a coding; three
            // parts, or more than four, are refused.
            QStringList pieces = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
            if (pieces.size() == 1) {
                double v = 0.0;
                if (!whole_number(pieces[0], &v)) {
                    zu_register_error(0, "ZQGraphicsContext::setGcItem: strtod error for '%s' in '%s' - strtod() "
                                         "error.\n",
                                      ZU_ShownValue(local(pieces[0]).constData()).c_str(), ZU_ShownValue(t.constData()).c_str());
                    refuse_number_of(name, text);
                    return nullptr;
                }
                // Hands the number to the double overload, e.g. '0.5' as an opacity of 0.5.
                return setGcItem(name, type, v, new_item);
            }
            if (pieces.size() == 2 || pieces.size() == 4) {
                ZqGraphicsContextCoding coding;
                // With n = 1, parseCodings also refuses any ';' in the text, since it then sees
                // more than one part.
                if (parseCodings(text, 1, &coding) < 0) {
                    zu_register_error(0, "ZQGraphicsContext::setGcItem: parseScalarCoding(%s) error.\n",
                                      ZU_ShownValue(t.constData()).c_str());
                    refuse_number_of(name, text);
                    return nullptr;
                }
                // Made with 0.0, then given the scalar coding, which getValue applies when the
                // value is read.
                ZqGraphicsContextItem *item = setGcItem(name, type, 0.0, new_item);
                if (item == nullptr) {
                    zu_register_error(0, "ZQGraphicsContext::setGcItem: ZQGraphicsContext::setGcItem() error.\n");
                    return nullptr;
                }
                setGcItemCoding(item, ZQ_GC_CODING_SCALAR, &coding);
                return item;
            }
            zu_register_error(0, "ZQGraphicsContext::setGcItem: parse error for '%s' - only 0 or 1 ':' characters "
                                 "allowed.\n",
                              ZU_ShownValue(t.constData()).c_str());
            return nullptr;
        }
        default:
            // Types not handled from text, such as fonts or the pen and brush switches, are
            // refused here.
            zu_register_error(0, "ZQGraphicsContext::setGcItem: Unrecognized type %d for char * param.\n", type);
            return nullptr;
    }
}

#include "ZQ_Font.h"

#include <limits.h>
#include <stdlib.h>

#include <QFontMetrics>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>

#include "ZQ_Strcmp.h"
#include "ZUConfigure.h"
#include "zuerror.h"

// Reads an integer the way the settings framework reads "int" values: a
// field without leading digits gives 0; digits followed by anything else
// are an error (false). A script's field is a whole number in full, as
// ZU_ReadWhole reads it ("12.0" is 12 and "010" ten; "12.5" and "abc"
// are none), and *why says why one is refused.
static bool parse_font_int(const QString &field, int *value, int *why)
{
    QByteArray bytes = field.toLocal8Bit();
    if (ZU_ExactValuesOn()) {
        long whole = 0;
        *why = ZU_ReadWhole(bytes.constData(), INT_MIN, INT_MAX, &whole);
        if (*why != ZU_READ_OK) return false;
        *value = (int)whole;
        return true;
    }
    *why = ZU_READ_TEXT_AFTER;
    char *end = nullptr;
    long v = strtol(bytes.constData(), &end, 0);
    if (end == bytes.constData()) {
        *value = 0;
        return true;
    }
    if (*end != '\0') return false;
    *value = (int)v;
    return true;
}

static bool parse_font_weight(const QString &field, int *weight, int *why)
{
    static const struct {
        const char *name;
        int weight;
    } names[] = {{"Light", QFont::Light},       {"Normal", QFont::Normal}, {"DemiBold", QFont::DemiBold},
                 {"Bold", QFont::Bold},         {"Black", QFont::Black}};
    for (const auto &n : names) {
        if (field == QLatin1String(n.name)) {
            *weight = n.weight;
            return true;
        }
    }
    return parse_font_int(field, weight, why);
}

// The one line that names a script's refused field: the font text, the
// key, the field and why.
static void refuse_field(const QByteArray &quoted, const char *key, const char *field, const QString &text, int why)
{
    if (!ZU_ExactValuesOn()) return;
    zu_register_error(0, "ZQ_ParseFont: '%s'%s%s: its %s '%s' %s.\n", ZU_ShownValue(quoted.constData()).c_str(), key != nullptr ? " for " : "",
                      key != nullptr ? key : "", field, ZU_ShownValue(text.toLocal8Bit().constData()).c_str(),
                      ZU_ReadWhyIn(why, INT_MIN, INT_MAX).c_str());
}

int ZQ_ParseFont(QString text, ZQ_Font &font, const char *key)
{
    font.spec.clear();

    static const QRegularExpression blank(QStringLiteral("\\s"));
    QStringList fields = text.split(blank, Qt::SkipEmptyParts);

    // A text of blanks alone names no family: it reads like the empty text.
    if (fields.isEmpty()) {
        bool had_family = !font.family.isEmpty();
        font.family.clear();
        font.font = QFont();
        font.is_default = 1;
        return had_family ? 1 : 0;
    }

    QByteArray quoted = text.toLocal8Bit();
    if (fields.size() > 4) {
        zu_register_error(0, "ZQ_ParseFont: Too many fields in font '%s'\n", ZU_ShownValue(quoted.constData()).c_str());
        return -1;
    }

    QString family = fields[0];
    int size = -1, weight = -1, italic = 0;
    int why = ZU_READ_OK;
    // No family has a name of hundreds of bytes: a script's is misspelt
    // (a file's keeps the lenient reading, and the font falls back).
    const int longest_family = 255;
    if (ZU_ExactValuesOn() && family.toUtf8().size() > longest_family) {
        zu_register_error(0, "ZQ_ParseFont: '%s'%s%s: its family '%s' is longer than %d bytes.\n",
                          ZU_ShownValue(quoted.constData()).c_str(), key != nullptr ? " for " : "",
                          key != nullptr ? key : "", ZU_ShownValue(family.toLocal8Bit().constData()).c_str(),
                          longest_family);
        return -1;
    }
    if (fields.size() > 1 && !parse_font_int(fields[1], &size, &why)) {
        zu_register_error(0, "ZQ_ParseFont: Unable to parse size from '%s'.\n", ZU_ShownValue(quoted.constData()).c_str());
        refuse_field(quoted, key, "size", fields[1], why);
        return -1;
    }
    if (fields.size() > 2 && !parse_font_weight(fields[2], &weight, &why)) {
        zu_register_error(0, "ZQ_ParseFont: Unable to parse weight from '%s'.\n", ZU_ShownValue(quoted.constData()).c_str());
        refuse_field(quoted, key, "weight", fields[2], why);
        return -1;
    }
    if (fields.size() > 3) {
        QByteArray word = fields[3].toLocal8Bit();
        if (ZU_ParseBoolean(word.data(), &italic) < 0) {
            zu_register_error(0, "ZQ_ParseFont: Unable to parse italic from '%s'.\n", ZU_ShownValue(quoted.constData()).c_str());
            return -1;
        }
    }

    if (ZQ_Strcmp(font.family, family) == 0 && font.size == size && font.weight == weight &&
        font.italic == italic)
        return 0;

    font.family = family;
    font.size = size;
    font.weight = weight;
    font.italic = italic;
    font.is_default = 0;
    font.font = QFont(family, size, weight, italic != 0);
    // Sizes are pixel sizes; the constructor's point size only stands in
    // when the text gave none.
    if (size > 0) font.font.setPixelSize(size);
    font.spec = text;
    return 1;
}

int ZQ_get_fontmetrics(ZQ_Font *font, const char *text, int *width, int *height, int *ascent,
                       int *descent)
{
    int w = 0, h = 0, a = 0, d = 0;
    if (font && !font->is_default) {
        QFontMetrics metrics(font->font);
        QRect box = metrics.boundingRect(QString::fromLocal8Bit(text ? text : ""));
        w = box.width();
        h = box.height();
        a = metrics.ascent();
        d = metrics.descent();
    }
    if (width) *width = w;
    if (height) *height = h;
    if (ascent) *ascent = a;
    if (descent) *descent = d;
    return 0;
}

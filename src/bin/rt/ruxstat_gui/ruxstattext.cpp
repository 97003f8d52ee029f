/*
 * Turns values a server sends into texts for the window. Numbers that are not finite become a
 * mark, huge ones switch to exponent notation, and times go through time_to_text with a numeric
 * fallback. fixed() and timeText() both use notFinite() for the mark. visible() escapes control
 * characters, and visibleLocal8Bit() decodes a local-encoding text before handing it to visible().
 */
#include "ruxstattext.h"

#include <math.h>
#include <stdlib.h>

#include "basekit.h"

namespace ruxstattext {

QString notFinite(double value)
{
    if (isnan(value)) return QStringLiteral("NaN");
    // Any value that is not finite and not NaN is an infinity, so its sign alone picks the mark.
    return value < 0 ? QStringLiteral("-Inf") : QStringLiteral("Inf");
}

QString fixed(double value, int decimals)
{
    if (!isfinite(value)) return notFinite(value);
    // Fixed notation of 3e38 has 39 digits: the table would widen to it.
    if (fabs(value) >= 1e9) return QString::number(value, 'e', decimals);
    return QString::number(value, 'f', decimals);
}

QString timeText(double epoch, const char *format)
{
    if (!isfinite(epoch)) return notFinite(epoch);
    char *t = time_to_text(epoch, format);
    // A time the formatter cannot render falls back to the number itself, e.g. 1.5 gives "1.500".
    if (t == nullptr) return fixed(epoch, 3);
    QString s = QString::fromLocal8Bit(t);
    // The formatted text is heap memory and is freed once it has been copied into the QString.
    free(t);
    return s;
}

QString visible(const QString &text, bool keepNewlines)
{
    auto control = [keepNewlines](QChar c) {
        const ushort u = c.unicode();
        if (u == '\n' && keepNewlines) return false;
        // The line and paragraph separators break a line as a newline does.
        return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029;
    };
    // Text without a control character is returned unchanged; a copy is built only from the first
    // control character on.
    int at = 0;
    while (at < text.size() && !control(text[at])) at++;
    if (at == text.size()) return text;
    QString shown = text.left(at);
    for (; at < text.size(); at++) {
        const QChar c = text[at];
        // Above 0xff only the two separators count as control, so they get four hex digits; the
        // others get two, e.g. ESC becomes "\x1b".
        if (control(c) && c.unicode() > 0xff)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else if (control(c))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString visibleLocal8Bit(const char *text) { return visible(QString::fromLocal8Bit(text)); }

} // namespace ruxstattext

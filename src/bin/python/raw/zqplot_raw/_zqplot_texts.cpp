// Callback texts, line by line. Numbers are written as C writes them
// ("%d", "%ld", "%.3f"), never through the locale.

#include "_zqplot_texts.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <memory>

#include <QByteArray>
#include <QMetaType>

#include "ZQEvent.h"
#include "XV.h"
#include "ZQGlyph.h"
#include "basekit.h"

namespace {

// One line, its newline included. Lines are never cut: a long handle or
// file name goes in whole.
QString line(const char *format, ...) __attribute__((format(printf, 1, 2)));

QString line(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    QString text = QString::vasprintf(format, ap);
    va_end(ap);
    return text;
}

// "key value\n" with the value escaped for the parameter text.
QString key_line(const char *key, const QString &value)
{
    return QString::fromLatin1(key) + " " + python_zqplot_pf_value(value) + "\n";
}

const char *event_kind(int kind)
{
    switch (kind) {
        case 1: return "mousepress";
        case 2: return "mousemove";
        case 3: return "mouserelease";
        case 4: return "keypress";
        case 5: return "wheel";
        case 6: return "enter";
        case 7: return "leave";
        case 8: return "resize";
        case 9: return "paint";
        default: return "unknown";
    }
}

const char *event_button(int buttons)
{
    switch (buttons) {
        case 0: return "none";
        case 1: return "left";
        case 2: return "right";
        case 4: return "middle";
        default: return "unknown";
    }
}

const char *event_modifiers(int modifiers)
{
    // Compared as a whole: two modifiers held are neither.
    if (modifiers == 0) return "none";
    if (modifiers == 0x02000000) return "shift";    // Qt::ShiftModifier
    if (modifiers == 0x04000000) return "control";  // Qt::ControlModifier
    return "unknown";
}

const char *glyph_state(int state)
{
    switch (state) {
        case 1: return "initial";
        case 2: return "pan";
        case 3: return "zoomin";
        case 4: return "zoomout";
        case 5: return "rlaton";
        default: return "unknown";
    }
}

const char *viewport_state(int state)
{
    switch (state) {
        case 1: return "initial";
        case 2: return "pan";
        case 3: return "zoomin";
        case 4: return "zoomout";
        case 5: return "rlalon";
        default: return "default";
    }
}

QString client_line(const QString &client)
{
    return key_line("client_string", client);
}

// "key text" for one text, a list of "key text" items for several,
// nothing for none.
QString texts_lines(const char *key, const QStringList &texts, bool items_keyed)
{
    if (texts.isEmpty()) return QString();
    if (texts.size() == 1) return key_line(key, texts[0]);
    QString out = QString::fromLatin1(key) + " &Tbl{\n";
    for (const QString &text : texts) {
        if (items_keyed)
            out += key_line(key, text);
        else
            out += python_zqplot_pf_value(text) + "\n";
    }
    out += "}\n";
    return out;
}

}  // namespace

namespace {

bool is_pf_blank(QChar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// True when the parameter syntax writes text as it is: no escape, comment,
// newline or NUL in it, no blank at either end, not empty, not a closing
// brace and no opening "&". Most callback texts are such; they need no
// round through the writer.
bool is_plain_pf_text(const QString &text)
{
    int n = text.size();
    if (n == 0 || text == "}" || text[0] == '&' || is_pf_blank(text[0]) || is_pf_blank(text[n - 1])) return false;
    for (QChar c : text)
        if (c == '\\' || c == '#' || c == '\n' || c == QChar(0)) return false;
    return true;
}

}  // namespace

QString python_zqplot_pf_value(const QString &text)
{
    if (is_plain_pf_text(text)) return text;
    QByteArray bytes = text.toUtf8();
    ParamSet *node = param_new_string(bytes.constData());
    char *escaped = node ? param_to_text(node) : nullptr;
    param_free(node);
    if (escaped == nullptr) return text;
    // The string node's text ends with its own newline.
    QByteArray out(escaped);
    free(escaped);
    if (out.endsWith('\n')) out.chop(1);
    return QString::fromUtf8(out);
}

QString python_zqplot_zqevent2str(const ZQEvent *event)
{
    QString out = "zqevent &Arr{\n";
    out += line("type %s\n", event_kind(event->kind));
    out += line("button %s\n", event_button(event->buttons));
    out += line("modifiers %s\n", event_modifiers(event->modifiers));
    out += line("pt &Tbl{\n%.3f\n%.3f\n}\n", event->pos.x(), event->pos.y());
    out += line("gpt &Tbl{\n%.3f\n%.3f\n}\n", event->globalPos.x(), event->globalPos.y());
    out += line("delta %.3f\n", event->delta);
    out += "}\n";
    return out;
}

QString python_zqplot_glyph2str(const ZqGlyph *glyph, int kind)
{
    QString out = "zqglyph &Arr{\n";
    // A pass without a glyph has neither state nor place.
    out += line("state %s\n", glyph_state(glyph ? glyph->event_state : 0));
    out += line("index %d\n", glyph ? glyph->index : -1);
    // On a map of events the glyph's client data is the cached record it
    // stands for; a glyph without one says only what it stands for.
    const void *record = glyph ? glyph->client_data : nullptr;
    switch (kind) {
        case 0: {
            out += "type event\n";
            const XVEvent *event = static_cast<const XVEvent *>(record);
            if (event == nullptr) break;
            out += line("dbevent_rec %ld\n", event->recno_event);
            out += line("evid %ld\n", event->evid);
            if (event->prefor >= 0) {
                const XVOrigin *origin = XVClient::getPreferredOrigin(const_cast<XVEvent *>(event));
                if (origin != nullptr) out += line("dbpreforigin_rec %ld\n", origin->recno_origin);
            }
            break;
        }
        case 1: {
            out += "type origin\n";
            const XVOrigin *origin = static_cast<const XVOrigin *>(record);
            if (origin == nullptr) break;
            out += line("dborigin_rec %ld\n", origin->recno_origin);
            out += line("orid %ld\n", origin->orid);
            break;
        }
        case 2: {
            out += "type association\n";
            const XVAssociation *association = static_cast<const XVAssociation *>(record);
            if (association == nullptr) break;
            out += line("dbassoc_rec %ld\n", association->recno_assoc);
            out += line("dbarrival_rec %ld\n", association->recno_arrival);
            out += line("dbsite_rec %ld\n", association->recno_site);
            break;
        }
        case 3: {
            out += "type detection\n";
            const XVDetection *detection = static_cast<const XVDetection *>(record);
            if (detection == nullptr) break;
            out += line("dbdetection_rec %ld\n", detection->recno_detection);
            out += line("dbsite_rec %ld\n", detection->recno_site);
            out += line("presidual %.3f\n", detection->presidual);
            out += line("sresidual %.3f\n", detection->sresidual);
            break;
        }
        default: break;
    }
    out += "}\n";
    return out;
}

QString python_zqplot_viewport_text(int interaction_state, const QString &client, const ZQEvent *event)
{
    QString out = line("qevstate %s\n", viewport_state(interaction_state));
    out += client_line(client);
    out += python_zqplot_zqevent2str(event);
    return out;
}

QString python_zqplot_glyph_text(const QString &client, const ZQEvent *event, const ZqGlyph *glyph)
{
    return client_line(client) + python_zqplot_zqevent2str(event) + python_zqplot_glyph2str(glyph, -1);
}

QString python_zqplot_mapevents_glyph_text(const QString &client, int display_mode, const ZQEvent *event,
                                           const ZqGlyph *glyph, int kind)
{
    QString out = client_line(client);
    if (display_mode == 0) out += "display_mode initial\n";
    if (display_mode == 1) out += "display_mode selected\n";
    out += python_zqplot_zqevent2str(event);
    out += python_zqplot_glyph2str(glyph, kind);
    return out;
}

QString python_zqplot_mapevents_event_text(const QString &client, int display_mode, const XVEvent *event)
{
    QString out = client_line(client);
    out += display_mode == 1 ? "display_mode selected\n" : "display_mode initial\n";
    if (event != nullptr) out += line("evid %ld\n", event->evid);
    return out;
}

QString python_zqplot_mapevents_eventview_text(const QString &client, const XVResponse *report)
{
    QString out = client_line(client);
    // A call without a report has nothing to say about the cache.
    if (report == nullptr) return out;
    out += line("database_reset %d\n", report->database_reset);
    out += line("events_changed %d\n", report->events_changed);
    out += line("detections_changed %d\n", report->detections_changed);
    out += line("last_modified_event_changed %d\n", report->last_modified_event_changed);
    out += line("last_modified_event_evid %ld\n", report->last_modified_event_evid);
    out += "expanded_events_changed &Tbl{\n";
    for (long evid : report->expanded_events_changed) out += line("%ld\n", evid);
    out += "}\n";
    return out;
}

QString python_zqplot_button_callback_text(const QString &client, const QString &handle, const QStringList &texts)
{
    return client_line(client) + key_line("handle", handle) + texts_lines("text", texts, true);
}

QString python_zqplot_spreadsheet_text(const QString &client, const QString &handle, const QStringList &requests)
{
    return client_line(client) + key_line("handle", handle) + texts_lines("request", requests, false);
}

QVariant python_zqplot_spreadsheet_value(const QString &kind, const QString &reply, bool have_reply,
                                         bool *unparsable)
{
    if (unparsable) *unparsable = false;
    if (kind == "data" || kind == "headerdata" || kind == "sort") return QVariant(have_reply ? reply : QString());
    if (kind == "foreground" || kind == "background") {
        if (!have_reply || reply.isEmpty() || reply == "default") return QVariant();
        // Converted through the variant so that only Qt's core is needed
        // here; the colour conversion is the one the GUI library registers.
        // A shortage thrown out of the conversion leaves the variant naming
        // a colour it never made: destroyed, it would free memory that was
        // never its own, so it is left as it is (a few bytes lost to such a
        // shortage) and the shortage goes on to the caller.
        std::unique_ptr<QVariant> colour(new QVariant(reply));
        bool converted;
        try {
            converted = colour->convert(QMetaType::QColor);
        } catch (...) {
            colour.release();
            throw;
        }
        if (!converted) return QVariant();
        return QVariant(std::move(*colour));
    }
    // The table's size comes from the script's reset, never from a request:
    // "accentuated" is the only request answered with a number.
    if (kind == "accentuated") {
        // No text at all counts as the empty text: 0.
        QByteArray text = have_reply ? reply.toUtf8() : QByteArray();
        char *end = nullptr;
        errno = 0;
        long value = strtol(text.constData(), &end, 0);
        if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
            if (unparsable) *unparsable = true;
            return QVariant();
        }
        return QVariant((int)value);
    }
    return QVariant();
}

// The settings of a map of events: the table, its custom parse and print
// procedures. The same table is registered a second time in the taskbar's
// settings, so that a button's "configure" actions reach these settings.

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QStringList>
#include <algorithm>
#include <climits>
#include <iterator>
#include <cmath>
#include <utility>

#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
#include "ZQDrawOrigins.h"
#include "ZQMap.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQMapevents.h"
#include "ZQTaskbar.h"
#include "ZQ_CNumbers.h"
#include "ZQ_ParamText.h"
#include "basekit.h"
#include "zuerror.h"
#include "ZUConfigure.h"

namespace {

// Each procedure's object argument is read as the map of events; the taskbar's copy of this table
// is bound with the same map as its object, so rows reached through a button land here as well.
ZQMapevents *owner(void *object) { return static_cast<ZQMapevents *>(object); }
// The record is the settings block the table's offsets point into; the taskbar registers it as
// &m->par, so a record here is the map's own par.
ZqMapevents *record_of(char *record) { return reinterpret_cast<ZqMapevents *>(record); }

// A number read like strtol with base 0: a number followed by other
// characters is refused; a text that does not begin with a number is 0.
// A script's value is a whole number in full (5.0 is 5) or refused, and
// *why says why.
bool read_long(const char *value, long *out, int *why)
{
    // In exact-values mode the whole reading, range check and refusal code come from ZU_ReadWhole,
    // bounded to the full range of long.
    if (ZU_ExactValuesOn()) {
        *why = ZU_ReadWhole(value, LONG_MIN, LONG_MAX, out);
        return *why == ZU_READ_OK;
    }
    *why = ZU_READ_TEXT_AFTER;
    char *end = nullptr;
    // Base 0 takes decimal, 0x hex and leading-0 octal: "12" gives 12, "0x10" gives 16, "12abc" is
    // refused, and "abc" or "" leave end at value and give 0.
    long n = strtol(value, &end, 0);
    if (end != value && *end != '\0') return false;
    *out = end == value ? 0 : n;
    return true;
}

bool read_double(const char *value, double *out)
{
    // The exact path uses ZU_ReadFinite's own verdict; the lenient path follows the same rule as
    // read_long.
    if (ZU_ExactValuesOn()) return ZU_ReadFinite(value, out) == ZU_READ_OK;
    char *end = nullptr;
    // "2.5" gives 2.5, "2.5x" is refused, and "x" gives 0.0 because nothing was read.
    double d = text_to_double(value, &end);
    if (end != value && *end != '\0') return false;
    *out = end == value ? 0.0 : d;
    return true;
}

// The value split at sep with empty parts kept.
QStringList split_kept(const char *value, QChar sep)
{
    // "a=b" gives two parts, "a==b" three ("a", "", "b") and "events=" two with the second empty,
    // so callers that count parts refuse doubled separators.
    return QString::fromLocal8Bit(value).split(sep, Qt::KeepEmptyParts);
}

// The number is checked first, so a bad value is refused even with no cache attached; with no
// cache, or while ZU_TryingOn() is set, a good value is accepted and nothing is shown.
int mapevents_parse_show_evid(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    long evid = 0;
    int why = 0;
    if (!read_long(value, &evid, &why)) {
        zu_register_error(0, "mapevents_parse_show_evid: strtol(%s) error.\n", ZU_ShownValue(value).c_str());
        ZU_RefuseNumber("mapevents_parse_show_evid", spec->name, value, why, LONG_MIN, LONG_MAX);
        return -1;
    }
    ZQMapevents *m = owner(object);
    if (m->par.client == nullptr || ZU_TryingOn()) return 0;
    // showEvid's outcome is not passed back: a selection left for later or given up still returns
    // 0 here.
    m->showEvid(evid);
    return 0;
}

int mapevents_parse_show_orid(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    long orid = 0;
    int why = 0;
    if (!read_long(value, &orid, &why)) {
        zu_register_error(0, "mapevents_parse_show_orid: strtol(%s) error.\n", ZU_ShownValue(value).c_str());
        ZU_RefuseNumber("mapevents_parse_show_orid", spec->name, value, why, LONG_MIN, LONG_MAX);
        return -1;
    }
    ZQMapevents *m = owner(object);
    if (m->par.client == nullptr || ZU_TryingOn()) return 0;
    // selectOrigin does nothing when the orid is already selected or no event is selected;
    // showOrigin(1) is still asked of the event layer either way.
    m->selectOrigin(orid);
    if (m->par.draw_event != nullptr) m->par.draw_event->showOrigin(1);
    return 0;
}

// Shared by the two selection-factor rows; size picks the field written, and key is the row's
// name, used only in the messages.
int parse_events_window(const char *key, char *value, void *object, bool size)
{
    if (value == nullptr) return 0;
    double factor = 0.0;
    // Exact mode uses ZU_ReadFinite's reason as it is; the lenient reading has one reason to give,
    // text after the number.
    int why = ZU_ExactValuesOn() ? ZU_ReadFinite(value, &factor)
                                 : read_double(value, &factor) ? ZU_READ_OK : ZU_READ_TEXT_AFTER;
    if (why != ZU_READ_OK) {
        zu_register_error(0, "mapevents_parse_events_window: strtod(%s) error.\n", ZU_ShownValue(value).c_str());
        ZU_RefuseNumber("mapevents_parse_events_window", key, value, why, 0, 0);
        return -1;
    }
    // A factor that is not a number, infinite or negative leaves the
    // selected glyph, or every other one, with no size or opacity to draw.
    if (!std::isfinite(factor) || factor < 0.0) {
        // Two messages: the first says the setting is kept, the second names the row and why
        // (negative, or the reader's text for a value that is not finite).
        zu_register_error(0, "mapevents_parse_events_window: factor '%s' is not finite or is negative; the setting "
                             "is kept.\n",
                          ZU_ShownValue(value).c_str());
        zu_register_error(0, "mapevents_parse_events_window: '%s' for %s %s.\n", ZU_ShownValue(value).c_str(), key,
                          std::isfinite(factor) ? "is negative" : ZU_ReadWhy(ZU_READ_NOT_FINITE));
        return -1;
    }
    ZQMapevents *m = owner(object);
    // With no events layer the value is checked but stored nowhere, and the row still succeeds.
    if (m->par.draw_events == nullptr) return 0;
    if (size)
        m->par.draw_events->par.selection_size_factor = factor;
    else
        m->par.draw_events->par.selection_opacity_factor = factor;
    return 0;
}

int mapevents_parse_size_factor(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *, int, void *object)
{
    return parse_events_window(spec->name, value, object, true);
}

int mapevents_parse_opacity_factor(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *, int, void *object)
{
    return parse_events_window(spec->name, value, object, false);
}

int mapevents_parse_update_interval(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int,
                                    void *object)
{
    if (value == nullptr) return 0;
    // The lenient reading takes any leading number and ignores what follows: "5s" gives 5, "abc"
    // gives 0, which turns the timer off. Exact mode reads the text again with ZU_ReadFinite.
    double interval = text_to_double(value, nullptr);
    int rc = ZU_ExactValuesOn() ? ZU_ReadFinite(value, &interval) : ZU_READ_OK;
    if (rc != ZU_READ_OK) {
        ZU_RefuseNumber("mapevents_parse_update_interval", "update_interval", value, rc, 0, 0);
        return -1;
    }
    if (ZU_TryingOn()) return 0;
    // Not a number, or negative: no timer.
    if (!(interval > 0.0)) interval = 0.0;
    // The record is the map's par, and setupTimerUpdate reads par.update_interval, so the value
    // must be stored before the timer is rebuilt.
    record_of(record)->update_interval = interval;
    owner(object)->setupTimerUpdate();
    return 0;
}

char *mapevents_print_update_interval(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    char buf[512];
    // "%f" prints six decimals, e.g. 0.5 as "0.500000"; the buffer is returned as a heap copy made
    // by strdup.
    ZQ_snprintf_c(buf, sizeof buf, "%f", record_of(record)->update_interval);
    return strdup(buf);
}

// Rows that hand their value to the glyph registry under a key of its own.
int forward_to_registry(void *object, const char *key, char *value, const char *fn, QString *keep)
{
    // The kept text is cleared first, so a null value, a missing registry or a refused value all
    // leave it empty.
    if (keep != nullptr) keep->clear();
    if (value == nullptr) return 0;
    ZQMapevents *m = owner(object);
    // With no glyph registry the value is accepted and dropped.
    if (m->par.glyphs_gc == nullptr) return 0;
    // The registry takes key-value pairs ended by a null pointer; a negative result refuses the
    // row.
    if (m->par.glyphs_gc->configure(key, value, (char *)NULL) < 0) {
        zu_register_error(0, "%s: configure() error.\n", fn);
        return -1;
    }
    // Only a value the registry accepted is kept, for the row's saved text.
    if (keep != nullptr) *keep = QString::fromLocal8Bit(value);
    return 0;
}

// The plural definitions rows keep their accepted text in the record; the singular and change rows
// pass nullptr and keep nothing.
int mapevents_parse_glyphs_gcitem_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int,
                                              void *object)
{
    return forward_to_registry(object, "gcitem_definitions", value, "mapevents_parse_glyphs_gcitem_definitions",
                               &record_of(record)->gcitem_definitions_text);
}

int mapevents_parse_glyphs_gcitem_definition(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int,
                                             void *object)
{
    return forward_to_registry(object, "gcitem_definition", value, "mapevents_parse_glyphs_gcitem_definition",
                               nullptr);
}

int mapevents_parse_glyphs_gc_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int,
                                          void *object)
{
    return forward_to_registry(object, "gc_definitions", value, "mapevents_parse_glyphs_gc_definitions",
                               &record_of(record)->gc_definitions_text);
}

int mapevents_parse_glyphs_change_gc_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int,
                                                 void *object)
{
    return forward_to_registry(object, "change_gc_definitions", value,
                               "mapevents_parse_glyphs_change_gc_definitions", nullptr);
}

int mapevents_parse_set_gc_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *)
{
    if (value == nullptr) return 0;
    // "events=a,b" passes; "events" (one part) and "a=b=c" (three) are refused.
    QStringList parts = split_kept(value, '=');
    if (parts.size() != 2) {
        zu_register_error(0, "mapevents_parse_set_gc_definitions: Need exactly one '=' character in %s.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ZqMapevents *r = record_of(record);
    QString *names = nullptr;
    // Each name picks a two-slot array in the record; any other name leaves names null.
    if (parts[0] == "events")
        names = r->events_gc_names;
    else if (parts[0] == "events_selected")
        names = r->events_selected_gc_names;
    else if (parts[0] == "origins")
        names = r->origins_gc_names;
    else if (parts[0] == "origins_pref")
        names = r->origins_pref_gc_names;
    // A misspelt pair would otherwise leave the glyphs as they were unsaid.
    if (names == nullptr) {
        zu_register_error(0,
                          "mapevents_parse_set_gc_definitions: Input parameter '%s' not in set_gc_definitions "
                          "(events, events_selected, origins, origins_pref).\n",
                          ZU_ShownValue(parts[0].toLocal8Bit().constData()).c_str());
        return -1;
    }
    // "events=gc1" sets slot 0 to "gc1" and slot 1 empty; "events=a,b,c" keeps a and b and drops
    // c; "events=" empties both slots.
    QStringList fields = parts[1].split(',', Qt::KeepEmptyParts);
    names[0] = fields.value(0);
    names[1] = fields.size() > 1 ? fields[1] : QString();
    return 0;
}

int mapevents_parse_auto_show_event(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int,
                                    void *object)
{
    if (value == nullptr) return 0;
    int on = 0;
    // A value that is not a boolean is refused before anything changes.
    if (ZU_ParseBoolean(value, &on) < 0) {
        zu_register_error(0, "mapevents_parse_auto_show_event: ZQ_ParseBoolean(%s) error.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ZqMapevents *r = record_of(record);
    // Setting the value it already has does nothing, so "yes" while already on does not select the
    // last modified event again; in trying mode nothing changes either.
    if (on == r->auto_show_event || ZU_TryingOn()) return 0;
    // Turning it off only clears the flag: the selection and display mode stay as they are.
    if (!on) {
        r->auto_show_event = 0;
        return 0;
    }
    r->auto_show_event = 1;
    ZQMapevents *m = owner(object);
    // Starts at 1 so that with no cache attached the layer still goes to one-event display.
    // selectLastModifiedEvent gives -1 on failure, 0 when left for later and 1 when made;
    // showEvent runs for 0 and 1.
    int selected = 1;
    if (m->par.client != nullptr) {
        selected = m->selectLastModifiedEvent();
        if (selected >= 0) m->showEvent();
    }
    // A selection still waiting for the cache changes the mode when it is
    // shown: the event callbacks are then told of the event asked for; a
    // selection that failed changes nothing.
    if (m->par.draw_events != nullptr && selected > 0) m->par.draw_events->changeDisplayMode(1);
    return 0;
}

int mapevents_parse_update_displays(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    // A script's misspelt display would make nothing again, unsaid; a
    // parameter file's and a taskbar click's keep the lenient reading.
    static const char *const displays[] = {"all", "events", "event", "origins"};
    // Exact mode takes only the four names, compared in full; the lenient reading passes any text,
    // and updateDisplays then remakes no glyphs but still repaints the viewport.
    if (ZU_ExactValuesOn() &&
        std::none_of(std::begin(displays), std::end(displays), [&](const char *d) { return strcmp(d, value) == 0; })) {
        zu_register_error(0, "mapevents_parse_update_displays: '%s' for update_displays is none of all, events, event "
                             "and origins.\n",
                          ZU_ShownValue(value).c_str());
        return -1;
    }
    // In trying mode the value is checked and no display is remade.
    if (ZU_TryingOn()) return 0;
    owner(object)->updateDisplays(QString::fromLocal8Bit(value));
    return 0;
}

int mapevents_parse_show_popups(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *)
{
    if (value == nullptr) return 0;
    // The value is "name=flag", e.g. "events=yes"; anything but two parts is refused.
    QStringList parts = split_kept(value, '=');
    if (parts.size() != 2) {
        zu_register_error(0, "mapevents_parse_show_popups: Need exactly one '=' character in %s.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    int on = 0;
    QByteArray flag = parts[1].toLocal8Bit();
    // Only the part after '=' is read as the boolean.
    if (ZU_ParseBoolean(flag.data(), &on) < 0) {
        zu_register_error(0, "mapevents_parse_show_popups: ZQ_ParseBoolean(%s) error.\n", ZU_ShownValue(value).c_str());
        return -1;
    }
    ZqMapevents *r = record_of(record);
    const QString &what = parts[0];
    static const QStringList known = {"all",   "events",      "events_event",    "events_detection", "event",
                                      "event_event", "event_detection", "event_arrival", "origins",
                                      "origins_origin"};
    // A misspelt switch would otherwise leave every popup as it was unsaid.
    if (!known.contains(what)) {
        zu_register_error(0, "mapevents_parse_show_popups: Input parameter '%s' not in show_popups (%s).\n",
                          ZU_ShownValue(what.toLocal8Bit().constData()).c_str(), ZU_ShownValue(known.join(", ").toLocal8Bit().constData()).c_str());
        return -1;
    }
    // Group names set several switches: "events" sets two, "event" three, "origins" one, "all" all
    // six; e.g. "event=no" clears popup_event_event, popup_event_detection and
    // popup_event_arrival.
    bool all = what == "all";
    if (all || what == "events" || what == "events_event") r->popup_events_event = on;
    if (all || what == "events" || what == "events_detection") r->popup_events_detection = on;
    if (all || what == "event" || what == "event_event") r->popup_event_event = on;
    if (all || what == "event" || what == "event_detection") r->popup_event_detection = on;
    if (all || what == "event" || what == "event_arrival") r->popup_event_arrival = on;
    if (all || what == "origins" || what == "origins_origin") r->popup_origins_origin = on;
    return 0;
}

// Declared ahead so the button-definitions row can hand the whole table to the taskbar before the
// table is defined.
ZU_ConfigureSpec *specs();

// The taskbar is made with the first button definitions; its settings
// then also hold this table, bound to this map of events.
int mapevents_parse_buttons_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int,
                                        void *object)
{
    ZqMapevents *r = record_of(record);
    // Cleared first, so a null value or a failure prints nothing for this row.
    r->buttons_definitions_text.clear();
    if (value == nullptr) return 0;
    ZQMapevents *m = owner(object);
    // The taskbar is made once; later definitions configure the same taskbar.
    if (m->par.taskbar == nullptr) {
        // The taskbar constructor's failure is caught as a thrown C string.
        try {
            m->par.taskbar = new ZQTaskbar(m->getViewportParent());
        } catch (const char *e) {
            zu_register_error(0, "mapevents_parse_buttons_definitions: new ZQTaskbar error: %s.\n", e);
            return -1;
        }
        // The taskbar's copy of the rows writes into this map's par, with this map as their
        // object.
        m->par.taskbar->setConfigureSpecs(specs(), (char *)&m->par, "ZQMapevents", m, 0);
    }
    // The value is wrapped as parameter text under the given names; the buffer is freed with free
    // once the taskbar has read it.
    char *text = ZQ_make_param_text(QString::fromLocal8Bit(value), "mapevents_buttons_definitions",
                                    "buttons_definitions");
    if (text == nullptr) {
        zu_register_error(0, "mapevents_parse_buttons_definitions: ZQ_make_param_text() error.\n");
        return -1;
    }
    // The log queue position is taken before the taskbar reads the text, so what it logs meanwhile
    // can be flushed to this mark afterwards.
    const long mark = log_queue_mark();
    int rc = m->par.taskbar->configure("taskbar_buttons_definitions", text, (char *)NULL);
    free(text);
    // Only -1 counts as failure; any other result is accepted.
    if (rc == -1) {
        zu_register_error(0, "mapevents_parse_buttons_definitions: item->taskbar->configure() error.\n");
        return -1;
    }
    // Keys the taskbar skipped are no failure of this item's.
    log_flush_to_queue_mark(mark);
    r->buttons_definitions_text = QString::fromLocal8Bit(value);
    return 0;
}

int mapevents_parse_buttons(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *object)
{
    ZqMapevents *r = record_of(record);
    r->buttons_text.clear();
    if (value == nullptr) return 0;
    ZQMapevents *m = owner(object);
    // Buttons need the taskbar that button definitions make, so that row must be configured first;
    // the table lists it first.
    if (m->par.taskbar == nullptr) {
        zu_register_error(0, "mapevents_parse_buttons: Must define taskbar object with taskbar_buttons_definitions "
                             "configuration first\n");
        return -1;
    }
    char *text = ZQ_make_param_text(QString::fromLocal8Bit(value), "mapevents_buttons", "buttons");
    if (text == nullptr) {
        zu_register_error(0, "mapevents_parse_buttons: ZQ_make_param_text() error.\n");
        return -1;
    }
    // Applying the rows runs the actions of each button's starting state,
    // which may configure this object again; buttons_text is set after.
    const long mark = log_queue_mark();
    int rc = m->par.taskbar->configure("taskbar_buttons", text, (char *)NULL);
    free(text);
    if (rc == -1) {
        zu_register_error(0, "mapevents_parse_buttons: item->taskbar->configure() error.\n");
        return -1;
    }
    log_flush_to_queue_mark(mark);
    r->buttons_text = QString::fromLocal8Bit(value);
    return 0;
}

// Empty text prints as a null pointer, not as an empty string.
char *print_text(const QString &text) { return text.isEmpty() ? nullptr : strdup(text.toLocal8Bit().constData()); }

char *mapevents_print_buttons_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    return print_text(record_of(record)->buttons_definitions_text);
}

char *mapevents_print_buttons(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    return print_text(record_of(record)->buttons_text);
}

// The tile caches of every map the display draws (the main map, the event
// map and the origins map, which move to every event shown) hold at most
// this many bytes each: one bound for the display, as a map has its own.
int mapevents_parse_cache_maxsize(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    // A whole number of bytes, 0 or more: a map would read other text as 0
    // and drop every tile at each draw. A script's value is read as any
    // int setting's is (80.0 is 80).
    long bytes = 0;
    // "80" is read; "80k" has text after; "" has no number; "-1" is out of range, as is a number
    // past INT_MAX or one strtol overflows (errno set).
    int why = ZU_READ_OK;
    if (ZU_ExactValuesOn()) {
        why = ZU_ReadWhole(value, 0, INT_MAX, &bytes);
    } else {
        char *end = nullptr;
        errno = 0;
        bytes = strtol(value, &end, 10);
        why = end == value                                    ? ZU_READ_NO_NUMBER
              : *end != '\0'                                  ? ZU_READ_TEXT_AFTER
              : errno != 0 || bytes < 0 || bytes > INT_MAX ? ZU_READ_OUT_OF_RANGE
                                                              : ZU_READ_OK;
    }
    if (why != ZU_READ_OK) {
        // errno is reset so the refusal does not leave the read's error behind.
        errno = 0;
        zu_register_error(0, "mapevents_parse_cache_maxsize: '%s' is not a number of bytes (0 to %d).\n", ZU_ShownValue(value).c_str(),
                          INT_MAX);
        ZU_RefuseNumber("mapevents_parse_cache_maxsize", spec->name, value, why, 0, INT_MAX);
        return -1;
    }
    if (ZU_TryingOn()) return 0;
    // The maps are given the number as their own setting reads it.
    char bytes_text[32];
    // The checked number goes to each map as decimal text.
    ZQ_snprintf_c(bytes_text, sizeof bytes_text, "%ld", bytes);
    ZQMapevents *m = owner(object);
    // Any of the three maps may be missing and is skipped.
    ZQMap *maps[3] = {m->getMap(), m->getEventMap(),
                      m->par.draw_origins != nullptr ? m->par.draw_origins->par.map : nullptr};
    for (ZQMap *map : maps) {
        if (map == nullptr) continue;
        // The first map that refuses ends the row; maps before it keep the new size.
        if (map->configure("cache_maxsize", bytes_text, (char *)NULL) < 0) {
            zu_register_error(0, "mapevents_parse_cache_maxsize: configure(cache_maxsize %s) error.\n", ZU_ShownValue(value).c_str());
            return -1;
        }
    }
    return 0;
}

char *mapevents_print_cache_maxsize(ZU_ConfigureSpec *, ZU_ClientData, char *, int, void *object)
{
    // Only the main map's value is printed; with no main map nothing is.
    ZQMap *map = owner(object)->getMap();
    if (map == nullptr) return nullptr;
    char buf[64];
    ZQ_snprintf_c(buf, sizeof buf, "%d", map->par.cache_maxsize);
    return strdup(buf);
}

// Each option gives the row's parse and print procedures; a null print leaves the row with nothing
// to print.
ZU_CustomOption o_bdefs = {mapevents_parse_buttons_definitions, mapevents_print_buttons_definitions, nullptr};
ZU_CustomOption o_buttons = {mapevents_parse_buttons, mapevents_print_buttons, nullptr};
ZU_CustomOption o_interval = {mapevents_parse_update_interval, mapevents_print_update_interval, nullptr};
ZU_CustomOption o_items = {mapevents_parse_glyphs_gcitem_definitions, nullptr, nullptr};
ZU_CustomOption o_item = {mapevents_parse_glyphs_gcitem_definition, nullptr, nullptr};
ZU_CustomOption o_defs = {mapevents_parse_glyphs_gc_definitions, nullptr, nullptr};
ZU_CustomOption o_names = {mapevents_parse_set_gc_definitions, nullptr, nullptr};
ZU_CustomOption o_change = {mapevents_parse_glyphs_change_gc_definitions, nullptr, nullptr};
ZU_CustomOption o_evid = {mapevents_parse_show_evid, nullptr, nullptr};
ZU_CustomOption o_auto = {mapevents_parse_auto_show_event, nullptr, nullptr};
ZU_CustomOption o_cache = {mapevents_parse_cache_maxsize, mapevents_print_cache_maxsize, nullptr};
ZU_CustomOption o_update = {mapevents_parse_update_displays, nullptr, nullptr};
ZU_CustomOption o_orid = {mapevents_parse_show_orid, nullptr, nullptr};
ZU_CustomOption o_popups = {mapevents_parse_show_popups, nullptr, nullptr};
ZU_CustomOption o_size = {mapevents_parse_size_factor, nullptr, nullptr};
ZU_CustomOption o_opacity = {mapevents_parse_opacity_factor, nullptr, nullptr};

// The settings a refused configure puts back. The six pop-up switches lie
// side by side; the glyph registry's definitions and the keys that act
// (show_evid, update_displays, ...) are not kept.
static_assert(offsetof(ZqMapevents, popup_origins_origin) == offsetof(ZqMapevents, popup_events_event) + 5 * sizeof(int),
              "the pop-up switches lie side by side");
// Kept as raw bytes from the first switch's offset, six ints long, which the static_assert above
// ties to the record's layout.
const ZU_Keeper popups_keeper = {(int)offsetof(ZqMapevents, popup_events_event), 6 * sizeof(int), nullptr, nullptr,
                                 nullptr, 0};
const ZU_Keeper auto_show_keeper = {-1, sizeof(int), nullptr, nullptr, nullptr, 0};

// Keepers that hold a copy work in three steps: keep makes a heap copy before the configure,
// restore writes it back and frees it, drop frees it when no restore is needed.
void *keep_interval(ZU_ConfigureSpec *, char *record, void *)
{
    return new double(record_of(record)->update_interval);
}

void restore_interval(ZU_ConfigureSpec *, char *record, void *object, void *saved)
{
    double *kept = static_cast<double *>(saved);
    // The timer is rebuilt only when the value differs: e.g. 2.0 kept, a refused configure having
    // set 0.5, restores 2.0 and starts a new timer; an unchanged 2.0 leaves the running timer
    // alone.
    if (record_of(record)->update_interval != *kept) {
        record_of(record)->update_interval = *kept;
        owner(object)->setupTimerUpdate();
    }
    delete kept;
}

void drop_double(ZU_ConfigureSpec *, void *saved)
{
    delete static_cast<double *>(saved);
}

const ZU_Keeper interval_keeper = {-1, 0, keep_interval, restore_interval, drop_double, 0};

// Four groups of two names, in the order names_of gives them.
struct KeptNames {
    QString names[4][2];
};

// i runs 0 to 3 in keep and restore: events, events_selected, origins, origins_pref.
QString *names_of(ZqMapevents *r, int i)
{
    QString *all[] = {r->events_gc_names, r->events_selected_gc_names, r->origins_gc_names, r->origins_pref_gc_names};
    return all[i];
}

void *keep_names(ZU_ConfigureSpec *, char *record, void *)
{
    // All eight names are copied, whichever pair the row set.
    KeptNames *k = new KeptNames();
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 2; j++) k->names[i][j] = names_of(record_of(record), i)[j];
    return k;
}

void restore_names(ZU_ConfigureSpec *, char *record, void *, void *saved)
{
    KeptNames *k = static_cast<KeptNames *>(saved);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 2; j++) names_of(record_of(record), i)[j] = k->names[i][j];
    delete k;
}

void drop_names(ZU_ConfigureSpec *, void *saved)
{
    delete static_cast<KeptNames *>(saved);
}

const ZU_Keeper names_keeper = {-1, 0, keep_names, restore_names, drop_names, 0};

// The selection factors live in the map of the events.
void *keep_factors(ZU_ConfigureSpec *, char *, void *object)
{
    // With no events layer nothing is kept, and restore then finds a null pointer and writes
    // nothing.
    ZQDrawEvents *d = owner(object)->par.draw_events;
    if (d == nullptr) return nullptr;
    return new std::pair<double, double>(d->par.selection_size_factor, d->par.selection_opacity_factor);
}

void restore_factors(ZU_ConfigureSpec *, char *, void *object, void *saved)
{
    auto *kept = static_cast<std::pair<double, double> *>(saved);
    ZQDrawEvents *d = owner(object)->par.draw_events;
    if (d != nullptr && kept != nullptr) {
        d->par.selection_size_factor = kept->first;
        d->par.selection_opacity_factor = kept->second;
    }
    delete kept;
}

void drop_factors(ZU_ConfigureSpec *, void *saved)
{
    delete static_cast<std::pair<double, double> *>(saved);
}

const ZU_Keeper factors_keeper = {-1, 0, keep_factors, restore_factors, drop_factors, 0};

// Offsets are into the par record the table is bound to.
#define OFF(f) ((int)offsetof(ZqMapevents, f))
// Boolean and number rows take an empty value without the empty-value flag:
// with it the framework would end the process on an empty text, which a
// script must not be able to do. A boolean then stores -1, a number is
// refused with a message.
#define NULL_OK ZU_CONFIGURE_NULL_OK
// Rows are read in order; custom rows with offset 0 store no field of their own, and the "end" row
// marks the end of the table.
ZU_ConfigureSpec mapevents_specs[] = {
    {"custom", "mapevents_taskbar_buttons_definitions", nullptr, 0, NULL_OK, &o_bdefs},
    {"custom", "mapevents_taskbar_buttons", nullptr, 0, NULL_OK, &o_buttons},
    {"boolean", "show_detections", "yes", OFF(show_detections), 0, nullptr},
    {"boolean", "auto_center", "no", OFF(auto_center), 0, nullptr},
    {"custom", "update_interval", "0.0", OFF(update_interval), NULL_OK, &o_interval},
    {"double", "max_age_detections", "86400", OFF(max_age_detections), 0, nullptr},
    {"custom", "glyphs_gcitem_definitions", nullptr, 0, NULL_OK, &o_items},
    {"custom", "glyphs_gcitem_definition", nullptr, 0, NULL_OK, &o_item},
    {"custom", "glyphs_gc_definitions", nullptr, 0, NULL_OK, &o_defs},
    {"custom", "set_gc_definitions", nullptr, 0, NULL_OK, &o_names},
    {"custom", "glyphs_change_gc_definitions", nullptr, 0, NULL_OK, &o_change},
    {"custom", "show_evid", nullptr, 0, NULL_OK | ZU_CONFIGURE_TRIES, &o_evid},
    {"custom", "auto_show_event", "no", OFF(auto_show_event), NULL_OK, &o_auto},
    {"boolean", "age_ref_now", "yes", OFF(age_ref_now), 0, nullptr},
    {"custom", "update_displays", nullptr, 0, NULL_OK | ZU_CONFIGURE_TRIES, &o_update},
    {"custom", "show_orid", nullptr, 0, NULL_OK | ZU_CONFIGURE_TRIES, &o_orid},
    {"custom", "show_popups", "all=yes", 0, NULL_OK, &o_popups},
    {"custom", "events_window_selection_size_increase_factor", "4.0", 0, NULL_OK, &o_size},
    {"custom", "events_window_selection_opacity_reduction_factor", "0.5", 0, NULL_OK, &o_opacity},
    {"custom", "cache_maxsize", nullptr, 0, NULL_OK | ZU_CONFIGURE_TRIES, &o_cache},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

ZU_ConfigureSpec *specs() { return mapevents_specs; }

}  // namespace

ZU_ConfigureSpec *ZQMapevents::settingsTable() { return specs(); }

// Both factor rows share one keeper, each keeping both factors, so a refused configure puts back
// whichever one it changed.
void ZQMapevents::addSettingsKeepers()
{
    addKeeper("update_interval", &interval_keeper);
    addKeeper("auto_show_event", &auto_show_keeper);
    addKeeper("show_popups", &popups_keeper);
    addKeeper("set_gc_definitions", &names_keeper);
    addKeeper("events_window_selection_size_increase_factor", &factors_keeper);
    addKeeper("events_window_selection_opacity_reduction_factor", &factors_keeper);
}

/*
 * Builds a bar of clickable buttons on a viewport from two settings, and runs a button's configure
 * lines on its owner whenever its state changes. taskbar_buttons_definitions parses named buttons,
 * each with one state or several ordered states, into the name map par.buttons; taskbar_buttons
 * then places the buttons it lists as ZQText items in par.bar, each relative to the one placed
 * before, so the definitions must be set first. A press on a highlighted button moves it to its
 * next state, shows that state's label and colours and runs its action lines; hovering shows the
 * button's description in a popup. A record taken out of the name map while the bar still shows it
 * waits in par.retired, and releaseRetired frees each retired record that is neither shown nor
 * defined.
 */
#include "ZQTaskbar.h"

#include <stddef.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <QByteArray>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <initializer_list>

#include "ZQEvent.h"
#include "ZQText.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "ZQ_InProcessAddress.h"
#include "ZUConfigure.h"
#include "parse_param.h"
#include "basekit.h"
#include "zuerror.h"

namespace {

// A misspelt field would be passed over unsaid (a state without its
// action, a button of the default height): a field not among those a
// level of the definitions reads is refused naming it. where names the
// level ("" at the top, else "b1->" or "b1 states on->").
int refuse_unknown_field(ParamSet *set, std::initializer_list<const char *> fields, const QString &where,
                         const char *level)
{
    ItemList *keys = param_keys(set);
    int result = 0;
    // The loop stops at the first unknown key, so one call registers at most one refusal.
    for (long i = 0; i < list_count(keys) && result == 0; i++) {
        const char *key = (const char *)list_get(keys, i);
        // The revision time key is passed over, never refused.
        if (strcmp(key, PARAM_REVISION_TIME_KEY) == 0) continue;
        if (std::none_of(fields.begin(), fields.end(), [&](const char *f) { return strcmp(f, key) == 0; })) {
            QStringList names;
            for (const char *f : fields) names << f;
            // Example: where "b1->" and key "lable" name the field as b1->lable, followed by the
            // fields this level accepts.
            zu_register_error(0, "taskbar_parse_buttons_definitions: Input parameter %s%s not in %s (%s).\n",
                              ZU_ShownValue(where.toLocal8Bit().constData()).c_str(), ZU_ShownValue(key).c_str(),
                              level, names.join(", ").toLocal8Bit().constData());
            result = -1;
        }
    }
    list_free(keys, nullptr);
    return result;
}

// The fields of one state; a button without states is read as a single state, so it takes these as
// well.
#define STATE_FIELDS "label", "action", "visibility", "opacity", "order", "show_not_symbol", "fill_color", \
                     "background_color", "description"

// Lengths the texts of a definition are cut to (characters).
const int MAX_LABEL = 39;
const int MAX_COLOR_TEXT = 511;
const int MAX_ACTION = 511;
const int MAX_ROW_WORD = 127;
const int MAX_JUSTIFICATION = 7;

// The QByteArray is a temporary: its constData() stays valid only until the end of the full
// expression that uses it.
QByteArray c(const QString &text)
{
    return text.toLocal8Bit();
}

ZqTaskbar *record_of(char *record)
{
    // record is the par block handed to setConfigureSpecs in init(), reached again through this
    // cast.
    return reinterpret_cast<ZqTaskbar *>(record);
}

void delete_button(ZqTaskbarButtonParams *button)
{
    if (button == nullptr) return;
    // The text item goes through destroyAs before the record that points to it is freed.
    ZQViewportItem::destroyAs<ZQText>(button->text);
    delete button;
}

// The colour of a state colour text: empty stays no colour, "$BACKGROUND"
// takes the taskbar's background as it is now, anything else must parse.
// key names the field in refusals.
int taskbar_get_color(ZQTaskbar *taskbar, const QString &text, ZQ_Color *color, const char *key = nullptr)
{
    // Cleared first, so an empty text, and a refused one, leave no colour.
    ZQ_ClearColor(*color);
    if (text.isEmpty()) return 0;
    if (text == "$BACKGROUND") {
        // The background is copied when the definitions are parsed; a later change of
        // taskbar_background does not reach states already read.
        ZQ_CopyColor(taskbar->par.taskbar_background, *color);
        return 0;
    }
    // key is passed on so that ZQ_ParseColor can name the field in its own refusal.
    if (ZQ_ParseColor(text, *color, key) < 0) {
        zu_register_error(0, "taskbar_get_color: Illegal color specification \"%s\"\n", ZU_ShownValue(c(text).constData()).c_str());
        return -1;
    }
    return 0;
}

// A number of the definitions a script passes, read as the script wrote
// it: 1 when values are not read exactly (the caller's lenient reading
// holds), 0 when absent or read into *number, -1 when refused naming the
// definitions key, the field (where and key), the text and why.
int exact_number(ParamSet *set, const char *key, const QString &where, bool whole, double *number)
{
    // Returning 1 lets the caller fall back to parse_param's lenient reading.
    if (!ZU_ExactValuesOn()) return 1;
    ParamSet *item = nullptr;
    // Only string values are checked; an absent key, or one of another kind, returns 0 with
    // *number untouched.
    if (param_get(set, key, &item) != PARAM_STRING || item == nullptr) return 0;
    const char *text = item->value.string;
    long n = 0;
    // Whole numbers are held to the int range, so the cast in exact_int fits.
    int why = whole ? ZU_ReadWhole(text, INT_MIN, INT_MAX, &n) : ZU_ReadFinite(text, number);
    if (why == ZU_READ_OK) {
        if (whole) *number = (double)n;
        return 0;
    }
    // Example: where "b1" and key "width" name the field b1->width.
    QByteArray field = (where + "->" + key).toLocal8Bit();
    zu_register_error(0, "taskbar_parse_buttons_definitions: taskbar_buttons_definitions: its %s '%s' %s.\n",
                      field.constData(), ZU_ShownValue(text).c_str(),
                      ZU_ReadWhyIn(why, INT_MIN, INT_MAX).c_str());
    return -1;
}

// As exact_number, into an int (untouched when absent).
int exact_int(ParamSet *set, const char *key, const QString &where, int *target)
{
    double number = 0.0;
    int rc = exact_number(set, key, where, true, &number);
    // exact_number also returns 0 for an absent key, so the kind is asked again before the target
    // is written.
    if (rc == 0 && param_get(set, key, nullptr) == PARAM_STRING) *target = (int)number;
    return rc;
}

// An action line of the definitions a script passes, checked as a click
// will run it. A line is "configure key value", after "mod=shift" or
// "mod=notshift" or not; "none" (or nothing) is a state that does
// nothing. Any other line would be skipped at every click, unsaid: it is
// refused, as are a key the taskbar's owner has no setting of and a value
// the setting's own configure refuses (a zoom of 0, a range of 1e400, a
// colour of no name), tried without changing anything. Keys that act
// without keeping a value (the definitions, the buttons, a state) are not
// tried. 0, or -1 refused naming the definitions key, the field, the line,
// and the key and value, after the setting's own reason.
int check_action(ZQTaskbar *taskbar, const QString &line, const QString &where)
{
    if (!ZU_ExactValuesOn()) return 0;
    // Split on whitespace the same way taskbar_execute_command splits the line it runs.
    const QStringList words = line.split(QRegularExpression("[ \t\n]+"), Qt::SkipEmptyParts);
    if (words.isEmpty() || (words.size() == 1 && words.at(0) == "none")) return 0;
    // at is the index of the verb: 1 after a modifier word, else 0.
    const int at = words.at(0).startsWith("mod=") ? 1 : 0;
    std::string why;
    // Example: "mod=alt configure zoom 2" is refused here, as taskbar_execute_command would skip
    // it at every click.
    if (at == 1 && words.at(0) != "mod=shift" && words.at(0) != "mod=notshift") {
        why = std::string("has the modifier ") + c(words.at(0)).constData() +
              ", which is none of mod=shift and mod=notshift";
    } else if (words.size() == at) {
        why = "has no verb after its modifier";
    } else if (words.at(at) != "configure") {
        why = std::string("has the verb ") + c(words.at(at)).constData() + ", which is not configure";
    } else if (words.size() - at != 3) {
        why = std::string("has ") + std::to_string(words.size() - at - 1) +
              " words after configure where it takes a key and a value";
    }
    if (why.empty()) {
        const QByteArray key = c(words.at(at + 1)), value = c(words.at(at + 2));
        // tryValue asks the owner's own setting about the value without changing it.
        const int rc = taskbar->tryValue(key.constData(), value.constData());
        if (rc == ZU_CONFIGURE_UNKNOWN_KEYS)
            why = "names no setting " + ZU_ShownValue(key.constData());
        else if (rc < 0)
            why = "gives " + ZU_ShownValue(key.constData()) + " '" + ZU_ShownValue(value.constData()) +
                  "', which its setting refuses";
    }
    if (why.empty()) return 0;
    QByteArray field = (where + "->action").toLocal8Bit();
    zu_register_error(0, "taskbar_parse_buttons_definitions: taskbar_buttons_definitions: its %s '%s' %s.\n",
                      field.constData(), ZU_ShownValue(c(line).constData()).c_str(), why.c_str());
    return -1;
}

// An optional text of a parameter set; 0 (target untouched when absent)
// or -1.
int optional_text(ParamSet *set, const char *key, QString *target)
{
    char *text = nullptr;
    if (parse_param(set, (char *)key, PARSE_STRING, 0, &text) < 0) return -1;
    if (text != nullptr) {
        *target = QString::fromLocal8Bit(text);
        free(text);
    }
    return 0;
}

// One state from a parameter set; the record is filled only when every
// key was read.
// where names the button (and its state) in refusals.
int taskbar_parse_button_state(ZQTaskbar *taskbar, ParamSet *set, ZqTaskbarButtonStateParams *state,
                               const QString &where)
{
    static const char *fn = "taskbar_parse_button_state";
    ZqTaskbarButtonStateParams s;
    char *label = nullptr;
    // The label is required (the 1), and it is cut to MAX_LABEL characters.
    if (parse_param(set, (char *)"label", PARSE_STRING, 1, &label) < 0 || label == nullptr) {
        zu_register_error(0, "%s: parse_param(label) error.\n", fn);
        return -1;
    }
    s.label = QString::fromLocal8Bit(label).left(MAX_LABEL);
    free(label);

    ParamSet *action = nullptr;
    // The action is one line or a list of lines; a list keeps its order, which is the order the
    // lines run in.
    int kind = param_get(set, "action", &action);
    if (action == nullptr || kind == PARAM_MISSING) {
        zu_register_error(0, "%s: action not found.\n", fn);
        return -1;
    }
    if (kind == PARAM_STRING) {
        s.actions.append(QString::fromLocal8Bit(action->value.string).left(MAX_ACTION));
    } else if (kind == PARAM_LIST) {
        ItemList *lines = param_get_list(set, "action");
        if (lines == nullptr) {
            zu_register_error(0, "%s: parse_param(action) error.\n", fn);
            return -1;
        }
        for (long i = 0; i < list_count(lines); i++) {
            const char *line = (const char *)list_get(lines, i);
            s.actions.append(QString::fromLocal8Bit(line ? line : "").left(MAX_ACTION));
        }
        list_free(lines, nullptr);
    } else {
        // An array of actions has no order to run them in.
        zu_register_error(0, "%s: parse_param(action) error.\n", fn);
        return -1;
    }

    // Every line is checked before the numbers are read, so the first bad line refuses the whole
    // state.
    for (const QString &line : s.actions)
        if (check_action(taskbar, line, where) < 0) return -1;

    int visibility = 1;
    // Each number is read exactly first; only a result of 1 (exact reading off) leads to the
    // lenient parse_param.
    int exact = exact_int(set, "visibility", where, &visibility);
    if (exact < 0) return -1;
    if (exact > 0 && parse_param(set, (char *)"visibility", PARSE_INT, 0, &visibility) < 0) {
        zu_register_error(0, "%s: parse_param(visibility) error.\n", fn);
        return -1;
    }
    double opacity = 1.0;
    exact = exact_number(set, "opacity", where, false, &opacity);
    if (exact < 0) return -1;
    if (exact > 0) parse_param(set, (char *)"opacity", PARSE_DOUBLE, 0, &opacity);
    s.opacity = opacity;
    int order = 0;
    exact = exact_int(set, "order", where, &order);
    if (exact < 0) return -1;
    if (exact > 0 && parse_param(set, (char *)"order", PARSE_INT, 0, &order) < 0) {
        zu_register_error(0, "%s: parse_param(order) error.\n", fn);
        return -1;
    }
    s.order = order;
    int show_not = 0;
    parse_param(set, (char *)"show_not_symbol", PARSE_BOOLEAN, 0, &show_not);
    // Any non-zero value is stored as 1.
    s.show_not_symbol = show_not ? 1 : 0;

    // Defaults when the fields are absent: black fill on a white background.
    QString fill = "black", background = "white";
    if (optional_text(set, "fill_color", &fill) < 0 || optional_text(set, "background_color", &background) < 0 ||
        optional_text(set, "description", &s.description) < 0) {
        // One message covers all three optional texts.
        zu_register_error(0, "%s: parse_param(description) error.\n", fn);
        return -1;
    }
    // Cut before parsing, like the other texts of a definition.
    fill = fill.left(MAX_COLOR_TEXT);
    background = background.left(MAX_COLOR_TEXT);
    // Example key: "taskbar_buttons_definitions b1 states on->fill_color", which ZQ_ParseColor
    // names in its refusal.
    const QByteArray fill_key = ("taskbar_buttons_definitions " + where + "->fill_color").toLocal8Bit();
    const QByteArray background_key = ("taskbar_buttons_definitions " + where + "->background_color").toLocal8Bit();
    if (taskbar_get_color(taskbar, fill, &s.fill_color, fill_key.constData()) < 0) {
        zu_register_error(0, "%s: taskbar_get_color(%s) error.\n", fn, ZU_ShownValue(c(fill).constData()).c_str());
        return -1;
    }
    if (taskbar_get_color(taskbar, background, &s.background_color, background_key.constData()) < 0) {
        zu_register_error(0, "%s: taskbar_get_color(%s) error.\n", fn, ZU_ShownValue(c(background).constData()).c_str());
        return -1;
    }
    *state = s;
    return 0;
}

// The optional width, height and description of a button.
int read_button_keys(ParamSet *set, const char *name, ZqTaskbarButtonParams *button)
{
    static const char *fn = "taskbar_parse_buttons_definitions";
    const QString where = QString::fromLocal8Bit(name);
    // Absent width and height leave the record's own values.
    int exact = exact_int(set, "width", where, &button->width);
    if (exact < 0) return -1;
    if (exact > 0 && parse_param(set, (char *)"width", PARSE_INT, 0, &button->width) < 0) {
        zu_register_error(0, "%s: parse_param(%s->width) error.\n", fn, name);
        return -1;
    }
    exact = exact_int(set, "height", where, &button->height);
    if (exact < 0) return -1;
    if (exact > 0 && parse_param(set, (char *)"height", PARSE_INT, 0, &button->height) < 0) {
        zu_register_error(0, "%s: parse_param(%s->height) error.\n", fn, name);
        return -1;
    }
    if (optional_text(set, "description", &button->description) < 0) {
        zu_register_error(0, "%s: parse_param(%s->description) error.\n", fn, name);
        return -1;
    }
    return 0;
}

// Takes the records out of the name map; those the bar still shows wait
// among the retired ones.
void empty_name_map(ZQTaskbar *taskbar)
{
    ZqTaskbar *p = &taskbar->par;
    // Each record moves to the retired list once; releaseRetired then frees those the bar does not
    // show.
    for (ZqTaskbarButtonParams *button : p->buttons)
        if (!p->retired.contains(button)) p->retired.append(button);
    p->buttons.clear();
    taskbar->releaseRetired();
}

// Empties the bar: the texts go, the records stay with the name map.
void empty_bar(ZQTaskbar *taskbar)
{
    ZqTaskbar *p = &taskbar->par;
    // Only the texts are destroyed; the records stay in the name map, and retired records no
    // longer shown are freed by releaseRetired.
    for (ZqTaskbarButtonParams *button : p->bar) {
        ZQViewportItem::destroyAs<ZQText>(button->text);
        button->text = nullptr;
    }
    p->bar.clear();
    // The hover index refers to bar positions, which are all gone.
    p->hover_index = -1;
    taskbar->releaseRetired();
}

QString number_text(double value)
{
    // "%f" writes six decimals: 0.5 becomes "0.500000".
    return QString::asprintf("%f", value);
}

// Shows a state on the button's text through the text's settings.
void show_state(ZQText *text, ZqTaskbarButtonStateParams *state)
{
    // One configure call with key and value pairs, ended by a null pointer.
    text->configure("text", c(state->label).constData(), "opacity", c(number_text(state->opacity)).constData(),
                    "show_not_symbol", state->show_not_symbol ? "1" : "0", "color_background",
                    c(state->background_color.spec).constData(), "color_text", c(state->fill_color.spec).constData(),
                    (char *)nullptr);
}

}  // namespace

// ---------------------------------------------------------------- settings

int taskbar_parse_buttons_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int,
                                      void *object)
{
    // The mark lets an empty definitions set drop whatever was queued to the log since it.
    const long mark = log_queue_mark();
    static const char *fn = "taskbar_parse_buttons_definitions";
    ZQTaskbar *taskbar = static_cast<ZQTaskbar *>(object);
    ZqTaskbar *p = record_of(record);
    // Cleared before parsing: a refused value prints as empty, and the old definitions are gone
    // whether or not the new ones are accepted.
    p->definitions_text.clear();
    empty_name_map(taskbar);
    // A null value only clears.
    if (value == nullptr) return 0;

    ParamSet *pf = nullptr;
    if (param_parse_text(value, &pf) < 0 || pf == nullptr) {
        zu_register_error(0, "%s: ZQ_param_parse_text(%s) error.\n", fn, ZU_ShownValue(value).c_str());
        return -1;
    }
    ParamSet *defs = nullptr;
    // buttons_definitions is required (the 1) and must be an associative value.
    if (parse_param(pf, (char *)"buttons_definitions", PARSE_ASSOC_VALUE, 1, &defs) < 0 || defs == nullptr) {
        zu_register_error(0, "%s: parse_param(buttons_definitions) error.\n", fn);
        param_free(pf);
        return -1;
    }
    // The top level may hold buttons_definitions and nothing else.
    if (refuse_unknown_field(pf, {"buttons_definitions"}, "", "the taskbar's definitions") < 0) {
        param_free(pf);
        return -1;
    }
    ItemList *names = param_keys(defs);
    if (list_count(names) == 0) log_flush_to_queue_mark(mark);
    int result = 0;
    for (long k = 0; result == 0 && k < list_count(names); k++) {
        const char *name = (const char *)list_get(names, k);
        ParamSet *set = nullptr;
        if (parse_param(defs, (char *)name, PARSE_ASSOC_VALUE, 1, &set) < 0 || set == nullptr) {
            zu_register_error(0, "%s: parse_param(%s) error.\n", fn, ZU_ShownValue(name).c_str());
            result = -1;
            break;
        }
        ParamSet *states = nullptr;
        int kind = param_get(set, "states", &states);
        // states, when present, must be an associative value of named states.
        if (kind != PARAM_MISSING && kind != PARAM_ASSOC) {
            zu_register_error(0, "%s: parse_param(%s->states) error.\n", fn, name);
            result = -1;
            break;
        }
        const QString where = QString::fromLocal8Bit(name) + "->";
        // Without states the button's own set is its single state, plus width and height; with
        // states its set takes states, width, height and description only.
        if ((kind == PARAM_MISSING &&
             refuse_unknown_field(set, {STATE_FIELDS, "width", "height"}, where, "a taskbar button's definition") < 0) ||
            (kind != PARAM_MISSING &&
             refuse_unknown_field(set, {"states", "width", "height", "description"}, where,
                                  "a taskbar button's definition") < 0)) {
            result = -1;
            break;
        }
        // The new record is freed on every refusal below before the loop is left.
        ZqTaskbarButtonParams *button = new ZqTaskbarButtonParams();
        button->owner = taskbar;
        if (kind == PARAM_MISSING || states == nullptr) {
            ZqTaskbarButtonStateParams state;
            // A single state is named in refusals by the bare button name.
            if (taskbar_parse_button_state(taskbar, set, &state, QString::fromLocal8Bit(name)) < 0) {
                zu_register_error(0, "%s: taskbar_parse_button_state(%s) error.\n", fn, ZU_ShownValue(name).c_str());
                delete button;
                result = -1;
                break;
            }
            if (read_button_keys(set, name, button) < 0) {
                delete button;
                result = -1;
                break;
            }
            // A single state has an empty name, so a request can pick it only by the number 0 or
            // by an empty state text.
            button->states.append(state);
        } else {
            if (read_button_keys(set, name, button) < 0) {
                delete button;
                result = -1;
                break;
            }
            ItemList *state_names = param_keys(states);
            // A button with an empty states set also lets the log drop what was queued since the
            // mark.
            if (list_count(state_names) == 0) log_flush_to_queue_mark(mark);
            for (long s = 0; s < list_count(state_names); s++) {
                const char *state_name = (const char *)list_get(state_names, s);
                ParamSet *state_set = nullptr;
                if (parse_param(states, (char *)state_name, PARSE_ASSOC_VALUE, 1, &state_set) < 0 ||
                    state_set == nullptr) {
                    zu_register_error(0, "%s: parse_param(%s) error.\n", fn, ZU_ShownValue(state_name).c_str());
                    result = -1;
                    break;
                }
                // Example where text: "b1 states on->".
                if (refuse_unknown_field(state_set, {STATE_FIELDS},
                                         QString::fromLocal8Bit(name) + " states " +
                                             QString::fromLocal8Bit(state_name) + "->",
                                         "a taskbar button state's definition") < 0) {
                    result = -1;
                    break;
                }
                ZqTaskbarButtonStateParams state;
                if (taskbar_parse_button_state(taskbar, state_set, &state,
                                               QString::fromLocal8Bit(name) + " states " +
                                                   QString::fromLocal8Bit(state_name)) < 0) {
                    zu_register_error(0, "%s: taskbar_parse_button_state(%s) error.\n", fn, ZU_ShownValue(state_name).c_str());
                    result = -1;
                    break;
                }
                // The state's name is its key in states; the request of setStateIndex matches it
                // exactly.
                state.name = QString::fromLocal8Bit(state_name);
                button->states.append(state);
            }
            list_free(state_names, nullptr);
            // A break from the state loop leaves result at -1: the unfinished record is freed and
            // the outer loop ends too.
            if (result < 0) {
                delete button;
                break;
            }
            // A stable sort: states with equal order keep the order param_keys gave them.
            std::stable_sort(button->states.begin(), button->states.end(),
                             [](const ZqTaskbarButtonStateParams &a, const ZqTaskbarButtonStateParams &b) {
                                 return a.order < b.order;
                             });
            for (const ZqTaskbarButtonStateParams &state : button->states) {
                if (state.description.isEmpty()) continue;
                // Each described state adds a line: a state "grid" with show_not_symbol and
                // description "shown" adds "not grid - shown" after three spaces.
                button->description += "\n   ";
                if (state.show_not_symbol) button->description += "not ";
                button->description += state.label + " - " + state.description;
            }
        }
        QString key = QString::fromLocal8Bit(name);
        // A name listed twice keeps its last definition.
        if (ZqTaskbarButtonParams *old = p->buttons.value(key, nullptr)) {
            // The replaced record may still be on the bar, so it is retired rather than freed
            // here.
            p->buttons.remove(key);
            if (!p->retired.contains(old)) p->retired.append(old);
        }
        p->buttons.insert(key, button);
    }
    list_free(names, nullptr);
    param_free(pf);
    // Frees the retired records that the bar does not show; those still shown wait for the bar to
    // drop them.
    taskbar->releaseRetired();
    // On a refusal the buttons read before it stay in the name map, while definitions_text stays
    // empty.
    if (result < 0) return -1;
    p->definitions_text = QString::fromLocal8Bit(value);
    return 0;
}

char *taskbar_print_buttons_definitions(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    // Prints the text last accepted; empty after a clear or a refusal.
    return strdup(c(record_of(record)->definitions_text).constData());
}

int taskbar_parse_buttons(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *record, int, void *object)
{
    static const char *fn = "taskbar_parse_buttons";
    ZQTaskbar *taskbar = static_cast<ZQTaskbar *>(object);
    ZqTaskbar *p = record_of(record);
    p->buttons_text.clear();
    // The bar is emptied before parsing, so a refused list leaves only the buttons placed before
    // the refused line.
    empty_bar(taskbar);
    if (value == nullptr) return 0;

    ParamSet *pf = nullptr;
    if (param_parse_text(value, &pf) < 0 || pf == nullptr) {
        zu_register_error(0, "%s: ZQ_param_parse_text(%s) error.\n", fn, ZU_ShownValue(value).c_str());
        return -1;
    }
    ItemList *lines = nullptr;
    // Each line of the list is "name justification x y" with an optional starting state.
    if (parse_param(pf, (char *)"buttons", PARSE_LIST_COPY, 1, &lines) < 0 || lines == nullptr) {
        zu_register_error(0, "%s: parse_param(buttons) error.\n", fn);
        param_free(pf);
        return -1;
    }
    int result = 0;
    for (long i = 0; i < list_count(lines); i++) {
        const char *cline = (const char *)list_get(lines, i);
        QString line = QString::fromLocal8Bit(cline ? cline : "");
        QStringList words = line.split(QRegularExpression("[ \t\n]+"), Qt::SkipEmptyParts);
        // Words past the fifth are not read.
        if (words.size() < 4) {
            zu_register_error(0, "%s: Cannot parse '%s' from buttons: Need four or five fields\n", fn,
                              ZU_ShownValue(c(line).constData()).c_str());
            result = -1;
            break;
        }
        QString name = words.at(0).left(MAX_ROW_WORD);
        // A script's misspelt justification is refused, as a text item's
        // is: drawn, the button would sit at the lower left unsaid.
        const char *fault = ZU_ExactValuesOn() ? ZQViewport::justificationFault(c(words.at(1)).constData()) : nullptr;
        if (fault != nullptr) {
            zu_register_error(0, "%s: '%s' for the justification of button %s %s.\n", fn,
                              ZU_ShownValue(c(words.at(1)).constData()).c_str(),
                              ZU_ShownValue(c(name).constData()).c_str(), fault);
            result = -1;
            break;
        }
        QString justification = words.at(1).left(MAX_JUSTIFICATION);
        QString x = words.at(2).left(MAX_ROW_WORD);
        QString y = words.at(3).left(MAX_ROW_WORD);
        QString start = words.size() > 4 ? words.at(4).left(MAX_ROW_WORD) : QString();
        // x and y are checked as positions of a text item before anything is made.
        if (ZQViewport::checkPosition(c(x).constData(), true, fn) < 0 ||
            ZQViewport::checkPosition(c(y).constData(), false, fn) < 0) {
            result = -1;
            break;
        }
        // The name must be in the name map, so taskbar_buttons needs taskbar_buttons_definitions
        // set first.
        ZqTaskbarButtonParams *button = p->buttons.value(name, nullptr);
        if (button == nullptr) {
            zu_register_error(0, "%s: Cannot find taskbar buttons definition for '%s'\n", fn, ZU_ShownValue(c(name).constData()).c_str());
            result = -1;
            break;
        }
        ZqTaskbarButtonStateParams *state = nullptr;
        // setStateIndex also sets the button's current state; an empty start text gives state 0.
        if (!button->states.isEmpty() && taskbar->setStateIndex(name, start, nullptr, &state) < 0) {
            zu_register_error(0, "%s: %s: Starting value of %s outside of range of button states(%d).\n", fn,
                              ZU_ShownValue(c(name).constData()).c_str(),
                              ZU_ShownValue(c(start).constData()).c_str(), (int)button->states.size());
            result = -1;
            break;
        }
        // A button placed a second time moves to its new place.
        if (button->text != nullptr) {
            int at = p->bar.indexOf(button);
            if (at >= 0) p->bar[at] = nullptr;
            ZQViewportItem::destroyAs<ZQText>(button->text);
            button->text = nullptr;
        }
        ZQText *text = new ZQText(taskbar->viewport, " ", x, y, 0);
        text->hideItem();
        if (state != nullptr) show_state(text, state);
        // The button placed just before, whose text the new one is laid out relative to; a null
        // last slot gives no relative.
        ZQText *before = p->bar.isEmpty() ? nullptr : (p->bar.last() ? p->bar.last()->text : nullptr);
        ZQ_InProcessAddress relative(before);
        text->configure("justification", c(justification).constData(), (char *)nullptr);
        // The first button is placed by its own x and y only.
        if (before != nullptr) text->configure("relative", relative.text(), (char *)nullptr);
        text->configure("width", c(QString::number(button->width)).constData(), "height",
                        c(QString::number(button->height)).constData(), (char *)nullptr);
        if (taskbar->hasLayer()) text->setLayer(taskbar->getLayerName());
        button->text = text;
        // Nulls are dropped before the index is taken, so index is the button's place in bar.
        p->bar.removeAll(nullptr);
        button->index = p->bar.size();
        p->bar.append(button);
        // The callback receives the record, which reaches the taskbar through its owner.
        text->setTextCallback(taskbar_button_callback, button);
        if (state != nullptr) {
            // The starting state's actions run at placement, on a copy because those actions may
            // replace the definitions.
            ZqTaskbarButtonStateParams copy = *state;
            taskbar_execute_command(button, &copy, nullptr);
        }
    }
    p->bar.removeAll(nullptr);
    // Indices are renumbered once the list is final, since slots were set to null on the way.
    for (int i = 0; i < p->bar.size(); i++) p->bar.at(i)->index = i;
    list_free(lines, nullptr);
    param_free(pf);
    // A refusal keeps the buttons already placed but leaves buttons_text empty.
    if (result < 0) return -1;
    p->buttons_text = QString::fromLocal8Bit(value);
    return 0;
}

char *taskbar_print_buttons(ZU_ConfigureSpec *, ZU_ClientData, char *record, int, void *)
{
    return strdup(c(record_of(record)->buttons_text).constData());
}

int taskbar_parse_set_state(ZU_ConfigureSpec *, ZU_ClientData, char *value, char *, int, void *object)
{
    if (value == nullptr) return 0;
    // The request is "button:state"; a null value does nothing.
    return static_cast<ZQTaskbar *>(object)->setState(QString::fromLocal8Bit(value));
}

// A custom option pairs a parse function with a print function.
static ZU_CustomOption definitionsOption = {taskbar_parse_buttons_definitions, taskbar_print_buttons_definitions,
                                            nullptr};
static ZU_CustomOption buttonsOption = {taskbar_parse_buttons, taskbar_print_buttons, nullptr};
// There is no print function: the state request can be set but is not printed.
static ZU_CustomOption setStateOption = {taskbar_parse_set_state, nullptr, nullptr};

// Offsets into ZqTaskbar, the par record registered in init().
#define OFF(field) ((int)offsetof(ZqTaskbar, field))

// The colour is stored at its offset; the custom options have offset 0, as their functions reach
// the record through record_of.
ZU_ConfigureSpec ZQTaskbar::configSpecs[] = {
    {"color", "taskbar_background", nullptr, OFF(taskbar_background), ZU_CONFIGURE_NULL_OK, nullptr},
    {"custom", "taskbar_buttons_definitions", nullptr, 0, ZU_CONFIGURE_NULL_OK, &definitionsOption},
    {"custom", "taskbar_buttons", nullptr, 0, ZU_CONFIGURE_NULL_OK, &buttonsOption},
    {"custom", "taskbar_set_state", nullptr, 0, ZU_CONFIGURE_NULL_OK, &setStateOption},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------- item

ZQTaskbar::ZQTaskbar(ZQViewport *viewport) : ZQViewportItem(viewport, nullptr, "ZQTaskbar", 1), ZQConfigure()
{
    init();
}

ZQTaskbar::~ZQTaskbar()
{
    // A record may be in the map, among the retired and on the bar at once; each is collected
    // once, so it is freed once.
    QList<ZqTaskbarButtonParams *> all = par.buttons.values();
    for (ZqTaskbarButtonParams *b : par.retired)
        if (!all.contains(b)) all.append(b);
    for (ZqTaskbarButtonParams *b : par.bar)
        if (b != nullptr && !all.contains(b)) all.append(b);
    // The containers are emptied before the records are freed, so nothing walks freed records
    // afterwards.
    par.buttons.clear();
    par.retired.clear();
    par.bar.clear();
    for (ZqTaskbarButtonParams *b : all) delete_button(b);
    ZQViewportItem::destroyAs<ZQTextPopup>(par.popup);
    par.popup = nullptr;
}

int ZQTaskbar::init()
{
    par.popup = new ZQTextPopup(viewport);
    par.popup->setJustification("nw");
    par.hover_index = -1;
    // par is the record the settings write into, and this is the object the custom parse functions
    // receive.
    return setConfigureSpecs(configSpecs, (char *)&par, "ZQTaskbar", (void *)this, 1);
}

void ZQTaskbar::releaseRetired()
{
    // Walked from the end, since removeAt shifts the entries after it.
    for (int i = par.retired.size() - 1; i >= 0; i--) {
        ZqTaskbarButtonParams *b = par.retired.at(i);
        // A record still shown on the bar, or still defined, is kept.
        if (par.bar.contains(b) || par.buttons.values().contains(b)) continue;
        par.retired.removeAt(i);
        delete_button(b);
    }
}

void ZQTaskbar::setVisibility() {}

int ZQTaskbar::drawViewportItem(QPainter *painter)
{
    int drawn = 0;
    // drawn is 1 when any button's text was drawn.
    for (ZqTaskbarButtonParams *b : par.bar)
        if (b != nullptr && b->text != nullptr && b->text->drawViewportItem(painter)) drawn = 1;
    return drawn;
}

QList<ZQText *> ZQTaskbar::items(QMouseEvent *event)
{
    QList<ZQText *> hits;
    if (event == nullptr) return hits;
    for (ZqTaskbarButtonParams *b : par.bar)
        if (b != nullptr && b->text != nullptr && b->text->contains(event)) hits.prepend(b->text);
    return hits;
}

ZQText *ZQTaskbar::findClosest(QEvent *event)
{
    // Key presses carry no pointer position: they are over no button.
    QList<ZQText *> hits = items(ZQEvent::mouseEvent(event));
    return hits.isEmpty() ? nullptr : hits.first();
}

int ZQTaskbar::processEvent(int kind, QEvent *event)
{
    ZQText *text = findClosest(event);
    // A button under the pointer handles the event through its text, which calls
    // taskbar_button_callback.
    if (text != nullptr) return text->processEvent(kind, event);
    // Over no button the hover ends and 1 is returned.
    leaveHover();
    return 1;
}

void ZQTaskbar::leaveHover()
{
    // Nothing to undo when no button is hovered.
    if (par.hover_index < 0) return;
    par.popup->stopTimer();
    par.popup->hideItem();
    for (ZqTaskbarButtonParams *b : par.bar)
        if (b != nullptr && b->text != nullptr) b->text->par.highlighted = 0;
    par.hover_index = -1;
    setItemStale();
    if (viewport != nullptr) {
        viewport->setDefaultCursor();
        viewport->update();
    }
}

int ZQTaskbar::setStateIndex(QString button, QString state, ZqTaskbarButtonParams **button_out,
                             ZqTaskbarButtonStateParams **state_out)
{
    ZqTaskbarButtonParams *b = par.buttons.value(button, nullptr);
    if (b == nullptr) return -1;
    int index = -1;
    // A state is looked up by name first, then read as a number.
    for (int i = 0; i < b->states.size(); i++)
        if (b->states.at(i).name == state) {
            index = i;
            break;
        }
    if (index < 0) {
        // A state's number read as every whole number a script writes is:
        // "1.0" is 1, "010" is 10 and "0x2" is 2.
        long n = 0;
        // An empty state text keeps n at 0, the first state.
        if (!state.isEmpty()) {
            const QByteArray text = state.toLocal8Bit();
            if (ZU_ReadWhole(text.constData(), 0, (long)b->states.size() - 1, &n) != ZU_READ_OK) return -1;
        }
        // With no states, even 0 fails here.
        if (n < 0 || n >= b->states.size()) return -1;
        index = (int)n;
    }
    // Set before any action runs; setState(QString) puts the old value back when an action is
    // refused.
    b->current_state = index;
    if (button_out != nullptr) *button_out = b;
    // A pointer into the states list, good while that list is left unchanged.
    if (state_out != nullptr) *state_out = &b->states[index];
    return index;
}

int ZQTaskbar::setState(ZqTaskbarButtonParams *button, ZqTaskbarButtonStateParams *state, QMouseEvent *event)
{
    if (button == nullptr || state == nullptr) return 0;
    // The actions may replace the definitions or the bar: they run on a
    // copy of the state.
    ZqTaskbarButtonStateParams copy = *state;
    // The new state is shown before its actions run.
    if (button->text != nullptr) show_state(button->text, &copy);
    setItemStale();
    if (viewport != nullptr) viewport->update();
    return taskbar_execute_command(button, &copy, event);
}

int ZQTaskbar::setState(QString request)
{
    // Empty parts are kept: "b1:" asks for state "" (state 0), and "a:b:c" is refused.
    QStringList parts = request.split(':', Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        zu_register_error(0, "ZQTaskber::setState: request must have one ':' character\n");
        return -1;
    }
    if (!par.buttons.contains(parts.at(0))) {
        zu_register_error(0, "ZQTaskber::setState: Cannot find '%s' in buttons definitions\n",
                          ZU_ShownValue(c(parts.at(0)).constData()).c_str());
        return -1;
    }
    ZqTaskbarButtonParams *button = nullptr;
    ZqTaskbarButtonStateParams *state = nullptr;
    // Taken before setStateIndex changes it, so a refusal can restore it.
    const int before = par.buttons.value(parts.at(0))->current_state;
    if (setStateIndex(parts.at(0), parts.at(1), &button, &state) < 0) {
        zu_register_error(0, "ZQTaskber::setState: Cannot find '%s' in states list\n", ZU_ShownValue(c(parts.at(1)).constData()).c_str());
        return -1;
    }
    if (setState(button, state, nullptr) < 0) {
        // Refused: the button shows the state it had (what the actions set
        // on the owner is put back with the refused configure).
        if (par.buttons.value(parts.at(0)) == button && before >= 0 && before < button->states.size()) {
            button->current_state = before;
            ZqTaskbarButtonStateParams shown = button->states[before];
            if (button->text != nullptr) show_state(button->text, &shown);
        }
        zu_register_error(0, "ZQTaskber::setState: an action of '%s' failed\n", ZU_ShownValue(c(request).constData()).c_str());
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- input

int taskbar_button_callback(ZQText *text, int kind, QEvent *event, void *data)
{
    ZqTaskbarButtonParams *button = static_cast<ZqTaskbarButtonParams *>(data);
    // A button without states leaves the event unhandled (1).
    if (button == nullptr || button->states.isEmpty()) return 1;
    ZQTaskbar *taskbar = button->owner;
    ZqTaskbar *p = &taskbar->par;
    if (kind == ZQ_EVENT_MOUSEPRESS) {
        p->popup->stopTimer();
        // A press counts only on a highlighted button, that is, after the pointer has moved over
        // it.
        if (!text->par.highlighted) return 1;
        // States cycle: with three states, state 2 goes to 0.
        button->current_state = (button->current_state + 1) % button->states.size();
        taskbar->setState(button, &button->states[button->current_state], ZQEvent::mouseEvent(event));
        return 2;
    }
    if (kind == ZQ_EVENT_MOUSEMOVE) {
        // Already highlighted: the popup is not restarted on every move.
        if (text->par.highlighted) return 2;
        for (ZqTaskbarButtonParams *b : p->bar)
            if (b != nullptr && b->text != nullptr) b->text->par.highlighted = 0;
        p->popup->stopTimer();
        if (!button->description.isEmpty()) {
            // The popup goes under the lower left corner of the text's path box, or at (0, 0)
            // without a path.
            QRectF box = text->par.path != nullptr ? text->par.path->boundingRect() : QRectF();
            p->popup->setText(button->description);
            p->popup->setPosition(QPoint((int)box.x(), (int)(box.y() + box.height())));
            // The description hides again after 5 seconds.
            p->popup->setTimeout(5.0);
            p->popup->showItem();
        }
        text->par.highlighted = 1;
        // hover_index tells leaveHover that a button is hovered.
        p->hover_index = button->index;
        taskbar->setItemStale();
        if (taskbar->viewport != nullptr) taskbar->viewport->update();
        return 2;
    }
    return 1;
}

int taskbar_execute_command(ZqTaskbarButtonParams *button, ZqTaskbarButtonStateParams *state, QMouseEvent *event)
{
    // A button without an owner, or a missing state, runs nothing and succeeds.
    if (button == nullptr || state == nullptr || button->owner == nullptr) return 0;
    int result = 0;
    ZQTaskbar *owner = button->owner;
    // The lines are copied, since a configure they run may replace the state they come from.
    const QStringList actions = state->actions;
    for (const QString &line : actions) {
        QStringList words = line.split(QRegularExpression("[ \t\n]+"), Qt::SkipEmptyParts);
        QString verb, key, value;
        // Four or more words is the modifier form; words past the fourth are not read.
        if (words.size() >= 4) {
            // Without a mouse event (a state set by a request, or at placement) modifier lines are
            // skipped.
            if (event == nullptr || !words.at(0).startsWith("mod=")) continue;
            QString condition = words.at(0).mid(4);
            bool negate = condition.startsWith("not");
            if (negate) condition = condition.mid(3);
            // Only shift, after "not" or not, is a condition; any other is skipped.
            if (condition != "shift") continue;
            bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
            // Example: mod=shift with Shift held gives negate false and shift true, so the line
            // runs; mod=notshift with Shift held is skipped.
            if (negate == shift) continue;
            verb = words.at(1);
            key = words.at(2);
            value = words.at(3);
        } else if (words.size() == 3) {
            verb = words.at(0);
            key = words.at(1);
            value = words.at(2);
        } else {
            // Other word counts, "none" among them, do nothing.
            continue;
        }
        if (verb != "configure") continue;
        QByteArray k = c(key), v = c(value);
        // Every line runs even after an earlier one failed; the result is -1 if any failed.
        const int rc = owner->configure(k.constData(), v.constData(), (char *)nullptr);
        if (rc < 0) {
            zu_complain(0, "taskbar_execute_command: configure ( %s, %s ) failed.\n",
                        ZU_ShownValue(k.constData()).c_str(), ZU_ShownValue(v.constData()).c_str());
            result = -1;
        } else if (rc == ZU_CONFIGURE_UNKNOWN_KEYS) {
            // A key nothing has would otherwise do nothing, unsaid.
            const std::string shown_key = ZU_ShownValue(k.constData());
            zu_complain(0, "taskbar_execute_command: configure ( %s, %s ): no setting %s.\n", shown_key.c_str(),
                        ZU_ShownValue(v.constData()).c_str(), shown_key.c_str());
            result = -1;
        }
    }
    return result;
}

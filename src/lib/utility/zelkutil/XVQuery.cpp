// The query language over cached records (dotted paths, database
// expressions on the cached row texts with a compile cache per client),
// sorting and the events and origins views.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "XV.h"
#include "ZUConfigure.h"
#include "thread_slot.h"
#include "zuerror.h"

namespace {

// Copies a text with its NUL into the caller's value buffer, cut to fit it.
void put_text(void *value, const char *text)
{
    // Cut to XV_VALUE_SIZE - 1 bytes so the NUL always fits; a longer text is truncated, not
    // refused.
    size_t n = strlen(text);
    if (n >= XV_VALUE_SIZE) n = XV_VALUE_SIZE - 1;
    memcpy(value, text, n);
    static_cast<char *>(value)[n] = '\0';
}

// Type codes the query answers with: 1 a long, 2 a double, 3 a text. The pointer kinds 4, 5 and 6
// are chosen at the call sites below for an event, an origin and a magnitude. The bytes are copied
// with memcpy, so the caller's buffer needs no alignment for the value.
void put_long(int *type, void *value, long v)
{
    *type = 1;
    memcpy(value, &v, sizeof v);
}

void put_double(int *type, void *value, double v)
{
    *type = 2;
    memcpy(value, &v, sizeof v);
}

// The pointer itself is written into the buffer, not the record it points to, so the record stays
// in its table.
void put_pointer(int *type, void *value, int kind, const void *p)
{
    *type = kind;
    memcpy(value, &p, sizeof p);
}

// An empty text counts as all digits, so an empty index passes here; callers that need an index
// test for emptiness themselves.
bool all_digits(const std::string &s)
{
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number of digits only; -1 when it does not fit an int.
long to_number(const std::string &s)
{
    // Texts of more than 18 digits are refused without converting; any converted value above
    // 0x7fffffff also gives -1.
    if (s.size() > 18) return -1;
    long v = strtol(s.c_str(), nullptr, 10);
    return v > 0x7fffffffL ? -1 : v;
}

// Name and value pairs that plain_field searches. The tables are built anew for each record at
// each call, so they hold that record's current values.
struct LongField {
    const char *name;
    long v;
};
struct DoubleField {
    const char *name;
    double v;
};

// The plain fields of one level (its counts and numbers, and magtype): true
// when name is one of them, with *rc 0 and the value put, or *rc -1 when
// the query goes on below it; false when name is none of them.
template <size_t NL, size_t ND>
bool plain_field(const std::string &name, bool last, const LongField (&longs)[NL],
                 const DoubleField (&doubles)[ND], const char *magtype, int *type, void *value,
                 int *rc)
{
    *rc = -1;
    // A matching name is claimed even when it is not last (another element follows, or it has an
    // index). *rc then stays -1, so the caller fails the path instead of trying the name as
    // something else.
    for (auto &f : longs)
        if (name == f.name) {
            if (last) {
                put_long(type, value, f.v);
                *rc = 0;
            }
            return true;
        }
    for (auto &f : doubles)
        if (name == f.name) {
            if (last) {
                put_double(type, value, f.v);
                *rc = 0;
            }
            return true;
        }
    // magtype is the one text field shared by both levels, so it is answered as type 3.
    if (name == "magtype") {
        if (last) {
            *type = 3;
            put_text(value, magtype);
            *rc = 0;
        }
        return true;
    }
    return false;
}

}  // namespace

// ------------------------------------------------------------- parsing

int XVClient::parse_query_token(std::string &query, XVQueryToken &token)
{
    // Takes the first element off query and leaves the rest in it. Outside brackets a '.' ends a
    // plain element and a '[' starts the index, whose text at depth 1 may be split by '=' into key
    // and value. Example: "events[evid=5].origins[0]" gives name events, index_key evid and
    // index_val 5, and leaves "origins[0]". Nested brackets stay inside the value: "a[b[c]]" gives
    // value "b[c]". The result is 0, or -1 for an unclosed '[' or for text other than '.' after a
    // ']'.
    int depth = 0;
    long index_start = -1;
    bool had_bracket = false;
    for (size_t i = 0; i < query.size(); i++) {
        char c = query[i];
        if (depth == 0) {
            if (c == '.') {
                token.name = query.substr(0, i);
                query = query.substr(i + 1);
                return 0;
            }
            // The '[' is passed over by the continue, so depth is raised here once and not counted
            // again below.
            if (c == '[') {
                token.name = query.substr(0, i);
                index_start = (long)i + 1;
                depth = 1;
                had_bracket = true;
            }
            continue;
        }
        // Only an '=' directly inside the outer brackets splits key from value. A second one moves
        // the split again: "a[x=y=z]" gives key y and value z.
        if (depth == 1 && c == '=') {
            token.index_key = query.substr((size_t)index_start, i - (size_t)index_start);
            index_start = (long)i + 1;
        }
        if (c == '[')
            depth++;
        else if (c == ']')
            depth--;
        if (depth == 0) {
            token.index_val = query.substr((size_t)index_start, i - (size_t)index_start);
            // A ']' at the end empties query, so the next call gets an empty name, which ends
            // parse_query.
            if (i + 1 == query.size()) {
                query.clear();
                return 0;
            }
            if (query[i + 1] == '.') {
                query = query.substr(i + 2);
                return 0;
            }
            return -1;
        }
    }
    if (depth != 0) return -1;
    // Reached without a bracket only: the rest of the text is the last element's name, and an
    // empty query gives an empty name.
    if (!had_bracket) token.name = query;
    query.clear();
    return 0;
}

// Splits a whole path into elements, stopping at the first element with an empty name. Indexed
// elements must all come before plain ones: "events[0].origins[1].time" parses, but
// "evid.origins[0]" gives -1. On -1, tokens may still hold the elements read so far.
int XVClient::parse_query(std::string query, std::vector<XVQueryToken> &tokens)
{
    tokens.clear();
    std::string text = query;
    bool plain_seen = false;
    for (;;) {
        XVQueryToken token;
        if (parse_query_token(text, token) < 0) return -1;
        if (token.name.empty()) return 0;
        bool plain = token.index_val.empty();
        tokens.push_back(token);
        if (plain)
            plain_seen = true;
        else if (plain_seen)
            return -1;
    }
}

// ------------------------------------------------------------- path faults

namespace {

// Field lists quoted in faults. is_field takes an entry as a name only when it has no '[', '{',
// '(' or space, so the decorated entries are shown to the user but never matched.
const char EVENT_FIELDS[] = "norigins, recno_event, evid, prefor, order, pref_origin, pref_magnitude_origin, "
                            "pref_moment_origin, lddate_event, lddate_view, access_time, magnitude, magtype, "
                            "record_event, record_event{expression}, origins[...]";
const char ORIGIN_FIELDS[] = "nmagnitudes, nmoments, ndetections, nassociations, recno_origin, recno_origerr, orid, "
                             "pref_magnitude, pref_moment, preferred, lddate_origin, lddate_origin_view, time, "
                             "magnitude, magtype, record_origin, record_origerr (each also with {expression}), "
                             "magnitudes[...]";

bool is_field(const std::string &name, const char *fields)
{
    // The added trailing comma ends the last entry like the others, so find always finds a comma
    // here.
    std::string list = std::string(fields) + ",";
    for (size_t at = 0; at < list.size();) {
        size_t comma = list.find(',', at);
        std::string field = list.substr(at, comma - at);
        while (!field.empty() && field[0] == ' ') field.erase(0, 1);
        if (field == name && field.find_first_of("[{( ") == std::string::npos) return true;
        at = comma + 1;
    }
    return false;
}

}  // namespace

// Says in words why a path would fail, or returns an empty text when it would not. It repeats the
// checks of parse_query and of the valueOf functions element by element, without reading any
// record, so the fault can name the element. start is the level the path begins at. An expression
// is compiled on an empty row to test it and then freed, while one already in the compile cache is
// taken as good.
std::string XVClient::pathFault(const std::string &query, PathStart start)
{
    // A script's text in the fault, in quotes; a long one cut, as the
    // caller cuts the path it quotes before the fault.
    auto q = [](const std::string &text) { return "'" + ZU_ShownValue(text.c_str()) + "'"; };
    // The parse, element by element, so that the element at fault is named.
    std::vector<XVQueryToken> tokens;
    {
        std::string text = query;
        bool plain_seen = false;
        for (;;) {
            XVQueryToken token;
            const std::string before = text;
            if (parse_query_token(text, token) < 0)
                return q(before) + " does not parse (an unclosed '[', or text other than '.' after a ']')";
            if (token.name.empty()) break;
            if (!token.index_val.empty() && plain_seen)
                return "element '" + ZU_ShownValue(token.name.c_str()) +
                       "[...]' has an index after an element without one";
            if (token.index_val.empty()) plain_seen = true;
            tokens.push_back(token);
        }
    }
    if (tokens.empty()) return "the path is empty";
    size_t at = 0;
    // A path from the events table first selects one event, then goes on as a path from that
    // event.
    if (start == PATH_FROM_EVENTS) {
        const XVQueryToken &t = tokens[0];
        if (t.name != "events") return "it must begin with events[...], not " + q(t.name);
        if (t.index_val.empty() || !all_digits(t.index_val))
            return "events needs an index of digits: events[N], events[row=N] or events[evid=N]";
        if (!(t.index_key.empty() || t.index_key == "row" || t.index_key == "evid"))
            return "events has no index key " + q(t.index_key) + " (row, evid)";
        at = 1;
        start = PATH_FROM_EVENT;
    }
    // A field, or a row text with an expression: the last element, no index.
    auto leaf = [&](const XVQueryToken &t, bool last) -> std::string {
        if (!t.index_val.empty()) return "field " + q(t.name) + " takes no index";
        if (!last) return "field " + q(t.name) + " has nothing below it";
        return std::string();
    };
    auto expression = [&](const std::string &name, const char *table) -> std::string {
        // 7 is the length of "record_", so rest is what follows "record_<table>"; e.g.
        // "record_event{x}" on table event leaves "{x}".
        std::string rest = name.substr(7 + strlen(table));
        if (rest.empty() || rest == "{}") return std::string();
        if (rest.size() < 2 || rest.front() != '{' || rest.back() != '}')
            return q(name) + " must be record_" + table + " or record_" + table + "{expression}";
        const std::string expr = rest.substr(1, rest.size() - 2);
        // The key is the name without "record_", e.g. "event{x}", the same key the evaluator
        // caches under, so an expression compiled there is not compiled again.
        if (expressions_arr.find(name.substr(7)) != expressions_arr.end()) return std::string();
        DbCursor cursor;
        // An empty row is enough, since only the compile against the table's columns is tried.
        getDbCursor(table, "", &cursor);
        // The compile's own complaints go: the fault is said here.
        const long mark = log_queue_mark();
        DbExpression *compiled = nullptr;
        const int code = db_expr_compile(cursor, expr.c_str(), &compiled, 0);
        log_flush_to_queue_mark(mark);
        if (code < 0) return "expression " + q(expr) + " does not compile on table " + table;
        db_expr_free(compiled);
        return std::string();
    };
    // Each pass checks one element at the current level. origins moves the level down to an origin
    // and goes on, while a field or magnitudes ends the check.
    for (; at < tokens.size(); at++) {
        const XVQueryToken &t = tokens[at];
        const bool last = at + 1 == tokens.size();
        const std::string &v = t.index_val;
        if (start == PATH_FROM_EVENT) {
            if (is_field(t.name, EVENT_FIELDS)) return leaf(t, last);
            if (t.name.compare(0, 12, "record_event") == 0) {
                std::string fault = leaf(t, last);
                return fault.empty() ? expression(t.name, "event") : fault;
            }
            if (t.name != "origins") return "an event has no field " + q(t.name) + " (" + EVENT_FIELDS + ")";
            // pref_origin and prefor are named indexes and take no key. Any other index needs
            // digits with key row or orid, and an empty one passes because the evaluator reads it
            // as row 0.
            if (v != "pref_origin" && v != "prefor") {
                if (!all_digits(v))
                    return "origins needs an index of digits, pref_origin or prefor, not " + q(v);
                if (!(t.index_key.empty() || t.index_key == "row" || t.index_key == "orid"))
                    return "origins has no index key " + q(t.index_key) + " (row, orid)";
            }
            start = PATH_FROM_ORIGIN;
            continue;
        }
        if (is_field(t.name, ORIGIN_FIELDS)) return leaf(t, last);
        // The two prefixes differ before either ends, so at most one of them matches a name.
        for (const char *table : {"origin", "origerr"}) {
            const std::string prefix = std::string("record_") + table;
            if (t.name.compare(0, prefix.size(), prefix) == 0) {
                std::string fault = leaf(t, last);
                return fault.empty() ? expression(t.name, table) : fault;
            }
        }
        if (t.name != "magnitudes") return "an origin has no field " + q(t.name) + " (" + ORIGIN_FIELDS + ")";
        if (v.empty()) return "magnitudes needs an index: magnitudes[N] or magnitudes[pref_magnitude]";
        if (v != "pref_magnitude") {
            if (!all_digits(v)) return "magnitudes needs an index of digits or pref_magnitude, not " + q(v);
            if (!(t.index_key.empty() || t.index_key == "row"))
                return "magnitudes has no index key " + q(t.index_key) + " (row)";
        }
        // Matches valueOfOrigin, which answers magnitudes[...] only as the last element.
        if (!last) return "a magnitude has no fields: nothing may follow magnitudes[...]";
        return std::string();
    }
    return std::string();
}

// Linear scan in table order: a repeated evid gives its first index, and -1 means none matched.
// findEvid falls back to it, so the two lookups agree.
int XVClient::getEvid(Table<XVEvent> *events, long evid)
{
    for (size_t i = 0; i < events->size(); i++)
        if ((*events)[i].evid == evid) return (int)i;
    return -1;
}

// Linear scan giving the first match or -1; it serves prefor, orid= indexes and the origins views.
int XVClient::getOrid(Table<XVOrigin> *origins, long orid)
{
    for (size_t i = 0; i < origins->size(); i++)
        if ((*origins)[i].orid == orid) return (int)i;
    return -1;
}

// ------------------------------------------------------------- evaluation

int XVClient::getValue(Table<XVEvent> *events, std::string query, int *type, void *value)
{
    // The path is parsed anew at each call; a caller evaluating one path on many records can parse
    // once and pass the tokens.
    std::vector<XVQueryToken> tokens;
    if (parse_query(query, tokens) < 0) return -1;
    return getValue(events, std::move(tokens), type, value);
}

int XVClient::getValue(Table<XVEvent> *events, std::vector<XVQueryToken> tokens, int *type,
                       void *value)
{
    // With no view, events[evid=N] falls back to the linear scan.
    return valueOfEvents(events, nullptr, tokens, type, value);
}

int XVClient::getValue(XVEventsTab *view, std::string query, int *type, void *value)
{
    if (view == nullptr) return -1;
    std::vector<XVQueryToken> tokens;
    if (parse_query(query, tokens) < 0) return -1;
    return valueOfEvents(view->events, view, tokens, type, value);
}

// The value of a path on events; view (when given) is the view of these
// events, whose index finds an evid.
int XVClient::valueOfEvents(Table<XVEvent> *events, const XVEventsTab *view,
                            const std::vector<XVQueryToken> &tokens, int *type, void *value)
{
    // The first element must be events with a digit index. events[N] or events[row=N] is the Nth
    // record of the table, and events[evid=N] is the record with that evid. A path of that one
    // element answers with the event's pointer, kind 4.
    if (tokens.empty() || events == nullptr) return -1;
    const XVQueryToken &t = tokens[0];
    if (t.name != "events") return -1;
    if (t.index_val.empty() || !all_digits(t.index_val)) return -1;
    long n = to_number(t.index_val);
    if (n < 0) return -1;
    long index;
    if (t.index_key.empty() || t.index_key == "row") {
        if (n >= (long)events->size()) return -1;
        index = n;
    } else if (t.index_key == "evid") {
        // The view's index is used when there is one; findEvid itself scans when the view's table
        // changed after indexing.
        index = view ? view->findEvid(n) : getEvid(events, n);
        if (index < 0) return -1;
    } else {
        return -1;
    }
    XVEvent *event = &(*events)[(size_t)index];
    if (tokens.size() == 1) {
        put_pointer(type, value, 4, event);
        return 0;
    }
    return valueOfEvent(event, tokens, 1, type, value);
}

int XVClient::getValue(XVEvent *event, std::vector<XVQueryToken> tokens, int *type, void *value)
{
    return valueOfEvent(event, tokens, 0, type, value);
}

int XVClient::getValue(XVOrigin *origin, std::vector<XVQueryToken> tokens, int *type, void *value)
{
    return valueOfOrigin(origin, tokens, 0, type, value);
}

// Evaluates tokens from position at on one event. A field must be the last element. record_event
// gives the row text or an expression on it. origins[...] picks an origin and either hands the
// rest to valueOfOrigin or, when it is last, answers with the origin's pointer, kind 5. The result
// is 0 with *type and value set, or -1.
int XVClient::valueOfEvent(XVEvent *e, const std::vector<XVQueryToken> &tokens, size_t at,
                           int *type, void *value)
{
    if (at >= tokens.size()) return -1;
    const XVQueryToken &t = tokens[at];
    // An indexed element never counts as last, so a field given an index fails through
    // plain_field's -1.
    bool last = at + 1 == tokens.size() && t.index_val.empty();
    const std::string &name = t.name;
    // norigins is counted from the origins table, not stored.
    const LongField longs[] = {{"norigins", (long)e->origins.size()},
                               {"recno_event", e->recno_event},
                               {"evid", e->evid},
                               {"prefor", e->prefor},
                               {"order", e->order},
                               {"pref_origin", e->pref_origin},
                               {"pref_magnitude_origin", e->pref_magnitude_origin},
                               {"pref_moment_origin", e->pref_moment_origin}};
    const DoubleField doubles[] = {{"lddate_event", e->lddate_event},
                                   {"lddate_view", e->lddate_view},
                                   {"access_time", e->access_time},
                                   {"magnitude", e->magnitude}};
    int rc;
    if (plain_field(name, last, longs, doubles, e->magtype, type, value, &rc)) return rc;
    // A prefix match: record_event, record_event{} and record_event{expression} all go to
    // getValueDb, which tells them apart.
    if (name.compare(0, 12, "record_event") == 0) {
        if (!last) return -1;
        return getValueDb(e->record_event, name, type, value);
    }
    if (name != "origins") return -1;
    int row = -1;
    const std::string &v = t.index_val;
    // pref_origin is used as a row directly, while prefor is an orid looked up among the origins;
    // e.g. prefor 1234 found at row 2 gives row 2.
    if (!v.empty() && v == "pref_origin") {
        row = e->pref_origin;
    } else if (!v.empty() && v == "prefor") {
        row = getOrid(&e->origins, e->prefor);
        if (row < 0) return -1;
    } else {
        if (!all_digits(v)) return -1;
        // An empty index means row 0, so origins.time reads the first origin.
        long n = v.empty() ? 0 : to_number(v);
        if (n < 0) return -1;
        if (t.index_key.empty() || t.index_key == "row") {
            if (n >= (long)e->origins.size()) return -1;
            row = (int)n;
        } else if (t.index_key == "orid") {
            row = getOrid(&e->origins, n);
            if (row < 0) return -1;
        } else {
            return -1;
        }
    }
    // This catches a pref_origin outside the table, negative or too large.
    if (row < 0 || row >= (int)e->origins.size()) return -1;
    XVOrigin *origin = &e->origins[(size_t)row];
    if (at + 1 == tokens.size()) {
        put_pointer(type, value, 5, origin);
        return 0;
    }
    return valueOfOrigin(origin, tokens, at + 1, type, value);
}

// Evaluates tokens from position at on one origin: its plain fields, record_origin and
// record_origerr texts or expressions, or magnitudes[...]. The last of these answers with the
// magnitude's pointer, kind 6. The result is 0 or -1.
int XVClient::valueOfOrigin(XVOrigin *o, const std::vector<XVQueryToken> &tokens, size_t at,
                            int *type, void *value)
{
    if (at >= tokens.size()) return -1;
    const XVQueryToken &t = tokens[at];
    bool last = at + 1 == tokens.size() && t.index_val.empty();
    const std::string &name = t.name;
    // The four counts are the sizes of the origin's tables, not stored fields.
    const LongField longs[] = {{"nmagnitudes", (long)o->magnitudes.size()},
                             {"nmoments", (long)o->moments.size()},
                             {"ndetections", (long)o->detections.size()},
                             {"nassociations", (long)o->associations.size()},
                               {"recno_origin", o->recno_origin},
                               {"recno_origerr", o->recno_origerr},
                               {"orid", o->orid},
                               {"pref_magnitude", o->pref_magnitude},
                               {"pref_moment", o->pref_moment},
                               {"preferred", o->preferred}};
    const DoubleField doubles[] = {{"lddate_origin", o->lddate_origin},
                                   {"lddate_origin_view", o->lddate_origin_view},
                                   {"time", o->time},
                                   {"magnitude", o->magnitude}};
    int rc;
    if (plain_field(name, last, longs, doubles, o->magtype, type, value, &rc)) return rc;
    // Each prefix goes to its own row text: record_origin to the origin row, record_origerr to the
    // origerr row.
    if (name.compare(0, 13, "record_origin") == 0 && name.compare(0, 14, "record_origerr") != 0) {
        if (!last) return -1;
        return getValueDb(o->record_origin, name, type, value);
    }
    if (name.compare(0, 14, "record_origerr") == 0) {
        if (!last) return -1;
        return getValueDb(o->record_origerr, name, type, value);
    }
    if (name != "magnitudes") return -1;
    const std::string &v = t.index_val;
    if (v.empty()) return -1;
    int row;
    // pref_magnitude is taken as a row of magnitudes, unlike prefor at the event level, which is
    // an id.
    if (v == "pref_magnitude") {
        row = o->pref_magnitude;
    } else {
        if (!all_digits(v)) return -1;
        long n = to_number(v);
        if (n < 0) return -1;
        if (!(t.index_key.empty() || t.index_key == "row")) return -1;
        if (n >= (long)o->magnitudes.size()) return -1;
        row = (int)n;
    }
    if (row < 0 || row >= (int)o->magnitudes.size()) return -1;
    // A magnitude has no fields here, so magnitudes[...] must be the last element.
    if (at + 1 != tokens.size()) return -1;
    put_pointer(type, value, 6, &o->magnitudes[(size_t)row]);
    return 0;
}

// ------------------------------------------------------------- database expressions

int XVClient::getDbCursor(std::string type, const char *record, DbCursor *cursor)
{
    // Finds a cursor for table type and writes record into its scratch row, or an empty row when
    // record is null. Cursors of the record tables are kept in scratch_cursors by database and
    // table, so later calls skip db_locate. A cursor kept for another database is not reused. A
    // table not found is not kept and is looked up again at the next call. The result is always 0.
    DbCursor c;
    c.database = DB_INVALID;
    for (const ScratchCursor &known : scratch_cursors)
        if (known.database == db.database && known.type == type) {
            c = known.cursor;
            break;
        }
    if (c.database == DB_INVALID) {
        c = db_locate(db, NULL, type.c_str(), DB_ALL_NAME, DB_SCRATCH_NAME);
        // Only the tables of the cached records are kept (schema tables,
        // which a view of the same name never hides); other names, and
        // tables that were not found, are looked up (and reported) at every
        // call, as before.
        static const char *const record_tables[] = {"event", "origin", "origerr", "netmag", "mt",
                                                    "assoc", "arrival", "site", "detection"};
        bool record_table = false;
        for (const char *name : record_tables)
            if (type == name) record_table = true;
        if (record_table && c.database != DB_INVALID && c.table != DB_INVALID)
            scratch_cursors.push_back(ScratchCursor{type, db.database, c});
    }
    if (cursor) *cursor = c;
    // Written at every call, cached cursor or not, so the expression evaluated next sees this
    // record and not an earlier caller's.
    db_put_record(c, record ? record : "");
    return 0;
}

// Each of these wrappers fills only the cursors asked for (non-null) with the matching row text of
// its record; all return 0.
int XVClient::getDbCursor(XVEvent *event, DbCursor *dbevent)
{
    if (dbevent) getDbCursor("event", event->record_event, dbevent);
    return 0;
}

int XVClient::getDbCursor(XVOrigin *origin, DbCursor *dborigin, DbCursor *dborigerr)
{
    if (dborigin) getDbCursor("origin", origin->record_origin, dborigin);
    if (dborigerr) getDbCursor("origerr", origin->record_origerr, dborigerr);
    return 0;
}

int XVClient::getDbCursor(XVMagnitude *magnitude, DbCursor *dbnetmag)
{
    if (dbnetmag) getDbCursor("netmag", magnitude->record_netmag, dbnetmag);
    return 0;
}

int XVClient::getDbCursor(XVMoment *moment, DbCursor *dbmt)
{
    if (dbmt) getDbCursor("mt", moment->record_mt, dbmt);
    return 0;
}

int XVClient::getDbCursor(XVAssociation *association, DbCursor *dbassoc, DbCursor *dbarrival,
                          DbCursor *dbsite)
{
    if (dbassoc) getDbCursor("assoc", association->record_assoc, dbassoc);
    if (dbarrival) getDbCursor("arrival", association->record_arrival, dbarrival);
    if (dbsite) getDbCursor("site", association->record_site, dbsite);
    return 0;
}

int XVClient::getDbCursor(XVDetection *detection, DbCursor *dbdetection, DbCursor *dbsite)
{
    if (dbdetection) getDbCursor("detection", detection->record_detection, dbdetection);
    if (dbsite) getDbCursor("site", detection->record_site, dbsite);
    return 0;
}

// Compiles (when *expr_compiled is null), evaluates on the scratch row and
// converts the result; 0 or -1. A compiled expression of a failed call is
// freed and *expr_compiled set back to null.
static int getValueFromDbCursor(DbCursor db, std::string expr, DbExpression **expr_compiled,
                                int *dbtype_ret, int *type, void *value)
{
    // A failed compile or evaluation is answered with -1 alone: its
    // complaints go, and only this thread's.
    const long mark = log_queue_mark();
    // Only an expression compiled in this call is freed on failure; a cached one passed in is left
    // for its cache.
    bool compiled_here = false;
    if (*expr_compiled == nullptr) {
        // A non-negative compile result is the expression's type code, kept in *dbtype_ret for the
        // switch below and for the cache.
        int code = db_expr_compile(db, expr.c_str(), expr_compiled, 0);
        if (code < 0) {
            *expr_compiled = nullptr;
            log_flush_to_queue_mark(mark);
            return -1;
        }
        *dbtype_ret = code;
        compiled_here = true;
    }
    union {
        long l;
        double d;
        char *s;
    } result;
    // Zeroed so that no stray bits are left in the long whichever member the evaluation writes.
    result.l = 0;
    auto drop = [&]() {
        if (compiled_here) {
            db_expr_free(*expr_compiled);
            *expr_compiled = nullptr;
        }
        log_flush_to_queue_mark(mark);
        return -1;
    };
    if (db_expr_eval(db, *expr_compiled, 0, &result) < 0) return drop();
    // Codes 1, 2 and 5 are read as longs, 3 and 4 as doubles, and 6 as a text. Any other code
    // fails, and a fresh compile is freed.
    switch (*dbtype_ret) {
    case 1:
    case 2:
    case 5:
        put_long(type, value, result.l);
        return 0;
    case 3:
    case 4:
        put_double(type, value, result.d);
        return 0;
    case 6:
        *type = 3;
        put_text(value, result.s ? result.s : "");
        // The text is copied, cut to the value buffer, and then freed here.
        free(result.s);
        return 0;
    default:
        return drop();
    }
}

// Answers one record_<table> name for one table. -2 means the name is not of this table, so
// getValueDb tries the next one. The bare name or {} gives the row text as type 3, and
// {expression} is evaluated on the row. Compiled expressions are cached per client under the name
// without "record_" (record_origin{x} under origin{x}), with their type code. Only expressions
// that both compiled and evaluated are added.
int XVClient::processValueDb(const char *record, std::string table_name, std::string name,
                             int *type, void *value)
{
    std::string prefix = "record_" + table_name;
    // -2, not -1, so that the caller's loop can tell "not this table" from a failure.
    if (name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -2;
    if (name.size() == prefix.size()) {
        *type = 3;
        put_text(value, record);
        return 0;
    }
    std::string rest = name.substr(prefix.size());
    // rest has at least one character here, as name is longer than prefix.
    if (rest.front() != '{' || rest.back() != '}' || rest.size() < 2) return -1;
    std::string expr = rest.substr(1, rest.size() - 2);
    if (expr.empty()) {
        *type = 3;
        put_text(value, record);
        return 0;
    }
    DbCursor cursor;
    getDbCursor(table_name, record, &cursor);
    std::string key = name.substr(7);
    DbExpression *compiled = nullptr;
    int dbtype = 0;
    auto it = expressions_arr.find(key);
    bool cached = it != expressions_arr.end();
    if (cached) {
        compiled = it->second;
        dbtype = dbtype_arr.get(key);
    }
    // A failure on a cached expression leaves its cache entry in place; a failure on a fresh one
    // adds nothing.
    int ret = getValueFromDbCursor(cursor, expr, &compiled, &dbtype, type, value);
    if (ret >= 0 && !cached) {
        expressions_arr[key] = compiled;
        dbtype_arr[key] = dbtype;
    }
    return ret;
}

// Tries each table's prefix in turn until one claims the name; a name of no listed table gives -1.
// None of these prefixes begins another, so at most one table claims a name whatever the list
// order.
int XVClient::getValueDb(const char *record, std::string name, int *type, void *value)
{
    static const char *tables[] = {"event", "origin",    "origerr", "netmag", "mt",
                                   "site",  "assoc",     "detection", "arrival"};
    for (const char *table : tables) {
        int r = processValueDb(record, table, name, type, value);
        if (r != -2) return r;
    }
    return -1;
}

// ------------------------------------------------------------- sorting and views

namespace {

// Whether key a goes before key b: failed keys first, then ascending by
// value. Doubles that are not numbers go after all numbers and compare
// equal among themselves, so the order stays strict and weak.
bool key_less(const XVClient_sort_value &a, const XVClient_sort_value &b)
{
    // b is tested first, so two failed keys compare equal and a failed a goes before any good b.
    if (b.ret != 0) return false;
    if (a.ret != 0) return true;
    // Keys of different kinds (a path whose value is a number on some
    // records and a text on others) are kept apart by kind.
    if (a.type != b.type) return a.type < b.type;
    switch (a.type) {
    case 1: {
        if (b.type != 1) return false;
        long x, y;
        memcpy(&x, a.value, sizeof x);
        memcpy(&y, b.value, sizeof y);
        return x < y;
    }
    case 2: {
        if (b.type != 2) return false;
        double x, y;
        memcpy(&x, a.value, sizeof x);
        memcpy(&y, b.value, sizeof y);
        // A NaN never goes before anything, and any number goes before a NaN, so NaNs gather after
        // all numbers.
        if (isnan(x)) return false;
        if (isnan(y)) return true;
        return x < y;
    }
    case 3:
        if (b.type != 3) return false;
        return strcmp(a.value, b.value) < 0;  // both end by a NUL within 32 bytes
    default:
        // Pointer kinds and unknown codes compare equal, so a path ending at a record gives no
        // order.
        return false;
    }
}

template <class View>
void identity_maps(View *view, size_t n)
{
    // Row i shows record i in both maps.
    view->row_to_index_tab.clear();
    view->index_to_row_tab.clear();
    for (size_t i = 0; i < n; i++) {
        view->row_to_index_tab.push_back((int)i);
        view->index_to_row_tab.push_back((int)i);
    }
}

// An order that is not a permutation of the view's record indices (an
// index outside the view, one repeated or missing) is refused: the maps
// become the identity, so that every row shows one record and every record
// one row.
template <class View>
void set_maps(View *view, size_t n, Table<int> *order)
{
    // An order of another length is refused; a null table also gives n 0 here and so empty maps.
    if (order == nullptr || order->size() != n) {
        identity_maps(view, n);
        return;
    }
    // rows is the inverse permutation, built while checking: rows[i] is the row of record i, or -1
    // until seen. Example with n 3 and order {2,0,1}: rows becomes {1,2,0}, so record 0 shows at
    // row 1.
    std::vector<int> rows(n, -1);
    for (size_t r = 0; r < n; r++) {
        int i = (*order)[r];
        // rows[i] already set means record i was given twice, and with n entries that also means
        // another record is missing.
        if (i < 0 || (size_t)i >= n || rows[(size_t)i] >= 0) {
            identity_maps(view, n);
            return;
        }
        rows[(size_t)i] = (int)r;
    }
    view->row_to_index_tab = *order;
    view->index_to_row_tab.clear();
    for (size_t i = 0; i < n; i++) view->index_to_row_tab.push_back(rows[i]);
}

}  // namespace

// The view keeps its events in a table it shares ownership of, made from the client's events, with
// identity maps and an evid index into that table. indexed and indexed_size remember the table and
// size the index was built for, so findEvid can tell when events was later replaced or resized.
XVEventsTab::XVEventsTab(XVClient *client) : events(nullptr), row(-1), indexed(nullptr), indexed_size(0)
{
    events_shared = std::make_shared<Table<XVEvent> >(client->xv->vars.events);
    events = events_shared.get();
    identity_maps(this, events->size());
    evid_index.reserve(events->size());
    // emplace leaves an existing key alone, so a repeated evid keeps its first index, as getEvid's
    // scan would give.
    for (size_t i = 0; i < events->size(); i++) evid_index.emplace((*events)[i].evid, (int)i);
    indexed = events;
    indexed_size = events->size();
}

// Returns the index of evid in the view's table, or -1.
int XVEventsTab::findEvid(long evid) const
{
    if (events == nullptr) return -1;
    // A view whose table was replaced is searched the long way.
    if (events != indexed || events->size() != indexed_size) return XVClient::getEvid(events, evid);
    auto it = evid_index.find(evid);
    return it == evid_index.end() ? -1 : it->second;
}

XVOriginsTab::XVOriginsTab(Table<XVOrigin> *o) : origins(o), row(-1)
{
    // A null table leaves the maps as constructed; a later sort gives them size 0.
    if (origins) identity_maps(this, origins->size());
}

XVEventsTab *XVClient::getEventsTab()
{
    // A new view on each call; nothing here keeps or frees it.
    return new XVEventsTab(this);
}

template <class R>
Table<int> XVClient::sortRecords(Table<R> *records, std::string query, int reverse)
{
    // Returns record indices in sorted order, ready for the view maps. Each record's key is the
    // query evaluated on it. An empty table or a path that does not parse gives the identity
    // order. Failed keys sort first, or last when reverse is set.
    Table<int> result;
    size_t n = records ? records->size() : 0;
    for (size_t i = 0; i < n; i++) result.push_back((int)i);
    std::vector<XVQueryToken> tokens;
    if (n == 0 || parse_query(query, tokens) < 0) return result;
    std::vector<XVClient_sort_value> keys(n);
    // Aligned for the 8-byte values written at its start. In a slot, not a
    // thread_local array: a module loaded at run time gets its thread-local
    // block at each thread's first use, and the C library ends the process
    // when that allocation fails.
    struct Value {
        uint64_t words[XV_VALUE_SIZE / 8];
    };
    static basekit::ThreadSlot<Value> value_slot;
    uint64_t *buffer = value_slot.take().words;
    for (size_t i = 0; i < n; i++) {
        XVClient_sort_value &k = keys[i];
        int type = 0;
        // Zeroed before each record so a shorter value, such as a long in the first 8 bytes,
        // carries no bytes of the previous record. Only the first 32 bytes become the key.
        memset(buffer, 0, 32);
        if constexpr (std::is_same<R, XVEvent>::value)
            k.ret = valueOfEvent(&(*records)[i], tokens, 0, &type, buffer);
        else
            k.ret = valueOfOrigin(&(*records)[i], tokens, 0, &type, buffer);
        k.type = type;
        memcpy(k.value, buffer, 32);
        // A NUL is forced so key_less's strcmp stays within the key; texts therefore compare by
        // their first 31 characters.
        k.value[31] = '\0';
    }
    // std::sort is not stable: records with equal keys, including all failed and pointer keys, may
    // come in any order.
    std::sort(result.begin(), result.end(),
              [&](int a, int b) { return key_less(keys[(size_t)a], keys[(size_t)b]); });
    // Reversing the whole result also moves the failed keys, which then come last.
    if (reverse) std::reverse(result.begin(), result.end());
    return result;
}

Table<int> XVClient::sort(Table<XVEvent> *events, std::string query, int reverse)
{
    return sortRecords(events, query, reverse);
}

Table<int> XVClient::sort(Table<XVOrigin> *origins, std::string query, int reverse)
{
    return sortRecords(origins, query, reverse);
}

void XVClient::sort(XVEventsTab *view, std::string query, int reverse)
{
    // The order goes through set_maps, so an order that is not a permutation of the view's records
    // turns the maps into the identity.
    Table<int> order = sort(view->events, query, reverse);
    setEventsTabs(view, &order);
}

void XVClient::sort(XVOriginsTab *view, std::string query, int reverse)
{
    Table<int> order = sort(view->origins, query, reverse);
    setOriginsViewTabs(view, &order);
}

void XVClient::setEventsTabs(XVEventsTab *view, Table<int> *order)
{
    set_maps(view, view->events ? view->events->size() : 0, order);
}

void XVClient::setOriginsViewTabs(XVOriginsTab *view, Table<int> *order)
{
    set_maps(view, view->origins ? view->origins->size() : 0, order);
}

int XVClient::findEvidIndex(XVEventsTab *view, long evid)
{
    return view->findEvid(evid);
}

int XVClient::findEvidRow(XVEventsTab *view, long evid)
{
    int i = findEvidIndex(view, evid);
    // The maps are sized at construction or at the last sort; an index past them gives -1 rather
    // than a row.
    if (i < 0 || i >= (int)view->index_to_row_tab.size()) return -1;
    return view->index_to_row_tab[(size_t)i];
}

int XVClient::findOridIndex(XVOriginsTab *view, long orid)
{
    if (view->origins == nullptr) return -1;
    // Origins views have no evid-like index, so this is always the linear scan.
    return getOrid(view->origins, orid);
}

int XVClient::findOridRow(XVOriginsTab *view, long orid)
{
    int i = findOridIndex(view, orid);
    if (i < 0 || i >= (int)view->index_to_row_tab.size()) return -1;
    return view->index_to_row_tab[(size_t)i];
}

// Field values: reading cells of real (leniently written) rows, formatting
// values into their fixed-width fields, and the calls that read and write
// values and whole rows.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "tabdb_internal.h"
#include "tabdb_mend.h"
#include "thread_slot.h"

namespace tabdb {

// ------------------------------------------------------------------ dates

namespace {

long days_from_civil(long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void civil_from_days(long z, long *y, unsigned *m, unsigned *d)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<long>(yoe) + era * 400 + (*m <= 2);
}

// Reads n digits at p (advancing it); false when there are not n digits.
bool digits(const char *&p, const char *end, int n, long *out)
{
    long v = 0;
    for (int i = 0; i < n; i++) {
        if (p >= end || *p < '0' || *p > '9') return false;
        v = v * 10 + (*p++ - '0');
    }
    *out = v;
    return true;
}

} // namespace

long yearday_of(double epoch)
{
    // A time a row or key may hold (up to 64 digits) is far outside any
    // calendar: the day is kept within some three billion years, where the
    // cast to a long and the year times 1000 are defined.
    const double limit = 1099511627776.0; // 2^40 days
    double day = std::floor(epoch / 86400.0);
    if (!(day >= -limit)) day = -limit;
    if (day > limit) day = limit;
    long days = static_cast<long>(day);
    long y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    return y * 1000 + (days - days_from_civil(y, 1, 1) + 1);
}

double epoch_of_yearday(long yd)
{
    long y = yd / 1000, doy = yd % 1000;
    return static_cast<double>(days_from_civil(y, 1, 1) + doy - 1) * 86400.0;
}

// Dates as real files write them in time fields: "2011/01/31",
// "2014-03-03T110706", "2011-03-11 05:46:24.5", and whatever the platform's
// time parser reads.
bool parse_time_text(const char *text, size_t n, double *out)
{
    std::string s = trim_copy(text, n);
    const char *p = s.c_str(), *end = p + s.size();
    long y, mo, d, h = 0, mi = 0;
    double sec = 0;
    if (digits(p, end, 4, &y) && p < end && (*p == '-' || *p == '/')) {
        char sep = *p++;
        if (digits(p, end, 2, &mo) && p < end && *p == sep && (++p, digits(p, end, 2, &d)) && mo >= 1 && mo <= 12 &&
            d >= 1 && d <= 31) {
            bool ok = true;
            if (p < end && (*p == 'T' || *p == ' ')) {
                p++;
                if (!digits(p, end, 2, &h)) ok = false;
                if (ok && p < end && *p == ':') p++;
                if (ok && !digits(p, end, 2, &mi)) ok = false;
                if (ok && p < end && *p == ':') p++;
                if (ok && p < end && *p >= '0' && *p <= '9') {
                    char *e = nullptr;
                    sec = text_to_double(p, &e);
                    p = e;
                }
            }
            if (ok && p < end && *p == 'Z') p++;
            if (ok && p == end && h < 24 && mi < 60 && sec < 61) {
                *out = static_cast<double>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) * 86400.0 +
                       static_cast<double>(h * 3600 + mi * 60) + sec;
                return true;
            }
        }
    }
    return time_parse_zone(s.c_str(), out) == 0;
}

// ------------------------------------------------------------------ cells

int field_value_type(const FieldDef &f)
{
    switch (f.type) {
    case F_STRING: return DB_TYPE_STRING;
    case F_INTEGER: return DB_TYPE_INTEGER;
    case F_REAL: return DB_TYPE_REAL;
    case F_TIME: return DB_TYPE_TIME;
    case F_YEARDAY: return DB_TYPE_YEARDAY;
    case F_ADDRESS: return DB_TYPE_ADDRESS;
    }
    return DB_TYPE_STRING;
}

namespace {

const char *row_name(long record, char *buf, size_t n)
{
    if (record == DB_SCRATCH_RECORD) snprintf(buf, n, "the scratch record");
    else if (record == DB_NULL_RECORD) snprintf(buf, n, "the null record");
    else snprintf(buf, n, "row %ld", record);
    return buf;
}

bool parse_number(const char *p, const char *end, bool integer, long *li, double *d)
{
    if (p < end && *p == '+') p++;
    if (integer) {
        auto r = std::from_chars(p, end, *li);
        if (r.ec == std::errc() && r.ptr == end) return true;
        // Integers written as reals ("1.0") read when they are whole.
        double x;
        auto r2 = std::from_chars(p, end, x);
        if (r2.ec == std::errc() && r2.ptr == end && std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9e18) {
            *li = static_cast<long>(x);
            return true;
        }
        return false;
    }
    auto r = std::from_chars(p, end, *d);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(*d);
}

} // namespace

const char *cell_text(const Table &t, long record, const FieldDef &f, const char *caller)
{
    if (record >= 0) {
        if (record >= t.count) {
            if (caller) err(0, "%s: row %ld of table %s does not exist (%ld rows)\n", caller, record, t.def->name.c_str(), t.count);
            return nullptr;
        }
        // Rows of a file are read from a copy that the file did not change under.
        const char *row = t.memory ? t.row(record) : table_stable_row(t, record, caller);
        if (!row) return nullptr;
        const size_t len = static_cast<size_t>(t.def->length);
        // A row at its fixed place also needs the line end before it in its
        // place (the copy holds that byte too).
        const bool bad = t.memory ? !t.row_ok(record)
                                  : ((record < t.ragged_from && !t.placed(record, row[-1], row[len])) ||
                                     !record_text_ok(row, len) || row[len] != '\n');
        if (bad) {
            if (caller) {
                // Why, in the words of what a reader of the file would see.
                std::string why;
                size_t line = len + 1, chars = len;
                // A line written with a carriage return before its newline
                // (a text of another system) is named so: its length alone
                // does not show why.
                bool cr = false;
                if (!t.memory && record >= t.ragged_from) {
                    const size_t i = static_cast<size_t>(record - t.ragged_from);
                    const size_t end = t.starts[i + 1];
                    line = end - t.starts[i];
                    chars = line > 0 && t.buf[end - 1] == '\n' ? line - 1 : line;
                    cr = chars < line && chars > 0 && t.buf[end - 2] == '\r';
                }
                const size_t upto = std::min(line, len);
                size_t zeros = 0, text = upto;
                if (text > 0 && line <= len && row[text - 1] == '\n') text--;
                for (size_t k = 0; k < text; k++) zeros += row[k] == '\0';
                const void *nl = memchr(row, '\n', upto);
                char buf[160];
                if (zeros == text && text > 0)
                    snprintf(buf, sizeof buf, "its %zu bytes are zeros, as a power cut leaves a row whose data never reached the disk", text);
                else if (zeros == 1)
                    snprintf(buf, sizeof buf, "one of its bytes is zero");
                else if (zeros > 0)
                    snprintf(buf, sizeof buf, "%zu of its bytes are zeros", zeros);
                else if (line != len + 1)
                    snprintf(buf, sizeof buf, "a line of %zu characters%s", chars,
                             cr ? " that ends in a carriage return" : "");
                else if (nl)
                    snprintf(buf, sizeof buf, "a line break at character %zu", static_cast<size_t>(static_cast<const char *>(nl) - row) + 1);
                else
                    snprintf(buf, sizeof buf, "its line does not end where a record ends");
                why = buf;
                err(0, "%s: row %ld of table %s is malformed: not a record of %ld characters (%s)\n", caller, record,
                    t.def->name.c_str(), t.def->length, why.c_str());
            }
            return nullptr;
        }
        return row + f.offset;
    }
    if (record == DB_SCRATCH_RECORD) return t.scratch.data() + f.offset;
    if (record == DB_NULL_RECORD) return t.def->null_record.data() + f.offset;
    if (caller) err(0, "%s: the cursor of table %s addresses no record (%ld)\n", caller, t.def->name.c_str(), record);
    return nullptr;
}

bool parse_cell(const Table &t, long record, const FieldDef &f, const char *text, Value *v, const char *caller)
{
    v->type = field_value_type(f);
    v->null = false;
    const char *p = text, *end = text + f.width;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\0')) p++;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\0')) end--;
    if (f.type == F_STRING) {
        v->s.assign(p, static_cast<size_t>(end - p));
        v->null = v->s == trim_copy(f.null_text.data(), f.null_text.size());
        return true;
    }
    if (p == end || (end - p == 1 && *p == '-')) {
        // A blank or "-" number is the null value.
        v->i = f.null_long;
        v->d = f.null_double;
        v->null = true;
        return true;
    }
    bool ok;
    if (f.type == F_ADDRESS) {
        if (!t.memory) {
            if (caller) err(0, "%s: field %s of table %s holds an address, which only tables in memory keep\n", caller,
                f.name.c_str(), t.def->name.c_str());
            return false;
        }
        ok = false;
        if (end - p == 1 && *p == '0') {
            v->i = 0;
            ok = true;
        } else if (end - p > 2 && p[0] == '0' && p[1] == 'x') {
            unsigned long u = 0;
            auto r = std::from_chars(p + 2, end, u, 16);
            ok = r.ec == std::errc() && r.ptr == end;
            v->i = static_cast<long>(u);
        }
        v->null = ok && v->i == 0;
    } else if (f.type == F_INTEGER || f.type == F_YEARDAY) {
        ok = parse_number(p, end, true, &v->i, &v->d);
        v->d = static_cast<double>(v->i);
        v->null = ok && v->i == f.null_long;
    } else {
        ok = parse_number(p, end, false, &v->i, &v->d);
        if (!ok && f.type == F_TIME) ok = parse_time_text(p, static_cast<size_t>(end - p), &v->d);
        v->null = ok && v->d == f.null_double;
    }
    if (!ok && caller) {
        char rn[48];
        err(0, "%s: table %s, %s, field %s: '%s' is not %s\n", caller, t.def->name.c_str(),
            row_name(record, rn, sizeof rn), f.name.c_str(), std::string(p, static_cast<size_t>(end - p)).c_str(),
            f.type == F_TIME ? "a time" : f.type == F_ADDRESS ? "an address" : "a number");
    }
    return ok;
}

bool quick_number(const Table &t, long record, const FieldDef &f, const char *text, double *d, bool *null)
{
    const char *p = text, *end = text + f.width;
    while (p < end && *p == ' ') p++;
    while (end > p && end[-1] == ' ') end--;
    if (p == end || (end - p == 1 && *p == '-')) {
        *d = f.type == F_INTEGER || f.type == F_YEARDAY ? static_cast<double>(f.null_long) : f.null_double;
        *null = true;
        return true;
    }
    long li;
    if ((f.type == F_INTEGER || f.type == F_YEARDAY) && *p != '+') {
        auto r = std::from_chars(p, end, li);
        if (r.ec == std::errc() && r.ptr == end) {
            *d = static_cast<double>(li);
            *null = li == f.null_long;
            return true;
        }
    }
    // Everything else (reals, signs, dates, tabs, malformed text) the long way.
    Value v;
    if (!parse_cell(t, record, f, text, &v, nullptr)) return false;
    *d = v.num();
    *null = v.null;
    return true;
}

bool format_cell(const TableDef &td, const FieldDef &f, const Value &v, char *out, const char *caller)
{
    const size_t w = static_cast<size_t>(f.width);
    char buf[96];
    int n = 0;
    switch (f.type) {
    case F_STRING: {
        const std::string &s = v.s;
        if (s.find_first_of("\n\r") != std::string::npos) {
            err(0, "%s: the text for field %s of table %s holds a line break\n", caller, f.name.c_str(), td.name.c_str());
            return false;
        }
        // An empty text would leave a blank field, which readers take for a
        // missing one: it is written as the null value.
        if (v.null || trim_copy(s.data(), s.size()).empty()) {
            memcpy(out, f.null_text.data(), w);
            return true;
        }
        memset(out, ' ', w);
        memcpy(out, s.data(), std::min(w, s.size()));
        return true;
    }
    case F_INTEGER:
    case F_YEARDAY: {
        // Written by hand: this is on the path of every pattern a search fills.
        long x = v.null ? f.null_long : v.i;
        unsigned long u = x < 0 ? 0UL - static_cast<unsigned long>(x) : static_cast<unsigned long>(x);
        char digits[24];
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (x < 0) digits[k++] = '-';
        if (static_cast<size_t>(k) > w) {
            n = k;
            break;
        }
        memset(buf, ' ', w - static_cast<size_t>(k));
        for (int i = 0; i < k; i++) buf[w - 1 - static_cast<size_t>(i)] = digits[i];
        n = static_cast<int>(w);
        break;
    }
    case F_ADDRESS:
        if (v.i == 0) n = snprintf(buf, sizeof buf, "%*s", f.width, "0");
        else n = snprintf(buf, sizeof buf, "%*s", f.width, ("0x" + [&] {
                             char h[32];
                             snprintf(h, sizeof h, "%lx", static_cast<unsigned long>(v.i));
                             return std::string(h);
                         }()).c_str());
        break;
    case F_REAL:
    case F_TIME: {
        double d = v.null ? f.null_double : v.num();
        if (!std::isfinite(d)) {
            err(0, "%s: field %s of table %s cannot hold %g\n", caller, f.name.c_str(), td.name.c_str(), d);
            return false;
        }
        // Too wide: drop decimals rather than fail, as long as the integer
        // part fits. std::to_chars writes the digits printf's "%.*f" and
        // "%.*e" write in the C locale, whatever the process locale, and
        // faster: this is on the path of every row written.
        const std::chars_format form = f.exponent ? std::chars_format::scientific : std::chars_format::fixed;
        for (int prec = f.precision; prec >= 0; prec--) {
            std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d, form, prec);
            n = r.ec == std::errc() ? static_cast<int>(r.ptr - buf) : -1;
            if (n >= 0 && static_cast<size_t>(n) <= w) {
                // Right-justified in the field, as "%*" pads.
                memmove(buf + (w - static_cast<size_t>(n)), buf, static_cast<size_t>(n));
                memset(buf, ' ', w - static_cast<size_t>(n));
                n = static_cast<int>(w);
                break;
            }
        }
        break;
    }
    }
    if (n < 0 || static_cast<size_t>(n) > w) {
        err(0, "%s: the value for field %s of table %s does not fit its %d characters\n", caller, f.name.c_str(),
            td.name.c_str(), f.width);
        return false;
    }
    memcpy(out, buf, w);
    return true;
}

// Reads a field's value with the tables locked.
bool read_cell_value(const RelRef &r, long record, const FieldRef &f, Value *v, const char *caller)
{
    if (f.bundle) {
        const Relation &g = *r.view;
        std::shared_lock<std::shared_mutex> vl(g.lock);
        if (record < 0 || static_cast<size_t>(record) + 1 >= g.starts.size()) {
            err(0, "%s: row %ld of the grouped view does not exist\n", caller, record);
            return false;
        }
        DbCursor b = cursor_for(g.source, g.starts[static_cast<size_t>(record)]);
        b.field = g.starts[static_cast<size_t>(record) + 1];
        v->type = DB_TYPE_CURSOR;
        v->i = b.record;
        v->d = static_cast<double>(b.field);
        v->s.assign(reinterpret_cast<const char *>(&b), sizeof b);
        return true;
    }
    BaseRow br;
    if (!base_row(r, record, f, &br, caller)) return false;
    const Table &t = *r.db->tables[static_cast<size_t>(br.table)];
    const char *text = cell_text(t, br.record, *f.def, caller);
    return text && parse_cell(t, br.record, *f.def, text, v, caller);
}

bool read_value(const RelRef &r, long record, const FieldRef &f, Value *v, const char *caller)
{
    std::vector<int> tables;
    relation_tables(r, &tables);
    for (int pass = 0; pass < 2; pass++) {
        TableLocks locks;
        if (!locks.acquire(r.db, tables, pass > 0, caller, record >= 0)) return false;
        long mark = log_queue_mark();
        if (read_cell_value(r, record, f, v, caller)) return true;
        if (pass == 0) log_flush_to_queue_mark(mark); // try once more after following the files
    }
    return false;
}

} // namespace tabdb

using namespace tabdb;

namespace {

struct Target {
    std::shared_ptr<Database> db;
    RelRef rel;
};

bool target_of(const DbCursor &c, Target *t, const char *caller)
{
    t->db = db_of(c, caller);
    return t->db && relation_of(t->db, c, &t->rel, caller);
}

// The target of a call that takes a list of fields after its reserved
// argument, which must be NULL: a caller that forgot it passed a field's
// name there.
bool list_target_of(const DbCursor &c, const void *reserved, Target *t, const char *caller)
{
    if (reserved) {
        err(0, "%s: the second argument must be NULL\n", caller);
        return false;
    }
    return target_of(c, t, caller);
}

struct Request {
    std::string name;
    FieldRef f;
    void *addr = nullptr;
    Value v;
};

// Every record a cursor reads exists in the tables it names, or a refresh
// is due: true when all are present.
bool rows_present(const Target &tg, long record, const std::vector<Request> &reqs)
{
    for (const Request &q : reqs) {
        if (q.f.bundle) continue;
        BaseRow br;
        long mark = log_queue_mark();
        bool ok = base_row(tg.rel, record, q.f, &br, "");
        log_flush_to_queue_mark(mark);
        if (!ok) return true; // reported when read
        const Table &t = *tg.db->tables[static_cast<size_t>(br.table)];
        if (br.record >= t.count) return false;
    }
    return true;
}

// Collects name/address pairs; values are filled later.
bool collect_names(const Target &tg, va_list ap, std::vector<Request> *reqs, const char *caller)
{
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        Request q;
        q.name = name;
        q.addr = va_arg(ap, void *);
        if (!field_resolve(tg.rel, q.name, &q.f)) {
            err(0, "%s: no field %s in table %s\n", caller, name, relation_name(tg.rel).c_str());
            return false;
        }
        if (!q.addr) {
            err(0, "%s: no address for field %s\n", caller, name);
            return false;
        }
        reqs->push_back(q);
    }
    return true;
}

void store_value(const Request &q)
{
    switch (q.v.type) {
    case DB_TYPE_STRING: {
        memcpy(q.addr, q.v.s.data(), q.v.s.size());
        static_cast<char *>(q.addr)[q.v.s.size()] = '\0';
        break;
    }
    case DB_TYPE_INTEGER:
    case DB_TYPE_YEARDAY:
        *static_cast<long *>(q.addr) = q.v.i;
        break;
    case DB_TYPE_REAL:
    case DB_TYPE_TIME:
        *static_cast<double *>(q.addr) = q.v.d;
        break;
    case DB_TYPE_ADDRESS:
        *static_cast<void **>(q.addr) = reinterpret_cast<void *>(q.v.i);
        break;
    case DB_TYPE_CURSOR:
        memcpy(q.addr, q.v.s.data(), sizeof(DbCursor));
        break;
    default:
        break;
    }
}

// Takes a value for a field from the argument list, by the field's type.
bool take_value(const FieldRef &f, va_list ap, Value *v, const char *name, const char *caller)
{
    if (f.bundle) {
        err(0, "%s: field %s cannot be written\n", caller, name);
        return false;
    }
    v->type = field_value_type(*f.def);
    switch (f.def->type) {
    case F_STRING: {
        const char *s = va_arg(ap, const char *);
        v->null = s == nullptr;
        v->s = s ? s : "";
        break;
    }
    case F_INTEGER:
    case F_YEARDAY:
        v->i = va_arg(ap, long);
        break;
    case F_REAL:
    case F_TIME:
        v->d = va_arg(ap, double);
        break;
    case F_ADDRESS:
        v->i = reinterpret_cast<long>(va_arg(ap, void *));
        break;
    }
    return true;
}

// The rows a table must hold for record rec to be among them. A record
// number at the very top of the range asks for more rows than any table
// has, without overflowing; the row look-up then reports it missing.
long rows_through(long rec)
{
    return rec < LONG_MAX ? rec + 1 : LONG_MAX;
}

struct Write {
    FieldRef f;
    Value v;
};

// A value formatted for its record.
struct Cell {
    int table;
    long rec;
    const FieldDef *def;
    std::string text;
    bool done;
};

// The lists of db_put_values, kept by the thread from call to call:
// filling a scratch record before each look-up allocates nothing. Reached
// through a call that is not inlined, so that the thread's copy is looked
// up once per call rather than at every use.
struct PutLists {
    std::vector<Write> writes;
    std::vector<Cell> cells;
    // the field last resolved in a table (schemas live as long as the process)
    const Schema *schema = nullptr;
    int table = -1;
    std::string name;
    FieldRef field;
};

__attribute__((noinline)) PutLists &put_lists()
{
    // A slot, not a thread_local object: noting its destructor at the
    // thread's first use allocates, and a failure there ends the process.
    static basekit::ThreadSlot<PutLists> lists;
    return lists.take();
}

// The text of row rec of a file table, read under its lock; a row seen out
// of its place is read again once the rows were found again.
bool row_text(Table &t, long rec, std::string *row, const char *caller)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        if (!table_lock_shared(t, rows_through(rec), false, caller)) return false;
        // Let go however the copy ends (it may run out of memory).
        std::shared_lock<TableLock> held(t.lock, std::adopt_lock);
        const long mark = log_queue_mark();
        const char *text = cell_text(t, rec, t.def->fields[0], caller);
        if (text) row->assign(text, static_cast<size_t>(t.def->length));
        const bool again = !text && attempt == 0 && t.misplaced_seen();
        held.unlock();
        if (text) return true;
        if (!again) return false;
        log_flush_to_queue_mark(mark);
    }
    return false;
}

// Applies the writes to the cursor's record: the scratch record of the
// tables involved, or their rows.
bool apply_writes(const Target &tg, long record, const std::vector<Write> &writes, const char *caller)
{
    // Format every value first, so that a value that does not fit leaves
    // the record as it was.
    std::vector<Cell> &cells = put_lists().cells;
    cells.clear();
    for (const Write &w : writes) {
        BaseRow br;
        if (!base_row(tg.rel, record, w.f, &br, caller)) return false;
        if (br.record == DB_NULL_RECORD) {
            err(0, "%s: the null record of table %s cannot be written\n", caller,
                tg.db->schema->tables[static_cast<size_t>(br.table)].name.c_str());
            return false;
        }
        cells.push_back(Cell{br.table, br.record, w.f.def, std::string(static_cast<size_t>(w.f.def->width), ' '), false});
        if (!format_cell(tg.db->schema->tables[static_cast<size_t>(br.table)], *w.f.def, w.v, &cells.back().text[0], caller))
            return false;
    }
    // One row at a time: the current text, changed, written back.
    for (size_t i = 0; i < cells.size(); i++) {
        if (cells[i].done) continue;
        Table &t = *tg.db->tables[static_cast<size_t>(cells[i].table)];
        const long rec = cells[i].rec;
        if (rec == DB_SCRATCH_RECORD) {
            std::unique_lock<TableLock> x(t.lock);
            for (size_t j = i; j < cells.size(); j++)
                if (!cells[j].done && cells[j].table == cells[i].table && cells[j].rec == rec) {
                    memcpy(&t.scratch[static_cast<size_t>(cells[j].def->offset)], cells[j].text.data(), cells[j].text.size());
                    cells[j].done = true;
                }
            continue;
        }
        std::string row;
        if (!row_text(t, rec, &row, caller)) return false;
        for (size_t j = i; j < cells.size(); j++)
            if (!cells[j].done && cells[j].table == cells[i].table && cells[j].rec == rec) {
                memcpy(&row[static_cast<size_t>(cells[j].def->offset)], cells[j].text.data(), cells[j].text.size());
                cells[j].done = true;
            }
        if (!table_write_row(t, rec, row.data(), caller)) return false;
    }
    return true;
}

bool parse_writes(const Target &tg, va_list ap, std::vector<Write> *writes, const char *caller)
{
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        Write w;
        // A pattern is mostly filled with the same field again and again: the
        // thread remembers the last field of a table it resolved.
        PutLists &pl = put_lists();
        const bool base = !tg.rel.is_view();
        if (base && pl.schema == tg.db->schema.get() && pl.table == tg.rel.table && pl.name == name) {
            w.f = pl.field;
        } else {
            if (!field_resolve(tg.rel, name, &w.f)) {
                err(0, "%s: no field %s in table %s\n", caller, name, relation_name(tg.rel).c_str());
                return false;
            }
            if (base) {
                pl.schema = tg.db->schema.get();
                pl.table = tg.rel.table;
                pl.name = name;
                pl.field = w.f;
            }
        }
        if (!take_value(w.f, ap, &w.v, name, caller)) return false;
        if (w.f.def->type == F_ADDRESS && !tg.db->temporary) {
            err(0, "%s: field %s holds an address, which only tables in memory keep\n", caller, name);
            return false;
        }
        writes->push_back(w);
    }
    return true;
}

// The base table of a cursor for whole-record operations: a table, or a
// view over one table.
bool single_table(const Target &tg, long record, int *table, long *base_record, const char *caller)
{
    const RelRef &r = tg.rel;
    if (!r.is_view()) {
        *table = r.table;
        *base_record = record;
        return true;
    }
    if (r.view->grouped || r.view->tables.size() != 1) {
        err(0, "%s: a whole record is read and written in a table or a view of one table\n", caller);
        return false;
    }
    FieldRef f;
    f.table = r.view->tables[0];
    f.field = 0;
    f.slot = 0;
    f.def = &tg.db->schema->tables[static_cast<size_t>(f.table)].fields[0];
    BaseRow br;
    if (!base_row(r, record, f, &br, caller)) return false;
    *table = br.table;
    *base_record = br.record;
    return true;
}

} // namespace

extern "C" {

int db_get_values(DbCursor c, void *reserved, ...)
try {
    const char *me = "db_get_values";
    Target tg;
    if (!list_target_of(c, reserved, &tg, me)) return static_cast<int>(DB_INVALID);
    std::vector<Request> reqs;
    va_list ap;
    va_start(ap, reserved);
    bool ok;
    // The list is ended whatever happens while it is read.
    try {
        ok = collect_names(tg, ap, &reqs, me);
    } catch (...) {
        va_end(ap);
        throw;
    }
    va_end(ap);
    if (!ok) return static_cast<int>(DB_INVALID);
    std::vector<int> tables;
    relation_tables(tg.rel, &tables);
    TableLocks locks;
    for (int attempt = 0; attempt < 2; attempt++) {
        if (!locks.acquire(tg.db.get(), tables, false, me, c.record >= 0)) return static_cast<int>(DB_INVALID);
        if (c.record >= 0 && !rows_present(tg, c.record, reqs)) {
            // Rows that another process appended since the last look.
            if (!locks.acquire(tg.db.get(), tables, true, me)) return static_cast<int>(DB_INVALID);
        }
        const long mark = log_queue_mark();
        bool ok = true;
        for (size_t i = 0; ok && i < reqs.size(); i++) ok = read_cell_value(tg.rel, c.record, reqs[i].f, &reqs[i].v, me);
        if (ok) break;
        if (attempt > 0 || !rows_misplaced(tg.db.get(), tables)) return static_cast<int>(DB_INVALID);
        log_flush_to_queue_mark(mark);
    }
    for (Request &q : reqs) store_value(q);
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_get_values: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

int db_put_values(DbCursor c, void *reserved, ...)
try {
    const char *me = "db_put_values";
    Target tg;
    if (!list_target_of(c, reserved, &tg, me)) return static_cast<int>(DB_INVALID);
    std::vector<Write> &writes = put_lists().writes;
    writes.clear();
    va_list ap;
    va_start(ap, reserved);
    bool ok;
    // The list is ended whatever happens while it is read.
    try {
        ok = parse_writes(tg, ap, &writes, me);
    } catch (...) {
        va_end(ap);
        throw;
    }
    va_end(ap);
    if (!ok || !apply_writes(tg, c.record, writes, me)) return static_cast<int>(DB_INVALID);
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_put_values: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

long db_add_values(DbCursor c, void *reserved, ...)
try {
    const char *me = "db_add_values";
    Target tg;
    if (!list_target_of(c, reserved, &tg, me)) return DB_INVALID;
    if (tg.rel.is_view()) {
        err(0, "%s: rows are added to tables, not to views\n", me);
        return DB_INVALID;
    }
    std::vector<Write> writes;
    va_list ap;
    va_start(ap, reserved);
    bool ok;
    // The list is ended whatever happens while it is read.
    try {
        ok = parse_writes(tg, ap, &writes, me);
    } catch (...) {
        va_end(ap);
        throw;
    }
    va_end(ap);
    if (!ok) return DB_INVALID;
    Table &t = *tg.db->tables[static_cast<size_t>(tg.rel.table)];
    std::string row = t.def->null_record;
    for (const Write &w : writes) {
        std::string cell(static_cast<size_t>(w.f.def->width), ' ');
        if (!format_cell(*t.def, *w.f.def, w.v, &cell[0], me)) return DB_INVALID;
        memcpy(&row[static_cast<size_t>(w.f.def->offset)], cell.data(), cell.size());
    }
    return table_append(t, row.data(), me);
} catch (const std::bad_alloc &) {
    log_message(1, "db_add_values: out of memory.\n");
    return DB_INVALID;
}

namespace {

// Whether a whole row of a file holds what its table says: no zero byte, a
// blank between fields, and in every field a value of the field's type (as
// reading the value would find it). A message names the row otherwise.
bool row_holds_values(const Table &t, long record, const std::string &text, const char *caller)
{
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) {
        if (caller) err(0, "%s: row %ld of table %s holds a zero byte (character %zu)\n", caller, record, t.def->name.c_str(), zero + 1);
        return false;
    }
    for (size_t i = 0; i < t.def->fields.size(); i++) {
        const FieldDef &f = t.def->fields[i];
        if (f.offset > 0 && text[static_cast<size_t>(f.offset) - 1] != ' ') {
            if (caller)
                err(0, "%s: row %ld of table %s: no blank before field %s\n", caller, record, t.def->name.c_str(),
                    f.name.c_str());
            return false;
        }
        if (f.type == F_STRING) continue;
        double d;
        bool null;
        Value v;
        const char *cell = text.data() + f.offset;
        if (!quick_number(t, record, f, cell, &d, &null) && !parse_cell(t, record, f, cell, &v, caller)) return false;
    }
    return true;
}

// Puts every real or time cell of text that is written as a number but is
// none (nan, inf, a number past the largest double) to the field's null
// value: the value is unknown. Other text that is no number (a word, a
// torn row) is left as a fault of the row. The names of the fields so put,
// separated by blanks, are appended to *names.
void mend_numbers(const Table &t, long record, std::string &text, std::string *names)
{
    for (const FieldDef &f : t.def->fields) {
        if (f.type != F_REAL && f.type != F_TIME) continue;
        if (static_cast<size_t>(f.offset + f.width) > text.size()) continue;
        double d;
        bool null;
        const char *cell = text.data() + f.offset;
        if (quick_number(t, record, f, cell, &d, &null)) continue;
        const char *p = cell, *end = cell + f.width;
        while (p < end && (*p == ' ' || *p == '\t')) p++;
        while (end > p && (end[-1] == ' ' || end[-1] == '\t')) end--;
        if (p < end && *p == '+') p++;
        auto r = std::from_chars(p, end, d);
        if (r.ptr != end || p == end || (r.ec == std::errc() && std::isfinite(d))) continue;
        if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) continue;
        text.replace(static_cast<size_t>(f.offset), static_cast<size_t>(f.width), f.null_text);
        if (!names->empty()) *names += ' ';
        *names += f.name;
    }
}

int get_record(DbCursor c, char *buffer, size_t size, bool checked, const char *me, std::string *mended = nullptr)
{
    Target tg;
    if (!target_of(c, &tg, me)) return static_cast<int>(DB_INVALID);
    int ti;
    long rec;
    if (!single_table(tg, c.record, &ti, &rec, me)) return static_cast<int>(DB_INVALID);
    Table &t = *tg.db->tables[static_cast<size_t>(ti)];
    std::string text;
    for (int pass = 0; pass < 2; pass++) {
        if (!table_lock_shared(t, rec >= 0 ? rows_through(rec) : -1, pass > 0, me)) return static_cast<int>(DB_INVALID);
        // Let go however the copy ends (it may run out of memory).
        std::shared_lock<TableLock> held(t.lock, std::adopt_lock);
        if (rec >= 0 && rec >= t.count && pass == 0) continue;
        const long mark = log_queue_mark();
        const char *p = cell_text(t, rec, t.def->fields[0], me);
        if (p) text.assign(p, static_cast<size_t>(t.def->length));
        const bool again = !p && pass == 0 && t.misplaced_seen();
        held.unlock();
        if (again) {
            log_flush_to_queue_mark(mark);
            continue;
        }
        if (!p) return static_cast<int>(DB_INVALID);
        break;
    }
    if (checked && rec >= 0) {
        // A row is mended only once found faulty: a sound one is checked once.
        bool sound = row_holds_values(t, rec, text, mended ? nullptr : me);
        if (!sound && mended) {
            if (text.find('\0') == std::string::npos) mend_numbers(t, rec, text, mended);
            sound = row_holds_values(t, rec, text, me);
        }
        if (!sound) return static_cast<int>(DB_INVALID);
    }
    size_t offset = 0;
    if (c.field >= 0 && !tg.rel.is_view()) {
        if (c.field >= static_cast<long>(t.def->fields.size())) {
            err(0, "%s: table %s has no field %ld\n", me, t.def->name.c_str(), c.field);
            return static_cast<int>(DB_INVALID);
        }
        const FieldDef &f = t.def->fields[static_cast<size_t>(c.field)];
        offset = static_cast<size_t>(f.offset);
        text = text.substr(offset, static_cast<size_t>(f.width));
    }
    if (!buffer) {
        // Into the scratch record (the whole record, or the one field).
        std::unique_lock<TableLock> x(t.lock);
        memcpy(&t.scratch[offset], text.data(), text.size());
        return 0;
    }
    if (text.size() + 1 > size) {
        err(0, "%s: a record of table %s has %zu characters, more than the buffer of %zu holds\n", me,
            t.def->name.c_str(), text.size(), size);
        return static_cast<int>(DB_INVALID);
    }
    memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return 0;
}

} // namespace

int db_get_record(DbCursor c, char *buffer, size_t size)
try {
    return get_record(c, buffer, size, false, "db_get_record");
} catch (const std::bad_alloc &) {
    log_message(1, "db_get_record: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

int db_get_checked_record(DbCursor c, char *buffer, size_t size)
try {
    return get_record(c, buffer, size, true, "db_get_checked_record");
} catch (const std::bad_alloc &) {
    log_message(1, "db_get_checked_record: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

long db_row_sums(DbCursor c, const long *rows, long n, unsigned long long *sums)
try {
    const char *me = "db_row_sums";
    Target tg;
    if (!target_of(c, &tg, me)) return DB_INVALID;
    if (tg.rel.is_view()) {
        err(0, "%s: rows are summed in a table, not a view\n", me);
        return DB_INVALID;
    }
    Table &t = *tg.db->tables[static_cast<size_t>(tg.rel.table)];
    // One look at the file for all the rows.
    if (!table_lock_shared(t, 0, true, me)) return DB_INVALID;
    for (long i = 0; i < n; i++)
        sums[i] = t.memory || rows[i] < 0 || rows[i] >= t.count ? ~0ull - static_cast<unsigned long long>(rows[i] < 0)
                                                                : row_sum(t, rows[i]);
    const long count = t.count;
    t.lock.unlock_shared();
    return count;
} catch (const std::bad_alloc &) {
    log_message(1, "db_row_sums: out of memory.\n");
    return DB_INVALID;
}

namespace {

inline uint64_t rotl64(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

inline uint64_t digest_mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

} // namespace

// A 64-bit digest of n bytes: four lanes of eight bytes each a step keep
// the multipliers busy, so that it runs near the speed of reading the
// bytes, and every byte moves every bit of the result.
extern "C++" uint64_t tabdb::bytes_digest(const char *p, size_t n)
{
    const uint64_t k1 = 0x9e3779b97f4a7c15ull, k2 = 0xc2b2ae3d27d4eb4full;
    uint64_t a = 0x243f6a8885a308d3ull ^ n, b = 0x13198a2e03707344ull, c = 0xa4093822299f31d0ull,
             d = 0x082efa98ec4e6c89ull;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        uint64_t w[4];
        memcpy(w, p + i, 32);
        a = rotl64(a + w[0] * k2, 31) * k1;
        b = rotl64(b + w[1] * k2, 31) * k1;
        c = rotl64(c + w[2] * k2, 31) * k1;
        d = rotl64(d + w[3] * k2, 31) * k1;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        a = rotl64(a + w * k2, 31) * k1;
        std::swap(a, b);
    }
    if (i < n) {
        uint64_t w = 0;
        memcpy(&w, p + i, n - i);
        c = rotl64(c + (w ^ (n - i)) * k2, 31) * k1;
    }
    return digest_mix(rotl64(a, 1) ^ rotl64(b, 7) ^ rotl64(c, 12) ^ rotl64(d, 18) ^ (n * k2));
}

namespace {

// The table a whole-table call works on (not a view); null with a message.
Table *plain_table(const DbCursor &c, Target *tg, const char *me)
{
    if (!target_of(c, tg, me)) return nullptr;
    if (tg->rel.is_view()) {
        err(0, "%s: works on a table, not a view\n", me);
        return nullptr;
    }
    return tg->db->tables[static_cast<size_t>(tg->rel.table)].get();
}

} // namespace

// Helpers of the database itself (C++), among its C entry points.
extern "C++" {

// The CPUs this process may run on: in a container limited to a few of
// them, hardware_concurrency still counts every core of the host.
long tabdb::usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw ? static_cast<long>(hw) : 1L;
}

uint64_t tabdb::row_digest(const Table &t, long r, bool with_line_start)
{
    const long rl = t.reclen();
    if (t.memory) return bytes_digest(t.buf + static_cast<size_t>(r) * static_cast<size_t>(rl), static_cast<size_t>(rl - 1));
    // The line that holds the row, as row_sum takes it (and the byte
    // before it when asked).
    const size_t at = t.offset(r);
    const size_t from = with_line_start && at > 0 ? at - 1 : at;
    const size_t end = at < t.size ? std::min(at + static_cast<size_t>(rl), t.size) : at;
    return bytes_digest(t.buf + from, end > from ? end - from : 0);
}

void tabdb::rows_digest(const Table &t, long first, long n, uint64_t *digests, bool with_line_start)
{
    auto work = [&](long a, long b) {
        for (long i = a; i < b; i++) digests[i] = row_digest(t, first + i, with_line_start);
    };
    // Many rows are shared among a few threads (the bytes are read at the
    // speed of memory, which one thread does not reach); the caller holds
    // the table's lock for all of them.
    const long kRowsPerThread = 1 << 15;
    const long parts = std::max<long>(1, std::min<long>({usable_cpus(), 4L, n / kRowsPerThread}));
    if (parts <= 1) {
        work(0, n);
        return;
    }
    const long step = (n + parts - 1) / parts;
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(parts));
    long done_to = step;
    try {
        for (long p = 1; p < parts; p++) {
            helpers.emplace_back(work, p * step, std::min(n, (p + 1) * step));
            done_to = std::min(n, (p + 1) * step);
        }
    } catch (const std::system_error &) {
        // No more threads: this one does the rest.
        work(done_to, n);
    }
    work(0, std::min(n, step));
    for (std::thread &h : helpers) h.join();
}

}  // extern "C++"

namespace {
// A table's shared lock taken by table_lock_shared, let go when the scope
// ends, by a return or by a failed allocation's exception.
struct SharedHeld {
    Table &t;
    explicit SharedHeld(Table &table) : t(table) {}
    ~SharedHeld() { t.lock.unlock_shared(); }
    SharedHeld(const SharedHeld &) = delete;
    SharedHeld &operator=(const SharedHeld &) = delete;
};
}  // namespace

long db_row_digests(DbCursor c, long first, long n, unsigned long long *digests)
try {
    const char *me = "db_row_digests";
    Target tg;
    Table *tp = plain_table(c, &tg, me);
    if (!tp) return DB_INVALID;
    Table &t = *tp;
    if (!table_lock_shared(t, 0, true, me)) return DB_INVALID;
    // Let go however the reading ends (a failed allocation included).
    SharedHeld held(t);
    const long count = t.count;
    if (!t.memory) table_note_batch_read(t);
    // Only the rows the table has.
    const long a = std::max(0L, first), b = std::min(count, first + n);
    if (a < b) {
        static_assert(sizeof(unsigned long long) == sizeof(uint64_t), "digests are 64 bits");
        rows_digest(t, a, b - a, reinterpret_cast<uint64_t *>(digests + (a - first)));
    }
    return count;
} catch (const std::bad_alloc &) {
    log_message(1, "db_row_digests: out of memory.\n");
    return DB_INVALID;
}

int db_rows_rewritten(DbCursor c)
try {
    const char *me = "db_rows_rewritten";
    Target tg;
    Table *tp = plain_table(c, &tg, me);
    if (!tp) return static_cast<int>(DB_INVALID);
    std::unique_lock<TableLock> x(tp->lock);
    // The rows are digested afresh at the next need, under a new epoch:
    // indexes and marks taken before read every row again.
    table_track_stop(*tp);
    tp->generation++;
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_rows_rewritten: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

long db_row_longs(DbCursor c, long first, long n, long *values, unsigned char *ok)
try {
    const char *me = "db_row_longs";
    Target tg;
    Table *tp = plain_table(c, &tg, me);
    if (!tp) return DB_INVALID;
    Table &t = *tp;
    if (c.field < 0 || c.field >= static_cast<long>(t.def->fields.size())) {
        err(0, "%s: no field of table %s given\n", me, t.def->name.c_str());
        return DB_INVALID;
    }
    const FieldDef &f = t.def->fields[static_cast<size_t>(c.field)];
    if (f.type != F_INTEGER) {
        err(0, "%s: field %s of table %s holds no integers\n", me, f.name.c_str(), t.def->name.c_str());
        return DB_INVALID;
    }
    if (!table_lock_shared(t, 0, true, me)) return DB_INVALID;
    SharedHeld held(t);
    const long count = t.count;
    if (!t.memory) table_note_batch_read(t);
    for (long i = 0; i < n; i++) {
        const long r = first + i;
        if (r < 0 || r >= count) continue;
        values[i] = 0;
        ok[i] = 0;
        if (!t.memory && !t.row_ok(r)) continue;
        double d = 0;
        bool null = false;
        const char *text = t.row(r) + f.offset;
        if (!quick_number(t, r, f, text, &d, &null)) continue;
        values[i] = static_cast<long>(d);
        ok[i] = 1;
    }
    return count;
} catch (const std::bad_alloc &) {
    log_message(1, "db_row_longs: out of memory.\n");
    return DB_INVALID;
}

int db_put_record(DbCursor c, const char *text)
try {
    const char *me = "db_put_record";
    if (!text) {
        err(0, "%s: no text\n", me);
        return static_cast<int>(DB_INVALID);
    }
    Target tg;
    if (!target_of(c, &tg, me)) return static_cast<int>(DB_INVALID);
    int ti;
    long rec;
    if (!single_table(tg, c.record, &ti, &rec, me)) return static_cast<int>(DB_INVALID);
    Table &t = *tg.db->tables[static_cast<size_t>(ti)];
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n') n--;
    if (memchr(text, '\n', n) || memchr(text, '\r', n)) {
        err(0, "%s: the text for table %s holds a line break\n", me, t.def->name.c_str());
        return static_cast<int>(DB_INVALID);
    }
    std::string row;
    if (c.field >= 0 && !tg.rel.is_view()) {
        if (c.field >= static_cast<long>(t.def->fields.size())) {
            err(0, "%s: table %s has no field %ld\n", me, t.def->name.c_str(), c.field);
            return static_cast<int>(DB_INVALID);
        }
        const FieldDef &f = t.def->fields[static_cast<size_t>(c.field)];
        if (n > static_cast<size_t>(f.width)) {
            err(0, "%s: '%.*s' does not fit field %s of table %s (%d characters)\n", me, static_cast<int>(n), text,
                f.name.c_str(), t.def->name.c_str(), f.width);
            return static_cast<int>(DB_INVALID);
        }
        std::string cell(static_cast<size_t>(f.width), ' ');
        // Texts start at the left of their field, numbers end at its right.
        if (f.type == F_STRING) memcpy(&cell[0], text, n);
        else memcpy(&cell[static_cast<size_t>(f.width) - n], text, n);
        if (rec == DB_SCRATCH_RECORD) {
            std::unique_lock<TableLock> x(t.lock);
            memcpy(&t.scratch[static_cast<size_t>(f.offset)], cell.data(), cell.size());
            return 0;
        }
        if (!row_text(t, rec, &row, me)) return static_cast<int>(DB_INVALID);
        memcpy(&row[static_cast<size_t>(f.offset)], cell.data(), cell.size());
    } else {
        if (n != static_cast<size_t>(t.def->length)) {
            err(0, "%s: a row text of %zu characters for table %s, whose rows have %ld\n", me, n, t.def->name.c_str(),
                t.def->length);
            return static_cast<int>(DB_INVALID);
        }
        row.assign(text, n);
        if (rec == DB_SCRATCH_RECORD) {
            std::unique_lock<TableLock> x(t.lock);
            t.scratch = row;
            return 0;
        }
    }
    if (rec == DB_NULL_RECORD || rec < 0) {
        err(0, "%s: the cursor of table %s addresses no writable record\n", me, t.def->name.c_str());
        return static_cast<int>(DB_INVALID);
    }
    return table_write_row(t, rec, row.data(), me) ? 0 : static_cast<int>(DB_INVALID);
} catch (const std::bad_alloc &) {
    log_message(1, "db_put_record: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

int db_mark_record(DbCursor c)
try {
    const char *me = "db_mark_record";
    Target tg;
    if (!target_of(c, &tg, me)) return static_cast<int>(DB_INVALID);
    if (tg.rel.is_view() || !tg.db->temporary) {
        err(0, "%s: rows are marked in tables of memory databases only\n", me);
        return static_cast<int>(DB_INVALID);
    }
    Table &t = *tg.db->tables[static_cast<size_t>(tg.rel.table)];
    return table_write_row(t, c.record, t.def->null_record.data(), me) ? 0 : static_cast<int>(DB_INVALID);
} catch (const std::bad_alloc &) {
    log_message(1, "db_mark_record: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

int db_compact(DbCursor c)
try {
    const char *me = "db_compact";
    Target tg;
    if (!target_of(c, &tg, me)) return static_cast<int>(DB_INVALID);
    if (tg.rel.is_view() || !tg.db->temporary) {
        err(0, "%s: only tables of memory databases are compacted\n", me);
        return static_cast<int>(DB_INVALID);
    }
    Table &t = *tg.db->tables[static_cast<size_t>(tg.rel.table)];
    std::unique_lock<TableLock> x(t.lock);
    const size_t rl = static_cast<size_t>(t.reclen());
    size_t out = 0;
    for (long r = 0; r < t.count; r++) {
        const char *p = t.row(r);
        if (memcmp(p, t.def->null_record.data(), rl - 1) == 0) continue;
        if (out != static_cast<size_t>(r) * rl) memmove(t.buf + out, p, rl);
        out += rl;
    }
    t.size = out;
    t.count = static_cast<long>(out / rl);
    t.generation++;
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_compact: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

int db_external_file(DbCursor row, const char *table, char *path, size_t size)
try {
    const char *me = "db_external_file";
    if (!path || size == 0) {
        err(0, "%s: no path buffer\n", me);
        return static_cast<int>(DB_INVALID);
    }
    path[0] = '\0';
    Target tg;
    if (!target_of(row, &tg, me)) return static_cast<int>(DB_INVALID);
    std::string prefix = table && *table ? std::string(table) + "." : "";
    FieldRef fd, ff;
    if (!field_resolve(tg.rel, prefix + "dir", &fd) || !field_resolve(tg.rel, prefix + "dfile", &ff) ||
        fd.def->type != F_STRING || ff.def->type != F_STRING) {
        err(0, "%s: %s has no dir and dfile fields\n", me, table && *table ? table : relation_name(tg.rel).c_str());
        return static_cast<int>(DB_INVALID);
    }
    Value dir, dfile;
    if (!read_value(tg.rel, row.record, fd, &dir, me) || !read_value(tg.rel, row.record, ff, &dfile, me))
        return static_cast<int>(DB_INVALID);
    std::string d = dir.null ? "" : dir.s, f = dfile.null ? "" : dfile.s;
    if (f.empty()) return 0; // a null row names no file
    // A relative directory starts at the directory of the table's file.
    if (d.empty() || d[0] != '/') {
        const Table &t = *tg.db->tables[static_cast<size_t>(fd.table)];
        std::string base = ".";
        size_t slash = t.path.rfind('/');
        if (slash != std::string::npos) base = slash == 0 ? "/" : t.path.substr(0, slash);
        while (d.compare(0, 2, "./") == 0) d.erase(0, 2);
        if (d == ".") d.clear();
        d = d.empty() ? base : base + "/" + d;
    }
    std::string full = d + (d.empty() || d.back() == '/' ? "" : "/") + f;
    if (full.size() + 1 > size) {
        err(0, "%s: the path %s does not fit the buffer of %zu\n", me, full.c_str(), size);
        return static_cast<int>(DB_INVALID);
    }
    memcpy(path, full.c_str(), full.size() + 1);
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0 ? 1 : 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_external_file: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

namespace {

// Station to network from the affiliation table, with the database's
// seed_lock held exclusively. A table that could not be read is no table
// without stations: false, saying why, and the next question reads it
// again.
bool seed_map_make(Database &db, const char *me)
try {
    db.seed_made = true;
    db.seed_net.clear();
    int ti = db.schema->table_index("affiliation");
    if (ti < 0) return true;
    Table &t = *db.tables[static_cast<size_t>(ti)];
    int fn = t.def->field_index("net"), fs = t.def->field_index("sta");
    if (fn < 0 || fs < 0) return true;
    if (!table_lock_shared(t, 0, true, me)) {
        db.seed_made = false;
        return false;
    }
    // A row seen out of its place: the rows are found again, and read
    // from the start.
    for (long r = 0; r < t.count; r++) {
        if (!t.row_ok(r)) {
            if (!t.misplaced_seen()) continue;
            t.lock.unlock_shared();
            db.seed_net.clear();
            if (!table_lock_shared(t, 0, true, me)) {
                db.seed_made = false;
                return false;
            }
            r = -1;
            continue;
        }
        std::string s = trim_copy(t.row(r) + t.def->fields[static_cast<size_t>(fs)].offset, static_cast<size_t>(t.def->fields[static_cast<size_t>(fs)].width));
        std::string n = trim_copy(t.row(r) + t.def->fields[static_cast<size_t>(fn)].offset, static_cast<size_t>(t.def->fields[static_cast<size_t>(fn)].width));
        if (!s.empty() && s != "-" && n != "-" && !db.seed_net.count(s)) db.seed_net[s] = n;
    }
    t.lock.unlock_shared();
    return true;
} catch (const std::bad_alloc &) {
    // Made again at the next question.
    db.seed_made = false;
    throw;
}

} // namespace

int db_seed_network(DbCursor c, const char *sta, char *net, size_t net_size, char *seed_sta, size_t sta_size)
try {
    const char *me = "db_seed_network";
    if (!sta || !net || !seed_sta || net_size == 0 || sta_size == 0) {
        err(0, "%s: missing station or output\n", me);
        return static_cast<int>(DB_INVALID);
    }
    net[0] = seed_sta[0] = '\0';
    std::shared_ptr<Database> db = db_of(c, me);
    if (!db) return static_cast<int>(DB_INVALID);
    snprintf(seed_sta, sta_size, "%s", sta);
    // Station to network from the affiliation table, read once.
    std::shared_lock<std::shared_mutex> look(db->seed_lock);
    if (!db->seed_made) {
        look.unlock();
        std::unique_lock<std::shared_mutex> make(db->seed_lock);
        if (!db->seed_made && !seed_map_make(*db, me)) return static_cast<int>(DB_INVALID);
        make.unlock();
        look.lock();
    }
    auto it = db->seed_net.find(sta);
    if (it == db->seed_net.end()) return 1;
    snprintf(net, net_size, "%s", it->second.c_str());
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_seed_network: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

int db_seed_location(DbCursor c, const char *sta, const char *chan, char *seed_chan, size_t chan_size, char *loc,
                     size_t loc_size)
try {
    const char *me = "db_seed_location";
    if (!sta || !chan || !seed_chan || !loc || chan_size == 0 || loc_size == 0) {
        err(0, "%s: missing station, channel or output\n", me);
        return static_cast<int>(DB_INVALID);
    }
    if (!db_of(c, me)) return static_cast<int>(DB_INVALID);
    // CSS writes a SEED location after the channel code: "BHZ_00".
    const char *u = strchr(chan, '_');
    if (!u) {
        snprintf(seed_chan, chan_size, "%s", chan);
        loc[0] = '\0';
        return 1;
    }
    snprintf(seed_chan, chan_size, "%.*s", static_cast<int>(u - chan), chan);
    snprintf(loc, loc_size, "%s", u + 1);
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_seed_location: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

} // extern "C"

int db_get_mended_record(DbCursor c, char *buffer, size_t size, std::string *mended)
try {
    mended->clear();
    return get_record(c, buffer, size, true, "db_get_mended_record", mended);
} catch (const std::bad_alloc &) {
    log_message(1, "db_get_mended_record: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

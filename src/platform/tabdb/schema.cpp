// Schema files: reading, checking and keeping them for the process.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "tabdb_internal.h"

namespace tabdb {

// Forwards the arguments to log_message_va. Callers here pass 1 after a failed system call, where
// errno holds the reason, and 0 otherwise.
void err(int flag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_message_va(flag, fmt, ap);
    va_end(ap);
}

// Drops spaces, tabs and NUL bytes from both ends of the first n bytes. For example, "  ab\0" with
// n 5 gives "ab", and n 0 or an all-blank text gives an empty string.
std::string trim_copy(const char *text, size_t n)
{
    size_t a = 0, b = n;
    while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\0')) a++;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\0')) b--;
    return std::string(text + a, b - a);
}

namespace {

// Ok: *out holds the value. Bad: not a number in this syntax. Fraction: nonzero digits after the
// point. Range: the value does not fit a long.
enum class IntText { Ok, Bad, Fraction, Range };

// An integer written plainly, with a fraction of zeros or with an exponent
// ("-1", "-1.0", "1e18", "0x10"), read exactly: digits are counted, never
// rounded, so a text is a long only when its value is one.
IntText parse_integer_text(const std::string &text, long *out)
{
    const char *s = text.c_str();
    bool neg = false;
    // Only one sign is taken; a second sign falls through to the digit checks and gives Bad.
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    unsigned long long mag = 0;
    // A bound on the magnitude: a negative value may reach 2^63, so the smallest long can be read.
    const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // Hexadecimal: whole numbers only.
        s += 2;
        // "0x" with nothing after it is Bad, not zero.
        if (!*s) return IntText::Bad;
        for (; *s; s++) {
            int d;
            if (*s >= '0' && *s <= '9') d = *s - '0';
            else if (*s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
            else if (*s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
            else return IntText::Bad;
            // Checked before the multiply, so mag never passes the limit for its sign.
            if (mag > (limit - static_cast<unsigned>(d)) / 16) return IntText::Range;
            mag = mag * 16 + static_cast<unsigned>(d);
        }
    } else {
        // Decimal: DIGITS[.DIGITS][e[+-]DIGITS], as significant digits and
        // a power of ten.
        std::string digits;
        // The power of ten applied to the significant digits.
        long scale = 0;
        bool any = false;
        // Leading zeros are not kept, so digits holds only significant digits. any records that at
        // least one digit was seen before or after the point.
        for (; *s >= '0' && *s <= '9'; s++, any = true)
            if (!digits.empty() || *s != '0') digits += *s;
        if (*s == '.') {
            // Each fraction digit lowers scale by one, so "1.50" becomes digits "150" with scale
            // -2.
            for (s++; *s >= '0' && *s <= '9'; s++, any = true) {
                if (!digits.empty() || *s != '0') digits += *s;
                scale--;
            }
        }
        // Texts with no digits at all, such as ".", "e5" or "-", are Bad.
        if (!any) return IntText::Bad;
        if (*s == 'e' || *s == 'E') {
            s++;
            bool eneg = false;
            if (*s == '+' || *s == '-') eneg = *s++ == '-';
            if (!(*s >= '0' && *s <= '9')) return IntText::Bad;
            long e = 0;
            for (; *s >= '0' && *s <= '9'; s++)
                if (e < 100000) e = e * 10 + (*s - '0');
            scale += eneg ? -e : e;
        }
        // Anything left over, such as "12abc" or "1e5x", is Bad.
        if (*s) return IntText::Bad;
        // Trailing zeros of the digits only move the power of ten.
        while (!digits.empty() && digits.back() == '0') {
            digits.pop_back();
            scale++;
        }
        // No significant digits means the value is zero ("0", "0.000", "0e999"): mag stays 0 and
        // the result is Ok whatever the scale.
        if (!digits.empty()) {
            if (scale < 0) return IntText::Fraction;
            // More than 19 digits cannot fit a long, so such a text is rejected before a huge
            // exponent could append that many zeros. "1e18" has 1 + 18 = 19 digits and passes on
            // to the exact check.
            if (static_cast<long>(digits.size()) + scale > 19) return IntText::Range;
            digits.append(static_cast<size_t>(scale), '0');
            for (char c : digits) {
                unsigned d = static_cast<unsigned>(c - '0');
                // The exact check: "9223372036854775808" passes for a negative text and gives
                // Range for a positive one.
                if (mag > (limit - d) / 10) return IntText::Range;
                mag = mag * 10 + d;
            }
        }
    }
    *out = neg ? static_cast<long>(0ULL - mag) : static_cast<long>(mag);
    return IntText::Ok;
}

}  // namespace

// The name gets ".schema" appended and is joined to a directory. Only letters, digits, '.', '_'
// and '-' are allowed, and no leading dot, so it can hold no '/' and cannot be "..".
bool schema_name_ok(const std::string &name)
{
    // A name read from a descriptor file picks a file: keep it to one plain
    // file name.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

namespace {

// An identifier: a letter or '_' first, then letters, digits or '_', with 1 to 32 characters in
// all.
bool ident_ok(const std::string &s)
{
    if (s.empty() || s.size() > 32) return false;
    if (!(isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The directories come in search order: the one under the QUORVANE variable, when it is set and
// not empty, comes first.
std::vector<std::string> schema_dirs()
{
    std::vector<std::string> dirs;
    const char *root = getenv("QUORVANE");
    if (root && *root) dirs.push_back(std::string(root) + "/data/schemas");
    // Beside the library itself: <root>/lib/libtabdb.so -> <root>/data/schemas,
    // which holds in the build tree as in an installed tree.
    Dl_info info;
    // dladdr on a function of this file gives the path of the shared object that holds it.
    if (dladdr(reinterpret_cast<void *>(&schema_dirs), &info) && info.dli_fname) {
        std::string lib = info.dli_fname;
        size_t slash = lib.rfind('/');
        // A library name with no '/' is taken as lying in the current directory.
        std::string libdir = slash == std::string::npos ? "." : lib.substr(0, slash);
        dirs.push_back(libdir + "/../data/schemas");
    }
    return dirs;
}

// Carries the file name and the current line number, which parse_schema advances, into every
// message. fail always returns false, so callers can write return p.fail(...).
struct Parser {
    std::string file;
    int line = 0;
    const char *caller;
    bool fail(const std::string &what)
    {
        err(0, "%s: schema file %s, line %d: %s\n", caller, file.c_str(), line, what.c_str());
        return false;
    }
};

// words[0] is the keyword. Each further word names a field, or a range "A::B" of two fields. The
// fields must already be declared, because they are looked up in t. out is cleared first, so a
// second key line of the same kind replaces the first.
bool parse_key(Parser &p, TableDef &t, const std::vector<std::string> &words, std::vector<KeyElem> *out)
{
    if (words.size() < 2) return p.fail("a key needs at least one field");
    out->clear();
    for (size_t i = 1; i < words.size(); i++) {
        KeyElem e;
        const std::string &w = words[i];
        size_t sep = w.find("::");
        if (sep == std::string::npos) {
            e.lo = t.field_index(w);
            if (e.lo < 0) return p.fail("key field " + w + " is not a field of table " + t.name);
        } else {
            e.lo = t.field_index(w.substr(0, sep));
            e.hi = t.field_index(w.substr(sep + 2));
            if (e.lo < 0 || e.hi < 0) return p.fail("key range " + w + " names no fields of table " + t.name);
        }
        out->push_back(e);
    }
    return true;
}

bool parse_field(Parser &p, TableDef &t, const std::vector<std::string> &words)
{
    // Exactly five words, e.g. "field depth real 7.2 -1.0".
    if (words.size() != 5) return p.fail("a field line is: field NAME TYPE SIZE NULL");
    FieldDef f;
    f.name = words[1];
    if (!ident_ok(f.name)) return p.fail("bad field name '" + f.name + "'");
    if (t.field_index(f.name) >= 0) return p.fail("field " + f.name + " given twice");
    const std::string &type = words[2];
    if (type == "string") f.type = F_STRING;
    else if (type == "integer") f.type = F_INTEGER;
    else if (type == "real") f.type = F_REAL;
    else if (type == "time") f.type = F_TIME;
    else if (type == "yearday") f.type = F_YEARDAY;
    else if (type == "address") f.type = F_ADDRESS;
    else return p.fail("unknown field type '" + type + "'");
    // SIZE is WIDTH, WIDTH.PRECISION, or either form with a final 'e' for exponent notation, e.g.
    // "10", "7.2", "12.4e".
    std::string size = words[3];
    if (!size.empty() && size.back() == 'e') {
        if (f.type != F_REAL) return p.fail("only real fields take exponent notation");
        f.exponent = true;
        size.pop_back();
    }
    char *end = nullptr;
    long w = strtol(size.c_str(), &end, 10);
    // strtol would accept a sign, but w < 1 rejects zero and negative widths; the upper bound is
    // 1024.
    if (end == size.c_str() || w < 1 || w > 1024) return p.fail("bad width '" + words[3] + "'");
    f.width = static_cast<int>(w);
    if (*end == '.') {
        if (f.type != F_REAL && f.type != F_TIME) return p.fail("only real and time fields take a precision");
        const char *q = end + 1;
        long prec = strtol(q, &end, 10);
        if (end == q || prec < 0 || prec > 20) return p.fail("bad precision in '" + words[3] + "'");
        f.precision = static_cast<int>(prec);
    } else if (f.type == F_REAL || f.type == F_TIME) {
        return p.fail("real and time fields need WIDTH.PRECISION");
    }
    // Any character left after the width and precision, such as in "7.2x", is rejected.
    if (*end) return p.fail("bad field size '" + words[3] + "'");
    if (f.type == F_ADDRESS && f.width < 18) return p.fail("address fields need a width of at least 18");
    if (f.type != F_STRING && f.width > 64) return p.fail("numbers are at most 64 characters wide");

    // The null value, formatted as it is written.
    const std::string &null = words[4];
    Value v;
    v.type = field_value_type(f);
    if (f.type == F_STRING) {
        v.s = null;
    } else if (f.type == F_ADDRESS) {
        if (null != "0") return p.fail("the null value of an address field is 0");
        v.i = 0;
    } else {
        if (f.type == F_INTEGER || f.type == F_YEARDAY) {
            // Read as an integer, never through a double: near the ends of a
            // long a double has no room for every integer.
            long l = 0;
            // Each IntText result maps to its own message; only Ok goes on.
            switch (parse_integer_text(null, &l)) {
            case IntText::Ok: break;
            case IntText::Bad: return p.fail("bad null value '" + null + "'");
            case IntText::Fraction: return p.fail("integer null value '" + null + "'");
            case IntText::Range: return p.fail("null value '" + null + "' does not fit field " + f.name);
            }
            v.i = l;
            f.null_long = l;
            // The double form is kept as well.
            v.d = static_cast<double>(l);
            f.null_double = v.d;
        } else {
            char *e2 = nullptr;
            double d = text_to_double(null.c_str(), &e2);
            // The whole text must be a finite number: no trailing characters, no inf and no nan.
            if (e2 == null.c_str() || *e2 || !std::isfinite(d)) return p.fail("bad null value '" + null + "'");
            v.d = d;
            f.null_double = d;
        }
    }
    // The null text is the field's width of spaces, overwritten by the formatted value.
    std::string text(static_cast<size_t>(f.width), ' ');
    if (f.type == F_STRING) {
        // A string null must fit the width; a string shorter than the width is left-aligned, with
        // spaces after it.
        if (static_cast<int>(null.size()) > f.width || null.find_first_of(" \t") != std::string::npos)
            return p.fail("null value '" + null + "' does not fit field " + f.name);
        memcpy(&text[0], null.data(), null.size());
    } else {
        // The null value must be written exactly, without lost decimals.
        char buf[64];
        int n;
        // The value is right-aligned to the width. A result longer than the width fails the check
        // below: for example, null -1000 in a field of width 3 formats to 5 characters and is
        // rejected.
        if (f.type == F_INTEGER || f.type == F_YEARDAY || f.type == F_ADDRESS)
            n = snprintf(buf, sizeof buf, "%*ld", f.width, v.i);
        else if (f.exponent)
            n = text_format(buf, sizeof buf, "%*.*e", f.width, f.precision, v.d);
        else
            n = text_format(buf, sizeof buf, "%*.*f", f.width, f.precision, v.d);
        if (n != f.width) return p.fail("null value '" + null + "' does not fit field " + f.name);
        memcpy(&text[0], buf, static_cast<size_t>(n));
    }
    f.null_text = text;
    // Fields follow one another with one separator byte between them: widths 5 and 3 give offsets
    // 0 and 6.
    f.offset = t.fields.empty() ? 0 : t.fields.back().offset + t.fields.back().width + 1;
    // The index is taken before the push, so it equals the field's position in t.fields.
    t.by_name[f.name] = static_cast<int>(t.fields.size());
    t.fields.push_back(f);
    return true;
}

// Runs at "end". The record length runs to the end of the last field: widths 5 and 3 give 6 + 3 =
// 9. The null record holds each field's null text, and the separator bytes stay spaces.
bool finish_table(Parser &p, TableDef &t)
{
    if (t.fields.empty()) return p.fail("table " + t.name + " has no fields");
    t.length = t.fields.back().offset + t.fields.back().width;
    if (t.length > 8000) return p.fail("records of table " + t.name + " are too long");
    t.null_record.assign(static_cast<size_t>(t.length), ' ');
    for (const FieldDef &f : t.fields)
        memcpy(&t.null_record[static_cast<size_t>(f.offset)], f.null_text.data(), f.null_text.size());
    return true;
}

// Returns nullptr, with a message, on the first error. The order is enforced: one schema line,
// then blocks of "table NAME", field, primary and alternate lines, closed by "end".
std::shared_ptr<Schema> parse_schema(const std::string &path, const std::string &name, const char *caller)
{
    std::ifstream in(path);
    if (!in) {
        err(1, "%s: cannot read schema file %s\n", caller, path.c_str());
        return nullptr;
    }
    auto s = std::make_shared<Schema>();
    Parser p;
    p.file = path;
    p.caller = caller;
    // Points into s->tables. A new table may only start while cur is null, so the emplace_back
    // that may move the vector never leaves cur pointing at an old element.
    TableDef *cur = nullptr;
    std::string text;
    bool named = false;
    while (std::getline(in, text)) {
        p.line++;
        // '#' starts a comment that runs to the end of the line.
        size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        std::istringstream ws(text);
        std::vector<std::string> words;
        std::string w;
        while (ws >> w) words.push_back(w);
        if (words.empty()) continue;
        const std::string &kw = words[0];
        if (kw == "schema") {
            if (named || cur || words.size() != 2) {
                p.fail("misplaced schema line");
                return nullptr;
            }
            // The schema line must name the schema asked for, so a file cannot stand in for
            // another schema.
            if (words[1] != name) {
                p.fail("the file holds schema " + words[1] + ", not " + name);
                return nullptr;
            }
            s->name = words[1];
            named = true;
        } else if (kw == "table") {
            // A table line needs the schema line first, must not open inside another table, and
            // needs a new, valid identifier.
            if (!named || cur || words.size() != 2 || !ident_ok(words[1]) || s->table_index(words[1]) >= 0) {
                p.fail("bad or misplaced table line");
                return nullptr;
            }
            s->by_name[words[1]] = static_cast<int>(s->tables.size());
            s->tables.emplace_back();
            cur = &s->tables.back();
            cur->name = words[1];
        } else if (kw == "field" || kw == "primary" || kw == "alternate" || kw == "end") {
            if (!cur) {
                p.fail("'" + kw + "' outside a table");
                return nullptr;
            }
            bool ok = true;
            if (kw == "field") ok = parse_field(p, *cur, words);
            else if (kw == "primary") ok = parse_key(p, *cur, words, &cur->primary);
            else if (kw == "alternate") ok = parse_key(p, *cur, words, &cur->alternate);
            else {
                // "end" must stand alone. cur is cleared even when the table fails, but the parse
                // then stops at once.
                ok = words.size() == 1 && finish_table(p, *cur);
                cur = nullptr;
            }
            if (!ok) return nullptr;
        } else {
            p.fail("unknown statement '" + kw + "'");
            return nullptr;
        }
    }
    if (cur) {
        p.fail("table " + cur->name + " is not closed by 'end'");
        return nullptr;
    }
    if (!named || s->tables.empty()) {
        p.fail("no schema line or no tables");
        return nullptr;
    }
    return s;
}

// Shared to find a schema loaded, exclusive to note one.
std::shared_mutex g_schema_lock;
std::map<std::string, std::shared_ptr<const Schema>> g_schemas; // by file path
// Forks: whether the forking thread took a share of g_schema_lock for its
// fork (a share, so that threads forking at once each get it), and in a
// child whether another thread of the parent was noting a schema then (the
// schemas loaded may be half noted: each is read again, and kept by its
// database).
thread_local bool t_schemas_held = false;
// Set only in a child; from then on schema_load parses each file anew and caches nothing.
std::atomic<bool> g_schemas_busy{false};

} // namespace

// Never waits. A thread that holds the lock exclusively leaves t_schemas_held false.
void schema_fork_prepare()
{
    t_schemas_held = g_schema_lock.try_lock_shared();
}

void schema_fork_parent()
{
    if (t_schemas_held) g_schema_lock.unlock_shared();
    t_schemas_held = false;
}

void schemas_hold_for_test(bool hold)
{
    hold ? g_schema_lock.lock() : g_schema_lock.unlock();
}

// With a share held, no thread was inserting, so the mutex is remade empty. Without one, the map
// may be half changed, and the cache is bypassed for the life of the child.
void schema_fork_child()
{
    if (t_schemas_held) new (&g_schema_lock) std::shared_mutex();
    else g_schemas_busy.store(true);
    t_schemas_held = false;
}

std::shared_ptr<const Schema> schema_load(const std::string &name, const std::string &extra_dir,
                                          const char *caller)
{
    // The name is checked before it is used in any path.
    if (!schema_name_ok(name)) {
        err(0, "%s: '%s' is not a schema name\n", caller, name.c_str());
        return nullptr;
    }
    std::vector<std::string> dirs;
    // A directory given by the caller is searched before the standard ones; the first regular file
    // found is used.
    if (!extra_dir.empty()) dirs.push_back(extra_dir);
    for (const std::string &d : schema_dirs()) dirs.push_back(d);
    for (const std::string &d : dirs) {
        std::string path = d + "/" + name + ".schema";
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (g_schemas_busy.load(std::memory_order_relaxed)) return parse_schema(path, name, caller);
        // Registers the fork handlers before this lock is first taken.
        fork_ready();
        // Keyed by path and file time, so that an edited file is read again.
        std::string key = path + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
        {
            // Fast path under a shared lock. On a miss, the exclusive lock is taken and the map
            // searched again, because another thread may have inserted the same key between the
            // two locks.
            std::shared_lock<std::shared_mutex> g(g_schema_lock);
            auto it = g_schemas.find(key);
            if (it != g_schemas.end()) return it->second;
        }
        std::unique_lock<std::shared_mutex> g(g_schema_lock);
        auto it = g_schemas.find(key);
        if (it != g_schemas.end()) return it->second;
        std::shared_ptr<Schema> s = parse_schema(path, name, caller);
        // A failed parse is not cached, so the next call reads the file again.
        if (!s) return nullptr;
        g_schemas[key] = s;
        return s;
    }
    std::string where;
    for (const std::string &d : dirs) where += " " + d;
    // The message lists every directory that was searched.
    err(0, "%s: no schema %s: no file %s.schema in%s\n", caller, name.c_str(), name.c_str(), where.c_str());
    return nullptr;
}

} // namespace tabdb

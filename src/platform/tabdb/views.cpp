// Relations (tables and views), where their fields live, and the views:
// selections, joins, groups and views built row by row.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tabdb_internal.h"
#include "tabdb_testing.h"

namespace tabdb {

// Keeps relations (base tables and views over them) and builds views by selection, joining,
// grouping and explicit row lists. A non-grouped view stores its rows in one flat vector that
// holds, for each row, one base record per slot in the order of its tables, with -1 for an absent
// side. A grouped view instead stores in starts the first source row of each run of equal keys,
// plus a closing end. relation_of turns a cursor into a RelRef, field_resolve maps a field name
// onto a slot or key, and base_row follows a view row down to the base table record that holds the
// cell. Each builder computes its rows first, then add_view registers the finished relation under
// a fresh id.
long Relation::nrows() const
{
    std::shared_lock<std::shared_mutex> g(lock);
    // Grouped: starts ends with a closing entry, so {0,3,7} is two groups (rows 0-2 and 3-6).
    // Otherwise rows holds one entry per slot, so 6 entries over 2 tables are 3 rows.
    if (grouped) return starts.empty() ? 0 : static_cast<long>(starts.size()) - 1;
    return tables.empty() ? 0 : static_cast<long>(rows.size() / tables.size());
}

// Fills out with either a table index or the view found under its id: the cursor's table member is
// a table index when it is below the table count, and a view id otherwise. Returns false, after
// reporting, when neither matches or a lock is found busy at fork.
bool relation_of(const std::shared_ptr<Database> &db, const DbCursor &c, RelRef *out, const char *caller)
{
    out->db = db.get();
    out->view.reset();
    out->table = -1;
    if (c.table >= 0 && c.table < static_cast<long>(db->tables.size())) {
        // Every call that reaches a table passes here: a child forked while
        // another thread held the table's lock is refused before any waits
        // on it (counts, scratch records, marks and compactions included).
        if (busy_at_fork(*db->tables[static_cast<size_t>(c.table)], caller)) return false;
        out->table = static_cast<int>(c.table);
        return true;
    }
    // View lookups take views_lock, so it goes through views_busy_at_fork before it is taken.
    if (views_busy_at_fork(db.get(), caller)) return false;
    {
        std::shared_lock<std::shared_mutex> g(db->views_lock);
        auto it = db->views.find(c.table);
        if (it != db->views.end()) {
            // A view's rows, and those of the view it groups, are read
            // under the view's lock.
            const Relation &v = *it->second;
            if (busy_at_fork(v, caller) || (v.source.view && busy_at_fork(*v.source.view, caller))) return false;
            out->view = it->second;
            return true;
        }
    }
    err(0, "%s: the cursor names no table or view (%ld)\n", caller, c.table);
    return false;
}

// A view's count comes from its stored rows and never reads files. A table's cached count serves
// when the table is memory-only, or when no refresh is asked and the table is known to exist or be
// loaded. Returns -1 when a refresh fails.
long relation_count(const RelRef &r, bool refresh, const char *caller)
{
    if (r.is_view()) return r.view->nrows();
    Table &t = *r.db->tables[static_cast<size_t>(r.table)];
    {
        // Counting is reading: the shared hold, as long as the file shows
        // nothing a refresh would change.
        std::shared_lock<TableLock> g(t.lock);
        if (t.memory || (!refresh && (t.exists || t.loaded))) return t.count;
        if (refresh && table_count_current(t)) return t.count;
    }
    // The shared hold ended with the block above, and the refresh runs under the exclusive hold.
    std::unique_lock<TableLock> x(t.lock);
    if (!table_refresh(t, false, caller)) return -1;
    return t.count;
}

// Unnamed views get a built name: a join of orders and items gives "a view of orders+items", and
// grouping that view gives "a group of a view of orders+items".
std::string relation_name(const RelRef &r)
{
    if (!r.is_view()) return r.db->schema->tables[static_cast<size_t>(r.table)].name;
    const Relation &v = *r.view;
    if (!v.name.empty()) return v.name;
    if (v.grouped) return "a group of " + relation_name(v.source);
    std::string n = "a view of";
    for (size_t i = 0; i < v.tables.size(); i++)
        n += (i ? "+" : " ") + r.db->schema->tables[static_cast<size_t>(v.tables[i])].name;
    return n;
}

// Gives the distinct base tables under a relation, sorted, as the set to lock. A view with the
// same table in two slots lists it once, and a grouped view lists its source's tables.
void relation_tables(const RelRef &r, std::vector<int> *out)
{
    out->clear();
    if (!r.is_view()) {
        out->push_back(r.table);
        return;
    }
    if (r.view->grouped) {
        relation_tables(r.view->source, out);
        return;
    }
    *out = r.view->tables;
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
}

// The cursor addresses a whole row (field DB_ALL) of the table, or of the view by its id.
DbCursor cursor_for(const RelRef &r, long record)
{
    DbCursor c;
    c.database = r.db->id;
    c.table = r.is_view() ? r.view->id : r.table;
    c.field = DB_ALL;
    c.record = record;
    return c;
}

namespace {

// Splits at the first dot: "orders.id" gives table "orders" and field "id"; "id" gives an empty
// table and "id"; "a.b.c" gives "a" and "b.c".
void split_name(const std::string &name, std::string *table, std::string *field)
{
    size_t dot = name.find('.');
    if (dot == std::string::npos) {
        table->clear();
        *field = name;
    } else {
        *table = name.substr(0, dot);
        *field = name.substr(dot + 1);
    }
}

} // namespace

// Resolves a field name, optionally qualified by a table name, against a table or view. It fills
// table, field, definition and, for views, slot. Returns false when nothing matches; out is reset
// first so unused members keep their defaults.
bool field_resolve(const RelRef &r, const std::string &name, FieldRef *out)
{
    *out = FieldRef();
    if (!r.is_view() && name.find('.') == std::string::npos) {
        // A plain field of a table, as every scratch-record write names it.
        const TableDef &td = r.db->schema->tables[static_cast<size_t>(r.table)];
        int fi = td.field_index(name);
        if (fi < 0) return false;
        out->table = r.table;
        out->field = fi;
        out->def = &td.fields[static_cast<size_t>(fi)];
        return true;
    }
    std::string tq, fname;
    split_name(name, &tq, &fname);
    const Schema &s = *r.db->schema;
    // A qualified name on a table must name that same table.
    if (!r.is_view()) {
        const TableDef &td = s.tables[static_cast<size_t>(r.table)];
        if (!tq.empty() && tq != td.name) return false;
        int fi = td.field_index(fname);
        if (fi < 0) return false;
        out->table = r.table;
        out->field = fi;
        out->def = &td.fields[static_cast<size_t>(fi)];
        return true;
    }
    const Relation &v = *r.view;
    if (!v.grouped) {
        // The first slot whose table has the field wins. An unqualified name reaches the first
        // table of the view holding that field, and a table joined to itself is always reached
        // through its first slot.
        for (size_t slot = 0; slot < v.tables.size(); slot++) {
            const TableDef &td = s.tables[static_cast<size_t>(v.tables[slot])];
            if (!tq.empty() && tq != td.name) continue;
            int fi = td.field_index(fname);
            if (fi < 0) continue;
            out->table = v.tables[slot];
            out->field = fi;
            out->slot = static_cast<int>(slot);
            out->def = &td.fields[static_cast<size_t>(fi)];
            return true;
        }
        return false;
    }
    // A grouped view offers only the pseudo-field bundle and its key fields.
    if (tq.empty() && fname == "bundle") {
        out->bundle = true;
        return true;
    }
    for (size_t k = 0; k < v.key_names.size(); k++) {
        std::string kt, kf;
        split_name(v.key_names[k], &kt, &kf);
        // A key matches when its field part equals fname and the two table parts agree where both
        // are given: key "orders.id" answers "id" and "orders.id" but not "items.id", while key
        // "id" answers "items.id" too.
        if (kf != fname || (!tq.empty() && !kt.empty() && tq != kt)) continue;
        FieldRef inner;
        // The key is resolved against the source under its own stored name. That inner reference
        // is kept so base_row can descend, and slot records the key's position.
        if (!field_resolve(v.source, v.key_names[k], &inner)) return false;
        out->table = inner.table;
        out->field = inner.field;
        out->def = inner.def;
        out->slot = static_cast<int>(k);
        out->inner = std::make_shared<FieldRef>(inner);
        return true;
    }
    return false;
}

// Maps a row of r plus a resolved field to the base table and record that hold the cell, recursing
// through grouped views.
bool base_row(const RelRef &r, long record, const FieldRef &f, BaseRow *out, const char *caller)
{
    if (!r.is_view()) {
        out->table = r.table;
        out->record = record;
        return true;
    }
    const Relation &v = *r.view;
    if (!v.grouped) {
        // Scratch and null records are not rows of the view, so they pass straight to the field's
        // table.
        if (record == DB_SCRATCH_RECORD || record == DB_NULL_RECORD) {
            out->table = f.table;
            out->record = record;
            return true;
        }
        std::shared_lock<std::shared_mutex> g(v.lock);
        const size_t nt = v.tables.size();
        // Checked under the view's lock: the row must be below rows.size()/nt, and the field must
        // carry a slot from field_resolve on this view.
        if (record < 0 || nt == 0 || static_cast<size_t>(record) >= v.rows.size() / nt || f.slot < 0) {
            err(0, "%s: row %ld of %s does not exist\n", caller, record, relation_name(r).c_str());
            return false;
        }
        long b = v.rows[static_cast<size_t>(record) * nt + static_cast<size_t>(f.slot)];
        out->table = v.tables[static_cast<size_t>(f.slot)];
        // A -1 slot, as an outer join leaves for a missing row, reads as the null record.
        out->record = b < 0 ? DB_NULL_RECORD : b;
        return true;
    }
    long first;
    {
        std::shared_lock<std::shared_mutex> g(v.lock);
        // record + 1 must index starts, since the last entry closes the final group.
        if (record < 0 || record + 1 >= static_cast<long>(v.starts.size()) || !f.inner) {
            err(0, "%s: row %ld of %s does not exist\n", caller, record, relation_name(r).c_str());
            return false;
        }
        // A group's key cells are read from its first source row; every row of the group has the
        // same keys, because groups are cut where a key changes.
        first = v.starts[static_cast<size_t>(record)];
    }
    return base_row(v.source, first, *f.inner, out, caller);
}

} // namespace tabdb

using namespace tabdb;

namespace {

// Keeps a reference on the database alongside the relation taken from it, for the length of one
// call.
struct Src {
    std::shared_ptr<Database> db;
    RelRef rel;
};

bool src_of(const DbCursor &c, Src *s, const char *caller)
{
    s->db = db_of(c, caller);
    return s->db && relation_of(s->db, c, &s->rel, caller);
}

// Names the view and files it under a new id: the table count plus 1000 plus a counter. With 5
// tables the first view is 1005 and the next 1006. When views_busy_at_fork refuses, it returns an
// invalid cursor and the view is not registered.
DbCursor add_view(Database &db, const RelationPtr &v, const std::string &name, const char *caller)
{
    v->name = name;
    if (views_busy_at_fork(&db, caller)) {
        DbCursor c;
        db_invalid_cursor(&c);
        return c;
    }
    std::unique_lock<std::shared_mutex> g(db.views_lock);
    v->id = static_cast<long>(db.tables.size()) + 1000 + db.next_view++;
    db.views[v->id] = v;
    DbCursor c;
    c.database = db.id;
    c.table = v->id;
    c.field = DB_ALL;
    c.record = DB_ALL;
    return c;
}

DbCursor invalid()
{
    DbCursor c;
    db_invalid_cursor(&c);
    return c;
}

// The base tables of a relation, in slot order, and the base records of
// one of its rows.
bool slots_of(const RelRef &r, std::vector<int> *tables, const char *caller)
{
    // A grouped view has no slots; only its bundles reach rows, so it cannot feed a selection,
    // join, list view or reference.
    if (!r.is_view()) {
        *tables = {r.table};
        return true;
    }
    if (r.view->grouped) {
        err(0, "%s: %s is a grouped view; use its bundles\n", caller, relation_name(r).c_str());
        return false;
    }
    *tables = r.view->tables;
    return true;
}

// Copies the slot records of one view row, entries record*nt up to (record+1)*nt, so the caller's
// record must already be below the count.
void row_records(const RelRef &r, long record, std::vector<long> *out)
{
    if (!r.is_view()) {
        out->assign(1, record);
        return;
    }
    const Relation &v = *r.view;
    std::shared_lock<std::shared_mutex> g(v.lock);
    const size_t nt = v.tables.size();
    out->assign(v.rows.begin() + static_cast<long>(static_cast<size_t>(record) * nt),
                v.rows.begin() + static_cast<long>((static_cast<size_t>(record) + 1) * nt));
}

// Null items become empty strings, so the vector keeps the list's positions.
std::vector<std::string> strings_of(ItemList *list)
{
    std::vector<std::string> v;
    for (long i = 0; i < list_count(list); i++) {
        const char *s = static_cast<const char *>(list_get(list, i));
        v.push_back(s ? s : "");
    }
    return v;
}

// A text equals only a text with the same characters. All other values compare by num(), so a text
// never equals a number.
bool same_values(const Value &a, const Value &b)
{
    if (a.type == DB_TYPE_STRING || b.type == DB_TYPE_STRING) return a.type == b.type && a.s == b.s;
    return a.num() == b.num();
}

} // namespace

extern "C" {

// Appends a row to a table or to a non-grouped view and returns its record number, or DB_INVALID.
long db_add_record(DbCursor c, const char *text)
try {
    const char *me = "db_add_record";
    Src s;
    if (!src_of(c, &s, me)) return DB_INVALID;
    if (!s.rel.is_view()) {
        Table &t = *s.db->tables[static_cast<size_t>(s.rel.table)];
        std::string row;
        // No text appends the table's scratch record, read under the shared hold.
        if (!text) {
            std::shared_lock<TableLock> g(t.lock);
            row = t.scratch;
        } else {
            size_t n = strlen(text);
            // One trailing newline is dropped. The rest must fill exactly one row of def->length
            // characters with no line break inside, so a length of 12 takes "abcdefghijkl\n".
            if (n > 0 && text[n - 1] == '\n') n--;
            if (n != static_cast<size_t>(t.def->length) || memchr(text, '\n', n) || memchr(text, '\r', n)) {
                err(0, "%s: a row text of %zu characters for table %s, whose rows have %ld\n", me, n,
                    t.def->name.c_str(), t.def->length);
                return DB_INVALID;
            }
            row.assign(text, n);
        }
        return table_append(t, row.data(), me);
    }
    Relation &v = *s.rel.view;
    if (v.grouped || !text) {
        err(0, "%s: rows are added to a view by their reference (db_row_ref)\n", me);
        return DB_INVALID;
    }
    // "table record table record ...": one record for each table of the view.
    std::istringstream in(text);
    std::vector<std::pair<std::string, long>> pairs;
    std::string name, num;
    // Reads name and number pairs. A name with no number after it, a number with trailing text or
    // out of range, or one below -1 rejects the whole text.
    while (in >> name) {
        if (!(in >> num)) {
            err(0, "%s: '%s' is not a row reference\n", me, text);
            return DB_INVALID;
        }
        char *end = nullptr;
        errno = 0;
        long r = strtol(num.c_str(), &end, 10);
        if (*end || errno || r < -1) {
            err(0, "%s: '%s' is not a row reference\n", me, text);
            return DB_INVALID;
        }
        pairs.emplace_back(name, r);
    }
    std::vector<long> recs;
    // Each view slot takes the last pair naming its table, so a table in two slots gets the same
    // record in both. -1 leaves the slot null, and -2 marks a table no pair named.
    for (int ti : v.tables) {
        const Table &t = *s.db->tables[static_cast<size_t>(ti)];
        long r = -2;
        for (auto &p : pairs)
            if (p.first == t.def->name) r = p.second;
        if (r == -2) {
            err(0, "%s: the reference '%s' names no row of table %s\n", me, text, t.def->name.c_str());
            return DB_INVALID;
        }
        if (r >= 0) {
            RelRef tr;
            tr.db = s.db.get();
            tr.table = ti;
            // Only a record at or past the cached count makes the count refresh: "orders 7" with 5
            // known rows reads the count again before it is refused.
            long n = relation_count(tr, r >= t.count, me);
            if (n < 0) return DB_INVALID;
            if (r >= n) {
                err(0, "%s: row %ld of table %s does not exist (%ld rows)\n", me, r, t.def->name.c_str(), n);
                return DB_INVALID;
            }
        }
        recs.push_back(r);
    }
    std::unique_lock<std::shared_mutex> g(v.lock);
    v.rows.insert(v.rows.end(), recs.begin(), recs.end());
    // With 2 slots, a rows vector that grows from 4 to 6 entries returns row 2.
    return static_cast<long>(v.rows.size() / v.tables.size()) - 1;
} catch (const std::bad_alloc &) {
    log_message(1, "db_add_record: out of memory.\n");
    return DB_INVALID;
}

// Builds a view of the source rows whose expression is nonzero. The rows are flattened to base
// records, so the view keeps the source's slots.
DbCursor db_select(DbCursor source, const char *expression, const char *name)
try {
    const char *me = "db_select";
    Src s;
    if (!src_of(source, &s, me)) return invalid();
    std::vector<int> tables;
    if (!slots_of(s.rel, &tables, me)) return invalid();
    if (!expression) {
        err(0, "%s: no expression\n", me);
        return invalid();
    }
    std::unique_ptr<CompiledExpr> e = expr_compile(s.rel, expression, 0, me);
    if (!e) return invalid();
    if (e->type == DB_TYPE_STRING) {
        err(0, "%s: '%s' gives a text, not a condition\n", me, expression);
        return invalid();
    }
    // The count is fixed once, before the passes, so rows added later are not seen.
    long n = relation_count(s.rel, true, me);
    if (n < 0) return invalid();
    auto v = std::make_shared<Relation>();
    v->tables = tables;
    std::vector<int> locked;
    relation_tables(s.rel, &locked);
    // Up to eight passes. Each takes the locks of the distinct base tables, later ones with
    // acquire's retry flag, and the pass is kept only if the RowBatch saw no file change. The
    // locks go at the end of each pass.
    for (int attempt = 0;; attempt++) {
        TableLocks locks;
        if (!locks.acquire(s.db.get(), locked, attempt > 0, me)) return invalid();
        RowBatch batch;
        std::vector<long> recs;
        Value val;
        for (long r = 0; r < n; r++) {
            // Rows that cannot be read are left out of the selection.
            long mark = log_queue_mark();
            if (!expr_eval(*e, s.rel, r, e->fields, &val, me)) {
                log_flush_to_queue_mark(mark);
                continue;
            }
            if (val.num() == 0) continue;
            row_records(s.rel, r, &recs);
            v->rows.insert(v->rows.end(), recs.begin(), recs.end());
        }
        // Rows read while a file changed may mix two versions of it.
        if (batch.unchanged()) break;
        v->rows.clear();
        if (attempt == 7) {
            err(0, "%s: the rows of %s kept changing while they were read\n", me, relation_name(s.rel).c_str());
            return invalid();
        }
    }
    return add_view(*s.db, v, name ? name : "", me);
} catch (const std::bad_alloc &) {
    log_message(1, "db_select: out of memory.\n");
    DbCursor bad;
    db_invalid_cursor(&bad);
    return bad;
}

// Joins each row of a to the rows of b that Matcher pairs on the key lists, giving slots of a then
// b. With outer set, unmatched rows of a stay and b's slots are filled with -1.
DbCursor db_join_views(DbCursor a, DbCursor b, ItemList **akeys, ItemList **bkeys, int outer, ItemList **unjoined,
                       const char *name)
try {
    const char *me = "db_join_views";
    Src sa, sb;
    if (!src_of(a, &sa, me) || !src_of(b, &sb, me)) return invalid();
    if (sa.db != sb.db) {
        err(0, "%s: the two views belong to different databases\n", me);
        return invalid();
    }
    if (unjoined) {
        err(0, "%s: the list of unjoined rows is not kept; pass NULL\n", me);
        return invalid();
    }
    std::vector<int> ta, tb;
    if (!slots_of(sa.rel, &ta, me) || !slots_of(sb.rel, &tb, me)) return invalid();
    Matcher m;
    if (!m.prepare(sa.rel, sb.rel, akeys ? *akeys : nullptr, bkeys ? *bkeys : nullptr, me)) return invalid();
    long na = relation_count(sa.rel, true, me);
    if (na < 0) return invalid();
    auto v = std::make_shared<Relation>();
    v->tables = ta;
    v->tables.insert(v->tables.end(), tb.begin(), tb.end());
    std::vector<long> matches, ra, rb;
    for (long r = 0; r < na; r++) {
        long mark = log_queue_mark();
        // The true flag is passed only with the first row of a.
        if (!m.match(r, r == 0, &matches, me)) {
            // A key row that cannot be read joins nothing.
            log_flush_to_queue_mark(mark);
            matches.clear();
        }
        if (matches.empty() && !outer) continue;
        row_records(sa.rel, r, &ra);
        if (matches.empty()) {
            v->rows.insert(v->rows.end(), ra.begin(), ra.end());
            // With one slot in a and two in b, unmatched row 5 of a becomes 5, -1, -1.
            v->rows.insert(v->rows.end(), tb.size(), -1L);
            continue;
        }
        for (long mrow : matches) {
            row_records(sb.rel, mrow, &rb);
            v->rows.insert(v->rows.end(), ra.begin(), ra.end());
            v->rows.insert(v->rows.end(), rb.begin(), rb.end());
        }
    }
    return add_view(*sa.db, v, name ? name : "", me);
} catch (const std::bad_alloc &) {
    log_message(1, "db_join_views: out of memory.\n");
    DbCursor bad;
    db_invalid_cursor(&bad);
    return bad;
}

// Groups consecutive source rows with equal key values. Only type 1 is taken, and each key must be
// a real field, not bundle.
DbCursor db_group_by_keys(DbCursor source, ItemList *keys, const char *name, int type)
try {
    const char *me = "db_group_by_keys";
    Src s;
    if (!src_of(source, &s, me)) return invalid();
    if (type != 1) {
        err(0, "%s: group type %d is not 1\n", me, type);
        return invalid();
    }
    std::vector<std::string> names = strings_of(keys);
    if (names.empty()) {
        err(0, "%s: no key fields\n", me);
        return invalid();
    }
    std::vector<FieldRef> refs(names.size());
    for (size_t k = 0; k < names.size(); k++)
        if (!field_resolve(s.rel, names[k], &refs[k]) || refs[k].bundle) {
            err(0, "%s: no field %s in %s\n", me, names[k].c_str(), relation_name(s.rel).c_str());
            return invalid();
        }
    long n = relation_count(s.rel, true, me);
    if (n < 0) return invalid();
    auto v = std::make_shared<Relation>();
    v->grouped = true;
    v->source = s.rel;
    v->key_names = names;
    std::vector<int> locked;
    relation_tables(s.rel, &locked);
    TableLocks locks;
    // One TableLocks object serves every pass, later acquires carry the retry flag, and it is
    // released explicitly once the groups are done.
    for (int attempt = 0;; attempt++) {
        if (!locks.acquire(s.db.get(), locked, attempt > 0, me)) return invalid();
        RowBatch batch;
        std::vector<Value> prev(names.size()), cur(names.size());
        const long mark = log_queue_mark();
        bool misplaced = false;
        // A group starts at row 0 and wherever any key differs from the row before. Keys A, A, B,
        // A give starts 0, 2, 3, so equal keys apart from each other form separate groups.
        for (long r = 0; r < n && !misplaced; r++) {
            for (size_t k = 0; k < refs.size() && !misplaced; k++)
                if (!read_cell_value(s.rel, r, refs[k], &cur[k], me)) {
                    // A row out of its place: read again once the rows are found again.
                    if (attempt == 7 || !rows_misplaced(s.db.get(), locked)) return invalid();
                    misplaced = true;
                }
            if (misplaced) break;
            bool same = r > 0;
            for (size_t k = 0; same && k < refs.size(); k++) same = same_values(prev[k], cur[k]);
            if (!same) v->starts.push_back(r);
            prev.swap(cur);
        }
        // A misplaced pass always retries; otherwise an unchanged batch ends the loop.
        if (misplaced) log_flush_to_queue_mark(mark);
        else if (batch.unchanged()) break;
        // Rows read while a file changed may mix two versions of it.
        v->starts.clear();
        if (attempt == 7) {
            err(0, "%s: the rows of %s kept changing while they were read\n", me, relation_name(s.rel).c_str());
            return invalid();
        }
    }
    // The closing entry makes the last group end at n, so with 4 rows the starts 0, 2, 3 become 0,
    // 2, 3, 4. With no rows, starts is emptied so nrows gives 0.
    v->starts.push_back(n);
    if (n == 0) v->starts.clear();
    locks.release();
    return add_view(*s.db, v, name ? name : "", me);
} catch (const std::bad_alloc &) {
    log_message(1, "db_group_by_keys: out of memory.\n");
    DbCursor bad;
    db_invalid_cursor(&bad);
    return bad;
}

// Builds a view from chosen row numbers of the source and chosen tables among its slots, in the
// order the tables are named.
DbCursor db_view_from_list(DbCursor source, ItemList *records, ItemList *tables, const char *name)
try {
    const char *me = "db_view_from_list";
    Src s;
    if (!src_of(source, &s, me)) return invalid();
    std::vector<int> slots_tables;
    if (!slots_of(s.rel, &slots_tables, me)) return invalid();
    std::vector<std::string> names = strings_of(tables);
    if (names.empty()) {
        err(0, "%s: no tables\n", me);
        return invalid();
    }
    auto v = std::make_shared<Relation>();
    std::vector<size_t> slots;
    for (const std::string &tn : names) {
        // Each name takes the first slot holding that table, so a table named twice fills two
        // slots from the same source slot.
        size_t k = 0;
        while (k < slots_tables.size() && s.db->schema->tables[static_cast<size_t>(slots_tables[k])].name != tn) k++;
        if (k == slots_tables.size()) {
            err(0, "%s: table %s is not a table of %s\n", me, tn.c_str(), relation_name(s.rel).c_str());
            return invalid();
        }
        slots.push_back(k);
        v->tables.push_back(slots_tables[k]);
    }
    // Without a record list the view has its tables but no rows.
    if (records) {
        long n = relation_count(s.rel, true, me);
        if (n < 0) return invalid();
        std::vector<long> recs;
        for (long i = 0; i < list_count(records); i++) {
            // Items carry row numbers in the pointer value itself, not pointers to numbers.
            long r = static_cast<long>(reinterpret_cast<intptr_t>(list_get(records, i)));
            if (r < 0 || r >= n) {
                err(0, "%s: row %ld of %s does not exist (%ld rows)\n", me, r, relation_name(s.rel).c_str(), n);
                return invalid();
            }
            row_records(s.rel, r, &recs);
            for (size_t k : slots) v->rows.push_back(recs[k]);
        }
    }
    return add_view(*s.db, v, name ? name : "", me);
} catch (const std::bad_alloc &) {
    log_message(1, "db_view_from_list: out of memory.\n");
    DbCursor bad;
    db_invalid_cursor(&bad);
    return bad;
}

// Writes a row's reference as table names and records, such as "orders 4 items -1", the form
// db_add_record reads for a view. Returns 0, or DB_INVALID when the row is absent or the text plus
// its terminator exceeds size.
int db_row_ref(DbCursor row, char *ref, size_t size)
try {
    const char *me = "db_row_ref";
    Src s;
    if (!ref || size == 0) {
        err(0, "%s: no buffer\n", me);
        return static_cast<int>(DB_INVALID);
    }
    if (!src_of(row, &s, me)) return static_cast<int>(DB_INVALID);
    std::vector<int> tables;
    if (!slots_of(s.rel, &tables, me)) return static_cast<int>(DB_INVALID);
    // A failed count returns -1, which no record passes.
    long n = relation_count(s.rel, false, me);
    if (row.record < 0 || row.record >= n) {
        err(0, "%s: row %ld of %s does not exist\n", me, row.record, relation_name(s.rel).c_str());
        return static_cast<int>(DB_INVALID);
    }
    std::vector<long> recs;
    row_records(s.rel, row.record, &recs);
    std::string text;
    for (size_t k = 0; k < tables.size(); k++) {
        if (k) text += ' ';
        text += s.db->schema->tables[static_cast<size_t>(tables[k])].name + " " + std::to_string(recs[k]);
    }
    if (text.size() + 1 > size) {
        err(0, "%s: the reference does not fit the buffer of %zu\n", me, size);
        return static_cast<int>(DB_INVALID);
    }
    memcpy(ref, text.c_str(), text.size() + 1);
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_row_ref: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

// Gives the range straight from the bundle cursor, its record as first and its field as end, with
// no database lookup; either output may be null.
int db_group_range(DbCursor bundle, long *first, long *end)
try {
    if (first) *first = bundle.record;
    if (end) *end = bundle.field;
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_group_range: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

// Removes the view from the database's map under the exclusive views lock. A table index is never
// a key there, so a table cursor is refused.
int db_free_view(DbCursor view)
try {
    const char *me = "db_free_view";
    std::shared_ptr<Database> db = db_of(view, me);
    if (!db || views_busy_at_fork(db.get(), me)) return static_cast<int>(DB_INVALID);
    std::unique_lock<std::shared_mutex> g(db->views_lock);
    if (db->views.erase(view.table) == 0) {
        err(0, "%s: the cursor names no view (%ld)\n", me, view.table);
        return static_cast<int>(DB_INVALID);
    }
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "db_free_view: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

} // extern "C"

// Takes or gives up, as hold says, a lock for a caller outside these functions: the database's
// views_lock for a table cursor, or that view's own lock for a view cursor, shared or exclusive as
// shared says. An unknown database or view does nothing, and a release must use the same shared
// flag as its hold.
void tabdb_hold_views(DbCursor c, bool hold, bool shared)
{
    std::shared_ptr<tabdb::Database> db = tabdb::db_find(c.database);
    if (!db) return;
    auto take = [hold, shared](std::shared_mutex &m) {
        if (shared) hold ? m.lock_shared() : m.unlock_shared();
        else hold ? m.lock() : m.unlock();
    };
    if (c.table >= 0 && c.table < static_cast<long>(db->tables.size())) {
        take(db->views_lock);
        return;
    }
    tabdb::RelationPtr v;
    {
        std::shared_lock<std::shared_mutex> g(db->views_lock);
        auto it = db->views.find(c.table);
        if (it != db->views.end()) v = it->second;
    }
    if (v) take(v->lock);
}

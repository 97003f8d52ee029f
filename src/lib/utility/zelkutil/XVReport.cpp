// Record dumps, record equality and difference reports of the event cache.
// All output goes to standard output, one formatted write per line, and is
// never flushed here.
#include <stdio.h>
#include <string.h>

#include <string>

#include "XV.h"

// ------------------------------------------------------------- dumps

namespace {

// What ends a row text's line: a row text is stored without a line end, and
// the field after it must not run into it.
const char *line_end(const char *text)
{
    // Returns "" when the text already ends in a newline and "\n" otherwise, so an empty text also
    // gets "\n"; e.g. "abc" gives "\n" and "abc\n" gives "".
    size_t n = strlen(text);
    return n > 0 && text[n - 1] == '\n' ? "" : "\n";
}

template <class R>
void dump_table(Table<R> *table, const std::string &pre, const char *header)
{
    // Each record's fields sit four spaces deeper than its heading; at pre "" a table prints
    // "Event 0:" and then "    recno_event ...".
    std::string inner = pre + "    ";
    for (size_t i = 0; i < table->size(); i++) {
        // The index is the record's position in the table, counted from 0, cast to int to match
        // the %d in the header.
        text_print(stdout, header, pre.c_str(), (int)i);
        // Calls the single-record overload for R; that overload prints its own nested tables at
        // this deeper indent, so each nesting level adds four spaces.
        XVServer::print(&(*table)[i], inner);
    }
}

}  // namespace

// Each table overload only chooses the header word; the element type of the Table picks the
// overload, and dump_table then picks the matching record overload.
void XVServer::print(Table<XVEvent> *events, std::string pre)
{
    dump_table(events, pre, "%sEvent %d:\n");
}

void XVServer::print(Table<XVOrigin> *origins, std::string pre)
{
    dump_table(origins, pre, "%sOrigin %d:\n");
}

void XVServer::print(Table<XVMagnitude> *magnitudes, std::string pre)
{
    dump_table(magnitudes, pre, "%sMagnitude %d:\n");
}

void XVServer::print(Table<XVMoment> *moments, std::string pre)
{
    dump_table(moments, pre, "%sMoment %d:\n");
}

void XVServer::print(Table<XVAssociation> *associations, std::string pre)
{
    dump_table(associations, pre, "%sAssociation %d:\n");
}

void XVServer::print(Table<XVDetection> *detections, std::string pre)
{
    dump_table(detections, pre, "%sDetection %d:\n");
}

void XVServer::print(XVEvent *e, std::string pre)
{
    // p points into pre's buffer, which lives until the function returns; the nested call at the
    // end gets pre itself, not p.
    const char *p = pre.c_str();
    text_print(stdout, "%srecno_event        = %ld\n", p, e->recno_event);
    // Row texts print with %s followed by line_end, so a stored text that already ends in a
    // newline leaves no blank line.
    text_print(stdout, "%srecord_event       = %s%s", p, e->record_event, line_end(e->record_event));
    text_print(stdout, "%sevid               = %ld\n", p, e->evid);
    text_print(stdout, "%sprefor             = %ld\n", p, e->prefor);
    // Load dates and times print here with six decimals, while the difference reports print them
    // with five.
    text_print(stdout, "%slddate_event       = %.6f\n", p, e->lddate_event);
    text_print(stdout, "%slddate_view        = %.6f\n", p, e->lddate_view);
    text_print(stdout, "%saccess_time        = %.6f\n", p, e->access_time);
    text_print(stdout, "%smagnitude          = %.6f\n", p, e->magnitude);
    text_print(stdout, "%smagtype            = %s\n", p, e->magtype);
    text_print(stdout, "%spref_origin        = %d\n", p, e->pref_origin);
    text_print(stdout, "%spref_magnitude_origin = %d\n", p, e->pref_magnitude_origin);
    text_print(stdout, "%spref_moment_origin = %d\n", p, e->pref_moment_origin);
    // Origins get the same pre as the event's fields, so "Origin 0:" lines up with them and each
    // origin's fields sit four spaces deeper.
    print(&e->origins, pre);
}

void XVServer::print(XVOrigin *o, std::string pre)
{
    const char *p = pre.c_str();
    text_print(stdout, "%srecno_origin       = %ld\n", p, o->recno_origin);
    text_print(stdout, "%srecord_origin      = %s%s", p, o->record_origin, line_end(o->record_origin));
    text_print(stdout, "%sorid               = %ld\n", p, o->orid);
    text_print(stdout, "%slddate_origin      = %.6f\n", p, o->lddate_origin);
    text_print(stdout, "%slddate_origin_view = %.6f\n", p, o->lddate_origin_view);
    text_print(stdout, "%stime               = %.6f\n", p, o->time);
    text_print(stdout, "%srecno_origerr      = %ld\n", p, o->recno_origerr);
    text_print(stdout, "%srecord_origerr     = %s%s", p, o->record_origerr, line_end(o->record_origerr));
    text_print(stdout, "%spref_magnitude     = %d\n", p, o->pref_magnitude);
    text_print(stdout, "%spref_moment        = %d\n", p, o->pref_moment);
    text_print(stdout, "%spreferred          = %d\n", p, o->preferred);
    // Nested tables follow the scalar fields in the order magnitudes, moments, associations,
    // detections; the difference report keeps the same order.
    print(&o->magnitudes, pre);
    print(&o->moments, pre);
    print(&o->associations, pre);
    print(&o->detections, pre);
}

void XVServer::print(XVMagnitude *m, std::string pre)
{
    const char *p = pre.c_str();
    text_print(stdout, "%srecno_netmag       = %ld\n", p, m->recno_netmag);
    text_print(stdout, "%srecord_netmag      = %s%s", p, m->record_netmag, line_end(m->record_netmag));
    text_print(stdout, "%slddate_netmag      = %.6f\n", p, m->lddate_netmag);
    text_print(stdout, "%smagnitude          = %.6f\n", p, m->magnitude);
    text_print(stdout, "%smagtype            = %s\n", p, m->magtype);
}

void XVServer::print(XVMoment *m, std::string pre)
{
    const char *p = pre.c_str();
    text_print(stdout, "%srecno_mt           = %ld\n", p, m->recno_mt);
    text_print(stdout, "%srecord_mt          = %s%s", p, m->record_mt, line_end(m->record_mt));
    text_print(stdout, "%slddate_mt          = %.6f\n", p, m->lddate_mt);
}

void XVServer::print(XVAssociation *a, std::string pre)
{
    const char *p = pre.c_str();
    text_print(stdout, "%srecno_assoc        = %ld\n", p, a->recno_assoc);
    text_print(stdout, "%srecord_assoc       = %s%s", p, a->record_assoc, line_end(a->record_assoc));
    text_print(stdout, "%slddate_assoc       = %.6f\n", p, a->lddate_assoc);
    text_print(stdout, "%srecno_arrival      = %ld\n", p, a->recno_arrival);
    text_print(stdout, "%srecord_arrival     = %s%s", p, a->record_arrival, line_end(a->record_arrival));
    text_print(stdout, "%slddate_arrival     = %.6f\n", p, a->lddate_arrival);
    text_print(stdout, "%srecno_site         = %ld\n", p, a->recno_site);
    text_print(stdout, "%srecord_site        = %s%s", p, a->record_site, line_end(a->record_site));
    text_print(stdout, "%sdefining           = %d\n", p, a->defining);
}

void XVServer::print(XVDetection *d, std::string pre)
{
    const char *p = pre.c_str();
    text_print(stdout, "%srecno_detection     = %ld\n", p, d->recno_detection);
    text_print(stdout, "%srecord_detection    = %s%s", p, d->record_detection, line_end(d->record_detection));
    text_print(stdout, "%slddate_detection    = %.6f\n", p, d->lddate_detection);
    text_print(stdout, "%srecno_site          = %ld\n", p, d->recno_site);
    text_print(stdout, "%srecord_site         = %s%s", p, d->record_site, line_end(d->record_site));
    // Residuals and delta print with three decimals, as in the difference report.
    text_print(stdout, "%spresidual           = %.3f\n", p, d->presidual);
    text_print(stdout, "%ssresidual           = %.3f\n", p, d->sresidual);
    text_print(stdout, "%sdelta               = %.3f\n", p, d->delta);
}

// ------------------------------------------------------------- equality

namespace {

// Doubles compare exactly; a value that is not a number equals nothing.
inline bool same(double a, double b)
{
    // With ==, 0.0 and -0.0 are the same, while two values differing only in their last bit are
    // not.
    return a == b;
}

inline bool same_text(const char *a, const char *b)
{
    // Equality is byte for byte up to the terminating NUL, so "abc" and "abc\n" differ.
    return strcmp(a, b) == 0;
}

// Nested tables compare by size, then position by position.
template <class R>
bool same_table(Table<R> &a, Table<R> &b)
{
    // Order matters: two tables holding the same records in other orders are unequal, and
    // comparison stops at the first differing pair.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!XVServer::isEqual(&a[i], &b[i])) return false;
    return true;
}

}  // namespace

int XVServer::isEqual(XVEvent *a, XVEvent *b)
{
    // Returns 1 or 0 from the && chain, which stops at the first differing field, so nested
    // origins compare only when every scalar matched; access_time, magnitude and magtype take no
    // part, so events differing only there are equal.
    return a->recno_event == b->recno_event && same_text(a->record_event, b->record_event) &&
           a->evid == b->evid && a->prefor == b->prefor && same(a->lddate_event, b->lddate_event) &&
           same(a->lddate_view, b->lddate_view) && a->pref_origin == b->pref_origin &&
           a->pref_magnitude_origin == b->pref_magnitude_origin &&
           a->pref_moment_origin == b->pref_moment_origin && same_table(a->origins, b->origins);
}

int XVServer::isEqual(XVOrigin *a, XVOrigin *b)
{
    // lddate_origin_view takes no part in this comparison, though the dump and the difference
    // report show it.
    return a->recno_origin == b->recno_origin && a->orid == b->orid &&
           same(a->lddate_origin, b->lddate_origin) && a->preferred == b->preferred &&
           a->recno_origerr == b->recno_origerr && a->pref_magnitude == b->pref_magnitude &&
           a->pref_moment == b->pref_moment && same(a->time, b->time) &&
           same(a->magnitude, b->magnitude) && same_text(a->magtype, b->magtype) &&
           same_text(a->record_origin, b->record_origin) &&
           same_text(a->record_origerr, b->record_origerr) &&
           same_table(a->magnitudes, b->magnitudes) && same_table(a->moments, b->moments) &&
           same_table(a->associations, b->associations) &&
           same_table(a->detections, b->detections);
}

int XVServer::isEqual(XVMagnitude *a, XVMagnitude *b)
{
    // A netmag record is equal when its number, load date and row text match; its magnitude value
    // and magtype are not compared.
    return a->recno_netmag == b->recno_netmag && same(a->lddate_netmag, b->lddate_netmag) &&
           same_text(a->record_netmag, b->record_netmag);
}

int XVServer::isEqual(XVMoment *a, XVMoment *b)
{
    return a->recno_mt == b->recno_mt && same(a->lddate_mt, b->lddate_mt) &&
           same_text(a->record_mt, b->record_mt);
}

int XVServer::isEqual(XVAssociation *a, XVAssociation *b)
{
    // Compares the association, arrival and site parts each by record number and row text, plus
    // the two load dates and defining.
    return a->recno_assoc == b->recno_assoc && same(a->lddate_assoc, b->lddate_assoc) &&
           same_text(a->record_assoc, b->record_assoc) && a->recno_arrival == b->recno_arrival &&
           same(a->lddate_arrival, b->lddate_arrival) &&
           same_text(a->record_arrival, b->record_arrival) && a->recno_site == b->recno_site &&
           same_text(a->record_site, b->record_site) && a->defining == b->defining;
}

int XVServer::isEqual(XVDetection *a, XVDetection *b)
{
    // Residuals and delta compare exactly, though the reports print them to three decimals.
    return a->recno_detection == b->recno_detection &&
           same(a->lddate_detection, b->lddate_detection) &&
           same_text(a->record_detection, b->record_detection) && a->recno_site == b->recno_site &&
           same_text(a->record_site, b->record_site) && same(a->presidual, b->presidual) &&
           same(a->sresidual, b->sresidual) && same(a->delta, b->delta);
}

// ------------------------------------------------------------- difference reports

namespace {

// One line per differing field: "<pre><word>1 <field> <v1> != <word>2 <field> <v2>".
struct FieldDiff {
    // Points into the caller's std::string, which must outlive the FieldDiff; each report below
    // builds one from its own pre and drops it on return.
    const char *pre;
    const char *word;

    // Each method prints nothing when the values match, so a report holds only differing fields;
    // e.g. pre "  ", word "event", evid 5 and 7 give "  event1 evid 5 != event2 evid 7".
    void whole(const char *field, long a, long b) const
    {
        if (a != b) text_print(stdout, "%s%s1 %s %ld != %s2 %s %ld\n", pre, word, field, a, word, field, b);
    }
    void index(const char *field, int a, int b) const
    {
        if (a != b) text_print(stdout, "%s%s1 %s %d != %s2 %s %d\n", pre, word, field, a, word, field, b);
    }
    // Values compare exactly but print at five decimals by default, so 1.000001 and 1.000002 still
    // yield a line whose two numbers both read 1.00000.
    void real(const char *field, double a, double b, bool three_decimals = false) const
    {
        if (same(a, b)) return;
        // Among the reports below, only the detection residuals and delta ask for three decimals.
        if (three_decimals)
            text_print(stdout, "%s%s1 %s %.3f != %s2 %s %.3f\n", pre, word, field, a, word, field, b);
        else
            text_print(stdout, "%s%s1 %s %.5f != %s2 %s %.5f\n", pre, word, field, a, word, field, b);
    }
    void text(const char *field, const char *a, const char *b) const
    {
        if (!same_text(a, b))
            text_print(stdout, "%s%s1 %s %s != %s2 %s %s\n", pre, word, field, a, word, field, b);
    }
    // Row texts stand on lines of their own, exactly as stored; the line
    // of the second ends before the next field's.
    void row(const char *field, const char *a, const char *b) const
    {
        // Text a is followed on its own line by " != ", then b's line ends through line_end; e.g.
        // word moment, field record_mt, a "x", b "y" give "moment1 record_mt ", "x != moment2
        // record_mt ", "y".
        if (!same_text(a, b))
            text_print(stdout, "%s%s1 %s \n%s != %s2 %s \n%s%s", pre, word, field, a, word, field, b, line_end(b));
    }
};

// Matching of two tables by key: added and changed records in the order of
// the second table, then deleted records in the order of the first. Where a
// key repeats, the map keeps the last record with it.
template <class R, class K, class KeyOf, class Heading>
void diff_table(Table<R> *t1, Table<R> *t2, const std::string &pre, KeyOf key_of,
                Heading heading)
{
    // Records found in only one table dump in full at this deeper indent, and changed ones list
    // their differing fields there.
    std::string inner = pre + "    ";
    // Holds pointers into t1, so t1 must not grow or shrink while the map is in use.
    Array<K, R *> map1;
    // A later record overwrites an earlier one with the same key.
    for (auto &r : *t1) map1[key_of(r)] = &r;
    for (auto &r2 : *t2) {
        // Each t2 record is looked up by key; when a key repeats in t2, every copy is compared
        // against the same t1 record.
        auto it = map1.find(key_of(r2));
        if (it == map1.end()) {
            // Kind 0: a key found only in t2 is reported as added and dumped with the
            // single-record overload.
            heading(0, r2);
            XVServer::print(&r2, inner);
        } else if (!XVServer::isEqual(it->second, &r2)) {
            heading(1, r2);
            XVServer::print(it->second, &r2, inner);
        }
    }
    // Built after the first pass so deletions print last; a t1 record whose key appears anywhere
    // in t2 is never reported deleted, even when t1 holds that key twice.
    Array<K, R *> map2;
    for (auto &r : *t2) map2[key_of(r)] = &r;
    for (auto &r1 : *t1) {
        if (!map2.contains(key_of(r1))) {
            // Kind 2: a key found only in t1 is dumped in full from t1.
            heading(2, r1);
            XVServer::print(&r1, inner);
        }
    }
}

// Headings of the tables keyed by row text: kind 0 added, 1 changed,
// 2 deleted.
void row_heading(const std::string &pre, const char *word, int kind)
{
    // E.g. pre "    ", word "magnitude", kind 1 prints "    magnitude2 has changed from
    // magnitude1:".
    if (kind == 0)
        text_print(stdout, "%s%s2 added:\n", pre.c_str(), word);
    else if (kind == 1)
        text_print(stdout, "%s%s2 has changed from %s1:\n", pre.c_str(), word, word);
    else
        text_print(stdout, "%s%s1 deleted:\n", pre.c_str(), word);
}

}  // namespace

void XVServer::print(Table<XVEvent> *events1, Table<XVEvent> *events2, std::string pre)
{
    // Events match by evid, so a changed event's heading shows the same evid twice.
    diff_table<XVEvent, long>(
        events1, events2, pre, [](XVEvent &e) { return e.evid; },
        [&](int kind, XVEvent &e) {
            if (kind == 0)
                text_print(stdout, "%sevent2 %ld added:\n", pre.c_str(), e.evid);
            else if (kind == 1)
                text_print(stdout, "%sevent2 %ld has changed from event1 %ld:\n", pre.c_str(), e.evid, e.evid);
            else
                text_print(stdout, "%sevent1 %ld deleted:\n", pre.c_str(), e.evid);
        });
}

void XVServer::print(Table<XVOrigin> *origins1, Table<XVOrigin> *origins2, std::string pre)
{
    // Origins match by orid; an origin whose orid changed shows as one added and one deleted.
    diff_table<XVOrigin, long>(
        origins1, origins2, pre, [](XVOrigin &o) { return o.orid; },
        [&](int kind, XVOrigin &o) {
            if (kind == 0)
                text_print(stdout, "%sorigin2 %ld added:\n", pre.c_str(), o.orid);
            else if (kind == 1)
                text_print(stdout, "%sorigin2 %ld has changed from origin1 %ld:\n", pre.c_str(), o.orid,
                       o.orid);
            else
                text_print(stdout, "%sorigin1 %ld deleted:\n", pre.c_str(), o.orid);
        });
}

void XVServer::print(Table<XVMagnitude> *magnitudes1, Table<XVMagnitude> *magnitudes2,
                     std::string pre)
{
    // Keyed by the whole row text, so a record whose row text changed shows as one added and one
    // deleted, and kind 1 appears only when the text matches but recno_netmag or lddate_netmag
    // differs.
    diff_table<XVMagnitude, std::string>(
        magnitudes1, magnitudes2, pre,
        [](XVMagnitude &m) { return std::string(m.record_netmag); },
        [&](int kind, XVMagnitude &) { row_heading(pre, "magnitude", kind); });
}

void XVServer::print(Table<XVMoment> *moments1, Table<XVMoment> *moments2, std::string pre)
{
    diff_table<XVMoment, std::string>(
        moments1, moments2, pre, [](XVMoment &m) { return std::string(m.record_mt); },
        [&](int kind, XVMoment &) { row_heading(pre, "moment", kind); });
}

void XVServer::print(Table<XVAssociation> *associations1, Table<XVAssociation> *associations2,
                     std::string pre)
{
    // Associations match by record_assoc alone, so changes to their arrival or site parts show as
    // kind 1.
    diff_table<XVAssociation, std::string>(
        associations1, associations2, pre,
        [](XVAssociation &a) { return std::string(a.record_assoc); },
        [&](int kind, XVAssociation &) { row_heading(pre, "association", kind); });
}

void XVServer::print(Table<XVDetection> *detections1, Table<XVDetection> *detections2,
                     std::string pre)
{
    // Detections match by record_detection; differing residuals or delta show as kind 1 with
    // three-decimal values.
    diff_table<XVDetection, std::string>(
        detections1, detections2, pre,
        [](XVDetection &d) { return std::string(d.record_detection); },
        [&](int kind, XVDetection &) { row_heading(pre, "detection", kind); });
}

void XVServer::print(XVEvent *a, XVEvent *b, std::string pre)
{
    // Field lines carry the prefixes event1 and event2; a is the first record, b the second.
    FieldDiff f{pre.c_str(), "event"};
    f.whole("recno_event", a->recno_event, b->recno_event);
    f.row("record_event", a->record_event, b->record_event);
    f.whole("evid", a->evid, b->evid);
    f.whole("prefor", a->prefor, b->prefor);
    f.real("lddate_event", a->lddate_event, b->lddate_event);
    f.real("lddate_view", a->lddate_view, b->lddate_view);
    f.real("magnitude", a->magnitude, b->magnitude);
    f.text("magtype", a->magtype, b->magtype);
    f.index("pref_origin", a->pref_origin, b->pref_origin);
    f.index("pref_magnitude_origin", a->pref_magnitude_origin, b->pref_magnitude_origin);
    f.index("pref_moment_origin", a->pref_moment_origin, b->pref_moment_origin);
    // Passes pre unchanged; diff_table prints its headings at this pre and its record lines four
    // spaces deeper.
    print(&a->origins, &b->origins, pre);
}

void XVServer::print(XVOrigin *a, XVOrigin *b, std::string pre)
{
    FieldDiff f{pre.c_str(), "origin"};
    f.whole("recno_origin", a->recno_origin, b->recno_origin);
    f.row("record_origin", a->record_origin, b->record_origin);
    f.whole("orid", a->orid, b->orid);
    f.real("lddate_origin", a->lddate_origin, b->lddate_origin);
    f.real("lddate_origin_view", a->lddate_origin_view, b->lddate_origin_view);
    f.real("time", a->time, b->time);
    f.real("magnitude", a->magnitude, b->magnitude);
    f.text("magtype", a->magtype, b->magtype);
    f.whole("recno_origerr", a->recno_origerr, b->recno_origerr);
    f.row("record_origerr", a->record_origerr, b->record_origerr);
    f.index("pref_magnitude", a->pref_magnitude, b->pref_magnitude);
    f.index("pref_moment", a->pref_moment, b->pref_moment);
    f.index("preferred", a->preferred, b->preferred);
    // Nested tables are reported in the same order as the dump.
    print(&a->magnitudes, &b->magnitudes, pre);
    print(&a->moments, &b->moments, pre);
    print(&a->associations, &b->associations, pre);
    print(&a->detections, &b->detections, pre);
}

void XVServer::print(XVMagnitude *a, XVMagnitude *b, std::string pre)
{
    FieldDiff f{pre.c_str(), "magnitude"};
    f.whole("recno_netmag", a->recno_netmag, b->recno_netmag);
    f.real("lddate_netmag", a->lddate_netmag, b->lddate_netmag);
    f.row("record_netmag", a->record_netmag, b->record_netmag);
}

void XVServer::print(XVMoment *a, XVMoment *b, std::string pre)
{
    FieldDiff f{pre.c_str(), "moment"};
    f.whole("recno_mt", a->recno_mt, b->recno_mt);
    f.row("record_mt", a->record_mt, b->record_mt);
    f.real("lddate_mt", a->lddate_mt, b->lddate_mt);
}

void XVServer::print(XVAssociation *a, XVAssociation *b, std::string pre)
{
    FieldDiff f{pre.c_str(), "association"};
    f.whole("recno_assoc", a->recno_assoc, b->recno_assoc);
    f.row("record_assoc", a->record_assoc, b->record_assoc);
    f.real("lddate_assoc", a->lddate_assoc, b->lddate_assoc);
    f.whole("recno_arrival", a->recno_arrival, b->recno_arrival);
    f.row("record_arrival", a->record_arrival, b->record_arrival);
    f.real("lddate_arrival", a->lddate_arrival, b->lddate_arrival);
    f.whole("recno_site", a->recno_site, b->recno_site);
    f.row("record_site", a->record_site, b->record_site);
    f.index("defining", a->defining, b->defining);
}

void XVServer::print(XVDetection *a, XVDetection *b, std::string pre)
{
    FieldDiff f{pre.c_str(), "detection"};
    f.whole("recno_detection", a->recno_detection, b->recno_detection);
    f.row("record_detection", a->record_detection, b->record_detection);
    f.real("lddate_detection", a->lddate_detection, b->lddate_detection);
    f.whole("recno_site", a->recno_site, b->recno_site);
    f.row("record_site", a->record_site, b->record_site);
    // The true argument selects three decimals for the residuals and delta.
    f.real("presidual", a->presidual, b->presidual, true);
    f.real("sresidual", a->sresidual, b->sresidual, true);
    f.real("delta", a->delta, b->delta, true);
}

void XVServer::printDifferences(Table<XVEvent> *events)
{
    // Keyed by evid; with repeated evids the last record wins, as in diff_table.
    Array<long, XVEvent *> given;
    for (auto &e : *events) given[e.evid] = &e;
    // An event in the server's own vars.events but not in the given table is reported as new.
    for (auto &e : vars.events) {
        auto it = given.find(e.evid);
        if (it == given.end()) {
            text_print(stdout, "New event %ld\n", e.evid);
        } else if (!isEqual(&e, it->second)) {
            text_print(stdout, "Event %ld has changed\n", e.evid);
            // The cached event is passed first, so "event1" lines carry the cached values and
            // "event2" the given ones; nested reports start with no indent.
            print(&e, it->second, "");
        }
    }
    // Events only in the given table are reported deleted, after every new and changed event, with
    // no field dump.
    Array<long, XVEvent *> cached;
    for (auto &e : vars.events) cached[e.evid] = &e;
    for (auto &e : *events)
        if (!cached.contains(e.evid)) text_print(stdout, "Deleted event %ld\n", e.evid);
}

void XVClient::printDifferences(Table<XVEvent> *events)
{
    // Forwards to the server's report, so all output still goes to standard output.
    xv->printDifferences(events);
}

// The refresh of the event cache against a fresh full read, on catalogues
// larger than any sample of rows: rows of every table the cache reads moved
// in place (their keys) while the table grows, a row of each table that an
// expanded event reads changed alone in place, rows made unreadable and
// mended, rows half written at a table's end and completed later, several
// changes between refreshes, forced refreshes among them.
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdio.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "XVIncremental_internal.h"
#include "XV_testing.h"
#include "xv_fixture.h"
#include "xv_live.h"

namespace {

const char *const kTables[] = {"event", "origin", "origerr", "netmag", "mt",
                               "assoc", "arrival", "site",    "detection"};

// The key each table's rows are matched by, and a field of a row that no
// match reads (spoilt to make the row unreadable).
struct TableKeys {
    const char *table, *key, *other;
};
const TableKeys kKeys[] = {{"event", "evid", "lddate"},  {"origin", "evid", "time"},
                           {"origerr", "orid", "sdobs"}, {"netmag", "orid", "magnitude"},
                           {"mt", "orid", "mw"},         {"assoc", "orid", "delta"},
                           {"arrival", "arid", "time"},  {"site", "sta", "lat"},
                           {"detection", "time", "snr"}};

// Under a sanitizer a step costs tens of times more: those runs look for
// memory faults, which fewer random steps reach as well (the normal build
// takes every step).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Place {
    long offset = -1, width = 0;
};

// Where a field lies in a table's rows.
Place place_of(const std::string &db, const char *table, const char *field)
{
    Place p;
    DbCursor d;
    if (db_open(db.c_str(), "r", &d) != 0) return p;
    DbCursor f = db_locate(d, nullptr, table, field, nullptr);
    db_get_property(f, DB_PROP_FIELD_OFFSET, &p.offset);
    db_get_property(f, DB_PROP_FIELD_WIDTH, &p.width);
    db_close(d);
    return p;
}

std::vector<std::string> lines_of(const std::string &file)
{
    std::vector<std::string> rows;
    std::string text = read_file(file);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        rows.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return rows;
}

// The whole file written over itself in place (same inode), longer when
// rows were added: rows revised where they stand while the table grows.
void write_in_place(const std::string &file, const std::vector<std::string> &rows)
{
    std::string text;
    for (const std::string &r : rows) text += r + "\n";
    int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), (ssize_t)text.size());
    ASSERT_EQ(ftruncate(fd, (off_t)text.size()), 0);
    close(fd);
}

std::string describe(const XVEvent &e)
{
    char buf[160];
    snprintf(buf, sizeof buf, "evid %ld row %ld order %ld magnitude %g %s", e.evid, e.recno_event, e.order,
             e.magnitude, e.magtype);
    return buf;
}

// The cache of xv against the fresh server's: events with what equality
// leaves out, detections, and the expanded events asked of both.
void expect_same(XVServer &xv, XVServer &fresh, const std::vector<long> &expand)
{
    ASSERT_EQ(xv.vars.events.size(), fresh.vars.events.size());
    for (size_t i = 0; i < xv.vars.events.size(); i++) {
        if (!XVServer::isEqual(&xv.vars.events[i], &fresh.vars.events[i])) XVServer::print(&fresh.vars.events[i], &xv.vars.events[i], "DIFF ");
        ASSERT_EQ(XVServer::isEqual(&xv.vars.events[i], &fresh.vars.events[i]), 1)
            << i << ": " << describe(xv.vars.events[i]) << " / " << describe(fresh.vars.events[i]);
        ASSERT_EQ(describe(xv.vars.events[i]), describe(fresh.vars.events[i]));
    }
    EXPECT_EQ(xv.vars.events_last_time, fresh.vars.events_last_time);
    EXPECT_EQ(xv.vars.last_modified_evid, fresh.vars.last_modified_evid);
    ASSERT_EQ(xv.vars.detections.size(), fresh.vars.detections.size());
    for (size_t i = 0; i < xv.vars.detections.size(); i++)
        ASSERT_EQ(XVServer::isEqual(&xv.vars.detections[i], &fresh.vars.detections[i]), 1) << "detection " << i;
    XVClient a(&xv), b(&fresh);
    std::set<long> held;
    for (auto &e : fresh.vars.events) held.insert(e.evid);
    for (long evid : expand) {
        // Those the window still holds (the cache keeps the others it
        // expanded while they are asked for).
        if (!held.count(evid)) continue;
        XVEvent ea, eb;
        a.grabEventsLock();
        int ra = a.getExpandedEvent(evid, ea);
        a.releaseEventsLock();
        b.grabEventsLock();
        int rb = b.getExpandedEvent(evid, eb);
        b.releaseEventsLock();
        ASSERT_EQ(ra, rb) << "expanded " << evid;
        if (ra == 1) {
            ASSERT_EQ(XVServer::isEqual(&ea, &eb), 1) << "expanded " << evid;
            size_t na = 0, nb = 0;
            for (auto &o : ea.origins) na += o.associations.size();
            for (auto &o : eb.origins) nb += o.associations.size();
            EXPECT_EQ(na, nb) << "associations of " << evid;
        }
    }
}

// A row of table t that one of the expanded events (among evids) was made
// of, or -1 when none is found.
template <class Next>
long row_of_expanded(XVServer &xv, const std::vector<long> &evids, const std::string &t, Next &next)
{
    std::vector<long> rows;
    for (long evid : evids) {
        auto it = xv.vars.expanded_events.find(evid);
        if (it == xv.vars.expanded_events.end()) continue;
        const XVEvent &e = it->second;
        if (t == "event") rows.push_back(e.recno_event);
        for (const XVOrigin &o : e.origins) {
            if (t == "origin") rows.push_back(o.recno_origin);
            if (t == "origerr") rows.push_back(o.recno_origerr);
            for (const XVMagnitude &m : o.magnitudes)
                if (t == "netmag") rows.push_back(m.recno_netmag);
            for (const XVMoment &m : o.moments)
                if (t == "mt") rows.push_back(m.recno_mt);
            for (const XVAssociation &a : o.associations) {
                if (t == "assoc") rows.push_back(a.recno_assoc);
                if (t == "arrival") rows.push_back(a.recno_arrival);
                if (t == "site") rows.push_back(a.recno_site);
            }
            for (const XVDetection &d : o.detections) {
                if (t == "detection") rows.push_back(d.recno_detection);
                if (t == "site") rows.push_back(d.recno_site);
            }
        }
    }
    if (t == "detection")
        for (const XVDetection &d : xv.vars.detections) rows.push_back(d.recno_detection);
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](long r) { return r < 0; }), rows.end());
    return rows.empty() ? -1 : rows[next(rows.size())];
}

// The last digit of a field made another digit: the row reads, with
// another value (the key left as it was).
void revise_digit(std::string &row, const Place &p)
{
    for (long i = p.offset + p.width - 1; i >= p.offset; i--) {
        char &c = row[(size_t)i];
        if (c >= '0' && c <= '9') {
            c = c == '9' ? '1' : (char)(c + 1);
            return;
        }
    }
}

// An event whose evid only one event has, before and after a refresh,
// keeps its stamp when it reads as before (its rows' numbers included) with
// the same magnitude, and gets a stamp no event had otherwise; no two
// events share a stamp.
void expect_stamps_follow(const Table<XVEvent> &before, const std::vector<unsigned long> &stamps_before,
                          const Table<XVEvent> &after, const std::vector<unsigned long> &stamps_after)
{
    ASSERT_EQ(before.size(), stamps_before.size());
    ASSERT_EQ(after.size(), stamps_after.size());
    std::map<long, std::vector<size_t> > was, now;
    for (size_t i = 0; i < before.size(); i++) was[before[i].evid].push_back(i);
    for (size_t i = 0; i < after.size(); i++) now[after[i].evid].push_back(i);
    std::set<unsigned long> old_stamps(stamps_before.begin(), stamps_before.end());
    // Every event has a stamp of its own.
    std::set<unsigned long> seen;
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_NE(stamps_after[i], 0u) << "no stamp at place " << i;
        EXPECT_TRUE(seen.insert(stamps_after[i]).second) << "stamp of place " << i << " met before";
    }
    for (const auto &kv : now) {
        auto w = was.find(kv.first);
        if (kv.second.size() != 1 || (w != was.end() && w->second.size() != 1)) continue;
        const size_t i = kv.second[0];
        const XVEvent *old = w == was.end() ? nullptr : &before[w->second[0]];
        const bool same = old && XVServer::isEqual(const_cast<XVEvent *>(old), const_cast<XVEvent *>(&after[i])) == 1 &&
                          (old->magnitude == after[i].magnitude ||
                           (std::isnan(old->magnitude) && std::isnan(after[i].magnitude))) &&
                          strncmp(old->magtype, after[i].magtype, sizeof old->magtype) == 0;
        if (same)
            EXPECT_EQ(stamps_after[i], stamps_before[w->second[0]]) << "evid " << kv.first << " kept as it was";
        else
            EXPECT_EQ(old_stamps.count(stamps_after[i]), 0u) << "evid " << kv.first << " changed (row "
                                                             << after[i].recno_event << ")";
    }
}

}  // namespace

TEST(XVChangedRows, RandomRowsMovedWhileTablesGrowMatchAFreshRead)
{
    for (unsigned seed : {11u, 12u}) {
        const int max_events = seed == 11u ? -1 : 250;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", max_events " + std::to_string(max_events));
        SmallCatalogue cat(400, 12, 2);
        std::mt19937 rng(seed);
        auto next = [&rng](size_t n) { return n == 0 ? 0 : (size_t)(rng() % n); };
        std::map<std::string, Place> keys, others;
        for (const TableKeys &k : kKeys) {
            keys[k.table] = place_of(cat.db, k.table, k.key);
            others[k.table] = place_of(cat.db, k.table, k.other);
            ASSERT_GE(keys[k.table].offset, 0) << k.table;
            ASSERT_GE(others[k.table].offset, 0) << k.table;
        }
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, max_events, -1);
        xv.vars.maxnumber_expanded_events = 1000;
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        // Spoilt rows, with their bytes before; rows half written.
        std::map<std::pair<std::string, long>, std::string> spoilt;
        std::map<std::string, std::string> partial;
        std::vector<long> expand;
        std::map<std::string, int> alone;
        long id = 900000;
        int steps = 0, incremental = 0, forced_steps = 0, deletions = 0;
        const long moved_before = xv_incremental_rows_moved.load();
        const long kept_before = xv_expansions_kept.load(), read_before = xv_expansions_read.load();
        // One seed takes a step on every table; the other only a few under a
        // sanitizer.
        const int step_count = kSanitized && seed != 11u ? 9 : 27;
        for (int step = 0; step < step_count; step++) {
            SCOPED_TRACE("step " + std::to_string(step));
            std::set<std::string> touched;
            // Rows half written at the step before are completed first.
            for (auto &p : partial) {
                const std::string file = cat.db + "." + p.first;
                std::string text = read_file(file);
                int fd = open(file.c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(fd, 0);
                std::string rest = p.second + "\n";
                ASSERT_EQ(write(fd, rest.data(), rest.size()), (ssize_t)rest.size());
                close(fd);
                touched.insert(p.first);
            }
            partial.clear();
            // Every third step changes one row alone, in place, in each
            // table in turn: a row an expanded event reads (its site row,
            // association, arrival, magnitude ...), a value revised or its
            // key moved, nothing else in the step.
            if (step % 3 == 2) {
                const TableKeys &tk = kKeys[(step / 3 + seed) % 9];
                const std::string t = tk.table, file = cat.db + "." + t;
                std::vector<std::string> rows = lines_of(file);
                long r = row_of_expanded(xv, expand, t, next);
                if (r < 0 || r >= (long)rows.size() || spoilt.count({t, r})) r = (long)next(rows.size());
                if (!spoilt.count({t, r})) {
                    const Place p = next(3) == 0 ? keys[t] : others[t];
                    if (p.offset == keys[t].offset)
                        rows[(size_t)r].replace((size_t)p.offset, (size_t)p.width,
                                                rows[next(rows.size())].substr((size_t)p.offset, (size_t)p.width));
                    else
                        revise_digit(rows[(size_t)r], p);
                    write_in_place(file, rows);
                    touched.insert(t);
                    alone[t]++;
                }
            }
            const int changes = touched.empty() ? 1 + (int)next(5) : 0;
            for (int c = 0; c < changes; c++) {
                const TableKeys &tk = kKeys[next(9)];
                const std::string t = tk.table, file = cat.db + "." + t;
                if (partial.count(t)) continue;
                std::vector<std::string> rows = lines_of(file);
                if (rows.size() < 2) continue;
                const Place key = keys[t], other = others[t];
                switch (next(8)) {
                case 0:
                case 1: {
                    // A key moved in place to another row's key (near the
                    // end for detections: into the window), the table grown
                    // by a copy of a row in the same write.
                    const size_t r = next(rows.size());
                    const size_t from = t == "detection" && next(2) ? rows.size() - 1 - next(20) : next(rows.size());
                    if (spoilt.count({t, (long)r})) break;
                    rows[r].replace((size_t)key.offset, (size_t)key.width,
                                    rows[from].substr((size_t)key.offset, (size_t)key.width));
                    if (next(4) != 0) rows.push_back(rows[next(rows.size())]);
                    write_in_place(file, rows);
                    touched.insert(t);
                    break;
                }
                case 2: {
                    // A field made unreadable (the key itself at times), the
                    // table grown or not.
                    const size_t r = next(rows.size());
                    if (spoilt.count({t, (long)r})) break;
                    spoilt[{t, (long)r}] = rows[r];
                    const Place p = next(4) == 0 ? key : other;
                    rows[r].replace((size_t)p.offset, (size_t)p.width, std::string((size_t)p.width, 'x'));
                    if (next(2)) rows.push_back(rows[next(rows.size())]);
                    write_in_place(file, rows);
                    touched.insert(t);
                    break;
                }
                case 3: {
                    // A spoilt row mended.
                    if (spoilt.empty()) break;
                    auto it = spoilt.begin();
                    std::advance(it, (long)next(spoilt.size()));
                    const std::string mt = it->first.first, mfile = cat.db + "." + mt;
                    if (partial.count(mt)) break;
                    std::vector<std::string> mrows = lines_of(mfile);
                    mrows[(size_t)it->first.second] = it->second;
                    write_in_place(mfile, mrows);
                    spoilt.erase(it);
                    touched.insert(mt);
                    break;
                }
                case 4: {
                    // Half of a row at the end, completed at the next step
                    // (unless that one changes a row alone).
                    if (step % 3 == 1) break;
                    std::string row = rows[next(rows.size())];
                    if (t != "event" && t != "site" && t != "detection") {
                        char buf[32];
                        snprintf(buf, sizeof buf, "%*ld", (int)key.width, ++id);
                        row.replace((size_t)key.offset, (size_t)key.width, buf, (size_t)key.width);
                    }
                    const size_t half = 1 + next(row.size() - 2);
                    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(write(fd, row.data(), half), (ssize_t)half);
                    close(fd);
                    partial[t] = row.substr(half);
                    touched.insert(t);
                    break;
                }
                case 6: {
                    // Rows taken out anywhere past the spoilt ones (kept by
                    // their numbers), the rows after them moved, in place or
                    // by a file renamed over the table; or the last rows
                    // cut.
                    long floor = -1;
                    for (const auto &sp : spoilt)
                        if (sp.first.first == t) floor = std::max(floor, sp.first.second);
                    const size_t from = (size_t)(floor + 1);
                    if (rows.size() < from + 12) break;
                    if (next(4) == 0) {
                        rows.resize(rows.size() - 1 - next(2));
                    } else {
                        for (int n = 1 + (int)next(3); n > 0; n--)
                            rows.erase(rows.begin() + (long)(from + next(rows.size() - from)));
                    }
                    std::string text;
                    for (const std::string &r : rows) text += r + "\n";
                    ASSERT_TRUE(rewrite_table(file, text, next(2) == 1));
                    touched.insert(t);
                    deletions++;
                    break;
                }
                default:
                    // A new event with an origin and a magnitude.
                    if (partial.count("event") || partial.count("origin") || partial.count("netmag")) break;
                    id++;
                    append_event(cat.db, id, id, id, 1.6e9 + 7200.0 * 400 + (double)(id - 900000), 1.8e9 + (double)id);
                    touched.insert({"event", "origin", "netmag"});
                    break;
                }
            }
            file_time += 10.0;
            for (const std::string &t : touched) set_file_time(cat.db + "." + t, file_time);

            const bool force = next(6) == 0;
            const long before = xv_incremental_reads.load();
            const Table<XVEvent> events_before = xv.vars.events;
            const std::vector<unsigned long> stamps_before = xv.vars.events_stamps;
            ASSERT_EQ(xv.refreshEvents(force ? 1 : 0), 0) << take_queue();
            expect_stamps_follow(events_before, stamps_before, xv.vars.events, xv.vars.events_stamps);
            bool events_touched = false;
            for (int k = 0; k < 5; k++) events_touched = events_touched || touched.count(kTables[k]);
            if (force)
                forced_steps++;
            else if (events_touched) {
                steps++;
                incremental += xv_incremental_reads.load() > before ? 1 : 0;
            }
            // Events expanded on the cache (kept and expanded again at each
            // refresh) and asked of the fresh server.
            if (!xv.vars.events.empty() && expand.size() < 16)
                for (int k = 0; k < 2; k++) expand.push_back(xv.vars.events[next(xv.vars.events.size())].evid);
            XVServer fresh(cat.db, 0, max_events, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            expect_same(xv, fresh, expand);
            if (HasFatalFailure()) {
                return;
            }
            take_queue();
        }
        // Expansions were kept through refreshes that changed nothing
        // they are read from, and read again otherwise, each equal to a
        // fresh cache's above.
        EXPECT_GT(xv_expansions_kept.load() - kept_before, 0);
        EXPECT_GT(xv_expansions_read.load() - read_before, 0);
        // Rows that cannot be read do not turn the reading of changed rows
        // off: refreshes that are not forced read only what changed.
        EXPECT_EQ(incremental, steps);
        EXPECT_GE(deletions, step_count == 27 ? 4 : 1);
        // Rows taken out did not make the rows after them read again.
        EXPECT_GT(xv_incremental_rows_moved.load() - moved_before, 100);
        (void)forced_steps;
        // Every table's turn comes in the whole run of steps.
        if (step_count == 27) {
            for (const char *t : kTables) EXPECT_GE(alone[t], 1) << t << " changed alone";
        }
    }
}

// The detection window followed by its changed rows, against a fresh
// server's window after every refresh: detections appended in and out of
// the window (its bounds among them), times moved across the window's
// bounds in place while the table grows, states that carry no detection
// set and taken back, stations without a site row, rows spoilt (the time
// too) and mended (at times with the file's time and size as they were),
// rows half written and completed, the same bytes written again, and now
// and then a new event (the window moves), a changed site row or a forced
// refresh. A change of the cached detections is reported.
TEST(XVChangedRows, RandomDetectionsFollowTheirChangedRows)
{
    for (unsigned seed : {21u, 22u, 23u}) {
        if (kSanitized && seed != 21u) continue;
        SCOPED_TRACE("seed " + std::to_string(seed));
        SmallCatalogue cat(40, 12, 2);
        std::mt19937 rng(seed);
        auto next = [&rng](size_t n) { return n == 0 ? 0 : (size_t)(rng() % n); };
        const std::string file = cat.db + ".detection";
        const Place time = place_of(cat.db, "detection", "time"), sta = place_of(cat.db, "detection", "sta"),
                    state = place_of(cat.db, "detection", "state"), snr = place_of(cat.db, "detection", "snr"),
                    lddate = place_of(cat.db, "detection", "lddate"), lat = place_of(cat.db, "site", "lat");
        for (const Place &p : {time, sta, state, snr, lddate, lat}) ASSERT_GE(p.offset, 0);
        double last = 0.0;
        {
            XVServer probe(cat.db, 0, -1, -1);
            ASSERT_EQ(probe.refreshEvents(0), 0) << take_queue();
            last = probe.vars.events_last_time;
        }
        const std::string model = lines_of(file).front();
        auto put = [](std::string *row, const Place &p, const std::string &text) {
            std::string field = text.substr(0, (size_t)p.width);
            field.insert(0, (size_t)p.width - field.size(), ' ');
            row->replace((size_t)p.offset, (size_t)p.width, field);
        };
        auto time_text = [&](double t) {
            char buf[64];
            snprintf(buf, sizeof buf, "%.5f", t);
            return std::string(buf);
        };
        // A time about the window of the newest event: inside, outside,
        // or on one of its bounds.
        auto a_time = [&]() {
            const double t2 = last + 10.0, t1 = t2 - 7200.0;
            switch (next(8)) {
            case 0: return t1;
            case 1: return t2;
            case 2: return t1 - 1.0 - (double)next(3000);
            case 3: return t2 + 1.0 + (double)next(3000);
            default: return t1 + (double)next(720000) / 100.0;
            }
        };
        const char *const kStates[] = {"D", "ON", "-", "D", "D"};
        auto a_row = [&]() {
            std::string row = model;
            put(&row, time, time_text(a_time()));
            // Stations S0000 .. S0013: the last two have no site row.
            put(&row, sta, "S00" + std::string(next(14) < 10 ? "0" : "1") + std::to_string(next(10) % 4));
            put(&row, state, kStates[next(5)]);
            put(&row, lddate, time_text(1.7e9 + (double)next(100000)));
            return row;
        };
        {
            std::vector<std::string> rows = lines_of(file);
            for (int i = 0; i < 300; i++) rows.push_back(a_row());
            write_in_place(file, rows);
        }
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        RecordingClient client(&xv);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        ASSERT_GT(xv.vars.detections.size(), 100u);
        std::map<long, std::string> spoilt;
        std::string partial;
        long id = 800000;
        int by_rows = 0, detection_steps = 0;
        for (int step = 0; step < 40; step++) {
            SCOPED_TRACE("step " + std::to_string(step));
            std::set<std::string> touched;
            bool quiet_mend = false;
            if (!partial.empty()) {
                int fd = open(file.c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(fd, 0);
                const std::string rest = partial + "\n";
                ASSERT_EQ(write(fd, rest.data(), rest.size()), (ssize_t)rest.size());
                close(fd);
                partial.clear();
                touched.insert("detection");
            }
            const int changes = 1 + (int)next(5);
            for (int c = 0; c < changes && !quiet_mend; c++) {
                if (!partial.empty()) break;
                std::vector<std::string> rows = lines_of(file);
                const size_t r = next(rows.size());
                const int kind = (int)next(10);
                if (kind <= 5 && spoilt.count((long)r)) continue;
                switch (kind) {
                case 0:
                    // Appended.
                    append_row(file, a_row());
                    break;
                case 1:
                case 2:
                    // A time moved in place (across the window's bounds,
                    // often), the table grown in the same write or not.
                    put(&rows[r], time, time_text(a_time()));
                    if (next(2)) rows.push_back(a_row());
                    write_in_place(file, rows);
                    break;
                case 3:
                    // A state that carries no detection, or one that does.
                    put(&rows[r], state, kStates[next(5)]);
                    write_in_place(file, rows);
                    break;
                case 4:
                    // Another station (one without a site row at times).
                    put(&rows[r], sta, "S00" + std::string(next(14) < 10 ? "0" : "1") + std::to_string(next(4)));
                    write_in_place(file, rows);
                    break;
                case 5: {
                    // A field made unreadable: the time (the window's key)
                    // or a field the window's reader reads.
                    spoilt[(long)r] = rows[r];
                    const Place p = next(3) == 0 ? time : next(2) ? snr : lddate;
                    rows[r].replace((size_t)p.offset, (size_t)p.width, std::string((size_t)p.width, 'x'));
                    if (next(3) == 0) rows.push_back(a_row());
                    write_in_place(file, rows);
                    break;
                }
                case 6: {
                    // A spoilt row mended; alone in its step, at times with
                    // the file's time left as it was.
                    if (spoilt.empty() || c > 0) continue;
                    auto it = spoilt.begin();
                    std::advance(it, (long)next(spoilt.size()));
                    rows[(size_t)it->first] = it->second;
                    write_in_place(file, rows);
                    spoilt.erase(it);
                    quiet_mend = touched.empty() && next(2) == 0;
                    break;
                }
                case 7: {
                    // Half of a row at the end, completed at the next step.
                    const std::string row = a_row();
                    const size_t half = 1 + next(row.size() - 2);
                    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(write(fd, row.data(), half), (ssize_t)half);
                    close(fd);
                    partial = row.substr(half);
                    break;
                }
                case 8:
                    // The same bytes written again.
                    write_in_place(file, rows);
                    break;
                default:
                    if (next(2)) {
                        // A new event: the window moves with it.
                        id++;
                        last += 600.0;
                        append_event(cat.db, id, id, id, last, 1.8e9 + (double)id);
                        touched.insert({"event", "origin", "netmag"});
                    } else {
                        // A site row's latitude.
                        std::vector<std::string> sites = lines_of(cat.db + ".site");
                        put(&sites[next(sites.size())], lat, time_text((double)next(60)).substr(0, 7));
                        write_in_place(cat.db + ".site", sites);
                        touched.insert("site");
                    }
                    continue;
                }
                touched.insert("detection");
            }
            if (!quiet_mend) file_time += 10.0;
            for (const std::string &t : touched) set_file_time(cat.db + "." + t, file_time);

            const bool force = next(6) == 0;
            const long rows_before = xv_incremental_detection_reads.load();
            const size_t reports_before = client.count();
            const Table<XVDetection> cached = xv.vars.detections;
            ASSERT_EQ(xv.refreshEvents(force ? 1 : 0), 0) << take_queue();
            if (!force && !touched.empty() && !touched.count("site")) {
                detection_steps++;
                by_rows += xv_incremental_detection_reads.load() > rows_before ? 1 : 0;
            }
            bool same = cached.size() == xv.vars.detections.size();
            for (size_t i = 0; same && i < cached.size(); i++)
                same = XVServer::isEqual(const_cast<XVDetection *>(&cached[i]), &xv.vars.detections[i]) == 1;
            if (!same) {
                ASSERT_GT(client.count(), reports_before);
                EXPECT_EQ(client.last().detections_changed, 1);
            }
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            ASSERT_EQ(xv.vars.events_last_time, fresh.vars.events_last_time);
            ASSERT_EQ(xv.vars.detections.size(), fresh.vars.detections.size());
            for (size_t i = 0; i < xv.vars.detections.size(); i++)
                ASSERT_EQ(XVServer::isEqual(&xv.vars.detections[i], &fresh.vars.detections[i]), 1)
                    << "detection " << i << ": row " << xv.vars.detections[i].recno_detection << " / "
                    << fresh.vars.detections[i].recno_detection;
            take_queue();
        }
        // Every refresh that read the window (its rows changed or its
        // bounds moved) read it by its changed rows, but for those forced
        // or after a change of the site table.
        EXPECT_GT(detection_steps, 10);
        EXPECT_EQ(by_rows, detection_steps);
    }
}

// A row of the window passed over as unreadable (a detection row, or the
// site row of a detection) stays watched while later refreshes read the
// window by its changed rows without reading it again: mended with the
// file's size and time as they were, it is read, as a fresh server reads
// it. It is reported once.
TEST(XVChangedRows, RowsPassedOverInTheWindowStayWatched)
{
    struct Case {
        const char *table, *field;
    };
    for (const Case &c : {Case{"detection", "snr"}, Case{"detection", "lddate"}, Case{"site", "lat"}}) {
        SCOPED_TRACE(std::string(c.table) + " " + c.field);
        SmallCatalogue cat(40, 12, 2);
        const std::string detections = cat.db + ".detection", spoilt_file = cat.db + "." + c.table;
        const Place time = place_of(cat.db, "detection", "time"), sta = place_of(cat.db, "detection", "sta");
        const Place field = place_of(cat.db, c.table, c.field), key = place_of(cat.db, c.table, "sta");
        double last = 0.0;
        {
            XVServer probe(cat.db, 0, -1, -1);
            ASSERT_EQ(probe.refreshEvents(0), 0) << take_queue();
            last = probe.vars.events_last_time;
        }
        // 20 detections in the window, at station S0003.
        std::vector<std::string> rows = lines_of(detections);
        const std::string model = rows.front();
        auto a_row = [&](double t) {
            std::string row = model;
            char buf[64];
            snprintf(buf, sizeof buf, "%*.5f", (int)time.width, t);
            row.replace((size_t)time.offset, (size_t)time.width, buf);
            row.replace((size_t)sta.offset, (size_t)sta.width, std::string("S0003").append((size_t)sta.width - 5, ' '));
            return row;
        };
        for (int i = 0; i < 20; i++) rows.push_back(a_row(last - 3000.0 + 10.0 * i));
        write_in_place(detections, rows);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        take_queue();
        const size_t held = xv.vars.detections.size();
        ASSERT_GE(held, 20u);

        // Spoilt: a detection row of the window, or the site row of S0003.
        std::vector<std::string> srows = lines_of(spoilt_file);
        size_t r = std::string(c.table) == "site" ? 3 : rows.size() - 10;
        ASSERT_EQ(srows[r].substr((size_t)key.offset, 5), "S0003");
        const std::string good = srows[r];
        srows[r].replace((size_t)field.offset, (size_t)field.width, std::string((size_t)field.width, 'x'));
        write_in_place(spoilt_file, srows);
        set_file_time(spoilt_file, file_time += 10.0);
        const std::string complaint = "row " + std::to_string(r) + " of table " + c.table + " cannot be read";
        {
            ReportCapture capture;
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            const std::string said = capture.take();
            EXPECT_NE(said.find(complaint), std::string::npos) << said;
        }
        take_queue();

        // A detection appended: the window is read by its changed rows.
        const long by_rows = xv_incremental_detection_reads.load();
        append_row(detections, a_row(last - 100.0));
        set_file_time(detections, file_time += 10.0);
        {
            ReportCapture capture;
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            const std::string said = capture.take();
            EXPECT_EQ(said.find(complaint), std::string::npos) << "reported again: " << said;
        }
        EXPECT_EQ(xv_incremental_detection_reads.load(), by_rows + 1);
        take_queue();

        // Mended in place, the file's time set back: size and time as
        // they were.
        srows = lines_of(spoilt_file);
        srows[r] = good;
        write_in_place(spoilt_file, srows);
        set_file_time(spoilt_file, std::string(c.table) == "site" ? file_time - 10.0 : file_time);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        take_queue();
        XVServer fresh(cat.db, 0, -1, -1);
        ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
        take_queue();
        ASSERT_EQ(xv.vars.detections.size(), fresh.vars.detections.size());
        EXPECT_EQ(fresh.vars.detections.size(), held + 1);
        for (size_t i = 0; i < xv.vars.detections.size(); i++)
            ASSERT_EQ(XVServer::isEqual(&xv.vars.detections[i], &fresh.vars.detections[i]), 1) << "detection " << i;
    }
}

// The last modified event is the first, in row order, of the events with
// the greatest load date: two events sharing it (both appended, one
// appended to tie an older one, or one revised in place to tie the other)
// leave the first of them, for the refresh of changed rows as for a fresh
// server.
TEST(XVChangedRows, TiedGreatestLoadDatesKeepTheFirstEvent)
{
    const double L = 1.9e9;
    struct Case {
        const char *name;
        double first, second;  // load dates of the two events appended
        bool apart;            // a refresh between the two appends
        int revise;            // 0, or the event (1 or 2) whose origin row's load date becomes L after
    };
    const Case cases[] = {{"both appended at once", L, L, false, 0},
                          {"the second appended later", L, L, true, 0},
                          {"the second revised to tie", L, L - 50.0, false, 2},
                          {"the first revised to tie", L - 50.0, L, false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmallCatalogue cat(30, 12, 2);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        const long a = 700001, b = 700002;
        const long reads = xv_incremental_reads.load();
        append_event(cat.db, a, a, a, 1.6e9 + 7200.0 * 40, c.first);
        if (c.apart) {
            for (const char *t : {"event", "origin", "netmag"}) set_file_time(cat.db + "." + t, file_time += 10.0);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        }
        append_event(cat.db, b, b, b, 1.6e9 + 7200.0 * 41, c.second);
        for (const char *t : {"event", "origin", "netmag"}) set_file_time(cat.db + "." + t, file_time += 10.0);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        if (c.revise) {
            // The origin row's load date (its last field), in place.
            const std::string file = cat.db + ".origin";
            std::vector<std::string> rows = lines_of(file);
            std::string &row = rows[rows.size() - (c.revise == 1 ? 2 : 1)];
            char buf[32];
            snprintf(buf, sizeof buf, "%17.5f", L);
            row.replace(row.size() - 17, 17, buf);
            write_in_place(file, rows);
            set_file_time(file, file_time += 10.0);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        }
        EXPECT_GT(xv_incremental_reads.load(), reads) << "read by the changed rows";
        XVServer fresh(cat.db, 0, -1, -1);
        ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
        EXPECT_EQ(xv.vars.last_modified_evid, a);
        EXPECT_EQ(fresh.vars.last_modified_evid, a);
        expect_same(xv, fresh, {a, b});
        take_queue();
    }
}

// Two writers killed mid-row in a table, each followed by a whole row, whose
// parts add up to one row: the file is a whole number of rows long and its
// last row ends in its place. Whether the cache was opened before those
// rows came, after, or before and reset since (another table lost a row),
// its refreshes find what a fresh server finds, never reset the database
// (the count of rows never falls), and read only what changed as events
// are appended after them.
TEST(XVChangedRows, PartsOfRowsThatAddUpToARowNeverResetTheCache)
{
    const char *const opened[] = {"cache opened after", "cache opened before", "cache reset since"};
    for (const char *table : kTables)
        for (int opened_before = 0; opened_before < 3; opened_before++) {
            SCOPED_TRACE(std::string(table) + ", " + opened[opened_before]);
            SmallCatalogue cat(100, 12, 2);
            const std::string file = cat.db + "." + table;
            double file_time = 1.7e9;
            for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
            std::unique_ptr<XVServer> xv;
            auto open_cache = [&]() {
                xv.reset(new XVServer(cat.db, 0, -1, -1));
                ASSERT_EQ(xv->refreshEvents(0), 0) << take_queue();
            };
            if (opened_before) open_cache();
            std::vector<std::string> rows = lines_of(file);
            ASSERT_GE(rows.size(), 3u);
            const std::string cut = rows[1] + "\n", whole = rows[2] + "\n";
            const size_t part = cut.size() / 3;
            append_file(file, cut.substr(0, part) + whole + cut.substr(0, cut.size() - part) + whole);
            set_file_time(file, file_time += 10.0);
            if (!opened_before) open_cache();
            if (opened_before == 2) {
                // Another table's last row taken away: the next refresh
                // reopens the database.
                const std::string other = cat.db + "." + (std::string(table) == "mt" ? "origerr" : "mt");
                std::vector<std::string> other_rows = lines_of(other);
                other_rows.pop_back();
                std::string text;
                for (const std::string &r : other_rows) text += r + "\n";
                write_file(other, text);
                set_file_time(other, file_time += 10.0);
                StdoutCapture out;
                ASSERT_EQ(xv->refreshEvents(0), 0) << take_queue();
                ASSERT_EQ(out.take(), "Resetting database\n");
            }
            take_queue();
            std::vector<long> expand;
            for (size_t i = 0; i < xv->vars.events.size(); i += 25) expand.push_back(xv->vars.events[i].evid);
            for (int step = 0; step < 3; step++) {
                SCOPED_TRACE("step " + std::to_string(step));
                if (step > 0) {
                    const long id = 800000 + step;
                    append_event(cat.db, id, id, id, 1.6e9 + 7200.0 * 100 + step, 1.8e9 + step);
                    file_time += 10.0;
                    for (const char *t : {"event", "origin", "netmag"}) set_file_time(cat.db + "." + t, file_time);
                }
                const long before = xv_incremental_reads.load();
                StdoutCapture out;
                ASSERT_EQ(xv->refreshEvents(0), 0) << take_queue();
                EXPECT_EQ(out.take().find("Resetting database"), std::string::npos);
                if (step > 0) EXPECT_GT(xv_incremental_reads.load(), before) << "read by the rows that changed";
                XVServer fresh(cat.db, 0, -1, -1);
                ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
                expect_same(*xv, fresh, expand);
                take_queue();
                if (HasFatalFailure()) return;
            }
        }
}

// Rows taken out of each table the cache reads, in its middle (in place,
// then by a file renamed over it) and at its end; then a row of each table
// the events are made of changed in place past them. After each refresh
// the cache is what a fresh server reads, expanded events included, and
// the events were read by their changed rows.
TEST(XVChangedRows, RowsTakenOutOfEachTableAreFollowed)
{
    enum Mode { kMiddleInPlace, kMiddleRenamedOver, kEndCut };
    for (const TableKeys &tk : kKeys) {
        SCOPED_TRACE(tk.table);
        SmallCatalogue cat(80, 12, 2);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        xv.vars.maxnumber_expanded_events = 1000;
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        std::vector<long> expand;
        {
            XVClient client(&xv);
            client.grabEventsLock();
            for (size_t i = 0; i < xv.vars.events.size(); i += 4) {
                XVEvent e;
                expand.push_back(xv.vars.events[i].evid);
                EXPECT_EQ(client.getExpandedEvent(expand.back(), e), 1);
            }
            client.releaseEventsLock();
        }
        auto refresh_and_compare = [&]() {
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            expect_same(xv, fresh, expand);
            take_queue();
        };
        const long reads_before = xv_incremental_reads.load();
        const long moved_before = xv_incremental_rows_moved.load();
        const std::string file = cat.db + "." + tk.table;
        for (Mode mode : {kMiddleInPlace, kMiddleRenamedOver, kEndCut}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            std::vector<std::string> rows = lines_of(file);
            ASSERT_GE(rows.size(), 4u);
            if (mode == kEndCut) {
                rows.resize(rows.size() - 2);
            } else {
                const size_t at = rows.size() / 3;
                rows.erase(rows.begin() + (long)at, rows.begin() + (long)at + 2);
            }
            std::string text;
            for (const std::string &r : rows) text += r + "\n";
            ASSERT_TRUE(rewrite_table(file, text, mode != kMiddleRenamedOver));
            set_file_time(file, file_time += 10.0);
            refresh_and_compare();
            if (HasFatalFailure()) return;
        }
        // Rows the events are made of, changed in place after the rows that
        // moved: each is found under its new number.
        for (int k = 0; k < 5; k++) {
            const std::string f = cat.db + "." + kTables[k];
            std::vector<std::string> now = lines_of(f);
            ASSERT_GE(now.size(), 3u);
            std::string &row = now[now.size() * 2 / 3];
            const Place p = place_of(cat.db, kKeys[k].table, kKeys[k].other);
            for (long c = p.offset + p.width - 1; c >= p.offset; c--)
                if (isdigit((unsigned char)row[(size_t)c])) {
                    row[(size_t)c] = row[(size_t)c] == '9' ? '0' : (char)(row[(size_t)c] + 1);
                    break;
                }
            write_in_place(f, now);
            set_file_time(f, file_time += 10.0);
        }
        refresh_and_compare();
        if (HasFatalFailure()) return;
        const bool event_table = &tk - kKeys < 5;
        EXPECT_EQ(xv_incremental_reads.load() - reads_before, event_table ? 4 : 1);
        if (event_table) EXPECT_GT(xv_incremental_rows_moved.load(), moved_before);
    }
}

// Rows taken out of a table three times in a row, at other places each
// time: every refresh finds the rows after them again by their digests
// (rows moved, a few events read), so the digests of rows that moved must
// be kept for the next one; were they lost, every row past the place would
// count as changed and its event be read again.
TEST(XVChangedRows, DeletionsInARowReadOnlyTheEventsTheyTouch)
{
    for (int k = 0; k < 5; k++)
        for (bool renamed_over : {false, true}) {
            SCOPED_TRACE(std::string(kTables[k]) + (renamed_over ? " renamed over" : " in place"));
            SmallCatalogue cat(80, 12, 2);
            double file_time = 1.7e9;
            for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
            XVServer xv(cat.db, 0, -1, -1);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            const std::string file = cat.db + "." + kTables[k];
            for (int deletion = 0; deletion < 3; deletion++) {
                SCOPED_TRACE("deletion " + std::to_string(deletion));
                std::vector<std::string> rows = lines_of(file);
                ASSERT_GE(rows.size(), 8u);
                // Early rows first, then later ones, then earlier again.
                const size_t at = rows.size() * (size_t)(deletion == 1 ? 3 : 1 + deletion) / 5;
                rows.erase(rows.begin() + (long)at);
                std::string text;
                for (const std::string &r : rows) text += r + "\n";
                ASSERT_TRUE(rewrite_table(file, text, !renamed_over));
                set_file_time(file, file_time += 10.0);
                const long reads = xv_incremental_reads.load(), moved = xv_incremental_rows_moved.load(),
                           read = xv_incremental_events_read.load();
                ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
                EXPECT_EQ(xv_incremental_reads.load(), reads + 1) << "read by the changed rows";
                EXPECT_GE(xv_incremental_rows_moved.load() - moved, (long)(rows.size() - at) / 2);
                EXPECT_LE(xv_incremental_events_read.load() - read, 3) << "events read again";
                XVServer fresh(cat.db, 0, -1, -1);
                ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
                expect_same(xv, fresh, {});
                take_queue();
                if (HasFatalFailure()) return;
            }
        }
}

// One unreadable row in a table (its key spoilt, or a field no match reads),
// then a row of that table taken out before it and another after it, in
// place or renamed over: the rows after each deletion are found again under
// their new numbers, the unreadable one among them, and only the events of
// the changed rows are read (never the window whole, nor every event after
// the deletion one by one). The row is said once, at the refresh that first
// meets it, and passed over at every one after; the cache reads what a
// fresh one reads, the row mended too.
TEST(XVChangedRows, DeletionsBehindAnUnreadableRowReadOnlyTheChangedRows)
{
    struct Case {
        int table;
        bool key;  // the key spoilt (the row matches nothing), or a field no match reads
        bool in_place;
    };
    // Each table both ways (an event passed over with its row, or a row
    // that belongs to no event), in place and renamed over.
    const Case cases[] = {{0, true, true},  {0, false, false}, {1, true, false}, {1, false, true},
                          {3, true, true},  {3, false, false}, {2, true, false}};
    for (const Case &c : cases) {
        const TableKeys &tk = kKeys[c.table];
        SCOPED_TRACE(std::string(tk.table) + (c.key ? " key" : " other field") + (c.in_place ? " in place" : " renamed over"));
        // Dozens of events after each deletion: read again, they show.
        SmallCatalogue cat(60, 12, 1);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        take_queue();
        const std::string file = cat.db + "." + tk.table;
        std::vector<std::string> rows = lines_of(file);
        ASSERT_GE(rows.size(), 40u);
        const size_t spoilt_at = rows.size() / 2;
        const Place spoil = place_of(cat.db, tk.table, c.key ? tk.key : tk.other);
        const std::string good = rows[spoilt_at];
        rows[spoilt_at].replace((size_t)spoil.offset, (size_t)spoil.width, std::string((size_t)spoil.width, 'x'));
        const std::string bad = rows[spoilt_at];
        std::string said;
        auto refresh = [&](const std::vector<std::string> &now, bool costed, bool compared) {
            std::string text;
            for (const std::string &r : now) text += r + "\n";
            ASSERT_TRUE(rewrite_table(file, text, c.in_place));
            set_file_time(file, file_time += 10.0);
            const long reads = xv_incremental_reads.load(), whole = xv_incremental_whole_reads.load(),
                       read = xv_incremental_events_read.load();
            {
                ReportCapture reports;
                ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
                said += reports.take();
            }
            take_queue();
            // The spoilt row's own refresh is compared by the tests of
            // spoilt rows; the cache is compared after the row moved and
            // after its mend.
            if (!costed) return;
            EXPECT_EQ(xv_incremental_reads.load() - reads, 1) << "read by the changed rows";
            EXPECT_EQ(xv_incremental_whole_reads.load() - whole, 0) << "read whole";
            EXPECT_LE(xv_incremental_events_read.load() - read, 4) << "events read one by one";
            if (!compared) return;
            ReportCapture quiet;  // the fresh cache's own report of the row
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            take_queue();
            expect_same(xv, fresh, {});
        };
        refresh(rows, false, false);
        if (HasFatalFailure()) continue;
        // Before it (it moves), then after it (it stays).
        for (size_t at : {rows.size() / 4, rows.size() * 3 / 4}) {
            SCOPED_TRACE("row " + std::to_string(at) + " taken out");
            const bool before = at < spoilt_at;
            rows.erase(rows.begin() + (long)at);
            refresh(rows, true, before);
            if (HasFatalFailure()) break;
        }
        if (HasFatalFailure()) continue;
        size_t times = 0;
        for (size_t p = said.find("cannot be read"); p != std::string::npos; p = said.find("cannot be read", p + 1)) times++;
        EXPECT_EQ(times, 1u) << said;
        // Mended where it stands now.
        auto it = std::find(rows.begin(), rows.end(), bad);
        ASSERT_NE(it, rows.end());
        *it = good;
        refresh(rows, true, true);
    }
}

// Event rows taken out (in place or renamed over, the rows after them
// moved): the deleted events' orids leave the known rows with them, as
// their evids do. Left behind, they would point at freed slots; then a
// later change of a row with such an orid reads events again for nothing,
// or looks up the new row of a freed slot's row (none). The maps are as a
// fresh cache's after each refresh, and a change of a deleted event's
// netmag row reads no event again.
TEST(XVChangedRows, DeletedEventsLeaveTheirOridsBehindThem)
{
    for (bool renamed_over : {false, true}) {
        SCOPED_TRACE(renamed_over ? "renamed over" : "in place");
        SmallCatalogue cat(80, 12, 2);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        ASSERT_TRUE(xv.vars.known_rows != nullptr);
        const std::string event = cat.db + ".event", netmag = cat.db + ".netmag";
        std::set<long> gone_orids;
        for (int deletion = 0; deletion < 2; deletion++) {
            SCOPED_TRACE("deletion " + std::to_string(deletion));
            std::vector<std::string> rows = lines_of(event);
            ASSERT_GE(rows.size(), 20u);
            const size_t at = rows.size() * (size_t)(1 + deletion) / 4;
            const long evid = xv.vars.events[at].evid;
            for (const XVOrigin &o : xv.vars.events[at].origins) gone_orids.insert(o.orid);
            rows.erase(rows.begin() + (long)at, rows.begin() + (long)at + 2);
            for (const XVOrigin &o : xv.vars.events[at + 1].origins) gone_orids.insert(o.orid);
            std::string text;
            for (const std::string &r : rows) text += r + "\n";
            ASSERT_TRUE(rewrite_table(event, text, !renamed_over));
            set_file_time(event, file_time += 10.0);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            expect_same(xv, fresh, {});
            ASSERT_TRUE(fresh.vars.known_rows != nullptr);
            const XVKnownRows &s = *xv.vars.known_rows, &f = *fresh.vars.known_rows;
            EXPECT_EQ(s.by_evid.count(evid), 0u);
            EXPECT_EQ(s.by_evid.size(), f.by_evid.size());
            EXPECT_EQ(s.by_orid.size(), f.by_orid.size());
            for (long orid : gone_orids) EXPECT_EQ(s.by_orid.count(orid), 0u) << "orid " << orid;
            take_queue();
            if (HasFatalFailure()) return;
        }
        // The netmag rows of the deleted events revised in place: no
        // cached event is theirs.
        const Place norid = place_of(cat.db, "netmag", "orid"), mag = place_of(cat.db, "netmag", "magnitude");
        std::vector<std::string> mags = lines_of(netmag);
        int revised = 0;
        size_t first = mags.size();
        for (size_t i = 0; i < mags.size(); i++)
            if (gone_orids.count(atol(mags[i].substr((size_t)norid.offset, (size_t)norid.width).c_str()))) {
                revise_digit(mags[i], mag);
                revised++;
                first = std::min(first, i);
            }
        ASSERT_GE(revised, 1);
        ASSERT_GE(first, 1u);
        std::string text;
        for (const std::string &r : mags) text += r + "\n";
        ASSERT_TRUE(rewrite_table(netmag, text, true));
        set_file_time(netmag, file_time += 10.0);
        const long read = xv_incremental_events_read.load(), whole = xv_incremental_whole_reads.load();
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        EXPECT_EQ(xv_incremental_whole_reads.load(), whole);
        EXPECT_EQ(xv_incremental_events_read.load() - read, 0) << "events read again";
        XVServer fresh(cat.db, 0, -1, -1);
        ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
        expect_same(xv, fresh, {});
        take_queue();
        if (HasFatalFailure()) return;
    }
}

// Rows of a table other than the event table moved, with no event
// changed: a row no event reads (a netmag row of an orid no origin has)
// taken out before the rows of the events, in place or by a file renamed
// over the table. The events after it are numbered anew, so the table is
// no longer equal; the refresh reads by the changed rows, not the window
// whole, and no event one by one.
TEST(XVChangedRows, RowsMovedWithNoEventChangedAreNotReadWhole)
{
    for (const char *table : {"netmag", "origerr"})
        for (bool renamed_over : {false, true}) {
            SCOPED_TRACE(std::string(table) + (renamed_over ? ", renamed over" : ", in place"));
            SmallCatalogue cat(80, 12, 2);
            double file_time = 1.7e9;
            for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
            const std::string file = cat.db + "." + table;
            const Place orid = place_of(cat.db, table, "orid");
            std::vector<std::string> rows = lines_of(file);
            ASSERT_GT(rows.size(), 20u);
            // A row of an orid no origin has, put in among the first rows.
            std::string stray = rows[5];
            const std::string key = std::to_string(999999);
            ASSERT_GE((size_t)orid.width, key.size());
            stray.replace((size_t)orid.offset, (size_t)orid.width,
                          std::string((size_t)orid.width - key.size(), ' ') + key);
            rows.insert(rows.begin() + 5, stray);
            write_in_place(file, rows);
            set_file_time(file, file_time += 10.0);
            XVServer xv(cat.db, 0, -1, -1);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            rows.erase(rows.begin() + 5);
            std::string text;
            for (const std::string &r : rows) text += r + "\n";
            ASSERT_TRUE(rewrite_table(file, text, !renamed_over));
            set_file_time(file, file_time += 10.0);
            const Table<XVEvent> events_before = xv.vars.events;
            const std::vector<unsigned long> stamps_before = xv.vars.events_stamps;
            const long reads = xv_incremental_reads.load(), whole = xv_incremental_whole_reads.load(),
                       read = xv_incremental_events_read.load(), moved = xv_incremental_rows_moved.load();
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            EXPECT_EQ(xv_incremental_whole_reads.load(), whole) << "read whole";
            EXPECT_EQ(xv_incremental_reads.load(), reads + 1) << "read by the changed rows";
            EXPECT_EQ(xv_incremental_events_read.load() - read, 0) << "events read again";
            EXPECT_GT(xv_incremental_rows_moved.load(), moved);
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            expect_same(xv, fresh, {});
            expect_stamps_follow(events_before, stamps_before, xv.vars.events, xv.vars.events_stamps);
            take_queue();
            if (HasFatalFailure()) return;
        }
}

// A refresh without a read batch reads an event row a writer revised after
// the table library's marks were taken; the writer then puts the row's old
// bytes back and takes out a row before it. The library finds the row moved
// with the bytes of its mark, but the cached event was made of the newer
// ones: it is read again, as a fresh read makes it.
TEST(XVChangedRows, ARowReadWithoutABatchIsReadAgainWhenItMovesBackToItsMarkedBytes)
{
    for (bool renamed_over : {false, true}) {
        SCOPED_TRACE(renamed_over ? "renamed over" : "in place");
        SmallCatalogue cat(80, 12, 2);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        const std::string event = cat.db + ".event";
        const Place lddate = place_of(cat.db, "event", "lddate");
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        // Row 40 revised: the next refresh reads it.
        std::vector<std::string> rows = lines_of(event);
        ASSERT_GT(rows.size(), 60u);
        revise_digit(rows[40], lddate);
        const std::vector<std::string> marked = rows;
        write_in_place(event, rows);
        set_file_time(event, file_time += 10.0);
        // Between the marks and the read, revised again.
        static std::string s_event;
        static std::vector<std::string> s_rows;
        static double s_time;
        s_event = event;
        s_rows = rows;
        revise_digit(s_rows[40], lddate);
        s_time = file_time += 10.0;
        xv_marks_hook = [](XVServer *) {
            xv_marks_hook = nullptr;
            write_in_place(s_event, s_rows);
            set_file_time(s_event, s_time);
            usleep(20000);  // past a tick of the coarse clock: the read looks
        };
        xv_reads_unbatched = true;
        const int r = xv.refreshEvents(0);
        xv_reads_unbatched = false;
        xv_marks_hook = nullptr;
        ASSERT_EQ(r, 0) << take_queue();
        {
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            expect_same(xv, fresh, {});
        }
        // The bytes of the marks back, a row before it taken out.
        rows = marked;
        rows.erase(rows.begin() + 10);
        std::string text;
        for (const std::string &row : rows) text += row + "\n";
        ASSERT_TRUE(rewrite_table(event, text, !renamed_over));
        set_file_time(event, file_time += 10.0);
        const long moved = xv_incremental_rows_moved.load();
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        EXPECT_GT(xv_incremental_rows_moved.load(), moved) << "rows found moved";
        XVServer fresh(cat.db, 0, -1, -1);
        ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
        expect_same(xv, fresh, {});
        take_queue();
        if (HasFatalFailure()) return;
    }
}

// Events moving both ways in one refresh: an event passed over (its origin
// row unreadable) comes back among the others, pushing the events after it
// back a place, while rows taken out further on (of the event table or of
// another) pull the later events' rows forward. The cache is what a fresh
// read makes of the files, only the changed rows are read, and every kept
// event keeps its stamp unless its rows are numbered anew.
TEST(XVChangedRows, EventsMovedBothWaysInOneRefreshMatchAFreshRead)
{
    struct Case {
        const char *table;  // rows taken out of it, past the mended event
        long from, count;
    };
    const Case cases[] = {{"event", 50, 2}, {"event", 30, 1}, {"netmag", 55, 3}, {"origerr", 40, 1}};
    for (const Case &c : cases)
        for (bool renamed_over : {false, true}) {
            SCOPED_TRACE(std::string(c.table) + " rows " + std::to_string(c.from) +
                         (renamed_over ? ", renamed over" : ", in place"));
            SmallCatalogue cat(80, 12, 2);
            double file_time = 1.7e9;
            for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
            const std::string origin = cat.db + ".origin";
            const Place time = place_of(cat.db, "origin", "time");
            std::vector<std::string> origins = lines_of(origin);
            ASSERT_GT(origins.size(), 30u);
            const std::string kept_row = origins[20];
            origins[20].replace((size_t)time.offset, (size_t)time.width, std::string((size_t)time.width, 'x'));
            write_in_place(origin, origins);
            set_file_time(origin, file_time += 10.0);
            XVServer xv(cat.db, 0, -1, -1);
            ASSERT_EQ(xv.refreshEvents(0), 0);
            take_queue();
            ASSERT_EQ(xv.vars.events.size(), 79u) << "the event of the unreadable origin row passed over";
            // Mended, and rows taken out further on, between two refreshes.
            origins[20] = kept_row;
            write_in_place(origin, origins);
            set_file_time(origin, file_time += 10.0);
            const std::string file = cat.db + "." + c.table;
            std::vector<std::string> rows = lines_of(file);
            ASSERT_GT(rows.size(), (size_t)(c.from + c.count));
            rows.erase(rows.begin() + c.from, rows.begin() + c.from + c.count);
            std::string text;
            for (const std::string &r : rows) text += r + "\n";
            ASSERT_TRUE(rewrite_table(file, text, !renamed_over));
            set_file_time(file, file_time += 10.0);
            const Table<XVEvent> events_before = xv.vars.events;
            const std::vector<unsigned long> stamps_before = xv.vars.events_stamps;
            const long reads = xv_incremental_reads.load(), whole = xv_incremental_whole_reads.load(),
                       read = xv_incremental_events_read.load();
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            EXPECT_EQ(xv_incremental_reads.load(), reads + 1) << "read by the changed rows";
            EXPECT_EQ(xv_incremental_whole_reads.load(), whole);
            EXPECT_LE(xv_incremental_events_read.load() - read, 1 + c.count) << "events read again";
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            expect_same(xv, fresh, {});
            expect_stamps_follow(events_before, stamps_before, xv.vars.events, xv.vars.events_stamps);
            // Both kinds met: events kept whole before the rows taken out,
            // events numbered anew after them.
            std::set<unsigned long> old_stamps(stamps_before.begin(), stamps_before.end());
            size_t kept = 0;
            for (unsigned long st : xv.vars.events_stamps) kept += old_stamps.count(st);
            EXPECT_GT(kept, 10u);
            EXPECT_LT(kept, xv.vars.events.size() - 10);
            // New stamps in table order.
            unsigned long last_new = 0;
            for (unsigned long st : xv.vars.events_stamps)
                if (!old_stamps.count(st)) {
                    EXPECT_GT(st, last_new);
                    last_new = st;
                }
            take_queue();
            if (HasFatalFailure()) return;
        }
}

// Two event rows with one evid are two cached events: when one of them is
// read again, the other stays found by its rows, so that a later change of
// the origin they share reads both again (each of the two read again first,
// in turn, with rows taken out before them or not).
TEST(XVChangedRows, BothEventsOfAnEvidMetTwiceFollowTheirRows)
{
    for (int revised : {0, 1})
        for (bool taken_out : {false, true}) {
            SCOPED_TRACE(std::string(revised ? "second" : "first") + " copy read again" +
                         (taken_out ? ", a row taken out before them" : ""));
            SmallCatalogue cat(20, 12, 2);
            double file_time = 1.7e9;
            for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
            const std::string event = cat.db + ".event", origin = cat.db + ".origin";
            std::vector<std::string> events = lines_of(event);
            ASSERT_EQ(events.size(), 20u);
            events.push_back(events[8]);  // evid of row 8 met again at row 20
            write_in_place(event, events);
            set_file_time(event, file_time += 10.0);
            XVServer xv(cat.db, 0, -1, -1);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            ASSERT_EQ(xv.vars.events.size(), 21u);
            const long evid = xv.vars.events[8].evid;
            ASSERT_EQ(xv.vars.events[20].evid, evid);
            // One copy revised (its load date), by itself or with a row
            // taken out before both.
            const Place lddate = place_of(cat.db, "event", "lddate");
            revise_digit(events[revised ? 20 : 8], lddate);
            if (taken_out) events.erase(events.begin() + 3);
            std::string text;
            for (const std::string &r : events) text += r + "\n";
            ASSERT_TRUE(rewrite_table(event, text, !taken_out));
            set_file_time(event, file_time += 10.0);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            // Then the origin rows of that evid revised.
            const Place oevid = place_of(cat.db, "origin", "evid"), otime = place_of(cat.db, "origin", "time");
            std::vector<std::string> origins = lines_of(origin);
            int revised_origins = 0;
            for (std::string &r : origins)
                if (atol(r.substr((size_t)oevid.offset, (size_t)oevid.width).c_str()) == evid) {
                    revise_digit(r, otime);
                    revised_origins++;
                }
            ASSERT_GE(revised_origins, 1);
            write_in_place(origin, origins);
            set_file_time(origin, file_time += 10.0);
            const long reads = xv_incremental_reads.load();
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            EXPECT_EQ(xv_incremental_reads.load(), reads + 1) << "read by the changed rows";
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            expect_same(xv, fresh, {});
            take_queue();
            if (HasFatalFailure()) return;
        }
}

// The expanded copy of the last modified event is the last to go when the
// copies are more than their cap: also after a refresh that follows rows
// taken out, which puts the copies together afresh.
TEST(XVChangedRows, LastModifiedEventKeepsItsExpandedCopyAfterDeletions)
{
    for (int k = 0; k < 5; k++)
        for (int cap : {1, 3}) {
            SCOPED_TRACE(std::string(kTables[k]) + " cap " + std::to_string(cap));
            SmallCatalogue cat(40, 12, 2);
            double file_time = 1.7e9;
            for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
            const long last = 700001;
            append_event(cat.db, last, last, last, 1.6e9 + 7200.0 * 50, 1.9e9);
            XVServer xv(cat.db, 0, -1, -1);
            xv.vars.maxnumber_expanded_events = cap;
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            ASSERT_EQ(xv.vars.last_modified_evid, last);
            // Other events asked for fill the cap.
            std::vector<long> expand{last};
            {
                XVClient client(&xv);
                client.grabEventsLock();
                for (int i = 0; i < cap; i++) {
                    XVEvent e;
                    expand.push_back(xv.vars.events[(size_t)(3 + 7 * i)].evid);
                    EXPECT_EQ(client.getExpandedEvent(expand.back(), e), 1);
                }
                client.releaseEventsLock();
            }
            const std::string file = cat.db + "." + kTables[k];
            for (bool renamed_over : {false, true}) {
                std::vector<std::string> rows = lines_of(file);
                rows.erase(rows.begin() + (long)rows.size() / 2);
                std::string text;
                for (const std::string &r : rows) text += r + "\n";
                ASSERT_TRUE(rewrite_table(file, text, !renamed_over));
                set_file_time(file, file_time += 10.0);
                ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
                EXPECT_EQ((int)xv.vars.expanded_events.size(), cap);
                EXPECT_EQ(xv.containsExpandedEvent(last), 1) << (renamed_over ? "renamed over" : "in place");
                XVServer fresh(cat.db, 0, -1, -1);
                ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
                expect_same(xv, fresh, expand);
                take_queue();
                if (HasFatalFailure()) return;
            }
        }
}

// Whole events taken out (their event, origin, origerr, netmag and mt
// rows), several between two refreshes, in place or by files renamed over
// the tables, among events appended, rows revised and rows spoilt (made
// unreadable) and mended, against a fresh
// cache after every refresh, every other refresh without a read batch.
// Each refresh reads one by one only the few events that changed (rows
// that moved are found again, also after a refresh without a batch and
// past a block of 150 events taken out), never so many that a whole read
// would be cheaper: a third of the events revised makes the refresh read
// the window whole, once, as a fresh read does, without digesting first
// the rows of the other tables that changed with them. Each refresh's cost is
// printed beside the fresh read's: the events it read (one by one, or the
// window whole) never outnumber the fresh read's. The times are printed
// only (bench_xv_changed_rows holds the refresh to a fresh read).
// XV_RANDOM_EVENTS sets the catalogue's size (2,000 unless set; the target
// xv_random_refresh_50000 runs it at 50,000 events, about a minute).
TEST(XVChangedRows, RandomDeletionsAmongChangesCostWhatChanged)
{
    const char *size = getenv("XV_RANDOM_EVENTS");
    const long kEvents = size && atol(size) >= 1000 ? atol(size) : 2000;
    auto ms_since = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    SmallCatalogue cat(kEvents, 12, 1);
    std::mt19937 rng(104);
    auto next = [&rng](size_t n) { return n == 0 ? 0 : (size_t)(rng() % n); };
    const Place ev_evid = place_of(cat.db, "event", "evid"), or_evid = place_of(cat.db, "origin", "evid"),
                or_orid = place_of(cat.db, "origin", "orid"), nm_value = place_of(cat.db, "netmag", "magnitude"),
                ev_lddate = place_of(cat.db, "event", "lddate");
    double file_time = 1.7e9;
    for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
    XVServer xv(cat.db, 0, -1, -1);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    const long moved_before = xv_incremental_rows_moved.load();
    auto field = [](const std::string &row, const Place &p) {
        return atol(row.substr((size_t)p.offset, (size_t)p.width).c_str());
    };
    auto rewrite = [&](const std::string &t, const std::vector<std::string> &rows, bool in_place) {
        std::string text;
        for (const std::string &r : rows) text += r + "\n";
        ASSERT_TRUE(rewrite_table(cat.db + "." + t, text, in_place));
    };
    // Takes out the events at the given event rows, all their rows.
    auto take_out = [&](std::vector<size_t> at, bool in_place) {
        std::vector<std::string> events = lines_of(cat.db + ".event");
        std::set<long> evids, orids;
        std::sort(at.rbegin(), at.rend());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        for (size_t r : at) {
            evids.insert(field(events[r], ev_evid));
            events.erase(events.begin() + (long)r);
        }
        rewrite("event", events, in_place);
        std::vector<std::string> origins = lines_of(cat.db + ".origin"), kept;
        for (const std::string &r : origins)
            if (evids.count(field(r, or_evid)))
                orids.insert(field(r, or_orid));
            else
                kept.push_back(r);
        rewrite("origin", kept, in_place);
        for (const char *t : {"origerr", "netmag", "mt"}) {
            const Place key = place_of(cat.db, t, "orid");
            std::vector<std::string> rows = lines_of(cat.db + "." + t), left;
            for (const std::string &r : rows)
                if (!orids.count(field(r, key))) left.push_back(r);
            if (left.size() != rows.size()) rewrite(t, left, in_place);
        }
    };
    long id = 900000;
    int deletions = 0;
    // Rows spoilt among the steps (a key, or a field no match reads, of an
    // event, origin or netmag row), and mended later: the cache keeps them
    // apart, and they move with the deletions before them as any row does.
    // Drawn apart from the other steps, which stay as they were.
    std::mt19937 spoil_rng(1041);
    std::vector<std::pair<std::string, std::string> > spoilt;  // table, row as spoilt
    std::map<std::string, std::string> spoilt_from;              // row as spoilt: the row before
    int spoils = 0;
    auto spoil_or_mend = [&]() {
        const bool mend = !spoilt.empty() && spoil_rng() % 3 == 0;
        if (mend) {
            const auto sp = spoilt.front();
            spoilt.erase(spoilt.begin());
            std::vector<std::string> rows = lines_of(cat.db + "." + sp.first);
            auto it = std::find(rows.begin(), rows.end(), sp.second);
            if (it == rows.end()) return;  // taken out with its event
            *it = spoilt_from[sp.second];
            rewrite(sp.first, rows, spoil_rng() % 2 == 0);
            return;
        }
        const TableKeys &tk = kKeys[spoil_rng() % 3 == 0 ? 0 : spoil_rng() % 2 == 0 ? 1 : 3];
        std::vector<std::string> rows = lines_of(cat.db + "." + tk.table);
        std::string &row = rows[spoil_rng() % rows.size()];
        if (row.find("xxx") != std::string::npos) return;
        const Place p = place_of(cat.db, tk.table, spoil_rng() % 2 == 0 ? tk.key : tk.other);
        const std::string before = row;
        row.replace((size_t)p.offset, (size_t)p.width, std::string((size_t)p.width, 'x'));
        spoilt.emplace_back(tk.table, row);
        spoilt_from[row] = before;
        rewrite(tk.table, rows, spoil_rng() % 2 == 0);
        spoils++;
    };
    for (int step = 0; step < 8; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        const bool block = step == 7;
        if (!block && spoil_rng() % 4 != 0) spoil_or_mend();
        if (HasFatalFailure()) return;
        for (int c = block ? 0 : 2 + (int)next(4); c > 0; c--) {
            switch (next(4)) {
            case 0:
            case 1: {
                // 1-3 events taken out at random places.
                const size_t n = lines_of(cat.db + ".event").size();
                std::vector<size_t> at;
                for (int d = 1 + (int)next(3); d > 0; d--) at.push_back(next(n));
                take_out(at, next(2) == 0);
                deletions++;
                break;
            }
            case 2:
                id++;
                append_event(cat.db, id, id, id, 1.6e9 + 7200.0 * (double)kEvents + (double)(id - 900000),
                             1.8e9 + (double)id);
                break;
            default: {
                // A magnitude or an event's load date revised in place.
                const bool mag = next(2) == 0;
                const std::string t = mag ? "netmag" : "event";
                std::vector<std::string> rows = lines_of(cat.db + "." + t);
                revise_digit(rows[next(rows.size())], mag ? nm_value : ev_lddate);
                write_in_place(cat.db + "." + t, rows);
                break;
            }
            }
            if (HasFatalFailure()) return;
        }
        if (step == 5) {
            // 150 events in a row, further than rows are looked ahead for
            // one by one: the rows after them are found again all the same.
            std::vector<size_t> at;
            for (size_t r = 300; r < 450; r++) at.push_back(r);
            take_out(at, false);
            if (HasFatalFailure()) return;
        }
        long block_rows = 0;
        if (block) {
            // Every third event's load date revised: too many events to
            // read one by one. Every third magnitude too: the whole read
            // reads them, they are not digested first.
            std::vector<std::string> rows = lines_of(cat.db + ".event");
            for (size_t r = 0; r < rows.size(); r += 3, block_rows++) revise_digit(rows[r], ev_lddate);
            write_in_place(cat.db + ".event", rows);
            std::vector<std::string> mags = lines_of(cat.db + ".netmag");
            for (size_t r = 0; r < mags.size(); r += 3) revise_digit(mags[r], nm_value);
            write_in_place(cat.db + ".netmag", mags);
        }
        file_time += 10.0;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        const long reads = xv_incremental_reads.load(), read = xv_incremental_events_read.load(),
                   whole = xv_incremental_whole_reads.load(), digested = xv_incremental_rows_digested.load();
        double refresh_ms = 0.0;
        {
            // Every other refresh without a read batch, as under a writer
            // that never pauses: the rows it read are found again later.
            // The last one, which reads the window whole, with a batch as
            // the fresh read it is timed against: a read without a batch
            // checks every row's file apart and costs a few times more.
            struct Unbatched {
                explicit Unbatched(bool on) { xv_reads_unbatched = on; }
                ~Unbatched() { xv_reads_unbatched = false; }
            } unbatched(step % 2 == 1 && !block);
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            refresh_ms = ms_since(t0);
        }
        const long one_by_one = xv_incremental_events_read.load() - read,
                   whole_reads = xv_incremental_whole_reads.load() - whole;
        if (block) {
            EXPECT_EQ(xv_incremental_whole_reads.load() - whole, 1) << "read whole";
            EXPECT_LE(xv_incremental_rows_digested.load() - digested, block_rows) << "rows digested before";
        } else {
            EXPECT_EQ(xv_incremental_reads.load() - reads, 1) << "read by the changed rows";
            EXPECT_EQ(xv_incremental_whole_reads.load() - whole, 0);
            EXPECT_LE(xv_incremental_events_read.load() - read, 40) << "events read one by one";
        }
        // A fresh read: a new cache on the same files, which reads them
        // whole as it is made.
        const auto t0 = std::chrono::steady_clock::now();
        XVServer fresh(cat.db, 0, -1, -1);
        const double fresh_ms = ms_since(t0);
        ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
        const long window = (long)fresh.vars.events.size();
        printf("%ld events, refresh %d: %.1f ms (%ld events read one by one, %ld whole reads), fresh read %.1f ms "
               "(%ld events): %.3f of it\n",
               kEvents, step, refresh_ms, one_by_one, whole_reads, fresh_ms, window, refresh_ms / fresh_ms);
        EXPECT_LE(one_by_one + whole_reads * window, window) << "events read, against a fresh read's";
        // The times are printed, not held to: on a shared machine either
        // read can wait for a processor.
        expect_same(xv, fresh, {});
        take_queue();
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(deletions, 4);
    EXPECT_GE(spoils, 2);
    EXPECT_GT(xv_incremental_rows_moved.load() - moved_before, 1000);
}

// The expanded events (the last modified one among them) keep their
// associations and detections through a refresh that changed none of the
// rows they are read from: a magnitude of another event revised reads no
// expansion again. A change to the expanded event's own origin row, or to
// a row of its associations in any table they are read from (made in the
// same write as a revision elsewhere), is read again and shows, as a fresh
// cache reads it.
TEST(XVChangedRows, ExpansionsAreReadAgainOnlyWhenTheirRowsChange)
{
    struct Case {
        const char *table, *field;
    };
    const Case cases[] = {{nullptr, nullptr},     {"origin", "time"},  {"assoc", "timeres"},
                          {"arrival", "time"},    {"site", "lat"},     {"detection", "time"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table ? std::string(c.table) + "." + c.field : std::string("nothing of it"));
        SmallCatalogue cat(60, 12, 3);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        const long last = xv.vars.last_modified_evid;
        ASSERT_GE(last, 0);
        ASSERT_EQ(xv.vars.expanded_events.count(last), 1u);
        const XVEvent before = xv.vars.expanded_events[last];
        ASSERT_FALSE(before.origins.empty());
        const XVOrigin &o = before.origins[0];
        ASSERT_FALSE(o.associations.empty()) << "the last modified event has associations";
        // A magnitude of another event revised.
        const Place nm = place_of(cat.db, "netmag", "magnitude"), nm_evid = place_of(cat.db, "netmag", "evid");
        std::vector<std::string> mags = lines_of(cat.db + ".netmag");
        size_t other = 0;
        while (other < mags.size() && atol(mags[other].substr((size_t)nm_evid.offset, (size_t)nm_evid.width).c_str()) == last)
            other++;
        ASSERT_LT(other, mags.size());
        revise_digit(mags[other], nm);
        write_in_place(cat.db + ".netmag", mags);
        // And a row the expansion is made of.
        long row = -1;
        if (c.table) {
            const std::string t = c.table;
            if (t == "origin") row = o.recno_origin;
            if (t == "assoc") row = o.associations[0].recno_assoc;
            if (t == "arrival") row = o.associations[0].recno_arrival;
            if (t == "site") row = o.associations[0].recno_site;
            if (t == "detection") {
                if (o.detections.empty()) continue;  // none in the catalogue
                row = o.detections[0].recno_detection;
            }
            ASSERT_GE(row, 0);
            std::vector<std::string> rows = lines_of(cat.db + "." + t);
            ASSERT_LT(row, (long)rows.size());
            const Place p = place_of(cat.db, c.table, c.field);
            // The leading digits: a change seen in every value read.
            for (long i = p.offset; i < p.offset + p.width; i++) {
                char &ch = rows[(size_t)row][(size_t)i];
                if (ch >= '1' && ch <= '8') {
                    ch++;
                    break;
                }
            }
            write_in_place(cat.db + "." + t, rows);
        }
        // The files written, and those alone, with a later time.
        file_time += 10.0;
        set_file_time(cat.db + ".netmag", file_time);
        if (c.table) set_file_time(cat.db + "." + c.table, file_time);
        const long read = xv_expansions_read.load(), kept = xv_expansions_kept.load();
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        if (c.table) {
            EXPECT_GE(xv_expansions_read.load() - read, 1) << "read again";
        } else {
            EXPECT_EQ(xv_expansions_read.load() - read, 0) << "kept";
            EXPECT_EQ(xv_expansions_kept.load() - kept, 1) << "kept";
        }
        ASSERT_EQ(xv.vars.last_modified_evid, last);
        XVServer fresh(cat.db, 0, -1, -1);
        ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
        expect_same(xv, fresh, {last});
        XVEvent &now = xv.vars.expanded_events[last];
        if (c.table && std::string(c.table) != "detection")
            EXPECT_EQ(XVServer::isEqual(&now, const_cast<XVEvent *>(&before)), 0) << "the change shows";
        take_queue();
        if (HasFatalFailure()) return;
    }
}

// A row of the last modified event's associations that cannot be read (a
// field spoilt, its key readable) stays watched through a refresh that
// changed nothing of the expansion, so that its mend, at the same size and
// with the file's time put back, is still read.
TEST(XVChangedRows, AnUnreadableRowOfAnExpansionStaysWatchedWhileItIsKept)
{
    SmallCatalogue cat(60, 12, 3);
    double file_time = 1.7e9;
    for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
    XVServer xv(cat.db, 0, -1, -1);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    const long last = xv.vars.last_modified_evid;
    ASSERT_EQ(xv.vars.expanded_events.count(last), 1u);
    const XVOrigin o = xv.vars.expanded_events[last].origins.at(0);
    ASSERT_FALSE(o.associations.empty());
    const long row = o.associations[0].recno_assoc;
    const std::string assoc = cat.db + ".assoc";
    std::vector<std::string> rows = lines_of(assoc);
    const std::string good = rows[(size_t)row];
    const Place lddate = place_of(cat.db, "assoc", "lddate");
    rows[(size_t)row].replace((size_t)lddate.offset, (size_t)lddate.width, std::string((size_t)lddate.width, 'x'));
    write_in_place(assoc, rows);
    const double spoilt_time = file_time + 10.0;
    set_file_time(assoc, spoilt_time);
    ASSERT_EQ(xv.refreshEvents(0), 0);
    take_queue();
    ASSERT_EQ(xv.vars.expanded_events[last].origins.at(0).associations.size(), o.associations.size() - 1);
    // A magnitude of another event revised: nothing the expansion reads.
    const Place nm = place_of(cat.db, "netmag", "magnitude"), nm_evid = place_of(cat.db, "netmag", "evid");
    std::vector<std::string> mags = lines_of(cat.db + ".netmag");
    size_t other = 0;
    while (other < mags.size() && atol(mags[other].substr((size_t)nm_evid.offset, (size_t)nm_evid.width).c_str()) == last)
        other++;
    ASSERT_LT(other, mags.size());
    revise_digit(mags[other], nm);
    write_in_place(cat.db + ".netmag", mags);
    set_file_time(cat.db + ".netmag", file_time + 20.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    // Mended in place, the file's size and time as they were.
    rows[(size_t)row] = good;
    write_in_place(assoc, rows);
    set_file_time(assoc, spoilt_time);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    XVServer fresh(cat.db, 0, -1, -1);
    ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
    expect_same(xv, fresh, {last});
    EXPECT_EQ(xv.vars.expanded_events[last].origins.at(0).associations.size(), o.associations.size());
    take_queue();
}

namespace {

// A magnitude of an event other than those named revised in place, the
// file given time t.
void revise_other_magnitude(const std::string &db, const std::set<long> &not_evids, double t)
{
    const Place nm = place_of(db, "netmag", "magnitude"), nm_evid = place_of(db, "netmag", "evid");
    std::vector<std::string> mags = lines_of(db + ".netmag");
    size_t other = 0;
    while (other < mags.size() &&
           not_evids.count(atol(mags[other].substr((size_t)nm_evid.offset, (size_t)nm_evid.width).c_str())))
        other++;
    ASSERT_LT(other, mags.size());
    revise_digit(mags[other], nm);
    write_in_place(db + ".netmag", mags);
    set_file_time(db + ".netmag", t);
}

// A leading digit of a field made another: a change every value read shows.
void revise_leading_digit(std::string &row, const Place &p)
{
    for (long i = p.offset; i < p.offset + p.width; i++) {
        char &ch = row[(size_t)i];
        if (ch >= '1' && ch <= '8') {
            ch++;
            return;
        }
    }
}

// The expanded event of evid as a client of xv gets it; false when none.
bool expansion_of(XVServer &xv, long evid, XVEvent *e)
{
    XVClient c(&xv);
    c.grabEventsLock();
    const int r = c.getExpandedEvent(evid, *e);
    c.releaseEventsLock();
    return r == 1;
}

size_t associations_of(const XVEvent &e)
{
    size_t n = 0;
    for (const XVOrigin &o : e.origins) n += o.associations.size();
    return n;
}

// The expansion of evid on xv against a fresh cache's on the same files.
void expect_expansion_fresh(XVServer &xv, const std::string &db, long evid)
{
    XVServer fresh(db, 0, -1, -1);
    ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
    XVEvent a, b;
    ASSERT_TRUE(expansion_of(xv, evid, &a));
    ASSERT_TRUE(expansion_of(fresh, evid, &b));
    EXPECT_EQ(associations_of(a), associations_of(b));
    EXPECT_EQ(XVServer::isEqual(&a, &b), 1) << "the expansion of " << evid << " against a fresh cache's";
}

}  // namespace

// The key of a row of a table the expansions are read from spoilt (an
// association's orid, an arrival's arid, a detection's time: no look-up
// finds the row), then a row before it taken out, so that it moves, each
// with a magnitude of another event revised: the expansions none of whose
// rows changed are kept through both refreshes, as through any other
// change they do not hold (read again, they would cost what a fresh read
// of them does), and every expansion reads as a fresh cache's.
TEST(XVChangedRows, ExpansionsAreKeptThroughAnUnreadableKeyAndItsMove)
{
    for (const char *table : {"assoc", "arrival", "detection"}) {
        SCOPED_TRACE(table);
        SmallCatalogue cat(60, 12, 3);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        xv.vars.maxnumber_expanded_events = 1000;
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        // Early events expanded: their rows come before the middle of
        // every table.
        std::vector<long> expand;
        {
            XVClient client(&xv);
            client.grabEventsLock();
            for (size_t i = 1; i <= 5; i++) {
                XVEvent e;
                expand.push_back(xv.vars.events[i].evid);
                EXPECT_EQ(client.getExpandedEvent(expand.back(), e), 1);
            }
            client.releaseEventsLock();
        }
        const std::string file = cat.db + "." + table;
        std::vector<std::string> rows = lines_of(file);
        const size_t spoilt_at = rows.size() / 2;
        for (long evid : expand) {
            ASSERT_EQ(xv.vars.expanded_events.count(evid), 1u);
            for (const XVOrigin &o : xv.vars.expanded_events[evid].origins) {
                std::vector<long> held;
                for (const XVAssociation &a : o.associations) held.push_back(std::string(table) == "assoc" ? a.recno_assoc : a.recno_arrival);
                for (const XVDetection &d : o.detections) held.push_back(std::string(table) == "detection" ? d.recno_detection : -1);
                for (long row : held) ASSERT_LT(row + 1, (long)spoilt_at) << "a row of expanded event " << evid;
            }
        }
        const Place key = place_of(cat.db, table, std::string(table) == "assoc" ? "orid" : std::string(table) == "arrival" ? "arid" : "time");
        rows[spoilt_at].replace((size_t)key.offset, (size_t)key.width, std::string((size_t)key.width, 'x'));
        for (int step = 0; step < 2; step++) {
            SCOPED_TRACE(step == 0 ? "spoilt" : "a row before it taken out");
            if (step == 1) rows.erase(rows.begin() + (long)spoilt_at - 1);
            std::string text;
            for (const std::string &r : rows) text += r + "\n";
            ASSERT_TRUE(rewrite_table(file, text, step == 0));
            set_file_time(file, file_time += 10.0);
            revise_other_magnitude(cat.db, std::set<long>(expand.begin(), expand.end()), file_time);
            if (HasFatalFailure()) return;
            const long read = xv_expansions_read.load(), kept = xv_expansions_kept.load();
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            take_queue();
            // The last modified event's rows may come after the row taken out.
            EXPECT_LE(xv_expansions_read.load() - read, 1) << "expansions read again";
            EXPECT_GE(xv_expansions_kept.load() - kept, (long)expand.size()) << "expansions kept";
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            take_queue();
            expect_same(xv, fresh, expand);
            if (HasFatalFailure()) return;
        }
    }
}

// A table the last modified event is read from, renamed over by a file of
// as many rows that was given the old file's time (a copy that kept its
// time), alone, beside a magnitude of another event revised, or alone with
// the refresh's first pass started again (as after a failed read): the
// change is read (one row's value revised, or the same rows in another
// order), as a fresh cache reads it, the expansion's too.
namespace {
std::atomic<int> g_restarts_left{0};
int restarting_hook(XVServer *, int)
{
    return g_restarts_left.fetch_sub(1) > 0 ? 10 : 0;
}
}  // namespace

TEST(XVChangedRows, ATableRenamedOverWithItsCountAndTimeIsReadAgain)
{
    struct Case {
        const char *table, *field;
    };
    const Case cases[] = {{"origin", "time"},    {"assoc", "timeres"}, {"arrival", "time"},
                          {"site", "lat"},       {"detection", "time"}, {"assoc", nullptr}};
    for (int run = 0; run < 3 * (int)(sizeof cases / sizeof cases[0]); run++) {
        const Case &c = cases[run / 3];
        const bool beside = run % 3 == 1, restarted = run % 3 == 2;
        // A pass started again, for a table of the events and one of the
        // expansions.
        if (restarted && run / 3 > 1) continue;
        SCOPED_TRACE(std::string(c.table) + "." + (c.field ? c.field : "rows reversed") +
                     (beside ? ", a magnitude revised beside" : restarted ? ", alone, a pass started again" : ", alone"));
        SmallCatalogue cat(16, 12, 3);
        const double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        const long last = xv.vars.last_modified_evid;
        ASSERT_EQ(xv.vars.expanded_events.count(last), 1u);
        const XVEvent before = xv.vars.expanded_events[last];
        const XVOrigin &o = before.origins.at(0);
        ASSERT_FALSE(o.associations.empty());
        const std::string t = c.table, file = cat.db + "." + t;
        long row = t == "origin" ? o.recno_origin
                   : t == "assoc" ? o.associations[0].recno_assoc
                   : t == "arrival" ? o.associations[0].recno_arrival
                   : t == "site" ? o.associations[0].recno_site
                   : o.detections.empty() ? -1 : o.detections[0].recno_detection;
        ASSERT_GE(row, 0);
        std::vector<std::string> rows = lines_of(file);
        if (c.field)
            revise_leading_digit(rows[(size_t)row], place_of(cat.db, c.table, c.field));
        else
            std::reverse(rows.begin(), rows.end());
        std::string text;
        for (const std::string &r : rows) text += r + "\n";
        write_file(file + ".new", text);
        set_file_time(file + ".new", file_time);
        ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
        if (beside) revise_other_magnitude(cat.db, {last}, file_time + 10.0);
        const long read = xv_expansions_read.load();
        g_restarts_left = restarted ? 1 : 0;
        xv_refresh_hook = restarting_hook;
        const int refreshed = xv.refreshEvents(0);
        xv_refresh_hook = nullptr;
        ASSERT_EQ(refreshed, 0) << take_queue();
        EXPECT_GE(xv_expansions_read.load() - read, 1) << "read again";
        expect_expansion_fresh(xv, cat.db, last);
        EXPECT_EQ(XVServer::isEqual(&xv.vars.expanded_events[last], const_cast<XVEvent *>(&before)), 0)
            << "the change shows";
        take_queue();
        if (HasFatalFailure()) return;
    }
}

// An expansion a client asked for that passed over an unreadable row (an
// event other than the last modified one, which no refresh expanded): the
// row is watched as a refresh's own are, so that its mend in place, at the
// same size with the file's time put back, is read by the next refresh
// beside a magnitude revised elsewhere.
TEST(XVChangedRows, AClientsExpansionWatchesTheRowsItPassedOver)
{
    SmallCatalogue cat(60, 12, 3);
    double file_time = 1.7e9;
    for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
    XVServer xv(cat.db, 0, -1, -1);
    xv.vars.maxnumber_expanded_events = 100;
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    const long last = xv.vars.last_modified_evid;
    long target = -1;
    XVEvent whole;
    for (const XVEvent &e : xv.vars.events) {
        if (e.evid == last) continue;
        XVServer peek(cat.db, 0, -1, -1);
        ASSERT_EQ(peek.refreshEvents(1), 0);
        if (expansion_of(peek, e.evid, &whole) && associations_of(whole) >= 2) {
            target = e.evid;
            break;
        }
    }
    ASSERT_GE(target, 0);
    const long row = whole.origins.at(0).associations.at(0).recno_assoc;
    const std::string assoc = cat.db + ".assoc";
    std::vector<std::string> rows = lines_of(assoc);
    const std::string good = rows[(size_t)row];
    const Place delta = place_of(cat.db, "assoc", "delta");
    rows[(size_t)row].replace((size_t)delta.offset, (size_t)delta.width, std::string((size_t)delta.width, 'x'));
    write_in_place(assoc, rows);
    file_time += 10.0;
    set_file_time(assoc, file_time);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    XVEvent spoilt;
    ASSERT_TRUE(expansion_of(xv, target, &spoilt));
    take_queue();
    ASSERT_EQ(associations_of(spoilt), associations_of(whole) - 1) << "the row passed over";
    rows[(size_t)row] = good;
    write_in_place(assoc, rows);
    set_file_time(assoc, file_time);
    revise_other_magnitude(cat.db, {last, target}, file_time + 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    expect_expansion_fresh(xv, cat.db, target);
    take_queue();
}

namespace {

// Two refreshes at once: the first stores while the second, begun after it
// let go of the database, waits to store (see the test below).
struct StoreRace {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false, second_waits = false, first_stored = false, timed_out = false;
    std::function<void()> start_second;
};
StoreRace *g_race = nullptr;
thread_local bool g_second_refresh = false;

void store_race_hook(XVServer *)
{
    StoreRace &race = *g_race;
    std::unique_lock<std::mutex> lock(race.m);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (g_second_refresh) {
        race.second_waits = true;
        race.cv.notify_all();
        if (!race.cv.wait_until(lock, until, [&] { return race.first_stored; })) race.timed_out = true;
        return;
    }
    if (!race.armed) return;
    race.armed = false;
    lock.unlock();
    race.start_second();
    lock.lock();
    if (!race.cv.wait_until(lock, until, [&] { return race.second_waits; })) race.timed_out = true;
}

}  // namespace

// A refresh that read an association change of the last modified event (and
// nothing else: a row revised, or the last rows cut) stores it while another
// refresh, which found an event changed and began after the first let go of
// the database, has read the expansions as they were before the first
// stored: the second, storing last, does not put back the associations as
// they were, then or at the next refresh.
TEST(XVChangedRows, ARefreshStoringLastKeepsAnAssociationChangeAnotherRead)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "the last rows cut" : "a row revised");
        SmallCatalogue cat(60, 12, 3);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        const long last = xv.vars.last_modified_evid;
        ASSERT_EQ(xv.vars.expanded_events.count(last), 1u);
        const XVOrigin &o = xv.vars.expanded_events[last].origins.at(0);
        long row = o.associations.at(0).recno_assoc;
        std::vector<std::string> rows = lines_of(cat.db + ".assoc");
        if (cut) {
            for (const XVAssociation &a : o.associations) row = std::max(row, a.recno_assoc);
            rows.resize((size_t)row);
        } else {
            revise_leading_digit(rows[(size_t)row], place_of(cat.db, "assoc", "timeres"));
        }
        write_in_place(cat.db + ".assoc", rows);
        set_file_time(cat.db + ".assoc", file_time + 10.0);

        StoreRace race;
        race.armed = true;
        std::thread second;
        int second_result = -2;
        race.start_second = [&] {
            revise_other_magnitude(cat.db, {last}, file_time + 20.0);
            second = std::thread([&] {
                g_second_refresh = true;
                second_result = xv.refreshEvents(0);
            });
        };
        g_race = &race;
        xv_store_hook = store_race_hook;
        const int first_result = xv.refreshEvents(0);
        {
            std::lock_guard<std::mutex> lock(race.m);
            race.first_stored = true;
        }
        race.cv.notify_all();
        if (second.joinable()) second.join();
        xv_store_hook = nullptr;
        g_race = nullptr;
        ASSERT_FALSE(race.timed_out) << "each refresh came to its store";
        ASSERT_EQ(first_result, 0) << take_queue();
        ASSERT_EQ(second_result, 0) << take_queue();
        expect_expansion_fresh(xv, cat.db, last);
        revise_other_magnitude(cat.db, {last}, file_time + 30.0);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        expect_expansion_fresh(xv, cat.db, last);
        take_queue();
        if (HasFatalFailure()) return;
    }
}

namespace {

// The older of two refreshes stores last: the newer runs whole inside the
// older's store hook, once.
std::function<void()> g_newer_refresh;
void older_stores_last_hook(XVServer *)
{
    std::function<void()> newer;
    newer.swap(g_newer_refresh);
    if (newer) std::thread(newer).join();
}

// Or the older stores first while the newer, begun once the older let go
// of the database, waits at its own store.
struct NewerWaits {
    std::mutex m;
    std::condition_variable cv;
    bool newer_waits = false, older_stored = false, timed_out = false;
    std::thread newer;
};
NewerWaits *g_newer_waits = nullptr;
thread_local bool g_is_newer = false;
void newer_stores_last_hook(XVServer *)
{
    NewerWaits &w = *g_newer_waits;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(w.m);
    if (g_is_newer) {
        w.newer_waits = true;
        w.cv.notify_all();
        if (!w.cv.wait_until(lock, until, [&] { return w.older_stored; })) w.timed_out = true;
        return;
    }
    std::function<void()> newer;
    newer.swap(g_newer_refresh);
    if (!newer) return;
    w.newer = std::thread([newer] {
        g_is_newer = true;
        newer();
    });
    if (!w.cv.wait_until(lock, until, [&] { return w.newer_waits; })) w.timed_out = true;
}

}  // namespace

// Two refreshes read one after the other and store in the other order:
// whatever the older read (a detection appended, an association of the last
// modified event revised, a magnitude revised, another event made the last
// modified one; all of it, forced), the newer's store of its own change (of
// another row or of the same one) stays, in the events, the detection
// window and the expansions, then, after a refresh with nothing changed and
// after a detections-only refresh. Also where the newer read only
// detections while the older's association change waited to be stored, and
// where the newer revised an association of the event the older found the
// last modified one (and expanded before that change), the newer storing
// last too: it took the expansions held before the older stored that one.
TEST(XVChangedRows, AnOlderRefreshStoringLastPutsBackNothingOlder)
{
    enum Change { kDetection, kAssoc0, kAssoc1, kMagnitude, kOtherNewest, kOtherAssoc };
    const char *const names[] = {"a detection appended", "association 0 revised", "association 1 revised",
                                 "a magnitude revised",  "another event made the newest",
                                 "an association of that event revised"};
    struct Case {
        Change older, newer;
        bool older_forced;
        bool newer_stores_last = false;
    };
    const Case cases[] = {
        {kDetection, kAssoc0, false},       {kAssoc1, kAssoc0, false},      {kAssoc0, kDetection, false},
        {kMagnitude, kMagnitude, false},    {kDetection, kDetection, false}, {kOtherNewest, kOtherAssoc, false},
        {kMagnitude, kMagnitude, true},     {kDetection, kDetection, true},  {kOtherNewest, kOtherAssoc, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("older: ") + names[c.older] + (c.older_forced ? " (forced)" : "") +
                     ", newer: " + names[c.newer] + (c.newer_stores_last ? ", stored last" : ""));
        SmallCatalogue cat(20, 12, 3);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        const long last = xv.vars.last_modified_evid;
        ASSERT_EQ(xv.vars.expanded_events.count(last), 1u);
        const XVOrigin &o = xv.vars.expanded_events[last].origins.at(0);
        ASSERT_GE(o.associations.size(), 2u);
        const long assoc_rows[] = {o.associations[0].recno_assoc, o.associations[1].recno_assoc};
        // Detections are appended as copies of one in the window.
        ASSERT_FALSE(xv.vars.detections.empty());
        const long window_row = xv.vars.detections.back().recno_detection;
        // Another event with associations (found by another cache: this
        // one does not expand it).
        long other = -1, other_origin_row = -1, other_assoc_row = -1;
        if (c.older == kOtherNewest) {
            XVServer probe(cat.db, 0, -1, -1);
            ASSERT_EQ(probe.refreshEvents(1), 0) << take_queue();
            for (size_t i = 0; i < probe.vars.events.size() && other < 0; i++) {
                XVEvent e;
                if (probe.vars.events[i].evid == last || !expansion_of(probe, probe.vars.events[i].evid, &e) ||
                    e.origins.empty() || e.origins[0].associations.empty())
                    continue;
                other = e.evid;
                other_origin_row = e.origins[0].recno_origin;
                other_assoc_row = e.origins[0].associations[0].recno_assoc;
            }
        }
        ASSERT_TRUE(c.older != kOtherNewest || other >= 0);
        auto change = [&](Change what) {
            file_time += 10.0;
            if (what == kMagnitude) {
                std::vector<std::string> rows = lines_of(cat.db + ".netmag");
                revise_digit(rows.at(0), place_of(cat.db, "netmag", "magnitude"));
                write_in_place(cat.db + ".netmag", rows);
                set_file_time(cat.db + ".netmag", file_time);
            } else if (what == kDetection) {
                std::vector<std::string> rows = lines_of(cat.db + ".detection");
                std::string appended = rows.at((size_t)window_row);
                revise_digit(appended, place_of(cat.db, "detection", "time"));
                rows.push_back(appended);
                write_in_place(cat.db + ".detection", rows);
                set_file_time(cat.db + ".detection", file_time);
            } else if (what == kOtherNewest) {
                // The origin row's load date (its last field), in place.
                std::vector<std::string> rows = lines_of(cat.db + ".origin");
                std::string &row = rows.at((size_t)other_origin_row);
                char buf[32];
                snprintf(buf, sizeof buf, "%17.5f", 1.9e9);
                row.replace(row.size() - 17, 17, buf);
                write_in_place(cat.db + ".origin", rows);
                set_file_time(cat.db + ".origin", file_time);
            } else {
                const long row = what == kOtherAssoc ? other_assoc_row : assoc_rows[what == kAssoc0 ? 0 : 1];
                std::vector<std::string> rows = lines_of(cat.db + ".assoc");
                revise_leading_digit(rows.at((size_t)row), place_of(cat.db, "assoc", "timeres"));
                write_in_place(cat.db + ".assoc", rows);
                set_file_time(cat.db + ".assoc", file_time);
            }
        };
        auto expect_fresh = [&](const char *when) {
            SCOPED_TRACE(when);
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            expect_same(xv, fresh, other >= 0 ? std::vector<long>{last, other} : std::vector<long>{last});
        };
        change(c.older);
        int newer = -2;
        g_newer_refresh = [&] {
            change(c.newer);
            newer = xv.refreshEvents(0);
        };
        NewerWaits waits;
        g_newer_waits = &waits;
        xv_store_hook = c.newer_stores_last ? newer_stores_last_hook : older_stores_last_hook;
        const int older = xv.refreshEvents(c.older_forced ? 1 : 0);
        {
            std::lock_guard<std::mutex> lock(waits.m);
            waits.older_stored = true;
        }
        waits.cv.notify_all();
        if (waits.newer.joinable()) waits.newer.join();
        xv_store_hook = nullptr;
        g_newer_waits = nullptr;
        ASSERT_FALSE(waits.timed_out);
        ASSERT_FALSE(g_newer_refresh) << "the newer refresh ran";
        ASSERT_EQ(older, 0) << take_queue();
        ASSERT_EQ(newer, 0) << take_queue();
        if (c.older == kOtherNewest) ASSERT_EQ(xv.vars.last_modified_evid, other);
        expect_fresh("both stored");
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        change(kDetection);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        expect_fresh("then a refresh with nothing changed and one with a detection appended");
        take_queue();
        if (HasFatalFailure()) return;
    }
}

namespace {

// Three refreshes (see the test below): the first waits to store while a
// third stores a change and a second, begun after that store, reads; the
// second looks whether it may keep the expansions once the first stored.
struct ThreeStores {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false, second_waits = false, first_stored = false, timed_out = false;
    std::function<void()> third;  // a change, and the refresh that stores it
    std::thread second;
    int second_result = -2;
};
ThreeStores *g_three = nullptr;
thread_local bool g_keep_waits = false;

void three_store_hook(XVServer *xv)
{
    ThreeStores &t = *g_three;
    {
        std::lock_guard<std::mutex> lock(t.m);
        if (!t.armed) return;
        t.armed = false;
    }
    t.third();
    t.second = std::thread([xv, &t] {
        g_keep_waits = true;
        int r = 11;
        for (int i = 0; i < 1000 && r == 11; i++)
            if ((r = xv->refreshEvents(0)) == 11) usleep(1000);
        t.second_result = r;
    });
    std::unique_lock<std::mutex> lock(t.m);
    if (!t.cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                         [&] { return t.second_waits; }))
        t.timed_out = true;
}

void three_keep_hook(XVServer *)
{
    if (!g_keep_waits) return;
    ThreeStores &t = *g_three;
    std::unique_lock<std::mutex> lock(t.m);
    t.second_waits = true;
    t.cv.notify_all();
    if (!t.cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                         [&] { return t.first_stored; }))
        t.timed_out = true;
}

}  // namespace

// The marks a refresh compares are those of the last store it saw; a store
// of older expansions after that (a refresh that read before the change the
// marks were taken after, and stored late) leaves the marks unchanged but
// not the expansions. A refresh that took a third's marks and looks whether
// it may keep after the first stored reads the association change of the
// last modified event again instead of keeping the first's copy of it.
//
// Since stores are numbered by their reads, the first (an older read than
// the third's) stores no expansions here, and the second would keep the
// third's copies, which are current: the check that no store came between
// the marks and the keep no longer decides this case. No order of refreshes
// was found where it does: a store seen there is of a later read than the
// marks (an older one stores no expansions), and its copies are each read
// after the marks or kept by the same rule against older marks (one taken
// over while another read waits to store is read again), so the rows
// changed since the marks cover them too. The check stays as a second
// guard; dropping it fails no test.
TEST(XVChangedRows, AStoreAfterTheMarksWereTakenIsNotKept)
{
    SmallCatalogue cat(60, 12, 3);
    const double file_time = 1.7e9;
    for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
    XVServer xv(cat.db, 0, -1, -1);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    const long last = xv.vars.last_modified_evid;
    ASSERT_EQ(xv.vars.expanded_events.count(last), 1u);
    const long row = xv.vars.expanded_events[last].origins.at(0).associations.at(0).recno_assoc;
    revise_other_magnitude(cat.db, {last}, file_time + 5.0);

    ThreeStores three;
    three.armed = true;
    int third_result = -2;
    three.third = [&] {
        std::vector<std::string> rows = lines_of(cat.db + ".assoc");
        revise_leading_digit(rows[(size_t)row], place_of(cat.db, "assoc", "timeres"));
        write_in_place(cat.db + ".assoc", rows);
        set_file_time(cat.db + ".assoc", file_time + 10.0);
        revise_other_magnitude(cat.db, {last}, file_time + 11.0);
        third_result = xv.refreshEvents(0);
        revise_other_magnitude(cat.db, {last}, file_time + 12.0);
    };
    g_three = &three;
    xv_store_hook = three_store_hook;
    xv_keep_hook = three_keep_hook;
    const int first_result = xv.refreshEvents(0);
    {
        std::lock_guard<std::mutex> lock(three.m);
        three.first_stored = true;
    }
    three.cv.notify_all();
    if (three.second.joinable()) three.second.join();
    xv_store_hook = nullptr;
    xv_keep_hook = nullptr;
    g_three = nullptr;
    ASSERT_FALSE(three.timed_out) << "the second looked after the first stored";
    ASSERT_EQ(first_result, 0) << take_queue();
    ASSERT_EQ(third_result, 0) << take_queue();
    ASSERT_EQ(three.second_result, 0) << take_queue();
    expect_expansion_fresh(xv, cat.db, last);
    revise_other_magnitude(cat.db, {last}, file_time + 30.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    expect_expansion_fresh(xv, cat.db, last);
    take_queue();
}

namespace {

// A table renamed over with one row revised and the old file's time and
// count, once, by the refresh hook: after the refresh took its stamps.
std::string g_renamed_file;
long g_renamed_row = -1;
Place g_renamed_field;

int rename_over_hook(XVServer *, int)
{
    if (g_renamed_file.empty()) return 0;
    struct stat st;
    if (stat(g_renamed_file.c_str(), &st) != 0) return -1;
    std::vector<std::string> rows = lines_of(g_renamed_file);
    revise_leading_digit(rows[(size_t)g_renamed_row], g_renamed_field);
    std::string text;
    for (const std::string &r : rows) text += r + "\n";
    write_file(g_renamed_file + ".new", text);
    set_file_time(g_renamed_file + ".new", (double)st.st_mtime);
    if (rename((g_renamed_file + ".new").c_str(), g_renamed_file.c_str()) != 0) return -1;
    g_renamed_file.clear();
    return 0;
}

}  // namespace

// A refresh that reads only the detections of the expansions (a detection
// appended) leaves their associations as an older refresh read them, and
// with them the marks they were read with: a table those were read from,
// changed after its stamps were taken, is not covered by newer marks, and
// is read at a later refresh that finds an event changed. With nothing
// changed, that refresh still keeps the expansion. What is claimed of the
// marks kept is that they are the older ones: the tables' own stamps (file
// identity, time, row count) see every change here as well, and no change
// was found that only the kept marks or the row counts kept with them see,
// so a later refresh reads the change again whichever it compares.
TEST(XVChangedRows, ADetectionsOnlyRefreshKeepsTheMarksTheAssociationsWereReadWith)
{
    struct Case {
        const char *table, *field;
    };
    const Case cases[] = {{"assoc", "timeres"}, {"arrival", "amp"}, {"site", "lat"}, {nullptr, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table ? c.table : "nothing changed");
        SmallCatalogue cat(60, 12, 3);
        const double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        const long last = xv.vars.last_modified_evid;
        ASSERT_EQ(xv.vars.expanded_events.count(last), 1u);
        const XVAssociation &a = xv.vars.expanded_events[last].origins.at(0).associations.at(0);
        std::vector<unsigned long long> marks(xv.vars.expansion_marks, xv.vars.expansion_marks + 3);
        std::vector<std::string> rows = lines_of(cat.db + ".detection");
        ASSERT_FALSE(rows.empty());
        std::string appended = rows.back();
        revise_digit(appended, place_of(cat.db, "detection", "time"));
        rows.push_back(appended);
        write_in_place(cat.db + ".detection", rows);
        set_file_time(cat.db + ".detection", file_time + 10.0);
        if (c.table) {
            const std::string t = c.table;
            g_renamed_file = cat.db + "." + t;
            g_renamed_row = t == "assoc" ? a.recno_assoc : t == "arrival" ? a.recno_arrival : a.recno_site;
            g_renamed_field = place_of(cat.db, c.table, c.field);
        }
        xv_refresh_hook = rename_over_hook;
        const int detections_read = xv.refreshEvents(0);
        xv_refresh_hook = nullptr;
        ASSERT_EQ(detections_read, 0) << take_queue();
        ASSERT_TRUE(g_renamed_file.empty()) << "changed during the refresh";
        EXPECT_EQ(std::vector<unsigned long long>(xv.vars.expansion_marks, xv.vars.expansion_marks + 3), marks)
            << "the associations' marks";

        revise_other_magnitude(cat.db, {last}, file_time + 20.0);
        const long kept = xv_expansions_kept.load();
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        if (!c.table) EXPECT_GE(xv_expansions_kept.load() - kept, 1) << "kept";
        expect_expansion_fresh(xv, cat.db, last);
        take_queue();
        if (HasFatalFailure()) return;
    }
}

// Random steps of a few changes each between two refreshes, every expanded
// event (the last modified one, and those a client asked for) against a
// fresh cache's after each: magnitudes revised and events appended (which
// keep the expansions), rows an expansion is read from revised in place,
// tables of those renamed over with their old time and count (one row
// revised, the rows reversed, or the same bytes) beside a magnitude
// revised, rows spoilt and mended in place with the file's time put back,
// events expanded by a client among them. Expansions are kept and read
// again both.
TEST(XVChangedRows, RandomChangesKeepOnlyTheExpansionsNothingOfWhichChanged)
{
    const char *const kRead[] = {"assoc", "arrival", "site", "detection"};
    for (unsigned seed : {31u, 32u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SmallCatalogue cat(20, 12, 3);
        std::mt19937 rng(seed);
        auto next = [&rng](size_t n) { return n == 0 ? 0 : (size_t)(rng() % n); };
        std::map<std::string, Place> others;
        for (const TableKeys &k : kKeys) others[k.table] = place_of(cat.db, k.table, k.other);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        xv.vars.maxnumber_expanded_events = 1000;
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        std::map<std::pair<std::string, long>, std::string> spoilt;
        std::vector<long> expand;
        long id = 900000;
        const long kept_before = xv_expansions_kept.load(), read_before = xv_expansions_read.load();
        auto file_time_of = [](const std::string &file) {
            struct stat st;
            return stat(file.c_str(), &st) == 0 ? (double)st.st_mtime : 0.0;
        };
        for (int step = 0; step < 10; step++) {
            SCOPED_TRACE("step " + std::to_string(step));
            std::set<std::string> touched;
            std::vector<long> expanded = expand;
            expanded.push_back(xv.vars.last_modified_evid);
            for (int c = 1 + (int)next(3); c > 0; c--) {
                const std::string t = kRead[next(4)], file = cat.db + "." + t;
                std::vector<std::string> rows = lines_of(file);
                // A magnitude revised alone a third of the time.
                const size_t kind = next(9);
                switch (kind >= 7 ? 0 : kind) {
                case 0:
                    revise_other_magnitude(cat.db, {}, file_time);
                    touched.insert("netmag");
                    break;
                case 1:
                    id++;
                    append_event(cat.db, id, id, id, 1.6e9 + 7200.0 * 20 + (double)(id - 900000), 1.8e9 + (double)id);
                    touched.insert({"event", "origin", "netmag"});
                    break;
                case 2: {
                    // A row an expansion is read from, revised in place.
                    const long r = row_of_expanded(xv, expanded, t, next);
                    if (r < 0 || spoilt.count({t, r})) break;
                    revise_leading_digit(rows[(size_t)r], others[t]);
                    write_in_place(file, rows);
                    touched.insert(t);
                    break;
                }
                case 3: {
                    // Renamed over with the old file's time and as many rows,
                    // beside a magnitude revised (which has the refresh read).
                    if (touched.count(t)) break;
                    const double was = file_time_of(file);
                    const long r = row_of_expanded(xv, expanded, t, next);
                    const size_t how = next(3);
                    if (how == 0 && r >= 0 && !spoilt.count({t, r}))
                        revise_leading_digit(rows[(size_t)r], others[t]);
                    else if (how == 1 && spoilt.empty())
                        std::reverse(rows.begin(), rows.end());
                    std::string text;
                    for (const std::string &row : rows) text += row + "\n";
                    write_file(file + ".new", text);
                    set_file_time(file + ".new", was);
                    ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
                    revise_other_magnitude(cat.db, {}, file_time);
                    touched.insert("netmag");
                    break;
                }
                case 4: {
                    // A row spoilt in place (one an expansion reads, at times).
                    long r = next(2) ? row_of_expanded(xv, expanded, t, next) : (long)next(rows.size());
                    if (r < 0 || spoilt.count({t, r})) break;
                    spoilt[{t, r}] = rows[(size_t)r];
                    const Place p = others[t];
                    rows[(size_t)r].replace((size_t)p.offset, (size_t)p.width, std::string((size_t)p.width, 'x'));
                    write_in_place(file, rows);
                    touched.insert(t);
                    break;
                }
                case 5: {
                    // A spoilt row mended in place, the file's time put back.
                    if (spoilt.empty()) break;
                    auto it = spoilt.begin();
                    std::advance(it, (long)next(spoilt.size()));
                    const std::string mfile = cat.db + "." + it->first.first;
                    const double was = file_time_of(mfile);
                    std::vector<std::string> mrows = lines_of(mfile);
                    mrows[(size_t)it->first.second] = it->second;
                    write_in_place(mfile, mrows);
                    set_file_time(mfile, was);
                    spoilt.erase(it);
                    break;
                }
                default: {
                    // An event a client expands.
                    if (xv.vars.events.empty()) break;
                    const long evid = xv.vars.events[next(xv.vars.events.size())].evid;
                    XVEvent e;
                    if (expansion_of(xv, evid, &e)) expand.push_back(evid);
                    break;
                }
                }
                if (HasFatalFailure()) return;
            }
            file_time += 10.0;
            for (const std::string &t : touched) set_file_time(cat.db + "." + t, file_time);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            std::vector<long> asked = expand;
            asked.push_back(xv.vars.last_modified_evid);
            expect_same(xv, fresh, asked);
            take_queue();
            if (HasFatalFailure()) return;
        }
        EXPECT_GT(xv_expansions_kept.load() - kept_before, 0);
        EXPECT_GT(xv_expansions_read.load() - read_before, 0);
    }
}

namespace {

// The first event other than the last modified one whose expansion has
// associations, that expansion in *whole; -1 when there is none.
long expanded_with_associations(XVServer &xv, long last, XVEvent *whole)
{
    for (const XVEvent &e : xv.vars.events)
        if (e.evid != last && expansion_of(xv, e.evid, whole) && associations_of(*whole) > 0) return e.evid;
    return -1;
}

// The event table's row of evid given evid 990000 in place, written: the
// table's rows after it in *events, the row's place in *at and the row as
// it was in *as_was. False when no row has that evid.
bool move_evid_away(const std::string &db, long evid, std::vector<std::string> *events, size_t *at,
                    std::string *as_was)
{
    const Place ev_evid = place_of(db, "event", "evid");
    *events = lines_of(db + ".event");
    for (*at = 0; *at < events->size(); ++*at)
        if (atol((*events)[*at].substr((size_t)ev_evid.offset, (size_t)ev_evid.width).c_str()) == evid) break;
    if (*at >= events->size()) return false;
    *as_was = (*events)[*at];
    char moved[32];
    snprintf(moved, sizeof moved, "%*ld", (int)ev_evid.width, 990000L);
    (*events)[*at].replace((size_t)ev_evid.offset, (size_t)ev_evid.width, moved);
    write_in_place(db + ".event", *events);
    return true;
}

}  // namespace

// An expansion a refresh left out of its reads (its event's evid moved away
// in place, the expansion staying cached) while a row of its associations
// changed beside a magnitude revised is not kept once its event is back
// with the same origins: it is older than the marks of the refreshes after
// it.
TEST(XVChangedRows, AnExpansionLeftOutOfARefreshIsReadAgainWhenItsEventIsBack)
{
    SmallCatalogue cat(60, 12, 3);
    double file_time = 1.7e9;
    for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
    XVServer xv(cat.db, 0, -1, -1);
    xv.vars.maxnumber_expanded_events = 100;
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    const long last = xv.vars.last_modified_evid;
    XVEvent whole;
    const long target = expanded_with_associations(xv, last, &whole);
    ASSERT_GE(target, 0);
    std::vector<std::string> events;
    size_t at = 0;
    std::string as_was;
    ASSERT_TRUE(move_evid_away(cat.db, target, &events, &at, &as_was));
    set_file_time(cat.db + ".event", file_time += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    // A row of its associations revised beside a magnitude elsewhere.
    const long row = whole.origins.at(0).associations.at(0).recno_assoc;
    std::vector<std::string> rows = lines_of(cat.db + ".assoc");
    revise_leading_digit(rows[(size_t)row], place_of(cat.db, "assoc", "timeres"));
    write_in_place(cat.db + ".assoc", rows);
    set_file_time(cat.db + ".assoc", file_time += 10.0);
    revise_other_magnitude(cat.db, {last, target}, file_time);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    // Its event back as it was.
    events[at] = as_was;
    write_in_place(cat.db + ".event", events);
    set_file_time(cat.db + ".event", file_time += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    expect_expansion_fresh(xv, cat.db, target);
    take_queue();
}

// The same with the row of its associations revised before the refresh that
// left it out, and a refresh that read only the detections between that one
// and its event's return: the expansion is still older than the marks.
TEST(XVChangedRows, AnExpansionLeftOutStaysUnmarkedThroughADetectionsOnlyRefresh)
{
    SmallCatalogue cat(60, 12, 3);
    double file_time = 1.7e9;
    for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
    XVServer xv(cat.db, 0, -1, -1);
    xv.vars.maxnumber_expanded_events = 100;
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    const long last = xv.vars.last_modified_evid;
    XVEvent whole;
    const long target = expanded_with_associations(xv, last, &whole);
    ASSERT_GE(target, 0);
    const long row = whole.origins.at(0).associations.at(0).recno_assoc;
    std::vector<std::string> rows = lines_of(cat.db + ".assoc");
    revise_leading_digit(rows[(size_t)row], place_of(cat.db, "assoc", "timeres"));
    write_in_place(cat.db + ".assoc", rows);
    set_file_time(cat.db + ".assoc", file_time += 10.0);
    std::vector<std::string> events;
    size_t at = 0;
    std::string as_was;
    ASSERT_TRUE(move_evid_away(cat.db, target, &events, &at, &as_was));
    set_file_time(cat.db + ".event", file_time += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    // A detection appended.
    std::vector<std::string> dets = lines_of(cat.db + ".detection");
    ASSERT_FALSE(dets.empty());
    std::string appended = dets.back();
    revise_digit(appended, place_of(cat.db, "detection", "time"));
    dets.push_back(appended);
    write_in_place(cat.db + ".detection", dets);
    set_file_time(cat.db + ".detection", file_time += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    // Its event back as it was.
    events[at] = as_was;
    write_in_place(cat.db + ".event", events);
    set_file_time(cat.db + ".event", file_time += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    expect_expansion_fresh(xv, cat.db, target);
    take_queue();
}

// A copy of a row put into a table spoilt (its event passed over as
// unreadable), then mended: the table then holds two rows of one key (or a
// row of another key where the copy was), and the cache must read what a
// fresh one reads, wherever the copy lies and however the file is written.
TEST(XVChangedRows, ASpoiltCopyOfARowMendedIsReadAsAFreshCacheReadsIt)
{
    enum Where { kFront, kMiddle, kEnd };
    enum Mend { kSameRow, kOtherRow };
    struct Case {
        int table;  // event, origin, netmag
        Where where;
        bool in_place;
        Mend mend;
        bool whole;  // the mended table read whole (what the cache knows of its rows forgotten)
    };
    // Every way at the front of the event table (where the copy comes
    // before the row it copies), the other places and tables a few ways.
    std::vector<Case> cases;
    for (bool in_place : {true, false})
        for (Mend m : {kSameRow, kOtherRow}) cases.push_back(Case{0, kFront, in_place, m, false});
    for (bool in_place : {true, false}) cases.push_back(Case{0, kFront, in_place, kSameRow, true});
    cases.push_back(Case{0, kMiddle, true, kSameRow, false});
    cases.push_back(Case{0, kEnd, false, kOtherRow, false});
    cases.push_back(Case{1, kFront, true, kSameRow, false});
    cases.push_back(Case{1, kEnd, false, kOtherRow, false});
    cases.push_back(Case{3, kFront, true, kSameRow, false});
    cases.push_back(Case{3, kMiddle, false, kOtherRow, false});
    for (const Case &c : cases) {
        const TableKeys &tk = kKeys[c.table];
        SCOPED_TRACE(std::string(tk.table) + " at " + std::to_string(c.where) + (c.in_place ? " in place" : " renamed over") +
                     " mended " + std::to_string(c.mend) + (c.whole ? " read whole" : ""));
        SmallCatalogue cat(8, 12, 1);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, -1, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        take_queue();
        const std::string file = cat.db + "." + tk.table;
        std::vector<std::string> rows = lines_of(file);
        ASSERT_GE(rows.size(), 4u);
        const size_t from = 1, other = 2;
        const size_t at = c.where == kFront ? 0 : c.where == kMiddle ? rows.size() / 2 : rows.size();
        const Place spoil = place_of(cat.db, tk.table, tk.other);
        std::string bad = rows[from];
        bad.replace((size_t)spoil.offset, (size_t)spoil.width, std::string((size_t)spoil.width, 'x'));
        const std::string good = rows[c.mend == kSameRow ? from : other];
        auto write = [&](const std::string &copy) {
            std::vector<std::string> now = rows;
            now.insert(now.begin() + (long)at, copy);
            std::string text;
            for (const std::string &r : now) text += r + "\n";
            ASSERT_TRUE(rewrite_table(file, text, c.in_place));
            set_file_time(file, file_time += 10.0);
            if (c.whole && copy != bad) XVIncremental::forget(xv);
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            take_queue();
            XVServer fresh(cat.db, 0, -1, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            take_queue();
            expect_same(xv, fresh, {});
        };
        write(bad);
        if (HasFatalFailure()) continue;
        write(good);
    }
}

// The same kind where no row moves: a window of the last events whose last
// row was passed over as unreadable, then cut; the row the window takes in
// at its front has the evid of one it holds (two events of one evid, where
// one was, and that one as before).
TEST(XVChangedRows, AWindowTakingInACopyOfARowItHoldsGrowsByAnEvent)
{
    for (bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "in place" : "renamed over");
        SmallCatalogue cat(10, 12, 1);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        const std::string file = cat.db + ".event";
        std::vector<std::string> rows = lines_of(file);
        ASSERT_EQ(rows.size(), 10u);
        const Place spoil = place_of(cat.db, "event", "lddate");
        rows[9].replace((size_t)spoil.offset, (size_t)spoil.width, std::string((size_t)spoil.width, 'x'));
        write_in_place(file, rows);
        XVServer xv(cat.db, 0, 5, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        take_queue();
        ASSERT_EQ(xv.vars.events.size(), 4u);
        rows.pop_back();
        // Its evid, other bytes (not found again as row 6 moved there).
        rows[4] = rows[6];
        revise_digit(rows[4], spoil);
        std::string text;
        for (const std::string &r : rows) text += r + "\n";
        ASSERT_TRUE(rewrite_table(file, text, in_place));
        set_file_time(file, file_time += 10.0);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        take_queue();
        XVServer fresh(cat.db, 0, 5, -1);
        ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
        take_queue();
        EXPECT_EQ(fresh.vars.events.size(), 5u);
        expect_same(xv, fresh, {});
    }
}

// Random steps of that kind on the event and origin tables: copies of rows
// put in anywhere (whole or spoilt), spoilt rows mended into a copy of any
// row, rows taken out, in place or renamed over, some refreshes of a window
// of the last events: after each, the cache reads what a fresh one reads.
TEST(XVChangedRows, RandomCopiesSpoiltAndMendedMatchAFreshRead)
{
    const unsigned seed = getenv("XV_SEED") ? (unsigned)atoi(getenv("XV_SEED")) : 1;
    std::mt19937 rng(seed);
    for (int max_events : {-1, 7}) {
        SCOPED_TRACE("window " + std::to_string(max_events));
        SmallCatalogue cat(10, 12, 1);
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
        XVServer xv(cat.db, 0, max_events, -1);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        take_queue();
        std::vector<std::string> originals[2] = {lines_of(cat.db + ".event"), lines_of(cat.db + ".origin")};
        for (int step = 0; step < 20; step++) {
            const int k = rng() % 3 == 0 ? 1 : 0;
            const TableKeys &tk = kKeys[k];
            const std::string file = cat.db + "." + tk.table;
            const Place spoil = place_of(cat.db, tk.table, tk.other);
            std::vector<std::string> rows = lines_of(file);
            const std::vector<std::string> &pool = originals[k];
            std::string what;
            const int op = (int)(rng() % 4);
            const size_t at = rng() % (rows.size() + 1);
            std::string copy = pool[rng() % pool.size()];
            if (op <= 1) {  // a copy put in, spoilt or whole
                if (op == 0) copy.replace((size_t)spoil.offset, (size_t)spoil.width, std::string((size_t)spoil.width, 'x'));
                rows.insert(rows.begin() + (long)at, copy);
                what = (op == 0 ? "spoilt copy in at " : "copy in at ") + std::to_string(at);
            } else if (op == 2) {  // a spoilt row mended into a copy of any row
                size_t r = 0;
                while (r < rows.size() && rows[r].find("xxxx") == std::string::npos) r++;
                if (r == rows.size()) continue;
                // Mostly into the row it was a spoilt copy of.
                for (const std::string &p : pool) {
                    std::string spoilt = p;
                    spoilt.replace((size_t)spoil.offset, (size_t)spoil.width, std::string((size_t)spoil.width, 'x'));
                    if (spoilt == rows[r] && rng() % 4 != 0) copy = p;
                }
                rows[r] = copy;
                what = "mended " + std::to_string(r);
            } else if (rows.size() > 4) {  // a row taken out
                rows.erase(rows.begin() + (long)(at % rows.size()));
                what = "taken out " + std::to_string(at % rows.size());
            }
            // Now and then an origin without a place on the Earth as well
            // (kept, unlike a spoilt row), put in without drawing on rng.
            if (k == 1 && step % 3 == 2) {
                std::string placeless = pool[(size_t)step % pool.size()];
                placeless.replace(0, 9, step % 2 ? "      nan" : "  91.0000");
                rows.insert(rows.begin() + (long)(at % rows.size()), placeless);
                what += ", a copy without a place in at " + std::to_string(at % rows.size());
            }
            std::string text;
            for (const std::string &r : rows) text += r + "\n";
            const bool in_place = rng() % 2 == 0;
            ASSERT_TRUE(rewrite_table(file, text, in_place));
            set_file_time(file, file_time += 10.0);
            SCOPED_TRACE("step " + std::to_string(step) + " " + tk.table + " " + what + (in_place ? "" : " renamed over"));
            ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
            take_queue();
            XVServer fresh(cat.db, 0, max_events, -1);
            ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
            take_queue();
            expect_same(xv, fresh, {});
            if (HasFatalFailure()) return;
        }
    }
}

// Rows appended to and revised in the tables the expansions are read from,
// between refreshes (with a magnitude revised, or alone): detections inside
// and outside an expanded origin's window, associations of an expanded
// origin or of none, arrivals of an expanded association's arid (which
// leaves it without one) or a new one, rows the expansions hold revised,
// rows taken out. Every expansion matches a fresh cache's after each
// refresh, and some are kept.
TEST(XVChangedRows, RandomAppendsAndRevisionsKeepOnlyUntouchedExpansions)
{
    const unsigned seed = getenv("XV_SEED") ? (unsigned)atoi(getenv("XV_SEED")) : 7;
    std::mt19937 rng(seed);
    auto next = [&rng](size_t n) { return n == 0 ? 0 : (size_t)(rng() % n); };
    SmallCatalogue cat(30, 12, 3);
    double file_time = 1.7e9;
    for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
    XVServer xv(cat.db, 0, -1, -1);
    xv.vars.maxnumber_expanded_events = 1000;
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    take_queue();
    std::vector<long> expand;
    for (size_t i = 0; i < xv.vars.events.size(); i += 3) {
        XVEvent e;
        if (expansion_of(xv, xv.vars.events[i].evid, &e)) expand.push_back(xv.vars.events[i].evid);
    }
    const Place det_time = place_of(cat.db, "detection", "time"), as_orid = place_of(cat.db, "assoc", "orid");
    const Place ar_arid = place_of(cat.db, "arrival", "arid"), as_arid = place_of(cat.db, "assoc", "arid");
    const long kept_before = xv_expansions_kept.load(), read_before = xv_expansions_read.load();
    std::vector<long> twin_arrivals;  // arrival rows appended with an arid another has
    auto set_field = [](std::string &row, const Place &p, const std::string &value) {
        std::string v = value.size() < (size_t)p.width ? std::string((size_t)p.width - value.size(), ' ') + value : value;
        row.replace((size_t)p.offset, (size_t)p.width, v.substr(0, (size_t)p.width));
    };
    for (int step = 0; step < 16; step++) {
        // An origin an expansion holds, to aim at.
        const long evid = expand[next(expand.size())];
        const XVEvent &target = xv.vars.expanded_events[evid];
        ASSERT_FALSE(target.origins.empty());
        const XVOrigin &o = target.origins[next(target.origins.size())];
        std::set<std::string> touched;
        std::string what;
        for (int c = 1 + (int)next(2); c > 0; c--) {
            const int op = (int)next(8);
            if (op == 0 || op == 1) {  // a detection inside the window, or well outside it
                const std::string file = cat.db + ".detection";
                std::vector<std::string> rows = lines_of(file);
                std::string row = rows[next(rows.size())];
                char t[64];
                snprintf(t, sizeof t, "%.5f", op == 0 ? o.time + 60.0 * (double)next(25) : o.time - 86400.0 * 30);
                set_field(row, det_time, t);
                append_row(file, row);
                touched.insert("detection");
                what += op == 0 ? " detection in" : " detection out";
            } else if (op == 2) {  // an association of the origin, or of none
                const std::string file = cat.db + ".assoc";
                std::vector<std::string> rows = lines_of(file);
                std::string row = rows[next(rows.size())];
                set_field(row, as_orid, std::to_string(next(2) ? o.orid : 7000000 + step));
                append_row(file, row);
                touched.insert("assoc");
                what += " assoc";
            } else if (op == 3) {  // an arrival of an association's arid, or a new one
                const std::string file = cat.db + ".arrival";
                std::vector<std::string> rows = lines_of(file);
                std::string row = rows[next(rows.size())];
                std::string arid = std::to_string(8000000 + step);
                if (!o.associations.empty() && next(2)) {
                    const std::string a = o.associations[next(o.associations.size())].record_assoc;
                    arid = a.substr((size_t)as_arid.offset, (size_t)as_arid.width);
                }
                set_field(row, ar_arid, arid);
                append_row(file, row);
                if (arid.find_first_not_of(' ') != std::string::npos && atol(arid.c_str()) < 8000000)
                    twin_arrivals.push_back((long)rows.size());
                touched.insert("arrival");
                what += " arrival";
            } else if (op == 7) {  // an arrival appended as a second of an arid made another (one left)
                if (twin_arrivals.empty()) continue;
                const std::string file = cat.db + ".arrival";
                std::vector<std::string> rows = lines_of(file);
                const long r = twin_arrivals.back();
                twin_arrivals.pop_back();
                set_field(rows[(size_t)r], ar_arid, std::to_string(8100000 + step));
                write_in_place(file, rows);
                touched.insert("arrival");
                what += " twin arrival's arid revised";
            } else if (op == 4 || op == 5) {  // a row an expansion holds (or any row) revised in place
                const char *const t = op == 4 ? "detection" : (next(2) ? "assoc" : "arrival");
                std::vector<long> held{evid};
                long r = row_of_expanded(xv, held, t, next);
                std::vector<std::string> rows = lines_of(cat.db + "." + t);
                if (r < 0 || next(3) == 0) r = (long)next(rows.size());
                const TableKeys &tk = *std::find_if(std::begin(kKeys), std::end(kKeys),
                                                   [&](const TableKeys &k) { return std::string(k.table) == t; });
                revise_digit(rows[(size_t)r], place_of(cat.db, t, tk.other));
                write_in_place(cat.db + "." + t, rows);
                touched.insert(t);
                what += std::string(" revised ") + t;
            } else if (op == 6) {  // a detection or association row taken out
                const char *const t = next(2) ? "detection" : "assoc";
                std::vector<std::string> rows = lines_of(cat.db + "." + t);
                rows.erase(rows.begin() + (long)next(rows.size()));
                std::string text;
                for (const std::string &r : rows) text += r + "\n";
                ASSERT_TRUE(rewrite_table(cat.db + "." + t, text, true));
                touched.insert(t);
                what += std::string(" taken out of ") + t;
            }
        }
        if (next(2)) {
            revise_other_magnitude(cat.db, {}, file_time);
            touched.insert("netmag");
            what += " magnitude";
        }
        file_time += 10.0;
        for (const std::string &t : touched) set_file_time(cat.db + "." + t, file_time);
        SCOPED_TRACE("step " + std::to_string(step) + what);
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        take_queue();
        XVServer fresh(cat.db, 0, -1, -1);
        ASSERT_EQ(fresh.refreshEvents(1), 0) << take_queue();
        take_queue();
        std::vector<long> asked = expand;
        asked.push_back(xv.vars.last_modified_evid);
        expect_same(xv, fresh, asked);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(xv_expansions_kept.load() - kept_before, 0);
    EXPECT_GT(xv_expansions_read.load() - read_before, 0);
}

namespace {

// The field of a row given text of its width.
void set_field(std::string &row, const Place &p, long value)
{
    char text[64];
    snprintf(text, sizeof text, "%*ld", (int)p.width, value);
    row.replace((size_t)p.offset, (size_t)p.width, text);
}

void spoil_field(std::string &row, const Place &p)
{
    row.replace((size_t)p.offset, (size_t)p.width, std::string((size_t)p.width, 'x'));
}

}  // namespace

// A change that reaches an expansion without a row it holds among the rows
// changed, or without a key its look-ups read among their keys, each met by
// one condition that stops the expansion being kept (beside a change of the
// events, or in the association tables alone); the expansion then equals a
// fresh cache's:
// - the station of one of its associations, the last row of the site
//   table, cut off (no site row is listed as changed: the site count moved);
// - the arrival row of one of its associations given another arid in place
//   (the new arid is no key of it: the row is one it holds);
// - an association without its arrival because two arrival rows carry its
//   arid, the second one cut off the end or given another arid in place
//   (its arid is none of the changed rows' keys: arrivals were revised);
// - a row whose key cannot be read among the rows appended, before an
//   association of its origin or an arrival of an association that had
//   none (the keys after it must still be read, or everything counts as
//   touched);
// - an event a client waits for that no refresh expanded yet, beside an
//   association change of another event (its copy has no associations
//   to keep);
// - an association of it revised within the file clock's tick of the last
//   look, at the same size and time (the table library has no row to tell
//   of; the stamps, compared again, do).
// Conditions whose absence changes nothing kept, reasoned rather than
// tested:
// - the events' preferences being the same: those are the preferred
//   magnitudes, and associations and detections are read by orid, arid,
//   station and time alone;
// - a row count below 0 in the marks: those are stored with mark 0, and a
//   count that fails comes with no row list: both give marks that do not
//   tell, which stop the keep themselves;
// - a detection time that cannot be read, and an association's arid that
//   cannot be read: such a row is found by no look-up by time or arid, and
//   one the expansion held is among the changed rows, which touches it;
// - an expansion holding detections while the detection table is not
//   watched: the cache always reads the detections;
// - an expansion with no event row: none is stored;
// - a key list that could not be learnt: it touches every expansion anyway;
// - rows taken out of the association tables, in a refresh of those alone:
//   rows are listed by place, so every row from the first taken out on is
//   changed, and a held row past the new count is touched;
// - another read that has not stored yet, in the same: the copies and the
//   marks they are compared with are taken together, and an older read
//   stores no expansions over a newer one's.
// An unreadable row of it mended unseen by the marks has a test of its own
// below. Not covered: marks the table library no longer tells by (it
// stopped following the file after a failed mapping, or handed out 64
// newer marks) with the row count moved.
TEST(XVChangedRows, ChangesReachingAnExpansionOnlyThroughAGuardOfItsKeepingAreRead)
{
    enum Kind { kSiteCut, kDuplicateArrivalCut, kDuplicateArrivalRevised, kAssocAfterBadKey,
                kArrivalAfterBadKey, kWanted, kWithinTheTick, kArrivalRekeyed };
    struct Case {
        Kind kind;
        const char *name;
        bool beside;  // a magnitude of another event revised too
    };
    const Case cases[] = {
        {kSiteCut, "the last site row, a station of it, cut off", true},
        {kDuplicateArrivalCut, "the second arrival row of an arid cut off the end", true},
        {kDuplicateArrivalRevised, "the second arrival row of an arid given another arid", false},
        {kAssocAfterBadKey, "an association appended after a row whose orid cannot be read", true},
        {kArrivalAfterBadKey, "an arrival appended after a row whose arid cannot be read", false},
        {kWanted, "an event a client waits for", false},
        {kArrivalRekeyed, "the arrival row of an association of it given another arid", true},
        {kWithinTheTick, "an association of it revised within the file clock's tick of the last look", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.beside ? ", a magnitude revised beside" : ", alone"));
        SmallCatalogue cat(16, 12, 3);
        const std::string db = cat.db;
        const Place as_arid = place_of(db, "assoc", "arid"), as_orid = place_of(db, "assoc", "orid");
        const Place ar_arid = place_of(db, "arrival", "arid");
        // What the catalogue is made of, from a cache before the one tested.
        long last = -1;
        XVAssociation a;
        {
            XVServer peek(db, 0, -1, -1);
            ASSERT_EQ(peek.refreshEvents(1), 0) << take_queue();
            last = peek.vars.last_modified_evid;
            ASSERT_EQ(peek.vars.expanded_events.count(last), 1u);
            const XVOrigin &o = peek.vars.expanded_events[last].origins.at(0);
            ASSERT_FALSE(o.associations.empty());
            a = o.associations[0];
        }
        ASSERT_TRUE(a.recno_site >= 0 && a.recno_arrival >= 0);
        // Set up before the cache tested reads anything.
        std::vector<std::string> sites = lines_of(db + ".site"), arrivals = lines_of(db + ".arrival"),
                                 assocs = lines_of(db + ".assoc");
        if (c.kind == kSiteCut) {
            const std::string station = sites[(size_t)a.recno_site];
            sites.erase(sites.begin() + a.recno_site);
            sites.push_back(station);
            write_in_place(db + ".site", sites);
        }
        if (c.kind == kDuplicateArrivalCut || c.kind == kDuplicateArrivalRevised) {
            arrivals.push_back(arrivals[(size_t)a.recno_arrival]);
            write_in_place(db + ".arrival", arrivals);
        }
        if (c.kind == kArrivalAfterBadKey) {
            set_field(assocs[(size_t)a.recno_assoc], as_arid, 990001);
            write_in_place(db + ".assoc", assocs);
        }
        double file_time = 1.7e9;
        for (const char *t : kTables) set_file_time(db + "." + t, file_time);
        XVServer xv(db, 0, -1, -1);
        xv.vars.maxnumber_expanded_events = 100;
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        ASSERT_EQ(xv.vars.last_modified_evid, last);
        long evid = last;
        if (c.kind == kDuplicateArrivalCut || c.kind == kDuplicateArrivalRevised || c.kind == kArrivalAfterBadKey) {
            const XVEvent &e = xv.vars.expanded_events[last];
            ASSERT_EQ(e.origins.at(0).associations.at(0).recno_arrival, -1) << "set up without its arrival";
        }
        if (c.kind == kWanted) {
            for (const XVEvent &e : xv.vars.events)
                if (e.evid != last && !xv.vars.expanded_events.count(e.evid)) evid = e.evid;
            ASSERT_NE(evid, last);
            // As a busy answer to the client leaves it.
            XVClient client(&xv);
            client.grabEventsLock();
            xv.vars.wanted_expansions.insert(evid);
            client.releaseEventsLock();
        }
        const std::string changed = c.kind == kSiteCut                                                  ? "site"
                                    : c.kind == kAssocAfterBadKey || c.kind == kWanted ||
                                              c.kind == kWithinTheTick                                  ? "assoc"
                                                                                                        : "arrival";
        switch (c.kind) {
        case kSiteCut:
            sites.pop_back();
            write_in_place(db + ".site", sites);
            break;
        case kDuplicateArrivalCut:
            arrivals.pop_back();
            write_in_place(db + ".arrival", arrivals);
            break;
        case kArrivalRekeyed:
            set_field(arrivals[(size_t)a.recno_arrival], ar_arid, 990005);
            write_in_place(db + ".arrival", arrivals);
            break;
        case kDuplicateArrivalRevised:
            set_field(arrivals.back(), ar_arid, 990002);
            write_in_place(db + ".arrival", arrivals);
            break;
        case kAssocAfterBadKey: {
            std::string bad = assocs[(size_t)a.recno_assoc], added = bad;
            spoil_field(bad, as_orid);
            set_field(added, as_arid, 990003);
            assocs.push_back(bad);
            assocs.push_back(added);
            write_in_place(db + ".assoc", assocs);
            break;
        }
        case kArrivalAfterBadKey: {
            std::string bad = arrivals[(size_t)a.recno_arrival], added = bad;
            spoil_field(bad, ar_arid);
            set_field(added, ar_arid, 990001);
            arrivals.push_back(bad);
            arrivals.push_back(added);
            write_in_place(db + ".arrival", arrivals);
            break;
        }
        case kWithinTheTick:
            revise_leading_digit(assocs[(size_t)a.recno_assoc], place_of(db, "assoc", "timeres"));
            write_in_place(db + ".assoc", assocs);
            break;
        case kWanted: {
            // A row of another event's associations revised.
            size_t r = 0;
            const XVEvent &e = xv.vars.expanded_events[last];
            std::set<long> orids;
            for (const XVOrigin &o : e.origins) orids.insert(o.orid);
            for (const XVEvent &w : xv.vars.events)
                if (w.evid == evid)
                    for (const XVOrigin &o : w.origins) orids.insert(o.orid);
            while (r < assocs.size() &&
                   orids.count(atol(assocs[r].substr((size_t)as_orid.offset, (size_t)as_orid.width).c_str())))
                r++;
            ASSERT_LT(r, assocs.size());
            revise_leading_digit(assocs[r], place_of(db, "assoc", "timeres"));
            write_in_place(db + ".assoc", assocs);
            break;
        }
        }
        if (c.kind == kWithinTheTick) {
            // The same size and file time as at the last look, which was
            // taken within the tick of that time: only the stamps, compared
            // again once the tick has passed, tell of the change (the table
            // library's rows do not: the file looks as at its last look).
            set_file_time(db + ".assoc", file_time);
            xv.vars.stamp_taken[5] = file_time + 0.5;
            file_time += 10.0;
        } else {
            set_file_time(db + "." + changed, file_time += 10.0);
        }
        if (c.beside) revise_other_magnitude(db, {last, evid}, file_time);
        XVEvent before;
        const bool held = xv.vars.expanded_events.count(evid) > 0;
        if (held) before = xv.vars.expanded_events[evid];
        ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
        take_queue();
        ASSERT_EQ(xv.vars.expanded_events.count(evid), 1u);
        expect_expansion_fresh(xv, db, evid);
        if (held) EXPECT_EQ(XVServer::isEqual(&xv.vars.expanded_events[evid], &before), 0) << "the change shows";
        take_queue();
        if (HasFatalFailure()) return;
    }
}

// The same with the row of its associations revised before the refresh that
// left it out, and a refresh of the association table alone (a row of
// another event's associations revised) between that one and its event's
// return: that refresh reads it again rather than keeping it, as it is
// older than the marks it compares, and so it is not taken for one read
// with them.
TEST(XVChangedRows, AnExpansionLeftOutIsNotKeptByARefreshOfTheAssociationsAlone)
{
    SmallCatalogue cat(60, 12, 3);
    double file_time = 1.7e9;
    for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
    XVServer xv(cat.db, 0, -1, -1);
    xv.vars.maxnumber_expanded_events = 100;
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    const long last = xv.vars.last_modified_evid;
    XVEvent whole;
    const long target = expanded_with_associations(xv, last, &whole);
    ASSERT_GE(target, 0);
    const Place timeres = place_of(cat.db, "assoc", "timeres");
    const long row = whole.origins.at(0).associations.at(0).recno_assoc;
    std::vector<std::string> rows = lines_of(cat.db + ".assoc");
    revise_leading_digit(rows[(size_t)row], timeres);
    write_in_place(cat.db + ".assoc", rows);
    set_file_time(cat.db + ".assoc", file_time += 10.0);
    std::vector<std::string> events;
    size_t at = 0;
    std::string as_was;
    ASSERT_TRUE(move_evid_away(cat.db, target, &events, &at, &as_was));
    set_file_time(cat.db + ".event", file_time += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    // A row of neither event's associations revised, alone.
    std::set<long> orids;
    for (const XVOrigin &o : whole.origins) orids.insert(o.orid);
    for (const XVOrigin &o : xv.vars.expanded_events.at(last).origins) orids.insert(o.orid);
    const Place as_orid = place_of(cat.db, "assoc", "orid");
    size_t other = 0;
    while (other < rows.size() &&
           orids.count(atol(rows[other].substr((size_t)as_orid.offset, (size_t)as_orid.width).c_str())))
        other++;
    ASSERT_LT(other, rows.size());
    revise_leading_digit(rows[other], timeres);
    write_in_place(cat.db + ".assoc", rows);
    set_file_time(cat.db + ".assoc", file_time += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    // Its event back as it was.
    events[at] = as_was;
    write_in_place(cat.db + ".event", events);
    set_file_time(cat.db + ".event", file_time += 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    expect_expansion_fresh(xv, cat.db, target);
    take_queue();
}

// An unreadable row of the last modified event's associations mended where
// the table library does not see it, after it saw another change of the
// table since the marks: a row of another event's associations written
// through another open in this process (its file time put back, so that
// only the library's count of its own writes tells), seen at the look of a
// client's expansion, then the mend in place with the file's size and time
// as they were. The changed rows the marks give are the other row alone;
// the row the refresh watches, summing otherwise, stops the keep.
TEST(XVChangedRows, AMendTheMarksMissAfterAnotherChangeTheySawIsRead)
{
    SmallCatalogue cat(60, 12, 3);
    const double file_time = 1.7e9;
    for (const char *t : kTables) set_file_time(cat.db + "." + t, file_time);
    XVServer xv(cat.db, 0, -1, -1);
    xv.vars.maxnumber_expanded_events = 100;
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    const long last = xv.vars.last_modified_evid;
    const XVOrigin o = xv.vars.expanded_events.at(last).origins.at(0);
    ASSERT_FALSE(o.associations.empty());
    const long row = o.associations[0].recno_assoc;
    const std::string assoc = cat.db + ".assoc";
    std::vector<std::string> rows = lines_of(assoc);
    const std::string good = rows[(size_t)row];
    const Place lddate = place_of(cat.db, "assoc", "lddate"), as_orid = place_of(cat.db, "assoc", "orid");
    spoil_field(rows[(size_t)row], lddate);
    write_in_place(assoc, rows);
    set_file_time(assoc, file_time + 10.0);
    revise_other_magnitude(cat.db, {last}, file_time + 10.0);
    ASSERT_EQ(xv.refreshEvents(0), 0);
    take_queue();
    ASSERT_EQ(xv.vars.expanded_events.at(last).origins.at(0).associations.size(), o.associations.size() - 1);
    // Another event's association revised through another open.
    std::set<long> orids;
    for (const XVOrigin &x : xv.vars.expanded_events.at(last).origins) orids.insert(x.orid);
    long other = 0;
    while (other < (long)rows.size() &&
           orids.count(atol(rows[(size_t)other].substr((size_t)as_orid.offset, (size_t)as_orid.width).c_str())))
        other++;
    ASSERT_LT(other, (long)rows.size());
    {
        DbCursor w;
        ASSERT_EQ(db_open(cat.db.c_str(), "r+", &w), 0) << take_queue();
        DbCursor a = db_locate(w, NULL, "assoc", NULL, NULL);
        a.record = other;
        ASSERT_EQ(db_put_values(a, NULL, "timeres", 1.25, (char *)NULL), 0) << take_queue();
        db_close(w);
    }
    set_file_time(assoc, file_time + 10.0);
    // A client expands an event nobody expanded: the library looks at the
    // association table and sees that row.
    long asked = -1;
    for (const XVEvent &e : xv.vars.events)
        if (!xv.vars.expanded_events.count(e.evid)) asked = e.evid;
    ASSERT_GE(asked, 0);
    XVEvent e;
    ASSERT_TRUE(expansion_of(xv, asked, &e)) << take_queue();
    // The mend, unseen by the library.
    rows = lines_of(assoc);
    rows[(size_t)row] = good;
    write_in_place(assoc, rows);
    set_file_time(assoc, file_time + 10.0);
    revise_other_magnitude(cat.db, {last}, file_time + 20.0);
    ASSERT_EQ(xv.refreshEvents(0), 0) << take_queue();
    expect_expansion_fresh(xv, cat.db, last);
    EXPECT_EQ(xv.vars.expanded_events.at(last).origins.at(0).associations.size(), o.associations.size());
    take_queue();
}

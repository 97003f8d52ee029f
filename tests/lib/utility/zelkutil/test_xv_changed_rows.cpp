// The refresh of the event cache against a fresh full read, on catalogues
// larger than any sample of rows: rows of every table the cache reads moved
// in place (their keys) while the table grows, rows made unreadable and
// mended, rows half written at a table's end and completed later, several
// changes between refreshes, forced refreshes among them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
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
        long id = 900000;
        int steps = 0, incremental = 0, forced_steps = 0;
        for (int step = 0; step < 24; step++) {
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
            const int changes = 1 + (int)next(5);
            for (int c = 0; c < changes; c++) {
                const TableKeys &tk = kKeys[next(9)];
                const std::string t = tk.table, file = cat.db + "." + t;
                if (partial.count(t)) continue;
                std::vector<std::string> rows = lines_of(file);
                if (rows.size() < 2) continue;
                const Place key = keys[t], other = others[t];
                switch (next(6)) {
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
                    // Half of a row at the end, completed at the next step.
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
            ASSERT_EQ(xv.refreshEvents(force ? 1 : 0), 0) << take_queue();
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
        // Rows that cannot be read do not turn the reading of changed rows
        // off: refreshes that are not forced read only what changed.
        EXPECT_EQ(incremental, steps);
        (void)forced_steps;
    }
}

// The event view over generated catalogues and small hand-made databases:
// events, pseudo-events, magnitudes, moment tensors, sorting, associations,
// detections near an origin and in a window, station magnitudes, the change
// checks and the configuration.
#include <gtest/gtest.h>
#include <math.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include <sys/stat.h>

#include "XV_testing.h"
#include "eventview_fixture.h"

namespace {

// Returns the queued error text by way of take_queue. The tests compare it with empty text to show
// a step queued nothing, print it after a failed assertion, and call it with the result dropped to
// clear the queue before the next step.
std::string view_queue() { return take_queue(); }

// Gives an event's origin at position i, cast from the list's untyped item. The tests rely on the
// view keeping origins in ascending load-date order, so position 0 is the oldest origin and n-1
// the newest.
ZUXVOrigin *origin_at(ZUXVEvent *e, long i) { return (ZUXVOrigin *)list_get(e->origins, i); }

// Counts matches of what in text, overlaps included, because each search resumes one character
// past the last hit. For example, "aaa" holds "aa" twice. An empty what matches at every position,
// giving text.size() + 1.
size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Every generated origin carries three netmag rows; the origin row's own
// ms and ml (ids -1) come on top, its mb is one of the netmag rows.
TEST(EventView, GeneratedCatalogueEventsOriginsMagnitudes)
{
    // The first argument is the event count, as the count check below confirms with 22; the other
    // two arguments are passed through unexamined here.
    SmallCatalogue cat(22, 12, 3);
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", cat.db.c_str(), nullptr), 0) << view_queue();
    ItemList *events = nullptr;
    // Reports are captured only around the first refresh, and taken at once, so the missing-prefor
    // complaint can be matched without text from later calls.
    ReportCapture reports;
    ASSERT_EQ(view.refreshEvents(&events), 0) << view_queue();
    std::string complained = reports.take();
    ASSERT_EQ(list_count(events), 22);
    long norigins = 0, nmoments = 0, norigerrs = 0;
    for (long i = 0; i < 22; i++) {
        ZUXVEvent *e = (ZUXVEvent *)list_get(events, i);
        // Events are expected in evid order 1 to 22, each with position equal to its index. Odd
        // evids carry two origins and even evids one: event 7 has two, event 8 has one.
        long ev = i + 1;
        EXPECT_EQ(e->evid, ev);
        EXPECT_EQ(e->position, i);
        long n = list_count(e->origins);
        ASSERT_EQ(n, ev % 2 == 1 ? 2 : 1) << ev;
        norigins += n;
        // Origins must be strictly ascending by lddate, and the event's newest_origin_lddate must
        // equal the last origin's lddate.
        for (long k = 1; k < n; k++) EXPECT_LT(origin_at(e, k - 1)->lddate, origin_at(e, k)->lddate);
        EXPECT_DOUBLE_EQ(e->newest_origin_lddate, origin_at(e, n - 1)->lddate);
        // Preferred: the later origin, the first one for every seventh
        // event, and the newest when the prefor names no origin.
        ASSERT_NE(e->preferred_origin, nullptr);
        // The first origin is preferred only for multiples of 7 that are not multiples of 11.
        // Within 22 events, that is event 7 and event 21, each with two origins, so index 0. Event
        // 14 has one origin, so index 0 and n-1 agree. Every other event gets its last origin.
        long want = (ev % 7 == 0 && ev % 11 != 0) ? 0 : n - 1;
        EXPECT_EQ(e->preferred_origin, origin_at(e, want)) << ev;
        int npreferred = 0;
        // Exactly one origin per event has its preferred flag set. This matches the pointer check
        // above, so the flag and preferred_origin cannot disagree.
        for (long k = 0; k < n; k++) npreferred += origin_at(e, k)->preferred;
        EXPECT_EQ(npreferred, 1);
        for (long k = 0; k < n; k++) {
            ZUXVOrigin *o = origin_at(e, k);
            // A non-negative origerr record means an origerr row was joined to this origin. The
            // total is checked against the catalogue's origerr count after the loop.
            if (o->origerr_row.record >= 0) norigerrs++;
            long netmags = 0, own = 0;
            for (long m = 0; m < list_count(o->magnitudes); m++) {
                ZUXVMagnitude *mag = (ZUXVMagnitude *)list_get(o->magnitudes, m);
                // A magnitude backed by a netmag row has a valid record. One taken from the origin
                // row's own columns has no record, magid -1, and magtype ms or ml.
                if (mag->netmag_row.record >= 0) {
                    netmags++;
                } else {
                    own++;
                    EXPECT_EQ(mag->magid, -1);
                    EXPECT_TRUE(!strcmp(mag->magtype, "ms") || !strcmp(mag->magtype, "ml")) << mag->magtype;
                }
            }
            EXPECT_EQ(netmags, 3);
            // The number of own magnitudes follows the orid. Orid 20 gives 2, because it is
            // divisible by 4 and 5. Orid 8 gives 1, and orid 7 gives 0.
            EXPECT_EQ(own, (o->orid % 4 == 0) + (o->orid % 5 == 0)) << o->orid;
            nmoments += list_count(o->moments);
            // A non-null moments list is expected to name its first entry as newest for these
            // generated origins. An origin with no tensor has a null list, which list_count counts
            // as zero.
            if (o->moments) {
                EXPECT_EQ(o->newest_moment, list_get(o->moments, 0));
            }
        }
    }
    // The three totals over all events must equal what the catalogue generator wrote, so no
    // origin, tensor or origerr row is dropped or duplicated.
    EXPECT_EQ(norigins, cat.counts.origins);
    EXPECT_EQ(nmoments, cat.counts.mts);
    EXPECT_EQ(norigerrs, cat.counts.origerrs);
    // Event 11 names origin 999999: its newest origin stands in.
    ZUXVEvent *e11 = view.findEvid(events, 11);
    ASSERT_NE(e11, nullptr);
    char want[256];
    // The complaint names the orid the view fell back to, so the expected text is built from the
    // event's actual preferred origin, the newest one.
    snprintf(want, sizeof want,
             "ZUEventView::refreshEvent: Cannot find preferred origin 999999 for evid 11 - assigning %ld\n",
             e11->preferred_origin->orid);
    EXPECT_NE(complained.find(want), std::string::npos) << complained;
    EXPECT_EQ(view_queue(), "");

    // Looked up by value, the same event and origin.
    ZUXVEvent *one = view.findEvid(8);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->evid, 8);
    EXPECT_EQ(one->position, 0);
    EXPECT_EQ(one->preferred_origin->orid, view.findEvid(events, 8)->preferred_origin->orid);
    ZUXVOrigin *o = view.findOrid(one->preferred_origin->orid);
    ASSERT_NE(o, nullptr);
    EXPECT_DOUBLE_EQ(o->time, one->preferred_origin->time);
    // The two-argument findOrid searches only the given event's origins.
    EXPECT_EQ(view.findOrid(one, o->orid)->orid, o->orid);
    EXPECT_EQ(view.findEvid(123456), nullptr);
    EXPECT_EQ(view.findOrid(123456), nullptr);
    EXPECT_EQ(view_queue(), "");
    // The origin from findOrid and the event from findEvid are freed one after the other, so each
    // lookup returned structures owned by its caller.
    ZUEventView::freeOrigin(o);
    ZUEventView::freeEvent(one);

    // A second refresh frees the old list and gives the same events.
    ReportCapture again;
    // The same list pointer is passed back in; per the comment above, the refresh frees the old
    // list before building the new one.
    ASSERT_EQ(view.refreshEvents(&events), 0);
    EXPECT_EQ(list_count(events), 22);
    ZUEventView::freeEvents(events);
}

TEST(EventView, PseudoEventsAndEmptyDatabase)
{
    SmallCatalogue cat(5, 12, 3);
    // With the event table's file gone, the view falls back to one pseudo-event per origin. Each
    // has evid -1, no event row, and its single origin both preferred and flagged.
    std::filesystem::remove(cat.db + ".event");
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", cat.db.c_str(), nullptr), 0) << view_queue();
    ItemList *events = nullptr;
    ASSERT_EQ(view.refreshEvents(&events), 0) << view_queue();
    ASSERT_EQ(list_count(events), cat.counts.origins);
    for (long i = 0; i < list_count(events); i++) {
        ZUXVEvent *e = (ZUXVEvent *)list_get(events, i);
        EXPECT_EQ(e->evid, -1);
        EXPECT_EQ(e->event_row.database, DB_INVALID);
        ASSERT_EQ(list_count(e->origins), 1);
        EXPECT_EQ(e->preferred_origin, origin_at(e, 0));
        EXPECT_EQ(e->preferred_origin->preferred, 1);
        // Pseudo-events follow origin row order, so the i-th one holds orid i+1.
        EXPECT_EQ(e->preferred_origin->orid, i + 1);
    }
    ZUEventView::freeEvents(events);
    events = nullptr;

    HandDatabase hand;
    ZUEventView empty;
    ASSERT_EQ(empty.configure("dbname", hand.path.c_str(), nullptr), 0) << view_queue();
    // A database with no rows still yields a list, empty but not null, and a zero return.
    ASSERT_EQ(empty.refreshEvents(&events), 0);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(list_count(events), 0);
    ZUEventView::freeEvents(events);
}

// Hand-made origin with its own mb next to a netmag row, and a tensor.
TEST(EventView, OriginMagnitudesAndTensor)
{
    HandDatabase h;
    ASSERT_NE(h.db.database, DB_INVALID);
    // Origin 1 carries its own mb 4.5 with mbid -1, which becomes a second magnitude after the
    // netmag row. Origin 2's mb is the null -999, so it gets only its netmag magnitude.
    ASSERT_GE(db_add_values(h.table("origin"), nullptr, "orid", 1L, "evid", 1L, "time", 1.0e9, "mb", 4.5, "mbid",
                            -1L, "lddate", 1.0e9, nullptr),
              0)
        << view_queue();
    ASSERT_GE(db_add_values(h.table("origin"), nullptr, "orid", 2L, "evid", 1L, "time", 1.0e9, "mb", -999.0,
                            "lddate", 1.0e9 + 0.4, nullptr),
              0);
    // Netmag rows with magid 7 for orid 1 and magid 8 for orid 2, both ml 3.0.
    for (long orid = 1; orid <= 2; orid++)
        ASSERT_GE(db_add_values(h.table("netmag"), nullptr, "magid", 6 + orid, "orid", orid, "magtype", "ml",
                                "magnitude", 3.0, nullptr),
                  0);
    // The columns are stored as tmpp, tmtt, tmrr, -tmtp, -tmrp, tmrt. With the values 1, 6, 5, 2,
    // 3, 4 that gives {1, 6, 5, -2, -3, 4}, the array checked below.
    ASSERT_GE(db_add_values(h.table("mt"), nullptr, "mtid", 1L, "orid", 1L, "tmpp", 1.0, "tmtt", 6.0, "tmrr", 5.0,
                            "tmtp", 2.0, "tmrp", 3.0, "tmrt", 4.0, "lddate", 5.0, nullptr),
              0);
    // Two more tensors share lddate 9.0, later than the first tensor's 5.0. This tie shows which
    // of equal load dates becomes newest_moment.
    ASSERT_GE(db_add_values(h.table("mt"), nullptr, "mtid", 2L, "orid", 1L, "lddate", 9.0, nullptr), 0);
    ASSERT_GE(db_add_values(h.table("mt"), nullptr, "mtid", 3L, "orid", 1L, "lddate", 9.0, nullptr), 0);

    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", h.path.c_str(), nullptr), 0) << view_queue();
    ZUXVOrigin *o = view.findOrid(1);
    ASSERT_NE(o, nullptr) << view_queue();
    ASSERT_EQ(list_count(o->magnitudes), 2);
    ZUXVMagnitude *m0 = (ZUXVMagnitude *)list_get(o->magnitudes, 0);
    ZUXVMagnitude *m1 = (ZUXVMagnitude *)list_get(o->magnitudes, 1);
    EXPECT_EQ(m0->magid, 7);
    EXPECT_GE(m0->netmag_row.record, 0);
    EXPECT_EQ(m1->magid, -1);
    EXPECT_STREQ(m1->magtype, "mb");
    EXPECT_DOUBLE_EQ(m1->magnitude, 4.5);
    EXPECT_EQ(m1->netmag_row.record, DB_INVALID);
    // A magnitude taken from the origin row has no station magnitudes.
    EXPECT_EQ(view.refreshStamags(m1), 0);
    EXPECT_EQ(m1->stamags, nullptr);
    ASSERT_EQ(list_count(o->moments), 3);
    ZUXVMoment *mt = (ZUXVMoment *)list_get(o->moments, 0);
    const double want[6] = {1.0, 6.0, 5.0, -2.0, -3.0, 4.0};
    for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(mt->tensor[i], want[i]) << i;
    // Equal load dates: the first one wins.
    EXPECT_EQ(o->newest_moment, list_get(o->moments, 1));
    ZUEventView::freeOrigin(o);

    o = view.findOrid(2);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(list_count(o->magnitudes), 1);
    // An origin with no mt rows has a null moments list, not an empty one.
    EXPECT_EQ(o->moments, nullptr);
    ZUEventView::freeOrigin(o);

    // Pseudo-events: origins 0.4 s apart in load date stay in row order.
    ItemList *events = nullptr;
    // This database has no event rows, so the two origins become two pseudo-events.
    ASSERT_EQ(view.refreshEvents(&events), 0);
    EXPECT_EQ(list_count(events), 2);
    ZUEventView::freeEvents(events);
    EXPECT_EQ(view_queue(), "");
}

TEST(EventView, SortEventsByLoadDate)
{
    // Each case gives two keys. The expected first evid is 2 when order is 1 and 1 otherwise, so
    // ascending order is wanted, with keys under a millisecond apart treated as equal and left in
    // place. Example: 1.6e9+0.0004 against 1.6e9 keeps evid 1 first; 1.6e9+0.0015 moves evid 2
    // first.
    struct Case {
        const char *name;
        double a, b;  // lddate (mode 1) or newest origin lddate (mode 2) of two events
        int order;    // -1: a before b, 1: b before a, 0: kept as given
    } cases[] = {
        {"30 days apart", 1.6e9 + 30 * 86400.0, 1.6e9, 1},
        {"pre-1970 and negative", -5.0e8, -1.0, -1},
        {"far apart across 1970", 9.0e9, -9.0e9, 1},
        {"under a millisecond", 1.6e9 + 0.0004, 1.6e9, 0},
        {"just over a millisecond", 1.6e9 + 0.0015, 1.6e9, 1},
    };
    ZUEventView view;
    for (const Case &c : cases) {
        // Modes 0 and 1 share one setup and one expectation, so both must sort on lddate. Mode 2
        // must sort on newest_origin_lddate.
        for (long mode : {0L, 1L, 2L}) {
            ItemList *l = list_new_records(2, sizeof(ZUXVEvent));
            ZUXVEvent e[2];
            // Zeroing the events leaves every pointer member null, so the list can be freed
            // without freeing members.
            memset(e, 0, sizeof e);
            e[0].evid = 1;
            e[1].evid = 2;
            // The other key is set backwards so that the wrong mode shows.
            if (mode == 2) {
                e[0].newest_origin_lddate = c.a;
                e[1].newest_origin_lddate = c.b;
                e[0].lddate = c.b;
                e[1].lddate = c.a;
            } else {
                e[0].lddate = c.a;
                e[1].lddate = c.b;
                e[0].newest_origin_lddate = c.b;
                e[1].newest_origin_lddate = c.a;
            }
            list_set(l, 0, &e[0]);
            list_set(l, 1, &e[1]);
            EXPECT_EQ(view.sortEvents(l, mode), 0);
            long first = ((ZUXVEvent *)list_get(l, 0))->evid;
            EXPECT_EQ(first, c.order == 1 ? 2 : 1) << c.name << " mode " << mode;
            list_free(l, nullptr);
        }
    }
}

// Associations of a generated event: stations with distances and predicted
// times; stations of one origin are given to the other.
TEST(EventView, AssociationsOfGeneratedEvents)
{
    SmallCatalogue cat(6, 12, 4);
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", cat.db.c_str(), nullptr), 0) << view_queue();
    ItemList *events = nullptr;
    ASSERT_EQ(view.refreshEvents(&events), 0);
    long total = 0;
    for (long i = 0; i < list_count(events); i++) {
        ZUXVEvent *e = (ZUXVEvent *)list_get(events, i);
        ASSERT_EQ(view.refreshAssociations(e), 0) << view_queue();
        std::set<std::string> all;
        for (long k = 0; k < list_count(e->origins); k++) {
            ZUXVOrigin *o = origin_at(e, k);
            for (long j = 0; j < list_count(o->associations); j++) {
                ZUXVAssociation *a = (ZUXVAssociation *)list_get(o->associations, j);
                // Kind 2 marks an association borrowed from another origin of the event. It is
                // left out of the total so the sum matches the catalogue's assoc rows.
                if (a->kind != 2) total++;
                if (a->station) all.insert(a->station->sta);
            }
        }
        for (long k = 0; k < list_count(e->origins); k++) {
            ZUXVOrigin *o = origin_at(e, k);
            std::multiset<std::string> seen;
            for (long j = 0; j < list_count(o->associations); j++) {
                ZUXVAssociation *a = (ZUXVAssociation *)list_get(o->associations, j);
                EXPECT_GE(a->arrival_row.record, 0);
                if (!a->station) continue;
                seen.insert(a->station->sta);
                ZUXVOriginStation *s = a->station;
                if (a->kind != 2) {
                    EXPECT_EQ(s->origin, o);
                    // The distance matches the database's own function.
                    double d = 0.0;
                    char text[128];
                    snprintf(text, sizeof text, "ptime(%f,%f)", s->distance, o->depth);
                    ASSERT_GE(db_expr_eval_text(s->site_row, text, 0, &d), 0);
                    EXPECT_NEAR(s->ptime, o->time + d, 1e-6);
                    EXPECT_GT(s->stime, s->ptime);
                    EXPECT_GT(s->distance, 0.0);
                } else {
                    // A borrowed association points at the station record of the origin that owns
                    // it, never at this origin.
                    EXPECT_NE(s->origin, o);
                }
            }
            // Every station once, from whichever origin saw it.
            std::set<std::string> unique(seen.begin(), seen.end());
            EXPECT_EQ(unique.size(), seen.size());
            EXPECT_EQ(unique, all);
        }
    }
    EXPECT_EQ(total, cat.counts.assocs);
    ZUEventView::freeEvents(events);
}

// Two origins of one event: A and B, then B and C; the site table has B
// twice on the day, so B has no station; timedef "n" gives kind 1.
TEST(EventView, AssociationsHandMade)
{
    HandDatabase h;
    const double t0 = 1.6e9;
    ASSERT_GE(db_add_values(h.table("event"), nullptr, "evid", 1L, "prefor", 2L, "lddate", t0, nullptr), 0)
        << view_queue();
    ASSERT_GE(db_add_values(h.table("origin"), nullptr, "orid", 1L, "evid", 1L, "lat", 0.0, "lon", 0.0, "depth",
                            10.0, "time", t0, "lddate", t0, nullptr),
              0);
    ASSERT_GE(db_add_values(h.table("origin"), nullptr, "orid", 2L, "evid", 1L, "lat", 0.0, "lon", 0.0, "depth",
                            10.0, "time", t0, "lddate", t0 + 10, nullptr),
              0);
    struct {
        long orid, arid;
        const char *sta, *timedef;
    } rows[] = {{1, 1, "A", "d"}, {1, 2, "B", "n"}, {2, 3, "B", "d"}, {2, 4, "D", "d"}, {2, 5, "C", "d"}};
    for (auto &r : rows) {
        ASSERT_GE(db_add_values(h.table("assoc"), nullptr, "arid", r.arid, "orid", r.orid, "sta", r.sta, "timedef",
                                r.timedef, nullptr),
                  0);
        ASSERT_GE(db_add_values(h.table("arrival"), nullptr, "arid", r.arid, "sta", r.sta, "time", t0 + 100, nullptr),
                  0);
    }
    // Sites open ten days before the origin's day with offdate -1 count as open on that day.
    long day = time_year_day(t0);
    struct {
        const char *sta;
        double lat;
    } sites[] = {{"A", 10.0}, {"B", 20.0}, {"B", 21.0}, {"C", 30.0}};
    for (auto &s : sites)
        ASSERT_GE(db_add_values(h.table("site"), nullptr, "sta", s.sta, "ondate", day - 10, "offdate", -1L, "lat",
                                s.lat, "lon", 0.0, "elev", 0.1, nullptr),
                  0);
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", h.path.c_str(), nullptr), 0) << view_queue();
    ZUXVEvent *e = view.findEvid(1);
    ASSERT_NE(e, nullptr) << view_queue();
    ASSERT_EQ(view.refreshAssociations(e), 0) << view_queue();
    auto describe = [](ZUXVOrigin *o) {
        std::string s;
        for (long j = 0; j < list_count(o->associations); j++) {
            ZUXVAssociation *a = (ZUXVAssociation *)list_get(o->associations, j);
            s += std::to_string(a->arid) + ":" + std::to_string(a->kind) + ":" + (a->station ? a->station->sta : "-") +
                 " ";
        }
        return s;
    };
    // Origin 1: A with kind 0, B with kind 1 (timedef n) and no station, because two site rows
    // match, then C borrowed from origin 2 as kind 2. Origin 2: B and D without stations, its own
    // C, then A borrowed. Borrowed entries come after the origin's own, and B is never borrowed
    // because it has no station.
    EXPECT_EQ(describe(origin_at(e, 0)), "1:0:A 2:1:- 5:2:C ");
    EXPECT_EQ(describe(origin_at(e, 1)), "3:0:- 4:0:- 5:0:C 1:2:A ");
    ZUXVAssociation *a = (ZUXVAssociation *)list_get(origin_at(e, 0)->associations, 0);
    EXPECT_DOUBLE_EQ(a->station->lat, 10.0);
    // A at latitude 10 on the origin's meridian is 10 degrees from (0, 0).
    EXPECT_NEAR(a->station->distance, 10.0, 1e-9);
    EXPECT_GT(a->station->ptime, t0);
    ZUEventView::freeEvent(e);
    EXPECT_EQ(view_queue(), "");
}

// An origin deeper than the travel times reach: its stations and
// detections are read, their predicted times and P residuals are left
// unknown, and that is said once for the origin, not once a station.
TEST(EventView, OriginBeyondTheTravelTimesLeavesItsTimesUnknown)
{
    HandDatabase h;
    const double t0 = 1.6e9;
    ASSERT_GE(db_add_values(h.table("origin"), nullptr, "orid", 1L, "evid", -1L, "lat", 0.0, "lon", 0.0, "depth",
                            900.0, "time", t0, "lddate", t0, nullptr),
              0)
        << view_queue();
    const long day = time_year_day(t0);
    const struct {
        const char *sta;
        double lon;
    } sites[] = {{"AA", 20.0}, {"BB", 30.0}};
    for (const auto &site : sites) {
        ASSERT_GE(db_add_values(h.table("site"), nullptr, "sta", site.sta, "ondate", day - 1, "offdate", -1L, "lat",
                                0.0, "lon", site.lon, nullptr),
                  0);
        ASSERT_GE(db_add_values(h.table("detection"), nullptr, "sta", site.sta, "chan", "BHZ", "time", t0 + 100.0,
                                "state", "D", "lddate", t0, nullptr),
                  0);
    }
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", h.path.c_str(), nullptr), 0) << view_queue();
    ZUXVOrigin *o = view.findOrid(1);
    ASSERT_NE(o, nullptr) << view_queue();
    ReportCapture said;
    // Two refreshes of the same origin: the results must match both times while the complaint is
    // reported only once for the origin.
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_EQ(view.refreshDetections(o, 0), 0) << view_queue();
        ASSERT_EQ(list_count(o->detections), 2);
        for (long i = 0; i < 2; i++) {
            const ZUXVDetection *d = (const ZUXVDetection *)list_get(o->detections, i);
            // A residual of -999 is the null. It is checked as differing from the detection's
            // time, 0 for ptime and stime being unknown.
            EXPECT_EQ(d->presidual, -999.0) << d->sta;  // not its time
            EXPECT_EQ(d->ptime, 0.0) << d->sta;
            EXPECT_EQ(d->stime, 0.0) << d->sta;
            EXPECT_NEAR(d->distance, strcmp(d->sta, "AA") == 0 ? 20.0 : 30.0, 1e-9) << d->sta;
        }
    }
    EXPECT_EQ(view_queue(), "");
    const std::string text = said.take();
    // The single line quotes the first failing evaluation, at 20 degrees for station AA, and
    // nothing for BB.
    EXPECT_EQ(text,
              "ZUEventView::lookupStation: origin 1 has no travel time (db_expr_eval: expression "
              "'ptime(20.000000,900.000000)': ptime: no travel time for a distance of 20 degrees and a depth of "
              "900 km); its predicted times are left unknown (0.0), and its detections' P residuals (-999.0).\n");
    ZUEventView::freeOrigin(o);
}

// The null depth (-999.0) is no hypocentre to time from: the predicted
// times are unknown, said once, as for a depth the travel times do not
// reach (not timed from the surface, as a real negative depth is). So is a
// null place of the origin or of the station, whose distance is unknown too.
// An origin time that is none is unknown: the origin finds no detections
// (none lie about the null time), and the view goes on. A station whose
// latitude is no number or no place is one without a place.
TEST(EventView, NullDepthLeavesTimesUnknown)
{
    const double t0 = 1.6e9;
    const struct {
        double depth, time;
        const char *why;
        double lat, lon, slat, slon;
        // Members left out of a case initializer are null, so a case only spoils the text it
        // names.
        const char *lat_text;             // written over the origin's latitude
        const char *time_text = nullptr;  // written over the origin's time (17 characters)
        const char *slat_text = nullptr;  // written over the station's latitude
    } cases[] = {{-999.0, t0, "its depth is null", 0.0, 0.0, 0.0, 20.0},
                 {10.0, t0, nullptr, 0.0, 0.0, 0.0, 20.0, nullptr, "              nan"},
                 {10.0, t0, nullptr, 0.0, 0.0, 0.0, 20.0, nullptr, "           1e+999"},
                 // No place on the Earth is no place, as the null is.
                 {10.0, t0, "its place is null", 91.0, 0.0, 0.0, 20.0},
                 {10.0, t0, "its place is null", 0.0, 0.0, 0.0, 20.0, "      nan"},
                 {10.0, t0, "its place is null", 0.0, 0.0, 0.0, 20.0, "     -inf"},
                 {-2.24, t0, nullptr, 0.0, 0.0, 0.0, 20.0},
                 {10.0, t0, "its place is null", 0.0, -999.0, 0.0, 20.0},
                 {10.0, t0, "its place is null", -999.0, 0.0, 0.0, 20.0},
                 {10.0, t0, "the station's place is null", 0.0, 0.0, 0.0, -999.0},
                 {10.0, t0, "the station's place is null", 0.0, 0.0, -999.0, 20.0},
                 {10.0, t0, "the station's place is null", 0.0, 0.0, 0.0, 20.0, nullptr, nullptr, "      nan"},
                 {10.0, t0, "the station's place is null", 0.0, 0.0, 0.0, 20.0, nullptr, nullptr, "       91"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.lon) + " " + std::to_string(c.slon));
        HandDatabase h;
        ASSERT_GE(db_add_values(h.table("origin"), nullptr, "orid", 1L, "evid", -1L, "lat", c.lat, "lon", c.lon,
                                "depth", c.depth, "time", c.time, "lddate", t0, nullptr),
                  0)
            << view_queue();
        if (c.lat_text) {
            // Writes 9 characters at the start of the single-row origin file, the width and place
            // this test uses for the origin's latitude.
            int fd = open((h.path + ".origin").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, c.lat_text, 9, 0), 9);
            close(fd);
        }
        if (c.time_text) {
            int fd = open((h.path + ".origin").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            // The origin time is overwritten as 17 characters at offset 30 of the one origin row.
            ASSERT_EQ(pwrite(fd, c.time_text, 17, 30), 17);
            close(fd);
        }
        ASSERT_GE(db_add_values(h.table("site"), nullptr, "sta", "AA", "ondate", time_year_day(t0) - 1, "offdate",
                                -1L, "lat", c.slat, "lon", c.slon, nullptr),
                  0);
        ASSERT_GE(db_add_values(h.table("detection"), nullptr, "sta", "AA", "chan", "BHZ", "time", t0 + 300.0,
                                "state", "D", "lddate", t0, nullptr),
                  0);
        if (c.slat_text) {
            int fd = open((h.path + ".site").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            // The station's latitude is overwritten as 9 characters at offset 25 of the one site
            // row.
            ASSERT_EQ(pwrite(fd, c.slat_text, 9, 25), 9);
            close(fd);
        }
        ZUEventView view;
        ASSERT_EQ(view.configure("dbname", h.path.c_str(), nullptr), 0) << view_queue();
        ZUXVOrigin *o = view.findOrid(1);
        ASSERT_NE(o, nullptr) << view_queue();
        ReportCapture said;
        for (int pass = 0; pass < 2; pass++) {
            ASSERT_EQ(view.refreshDetections(o, 0), 0) << view_queue();
            if (c.time_text) {
                // -9999999999.999 is the null time the spoiled origin time is read as.
                EXPECT_EQ(o->time, -9999999999.999);
                EXPECT_EQ(list_count(o->detections), 0);
                continue;
            }
            ASSERT_EQ(list_count(o->detections), 1);
            const ZUXVDetection *d = (const ZUXVDetection *)list_get(o->detections, 0);
            if (c.why == nullptr) {
                EXPECT_GT(d->ptime, t0);
                EXPECT_NE(d->presidual, -999.0);
                continue;
            }
            EXPECT_EQ(d->presidual, -999.0);
            EXPECT_EQ(d->ptime, 0.0);
            EXPECT_EQ(d->stime, 0.0);
            // With only the depth null, the places are known, so the 20-degree distance is still
            // computed. A null place on either side leaves the distance at the null -999 as well.
            if (c.depth == -999.0)
                EXPECT_NEAR(d->distance, 20.0, 1e-9);
            else
                EXPECT_EQ(d->distance, -999.0) << "no distance from or to no place";
        }
        // Cases with no reason expect no message, so their report text is not checked.
        if (c.why == nullptr) {
            ZUEventView::freeOrigin(o);
            continue;
        }
        // A latitude written as no number is read as the null, said once.
        const std::string unknown =
            c.slat_text && strstr(c.slat_text, "nan")
                ? "ZUEventView::lookupStation: row 0 of table site holds a value that is no number (lat), read as "
                  "unknown (the null value).\n"
                : "";
        EXPECT_EQ(said.take(), unknown + "ZUEventView::lookupStation: origin 1 has no travel time (" + c.why +
                                   "); its predicted times are left unknown (0.0), and its detections' P "
                                   "residuals (-999.0).\n");
        ZUEventView::freeOrigin(o);
    }
}

// Detections around one origin time T and in a window, at their edges.
TEST(EventView, DetectionsNearOriginAndInWindow)
{
    HandDatabase h;
    const double t0 = 1.6e9;
    ASSERT_GE(db_add_values(h.table("origin"), nullptr, "orid", 1L, "evid", -1L, "lat", 0.0, "lon", 0.0, "depth",
                            0.0, "time", t0, "lddate", t0, nullptr),
              0)
        << view_queue();
    long day = time_year_day(t0);
    for (const char *sta : {"AA", "BB", "CC"})
        ASSERT_GE(db_add_values(h.table("site"), nullptr, "sta", sta, "ondate", day - 1, "offdate", -1L, "lat", 20.0,
                                "lon", 0.0, nullptr),
                  0);
    // Travel time in seconds from a surface origin to 20 degrees, evaluated on site row 0. Every
    // site lies at latitude 20 on the origin's meridian, so it applies to all three stations.
    double ptime = 0.0;
    {
        char text[64];
        snprintf(text, sizeof text, "ptime(%f,%f)", 20.0, 0.0);
        ASSERT_GE(db_expr_eval_text(db_locate(h.db, nullptr, "site", nullptr, "0"), text, 0, &ptime), 0);
    }
    struct {
        const char *sta;
        double dt;
        const char *state;
    } rows[] = {
        {"AA", -10.001, "D"},        // just before the origin's window
        {"AA", -10.0, "D"},          // its first second
        {"BB", ptime - 3.0, "D"},    // residual -3
        {"BB", ptime + 2.0, "D"},    // residual +2: kept
        {"CC", ptime + 1.0, "D"},    // residual +1
        {"CC", ptime - 1.5, "D"},    // residual -1.5
        {"ZZ", 100.0, "D"},          // the same residual: the earlier (BHZ) kept
        {"AA", 5.0, "OFF"},          // never returned
        {"ZZ", 100.0, "D"},          // no site row
        {"AA", 1800.0, "D"},         // the window's last second
        {"AA", 1800.5, "D"},         // after it
        {"AA", 2000.0, "D"},
    };
    // ZZ's two rows at the same time get BHZ and then BHN, so the tie can be broken by row.
    bool zz_seen = false;
    for (auto &r : rows) {
        const char *chan = "BHZ";
        if (!strcmp(r.sta, "ZZ")) {
            chan = zz_seen ? "BHN" : "BHZ";
            zz_seen = true;
        }
        ASSERT_GE(db_add_values(h.table("detection"), nullptr, "sta", r.sta, "chan", chan, "time", t0 + r.dt, "state",
                                r.state, "lddate", t0, nullptr),
                  0);
    }
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", h.path.c_str(), nullptr), 0) << view_queue();
    ZUXVOrigin *o = view.findOrid(1);
    ASSERT_NE(o, nullptr) << view_queue();

    // With a second argument of 1 the view returns every on-state detection in [T-10, T+1800],
    // bounds included, in row order, with residual 0. Here that drops -10.001, the OFF row, 1800.5
    // and 2000.
    ASSERT_EQ(view.refreshDetections(o, 1), 0) << view_queue();
    std::vector<double> times;
    for (long i = 0; i < list_count(o->detections); i++) {
        ZUXVDetection *d = (ZUXVDetection *)list_get(o->detections, i);
        times.push_back(d->time - t0);
        EXPECT_EQ(d->presidual, 0.0);
        if (strcmp(d->sta, "ZZ")) {
            EXPECT_NEAR(d->distance, 20.0, 1e-9) << d->sta;
        }
    }
    std::vector<double> want = {-10.0, ptime - 3.0, ptime + 2.0, ptime + 1.0, ptime - 1.5, 100.0, 100.0, 1800.0};
    ASSERT_EQ(times.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(times[i], want[i], 1e-4) << i;

    // With a second argument of 0 the view keeps one detection per station: the one with the
    // smallest absolute P residual. BB keeps +2 over -3, CC keeps +1 over -1.5, and ZZ's tie keeps
    // the earlier BHZ row.
    ASSERT_EQ(view.refreshDetections(o, 0), 0) << view_queue();
    std::string kept;
    for (long i = 0; i < list_count(o->detections); i++) {
        ZUXVDetection *d = (ZUXVDetection *)list_get(o->detections, i);
        char buf[64];
        snprintf(buf, sizeof buf, "%s:%.1f ", d->sta, d->presidual);
        if (!strcmp(d->sta, "ZZ")) {
            EXPECT_STREQ(d->chan, "BHZ");
        }
        kept += buf;
    }
    // ZZ has no site row: its residual is its time.
    char zz[64];
    snprintf(zz, sizeof zz, "%.1f", t0 + 100.0);
    // AA's residual is copied out of the result itself, so the check fixes only that AA comes
    // first and the exact text of the other three stations.
    EXPECT_EQ(kept, "AA:" + std::string(kept.substr(3, kept.find(' ') - 3)) + " BB:2.0 CC:1.0 ZZ:" + zz + " ");
    EXPECT_EQ(kept.rfind("AA:", 0), 0u);

    // A 60 s window, and windows at the edges of rows.
    struct {
        double start, end;
        std::vector<double> times;
    } windows[] = {
        {t0 + 40.0, t0 + 100.0, {100.0, 100.0}},
        {t0 - 10.0, t0 - 10.0, {-10.0}},
        {t0 - 10.0005, t0 - 10.0001, {}},
        {t0 + 1800.0, t0 + 1800.5, {1800.0, 1800.5}},
        {t0 + 4.0, t0 + 6.0, {}},  // only the "OFF" row
    };
    ItemList *list = nullptr;
    for (auto &w : windows) {
        // The same list pointer is handed in each round and freed only after the last.
        ASSERT_EQ(view.refreshDetections(&list, w.start, w.end), 0) << view_queue();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ((size_t)list_count(list), w.times.size()) << w.start - t0;
        for (long i = 0; i < list_count(list); i++) {
            ZUXVDetection *d = (ZUXVDetection *)list_get(list, i);
            EXPECT_NEAR(d->time - t0, w.times[i], 1e-4);
            EXPECT_EQ(d->chan[0], 'B');
            // Window detections have no origin, so distance and predicted times stay 0. Latitude
            // still comes from the site row for stations that have one.
            EXPECT_EQ(d->distance, 0.0);
            EXPECT_EQ(d->ptime, 0.0);
            if (strcmp(d->sta, "ZZ")) {
                EXPECT_DOUBLE_EQ(d->lat, 20.0);
            }
        }
    }
    ZUEventView::freeDetections(list);
    ZUEventView::freeOrigin(o);
    EXPECT_EQ(view_queue(), "");
}

// Writes text, right-aligned, over a field of a row of a table file, as a
// writer that put a number that is none there would.
void spoil_cell(const HandDatabase &h, const char *table, long row, const char *field, const char *text)
{
    // The field's offset within a row, its width and the row length come from the table's own
    // properties, so the write lands on the named cell of the given row.
    DbCursor f = db_locate(h.table(table), nullptr, nullptr, field, nullptr);
    long offset = -1, width = 0, length = 0;
    ASSERT_EQ(db_get_property(f, DB_PROP_FIELD_OFFSET, &offset), 0);
    ASSERT_EQ(db_get_property(f, DB_PROP_FIELD_WIDTH, &width), 0);
    ASSERT_EQ(db_get_property(f, DB_PROP_RECORD_SIZE, &length), 0);
    ASSERT_LE(strlen(text), (size_t)width);
    // Pads with leading spaces to the field width. For example, "nan" in a 9-wide field becomes
    // six spaces and then nan.
    const std::string cell = std::string((size_t)width - strlen(text), ' ') + text;
    int fd = open((h.path + "." + table).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, cell.data(), cell.size(), (off_t)(row * length + offset)), (ssize_t)cell.size());
    close(fd);
}

// A number that is none (nan, inf) in any row the view reads is unknown,
// read as the field's null and said once, as the event cache reads it; the
// row and everything beside it stay. A detection row that cannot be read
// is passed over alone, said once: before, each failed the whole read of
// its event, origin, associations or detections.
TEST(EventView, ANumberThatIsNoneInAnyRowIsUnknownAndTheRestIsRead)
{
    const double t0 = 1.6e9;
    // Each case spoils one cell of a full hand database. It gives text that must appear in what
    // the view reads, and a message that must appear exactly once over two reads.
    struct Case {
        const char *table, *field, *text;
        const char *shows;  // in what the view reads
        const char *said;   // once over two reads
        size_t lines = 1;   // said in all
    } cases[] = {
        {"event", "lddate", "nan", "lddate -1e+10", "ZUEventView::refreshEvent: row 0 of table event holds a value "
                                                     "that is no number (lddate), read as unknown"},
        {"netmag", "magnitude", "inf", "netmag -999", "ZUEventView::refreshOrigin: row 0 of table netmag holds a "
                                                      "value that is no number (magnitude), read as unknown"},
        {"mt", "tmrr", "nan", "tmrr -999", "ZUEventView::refreshOrigin: row 0 of table mt holds a value that is no "
                                           "number (tmrr), read as unknown"},
        {"stamag", "magnitude", "-nan", "stamag -999", "ZUEventView::refreshStamag: row 0 of table stamag holds a "
                                                       "value that is no number (magnitude), read as unknown"},
        {"arrival", "time", "nan", "station -", "ZUEventView::refreshAssociation: row 0 of table arrival holds a "
                                                "value that is no number (time), read as unknown"},
        {"site", "lon", "1e999", "station A -999", "ZUEventView::lookupStation: row 0 of table site holds a value "
                                                   "that is no number (lon), read as unknown",
         2},  // and the origin's times to it unknown
        {"detection", "lddate", "nan", "detections 1",
         "ZUEventView::refreshDetections: row 0 of table detection cannot be read; it is passed over."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.field);
        HandDatabase h;
        ASSERT_GE(db_add_values(h.table("event"), nullptr, "evid", 1L, "prefor", 1L, "lddate", t0, nullptr), 0)
            << view_queue();
        ASSERT_GE(db_add_values(h.table("origin"), nullptr, "orid", 1L, "evid", 1L, "lat", 0.0, "lon", 0.0, "depth",
                                10.0, "time", t0, "lddate", t0, nullptr),
                  0);
        ASSERT_GE(db_add_values(h.table("netmag"), nullptr, "magid", 7L, "orid", 1L, "evid", 1L, "magtype", "ml",
                                "magnitude", 3.0, nullptr),
                  0);
        ASSERT_GE(db_add_values(h.table("stamag"), nullptr, "magid", 7L, "sta", "A", "arid", 11L, "magnitude", 2.9,
                                nullptr),
                  0);
        ASSERT_GE(db_add_values(h.table("mt"), nullptr, "mtid", 1L, "orid", 1L, "tmrr", 5.0, "lddate", 5.0, nullptr),
                  0);
        ASSERT_GE(db_add_values(h.table("assoc"), nullptr, "arid", 11L, "orid", 1L, "sta", "A", "timedef", "d",
                                nullptr),
                  0);
        ASSERT_GE(db_add_values(h.table("arrival"), nullptr, "arid", 11L, "sta", "A", "time", t0 + 100, nullptr), 0);
        ASSERT_GE(db_add_values(h.table("site"), nullptr, "sta", "A", "ondate", time_year_day(t0) - 10, "offdate",
                                -1L, "lat", 10.0, "lon", 0.0, nullptr),
                  0);
        for (double dt : {100.0, 120.0})
            ASSERT_GE(db_add_values(h.table("detection"), nullptr, "sta", "A", "chan", "BHZ", "time", t0 + dt,
                                    "state", "D", "lddate", t0, nullptr),
                      0);
        spoil_cell(h, c.table, 0, c.field, c.text);
        ZUEventView view;
        ASSERT_EQ(view.configure("dbname", h.path.c_str(), nullptr), 0) << view_queue();
        ReportCapture said;
        // Each pass looks the event up anew and refreshes every part of it, so a message repeated
        // per read would be counted twice.
        for (int pass = 0; pass < 2; pass++) {
            ZUXVEvent *e = view.findEvid(1);
            ASSERT_NE(e, nullptr) << view_queue();
            ZUXVOrigin *o = origin_at(e, 0);
            ASSERT_EQ(view.refreshAssociations(e), 0) << view_queue();
            ASSERT_EQ(view.refreshDetections(o, 1), 0) << view_queue();
            ASSERT_EQ(list_count(o->magnitudes), 1);
            ZUXVMagnitude *m = (ZUXVMagnitude *)list_get(o->magnitudes, 0);
            ASSERT_EQ(view.refreshStamags(m), 0) << view_queue();
            ASSERT_EQ(list_count(m->stamags), 1);
            ASSERT_EQ(list_count(o->moments), 1);
            ASSERT_EQ(list_count(o->associations), 1);
            const ZUXVAssociation *a = (const ZUXVAssociation *)list_get(o->associations, 0);
            char shown[512];
            snprintf(shown, sizeof shown,
                     "lddate %g, netmag %g, stamag %g, tmrr %g, station %s %g, detections %ld",
                     e->lddate, m->magnitude, ((ZUXVStamag *)list_get(m->stamags, 0))->magnitude,
                     ((ZUXVMoment *)list_get(o->moments, 0))->tensor[2], a->station ? a->station->sta : "-",
                     a->station ? a->station->lon : 0.0, list_count(o->detections));
            EXPECT_NE(strstr(shown, c.shows), nullptr) << shown;
            ZUEventView::freeEvent(e);
        }
        // The captured reports and the queued errors are joined, so the message counts wherever it
        // was sent. The line count then shows nothing else was said.
        const std::string text = said.take() + view_queue();
        EXPECT_EQ(occurrences(text, c.said), 1u) << text;
        EXPECT_EQ(occurrences(text, "\n"), c.lines) << text;
    }
}

TEST(EventView, StationMagnitudes)
{
    HandDatabase h;
    // An origin row with only orid and time. Its null magnitude columns add no own magnitude, so
    // magnitude 0 is the netmag row.
    ASSERT_GE(db_add_values(h.table("origin"), nullptr, "orid", 1L, "time", 1.6e9, nullptr), 0) << view_queue();
    ASSERT_GE(db_add_values(h.table("netmag"), nullptr, "magid", 7L, "orid", 1L, "magtype", "ml", "magnitude", 3.0,
                            nullptr),
              0);
    ASSERT_GE(db_add_values(h.table("stamag"), nullptr, "magid", 7L, "sta", "A", "arid", 11L, "magnitude", 2.9,
                            nullptr),
              0);
    ASSERT_GE(db_add_values(h.table("stamag"), nullptr, "magid", 7L, "sta", "B", "arid", 12L, "magnitude", 3.1,
                            nullptr),
              0);
    // Magid 8 belongs to no netmag row of the origin, so this stamag row must not appear under
    // magid 7.
    ASSERT_GE(db_add_values(h.table("stamag"), nullptr, "magid", 8L, "sta", "B", "arid", 13L, nullptr), 0);
    ASSERT_GE(db_add_values(h.table("wfmeas"), nullptr, "sta", "A", "arid", 11L, "meastype", "amp", nullptr), 0);
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", h.path.c_str(), nullptr), 0) << view_queue();
    ZUXVOrigin *o = view.findOrid(1);
    ASSERT_NE(o, nullptr);
    ZUXVMagnitude *m = (ZUXVMagnitude *)list_get(o->magnitudes, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(view.refreshStamags(m), 0) << view_queue();
    ASSERT_EQ(list_count(m->stamags), 2);
    ZUXVStamag *a = (ZUXVStamag *)list_get(m->stamags, 0);
    ZUXVStamag *b = (ZUXVStamag *)list_get(m->stamags, 1);
    EXPECT_DOUBLE_EQ(a->magnitude, 2.9);
    // Only A's arid 11 has a wfmeas row, so A's record is valid and B's is invalid.
    EXPECT_GE(a->wfmeas_row.record, 0);
    EXPECT_DOUBLE_EQ(b->magnitude, 3.1);
    EXPECT_EQ(b->wfmeas_row.record, DB_INVALID);
    ZUEventView::freeOrigin(o);
}

TEST(EventView, ConfigurationAndClosedDatabase)
{
    SmallCatalogue cat(2, 12, 2);
    ZUEventView view;
    ItemList *events = nullptr;
    // Before any configure, the view has no database. Both refreshes fail with -1, and the event
    // refresh queues its message.
    EXPECT_EQ(view.refreshEvents(&events), -1);
    EXPECT_EQ(view_queue(), "ZUEventView::refreshEvents: No database currently open.\n");
    ZUXVOrigin origin;
    memset(&origin, 0, sizeof origin);
    EXPECT_EQ(view.refreshAssociations(&origin), -1);
    EXPECT_EQ(view.refreshDetections(&origin, 1), -1);
    // The cast picks the origin overload. A null origin returns 0 with nothing to do, unlike the
    // zeroed origin above.
    EXPECT_EQ(view.refreshAssociations((ZUXVOrigin *)nullptr), 0);
    view_queue();

    ASSERT_EQ(view.configure("dbname", cat.db.c_str(), nullptr), 0);
    XVTempDir other;
    // A second dbname is refused while a database is open, and the view stays on the first one.
    EXPECT_LT(view.configure("dbname", other.file("x").c_str(), nullptr), 0);
    std::string q = view_queue();
    EXPECT_NE(q.find("eventview_parse_dbname: database " + cat.db + " already open and cannot be reset to " +
                     other.file("x") + "\n"),
              std::string::npos)
        << q;
    // Still open on the first database, and reset reopens it.
    EXPECT_EQ(view.refreshEvents(&events), 0);
    EXPECT_EQ(view.reset(), 0);
    EXPECT_EQ(view.refreshEvents(&events), 0);
    EXPECT_EQ(list_count(events), 2);
    ZUEventView::freeEvents(events);
    events = nullptr;

    // A database that cannot be opened: the constructor throws its text.
    ParamSet *params = nullptr;
    std::string text = "dbname " + other.file("none") + "\n";
    ASSERT_GE(param_parse_text(text.c_str(), &params), 0);
    const char *thrown = nullptr;
    try {
        ZUEventView bad(params);
    } catch (const char *t) {
        thrown = t;
    }
    EXPECT_STREQ(thrown, "ZUEventView::ZUEventView: configure(params) error.");
    param_free(params);
    view_queue();

    // A schema without the event tables: both messages, and no database.
    write_file(other.file("trace"), "schema trace1.0\n");
    ZUEventView other_schema;
    EXPECT_LT(other_schema.configure("dbname", other.file("trace").c_str(), nullptr), 0);
    q = view_queue();
    EXPECT_NE(q.find("eventview_open_table: no event table in the schema.\n"), std::string::npos) << q;
    EXPECT_NE(q.find("eventview_parse_dbname: " + other.file("trace") + ": eventview_open_table() error.\n"),
              std::string::npos)
        << q;
    EXPECT_EQ(other_schema.refreshEvents(&events), -1);
    view_queue();

    // A reset that cannot reopen leaves no name; the name can be set again.
    SmallCatalogue gone(1, 4, 1);
    ZUEventView resettable;
    ASSERT_EQ(resettable.configure("dbname", gone.db.c_str(), nullptr), 0);
    // With every file of the database deleted, reset cannot reopen it and returns -1. Afterwards
    // the view refuses refreshes but accepts a new dbname instead of calling it already open.
    for (auto &f : std::filesystem::directory_iterator(gone.dir.path())) std::filesystem::remove(f.path());
    EXPECT_EQ(resettable.reset(), -1);
    q = view_queue();
    EXPECT_NE(q.find("ZUEventView::reset: db_open(" + gone.db + ") error\n"), std::string::npos) << q;
    EXPECT_EQ(resettable.refreshEvents(&events), -1);
    view_queue();
    ASSERT_EQ(resettable.configure("dbname", cat.db.c_str(), nullptr), 0) << view_queue();
    EXPECT_EQ(resettable.refreshEvents(&events), 0);
    EXPECT_EQ(list_count(events), 2);
    ZUEventView::freeEvents(events);
}

// Change codes as rows are appended, removed and rewritten.
TEST(EventView, CheckChangesCodes)
{
    SmallCatalogue cat(3, 12, 2);
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", cat.db.c_str(), nullptr), 0) << view_queue();
    AssocArray *changes = nullptr;
    // Lists each changed table with the integer code stored as its value. Empty text means no
    // table changed since the last check.
    auto text = [&]() {
        std::string s;
        ItemList *keys = assoc_keys(changes);
        for (long i = 0; i < list_count(keys); i++) {
            const char *k = (const char *)list_get(keys, i);
            s += std::string(k) + "=" + std::to_string((long)(intptr_t)assoc_get(changes, k)) + " ";
        }
        list_free(keys, nullptr);
        return s;
    };
    ASSERT_EQ(view.checkChanges(&changes), 0);
    EXPECT_EQ(text(), "");
    std::string file = cat.db + ".event";
    std::string rows = read_file(file);
    std::string first = rows.substr(0, rows.find('\n') + 1);
    // File times have whole-second resolution on some file systems.
    sleep(1);
    append_file(file, first);
    ASSERT_EQ(view.checkChanges(&changes), 0);
    // Code 2 follows rows being added: one appended row takes the event count from 3 to 4, as
    // numbers reports.
    EXPECT_EQ(text(), "event=2 ");
    long nevent = -1, norigin = -1;
    // Each call fills only the counts it is given pointers for; null pointers skip the rest.
    view.numbers(&nevent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(nevent, 4);
    view.numbers(nullptr, &norigin, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(norigin, cat.counts.origins);
    write_file(file, rows);
    ASSERT_EQ(view.checkChanges(&changes), 0);
    // Code 3 follows rows going away. This write needs no pause, because the row count alone drops
    // back to 3.
    EXPECT_EQ(text(), "event=3 ");
    sleep(1);
    write_file(file, first + rows.substr(first.size()));  // same rows, written again
    ASSERT_EQ(view.checkChanges(&changes), 0);
    // Code 1 follows the same row count under a later file time.
    EXPECT_EQ(text(), "event=1 ");
    ASSERT_EQ(view.checkChanges(&changes), 0);
    EXPECT_EQ(text(), "");
    // stamag and wfmeas have no file: no entry and no message.
    EXPECT_FALSE(std::filesystem::exists(cat.db + ".stamag"));
    EXPECT_EQ(view_queue(), "");
    assoc_free(changes, nullptr);
}

// A row mended in place between the monitor's two looks at a table (its
// file time and its count) is a change at the next check: the time is read
// first, so what came after it is never stamped as seen.
std::string mended_file;
// A hook run between the monitor's two looks at a table. It acts only on the event table and only
// once, since it clears the file name. It moves the file time 10 s on and leaves the access time
// and the content unchanged.
void mend_between_looks(const char *table)
{
    if (strcmp(table, "event") != 0 || mended_file.empty()) return;
    struct stat st;
    ASSERT_EQ(stat(mended_file.c_str(), &st), 0);
    // Rewritten in place: the same rows, a later time.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 10;
    ASSERT_EQ(utimensat(AT_FDCWD, mended_file.c_str(), times, 0), 0);
    mended_file.clear();
}

TEST(EventView, ChangeBetweenTheMonitorsTwoLooksIsSeenNext)
{
    SmallCatalogue cat(3, 12, 2);
    ZUEventView view;
    ASSERT_EQ(view.configure("dbname", cat.db.c_str(), nullptr), 0) << view_queue();
    AssocArray *changes = nullptr;
    ASSERT_EQ(view.checkChanges(&changes), 0);
    EXPECT_EQ(assoc_get(changes, "event"), nullptr);
    mended_file = cat.db + ".event";
    // The hook is installed only around this one check and cleared straight after, so later checks
    // run without it.
    eventview_stamp_hook.store(mend_between_looks);
    ASSERT_EQ(view.checkChanges(&changes), 0);
    eventview_stamp_hook.store(nullptr);
    EXPECT_TRUE(mended_file.empty()) << "the hook ran";
    // Whatever this check said, the next one sees the mended file.
    ASSERT_EQ(view.checkChanges(&changes), 0);
    // The mended time is reported with code 1 on the next check, and the check after that reports
    // nothing for the event table.
    EXPECT_EQ((long)(intptr_t)assoc_get(changes, "event"), 1L);
    ASSERT_EQ(view.checkChanges(&changes), 0);
    EXPECT_EQ(assoc_get(changes, "event"), nullptr) << "and then nothing";
    assoc_free(changes, nullptr);
}

}  // namespace

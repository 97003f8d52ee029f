// Event-cache records: defaults, deep copies, equality, dumps and
// difference reports (the last two against golden texts made from a small
// generated catalogue).
#include <math.h>

#include <functional>

#include <gtest/gtest.h>

#include "xv_fixture.h"

namespace {

// One expanded event with everything nested, for copies and equality.
XVEvent rich_event()
{
    // Builds two origins, each with three mb magnitudes (4.0, 5.0, 6.0), one moment tensor, and
    // two associations and detections; the detections' presidual values are 0.0 and 0.5.
    // pref_origin 1 selects the second origin, and pref_magnitude 2 selects each origin's 6.0
    // magnitude.
    XVEvent e;
    e.evid = 7;
    snprintf(e.record_event, sizeof e.record_event, "event row 7");
    for (int k = 0; k < 2; k++) {
        XVOrigin o;
        o.orid = 70 + k;
        snprintf(o.record_origin, sizeof o.record_origin, "origin row %d", k);
        for (int m = 0; m < 3; m++) {
            XVMagnitude mag;
            mag.magnitude = 4.0 + m;
            snprintf(mag.magtype, sizeof mag.magtype, "mb");
            snprintf(mag.record_netmag, sizeof mag.record_netmag, "netmag %d %d", k, m);
            o.magnitudes.push_back(mag);
        }
        XVMoment mt;
        snprintf(mt.record_mt, sizeof mt.record_mt, "mt %d", k);
        o.moments.push_back(mt);
        for (int a = 0; a < 2; a++) {
            XVAssociation as;
            snprintf(as.record_assoc, sizeof as.record_assoc, "assoc %d %d", k, a);
            o.associations.push_back(as);
            XVDetection d;
            snprintf(d.record_detection, sizeof d.record_detection, "det %d %d", k, a);
            d.presidual = 0.5 * a;
            o.detections.push_back(d);
        }
        // An index into o.magnitudes, not a magnitude value: 2 is the third row pushed above.
        o.pref_magnitude = 2;
        o.pref_moment = 0;
        e.origins.push_back(o);
    }
    e.pref_origin = 1;
    e.pref_moment_origin = 0;
    return e;
}

TEST(XVRecords, DefaultsAndZeroNull)
{
    XVEvent e;
    // A default-constructed record marks identifiers and preferred indices unset with -1, load and
    // access times with 0.0, and magnitudes with the -999.0 null.
    EXPECT_EQ(e.recno_event, -1);
    EXPECT_EQ(e.evid, -1);
    EXPECT_EQ(e.prefor, -1);
    EXPECT_EQ(e.order, -1);
    EXPECT_EQ(e.pref_origin, -1);
    EXPECT_EQ(e.pref_magnitude_origin, -1);
    EXPECT_EQ(e.pref_moment_origin, -1);
    EXPECT_EQ(e.lddate_event, 0.0);
    EXPECT_EQ(e.lddate_view, 0.0);
    EXPECT_EQ(e.access_time, 0.0);
    EXPECT_EQ(e.magnitude, -999.0);
    EXPECT_STREQ(e.magtype, "");
    EXPECT_TRUE(e.origins.empty());

    XVOrigin o;
    EXPECT_EQ(o.preferred, 0);
    EXPECT_EQ(o.time, 0.0);
    EXPECT_EQ(o.recno_origerr, -1);
    EXPECT_EQ(o.magnitude, -999.0);
    EXPECT_EQ(o.pref_magnitude, -1);
    EXPECT_EQ(o.pref_moment, -1);

    XVDetection d;
    EXPECT_EQ(d.presidual, -999.0);
    EXPECT_EQ(d.sresidual, -999.0);
    EXPECT_EQ(d.delta, -999.0);
    XVAssociation a;
    EXPECT_EQ(a.defining, 0);
    EXPECT_EQ(a.recno_arrival, -1);

    // The out-of-range values are all-zero records, not the defaults.
    Table<XVEvent> events;
    // The null member of a Table or Array is a separate zero-filled record, so its evid reads 0,
    // not the -1 of a default XVEvent.
    EXPECT_EQ(events.null.evid, 0);
    EXPECT_EQ(events.null.magnitude, 0.0);
    EXPECT_EQ(events.null.pref_origin, 0);
    Table<XVOrigin> origins;
    EXPECT_EQ(origins.null.orid, 0);
    Table<XVDetection> detections;
    EXPECT_EQ(detections.null.presidual, 0.0);
    Array<long, XVEvent> expanded;
    EXPECT_EQ(expanded.null.evid, 0);

    // Texts of the zero records are empty, and every nested table of a
    // filled record answers out of range with the zero record as well.
    EXPECT_STREQ(events.null.record_event, "");
    EXPECT_STREQ(events.null.magtype, "");
    EXPECT_STREQ(origins.null.record_origin, "");
    EXPECT_STREQ(origins.null.record_origerr, "");
    XVEvent rich = rich_event();
    // An index past the end (5 of 2 origins) and a negative index both give the zero record, not
    // the default one.
    EXPECT_EQ(rich.origins.get(5).orid, 0);
    EXPECT_EQ(rich.origins.get(-1).pref_magnitude, 0);
    EXPECT_EQ(rich.origins[0].magnitudes.get(3).magnitude, 0.0);
    EXPECT_STREQ(rich.origins[0].magnitudes.get(3).magtype, "");
    EXPECT_EQ(rich.origins[0].moments.get(1).recno_mt, 0);
    EXPECT_EQ(rich.origins[1].associations.get(2).recno_arrival, 0);
    // pop() hands back the last detection (a = 1, so 0.5 * 1 = 0.5), leaving one; index 1 is then
    // out of range and reads as the zero record.
    EXPECT_EQ(rich.origins[1].detections.pop().presidual, 0.5);
    EXPECT_EQ(rich.origins[1].detections.get(1).presidual, 0.0);
    Table<XVMagnitude> grown;
    // The records that set() adds read as zero (magnitude 0.0), not as the -999.0 default.
    grown.set(2);
    EXPECT_EQ(grown[1].magnitude, 0.0);
}

TEST(XVRecords, CopiesAreDeepAndAssignmentReplaces)
{
    // The source lives on the heap and is changed, then deleted, before the checks, so a copy that
    // shared nested tables with it would show 9.9, lose its detections or read freed memory.
    XVEvent *source = new XVEvent(rich_event());
    XVEvent copy(*source);
    XVEvent assigned;
    assigned = *source;
    source->origins[0].magnitudes[0].magnitude = 9.9;
    source->origins[1].detections.clear();
    delete source;
    for (XVEvent *e : {&copy, &assigned}) {
        ASSERT_EQ(e->origins.size(), 2u);
        EXPECT_EQ(e->origins[0].magnitudes[0].magnitude, 4.0);
        EXPECT_EQ(e->origins[1].detections.size(), 2u);
        EXPECT_STREQ(e->origins[1].associations[1].record_assoc, "assoc 1 1");
        EXPECT_EQ(e->pref_origin, 1);
    }

    // Fewer origins in the source leave exactly the source's origins.
    XVEvent small;
    small.origins.push_back(XVOrigin());
    // Assigning a one-origin event over a two-origin one must drop the extra origin, not keep it.
    assigned = small;
    EXPECT_EQ(assigned.origins.size(), 1u);

    // Assignment from a temporary copies: the source keeps its tables.
    XVEvent keep = rich_event();
    XVEvent target;
    // The test expects keep to hold its two origins after std::move: moving an XVEvent copies it.
    target = std::move(keep);
    EXPECT_EQ(keep.origins.size(), 2u);
    EXPECT_EQ(target.origins.size(), 2u);

    // Self-assignment changes nothing.
    XVEvent &alias = target;
    // Assigning through an alias must not clear the target's tables before reading them, or the
    // three magnitudes would be lost.
    target = alias;
    EXPECT_EQ(target.origins[1].magnitudes.size(), 3u);
}

TEST(XVRecords, EventEquality)
{
    // change is applied to the second of two identical rich events only; equal is what isEqual
    // must return, in both argument orders.
    struct Case {
        const char *what;
        std::function<void(XVEvent &)> change;
        int equal;
    };
    // Cases with 1 are fields isEqual passes over: the event magnitude and magtype, order,
    // access_time, the origin's view date, a netmag's value and type (its row text is compared),
    // and bytes after the NUL. Cases with 0 show that table order counts and a 1e-6 residual
    // change counts.
    const Case cases[] = {
        {"nothing", [](XVEvent &) {}, 1},
        {"event magnitude", [](XVEvent &e) { e.magnitude = 6.1; }, 1},
        {"event magtype", [](XVEvent &e) { snprintf(e.magtype, 8, "mw"); }, 1},
        {"order", [](XVEvent &e) { e.order = 12; }, 1},
        {"access_time", [](XVEvent &e) { e.access_time = 5.0; }, 1},
        {"origin lddate_origin_view", [](XVEvent &e) { e.origins[0].lddate_origin_view = 3.0; }, 1},
        {"magnitude value only", [](XVEvent &e) { e.origins[0].magnitudes[1].magnitude = 1.0; }, 1},
        {"magnitude type only", [](XVEvent &e) { e.origins[0].magnitudes[1].magtype[0] = 'X'; }, 1},
        {"text after the NUL", [](XVEvent &e) { e.record_event[40] = 'z'; }, 1},
        {"event row text", [](XVEvent &e) { e.record_event[0] = 'E'; }, 0},
        {"prefor", [](XVEvent &e) { e.prefor = 3; }, 0},
        {"lddate_view", [](XVEvent &e) { e.lddate_view = 1.0; }, 0},
        {"pref_moment_origin", [](XVEvent &e) { e.pref_moment_origin = 1; }, 0},
        {"origin order", [](XVEvent &e) { std::swap(e.origins[0], e.origins[1]); }, 0},
        {"origin lost", [](XVEvent &e) { e.origins.pop_back(); }, 0},
        {"origin magnitude", [](XVEvent &e) { e.origins[1].magnitude = 3.3; }, 0},
        {"magnitude order",
         [](XVEvent &e) { std::swap(e.origins[1].magnitudes[0], e.origins[1].magnitudes[2]); }, 0},
        {"detection order",
         [](XVEvent &e) { std::swap(e.origins[0].detections[0], e.origins[0].detections[1]); }, 0},
        {"residual after the third decimal",
         [](XVEvent &e) { e.origins[0].detections[1].presidual += 1e-6; }, 0},
        {"association defining", [](XVEvent &e) { e.origins[1].associations[0].defining = 1; }, 0},
        {"moment load date", [](XVEvent &e) { e.origins[0].moments[0].lddate_mt = 2.0; }, 0},
        {"NaN in both", [](XVEvent &e) { e.lddate_event = NAN; }, 0},
    };
    for (const Case &c : cases) {
        XVEvent a = rich_event(), b = rich_event();
        c.change(b);
        // Both sides get NaN here, so the pair is unequal even though the fields match, as == on
        // doubles is false for NaN.
        if (std::string(c.what) == "NaN in both") a.lddate_event = NAN;
        EXPECT_EQ(XVServer::isEqual(&a, &b), c.equal) << c.what;
        EXPECT_EQ(XVServer::isEqual(&b, &a), c.equal) << c.what << " (swapped)";
    }
    // A record compared with itself is unequal only when it holds NaN.
    XVDetection d;
    EXPECT_EQ(XVServer::isEqual(&d, &d), 1);
    d.delta = NAN;
    // With a NaN field, even a record compared with itself is unequal, for the same reason.
    EXPECT_EQ(XVServer::isEqual(&d, &d), 0);
}

class XVReports : public ::testing::Test {
  protected:
    void SetUp() override
    {
        xv = new XVServer(cat.db, 0, -1, -1);
        // Drops the messages queued while the server was built, so they do not mix with this
        // test's reports.
        take_queue();
        ASSERT_EQ(read_all_events(*xv, events, true), 0);
        // Residuals depend on the travel-time model behind the database's
        // ptime and stime; the reports are checked on fixed values.
        int k = 0;
        // Overwrites every residual with a count across all events: detections 0, 1, 2 get
        // presidual 0, 0.25, 0.5 and sresidual 0, -0.5, -1.0. Goldens then never depend on the
        // travel-time model.
        for (auto &e : events)
            for (auto &o : e.origins)
                for (auto &d : o.detections) {
                    d.presidual = 0.25 * k;
                    d.sresidual = -0.5 * k++;
                }
    }
    void TearDown() override { delete xv; }

    void golden(const std::string &name, const std::string &text)
    {
        // When goldens are being updated, the text becomes the golden and nothing is compared;
        // otherwise an empty golden fails before the comparison.
        if (update_golden()) {
            write_file(golden_path(name), text);
            return;
        }
        std::string want = read_file(golden_path(name));
        ASSERT_FALSE(want.empty()) << "missing golden file " << name;
        EXPECT_EQ(text, want) << name;
    }

    // A generated catalogue of three events; DifferencesOfTwoReads asserts that count.
    SmallCatalogue cat{3, 12, 2};
    XVServer *xv = nullptr;
    Table<XVEvent> events;
};

TEST_F(XVReports, DumpsOfAGeneratedCatalogue)
{
    StdoutCapture out;
    XVServer::print(&events, "");
    XVServer::print(&events[1].origins[0], "  ");
    Table<XVDetection> none;
    // An empty table printed with the prefix "never ": the golden shows whether that prefix
    // appears at all.
    XVServer::print(&none, "never ");
    golden("xv_dump.txt", out.take());
}

TEST_F(XVReports, DifferencesOfTwoReads)
{
    // A copy of the catalogue, changed below so that each kind of difference report occurs once.
    Table<XVEvent> later = events;
    ASSERT_EQ(later.size(), 3u);
    ASSERT_EQ(later[0].origins.size(), 2u);
    ASSERT_FALSE(later[1].origins[0].detections.empty());
    // Event 1: origin order swapped (heading only) and the event magnitude.
    std::swap(later[0].origins[0], later[0].origins[1]);
    later[0].magnitude = 1.25;
    // Event 2: a netmag row text changed (shows as added and deleted), the
    // origin's view date alone changed (no report), a detection residual
    // changed after the third decimal.
    XVOrigin &o = later[1].origins[0];
    o.magnitudes[1].record_netmag[0] = '#';
    o.lddate_origin_view += 100.0;
    o.detections[0].presidual += 0.0001;
    // Event 3 deleted, a new event 99 added.
    later.pop_back();
    // A copy of event 2 under evid 99: reports match events by evid, so it shows as a new event,
    // and the popped third event shows as deleted.
    XVEvent added = events[1];
    added.evid = 99;
    later.push_back(added);

    StdoutCapture out;
    XVServer::print(&events, &later, "");
    printf("--- record printer on the magnitude-only change\n");
    XVEvent m = events[1];
    m.magnitude = 2.5;
    snprintf(m.magtype, sizeof m.magtype, "zz");
    XVServer::print(&events[1], &m, "> ");
    printf("--- server comparison\n");
    // printDifferences compares its argument with the server's vars.events, so this call reports
    // the same pair of tables as the print above, from the server's side.
    xv->vars.events = later;
    xv->printDifferences(&events);
    printf("--- equal tables\n");
    // Both sides hold the same table here, so this section shows what an equal pair prints.
    xv->printDifferences(&later);
    Table<XVEvent> empty;
    XVServer::print(&empty, &empty, "");
    golden("xv_differences.txt", out.take());
}

// A client reports the differences between a table of its own and its
// server's cache, exactly as the server does.
TEST_F(XVReports, ClientReportsDifferencesFromItsServer)
{
    Table<XVEvent> earlier = events;
    ASSERT_GE(earlier.size(), 2u);
    long gone = earlier.back().evid;
    earlier.pop_back();
    // In the report the server's cache is event1 and the argument is event2. An evid only in the
    // cache is "New", and one only in the argument (4242) is "Deleted", as the checks below
    // expect.
    earlier[0].prefor += 1000;
    XVEvent stale = events[1];
    stale.evid = 4242;
    earlier.push_back(stale);
    xv->vars.events = events;

    XVClient client(xv);
    std::string by_client, by_server;
    {
        StdoutCapture out;
        // The client's report is taken with the events lock held, like the client's other reads of
        // the cache.
        client.grabEventsLock();
        client.printDifferences(&earlier);
        client.releaseEventsLock();
        by_client = out.take();
    }
    {
        StdoutCapture out;
        xv->printDifferences(&earlier);
        by_server = out.take();
    }
    EXPECT_EQ(by_client, by_server);
    char line[128];
    snprintf(line, sizeof line, "Event %ld has changed\nevent1 prefor %ld != event2 prefor %ld\n",
             events[0].evid, events[0].prefor, events[0].prefor + 1000);
    EXPECT_NE(by_client.find(line), std::string::npos) << by_client;
    snprintf(line, sizeof line, "New event %ld\n", gone);
    EXPECT_NE(by_client.find(line), std::string::npos) << by_client;
    EXPECT_NE(by_client.find("Deleted event 4242\n"), std::string::npos) << by_client;
    // The client is unregistered here, before TearDown deletes the server it is registered with.
    client.unregister();
}

}  // namespace

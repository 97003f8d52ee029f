// Event-cache readers on generated catalogues, on hand-made rows for the
// edge cases, and on the real rows of the shared data.
#include <math.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "xv_fixture.h"

namespace {

// A database written row by row through the database library, then read by
// a server. Rows are given as field name and value pairs (long, double or
// text), ended by ROW_END.
#define ROW_END ((char *)NULL)

class HandDb {
  public:
    HandDb()
    {
        db = dir.file("hand");
        write_file(db, "schema css3.0\n");
        // Every table file exists before the open: appending more than one
        // row to a table whose file the open did not find crashes the
        // database library (storage refresh of a table without a file).
        for (const char *t : {"event", "origin", "origerr", "assoc", "arrival", "netmag", "mt",
                              "site", "detection"})
            write_file(db + "." + t, "");
        db_open(db.c_str(), "r+", &cursor);
    }
    ~HandDb()
    {
        delete xv;
        if (cursor.database != DB_INVALID) db_close(cursor);
    }
    DbCursor table(const char *name) { return db_locate(cursor, NULL, name, NULL, NULL); }
    // Closes the writing handle and opens a server over the rows.
    XVServer &server()
    {
        db_close(cursor);
        db_invalid_cursor(&cursor);
        xv = new XVServer(db, 0, -1, -1);
        take_queue();
        return *xv;
    }

    XVTempDir dir;
    std::string db;
    DbCursor cursor;
    XVServer *xv = nullptr;
};

long add_site(HandDb &h, const char *sta, double lat, double lon, long ondate = 1990001,
              long offdate = -1)
{
    return db_add_values(h.table("site"), NULL, "sta", sta, "ondate", ondate, "offdate", offdate,
                         "lat", lat, "lon", lon, ROW_END);
}

long add_origin(HandDb &h, long orid, long evid, double time, double lddate, double lat = 0.0,
                double lon = 0.0, double depth = 10.0)
{
    return db_add_values(h.table("origin"), NULL, "orid", orid, "evid", evid, "time", time,
                         "lddate", lddate, "lat", lat, "lon", lon, "depth", depth, ROW_END);
}

long add_detection(HandDb &h, const char *sta, double time, const char *state,
                   const char *srcid = "det")
{
    return db_add_values(h.table("detection"), NULL, "srcid", srcid, "sta", sta, "chan", "BHZ",
                         "time", time, "state", state, "lddate", time + 1.0, ROW_END);
}

const double T0 = 1.6e9;

TEST(XVReaders, GeneratedCatalogueStructure)
{
    SmallCatalogue cat(22, 30, 4);
    XVServer xv(cat.db, 0, -1, -1);
    take_queue();
    Table<XVEvent> events;
    ASSERT_EQ(read_all_events(xv, events, true), 0);
    EXPECT_EQ(take_queue(), "");
    ASSERT_EQ((long)events.size(), cat.counts.events);
    long origins = 0, mts = 0, assocs = 0;
    for (size_t i = 0; i < events.size(); i++) {
        XVEvent &e = events[i];
        long ev = (long)i + 1;
        EXPECT_EQ(e.order, (long)i);
        EXPECT_EQ(e.evid, ev);
        ASSERT_EQ(e.origins.size(), ev % 2 == 1 ? 2u : 1u);
        for (size_t j = 1; j < e.origins.size(); j++)
            EXPECT_LT(e.origins[j - 1].lddate_origin, e.origins[j].lddate_origin);
        // Preferred: the named origin, else the newest.
        long named = ev % 11 == 0 ? 999999 : (ev % 7 == 0 ? e.origins[0].orid : e.origins.back().orid);
        int want = ev % 11 == 0 ? (int)e.origins.size() - 1 : (ev % 7 == 0 ? 0 : (int)e.origins.size() - 1);
        EXPECT_EQ(e.prefor, named);
        EXPECT_EQ(e.pref_origin, want) << ev;
        int flagged = 0;
        for (auto &o : e.origins) {
            flagged += o.preferred;
            origins++;
            mts += (long)o.moments.size();
            assocs += (long)o.associations.size();
            EXPECT_EQ(o.recno_origerr == -1, o.orid % 13 == 0);
            EXPECT_GE(o.magnitudes.size(), 3u);
            for (auto &a : o.associations) {
                EXPECT_GE(a.recno_arrival, 0);
                EXPECT_GE(a.recno_site, 0);
                EXPECT_EQ(strncmp(a.record_arrival, a.record_site, 6), 0) << "same station";
            }
            // One detection per station, none in a state that carries none.
            std::set<std::string> stations;
            for (auto &d : o.detections) {
                EXPECT_TRUE(stations.insert(std::string(d.record_site, 6)).second);
                EXPECT_EQ(strstr(d.record_detection, " ON   "), nullptr);
                EXPECT_GE(d.delta, 0.0);
            }
        }
        EXPECT_EQ(flagged, 1) << ev;
        EXPECT_GE(e.lddate_view, e.origins.back().lddate_origin);
    }
    EXPECT_EQ(origins, cat.counts.origins);
    EXPECT_EQ(mts, cat.counts.mts);
    EXPECT_EQ(assocs, cat.counts.assocs);
}

TEST(XVReaders, OriginOrderIsNumericAndStable)
{
    HandDb h;
    db_add_values(h.table("event"), NULL, "evid", 1L, "prefor", 4L, "lddate", T0, ROW_END);
    // Load dates far apart (a null date against real ones overflows any
    // integer difference), close together and equal.
    add_origin(h, 1, 1, T0, 3.0e9);
    add_origin(h, 2, 1, T0, -9999999999.999);
    add_origin(h, 3, 1, T0, T0 + 5.4);
    add_origin(h, 4, 1, T0, T0 + 5.0);
    add_origin(h, 5, 1, T0, T0 + 5.0);
    add_origin(h, 6, 1, T0, 1.0);
    XVServer &xv = h.server();
    XVEvent e;
    long order = 5;
    ASSERT_EQ(xv.refreshEvent(0, &e, &order), 0);
    EXPECT_EQ(e.order, 5);
    EXPECT_EQ(order, 6);
    std::vector<long> orids;
    for (auto &o : e.origins) orids.push_back(o.orid);
    EXPECT_EQ(orids, (std::vector<long>{2, 6, 4, 5, 3, 1}));
    EXPECT_EQ(e.pref_origin, 2);
    EXPECT_EQ(e.origins[2].preferred, 1);
    EXPECT_EQ(e.lddate_view, 3.0e9);
}

TEST(XVReaders, PreferredFallbackAndEmptyEvent)
{
    HandDb h;
    db_add_values(h.table("event"), NULL, "evid", 1L, "prefor", 99L, "lddate", T0, ROW_END);
    db_add_values(h.table("event"), NULL, "evid", 2L, "prefor", 5L, "lddate", T0, ROW_END);
    add_origin(h, 1, 1, T0, T0 + 20);
    add_origin(h, 2, 1, T0, T0 + 10);
    XVServer &xv = h.server();
    XVEvent e;
    ASSERT_EQ(xv.refreshEvent(0, &e, nullptr), 0);
    EXPECT_EQ(e.order, 0);
    ASSERT_EQ(e.origins.size(), 2u);
    EXPECT_EQ(e.pref_origin, 1);
    EXPECT_EQ(e.origins[1].orid, 1) << "the newest origin";
    EXPECT_EQ(e.origins[0].preferred, 0);
    EXPECT_EQ(e.origins[1].preferred, 1);

    XVEvent none;
    ASSERT_EQ(xv.refreshEvent(1, &none, nullptr), 0);
    EXPECT_TRUE(none.origins.empty());
    EXPECT_EQ(none.pref_origin, -1);
    EXPECT_EQ(none.pref_moment_origin, -1);
    EXPECT_EQ(none.pref_magnitude_origin, -1);
    EXPECT_EQ(none.magnitude, -999.0);
    EXPECT_EQ(none.lddate_view, 0.0);
}

TEST(XVReaders, OriginMagnitudesErrorsAndMomentTensors)
{
    HandDb h;
    DbCursor origin = h.table("origin"), netmag = h.table("netmag");
    // 1: mb 4.5 named by an mb netmag row of another magid: no made mb.
    db_add_values(origin, NULL, "orid", 1L, "evid", 1L, "time", T0, "mb", 4.5, "mbid", 50L,
                  "lddate", T0, ROW_END);
    db_add_values(netmag, NULL, "magid", 7L, "orid", 1L, "magtype", "mb", "magnitude", 4.5,
                  "lddate", T0 + 30, ROW_END);
    // 2: an Mb row does not stand for the origin's mb.
    db_add_values(origin, NULL, "orid", 2L, "evid", 1L, "time", T0, "mb", 4.5, "mbid", 51L,
                  "lddate", T0, ROW_END);
    db_add_values(netmag, NULL, "magid", 8L, "orid", 2L, "magtype", "Mb", "magnitude", 4.5,
                  "lddate", T0, ROW_END);
    // 3: no netmag rows, mb 4.5 and ml 3.1: two made magnitudes, mb then ml.
    db_add_values(origin, NULL, "orid", 3L, "evid", 1L, "time", T0, "mb", 4.5, "mbid", 60L,
                  "ml", 3.1, "mlid", 61L, "lddate", T0 + 2, ROW_END);
    // Two origerr rows for 3, one for 1.
    db_add_values(h.table("origerr"), NULL, "orid", 3L, "sdobs", 1.0, ROW_END);
    db_add_values(h.table("origerr"), NULL, "orid", 3L, "sdobs", 2.0, ROW_END);
    db_add_values(h.table("origerr"), NULL, "orid", 1L, "sdobs", 3.0, ROW_END);
    // Moment tensors: all undated for 1; two with the same newest date for 2.
    db_add_values(h.table("mt"), NULL, "mtid", 1L, "orid", 1L, "lddate", 0.0, ROW_END);
    db_add_values(h.table("mt"), NULL, "mtid", 2L, "orid", 2L, "lddate", T0 + 50, ROW_END);
    db_add_values(h.table("mt"), NULL, "mtid", 3L, "orid", 2L, "lddate", T0 + 90, ROW_END);
    db_add_values(h.table("mt"), NULL, "mtid", 4L, "orid", 2L, "lddate", T0 + 90, ROW_END);
    XVServer &xv = h.server();

    XVOrigin o1, o2, o3;
    ASSERT_EQ(xv.refreshOrigin(0, &o1), 0);
    ASSERT_EQ(xv.refreshOrigin(1, &o2), 0);
    ASSERT_EQ(xv.refreshOrigin(2, &o3), 0);
    ASSERT_EQ(o1.magnitudes.size(), 1u);
    EXPECT_EQ(o1.lddate_origin_view, T0 + 30) << "a netmag row's later load date";
    EXPECT_EQ(o1.recno_origerr, 2);
    EXPECT_NE(std::string(o1.record_origerr).find("3.0000"), std::string::npos);
    EXPECT_EQ(o1.moments.size(), 1u);
    EXPECT_EQ(o1.pref_moment, -1);

    ASSERT_EQ(o2.magnitudes.size(), 2u);
    EXPECT_STREQ(o2.magnitudes[0].magtype, "Mb");
    EXPECT_STREQ(o2.magnitudes[1].magtype, "mb");
    EXPECT_EQ(o2.magnitudes[1].recno_netmag, DB_SCRATCH_RECORD);
    EXPECT_EQ(o2.pref_moment, 1) << "the first of two equally new";
    EXPECT_EQ(o2.lddate_origin_view, T0 + 90);

    ASSERT_EQ(o3.magnitudes.size(), 2u);
    EXPECT_STREQ(o3.magnitudes[0].magtype, "mb");
    EXPECT_STREQ(o3.magnitudes[1].magtype, "ml");
    for (auto &m : o3.magnitudes) {
        EXPECT_EQ(m.recno_netmag, DB_SCRATCH_RECORD);
        EXPECT_EQ(m.lddate_netmag, T0 + 2);
    }
    EXPECT_NE(std::string(o3.magnitudes[1].record_netmag).find("      61 -               3        1 ml"),
              std::string::npos)
        << o3.magnitudes[1].record_netmag;
    EXPECT_EQ(o3.recno_origerr, -1);
    EXPECT_EQ(std::string(o3.record_origerr), xv.vars.origerr_table.record_null);
    EXPECT_STREQ(o3.magtype, "ml") << "ml 3.1 ranks 12, mb 4.5 ranks 11";
}

TEST(XVReaders, MagnitudeTypesAreBounded)
{
    HandDb h;
    db_add_values(h.table("origin"), NULL, "orid", 1L, "evid", 1L, "time", T0, "lddate", T0,
                  ROW_END);
    // The widest type the field holds is cut to the record's buffer.
    db_add_values(h.table("netmag"), NULL, "magid", 1L, "orid", 1L, "magtype", "mwwwww",
                  "magnitude", 5.0, ROW_END);
    XVServer &xv = h.server();
    XVOrigin o;
    ASSERT_EQ(xv.refreshOrigin(0, &o), 0);
    ASSERT_EQ(o.magnitudes.size(), 1u);
    EXPECT_STREQ(o.magnitudes[0].magtype, "mwwwww");
}

TEST(XVReaders, ReadFailureReturnsTenAndKeepsOthersMessages)
{
    HandDb h;
    db_add_values(h.table("event"), NULL, "evid", 1L, "prefor", 1L, "lddate", T0, ROW_END);
    add_origin(h, 1, 1, T0, T0 + 1);
    add_origin(h, 2, 1, T0, T0 + 2);
    add_origin(h, 3, 1, T0, T0 + 3);
    XVServer &xv = h.server();
    // Spoil the mb field of the third origin's row in the file.
    std::string file = h.db + ".origin";
    std::string rows = read_file(file);
    size_t third = rows.find('\n', rows.find('\n') + 1) + 1;
    size_t mb = third + 9 * 3 + 17 + 8 * 3 + 4 * 3 + 8 * 2 + 7 + 9 + 1 + 12;
    rows.replace(mb, 7, "  abc  ");
    write_file(file, rows);

    take_queue();
    zu_register_error(0, "mine before\n");
    std::thread([] { zu_register_error(0, "other thread\n"); }).join();
    XVEvent e;
    EXPECT_EQ(xv.refreshEvent(0, &e, nullptr), 10);
    EXPECT_EQ(e.origins.size(), 2u) << "two origins read before the failure";
    EXPECT_EQ(take_queue(), "mine before\nother thread\n");
}

TEST(XVReaders, AssociationsArrivalsAndSites)
{
    HandDb h;
    add_origin(h, 1, 1, T0, T0);
    add_site(h, "AAA", 10.0, 10.0);
    add_site(h, "DUP", 10.0, 11.0, 1990001, -1);
    add_site(h, "DUP", 10.0, 11.0, 2000001, -1);
    add_site(h, "OLD", 10.0, 12.0, 1990001, 1995001);
    struct {
        long arid;
        const char *sta;
        const char *timedef;
        bool arrival;
    } rows[] = {{1, "AAA", "d", true}, {2, "DUP", "D", true}, {3, "OLD", "n", true},
                {4, "AAA", "-", false}};
    for (auto &r : rows) {
        db_add_values(h.table("assoc"), NULL, "arid", r.arid, "orid", 1L, "sta", r.sta, "timedef",
                      r.timedef, "lddate", T0 + r.arid, ROW_END);
        if (r.arrival)
            db_add_values(h.table("arrival"), NULL, "arid", r.arid, "sta", r.sta, "time", T0 + 60,
                          "lddate", T0 + 10 * r.arid, ROW_END);
    }
    XVServer &xv = h.server();
    XVOrigin o;
    ASSERT_EQ(xv.refreshOrigin(0, &o), 0);
    XVAssociation stale;
    o.associations.push_back(stale);
    ASSERT_EQ(xv.refreshAssociations(&o), 0);
    ASSERT_EQ(o.associations.size(), 4u);
    XVAssociation &a = o.associations[0], &dup = o.associations[1], &old = o.associations[2],
                  &none = o.associations[3];
    EXPECT_EQ(a.defining, 1);
    EXPECT_EQ(a.recno_arrival, 0);
    EXPECT_EQ(a.lddate_arrival, T0 + 10);
    EXPECT_EQ(a.recno_site, 0);
    EXPECT_EQ(strncmp(a.record_site, "AAA", 3), 0);
    EXPECT_EQ(dup.defining, 0) << "upper-case D";
    EXPECT_EQ(dup.recno_site, -1) << "two site rows valid that day";
    EXPECT_EQ(std::string(dup.record_site), xv.vars.site_table.record_null);
    EXPECT_EQ(old.defining, 0);
    EXPECT_EQ(old.recno_site, -1) << "the station closed before the arrival";
    EXPECT_EQ(none.recno_arrival, -1);
    EXPECT_EQ(none.lddate_arrival, 0.0);
    EXPECT_EQ(none.recno_site, -1);
    EXPECT_EQ(std::string(none.record_arrival), xv.vars.arrival_table.record_null);

    // An origin without assoc rows ends with none.
    XVOrigin other = o;
    other.orid = 2;
    other.recno_origin = 5;  // no such row: matches nothing
    EXPECT_EQ(xv.refreshAssociations(&other), 10);
    XVOrigin lone;
    HandDb h2;
    add_origin(h2, 9, 9, T0, T0);
    XVServer &xv2 = h2.server();
    ASSERT_EQ(xv2.refreshOrigin(0, &lone), 0);
    lone.associations.push_back(stale);
    ASSERT_EQ(xv2.refreshAssociations(&lone), 0);
    EXPECT_TRUE(lone.associations.empty());
}

TEST(XVReaders, DetectionsNearAnOrigin)
{
    HandDb h;
    add_origin(h, 1, 1, T0, T0, 0.0, 0.0, 10.0);
    add_site(h, "NEAR", 0.0, 10.0);
    add_site(h, "FAR", 0.0, 40.0);
    // Window edges: from 10 s before to 1800 s after the origin time.
    add_detection(h, "NEAR", T0 - 10.0, "D", "edge-");
    add_detection(h, "FAR", T0 - 10.5, "D", "outside-");
    add_detection(h, "FAR", T0 + 1800.0, "D", "edge+");
    add_detection(h, "NEAR", T0 + 1800.5, "D", "outside+");
    // States that carry no detection, and one that does.
    for (const char *s : {"ON", "off", "-", "OFF", "on"}) add_detection(h, "NEAR", T0 + 100, s, s);
    add_detection(h, "NEAR", T0 + 100, "On", "mixed");
    // A station without a site row.
    add_detection(h, "NOSITE", T0 + 50, "D", "nosite");
    XVServer &xv = h.server();
    XVOrigin o;
    ASSERT_EQ(xv.refreshOrigin(0, &o), 0);
    o.detections.push_back(XVDetection());
    ASSERT_EQ(xv.refreshDetections(&o, 1), 0);
    std::vector<std::string> srcids;
    for (auto &d : o.detections) srcids.push_back(std::string(d.record_detection).substr(0, 8));
    EXPECT_EQ(srcids, (std::vector<std::string>{"edge-   ", "edge+   ", "mixed   "}));
    // Residuals come from the database's own travel times.
    DbCursor site = xv.vars.site_table.dbtable;
    site.record = 0;
    double ptime = 0, stime = 0;
    char expr[128];
    snprintf(expr, sizeof expr, "ptime(%f,%f)", o.detections[0].delta, 10.0);
    ASSERT_GE(db_expr_eval_text(site, expr, 0, &ptime), 0);
    snprintf(expr, sizeof expr, "stime(%f,%f)", o.detections[0].delta, 10.0);
    ASSERT_GE(db_expr_eval_text(site, expr, 0, &stime), 0);
    EXPECT_NEAR(o.detections[0].delta, 10.0, 1e-9);
    EXPECT_NEAR(o.detections[0].presidual, -10.0 - ptime, 1e-6);
    EXPECT_NEAR(o.detections[0].sresidual, -10.0 - stime, 1e-6);

    // One per station: NEAR keeps edge- or mixed by residuals, FAR edge+.
    ASSERT_EQ(xv.refreshDetections(&o, 0), 0);
    ASSERT_EQ(o.detections.size(), 2u);

    // The window table keeps the station without a site, with null values.
    Table<XVDetection> window;
    window.push_back(XVDetection());
    ASSERT_EQ(xv.refreshDetections(T0 + 40, T0 + 60, &window), 0);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0].recno_site, -1);
    EXPECT_EQ(window[0].presidual, -999.0);
    EXPECT_EQ(window[0].delta, -999.0);
    EXPECT_STREQ((const char *)list_get(xv.vars.detection.kpat, 0), "time::time+20.000000");
    ASSERT_EQ(xv.refreshDetections(T0 - 10.0, T0 + 1800.0, &window), 0);
    EXPECT_EQ(window.size(), 4u) << "edges inclusive, excluded states skipped";

    // An origin without an identifier gets none.
    XVOrigin anonymous = o;
    anonymous.orid = -1;
    ASSERT_EQ(xv.refreshDetections(&anonymous, 0), 0);
    EXPECT_TRUE(anonymous.detections.empty());
}

TEST(XVReaders, OnePerStationByResidual)
{
    // Detections A, B, C read in this order with P residuals 1.0, 5.0, 0.5:
    // B replaces A by its smaller S residual, C replaces B by its smaller P
    // residual. Detection times are placed from the travel times so that the
    // P residuals come out as given; the S residuals follow from them.
    HandDb h;
    add_origin(h, 1, 1, T0, T0, 0.0, 0.0, 10.0);
    add_site(h, "STA", 0.0, 20.0);
    add_site(h, "TIE", 0.0, 20.0);
    add_site(h, "AB", 0.0, 20.0);
    DbCursor site = h.table("site");
    site.record = 0;
    double delta = 20.0, ptime = 0, stime = 0;
    char expr[128];
    snprintf(expr, sizeof expr, "ptime(%f,%f)", delta, 10.0);
    db_expr_eval_text(site, expr, 0, &ptime);
    snprintf(expr, sizeof expr, "stime(%f,%f)", delta, 10.0);
    db_expr_eval_text(site, expr, 0, &stime);
    add_detection(h, "STA", T0 + ptime + 1.0, "D", "A");
    add_detection(h, "STA", T0 + ptime + 5.0, "D", "B");
    add_detection(h, "STA", T0 + ptime + 0.5, "D", "C");
    add_detection(h, "TIE", T0 + ptime + 2.0, "D", "T1");
    add_detection(h, "TIE", T0 + ptime - 2.0, "D", "T2");
    // S arrives some minutes after P, so a later P residual is nearer the S
    // time: B (P 5) replaces A (P 1) by its smaller S residual.
    ASSERT_GT(stime - ptime, 10.0);
    add_detection(h, "AB", T0 + ptime + 1.0, "D", "A2");
    add_detection(h, "AB", T0 + ptime + 5.0, "D", "B2");
    XVServer &xv = h.server();
    XVOrigin o;
    ASSERT_EQ(xv.refreshOrigin(0, &o), 0);
    ASSERT_EQ(xv.refreshDetections(&o, 0), 0);
    ASSERT_EQ(o.detections.size(), 3u);
    EXPECT_EQ(o.detections[0].record_detection[0], 'C');
    EXPECT_EQ(std::string(o.detections[2].record_detection).substr(0, 2), "B2")
        << "kept by the S residual, not the smallest P residual";
    // T2 is 2 s early: its S residual is the larger in size, its P residual
    // equal but for the rounding of the stored times, so either may win on
    // P; one of the two is kept, and only one.
    EXPECT_EQ(o.detections[1].record_detection[0], 'T');

    // With all, every usable detection in the order of the rows.
    XVOrigin all = o;
    ASSERT_EQ(xv.refreshDetections(&all, 1), 0);
    ASSERT_EQ(all.detections.size(), 7u);
    EXPECT_EQ(all.detections[0].record_detection[0], 'A');
    EXPECT_NEAR(all.detections[1].presidual, 5.0, 1e-4);
}

// A value that no expression buffer can hold is never cut into another
// expression: its travel times cannot be had, so the detection's residuals
// are left unknown, and the readers go on (the caller says it once).
TEST(XVReaders, TravelTimeExpressionIsBounded)
{
    HandDb h;
    add_origin(h, 1, 1, T0, T0, 0.0, 0.0, 10.0);
    add_site(h, "STA", 0.0, 20.0);
    add_detection(h, "STA", T0 + 100, "D");
    XVServer &xv = h.server();
    XVOrigin o;
    ASSERT_EQ(xv.refreshOrigin(0, &o), 0);
    // A depth that no expression buffer can hold, in the cached row.
    memcpy(o.record_origin + 20, "    1e300", 9);
    take_queue();
    xv.vars.untimed.clear();
    EXPECT_EQ(xv.refreshDetections(&o, 0), 0);
    EXPECT_EQ(take_queue(), "");
    ASSERT_EQ(o.detections.size(), 1u);
    EXPECT_NEAR(o.detections[0].delta, 20.0, 1e-9);
    EXPECT_EQ(o.detections[0].presidual, -999.0);
    EXPECT_EQ(o.detections[0].sresidual, -999.0);
    ASSERT_EQ(xv.vars.untimed.size(), 1u);
    EXPECT_EQ(xv.vars.untimed[0].residuals, 2);
    EXPECT_EQ(xv.vars.untimed[0].orid, 1);
    EXPECT_EQ(xv.vars.untimed[0].why.rfind("ptime: no travel time for a distance or depth written in more than", 0), 0u)
        << xv.vars.untimed[0].why;
    XVEvent e;
    e.origins.push_back(o);
    EXPECT_EQ(xv.refreshAssociations(&e, 1), 0);
    EXPECT_EQ(xv.refreshDetections(&e), 0);
    EXPECT_EQ(take_queue(), "");
    ASSERT_EQ(e.origins[0].detections.size(), 1u);
    EXPECT_EQ(e.origins[0].detections[0].presidual, -999.0);
    // Said once, whoever read it how often.
    ReportCapture said;
    xv.sayUntimed("who");
    xv.sayUntimed("who");
    EXPECT_EQ(said.take(), "who: 2 travel times cannot be had; their residuals are left unknown (-999.0). The first: "
                           "ptime: no travel time for a distance or depth written in more than 128 characters "
                           "(origin 1, detection row 0).\n");
    EXPECT_TRUE(xv.vars.untimed.empty());
}

// The null value of an origin's depth is no number: the origin's residuals
// are unknown (said once with the others), never timed from a hypocentre
// 999 km above the surface; nor is the null place (an origin kept for its
// magnitudes is read as usual), of the origin or of the station (a null
// longitude is no spot 999 degrees west). A real depth above the surface is
// still timed (from the surface). A station whose place is none on the
// Earth (past a pole, no number, a number past any latitude, a longitude
// past a turn) is a station without a place, as one holding the null: its
// detection stays, its site row read with the null there and noted to be
// said.
TEST(XVReaders, NullHypocentreLeavesResidualsUnknown)
{
    struct Case {
        const char *name;
        double lat, lon, depth;
        double slat, slon;  // the station's
        bool timed;
        const char *why;  // the reason kept for the residuals, when unknown
        const char *slat_text = nullptr;  // the station's latitude as written instead (9 characters)
        const char *mended = "";          // the site row's fields read as the null
    } cases[] = {
        {"depth null", 0.0, 0.0, -999.0, 0.0, 20.0, false, "the origin has no hypocentre to time from (its depth is null)"},
        {"latitude null", -999.0, 0.0, 10.0, 0.0, 20.0, false,
         "the origin has no hypocentre to time from (its place is null)"},
        {"longitude null", 0.0, -999.0, 10.0, 0.0, 20.0, false,
         "the origin has no hypocentre to time from (its place is null)"},
        {"place null", -999.0, -999.0, 10.0, 0.0, 20.0, false,
         "the origin has no hypocentre to time from (its place is null)"},
        {"station latitude null", 0.0, 0.0, 10.0, -999.0, 20.0, false,
         "station STA has no place to time to (its place is null)"},
        {"station longitude null", 0.0, 0.0, 10.0, 0.0, -999.0, false,
         "station STA has no place to time to (its place is null)"},
        {"station latitude 91", 0.0, 0.0, 10.0, 91.0, 20.0, false,
         "station STA has no place to time to (its place is null)", nullptr, "lat"},
        {"station latitude nan", 0.0, 0.0, 10.0, 0.0, 20.0, false,
         "station STA has no place to time to (its place is null)", "      nan", "lat"},
        {"station latitude 9.99e+299", 0.0, 0.0, 10.0, 0.0, 20.0, false,
         "station STA has no place to time to (its place is null)", "9.99e+299", "lat"},
        {"station longitude 361", 0.0, 0.0, 10.0, 0.0, 361.0, false,
         "station STA has no place to time to (its place is null)", nullptr, "lon"},
        {"depth above the surface", 0.0, 0.0, -2.24, 0.0, 20.0, true, ""},
        {"depth 999 km below the null", 0.0, 0.0, -1998.0, 0.0, 20.0, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HandDb h;
        add_origin(h, 1, 1, T0, T0, c.lat, c.lon, c.depth);
        add_site(h, "STA", c.slat, c.slon);
        add_detection(h, "STA", T0 + 300, "D");
        if (c.slat_text) {
            std::string site = read_file(h.db + ".site");
            ASSERT_EQ(site.substr(25, 9), "   0.0000");
            write_file(h.db + ".site", site.replace(25, 9, c.slat_text));
        }
        XVServer &xv = h.server();
        XVOrigin o;
        ASSERT_EQ(xv.refreshOrigin(0, &o), 0);
        xv.vars.untimed.clear();
        xv.vars.unknown.clear();
        EXPECT_EQ(xv.refreshDetections(&o, 1), 0) << take_queue();
        ASSERT_EQ(o.detections.size(), 1u);
        if (*c.mended) {
            ASSERT_EQ(xv.vars.unknown.size(), 1u);
            EXPECT_EQ(xv.vars.unknown[0].table, &xv.vars.site_table);
            EXPECT_EQ(xv.vars.unknown[0].row, 0);
            EXPECT_EQ(xv.vars.unknown[0].orid, 1);
            EXPECT_EQ(xv.vars.unknown[0].fields, c.mended);
            // Held as read: the null where the place was refused.
            EXPECT_EQ(std::string(o.detections[0].record_site).substr(c.mended[1] == 'a' ? 25 : 35, 9),
                      "-999.0000");
        } else {
            EXPECT_TRUE(xv.vars.unknown.empty());
        }
        if (c.timed) {
            EXPECT_NEAR(o.detections[0].delta, 20.0, 1e-9);
            EXPECT_NE(o.detections[0].presidual, -999.0);
            EXPECT_LT(std::fabs(o.detections[0].presidual), 1000.0);
            continue;
        }
        EXPECT_EQ(o.detections[0].presidual, -999.0);
        EXPECT_EQ(o.detections[0].sresidual, -999.0);
        EXPECT_EQ(o.detections[0].delta, c.depth == -999.0 ? 20.0 : -999.0) << "no distance from or to no place";
        ASSERT_EQ(xv.vars.untimed.size(), 1u);
        EXPECT_EQ(xv.vars.untimed[0].residuals, 2);
        EXPECT_EQ(xv.vars.untimed[0].why, c.why);
        take_queue();
    }

    // A site past the pole, read by every reader of site rows (an
    // association's, a window's detection, an origin's detections): each
    // keeps what it read, and the row is said once, however often read.
    HandDb h;
    add_origin(h, 1, 1, T0, T0, 0.0, 0.0, 10.0);
    add_site(h, "STA", 91.0, 20.0);
    add_detection(h, "STA", T0 + 300, "D");
    db_add_values(h.table("arrival"), NULL, "sta", "STA", "time", T0 + 300, "arid", 5L, "chan", "BHZ", ROW_END);
    db_add_values(h.table("assoc"), NULL, "arid", 5L, "orid", 1L, "sta", "STA", ROW_END);
    XVServer &xv = h.server();
    XVOrigin o;
    ASSERT_EQ(xv.refreshOrigin(0, &o), 0);
    XVEvent e;
    e.origins.push_back(o);
    EXPECT_EQ(xv.refreshAssociations(&e, 1), 0) << take_queue();
    ASSERT_EQ(e.origins[0].associations.size(), 1u);
    EXPECT_EQ(e.origins[0].associations[0].recno_site, 0);
    EXPECT_EQ(std::string(e.origins[0].associations[0].record_site).substr(25, 9), "-999.0000");
    ASSERT_EQ(e.origins[0].detections.size(), 1u);
    EXPECT_EQ(e.origins[0].detections[0].delta, -999.0);
    Table<XVDetection> window;
    EXPECT_EQ(xv.refreshDetections(T0, T0 + 600, &window), 0) << take_queue();
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(std::string(window[0].record_site).substr(25, 9), "-999.0000");
    EXPECT_EQ(take_queue(), "");
    ReportCapture said;
    xv.sayUnknownValues("who");
    xv.sayUnknownValues("who");
    const std::string text = said.take();
    auto occurrences = [](const std::string &in, const std::string &what) {
        size_t n = 0;
        for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(occurrences(text, "who: 1 row holds a value that is no number"), 1u) << text;
    EXPECT_EQ(occurrences(text, "The first: row 0 of table site (origin 1), field lat.\n"), 1u) << text;
    EXPECT_EQ(occurrences(text, "who:"), 1u) << text;
}

TEST(XVReaders, RealCatalogueRows)
{
    std::string db = std::string(QV_SHARED_DATA) + "/css/events/sample_css";
    if (!std::filesystem::exists(db + ".event")) GTEST_SKIP() << "no shared data at " << db;
    take_queue();
    XVServer xv(db, 0, -1, -1);
    EXPECT_EQ(take_queue(), "");
    Table<XVEvent> events;
    ASSERT_EQ(read_all_events(xv, events, true), 0);
    ASSERT_EQ(events.size(), 11u);
    for (auto &e : events) {
        ASSERT_EQ(e.origins.size(), 1u) << e.evid;
        XVOrigin &o = e.origins[0];
        EXPECT_EQ(o.orid, e.prefor);
        EXPECT_EQ(o.preferred, 1);
        EXPECT_EQ(o.recno_origerr, o.recno_origin) << "one error row per origin";
        EXPECT_TRUE(o.associations.empty());
        EXPECT_EQ(o.lddate_origin, -9999999999.999) << "load dates are null";
        EXPECT_GE(e.pref_magnitude_origin, 0);
    }
    // Every origin's mb, ms or ml is named by its own netmag row (mbid,
    // msid, mlid equal to the row's magid), so nothing is made up, and each
    // event takes its one network magnitude, the type as written.
    struct {
        const char *magtype;
        double magnitude;
    } want[] = {{"MW", 5.1}, {"MW", 5.7}, {"MB", 5.1}, {"ML", 5.0}, {"MB", 5.1}, {"MS", 5.1},
                {"MW", 5.4}, {"ML", 5.0}, {"ML", 5.0}, {"ML", 5.0}, {"ML", 5.1}};
    for (size_t i = 0; i < events.size(); i++) {
        XVOrigin &o = events[i].origins[0];
        ASSERT_EQ(o.magnitudes.size(), 1u) << events[i].evid;
        EXPECT_NE(o.magnitudes[0].recno_netmag, DB_SCRATCH_RECORD);
        EXPECT_STREQ(events[i].magtype, want[i].magtype) << events[i].evid;
        EXPECT_EQ(events[i].magnitude, want[i].magnitude) << events[i].evid;
        EXPECT_EQ(events[i].pref_magnitude_origin, 0);
    }
}

}  // namespace

namespace {

TEST(CatalogGenerator, DeterministicWithTheAdvertisedCounts)
{
    XVTempDir dir;
    CatalogGenOptions o;
    o.events = 100;
    CatalogGenCounts c1, c2;
    std::string error;
    ASSERT_EQ(catalog_generate(dir.file("a"), o, &c1, &error), 0) << error;
    ASSERT_EQ(catalog_generate(dir.file("b"), o, &c2, &error), 0) << error;
    EXPECT_EQ(c1.events, 100);
    EXPECT_EQ(c1.origins, 150);
    EXPECT_EQ(c1.netmags, 450);
    EXPECT_EQ(c1.mts, 15);
    EXPECT_EQ(c1.assocs, 1500);
    EXPECT_EQ(c1.arrivals, 1500);
    EXPECT_EQ(c1.sites, 2000);
    EXPECT_EQ(c1.detections, 1500);
    for (const char *t : {"event", "origin", "origerr", "netmag", "mt", "assoc", "arrival", "site",
                          "detection"})
        EXPECT_EQ(read_file(dir.file("a.") + t), read_file(dir.file("b.") + t)) << t;
    o.seed = 2;
    ASSERT_EQ(catalog_generate(dir.file("c"), o, &c2, &error), 0);
    EXPECT_NE(read_file(dir.file("a.origin")), read_file(dir.file("c.origin")));
    EXPECT_EQ(catalog_generate(dir.file("no/such/dir/x"), o, &c2, &error), -1);
    EXPECT_NE(error.find("cannot write"), std::string::npos);

    // Every row has its table's width, so the database reads it whole.
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("a").c_str(), "r", &db), 0);
    for (const char *t : {"event", "origin", "netmag", "mt", "assoc", "arrival", "site", "detection"}) {
        DbCursor tc = db_locate(db, NULL, t, NULL, NULL);
        long size = 0;
        db_get_property(tc, DB_PROP_RECORD_SIZE, &size);
        std::string rows = read_file(dir.file("a.") + t);
        EXPECT_EQ(rows.find('\n'), (size_t)size - 1) << t;
        EXPECT_EQ(rows.size() % (size_t)size, 0u) << t;
    }
    db_close(db);
}

}  // namespace

// Values and rows: real rows as they are written, nulls, texts without
// padding, scratch records, writing through, and rows that other processes
// add or remove.
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <functional>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

DbCursor open_shared(const std::string &rel, const char *mode = "r")
{
    DbCursor db;
    if (db_open((shared_data() + "/" + rel).c_str(), mode, &db) != 0) db_invalid_cursor(&db);
    return db;
}

long count(DbCursor db, const char *table)
{
    long n = -1;
    DbCursor t = db_locate(db, nullptr, table, nullptr, nullptr);
    if (db_get_property(t, DB_PROP_RECORD_COUNT, &n) != 0) return -1;
    return n;
}

} // namespace

TEST(TabdbValues, RealCatalogueRows)
{
    REQUIRE_SHARED("css/events/sample_css.origin");
    DbCursor db = open_shared("css/events/sample_css");
    ASSERT_NE(db.database, DB_INVALID) << take_queue();
    EXPECT_EQ(count(db, "event"), 11);
    EXPECT_EQ(count(db, "origin"), 11);
    EXPECT_EQ(count(db, "origerr"), 11);
    EXPECT_EQ(count(db, "netmag"), 11);
    EXPECT_EQ(count(db, "arrival"), 0); // no file: an empty table

    DbCursor o = db_locate(db, nullptr, "origin", nullptr, "0");
    double lat, lon, depth, time, mb, ms, lddate;
    long orid, evid, jdate, nass, ndef, mbid;
    char etype[8], dtype[2], algorithm[16], auth[16];
    ASSERT_EQ(db_get_values(o, nullptr, "lat", &lat, "lon", &lon, "depth", &depth, "time", &time, "orid", &orid, "evid",
                            &evid, "jdate", &jdate, "nass", &nass, "ndef", &ndef, "etype", etype, "dtype", dtype, "mb",
                            &mb, "mbid", &mbid, "ms", &ms, "algorithm", algorithm, "auth", auth, "lddate", &lddate,
                            nullptr),
              0)
        << take_queue();
    EXPECT_DOUBLE_EQ(lat, -20.027);
    EXPECT_DOUBLE_EQ(lon, 112.839);
    EXPECT_DOUBLE_EQ(depth, 19.5);
    EXPECT_DOUBLE_EQ(time, 971292436.69);
    EXPECT_EQ(orid, 1);
    EXPECT_EQ(evid, 1);
    EXPECT_EQ(jdate, 2000285);
    EXPECT_EQ(nass, -1);
    EXPECT_EQ(ndef, 105);
    EXPECT_STREQ(etype, "l____eq");
    EXPECT_STREQ(dtype, "f");
    EXPECT_DOUBLE_EQ(mb, -999.0);
    EXPECT_DOUBLE_EQ(ms, 5.1);
    EXPECT_EQ(mbid, -1);
    EXPECT_STREQ(algorithm, "GGCat");
    EXPECT_STREQ(auth, "EHB");
    EXPECT_DOUBLE_EQ(lddate, -9999999999.999); // written "-": the null load date

    // Texts keep their inner blanks and lose their padding.
    DbCursor e = db_locate(db, nullptr, "event", nullptr, "2");
    char evname[16];
    ASSERT_EQ(db_get_values(e, nullptr, "evname", evname, nullptr), 0);
    EXPECT_STREQ(evname, "Tennant Creek,");
    // Real values that look like nulls are values.
    DbCursor m = db_locate(db, nullptr, "netmag", nullptr, "0");
    double unc, mag;
    char magtype[8];
    ASSERT_EQ(db_get_values(m, nullptr, "uncertainty", &unc, "magnitude", &mag, "magtype", magtype, nullptr), 0);
    EXPECT_DOUBLE_EQ(unc, -990.0);
    EXPECT_DOUBLE_EQ(mag, 5.1);
    EXPECT_STREQ(magtype, "MW");

    // The row text is the record as stored.
    std::string file = read_file(shared_data() + "/css/events/sample_css.origin");
    char row[300];
    ASSERT_EQ(db_get_record(o, row, sizeof row), 0);
    EXPECT_EQ(std::string(row) + "\n", file.substr(0, 238));
    db_close(db);
}

// Numbers written left-justified, short, with a date as load date: a real
// lenient wfdisc reads as the values it means.
TEST(TabdbValues, LenientWfdiscRows)
{
    REQUIRE_SHARED("css/waveforms/test_css.wfdisc");
    DbCursor db = open_shared("css/waveforms/test_css");
    ASSERT_NE(db.database, DB_INVALID) << take_queue();
    DbCursor w = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    const long foffs[] = {0, 19200, 38400, 0, 19200, 38400};
    const char *chans[] = {"HHZ", "HHE", "HHN", "HHZ", "HHE", "HHN"};
    for (w.record = 0; w.record < 6; w.record++) {
        char sta[8], chan[16], datatype[4], dir[80], dfile[40], segtype[4];
        double time, endtime, samprate, calib, calper, lddate;
        long nsamp, foff, jdate, wfid;
        ASSERT_EQ(db_get_values(w, nullptr, "sta", sta, "chan", chan, "time", &time, "wfid", &wfid, "jdate", &jdate,
                                "endtime", &endtime, "nsamp", &nsamp, "samprate", &samprate, "calib", &calib, "calper",
                                &calper, "segtype", segtype, "datatype", datatype, "dir", dir, "dfile", dfile, "foff",
                                &foff, "lddate", &lddate, nullptr),
                  0)
            << take_queue();
        EXPECT_STREQ(sta, w.record < 3 ? "TESTbe" : "TESTle");
        EXPECT_STREQ(chan, chans[w.record]);
        EXPECT_DOUBLE_EQ(time, 1296474900.0);
        EXPECT_DOUBLE_EQ(endtime, 1296474959.988);
        EXPECT_EQ(wfid, 1);
        EXPECT_EQ(jdate, 2011031);
        EXPECT_EQ(nsamp, 4800);
        EXPECT_DOUBLE_EQ(samprate, 80.0);
        EXPECT_DOUBLE_EQ(calib, 1.0);
        EXPECT_DOUBLE_EQ(calper, 1.0);
        EXPECT_STREQ(segtype, "-");
        EXPECT_STREQ(datatype, w.record < 3 ? "s4" : "i4");
        EXPECT_STREQ(dir, "./");
        EXPECT_STREQ(dfile, w.record < 3 ? "201101311155.10.be.w" : "201101311155.10.le.w");
        EXPECT_EQ(foff, foffs[w.record]);
        EXPECT_DOUBLE_EQ(lddate, 1296432000.0); // 2011/01/31
    }
    // The sample files are found beside the table.
    w.record = 0;
    char path[512];
    EXPECT_EQ(db_external_file(w, nullptr, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), shared_data() + "/css/waveforms/201101311155.10.be.w");
    db_close(db);
}

TEST(TabdbValues, StationRows)
{
    REQUIRE_SHARED("css/waveforms/default.site");
    DbCursor db = open_shared("css/waveforms/default");
    ASSERT_NE(db.database, DB_INVALID) << take_queue();
    EXPECT_EQ(count(db, "site"), 5);
    EXPECT_EQ(count(db, "sitechan"), 30);
    DbCursor s = db_locate(db, nullptr, "site", nullptr, "2");
    char sta[8], staname[64];
    long ondate, offdate;
    double lat, elev, lddate;
    ASSERT_EQ(db_get_values(s, nullptr, "sta", sta, "ondate", &ondate, "offdate", &offdate, "lat", &lat, "elev", &elev,
                            "staname", staname, "lddate", &lddate, nullptr),
              0)
        << take_queue();
    EXPECT_STREQ(sta, "RJOB");
    EXPECT_EQ(ondate, 2001135);
    EXPECT_EQ(offdate, 2006346);
    EXPECT_DOUBLE_EQ(lat, 47.7372);
    EXPECT_DOUBLE_EQ(elev, 0.86);
    EXPECT_STREQ(staname, "Jochberg, Bavaria, BW-Net");
    EXPECT_DOUBLE_EQ(lddate, 1393844826.0); // 2014-03-03T110706
    // SEED names from the affiliation table.
    char net[64], fsta[64], fchan[64], loc[64];
    EXPECT_EQ(db_seed_network(db, "RJOB", net, sizeof net, fsta, sizeof fsta), 0);
    EXPECT_STREQ(net, "BW");
    EXPECT_STREQ(fsta, "RJOB");
    EXPECT_EQ(db_seed_network(db, "NONE", net, sizeof net, fsta, sizeof fsta), 1);
    EXPECT_STREQ(net, "");
    EXPECT_STREQ(fsta, "NONE");
    EXPECT_EQ(db_seed_location(db, "RJOB", "BHZ_00", fchan, sizeof fchan, loc, sizeof loc), 0);
    EXPECT_STREQ(fchan, "BHZ");
    EXPECT_STREQ(loc, "00");
    EXPECT_EQ(db_seed_location(db, "RJOB", "HHZ", fchan, sizeof fchan, loc, sizeof loc), 1);
    EXPECT_STREQ(fchan, "HHZ");
    EXPECT_STREQ(loc, "");
    db_close(db);
}

// A malformed row gives a clear error; no read ever returns a value taken
// from the wrong place.
// An affiliation table that cannot be read is no table without stations:
// the question fails, saying why, and the next one reads the table again.
// A database without the table has no station in a network.
TEST(TabdbValues, StationNetworksOfAnAffiliationTableThatCannotBeReadAreReadAtTheNextQuestion)
{
    TempDir dir;
    const std::string file = dir.file("db.affiliation");
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    char net[16], sta[16];
    EXPECT_EQ(db_seed_network(db, "RJOB", net, sizeof net, sta, sizeof sta), DB_INVALID);
    EXPECT_NE(take_queue().find("affiliation"), std::string::npos);
    ASSERT_EQ(rmdir(file.c_str()), 0);
    write_file(file, css_row("affiliation", {{"net", "BW"}, {"sta", "RJOB"}}) + "\n");
    EXPECT_EQ(db_seed_network(db, "RJOB", net, sizeof net, sta, sizeof sta), 0) << take_queue();
    EXPECT_STREQ(net, "BW");
    db_close(db);

    write_file(dir.file("none.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
    DbCursor none;
    ASSERT_EQ(db_open(dir.file("none").c_str(), "r", &none), 0) << take_queue();
    EXPECT_EQ(db_seed_network(none, "RJOB", net, sizeof net, sta, sizeof sta), 1) << take_queue();
    db_close(none);
}

TEST(TabdbValues, MalformedRows)
{
    TempDir dir;
    std::string good0 = css_row("origin", {{"orid", "1"}, {"lat", "10.5"}, {"auth", "A"}});
    std::string good2 = css_row("origin", {{"orid", "3"}, {"lat", "30.5"}, {"auth", "C"}});
    std::string bad_number = good0;
    memcpy(&bad_number[0], "  12x.5  ", 9); // lat
    std::string short_row = good0.substr(0, 100);
    write_file(dir.file("db.origin"), good0 + "\n" + bad_number + "\n" + good2 + "\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0);
    DbCursor o = db_locate(db, nullptr, "origin", nullptr, "1");
    double lat = 0;
    long orid = 0;
    take_queue();
    EXPECT_EQ(db_get_values(o, nullptr, "lat", &lat, nullptr), DB_INVALID);
    std::string msg = take_queue();
    EXPECT_NE(msg.find("table origin, row 1, field lat: '12x.5' is not a number"), std::string::npos) << msg;
    // The neighbouring field of the same row is fine.
    EXPECT_EQ(db_get_values(o, nullptr, "orid", &orid, nullptr), 0);
    EXPECT_EQ(orid, 1);
    db_close(db);

    // A short line: its row and the rows after it (which no longer sit on
    // record boundaries) are reported, the rows before it read normally.
    write_file(dir.file("db.origin"), good0 + "\n" + short_row + "\n" + good2 + "\n" + good2 + "\n");
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0);
    o = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long n = 0;
    ASSERT_EQ(db_get_property(o, DB_PROP_RECORD_COUNT, &n), 0);
    for (o.record = 0; o.record < n; o.record++) {
        orid = -5;
        int r = db_get_values(o, nullptr, "orid", &orid, "lat", &lat, nullptr);
        std::string m = take_queue();
        if (o.record == 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(orid, 1);
        } else if (r == 0) {
            EXPECT_TRUE(orid == 3 && lat == 30.5) << "row " << o.record << " read as orid " << orid;
        } else {
            EXPECT_NE(m.find("is malformed"), std::string::npos) << m;
        }
    }
    o.record = 1;
    char text[300];
    EXPECT_EQ(db_get_record(o, text, sizeof text), DB_INVALID);
    EXPECT_NE(take_queue().find("row 1 of table origin is malformed"), std::string::npos);
    db_close(db);

    // A last row without its newline is a row.
    write_file(dir.file("db.origin"), good0 + "\n" + good2);
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0);
    o = db_locate(db, nullptr, "origin", nullptr, "1");
    ASSERT_EQ(db_get_property(o, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(db_get_values(o, nullptr, "orid", &orid, nullptr), 0) << take_queue();
    EXPECT_EQ(orid, 3);
    db_close(db);
}

TEST(TabdbValues, ScratchRecords)
{
    DbCursor db = db_temporary("css3.0");
    DbCursor s = db_locate(db, nullptr, "origin", DB_ALL_NAME, DB_SCRATCH_NAME);
    double lat;
    long orid;
    char auth[16];
    // A new scratch record holds the null values.
    ASSERT_EQ(db_get_values(s, nullptr, "lat", &lat, "orid", &orid, nullptr), 0);
    EXPECT_EQ(lat, -999.0);
    EXPECT_EQ(orid, -1);
    ASSERT_EQ(db_put_values(s, nullptr, "lat", 12.25, "orid", 42L, "auth", "me", nullptr), 0) << take_queue();
    ASSERT_EQ(db_get_values(s, nullptr, "lat", &lat, "orid", &orid, "auth", auth, nullptr), 0);
    EXPECT_EQ(lat, 12.25);
    EXPECT_EQ(orid, 42);
    EXPECT_STREQ(auth, "me");

    // A whole row text, and the copy of a row into the scratch record.
    std::string row = css_row("origin", {{"orid", "9"}, {"lat", "-1.5"}});
    ASSERT_EQ(db_put_record(s, row.c_str()), 0);
    ASSERT_EQ(db_get_values(s, nullptr, "orid", &orid, "lat", &lat, nullptr), 0);
    EXPECT_EQ(orid, 9);
    EXPECT_EQ(lat, -1.5);
    EXPECT_EQ(db_put_record(s, "too short"), DB_INVALID);
    EXPECT_NE(take_queue().find("a row text of 9 characters for table origin"), std::string::npos);
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    t.record = db_add_record(t, css_row("origin", {{"orid", "77"}}).c_str());
    ASSERT_EQ(t.record, 0) << take_queue();
    ASSERT_EQ(db_get_record(t, nullptr, 0), 0);
    ASSERT_EQ(db_get_values(s, nullptr, "orid", &orid, nullptr), 0);
    EXPECT_EQ(orid, 77);
    // The null record cannot be written.
    DbCursor n = db_locate(db, nullptr, "origin", nullptr, DB_NULL_NAME);
    EXPECT_EQ(db_put_values(n, nullptr, "orid", 1L, nullptr), DB_INVALID);
    EXPECT_EQ(db_get_values(s, const_cast<char *>("orid"), &orid, nullptr), DB_INVALID); // forgotten NULL
    EXPECT_NE(take_queue().find("the second argument must be NULL"), std::string::npos);
    db_close(db);
}

// How values are fitted into their fixed-width fields.
TEST(TabdbValues, WritingIntoFields)
{
    DbCursor db = db_temporary("css3.0");
    DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    char row[300];
    auto field = [&](const char *name) {
        DbCursor f = db_locate(s, nullptr, nullptr, name, DB_SCRATCH_NAME);
        char text[64];
        EXPECT_EQ(db_get_record(f, text, sizeof text), 0);
        return std::string(text);
    };
    // mb is 7.2: a wider value loses decimals, not digits.
    ASSERT_EQ(db_put_values(s, nullptr, "mb", 4.567, nullptr), 0);
    EXPECT_EQ(field("mb"), "   4.57");
    ASSERT_EQ(db_put_values(s, nullptr, "mb", 12345.678, nullptr), 0);
    EXPECT_EQ(field("mb"), "12345.7");
    EXPECT_EQ(db_put_values(s, nullptr, "mb", 123456789.0, nullptr), DB_INVALID);
    EXPECT_NE(take_queue().find("does not fit its 7 characters"), std::string::npos);
    EXPECT_EQ(field("mb"), "12345.7"); // unchanged
    // An integer that does not fit fails, and leaves the other fields of
    // the same call unwritten.
    EXPECT_EQ(db_put_values(s, nullptr, "lat", 1.0, "nass", 123456L, nullptr), DB_INVALID);
    EXPECT_EQ(field("lat"), "-999.0000");
    take_queue();
    // Texts are cut to the field; line breaks are refused; an empty text is
    // the null value.
    ASSERT_EQ(db_put_values(s, nullptr, "auth", "a very long author name", nullptr), 0);
    EXPECT_EQ(field("auth"), "a very long aut");
    EXPECT_EQ(db_put_values(s, nullptr, "auth", "two\nlines", nullptr), DB_INVALID);
    EXPECT_NE(take_queue().find("holds a line break"), std::string::npos);
    ASSERT_EQ(db_put_values(s, nullptr, "auth", "", "etype", static_cast<const char *>(nullptr), nullptr), 0);
    EXPECT_EQ(field("auth"), "-              ");
    EXPECT_EQ(field("etype"), "-      ");
    ASSERT_EQ(db_put_values(s, nullptr, "time", 1296474900.123456, nullptr), 0);
    EXPECT_EQ(field("time"), " 1296474900.12346");
    ASSERT_EQ(db_get_record(s, row, sizeof row), 0);
    EXPECT_EQ(strlen(row), 237u);
    db_close(db);
}

TEST(TabdbValues, WritingThroughToFiles)
{
    TempDir dir;
    std::string r0 = css_row("event", {{"evid", "1"}, {"auth", "first"}});
    write_file(dir.file("db.event"), r0 + "\n");
    DbCursor ro, rw;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &ro), 0);
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &rw), 0);
    DbCursor e = db_locate(ro, nullptr, "event", nullptr, "0");
    EXPECT_EQ(db_put_values(e, nullptr, "auth", "x", nullptr), DB_INVALID);
    EXPECT_NE(take_queue().find("is open read-only"), std::string::npos);
    EXPECT_EQ(db_add_values(e, nullptr, "evid", 2L, nullptr), DB_INVALID);
    take_queue();

    // Changing a row and adding rows in "r+" writes the file.
    DbCursor w = db_locate(rw, nullptr, "event", nullptr, "0");
    ASSERT_EQ(db_put_values(w, nullptr, "auth", "changed", nullptr), 0) << take_queue();
    long rec = db_add_values(w, nullptr, "evid", 2L, "evname", "second", nullptr);
    EXPECT_EQ(rec, 1) << take_queue();
    DbCursor scratch = db_locate(rw, nullptr, "event", nullptr, DB_SCRATCH_NAME);
    ASSERT_EQ(db_put_values(scratch, nullptr, "evid", 3L, nullptr), 0);
    EXPECT_EQ(db_add_record(w, nullptr), 2);
    std::string file = read_file(dir.file("db.event"));
    ASSERT_EQ(file.size(), 3u * 77);
    EXPECT_EQ(file.substr(0, 77), css_row("event", {{"evid", "1"}, {"auth", "changed"}}) + "\n");
    EXPECT_EQ(file.substr(77, 77), css_row("event", {{"evid", "2"}, {"evname", "second"}}) + "\n");
    // The other open of the same database sees all of it.
    long n = 0, evid = 0;
    char auth[16];
    ASSERT_EQ(db_get_property(e, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(db_get_values(e, nullptr, "auth", auth, nullptr), 0);
    EXPECT_STREQ(auth, "changed");
    e.record = 2;
    ASSERT_EQ(db_get_values(e, nullptr, "evid", &evid, nullptr), 0);
    EXPECT_EQ(evid, 3);

    // A new table file is made by the first row; a file whose last row
    // lacks its newline gets one before the next row.
    DbCursor org = db_locate(rw, nullptr, "origin", nullptr, nullptr);
    EXPECT_EQ(db_add_values(org, nullptr, "orid", 5L, nullptr), 0);
    EXPECT_EQ(read_file(dir.file("db.origin")).size(), 238u);
    write_file(dir.file("db.event"), r0);
    EXPECT_EQ(db_add_values(w, nullptr, "evid", 4L, nullptr), 1);
    EXPECT_EQ(read_file(dir.file("db.event")), r0 + "\n" + css_row("event", {{"evid", "4"}}) + "\n");
    // The start of a row without its line end (an add a power cut tore)
    // is cut back and the row takes its place; a partial row that holds a
    // zero byte inside its text is no torn add and is not built upon.
    const std::string two = read_file(dir.file("db.event"));
    append_file(dir.file("db.event"), "garbage");
    age_file(dir.file("db.event"));
    EXPECT_EQ(db_add_values(w, nullptr, "evid", 5L, nullptr), 2) << take_queue();
    EXPECT_EQ(read_file(dir.file("db.event")), two + css_row("event", {{"evid", "5"}}) + "\n");
    append_file(dir.file("db.event"), std::string("garb\0age", 8));
    age_file(dir.file("db.event"));
    EXPECT_EQ(db_add_values(w, nullptr, "evid", 6L, nullptr), DB_INVALID);
    EXPECT_NE(take_queue().find("ends in a partial row"), std::string::npos);
    db_close(ro);
    db_close(rw);
}

// Counts follow the file at every count: rows that another process
// appended, removed or replaced.
TEST(TabdbValues, CountsFollowOtherWriters)
{
    TempDir dir;
    auto row = [](long id) { return css_row("arrival", {{"arid", std::to_string(id)}, {"sta", "S" + std::to_string(id)}}) + "\n"; };
    write_file(dir.file("db.arrival"), row(1) + row(2));
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0);
    DbCursor a = db_locate(db, nullptr, "arrival", nullptr, "1");
    long n = 0, arid = 0;
    char sta[8];
    ASSERT_EQ(db_get_values(a, nullptr, "arid", &arid, nullptr), 0); // loads the table
    EXPECT_EQ(arid, 2);
    append_file(dir.file("db.arrival"), row(3));
    ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 3);
    a.record = 2;
    ASSERT_EQ(db_get_values(a, nullptr, "arid", &arid, "sta", sta, nullptr), 0) << take_queue();
    EXPECT_EQ(arid, 3);
    EXPECT_STREQ(sta, "S3");
    // A row appended and read at once, without counting first.
    append_file(dir.file("db.arrival"), row(4));
    a.record = 3;
    ASSERT_EQ(db_get_values(a, nullptr, "arid", &arid, nullptr), 0) << take_queue();
    EXPECT_EQ(arid, 4);
    // A half-written row is not counted until it is complete.
    std::string r5 = row(5);
    append_file(dir.file("db.arrival"), r5.substr(0, 50));
    ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 4);
    append_file(dir.file("db.arrival"), r5.substr(50));
    ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 5);
    // Rows removed.
    write_file(dir.file("db.arrival"), row(7));
    ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 1);
    a.record = 0;
    ASSERT_EQ(db_get_values(a, nullptr, "arid", &arid, nullptr), 0);
    EXPECT_EQ(arid, 7);
    a.record = 3;
    EXPECT_EQ(db_get_values(a, nullptr, "arid", &arid, nullptr), DB_INVALID);
    EXPECT_NE(take_queue().find("row 3 of table arrival does not exist (1 rows)"), std::string::npos);
    // The file replaced by another one with as many rows.
    std::string other = dir.file("new");
    write_file(other, row(8));
    ASSERT_EQ(rename(other.c_str(), dir.file("db.arrival").c_str()), 0);
    a.record = 0;
    ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &n), 0);
    ASSERT_EQ(db_get_values(a, nullptr, "arid", &arid, nullptr), 0);
    EXPECT_EQ(arid, 8);
    // And removed altogether: an empty table.
    unlink(dir.file("db.arrival").c_str());
    ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 0);
    db_close(db);
}

// A count of a table whose rows were never read follows its file whatever
// the last count found: a file made where there was none, rows appended,
// the file replaced by a longer one, the file removed. The count before
// each change is made just before it, so that no tick of a clock has
// passed between them.
TEST(TabdbValues, CountsOfATableNeverReadFollowTheFile)
{
    TempDir dir;
    auto row = [](long id) { return css_row("arrival", {{"arid", std::to_string(id)}, {"sta", "S" + std::to_string(id)}}) + "\n"; };
    const std::string file = dir.file("db.arrival");
    // Another table's file makes the database; arrival has none yet.
    write_file(dir.file("db.origin"), css_row("origin", {{"orid", "1"}}) + "\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    const DbCursor a = db_locate(db, nullptr, "arrival", nullptr, nullptr);
    struct Step {
        const char *change;
        std::function<void()> make;
        long want;
    } steps[] = {
        {"none yet", [] {}, 0},
        {"a file made", [&] { write_file(file, row(1) + row(2)); }, 2},
        {"rows appended", [&] { append_file(file, row(3)); }, 3},
        {"replaced by a longer file", [&] {
             write_file(file + ".new", row(4) + row(5) + row(6) + row(7));
             ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
         }, 4},
        {"removed", [&] { ASSERT_EQ(unlink(file.c_str()), 0); }, 0},
        {"made again", [&] { write_file(file, row(8)); }, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.change);
        s.make();
        long n = -1;
        ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
        EXPECT_EQ(n, s.want);
        // Counted again at once: the same.
        ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &n), 0) << take_queue();
        EXPECT_EQ(n, s.want);
    }
    db_close(db);
}

// A table file replaced by a new one while the old file lives on under
// another name: an editor's backup, or a snapshot by hard link before the
// table is written anew through another file. Counts and rows follow the
// path, not the old file.
TEST(TabdbValues, ReplacedFileWhileTheOldOneKeepsAName)
{
    auto row = [](long id) { return css_row("arrival", {{"arid", std::to_string(id)}}) + "\n"; };
    struct Case {
        const char *name;
        bool hard_link; // else renamed aside
        long rows;      // of the new file
    };
    const Case cases[] = {{"renamed aside, as many rows", false, 2},
                          {"renamed aside, more rows", false, 3},
                          {"hard-linked snapshot, as many rows", true, 2},
                          {"hard-linked snapshot, fewer rows", true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string table = dir.file("db.arrival"), kept = dir.file("kept.arrival");
        write_file(table, row(1) + row(2));
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0);
        DbCursor a = db_locate(db, nullptr, "arrival", nullptr, "0");
        long n = 0, arid = 0;
        ASSERT_EQ(db_get_values(a, nullptr, "arid", &arid, nullptr), 0);
        EXPECT_EQ(arid, 1);
        if (c.hard_link) {
            ASSERT_EQ(link(table.c_str(), kept.c_str()), 0);
            std::string fresh;
            for (long i = 0; i < c.rows; i++) fresh += row(10 + i);
            write_file(dir.file("tmp"), fresh);
            ASSERT_EQ(rename(dir.file("tmp").c_str(), table.c_str()), 0);
        } else {
            ASSERT_EQ(rename(table.c_str(), kept.c_str()), 0);
            std::string fresh;
            for (long i = 0; i < c.rows; i++) fresh += row(10 + i);
            write_file(table, fresh);
        }
        ASSERT_EQ(db_get_property(a, DB_PROP_RECORD_COUNT, &n), 0);
        EXPECT_EQ(n, c.rows);
        for (long r = 0; r < c.rows; r++) {
            a.record = r;
            ASSERT_EQ(db_get_values(a, nullptr, "arid", &arid, nullptr), 0) << take_queue();
            EXPECT_EQ(arid, 10 + r);
        }
        db_close(db);
    }
}

TEST(TabdbValues, MemoryTablesMarkAndCompact)
{
    DbCursor db = db_temporary("css3.0");
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    for (long i = 0; i < 5; i++) ASSERT_EQ(db_add_values(t, nullptr, "orid", i, nullptr), i);
    t.record = 1;
    ASSERT_EQ(db_mark_record(t), 0);
    t.record = 3;
    ASSERT_EQ(db_mark_record(t), 0);
    ASSERT_EQ(db_compact(t), 0);
    long n = 0, orid;
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0);
    ASSERT_EQ(n, 3);
    const long expect[] = {0, 2, 4};
    for (t.record = 0; t.record < 3; t.record++) {
        ASSERT_EQ(db_get_values(t, nullptr, "orid", &orid, nullptr), 0);
        EXPECT_EQ(orid, expect[t.record]);
    }
    db_close(db);
}

// Address fields belong to tables that live in memory: a file cannot hand
// the library an address.
TEST(TabdbValues, AddressesAreNotReadFromFiles)
{
    TempDir dir;
    write_file(dir.file("mem.schema"), "schema mem\ntable trace\nfield sta string 6 -\nfield data address 18 0\nend\n");
    write_file(dir.file("db"), "schema mem\n");
    write_file(dir.file("db.trace"), std::string("STA   ") + " " + "  0x7fffdeadbeef00" + "\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r+", &db), 0) << take_queue();
    DbCursor t = db_locate(db, nullptr, "trace", nullptr, "0");
    void *data = nullptr;
    EXPECT_EQ(db_get_values(t, nullptr, "data", &data, nullptr), DB_INVALID);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(take_queue().find("holds an address, which only tables in memory keep"), std::string::npos);
    int x = 0;
    EXPECT_EQ(db_put_values(t, nullptr, "data", static_cast<void *>(&x), nullptr), DB_INVALID);
    take_queue();
    db_close(db);
}

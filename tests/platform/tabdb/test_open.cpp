// The schema, opening databases, cursors and properties.
#include <cstring>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

long record_size(DbCursor db, const char *table)
{
    DbCursor t = db_locate(db, nullptr, table, nullptr, nullptr);
    long n = -1;
    if (t.table == DB_INVALID || db_get_property(t, DB_PROP_343, &n) != 0) return -1;
    return n;
}

} // namespace

// Record lengths of the public CSS 3.0 layout (the last character of each
// record), and the tables of our own, which must fit the row buffers of the
// event cache (given with their NUL).
TEST(TabdbSchema, RecordLengthsFollowTheLayout)
{
    DbCursor db = db_temporary("css3.0");
    ASSERT_NE(db.database, DB_INVALID) << take_queue();
    const struct {
        const char *table;
        long end;
    } css[] = {{"wfdisc", 283},  {"arrival", 223},    {"origin", 237},  {"assoc", 152},   {"event", 76},
               {"netmag", 110},  {"stamag", 117},     {"origerr", 257}, {"site", 155},    {"sitechan", 140},
               {"sensor", 139},  {"instrument", 239}, {"lastid", 42},   {"remark", 116},  {"affiliation", 33},
               {"network", 137}, {"stassoc", 187}};
    for (auto &t : css) EXPECT_EQ(record_size(db, t.table), t.end + 1) << t.table;
    const struct {
        const char *table;
        long buffer;
    } cache[] = {{"event", 154}, {"origin", 288}, {"origerr", 268}, {"netmag", 144}, {"mt", 564},
                 {"assoc", 190}, {"arrival", 274}, {"site", 202},   {"detection", 204}};
    for (auto &t : cache) {
        long n = record_size(db, t.table);
        EXPECT_GT(n, 1) << t.table;
        EXPECT_LT(n - 1, t.buffer) << t.table; // the row text without its newline, and a NUL
    }
    for (const char *t : {"wfmeas", "calibration", "gregion", "sregion", "wftag"}) EXPECT_GT(record_size(db, t), 1) << t;
    db_close(db);
}

TEST(TabdbSchema, NullRecordHoldsTheNullValues)
{
    DbCursor db = db_temporary("css3.0");
    DbCursor n = db_locate(db, nullptr, "origin", DB_ALL_NAME, DB_NULL_NAME);
    ASSERT_EQ(n.record, DB_NULL_RECORD);
    char row[512];
    ASSERT_EQ(db_get_record(n, row, sizeof row), 0);
    EXPECT_EQ(strlen(row), 237u);
    double lat, lddate, mb;
    long orid, jdate;
    char etype[16], auth[16];
    ASSERT_EQ(db_get_values(n, nullptr, "lat", &lat, "orid", &orid, "jdate", &jdate, "etype", etype, "mb", &mb, "auth",
                            auth, "lddate", &lddate, nullptr),
              0)
        << take_queue();
    EXPECT_EQ(lat, -999.0);
    EXPECT_EQ(orid, -1);
    EXPECT_EQ(jdate, -1);
    EXPECT_STREQ(etype, "-");
    EXPECT_EQ(mb, -999.0);
    EXPECT_STREQ(auth, "-");
    EXPECT_DOUBLE_EQ(lddate, -9999999999.999);
    // Every lddate is an epoch time, 17 wide.
    DbCursor f = db_locate(db, nullptr, "event", "lddate", nullptr);
    long width = 0;
    ASSERT_EQ(db_get_property(f, DB_PROP_324, &width), 0);
    EXPECT_EQ(width, 17);
    // The two nulls that do not fit their fields in the 1990 layout.
    DbCursor a = db_locate(db, nullptr, "assoc", nullptr, DB_NULL_NAME);
    double belief, slores;
    ASSERT_EQ(db_get_values(a, nullptr, "belief", &belief, "slores", &slores, nullptr), 0);
    EXPECT_DOUBLE_EQ(belief, 9.99);
    EXPECT_DOUBLE_EQ(slores, -999.0);
    db_close(db);
}

TEST(TabdbOpen, OpeningFailsClearly)
{
    TempDir dir;
    DbCursor db;
    const struct {
        std::string path;
        const char *mode;
        const char *message;
    } cases[] = {
        {dir.file("nothing"), "r", "db_open: no database"},
        {dir.path(), "r", "is not a database"},
        {dir.file("x"), "w", "is neither"},
        {"", "r", "db_open: no database path"},
    };
    for (auto &c : cases) {
        take_queue();
        EXPECT_EQ(db_open(c.path.c_str(), c.mode, &db), DB_INVALID) << c.path;
        EXPECT_EQ(db.database, DB_INVALID);
        EXPECT_NE(take_queue().find(c.message), std::string::npos) << c.path;
    }
}

TEST(TabdbOpen, TableFilesAndDescriptor)
{
    TempDir dir;
    // A database is there as soon as one table file is; missing tables are
    // empty.
    write_file(dir.file("db.event"), css_row("event", {{"evid", "7"}}) + "\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    const char *schema = nullptr, *path = nullptr;
    ASSERT_EQ(db_get_property(db, DB_PROP_317, &schema), 0);
    EXPECT_STREQ(schema, "css3.0");
    DbCursor ev = db_locate(db, nullptr, "event", nullptr, nullptr);
    DbCursor org = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long n = -1;
    ASSERT_EQ(db_get_property(ev, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(db_get_property(org, DB_PROP_RECORD_COUNT, &n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(db_get_property(org, DB_PROP_329, &path), 0);
    EXPECT_EQ(std::string(path), dir.file("db.origin"));
    db_close(db);

    // A descriptor naming a schema kept beside the database.
    write_file(dir.file("tiny.schema"), "schema tiny\ntable thing\nfield id integer 4 -1\nfield name string 5 -\n"
                                        "primary id\nend\n");
    write_file(dir.file("own"), "# our own layout\nschema tiny\n");
    write_file(dir.file("own.thing"), "   1 one  \n   2 two  \n");
    ASSERT_EQ(db_open(dir.file("own").c_str(), "r", &db), 0) << take_queue();
    ASSERT_EQ(db_get_property(db, DB_PROP_317, &schema), 0);
    EXPECT_STREQ(schema, "tiny");
    DbCursor t = db_locate(db, nullptr, "thing", nullptr, "1");
    char name[8];
    long id;
    ASSERT_EQ(db_get_values(t, nullptr, "id", &id, "name", name, nullptr), 0) << take_queue();
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(name, "two");
    EXPECT_EQ(db_locate(db, nullptr, "origin", nullptr, nullptr).table, DB_INVALID);
    take_queue();
    db_close(db);

    // A descriptor may name a schema, not a path: nothing outside the
    // schema folders or the database's own folder is read.
    write_file(dir.file("bad"), "schema ../../etc/passwd\n");
    EXPECT_EQ(db_open(dir.file("bad").c_str(), "r", &db), DB_INVALID);
    EXPECT_NE(take_queue().find("is not a schema name"), std::string::npos);
    write_file(dir.file("unknown"), "schema nosuch\n");
    EXPECT_EQ(db_open(dir.file("unknown").c_str(), "r", &db), DB_INVALID);
    EXPECT_NE(take_queue().find("no schema nosuch"), std::string::npos);
    write_file(dir.file("broken.schema"), "schema broken\ntable t\nfield a integer 4 -99999\nend\n");
    write_file(dir.file("broken"), "schema broken\n");
    EXPECT_EQ(db_open(dir.file("broken").c_str(), "r", &db), DB_INVALID);
    EXPECT_NE(take_queue().find("does not fit"), std::string::npos);
}

// A schema kept beside a database is a user's file: a null value that no
// field of its type can hold is refused with the field's name, whatever
// its size; one that fits is read back exactly.
TEST(TabdbOpen, SchemaNullValuesBeyondALongAreRefused)
{
    TempDir dir;
    const struct {
        const char *field;  // the field line after "field x "
        bool opens;
        long null_value;    // read back when it opens
        const char *refusal = "does not fit field x";  // said when it does not
    } cases[] = {
        {"integer 24 -1e20", false, 0},
        {"integer 24 1e19", false, 0},
        {"integer 24 9.3e18", false, 0},
        {"integer 24 -1e72", false, 0},
        {"integer 24 9223372036854775808", false, 0},  // 2^63, one past the largest
        {"yearday 24 1e19", false, 0},
        {"yearday 24 -1e20", false, 0},
        {"integer 24 -9223372036854775808", true, -9223372036854775807L - 1},
        {"integer 24 -9e18", true, -9000000000000000000L},
        {"integer 24 1e18", true, 1000000000000000000L},
        {"yearday 8 -1", true, -1},
        // Near the ends of a long a double skips integers: the text is read
        // exactly, never rounded into or out of range.
        {"integer 24 -9223372036854775809", false, 0},
        {"integer 24 9223372036854775807", true, 9223372036854775807L},
        {"integer 24 9223372036854775295", true, 9223372036854775295L},
        {"integer 24 -9223372036854775295", true, -9223372036854775295L},
        {"integer 24 99999999999999999999999", false, 0},
        {"yearday 24 -9223372036854775809", false, 0},
        {"integer 24 9223372036854775807.0", true, 9223372036854775807L},
        {"integer 24 92233720368547758.08e2", false, 0},
        {"integer 24 0x7fffffffffffffff", true, 9223372036854775807L},
        {"integer 24 0x8000000000000000", false, 0},
        // Other ways of writing an integer still read as before.
        {"integer 8 -1.0", true, -1},
        {"integer 8 +12", true, 12},
        {"integer 8 1.5e1", true, 15},
        {"integer 8 1500e-2", true, 15},
        {"integer 8 0x10", true, 16},
        {"integer 8 -0", true, 0},
        // A fraction is not an integer, however small.
        {"integer 24 1e-400", false, 0, "integer null value '1e-400'"},
        {"integer 24 1.5", false, 0, "integer null value '1.5'"},
        {"yearday 24 -0.000001e3", false, 0, "integer null value"},
        {"integer 8 1e", false, 0, "bad null value '1e'"},
        {"integer 8 abc", false, 0, "bad null value 'abc'"},
        {"integer 8 inf", false, 0, "bad null value 'inf'"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A schema of its own for each case: none is taken for another's.
        const std::string name = "own" + std::to_string(n++);
        write_file(dir.file(name + ".schema"), "schema " + name + "\ntable t\nfield x " + c.field + "\nend\n");
        write_file(dir.file(name), "schema " + name + "\n");
        take_queue();
        DbCursor db;
        int rc = db_open(dir.file(name).c_str(), "r", &db);
        std::string said = take_queue();
        if (!c.opens) {
            EXPECT_EQ(rc, DB_INVALID) << c.field;
            EXPECT_NE(said.find(c.refusal), std::string::npos) << c.field << ": " << said;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.field << ": " << said;
        DbCursor t = db_locate(db, nullptr, "t", nullptr, DB_NULL_NAME);
        long x = 0;
        EXPECT_EQ(db_get_values(t, nullptr, "x", &x, nullptr), 0) << c.field << ": " << take_queue();
        EXPECT_EQ(x, c.null_value) << c.field;
        db_close(db);
    }
}

TEST(TabdbOpen, LocateNamesAndReservedRecords)
{
    DbCursor db = db_temporary("css3.0");
    DbCursor c = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    EXPECT_GE(c.table, 0);
    EXPECT_EQ(c.field, DB_ALL);
    EXPECT_EQ(c.record, DB_ALL);
    EXPECT_EQ(db_locate(db, nullptr, "wfdisc", DB_ALL_NAME, DB_SCRATCH_NAME).record, DB_SCRATCH_RECORD);
    EXPECT_EQ(db_locate(db, nullptr, "wfdisc", DB_ALL_NAME, DB_NULL_NAME).record, DB_NULL_RECORD);
    EXPECT_EQ(db_locate(db, nullptr, "wfdisc", nullptr, "12").record, 12);

    // Field offsets and widths, as readers of raw records use them.
    const struct {
        const char *field;
        long offset, width;
    } fields[] = {{"sta", 0, 6}, {"chan", 7, 8}, {"time", 16, 17}, {"endtime", 61, 17}, {"lddate", 266, 17}};
    for (auto &f : fields) {
        DbCursor fc = db_locate(c, nullptr, nullptr, f.field, nullptr);
        long off = -1, w = -1;
        ASSERT_EQ(db_get_property(fc, DB_PROP_345, &off), 0) << f.field;
        ASSERT_EQ(db_get_property(fc, DB_PROP_324, &w), 0) << f.field;
        EXPECT_EQ(off, f.offset) << f.field;
        EXPECT_EQ(w, f.width) << f.field;
    }

    take_queue();
    DbCursor bad = db_locate(db, nullptr, "nosuch", nullptr, nullptr);
    EXPECT_EQ(bad.table, DB_INVALID);
    EXPECT_NE(take_queue().find("db_locate: no table nosuch"), std::string::npos);
    DbCursor nofield = db_locate(db, nullptr, "arrival", "endtime", nullptr);
    EXPECT_GE(nofield.table, 0);
    EXPECT_EQ(nofield.field, DB_INVALID);
    EXPECT_NE(take_queue().find("no field endtime"), std::string::npos);
    EXPECT_EQ(db_locate(db, nullptr, "arrival", nullptr, "-3").record, DB_INVALID);
    take_queue();

    DbCursor none;
    db_invalid_cursor(&none);
    EXPECT_EQ(none.database, DB_INVALID);
    EXPECT_EQ(none.record, DB_INVALID);
    EXPECT_EQ(db_locate(none, nullptr, "origin", nullptr, nullptr).table, DB_INVALID);
    take_queue();

    // After closing, cursors of the database fail with a message.
    ASSERT_EQ(db_close(db), 0);
    long n;
    EXPECT_EQ(db_get_property(c, DB_PROP_RECORD_COUNT, &n), DB_INVALID);
    EXPECT_NE(take_queue().find("names no open database"), std::string::npos);
    EXPECT_EQ(db_close(db), DB_INVALID);
    take_queue();
}

TEST(TabdbOpen, RecordsStraightFromMemory)
{
    REQUIRE_SHARED("css/waveforms/test_css.wfdisc");
    DbCursor db;
    ASSERT_EQ(db_open((shared_data() + "/css/waveforms/test_css").c_str(), "r", &db), 0) << take_queue();
    DbCursor w = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    long n = 0, size = 0;
    char *records = nullptr;
    ASSERT_EQ(db_get_property(w, DB_PROP_RECORD_COUNT, &n), 0);
    ASSERT_EQ(db_get_property(w, DB_PROP_343, &size), 0);
    ASSERT_EQ(db_get_property(w, DB_PROP_346, &records), 0);
    ASSERT_EQ(n, 6);
    ASSERT_NE(records, nullptr);
    std::string file = read_file(shared_data() + "/css/waveforms/test_css.wfdisc");
    EXPECT_EQ(std::string(records, static_cast<size_t>(n * size)), file);
    for (w.record = 0; w.record < n; w.record++) {
        char row[512];
        ASSERT_EQ(db_get_record(w, row, sizeof row), 0);
        EXPECT_EQ(std::string(row), std::string(records + w.record * size, static_cast<size_t>(size - 1)));
    }
    // A buffer too small for the row is refused, not overrun.
    char small[100];
    w.record = 0;
    EXPECT_EQ(db_get_record(w, small, sizeof small), DB_INVALID);
    EXPECT_NE(take_queue().find("more than the buffer"), std::string::npos);
    db_close(db);
}

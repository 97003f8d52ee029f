// The expression language: result types, values, errors, and the travel
// times of ptime and stime.
#include <cmath>
#include <cstring>
#include <fstream>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

// Checks the expression compiler and evaluator against one origin row that SetUp adds to a
// temporary css3.0 database. Each case compiles a text with db_expr_compile, which returns the
// result type and fills a DbExpression. It then evaluates with db_expr_eval into a variable or
// union of that type, and frees with db_expr_free; returned texts are released with free. Errors
// are read from the message queue that take_queue drains, and the tests drain it between cases so
// that one case's message is never matched by another. The travel-time test compares ptime and
// stime with table files from the shared data directory.
class TabdbExpr : public ::testing::Test {
protected:
    DbCursor db, row;
    void SetUp() override
    {
        db = db_temporary("css3.0");
        row = db_locate(db, nullptr, "origin", nullptr, nullptr);
        // Fields not named here, ms among them, keep the schema's null values; the cases "ms < 0"
        // and "ms == -999" rely on that.
        row.record = db_add_values(row, nullptr, "lat", 10.5, "lon", -20.25, "depth", 33.0, "time", 1300000000.5, "orid",
                                   7L, "evid", 3L, "jdate", 2011070L, "nass", 12L, "ndef", 9L, "etype", "l____eq", "mb",
                                   4.5, "auth", "EHB", nullptr);
        // The origin table starts empty, so the new row is record 0, and row keeps pointing at it
        // for every case.
        ASSERT_EQ(row.record, 0) << take_queue();
    }
    void TearDown() override { db_close(db); }
};

} // namespace

TEST_F(TabdbExpr, TypesAndValues)
{
    // Expected type and value of each text, worked from the SetUp row. For example, "nass * ndef -
    // 100" is 12 * 9 - 100 = 8 and stays an integer, while "nass / 8" is the real 1.5, so '/'
    // gives a real even between integers. Time minus time is a plain real, but time plus a number
    // stays a time.
    const struct {
        const char *text;
        int type;
        double number; // for numbers
        // Set only for DB_TYPE_STRING cases; booleans and yeardays use number, as 0/1 and 2011070.
        const char *text_value;
    } cases[] = {
        {"orid", DB_TYPE_INTEGER, 7, nullptr},
        {"mb > 4", DB_TYPE_BOOLEAN, 1, nullptr},
        {"lat", DB_TYPE_REAL, 10.5, nullptr},
        {"time", DB_TYPE_TIME, 1300000000.5, nullptr},
        {"jdate", DB_TYPE_YEARDAY, 2011070, nullptr},
        {"auth", DB_TYPE_STRING, 0, "EHB"},
        {"origin.lat + 1", DB_TYPE_REAL, 11.5, nullptr},
        {"time + 10", DB_TYPE_TIME, 1300000010.5, nullptr},
        {"time-10.0", DB_TYPE_TIME, 1299999990.5, nullptr},
        {"time - time", DB_TYPE_REAL, 0, nullptr},
        {"nass / 8", DB_TYPE_REAL, 1.5, nullptr},
        {"nass % 5", DB_TYPE_INTEGER, 2, nullptr},
        {"nass * ndef - 100", DB_TYPE_INTEGER, 8, nullptr},
        {"(1 + 2) * 3", DB_TYPE_INTEGER, 9, nullptr},
        {"-lat", DB_TYPE_REAL, -10.5, nullptr},
        {"-orid", DB_TYPE_INTEGER, -7, nullptr},
        {"abs(lon)", DB_TYPE_REAL, 20.25, nullptr},
        {"abs(-3)", DB_TYPE_INTEGER, 3, nullptr},
        {"sqrt(16)", DB_TYPE_REAL, 4, nullptr},
        {"min(nass, ndef, 20)", DB_TYPE_INTEGER, 9, nullptr},
        {"max(1, 2.5)", DB_TYPE_REAL, 2.5, nullptr},
        {"etype =~ /l_+eq/", DB_TYPE_BOOLEAN, 1, nullptr},
        {"etype =~ /eq/", DB_TYPE_BOOLEAN, 0, nullptr}, // the whole text must match
        {"auth !~ /E.*/", DB_TYPE_BOOLEAN, 0, nullptr},
        {"!(mb > 4) || orid == 7", DB_TYPE_BOOLEAN, 1, nullptr},
        {"mb >= 4.5 && ms < 0 && auth == \"EHB\"", DB_TYPE_BOOLEAN, 1, nullptr},
        {"'abc' < 'abd'", DB_TYPE_BOOLEAN, 1, nullptr},
        {"ms == -999", DB_TYPE_BOOLEAN, 1, nullptr},
        {"1e3 + .5", DB_TYPE_REAL, 1000.5, nullptr},
        // Equal operands: the boundary rows of a selection or a colouring.
        {"orid <= 7", DB_TYPE_BOOLEAN, 1, nullptr},
        {"orid >= 7", DB_TYPE_BOOLEAN, 1, nullptr},
        {"lat <= 10.5", DB_TYPE_BOOLEAN, 1, nullptr},
        {"lat >= 10.5", DB_TYPE_BOOLEAN, 1, nullptr},
        {"'abc' <= 'abc'", DB_TYPE_BOOLEAN, 1, nullptr},
        {"'abc' >= 'abc'", DB_TYPE_BOOLEAN, 1, nullptr},
        {"orid < 7", DB_TYPE_BOOLEAN, 0, nullptr},
        {"lat > 10.5", DB_TYPE_BOOLEAN, 0, nullptr},
        // The one remainder whose division overflows.
        {"(-9223372036854775807 - 1) % -1", DB_TYPE_INTEGER, 0, nullptr},
        {"orid % -1", DB_TYPE_INTEGER, 0, nullptr},
    };
    for (auto &c : cases) {
        DbExpression *e = nullptr;
        // A requested type of 0 takes the expression's own type.
        EXPECT_EQ(db_expr_compile(row, c.text, &e, 0), c.type) << c.text << ": " << take_queue();
        // A failed compile leaves e null, as RequestedKinds checks, so there is nothing to
        // evaluate or free.
        if (!e) continue;
        // db_expr_eval writes a long, a double or an allocated char pointer, depending on the type
        // it returns.
        union {
            long l;
            double d;
            char *s;
        } r;
        ASSERT_EQ(db_expr_eval(row, e, 0, &r), c.type) << c.text << ": " << take_queue();
        switch (c.type) {
        case DB_TYPE_INTEGER:
        case DB_TYPE_BOOLEAN:
        // Booleans and yeardays come back as longs, so the double is cast before comparing.
        case DB_TYPE_YEARDAY: EXPECT_EQ(r.l, static_cast<long>(c.number)) << c.text; break;
        case DB_TYPE_REAL:
        case DB_TYPE_TIME: EXPECT_DOUBLE_EQ(r.d, c.number) << c.text; break;
        // Strings come back allocated, and the caller frees them.
        default:
            EXPECT_STREQ(r.s, c.text_value) << c.text;
            free(r.s);
        }
        db_expr_free(e);
    }
}

// A type passed to db_expr_compile converts the result: the integer nass is read as the real 12.0,
// the real lat as the text "10.5", and the real depth / 10 = 3.3 as the integer 3.
TEST_F(TabdbExpr, RequestedKinds)
{
    DbExpression *e = nullptr;
    double d;
    long l;
    char *s;
    ASSERT_EQ(db_expr_compile(row, "nass", &e, DB_TYPE_REAL), DB_TYPE_REAL);
    ASSERT_EQ(db_expr_eval(row, e, 0, &d), DB_TYPE_REAL);
    EXPECT_EQ(d, 12.0);
    db_expr_free(e);
    ASSERT_EQ(db_expr_compile(row, "lat", &e, DB_TYPE_STRING), DB_TYPE_STRING);
    ASSERT_EQ(db_expr_eval(row, e, 0, &s), DB_TYPE_STRING);
    EXPECT_STREQ(s, "10.5");
    free(s);
    db_expr_free(e);
    // A time as text keeps every digit, however large.
    ASSERT_EQ(db_expr_compile(row, "time + 1e300", &e, DB_TYPE_STRING), DB_TYPE_STRING);
    ASSERT_EQ(db_expr_eval(row, e, 0, &s), DB_TYPE_STRING);
    char whole[400];
    // The expected text is printf's %.5f of the same sum, fixed-point with every integer digit;
    // 400 bytes hold the 301 digits of 1e300 plus the point, five decimals and the terminator.
    snprintf(whole, sizeof whole, "%.5f", 1300000000.5 + 1e300);
    EXPECT_STREQ(s, whole);
    free(s);
    db_expr_free(e);
    ASSERT_EQ(db_expr_compile(row, "depth / 10", &e, DB_TYPE_INTEGER), DB_TYPE_INTEGER);
    ASSERT_EQ(db_expr_eval(row, e, 0, &l), DB_TYPE_INTEGER);
    EXPECT_EQ(l, 3);
    db_expr_free(e);
    // A text cannot be turned into a number, so compiling fails and no expression is returned.
    EXPECT_EQ(db_expr_compile(row, "auth", &e, DB_TYPE_REAL), DB_INVALID);
    EXPECT_EQ(e, nullptr);
    EXPECT_NE(take_queue().find("gives a text, not a number"), std::string::npos);
    // Compiled once, evaluated on the rows of another database of the same
    // schema (the way cached rows are evaluated on scratch records).
    ASSERT_EQ(db_expr_compile(row, "orid * 2", &e, 0), DB_TYPE_INTEGER);
    // The same compiled expression is evaluated on the scratch record of a second database; orid
    // 21 gives 21 * 2 = 42.
    DbCursor other = db_temporary("css3.0");
    DbCursor s2 = db_locate(other, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
    ASSERT_EQ(db_put_values(s2, nullptr, "orid", 21L, nullptr), 0);
    ASSERT_EQ(db_expr_eval(s2, e, 0, &l), DB_TYPE_INTEGER) << take_queue();
    EXPECT_EQ(l, 42);
    DbCursor ev = db_locate(other, nullptr, "event", nullptr, DB_SCRATCH_NAME);
    EXPECT_EQ(db_expr_eval(ev, e, 0, &l), DB_INVALID); // no orid in event
    // A third argument of 1 fails on the same cursor; take_queue then drops the messages of both
    // failures so they do not leak into later checks.
    EXPECT_EQ(db_expr_eval(s2, e, 1, &l), DB_INVALID);
    take_queue();
    db_expr_free(e);
    db_close(other);
}

// Each case fails either at compile time (at_eval false) or only at evaluation, after compiling
// succeeds. The message must contain the given fragment.
TEST_F(TabdbExpr, Errors)
{
    const struct {
        const char *text;
        const char *message;
        bool at_eval;
    } cases[] = {
        {"lat +", "ends too early", false},
        {"nosuch > 1", "no field nosuch in origin", false},
        {"auth + 1", "arithmetic needs numbers, not a text", false},
        {"auth == 1", "cannot compare a text with a number", false},
        {"lat = 1", "'=' is no operator", false},
        {"foo(1)", "no function foo", false},
        {"min()", "wrong number of arguments for min", false},
        {"sqrt(auth)", "sqrt needs numbers", false},
        {"etype =~ /[/", "bad regular expression", false},
        {"etype =~ l", "a /regular expression/ must follow", false},
        {"lat =~ /1/", "need a text on their left", false},
        {"(lat", "')' expected", false},
        {"'open", "no closing quote", false},
        {"lat 1", "unexpected", false},
        {"orid / 0", "division by zero", true},
        {"orid % 0", "division by zero", true},
        {"sqrt(-lat)", "sqrt of a negative number", true},
        {"ptime(181, 10)", "no travel time for a distance of 181 degrees", true},
        {"stime(10, 805)", "no travel time for a distance of 10 degrees and a depth of 805 km", true},
        {"9223372036854775807 + orid", "integer overflow", true},
    };
    for (auto &c : cases) {
        // Drained first so that the queue holds only this case's messages.
        take_queue();
        DbExpression *e = nullptr;
        int code = db_expr_compile(row, c.text, &e, 0);
        if (!c.at_eval) {
            EXPECT_EQ(code, DB_INVALID) << c.text;
        } else {
            // Valid result types are not negative; DB_INVALID is.
            ASSERT_GE(code, 0) << c.text << ": " << take_queue();
            double r;
            EXPECT_EQ(db_expr_eval(row, e, 0, &r), DB_INVALID) << c.text;
        }
        std::string m = take_queue();
        EXPECT_NE(m.find(c.message), std::string::npos) << c.text << " gave: " << m;
        db_expr_free(e);
    }
    // db_expr_eval_text: compile, evaluate, free.
    double t;
    // 10.5 * 2 = 21.
    EXPECT_EQ(db_expr_eval_text(row, "lat * 2", 0, &t), DB_TYPE_REAL);
    EXPECT_EQ(t, 21.0);
    EXPECT_EQ(db_expr_eval_text(row, "lat *", 0, &t), DB_INVALID);
    take_queue();
}

// ptime and stime against the published ak135 tables (minutes and
// seconds), for every distance up to 125 degrees and every source depth of
// the tables. The model is IASP91: the two differ by about a second.
TEST(TabdbTravelTimes, AgreeWithPublishedTables)
{
    REQUIRE_SHARED("traveltimes/ak135_P_shallow.txt");
    DbCursor db = db_temporary("css3.0");
    // The site table's null record serves as the cursor, since ptime and stime read no fields of
    // the row.
    DbCursor site = db_locate(db, nullptr, "site", nullptr, DB_NULL_NAME);
    const struct {
        const char *file, *fn;
    } tables[] = {{"ak135_P_shallow.txt", "ptime"}, {"ak135_P_deep.txt", "ptime"},
                  {"ak135_S_shallow.txt", "stime"}, {"ak135_S_deep.txt", "stime"}};
    for (auto &tb : tables) {
        std::ifstream in(shared_data() + "/traveltimes/" + tb.file);
        ASSERT_TRUE(in) << tb.file;
        std::string line;
        // The header line lists the table's source depths; every later line is a distance followed
        // by one minutes-and-seconds pair per depth.
        std::getline(in, line);
        std::istringstream hs(line);
        std::vector<double> depths;
        for (double z; hs >> z;) depths.push_back(z);
        int compared = 0;
        double worst = 0;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            double dist;
            // Lines that do not start with a number are skipped.
            if (!(ls >> dist)) continue;
            for (double z : depths) {
                double m, s;
                // Both numbers are read before the skip below, so the columns stay aligned for the
                // depths that follow.
                ls >> m >> s;
                // Distances past 125 degrees are left out, and so is the zero distance at zero
                // depth.
                if (dist > 125 || (dist == 0 && z == 0)) continue;
                char text[128];
                snprintf(text, sizeof text, "%s(%f,%f)", tb.fn, dist, z);
                double t = 0;
                ASSERT_EQ(db_expr_eval_text(site, text, 0, &t), DB_TYPE_REAL) << text << ": " << take_queue();
                // The table gives minutes and seconds; for example, 1 and 23.5 make 83.5 seconds.
                double err = t - (m * 60 + s);
                worst = std::max(worst, std::fabs(err));
                EXPECT_LT(std::fabs(err), 2.0) << text;
                compared++;
            }
        }
        // A minimum count of comparisons keeps a misread or empty file from passing.
        EXPECT_GT(compared, 800) << tb.file;
        RecordProperty(tb.file, std::to_string(worst));
    }
    // Beyond the diffracted waves, the first arrivals through the core:
    // PKIKP at the antipode takes about 20 minutes 12 seconds.
    double t;
    ASSERT_EQ(db_expr_eval_text(site, "ptime(180,0)", 0, &t), DB_TYPE_REAL);
    // 20 minutes 12 seconds is 1212 seconds, allowed within 3 seconds.
    EXPECT_NEAR(t, 1212.0, 3.0);
    // Monotonic in distance for a surface source up to the core shadow.
    double prev = 0;
    // Each whole degree from 1 to 100 must take strictly longer than the one before; prev starts
    // at 0.
    for (int d = 1; d <= 100; d++) {
        char text[64];
        snprintf(text, sizeof text, "ptime(%d,0)", d);
        ASSERT_EQ(db_expr_eval_text(site, text, 0, &t), DB_TYPE_REAL);
        EXPECT_GT(t, prev) << d;
        prev = t;
    }
    db_close(db);
}

// The database under the user's locale: a program that sets a decimal-comma
// locale (all of it, or LC_NUMERIC alone) before or after opening a
// database reads the schema, writes rows and evaluates expressions exactly
// as under the C locale, and the rows it writes read back in the C locale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../comma_locale.h"
#include "tabdb_fixture.h"

namespace {

using comma_locale::under_each;
using tabdb_test::css_row;
using tabdb_test::read_file;
using tabdb_test::take_queue;
using tabdb_test::TempDir;
using tabdb_test::write_file;

std::string fmt(const char *f, double v)
{
    char b[64];
    text_format(b, sizeof b, f, v);
    return b;
}

// A database of its own, with a copy of the schema beside it, so that the
// schema is read (not taken from the process's cache) under the locale.
bool make_database(const TempDir &dir)
{
    std::string schema = read_file(std::string(QV_BUILD_DIR) + "/data/schemas/css3.0.schema");
    if (schema.empty()) return false;
    write_file(dir.file("css3.0.schema"), schema);
    write_file(dir.file("db"), "schema css3.0\n");
    write_file(dir.file("db.origin"), "");
    write_file(dir.file("db.mt"), "");
    return true;
}

// Everything the database reads and writes as text in one run, one text per
// case.
std::vector<std::string> database_run(const TempDir &dir)
{
    std::vector<std::string> out;
    take_queue();
    DbCursor db;
    if (!make_database(dir) || db_open(dir.file("db").c_str(), "r+", &db) != 0) {
        out.push_back("db_open failed: " + take_queue());
        return out;
    }
    char buf[2048];
    // The schema's null values, as written and as read.
    DbCursor null_origin = db_locate(db, nullptr, "origin", nullptr, DB_NULL_NAME);
    db_get_record(null_origin, buf, sizeof buf);
    out.push_back(buf);
    double null_time = 0;
    db_get_values(null_origin, nullptr, "time", &null_time, nullptr);
    out.push_back(fmt("%.6f", null_time));

    // Rows added and changed, as the file holds them.
    DbCursor origin = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long rec = db_add_values(origin, nullptr, "lat", 33.25, "lon", -117.5, "depth", 10.125, "time", 1300000000.5,
                             "orid", 7L, "mb", 4.75, "lddate", 1300000600.25, nullptr);
    out.push_back("rec " + std::to_string(rec));
    origin.record = rec;
    db_put_values(origin, nullptr, "ms", 3.125, "depdp", 0.00005, nullptr);
    DbCursor mt = db_locate(db, nullptr, "mt", nullptr, nullptr);
    db_add_values(mt, nullptr, "orid", 7L, "tmrr", 1.25e17, "tmtt", -3.5e-2, nullptr);
    out.push_back(read_file(dir.file("db.origin")));
    out.push_back(read_file(dir.file("db.mt")));

    // The scratch record, filled by values and read back.
    DbCursor scratch = db_locate(db, nullptr, "origin", "lat", DB_SCRATCH_NAME);
    db_put_values(scratch, nullptr, "lat", -12.5, nullptr);
    db_get_record(scratch, buf, sizeof buf);
    out.push_back(buf);

    // Expressions with decimal constants, as numbers and as texts.
    for (const char *e : {"lat*1.5", "time + 0.5", "ptime(10.5,33.0)", "stime(10.5, 33.0)", "depth/0.25 + 1.5e1",
                          "lat > 33.2 && lon < -117.4", "mb - .25"}) {
        union {
            long l;
            double d;
            char *s;
        } v;
        v.d = 0;
        int type = db_expr_eval_text(origin, e, 0, &v);
        std::string got = std::string(e) + " -> " + std::to_string(type) + " ";
        got += type == DB_TYPE_REAL || type == DB_TYPE_TIME ? fmt("%.9f", v.d) : std::to_string(v.l);
        DbExpression *x = nullptr;
        if (db_expr_compile(origin, e, &x, DB_TYPE_STRING) == DB_TYPE_STRING &&
            db_expr_eval(origin, x, 0, &v) == DB_TYPE_STRING) {
            got += std::string(" '") + v.s + "'";
            free(v.s);
        }
        db_expr_free(x);
        out.push_back(got);
    }
    // A message about a number.
    double tt;
    db_expr_eval_text(origin, "ptime(200.5, 33.0)", 0, &tt);
    out.push_back(take_queue());
    db_close(db);
    return out;
}

TEST(TabdbLocale, SchemaRowsAndExpressionsSpeakCNumbers)
{
    std::vector<TempDir> dirs(comma_locale::modes().size());
    size_t k = 0;
    auto runs = under_each([&] { return database_run(dirs[k++]); });
    ASSERT_EQ(runs.size(), comma_locale::modes().size());
    ASSERT_GE(runs[0].size(), 8u) << runs[0][0];
    const std::string null_row = css_row("origin", {});
    EXPECT_EQ(runs[0][0], null_row);
    EXPECT_NE(runs[0][0].find("-9999999999.99900"), std::string::npos) << runs[0][0];
    EXPECT_EQ(runs[0][1], "-9999999999.999001"); // the nearest double
    // The row's raw bytes: C numbers with a point.
    const std::string row = runs[0][3];
    EXPECT_EQ(row.substr(0, 47), "  33.2500 -117.5000   10.1250  1300000000.50000") << row;
    EXPECT_NE(row.find("   4.75"), std::string::npos) << row;
    EXPECT_NE(row.find("   3.12"), std::string::npos) << row; // 3.125 rounds to even
    EXPECT_NE(row.find("   0.0001 "), std::string::npos) << row;
    EXPECT_NE(row.find(" 1300000600.25000\n"), std::string::npos) << row;
    EXPECT_NE(runs[0][4].find(" 1.2500e+17 -3.5000e-02"), std::string::npos) << runs[0][4];
    EXPECT_EQ(runs[0][5].substr(0, 9), " -12.5000");
    EXPECT_EQ(runs[0][6], "lat*1.5 -> 3 49.875000000 '49.875'");
    EXPECT_EQ(runs[0][7], "time + 0.5 -> 4 1300000001.000000000 '1300000001.00000'");
    EXPECT_EQ(runs[0][11], "lat > 33.2 && lon < -117.4 -> 2 1 '1'");
    EXPECT_EQ(runs[0][12], "mb - .25 -> 3 4.500000000 '4.5'");
    EXPECT_NE(runs[0][13].find("200.5 degrees"), std::string::npos) << runs[0][13];
    for (size_t m = 1; m < runs.size(); m++)
        EXPECT_EQ(runs[m], runs[0]) << comma_locale::mode_name(comma_locale::modes()[m]);

    // Every run's table file reads back in the C locale, whole and checked.
    for (size_t m = 0; m < dirs.size(); m++) {
        DbCursor db;
        ASSERT_EQ(db_open(dirs[m].file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor o = db_locate(db, nullptr, "origin", nullptr, "0");
        ASSERT_EQ(db_get_checked_record(o, nullptr, 0), 0) << take_queue();
        double lat = 0, lon = 0, time = 0, tmrr = 0;
        EXPECT_EQ(db_get_values(o, nullptr, "lat", &lat, "lon", &lon, "time", &time, nullptr), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "mt", nullptr, "0");
        EXPECT_EQ(db_get_values(t, nullptr, "tmrr", &tmrr, nullptr), 0) << take_queue();
        EXPECT_EQ(lat, 33.25);
        EXPECT_EQ(lon, -117.5);
        EXPECT_EQ(time, 1300000000.5);
        EXPECT_EQ(tmrr, 1.25e17);
        db_close(db);
    }
}

// A number written into a field is what printf's "%*.*f" (or "%*.*e")
// writes in the C locale, decimals dropped while it is too wide: random
// values of every size and sign, ties of the last decimal included, in
// fields of several widths and precisions, under each locale.
TEST(TabdbLocale, FieldNumbersAreWhatPrintfWrites)
{
    struct Field {
        const char *table, *name;
        int width, precision;
        bool exponent;
    } fields[] = {{"origin", "lat", 9, 4, false},  {"origin", "time", 17, 5, false}, {"origin", "mb", 7, 2, false},
                  {"mt", "tmrr", 11, 4, true},     {"arrival", "amp", 10, 1, false}, {"arrival", "deltim", 6, 3, false}};
    DbCursor mem = db_temporary("css3.0");
    uint64_t seed = 72;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 11;
    };
    const long kValues = 4000;
    // Where a writer of its own could part from printf: the sign of zero,
    // exact binary ties at the field's precision and below it, values too
    // wide for the field or needing an exponent, the extremes of double, the
    // schema's null value.
    const double edges[] = {0.0,    -0.0,    0.125,   -0.125, 0.375,  2.5,     -2.5,    0.0625,   1.0 / 3,
                            5e-5,   -5e-5,   99.995,  1e300,  -1e300, 1e-300,  5e-324,  1.7976931348623157e308,
                            999.95, 99999.5, 1234567.5, 9999999999.999, -9999999999.999, 1.0e16, 2.5e-7};
    const long kEdges = static_cast<long>(sizeof edges / sizeof edges[0]);
    for (comma_locale::Mode m : comma_locale::modes()) {
        comma_locale::Scope scope(m);
        ASSERT_TRUE(scope.ok());
        long checked = 0;
        for (const Field &f : fields) {
            DbCursor c = db_locate(mem, nullptr, f.table, f.name, DB_SCRATCH_NAME);
            for (long i = 0; i < kEdges + kValues; i++) {
                const uint64_t r = next();
                double v;
                if (i < kEdges) v = edges[i];
                else switch (r % 4) {
                case 0: v = static_cast<double>(static_cast<int64_t>(r >> 8) % 2000001 - 1000000) / 10000.0; break;
                case 1: v = (static_cast<double>(r >> 12) / 4503599627370496.0 - 0.5) * std::pow(10.0, static_cast<double>(r % 23) - 8); break;
                case 2: v = static_cast<double>(static_cast<int64_t>(r >> 20) % 200001 - 100000) / 1000.0 + 0.00005; break;
                default: v = 1.0e9 + static_cast<double>(r >> 30) / 1000.0; break;
                }
                std::string want;
                char b[128];
                for (int prec = f.precision; prec >= 0; prec--) {
                    int n = f.exponent ? snprintf(b, sizeof b, "%*.*e", f.width, prec, v)
                                       : snprintf(b, sizeof b, "%*.*f", f.width, prec, v);
                    if (n <= f.width) {
                        want = b;
                        break;
                    }
                }
                if (m != comma_locale::C_LOCALE) {
                    for (char &ch : want)
                        if (ch == ',') ch = '.'; // snprintf here follows the locale; the field must not
                }
                int rc = db_put_values(c, nullptr, f.name, v, nullptr);
                char got[128] = "";
                db_get_record(c, got, sizeof got);
                if (want.empty()) {
                    EXPECT_EQ(rc, DB_INVALID) << f.name << " " << v;
                    take_queue();
                    continue;
                }
                ASSERT_EQ(rc, 0) << f.name << " " << v << take_queue();
                ASSERT_EQ(std::string(got), want) << f.name << " " << fmt("%.17g", v) << " " << comma_locale::mode_name(m);
                checked++;
            }
        }
        EXPECT_GT(checked, 6 * kValues * 3 / 4);
    }
    db_close(mem);
}

}  // namespace

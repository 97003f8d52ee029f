// Record numbers at the top of the range, reached through db_locate or set
// on a cursor directly: every call reports the row missing; none computes
// past the range (the undefined-behaviour sanitizer checks that).
#include <climits>
#include <functional>
#include <string>

#include "tabdb_fixture.h"

using namespace tabdb_test;

// Three rows are added, so record 3 is the first one past them, and LONG_MAX - 1 and LONG_MAX lie
// where adding one to a record number could overflow.
TEST(TabdbRecordEdges, RecordsNearTheTopOfTheRangeDoNotExist)
{
    DbCursor db = db_temporary("css3.0");
    DbCursor o = db_locate(db, nullptr, "origin", nullptr, nullptr);
    for (long orid = 1; orid <= 3; orid++) {
        // Row 2 gets auth B and the others get A, so grouping by auth gives the group cursor two
        // groups.
        o.record = db_add_values(o, nullptr, "orid", orid, "auth", orid == 2 ? "B" : "A", nullptr);
        ASSERT_GE(o.record, 0) << take_queue();
    }
    ItemList *by = list_of_strings("auth", nullptr);
    DbCursor groups = db_group_by_keys(db_locate(db, nullptr, "origin", nullptr, nullptr), by, nullptr, 1);
    list_free(by, free);
    ASSERT_NE(groups.table, DB_INVALID) << take_queue();
    DbExpression *e = nullptr;
    ASSERT_EQ(db_expr_compile(o, "orid + 1", &e, 0), DB_TYPE_INTEGER) << take_queue();
    // Draining the queue here clears the messages from the adds, the grouping and the compile, so
    // each later check sees only its own call's messages.
    take_queue();

    const char *names[] = {"9223372036854775807", "9223372036854775806", "3"};
    const long numbers[] = {LONG_MAX, LONG_MAX - 1, 3};
    for (size_t k = 0; k < 3; k++) {
        // Only the record string is given, so the number parsed from it must equal numbers[k]
        // before any call runs.
        DbCursor r = db_locate(o, nullptr, nullptr, nullptr, names[k]);
        ASSERT_EQ(r.record, numbers[k]) << take_queue();
        DbCursor f = db_locate(r, nullptr, nullptr, "auth", names[k]);
        DbCursor g = groups;
        // The group cursor's record is set directly, not through db_locate, so bundle reads meet
        // the out-of-range record without the locate path.
        g.record = numbers[k];
        long orid = 0, length = 0;
        char text[512];
        ASSERT_EQ(db_get_property(o, DB_PROP_343, &length), 0);
        // The blank text handed to db_put_record is one character shorter than the value the
        // property returns.
        const std::string row(static_cast<size_t>(length - 1), ' ');
        DbCursor bundle;
        const struct {
            const char *call;
            std::function<int()> run;
        } calls[] = {
            {"db_get_values", [&] { return db_get_values(r, nullptr, "orid", &orid, nullptr); }},
            {"db_put_values", [&] { return db_put_values(r, nullptr, "orid", 9L, nullptr); }},
            {"db_get_record", [&] { return db_get_record(r, text, sizeof text); }},
            {"db_get_record into the scratch record", [&] { return db_get_record(r, nullptr, 0); }},
            {"db_put_record", [&] { return db_put_record(r, row.c_str()); }},
            {"db_put_record of a field", [&] { return db_put_record(f, "X"); }},
            {"db_mark_record", [&] { return db_mark_record(r); }},
            {"db_expr_eval", [&] { return db_expr_eval(r, e, 0, &orid); }},
            {"db_get_values of a bundle", [&] { return db_get_values(g, nullptr, "bundle", &bundle, nullptr); }},
        };
        for (const auto &c : calls) {
            EXPECT_EQ(c.run(), DB_INVALID) << c.call << " at " << names[k];
            // Taking the queue after every call keeps one call's message from satisfying the next
            // call's check.
            std::string m = take_queue();
            EXPECT_TRUE(m.find("does not exist") != std::string::npos) << c.call << " at " << names[k] << ": " << m;
        }
    }
    db_expr_free(e);
    db_close(db);
}

// A row read with its numbers that are none as unknown: which texts are
// read as the field's null (written as the null row writes it), and which
// stay faults of the row.
#include <cstring>
#include <string>

#include "tabdb_fixture.h"
#include "tabdb_mend.h"

using namespace tabdb_test;

TEST(TabdbMendedRows, NumbersThatAreNoneReadAsTheNullOthersStayFaults)
{
    struct Case {
        const char *field, *text;
        bool read;           // false: the row stays a bad one
        const char *mended;  // the fields read as the null
    };
    const Case cases[] = {{"depth", "nan", true, "depth"},        {"depth", "-nan", true, "depth"},
                          {"depth", "inf", true, "depth"},        {"depth", "+inf", true, "depth"},
                          {"depth", "-infinity", true, "depth"},  {"depth", "1e999", true, "depth"},
                          {"time", "nan", true, "time"},          {"lddate", "-1e400", true, "lddate"},
                          {"depth", "9.99e+299", true, ""},       {"depth", "12.5", true, ""},
                          {"auth", "nan", true, ""},              {"depth", "deep", false, ""},
                          {"depth", "1.5x", false, ""},           {"depth", "nanx", false, ""},
                          {"orid", "nan", false, ""},             {"jdate", "inf", false, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.text);
        TempDir dir;
        const std::string row = css_row("origin", {{"orid", "7"}, {"evid", "3"}, {c.field, c.text}});
        ASSERT_FALSE(row.empty());
        write_file(dir.file("db.origin"), row + "\n");
        DbCursor db;
        ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
        DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
        t.record = 0;
        char text[1024];
        std::string mended = "left over";
        const int r = db_get_mended_record(t, text, sizeof text, &mended);
        const std::string said = take_queue();
        EXPECT_EQ(r == 0, c.read) << said;
        if (r == 0) {
            EXPECT_EQ(mended, c.mended);
            EXPECT_EQ(said, "");
            // The row as written, the null's own text where it was mended.
            DbCursor f = db_locate(db, nullptr, "origin", c.field, DB_NULL_NAME);
            char null_cell[64];
            ASSERT_EQ(db_get_record(f, null_cell, sizeof null_cell), 0);
            long offset = 0;
            ASSERT_EQ(db_get_property(f, DB_PROP_FIELD_OFFSET, &offset), 0);
            std::string expected = row;
            if (*c.mended) expected.replace((size_t)offset, strlen(null_cell), null_cell);
            EXPECT_EQ(std::string(text), expected);
            // Every value of it reads.
            DbCursor s = db_locate(db, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
            ASSERT_EQ(db_put_record(s, text), 0);
            double depth = 0.0, time = 0.0, lddate = 0.0;
            long orid = 0;
            EXPECT_EQ(db_get_values(s, nullptr, "depth", &depth, "time", &time, "lddate", &lddate, "orid", &orid,
                                    nullptr),
                      0)
                << take_queue();
            EXPECT_EQ(orid, 7);
        } else {
            EXPECT_NE(said.find("db_get_mended_record"), std::string::npos) << said;
            // As the checked read refuses it.
            EXPECT_LT(db_get_checked_record(t, text, sizeof text), 0);
            take_queue();
        }
        db_close(db);
    }
}

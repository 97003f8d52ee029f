// A handle, name, path or text a caller passed is quoted in a refusal as
// its start and its length when long: a message that quoted megabytes took
// seconds to print and filled logs. One case per kind of message in the
// plain C modules and the database layer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "parse_param.h"
#include "pmtmanagedfifo.h"
#include "queue_text.h"
#include "tabdb.h"
#include "zugrid.h"
#include "zumoment.h"
#include "zusac.h"
#include "zuvector.h"
#include "zuvector2.h"

namespace {

TEST(LongValues, EveryRefusalQuotesALongValueCut)
{
    // Past a path's length, and once under it (a name a path can be).
    const std::string big = std::string(1 << 20, 'Q');
    const std::string path_long = "/nonexistent/" + std::string(3000, 'Q');
    const std::string not_a_number = "x" + big;
    // One of each kind registered, so that a lookup gets as far as the
    // handle asked for.
    char grid[64], moment[64], vector[64], vector2[64], sac[64];
    const float axis[2] = {0.0f, 1.0f};
    ASSERT_NE(zugrid_create(nullptr, 2, axis, nullptr, nullptr, 2, axis, nullptr, nullptr, nullptr, nullptr, "t",
                            grid),
              nullptr);
    ASSERT_NE(zumoment_create("t", moment, 1, 0, 0, 0, 0, -1), nullptr);
    ASSERT_NE(zuvector_create(1, 1, "t", vector), nullptr);
    ASSERT_NE(zuvector2_create(1, 1, "t", vector2), nullptr);
    ASSERT_NE(zusac_create("t", sac), nullptr);
    struct Case {
        const char *what;
        const std::string *value;
        std::function<void(const char *)> call;
    } cases[] = {
        {"zugrid handle", &big, [](const char *v) { zugrid_get_grid(v); }},
        {"zumoment handle", &big, [](const char *v) { zumoment_get_moment(v); }},
        {"zuvector handle", &big, [](const char *v) { zuvector_get_vector(v); }},
        {"zuvector2 handle", &big, [](const char *v) { zuvector2_get_vector(v); }},
        {"zusac handle", &big, [](const char *v) { zusac_get_zusac(v); }},
        {"sac file", &path_long, [](const char *v) {
             char handle[256];
             zusac_read_from_file_zusac(v, "t", handle);
         }},
        {"vector file", &path_long, [](const char *v) {
             char handle[256];
             const int ycol = 1;
             zuvector_read(v, "t", 0, 0, 1, &ycol, -1, handle);
         }},
        {"fifo name", &big, [](const char *v) { pmtmanagedfifo_create(v); }},
        {"parameter", &not_a_number,
         [](const char *v) {
             ParamSet *set = nullptr;
             ASSERT_EQ(param_parse_text(("n " + std::string(v)).c_str(), &set), 0);
             int n = 0;
             parse_param(set, (char *)"n", PARSE_INT, 1, &n);
             param_free(set);
         }},
        {"database", &big, [](const char *v) {
             DbCursor db;
             db_open(v, "r", &db);
         }},
        {"database", &path_long, [](const char *v) {
             DbCursor db;
             db_open(v, "r", &db);
         }},
        {"database mode", &big, [](const char *v) {
             DbCursor db;
             db_open("/nonexistent/db", v, &db);
         }},
    };
    for (const Case &c : cases) {
        take_queue();
        c.call(c.value->c_str());
        const std::string said = take_queue();
        EXPECT_NE(said, "") << c.what << ": refused unsaid";
        EXPECT_LT(said.size(), 1500u) << c.what << ": " << said.substr(0, 400);
        EXPECT_NE(said.find("... (" + std::to_string(c.value->size()) + " bytes)"), std::string::npos)
            << c.what << ": " << said.substr(0, 400);
    }
    zugrid_free(grid);
    zumoment_free(moment);
    zuvector_free(vector);
    zuvector2_free(vector2);
    zusac_free(sac);
}

}  // namespace

// Slowness tables of the grids: one travel-time computation per thousandth
// of a degree on first use, so these tests take seconds and run in an
// executable of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "queue_text.h"
#include "zugrid.h"

namespace {

TEST(ZuGridSlowness, TablesAreKeyedAndFailedBuildsRetried)
{
    take_queue();
    // A model that cannot be read fails, and so does the next call: the
    // table is built again instead of read half made.
    double s = 0;
    EXPECT_EQ(zugrid_d2slow("/nonexistent/model.tvel", "P", nullptr, &s, 0, 0, 30), -1);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(zugrid_d2slow("/nonexistent/model.tvel", "P", nullptr, &s, 0, 0, 30), -1);
    take_queue();

    ASSERT_EQ(zugrid_d2slow("iasp91", "P", nullptr, &s, 0, 0, 30), 0) << take_queue();
    double p30 = s;
    EXPECT_GT(p30, 7); // s/degree of P at 30 degrees from a surface source
    EXPECT_LT(p30, 10);
    // Distances just above 0 map to the first entry; 0 and 180.0015 to none.
    struct Case {
        double distance;
        bool some;
    } cases[] = {{0.0005, true}, {0.0019, true}, {0, false}, {180.0015, false}, {-3, false}, {NAN, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.distance);
        ASSERT_EQ(zugrid_d2slow("iasp91", "P", nullptr, &s, 0, 0, c.distance), 0);
        EXPECT_EQ(s >= 0, c.some);
    }
    // Another depth is another table, not the first one read again.
    ASSERT_EQ(zugrid_d2slow("iasp91", "P", nullptr, &s, 500, 0, 30), 0);
    EXPECT_NE(s, p30);

    // Evaluation at (distance, azimuth): a grid over (east, north) slowness
    // with value = east component.
    std::vector<float> ax = {-20, 20};
    ZUGrid *g = zugrid_create(nullptr, 2, ax.data(), nullptr, nullptr, 2, ax.data(), nullptr, nullptr, nullptr,
                              nullptr, "slow", nullptr);
    std::vector<float> v = {-20, 20, -20, 20};
    ASSERT_EQ(zugrid_put_zugrid(g, 1, v.data(), 0, 0), 0);
    std::vector<float> dist = {30, 30, 0}, az = {90, 0, 45};
    float *out = nullptr;
    int size = 0;
    ASSERT_EQ(zugrid_eval_d2slow_zugrid(g, 0, 3, dist.data(), az.data(), "iasp91", "P", nullptr, 0, "bilinear",
                                        "none", &out, &size),
              0);
    EXPECT_NEAR(out[0], p30, 1e-3);
    EXPECT_NEAR(out[1], 0, 1e-3);
    EXPECT_EQ(out[2], g->null_value);
    free(out);
    zugrid_free_zugrid(g);
}

} // namespace

// Travel times against the published ak135 tables (the ak135 velocity
// model read from its table, so that only the method is compared), the
// slownesses, the search state and the failures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "phasetime.h"

namespace {

std::string shared(const std::string &rel) { return std::string(QV_SHARED_DATA) + "/" + rel; }

bool have(const std::string &rel)
{
    struct stat st;
    return stat(shared(rel).c_str(), &st) == 0;
}

std::string take_queue()
{
    char *t = log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    log_clear_queue(0);
    return s;
}

struct Entry {
    double distance, depth, seconds, slowness;
};

// "distance m s m s ... slowness slowness ..." lines after a line of depths.
std::vector<Entry> read_table(const std::string &path)
{
    std::vector<Entry> out;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::istringstream hs(line);
    std::vector<double> depths;
    for (double z; hs >> z;) depths.push_back(z);
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        double d;
        if (!(ls >> d)) continue;
        std::vector<double> t;
        for (size_t k = 0; k < depths.size(); k++) {
            double m, s;
            ls >> m >> s;
            t.push_back(m * 60 + s);
        }
        for (size_t k = 0; k < depths.size(); k++) {
            double p = NAN;
            if (!(ls >> p)) p = NAN;
            out.push_back({d, depths[k], t[k], p});
        }
    }
    return out;
}

} // namespace

// The direct P and S branches of the ak135 model agree with the published
// ak135 tables within a tenth of a second (about 0.04 s at worst), and so
// do the waves diffracted along the core up to 125 degrees, where the
// tables end.
TEST(Phasetime, Ak135Tables)
{
    if (!have("traveltimes/ak135.tvel") || !have("traveltimes/ak135_P_shallow.txt"))
        GTEST_SKIP() << "shared travel-time tables are not available";
    const std::string model = shared("traveltimes/ak135.tvel");
    struct Table {
        const char *file, *phase;
    } tables[] = {{"ak135_P_shallow.txt", "P"}, {"ak135_P_deep.txt", "P"},
                  {"ak135_S_shallow.txt", "S"}, {"ak135_S_deep.txt", "S"}};
    ItemList *arr = nullptr;
    SearchCache *cache = nullptr;
    for (const Table &t : tables) {
        SCOPED_TRACE(t.file);
        std::vector<Entry> rows = read_table(shared(std::string("traveltimes/") + t.file));
        ASSERT_GT(rows.size(), 800u);
        double worst_direct = 0, worst_diff = 0, worst_slow = 0, sum = 0;
        int direct = 0;
        for (const Entry &e : rows) {
            if (e.distance == 0 || e.distance > 125) continue;
            TravelGeometry g{};
            g.distance = e.distance;
            g.source_depth = e.depth;
            ASSERT_EQ(travel_times(model.c_str(), t.phase, nullptr, TRAVEL_MODE_DISTANCE, &g, &arr, &cache), 1)
                << take_queue();
            const TravelArrival *a = static_cast<const TravelArrival *>(list_get(arr, 0));
            double err = std::fabs(a->time - e.seconds);
            if (std::string(a->phase) == t.phase) {
                worst_direct = std::max(worst_direct, err);
                sum += err;
                direct++;
                EXPECT_LT(err, 0.1) << e.distance << " deg, " << e.depth << " km";
                // Slowness where the table gives a single direct branch.
                if (std::isfinite(e.slowness) && e.distance >= 30 && e.distance <= 90) {
                    worst_slow = std::max(worst_slow, std::fabs(-a->minus_slowness - e.slowness));
                    EXPECT_NEAR(-a->minus_slowness, e.slowness, 0.05) << e.distance << " deg, " << e.depth << " km";
                }
            } else {
                worst_diff = std::max(worst_diff, err);
                EXPECT_LT(err, 0.1) << a->phase << " " << e.distance << " deg, " << e.depth << " km";
            }
        }
        EXPECT_GT(direct, 500);
        RecordProperty(std::string(t.file) + "_worst_direct", std::to_string(worst_direct));
        printf("%s: %d direct arrivals, worst %.3f s, mean %.3f s; diffracted worst %.3f s; slowness worst %.3f s/deg\n",
               t.file, direct, worst_direct, sum / direct, worst_diff, worst_slow);
    }
    list_free(arr, nullptr);
    search_cache_free(&cache);
    EXPECT_EQ(cache, nullptr);
}

// Both phases at once, by positions or by distance, with and without a
// search state, give the same numbers; the built-in model is the default.
TEST(Phasetime, GeometryAndState)
{
    TravelGeometry byd{};
    byd.distance = 40;
    byd.source_depth = 33;
    TravelGeometry byp{};
    byp.source_lat = 10;
    byp.source_lon = 20;
    byp.receiver_lat = 10;
    byp.receiver_lon = 20;
    byp.source_depth = 33;
    // 40 degrees due north.
    byp.receiver_lat = 50;
    ItemList *a = nullptr, *b = nullptr;
    SearchCache *cache = nullptr;
    ASSERT_EQ(travel_times(nullptr, "P,S", nullptr, TRAVEL_MODE_DISTANCE, &byd, &a, nullptr), 2) << take_queue();
    ASSERT_EQ(travel_times("iasp91", "", "", TRAVEL_MODE_POSITIONS, &byp, &b, &cache), 2) << take_queue();
    for (long i = 0; i < 2; i++) {
        const TravelArrival *x = static_cast<const TravelArrival *>(list_get(a, i));
        const TravelArrival *y = static_cast<const TravelArrival *>(list_get(b, i));
        EXPECT_STREQ(x->phase, i == 0 ? "P" : "S");
        EXPECT_NEAR(x->time, y->time, 1e-6);
        EXPECT_NEAR(x->minus_slowness, y->minus_slowness, 1e-6);
        EXPECT_NEAR(y->distance, 40, 1e-9);
        EXPECT_LT(x->minus_slowness, 0);
    }
    double p;
    ASSERT_EQ(travel_time_first(0, 40, 33, &p), 0);
    EXPECT_EQ(p, static_cast<const TravelArrival *>(list_get(a, 0))->time);
    // The slowness is the derivative of the time with distance.
    TravelGeometry g2 = byd;
    g2.distance = 40.01;
    ASSERT_EQ(travel_times(nullptr, "P", nullptr, TRAVEL_MODE_DISTANCE, &g2, &b, &cache), 1);
    double dtdd = (static_cast<const TravelArrival *>(list_get(b, 0))->time -
                   static_cast<const TravelArrival *>(list_get(a, 0))->time) /
                  0.01;
    EXPECT_NEAR(-static_cast<const TravelArrival *>(list_get(a, 0))->minus_slowness, dtdd, 0.02);
    // Past the core's shadow: PKP at the antipode.
    g2.distance = 180;
    ASSERT_EQ(travel_times(nullptr, "P", nullptr, TRAVEL_MODE_DISTANCE, &g2, &b, &cache), 1);
    EXPECT_STREQ(static_cast<const TravelArrival *>(list_get(b, 0))->phase, "PKP");
    list_free(a, nullptr);
    list_free(b, nullptr);
    search_cache_free(&cache);
}

TEST(Phasetime, Failures)
{
    TravelGeometry g{};
    g.distance = 10;
    ItemList *a = nullptr;
    struct Case {
        const char *model, *phases, *options;
        int mode;
        double distance, depth;
        const char *message;
    } cases[] = {
        {nullptr, "PKiKP", nullptr, 1, 10, 0, "unknown phase 'PKiKP'"},
        {nullptr, "P", "all", 1, 10, 0, "unknown options 'all'"},
        {nullptr, "P", nullptr, 3, 10, 0, "unknown mode 3"},
        {nullptr, "P", nullptr, 1, 181, 0, "distance 181 degrees"},
        {nullptr, "P", nullptr, 1, 10, 900, "source depth 900 km"},
        {nullptr, "P", nullptr, 1, 10, 800.01, "source depth 800.01 km"},
        {nullptr, "P", nullptr, 1, 10, NAN, "source depth nan km"},
        {nullptr, "P", nullptr, 1, NAN, 10, "distance nan degrees"},
        {"/nonexistent/model.tvel", "P", nullptr, 1, 10, 0, "cannot open model file /nonexistent/model.tvel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        g.distance = c.distance;
        g.source_depth = c.depth;
        EXPECT_EQ(travel_times(c.model, c.phases, c.options, c.mode, &g, &a, nullptr), -1);
        std::string q = take_queue();
        EXPECT_NE(q.find(std::string("travel_times: ")), std::string::npos) << q;
        EXPECT_NE(q.find(c.message), std::string::npos) << q;
    }
    list_free(a, nullptr);
}

// Between the published rows, every hundredth of a degree at every
// tabulated depth: the first arrival is there and follows the tables. The
// reference between two rows is the cubic through their times and
// slownesses; where the slowness changes much within the degree (a branch
// taking over, the rays near a deep source) the first arrival bends away
// from any cubic by up to about a tenth of the change, and the tolerance
// grows with it. A wrong branch or a hole is off by seconds to minutes.
TEST(Phasetime, Ak135TablesEveryHundredthDegree)
{
    if (!have("traveltimes/ak135.tvel") || !have("traveltimes/ak135_P_shallow.txt"))
        GTEST_SKIP() << "shared travel-time tables are not available";
    const std::string model = shared("traveltimes/ak135.tvel");
    struct Table {
        const char *file, *phase;
    } tables[] = {{"ak135_P_shallow.txt", "P"}, {"ak135_P_deep.txt", "P"},
                  {"ak135_S_shallow.txt", "S"}, {"ak135_S_deep.txt", "S"}};
    ItemList *arr = nullptr;
    SearchCache *cache = nullptr;
    long points = 0;
    for (const Table &t : tables) {
        SCOPED_TRACE(t.file);
        std::vector<Entry> rows = read_table(shared(std::string("traveltimes/") + t.file));
        // Rows of one depth, in distance order.
        std::map<double, std::vector<Entry> > by_depth;
        for (const Entry &e : rows) by_depth[e.depth].push_back(e);
        for (auto &kv : by_depth) {
            const std::vector<Entry> &r = kv.second;
            int failures = 0;
            for (size_t i = 0; i + 1 < r.size() && failures < 5; i++) {
                const Entry &a = r[i], &b = r[i + 1];
                if (b.distance - a.distance != 1.0) continue; // a gap in the table
                const double tolerance = 0.06 + 0.2 * std::fabs(b.slowness - a.slowness);
                for (int j = 1; j < 100; j++) {
                    const double u = j / 100.0;
                    const double ref = (2 * u * u * u - 3 * u * u + 1) * a.seconds +
                                       (u * u * u - 2 * u * u + u) * a.slowness +
                                       (-2 * u * u * u + 3 * u * u) * b.seconds + (u * u * u - u * u) * b.slowness;
                    TravelGeometry g{};
                    g.distance = a.distance + u;
                    g.source_depth = kv.first;
                    points++;
                    if (travel_times(model.c_str(), t.phase, nullptr, TRAVEL_MODE_DISTANCE, &g, &arr, &cache) != 1) {
                        ADD_FAILURE() << "no time at " << g.distance << " deg, " << kv.first << " km " << take_queue();
                        failures++;
                        continue;
                    }
                    const double got = static_cast<const TravelArrival *>(list_get(arr, 0))->time;
                    if (std::fabs(got - ref) > tolerance) {
                        ADD_FAILURE() << got << " s at " << g.distance << " deg, " << kv.first << " km; the tables give "
                                      << ref << " s";
                        failures++;
                    }
                }
            }
        }
    }
    EXPECT_GT(points, 390000);
    list_free(arr, nullptr);
    search_cache_free(&cache);
}

// The built-in model (that of the database's ptime and stime) has a first
// P and a first S at every hundredth of a degree from 0 to 180 at every
// tabulated depth and at the deepest one accepted: no branch ends before
// the next takes over.
TEST(Phasetime, EveryDistanceAndDepthHasATime)
{
    const double depths[] = {0, 15, 35, 50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600, 650, 700, 800};
    for (int s_wave = 0; s_wave < 2; s_wave++)
        for (double depth : depths) {
            double before = NAN;
            int failures = 0;
            for (int k = 0; k <= 18000 && failures < 5; k++) {
                const double distance = k / 100.0;
                double seconds = NAN;
                if (travel_time_first(s_wave, distance, depth, &seconds) != 0) {
                    ADD_FAILURE() << (s_wave ? "S" : "P") << ": no time at " << distance << " deg, " << depth << " km";
                    failures++;
                    before = NAN;
                    continue;
                }
                // Later by at most the slowest wave's slowness (a few
                // tenths of a second per hundredth): no branch ends before
                // the next takes over, but at 125 degrees, where the
                // diffracted wave gives way to the waves through the core.
                // A branch through the core that begins earlier than the
                // one before it makes the time drop.
                if (std::isfinite(before) && seconds - before > 0.4 && distance != 125.01) {
                    ADD_FAILURE() << (s_wave ? "S" : "P") << ": " << before << " s then " << seconds << " s at "
                                  << distance << " deg, " << depth << " km";
                    failures++;
                }
                before = seconds;
            }
        }
}

// A source above the surface is timed from the surface, said once for the
// process; one deeper than the model reaches is refused for that call
// alone.
TEST(Phasetime, AboveTheSurfaceAndBeyondTheRange)
{
    FILE *said = tmpfile();
    ASSERT_NE(said, nullptr);
    log_set_stream(said);
    double at_surface = 0, above = 0, s_above = 0, s_surface = 0;
    ASSERT_EQ(travel_time_first(0, 111.844, 0, &at_surface), 0);
    ASSERT_EQ(travel_time_first(0, 111.844, -2.24, &above), 0);
    EXPECT_EQ(above, at_surface);
    ASSERT_EQ(travel_time_first(1, 40, 0, &s_surface), 0);
    ASSERT_EQ(travel_time_first(1, 40, -0.5, &s_above), 0);
    EXPECT_EQ(s_above, s_surface);
    TravelGeometry g{};
    g.distance = 111.844;
    g.source_depth = -7;
    ItemList *arr = nullptr;
    ASSERT_EQ(travel_times(nullptr, "P", nullptr, TRAVEL_MODE_DISTANCE, &g, &arr, nullptr), 1) << take_queue();
    EXPECT_EQ(static_cast<const TravelArrival *>(list_get(arr, 0))->time, at_surface);
    double t = 0;
    EXPECT_EQ(travel_time_first(0, 40, 800.01, &t), -1);
    for (double no_depth : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(travel_time_first(0, 40, no_depth, &t), -1) << no_depth;
    EXPECT_EQ(travel_time_first(0, 40, 800, &t), 0);
    EXPECT_EQ(travel_time_first(0, 40, 33, &t), 0);
    log_set_stream(nullptr);
    rewind(said);
    std::string text;
    for (int c; (c = fgetc(said)) != EOF;) text += static_cast<char>(c);
    fclose(said);
    EXPECT_EQ(text, "travel_time_first: a source depth above the surface (-2.24 km) is taken as 0 km; said once.\n");
    EXPECT_EQ(take_queue(), "");
    list_free(arr, nullptr);
}

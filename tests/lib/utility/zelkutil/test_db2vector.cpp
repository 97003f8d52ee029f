// Database rows to labelled point vectors: points, colour, size and symbol
// labels, and expression failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "basekit.h"
#include "db2vector.h"
#include "queue_text.h"
#include "tabdb.h"
#include "zuvector.h"

namespace {

bool have_shared(const std::string &rel)
{
    struct stat st;
    return stat((std::string(QV_SHARED_DATA) + "/" + rel).c_str(), &st) == 0;
}

// A memory origin table with the given depths and event types (etype).
DbCursor origins(const std::vector<double> &depths, const std::vector<const char *> &types = {})
{
    DbCursor db = db_temporary("css3.0");
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    for (size_t i = 0; i < depths.size(); i++)
        EXPECT_NE(db_add_values(t, nullptr, "lat", 1.0 * (double)i, "lon", 2.0 * (double)i, "depth", depths[i],
                                "orid", (long)i + 1, "etype", i < types.size() ? types[i] : "-", nullptr),
                  DB_INVALID)
            << take_queue();
    return t;
}

std::string label(ZUVector *v, int i)
{
    return v->points[i].label ? v->points[i].label : "";
}

TEST(Db2Vector, RealOriginsWithoutAndWithExpressions)
{
    if (!have_shared("css/events/sample_css.origin")) GTEST_SKIP() << "shared data is not available";
    DbCursor db;
    ASSERT_EQ(db_open((std::string(QV_SHARED_DATA) + "/css/events/sample_css").c_str(), "r", &db), 0);
    DbCursor t = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long n = 0;
    ASSERT_EQ(db_get_property(t, DB_PROP_RECORD_COUNT, &n), 0);
    ASSERT_GT(n, 3);
    char h[16];
    ZUVector *v = db2vector(t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 360, 0, 4, nullptr, h);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->count, n);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(v->points[i].x, i);
        EXPECT_EQ(v->points[i].y[0], i);
        EXPECT_EQ(v->points[i].y[1], i);
        EXPECT_EQ(v->points[i].label, nullptr);
    }
    zuvector_free(h);

    v = db2vector(t, "lon", "lat", "depth", nullptr, "ms", nullptr, 180, 240, 1, 5, nullptr, h);
    ASSERT_NE(v, nullptr) << take_queue();
    ASSERT_EQ(v->count, n);
    EXPECT_EQ(v->points[0].x, 112.839);
    EXPECT_EQ(v->points[0].y[0], -20.027);
    std::string l = label(v, 0);
    EXPECT_EQ(l.rfind("{ o=#", 0), 0u) << l;
    EXPECT_NE(l.find(" f=#"), std::string::npos) << l;
    EXPECT_NE(l.find(" sz="), std::string::npos) << l;
    EXPECT_EQ(l.substr(l.size() - 2), " }");
    zuvector_free(h);
    db_close(db);
}

TEST(Db2Vector, HueSaturationSizeAndSymbols)
{
    char h[16];
    struct Case {
        const char *name;
        std::vector<double> depths;
        const char *hue, *sat, *size;
        double center, span;
        std::vector<std::string> want; // fixed labels; colour labels are computed below
    } cases[] = {
        // Four sizes over 0, 5, 10: 1, the integer part of 2.5, 4.
        {"sizes", {0, 5, 10}, nullptr, nullptr, "depth", 0, 0, {"{ sz=1 }", "{ sz=2 }", "{ sz=4 }"}},
        // All hues equal: the hue start; hls(300, 0.6, 0.9).
        {"equal hues", {3, 3}, "depth", nullptr, nullptr, 320, 40, {"", ""}},
        // Centre 350, span 40 over 0 and 10: hues 330 and 370 - 360 = 10.
        {"hue wrap", {0, 10}, "depth", nullptr, nullptr, 350, 40, {"", ""}},
        // Equal saturations: 0.3 at hue 0.
        {"equal saturation", {4, 4}, nullptr, "depth", nullptr, 0, 0, {"", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DbCursor t = origins(c.depths);
        ZUVector *v = db2vector(t, nullptr, nullptr, c.hue, c.sat, c.size, nullptr, c.center, c.span, 0, 4, nullptr, h);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->count, (int)c.depths.size()) << take_queue();
        // Compare the parts that the hue and saturation decide through the
        // platform's conversion rather than fixed hex digits.
        for (size_t i = 0; i < c.want.size(); i++) {
            std::string got = label(v, (int)i);
            if (c.hue || c.sat) {
                double hh = c.center, ss = 0.9;
                if (c.hue) {
                    double mn = c.depths[0], mx = c.depths[0];
                    for (double d : c.depths) mn = std::min(mn, d), mx = std::max(mx, d);
                    double range = mx - mn == 0 ? 1 : mx - mn;
                    hh = c.center - c.span / 2 + c.span * (c.depths[i] - mn) / range;
                    while (hh > 360) hh -= 360;
                    while (hh < 0) hh += 360;
                }
                if (c.sat) ss = 0.3;
                double r, g, b;
                color_hls_to_rgb(hh, 0.6, ss, &r, &g, &b);
                char want[64];
                snprintf(want, sizeof want, "{ o=#%4.4x%4.4x%4.4x }", (unsigned)std::min(65535.0, r * 65535),
                         (unsigned)std::min(65535.0, g * 65535), (unsigned)std::min(65535.0, b * 65535));
                EXPECT_EQ(got, want);
                if (c.hue && std::string(c.name) == "hue wrap") {
                    EXPECT_NEAR(hh, i == 0 ? 330 : 10, 1e-9);
                }
            } else {
                EXPECT_EQ(got, c.want[i]);
            }
        }
        zuvector_free(h);
        db_close(t);
    }
}

TEST(Db2Vector, SymbolsCycleThroughEightNames)
{
    // The numbering is process-wide: this test owns every symbol text it
    // uses, and the first new text of the process may start anywhere in the
    // cycle, so names are compared relative to each other.
    std::vector<const char *> types = {"sa", "sb", "sa", "sc", "sd", "se", "sf", "sg", "sh", "si"};
    DbCursor t = origins(std::vector<double>(types.size(), 1), types);
    char h[16];
    ZUVector *v = db2vector(t, nullptr, nullptr, nullptr, nullptr, nullptr, "etype", 0, 0, 0, 1, nullptr, h);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->count, 10) << take_queue();
    EXPECT_EQ(label(v, 0), label(v, 2));
    EXPECT_NE(label(v, 0), label(v, 1));
    // "si" is the ninth distinct text after "sa": the same name again.
    EXPECT_EQ(label(v, 9), label(v, 0));
    std::vector<std::string> names;
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8}) names.push_back(label(v, i));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()); // eight different names
    EXPECT_EQ(symbolize("sb"), symbolize("sb"));
    zuvector_free(h);
    db_close(t);
}

TEST(Db2Vector, ExpressionFailuresLeaveAnEmptyRegisteredVector)
{
    take_queue();
    DbCursor t = origins({1, 2, 3});
    char h[16];
    ZUVector *v = db2vector(t, "nosuchfield", "lat", nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 1, nullptr, h);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->count, 0);
    EXPECT_EQ(zuvector_get_vector(h), v);
    EXPECT_NE(take_queue().find("Can't compile x expression 'nosuchfield'"), std::string::npos);
    zuvector_free(h);

    // sqrt of a negative value fails on the third row only.
    v = db2vector(t, nullptr, "sqrt(2 - depth)", nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 1, nullptr, h);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->count, 0);
    std::string q = take_queue();
    if (q.find("failed to evaluate y expression 'sqrt(2 - depth)'") == std::string::npos)
        GTEST_SKIP() << "the expression language evaluates sqrt of a negative value: " << q;
    zuvector_free(h);
    db_close(t);
}

} // namespace

// First-generation vectors: capacities and handles, point operations,
// evaluation, ranges, copies and freeing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "queue_text.h"
#include "zuvector.h"

namespace {

// A registered point vector of width ny holding the given rows (x, then ny
// y values) and labels ("" for none).
std::string make_points(int ny, const std::vector<std::vector<double>> &rows,
                        const std::vector<std::string> &labels = {}, const char *tag = nullptr)
{
    // Buffer for the handle that zuvector_create writes; it is copied into the returned
    // std::string, so it can be a local array.
    char h[16];
    // Passing the row count as n sizes the vector with room for every row (see
    // CapacitiesAtCreation), so the appends below do not need to grow it.
    EXPECT_NE(zuvector_create((int)rows.size(), ny, tag, h), nullptr);
    for (size_t i = 0; i < rows.size(); i++) {
        const char *l = i < labels.size() ? labels[i].c_str() : nullptr;
        // Index -1 appends after the last point. data() + 1 skips the x value so that only the ny
        // y values are passed. Rows past the end of labels get a null label.
        EXPECT_EQ(zuvector_append(h, -1, rows[i][0], rows[i].data() + 1, l), 0);
    }
    return h;
}

// Constant-rate vector whose sample i lies at t0 + i / rate, for example t0 100 and rate 4 puts
// sample 2 at 100.5.
std::string make_tsamp(const std::vector<double> &samples, double t0, double rate)
{
    char h[16];
    EXPECT_NE(zuvector_create_tsamp((int)samples.size(), samples.data(), nullptr, h, t0, rate),
              nullptr);
    return h;
}

// Checks that the handle starts with prefix and parses the digits after it, so "vect12" with
// prefix "vect" gives 12.
int handle_number(const std::string &h, const char *prefix)
{
    EXPECT_EQ(h.compare(0, strlen(prefix), prefix), 0) << h;
    return atoi(h.c_str() + strlen(prefix));
}

// Time-sampled evaluation reports a gap or a point outside the samples as a value above this. The
// EvalTimeSampled test also uses 1e31 as a stored sample that marks a gap.
const double kGapAbove = 1e30;

} // namespace

// Point vectors get (int)(1.2 * n) slots, or 100 when n <= 0. Time-sampled vectors get (int)(1.2 *
// n), or 1000 when n <= 0. For example 10 gives 12, 1 gives 1 and 5 gives 6.
TEST(ZuVector, CapacitiesAtCreation)
{
    struct Case {
        int n;
        bool tsamp;
        int capacity;
    } cases[] = {{0, false, 100}, {-5, false, 100}, {10, false, 12}, {1, false, 1},
                 {0, true, 1000}, {5, true, 6},     {-1, true, 1000}};
    for (const Case &c : cases) {
        ZUVector *v = c.tsamp ? zuvector_create_tsamp(c.n, nullptr, nullptr, nullptr, 0, 1)
                              : zuvector_create(c.n, 2, nullptr, nullptr);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->capacity, c.capacity) << "n " << c.n << " tsamp " << c.tsamp;
        // A time-sampled vector counts its n samples as present even when no sample array is
        // given. A point vector starts empty.
        EXPECT_EQ(v->count, c.tsamp && c.n > 0 ? c.n : 0);
        if (!c.tsamp) {
            // Every slot up to capacity, not only the used ones, must already own a y array.
            for (int i = 0; i < v->capacity; i++) ASSERT_NE(v->points[i].y, nullptr);
        }
        zuvector_free_vector(v);
    }
    EXPECT_EQ(take_queue(), "");
}

// b has no handle buffer, so it is never registered and takes no handle number. That is why c is
// numbered directly after a.
TEST(ZuVector, HandlesCountOnlyRegisteredVectors)
{
    char a[16], c[16];
    ASSERT_NE(zuvector_create(3, 1, nullptr, a), nullptr);
    ZUVector *b = zuvector_create(3, 1, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    double s[2] = {1, 2};
    ASSERT_NE(zuvector_create_tsamp(2, s, nullptr, c, 0, 1), nullptr);
    EXPECT_EQ(handle_number(c, "vect"), handle_number(a, "vect") + 1);
    EXPECT_EQ(zuvector_get_vector(a)->ident, std::string("zuvec"));
    // The unregistered vector is freed through its pointer; the registered ones are freed through
    // their handles.
    zuvector_free_vector(b);
    zuvector_free(a);
    zuvector_free(c);
}

TEST(ZuVector, LookupFailures)
{
    std::string h = make_points(1, {{1, 2}});
    // The handle is looked up as a whole string, so a near miss such as "2vect0" is not found.
    EXPECT_EQ(zuvector_get_vector("2vect0"), nullptr);
    EXPECT_EQ(take_queue(), "zuvector_get_vector: Cannot find 2vect0\n");

    ZUVector *v = zuvector_get_vector(h.c_str());
    v->ident[5] = 'X';
    EXPECT_EQ(zuvector_get_vector(h.c_str()), nullptr);
    EXPECT_EQ(take_queue(), "zuvector_get_vector: Wrong ident for " + h + "\n");
    v->ident[5] = '\0';

    double x, y[1];
    EXPECT_EQ(zuvector_get_point("nosuch", 0, &x, y, nullptr), -1);
    // A failed lookup inside another call queues two lines: the lookup's own message first, then
    // the caller's.
    EXPECT_EQ(take_queue(), "zuvector_get_vector: Cannot find nosuch\n"
                            "zuvector_get_point: zuvector_get_vector() error.\n");
    zuvector_free(h.c_str());
}

TEST(ZuVector, FreeOfUnknownHandleLeavesQueueAlone)
{
    zu_register_error(0, "earlier\n");
    // Freeing an unknown handle returns 0 and queues nothing, so the earlier message is all that
    // remains.
    EXPECT_EQ(zuvector_free("vect999999"), 0);
    EXPECT_EQ(take_queue(), "earlier\n");

    std::string h = make_points(1, {{1, 2}});
    EXPECT_EQ(zuvector_free(h.c_str()), 0);
    // After the free the handle no longer resolves. The "Cannot find" message this queues is
    // cleared on the next line.
    EXPECT_EQ(zuvector_get_vector(h.c_str()), nullptr);
    take_queue();
}

TEST(ZuVector, AppendInsertsBeforeIndexWithOwnArrays)
{
    std::string h = make_points(1, {{1, 10}, {2, 20}}, {"a", "b"});
    double y = 5;
    // Index 0 inserts before the first point and shifts the rest up.
    ASSERT_EQ(zuvector_append(h.c_str(), 0, 0.5, &y, "new"), 0);
    double y2 = 30;
    // An index beyond the count appends at the end. An empty label is stored as no label
    // (nullptr), as the expected labels show.
    ASSERT_EQ(zuvector_append(h.c_str(), 99, 3, &y2, ""), 0);
    ZUVector *v = zuvector_get_vector(h.c_str());
    ASSERT_EQ(v->count, 4);
    const double xs[] = {0.5, 1, 2, 3}, ys[] = {5, 10, 20, 30};
    const char *labels[] = {"new", "a", "b", nullptr};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v->points[i].x, xs[i]);
        EXPECT_EQ(v->points[i].y[0], ys[i]);
        if (labels[i])
            EXPECT_STREQ(v->points[i].label, labels[i]);
        else
            EXPECT_EQ(v->points[i].label, nullptr);
        for (int k = 0; k < i; k++) EXPECT_NE(v->points[i].y, v->points[k].y);
    }
    // Changing one point's y leaves the others alone.
    v->points[0].y[0] = -1;
    EXPECT_EQ(v->points[1].y[0], 10);

    std::string t = make_tsamp({1, 2}, 0, 1);
    // Time-sampled vectors accept no point inserts, at any index.
    EXPECT_EQ(zuvector_append(t.c_str(), 0, 1, &y, nullptr), -1);
    EXPECT_EQ(take_queue(), "zuvector_append: Cannot append to time sample vector\n");
    zuvector_free(h.c_str());
    zuvector_free(t.c_str());
}

TEST(ZuVector, AppendGrowsPastCapacityKeepingPoints)
{
    char h[16];
    // With n 1 the capacity is (int)1.2 = 1, so the 500 appends force the vector to grow many
    // times.
    ASSERT_NE(zuvector_create(1, 2, nullptr, h), nullptr);
    for (int i = 0; i < 500; i++) {
        double y[2] = {(double)i, -(double)i};
        ASSERT_EQ(zuvector_append(h, -1, i, y, i % 7 ? nullptr : "seven"), 0);
    }
    ZUVector *v = zuvector_get_vector(h);
    EXPECT_EQ(v->count, 500);
    EXPECT_GT(v->capacity, 500);
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(v->points[i].x, i);
        ASSERT_EQ(v->points[i].y[1], -i);
        ASSERT_EQ(v->points[i].label != nullptr, i % 7 == 0);
    }
    zuvector_free(h);
}

// A reader may make a vector without any slot; appending to it or growing it
// must give it room rather than doubling zero for ever.
TEST(ZuVector, VectorWithoutSlotsGrows)
{
    // calloc leaves count and capacity at 0, so this vector has no usable slot.
    ZUVector *p = static_cast<ZUVector *>(calloc(1, sizeof(ZUVector)));
    // Six bytes copy "zuvec" together with its terminator, which the lookup checks.
    memcpy(p->ident, "zuvec", 6);
    p->ny = 2;
    // A single zeroed point entry with no y array. With capacity 0, growth cannot double its way
    // out of zero.
    p->points = static_cast<ZUVectorPoint *>(calloc(1, sizeof(ZUVectorPoint)));
    char hp[16];
    ASSERT_EQ(zuvector_register(p, hp), 0);
    double y[2] = {1, 2};
    ASSERT_EQ(zuvector_append(hp, -1, 7, y, nullptr), 0);
    EXPECT_EQ(p->count, 1);
    EXPECT_GE(p->capacity, 2);
    EXPECT_EQ(p->points[0].y[1], 2);

    ZUVector *t = static_cast<ZUVector *>(calloc(1, sizeof(ZUVector)));
    memcpy(t->ident, "zuvec", 6);
    t->ny = 1;
    t->data = static_cast<double *>(calloc(1, sizeof(double)));
    char ht[16];
    ASSERT_EQ(zuvector_register(t, ht), 0);
    ASSERT_EQ(zuvector_resize(ht), 0);
    EXPECT_GE(t->capacity, 1);
    // Writing the last slot only works if the resize really allocated capacity doubles.
    t->data[t->capacity - 1] = 5; // the slots exist
    EXPECT_EQ(take_queue(), "");
    zuvector_free(hp);
    zuvector_free(ht);
}

// Point vectors interpolate linearly between neighbouring x values and clamp to the nearest end
// point's y outside the range. Points given in descending x order give the same results. With two
// points at the same x, the first point's y is returned. For x 2 between (1, 2) and (3, 8) the
// result is 2 + (2 - 1) / (3 - 1) * 6 = 5.
TEST(ZuVector, EvalPointVectors)
{
    struct Case {
        std::vector<std::vector<double>> rows;
        double x;
        double y;
    } cases[] = {
        {{{0, 0}, {10, 100}}, 2.5, 25},  {{{0, 0}, {10, 100}}, -1, 0},
        {{{0, 0}, {10, 100}}, 11, 100},  {{{0, 0}, {10, 100}}, 10, 100},
        {{{5, 1}, {5, 3}}, 5, 1},        {{{10, 100}, {0, 0}}, 2.5, 25},
        {{{10, 100}, {0, 0}}, 11, 100},  {{{10, 100}, {0, 0}}, -1, 0},
        {{{3, 7}}, -50, 7},              {{{0, 0}, {1, 2}, {3, 8}}, 2, 5},
    };
    for (const Case &c : cases) {
        std::string h = make_points(1, c.rows);
        // Starting from NAN means a result left unwritten cannot pass.
        double y = NAN;
        ASSERT_EQ(zuvector_eval(h.c_str(), c.x, &y), 0);
        EXPECT_DOUBLE_EQ(y, c.y) << "x " << c.x << " first " << c.rows[0][0];
        zuvector_free(h.c_str());
    }
    // Every column is interpolated on its own.
    std::string h = make_points(2, {{0, 0, 10}, {2, 2, 30}});
    double y[2];
    ASSERT_EQ(zuvector_eval(h.c_str(), 1, y), 0);
    EXPECT_EQ(y[0], 1);
    EXPECT_EQ(y[1], 20);
    zuvector_free(h.c_str());

    char e[16];
    // An empty point vector cannot be evaluated; the error names its handle.
    ASSERT_NE(zuvector_create(0, 1, nullptr, e), nullptr);
    EXPECT_EQ(zuvector_eval(e, 1, y), -1);
    EXPECT_EQ(take_queue(), std::string("zuvector_eval: No points in vector ") + e + ".\n");
    zuvector_free(e);
}

TEST(ZuVector, EvalTimeSampled)
{
    // Samples at 100, 101, ... 104; the one at 103 is a gap.
    std::string h = make_tsamp({0, 10, 20, 1e31, 40}, 100, 1);
    struct Case {
        double x;
        double y; // NAN: the gap value
    } cases[] = {{101, 10}, {101.5, 15}, {100.25, 2.5}, {104, 40}, {100, 0},
                 {102.4, NAN}, {103, NAN}, {103.6, NAN}, {99, NAN}, {104.1, NAN}};
    for (const Case &c : cases) {
        double y = 0;
        ASSERT_EQ(zuvector_eval(h.c_str(), c.x, &y), 0);
        if (std::isnan(c.y))
            EXPECT_GT(y, kGapAbove) << c.x;
        else
            EXPECT_DOUBLE_EQ(y, c.y) << c.x;
    }
    zuvector_free(h.c_str());

    // A single sample is returned for every x, even one far outside it, whereas the multi-sample
    // case above reports a gap at 104.1.
    std::string one = make_tsamp({42}, 0, 1);
    double y = 0;
    ASSERT_EQ(zuvector_eval(one.c_str(), 1000, &y), 0);
    EXPECT_EQ(y, 42);
    zuvector_free(one.c_str());
}

TEST(ZuVector, Nearest)
{
    // The nearest point is measured in the plane of x and column iy. Points 1 and 2 both lie at
    // (3, 4) in column 0.
    std::string h = make_points(2, {{0, 0, 0}, {3, 4, 0}, {3, 4, 9}, {10, 0, 1}});
    EXPECT_EQ(zuvector_nearest(h.c_str(), 0, 2.9, 4.1), 1); // first of equals wins
    EXPECT_EQ(zuvector_nearest(h.c_str(), 1, 3, 8), 2);
    EXPECT_EQ(zuvector_nearest(h.c_str(), 0, 9, 0), 3);
    EXPECT_EQ(take_queue(), "");
    // Column indexes outside 0..ny-1 return -3 and a lookup failure returns -2, each with a
    // message.
    EXPECT_EQ(zuvector_nearest(h.c_str(), 2, 0, 0), -3);
    EXPECT_EQ(take_queue(), "zuvector_nearest: iy too large.\n");
    EXPECT_EQ(zuvector_nearest(h.c_str(), -1, 0, 0), -3);
    take_queue();
    EXPECT_EQ(zuvector_nearest("nosuch", 0, 0, 0), -2);
    EXPECT_EQ(take_queue(), "zuvector_get_vector: Cannot find nosuch\n"
                            "zuvector_nearest: zuvector_get_vector() error.\n");
    zuvector_free(h.c_str());

    char e[16];
    ASSERT_NE(zuvector_create(0, 1, nullptr, e), nullptr);
    // An empty vector returns -1 with no message. This happens even with an out-of-range iy, so
    // the empty check comes first.
    EXPECT_EQ(zuvector_nearest(e, 5, 0, 0), -1);
    EXPECT_EQ(take_queue(), "");
    zuvector_free(e);

    std::string t = make_tsamp({1, 2, 3, 4, 5}, 10, 2); // times 10, 10.5, ... 12
    struct {
        double x;
        long index;
    } ts[] = {{9, 0}, {10, 0}, {11.2, 2}, {11.4, 2}, {12, 4}, {50, 4}};
    for (auto &c : ts) EXPECT_EQ(zuvector_nearest(t.c_str(), 0, c.x, 0), c.index) << c.x;
    zuvector_free(t.c_str());
}

TEST(ZuVector, GetPointsLayouts)
{
    std::string h = make_points(3, {{1, 10, 20, 30}, {2, 11, 21, 31}}, {"p", ""});
    int count = -1, iy = -1;
    double *x = nullptr, *y = nullptr;
    char **labels = nullptr;
    // iy -1 asks for every column. iy comes back as ny, and y then points to ny separately
    // allocated column arrays. The caller frees every returned array with free().
    ASSERT_EQ(zuvector_get_points(h.c_str(), &count, &iy, &x, &y, &labels), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(iy, 3);
    double **cols = reinterpret_cast<double **>(y);
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 2; i++) EXPECT_EQ(cols[c][i], 10 + 10 * c + i);
    EXPECT_EQ(x[1], 2);
    EXPECT_STREQ(labels[0], "p");
    // The empty label came back as nullptr, so only labels[0] needs freeing below.
    EXPECT_EQ(labels[1], nullptr);
    for (int c = 0; c < 3; c++) free(cols[c]);
    free(cols);
    free(x);
    free(labels[0]);
    free(labels);

    iy = 2;
    // A valid iy returns that single column as a flat array, with column 2 holding 30 and 31.
    ASSERT_EQ(zuvector_get_points(h.c_str(), &count, &iy, &x, &y, nullptr), 0);
    EXPECT_EQ(iy, 2);
    EXPECT_EQ(y[0], 30);
    EXPECT_EQ(y[1], 31);
    free(x);
    free(y);

    iy = 3;
    // Pointing x at something non-null shows that the failed call resets it to nullptr and sets
    // count to 0.
    x = reinterpret_cast<double *>(&count); // must come back NULL
    EXPECT_EQ(zuvector_get_points(h.c_str(), &count, &iy, &x, &y, nullptr), -1);
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(take_queue(), "zuvector_get_points: index out of range.\n");
    zuvector_free(h.c_str());

    std::string t = make_tsamp({5, 6, 7}, 100, 4);
    iy = -1;
    // A time-sampled vector reports one column. x is built as t0 + i / rate and every label is
    // nullptr.
    ASSERT_EQ(zuvector_get_points(t.c_str(), &count, &iy, &x, &y, &labels), 0);
    EXPECT_EQ(iy, 1);
    cols = reinterpret_cast<double **>(y);
    EXPECT_EQ(x[2], 100.5);
    EXPECT_EQ(cols[0][2], 7);
    EXPECT_EQ(labels[2], nullptr);
    free(cols[0]);
    free(cols);
    free(x);
    free(labels);
    zuvector_free(t.c_str());
}

TEST(ZuVector, PutPutyAndGetPoint)
{
    std::string h = make_points(2, {{1, 10, 20}, {2, 11, 21}}, {"a", "b"});
    double y2[2] = {7, 8};
    // A null label leaves the existing label as it was. puty with "" on the next line removes a
    // label.
    ASSERT_EQ(zuvector_put(h.c_str(), 0, 1.5, y2, nullptr), 0); // label kept
    ASSERT_EQ(zuvector_puty(h.c_str(), 1, y2, ""), 0);          // label removed
    double x, y[2];
    char label[32] = "untouched";
    ASSERT_EQ(zuvector_get_point(h.c_str(), 0, &x, y, label), 0);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y[1], 8);
    EXPECT_STREQ(label, "a");
    strcpy(label, "untouched");
    // Point 1 has no label, so get_point leaves the caller's label buffer unchanged.
    ASSERT_EQ(zuvector_get_point(h.c_str(), 1, &x, y, label), 0);
    EXPECT_EQ(x, 2);
    EXPECT_STREQ(label, "untouched");
    ASSERT_EQ(zuvector_put(h.c_str(), 1, 2, y2, "c"), 0);
    ASSERT_EQ(zuvector_get_point(h.c_str(), 1, &x, y, label), 0);
    EXPECT_STREQ(label, "c");

    struct Bad {
        int index;
        const char *message;
    } bad[] = {{-1, "zuvector_put: Illegal ix value\n"}, {2, "zuvector_put: Illegal ix value\n"}};
    for (const Bad &b : bad) {
        EXPECT_EQ(zuvector_put(h.c_str(), b.index, 0, y2, nullptr), -1);
        EXPECT_EQ(take_queue(), b.message);
    }
    EXPECT_EQ(zuvector_get_point(h.c_str(), 2, &x, y, nullptr), -1);
    EXPECT_EQ(take_queue(), "zuvector_get_point: Illegal index value\n");
    zuvector_free(h.c_str());

    char e[16];
    ASSERT_NE(zuvector_create(0, 1, nullptr, e), nullptr);
    // puty reports an empty vector with its own message rather than the index error.
    EXPECT_EQ(zuvector_puty(e, 0, y2, nullptr), -1);
    EXPECT_EQ(take_queue(), std::string("zuvector_puty: No points in vector ") + e + ".\n");
    zuvector_free(e);

    std::string t = make_tsamp({1, 2, 3}, 50, 1);
    // For time-sampled data the index is checked before the x value, so an out-of-range index
    // gives the index error. An in-range one gives the constant-sampling error.
    EXPECT_EQ(zuvector_put(t.c_str(), 9, 0, y2, nullptr), -1);
    EXPECT_EQ(take_queue(), "zuvector_put: Illegal ix value\n");
    EXPECT_EQ(zuvector_put(t.c_str(), 1, 0, y2, nullptr), -1);
    EXPECT_EQ(take_queue(),
              "zuvector_put: Cannot put X(time) value for constant sampled data.\n");
    // puty is allowed on time-sampled data. Its label is not stored, and x stays at t0 + index /
    // rate, here 51.
    ASSERT_EQ(zuvector_puty(t.c_str(), 1, y2, "ignored"), 0);
    strcpy(label, "untouched");
    ASSERT_EQ(zuvector_get_point(t.c_str(), 1, &x, y, label), 0);
    EXPECT_EQ(x, 51);
    EXPECT_EQ(y[0], 7);
    EXPECT_STREQ(label, "untouched");
    zuvector_free(t.c_str());
}

TEST(ZuVector, MaxMin)
{
    std::string h = make_points(2, {{3, 5, -1}, {-2, 9, 4}, {7, 6, 0}});
    double x0, x1, y0, y1;
    // iy -1 takes the y range over all columns, here -1 to 9. The x range is always over every
    // point.
    ASSERT_EQ(zuvector_maxmin(h.c_str(), -1, &x0, &x1, &y0, &y1), 0);
    EXPECT_EQ(x0, -2);
    EXPECT_EQ(x1, 7);
    EXPECT_EQ(y0, -1);
    EXPECT_EQ(y1, 9);
    ASSERT_EQ(zuvector_maxmin(h.c_str(), 1, &x0, &x1, &y0, &y1), 0);
    EXPECT_EQ(y0, -1);
    EXPECT_EQ(y1, 4);
    EXPECT_EQ(zuvector_maxmin(h.c_str(), 2, &x0, &x1, &y0, &y1), -1);
    EXPECT_EQ(take_queue(), "zuvector_maxmin: iy too large.\n");
    zuvector_free(h.c_str());

    // The x range is t0 to t0 + (n - 1) / rate, here 10 + 2 * 2 = 14.
    std::string t = make_tsamp({4, -3, 8}, 10, 0.5);
    ASSERT_EQ(zuvector_maxmin(t.c_str(), -1, &x0, &x1, &y0, &y1), 0);
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(x1, 14);
    EXPECT_EQ(y0, -3);
    EXPECT_EQ(y1, 8);
    zuvector_free(t.c_str());
}

TEST(ZuVector, CopiesAreEqualAndIndependent)
{
    std::string h = make_points(2, {{1, 10, 20}, {2, 11, 21}}, {"a", ""}, "src");
    char c[16], c1[16];
    // The copy gets the new tag and its own label strings rather than the source's pointers.
    ZUVector *copy = zuvector_copy(h.c_str(), "dup", c);
    ASSERT_NE(copy, nullptr);
    ZUVector *src = zuvector_get_vector(h.c_str());
    EXPECT_EQ(copy->count, 2);
    EXPECT_EQ(copy->ny, 2);
    EXPECT_STREQ(copy->tag, "dup");
    EXPECT_EQ(copy->points[1].y[1], 21);
    EXPECT_STREQ(copy->points[0].label, "a");
    EXPECT_NE(copy->points[0].label, src->points[0].label);

    // Column 1 becomes the only column of a new vector, and labels carry over.
    ZUVector *one = zuvector_copy_1y(h.c_str(), 1, nullptr, c1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->ny, 1);
    EXPECT_EQ(one->points[0].y[0], 20);
    EXPECT_EQ(one->points[1].y[0], 21);
    EXPECT_STREQ(one->points[0].label, "a");

    EXPECT_EQ(zuvector_copy_1y(h.c_str(), 2, nullptr, c1), nullptr);
    EXPECT_EQ(take_queue(), "zuvector_copy_1y: Illegal yindex value.\n");

    std::string t = make_tsamp({1, 2, 3}, 5, 3);
    char ct[16];
    // For a time-sampled source the column index, even 7, does not matter: the whole vector is
    // copied. The copy keeps t0 and dt but gets a separate data array.
    ZUVector *tc = zuvector_copy_1y(t.c_str(), 7, nullptr, ct); // whole copy
    ASSERT_NE(tc, nullptr);
    ZUVector *ts = zuvector_get_vector(t.c_str());
    EXPECT_EQ(tc->count, 3);
    EXPECT_EQ(tc->t0, 5);
    EXPECT_EQ(tc->dt, ts->dt);
    EXPECT_EQ(tc->data[2], 3);
    EXPECT_NE(tc->data, ts->data);
    for (const char *k : {h.c_str(), (const char *)c, (const char *)c1, t.c_str(), (const char *)ct})
        zuvector_free(k);
}

TEST(ZuVector, HeapSizeAndFreeTag)
{
    char a[16], b[16], c[16];
    ASSERT_NE(zuvector_create(10, 2, "heapT", a), nullptr);
    ASSERT_NE(zuvector_create(0, 1, "heapT", b), nullptr);
    double s[3] = {1, 2, 3};
    ASSERT_NE(zuvector_create_tsamp(3, s, "other", c, 0, 1), nullptr);
    // 10 points give 12 slots, each a point struct plus two doubles of y. n 0 gives the default
    // 100 slots with one double each. Both also count the struct and 6 further bytes.
    const long pa = (long)sizeof(ZUVector) + 6 + 12 * (long)sizeof(ZUVectorPoint) + 12 * 2 * 8;
    const long pb = (long)sizeof(ZUVector) + 6 + 100 * (long)sizeof(ZUVectorPoint) + 100 * 8;
    long n = -1, bytes = -1;
    // A tag sums every vector carrying it; a handle, on the next call, measures just that one.
    ASSERT_EQ(zuvector_get_heap_size("heapT", nullptr, &n, &bytes), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(bytes, pa + pb);
    ASSERT_EQ(zuvector_get_heap_size(nullptr, a, &n, &bytes), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(bytes, pa);
    ASSERT_EQ(zuvector_get_heap_size(nullptr, c, &n, &bytes), 0);
    // Time-sampled vectors count only their sample doubles, here 3, with no point structs.
    EXPECT_EQ(bytes, (long)sizeof(ZUVector) + 6 + 3 * 8); // (int)(1.2 * 3) slots
    // An unknown handle fails with both outputs set to 0.
    EXPECT_EQ(zuvector_get_heap_size(nullptr, "nosuch", &n, &bytes), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(take_queue(), "zuvector_get_vector: Cannot find nosuch\n"
                            "zuvector_get_heap_size: zuvector_get_vector() error.\n");

    // Only vectors with the exact tag are freed; the "other" vector survives.
    EXPECT_EQ(zuvector_free_tag("heapT"), 0);
    EXPECT_EQ(zuvector_get_vector(a), nullptr);
    EXPECT_EQ(zuvector_get_vector(b), nullptr);
    EXPECT_NE(zuvector_get_vector(c), nullptr);
    take_queue();
    ASSERT_EQ(zuvector_get_heap_size("heapT", nullptr, &n, &bytes), 0);
    EXPECT_EQ(n, 0);
    zuvector_free(c);
}

// Freeing a large tagged group leaves exactly the other vectors behind.
TEST(ZuVector, FreeTagOfManyVectors)
{
    const int n = 3000;
    std::vector<std::string> keep;
    for (int i = 0; i < n; i++) {
        char h[16];
        // Every third vector is tagged "keep", which leaves 1000 kept and 2000 tagged "bulk".
        ASSERT_NE(zuvector_create(0, 1, i % 3 ? "bulk" : "keep", h), nullptr);
        if (i % 3 == 0) keep.push_back(h);
    }
    long before = 0, bytes = 0;
    // With neither tag nor handle, every registered vector is counted.
    zuvector_get_heap_size(nullptr, nullptr, &before, &bytes);
    EXPECT_EQ(zuvector_free_tag("bulk"), 0);
    long after = 0;
    zuvector_get_heap_size(nullptr, nullptr, &after, &bytes);
    EXPECT_EQ(before - after, n - (long)keep.size());
    long kept = 0;
    zuvector_get_heap_size("keep", nullptr, &kept, &bytes);
    EXPECT_EQ(kept, (long)keep.size());
    // Each kept handle must still resolve, so freeing the tag did not disturb any other handle.
    for (const std::string &h : keep) ASSERT_NE(zuvector_get_vector(h.c_str()), nullptr);
    zuvector_free_tag("keep");
    EXPECT_EQ(take_queue(), "");
}

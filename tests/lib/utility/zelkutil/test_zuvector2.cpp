// Second-generation vectors: the block layout, the cache of freed records,
// the caller-owned output buffers and the point operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "queue_text.h"
#include "zuvector2.h"
#include "zuvector2_testing.h"

namespace {

// Every test starts and ends in a process without a block cache.
class ZuVector2 : public ::testing::Test {
protected:
    // Dropping the block cache first means every create in a test gets a new record unless the
    // test sets a cache limit itself. Draining the message queue discards text left by an earlier
    // test, so each take_queue comparison sees only this test's messages.
    void SetUp() override
    {
        zuvector2_testing_drop_cache();
        take_queue();
    }
    void TearDown() override
    {
        // Every handle made by points or tsamp, or pushed by a test, is freed before the cache is
        // dropped. Records these frees put into the cache are then released too, and the next test
        // starts empty.
        for (const std::string &h : handles_) zuvector2_free(h.c_str());
        zuvector2_testing_drop_cache();
        take_queue();
    }

    // A registered point vector of width ny with the given rows (x, then ny
    // y values) and labels (nullptr entries for none).
    std::string points(int ny, const std::vector<std::vector<double>> &rows,
                       const std::vector<const char *> &labels = {}, int n = -1)
    {
        // Sixteen bytes hold the handle that create writes. The handles seen in these tests are
        // "2vect" followed by a number.
        char h[16];
        // With n negative the block is sized to the row count. Passing n lets a test choose the
        // requested size apart from the rows it adds. The null tag leaves the vector untagged.
        EXPECT_NE(zuvector2_create(n < 0 ? (int)rows.size() : n, ny, nullptr, h), nullptr);
        // Index -1 adds each row at the end. rows[i][0] is x and the rest are the ny y values, so
        // every row must hold ny+1 entries.
        for (size_t i = 0; i < rows.size(); i++)
            EXPECT_EQ(zuvector2_append(h, -1, rows[i][0], rows[i].data() + 1,
                                       i < labels.size() ? labels[i] : nullptr),
                      0);
        // Recording the handle lets TearDown free the vector even if an assertion later in the
        // test fails.
        handles_.push_back(h);
        return h;
    }

    // GetPointsOneColumn shows the resulting x of row i is t0 + i/rate, and GetTsamp shows dt is
    // reported as 1/rate.
    std::string tsamp(const std::vector<double> &samples, double t0, double rate)
    {
        char h[16];
        EXPECT_NE(zuvector2_create_tsamp((int)samples.size(), samples.data(), nullptr, h, t0, rate),
                  nullptr);
        handles_.push_back(h);
        return h;
    }

    // Holds the eight trailing outputs of get_heap_size. Tests compare differences taken around a
    // call, so allocations made earlier in the run don't affect them.
    struct Counters {
        long vectors, bytes, cached, cached_bytes, mallocs, reallocs, strdups, frees;
    };
    static Counters counters()
    {
        Counters c;
        // The two leading arguments select by tag or by handle. Both are null here, and only the
        // counter outputs are read.
        zuvector2_get_heap_size(nullptr, nullptr, &c.vectors, &c.bytes, &c.cached, &c.cached_bytes,
                                &c.mallocs, &c.reallocs, &c.strdups, &c.frees);
        return c;
    }

    std::vector<std::string> handles_;
};

// Checks every one of data_bytes bytes. Tests use it to see that new blocks and reused blocks are
// cleared.
bool all_zero(const ZUVector2 *v)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(v->data);
    for (int i = 0; i < v->data_bytes; i++)
        if (p[i]) return false;
    return true;
}

} // namespace

TEST_F(ZuVector2, CapacitiesAndLayout)
{
    // Capacity is the larger of 100 and n times 1.2: 50 rows give 100, 1000 give 1200, 90 give
    // 108, and 2000 give 2400. A point row takes ny+1 doubles (x plus the y values), and a tsamp
    // row takes one.
    struct Case {
        int n, ny;
        bool tsamp;
        int capacity;
    } cases[] = {{0, 1, false, 100},   {50, 1, false, 100}, {1000, 1, false, 1200},
                 {90, 3, false, 108},  {0, 1, true, 100},   {2000, 1, true, 2400}};
    for (const Case &c : cases) {
        // With a null handle neither kind of vector is registered, so each is released with
        // free_vector rather than by handle.
        ZUVector2 *v = c.tsamp ? zuvector2_create_tsamp(c.n, nullptr, nullptr, nullptr, 0, 1)
                               : zuvector2_create(c.n, c.ny, nullptr, nullptr);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->capacity, c.capacity) << c.n;
        EXPECT_EQ(v->ny_alloc, c.tsamp ? 1 : c.ny);
        EXPECT_EQ(v->data_bytes, c.capacity * (c.tsamp ? 1 : c.ny + 1) * 8);
        // No labels exist yet, so heap_bytes is exactly the record plus the block.
        EXPECT_EQ(v->heap_bytes, (int)sizeof(ZUVector2) + v->data_bytes);
        EXPECT_EQ(v->tsamp, c.tsamp ? 1 : 0);
        EXPECT_TRUE(all_zero(v));
        zuvector2_free_vector(v);
    }
}

TEST_F(ZuVector2, HandlesAreOwnRegistry)
{
    std::string a = points(1, {{1, 2}});
    // b is made without a handle between a and c. c's number is still a's plus one, so an
    // unregistered create takes no number.
    ZUVector2 *b = zuvector2_create(1, 1, nullptr, nullptr);
    std::string c = points(1, {{1, 2}});
    // The numeric part of a handle starts at offset 5, after the "2vect" prefix.
    EXPECT_EQ(a.compare(0, 5, "2vect"), 0);
    EXPECT_EQ(atoi(c.c_str() + 5), atoi(a.c_str() + 5) + 1);
    EXPECT_EQ(zuvector2_get_vector("vect0"), nullptr);
    EXPECT_EQ(take_queue(), "zuvector2_get_vector: Cannot find vect0\n");
    ZUVector2 *v = zuvector2_get_vector(a.c_str());
    // Changing one character of the record's stored ident makes lookup by a fail with "Wrong
    // ident". Lookup therefore checks the stored ident against the handle it was given.
    v->ident[6] = '!';
    EXPECT_EQ(zuvector2_get_vector(a.c_str()), nullptr);
    EXPECT_EQ(take_queue(), "zuvector2_get_vector: Wrong ident for " + a + "\n");
    // Writing the terminator back at index 6 makes a resolve again, so TearDown can free it.
    v->ident[6] = '\0';
    zuvector2_free_vector(b);
}

TEST_F(ZuVector2, WithoutCacheEveryFreeReleases)
{
    Counters before = counters();
    zuvector2_free_vector(zuvector2_create(10, 2, nullptr, nullptr));
    Counters after = counters();
    EXPECT_EQ(after.cached, 0);
    // Two allocations go in and two are released per vector, with nothing kept.
    EXPECT_EQ(after.frees - before.frees, 2); // the block and the record
    EXPECT_EQ(after.mallocs - before.mallocs, 2);

    // A limit of 0 admits no record: every record holds some bytes.
    ASSERT_EQ(zuvector2_set_cache(0), 0);
    zuvector2_free_vector(zuvector2_create(10, 2, nullptr, nullptr));
    EXPECT_EQ(counters().cached, 0);
    EXPECT_EQ(counters().frees - after.frees, 2);
}

TEST_F(ZuVector2, CacheReusesSameFormAndWidth)
{
    // The old record has width 2 and capacity 120. Only a point vector of exactly width 2 with at
    // most 120 rows reuses it. Wider and narrower widths miss, and so does a tsamp vector even at
    // 100 rows.
    struct Case {
        const char *what;
        bool tsamp;
        int n, ny;
        bool reused;
    } cases[] = {{"same width, fits", false, 100, 2, true},
                 {"same width, exactly the capacity", false, 120, 2, true},
                 {"same width, too many rows", false, 121, 2, false},
                 {"other width", false, 100, 3, false},
                 {"narrower width", false, 100, 1, false},
                 {"time-sampled", true, 100, 1, false}};
    for (const Case &c : cases) {
        // Each case starts from an empty cache, then sets a large limit so the freed record is
        // kept.
        zuvector2_testing_drop_cache();
        ASSERT_EQ(zuvector2_set_cache(1L << 30), 0);
        char h[16];
        ZUVector2 *old = zuvector2_create(100, 2, "old", h);
        ASSERT_EQ(old->capacity, 120);
        double y[2] = {3, 4};
        zuvector2_append(h, -1, 1, y, "label");
        int heap = old->heap_bytes;
        // Freeing by handle moves the record into the cache. cached becomes 1, cached_bytes
        // matches the heap_bytes read before the free, and the handle stops resolving. That miss
        // message is drained at the take_queue below.
        zuvector2_free(h);
        ASSERT_EQ(counters().cached, 1);
        EXPECT_EQ(counters().cached_bytes, heap);
        EXPECT_EQ(zuvector2_get_vector(h), nullptr);
        take_queue();

        char h2[16];
        ZUVector2 *v = c.tsamp ? zuvector2_create_tsamp(c.n, nullptr, nullptr, h2, 0, 1)
                               : zuvector2_create(c.n, c.ny, nullptr, h2);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v == old, c.reused) << c.what;
        // A reused record comes back like a new one: count 0, tag empty, labels dropped and block
        // zeroed. Its capacity and heap_bytes are kept, and it leaves the cache.
        if (c.reused) {
            EXPECT_EQ(v->count, 0);
            EXPECT_STREQ(v->tag, "");
            EXPECT_EQ(v->capacity, 120);
            EXPECT_EQ(v->heap_bytes, heap);
            EXPECT_EQ(v->labels, nullptr);
            EXPECT_TRUE(all_zero(v));
            EXPECT_EQ(counters().cached, 0);
            EXPECT_EQ(counters().cached_bytes, 0);
        }
        zuvector2_free(h2);
    }
}

TEST_F(ZuVector2, CacheBestFit)
{
    ASSERT_EQ(zuvector2_set_cache(1L << 30), 0);
    // 125 rows give capacity 150, and 100 rows give 120.
    ZUVector2 *c150 = zuvector2_create(125, 1, nullptr, nullptr);
    ZUVector2 *c120a = zuvector2_create(100, 1, nullptr, nullptr);
    ZUVector2 *c120b = zuvector2_create(100, 1, nullptr, nullptr);
    ASSERT_EQ(c150->capacity, 150);
    ASSERT_EQ(c120a->capacity, 120);
    // The records are freed in the order c150, c120a, c120b.
    zuvector2_free_vector(c150);
    zuvector2_free_vector(c120a);
    zuvector2_free_vector(c120b);
    ASSERT_EQ(counters().cached, 3);

    struct Case {
        int n;
        ZUVector2 *expect;
    } cases[] = {{110, c120a}, {110, c120b}, {110, c150}};
    std::vector<ZUVector2 *> taken;
    for (const Case &c : cases) {
        ZUVector2 *v = zuvector2_create(c.n, 1, nullptr, nullptr);
        EXPECT_EQ(v, c.expect);
        taken.push_back(v);
    }
    // Freeing again in taken order puts all three records back in the cache for the checks below.
    for (ZUVector2 *v : taken) zuvector2_free_vector(v);
    // More rows than any record holds: a new record.
    ZUVector2 *big = zuvector2_create(151, 1, nullptr, nullptr);
    EXPECT_TRUE(big != c150 && big != c120a && big != c120b);
    // Among the fitting ones the least spare wins.
    ZUVector2 *v = zuvector2_create(130, 1, nullptr, nullptr);
    EXPECT_EQ(v, c150);
    zuvector2_free_vector(v);
    zuvector2_free_vector(big);
}

TEST_F(ZuVector2, CacheLimitAndDoubleFree)
{
    ZUVector2 *a = zuvector2_create(10, 1, nullptr, nullptr);
    ZUVector2 *b = zuvector2_create(10, 1, nullptr, nullptr);
    // The limit equals a's heap_bytes. Caching a reaches the limit without passing it, while b
    // would pass it.
    ASSERT_EQ(zuvector2_set_cache(a->heap_bytes), 0);
    long frees = counters().frees;
    zuvector2_free_vector(a);
    EXPECT_EQ(counters().cached, 1);
    // frees is unchanged, so caching a released nothing.
    EXPECT_EQ(counters().frees, frees);
    // A record already cached stays there once.
    zuvector2_free_vector(a);
    EXPECT_EQ(counters().cached, 1);
    // The next one would pass the limit and is released.
    zuvector2_free_vector(b);
    EXPECT_EQ(counters().cached, 1);
    // The two extra frees are b's block and record. The second free of a released nothing.
    EXPECT_EQ(counters().frees, frees + 2);
}

TEST_F(ZuVector2, LabelsAfterReuseGetFreshArray)
{
    ASSERT_EQ(zuvector2_set_cache(1L << 30), 0);
    std::string h = points(1, {{1, 1}, {2, 2}}, {"a", "b"});
    ZUVector2 *old = zuvector2_get_vector(h.c_str());
    ASSERT_NE(old->labels, nullptr);
    zuvector2_free(h.c_str());
    char h2[16];
    ZUVector2 *v = zuvector2_create(2, 1, nullptr, h2);
    handles_.push_back(h2);
    ASSERT_EQ(v, old);
    // Reuse drops the label array, and label_bytes goes back to 0 with it.
    EXPECT_EQ(v->labels, nullptr);
    EXPECT_EQ(v->label_bytes, 0);
    double y = 9;
    // A null label on append does not build the label array.
    ASSERT_EQ(zuvector2_append(h2, -1, 5, &y, nullptr), 0);
    EXPECT_EQ(v->labels, nullptr);
    // The first real label builds the array with one 8-byte pointer per capacity row.
    ASSERT_EQ(zuvector2_put(h2, 0, 5, &y, "fresh"), 0);
    ASSERT_NE(v->labels, nullptr);
    EXPECT_EQ(v->label_bytes, v->capacity * 8);
    EXPECT_STREQ(v->labels[0], "fresh");
}

TEST_F(ZuVector2, GetPointsAllColumnsGrowsBuffers)
{
    std::string h3 = points(2, {{1, 10, 20}, {2, 11, 21}, {3, 12, 22}}, {"a", nullptr, "c"});
    // Zero sizes and null buffers make get_points allocate x, y and labels itself. xs and ys come
    // back as the buffer lengths in doubles.
    int count = -1, ncols = -1, xs = 0, ys = 0;
    double *x = nullptr, *y = nullptr;
    char **labels = nullptr;
    // Index -1 asks for every y column, and ncols reports how many were returned.
    ASSERT_EQ(zuvector2_get_points(h3.c_str(), -1, &count, &ncols, &x, &xs, &y, &ys, &labels), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ncols, 2);
    EXPECT_EQ(xs, 3);
    EXPECT_EQ(ys, 6);
    // y is returned column by column: all three values of the first column, then all of the
    // second.
    const double want[6] = {10, 11, 12, 20, 21, 22};
    for (int i = 0; i < 6; i++) EXPECT_EQ(y[i], want[i]) << i;
    EXPECT_EQ(x[2], 3);
    EXPECT_STREQ(labels[0], "a");
    EXPECT_EQ(labels[1], nullptr);
    EXPECT_STREQ(labels[2], "c");
    // The returned labels are allocations the caller owns. Each string is freed, then the array.
    for (int i = 0; i < 3; i++) free(labels[i]);
    free(labels);

    std::string h5 = points(2, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}});
    // The 3- and 6-double buffers are too small for 5 rows and 10 values, so x and y are each
    // grown once.
    long reallocs = counters().reallocs;
    ASSERT_EQ(zuvector2_get_points(h5.c_str(), -1, &count, &ncols, &x, &xs, &y, &ys, &labels), 0);
    EXPECT_EQ(counters().reallocs - reallocs, 2);
    EXPECT_EQ(xs, 5);
    EXPECT_EQ(ys, 10);
    EXPECT_EQ(labels, nullptr); // no labels on this vector
    // The last row of the second column sits at offset count*1 + 4 = 9.
    EXPECT_EQ(y[5 + 4], 5);

    // Big enough buffers are used as they are.
    double *x_before = x, *y_before = y;
    // The shorter vector fits the existing buffers. Pointers and sizes stay as they were, and only
    // count reports 3 rows.
    ASSERT_EQ(zuvector2_get_points(h3.c_str(), -1, &count, &ncols, &x, &xs, &y, &ys, nullptr), 0);
    EXPECT_EQ(x, x_before);
    EXPECT_EQ(y, y_before);
    EXPECT_EQ(xs, 5);
    EXPECT_EQ(ys, 10);
    EXPECT_EQ(count, 3);
    free(x);
    free(y);
}

TEST_F(ZuVector2, GetPointsOneColumn)
{
    std::string h2 = points(5, {{1, 0, 1, 2, 3, 4}, {2, 5, 6, 7, 8, 9}});
    int count, ncols, xs = 0, ys = 0;
    double *x = nullptr, *y = nullptr;
    // Index 3 selects the fourth y column, giving 3 from the first row and 8 from the second.
    ASSERT_EQ(zuvector2_get_points(h2.c_str(), 3, &count, &ncols, &x, &xs, &y, &ys, nullptr), 0);
    EXPECT_EQ(ys, 2);
    EXPECT_EQ(ncols, 1);
    EXPECT_EQ(y[0], 3);
    EXPECT_EQ(y[1], 8);
    std::string h4 = points(1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}});
    ASSERT_EQ(zuvector2_get_points(h4.c_str(), 0, &count, &ncols, &x, &xs, &y, &ys, nullptr), 0);
    EXPECT_EQ(ys, 4);
    EXPECT_EQ(y[3], 4);

    // A width-1 vector has only column 0, so index 1 is rejected with -1 and a message.
    EXPECT_EQ(zuvector2_get_points(h4.c_str(), 1, &count, &ncols, &x, &xs, &y, &ys, nullptr), -1);
    EXPECT_EQ(take_queue(), "zuvector2_get_points: index out of range.\n");

    // With t0 20 and rate 10, x of row 2 is 20 + 2/10 = 20.2.
    std::string t = tsamp({7, 8, 9}, 20, 10);
    ASSERT_EQ(zuvector2_get_points(t.c_str(), -1, &count, &ncols, &x, &xs, &y, &ys, nullptr), 0);
    EXPECT_EQ(ncols, 1);
    EXPECT_DOUBLE_EQ(x[2], 20.2);
    EXPECT_EQ(y[2], 9);
    free(x);
    free(y);
}

TEST_F(ZuVector2, GetTsamp)
{
    std::string t = tsamp({1, 2, 3}, 5, 2);
    int count = 0, size = 1;
    double t0, dt;
    double *buf = static_cast<double *>(malloc(sizeof(double)));
    // The one-double buffer is grown to the three samples. dt comes back as 1/rate, so rate 2
    // gives 0.5.
    ASSERT_EQ(zuvector2_get_tsamp(t.c_str(), &count, &t0, &dt, &buf, &size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(t0, 5);
    EXPECT_EQ(dt, 0.5);
    EXPECT_EQ(buf[2], 3);
    std::string p = points(1, {{1, 1}});
    EXPECT_EQ(zuvector2_get_tsamp(p.c_str(), &count, &t0, &dt, &buf, &size), -1);
    EXPECT_EQ(take_queue(), "zuvector2_get_tsamp: vector not a tsamp.\n");
    free(buf);
}

TEST_F(ZuVector2, ResizeYHidesAndShowsColumns)
{
    std::string h = points(3, {{1, 10, 20, 30}, {2, 11, 21, 31}});
    ZUVector2 *v = zuvector2_get_vector(h.c_str());
    // Shrinking ny keeps ny_alloc at 3, so the block is left alone. The third column's values are
    // still there when the width is set back to 3.
    ASSERT_EQ(zuvector2_resize_y(h.c_str(), 1), 0);
    EXPECT_EQ(v->ny, 1);
    EXPECT_EQ(v->ny_alloc, 3);
    ASSERT_EQ(zuvector2_resize_y(h.c_str(), 3), 0);
    double x, y[3];
    ASSERT_EQ(zuvector2_get_point(h.c_str(), 1, &x, y, nullptr), 0);
    EXPECT_EQ(y[2], 31);

    // Wider than the block: rows are copied to the new width.
    int heap = v->heap_bytes;
    // Going past ny_alloc remakes the block at 6 doubles per row, and heap_bytes grows by
    // capacity*2*8. Old rows are copied and the new columns are zero.
    ASSERT_EQ(zuvector2_resize_y(h.c_str(), 5), 0);
    EXPECT_EQ(v->ny, 5);
    EXPECT_EQ(v->ny_alloc, 5);
    EXPECT_EQ(v->data_bytes, v->capacity * 6 * 8);
    EXPECT_EQ(v->heap_bytes, heap + v->capacity * 2 * 8);
    double y5[5];
    ASSERT_EQ(zuvector2_get_point(h.c_str(), 1, &x, y5, nullptr), 0);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y5[2], 31);
    EXPECT_EQ(y5[4], 0);

    std::string t = tsamp({1}, 0, 1);
    // On a tsamp vector the call returns 0 but ny stays 1.
    ASSERT_EQ(zuvector2_resize_y(t.c_str(), 4), 0);
    EXPECT_EQ(zuvector2_get_vector(t.c_str())->ny, 1);
}

TEST_F(ZuVector2, AppendMovesRowsAndLabels)
{
    std::string h = points(1, {{1, 10}, {2, 20}}, {"a", "b"});
    double y = 5;
    // Index 0 inserts before the first row, shifting rows and their labels down. Index 99 lies
    // past count, so that row lands at the end.
    ASSERT_EQ(zuvector2_append(h.c_str(), 0, 0.5, &y, "new"), 0);
    ASSERT_EQ(zuvector2_append(h.c_str(), 99, 3, &y, nullptr), 0);
    struct {
        double x, y;
        const char *label;
    } want[] = {{0.5, 5, "new"}, {1, 10, "a"}, {2, 20, "b"}, {3, 5, ""}};
    for (int i = 0; i < 4; i++) {
        double x, yy;
        // get_point writes an empty string for a row without a label, overwriting "junk".
        char label[16] = "junk";
        ASSERT_EQ(zuvector2_get_point(h.c_str(), i, &x, &yy, label), 0);
        EXPECT_EQ(x, want[i].x);
        EXPECT_EQ(yy, want[i].y);
        EXPECT_STREQ(label, want[i].label);
    }
    std::string t = tsamp({1}, 0, 1);
    EXPECT_EQ(zuvector2_append(t.c_str(), 0, 0, &y, nullptr), -1);
    EXPECT_EQ(take_queue(), "zuvector2_append: Cannot append to time sample vector\n");

    // Growing the block keeps rows and labels.
    std::string g = points(2, {});
    for (int i = 0; i < 333; i++) {
        double yy[2] = {(double)i, 2.0 * i};
        ASSERT_EQ(zuvector2_append(g.c_str(), -1, i, yy, i % 10 ? nullptr : "ten"), 0);
    }
    ZUVector2 *v = zuvector2_get_vector(g.c_str());
    EXPECT_EQ(v->count, 333);
    EXPECT_EQ(v->capacity, 400);
    EXPECT_GE(v->label_bytes, v->capacity * 8);
    for (int i = 0; i < 333; i++) {
        double x, yy[2];
        char label[8];
        ASSERT_EQ(zuvector2_get_point(g.c_str(), i, &x, yy, label), 0);
        ASSERT_EQ(yy[1], 2.0 * i);
        ASSERT_STREQ(label, i % 10 ? "" : "ten");
    }
}

TEST_F(ZuVector2, PutAndPutyLabels)
{
    std::string h = points(2, {{1, 1, 1}, {2, 2, 2}});
    ZUVector2 *v = zuvector2_get_vector(h.c_str());
    double y[2] = {7, 8};
    // A null label leaves the vector without a label array.
    ASSERT_EQ(zuvector2_put(h.c_str(), 1, 9, y, nullptr), 0);
    EXPECT_EQ(v->labels, nullptr); // NULL changes nothing
    // An empty label builds the array but stores null in it.
    ASSERT_EQ(zuvector2_puty(h.c_str(), 0, y, ""), 0);
    EXPECT_NE(v->labels, nullptr); // the array is made, with no label in it
    EXPECT_EQ(v->labels[0], nullptr);
    ASSERT_EQ(zuvector2_put(h.c_str(), 0, 4, y, "x"), 0);
    // puty's label replaces the one put just set.
    ASSERT_EQ(zuvector2_puty(h.c_str(), 0, y, "y"), 0);
    EXPECT_STREQ(v->labels[0], "y");

    struct Bad {
        int index;
        const char *msg;
    } bad[] = {{-1, "zuvector2_puty: Illegal ix value\n"}, {2, "zuvector2_puty: Illegal ix value\n"}};
    for (const Bad &b : bad) {
        EXPECT_EQ(zuvector2_puty(h.c_str(), b.index, y, nullptr), -1);
        EXPECT_EQ(take_queue(), b.msg);
    }

    std::string t = tsamp({1, 2}, 0, 1);
    // put is refused on a tsamp vector. puty still writes, storing the y value at data[index]
    // since each tsamp row is one double, and keeps the label.
    EXPECT_EQ(zuvector2_put(t.c_str(), 0, 0, y, nullptr), -1);
    EXPECT_EQ(take_queue(),
              "zuvector2_put: Cannot put X(time) value for constant sampled data.\n");
    ASSERT_EQ(zuvector2_puty(t.c_str(), 1, y, "tl"), 0);
    ZUVector2 *tv = zuvector2_get_vector(t.c_str());
    EXPECT_EQ(tv->data[1], 7);
    EXPECT_STREQ(tv->labels[1], "tl");
    char label[8] = "keep";
    double x;
    // On a tsamp vector get_point leaves the label buffer untouched, even though labels[1] holds
    // "tl".
    ASSERT_EQ(zuvector2_get_point(t.c_str(), 1, &x, y, label), 0);
    EXPECT_STREQ(label, "keep");
}

TEST_F(ZuVector2, FillReplacesContent)
{
    std::string h = points(1, {{1, 1}}, {"old"});
    const int n = 250;
    std::vector<double> x(n), a(n), b(n);
    std::vector<char *> labels(n, nullptr);
    char lab[] = "L", empty[] = "";
    for (int i = 0; i < n; i++) {
        x[i] = i;
        a[i] = 10 + i;
        b[i] = 20 + i;
        labels[i] = i == 3 ? lab : i == 4 ? empty : nullptr;
    }
    const double *cols[2] = {a.data(), b.data()};
    // Filling 250 rows grows the block past n and sets the width to 2. The old label is discarded,
    // and an empty label is stored as null.
    ASSERT_EQ(zuvector2_fill(h.c_str(), n, 2, x.data(), cols, labels.data()), 0);
    ZUVector2 *v = zuvector2_get_vector(h.c_str());
    EXPECT_EQ(v->count, n);
    EXPECT_EQ(v->ny, 2);
    EXPECT_GT(v->capacity, n);
    double xx, y[2];
    char label[8];
    ASSERT_EQ(zuvector2_get_point(h.c_str(), 200, &xx, y, label), 0);
    EXPECT_EQ(y[1], 220);
    ASSERT_EQ(zuvector2_get_point(h.c_str(), 0, &xx, y, label), 0);
    EXPECT_STREQ(label, ""); // the old label went with the old content
    ASSERT_EQ(zuvector2_get_point(h.c_str(), 3, &xx, y, label), 0);
    EXPECT_STREQ(label, "L");
    EXPECT_EQ(v->labels[4], nullptr);

    // Refilling with null labels drops the label array and narrows the width to 1. Row 1's y is
    // a[1], which is 11.
    ASSERT_EQ(zuvector2_fill(h.c_str(), 2, 1, x.data(), a.data(), nullptr), 0);
    EXPECT_EQ(v->ny, 1);
    EXPECT_EQ(v->labels, nullptr);
    ASSERT_EQ(zuvector2_get_point(h.c_str(), 1, &xx, y, nullptr), 0);
    EXPECT_EQ(y[0], 11);

    std::string t = tsamp({1}, 0, 1);
    // A tsamp vector cannot be filled.
    EXPECT_EQ(zuvector2_fill(t.c_str(), 1, 1, x.data(), a.data(), nullptr), -1);
    EXPECT_EQ(take_queue(), "zuvector2_fill: Cannot fill time series vector.\n");
}

TEST_F(ZuVector2, DumpPrintsOneLinePerPoint)
{
    std::string h = points(1, {{4.5, 6}});
    std::string two = points(2, {{1, 2, 3}, {-1, 0.25, 1e3}});
    std::string t = tsamp({1, 2}, 0, 1);
    // Each point prints as "index: x y..." with three decimals, while the tsamp vector prints no
    // lines. fflush pushes buffered output into the capture before it is read.
    testing::internal::CaptureStdout();
    EXPECT_EQ(zuvector2_dump(h.c_str()), 0);
    EXPECT_EQ(zuvector2_dump(two.c_str()), 0);
    EXPECT_EQ(zuvector2_dump(t.c_str()), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0: 4.500 6.000\n0: 1.000 2.000 3.000\n1: -1.000 0.250 1000.000\n");
    // An unknown handle returns -1 and queues two messages, the lookup's first and then dump's.
    EXPECT_EQ(zuvector2_dump("nosuch"), -1);
    EXPECT_EQ(take_queue(), "zuvector2_get_vector: Cannot find nosuch\n"
                            "zuvector2_dump: zuvector2_get_vector() error.\n");
}

TEST_F(ZuVector2, CopiesHaveOwnBlockAndLabels)
{
    std::string h = points(3, {{1, 10, 20, 30}, {2, 11, 21, 31}}, {"abc", nullptr});
    // Width 2 hides the third column while the block keeps it.
    zuvector2_resize_y(h.c_str(), 2); // hidden third column
    char c[16] = "junk", c1[16];
    // The copy is sized to the visible width, so ny_alloc is 2 and the hidden column is not
    // carried. Its heap_bytes adds the label array plus 3, matching the three characters of "abc".
    ZUVector2 *copy = zuvector2_copy(h.c_str(), "cp", c);
    ASSERT_NE(copy, nullptr);
    handles_.push_back(c);
    EXPECT_EQ(copy->ny, 2);
    EXPECT_EQ(copy->ny_alloc, 2);
    EXPECT_STREQ(copy->tag, "cp");
    EXPECT_STREQ(copy->labels[0], "abc");
    EXPECT_EQ(copy->heap_bytes,
              (int)sizeof(ZUVector2) + copy->data_bytes + copy->label_bytes + 3);
    double x, y[2];
    ASSERT_EQ(zuvector2_get_point(c, 1, &x, y, nullptr), 0);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y[1], 21);

    // Column 1 of the source gives row 0 the value 20.
    ZUVector2 *one = zuvector2_copy_1y(h.c_str(), 1, nullptr, c1);
    ASSERT_NE(one, nullptr);
    handles_.push_back(c1);
    EXPECT_EQ(one->ny, 1);
    ASSERT_EQ(zuvector2_get_point(c1, 0, &x, y, nullptr), 0);
    EXPECT_EQ(y[0], 20);

    strcpy(c1, "junk");
    // Index 2 is refused because only visible columns count. The handle buffer is set to an empty
    // string.
    EXPECT_EQ(zuvector2_copy_1y(h.c_str(), 2, nullptr, c1), nullptr);
    EXPECT_STREQ(c1, "");
    EXPECT_EQ(take_queue(), "zuvector2_copy_1y: Illegal yindex value.\n");

    std::string t = tsamp({1, 2, 3}, 7, 3);
    char ct[16];
    // A tsamp copy keeps its form, its dt and its samples.
    ZUVector2 *tc = zuvector2_copy(t.c_str(), nullptr, ct);
    ASSERT_NE(tc, nullptr);
    handles_.push_back(ct);
    EXPECT_EQ(tc->tsamp, 1);
    EXPECT_EQ(tc->dt, zuvector2_get_vector(t.c_str())->dt);
    EXPECT_EQ(tc->data[2], 3);
}

TEST_F(ZuVector2, FreeTagAndHeapSize)
{
    const std::string long_tag(80, 't');
    char a[16], b[16], c[16];
    ASSERT_NE(zuvector2_create(1, 1, "g1", a), nullptr);
    ASSERT_NE(zuvector2_create(1, 1, long_tag.c_str(), b), nullptr);
    ASSERT_NE(zuvector2_create(1, 1, nullptr, c), nullptr);
    handles_.push_back(c);
    // Tags longer than 63 characters are cut to 63.
    EXPECT_EQ(strlen(zuvector2_get_vector(b)->tag), 63u);
    long n, bytes;
    // Selecting by tag g1 reports one vector and its heap_bytes.
    ASSERT_EQ(zuvector2_get_heap_size("g1", nullptr, &n, &bytes, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr),
              0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(bytes, zuvector2_get_vector(a)->heap_bytes);
    // An unknown handle as the filter fails with -1 and two queued messages.
    EXPECT_EQ(zuvector2_get_heap_size(nullptr, "2vect-1", &n, &bytes, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(take_queue(), "zuvector2_get_vector: Cannot find 2vect-1\n"
                            "zuvector2_get_heap_size: zuvector2_get_vector() error.\n");

    // An empty tag does not free the untagged vector c.
    zuvector2_free_tag("");
    EXPECT_NE(zuvector2_get_vector(c), nullptr);
    // The full 80-character tag still frees b, even though b stores only 63 characters.
    zuvector2_free_tag(long_tag.c_str());
    EXPECT_EQ(zuvector2_get_vector(b), nullptr);
    take_queue();
    zuvector2_free_tag("g1");
    EXPECT_EQ(zuvector2_get_vector(a), nullptr);
    take_queue();
    EXPECT_NE(zuvector2_get_vector(c), nullptr);

    // Freeing an unknown handle returns 0 and queues nothing. Only the message registered
    // beforehand remains.
    zu_register_error(0, "kept\n");
    EXPECT_EQ(zuvector2_free("2vect-5"), 0);
    EXPECT_EQ(take_queue(), "kept\n");
}

TEST_F(ZuVector2, RecordWithoutRowsGrows)
{
    // find_space returns an unregistered record, and register writes its new handle into h.
    ZUVector2 *v = zuvector2_find_space(0, 1, 0);
    ASSERT_NE(v, nullptr);
    char h[16];
    ASSERT_EQ(zuvector2_register(v, h), 0);
    handles_.push_back(h);
    // With capacity forced to 0, append still grows the block, to the 100-row minimum.
    v->capacity = 0; // as if the block had no rows
    double y = 1;
    ASSERT_EQ(zuvector2_append(h, -1, 1, &y, nullptr), 0);
    EXPECT_EQ(v->capacity, 100);
    EXPECT_EQ(v->count, 1);
}

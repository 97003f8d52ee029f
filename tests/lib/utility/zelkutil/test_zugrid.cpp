// Grids: filling, ordering, decimation, evaluation, ranges, packets and the
// packet stream on a file descriptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "queue_text.h"
#include "waveseg.h"
#include "zugrid.h"
#include "zugrid_testing.h"

namespace {

class ZuGrid : public ::testing::Test {
protected:
    // Draining the queue here keeps messages left by earlier tests out of this test's find()
    // checks.
    void SetUp() override { take_queue(); }
    void TearDown() override
    {
        // Every grid made through grid() carries the tag "test", so freeing by tag releases them
        // all, including grids whose handle was dropped.
        zugrid_free_tag("test");
        take_queue();
    }
    ZUGrid *grid(const std::vector<float> &x, const std::vector<float> &y, char *h = nullptr)
    {
        // When the caller gives no handle buffer, the handle goes into this local buffer and is
        // lost on return; the grid is then reached only through the returned pointer and its tag.
        char buf[16];
        ZUGrid *g = zugrid_create(nullptr, (int)x.size(), x.data(), nullptr, nullptr, (int)y.size(), y.data(),
                                  nullptr, nullptr, nullptr, nullptr, "test", h ? h : buf);
        EXPECT_NE(g, nullptr);
        return g;
    }
    // Data run x fastest, then y, then sample k: for nx 3 and ny 2, node (0,1,1) is at index 0 +
    // 3*(1 + 2*1) = 9.
    static float at(ZUGrid *g, int ix, int iy, int k = 0) { return g->data[ix + g->nx * (iy + g->ny * k)]; }
    static std::vector<float> eval(ZUGrid *g, const char *mode, std::vector<float> xs, std::vector<float> ys)
    {
        float *out = nullptr;
        int size = 0;
        // Evaluates sample 0 of the grid. A failing call yields an empty vector, so tests can
        // check for emptiness, and out is freed either way.
        int rc = zugrid_eval_zugrid(g, 0, (int)xs.size(), xs.data(), ys.data(), mode, "none", &out, &size);
        std::vector<float> r;
        if (rc == 0) r.assign(out, out + xs.size());
        free(out);
        return r;
    }
};

TEST_F(ZuGrid, OrderReversesDecreasingAxesWithTheirData)
{
    ZUGrid *g = grid({3, 2, 1}, {10, 20});
    // Two samples; value = 100 k + 10 iy + ix before ordering.
    std::vector<float> v;
    for (int k = 0; k < 2; k++)
        for (int iy = 0; iy < 2; iy++)
            for (int ix = 0; ix < 3; ix++) v.push_back((float)(100 * k + 10 * iy + ix));
    ASSERT_EQ(zugrid_put_zugrid(g, 2, v.data(), 0, 1), 0);
    EXPECT_EQ(g->x[0], 1);
    EXPECT_EQ(g->x[2], 3);
    // Input index ix holds 100k+10iy+ix, and reversing x puts input 2-ix at output ix: at(0,1,1)
    // is 100+10+2 = 112 and at(2,1,1) is 110.
    EXPECT_EQ(at(g, 0, 1, 1), 112);
    EXPECT_EQ(at(g, 2, 1, 1), 110);

    // y decreasing: whole rows swap.
    ZUGrid *h = grid({1, 2}, {5, 4, 3});
    // Rows are y=5 {0,1}, y=4 {10,11} and y=3 {20,21}; reversing y moves row {20,21} first, so
    // at(1,0) is 21.
    std::vector<float> w = {0, 1, 10, 11, 20, 21};
    ASSERT_EQ(zugrid_put_zugrid(h, 1, w.data(), 0, 1), 0);
    EXPECT_EQ(h->y[0], 3);
    EXPECT_EQ(at(h, 1, 0), 21);

    // Equal neighbours (2,2) still count as ordered, while a rise then a fall (1,3,2) is refused
    // with -1 and a queued message.
    ASSERT_EQ(zugrid_put_zugrid(grid({1, 2, 2, 3}, {0}), 1, std::vector<float>(4).data(), 0, 1), 0);
    EXPECT_EQ(zugrid_put_zugrid(grid({1, 3, 2}, {0}), 1, std::vector<float>(3).data(), 0, 1), -1);
    EXPECT_NE(take_queue().find("zugrid_order: X grid coordinates must be monotonically increasing or decreasing."),
              std::string::npos);
}

// A single grid (dt 0) is ordered too, so that a decreasing axis still
// evaluates inside its range.
TEST_F(ZuGrid, SingleGridWithDecreasingAxisEvaluates)
{
    ZUGrid *g = grid({3, 2, 1}, {0, 1});
    std::vector<float> v = {30, 20, 10, 31, 21, 11};
    // With 0 as the last argument the grid ends with one sample even though 7 is passed, as the
    // nsamp and dt checks show.
    ASSERT_EQ(zugrid_put_zugrid(g, 7, v.data(), 5, 0), 0);
    EXPECT_EQ(g->nsamp, 1);
    EXPECT_EQ(g->dt, 0);
    std::vector<float> r = eval(g, "bilinear", {1.5f, 3}, {0, 1});
    ASSERT_EQ(r.size(), 2u);
    // After reversal x is 1,2,3 with row y=0 holding 10,20,30. x 1.5 lies midway between 10 and
    // 20, giving 15, and (3,1) is the node 31.
    EXPECT_FLOAT_EQ(r[0], 15);
    EXPECT_FLOAT_EQ(r[1], 31);
}

TEST_F(ZuGrid, FailedPutLeavesTheGridAsItWas)
{
    ZUGrid *g = grid({0, 1}, {0, 1});
    std::vector<float> v = {1, 2, 3, 4};
    ASSERT_EQ(zugrid_put_zugrid(g, 1, v.data(), 0, 0), 0);
    float *data = g->data;
    // INT32_MAX samples make the allocation fail. The checks below show that the data pointer,
    // ndata, nsamp and the stored values are left as they were.
    EXPECT_EQ(zugrid_put_zugrid(g, INT32_MAX, v.data(), 0, 1), -1);
    EXPECT_NE(take_queue().find("zugrid_put_zugrid: malloc(grid->data"), std::string::npos);
    EXPECT_EQ(g->data, data);
    EXPECT_EQ(g->ndata, 4);
    EXPECT_EQ(g->nsamp, 1);
    // Node (1,1) is v[3], which is 4, so the old data still evaluate.
    EXPECT_EQ(eval(g, "bilinear", {1}, {1}).at(0), 4);
}

TEST_F(ZuGrid, DecimationKeepsTheTrueBlockMaximum)
{
    ZUGrid *g = grid({0}, {0});
    std::vector<float> v = {-5, -2, -7, 1, 9, 3, 4, 4, 4, 8};
    // Ten values in blocks of 3 give 4 blocks, the last holding only 8: maxima -2, 9, 4, 8. dt
    // becomes 3 * 0.5 = 1.5, and t0 stays 100.
    ASSERT_EQ(zugrid_putanddecimate_zugrid(g, 10, v.data(), 3, 100, 0.5), 0);
    EXPECT_EQ(g->nsamp, 4);
    EXPECT_EQ(g->dt, 1.5);
    EXPECT_EQ(g->t0, 100);
    EXPECT_EQ(g->data[0], -2); // an all-negative block keeps its maximum
    EXPECT_EQ(g->data[1], 9);
    EXPECT_EQ(g->data[2], 4);
    EXPECT_EQ(g->data[3], 8);
}

TEST_F(ZuGrid, BilinearBlockAndModes)
{
    ZUGrid *g = grid({0, 1, 2}, {0, 10});
    float nul = g->null_value;
    // Row y=0 is 0,1,2 and row y=10 is 10,11,null, so the cell with x between 1 and 2 has a null
    // corner.
    std::vector<float> v = {0, 1, 2, 10, 11, nul};
    ASSERT_EQ(zugrid_put_zugrid(g, 1, v.data(), 0, 0), 0);
    // Bilinear at (0.5,5) averages 0, 1, 10 and 11 to 5.5. Block takes the nearest node, with a
    // tie going to the lower one: (0.5,5) gives node (0,0) = 0, and (0.6,6) rounds to node (1,10)
    // = 11.
    struct Case {
        const char *mode;
        float x, y, want;
    } cases[] = {
        {"bilinear", 1, 10, 11},      // a node exactly
        {"bilinear", 0.5f, 5, 5.5f},  // inside
        {"bilinear", 0, 10, 10},      // on the last y coordinate: inside
        {"bilinear", 0, 10.001f, nul}, // just beyond
        {"bilinear", 1.5f, 5, nul},   // a cell with a null corner
        {"bilinear", nul, 5, nul},
        {"block", 0.5f, 5, 0},        // half way: the lower node
        {"block", 0.6f, 6, 11},
        {"block", 2, 10, nul},        // a stored null comes back as it is
        {"block", -1, 0, nul},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.x) + " " + std::to_string(c.y));
        std::vector<float> r = eval(g, c.mode, {c.x}, {c.y});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], c.want);
    }
    // An unknown mode makes the call fail, so eval returns an empty vector, and the message is
    // queued.
    EXPECT_TRUE(eval(g, "nearest", {0}, {0}).empty());
    EXPECT_NE(take_queue().find("zugrid_eval_zugrid: Illegal interp_mode=nearest value."), std::string::npos);
    float *out = nullptr;
    int size = 0;
    float x = 0;
    // "linear" in the last text argument is refused, and so is sample 1 of a grid that holds only
    // sample 0.
    EXPECT_EQ(zugrid_eval_zugrid(g, 0, 1, &x, &x, "bilinear", "linear", &out, &size), -1);
    EXPECT_EQ(zugrid_eval_zugrid(g, 1, 1, &x, &x, "bilinear", "none", &out, &size), -1);
    EXPECT_NE(take_queue().find("Illegal isamp=1 value."), std::string::npos);
    free(out);
}

// The binary search finds the interval the plain scan finds, also on axes
// with equal neighbours, and an axis left unordered is still scanned.
TEST_F(ZuGrid, SearchAgreesWithTheScan)
{
    // Repeated coordinates (1,1 and 5,5,5 in x, 0,0 in y) test that the binary search picks the
    // same interval as the scan at each tie.
    ZUGrid *g = grid({0, 1, 1, 2, 5, 5, 5, 9}, {-3, 0, 0, 4});
    std::vector<float> v(32);
    // (i*7)%11 makes neighbouring nodes differ, so picking a different interval would change the
    // result.
    for (size_t i = 0; i < v.size(); i++) v[i] = (float)((i * 7) % 11);
    ASSERT_EQ(zugrid_put_zugrid(g, 1, v.data(), 0, 0), 0);
    std::vector<float> xs, ys;
    // Points step 0.25 in x from -1 to 10 and 0.5 in y from -4 to 5, covering points outside the
    // grid, on every node and between nodes.
    for (float x = -1; x <= 10; x += 0.25f)
        for (float y = -4; y <= 5; y += 0.5f) {
            xs.push_back(x);
            ys.push_back(y);
        }
    for (const char *mode : {"bilinear", "block"}) {
        SCOPED_TRACE(mode);
        std::vector<float> fast = eval(g, mode, xs, ys);
        // The flag switches evaluation to the plain scan. It is reset before any assertion, so a
        // failure cannot leave it set for later tests.
        zugrid_testing_linear_search = 1;
        std::vector<float> slow = eval(g, mode, xs, ys);
        zugrid_testing_linear_search = 0;
        ASSERT_EQ(fast.size(), xs.size());
        for (size_t i = 0; i < xs.size(); i++) EXPECT_EQ(fast[i], slow[i]) << xs[i] << " " << ys[i];
    }
    // Not monotonic (a decoded packet could carry this): scanned, the first
    // interval from the start wins.
    g->x[0] = 3;
    g->x[1] = 0;
    std::vector<float> r = eval(g, "block", {0.1f}, {-3});
    EXPECT_EQ(r.at(0), g->null_value); // the scan stops at 3 > 0.1
}

TEST_F(ZuGrid, RangesAndCopies)
{
    char h[16], hc[16];
    // h receives the handle that zugrid_maxmin, zugrid_copy and zugrid_free look the grid up by.
    ZUGrid *g = grid({0, 1}, {2, 3}, h);
    float nul = g->null_value;
    std::vector<float> v = {nul, nul, nul, nul, 5, -1, nul, 7};
    ASSERT_EQ(zugrid_put_zugrid(g, 2, v.data(), 0, 1), 0);
    float a, b, c, d, lo, hi;
    // Sample 0 is all null, so both ends of its range come back as the null value. Sample 1 skips
    // its two nulls, giving -1 to 7, and a and d are the lowest x (0) and highest y (3).
    ASSERT_EQ(zugrid_maxmin(h, 0, &a, &b, &c, &d, &lo, &hi), 0);
    EXPECT_EQ(lo, nul);
    EXPECT_EQ(hi, nul);
    ASSERT_EQ(zugrid_maxmin(h, 1, &a, &b, &c, &d, &lo, &hi), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, 7);
    // The copy is registered under its own handle hc, and freeing hc leaves the handle unknown.
    ZUGrid *copy = zugrid_copy(h, "test", hc);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(zugrid_get_grid(hc), copy);
    EXPECT_EQ(copy->ndata, 8);
    EXPECT_EQ(copy->data[7], 7);
    zugrid_free(hc);
    EXPECT_EQ(zugrid_get_grid(hc), nullptr);
    // Freeing a handle that was never made still returns 0; its queued messages are drained after.
    EXPECT_EQ(zugrid_free("grid999999"), 0);
    take_queue();
}

// ------------------------------------------------------------- packets

TEST_F(ZuGrid, PacketRoundTrip)
{
    ZUGrid *g = grid({0, 1}, {0, 1, 2});
    std::vector<float> v = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(zugrid_put_zugrid(g, 1, v.data(), 7, 0), 0);
    // With the tag removed and no other text set, the packet carries no text, and the 240-byte
    // length checked below is for that case.
    free(g->tag);
    g->tag = nullptr; // no texts at all
    // A parameter set by hand checks that the params array travels in the packet.
    g->params[19] = 2.5;
    unsigned char *p = nullptr;
    int len = 0, alloc = 0;
    // p starts null with alloc 0, so stuffing allocates exactly the packet's length.
    ASSERT_EQ(zugrid_stuff_zugrid(g, &p, &len, &alloc), 0);
    EXPECT_EQ(len, 240);
    EXPECT_EQ(alloc, 240);
    ZUGrid *d = nullptr;
    ASSERT_EQ(zugrid_unstuff(p, len, &d), 0) << take_queue();
    EXPECT_EQ(d->nx, 2);
    EXPECT_EQ(d->ny, 3);
    EXPECT_EQ(d->nsamp, 1);
    EXPECT_EQ(d->t0, 7);
    EXPECT_EQ(d->params[19], 2.5);
    EXPECT_EQ(d->data[5], 6);
    EXPECT_EQ(d->tag, nullptr);
    EXPECT_EQ(d->s7, nullptr);
    // The null value survives the trip.
    EXPECT_EQ(d->null_value, g->null_value);

    // A larger buffer stays as it is.
    unsigned char *big = (unsigned char *)malloc(1000);
    // A buffer already larger than the packet is reused: bigalloc stays 1000 and only biglen is
    // set.
    int biglen = 0, bigalloc = 1000;
    ASSERT_EQ(zugrid_stuff_zugrid(g, &big, &biglen, &bigalloc), 0);
    EXPECT_EQ(bigalloc, 1000);
    EXPECT_EQ(biglen, 240);
    free(big);
    zugrid_free_zugrid(d);
    free(p);
}

TEST_F(ZuGrid, DecodeIntoRegisteredGridKeepsHandleAndNullValue)
{
    char h[16];
    ZUGrid *src = grid({0, 1, 2}, {0, 1});
    src->s3 = strdup("three");
    std::vector<float> v = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(zugrid_put_zugrid(src, 1, v.data(), 0, 0), 0);
    unsigned char *p = nullptr;
    int len = 0, alloc = 0;
    ASSERT_EQ(zugrid_stuff_zugrid(src, &p, &len, &alloc), 0);
    ZUGrid *dst = grid({0}, {0}, h);
    // A null value set on the destination checks what decoding keeps, as opposed to what it takes
    // from the packet.
    dst->null_value = -99;
    ZUGrid *target = dst;
    // A non-null target is filled in place. The pointer, handle and tag stay; shape, data and
    // texts come from the packet; and the destination's own null value is kept.
    ASSERT_EQ(zugrid_unstuff(p, len, &target), 0);
    EXPECT_EQ(target, dst);
    EXPECT_EQ(zugrid_get_grid(h), dst);
    EXPECT_EQ(dst->nx, 3);
    EXPECT_EQ(dst->x[2], 2);
    EXPECT_EQ(dst->null_value, -99);
    EXPECT_STREQ(dst->s3, "three");
    EXPECT_STREQ(dst->tag, "test");
    free(p);
}

// Counts that need more bytes than the packet holds, and texts that do not
// end inside it, are refused before anything is read or allocated.
TEST_F(ZuGrid, UntrustedPacketsAreRefused)
{
    ZUGrid *g = grid({0, 1}, {0, 1, 2});
    std::vector<float> v(6, 1);
    ASSERT_EQ(zugrid_put_zugrid(g, 1, v.data(), 0, 0), 0);
    unsigned char *p = nullptr;
    int len = 0, alloc = 0;
    ASSERT_EQ(zugrid_stuff_zugrid(g, &p, &len, &alloc), 0);
    struct Case {
        const char *name;
        int offset;
        int32_t value; // portable order written at offset; -1: keep
        int length;
    } cases[] = {
        {"huge nx", 0, 0x40000000, len},
        {"negative ny", 4, -3, len},
        {"nsamp beyond the data", 8, 1000, len},
        {"nx*ny*nsamp overflow", 8, 0x7fffffff, len},
        {"cut inside the data", 0, -1, 200},
        {"texts without their end", 0, -1, len - 1},
        {"shorter than the header", 0, -1, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case corrupts a fresh copy, so no edit carries into the next case.
        std::vector<unsigned char> q(p, p + len);
        if (c.value != -1) {
            // htobe32 puts the value in big-endian order before it is copied over the field named
            // by the case.
            uint32_t be = htobe32((uint32_t)c.value);
            memcpy(q.data() + c.offset, &be, 4);
        }
        ZUGrid *d = nullptr;
        EXPECT_EQ(zugrid_unstuff(q.data(), c.length, &d), -1);
        EXPECT_NE(take_queue().find("zugrid_unstuff:"), std::string::npos);
        zugrid_free_zugrid(d);
    }
    free(p);
}

TEST_F(ZuGrid, StreamThroughAPipeWithShortReads)
{
    ZUGrid *a = grid({0, 1}, {0, 1});
    ZUGrid *b = grid({0, 1, 2}, {5});
    std::vector<float> va = {1, 2, 3, 4}, vb = {7, 8, 9};
    ASSERT_EQ(zugrid_put_zugrid(a, 1, va.data(), 0, 0), 0);
    ASSERT_EQ(zugrid_put_zugrid(b, 1, vb.data(), 0, 0), 0);
    int tofile[2];
    ASSERT_EQ(pipe(tofile), 0);
    // Two packets are written back to back and the write end is closed, so the copy below reads
    // until end of file.
    ASSERT_EQ(zugrid_write_fd_zugrid(a, tofile[1]), 0);
    ASSERT_EQ(zugrid_write_fd_zugrid(b, tofile[1]), 0);
    close(tofile[1]);
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while ((n = read(tofile[0], buf, sizeof buf)) > 0) bytes.append(buf, (size_t)n);
    close(tofile[0]);

    // Feed the same bytes in pieces of 5 so that the reader sees short reads.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A second thread feeds 5 bytes at a time with pauses, so zugrid_read_fd must keep reading
    // until each length prefix and packet is whole.
    std::thread writer([&] {
        for (size_t i = 0; i < bytes.size(); i += 5) {
            size_t k = std::min<size_t>(5, bytes.size() - i);
            if (write(fds[1], bytes.data() + i, k) != (ssize_t)k) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        close(fds[1]);
    });
    ZUGrid *r = nullptr;
    // Each packet read gives a positive return, and once the writer has closed the pipe the third
    // call returns 0.
    EXPECT_GT(zugrid_read_fd(fds[0], &r), 0) << take_queue();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data[3], 4);
    EXPECT_GT(zugrid_read_fd(fds[0], &r), 0) << take_queue();
    EXPECT_EQ(r->nx, 3);
    EXPECT_EQ(r->data[2], 9);
    EXPECT_EQ(zugrid_read_fd(fds[0], &r), 0);
    writer.join();
    close(fds[0]);
    zugrid_free_zugrid(r);
}

TEST_F(ZuGrid, StreamRefusesLengthsItCannotTrust)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"zero length", std::string("\0\0\0\0", 4), "zugrid_read_fd: nbytes < 1."},
        {"huge length", std::string("\xff\xff\xff\x7f", 4), "zugrid_read_fd:"},
        {"length cut short", std::string("\x10", 1), "zugrid_read_fd: read(nbytes,4) error."},
        {"packet cut short", std::string("\xf0\x00\x00\x00", 4) + std::string(100, '\0'),
         "zugrid_read_fd: read(packet,240) error."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
        close(fds[1]);
        ZUGrid *r = nullptr;
        EXPECT_EQ(zugrid_read_fd(fds[0], &r), -1);
        EXPECT_NE(take_queue().find(c.message), std::string::npos);
        // On every refusal r stays null, so no partly read grid is handed back.
        EXPECT_EQ(r, nullptr);
        close(fds[0]);
    }
}

} // namespace

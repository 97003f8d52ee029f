// Readers of one map data file share what was read from it, within the
// process: the levels, the vector segments and grid tiles. A file changed
// or replaced on disk is read anew, and what is kept for later readers
// stays within its limits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "basekit.h"
#include "mapfixture.h"
#include "zumapdata.h"
#include "zumapdata_testing.h"

namespace {

// The limits the reader starts with.
void default_sharing() { tilemap_testing_set_sharing(8, 64L << 20, 64L << 20, 1.0); }

class SharedSources : public ::testing::Test {
  protected:
    // Files written by a test are shared at once, unless a test says
    // otherwise.
    void SetUp() override { tilemap_testing_set_sharing(8, 64L << 20, 64L << 20, 0.0); }
    void TearDown() override { default_sharing(); }
};

// A one-level elevation file of 36 x 18 pixels (tiles of 8) holding value
// everywhere.
std::string write_flat(const std::string &path, int16_t value) {
    std::vector<int16_t> raster(36 * 18, value);
    TileMapWriter w(TILEMAP_KIND_ELEVATION);
    w.addGridLevel(10.0, 8, 36, 18, -180, 90, raster.data());
    return w.write(path.c_str()) == 0 ? path : "";
}

int16_t first_sample(TileMapReader &r) {
    const void *s = nullptr;
    if (r.loadTileGrid(0, 0, &s) != 0) return -32768;
    int16_t v;
    memcpy(&v, s, 2);
    return v;
}

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Rewrites a file in place (same inode), as a copy over it would.
void overwrite(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

} // namespace

TEST_F(SharedSources, ReadersOfOneFileShareLevelsAndTiles) {
    std::string dir = map_test_dir("share");
    std::string path = write_elevation_fixture(dir);
    ASSERT_FALSE(path.empty());
    uintptr_t tile_before = 0;
    {
        TileMapReader a, b;
        ASSERT_EQ(a.openSource(path.c_str(), 0), 0) << log_queue_text(0);
        ASSERT_EQ(b.openSource(path.c_str(), 0), 0);
        EXPECT_EQ(a.levels, b.levels) << "the second reader read the file again";
        const void *sa = nullptr, *sb = nullptr;
        ASSERT_EQ(a.loadTileGrid(1, 3, &sa), 0);
        ASSERT_EQ(b.loadTileGrid(1, 3, &sb), 0);
        EXPECT_EQ(sa, sb) << "the second reader read the tile again";
        tile_before = (uintptr_t)sa;
        // Each reader's cache and its trimming stay its own.
        EXPECT_EQ(a.cacheBytes(), 64 * 64 * 2);
        a.trimCache(0, 0);
        EXPECT_EQ(a.cacheBytes(), 0);
        EXPECT_EQ(b.cacheBytes(), 64 * 64 * 2);
        int16_t v;
        memcpy(&v, sb, 2); // still valid for b
        EXPECT_EQ(v, fixture_elevation(1, 0, 3 * 64));
    }
    long sources = 0, idle = 0, tiles = 0;
    tilemap_testing_sharing_usage(&sources, &idle, &tiles);
    EXPECT_GE(idle, 1);
    EXPECT_GE(tiles, 64 * 64 * 2);
    // A later reader, after the others closed, is served what they read.
    TileMapReader c;
    ASSERT_EQ(c.openSource(path.c_str(), 0), 0);
    const void *sc = nullptr;
    ASSERT_EQ(c.loadTileGrid(1, 3, &sc), 0);
    EXPECT_EQ((uintptr_t)sc, tile_before);
    EXPECT_EQ(c.cacheBytes(), 64 * 64 * 2);

    // Vector levels are decoded once as well.
    TileMapWriter vw(TILEMAP_KIND_VECTOR);
    vw.addVectorLevel(1.0, TILEMAP_FORMAT_NETPOINTS, {{1, 1, {0, 0, 1000000, 0, 1000000, 1000000, 0, 0}}});
    vw.addVectorLevel(0.5, 0, {{2, 0, {-5000000, 7000000, 6000000, -8000000}}});
    std::string vpath = dir + "/lines.zqm";
    ASSERT_EQ(vw.write(vpath.c_str()), 0);
    TileMapReader v1, v2;
    ASSERT_EQ(v1.openSource(vpath.c_str(), 0), 0);
    ASSERT_EQ(v2.openSource(vpath.c_str(), 0), 0);
    EXPECT_EQ(v1.levels, v2.levels);
    ASSERT_EQ(v2.levels[1].grid.vtiles[0].nsegs, 1);
    const TileMapSegment &sg = v2.levels[1].grid.vtiles[0].segs[0];
    EXPECT_EQ(sg.level, 2);
    ASSERT_EQ(sg.npts, 2);
    EXPECT_EQ(sg.points[0], -5000000);
    EXPECT_EQ(sg.points[3], -8000000);
    EXPECT_EQ((int32_t)bytes_net_to_host_u32((uint32_t)v2.levels[0].grid.vtiles[0].segs[0].points[2]), 1000000);
}

TEST_F(SharedSources, ChangedOrReplacedFilesAreReadAgain) {
    std::string dir = map_test_dir("changed");
    struct Case {
        const char *what;
        bool in_place;  // else replaced by a new file of the same name
        double settle;  // seconds a file must be unchanged to be shared
        bool set_times; // the rewrite's modification time set ahead
    } cases[] = {
        {"replaced", false, 0.0, false},
        {"rewritten in place, later time", true, 0.0, true},
        // Written and rewritten within one tick of the file times: not
        // shared at all while that fresh.
        {"rewritten in place at once", true, 1.0, false},
    };
    for (const Case &c : cases) {
        tilemap_testing_set_sharing(8, 64L << 20, 64L << 20, c.settle);
        std::string path = dir + "/flat.zqm";
        ASSERT_FALSE(write_flat(path, 111).empty());
        std::string newer = write_flat(dir + "/flat2.zqm", 222);
        ASSERT_FALSE(newer.empty());
        TileMapReader before;
        ASSERT_EQ(before.openSource(path.c_str(), 0), 0);
        EXPECT_EQ(first_sample(before), 111) << c.what;
        if (c.in_place) {
            overwrite(path, contents(newer));
            if (c.set_times) {
                struct stat st;
                ASSERT_EQ(stat(path.c_str(), &st), 0);
                struct timespec t[2] = {st.st_atim, st.st_mtim};
                t[1].tv_sec += 5;
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
            }
        } else {
            ASSERT_EQ(rename(newer.c_str(), path.c_str()), 0);
        }
        TileMapReader after;
        ASSERT_EQ(after.openSource(path.c_str(), 0), 0);
        EXPECT_NE(after.levels, before.levels) << c.what;
        EXPECT_EQ(first_sample(after), 222) << c.what;
        // The first reader keeps what it read.
        EXPECT_EQ(first_sample(before), 111) << c.what;
        // And a third reader is not handed the earlier state either.
        TileMapReader third;
        ASSERT_EQ(third.openSource(path.c_str(), 0), 0);
        EXPECT_EQ(first_sample(third), 222) << c.what;
        unlink(path.c_str());
        unlink(newer.c_str());
    }
}

TEST_F(SharedSources, WhatIsKeptStaysWithinTheLimits) {
    std::string dir = map_test_dir("limits");
    const long tile = 8 * 8 * 2;
    tilemap_testing_set_sharing(2, 64L << 20, 3 * tile, 0.0);
    std::vector<std::unique_ptr<TileMapReader>> open;
    for (int f = 0; f < 5; f++) {
        std::string path = write_flat(dir + "/f" + std::to_string(f) + ".zqm", (int16_t)(10 * f));
        ASSERT_FALSE(path.empty());
        std::unique_ptr<TileMapReader> r(new TileMapReader);
        ASSERT_EQ(r->openSource(path.c_str(), 0), 0);
        const void *s = nullptr;
        for (int t = 0; t < 10; t++) ASSERT_EQ(r->loadTileGrid(0, t, &s), 0);
        EXPECT_EQ(r->cacheBytes(), 10 * tile);
        long sources = 0, idle = 0, tiles = 0;
        tilemap_testing_sharing_usage(&sources, &idle, &tiles);
        EXPECT_LE(tiles, 3 * tile);
        // Two readers stay open; the others are closed at once.
        if (f < 2) open.push_back(std::move(r));
    }
    long sources = 0, idle = 0, tiles = 0;
    tilemap_testing_sharing_usage(&sources, &idle, &tiles);
    EXPECT_LE(idle, 2);
    EXPECT_LE(tiles, 3 * tile);
    // The tiles the open readers hold stay valid, dropped from the shared
    // store or not.
    for (size_t k = 0; k < open.size(); k++) {
        for (int t = 0; t < 10; t++) {
            const void *s = nullptr;
            ASSERT_EQ(open[k]->loadTileGrid(0, t, &s), 0);
            int16_t v;
            memcpy(&v, s, 2);
            EXPECT_EQ(v, (int16_t)(10 * k));
        }
    }
    // Vector levels of sources without readers are bounded as well: with
    // room for none, a closed vector file is not kept.
    tilemap_testing_set_sharing(8, 1, 3 * tile, 0.0);
    TileMapWriter vw(TILEMAP_KIND_VECTOR);
    vw.addVectorLevel(1.0, 0, {{1, 0, {0, 0, 1000000, 1000000}}});
    std::string vpath = dir + "/lines.zqm";
    ASSERT_EQ(vw.write(vpath.c_str()), 0);
    long before_idle = 0;
    tilemap_testing_sharing_usage(nullptr, &before_idle, nullptr);
    {
        TileMapReader v;
        ASSERT_EQ(v.openSource(vpath.c_str(), 0), 0);
        tilemap_testing_sharing_usage(nullptr, &idle, nullptr);
        EXPECT_EQ(idle, before_idle);
    }
    tilemap_testing_sharing_usage(&sources, &idle, nullptr);
    EXPECT_EQ(idle, before_idle);
    EXPECT_EQ(sources, before_idle + 2) << "the two open grid readers' sources";
}

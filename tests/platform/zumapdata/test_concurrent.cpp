// Sixteen threads read tiles of one reader at once, as the grid renderer's
// workers do: every sample matches and the tile pointers stay valid until
// the cache is trimmed. Readers of one file share its tiles, also while
// their workers run at once.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mapfixture.h"
#include "zumapdata.h"
#include "zumapdata_testing.h"

// Three rounds over one reader, with the cache trimmed between rounds, so workers both reuse
// cached tiles and load them anew.
TEST(TileMapReaderThreads, SixteenWorkersShareOneReader) {
    std::string path = write_elevation_fixture(map_test_dir("threads"));
    ASSERT_FALSE(path.empty());
    TileMapReader r;
    ASSERT_EQ(r.openSource(path.c_str(), 0), 0);
    for (int round = 0; round < 3; round++) {
        std::atomic<long> bad{0}, done{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 16; w++)
            workers.emplace_back([&, w] {
                int last = -1;
                const void *samples = nullptr;
                // Worker w takes rows w, w+16, ... and alternates levels by row parity; row i/2 of
                // the level is used, which stays within level 0's 90 rows.
                for (int i = w; i < 180; i += 16) {
                    int level = i % 2;
                    double ps = r.levels[level].pixel_size;
                    for (int j = 0; j < 360; j += 3) {
                        // Pixel centres: on level 0 (2 degrees), i = 7 and j = 9 give lat 90 -
                        // 3.5*2 = 83 and lon -180 + 4.5*2 = -171, row 3 and column 4.
                        double lat = 90 - (i / 2 + 0.5) * ps, lon = -180 + ((j / 2) + 0.5) * ps;
                        long tx, ty;
                        int tile = r.locateTile(level, lat, lon, &tx, &ty);
                        if (tile < 0) { bad++; continue; }
                        // Level and tile fold into one key, so the tile is reloaded only when
                        // either changes; the pointer kept from an earlier load must stay valid
                        // until the cache is trimmed.
                        int key = level * 100000 + tile;
                        if (key != last) {
                            if (r.loadTileGrid(level, tile, &samples) != 0) { bad++; continue; }
                            last = key;
                        }
                        long off = r.locatePixel(level, &r.levels[level].grid, tx, ty, lat, lon, nullptr, nullptr);
                        int16_t v;
                        // memcpy reads the 2-byte sample without assuming alignment of the offset.
                        memcpy(&v, (const char *)samples + off, 2);
                        if (v != fixture_elevation(level, i / 2, j / 2)) bad++;
                        done++;
                    }
                }
            });
        for (auto &t : workers) t.join();
        EXPECT_EQ(bad.load(), 0);
        // About 180 rows times 120 columns are read in all, so far fewer than 10000 would mean
        // workers stopped early.
        EXPECT_GT(done.load(), 10000);
        // Round 1 empties the cache, so round 2 reloads every tile; the other rounds trim to 20000
        // bytes, two 8192-byte level-1 tiles.
        r.trimCache(round == 1 ? 0 : 20000, 0);
    }
}

TEST(TileMapReaderThreads, WorkersOfTwoReadersShareOneFile) {
    std::string path = write_elevation_fixture(map_test_dir("threads_shared"));
    ASSERT_FALSE(path.empty());
    // Shared at once, with room for a few tiles only, so that tiles are
    // dropped from the shared store while workers use them.
    tilemap_testing_set_sharing(8, 64L << 20, 3 * 64 * 64 * 2, 0.0);
    TileMapReader readers[2];
    ASSERT_EQ(readers[0].openSource(path.c_str(), 0), 0);
    ASSERT_EQ(readers[1].openSource(path.c_str(), 0), 0);
    // Both readers hold the same level table, which shows that they share one opened file.
    EXPECT_EQ(readers[0].levels, readers[1].levels);
    for (int round = 0; round < 3; round++) {
        std::atomic<long> bad{0}, done{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 16; w++)
            workers.emplace_back([&, w] {
                TileMapReader &r = readers[w % 2];
                int last = -1;
                const void *samples = nullptr;
                // Workers 2k and 2k+1 read the same rows, one through each reader, so the two
                // readers ask for the same tiles at the same time.
                for (int i = w / 2; i < 180; i += 8) {
                    for (int j = 0; j < 360; j += 3) {
                        double lat = 90 - (i + 0.5), lon = -180 + (j + 0.5);
                        long tx, ty;
                        int tile = r.locateTile(1, lat, lon, &tx, &ty);
                        if (tile < 0) { bad++; continue; }
                        if (tile != last) {
                            if (r.loadTileGrid(1, tile, &samples) != 0) { bad++; continue; }
                            last = tile;
                        }
                        long off = r.locatePixel(1, &r.levels[1].grid, tx, ty, lat, lon, nullptr, nullptr);
                        int16_t v;
                        memcpy(&v, (const char *)samples + off, 2);
                        if (v != fixture_elevation(1, i, j)) bad++;
                        done++;
                    }
                }
            });
        for (auto &t : workers) t.join();
        EXPECT_EQ(bad.load(), 0);
        EXPECT_GT(done.load(), 10000);
        // Each round empties one reader's cache while the other keeps its tiles, alternating
        // readers.
        readers[round % 2].trimCache(0, 0);
    }
    // Enlarges the shared store again so the three-tile limit does not carry into later tests.
    tilemap_testing_set_sharing(8, 64L << 20, 64L << 20, 1.0);
}

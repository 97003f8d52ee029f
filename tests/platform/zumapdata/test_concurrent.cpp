// Sixteen threads read tiles of one reader at once, as the grid renderer's
// workers do: every sample matches and the tile pointers stay valid until
// the cache is trimmed.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mapfixture.h"
#include "zumapdata.h"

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
                for (int i = w; i < 180; i += 16) {
                    int level = i % 2;
                    double ps = r.levels[level].pixel_size;
                    for (int j = 0; j < 360; j += 3) {
                        double lat = 90 - (i / 2 + 0.5) * ps, lon = -180 + ((j / 2) + 0.5) * ps;
                        long tx, ty;
                        int tile = r.locateTile(level, lat, lon, &tx, &ty);
                        if (tile < 0) { bad++; continue; }
                        int key = level * 100000 + tile;
                        if (key != last) {
                            if (r.loadTileGrid(level, tile, &samples) != 0) { bad++; continue; }
                            last = key;
                        }
                        long off = r.locatePixel(level, &r.levels[level].grid, tx, ty, lat, lon, nullptr, nullptr);
                        int16_t v;
                        memcpy(&v, (const char *)samples + off, 2);
                        if (v != fixture_elevation(level, i / 2, j / 2)) bad++;
                        done++;
                    }
                }
            });
        for (auto &t : workers) t.join();
        EXPECT_EQ(bad.load(), 0);
        EXPECT_GT(done.load(), 10000);
        r.trimCache(round == 1 ? 0 : 20000, 0);
    }
}

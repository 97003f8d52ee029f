// The map data made by the build's converter: levels run from coarse to
// fine, shoreline rings are whole and closed, the Antarctic ring reaches
// the pole, fills come land first, and rivers and borders keep to the ten
// levels the map layers know.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "zumapdata.h"

namespace {

// Builds the path of a converter output file under the build directory's data/maps folder, so the
// tests read the files this build produced.
std::string maps(const char *name) { return std::string(QV_BUILD_DIR) + "/data/maps/" + name; }

// Returns coordinate word k of a segment: the words alternate longitude (even k) and latitude (odd
// k) in millionths of a degree, and in the NETPOINTS format each word is stored in network byte
// order, so it is swapped back before use.
int32_t pt(const TileMapLevel &lv, const TileMapSegment &s, long k) {
    int32_t v = s.points[k];
    return lv.format == TILEMAP_FORMAT_NETPOINTS ? (int32_t)bytes_net_to_host_u32((uint32_t)v) : v;
}

// Each edge's end longitude is shifted by 360 until it lies within 180 of its start, and the
// shifted value becomes the next edge's start, so a ring that crosses the date line keeps counting
// in one continuous range of longitudes.
bool ring_holds(const TileMapLevel &lv, const TileMapSegment &s, double lat, double lon) {
    // Crossings of a ray towards the north, longitudes made continuous.
    int n = (int)s.npts, cross = 0;
    // The unwrapped longitude is carried from edge to edge; rereading each start from the ring
    // would undo the shifts made so far.
    double prevx = pt(lv, s, 0) * 1e-6;
    for (int i = 0; i + 1 < n; i++) {
        double x1 = prevx, y1 = pt(lv, s, 2 * i + 1) * 1e-6;
        double x2 = pt(lv, s, 2 * i + 2) * 1e-6, y2 = pt(lv, s, 2 * i + 3) * 1e-6;
        while (x2 - x1 > 180) x2 -= 360;
        while (x2 - x1 < -180) x2 += 360;
        prevx = x2;
        // The probed longitude is moved into the same 360-degree window as the edge start, e.g. x1
        // = 179 and lon = -179 give lo = 181.
        double lo = lon;
        while (lo - x1 > 180) lo -= 360;
        while (lo - x1 < -180) lo += 360;
        // An edge counts only when exactly one end lies at or west of lo, so a vertex exactly on
        // the meridian is counted once, and an edge along a meridian (x1 == x2) is skipped, which
        // keeps the division below away from zero.
        if ((x1 <= lo) == (x2 <= lo)) continue;
        // Latitude where the edge meets the meridian, by linear interpolation: the edge (130,-30)
        // to (140,-20) at lo = 134 gives y = -30 + 4 * 10 / 10 = -26.
        double y = y1 + (lo - x1) * (y2 - y1) / (x2 - x1);
        // Only crossings at or north of the probed latitude count; an odd number of them puts the
        // point inside.
        if (y >= lat) cross++;
    }
    return cross % 2 == 1;
}

} // namespace

TEST(MapDataConverter, CoastRingsAreWholeClosedAndOrdered) {
    TileMapReader r;
    ASSERT_EQ(r.openSource(maps("coasts.vector.zmd").c_str(), 0), 0);
    ASSERT_GE(r.num_levels, 4);
    // Levels run from coarse to fine, so each level's pixel size must be strictly smaller than the
    // one before it.
    for (int l = 1; l < r.num_levels; l++) EXPECT_LT(r.levels[l].pixel_size, r.levels[l - 1].pixel_size);
    for (int l = 0; l < r.num_levels; l++) {
        const TileMapLevel &lv = r.levels[l];
        EXPECT_EQ(lv.format, TILEMAP_FORMAT_NETPOINTS);
        // Per-level findings, reset for each level, so every level must hold its own Antarctic
        // ring, outlines, Australia and Caspian, and no land at the Pacific probe.
        bool pole = false, outlines = false, australia = false, caspian = false, pacific_land = false;
        int last_filled_level = 0;
        long filled = 0;
        for (int t = 0; t < lv.ntiles; t++)
            for (int64_t i = 0; i < lv.grid.vtiles[t].nsegs; i++) {
                const TileMapSegment &s = lv.grid.vtiles[t].segs[i];
                ASSERT_GE(s.level, 1);
                ASSERT_LE(s.level, 4);
                ASSERT_GE(s.npts, 4);
                // Once an unfilled segment has been seen, any filled one after it fails the
                // assertion below.
                if (!s.filled) {
                    outlines = true;
                    continue;
                }
                ASSERT_FALSE(outlines) << "fills must come before outlines";
                filled++;
                // last_filled_level starts at 0, so the first ring passes whatever its level;
                // after that a lower level than the one before fails.
                EXPECT_GE(s.level, last_filled_level) << "land before lakes";
                last_filled_level = s.level;
                // A closed ring repeats its first point as its last: words 0 and 1 against words
                // 2*npts-2 and 2*npts-1.
                EXPECT_EQ(pt(lv, s, 0), pt(lv, s, 2 * s.npts - 2));
                EXPECT_EQ(pt(lv, s, 1), pt(lv, s, 2 * s.npts - 1));
                // A level-1 ring reaching exactly -90 degrees is the Antarctic ring; it must span
                // more than 350 of the 360 degrees of longitude.
                if (s.minlat == -90000000 && s.level == 1) {
                    pole = true;
                    EXPECT_GT(s.maxlon - s.minlon, 350000000);
                }
                // Probes in mid-Australia, the open Pacific and the Caspian; only level-1 rings
                // may hold the first two and a level-2 ring the third.
                if (s.level == 1 && ring_holds(lv, s, -25, 134)) australia = true;
                if (s.level == 1 && ring_holds(lv, s, 0, -160)) pacific_land = true;
                if (s.level == 2 && ring_holds(lv, s, 42, 50.5)) caspian = true;
            }
        EXPECT_GT(filled, 100) << "level " << l;
        EXPECT_TRUE(pole) << "Antarctica reaches the pole at level " << l;
        EXPECT_TRUE(outlines) << l;
        EXPECT_TRUE(australia) << l;
        EXPECT_TRUE(caspian) << l;
        EXPECT_FALSE(pacific_land) << l;
    }
}

TEST(MapDataConverter, BordersAndRiversKeepToTenLevels) {
    struct Case {
        const char *file;
        int max_level;
        int levels_present;
    } cases[] = {{"political.vector.zmd", 3, 3}, {"rivers.vector.zmd", 10, 10}};
    for (const Case &c : cases) {
        TileMapReader r;
        ASSERT_EQ(r.openSource(maps(c.file).c_str(), 0), 0) << c.file;
        ASSERT_GE(r.num_levels, 4);
        const TileMapLevel &fine = r.levels[r.num_levels - 1];
        // Indexed by the segment level itself; eleven entries leave room for level 10, and entry 0
        // stays false because levels below 1 fail the assertion above.
        bool seen[11] = {false};
        // Only the first tile of the finest level is read.
        for (int64_t i = 0; i < fine.grid.vtiles[0].nsegs; i++) {
            const TileMapSegment &s = fine.grid.vtiles[0].segs[i];
            ASSERT_GE(s.level, 1) << c.file;
            ASSERT_LE(s.level, c.max_level) << c.file;
            EXPECT_EQ(s.filled, 0);
            for (long k = 0; k < s.npts; k++) {
                int32_t lon = pt(fine, s, 2 * k), lat = pt(fine, s, 2 * k + 1);
                // The bounds are 180 and 90 degrees in millionths of a degree.
                ASSERT_LE(std::abs(lon), 180000000);
                ASSERT_LE(std::abs(lat), 90000000);
            }
            seen[s.level] = true;
        }
        int present = 0;
        for (bool b : seen) present += b;
        EXPECT_EQ(present, c.levels_present) << c.file;
    }
}

TEST(MapDataConverter, ReliefGridsSeeLandAndSea) {
    struct Case {
        const char *file;
        double lat, lon;
        bool land;
    } cases[] = {
        {"zmd/srtm30.dem.world.v01.grid.zmd", -25, 134, true},
        {"zmd/srtm30.dem.world.v01.grid.zmd", 0, -160, false},
        {"zmd/srtm30.dem.world.v01.grid.zmd", 28, 87, true},
        {"test/relief.coarse.grid.zmd", -25, 134, true},
        {"test/relief.coarse.grid.zmd", 0, -160, false},
    };
    for (const Case &c : cases) {
        TileMapReader r;
        ASSERT_EQ(r.openSource(maps(c.file).c_str(), 0), 0) << c.file;
        for (int l = 0; l < r.num_levels; l++) {
            if (l) {
                EXPECT_LT(r.levels[l].pixel_size, r.levels[l - 1].pixel_size);
            }
            long tx, ty;
            // locateTile gives the tile index and the tile coordinates tx and ty that locatePixel
            // needs for the same point.
            int tile = r.locateTile(l, c.lat, c.lon, &tx, &ty);
            ASSERT_GE(tile, 0);
            const void *s;
            ASSERT_EQ(r.loadTileGrid(l, tile, &s), 0);
            long off = r.locatePixel(l, &r.levels[l].grid, tx, ty, c.lat, c.lon, nullptr, nullptr);
            ASSERT_GE(off, 0);
            // locatePixel gives a byte offset; elevations are 16-bit samples, so it is halved to
            // index them, and a height above 0 counts as land.
            int16_t e = ((const int16_t *)s)[off / 2];
            EXPECT_EQ(e > 0, c.land) << c.file << " " << c.lat << " " << c.lon << " level " << l << ": " << e;
        }
    }
    TileMapReader img;
    ASSERT_EQ(img.openSource(maps("zmd/bluemarble.world.200407.v01.grid.zmd").c_str(), 0), 0);
    // The image file must open and hold RGB samples, which the next test reads as colours.
    EXPECT_EQ(img.levels[0].grid.sample_kind, TILEMAP_SAMPLE_RGB);
}

TEST(MapDataConverter, ImageShowsLakesAndLandWhereTheShorelinesPutThem) {
    // Lakes high above the sea are water, land below the sea is land; the
    // elevations alone say the opposite at each of these points. The
    // 1-degree level is too coarse for the shores of the Caspian and the
    // Dead Sea, so those are checked at the finer levels only.
    struct Case {
        const char *where;
        double lat, lon;
        bool water;
        int first_level;
    } cases[] = {
        {"Lake Victoria", -1.0, 33.0, true, 0},     {"Lake Superior", 47.7, -87.5, true, 0},
        {"Lake Baikal", 53.5, 108.2, true, 0},      {"Caspian depression", 47.0, 49.0, false, 1},
        {"Dead Sea shore", 31.76, 35.45, false, 1}, {"Lake Eyre", -28.4, 137.3, false, 0},
        {"Caspian Sea", 42.0, 50.5, true, 0},       {"Pacific", 0, -160, true, 0},
        {"Australia", -25, 134, false, 0},
    };
    TileMapReader img;
    ASSERT_EQ(img.openSource(maps("zmd/bluemarble.world.200407.v01.grid.zmd").c_str(), 0), 0);
    ASSERT_EQ(img.num_levels, 3);
    for (const Case &c : cases)
        for (int l = c.first_level; l < img.num_levels; l++) {
            long tx, ty;
            int tile = img.locateTile(l, c.lat, c.lon, &tx, &ty);
            ASSERT_GE(tile, 0);
            const void *s;
            ASSERT_EQ(img.loadTileGrid(l, tile, &s), 0);
            long off = img.locatePixel(l, &img.levels[l].grid, tx, ty, c.lat, c.lon, nullptr, nullptr);
            ASSERT_GE(off, 0);
            const unsigned char *p = (const unsigned char *)s + off;
            // A pixel counts as water when its blue component is larger than both red and green.
            bool water = p[2] > p[0] && p[2] > p[1];
            EXPECT_EQ(water, c.water) << c.where << " at level " << l << ": " << (int)p[0] << "," << (int)p[1]
                                      << "," << (int)p[2];
        }
}

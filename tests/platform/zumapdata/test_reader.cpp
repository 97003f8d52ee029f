// Tiled map data files: what the writer stores the reader gives back, and
// damaged or missing files are refused with a message instead of being read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "basekit.h"
#include "mapfixture.h"
#include "zumapdata.h"

namespace {

// Reads one elevation sample by the reader's three steps (locate tile, load tile, locate pixel);
// returns 0 with *ok false when any step fails. The memcpy reads 2 bytes without assuming
// alignment.
int16_t sample_at(TileMapReader &r, int level, double lat, double lon, bool *ok) {
    long tx, ty;
    *ok = false;
    int tile = r.locateTile(level, lat, lon, &tx, &ty);
    if (tile < 0) return 0;
    const void *samples = nullptr;
    if (r.loadTileGrid(level, tile, &samples) != 0) return 0;
    int px, py;
    long off = r.locatePixel(level, &r.levels[level].grid, tx, ty, lat, lon, &px, &py);
    if (off < 0) return 0;
    int16_t v;
    memcpy(&v, (const char *)samples + off, 2);
    *ok = true;
    return v;
}

// Copies at most the given number of bytes; gcount limits the write to what was read, so a prefix
// longer than the file copies it whole.
void copy_prefix(const std::string &from, const std::string &to, long bytes) {
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buf(bytes);
    in.read(buf.data(), bytes);
    std::ofstream out(to, std::ios::binary);
    out.write(buf.data(), in.gcount());
}

} // namespace

TEST(TileMapReader, ElevationRoundTripOverLevelsAndTiles) {
    std::string dir = map_test_dir("elev");
    std::string path = write_elevation_fixture(dir);
    ASSERT_FALSE(path.empty());
    TileMapReader r;
    ASSERT_EQ(r.openSource(path.c_str(), 0), 0) << log_queue_text(0);
    ASSERT_EQ(r.num_levels, 2);
    EXPECT_EQ(r.kind, TILEMAP_KIND_ELEVATION);
    EXPECT_DOUBLE_EQ(r.levels[0].pixel_size, 2.0);
    EXPECT_DOUBLE_EQ(r.levels[1].pixel_size, 1.0);
    EXPECT_EQ(r.levels[0].grid.sample_kind, TILEMAP_SAMPLE_ELEVATION);
    // Pixel centres across tile borders, both ends of the longitude range,
    // the poles' rows and longitudes given beyond +-180.
    struct Case {
        double lat, lon;
        int row1, col1; // pixel in the 1-degree level
    } cases[] = {
        {89.5, -179.5, 0, 0},     {-89.5, 179.5, 179, 359}, {0.5, 0.5, 89, 180},
        {26.5, -116.5, 63, 63},   {25.5, -115.5, 64, 64},   {10.5, 190.5, 79, 10},
        {10.5, -529.5, 79, 10},   {-90.0, 0.5, 179, 180},   {90.0, 0.5, 0, 180},
    };
    for (const Case &c : cases) {
        bool ok;
        int16_t v = sample_at(r, 1, c.lat, c.lon, &ok);
        ASSERT_TRUE(ok) << c.lat << " " << c.lon;
        EXPECT_EQ(v, fixture_elevation(1, c.row1, c.col1)) << c.lat << " " << c.lon;
        v = sample_at(r, 0, c.lat, c.lon, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(v, fixture_elevation(0, c.row1 / 2, c.col1 / 2)) << c.lat << " " << c.lon;
    }
    long tx, ty;
    // Latitude beyond the pole, a level number past the last and NaN latitude are each refused.
    EXPECT_LT(r.locateTile(1, 95.0, 0.0, &tx, &ty), 0);
    EXPECT_LT(r.locateTile(2, 0.0, 0.0, &tx, &ty), 0);
    EXPECT_LT(r.locateTile(0, NAN, 0.0, &tx, &ty), 0);
    // A pixel asked of the wrong tile has no offset.
    int t = r.locateTile(1, 0.5, 0.5, &tx, &ty);
    ASSERT_GE(t, 0);
    // tx + 1 names a tile column that does not hold (0.5, 0.5), so no offset comes back.
    EXPECT_LT(r.locatePixel(1, &r.levels[1].grid, tx + 1, ty, 0.5, 0.5, nullptr, nullptr), 0);
}

TEST(TileMapReader, RgbAndVectorRoundTrip) {
    std::string dir = map_test_dir("rgbvec");
    TileMapWriter w(TILEMAP_KIND_RGB);
    std::vector<unsigned char> rgb(4 * 2 * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 10);
    // A 4 x 2 grid of 90-degree pixels in tiles of 3 needs two tile columns (the second only one
    // pixel wide) and one tile row, hence 2 tiles.
    w.addGridLevel(90.0, 3, 4, 2, -180, 90, rgb.data());
    std::string rpath = dir + "/rgb.zqm";
    ASSERT_EQ(w.write(rpath.c_str()), 0);
    TileMapReader r;
    ASSERT_EQ(r.openSource(rpath.c_str(), 0), 0);
    EXPECT_EQ(r.levels[0].grid.sample_kind, TILEMAP_SAMPLE_RGB);
    EXPECT_EQ(r.levels[0].ntiles, 2);
    long tx, ty;
    // Row (90 + 45) / 90 = 1.5 gives row 1; column (135 + 180) / 90 = 3.5 gives column 3, which
    // lies in tile column 1.
    int tile = r.locateTile(0, -45, 135, &tx, &ty); // row 1, column 3: second tile
    ASSERT_EQ(tile, 1);
    const void *s;
    ASSERT_EQ(r.loadTileGrid(0, tile, &s), 0);
    long off = r.locatePixel(0, &r.levels[0].grid, tx, ty, -45, 135, nullptr, nullptr);
    ASSERT_GE(off, 0);
    const unsigned char *p = (const unsigned char *)s + off;
    // Row-major index of row 1, column 3 in a 4-wide grid, times 3 bytes per pixel: 21.
    size_t want = (1 * 4 + 3) * 3;
    EXPECT_EQ(p[0], rgb[want]);
    EXPECT_EQ(p[1], rgb[want + 1]);
    EXPECT_EQ(p[2], rgb[want + 2]);

    // Vector levels in both point forms; segment bounds come from the points.
    for (int format : {0, TILEMAP_FORMAT_NETPOINTS}) {
        TileMapWriter v(TILEMAP_KIND_VECTOR);
        // The four points span -170000000..170000000 and -10000000..10000000, which must come back
        // as the segment's bounds.
        TileMapWriter::Segment a{1, 1, {170000000, -10000000, -170000000, -10000000, -170000000, 10000000,
                                        170000000, -10000000}};
        TileMapWriter::Segment b{4, 0, {}};
        v.addVectorLevel(1.0, format, {a});
        v.addVectorLevel(0.1, format, {a, b});
        std::string vpath = dir + "/vec" + std::to_string(format) + ".zqm";
        ASSERT_EQ(v.write(vpath.c_str()), 0);
        TileMapReader vr;
        ASSERT_EQ(vr.openSource(vpath.c_str(), 0), 0) << log_queue_text(0);
        ASSERT_EQ(vr.num_levels, 2);
        EXPECT_EQ(vr.kind, TILEMAP_KIND_VECTOR);
        const TileMapLevel &lv = vr.levels[1];
        EXPECT_EQ(lv.format, format);
        ASSERT_EQ(lv.ntiles, 1);
        ASSERT_EQ(lv.grid.vtiles[0].nsegs, 2);
        const TileMapSegment &sg = lv.grid.vtiles[0].segs[0];
        EXPECT_EQ(sg.level, 1);
        EXPECT_EQ(sg.filled, 1);
        EXPECT_EQ(sg.minlon, -170000000);
        EXPECT_EQ(sg.maxlon, 170000000);
        EXPECT_EQ(sg.minlat, -10000000);
        EXPECT_EQ(sg.maxlat, 10000000);
        ASSERT_EQ(sg.npts, 4);
        for (int k = 0; k < 8; k++) {
            int32_t got = sg.points[k];
            // In the NETPOINTS form the points are held in network byte order, so they are
            // converted before comparing with the written values.
            if (format == TILEMAP_FORMAT_NETPOINTS) got = (int32_t)bytes_net_to_host_u32((uint32_t)got);
            EXPECT_EQ(got, a.points[k]);
        }
        // A segment with no points still keeps its level.
        EXPECT_EQ(lv.grid.vtiles[0].segs[1].npts, 0);
        EXPECT_EQ(lv.grid.vtiles[0].segs[1].level, 4);
        // Vector levels have no grid, so nothing is located in them.
        EXPECT_LT(vr.locateTile(0, 0, 0, &tx, &ty), 0);
    }
}

TEST(TileMapReader, ProbeAndOpenRefuseBadFiles) {
    std::string dir = map_test_dir("probe");
    std::string good = write_elevation_fixture(dir);
    ASSERT_FALSE(good.empty());
    long size;
    {
        std::ifstream in(good, std::ios::binary | std::ios::ate);
        size = (long)in.tellg();
    }
    std::string magic = dir + "/magic.zqm";
    {
        std::ifstream in(good, std::ios::binary);
        std::vector<char> buf(size);
        in.read(buf.data(), size);
        // Only the first byte changes, so just the file's identifying bytes are wrong.
        buf[0] = 'X';
        std::ofstream(magic, std::ios::binary).write(buf.data(), size);
    }
    struct Case {
        std::string name;
        // Failing cases expect probeFile's name in the message even from openSource, so opening
        // reports its refusal through the probe.
        const char *why; // part of the queued message, or null for a good file
    } cases[] = {
        {good, nullptr},
        {dir + "/missing.zqm", "cannot find"},
        {magic, "not a map data file"},
        {dir + "/t_head.zqm", "truncated"},
        {dir + "/t_levels.zqm", "truncated"},
        {dir + "/t_tiles.zqm", "truncated"},
        {dir + "/t_last.zqm", "truncated"},
    };
    copy_prefix(good, dir + "/t_head.zqm", 20);
    // The level records sit at 64 and 128 (the offsets the other tests in this file read), so this
    // cut ends ten bytes into the second record.
    copy_prefix(good, dir + "/t_levels.zqm", 64 + 64 + 10);
    copy_prefix(good, dir + "/t_tiles.zqm", size / 2);
    // One byte short of the whole file.
    copy_prefix(good, dir + "/t_last.zqm", size - 1);
    for (const Case &c : cases) {
        log_clear_queue(0);
        // -7 is a sentinel: a refused file must leave kind untouched.
        int kind = -7;
        char *p = TileMapReader::probeFile(c.name.c_str(), &kind, nullptr);
        TileMapReader r;
        int rc = r.openSource(c.name.c_str(), 0);
        if (!c.why) {
            ASSERT_NE(p, nullptr) << log_queue_text(0);
            // On success the probe returns the name it opened, which the caller frees, and sets
            // kind.
            EXPECT_EQ(std::string(p), c.name);
            EXPECT_EQ(kind, TILEMAP_KIND_ELEVATION);
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_EQ(p, nullptr) << c.name;
            EXPECT_EQ(kind, -7);
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(r.num_levels, 0);
            char *msg = log_queue_text(0);
            EXPECT_NE(strstr(msg, c.why), nullptr) << c.name << ": " << msg;
            EXPECT_NE(strstr(msg, "TileMapReader::probeFile: "), nullptr) << msg;
            free(msg);
        }
        free(p);
    }
    log_clear_queue(0);
}

TEST(TileMapReader, RelativeNamesResolveUnderMapFolders) {
    std::string root = map_test_dir("root");
    std::string maps = root + "/data";
    mkdir(maps.c_str(), 0700);
    maps += "/maps";
    mkdir(maps.c_str(), 0700);
    // Places the fixture under <root>/data/maps, where a relative name is looked up when QUORVANE
    // names the root.
    ASSERT_FALSE(write_elevation_fixture(maps).empty());
    std::string extra = map_test_dir("extra");
    ASSERT_FALSE(write_elevation_fixture(extra).empty());

    // The root variable is saved and restored at the end so other tests see the environment
    // unchanged.
    const char *old_root = getenv("QUORVANE");
    std::string saved_root = old_root ? old_root : "";
    setenv("QUORVANE", root.c_str(), 1);
    unsetenv("QUORVANE_MAPPATH");
    char *p = tilemap_resolve_name("elev.zqm");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), maps + "/elev.zqm");
    free(p);
    // The search path comes first; empty entries are skipped.
    setenv("QUORVANE_MAPPATH", (":/nonexistent:" + extra).c_str(), 1);
    p = tilemap_resolve_name("elev.zqm");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), extra + "/elev.zqm");
    free(p);
    // An absolute name of another installation root is found under ours.
    p = tilemap_resolve_name("/opt/elsewhere/data/maps/elev.zqm");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), maps + "/elev.zqm");
    free(p);
    // Only the plain tail data/maps/<name> of a foreign root is mapped; a name with ".." is not
    // found.
    EXPECT_EQ(tilemap_resolve_name("/opt/elsewhere/data/maps/../maps/elev.zqm"), nullptr);
    EXPECT_EQ(tilemap_resolve_name("nothere.zqm"), nullptr);
    EXPECT_EQ(tilemap_resolve_name(""), nullptr);
    unsetenv("QUORVANE_MAPPATH");
    if (old_root)
        setenv("QUORVANE", saved_root.c_str(), 1);
    else
        unsetenv("QUORVANE");
}

TEST(TileMapReader, TrimCacheKeepsTheLimitAndTilesReload) {
    std::string dir = map_test_dir("trim");
    std::string path = write_elevation_fixture(dir);
    TileMapReader r;
    ASSERT_EQ(r.openSource(path.c_str(), 0), 0);
    const void *s;
    long tile_bytes = 64 * 64 * 2;
    // Six level-1 tiles of 64 * 64 * 2 = 8192 bytes each, 49152 bytes in the cache.
    for (int t = 0; t < 6; t++) ASSERT_EQ(r.loadTileGrid(1, t, &s), 0);
    EXPECT_EQ(r.cacheBytes(), 6 * tile_bytes);
    ASSERT_EQ(r.loadTileGrid(1, 0, &s), 0); // tile 0 becomes the most recent
    // Trimming to two tiles' bytes leaves exactly two tiles, tile 0 among them by the reload
    // above.
    r.trimCache(2 * tile_bytes, 0);
    EXPECT_EQ(r.cacheBytes(), 2 * tile_bytes);
    r.trimCache(0, 0);
    EXPECT_EQ(r.cacheBytes(), 0);
    bool ok;
    // After the cache is emptied, a sample still reads correctly because its tile is loaded again.
    EXPECT_EQ(sample_at(r, 1, 0.5, 0.5, &ok), fixture_elevation(1, 89, 180));
    EXPECT_TRUE(ok);
    log_clear_queue(0);
    // A tile index or level out of range fails with -1; the queue is cleared since these calls
    // queue messages.
    EXPECT_EQ(r.loadTileGrid(1, 10000, &s), -1);
    EXPECT_EQ(r.loadTileGrid(9, 0, &s), -1);
    log_clear_queue(0);
}

TEST(TileMapReader, GridLevelsFarOffTheGlobeAreRefused) {
    std::string dir = map_test_dir("range");
    // One good 1-degree level, then a second level with the fault; the
    // last rows are sane edges that must still open.
    struct Case {
        double pixel, west, north;
        bool good;
    } cases[] = {
        {5e-324, -180, 90, false}, {2.0, -180, 8.9e104, false}, {2.0, -180, -8.9e104, false},
        {2.0, -1e300, 90, false},  {1e300, -180, 90, false},    {1e-6, 10.0, 45.0, true},
        {360.0, -180, 90, true},   {2.0, 180.0, -90.0, true},
    };
    std::vector<int16_t> raster(360 * 180, 5);
    for (const Case &c : cases) {
        TileMapWriter w(TILEMAP_KIND_ELEVATION);
        w.addGridLevel(1.0, 64, 360, 180, -180, 90, raster.data());
        // The faulty level reuses the big raster, of which only its 20 x 10 samples are written.
        w.addGridLevel(c.pixel, 16, 20, 10, c.west, c.north, raster.data());
        std::string path = dir + "/level.zqm";
        ASSERT_EQ(w.write(path.c_str()), 0);
        log_clear_queue(0);
        int kind = 0;
        char *p = TileMapReader::probeFile(path.c_str(), &kind, nullptr);
        TileMapReader r;
        int rc = r.openSource(path.c_str(), 0);
        char *msg = log_queue_text(0);
        if (c.good) {
            EXPECT_NE(p, nullptr) << c.pixel << ": " << msg;
            EXPECT_EQ(rc, 0);
            // Points anywhere, also far off the level, are located or not
            // without overflow.
            for (double lat : {c.north, c.north - 1e-7, 0.0, 1e300, -1e300}) {
                long tx, ty;
                int tile = r.locateTile(1, lat, c.west, &tx, &ty);
                if (tile >= 0) {
                    EXPECT_LT(tile, r.levels[1].ntiles);
                    EXPECT_GE(r.locatePixel(1, &r.levels[1].grid, tx, ty, lat, c.west, nullptr, nullptr), 0);
                }
            }
        } else {
            EXPECT_EQ(p, nullptr) << c.pixel << " " << c.west << " " << c.north;
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(r.num_levels, 0);
            // Refusals of a level's range are reported from openSource and name the level.
            EXPECT_NE(strstr(msg, "level 1 has a pixel size or origin out of range"), nullptr) << msg;
            EXPECT_NE(strstr(msg, "TileMapReader::openSource: "), nullptr) << msg;
        }
        free(msg);
        free(p);
    }
    log_clear_queue(0);
}

TEST(TileMapReader, ColumnsAndRowsLocateAsTilesAndPixelsDo) {
    std::string dir = map_test_dir("halves");
    // The fixture's two world levels, and levels off the usual origin:
    // partial tiles, a grid narrower than the globe and a very fine one.
    std::vector<std::string> files = {write_elevation_fixture(dir)};
    struct Odd {
        double pixel, west, north;
        int tile, width, height;
    } odd[] = {{0.7, 10.0, 45.0, 16, 100, 60}, {1e-6, 10.0, 45.0, 16, 20, 10}, {1e-9, 10.0, 45.0, 16, 20, 10}, {360.0 / 7, -180, 90, 3, 7, 4},
               {2.0, 180.0, -90.0, 16, 20, 10}};
    for (size_t k = 0; k < sizeof(odd) / sizeof(odd[0]); k++) {
        const Odd &o = odd[k];
        std::vector<unsigned char> rgb((size_t)o.width * o.height * 3, 7);
        TileMapWriter w(TILEMAP_KIND_RGB);
        w.addGridLevel(o.pixel, o.tile, o.width, o.height, o.west, o.north, rgb.data());
        std::string path = dir + "/odd" + std::to_string(k) + ".zqm";
        ASSERT_EQ(w.write(path.c_str()), 0);
        files.push_back(path);
    }
    std::mt19937_64 rng(20261213u);
    long compared = 0, found = 0;
    for (const std::string &f : files) {
        TileMapReader r;
        ASSERT_EQ(r.openSource(f.c_str(), 0), 0) << f;
        for (int l = 0; l < r.num_levels; l++) {
            const TileMapLevel &lv = r.levels[l];
            const TileMapGrid &g = lv.grid;
            // Bytes per sample, 2 for elevation and 3 for RGB, which turn a pixel index into a
            // byte offset.
            int sb = g.sample_kind == TILEMAP_SAMPLE_ELEVATION ? 2 : 3;
            // Pixel edges and centres near the level's borders and the
            // seam, far-off and non-finite values, and random points.
            std::vector<double> lats = {90, -90, 0, 1e300, -1e300, NAN, INFINITY, g.north, g.north - 1e-12,
                                        g.north - g.height * lv.pixel_size, g.north - g.height * lv.pixel_size - 1e-10,
                                        g.north - g.height * lv.pixel_size - 1e-8};
            std::vector<double> lons = {-180, 180, 0, 540.5, -1e300, 1e300, NAN, -INFINITY, g.west, g.west - 1e-12, g.west - 1e-15,
                                        g.west + g.width * lv.pixel_size, g.west + g.width * lv.pixel_size - 1e-9,
                                        g.west + 360.0 - 1e-13};
            // Edges and centres of every row and column from two before to two past the grid,
            // capped at 400 rows and 800 columns.
            for (int k = -2; k <= g.height + 2 && k < 400; k++) {
                lats.push_back(g.north - k * lv.pixel_size);
                lats.push_back(g.north - (k + 0.5) * lv.pixel_size);
            }
            for (int k = -2; k <= g.width + 2 && k < 800; k++) {
                lons.push_back(g.west + k * lv.pixel_size);
                lons.push_back(g.west + (k + 0.5) * lv.pixel_size);
            }
            std::uniform_real_distribution<double> ulat(-100, 100), ulon(-400, 400);
            for (int k = 0; k < 200; k++) {
                lats.push_back(ulat(rng));
                lons.push_back(ulon(rng));
            }
            for (double lat : lats)
                for (double lon : lons) {
                    long tx = -1, ty = -1;
                    int tile = r.locateTile(l, lat, lon, &tx, &ty);
                    long off = tile >= 0 ? r.locatePixel(l, &g, tx, ty, lat, lon, nullptr, nullptr) : -1;
                    long cx = -1, ry = -1;
                    int cpx = -1, rpy = -1;
                    // Column and row are located separately; they must succeed exactly when tile
                    // and pixel location both do.
                    bool both = r.locateColumn(l, lon, &cx, &cpx) == 0 && r.locateRow(l, lat, &ry, &rpy) == 0;
                    compared++;
                    if (tile < 0 || off < 0) {
                        ASSERT_FALSE(both) << f << " level " << l << " at " << lat << " " << lon;
                        continue;
                    }
                    found++;
                    ASSERT_TRUE(both) << f << " level " << l << " at " << lat << " " << lon;
                    // Tile index is tile row times tiles across plus tile column, and the offset
                    // is (pixel row * tile width + pixel column) * bytes per sample; e.g. pixel
                    // (2, 5) in a 64-wide elevation tile gives (2*64 + 5) * 2 = 266.
                    ASSERT_EQ(ry * g.ntiles_x + cx, tile) << lat << " " << lon;
                    ASSERT_EQ(((long)rpy * g.tile_w + cpx) * sb, off) << lat << " " << lon;
                }
        }
    }
    // Both thresholds make sure located and refused points are each tried in numbers.
    EXPECT_GT(found, 100000);
    EXPECT_GT(compared - found, 10000);
    // Vector files and levels out of range locate nothing.
    TileMapReader none;
    // A reader with no file open refuses both, with null output pointers.
    EXPECT_EQ(none.locateColumn(0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(none.locateRow(0, 0, nullptr, nullptr), -1);
}

TEST(TileMapReader, VectorTilesClaimingTheSameBytesStillOpen) {
    // An index whose second level points at the first level's tile claims
    // more bytes than the file holds; each level still decodes what it
    // points at.
    std::string dir = map_test_dir("overlap");
    std::vector<TileMapWriter::Segment> segs;
    // 200 segments of three points each, so the first level's tile is much larger than the
    // second's.
    for (int k = 0; k < 200; k++) segs.push_back({1, 0, {k * 1000, -k * 1000, k * 2000, 5000, 7, 8}});
    TileMapWriter w(TILEMAP_KIND_VECTOR);
    w.addVectorLevel(1.0, TILEMAP_FORMAT_NETPOINTS, segs);
    w.addVectorLevel(0.5, TILEMAP_FORMAT_NETPOINTS, {{2, 0, {1, 2, 3, 4}}});
    std::string path = dir + "/overlap.zqm";
    ASSERT_EQ(w.write(path.c_str()), 0);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    uint64_t index0, index1;
    // Bytes 56..63 of each 64-byte level record, read here as the offset of that level's tile
    // index.
    memcpy(&index0, &bytes[64 + 56], 8);
    memcpy(&index1, &bytes[64 + 64 + 56], 8);
    // Copies the first 16 bytes of level 0's index over level 1's, so both levels point at level
    // 0's tile.
    bytes.replace(index1, 16, bytes.substr(index0, 16));
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), (std::streamsize)bytes.size());
    TileMapReader r;
    ASSERT_EQ(r.openSource(path.c_str(), 0), 0) << log_queue_text(0);
    for (int l = 0; l < 2; l++) {
        ASSERT_EQ(r.levels[l].grid.vtiles[0].nsegs, 200) << l;
        const TileMapSegment &sg = r.levels[l].grid.vtiles[0].segs[199];
        ASSERT_EQ(sg.npts, 3);
        // Segment 199's second value is -199 * 1000 = -199000 and its sixth is 8, in network byte
        // order.
        EXPECT_EQ((int32_t)bytes_net_to_host_u32((uint32_t)sg.points[1]), -199000);
        EXPECT_EQ((int32_t)bytes_net_to_host_u32((uint32_t)sg.points[5]), 8);
    }
}

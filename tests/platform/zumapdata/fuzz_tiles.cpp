// Fuzzing the map data file reader with mutants of small files of every
// kind: each is refused with a message, or opens into levels whose tiles,
// pixels and segments can all be read without leaving the data the reader
// holds; never a crash, a hang or an integer overflow while locating.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../fuzz_support.h"
#include "basekit.h"
#include "mapfixture.h"
#include "zumapdata.h"

namespace {

std::string bytes_of(const TileMapWriter &w, const std::string &path) {
    if (w.write(path.c_str()) != 0) return "";
    std::string s = fuzz::read_whole(path);
    unlink(path.c_str());
    return s;
}

// Small files, so that mutations often land in the header and level table.
std::vector<std::string> seed_files(const std::string &dir) {
    std::vector<std::string> seeds;
    TileMapWriter elev(TILEMAP_KIND_ELEVATION);
    std::vector<int16_t> z(8 * 4);
    for (size_t i = 0; i < z.size(); i++) z[i] = (int16_t)(i * 300 - 4000);
    elev.addGridLevel(45.0, 4, 8, 4, -180, 90, z.data());
    elev.addGridLevel(22.5, 8, 16, 8, -180, 90, std::vector<int16_t>(16 * 8, 7).data());
    seeds.push_back(bytes_of(elev, dir + "/elev.zqm"));
    TileMapWriter rgb(TILEMAP_KIND_RGB);
    std::vector<unsigned char> px(4 * 2 * 3);
    for (size_t i = 0; i < px.size(); i++) px[i] = (unsigned char)(i * 10);
    rgb.addGridLevel(90.0, 3, 4, 2, -180, 90, px.data());
    seeds.push_back(bytes_of(rgb, dir + "/rgb.zqm"));
    for (int format : {0, TILEMAP_FORMAT_NETPOINTS}) {
        TileMapWriter vec(TILEMAP_KIND_VECTOR);
        TileMapWriter::Segment a{1, 1, {170000000, -10000000, -170000000, -10000000, -170000000, 10000000,
                                        170000000, -10000000}};
        TileMapWriter::Segment b{2, 0, {1, 2, 3, 4}};
        vec.addVectorLevel(1.0, format, {a});
        vec.addVectorLevel(0.1, format, {a, b});
        seeds.push_back(bytes_of(vec, dir + "/vec.zqm"));
    }
    return seeds;
}

std::string le64(double d) {
    std::string s(8, '\0');
    memcpy(&s[0], &d, 8);
    return s;
}

std::string le32(int32_t v) {
    std::string s(4, '\0');
    memcpy(&s[0], &v, 4);
    return s;
}

// Reads everything an opened file offers, as the renderer would; returns
// false (after a failure report) when the reader hands out something
// outside what it holds.
bool exercise(TileMapReader &r) {
    for (int l = 0; l < r.num_levels; l++) {
        const TileMapLevel &lv = r.levels[l];
        if (r.kind == TILEMAP_KIND_VECTOR) {
            long sum = 0;
            for (int t = 0; t < lv.ntiles; t++) {
                const TileMapVectorTile &vt = lv.grid.vtiles[t];
                for (int64_t i = 0; i < vt.nsegs; i++)
                    for (int64_t k = 0; k < 2 * vt.segs[i].npts; k++) sum += vt.segs[i].points[k];
            }
            (void)sum;
            continue;
        }
        const double lats[] = {90, 89.9, 45, 0.01, 0, -33.3, -89.99, -90, 91, -1e300, 1e300, NAN};
        const double lons[] = {-180, -179.9, -0.5, 0, 77.7, 179.99, 180, 540.5, -1e300, 1e300, INFINITY};
        for (double lat : lats)
            for (double lon : lons) {
                long tx = -1, ty = -1;
                int tile = r.locateTile(l, lat, lon, &tx, &ty);
                if (tile < 0) continue;
                if (tile >= lv.ntiles) {
                    ADD_FAILURE() << "tile " << tile << " of " << lv.ntiles << " at " << lat << " " << lon;
                    return false;
                }
                const void *samples = nullptr;
                if (r.loadTileGrid(l, tile, &samples) != 0) continue;
                int px = -1, py = -1;
                long off = r.locatePixel(l, &lv.grid, tx, ty, lat, lon, &px, &py);
                if (off < 0) continue;
                long bytes = (long)lv.grid.tile_w * lv.grid.tile_h * (lv.grid.sample_kind == 1 ? 2 : 3);
                if (off + (lv.grid.sample_kind == 1 ? 2 : 3) > bytes) {
                    ADD_FAILURE() << "offset " << off << " past a tile of " << bytes << " bytes";
                    return false;
                }
                volatile unsigned char c = ((const unsigned char *)samples)[off];
                (void)c;
            }
    }
    r.trimCache(0, 0);
    return true;
}

} // namespace

TEST(TileMapFuzz, MutatedFilesOpenWholeOrAreRefused) {
    std::string dir = map_test_dir("fuzz");
    std::vector<std::string> seeds = seed_files(dir);
    for (const std::string &s : seeds) ASSERT_FALSE(s.empty());
    fuzz::Mutator m(seeds,
                    {le64(5e-324), le64(8.9e104), le64(-1e308), le64(NAN), le64(INFINITY), le64(1e-9), le64(360.0),
                     le64(-180.0), le32(-1), le32(0), le32(1), le32(INT32_MAX), le32(INT32_MIN), le32(4),
                     std::string(8, '\xff'), std::string(8, '\0'), "ZQMAPDAT"},
                    1 << 14);
    // Half of the mutants also get one field of the level table (at the
    // fixed offsets that byte insertions would shift away) overwritten
    // with an extreme value.
    std::mt19937_64 rng(getenv("QV_FUZZ_SEED") ? strtoull(getenv("QV_FUZZ_SEED"), nullptr, 10) : 20261213u);
    const std::string doubles[] = {le64(5e-324), le64(8.9e104), le64(-8.9e104), le64(1e-300), le64(1e300),
                                   le64(-1.0), le64(NAN), le64(400.0)};
    const std::string ints[] = {le32(-1), le32(0), le32(INT32_MAX), le32(INT32_MIN), le32(65536)};
    std::string path = dir + "/mutant.zqm";
    long opened = 0;
    long tried = fuzz::run(m, [&](const std::string &mutant) {
        std::string bytes = mutant;
        if (rng() % 2) {
            // Pixel size, west and north (doubles), then the eight ints from
            // the format to the height, within one level record.
            static const size_t fields[] = {0, 40, 48, 8, 12, 16, 20, 24, 28, 32, 36};
            size_t field = rng() % 11, at = 64 + 64 * (rng() % 2) + fields[field];
            const std::string &v = field < 3 ? doubles[rng() % 8] : ints[rng() % 5];
            if (at + v.size() <= bytes.size()) bytes.replace(at, v.size(), v);
        }
        {
            FILE *fp = fopen(path.c_str(), "wb");
            if (!fp || fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) {
                if (fp) fclose(fp);
                ADD_FAILURE() << "cannot write " << path;
                return false;
            }
            fclose(fp);
        }
        log_clear_queue(0);
        int kind = 0;
        char *probed = TileMapReader::probeFile(path.c_str(), &kind, nullptr);
        TileMapReader r;
        int rc = r.openSource(path.c_str(), 0);
        char *msg = log_queue_text(0);
        bool said = msg && *msg;
        free(msg);
        bool ok = true;
        if (rc != 0 && (!said || r.num_levels != 0)) {
            ADD_FAILURE() << "refused without a message or with levels left: " << fuzz::shown(bytes);
            ok = false;
        }
        if (rc == 0) {
            opened++;
            if (!probed) {
                ADD_FAILURE() << "opened but refused by the probe: " << fuzz::shown(bytes);
                ok = false;
            }
            ok = ok && exercise(r);
        }
        free(probed);
        log_clear_queue(0);
        return ok;
    });
    unlink(path.c_str());
    rmdir(dir.c_str());
    printf("%ld files tried, %ld opened\n", tried, opened);
}

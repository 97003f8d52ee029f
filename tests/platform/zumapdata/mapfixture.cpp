/*
 * Writes the files the reader tests share: a temporary folder for each process, and a two-level
 * elevation file in which each sample is fixture_elevation of its level, row and column, so tests
 * can check any value they read back.
 */
#include "mapfixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

std::string map_test_dir(const char *name) {
    const char *tmp = getenv("TMPDIR");
    // The process id keeps concurrent test runs apart; a failing mkdir (a folder already there) is
    // ignored and the path is still returned.
    std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/zumapdata_" + name + "_" +
                    std::to_string((long)getpid());
    mkdir(d.c_str(), 0700);
    return d;
}

int16_t fixture_elevation(int level, int row, int col) {
    // Level 1, row 89, column 180: 3293 + 1980 + 1000 = 6273, minus 10000 gives -3727;
    // non-negative arguments keep results within -10000..9999.
    return (int16_t)((row * 37 + col * 11 + level * 1000) % 20000 - 10000);
}

std::string write_elevation_fixture(const std::string &dir) {
    TileMapWriter w(TILEMAP_KIND_ELEVATION);
    const int widths[2] = {180, 360};
    const int tiles[2] = {32, 64};
    for (int l = 0; l < 2; l++) {
        int wd = widths[l], ht = wd / 2;
        std::vector<int16_t> r((size_t)wd * ht);
        for (int i = 0; i < ht; i++)
            for (int j = 0; j < wd; j++) r[(size_t)i * wd + j] = fixture_elevation(l, i, j);
        // Level 0 has 2-degree pixels in tiles of 32, level 1 has 1-degree pixels in tiles of 64,
        // both anchored at 180 W, 90 N.
        w.addGridLevel(360.0 / wd, tiles[l], wd, ht, -180.0, 90.0, r.data());
    }
    std::string path = dir + "/elev.zqm";
    // An empty path means the write failed.
    if (w.write(path.c_str()) != 0) return "";
    return path;
}

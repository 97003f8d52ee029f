// Small map data files written with TileMapWriter for the reader tests.
#ifndef TESTS_ZUMAPDATA_MAPFIXTURE_H
#define TESTS_ZUMAPDATA_MAPFIXTURE_H

#include <string>

#include "zumapdata.h"

// A fresh folder under the test's temporary directory.
std::string map_test_dir(const char *name);

// Elevation of the fixture grid at (row, column) of a level of the given
// width: a pattern that differs from pixel to pixel and from level to level.
int16_t fixture_elevation(int level, int row, int col);

// Two-level elevation file: 2 degrees (180 x 90, tiles of 32) and 1 degree
// (360 x 180, tiles of 64).
std::string write_elevation_fixture(const std::string &dir);

#endif

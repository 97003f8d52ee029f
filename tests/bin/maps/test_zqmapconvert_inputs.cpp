// The converter on small hand-made inputs: shoreline and relief files whose
// counts, indexes or coordinates do not fit together are refused with exit
// status 1 and a message naming the file and the variable (never a crash
// or map files made from whatever lies past an array), and the image takes
// land, lakes and sea from the shoreline rings, not from the elevations.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zumapdata.h"

namespace {

struct NcVar {
    std::string name;
    nc_type type;
    std::vector<std::string> dims;
    std::vector<double> values;
};

struct NcSpec {
    std::vector<std::pair<std::string, size_t>> dims;
    std::vector<NcVar> vars;
    NcVar &var(const std::string &name) {
        for (NcVar &v : vars)
            if (v.name == name) return v;
        ADD_FAILURE() << "no variable " << name;
        return vars[0];
    }
    // Gives a variable a dimension of its own, of n values.
    void shorten(const std::string &name, size_t n) {
        dims.emplace_back(name + "_short", n);
        NcVar &v = var(name);
        v.dims = {name + "_short"};
        v.values.resize(n);
    }
};

bool write_nc(const std::string &path, const NcSpec &spec) {
    int id;
    if (nc_create(path.c_str(), NC_CLOBBER, &id) != NC_NOERR) return false;
    std::vector<int> dimids;
    bool ok = true;
    for (auto &d : spec.dims) {
        int did = -1;
        ok = ok && nc_def_dim(id, d.first.c_str(), d.second, &did) == NC_NOERR;
        dimids.push_back(did);
    }
    std::vector<int> varids;
    for (const NcVar &v : spec.vars) {
        std::vector<int> ds;
        for (const std::string &dn : v.dims)
            for (size_t k = 0; k < spec.dims.size(); k++)
                if (spec.dims[k].first == dn) ds.push_back(dimids[k]);
        int vid = -1;
        ok = ok && nc_def_var(id, v.name.c_str(), v.type, (int)ds.size(), ds.data(), &vid) == NC_NOERR;
        varids.push_back(vid);
    }
    ok = ok && nc_enddef(id) == NC_NOERR;
    // A dimension of length 0 is the record dimension: its variables are
    // written record by record, as many as they have values.
    for (size_t k = 0; ok && k < spec.vars.size(); k++) {
        const NcVar &v = spec.vars[k];
        if (v.values.empty()) continue;
        size_t start[NC_MAX_VAR_DIMS] = {0}, count[NC_MAX_VAR_DIMS];
        for (size_t d = 0; d < v.dims.size(); d++)
            for (auto &dim : spec.dims)
                if (dim.first == v.dims[d]) count[d] = dim.second ? dim.second : v.values.size();
        ok = nc_put_vara_double(id, varids[k], start, count, v.values.data()) == NC_NOERR;
    }
    return nc_close(id) == NC_NOERR && ok;
}

// Relative bin coordinate of a position in degrees within a 90-degree bin.
double rel(double deg) { return std::lround(deg / 90.0 * 65535.0); }

// A binned file of eight 90-degree bins; bin 0 (0 to 90 E, 0 to 90 N)
// holds a square island from 10 to 40 degrees and a square lake in it
// from 20 to 30 degrees.
NcSpec binned(bool shoreline) {
    NcSpec s;
    s.dims = {{"scalar", 1}, {"bins", 8}, {"segments", 2}, {"points", 8}};
    std::vector<double> lon, lat;
    for (double lo : {10.0, 20.0})
        for (auto c : {std::make_pair(0, 0), {1, 0}, {1, 1}, {0, 1}}) {
            double hi = lo == 10.0 ? 40.0 : 30.0;
            lon.push_back(rel(c.first ? hi : lo));
            lat.push_back(rel(c.second ? hi : lo));
        }
    s.vars = {
        {"Bin_size_in_minutes", NC_INT, {"scalar"}, {5400}},
        {"N_bins_in_360_longitude_range", NC_INT, {"scalar"}, {4}},
        {"Id_of_first_segment_in_a_bin", NC_INT, {"bins"}, {0, 2, 2, 2, 2, 2, 2, 2}},
        {"N_segments_in_a_bin", NC_SHORT, {"bins"}, {2, 0, 0, 0, 0, 0, 0, 0}},
        {"Id_of_first_point_in_a_segment", NC_INT, {"segments"}, {0, 4}},
        {"Relative_longitude_from_SW_corner_of_bin", NC_SHORT, {"points"}, lon},
        {"Relative_latitude_from_SW_corner_of_bin", NC_SHORT, {"points"}, lat},
    };
    if (shoreline) {
        s.vars.push_back({"Embedded_npts_levels_exit_entry_for_a_segment", NC_INT, {"segments"},
                          {4 << 9 | 1 << 6, 4 << 9 | 2 << 6}});
        s.vars.push_back({"Id_of_GSHHS_ID", NC_INT, {"segments"}, {0, 1}});
    } else {
        s.vars.push_back({"N_points_for_a_segment", NC_SHORT, {"segments"}, {4, 4}});
        s.vars.push_back({"Hierarchial_level_of_a_segment", NC_SHORT, {"segments"}, {1, 2}});
    }
    return s;
}

// A 1-degree relief grid of four columns and three rows, 100 m below the
// sea everywhere.
NcSpec relief() {
    NcSpec s;
    s.dims = {{"ETOPO60X", 4}, {"ETOPO60Y", 3}};
    s.vars = {
        {"ETOPO60X", NC_DOUBLE, {"ETOPO60X"}, {0, 90, 180, 270}},
        {"ETOPO60Y", NC_DOUBLE, {"ETOPO60Y"}, {-60, 0, 60}},
        {"ROSE", NC_FLOAT, {"ETOPO60Y", "ETOPO60X"}, std::vector<double>(12, -100)},
    };
    return s;
}

struct Inputs {
    NcSpec shore = binned(true), border = binned(false), river = binned(false), grid = relief();
};

struct Outcome {
    int status; // exit status, or 128 + signal
    std::string output;
};

std::string test_dir(const std::string &name) {
    const char *tmp = getenv("TMPDIR");
    std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/zqmapconvert_" + name + "_" +
                    std::to_string((long)getpid());
    mkdir(d.c_str(), 0700);
    return d;
}

// Writes the inputs under dir and runs the converter, the coarse run or
// the full one; prepare, when given, then changes the written files, and
// limit_kb, when not 0, limits the converter's address space.
Outcome convert(const std::string &dir, const Inputs &in, bool full,
                const std::function<void(const std::string &shore)> &prepare = nullptr, long limit_kb = 0) {
    std::string shore = dir + "/shore", grids = dir + "/relief", out = dir + "/out";
    mkdir(shore.c_str(), 0700);
    mkdir(grids.c_str(), 0700);
    EXPECT_TRUE(write_nc(shore + "/binned_GSHHS_c.nc", in.shore));
    EXPECT_TRUE(write_nc(shore + "/binned_border_c.nc", in.border));
    EXPECT_TRUE(write_nc(shore + "/binned_river_c.nc", in.river));
    EXPECT_TRUE(write_nc(grids + "/etopo60.cdf", in.grid));
    if (prepare) prepare(shore);
    std::string cmd = (limit_kb ? "ulimit -v " + std::to_string(limit_kb) + "; " : std::string()) + "'" + QV_ZQMAPCONVERT + "'" + (full ? "" : " --only coarse") + " '" + shore +
                      "' '" + grids + "' '" + out + "' 2>&1";
    Outcome r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return r;
}

} // namespace

TEST(MapConverterInputs, BadCountsIndexesAndCoordinatesAreRefused) {
    const char *GS = "binned_GSHHS_c.nc";
    struct Case {
        const char *what;
        bool full;
        std::function<void(Inputs &)> spoil;
        const char *file;
        const char *var;
    } cases[] = {
        {"longitudes decrease", false, [](Inputs &i) { i.grid.var("ETOPO60X").values = {270, 180, 90, 0}; },
         "etopo60.cdf", "ETOPO60X"},
        {"longitudes constant", false, [](Inputs &i) { i.grid.var("ETOPO60X").values = {5, 5, 5, 5}; },
         "etopo60.cdf", "ETOPO60X"},
        {"a longitude not a number", false, [](Inputs &i) { i.grid.var("ETOPO60X").values[1] = NAN; },
         "etopo60.cdf", "ETOPO60X"},
        {"longitudes shorter than their dimension", false, [](Inputs &i) { i.grid.shorten("ETOPO60X", 2); },
         "etopo60.cdf", "ETOPO60X"},
        {"latitudes shorter than their dimension", false, [](Inputs &i) { i.grid.shorten("ETOPO60Y", 1); },
         "etopo60.cdf", "ETOPO60Y"},
        {"latitudes constant", false, [](Inputs &i) { i.grid.var("ETOPO60Y").values = {0, 0, 0}; },
         "etopo60.cdf", "ETOPO60Y"},
        {"no bins in 360 degrees", false, [](Inputs &i) { i.shore.var("N_bins_in_360_longitude_range").values = {0}; },
         GS, "N_bins_in_360_longitude_range"},
        {"bins of no size", false, [](Inputs &i) { i.shore.var("Bin_size_in_minutes").values = {0}; }, GS,
         "Bin_size_in_minutes"},
        {"segment counts shorter than the bins", false, [](Inputs &i) { i.shore.shorten("N_segments_in_a_bin", 1); },
         GS, "N_segments_in_a_bin"},
        {"first segment past the segments", false,
         [](Inputs &i) { i.shore.var("Id_of_first_segment_in_a_bin").values[0] = 1; }, GS,
         "Id_of_first_segment_in_a_bin"},
        {"segment words shorter than the segments", false,
         [](Inputs &i) { i.shore.shorten("Embedded_npts_levels_exit_entry_for_a_segment", 1); }, GS,
         "Embedded_npts_levels_exit_entry_for_a_segment"},
        {"segment ids shorter than the segments", false, [](Inputs &i) { i.shore.shorten("Id_of_GSHHS_ID", 1); },
         GS, "Id_of_GSHHS_ID"},
        {"a segment's points past the points", false,
         [](Inputs &i) { i.shore.var("Embedded_npts_levels_exit_entry_for_a_segment").values[1] = 400 << 9; }, GS,
         "Id_of_first_point_in_a_segment"},
        {"latitudes shorter than the longitudes", false,
         [](Inputs &i) { i.shore.shorten("Relative_latitude_from_SW_corner_of_bin", 3); }, GS,
         "Relative_latitude_from_SW_corner_of_bin"},
        {"border point counts shorter than the segments", true,
         [](Inputs &i) { i.border.shorten("N_points_for_a_segment", 1); }, "binned_border_c.nc",
         "N_points_for_a_segment"},
        {"river levels shorter than the segments", true,
         [](Inputs &i) { i.river.shorten("Hierarchial_level_of_a_segment", 1); }, "binned_river_c.nc",
         "Hierarchial_level_of_a_segment"},
    };
    std::string dir = test_dir("bad");
    for (const Case &c : cases) {
        Inputs in;
        c.spoil(in);
        Outcome r = convert(dir, in, c.full);
        EXPECT_EQ(r.status, 1) << c.what << ":\n" << r.output;
        std::string file = std::string(c.file[0] == 'e' ? "/relief/" : "/shore/") + c.file;
        EXPECT_NE(r.output.find(dir + file), std::string::npos) << c.what << ":\n" << r.output;
        EXPECT_NE(r.output.find(c.var), std::string::npos) << c.what << ":\n" << r.output;
        // The closing message names the file it could not read.
        if (c.file[0] == 'b') {
            EXPECT_NE(r.output.find("cannot read the binned file " + dir + file + "\n"), std::string::npos)
                << c.what << ":\n" << r.output;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(MapConverterInputs, CountsBeyondTheFileSizeAreRefused) {
    // A small shoreline file whose points are records, and whose header
    // then claims 2^31 - 1 of them: refused for the variable that claims
    // them, before room is reserved, so a limit of 3 GB of memory is never
    // reached (sanitizers reserve address space of their own: no limit
    // there).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const long limit_kb = 0;
#else
    const long limit_kb = 3L << 20;
#endif
    std::string dir = test_dir("huge");
    Inputs in;
    for (auto &d : in.shore.dims)
        if (d.first == "points") d.second = 0;
    auto claim = [](const std::string &shore) {
        std::string file = shore + "/binned_GSHHS_c.nc";
        FILE *fp = fopen(file.c_str(), "r+b");
        ASSERT_NE(fp, nullptr);
        unsigned char head[8];
        ASSERT_EQ(fread(head, 1, 8, fp), 8u);
        ASSERT_EQ(memcmp(head, "CDF\x01", 4), 0);
        ASSERT_EQ(head[7], 8); // the eight points written
        const unsigned char records[4] = {0x7f, 0xff, 0xff, 0xff};
        fseek(fp, 4, SEEK_SET);
        fwrite(records, 1, 4, fp);
        fclose(fp);
    };
    Outcome r = convert(dir, in, false, claim, limit_kb);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(dir + "/shore/binned_GSHHS_c.nc: Relative_longitude_from_SW_corner_of_bin claims more "
                                  "values than the file holds"),
              std::string::npos)
        << r.output;
    // The same file with its true count converts.
    r = convert(dir, in, false, nullptr, limit_kb);
    EXPECT_EQ(r.status, 0) << r.output;
    std::filesystem::remove_all(dir);
}

TEST(MapConverterInputs, ImageTakesLandLakesAndSeaFromTheShorelines) {
    // All the relief lies below the sea: only the shoreline rings can make
    // the island land and its lake water.
    std::string dir = test_dir("image");
    Outcome r = convert(dir, Inputs(), false);
    ASSERT_EQ(r.status, 0) << r.output;
    TileMapReader img;
    ASSERT_EQ(img.openSource((dir + "/out/image.coarse.grid.zmd").c_str(), 0), 0);
    struct Point {
        double lat, lon;
        bool water;
    } points[] = {{15.5, 15.5, false}, {35.5, 35.5, false}, {25.5, 15.5, false}, {25.5, 25.5, true}, {21.5, 28.5, true},
                  {50.5, 50.5, true}, {5.5, 25.5, true}, {-30.5, -100.5, true}};
    for (const Point &p : points) {
        long tx, ty;
        int tile = img.locateTile(0, p.lat, p.lon, &tx, &ty);
        ASSERT_GE(tile, 0);
        const void *s;
        ASSERT_EQ(img.loadTileGrid(0, tile, &s), 0);
        long off = img.locatePixel(0, &img.levels[0].grid, tx, ty, p.lat, p.lon, nullptr, nullptr);
        ASSERT_GE(off, 0);
        const unsigned char *c = (const unsigned char *)s + off;
        bool water = c[2] > c[0] && c[2] > c[1];
        EXPECT_EQ(water, p.water) << p.lat << " " << p.lon << ": " << (int)c[0] << "," << (int)c[1] << ","
                                  << (int)c[2];
    }
    std::filesystem::remove_all(dir);
}

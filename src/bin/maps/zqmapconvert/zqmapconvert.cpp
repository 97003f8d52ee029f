/* zqmapconvert: makes the map data files of the default maps from public
 * geographic data that Debian ships.
 *
 *   zqmapconvert [--only coarse] SHORELINE_DIR RELIEF_DIR OUT_DIR
 *
 * SHORELINE_DIR holds the binned shoreline, border and river files at
 * crude, low and intermediate resolution; RELIEF_DIR the relief grids at
 * 60, 20 and 5 minutes. Written under OUT_DIR:
 *
 *   coasts.vector.zmd     shoreline rings, land and lakes, four levels
 *   political.vector.zmd  borders: 1 national, 2 internal, 3 maritime
 *   rivers.vector.zmd     rivers in levels 1 (major) to 10 (canals)
 *   zmd/srtm30.dem.world.v01.grid.zmd        elevations, 1 deg .. 5 min
 *   zmd/bluemarble.world.200407.v01.grid.zmd RGB relief with hill shading
 *
 * The binned files cut every shoreline polygon into pieces at the edges of
 * their bins; the pieces of one polygon are joined again end to start into
 * a whole ring. The ring that circles the south pole is closed over the
 * pole. The image takes sea, lakes and land from the shoreline rings.
 * "--only coarse" writes just the 1-degree grid levels (tests). */
#include <netcdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "basekit.h"
#include "maprings.h"
#include "zumapdata.h"

namespace {

/* Deflate packs at most about 1032 bytes into one: a compressed variable
 * claims at most that many bytes of values per byte of the file. */
const uint64_t kMaxDeflateRatio = 1032;

struct Nc {
    int id = -1;
    std::string path;
    /* Bytes of the file the variables read so far have not accounted for.
     * A file that claims more values than it can hold is refused before
     * room is reserved for them. */
    uint64_t unclaimed = 0;
    bool open(const std::string &p) {
        path = p;
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || nc_open(p.c_str(), NC_NOWRITE, &id) != NC_NOERR) {
            fprintf(stderr, "zqmapconvert: cannot open %s\n", p.c_str());
            return false;
        }
        unclaimed = (uint64_t)st.st_size;
        return true;
    }
    /* Whether n values of variable v fit in what the file has left; they
     * are counted as read when they do. */
    bool fits(int v, const char *name, size_t n) {
        nc_type type;
        size_t size;
        if (nc_inq_vartype(id, v, &type) != NC_NOERR || nc_inq_type(id, type, NULL, &size) != NC_NOERR)
            return bad(name, "has a type of unknown size");
        int shuffle = 0, deflate = 0, level = 0;
        if (nc_inq_var_deflate(id, v, &shuffle, &deflate, &level) != NC_NOERR) deflate = 0;
        /* n is at most 2^31 and a type's size fits in 32 bits: the
         * product fits in 64. */
        uint64_t bytes = (uint64_t)n * size;
        uint64_t stored = deflate ? (bytes + kMaxDeflateRatio - 1) / kMaxDeflateRatio : bytes;
        if (stored > unclaimed) return bad(name, "claims more values than the file holds");
        unclaimed -= stored;
        return true;
    }
    ~Nc() {
        if (id >= 0) nc_close(id);
    }
    /* Reads a whole variable of at most 4 dimensions and 2^31 values. */
    template <class T> bool get(const char *name, std::vector<T> *out) {
        int v, nd, dims[NC_MAX_VAR_DIMS];
        if (nc_inq_varid(id, name, &v) != NC_NOERR || nc_inq_varndims(id, v, &nd) != NC_NOERR || nd > 4 ||
            nc_inq_vardimid(id, v, dims) != NC_NOERR) {
            fprintf(stderr, "zqmapconvert: %s lacks %s\n", path.c_str(), name);
            return false;
        }
        size_t n = 1;
        for (int i = 0; i < nd; i++) {
            size_t len;
            if (nc_inq_dimlen(id, dims[i], &len) != NC_NOERR || (len && n > ((size_t)1 << 31) / len)) {
                fprintf(stderr, "zqmapconvert: %s: %s is too large\n", path.c_str(), name);
                return false;
            }
            n *= len;
        }
        if (!fits(v, name, n)) return false;
        out->resize(n);
        int rc;
        if (n == 0) rc = NC_NOERR;
        else if constexpr (std::is_same<T, int>::value) rc = nc_get_var_int(id, v, out->data());
        else if constexpr (std::is_same<T, short>::value) rc = nc_get_var_short(id, v, out->data());
        else if constexpr (std::is_same<T, float>::value) rc = nc_get_var_float(id, v, out->data());
        else if constexpr (std::is_same<T, double>::value) rc = nc_get_var_double(id, v, out->data());
        else rc = nc_get_var_schar(id, v, (signed char *)out->data());
        if (rc != NC_NOERR) {
            fprintf(stderr, "zqmapconvert: cannot read %s of %s\n", name, path.c_str());
            return false;
        }
        return true;
    }
    /* A message about one variable of the file; returns false. */
    bool bad(const char *name, const char *what) const {
        fprintf(stderr, "zqmapconvert: %s: %s %s\n", path.c_str(), name, what);
        return false;
    }
};

/* Reads the pieces of a binned file: absolute micro-degrees, longitudes in
 * 0 .. 360 degrees as the bins lie. Every count and index of the file is
 * checked against the arrays it points into before it is used; a file
 * that does not fit together is refused with the variable at fault. */
bool read_bins(const std::string &path, bool shoreline, std::vector<Piece> *out) {
    Nc nc;
    if (!nc.open(path)) return false;
    std::vector<int> binsize, nx, first_seg, first_pt, word, ids;
    std::vector<short> nseg, rlon, rlat, npts, levels;
    if (!nc.get("Bin_size_in_minutes", &binsize) || !nc.get("N_bins_in_360_longitude_range", &nx) ||
        !nc.get("Id_of_first_segment_in_a_bin", &first_seg) || !nc.get("N_segments_in_a_bin", &nseg) ||
        !nc.get("Id_of_first_point_in_a_segment", &first_pt) ||
        !nc.get("Relative_longitude_from_SW_corner_of_bin", &rlon) ||
        !nc.get("Relative_latitude_from_SW_corner_of_bin", &rlat))
        return false;
    if (shoreline) {
        if (!nc.get("Embedded_npts_levels_exit_entry_for_a_segment", &word) || !nc.get("Id_of_GSHHS_ID", &ids))
            return false;
    } else if (!nc.get("N_points_for_a_segment", &npts) || !nc.get("Hierarchial_level_of_a_segment", &levels)) {
        return false;
    }
    if (binsize.empty() || binsize[0] <= 0 || binsize[0] > 21600 || 21600 % binsize[0] != 0)
        return nc.bad("Bin_size_in_minutes", "is not a whole part of 360 degrees");
    if (nx.empty() || (long)nx[0] * binsize[0] != 21600)
        return nc.bad("N_bins_in_360_longitude_range", "does not fill 360 degrees with its bins");
    size_t nbins = first_seg.size();
    if (nbins > (size_t)nx[0] * (size_t)((10800 + binsize[0] - 1) / binsize[0]))
        return nc.bad("Id_of_first_segment_in_a_bin", "holds more bins than the globe");
    if (nseg.size() != nbins) return nc.bad("N_segments_in_a_bin", "does not have one value per bin");
    size_t nsegs = first_pt.size();
    const char *seg_arrays[2][2] = {{"N_points_for_a_segment", "Hierarchial_level_of_a_segment"},
                                    {"Embedded_npts_levels_exit_entry_for_a_segment", "Id_of_GSHHS_ID"}};
    size_t seg_sizes[2] = {shoreline ? word.size() : npts.size(), shoreline ? ids.size() : levels.size()};
    for (int k = 0; k < 2; k++)
        if (seg_sizes[k] != nsegs) return nc.bad(seg_arrays[shoreline][k], "does not have one value per segment");
    if (rlat.size() != rlon.size())
        return nc.bad("Relative_latitude_from_SW_corner_of_bin", "does not match the longitudes");
    double bs = binsize[0] / 60.0;
    for (size_t b = 0; b < nbins; b++) {
        double lon0 = (double)(b % nx[0]) * bs, lat0 = 90.0 - (double)(b / nx[0] + 1) * bs;
        if (nseg[b] < 0) return nc.bad("N_segments_in_a_bin", "holds a negative count");
        if (first_seg[b] < 0 || (size_t)first_seg[b] + (size_t)nseg[b] > nsegs)
            return nc.bad("Id_of_first_segment_in_a_bin", "with the bin's segment count runs past the segments");
        for (int s = 0; s < nseg[b]; s++) {
            size_t sg = (size_t)first_seg[b] + s;
            Piece p;
            long n;
            if (shoreline) {
                n = word[sg] >> 9;
                p.level = (word[sg] >> 6) & 7;
                /* Antarctica comes twice: as land of level 1 (its ice
                 * front, marked by the flag) and as level 6 (the grounding
                 * line under the ice). Keep the ice front, the coast
                 * people expect to see. */
                if (p.level == 6) continue;
                p.id = ids[sg];
            } else {
                n = npts[sg];
                p.level = levels[sg];
                p.id = -1;
            }
            long f = first_pt[sg];
            if (n < 0)
                return nc.bad(shoreline ? "Embedded_npts_levels_exit_entry_for_a_segment" : "N_points_for_a_segment",
                              "holds a negative point count");
            if (f < 0 || (size_t)f + (size_t)n > rlon.size())
                return nc.bad("Id_of_first_point_in_a_segment", "with the segment's point count runs past the points");
            for (long k = 0; k < n; k++) {
                double lon = lon0 + (uint16_t)rlon[f + k] * bs / 65535.0;
                double lat = lat0 + (uint16_t)rlat[f + k] * bs / 65535.0;
                p.pts.push_back((int32_t)std::lround(lon * 1e6));
                p.pts.push_back((int32_t)std::lround(lat * 1e6));
            }
            if (!p.pts.empty()) out->push_back(std::move(p));
        }
    }
    return true;
}

/* Brings a continuous ring into -180 .. 180 degrees, point by point, as
 * the file keeps it; the drawing makes it continuous again. */
TileMapWriter::Segment to_segment(const Ring &r, int filled) {
    TileMapWriter::Segment s;
    s.level = r.level;
    s.filled = filled;
    s.points.reserve(r.pts.size() + 2);
    int64_t shift = 0;
    for (size_t k = 0; k + 1 < r.pts.size(); k += 2) {
        int64_t lon = (r.pts[k] + shift) % kTurn;
        if (lon > kTurn / 2) lon -= kTurn;
        if (lon < -kTurn / 2) lon += kTurn;
        s.points.push_back((int32_t)lon);
        s.points.push_back((int32_t)r.pts[k + 1]);
    }
    /* Closed rings repeat their first point at the end. */
    if (s.points.size() >= 4 && (s.points[0] != s.points[s.points.size() - 2] || s.points[1] != s.points.back())) {
        s.points.push_back(s.points[0]);
        s.points.push_back(s.points[1]);
    }
    return s;
}

/* Keeps a point when it lies at least step micro-degrees from the last
 * kept one; the last point is always kept. */
Pts thin(const Pts &p, int64_t step) {
    Pts out;
    for (size_t k = 0; k + 1 < p.size(); k += 2) {
        bool last = k + 2 >= p.size();
        if (!out.empty() && !last && std::llabs(lon_gap(out[out.size() - 2], p[k])) < step &&
            std::llabs(p[k + 1] - out.back()) < step)
            continue;
        out.push_back(p[k]);
        out.push_back(p[k + 1]);
    }
    return out;
}

std::vector<TileMapWriter::Segment> coast_level(const std::vector<Ring> &rings, int64_t thin_step) {
    std::vector<TileMapWriter::Segment> filled, outlines;
    for (const Ring &r : rings) {
        TileMapWriter::Segment s = to_segment(r, 1);
        if (thin_step > 0) s.points = thin(s.points, thin_step);
        if (s.points.size() < 8) continue;
        filled.push_back(s);
        if (!r.polar) {
            s.filled = 0;
            outlines.push_back(s);
        } else {
            /* The outline of a polar ring leaves out the walk over the pole. */
            TileMapWriter::Segment o = s;
            o.filled = 0;
            o.points.resize(o.points.size() - 6);
            outlines.push_back(o);
        }
    }
    /* Land before lakes before islands in lakes: each paints over the one
     * it lies in. Outlines come after all the fills. */
    std::stable_sort(filled.begin(), filled.end(),
                     [](const TileMapWriter::Segment &a, const TileMapWriter::Segment &b) { return a.level < b.level; });
    filled.insert(filled.end(), outlines.begin(), outlines.end());
    return filled;
}

std::vector<TileMapWriter::Segment> line_level(const std::vector<Piece> &pieces, bool rivers) {
    std::vector<TileMapWriter::Segment> out;
    for (const Piece &p : pieces) {
        TileMapWriter::Segment s;
        /* River classes run 0 (double-lined) to 10 (canals); the map knows
         * levels 1 to 10, so the double-lined rivers join the major ones. */
        s.level = rivers ? std::min(10, std::max(1, p.level)) : std::min(10, std::max(1, p.level));
        s.filled = 0;
        int64_t prev = 0;
        for (size_t k = 0; k + 1 < p.pts.size(); k += 2) {
            int64_t lon = p.pts[k];
            if (k > 0) lon = prev + lon_gap(prev, lon);
            prev = lon;
            int64_t w = lon % kTurn;
            if (w > kTurn / 2) w -= kTurn;
            if (w < -kTurn / 2) w += kTurn;
            s.points.push_back((int32_t)w);
            s.points.push_back(p.pts[k + 1]);
        }
        out.push_back(std::move(s));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TileMapWriter::Segment &a, const TileMapWriter::Segment &b) { return a.level < b.level; });
    return out;
}

/* Relief: elevations of a grid file resampled to whole pixels from 180 W,
 * 90 N, nearest source point. */
bool read_relief(const std::string &path, int width, std::vector<int16_t> *out) {
    Nc nc;
    if (!nc.open(path)) return false;
    int nvars = 0;
    nc_inq_nvars(nc.id, &nvars);
    int var = -1;
    for (int v = 0; v < nvars; v++) {
        int nd;
        if (nc_inq_varndims(nc.id, v, &nd) == NC_NOERR && nd == 2) var = v;
    }
    if (var < 0) {
        fprintf(stderr, "zqmapconvert: %s holds no grid\n", path.c_str());
        return false;
    }
    int dims[2];
    size_t ny, nx;
    char yname[NC_MAX_NAME + 1], xname[NC_MAX_NAME + 1], zname[NC_MAX_NAME + 1];
    if (nc_inq_vardimid(nc.id, var, dims) != NC_NOERR || nc_inq_varname(nc.id, var, zname) != NC_NOERR ||
        nc_inq_dimlen(nc.id, dims[0], &ny) != NC_NOERR || nc_inq_dimlen(nc.id, dims[1], &nx) != NC_NOERR ||
        nc_inq_dimname(nc.id, dims[0], yname) != NC_NOERR || nc_inq_dimname(nc.id, dims[1], xname) != NC_NOERR) {
        fprintf(stderr, "zqmapconvert: %s: cannot read the grid's description\n", path.c_str());
        return false;
    }
    if (nx < 2 || ny < 2 || nx > ((size_t)1 << 31) / ny) return nc.bad(zname, "has too few or too many values");
    std::vector<double> xs, ys;
    std::vector<float> z;
    if (!nc.get(xname, &xs) || !nc.get(yname, &ys)) return false;
    /* The grid is resampled from its first and last coordinates, so the
     * coordinates must be one value per grid point, finite, longitudes
     * strictly increasing and latitudes strictly monotonic. */
    if (xs.size() != nx) return nc.bad(xname, "does not have one value per grid column");
    if (ys.size() != ny) return nc.bad(yname, "does not have one value per grid row");
    for (size_t k = 0; k < nx; k++)
        if (!std::isfinite(xs[k]) || (k && !(xs[k] > xs[k - 1])))
            return nc.bad(xname, "is not strictly increasing");
    for (size_t k = 0; k < ny; k++)
        if (!std::isfinite(ys[k]) || (k && !((ys[k] - ys[k - 1]) * (ys[1] - ys[0]) > 0)))
            return nc.bad(yname, "is not strictly monotonic");
    if (!nc.fits(var, zname, nx * ny)) return false;
    z.resize(nx * ny);
    if (nc_get_var_float(nc.id, var, z.data()) != NC_NOERR) return nc.bad(zname, "cannot be read as numbers");
    double x0 = xs[0], dx = (xs[nx - 1] - xs[0]) / (double)(nx - 1);
    double y0 = ys[0], dy = (ys[ny - 1] - ys[0]) / (double)(ny - 1);
    if (!(dx > 0) || !std::isfinite(dx) || !(dy != 0) || !std::isfinite(dy))
        return nc.bad(dx > 0 && std::isfinite(dx) ? yname : xname, "spacing is out of range");
    /* A grid whose columns go round the globe wraps; a narrower one ends at
     * its last column. Indexes are bounded as doubles before they become
     * integers. */
    bool wraps = dx * (double)nx >= 360.0 - 1e-6;
    int height = width / 2;
    double ps = 360.0 / width;
    out->assign((size_t)width * height, 0);
    for (int i = 0; i < height; i++) {
        double lat = 90.0 - (i + 0.5) * ps;
        double qy = std::floor((lat - y0) / dy + 0.5);
        long yi = !(qy > 0) ? 0 : qy >= (double)(ny - 1) ? (long)ny - 1 : (long)qy;
        for (int j = 0; j < width; j++) {
            double lon = -180.0 + (j + 0.5) * ps;
            double t = std::fmod(lon - x0, 360.0);
            if (t < 0) t += 360.0;
            double qx = std::floor(t / dx + 0.5);
            long xi;
            if (qx < (double)nx) xi = (long)qx;
            else if (wraps) xi = (long)std::fmod(qx, (double)nx);
            else xi = t - dx * (double)(nx - 1) < 360.0 - t ? (long)nx - 1 : 0; /* the nearer end */
            float v = z[(size_t)yi * nx + xi];
            if (!(std::fabs(v) < 20000)) v = 0;
            (*out)[(size_t)i * width + j] = (int16_t)std::lround(v);
        }
    }
    return true;
}

/* The shoreline level of every pixel of a whole-world raster of the given
 * width (rows from 90 N, columns from 180 W, each pixel judged at its
 * centre): 0 outside every ring (sea), else the level of the innermost
 * ring around it. The rings nest (lakes in land, islands in lakes, ponds
 * in islands), so that is the highest level of the rings that hold the
 * pixel: odd levels are land, even levels water. Each ring is filled by
 * rows, its edges crossing the rows' centres, with the longitudes kept
 * continuous along the ring and brought round the globe only per pixel. */
std::vector<unsigned char> shoreline_levels(const std::vector<Ring> &rings, int width) {
    int height = width / 2;
    double ps = 360.0 / width;
    std::vector<unsigned char> lev((size_t)width * height, 0);
    std::vector<std::pair<int, double>> cross; /* row, column position */
    for (const Ring &r : rings) {
        if (r.level < 1 || r.pts.size() < 6) continue;
        cross.clear();
        size_t n = r.pts.size() / 2;
        for (size_t k = 0; k < n; k++) {
            size_t m = (k + 1) % n; /* the last point joins the first */
            double x1 = r.pts[2 * k] * 1e-6, y1 = r.pts[2 * k + 1] * 1e-6;
            double x2 = r.pts[2 * m] * 1e-6, y2 = r.pts[2 * m + 1] * 1e-6;
            if (y1 == y2) continue;
            /* Rows whose centre latitude lies in [min, max) of the edge. */
            double ylo = std::min(y1, y2), yhi = std::max(y1, y2);
            int i0 = std::max(0, (int)std::floor((90.0 - yhi) / ps - 0.5) + 1);
            int i1 = std::min(height - 1, (int)std::floor((90.0 - ylo) / ps - 0.5));
            for (int i = i0; i <= i1; i++) {
                double yc = 90.0 - (i + 0.5) * ps;
                if (yc < ylo || yc >= yhi) continue;
                double x = x1 + (yc - y1) * (x2 - x1) / (y2 - y1);
                cross.emplace_back(i, (x + 180.0) / ps - 0.5);
            }
        }
        std::sort(cross.begin(), cross.end());
        unsigned char level = (unsigned char)std::min(r.level, 255);
        for (size_t k = 0; k < cross.size();) {
            size_t e = k;
            while (e < cross.size() && cross[e].first == cross[k].first) e++;
            unsigned char *row = &lev[(size_t)cross[k].first * width];
            for (size_t q = k; q + 1 < e; q += 2) {
                long j0 = (long)std::ceil(cross[q].second), j1 = (long)std::ceil(cross[q + 1].second);
                if (j1 - j0 > width) j1 = j0 + width;
                for (long j = j0; j < j1; j++) {
                    long jw = j % width;
                    if (jw < 0) jw += width;
                    row[jw] = std::max(row[jw], level);
                }
            }
            k = e;
        }
    }
    return lev;
}

/* Our stand-in for a satellite picture: sea, lakes and land where the
 * shoreline rings put them (not by elevation, which misses lakes high above
 * the sea and land below it), land and sea coloured by elevation, darkened
 * and lightened by a light from the north-west. */
std::vector<unsigned char> shade_relief(const std::vector<int16_t> &z, const std::vector<unsigned char> &shore,
                                        int width) {
    int height = width / 2;
    std::vector<unsigned char> rgb((size_t)width * height * 3);
    double ps = 360.0 / width;
    for (int i = 0; i < height; i++) {
        double lat = 90.0 - (i + 0.5) * ps;
        double mx = 111000.0 * ps * std::max(0.05, std::cos(lat * M_PI / 180)), my = 111000.0 * ps;
        for (int j = 0; j < width; j++) {
            int e = z[(size_t)i * width + j];
            int level = shore[(size_t)i * width + j];
            int jw = (j + width - 1) % width, je = (j + 1) % width;
            int in = std::max(0, i - 1), is = std::min(height - 1, i + 1);
            double gx = (z[(size_t)i * width + je] - z[(size_t)i * width + jw]) / (2 * mx);
            double gy = (z[(size_t)in * width + j] - z[(size_t)is * width + j]) / (2 * my);
            double r, g, b;
            if (level == 0) {
                double t = std::min(1.0, std::max(0, -e) / 6000.0);
                r = 30 - 20 * t, g = 70 - 45 * t, b = 140 - 60 * t;
                gx *= 0.2, gy *= 0.2;
            } else if (level % 2 == 0) {
                r = 45, g = 90, b = 150; /* lakes: a level surface */
                gx = gy = 0;
            } else if (lat < -60 || (lat > 60 && e > 1500 && j > width * 0.3 && j < width * 0.5)) {
                r = g = b = 235; /* ice sheets */
            } else if (e < 500) {
                double t = std::max(0, e) / 500.0;
                r = 70 + 50 * t, g = 110 + 10 * t, b = 50 + 10 * t;
            } else if (e < 2000) {
                double t = (e - 500) / 1500.0;
                r = 120 + 60 * t, g = 120 + 20 * t, b = 60 + 30 * t;
            } else {
                double t = std::min(1.0, (e - 2000) / 3000.0);
                r = 180 + 60 * t, g = 140 + 90 * t, b = 90 + 140 * t;
            }
            /* Light from the north-west, 45 degrees up. */
            double nxv = -gx * 3, nyv = -gy * 3, nz = 1;
            double nl = std::sqrt(nxv * nxv + nyv * nyv + nz * nz);
            double lit = (-nxv * 0.5 + nyv * 0.5 + nz * 0.7071) / nl / 0.7071;
            lit = std::max(0.4, std::min(1.4, lit));
            unsigned char *p = &rgb[((size_t)i * width + j) * 3];
            p[0] = (unsigned char)std::max(0.0, std::min(255.0, r * lit));
            p[1] = (unsigned char)std::max(0.0, std::min(255.0, g * lit));
            p[2] = (unsigned char)std::max(0.0, std::min(255.0, b * lit));
        }
    }
    return rgb;
}

} // namespace

int convert(int argc, char **argv) {
    bool coarse = false;
    int a = 1;
    if (argc > 2 && strcmp(argv[1], "--only") == 0 && strcmp(argv[2], "coarse") == 0) {
        coarse = true;
        a = 3;
    }
    if (argc - a != 3) {
        fprintf(stderr, "usage: zqmapconvert [--only coarse] SHORELINE_DIR RELIEF_DIR OUT_DIR\n");
        return 2;
    }
    std::string shore = argv[a], relief = argv[a + 1], out = argv[a + 2];
    mkdir(out.c_str(), 0755);
    mkdir((out + "/zmd").c_str(), 0755);
    auto fail = [](const char *what) {
        char *m = log_queue_text(0);
        fprintf(stderr, "zqmapconvert: %s failed\n%s", what, m);
        free(m);
        return 1;
    };

    /* The binned files first, all of them, so that a bad one is found
     * before the long work: crude, low and intermediate shorelines (the
     * coarse run needs only the crude ones, for its image), borders and
     * rivers. Shoreline pieces are joined into rings once, for both the
     * image and the coasts. */
    std::map<char, std::vector<Ring>> shore_rings;
    std::map<char, std::vector<Piece>> border_cache, river_cache;
    for (char res : {'c', 'l', 'i'}) {
        if (coarse && res != 'c') break;
        std::string sfx = std::string("_") + res + ".nc";
        std::vector<Piece> pieces;
        struct {
            std::string path;
            bool shoreline;
            std::vector<Piece> *out;
        } files[] = {{shore + "/binned_GSHHS" + sfx, true, &pieces},
                     {shore + "/binned_border" + sfx, false, &border_cache[res]},
                     {shore + "/binned_river" + sfx, false, &river_cache[res]}};
        for (auto &f : files) {
            if (coarse && !f.shoreline) break;
            if (!read_bins(f.path, f.shoreline, f.out)) {
                fprintf(stderr, "zqmapconvert: cannot read the binned file %s\n", f.path.c_str());
                return 1;
            }
        }
        shore_rings[res] = join_rings(pieces);
    }

    /* Relief grids: 1 degree, 20 minutes, 5 minutes, each with the
     * shorelines of about its resolution. */
    struct {
        const char *file;
        int width;
        char res;
    } grids[] = {{"etopo60.cdf", 360, 'c'}, {"etopo20.cdf", 1080, 'l'}, {"etopo5.cdf", 4320, 'i'}};
    TileMapWriter dem(TILEMAP_KIND_ELEVATION), image(TILEMAP_KIND_RGB);
    for (auto &g : grids) {
        if (coarse && g.width != 360) break;
        std::vector<int16_t> z;
        if (!read_relief(relief + "/" + g.file, g.width, &z)) return 1;
        dem.addGridLevel(360.0 / g.width, 256, g.width, g.width / 2, -180, 90, z.data());
        std::vector<unsigned char> rgb = shade_relief(z, shoreline_levels(shore_rings[g.res], g.width), g.width);
        image.addGridLevel(360.0 / g.width, 256, g.width, g.width / 2, -180, 90, rgb.data());
    }
    if (coarse) {
        if (dem.write((out + "/relief.coarse.grid.zmd").c_str()) != 0 ||
            image.write((out + "/image.coarse.grid.zmd").c_str()) != 0)
            return fail("writing");
        return 0;
    }
    if (dem.write((out + "/zmd/srtm30.dem.world.v01.grid.zmd").c_str()) != 0 ||
        image.write((out + "/zmd/bluemarble.world.200407.v01.grid.zmd").c_str()) != 0)
        return fail("writing the grids");

    /* Vector levels, coarse to fine, with the nominal degrees per pixel at
     * which each is meant to be drawn. */
    struct {
        char res;
        double pixel;
        int64_t thin;
    } vl[] = {{'c', 0.25, 300000}, {'c', 0.1, 0}, {'l', 0.04, 0}, {'i', 0.015, 0}};
    TileMapWriter coasts(TILEMAP_KIND_VECTOR), political(TILEMAP_KIND_VECTOR), rivers(TILEMAP_KIND_VECTOR);
    for (auto &v : vl) {
        coasts.addVectorLevel(v.pixel, TILEMAP_FORMAT_NETPOINTS, coast_level(shore_rings[v.res], v.thin));
        political.addVectorLevel(v.pixel, TILEMAP_FORMAT_NETPOINTS, line_level(border_cache[v.res], false));
        rivers.addVectorLevel(v.pixel, TILEMAP_FORMAT_NETPOINTS, line_level(river_cache[v.res], true));
    }
    if (coasts.write((out + "/coasts.vector.zmd").c_str()) != 0 ||
        political.write((out + "/political.vector.zmd").c_str()) != 0 ||
        rivers.write((out + "/rivers.vector.zmd").c_str()) != 0)
        return fail("writing the vector files");
    return 0;
}

int main(int argc, char **argv) {
    /* Inputs are checked before room is reserved for them; should memory
     * run out all the same, the run fails with a message, not an abort. */
    try {
        return convert(argc, argv);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "zqmapconvert: out of memory\n");
        return 1;
    }
}

/* Tiled map data files.
 *
 * Layout on disk, every number little-endian unless said otherwise:
 *
 *   header, 64 bytes: magic "ZQMAPDAT", u32 version (1), u32 kind
 *       (TILEMAP_KIND_*), u32 level count, u32 0, zero padding.
 *   level records, 64 bytes each, coarsest first: f64 pixel size, i32
 *       format, i32 sample kind, i32 tile width, i32 tile height, i32 tiles
 *       across, i32 tiles down, i32 width, i32 height, f64 west, f64 north,
 *       u64 offset of the level's tile index.
 *   tile index of a level: per tile (row-major from the north-west) u64
 *       offset and u64 length; a length of 0 is a tile without data.
 *   grid tile: tile width x height samples, row-major from the north; an
 *       elevation is i16, an RGB pixel three bytes.
 *   vector tile: u64 segment count, then per segment i32 level, i32
 *       filled, i32 min lon, i32 max lon, i32 min lat, i32 max lat, i64
 *       point count, and the points as i32 pairs (lon, lat) in
 *       micro-degrees, in network order for format 4, else little-endian.
 *
 * Every offset and length is checked against the file size before use, so
 * a truncated or damaged file is refused with a message, never read past
 * its end. */
#include "zumapdata.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "basekit.h"

namespace {

const char kMagic[8] = {'Z', 'Q', 'M', 'A', 'P', 'D', 'A', 'T'};
const int kHeaderSize = 64;
const int kLevelSize = 64;
const int kSegHeader = 32;
const int kMaxLevels = 64;
/* The finest grid a file may hold, in degrees per pixel (about 0.1 mm). */
const double kMinPixelSize = 1e-9;

uint32_t rd_u32(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
int32_t rd_i32(const unsigned char *p) { return (int32_t)rd_u32(p); }
uint64_t rd_u64(const unsigned char *p) { return (uint64_t)rd_u32(p) | ((uint64_t)rd_u32(p + 4) << 32); }
double rd_f64(const unsigned char *p) {
    uint64_t u = rd_u64(p);
    double d;
    memcpy(&d, &u, 8);
    return d;
}
void wr_u32(std::vector<unsigned char> &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((unsigned char)(v >> (8 * i)));
}
void wr_u64(std::vector<unsigned char> &b, uint64_t v) {
    wr_u32(b, (uint32_t)v);
    wr_u32(b, (uint32_t)(v >> 32));
}
void wr_f64(std::vector<unsigned char> &b, double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    wr_u64(b, u);
}

bool read_at(int fd, void *buf, size_t len, uint64_t off) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, (char *)buf + done, len - done, (off_t)(off + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

int sample_bytes(int sample_kind) { return sample_kind == TILEMAP_SAMPLE_ELEVATION ? 2 : 3; }

/* Parsed header and level table, validated against the file size. */
struct FileInfo {
    int kind = 0;
    std::vector<TileMapLevel> levels;
    std::vector<std::vector<uint64_t>> index; /* per level: offset, length pairs */
};

int read_info(const char *fn, int fd, const char *path, FileInfo *info) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        log_message(1, "%s: fstat(%s) error.\n", fn, path);
        return -1;
    }
    uint64_t size = (uint64_t)st.st_size;
    unsigned char head[kHeaderSize];
    if (size < (uint64_t)kHeaderSize || !read_at(fd, head, kHeaderSize, 0)) {
        log_message(0, "%s: '%s' is truncated (no header).\n", fn, path);
        return -1;
    }
    if (memcmp(head, kMagic, 8) != 0) {
        log_message(0, "%s: '%s' is not a map data file.\n", fn, path);
        return -1;
    }
    uint32_t version = rd_u32(head + 8);
    info->kind = (int)rd_u32(head + 12);
    uint32_t nlev = rd_u32(head + 16);
    if (version != 1 || info->kind < 1 || info->kind > 3 || nlev < 1 || nlev > (uint32_t)kMaxLevels) {
        log_message(0, "%s: '%s' has an unsupported version, kind or level count.\n", fn, path);
        return -1;
    }
    uint64_t table_end = kHeaderSize + (uint64_t)nlev * kLevelSize;
    if (size < table_end) {
        log_message(0, "%s: '%s' is truncated (level table).\n", fn, path);
        return -1;
    }
    std::vector<unsigned char> tab(nlev * kLevelSize);
    if (!read_at(fd, tab.data(), tab.size(), kHeaderSize)) {
        log_message(1, "%s: read(%s) error.\n", fn, path);
        return -1;
    }
    for (uint32_t l = 0; l < nlev; l++) {
        const unsigned char *p = tab.data() + l * kLevelSize;
        TileMapLevel lv;
        memset(&lv, 0, sizeof(lv));
        lv.pixel_size = rd_f64(p);
        lv.format = rd_i32(p + 8);
        lv.grid.sample_kind = rd_i32(p + 12);
        lv.grid.tile_w = rd_i32(p + 16);
        lv.grid.tile_h = rd_i32(p + 20);
        lv.grid.ntiles_x = rd_i32(p + 24);
        lv.grid.ntiles_y = rd_i32(p + 28);
        lv.grid.width = rd_i32(p + 32);
        lv.grid.height = rd_i32(p + 36);
        lv.grid.west = rd_f64(p + 40);
        lv.grid.north = rd_f64(p + 48);
        lv.index_offset = rd_u64(p + 56);
        const TileMapGrid &g = lv.grid;
        bool grid = info->kind != TILEMAP_KIND_VECTOR;
        bool ok = g.ntiles_x >= 1 && g.ntiles_y >= 1 && (long)g.ntiles_x * g.ntiles_y <= 1000000 &&
                  std::isfinite(lv.pixel_size) && std::isfinite(g.west) && std::isfinite(g.north);
        if (grid)
            ok = ok && lv.pixel_size > 0 && g.tile_w >= 1 && g.tile_h >= 1 && g.tile_w <= 4096 &&
                 g.tile_h <= 4096 && g.width >= 1 && g.height >= 1 &&
                 (long)g.ntiles_x * g.tile_w >= g.width && (long)g.ntiles_y * g.tile_h >= g.height &&
                 (g.sample_kind == TILEMAP_SAMPLE_ELEVATION || g.sample_kind == TILEMAP_SAMPLE_RGB);
        if (!ok) {
            log_message(0, "%s: '%s' has a damaged description of level %u.\n", fn, path, l);
            return -1;
        }
        /* Locating a pixel divides degrees by the pixel size and turns the
         * result into an integer: a pixel size or an origin far outside the
         * globe would overflow it. */
        if (grid && !(lv.pixel_size >= kMinPixelSize && lv.pixel_size <= 360.0 && std::fabs(g.west) <= 360.0 &&
                      std::fabs(g.north) <= 180.0)) {
            log_message(0, "%s: '%s' level %u has a pixel size or origin out of range (%g, west %g, north %g).\n",
                        fn, path, l, lv.pixel_size, g.west, g.north);
            return -1;
        }
        lv.ntiles = g.ntiles_x * g.ntiles_y;
        uint64_t ilen = (uint64_t)lv.ntiles * 16;
        if (lv.index_offset < table_end || lv.index_offset + ilen > size) {
            log_message(0, "%s: '%s' is truncated (tile index of level %u).\n", fn, path, l);
            return -1;
        }
        std::vector<unsigned char> raw(ilen);
        if (!read_at(fd, raw.data(), ilen, lv.index_offset)) {
            log_message(1, "%s: read(%s) error.\n", fn, path);
            return -1;
        }
        std::vector<uint64_t> idx(2 * lv.ntiles);
        uint64_t want = grid ? (uint64_t)g.tile_w * g.tile_h * sample_bytes(g.sample_kind) : 0;
        for (int t = 0; t < lv.ntiles; t++) {
            idx[2 * t] = rd_u64(raw.data() + 16 * t);
            idx[2 * t + 1] = rd_u64(raw.data() + 16 * t + 8);
            uint64_t off = idx[2 * t], len = idx[2 * t + 1];
            if (len == 0) continue;
            if (off > size || len > size - off) {
                log_message(0, "%s: '%s' is truncated (tile %d of level %u).\n", fn, path, t, l);
                return -1;
            }
            if (grid && len != want) {
                log_message(0, "%s: '%s' has a damaged tile %d of level %u.\n", fn, path, t, l);
                return -1;
            }
        }
        info->levels.push_back(lv);
        info->index.push_back(std::move(idx));
    }
    return 0;
}

int open_file(const char *fn, const char *name, std::string *path_out) {
    char *path = tilemap_resolve_name(name);
    if (!path) {
        log_message(0, "%s: cannot find map data file '%s'.\n", fn, name ? name : "(null)");
        return -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_message(1, "%s: open(%s) error.\n", fn, path);
        free(path);
        return -1;
    }
    *path_out = path;
    free(path);
    return fd;
}

} // namespace

extern "C" uint32_t bytes_net_to_host_u32(uint32_t value) { return ntohl(value); }
extern "C" uint32_t bytes_host_to_net_u32(uint32_t value) { return htonl(value); }

extern "C" char *tilemap_resolve_name(const char *name) {
    if (!name || !*name) return NULL;
    struct stat st;
    auto usable = [&](const std::string &p) { return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode); };
    const char *root = getenv("QUORVANE");
    if (name[0] == '/' || strncmp(name, "./", 2) == 0 || strncmp(name, "../", 3) == 0) {
        if (usable(name)) return strdup(name);
        /* Default texts name files of an installed tree by absolute path;
         * an installation that lives elsewhere (or the build tree) finds
         * them under its own data/maps. */
        const char *tail = name[0] == '/' ? strstr(name, "/data/maps/") : NULL;
        if (tail && root && *root && !strstr(tail, "/../")) {
            std::string p = std::string(root) + tail;
            if (usable(p)) return strdup(p.c_str());
        }
        return NULL;
    }
    const char *mp = getenv("QUORVANE_MAPPATH");
    if (mp && *mp) {
        std::string all(mp);
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            std::string dir = all.substr(start, end - start);
            if (!dir.empty()) {
                std::string p = dir + "/" + name;
                if (usable(p)) return strdup(p.c_str());
            }
            start = end + 1;
        }
    }
    if (root && *root) {
        std::string p = std::string(root) + "/data/maps/" + name;
        if (usable(p)) return strdup(p.c_str());
    }
    return NULL;
}

TileMapReader::TileMapReader()
    : num_levels(0), levels(nullptr), kind(0), fd_(-1), cache_bytes_(0), clock_(0) {}

TileMapReader::~TileMapReader() { closeSource(); }

void TileMapReader::closeSource() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (levels) {
        for (int l = 0; l < num_levels; l++) delete[] levels[l].grid.vtiles;
        delete[] levels;
    }
    levels = nullptr;
    num_levels = 0;
    kind = 0;
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cache_.clear();
    cache_bytes_ = 0;
    vector_data_.clear();
}

int TileMapReader::openSource(const char *name, int flags) {
    (void)flags;
    closeSource();
    std::string path;
    int fd = open_file("TileMapReader::openSource", name, &path);
    if (fd < 0) return -1;
    FileInfo info;
    if (read_info("TileMapReader::openSource", fd, path.c_str(), &info) != 0) {
        close(fd);
        return -1;
    }
    fd_ = fd;
    path_ = path;
    kind = info.kind;
    num_levels = (int)info.levels.size();
    levels = new TileMapLevel[num_levels];
    for (int l = 0; l < num_levels; l++) levels[l] = info.levels[l];
    if (kind == TILEMAP_KIND_VECTOR) {
        for (int l = 0; l < num_levels; l++) {
            TileMapLevel &lv = levels[l];
            lv.grid.vtiles = new TileMapVectorTile[lv.ntiles]();
            for (int t = 0; t < lv.ntiles; t++) {
                uint64_t off = info.index[l][2 * t], len = info.index[l][2 * t + 1];
                if (len == 0) continue;
                std::vector<unsigned char> buf(len);
                if (!read_at(fd_, buf.data(), len, off)) {
                    log_message(1, "TileMapReader::openSource: read(%s) error.\n", path.c_str());
                    closeSource();
                    return -1;
                }
                /* First pass: count and check the segments. */
                if (len < 8) goto damaged;
                {
                    uint64_t nseg = rd_u64(buf.data());
                    uint64_t pos = 8;
                    for (uint64_t s = 0; s < nseg; s++) {
                        if (len - pos < (uint64_t)kSegHeader) goto damaged;
                        int64_t np = (int64_t)rd_u64(buf.data() + pos + 24);
                        if (np < 0 || (uint64_t)np > (len - pos - kSegHeader) / 8) goto damaged;
                        pos += kSegHeader + (uint64_t)np * 8;
                    }
                    /* Second pass: records in host order; points stay in the
                     * file's order for format 4 and are turned into host
                     * order otherwise. */
                    vector_data_.emplace_back();
                    std::vector<unsigned char> &store = vector_data_.back();
                    store.resize(nseg * sizeof(TileMapSegment) + (len - 8 - nseg * kSegHeader) + 8);
                    TileMapSegment *segs = (TileMapSegment *)store.data();
                    int32_t *pts = (int32_t *)(store.data() + nseg * sizeof(TileMapSegment));
                    pos = 8;
                    for (uint64_t s = 0; s < nseg; s++) {
                        const unsigned char *p = buf.data() + pos;
                        TileMapSegment &sg = segs[s];
                        sg.level = rd_i32(p);
                        sg.filled = rd_i32(p + 4);
                        sg.minlon = rd_i32(p + 8);
                        sg.maxlon = rd_i32(p + 12);
                        sg.minlat = rd_i32(p + 16);
                        sg.maxlat = rd_i32(p + 20);
                        sg.npts = (int64_t)rd_u64(p + 24);
                        sg.points = pts;
                        p += kSegHeader;
                        if (lv.format == TILEMAP_FORMAT_NETPOINTS)
                            memcpy(pts, p, (size_t)sg.npts * 8);
                        else
                            for (int64_t k = 0; k < 2 * sg.npts; k++) pts[k] = rd_i32(p + 4 * k);
                        pts += 2 * sg.npts;
                        pos += kSegHeader + (uint64_t)sg.npts * 8;
                    }
                    lv.grid.vtiles[t].nsegs = (int64_t)nseg;
                    lv.grid.vtiles[t].segs = segs;
                }
                continue;
            damaged:
                log_message(0, "TileMapReader::openSource: '%s' has a damaged vector tile %d of level %d.\n",
                            path.c_str(), t, l);
                closeSource();
                return -1;
            }
        }
    }
    return 0;
}

char *TileMapReader::probeFile(const char *name, int *kind, void *params) {
    (void)params;
    std::string path;
    int fd = open_file("TileMapReader::probeFile", name, &path);
    if (fd < 0) return NULL;
    FileInfo info;
    int rc = read_info("TileMapReader::probeFile", fd, path.c_str(), &info);
    close(fd);
    if (rc != 0) return NULL;
    if (kind) *kind = info.kind;
    return strdup(path.c_str());
}

int TileMapReader::locateTile(int level, double lat, double lon, long *tx, long *ty) const {
    if (level < 0 || level >= num_levels || !std::isfinite(lat) || !std::isfinite(lon)) return -1;
    const TileMapLevel &lv = levels[level];
    const TileMapGrid &g = lv.grid;
    if (kind == TILEMAP_KIND_VECTOR) return -1;
    double x = lon - g.west;
    x = std::fmod(x, 360.0);
    if (x < 0) x += 360.0;
    /* x lies in 0 .. 360 and the pixel size is bounded when the file is
     * opened, so the column fits; a latitude far off the level is refused
     * before its row becomes an integer. */
    double fr = std::floor((g.north - lat) / lv.pixel_size);
    if (!(fr >= -1.0 && fr <= (double)g.height)) return -1;
    long col = (long)std::floor(x / lv.pixel_size);
    long row = (long)fr;
    if (col >= g.width && col * lv.pixel_size < 360.0) return -1;
    if (col >= g.width) col = g.width - 1; /* rounding at the seam */
    if (row == g.height && lat >= g.north - g.height * lv.pixel_size - 1e-9) row = g.height - 1;
    if (row < 0 || row >= g.height) return -1;
    long cx = col / g.tile_w, cy = row / g.tile_h;
    if (tx) *tx = cx;
    if (ty) *ty = cy;
    return (int)(cy * g.ntiles_x + cx);
}

long TileMapReader::locatePixel(int level, const TileMapGrid *grid, long tx, long ty, double lat,
                                double lon, int *px, int *py) const {
    if (level < 0 || level >= num_levels || !grid) return -1;
    const TileMapLevel &lv = levels[level];
    long cx, cy;
    if (locateTile(level, lat, lon, &cx, &cy) < 0 || cx != tx || cy != ty) return -1;
    /* The grid handed in is the level's own (the renderer passes it back);
     * its numbers are bounded like the level's before they are used. */
    double x = std::fmod(lon - grid->west, 360.0);
    if (x < 0) x += 360.0;
    double fc = std::floor(x / lv.pixel_size), fr = std::floor((grid->north - lat) / lv.pixel_size);
    if (!(fc >= 0 && fc <= (double)INT32_MAX && fr >= -1.0 && fr <= (double)INT32_MAX)) return -1;
    long col = std::min((long)fc, (long)grid->width - 1);
    long row = std::min((long)fr, (long)grid->height - 1);
    int ix = (int)(col - tx * grid->tile_w), iy = (int)(row - ty * grid->tile_h);
    if (ix < 0 || iy < 0 || ix >= grid->tile_w || iy >= grid->tile_h) return -1;
    if (px) *px = ix;
    if (py) *py = iy;
    return ((long)iy * grid->tile_w + ix) * sample_bytes(grid->sample_kind);
}

int TileMapReader::loadTileGrid(int level, int tile, const void **samples) {
    if (level < 0 || level >= num_levels || tile < 0 || tile >= levels[level].ntiles ||
        kind == TILEMAP_KIND_VECTOR || fd_ < 0) {
        log_message(0, "TileMapReader::loadTileGrid: no tile %d at level %d.\n", tile, level);
        return -1;
    }
    long key = ((long)level << 32) | tile;
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        auto it = cache_.find(key);
        if (it != cache_.end()) {
            it->second->used = ++clock_;
            *samples = it->second->data.data();
            return 0;
        }
    }
    /* Read outside the lock so that workers on different tiles do not wait
     * for each other; a tile read twice at once keeps the first copy. */
    const TileMapLevel &lv = levels[level];
    unsigned char ib[16];
    if (!read_at(fd_, ib, 16, lv.index_offset + 16 * (uint64_t)tile)) {
        log_message(1, "TileMapReader::loadTileGrid: read(%s) error.\n", path_.c_str());
        return -1;
    }
    uint64_t off = rd_u64(ib), len = rd_u64(ib + 8);
    if (len == 0) {
        log_message(0, "TileMapReader::loadTileGrid: tile %d of level %d holds no data.\n", tile, level);
        return -1;
    }
    size_t want = (size_t)lv.grid.tile_w * lv.grid.tile_h * sample_bytes(lv.grid.sample_kind);
    if (len != want) {
        log_message(0, "TileMapReader::loadTileGrid: '%s' has a damaged tile %d of level %d.\n", path_.c_str(),
                    tile, level);
        return -1;
    }
    std::unique_ptr<Tile> t(new Tile);
    t->data.resize(want);
    if (!read_at(fd_, t->data.data(), want, off)) {
        log_message(0, "TileMapReader::loadTileGrid: '%s' is truncated (tile %d of level %d).\n", path_.c_str(),
                    tile, level);
        return -1;
    }
    if (lv.grid.sample_kind == TILEMAP_SAMPLE_ELEVATION) {
        unsigned char *d = t->data.data();
        for (size_t i = 0; i < want; i += 2) {
            int16_t v = (int16_t)((uint16_t)d[i] | ((uint16_t)d[i + 1] << 8));
            memcpy(d + i, &v, 2);
        }
    }
    std::lock_guard<std::mutex> lock(cache_mutex_);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        cache_bytes_ += (long)want;
        it = cache_.emplace(key, std::move(t)).first;
    }
    it->second->used = ++clock_;
    *samples = it->second->data.data();
    return 0;
}

void TileMapReader::trimCache(long limit, int flags) {
    (void)flags;
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (cache_bytes_ <= limit) return;
    std::vector<std::pair<unsigned long, long>> order;
    for (auto &e : cache_) order.emplace_back(e.second->used, e.first);
    std::sort(order.begin(), order.end());
    for (auto &o : order) {
        if (cache_bytes_ <= limit) break;
        auto it = cache_.find(o.second);
        cache_bytes_ -= (long)it->second->data.size();
        cache_.erase(it);
    }
}

long TileMapReader::cacheBytes() const {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    return cache_bytes_;
}

/* ---------------------------------------------------------------- writer */

TileMapWriter::TileMapWriter(int kind) : kind_(kind) {}

void TileMapWriter::addGridLevel(double pixel_size, int tile_size, int width, int height, double west,
                                 double north, const void *raster) {
    Level L;
    memset(&L.info, 0, sizeof(L.info));
    TileMapGrid &g = L.info.grid;
    g.sample_kind = kind_ == TILEMAP_KIND_ELEVATION ? TILEMAP_SAMPLE_ELEVATION : TILEMAP_SAMPLE_RGB;
    g.tile_w = g.tile_h = tile_size;
    g.ntiles_x = (width + tile_size - 1) / tile_size;
    g.ntiles_y = (height + tile_size - 1) / tile_size;
    g.width = width;
    g.height = height;
    g.west = west;
    g.north = north;
    L.info.pixel_size = pixel_size;
    L.info.ntiles = g.ntiles_x * g.ntiles_y;
    int sb = sample_bytes(g.sample_kind);
    const unsigned char *src = (const unsigned char *)raster;
    for (int ty = 0; ty < g.ntiles_y; ty++)
        for (int tx = 0; tx < g.ntiles_x; tx++) {
            std::vector<unsigned char> t((size_t)tile_size * tile_size * sb, 0);
            for (int r = 0; r < tile_size; r++) {
                int row = ty * tile_size + r;
                if (row >= height) break;
                for (int c = 0; c < tile_size; c++) {
                    int col = tx * tile_size + c;
                    if (col >= width) break;
                    const unsigned char *s = src + ((size_t)row * width + col) * sb;
                    unsigned char *d = t.data() + ((size_t)r * tile_size + c) * sb;
                    if (sb == 2) {
                        int16_t v;
                        memcpy(&v, s, 2);
                        d[0] = (unsigned char)((uint16_t)v & 0xff);
                        d[1] = (unsigned char)((uint16_t)v >> 8);
                    } else {
                        memcpy(d, s, 3);
                    }
                }
            }
            L.tiles.push_back(std::move(t));
        }
    levels_.push_back(std::move(L));
}

void TileMapWriter::addVectorLevel(double resolution, int format, const std::vector<Segment> &segs) {
    Level L;
    memset(&L.info, 0, sizeof(L.info));
    L.info.pixel_size = resolution;
    L.info.format = format;
    L.info.ntiles = 1;
    L.info.grid.ntiles_x = L.info.grid.ntiles_y = 1;
    L.info.grid.west = -180;
    L.info.grid.north = 90;
    std::vector<unsigned char> b;
    wr_u64(b, segs.size());
    for (const Segment &s : segs) {
        int32_t mnx = INT32_MAX, mxx = INT32_MIN, mny = INT32_MAX, mxy = INT32_MIN;
        size_t np = s.points.size() / 2;
        for (size_t k = 0; k < np; k++) {
            mnx = std::min(mnx, s.points[2 * k]);
            mxx = std::max(mxx, s.points[2 * k]);
            mny = std::min(mny, s.points[2 * k + 1]);
            mxy = std::max(mxy, s.points[2 * k + 1]);
        }
        if (np == 0) mnx = mxx = mny = mxy = 0;
        wr_u32(b, (uint32_t)s.level);
        wr_u32(b, (uint32_t)s.filled);
        wr_u32(b, (uint32_t)mnx);
        wr_u32(b, (uint32_t)mxx);
        wr_u32(b, (uint32_t)mny);
        wr_u32(b, (uint32_t)mxy);
        wr_u64(b, np);
        for (size_t k = 0; k < 2 * np; k++) {
            uint32_t v = (uint32_t)s.points[k];
            if (format == TILEMAP_FORMAT_NETPOINTS) {
                b.push_back((unsigned char)(v >> 24));
                b.push_back((unsigned char)(v >> 16));
                b.push_back((unsigned char)(v >> 8));
                b.push_back((unsigned char)v);
            } else {
                wr_u32(b, v);
            }
        }
    }
    L.tiles.push_back(std::move(b));
    levels_.push_back(std::move(L));
}

int TileMapWriter::write(const char *path) const {
    std::vector<unsigned char> head;
    head.insert(head.end(), kMagic, kMagic + 8);
    wr_u32(head, 1);
    wr_u32(head, (uint32_t)kind_);
    wr_u32(head, (uint32_t)levels_.size());
    head.resize(kHeaderSize, 0);
    /* Offsets: header, level table, then per level its index and tiles. */
    uint64_t pos = kHeaderSize + levels_.size() * kLevelSize;
    std::vector<uint64_t> index_off;
    std::vector<unsigned char> body;
    for (const Level &L : levels_) {
        index_off.push_back(pos);
        uint64_t tpos = pos + L.tiles.size() * 16;
        std::vector<unsigned char> idx;
        for (const auto &t : L.tiles) {
            wr_u64(idx, t.empty() ? 0 : tpos);
            wr_u64(idx, t.size());
            tpos += t.size();
        }
        body.insert(body.end(), idx.begin(), idx.end());
        for (const auto &t : L.tiles) body.insert(body.end(), t.begin(), t.end());
        pos = tpos;
    }
    for (size_t l = 0; l < levels_.size(); l++) {
        const TileMapLevel &v = levels_[l].info;
        wr_f64(head, v.pixel_size);
        wr_u32(head, (uint32_t)v.format);
        wr_u32(head, (uint32_t)v.grid.sample_kind);
        wr_u32(head, (uint32_t)v.grid.tile_w);
        wr_u32(head, (uint32_t)v.grid.tile_h);
        wr_u32(head, (uint32_t)v.grid.ntiles_x);
        wr_u32(head, (uint32_t)v.grid.ntiles_y);
        wr_u32(head, (uint32_t)v.grid.width);
        wr_u32(head, (uint32_t)v.grid.height);
        wr_f64(head, v.grid.west);
        wr_f64(head, v.grid.north);
        wr_u64(head, index_off[l]);
    }
    std::string tmp = std::string(path) + ".tmp";
    FILE *fp = fopen(tmp.c_str(), "wb");
    if (!fp) {
        log_message(1, "TileMapWriter::write: fopen(%s) error.\n", tmp.c_str());
        return -1;
    }
    bool ok = fwrite(head.data(), 1, head.size(), fp) == head.size() &&
              fwrite(body.data(), 1, body.size(), fp) == body.size();
    ok = (fclose(fp) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        log_message(1, "TileMapWriter::write: write(%s) error.\n", path);
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

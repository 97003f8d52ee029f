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
#include "zumapdata_testing.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <new>
#include <tuple>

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

/* Faults the pages of a fresh buffer in before a read fills it: letting the
 * kernel's copy fault them in one by one instead takes about twice as long
 * for a world map's tiles. */
void touch_pages(unsigned char *p, size_t len) {
    for (size_t i = 0; i < len; i += 4096) p[i] = 0;
}

int sample_bytes(int sample_kind) { return sample_kind == TILEMAP_SAMPLE_ELEVATION ? 2 : 3; }

/* Parsed header and level table, validated against the file size. */
struct FileInfo {
    int kind = 0;
    std::vector<TileMapLevel> levels;
    std::vector<std::vector<uint64_t>> index; /* per level: offset, length pairs */
};

int read_info(const char *fn, int fd, const char *path, const struct stat &st, FileInfo *info) {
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

extern "C" char *tilemap_resolve_name(const char *name) try {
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
} catch (const std::bad_alloc &) {
    log_message(1, "tilemap_resolve_name: out of memory.\n");
    return NULL;
}

/* ------------------------------------------------------- shared sources */

/* One block of memory for the vector tiles of a file, which are read once
 * and kept whole. A large block is mapped in huge pages where the system
 * offers them: faulting megabytes in 4 KB at a time costs several times
 * more than reading them. */
class VectorBlock {
  public:
    VectorBlock() = default;
    VectorBlock(const VectorBlock &) = delete;
    VectorBlock &operator=(const VectorBlock &) = delete;
    ~VectorBlock() {
        if (mapped_) munmap(data_, mapped_);
        else delete[] data_;
    }
    /* Room for size bytes; false when there is no memory for it. */
    bool allocate(size_t size) {
        const size_t huge = (size_t)2 << 20;
#ifdef MADV_HUGEPAGE
        if (size >= 2 * huge) {
            size_t len = (size + huge - 1) / huge * huge;
            void *p = mmap(nullptr, len + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                /* Aligned to a huge page; the slack around it goes back. */
                uintptr_t start = ((uintptr_t)p + huge - 1) & ~(uintptr_t)(huge - 1);
                size_t head = start - (uintptr_t)p;
                if (head) munmap(p, head);
                if (huge - head) munmap((void *)(start + len), huge - head);
                data_ = (unsigned char *)start;
                mapped_ = len;
                madvise(data_, len, MADV_HUGEPAGE);
                return true;
            }
        }
#endif
        data_ = new (std::nothrow) unsigned char[size > 0 ? size : 1];
        return data_ != nullptr;
    }
    unsigned char *data() const { return data_; }

  private:
    unsigned char *data_ = nullptr;
    size_t mapped_ = 0;
};

/* A grid tile as read from the file (elevations in host order). */
struct TileMapTile {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
};

/* What an opened file holds for every reader of it: the level table and
 * tile index, the decoded vector levels and the descriptor tiles are read
 * through. Fixed once built; only the registry's bookkeeping and kept tiles
 * change later, under the registry lock. */
struct TileMapSource {
    std::string path;
    int fd = -1;
    int kind = 0;
    struct stat identity;
    std::vector<TileMapLevel> levels;
    std::vector<std::vector<uint64_t>> index; /* per level: offset, length pairs */
    std::vector<std::unique_ptr<TileMapVectorTile[]>> vtiles;
    std::vector<std::unique_ptr<TileMapSegment[]>> segments;
    VectorBlock vector_block; /* the raw vector tiles, which the points lie in */
    std::vector<std::unique_ptr<unsigned char[]>> vector_extra; /* tiles of a damaged index */
    long vector_bytes = 0;

    bool registered = false;
    int readers = 0;
    unsigned long used = 0;
    struct KeptTile {
        std::shared_ptr<const TileMapTile> tile;
        unsigned long used;
    };
    std::map<long, KeptTile> kept;
    long kept_bytes = 0;

    TileMapSource() { memset(&identity, 0, sizeof(identity)); }
    ~TileMapSource() {
        if (fd >= 0) close(fd);
    }
};

namespace {

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* The same file, unchanged: an in-place change moves the change time (and
 * mostly the size and modification time); a replaced file has another
 * inode, and a cached source keeps its old inode open, so the number is not
 * handed to a new file while the entry exists. */
bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

/* Process-wide list of opened sources, so that every map (and every layer)
 * showing the same file shares one copy of its levels and of the grid
 * tiles read so far. Sources nobody reads are kept for a later map within
 * a few limits; kept tiles are bounded together across all sources. */
class SourceRegistry {
  public:
    static SourceRegistry &get() {
        /* Never destroyed: readers in static objects may close after exit
         * has begun. */
        static SourceRegistry *registry = new SourceRegistry;
        return *registry;
    }

    /* The registered source of this file, counted as read by one more
     * reader, or null. Entries of an earlier state of the file go. */
    std::shared_ptr<TileMapSource> acquire(const std::string &path, const struct stat &st) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<TileMapSource> found;
        for (size_t i = 0; i < sources_.size();) {
            TileMapSource *s = sources_[i].get();
            bool same_inode = s->identity.st_dev == st.st_dev && s->identity.st_ino == st.st_ino;
            if (same_inode && same_file(s->identity, st) && !found) {
                found = sources_[i];
                i++;
            } else if (same_inode || (s->path == path && s->readers == 0)) {
                drop(i);
            } else {
                i++;
            }
        }
        if (found) {
            found->readers++;
            found->used = ++clock_;
        }
        return found;
    }

    /* Offers a newly opened source (with one reader) for sharing. A file
     * changed within the last moments is not shared: its times may not
     * move for a change that follows at once. */
    void add(const std::shared_ptr<TileMapSource> &s) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        double newest = std::max(s->identity.st_mtim.tv_sec + s->identity.st_mtim.tv_nsec * 1e-9,
                                 s->identity.st_ctim.tv_sec + s->identity.st_ctim.tv_nsec * 1e-9);
        std::lock_guard<std::mutex> lock(mutex_);
        if (now.tv_sec + now.tv_nsec * 1e-9 - newest < settle_) return;
        for (auto &o : sources_)
            if (same_file(o->identity, s->identity)) return;
        s->registered = true;
        s->readers = 1;
        s->used = ++clock_;
        sources_.push_back(s);
        trimIdle();
    }

    void release(const std::shared_ptr<TileMapSource> &s) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!s->registered) return;
        s->readers--;
        s->used = ++clock_;
        trimIdle();
    }

    std::shared_ptr<const TileMapTile> findTile(TileMapSource *s, long key) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!s->registered) return nullptr;
        auto it = s->kept.find(key);
        if (it == s->kept.end()) return nullptr;
        it->second.used = ++clock_;
        return it->second.tile;
    }

    /* Keeps a tile just read; returns the copy kept first when another
     * reader was quicker. */
    std::shared_ptr<const TileMapTile> keepTile(TileMapSource *s, long key, std::shared_ptr<const TileMapTile> t) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!s->registered || (long)t->size > max_tile_bytes_) return t;
        auto it = s->kept.find(key);
        if (it != s->kept.end()) {
            it->second.used = ++clock_;
            return it->second.tile;
        }
        s->kept.emplace(key, TileMapSource::KeptTile{t, ++clock_});
        s->kept_bytes += (long)t->size;
        tile_bytes_ += (long)t->size;
        if (tile_bytes_ > max_tile_bytes_) trimTiles(max_tile_bytes_ - max_tile_bytes_ / 8);
        return t;
    }

    void setLimits(long idle_sources, long idle_vector_bytes, long tile_bytes, double settle) {
        std::lock_guard<std::mutex> lock(mutex_);
        max_idle_ = idle_sources;
        max_idle_vector_bytes_ = idle_vector_bytes;
        max_tile_bytes_ = tile_bytes;
        settle_ = settle;
        trimIdle();
        if (tile_bytes_ > max_tile_bytes_) trimTiles(max_tile_bytes_);
    }

    void usage(long *sources, long *idle, long *tile_bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        long n = 0;
        for (auto &s : sources_)
            if (s->readers == 0) n++;
        if (sources) *sources = (long)sources_.size();
        if (idle) *idle = n;
        if (tile_bytes) *tile_bytes = tile_bytes_;
    }

  private:
    void drop(size_t i) {
        TileMapSource *s = sources_[i].get();
        s->registered = false;
        tile_bytes_ -= s->kept_bytes;
        s->kept.clear();
        s->kept_bytes = 0;
        sources_.erase(sources_.begin() + (long)i);
    }

    /* Drops the sources without readers used least recently: any while
     * there are too many, those holding vector levels while these are too
     * large. */
    void trimIdle() {
        for (;;) {
            long n = 0, bytes = 0;
            size_t oldest = sources_.size(), oldest_vector = sources_.size();
            for (size_t i = 0; i < sources_.size(); i++) {
                TileMapSource *s = sources_[i].get();
                if (s->readers > 0) continue;
                n++;
                bytes += s->vector_bytes;
                if (oldest == sources_.size() || s->used < sources_[oldest]->used) oldest = i;
                if (s->vector_bytes > 0 &&
                    (oldest_vector == sources_.size() || s->used < sources_[oldest_vector]->used))
                    oldest_vector = i;
            }
            if (n > max_idle_)
                drop(oldest);
            else if (bytes > max_idle_vector_bytes_)
                drop(oldest_vector);
            else
                return;
        }
    }

    void trimTiles(long limit) {
        std::vector<std::tuple<unsigned long, TileMapSource *, long>> order;
        for (auto &s : sources_)
            for (auto &e : s->kept) order.emplace_back(e.second.used, s.get(), e.first);
        std::sort(order.begin(), order.end());
        for (auto &o : order) {
            if (tile_bytes_ <= limit) break;
            TileMapSource *s = std::get<1>(o);
            auto it = s->kept.find(std::get<2>(o));
            long size = (long)it->second.tile->size;
            s->kept.erase(it);
            s->kept_bytes -= size;
            tile_bytes_ -= size;
        }
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<TileMapSource>> sources_;
    unsigned long clock_ = 0;
    long tile_bytes_ = 0;
    long max_idle_ = 8;
    long max_idle_vector_bytes_ = 64L << 20;
    long max_tile_bytes_ = 64L << 20;
    double settle_ = 1.0;
};

/* Decodes the vector tiles of a source; 0, or -1 with a message queued. */
int read_vector_levels(TileMapSource &src) {
    /* The tiles one after the other in one block, each at a multiple of 8
     * bytes. Tiles of a sound file do not overlap and so fit in the file's
     * size; those of a damaged index that claims more get a buffer each. */
    uint64_t total = 0, ntiles = 0;
    for (size_t l = 0; l < src.levels.size(); l++)
        for (int t = 0; t < src.levels[l].ntiles; t++, ntiles++)
            total += (src.index[l][2 * t + 1] + 7) & ~(uint64_t)7;
    bool one_block = total <= (uint64_t)src.identity.st_size + 8 * ntiles;
    if (one_block && !src.vector_block.allocate((size_t)total)) {
        log_message(0, "TileMapReader::openSource: no memory for the %llu bytes of '%s'.\n",
                    (unsigned long long)total, src.path.c_str());
        return -1;
    }
    unsigned char *next = src.vector_block.data();
    for (size_t l = 0; l < src.levels.size(); l++) {
        TileMapLevel &lv = src.levels[l];
        src.vtiles.emplace_back(new TileMapVectorTile[lv.ntiles]());
        lv.grid.vtiles = src.vtiles.back().get();
        for (int t = 0; t < lv.ntiles; t++) {
            uint64_t off = src.index[l][2 * t], len = src.index[l][2 * t + 1];
            if (len == 0) continue;
            /* The segment records are decoded into their own array; the
             * points stay where they were read. */
            unsigned char *buf = next;
            if (one_block) {
                next += (len + 7) & ~(uint64_t)7;
            } else {
                src.vector_extra.emplace_back(new unsigned char[len]);
                buf = src.vector_extra.back().get();
            }
            if (!read_at(src.fd, buf, len, off)) {
                log_message(1, "TileMapReader::openSource: read(%s) error.\n", src.path.c_str());
                return -1;
            }
            /* First pass: count and check the segments. */
            bool ok = len >= 8;
            uint64_t nseg = ok ? rd_u64(buf) : 0;
            uint64_t pos = 8;
            for (uint64_t s = 0; ok && s < nseg; s++) {
                if (len - pos < (uint64_t)kSegHeader) {
                    ok = false;
                    break;
                }
                int64_t np = (int64_t)rd_u64(buf + pos + 24);
                if (np < 0 || (uint64_t)np > (len - pos - kSegHeader) / 8) {
                    ok = false;
                    break;
                }
                pos += kSegHeader + (uint64_t)np * 8;
            }
            if (!ok) {
                log_message(0, "TileMapReader::openSource: '%s' has a damaged vector tile %d of level %d.\n",
                            src.path.c_str(), t, (int)l);
                return -1;
            }
            /* Second pass: records in host order; points stay in the file's
             * order for format 4 and are turned into host order otherwise.
             * Every record and point starts at a multiple of 8 bytes into
             * the buffer, so the points are aligned for int32_t. */
            std::unique_ptr<TileMapSegment[]> segs(new TileMapSegment[nseg > 0 ? nseg : 1]);
            pos = 8;
            for (uint64_t s = 0; s < nseg; s++) {
                unsigned char *p = buf + pos;
                TileMapSegment &sg = segs[s];
                sg.level = rd_i32(p);
                sg.filled = rd_i32(p + 4);
                sg.minlon = rd_i32(p + 8);
                sg.maxlon = rd_i32(p + 12);
                sg.minlat = rd_i32(p + 16);
                sg.maxlat = rd_i32(p + 20);
                sg.npts = (int64_t)rd_u64(p + 24);
                p += kSegHeader;
                sg.points = (int32_t *)(void *)p;
                if (lv.format != TILEMAP_FORMAT_NETPOINTS)
                    for (int64_t k = 0; k < 2 * sg.npts; k++) sg.points[k] = rd_i32(p + 4 * k);
                pos += kSegHeader + (uint64_t)sg.npts * 8;
            }
            lv.grid.vtiles[t].nsegs = (int64_t)nseg;
            lv.grid.vtiles[t].segs = segs.get();
            src.vector_bytes += (long)(len + nseg * sizeof(TileMapSegment));
            src.segments.push_back(std::move(segs));
        }
    }
    return 0;
}

} // namespace

extern "C" void tilemap_testing_set_sharing(long idle_sources, long idle_vector_bytes, long tile_bytes,
                                            double settle_seconds) {
    SourceRegistry::get().setLimits(idle_sources, idle_vector_bytes, tile_bytes, settle_seconds);
}

extern "C" void tilemap_testing_sharing_usage(long *sources, long *idle_sources, long *tile_bytes) {
    SourceRegistry::get().usage(sources, idle_sources, tile_bytes);
}

TileMapReader::TileMapReader() : num_levels(0), levels(nullptr), kind(0), cache_bytes_(0), clock_(0) {}

TileMapReader::~TileMapReader() { closeSource(); }

void TileMapReader::closeSource() {
    levels = nullptr;
    num_levels = 0;
    kind = 0;
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        cache_.clear();
        cache_bytes_ = 0;
    }
    if (source_) SourceRegistry::get().release(source_);
    source_.reset();
}

void TileMapReader::adopt(std::shared_ptr<TileMapSource> source) {
    source_ = std::move(source);
    path_ = source_->path;
    kind = source_->kind;
    num_levels = (int)source_->levels.size();
    levels = source_->levels.data();
}

int TileMapReader::openSource(const char *name, int flags) {
    (void)flags;
    closeSource();
    std::string path;
    int fd = open_file("TileMapReader::openSource", name, &path);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        log_message(1, "TileMapReader::openSource: fstat(%s) error.\n", path.c_str());
        close(fd);
        return -1;
    }
    SourceRegistry &registry = SourceRegistry::get();
    std::shared_ptr<TileMapSource> shared = registry.acquire(path, st);
    if (shared) {
        close(fd);
        adopt(std::move(shared));
        return 0;
    }
    std::shared_ptr<TileMapSource> src = std::make_shared<TileMapSource>();
    src->fd = fd;
    src->path = path;
    src->identity = st;
    FileInfo info;
    if (read_info("TileMapReader::openSource", fd, path.c_str(), st, &info) != 0) return -1;
    src->kind = info.kind;
    src->levels = std::move(info.levels);
    src->index = std::move(info.index);
    if (src->kind == TILEMAP_KIND_VECTOR && read_vector_levels(*src) != 0) return -1;
    registry.add(src);
    adopt(std::move(src));
    return 0;
}

char *TileMapReader::probeFile(const char *name, int *kind, void *params) {
    (void)params;
    std::string path;
    int fd = open_file("TileMapReader::probeFile", name, &path);
    if (fd < 0) return NULL;
    FileInfo info;
    struct stat st;
    int rc = -1;
    if (fstat(fd, &st) != 0)
        log_message(1, "TileMapReader::probeFile: fstat(%s) error.\n", path.c_str());
    else
        rc = read_info("TileMapReader::probeFile", fd, path.c_str(), st, &info);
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

/* Each half repeats, for one coordinate, what locateTile and then
 * locatePixel (given the level's own grid) check and compute. */
int TileMapReader::locateColumn(int level, double lon, long *tx, int *px) const {
    if (level < 0 || level >= num_levels || kind == TILEMAP_KIND_VECTOR || !std::isfinite(lon)) return -1;
    const TileMapLevel &lv = levels[level];
    const TileMapGrid &g = lv.grid;
    double x = std::fmod(lon - g.west, 360.0);
    if (x < 0) x += 360.0;
    double fc = std::floor(x / lv.pixel_size);
    long col = (long)fc;
    if (col >= g.width && col * lv.pixel_size < 360.0) return -1;
    if (!(fc >= 0 && fc <= (double)INT32_MAX)) return -1;
    if (col >= g.width) col = g.width - 1;
    if (tx) *tx = col / g.tile_w;
    if (px) *px = (int)(col % g.tile_w);
    return 0;
}

int TileMapReader::locateRow(int level, double lat, long *ty, int *py) const {
    if (level < 0 || level >= num_levels || kind == TILEMAP_KIND_VECTOR || !std::isfinite(lat)) return -1;
    const TileMapLevel &lv = levels[level];
    const TileMapGrid &g = lv.grid;
    double fr = std::floor((g.north - lat) / lv.pixel_size);
    if (!(fr >= -1.0 && fr <= (double)g.height)) return -1;
    long row = (long)fr;
    if (row == g.height && lat >= g.north - g.height * lv.pixel_size - 1e-9) row = g.height - 1;
    if (row < 0 || row >= g.height) return -1;
    if (ty) *ty = row / g.tile_h;
    if (py) *py = (int)(row % g.tile_h);
    return 0;
}

int TileMapReader::loadTileGrid(int level, int tile, const void **samples) {
    if (!source_ || level < 0 || level >= num_levels || tile < 0 || tile >= levels[level].ntiles ||
        kind == TILEMAP_KIND_VECTOR) {
        log_message(0, "TileMapReader::loadTileGrid: no tile %d at level %d.\n", tile, level);
        return -1;
    }
    long key = ((long)level << 32) | tile;
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        auto it = cache_.find(key);
        if (it != cache_.end()) {
            it->second.used = ++clock_;
            *samples = it->second.tile->data.get();
            return 0;
        }
    }
    /* Another reader of the same file may have read the tile already. If
     * not, read it outside the locks so that workers on different tiles do
     * not wait for each other; a tile read twice at once keeps the first
     * copy. */
    TileMapSource *src = source_.get();
    SourceRegistry &registry = SourceRegistry::get();
    std::shared_ptr<const TileMapTile> shared = registry.findTile(src, key);
    if (!shared) {
        const TileMapLevel &lv = levels[level];
        uint64_t off = src->index[level][2 * tile], len = src->index[level][2 * tile + 1];
        if (len == 0) {
            log_message(0, "TileMapReader::loadTileGrid: tile %d of level %d holds no data.\n", tile, level);
            return -1;
        }
        size_t want = (size_t)lv.grid.tile_w * lv.grid.tile_h * sample_bytes(lv.grid.sample_kind);
        if (len != want) {
            log_message(0, "TileMapReader::loadTileGrid: '%s' has a damaged tile %d of level %d.\n",
                        path_.c_str(), tile, level);
            return -1;
        }
        std::shared_ptr<TileMapTile> t = std::make_shared<TileMapTile>();
        t->data.reset(new unsigned char[want]);
        t->size = want;
        touch_pages(t->data.get(), want);
        if (!read_at(src->fd, t->data.get(), want, off)) {
            log_message(0, "TileMapReader::loadTileGrid: '%s' is truncated (tile %d of level %d).\n",
                        path_.c_str(), tile, level);
            return -1;
        }
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
        if (lv.grid.sample_kind == TILEMAP_SAMPLE_ELEVATION) {
            unsigned char *d = t->data.get();
            for (size_t i = 0; i < want; i += 2) {
                int16_t v = (int16_t)((uint16_t)d[i] | ((uint16_t)d[i + 1] << 8));
                memcpy(d + i, &v, 2);
            }
        }
#endif
        shared = registry.keepTile(src, key, std::move(t));
    }
    std::lock_guard<std::mutex> lock(cache_mutex_);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        cache_bytes_ += (long)shared->size;
        it = cache_.emplace(key, CachedTile{std::move(shared), 0}).first;
    }
    it->second.used = ++clock_;
    *samples = it->second.tile->data.get();
    return 0;
}

void TileMapReader::trimCache(long limit, int flags) {
    (void)flags;
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (cache_bytes_ <= limit) return;
    std::vector<std::pair<unsigned long, long>> order;
    for (auto &e : cache_) order.emplace_back(e.second.used, e.first);
    std::sort(order.begin(), order.end());
    for (auto &o : order) {
        if (cache_bytes_ <= limit) break;
        auto it = cache_.find(o.second);
        cache_bytes_ -= (long)it->second.tile->size;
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
    /* Written whole or not at all, through a link to where it points, never
       through a side name that someone else may have planted. */
    head.insert(head.end(), body.begin(), body.end());
    char reason[256];
    if (file_write_whole(path, head.data(), head.size(), reason, sizeof reason) != 0) {
        log_message(0, "TileMapWriter::write: write(%s) error (%s).\n", path, reason);
        return -1;
    }
    return 0;
}

/* Tiled map data files: a reader shared by the map renderers and a writer
 * used by the build's converter.
 *
 * A file holds one kind of data (elevation grid, RGB grid or vector lines)
 * at several resolution levels, ordered from the coarsest (level 0) to the
 * finest. Grid levels are cut into tiles of equal size that are read on
 * demand and kept in a cache; vector levels are read whole when the file
 * is opened. The layout on disk is described in zumapdata.cpp.
 *
 * Readers of the same file share what was read from it: a file opened
 * again (by another map or layer, or after the last reader closed it) is
 * found by its device, inode, size and modification and change times and
 * is not read or decoded again, and grid tiles one reader read are handed
 * to the others. A file replaced or changed on disk is read anew. Files
 * changed within the last second are not shared, nor are sources kept past
 * a few limits: at most 8 sources without readers, holding at most 64 MB of
 * vector levels, and 64 MB of shared grid tiles over all files (besides
 * what each reader's own cache holds until trimCache).
 *
 * Threads: after openSource, any number of threads may call locateTile,
 * loadTileGrid and locatePixel on one reader at once. A tile pointer handed
 * out by loadTileGrid stays valid until the next trimCache or the reader's
 * destruction; trimCache and openSource must not run while other threads
 * use the reader. */
#ifndef PLATFORM_ZUMAPDATA_H
#define PLATFORM_ZUMAPDATA_H

#include <stdint.h>

#ifdef __cplusplus
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* File kinds, as probeFile reports them. */
#define TILEMAP_KIND_ELEVATION 1
#define TILEMAP_KIND_RGB 2
#define TILEMAP_KIND_VECTOR 3

/* Sample kinds of a grid level: one signed 16-bit elevation (host order in
 * memory) or three bytes red, green, blue per pixel. */
#define TILEMAP_SAMPLE_ELEVATION 1
#define TILEMAP_SAMPLE_RGB 3

/* Format code of a vector level whose points are kept in network order. */
#define TILEMAP_FORMAT_NETPOINTS 4

/* One vector segment. Fields up to npts are in host order; the points are
 * npts (longitude, latitude) pairs in micro-degrees, in network order when
 * the level's format is TILEMAP_FORMAT_NETPOINTS. */
typedef struct TileMapSegment {
    int32_t level;  /* 1 and up: odd land, even water */
    int32_t filled; /* non-zero: a closed ring that may be filled */
    int32_t minlon, maxlon, minlat, maxlat; /* micro-degrees */
    int64_t npts;
    int32_t *points;
} TileMapSegment;

typedef struct TileMapVectorTile {
    int64_t nsegs;
    TileMapSegment *segs;
} TileMapVectorTile;

/* Geometry of a level. Grid levels cover longitude west .. west + width *
 * pixel size and latitude north .. north - height * pixel size; pixel
 * (row, column) covers the cell below and east of its corner. */
typedef struct TileMapGrid {
    int sample_kind;      /* TILEMAP_SAMPLE_*, 0 for vector levels */
    int tile_w, tile_h;   /* pixels per tile */
    int ntiles_x, ntiles_y;
    int width, height;    /* pixels of the whole level */
    double west, north;   /* degrees */
    TileMapVectorTile *vtiles; /* vector levels: ntiles_x * ntiles_y tiles */
} TileMapGrid;

typedef struct TileMapLevel {
    int format;      /* vector levels: TILEMAP_FORMAT_NETPOINTS or 0 */
    int ntiles;      /* tiles of the level */
    TileMapGrid grid;
    double pixel_size; /* degrees per pixel (vector levels: nominal resolution) */
    uint64_t index_offset; /* file offset of the tile index */
} TileMapLevel;

/* Byte order helper for network-order points. */
uint32_t bytes_net_to_host_u32(uint32_t value);
uint32_t bytes_host_to_net_u32(uint32_t value);

/* Resolves a map data file name: absolute names and names starting with
 * "./" or "../" stay as they are; an absolute name that does not exist but
 * holds "/data/maps/" is tried again under $QUORVANE (an installation
 * moved elsewhere). Other names are looked for in the colon-separated
 * folders of QUORVANE_MAPPATH, then in $QUORVANE/data/maps.
 * Returns a new text (free it) of the first existing file, or NULL. */
char *tilemap_resolve_name(const char *name);

#ifdef __cplusplus
}

struct TileMapSource;
struct TileMapTile;

class TileMapReader {
  public:
    TileMapReader();
    virtual ~TileMapReader();

    /* Opens a map data file (name resolved as tilemap_resolve_name does).
     * Returns 0, or -1 with a message queued; the reader is then empty. */
    int openSource(const char *name, int flags);

    /* Checks that a file is a complete map data file. Returns a new text
     * (the resolved path; free it) and the kind, or NULL with the reason
     * queued. The parameter set is not used. */
    static char *probeFile(const char *name, int *kind, void *params);

    /* Tile index of the level that holds (lat, lon) in degrees, -1 when
     * the level has no data there; tx and ty locate the tile. */
    int locateTile(int level, double lat, double lon, long *tx, long *ty) const;

    /* The two halves of locateTile and locatePixel for a level's own grid:
     * the tile column and the pixel column in it a longitude falls in, and
     * the tile row and pixel row of a latitude. Where both give 0, the point
     * lies in tile ty * ntiles_x + tx at the offset (py * tile_w + px) times
     * the sample size, as locateTile and locatePixel find it; where either
     * gives -1, they find nothing. Lets a renderer whose longitudes repeat
     * from row to row locate them once. */
    int locateColumn(int level, double lon, long *tx, int *px) const;
    int locateRow(int level, double lat, long *ty, int *py) const;

    /* Reads a grid tile (or finds it in the cache). Returns 0 and the
     * tile's samples, or -1 with a message queued. */
    int loadTileGrid(int level, int tile, const void **samples);

    /* Byte offset of (lat, lon) in the samples of tile (tx, ty), and its
     * pixel column and row in the tile; -1 when the point is not in it. */
    long locatePixel(int level, const TileMapGrid *grid, long tx, long ty, double lat,
                     double lon, int *px, int *py) const;

    /* Cuts the tile cache back to at most limit bytes, dropping the tiles
     * used least recently first. flags is not used. */
    void trimCache(long limit, int flags);

    long cacheBytes() const;

    int num_levels;
    TileMapLevel *levels;
    int kind;

  private:
    struct CachedTile {
        std::shared_ptr<const TileMapTile> tile;
        unsigned long used;
    };
    void closeSource();
    void adopt(std::shared_ptr<TileMapSource> source);

    std::string path_;
    std::shared_ptr<TileMapSource> source_;
    mutable std::mutex cache_mutex_; /* guards cache_, cache_bytes_, clock_ */
    std::map<long, CachedTile> cache_; /* key: level << 32 | tile */
    long cache_bytes_;
    unsigned long clock_;
    TileMapReader(const TileMapReader &) = delete;
    TileMapReader &operator=(const TileMapReader &) = delete;
};

/* Writes map data files; used by the converter and by tests. Levels must
 * be added from the coarsest to the finest. */
class TileMapWriter {
  public:
    explicit TileMapWriter(int kind);
    /* A grid level from a whole raster of width x height samples (row 0 at
     * north; int16 host order for elevations, 3 bytes per pixel for RGB). */
    void addGridLevel(double pixel_size, int tile_size, int width, int height, double west,
                      double north, const void *raster);
    /* A vector level of one tile holding every segment. Points are in
     * micro-degrees, host order; they are written in network order when
     * format is TILEMAP_FORMAT_NETPOINTS. */
    struct Segment {
        int32_t level;
        int32_t filled;
        std::vector<int32_t> points; /* lon, lat, lon, lat, ... */
    };
    void addVectorLevel(double resolution, int format, const std::vector<Segment> &segs);
    /* Writes the file; 0 or -1 with a message queued. */
    int write(const char *path) const;

  private:
    struct Level {
        TileMapLevel info;
        std::vector<std::vector<unsigned char>> tiles;
    };
    int kind_;
    std::vector<Level> levels_;
};
#endif

#endif

/*
 * Turns a tiled map source into pixels and vector paths. ZQMapData reads tiles through its
 * TileMapReader base. It either fills a reusable ARGB image for a view box in one of the map
 * projections, or strokes and fills the vector segments of the chosen level with a QPainter.
 * Elevation samples are coloured through a palette built once per process from the table below,
 * interpolated per unit of elevation; colour samples are used as they are, and both may be
 * reshaded by a gamma and a minimum lightness. A renderer is set up by its constructor, given a
 * level by setResolution, then drawn by drawImage, which splits the rows into bands for the
 * workers of a process-wide pool or fills them itself.
 */
#include "ZQMapData.h"

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <QPainterPath>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "ZQPolyDraw.h"
#include "ZQViewport.h"
#include "ZQ_PainterSetup.h"
#include "ZUMapTransform.h"
#include "basekit.h"
#include "pmtcomp.h"

// Elevation colours, {elevation, red, green, blue}; the elevations are
// scaled by 0.625 when the palette is built. The row of elevation -9999
// ends the table.
int zqmapdata_cpt_table[][4] = {
    {-5000, 44, 53, 99},    {-4900, 46, 54, 100},   {-4800, 48, 56, 103},   {-4700, 50, 59, 106},
    {-4600, 52, 60, 107},   {-4500, 54, 61, 109},   {-4400, 56, 63, 111},   {-4300, 57, 65, 113},
    {-4200, 60, 68, 116},   {-4100, 62, 70, 118},   {-4000, 64, 72, 120},   {-3900, 66, 74, 122},
    {-3800, 68, 75, 124},   {-3700, 70, 78, 126},   {-3600, 73, 81, 129},   {-3500, 76, 84, 132},
    {-3400, 77, 85, 133},   {-3300, 80, 88, 136},   {-3200, 82, 90, 138},   {-3100, 86, 94, 142},
    {-3000, 88, 96, 144},   {-2900, 90, 99, 146},   {-2800, 92, 101, 148},  {-2700, 95, 104, 151},
    {-2600, 98, 107, 154},  {-2500, 102, 111, 157}, {-2400, 105, 114, 160}, {-2300, 107, 117, 162},
    {-2200, 112, 121, 165}, {-2100, 117, 125, 167}, {-2000, 124, 131, 170}, {-1900, 130, 135, 173},
    {-1800, 134, 139, 175}, {-1700, 139, 143, 177}, {-1600, 143, 147, 180}, {-1500, 148, 152, 181},
    {-1400, 155, 158, 185}, {-1300, 159, 161, 187}, {-1200, 163, 165, 189}, {-1100, 166, 168, 191},
    {-1000, 170, 172, 193}, {-900, 175, 176, 195},  {-800, 180, 181, 197},  {-700, 182, 183, 199},
    {-600, 185, 186, 200},  {-500, 187, 188, 202},  {-400, 190, 191, 203},  {-300, 193, 193, 204},
    {-200, 194, 195, 205},  {-100, 196, 197, 206},  {0, 197, 197, 206},     {1, 0, 132, 53},
    {833, 51, 204, 0},      {1667, 244, 240, 113},  {3333, 244, 189, 69},   {5000, 152, 100, 43},
    {7500, 255, 255, 255},  {-9999, 0, 0, 0},
};

// Palette of zqmapdata_ncpt rows, one per integer elevation from zqmapdata_ecpt up; row a -
// zqmapdata_ecpt holds elevation a and its red, green and blue. Null until zqmapdata_make_cpt
// succeeds.
int (*zqmapdata_cpt)[4] = nullptr;
int zqmapdata_ecpt = 0;
int zqmapdata_ncpt = 0;

static pthread_mutex_t cpt_mutex = PTHREAD_MUTEX_INITIALIZER;

bool zqmapdata_make_cpt()
{
    // The lock covers both the check and the build, so concurrent renderers build the palette
    // once; once made, it stays for the life of the process.
    pthread_mutex_lock(&cpt_mutex);
    if (zqmapdata_cpt != nullptr) {
        pthread_mutex_unlock(&cpt_mutex);
        return true;
    }
    int nrows = 0;
    while (zqmapdata_cpt_table[nrows][0] != -9999) nrows++;
    // Scaled once: a palette that could not be made is made again later
    // from the same table.
    static bool scaled = false;
    if (!scaled) {
        // The cast truncates toward zero, so -4900 becomes -3062 rather than -3062.5.
        for (int k = 0; k < nrows; k++) zqmapdata_cpt_table[k][0] = (int)(zqmapdata_cpt_table[k][0] * 0.625);
        scaled = true;
    }
    // After scaling, the rows run from -3125 (-5000 × 0.625) to 4687 (7500 × 0.625, truncated), so
    // n is 7813 palette rows.
    int first = zqmapdata_cpt_table[0][0], last = zqmapdata_cpt_table[nrows - 1][0];
    int n = last - first + 1;
    int(*cpt)[4] = (int(*)[4])calloc((size_t)n, sizeof(*cpt));
    if (cpt == nullptr) {
        log_message(1, "zqmapdata_make_cpt: calloc(%d) error.\n", n);
        pthread_mutex_unlock(&cpt_mutex);
        return false;
    }
    // k is the first table row at or above a; since a never passes the last row, k stays below
    // nrows. An exact hit, or the first elevation, copies the row; otherwise the colour is
    // interpolated between rows k-1 and k and rounded. For a = -3100, between -3125 (red 44) and
    // -3062 (red 46): 44 + 25 × 2/63 + 0.5 gives red 45.
    for (int a = first; a <= last; a++) {
        int k = 0;
        while (k < nrows && zqmapdata_cpt_table[k][0] < a) k++;
        int *e = cpt[a - first];
        e[0] = a;
        if (zqmapdata_cpt_table[k][0] == a || k == 0) {
            for (int c = 1; c < 4; c++) e[c] = zqmapdata_cpt_table[k][c];
        } else {
            double e0 = zqmapdata_cpt_table[k - 1][0], e1 = zqmapdata_cpt_table[k][0];
            for (int c = 1; c < 4; c++) {
                double c0 = zqmapdata_cpt_table[k - 1][c], c1 = zqmapdata_cpt_table[k][c];
                e[c] = (int)(c0 + (a - e0) * ((c1 - c0) / (e1 - e0)) + 0.5);
            }
        }
    }
    // Published only after every row is filled and while the lock is held, so every later caller
    // finds the same complete palette.
    zqmapdata_ecpt = first;
    zqmapdata_ncpt = n;
    zqmapdata_cpt = cpt;
    pthread_mutex_unlock(&cpt_mutex);
    return true;
}

// A renderer that cannot be made for lack of memory throws std::bad_alloc,
// never the text that says its file cannot be read: the file is there, and
// a later try may find the memory.
ZQMapData::ZQMapData(QString file, int nthreads_) : TileMapReader()
{
    // zqmapdata_make_cpt fails only when calloc fails, so its failure is reported as no memory.
    if (!zqmapdata_make_cpt()) throw std::bad_alloc();
    // Cleared so that an ENOMEM seen afterwards can only come from openSource.
    errno = 0;
    if (openSource(file.toLocal8Bit().constData(), 0) < 0) {
        const bool no_memory = errno == ENOMEM;
        log_message(0, "ZQMapData::ZQMapData: openSource() error.\n");
        if (no_memory) throw std::bad_alloc();
        throw "ZQMapData::ZQMapData: error.";
    }
    // Reached only after the source opened, so a failed open adds no thread to the pool.
    setup(nthreads_);
}

// Opens no source; only the palette and the fill threads are set up.
ZQMapData::ZQMapData(int nthreads_) : TileMapReader()
{
    if (!zqmapdata_make_cpt()) throw std::bad_alloc();
    setup(nthreads_);
}

// One pool of fill workers serves every renderer: starting up to sixteen
// threads for each new map costs more than filling its image from tiles
// already read. Renderers take turns, each pointing the workers at itself
// for its cycle; the pool lives as long as the process.
namespace {
std::mutex shared_pool_mutex;  // guards shared_pool's workers and cycles
Pmtcomp *shared_pool = nullptr;

// The job of pool threads that are not filling for the current renderer. Threads are added with
// it, and drawImage gives it to every thread whose index is at or past the renderer's own count,
// so those threads return at once from the cycle.
long idle_fill(long index, long spare, void *renderer)
{
    (void)index;
    (void)spare;
    (void)renderer;
    return 0;
}
}  // namespace

void ZQMapData::setup(int n)
{
    // A resolution of -1 means no level is chosen: drawImage then clears the image, and fill_band
    // returns at once.
    resolution = -1;
    buffer = nullptr;
    buffer_size = 0;
    image = nullptr;
    image_width = image_height = 0;
    lightmin = 0.0;
    gamma = 1.0;
    xleft = xright = ybottom = ytop = dx = dy = 0.0;
    proj = 0;
    latr = lonr = 0.0;
    pool = nullptr;
    // The count is clamped to 1..16; a single thread means no pool, and the caller's thread fills
    // the image.
    nthreads = n < 1 ? 1 : n;
    if (nthreads <= 1) return;
    if (nthreads > 16) nthreads = 16;
    std::lock_guard<std::mutex> lock(shared_pool_mutex);
    // Fill threads that cannot be had (the process at its limit of threads,
    // or no memory) only make the fill slower: the image is filled by the
    // workers the pool has, by this thread when it has none, and that is
    // said at once. Refused, the layer was left blank under a box that
    // called its map file missing.
    const long mark = log_queue_mark();
    // The first renderer that wants more than one thread makes the pool. Later renderers only add
    // threads past those the pool already has, so the pool grows to the largest count asked for.
    if (shared_pool == nullptr) shared_pool = pmtcomp_create();
    const int wanted = nthreads;
    // Example: with a pool of 4 threads and a renderer wanting 8, threads 4 to 7 are added; if
    // adding thread 6 fails, nthreads becomes 6.
    for (long i = shared_pool != nullptr ? pmtcomp_nthreads(shared_pool) : 0; shared_pool != nullptr && i < nthreads;
         i++) {
        if (pmtcomp_addthread(shared_pool, idle_fill, i, 0, this) < 0) {
            nthreads = (int)pmtcomp_nthreads(shared_pool);
            break;
        }
    }
    if (nthreads < wanted) {
        // errno is kept across the flush so that the flush cannot replace the error of the failed
        // pool call before log_error runs.
        const int saved = errno;
        log_flush_to_queue_mark(mark);
        errno = saved;
        log_error(1, "ZQMapData::ZQMapData: %s error: the map is filled by %d thread%s instead of %d.\n",
                  shared_pool == nullptr ? "pmtcomp_create()" : "pmtcomp_addthread()", nthreads < 1 ? 1 : nthreads,
                  nthreads > 1 ? "s" : "", wanted);
    }
    // With a single thread there is nothing to share, so the renderer fills alone and keeps no
    // pointer to the pool.
    if (shared_pool == nullptr || nthreads <= 1) {
        nthreads = 1;
        return;
    }
    pool = shared_pool;
}

ZQMapData::~ZQMapData()
{
    // The image only wraps buffer (a QImage made from a data pointer does not own it), so each is
    // released on its own, the image first.
    delete image;
    free(buffer);
}

int ZQMapData::setResolution(int level)
{
    // An out-of-range level leaves the previous one in place.
    if (level < 0 || level >= num_levels) {
        log_message(0, "ZQMapData::setResolution: resolution %d outside of range.\n", level);
        return -1;
    }
    resolution = level;
    return 0;
}

int ZQMapData::setResolution(double x)
{
    // The first level whose absolute pixel size is below x wins, else the last level. With pixel
    // sizes 0.5, 0.1 and 0.02, x = 0.2 chooses level 1 and x = 0.01 falls to level 2.
    int level = num_levels - 1;
    for (int i = 0; i < num_levels; i++) {
        if (fabs(levels[i].pixel_size) < x) {
            level = i;
            break;
        }
    }
    return setResolution(level);
}

QImage *ZQMapData::drawImage(int w, int h, int proj_, double xleft_, double xright_, double ybottom_, double ytop_,
                             double lonr_, double latr_, double gamma_, double lightmin_)
{
    if (w < 1 || h < 1) return nullptr;
    // Reset for each image; any allocation failure of this image sets it again, in this thread or
    // in a worker.
    short_of_memory = false;
    // The buffer only grows and is reused across calls. The QImage is rebuilt only when the size
    // changes, and it wraps the buffer with a stride of four bytes per pixel.
    if (image == nullptr || image_width != w || image_height != h) {
        size_t need = (size_t)w * h * 4;
        if (buffer == nullptr || buffer_size < need) {
            unsigned char *b = (unsigned char *)realloc(buffer, need);
            if (b == nullptr) {
                short_of_memory = true;
                return nullptr;
            }
            buffer = b;
            buffer_size = need;
        }
        // Cleared first: a new image that finds no memory throws, and the
        // old one must not be deleted again.
        delete image;
        image = nullptr;
        image = new QImage(buffer, w, h, w * 4, QImage::Format_ARGB32);
        image_width = w;
        image_height = h;
    }
    // A non-positive gamma means 1, and lightmin is clamped to 0..1.
    gamma = gamma_ <= 0.0 ? 1.0 : gamma_;
    lightmin = lightmin_ < 0.0 ? 0.0 : (lightmin_ > 1.0 ? 1.0 : lightmin_);
    xleft = xleft_;
    xright = xright_;
    ybottom = ybottom_;
    ytop = ytop_;
    // dx and dy are the steps between pixel centres: column 0 lies at xleft and column w-1 at
    // xright, and row 0 lies at ytop.
    dx = (xright - xleft) / (w - 1);
    dy = (ytop - ybottom) / (h - 1);
    proj = proj_;
    latr = latr_;
    lonr = lonr_;
    if (resolution < 0 || resolution >= num_levels) {
        // Nothing to show; the workers fill (and clear) every pixel
        // otherwise.
        memset(buffer, 0, (size_t)w * h * 4);
        return image;
    }
    // The shaded lightness depends on a pixel's brightest and darkest
    // channels only through their sum: one power per sum, not per pixel.
    if (lightmin != 0.0 || gamma != 1.0) {
        // s is the sum of a pixel's brightest and darkest channel, 0..510; lightness[s] is 255 ×
        // (lightmin + (1 - lightmin) × (s/510)^gamma). With gamma 1 and lightmin 0.5, s = 250
        // gives 190. When both values are neutral, the table is not built and shade_rgb is told to
        // skip it.
        for (int s = 0; s <= 510; s++) {
            double L = 0.5 * s / 255.0;
            L = pow(L, gamma);
            L = lightmin + (1.0 - lightmin) * L;
            lightness[s] = (int)(L * 255);
        }
    }
    // In the cylindrical projections the tile column and pixel of each image column depend only on
    // x, so they are located once here. A column outside the level gets tile -1 and stays
    // transparent.
    if (proj != ZQ_MAP_EDP && proj != ZQ_MAP_GLOBE) {
        column_tile.resize((size_t)w);
        column_pixel.resize((size_t)w);
        for (int j = 0; j < w; j++) {
            long tx;
            int px;
            if (locateColumn(resolution, xleft + j * dx, &tx, &px) < 0) {
                tx = -1;
                px = 0;
            }
            column_tile[(size_t)j] = tx;
            column_pixel[(size_t)j] = px;
        }
    }
    {
        // Failures are forgotten at each image, so a tile that failed before is tried again and,
        // if it fails again, reported once more.
        std::lock_guard<std::mutex> lock(failed_mutex);
        failed_tiles.clear();
        nfailed = 0;
    }
    if (pool != nullptr) {
        // The pool mutex is held through the whole cycle: each thread's job points at this
        // renderer, and no other renderer can repoint the threads until processthreads returns.
        // Thread i fills band i, so only the first nthreads threads get fill_image.
        std::lock_guard<std::mutex> lock(shared_pool_mutex);
        long n = pmtcomp_nthreads(pool);
        for (long i = 0; i < n; i++) pmtcomp_setthread(pool, i, i < nthreads ? fill_image : idle_fill, i, 0, this);
        pmtcomp_processthreads(pool);
    } else {
        // Without a pool, band 0 with nthreads 1 covers the whole image.
        fill_image(0, 0, this);
    }
    return image;
}

// A pixel of the given channels, shaded unless plain.
static inline uint32_t shade_rgb(const ZQMapData *m, int r, int g, int b, bool plain)
{
    // Each channel keeps its distance from the midpoint of the brightest and darkest channels, and
    // the midpoint is replaced by the lightness of their sum. Example: 200, 100, 50 has midpoint
    // 125 and sum 250; with a lightness of 190 it becomes 255 (clamped from 265), 165 and 115.
    if (!plain) {
        int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
        int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
        int mid = (mx + mn) / 2;
        int dr = r - mid, dg = g - mid, db = b - mid;
        int Li = m->lightness[mx + mn];
        r = dr + Li;
        g = dg + Li;
        b = db + Li;
        r = r < 0 ? 0 : (r > 255 ? 255 : r);
        g = g < 0 ? 0 : (g > 255 ? 255 : g);
        b = b < 0 ? 0 : (b > 255 ? 255 : b);
    }
    // Opaque 0xAARRGGBB, the layout of QImage::Format_ARGB32; a value of 0 is a fully transparent
    // pixel.
    return 0xff000000u | ((uint32_t)r << 16) | ((uint32_t)g << 8) | (uint32_t)b;
}

// The pixel of one sample of a tile; transparent for an elevation without
// a palette.
static inline uint32_t shade_sample(const ZQMapData *m, int kind, const unsigned char *sample, bool plain)
{
    if (kind == TILEMAP_SAMPLE_ELEVATION) {
        if (zqmapdata_cpt == nullptr) return 0;
        // An elevation is two bytes in host order, copied out so that the sample need not be
        // aligned. An elevation outside the palette takes the nearest end: with the palette
        // starting at -3125, an elevation of -4000 gets row 0.
        int16_t e;
        memcpy(&e, sample, 2);
        int k = e - zqmapdata_ecpt;
        if (k < 0) k = 0;
        if (k > zqmapdata_ncpt - 1) k = zqmapdata_ncpt - 1;
        return shade_rgb(m, zqmapdata_cpt[k][1], zqmapdata_cpt[k][2], zqmapdata_cpt[k][3], plain);
    }
    // A colour sample is three bytes: red, green, blue.
    return shade_rgb(m, sample[0], sample[1], sample[2], plain);
}

bool ZQMapData::tileFailed(int tile) const
{
    // Tiles are read fine almost always: no lock then.
    if (nfailed.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(failed_mutex);
    return std::binary_search(failed_tiles.begin(), failed_tiles.end(), tile);
}

bool ZQMapData::noteFailedTile(int tile)
{
    std::lock_guard<std::mutex> lock(failed_mutex);
    // The list stays sorted for the binary search in tileFailed. The result is true only for the
    // first failure of a tile in this image, which keeps its report to one.
    auto it = std::lower_bound(failed_tiles.begin(), failed_tiles.end(), tile);
    if (it != failed_tiles.end() && *it == tile) return false;
    failed_tiles.insert(it, tile);
    nfailed.store((int)failed_tiles.size(), std::memory_order_release);
    return true;
}

namespace {
// Loads a tile for a worker. A tile that cannot be read leaves its pixels
// transparent; it is reported once per image, and what the reader queued
// about it is dropped, since the report says it already and the queue
// would otherwise gain the reader's lines at every repaint. serial marks
// where the worker's own messages of this image begin.
bool load_tile(ZQMapData *m, int tile, long serial, int *bad_tile, const unsigned char **samples)
{
    // bad_tile is this worker's last failed tile, checked first so that the neighbouring pixels of
    // a failed tile skip the shared list.
    if (tile == *bad_tile || m->tileFailed(tile)) {
        *bad_tile = tile;
        return false;
    }
    const void *s;
    errno = 0;
    if (m->loadTileGrid(m->resolution, tile, &s) < 0) {
        if (errno == ENOMEM) m->short_of_memory = true;
        // Drops what this thread queued since serial, that is, the reader's messages about the
        // failure; the single report below replaces them.
        log_clear_own_since(serial);
        if (m->noteFailedTile(tile)) log_error(0, "fill_image: loadTileGrid() error.\n");
        *bad_tile = tile;
        return false;
    }
    *samples = (const unsigned char *)s;
    return true;
}
}  // namespace

// One band of the image; fill_image runs it where a failed allocation cannot
// leave a worker's thread (that would end the process).
static long fill_band(long index, long spare, void *renderer);

long fill_image(long index, long spare, void *renderer)
{
    try {
        // Any std::bad_alloc in the band, including one from the transform made there, is caught
        // here and marks the renderer short of memory; the band's rows keep whatever the buffer
        // held.
        return fill_band(index, spare, renderer);
    } catch (const std::bad_alloc &) {
        static_cast<ZQMapData *>(renderer)->short_of_memory = true;
        log_error(1, "fill_image: out of memory; band %ld of the map is left unfilled.\n", index);
        return -1;
    }
}

static long fill_band(long index, long spare, void *renderer)
{
    (void)spare;
    ZQMapData *m = (ZQMapData *)renderer;
    if (m->image == nullptr || m->resolution < 0 || m->image_height < 1 || m->nthreads < 1) return 0;
    int h = m->image_height, w = m->image_width;
    // The rows are split into nthreads bands, and the last band takes the remainder: h = 100 with
    // 3 threads gives rows 0-32, 33-65 and 66-99. With fewer rows than threads, each band is one
    // row and the surplus indices return at once.
    int band = h / m->nthreads;
    if (band < 1) band = 1;
    int first = (int)index * band;
    if (first >= h) return 0;
    int end = first + band < h ? first + band : h;
    if (index == m->nthreads - 1) end = h;
    std::unique_ptr<ZUMapTransform> owned;
    // The azimuthal projections need a transform centred on the view's latitude and longitude;
    // each band makes and owns its own.
    if (m->proj == ZQ_MAP_EDP || m->proj == ZQ_MAP_GLOBE) owned.reset(new ZUMapTransform(m->latr, m->lonr));
    ZUMapTransform *t = owned.get();
    const TileMapLevel &lv = m->levels[m->resolution];
    int kind = lv.grid.sample_kind;
    // last_tile and samples hold the tile under the pixels just filled, so a tile is loaded only
    // when the walk crosses into another one.
    int last_tile = -1, bad_tile = -1;
    long serial = log_queue_serial();
    const unsigned char *samples = nullptr;
    uint32_t *pixels = (uint32_t *)m->buffer;
    bool plain = m->lightmin == 0.0 && m->gamma == 1.0;
    // The column table is used only when it was built for this width; a table of another size
    // leaves the band to the per-pixel path.
    if (t == nullptr && m->column_tile.size() == (size_t)w) {
        // Latitudes follow the rows and longitudes the columns: each row
        // is located once, its columns from the table.
        int sb = kind == TILEMAP_SAMPLE_ELEVATION ? 2 : 3;
        for (int i = first; i < end; i++) {
            double y = m->ytop - i * m->dy;
            // In Mercator the row's y is a stretched ordinate in degree units, turned back here
            // into a latitude: y = 0 gives 0, and the poles lie at infinity.
            if (m->proj == ZQ_MAP_MERC) y = 2.0 * (atan(exp(y * M_PI / 180.0)) - M_PI / 4.0) * 180.0 / M_PI;
            long ty;
            int py;
            // A row that lies outside the level leaves the whole row transparent.
            bool row = m->locateRow(m->resolution, y, &ty, &py) == 0;
            uint32_t *out = pixels + (size_t)i * w;
            for (int j = 0; j < w; j++) {
                uint32_t value = 0;
                long tx = m->column_tile[(size_t)j];
                if (row && tx >= 0) {
                    // Tiles are numbered row by row across the level's grid of ntiles_x columns.
                    int tile = (int)(ty * lv.grid.ntiles_x + tx);
                    if (tile != last_tile) {
                        if (!load_tile(m, tile, serial, &bad_tile, &samples)) {
                            out[j] = 0;
                            continue;
                        }
                        last_tile = tile;
                    }
                    // Byte offset of the sample within the tile: py rows of tile_w samples, then
                    // column_pixel samples.
                    long off = ((long)py * lv.grid.tile_w + m->column_pixel[(size_t)j]) * sb;
                    value = shade_sample(m, kind, samples + off, plain);
                }
                out[j] = value;
            }
        }
        return 0;
    }
    for (int i = first; i < end; i++) {
        double y = m->ytop - i * m->dy;
        if (m->proj == ZQ_MAP_MERC) y = 2.0 * (atan(exp(y * M_PI / 180.0)) - M_PI / 4.0) * 180.0 / M_PI;
        for (int j = 0; j < w; j++) {
            double x = m->xleft + j * m->dx;
            double lat = y, lon = x;
            // Pixels without data stay transparent; outside the globe's
            // disc they are shaded black.
            uint32_t value = 0;
            if (m->proj == ZQ_MAP_EDP) {
                // Every pixel of the equidistant view is mapped to a latitude and longitude.
                t->edpDelxy2latlon(x, y, &lat, &lon);
            } else if (m->proj == ZQ_MAP_GLOBE && t->globeDelxy2latlon(x, y, &lat, &lon) < 0) {
                // Black is shaded too, so with lightmin 0.2 the area outside the globe is grey 51.
                pixels[(size_t)i * w + j] = shade_rgb(m, 0, 0, 0, plain);
                continue;
            }
            long tx, ty;
            int tile = m->locateTile(m->resolution, lat, lon, &tx, &ty);
            if (tile >= 0) {
                if (tile != last_tile) {
                    if (!load_tile(m, tile, serial, &bad_tile, &samples)) {
                        pixels[(size_t)i * w + j] = 0;
                        continue;
                    }
                    last_tile = tile;
                }
                // locatePixel gives the sample's byte offset within the tile; a negative result
                // leaves the pixel transparent.
                long off = m->locatePixel(m->resolution, &lv.grid, tx, ty, lat, lon, nullptr, nullptr);
                if (off >= 0) value = shade_sample(m, kind, samples + off, plain);
            }
            pixels[(size_t)i * w + j] = value;
        }
    }
    return 0;
}

static double merc_lat(double lat)
{
    // The poles give ±100000 rather than an infinite value, so the comparisons with the view's
    // limits stay finite.
    if (lat >= 90.0) return 100000.0;
    if (lat <= -90.0) return -100000.0;
    // Forward Mercator in degree units, the inverse of the row conversion in fill_band: latitude
    // 45 gives about 50.5.
    return 180.0 * log(tan(M_PI / 2.0 * lat / 180.0 + M_PI / 4.0)) / M_PI;
}

// Into -180..180 in one step: a view centre may lie any number of turns
// away (and is NaN for a non-finite one, which matches nothing).
static double wrap180(double lon)
{
    if (lon >= -180.0 && lon <= 180.0) return lon;
    // Example: 370 gives 10, 190 gives -170 and 540 gives 180.
    lon = fmod(lon, 360.0);
    if (lon > 180.0)
        lon -= 360.0;
    else if (lon < -180.0)
        lon += 360.0;
    return lon;
}

// The copy of x that lies within 180 degrees of ref, in one step.
static double nearest_turn(double x, double ref)
{
    double d = x - ref;
    // Example: x = 350 with ref 0 gives -10, and x = 900 gives 180; a difference of exactly ±180
    // is kept as it is.
    if (d > 180.0) return x - 360.0 * ceil((d - 180.0) / 360.0);
    if (d < -180.0) return x + 360.0 * ceil((-180.0 - d) / 360.0);
    return x;
}

void ZQMapData::drawVector(QPainter &painter, ZqViewport *V, unsigned int mask, QList<ZQ_Color> colors, int *widths,
                           int *minres, ZQ_Color &evenFill, ZQ_Color &oddFill)
{
    if (V == nullptr || resolution < 0 || resolution >= num_levels) return;
    const TileMapLevel &lv = levels[resolution];
    if (lv.grid.vtiles == nullptr) return;
    // Points in the net format are stored in network byte order and swapped to host order below.
    bool net = lv.format == TILEMAP_FORMAT_NETPOINTS;
    int w = zq_plot_span(V->display_width, V->mleft, V->mright);
    int h = zq_plot_span(V->display_height, V->mbottom, V->mtop);
    double *xplt = nullptr, *yplt = nullptr;
    long room = 0;
    bool azimuthal = V->map == ZQ_MAP_EDP || V->map == ZQ_MAP_GLOBE;
    // alat and alon are the antipode of the view centre: a centre at 40, 10 gives -40, -170.
    double alat = -V->latr, alon = wrap180(V->lonr + 180.0);
    for (int t = 0; t < lv.ntiles; t++) {
        const TileMapVectorTile &tile = lv.grid.vtiles[t];
        for (int64_t s = 0; s < tile.nsegs; s++) {
            const TileMapSegment &sg = tile.segs[s];
            int li = sg.level - 1;
            bool in_table = li >= 0 && li < 10;
            // Level li+1 is skipped while the chosen resolution is below its minres entry. Levels
            // outside 1..10 have no entry and are never skipped this way.
            if (minres != nullptr && in_table && resolution < minres[li]) continue;
            // The bounds are in micro-degrees; for Mercator they are turned into plotted ordinates
            // before the cut against the view's latitude range.
            double mnlat = sg.minlat * 1e-6, mxlat = sg.maxlat * 1e-6;
            if (V->map == ZQ_MAP_MERC) {
                mnlat = merc_lat(mnlat);
                mxlat = merc_lat(mxlat);
            }
            if (mnlat > V->map_maxlat || mxlat < V->map_minlat) continue;
            bool pen = false;
            // An all-ones mask strokes every segment with the first colour and width. Otherwise
            // bit li selects level li+1, which also needs a valid colour and a width of at least
            // 0.
            if (mask == 0xffffffffu) {
                ZQ_setup_line(&painter, &colors[0], widths[0], 1, 0x80);
                pen = true;
            } else if (in_table && (mask & (1u << li)) && colors[li].color.isValid() && widths[li] >= 0) {
                ZQ_setup_line(&painter, &colors[li], widths[li], 1, 0x80);
                pen = true;
            } else {
                painter.setPen(Qt::NoPen);
            }
            bool brush = false;
            // Only segments marked filled get a brush: even levels use evenFill and odd levels use
            // oddFill.
            if (sg.filled && sg.level % 2 == 0 && evenFill.color.isValid()) {
                ZQ_setup_fill(&painter, &evenFill);
                brush = true;
            } else if (sg.filled && sg.level % 2 == 1 && oddFill.color.isValid()) {
                ZQ_setup_fill(&painter, &oddFill);
                brush = true;
            } else {
                painter.setBrush(Qt::NoBrush);
            }
            if (!pen && !brush) continue;
            if (sg.npts <= 0) continue;
            // Both point arrays only grow, to at least 10 doubles and two more than the segment's
            // points, and they are reused for later segments; room counts the doubles each array
            // holds.
            long need = (long)sg.npts + 2;
            if (need < 10) need = 10;
            if (need > room) {
                size_t bytes = (size_t)need * sizeof(double);
                if (xplt == nullptr) {
                    xplt = (double *)malloc(bytes);
                    if (xplt == nullptr) {
                        log_error(1, "ZQMapData::ZQdrawVector: malloc(xplt,%ld) error.\n", (long)bytes);
                        short_of_memory = true;
                        return;
                    }
                    yplt = (double *)malloc(bytes);
                    if (yplt == nullptr) {
                        log_error(1, "ZQMapData::ZQdrawVector: malloc(yplt,%ld) error.\n", (long)bytes);
                        short_of_memory = true;
                        free(xplt);
                        return;
                    }
                } else {
                    double *nx = (double *)realloc(xplt, bytes);
                    if (nx == nullptr) {
                        log_error(1, "ZQMapData::ZQdrawVector: realloc(xplt,%ld) error.\n", (long)bytes);
                        short_of_memory = true;
                        free(xplt);
                        free(yplt);
                        return;
                    }
                    xplt = nx;
                    double *ny = (double *)realloc(yplt, bytes);
                    if (ny == nullptr) {
                        log_error(1, "ZQMapData::ZQdrawVector: realloc(yplt,%ld) error.\n", (long)bytes);
                        short_of_memory = true;
                        free(xplt);
                        free(yplt);
                        return;
                    }
                    yplt = ny;
                }
                room = need;
            }
            int n = (int)sg.npts;
            QPainterPath *path = nullptr;
            if (azimuthal) {
                for (int k = 0; k < n; k++) {
                    int32_t x = sg.points[2 * k], y = sg.points[2 * k + 1];
                    if (net) {
                        x = (int32_t)bytes_net_to_host_u32((uint32_t)x);
                        y = (int32_t)bytes_net_to_host_u32((uint32_t)y);
                    }
                    // Points are in micro-degrees; azimuthal longitudes are wrapped into
                    // -180..180.
                    xplt[k] = wrap180(x * 1e-6);
                    yplt[k] = y * 1e-6;
                }
                path = new QPainterPath();
                path->setFillRule(Qt::OddEvenFill);
                // If the antipode lies inside the ring, the path begins with the whole plot
                // rectangle. Under odd-even filling the ring then cuts a hole in it, so the fill
                // covers what lies outside the ring.
                if (isInside(alat, alon, n, yplt, xplt)) {
                    path->moveTo(0, 0);
                    path->lineTo(w, 0);
                    path->lineTo(w, h);
                    path->lineTo(0, h);
                    path->lineTo(0, 0);
                }
                ZQPolyDraw pd(V, 0);
                pd.addPoints(path, n, xplt, yplt, 1, 0);
                // The clip is set in widget coordinates, before the painter is moved to the plot's
                // corner.
                painter.setClipRect(zq_plot_box(*V));
                painter.translate(V->mleft, V->mtop);
                ZQ_draw_path(&painter, *path);
                painter.translate(-V->mleft, -V->mtop);
            } else {
                int64_t offset = 0, prev = 0;
                for (int k = 0; k < n; k++) {
                    int32_t x = sg.points[2 * k], y = sg.points[2 * k + 1];
                    if (net) {
                        x = (int32_t)bytes_net_to_host_u32((uint32_t)x);
                        y = (int32_t)bytes_net_to_host_u32((uint32_t)y);
                        // Net longitudes are unwrapped: each point is shifted by whole turns to
                        // within 180 degrees of the previous one, so a line across the date line
                        // stays continuous. Example: after 179.5, a point at -179.5 becomes 180.5.
                        int64_t xx = x;
                        if (k > 0) {
                            while (xx + offset - prev > 180000000) offset -= 360000000;
                            while (xx + offset - prev < -180000000) offset += 360000000;
                        }
                        prev = xx + offset;
                        xplt[k] = (double)prev * 1e-6;
                    } else {
                        xplt[k] = x * 1e-6;
                    }
                    yplt[k] = y * 1e-6;
                }
                // A ring that reaches below -80 degrees is treated as one around the south pole.
                int south = sg.minlat < -80000000 ? 1 : 0;
                if (south) {
                    // The file closes a ring around the pole with a walk
                    // along it; the wrapping closes it along the pole on its
                    // own, and both together would cancel under odd-even
                    // filling.
                    int m = 0;
                    for (int k = 0; k < n; k++) {
                        if (yplt[k] <= -90.0) continue;
                        xplt[m] = xplt[k];
                        yplt[m] = yplt[k];
                        m++;
                    }
                    n = m;
                    if (n == 0) continue;
                }
                // The pen follows the coast alone, not the closure along
                // the pole.
                QPainterPath *outline = nullptr;
                // The outline is asked for only when a pen is set. A null path is skipped, and
                // both the path and the outline are deleted after drawing.
                path = ZQViewport::wrapLongitudes(V, n, xplt, yplt, 0, south, pen ? &outline : nullptr);
                if (path == nullptr) continue;
                painter.translate(V->mleft, V->mtop);
                painter.setClipRect(0, 0, w, h);
                ZQ_draw_path(&painter, *path, outline);
                painter.translate(-V->mleft, -V->mtop);
                delete outline;
            }
            delete path;
        }
    }
    free(xplt);
    free(yplt);
}

int ZQMapData::isInside(double lat, double lon, int n, double *lats, double *lons)
{
    // Casts a ray from the point toward higher latitudes and counts the ring edges it meets; an
    // odd count means inside.
    int count = 0;
    for (int i = 0; i < n; i++) {
        int k = i + 1 < n ? i + 1 : 0;
        double y1 = lats[i], y2 = lats[k];
        if (y1 < lat && y2 < lat) continue;
        double x1 = lons[i], x2 = lons[k];
        // Both ends of the edge are brought within half a turn of the point's longitude while the
        // edge keeps its own span, so an edge across the date line is tested as one piece.
        x2 = nearest_turn(x2, x1);
        double moved = nearest_turn(x1, lon);
        x2 += moved - x1;
        x1 = moved;
        // An edge of constant longitude runs parallel to the ray and is skipped.
        if (x1 == x2) continue;
        if (x2 < x1) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        if (lon < x1 || lon > x2) continue;
        // An edge that straddles the point's latitude counts when it crosses above the point; an
        // edge wholly at or above counts always. Example: for the square 0..10 by 0..10 and the
        // point 5, 5, only the top edge counts, giving 1, so the point is inside.
        if ((y1 >= lat) != (y2 >= lat)) {
            double y = y1 + (lon - x1) * (y2 - y1) / (x2 - x1);
            if (y >= lat) count++;
        } else {
            count++;
        }
    }
    return count % 2;
}

// The renderer behind one map layer: a tiled map data file with the
// choice of a resolution level for the current scale, grid images filled
// by a pool of up to 16 workers (one pool for all renderers, which take
// turns), and vector drawing in the viewport's projection.
//
// Qt thread only, except fill_image, which the pool's workers run on
// disjoint row bands during drawImage.
#ifndef ZQPLOT_ZQMAPDATA_H
#define ZQPLOT_ZQMAPDATA_H

#include <QImage>
#include <QList>
#include <QPainter>
#include <QString>
#include <atomic>
#include <mutex>
#include <vector>

#include "ZQ_Color.h"
#include "zumapdata.h"

struct Pmtcomp;
struct ZqViewport;

// The elevation palette: one {elevation, red, green, blue} entry per
// integer elevation from zqmapdata_ecpt on, built once per process.
extern int (*zqmapdata_cpt)[4];
extern int zqmapdata_ecpt;
extern int zqmapdata_ncpt;
extern int zqmapdata_cpt_table[][4];
// The palette, made once; false (with the reason queued) when it cannot be.
bool zqmapdata_make_cpt();

class ZQMapData : public TileMapReader {
  public:
    ZQMapData(QString file, int nthreads);
    explicit ZQMapData(int nthreads);
    ~ZQMapData();
    ZQMapData(const ZQMapData &) = delete;
    ZQMapData &operator=(const ZQMapData &) = delete;

    int setResolution(int level);
    int setResolution(double degreesPerPixel);
    QImage *drawImage(int w, int h, int proj, double xleft, double xright, double ybottom, double ytop,
                      double lonr, double latr, double gamma, double lightmin);
    void drawVector(QPainter &painter, ZqViewport *V, unsigned int mask, QList<ZQ_Color> colors, int *widths,
                    int *minimumResolutions, ZQ_Color &evenFill, ZQ_Color &oddFill);
    static int isInside(double lat, double lon, int n, double *lats, double *lons);

    int resolution;  // current level, -1 until chosen
    int nthreads;
    unsigned char *buffer;  // pixels of the image, owned
    size_t buffer_size;
    QImage *image;  // over buffer, owned
    int image_width;
    int image_height;
    double lightmin;
    double gamma;
    int lightness[511];  // shaded lightness by the sum of a pixel's brightest and darkest channels
    // Where the image's longitudes are the same in every row (all but the
    // azimuthal projections): per image column its tile column (-1: no
    // data) and the pixel column in that tile.
    std::vector<long> column_tile;
    std::vector<int> column_pixel;
    double xleft, xright, ybottom, ytop, dx, dy;
    int proj;  // ZQ_MAP_*
    double latr, lonr;
    Pmtcomp *pool;  // the fill workers every renderer shares; null without threads

    // Tiles of the current image that could not be read. A broken tile is
    // reported once per image and not read again for its other pixels, by
    // whichever worker meets it first.
    bool tileFailed(int tile) const;
    bool noteFailedTile(int tile);  // true for a tile not yet noted
    // Whether the last image lacks a part for want of memory (a band or a
    // tile that could not be had), or the last vector drawing lines (their
    // points found no room): drawn again when memory allows. The vector
    // drawing only sets it; its caller clears it first.
    std::atomic<bool> short_of_memory{false};

  private:
    mutable std::mutex failed_mutex;  // guards failed_tiles
    std::vector<int> failed_tiles;    // sorted
    std::atomic<int> nfailed{0};      // size of failed_tiles, read without the lock
    void setup(int nthreads);
};

long fill_image(long index, long spare, void *renderer);

#endif

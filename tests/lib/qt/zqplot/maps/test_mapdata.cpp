// The map renderer: elevation palette, lightness, the worker split of grid
// images, and vector coasts drawn from the build's map data in every map
// projection, checked by pixels at known land, sea and lake points.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <math.h>
#include <string.h>
#include <vector>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <string>

#include "ZQMapData.h"
#include "ZQViewport.h"
#include "basekit.h"
#include "support_viewport.h"
#include "pmtcomp_testing.h"
#include "zumapdata_testing.h"

using namespace zqtest;

namespace {

std::string maps(const char *name) { return std::string(QV_BUILD_DIR) + "/data/maps/" + name; }

bool have_maps()
{
    return access(maps("coasts.vector.zmd").c_str(), R_OK) == 0 &&
           access(maps("test/relief.coarse.grid.zmd").c_str(), R_OK) == 0;
}

// A fresh folder for the test's files, under TMPDIR.
std::string temp_dir(const char *prefix)
{
    std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + prefix +
                      std::to_string((long)getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

QRgb argb(const QImage *img, int x, int y) { return ((const QRgb *)img->constScanLine(y))[x]; }

class MapData : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void TearDown() override { delete vp; }
    void make(int w, int h, const char *map, const char *range, const char *latr = "0", const char *lonr = "0")
    {
        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(w, h);
        set("map", map);
        set("latr", latr);
        set("lonr", lonr);
        set("range", range);
        vp->setScales();
        vp->computeMapBB();
    }
    void set(const char *key, const char *value) { ASSERT_GE(vp->configure(key, value, (char *)NULL), 0) << key; }
    QPoint pixel(double lat, double lon)
    {
        double px, py;
        EXPECT_EQ(vp->getPcoords(lon, lat, &px, &py, 0, 0), 0);
        return QPoint((int)px, (int)py);
    }
    ZQViewport *vp = nullptr;
};

}  // namespace

TEST(MapPalette, ElevationColoursAndSharedTable)
{
    zqmapdata_make_cpt();
    int (*first)[4] = zqmapdata_cpt;
    ZQMapData a(1), b(4);  // more renderers do not build or scale it again
    ASSERT_EQ(zqmapdata_cpt, first);
    EXPECT_EQ(zqmapdata_ecpt, -3125);
    EXPECT_EQ(zqmapdata_ncpt, 7813);
    EXPECT_EQ(zqmapdata_cpt_table[0][0], -3125);
    EXPECT_EQ(zqmapdata_cpt_table[52][0], 520);
    struct Case {
        int elevation, r, g, b;
    } cases[] = {
        {0, 197, 197, 206},
        {1, (int)(0 + 1 * (51.0 / 520) + 0.5), (int)(132 + 1 * (72.0 / 520) + 0.5), (int)(53 - 1 * (53.0 / 520) + 0.5)},
        {-3125, 44, 53, 99},
        {4687, 255, 255, 255},
        {520, 51, 204, 0},
    };
    for (const Case &c : cases) {
        int *e = zqmapdata_cpt[c.elevation - zqmapdata_ecpt];
        EXPECT_EQ(e[0], c.elevation);
        EXPECT_EQ(e[1], c.r) << c.elevation;
        EXPECT_EQ(e[2], c.g) << c.elevation;
        EXPECT_EQ(e[3], c.b) << c.elevation;
    }
}

TEST(MapGrid, WorkerBandsCoverEveryRowAndLightnessApplies)
{
    // A one-level RGB file of a single colour per row: every pixel of the
    // image must be filled whatever the number of workers.
    std::string dir = temp_dir("zqmapgrid_");
    std::string file = dir + "/black.zmd";
    std::vector<unsigned char> rgb(36 * 18 * 3, 0);
    TileMapWriter w(TILEMAP_KIND_RGB);
    w.addGridLevel(10.0, 8, 36, 18, -180, 90, rgb.data());
    ASSERT_EQ(w.write(file.c_str()), 0);
    for (int threads : {1, 4, 16, 20}) {
        for (int h : {3, 10, 37}) {
            ZQMapData d(QString::fromStdString(file), threads);
            EXPECT_EQ(d.nthreads, threads > 16 ? 16 : threads);
            ASSERT_EQ(d.setResolution(0), 0);
            QImage *img = d.drawImage(20, h, ZQ_MAP_GEOG, -170, 170, -80, 80, 0, 0, 1.0, 0.0);
            ASSERT_NE(img, nullptr);
            long opaque = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < 20; x++) opaque += qAlpha(argb(img, x, y)) == 255 && argb(img, x, y) == 0xff000000u;
            EXPECT_EQ(opaque, 20L * h) << threads << " threads, " << h << " rows";
            // Black with gamma 0.7 and minimum lightness 0.1 becomes 25 grey.
            img = d.drawImage(20, h, ZQ_MAP_GEOG, -170, 170, -80, 80, 0, 0, 0.7, 0.1);
            EXPECT_EQ(argb(img, 5, h - 1), qRgba(25, 25, 25, 255));
        }
    }
    // Levels chosen for a scale, and refused out of range.
    ZQMapData d(QString::fromStdString(file), 1);
    EXPECT_EQ(d.setResolution(100.0), 0);
    EXPECT_EQ(d.resolution, 0);
    EXPECT_EQ(d.setResolution(0.001), 0);
    log_clear_queue(0);
    EXPECT_EQ(d.setResolution(1), -1);
    char *msg = log_queue_text(0);
    EXPECT_STREQ(msg, "ZQMapData::setResolution: resolution 1 outside of range.\n");
    free(msg);
    log_clear_queue(0);
    // A file that cannot be opened throws after queuing the reason.
    EXPECT_THROW(ZQMapData(QString::fromStdString(dir + "/missing.zmd"), 2), const char *);
    msg = log_queue_text(0);
    EXPECT_NE(strstr(msg, "ZQMapData::ZQMapData: openSource() error."), nullptr) << msg;
    free(msg);
    log_clear_queue(0);
}

TEST(MapGrid, UnreadableTilesAreReportedOncePerImage)
{
    // A file cut short after the map opened it: no tile can be read any
    // more. Each repaint reports each broken tile once (not once per
    // pixel), leaves its pixels transparent and leaves nothing queued.
    std::string dir = temp_dir("zqmapcut_");
    std::string file = dir + "/cut.zmd";
    std::vector<unsigned char> rgb(36 * 18 * 3, 200);
    TileMapWriter w(TILEMAP_KIND_RGB);
    w.addGridLevel(10.0, 4, 36, 18, -180, 90, rgb.data());  // 9 x 5 tiles
    ASSERT_EQ(w.write(file.c_str()), 0);
    struct Case {
        int threads, proj;
    } cases[] = {{1, ZQ_MAP_GEOG}, {4, ZQ_MAP_GEOG}, {16, ZQ_MAP_MERC}, {4, ZQ_MAP_GLOBE}};
    for (const Case &c : cases) {
        ZQMapData d(QString::fromStdString(file), c.threads);
        ASSERT_EQ(d.setResolution(0), 0);
        const TileMapLevel &lv = d.levels[0];
        ASSERT_EQ(lv.ntiles, 45);
        ASSERT_EQ(truncate(file.c_str(), (off_t)(lv.index_offset + 16 * lv.ntiles)), 0);
        log_clear_queue(0);
        FILE *out = tmpfile();
        ASSERT_NE(out, nullptr);
        log_set_stream(out);
        long lines[2] = {0, 0};
        bool clear = true;
        for (long &n : lines) {
            long start = ftell(out);
            // Whole-world views reach 85 degrees north and south.
            double y = c.proj == ZQ_MAP_MERC ? 170 : 85;
            QImage *img = c.proj == ZQ_MAP_GLOBE
                              ? d.drawImage(390, 315, c.proj, -60, 60, -50, 50, 10, 20, 1.0, 0.0)
                              : d.drawImage(390, 315, c.proj, -175, 175, -y, y, 0, 0, 1.0, 0.0);
            ASSERT_NE(img, nullptr);
            fflush(out);
            fseek(out, start, SEEK_SET);
            std::string text;
            int ch;
            while ((ch = fgetc(out)) != EOF) text += (char)ch;
            for (size_t k = 0; (k = text.find("fill_image: loadTileGrid() error.\n", k)) != std::string::npos; k++)
                n++;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), n) << text;
            // (Outside the globe's disc the image is black.)
            for (int y = 0; y < 315 && c.proj != ZQ_MAP_GLOBE; y++)
                for (int x = 0; x < 390; x++) clear = clear && qAlpha(argb(img, x, y)) == 0;
        }
        log_set_stream(nullptr);
        fclose(out);
        // Every tile lies in the whole-world views; the globe sees some.
        if (c.proj == ZQ_MAP_GLOBE) {
            EXPECT_GT(lines[0], 0);
            EXPECT_LE(lines[0], 45);
        } else {
            EXPECT_EQ(lines[0], 45) << c.threads << " threads";
        }
        EXPECT_EQ(lines[1], lines[0]) << c.threads << " threads";
        EXPECT_TRUE(clear) << c.threads << " threads";
        EXPECT_EQ(log_queue_count(), 0L) << c.threads << " threads";
        log_clear_queue(0);
        ASSERT_EQ(w.write(file.c_str()), 0);
    }
    unlink(file.c_str());
    rmdir(dir.c_str());
}

TEST(MapGrid, MapsOfOneFileShareItAndDrawTheSame)
{
    // A 64 x 32 RGB file of a different colour in every pixel, drawn one
    // image pixel per file pixel with shading: each pixel must be the
    // shaded colour of its file pixel, whether the map read the file itself
    // or was handed what an earlier map read.
    std::string dir = temp_dir("zqmapshare_");
    std::string file = dir + "/colours.zmd";
    const int W = 64, H = 32;
    auto colour = [](int row, int col, int c) {
        int k = row * W + col;
        return (k * (c == 0 ? 7 : c == 1 ? 13 : 29) + c * 50) % 256;
    };
    std::vector<unsigned char> rgb(W * H * 3);
    for (int i = 0; i < H; i++)
        for (int j = 0; j < W; j++)
            for (int c = 0; c < 3; c++) rgb[(i * W + j) * 3 + c] = (unsigned char)colour(i, j, c);
    TileMapWriter w(TILEMAP_KIND_RGB);
    w.addGridLevel(360.0 / W, 16, W, H, -180, 90, rgb.data());
    ASSERT_EQ(w.write(file.c_str()), 0);
    const double gamma = 0.7, lightmin = 0.1, half = 180.0 / W;
    auto shaded = [&](int i, int j) {
        int r = colour(i, j, 0), g = colour(i, j, 1), b = colour(i, j, 2);
        int mn = std::min(r, std::min(g, b)), mx = std::max(r, std::max(g, b)), mid = (mx + mn) / 2;
        double L = pow(0.5 * (mx + mn) / 255.0, gamma);
        int Li = (int)((lightmin + (1.0 - lightmin) * L) * 255);
        auto clip = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
        return qRgba(clip(r - mid + Li), clip(g - mid + Li), clip(b - mid + Li), 255);
    };
    // Shared at once although just written.
    tilemap_testing_set_sharing(8, 64L << 20, 64L << 20, 0.0);
    auto draw = [&](ZQMapData &d) {
        EXPECT_EQ(d.setResolution(0), 0);
        QImage *img = d.drawImage(W, H, ZQ_MAP_GEOG, -180 + half, 180 - half, -90 + half, 90 - half, 0, 0, gamma,
                                  lightmin);
        return img ? img->copy() : QImage();
    };
    QImage first, second, later;
    {
        // Renderers share one pool of workers too: a second map starts no
        // threads, and one of fewer workers leaves the rest idle.
        ZQMapData a(QString::fromStdString(file), 16);
        static std::atomic<int> started{0};
        started = 0;
        pmtcomp_testing_set_thread_create(
            [](pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
                started++;
                return pthread_create(thread, attr, start, arg);
            });
        ZQMapData b(QString::fromStdString(file), 3);
        pmtcomp_testing_set_thread_create(nullptr);
        EXPECT_EQ(started.load(), 0);
        EXPECT_EQ(a.levels, b.levels);
        first = draw(a);
        second = draw(b);
    }
    {
        ZQMapData c(QString::fromStdString(file), 1);
        later = draw(c);
    }
    tilemap_testing_set_sharing(8, 64L << 20, 64L << 20, 1.0);
    ASSERT_FALSE(first.isNull());
    long wrong = 0;
    for (int i = 0; i < H; i++)
        for (int j = 0; j < W; j++) wrong += argb(&first, j, i) != shaded(i, j);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(second == first);
    EXPECT_TRUE(later == first);
}

TEST_F(MapData, ReliefImageShowsLandAndSeaInEveryProjection)
{
    if (!have_maps()) GTEST_SKIP() << "no map data in the build tree";
    struct Case {
        const char *map, *range, *latr, *lonr;
    } cases[] = {{"geog", "360", "0", "0"}, {"merc", "360", "0", "0"}, {"edp", "300", "0", "0"},
                 {"globe", "120", "-5", "170"}, {"globe", "120", "0", "100"}};
    for (const Case &c : cases) {
        make(600, 400, c.map, c.range, c.latr, c.lonr);
        ZQMapData d(QString::fromStdString(maps("test/relief.coarse.grid.zmd")), 4);
        ZqViewport &V = vp->par;
        int w = V.display_width - V.mleft - V.mright, h = V.display_height - V.mtop - V.mbottom;
        d.setResolution((V.exright - V.exleft) / w);
        QImage *img = d.drawImage(w, h, V.map, V.exleft, V.exright, V.eybottom, V.eytop, V.lonr, V.latr, 1.0, 0.0);
        ASSERT_NE(img, nullptr);
        struct P {
            double lat, lon;
            bool land;
        } points[] = {{-25, 134, true}, {0, -160, false}};
        for (const P &p : points) {
            double px, py;
            if (vp->getPcoords(p.lon, p.lat, &px, &py, 0, 0) < 0) continue;
            int x = (int)px - V.mleft, y = (int)py - V.mtop;
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            QRgb v = argb(img, x, y);
            EXPECT_EQ(qAlpha(v), 255) << c.map;
            // Land is green or brown, the sea a pale blue-grey.
            if (p.land)
                EXPECT_GT(qGreen(v), qBlue(v)) << c.map << " " << p.lat << " " << p.lon;
            else
                EXPECT_GT(qBlue(v), qGreen(v)) << c.map << " " << p.lat << " " << p.lon;
        }
        if (!strcmp(c.map, "globe")) {
            EXPECT_EQ(argb(img, 0, 0), qRgba(0, 0, 0, 255)) << "outside the disc is black";
        }
        delete vp;
        vp = nullptr;
    }
}

TEST_F(MapData, CoastPolygonsFillLandLakeAndSea)
{
    if (!have_maps()) GTEST_SKIP() << "no map data in the build tree";
    struct Case {
        const char *map, *range, *latr, *lonr;
        int checks;  // points expected on the view
    } cases[] = {{"geog", "360", "0", "0", 3},       {"merc", "360", "0", "0", 3},
                 {"edp", "300", "10", "100", 3},     {"globe", "120", "20", "80", 2},
                 {"globe", "120", "-10", "-170", 1}, {"geog", "360", "0", "180", 3}};
    const QRgb land = qRgb(0, 200, 0), water = qRgb(0, 0, 220), back = qRgb(255, 255, 255);
    for (const Case &c : cases) {
        make(600, 400, c.map, c.range, c.latr, c.lonr);
        ZQMapData d(QString::fromStdString(maps("coasts.vector.zmd")), 1);
        ZqViewport &V = vp->par;
        int w = V.display_width - V.mleft - V.mright;
        d.setResolution((V.exright - V.exleft) / w);
        QImage img(V.display_width, V.display_height, QImage::Format_ARGB32);
        img.fill(back);
        QPainter p(&img);
        QList<ZQ_Color> colors;
        for (int i = 0; i < 10; i++) colors.append(ZQ_Color());
        int widths[10], minres[10];
        for (int i = 0; i < 10; i++) widths[i] = minres[i] = -1;
        ZQ_Color even, odd;
        ZQ_ParseColor("#0000dc", even);
        ZQ_ParseColor("#00c800", odd);
        // The sea is the background, as a vector_fill layer paints it.
        p.fillRect(V.mleft, V.mtop, w, V.display_height - V.mtop - V.mbottom, QColor(water));
        d.drawVector(p, &V, 1u, colors, widths, nullptr, even, odd);
        p.end();
        struct P {
            double lat, lon;
            QRgb want;
        } points[] = {{-25, 134, land}, {0, -160, water}, {42, 50.5, water}, {45, 55, land}};
        int seen = 0;
        for (const P &pt : points) {
            double px, py;
            if (vp->getPcoords(pt.lon, pt.lat, &px, &py, 0, 0) < 0) continue;
            if (px < V.mleft || py < V.mtop || px >= V.display_width - V.mright || py >= V.display_height - V.mbottom)
                continue;
            if (pt.want == water && pt.lat == 42) {
                // The Caspian: a lake (water) inside land.
                EXPECT_TRUE(near(img.pixel((int)px, (int)py), water, 2)) << c.map << " Caspian";
            } else {
                EXPECT_TRUE(near(img.pixel((int)px, (int)py), pt.want, 2))
                    << c.map << " " << c.latr << "/" << c.lonr << " at " << pt.lat << " " << pt.lon;
            }
            seen++;
        }
        EXPECT_GE(seen, c.checks) << c.map;
        delete vp;
        vp = nullptr;
    }
}

TEST(MapVector, PointInPolygonAcrossTheDateLine)
{
    double lats[] = {-10, -10, 10, 10}, lons[] = {170, -170, -170, 170};
    struct Case {
        double lat, lon;
        int in;
    } cases[] = {{0, 180, 1}, {0, -175, 1}, {0, 175, 1}, {0, 0, 0}, {20, 180, 0}, {-20, 180, 0}, {0, -165, 0}};
    for (const Case &c : cases) EXPECT_EQ(ZQMapData::isInside(c.lat, c.lon, 4, lats, lons), c.in) << c.lat << " " << c.lon;
}

TEST_F(MapData, PolygonAroundTheAntipodeIsDrawnInverted)
{
    // A land square around (-10, -160), the antipode of a globe centred on
    // (10, 20). Its path is built inverted (the plot box's frame first);
    // the globe folds the far side outside the disc, so the folded square
    // encloses the disc and the near side stays unfilled, as it must: the
    // square lies wholly out of sight. Seen from its own centre the square
    // is filled where it is.
    std::string dir = std::string("/tmp/zqmapanti_") + std::to_string((long)getpid());
    mkdir(dir.c_str(), 0700);
    std::string file = dir + "/square.zmd";
    TileMapWriter w(TILEMAP_KIND_VECTOR);
    TileMapWriter::Segment sq{1, 1, {-170000000, -20000000, -150000000, -20000000, -150000000, 0, -170000000, 0,
                                     -170000000, -20000000}};
    w.addVectorLevel(1.0, TILEMAP_FORMAT_NETPOINTS, {sq});
    ASSERT_EQ(w.write(file.c_str()), 0);
    const QRgb land = qRgb(0, 200, 0), back = qRgb(255, 255, 255);
    struct Case {
        const char *latr, *lonr;
        bool inverted;
    } cases[] = {{"10", "20", true}, {"-10", "-160", false}};
    for (const Case &c : cases) {
        make(400, 400, "globe", "120", c.latr, c.lonr);
        ZQMapData d(QString::fromStdString(file), 1);
        ASSERT_EQ(d.setResolution(0), 0);
        ZqViewport &V = vp->par;
        QImage img(V.display_width, V.display_height, QImage::Format_ARGB32);
        img.fill(back);
        QPainter p(&img);
        QList<ZQ_Color> colors;
        for (int i = 0; i < 10; i++) colors.append(ZQ_Color());
        int widths[10];
        for (int &x : widths) x = -1;
        ZQ_Color even, odd;
        ZQ_ParseColor("#00c800", odd);
        d.drawVector(p, &V, 0u, colors, widths, nullptr, even, odd);
        p.end();
        int cx = V.mleft + (V.display_width - V.mleft - V.mright) / 2;
        int cy = V.mtop + (V.display_height - V.mtop - V.mbottom) / 2;
        EXPECT_EQ(near(img.pixel(cx, cy), land, 2), !c.inverted) << c.latr << "/" << c.lonr;
        // Nothing at all on the near side when the square is out of sight.
        long filled = 0;
        for (int y = 0; y < img.height(); y++)
            for (int x = 0; x < img.width(); x++) filled += near(img.pixel(x, y), land, 2);
        if (c.inverted)
            EXPECT_EQ(filled, 0);
        else
            EXPECT_GT(filled, 100);
        delete vp;
        vp = nullptr;
    }
}

TEST_F(MapData, CoastAroundThePoleIsOutlinedWithoutItsClosure)
{
    // A coast around the south pole as the map files keep one: a ring at
    // 60 degrees south from 20 degrees east round to 20 degrees east, and
    // the file's own closure along the pole. Stroked on a view of the whole
    // world, only the coast shows: no line down the meridian of 20 degrees
    // east where the ring's copies meet, nor along the pole.
    std::string dir = std::string("/tmp/zqmappole_") + std::to_string((long)getpid());
    mkdir(dir.c_str(), 0700);
    std::string file = dir + "/pole.zmd";
    TileMapWriter::Segment coast{1, 1, {}};
    for (int lon = 20; lon <= 380; lon += 10) {
        coast.points.push_back((lon > 180 ? lon - 360 : lon) * 1000000);
        coast.points.push_back(-60000000);
    }
    for (int lon : {20, -160, -180}) {
        coast.points.push_back(lon * 1000000);
        coast.points.push_back(-90000000);
    }
    TileMapWriter w(TILEMAP_KIND_VECTOR);
    w.addVectorLevel(1.0, TILEMAP_FORMAT_NETPOINTS, {coast});
    ASSERT_EQ(w.write(file.c_str()), 0);

    make(400, 240, "geog", "360");
    ZQMapData d(QString::fromStdString(file), 1);
    ASSERT_EQ(d.setResolution(0), 0);
    ZqViewport &V = vp->par;
    const QRgb pen = qRgb(200, 0, 0), back = qRgb(255, 255, 255);
    QImage img(V.display_width, V.display_height, QImage::Format_ARGB32);
    img.fill(back);
    QPainter p(&img);
    QList<ZQ_Color> colors;
    for (int i = 0; i < 10; i++) colors.append(ZQ_Color());
    ZQ_ParseColor("#c80000", colors[0]);
    int widths[10];
    for (int &x : widths) x = -1;
    widths[0] = 1;
    ZQ_Color even, odd;
    d.drawVector(p, &V, 1u, colors, widths, nullptr, even, odd);
    p.end();
    unlink(file.c_str());
    rmdir(dir.c_str());

    // The coast itself.
    for (int lon : {-150, 0, 150}) {
        QPoint at = pixel(-60, lon);
        bool drawn = false;
        for (int dy = -1; dy <= 1; dy++) drawn |= near(img.pixel(at.x(), at.y() + dy), pen, 2);
        EXPECT_TRUE(drawn) << lon;
    }
    // Nothing south of it, down to the plot box's bottom edge.
    std::string stray;
    const int top = pixel(-63, 0).y(), bottom = V.display_height - V.mbottom;
    for (int y = top; y < bottom; y++)
        for (int x = V.mleft; x < V.display_width - V.mright; x++)
            if (!near(img.pixel(x, y), back, 2)) stray += " " + std::to_string(x) + "," + std::to_string(y);
    EXPECT_EQ(stray.substr(0, 200), "");
}

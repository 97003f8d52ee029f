// Map items on a viewport, rendered whole: the built-in layers show land,
// sea and lakes where they are in every projection, the vector-only
// fallback works without image files, and bad settings fail with their
// messages.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QMap>
#include <cmath>
#include <string>

#include "ZQMap.h"
#include "ZQMapLayer.h"
#include "ZQTaskbar.h"
#include "ZQViewport.h"
#include "basekit.h"
#include "geodesy.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

std::string maps(const char *name) { return std::string(QV_BUILD_DIR) + "/data/maps/" + name; }
bool have_maps() { return access(maps("zmd/bluemarble.world.200407.v01.grid.zmd").c_str(), R_OK) == 0; }

class MapItem : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(600, 400);
        map = new ZQMap(vp, 0, 0, nullptr);
    }
    void TearDown() override
    {
        delete map;
        delete vp;
        log_clear_queue(0);
    }
    // A fresh viewport and map in the projection, with the built-in layers.
    void view(const char *proj, const char *range, const char *latr, const char *lonr)
    {
        delete map;
        delete vp;
        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(600, 400);
        ASSERT_GE(vp->configure("map", proj, "latr", latr, "lonr", lonr, "range", range, (char *)NULL), 0);
        map = new ZQMap(vp, 0, 0, nullptr);
        map->setDefaults();
        // The projection button's start state switches the view to edp;
        // the test's own projection is put back.
        ASSERT_GE(vp->configure("map", proj, "latr", latr, "lonr", lonr, "range", range, (char *)NULL), 0);
    }
    // The colour most pixels around the point have (borders and rivers
    // may cross the point itself).
    QRgb at(const QImage &img, double lat, double lon, bool *shown)
    {
        double px, py;
        *shown = vp->getPcoords(lon, lat, &px, &py, 0, 0) == 0 && px >= 3 && py >= 3 && px < img.width() - 3 &&
                 py < img.height() - 3;
        if (!*shown) return 0;
        QMap<QRgb, int> count;
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) count[img.pixel((int)px + dx, (int)py + dy)]++;
        QRgb best = 0;
        int most = -1;
        for (auto it = count.begin(); it != count.end(); ++it)
            if (it.value() > most) best = it.key(), most = it.value();
        return best;
    }
    // Points the installation root at a folder holding only the vector
    // files; returns the root to put back.
    std::string vectorOnlyRoot()
    {
        std::string root = std::string("/tmp/zqmap_vec_") + std::to_string((long)getpid());
        mkdir(root.c_str(), 0700);
        mkdir((root + "/data").c_str(), 0700);
        mkdir((root + "/data/maps").c_str(), 0700);
        for (const char *f : {"coasts.vector.zmd", "political.vector.zmd", "rivers.vector.zmd"}) {
            std::string link = root + "/data/maps/" + f;
            unlink(link.c_str());
            EXPECT_EQ(symlink(maps(f).c_str(), link.c_str()), 0) << link;
        }
        std::string saved = getenv("QUORVANE") ? getenv("QUORVANE") : "";
        setenv("QUORVANE", root.c_str(), 1);
        return saved;
    }
    ZQViewport *vp = nullptr;
    ZQMap *map = nullptr;
};

}  // namespace

TEST_F(MapItem, DefaultImageMapShowsLandAndSeaInEveryProjection)
{
    if (!have_maps()) GTEST_SKIP() << "no map data in the build tree";
    struct Case {
        const char *proj, *range, *latr, *lonr;
    } cases[] = {{"geog", "360", "0", "0"},  {"merc", "360", "0", "0"}, {"edp", "300", "0", "150"},
                 {"globe", "120", "-10", "160"}};
    for (const Case &c : cases) {
        view(c.proj, c.range, c.latr, c.lonr);
        EXPECT_EQ(map->par.vector_only, 0) << takeErrors();
        ASSERT_EQ(map->par.layer_order.size(), 3);
        EXPECT_EQ(map->par.layer_order[0].toStdString(), "bluemarble");
        QImage img = render(vp);
        if (getenv("ZQMAP_SAVE")) img.save(QString("/tmp/i23_%1.png").arg(c.proj));
        bool shown;
        QRgb land = at(img, -25, 134, &shown);
        ASSERT_TRUE(shown) << c.proj;
        EXPECT_GT(qRed(land) + qGreen(land), 2 * qBlue(land)) << c.proj;
        QRgb sea = at(img, 0, -160, &shown);
        ASSERT_TRUE(shown) << c.proj;
        EXPECT_GT(qBlue(sea), qRed(sea) + 20) << c.proj;
        if (!strcmp(c.proj, "globe")) {
            // Outside the globe's disc the map is black.
            QRgb corner = img.pixel(vp->par.mleft + 2, vp->par.display_height - vp->par.mbottom - 3);
            EXPECT_LT(qRed(corner) + qGreen(corner) + qBlue(corner), 60) << c.proj;
        }
    }
}

TEST_F(MapItem, VectorFallbackWithoutImageFiles)
{
    if (!have_maps()) GTEST_SKIP() << "no map data in the build tree";
    std::string saved = vectorOnlyRoot();
    struct Case {
        const char *proj, *range, *latr, *lonr;
    } cases[] = {{"geog", "360", "0", "0"}, {"merc", "360", "0", "0"}, {"edp", "300", "20", "60"},
                 {"globe", "120", "30", "60"}};
    const QRgb land = qRgb(0xff, 0xf2, 0xe5), water = qRgb(0xe0, 0xe0, 0xff);
    for (const Case &c : cases) {
        view(c.proj, c.range, c.latr, c.lonr);
        EXPECT_EQ(map->par.vector_only, 1);
        ASSERT_EQ(map->par.layer_order.size(), 4);
        QImage img = render(vp);
        if (getenv("ZQMAP_SAVE")) img.save(QString("/tmp/i23_vec_%1.png").arg(c.proj));
        struct P {
            double lat, lon;
            QRgb want;
            const char *what;
        } points[] = {{-25, 134, land, "Australia"}, {0, -160, water, "Pacific"}, {42, 50.5, water, "Caspian"},
                      {47, 60, land, "Kazakhstan"}};
        int seen = 0;
        for (const P &p : points) {
            bool shown;
            QRgb v = at(img, p.lat, p.lon, &shown);
            double d;
            geo_distance(p.lat * M_PI / 180, p.lon * M_PI / 180, atof(c.latr) * M_PI / 180,
                         atof(c.lonr) * M_PI / 180, &d, nullptr);
            if (!shown || (!strcmp(c.proj, "globe") && d > 80 * M_PI / 180)) continue;
            seen++;
            if (!strcmp(c.proj, "globe")) {
                // The globe's shading veil darkens both colours alike.
                bool is_land = qRed(v) > qBlue(v);
                EXPECT_EQ(is_land, p.want == land) << c.proj << " " << p.what << ": " << std::hex << v;
            } else {
                EXPECT_TRUE(near(v, p.want, 3)) << c.proj << " " << p.what << ": " << std::hex << v;
            }
        }
        EXPECT_GE(seen, 2) << c.proj;
        if (!strcmp(c.proj, "geog")) {
            // South of the ice fronts Antarctica is land all round: the
            // polar ring is closed over the pole without leaving a strip
            // of water along its ends.
            int wet = 0;
            std::string where;
            for (double lat : {-79.0, -80.0, -81.0})
                for (int lon = -178; lon <= 178; lon += 2) {
                    double px, py;
                    ASSERT_EQ(vp->getPcoords(lon, lat, &px, &py, 0, 0), 0);
                    QRgb v = img.pixel((int)px, (int)py);
                    if (near(v, water, 3)) wet++, where += " " + std::to_string(lon) + "/" + std::to_string((int)lat);
                }
            EXPECT_EQ(wet, 0) << where;
        }
    }
    setenv("QUORVANE", saved.c_str(), 1);
}

TEST_F(MapItem, EveryBaseMapStateShowsItsWholeTemplate)
{
    // Each state of the base map button, pressed in turn with the image
    // files and with the vector files alone: the layer list becomes the
    // state's whole template, with no message. Every layer a built-in
    // template names is defined.
    if (!have_maps()) GTEST_SKIP() << "no map data in the build tree";
    for (bool vector_only : {false, true}) {
        std::string saved;
        if (vector_only) saved = vectorOnlyRoot();
        view("geog", "360", "0", "0");
        EXPECT_EQ(map->par.vector_only, vector_only ? 1 : 0);
        for (auto t = map->par.layer_templates.begin(); t != map->par.layer_templates.end(); ++t)
            for (const QString &line : t.value().split('\n'))
                if (!line.isEmpty() && !line.contains("maplayers") && line != "}") {
                    EXPECT_TRUE(map->par.layer_definitions.contains(line))
                        << t.key().toStdString() << " names " << line.toStdString();
                }
        ZQTaskbar *bar = map->getTaskbar();
        ASSERT_NE(bar, nullptr);
        QStringList states = vector_only ? QStringList{"vector_coasts", "vector", "vector_coasts"}
                                         : QStringList{"vector_coasts", "dem", "demw", "vector", "bluemarble"};
        for (const QString &state : states) {
            log_clear_queue(0);
            EXPECT_EQ(bar->setState("basemap:" + state), 0) << state.toStdString();
            EXPECT_EQ(takeErrors(), "") << state.toStdString();
            QStringList want;
            for (const QString &line : map->par.layer_templates.value(state).split('\n'))
                if (!line.isEmpty() && !line.contains("maplayers") && line != "}") want << line;
            ASSERT_FALSE(want.isEmpty()) << state.toStdString();
            EXPECT_EQ(QStringList(map->par.layer_order).join(" ").toStdString(), want.join(" ").toStdString())
                << (vector_only ? "vector only, " : "") << state.toStdString();
        }
        if (vector_only) setenv("QUORVANE", saved.c_str(), 1);
    }
}

// Zoomed out to two turns of 360 degrees or more, the lines and fills of
// the vector layers are drawn for one turn into a tile that is painted
// once per turn: the picture is the one every turn drawn on its own gives,
// up to the tile's placing at whole pixels. Spans on both sides of each
// switch (two turns across the box; turns a pixel wide) and spans reached
// by `range` at non-integer turns.
TEST_F(MapItem, TiledTurnsPaintWhatEveryTurnPaints)
{
    if (!have_maps()) GTEST_SKIP() << "no map data in the build tree";
    for (const char *proj : {"geog", "merc"}) {
        view(proj, "360", "0", "0");
        ASSERT_EQ(map->getTaskbar()->setState("basemap:vector"), 0);
        render(vp);
        const double w = zq_plot_span(vp->par.display_width, vp->par.mleft, vp->par.mright);
        struct Case {
            double turns;
            bool tiled;
        } cases[] = {{1.99, false}, {2.0, true},  {2.01, true},       {3.7, true},
                     {16.0, true},  {61.7, true}, {w / 1.01, true}, {w / 0.99, false}};
        auto tiled = [&]() {
            bool any = false;
            for (ZQMapLayer *layer : map->par.layers) any = any || layer->drawn_tiled;
            return any;
        };
        for (const Case &c : cases) {
            char range[64];
            snprintf(range, sizeof range, "%.17g", 360.0 * c.turns);
            ASSERT_GE(vp->configure("range", range, (char *)NULL), 0);
            map->par.tiles = 0;
            map->setMaplayersStale();
            QImage turns = render(vp);
            ASSERT_FALSE(tiled());
            map->par.tiles = 1;
            map->setMaplayersStale();
            QImage tiles = render(vp);
            EXPECT_EQ(tiled(), c.tiled) << proj << " " << c.turns;
            const PictureDifference diff = pictureDifference(tiles, turns);
            EXPECT_GT(diff.inked, 3000) << proj << " " << c.turns;
            // Turn by turn, a ring cut by the box's side draws a line along
            // it where the tile, holding the copy beyond the side too, draws
            // none: the two columns along each side are left out.
            const int left = vp->par.mleft, right = vp->par.mleft + (int)w - 1;
            for (int y = 0; y < tiles.height(); y++)
                for (int x : {left, left + 1, right - 1, right}) tiles.setPixel(x, y, turns.pixel(x, y));
            EXPECT_EQ(blurredDifferences(tiles, turns, 64), 0) << proj << " " << c.turns << ": worst " << diff.worst;
        }
    }
}

TEST_F(MapItem, SettingsRefusedWithTheirMessages)
{
    struct Case {
        const char *key, *value, *message;
    } cases[] = {
        {"zoom", "abc", "map_parse_zoom: Error parsing 'abc'\n"},
        {"projection", "polar", "map_parse_projection: projection 'polar' not recognized.\n"
                                "map_parse_projection: the projections are edp, globe, merc and geog.\n"},
        {"maplayers_template", "nothing", "map_parse_maplayers_template: Cannot find maplayers template for 'nothing'.\n"},
        {"map_taskbar_buttons", "map_buttons &Tbl{\n}\n",
         "map_parse_buttons: Must define taskbar object with taskbar_buttons_definitions configuration first\n"},
    };
    for (const Case &c : cases) {
        log_clear_queue(0);
        // No system call fails here: an error number left over from an
        // earlier call adds nothing to the messages.
        errno = ENOENT;
        EXPECT_LT(map->configure(c.key, c.value, (char *)NULL), 0) << c.key;
        std::string errs = takeErrors();
        EXPECT_NE(errs.find(c.message), std::string::npos) << c.key << ": " << errs;
    }
    // A layer list naming an undefined layer keeps the names before it.
    ASSERT_GE(map->configure("maplayer_definitions",
                             "maplayer_definitions &Arr{\n shade &Arr{\n type shade\n proj globe,edp\n zq_layer v\n }\n}\n",
                             (char *)NULL),
              0)
        << takeErrors();
    EXPECT_LT(map->configure("maplayers", "maplayers &Tbl{\n shade\n nothere\n}\n", (char *)NULL), 0);
    std::string errs = takeErrors();
    EXPECT_NE(errs.find("ZQMap::makeMaplayer: maplayer 'nothere' not defined.\n"), std::string::npos) << errs;
    EXPECT_NE(errs.find("map_parse_maplayers: makeMaplayer error.\n"), std::string::npos) << errs;
    ASSERT_EQ(map->par.layer_order.size(), 1);
    // A missing or truncated map file is refused when the layer is defined.
    std::string bad = std::string("/tmp/zqmap_bad_") + std::to_string((long)getpid()) + ".zmd";
    FILE *fp = fopen(bad.c_str(), "wb");
    fwrite("ZQMAPDAT\1\0\0\0", 1, 12, fp);
    fclose(fp);
    for (std::string file : {bad, std::string("/tmp/zqmap_no_such_file.zmd")}) {
        std::string def = "maplayer_definitions &Arr{\n g &Arr{\n type grid\n mapdata_source_file " + file +
                          "\n zq_layer image\n }\n}\n";
        ASSERT_GE(map->configure("maplayer_definitions", def.c_str(), (char *)NULL), 0);
        EXPECT_LT(map->configure("maplayers", "maplayers &Tbl{\n g\n}\n", (char *)NULL), 0);
        errs = takeErrors();
        EXPECT_NE(errs.find("maplayer_parse_definitions: Problem with map source file '" + file + "'."),
                  std::string::npos)
            << errs;
        EXPECT_TRUE(map->par.layers.isEmpty());
    }
    unlink(bad.c_str());
    double dec, lon;
    ZQMap::solarPosition(time_parse("2000001:12:00:00"), &dec, &lon);
    EXPECT_NEAR(dec, -23.0337, 1e-4);
    EXPECT_NEAR(lon, 0.8252, 1e-4);
}

TEST_F(MapItem, DefaultButtonsFollowTheNavigatorFlag)
{
    if (!have_maps()) GTEST_SKIP() << "no map data in the build tree";
    for (int nav : {0, 1}) {
        delete map;
        map = new ZQMap(vp, nav, 0, nullptr);
        EXPECT_EQ(map->getTaskbar(), nullptr);
        map->setDefaults();
        ZQTaskbar *bar = map->getTaskbar();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->par.bar.size(), nav ? 7 : 6);
        EXPECT_EQ(takeErrors(), "");
    }
}

namespace {

// A paint pass made in a child process that is stopped after a time limit:
// a drawing that never ends fails the test instead of hanging the suite.
// The child runs the test anew (threadsafe style: the map's worker threads
// do not survive a fork), so it builds the same map before the paint.
#define EXPECT_PAINT_ENDS(viewport)                                                                \
    do {                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                            \
        ASSERT_EXIT(                                                                               \
            {                                                                                      \
                alarm(30);                                                                         \
                render(viewport);                                                                  \
                _exit(0);                                                                          \
            },                                                                                     \
            ::testing::ExitedWithCode(0), "");                                                     \
    } while (0)

// A map as the graphics server makes it (navigator and axes) with the
// built-in layers, showing the projection's whole world around lonr.
class MapView : public MapItem {
  protected:
    void serverMap(const char *proj, const char *lonr)
    {
        delete map;
        delete vp;
        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(600, 400);
        ASSERT_GE(vp->configure("map", proj, "latr", "0", "lonr", lonr, "range", "360", (char *)NULL), 0);
        map = new ZQMap(vp, 1, 1, nullptr);
        map->setDefaults();
        ASSERT_GE(vp->configure("map", proj, "latr", "0", "lonr", lonr, "range", "360", (char *)NULL), 0)
            << takeErrors();
    }
};

struct RefusedCase {
    const char *proj, *key, *value, *message;
    bool viewport = false;  // a key of the viewport, not of the map
};

class MapViewRefused : public MapView, public ::testing::WithParamInterface<RefusedCase> {};

struct FarCase {
    const char *proj, *lonr;
    double turns;  // whole turns in lonr beyond 150 when known exactly, else 0
};

class MapFarCentre : public MapView, public ::testing::WithParamInterface<FarCase> {};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.proj << " " << c.key << " " << c.value;
}

void PrintTo(const FarCase &c, std::ostream *os)
{
    *os << c.proj << " lonr " << c.lonr;
}

}  // namespace

// Settings that would put the view at infinity, leave a view that zooming
// out cannot bring back, mirror it, or make it larger than any screen are
// refused; the view stays as it was, is painted in its usual time, and
// zooms out.
TEST_P(MapViewRefused, IsRefusedAndTheViewKept)
{
    if (!have_maps()) GTEST_SKIP() << "no map data in the build tree";
    const RefusedCase &c = GetParam();
    serverMap(c.proj, "150");
    render(vp);
    takeErrors();
    const ZqViewport before = vp->par;
    ZQConfigure *target = c.viewport ? static_cast<ZQConfigure *>(vp) : static_cast<ZQConfigure *>(map);
    EXPECT_LT(target->configure(c.key, c.value, (char *)NULL), 0);
    std::string errs = takeErrors();
    EXPECT_NE(errs.find(c.message), std::string::npos) << errs;
    const ZqViewport &after = vp->par;
    EXPECT_EQ(after.lonr, before.lonr);
    EXPECT_EQ(after.latr, before.latr);
    EXPECT_EQ(after.range, before.range);
    EXPECT_EQ(after.xleft, before.xleft);
    EXPECT_EQ(after.ybottom, before.ybottom);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    EXPECT_PAINT_ENDS(vp);
    // Still the same world: Australia is land.
    QImage img = render(vp);
    bool shown;
    QRgb land = at(img, -25, 134, &shown);
    ASSERT_TRUE(shown);
    EXPECT_GT(qRed(land) + qGreen(land), 2 * qBlue(land));
    EXPECT_EQ(vp->par.display_width, 600);
    // Zooming out still widens the view.
    const double span = vp->par.exright - vp->par.exleft;
    ASSERT_EQ(map->configure("zoom", "0.5", (char *)NULL), 0) << takeErrors();
    render(vp);
    EXPECT_NEAR(vp->par.exright - vp->par.exleft, 2.0 * span, 1e-6 * span);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MapViewRefused,
    ::testing::Values(
        RefusedCase{"geog", "zoom", "0", "map_parse_zoom: zoom '0' gives a view that is not finite; the view is kept.\n"},
        RefusedCase{"geog", "zoom", "1e-320",
                    "map_parse_zoom: zoom '1e-320' gives a view that is not finite; the view is kept.\n"},
        RefusedCase{"geog", "lonr", "1e400",
                    "ZQViewport::configure: lonr '1e400' gives a view that is not finite; the view is kept.\n"},
        RefusedCase{"edp", "lonr", "1e400",
                    "ZQViewport::configure: lonr '1e400' gives a view that is not finite; the view is kept.\n"},
        RefusedCase{"geog", "latr", "-1e400",
                    "ZQViewport::configure: latr '-1e400' gives a view that is not finite; the view is kept.\n"},
        RefusedCase{"merc", "range", "1e400",
                    "ZQViewport::configure: range '1e400' gives a view that is not finite; the view is kept.\n"},
        // Spans of nothing, mirrored, or beyond what the projection
        // resolves.
        RefusedCase{"geog", "zoom", "inf",
                    "map_parse_zoom: zoom 'inf' gives a view that the map cannot draw; the view is kept.\n"},
        RefusedCase{"merc", "zoom", "1e200",
                    "map_parse_zoom: zoom '1e200' gives a view that the map cannot draw; the view is kept.\n"},
        RefusedCase{"edp", "zoom", "1e308",
                    "map_parse_zoom: zoom '1e308' gives a view that the map cannot draw; the view is kept.\n"},
        RefusedCase{"geog", "zoom", "-2",
                    "map_parse_zoom: zoom '-2' gives a view that the map cannot draw; the view is kept.\n"},
        RefusedCase{"globe", "zoom", "1e-300",
                    "map_parse_zoom: zoom '1e-300' gives a view that the map cannot draw; the view is kept.\n"},
        RefusedCase{"geog", "range", "0",
                    "ZQViewport::configure: range '0' gives a view that the map cannot draw; the view is kept.\n"},
        RefusedCase{"merc", "range", "-360",
                    "ZQViewport::configure: range '-360' gives a view that the map cannot draw; the view is kept.\n"},
        RefusedCase{"geog", "range", "1e-200",
                    "ZQViewport::configure: range '1e-200' gives a view that the map cannot draw; the view is "
                    "kept.\n"},
        RefusedCase{"geog", "range", "1e300",
                    "ZQViewport::configure: range '1e300' gives a view that the map cannot draw; the view is kept.\n"},
        RefusedCase{"merc", "zoom", "150 0 -2 -2",
                    "ZQViewport::configure: zoom '150 0 -2 -2' gives a view that the map cannot draw; the view is "
                    "kept.\n",
                    true},
        // Drawing sizes no screen or page can hold (an azimuthal map took
        // minutes to paint 10^7 pixels wide).
        RefusedCase{"edp", "width", "10000000",
                    "ZQViewport::configure: width '10000000' gives a view no screen or page can hold; the view is "
                    "kept.\n",
                    true},
        RefusedCase{"geog", "width", "1000000000",
                    "ZQViewport::configure: width '1000000000' gives a view no screen or page can hold; the view is "
                    "kept.\n",
                    true},
        RefusedCase{"merc", "height", "40000",
                    "ZQViewport::configure: height '40000' gives a view no screen or page can hold; the view is "
                    "kept.\n",
                    true}));

// A centre far from the origin (finite, but any number of turns away) is
// wrapped at once when the map is drawn.
TEST_P(MapFarCentre, IsDrawn)
{
    if (!have_maps()) GTEST_SKIP() << "no map data in the build tree";
    const FarCase &c = GetParam();
    serverMap(c.proj, c.lonr);
    EXPECT_PAINT_ENDS(vp);
    if (c.turns == 0.0) return;
    // The world seen from whole turns away is the world seen from 150 E.
    QImage img = render(vp);
    bool shown;
    QRgb land = at(img, -25, 134 + 360.0 * c.turns, &shown);
    ASSERT_TRUE(shown);
    EXPECT_GT(qRed(land) + qGreen(land), 2 * qBlue(land));
    QRgb sea = at(img, 0, -160 + 360.0 * (c.turns + 1), &shown);
    ASSERT_TRUE(shown);
    EXPECT_GT(qBlue(sea), qRed(sea) + 20);
}

INSTANTIATE_TEST_SUITE_P(Centres, MapFarCentre,
                         ::testing::Values(FarCase{"geog", "1e300", 0}, FarCase{"geog", "-1e300", 0},
                                           FarCase{"merc", "1e17", 0}, FarCase{"geog", "-1e17", 0},
                                           // 150 + 360 * 2^40, exact in a double
                                           FarCase{"geog", "395824185999510", 1099511627776.0},
                                           FarCase{"merc", "-395824185999210", -1099511627776.0}));

// The all-events layer of the map of events over a generated catalogue:
// glyphs are drawn where the events and the detections are (checked in
// the rendered image), the selected event is drawn last in its own look,
// the pop-up texts are exact, the display modes switch with the right
// callbacks and pointer reactions, and the map follows the selection.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <string.h>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "XV.h"
#include "ZQDrawEvents.h"
#include "ZQEvent.h"
#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQMapevents.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "basekit.h"
#include "catalog_gen.h"
#include "mapevents_fixture.h"
#include "support_input.h"
#include "support_viewport.h"

using namespace zqtest;


namespace {

// Plain looks, so that a pixel tells which definition drew it: events red,
// events with a moment tensor green, the selected event blue, detections
// magenta triangles.
const std::string kItemsText = plainGlyphItems(14,
                                               "symbol:t triangle\n"
                                               "size:det constant 10\n"
                                               "fill_color:green constant \\#00ff00\n"
                                               "fill_color:magenta constant magenta\n");
const char *kItems = kItemsText.c_str();

const std::string kDefinitionsText = plainGlyphDefinitions(
    "ev_bb &Tbl{\nsymbol:c\nsize:ev\nfill_color:green\noutline_linewidth:none\noutline_color:black\nopacity:1\n}\n"
    "events_detections &Tbl{\nsymbol:t\nsize:det\nfill_color:magenta\noutline_linewidth:none\n"
    "outline_color:black\nopacity:1\n}\n");
const char *kDefinitions = kDefinitionsText.c_str();

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kMagenta = qRgb(255, 0, 255);
const QRgb kWhite = qRgb(255, 255, 255);

class TempDir {
  public:
    TempDir()
    {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/drawevents-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// Records of the map of events' callbacks (and EventCall).
struct GlyphCall {
    int kind;        // glyph kind
    int event_kind;  // ZQEvent kind
    int mode;
};

class DrawEvents : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        db = dir.path + "/cat";
        std::string error;
        ASSERT_EQ(generateSpacedCatalogue(db, 12, &counts, &error), 0) << error;
        // Ages count from the newest event: the detections of the last two
        // hours of the catalogue are current.
        server.reset(new XVServer(db, 0, -1, -1));

        vp = new ZQViewport(nullptr, 0, 0);
        vp->resize(500, 500);
        me = new ZQMapevents(vp, nullptr, nullptr, 0, 0);
        layer = me->par.draw_events;
        ASSERT_NE(layer, nullptr);
        // The main map's viewport shows 80 degrees around (0, 0): all of
        // the catalogue.
        ASSERT_GE(vp->configure("map", "geog", "latr", "0", "lonr", "0", "range", "80", "fill", "white",
                                "fill_frame", "white", (char *)NULL),
                  0);
        ZQGlyphsGraphicsContext *gc = me->par.glyphs_gc;
        ASSERT_GE(gc->configure("gcitem_definitions", kItems, (char *)NULL), 0) << takeErrors();
        ASSERT_GE(gc->configure("gc_definitions", kDefinitions, (char *)NULL), 0) << takeErrors();
        setNames("ev", "ev_bb");
        me->par.events_selected_gc_names[0] = "ev_sel";
        me->par.events_selected_gc_names[1] = "ev_sel";
        me->par.popup_events_event = me->par.popup_events_detection = 1;
        me->par.show_detections = 1;
        me->par.auto_center = 0;
        me->setEventCallback(
            [](XVEvent *event, int mode, void *data) {
                static_cast<DrawEvents *>(data)->event_calls.push_back({event ? event->evid : -2, mode});
            },
            this);
        me->setGlyphCallback(
            [](ZQGlyph *, ZQEvent *event, int kind, int mode, void *data) {
                static_cast<DrawEvents *>(data)->glyph_calls.push_back({kind, event->kind, mode});
            },
            this);
        ASSERT_EQ(me->setEventView(server.get()), 0) << takeErrors();
    }

    void TearDown() override
    {
        delete me;
        delete vp;
        server.reset();
        log_clear_queue(0);
    }

    void setNames(const char *plain, const char *beachball)
    {
        me->par.events_gc_names[0] = plain;
        me->par.events_gc_names[1] = beachball;
    }

    // Selects an event through the map of events, which rebuilds the
    // layer.
    void select(long evid)
    {
        me->selectEvent(evid);
        ASSERT_EQ(me->par.selected_evid, evid);
    }

    // Pixel of a world position.
    QPoint pixel(double lon, double lat)
    {
        double px = 0, py = 0;
        vp->getPcoords(lon, lat, &px, &py, 0, 0);
        return QPoint((int)lround(px), (int)lround(py));
    }

    // The glyphs of a container as (pixel, glyph).
    std::vector<std::pair<QPoint, ZQGlyph *>> placed(ZQGlyphs *glyphs)
    {
        std::vector<std::pair<QPoint, ZQGlyph *>> out;
        if (glyphs == nullptr) return out;
        for (ZQGlyph *g : glyphs->par.glyphs) out.push_back({pixel(g->par.x, g->par.y), g});
        return out;
    }

    // Whether no other glyph of either container lies within d pixels.
    bool isolated(QPoint p, ZQGlyph *self, int d)
    {
        for (ZQGlyphs *c : {layer->par.events_glyphs, layer->par.detections_glyphs})
            for (auto &q : placed(c))
                if (q.second != self && std::abs(q.first.x() - p.x()) < d && std::abs(q.first.y() - p.y()) < d)
                    return false;
        return true;
    }

    // Position of an event's preferred origin, read from the origin file's
    // row text independently of the layer: lat and lon are the first two
    // fields.
    static void originPosition(XVEvent *event, double *lat, double *lon)
    {
        XVOrigin *o = XVClient::getPreferredOrigin(event);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(sscanf(o->record_origin, "%lf %lf", lat, lon), 2);
    }

    TempDir dir;
    std::string db;
    CatalogGenCounts counts;
    std::unique_ptr<XVServer> server;
    ZQViewport *vp = nullptr;
    ZQMapevents *me = nullptr;
    ZQDrawEvents *layer = nullptr;
    std::vector<EventCall> event_calls;
    std::vector<GlyphCall> glyph_calls;
};

TEST_F(DrawEvents, GlyphsWhereEventsAndDetectionsAre)
{
    Table<XVEvent> *table = me->store.events_table;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ((long)table->size(), counts.events);
    ZQGlyphs *events = layer->par.events_glyphs;
    ZQGlyphs *detections = layer->par.detections_glyphs;
    ASSERT_NE(events, nullptr);
    ASSERT_NE(detections, nullptr);
    ASSERT_EQ(events->par.glyphs.size(), (int)table->size());
    ASSERT_EQ(detections->par.glyphs.size(), (int)me->store.detections.size());
    ASSERT_GT(detections->par.glyphs.size(), 0);

    // Every event has a glyph at its preferred origin, in table order,
    // with its record as client data.
    for (size_t i = 0; i < table->size(); i++) {
        ZQGlyph *g = events->par.glyphs.at((int)i);
        void *data = nullptr;
        int kind = -1;
        g->getClientData(&data, &kind);
        EXPECT_EQ(data, &(*table)[i]);
        double lat = 0, lon = 0;
        originPosition(&(*table)[i], &lat, &lon);
        EXPECT_DOUBLE_EQ(g->par.x, lon);
        EXPECT_DOUBLE_EQ(g->par.y, lat);
    }
    // Every detection has a glyph at its station (the site row: sta,
    // ondate, offdate, lat, lon).
    for (int i = 0; i < detections->par.glyphs.size(); i++) {
        ZQGlyph *g = detections->par.glyphs.at(i);
        XVDetection *d = &me->store.detections[(size_t)i];
        EXPECT_EQ(g->par.client_data, d);
        char sta[16];
        long on = 0, off = 0;
        double lat = 0, lon = 0;
        ASSERT_EQ(sscanf(d->record_site, "%15s %ld %ld %lf %lf", sta, &on, &off, &lat, &lon), 5);
        EXPECT_DOUBLE_EQ(g->par.x, lon);
        EXPECT_DOUBLE_EQ(g->par.y, lat);
    }
    // Detections are drawn above the events.
    EXPECT_GT(vp->par.display_list.indexOf(detections), vp->par.display_list.indexOf(events));

    QImage img = render(vp);
    int checked_events = 0, checked_detections = 0;
    for (auto &p : placed(events)) {
        if (!isolated(p.first, p.second, 16)) continue;
        XVEvent *event = static_cast<XVEvent *>(p.second->par.client_data);
        bool bb = XVClient::getPreferredMoment(event) != nullptr;
        EXPECT_TRUE(near(img.pixel(p.first), bb ? kGreen : kRed, 40))
            << "event " << event->evid << " at " << p.first.x() << "," << p.first.y() << ": "
            << QColor(img.pixel(p.first)).name().toStdString();
        checked_events++;
    }
    for (auto &p : placed(detections)) {
        if (!isolated(p.first, p.second, 16)) continue;
        EXPECT_TRUE(near(img.pixel(p.first.x(), p.first.y() + 1), kMagenta, 40))
            << QColor(img.pixel(p.first)).name().toStdString();
        checked_detections++;
    }
    EXPECT_GE(checked_events, 3);
    EXPECT_GE(checked_detections, 1);
    // Away from every glyph the map is bare.
    EXPECT_TRUE(near(img.pixel(pixel(-39, 39)), kWhite));
}


// The glyph of an event in the current event container.
ZQGlyph *glyphOf(ZQDrawEvents *layer, long evid)
{
    if (layer->par.events_glyphs == nullptr) return nullptr;
    for (ZQGlyph *g : layer->par.events_glyphs->par.glyphs)
        if (static_cast<XVEvent *>(g->par.client_data)->evid == evid) return g;
    return nullptr;
}

QPoint drawnAt(ZQGlyph *g)
{
    return QPoint((int)lround(g->par.pixel_x), (int)lround(g->par.pixel_y));
}

TEST_F(DrawEvents, EventPopupText)
{
    Table<XVEvent> *table = me->store.events_table;
    int i = XVServer::findEvid(table, 4);
    ASSERT_GE(i, 0);
    XVEvent event = (*table)[i];
    // Event 4 of the catalogue: one origin (orid 6), its rows as written by
    // the generator, magnitude by the built-in preference (mwr first).
    const std::string expected =
        "time     = 2020257:12:56:41.682\n"
        "lat      = -33.2602\n"
        "lon      = 6.8317\n"
        "depth    = 116.61\n"
        "magnitude= 4.22(mwr)\n"
        "author   = gen\n"
        "ndef     = 3\n"
        "nass     = 3\n"
        "evid     = 4\n"
        "preforid = 6\n"
        "norigins = 1";
    EXPECT_EQ(layer->makePopupText(&event).toStdString(), expected);
    // Without a magnitude the line is left out.
    event.magnitude = -999.0;
    std::string without = expected;
    size_t at = without.find("magnitude=");
    ASSERT_NE(at, std::string::npos);
    without.erase(at, without.find('\n', at) + 1 - at);
    EXPECT_EQ(layer->makePopupText(&event).toStdString(), without);
    // Events with two origins: event 7 prefers its first origin; event 11
    // names one that does not exist, and its text shows the origin the
    // cache falls back on (the first it lists, the later one).
    struct {
        long evid;
        const char *tail;
    } cases[] = {{7, "evid     = 7\npreforid = 10\nnorigins = 2"}, {11, "evid     = 11\npreforid = 17\nnorigins = 2"}};
    for (auto &c : cases) {
        int k = XVServer::findEvid(table, c.evid);
        ASSERT_GE(k, 0);
        std::string text = layer->makePopupText(&(*table)[k]).toStdString();
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), strlen(c.tail))), c.tail) << text;
    }
    EXPECT_EQ(layer->makePopupText((XVEvent *)nullptr), QString());
    XVEvent bare;
    EXPECT_EQ(layer->makePopupText(&bare), QString());
}

TEST_F(DrawEvents, DetectionPopupText)
{
    ASSERT_FALSE(me->store.detections.empty());
    XVDetection *d = &me->store.detections[0];
    std::string text = layer->makePopupText(d).toStdString();
    size_t at = text.find("age      = ");
    ASSERT_NE(at, std::string::npos) << text;
    // The first detection row: S0007, state D, loaded 4.815 s after its time.
    EXPECT_EQ(text.substr(0, at),
              "sta      = S0007\n"
              "staname  = Made-up station S0007\n"
              "phase    = D\n"
              "lat      = -0.288\n"
              "lon      = -26.382\n"
              "latency  = 00:00:04.815\n");
    EXPECT_TRUE(QRegularExpression("^age      = \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$")
                    .match(QString::fromStdString(text.substr(at)))
                    .hasMatch())
        << text.substr(at);
    EXPECT_EQ(layer->makePopupText((XVDetection *)nullptr), QString());
}

TEST_F(DrawEvents, PopupsFollowThePointer)
{
    render(vp);
    ZQTextPopup *popup = layer->par.popup;
    // An event glyph away from the others: hovering shows its text on the
    // default background.
    ZQGlyph *target = nullptr;
    for (auto &p : placed(layer->par.events_glyphs))
        if (isolated(p.first, p.second, 20)) target = p.second;
    ASSERT_NE(target, nullptr);
    XVEvent *event = static_cast<XVEvent *>(target->par.client_data);
    layer->hidePopup();
    EXPECT_FALSE(popup->visible);
    move(vp, drawnAt(target), Qt::NoButton);
    EXPECT_EQ(popup->par.text, layer->makePopupText(event));
    EXPECT_TRUE(popup->visible);
    // The pop-up is drawn last, over the glyphs.
    render(vp);
    EXPECT_GT(vp->par.display_list.indexOf(popup), vp->par.display_list.indexOf(layer->par.detections_glyphs));
    EXPECT_GT(vp->par.display_list.indexOf(popup), vp->par.display_list.indexOf(layer->par.events_glyphs));
    ASSERT_FALSE(glyph_calls.empty());
    EXPECT_EQ(glyph_calls.front().kind, 0);
    EXPECT_EQ(glyph_calls.front().event_kind, ZQ_EVENT_ENTER);
    EXPECT_EQ(glyph_calls.front().mode, 0);
    move(vp, pixel(-39, 39), Qt::NoButton);
    EXPECT_EQ(glyph_calls.back().event_kind, ZQ_EVENT_LEAVE);

    // A detection glyph: its text on a pale form of its fill colour.
    ZQGlyph *station = nullptr;
    for (auto &p : placed(layer->par.detections_glyphs))
        if (isolated(p.first, p.second, 20)) station = p.second;
    ASSERT_NE(station, nullptr);
    glyph_calls.clear();
    move(vp, drawnAt(station) + QPoint(0, 1), Qt::NoButton);
    // (up to the age line, which follows the clock)
    auto upToAge = [](const QString &text) { return text.left(text.indexOf("age      = ")); };
    EXPECT_EQ(upToAge(popup->par.text),
              upToAge(layer->makePopupText(static_cast<XVDetection *>(station->par.client_data))));
    EXPECT_TRUE(popup->par.text.contains("\nage      = "));
    EXPECT_EQ(popup->par.color_background.color.name(QColor::HexArgb).toStdString(), "#ffffccff");
    ASSERT_FALSE(glyph_calls.empty());
    EXPECT_EQ(glyph_calls.front().kind, 3);
    // The pointer rests on the detection while reports come that make the
    // detections again. The same detection made again at the same place
    // keeps the hover and its pop-up; one that is gone takes its pop-up
    // with it, which then shows what a leave shows (no event is selected).
    const QString station_text = upToAge(popup->par.text);
    const double station_x = station->par.x, station_y = station->par.y;
    const QByteArray station_row(static_cast<XVDetection *>(station->par.client_data)->record_detection,
                                 sizeof(XVDetection::record_detection));
    auto stationGlyphs = [&]() {
        int n = 0;
        for (ZQGlyph *g : layer->par.detections_glyphs->par.glyphs)
            n += g->par.x == station_x && g->par.y == station_y;
        return n;
    };
    const struct {
        const char *report;
        bool detection_goes;
    } reports[] = {
        {"a refresh of the whole view", false},
        {"the hovered detection taken out", true},
    };
    for (const auto &r : reports) {
        SCOPED_TRACE(r.report);
        move(vp, drawnAt(station) + QPoint(0, 1), Qt::NoButton);
        ASSERT_TRUE(popup->visible);
        ASSERT_EQ(upToAge(popup->par.text), station_text);
        if (r.detection_goes) {
            Table<XVDetection> &detections = me->store.detections;
            for (long i = (long)detections.size() - 1; i >= 0; i--)
                if (QByteArray(detections[i].record_detection, sizeof detections[i].record_detection) == station_row)
                    detections.del(i);
            layer->makeDetectionsGlyphs();
            EXPECT_EQ(stationGlyphs(), 0);
            EXPECT_EQ(layer->par.detections_glyphs->selectedGlyph(), nullptr);
            EXPECT_FALSE(popup->visible && !popup->par.text.isEmpty()) << popup->par.text.toStdString();
            // The cache's detections back for what follows.
            me->refreshEventView();
        } else {
            me->refreshEventView();
            ASSERT_EQ(stationGlyphs(), 1);
            ZQGlyph *kept = layer->par.detections_glyphs->selectedGlyph();
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->par.x, station_x);
            EXPECT_EQ(kept->par.y, station_y);
            EXPECT_TRUE(popup->visible);
            EXPECT_EQ(upToAge(popup->par.text), station_text);
            // The pointer leaving the kept glyph takes the pop-up away.
            render(vp);
            move(vp, pixel(-39, 39), Qt::NoButton);
            EXPECT_FALSE(popup->visible && !popup->par.text.isEmpty()) << popup->par.text.toStdString();
        }
        render(vp);
        station = nullptr;
        for (auto &p : placed(layer->par.detections_glyphs))
            if (p.second->par.x == station_x && p.second->par.y == station_y) station = p.second;
        ASSERT_NE(station, nullptr);
    }
    render(vp);
    station = nullptr;
    for (auto &p : placed(layer->par.detections_glyphs))
        if (isolated(p.first, p.second, 20)) station = p.second;
    ASSERT_NE(station, nullptr);

    // Switched off, event pop-ups stay away, and so does the selected
    // event's pop-up when the pointer leaves a detection.
    move(vp, pixel(-39, 39), Qt::NoButton);
    me->par.popup_events_event = 0;
    popup->setText("untouched");
    move(vp, drawnAt(target), Qt::NoButton);
    EXPECT_EQ(popup->par.text, QString("untouched"));
    EXPECT_EQ(layer->showPopup(event), 0);
    move(vp, drawnAt(station) + QPoint(0, 1), Qt::NoButton);
    EXPECT_TRUE(popup->visible);
    popup->setText("untouched");
    move(vp, pixel(-39, 39), Qt::NoButton);
    EXPECT_EQ(popup->par.text, QString("untouched"));
    // The station's pop-up goes with the pointer all the same.
    EXPECT_FALSE(popup->visible);
    me->par.popup_events_detection = 0;
    EXPECT_EQ(layer->showPopup(static_cast<XVDetection *>(station->par.client_data), nullptr), 0);
}

TEST_F(DrawEvents, DisplayModes)
{
    EXPECT_EQ(layer->par.display_mode, 0);
    EXPECT_EQ(layer->par.interaction_mode, 1);
    EXPECT_TRUE(event_calls.empty());
    Table<XVEvent> *table = me->store.events_table;
    const long evid = (*table)[2].evid;
    select(evid);
    ASSERT_EQ(me->par.selected_evid, evid);

    // Asking for the mode it has calls nothing; a change calls every
    // event callback once, with the selected event only in mode 1.
    layer->changeDisplayMode(0);
    EXPECT_TRUE(event_calls.empty());
    layer->changeDisplayMode(1);
    layer->changeDisplayMode(1);
    layer->changeDisplayMode(0);
    ASSERT_EQ(event_calls.size(), 2u);
    EXPECT_EQ(event_calls[0].evid, evid);
    EXPECT_EQ(event_calls[0].mode, 1);
    EXPECT_EQ(event_calls[1].evid, -2);
    EXPECT_EQ(event_calls[1].mode, 0);
    event_calls.clear();

    // One-event display: set directly (no callbacks); the selected event,
    // drawn last in its own look, is the container's selection and the
    // others are dimmed.
    layer->showEventsWindow(1);
    EXPECT_TRUE(event_calls.empty());
    EXPECT_EQ(layer->par.display_mode, 1);
    EXPECT_EQ(layer->par.interaction_mode, 4);
    ZQGlyphs *events = layer->par.events_glyphs;
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->par.mode, 4);
    ZQGlyph *selected = glyphOf(layer, evid);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected, events->par.glyphs.last());
    EXPECT_EQ(events->par.selected, selected->par.index);
    QImage img = render(vp);
    EXPECT_TRUE(near(img.pixel(drawnAt(selected)), kBlue, 40));
    int dimmed = 0;
    for (auto &p : placed(events)) {
        if (p.second == selected || !isolated(p.first, p.second, 16)) continue;
        QRgb c = img.pixel(p.first);
        EXPECT_TRUE(near(c, qRgb(255, 127, 127), 40) || near(c, qRgb(127, 255, 127), 40))
            << QColor(c).name().toStdString();
        dimmed++;
    }
    EXPECT_GE(dimmed, 2);

    // In one-event display a right press calls the glyph callbacks only;
    // a left press returns to all events.
    glyph_calls.clear();
    press(vp, drawnAt(selected), Qt::RightButton);
    release(vp, drawnAt(selected), Qt::RightButton);
    EXPECT_EQ(layer->par.display_mode, 1);
    EXPECT_TRUE(event_calls.empty());
    ASSERT_FALSE(glyph_calls.empty());
    EXPECT_EQ(glyph_calls.front().kind, 0);
    EXPECT_EQ(glyph_calls.front().mode, 1);
    press(vp, drawnAt(selected), Qt::LeftButton);
    release(vp, drawnAt(selected), Qt::LeftButton);
    EXPECT_EQ(layer->par.display_mode, 0);
    EXPECT_EQ(layer->par.interaction_mode, 1);
    EXPECT_EQ(events->par.mode, 1);
    ASSERT_EQ(event_calls.size(), 1u);
    EXPECT_EQ(event_calls[0].mode, 0);

    // Any other mode shows all events.
    event_calls.clear();
    layer->showEventsWindow(0);
    EXPECT_EQ(layer->par.interaction_mode, 1);
    EXPECT_TRUE(event_calls.empty());
}

TEST_F(DrawEvents, LeftClickSelectsAndShowsTheEvent)
{
    render(vp);
    ZQGlyph *target = nullptr;
    for (auto &p : placed(layer->par.events_glyphs))
        if (isolated(p.first, p.second, 20)) target = p.second;
    ASSERT_NE(target, nullptr);
    const long evid = static_cast<XVEvent *>(target->par.client_data)->evid;
    QPoint at = drawnAt(target);
    press(vp, at, Qt::LeftButton);
    release(vp, at, Qt::LeftButton);
    EXPECT_EQ(me->par.selected_evid, evid);
    EXPECT_EQ(layer->par.display_mode, 1);
    ASSERT_EQ(event_calls.size(), 1u);
    EXPECT_EQ(event_calls[0].evid, evid);
    EXPECT_EQ(event_calls[0].mode, 1);
    // The rebuilt container draws the chosen event last, in blue.
    ZQGlyph *selected = glyphOf(layer, evid);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected, layer->par.events_glyphs->par.glyphs.last());
    QImage img = render(vp);
    EXPECT_TRUE(near(img.pixel(drawnAt(selected)), kBlue, 40));
}

// This map of events has no event window: showing an event happens on the
// main map alone, and must lead back. The shown event answers the pointer
// and a click on it, or a click on the map around it, returns to all
// events; a drag still only pans.
TEST_F(DrawEvents, OneEventDisplayLeadsBackWithoutEventWindow)
{
    ASSERT_EQ(me->getEventViewport(), nullptr);
    auto click = [&](QPoint at) {
        press(vp, at, Qt::LeftButton);
        release(vp, at, Qt::LeftButton);
    };
    // Two isolated events, and a place on the map far from every glyph.
    render(vp);
    std::vector<ZQGlyph *> lone;
    for (auto &p : placed(layer->par.events_glyphs))
        if (isolated(p.first, p.second, 20)) lone.push_back(p.second);
    ASSERT_GE(lone.size(), 2u);
    const long first = static_cast<XVEvent *>(lone[0]->par.client_data)->evid;
    const long second = static_cast<XVEvent *>(lone[1]->par.client_data)->evid;
    const QPoint empty = pixel(-39, 39);
    ASSERT_TRUE(isolated(empty, nullptr, 20));

    // Every other event glyph drawn at full strength in all-events display
    // (red or green), dimmed while one event is shown.
    auto dimmedCount = [&](const QImage &img, long shown) {
        int dimmed = 0, full = 0;
        for (auto &p : placed(layer->par.events_glyphs)) {
            if (static_cast<XVEvent *>(p.second->par.client_data)->evid == shown ||
                !isolated(p.first, p.second, 16))
                continue;
            QRgb c = img.pixel(p.first);
            if (near(c, kRed, 40) || near(c, kGreen, 40)) full++;
            if (near(c, qRgb(255, 127, 127), 40) || near(c, qRgb(127, 255, 127), 40)) dimmed++;
        }
        return std::make_pair(dimmed, full);
    };

    click(drawnAt(lone[0]));
    ASSERT_EQ(me->par.selected_evid, first);
    EXPECT_EQ(layer->par.display_mode, 1);
    ZQGlyph *shown = glyphOf(layer, first);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(layer->par.events_glyphs->par.selected, shown->par.index);
    QImage img = render(vp);
    EXPECT_TRUE(near(img.pixel(drawnAt(shown)), kBlue, 40));
    auto counts = dimmedCount(img, first);
    EXPECT_GE(counts.first, 1);
    EXPECT_EQ(counts.second, 0);

    // The shown event still answers the pointer: glyph callbacks and its
    // pop-up.
    glyph_calls.clear();
    move(vp, empty, Qt::NoButton);
    move(vp, drawnAt(shown), Qt::NoButton);
    ASSERT_FALSE(glyph_calls.empty());
    EXPECT_EQ(glyph_calls.back().kind, 0);
    EXPECT_EQ(glyph_calls.back().mode, 1);
    EXPECT_EQ(layer->par.popup->par.text, layer->makePopupText(&me->store.selected_event));

    // A click on it returns to all events (one event callback, mode 0).
    event_calls.clear();
    click(drawnAt(shown));
    EXPECT_EQ(layer->par.display_mode, 0);
    EXPECT_EQ(layer->par.interaction_mode, 1);
    ASSERT_EQ(event_calls.size(), 1u);
    EXPECT_EQ(event_calls[0].mode, 0);

    // The next click shows another event, and a click on the empty map
    // returns; the picture has every event at full strength again.
    event_calls.clear();
    click(drawnAt(glyphOf(layer, second)));
    ASSERT_EQ(me->par.selected_evid, second);
    EXPECT_EQ(layer->par.display_mode, 1);
    render(vp);
    click(empty);
    EXPECT_EQ(layer->par.display_mode, 0);
    EXPECT_EQ(layer->par.interaction_mode, 1);
    ASSERT_EQ(event_calls.size(), 2u);
    EXPECT_EQ(event_calls[0].evid, second);
    EXPECT_EQ(event_calls[1].mode, 0);
    img = render(vp);
    counts = dimmedCount(img, second);
    EXPECT_EQ(counts.first, 0);
    EXPECT_GE(counts.second, 1);

    // A right click, a shift click (box zoom) and a drag on the map leave
    // one-event display as it is.
    click(drawnAt(glyphOf(layer, first)));
    ASSERT_EQ(layer->par.display_mode, 1);
    render(vp);
    press(vp, empty, Qt::RightButton);
    release(vp, empty, Qt::RightButton);
    press(vp, empty, Qt::LeftButton, Qt::ShiftModifier);
    release(vp, empty, Qt::LeftButton);
    EXPECT_EQ(layer->par.display_mode, 1);
    const QPoint before = pixel(0, 0);
    press(vp, empty, Qt::LeftButton);
    move(vp, empty + QPoint(40, 0), Qt::LeftButton);
    waitFor([&] { return pixel(0, 0) != before; });
    release(vp, empty + QPoint(40, 0), Qt::LeftButton);
    EXPECT_NE(pixel(0, 0), before);
    EXPECT_EQ(layer->par.display_mode, 1);
}

TEST_F(DrawEvents, CentringFollowsSelectionAndDetections)
{
    const QPoint middle = pixel(0, 0);
    Table<XVEvent> *table = me->store.events_table;
    const long evid = (*table)[5].evid;
    double lat = 0, lon = 0;
    originPosition(&(*table)[5], &lat, &lon);

    // Without automatic centring nothing moves.
    me->par.auto_center = 0;
    select(evid);
    layer->showEventsWindow(1);
    EXPECT_EQ(pixel(0, 0), middle);

    me->par.auto_center = 1;
    layer->showEventsWindow(1);
    EXPECT_DOUBLE_EQ(me->par.center_lat, lat);
    EXPECT_DOUBLE_EQ(me->par.center_lon, lon);
    QPoint p = pixel(lon, lat);
    EXPECT_NEAR(p.x(), middle.x(), 1);
    EXPECT_NEAR(p.y(), middle.y(), 1);

    // In all-events display the map follows the last detection.
    layer->showEventsWindow(0);
    ASSERT_FALSE(me->store.detections.empty());
    XVDetection &last = me->store.detections.back();
    double slat = 0, slon = 0;
    {
        DbCursor site;
        me->par.client->getDbCursor(&last, nullptr, &site);
        db_get_values(site, NULL, "lat", &slat, "lon", &slon, (char *)NULL);
    }
    layer->refreshDetections(1);
    EXPECT_DOUBLE_EQ(me->par.detections_center_lat, slat);
    EXPECT_DOUBLE_EQ(me->par.detections_center_lon, slon);
    p = pixel(slon, slat);
    EXPECT_NEAR(p.x(), middle.x(), 1);
    EXPECT_NEAR(p.y(), middle.y(), 1);
    // Not in one-event display, and not when centring is not allowed.
    layer->showEventsWindow(1);
    layer->refreshDetections(1);
    p = pixel(lon, lat);
    EXPECT_NEAR(p.x(), middle.x(), 1);
    EXPECT_NEAR(p.y(), middle.y(), 1);
}

TEST_F(DrawEvents, DefinitionNamesChooseTheGlyphs)
{
    ZQGlyphsGraphicsContext *gc = me->par.glyphs_gc;
    auto definitionOf = [&](XVEvent *e) {
        for (ZQGlyph *g : layer->par.events_glyphs->par.glyphs)
            if (g->par.client_data == e) return g->par.definition;
        return -2;
    };
    Table<XVEvent> *table = me->store.events_table;
    XVEvent *with_mt = nullptr, *without = nullptr;
    for (XVEvent &e : *table) (XVClient::getPreferredMoment(&e) ? with_mt : without) = &e;
    ASSERT_NE(with_mt, nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(definitionOf(with_mt), gc->getGcIndex("ev_bb"));
    EXPECT_EQ(definitionOf(without), gc->getGcIndex("ev"));

    // Without a beach-ball name every event takes the first definition.
    setNames("ev", "");
    layer->makeEventsGlyphs();
    EXPECT_EQ(definitionOf(with_mt), gc->getGcIndex("ev"));

    // Without any name there are no event glyphs.
    setNames("", "");
    layer->makeEventsGlyphs();
    EXPECT_EQ(layer->par.events_glyphs, nullptr);
    QImage img = render(vp);
    double lat = 0, lon = 0;
    originPosition(without, &lat, &lon);
    EXPECT_FALSE(near(img.pixel(pixel(lon, lat)), kRed, 40));
}

TEST_F(DrawEvents, DetectionsWithoutPositionAndSwitchedOff)
{
    Table<XVDetection> &detections = me->store.detections;
    ASSERT_GE(detections.size(), 2u);
    const int n = (int)detections.size();
    // The last detection's station at (0, 0): the site row's lat and lon
    // fields (after sta, ondate and offdate) written as zeros.
    char *row = detections.back().record_site;
    memcpy(row + 25, "   0.0000", 9);
    memcpy(row + 35, "   0.0000", 9);
    me->par.detections_center_lat = 99;
    me->par.detections_center_lon = 99;
    layer->makeDetectionsGlyphs();
    ASSERT_NE(layer->par.detections_glyphs, nullptr);
    EXPECT_EQ(layer->par.detections_glyphs->par.glyphs.size(), n - 1);
    // Centred on the last station drawn, not on the (0, 0) of one without
    // a position.
    ZQGlyph *last = layer->par.detections_glyphs->par.glyphs.last();
    EXPECT_EQ(me->par.detections_center_lat, last->par.y);
    EXPECT_EQ(me->par.detections_center_lon, last->par.x);
    EXPECT_FALSE(last->par.y == 0.0 && last->par.x == 0.0);

    me->par.show_detections = 0;
    layer->makeDetectionsGlyphs();
    EXPECT_EQ(layer->par.detections_glyphs, nullptr);
}

TEST_F(DrawEvents, SelectedEventOnlyOnceAndLast)
{
    // A second copy of the selected event in the snapshot: only the first
    // one is held back and drawn last in the selected look.
    Table<XVEvent> *table = me->store.events_table;
    const long evid = (*table)[1].evid;
    select(evid);
    table->push_back((*table)[1]);
    layer->makeEventsGlyphs();
    ZQGlyphs *events = layer->par.events_glyphs;
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->par.glyphs.size(), (int)table->size());
    ZQGlyph *last = events->par.glyphs.last();
    EXPECT_EQ(last->par.client_data, &(*table)[1]);
    EXPECT_EQ(last->par.definition, me->par.glyphs_gc->getGcIndex("ev_sel"));
    ZQGlyph *before = events->par.glyphs.at(events->par.glyphs.size() - 2);
    EXPECT_EQ(before->par.client_data, &table->back());
    EXPECT_NE(before->par.definition, me->par.glyphs_gc->getGcIndex("ev_sel"));
}

}  // namespace

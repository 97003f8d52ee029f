// A map of events takes one tile cache bound for all its maps, and keeps a
// latitude-grid map on the earth when it centres it on an event near a
// pole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ZQDrawEvents.h"
#include "ZQDrawOrigins.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "mapevents_fixture.h"

using namespace zqtest;

// cache_maxsize given to the map of events reaches its main map, event map
// and origins map; a value that is no whole number of bytes from 0 to the
// largest int is refused and changes none of them.
TEST(MapeventsBounds, CacheMaxsizeBoundsEveryMap)
{
    MapeventsWorld w(true, true);
    ZQMapevents *me = w.map;
    ZQMap *maps[3] = {me->getMap(), me->getEventMap(), me->par.draw_origins ? me->par.draw_origins->par.map : nullptr};
    for (ZQMap *m : maps) ASSERT_NE(m, nullptr);
    ASSERT_EQ(me->configure("cache_maxsize", "8000000", (char *)NULL), 0) << takeErrors();
    for (ZQMap *m : maps) EXPECT_EQ(m->par.cache_maxsize, 8000000);
    for (const char *refused : {"lots", "-1", "-8000000", "2147483648", "8e6", "8000000.0", "0x10", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_LT(me->configure("cache_maxsize", refused, (char *)NULL), 0);
        EXPECT_NE(takeErrors().find("is not a number of bytes"), std::string::npos);
        for (ZQMap *m : maps) EXPECT_EQ(m->par.cache_maxsize, 8000000);
    }
    ASSERT_EQ(me->configure("cache_maxsize", "0", (char *)NULL), 0) << takeErrors();
    for (ZQMap *m : maps) EXPECT_EQ(m->par.cache_maxsize, 0);
}

// Centring a geog map on an event at high latitude (automatic centring of
// the main map and of the event map) leaves no band beyond a pole: the
// view ends at the pole, or is centred on the equator when it is taller
// than the earth; a view that fits stays centred on the event.
TEST(MapeventsBounds, CentringKeepsAGeogMapOnTheEarth)
{
    ensureApplication();
    ZQViewport vp(nullptr, 0, 0);
    vp.resize(720, 360);
    struct Case {
        const char *range;
        double lat, expect;
    };
    // A plot box twice as wide as high: the latitude span is half the
    // range (the whole world at 360; taller than the earth at 720).
    for (const Case &c : {Case{"360", 80.0, 0.0}, Case{"360", -75.0, 0.0}, Case{"720", 60.0, 0.0},
                          Case{"60", 80.0, 75.0}, Case{"60", -85.0, -75.0}, Case{"60", 40.0, 40.0},
                          Case{"20", 88.0, 85.0}, Case{"20", 85.0, 85.0}}) {
        SCOPED_TRACE(std::string(c.range) + " at " + std::to_string(c.lat));
        ASSERT_GE(vp.configure("map", "geog", "latr", "0", "lonr", "0", "range", c.range, "mleft", "0", "mright", "0",
                               "mtop", "0", "mbottom", "0", (char *)NULL),
                  0);
        (void)render(&vp);
        ZQMapevents::centreOnEarth(&vp, 30.0, c.lat);
        (void)render(&vp);
        EXPECT_NEAR(vp.par.latr, c.expect, 1e-3);  // (the viewport nudges a centre off a grid line)
        double lon = 0, top = 0, bottom = 0;
        ASSERT_EQ(vp.getWcoords(360, 0, &lon, &top, 0, 0), 0);
        ASSERT_EQ(vp.getWcoords(360, 359, &lon, &bottom, 0, 0), 0);
        if (atof(c.range) <= 360.0) {
            EXPECT_LE(top, 90.0 + 0.6);
            EXPECT_GE(bottom, -90.0 - 0.6);
        }
        EXPECT_NEAR(lon, 30.0, 1e-3);
    }
}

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


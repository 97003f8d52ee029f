// The event map follows its viewport's view: a script that moves the view
// with "configure" gets the map drawn anew for the new view, background
// layers included, as a map set up with that view from the start.
#include <gtest/gtest.h>

#include <QImage>

#include "mapevents_fixture.h"

using namespace zqtest;

namespace {

// Pixels that differ between two images of the same size.
long differing(const QImage &a, const QImage &b)
{
    long n = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++)
            if (a.pixel(x, y) != b.pixel(x, y)) n++;
    return n;
}

// A map of events with its event map showing the first event.
void showFirstEvent(MapeventsWorld &world)
{
    ASSERT_EQ(world.map->setDefaults(1), 0);
    ASSERT_EQ(world.map->setEventView(world.server), 0);
    ASSERT_NE(world.map->store.events_table, nullptr);
    ASSERT_FALSE(world.map->store.events_table->empty());
    world.map->selectEvent(world.map->store.events_table->front().evid);
    world.map->showEventWindow(0);
    queuedLines();
}

}  // namespace

TEST(MapeventsView, EventMapRedrawnAfterTheViewIsConfigured)
{
    struct View {
        const char *lonr, *latr, *range;
    } views[] = {{"100.0", "-20.0", "20.0"}, {"-60.0", "40.0", "60.0"}};
    MapeventsWorld world(true, false);
    showFirstEvent(world);
    QImage first = render(world.event);
    for (const View &v : views) {
        world.event->configure("lonr", v.lonr, "latr", v.latr, "range", v.range, (char *)NULL);
        QImage moved = render(world.event);
        // The same view from the start, in a map of its own.
        MapeventsWorld fresh(true, false);
        showFirstEvent(fresh);
        fresh.event->configure("lonr", v.lonr, "latr", v.latr, "range", v.range, (char *)NULL);
        QImage expected = render(fresh.event);
        ASSERT_EQ(moved.size(), expected.size());
        EXPECT_GT(differing(first, expected), 1000) << "the view at " << v.lonr << " " << v.latr << " looks like the first";
        EXPECT_EQ(differing(moved, expected), 0) << "view at " << v.lonr << " " << v.latr;
        first = moved;
    }
}

"""The map of events in a real window: zqpy runs examples/map_events.py on a
private X server (Xvfb) over a catalogue made by catalog_gen, with its
newest event selected, and the screen is dumped with xwd.

What must be seen, computed from the catalogue's own tables:
- on the world map, centred on the selected event, a glyph at every other
  event, in its depth colour at the half opacity of the one-event display
  (compared pixel by pixel with the same window over a catalogue that holds
  the selected event only), the selected event ringed in red, and nothing
  else changed anywhere away from events and stations;
- on the event map, centred on the selected event, a triangle at every
  station of its preferred origin and a ray from the event to each station
  (checked at the middle of its great circle).
Skipped (status 77) when Xvfb or xwd is not installed."""

import colorsys
import math
import os
import select
import subprocess
import sys
import time


sys.path.insert(0, os.environ['QV_SCRIPTS'])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_demo_window as demo  # noqa: E402

EXAMPLE = os.environ['QV_EXAMPLE']
CATALOG_GEN = os.environ['CATALOG_GEN']

# What examples/map_events.py sets: the world viewport's frame fill and
# margins, the event viewport's margins; the event viewport's fill is the
# map of events' own (lightgreen).
WORLD_FILL = (0xd8, 0xd8, 0xe8)
WORLD_MARGINS = (40, 50, 40, 50)  # left, top, right, bottom
EVENT_FILL = (0x90, 0xee, 0x90)
EVENT_MARGINS = (20, 50, 20, 50)
EVENTS, SITES, ASSOCS = 16, 12, 6
SELECTED = 16  # the newest; it names its preferred origin


def catalogue(path, events_kept=None):
    """A catalogue of EVENTS events ending an hour ago; with events_kept
    the event table keeps only those rows (origins, stations and
    detections stay)."""
    start = int(time.time()) - EVENTS * 3600
    subprocess.run([CATALOG_GEN, '-e', str(EVENTS), '-s', str(SITES), '-a', str(ASSOCS), '-t', str(start),
                    '-d', '3600', path], check=True, stdout=subprocess.DEVNULL)
    if events_kept is not None:
        with open(path + '.event') as f:
            rows = [row for row in f if int(row.split()[0]) in events_kept]
        with open(path + '.event', 'w') as f:
            f.writelines(rows)


def read_tables(path):
    """evid -> prefor; orid -> (lat, lon, depth, evid); orid -> [(sta,
    defining)]; sta -> (lat, lon); the orids with a moment tensor."""
    def rows(table):
        with open('%s.%s' % (path, table)) as f:
            return [line.split() for line in f if line.strip()]
    events = {int(r[0]): int(r[2]) for r in rows('event')}
    origins = {int(r[4]): (float(r[0]), float(r[1]), float(r[2]), int(r[5])) for r in rows('origin')}
    assocs = {}
    for r in rows('assoc'):
        assocs.setdefault(int(r[1]), []).append((r[2], r[9] == 'd'))
    sites = {r[0]: (float(r[3]), float(r[4])) for r in rows('site')}
    with_mt = {int(r[2]) for r in rows('mt')}
    return events, origins, assocs, sites, with_mt


def preferred(evid, events, origins):
    """The origin the event names, else its first."""
    prefor = events[evid]
    if prefor in origins:
        return prefor
    return min(orid for orid, o in origins.items() if o[3] == evid)


def depth_colour(depth):
    """The built-in depth coding: hue 240 at 0 km to 0 at 650 km,
    saturation 1, lightness 0.8."""
    hue = 240.0 * (1.0 - min(max(depth, 0.0), 650.0) / 650.0)
    return tuple(round(255 * c) for c in colorsys.hls_to_rgb(hue / 360.0, 0.8, 1.0))


def mercator(lat):
    return math.degrees(math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)))


def midpoint(lat1, lon1, lat2, lon2):
    """The middle of the great circle between two points."""
    def vec(lat, lon):
        la, lo = math.radians(lat), math.radians(lon)
        return (math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la))
    a, b = vec(lat1, lon1), vec(lat2, lon2)
    m = [a[i] + b[i] for i in range(3)]
    n = math.sqrt(sum(c * c for c in m))
    lat = math.degrees(math.asin(m[2] / n))
    lon = math.degrees(math.atan2(m[1], m[0]))
    # Continuous with the first point, as the path is drawn.
    while lon - lon1 > 180:
        lon -= 360
    while lon - lon1 < -180:
        lon += 360
    return lat, lon


def near(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def magenta(rgb):
    return rgb[0] > 200 and rgb[1] < 90 and rgb[2] > 200


def orange(rgb):
    return rgb[0] > 210 and 110 < rgb[1] < 210 and rgb[2] < 90


def red(rgb):
    return rgb[0] > 190 and rgb[1] < 70 and rgb[2] < 70


class MapEventsWindow(demo.DemoWindow):
    SHOT = 'map_events_window.png'
    # The example's window is 1240 pixels wide.
    SCREEN = '1400x700x24'

    def region(self, screen, fill):
        """(x0, y0, x1, y1) of the widget whose margins have this fill."""
        hits = [(x, y) for y in range(0, screen.height, 3) for x in range(0, screen.width, 3)
                if screen(x, y) == fill]
        if not hits:
            return None
        x0, y0 = min(x for x, _ in hits), min(y for _, y in hits)
        while x0 > 0 and screen(x0 - 1, y0 + 3) == fill:
            x0 -= 1
        while y0 > 0 and screen(x0 + 3, y0 - 1) == fill:
            y0 -= 1
        x1 = x0
        while x1 < screen.width and screen(x1, y0 + 2) == fill:
            x1 += 1
        # Down the right margin: the pop-up may cover the left one.
        y1 = y0
        while y1 < screen.height and screen(x1 - 3, y1) == fill:
            y1 += 1
        return x0, y0, x1, y1

    def box(self, widget, margins):
        x0, y0, x1, y1 = widget
        return x0 + margins[0], y0 + margins[1], x1 - margins[2], y1 - margins[3]

    def run_example(self, db, evid):
        """The screen once the example has shown the event and the window
        has settled; the example's messages."""
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        proc = subprocess.Popen([os.environ['ZQPY'], demo.WRAPPER, EXAMPLE, db, '0', str(evid)], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = b''
        screen = None
        try:
            deadline = time.monotonic() + demo.DEADLINE
            want = b'map_events: event %d selected' % evid
            while want not in out and time.monotonic() < deadline and proc.poll() is None:
                ready, _, _ = select.select([proc.stdout], [], [], 0.5)
                if ready:
                    out += os.read(proc.stdout.fileno(), 4096)
            # Painted when two dumps in a row agree.
            previous = None
            while time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.5)
                screen = self.screenshot()
                if previous is not None and screen.rgb == previous.rgb and self.region(screen, EVENT_FILL):
                    break
                previous = screen
            status = demo.end_script(proc)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        out += proc.stdout.read()
        err = proc.stderr.read().decode('utf-8', 'replace')
        proc.stdout.close()
        proc.stderr.close()
        self.assertEqual(status, 0, err)
        self.assertNotIn('Traceback', err)
        self.assertNotIn('map_events:', err)
        self.assertIn(b'map_events: event %d selected' % evid, out)
        self.assertIsNotNone(screen)
        return screen

    def test_events_stations_and_rays(self):
        full = os.path.join(self.tmp.name, 'full')
        solo = os.path.join(self.tmp.name, 'solo')
        catalogue(full)
        catalogue(solo, {SELECTED})
        events, origins, assocs, sites, with_mt = read_tables(full)
        alone = self.run_example(solo, SELECTED)
        shown = self.run_example(full, SELECTED)
        where = ' (screen saved as %s)'

        world = self.region(shown, WORLD_FILL)
        self.assertIsNotNone(world, 'no world map' + where % self.keep(shown))
        self.assertEqual(world, self.region(alone, WORLD_FILL))
        left, top, right, bottom = self.box(world, WORLD_MARGINS)
        width, height = right - left, bottom - top
        self.assertGreater(width, 600)

        # The world map: geographic, 360 degrees across, centred on the
        # selected event's preferred origin.
        sel = origins[preferred(SELECTED, events, origins)]
        scale = width / 360.0

        def world_pixel(lat, lon):
            dlon = (lon - sel[1] + 180.0) % 360.0 - 180.0
            return (left + width / 2.0 + dlon * scale, top + height / 2.0 - (lat - sel[0]) * scale)

        centre = world_pixel(sel[0], sel[1])
        ring = 0
        for k in range(72):
            a = math.radians(5 * k)
            if any(red(shown(int(round(centre[0] + r * math.cos(a))), int(round(centre[1] + r * math.sin(a)))))
                   for r in (18, 19, 20, 21, 22)):
                ring += 1
        self.assertGreater(ring, 60, 'red ring of the selected event' + where % self.keep(shown))

        # Every other event: its glyph in its depth colour at half opacity
        # over what the map shows there without it. Events crowded by
        # others, by the selected one or by a station, beach balls, and
        # those under the pop-up or the taskbar are not looked at.
        placed = {evid: world_pixel(*origins[preferred(evid, events, origins)][:2]) for evid in events}
        stations = [world_pixel(*p) for p in sites.values()]
        popup = [(x, y) for y in range(top, bottom, 2) for x in range(world[0], right, 2)
                 if near(shown(x, y), (255, 255, 224), 2)]
        px1 = max((x for x, _ in popup), default=-1)
        py0 = min((y for _, y in popup), default=10 ** 6)

        def covered(p):
            return (p[0] <= px1 + 8 and p[1] >= py0 - 8) or (p[1] < top + 70 and p[0] > right - 230) or \
                not (left + 6 < p[0] < right - 6 and top + 6 < p[1] < bottom - 6)

        checked = []
        for evid, p in placed.items():
            if evid == SELECTED or covered(p):
                continue
            if any(o[3] == evid and orid in with_mt for orid, o in origins.items()):
                continue
            if any(math.dist(p, q) < 14 for e, q in placed.items() if e not in (evid, SELECTED)):
                continue
            if math.dist(p, centre) < 30 or any(math.dist(p, s) < 12 for s in stations):
                continue
            x, y = int(p[0]), int(p[1])
            glyph = depth_colour(origins[preferred(evid, events, origins)][2])
            best = min((max(abs(shown(x + dx, y + dy)[i] - (glyph[i] + alone(x + dx, y + dy)[i]) / 2.0)
                            for i in range(3)), (dx, dy))
                       for dx in (-1, 0, 1) for dy in (-1, 0, 1))
            self.assertLess(best[0], 24, 'event %d at %s' % (evid, (x, y)) + where % self.keep(shown))
            checked.append(evid)
        self.assertGreaterEqual(len(checked), 5, checked)

        # Away from events and stations the two windows agree to the pixel:
        # nothing is drawn where nothing is.
        marks = list(placed.values()) + stations
        quiet = [(x, y) for y in range(top + 4, bottom - 4, 7) for x in range(left + 4, right - 4, 7)
                 if not covered((x, y)) and all(math.dist((x, y), m) > 26 for m in marks)]
        self.assertGreater(len(quiet), 1000)
        differ = [(x, y) for x, y in quiet if shown(x, y) != alone(x, y)]
        self.assertEqual(differ, [], where % self.keep(shown))

        # The event map: Mercator, centred on the selected origin, as wide
        # as the display chose (at least every station in view). The scale
        # is the one that puts a station triangle at every station.
        ev = self.region(shown, EVENT_FILL)
        self.assertIsNotNone(ev)
        eleft, etop, eright, ebottom = self.box(ev, EVENT_MARGINS)
        ew, eh = eright - eleft, ebottom - etop
        sel_stations = [(sites[sta], defining) for sta, defining in assocs[preferred(SELECTED, events, origins)]]

        def event_pixel(lat, lon, k):
            return (eleft + ew / 2.0 + (lon - sel[1]) * k, etop + eh / 2.0 - (mercator(lat) - mercator(sel[0])) * k)

        def coloured(x, y):
            return eleft <= x < eright and etop <= y < ebottom and (magenta(shown(x, y)) or orange(shown(x, y)))

        def ray_at(p):
            x, y = int(round(p[0])), int(round(p[1]))
            return any(coloured(x + dx, y + dy) for dx in range(-3, 4) for dy in range(-3, 4))

        def blobs():
            """Centres of the filled patches (triangles); the two-pixel rays
            make none."""
            core = {(x, y) for y in range(etop + 1, ebottom - 1) for x in range(eleft + 1, eright - 1)
                    if all(coloured(x + i, y + j) for i in (-1, 0, 1) for j in (-1, 0, 1))}
            found = []
            while core:
                todo = [core.pop()]
                members = []
                while todo:
                    x, y = todo.pop()
                    members.append((x, y))
                    for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                        if n in core:
                            core.remove(n)
                            todo.append(n)
                found.append((sum(x for x, _ in members) / len(members), sum(y for _, y in members) / len(members)))
            return found

        centre_px = (eleft + ew / 2.0, etop + eh / 2.0)
        # The event's own glyph covers 15 pixels around the centre; the
        # taskbar's buttons cover the top right corner.
        triangles = [b for b in blobs() if math.dist(b, centre_px) > 18 and not (b[1] < etop + 30 and b[0] > eright - 170)]

        def visible(p):
            return (eleft + 4 < p[0] < eright - 4 and etop + 4 < p[1] < ebottom - 4 and
                    not (p[1] < etop + 34 and p[0] > eright - 174) and math.dist(p, centre_px) > 22)

        def misfit(k):
            return sum(min([math.dist(event_pixel(lat, lon, k), t) for t in triangles] + [12.0])
                       for (lat, lon), _ in sel_stations)

        ks = [ew / 180.0 * 1.003 ** i for i in range(800) if ew / 180.0 * 1.003 ** i < ew / 2.0]
        best_k = min(ks, key=misfit)
        found = [(s, event_pixel(s[0][0], s[0][1], best_k)) for s in sel_stations]
        shown_stations = [(s, p) for s, p in found if visible(p)]
        detail = '%s %s %s' % (best_k, found, triangles) + where % self.keep(shown)
        self.assertGreaterEqual(len(shown_stations), 3, detail)
        # A triangle at every station in view, and no other.
        for s, p in shown_stations:
            self.assertLess(min(math.dist(p, t) for t in triangles), 10.0, detail)
        self.assertEqual(len(triangles), len(shown_stations), detail)
        # Every station's ray, at the middle of its great circle.
        for ((lat, lon), _), _ in shown_stations:
            mid = midpoint(sel[0], sel[1], lat, lon)
            self.assertTrue(ray_at(event_pixel(mid[0], mid[1], best_k)), 'ray to %s: %s' % ((lat, lon), detail))



# Only this file's test, not the demo's it borrows from.
del demo.DemoWindow.test_the_demo_window_shows_the_frame_and_the_curve

if __name__ == '__main__':
    demo.run_window_tests()

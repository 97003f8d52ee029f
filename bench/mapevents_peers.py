"""10,000 events on a world map at 1200 x 600, ours against matplotlib
(Debian's python3-matplotlib, Agg backend), three steps each, in one run:

- first paint: ours attaches the event cache to a fresh map of events on
  the default world map (the relief image, rivers, borders and the event
  buttons it installs), builds a glyph per event (colour by depth, beach
  balls for events with a moment tensor) and paints the first image;
  matplotlib makes the figure, fills the land and draws the coastlines and
  borders that our map data holds (read from the build tree, as polygons
  and lines), scatters the same events (same positions, same depth
  colours, same size and outline), draws the same beach balls (a circle
  twice the size with the quadrants filled over it; the quadrants' outlines
  are made by our program before the timing, where ours computes them from
  the tensors within it) and draws the canvas.
- a new event: ours processes the change report of one appended event
  (a glyph made for the new event, the other glyphs kept and brought up
  to date) and repaints (the events layer drawn again only around the new
  glyph, the map's layers from their caches); matplotlib sets the
  scatter's points to the 10,001 events and draws the canvas again (the
  usual way to show a changed scatter).
- hover pop-up: ours moves the pointer onto an event glyph and repaints
  with the event's pop-up; matplotlib runs the usual hover handler (which
  point is under the pointer, an annotation with the same lines of text)
  and draws the canvas again.
Neither side's timing includes reading the catalogue from its files.
Printed: the mean time of each step on each side and the ratio
matplotlib / ours (above 1: ours is faster).

  python3 bench/mapevents_peers.py BUILD_DIR"""

import colorsys
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from map_peers import continuous, read_level  # noqa: E402

EVENTS = 10000
W, H = 1200, 600


def depth_colour(depth):
    hue = 240.0 * (1.0 - min(max(depth, 0.0), 650.0) / 650.0)
    return colorsys.hls_to_rgb(hue / 360.0, 0.8, 1.0)


def read_events(build, folder):
    """(lat, lon, depth) of each event's preferred origin, from the same
    catalogue as the benchmark program makes."""
    db = os.path.join(folder, 'cat')
    subprocess.run([os.path.join(build, 'bench', 'catalog_gen'), '-e', str(EVENTS), '-s', '200', '-a', '4', db],
                   check=True, stdout=subprocess.DEVNULL)
    with open(db + '.origin') as f:
        origins = {int(r[4]): (float(r[0]), float(r[1]), float(r[2]), int(r[5])) for r in map(str.split, f)}
    first = {}
    for orid in sorted(origins):
        first.setdefault(origins[orid][3], orid)
    events = []
    with open(db + '.event') as f:
        for r in map(str.split, f):
            evid, prefor = int(r[0]), int(r[2])
            events.append(origins[prefor if prefor in origins else first[evid]][:3])
    return events


def read_beachballs(build):
    """{(lat, lon): quadrant polygons in the symbol's units} of the events
    our map draws as beach balls, written by the benchmark program."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'beachballs.json')
        subprocess.run([os.path.join(build, 'bench', 'bench_mapevents'), '--events', str(EVENTS),
                        '--beachball-shapes', path],
                       env=dict(os.environ, QUORVANE=build, QT_QPA_PLATFORM='offscreen'), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        balls = {}
        with open(path) as f:
            for line in f:
                b = json.loads(line)
                balls[(round(b['lat'], 4), round(b['lon'], 4))] = b['polygons']
    return balls


def ours(build):
    exe = os.path.join(build, 'bench', 'bench_mapevents')
    out = subprocess.run([exe, '--events', str(EVENTS), '--benchmark_format=json'],
                         env=dict(os.environ, QUORVANE=build, QT_QPA_PLATFORM='offscreen'),
                         check=True, capture_output=True, text=True).stdout
    scale = {'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9, 's': 1.0}
    times = {}
    for run in json.loads(out)['benchmarks']:
        name = run['name'].split('/')[0]
        times[name] = run['real_time'] * scale[run['time_unit']]
    return times['BM_FirstPaint'], times['BM_NewEvent'], times['BM_HoverPopup']


def popup_text(lat, lon, depth):
    return ('time      = 2020258:23:06:38.052\nlat       = %.4f\nlon       = %.4f\ndepth     = %.2f\n'
            'magnitude= 4.98(mw)\nauthor    = gen\nndef      = 4\nnass      = 4\nevid      = 209\n'
            'preforid  = 314\nnorigins  = 2' % (lat, lon, depth))


def node_colour(depth):
    hue = 240.0 * (1.0 - min(max(depth, 0.0), 650.0) / 650.0)
    return colorsys.hls_to_rgb(hue / 360.0, 0.7, 1.0)


def matplotlib_times(build, events, balls, repeats=3):
    import matplotlib
    matplotlib.use('Agg')
    import matplotlib.pyplot as plt
    from matplotlib.backend_bases import MouseEvent
    from matplotlib.collections import LineCollection, PathCollection, PolyCollection
    from matplotlib.path import Path
    from matplotlib.transforms import IdentityTransform

    maps = os.path.join(build, 'data', 'maps')
    coasts = read_level(os.path.join(maps, 'coasts.vector.zmd'))
    borders = read_level(os.path.join(maps, 'political.vector.zmd'))
    land = [continuous(p) for lev, filled, p in coasts if filled and lev % 2 == 1 and len(p) >= 4]
    lakes = [continuous(p) for lev, filled, p in coasts if filled and lev % 2 == 0 and len(p) >= 4]
    outlines = [continuous(p) for _, filled, p in coasts if not filled and len(p) >= 2]
    lines = [continuous(p) for lev, _, p in borders if lev == 1 and len(p) >= 2]
    lons = [e[1] for e in events]
    lats = [e[0] for e in events]
    colours = [depth_colour(e[2]) for e in events]
    # A 10-pixel circle at 100 dots per inch: 7.2 points across; beach
    # balls are 20 pixels across, their quadrants filled over the circle.
    size = (10 * 72.0 / 100) ** 2
    sizes = []
    ball_xy, ball_paths, ball_colours = [], [], []
    for lat, lon, depth in events:
        quadrants = balls.get((round(lat, 4), round(lon, 4)))
        sizes.append(size * 4 if quadrants is not None else size)
        if quadrants is None:
            continue
        # One path of all the quadrants' outlines, as ours draws them; in
        # pixels about the event, y upwards.
        vertices, codes = [], []
        for polygon in quadrants:
            vertices += [(10.0 * x, -10.0 * y) for x, y in polygon]
            codes += [Path.MOVETO] + [Path.LINETO] * (len(polygon) - 1)
        ball_paths.append(Path(vertices, codes))
        ball_xy.append((lon, lat))
        ball_colours.append(node_colour(depth))

    def figure():
        fig = plt.figure(figsize=(W / 100.0, H / 100.0), dpi=100)
        ax = fig.add_axes([0, 0, 1, 1])
        ax.set_xlim(-180, 180)
        ax.set_ylim(-90, 90)
        ax.set_axis_off()
        ax.set_facecolor('#e0e0ff')
        fig.patch.set_facecolor('#e0e0ff')
        ax.add_collection(PolyCollection(land, facecolors='#fff2e5', edgecolors='none'))
        ax.add_collection(PolyCollection(lakes, facecolors='#e0e0ff', edgecolors='none'))
        ax.add_collection(LineCollection(outlines, colors='black', linewidths=1))
        ax.add_collection(LineCollection(lines, colors=(1, 0, 0, 0.5), linewidths=1))
        sc = ax.scatter(lons, lats, s=sizes, c=colours, edgecolors=(0, 0, 0, 0.5), linewidths=0.5)
        ax.add_collection(PathCollection(ball_paths, offsets=ball_xy, offset_transform=ax.transData,
                                         transform=IdentityTransform(), facecolors=ball_colours,
                                         edgecolors='black', linewidths=0.5))
        annot = ax.annotate('', xy=(0, 0), xytext=(10, 10), textcoords='offset points', family='monospace',
                            bbox=dict(boxstyle='square', fc='#ffffe0'), visible=False)
        fig.canvas.draw()
        return fig, ax, sc, annot

    first, new, hover = [], [], []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fig, ax, sc, annot = figure()
        first.append(time.perf_counter() - t0)
        plt.close(fig)

    fig, ax, sc, annot = figure()
    points = list(zip(lons, lats))
    face = list(colours)
    for k in range(5):
        t0 = time.perf_counter()
        points.append((100.0, -20.0))
        face.append(depth_colour(10.0))
        sizes.append(size)
        sc.set_offsets(points)
        sc.set_facecolors(face)
        sc.set_sizes(sizes)
        fig.canvas.draw()
        new.append(time.perf_counter() - t0)

    def on_move(event):
        hit, found = sc.contains(event)
        if hit:
            i = found['ind'][0]
            annot.xy = points[i]
            annot.set_text(popup_text(points[i][1], points[i][0], 10.0))
            annot.set_visible(True)
            fig.canvas.draw()

    fig.canvas.mpl_connect('motion_notify_event', on_move)
    # The same two places: 20N 20W and 20S 20E.
    places = [ax.transData.transform((-20.0, 20.0)), ax.transData.transform((20.0, -20.0))]
    for k in range(20):
        x, y = places[k % 2]
        t0 = time.perf_counter()
        fig.canvas.callbacks.process('motion_notify_event', MouseEvent('motion_notify_event', fig.canvas, x, y))
        hover.append(time.perf_counter() - t0)
    plt.close(fig)
    mean = lambda v: sum(v) / len(v)  # noqa: E731
    return mean(first), mean(new), mean(hover)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build-bench')
    with tempfile.TemporaryDirectory() as folder:
        events = read_events(build, folder)
    balls = read_beachballs(build)
    mine = ours(build)
    peer = matplotlib_times(build, events, balls)
    print('map of events, %d events on the world map at %dx%d (ours: default map layers, glyphs, pop-ups; '
          'matplotlib+Agg: our coastlines and borders, scatter, our beach-ball quadrants, annotation):' % (EVENTS, W, H))
    for name, a, b in zip(('first paint', 'repaint after one new event', 'hover pop-up'), mine, peer):
        print('  %-28s ours %8.1f ms, matplotlib %8.1f ms, ratio matplotlib/ours %.2f' % (name, a * 1e3, b * 1e3, b / a))


if __name__ == '__main__':
    main()

"""Run through zqpy: one window with a viewport of every kind a user can
move (plain lin, log and time axes; geog, merc, edp and globe maps; maps of
events on geog and merc over the catalogue named by the first argument),
and answers on standard output what is asked on standard input:
  "where"      one line per viewport: "name x y w h mleft mtop", its plot
               box in screen pixels and the margins left and above it;
  "view NAME"  "x0 y0 x1 y1 range": the world coordinates of that
               viewport's plot box's lower left and upper right corners
               (longitudes and latitudes on maps) at full precision, or
               "none" when it has none, and its range;
  "grab NAME"  "w h HEX": the viewport as it paints itself now, RGB bytes
               row by row in hexadecimal;
  "keys NAME"  the number of key presses that viewport has had;
  "paint NAME" the seconds that viewport takes to paint itself in full
               (every layer drawn again) in its present view;
  "set NAME KEY VALUE ..."  configures that viewport (values that read as
               numbers are sent as floats) and asks for a repaint: "ok",
               or "refused" when the configure failed;
  "quit"       ends the command loop (so does the end of input).
It writes "shown" once the window is up."""

import sys
import threading

from quorvane import _xv
from quorvane import _zqplot as zq
import _zqgrab
from zqtest import say

CELL = (330, 250)
MARGINS = (50, 20, 20, 30)  # left, top, right, bottom
KINDS = ('lin', 'log', 'time', 'geog', 'merc', 'edp', 'globe', 'events_geog', 'events_merc')

keys = {}
lock = threading.Lock()


def check(result, what):
    if result is None:
        sys.stderr.write('drive_view_input: %s failed\n' % what)
        sys.exit(1)
    return result


def counter(name):
    def on_event(text):
        if 'type keypress' in text:
            with lock:
                keys[name] = keys.get(name, 0) + 1
    return on_event


def main():
    database = sys.argv[1]
    server = check(_xv._xv_server_create(database, 1, 0), 'event cache')
    window = check(zq._zqplot_mainwindow('none', 1), 'mainwindow')
    frame = check(zq._zqplot_mainwindow_getframe(window), 'mainwindow_getframe')
    layout = check(zq._zqplot_gridlayout(frame), 'gridlayout')
    viewports, mapevents = {}, []
    for i, kind in enumerate(KINDS):
        cell = check(zq._zqplot_frame(frame), 'frame')
        check(zq._zqplot_gridlayout_addwidget(layout, cell, i // 3, i % 3, 1, 1), 'addwidget')
        vp = check(zq._zqplot_viewport(cell), 'viewport')
        viewports[kind] = vp
        check(zq._zqplot_configure(vp, 'mleft', MARGINS[0], 'mtop', MARGINS[1], 'mright', MARGINS[2],
                                   'mbottom', MARGINS[3]), 'margins')
        if kind in ('lin', 'log', 'time'):
            if kind == 'lin':
                check(zq._zqplot_configure(vp, 'xleft', 0, 'xright', 10, 'ybottom', 0, 'ytop', 10), kind)
            elif kind == 'log':
                check(zq._zqplot_configure(vp, 'xmode', 'log', 'ymode', 'log', 'xleft', 1, 'xright', 1000,
                                           'ybottom', 0.01, 'ytop', 100), kind)
            else:
                check(zq._zqplot_configure(vp, 'xmode', 'time', 'xleft', '2011-03-11 05:00:00',
                                           'xright', '2011-03-11 07:00:00', 'ybottom', -1, 'ytop', 1), kind)
            axes = check(zq._zqplot_axes(vp), 'axes')
            if kind == 'time':
                check(zq._zqplot_configure(axes, 'xformat', 'time', 'time_format', '%H:%M',
                                           'date_format', '%Y-%m-%d'), 'time axes')
        elif kind.startswith('events_'):
            projection = kind.split('_')[1]
            me = check(zq._zqplot_mapevents(vp), 'mapevents')
            mapevents.append(me)
            check(zq._zqplot_mapevents_setdefaults_nort(me), 'mapevents_setdefaults_nort')
            check(zq._zqplot_configure(me, 'auto_center', 'no'), 'auto_center')
            world = check(zq._zqplot_mapevents_getmap(me), 'mapevents_getmap')
            check(zq._zqplot_configure(world, 'projection', projection), 'projection')
            check(zq._zqplot_configure(vp, 'map', projection, 'latr', 0.0, 'lonr', 0.0, 'range', 360.0), kind)
        else:
            world = check(zq._zqplot_map(vp), 'map')
            check(zq._zqplot_map_setdefaults(world), 'map_setdefaults')
            check(zq._zqplot_configure(world, 'projection', kind), 'projection')
            if kind in ('geog', 'merc'):
                check(zq._zqplot_configure(vp, 'latr', 0.0, 'lonr', 0.0, 'range', 360.0), kind)
        check(zq._zqplot_register_callback(vp, counter(kind), kind), 'register_callback')
    check(zq._zqplot_geometry(window, 0, 0, 3 * CELL[0], 3 * CELL[1], 0), 'geometry')
    check(zq._zqplot_show(window), 'show')
    zq._zqplot_qtmainloop()
    for me in mapevents:
        check(zq._zqplot_mapevents_seteventview(me, server), 'mapevents_seteventview')
    say('shown')
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ['where']:
            for kind in KINDS:
                g = zq._zqplot_getgeometry(viewports[kind])
                say('%s %d %d %d %d %d %d' % (kind, g[0] + MARGINS[0], g[1] + MARGINS[1],
                                              g[4] - MARGINS[0] - MARGINS[2], g[5] - MARGINS[1] - MARGINS[3],
                                              MARGINS[0], MARGINS[1]))
        elif words[:1] == ['keys'] and len(words) == 2:
            with lock:
                say('%d' % keys.get(words[1], 0))
        elif words[:1] == ['view'] and len(words) == 2:
            corners, span = _zqgrab.view(viewports[words[1]])
            if corners is None:
                say('none %r' % span)
            else:
                say('%r %r %r %r %r' % (corners + (span,)))
        elif words[:1] == ['set'] and len(words) >= 4 and len(words) % 2 == 0:
            pairs = []
            for i in range(2, len(words), 2):
                try:
                    value = float(words[i + 1])
                except ValueError:
                    value = words[i + 1]
                pairs += [words[i], value]
            done = zq._zqplot_configure(viewports[words[1]], *pairs) is not None
            # Shown as a script shows what it set.
            zq._zqplot_update(viewports[words[1]])
            say('ok' if done else 'refused')
        elif words[:1] == ['paint'] and len(words) == 2:
            say('%r' % _zqgrab.paint(viewports[words[1]]))
        elif words[:1] == ['grab'] and len(words) == 2:
            w, h, rgb = _zqgrab.grab(viewports[words[1]])
            say('%d %d %s' % (w, h, rgb.hex()))
        else:
            break
    zq._zqplot_quit()


main()
zq._zqplot_pymainloop()

# The default world map: a window with one viewport made into a map, with
# the built-in layers (the relief image base map, rivers and borders).
# Run it with:  zqpy examples/map_world.py [seconds] [projection]
# With a number of seconds the window closes by itself after that time;
# otherwise it stays until it is closed. The projection is geog (the
# default), merc, edp or globe.
import sys
import threading

from quorvane import _zqplot as zq


def check(result, what):
    if result is None:
        sys.stderr.write("map_world: %s failed\n" % what)
        sys.exit(1)
    return result


seconds = 0.0
if len(sys.argv) > 1:
    try:
        seconds = float(sys.argv[1])
    except ValueError:
        sys.stderr.write("map_world: '%s' is not a number of seconds\n" % sys.argv[1])
        sys.exit(2)
projection = sys.argv[2] if len(sys.argv) > 2 else "geog"

window = check(zq._zqplot_mainwindow("none", 1), "mainwindow")
frame = check(zq._zqplot_mainwindow_getframe(window), "mainwindow_getframe")
viewport = check(zq._zqplot_viewport(frame), "viewport")
# A plot box of 720 x 360 pixels: the whole world at half a degree a pixel.
check(zq._zqplot_configure(viewport, "mleft", 40, "mright", 40, "mtop", 50, "mbottom", 50,
                           "fill_frame", "#d8d8e8", "map", "geog", "latr", 0.0, "lonr", 0.0,
                           "range", 360.0), "configure viewport")
world = check(zq._zqplot_map(viewport), "map")
check(zq._zqplot_map_setdefaults(world), "map_setdefaults")
# The defaults' projection button starts on edp; the view goes back to the
# chosen projection (whole world for geog and merc).
check(zq._zqplot_configure(world, "projection", projection), "configure projection")

title = check(zq._zqplot_text(viewport, "The world", "0.5v", "ftop-10"), "text")
check(zq._zqplot_configure(title, "justification", "cb", "font", "Sans 16 Bold"), "configure text")

check(zq._zqplot_geometry(window, 50, 50, 800, 460, 0), "geometry")
check(zq._zqplot_show(window), "show")

zq._zqplot_qtmainloop()
if seconds > 0:
    timer = threading.Timer(seconds, zq._zqplot_quit)
    timer.daemon = True
    timer.start()

zq._zqplot_pymainloop()

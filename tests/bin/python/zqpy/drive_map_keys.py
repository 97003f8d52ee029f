"""Run through zqpy: runs the map example named by the first argument (with
the arguments after it) and answers on standard output what is asked on
standard input. After the window is up it writes "shown"; then at each
line "view" it writes the world coordinates of the plot box's corners,
"xleft ybottom xright ytop" (longitudes and latitudes, the plot box given
by the example's margins and size), and at "quit", or the end of input, it
ends the command loop."""

import sys

from quorvane import _zqplot
from zqtest import drive_script, say, script_once_shown

# examples/map_world.py: margins 40 left and right, 50 top and bottom, of a
# window 800 x 460.
LEFT, TOP, RIGHT, BOTTOM = 40, 50, 760, 410


def drive():
    viewport = script_once_shown(('viewport', 'world'), 'viewport')['viewport']
    say('shown')
    for line in sys.stdin:
        if line.strip() != 'view':
            break
        x0, y0 = _zqplot._zqplot_getwcoords(viewport, LEFT, BOTTOM)
        x1, y1 = _zqplot._zqplot_getwcoords(viewport, RIGHT, TOP)
        say('%r %r %r %r' % (x0, y0, x1, y1))
    _zqplot._zqplot_quit()


drive_script(drive)

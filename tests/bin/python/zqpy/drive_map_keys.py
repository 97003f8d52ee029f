"""Run through zqpy: runs the map example named by the first argument (with
the arguments after it) and answers on standard output what is asked on
standard input. After the window is up it writes "shown"; then at each
line "view" it writes the world coordinates of the plot box's corners,
"xleft ybottom xright ytop" (longitudes and latitudes, the plot box given
by the example's margins and size), and at "quit", or the end of input, it
ends the command loop."""

import runpy
import sys
import threading
import time

import _zqgrab
from quorvane import _zqplot

# examples/map_world.py: margins 40 left and right, 50 top and bottom, of a
# window 800 x 460.
LEFT, TOP, RIGHT, BOTTOM = 40, 50, 760, 410


def say(text):
    sys.stdout.write(text + '\n')
    sys.stdout.flush()


def drive():
    while True:
        script = sys.modules['__main__'].__dict__
        if 'viewport' in script and 'world' in script:
            try:
                _zqgrab.grab(script['viewport'])
                break
            except RuntimeError:
                pass  # the script has not entered the Qt loop yet
        time.sleep(0.05)
    viewport = script['viewport']
    say('shown')
    for line in sys.stdin:
        if line.strip() != 'view':
            break
        x0, y0 = _zqplot._zqplot_getwcoords(viewport, LEFT, BOTTOM)
        x1, y1 = _zqplot._zqplot_getwcoords(viewport, RIGHT, TOP)
        say('%r %r %r %r' % (x0, y0, x1, y1))
    _zqplot._zqplot_quit()


threading.Thread(target=drive, daemon=True).start()
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name='__main__')

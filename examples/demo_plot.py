# A first plot: a window with one viewport, axes, a curve and a title.
# Run it with:  zqpy examples/demo_plot.py [seconds]
# With a number of seconds the window closes by itself after that time;
# otherwise it stays until it is closed.
import sys
import threading

from quorvane import _zqplot as zq


def check(result, what):
    if result is None:
        sys.stderr.write("demo_plot: %s failed\n" % what)
        sys.exit(1)
    return result


# sys.argv[0] is the script itself.
seconds = 0.0
if len(sys.argv) > 1:
    try:
        seconds = float(sys.argv[1])
    except ValueError:
        sys.stderr.write("demo_plot: '%s' is not a number of seconds\n" % sys.argv[1])
        sys.exit(2)

# Closing this window ends the program.
window = check(zq._zqplot_mainwindow("none", 1), "mainwindow")
frame = check(zq._zqplot_mainwindow_getframe(window), "mainwindow_getframe")

viewport = check(zq._zqplot_viewport(frame), "viewport")
check(zq._zqplot_configure(viewport,
                           "xleft", 0.0, "xright", 10.0,
                           "ybottom", -0.7, "ytop", 0.9,
                           "mleft", 80, "mright", 30, "mbottom", 60, "mtop", 50,
                           "fill", "white", "fill_frame", "#e8e8e8"), "configure viewport")

axes = check(zq._zqplot_axes(viewport), "axes")
check(zq._zqplot_configure(axes, "xlabel", "Time (s)", "ylabel", "Amplitude"), "configure axes")

# The polyline's built-in test curve: a damped sine after one second.
curve = check(zq._zqplot_polyline(viewport), "polyline")
check(zq._zqplot_configure(curve, "test", "yes", "color_outline", "blue", "linewidth", 2),
      "configure polyline")

# Centred above the plot box, near the top edge of the window.
title = check(zq._zqplot_text(viewport, "A damped oscillation", "0.5v", "ftop-10"), "text")
check(zq._zqplot_configure(title, "justification", "cb", "font", "Sans 18 Bold"), "configure text")

check(zq._zqplot_geometry(window, 100, 100, 800, 600, 0), "geometry")
check(zq._zqplot_show(window), "show")

# From here on Qt's events are delivered: the window is drawn.
zq._zqplot_qtmainloop()
if seconds > 0:
    timer = threading.Timer(seconds, zq._zqplot_quit)
    timer.daemon = True
    timer.start()

# Wait here until the window is closed (or the timer quits).
zq._zqplot_pymainloop()

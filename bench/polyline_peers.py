#!/usr/bin/python3
"""The peer side of bench_polyline: the same 10^6 points drawn by pyqtgraph
and by matplotlib into an image of the same size, timed the way the C++
side times the polyline item:

  first   the first paint of a freshly made plot of the points
  cached  showing the unchanged plot again in a Qt image (pyqtgraph
          repaints its scene from the path it keeps; matplotlib restores its
          rendered buffer and draws it into the image, as its Qt canvas does
          on an expose)
  zoom    the paint after the x range was narrowed to a tenth

Usage: polyline_peers.py POINTS WIDTH HEIGHT REPEATS
Prints one JSON object: {"pyqtgraph": {...}, "matplotlib": {...}} with the
median seconds of each measurement, or {"error": ...} for a library that
cannot be loaded. Run with Debian's python3 and QT_QPA_PLATFORM=offscreen.
"""

import json
import math
import os
import statistics
import sys
import time

import numpy as np


def points(n):
    # The same formula as bench_polyline.cpp: a slow swell with two faster
    # oscillations, dense in every pixel column like a long trace.
    i = np.arange(n, dtype=np.float64)
    y = np.sin(i * (2.0 * math.pi / 50000.0)) + 0.5 * np.sin(i * 0.0123) + 0.25 * np.sin(i * 0.731)
    return i, y


def median_time(fn, repeats, before=None):
    times = []
    for _ in range(repeats):
        if before is not None:
            before()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def bench_pyqtgraph(x, y, width, height, repeats):
    import pyqtgraph as pg
    from pyqtgraph.Qt import QtGui, QtWidgets

    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
    pg.setConfigOptions(antialias=True, background="w", foreground="k")
    image = QtGui.QImage(width, height, QtGui.QImage.Format.Format_ARGB32_Premultiplied)
    n = len(x)
    state = {}

    def make():
        widget = pg.PlotWidget()
        widget.resize(width, height)
        item = widget.getPlotItem()
        item.hideAxis("left")
        item.hideAxis("bottom")
        item.setContentsMargins(0, 0, 0, 0)
        widget.setXRange(0, n - 1, padding=0)
        widget.setYRange(-2, 2, padding=0)
        widget.plot(x, y, pen=pg.mkPen("k", width=1))
        app.processEvents()
        state["widget"] = widget

    def paint():
        painter = QtGui.QPainter(image)
        state["widget"].render(painter)
        painter.end()

    result = {"first": median_time(paint, repeats, before=make)}
    make()
    paint()
    result["cached"] = median_time(paint, repeats * 4)

    def narrow():
        state["widget"].setXRange(0.45 * (n - 1), 0.55 * (n - 1), padding=0)
        app.processEvents()

    def widen():
        state["widget"].setXRange(0, n - 1, padding=0)
        app.processEvents()
        paint()

    def zoom():
        narrow()
        paint()

    result["zoom"] = median_time(zoom, repeats, before=widen)
    result["version"] = pg.__version__
    return result


def bench_matplotlib(x, y, width, height, repeats):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    n = len(x)
    state = {}

    def make():
        figure = Figure(figsize=(width / 100.0, height / 100.0), dpi=100)
        axes = figure.add_axes([0, 0, 1, 1])
        axes.set_axis_off()
        axes.set_xlim(0, n - 1)
        axes.set_ylim(-2, 2)
        axes.plot(x, y, color="k", linewidth=1)
        state["canvas"] = FigureCanvasAgg(figure)
        state["axes"] = axes

    def draw():
        state["canvas"].draw()

    result = {"first": median_time(draw, repeats, before=make)}
    make()
    draw()
    canvas = state["canvas"]
    background = canvas.copy_from_bbox(canvas.figure.bbox)
    from pyqtgraph.Qt import QtGui

    image = QtGui.QImage(width, height, QtGui.QImage.Format.Format_ARGB32_Premultiplied)

    def expose():
        canvas.restore_region(background)
        buffer = canvas.buffer_rgba()
        frame = QtGui.QImage(buffer, width, height, QtGui.QImage.Format.Format_RGBA8888)
        painter = QtGui.QPainter(image)
        painter.drawImage(0, 0, frame)
        painter.end()

    result["cached"] = median_time(expose, repeats * 20)

    def widen():
        state["axes"].set_xlim(0, n - 1)
        draw()

    def zoom():
        state["axes"].set_xlim(0.45 * (n - 1), 0.55 * (n - 1))
        draw()

    result["zoom"] = median_time(zoom, repeats, before=widen)
    result["version"] = matplotlib.__version__
    return result


def main():
    if len(sys.argv) != 5:
        sys.stderr.write("Usage: polyline_peers.py POINTS WIDTH HEIGHT REPEATS\n")
        return 2
    n, width, height, repeats = (int(a) for a in sys.argv[1:])
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    x, y = points(n)
    out = {}
    for name, fn in (("pyqtgraph", bench_pyqtgraph), ("matplotlib", bench_matplotlib)):
        try:
            out[name] = fn(x, y, width, height, repeats)
        except Exception as e:  # a missing library is reported, not fatal
            out[name] = {"error": "%s: %s" % (type(e).__name__, e)}
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())

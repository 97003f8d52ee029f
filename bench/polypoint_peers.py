#!/usr/bin/python3
"""The peer side of bench_polypoint: the same 10^5 points, each with its own
colour and size, drawn by pyqtgraph's ScatterPlotItem and by matplotlib's
scatter into an image of the same size, timed the way the C++ side times
the polypoint item:

  first   the first paint of a freshly made plot of the points
  cached  showing the unchanged plot again in a Qt image (pyqtgraph
          repaints its scene from the symbols it keeps; matplotlib restores
          its rendered buffer and draws it into the image, as its Qt canvas
          does on an expose)

Usage: polypoint_peers.py POINTS WIDTH HEIGHT REPEATS
Prints one JSON object: {"pyqtgraph": {...}, "matplotlib": {...}} with the
median seconds of each measurement, or {"error": ...} for a library that
cannot be loaded. Run with Debian's python3 and QT_QPA_PLATFORM=offscreen.
"""

import json
import os
import statistics
import sys
import time

import numpy as np


def points(n):
    # The same formulas as bench_polypoint.cpp: scattered over 0..100 in
    # both axes, sizes 3 to 10 pixels, colours from the index.
    i = np.arange(n, dtype=np.int64)
    x = (i * 7919 % 100003) / 1000.03
    y = (i * 104729 % 99991) / 999.91
    size = 3 + i % 8
    red = (i * 37) % 256
    green = (i * 91) % 256
    blue = (i * 53) % 256
    return x, y, size, np.stack([red, green, blue], axis=1)


def median_time(fn, repeats, before=None):
    times = []
    for _ in range(repeats):
        if before is not None:
            before()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def bench_pyqtgraph(x, y, size, rgb, width, height, repeats):
    import pyqtgraph as pg
    from pyqtgraph.Qt import QtGui, QtWidgets

    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
    pg.setConfigOptions(antialias=True, background="w", foreground="k")
    image = QtGui.QImage(width, height, QtGui.QImage.Format.Format_ARGB32_Premultiplied)
    brushes = [pg.mkBrush(int(r), int(g), int(b)) for r, g, b in rgb]
    state = {}

    def make():
        widget = pg.PlotWidget()
        widget.resize(width, height)
        item = widget.getPlotItem()
        item.hideAxis("left")
        item.hideAxis("bottom")
        item.setContentsMargins(0, 0, 0, 0)
        widget.setXRange(0, 100, padding=0)
        widget.setYRange(0, 100, padding=0)
        scatter = pg.ScatterPlotItem(x=x, y=y, size=size, brush=brushes, pen=pg.mkPen("k", width=0.5),
                                     symbol="s")
        widget.addItem(scatter)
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
    result["version"] = pg.__version__
    return result


def bench_matplotlib(x, y, size, rgb, width, height, repeats):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    state = {}
    colours = rgb / 255.0
    # scatter sizes are areas in points^2; at 100 dpi a point is 100/72 px.
    areas = (size * 72.0 / 100.0) ** 2

    def make():
        figure = Figure(figsize=(width / 100.0, height / 100.0), dpi=100)
        axes = figure.add_axes([0, 0, 1, 1])
        axes.set_axis_off()
        axes.set_xlim(0, 100)
        axes.set_ylim(0, 100)
        axes.scatter(x, y, s=areas, c=colours, marker="s", edgecolors="k", linewidths=0.36)
        state["canvas"] = FigureCanvasAgg(figure)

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
    result["version"] = matplotlib.__version__
    return result


def main():
    if len(sys.argv) != 5:
        sys.stderr.write("Usage: polypoint_peers.py POINTS WIDTH HEIGHT REPEATS\n")
        return 2
    n, width, height, repeats = (int(a) for a in sys.argv[1:])
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    x, y, size, rgb = points(n)
    out = {}
    for name, fn in (("pyqtgraph", bench_pyqtgraph), ("matplotlib", bench_matplotlib)):
        try:
            out[name] = fn(x, y, size, rgb, width, height, repeats)
        except Exception as e:  # a missing library is reported, not fatal
            out[name] = {"error": "%s: %s" % (type(e).__name__, e)}
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The peer side of bench_polyline: the same 10^6 points drawn by pyqtgraph
and by matplotlib into an image of the same size, timed the way the C++
side times the polyline item:

  first   the first paint of a freshly made plot of the points (the data
          are given before the clock starts, on both sides)
  cached  showing the unchanged plot again in a Qt image, measured only for
          a peer that also keeps the rendered image: matplotlib restores its
          rendered buffer and draws it into the image, as its Qt canvas does
          on an expose. pyqtgraph repaints its scene from the path it keeps,
          which is not the same work, so it has no "cached" figure.
  zoom    the paint after the x range was narrowed to a tenth

The peers, each configured at its best for this plot:

  pyqtgraph       every point stroked (its defaults): NOT thinned
  pyqtgraph_peak  setDownsampling(auto=True, method='peak') and
                  setClipToView(True): thinned to the extremes of each
                  pixel column of the visible range, as our polyline is
  matplotlib      every point stroked by Agg (its path simplification,
                  on by default, merges nearly collinear points): a line
                  of 1 px (0.72 pt at 100 dpi), as ours is

pyqtgraph's widget is shown and laid out at WIDTH x HEIGHT before the data
are plotted, then hidden again so that only the timed render paints it.

Usage: polyline_peers.py POINTS WIDTH HEIGHT REPEATS
Prints one JSON object: {"pyqtgraph": {...}, "pyqtgraph_peak": {...},
"matplotlib": {...}} with the median seconds of each measurement (and the
lowest and highest), or {"error": ...} for a library that cannot be loaded.
Run with Debian's python3 and QT_QPA_PLATFORM=offscreen.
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


def timed(fn, repeats, before=None):
    """The median, lowest and highest seconds of fn over repeats runs."""
    times = []
    for _ in range(repeats):
        if before is not None:
            before()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), min(times), max(times)


def record(result, name, figures):
    result[name], result[name + "_min"], result[name + "_max"] = figures


def bench_pyqtgraph(x, y, width, height, repeats, peak):
    import pyqtgraph as pg
    from pyqtgraph.Qt import QtGui, QtWidgets

    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
    pg.setConfigOptions(antialias=True, background="w", foreground="k")
    image = QtGui.QImage(width, height, QtGui.QImage.Format.Format_ARGB32_Premultiplied)
    n = len(x)
    state = {}

    def make():
        old = state.pop("widget", None)
        if old is not None:
            old.deleteLater()
        widget = pg.PlotWidget()
        item = widget.getPlotItem()
        item.hideAxis("left")
        item.hideAxis("bottom")
        item.setContentsMargins(0, 0, 0, 0)
        widget.setXRange(0, n - 1, padding=0)
        widget.setYRange(-2, 2, padding=0)
        # Really laid out at the size of the image, not rendered from its
        # default size and scaled.
        widget.resize(width, height)
        widget.show()
        app.processEvents()
        widget.hide()
        app.processEvents()
        curve = widget.plot(x, y, pen=pg.mkPen("k", width=1))
        if peak:
            curve.setDownsampling(auto=True, method="peak")
            curve.setClipToView(True)
        app.processEvents()
        state["widget"] = widget

    def paint():
        painter = QtGui.QPainter(image)
        state["widget"].render(painter)
        painter.end()

    result = {}
    record(result, "first", timed(paint, repeats, before=make))
    make()
    paint()
    size = state["widget"].getPlotItem().getViewBox().size()
    result["view"] = "%dx%d" % (size.width(), size.height())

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

    record(result, "zoom", timed(zoom, repeats, before=widen))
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
        axes.plot(x, y, color="k", linewidth=0.72)  # 1 px at 100 dpi
        state["canvas"] = FigureCanvasAgg(figure)
        state["axes"] = axes

    def draw():
        state["canvas"].draw()

    result = {}
    record(result, "first", timed(draw, repeats, before=make))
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

    record(result, "cached", timed(expose, repeats * 20))

    def widen():
        state["axes"].set_xlim(0, n - 1)
        draw()

    def zoom():
        state["axes"].set_xlim(0.45 * (n - 1), 0.55 * (n - 1))
        draw()

    record(result, "zoom", timed(zoom, repeats, before=widen))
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
    peers = (
        ("pyqtgraph", lambda *a: bench_pyqtgraph(*a, peak=False)),
        ("pyqtgraph_peak", lambda *a: bench_pyqtgraph(*a, peak=True)),
        ("matplotlib", bench_matplotlib),
    )
    for name, fn in peers:
        try:
            out[name] = fn(x, y, width, height, repeats)
        except Exception as e:  # a missing library is reported, not fatal
            out[name] = {"error": "%s: %s" % (type(e).__name__, e)}
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""_zqplot_configure calls per second, before and after _zqplot_qtmainloop,
against pyqtgraph setting the same attributes in the same run.

    QT_QPA_PLATFORM=offscreen QUORVANE=build-bench build-bench/bin/zqpy bench/bench_configure.py

Two settings, each changed on every call between two values:
  linewidth   the width of a curve's line: the polyline's "linewidth";
              pyqtgraph: setPen on a PlotDataItem
  x range     the x bounds of the view: the viewport's "xleft" and
              "xright" in one call; pyqtgraph: setXRange on the plot
Both sides show a plot of 640 x 480 pixels holding the same 1000-point
curve. Before _zqplot_qtmainloop the graphics server runs commands only;
after it, Qt's events are delivered between commands. A configure call
does not repaint by itself: a script that wants each change on screen
follows it with _zqplot_update, measured as a third figure. pyqtgraph is
measured with calls alone (its repaints wait for the event loop), and
with each call followed by processEvents(), which paints the change.

pyqtgraph needs Qt's main thread, which zqpy's graphics server owns, so it
runs in a child process of Debian's python3 (this file with --pyqtgraph).
Each figure is the best of 5 rounds of at least 0.3 s. Ratios above 1 mean
_zqplot is faster. "configure + update" varies most from run to run: the
server paints whenever it finds no command waiting, so whether the script's
next call arrives before that check decides between a paint per call and
paints coalesced over many calls; on a busy machine it is mostly the former."""

import json
import math
import os
import subprocess
import sys
import time

ROUNDS = 5
MIN_SECONDS = 0.3
MIN_CALLS = 20
WIDTH, HEIGHT = 640, 480


def rate(call):
    """Calls per second of call(i): the best of ROUNDS rounds."""
    best = 0.0
    for _ in range(ROUNDS):
        n = 0
        start = time.perf_counter()
        while True:
            call(n)
            n += 1
            elapsed = time.perf_counter() - start
            if n >= MIN_CALLS and elapsed >= MIN_SECONDS:
                break
        best = max(best, n / elapsed)
    return best


def curve():
    # The polyline item's own test curve: a damped sine after one second.
    x = [0.01 * i for i in range(1000)]
    y = [0.0 if v <= 1.0 else math.sin(2.0 * math.pi * (v - 1.0)) / v for v in x]
    return x, y


def bench_pyqtgraph():
    import pyqtgraph as pg
    from pyqtgraph.Qt import QtWidgets

    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
    plot = pg.PlotWidget()
    plot.resize(WIDTH, HEIGHT)
    item = plot.plot(*curve(), pen=pg.mkPen('b', width=1))
    plot.show()
    app.processEvents()
    pens = [pg.mkPen('b', width=1), pg.mkPen('b', width=2)]

    def linewidth(i):
        item.setPen(pens[i & 1])

    def xrange(i):
        plot.setXRange(0.0, 10.0 - (i & 1), padding=0)

    def painted(call):
        def both(i):
            call(i)
            app.processEvents()
        return both

    return {
        'linewidth': rate(linewidth), 'x range': rate(xrange),
        'linewidth painted': rate(painted(linewidth)), 'x range painted': rate(painted(xrange)),
    }


def peer():
    """pyqtgraph's figures from the child process, or None and why not."""
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
    try:
        done = subprocess.run(['/usr/bin/python3', os.path.abspath(sys.argv[0]), '--pyqtgraph'], env=env,
                              capture_output=True, timeout=600)
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, str(e)
    if done.returncode != 0:
        lines = done.stderr.decode('utf-8', 'replace').strip().splitlines()
        return None, lines[-1] if lines else 'status %d' % done.returncode
    return json.loads(done.stdout), None


def bench_zqplot():
    from quorvane import _zqplot as zq

    frame = zq._zqplot_frame('none', 0)
    viewport = zq._zqplot_viewport(frame)
    polyline = zq._zqplot_polyline(viewport)
    assert zq._zqplot_configure(viewport, 'xleft', 0.0, 'xright', 10.0, 'ybottom', -0.7, 'ytop', 0.9) == 0
    assert zq._zqplot_configure(polyline, 'test', 'yes', 'color_outline', 'blue') == 0
    assert zq._zqplot_geometry(frame, WIDTH, HEIGHT, 0) == 0
    assert zq._zqplot_show(frame) == 0

    def linewidth(i):
        if zq._zqplot_configure(polyline, 'linewidth', 1 + (i & 1)) != 0:
            raise RuntimeError('configure failed')

    def xrange(i):
        if zq._zqplot_configure(viewport, 'xleft', 0.0, 'xright', 10.0 - (i & 1)) != 0:
            raise RuntimeError('configure failed')

    def updated(call):
        def both(i):
            call(i)
            if zq._zqplot_update(viewport) != 0:
                raise RuntimeError('update failed')
        return both

    figures = {'linewidth before': rate(linewidth), 'x range before': rate(xrange)}
    assert zq._zqplot_qtmainloop() == 0
    figures.update({'linewidth after': rate(linewidth), 'x range after': rate(xrange),
                    'linewidth painted': rate(updated(linewidth)), 'x range painted': rate(updated(xrange))})
    return figures


def main():
    if sys.argv[1:] == ['--pyqtgraph']:
        print(json.dumps(bench_pyqtgraph()))
        return
    # The peer first: its process is gone before ours starts to measure.
    theirs, why = peer()
    ours = bench_zqplot()
    print('bench_configure: calls per second; ratio = _zqplot / pyqtgraph (above 1: _zqplot faster)')
    print('%-50s %10s %10s %7s' % ('', '_zqplot', 'pyqtgraph', 'ratio'))
    for setting in ('linewidth', 'x range'):
        for ours_key, theirs_key, name in [
            (setting + ' before', setting, 'configure before qtmainloop'),
            (setting + ' after', setting, 'configure after qtmainloop'),
            (setting + ' painted', setting + ' painted', 'configure + update after qtmainloop'),
        ]:
            label = '%s: %s' % (setting, name)
            if theirs is None:
                print('%-50s %10.0f %10s %7s' % (label, ours[ours_key], '-', '-'))
            else:
                print('%-50s %10.0f %10.0f %7.2f' % (label, ours[ours_key], theirs[theirs_key],
                                                     ours[ours_key] / theirs[theirs_key]))
        print('%-50s %10.2f' % ('%s: after / before qtmainloop' % setting,
                                ours[setting + ' after'] / ours[setting + ' before']))
    if theirs is None:
        print('(pyqtgraph not measured: %s)' % why)
    else:
        print('(pyqtgraph: the calls alone against configure; each call followed by processEvents() '
              'against configure + update)')

main()

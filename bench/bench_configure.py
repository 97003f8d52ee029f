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
Each figure is the median of 7 rounds of at least 0.3 s, printed with the
lowest and highest round; the ratio is that of the medians, and its spread
runs from our slowest round against pyqtgraph's fastest to our fastest
against its slowest. Ratios above 1 mean _zqplot is faster. After
_zqplot_qtmainloop the server delivers Qt's events (and so paints) every
few milliseconds, not before each command, so the paints of "configure +
update" are coalesced over the calls made in between."""

import json
import math
import os
import subprocess
import sys
import time

ROUNDS = 7
MIN_SECONDS = 0.3
MIN_CALLS = 20
WIDTH, HEIGHT = 640, 480


def rate(call):
    """Calls per second of call(i) in each of ROUNDS rounds."""
    rates = []
    for _ in range(ROUNDS):
        n = 0
        start = time.perf_counter()
        while True:
            call(n)
            n += 1
            elapsed = time.perf_counter() - start
            if n >= MIN_CALLS and elapsed >= MIN_SECONDS:
                break
        rates.append(n / elapsed)
    return rates


def median(values):
    v = sorted(values)
    mid = len(v) // 2
    return v[mid] if len(v) % 2 else 0.5 * (v[mid - 1] + v[mid])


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
    print('bench_configure: calls per second, median [lowest-highest] of %d rounds; '
          'ratio = _zqplot / pyqtgraph (above 1: _zqplot faster)' % ROUNDS)
    print('%-48s %20s %20s %18s' % ('', '_zqplot', 'pyqtgraph', 'ratio'))

    def figure(rates):
        return '%7.0f [%.0f-%.0f]' % (median(rates), min(rates), max(rates))

    for setting in ('linewidth', 'x range'):
        for ours_key, theirs_key, name in [
            (setting + ' before', setting, 'configure before qtmainloop'),
            (setting + ' after', setting, 'configure after qtmainloop'),
            (setting + ' painted', setting + ' painted', 'configure + update after qtmainloop'),
        ]:
            label = '%s: %s' % (setting, name)
            mine = ours[ours_key]
            if theirs is None:
                print('%-48s %20s %20s %18s' % (label, figure(mine), '-', '-'))
            else:
                them = theirs[theirs_key]
                print('%-48s %20s %20s %18s' % (
                    label, figure(mine), figure(them), '%.2f [%.2f-%.2f]' % (
                        median(mine) / median(them), min(mine) / max(them), max(mine) / min(them))))
        print('%-48s %20.2f' % ('%s: after / before qtmainloop' % setting,
                                median(ours[setting + ' after']) / median(ours[setting + ' before'])))
    if theirs is None:
        print('(pyqtgraph not measured: %s)' % why)
    else:
        print('(pyqtgraph: the calls alone against configure; each call followed by processEvents() '
              'against configure + update)')

main()

"""Paint time of a text item holding a long text, from 0.25 MB to 16 MB,
with the ratio of each size's time per megabyte to that of 0.25 MB in the
same run: a paint that grows with the length keeps the ratios near 1.

    QT_QPA_PLATFORM=offscreen QUORVANE=build PYTHONPATH=build/tests/python \\
        build/bin/zqpy bench/bench_text_item.py

Each size is one text item in a shown viewport of 400 x 200 pixels,
painted by a grab of the viewport (the test module _zqgrab, built with the
tests), the best of three grabs. The text is words of ten letters and a
blank; QV_TEXT_SIZES (megabytes, comma-separated) chooses other sizes."""

import os
import sys
import time

import _zqgrab

# zqpy runs a script with no __file__: the helper is found from the
# script's path, its first argument.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), '..', 'tests', 'bin', 'python'))
import zqtest  # noqa: E402

SIZES = [float(s) for s in os.environ.get('QV_TEXT_SIZES', '0.25,1,4,16').split(',')]


def main():
    zq = zqtest.module()
    frame = zqtest.top_frame(400, 200)
    viewport = zq._zqplot_viewport(frame)
    assert zq._zqplot_qtmainloop() == 0
    zq._zqplot_show(frame)
    zqtest.wait_for_paint(viewport)
    base = None
    print('%8s %10s %12s %8s' % ('MB', 'paint s', 's per MB', 'ratio'))
    for mb in SIZES:
        length = int(mb * 1000000)
        text = ('abcdefghij ' * (length // 11 + 1))[:length]
        item = zq._zqplot_text(viewport, 'x', '10', '10')
        assert zq._zqplot_configure(item, 'text', text) == 0
        best = None
        for _ in range(3):
            start = time.perf_counter()
            _zqgrab.grab(viewport)
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        zq._zqplot_delete(item)
        per_mb = best / mb
        if base is None:
            base = per_mb
        print('%8.2f %10.3f %12.3f %8.2f' % (mb, best, per_mb, per_mb / base), flush=True)


main()

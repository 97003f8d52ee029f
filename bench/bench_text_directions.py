"""Paint time of a text item holding a long line with right-to-left letters
in it, against the same length of left-to-right words in the same run: one
Hebrew letter first, and Hebrew and Arabic words among Latin ones. A paint
that costs what the left-to-right line costs keeps the ratios near 1.

    QT_QPA_PLATFORM=offscreen QUORVANE=build PYTHONPATH=build/tests/python \\
        build/bin/zqpy bench/bench_text_directions.py

Each text is one text item in a shown viewport of 400 x 200 pixels, painted
by a grab of the viewport (the test module _zqgrab, built with the tests),
the best of three grabs. QV_TEXT_SIZES (megabytes, comma-separated)
chooses other sizes."""

import os
import sys
import time

import _zqgrab

# zqpy runs a script with no __file__: the helper is found from the
# script's path, its first argument.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), '..', 'tests', 'bin', 'python'))
import zqtest  # noqa: E402

SIZES = [float(s) for s in os.environ.get('QV_TEXT_SIZES', '0.25,1,4').split(',')]
LATIN = 'abcdefghij '
MIXED = 'abcdefg \u05e9\u05dc\u05d5\u05dd 12 \u0633\u0644\u0627\u0645 '


def texts(length):
    def filled(words, lead=''):
        return (lead + words * (length // len(words) + 1))[:length]
    return [('left to right', filled(LATIN)), ('one letter first', filled(LATIN, '\u05d0 ')),
            ('mixed words', filled(MIXED))]


def main():
    zq = zqtest.module()
    frame = zqtest.top_frame(400, 200)
    viewport = zq._zqplot_viewport(frame)
    assert zq._zqplot_qtmainloop() == 0
    zq._zqplot_show(frame)
    zqtest.wait_for_paint(viewport)
    print('%8s %18s %10s %8s' % ('MB', 'text', 'paint s', 'ratio'))
    for mb in SIZES:
        base = None
        for name, text in texts(int(mb * 1000000)):
            item = zq._zqplot_text(viewport, 'x', '10', '10')
            assert zq._zqplot_configure(item, 'text', text) == 0
            best = None
            for _ in range(3):
                start = time.perf_counter()
                _zqgrab.grab(viewport)
                elapsed = time.perf_counter() - start
                best = elapsed if best is None else min(best, elapsed)
            zq._zqplot_delete(item)
            if base is None:
                base = best
            print('%8.2f %18s %10.3f %8.2f' % (mb, name, best, best / base), flush=True)


main()

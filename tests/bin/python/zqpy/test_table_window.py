"""A table whose script keeps its own order, in a real window: zqpy runs
own_order_table.py on a private X server (Xvfb), the test clicks the
table's column headers with the X server's test extension (XTest, as a
user's clicks arrive), and the rows shown are read from screen dumps by
their colours. After every header click, every
_zqplot_spreadsheet_sortbycolumn and every _zqplot_update that follows a
change of the script's order, the rows must show the order the script
reports, while the pointer stays off the rows. Skipped (status 77) when
Xvfb, xwd or the XTest library is missing."""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import tempfile
import time
import unittest

import test_demo_window as base

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'own_order_table.py')
DEADLINE = 60.0
# How long a change may take to reach the screen; a table that never
# repaints fails after it.
SETTLE = 10.0
SKIP = 77

# What own_order_table.py sets.
COLOURS = [(0x30 + i * 0x18, 0xa0 - i * 0x08, 0xd0 - i * 0x10) for i in range(8)]
CELL_WIDTH = 120


def xtest():
    """libX11 and libXtst through ctypes, or None when either is missing."""
    try:
        x11 = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
        xtst = ctypes.CDLL(ctypes.util.find_library('Xtst') or 'libXtst.so.6')
    except OSError:
        return None
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    return x11, xtst


class Pointer:
    """The X server's pointer, moved and clicked through XTest."""

    def __init__(self, display):
        self.x11, self.xtst = xtest()
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError('cannot open display %s' % display)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XSync(self.dpy, 0)

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.x11.XSync(self.dpy, 0)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XSync(self.dpy, 0)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def rows_shown(screen):
    """The items of the rows on the screen, top to bottom (by the centre of
    each item's fill), and the table's cell area as (left, top); None when
    not every item's row is seen."""
    found = {}
    for y in range(screen.height):
        for x in range(0, screen.width, 2):
            rgb = screen(x, y)
            if rgb in COLOURS:
                found.setdefault(COLOURS.index(rgb), []).append((x, y))
    if len(found) != len(COLOURS):
        return None
    centre = {item: sum(y for _, y in points) / len(points) for item, points in found.items()}
    left = min(x for points in found.values() for x, _ in points)
    top = min(y for points in found.values() for _, y in points)
    return sorted(centre, key=centre.get), (left, top)


class TableWindow(base.WindowTest):
    def line(self):
        return self.script.stdout.readline().decode().split()

    def order(self):
        """The script's next "order" line, as a list of items."""
        words = self.line()
        self.assertEqual(words[:1], ['order'], words)
        return [int(w) for w in words[1:]]

    def shows(self, order, what):
        """Waits until the screen shows the rows in order; fails with the
        screen kept when it does not."""
        deadline = time.monotonic() + SETTLE
        while True:
            screen = self.screenshot()
            found = rows_shown(screen)
            if (found is not None and found[0] == order) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        shown = found[0] if found else None
        self.assertEqual(shown, order, '%s: rows shown %s, the script\'s order %s (screen saved as %s)'
                         % (what, shown, order, base.keep_screen(screen, 'table_window.png')))
        return found[1]

    def command(self, text):
        self.script.stdin.write(text.encode() + b'\n')
        self.script.stdin.flush()

    def test_rows_follow_the_scripts_order(self):
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        pointer = Pointer(self.display)
        # Away from where the window will be: the rows are never entered.
        pointer.move(1000, 740)
        self.script = subprocess.Popen([os.environ['ZQPY'], SCRIPT], env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The new table's own sort, then the window.
            order = self.order()
            self.assertEqual(self.line(), ['ready'])
            left, top = self.shows(order, 'the new table')
            # The headers lie just above the first row; each column is
            # CELL_WIDTH wide. Clicked twice on the same header (the order
            # flips) and once on the other.
            header_y = top - 8
            for column in (1, 1, 0):
                previous = order
                pointer.click(left + CELL_WIDTH * column + CELL_WIDTH // 2, header_y)
                pointer.move(1000, 740)
                order = self.order()
                self.assertNotEqual(order, previous)
                self.shows(order, 'after a click on header %d' % column)
            for reverse in (1, 0):
                previous = order
                self.command('sortbycolumn 1 %d' % reverse)
                order = self.order()
                self.assertEqual(self.line(), ['done'])
                self.assertNotEqual(order, previous)
                self.shows(order, 'after sortbycolumn 1 %d' % reverse)
            self.command('rotate')
            order = self.order()
            self.assertEqual(self.line(), ['done'])
            self.shows(order, 'after _zqplot_update')
            self.command('quit')
            self.script.stdin.close()
            status = self.script.wait(timeout=DEADLINE)
        finally:
            pointer.close()
            if self.script.poll() is None:
                self.script.kill()
                self.script.wait()
        err = self.script.stderr.read().decode('utf-8', 'replace')
        self.assertEqual(status, 0, err)
        self.assertNotIn('Traceback', err)
        self.assertNotIn('own_order_table:', err)


if __name__ == '__main__':
    if xtest() is None:
        print('SKIPPED: the XTest library (Debian package libxtst6) is not installed; the test clicks with it')
        sys.exit(SKIP)
    base.run_window_tests()

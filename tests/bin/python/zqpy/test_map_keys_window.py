"""The zoom keys on a world map in a real window: zqpy runs
examples/map_world.py on a private X server (Xvfb) for a geog and a merc
map, and the test types on the map through the X server's XTest extension,
as a person would, with the pointer over the map.

Zooming out (Shift-O, twice the span) and in (Shift-I, half the span) far
more often than the map can follow must stop at the limits of a map's span
(1e-7 to 1e29 degrees) with a finite view, and the opposite key, pressed
as often as the first one took effect, must bring back the span the map
started with, near where it was (the place itself after zooming in); the
geog map then shows land and water again.
Skipped (status 77) when Xvfb or xwd is not installed."""

import ctypes
import math
import os
import subprocess
import sys
import time

sys.path.insert(0, os.environ['QV_SCRIPTS'])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_demo_window as demo  # noqa: E402
import test_map_window as world  # noqa: E402

EXAMPLE = os.environ['QV_EXAMPLE']
DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'drive_map_keys.py')
RANGE_LEAST, RANGE_MOST = 1e-7, 1e29
# The example's whole-world span, and the steps of two that stay within the
# limits: 360 * 2**87 is about 5.6e28, 360 * 2**-31 about 1.7e-7.
SPAN = 360.0
STEPS_OUT, STEPS_IN = 87, 31
assert SPAN * 2.0 ** STEPS_OUT <= RANGE_MOST < SPAN * 2.0 ** (STEPS_OUT + 1)
assert SPAN * 2.0 ** -(STEPS_IN + 1) < RANGE_LEAST <= SPAN * 2.0 ** -STEPS_IN


class XTest(demo.XDisplay):
    """Key presses and pointer moves sent through the X server."""

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XSync(self.dpy, 0)

    def shifted(self, letter, times):
        shift, key = self.code('Shift_L'), self.code(letter)
        for _ in range(times):
            self.xtst.XTestFakeKeyEvent(self.dpy, shift, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.dpy, key, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.dpy, key, 0, 0)
            self.xtst.XTestFakeKeyEvent(self.dpy, shift, 0, 0)
            self.x11.XSync(self.dpy, 0)


class MapKeys(world.MapWindow):
    SHOT = 'map_keys_window.png'

    def view(self, proc):
        proc.stdin.write(b'view\n')
        proc.stdin.flush()
        return tuple(float(v) for v in proc.stdout.readline().split())

    def view_when(self, proc, condition):
        """The view once condition(view) holds (the keys sent have been
        taken), or the last one read when time runs out."""
        deadline = time.monotonic() + demo.DEADLINE
        while True:
            view = self.view(proc)
            if condition(view) or time.monotonic() > deadline:
                return view
            time.sleep(0.3)

    def run_projection(self, projection, keys):
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        proc = subprocess.Popen([os.environ['ZQPY'], DRIVER, EXAMPLE, '0', projection], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertEqual(proc.stdout.readline().strip(), b'shown')
            deadline = time.monotonic() + demo.DEADLINE
            corner = None
            while corner is None and time.monotonic() < deadline:
                corner = self.find_window(self.screenshot())
            self.assertIsNotNone(corner)
            left, top = corner[0] + world.MLEFT, corner[1] + world.MTOP
            def span_is(want):
                return lambda v: all(math.isfinite(c) for c in v) and abs(v[2] - v[0] - want) <= 1e-9 * want

            start = self.view_when(proc, span_is(SPAN))
            self.assertTrue(span_is(SPAN)(start), start)
            # The pointer over the map, away from its centre: the cylindrical
            # maps zoom about the point under it.
            keys.move(left + 3 * world.BOX[0] // 4, top + world.BOX[1] // 4)
            time.sleep(0.5)

            for out, back, presses, taken in (('O', 'I', 95, STEPS_OUT), ('I', 'O', 60, STEPS_IN)):
                what = '%s: %d x Shift-%s' % (projection, presses, out)
                before = self.view(proc)
                keys.shifted(out.lower(), presses)
                if out == 'O':
                    # Out as far as the limit lets the map go, and no further.
                    widest = SPAN * 2.0 ** STEPS_OUT
                    far = self.view_when(proc, span_is(widest))
                    time.sleep(1.0)
                    far = self.view(proc)
                    self.assertTrue(span_is(widest)(far), (what, far))
                    self.assertLessEqual(abs(far[0] + far[2]) / 2, RANGE_MOST, (what, far))
                # The opposite key, as often as steps were taken (the view
                # reads in thousandths of a degree: too coarse for the
                # narrowest span itself).
                keys.shifted(back.lower(), taken)
                home = self.view_when(proc, span_is(SPAN))
                self.assertTrue(span_is(SPAN)(home), (what, home))
                time.sleep(1.0)
                home = self.view(proc)
                self.assertTrue(span_is(SPAN)(home), (what, home))
                if out == 'O':
                    # A view 1e28 degrees wide holds its centre to some 1e12
                    # degrees only: the way back keeps the span, and the
                    # centre within a span of where it was.
                    for got, want in zip(home, before):
                        self.assertLessEqual(abs(got - want), SPAN, (what, home, before))
                else:
                    # The same place again (the Mercator map moves its
                    # centre in latitudes, not along its axis: only its
                    # longitudes return).
                    for got, want in list(zip(home, before))[:: 2 if projection == 'merc' else 1]:
                        self.assertAlmostEqual(got, want, delta=1e-3, msg=(what, home, before))

            if projection == 'geog':
                # The map is drawn again: land and water in the plot box.
                deadline = time.monotonic() + demo.DEADLINE
                while True:
                    screen = self.screenshot()
                    seen = {world.kind(screen(x, y)) for x in range(left + 5, left + world.BOX[0] - 5, 7)
                            for y in range(top + 5, top + world.BOX[1] - 5, 7)}
                    if {'land', 'water'} <= seen or time.monotonic() > deadline:
                        break
                    time.sleep(0.3)
                self.assertTrue({'land', 'water'} <= seen, 'screen saved as %s' % self.keep(screen))
            proc.stdin.write(b'quit\n')
            proc.stdin.close()
            status = proc.wait(timeout=demo.DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        err = proc.stderr.read().decode('utf-8', 'replace')
        proc.stderr.close()
        self.assertEqual(status, 0, err)
        self.assertNotIn('Traceback', err)

    def test_the_zoom_keys_stop_at_the_limits_and_come_back(self):
        keys = XTest(self.display)
        try:
            for projection in ('geog', 'merc'):
                with self.subTest(projection=projection):
                    self.run_projection(projection, keys)
        finally:
            keys.close()


# Only this file's test, not the one it borrows from (the demo's is gone
# already).
del world.MapWindow.test_the_default_map_shows_land_and_water

if __name__ == '__main__':
    demo.run_window_tests()

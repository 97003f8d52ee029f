"""The default world map in a real window: zqpy runs examples/map_world.py
on a private X server (Xvfb), the screen is dumped with xwd, and the map
must show land at known land points and water at known sea and lake
points, where the example's whole-world view puts them. Skipped (status
77) when Xvfb or xwd is not installed."""

import os
import subprocess
import sys
import time


sys.path.insert(0, os.environ['QV_SCRIPTS'])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_demo_window as demo  # noqa: E402

EXAMPLE = os.environ['QV_EXAMPLE']

# What examples/map_world.py sets: frame fill, window size and margins; the
# plot box of 720 x 360 pixels shows longitudes -180..180 and latitudes
# 90..-90.
FILL_FRAME = (0xd8, 0xd8, 0xe8)
SIZE = (800, 460)
MLEFT, MTOP = 40, 50
BOX = (720, 360)

POINTS = [
    ('central Australia', -25.0, 134.0, 'land'),
    ('Sahara', 23.0, 10.0, 'land'),
    ('Pacific at 0N 160W', 0.0, -160.0, 'water'),
    ('South Atlantic', -30.0, -15.0, 'water'),
    ('Caspian', 42.0, 50.5, 'water'),
]


def kind(rgb):
    r, g, b = rgb
    if b > r + 20 and b > g:
        return 'water'
    if r + g > 2 * b:
        return 'land'
    return 'other'


class MapWindow(demo.DemoWindow):
    SHOT = 'map_window.png'
    def find_window(self, screen):
        fill = [(x, y) for y in range(0, screen.height, 2) for x in range(0, screen.width, 2)
                if screen(x, y) == FILL_FRAME]
        if not fill:
            return None
        wx0, wy0 = min(x for x, _ in fill), min(y for _, y in fill)
        while wx0 > 0 and screen(wx0 - 1, wy0 + 2) == FILL_FRAME:
            wx0 -= 1
        while wy0 > 0 and screen(wx0 + 2, wy0 - 1) == FILL_FRAME:
            wy0 -= 1
        return wx0, wy0

    def majority(self, screen, x, y):
        kinds = [kind(screen(x + dx, y + dy)) for dx in range(-2, 3) for dy in range(-2, 3)]
        return max(set(kinds), key=kinds.count)

    def test_the_default_map_shows_land_and_water(self):
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        proc = subprocess.Popen([os.environ['ZQPY'], demo.WRAPPER, EXAMPLE], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + demo.DEADLINE
            while True:
                screen = self.screenshot()
                corner = self.find_window(screen)
                seen = None
                if corner is not None:
                    left, top = corner[0] + MLEFT, corner[1] + MTOP
                    seen = {}
                    for name, lat, lon, _ in POINTS:
                        x = left + int((lon + 180.0) / 360.0 * BOX[0])
                        y = top + int((90.0 - lat) / 180.0 * BOX[1])
                        seen[name] = self.majority(screen, x, y)
                    if all(seen[name] == want for name, _, _, want in POINTS):
                        break
                if time.monotonic() > deadline or proc.poll() is not None:
                    break
                time.sleep(0.3)
            status = demo.end_script(proc)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        err = proc.stderr.read().decode('utf-8', 'replace')
        self.assertEqual(status, 0, err)
        self.assertNotIn('Traceback', err)
        self.assertNotIn('map_world:', err)
        self.assertIsNotNone(corner, 'no window (screen saved as %s)' % self.keep(screen))
        for name, _, _, want in POINTS:
            self.assertEqual(seen[name], want, '%s (screen saved as %s)' % (name, self.keep(screen)))



# Only this file's test, not the demo's it borrows from.
del demo.DemoWindow.test_the_demo_window_shows_the_frame_and_the_curve

if __name__ == '__main__':
    demo.run_window_tests()

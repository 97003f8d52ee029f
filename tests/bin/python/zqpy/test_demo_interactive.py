"""The interactive demo in a real window: zqpy runs
examples/demo_interactive.py on a private X server (Xvfb) under a driver
that presses its Next button four times. The screen, dumped with xwd,
must show the plotted points in the demo's blue before, and afterwards one
of them (the fourth) redrawn large and red. Skipped (status 77) when Xvfb
or xwd is not installed."""

import os
import subprocess
import tempfile
import time
import unittest

import test_demo_window as base

DEMO = os.environ['QV_DEMO_INTERACTIVE']
DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'drive_interactive.py')
DEADLINE = 60.0
SKIP = 77


def blue(rgb):
    """The demo's marker blue (#1f4fbf), or near it at glyph edges."""
    return rgb[2] > 150 and rgb[0] < 90 and rgb[1] < 120


def red(rgb):
    """The highlight red (#e01010)."""
    return rgb[0] > 180 and rgb[1] < 80 and rgb[2] < 80


def pixels(screen, test):
    return [(x, y) for y in range(screen.height) for x in range(screen.width) if test(screen(x, y))]


class InteractiveDemo(base.WindowTest):
    def keep(self, screen, name):
        return base.keep_screen(screen, name)

    def wait_for(self, demo, word):
        line = demo.stdout.readline().decode().strip()
        self.assertEqual(line, word)

    def screen_when(self, condition):
        """Screenshots until condition(screen) holds or time runs out."""
        deadline = time.monotonic() + DEADLINE
        while True:
            screen = self.screenshot()
            if condition(screen) or time.monotonic() > deadline:
                return screen
            time.sleep(0.2)

    def test_clicks_highlight_the_selected_point(self):
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        demo = subprocess.Popen([os.environ['ZQPY'], DRIVER, DEMO], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.wait_for(demo, 'shown')
            # Twelve markers of about 10 pixels across each.
            before = self.screen_when(lambda s: len(pixels(s, blue)) > 300)
            demo.stdin.write(b'next\n')
            demo.stdin.flush()
            self.wait_for(demo, 'clicked')
            after = self.screen_when(lambda s: len(pixels(s, red)) > 100)
            demo.stdin.write(b'quit\n')
            demo.stdin.close()
            status = demo.wait(timeout=DEADLINE)
        finally:
            if demo.poll() is None:
                demo.kill()
                demo.wait()
        err = demo.stderr.read().decode('utf-8', 'replace')
        self.assertEqual(status, 0, err)
        self.assertNotIn('Traceback', err)
        self.assertNotIn('error', err)

        blues_before = pixels(before, blue)
        self.assertGreater(len(blues_before), 300, self.keep(before, 'demo_interactive_before.png'))
        self.assertEqual(pixels(before, red), [], self.keep(before, 'demo_interactive_before.png'))
        reds = pixels(after, red)
        where = self.keep(after, 'demo_interactive_after.png')
        self.assertGreater(len(reds), 100, where)
        # The big red marker: one place in the plot, among the points (the
        # table's row of the point may be red too, below the plot).
        plot_bottom = max(y for _, y in blues_before) + 20
        marker = [(x, y) for x, y in reds if y <= plot_bottom]
        self.assertGreater(len(marker), 60, where)
        xs, ys = [x for x, _ in marker], [y for _, y in marker]
        self.assertLess(max(xs) - min(xs), 60, where)
        self.assertLess(max(ys) - min(ys), 60, where)
        # The fourth of twelve points, left to right: three blue markers
        # lie left of it and eight right of it.
        columns = sorted({x for x, y in pixels(after, blue) if y <= plot_bottom})
        groups = []
        for x in columns:
            if groups and x - groups[-1][1] <= 3:
                groups[-1][1] = x
            else:
                groups.append([x, x])
        centre = (min(xs) + max(xs)) / 2
        left = [g for g in groups if g[1] < centre]
        right = [g for g in groups if g[0] > centre]
        self.assertEqual((len(left), len(right)), (3, 8), (groups, centre, where))


if __name__ == '__main__':
    base.run_window_tests()

"""The demo script in a real window: zqpy runs examples/demo_plot.py on a
private X server (Xvfb), the screen is dumped with xwd, and the image must
show the window with the plot box's dark frame, the blue curve inside it
where the demo's world bounds put it, and the title above it. Skipped
(status 77) when Xvfb or xwd is not installed."""

import ctypes
import ctypes.util
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import zqtest

sys.path.insert(0, os.environ['QV_SCRIPTS'])
import xwd2png  # noqa: E402

DEMO = os.environ['QV_DEMO']
WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'quit_on_input.py')

# What examples/demo_plot.py sets: frame fill, window size, margins and
# world bounds.
FILL_FRAME = (0xe8, 0xe8, 0xe8)
SIZE = (800, 600)
MLEFT, MRIGHT, MTOP, MBOTTOM = 80, 30, 50, 60
XLEFT, XRIGHT, YBOTTOM, YTOP = 0.0, 10.0, -0.7, 0.9

# Guards against a hang only; nothing is timed.
DEADLINE = 60.0
SKIP = 77


def dark(rgb):
    return max(rgb) < 100


def blue(rgb):
    """Blue, or blue blended with white at the curve's edges."""
    return rgb[2] > 180 and rgb[0] < 160 and rgb[1] < 160


class Screen:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def __call__(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


def clusters(indices):
    """Runs of consecutive indices as (first, last)."""
    runs = []
    for i in indices:
        if runs and i == runs[-1][1] + 1:
            runs[-1][1] = i
        else:
            runs.append([i, i])
    return [tuple(run) for run in runs]


def find_plot(screen):
    """Looks for the demo's window and its plot box in a screen image;
    returns a dict of what was found, or the reason why not (a string)."""
    fill = [(x, y) for y in range(0, screen.height, 2) for x in range(0, screen.width, 2)
            if screen(x, y) == FILL_FRAME]
    if not fill:
        return 'no window on the screen'
    wx0, wy0 = min(x for x, _ in fill), min(y for _, y in fill)
    wx1, wy1 = max(x for x, _ in fill) + 1, max(y for _, y in fill) + 1
    # Every other pixel was looked at: the edges, to the pixel, along the
    # margins' fill.
    while wx0 > 0 and screen(wx0 - 1, wy0 + 2) == FILL_FRAME:
        wx0 -= 1
    while wy0 > 0 and screen(wx0 + 2, wy0 - 1) == FILL_FRAME:
        wy0 -= 1
    while wx1 < screen.width and screen(wx1, wy0 + 2) == FILL_FRAME:
        wx1 += 1
    while wy1 < screen.height and screen(wx0 + 2, wy1) == FILL_FRAME:
        wy1 += 1
    if wx1 - wx0 < SIZE[0] - 4 or wy1 - wy0 < SIZE[1] - 4:
        return 'window not fully drawn yet (%dx%d)' % (wx1 - wx0, wy1 - wy0)
    # The frame: the only columns (rows) of the window that are dark over
    # half its height (width). Tick marks, numbers and labels are short.
    columns = [x for x in range(wx0, wx1)
               if sum(dark(screen(x, y)) for y in range(wy0, wy1)) > (wy1 - wy0) // 2]
    rows = [y for y in range(wy0, wy1)
            if sum(dark(screen(x, y)) for x in range(wx0, wx1)) > (wx1 - wx0) // 2]
    columns, rows = clusters(columns), clusters(rows)
    if len(columns) != 2 or len(rows) != 2:
        return 'no frame: dark columns %s, dark rows %s' % (columns, rows)
    # The plot box lies inside the frame lines.
    box = (columns[0][1] + 1, rows[0][1] + 1, columns[1][0], rows[1][0])
    return {'window': (wx0, wy0, wx1, wy1), 'box': box}


def keep_screen(screen, name):
    """Saves a screen as a PNG file in the current folder; returns its path."""
    path = os.path.abspath(name)
    xwd2png.write_png(path, screen.width, screen.height, screen.rgb)
    return path


def end_script(proc):
    """Answers the wrapper's prompt so that the script closes its window;
    returns zqpy's exit status."""
    try:
        proc.stdin.write(b'\n')
        proc.stdin.close()
    except BrokenPipeError:
        pass
    return proc.wait(timeout=DEADLINE)


def run_window_tests():
    """Runs the file's tests, or skips them where the X tools are missing."""
    missing = [tool for tool in ('Xvfb', 'xwd') if shutil.which(tool) is None]
    if missing:
        print('SKIPPED: %s not installed (Debian packages xvfb and x11-apps); the real-window test needs them'
              % ' and '.join(missing))
        sys.exit(SKIP)
    zqtest.main()


def accepts_clients(display):
    """Whether a client can open the display within a few seconds: a
    server that said it was ready but takes no client (seen rarely when
    many window tests start at once) is given up for another number."""
    name = ctypes.util.find_library('X11')
    if name is None:
        return True  # nothing to check with; the test itself will say
    x11 = ctypes.CDLL(name)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    deadline = time.monotonic() + 5.0
    while True:
        connection = x11.XOpenDisplay(display.encode())
        if connection:
            x11.XCloseDisplay(connection)
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


class XDisplay:
    """A connection to the X server through which the window tests send
    keys, pointer moves, buttons and wheel turns (XTest)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL('libX11.so.6')
        self.xtst = ctypes.CDLL('libXtst.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError('cannot open display %s' % display)

    def code(self, name):
        return self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


class WindowTest(unittest.TestCase):
    """A test with a private X server and a scratch folder of its own."""

    def setUp(self):
        self.xvfb = self.start_xvfb()
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.xvfb.terminate()
        self.xvfb.wait(timeout=DEADLINE)
        self.tmp.cleanup()

    # The private X server's screen (a test borrowing start_xvfb without
    # this class gets it too).
    SCREEN = '1024x768x24'

    def start_xvfb(self):
        """A private X server on a free display; its number is in
        self.display.

        The display is named rather than left to the server to find:
        servers that look for a free display themselves take no lock, so
        two window tests starting at once could both be given one display.
        A named display is locked; a server that finds it taken ends, and
        the next number is tried.

        -noreset: by default a server resets when its last client leaves
        and refuses clients while it does, so a client opening just after
        another closed (the readiness check, then the test's own) could be
        turned away."""
        first = random.randrange(100, 30000)
        for number in range(first, first + 50):
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(['Xvfb', ':%d' % number, '-displayfd', str(write_end), '-screen', '0',
                                     getattr(self, 'SCREEN', DemoWindow.SCREEN), '-nolisten', 'tcp',
                                     '-noreset'],
                                    pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            os.close(write_end)
            said = b''
            while not said.endswith(b'\n'):
                ready, _, _ = select.select([read_end], [], [], DEADLINE)
                chunk = os.read(read_end, 16) if ready else b''
                if not chunk:
                    break
                said += chunk
            os.close(read_end)
            if said.endswith(b'\n') and accepts_clients(':' + said.decode().strip()):
                self.display = ':' + said.decode().strip()
                return xvfb
            xvfb.kill()
            xvfb.wait()
        self.fail('Xvfb did not start')

    def screenshot(self):
        path = os.path.join(self.tmp.name, 'screen.xwd')
        subprocess.run(['xwd', '-root', '-silent', '-display', self.display, '-out', path], check=True,
                       timeout=DEADLINE)
        return Screen(*xwd2png.read_xwd(path))



class DemoWindow(WindowTest):
    # Where keep() saves the screen.
    SHOT = 'demo_window.png'

    def keep(self, screen):
        """Saves the screen where the test ran, for a look at a failure."""
        return keep_screen(screen, self.SHOT)

    def test_the_demo_window_shows_the_frame_and_the_curve(self):
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        demo = subprocess.Popen([os.environ['ZQPY'], WRAPPER, DEMO], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Looked at until the window has been drawn.
            deadline = time.monotonic() + DEADLINE
            while True:
                screen = self.screenshot()
                found = find_plot(screen)
                if isinstance(found, dict) or time.monotonic() > deadline or demo.poll() is not None:
                    break
                time.sleep(0.2)
            try:
                demo.stdin.write(b'\n')
                demo.stdin.close()
            except BrokenPipeError:
                pass  # it has ended already; its status and messages tell why
            status = demo.wait(timeout=DEADLINE)
        finally:
            if demo.poll() is None:
                demo.kill()
                demo.wait()
        err = demo.stderr.read().decode('utf-8', 'replace')
        self.assertEqual(status, 0, err)
        self.assertNotIn('Traceback', err)
        self.assertNotIn('demo_plot:', err)
        self.assertIsInstance(found, dict, '%s (screen saved as %s)' % (found, self.keep(screen)))
        self.check(screen, found)

    def check(self, screen, found):
        wx0, wy0, wx1, wy1 = found['window']
        left, top, right, bottom = found['box']
        where = ' (screen saved as %s)'
        self.assertEqual((wx1 - wx0, wy1 - wy0), SIZE, where % self.keep(screen))
        # The frame stands at the margins, one line wide.
        self.assertEqual((left - wx0, top - wy0, wx1 - right, wy1 - bottom), (MLEFT, MTOP, MRIGHT, MBOTTOM),
                         where % self.keep(screen))
        # Its lines run the whole length of each edge.
        for x in (left - 1, right):
            self.assertTrue(all(dark(screen(x, y)) for y in range(top, bottom)), where % self.keep(screen))
        for y in (top - 1, bottom):
            self.assertTrue(all(dark(screen(x, y)) for x in range(left, right)), where % self.keep(screen))

        width, height = right - left, bottom - top

        def column(wx):
            return left + int((wx - XLEFT) / (XRIGHT - XLEFT) * width)

        def row(wy):
            return top + int((YTOP - wy) / (YTOP - YBOTTOM) * height)

        inside = [(x, y) for y in range(top, bottom) for x in range(left, right) if blue(screen(x, y))]
        outside = [(x, y) for y in range(wy0, wy1) for x in range(wx0, wx1)
                   if blue(screen(x, y)) and not (left <= x < right and top <= y < bottom)]
        # The curve, some 1000 points long, is drawn inside the box only.
        self.assertGreater(len(inside), 1000, where % self.keep(screen))
        self.assertEqual(outside, [], where % self.keep(screen))
        # Flat at y = 0 until x = 1.
        for wx in (0.25, 0.5, 0.75):
            rows = [y for y in range(top, bottom) if blue(screen(column(wx), y))]
            self.assertTrue(rows, where % self.keep(screen))
            self.assertLessEqual(max(abs(y - row(0.0)) for y in rows), 3, (wx, rows, row(0.0)))
        # The first swing reaches about 0.80 (sin(pi/2) / 1.25) near x =
        # 1.25, the highest point of the curve.
        highest = min(y for _, y in inside)
        self.assertLessEqual(abs(highest - row(0.8)), 4, (highest, row(0.8)))
        peak = [x for x, y in inside if y == highest]
        self.assertLessEqual(abs(peak[0] - column(1.25)), 4, (peak, column(1.25)))
        # The title: dark text centred above the box.
        middle = (left + right) // 2
        title = [(x, y) for y in range(wy0, top - 1) for x in range(middle - 100, middle + 100)
                 if dark(screen(x, y))]
        self.assertGreater(len(title), 100, where % self.keep(screen))


class WindowPlaces(WindowTest):
    """X11 holds a window's corner in 16 signed bits and puts one placed
    further out at the nearest place it holds: such a place is refused, and
    getgeometry reports where the window is."""

    SCRIPT = """
import sys
zq = sys.modules['__main__']._zqplot
frame = zq._zqplot_frame('none', 0)
zq._zqplot_geometry(frame, 100, 80, 0)
zq._zqplot_show(frame)
for x, y in [(40, 50), (32768, 10), (10, 40000), (-32769, 5), (32767, -32768), (-40000, 5)]:
    print(x, y, zq._zqplot_position(frame, x, y), zq._zqplot_getgeometry(frame)[2:4], flush=True)
print(zq._zqplot_geometry(frame, 40000, 0, 100, 80, 0), zq._zqplot_getgeometry(frame)[2:4], flush=True)
print(zq._zqplot_geometry(frame, 0, -32769, 100, 80, 1), zq._zqplot_geometry(frame, 12, 34, 100, 80, 1),
      zq._zqplot_getgeometry(frame)[2:4], flush=True)
"""

    def test_a_window_beyond_x11s_places_is_refused_and_the_place_reported_is_true(self):
        path = os.path.join(self.tmp.name, 'places.py')
        with open(path, 'w') as f:
            f.write(self.SCRIPT)
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        done = subprocess.run([os.environ['ZQPY'], path], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=DEADLINE)
        self.assertEqual(done.stdout.decode().splitlines(), [
            '40 50 0 (40, 50)', '32768 10 None (40, 50)', '10 40000 None (40, 50)', '-32769 5 None (40, 50)',
            '32767 -32768 0 (32767, -32768)', '-40000 5 None (32767, -32768)',
            'None (32767, -32768)', 'None 0 (12, 34)'],
            done.stderr.decode())
        self.assertIn('ZQ_GraphicsServer_position: a window at 32768,10 is outside the places X11 can put one '
                      '(-32768 to 32767 in each direction).', done.stderr.decode())
        self.assertIn('ZQ_GraphicsServer_geometry: a window at 40000,0 is outside', done.stderr.decode())


if __name__ == '__main__':
    run_window_tests()

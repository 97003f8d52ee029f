"""A map layer whose map data file has gone: zqpy runs missing_map_file.py
on a private X server (Xvfb), and the layer's message box must be seen on
the screen in front of the map window, its light face carrying the dark
text of its message. The screen is read with XGetImage through libX11:
xwd shows a second window of the program as a black rectangle here,
whatever it holds. Skipped (status 77) when Xvfb or libX11 is missing, or
when the build tree holds no map data."""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ['QV_SCRIPTS'])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_demo_window as demo  # noqa: E402
import zqtest  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'missing_map_file.py')
MAP_FILE = os.path.join(os.environ['QUORVANE'], 'data', 'maps', 'test', 'relief.coarse.grid.zmd')
# What missing_map_file.py sets.
MAIN_SIZE = (800, 460)


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('border_width', ctypes.c_int), ('depth', ctypes.c_int), ('visual', ctypes.c_void_p),
                ('root', ctypes.c_ulong), ('c_class', ctypes.c_int), ('bit_gravity', ctypes.c_int),
                ('win_gravity', ctypes.c_int), ('backing_store', ctypes.c_int),
                ('backing_planes', ctypes.c_ulong), ('backing_pixel', ctypes.c_ulong),
                ('save_under', ctypes.c_int), ('colormap', ctypes.c_ulong), ('map_installed', ctypes.c_int),
                ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]


IS_VIEWABLE = 2
Z_PIXMAP = 2


class Display:
    """The few Xlib calls the test needs."""

    def __init__(self, name):
        x = ctypes.CDLL(ctypes.util.find_library('X11'))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(name.encode())
        if not self.display:
            raise RuntimeError('cannot open display %s' % name)
        self.root = x.XDefaultRootWindow(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def windows(self):
        """The viewable windows on the root as (x, y, width, height), from
        the bottom of the stack to the top."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        found = []
        for i in range(count.value):
            attributes = XWindowAttributes()
            if self.x.XGetWindowAttributes(self.display, children[i], ctypes.byref(attributes)) and \
                    attributes.map_state == IS_VIEWABLE:
                found.append((attributes.x, attributes.y, attributes.width, attributes.height))
        if children:
            self.x.XFree(children)
        return found

    def pixels(self, x, y, width, height):
        """The screen's pixels over a rectangle, as rows of (r, g, b)."""
        image = self.x.XGetImage(self.display, self.root, x, y, width, height, 0xffffffff, Z_PIXMAP)
        if not image:
            raise RuntimeError('XGetImage failed')
        try:
            rows = []
            for row in range(height):
                values = [self.x.XGetPixel(image, column, row) for column in range(width)]
                rows.append([((v >> 16) & 255, (v >> 8) & 255, v & 255) for v in values])
            return rows
        finally:
            self.x.XDestroyImage(image)


def dark(rgb):
    return max(rgb) < 100


def light(rgb):
    """Light grey, as a dialog's face; the map window's fill is bluish."""
    return min(rgb) > 200 and max(rgb) - min(rgb) < 12


class MissingMapWindow(unittest.TestCase):
    setUp = demo.DemoWindow.setUp
    tearDown = demo.DemoWindow.tearDown
    start_xvfb = demo.DemoWindow.start_xvfb

    def box_on_screen(self, display):
        """The message box's rectangle and pixels, once a window other than
        the map window is viewable; else None."""
        others = [w for w in display.windows() if (w[2], w[3]) != MAIN_SIZE and w[2] > 100 and w[3] > 40]
        if not others:
            return None
        x, y, width, height = others[-1]
        return (x, y, width, height), display.pixels(x, y, width, height)

    def test_the_message_box_shows_its_text_in_front_of_the_map(self):
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM='xcb')
        proc = subprocess.Popen([os.environ['ZQPY'], demo.WRAPPER, SCRIPT], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        display = Display(self.display)
        found, text, face = None, 0, 0
        try:
            # Looked at until the box shows its text, or for a while after
            # the box was mapped: the map window comes to the front shortly
            # after it was first drawn, and the box must stay in front of it.
            deadline = time.monotonic() + demo.DEADLINE
            settled = None
            while True:
                found = self.box_on_screen(display)
                if found is not None:
                    pixels = [p for row in found[1] for p in row]
                    text = sum(dark(p) for p in pixels)
                    face = sum(light(p) for p in pixels)
                    if settled is None:
                        settled = time.monotonic() + 2.0
                    if (text > 150 and face > len(pixels) // 2) or time.monotonic() > settled:
                        break
                if time.monotonic() > deadline or proc.poll() is not None:
                    break
                time.sleep(0.2)
            status = demo.end_script(proc)
        finally:
            display.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        err = proc.stderr.read().decode('utf-8', 'replace')
        self.assertEqual(status, 0, err)
        self.assertNotIn('Traceback', err)
        self.assertNotIn('missing_map_file:', err)
        self.assertIsNotNone(found, 'no message box was mapped')
        (x, y, width, height), rows = found
        size = width * height
        # The box's face (light) fills most of it, with two lines of message
        # and a button in dark text: not the map window over it, not black.
        self.assertGreater(face, size // 2, 'box at %d,%d %dx%d: %d light pixels' % (x, y, width, height, face))
        self.assertGreater(text, 150, 'box at %d,%d %dx%d: %d dark pixels' % (x, y, width, height, text))
        self.assertLess(text, size // 4, 'box at %d,%d %dx%d: %d dark pixels' % (x, y, width, height, text))
        # The message's two lines: dark pixels in two bands of rows in the
        # upper part of the box, above the button.
        text_rows = [r for r in range(height * 2 // 3) if any(dark(p) for p in rows[r])]
        self.assertGreaterEqual(len(demo.clusters(text_rows)), 2, text_rows)


if __name__ == '__main__':
    missing = [tool for tool in ('Xvfb',) if shutil.which(tool) is None]
    if missing or ctypes.util.find_library('X11') is None:
        print('SKIPPED: Xvfb or libX11 not installed (Debian packages xvfb and libx11-6); '
              'the real-window test needs them')
        sys.exit(demo.SKIP)
    if not os.path.exists(MAP_FILE):
        print('SKIPPED: no map data in the build tree (%s)' % MAP_FILE)
        sys.exit(demo.SKIP)
    zqtest.main()

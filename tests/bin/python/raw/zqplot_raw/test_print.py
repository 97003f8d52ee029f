"""Printing from a script: _zqplot_print of a viewport, a frame and a main
window to PDF files, each page rasterised with pdftoppm and compared with
a grab of the same widget as it is shown; the print and page set-up
dialogs, answered by the test; and the refusals as a script sees them."""

import os
import sys
import re
import shutil
import subprocess
import tempfile
import unittest

import _zqgrab
import zqtest
from zqtest import call

zq = zqtest.module()

# How closely a printed page must match the screen. A page pixel may
# differ from the grab's pixel at the same place by at most TOLERANCE in
# each of red, green and blue. Where the drawing lands between page pixels
# (a colour edge, or an image such as the logo resampled half a pixel
# off), a page pixel may instead lie, channel by channel, within the range
# of the grab's pixels within EDGE pixels of its place, widened by
# TOLERANCE; at most EDGE_SHARE of all pixels may need that.
TOLERANCE = 16
EDGE = 1
EDGE_SHARE = 0.05

HAVE_POPPLER = shutil.which('pdftoppm') is not None


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM file."""
    with open(path, 'rb') as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b'P6' and fields[3] == b'255', fields
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    assert len(pixels) == width * height * 3
    return width, height, pixels


def page_region(pdf, widget_size, vector):
    """The part of the first page where the widget was printed, rasterised
    so that one widget pixel is one image pixel. Vector drawing is centred
    on the printable area and scaled to fit; an image sits at its top left,
    scaled to whole page pixels. Both keep the aspect ratio."""
    dpi, page, paper, _ = _zqgrab.printer()
    w, h = widget_size
    if vector:
        scale = min(page[2] / w, page[3] / h)
        scale_x = scale_y = scale
        # As the printer's painter places it: integer halves.
        x0 = (page[0] + paper[0] + page[2] // 2) / scale - w // 2
        y0 = (page[1] + paper[1] + page[3] // 2) / scale - h // 2
    else:
        # The image's size on the page, as Qt scales a size.
        width = page[3] * w // h
        if width <= page[2]:
            size = (width, page[3])
        else:
            size = (page[2], page[2] * h // w)
        scale_x, scale_y = size[0] / w, size[1] / h
        x0, y0 = page[0] / scale_x, page[1] / scale_y
    prefix = pdf + '.region'
    subprocess.run(['pdftoppm', '-rx', repr(dpi / scale_x), '-ry', repr(dpi / scale_y),
                    '-x', str(round(x0)), '-y', str(round(y0)), '-W', str(w), '-H', str(h),
                    '-singlefile', '-aa', 'no', '-aaVector', 'no', pdf, prefix],
                   check=True, capture_output=True)
    return read_ppm(prefix + '.ppm')


def compare(grab, printed):
    """(share of pixels that matched only their neighbourhood, pixels that
    matched neither) of two images of one size."""
    w, h, a = grab
    pw, ph, b = printed
    assert (w, h) == (pw, ph), ((w, h), (pw, ph))
    edge = 0
    bad = []
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * 3
            if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) <= TOLERANCE:
                continue
            inside = True
            for c in range(3):
                values = [a[(ny * w + nx) * 3 + c]
                          for ny in range(max(0, y - EDGE), min(h, y + EDGE + 1))
                          for nx in range(max(0, x - EDGE), min(w, x + EDGE + 1))]
                if not min(values) - TOLERANCE <= b[i + c] <= max(values) + TOLERANCE:
                    inside = False
            if inside:
                edge += 1
            else:
                bad.append((x, y, tuple(a[i:i + 3]), tuple(b[i:i + 3])))
    return edge / (w * h), bad


def viewport_in(parent):
    """A viewport with a blue frame fill around an orange plot box, filling
    parent."""
    viewport = zq._zqplot_viewport(parent)
    assert zq._zqplot_configure(viewport, 'fill_frame', '#2050c0', 'fill', '#ffa000',
                                'margin', '30 20 15 25') == 0
    return viewport


@unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is needed')
class PrintedPagesMatchTheScreen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0
        cls.dir = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def check(self, handle, name, vector=True):
        width, height, pixels = _zqgrab.grab(handle)
        pdf = os.path.join(self.dir, name + '.pdf')
        self.assertEqual(call(zq._zqplot_print, handle, 0 if vector else 1, pdf), (0, ''))
        with open(pdf, 'rb') as f:
            self.assertEqual(f.read(5), b'%PDF-')
        printed = page_region(pdf, (width, height), vector)
        edge_share, bad = compare((width, height, pixels), printed)
        self.assertEqual(bad[:5], [])
        self.assertLessEqual(edge_share, EDGE_SHARE)

    def test_a_viewport(self):
        frame = zq._zqplot_frame('none', 0)
        viewport = viewport_in(frame)
        zq._zqplot_geometry(frame, 240, 160, 0)
        zq._zqplot_show(frame)
        self.check(viewport, 'viewport')

    def test_a_frame_whose_viewport_draws_into_a_layer(self):
        frame = zq._zqplot_frame('none', 0)
        viewport = viewport_in(frame)
        zq._zqplot_configure(viewport, 'fill', '#30c040')
        # A frame's viewports are printed from their layers' pixmaps.
        self.assertRegex(zq._zqplot_setlayer(viewport, 'back'), r'^back:vp[0-9]{4}$')
        zq._zqplot_geometry(frame, 260, 300, 0)
        zq._zqplot_show(frame)
        self.check(frame, 'frame')

    def test_a_main_window(self):
        zq._zqplot_mainwindow('none', 0)
        central = zq._zqplot_mainwindow_getframe('mainwindow')
        viewport_in(central)
        zq._zqplot_setlayer(viewport_in(central), 'top')
        zq._zqplot_geometry('mainwindow', 300, 220, 0)
        zq._zqplot_show('mainwindow')
        self.check('mainwindow', 'mainwindow')

    def test_a_main_window_as_an_image(self):
        zq._zqplot_mainwindow('none', 0)
        central = zq._zqplot_mainwindow_getframe('mainwindow')
        viewport_in(central)
        zq._zqplot_geometry('mainwindow', 200, 300, 0)
        zq._zqplot_show('mainwindow')
        self.check('mainwindow', 'image', vector=False)


def ink_box(ppm_path):
    """The bounding box (x0, y0, x1, y1) of the pixels that are not white."""
    width, height, pixels = read_ppm(ppm_path)
    xs, ys = [], []
    for y in range(0, height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        for x in range(0, width):
            if min(row[3 * x:3 * x + 3]) < 200:
                xs.append(x)
                ys.append(y)
    return min(xs), min(ys), max(xs), max(ys)


class EachMainWindowByItsOwnHandle(unittest.TestCase):
    """Every main window is "mainwindow", one at a time; the handle a call
    gave still names its own window after others are made: sizing and
    printing through it act on it, and once it is gone they are refused."""

    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0
        cls.dir = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_three_windows(self):
        windows = []
        for width in (300, 500, 700):
            w = zq._zqplot_mainwindow('none', 0)
            self.assertEqual(w, 'mainwindow')
            viewport_in(zq._zqplot_mainwindow_getframe(w))
            self.assertEqual(zq._zqplot_geometry(w, width, 200, 0), 0)
            zq._zqplot_show(w)
            windows.append((w, width))
        for w, width in windows:
            self.assertEqual(zq._zqplot_getgeometry(w)[4:6], (width, 200))
        # The text written anew is the last window.
        self.assertEqual(zq._zqplot_getgeometry('mainwindow')[4:6], (700, 200))

        # Sizing the first leaves the others.
        first = windows[0][0]
        self.assertEqual(zq._zqplot_geometry(first, 320, 210, 0), 0)
        self.assertEqual(zq._zqplot_getgeometry(first)[4:6], (320, 210))
        self.assertEqual(zq._zqplot_getgeometry(windows[2][0])[4:6], (700, 200))
        self.assertEqual(zq._zqplot_getgeometry(windows[1][0])[4:6], (500, 200))

        if HAVE_POPPLER:
            # Printed as a page each, the window's shape is its own.
            for (w, width), height in zip(windows, (210, 200, 200)):
                width = 320 if w is first else width
                pdf = os.path.join(self.dir, 'window%d.pdf' % width)
                self.assertEqual(call(zq._zqplot_print, w, 0, pdf), (0, ''))
                prefix = pdf + '.page'
                subprocess.run(['pdftoppm', '-r', '40', '-singlefile', pdf, prefix], check=True)
                x0, y0, x1, y1 = ink_box(prefix + '.ppm')
                self.assertAlmostEqual((x1 - x0 + 1) / (y1 - y0 + 1), width / height, delta=0.08 * width / height)

        # Gone, its handle is refused, and reaches no other window.
        self.assertEqual(zq._zqplot_delete(first), 0)
        result, err = call(zq._zqplot_getgeometry, first)
        self.assertIsNone(result)
        # Named as the script holds it, not by the module's own handle.
        self.assertIn("Handle 'mainwindow' not found", err)
        self.assertIn("deleted", err)
        self.assertNotIn("mainwindow#", err)
        result, err = call(zq._zqplot_print, first, 0, os.path.join(self.dir, 'gone.pdf'))
        self.assertIsNone(result)
        self.assertFalse(os.path.exists(os.path.join(self.dir, 'gone.pdf')))
        self.assertEqual(zq._zqplot_getgeometry('mainwindow')[4:6], (700, 200))
        for w, _ in windows[1:]:
            zq._zqplot_delete(w)

    def test_handles_no_script_holds_are_let_go(self):
        # The module keeps what it needs for the handles a script still
        # holds, not one entry for every window ever made: making and
        # deleting windows without keeping their handles leaves the
        # number of Python memory blocks where it was (a table that grew
        # would hold at least one per window), and a handle kept across
        # them still names its window.
        kept = zq._zqplot_mainwindow('none', 0)
        self.assertEqual(zq._zqplot_geometry(kept, 310, 200, 0), 0)

        def churn(count):
            for _ in range(count):
                self.assertEqual(zq._zqplot_delete(zq._zqplot_mainwindow('none', 0)), 0)

        churn(300)
        before = sys.getallocatedblocks()
        churn(1000)
        grown = sys.getallocatedblocks() - before
        self.assertLess(grown, 300, 'Python memory blocks after 1000 windows made and deleted')
        self.assertEqual(zq._zqplot_getgeometry(kept)[4:6], (310, 200))
        self.assertEqual(zq._zqplot_delete(kept), 0)


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def refused(self, function, args, named, server_text):
        result, err = call(function, *args)
        self.assertIsNone(result)
        self.assertRegex(err, r"^python_zqplot_%s: ZQ_GraphicsServer_send\(%s\) error: "
                              r"'ZQ_GraphicsServer_send_pvt: .*response error:\n%s\n'\n$"
                         % (function.__name__[len('_zqplot_'):], re.escape(named), re.escape(server_text)))

    def test_what_the_server_refuses(self):
        frame = zq._zqplot_frame('none', 0)
        viewport = zq._zqplot_viewport(frame)
        zq._zqplot_mainwindow('none', 0)
        missing = os.path.join(self.dir, 'no', 'such.pdf')
        zq._zqplot_geometry(frame, 100, 100, 0)
        self.refused(zq._zqplot_print, ('nosuch', 0, 'x.pdf'), 'nosuch',
                     "ZQ_GraphicsServer_get_item: Handle 'nosuch' not found.\n"
                     "ZQ_GraphicsServer_print: ZQ_GraphicsServer_get_item(nosuch) error.\n")
        self.refused(zq._zqplot_print, (frame, 0, missing), frame,
                     "ZQ_GraphicsServer_render_print: cannot write '%s' (No such file or directory).\n"
                     "ZQ_GraphicsServer_print: ZQ_GraphicsServer_render_print() error.\n" % missing)
        self.refused(zq._zqplot_print, (frame, 0, self.dir), frame,
                     "ZQ_GraphicsServer_render_print: cannot write '%s' (a directory).\n"
                     "ZQ_GraphicsServer_print: ZQ_GraphicsServer_render_print() error.\n" % self.dir)
        # The dialogs' refusals come before any dialog opens; a failed
        # print dialog names the widget to print.
        self.refused(zq._zqplot_printdialog, (viewport, frame), frame,
                     'ZQ_GraphicsServer_printdialog: must be frame or mainwindow item parent.\n')
        self.refused(zq._zqplot_printdialog, (frame, 'viewport:99999', 1), 'viewport:99999',
                     "ZQ_GraphicsServer_get_item: Handle 'viewport:99999' not found.\n"
                     "ZQ_GraphicsServer_printdialog: ZQ_GraphicsServer_get_item(viewport:99999) error.\n")
        self.refused(zq._zqplot_pagedialog, ('mainwindow',), 'mainwindow',
                     'ZQ_GraphicsServer_pagedialog: must be frame item parent.\n')
        self.refused(zq._zqplot_pagedialog, (viewport,), viewport,
                     'ZQ_GraphicsServer_pagedialog: must be frame item parent.\n')
        # A good file afterwards is written.
        good = os.path.join(self.dir, 'good.pdf')
        self.assertEqual(call(zq._zqplot_print, frame, 0, good), (0, ''))
        self.assertTrue(os.path.exists(good))


class Dialogs(unittest.TestCase):
    """The dialogs are modal: the call returns when the dialog has closed.
    Before _zqplot_qtmainloop too, as here (this class runs first)."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_print_and_page_set_up_dialogs(self):
        frame = zq._zqplot_frame('none', 0)
        viewport = viewport_in(frame)
        zq._zqplot_geometry(frame, 200, 150, 0)
        pdf = os.path.join(self.dir, 'dialog.pdf')
        self.assertEqual(zq._zqplot_print(viewport, 0, pdf), 0)
        os.remove(pdf)

        _zqgrab.answer_next_dialog(False)
        self.assertEqual(call(zq._zqplot_printdialog, frame, viewport), (0, ''))
        self.assertEqual(_zqgrab.answered(), ['QPrintDialog'])
        self.assertFalse(os.path.exists(pdf))

        _zqgrab.answer_next_dialog(True)
        self.assertEqual(call(zq._zqplot_printdialog, frame, viewport, 1), (0, ''))
        self.assertEqual(_zqgrab.answered(), ['QPrintDialog'])
        self.assertTrue(os.path.exists(pdf))

        for accept in (True, False):
            _zqgrab.answer_next_dialog(accept)
            self.assertEqual(call(zq._zqplot_pagedialog, frame), (0, ''))
            self.assertEqual(_zqgrab.answered(), ['QPageSetupDialog'])


def load_tests(loader, tests, pattern):
    # The dialogs first, while the server does not yet run Qt's events.
    suite = unittest.TestSuite()
    for case in (Dialogs, Refusals, PrintedPagesMatchTheScreen, EachMainWindowByItsOwnHandle):
        suite.addTests(loader.loadTestsFromTestCase(case))
    return suite


if __name__ == '__main__':
    zqtest.main()

"""Armed prints of shown windows (a spreadsheet, a map of events, a plot;
vector PDF and image) while allocations fail, each between two unarmed
prints of the same window (a malloc stand-in preloaded into zqpy, armed by
the script around the middle print): the armed print is refused (old file
kept, "out of memory" said), raises MemoryError, or is done and equal to
the print before it; never done with anything missing. The print after it
is equal to the one before it, pixel for pixel at 50 dpi, and so is the
window on the screen: nothing a refused print touched (layers, modes,
glyphs, the painter of the render) stays changed.

Then input with allocations failing at random (seeded): keys, clicks and
drags sent to the windows while the script shows rows; the process lives
on, nothing waits for ever, and the next print works."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import zqtest

LIMIT = 60.0
HAVE_POPPLER = shutil.which('pdftoppm') is not None

HEAD = '''\
import ctypes, os, sys
from quorvane import _zqplot as zq
from quorvane import _xv
import _zqgrab
stand_in = ctypes.CDLL(None)
for name in ('qv_fail_alloc_arm', 'qv_fail_alloc_disarm', 'qv_fail_alloc_failed'):
    getattr(stand_in, name).restype = ctypes.c_long
out, kind, mode, db = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

def armed(call):
    """(outcome, allocations while armed, allocations refused)."""
    stand_in.qv_fail_alloc_arm()
    try:
        result = call()
        outcome = 'refused' if result is None else 'done'
    except MemoryError:
        outcome = 'MemoryError'
    made = stand_in.qv_fail_alloc_disarm()
    return outcome, made, stand_in.qv_fail_alloc_failed()

def check(result, what):
    if result is None:
        sys.stderr.write('%s failed\\n' % what)
        sys.exit(3)
    return result

ROWS = 40

def table_callback(text):
    lines = text.split('\\n')
    request = []
    if len(lines) > 2 and lines[2] == 'request &Tbl{':
        request = lines[3:lines.index('}', 3)]
    elif len(lines) > 2 and lines[2].startswith('request '):
        request = [lines[2][len('request '):]]
    if not request:
        return None
    if request[0] == 'data':
        row, column = map(int, request[1].split())
        return 'row %d cell %d' % (row, column)
    if request[0] == 'background':
        row, column = map(int, request[1].split())
        return '#%02x%02xe0' % (0x80 + (row * 13) % 0x70, 0xc0 - (row * 7) % 0x40)
    if request[0] == 'headerdata':
        return ('Name', 'Value', 'Note')[int(request[1])] if request[2] == 'horizontal' else request[1]
    return None

window = check(zq._zqplot_mainwindow('none', 1), 'mainwindow')
frame = check(zq._zqplot_mainwindow_getframe(window), 'getframe')
layout = check(zq._zqplot_gridlayout(frame), 'gridlayout')
if kind == 'table':
    table = check(zq._zqplot_spreadsheet(frame, table_callback, 'rows',
                                         'nrows %d\\nncols 3\\nfont_size 10\\ndefault_cell_width 110\\n'
                                         'default_cell_height 20\\n' % ROWS), 'spreadsheet')
    check(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 'addwidget')
    check(zq._zqplot_geometry(window, 0, 0, 400, 300, 0), 'geometry')
    target = window
elif kind == 'events':
    server = check(_xv._xv_server_create(db, 1, 0), 'event cache')
    world = check(zq._zqplot_viewport(frame), 'viewport')
    check(zq._zqplot_gridlayout_addwidget(layout, world, 0, 0, 1, 1), 'addwidget')
    check(zq._zqplot_configure(world, 'mleft', 20, 'mright', 20, 'mtop', 30, 'mbottom', 30), 'margins')
    mapevents = check(zq._zqplot_mapevents(world), 'mapevents')
    check(zq._zqplot_mapevents_setdefaults_nort(mapevents), 'setdefaults')
    world_map = check(zq._zqplot_mapevents_getmap(mapevents), 'getmap')
    check(zq._zqplot_configure(world_map, 'projection', 'geog'), 'projection')
    check(zq._zqplot_configure(world, 'map', 'geog', 'latr', 0.0, 'lonr', 0.0, 'range', 360.0), 'view')
    check(zq._zqplot_geometry(window, 0, 0, 480, 300, 0), 'geometry')
    target = window
else:
    plot = check(zq._zqplot_viewport(frame), 'viewport')
    check(zq._zqplot_gridlayout_addwidget(layout, plot, 0, 0, 1, 1), 'addwidget')
    check(zq._zqplot_configure(plot, 'xleft', 0, 'xright', 10, 'ybottom', 0, 'ytop', 10, 'fill', '#f0f0e0',
                               'mleft', 40, 'mbottom', 30), 'view')
    check(zq._zqplot_axes(plot), 'axes')
    line = check(zq._zqplot_polyline(plot), 'polyline')
    check(zq._zqplot_configure(line, 'color_outline', 'blue', 'linewidth', 2), 'line')
    check(zq._zqplot_text(plot, 'a label on the plot', '2d', '8d'), 'text')
    check(zq._zqplot_geometry(window, 0, 0, 320, 240, 0), 'geometry')
    target = window
check(zq._zqplot_show(window), 'show')
zq._zqplot_qtmainloop()
if kind == 'events':
    check(zq._zqplot_mapevents_seteventview(mapevents, server), 'seteventview')
    client = check(_xv._xv_client_create(server), 'client')
    check(zq._zqplot_configure(mapevents, 'show_evid', _xv._xv_server_last_modified_event_get_evid(client)),
          'show_evid')

def printed(name):
    return zq._zqplot_print(target, mode, os.path.join(out, name))

def report(*words):
    sys.stderr.write('LATER\\n')
    sys.stderr.flush()
    print(*words, flush=True)
'''

# The middle print armed.
ARMED_PRINT = HEAD + '''
check(printed('before.pdf') == 0 or None, 'first print')
screen_before = _zqgrab.grab(target)
outcome, made, failed = armed(lambda: printed('armed.pdf'))
later = printed('after.pdf')
screen_after = _zqgrab.grab(target)
report(outcome, made, failed, 'printed' if later == 0 else 'not-printed',
       'same-screen' if screen_after == screen_before else 'other-screen')
'''

# Input to the window while allocations fail at random, then a print.
ARMED_INPUT = HEAD + '''
import random
check(printed('before.pdf') == 0 or None, 'first print')
screen_before = _zqgrab.grab(target)
rng = random.Random(int(os.environ['INPUT_SEED']))
w, h = 300, 200
# Qt's codes of the arrow keys, plus and minus.
KEYS = (0x01000012, 0x01000013, 0x01000014, 0x01000015, 0x2b, 0x2d)
steps = [(rng.choice(('click', 'key', 'drag')), rng.randrange(10, w), rng.randrange(10, h),
          rng.randrange(10, w), rng.randrange(10, h), rng.choice(KEYS)) for _ in range(40)]
handle = table if kind == 'table' else (world if kind == 'events' else plot)
def send():
    for what, x, y, x2, y2, key in steps:
        if what == 'key':
            _zqgrab.key(handle, key)
        elif what == 'drag':
            _zqgrab.mouse(handle, 1, x, y, x, y)
            _zqgrab.mouse(handle, 2, x2, y2, x2, y2)
            _zqgrab.mouse(handle, 3, x2, y2, x2, y2)
        else:
            _zqgrab.mouse(handle, 1, x, y, x, y)
            _zqgrab.mouse(handle, 3, x, y, x, y)
        if kind == 'table':
            zq._zqplot_spreadsheet_show_row(table, y % ROWS)
    return 0
outcome, made, failed = armed(send)
later = printed('after.pdf')
report(outcome, made, failed, 'printed' if later == 0 else 'not-printed')
'''

SCRIPTS = {'armed print': ARMED_PRINT, 'armed input': ARMED_INPUT}


def rasterise(pdf):
    """The page at 50 dpi as (width, height, RGB bytes)."""
    prefix = pdf + '.page'
    subprocess.run(['pdftoppm', '-r', '50', '-singlefile', pdf, prefix], check=True, capture_output=True)
    with open(prefix + '.ppm', 'rb') as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def differing(a, b):
    """Pixels that differ between two pages (all of them when the sizes
    differ)."""
    if a[:2] != b[:2]:
        return max(a[0] * a[1], b[0] * b[1])
    return sum(1 for i in range(0, len(a[2]), 3) if a[2][i:i + 3] != b[2][i:i + 3])


class ArmedPrints(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.dir = cls._dir.name
        cls.db = os.path.join(cls.dir, 'cat')
        subprocess.run([os.environ['CATALOG_GEN'], '-e', '12', '-s', '8', '-a', '3',
                        '-t', str(int(time.time()) - 12 * 3600), '-d', '3600', cls.db],
                       check=True, stdout=subprocess.DEVNULL)
        for name, text in SCRIPTS.items():
            with open(os.path.join(cls.dir, name.replace(' ', '_') + '.py'), 'w') as f:
                f.write(text)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def start(self, script, kind, mode, index, failing):
        out = os.path.join(self.dir, '%s.%s.%d.%d' % (script.replace(' ', '_'), kind, mode, index))
        os.makedirs(out, exist_ok=True)
        env = dict(os.environ, LD_PRELOAD=os.environ['QV_FAIL_ALLOC_LIB'], **failing)
        child = subprocess.Popen([os.environ['ZQPY'], os.path.join(self.dir, script.replace(' ', '_') + '.py'),
                                  out, kind, str(mode), self.db], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return out, child

    def finish(self, child):
        try:
            out, err = child.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            return None, '', err.decode('utf-8', 'surrogateescape')
        return child.returncode, out.decode('utf-8', 'surrogateescape'), err.decode('utf-8', 'surrogateescape')

    def check_print(self, out, failing, status, stdout, err):
        self.assertIsNotNone(status, 'still running %d s after its start\n%s' % (LIMIT, err[-3000:]))
        self.assertEqual(status, 0, '%s: status %s\n%s' % (failing, status, err[-3000:]))
        fields = stdout.split()
        self.assertEqual(len(fields), 5, stdout + err[-3000:])
        outcome, made, failed, later, screen = fields
        armed_err = err.partition('LATER\n')[0]
        self.assertEqual(later, 'printed', err[-3000:])
        self.assertEqual(screen, 'same-screen', err[-3000:])
        before = rasterise(os.path.join(out, 'before.pdf'))
        self.assertEqual(differing(rasterise(os.path.join(out, 'after.pdf')), before), 0,
                         'the print after the armed one (%s) differs from the one before it' % outcome)
        armed_pdf = os.path.join(out, 'armed.pdf')
        if outcome == 'done':
            # Done under the failures: whole, nothing missing.
            self.assertEqual(differing(rasterise(armed_pdf), before), 0, 'a print done with parts missing')
        else:
            self.assertFalse(os.path.exists(armed_pdf), 'a refused print left a file')
            if outcome == 'refused' and int(failed) > 0:
                self.assertIn('out of memory', armed_err.lower(), armed_err[-3000:])
        return int(made)

    def run_settings(self, script, kind, mode, settings, check):
        for first in range(0, len(settings), 4):
            runs = [(failing,) + self.start(script, kind, mode, first + i, failing)
                    for i, failing in enumerate(settings[first:first + 4])]
            for failing, out, child in runs:
                with self.subTest(script=script, kind=kind, mode=mode, failing=failing):
                    check(out, failing, *self.finish(child))

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_a_print_after_an_armed_print_equals_the_one_before(self):
        # Memory short for blocks above a size, as on a loaded machine; and
        # blocks above 16 KiB failing at random, seeded. (Qt's own drawing
        # does not check its small blocks: random failures among those end
        # the process inside Qt, as README says.)
        settings = [{'QV_FAIL_ALLOC_ABOVE': str(k)} for k in (16384, 65536, 1 << 20)]
        settings += [{'QV_FAIL_ALLOC_P': '0.2', 'QV_FAIL_ALLOC_P_ABOVE': '16384', 'QV_FAIL_ALLOC_SEED': str(seed)}
                     for seed in (1, 2)]
        for kind in ('table', 'events', 'plot'):
            for mode in (0, 1):
                self.run_settings('armed print', kind, mode, settings, self.check_print)

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_input_under_random_failures_leaves_the_print_as_it_was(self):
        def check(out, failing, status, stdout, err):
            self.assertIsNotNone(status, 'still running %d s after its start\n%s' % (LIMIT, err[-3000:]))
            self.assertEqual(status, 0, '%s: status %s\n%s' % (failing, status, err[-3000:]))
            fields = stdout.split()
            self.assertEqual(len(fields), 4, stdout + err[-3000:])
            # The calls went on (or said they could not), and the next
            # print, unarmed, works.
            self.assertIn(fields[0], ('done', 'refused', 'MemoryError'))
            self.assertEqual(fields[3], 'printed', err[-3000:])
        settings = [{'QV_FAIL_ALLOC_ABOVE': '65536', 'INPUT_SEED': '1'}]
        settings += [{'QV_FAIL_ALLOC_P': '0.2', 'QV_FAIL_ALLOC_P_ABOVE': '16384', 'QV_FAIL_ALLOC_SEED': str(seed),
                      'INPUT_SEED': str(seed)} for seed in (1, 2, 3)]
        for kind in ('table', 'events', 'plot'):
            self.run_settings('armed input', kind, 0, settings, check)


if __name__ == '__main__':
    zqtest.main()

"""Armed prints of shown windows of every kind (a spreadsheet, a map of
events, plots and maps; vector PDF and image) while allocations fail, each between two unarmed
prints of the same window (a malloc stand-in preloaded into zqpy, armed by
the script around the middle print): the armed print is refused (old file
kept, "out of memory" said), raises MemoryError, or is done and equal to
the print before it; never done with anything missing. The print after it
is equal to the one before it, pixel for pixel at 50 dpi, and so is the
window on the screen: nothing a refused print touched (layers, modes,
glyphs, the painter of the render) stays changed, and the window resized
after it paints and prints. A print that nothing cut short is done, also
when a callback left ENOMEM in errno.

Then input with allocations failing at random (seeded): keys, clicks and
drags sent to the windows while the script shows rows; the process lives
on, nothing waits for ever, and the next print works."""

import os
import shutil
import signal
import subprocess
import unittest

import failing_alloc
import zqtest

HAVE_POPPLER = shutil.which('pdftoppm') is not None

# Every kind of window a script prints: a spreadsheet; a map of events
# with its relief layer, its taskbar and navigator and a selected event;
# plots on lin, log and time axes; maps (with their taskbars) on geog and
# edp projections.
KINDS = ('table', 'events', 'lin', 'log', 'time', 'geog', 'edp')

HEAD = failing_alloc.STAND_IN + failing_alloc.ARMED + \
    """\
import errno, os, sys
from quorvane import _zqplot as zq
from quorvane import _xv
import _zqgrab
out, kind, mode, db = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
# A table whose callback leaves ENOMEM in errno, as any call of the C
# library may without memory having run short.
STALE_ENOMEM = os.environ.get('STALE_ENOMEM') == '1'
errno_location = ctypes.CDLL(None).__errno_location
errno_location.restype = ctypes.POINTER(ctypes.c_int)

def check(result, what):
    if result is None:
        sys.stderr.write('%s failed\\n' % what)
        sys.exit(3)
    return result

ROWS = 40
LONG_CELL = int(os.environ.get('LONG_CELL', '0'))
POPUP_LINES = 160
RELIEF = os.path.join(os.environ['QUORVANE'], 'data', 'maps', 'test', 'relief.coarse.grid.zmd')

def table_callback(text):
    if STALE_ENOMEM:
        errno_location()[0] = errno.ENOMEM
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
        if (row, column) == (5, 1) and LONG_CELL > 0:
            # The chosen cell: a text of a length no other block of the
            # print has, so that its copies can be made to fail alone.
            return ('chosen cell ' + 'w' * LONG_CELL)[:LONG_CELL]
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
size = (400, 300)
if kind == 'table':
    table = check(zq._zqplot_spreadsheet(frame, table_callback, 'rows',
                                         'nrows %d\\nncols 3\\nfont_size 10\\ndefault_cell_width 110\\n'
                                         'default_cell_height 20\\n' % ROWS), 'spreadsheet')
    check(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 'addwidget')
    handle = table
elif kind == 'events':
    server = check(_xv._xv_server_create(db, 1, 0), 'event cache')
    world = check(zq._zqplot_viewport(frame), 'viewport')
    check(zq._zqplot_gridlayout_addwidget(layout, world, 0, 0, 1, 1), 'addwidget')
    check(zq._zqplot_configure(world, 'mleft', 20, 'mright', 20, 'mtop', 30, 'mbottom', 30), 'margins')
    mapevents = check(zq._zqplot_mapevents(world), 'mapevents')
    check(zq._zqplot_mapevents_setdefaults_nort(mapevents), 'setdefaults')
    world_map = check(zq._zqplot_mapevents_getmap(mapevents), 'getmap')
    check(zq._zqplot_configure(world_map, 'projection', 'geog'), 'projection')
    check(zq._zqplot_configure(world_map, 'maplayer_definitions',
                               'maplayer_definitions &Arr{\\n relief &Arr{\\n type grid\\n'
                               ' mapdata_source_file %s\\n zq_layer image\\n }\\n}\\n' % RELIEF), 'relief')
    check(zq._zqplot_configure(world_map, 'maplayers', 'maplayers &Tbl{\\n relief\\n}\\n'),
          'layers')
    check(zq._zqplot_configure(world, 'map', 'geog', 'latr', 0.0, 'lonr', 0.0, 'range', 360.0), 'view')
    size = (480, 300)
    handle = world
elif kind == 'popup':
    # A text pop-up far larger than its small plot: its pixmap (some 20 MB)
    # is the largest block the image print needs, larger than the window's
    # own image and the PDF writer's 10 MB buffer.
    plot = check(zq._zqplot_viewport(frame), 'viewport')
    check(zq._zqplot_gridlayout_addwidget(layout, plot, 0, 0, 1, 1), 'addwidget')
    check(zq._zqplot_configure(plot, 'fill', '#e0f0e0'), 'fill')
    popup = check(zq._zqplot_textpopup(plot), 'textpopup')
    text = '\\n'.join('line %03d of the pop-up ' % i + 'o' * 140 for i in range(POPUP_LINES))
    check(zq._zqplot_configure(popup, 'text', text, 'justification', 'nw'), 'popup text')
    size = (200, 150)
    handle = plot
elif kind in ('geog', 'edp'):
    plot = check(zq._zqplot_viewport(frame), 'viewport')
    check(zq._zqplot_gridlayout_addwidget(layout, plot, 0, 0, 1, 1), 'addwidget')
    world_map = check(zq._zqplot_map(plot), 'map')
    check(zq._zqplot_map_setdefaults(world_map), 'map_setdefaults')
    check(zq._zqplot_configure(world_map, 'projection', kind), 'projection')
    if kind == 'geog':
        check(zq._zqplot_configure(plot, 'latr', 0.0, 'lonr', 0.0, 'range', 360.0), 'view')
    handle = plot
else:
    plot = check(zq._zqplot_viewport(frame), 'viewport')
    check(zq._zqplot_gridlayout_addwidget(layout, plot, 0, 0, 1, 1), 'addwidget')
    axes_at = {'lin': ('xleft', 0, 'xright', 10, 'ybottom', 0, 'ytop', 10),
               'curve': ('xleft', 0, 'xright', 10, 'ybottom', -0.3, 'ytop', 0.3),
               'log': ('xmode', 'log', 'ymode', 'log', 'xleft', 1, 'xright', 1000, 'ybottom', 0.01, 'ytop', 100),
               'time': ('xmode', 'time', 'xleft', '2011-03-11 05:00:00', 'xright', '2011-03-11 07:00:00',
                        'ybottom', -1, 'ytop', 1)}[kind]
    check(zq._zqplot_configure(plot, *axes_at, 'fill', '#f0f0e0', 'mleft', 40, 'mbottom', 30), 'view')
    axes = check(zq._zqplot_axes(plot), 'axes')
    if kind == 'time':
        check(zq._zqplot_configure(axes, 'xformat', 'time', 'time_format', '%H:%M', 'date_format', '%Y-%m-%d'),
              'time axes')
    line = check(zq._zqplot_polyline(plot), 'polyline')
    check(zq._zqplot_configure(line, 'color_outline', 'blue', 'linewidth', 2), 'line')
    if kind == 'curve':
        check(zq._zqplot_configure(line, 'test', 'yes'), 'curve')
    check(zq._zqplot_text(plot, 'a label on the plot', '2d', '8d'), 'text')
    size = (320, 240)
    handle = plot
check(zq._zqplot_geometry(window, 0, 0, size[0], size[1], 0), 'geometry')
# A frame prints its viewports from their layers' pixmaps, as on the screen.
target = frame if os.environ.get('PRINT_FRAME') == '1' else window
check(zq._zqplot_show(window), 'show')
zq._zqplot_qtmainloop()
if kind == 'events':
    check(zq._zqplot_mapevents_seteventview(mapevents, server), 'seteventview')
    client = check(_xv._xv_client_create(server), 'client')
    check(zq._zqplot_configure(mapevents, 'show_evid', _xv._xv_server_last_modified_event_get_evid(client)),
          'show_evid')

def printed(name):
    return zq._zqplot_print(target, mode, os.path.join(out, name))
"""

# The middle print armed; then the window resized and printed again.
PRINT_ARMED = '''
check(printed('before.pdf') == 0 or None, 'first print')
screen_before = _zqgrab.grab(target)
if os.environ.get('OLD_FILE') == '1':
    # A file there before: a refused print keeps it as it was.
    import shutil
    shutil.copyfile(os.path.join(out, 'before.pdf'), os.path.join(out, 'armed.pdf'))
outcome, made, failed = armed(lambda: printed('armed.pdf'))
later = printed('after.pdf')
screen_after = _zqgrab.grab(target)
check(zq._zqplot_geometry(window, 0, 0, size[0] + 40, size[1] + 30, 0), 'resize')
_zqgrab.grab(target)
resized = printed('resized.pdf')
report(outcome, made, failed, 'printed' if later == 0 else 'not-printed',
       'same-screen' if screen_after == screen_before else 'other-screen',
       'printed' if resized == 0 else 'not-printed')
'''
ARMED_PRINT = HEAD + PRINT_ARMED

# The same after keys changed the view (zoomed in, panned), so that the
# page holds what the view draws then (the map's layers cut and scaled
# anew, the curve stretched).
VIEW_KEYS = '''
for key in (0x2b, 0x2b, 0x01000012, 0x01000013, 0x2b):
    _zqgrab.key(handle, key)
_zqgrab.grab(target)
'''

# Input to the window while allocations fail at random, then a print.
ARMED_INPUT = HEAD + '''
import random
check(printed('before.pdf') == 0 or None, 'first print')
rng = random.Random(int(os.environ['INPUT_SEED']))
w, h = 300, 200
# Qt's codes of the arrow keys, plus and minus.
KEYS = (0x01000012, 0x01000013, 0x01000014, 0x01000015, 0x2b, 0x2d)
steps = [(rng.choice(('click', 'key', 'drag')), rng.randrange(10, w), rng.randrange(10, h),
          rng.randrange(10, w), rng.randrange(10, h), rng.choice(KEYS)) for _ in range(40)]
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

# Two prints, nothing armed (a table's callback may leave ENOMEM in errno).
PLAIN_PRINTS = HEAD + '''
first = printed('before.pdf')
later = printed('after.pdf')
report('printed' if first == 0 else 'not-printed', 'printed' if later == 0 else 'not-printed')
'''

# The same, the old file's identity (inode, time, size) compared before and
# after the armed print: a print whose page is byte for byte the old one
# would otherwise hide that the file was written anew.
ARMED_PRINT_KEEPING = HEAD + PRINT_ARMED.replace(
    "outcome, made, failed = armed(lambda: printed('armed.pdf'))",
    "def identity(path):\n"
    "    s = os.stat(path)\n"
    "    return s.st_ino, s.st_mtime_ns, s.st_size\n"
    "old_identity = identity(os.path.join(out, 'armed.pdf'))\n"
    "outcome, made, failed = armed(lambda: printed('armed.pdf'))\n"
    "with open(os.path.join(out, 'identity'), 'w') as f:\n"
    "    f.write('kept' if identity(os.path.join(out, 'armed.pdf')) == old_identity else 'written')\n")

SCRIPTS = {'armed print': ARMED_PRINT, 'armed print keeping': ARMED_PRINT_KEEPING, 'armed print after keys': HEAD + VIEW_KEYS + PRINT_ARMED, 'armed input': ARMED_INPUT, 'plain prints': PLAIN_PRINTS}


# What the process says as it ends for a shortage thrown out of Qt's own
# frames (README: a shortage inside Qt).
DOCUMENTED_END = "out of memory inside Qt's drawing"

# Single failed blocks that found faults, by window kind and print mode
# (0 vector, 1 image): the second block above 1 MiB (Qt's stream of a
# map's page); each of the first three blocks of a map of events' relief
# read back (its 440 x 240 pixels); the Nth allocation of a plot's vector print about where Qt's image writer
# and its plugin loader's lock were found.
SINGLE_BLOCKS = [(kind, 0, {'QV_FAIL_ALLOC_FROM': str((1 << 20) + 1), 'QV_FAIL_ALLOC_NTH': '2'})
                 for kind in ('geog', 'edp', 'lin')]
SINGLE_BLOCKS += [('events', 0, {'QV_FAIL_ALLOC_FROM': '422400', 'QV_FAIL_ALLOC_TO': '422400',
                                 'QV_FAIL_ALLOC_NTH': str(n)}) for n in (1, 2, 3)]
SINGLE_BLOCKS += [('lin', 0, {'QV_FAIL_ALLOC': str(n)}) for n in (1546, 1200, 2000, 3000)]
# Blocks whose failure the code that asked takes quietly, named by the
# function that asks (the counts above move from machine to machine): the
# text shaping library's buffer, which Qt lays out as no text at all, and
# Qt's own line layout, which says nothing either; a table's colour reply
# converted by Qt, whose half-made variant once freed the script's text;
# a text pop-up's box measured as its pixmap is made.
SINGLE_BLOCKS += [(kind, mode, {'QV_FAIL_ALLOC_CALLER': caller, 'QV_FAIL_ALLOC_NTH': str(n)})
                  for kind, caller, n in (('lin', 'hb_buffer_create', 1), ('lin', 'hb_buffer_pre_allocate', 3),
                                          ('table', 'hb_buffer_create', 2),
                                          ('table', '_ZN11QTextEngine10LayoutData10reallocate', 1),
                                          ('table', '_ZN8QVariant7convertE', 1),
                                          # A pop-up's box measured for its
                                          # pixmap: the refusal once left the
                                          # old pixmap freed for the next
                                          # print to draw.
                                          ('popup', '_ZNK12QFontMetrics12boundingRectERK5QRect', 1))
                  for mode in (0, 1)]
# The page's own buffer growing while an image or a line is played onto
# it: the page refused from inside the playback, never the end of the
# process.
PAGE_BUFFER_BLOCKS = [('lin', 0, {'QV_FAIL_ALLOC_FROM': '1025', 'QV_FAIL_ALLOC_TO': '4096', 'QV_FAIL_ALLOC_NTH': '7'}),
                  ('events', 0, {'QV_FAIL_ALLOC_FROM': '65537', 'QV_FAIL_ALLOC_TO': '262144',
                                 'QV_FAIL_ALLOC_NTH': '2'})]

# Size classes stepped over with QV_PRINT_STEPS=1 (bytes, both ends
# included; None: no upper end), each Nth of 1 to 8.
SIZE_CLASSES = [(1, 16), (17, 32), (33, 64), (65, 128), (129, 256), (257, 1024), (1025, 4096), (4097, 16384),
                (16385, 65536), (65537, 262144), (262145, 1 << 20), ((1 << 20) + 1, 1 << 22), ((1 << 22) + 1, None)]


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


def colours(page):
    """The distinct colours of a page."""
    return len({page[2][i:i + 3] for i in range(0, len(page[2]), 3)})


class ArmedPrints(failing_alloc.ChildrenCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = failing_alloc.make_catalog(cls.dir, 12, 8, 3)

    def start(self, script, kind, mode, index, failing):
        out = os.path.join(self.dir, '%s.%s.%d.%d' % (script.replace(' ', '_'), kind, mode, index))
        os.makedirs(out, exist_ok=True)
        path = self.script_file(script, SCRIPTS[script])
        return out, self.start_child(path, [out, kind, mode, self.db], failing)

    def check_print(self, out, failing, status, stdout, err):
        """The armed print done and equal, or refused with the old file
        kept, and the print after it whole; or the documented end of a
        shortage thrown out of Qt's own frames. Which of them: 'done',
        'refused', 'MemoryError', 'not reached' (nothing failed), 'ended'
        (the documented end) or 'signal' (inside Qt)."""
        self.assertIsNotNone(status, 'still running %d s after its start\n%s' % (failing_alloc.LIMIT, err[-3000:]))
        if status == -signal.SIGABRT and DOCUMENTED_END in err:
            if failing.get('OLD_FILE') == '1':
                with open(os.path.join(out, 'armed.pdf'), 'rb') as kept, \
                        open(os.path.join(out, 'before.pdf'), 'rb') as old:
                    self.assertEqual(kept.read(), old.read(), 'the end of the process changed the old file')
            return 'ended'
        # Qt takes its small blocks unchecked (README): the Nth allocation
        # of all failing may end the process with a signal inside Qt. Never
        # a wait for ever, all the same.
        if 'QV_FAIL_ALLOC' in failing and status in (-signal.SIGSEGV, -signal.SIGBUS):
            return 'signal'
        self.assertEqual(status, 0, '%s: status %s\n%s' % (failing, status, err[-3000:]))
        fields = stdout.split()
        self.assertEqual(len(fields), 6, stdout + err[-3000:])
        outcome, made, failed, later, screen, resized = fields
        armed_err = err.partition('LATER\n')[0]
        self.assertEqual(later, 'printed', err[-3000:])
        self.assertEqual(screen, 'same-screen', err[-3000:])
        # The window resized after it paints and prints (no painter of the
        # armed print left behind).
        self.assertEqual(resized, 'printed', err[-3000:])
        before = rasterise(os.path.join(out, 'before.pdf'))
        self.assertEqual(differing(rasterise(os.path.join(out, 'after.pdf')), before), 0,
                         'the print after the armed one (%s) differs from the one before it' % outcome)
        armed_pdf = os.path.join(out, 'armed.pdf')
        if outcome == 'done':
            # Done under the failures: whole, nothing missing.
            self.assertEqual(differing(rasterise(armed_pdf), before), 0, 'a print done with parts missing')
        elif failing.get('OLD_FILE') == '1':
            with open(armed_pdf, 'rb') as kept, open(os.path.join(out, 'before.pdf'), 'rb') as old:
                self.assertEqual(kept.read(), old.read(), 'a refused print changed the old file')
        else:
            self.assertFalse(os.path.exists(armed_pdf), 'a refused print left a file')
        if outcome != 'done':
            if outcome == 'refused' and int(failed) > 0:
                self.assertIn('out of memory', armed_err.lower(), armed_err[-3000:])
        return outcome if int(failed) > 0 else 'not reached'

    def run_settings(self, script, kinds, modes, settings, check):
        cases = [(kind, mode, i) for kind in kinds for mode in modes for i in range(len(settings))]
        self.run_children(cases, lambda case: self.start(script, case[0], case[1], case[2], settings[case[2]]),
                          lambda case, out, *rest: check(out, settings[case[2]], *rest))

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_a_print_after_an_armed_print_equals_the_one_before(self):
        # Memory short for blocks above a size, as on a loaded machine; and
        # blocks above 16 KiB failing at random, seeded. (Qt's own drawing
        # does not check its small blocks: random failures among those end
        # the process inside Qt, as README says.)
        settings = [{'QV_FAIL_ALLOC_ABOVE': str(k)} for k in (16384, 65536, 1 << 20)]
        settings += [{'QV_FAIL_ALLOC_P': '0.2', 'QV_FAIL_ALLOC_P_ABOVE': '16384', 'QV_FAIL_ALLOC_SEED': str(seed)}
                     for seed in (1, 2)]
        self.run_settings('armed print', KINDS, (0, 1), settings, self.check_print)

    def run_single_blocks(self, cases, signal_inside_qt=False):
        """The outcome of each case's armed print, by window kind. With
        signal_inside_qt, a segmentation fault counts as 'signal': Qt takes
        its small blocks unchecked (README), and stepping over every size
        class reaches them."""
        outcomes = []

        def check(case, out, status, stdout, err):
            if signal_inside_qt and status == -signal.SIGSEGV:
                outcomes.append((case[0], 'signal'))
                return
            try:
                outcomes.append((case[0], self.check_print(out, dict(case[2], OLD_FILE='1'), status, stdout, err)))
            except AssertionError:
                outcomes.append((case[0], 'FAILED'))
                raise

        self.run_children(cases, lambda case: self.start('armed print', case[0], case[1], 100 + cases.index(case),
                                                         dict(case[2], OLD_FILE='1')), check)
        return outcomes

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_a_single_failed_block_ends_a_print_whole_refused_or_in_the_documented_end(self):
        # Done only equal to the print before (never a blank or grey page,
        # a table missing a cell); refused with the old file kept as it was;
        # or the documented end, never a print waiting for ever on a lock
        # Qt held when the shortage was thrown out of it. The print after
        # a done or refused one is whole.
        outcomes = self.run_single_blocks(SINGLE_BLOCKS + PAGE_BUFFER_BLOCKS)
        self.assertEqual([outcome for _, outcome in outcomes[len(SINGLE_BLOCKS):]],
                         ['refused'] * len(PAGE_BUFFER_BLOCKS))
        # A map's recording, the second block above 1 MiB, is the one its
        # last bytes grow into as the recording ends: refused, where it
        # ended the process (Qt holds no lock there).
        self.assertEqual(outcomes[:2], [('geog', 'refused'), ('edp', 'refused')])
        # Each block named by its asker was asked for and refused.
        self.assertEqual([outcome for case, (_, outcome) in zip(SINGLE_BLOCKS, outcomes)
                          if 'QV_FAIL_ALLOC_CALLER' in case[2]],
                         ['refused'] * sum('QV_FAIL_ALLOC_CALLER' in case[2] for case in SINGLE_BLOCKS))

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_the_last_allocations_of_a_print_refuse_it_only_with_the_old_file_kept(self):
        # The print's last allocations come after its page was written
        # (the reply on its way back to the script): each of them failing
        # in turn, the print is done, or refused (None, MemoryError) with
        # the old file untouched, never said refused over a file written
        # anew. How many allocations the armed print makes is counted first
        # in a run where none fails.
        kinds = [('lin', 0), ('table', 1)]
        made = {}

        def count(case):
            return self.start('armed print keeping', case[0], case[1], 300 + kinds.index(case),
                              {'QV_FAIL_ALLOC': str(1 << 40), 'OLD_FILE': '1'})[1]

        def counted(case, status, stdout, err):
            self.assertEqual(status, 0, err[-3000:])
            made[case] = int(stdout.split()[1])

        self.run_children(kinds, count, counted)
        cases = [(kind, mode, made[kind, mode] - back) for kind, mode in kinds for back in range(3)]

        def start(case):
            return self.start('armed print keeping', case[0], case[1], 400 + cases.index(case),
                              {'QV_FAIL_ALLOC': str(case[2]), 'OLD_FILE': '1'})

        def check(case, out, status, stdout, err):
            outcome = self.check_print(out, {'QV_FAIL_ALLOC': str(case[2]), 'OLD_FILE': '1'}, status, stdout, err)
            if outcome in ('refused', 'MemoryError'):
                with open(os.path.join(out, 'identity')) as f:
                    self.assertEqual(f.read(), 'kept', '%s over a file written anew' % outcome)

        self.run_children(cases, start, check)

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_a_shortage_in_the_text_of_a_vector_playback_ends_only_where_qt_may_hold_a_lock(self):
        # The page's engine takes a text's font for embedding, or draws a
        # font it cannot embed as outlines holding a lock on the font's
        # face: a shortage there ends the process as documented (old file
        # kept), never a refusal that leaves the next print waiting on the
        # lock. A font set on the page's painter is only resolved and kept:
        # its shortage refuses the print, and the next print is whole.
        # (Within the playback, the first font set is the picture's own,
        # from Qt's frames; the second is the one passed on to the page.)
        # Then a print in a fresh process is whole.
        text = {'QV_FAIL_ALLOC_CALLER': '_ZN17QPdfEnginePrivate12drawTextItem', 'QV_FAIL_ALLOC_NTH': '1'}
        font = {'QV_FAIL_ALLOC_CALLER': '_ZN8QPainter7setFont', 'QV_FAIL_ALLOC_WITHIN': '_ZN8QPicture4exec',
                'QV_FAIL_ALLOC_NTH': '2'}
        cases = [('lin', text, 'ended'), ('table', text, 'ended'), ('lin', font, 'refused'), ('lin', None, None)]

        def start(case):
            index = 200 + cases.index(case)
            if case[1] is None:
                return self.start('plain prints', case[0], 0, index, {})
            return self.start('armed print', case[0], 0, index, dict(case[1], OLD_FILE='1'))

        outs = {}

        def check(case, out, status, stdout, err):
            outs[case[0], case[2]] = out
            if case[1] is None:
                self.assertEqual((status, stdout.split()), (0, ['printed', 'printed']), err[-3000:])
                return
            self.assertEqual(self.check_print(out, dict(case[1], OLD_FILE='1'), status, stdout, err), case[2])

        self.run_children(cases, start, check)
        # The fresh process prints the page an armed one printed before.
        self.assertEqual(differing(rasterise(os.path.join(outs['lin', None], 'before.pdf')),
                                   rasterise(os.path.join(outs['lin', 'ended'], 'before.pdf'))), 0)

    @unittest.skipUnless(os.environ.get('QV_PRINT_STEPS') == '1' and HAVE_POPPLER,
                         'the long stepping runs with QV_PRINT_STEPS=1 (and pdftoppm)')
    def test_every_kind_stepped_over_single_failed_blocks_of_each_size_class(self):
        cases = [(kind, mode, dict({'QV_FAIL_ALLOC_FROM': str(lo), 'QV_FAIL_ALLOC_NTH': str(n)},
                                   **({'QV_FAIL_ALLOC_TO': str(hi)} if hi is not None else {})))
                 for kind in KINDS for mode in (0, 1) for lo, hi in SIZE_CLASSES for n in range(1, 9)]
        outcomes = self.run_single_blocks(cases, signal_inside_qt=True)
        # Counts per outcome per kind, for the record of a run.
        names = ('done', 'refused', 'MemoryError', 'ended', 'signal', 'not reached', 'FAILED')
        print('\nstepped %d prints (kind: %s)' % (len(outcomes), ', '.join(names)))
        for kind in KINDS:
            print('%-7s %s' % (kind, ' '.join('%4d' % outcomes.count((kind, name)) for name in names)))

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_a_vector_print_whose_playback_lacks_a_large_block_is_refused_or_whole(self):
        # Blocks a few hundred KiB large fail where the recording of the
        # page needed none of them but Qt's playback of it onto the page
        # does (a relief's pixels, a long curve's points): the print is
        # refused or whole, never the end of the process. After keys
        # changed the view, on a map of events and a plot of a long curve.
        settings = [{'QV_FAIL_ALLOC_ABOVE': str(k)} for k in (1 << 18, 1 << 20)]
        self.run_settings('armed print after keys', ('events', 'curve'), (0,), settings, self.check_print)

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_a_print_whose_text_popup_finds_no_memory_is_refused_or_whole(self):
        # Blocks above the window's own image fail: the pop-up's pixmap
        # (Qt gives a null one and throws nothing) is the only drawing the
        # image misses. The image print is refused, never done without the
        # pop-up (a vector print draws the pop-up's box itself: refused or
        # whole). Then an equal print, and the pop-up back on the screen.
        settings = [{'QV_FAIL_ALLOC_ABOVE': str(k << 20)} for k in (12, 14)]
        outcomes = {}

        def check(out, failing, status, stdout, err):
            self.check_print(out, failing, status, stdout, err)
            outcomes[(out.rsplit('.', 2)[-2], failing['QV_FAIL_ALLOC_ABOVE'])] = stdout.split()[0]

        self.run_settings('armed print', ('popup',), (0, 1), settings, check)
        self.assertEqual(len(outcomes), 4)
        for (mode, above), outcome in sorted(outcomes.items()):
            if mode == '1':
                with self.subTest(mode=mode, above=above):
                    self.assertEqual(outcome, 'refused')

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_a_vector_print_whose_playback_lacks_a_pixmaps_block_is_refused_before_it(self):
        # A frame prints its map of events from the relief layer's pixmap
        # (480 x 300, some 576 KB), the largest block Qt's playback of the
        # page takes; the recording needs none above these sizes. The print
        # is refused before the playback begins: the only allocation refused
        # is the print's own try of that block, none inside Qt's playback,
        # which cannot be cut short safely.
        settings = [{'QV_FAIL_ALLOC_ABOVE': str(k), 'PRINT_FRAME': '1'} for k in (393216, 458752)]

        def check(out, failing, status, stdout, err):
            self.check_print(out, failing, status, stdout, err)
            outcome, made, failed = stdout.split()[:3]
            self.assertEqual((outcome, failed), ('refused', '1'), err[-3000:])

        self.run_settings('armed print', ('events',), (0,), settings, check)

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_the_print_of_a_map_of_events_holds_its_relief_and_selected_event(self):
        # What the armed prints compare with: the relief's colours and the
        # selected event's pop-up (pale yellow, #ffffe0) are on the page.
        out, child = self.start('plain prints', 'events', 1, 0, {})
        status, stdout, err = self.finish_child(child)
        self.assertEqual((status, stdout.split()), (0, ['printed', 'printed']), err[-3000:])
        page = rasterise(os.path.join(out, 'before.pdf'))
        self.assertGreater(colours(page), 40, 'no relief on the page')
        popup = sum(1 for i in range(0, len(page[2]), 3) if page[2][i:i + 3] == b'\xff\xff\xe0')
        self.assertGreater(popup, 5000, 'no pop-up of the selected event on the page')

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_a_print_whose_cells_copy_finds_no_memory_is_refused_or_whole(self):
        # The chosen cell's answer is copied twice on its way to the table
        # (out of the script's text, then the copy handed to the table),
        # each a block of the text's length and its ending null: each of
        # them failing in turn. The print is refused saying so, the old file
        # kept, or done with the cell on it (equal to the print before),
        # never done with the cell empty.
        length = 3001
        settings = [{'LONG_CELL': str(length), 'QV_FAIL_ALLOC_FROM': str(length + 1),
                     'QV_FAIL_ALLOC_TO': str(length + 1), 'QV_FAIL_ALLOC_NTH': str(n), 'OLD_FILE': '1'}
                    for n in (1, 2, 3, 4)]
        outcomes = []

        def check(out, failing, status, stdout, err):
            outcomes.append((failing['QV_FAIL_ALLOC_NTH'], self.check_print(out, failing, status, stdout, err)))

        self.run_settings('armed print', ('table',), (0, 1), settings, check)
        # Both copies of the first answer were reached and refused.
        self.assertEqual(sorted(outcome for nth, outcome in outcomes if nth in ('1', '2')), ['refused'] * 4)

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_enomem_left_in_errno_by_a_callback_refuses_no_print(self):
        # The table's callback runs on the Qt thread inside the print and
        # leaves ENOMEM behind it, with every allocation made.
        for mode in (0, 1):
            out, child = self.start('plain prints', 'table', mode, 1, {'STALE_ENOMEM': '1'})
            status, stdout, err = self.finish_child(child)
            with self.subTest(mode=mode):
                self.assertEqual((status, stdout.split()), (0, ['printed', 'printed']), err[-3000:])
                self.assertEqual(differing(rasterise(os.path.join(out, 'after.pdf')),
                                           rasterise(os.path.join(out, 'before.pdf'))), 0)

    @unittest.skipUnless(HAVE_POPPLER, 'pdftoppm (poppler-utils) is not installed: the pages cannot be compared')
    def test_input_under_random_failures_leaves_the_print_as_it_was(self):
        def check(out, failing, status, stdout, err):
            self.assertIsNotNone(status, 'still running %d s after its start\n%s' %
                                 (failing_alloc.LIMIT, err[-3000:]))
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
        self.run_settings('armed input', ('table', 'events', 'lin'), (0,), settings, check)


if __name__ == '__main__':
    zqtest.main()

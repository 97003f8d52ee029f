"""Printing, a map's draw and a refused polypoint configure from a script
while allocations fail (a malloc stand-in preloaded into zqpy, armed by the
script around the call under test): one allocation after another, every
allocation above a size, or each with a seeded probability. Each run ends
in a success, a refusal that says why or a MemoryError, never in the end
of the process; and the next calls of the same process work: the next
print writes its file, the map draws as a fresh one does, the polypoint
refuses a bad colour with its own reason."""

import os
import random
import unittest

import failing_alloc
import zqtest

HEAD = failing_alloc.STAND_IN + failing_alloc.ARMED + '''\
import os, sys, zlib
from quorvane import _zqplot as zq
import _zqgrab
out = sys.argv[1]
# Qt's events run from here on (grabs need them); the windows are never
# shown, so nothing paints them but the calls below.
zq._zqplot_qtmainloop()

def window():
    frame = zq._zqplot_frame('none', 0)
    viewport = zq._zqplot_viewport(frame)
    zq._zqplot_geometry(frame, 320, 240, 0)
    return frame, viewport
'''

PLOT = '''
frame, viewport = window()
zq._zqplot_configure(viewport, 'xmin', 0, 'xmax', 10, 'ymin', 0, 'ymax', 10, 'fill', '#f0f0e0',
                     'mleft', 40, 'mbottom', 30)
zq._zqplot_axes(viewport)
line = zq._zqplot_polyline(viewport)
zq._zqplot_configure(line, 'color_outline', 'blue', 'linewidth', 2)
zq._zqplot_text(viewport, 'a label on the plot', '2d', '8d')
zq._zqplot_update(viewport)
'''

SCRIPTS = {
    'vector print': HEAD + PLOT + '''
outcome, made, failed = armed(lambda: zq._zqplot_print(frame, 0, os.path.join(out, 'armed.pdf')))
later = os.path.join(out, 'later.pdf')
ok = zq._zqplot_print(frame, 0, later) == 0 and os.path.getsize(later) > 0
report(outcome, made, failed, 'printed' if ok else 'not-printed')
''',
    # The same print once the plot has been painted, as a shown window is
    # before anyone prints it: the font engine's tables are loaded by then.
    'vector print after a paint': HEAD + PLOT + '''
_zqgrab.grab(viewport)
outcome, made, failed = armed(lambda: zq._zqplot_print(frame, 0, os.path.join(out, 'armed.pdf')))
later = os.path.join(out, 'later.pdf')
ok = zq._zqplot_print(frame, 0, later) == 0 and os.path.getsize(later) > 0
report(outcome, made, failed, 'printed' if ok else 'not-printed')
''',
    'image print': HEAD + PLOT + '''
outcome, made, failed = armed(lambda: zq._zqplot_print(frame, 1, os.path.join(out, 'armed.pdf')))
later = os.path.join(out, 'later.pdf')
ok = zq._zqplot_print(frame, 1, later) == 0 and os.path.getsize(later) > 0
report(outcome, made, failed, 'printed' if ok else 'not-printed')
''',
    'map draw': HEAD + '''
source = os.path.join(os.environ['QUORVANE'], 'data', 'maps', 'test', 'relief.coarse.grid.zmd')
def map_window():
    frame, viewport = window()
    zq._zqplot_configure(viewport, 'map', 'geog', 'latr', 0.0, 'lonr', 0.0, 'range', 360.0, 'logo', 'no')
    world = zq._zqplot_map(viewport)
    zq._zqplot_configure(world, 'maplayer_definitions',
                         'maplayer_definitions &Arr{\\n relief &Arr{\\n type grid\\n mapdata_source_file %s\\n'
                         ' zq_layer image\\n }\\n}\\n' % source)
    zq._zqplot_configure(world, 'maplayers', 'maplayers &Tbl{\\n relief\\n}\\n')
    return frame, viewport
frame, viewport = map_window()
# The map's first paint, the one that makes its layer's renderer.
outcome, made, failed = armed(lambda: zq._zqplot_print(frame, 1, os.path.join(out, 'armed.pdf')))
after = _zqgrab.grab(viewport)
fresh = _zqgrab.grab(map_window()[1])
report(outcome, made, failed, 'same' if after == fresh else 'differs')
''',
    'polypoint configure': HEAD + '''
frame, viewport = window()
points = zq._zqplot_polypoint(viewport)
zq._zqplot_configure(points, 'color_fill', 'red')
outcome, made, failed = armed(lambda: zq._zqplot_configure(points, 'color_outline', 'green', 'font', 'Sans 12',
                                                          'color_fill', 'no-such-colour'))
sys.stderr.write('LATER\\n')
bad = zq._zqplot_configure(points, 'color_fill', 'no-such-colour')
good = zq._zqplot_configure(points, 'color_fill', 'blue')
report(outcome, made, failed, 'answers' if bad is None and good == 0 else 'broken')
''',
    # Values, a key and a handle far larger than the memory left for a
    # copy of them (a 100 MB fill colour): MemoryError, not a value of the
    # wrong kind.
    'long text configure': HEAD + '''
frame, viewport = window()
big = 'x' * 100000000
outcomes = []
for args in ((viewport, 'fill', big), (viewport, big, 'red'), (big, 'fill', 'red')):
    outcome, made, failed = armed(lambda: zq._zqplot_configure(*args))
    outcomes.append('%s:%d' % (outcome, failed))
sys.stderr.write('LATER\\n')
good = zq._zqplot_configure(viewport, 'fill', 'blue')
report(*outcomes, 'answers' if good == 0 else 'broken')
''',
}

# What each scenario's next calls must give.
LATER = {'vector print': 'printed', 'vector print after a paint': 'printed', 'image print': 'printed', 'map draw': 'same', 'polypoint configure': 'answers'}


class AllocationFailuresWhileDrawing(failing_alloc.ChildrenCase):

    def start(self, name, index, failing):
        out = os.path.join(self.dir, '%s.%d' % (name.replace(' ', '_'), index))
        os.makedirs(out, exist_ok=True)
        return self.start_child(self.script_file(name, SCRIPTS[name]), [out], failing)

    def check(self, name, failing, status, out, err):
        self.assertIsNotNone(status, 'still running %d s after its start\n%s' % (failing_alloc.LIMIT, err[-3000:]))
        self.assertEqual(status, 0, '%s: status %s\n%s' % (failing, status, err[-3000:]))
        fields = out.split()
        self.assertEqual(len(fields), 4, out + err[-3000:])
        outcome, made, failed, later = fields
        self.assertEqual(later, LATER[name], err[-3000:])
        armed_err, _, later_err = err.partition('LATER\n')
        if outcome == 'refused' and int(failed) > 0 and name != 'polypoint configure':
            # A refusal under a failed allocation says so.
            self.assertTrue(failing_alloc.said_out_of_memory(armed_err), armed_err[-3000:])
        if name == 'polypoint configure':
            self.assertNotEqual(outcome, 'done', armed_err)
            # The refusal's own reason, or the memory that was not there.
            said = armed_err.lower()
            self.assertTrue('no-such-colour' in said or 'out of memory' in said or 'cannot allocate' in said
                            or outcome == 'MemoryError', armed_err[-3000:])
            self.assertIn("no-such-colour", later_err)
        return int(made)

    def run_points(self, name, settings):
        self.run_children(list(range(len(settings))), lambda i: self.start(name, i, settings[i]),
                          lambda i, *rest: self.check(name, settings[i], *rest))

    def test_a_text_too_long_for_the_memory_left_raises_memory_error(self):
        status, out, err = self.finish_child(self.start('long text configure', 0,
                                                        {'QV_FAIL_ALLOC_ABOVE': str(50 * 1000 * 1000)}))
        self.assertEqual(status, 0, err[-3000:])
        # Each of the value, the key and the handle; then the same viewport
        # takes a plain value.
        self.assertEqual(out.split(), ['MemoryError:1'] * 3 + ['answers'], err[-3000:])
        armed_err = err.partition('LATER\n')[0]
        self.assertNotIn('no text, int or float', armed_err)
        self.assertNotIn('must be string', armed_err)

    def test_a_grab_whose_call_on_the_qt_thread_is_short_raises_memory_error(self):
        # The handle's copy on the Qt thread finds no memory: the grab must
        # end, not wait for ever for a call that Qt's loop dropped.
        text = HEAD + '''\
frame, viewport = window()
big = 'x' * (30 * 1000 * 1000)
outcome, _, failed = armed(lambda: _zqgrab.grab(big))
report(outcome, failed > 0, _zqgrab.grab(viewport) is not None)
'''
        status, out, err = self.finish_child(self.start_child(self.script_file('short grab', text), [self.dir],
                                                              {'QV_FAIL_ALLOC_ABOVE': str(50 * 1000 * 1000)}))
        self.assertIsNotNone(status, 'still running %d s after its start' % failing_alloc.LIMIT)
        self.assertEqual((status, out.split()), (0, ['MemoryError', 'True', 'True']), err[-3000:])

    def test_each_run_ends_in_a_refusal_or_memory_error_and_the_next_calls_work(self):
        rng = random.Random(89)
        for name in SCRIPTS:
            if name == 'long text configure':
                continue
            status, out, err = self.finish_child(self.start(name, 999, {'QV_FAIL_ALLOC': str(1 << 60)}))
            made = self.check(name, 'none', status, out, err)
            self.assertGreater(made, 0)
            # Memory short for large blocks, as on a loaded machine. A text's
            # first shaping loads the font engine's tables in the libraries
            # under Qt, one of which copies into a block it never checked:
            # a print that shapes the first text while every block above 8
            # or 16 KiB fails ends there, below anything the toolkit can
            # catch. Those sizes are stepped over a plot painted before
            # (the tables loaded), the others over a cold one as well.
            sizes = (8192, 16384) if name == 'vector print after a paint' else (4096, 65536, 1 << 20)
            settings = [{'QV_FAIL_ALLOC_ABOVE': str(k)} for k in sizes]
            if name == 'polypoint configure':
                # One allocation after another: the first one by one, then
                # a seeded sample of the rest; and each with a probability.
                # (A print or a paint goes through the font and image code
                # of the libraries under Qt, which do not all survive any
                # one small allocation failing; large ones they refuse.)
                points = list(range(1, min(made, 8) + 1))
                points += sorted(rng.sample(range(9, made + 1), min(16, max(0, made - 8))))
                settings += [{'QV_FAIL_ALLOC': str(n)} for n in points]
                settings += [{'QV_FAIL_ALLOC_P': '0.05', 'QV_FAIL_ALLOC_SEED': str(seed)} for seed in (1, 2, 3)]
            self.run_points(name, settings)

if __name__ == '__main__':
    zqtest.main()

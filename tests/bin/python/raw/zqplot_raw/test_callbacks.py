"""Python callbacks inside zqpy, against the real graphics server: input
and widget events are made on the Qt thread (_zqgrab), the registered
procedure gets the callback text, and what it answers comes back where
the server uses it (a spreadsheet's cells, checked in a grab)."""

import ctypes
import gc
import os
import re
import tempfile
import sys
import threading
import time
import tracemalloc
import unittest

try:
    import numpy
except ImportError:
    numpy = None

import _zqgrab
import zqtest
from zqtest import Stderr, call

zq = zqtest.module()

KEY_A = 0x41
SHIFT, CONTROL = 0x02000000, 0x04000000


class Recorder:
    """A callable that keeps every callback text it is given."""

    def __init__(self, answer=None):
        self.texts = []
        self.answer = answer

    def __call__(self, text):
        self.texts.append(text)
        return self.answer


def zqevent(kind, button='none', modifiers='none', pt=(0, 0), gpt=(0, 0), delta=0):
    return ('zqevent &Arr{\ntype %s\nbutton %s\nmodifiers %s\npt &Tbl{\n%.3f\n%.3f\n}\ngpt &Tbl{\n%.3f\n%.3f\n}\n'
            'delta %.3f\n}\n' % (kind, button, modifiers, pt[0], pt[1], gpt[0], gpt[1], delta))


def shown_frame(width=300, height=200):
    frame = zq._zqplot_frame('none', 0)
    assert zq._zqplot_geometry(frame, width, height, 0) == 0
    return frame


def show(frame):
    assert zq._zqplot_show(frame) == 0


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0


class Registration(Base):
    def test_items_without_callbacks_unknown_handles_and_bad_arguments(self):
        frame = shown_frame()
        viewport = zq._zqplot_viewport(frame)
        axes = zq._zqplot_axes(viewport)
        cases = [
            ((axes, Recorder(), 'x'), 'python_zqplot_register_callback: No defined callback for %s\n' % axes),
            ((frame, Recorder(), 'x'), 'python_zqplot_register_callback: No defined callback for %s\n' % frame),
            (('button:987654', Recorder(), 'x'),
             "python_zqplot_register_callback: ZQ_GraphicsServer_get_item(button:987654) error: "
             "'ZQ_GraphicsServer_get_item: Handle 'button:987654' not found.\n'\n"),
            ((viewport, Recorder()),
             'Usage: _zqplot_register_callback(item_handle, callback, instance[, callback2, instance2i'
             '[, callback3, instance3]])\n_zqplot_register_callback: takes 3 to 7 arguments, 2 given\n'),
            ((viewport, Recorder(), 5),
             'Usage: _zqplot_register_callback(item_handle, callback, instance[, callback2, instance2i'
             '[, callback3, instance3]])\n_zqplot_register_callback: argument 3 (instance) must be a str, not int 5\n'),
        ]
        for args, message in cases:
            with self.subTest(args=args[:1]):
                self.assertEqual(call(zq._zqplot_register_callback, *args), (None, message))

    def test_an_empty_instance_never_reaches_python(self):
        frame = shown_frame()
        button = zq._zqplot_button(frame)
        show(frame)
        procedure = Recorder()
        # Refused at the call: it would only fail at every click.
        self.assertEqual(call(zq._zqplot_register_callback, button, procedure, ''),
                         (None, "python_zqplot_register_callback: callback %r cannot be called: its instance '' "
                                "is empty or holds a blank; nothing registered.\n" % procedure))
        with Stderr() as err:
            _zqgrab.activate(button)
        self.assertEqual(procedure.texts, [])
        self.assertEqual(err.text, '')

    def test_a_second_registration_on_a_button_replaces_the_first(self):
        frame = shown_frame()
        button = zq._zqplot_button(frame)
        show(frame)
        first, second = Recorder(), Recorder()
        zq._zqplot_register_callback(button, first, 'one')
        zq._zqplot_register_callback(button, second, 'two')
        _zqgrab.activate(button)
        self.assertEqual((len(first.texts), len(second.texts)), (0, 1))



class Handler:
    """An object whose method a registration names."""

    def __init__(self):
        self.texts = []

    def pick(self, text):
        self.texts.append(text)


class Reregistration(Base):
    def test_registering_the_same_callable_again_adds_no_reference(self):
        # A script that registers its procedure each time it rebuilds a view
        # must not pile up references that are never given back: the first
        # registration keeps the object alive for good, later ones add
        # nothing, whatever the kind of callback.
        frame = shown_frame()
        layout = zq._zqplot_gridlayout(frame)
        viewport = zq._zqplot_viewport(frame)
        points = zq._zqplot_polypoint(viewport)
        mapevents = zq._zqplot_mapevents(viewport)
        button = zq._zqplot_button(frame)
        lineedit = zq._zqplot_lineedit(frame)
        for row, widget in enumerate((viewport, button, lineedit)):
            zq._zqplot_gridlayout_addwidget(layout, widget, row, 0, 1, 1)
        dialog = zq._zqplot_filedialog(frame, 'Pick', '/', '*')
        window = zq._zqplot_mainwindow('none')
        menubar = zq._zqplot_menubar(window)
        action = zq._zqplot_menu_additem(zq._zqplot_menubar_addmenu(menubar, 'File'), menubar, 'Open')
        show(frame)

        def on(item):
            return lambda callback, instance: zq._zqplot_register_callback(item, callback, instance)

        cases = [
            ('viewport', on(viewport)),
            ('polypoint glyphs', on(points)),
            ('mapevents glyphs, events and event views',
             lambda callback, instance: zq._zqplot_register_callback(mapevents, callback, instance, callback,
                                                                     instance, callback, instance)),
            ('button', on(button)),
            ('line edit', on(lineedit)),
            ('menu action', on(action)),
            ('file dialog', on(dialog)),
            ('table requests of new tables',
             lambda callback, instance: zq._zqplot_spreadsheet(frame, callback, instance, 'nrows 1\nncols 1\n')),
        ]
        # Each form: the object whose references are counted, and the
        # callback and instance text of one registration. A bound method,
        # of a Python function or of a built-in, is made anew at each
        # access; equal ones (the same object, the same function) count as
        # one, and the first keeps its object alive.
        forms = [
            ('callable', Recorder, lambda target: (target, 'r')),
            ('object and method', Handler, lambda target: (target, 'pick')),
            ('bound method', Handler, lambda target: (target.pick, 'b')),
            ('bound built-in method', list, lambda target: (target.append, 'a')),
        ]
        for what, register in cases:
            for form, make, callback in forms:
                with self.subTest(what=what, form=form):
                    target = make()
                    before = sys.getrefcount(target)
                    self.assertIsNotNone(register(*callback(target)))
                    self.assertEqual(sys.getrefcount(target), before + 1, 'the first registration keeps it')
                    for _ in range(50):
                        self.assertIsNotNone(register(*callback(target)))
                    self.assertEqual(sys.getrefcount(target), before + 1)

    def test_a_button_registered_again_is_called_once_per_click(self):
        frame = shown_frame()
        button = zq._zqplot_button(frame)
        zq._zqplot_button_text(button, 'Go')
        show(frame)
        procedure, handler = Recorder(), Handler()
        for _ in range(20):
            zq._zqplot_register_callback(button, procedure, 'again')
        _zqgrab.activate(button)
        self.assertEqual(procedure.texts, ['client_string again\nhandle %s\ntext Go\n' % button])
        for _ in range(20):
            zq._zqplot_register_callback(button, handler, 'pick')
        _zqgrab.activate(button)
        self.assertEqual(len(procedure.texts), 1)
        self.assertEqual(handler.texts, ['client_string pick\nhandle %s\ntext Go\n' % button])
        # A bound method whose object the script then drops goes on being
        # called: the registration keeps the object, whatever the number of
        # equal methods registered.
        owner = Handler()
        texts = owner.texts
        for _ in range(20):
            zq._zqplot_register_callback(button, owner.pick, 'bound')
        del owner
        gc.collect()
        _zqgrab.activate(button)
        self.assertEqual(texts, ['client_string bound\nhandle %s\ntext Go\n' % button])
        self.assertEqual(len(handler.texts), 1)


class Viewport(Base):
    def setUp(self):
        frame = shown_frame()
        self.viewport = zq._zqplot_viewport(frame)
        # Without the built-in interaction the view stays in its initial
        # state whatever the mouse does.
        zq._zqplot_configure(self.viewport, 'default_event_interaction', 0)
        show(frame)
        self.procedure = Recorder()
        self.assertEqual(zq._zqplot_register_callback(self.viewport, self.procedure, 'picker'), 0)

    def test_a_left_press_gives_the_documented_text(self):
        _zqgrab.mouse(self.viewport, 1, 120, 45, 820, 345, 1, 1, 0)
        self.assertEqual(self.procedure.texts, [
            'qevstate initial\nclient_string picker\nzqevent &Arr{\ntype mousepress\nbutton left\n'
            'modifiers none\npt &Tbl{\n120.000\n45.000\n}\ngpt &Tbl{\n820.000\n345.000\n}\ndelta 0.000\n}\n'])

    def test_keys_several_buttons_and_several_modifiers(self):
        _zqgrab.key(self.viewport, KEY_A, 'a')
        _zqgrab.mouse(self.viewport, 2, 10, 20, 30, 40, 0, 1 | 2, 0)
        _zqgrab.mouse(self.viewport, 1, 11, 21, 31, 41, 1, 1, SHIFT | CONTROL)
        _zqgrab.mouse(self.viewport, 3, 12, 22, 32, 42, 2, 0, SHIFT)
        head = 'qevstate initial\nclient_string picker\n'
        self.assertEqual(self.procedure.texts, [
            head + zqevent('keypress'),
            head + zqevent('mousemove', 'unknown', 'none', (10, 20), (30, 40)),
            head + zqevent('mousepress', 'left', 'unknown', (11, 21), (31, 41)),
            head + zqevent('mouserelease', 'none', 'shift', (12, 22), (32, 42)),
        ])

    def test_a_procedure_that_raises_is_reported_and_called_again(self):
        calls = []

        def broken(text):
            calls.append(text)
            return 1 / 0

        zq._zqplot_register_callback(self.viewport, broken, 'oops')
        for i in range(3):
            with Stderr() as err:
                _zqgrab.mouse(self.viewport, 1, 5, 5, 5, 5)
            self.assertIn('Traceback (most recent call last)', err.text)
            self.assertIn('ZeroDivisionError', err.text)
            self.assertTrue(err.text.endswith(
                'python_zqplot_run_python: PyObject_Call(0x%x) error.\n'
                'python_zqplot_viewport_callback: python_zqplot_run_python(0x%x oops) error.\n'
                % (id(broken), id(broken))), err.text)
        self.assertEqual(len(calls), 3)
        # Both registrations run, in registration order.
        self.assertEqual(len(self.procedure.texts), 3)

    def test_calls_keep_no_references_or_memory(self):
        count = [0]

        def counted(text):
            count[0] += 1
            return ('a', text, 1)

        # A viewport of its own: the recorder of the others keeps texts.
        frame = shown_frame()
        viewport = zq._zqplot_viewport(frame)
        show(frame)
        zq._zqplot_register_callback(viewport, counted, 'mem')
        for _ in range(50):
            _zqgrab.mouse(viewport, 2, 5, 5, 5, 5, 0, 0)
        references = sys.getrefcount(counted)
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(500):
            _zqgrab.mouse(viewport, 2, 5, 5, 5, 5, 0, 0)
        grown = tracemalloc.get_traced_memory()[0] - before
        tracemalloc.stop()
        self.assertEqual(count[0], 550)
        self.assertEqual(sys.getrefcount(counted), references)
        # A callback text kept per call would be some 150 kB here.
        self.assertLess(grown, 20000)

    def test_procedures_by_name_and_by_method(self):
        global named_procedure
        seen = []

        def named_procedure(text):
            seen.append(('name', text.split('\n')[1]))

        class Picker:
            def pick(self, text):
                seen.append(('method', text.split('\n')[1]))

        zq._zqplot_register_callback(self.viewport, 'named_procedure', 'byname')
        zq._zqplot_register_callback(self.viewport, Picker(), 'pick')
        _zqgrab.mouse(self.viewport, 1, 5, 5, 5, 5)
        self.assertEqual(seen, [('name', 'client_string byname'), ('method', 'client_string pick')])


def vector(points):
    """A point vector of the utility library, made as code in the process
    makes one; its handle."""
    lib = ctypes.CDLL(None)
    lib.zuvector_create.restype = ctypes.c_void_p
    handle = ctypes.create_string_buffer(32)
    assert lib.zuvector_create(len(points), 1, None, handle)
    for x, y in points:
        value = ctypes.c_double(y)
        assert lib.zuvector_append(handle, -1, ctypes.c_double(x), ctypes.byref(value), None) >= 0
    return handle.value.decode()


class Polypoint(Base):
    def test_glyph_passes_reach_the_procedure_and_go_on(self):
        frame = shown_frame(220, 220)
        viewport = zq._zqplot_viewport(frame)
        zq._zqplot_configure(viewport, 'default_event_interaction', 0, 'margin', '10 10 10 10', 'xleft', 0,
                             'xright', 100, 'ybottom', 0, 'ytop', 100)
        points = zq._zqplot_polypoint(viewport)
        self.assertEqual(zq._zqplot_configure(points, 'vector', vector([(50.0, 50.0)]), 'interaction', 'show',
                                              'size', 20), 0)
        show(frame)
        _zqgrab.grab(viewport)  # painted: the glyph has its pixel place
        # The pixel of (50, 50) from two conversions of the view's scales.
        (x0, y0), (x1, y1) = zq._zqplot_getwcoords(viewport, 0, 0), zq._zqplot_getwcoords(viewport, 100, 100)
        px, py = round((50 - x0) / (x1 - x0) * 100), round((50 - y0) / (y1 - y0) * 100)
        glyph, view = Recorder(), Recorder()
        self.assertEqual(zq._zqplot_register_callback(points, glyph, 'pp'), 0)
        zq._zqplot_register_callback(viewport, view, 'vp')
        _zqgrab.mouse(viewport, 2, px, py, px, py, 0, 0)
        _zqgrab.mouse(viewport, 1, px, py, px, py, 1, 1)
        kinds = [text.split('\n')[2] for text in glyph.texts]
        self.assertEqual(kinds[0], 'type enter', glyph.texts)
        self.assertEqual(kinds[-1], 'type mousepress', glyph.texts)
        for text in glyph.texts:
            self.assertTrue(text.startswith('client_string pp\nzqevent &Arr{\n'), text)
            self.assertTrue(text.endswith('}\nzqglyph &Arr{\nstate initial\nindex 0\n}\n'), text)
        self.assertIn('type mousepress\nbutton left\nmodifiers none\npt &Tbl{\n%.3f\n%.3f\n}' % (px, py),
                      glyph.texts[-1])
        # The trampoline never consumes: the press goes on to the viewport.
        self.assertIn('type mousepress', view.texts[-1])


class Widgets(Base):
    def setUp(self):
        self.frame = shown_frame()

    def test_a_button_click(self):
        button = zq._zqplot_button(self.frame)
        zq._zqplot_button_text(button, 'Apply')
        show(self.frame)
        procedure = Recorder()
        zq._zqplot_register_callback(button, procedure, 'bar')
        _zqgrab.activate(button)
        self.assertEqual(procedure.texts, ['client_string bar\nhandle %s\ntext Apply\n' % button])

    def test_texts_that_would_break_the_parameter_syntax_are_escaped(self):
        button = zq._zqplot_button(self.frame)
        lineedit = zq._zqplot_lineedit(self.frame)
        show(self.frame)
        procedure = Recorder()
        zq._zqplot_register_callback(button, procedure, 'b')
        zq._zqplot_register_callback(lineedit, procedure, 'l')
        cases = [
            ('Apply "now" {1}', 'Apply "now" {1}'),
            ('}', '\\}'),
            ('&Tbl{', '\\&Tbl{'),
            ('two\nlines', 'two\\nlines'),
            ('a # b \\ c', 'a \\# b \\\\ c'),
            (' padded ', '\\ padded\\ '),
        ]
        for text, written in cases:
            with self.subTest(text=text):
                procedure.texts.clear()
                zq._zqplot_button_text(button, text)
                _zqgrab.activate(button)
                self.assertEqual(procedure.texts, ['client_string b\nhandle %s\ntext %s\n' % (button, written)])
        procedure.texts.clear()
        # A line edit holds one line; Qt turns a newline into a blank.
        zq._zqplot_lineedit_text(lineedit, '} #x')
        _zqgrab.activate(lineedit)
        self.assertEqual(procedure.texts, ['client_string l\nhandle %s\ntext } \\#x\n' % lineedit])

    def test_a_callback_sends_commands_in_place(self):
        button = zq._zqplot_button(self.frame)
        zq._zqplot_button_text(button, 'Start')
        show(self.frame)
        texts = []

        def clicked(text):
            texts.append(text.split('\n')[2])
            # Run at once on the Qt thread: no deadlock with the click.
            self.assertEqual(zq._zqplot_button_text(button, 'Clicked %d' % len(texts)), 0)
            self.assertEqual(zq._zqplot_configure(button, 'no_such_key', 1), None)

        zq._zqplot_register_callback(button, clicked, 'self')
        with Stderr():
            _zqgrab.activate(button)
            _zqgrab.activate(button)
        self.assertEqual(texts, ['text Start', 'text Clicked 1'])

    def test_a_menu_action(self):
        window = zq._zqplot_mainwindow('none')
        menubar = zq._zqplot_menubar(window)
        menu = zq._zqplot_menubar_addmenu(menubar, 'File')
        action = zq._zqplot_menu_additem(menu, menubar, 'Open')
        self.assertTrue(action.startswith('action:'), action)
        procedure = Recorder()
        zq._zqplot_register_callback(action, procedure, 'menu')
        _zqgrab.activate(action)
        self.assertEqual(procedure.texts, ['client_string menu\nhandle %s\ntext Open\n' % action])

    def test_a_file_dialog_returning_three_names(self):
        with tempfile.TemporaryDirectory() as folder:
            names = ['a.txt', 'b c.txt', 'd#e.txt']
            for name in names:
                open(os.path.join(folder, name), 'w').close()
            dialog = zq._zqplot_filedialog(self.frame, 'Pick', folder, '*')
            self.assertTrue(dialog.startswith('filedialog:'), dialog)
            procedure = Recorder()
            zq._zqplot_register_callback(dialog, procedure, 'files')
            _zqgrab.choose_files(dialog, folder, names)
            self.assertEqual(len(procedure.texts), 1)
            lines = procedure.texts[0].split('\n')
            self.assertEqual(lines[:3], ['client_string files', 'handle %s' % dialog, 'text &Tbl{'])
            self.assertEqual(lines[-2:], ['}', ''])
            self.assertEqual(sorted(lines[3:-2]), ['text %s/%s' % (folder, name.replace('#', '\\#'))
                                                   for name in names])

    def test_a_onetime_file_dialog_cancelled_gives_an_empty_tuple(self):
        _zqgrab.answer_next_dialog(False)
        self.assertEqual(call(zq._zqplot_filedialog, self.frame, 'Pick', '/', '*', 'anything'), ((), ''))
        self.assertEqual(len(_zqgrab.answered()), 1)


class ScriptThreads(Base):
    def test_two_script_threads_and_callbacks_do_not_deadlock(self):
        frame = shown_frame()
        button = zq._zqplot_button(frame)
        viewport = zq._zqplot_viewport(frame)
        show(frame)
        count = [0]

        def clicked(text):
            count[0] += 1
            zq._zqplot_configure(viewport, 'fill', '#%02x0000' % (count[0] % 256))

        zq._zqplot_register_callback(button, clicked, 'x')
        stop = time.time() + 1.0
        errors = []

        def sender(n):
            try:
                while time.time() < stop:
                    if zq._zqplot_button_text(button, 'thread %d' % n) != 0:
                        errors.append(n)
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)

        threads = [threading.Thread(target=sender, args=(n,)) for n in (1, 2)]
        for t in threads:
            t.start()
        clicks = 0
        while time.time() < stop:
            _zqgrab.activate(button)
            clicks += 1
        for t in threads:
            t.join(10)
            self.assertFalse(t.is_alive())
        self.assertEqual(errors, [])
        self.assertEqual(count[0], clicks)


def colour_rows(image, test):
    """Mean row of the pixels for which test(r, g, b) holds, and their count."""
    width, height, data = image
    rows = [y for y in range(height) for x in range(width) if test(*data[(y * width + x) * 3:(y * width + x) * 3 + 3])]
    return (sum(rows) / len(rows) if rows else None), len(rows)


class Spreadsheet(Base):
    def test_the_procedure_answers_data_colours_and_accents(self):
        frame = shown_frame(320, 200)
        requests = []

        def cells(text):
            lines = text.split('\n')
            requests.append(text)
            kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
            if kind in ('data', 'foreground', 'background', 'accentuated'):
                row, column = map(int, lines[4].split())
                if kind == 'data':
                    return ('R', 'X' * 6, 7)  # strings of a sequence are joined
                if kind == 'foreground':
                    return '#ff0000' if row == 0 else 'default'
                if kind == 'background':
                    return '#00ff00' if row == 1 else ''
                return '0x1' if row == 2 else None
            if kind == 'headerdata':
                return 'H'
            return None

        table = zq._zqplot_spreadsheet(frame, cells, 'mytable',
                                       'nrows 3\nncols 1\nfont_size 20\ndefault_cell_height 40\n'
                                       'default_cell_width 200\naccentuated_foreground blue\n')
        self.assertTrue(table.startswith('spreadsheet:'), table)
        layout = zq._zqplot_gridlayout(frame)
        self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 0)
        show(frame)
        image = _zqgrab.grab(table)
        red_row, reds = colour_rows(image, lambda r, g, b: r > 180 and g < 80 and b < 80)
        green_row, greens = colour_rows(image, lambda r, g, b: g > 180 and r < 80 and b < 80)
        blue_row, blues = colour_rows(image, lambda r, g, b: b > 180 and r < 80 and g < 80)
        self.assertGreater(reds, 10)
        self.assertGreater(greens, 1000)
        self.assertGreater(blues, 10)
        self.assertLess(red_row, green_row)
        self.assertLess(green_row, blue_row)
        self.assertIn('client_string mytable\nhandle %s_\nrequest &Tbl{\ndata\n0 0\n}\n' % table, requests)

    def test_an_accent_mark_may_be_a_text_or_a_python_integer(self):
        # Accented cells are drawn in blue; every other cell in the style's
        # black text on a light background.
        # An integer of another type (numpy's int64, by __index__) is one
        # too; a float of any type is not.
        cases = [('1', True), (1, True), (True, True), (-2, True), ('0', False), (0, False), (False, False),
                 (None, False), (2.0, False), (zqtest.Whole(1), True), (zqtest.Whole(0), False),
                 (zqtest.Real(1.0), False), (zqtest.NoNumber(), False)]
        if numpy is not None:
            cases += [(numpy.array(1), True), (numpy.array(1.0), False)]
        for answer, accented in cases:
            with self.subTest(answer=answer):
                frame = shown_frame(260, 120)

                def cells(text, answer=answer):
                    if '\naccentuated\n' in text:
                        return answer
                    return 'XXXXXX' if '\ndata\n' in text else None

                table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 1\nncols 1\nfont_size 20\n'
                                               'default_cell_width 200\naccentuated_foreground blue\n')
                layout = zq._zqplot_gridlayout(frame)
                self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 0)
                with Stderr():
                    show(frame)
                    _, blues = colour_rows(_zqgrab.grab(table), lambda r, g, b: b > 180 and r < 80 and g < 80)
                zq._zqplot_delete(frame)
                self.assertEqual(blues > 10, accented, blues)

    def test_a_failing_procedure_leaves_the_table_working(self):
        frame = shown_frame(200, 120)
        # A name must resolve when the table is made; one that goes later
        # fails at each request.
        main = sys.modules['__main__']
        main.no_such_function = lambda text: None
        try:
            table = zq._zqplot_spreadsheet(frame, 'no_such_function', 'x', 'nrows 1\nncols 1\n')
        finally:
            del main.no_such_function
        self.assertTrue(table.startswith('spreadsheet:'), table)
        with Stderr() as err:
            show(frame)
            _zqgrab.grab(table)
            # Out of sight it asks no more.
            zq._zqplot_hide(frame)
        self.assertIn("python_zqplot_run_python: Cannot find function 'no_such_function'.\n"
                      "python_zqplot_spreadsheet_config_callback: python_zqplot_run_python(no_such_function x) "
                      "error.\n", err.text)

    def test_table_functions(self):
        frame = shown_frame(200, 120)
        table = zq._zqplot_spreadsheet(frame, Recorder('1'), 't', 'nrows 4\nncols 2\n')
        for function, args in [('_zqplot_spreadsheet_select_row', (table, 2)),
                               ('_zqplot_spreadsheet_show_row', (table, 1)),
                               ('_zqplot_spreadsheet_reset', (table, 5, 3)),
                               ('_zqplot_spreadsheet_sortbycolumn', (table, 1)),
                               ('_zqplot_spreadsheet_sortbycolumn', (table, 0, 1))]:
            with self.subTest(function=function):
                self.assertEqual(call(getattr(zq, function), *args), (0, ''))
        result, err = call(zq._zqplot_spreadsheet_reset, frame, 1, 1)
        self.assertIsNone(result)
        self.assertTrue(err.startswith("python_zqplot_spreadsheet_reset: ZQ_GraphicsServer_send(spreadsheet_reset) "
                                       "error: '"), err)

    def test_a_reset_sent_while_answering_data_takes_effect_after_the_paint(self):
        # The script drops rows and a column while the table paints them:
        # the reset is accepted, and from then on the script is never asked
        # for a cell or header it dropped, neither by the rest of that
        # paint nor by a window repaint that comes before the reset is
        # applied; the next paints ask for the cells left.
        frame = shown_frame(300, 300)
        table = [None]
        resets, asked_after = [], []

        def cells(text):
            lines = text.split('\n')
            kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
            if kind == 'sort':
                return 'sort_ok'
            if kind not in ('data', 'headerdata'):
                return None
            if resets:
                if kind == 'data':
                    asked_after.append(tuple(int(n) for n in lines[4].split()[:2]))
                else:
                    section = int(lines[4])
                    asked_after.append((section, 0) if lines[5] == 'vertical' else (0, section))
            elif table[0] is not None and kind == 'data':
                resets.append(zq._zqplot_spreadsheet_reset(table[0], 3, 2))
            return 'c'

        handle = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 20\nncols 3\n')
        layout = zq._zqplot_gridlayout(frame)
        self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, handle, 0, 0, 1, 1), 0)
        table[0] = handle
        show(frame)
        _zqgrab.grab(handle)
        self.assertEqual(resets, [0])
        deadline = time.monotonic() + 10
        while not asked_after and time.monotonic() < deadline:
            _zqgrab.grab(handle)
        self.assertTrue(asked_after)
        self.assertEqual([cell for cell in asked_after if cell[0] >= 3 or cell[1] >= 2], [])
        self.assertEqual({cell for cell in asked_after}, {(r, c) for r in range(3) for c in range(2)})
        zq._zqplot_hide(frame)

    def test_a_table_or_its_frame_deleted_while_it_asks_goes_once_qt_is_done(self):
        # Qt goes on with a table after each of its requests (painting,
        # sorting, reporting a selection): a delete sent from inside one
        # takes the handle away at once and the widget once Qt is done.
        for kind in ('data', 'sort', 'selection_changed'):
            for victim in ('table', 'frame', 'viewport item'):
                with self.subTest(kind=kind, victim=victim):
                    frame = shown_frame(300, 200)
                    other = shown_frame(100, 100)
                    viewport = zq._zqplot_viewport(other)
                    item = zq._zqplot_axes(viewport)
                    handles = {'frame': frame, 'viewport item': item}
                    deleted = []

                    def cells(text, kind=kind, victim=victim, handles=handles, deleted=deleted):
                        lines = text.split('\n')
                        got = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
                        if got == kind and 'table' in handles and not deleted:
                            deleted.append(zq._zqplot_delete(handles[victim]))
                        return 'sort_ok' if got == 'sort' else 'c'

                    table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 20\nncols 3\n')
                    layout = zq._zqplot_gridlayout(frame)
                    self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 0)
                    handles['table'] = table
                    show(frame)
                    if kind == 'sort':
                        zq._zqplot_spreadsheet_sortbycolumn(table, 1)
                    elif kind == 'selection_changed':
                        zq._zqplot_spreadsheet_select_row(table, 2)
                    else:
                        # The paint after the show may ask first: the
                        # table is then gone before it can be grabbed.
                        for _ in range(100):
                            if deleted:
                                break
                            try:
                                _zqgrab.grab(table)
                            except KeyError:
                                break
                            time.sleep(0.02)
                    self.assertEqual(deleted, [0])
                    self.assertIsNone(zq._zqplot_show(handles[victim]))
                    # The server goes on: the other frame still shows.
                    self.assertEqual(zq._zqplot_show(other), 0)
                    _zqgrab.grab(other)
                    zq._zqplot_delete(other)
                    if victim != 'frame':
                        zq._zqplot_delete(frame)

    def test_requests_run_in_one_lasting_python_thread(self):
        # The Qt thread is one thread to Python for as long as the
        # interpreter lives: what a request keeps in thread-local data is
        # there at the next request.
        frame = shown_frame(200, 120)
        local = threading.local()
        seen = []

        def cells(text):
            seen.append(getattr(local, 'mark', None))
            local.mark = len(seen)
            return 'c'

        table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 30\nncols 2\n')
        layout = zq._zqplot_gridlayout(frame)
        self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 0)
        show(frame)
        _zqgrab.grab(table)
        self.assertGreater(len(seen), 10)
        self.assertEqual(seen[1:], list(range(1, len(seen))))
        zq._zqplot_hide(frame)


    def test_a_sort_keeps_the_highlight_on_its_record_or_takes_it_away(self):
        # Four records, each drawn on a background of its own colour: the
        # highlighted row shows the selection colour instead, so the record
        # whose colour is missing from the screen is the highlighted one.
        colours = {'a': '#ff0000', 'b': '#00ff00', 'c': '#0000ff', 'd': '#ffff00'}
        pure = {'a': (255, 0, 0), 'b': (0, 255, 0), 'c': (0, 0, 255), 'd': (255, 255, 0)}
        # How the script answers a sort: it reorders its rows and answers
        # "sort_ok" (and may select the record's new row while answering),
        # or leaves the sorting to the table.
        cases = [('script sorts', True, False), ('script sorts and selects again', True, True),
                 ('table sorts', False, False)]
        for how, own_order, select_again in cases:
            with self.subTest(how=how):
                frame = shown_frame(300, 260)
                order = ['a', 'b', 'c', 'd']
                reports = []
                state = {'record': None, 'table': None}

                def cells(text, order=order, own_order=own_order, select_again=select_again):
                    lines = text.split('\n')
                    kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
                    if kind == 'selection_changed':
                        row = int(lines[4])
                        reports.append(row)
                        state['record'] = order[row] if row >= 0 else None
                    elif kind == 'sort':
                        if not own_order:
                            return None
                        order.sort(reverse=lines[5] == '1')
                        if select_again and state['record'] is not None:
                            zq._zqplot_spreadsheet_show_row(state['table'], order.index(state['record']))
                        return 'sort_ok'
                    elif kind in ('data', 'background'):
                        row = int(lines[4].split()[0])
                        return order[row] if kind == 'data' else colours[order[row]]
                    return None

                table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 4\nncols 1\ndefault_cell_height 30\n'
                                               'default_cell_width 200\n')
                state['table'] = table
                layout = zq._zqplot_gridlayout(frame)
                self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 0)
                show(frame)

                def highlighted():
                    width, height, data = _zqgrab.grab(table)
                    seen = set()
                    for name, (r, g, b) in pure.items():
                        count = sum(1 for i in range(0, len(data), 3)
                                    if abs(data[i] - r) < 40 and abs(data[i + 1] - g) < 40 and abs(data[i + 2] - b) < 40)
                        if count > 500:
                            seen.add(name)
                    missing = set(pure) - seen
                    self.assertLessEqual(len(missing), 1, missing)
                    return missing.pop() if missing else None

                # A new table is sorted descending (by the script or by
                # itself): d c b a, and b on display row 2.
                self.assertIsNone(highlighted())
                self.assertEqual(zq._zqplot_spreadsheet_select_row(table, 2), 0)
                if own_order:
                    self.assertEqual(state['record'], 'b')
                self.assertEqual(highlighted(), 'b')
                del reports[:]
                # Ascending: the script's rows, or the table's, turn round.
                self.assertEqual(zq._zqplot_spreadsheet_sortbycolumn(table, 0, 0), 0)
                if own_order:
                    self.assertEqual(order, ['a', 'b', 'c', 'd'])
                shown = highlighted()
                if own_order and not select_again:
                    # Taken away, and the script told so.
                    self.assertIsNone(shown)
                    self.assertEqual(reports, [-1])
                    self.assertIsNone(state['record'])
                else:
                    # Still on its record. (Rows the table sorted itself
                    # are not the script's rows: what it reports then is
                    # not looked at here.)
                    self.assertEqual(shown, 'b')
                    if own_order:
                        self.assertEqual(reports, [])
                        self.assertEqual(state['record'], 'b')
                # A row that is none clears the selection: the script hears
                # of it as it does from a sort, unless it asked quietly.
                for function, row, told in (('select_row', -1, True), ('select_row', 99, True),
                                            ('show_row', -1, False)):
                    self.assertEqual(zq._zqplot_spreadsheet_select_row(table, 1), 0)
                    self.assertIsNotNone(highlighted())
                    del reports[:]
                    self.assertEqual(getattr(zq, '_zqplot_spreadsheet_' + function)(table, row), 0)
                    self.assertIsNone(highlighted(), (function, row))
                    self.assertEqual(reports, [-1] if told else [], (function, row))
                self.assertEqual(zq._zqplot_delete(frame), 0)


class Splitters(Base):
    def test_every_pane_starts_with_a_fair_share(self):
        # A table (which grows) beside frames holding a viewport (which ask
        # for no size): each pane gets its share of the window, across and
        # down, for panes added before the window shows and after.
        for orientation in ('horizontal', 'vertical'):
            for panes, later in ((2, 0), (3, 0), (2, 1)):
                with self.subTest(orientation=orientation, panes=panes, later=later):
                    window = shown_frame(1200, 900)
                    layout = zq._zqplot_gridlayout(window)
                    splitter = zq._zqplot_splitter(window, orientation)
                    self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, splitter, 0, 0, 1, 1), 0)
                    made = []

                    def add(kind):
                        if kind == 'table':
                            pane = zq._zqplot_spreadsheet(window, lambda text: 'c' if '\ndata\n' in text else None, 't',
                                                          'nrows 50\nncols 20\n')
                        else:
                            pane = zq._zqplot_frame(window, 0)
                            zq._zqplot_axes(zq._zqplot_viewport(pane))
                        self.assertEqual(zq._zqplot_splitter_addwidget(splitter, pane, len(made)), 0)
                        made.append(pane)
                    kinds = (['table'] + ['frame'] * (panes + later))[:panes + later]
                    for kind in kinds[:panes]:
                        add(kind)
                    show(window)
                    _zqgrab.grab(window)
                    for kind in kinds[panes:]:
                        add(kind)
                    _zqgrab.grab(window)
                    along = 4 if orientation == 'horizontal' else 5
                    whole = zq._zqplot_getgeometry(splitter)[along]
                    sizes = [zq._zqplot_getgeometry(pane)[along] for pane in made]
                    share = whole / len(made)
                    for size in sizes:
                        self.assertGreater(size, 0.8 * share, sizes)
                        self.assertLess(size, 1.2 * share, sizes)
                    self.assertEqual(zq._zqplot_delete(window), 0)


    def test_a_pane_hidden_while_others_are_added_comes_back(self):
        # Panes of a shown splitter, one hidden, more added, the hidden one
        # shown again: it comes back with a share of the splitter, as it
        # does when nothing was added.
        cases = [  # (orientation, panes, hidden, added)
            ('horizontal', 3, 0, 0), ('horizontal', 3, 0, 1), ('horizontal', 3, 2, 1),
            ('horizontal', 2, 1, 2), ('vertical', 3, 1, 1), ('vertical', 4, 0, 3),
        ]
        for orientation, panes, hidden, added in cases:
            with self.subTest(orientation=orientation, panes=panes, hidden=hidden, added=added):
                window = shown_frame(1200, 900)
                layout = zq._zqplot_gridlayout(window)
                splitter = zq._zqplot_splitter(window, orientation)
                self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, splitter, 0, 0, 1, 1), 0)
                made = []

                def add():
                    pane = zq._zqplot_frame(window, 0)
                    zq._zqplot_axes(zq._zqplot_viewport(pane))
                    self.assertEqual(zq._zqplot_splitter_addwidget(splitter, pane, len(made)), 0)
                    made.append(pane)
                for _ in range(panes):
                    add()
                show(window)
                _zqgrab.grab(window)
                self.assertEqual(zq._zqplot_hide(made[hidden]), 0)
                _zqgrab.grab(window)
                for _ in range(added):
                    add()
                _zqgrab.grab(window)
                self.assertEqual(zq._zqplot_show(made[hidden]), 0)
                _zqgrab.grab(window)
                along = 4 if orientation == 'horizontal' else 5
                whole = zq._zqplot_getgeometry(splitter)[along]
                sizes = [zq._zqplot_getgeometry(pane)[along] for pane in made]
                share = whole / len(made)
                self.assertGreater(sizes[hidden], 0.5 * share, sizes)
                for size in sizes:
                    self.assertGreater(size, 0.3 * share, sizes)
                self.assertEqual(zq._zqplot_delete(window), 0)


# A script that drives a table and quits while the table still has to lay
# out its header (and so ask for its texts when its window goes), run
# several times: at exit nothing asks the ended interpreter.
EXIT_SCRIPT = """
import sys
from quorvane import _zqplot as zq

def cells(text):
    lines = text.split('\\n')
    kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
    return {'data': 'cell', 'sort': 'sorted'}.get(kind)

frame = zq._zqplot_frame('none', 1)
zq._zqplot_geometry(frame, 400, 300, 0)
table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 200\\nncols 4\\n')
layout = zq._zqplot_gridlayout(frame)
zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1)
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()
for i in range(30):
    zq._zqplot_spreadsheet_select_row(table, i)
    zq._zqplot_spreadsheet_sortbycolumn(table, i % 4, i % 2)
    zq._zqplot_spreadsheet_reset(table, 200 + i, 4)
zq._zqplot_quit()
"""


# Scripts whose callbacks call sys.exit(); {exit} is the call. The table
# asks for each cell in sight, so its procedure calls sys.exit() a hundred
# times over: while the script waits for the loop, while the script's
# thread is held in a request or a call that paints the table, and while
# it sleeps.
EXIT_CALLBACK_HEAD = """
import sys
import time
import _zqgrab
from quorvane import _zqplot as zq

def leave(text):
    {exit}

frame = zq._zqplot_frame('none', 1)
zq._zqplot_geometry(frame, 800, 600, 0)
layout = zq._zqplot_gridlayout(frame)
"""

EXIT_TABLE = """
def cells(text):
    if '\\ndata\\n' in text:
        leave(text)
    return None

table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 100\\nncols 8\\n')
zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1)
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()
"""

EXIT_LATER = """
import threading
armed = []

def cells(text):
    if armed and '\\ndata\\n' in text:
        leave(text)
    return None

table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 100\\nncols 8\\n')
zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1)
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()

def later():
    time.sleep(0.5)
    armed.append(1)
    zq._zqplot_update(table)

threading.Thread(target=later, daemon=True).start()
"""

EXIT_CALLBACK_CASES = {
    'a table, the script waiting for the loop': EXIT_TABLE + "zq._zqplot_pymainloop()\n",
    'a table, the script held in a request': EXIT_TABLE + "zq._zqplot_print(frame, 1, sys.argv[0] + '.png')\n",
    'a table, the script held in a call': EXIT_TABLE + "_zqgrab.grab(table)\n",
    'a table, the script asleep': EXIT_TABLE + "time.sleep(1)\n",
    # Waits outside the module: the exit comes once the script waits (a
    # thread of its own has the table painted again), and wakes it.
    'a table, later, the script in an event wait': EXIT_LATER + "threading.Event().wait()\n",
    'a table, later, the script in a lock': EXIT_LATER + "held = threading.Lock()\nheld.acquire()\nheld.acquire()\n",
    'a table, later, the script asleep for long': EXIT_LATER + "time.sleep(3600)\n",
    'a table, later, the script in select': EXIT_LATER + "import os, select\nselect.select([os.pipe()[0]], [], [])\n",
    # Commands that the loop, ending for the exit, did not run are no
    # failure of their own.
    'a table, later, threads sending commands': EXIT_LATER + """
def send():
    while True:
        zq._zqplot_getgeometry(frame)
for _ in range(3):
    threading.Thread(target=send, daemon=True).start()
send()
""",
    'a button, the script held in its click': """
button = zq._zqplot_button(frame)
zq._zqplot_gridlayout_addwidget(layout, button, 0, 0, 1, 1)
zq._zqplot_register_callback(button, leave, 'b')
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()
_zqgrab.activate(button)
zq._zqplot_pymainloop()
""",
}


class Exit(unittest.TestCase):
    def test_a_table_painting_at_exit_asks_nothing_and_says_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'table_exit.py')
            with open(path, 'w') as script:
                script.write(EXIT_SCRIPT)
            runtime = os.path.join(folder, 'runtime')
            os.mkdir(runtime, 0o700)
            for run in range(6):
                status, out, err = zqtest.run_zqpy([path], env={'XDG_RUNTIME_DIR': runtime})
                self.assertEqual((status, err), (0, ''), 'run %d' % run)

    def test_sys_exit_in_a_callback_ends_the_run_once_and_quietly(self):
        # Whatever the script was doing, the run ends as the exit asks, and
        # standard error holds only what Python itself prints for that exit
        # (for a text, the text), however often the procedure called it.
        exits = [('sys.exit(3)', 3, ''), ('sys.exit()', 0, ''), ("sys.exit('giving up')", 1, 'giving up\n')]
        with tempfile.TemporaryDirectory() as folder:
            runtime = os.path.join(folder, 'runtime')
            os.mkdir(runtime, 0o700)
            for case, body in EXIT_CALLBACK_CASES.items():
                for call_exit, want_status, want_err in exits:
                    with self.subTest(case=case, exit=call_exit):
                        path = os.path.join(folder, 'callback_exit.py')
                        with open(path, 'w') as script:
                            script.write(EXIT_CALLBACK_HEAD.format(exit=call_exit) + body +
                                         "print('not reached')\n")
                        status, out, err = zqtest.run_zqpy([path], timeout=60, env={'XDG_RUNTIME_DIR': runtime})
                        self.assertEqual((status, out, err), (want_status, '', want_err))


if __name__ == '__main__':
    zqtest.main()

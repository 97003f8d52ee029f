"""Callbacks that delete what called them, inside zqpy against the real
graphics server: every kind of callback (a map of events' glyph, selection
and change-report procedures, a polypoint's glyph procedure, a viewport's
input procedure, a button's procedure) deletes its own item, its viewport
or its window, on the event that calls it (a mouse press delivered as Qt
delivers input, a click, a change report). The code that called the
procedure goes on once it returns; it must not read what was deleted
(under the sanitizer build a read of freed memory ends the run). The
handle goes at once, the widget once Qt is done with it, and the server
goes on."""

import math
import os
import sys
import tempfile
import threading
import time
import unittest

import _zqgrab
import zqtest
from zqtest import Stderr

zq = zqtest.module()
root = os.environ['QUORVANE'] + '/data/python'
if root not in sys.path:
    sys.path.append(root)
from quorvane import _xv  # noqa: E402

import test_mapevents as maps  # noqa: E402  (the catalogue and the world map)
from test_callbacks import vector  # noqa: E402

SETTLE = 20.0  # a generous bound for what the event loop does next



def within(condition, seconds=SETTLE):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


class Deletes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0
        cls.tmp = tempfile.TemporaryDirectory()
        cls.db = maps.catalogue(cls.tmp.name, 8)
        cls.server = _xv._xv_server_create(cls.db, 1, 0)
        assert cls.server is not None

    def lonely_event(self, world):
        """The pixel of an event glyph with no other glyph near it."""
        events = {int(r[0]): int(r[2]) for r in maps.table(self.db, 'event')}
        with_mt = {int(r[2]) for r in maps.table(self.db, 'mt')}
        place = {}
        for r in maps.table(self.db, 'origin'):
            orid, evid = int(r[4]), int(r[5])
            if events.get(evid) == orid:
                place[evid] = (orid, world.pixel(float(r[0]), float(r[1])))
        lonely = [p for e, (orid, p) in place.items()
                  if orid not in with_mt and all(math.dist(p, q) > 14 for f, (_, q) in place.items() if f != e)]
        self.assertTrue(lonely)
        return lonely[0]

    # Each maker builds a shown window with the item, registers the
    # procedure and returns (handles by victim name, fire), where fire()
    # makes the event that calls the procedure.

    def mapevents_maker(self, which):
        def make(procedure):
            world = maps.World()
            quiet = lambda text: None  # noqa: E731
            pairs = [quiet, 'g', quiet, 's', quiet, 'r']
            pairs[{'glyph': 0, 'selection': 2, 'report': 4}[which]] = procedure
            self.assertEqual(zq._zqplot_register_callback(world.mapevents, *pairs), 0)
            handles = {'item': world.mapevents, 'viewport': world.viewport, 'window': world.frame}
            if which == 'report':
                return handles, lambda: zq._zqplot_mapevents_seteventview(world.mapevents, self.server)
            self.assertEqual(zq._zqplot_mapevents_seteventview(world.mapevents, self.server), 0)
            world.grab()
            x, y = self.lonely_event(world)

            def press():
                _zqgrab.mouse(world.viewport, 2, x, y, x, y, 0, 0)
                _zqgrab.mouse(world.viewport, 1, x, y, x, y, 1, 1)
            return handles, press
        return make

    def polypoint_maker(self, procedure):
        frame = zq._zqplot_frame('none', 0)
        zq._zqplot_geometry(frame, 220, 220, 0)
        viewport = zq._zqplot_viewport(frame)
        zq._zqplot_configure(viewport, 'default_event_interaction', 0, 'margin', '10 10 10 10', 'xleft', 0,
                             'xright', 100, 'ybottom', 0, 'ytop', 100)
        points = zq._zqplot_polypoint(viewport)
        self.assertEqual(zq._zqplot_configure(points, 'vector', vector([(50.0, 50.0)]), 'interaction', 'move',
                                              'size', 20), 0)
        zq._zqplot_show(frame)
        _zqgrab.grab(viewport)
        (x0, y0), (x1, y1) = zq._zqplot_getwcoords(viewport, 0, 0), zq._zqplot_getwcoords(viewport, 100, 100)
        px, py = round((50 - x0) / (x1 - x0) * 100), round((50 - y0) / (y1 - y0) * 100)
        self.assertEqual(zq._zqplot_register_callback(points, procedure, 'pp'), 0)

        def press():
            _zqgrab.mouse(viewport, 2, px, py, px, py, 0, 0)
            _zqgrab.mouse(viewport, 1, px, py, px, py, 1, 1)
        return {'item': points, 'viewport': viewport, 'window': frame}, press

    def viewport_maker(self, procedure):
        frame = zq._zqplot_frame('none', 0)
        zq._zqplot_geometry(frame, 200, 150, 0)
        viewport = zq._zqplot_viewport(frame)
        axes = zq._zqplot_axes(viewport)
        zq._zqplot_show(frame)
        self.assertEqual(zq._zqplot_register_callback(viewport, procedure, 'vp'), 0)
        return ({'item': axes, 'viewport': viewport, 'window': frame},
                lambda: _zqgrab.mouse(viewport, 1, 60, 50, 60, 50, 1, 1))

    def button_maker(self, procedure):
        frame = zq._zqplot_frame('none', 0)
        zq._zqplot_geometry(frame, 200, 150, 0)
        button = zq._zqplot_button(frame)
        zq._zqplot_button_text(button, 'Go')
        zq._zqplot_show(frame)
        self.assertEqual(zq._zqplot_register_callback(button, procedure, 'b'), 0)
        return {'item': button, 'window': frame}, lambda: _zqgrab.activate(button)

    def test_a_callback_deletes_its_item_viewport_or_window(self):
        makers = [('map of events glyph', self.mapevents_maker('glyph')),
                  ('map of events selection', self.mapevents_maker('selection')),
                  ('map of events report', self.mapevents_maker('report')),
                  ('polypoint glyph', self.polypoint_maker),
                  ('viewport input', self.viewport_maker),
                  ('button', self.button_maker)]
        for kind, make in makers:
            for victim in ('item', 'viewport', 'window'):
                if kind == 'button' and victim == 'viewport':
                    continue
                with self.subTest(kind=kind, victim=victim):
                    other = zq._zqplot_frame('none', 0)
                    zq._zqplot_geometry(other, 80, 60, 0)
                    zq._zqplot_show(other)
                    deleted = []
                    handles = {}

                    def procedure(text, deleted=deleted, handles=handles, victim=victim):
                        # Input procedures act on the press itself.
                        if 'zqevent' in text and 'type mousepress' not in text:
                            return
                        if handles and not deleted:
                            deleted.append(zq._zqplot_delete(handles[victim]))

                    made, fire = make(procedure)
                    watches = [_zqgrab.watch(made[name]) for name in ('viewport', 'window') if name in made]
                    handles.update(made)
                    fire()
                    self.assertTrue(within(lambda: deleted), 'the procedure was not called')
                    self.assertEqual(deleted, [0])
                    # The handle went at once.
                    with Stderr():
                        self.assertIsNone(zq._zqplot_delete(made[victim]))
                    # What it named goes too, once Qt is done with it.
                    if victim != 'item':
                        target = watches[0] if victim == 'viewport' else watches[-1]
                        self.assertTrue(within(lambda: not _zqgrab.alive(target)), 'the %s stayed' % victim)
                    # The server goes on.
                    _zqgrab.grab(other)
                    self.assertEqual(zq._zqplot_delete(other), 0)
                    if victim != 'window':
                        zq._zqplot_delete(made['window'])

    def test_no_script_code_runs_while_a_window_is_destroyed(self):
        # A shown window is hidden from inside its destructor, and a table
        # in it then asks for its headers. Script code run from there could
        # send commands that reach the half-destroyed widgets: a style sheet
        # for the whole application polishes every widget there is, and the
        # next one reads the dead window again (freed memory). The window
        # goes by the script's delete, by a delete from a button's callback
        # and by one from the table's own request; a request asked while it
        # goes would set the application's style sheet.
        for how in ('script', 'button', 'request'):
            with self.subTest(how=how):
                frame = zq._zqplot_frame('none', 0)
                zq._zqplot_geometry(frame, 300, 200, 0)
                state = {'deleting': False, 'frame': None}
                during = []
                deleted = []

                def cells(text, how=how, frame=frame, state=state, during=during, deleted=deleted):
                    lines = text.split('\n')
                    kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
                    # The handle goes before the window: a request asked
                    # without it is asked by the window on its way out.
                    if state['deleting'] and zq._zqplot_getgeometry(frame) is None:
                        during.append(kind)
                        zq._zqplot_setstylesheet('QWidget { color: #%02x0000 }' % len(during))
                    if how == 'request' and state['frame'] and not deleted:
                        deleted.append(zq._zqplot_delete(state['frame']))
                    return 'sort_ok' if kind == 'sort' else 'c'

                table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 4\nncols 2\n')
                layout = zq._zqplot_gridlayout(frame)
                self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 0)
                button = zq._zqplot_button(frame)
                self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, button, 1, 0, 1, 1), 0)
                self.assertEqual(zq._zqplot_register_callback(
                    button, lambda text: deleted.append(zq._zqplot_delete(frame)), 'b'), 0)
                zq._zqplot_show(frame)
                _zqgrab.grab(table)
                window = _zqgrab.watch(frame)
                if how == 'script':
                    # The delete runs on the Qt thread while this thread
                    # waits: nothing may be asked while the window goes.
                    # (A reset just before makes the headers ask again
                    # when the window hides.)
                    state['deleting'] = True
                    self.assertEqual(zq._zqplot_spreadsheet_reset(table, 5, 3), 0)
                    deleted.append(zq._zqplot_delete(frame))
                    state['deleting'] = False
                elif how == 'button':
                    # Deferred until the click's callback has returned: the
                    # table may still be painted, whole, before it goes, so
                    # that what is asked is not counted, but the style
                    # sheets it sets must do no harm.
                    state['deleting'] = True
                    _zqgrab.activate(button)
                else:
                    state['frame'] = frame
                    _zqgrab.grab(table)
                    state['deleting'] = True
                self.assertEqual(deleted, [0])
                self.assertTrue(within(lambda: not _zqgrab.alive(window)), 'the window stayed')
                state['deleting'] = False
                if how == 'script':
                    self.assertEqual(during, [])
                # Every widget left is whole: the style sheet polishes them
                # all, and the server goes on.
                other = zq._zqplot_frame('none', 0)
                zq._zqplot_button(other)
                zq._zqplot_show(other)
                self.assertEqual(zq._zqplot_setstylesheet('QWidget { color: blue }'), 0)
                self.assertEqual(zq._zqplot_setstylesheet(''), 0)
                _zqgrab.grab(other)
                self.assertEqual(zq._zqplot_delete(other), 0)

    def test_style_sheet_set_on_every_request_leaves_the_run_going(self):
        # A table's procedure sets the application's style sheet each time
        # it is asked (an alarm colour, say): the same text, or one that
        # alternates. Every change restyles the table, which asks again
        # from inside the restyle. The script's own commands, a delete and
        # the end of the run must still come through, not wait for ever
        # behind one command that never ends.
        for how in ('same', 'toggle'):
            with self.subTest(how=how):
                frame = zq._zqplot_frame('none', 0)
                zq._zqplot_geometry(frame, 300, 200, 0)
                layout = zq._zqplot_gridlayout(frame)
                asked = [0]

                def cells(text, how=how, asked=asked):
                    asked[0] += 1
                    colour = 'red' if how == 'same' or asked[0] % 2 else 'blue'
                    zq._zqplot_setstylesheet('QTableView { color: %s }' % colour)
                    return 'sort_ok' if 'request sort' in text else 'c'

                table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 4\nncols 2\n')
                self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 0)
                results = []

                def script():
                    zq._zqplot_show(frame)
                    _zqgrab.grab(frame)
                    results.append(zq._zqplot_update(table))
                    _zqgrab.grab(frame)
                    results.append(zq._zqplot_delete(frame))

                worker = threading.Thread(target=script, daemon=True)
                worker.start()
                worker.join(3 * SETTLE)
                if worker.is_alive():
                    # The Qt thread never comes back: nothing else could
                    # end this run.
                    sys.stderr.write('FAIL: %s: the commands never returned (%d requests)\n' % (how, asked[0]))
                    sys.stderr.flush()
                    os._exit(1)
                self.assertEqual(results, [0, 0])
                self.assertGreater(asked[0], 0)
                self.assertEqual(zq._zqplot_setstylesheet(''), 0)

    def test_deletes_while_a_one_time_dialog_is_open_wait_for_it(self):
        # A one-time file dialog runs a loop of its own on the Qt thread,
        # inside the window it belongs to, and callbacks run meanwhile:
        # one deletes that window, and each deletes a window made by the
        # one before and, at last, its own window. The windows (the
        # dialog's with the dialog in it) go only once the dialog has
        # closed and given the script its answer, and then all of them.
        parent = zq._zqplot_frame('none', 0)
        zq._zqplot_geometry(parent, 200, 150, 0)
        zq._zqplot_show(parent)
        own = zq._zqplot_frame('none', 0)
        zq._zqplot_geometry(own, 200, 150, 0)
        viewport = zq._zqplot_viewport(own)
        zq._zqplot_axes(viewport)
        zq._zqplot_show(own)
        made = []
        deleted = []

        def pressed(text):
            if 'type mousepress' not in text:
                return
            if not deleted:
                deleted.append(zq._zqplot_delete(parent))
            if made:
                deleted.append(zq._zqplot_delete(made[-1]))
            if len(made) == PRESSES:
                deleted.append(zq._zqplot_delete(own))
                return
            frame = zq._zqplot_frame('none', 0)
            zq._zqplot_show(frame)
            made.append(frame)

        PRESSES = 40
        self.assertEqual(zq._zqplot_register_callback(viewport, pressed, 'v'), 0)
        watches = [_zqgrab.watch(parent), _zqgrab.watch(own)]
        answer = []
        with tempfile.TemporaryDirectory() as folder:
            opener = threading.Thread(
                target=lambda: answer.append(zq._zqplot_filedialog(parent, 'Pick', folder, '*', 'one')))
            opener.start()
            self.assertTrue(within(lambda: _zqgrab.modal() is not None), 'no dialog opened')
            for _ in range(PRESSES + 1):
                _zqgrab.mouse(viewport, 1, 60, 50, 60, 50, 1, 1)
                _zqgrab.mouse(viewport, 3, 60, 50, 60, 50, 1, 0)
                if made and len(watches) < len(made) + 2:
                    watches.append(_zqgrab.watch(made[-1]))
            self.assertEqual(deleted, [0] * (PRESSES + 2))
            # Every window waits while the dialog is open. (Commands from
            # this thread would wait too: the dialog's thread is answered
            # first.)
            self.assertEqual([_zqgrab.alive(w) for w in watches], [True] * len(watches))
            self.assertTrue(opener.is_alive())
            _zqgrab.answer_next_dialog(False)
            opener.join(SETTLE)
            self.assertFalse(opener.is_alive(), 'the dialog did not close')
        self.assertEqual(answer, [()])
        self.assertTrue(within(lambda: not any(_zqgrab.alive(w) for w in watches)), 'windows stayed')
        self.assertIsNone(_zqgrab.modal())


def gone_message(handle):
    return "ZQ_GraphicsServer_get_item: Handle '%s' not found.\n" % handle


def table_cells(text):
    if '\nsort\n' in text:
        return 'sort_ok'
    return 'c' if '\ndata\n' in text or '\nheaderdata\n' in text else None


class MovedWidgets(unittest.TestCase):
    """Widgets and items made in one frame and placed through a layout or a
    splitter into another window: then the frame they were made in, the
    other window or the layout goes, and every command of each kind is
    sent to every handle left. What still exists works as before; what
    went with the delete is refused as an unknown handle. Nothing reads
    what went (under the sanitizer build such a read ends the run)."""

    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0
        cls.tmp = tempfile.TemporaryDirectory()
        cls.db = maps.catalogue(cls.tmp.name, 6)
        cls.server = _xv._xv_server_create(cls.db, 1, 0)
        assert cls.server is not None

    # Each kind: what makes it in the first frame, returning the handles of
    # the scene by role ('widget' is the one a layout moves), and the
    # commands of each role.

    def make(self, kind, first):
        if kind == 'viewport':
            viewport = zq._zqplot_viewport(first)
            return {'widget': viewport, 'axes': zq._zqplot_axes(viewport)}
        if kind == 'mapevents':
            # The map of events in the viewport that moves; its event and
            # origins windows in viewports that stay in the first frame.
            viewport = zq._zqplot_viewport(first)
            event = zq._zqplot_viewport(first)
            origins = zq._zqplot_viewport(first)
            mapevents = zq._zqplot_mapevents(viewport, event, origins)
            self.assertTrue(mapevents.startswith('mapevents:'), mapevents)
            return {'widget': viewport, 'mapevents': mapevents, 'event': event, 'origins': origins}
        if kind == 'spreadsheet':
            return {'widget': zq._zqplot_spreadsheet(first, table_cells, 't', 'nrows 6\nncols 2\n')}
        if kind == 'frame':
            frame = zq._zqplot_frame(first, 0)
            return {'widget': frame, 'button': zq._zqplot_button(frame)}
        if kind == 'splitter':
            splitter = zq._zqplot_splitter(first)
            button = zq._zqplot_button(first)
            self.assertEqual(zq._zqplot_splitter_addwidget(splitter, button, 0), 0)
            return {'widget': splitter, 'button': button}
        if kind == 'menubar':
            bar = zq._zqplot_menubar(first)
            menu = zq._zqplot_menubar_addmenu(bar, 'File')
            return {'widget': bar, 'menu': menu, 'action': zq._zqplot_menu_additem(menu, bar, 'Quit')}
        return {'widget': getattr(zq, '_zqplot_' + kind)(first)}

    def commands(self, role, handle):
        """(name, call) of each command of a kind (or of the viewports of
        a map's event and origins windows)."""
        spare = self.spare
        generic = [('getgeometry', lambda: zq._zqplot_getgeometry(handle)),
                   ('update', lambda: zq._zqplot_update(handle)),
                   ('show', lambda: zq._zqplot_show(handle)),
                   ('totop', lambda: zq._zqplot_totop(handle))]
        own = {
            'viewport': [('configure', lambda: zq._zqplot_configure(handle, 'xleft', 0, 'xright', 10)),
                         ('getwcoords', lambda: zq._zqplot_getwcoords(handle, 1, 1)),
                         ('axes', lambda: zq._zqplot_axes(handle))],
            'mapevents': [('seteventview', lambda: zq._zqplot_mapevents_seteventview(handle, self.server)),
                          ('refresheventview', lambda: zq._zqplot_mapevents_refresheventview(handle)),
                          ('setdefaults', lambda: zq._zqplot_mapevents_setdefaults(handle)),
                          ('getmap', lambda: zq._zqplot_mapevents_getmap(handle)),
                          ('itemshow', lambda: zq._zqplot_itemshow(handle)),
                          ('update', lambda: zq._zqplot_update(handle))],
            'axes': [('configure', lambda: zq._zqplot_configure(handle, 'xlabel', 'x')),
                     ('itemhide', lambda: zq._zqplot_itemhide(handle)),
                     ('itemshow', lambda: zq._zqplot_itemshow(handle))],
            'spreadsheet': [('reset', lambda: zq._zqplot_spreadsheet_reset(handle, 5, 2)),
                            ('select_row', lambda: zq._zqplot_spreadsheet_select_row(handle, 1)),
                            ('show_row', lambda: zq._zqplot_spreadsheet_show_row(handle, 2)),
                            ('sortbycolumn', lambda: zq._zqplot_spreadsheet_sortbycolumn(handle, 0, 1))],
            'frame': [('viewport', lambda: zq._zqplot_viewport(handle)),
                      ('button', lambda: zq._zqplot_button(handle))],
            'event': [('configure', lambda: zq._zqplot_configure(handle, 'xleft', 0))],
            'origins': [('configure', lambda: zq._zqplot_configure(handle, 'xleft', 0))],
            'splitter': [('addwidget', lambda: zq._zqplot_splitter_addwidget(handle, zq._zqplot_button(spare), 0))],
            'gridlayout': [('columnstretch', lambda: zq._zqplot_gridlayout_columnstretch(handle, 0, 1)),
                           ('addwidget', lambda: zq._zqplot_gridlayout_addwidget(
                               handle, zq._zqplot_button(spare), 3, 0, 1, 1))],
            'button': [('button_text', lambda: zq._zqplot_button_text(handle, 'B'))],
            'lineedit': [('lineedit_text', lambda: zq._zqplot_lineedit_text(handle, 'L'))],
            'menubar': [('addmenu', lambda: zq._zqplot_menubar_addmenu(handle, 'Edit'))],
            'menu': [('addmenu', lambda: zq._zqplot_menu_addmenu(handle, 'Sub')),
                     ('addseparator', lambda: zq._zqplot_menu_addseparator(handle))],
            'action': [('register_callback', lambda: zq._zqplot_register_callback(handle, table_cells, 'a'))],
        }[role]
        if role in ('axes', 'mapevents', 'gridlayout', 'action'):
            return own
        return own + generic

    def test_what_a_delete_leaves_works_or_is_refused(self):
        kinds = ['viewport', 'mapevents', 'spreadsheet', 'frame', 'splitter', 'button', 'lineedit', 'menubar',
                 'menu']
        cases = [(kind, origin, holder, victim)
                 for kind in kinds for holder in ('gridlayout', 'splitter')
                 for origin, victim in [('frame', 'first'), ('mainwindow', 'first'), ('frame', 'second'),
                                        ('frame', 'holder')]]
        for kind, origin, holder, victim in cases:
            with self.subTest(kind=kind, origin=origin, holder=holder, victim=victim):
                self.spare = zq._zqplot_frame('none', 0)
                if origin == 'frame':
                    first = zq._zqplot_frame('none', 0)
                else:
                    window = zq._zqplot_mainwindow('none', 0)
                    first = zq._zqplot_mainwindow_getframe(window)
                zq._zqplot_geometry(first, 300, 200, 0)
                zq._zqplot_show(first)
                scene = self.make(kind, first)
                widget = scene['widget']
                self.assertIsNotNone(widget)
                second = zq._zqplot_frame('none', 0)
                zq._zqplot_geometry(second, 400, 300, 0)
                if holder == 'gridlayout':
                    place = zq._zqplot_gridlayout(second)
                    self.assertEqual(zq._zqplot_gridlayout_addwidget(place, widget, 0, 0, 1, 1), 0)
                else:
                    place = zq._zqplot_splitter(second)
                    self.assertEqual(zq._zqplot_splitter_addwidget(place, widget, 0), 0)
                    layout = zq._zqplot_gridlayout(second)
                    self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, place, 0, 0, 1, 1), 0)
                zq._zqplot_show(second)
                _zqgrab.grab(second)
                deleted = {'first': 'mainwindow' if origin == 'mainwindow' else first, 'second': second,
                           'holder': place}[victim]
                self.assertEqual(zq._zqplot_delete(deleted), 0)
                # What goes with each delete: the first frame takes what
                # stayed in it; the second window what it holds; a grid
                # layout nothing but itself, a splitter its panes.
                stayed = {role for role in scene if role in ('event', 'origins')}
                moved = set(scene) - stayed
                roles = {'first': first, 'second': second, 'holder': place}
                roles.update(scene)
                if victim == 'first':
                    gone = {'first'} | stayed
                elif victim == 'second':
                    gone = {'second', 'holder'} | moved
                else:
                    gone = {'holder'} | (moved if holder == 'splitter' else set())
                _zqgrab.grab(self.spare)
                widget_kind = 'viewport' if kind == 'mapevents' else kind
                for role, handle in roles.items():
                    kind_of_role = {'first': 'frame', 'second': 'frame', 'holder': holder}.get(role, role)
                    for name, call in self.commands(widget_kind if role == 'widget' else kind_of_role, handle):
                        with Stderr() as err:
                            result = call()
                        if role in gone:
                            self.assertIsNone(result, '%s on %s (%s) that went' % (name, role, handle))
                            self.assertIn(gone_message(handle), err.text, name)
                        else:
                            self.assertIsNotNone(result, '%s on %s (%s): %s' % (name, role, handle, err.text))
                # Whatever is left is painted whole.
                for role in ('first', 'second'):
                    if role not in gone:
                        _zqgrab.grab(roles[role])
                left = [second] if 'second' not in gone else []
                if 'first' not in gone:
                    left.append('mainwindow' if origin == 'mainwindow' else first)
                for handle in left + [self.spare]:
                    self.assertEqual(zq._zqplot_delete(handle), 0, handle)

    def test_a_map_whose_event_or_origins_viewport_went_still_selects_events(self):
        # The map stays in its window while the viewports of its event and
        # origins windows go with the frame that holds them, one or both:
        # events are selected, the cache refreshed, the map hovered and
        # printed. What went is never drawn into.
        evids = [int(row[0]) for row in maps.table(self.db, 'event')]
        for victims in (('event',), ('origins',), ('event', 'origins'), ('frame',)):
            with self.subTest(victims=victims):
                window = zq._zqplot_frame('none', 0)
                zq._zqplot_geometry(window, 400, 300, 0)
                side = zq._zqplot_frame('none', 0)
                zq._zqplot_geometry(side, 300, 200, 0)
                viewport = zq._zqplot_viewport(window)
                scene = {'event': zq._zqplot_viewport(side), 'origins': zq._zqplot_viewport(side), 'frame': side}
                mapevents = zq._zqplot_mapevents(viewport, scene['event'], scene['origins'])
                self.assertEqual(zq._zqplot_mapevents_setdefaults_nort(mapevents), 0)
                self.assertEqual(zq._zqplot_mapevents_seteventview(mapevents, self.server), 0)
                zq._zqplot_show(window)
                zq._zqplot_show(side)
                self.assertEqual(zq._zqplot_configure(mapevents, 'show_evid', evids[0]), 0)
                _zqgrab.grab(side)
                for victim in victims:
                    self.assertEqual(zq._zqplot_delete(scene[victim]), 0)
                _zqgrab.grab(window)
                for evid in evids[1:4]:
                    self.assertEqual(zq._zqplot_configure(mapevents, 'show_evid', evid), 0)
                    self.assertEqual(zq._zqplot_mapevents_refresheventview(mapevents), 0)
                    _zqgrab.grab(window)
                for x in range(20, 400, 40):
                    _zqgrab.mouse(viewport, 2, x, 150, x, 150, 0, 0, 0)
                with tempfile.TemporaryDirectory() as d:
                    self.assertEqual(zq._zqplot_print(window, 0, os.path.join(d, 'map.pdf')), 0)
                if 'frame' not in victims:
                    _zqgrab.grab(side)
                    self.assertEqual(zq._zqplot_delete(side), 0)
                self.assertEqual(zq._zqplot_delete(window), 0)


if __name__ == '__main__':
    zqtest.main()

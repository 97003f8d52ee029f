"""What each _zqplot function sends and how it turns the reply into a value,
run in the recording test host: every command is seen exactly as sent,
and every reply (failures and missing replies included) is the test's."""

import threading
import unittest

import _zqrecorder as rec
import zqtest
from zqtest import call

zq = zqtest.module()

VIEWPORT, MAP, MAPEVENTS, FRAME, MAINWINDOW = 0, 5, 6, 9, 20
FAILED = 'ZQ_GraphicsServer_send_pvt: cmd h, response error:\nthe server says no\n\n'


class Base(unittest.TestCase):
    def setUp(self):
        rec.commands()
        rec.clear_items()
        rec.set_state(0)
        rec.set_global(True)
        rec.take_log()

    def sent(self):
        return rec.commands()

    def only(self, name, target, texts=None):
        """Exactly one command went out, as a plain send with the interpreter
        lock released and no key/value pairs."""
        sent = self.sent()
        self.assertEqual(len(sent), 1, sent)
        command = sent[0]
        self.assertEqual((command['name'], command['target'], command['texts']), (name, target, texts))
        self.assertEqual(command['form'], 'send')
        self.assertEqual(command['pairs'], [])
        self.assertFalse(command['lock_held'])
        return command

    def refused(self, function, args, message):
        """The call reports exactly message, returns None and sends nothing."""
        result, err = call(function, *args)
        self.assertIsNone(result)
        self.assertEqual(err, message)
        self.assertEqual(self.sent(), [])
        self.assertEqual(rec.take_log(), '')


class Creators(Base):
    CASES = [
        # function, arguments, command, target, texts
        ('_zqplot_viewport', ('frame:1',), 'viewport', 'frame:1', None),
        ('_zqplot_axes', ('viewport:2',), 'axes', 'viewport:2', None),
        ('_zqplot_polyline', ('viewport:2',), 'polyline', 'viewport:2', None),
        ('_zqplot_polypoint', ('viewport:2',), 'polypoint', 'viewport:2', None),
        ('_zqplot_map', ('viewport:2',), 'map', 'viewport:2', None),
        ('_zqplot_textpopup', ('viewport:2',), 'textpopup', 'viewport:2', None),
        # Position strings reach the server as typed.
        ('_zqplot_text', ('viewport:2', 'M = 5.1', '10.5', '-2c'), 'text', 'viewport:2', ['M = 5.1', '10.5', '-2c']),
        ('_zqplot_mapevents', ('viewport:2',), 'mapevents', 'viewport:2', None),
        ('_zqplot_mapevents', ('viewport:2', 'viewport:3'), 'mapevents', 'viewport:2', ['viewport:3']),
        ('_zqplot_mapevents', ('viewport:2', 'viewport:3', 'viewport:4'), 'mapevents', 'viewport:2',
         ['viewport:3', 'viewport:4']),
        ('_zqplot_frame', ('none',), 'frame', 'none', None),
        ('_zqplot_frame', ('none', 1), 'frame', 'none', ['1']),
        ('_zqplot_frame', ('frame:3', 0), 'frame', 'frame:3', ['0']),
        ('_zqplot_mainwindow', ('none',), 'mainwindow', 'none', None),
        ('_zqplot_mainwindow', ('none', True), 'mainwindow', 'none', ['1']),
    ]

    def test_each_creator_sends_its_command_and_returns_the_new_handle(self):
        for function, args, command, target, texts in self.CASES:
            with self.subTest(function=function, args=args):
                rec.reply(text=command + ':77')
                result, err = call(getattr(zq, function), *args)
                self.assertEqual((result, err), (command + ':77', ''))
                self.only(command, target, texts)

    def test_a_failed_creation_is_reported_once_with_parent_command_and_server_text(self):
        for function, args, command, target, texts in self.CASES:
            with self.subTest(function=function):
                rec.reply(rc=-1, status=1, text='error', error=FAILED)
                result, err = call(getattr(zq, function), *args)
                self.assertIsNone(result)
                self.assertEqual(err, "python_zqplot_create_item: ZQ_GraphicsServer_send(%s,%s) error: '%s'\n"
                                 % (target, command, FAILED))
                self.assertEqual(rec.take_log(), '')
                self.sent()

    def test_long_handles_come_back_whole(self):
        handle = 'frame:' + '9' * 60
        rec.reply(text=handle)
        self.assertEqual(zq._zqplot_frame('none'), handle)


class ItemFunctions(Base):
    CASES = [
        # function, required type, wrong-type message, command, returns the reply text
        ('_zqplot_map_setdefaults', MAP, 'python_zqplot_map_setdefaults: %s not a map item.\n',
         'map_setdefaults', False),
        ('_zqplot_map_gettaskbar', MAP, 'python_zqplot_map_gettaskbar: %s must be map handle\n',
         'map_gettaskbar', True),
        ('_zqplot_mapevents_setdefaults', MAPEVENTS,
         'python_zqplot_mapevents_setdefaults: %s not a mapevents item.\n', 'mapevents_setdefaults', False),
        ('_zqplot_mapevents_setdefaults_nort', MAPEVENTS,
         'python_zqplot_mapevents_setdefaults_nort: %s not a mapevents item.\n', 'mapevents_setdefaults_nort',
         False),
        ('_zqplot_mapevents_refresheventview', MAPEVENTS,
         'python_zqplot_mapevents_refresheventview: %s not a mapevents item.\n', 'mapevents_refresheventview',
         False),
        ('_zqplot_mapevents_getmap', MAPEVENTS, 'python_zqplot_mapevents_getmap: %s must be mapevents handle\n',
         'mapevents_getmap', True),
        ('_zqplot_mapevents_gettaskbar', MAPEVENTS,
         'python_zqplot_mapevents_gettaskbar: %s must be mapevents handle\n', 'mapevents_gettaskbar', True),
        ('_zqplot_mainwindow_getframe', MAINWINDOW,
         'python_zqplot_mainwindow_getframe: %s must be mainwindow handle\n', 'mainwindow_getframe', True),
        ('_zqplot_frame_seteventtransparency', FRAME,
         'python_zqplot_frame_seteventtransparency: %s must be frame handle\n', 'frame_seteventtransparency',
         False),
        ('_zqplot_frame_cleareventtransparency', FRAME,
         'python_zqplot_frame_cleareventtransparency: %s must be frame handle\n', 'frame_cleareventtransparency',
         False),
    ]

    def test_right_type_sends_the_command_and_converts_the_reply(self):
        for function, required, _, command, text_result in self.CASES:
            with self.subTest(function=function):
                rec.add_item('item:5', required)
                rec.reply(text='taskbar:9')
                result, err = call(getattr(zq, function), 'item:5')
                self.assertEqual(err, '')
                self.assertEqual(result, 'taskbar:9' if text_result else 0)
                self.only(command, 'item:5')

    def test_wrong_type_is_refused_with_the_functions_own_message(self):
        for function, required, wrong, _, _ in self.CASES:
            other = VIEWPORT if required != VIEWPORT else FRAME
            with self.subTest(function=function):
                rec.add_item('other:3', other)
                self.refused(getattr(zq, function), ('other:3',), wrong % 'other:3')

    def test_unknown_handle_is_reported_with_the_registrys_own_message(self):
        for function, _, _, _, _ in self.CASES:
            with self.subTest(function=function):
                name = 'python' + function
                self.refused(getattr(zq, function), ('nosuch:1',),
                             "%s: ZQ_GraphicsServer_get_item(nosuch:1) error: "
                             "'ZQ_GraphicsServer_get_item: Handle 'nosuch:1' not found.\n'\n" % name)

    def test_a_failed_send_names_the_function_itself_and_the_handle(self):
        for function, required, _, _, _ in self.CASES:
            with self.subTest(function=function):
                rec.add_item('item:5', required)
                rec.reply(rc=-1, status=1, error=FAILED)
                result, err = call(getattr(zq, function), 'item:5')
                self.assertIsNone(result)
                self.assertEqual(err, "python%s: ZQ_GraphicsServer_send(item:5) error: '%s'\n" % (function, FAILED))
                self.sent()


class Getwcoords(Base):
    def setUp(self):
        super().setUp()
        rec.add_item('viewport:1', VIEWPORT)

    def test_pixels_go_as_three_decimals_and_the_reply_list_comes_back_as_floats(self):
        rec.reply(list=['-122.250', '37.500'])
        self.assertEqual(call(zq._zqplot_getwcoords, 'viewport:1', 10, 20.25), ((-122.25, 37.5), ''))
        self.only('getwcoords', 'viewport:1', ['10.000', '20.250'])
        rec.reply(list=['1', '2'])
        zq._zqplot_getwcoords('viewport:1', -0.0004, 1e6 + 0.12345)
        self.assertEqual(self.sent()[0]['texts'], ['-0.000', '1000000.123'])

    def test_an_entry_that_is_no_number_is_reported_and_gives_none(self):
        for entries, bad in ((['1.0', 'east'], 'east'), (['north', '2.0'], 'north'), (['1.0'], '')):
            with self.subTest(entries=entries):
                rec.reply(list=entries)
                self.assertEqual(call(zq._zqplot_getwcoords, 'viewport:1', 1, 2),
                                 (None, 'python_zqplot_getwcoords: Problem converting %s return value\n' % bad))
                self.sent()

    def test_only_a_viewport_is_asked(self):
        rec.add_item('frame:2', FRAME)
        self.refused(zq._zqplot_getwcoords, ('frame:2', 1, 2),
                     'python_zqplot_getwcoords: Cannot use frame:2, need viewport\n')


class Configure(Base):
    def setUp(self):
        super().setUp()
        rec.add_item('polyline:4', 3)

    def lines(self, *args):
        result, err = call(zq._zqplot_configure, 'polyline:4', *args)
        self.assertEqual((result, err), (0, ''))
        sent = self.sent()
        self.assertEqual(len(sent), 1)
        self.assertEqual((sent[0]['form'], sent[0]['name'], sent[0]['target'], sent[0]['texts']),
                         ('send2', 'configure', 'polyline:4', None))
        self.assertFalse(sent[0]['lock_held'])
        return sent[0]['lines']

    def test_values_are_written_in_the_general_format(self):
        class Text(str):
            pass

        class Number(float):
            def __repr__(self):
                return 'not this'

            __str__ = __repr__

        cases = [
            (5, '5'), (-7, '-7'), (True, '1'), (False, '0'), (2**62, str(2**62)),
            # Past a long, still the number in decimal: a double setting
            # takes it, an int setting refuses it naming the key.
            (2**70, str(2**70)), (-2**80, str(-2**80)),
            (2.5, '2.5'), (3.0, '3.0'), (1e20, '1e+20'), (0.1, '0.1'), (-1.5e-7, '-1.5e-07'),
            (float('inf'), 'inf'), (Number(0.25), '0.25'),
            # Twelve significant digits: no rounding noise, long whole
            # numbers with an exponent.
            (0.1 + 0.2, '0.3'), (1.1 * 1.1, '1.21'), (sum([0.1] * 10), '1.0'),
            (12345678901.0, '12345678901.0'), (123456789012.0, '1.23456789012e+11'),
            (1e16, '1e+16'), (5e-324, '4.94065645841e-324'), (float('-inf'), '-inf'), (float('nan'), 'nan'),
            # More digits where twelve would change the number beyond its
            # rounding noise: it is sent whole.
            (1 / 3, '0.3333333333333333'), (-2 / 3, '-0.6666666666666666'),
            (1700000000.125, '1700000000.125'), (1234567890123.0, '1234567890123.0'),
            ('red', 'red'), ('1 2 3', '1 2 3'), (Text('blue'), 'blue'), ('Å ✓', 'Å ✓'),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(self.lines('key', value), ['key ' + text])

    def test_an_empty_value_is_not_sent_and_the_call_says_so(self):
        # A line without a value is no pair to the server: the pair is
        # left out, the others go, the result stays 0.
        for empty in ('', '  ', '\t'):
            with self.subTest(value=empty):
                result, err = call(zq._zqplot_configure, 'polyline:4', 'a', 1, 'key', empty, 'b', 2)
                self.assertEqual(result, 0)
                self.assertEqual(err, "python_zqplot_config: The value '%s' for key is empty: nothing is sent for "
                                      "it.\n" % empty)
                self.assertEqual(self.sent()[0]['lines'], ['a 1', 'b 2'])

    def test_pairs_go_as_lines_in_order(self):
        self.assertEqual(self.lines('xmin', 0, 'xmax', 10.5, 'color', 'red', 'visible', True),
                         ['xmin 0', 'xmax 10.5', 'color red', 'visible 1'])

    def test_one_bad_pair_stops_the_whole_call(self):
        for args, message in [
            ((5, 'key', 1), 'python_zqplot_config: Cannot parse handle - must be string.'),
            ((b'polyline:4', 'key', 1), 'python_zqplot_config: Cannot parse handle - must be string.'),
            (('polyline:4', 'a', 1, 7, 2), 'python_zqplot_config: Cannot parse key - must be string.'),
            (('polyline:4', 'a', 1, 'b'), 'python_zqplot_config: Need key-value pairs.'),
            # The part's text, then which value and key.
            (('polyline:4', 'a', 1, 'b', None),
             'python_zqplot_config: Cannot parse value. The value None for b is no text, int or float.'),
            (('polyline:4', 'a', 1, 'b', [1, 2]),
             'python_zqplot_config: Cannot parse value. The value [1, 2] for b is no text, int or float.'),
            (('polyline:4', 'a', b'bytes'),
             "python_zqplot_config: Cannot parse value. The value b'bytes' for a is no text, int or float."),
        ]:
            with self.subTest(args=args):
                self.refused(zq._zqplot_configure, args, message + '\n')

    def test_a_failed_configure_names_the_handle(self):
        rec.reply(rc=-1, status=1, error=FAILED)
        self.assertEqual(call(zq._zqplot_configure, 'polyline:4', 'k', 1),
                         (None, "python_zqplot_configure: ZQ_GraphicsServer_send(polyline:4) error: '%s'\n" % FAILED))


class WidgetFunctions(Base):
    def test_geometry_sends_size_or_position_and_size(self):
        for args, command, texts in [
            (('frame:1', 400, 300, 1), 'geometry_fixed', ['400', '300']),
            (('frame:1', 400, 300, 0), 'geometry', ['400', '300']),
            (('frame:1', 10, 20, 400, 300, 0), 'geometry', ['10', '20', '400', '300']),
            (('frame:1', -10, 20, 400, 300, 2), 'geometry_fixed', ['-10', '20', '400', '300']),
        ]:
            with self.subTest(args=args):
                self.assertEqual(call(zq._zqplot_geometry, *args), (0, ''))
                self.only(command, 'frame:1', texts)

    def test_show_hide_update_send_their_command_and_name_the_target_on_failure(self):
        for function, command in (('_zqplot_show', 'show'), ('_zqplot_hide', 'hide'), ('_zqplot_update', 'update')):
            with self.subTest(function=function):
                self.assertEqual(call(getattr(zq, function), 'frame:1'), (0, ''))
                self.only(command, 'frame:1')
                rec.reply(rc=-1, status=1, error=FAILED)
                self.assertEqual(call(getattr(zq, function), 'frame:1'),
                                 (None, "python%s: ZQ_GraphicsServer_send(frame:1) error: '%s'\n" % (function, FAILED)))
                self.sent()

    def test_a_success_without_a_reply_counts_as_a_failure(self):
        rec.reply(missing=True)
        self.assertEqual(call(zq._zqplot_show, 'frame:1'),
                         (None, "python_zqplot_show: ZQ_GraphicsServer_send(frame:1) error: "
                                "'python_zqplot_send: no reply to 'show'.\n'\n"))
        rec.reply(missing=True)
        self.assertEqual(call(zq._zqplot_frame, 'none'),
                         (None, "python_zqplot_create_item: ZQ_GraphicsServer_send(none,frame) error: "
                                "'python_zqplot_send: no reply to 'frame'.\n'\n"))
        rec.add_item('viewport:1', VIEWPORT)
        rec.reply(missing=True)
        self.assertIsNone(call(zq._zqplot_getwcoords, 'viewport:1', 1, 1)[0])

    def test_without_a_server_every_request_fails_cleanly(self):
        rec.set_global(False)
        self.assertEqual(call(zq._zqplot_show, 'frame:1'),
                         (None, "python_zqplot_show: ZQ_GraphicsServer_send(frame:1) error: "
                                "'ZQ_GraphicsServer_send: no graphics server.\n'\n"))
        self.assertEqual(call(zq._zqplot_mainwindow_getframe, 'mainwindow'),
                         (None, "python_zqplot_mainwindow_getframe: ZQ_GraphicsServer_get_item(mainwindow) error: "
                                "'ZQ_GraphicsServer_get_item: Handle 'mainwindow' not found.\n'\n"))
        self.assertEqual(call(zq._zqplot_quit), (0, ''))
        self.assertEqual(rec.take_log(), '')


class MainLoops(Base):
    def test_quit_sends_quit_whatever_the_arguments_and_reports_nothing(self):
        for args in ((), (1, 'x'), (None,)):
            with self.subTest(args=args):
                self.assertEqual(call(zq._zqplot_quit, *args), (0, ''))
                self.only('quit', 'toplevel')
        rec.reply(rc=-1, status=1, error=FAILED)
        self.assertEqual(call(zq._zqplot_quit), (0, ''))
        self.assertEqual(rec.take_log(), '')
        self.sent()

    def test_qtmainloop_sends_exec_to_toplevel(self):
        self.assertEqual(call(zq._zqplot_qtmainloop), (0, ''))
        self.only('exec', 'toplevel')
        rec.reply(rc=-1, status=1, error=FAILED)
        self.assertEqual(call(zq._zqplot_qtmainloop),
                         (None, "python_zqplot_qtmainloop: ZQ_GraphicsServer_send(toplevel) error: '%s'\n" % FAILED))

    def test_setserver_takes_only_the_address_of_the_processs_server(self):
        address = rec.address()
        for text in ('0x%x' % address, '0X%X' % address, str(address)):
            with self.subTest(text=text):
                self.assertEqual(call(zq._zqplot_setserver, text), (0, ''))
        for text, message in [
            ('0x10', "python_zqplot_setserver: '0x10' is not the address of this process's graphics server\n"),
            ('0x%xg' % address, "python_zqplot_setserver: Unable to parse address string '0x%xg'\n" % address),
            ('server', "python_zqplot_setserver: Unable to parse address string 'server'\n"),
            ('-1', "python_zqplot_setserver: '-1' is not the address of this process's graphics server\n"),
            # No address at all is no server either.
            ('', "python_zqplot_setserver: '' is not the address of this process's graphics server\n"),
            ('0x0', "python_zqplot_setserver: '0x0' is not the address of this process's graphics server\n"),
            ('0', "python_zqplot_setserver: '0' is not the address of this process's graphics server\n"),
        ]:
            with self.subTest(text=text):
                self.refused(zq._zqplot_setserver, (text,), message)
        self.assertEqual(self.sent(), [])

    def test_pymainloop_returns_once_the_server_has_ended(self):
        self.assertEqual(zq._zqplot_setserver('0x%x' % rec.address()), 0)
        rec.set_state(3)
        self.assertEqual(zq._zqplot_pymainloop(), 0)
        # It waits, with the interpreter lock free, until another thread
        # ends the server.
        rec.set_state(1)
        started = threading.Event()

        def end_server():
            started.wait()
            rec.set_state(3)

        ender = threading.Thread(target=end_server)
        ender.start()
        started.set()
        self.assertEqual(zq._zqplot_pymainloop(), 0)
        ender.join()
        self.assertEqual(rec.state(), 3)
        self.assertEqual(self.sent(), [])

    def test_a_refused_null_address_keeps_the_server_that_pymainloop_follows(self):
        self.assertEqual(zq._zqplot_setserver('0x%x' % rec.address()), 0)
        for text in ('', '0x0'):
            self.assertIsNone(call(zq._zqplot_setserver, text)[0])
        rec.set_state(3)
        # pymainloop runs in a thread of its own so that a loop that never
        # ends fails the test instead of hanging it.
        returned = []
        loop = threading.Thread(target=lambda: returned.append(zq._zqplot_pymainloop()), daemon=True)
        loop.start()
        loop.join(20)
        self.assertFalse(loop.is_alive(), 'pymainloop did not return after the server ended')
        self.assertEqual(returned, [0])


class Eventview(Base):
    def setUp(self):
        super().setUp()
        rec.add_item('mapevents:7', MAPEVENTS)

    def test_the_pointer_behind_a_handle_is_sent(self):
        handle, address = rec.make_handle('xvserver:')
        self.assertRegex(handle, r'^xvserver:[0-9]+$')
        self.assertEqual(call(zq._zqplot_mapevents_seteventview, 'mapevents:7', handle), (0, ''))
        sent = self.sent()
        self.assertEqual([(s['form'], s['name'], s['target'], s['pointers']) for s in sent],
                         [('send_extra', 'mapevents_seteventview', 'mapevents:7', [address])])
        self.assertFalse(sent[0]['lock_held'])

    def test_text_that_is_not_a_live_handle_is_refused(self):
        handle, address = rec.make_handle('xvserver:')
        forgotten, _ = rec.make_handle('xvserver:')
        self.assertNotEqual(handle, forgotten)
        rec.forget_handle(forgotten)
        for text in ('nonsense', '0x%x' % address, 'xvserver:999999', forgotten, ''):
            with self.subTest(text=text):
                self.refused(zq._zqplot_mapevents_seteventview, ('mapevents:7', text),
                             'python_zqplot_mapevents_seteventview: Cannot parse eventview handle.\n')

    def test_a_handle_of_another_kind_is_refused(self):
        # Handles of the event-cache module's clients, views and records
        # stand for objects that are no event cache: none is ever sent.
        for prefix in ('xvclient:', 'xvevents:', 'xvevent:', 'xvdetections:', 'xvserverx:', 'xvserve'):
            handle, _ = rec.make_handle(prefix)
            with self.subTest(handle=handle):
                self.refused(zq._zqplot_mapevents_seteventview, ('mapevents:7', handle),
                             'python_zqplot_mapevents_seteventview: Cannot parse eventview handle.\n')

    def test_the_type_is_checked_before_the_handle(self):
        rec.add_item('map:1', MAP)
        handle, _ = rec.make_handle('xvserver:')
        self.refused(zq._zqplot_mapevents_seteventview, ('map:1', handle),
                     'python_zqplot_mapevents_seteventview: map:1 must be mapevents handle\n')

    def test_a_failed_send_names_the_item(self):
        handle, _ = rec.make_handle('xvserver:')
        rec.reply(rc=-1, status=1, error=FAILED)
        self.assertEqual(call(zq._zqplot_mapevents_seteventview, 'mapevents:7', handle),
                         (None, "python_zqplot_mapevents_seteventview: ZQ_GraphicsServer_send(mapevents:7) "
                                "error: '%s'\n" % FAILED))


class Handles(Base):
    def test_handles_name_their_pointer_until_forgotten(self):
        first, a = rec.make_handle('xvevents:')
        second, b = rec.make_handle('xvevents:')
        self.assertNotEqual(first, second)
        self.assertEqual((rec.handle_pointer(first), rec.handle_pointer(second)), (a, b))
        self.assertEqual(rec.forget_handle(first), a)
        with self.assertRaises(ValueError):
            rec.handle_pointer(first)
        with self.assertRaises(TypeError):
            rec.handle_pointer(5)
        self.assertEqual(rec.handle_pointer(second), b)


class ArgumentErrors(Base):
    def test_every_function_reports_its_usage_and_sends_nothing(self):
        for function, args, usage in zqtest.USAGE_CASES:
            with self.subTest(function=function, args=args):
                self.refused(getattr(zq, function), args, usage + '\n')


if __name__ == '__main__':
    zqtest.main()

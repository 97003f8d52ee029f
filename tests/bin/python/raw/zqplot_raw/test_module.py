"""_zqplot inside zqpy, against the real graphics server: usage texts,
handles of windows and frames, type checks on real items, and the
server's own error replies coming back as reported failures."""

import re
import unittest

import zqtest
from zqtest import call

zq = zqtest.module()

HANDLE = re.compile(r'^frame:([0-9]+)$')


class ArgumentErrors(unittest.TestCase):
    def test_every_function_prints_its_exact_usage_and_returns_none(self):
        for function, args, usage in zqtest.USAGE_CASES:
            with self.subTest(function=function, args=args):
                self.assertEqual(call(getattr(zq, function), *args), (None, usage + '\n'))

    def test_the_method_table_documents_every_function(self):
        for function, _, _ in zqtest.USAGE_CASES:
            self.assertTrue(getattr(zq, function).__doc__)
        self.assertEqual(zq._zqplot_quit.__doc__, 'Quit the qt server')
        self.assertEqual(zq._zqplot_mainwindow_getframe.__doc__, 'Return a Qt main window widget central widget frame')


class Windows(unittest.TestCase):
    def test_handles_of_windows_and_frames(self):
        top, err = call(zq._zqplot_frame, 'none', 0)
        self.assertEqual(err, '')
        child = zq._zqplot_frame(top)
        self.assertRegex(top, HANDLE)
        self.assertRegex(child, HANDLE)
        # One counter for every kind of item.
        self.assertGreater(int(HANDLE.match(child).group(1)), int(HANDLE.match(top).group(1)))
        self.assertEqual(zq._zqplot_mainwindow('none', 0), 'mainwindow')
        central = zq._zqplot_mainwindow_getframe('mainwindow')
        self.assertRegex(central, HANDLE)
        self.assertRegex(zq._zqplot_frame('mainwindow'), HANDLE)

    def test_type_checks_use_the_servers_registry(self):
        top = zq._zqplot_frame('none', 0)
        zq._zqplot_mainwindow('none', 0)
        for function, args, message in [
            (zq._zqplot_mainwindow_getframe, (top,), 'python_zqplot_mainwindow_getframe: %s must be mainwindow handle\n'
             % top),
            (zq._zqplot_frame_seteventtransparency, ('mainwindow',),
             'python_zqplot_frame_seteventtransparency: mainwindow must be frame handle\n'),
            (zq._zqplot_frame_cleareventtransparency, ('mainwindow',),
             'python_zqplot_frame_cleareventtransparency: mainwindow must be frame handle\n'),
            (zq._zqplot_getwcoords, (top, 1, 2), 'python_zqplot_getwcoords: Cannot use %s, need viewport\n' % top),
            (zq._zqplot_map_setdefaults, (top,), 'python_zqplot_map_setdefaults: %s not a map item.\n' % top),
            (zq._zqplot_mapevents_getmap, ('mainwindow',),
             'python_zqplot_mapevents_getmap: mainwindow must be mapevents handle\n'),
            (zq._zqplot_frame_seteventtransparency, ('frame:99999',),
             "python_zqplot_frame_seteventtransparency: ZQ_GraphicsServer_get_item(frame:99999) error: "
             "'ZQ_GraphicsServer_get_item: Handle 'frame:99999' not found.\n'\n"),
        ]:
            with self.subTest(function=function.__name__, args=args):
                self.assertEqual(call(function, *args), (None, message))
        self.assertEqual(call(zq._zqplot_frame_seteventtransparency, top), (0, ''))
        self.assertEqual(call(zq._zqplot_frame_cleareventtransparency, top), (0, ''))

    def test_geometry_of_a_window(self):
        top = zq._zqplot_frame('none', 0)
        self.assertEqual(call(zq._zqplot_geometry, top, 300, 200, 0), (0, ''))
        self.assertEqual(call(zq._zqplot_geometry, top, 10, 20, 300, 200, 1), (0, ''))

    def test_the_servers_error_reply_comes_back_as_a_reported_failure(self):
        top = zq._zqplot_frame('none', 0)
        for function, args, line in [
            (zq._zqplot_geometry, ('nosuch', 300, 200, 0), "python_zqplot_geometry: ZQ_GraphicsServer_send(nosuch) error: '"),
            (zq._zqplot_frame, ('nosuch',), "python_zqplot_create_item: ZQ_GraphicsServer_send(nosuch,frame) error: '"),
            (zq._zqplot_viewport, ('nosuch',),
             "python_zqplot_create_item: ZQ_GraphicsServer_send(nosuch,viewport) error: '"),
            (zq._zqplot_axes, ('nosuch',), "python_zqplot_create_item: ZQ_GraphicsServer_send(nosuch,axes) error: '"),
            (zq._zqplot_text, ('nosuch', 'x', '1', '2'),
             "python_zqplot_create_item: ZQ_GraphicsServer_send(nosuch,text) error: '"),
            # Plain widgets take no settings.
            (zq._zqplot_configure, (top, 'color', 'red'),
             "python_zqplot_configure: ZQ_GraphicsServer_send(%s) error: '" % top),
        ]:
            with self.subTest(function=function.__name__, args=args):
                result, err = call(function, *args)
                self.assertIsNone(result)
                self.assertTrue(err.startswith(line), err)
                self.assertIn('response error:', err)
                self.assertTrue(err.endswith("'\n"), err)
        # Each report carries its own server text only.
        result, err = call(zq._zqplot_frame, 'nosuch2')
        self.assertNotIn('nosuch,', err)


class Server(unittest.TestCase):
    def test_only_the_launchers_server_is_accepted(self):
        import _zqprobe
        address = _zqprobe.address()
        self.assertNotEqual(address, 0)
        self.assertEqual(call(zq._zqplot_setserver, '0x%x' % address), (0, ''))
        self.assertEqual(call(zq._zqplot_setserver, '0x%x' % (address + 8)),
                         (None, "python_zqplot_setserver: '0x%x' is not the address of this process's "
                                "graphics server\n" % (address + 8)))

    def test_qtmainloop_may_be_entered_more_than_once(self):
        self.assertEqual(call(zq._zqplot_qtmainloop), (0, ''))
        self.assertEqual(call(zq._zqplot_qtmainloop), (0, ''))
        self.assertRegex(zq._zqplot_frame('none', 0), HANDLE)


if __name__ == '__main__':
    zqtest.main()

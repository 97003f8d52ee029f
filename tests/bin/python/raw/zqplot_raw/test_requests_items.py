"""What the item, window and printing functions of _zqplot send and how
they turn replies into values, run in the recording test host: every
command is seen exactly as sent, and every reply is the test's."""

import unittest

import _zqrecorder as rec
import zqtest
from zqtest import call

zq = zqtest.module()

FAILED = 'ZQ_GraphicsServer_send_pvt: cmd h, response error:\nthe server says no\n\n'


class Base(unittest.TestCase):
    def setUp(self):
        rec.commands()
        rec.clear_items()
        rec.set_state(0)
        rec.set_global(True)
        rec.take_log()

    def only(self, name, target, texts=None):
        """Exactly one command went out, as a plain send with the
        interpreter lock released and no key/value pairs."""
        sent = rec.commands()
        self.assertEqual(len(sent), 1, sent)
        command = sent[0]
        self.assertEqual((command['name'], command['target'], command['texts']), (name, target, texts))
        self.assertEqual((command['form'], command['pairs'], command['lock_held']), ('send', [], False))


# function, arguments, command, target (also named in the failure line
# unless given), texts, reply text, result
CASES = [
    ('_zqplot_itemshow', ('polyline:4',), 'itemshow', 'polyline:4', None, None, 0),
    ('_zqplot_itemhide', ('polyline:4',), 'itemhide', 'polyline:4', None, None, 0),
    ('_zqplot_setlayer', ('polyline:4', 'grid'), 'setlayer', 'polyline:4', ['grid'], 'grid:vp0003', 'grid:vp0003'),
    # The item was in that layer already: an empty name comes back.
    ('_zqplot_setlayer', ('polyline:4', 'grid'), 'setlayer', 'polyline:4', ['grid'], '', ''),
    ('_zqplot_setlayervisibility', ('grid:vp0003',), 'setlayervisibility', 'grid:vp0003', ['1'], None, 0),
    ('_zqplot_setlayervisibility', ('grid:vp0003', 0), 'setlayervisibility', 'grid:vp0003', ['0'], None, 0),
    ('_zqplot_setlayervisibility', ('grid:vp0003', -2), 'setlayervisibility', 'grid:vp0003', ['-2'], None, 0),
    ('_zqplot_getviewport', ('text:9',), 'getviewport', 'text:9', None, 'viewport:3', 'viewport:3'),
    ('_zqplot_setitemstale', ('text:9',), 'setitemstale', 'text:9', None, None, 0),
    ('_zqplot_position', ('frame:1', 10, -20), 'position', 'frame:1', ['10', '-20'], None, 0),
    ('_zqplot_delete', ('frame:1',), 'delete', 'frame:1', None, None, 0),
    ('_zqplot_totop', ('text:9',), 'totop', 'text:9', None, None, 0),
    ('_zqplot_tobottom', ('frame:1',), 'tobottom', 'frame:1', None, None, 0),
    ('_zqplot_setstylesheet', ('QFrame { color: red }',), 'setstylesheet', 'root', ['QFrame { color: red }'],
     None, 0),
    ('_zqplot_setstylesheet', ('frame:1', 'QFrame { color: red }'), 'setstylesheet', 'frame:1',
     ['QFrame { color: red }'], None, 0),
    ('_zqplot_print', ('frame:1',), 'print', 'frame:1', ['0'], None, 0),
    ('_zqplot_print', ('frame:1', 0), 'print', 'frame:1', ['0'], None, 0),
    ('_zqplot_print', ('frame:1', 1, 'out.pdf'), 'print', 'frame:1', ['1', 'out.pdf'], None, 0),
    ('_zqplot_print', ('mainwindow', 7), 'print', 'mainwindow', ['1'], None, 0),
    ('_zqplot_print', ('viewport:2', False, 'é.pdf'), 'print', 'viewport:2', ['0', 'é.pdf'], None, 0),
    ('_zqplot_printdialog', ('frame:1', 'viewport:2'), 'printdialog', 'frame:1', ['0', 'viewport:2'], None, 0),
    ('_zqplot_printdialog', ('mainwindow', 'frame:1', -1), 'printdialog', 'mainwindow', ['1', 'frame:1'], None, 0),
    ('_zqplot_pagedialog', ('frame:1',), 'pagedialog', 'frame:1', None, None, 0),
]


class Sends(Base):
    def test_each_function_sends_its_command_and_converts_the_reply(self):
        for function, args, command, target, texts, text, result in CASES:
            with self.subTest(function=function, args=args):
                rec.reply(text=text if text is not None else command)
                self.assertEqual(call(getattr(zq, function), *args), (result, ''))
                self.only(command, target, texts)

    def test_a_failed_send_names_the_target_except_printdialog_which_names_the_widget(self):
        for function, args, command, target, texts, text, result in CASES:
            named = args[1] if function == '_zqplot_printdialog' else target
            with self.subTest(function=function, args=args):
                rec.reply(rc=-1, status=1, error=FAILED)
                self.assertEqual(call(getattr(zq, function), *args),
                                 (None, "python%s: ZQ_GraphicsServer_send(%s) error: '%s'\n" % (function, named, FAILED)))
                self.assertEqual(rec.take_log(), '')
                rec.commands()

    def test_names_come_back_whole(self):
        name = 'layer' + 'x' * 60 + ':vp0001'
        rec.reply(text=name)
        self.assertEqual(zq._zqplot_setlayer('polyline:4', 'layer' + 'x' * 60), name)


class Geometry(Base):
    def test_getgeometry_returns_six_integers(self):
        rec.reply(list=['110', '-20', '10', '0', '400', '300'])
        self.assertEqual(call(zq._zqplot_getgeometry, 'frame:1'), ((110, -20, 10, 0, 400, 300), ''))
        self.only('getgeometry', 'frame:1')

    def test_getscreen_returns_the_screen_the_server_used(self):
        rec.reply(list=['1', '1920', '0', '1920', '1050'])
        self.assertEqual(call(zq._zqplot_getscreen, 7), ((1, 1920, 0, 1920, 1050), ''))
        self.only('getscreen', 'root', ['7'])
        rec.reply(list=['0', '0', '0', '800', '600'])
        self.assertEqual(zq._zqplot_getscreen(-3)[0], 0)
        self.only('getscreen', 'root', ['-3'])

    def test_the_first_entry_that_is_no_integer_is_reported(self):
        for function, args, entries, bad in [
            ('_zqplot_getgeometry', ('frame:1',), ['1', '2', 'wide', 'x', '5', '6'], 'wide'),
            ('_zqplot_getgeometry', ('frame:1',), ['1', '2', '3', '4', '5', '6.5'], '6.5'),
            ('_zqplot_getgeometry', ('frame:1',), ['0x10', '2', '3', '4', '5', '6'], '0x10'),
            ('_zqplot_getgeometry', ('frame:1',), ['1', '2', '3'], ''),
            ('_zqplot_getscreen', (0,), ['0', '', '0', '8', '9'], ''),
            ('_zqplot_getscreen', (0,), ['0', '0', '0', '99999999999', '9'], '99999999999'),
            ('_zqplot_getscreen', (0,), [], ''),
        ]:
            with self.subTest(function=function, entries=entries):
                rec.reply(list=entries)
                self.assertEqual(call(getattr(zq, function), *args),
                                 (None, 'python%s: Problem converting %s return value\n' % (function, bad)))
                rec.commands()


if __name__ == '__main__':
    zqtest.main()

"""What the callback registration and the layout, button, menu, line-edit,
file-dialog and spreadsheet functions send, run in the recording test
host: every command is seen as sent, and every reply is the test's."""

import ctypes
import sys
import unittest

import _zqrecorder as rec
import zqtest
from zqtest import call

zq = zqtest.module()

VIEWPORT, AXES, POLYPOINT, MAPEVENTS, FRAME = 0, 1, 4, 6, 9
BUTTON, LINEEDIT, ACTION, FILEDIALOG = 13, 16, 17, 18
FAILED = 'ZQ_GraphicsServer_send_pvt: cmd h, response error:\nthe server says no\n\n'


def data_text(pointer):
    return ctypes.string_at(pointer).decode()


class Base(unittest.TestCase):
    def setUp(self):
        rec.commands()
        rec.clear_items()
        rec.set_global(True)
        rec.take_log()

    def one(self):
        sent = rec.commands()
        self.assertEqual(len(sent), 1, sent)
        self.assertFalse(sent[0]['lock_held'])
        return sent[0]


NOT_CALLABLE = 7


def procedure(text):
    return None


class Registration(Base):
    def test_pointer_lists_by_item_type(self):
        cases = [
            # type, extra arguments, command, number of pointers
            (VIEWPORT, (), 'viewport_callback', 2),
            (POLYPOINT, (), 'polypoint_callback', 2),
            (BUTTON, (), 'qt_callback', 2),
            (LINEEDIT, (), 'qt_callback', 2),
            (ACTION, (), 'qt_callback', 2),
            (FILEDIALOG, (), 'qt_callback', 2),
            (MAPEVENTS, (), 'mapevents_callback', 2),
            (MAPEVENTS, (procedure, 'two'), 'mapevents_callback', 4),
            # A second procedure without its instance is no pair.
            (MAPEVENTS, (procedure,), 'mapevents_callback', 2),
            (MAPEVENTS, (procedure, 'two', procedure, 'three'), 'mapevents_callback', 6),
            # Pairs beyond the first are a map of events' own.
            (VIEWPORT, (procedure, 'two', procedure, 'three'), 'viewport_callback', 2),
        ]
        for type_, extra, command, count in cases:
            with self.subTest(type=type_, extra=len(extra)):
                rec.add_item('item:1', type_)
                self.assertEqual(call(zq._zqplot_register_callback, 'item:1', procedure, 'one', *extra), (0, ''))
                sent = self.one()
                self.assertEqual((sent['form'], sent['name'], sent['target']), ('send_extra', command, 'item:1'))
                pointers = sent['pointers']
                self.assertEqual(len(pointers), count)
                # Each trampoline differs from the others; each data text
                # names the procedure by address and carries its instance.
                self.assertEqual(len(set(pointers[0::2])), count // 2)
                self.assertEqual([data_text(p) for p in pointers[1::2]],
                                 ['0x%x %s' % (id(procedure), word) for word in ('one', 'two', 'three')][:count // 2])

    def test_procedure_strings_of_strings_callables_and_instances(self):
        class Handler:
            def clicked(self, text):
                pass

        handler = Handler()
        rec.add_item('button:2', BUTTON)
        cases = [
            ('by_name', 'inst', 'by_name inst'),
            ('Klass.method', 'inst', 'Klass.method inst'),
            (procedure, 'inst', '0x%x inst' % id(procedure)),
            (handler, 'clicked', '0x%x.clicked clicked' % id(handler)),
        ]
        before = sys.getrefcount(handler)
        for callback, instance, expected in cases:
            with self.subTest(expected=expected):
                zq._zqplot_register_callback('button:2', callback, instance)
                self.assertEqual(data_text(self.one()['pointers'][1]), expected)
        # The object registered keeps a reference for good (the loop's
        # own name for it gone).
        del callback
        self.assertEqual(sys.getrefcount(handler), before + 1)

    def test_a_callback_that_can_never_be_called_is_refused_at_the_call(self):
        class Handler:
            clicked = 7

            def __getattr__(self, name):
                raise AttributeError(name)

        class Interrupting:
            def __getattr__(self, name):
                raise KeyboardInterrupt

        handler = Handler()
        cases = [
            # callback, instance, what the refusal says after the function's name
            (None, 'i', "method 'i' cannot be called: None has no attribute of that name"),
            (7, 'i', "method 'i' cannot be called: 7 has no attribute of that name"),
            (handler, 'clicked', "method 'clicked' cannot be called: %r.clicked is not callable" % handler),
            (handler, 'missing', "method 'missing' cannot be called: %r has no attribute of that name" % handler),
            ('cb\x00junk', 'i', "callback 'cb\\x00junk' cannot be called: a name holds no NUL and no blank"),
            ('cb junk', 'i', "callback 'cb junk' cannot be called: a name holds no NUL and no blank"),
            ('', 'i', "callback '' cannot be called: it is empty"),
            # The instance text is the second word of the text a callback
            # fires with: empty or with a blank it is never told.
            (procedure, '', "callback %r cannot be called: its instance '' is empty or holds a blank" % procedure),
            (procedure, ' ', "callback %r cannot be called: its instance ' ' is empty or holds a blank" % procedure),
            ('cb', 'a b', "callback 'cb' cannot be called: its instance 'a b' is empty or holds a blank"),
            ('K..s', 'i', "callback 'K..s' cannot be called: a dotted name has an empty part"),
            ('K.s.', 'i', "callback 'K.s.' cannot be called: a dotted name has an empty part"),
            # No script can define such a name, now or later.
            ('3x', 'i', "callback '3x' cannot be called: a name is Python identifiers joined by dots"),
            ('K.s-t', 'i', "callback 'K.s-t' cannot be called: a name is Python identifiers joined by dots"),
        ]
        kinds = [(VIEWPORT, ()), (POLYPOINT, ()), (BUTTON, ()), (LINEEDIT, ()), (ACTION, ()), (FILEDIALOG, ()),
                 (MAPEVENTS, ())]
        for callback, instance, why in cases:
            for type_, extra in kinds:
                with self.subTest(callback=callback, type=type_):
                    rec.add_item('item:1', type_)
                    self.assertEqual(call(zq._zqplot_register_callback, 'item:1', callback, instance, *extra),
                                     (None, 'python_zqplot_register_callback: %s; nothing registered.\n' % why))
                    self.assertEqual(rec.commands(), [])
            # A map of events' second and third procedures are checked as
            # its first is.
            for extra in [(callback, instance), (procedure, 'two', callback, instance)]:
                with self.subTest(callback=callback, extra=len(extra)):
                    rec.add_item('item:1', MAPEVENTS)
                    self.assertEqual(call(zq._zqplot_register_callback, 'item:1', procedure, 'one', *extra),
                                     (None, 'python_zqplot_register_callback: %s; nothing registered.\n' % why))
                    self.assertEqual(rec.commands(), [])
            with self.subTest(callback=callback, table=True):
                self.assertEqual(call(zq._zqplot_spreadsheet, 'frame:1', callback, instance, 'nrows 1\nncols 1\n'),
                                 (None, 'python_zqplot_spreadsheet: %s; nothing registered.\n' % why))
                self.assertEqual(rec.commands(), [])
        # A name that names nothing yet is looked up when the callback
        # fires (a procedure defined later is found); the object's own
        # failure in its look-up is the script's, and passes through.
        rec.add_item('item:1', BUTTON)
        self.assertEqual(call(zq._zqplot_register_callback, 'item:1', 'defined_later', 'i'), (0, ''))
        self.one()
        # A table asks as it is made: its name must resolve now, as the
        # firing resolves it (a builtin is not in __main__; a dotted name's
        # first part must be callable).
        for name, why in [('defined_later', 'no object in __main__ has that name'),
                          ('Nosuch.method', 'no object in __main__ has that name'),
                          ('len', 'no object in __main__ has that name'),
                          ('procedure.nosuch', 'no object in __main__ has that name'),
                          ('sys.exit', 'it names no callable in __main__'),
                          ('NOT_CALLABLE', 'it names no callable in __main__')]:
            with self.subTest(table=name):
                self.assertEqual(call(zq._zqplot_spreadsheet, 'frame:1', name, 'i', 'nrows 1\nncols 1\n'),
                                 (None, "python_zqplot_spreadsheet: callback '%s' cannot be called: %s; "
                                        "nothing registered.\n" % (name, why)))
                self.assertEqual(rec.commands(), [])
        result, err = call(zq._zqplot_spreadsheet, 'frame:1', 'procedure', 'i', 'nrows 1\nncols 1\n')
        self.assertEqual(err, '')
        self.assertEqual(len(rec.commands()), 1)
        with self.assertRaises(KeyboardInterrupt):
            zq._zqplot_register_callback('item:1', Interrupting(), 'i')
        self.assertEqual(rec.commands(), [])

    def test_failures(self):
        rec.add_item('axes:3', AXES)
        rec.add_item('frame:4', FRAME)
        rec.add_item('viewport:5', VIEWPORT)
        for handle in ('axes:3', 'frame:4'):
            self.assertEqual(call(zq._zqplot_register_callback, handle, procedure, 'x'),
                             (None, 'python_zqplot_register_callback: No defined callback for %s\n' % handle))
        self.assertEqual(rec.commands(), [])
        result, err = call(zq._zqplot_register_callback, 'nothing:1', procedure, 'x')
        self.assertIsNone(result)
        self.assertTrue(err.startswith('python_zqplot_register_callback: ZQ_GraphicsServer_get_item(nothing:1) '
                                       "error: '"), err)
        self.assertEqual(rec.commands(), [])
        rec.reply(rc=-1, status=1, error=FAILED)
        self.assertEqual(call(zq._zqplot_register_callback, 'viewport:5', procedure, 'x'),
                         (None, "python_zqplot_register_callback: ZQ_GraphicsServer_send(viewport:5) error: '%s'\n"
                          % FAILED))


class Functions(Base):
    CASES = [
        # function, arguments, command, target, texts, result
        ('_zqplot_gridlayout', ('frame:1',), 'gridlayout', 'frame:1', None, 'gridlayout:0'),
        ('_zqplot_gridlayout_addwidget', ('gl', 'w', 0, 1, 2, 3), 'gridlayout_addwidget', 'gl',
         ['w', '0', '1', '2', '3'], 0),
        ('_zqplot_gridlayout_columnstretch', ('gl', 1, 5), 'gridlayout_columnstretch', 'gl', ['1', '5'], 0),
        ('_zqplot_gridlayout_rowstretch', ('gl', 2, -1), 'gridlayout_rowstretch', 'gl', ['2', '-1'], 0),
        ('_zqplot_formlayout', ('frame:1',), 'formlayout', 'frame:1', None, 'formlayout:0'),
        ('_zqplot_formlayout_addrow', ('fl', 'w', 'Name:'), 'formlayout_addrow', 'fl', ['w', 'Name:'], 0),
        ('_zqplot_splitter', ('frame:1',), 'splitter', 'frame:1', ['horizontal'], 'splitter:0'),
        ('_zqplot_splitter', ('frame:1', 'vertical'), 'splitter', 'frame:1', ['vertical'], 'splitter:0'),
        ('_zqplot_splitter_addwidget', ('sp', 'w', 2), 'splitter_addwidget', 'sp', ['w', '2'], 0),
        ('_zqplot_button', ('frame:1',), 'button', 'frame:1', None, 'button:0'),
        ('_zqplot_button_text', ('b', 'Go {now}'), 'button_text', 'b', ['Go {now}'], 0),
        ('_zqplot_lineedit', ('frame:1',), 'lineedit', 'frame:1', None, 'lineedit:0'),
        ('_zqplot_lineedit_text', ('le', ''), 'lineedit_text', 'le', [''], 0),
        ('_zqplot_menubar', ('mainwindow',), 'menubar', 'mainwindow', None, 'menubar:0'),
        ('_zqplot_menu', ('frame:1',), 'menu', 'frame:1', None, 'menu:0'),
        ('_zqplot_menu_addseparator', ('m',), 'menu_addseparator', 'm', None, 0),
        ('_zqplot_filedialog', ('frame:1', 'Open', '/tmp', '*.txt'), 'filedialog', 'frame:1',
         ['Open', '/tmp', '*.txt'], 'filedialog:0'),
        ('_zqplot_spreadsheet_select_row', ('ss', 3), 'spreadsheet_select_row', 'ss', ['3'], 0),
        ('_zqplot_spreadsheet_show_row', ('ss', 4), 'spreadsheet_show_row', 'ss', ['4'], 0),
        ('_zqplot_spreadsheet_reset', ('ss', 5, 6), 'spreadsheet_reset', 'ss', ['5', '6'], 0),
        ('_zqplot_spreadsheet_sortbycolumn', ('ss', 2), 'spreadsheet_sortbycolumn', 'ss', ['2', '0'], 0),
        ('_zqplot_spreadsheet_sortbycolumn', ('ss', 2, 1), 'spreadsheet_sortbycolumn', 'ss', ['2', '1'], 0),
    ]

    def test_commands_and_results(self):
        for function, args, command, target, texts, result in self.CASES:
            with self.subTest(function=function, args=args):
                if isinstance(result, str):
                    rec.reply(text=result)
                self.assertEqual(call(getattr(zq, function), *args), (result, ''))
                sent = self.one()
                self.assertEqual((sent['form'], sent['name'], sent['target'], sent['texts'], sent['pairs']),
                                 ('send', command, target, texts, []))

    def test_menu_handles_come_from_the_reply_list(self):
        for function, args, command in [('_zqplot_menubar_addmenu', ('mb', 'File'), 'menubar_addmenu'),
                                        ('_zqplot_menu_addmenu', ('m', 'Sub'), 'menu_addmenu'),
                                        ('_zqplot_menu_additem', ('m', 'mb', 'Open'), 'menu_additem')]:
            with self.subTest(function=function):
                rec.reply(text='ignored', list=['menu:9'])
                self.assertEqual(call(getattr(zq, function), *args), ('menu:9', ''))
                sent = self.one()
                self.assertEqual((sent['name'], sent['target'], sent['texts']), (command, args[0], list(args[1:])))

    def test_onetime_file_dialog_returns_the_reply_list(self):
        rec.reply(text='none', list=['/a', '/b c', '/d'])
        self.assertEqual(call(zq._zqplot_filedialog, 'frame:1', 'C', '/', '*', 'whatever'), (('/a', '/b c', '/d'), ''))
        self.assertEqual(self.one()['texts'], ['C', '/', '*', 'onetime'])
        rec.reply(text='none', list=[])
        self.assertEqual(call(zq._zqplot_filedialog, 'frame:1', 'C', '/', '*', 'x'), ((), ''))
        self.one()

    def test_spreadsheet_hands_over_callback_data_and_parameters(self):
        rec.reply(text='spreadsheet:7')
        self.assertEqual(call(zq._zqplot_spreadsheet, 'frame:1', procedure, 'mytable', 'nrows 2\nncols 2\n'),
                         ('spreadsheet:7', ''))
        sent = self.one()
        self.assertEqual((sent['form'], sent['name'], sent['target']), ('send_extra', 'spreadsheet', 'frame:1'))
        self.assertEqual(len(sent['pointers']), 3)
        self.assertEqual(data_text(sent['pointers'][1]), '0x%x mytable' % id(procedure))
        rec.reply(rc=-1, status=1, error=FAILED)
        self.assertEqual(call(zq._zqplot_spreadsheet, 'frame:1', 'procedure', 't', 'nrows 1\n'),
                         (None, "python_zqplot_spreadsheet: ZQ_GraphicsServer_send_extra(frame:1,spreadsheet) "
                          "error: '%s'\n" % FAILED))
        self.one()

    def test_failure_lines(self):
        cases = [
            ('_zqplot_gridlayout_addwidget', ('gl', 'w', 0, 0, 1, 1), 'python_zqplot_addwidget', 'addwidget'),
            ('_zqplot_gridlayout_columnstretch', ('gl', 0, 1), 'python_zqplot_columnstretch', 'columnstretch'),
            ('_zqplot_gridlayout_rowstretch', ('gl', 0, 1), 'python_zqplot_rowstretch', 'rowstretch'),
            ('_zqplot_formlayout_addrow', ('fl', 'w', 't'), 'python_zqplot_formlayout_addrow', 'addwidget'),
            ('_zqplot_splitter_addwidget', ('sp', 'w', 0), 'python_zqplot_splitter_ addwidget', 'addwidget'),
            ('_zqplot_button_text', ('b', 't'), 'python_zqplot_button_text', 'button_text'),
            ('_zqplot_lineedit_text', ('l', 't'), 'python_zqplot_lineedit_text', 'lineedit_text'),
            ('_zqplot_menubar_addmenu', ('mb', 't'), 'python_zqplot_menubar_addmenu', 'menubar_addmenu'),
            ('_zqplot_menu_addmenu', ('m', 't'), 'python_zqplot_menu_addmenu', 'menu_addmenu'),
            ('_zqplot_menu_additem', ('m', 'mb', 't'), 'python_zqplot_menu_additem', 'menu_additem'),
            ('_zqplot_menu_addseparator', ('m',), 'python_zqplot_menu_addseparator', 'menu_addseparator'),
            ('_zqplot_filedialog', ('p', 'c', 'd', 'f', 'onetime'), 'python_zqplot_filedialog', 'p'),
            ('_zqplot_spreadsheet_select_row', ('s', 1), 'python_zqplot_spreadsheet_select_row',
             'spreadsheet_select_row'),
            ('_zqplot_spreadsheet_show_row', ('s', 1), 'python_zqplot_spreadsheet_show_row', 'spreadsheet_show_row'),
            ('_zqplot_spreadsheet_reset', ('s', 1, 1), 'python_zqplot_spreadsheet_reset', 'spreadsheet_reset'),
            ('_zqplot_spreadsheet_sortbycolumn', ('s', 1), 'python_zqplot_spreadsheet_sortbycolumn',
             'spreadsheet_sortbycolumn'),
        ]
        for function, args, name, named in cases:
            with self.subTest(function=function):
                rec.reply(rc=-1, status=1, error=FAILED)
                self.assertEqual(call(getattr(zq, function), *args),
                                 (None, "%s: ZQ_GraphicsServer_send(%s) error: '%s'\n" % (name, named, FAILED)))
                self.one()

    def test_usage_and_refusals_send_nothing(self):
        for function, args, message in zqtest.USAGE_CASES_WIDGETS:
            with self.subTest(function=function, args=args):
                self.assertEqual(call(getattr(zq, function), *args), (None, message + '\n'))
                self.assertEqual(rec.commands(), [])


class Documentation(unittest.TestCase):
    DOCS = {
        'register_callback': 'Register a call back function for a zqplot item',
        'gridlayout': 'Make a Qt grid layout',
        'gridlayout_addwidget': 'Add a Qt widget to a Qt grid layout',
        'gridlayout_columnstretch': 'Set a Qt grid layout column stretch factor',
        'gridlayout_rowstretch': 'Set a Qt grid layout row stretch factor',
        'formlayout': 'Make a Qt form layout',
        'formlayout_addrow': 'Add a Qt widget to a Qt form layout',
        'splitter': 'Make a Qt splitter frame',
        'splitter_addwidget': 'Add a Qt widget to a Qt splitter frame',
        'button': 'Make a Qt push button widget',
        'button_text': 'Set a Qt push button text',
        'lineedit': 'Make a Qt lineedit widget',
        'lineedit_text': 'Set a Qt lineedit text',
        'menubar': 'Make a Qt menu bar widget',
        'menu': 'Make a Qt menu widget',
        'menubar_addmenu': 'Add a Qt menu to a Qt menu bar widget',
        'menu_addmenu': 'Add a Qt menu to a Qt menu widget',
        'menu_additem': 'Add an Item to a Qt menu widget',
        'menu_addseparator': 'Add a separator to a Qt menu widget',
        'filedialog': 'Make a Qt filedialog widget',
        'spreadsheet': 'Make a Qt tableview widget',
        'spreadsheet_select_row': 'Cause a row to be selected in a Qt tableview widget',
        'spreadsheet_show_row': 'Cause a row to be shown in a Qt tableview widget',
        'spreadsheet_reset': 'Reset a Qt tableview widget',
        'spreadsheet_sortbycolumn': 'Specify a Qt tableview widget sort column',
    }

    def test_documentation_texts(self):
        for name, doc in self.DOCS.items():
            with self.subTest(name=name):
                self.assertEqual(getattr(zq, '_zqplot_' + name).__doc__, doc)


if __name__ == '__main__':
    zqtest.main()

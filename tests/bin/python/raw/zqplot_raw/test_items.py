"""The item and window functions of _zqplot inside zqpy, against the real
graphics server: what they do is looked at in grabs of the widgets, in
their geometry and in the registry; failures come back as the server's
own error text in the function's failure line."""

import re
import unittest

import _zqgrab
import zqtest
from zqtest import call

zq = zqtest.module()

RED, BLUE = (255, 0, 0), (0, 0, 255)


def pixel(handle, x, y):
    width, height, data = _zqgrab.grab(handle)
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


def shown_viewport(width=200, height=120):
    """A top-level frame holding one viewport, blue around a red plot box."""
    frame = zq._zqplot_frame('none', 0)
    viewport = zq._zqplot_viewport(frame)
    assert zq._zqplot_configure(viewport, 'fill_frame', '#0000ff', 'fill', '#ff0000', 'margin', '10 10 10 10') == 0
    assert zq._zqplot_geometry(frame, width, height, 0) == 0
    assert zq._zqplot_show(frame) == 0
    return frame, viewport


def failure(function, named, server_text):
    """The failure line of a function whose command the server refused:
    the send's own line holds the server's text."""
    return re.compile(r"^python_zqplot_%s: ZQ_GraphicsServer_send\(%s\) error: 'ZQ_GraphicsServer_send_pvt: .*"
                      r"response error:\n%s\n'\n$" % (function, re.escape(named), re.escape(server_text)), re.S)


# The module's method table, in its order.
TABLE = '''
viewport getwcoords axes text polyline polypoint map mapevents textpopup map_setdefaults map_gettaskbar
mapevents_setdefaults mapevents_setdefaults_nort mapevents_seteventview mapevents_refresheventview
mapevents_getmap mapevents_gettaskbar register_callback configure itemshow itemhide setlayer
setlayervisibility getviewport setitemstale position getgeometry geometry getscreen delete show hide totop
tobottom setstylesheet update mainwindow mainwindow_getframe frame frame_seteventtransparency
frame_cleareventtransparency gridlayout gridlayout_addwidget gridlayout_columnstretch gridlayout_rowstretch
formlayout formlayout_addrow splitter splitter_addwidget button button_text lineedit lineedit_text menubar menu
menubar_addmenu menu_addmenu menu_additem menu_addseparator filedialog spreadsheet spreadsheet_select_row
spreadsheet_show_row spreadsheet_reset spreadsheet_sortbycolumn qtmainloop pymainloop setserver print
printdialog pagedialog quit'''.split()

DOCS = {
    'itemshow': 'Show a zqplot item',
    'itemhide': 'Hide a zqplot item',
    'setlayer': 'Assign a layer to a zqplot item',
    'setlayervisibility': 'Set visibility of a layer',
    'getviewport': 'Get parent viewport of a zqplot item',
    'setitemstale': 'Flag a layer as stale',
    'position': 'Set a zqplot toplevel position',
    'getgeometry': 'Get a widget geometry',
    'geometry': 'Set a zqplot toplevel geometry',
    'getscreen': 'Get display screen size',
    'delete': 'Delete a zqplot widget',
    'show': 'Show a zqplot widget',
    'hide': 'Hide a zqplot widget',
    'totop': 'Move a zqplot widget to the top of the display stack',
    'tobottom': 'Move a zqplot widget to the bottom of the display stack',
    'setstylesheet': 'set style sheet for a Qt widget',
    'update': 'Update a zqplot widget',
    'print': 'Make print output',
    'printdialog': 'Make print dialog',
    'pagedialog': 'Make page setup dialog',
    'quit': 'Quit the qt server',
}


class MethodTable(unittest.TestCase):
    def test_the_functions_are_in_table_order_with_their_texts(self):
        self.assertEqual(len(TABLE), 72)
        present = [name[len('_zqplot_'):] for name in vars(zq) if name.startswith('_zqplot_')]
        self.assertEqual(present, [name for name in TABLE if name in present])
        for name, doc in DOCS.items():
            with self.subTest(name=name):
                self.assertEqual(getattr(zq, '_zqplot_' + name).__doc__, doc)


class Items(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0

    def test_hiding_and_showing_an_item_is_seen_at_the_next_paint(self):
        frame, viewport = shown_viewport()
        self.assertEqual(pixel(viewport, 100, 60), RED)
        self.assertEqual(call(zq._zqplot_itemhide, viewport), (0, ''))
        self.assertNotEqual(pixel(viewport, 100, 60), RED)
        self.assertEqual(call(zq._zqplot_itemshow, viewport), (0, ''))
        self.assertEqual(pixel(viewport, 100, 60), RED)
        # A frame is no plot item.
        result, err = call(zq._zqplot_itemshow, frame)
        self.assertIsNone(result)
        self.assertRegex(err, failure('itemshow', frame, 'ZQ_GraphicsServer_itemshow: frame object not a zqplot item.\n'))

    def test_layers_by_name(self):
        frame, viewport = shown_viewport()
        layer = zq._zqplot_setlayer(viewport, 'grid')
        self.assertRegex(layer, r'^grid:vp[0-9]{4}$')
        # Already there: nothing changes, no name comes back.
        self.assertEqual(call(zq._zqplot_setlayer, viewport, 'grid'), ('', ''))
        self.assertEqual(pixel(viewport, 100, 60), RED)
        # The layer is addressed by its full name; hidden, it draws nothing.
        self.assertEqual(call(zq._zqplot_setlayervisibility, layer, 0), (0, ''))
        self.assertNotEqual(pixel(viewport, 100, 60), RED)
        self.assertEqual(call(zq._zqplot_setlayervisibility, layer), (0, ''))
        self.assertEqual(pixel(viewport, 100, 60), RED)
        # A name that no layer has is no error, but the call says so.
        self.assertEqual(call(zq._zqplot_setlayervisibility, 'nosuch:vp9999', 0),
                         (0, "ZQ_GraphicsServer_setlayervisibility: no layer is named 'nosuch:vp9999'; nothing "
                             "changed (a layer's name is the one setlayer answered).\n"))
        # A name with a colon is taken as it is.
        self.assertEqual(call(zq._zqplot_setlayer, viewport, 'shared:all'), ('shared:all', ''))
        self.assertEqual(call(zq._zqplot_setitemstale, viewport), (0, ''))
        self.assertEqual(pixel(viewport, 100, 60), RED)
        result, err = call(zq._zqplot_setlayer, frame, 'grid')
        self.assertIsNone(result)
        self.assertRegex(err, failure('setlayer', frame, 'ZQ_GraphicsServer_setlayer: frame object not a zqplot item.\n'))

    def test_getviewport(self):
        frame, viewport = shown_viewport()
        self.assertEqual(call(zq._zqplot_getviewport, viewport), (viewport, ''))
        result, err = call(zq._zqplot_getviewport, frame)
        self.assertIsNone(result)
        self.assertRegex(err, failure('getviewport', frame, 'ZQ_GraphicsServer_getviewport: frame object has no viewport.\n'))

    def test_stacking_and_deleting_widgets(self):
        frame, viewport = shown_viewport()
        self.assertEqual(call(zq._zqplot_totop, viewport), (0, ''))
        self.assertEqual(call(zq._zqplot_tobottom, viewport), (0, ''))
        self.assertEqual(call(zq._zqplot_delete, viewport), (0, ''))
        # The handle has gone with the viewport; the frame shows its own
        # background where the viewport was.
        result, err = call(zq._zqplot_getviewport, viewport)
        self.assertIsNone(result)
        self.assertIn("ZQ_GraphicsServer_get_item: Handle '%s' not found.\n" % viewport, err)
        self.assertNotIn(pixel(frame, 100, 60), (RED, BLUE))
        self.assertEqual(call(zq._zqplot_delete, frame), (0, ''))
        result, err = call(zq._zqplot_delete, frame)
        self.assertIsNone(result)
        self.assertRegex(err, failure('delete', frame,
                                      "ZQ_GraphicsServer_get_item: Handle '%s' not found.\n"
                                      "ZQ_GraphicsServer_delete: ZQ_GraphicsServer_get_item(%s) error.\n"
                                      % (frame, frame)))


class Windows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0

    def test_geometry_and_position_read_back(self):
        frame, viewport = shown_viewport(300, 200)
        geometry, err = call(zq._zqplot_getgeometry, frame)
        self.assertEqual(err, '')
        self.assertEqual(len(geometry), 6)
        self.assertEqual(geometry[4:], (300, 200))
        # The position moves the window with its frame, whose edge the
        # geometry does not count: moves are compared.
        self.assertEqual(call(zq._zqplot_position, frame, 40, 30), (0, ''))
        before = zq._zqplot_getgeometry(frame)
        self.assertEqual(call(zq._zqplot_position, frame, 65, 10), (0, ''))
        after = zq._zqplot_getgeometry(frame)
        self.assertEqual((after[2] - before[2], after[3] - before[3]), (25, -20))
        self.assertEqual(after[4:], (300, 200))
        self.assertEqual(call(zq._zqplot_geometry, frame, 5, 6, 250, 150, 0), (0, ''))
        self.assertEqual(zq._zqplot_getgeometry(frame)[2:], (5, 6, 250, 150))
        # The viewport fills its frame, at the frame's origin.
        self.assertEqual(zq._zqplot_getgeometry(viewport)[4:], (250, 150))
        result, err = call(zq._zqplot_getgeometry, 'frame:99999')
        self.assertIsNone(result)
        self.assertIn("python_zqplot_getgeometry: ZQ_GraphicsServer_send(frame:99999) error: '", err)

    def test_getscreen_reports_the_screen_it_used(self):
        first, err = call(zq._zqplot_getscreen, 0)
        self.assertEqual(err, '')
        self.assertEqual(len(first), 5)
        self.assertEqual(first[0], 0)
        self.assertGreater(first[3], 0)
        self.assertGreater(first[4], 0)
        # Numbers beyond the screens there are come back clamped.
        last = zq._zqplot_getscreen(7)
        self.assertLess(last[0], 7)
        self.assertEqual(zq._zqplot_getscreen(-4)[0], 0)

    def test_a_hidden_window_shown_again_is_drawn(self):
        frame, viewport = shown_viewport()
        self.assertEqual(call(zq._zqplot_hide, frame), (0, ''))
        self.assertEqual(call(zq._zqplot_show, frame), (0, ''))
        self.assertEqual(pixel(viewport, 100, 60), RED)


if __name__ == '__main__':
    zqtest.main()

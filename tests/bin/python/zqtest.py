"""Helpers shared by the Python tests of zqpy and _zqplot."""

import os
import runpy
import subprocess
import sys
import tempfile
import threading
import time
import unittest


def module():
    """The _zqplot module: the one the launcher's bootstrap imported, or,
    in another host, imported from the installation root as it does."""
    main = sys.modules['__main__']
    if hasattr(main, '_zqplot'):
        return main._zqplot
    root = os.environ['QUORVANE'] + '/data/python'
    if root not in sys.path:
        sys.path.append(root)
    from quorvane import _zqplot
    return _zqplot


class Stderr:
    """Captures what is written to file descriptor 2 (the message log
    writes there directly) while the block runs; the text is in .text."""

    def __enter__(self):
        sys.stderr.flush()
        self._file = tempfile.TemporaryFile()
        self._saved = os.dup(2)
        os.dup2(self._file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        sys.stderr.flush()
        os.dup2(self._saved, 2)
        os.close(self._saved)
        self._file.seek(0)
        self.text = self._file.read().decode('utf-8', 'surrogateescape')
        self._file.close()
        return False


def say(text):
    """One line on standard output, at once (a driver's answer)."""
    sys.stdout.write(text + '\n')
    sys.stdout.flush()


def script_once_shown(names, shown):
    """For a driver: the globals of the script that zqpy runs, once they
    hold every one of names and the item held in shown can be grabbed (the
    script has entered the Qt loop)."""
    import _zqgrab
    while True:
        script = sys.modules['__main__'].__dict__
        if all(name in script for name in names):
            try:
                _zqgrab.grab(script[shown])
                return script
            except RuntimeError:
                pass  # the script has not entered the Qt loop yet
        time.sleep(0.05)


def drive_script(drive):
    """Runs the script named by the first argument (with the arguments
    after it) as zqpy runs a script, with drive running beside it in a
    thread of its own."""
    threading.Thread(target=drive, daemon=True).start()
    sys.argv = sys.argv[1:]
    runpy.run_path(sys.argv[0], run_name='__main__')


def call(function, *args):
    """Calls function(*args); returns its result and what it reported."""
    with Stderr() as err:
        result = function(*args)
    return result, err.text


# Settle time for a paint; a guard against a hang only, never a measure.
PAINT_DEADLINE = 60.0


def top_frame(width=300, height=200):
    """A top-level frame of width x height pixels, not shown yet."""
    zq = module()
    frame = zq._zqplot_frame('none', 0)
    assert zq._zqplot_geometry(frame, width, height, 0) == 0
    return frame


def wait_for_paint(viewport):
    """Asks the viewport to repaint and waits until it has world
    coordinates: its scales are set by a paint, and getwcoords refuses
    until then."""
    zq = module()
    assert zq._zqplot_update(viewport) == 0
    deadline = time.monotonic() + PAINT_DEADLINE
    while True:
        result, err = call(zq._zqplot_getwcoords, viewport, 0, 0)
        if result is not None:
            return
        assert 'not drawn yet' in err, err
        if time.monotonic() > deadline:
            raise AssertionError('%s was not painted: %s' % (viewport, err))
        time.sleep(0.01)


class Whole:
    """A number by __index__ alone, as numpy's integer scalars are one."""

    def __init__(self, number):
        self.number = number

    def __index__(self):
        return self.number

    def __repr__(self):
        return 'Whole(%d)' % self.number


class Real:
    """A number by __float__ alone, as numpy's float scalars are one."""

    def __init__(self, number):
        self.number = number

    def __float__(self):
        return self.number

    def __repr__(self):
        return 'Real(%r)' % self.number


class NoNumber:
    """Says it is a number and fails to be one either way."""

    def __index__(self):
        raise TypeError('no index')

    def __float__(self):
        raise ValueError('no float')

    def __repr__(self):
        return 'NoNumber()'


def run_zqpy(args, env=None, timeout=120, cwd=None):
    """Runs zqpy with the arguments; returns (status, stdout, stderr)."""
    full_env = dict(os.environ)
    if env:
        for key, value in env.items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
    done = subprocess.run([os.environ['ZQPY']] + list(args), env=full_env, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return (done.returncode, done.stdout.decode('utf-8', 'surrogateescape'),
            done.stderr.decode('utf-8', 'surrogateescape'))


# Every function of the module with a wrong number of arguments (or
# arguments of the wrong kind), and exactly what it reports: the usage
# text, preceded by a line of its own for the functions that count their
# arguments first.
USAGE_CASES = [
    ('_zqplot_viewport', (), 'Usage: _zqplot_viewport(parent_handle)'),
    ('_zqplot_viewport', ('a', 'b'), 'Usage: _zqplot_viewport(parent_handle)'),
    ('_zqplot_getwcoords', ('vp', 1.0), 'Usage: _zqplot_getwcoords(viewport_handle, x_pixels, y_pixels)'),
    ('_zqplot_getwcoords', ('vp', 'x', 2.0), 'Usage: _zqplot_getwcoords(viewport_handle, x_pixels, y_pixels)'),
    ('_zqplot_axes', (), 'Usage: _zqplot_axes(master_handle)'),
    ('_zqplot_text', ('vp', 'hello', '1'), 'Usage: _zqplot_text(master_handle, text, x, y)'),
    ('_zqplot_polyline', (1,), 'Usage: _zqplot_polyline(master_handle)'),
    ('_zqplot_polypoint', (), 'Usage: _zqplot_polypoint(master_handle)'),
    ('_zqplot_map', ('a', 'b'), 'Usage: _zqplot_map(master_handle)'),
    ('_zqplot_mapevents', (),
     'Usage: _zqplot_mapevents(events_vp_handle, [event_vp_handle, [origins_vp_handle]])'),
    ('_zqplot_mapevents', ('a', 'b', 'c', 'd'),
     'Usage: _zqplot_mapevents(events_vp_handle, [event_vp_handle, [origins_vp_handle]])'),
    ('_zqplot_textpopup', (), 'Usage: _zqplot_textpopup(master_handle)'),
    ('_zqplot_map_setdefaults', (), 'Usage: _zqplot_map_setdefaults(item_handle)'),
    ('_zqplot_map_gettaskbar', ('a', 'b'), 'Usage: _zqplot_map_gettaskbar(item_handle)'),
    ('_zqplot_mapevents_setdefaults', (), 'Usage: _zqplot_mapevents_setdefaults(item_handle)'),
    ('_zqplot_mapevents_setdefaults_nort', (), 'Usage: _zqplot_mapevents_setdefaults_nort(item_handle)'),
    ('_zqplot_mapevents_seteventview', ('a',), 'Usage: _zqplot_mapevents_seteventview(item_handle, xvv_handle)'),
    ('_zqplot_mapevents_refresheventview', (), 'Usage: _zqplot_mapevents_refresheventview(item_handle)'),
    ('_zqplot_mapevents_getmap', (), 'Usage: _zqplot_mapevents_getmap(item_handle)'),
    ('_zqplot_mapevents_gettaskbar', (), 'Usage: _zqplot_mapevents_gettaskbar(item_handle)'),
    ('_zqplot_configure', ('item', 'key'), 'Usage: _zqplot_configure(item_handle, key1, value1, ...)'),
    ('_zqplot_configure', (), 'Usage: _zqplot_configure(item_handle, key1, value1, ...)'),
    ('_zqplot_itemshow', (), 'Usage: _zqplot_itemshow(item_handle)'),
    ('_zqplot_itemshow', ('a', 'b'), 'Usage: _zqplot_itemshow(item_handle)'),
    ('_zqplot_itemhide', (3,), 'Usage: _zqplot_itemhide(item_handle)'),
    ('_zqplot_setlayer', ('item',), 'Usage: _zqplot_setlayer(item_handle, layer_name)'),
    ('_zqplot_setlayer', ('item', 4), 'Usage: _zqplot_setlayer(item_handle, layer_name)'),
    ('_zqplot_setlayervisibility', (), 'Usage: _zqplot_setlayervisibility(layer_name, visibility)'),
    ('_zqplot_setlayervisibility', ('l:vp0001', 'on'), 'Usage: _zqplot_setlayervisibility(layer_name, visibility)'),
    ('_zqplot_setlayervisibility', ('l:vp0001', 1, 2),
     'Usage: _zqplot_setlayervisibility(layer_name, visibility)'),
    ('_zqplot_getviewport', (), 'Usage: _zqplot_getviewport(item_handle)'),
    ('_zqplot_setitemstale', ('a', 'b'), 'Usage: _zqplot_setitemstale(item_handle)'),
    ('_zqplot_position', ('w', 1), 'Usage: _zqplot_position(widget_handle, x, y)'),
    ('_zqplot_position', ('w', 1, 2.5), 'Usage: _zqplot_position(widget_handle, x, y)'),
    ('_zqplot_getgeometry', (), 'Usage: _zqplot_getgeometry(widget_handle)'),
    ('_zqplot_getscreen', (), 'Usage: _zqplot_getscreen(screen)'),
    ('_zqplot_getscreen', ('0',), 'Usage: _zqplot_getscreen(screen)'),
    ('_zqplot_delete', (), 'Usage: _zqplot_delete(widget)'),
    ('_zqplot_totop', (), 'Usage: _zqplot_totop(widget)'),
    ('_zqplot_tobottom', ('a', 'b'), 'Usage: _zqplot_tobottom(widget)'),
    ('_zqplot_setstylesheet', (),
     'python_zqplot_setstylesheet: Need 1 or 2 arguments\n'
     'Usage: _zqplot_setstylesheet([widget], stylesheet)'),
    ('_zqplot_setstylesheet', ('w', 'QFrame {}', 'x'),
     'python_zqplot_setstylesheet: Need 1 or 2 arguments\n'
     'Usage: _zqplot_setstylesheet([widget], stylesheet)'),
    ('_zqplot_setstylesheet', (5,), 'Usage: _zqplot_setstylesheet([widget], stylesheet)'),
    ('_zqplot_setstylesheet', ('w', None), 'Usage: _zqplot_setstylesheet([widget], stylesheet)'),
    ('_zqplot_geometry', ('w', 1, 2, 3, 4),
     'python_zqplot_geometry: Need 4 or 6 arguments\n'
     'Usage: _zqplot_geometry(widget_handle, [x, y,] w, h, fixed_flag)'),
    ('_zqplot_geometry', ('w', 1, 2),
     'python_zqplot_geometry: Need 4 or 6 arguments\n'
     'Usage: _zqplot_geometry(widget_handle, [x, y,] w, h, fixed_flag)'),
    ('_zqplot_geometry', ('w', 1.5, 2, 0), 'Usage: _zqplot_geometry(widget_handle, [x, y,] w, h, fixed_flag)'),
    ('_zqplot_geometry', ('w', 1, 2.5, 3, 4, 0), 'Usage: _zqplot_geometry(widget_handle, [x, y,] w, h, fixed_flag)'),
    ('_zqplot_show', (), 'Usage: _zqplot_show(widget)'),
    ('_zqplot_hide', ('a', 'b'), 'Usage: _zqplot_hide(widget)'),
    ('_zqplot_update', (), 'Usage: _zqplot_update(item_handle)'),
    ('_zqplot_mainwindow', (), 'Usage: _zqplot_mainwindow(parent_handle[, close_window])'),
    ('_zqplot_mainwindow', ('none', 1, 2), 'Usage: _zqplot_mainwindow(parent_handle[, close_window])'),
    ('_zqplot_mainwindow', ('none', 'yes'), 'Usage: _zqplot_mainwindow(parent_handle[, close_window])'),
    ('_zqplot_mainwindow_getframe', (), 'Usage: _zqplot_mainwindow_getframe(item_handle)'),
    ('_zqplot_frame', (), 'Usage: _zqplot_frame(parent_handle[, close_window])'),
    ('_zqplot_frame', ('none', 1, 2), 'Usage: _zqplot_frame(parent_handle[, close_window])'),
    ('_zqplot_frame_seteventtransparency', ('a', 'b'),
     'Usage: _zqplot_frame_seteventtransparency(item_handle)'),
    ('_zqplot_frame_cleareventtransparency', (), 'Usage: _zqplot_frame_cleareventtransparency(item_handle)'),
    ('_zqplot_qtmainloop', (1,), 'python_zqplot_qtmainloop: Need 0 arguments\nUsage: _zqplot_qtmainloop()'),
    ('_zqplot_pymainloop', ('x',), 'python_zqplot_pymainloop: Need 0 arguments\nUsage: _zqplot_pymainloop()'),
    ('_zqplot_setserver', (), 'Usage: _zqplot_setserver(server_address_string)'),
    ('_zqplot_setserver', (12,), 'Usage: _zqplot_setserver(server_address_string)'),
    ('_zqplot_print', (), 'Usage: _zqplot_print(widget, [render_as_image, [fname])'),
    ('_zqplot_print', ('w', 'yes'), 'Usage: _zqplot_print(widget, [render_as_image, [fname])'),
    ('_zqplot_print', ('w', 0, None), 'Usage: _zqplot_print(widget, [render_as_image, [fname])'),
    ('_zqplot_print', ('w', 0, 'a.pdf', 'x'), 'Usage: _zqplot_print(widget, [render_as_image, [fname])'),
    ('_zqplot_printdialog', ('frame:1',), 'Usage: _zqplot_printdialog(parent_widget, widget[, render_as_image])'),
    ('_zqplot_printdialog', ('frame:1', 'w', 'x'),
     'Usage: _zqplot_printdialog(parent_widget, widget[, render_as_image])'),
    ('_zqplot_printdialog', ('frame:1', 'w', 1, 2),
     'Usage: _zqplot_printdialog(parent_widget, widget[, render_as_image])'),
    ('_zqplot_pagedialog', (), 'Usage: _zqplot_pagedialog(parent_widget)'),
    ('_zqplot_pagedialog', ('a', 'b'), 'Usage: _zqplot_pagedialog(parent_widget)'),
]


# The same for callback registration and the layout, button, menu,
# line-edit, file-dialog and spreadsheet functions.
_SPLITTER = 'Usage: _zqplot_splitter(parent_handle[, \'vertical\'])'
_FILEDIALOG = 'Usage: _zqplot_filedialog(parent_handle, caption, directory, filter[, \'onetime\'])'
USAGE_CASES_WIDGETS = [
    ('_zqplot_register_callback', ('vp', 'f'),
     'Usage: _zqplot_register_callback(item_handle, callback, instance[, callback2, instance2i[, callback3, '
     'instance3]])'),
    ('_zqplot_gridlayout', (), 'Usage: _zqplot_gridlayout(parent_handle)'),
    ('_zqplot_gridlayout_addwidget', ('l', 'w', 0, 1, 2),
     'Usage: _zqplot_gridlayout_addwidget(layout, widget, fromrow, fromcolumn, rowspan, columnspan)'),
    ('_zqplot_gridlayout_columnstretch', ('l', 0, 'x'), 'Usage: _zqplot_gridlayout_columnstretch(layout, column, stretch)'),
    ('_zqplot_gridlayout_rowstretch', ('l', 0), 'Usage: _zqplot_gridlayout_rowstretch(layout, row, stretch)'),
    ('_zqplot_formlayout', ('a', 'b'), 'Usage: _zqplot_formlayout(parent_handle)'),
    ('_zqplot_formlayout_addrow', ('l', 'w'), 'Usage: _zqplot_formlayout_addrow(layout, widget, text)'),
    ('_zqplot_splitter', (), _SPLITTER),
    ('_zqplot_splitter', ('p', 'diagonal'), "python_zqplot_splitter: Unrecognized orientation 'diagonal'\n" + _SPLITTER),
    ('_zqplot_splitter', ('p', 'Vertical'), "python_zqplot_splitter: Unrecognized orientation 'Vertical'\n" + _SPLITTER),
    ('_zqplot_splitter_addwidget', ('s', 'w'), 'Usage: _zqplot_splitter_addwidget(splitter, widget, index)'),
    ('_zqplot_button', (), 'Usage: _zqplot_button(parent_handle)'),
    ('_zqplot_button_text', ('b',), 'Usage: _zqplot_button_text(button, text)'),
    ('_zqplot_lineedit', (1,), 'Usage: _zqplot_lineedit(parent_handle)'),
    ('_zqplot_lineedit_text', ('l', None), 'Usage: _zqplot_lineedit_text(lineedit, text)'),
    ('_zqplot_menubar', (), 'Usage: _zqplot_menubar(parent_handle)'),
    ('_zqplot_menu', (), 'Usage: _zqplot_menu(parent_handle)'),
    ('_zqplot_menubar_addmenu', ('mb',), 'Usage: _zqplot_menubar_addmenu(menubar, title)'),
    ('_zqplot_menu_addmenu', ('m',), 'Usage: _zqplot_menu_addmenu(menu, title)'),
    ('_zqplot_menu_additem', ('m', 'a'), 'Usage: _zqplot_menu_additem(menu, action, title)'),
    ('_zqplot_menu_addseparator', ('m', 'x'), 'Usage: _zqplot_menu_addseparator(menu)'),
    ('_zqplot_filedialog', ('p', 'c', 'd'), _FILEDIALOG),
    ('_zqplot_filedialog', ('p', 'c', 'd', 'f', 'onetime', 'x'), _FILEDIALOG),
    ('_zqplot_filedialog', ('p', 'c', 'd', 'f', 5), _FILEDIALOG),
    ('_zqplot_spreadsheet', ('p', 'f', 'i'), 'Usage: _zqplot_spreadsheet(parent_handle, callback, instance, pfstring)'),
    ('_zqplot_spreadsheet_select_row', ('s',), 'Usage: python_zqplot_spreadsheet_select_row(spreadsheet, row)'),
    ('_zqplot_spreadsheet_show_row', ('s', 'x'), 'Usage: python_zqplot_spreadsheet_show_row(spreadsheet, row)'),
    ('_zqplot_spreadsheet_reset', ('s', 1), 'Usage: python_zqplot_spreadsheet_reset(spreadsheet, nrows, ncols)'),
    ('_zqplot_spreadsheet_sortbycolumn', ('s', 1, 0, 1),
     'Usage: python_zqplot_spreadsheet_sortbycolumn(spreadsheet, icol[, reverse])'),
]


# What each refusal above says on the line after its usage text: the
# argument refused (its place, its name in the usage text, what it must be
# and what was given), or how many arguments the function takes. The cases
# not listed count their arguments themselves and say so before the usage
# text, or refuse a value they read.
_REASONS = dict(((function, args), reason) for function, args, reason in [
    ('_zqplot_viewport', (),
     '_zqplot_viewport: takes 1 argument, 0 given'),
    ('_zqplot_viewport', ('a', 'b'),
     '_zqplot_viewport: takes 1 argument, 2 given'),
    ('_zqplot_getwcoords', ('vp', 1.0),
     '_zqplot_getwcoords: takes 3 arguments, 2 given'),
    ('_zqplot_getwcoords', ('vp', 'x', 2.0),
     "_zqplot_getwcoords: argument 2 (x_pixels) must be a float or an int, not str 'x'"),
    ('_zqplot_axes', (),
     '_zqplot_axes: takes 1 argument, 0 given'),
    ('_zqplot_text', ('vp', 'hello', '1'),
     '_zqplot_text: takes 4 arguments, 3 given'),
    ('_zqplot_polyline', (1,),
     '_zqplot_polyline: argument 1 (master_handle) must be a str, not int 1'),
    ('_zqplot_polypoint', (),
     '_zqplot_polypoint: takes 1 argument, 0 given'),
    ('_zqplot_map', ('a', 'b'),
     '_zqplot_map: takes 1 argument, 2 given'),
    ('_zqplot_mapevents', (),
     '_zqplot_mapevents: takes 1 to 3 arguments, 0 given'),
    ('_zqplot_mapevents', ('a', 'b', 'c', 'd'),
     '_zqplot_mapevents: takes 1 to 3 arguments, 4 given'),
    ('_zqplot_textpopup', (),
     '_zqplot_textpopup: takes 1 argument, 0 given'),
    ('_zqplot_map_setdefaults', (),
     '_zqplot_map_setdefaults: takes 1 argument, 0 given'),
    ('_zqplot_map_gettaskbar', ('a', 'b'),
     '_zqplot_map_gettaskbar: takes 1 argument, 2 given'),
    ('_zqplot_mapevents_setdefaults', (),
     '_zqplot_mapevents_setdefaults: takes 1 argument, 0 given'),
    ('_zqplot_mapevents_setdefaults_nort', (),
     '_zqplot_mapevents_setdefaults_nort: takes 1 argument, 0 given'),
    ('_zqplot_mapevents_seteventview', ('a',),
     '_zqplot_mapevents_seteventview: takes 2 arguments, 1 given'),
    ('_zqplot_mapevents_refresheventview', (),
     '_zqplot_mapevents_refresheventview: takes 1 argument, 0 given'),
    ('_zqplot_mapevents_getmap', (),
     '_zqplot_mapevents_getmap: takes 1 argument, 0 given'),
    ('_zqplot_mapevents_gettaskbar', (),
     '_zqplot_mapevents_gettaskbar: takes 1 argument, 0 given'),
    ('_zqplot_itemshow', (),
     '_zqplot_itemshow: takes 1 argument, 0 given'),
    ('_zqplot_itemshow', ('a', 'b'),
     '_zqplot_itemshow: takes 1 argument, 2 given'),
    ('_zqplot_itemhide', (3,),
     '_zqplot_itemhide: argument 1 (item_handle) must be a str, not int 3'),
    ('_zqplot_setlayer', ('item',),
     '_zqplot_setlayer: takes 2 arguments, 1 given'),
    ('_zqplot_setlayer', ('item', 4),
     '_zqplot_setlayer: argument 2 (layer_name) must be a str, not int 4'),
    ('_zqplot_setlayervisibility', (),
     '_zqplot_setlayervisibility: takes 1 or 2 arguments, 0 given'),
    ('_zqplot_setlayervisibility', ('l:vp0001', 'on'),
     "_zqplot_setlayervisibility: argument 2 (visibility) must be an int, not str 'on'"),
    ('_zqplot_setlayervisibility', ('l:vp0001', 1, 2),
     '_zqplot_setlayervisibility: takes 1 or 2 arguments, 3 given'),
    ('_zqplot_getviewport', (),
     '_zqplot_getviewport: takes 1 argument, 0 given'),
    ('_zqplot_setitemstale', ('a', 'b'),
     '_zqplot_setitemstale: takes 1 argument, 2 given'),
    ('_zqplot_position', ('w', 1),
     '_zqplot_position: takes 3 arguments, 2 given'),
    ('_zqplot_position', ('w', 1, 2.5),
     '_zqplot_position: argument 3 (y) must be an int, not float 2.5'),
    ('_zqplot_getgeometry', (),
     '_zqplot_getgeometry: takes 1 argument, 0 given'),
    ('_zqplot_getscreen', (),
     '_zqplot_getscreen: takes 1 argument, 0 given'),
    ('_zqplot_getscreen', ('0',),
     "_zqplot_getscreen: argument 1 (screen) must be an int, not str '0'"),
    ('_zqplot_delete', (),
     '_zqplot_delete: takes 1 argument, 0 given'),
    ('_zqplot_totop', (),
     '_zqplot_totop: takes 1 argument, 0 given'),
    ('_zqplot_tobottom', ('a', 'b'),
     '_zqplot_tobottom: takes 1 argument, 2 given'),
    ('_zqplot_setstylesheet', (5,),
     '_zqplot_setstylesheet: argument 1 (stylesheet) must be a str, not int 5'),
    ('_zqplot_setstylesheet', ('w', None),
     '_zqplot_setstylesheet: argument 2 (stylesheet) must be a str, not NoneType None'),
    ('_zqplot_geometry', ('w', 1, 2.5, 3, 4, 0),
     '_zqplot_geometry: argument 3 (y) must be an int, not float 2.5'),
    ('_zqplot_geometry', ('w', 1.5, 2, 0),
     '_zqplot_geometry: argument 2 (w) must be an int, not float 1.5'),
    ('_zqplot_show', (),
     '_zqplot_show: takes 1 argument, 0 given'),
    ('_zqplot_hide', ('a', 'b'),
     '_zqplot_hide: takes 1 argument, 2 given'),
    ('_zqplot_update', (),
     '_zqplot_update: takes 1 argument, 0 given'),
    ('_zqplot_mainwindow', ('none', 'yes'),
     "_zqplot_mainwindow: argument 2 (close_window) must be an int, not str 'yes'"),
    ('_zqplot_mainwindow_getframe', (),
     '_zqplot_mainwindow_getframe: takes 1 argument, 0 given'),
    ('_zqplot_frame_seteventtransparency', ('a', 'b'),
     '_zqplot_frame_seteventtransparency: takes 1 argument, 2 given'),
    ('_zqplot_frame_cleareventtransparency', (),
     '_zqplot_frame_cleareventtransparency: takes 1 argument, 0 given'),
    ('_zqplot_setserver', (),
     '_zqplot_setserver: takes 1 argument, 0 given'),
    ('_zqplot_setserver', (12,),
     '_zqplot_setserver: argument 1 (server_address_string) must be a str, not int 12'),
    ('_zqplot_print', (),
     '_zqplot_print: takes 1 to 3 arguments, 0 given'),
    ('_zqplot_print', ('w', 'yes'),
     "_zqplot_print: argument 2 (render_as_image) must be an int, not str 'yes'"),
    ('_zqplot_print', ('w', 0, None),
     '_zqplot_print: argument 3 (fname) must be a str, not NoneType None'),
    ('_zqplot_print', ('w', 0, 'a.pdf', 'x'),
     '_zqplot_print: takes 1 to 3 arguments, 4 given'),
    ('_zqplot_printdialog', ('frame:1',),
     '_zqplot_printdialog: takes 2 or 3 arguments, 1 given'),
    ('_zqplot_printdialog', ('frame:1', 'w', 'x'),
     "_zqplot_printdialog: argument 3 (render_as_image) must be an int, not str 'x'"),
    ('_zqplot_printdialog', ('frame:1', 'w', 1, 2),
     '_zqplot_printdialog: takes 2 or 3 arguments, 4 given'),
    ('_zqplot_pagedialog', (),
     '_zqplot_pagedialog: takes 1 argument, 0 given'),
    ('_zqplot_pagedialog', ('a', 'b'),
     '_zqplot_pagedialog: takes 1 argument, 2 given'),
    ('_zqplot_register_callback', ('vp', 'f'),
     '_zqplot_register_callback: takes 3 to 7 arguments, 2 given'),
    ('_zqplot_gridlayout', (),
     '_zqplot_gridlayout: takes 1 argument, 0 given'),
    ('_zqplot_gridlayout_addwidget', ('l', 'w', 0, 1, 2),
     '_zqplot_gridlayout_addwidget: takes 6 arguments, 5 given'),
    ('_zqplot_gridlayout_columnstretch', ('l', 0, 'x'),
     "_zqplot_gridlayout_columnstretch: argument 3 (stretch) must be an int, not str 'x'"),
    ('_zqplot_gridlayout_rowstretch', ('l', 0),
     '_zqplot_gridlayout_rowstretch: takes 3 arguments, 2 given'),
    ('_zqplot_formlayout', ('a', 'b'),
     '_zqplot_formlayout: takes 1 argument, 2 given'),
    ('_zqplot_formlayout_addrow', ('l', 'w'),
     '_zqplot_formlayout_addrow: takes 3 arguments, 2 given'),
    ('_zqplot_splitter', (),
     '_zqplot_splitter: takes 1 or 2 arguments, 0 given'),
    ('_zqplot_splitter_addwidget', ('s', 'w'),
     '_zqplot_splitter_addwidget: takes 3 arguments, 2 given'),
    ('_zqplot_button', (),
     '_zqplot_button: takes 1 argument, 0 given'),
    ('_zqplot_button_text', ('b',),
     '_zqplot_button_text: takes 2 arguments, 1 given'),
    ('_zqplot_lineedit', (1,),
     '_zqplot_lineedit: argument 1 (parent_handle) must be a str, not int 1'),
    ('_zqplot_lineedit_text', ('l', None),
     '_zqplot_lineedit_text: argument 2 (text) must be a str, not NoneType None'),
    ('_zqplot_menubar', (),
     '_zqplot_menubar: takes 1 argument, 0 given'),
    ('_zqplot_menu', (),
     '_zqplot_menu: takes 1 argument, 0 given'),
    ('_zqplot_menubar_addmenu', ('mb',),
     '_zqplot_menubar_addmenu: takes 2 arguments, 1 given'),
    ('_zqplot_menu_addmenu', ('m',),
     '_zqplot_menu_addmenu: takes 2 arguments, 1 given'),
    ('_zqplot_menu_additem', ('m', 'a'),
     '_zqplot_menu_additem: takes 3 arguments, 2 given'),
    ('_zqplot_menu_addseparator', ('m', 'x'),
     '_zqplot_menu_addseparator: takes 1 argument, 2 given'),
    ('_zqplot_filedialog', ('p', 'c', 'd', 'f', 5),
     "_zqplot_filedialog: argument 5 ('onetime') must be a str, not int 5"),
    ('_zqplot_spreadsheet', ('p', 'f', 'i'),
     '_zqplot_spreadsheet: takes 4 arguments, 3 given'),
    ('_zqplot_spreadsheet_select_row', ('s',),
     'python_zqplot_spreadsheet_select_row: takes 2 arguments, 1 given'),
    ('_zqplot_spreadsheet_show_row', ('s', 'x'),
     "python_zqplot_spreadsheet_show_row: argument 2 (row) must be an int, not str 'x'"),
    ('_zqplot_spreadsheet_reset', ('s', 1),
     'python_zqplot_spreadsheet_reset: takes 3 arguments, 2 given'),
    ('_zqplot_spreadsheet_sortbycolumn', ('s', 1, 0, 1),
     'python_zqplot_spreadsheet_sortbycolumn: takes 2 or 3 arguments, 4 given'),
])
USAGE_CASES = [(function, args, usage + ('\n' + _REASONS[(function, args)] if (function, args) in _REASONS else ''))
               for function, args, usage in USAGE_CASES]
USAGE_CASES_WIDGETS = [(function, args, usage + ('\n' + _REASONS[(function, args)]
                                                  if (function, args) in _REASONS else ''))
                       for function, args, usage in USAGE_CASES_WIDGETS]


def main():
    unittest.main(verbosity=2)

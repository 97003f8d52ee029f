"""The cases of test_locale.py, run by zqpy in one process under the locale
the driver chose:

  zqpy locale_cases.py RESULT WORKDIR [comma]

Writes one JSON object to RESULT: each case's name and what it read,
wrote or drew (Python's own texts of numbers, which no locale changes).
With "comma" the script first takes the whole locale from the environment
itself (locale.setlocale(LC_ALL, "")), as a script may, and runs the cases
that do not wait on the platform readers."""

import hashlib
import json
import locale
import os
import shutil
import subprocess
import sys

import _zqgrab
import _zqlocale
import zqtest

zq = zqtest.module()
from quorvane import _xv  # noqa: E402  (the bootstrap put the package on the path)

RESULT, WORK = sys.argv[1], sys.argv[2]
COMMA = sys.argv[3:] == ['comma']


def check(result, what):
    if result is None:
        raise RuntimeError('%s failed' % what)
    return result


def pdf_words(pdf):
    """Every word of a PDF with its box, as pdftotext reads them."""
    # pdftotext in the C locale: the boxes are its own numbers.
    done = subprocess.run(['pdftotext', '-bbox', pdf, '-'], capture_output=True, check=True,
                          env=dict(os.environ, LC_ALL='C'))
    return [line.strip() for line in done.stdout.decode('utf-8', 'replace').splitlines() if '<word' in line]


def plot():
    """Axes with printf and automatic numbers, a log axis, and texts at
    positions with decimals: the pixels of each viewport and the words of
    its PDF print."""
    window = check(zq._zqplot_mainwindow('none', 1), 'mainwindow')
    frame = check(zq._zqplot_mainwindow_getframe(window), 'getframe')
    layout = check(zq._zqplot_gridlayout(frame), 'gridlayout')
    viewports = []
    for column, (settings, axes_settings) in enumerate([
            (('xleft', 0.0, 'xright', 1.0, 'ybottom', -0.7, 'ytop', 0.9), ('xformat', '%.2f')),
            (('xmode', 'log', 'xleft', 0.01, 'xright', 1000.0, 'ybottom', 0.001, 'ytop', 0.0042), ())]):
        vp = check(zq._zqplot_viewport(frame), 'viewport')
        check(zq._zqplot_gridlayout_addwidget(layout, vp, 0, column, 1, 1), 'addwidget')
        check(zq._zqplot_configure(vp, 'mleft', 80, 'mright', 30, 'mbottom', 60, 'mtop', 50, 'fill', 'white',
                                   *settings), 'configure viewport')
        axes = check(zq._zqplot_axes(vp), 'axes')
        if axes_settings:
            check(zq._zqplot_configure(axes, *axes_settings), 'configure axes')
        for text, x, y in (('five', '5.25', 'ftop-10.5'), ('half', '0.5v', '0.25v'),
                           ('edge', 'fleft+2.5', 'bottom-20.75')):
            check(zq._zqplot_text(vp, text, x, y), 'text')
        viewports.append(vp)
    check(zq._zqplot_geometry(window, 50, 50, 900, 420, 0), 'geometry')
    check(zq._zqplot_show(window), 'show')
    zq._zqplot_qtmainloop()
    out = {}
    for n, vp in enumerate(viewports):
        width, height, pixels = _zqgrab.grab(vp)
        pdf = os.path.join(WORK, 'plot%d.pdf' % n)
        check(zq._zqplot_print(vp, 0, pdf) == 0 or None, 'print')
        out['viewport %d' % n] = {'size': [width, height], 'pixels': hashlib.sha256(pixels).hexdigest(),
                                  'printed words': pdf_words(pdf)}
    zq._zqplot_delete(window)
    return out


def catalogue():
    """The events of the real catalogue through the event cache."""
    source = os.path.join(os.environ['QV_SHARED_DATA'], 'css', 'events')
    if not os.path.isdir(source):
        return 'skipped: %s is absent' % source
    db = os.path.join(WORK, 'cat')
    for name in os.listdir(source):
        if name.startswith('sample_css.'):
            shutil.copy(os.path.join(source, name), db + name[len('sample_css'):])
    server = check(_xv._xv_server_create(db), 'server_create')
    client = check(_xv._xv_client_create(server), 'client_create')
    check(_xv._xv_server_grab_lock(client), 'grab_lock')
    view = _xv._xv_server_events_get(client)
    _xv._xv_server_release_lock(client)
    check(view, 'server_events_get')
    events = []
    for i in range(_xv._xv_events_number(view)):
        event = check(_xv._xv_event_get_dict(view, i), 'event_get_dict')
        where = 'events[%d].origins[pref_origin].' % i
        values = {key: _xv._xv_events_get_value(client, view, where + query) for key, query in (
            ('time', 'time'), ('lat', 'record_origin{lat}'), ('lon', 'record_origin{lon}'),
            ('depth', 'record_origin{depth}'), ('smajax', 'record_origerr{smajax}'))}
        values.update({key: event[key] for key in ('evid', 'magnitude', 'magtype')})
        events.append(values)
    _xv._xv_events_free(view)
    return events


def table_row():
    """A row added to a new table, its text and what it reads back as."""
    db = os.path.join(WORK, 'rows')
    open(db + '.origin', 'w').close()
    record, row = check(_zqlocale.add_origin(db, 33.25, -117.5, 10.125, 1000000000.5), 'add_origin')
    return {'db': db, 'record': record, 'row': row,
            'values': check(_zqlocale.origin_values(db, record), 'origin_values')}


EXPRESSIONS = ['lat*1.5', 'time + 0.5', 'ptime(10.5,33.0)', 'depth > 10.0625', 'lon - 0.25 < -117.7',
               '1.5e1 + 0.25', 'mb * 2.5', 'max(lat, 33.125)']


def expressions():
    db = os.path.join(WORK, 'rows')
    return {text: _zqlocale.expression(db, 'origin', 0, text) for text in EXPRESSIONS}


def column_file():
    path = os.path.join(WORK, 'columns.txt')
    with open(path, 'w') as f:
        f.write('0.5 1.25 -3.75\n2.5,3.125,1e-3\n\t4.0625\t-0.5\t7.5\n')
    return _zqlocale.columns(path, 2)


def response_table():
    path = os.path.join(WORK, 'response.fap')
    with open(path, 'w') as f:
        f.write('x 1 y fap\n3\n0.5 1.25 -90.5\n1.5 2.25 45.75\n10.125 0.0625 0.5\n')
    return _zqlocale.response(path)


def parameter_file():
    path = os.path.join(WORK, 'numbers.pf')
    with open(path, 'w') as f:
        f.write('gain 1.5\nscale -0.125\nsmall 2.5e-3\n')
    return {key: _zqlocale.parameter(path, key) for key in ('gain', 'scale', 'small')}


CASES = [('plot', plot), ('catalogue', catalogue), ('table row', table_row), ('expressions', expressions),
         ('column file', column_file), ('response table', response_table), ('parameter file', parameter_file)]


def main():
    result = {'decimal point at start': _zqlocale.decimal_point(),
              'LC_CTYPE': locale.setlocale(locale.LC_CTYPE), 'LC_MESSAGES': locale.setlocale(locale.LC_MESSAGES)}
    if COMMA:
        locale.setlocale(locale.LC_ALL, '')
        result['decimal point in script'] = _zqlocale.decimal_point()
    for name, case in CASES:
        try:
            result[name] = case()
        except Exception as e:  # reported as the case's result
            result[name] = 'raised %s: %s; messages: %s' % (type(e).__name__, e, _zqlocale.messages())
    result['decimal point at end'] = _zqlocale.decimal_point()
    with open(RESULT, 'w') as f:
        json.dump(result, f, indent=1, sort_keys=True)


main()

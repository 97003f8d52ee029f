"""A table reset from inside one of its own paint requests waits until Qt
has finished the paint; inside zqpy against the real graphics server.
From the reset on, the script has only the new rows and columns: no
request of any kind (cell, colour, accent, header, the hovered cell, a
reported selection, a sort) may name a row or column past them, and
commands that name a row or a column (select_row, show_row, sortbycolumn)
treat the table as one of the new size."""

import time
import unittest

import _zqgrab
import zqtest

zq = zqtest.module()

ROWS, COLUMNS, CELL = 30, 3, 20
NEW_ROWS, NEW_COLUMNS = 5, 2


def request(text):
    """(kind, numbers) of a request text."""
    lines = text.split('\n')
    if lines[2] == 'request &Tbl{':
        kind, rest = lines[3], lines[4:]
    else:
        kind, rest = lines[2][len('request '):], lines[3:]
    numbers = []
    for line in rest:
        if line == '}':
            break
        numbers += [int(w) for w in line.split() if w.lstrip('-').isdigit()]
    if kind == 'headerdata':
        # section, orientation
        vertical = 'vertical' in rest[1:2]
        numbers = [numbers[0], 0] if vertical else [0, numbers[0]]
    return kind, numbers


def past_the_new_counts(kind, numbers):
    if kind in ('data', 'foreground', 'background', 'accentuated', 'hoover', 'headerdata'):
        return numbers[0] >= NEW_ROWS or numbers[1] >= NEW_COLUMNS
    if kind == 'selection_changed':
        return numbers[0] >= NEW_ROWS
    if kind == 'sort':
        return numbers[0] >= NEW_COLUMNS
    return False


class WaitingReset(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0

    def test_nothing_is_asked_past_the_counts_of_a_waiting_reset(self):
        # What the script sends from inside the first data request after
        # the reset, with the row or column each names past the new counts.
        cases = [
            ('hovered cell', None),
            ('select_row', lambda t: zq._zqplot_spreadsheet_select_row(t, ROWS - 1)),
            ('select_row at the old count', lambda t: zq._zqplot_spreadsheet_select_row(t, NEW_ROWS)),
            ('show_row', lambda t: zq._zqplot_spreadsheet_show_row(t, ROWS - 2)),
            ('sortbycolumn', lambda t: zq._zqplot_spreadsheet_sortbycolumn(t, COLUMNS - 1, 0)),
        ]
        for name, command in cases:
            with self.subTest(name=name):
                frame = zq._zqplot_frame('none', 0)
                zq._zqplot_geometry(frame, 360, CELL * (ROWS + 3), 0)
                state = {'arm': False, 'reset': None, 'sent': None}
                after = []

                def cells(text, state=state, after=after, command=command):
                    kind, numbers = request(text)
                    if state['reset'] is not None:
                        after.append((kind, numbers))
                    elif state['arm'] and kind == 'data':
                        state['reset'] = zq._zqplot_spreadsheet_reset(table, NEW_ROWS, NEW_COLUMNS)
                        if command is not None:
                            state['sent'] = command(table)
                    return {'sort': 'sort_ok', 'accentuated': '0'}.get(kind, 'c')

                table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows %d\nncols %d\ndefault_cell_height %d\n'
                                               % (ROWS, COLUMNS, CELL))
                layout = zq._zqplot_gridlayout(frame)
                self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 0)
                zq._zqplot_show(frame)
                _zqgrab.grab(table)
                # The pointer rests on the last row's last cell, which the
                # reset drops; a later paint asks about the hovered cell.
                _zqgrab.hover(table, 250, CELL * (ROWS - 1) + CELL // 2)
                _zqgrab.grab(table)
                state['arm'] = True
                deadline = time.monotonic() + 20
                while state['reset'] is None and time.monotonic() < deadline:
                    zq._zqplot_update(table)
                    _zqgrab.grab(table)
                self.assertEqual(state['reset'], 0)
                if command is not None:
                    self.assertEqual(state['sent'], 0)
                # The reset has been applied and the table painted again
                # (the cell whose request sent the reset is asked again).
                while ('data', [0, 0]) not in after and time.monotonic() < deadline:
                    _zqgrab.grab(table)
                self.assertEqual([r for r in after if past_the_new_counts(*r)], [])
                self.assertEqual({tuple(n) for k, n in after if k == 'data'},
                                 {(r, c) for r in range(NEW_ROWS) for c in range(NEW_COLUMNS)})
                zq._zqplot_delete(frame)

    def test_a_row_within_the_new_counts_is_reported_selected(self):
        # select_row of a row the reset keeps, from inside the data request
        # that sent the reset, on a table the script sorts (its rows shown
        # in its own order) and on one that sorts itself (its first row
        # shows, until the reset is applied, the last of the old rows).
        for name, sort_answer in (('script sorts', 'sort_ok'), ('table sorts itself', 'c')):
            for row in (0, NEW_ROWS - 1):
                with self.subTest(name=name, row=row):
                    frame = zq._zqplot_frame('none', 0)
                    zq._zqplot_geometry(frame, 360, CELL * (ROWS + 3), 0)
                    state = {'arm': False, 'reset': None, 'sent': None}
                    after = []

                    def cells(text, state=state, after=after, row=row, sort_answer=sort_answer):
                        kind, numbers = request(text)
                        if state['reset'] is not None:
                            after.append((kind, numbers))
                        elif state['arm'] and kind == 'data':
                            state['reset'] = zq._zqplot_spreadsheet_reset(table, NEW_ROWS, NEW_COLUMNS)
                            state['sent'] = zq._zqplot_spreadsheet_select_row(table, row)
                        if kind == 'data':
                            return '%03d' % numbers[0]
                        return {'sort': sort_answer, 'accentuated': '0'}.get(kind, 'c')

                    table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows %d\nncols %d\ndefault_cell_height %d\n'
                                                   % (ROWS, COLUMNS, CELL))
                    layout = zq._zqplot_gridlayout(frame)
                    self.assertEqual(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 0)
                    zq._zqplot_show(frame)
                    _zqgrab.grab(table)
                    state['arm'] = True
                    deadline = time.monotonic() + 20
                    while state['reset'] is None and time.monotonic() < deadline:
                        zq._zqplot_update(table)
                        _zqgrab.grab(table)
                    self.assertEqual((state['reset'], state['sent']), (0, 0))
                    while ('data', [0, 0]) not in after and time.monotonic() < deadline:
                        _zqgrab.grab(table)
                    self.assertIn(('selection_changed', [row]), after)
                    self.assertEqual([r for r in after if past_the_new_counts(*r)], [])
                    zq._zqplot_delete(frame)


if __name__ == '__main__':
    zqtest.main()

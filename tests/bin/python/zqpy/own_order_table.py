"""Run through zqpy: a window with one table whose script keeps its own
order of rows, as a script following the guide does: it answers every
"sort" by reordering its rows and "sort_ok". Each row is filled with its
item's own colour, so that the order shown can be read from the screen.

Every time its order changes it writes "order" and the item of each row,
top to bottom. It writes "ready" once the window is up, then obeys lines
on standard input:
    sortbycolumn COLUMN REVERSE   _zqplot_spreadsheet_sortbycolumn
    rotate                        moves its first row last, by itself,
                                  and asks for a repaint (_zqplot_update)
    quit                          ends the command loop (so does the end
                                  of input)
and answers each command with "done"."""

import sys

from quorvane import _zqplot as zq

# Item i: its number, a key that orders the items differently, and the
# fill of its row (colours found nowhere else on the screen).
KEYS = [5, 2, 7, 0, 3, 6, 1, 4]
COLOURS = ['#%02x%02x%02x' % (0x30 + i * 0x18, 0xa0 - i * 0x08, 0xd0 - i * 0x10) for i in range(len(KEYS))]
order = list(range(len(KEYS)))


def say(*words):
    sys.stdout.write(' '.join(str(word) for word in words) + '\n')
    sys.stdout.flush()


def request_of(text):
    lines = text.split('\n')
    if len(lines) > 2 and lines[2] == 'request &Tbl{':
        return lines[3:lines.index('}', 3)]
    if len(lines) > 2 and lines[2].startswith('request '):
        return [lines[2][len('request '):]]
    return []


def cell(item, column):
    return item if column == 0 else KEYS[item]


def table_callback(text):
    request = request_of(text)
    if not request:
        return None
    kind = request[0]
    if kind in ('data', 'background'):
        row, column = map(int, request[1].split())
        if not 0 <= row < len(order):
            return None
        item = order[row]
        return COLOURS[item] if kind == 'background' else '%d' % cell(item, column)
    if kind == 'headerdata':
        return ('Item', 'Key')[int(request[1])] if request[2] == 'horizontal' else request[1]
    if kind == 'sort':
        column, descending = int(request[1]), request[2] == '1'
        order.sort(key=lambda item: cell(item, column), reverse=descending)
        say('order', *order)
        return 'sort_ok'
    return None


def check(result, what):
    if result is None:
        sys.stderr.write('own_order_table: %s failed\n' % what)
        sys.exit(1)
    return result


window = check(zq._zqplot_mainwindow('none', 1), 'mainwindow')
frame = check(zq._zqplot_mainwindow_getframe(window), 'mainwindow_getframe')
layout = check(zq._zqplot_gridlayout(frame), 'gridlayout')
table = check(zq._zqplot_spreadsheet(frame, table_callback, 'items',
                                     'nrows %d\nncols 2\nfont_size 10\ndefault_cell_width 120\n'
                                     'default_cell_height 24\n' % len(KEYS)), 'spreadsheet')
check(zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1), 'addwidget')
check(zq._zqplot_geometry(window, 40, 40, 320, 320, 0), 'geometry')
check(zq._zqplot_show(window), 'show')
zq._zqplot_qtmainloop()
say('ready')

for line in sys.stdin:
    words = line.split()
    if not words or words[0] == 'quit':
        break
    if words[0] == 'sortbycolumn':
        check(zq._zqplot_spreadsheet_sortbycolumn(table, int(words[1]), int(words[2])), 'sortbycolumn')
    elif words[0] == 'rotate':
        order.append(order.pop(0))
        say('order', *order)
        check(zq._zqplot_update(table), 'update')
    say('done')
zq._zqplot_quit()

"""What a spreadsheet request costs a script, against the script's own
callback called directly in Python in the same run.

    QT_QPA_PLATFORM=offscreen QUORVANE=build-bench build-bench/bin/zqpy bench/bench_spreadsheet_requests.py

The callback is the kind a script writes: it splits the request text,
reads the row and answers that row's text from a list. A table of ROWS
rows whose script leaves sorting to the table is sorted by its column,
ascending and descending in turn: each sort asks every row's text once
(one "data" request per row, on the graphics server's Qt thread), then
Qt orders the rows. The time of one request is the time of a sort over
ROWS; it includes Qt's ordering of the texts, which asks the script
nothing. The baseline calls the same callback ROWS times from Python with
the text of a data request.

The second figure is a reset of the sorted table to ROWS new rows: the
table keeps its sort, so the reset asks each row's text once and sorts
them again; it is printed in milliseconds and against ROWS direct calls.

Each figure is the median of ROUNDS rounds; ratios above 1 mean the
request costs more than the direct call."""

import time

from quorvane import _zqplot as zq

ROWS = 100000
ROUNDS = 7

texts = ['%06d' % ((i * 7919) % ROWS) for i in range(ROWS)]


def cells(text):
    lines = text.split('\n')
    if lines[2] == 'request &Tbl{' and lines[3] == 'data':
        return texts[int(lines[4].split()[0])]
    if lines[3] == 'sort':
        return 'sort it'
    return None


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


def direct_round():
    text = 'client_string t\nhandle spreadsheet:9_\nrequest &Tbl{\ndata\n%d 0\n}\n'
    requests = [text % (i % 50) for i in range(ROWS)]
    start = time.perf_counter()
    for request in requests:
        cells(request)
    return time.perf_counter() - start


def main():
    frame = zq._zqplot_frame('none', 1)
    zq._zqplot_geometry(frame, 400, 300, 0)
    table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows %d\nncols 1\n' % ROWS)
    layout = zq._zqplot_gridlayout(frame)
    zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1)
    zq._zqplot_show(frame)
    zq._zqplot_qtmainloop()

    direct, sorts, resets = [], [], []
    for i in range(ROUNDS):
        direct.append(direct_round())
        start = time.perf_counter()
        zq._zqplot_spreadsheet_sortbycolumn(table, 0, i % 2)
        sorts.append(time.perf_counter() - start)
        start = time.perf_counter()
        zq._zqplot_spreadsheet_reset(table, ROWS, 1)
        resets.append(time.perf_counter() - start)

    d, s, r = median(direct), median(sorts), median(resets)
    print('spreadsheet requests, %d rows, median of %d rounds' % (ROWS, ROUNDS))
    print('  direct Python call of the callback   %8.2f us' % (d / ROWS * 1e6))
    print('  one data request during a table sort %8.2f us   x_direct %.1f' % (s / ROWS * 1e6, s / d))
    print('  reset of the sorted table            %8.1f ms   x_direct %.1f' % (r * 1e3, r / d))
    zq._zqplot_quit()


main()

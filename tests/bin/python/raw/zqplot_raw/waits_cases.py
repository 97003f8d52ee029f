"""Three ways in which the Qt thread could once wait for ever for a thread
that waited for it, each run in a zqpy process of its own so that the test
can give up on it:

  unregister  a report procedure of a second client of the same cache asks
              the Qt thread for a window's geometry while the script
              deletes the map of events (whose client the Qt thread then
              unregisters);
  locked      the same, the script holding the events lock and the report
              procedure reading the cache;
  holders     two script threads each grab the events lock, update a
              table whose procedure reads the cache, and let the lock go,
              while two others sort the table; a holder's update waits
              behind another thread's sort.

Usage (through zqpy): waits_cases.py CASE DB. Prints "done CASE" and ends
with status 0, or prints what went wrong and ends with status 1; a process
stuck for good is ended by the test that started it."""

import os
import sys
import threading

import zqtest

zq = zqtest.module()
root = os.environ['QUORVANE'] + '/data/python'
if root not in sys.path:
    sys.path.append(root)
from quorvane import _xv  # noqa: E402

WAIT = 30.0


def fail(text):
    print(text, flush=True)
    os._exit(1)


def expect(event, what):
    if not event.wait(WAIT):
        fail('timed out waiting for %s' % what)


def map_of_events(server):
    frame = zq._zqplot_frame('none', 0)
    viewport = zq._zqplot_viewport(frame)
    mapevents = zq._zqplot_mapevents(viewport)
    if zq._zqplot_mapevents_seteventview(mapevents, server) != 0:
        fail('the cache was not handed over')
    zq._zqplot_show(frame)
    return frame, mapevents


def delete_while_reported(db, locked):
    server = _xv._xv_server_create(db, 1, 0)
    client = _xv._xv_client_create(server)
    reader = _xv._xv_client_create(server)
    frame, mapevents = map_of_events(server)
    in_report, go, reported = threading.Event(), threading.Event(), threading.Event()
    answers = []

    def report(text):
        if in_report.is_set():
            return
        in_report.set()
        expect(go, 'the script')
        if locked:
            # Waits for the lock the script holds.
            answers.append(_xv._xv_server_events_number(reader))
        # Waits for the Qt thread.
        answers.append(zq._zqplot_getgeometry(frame))
        reported.set()
    _xv._xv_client_register_callback(client, report)
    _xv._xv_client_events_refresh(client, 1)
    expect(in_report, 'the report')
    if locked and _xv._xv_server_grab_lock(client) != 0:
        fail('the lock was not taken')
    go.set()
    # While the report procedure waits for the Qt thread (or for the lock):
    # the map's client is unregistered by the Qt thread.
    if zq._zqplot_delete(mapevents) != 0:
        fail('the map of events was not deleted')
    if locked:
        _xv._xv_server_release_lock(client)
    expect(reported, 'the end of the report')
    if len(answers) != (2 if locked else 1) or answers[-1] is None:
        fail('the report procedure got %r' % (answers,))


def holders(db):
    server = _xv._xv_server_create(db, 1, 0)
    client = _xv._xv_client_create(server)
    reader = _xv._xv_client_create(server)
    frame = zq._zqplot_frame('none', 0)
    zq._zqplot_geometry(frame, 400, 300, 0)
    layout = zq._zqplot_gridlayout(frame)

    def cells(text):
        # Every sort (run inside the command that asks for it) and every
        # paint reads the cache.
        lines = text.split('\n')
        kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
        number = _xv._xv_server_events_number(reader)
        return 'sort_ok' if kind == 'sort' else str(number)
    table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 20\nncols 3\n')
    zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1)
    zq._zqplot_show(frame)
    failures = []

    def holder(grabs):
        own = _xv._xv_client_create(server)
        for _ in range(40):
            if grabs and _xv._xv_server_grab_lock(own) != 0:
                failures.append('grab')
            if grabs and zq._zqplot_update(table) != 0:
                failures.append('update')
            if not grabs and zq._zqplot_spreadsheet_sortbycolumn(table, 0) != 0:
                failures.append('sort')
            if grabs:
                _xv._xv_server_release_lock(own)
    # Two holders and two threads that sort: a holder's update waits
    # behind the other threads' sorts, whose requests read the cache.
    threads = [threading.Thread(target=holder, args=(n % 2 == 0,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(WAIT)
        if t.is_alive():
            fail('a holder still waits')
    if failures:
        fail('failed: %r' % failures)


def main():
    case, db = sys.argv[1], sys.argv[2]
    if zq._zqplot_qtmainloop() != 0:
        fail('no Qt main loop')
    {'unregister': lambda: delete_while_reported(db, False),
     'locked': lambda: delete_while_reported(db, True),
     'holders': lambda: holders(db)}[case]()
    print('done %s' % case, flush=True)
    os._exit(0)


main()

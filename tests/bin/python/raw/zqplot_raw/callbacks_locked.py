"""A table's procedure that uses an event cache while the script holds the
cache's events lock and waits for the table (a sort the script asked
for): the procedure runs on the Qt thread, which must not wait for a lock
whose holder waits for it. Reads see the cache as the holder does, and
refreshes asked of the processing thread are taken; a refresh in the
thread, a new event limit and a second grab are each refused with one
line and None. Once the lock is let go the same procedure gets all of it.

Usage (through zqpy): callbacks_locked.py DB. Prints what the reads give
before, one line per sort with what the procedure got, then "done", and ends with status 0; a
process stuck for good is ended by the test that started it."""

import os
import sys

import zqtest

zq = zqtest.module()
root = os.environ['QUORVANE'] + '/data/python'
if root not in sys.path:
    sys.path.append(root)
from quorvane import _xv  # noqa: E402


def main():
    db = sys.argv[1]
    if zq._zqplot_qtmainloop() != 0:
        print('no Qt main loop', flush=True)
        os._exit(1)
    server = _xv._xv_server_create(db, 1, 0)
    client = _xv._xv_client_create(server)
    got = []
    phase = ['shown']

    def uses_the_cache():
        view = _xv._xv_server_events_get(client)
        evids = [_xv._xv_events_get_evid(view, i) for i in range(_xv._xv_server_events_number(client))]
        _xv._xv_events_free(view)
        grabbed = _xv._xv_server_grab_lock(client)
        if grabbed == 0:
            _xv._xv_server_release_lock(client)
        return {'number': _xv._xv_server_events_number(client),
                'newest': _xv._xv_server_last_modified_event_get_evid(client),
                'evids': evids,
                'refresh': _xv._xv_server_events_refresh(server, 1),
                'maxevents': _xv._xv_server_set_maxevents(server, 0),
                'grab': grabbed,
                # More than the cache's queue holds, while its processing
                # thread waits for the lock to run the first (last: a refresh
                # in this thread then finds one running, which is no
                # failure).
                'queued': [_xv._xv_client_events_refresh(client, 1) for _ in range(25)] == [0] * 25}

    def cells(text):
        lines = text.split('\n')
        kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
        if kind == 'sort':
            if phase[0] != 'shown':
                got.append(uses_the_cache())
            return 'sort_ok'
        return 'c' if kind == 'data' else None

    frame = zq._zqplot_frame('none', 0)
    table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 3\nncols 2\n')
    zq._zqplot_show(frame)

    # What the reads give before the lock is taken and anything refreshed.
    view = _xv._xv_server_events_get(client)
    print(repr(sorted({'number': _xv._xv_server_events_number(client),
                       'newest': _xv._xv_server_last_modified_event_get_evid(client),
                       'evids': [_xv._xv_events_get_evid(view, i) for i in range(_xv._xv_events_number(view))]
                       }.items())), flush=True)
    _xv._xv_events_free(view)
    if _xv._xv_server_grab_lock(client) != 0:
        print('the lock was not taken', flush=True)
        os._exit(1)
    phase[0] = 'held'
    zq._zqplot_spreadsheet_sortbycolumn(table, 1)
    _xv._xv_server_release_lock(client)
    phase[0] = 'free'
    zq._zqplot_spreadsheet_sortbycolumn(table, 0)
    for each in got:
        print(repr(sorted(each.items())), flush=True)
    zq._zqplot_delete(frame)
    print('done', flush=True)
    os._exit(0)


if __name__ == '__main__':
    main()

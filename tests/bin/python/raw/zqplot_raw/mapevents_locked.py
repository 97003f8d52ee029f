"""A map of events asked to read its event cache while the script holds
the cache's events lock: attaching the cache, installing the defaults,
selecting an event and refreshing all come back at once (the Qt thread
must not wait for a lock whose holder waits for it), and what they had to
leave undone is done once the lock is let go.

Usage (through zqpy): mapevents_locked.py DB. Prints "done" and ends with
status 0, or prints what went wrong and ends with status 1; a process stuck
for good is ended by the test that started it."""

import os
import sys
import time

import zqtest

zq = zqtest.module()
root = os.environ['QUORVANE'] + '/data/python'
if root not in sys.path:
    sys.path.append(root)
from quorvane import _xv  # noqa: E402


def fail(text):
    print(text, flush=True)
    os._exit(1)


def main():
    db = sys.argv[1]
    if zq._zqplot_qtmainloop() != 0:
        fail('no Qt main loop')
    server = _xv._xv_server_create(db, 1, 0)
    client = _xv._xv_client_create(server)
    newest = _xv._xv_server_last_modified_event_get_evid(client)
    view = _xv._xv_server_events_get(client)
    oldest = _xv._xv_events_get_evid(view, 0)
    _xv._xv_events_free(view)

    frame = zq._zqplot_frame('none', 0)
    viewport = zq._zqplot_viewport(frame)
    mapevents = zq._zqplot_mapevents(viewport)
    reports, selections = [], []
    zq._zqplot_register_callback(mapevents, lambda text: None, 'glyph', selections.append, 'selection',
                                 reports.append, 'report')
    zq._zqplot_show(frame)

    if _xv._xv_server_grab_lock(client) != 0:
        fail('the lock was not taken')
    started = time.monotonic()
    results = [zq._zqplot_mapevents_seteventview(mapevents, server),
               zq._zqplot_mapevents_setdefaults_nort(mapevents),
               zq._zqplot_configure(mapevents, 'auto_center', 'no'),
               zq._zqplot_configure(mapevents, 'show_evid', oldest),
               zq._zqplot_mapevents_refresheventview(mapevents)]
    if results != [0] * 5:
        fail('calls under the lock gave %r' % (results,))
    # Nothing that needs the cache was done yet.
    time.sleep(0.3)
    if reports or selections:
        fail('reports %r and selections %r while the lock was held' % (reports, selections))
    _xv._xv_server_release_lock(client)
    print('under the lock for %.1f s' % (time.monotonic() - started), file=sys.stderr, flush=True)

    # The reports kept meanwhile are processed together, once; the
    # selection waiting for the lock follows.
    deadline = time.monotonic() + 20.0
    while time.monotonic() < deadline and not (reports and selections):
        time.sleep(0.05)
    expected = ('client_string report\ndatabase_reset 0\nevents_changed 1\ndetections_changed 1\n'
                'last_modified_event_changed 1\nlast_modified_event_evid %d\n'
                'expanded_events_changed &Tbl{\n%d\n}\n' % (newest, newest))
    if reports != [expected]:
        fail('reports after the lock was let go: %r' % (reports,))
    if selections != ['client_string selection\ndisplay_mode selected\nevid %d\n' % oldest]:
        fail('selections after the lock was let go: %r' % (selections,))
    zq._zqplot_delete(mapevents)
    zq._zqplot_delete(frame)
    print('done', flush=True)
    os._exit(0)


if __name__ == '__main__':
    main()

"""Two ways a script could once make the event cache wait for ever, each
run in a process of its own so that the test can give up on it:

  callback  a change procedure, running on the cache's processing thread,
            asks for more refreshes than the cache's command queue holds;
  locked    the script holds the events lock while it asks for more
            refreshes than the queue holds, and the processing thread
            needs that lock for the refresh it is running;
  queue     the script waits for room in the full queue while the
            processing thread's change procedure waits for the
            interpreter lock (the wait must let that lock go);
  bracketed the script brackets its reads of the cache with the events
            lock, which is not recursive;
  refresh   the script holds the events lock while it asks for a refresh
            run in its own thread, which takes that lock (directly, and
            through a new event limit): each is refused with None, and
            done once the lock is let go;
  twice     the script grabs the events lock it already holds (through
            the same client and through another of the server), and lets
            it go once more than it took it: each wrong call is refused
            with None, and the one release lets the lock go.

Usage: xv_deadlock_cases.py CASE DB. Prints "done CASE" and ends with
status 0 when the case came through, or with status 1 when a report did
not come within 20 seconds; a process stuck for good is ended by the test
that started it."""

import os
import sys
import threading

root = os.environ['QUORVANE'] + '/data/python'
if root not in sys.path:
    sys.path.append(root)
from quorvane import _xv  # noqa: E402

MORE_THAN_THE_QUEUE = 25
WAIT = 20.0


def expect(event, what):
    if not event.wait(WAIT):
        print('timed out waiting for %s' % what, flush=True)
        os._exit(1)


def from_callback(db):
    server = _xv._xv_server_create(db)
    client = _xv._xv_client_create(server)
    reports = []
    first, second = threading.Event(), threading.Event()

    def report(text):
        reports.append(text)
        if len(reports) == 1:
            for _ in range(MORE_THAN_THE_QUEUE):
                _xv._xv_client_events_refresh(client)
            first.set()
        else:
            second.set()
    _xv._xv_client_register_callback(client, report)
    _xv._xv_client_events_refresh(client, 1)
    expect(first, 'the first report')
    # The queue drains: a forced refresh queued after it is answered.
    _xv._xv_client_events_refresh(client, 1)
    expect(second, 'the report after the queue drained')
    _xv._xv_client_register_callback(client, lambda text: None)


def while_locked(db):
    server = _xv._xv_server_create(db)
    client = _xv._xv_client_create(server)
    reader = _xv._xv_client_create(server)
    reported = threading.Event()

    def report(text):
        # The procedure reads the cache too: it takes the events lock.
        _xv._xv_server_events_number(reader)
        reported.set()
    _xv._xv_client_register_callback(client, report)
    _xv._xv_server_grab_lock(client)
    for _ in range(MORE_THAN_THE_QUEUE):
        _xv._xv_client_events_refresh(client, 1)
    _xv._xv_server_release_lock(client)
    expect(reported, 'a report after the lock was let go')
    _xv._xv_client_register_callback(client, lambda text: None)


def queue_full(db):
    server = _xv._xv_server_create(db)
    client = _xv._xv_client_create(server)
    reports = []
    all_in = threading.Event()

    def report(text):
        reports.append(text)
        if len(reports) == MORE_THAN_THE_QUEUE:
            all_in.set()
    _xv._xv_client_register_callback(client, report)
    # Every forced refresh reports, so the processing thread takes the next
    # command only after the procedure ran, which needs the interpreter
    # lock that this thread holds between its calls.
    for _ in range(MORE_THAN_THE_QUEUE):
        _xv._xv_client_events_refresh(client, 1)
    expect(all_in, 'a report for every forced refresh')
    _xv._xv_client_register_callback(client, lambda text: None)


def bracketed(db):
    server = _xv._xv_server_create(db)
    client = _xv._xv_client_create(server)
    other = _xv._xv_client_create(server)
    _xv._xv_server_grab_lock(client)
    # Through the client that took the lock and through another one of the
    # same server.
    for c in (client, other):
        counts = (_xv._xv_server_events_number(c), _xv._xv_server_detections_number(c),
                  _xv._xv_server_expanded_events_number(c))
        sizes = (_xv._xv_server_events_size(c), _xv._xv_server_detections_size(c),
                 _xv._xv_server_expanded_events_size(c))
        copies = (_xv._xv_server_events_get(c), _xv._xv_server_detections_get(c), _xv._xv_event_get(c, 0),
                  _xv._xv_server_last_modified_event_get(c))
        if None in counts + sizes + copies:
            print('a read under the lock failed: %r %r %r' % (counts, sizes, copies), flush=True)
            os._exit(1)
    _xv._xv_server_release_lock(client)
    # Let go for good: another thread takes it now.
    taken = threading.Event()

    def take():
        _xv._xv_server_grab_lock(other)
        _xv._xv_server_release_lock(other)
        taken.set()
    threading.Thread(target=take).start()
    expect(taken, 'the lock in another thread')


def twice(db):
    server = _xv._xv_server_create(db)
    client = _xv._xv_client_create(server)
    other = _xv._xv_client_create(server)
    results = [_xv._xv_server_release_lock(client),  # never grabbed
               _xv._xv_server_grab_lock(client),
               _xv._xv_server_grab_lock(client),
               _xv._xv_server_grab_lock(other)]
    results += [_xv._xv_server_release_lock(client), _xv._xv_server_release_lock(client)]
    if results != [None, 0, None, None, 0, None]:
        print('grab and release gave %r' % results, flush=True)
        os._exit(1)
    # Let go by the one release: another thread takes it.
    taken = threading.Event()

    def take():
        if _xv._xv_server_grab_lock(other) == 0 and _xv._xv_server_release_lock(other) == 0:
            taken.set()
    threading.Thread(target=take).start()
    expect(taken, 'the lock in another thread')


def refresh_under_lock(db):
    server = _xv._xv_server_create(db)
    client = _xv._xv_client_create(server)
    _xv._xv_server_grab_lock(client)
    results = [_xv._xv_server_events_refresh(server), _xv._xv_server_events_refresh(server, 1),
               _xv._xv_server_set_maxevents(server, 3)]
    _xv._xv_server_release_lock(client)
    results += [_xv._xv_server_events_refresh(server, 1), _xv._xv_server_set_maxevents(server, 3),
                _xv._xv_server_events_number(client)]
    if results != [None, None, None, 0, 0, 3]:
        print('refreshes under the lock and after it gave %r' % results, flush=True)
        os._exit(1)


CASES = {'callback': from_callback, 'locked': while_locked, 'queue': queue_full, 'bracketed': bracketed,
         'twice': twice, 'refresh': refresh_under_lock}


def main():
    case, db = sys.argv[1], sys.argv[2]
    CASES[case](db)
    print('done %s' % case, flush=True)
    os._exit(0)


if __name__ == '__main__':
    main()

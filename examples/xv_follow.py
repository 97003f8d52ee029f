# The newest events of a catalogue, then the catalogue followed live: every
# event that another program adds, removes or changes while the script runs
# is printed when its line (id, origin time, place, magnitude) changes, and
# so is every expanded event that a report names.
#
# A change report names only the expanded events whose cached copies it
# stored anew (expanded_events_changed): the events the cache holds expanded
# and the last modified one. A change of any other event (a magnitude
# rewritten in place, say) comes as events_changed 1 naming no event: the
# script then reads the whole events view again and compares each event's
# line with the one it printed last. That costs a read of every event per
# report, which grows with the catalogue.
# Run it with:  zqpy examples/xv_follow.py DB [seconds [count]]
# DB is a CSS 3.0 flat-file database (build/bench/catalog_gen makes one).
# The count newest events by origin time (default 5) are printed first, then
# the script follows the catalogue for the number of seconds (default 10).
import os
import queue
import sys
import time

try:
    from quorvane import _xv
except ImportError:
    # Outside zqpy: the module from the installation root.
    sys.path.append(os.path.join(os.environ.get("QUORVANE", "."), "data", "python"))
    from quorvane import _xv

REFRESH_SECONDS = 0.25


def check(result, what):
    if result is None:
        sys.stderr.write("xv_follow: %s failed\n" % what)
        sys.exit(1)
    return result


def line(client, view, index):
    """One event of a view as a line: id, origin time, place, magnitude."""
    event = check(_xv._xv_event_get_dict(view, index), "event_get_dict")
    where = "events[%d].origins[pref_origin]." % index
    origin_time = _xv._xv_events_get_value(client, view, where + "time")
    lat = _xv._xv_events_get_value(client, view, where + "record_origin{lat}")
    lon = _xv._xv_events_get_value(client, view, where + "record_origin{lon}")
    depth = _xv._xv_events_get_value(client, view, where + "record_origin{depth}")
    if None in (origin_time, lat, lon, depth):
        place = "no origin"
    else:
        place = "%s.%03d %8.3f %9.3f %6.1f km" % (
            time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(origin_time)), int(origin_time % 1 * 1000),
            lat, lon, depth)
    magnitude = "" if event["magnitude"] == -999.0 else "%4.1f %s" % (event["magnitude"], event["magtype"])
    return "%8d  %s  %s" % (event["evid"], place, magnitude)


class Follower:
    """Receives the change reports on the event cache's processing thread
    and hands them on to the script's thread: "reset", "events" (the events
    changed, maybe others than those named) and the event ids named."""

    def __init__(self):
        self.changed = queue.Queue()

    def report(self, text):
        # The report is parameter-file text: key and value lines and the
        # list of the expanded events whose cached copies changed.
        lines = text.splitlines()
        if "database_reset 1" in lines:
            self.changed.put("reset")
        if "events_changed 1" in lines:
            self.changed.put("events")
        start = lines.index("expanded_events_changed &Tbl{") + 1
        for evid in lines[start:lines.index("}", start)]:
            self.changed.put(int(evid))


def snapshot(client):
    """An events view, made while no refresh changes the cache, and its
    index of every event id."""
    check(_xv._xv_server_grab_lock(client), "grab_lock")
    view = _xv._xv_server_events_get(client)
    _xv._xv_server_release_lock(client)
    check(view, "server_events_get")
    return view, {_xv._xv_events_get_evid(view, i): i for i in range(_xv._xv_events_number(view))}


def lines_of(client, view):
    """Every event of a view as its line, by event id."""
    return {_xv._xv_events_get_evid(view, i): line(client, view, i) for i in range(_xv._xv_events_number(view))}


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: xv_follow.py DB [seconds [count]]\n")
        return 2
    db = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5

    server = check(_xv._xv_server_create(db), "server_create on '%s'" % db)
    client = check(_xv._xv_client_create(server), "client_create")

    # The newest events: the view sorted by origin time, latest first.
    view, _ = snapshot(client)
    check(_xv._xv_events_set_sorttab(client, view, "origins[pref_origin].time", 1), "events_set_sorttab")
    shown = min(count, _xv._xv_events_number(view))
    print("newest %d of %d events in %s:" % (shown, _xv._xv_events_number(view), db), flush=True)
    for row in range(shown):
        print(line(client, view, _xv._xv_events_get_index(view, row)), flush=True)
    # What the script knows of every event, to tell the changed ones.
    printed = lines_of(client, view)
    _xv._xv_events_free(view)

    # Following: the cache looks at the files every REFRESH_SECONDS and
    # reports changes to the follower's method.
    follower = Follower()
    check(_xv._xv_client_register_callback(client, follower.report), "client_register_callback")
    check(_xv._xv_server_events_auto_refresh(server, REFRESH_SECONDS), "server_events_auto_refresh")
    print("following %s for %g s" % (db, seconds), flush=True)
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        try:
            first = follower.changed.get(timeout=left)
        except queue.Empty:
            break
        changes = [first]
        while not follower.changed.empty():
            changes.append(follower.changed.get())
        view, index = snapshot(client)
        if "reset" in changes:
            print("catalogue read again: %d events" % len(index), flush=True)
        named = {change for change in changes if change not in ("reset", "events")}
        if "reset" in changes or "events" in changes:
            # Events changed, not all of them named: every line is compared.
            now = lines_of(client, view)
        else:
            now = dict(printed)
            for evid in named:
                if evid in index:
                    now[evid] = line(client, view, index[evid])
                else:
                    now.pop(evid, None)
        for evid in sorted(set(now) | set(printed) | named):
            if evid not in now:
                if evid in printed or evid in named:
                    print("%8d  no longer in the catalogue" % evid, flush=True)
            elif evid in named or printed.get(evid) != now[evid]:
                print(now[evid], flush=True)
        printed = now
        _xv._xv_events_free(view)
    _xv._xv_server_events_auto_refresh(server, 0.0)
    return 0


if __name__ == "__main__":
    sys.exit(main())

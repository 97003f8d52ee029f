# The map of events: every event of a catalogue on a world map, coloured by
# depth, beach balls for the events with a moment tensor, and beside it the
# event map of the selected event with its stations and the rays from the
# event to them. The catalogue is followed live: events appended to its
# tables by another program appear within a refresh period.
# Run it with:
#   zqpy examples/map_events.py DB [seconds] [evid] [refresh]
# DB is a CSS 3.0 database (for a made-up one: build/bench/catalog_gen -e 50
# -t <epoch> /tmp/cat). With a number of seconds the window closes by itself
# after that time (0: it stays until it is closed). With an evid that event
# is selected and shown on the event map; without one the newest event is,
# and with -1 none is (all events are shown alike). Clicking an event on the
# world map selects it; clicking again shows all events.
# refresh is the period in seconds at which the catalogue is looked at
# again (default 2).
#
# What happens is printed: one line per change report of the catalogue and
# one per change between all events and one event shown (an event selected
# while all were shown, or all shown again), so that a terminal shows the
# map at work. Moving from one shown event to another (show_evid again, a
# newer event) changes what the maps show and prints nothing.
import sys
import threading

from quorvane import _xv
from quorvane import _zqplot as zq


def check(result, what):
    if result is None:
        sys.stderr.write("map_events: %s failed\n" % what)
        sys.exit(1)
    return result


def number(text, kind, what):
    try:
        return kind(text)
    except ValueError:
        sys.stderr.write("map_events: '%s' is not a %s\n" % (text, what))
        sys.exit(2)


if len(sys.argv) < 2:
    sys.stderr.write("usage: zqpy map_events.py DB [seconds] [evid] [refresh]\n")
    sys.exit(2)
database = sys.argv[1]
seconds = number(sys.argv[2], float, "number of seconds") if len(sys.argv) > 2 else 0.0
evid = number(sys.argv[3], int, "number") if len(sys.argv) > 3 else None
refresh = number(sys.argv[4], float, "number of seconds") if len(sys.argv) > 4 else 2.0


def values(text):
    """The "key value" lines of a callback text that are not lists."""
    found = {}
    for line in text.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and not parts[1].startswith('&'):
            found[parts[0]] = parts[1]
    return found


def on_glyph(text):
    pass


def on_selection(text):
    # Called when the display mode changes, not at every selection.
    v = values(text)
    if v.get('display_mode') == 'selected':
        print("map_events: event %s selected" % v.get('evid', '?'), flush=True)
    else:
        print("map_events: all events", flush=True)


def on_report(text):
    v = values(text)
    print("map_events: catalogue report: events_changed %s, newest evid %s"
          % (v.get('events_changed', '?'), v.get('last_modified_event_evid', '?')), flush=True)


# The event cache: ages are counted from now, every event is kept.
server = check(_xv._xv_server_create(database, 1, 0), "event cache on %s" % database)

window = check(zq._zqplot_mainwindow("none", 1), "mainwindow")
frame = check(zq._zqplot_mainwindow_getframe(window), "mainwindow_getframe")
layout = check(zq._zqplot_gridlayout(frame), "gridlayout")

# The world map on the left: a plot box of 720 x 360 pixels, the whole
# world at half a degree a pixel. The event map on the right.
world_frame = check(zq._zqplot_frame(frame), "frame")
event_frame = check(zq._zqplot_frame(frame), "frame")
check(zq._zqplot_gridlayout_addwidget(layout, world_frame, 0, 0, 1, 1), "addwidget")
check(zq._zqplot_gridlayout_addwidget(layout, event_frame, 0, 1, 1, 1), "addwidget")
check(zq._zqplot_gridlayout_columnstretch(layout, 0, 800), "columnstretch")
check(zq._zqplot_gridlayout_columnstretch(layout, 1, 440), "columnstretch")
world = check(zq._zqplot_viewport(world_frame), "viewport")
event = check(zq._zqplot_viewport(event_frame), "viewport")
check(zq._zqplot_configure(world, "mleft", 40, "mright", 40, "mtop", 50, "mbottom", 50,
                           "fill_frame", "#d8d8e8"), "configure world viewport")
check(zq._zqplot_configure(event, "mleft", 20, "mright", 20, "mtop", 50, "mbottom", 50), "configure event viewport")

mapevents = check(zq._zqplot_mapevents(world, event), "mapevents")
check(zq._zqplot_mapevents_setdefaults_nort(mapevents), "mapevents_setdefaults_nort")
# The defaults' projection button starts on edp; the view goes back to the
# whole world. Selecting an event centres both maps on it (the defaults
# switch automatic centring on), the event map wide enough for every
# station of the event.
world_map = check(zq._zqplot_mapevents_getmap(mapevents), "mapevents_getmap")
check(zq._zqplot_configure(world_map, "projection", "geog"), "configure projection")
check(zq._zqplot_configure(world, "map", "geog", "latr", 0.0, "lonr", 0.0, "range", 360.0), "configure world view")

title = check(zq._zqplot_text(world, "Events of %s" % database.split('/')[-1], "0.5v", "ftop-10"), "text")
check(zq._zqplot_configure(title, "justification", "cb", "font", "Sans 14 Bold"), "configure title")

check(zq._zqplot_register_callback(mapevents, on_glyph, "glyph", on_selection, "selection", on_report, "report"),
      "register_callback")

check(zq._zqplot_geometry(window, 50, 50, 1240, 460, 0), "geometry")
check(zq._zqplot_show(window), "show")
zq._zqplot_qtmainloop()

# Everything in the catalogue is loaded and drawn before this returns.
check(zq._zqplot_mapevents_seteventview(mapevents, server), "mapevents_seteventview")
if evid is None:
    client = check(_xv._xv_client_create(server), "client")
    # None when the catalogue names no last modified event (its rows' load
    # dates are all "-"): the map then shows every event, none selected.
    evid = _xv._xv_server_last_modified_event_get_evid(client)
if evid is not None and evid >= 0:
    check(zq._zqplot_configure(mapevents, "show_evid", evid), "show_evid")

# The catalogue is looked at again every refresh seconds; what changed
# comes back as a change report.
check(_xv._xv_server_events_auto_refresh(server, refresh), "auto refresh")

if seconds > 0:
    timer = threading.Timer(seconds, zq._zqplot_quit)
    timer.daemon = True
    timer.start()

zq._zqplot_pymainloop()

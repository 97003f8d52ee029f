"""Appends one event to a catalogue's flat files as another program would:
its origin first, then the event row, each in one write, so that a reader
who sees the event finds its origin.

  python3 mapevents_append.py DB EVID LAT LON DEPTH

The origin (orid EVID + 1000) is placed at LAT, LON and DEPTH kilometres,
a minute ago, loaded now. Prints "appended EVID" when both rows are
written."""

import os
import sys
import time


def append_row(path, row):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    try:
        os.write(fd, (row + '\n').encode('ascii'))
    finally:
        os.close(fd)


def origin_row(orid, evid, lat, lon, depth, when, lddate):
    return ('%9.4f %9.4f %9.4f %17.5f %8d %8d %8d %4d %4d %4d %8d %8d %-7s %9.4f %-1s %7.2f '
            '%8d %7.2f %8d %7.2f %8d %-15s %-15s %8d %17.5f' % (
                lat, lon, depth, when, orid, evid, 2020001, 0, 0, -1, -1, -1, '-', -999.0, 'f', 4.5, -1,
                -999.0, -1, -999.0, -1, 'locsat', 'live', -1, lddate))


def event_row(evid, prefor, lddate):
    return '%8d %-15s %8d %-15s %8d %17.5f' % (evid, 'live-%d' % evid, prefor, 'live', -1, lddate)


def main():
    if len(sys.argv) != 6:
        sys.stderr.write('usage: mapevents_append.py DB EVID LAT LON DEPTH\n')
        return 2
    db, evid = sys.argv[1], int(sys.argv[2])
    lat, lon, depth = (float(v) for v in sys.argv[3:6])
    now = time.time()
    append_row(db + '.origin', origin_row(evid + 1000, evid, lat, lon, depth, now - 60.0, now))
    append_row(db + '.event', event_row(evid, evid + 1000, now))
    print('appended %d' % evid, flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())

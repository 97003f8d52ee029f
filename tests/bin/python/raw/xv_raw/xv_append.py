"""Rows appended to a catalogue's flat files as another process would
append them: one write per row, the event row last, so that a reader who
sees the event finds its origin and magnitude.

As a program: xv_append.py DB EVID [DELAY] waits DELAY seconds (default 0),
appends event EVID with one origin (orid EVID + 1000) and one network
magnitude (magid EVID + 2000), all loaded now, and prints "appended EVID".
"""

import os
import sys
import time


def event_row(evid, prefor, lddate):
    return '%8d %-15s %8d %-15s %8d %17.5f' % (evid, 'add-%d' % evid, prefor, 'add', -1, lddate)


def origin_row(orid, evid, time_, lddate, lat=1.0, lon=2.0, depth=10.0):
    return ('%9.4f %9.4f %9.4f %17.5f %8d %8d %8d %4d %4d %4d %8d %8d %-7s %9.4f %-1s %7.2f '
            '%8d %7.2f %8d %7.2f %8d %-15s %-15s %8d %17.5f' % (
                lat, lon, depth, time_, orid, evid, 2020257, 0, 0, -1, -1, -1, '-', -999.0, 'f', -999.0,
                -1, -999.0, -1, -999.0, -1, 'locsat', 'add', -1, lddate))


def netmag_row(magid, orid, evid, magtype, value, lddate):
    return '%8d %-8s %8d %8d %-6s %8d %7.2f %7.2f %-15s %8d %17.5f' % (
        magid, 'XX', orid, evid, magtype, 5, value, 0.1, 'add', -1, lddate)


def append_row(path, row):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, (row + '\n').encode('ascii'))
    finally:
        os.close(fd)


def append_event(db, evid, orid, magid, origin_time, lddate):
    """Event evid with origin orid and, when magid >= 0, one magnitude."""
    append_row(db + '.origin', origin_row(orid, evid, origin_time, lddate))
    if magid >= 0:
        append_row(db + '.netmag', netmag_row(magid, orid, evid, 'ml', 3.5, lddate))
    append_row(db + '.event', event_row(evid, orid, lddate))


TABLES = ('event', 'origin', 'origerr', 'netmag', 'mt', 'assoc', 'arrival', 'site', 'detection')


def age_files(db, when=1.7e9):
    """Dates every table file back, so that the next append is seen as a
    change however soon it comes."""
    for table in TABLES:
        path = '%s.%s' % (db, table)
        if os.path.exists(path):
            os.utime(path, (when, when))


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write('usage: xv_append.py DB EVID [DELAY]\n')
        return 2
    db, evid = sys.argv[1], int(sys.argv[2])
    time.sleep(float(sys.argv[3]) if len(sys.argv) == 4 else 0.0)
    now = time.time()
    append_event(db, evid, evid + 1000, evid + 2000, now - 60.0, now)
    print('appended %d' % evid, flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())

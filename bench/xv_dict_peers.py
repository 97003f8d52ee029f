"""Every event of a 10,000-event catalogue read into Python dictionaries
through _xv, against Python's sqlite3 fetching the same rows as
dictionaries from an indexed SQLite file made from the same catalogue.

    QUORVANE=build-bench /usr/bin/python3 bench/xv_dict_peers.py [EVENTS]

The catalogue is made by build-bench/bench/catalog_gen (default 10,000
events: 15,000 origins with their error rows, 45,000 network magnitudes,
1,500 moment tensors). What one round does on each side:

  _xv     an events view of the event cache (the snapshot of every cached
          event with its origins, magnitudes and moment tensors, copied
          under the events lock), then _xv_event_get_dict for every event
          of the view: a dictionary per event with a tuple of origin
          dictionaries, each with tuples of magnitude and moment-tensor
          dictionaries (also the empty association and detection tuples a
          cached event has). The cache itself is loaded once, before the
          clock starts, as a server on the flat files is.
  sqlite3 one connection to the file, four SELECTs with ORDER BY on indexed
          keys (events; origins joined to their error rows by orid; network
          magnitudes by orid; moment tensors by orid), every row fetched
          through a row factory that makes a dictionary of it, and the same
          nesting built in Python: per event a dictionary with a tuple of
          origin dictionaries, each with its magnitude and moment-tensor
          tuples. The file holds, per table, the key and load-date columns
          and the row text, so both sides hand out the same rows and the
          same fields: record numbers, ids, load dates and row texts. The
          values the event cache works out for itself (preferred origin,
          magnitude and their indexes, view load dates, and the magnitude
          entries it makes from an origin row's mb, ms or ml when no netmag
          row holds them) are not computed on the SQLite side. The file is built (and indexed) once, before the
          clock starts.

Each figure is the median of 7 rounds, run alternately, with the lowest and
highest; the ratio is _xv / sqlite3 of the medians (below 1: _xv faster)."""

import os
import sqlite3
import subprocess
import sys
import tempfile
import time

ROUNDS = 7
QUORVANE = os.environ.get('QUORVANE', 'build-bench')
sys.path.append(os.path.join(QUORVANE, 'data', 'python'))
from quorvane import _xv  # noqa: E402

TABLES = {
    # table: (key columns to keep besides lddate, index columns)
    'event': (('evid', 'prefor'), ('evid',)),
    'origin': (('orid', 'evid'), ('evid', 'orid')),
    'origerr': (('orid',), ('orid',)),
    'netmag': (('orid',), ('orid',)),
    'mt': (('orid',), ('orid',)),
}


def schema_fields(path):
    """table -> [(field, type, width)] from a schema file."""
    fields, table = {}, None
    with open(path) as f:
        for line in f:
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            if words[0] == 'table':
                table = words[1]
                fields[table] = []
            elif words[0] == 'field':
                fields[table].append((words[1], words[2], int(words[3].split('.')[0].rstrip('e'))))
    return fields


def make_sqlite(db, path):
    """The SQLite file: per table the record number, the kept columns, the
    load date and the row text, with indexes on the look-up keys."""
    layout = schema_fields(os.path.join(QUORVANE, 'data', 'schemas', 'css3.0.schema'))
    con = sqlite3.connect(path)
    for table, (keys, index) in TABLES.items():
        offsets, at = {}, 0
        for name, kind, width in layout[table]:
            offsets[name] = (at, at + width, kind)
            at += width + 1
        columns = list(keys) + ['lddate']
        con.execute('CREATE TABLE %s (recno INTEGER, %s, row TEXT)' % (
            table, ', '.join('%s %s' % (c, 'REAL' if offsets[c][2] in ('real', 'time') else 'INTEGER')
                             for c in columns)))
        rows = []
        with open('%s.%s' % (db, table)) as f:
            for recno, line in enumerate(f):
                row = line.rstrip('\n')
                values = []
                for c in columns:
                    start, end, kind = offsets[c]
                    text = row[start:end]
                    values.append(float(text) if kind in ('real', 'time') else int(text))
                rows.append([recno] + values + [row])
        con.executemany('INSERT INTO %s VALUES (%s)' % (table, ', '.join('?' * (len(columns) + 2))), rows)
        con.execute('CREATE INDEX %s_key ON %s (%s)' % (table, table, ', '.join(index)))
    con.commit()
    con.execute('ANALYZE')
    con.close()


def read_xv(client):
    view = _xv._xv_server_events_get(client)
    events = [_xv._xv_event_get_dict(view, i) for i in range(_xv._xv_events_number(view))]
    _xv._xv_events_free(view)
    return events


def as_dict(cursor, row):
    return {d[0]: v for d, v in zip(cursor.description, row)}


def read_sqlite(path):
    con = sqlite3.connect(path)
    con.row_factory = as_dict
    magnitudes, moments = {}, {}
    for r in con.execute('SELECT orid, lddate AS lddate_netmag, row AS record_netmag FROM netmag ORDER BY orid'):
        magnitudes.setdefault(r.pop('orid'), []).append(dict(type='magnitude', **r))
    for r in con.execute('SELECT orid, lddate AS lddate_mt, row AS record_mt FROM mt ORDER BY orid'):
        moments.setdefault(r.pop('orid'), []).append(dict(type='moment', **r))
    origins = {}
    for r in con.execute('SELECT o.evid AS evid, o.orid AS orid, o.lddate AS lddate_origin, o.recno AS recno_origin, '
                         'o.row AS record_origin, e.recno AS recno_origerr, e.row AS record_origerr '
                         'FROM origin o LEFT JOIN origerr e ON e.orid = o.orid ORDER BY o.evid, o.orid'):
        orid = r['orid']
        origins.setdefault(r.pop('evid'), []).append(dict(
            type='origin', **r, magnitudes=tuple(magnitudes.get(orid, ())), moments=tuple(moments.get(orid, ())),
            associations=(), detections=()))
    events = []
    for r in con.execute('SELECT recno AS recno_event, evid, prefor, lddate AS lddate_event, row AS record_event '
                         'FROM event ORDER BY evid'):
        events.append(dict(type='event', **r, origins=tuple(origins.get(r['evid'], ()))))
    con.close()
    return events


def counts(events):
    """Events, origins, netmag rows, moment tensors, and magnitudes without
    a netmag row (magid -1)."""
    origins = [o for e in events for o in e['origins']]
    magids = [int(m['record_netmag'][:8]) for o in origins for m in o['magnitudes']]
    return (len(events), len(origins), sum(1 for m in magids if m != -1), sum(len(o['moments']) for o in origins),
            sum(1 for m in magids if m == -1))


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    with tempfile.TemporaryDirectory() as d:
        db = os.path.join(d, 'cat')
        subprocess.run([os.path.join(QUORVANE, 'bench', 'catalog_gen'), '-e', str(n), db], check=True,
                       stdout=subprocess.DEVNULL)
        sql = os.path.join(d, 'cat.sqlite')
        make_sqlite(db, sql)
        server = _xv._xv_server_create(db)
        client = _xv._xv_client_create(server)
        ours, theirs = read_xv(client), read_sqlite(sql)
        if counts(ours)[:4] != counts(theirs)[:4]:
            sys.exit('xv_dict_peers: the two sides read different records: %r against %r'
                     % (counts(ours), counts(theirs)))
        # The shared keys hold the same values on both sides.
        by_evid = {e['evid']: e for e in theirs}
        for e in ours[:: max(1, n // 100)]:
            t = by_evid[e['evid']]
            for key in ('recno_event', 'prefor', 'lddate_event', 'record_event'):
                if e[key] != t[key]:
                    sys.exit('xv_dict_peers: event %d differs in %s' % (e['evid'], key))
        times = {'_xv': [], 'sqlite3': []}
        for _ in range(ROUNDS):
            for name, read in (('_xv', lambda: read_xv(client)), ('sqlite3', lambda: read_sqlite(sql))):
                start = time.perf_counter()
                read()
                times[name].append(time.perf_counter() - start)
    events, origins, magnitudes, moments, made = counts(ours)
    print('xv_dict_peers: %d events, %d origins, %d network magnitudes, %d moment tensors read into Python '
          'dictionaries; seconds per read, median [lowest-highest] of %d rounds' % (
              events, origins, magnitudes, moments, ROUNDS))
    for name in ('_xv', 'sqlite3'):
        t = times[name]
        print('%-8s %8.4f [%.4f-%.4f]' % (name, median(t), min(t), max(t)))
    print('ratio _xv / sqlite3: %.2f (below 1: _xv faster)' % (median(times['_xv']) / median(times['sqlite3'])))
    print('(_xv: events view, then _xv_event_get_dict per event, also %d magnitude dictionaries the cache makes '
          'from origin rows that name a magnitude without a netmag row; sqlite3: four indexed SELECTs through a '
          'dictionary row factory, nested in Python)' % made)


main()

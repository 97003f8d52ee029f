"""Seeded random calls of every function of _zqplot and _xv: handles of
every kind, live, deleted, of the wrong kind and made up, edge numbers,
every settings key of the scripting guide with hostile values, frees in the
middle of use, and callbacks that raise, sleep, return nonsense or delete
what they are called for. Every refusal must be None with a message, never
a Python exception; nothing may crash or hang.

Each seed runs in a zqpy process of its own, under a watchdog. A seed that
crashes, hangs or raises is reported with the calls that lead to it (the
tail of its call log) and the command that runs it again.

  random_calls.py [--seeds FIRST-LAST] [--seconds S] [--calls N]
                  [--keep DIR]
      the driver (any Python 3); defaults: the seeds in QV_RANDOM_SEEDS
      or 1-1000, stopping after QV_RANDOM_SECONDS (default 50) seconds,
      QV_RANDOM_CALLS (default 1500) calls per seed; QV_RANDOM_WAITS=0
      leaves out the threads and what waits for them (see WAITS). Ends
      with status 1 when a seed failed, and prints "N passed, N failed".
  zqpy random_calls.py --child SEED CALLS LOG
      one seed, logging every call to LOG before it is made.
  zqpy random_calls.py --replay LOG
      makes the calls of a log again, one by one, printing each first.

The environment needs QUORVANE, ZQPY and CATALOG_GEN (as for the other
Python tests). With QV_TEST_LOCPATH naming the build's test locales, every
third seed runs under a decimal-comma locale.

Several script threads call both modules at once; the events lock is
grabbed and let go across them; callbacks of every kind (table requests,
change reports, viewport, glyph and taskbar callbacks through mouse input,
widget clicks) call both modules, delete their own items and tables, and
exit; widgets move into other windows through layouts and splitters and
their first frames go; the driver sends some seeds Ctrl-C. What is left out, and why, is
listed at EXCLUSIONS below. The threads make a run's order of calls vary
from run to run: the log of a failing seed still shows what each thread
called (lines of the other threads begin with "#t<n>")."""

import math
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(sys.argv[0]))
SELF = os.path.join(HERE, os.path.basename(sys.argv[0]))

# ---------------------------------------------------------------- values

INTS = [0, 1, -1, 2, 3, 7, 100, 2 ** 31 - 1, -2 ** 31, 2 ** 31, 2 ** 63 - 1, -2 ** 63, 2 ** 64]
SMALL_INTS = [0, 1, 2, 3, -1]
FLOATS = [0.0, -0.0, 0.5, -1.5, 1e-300, 1e300, float('inf'), float('-inf'), float('nan'), 360.0, 12345.678]
TEXTS = ['', ' ', 'x', 'yes', 'no', 'auto', 'toggle', 'apply', 'none', 'red', '#20ff0000', '0', '-1',
         '1e999', 'nan', '%s%n%d', '\n', 'a\nb', '&Arr{', '}', '&Tbl{\n1\n', '\\', '"', "'",
         'x' * 600, 'y' * 9000, '\u00e9\u4e2d\U0001f600', 'merc', 'geog', 'edp', 'all', 'events', 'event',
         'origins', 'coasts', 'helvetica 12', '0.1 0.2 0.3', 'left', '10 20', '-5 -5']
QUERIES = ['evid', 'orid', 'lat', 'origin.lat', 'origins[0].orid', 'magnitude', 'nosuch', '', '[', ']',
           'origins[orid=1].lat', 'origin[', 'time', 'ml', 'x' * 300]
# Widget kinds and the calls that make them from a parent handle.
MAKERS = ['viewport', 'axes', 'text', 'polyline', 'polypoint', 'map', 'mapevents', 'textpopup', 'frame',
          'mainwindow', 'gridlayout', 'formlayout', 'splitter', 'button', 'lineedit', 'menubar', 'menu',
          'spreadsheet']


def guide_keys():
    """Every settings key the scripting guide lists."""
    keys = set()
    with open(os.path.join(HERE, '..', '..', '..', 'docs', 'scripting.md'), encoding='utf-8') as f:
        text = f.read()
    at = text.find('## Settings keys')
    for match in re.finditer(r'^\| `([a-z_0-9]+)`', text[at:], re.M):
        keys.add(match.group(1))
    return sorted(keys)


def pyrepr(value):
    if callable(value):
        return value.__name__
    if isinstance(value, float) and not math.isfinite(value):
        return "float('%r')" % value
    return repr(value)


# ---------------------------------------------------------------- the child

class Driver:
    # Each thread draws from a random source of its own (the script's
    # threads from ones made from the seed), and nests callbacks on its own.
    @property
    def rng(self):
        local = self.local
        if not hasattr(local, 'rng'):
            with self.book:
                self.sources += 1
                local.rng = random.Random(self.seed * 1000 + 500 + self.sources)
        return local.rng

    @property
    def depth(self):
        return getattr(self.local, 'depth', 0)

    @depth.setter
    def depth(self, value):
        self.local.depth = value

    def __init__(self, seed, log_path):
        self.seed = seed
        self.local = threading.local()
        # Guards only the driver's own books (live and dead handles), never
        # held across a call of a module: a callback on the Qt thread may
        # wait for it, briefly.
        self.book = threading.Lock()
        self.sources = 0
        self.local.rng = random.Random(seed)
        self.local.tag = ''
        self.exit_seed = False
        self.log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_APPEND, 0o644)
        self.tmp = tempfile.mkdtemp(prefix='random_calls_')
        import zqtest
        self.zq = zqtest.module()
        root = os.environ['QUORVANE'] + '/data/python'
        if root not in sys.path:
            sys.path.append(root)
        from quorvane import _xv
        self.xv = _xv
        self.keys = guide_keys()
        self.live = {}        # handle -> kind ("zq" or the _xv prefix)
        self.dead = []        # handles freed or deleted
        self.servers = 0
        self.depth = 0
        self.db = os.path.join(self.tmp, 'cat')
        subprocess.run([os.environ['CATALOG_GEN'], '-e', '12', '-s', '5', '-a', '3', self.db], check=True,
                       stdout=subprocess.DEVNULL)
        self.callbacks = [self.cb_record, self.cb_raise, self.cb_sleep, self.cb_nonsense, self.cb_delete,
                          self.cb_call, self.cb_free]
        if WAITS:
            self.callbacks += [self.cb_zqplot, self.cb_read, self.cb_exit]
        self.namespace = {c.__name__: c for c in self.callbacks}
        self.namespace.update({'float': float})
        self.main = sys.modules['__main__']
        for c in self.callbacks + [self.cb_report, self.cb_table]:
            setattr(self.main, c.__name__, c)
        self.scene_client = None
        setattr(self.main, 'sort_key', self.sort_key)

    # Callbacks, as _zqplot and _xv call them (any positional texts).
    def cb_record(self, *args):
        return 0

    def cb_raise(self, *args):
        raise RuntimeError('a callback that raises')

    def cb_sleep(self, *args):
        time.sleep(0.002)

    def cb_nonsense(self, *args):
        return self.rng.choice([None, 'text', 1.5, [1], 2 ** 70, float('nan')])

    def cb_delete(self, *args):
        # Deletes or frees whatever it picks: perhaps the very widget or
        # view it was called for.
        if self.depth < 2:
            self.depth += 1
            try:
                self.call_one(self.rng.choice(['delete', 'free']))
            finally:
                self.depth -= 1

    def cb_call(self, *args):
        if self.depth < 2:
            self.depth += 1
            try:
                self.call_one(None, nested=True)
            finally:
                self.depth -= 1

    def cb_free(self, *args):
        self.cb_delete()

    def cb_zqplot(self, *args):
        # A change report or a request that sends the graphics thread a
        # command: from a report procedure it waits for that thread.
        if self.depth < 2:
            self.depth += 1
            try:
                self.call_one('zqplot')
            finally:
                self.depth -= 1

    def cb_read(self, *args):
        # Reads the event cache (perhaps under a lock another thread holds).
        if self.depth < 2:
            self.depth += 1
            try:
                self.call_one('read')
            finally:
                self.depth -= 1

    def cb_exit(self, *args):
        # Only in seeds that end by an exit: the run must then end at once,
        # quietly, with the exit's status.
        if self.exit_seed and self.rng.random() < 0.2:
            sys.exit(EXIT_STATUS)

    def own_deleter(self, handle):
        """A callback that deletes the item it is registered for."""
        def delete_own(*args):
            self.logged('_zqplot_delete', [handle])
            self.zq._zqplot_delete(handle)
        return delete_own

    def logged(self, name, args):
        line = '%s%s%s(%s)\n' % (getattr(self.local, 'tag', '#? '), '  ' * self.depth, name,
                                  ', '.join(pyrepr(a) for a in args))
        os.write(self.log, line.encode('utf-8', 'surrogateescape'))
        return line

    def sort_key(self, client, view, index, none):
        choice = self.rng.random()
        if choice < 0.05:
            raise ValueError('a sort key that raises')
        if choice < 0.1:
            self.cb_delete()
        return int(index) % 3

    # Values.
    def handle(self, want=None):
        r = self.rng.random()
        with self.book:
            live = list(self.live)
            kinds = dict(self.live)
            dead = list(self.dead)
        if want is not None:
            fitting = [h for h in live if kinds[h] == want]
            if fitting and r < 0.75:
                return self.rng.choice(fitting)
        if live and r < 0.8:
            return self.rng.choice(live)
        if dead and r < 0.92:
            return self.rng.choice(dead)
        return self.rng.choice(['', 'nosuch', 'viewport:0', 'frame:99999', 'xvserver:0', 'xvevents:123456',
                                'xvorigins:', 'xvclient:-1', '0x10', 'map:1' * 50, '\u00e9:1'])

    def number(self, small=False):
        if small:
            return self.rng.choice(SMALL_INTS)
        return self.rng.choice(INTS + FLOATS)

    def text(self):
        return self.rng.choice(TEXTS)

    def anything(self):
        return self.rng.choice([self.handle(), self.number(), self.text(), self.rng.choice(self.callbacks), None,
                                [1, 2], {'type': 'event'}, b'bytes'])

    # Arguments for a function: mostly of the right kinds, sometimes one
    # of any kind, sometimes one too many or too few.
    def arguments(self, name):
        rng = self.rng
        h, n, s = self.handle, self.number, self.text
        small = lambda: self.number(small=True)  # noqa: E731
        cb = lambda: rng.choice(self.callbacks)  # noqa: E731
        # Grid places and window positions: mostly a few cells or pixels,
        # sometimes any number (negative, past the grid or the integers).
        cell = lambda: rng.randint(0, 3) if rng.random() < 0.8 else n()  # noqa: E731
        z = {
            'configure': lambda: [h()] + sum(([rng.choice(self.keys), rng.choice([s(), n(), h()])]
                                              for _ in range(rng.randint(1, 3))), []),
            'register_callback': lambda: self.register_args(),
            'getwcoords': lambda: [h(), n(), n()],
            'text': lambda: [h(), s(), n(), n()],
            'mapevents': lambda: [h()] + [h() for _ in range(rng.randint(0, 2))],
            'mapevents_seteventview': lambda: [h(), h('xvserver:')],
            'setlayer': lambda: [h(), s()],
            'setlayervisibility': lambda: [s(), n()],
            'position': lambda: [h(), cell(), cell()],
            'geometry': lambda: [h()] + [rng.randint(0, 400) if rng.random() < 0.8 else n()
                                         for _ in range(rng.choice([2, 4]))] + [small()],
            'getscreen': lambda: [n()],
            'setstylesheet': lambda: [h(), s()] if rng.random() < 0.7 else [s()],
            'mainwindow': lambda: [h(), small()],
            'frame': lambda: [h(), small()],
            'gridlayout_addwidget': lambda: [h(), h()] + [cell() for _ in range(4)],
            'gridlayout_columnstretch': lambda: [h(), cell(), cell()],
            'gridlayout_rowstretch': lambda: [h(), cell(), cell()],
            'formlayout_addrow': lambda: [h(), h(), s()],
            'splitter': lambda: [h()] + ([rng.choice(['horizontal', 'vertical', s()])] if rng.random() < 0.5 else []),
            'splitter_addwidget': lambda: [h(), h(), small()],
            'button_text': lambda: [h(), s()],
            'lineedit_text': lambda: [h(), s()],
            'menubar_addmenu': lambda: [h(), s()],
            'menu_addmenu': lambda: [h(), s()],
            'menu_additem': lambda: [h(), s(), s()],
            # Spreadsheet requests are answered inside Qt's own layout and
            # painting: their procedures delete and call things too.
            'spreadsheet': lambda: [h(), cb() if rng.random() < 0.8 or not WAITS else self.own_table_deleter(), s(),
                                    rng.choice([s(), 'nrows 3\nncols 2\n'])],
            'spreadsheet_select_row': lambda: [h(), n()],
            'spreadsheet_show_row': lambda: [h(), n()],
            'spreadsheet_reset': lambda: [h(), small(), small()],
            'spreadsheet_sortbycolumn': lambda: [h(), n()] + ([n()] if rng.random() < 0.5 else []),
            'print': lambda: [h(), small(), os.path.join(self.tmp, rng.choice(['a.pdf', 'b.ps', 'c.png', 'dir/x.pdf']))],
        }
        x = {
            'server_create': lambda: [rng.choice([self.db, self.db, os.path.join(self.tmp, 'missing'), s()])]
            + [rng.choice([0, 1, -1, 3, 2 ** 31 - 1]) for _ in range(rng.randint(0, 3))],
            'server_events_auto_refresh': lambda: [h('xvserver:'), rng.choice([0.0, -1.0, 0.05, 0.3, 1e9,
                                                                                 float('nan')])],
            'server_events_refresh': lambda: [h('xvserver:')] + ([small()] if rng.random() < 0.5 else []),
            'server_set_maxevents': lambda: [h('xvserver:')] + ([rng.choice([-1, 0, 1, 5, 2 ** 31 - 1])]
                                                                if rng.random() < 0.7 else []),
            'client_create': lambda: [h('xvserver:')],
            'client_events_refresh': lambda: [h('xvclient:')] + ([small()] if rng.random() < 0.5 else []),
            'client_register_callback': lambda: [h('xvclient:'), rng.choice(self.callbacks + ['cb_record',
                                                                                             'nosuch', '0x1'])]
            + ([s()] if rng.random() < 0.4 else []),
            'client_get_dbcursor': lambda: [h('xvclient:'), self.record_dict(), rng.choice(['event', 'origin',
                                                                                              'origerr', 'netmag',
                                                                                              s()])],
            'events_get_value': lambda: [h('xvclient:'), h('xvevents:'), rng.choice(QUERIES)],
            'events_get_value_function': lambda: [h('xvclient:'), h('xvevents:'),
                                                  rng.choice(['cb_record', 'cb_raise a b', 'cb_nonsense',
                                                              'cb_delete', 'nosuch', '', s()]), n()]
            + ([small()] if rng.random() < 0.5 else []),
            'events_set_sorttab': lambda: [h('xvclient:'), h('xvevents:')] + self.sort_args(),
            'origins_set_sorttab': lambda: [h('xvclient:'), h('xvorigins:')] + self.sort_args(),
            'event_get': lambda: [h(rng.choice(['xvclient:', 'xvevents:'])), n()] + ([small()] if rng.random() < 0.5
                                                                                      else []),
            'print': lambda: [h()] + ([h()] if rng.random() < 0.5 else []),
        }
        one_handle = {
            'xvserver:': [], 'xvclient:': ['server_release_lock', 'server_grab_lock', 'server_events_number',
                                          'server_events_size', 'server_events_get', 'server_detections_number',
                                          'server_detections_size', 'server_detections_get',
                                          'server_last_modified_event_get', 'server_last_modified_event_get_evid',
                                          'server_expanded_events_number', 'server_expanded_events_size'],
            'xvevents:': ['events_number', 'events_size', 'events_free'],
            'xvorigins:': ['origins_free'],
            'xvevent:': ['event_dict', 'event_free'],
            'xvdetections:': ['detections_number', 'detections_size', 'detections_free'],
        }
        handle_and_int = {
            'xvevents:': ['events_get_index', 'events_get_row', 'events_get_evid', 'events_evid_to_index',
                          'events_evid_to_row', 'events_origins_get', 'event_get_dict'],
            'xvorigins:': ['origins_get_index', 'origins_get_row', 'origins_get_orid', 'origins_orid_to_index',
                           'origins_orid_to_row'],
            'xvdetections:': ['detection_get'],
        }
        module, short = name.split('_', 2)[1], name.split('_', 2)[2]
        if module == 'zqplot':
            args = z[short]() if short in z else [h()]
        else:
            args = None
            if short in x:
                args = x[short]()
            for kind, names in one_handle.items():
                if short in names:
                    args = [h(kind)]
            for kind, names in handle_and_int.items():
                if short in names:
                    args = [h(kind), rng.choice(SMALL_INTS + INTS)] + ([small()] if rng.random() < 0.3 else [])
            if args is None:
                args = [h()]
        r = rng.random()
        if r < 0.08 and args:
            args[rng.randrange(len(args))] = self.anything()
        elif r < 0.11:
            args.append(self.anything())
        elif r < 0.13 and args:
            args.pop()
        return args

    def register_args(self):
        rng = self.rng
        item = self.handle()
        cb = lambda: rng.choice(self.callbacks) if rng.random() < 0.8 or not WAITS else self.own_deleter(item)  # noqa: E731
        return [item, cb(), self.text()] + ([cb(), self.text(), cb(), self.text()] if rng.random() < 0.5 else [])

    def own_table_deleter(self):
        """A table procedure that deletes the newest table (mostly its own)."""
        def delete_newest(*args):
            with self.book:
                tables = [h for h in self.live if h.startswith('spreadsheet:')]
            if tables:
                newest = max(tables, key=lambda h: int(h.split(':')[1]))
                self.logged('_zqplot_delete', [newest])
                self.zq._zqplot_delete(newest)
        return delete_newest

    def sort_args(self):
        rng = self.rng
        r = rng.random()
        if r < 0.3:
            return []
        query = rng.choice(['$sort_key', '$cb_raise', '$cb_nonsense', '$nosuch', '$', rng.choice(QUERIES)])
        return [query] + ([rng.choice([0, 1, -1])] if rng.random() < 0.5 else [])

    def record_dict(self):
        dicts = [h for h, k in self.live.items() if k == 'xvevents:']
        if dicts and self.rng.random() < 0.7:
            d = self.xv._xv_event_get_dict(self.rng.choice(dicts), 0)
            if isinstance(d, dict):
                if self.rng.random() < 0.3:
                    d = dict(d)
                    d['record_event'] = self.text()
                return d
        return self.rng.choice([{}, {'type': 'event'}, {'type': 5}, {'type': 'origin', 'record_origin': 'x'}, []])

    # One call: logged first, then made; what it gives is checked and new
    # handles are kept.
    def call_one(self, only=None, nested=False):
        rng = self.rng
        names = self.names
        if only == 'delete':
            name = '_zqplot_delete'
        elif only == 'free':
            name = rng.choice(['_xv_events_free', '_xv_origins_free', '_xv_event_free', '_xv_detections_free'])
        elif only == 'zqplot':
            name = rng.choice([n for n in names if n.startswith('_zqplot_')])
        elif only == 'read':
            name = rng.choice(READS)
        else:
            name = rng.choice(names)
            if nested:
                # Callbacks call both modules, but leave the events lock
                # alone (see EXCLUSIONS).
                while name in LOCKS or (not WAITS and name.startswith('_xv_')):
                    name = rng.choice(names)
            if name == '_zqplot_delete' and rng.random() < 0.7:
                name = rng.choice(names)
        function = getattr(self.zq if name.startswith('_zqplot_') else self.xv, name)
        if name == '_zqplot_delete':
            args = [self.handle()]
        else:
            args = self.arguments(name)
        if name == '_xv_server_create':
            if self.servers >= 3:
                return
        line = self.logged(name, args)
        try:
            result = function(*args)
        except Exception as e:  # a refusal must never raise
            os.write(self.log, ('RAISED %r\n' % e).encode('utf-8', 'surrogateescape'))
            print('%s raised %r' % (line.strip(), e), flush=True)
            os._exit(3)
        with self.book:
            if name == '_xv_server_create' and result is not None:
                self.servers += 1
            if isinstance(result, str) and re.match(r'^[a-z_]+:[0-9]+$', result):
                self.live[result] = result.split(':')[0] + ':'
            if result is not None and args and (name.endswith('_free') or name == '_zqplot_delete'):
                h = args[0]
                if isinstance(h, str) and h in self.live:
                    del self.live[h]
                    self.dead.append(h)
        if name == '_zqplot_delete' and result is not None:
            # Items on a deleted widget go with it; they stay in the pool
            # as handles that may or may not be alive.
            pass
        return result

    def run(self, calls):
        zq = self.zq
        self.names = sorted(n for n in dir(zq) if n.startswith('_zqplot_') and callable(getattr(zq, n))
                            and n not in EXCLUDED) + sorted(n for n in dir(self.xv) if n.startswith('_xv_')
                                                            and callable(getattr(self.xv, n))
                                                            and n not in LOCKS)
        self.local.tag = ''
        # Some seeds end by a callback's sys.exit(), some by Ctrl-C (sent by
        # the driver); the others run their calls to the end.
        self.exit_seed = ends_by_exit(self.seed)
        os.write(self.log, b'_zqplot_qtmainloop()\n')
        zq._zqplot_qtmainloop()
        # A few of each kind to start with, so that calls reach deep.
        for name, args in [('_zqplot_frame', ['none', 0]), ('_zqplot_mainwindow', ['none', 0]),
                           ('_xv_server_create', [self.db, 1, 0])]:
            os.write(self.log, ('%s(%s)\n' % (name, ', '.join(pyrepr(a) for a in args))).encode())
            result = getattr(zq if name.startswith('_zqplot') else self.xv, name)(*args)
            if result is not None:
                self.live[result] = result.split(':')[0] + ':'
                if name == '_xv_server_create':
                    self.servers += 1
        self.deadline = time.monotonic() + CALL_SECONDS
        if WAITS:
            self.scene()
        # Script threads beside this one, all calling both modules.
        workers = [threading.Thread(target=self.worker, args=(i, calls // 3), daemon=True)
                   for i in range(self.rng.randint(0, MAX_THREADS) if WAITS else 0)]
        for w in workers:
            w.start()
        self.calls(calls)
        for w in workers:
            w.join()
        os.write(self.log, b'END\n')

    def scene(self):
        """A cache with a client whose change reports call both modules, a
        map of events and a table on it whose requests read the cache: the
        random calls then delete, lock, sort and refresh around them."""
        zq, xv = self.zq, self.xv
        with self.book:
            servers = [h for h, k in self.live.items() if k == 'xvserver:']
        if not servers:
            self.scene_client = None
            return
        made = []

        def make(name, *args):
            self.logged(name, list(args))
            result = getattr(zq if name.startswith('_zqplot_') else xv, name)(*args)
            if isinstance(result, str) and re.match(r'^[a-z_]+:[0-9]+$', result):
                with self.book:
                    self.live[result] = result.split(':')[0] + ':'
            made.append(result)
            return result
        self.scene_client = make('_xv_client_create', servers[0])
        make('_xv_client_register_callback', self.scene_client, 'cb_report')
        frame = make('_zqplot_frame', 'none', 0)
        viewport = make('_zqplot_viewport', frame)
        mapevents = make('_zqplot_mapevents', viewport)
        make('_zqplot_mapevents_seteventview', mapevents, servers[0])
        make('_zqplot_register_callback', mapevents, 'cb_record', 'g', 'cb_report', 's', 'cb_report', 'r')
        make('_zqplot_spreadsheet', frame, 'cb_table', 't', 'nrows 5\nncols 3\n')
        make('_zqplot_show', frame)

    def cb_report(self, *args):
        # A change report (or a map's selection): reads the cache, sends the
        # graphics thread a command, or deletes.
        self.rng.choice([self.cb_read, self.cb_zqplot, self.cb_zqplot, self.cb_delete, self.cb_exit])()

    def cb_table(self, text, *args):
        self.rng.choice([self.cb_read, self.cb_read, self.cb_zqplot, self.cb_record, self.cb_delete,
                         self.cb_exit])()
        return 'sort_ok' if 'sort' in text else 'c'

    def refresh(self):
        if self.scene_client is not None:
            self.logged('_xv_client_events_refresh', [self.scene_client, 1])
            self.xv._xv_client_events_refresh(self.scene_client, 1)

    def worker(self, number, calls):
        self.local.tag = '#t%d ' % (number + 1)
        self.calls(calls)

    def calls(self, count):
        rng = self.rng
        for _ in range(count):
            # A slow build (the sanitizers') stops early rather than
            # running into the seed's limit, which stands for a hang.
            if time.monotonic() > self.deadline:
                break
            r = rng.random() if WAITS else 1.0
            if r < 0.04:
                self.bracket()
            elif r < 0.08:
                self.input()
            elif r < 0.11:
                self.refresh()
            elif r < 0.14:
                self.move()
            else:
                self.call_one()

    def move(self):
        """A widget made in one frame (a frame of its own, a main window's
        central frame or any frame alive) is placed through a grid layout or
        a splitter into another window; then its first frame, that window or
        the layout goes, and the widget's own commands follow: what is left
        must work, what went must be refused."""
        zq, rng = self.zq, self.rng

        def make(name, *args):
            self.logged(name, list(args))
            result = getattr(zq, name)(*args)
            with self.book:
                if isinstance(result, str) and re.match(r'^[a-z_]+:[0-9]+$', result):
                    self.live[result] = result.split(':')[0] + ':'
                if name == '_zqplot_delete' and result is not None and args[0] in self.live:
                    del self.live[args[0]]
                    self.dead.append(args[0])
            return result
        with self.book:
            frames = [h for h, k in self.live.items() if k == 'frame:']
        where = rng.random()
        if where < 0.2:
            window = make('_zqplot_mainwindow', 'none', 0)
            first = make('_zqplot_mainwindow_getframe', window) if window else None
        elif where < 0.4 and frames:
            first = rng.choice(frames)
        else:
            first = make('_zqplot_frame', 'none', 0)
        if first is None:
            return
        kind = rng.choice(MOVED)
        args = {'spreadsheet': ['cb_table', 't', 'nrows 5\nncols 3\n'], 'frame': [0]}.get(kind, [])
        widget = make('_zqplot_' + kind, first, *args)
        if widget is None:
            return
        if kind == 'viewport':
            make(rng.choice(['_zqplot_axes', '_zqplot_polyline', '_zqplot_map']), widget)
        second = make('_zqplot_frame', 'none', 0)
        if second is None:
            return
        if rng.random() < 0.5:
            holder = make('_zqplot_gridlayout', second)
            make('_zqplot_gridlayout_addwidget', holder, widget, rng.randint(0, 2), rng.randint(0, 2), 1, 1)
        else:
            holder = make('_zqplot_splitter', second)
            make('_zqplot_splitter_addwidget', holder, widget, rng.randint(0, 2))
        if rng.random() < 0.6:
            make('_zqplot_show', second)
        victim = rng.choice(['mainwindow' if where < 0.2 else first, second, holder])
        make('_zqplot_delete', victim)
        for _ in range(rng.randint(1, 4)):
            name, extra = rng.choice(MOVED_COMMANDS[kind] + MOVED_COMMANDS['any'])
            make(name, widget, *extra)

    def bracket(self):
        """Grabs a client's events lock, sends a few commands and reads the
        cache, and lets the lock go: other threads and the graphics
        thread's callbacks meanwhile read the cache and send commands."""
        with self.book:
            clients = [h for h, k in self.live.items() if k == 'xvclient:']
        if not clients:
            return
        client = self.rng.choice(clients)
        self.logged('_xv_server_grab_lock', [client])
        if self.xv._xv_server_grab_lock(client) != 0:
            return
        try:
            for _ in range(self.rng.randint(1, 4)):
                if self.rng.random() < 0.5:
                    self.call_one('zqplot')
                else:
                    # Only the held server's cache (see EXCLUSIONS).
                    name = self.rng.choice(READS)
                    self.logged(name, [client])
                    getattr(self.xv, name)(client)
        finally:
            self.logged('_xv_server_release_lock', [client])
            self.xv._xv_server_release_lock(client)

    def input(self):
        """A mouse press, move or release on a viewport (its items' glyph,
        taskbar and viewport callbacks), or a click of a widget."""
        import _zqgrab
        rng = self.rng
        with self.book:
            targets = [h for h in self.live if h.split(':')[0] in INPUT_KINDS]
        if not targets:
            return
        target = rng.choice(targets)
        try:
            if target.startswith('viewport:') or target.startswith('frame:'):
                x, y = rng.uniform(0, 400), rng.uniform(0, 300)
                kind = rng.choice([1, 2, 3])
                self.logged('_zqgrab.mouse', [target, kind, x, y])
                _zqgrab.mouse(target, kind, x, y, x, y, rng.choice([1, 2, 4]), rng.choice([0, 1, 2, 4]))
            else:
                self.logged('_zqgrab.activate', [target])
                _zqgrab.activate(target)
        except (KeyError, RuntimeError):
            pass  # gone, or of no kind that takes input


# Widgets that move between windows (Driver.move), and the commands sent
# to them afterwards.
MOVED = ['viewport', 'frame', 'splitter', 'button', 'lineedit', 'menubar', 'menu', 'spreadsheet']
MOVED_COMMANDS = {
    'any': [('_zqplot_getgeometry', []), ('_zqplot_update', []), ('_zqplot_show', []), ('_zqplot_hide', []),
            ('_zqplot_totop', []), ('_zqplot_delete', [])],
    'viewport': [('_zqplot_configure', ['xleft', 0]), ('_zqplot_axes', []), ('_zqplot_getwcoords', [1, 1])],
    'frame': [('_zqplot_viewport', []), ('_zqplot_button', [])],
    'splitter': [('_zqplot_splitter', [])],
    'button': [('_zqplot_button_text', ['b'])],
    'lineedit': [('_zqplot_lineedit_text', ['l'])],
    'menubar': [('_zqplot_menubar_addmenu', ['m'])],
    'menu': [('_zqplot_menu_addmenu', ['m']), ('_zqplot_menu_addseparator', [])],
    'spreadsheet': [('_zqplot_spreadsheet_reset', [4, 2]), ('_zqplot_spreadsheet_select_row', [1]),
                    ('_zqplot_spreadsheet_show_row', [2]), ('_zqplot_spreadsheet_sortbycolumn', [0, 1])],
}
# Functions the driver never calls (see the module's text).
EXCLUDED = {'_zqplot_filedialog', '_zqplot_printdialog', '_zqplot_pagedialog', '_zqplot_pymainloop',
            '_zqplot_qtmainloop', '_zqplot_setserver', '_zqplot_quit'}
# The events lock is taken only in brackets (see Driver.bracket): grab,
# a few commands and reads, release.
LOCKS = {'_xv_server_grab_lock', '_xv_server_release_lock'}
# Reads of the cache that callbacks make.
READS = ['_xv_server_events_number', '_xv_server_events_size', '_xv_server_detections_number',
         '_xv_server_last_modified_event_get_evid', '_xv_server_expanded_events_number', '_xv_server_events_get']
# What takes input: viewports and frames a mouse, widgets a click.
INPUT_KINDS = {'viewport', 'frame', 'button', 'action', 'lineedit'}
# The patterns of threads that wait for each other (script threads, lock
# brackets, a reporting scene, input, exits, Ctrl-C, callbacks that read the
# cache, send commands and delete their own items): on unless
# QV_RANDOM_WAITS=0, which leaves the plain calls of one thread (a fault
# found with them is then easier to tell from one of the waits).
WAITS = os.environ.get('QV_RANDOM_WAITS', '1') != '0'
MAX_THREADS = 3
# How long a seed makes calls at most; its limit (at least 30 s) is far
# beyond.
CALL_SECONDS = 15.0
EXIT_SEEDS = 0.1
EXIT_STATUS = 7
INTERRUPT_SEEDS = 0.1

# EXCLUSIONS: what the driver keeps out, with the reasons:
# - modal dialogs, the Python main loop, the server address and quitting
#   (EXCLUDED): they wait for a person or end the run by design (deletes
#   from callbacks while a one-time dialog is open are tested by
#   test_callbacks_delete.py, which answers the dialog);
# - grabbing the events lock at random (LOCKS): a thread that holds one
#   server's lock and waits for another's, held by a thread waiting for the
#   first, is the script's own deadlock; and a lock never let go leaves
#   other threads waiting for it for ever. Locks are held in brackets only,
#   each thread one lock at a time, and never grabbed in callbacks; a
#   bracket reads only the held server's cache (a read of another server
#   waits for that server's lock, which a second bracket may hold while it
#   reads the first: the scripts' own deadlock again).


def child(seed, calls, log):
    driver = Driver(seed, log)
    driver.run(calls)
    sys.stdout.flush()
    os._exit(0)


def replay(log):
    driver = Driver(0, os.devnull)
    import _zqgrab
    ns = dict(driver.namespace)
    ns['_zqgrab'] = _zqgrab
    for name in dir(driver.zq):
        if name.startswith('_zqplot_'):
            ns[name] = getattr(driver.zq, name)
    for name in dir(driver.xv):
        if name.startswith('_xv_'):
            ns[name] = getattr(driver.xv, name)
    with open(log, encoding='utf-8', errors='surrogateescape') as f:
        for line in f:
            if line.startswith((' ', '#', 'RAISED')) or line.strip() == 'END':
                continue  # calls made by callbacks happen again by themselves
            print(line.rstrip(), flush=True)
            eval(line, ns)
    os._exit(0)


# ---------------------------------------------------------------- the driver

def ends_by_exit(seed):
    return WAITS and random.Random(seed * 7 + 1).random() < EXIT_SEEDS


def interrupt_after(seed):
    """When the driver sends the seed's process Ctrl-C (seconds), or None."""
    rng = random.Random(seed * 7 + 2)
    return rng.uniform(0.3, 4.0) if WAITS and rng.random() < INTERRUPT_SEEDS else None


# Every third seed runs under a decimal-comma locale, named by one of the
# ways a user names it, when the test locales are at hand (QV_TEST_LOCPATH,
# the folder the build compiles them into).
COMMA_LOCALES = [{'LANG': 'de_DE.UTF-8'}, {'LC_NUMERIC': 'fr_FR.UTF-8'}, {'LC_ALL': 'de_DE.UTF-8'}]


def seed_locale(seed):
    """The locale variables of a seed's process, or {} for the driver's."""
    locpath = os.environ.get('QV_TEST_LOCPATH')
    if not locpath or not os.path.isdir(locpath) or seed % 3 != 0:
        return {}
    variables = {'LOCPATH': locpath, 'LANG': 'C', 'LC_ALL': '', 'LC_NUMERIC': ''}
    variables.update(COMMA_LOCALES[(seed // 3) % len(COMMA_LOCALES)])
    return variables


def seed_range(text):
    first, _, last = text.partition('-')
    return range(int(first), int(last or first) + 1)


def main():
    args = sys.argv[1:]
    if args[:1] == ['--child']:
        return child(int(args[1]), int(args[2]), args[3])
    if args[:1] == ['--replay']:
        return replay(args[1])
    opts = {'--seeds': os.environ.get('QV_RANDOM_SEEDS', '1-1000'),
            '--seconds': os.environ.get('QV_RANDOM_SECONDS', '50'),
            '--calls': os.environ.get('QV_RANDOM_CALLS', '1500'), '--keep': None}
    for i in range(0, len(args), 2):
        opts[args[i]] = args[i + 1]
    seeds = seed_range(opts['--seeds'])
    budget, calls = float(opts['--seconds']), int(opts['--calls'])
    keep = opts['--keep'] or tempfile.mkdtemp(prefix='random_calls_logs_')
    zqpy = os.environ['ZQPY']
    started = time.monotonic()
    passed = failed = 0
    for seed in seeds:
        if time.monotonic() - started > budget and passed + failed > 0:
            break
        log = os.path.join(keep, 'seed-%d.log' % seed)
        command = [zqpy, SELF, '--child', str(seed), str(calls), log]
        # A seed's own limit: generous for the sanitizer build, and never
        # far past the whole run's budget.
        limit = max(30.0, min(60.0, budget))
        output = log[:-4] + '.out'
        variables = seed_locale(seed)
        env = dict(os.environ, **variables)
        with open(output, 'wb') as out:
            proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    start_new_session=True, env=env)
            # Ends that a seed may come to besides its last call: a
            # callback's sys.exit(), Ctrl-C.
            fine = {0}
            if ends_by_exit(seed):
                fine.add(EXIT_STATUS)
            interrupt = interrupt_after(seed)
            if interrupt is not None:
                fine.add(-signal.SIGINT)
            try:
                if interrupt is not None:
                    try:
                        proc.wait(timeout=interrupt)
                    except subprocess.TimeoutExpired:
                        proc.send_signal(signal.SIGINT)
                status = proc.wait(timeout=limit)
                why = None if status in fine else 'ended with status %d' % status
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                why = 'still running after %.0f s (a hang)' % limit
        if why is None:
            passed += 1
            # A seed ended by Ctrl-C before it began may have left no log.
            for path in (log, output):
                if os.path.exists(path):
                    os.unlink(path)
            continue
        failed += 1
        tail = []
        if os.path.exists(log):
            with open(log, encoding='utf-8', errors='replace') as f:
                tail = f.readlines()[-40:]
        with open(output, encoding='utf-8', errors='replace') as f:
            said = f.read()[-6000:]
        print('seed %d %s; its last calls (whole log: %s):' % (seed, why, log))
        sys.stdout.write(''.join('    ' + line for line in tail))
        print('  the end of what it printed (all of it: %s):' % output)
        sys.stdout.write(''.join('    ' + line + '\n' for line in said.splitlines()))
        print('  again: %sQUORVANE=%s CATALOG_GEN=%s %s %s --child %d %d %s' % (
            ''.join('%s=%s ' % kv for kv in sorted(variables.items())),
            os.environ['QUORVANE'], os.environ['CATALOG_GEN'], zqpy, SELF, seed, calls, log))
        print('  or call by call: ... %s %s --replay %s' % (zqpy, SELF, log), flush=True)
    print('random calls: seeds %d-%d, %d calls each, %.0f s' % (seeds[0], seeds[0] + passed + failed - 1, calls,
                                                               time.monotonic() - started))
    print('%d passed, %d failed' % (passed, failed), flush=True)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()

"""Maps of events from Python inside zqpy, against the real graphics
server and an event cache on a catalogue made by catalog_gen: what each
function reports when refused, the hand-over of the cache by its _xv
handle only, the callback texts with the cached records' rows, and a live
catalogue: an event appended by another process shows up as a glyph
(looked at in a grab of the viewport) and a change report within two
refresh periods."""

import ast
import math
import os
import subprocess
import sys
import tempfile
import time
import unittest

import _zqgrab
import zqtest
from zqtest import call

zq = zqtest.module()
root = os.environ['QUORVANE'] + '/data/python'
if root not in sys.path:
    sys.path.append(root)
from quorvane import _xv  # noqa: E402

HERE = os.path.dirname(os.path.abspath(sys.argv[0]))
EVENTS = 20
# The plot box of the test viewport: 720 x 360 pixels, the whole world.
WIDTH, HEIGHT, MARGIN = 760, 400, 20


# Appends event EVID with its origin (orid EVID + 1000, a minute old) at
# LAT, LON: python3 -c APPEND XV_TEST_DIR DB EVID LAT LON.
APPEND = """
import sys, time
sys.path.insert(0, sys.argv[1])
from xv_append import append_row, event_row, origin_row
db, evid, lat, lon = sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
now = time.time()
append_row(db + '.origin', origin_row(evid + 1000, evid, now - 60.0, now, lat, lon, 10.0))
append_row(db + '.event', event_row(evid, evid + 1000, now))
print('appended %d' % evid, flush=True)
"""


class Recorder:
    def __init__(self):
        self.texts = []

    def __call__(self, text):
        self.texts.append(text)


def catalogue(directory, events=EVENTS):
    """A catalogue whose newest event is an hour old; its path."""
    db = os.path.join(directory, 'cat')
    start = int(time.time()) - events * 3600
    subprocess.run([os.environ['CATALOG_GEN'], '-e', str(events), '-s', '12', '-a', '4', '-t', str(start),
                    '-d', '3600', db], check=True, stdout=subprocess.DEVNULL)
    return db


def table(db, name):
    with open('%s.%s' % (db, name)) as f:
        return [line.split() for line in f if line.strip()]


def lines(text):
    return dict(line.split(' ', 1) for line in text.splitlines() if ' ' in line and '&' not in line)


class World:
    """A shown frame with a viewport over the whole world and a map of
    events on it, its defaults installed, centring off."""

    def __init__(self, nort=True):
        self.frame = zq._zqplot_frame('none', 0)
        assert zq._zqplot_geometry(self.frame, WIDTH, HEIGHT, 0) == 0
        self.viewport = zq._zqplot_viewport(self.frame)
        assert zq._zqplot_configure(self.viewport, 'mleft', MARGIN, 'mright', MARGIN, 'mtop', MARGIN,
                                    'mbottom', MARGIN) == 0
        self.mapevents = zq._zqplot_mapevents(self.viewport)
        assert self.mapevents is not None
        setdefaults = zq._zqplot_mapevents_setdefaults_nort if nort else zq._zqplot_mapevents_setdefaults
        assert setdefaults(self.mapevents) == 0
        assert zq._zqplot_configure(self.mapevents, 'auto_center', 'no') == 0
        self.map = zq._zqplot_mapevents_getmap(self.mapevents)
        assert zq._zqplot_configure(self.map, 'projection', 'geog') == 0
        assert zq._zqplot_configure(self.viewport, 'map', 'geog', 'lonr', 0.0, 'latr', 0.0, 'range', 360.0) == 0
        assert zq._zqplot_show(self.frame) == 0

    def pixel(self, lat, lon):
        scale = (WIDTH - 2 * MARGIN) / 360.0
        return (int(round(MARGIN + (lon + 180.0) * scale)),
                int(round(MARGIN + (HEIGHT - 2 * MARGIN) / 2.0 - lat * scale)))

    def grab(self):
        width, height, rgb = _zqgrab.grab(self.viewport)
        return lambda x, y: tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3])

    def close(self):
        zq._zqplot_delete(self.mapevents)
        zq._zqplot_delete(self.frame)


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        assert zq._zqplot_qtmainloop() == 0
        cls.tmp = tempfile.TemporaryDirectory()
        cls.db = catalogue(cls.tmp.name)
        cls.server = _xv._xv_server_create(cls.db, 1, 0)
        assert cls.server is not None
        cls.client = _xv._xv_client_create(cls.server)
        cls.newest = _xv._xv_server_last_modified_event_get_evid(cls.client)

    def setUp(self):
        self.world = World()

    def tearDown(self):
        self.world.close()


class Refusals(Base):
    def test_item_functions_want_a_map_of_events(self):
        viewport, mapevents = self.world.viewport, self.world.mapevents
        cases = [
            (zq._zqplot_mapevents_setdefaults, 'python_zqplot_mapevents_setdefaults: %s not a mapevents item.\n'),
            (zq._zqplot_mapevents_setdefaults_nort,
             'python_zqplot_mapevents_setdefaults_nort: %s not a mapevents item.\n'),
            (zq._zqplot_mapevents_refresheventview,
             'python_zqplot_mapevents_refresheventview: %s not a mapevents item.\n'),
            (zq._zqplot_mapevents_getmap, 'python_zqplot_mapevents_getmap: %s must be mapevents handle\n'),
            (zq._zqplot_mapevents_gettaskbar, 'python_zqplot_mapevents_gettaskbar: %s must be mapevents handle\n'),
        ]
        for function, message in cases:
            for handle in (viewport, self.world.map):
                with self.subTest(function=function.__name__, handle=handle):
                    self.assertEqual(call(function, handle), (None, message % handle))
        self.assertEqual(call(zq._zqplot_mapevents_seteventview, viewport, self.server),
                         (None, 'python_zqplot_mapevents_seteventview: %s must be mapevents handle\n' % viewport))
        self.assertEqual(call(zq._zqplot_mapevents_getmap, 'mapevents:9999'),
                         (None, "python_zqplot_mapevents_getmap: ZQ_GraphicsServer_get_item(mapevents:9999) error: "
                                "'ZQ_GraphicsServer_get_item: Handle 'mapevents:9999' not found.\n'\n"))
        # Creation: the server's own refusal comes back in the failure line.
        self.assertEqual(call(zq._zqplot_mapevents, self.world.frame),
                         (None, "python_zqplot_create_item: ZQ_GraphicsServer_send(%s,mapevents) error: "
                                "'ZQ_GraphicsServer_send_pvt: mapevents %s, response error:\n"
                                "ZQ_GraphicsServer_mapevents: '%s' not a viewport.\n\n'\n"
                                % ((self.world.frame,) * 3)))
        self.assertEqual(call(zq._zqplot_mapevents, viewport, viewport, 'nosuch:1')[0], None)

    def test_only_an_event_cache_handle_is_handed_over(self):
        mapevents = self.world.mapevents
        view = _xv._xv_server_events_get(self.client)
        event = _xv._xv_event_get(self.client, 0)
        try:
            # Handles of the cache's client, views and records, addresses
            # and nonsense: none is an event cache, none is followed.
            for text in (self.client, view, event, '0x%x' % id(self), 'xvserver:', 'xvserver:0', ''):
                with self.subTest(text=text):
                    self.assertEqual(call(zq._zqplot_mapevents_seteventview, mapevents, text),
                                     (None, 'python_zqplot_mapevents_seteventview: Cannot parse eventview handle.\n'))
        finally:
            _xv._xv_events_free(view)
            _xv._xv_event_free(event)
        # Before a cache is attached there is nothing to refresh from.
        result, err = call(zq._zqplot_mapevents_refresheventview, mapevents)
        self.assertIsNone(result)
        self.assertIn('has no event view; use mapevents_seteventview first', err)
        self.assertEqual(call(zq._zqplot_mapevents_seteventview, mapevents, self.server), (0, ''))
        self.assertEqual(call(zq._zqplot_mapevents_refresheventview, mapevents), (0, ''))

    def test_the_map_and_the_taskbar_are_registered_once(self):
        self.assertRegex(self.world.map, r'^map:[0-9]+$')
        self.assertEqual(zq._zqplot_mapevents_getmap(self.world.mapevents), self.world.map)
        taskbar = zq._zqplot_mapevents_gettaskbar(self.world.mapevents)
        self.assertRegex(taskbar, r'^taskbar:[0-9]+$')
        self.assertEqual(zq._zqplot_mapevents_gettaskbar(self.world.mapevents), taskbar)
        # A map of events without its defaults has no taskbar yet.
        other = zq._zqplot_mapevents(self.world.viewport)
        result, err = call(zq._zqplot_mapevents_gettaskbar, other)
        self.assertIsNone(result)
        self.assertIn("ZQ_GraphicsServer_mapevents_gettaskbar: mapevents '%s' has no taskbar." % other, err)
        zq._zqplot_delete(other)


class Callbacks(Base):
    def register(self):
        self.glyphs, self.selections, self.reports = Recorder(), Recorder(), Recorder()
        self.assertEqual(zq._zqplot_register_callback(self.world.mapevents, self.glyphs, 'glyph', self.selections,
                                                      'selection', self.reports, 'report'), 0)

    def test_every_refresh_gives_one_report_with_the_newest_event(self):
        self.register()
        self.assertEqual(zq._zqplot_mapevents_seteventview(self.world.mapevents, self.server), 0)
        self.assertEqual(zq._zqplot_mapevents_refresheventview(self.world.mapevents), 0)
        report = ('client_string report\ndatabase_reset 0\nevents_changed 1\ndetections_changed 1\n'
                  'last_modified_event_changed 1\nlast_modified_event_evid %d\n'
                  'expanded_events_changed &Tbl{\n%d\n}\n' % (self.newest, self.newest))
        self.assertEqual(self.reports.texts, [report, report])
        self.assertEqual(self.selections.texts, [])

    def test_selection_and_glyph_texts_name_the_cached_rows(self):
        self.register()
        self.assertEqual(zq._zqplot_mapevents_seteventview(self.world.mapevents, self.server), 0)
        events = {int(r[0]): int(r[2]) for r in table(self.db, 'event')}
        origins = table(self.db, 'origin')
        # An event whose preferred origin exists, alone in its corner of the
        # map, without a moment tensor (a plain circle).
        with_mt = {int(r[2]) for r in table(self.db, 'mt')}
        place = {}
        for recno, r in enumerate(origins):
            orid, evid = int(r[4]), int(r[5])
            if events.get(evid) == orid:
                place[evid] = (recno, orid, self.world.pixel(float(r[0]), float(r[1])))
        lonely = [e for e, (_, orid, p) in place.items()
                  if orid not in with_mt and all(math.dist(p, q[2]) > 14 for f, q in place.items() if f != e)]
        self.assertTrue(lonely)
        evid = lonely[0]
        recno_origin, orid, (x, y) = place[evid]
        recno_event = [int(r[0]) for r in table(self.db, 'event')].index(evid)

        # Onto the glyph and over it: the glyph passes name the event's rows.
        self.world.grab()
        _zqgrab.mouse(self.world.viewport, 2, x, y, x, y, 0, 0, 0)
        texts = self.glyphs.texts
        self.assertTrue(texts, 'no glyph pass at %s' % ((x, y),))
        glyph = ('type event\ndbevent_rec %d\nevid %d\ndbpreforigin_rec %d\n}\n' % (recno_event, evid, recno_origin))
        self.assertTrue(all(t.startswith('client_string glyph\ndisplay_mode initial\nzqevent &Arr{\n') for t in texts),
                        texts)
        self.assertTrue(all(t.endswith(glyph) for t in texts), texts)
        self.assertIn('type mousemove\n', ''.join(texts))

        # Selecting by setting: one change of display mode, with the evid.
        self.assertEqual(zq._zqplot_configure(self.world.mapevents, 'show_evid', evid), 0)
        self.assertEqual(self.selections.texts,
                         ['client_string selection\ndisplay_mode selected\nevid %d\n' % evid])
        # The same again changes no mode: no second call.
        self.assertEqual(zq._zqplot_configure(self.world.mapevents, 'show_evid', evid), 0)
        self.assertEqual(len(self.selections.texts), 1)


class Locked(unittest.TestCase):
    def run_alone(self, script):
        """Runs script on a catalogue of 8 events in a process of its own,
        which is killed when it does not end; its status, stdout, stderr."""
        with tempfile.TemporaryDirectory() as d:
            db = catalogue(d, 8)
            try:
                return zqtest.run_zqpy([os.path.join(HERE, script), db], timeout=60)
            except subprocess.TimeoutExpired:
                self.fail('the script still waited after 60 s')

    def test_the_map_never_waits_for_an_events_lock_the_script_holds(self):
        status, out, err = self.run_alone('mapevents_locked.py')
        self.assertEqual((status, out.strip()), (0, 'done'), err)

    def test_a_callback_uses_the_cache_while_the_script_holds_its_lock_and_waits(self):
        # The script holds the lock and waits for a table's sort; the
        # table's procedure reads the cache, asks for refreshes, refreshes
        # it, sets its limit and grabs its lock.
        status, out, err = self.run_alone('callbacks_locked.py')
        lines = out.splitlines()
        self.assertEqual((status, lines[-1:], len(lines)), (0, ['done'], 4), (out, err))
        before, under, after = [dict(ast.literal_eval(line)) for line in lines[:3]]
        # Under the lock: the reads are those of the cache before; what
        # would take the lock in the Qt thread is refused, each with its
        # line. (The reads after it may meet the refreshes asked for.)
        self.assertEqual((before['number'], len(before['evids'])), (8, 8))
        self.assertEqual({k: under[k] for k in before}, before)
        self.assertEqual((under['queued'], under['refresh'], under['maxevents'], under['grab']),
                         (True, None, None, None))
        self.assertEqual((after['queued'], after['refresh'], after['maxevents'], after['grab']), (True, 0, 0, 0))
        waits = 'the events lock is held by a thread that waits for this one'
        self.assertEqual(err.count(waits), 2, err)  # the refresh and the limit's refresh
        for line in ('python_xv_server_events_refresh: XVServer::refreshEvents() error.',
                     'python_xv_server_set_maxevents: XVServer::refreshEvents() error.',
                     "python_xv_server_grab_lock: the events lock of the client's server is held by a thread "
                     "that waits for this one; it cannot be taken here."):
            self.assertEqual(err.count(line), 1, err)


class Waits(unittest.TestCase):
    def test_the_qt_thread_never_waits_for_a_thread_that_waits_for_it(self):
        # Each case in a process of its own, all at once; a case still
        # waiting after 60 s is a wait that would never end.
        cases = ['unregister', 'locked', 'holders']
        with tempfile.TemporaryDirectory() as d:
            db = catalogue(d, 8)
            runs = {case: subprocess.Popen([os.environ['ZQPY'], os.path.join(HERE, 'waits_cases.py'), case, db],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                    for case in cases}
            for case, run in runs.items():
                with self.subTest(case=case):
                    try:
                        out, err = run.communicate(timeout=60)
                    except subprocess.TimeoutExpired:
                        run.kill()
                        run.communicate()
                        self.fail('%s: still waiting after 60 s' % case)
                    self.assertEqual((run.returncode, out.decode().strip()), (0, 'done %s' % case), err.decode())


class Live(Base):
    PERIOD = 2.0
    # An empty spot of the Indian Ocean, far from the generated events.
    LAT, LON, EVID = -20.0, 100.0, 9001

    def test_an_appended_event_appears_within_two_refresh_periods(self):
        reports = Recorder()
        self.assertEqual(zq._zqplot_register_callback(self.world.mapevents, Recorder(), 'g', Recorder(), 's',
                                                      reports, 'r'), 0)
        self.assertEqual(zq._zqplot_mapevents_seteventview(self.world.mapevents, self.server), 0)
        x, y = self.world.pixel(self.LAT, self.LON)
        before = self.world.grab()(x, y)
        self.assertEqual(_xv._xv_server_events_auto_refresh(self.server, self.PERIOD), 0)
        reports.texts.clear()

        # Another process (Debian's interpreter, not this one's host) writes
        # the origin, then the event, with the event cache tests' row writer.
        appender = subprocess.run(['/usr/bin/python3', '-c', APPEND, os.path.join(HERE, '..', 'xv_raw'), self.db,
                                   str(self.EVID), str(self.LAT), str(self.LON)],
                                  capture_output=True, text=True, timeout=60)
        appended = time.monotonic()
        self.assertEqual(appender.stdout, 'appended %d\n' % self.EVID, appender.stderr)

        seen = None
        while time.monotonic() - appended < 4 * self.PERIOD:
            reported = any(lines(t).get('last_modified_event_evid') == str(self.EVID) for t in reports.texts)
            drawn = max(abs(a - b) for a, b in zip(self.world.grab()(x, y), before)) > 40
            if reported and drawn:
                seen = time.monotonic() - appended
                break
            time.sleep(0.05)
        _xv._xv_server_events_auto_refresh(self.server, 0.0)
        self.assertIsNotNone(seen, 'reports: %s' % reports.texts)
        sys.stderr.write("appended event shown after %.2f s\n" % seen)
        self.assertLessEqual(seen, 2 * self.PERIOD)
        text = [t for t in reports.texts if lines(t).get('last_modified_event_evid') == str(self.EVID)][0]
        self.assertEqual(lines(text)['events_changed'], '1')


if __name__ == '__main__':
    zqtest.main()

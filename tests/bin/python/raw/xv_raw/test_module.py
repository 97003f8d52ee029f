"""_xv inside zqpy: every function's usage text, a server and clients on a
generated catalogue, and the counts read through a client while the
interpreter lock is let go around the event cache's waits."""

import ctypes
import gc
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import weakref

import zqtest
from zqtest import call
from xv_append import age_files, append_event

root = os.environ['QUORVANE'] + '/data/python'
if root not in sys.path:
    sys.path.append(root)
from quorvane import _xv  # noqa: E402

# (function, usage) for all 48 functions of the module, in table order.
USAGE = [
    ('_xv_server_create', '(dbname, age_ref_now, max_events)'),
    ('_xv_server_events_auto_refresh', '(xvserver_handle, interval)'),
    ('_xv_server_release_lock', '(xvclient_handle)'),
    ('_xv_server_grab_lock', '(xvclient_handle)'),
    ('_xv_server_events_refresh', '(xvserver_handle[, force])'),
    ('_xv_server_events_number', '(xvclient_handle)'),
    ('_xv_server_events_size', '(xvclient_handle)'),
    ('_xv_server_events_get', '(xvclient_handle)'),
    ('_xv_server_detections_number', '(xvclient_handle)'),
    ('_xv_server_detections_size', '(xvclient_handle)'),
    ('_xv_server_detections_get', '(xvclient_handle)'),
    ('_xv_server_last_modified_event_get', '(xvclient_handle)'),
    ('_xv_server_last_modified_event_get_evid', '(xvclient_handle)'),
    ('_xv_server_expanded_events_number', '(xvclient_handle)'),
    ('_xv_server_expanded_events_size', '(xvclient_handle)'),
    ('_xv_server_set_maxevents', '(xvserver_handle, max_events)'),
    ('_xv_client_create', '(xvserver_handle)'),
    ('_xv_client_events_refresh', '(xvclient_handle[, force])'),
    ('_xv_client_register_callback', '(xvclient_handle, {callback, instance|object, method_name})'),
    ('_xv_client_get_dbcursor', '(xvclient_handle, object, table_name)'),
    ('_xv_events_number', '(xvevents_handle)'),
    ('_xv_events_size', '(xvevents_handle)'),
    ('_xv_events_free', '(xvevents_handle)'),
    ('_xv_events_get_index', '(xvevents_handle, row)'),
    ('_xv_events_get_row', '(xvevents_handle, index)'),
    ('_xv_events_get_value', '(xvclient_handle, xvevents_handle, query)'),
    ('_xv_events_get_value_function', '(xvclient_handle, xvevents_handle, function, index[, index_is_row])'),
    ('_xv_events_get_evid', '(xvevents_handle, index[, index_is_row])'),
    ('_xv_events_set_sorttab', '(xvclient_handle, xvevents_handle[, query, reverse_flag])'),
    ('_xv_events_evid_to_index', '(xvevents_handle, evid)'),
    ('_xv_events_evid_to_row', '(xvevents_handle, evid)'),
    ('_xv_events_origins_get', '(xvevents_handle, index[, index_is_row])'),
    ('_xv_origins_free', '(xvorigins_handle)'),
    ('_xv_origins_get_index', '(xvorigins_handle, row)'),
    ('_xv_origins_get_row', '(xvorigins_handle, index)'),
    ('_xv_origins_get_orid', '(xvorigins_handle, index[, index_is_row])'),
    ('_xv_origins_orid_to_index', '(xvorigins_handle, orid)'),
    ('_xv_origins_orid_to_row', '(xvorigins_handle, orid)'),
    ('_xv_origins_set_sorttab', '(xvclient_handle, xvorigins_handle[, query, reverse_flag])'),
    ('_xv_event_get', '({xvclient_handle|xvevents_handle}, index[, index_is_row])'),
    ('_xv_event_get_dict', '(xvevents_handle, index[, index_is_row])'),
    ('_xv_event_dict', '(xvevent_handle)'),
    ('_xv_event_free', '(xvevent_handle)'),
    ('_xv_detections_number', '(xvdetections_handle)'),
    ('_xv_detections_size', '(xvdetections_handle)'),
    ('_xv_detections_free', '(xvdetections_handle)'),
    ('_xv_detection_get', '(xvdetections_handle, index)'),
    ('_xv_print', '(object1[, object2])'),
]


def catalogue(directory, events):
    db = os.path.join(directory, 'cat')
    subprocess.run([os.environ['CATALOG_GEN'], '-e', str(events), '-s', '5', db], check=True,
                   stdout=subprocess.DEVNULL)
    return db


def printed(function, *args):
    """Calls function(*args); returns its result and what it wrote to
    standard output (file descriptor 1, where the event cache prints)."""
    sys.stdout.flush()
    with tempfile.TemporaryFile() as out:
        saved = os.dup(1)
        os.dup2(out.fileno(), 1)
        try:
            result = function(*args)
        finally:
            sys.stdout.flush()
            os.dup2(saved, 1)
            os.close(saved)
        out.seek(0)
        return result, out.read().decode('utf-8', 'surrogateescape')


def printed_call(function, *args):
    """call(function, *args) with standard output captured: (printed,
    (result, reported))."""
    result, out = printed(call, function, *args)
    return out, result


def in_this_host(args, timeout):
    """Runs a Python script in a new process of the kind running this test
    (zqpy or python3): (status, stdout, stderr); raises TimeoutExpired
    after killing a process that did not end in time."""
    if hasattr(sys.modules['__main__'], '_zqplot'):
        return zqtest.run_zqpy(args, timeout=timeout)
    done = subprocess.run([sys.executable] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout.decode('utf-8', 'replace'), done.stderr.decode('utf-8', 'replace')


HERE = os.path.dirname(os.path.abspath(sys.argv[0]))


class Frame(unittest.TestCase):
    def test_every_function_prints_its_exact_usage_and_returns_none(self):
        names = sorted(n for n in dir(_xv) if n.startswith('_xv_'))
        self.assertEqual(names, sorted(f for f, _ in USAGE))
        for function, arguments in USAGE:
            with self.subTest(function=function):
                # The usage line, then how many arguments the function takes.
                result, err = call(getattr(_xv, function))
                self.assertIsNone(result)
                self.assertRegex(err, r'^%s\n%s: takes \d+( (or|to) \d+)? arguments?, 0 given\n$'
                                 % (re.escape('Usage: %s%s' % (function, arguments)), function))
                self.assertTrue(getattr(_xv, function).__doc__)

    def test_bad_handles_and_types_are_usage_errors_without_exceptions(self):
        for function, args in [
            (_xv._xv_server_events_number, ('xvclient:999999',)),
            (_xv._xv_server_events_refresh, ('no handle', 1)),
            (_xv._xv_server_events_refresh, (5,)),
            (_xv._xv_client_create, ('xvserver:424242',)),
            (_xv._xv_server_create, ('db', 'not an int')),
        ]:
            with self.subTest(function=function.__name__, args=args):
                result, err = call(function, *args)
                self.assertIsNone(result)
                self.assertTrue(err.startswith('Usage: %s(' % function.__name__), err)
                self.assertIsNone(sys.exc_info()[0])


class Server(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = catalogue(cls.dir.name, 12)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_server_on_a_missing_database_reports_and_returns_none(self):
        result, err = call(_xv._xv_server_create, os.path.join(self.dir.name, 'missing'))
        self.assertIsNone(result)
        self.assertIn('python_xv_server_create: XVServer::XVServer: setDb() error.\n', err)
        # No name at all is refused at the call, before any cache is made.
        for args in [('',), ('', 1, 0), ('', 0, -1, 0)]:
            with self.subTest(args=args):
                self.assertEqual(call(_xv._xv_server_create, *args),
                                 (None, 'python_xv_server_create: The database name is empty: no database is '
                                        'named.\n'))

    def test_server_creation_failure_says_why_at_once(self):
        # The reason the database layer gives goes out with the failure, and
        # nothing of it stays queued to come out with a later, unrelated
        # report.
        basekit = ctypes.CDLL(os.path.join(os.environ['QUORVANE'], 'lib', 'libbasekit.so'))
        basekit.log_queue_count.restype = ctypes.c_long
        missing = os.path.join(self.dir.name, 'missing')
        table = self.db + '.event'
        for name, reason in [
            (missing, 'db_open: no database %s (neither a descriptor nor table files)\n' % missing),
            (table, 'db_open: descriptor %s, line 1: expected "schema NAME"\n' % table),
        ]:
            with self.subTest(name=name):
                before = basekit.log_queue_count()
                result, err = call(_xv._xv_server_create, name)
                self.assertIsNone(result)
                failure = 'python_xv_server_create: XVServer::XVServer: setDb() error.\n'
                self.assertIn(reason, err)
                self.assertIn(failure, err)
                self.assertLess(err.index(reason), err.index(failure))
                self.assertEqual(basekit.log_queue_count(), before)

    def test_server_and_clients_count_the_catalogue(self):
        server, err = call(_xv._xv_server_create, self.db)
        self.assertRegex(server, r'^xvserver:')
        client = _xv._xv_client_create(server)
        other = _xv._xv_client_create(server)
        self.assertRegex(client, r'^xvclient:')
        self.assertNotEqual(client, other)
        self.assertEqual(_xv._xv_server_events_number(client), 12)
        self.assertEqual(_xv._xv_server_events_number(other), 12)
        self.assertGreater(_xv._xv_server_events_size(client), 0)
        self.assertGreater(_xv._xv_server_detections_number(client), 0)
        self.assertGreater(_xv._xv_server_detections_size(client), 0)
        self.assertIsInstance(_xv._xv_server_last_modified_event_get_evid(client), int)
        self.assertEqual(_xv._xv_server_events_refresh(server, 1), 0)
        self.assertEqual(_xv._xv_server_set_maxevents(server, 5), 0)
        self.assertEqual(_xv._xv_server_events_number(client), 5)
        self.assertEqual(_xv._xv_server_set_maxevents(server), 0)
        self.assertEqual(_xv._xv_server_events_number(client), 12)
        self.assertEqual(_xv._xv_client_events_refresh(client), 0)
        self.assertEqual(_xv._xv_client_events_refresh(client, 1), 0)
        self.assertEqual(_xv._xv_server_events_auto_refresh(server, 0.0), 0)

    def test_a_refresh_that_cannot_read_its_tables_fails_and_keeps_the_cache(self):
        with tempfile.TemporaryDirectory() as d:
            db = catalogue(d, 6)
            server = _xv._xv_server_create(db)
            client = _xv._xv_client_create(server)
            reports = []
            _xv._xv_client_register_callback(client, reports.append)
            for table in ('event', 'origin'):
                os.remove(db + '.' + table)
                os.mkdir(db + '.' + table)
            result, err = call(_xv._xv_server_events_refresh, server)
            self.assertIsNone(result)
            self.assertIn('XVServer::refreshEvents: cannot count the rows of the event table.\n', err)
            self.assertTrue(err.endswith('python_xv_server_events_refresh: XVServer::refreshEvents() error.\n'), err)
            self.assertEqual(_xv._xv_server_events_number(client), 6)
            self.assertEqual(reports, [])
            # A reset that cannot open the database again keeps the last
            # whole catalogue in the cache, and the failure says so.
            for table in ('event', 'origin'):
                os.rmdir(db + '.' + table)
            os.rename(d, d + '.away')
            try:
                with open(d, 'w') as f:
                    f.write('not a folder')
                printed, (result, err) = printed_call(_xv._xv_server_events_refresh, server)
                os.remove(d)
            finally:
                os.rename(d + '.away', d)
            self.assertIsNone(result)
            self.assertIn('the cache keeps the last whole catalogue until a refresh succeeds.\n', err)
            self.assertEqual(_xv._xv_server_events_number(client), 6)
            _xv._xv_client_register_callback(client, lambda report: None)

    def test_a_lasting_failure_is_said_once_by_explicit_refreshes_and_its_end_once(self):
        # Each failed call returns None and says so in one line; the reason
        # comes with the first only, and the first refresh that succeeds
        # says the failure ended.
        with tempfile.TemporaryDirectory() as d:
            db = catalogue(d, 4)
            server = _xv._xv_server_create(db)
            os.rename(db + '.event', db + '.event.away')
            os.mkdir(db + '.event')
            said = ''
            for _ in range(3):
                result, err = call(_xv._xv_server_events_refresh, server)
                self.assertIsNone(result)
                said += err
            result, err = call(_xv._xv_server_set_maxevents, server, 3)
            self.assertIsNone(result)
            said += err
            reason = 'XVServer::refreshEvents: cannot count the rows of the event table.\n'
            self.assertEqual(said.count(reason), 1, said)
            self.assertEqual(said.count('python_xv_server_events_refresh: XVServer::refreshEvents() error.\n'), 1, said)
            lasts = ': XVServer::refreshEvents() error; the failure said before lasts.\n'
            self.assertEqual(said.count('python_xv_server_events_refresh' + lasts), 2, said)
            self.assertEqual(said.count('python_xv_server_set_maxevents' + lasts), 1, said)
            os.rmdir(db + '.event')
            os.rename(db + '.event.away', db + '.event')
            said = ''
            for _ in range(2):
                result, err = call(_xv._xv_server_events_refresh, server)
                self.assertEqual(result, 0)
                said += err
            self.assertEqual(said, 'XVServer::refreshEvents: the refresh succeeds again, after 4 that failed; '
                                   'the cache follows the catalogue.\n')

    def test_an_empty_catalogue_has_no_last_modified_event(self):
        with tempfile.TemporaryDirectory() as d:
            client = _xv._xv_client_create(_xv._xv_server_create(catalogue(d, 0)))
            self.assertEqual(_xv._xv_server_events_number(client), 0)
            self.assertEqual(call(_xv._xv_server_last_modified_event_get_evid, client),
                             (None, 'python_xv_server_last_modified_event_get_evid: '
                              'XVClient::getLastModifiedEvid() error\n'))
            event = _xv._xv_server_last_modified_event_get(client)
            self.assertEqual(_xv._xv_event_dict(event)['evid'], -1)
            _xv._xv_event_free(event)

    def test_a_wait_for_the_events_lock_lets_other_python_threads_run(self):
        # While this thread holds the events lock, a second Python thread
        # asks for a count and must wait inside the cache; this thread has to
        # be able to run Python meanwhile and let the lock go.
        server = _xv._xv_server_create(self.db)
        client = _xv._xv_client_create(server)
        other = _xv._xv_client_create(server)
        self.assertEqual(_xv._xv_server_grab_lock(client), 0)
        counted = []
        worker = threading.Thread(target=lambda: counted.append(_xv._xv_server_events_number(other)))
        worker.start()
        worker.join(0.3)
        self.assertTrue(worker.is_alive())  # waiting for the lock, not holding Python
        self.assertEqual(counted, [])
        self.assertEqual(_xv._xv_server_release_lock(client), 0)
        worker.join(10)
        self.assertFalse(worker.is_alive())
        self.assertEqual(counted, [12])


class Reports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = catalogue(cls.dir.name, 6)

    def setUp(self):
        # A server of its own for each test, so that refreshes queued by one
        # test do not hold the database lock in the next.
        self.server = _xv._xv_server_create(self.db)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_reports_reach_callables_objects_and_main_names(self):
        got = {'plain': [], 'method': [], 'name': []}

        class Sink:
            def take(self, report):
                got['method'].append(report)

        sys.modules['__main__'].xv_test_report_sink = lambda report: got['name'].append(report)
        clients = [_xv._xv_client_create(self.server) for _ in range(3)]
        self.assertEqual(_xv._xv_client_register_callback(clients[0], lambda r: got['plain'].append(r)), 0)
        self.assertEqual(_xv._xv_client_register_callback(clients[1], Sink(), 'take'), 0)
        self.assertEqual(_xv._xv_client_register_callback(clients[2], 'xv_test_report_sink', 'mine'), 0)
        self.assertEqual(_xv._xv_server_events_refresh(self.server, 1), 0)
        self.assertEqual(len(got['plain']), 1)
        self.assertTrue(got['plain'][0].startswith('database_reset 1\n'), got['plain'][0])
        self.assertIn('\nexpanded_events_changed &Tbl{\n', got['plain'][0])
        self.assertTrue(got['plain'][0].endswith('}\n'))
        self.assertEqual(got['method'], ['instance take\n' + got['plain'][0]])
        self.assertEqual(got['name'], ['instance mine\n' + got['plain'][0]])

    def test_bad_registrations_and_failing_procedures(self):
        client = _xv._xv_client_create(self.server)
        result, err = call(_xv._xv_client_register_callback, client, 42)
        self.assertIsNone(result)
        self.assertEqual(err, 'python_xv_client_register_callback: Need non-NULL method string.\n'
                         'Usage: _xv_client_register_callback(xvclient_handle, {callback, instance|object, '
                         'method_name})\n')

        def boom(report):
            raise RuntimeError('report refused')
        _xv._xv_client_register_callback(client, boom)
        result, err = call(_xv._xv_server_events_refresh, self.server, 1)
        self.assertEqual(result, 0)
        self.assertIn('RuntimeError: report refused', err)
        self.assertIn('PyXVClient::responseCallback: python_xv_run_python() error.\n', err)
        # A script cannot hand in an address of its own, nor a name that
        # finds nothing: refused at the call, the procedure before stays.
        def never_registered(report):
            pass
        for name in ('0x%x' % id(never_registered), 'no_such_function_in_main'):
            result, err = call(_xv._xv_client_register_callback, client, name)
            self.assertIsNone(result)
            self.assertTrue(err.startswith("python_xv_client_register_callback: callback '%s' cannot be called: "
                                           % name), err)
            result, err = call(_xv._xv_server_events_refresh, self.server, 1)
            self.assertIn('RuntimeError: report refused', err)
        # Clients live for the process: leave this one quiet for later tests.
        _xv._xv_client_register_callback(client, lambda report: None)

    def test_instance_texts_up_to_the_report_line_and_no_longer(self):
        got = []
        client = _xv._xv_client_create(self.server)
        longest = 'i' * 501
        self.assertEqual(_xv._xv_client_register_callback(client, got.append, longest), 0)
        # Refused, in either form that carries a text; the registration
        # before stays.
        for callback in (lambda report: None, got):
            with self.subTest(callback=type(callback).__name__):
                result, err = call(_xv._xv_client_register_callback, client, callback, longest + 'j')
                self.assertIsNone(result)
                self.assertEqual(err, 'python_xv_client_register_callback: instance text of 502 bytes is longer '
                                 'than 501.\nUsage: _xv_client_register_callback(xvclient_handle, '
                                 '{callback, instance|object, method_name})\n')
        # A method name that fits the report line but not, after the
        # object's address, the procedure text is refused, never cut.
        result, err = call(_xv._xv_client_register_callback, client, got, longest)
        self.assertIsNone(result)
        self.assertTrue(err.startswith('python_xv_client_register_callback: procedure text too long.\n'), err)
        # A line break would end the instance line early and add keys of
        # its own to every report: refused in either form, like the long one.
        for text in ('a\nevents_changed 7', 'a\r', '\n', 'x\r\ny'):
            for callback in (lambda report: None, got):
                with self.subTest(text=text, callback=type(callback).__name__):
                    result, err = call(_xv._xv_client_register_callback, client, callback, text)
                    self.assertIsNone(result)
                    self.assertEqual(err, 'python_xv_client_register_callback: instance text holds a line break.\n'
                                     'Usage: _xv_client_register_callback(xvclient_handle, '
                                     '{callback, instance|object, method_name})\n')
        self.assertEqual(_xv._xv_server_events_refresh(self.server, 1), 0)
        self.assertEqual(len(got), 1)
        self.assertTrue(got[0].startswith('instance %s\ndatabase_reset 1\nevents_changed 1\n' % longest), got[0])
        _xv._xv_client_register_callback(client, lambda report: None)

    def test_reports_on_the_processing_thread_while_the_script_waits_in_the_cache(self):
        # The processing thread's report needs the interpreter lock while the
        # script thread waits for the events lock or for queue room; both
        # waits must let the interpreter lock go.
        client = _xv._xv_client_create(self.server)
        reader = _xv._xv_client_create(self.server)
        seen = threading.Event()

        def report(text):
            # Reading the cache from inside the report takes the events lock.
            _xv._xv_server_events_number(reader)
            seen.set()
        _xv._xv_client_register_callback(client, report)
        for _ in range(30):
            self.assertEqual(_xv._xv_client_events_refresh(client, 1), 0)
            self.assertEqual(_xv._xv_server_grab_lock(reader), 0)
            _xv._xv_server_release_lock(reader)
        self.assertTrue(seen.wait(20))
        _xv._xv_client_register_callback(client, lambda text: None)


    def test_report_text_after_a_refresh_that_adds_rows(self):
        with tempfile.TemporaryDirectory() as d:
            db = catalogue(d, 6)
            age_files(db)
            server = _xv._xv_server_create(db)
            client = _xv._xv_client_create(server)
            watcher = _xv._xv_client_create(server)
            got, watched = [], []
            _xv._xv_client_register_callback(client, got.append)
            _xv._xv_client_register_callback(watcher, lambda report: watched.append(report), 'watch')
            # Nothing new: the refresh calls nobody.
            self.assertEqual(_xv._xv_server_events_refresh(server), 0)
            self.assertEqual(got, [])
            append_event(db, 500, 900, 9000, 1.7e9, 1.8e9)
            self.assertEqual(_xv._xv_server_events_refresh(server), 0)
            # The new event is the newest: the detections are those of the
            # two hours before it now, as a cache made now would read them.
            expected = ('database_reset 0\n'
                        'events_changed 1\n'
                        'detections_changed 1\n'
                        'last_modified_event_changed 1\n'
                        'last_modified_event_evid 500\n'
                        'expanded_events_changed &Tbl{\n'
                        '500\n'
                        '}\n')
            self.assertEqual(got, [expected])
            self.assertEqual(watched, ['instance watch\n' + expected])
            self.assertEqual(_xv._xv_server_events_number(client), 7)
            self.assertEqual(_xv._xv_server_last_modified_event_get_evid(client), 500)
            # The same report from a refresh on the processing thread.
            arrived = threading.Event()

            def take(report):
                got.append(report)
                arrived.set()
            _xv._xv_client_register_callback(client, take)
            append_event(db, 501, 901, -1, 1.7e9, 1.9e9)
            self.assertEqual(_xv._xv_client_events_refresh(client), 0)
            self.assertTrue(arrived.wait(20))
            # At the same time as the newest: the detections stay.
            self.assertEqual(got[1:], [expected.replace('500', '501').replace('detections_changed 1', 'detections_changed 0')])
            for c in (client, watcher):
                _xv._xv_client_register_callback(c, lambda report: None)

    def test_a_client_whose_object_is_gone_is_never_called_again(self):
        ran = []

        class Holder:
            def take(self, report):
                ran.append(report)

        class Slotted:
            __slots__ = ()

            def take(self, report):
                ran.append('slotted')

        holder = Holder()
        gone = weakref.ref(holder)
        client = _xv._xv_client_create(self.server)
        kept = _xv._xv_client_create(self.server)
        # Registered after client, so called after it on every refresh.
        later = _xv._xv_client_create(self.server)
        self.assertEqual(_xv._xv_client_register_callback(client, holder.take), 0)
        # An object that takes no weak references is kept, as any callable.
        self.assertEqual(_xv._xv_client_register_callback(kept, Slotted().take), 0)
        self.assertEqual(_xv._xv_server_events_refresh(self.server, 1), 0)
        self.assertEqual(len(ran), 2)
        self.assertEqual(ran[1], 'slotted')
        del holder
        gc.collect()
        self.assertIsNone(gone())  # the module kept no reference to it
        self.assertEqual(call(_xv._xv_server_events_refresh, self.server, 1), (0, ''))
        self.assertEqual(ran[2:], ['slotted'])
        # Nor on the processing thread.
        passed = threading.Event()
        _xv._xv_client_register_callback(later, lambda report: passed.set())
        self.assertEqual(_xv._xv_client_events_refresh(client, 1), 0)
        self.assertTrue(passed.wait(20))
        self.assertEqual(ran[2:], ['slotted', 'slotted'])
        # The client itself is not spoiled: a new procedure is called.
        _xv._xv_client_register_callback(client, lambda report: ran.append('again'))
        _xv._xv_server_events_refresh(self.server, 1)
        self.assertEqual(ran[4:], ['again', 'slotted'])
        for c in (client, kept, later):
            _xv._xv_client_register_callback(c, lambda report: None)


    def test_registering_the_same_procedure_again_adds_no_reference(self):
        # One reference for the first registration of an object, none for
        # later ones, on one client or many, also for a bound built-in
        # method, made anew at each access; a bound method of a Python
        # function is held without its object at all.
        got = []

        class Sink:
            def take(self, report):
                got.append(report)

        clients = [_xv._xv_client_create(self.server) for _ in range(3)]
        plain, sink, bound_owner, kept = (lambda report: got.append(report)), Sink(), Sink(), []
        for what, target, args, added in [
            ('callable', plain, lambda: (plain,), 1),
            ('object and method name', sink, lambda: (sink, 'take'), 1),
            ('bound built-in method', kept, lambda: (kept.append,), 1),
            ('bound method', bound_owner, lambda: (bound_owner.take,), 0),
        ]:
            with self.subTest(what=what):
                before = sys.getrefcount(target)
                for _ in range(40):
                    for client in clients:
                        self.assertEqual(_xv._xv_client_register_callback(client, *args()), 0)
                self.assertEqual(sys.getrefcount(target), before + added)
        # The last registration is the one called, once per client.
        got.clear()
        self.assertEqual(_xv._xv_server_events_refresh(self.server, 1), 0)
        self.assertEqual(len(got), 3)
        for client in clients:
            _xv._xv_client_register_callback(client, lambda report: None)

    def test_automatic_refresh_periods_too_short_none_or_no_number(self):
        # A period shorter than the floor is taken as the floor: the
        # refresh thread then costs about what it costs at the floor,
        # where a period of next to nothing would keep a core busy. The
        # baseline is measured in the same run; the bound only holds the
        # refresh thread below a busy loop, whatever the machine's speed.
        def cpu_while(period, seconds=0.6):
            self.assertEqual(_xv._xv_server_events_auto_refresh(self.server, period), 0)
            start = time.process_time()
            time.sleep(seconds)
            used = time.process_time() - start
            self.assertEqual(_xv._xv_server_events_auto_refresh(self.server, 0.0), 0)
            return used

        floor = cpu_while(0.05)
        for period in (1e-300, 5e-324, 1e-9, 0.001, float('inf'), -1.0, float('-inf'), 0.0):
            with self.subTest(period=period):
                used = cpu_while(period)
                self.assertLess(used, 0.3, 'a refresh thread as busy as a loop')
                self.assertLess(used, 3 * floor + 0.1)
        # No number is refused; the period stays as it was.
        result, err = call(_xv._xv_server_events_auto_refresh, self.server, float('nan'))
        self.assertIsNone(result)
        self.assertEqual(err, 'python_xv_server_events_auto_refresh: interval is not a number.\n'
                         'Usage: _xv_server_events_auto_refresh(xvserver_handle, interval)\n')


class Deadlocks(unittest.TestCase):
    # Each case in a process of its own, which is killed when it does not
    # end: a wait for ever fails the test instead of hanging the run.
    def test_refreshes_beyond_the_queue_and_reads_under_the_lock_never_wait_for_ever(self):
        with tempfile.TemporaryDirectory() as d:
            db = catalogue(d, 6)
            # The grab and release out of turn are each refused with a line.
            grab = ("python_xv_server_grab_lock: this thread already holds the events lock of the client's "
                    "server.\n")
            release = ("python_xv_server_release_lock: this thread does not hold the events lock of the "
                       "client's server.\n")
            held = 'the calling thread holds the events lock of this server; release it with _xv_server_release_lock first.\n'
            refresh = ('python_xv_server_events_refresh: ' + held) * 2 + 'python_xv_server_set_maxevents: ' + held
            for case, refusals, refreshes in (('callback', 0, ''), ('locked', 0, ''), ('queue', 0, ''),
                                              ('bracketed', 0, ''), ('twice', 2, ''), ('refresh', 0, refresh)):
                with self.subTest(case=case):
                    try:
                        status, out, err = in_this_host([os.path.join(HERE, 'xv_deadlock_cases.py'), case, db], 60)
                    except subprocess.TimeoutExpired:
                        self.fail('%s: the process still waited after 60 s' % case)
                    self.assertEqual((status, out.strip()), (0, 'done ' + case), err)
                    self.assertEqual((err.count(grab), err.count(release)), (refusals, refusals), err)
                    self.assertEqual(''.join(line + '\n' for line in err.splitlines() if held.strip() in line), refreshes)


EVENT_KEYS = ['type', 'recno_event', 'evid', 'prefor', 'order', 'pref_origin', 'pref_magnitude_origin',
              'pref_moment_origin', 'lddate_event', 'lddate_view', 'magnitude', 'magtype', 'record_event', 'origins']
ORIGIN_KEYS = ['type', 'orid', 'lddate_origin', 'recno_origin', 'record_origin', 'recno_origerr', 'record_origerr',
               'preferred', 'pref_magnitude', 'pref_moment', 'magnitudes', 'moments', 'associations', 'detections']
SUB_KEYS = {
    'magnitudes': ['type', 'lddate_netmag', 'record_netmag'],
    'moments': ['type', 'lddate_mt', 'record_mt'],
    'associations': ['type', 'lddate_assoc', 'record_assoc', 'lddate_arrival', 'record_arrival', 'record_site',
                     'defining'],
    'detections': ['type', 'lddate_detection', 'record_detection', 'record_site', 'presidual', 'sresidual'],
}


class Records(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = catalogue(cls.dir.name, 8)
        cls.server = _xv._xv_server_create(cls.db)
        cls.client = _xv._xv_client_create(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_event_dictionaries_have_every_key_in_order(self):
        view = _xv._xv_server_events_get(self.client)
        self.assertRegex(view, r'^xvevents:')
        self.assertEqual(_xv._xv_events_number(view), 8)
        self.assertGreater(_xv._xv_events_size(view), 0)
        evids = set()
        seen_sub = set()
        for index in range(8):
            event = _xv._xv_event_get_dict(view, index)
            self.assertEqual(list(event), EVENT_KEYS)
            self.assertEqual(event['type'], 'event')
            self.assertIsInstance(event['record_event'], str)
            self.assertIsInstance(event['lddate_event'], float)
            self.assertIsInstance(event['origins'], tuple)
            evids.add(event['evid'])
            for origin in event['origins']:
                self.assertEqual(list(origin), ORIGIN_KEYS)
                for key, keys in SUB_KEYS.items():
                    self.assertIsInstance(origin[key], tuple)
                    for record in origin[key]:
                        self.assertEqual(list(record), keys)
                        seen_sub.add(key)
            # The same event through a copy and through the client.
            copy = _xv._xv_event_get(view, index)
            self.assertRegex(copy, r'^xvevent:')
            self.assertEqual(_xv._xv_event_dict(copy), event)
            self.assertEqual(_xv._xv_event_free(copy), 0)
            live = _xv._xv_event_get(self.client, index)
            self.assertEqual(_xv._xv_event_dict(live)['evid'], event['evid'])
            _xv._xv_event_free(live)
        self.assertEqual(len(evids), 8)
        self.assertEqual(_xv._xv_events_free(view), 0)
        # A freed handle is gone: a usage error, nothing freed twice.
        self.assertEqual(call(_xv._xv_events_free, view),
                         (None, "Usage: _xv_events_free(xvevents_handle)\n_xv_events_free: argument 1 (xvevents_handle) "
                                "must be a handle of a live xvevents, not '%s'\n" % view))

    def test_detections_copy(self):
        detections = _xv._xv_server_detections_get(self.client)
        self.assertRegex(detections, r'^xvdetections:')
        n = _xv._xv_detections_number(detections)
        self.assertEqual(n, _xv._xv_server_detections_number(self.client))
        self.assertGreater(n, 0)
        self.assertGreater(_xv._xv_detections_size(detections), 0)
        self.assertEqual(list(_xv._xv_detection_get(detections, n - 1)), SUB_KEYS['detections'])
        self.assertEqual(call(_xv._xv_detection_get, detections, n),
                         (None, 'python_xv_detection_get: Index %d out of range\n'
                          'Usage: _xv_detection_get(xvdetections_handle, index)\n' % n))
        self.assertEqual(_xv._xv_detections_free(detections), 0)

    def test_out_of_range_and_wrong_handles(self):
        view = _xv._xv_server_events_get(self.client)
        get_usage = 'Usage: _xv_event_get({xvclient_handle|xvevents_handle}, index[, index_is_row])\n'
        dict_usage = 'Usage: _xv_event_get_dict(xvevents_handle, index[, index_is_row])\n'
        for function, args, message in [
            (_xv._xv_event_get, (view, 8), 'python_xv_event_get: Index 8 out of range\n' + get_usage),
            (_xv._xv_event_get, (view, -1), 'python_xv_event_get: Index -1 out of range\n' + get_usage),
            (_xv._xv_event_get, (view, 9, 1), 'python_xv_event_get: Row 9 out of range\n' + get_usage),
            (_xv._xv_event_get, (self.client, 8), 'python_xv_event_get: Index 8 out of range\n' + get_usage),
            (_xv._xv_event_get, ('xvorigins:1', 0),
             'First argument neither an xvclient_handle nor an xvevents_handle\n' + get_usage),
            (_xv._xv_event_get, ('xvevents:987654', 0), "python_xv_event_get: Cannot parse handle 'xvevents:987654'\n"),
            (_xv._xv_event_get_dict, (view, 8), 'python_xv_event_get_dict: Index 8 out of range\n' + dict_usage),
            (_xv._xv_event_get_dict, (view, -2, 1), 'python_xv_event_get_dict: Row -2 out of range\n' + dict_usage),
        ]:
            with self.subTest(args=args):
                self.assertEqual(call(function, *args), (None, message))
        _xv._xv_events_free(view)

    def test_view_maps_ids_and_origins(self):
        view = _xv._xv_server_events_get(self.client)
        evid_usage = 'Usage: _xv_events_get_evid(xvevents_handle, index[, index_is_row])\n'
        for index in range(8):
            self.assertEqual(_xv._xv_events_get_index(view, index), index)
            self.assertEqual(_xv._xv_events_get_row(view, index), index)
            evid = _xv._xv_events_get_evid(view, index)
            self.assertEqual(evid, _xv._xv_event_get_dict(view, index)['evid'])
            self.assertEqual(_xv._xv_events_evid_to_index(view, evid), index)
            self.assertEqual(_xv._xv_events_evid_to_row(view, evid), index)
            origins = _xv._xv_events_origins_get(view, index, 1)
            self.assertRegex(origins, r'^xvorigins:')
            orids = [o['orid'] for o in _xv._xv_event_get_dict(view, index)['origins']]
            for i, orid in enumerate(orids):
                self.assertEqual(_xv._xv_origins_get_orid(origins, i), orid)
                self.assertEqual(_xv._xv_origins_orid_to_index(origins, orid), i)
                self.assertEqual(_xv._xv_origins_orid_to_row(origins, orid), i)
                self.assertEqual(_xv._xv_origins_get_index(origins, i), i)
                self.assertEqual(_xv._xv_origins_get_row(origins, i), i)
            self.assertEqual(call(_xv._xv_origins_get_orid, origins, len(orids)),
                             (None, 'python_xv_origins_get_orid: Index %d out of range\n'
                              'Usage: _xv_origins_get_orid(xvorigins_handle, index[, index_is_row])\n' % len(orids)))
            self.assertEqual(_xv._xv_origins_free(origins), 0)
        for function, args, result in [
            (_xv._xv_events_get_index, (view, 8), (None, '')),
            (_xv._xv_events_get_row, (view, -1), (None, '')),
            (_xv._xv_events_get_evid, (view, 8, 1), (None, 'python_xv_events_get_evid: Row 8 out of range\n' + evid_usage)),
            (_xv._xv_events_get_evid, (view, 8), (None, 'python_xv_events_get_evid: Index 8 out of range\n' + evid_usage)),
            (_xv._xv_events_evid_to_index, (view, 123456789),
             (None, 'python_xv_events_evid_to_index: Cannot find evid 123456789\n'
              'Usage: _xv_events_evid_to_index(xvevents_handle, evid)\n')),
            (_xv._xv_events_evid_to_row, (view, -5),
             (None, 'python_xv_events_evid_to_row: Cannot find evid -5\nUsage: _xv_events_evid_to_row(xvevents_handle, evid)\n')),
        ]:
            with self.subTest(function=function.__name__, args=args):
                self.assertEqual(call(function, *args), result)
        _xv._xv_events_free(view)

    def test_origins_views_whose_events_view_is_freed_are_refused(self):
        gone = ': the events view this origins view was made from has been freed\n'

        def refused(name, arguments):
            return (None, 'python_xv_%s%sUsage: _xv_%s%s\n' % (name, gone, name, arguments))

        view = _xv._xv_server_events_get(self.client)
        kept = _xv._xv_server_events_get(self.client)
        origins = [_xv._xv_events_origins_get(view, i) for i in range(3)]
        other = _xv._xv_events_origins_get(kept, 0)
        orid = _xv._xv_origins_get_orid(origins[0], 0)
        self.assertIsNotNone(orid)
        self.assertEqual(_xv._xv_events_free(view), 0)
        for name, args, arguments in [
            ('origins_get_orid', (0,), '(xvorigins_handle, index[, index_is_row])'),
            ('origins_get_orid', (0, 1), '(xvorigins_handle, index[, index_is_row])'),
            ('origins_get_index', (0,), '(xvorigins_handle, row)'),
            ('origins_get_row', (0,), '(xvorigins_handle, index)'),
            ('origins_orid_to_index', (orid,), '(xvorigins_handle, orid)'),
            ('origins_orid_to_row', (orid,), '(xvorigins_handle, orid)'),
        ]:
            with self.subTest(name=name, args=args):
                self.assertEqual(call(getattr(_xv, '_xv_' + name), origins[0], *args), refused(name, arguments))
        for query in ((), ('orid',), ('$key',)):
            with self.subTest(query=query):
                self.assertEqual(call(_xv._xv_origins_set_sorttab, self.client, origins[1], *query),
                                 refused('origins_set_sorttab', '(xvclient_handle, xvorigins_handle[, query, '
                                         'reverse_flag])'))
        # Each still frees, once; a view of an events view still held is not touched.
        for handle in origins:
            self.assertEqual(_xv._xv_origins_free(handle), 0)
            self.assertEqual(call(_xv._xv_origins_free, handle)[0], None)
        self.assertEqual(_xv._xv_origins_get_index(other, 0), 0)

        # A sort procedure that frees the events view (or the origins view
        # itself) while the sort runs: nothing is sorted, and said so.
        main = sys.modules['__main__']

        def freeing_key(free, handle):
            # The key procedure frees the handle at its first call.
            pending = [handle]

            def key(client, view, index, none):
                if pending:
                    free(pending.pop())
                return int(index)
            main._xv_test_freeing_key = key

        sort_usage = 'Usage: _xv_origins_set_sorttab(xvclient_handle, xvorigins_handle[, query, reverse_flag])\n'
        for frees in ('events', 'origins'):
            with self.subTest(frees=frees):
                origins_view = _xv._xv_events_origins_get(kept, 0)
                if frees == 'events':
                    freeing_key(_xv._xv_events_free, kept)
                    expected = 'python_xv_origins_set_sorttab' + gone + sort_usage
                else:
                    freeing_key(_xv._xv_origins_free, origins_view)
                    expected = ("python_xv_origins_set_sorttab: the view '%s' was freed by the sort procedure; "
                                "nothing sorted.\n" % origins_view)
                self.assertEqual(call(_xv._xv_origins_set_sorttab, self.client, origins_view, '$_xv_test_freeing_key'),
                                 (None, expected))
                if frees == 'events':
                    self.assertEqual(_xv._xv_origins_free(origins_view), 0)
                    kept = _xv._xv_server_events_get(self.client)
        events_view = _xv._xv_server_events_get(self.client)
        freeing_key(_xv._xv_events_free, events_view)
        result, err = call(_xv._xv_events_set_sorttab, self.client, events_view, '$_xv_test_freeing_key')
        del main._xv_test_freeing_key
        self.assertEqual((result, err), (None, "python_xv_events_set_sorttab: the view '%s' was freed by the sort "
                                         "procedure; nothing sorted.\n" % events_view))
        _xv._xv_events_free(kept)

    def test_query_values_keep_their_kind(self):
        view = _xv._xv_server_events_get(self.client)
        event = _xv._xv_event_get_dict(view, 2)
        self.assertEqual(_xv._xv_events_get_value(self.client, view, 'events[2].evid'), event['evid'])
        self.assertIsInstance(_xv._xv_events_get_value(self.client, view, 'events[2].evid'), int)
        magtype = _xv._xv_events_get_value(self.client, view, 'events[2].origins[0].magtype')
        self.assertIsInstance(magtype, str)
        # A path that selects nothing here, or a whole record, is a quiet
        # None; one that can select nothing anywhere says why.
        for query, err in [('events[2]', ''), ('events[99].evid', ''),
                           ('nothing', "path 'nothing': it must begin with events[...], not 'nothing'.\n"),
                           ('', "path '': the path is empty.\n")]:
            with self.subTest(query=query):
                self.assertEqual(call(_xv._xv_events_get_value, self.client, view, query),
                                 (None, 'python_xv_events_get_value: ' + err if err else ''))
        _xv._xv_events_free(view)

    def test_sorting_by_query_sets_the_display_order(self):
        view = _xv._xv_server_events_get(self.client)
        evids = [_xv._xv_events_get_evid(view, i) for i in range(8)]
        for query, reverse, expected in [('evid', 1, sorted(evids, reverse=True)), ('evid', 0, sorted(evids)),
                                         (None, 0, evids)]:
            with self.subTest(query=query, reverse=reverse):
                args = (self.client, view) if query is None else (self.client, view, query, reverse)
                self.assertEqual(_xv._xv_events_set_sorttab(*args), 0)
                self.assertEqual([_xv._xv_events_get_evid(view, row, 1) for row in range(8)], expected)
                # Row 0 of the dictionary follows the display order too.
                self.assertEqual(_xv._xv_event_get_dict(view, 0, 1)['evid'], expected[0])
                for row, evid in enumerate(expected):
                    self.assertEqual(_xv._xv_events_evid_to_row(view, evid), row)
        self.assertEqual(call(_xv._xv_events_set_sorttab, self.client, 'xvevents:31337', 'evid'),
                         (None, "python_xv_events_set_sorttab: Cannot parse handle 'xvevents:31337'\n"))
        _xv._xv_events_free(view)

    def test_sorting_and_values_by_python_procedures(self):
        view = _xv._xv_server_events_get(self.client)
        evids = [_xv._xv_events_get_evid(view, i) for i in range(8)]
        main = sys.modules['__main__']
        calls = []

        def key(client, events, index, none, *extra):
            calls.append((client, events, none) + extra)
            return -_xv._xv_events_get_evid(events, int(index))
        main.xv_test_key = key
        main.xv_test_text_key = lambda c, e, i, n: '%08d' % _xv._xv_events_get_evid(e, int(i))
        main.xv_test_raises = lambda c, e, i, n: 1 / 0 if int(i) == 5 else 1
        main.xv_test_mixed = lambda c, e, i, n: 1.5 if int(i) == 3 else 1
        main.xv_test_nan = lambda c, e, i, n: float('nan') if int(i) == 2 else 0.5
        main.xv_test_huge = lambda c, e, i, n: 2 ** 70 if int(i) == 4 else 1
        main.xv_test_tiny = lambda c, e, i, n: -2 ** 63 - 1 if int(i) == 1 else 1
        main.xv_test_tuple = lambda c, e, i, n: (1, 2)
        main.xv_test_not_callable = 42
        main.xv_test_value = lambda c, e, i, *extra: (c, e, i) + extra
        self.assertEqual(_xv._xv_events_set_sorttab(self.client, view, '$xv_test_key'), 0)
        self.assertEqual([_xv._xv_events_get_evid(view, r, 1) for r in range(8)], sorted(evids, reverse=True))
        self.assertEqual(calls[0][:3], (self.client, view, 'None'))
        self.assertEqual(_xv._xv_events_set_sorttab(self.client, view, '$xv_test_text_key', 1), 0)
        self.assertEqual([_xv._xv_events_get_evid(view, r, 1) for r in range(8)], sorted(evids, reverse=True))
        self.assertEqual(_xv._xv_events_set_sorttab(self.client, view, '$xv_test_text_key', 0), 0)
        good = sorted(evids)
        self.assertEqual([_xv._xv_events_get_evid(view, r, 1) for r in range(8)], good)
        # Records whose procedure call fails come first (last when reversed)
        # in index order, and the others are still sorted; bool keys are ints.
        main.xv_test_raises_some = lambda c, e, i, n: (1 / 0 if int(i) in (2, 6)
                                                       else _xv._xv_events_get_evid(e, int(i)))
        main.xv_test_bool = lambda c, e, i, n: int(i) % 3 != 0
        # Keys of other number types (numpy's scalars) are the ints and
        # floats they stand for.
        main.xv_test_whole = lambda c, e, i, n: zqtest.Whole(-_xv._xv_events_get_evid(e, int(i)))
        main.xv_test_real = lambda c, e, i, n: zqtest.Real(_xv._xv_events_get_evid(e, int(i)) / 2.0)
        main.xv_test_no_number = lambda c, e, i, n: zqtest.NoNumber()
        failing = [evids[2], evids[6]]
        rest = sorted(evids[i] for i in range(8) if i not in (2, 6))
        for proc, reverse, expected, traceback in [
                ('xv_test_raises_some', 0, failing + rest, 'ZeroDivisionError'),
                ('xv_test_raises_some', 1, rest[::-1] + failing, 'ZeroDivisionError'),
                ('xv_test_bool', 0, [evids[i] for i in (0, 3, 6, 1, 2, 4, 5, 7)], ''),
                ('xv_test_bool', 1, [evids[i] for i in (1, 2, 4, 5, 7, 0, 3, 6)], ''),
                ('xv_test_whole', 0, sorted(evids, reverse=True), ''),
                ('xv_test_real', 1, sorted(evids, reverse=True), '')]:
            with self.subTest(proc=proc, reverse=reverse):
                self.assertEqual(_xv._xv_events_set_sorttab(self.client, view, '$xv_test_text_key', 1), 0)
                result, err = call(_xv._xv_events_set_sorttab, self.client, view, '$' + proc, reverse)
                self.assertEqual(result, 0)
                self.assertIn(traceback, err)
                self.assertNotIn('order unchanged', err)
                self.assertEqual([_xv._xv_events_get_evid(view, r, 1) for r in range(8)], expected)
        _xv._xv_events_set_sorttab(self.client, view, '$xv_test_text_key', 0)
        # Keys that cannot be ordered leave the order as it was, and so does
        # a procedure that names nothing callable: looked up once, refused
        # with one line, never called per record.
        for proc, reason in [
                ('xv_test_mixed', 'gave a key for index 3 that is not of the kind of the keys before it'),
                ('xv_test_nan', 'gave a key for index 2 that is NaN'),
                ('xv_test_huge', 'gave a key for index 4 that is out of the range of a long'),
                ('xv_test_tiny', 'gave a key for index 1 that is out of the range of a long'),
                ('xv_test_tuple', 'gave a key for index 0 that is not an int, float or str'),
                ('xv_test_no_number', 'gave a key for index 0 that is not an int, float or str'),
                ('xv_test_missing', 'names nothing that can be called'),
                ('NoSuchClass.key', 'names nothing that can be called'),
                ('xv_test_not_callable', 'names nothing that can be called')]:
            with self.subTest(proc=proc):
                result, err = call(_xv._xv_events_set_sorttab, self.client, view, '$' + proc)
                self.assertEqual((result, err), (None, "python_xv_events_set_sorttab: sort procedure '%s' %s; "
                                                 "order unchanged.\n" % (proc, reason)))
                self.assertEqual([_xv._xv_events_get_evid(view, r, 1) for r in range(8)], good)
        origins = _xv._xv_events_origins_get(view, 0)
        self.assertEqual(call(_xv._xv_origins_set_sorttab, self.client, origins, '$xv_test_missing'),
                         (None, "python_xv_origins_set_sorttab: sort procedure 'xv_test_missing' names nothing "
                          "that can be called; order unchanged.\n"))
        _xv._xv_origins_free(origins)
        self.assertEqual(_xv._xv_events_get_value_function(self.client, view, 'xv_test_value a  b', 7, 1),
                         (self.client, view, '7', 'a', 'b'))
        result, err = call(_xv._xv_events_get_value_function, self.client, view, 'xv_test_raises', 5)
        self.assertIsNone(result)
        self.assertRegex(err, r'\w+Error: ')  # the traceback is printed
        self.assertIsNone(_xv._xv_events_get_value_function(self.client, view, 'xv_test_missing', 0))
        _xv._xv_events_free(view)

    def test_database_cursors_of_record_dictionaries(self):
        tabdb = ctypes.CDLL(os.path.join(os.environ['QUORVANE'], 'lib', 'libtabdb.so'))

        class DbCursor(ctypes.Structure):
            _fields_ = [(name, ctypes.c_long) for name in ('database', 'table', 'field', 'record')]
        tabdb.db_get_record.argtypes = [DbCursor, ctypes.c_char_p, ctypes.c_size_t]

        def row(cursor):
            # What the database itself reads at the cursor.
            buffer = ctypes.create_string_buffer(1024)
            self.assertEqual(tabdb.db_get_record(DbCursor(*cursor), buffer, 1024), 0)
            return buffer.value.decode()

        view = _xv._xv_server_events_get(self.client)
        event = _xv._xv_event_get_dict(view, 1)
        origin = event['origins'][0]
        magnitude = origin['magnitudes'][0]
        cursors = {}
        for record, table, key in [(event, 'event', 'record_event'), (origin, 'origin', 'record_origin'),
                                   (origin, 'origerr', 'record_origerr'), (magnitude, 'netmag', 'record_netmag')]:
            with self.subTest(table=table):
                cursor = _xv._xv_client_get_dbcursor(self.client, record, table)
                self.assertEqual(type(cursor).__name__, 'DbCursor')
                self.assertEqual(tuple(cursor), (cursor.database, cursor.table, cursor.field, cursor.record))
                self.assertEqual((cursor.field, cursor.record), (-501, -504))  # the whole scratch row
                self.assertEqual(row(cursor), record[key])
                cursors[table] = cursor
        self.assertEqual(len({c.database for c in cursors.values()}), 1)
        self.assertEqual(len({c.table for c in cursors.values()}), 4)
        # Every call writes the scratch row again.
        other = _xv._xv_event_get_dict(view, 3)
        self.assertEqual(row(_xv._xv_client_get_dbcursor(self.client, other, 'event')), other['record_event'])

        usage = 'Usage: _xv_client_get_dbcursor(xvclient_handle, object, table_name)\n'
        not_a_row = "python_xv_client_get_dbcursor: object['record_event'] is not a row of table 'event'\n"
        for record, table, message in [
            (event, 'origin', "python_xv_client_get_dbcursor: object['type'] = 'event:origin' not recognized\n"),
            (magnitude, 'mt', "python_xv_client_get_dbcursor: object['type'] = 'magnitude:mt' not recognized\n"),
            ([], 'event', ''),
            ({'kind': 'event'}, 'event', ''),
            ({'type': 5}, 'event', "python_xv_get_object_type: object['type'] not a string\n"),
            ({'type': 'origin'}, 'origerr',
             "python_xv_client_get_dbcursor: object dictionary does not contain 'record_origerr' key\n"),
            ({'type': 'magnitude', 'record_netmag': 7}, 'netmag',
             "python_xv_client_get_dbcursor: object['record_netmag'] not a string\n"),
            (dict(event, record_event='short'), 'event', not_a_row),
            (dict(event, record_event=event['record_event'][:-1] + '\n'), 'event', not_a_row),
        ]:
            with self.subTest(record=record, table=table):
                self.assertEqual(call(_xv._xv_client_get_dbcursor, self.client, record, table),
                                 (None, message + usage))
        # A refused text left the row as it was.
        self.assertEqual(row(cursors['event']), other['record_event'])
        _xv._xv_events_free(view)

    def test_print(self):
        view = _xv._xv_server_events_get(self.client)
        event = _xv._xv_event_get(view, 0)
        detections = _xv._xv_server_detections_get(self.client)
        for args in [(view,), (view, view), (event,), (event, event), (detections,)]:
            with self.subTest(args=args):
                self.assertEqual(_xv._xv_print(*args), 0)
        result, out = printed(_xv._xv_print, view)
        self.assertEqual(result, 0)
        self.assertIn('evid', out)
        # Mixed kinds, dictionaries and other texts print nothing; a record
        # dictionary's type is checked.
        record = _xv._xv_event_get_dict(view, 0)
        for args, err in [((view, event), ''), (('something',), ''), ((3,), ''), ((record,), ''),
                          ((record, record), ''), (({'type': 'event'},), ''), (({},), ''),
                          (({'type': 5},), "python_xv_get_object_type: object['type'] not a string\n")]:
            with self.subTest(args=args):
                self.assertEqual(call(printed, _xv._xv_print, *args), ((0, ''), err))
        self.assertEqual(call(_xv._xv_print, 'xvevent:55555'), (None, "python_xv_print: Cannot parse handle 'xvevent:55555'\n"))
        _xv._xv_event_free(event)
        _xv._xv_detections_free(detections)
        _xv._xv_events_free(view)


if __name__ == '__main__':
    unittest.main(verbosity=2)

"""_xv names what a script misspelt at the call that took it: a sort key,
a path or an expression that can select nothing in any record, a callback
name that finds nothing, an argument of the wrong type. A well-formed path
that selects nothing in these records stays a quiet None, and a refused sort
or registration leaves what was there before."""

import sys
import tempfile
import unittest

from zqtest import call
from test_module import _xv, catalogue

EVENT_FIELDS = ('norigins, recno_event, evid, prefor, order, pref_origin, pref_magnitude_origin, '
                'pref_moment_origin, lddate_event, lddate_view, access_time, magnitude, magtype, record_event, '
                'record_event{expression}, origins[...]')
ORIGIN_FIELDS = ('nmagnitudes, nmoments, ndetections, nassociations, recno_origin, recno_origerr, orid, '
                 'pref_magnitude, pref_moment, preferred, lddate_origin, lddate_origin_view, time, magnitude, '
                 'magtype, record_origin, record_origerr (each also with {expression}), magnitudes[...]')
INDEX_AFTER_PLAIN = "element 'magnitudes[...]' has an index after an element without one"
# A script's text of 64 kB where a name, an index or an expression goes:
# every message quotes it cut, once.
LONG = 'Q' * 65536


def shown(text):
    """A text as a message quotes it: whole up to 256 bytes, else its first
    200 and its length."""
    data = text.encode()
    return text if len(data) <= 256 else data[:200].decode() + '... (%d bytes)' % len(data)


def quoted(text):
    return "'%s'" % shown(text)


# Sort keys of an events view: None where the key is taken, else why it is
# refused.
EVENT_KEYS = [
    ('magnitude', None),
    ('evid', None),
    ('origins[0].time', None),
    ('origins[prefor].magnitudes[pref_magnitude]', None),
    ('record_event{evid}', None),
    ('origins.record_origin{lat}', None),
    ('origins[5].time', None),      # well formed: events with fewer origins sort as failed
    ('magnitud', "an event has no field 'magnitud' (%s)" % EVENT_FIELDS),
    ('Magnitude', "an event has no field 'Magnitude' (%s)" % EVENT_FIELDS),
    ('origin[0].time', "an event has no field 'origin' (%s)" % EVENT_FIELDS),
    ('events[0].evid', "an event has no field 'events' (%s)" % EVENT_FIELDS),
    ('', 'the path is empty'),
    ('evid[1]', "field 'evid' takes no index"),
    ('evid.x', "field 'evid' has nothing below it"),
    ('origins[0].tme', "an origin has no field 'tme' (%s)" % ORIGIN_FIELDS),
    ('origins[x].time', "origins needs an index of digits, pref_origin or prefor, not 'x'"),
    ('origins[evid=1].time', "origins has no index key 'evid' (row, orid)"),
    ('origins.magnitudes[0].magnitude', INDEX_AFTER_PLAIN),
    ('origins[0].magnitudes[0].magnitude', 'a magnitude has no fields: nothing may follow magnitudes[...]'),
    ('origins[0].magnitudes', 'magnitudes needs an index: magnitudes[N] or magnitudes[pref_magnitude]'),
    ('origins[0].magnitudes[orid=1]', "magnitudes has no index key 'orid' (row)"),
    ('record_event{nosuchfield}', "expression 'nosuchfield' does not compile on table event"),
    ('record_event{evid +}', "expression 'evid +' does not compile on table event"),
    ('record_eventx', "'record_eventx' must be record_event or record_event{expression}"),
    ('origins.record_origin{lat +}', "expression 'lat +' does not compile on table origin"),
    ('evid[0', "'evid[0' does not parse (an unclosed '[', or text other than '.' after a ']')"),
    ('origins[0]x', "'origins[0]x' does not parse (an unclosed '[', or text other than '.' after a ']')"),
    (LONG, "an event has no field %s (%s)" % (quoted(LONG), EVENT_FIELDS)),
    ('origins[%s].time' % LONG, 'origins needs an index of digits, pref_origin or prefor, not ' + quoted(LONG)),
    ('origins[%s=1].time' % LONG, 'origins has no index key %s (row, orid)' % quoted(LONG)),
    ('origins[0].' + LONG, "an origin has no field %s (%s)" % (quoted(LONG), ORIGIN_FIELDS)),
    ('origins.%s[0].time' % LONG, "element '%s[...]' has an index after an element without one" % shown(LONG)),
    ('origins[0].magnitudes[%s]' % LONG,
     'magnitudes needs an index of digits or pref_magnitude, not ' + quoted(LONG)),
    ('origins[0].magnitudes[%s=1]' % LONG, 'magnitudes has no index key %s (row)' % quoted(LONG)),
    ('record_event{%s +}' % LONG, 'expression %s does not compile on table event' % quoted(LONG + ' +')),
    ('record_event' + LONG,
     '%s must be record_event or record_event{expression}' % quoted('record_event' + LONG)),
    (LONG + '[0', "%s does not parse (an unclosed '[', or text other than '.' after a ']')" % quoted(LONG + '[0')),
]

# Sort keys of an origins view.
ORIGIN_KEYS = [
    ('time', None),
    ('magnitudes[pref_magnitude]', None),
    ('record_origerr{sdobs}', None),
    ('tim', "an origin has no field 'tim' (%s)" % ORIGIN_FIELDS),
    ('evid', "an origin has no field 'evid' (%s)" % ORIGIN_FIELDS),
    ('record_origin{nosuchfield}', "expression 'nosuchfield' does not compile on table origin"),
    (LONG, "an origin has no field %s (%s)" % (quoted(LONG), ORIGIN_FIELDS)),
]

# Paths of _xv_events_get_value on a view of six events: a value, or None
# with the message that says why the path is wrong ('' for a well-formed
# path that selects nothing here).
PATHS = [
    ('events[0].evid', 1, ''),
    ('events[evid=3].evid', 3, ''),
    ('events[0].origins[prefor].orid', 2, ''),
    ('events[6].evid', None, ''),
    ('events[evid=99].evid', None, ''),
    ('events[0].origins[9].time', None, ''),
    ('events[99999999999999999999].evid', None, ''),
    ('event[3]', None, "it must begin with events[...], not 'event'"),
    ('origin[0]', None, "it must begin with events[...], not 'origin'"),
    ('events', None, 'events needs an index of digits: events[N], events[row=N] or events[evid=N]'),
    ('events[-1].evid', None, 'events needs an index of digits: events[N], events[row=N] or events[evid=N]'),
    ('events[orid=1]', None, "events has no index key 'orid' (row, evid)"),
    ('events[0].{nosuchfield}', None, "an event has no field '{nosuchfield}' (%s)" % EVENT_FIELDS),
    ('events[0].record_event{nosuchfield}', None, "expression 'nosuchfield' does not compile on table event"),
    ('events[0].origins.record_origin{lat +}', None, "expression 'lat +' does not compile on table origin"),
    ('events[0].record_origin{time}', None, "an event has no field 'record_origin{time}' (%s)" % EVENT_FIELDS),
    ('events[0].origins.magnitudes[0].magnitude', None, INDEX_AFTER_PLAIN),
    ('events[0].origins[0].magnitudes[0].magnitude', None,
     'a magnitude has no fields: nothing may follow magnitudes[...]'),
    ('events[0].evid.x', None, "field 'evid' has nothing below it"),
    ('', None, 'the path is empty'),
    (LONG + '[3].evid', None, 'it must begin with events[...], not ' + quoted(LONG)),
    ('events[%s=1]' % LONG, None, 'events has no index key %s (row, evid)' % quoted(LONG)),
    ('events[0].' + LONG, None, 'an event has no field %s (%s)' % (quoted(LONG), EVENT_FIELDS)),
]


def rows(view, count, get_row):
    return [get_row(view, i) for i in range(count)]


class NamesAtTheCall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.server = _xv._xv_server_create(catalogue(cls.dir.name, 6))
        cls.client = _xv._xv_client_create(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def refused_sorts_keep_the_order(self, view, count, get_row, keys, function, cname):
        # An order of its own first, so that a refusal that reset the view
        # to the identity would show.
        self.assertEqual(function(self.client, view, 'evid' if 'events' in cname else 'orid', 1), 0)
        before = rows(view, count, get_row)
        self.assertEqual(before, list(range(count))[::-1])
        for key, why in keys:
            with self.subTest(key=key[:60]):
                result, err = call(function, self.client, view, key, 1)
                if why is None:
                    self.assertEqual((result, err), (0, ''))
                    # Back to the known order for the next case.
                    function(self.client, view, 'evid' if 'events' in cname else 'orid', 1)
                else:
                    self.assertEqual((result, err),
                                     (None, "%s: sort key %s: %s; order unchanged.\n" % (cname, quoted(key), why)))
                self.assertEqual(rows(view, count, get_row), before)

    def test_sort_keys_of_events_views(self):
        view = _xv._xv_server_events_get(self.client)
        self.refused_sorts_keep_the_order(view, 6, _xv._xv_events_get_row, EVENT_KEYS, _xv._xv_events_set_sorttab,
                                          'python_xv_events_set_sorttab')

    def test_sort_keys_of_origins_views(self):
        events = _xv._xv_server_events_get(self.client)
        index = next(i for i in range(6) if len(_xv._xv_event_get_dict(events, i)['origins']) > 1)
        view = _xv._xv_events_origins_get(events, index)
        count = len(_xv._xv_event_get_dict(events, index)['origins'])
        self.refused_sorts_keep_the_order(view, count, _xv._xv_origins_get_row, ORIGIN_KEYS,
                                          _xv._xv_origins_set_sorttab, 'python_xv_origins_set_sorttab')

    def test_paths_that_can_select_nothing_are_named(self):
        view = _xv._xv_server_events_get(self.client)
        for path, value, why in PATHS:
            with self.subTest(path=path[:60]):
                expected = "python_xv_events_get_value: path %s: %s.\n" % (quoted(path), why) if why else ''
                self.assertEqual(call(_xv._xv_events_get_value, self.client, view, path), (value, expected))

    def test_callback_names_are_looked_up_at_the_call(self):
        got = []
        main = sys.modules['__main__']
        main.xv_names_sink = lambda report: got.append(('name', report))

        class Sink:
            def take(self, report):
                got.append(('method', report))

            not_callable = 5

        main.XvNamesSink = Sink
        client = _xv._xv_client_create(self.server)
        self.assertEqual(_xv._xv_client_register_callback(client, 'xv_names_sink', 'kept'), 0)
        for args, message in [
            (('nosuchfunc',), "callback 'nosuchfunc' cannot be called: AttributeError: module '__main__' has no "
                              "attribute 'nosuchfunc'"),
            (('XvNamesSink.tke',), "callback 'XvNamesSink.tke' cannot be called: AttributeError: type object "
                                   "'Sink' has no attribute 'tke'"),
            (('NoSuchClass.take',), "callback 'NoSuchClass.take' cannot be called: AttributeError: module "
                                    "'__main__' has no attribute 'NoSuchClass'"),
            (('XvNamesSink.not_callable',), "callback 'XvNamesSink.not_callable' cannot be called: "
                                            "'XvNamesSink.not_callable' is not callable"),
            (('0x%x' % id(Sink),), "callback '0x%x' cannot be called: python_xv_make_proc: '0x%x' is not a "
                                   "procedure of this module. python_xv_run_python: Error parsing proc string "
                                   "'0x%x'." % (id(Sink), id(Sink), id(Sink))),
            ((Sink(), 'tke'), "method 'tke' cannot be called: AttributeError: 'Sink' object has no attribute 'tke'"),
            ((Sink(), 'not_callable'), "method 'not_callable' cannot be called: it is not callable"),
        ]:
            with self.subTest(args=args):
                self.assertEqual(call(_xv._xv_client_register_callback, client, *args),
                                 (None, 'python_xv_client_register_callback: %s; nothing registered.\n' % message))
        # The registration before every refusal stands.
        self.assertEqual(_xv._xv_server_events_refresh(self.server, 1), 0)
        self.assertEqual([kind for kind, _ in got], ['name'])
        self.assertTrue(got[0][1].startswith('instance kept\ndatabase_reset 1\n'), got[0][1])

    def test_a_method_of_an_object_reports_its_name_as_the_instance(self):
        got = []

        class Sink:
            def take(self, report):
                got.append(report)

        sink = Sink()
        client = _xv._xv_client_create(self.server)
        self.assertEqual(call(_xv._xv_client_register_callback, client, sink, 'take'), (0, ''))
        self.assertEqual(_xv._xv_server_events_refresh(self.server, 1), 0)
        self.assertEqual(len(got), 1)
        self.assertTrue(got[0].startswith('instance take\ndatabase_reset 1\n'), got[0])

    def test_arguments_of_the_wrong_type_are_named(self):
        events = _xv._xv_server_events_get(self.client)
        for function, args, line in [
            ('_xv_events_get_evid', (events, 3.0), 'argument 2 (index) must be an int, not float 3.0'),
            ('_xv_events_get_evid', (events, 0, '1'), "argument 3 (index_is_row) must be an int, not str '1'"),
            ('_xv_events_get_evid', (events, 2**40), 'argument 2 (index) must be an int from -2147483648 to '
                                                     '2147483647, not 1099511627776'),
            ('_xv_server_create', ('db', 1.0, 0), 'argument 2 (age_ref_now) must be an int, not float 1.0'),
            ('_xv_server_create', (None,), 'argument 1 (dbname) must be a str, not NoneType None'),
            ('_xv_server_create', (), 'takes 1 to 4 arguments, 0 given'),
            ('_xv_server_set_maxevents', (self.server, 5.0), 'argument 2 (max_events) must be an int, not float 5.0'),
            ('_xv_server_events_auto_refresh', (self.server, '1'),
             "argument 2 (interval) must be a float or an int, not str '1'"),
            ('_xv_client_create', ('xvserver:99',),
             "argument 1 (xvserver_handle) must be a handle of a live xvserver, not 'xvserver:99'"),
            ('_xv_client_create', (self.client,),
             "argument 1 (xvserver_handle) must be a handle of a live xvserver, not '%s'" % self.client),
            ('_xv_client_create', (7,), 'argument 1 (xvserver_handle) must be a handle (a str), not int 7'),
            ('_xv_client_register_callback', (self.client,), 'takes 2 or 3 arguments, 1 given'),
            ('_xv_client_register_callback', (self.client, 'f', 3), 'argument 3 must be a str, not int 3'),
            ('_xv_events_get_value', (self.client, events, 5), 'argument 3 (query) must be a str, not int 5'),
            ('_xv_events_set_sorttab', (self.client, events, 'evid', 1.0),
             'argument 4 (reverse_flag) must be an int, not float 1.0'),
            ('_xv_events_evid_to_index', (events, '1'), "argument 2 (evid) must be an int, not str '1'"),
            ('_xv_event_get_dict', (events, 'x' * 100),
             "argument 2 (index) must be an int, not str '" + 'x' * 56 + "..."),
        ]:
            with self.subTest(function=function, args=args):
                usage = call(getattr(_xv, function))[1].split('\n')[0]
                self.assertEqual(call(getattr(_xv, function), *args),
                                 (None, '%s\n%s: %s\n' % (usage, function, line)))

    def test_a_long_database_name_is_quoted_cut(self):
        # A name of megabytes was quoted whole three times; past what a path
        # can be it is refused before any file is looked for.
        for size in (300, 1 << 20):
            with self.subTest(size=size):
                name = 'Q' * size
                result, err = call(_xv._xv_server_create, name, 1, 0)
                self.assertIsNone(result)
                self.assertIn('Q' * 200 + '... (%d bytes)' % size, err)
                self.assertLess(len(err), 1600, err[:2000])



if __name__ == '__main__':
    unittest.main(verbosity=2)

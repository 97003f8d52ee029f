"""_xv refuses a handle of the wrong kind: every handle argument of every
function, given a live handle of each kind it does not stand for, is
refused as a text that is no handle at all (the same message, None), and
nothing is taken for what it is not; the handles stay usable."""

import re
import sys
import tempfile
import unittest

from zqtest import call
from test_module import USAGE, _xv, catalogue, printed

KINDS = ('server', 'client', 'events', 'origins', 'event', 'detections')
USAGE_OF = dict(USAGE)


def with_origins(events):
    """The index of the first event of a view that has origins."""
    return next(i for i in range(_xv._xv_events_number(events)) if _xv._xv_event_get_dict(events, i)['origins'])


class H:
    """A handle argument that takes the handles of these kinds."""

    def __init__(self, *kinds):
        self.kinds = kinds


# How a function refuses a handle it cannot use.
BY_USAGE = 'usage'          # parsed as a handle: its usage text
BY_PARSE = 'parse'          # parsed from a text: "Cannot parse handle"
BY_PREFIX = 'prefix'        # _xv_event_get: neither a client nor a view
PRINTS_NOTHING = 'nothing'  # _xv_print: any other object prints nothing, 0

# (function, arguments, how a wrong kind is refused) for every function
# that takes a handle; the other arguments are ones that work.
CALLS = [
    ('_xv_server_events_auto_refresh', (H('server'), 0.0), BY_USAGE),
    ('_xv_server_release_lock', (H('client'),), BY_USAGE),
    ('_xv_server_grab_lock', (H('client'),), BY_USAGE),
    ('_xv_server_events_refresh', (H('server'), 0), BY_USAGE),
    ('_xv_server_events_number', (H('client'),), BY_USAGE),
    ('_xv_server_events_size', (H('client'),), BY_USAGE),
    ('_xv_server_events_get', (H('client'),), BY_USAGE),
    ('_xv_server_detections_number', (H('client'),), BY_USAGE),
    ('_xv_server_detections_size', (H('client'),), BY_USAGE),
    ('_xv_server_detections_get', (H('client'),), BY_USAGE),
    ('_xv_server_last_modified_event_get', (H('client'),), BY_USAGE),
    ('_xv_server_last_modified_event_get_evid', (H('client'),), BY_USAGE),
    ('_xv_server_expanded_events_number', (H('client'),), BY_USAGE),
    ('_xv_server_expanded_events_size', (H('client'),), BY_USAGE),
    ('_xv_server_set_maxevents', (H('server'), -1), BY_USAGE),
    ('_xv_client_create', (H('server'),), BY_USAGE),
    ('_xv_client_events_refresh', (H('client'), 0), BY_USAGE),
    ('_xv_client_register_callback', (H('client'), 'xv_kinds_never_called'), BY_USAGE),
    ('_xv_client_get_dbcursor', (H('client'), 'RECORD', 'event'), BY_USAGE),
    ('_xv_events_number', (H('events'),), BY_USAGE),
    ('_xv_events_size', (H('events'),), BY_USAGE),
    ('_xv_events_free', (H('events'),), BY_USAGE),
    ('_xv_events_get_index', (H('events'), 0), BY_USAGE),
    ('_xv_events_get_row', (H('events'), 0), BY_USAGE),
    ('_xv_events_get_value', (H('client'), H('events'), 'events[0].evid'), BY_USAGE),
    # The client text of a value function is handed to the procedure as it
    # is (see test_value_function_passes_its_client_text_on); only the view
    # is used by the module.
    ('_xv_events_get_value_function', ('CLIENT', H('events'), 'xv_kinds_value', 0), BY_PARSE),
    ('_xv_events_get_evid', (H('events'), 0), BY_USAGE),
    ('_xv_events_set_sorttab', (H('client'), H('events'), 'evid'), BY_PARSE),
    ('_xv_events_evid_to_index', (H('events'), 'EVID'), BY_USAGE),
    ('_xv_events_evid_to_row', (H('events'), 'EVID'), BY_USAGE),
    ('_xv_events_origins_get', (H('events'), 'INDEX'), BY_USAGE),
    ('_xv_origins_free', (H('origins'),), BY_USAGE),
    ('_xv_origins_get_index', (H('origins'), 0), BY_USAGE),
    ('_xv_origins_get_row', (H('origins'), 0), BY_USAGE),
    ('_xv_origins_get_orid', (H('origins'), 0), BY_USAGE),
    ('_xv_origins_orid_to_index', (H('origins'), 'ORID'), BY_USAGE),
    ('_xv_origins_orid_to_row', (H('origins'), 'ORID'), BY_USAGE),
    ('_xv_origins_set_sorttab', (H('client'), H('origins'), 'orid'), BY_PARSE),
    ('_xv_event_get', (H('client', 'events'), 0), BY_PREFIX),
    ('_xv_event_get_dict', (H('events'), 0), BY_USAGE),
    ('_xv_event_dict', (H('event'),), BY_USAGE),
    ('_xv_event_free', (H('event'),), BY_USAGE),
    ('_xv_detections_number', (H('detections'),), BY_USAGE),
    ('_xv_detections_size', (H('detections'),), BY_USAGE),
    ('_xv_detections_free', (H('detections'),), BY_USAGE),
    ('_xv_detection_get', (H('detections'), 0), BY_USAGE),
    ('_xv_print', (H('events', 'event', 'detections'),), PRINTS_NOTHING),
]


class HandleKinds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        db = catalogue(cls.dir.name, 6)
        server = _xv._xv_server_create(db)
        client = _xv._xv_client_create(server)
        events = _xv._xv_server_events_get(client)
        index = with_origins(events)
        cls.handles = {
            'server': server,
            'client': client,
            'events': events,
            'origins': _xv._xv_events_origins_get(events, index),
            'event': _xv._xv_event_get(events, index),
            'detections': _xv._xv_server_detections_get(client),
        }
        for kind, handle in cls.handles.items():
            assert handle.startswith('xv%s:' % kind), (kind, handle)
        record = _xv._xv_event_get_dict(events, index)
        cls.values = {
            'CLIENT': client,
            'RECORD': record,
            'EVID': record['evid'],
            'INDEX': index,
            'ORID': record['origins'][0]['orid'],
        }
        main = sys.modules['__main__']
        main.xv_kinds_value = lambda c, e, i, *extra: (c, _xv._xv_server_events_number(c))
        main.xv_kinds_never_called = lambda report: None

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def arguments(self, template, position, wrong):
        """The template's arguments with working handles and values, and the
        handle of kind wrong at position."""
        out = []
        for at, item in enumerate(template):
            if at == position:
                out.append(self.handles[wrong])
            elif isinstance(item, H):
                out.append(self.handles[item.kinds[0]])
            else:
                out.append(self.values.get(item, item) if isinstance(item, str) else item)
        return tuple(out)

    def expected(self, function, refusal, handle, position=0, kind=None):
        usage = 'Usage: %s%s\n' % (function, USAGE_OF[function])
        if refusal == BY_USAGE:
            # The usage line, then the argument named by its place and name
            # and what it must be.
            name = re.findall(r'[\w|]+', USAGE_OF[function])[position]
            return (None, usage + "%s: argument %d (%s) must be a handle of a live xv%s, not '%s'\n"
                    % (function, position + 1, name, kind, handle))
        if refusal == BY_PARSE:
            return (None, "python%s: Cannot parse handle '%s'\n" % (function, handle))
        if refusal == BY_PREFIX:
            return (None, 'First argument neither an xvclient_handle nor an xvevents_handle\n' + usage)
        return ((0, ''), '')

    def test_every_handle_argument_refuses_every_other_kind(self):
        cases = 0
        for function, template, refusal in CALLS:
            for position, item in enumerate(template):
                if not isinstance(item, H):
                    continue
                for wrong in KINDS:
                    if wrong in item.kinds:
                        continue
                    args = self.arguments(template, position, wrong)
                    with self.subTest(function=function, position=position, wrong=wrong):
                        got = (call(printed, getattr(_xv, function), *args) if refusal == PRINTS_NOTHING
                               else call(getattr(_xv, function), *args))
                        self.assertEqual(got, self.expected(function, refusal, args[position], position,
                                                            item.kinds[0]))
                        cases += 1
        self.assertGreater(cases, 200)
        self.still_usable()

    def test_print_of_two_objects_of_different_kinds_prints_nothing(self):
        for first in ('events', 'event', 'detections'):
            for second in KINDS:
                if second == first:
                    continue
                with self.subTest(first=first, second=second):
                    self.assertEqual(call(printed, _xv._xv_print, self.handles[first], self.handles[second]),
                                     ((0, ''), ''))

    def test_a_prefix_put_before_another_kinds_number_is_no_handle(self):
        # The text names a handle of one kind and reads as another: it is
        # refused where the kind is decided by the text, too.
        client_number = self.handles['client'].split(':')[1]
        event_number = self.handles['event'].split(':')[1]
        forged_view = 'xvevents:' + client_number
        forged_client = 'xvclient:' + event_number
        for function, args, result in [
            (_xv._xv_event_get, (forged_view, 0),
             (None, "python_xv_event_get: Cannot parse handle '%s'\n" % forged_view)),
            (_xv._xv_event_get, (forged_client, 0),
             (None, "python_xv_event_get: Cannot parse handle '%s'\n" % forged_client)),
            (_xv._xv_print, ('xvevent:' + client_number,),
             (None, "python_xv_print: Cannot parse handle 'xvevent:%s'\n" % client_number)),
            (_xv._xv_events_number, (forged_view,),
             (None, "Usage: _xv_events_number(xvevents_handle)\n_xv_events_number: argument 1 (xvevents_handle) "
                    "must be a handle of a live xvevents, not '%s'\n" % forged_view)),
        ]:
            with self.subTest(function=function.__name__, args=args):
                self.assertEqual(call(function, *args), result)
        self.still_usable()

    def test_value_function_passes_its_client_text_on(self):
        # The module makes no pointer of that text, so it goes to the
        # procedure as given; a call the procedure makes with it is checked.
        server = self.handles['server']
        result, err = call(_xv._xv_events_get_value_function, server, self.handles['events'], 'xv_kinds_value', 0)
        self.assertEqual(result, (server, None))
        self.assertEqual(err, "Usage: _xv_server_events_number(xvclient_handle)\n_xv_server_events_number: argument 1 "
                              "(xvclient_handle) must be a handle of a live xvclient, not '%s'\n" % server)

    def still_usable(self):
        """Every handle still names its object: a refused free freed and
        forgot nothing."""
        h = self.handles
        self.assertEqual(_xv._xv_server_events_refresh(h['server']), 0)
        self.assertEqual(_xv._xv_server_events_number(h['client']), 6)
        self.assertEqual(_xv._xv_events_number(h['events']), 6)
        self.assertEqual(_xv._xv_origins_get_orid(h['origins'], 0), self.values['ORID'])
        self.assertEqual(_xv._xv_event_dict(h['event'])['evid'], self.values['EVID'])
        self.assertEqual(_xv._xv_detections_number(h['detections']),
                         _xv._xv_server_detections_number(h['client']))


class Frees(unittest.TestCase):
    def test_a_free_takes_only_its_own_kind_and_forgets_it(self):
        with tempfile.TemporaryDirectory() as d:
            client = _xv._xv_client_create(_xv._xv_server_create(catalogue(d, 3)))
            # The origins view is freed before the events view it points
            # into.
            frees = [('_xv_origins_free', 'origins'), ('_xv_event_free', 'event'),
                     ('_xv_detections_free', 'detections'), ('_xv_events_free', 'events')]
            events = _xv._xv_server_events_get(client)
            index = with_origins(events)
            made = {
                'events': events,
                'origins': _xv._xv_events_origins_get(events, index),
                'event': _xv._xv_event_get(events, index),
                'detections': _xv._xv_server_detections_get(client),
            }
            for function, kind in frees:
                for other, handle in made.items():
                    if other != kind:
                        with self.subTest(function=function, other=other):
                            self.assertEqual(call(getattr(_xv, function), handle),
                                             HandleKinds.expected(None, function, BY_USAGE, handle, 0, kind))
            # Each handle was kept: its own free takes it once, then it is
            # forgotten.
            self.assertEqual(_xv._xv_origins_get_orid(made['origins'], 0),
                             _xv._xv_event_get_dict(events, index)['origins'][0]['orid'])
            for function, kind in frees:
                with self.subTest(function=function):
                    self.assertEqual(call(getattr(_xv, function), made[kind]), (0, ''))
                    self.assertEqual(call(getattr(_xv, function), made[kind]),
                                     HandleKinds.expected(None, function, BY_USAGE, made[kind], 0, kind))
            self.assertEqual(_xv._xv_server_events_number(client), 3)


if __name__ == '__main__':
    unittest.main(verbosity=2)

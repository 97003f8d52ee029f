"""What failed calls leave in the message register, as a long script meets
it: 20,000 configures with a key the item does not have and failed value
functions (nothing reads their messages) must neither slow the calls that
follow nor turn up in a later call's error text. Calls in another thread
that drop their own complaints must not drop a failing call's reasons."""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import zqtest
from zqtest import call

zq = zqtest.module()
root = os.environ['QUORVANE'] + '/data/python'
if root not in sys.path:
    sys.path.append(root)
from quorvane import _xv  # noqa: E402

LEFT = 20000


def catalogue(directory, events):
    db = os.path.join(directory, 'cat')
    subprocess.run([os.environ['CATALOG_GEN'], '-e', str(events), '-s', '5', db], check=True,
                   stdout=subprocess.DEVNULL)
    return db


def magnitude_of(client, view, index):
    return float(index)


def cost(work, repeats=5):
    """The least time of several runs of work: what the work costs, without
    what the machine's other jobs added to some of the runs."""
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        spent = time.perf_counter() - start
        best = spent if best is None else min(best, spent)
    return best


class LeftMessages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.server = _xv._xv_server_create(catalogue(cls.dir.name, 40))
        cls.client = _xv._xv_client_create(cls.server)
        cls.view = _xv._xv_server_events_get(cls.client)
        cls.top = zq._zqplot_frame('none', 0)
        cls.viewport = zq._zqplot_viewport(cls.top)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def paths(self):
        """(name, work) of the calls whose cost must not depend on what
        earlier calls left queued: forced refreshes, value functions, and
        failing calls whose error text is built."""
        def refreshes():
            for _ in range(4):
                self.assertEqual(_xv._xv_server_events_refresh(self.server, 1), 0)

        def value_calls():
            for i in range(300):
                _xv._xv_events_get_value_function(self.client, self.view, 'magnitude_of', i % 40)

        def failing_calls():
            for _ in range(30):
                call(zq._zqplot_show, 'nosuchwidget')
                call(zq._zqplot_configure, self.viewport, 'fill', 'nosuchcolour')

        return [('refresh', refreshes), ('value function', value_calls), ('failing call', failing_calls)]

    def errors(self):
        return [call(zq._zqplot_show, 'nosuchwidget'),
                call(zq._zqplot_configure, self.viewport, 'fill', 'nosuchcolour'),
                call(zq._zqplot_configure, self.viewport, 'nosuchkey', '1', 'fill', 'nosuchcolour')]

    def test_later_calls_cost_and_errors_do_not_grow_with_what_failed_calls_left(self):
        fresh_errors = self.errors()
        fresh = {name: cost(work) for name, work in self.paths()}

        def leave_messages():
            for i in range(LEFT // 2):
                # Success (0), one message left queued on the server's thread.
                self.assertEqual(zq._zqplot_configure(self.viewport, 'nosuchkey%d' % i, '1'), 0)
                # None, one message left queued on the script's thread.
                self.assertIsNone(_xv._xv_events_get_value_function(self.client, self.view, 'nosuchproc', 0))

        # Left anew before each look: a failing call's error text was once
        # built from, and emptied, the whole register.
        leave_messages()
        later_errors = self.errors()
        leave_messages()
        later = {name: cost(work) for name, work in self.paths()}
        for name, work in self.paths():
            with self.subTest(path=name):
                # A busy machine can slow every one of a few runs; a cost
                # that grew with the queue stays whatever the runs.
                for _ in range(3):
                    if later[name] < 3 * fresh[name] + 0.005:
                        break
                    later[name] = min(later[name], cost(work, 15))
                # Generous: before, the refreshes took 20-30 times as long
                # and a failing call's text held every message left.
                self.assertLess(later[name], 3 * fresh[name] + 0.005, (fresh[name], later[name]))

        # A later error says why that call failed, and only that.
        self.assertEqual(later_errors, fresh_errors)
        show = later_errors[0][1]
        self.assertTrue(show.startswith("python_zqplot_show: ZQ_GraphicsServer_send(nosuchwidget) error: '"), show)
        self.assertIn("Handle 'nosuchwidget' not found", show)
        self.assertLess(show.count('\n'), 6, show)
        key_then_colour = later_errors[2][1]
        self.assertIn('nosuchkey not in config specs', key_then_colour)
        for text in (show, later_errors[1][1], key_then_colour):
            self.assertNotIn('nosuchkey0', text)
            self.assertNotIn('nosuchproc', text)
            self.assertNotIn('older messages dropped', text)

    def test_calls_that_drop_their_own_complaints_leave_other_threads_reasons(self):
        # Each drops what it queued itself on the way: a handle that does
        # not parse, a record without a type printed or turned into a cursor.
        droppers = [
            lambda: _xv._xv_event_get('xvevents:987654', 0),
            lambda: _xv._xv_event_get('xvclient:987654', 0),
            lambda: _xv._xv_events_get_value_function(self.client, 'xvevents:987654', 'magnitude_of', 0),
            lambda: _xv._xv_print({'no type': 1}),
            lambda: _xv._xv_client_get_dbcursor(self.client, {'no type': 1}, 'origin'),
        ]
        stop = threading.Event()
        rounds = [0]

        def drop_meanwhile():
            while not stop.is_set():
                droppers[rounds[0] % len(droppers)]()
                rounds[0] += 1

        calls = 1000
        with zqtest.Stderr() as err:
            other = threading.Thread(target=drop_meanwhile)
            other.start()
            try:
                results = [zq._zqplot_show('nosuchwidget%d' % i) for i in range(calls)]
            finally:
                stop.set()
                other.join()
        self.assertGreater(rounds[0], 0)
        self.assertEqual(results, [None] * calls)
        # Each failing show's report, whatever the other thread wrote between.
        texts = dict(re.findall(r"python_zqplot_show: ZQ_GraphicsServer_send\(nosuchwidget(\d+)\) error: '(.*?)'\n",
                                err.text, re.S))
        self.assertEqual(len(texts), calls)
        wrong = [(i, t) for i, t in texts.items()
                 if "Handle 'nosuchwidget%s' not found" % i not in t or 'Cannot parse' in t or 'python_xv' in t]
        self.assertEqual(wrong[:3], [], '%d of %d reports lack their own reason' % (len(wrong), calls))


if __name__ == '__main__':
    unittest.main()

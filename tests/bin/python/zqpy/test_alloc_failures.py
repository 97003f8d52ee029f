"""The event cache from a script when one allocation fails (a malloc
stand-in preloaded into zqpy, armed by the script around the calls under
test): opening the cache and a refresh end in a refusal (None, with the
reason printed) or a MemoryError, never in the end of the process; the
automatic-refresh thread lives on through a failure. After it, the same
process opens the cache again and holds every event."""

import unittest

import failing_alloc
import zqtest

# How the C library ends a process on its own when it runs out of memory
# where it cannot report it: the status and what it prints. (A thread's
# first message or cache read notes no thread_local destructor, so the C
# library's "failed to register TLS destructor" ending is a fault.)
GLIBC_ENDINGS = (
    (127, 'cannot allocate memory for thread-local data'),
)

HEAD = failing_alloc.STAND_IN + '''\
import sys, time
from quorvane import _xv
'''

# Each prints "<outcome> <allocations while armed> <events held later> <held>"
# (an outcome may be two words).
SCRIPTS = {
    'opening and refresh': HEAD + '''\
outcome = 'made'
stand_in.qv_fail_alloc_arm()
try:
    server = _xv._xv_server_create(sys.argv[1], 1, 0)
    if server is None:
        outcome = 'refused'
    else:
        client = _xv._xv_client_create(server)
        if _xv._xv_client_events_refresh(client, 1) is None:
            outcome = 'refresh refused'
except MemoryError:
    outcome = 'MemoryError'
armed = stand_in.qv_fail_alloc_disarm()
# What the cache made under the failure holds.
held = -1
if outcome in ('made', 'refresh refused'):
    held = _xv._xv_server_events_number(_xv._xv_client_create(server))
later = _xv._xv_server_create(sys.argv[1], 1, 0)
print(outcome, armed, _xv._xv_server_events_number(_xv._xv_client_create(later)), held, flush=True)
''',
    'automatic refresh': HEAD + '''\
server = _xv._xv_server_create(sys.argv[1], 1, 0)
_xv._xv_server_events_auto_refresh(server, 0.01)
time.sleep(0.05)
stand_in.qv_fail_alloc_arm()
time.sleep(0.2)
armed = stand_in.qv_fail_alloc_disarm()
time.sleep(0.05)
_xv._xv_server_events_auto_refresh(server, 0)
client = _xv._xv_client_create(server)
_xv._xv_client_events_refresh(client, 1)
print('lived', armed, _xv._xv_server_events_number(client), -1, flush=True)
''',
}


class AllocationFailures(failing_alloc.ChildrenCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = failing_alloc.make_catalog(cls.dir, 5, 6, 2, hours_ago=6)

    def start(self, name, fail_at):
        return self.start_child(self.script_file(name, SCRIPTS[name]), [self.db], {'QV_FAIL_ALLOC': str(fail_at)})

    def test_a_failed_allocation_is_a_refusal_and_the_process_goes_on(self):
        for name in SCRIPTS:
            status, out, err = self.finish_child(self.start(name, 1 << 60))
            self.assertEqual(status, 0, err)
            outcome, armed, events, _ = out.rsplit(None, 3)
            self.assertEqual(int(events), 5, out)
            armed = int(armed)
            self.assertGreater(armed, 0)
            # The first points one by one, then about 24 spread to the end,
            # a few runs at a time.
            points = sorted(set(list(range(1, min(armed, 16) + 1)) +
                                list(range(17, armed + 1, max(1, (armed - 16) // 24)))))
            def check(n, status, out, err):
                self.assertIsNotNone(status, 'still running %d s after its start\n%s' % (failing_alloc.LIMIT, err))
                # The C library itself ends the process when it cannot
                # note a thread's destructor or make room for a new
                # thread's thread-local data: accepted, with its message.
                if any(status == code and text in err for code, text in GLIBC_ENDINGS):
                    return
                self.assertEqual(status, 0, '%s, allocation %d of %d failing: status %s\n%s' %
                                 (name, n, armed, status, err))
                outcome, _, events, held = out.rsplit(None, 3)
                self.assertEqual(int(events), 5, out + err)
                memory = failing_alloc.said_out_of_memory(err)
                if outcome in ('refused', 'refresh refused'):
                    # A refusal says why, and the only cause here is
                    # the memory: a failed allocation that a call let
                    # pass where it had let go of the interpreter lock
                    # (the cache's refresh) would leave only the
                    # call's own line, where it must end in a
                    # MemoryError or be reported by the cache.
                    self.assertTrue(memory, err)
                if outcome == 'made' and int(held) != 5:
                    # A cache made while its first refresh failed
                    # says so.
                    self.assertTrue(memory, 'a cache holding %s events of 5, and nothing said\n%s' %
                                    (held, err))

            self.run_children(points, lambda n: self.start(name, n), check)

    def test_a_handle_that_finds_no_memory_is_a_memory_error(self):
        # The handle a client or a view is handed out by: no memory for it
        # is a MemoryError, never a None that says nothing.
        script = self.script_file('handles', HEAD + '''\
server = _xv._xv_server_create(sys.argv[1], 1, 0)
stand_in.qv_fail_alloc_arm()
said = []
for call in (lambda: _xv._xv_client_create(server), lambda: _xv._xv_client_create(server)):
    try:
        said.append(repr(call()))
    except MemoryError:
        said.append('MemoryError')
stand_in.qv_fail_alloc_disarm()
print(' '.join(said), flush=True)
''')
        for nth in (1, 2, 3):
            with self.subTest(nth=nth):
                status, out, err = self.finish_child(self.start_child(
                    script, [self.db], {'QV_FAIL_ALLOC_CALLER': 'py_handle_from_pointer',
                                        'QV_FAIL_ALLOC_NTH': str(nth)}))
                self.assertEqual(status, 0, err)
                first, second = out.split()
                self.assertEqual(first, 'MemoryError', out + err)
                self.assertTrue(second.startswith("'xvclient:"), out + err)

    def test_a_cache_whose_handle_finds_no_memory_is_let_go(self):
        # The cache is made and running when its handle finds no memory: a
        # MemoryError, and the cache stopped (its threads and open files
        # gone), or it would run for the rest of the process with nothing
        # to free it by. A later cache holds every event.
        script = self.script_file('server handle', HEAD + '''\
import os
def running():
    return len(os.listdir('/proc/self/task')), len(os.listdir('/proc/self/fd'))
first = _xv._xv_server_create(sys.argv[1], 1, 0)
before = running()
stand_in.qv_fail_alloc_arm()
try:
    said = repr(_xv._xv_server_create(sys.argv[1], 1, 0))
except MemoryError:
    said = 'MemoryError'
stand_in.qv_fail_alloc_disarm()
after = running()
later = _xv._xv_server_create(sys.argv[1], 1, 0)
print(said, 'let-go' if after == before else 'running %s %s' % (before, after),
      _xv._xv_server_events_number(_xv._xv_client_create(later)), flush=True)
''')
        status, out, err = self.finish_child(self.start_child(
            script, [self.db], {'QV_FAIL_ALLOC_CALLER': 'py_handle_from_pointer', 'QV_FAIL_ALLOC_NTH': '1'}))
        self.assertEqual(status, 0, err)
        self.assertEqual(out.split(), ['MemoryError', 'let-go', '5'], out + err)


if __name__ == '__main__':
    zqtest.main()

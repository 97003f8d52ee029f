"""The event cache from a script when one allocation fails (a malloc
stand-in preloaded into zqpy, armed by the script around the calls under
test): opening the cache and a refresh end in a refusal (None, with the
reason printed) or a MemoryError, never in the end of the process; the
automatic-refresh thread lives on through a failure. After it, the same
process opens the cache again and holds every event."""

import os
import subprocess
import tempfile
import time
import unittest

import zqtest

LIMIT = 60.0
# How the C library ends a process on its own when it runs out of memory
# where it cannot report it: the status and what it prints. (A thread's
# first message or cache read notes no thread_local destructor, so the C
# library's "failed to register TLS destructor" ending is a fault.)
GLIBC_ENDINGS = (
    (127, 'cannot allocate memory for thread-local data'),
)

HEAD = '''\
import ctypes, sys, time
from quorvane import _xv
stand_in = ctypes.CDLL(None)
stand_in.qv_fail_alloc_arm.restype = ctypes.c_long
stand_in.qv_fail_alloc_disarm.restype = ctypes.c_long
'''

# Each prints "<outcome> <allocations while armed> <events held later>".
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


class AllocationFailures(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.dir = cls._dir.name
        cls.db = os.path.join(cls.dir, 'cat')
        start = int(time.time()) - 6 * 3600
        subprocess.run([os.environ['CATALOG_GEN'], '-e', '5', '-s', '6', '-a', '2', '-t', str(start),
                        '-d', '3600', cls.db], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def start(self, name, fail_at):
        script = os.path.join(self.dir, name.replace(' ', '_') + '.py')
        with open(script, 'w') as f:
            f.write(SCRIPTS[name])
        env = dict(os.environ, LD_PRELOAD=os.environ['QV_FAIL_ALLOC_LIB'], QV_FAIL_ALLOC=str(fail_at))
        return subprocess.Popen([os.environ['ZQPY'], script, self.db], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, child):
        try:
            out, err = child.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            return None, '', err.decode('utf-8', 'surrogateescape')
        return child.returncode, out.decode('utf-8', 'surrogateescape'), err.decode('utf-8', 'surrogateescape')

    def test_a_failed_allocation_is_a_refusal_and_the_process_goes_on(self):
        for name in SCRIPTS:
            status, out, err = self.finish(self.start(name, 1 << 60))
            self.assertEqual(status, 0, err)
            outcome, armed, events, _ = out.split()
            self.assertEqual(int(events), 5, out)
            armed = int(armed)
            self.assertGreater(armed, 0)
            # The first points one by one, then about 24 spread to the end,
            # four runs at a time.
            points = sorted(set(list(range(1, min(armed, 16) + 1)) +
                                list(range(17, armed + 1, max(1, (armed - 16) // 24)))))
            for first in range(0, len(points), 4):
                runs = {n: self.start(name, n) for n in points[first:first + 4]}
                for n, child in runs.items():
                    with self.subTest(script=name, failing=n, of=armed):
                        status, out, err = self.finish(child)
                        self.assertIsNotNone(status, 'still running %d s after its start\n%s' % (LIMIT, err))
                        # The C library itself ends the process when it cannot
                        # note a thread's destructor or make room for a new
                        # thread's thread-local data: accepted, with its message.
                        if any(status == code and text in err for code, text in GLIBC_ENDINGS):
                            continue
                        self.assertEqual(status, 0, 'allocation %d of %d failing: status %s\n%s' %
                                         (n, armed, status, err))
                        outcome, _, events, held = out.split()
                        self.assertEqual(int(events), 5, out + err)
                        said = err.lower()
                        memory = 'out of memory' in said or 'cannot allocate memory' in said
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


if __name__ == '__main__':
    zqtest.main()

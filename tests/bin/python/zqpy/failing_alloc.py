"""Shared by the tests that run zqpy children with the malloc stand-in
preloaded (tests/support/fail_alloc.c): the lines a child's script starts
with to reach the stand-in and arm it around a call, the start of such a
child with its failure settings, its end under a watchdog, runs a few at a
time, and a catalogue made for the children to read."""

import os
import subprocess
import tempfile
import time
import unittest

# Seconds a child may take from its start.
LIMIT = 60.0
# Children run at a time.
PARALLEL = 4

# The head of a child's script: the stand-in's entry points, found in the
# process itself.
STAND_IN = '''\
import ctypes
stand_in = ctypes.CDLL(None)
for _name in ('qv_fail_alloc_arm', 'qv_fail_alloc_disarm', 'qv_fail_alloc_failed'):
    getattr(stand_in, _name).restype = ctypes.c_long
'''

# A call made with the stand-in armed, and the child's closing line, after
# which what it writes to its standard error is no longer the armed call's.
ARMED = '''\
def armed(call):
    """(outcome, allocations while armed, allocations refused)."""
    stand_in.qv_fail_alloc_arm()
    try:
        result = call()
        outcome = 'refused' if result is None else 'done'
    except MemoryError:
        outcome = 'MemoryError'
    made = stand_in.qv_fail_alloc_disarm()
    return outcome, made, stand_in.qv_fail_alloc_failed()

def report(*words):
    import sys
    sys.stderr.write('LATER\\n')
    sys.stderr.flush()
    print(*words, flush=True)
'''


def said_out_of_memory(err):
    """Whether a refusal's message names the memory."""
    said = err.lower()
    return 'out of memory' in said or 'cannot allocate memory' in said


def make_catalog(directory, events, stations, arrivals, hours_ago=None):
    """A catalogue of the given size, its events an hour apart from
    hours_ago (by default as many hours as events) on; its path."""
    db = os.path.join(directory, 'cat')
    start = int(time.time()) - (events if hours_ago is None else hours_ago) * 3600
    subprocess.run([os.environ['CATALOG_GEN'], '-e', str(events), '-s', str(stations), '-a', str(arrivals),
                    '-t', str(start), '-d', '3600', db],
                   check=True, stdout=subprocess.DEVNULL)
    return db


class ChildrenCase(unittest.TestCase):
    """A test case whose children run zqpy scripts with the stand-in
    preloaded, in a directory of the class's own (self.dir)."""
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.dir = cls._dir.name

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def script_file(self, name, text):
        """The script written once under the class's directory; its path."""
        path = os.path.join(self.dir, name.replace(' ', '_') + '.py')
        if not os.path.exists(path):
            with open(path, 'w') as f:
                f.write(text)
        return path

    def start_child(self, script, args, failing=None):
        """zqpy running script with args, the stand-in preloaded and the
        failure settings (environment variables) in failing."""
        env = dict(os.environ, LD_PRELOAD=os.environ['QV_FAIL_ALLOC_LIB'], **(failing or {}))
        return subprocess.Popen([os.environ['ZQPY'], script] + [str(a) for a in args], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish_child(self, child, limit=LIMIT):
        """(status, stdout, stderr) of a child; status None when the watchdog
        ended it."""
        try:
            out, err = child.communicate(timeout=limit)
            status = child.returncode
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            status = None
        return status, out.decode('utf-8', 'surrogateescape'), err.decode('utf-8', 'surrogateescape')

    def run_children(self, cases, start, check):
        """For each case, start(case) gives a child (or a tuple ending in
        one) and check(case, start's other values..., status, stdout,
        stderr) runs in a subtest named after the case; PARALLEL at a time."""
        for first in range(0, len(cases), PARALLEL):
            runs = [(case, start(case)) for case in cases[first:first + PARALLEL]]
            for case, started in runs:
                started = started if isinstance(started, tuple) else (started,)
                with self.subTest(case=case):
                    check(case, *started[:-1], *self.finish_child(started[-1]))

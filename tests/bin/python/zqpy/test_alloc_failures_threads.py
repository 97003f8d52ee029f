"""A new thread's first calls of both modules with one allocation failing,
stepped over every allocation the calls make (a malloc stand-in preloaded
into zqpy, armed inside the new thread around its first calls): each step
ends in a success, a refusal (None) or a MemoryError, never in a signal, an
abort of the C library or a hang; and the next new thread's calls work.

The thread's first calls are where its per-thread state is made: the
module's own marks, the log's part of the thread, the slots of the sender,
the events lock's list and the sort and table buffers of the event cache.
A module loaded at run time that kept such state in thread-local storage
of its own would have the C library allocate it at that first use, and
end the process when the allocation fails."""

import unittest

import failing_alloc
import zqtest

# Seconds one child may take for all the steps it is given (a stretch of
# CHUNK steps; PARALLEL children at a time).
LIMIT = 90.0
CHUNK = 400
PARALLEL = 4

SCRIPT = failing_alloc.STAND_IN + '''\
import os, sys, threading
from quorvane import _zqplot as zq
from quorvane import _xv
zq._zqplot_qtmainloop()
frame = zq._zqplot_frame('none', 0)
viewport = zq._zqplot_viewport(frame)
assert zq._zqplot_geometry(frame, 200, 150, 0) == 0
server = _xv._xv_server_create(sys.argv[1], 1, 0)
assert server is not None
client = _xv._xv_client_create(server)
assert client is not None

# The first calls of a new thread, by module: each gives a value that is
# not None when it worked.
def zqplot_calls():
    g = zq._zqplot_getgeometry(frame)
    c = zq._zqplot_configure(viewport, 'fill', '#e0e0f0', 'xleft', 0, 'xright', 10)
    return None if g is None or c is None else 0

def xv_calls():
    evid = _xv._xv_server_last_modified_event_get_evid(client)
    if evid is None:
        return None
    events = _xv._xv_server_events_get(client)
    if events is None:
        return None
    order = _xv._xv_events_set_sorttab(client, events, 'evid', 1)
    _xv._xv_events_free(events)
    # A second cache opened from this thread: its tables read into the
    # thread's buffers.
    other = _xv._xv_server_create(sys.argv[1], 1, 0)
    return None if order is None or other is None else 0

CALLS = {'zqplot': zqplot_calls, 'xv': xv_calls}

def step(calls, at):
    """(outcome, allocations while armed) of the calls in a new thread with
    allocation number at failing (0: none)."""
    result = {}
    def run():
        os.environ['QV_FAIL_ALLOC'] = str(at) if at > 0 else str(1 << 60)
        stand_in.qv_fail_alloc_arm()
        try:
            outcome = 'done' if calls() is not None else 'refused'
        except MemoryError:
            outcome = 'MemoryError'
        result['made'] = stand_in.qv_fail_alloc_disarm()
        result['outcome'] = outcome
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return result['outcome'], result['made']

module = sys.argv[2]
first, last = int(sys.argv[3]), int(sys.argv[4])
outcome, made = step(CALLS[module], 0)
print('made', made, flush=True)
assert outcome == 'done', outcome
for at in range(first, last + 1):
    outcome, _ = step(CALLS[module], at)
    print('step', at, outcome, flush=True)
# A thread after all of them works.
outcome, _ = step(CALLS[module], 0)
print('later', outcome, flush=True)
'''


class NewThreadsFirstCallsUnderAFailedAllocation(failing_alloc.ChildrenCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = failing_alloc.make_catalog(cls.dir, 12, 6, 3)

    def start_steps(self, module, first, last):
        return self.start_child(self.script_file('first calls', SCRIPT), [self.db, module, first, last])

    def finish_steps(self, child):
        """(status, stdout lines, stderr) of a child; status None when the
        watchdog ended it."""
        status, out, err = self.finish_child(child, LIMIT)
        return status, out.splitlines(), err

    def run_steps(self, module, first, last):
        return self.finish_steps(self.start_steps(module, first, last))

    def check_module(self, module):
        status, lines, err = self.run_steps(module, 1, 0)
        self.assertEqual(status, 0, err[-3000:])
        self.assertTrue(lines and lines[0].startswith('made '), err[-3000:])
        made = int(lines[0].split()[1])
        self.assertGreater(made, 0)
        # Stretches of steps, each in a child of its own, a few at a time;
        # a child that a step ends goes on from the step after it. (The
        # count of allocations moves a little from run to run: the steps go
        # a little past it.)
        last_wanted = made + made // 20 + 10
        pending = [(first, min(first + CHUNK - 1, last_wanted)) for first in range(1, last_wanted + 1, CHUNK)]
        seen = {}
        while pending:
            batch, pending = pending[:PARALLEL], pending[PARALLEL:]
            children = [(first, last, self.start_steps(module, first, last)) for first, last in batch]
            for first, last, child in children:
                status, lines, err = self.finish_steps(child)
                steps = [line.split() for line in lines if line.startswith('step ')]
                for _, at, outcome in steps:
                    seen[int(at)] = outcome
                last_step = int(steps[-1][1]) if steps else first - 1
                with self.subTest(module=module, failing=last_step + 1):
                    # Every step the child reached ended as a call may end,
                    # and the child ended by itself, its last thread working.
                    self.assertIsNotNone(status, 'still running %d s after its start (a hang) after step %d\n%s'
                                         % (LIMIT, last_step, err[-3000:]))
                    self.assertEqual(status, 0, 'status %s at step %d\n%s' % (status, last_step + 1, err[-3000:]))
                    self.assertEqual(lines[-1], 'later done', err[-3000:])
                if status != 0 and last_step + 2 <= last:
                    pending.append((last_step + 2, last))
        self.assertTrue(set(seen.values()) <= {'done', 'refused', 'MemoryError'}, seen)
        # The stand-in did fail calls: some steps were refused.
        self.assertTrue(set(seen.values()) - {'done'}, seen)

    def test_zqplot(self):
        self.check_module('zqplot')

    def test_xv(self):
        self.check_module('xv')


if __name__ == '__main__':
    zqtest.main()

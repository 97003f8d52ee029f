"""Ctrl-C and exits that must reach a script wherever it waits: while the
graphics thread runs a long command whose requests call the script's code,
while another thread's command holds the sender lock, inside _xv calls
and procedures, and with daemon threads still inside module calls when the
run ends. Each script runs in a zqpy process of its own; a run that has
not ended within LIMIT seconds of the signal (or of its start) is a wait
that the ending did not reach."""

import os
import re
import signal
import subprocess
import tempfile
import textwrap
import time
import unittest

import zqtest

# Generous: the faults are waits of minutes or for ever, and under the
# sanitizer build on a loaded machine a dozen runs start at once.
LIMIT = 60.0

HEAD = '''\
import os, sys, threading, time
from quorvane import _zqplot as zq
'''

# A table whose data requests each cost the script a few milliseconds: a
# reset to ROWS rows on a table that Qt sorts itself asks for every row,
# so that the reset alone takes minutes.
TABLE = '''\
ROWS = 40000

def cells(text):
    lines = text.split('\\n')
    kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
    if kind == 'data':
        time.sleep(0.005)
        return 'c'
    return {'accentuated': '0'}.get(kind)

frame = zq._zqplot_frame('none', 0)
zq._zqplot_geometry(frame, 300, 200, 0)
layout = zq._zqplot_gridlayout(frame)
table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 3\\nncols 2\\n')
zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1)
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()
zq._zqplot_spreadsheet_sortbycolumn(table, 0, 0)

def reset_in_thread():
    started = threading.Event()
    def reset():
        started.set()
        zq._zqplot_spreadsheet_reset(table, ROWS, 2)
    threading.Thread(target=reset, daemon=True).start()
    started.wait()
    time.sleep(0.3)
'''

# Another thread holds the events lock and waits for ever; the script's
# own client is own.
LOCK_HELD = '''\
from quorvane import _xv
server = _xv._xv_server_create(sys.argv[1], 1, 0)
holder_client, own = _xv._xv_client_create(server), _xv._xv_client_create(server)
held = threading.Event()
def hold():
    _xv._xv_server_grab_lock(holder_client)
    held.set()
    threading.Event().wait()
threading.Thread(target=hold, daemon=True).start()
held.wait()
print('waiting', flush=True)
'''

CTRL_C_CASES = {
    # The script's own command is the reset.
    'waiting for the reply to a long reset': TABLE + '''\
print('waiting', flush=True)
zq._zqplot_spreadsheet_reset(table, ROWS, 2)
''',
    # Another thread's reset runs; the script waits for the loop.
    'in _zqplot_pymainloop during a long reset': TABLE + '''\
reset_in_thread()
print('waiting', flush=True)
zq._zqplot_pymainloop()
''',
    # Another thread's reset holds the sender lock the script waits for.
    'waiting for the sender lock behind a long reset': TABLE + '''\
reset_in_thread()
print('waiting', flush=True)
zq._zqplot_getgeometry(frame)
''',
    'in _xv_server_grab_lock': LOCK_HELD + '''\
_xv._xv_server_grab_lock(own)
''',
    # A read that waits for the events lock.
    'in a read that waits for the events lock': LOCK_HELD + '''\
_xv._xv_server_events_number(own)
''',
    # Ctrl-C lands in a report procedure that the script's own refresh
    # runs: the refresh asks the other clients' procedures nothing more,
    # and the script ends.
    'in a report procedure of its own refresh': '''\
from quorvane import _xv
server = _xv._xv_server_create(sys.argv[1], 1, 0)
first = [True]
def report(text):
    if first[0]:
        first[0] = False
        print('waiting', flush=True)
    time.sleep(60)
for _ in range(5):
    _xv._xv_client_register_callback(_xv._xv_client_create(server), report)
_xv._xv_server_events_refresh(server, 1)
''',
}

# A button's callback exits while threads loop in calls of both modules;
# START is where each thread is started.
THREADS_IN_CALLS = '''\
import _zqgrab
from quorvane import _xv
server = _xv._xv_server_create(sys.argv[1], 1, 0)
frame = zq._zqplot_frame('none', 0)
layout = zq._zqplot_gridlayout(frame)
button = zq._zqplot_button(frame)
zq._zqplot_gridlayout_addwidget(layout, button, 0, 0, 1, 1)
def leave(text):
    sys.exit(3)
zq._zqplot_register_callback(button, leave, 'b')
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()
def send():
    while True:
        zq._zqplot_getgeometry(frame)
def read():
    client = _xv._xv_client_create(server)
    while True:
        _xv._xv_server_grab_lock(client)
        _xv._xv_server_events_number(client)
        _xv._xv_server_release_lock(client)
for work in [send, send, read, read]:
    START
time.sleep(0.5)
_zqgrab.activate(button)
zq._zqplot_pymainloop()
'''

# Exits from callbacks while the script waits; each exits with status 3.
EXIT_CASES = {
    # A change report on the cache's own thread.
    'an _xv report, the script in an event wait': '''\
from quorvane import _xv
server = _xv._xv_server_create(sys.argv[1], 1, 0)
client = _xv._xv_client_create(server)
def report(text):
    sys.exit(3)
_xv._xv_client_register_callback(client, report)
_xv._xv_client_events_refresh(client, 1)
threading.Event().wait()
''',
    'an _xv report, the script asleep': '''\
from quorvane import _xv
server = _xv._xv_server_create(sys.argv[1], 1, 0)
client = _xv._xv_client_create(server)
def report(text):
    sys.exit(3)
_xv._xv_client_register_callback(client, report)
_xv._xv_client_events_refresh(client, 1)
time.sleep(3600)
''',
    # A table request exits while the script waits for the events lock
    # that another thread holds for ever.
    'a table request, the script in _xv_server_grab_lock': TABLE + '''\
from quorvane import _xv
server = _xv._xv_server_create(sys.argv[1], 1, 0)
holder_client, own = _xv._xv_client_create(server), _xv._xv_client_create(server)
held = threading.Event()
def hold():
    _xv._xv_server_grab_lock(holder_client)
    held.set()
    threading.Event().wait()
threading.Thread(target=hold, daemon=True).start()
held.wait()
def leave(text):
    time.sleep(0.3)
    sys.exit(3)
table2 = zq._zqplot_spreadsheet(frame, leave, 't2', 'nrows 3\\nncols 2\\n')
zq._zqplot_gridlayout_addwidget(layout, table2, 1, 0, 1, 1)
threading.Thread(target=zq._zqplot_spreadsheet_reset, args=(table2, 20, 2), daemon=True).start()
_xv._xv_server_grab_lock(own)
''',
    # A table request exits while the script waits for the sender lock
    # behind another thread's long reset.
    'a table request, the script waiting for the sender lock': TABLE + '''\
def slow_then_exit(text, calls=[0]):
    if '\\ndata\\n' in text:
        calls[0] += 1
        if calls[0] > 50:
            sys.exit(3)
    return cells(text)
table2 = zq._zqplot_spreadsheet(frame, slow_then_exit, 't2', 'nrows 3\\nncols 2\\n')
zq._zqplot_gridlayout_addwidget(layout, table2, 1, 0, 1, 1)
zq._zqplot_spreadsheet_sortbycolumn(table2, 0, 0)
def reset():
    zq._zqplot_spreadsheet_reset(table2, ROWS, 2)
threading.Thread(target=reset, daemon=True).start()
time.sleep(0.3)
zq._zqplot_getgeometry(frame)
''',
    # Daemon threads still inside module calls, of both modules, when the
    # run ends: the end does not tear Python down under them.
    'a button, daemon threads inside module calls':
        THREADS_IN_CALLS.replace('START', 'threading.Thread(target=work, daemon=True).start()'),
    # The same with threads that threading does not know of.
    'a button, _thread threads inside module calls':
        'import _thread\n' + THREADS_IN_CALLS.replace('START', '_thread.start_new_thread(work, ())'),
    # The script's code has ended and the end waits for a thread whose
    # refresh runs a report procedure that exits.
    'an _xv report, the end waiting for a thread': '''\
from quorvane import _xv
server = _xv._xv_server_create(sys.argv[1], 1, 0)
client = _xv._xv_client_create(server)
def report(text):
    sys.exit(3)
_xv._xv_client_register_callback(client, report)
def work():
    time.sleep(0.5)
    _xv._xv_client_events_refresh(client, 1)
    time.sleep(3600)
threading.Thread(target=work).start()
sys.exit(0)
''',
    # Not a callback: _zqplot_quit while another thread's long table reset
    # runs ends the loop at once, not after the reset.
    'no callback, a quit during another thread\'s long reset': TABLE + '''\
reset_in_thread()
zq._zqplot_quit()
zq._zqplot_pymainloop()
sys.exit(3)
''',
}

# Ends that must finalize Python as usual (files flushed, __del__ run),
# since no thread is inside a module call: (body, standard output). Each
# writes unclosed files next to itself; OUT names the file.
FINALIZED_CASES = {
    'an idle daemon thread': '''\
threading.Thread(target=time.sleep, args=(3600,), daemon=True).start()
''',
    # (The thread's code keeps globals of its own alive, not the script's,
    # whose objects the end of Python could not free otherwise.)
    'a daemon thread that has left its module calls': '''\
frame = zq._zqplot_frame('none', 0)
left = threading.Event()
own = {'zq': zq, 'frame': frame, 'left': left, 'time': time}
exec('def work():\\n    zq._zqplot_getgeometry(frame)\\n    left.set()\\n    time.sleep(3600)\\n', own)
threading.Thread(target=own['work'], daemon=True).start()
left.wait()
''',
    'a finished _thread thread that asked for its record': '''\
import _thread
done = threading.Event()
def short():
    threading.current_thread()
    done.set()
_thread.start_new_thread(short, ())
done.wait()
time.sleep(0.2)
''',
}

FINALIZED_TAIL = '''\
OUT = os.path.splitext(sys.argv[0])[0] + '.out'
out = open(OUT, 'w')
out.write('written\\n')
class Told:
    def __del__(self):
        print('__del__ ran', flush=True)
told = Told()
sys.exit(0)
'''

# Ctrl-C lands in the first client's report procedure during the script's
# own refresh, and the script catches it and goes on: the other clients'
# reports of that refresh are not lost.
CAUGHT_CTRL_C = '''\
from quorvane import _xv
server = _xv._xv_server_create(sys.argv[1], 1, 0)
got = [0, 0, 0, 0]
def make(i):
    def report(text):
        got[i] += 1
        if i == 0 and got[i] == 1:
            print('waiting', flush=True)
            time.sleep(LIMIT)
    return report
for i in range(4):
    _xv._xv_client_register_callback(_xv._xv_client_create(server), make(i))
try:
    _xv._xv_server_events_refresh(server, 1)
except KeyboardInterrupt:
    print('caught', flush=True)
for _ in range(3):
    _xv._xv_server_events_refresh(server, 1)
print(got)
sys.exit(0)
'''.replace('LIMIT', repr(LIMIT))

TRACEBACK = re.compile(r'^Traceback \(most recent call last\):\n(.|\n)*KeyboardInterrupt\n$')


# The end of a run, whichever way it came, is told once and by the way it
# came; what still runs meanwhile (report procedures, threads, callbacks)
# adds nothing to it. Each case is a script made of END_PRELUDE, one of
# WHILE (what else runs) and one of ENDS (how the script ends).
END_PRELUDE = """\
import _zqgrab, signal
from quorvane import _xv
frame = zq._zqplot_frame('none', 1)
layout = zq._zqplot_gridlayout(frame)
vp = zq._zqplot_viewport(frame)
zq._zqplot_gridlayout_addwidget(layout, vp, 0, 0, 1, 1)
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()
server = _xv._xv_server_create(sys.argv[1], 1, 0)
client = _xv._xv_client_create(server)
def refresh_for_ever(client):
    while True:
        _xv._xv_client_events_refresh(client, 1)
        time.sleep(0.002)
def answer(text):
    lines = text.split('\\n')
    kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
    return 'c' if kind == 'data' else {'accentuated': '0'}.get(kind)
"""

WHILE = {
    # Reports come all the time to a procedure that only counts.
    'report procedures that count': """\
counted = [0]
def report(text):
    counted[0] += 1
_xv._xv_client_register_callback(client, report)
threading.Thread(target=refresh_for_ever, args=(client,), daemon=True).start()
""",
    # Report procedures and a thread send commands all the time.
    'report procedures and a thread that send': """\
def report(text):
    zq._zqplot_update(vp)
_xv._xv_client_register_callback(client, report)
threading.Thread(target=refresh_for_ever, args=(client,), daemon=True).start()
def send():
    while True:
        zq._zqplot_update(vp)
threading.Thread(target=send, daemon=True).start()
""",
    # A table's requests run the script's procedure all the time.
    'table callbacks': """\
table = zq._zqplot_spreadsheet(frame, answer, 't', 'nrows 3\\nncols 2\\n')
zq._zqplot_gridlayout_addwidget(layout, table, 1, 0, 1, 1)
zq._zqplot_spreadsheet_sortbycolumn(table, 0, 0)
def reset():
    while True:
        zq._zqplot_spreadsheet_reset(table, 200, 2)
threading.Thread(target=reset, daemon=True).start()
""",
    # A thread that is no daemon outlives the script; once the end waits
    # for it, it has a report given whose procedure exits with a text.
    'a later exit with a text': """\
def leave(text):
    sys.exit('B: a report')
late = _xv._xv_client_create(server)
_xv._xv_client_register_callback(late, leave)
def outlive():
    threading.main_thread().join()
    _xv._xv_client_events_refresh(late, 1)
    time.sleep(3600)
threading.Thread(target=outlive).start()
""",
}


def traceback_of(last):
    # A frame interrupted on its first line may show an empty line under it.
    return r'Traceback \(most recent call last\):\n(  .*\n|\n)+' + re.escape(last)


# (the script's last lines, how many Ctrl-Cs are sent at once when it says
# 'waiting', the exit status, standard error as a pattern matched whole).
ENDS = {
    'its last line': ("time.sleep(0.3)\n", 0, 0, ''),
    'sys.exit with a text': ("time.sleep(0.3)\nsys.exit('A: the script')\n", 0, 1, 'A: the script\n'),
    'sys.exit with a number': ("time.sleep(0.3)\nsys.exit(4)\n", 0, 4, ''),
    'an exception': ("time.sleep(0.3)\nraise ValueError('the script')\n", 0, 1,
                     traceback_of('ValueError: the script\nPyRun_SimpleScript() error\n')),
    'Ctrl-C': ("time.sleep(0.3)\nprint('waiting', flush=True)\ntime.sleep(3600)\n", 1, -signal.SIGINT,
               traceback_of('KeyboardInterrupt\n')),
    # Ctrl-C again and again, as the first one's traceback is printed. The
    # storm starts once the script waits in its last line: one inside the
    # start of the thread that sends it is Python's own to tell (a
    # KeyboardInterrupt as a condition re-takes its lock leaves it "release
    # unlocked lock").
    'Ctrl-C pressed again and again': (
        "time.sleep(0.3)\nstorm = threading.Event()\ndef press():\n    storm.wait()\n    time.sleep(0.05)\n"
        "    while True:\n        os.kill(os.getpid(), signal.SIGINT)\n        time.sleep(0.0005)\n"
        "threading.Thread(target=press, daemon=True).start()\nstorm.set()\ntime.sleep(3600)\n",
        0, -signal.SIGINT, traceback_of('KeyboardInterrupt\n')),
    # The script's code has returned while a table request (its first
    # since armed) runs until the Ctrl-C has come, and the end waits for
    # it: the Ctrl-C is told as one taken as the script returns, traceback
    # line and all.
    'Ctrl-C after its last line, a table request still running': (
        "import select\n"
        "woken, wake = os.pipe()\n"
        "os.set_blocking(wake, False)\n"
        "signal.set_wakeup_fd(wake)\n"
        "entered, armed = threading.Event(), []\n"
        "def slow(text):\n"
        "    if armed and not entered.is_set():\n"
        "        entered.set()\n"
        "        print('waiting', flush=True)\n"
        "        select.select([woken], [], [], 30)\n"
        "    return answer(text)\n"
        "slow_table = zq._zqplot_spreadsheet(frame, slow, 's', 'nrows 3\\nncols 2\\n')\n"
        "zq._zqplot_gridlayout_addwidget(layout, slow_table, 2, 0, 1, 1)\n"
        "armed.append(True)\n"
        "threading.Thread(target=zq._zqplot_spreadsheet_reset, args=(slow_table, 5, 2), daemon=True).start()\n"
        "entered.wait()\n", 1, -signal.SIGINT, traceback_of('KeyboardInterrupt\n')),
    # Memory short for a block the script's own call asked for: the
    # shortage thrown out of the script is told, and the run still ends.
    'a shortage thrown out of the script': (
        # Thrown as operator new throws it when it finds no memory; asking
        # new for 2^62 bytes instead would end a sanitizer build at once.
        "time.sleep(0.3)\nimport ctypes\nctypes.CDLL(None)._ZSt17__throw_bad_allocv()\n",
        0, 1, re.escape('zqpy: out of memory.\n')),
    'its window closed': ("threading.Thread(target=lambda: (time.sleep(0.3), _zqgrab.close(frame)), "
                          "daemon=True).start()\nzq._zqplot_pymainloop()\n", 0, 0, ''),
}


def expected_end(end, activity):
    """(status, stderr pattern): the end's own, but for a later exit when
    the end itself says nothing and sets no status: that exit is then the
    end, told as its own."""
    _, _, status, err = ENDS[end]
    if activity == 'a later exit with a text' and (status, err) == (0, ''):
        return 1, re.escape('B: a report\n')
    if activity == 'a later exit with a text' and end == 'Ctrl-C pressed again and again':
        # Each Ctrl-C while the end waits for the thread that is no daemon is
        # told as Python tells it.
        return status, err + ("(Exception ignored in: <module 'threading' from .*>\n" +
                              traceback_of('KeyboardInterrupt: \n') + ')*')
    return status, err


# Ctrl-C and a callback's sys.exit() at the same moment, the callback of
# each kind and the script waiting where scripts wait: the end is a clean
# traceback (Ctrl-C came first) or the exit's message alone.
SAME_MOMENT_CALLBACKS = {
    'a table request': """\
armed = [False]
def cells(text):
    if armed[0]:
        both()
    return answer(text)
table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 3\\nncols 2\\n')
zq._zqplot_gridlayout_addwidget(layout, table, 1, 0, 1, 1)
def fire():
    armed[0] = True
    zq._zqplot_spreadsheet_reset(table, 5, 2)
""",
    'a button': """\
button = zq._zqplot_button(frame)
zq._zqplot_gridlayout_addwidget(layout, button, 1, 0, 1, 1)
zq._zqplot_register_callback(button, lambda text: both(), 'b')
def fire():
    _zqgrab.activate(button)
""",
    'a change report': """\
_xv._xv_client_register_callback(client, lambda text: both())
def fire():
    _xv._xv_client_events_refresh(client, 1)
""",
}

SAME_MOMENT_WAITS = {
    'in _zqplot_pymainloop': 'zq._zqplot_pymainloop()\n',
    'asleep': 'time.sleep(3600)\n',
}

SAME_MOMENT_HEAD = """\
import signal
def both():
    os.kill(os.getpid(), signal.SIGINT)
    sys.exit('exit message')
"""


def catalogue(directory):
    db = os.path.join(directory, 'cat')
    start = int(time.time()) - 8 * 3600
    subprocess.run([os.environ['CATALOG_GEN'], '-e', '8', '-s', '12', '-a', '4', '-t', str(start),
                    '-d', '3600', db], check=True, stdout=subprocess.DEVNULL)
    return db


class Endings(unittest.TestCase):
    maxDiff = None
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.dir = cls._dir.name
        cls.runtime = os.path.join(cls.dir, 'runtime')
        os.makedirs(cls.runtime, 0o700)
        cls.db = catalogue(cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def start(self, name, body, tail="print('not reached', flush=True)\n"):
        path = os.path.join(self.dir, name.replace(' ', '_') + '.py')
        with open(path, 'w') as f:
            f.write(HEAD + textwrap.dedent(body) + tail)

        def interruptible():
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        return subprocess.Popen([os.environ['ZQPY'], path, self.db], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=interruptible)

    def finish(self, child, since):
        """(status, stdout, stderr, seconds from since to the end); a child
        still running after LIMIT seconds is killed and fails the test."""
        try:
            out, err = child.communicate(timeout=LIMIT + 60)
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
        took = time.monotonic() - since
        return (child.returncode, out.decode('utf-8', 'surrogateescape'),
                err.decode('utf-8', 'surrogateescape'), took)

    def test_ctrl_c_ends_the_script_wherever_it_waits(self):
        children = {}
        for name, body in CTRL_C_CASES.items():
            children[name] = self.start(name, body)
        for name, child in children.items():
            with self.subTest(case=name):
                line = child.stdout.readline()
                self.assertEqual(line, b'waiting\n')
                time.sleep(0.5)  # into the wait that follows the line
                sent = time.monotonic()
                child.send_signal(signal.SIGINT)
                status, out, err, took = self.finish(child, sent)
                self.assertLess(took, LIMIT, 'ended %.1f s after Ctrl-C' % took)
                self.assertEqual((status, out), (-signal.SIGINT, ''), err)
                self.assertRegex(err, TRACEBACK)
                self.assertEqual(err.count('KeyboardInterrupt'), 1, err)

    def test_an_exit_from_a_callback_ends_the_run_wherever_the_script_waits(self):
        children = {}
        for name, body in EXIT_CASES.items():
            children[name] = (self.start(name, body), time.monotonic())
        for name, (child, started) in children.items():
            with self.subTest(case=name):
                status, out, err, took = self.finish(child, started)
                self.assertLess(took, LIMIT + 10, 'ended %.1f s after the start' % took)
                self.assertEqual((status, out, err), (3, '', ''))


    def test_an_end_with_no_thread_in_a_module_call_finalizes_python(self):
        children = {}
        for name, body in FINALIZED_CASES.items():
            children[name] = (self.start(name, body + FINALIZED_TAIL), time.monotonic())
        for name, (child, started) in children.items():
            with self.subTest(case=name):
                status, out, err, took = self.finish(child, started)
                self.assertLess(took, LIMIT + 10, 'ended %.1f s after the start' % took)
                self.assertEqual((status, out, err), (0, '__del__ ran\n', ''))
                with open(os.path.join(self.dir, name.replace(' ', '_') + '.out')) as f:
                    self.assertEqual(f.read(), 'written\n')


    def test_a_ctrl_c_while_the_end_reports_waits_until_the_report_is_out(self):
        """A Ctrl-C interrupts the end's wait for a thread that is no
        daemon, and the end reports it (twice: Python's own end joins the
        threads again); a Ctrl-C taken while a report is printed (in a
        storm of them, at any moment) is held until the report is out, not
        raised inside it."""
        body = '''\
            import signal
            def hook(unraisable):
                os.kill(os.getpid(), signal.SIGINT)
                time.sleep(0.2)
                sys.stderr.write('reported %s\\n' % unraisable.exc_type.__name__)
            sys.unraisablehook = hook
            threading.Thread(target=threading.Event().wait).start()
            def press():
                time.sleep(0.3)
                os.kill(os.getpid(), signal.SIGINT)
            threading.Thread(target=press, daemon=True).start()
        '''
        started = time.monotonic()
        status, out, err, took = self.finish(self.start('Ctrl-C as the end reports', body, tail=''), started)
        self.assertLess(took, LIMIT + 10, 'ended %.1f s after the start' % took)
        self.assertEqual((status, out), (0, ''), err)
        self.assertRegex(err, r'\A(reported KeyboardInterrupt\n)+\Z')

    def test_a_caught_ctrl_c_loses_no_report(self):
        child = self.start('caught Ctrl-C', CAUGHT_CTRL_C)
        self.assertEqual(child.stdout.readline(), b'waiting\n')
        time.sleep(0.5)  # into the procedure's sleep
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        status, out, err, took = self.finish(child, sent)
        self.assertLess(took, LIMIT, 'ended %.1f s after Ctrl-C' % took)
        self.assertEqual((status, out, err), (0, 'caught\n[4, 4, 4, 4]\n', ''))

    def test_only_the_script_thread_takes_ctrl_c(self):
        """Every thread of the process but the script's own has SIGINT
        blocked: Qt's, the event cache's, and the script's threads, which
        Python makes from the script's thread where it is open. Taken by
        another thread, a Ctrl-C ran Python's handler there, where the end
        could not hold it while it told how the run ended."""
        body = '''\
            threading.Thread(target=threading.Event().wait, daemon=True).start()
            threading.Thread(target=lambda: _xv._xv_client_events_refresh(client, 1), daemon=True).start()
            time.sleep(0.3)
            def blocked(task):
                with open('/proc/self/task/%s/status' % task) as f:
                    mask = [l.split()[1] for l in f if l.startswith('SigBlk:')][0]
                return bool(int(mask, 16) >> (signal.SIGINT - 1) & 1)
            me = str(threading.get_native_id())
            tasks = os.listdir('/proc/self/task')
            print(len(tasks) > 4, blocked(me), sorted(set(blocked(t) for t in tasks if t != me)))
        '''
        started = time.monotonic()
        child = self.start('only the script takes Ctrl-C', END_PRELUDE + textwrap.dedent(body), tail='')
        status, out, err, took = self.finish(child, started)
        self.assertEqual((status, out, err), (0, 'True False [True]\n', ''))

    def test_an_end_is_told_once_whatever_else_runs(self):
        cases = [(end, activity) for end in ENDS for activity in WHILE]
        # A few at a time: each case is a process with an event cache and
        # threads of its own.
        for first in range(0, len(cases), 10):
            children = {}
            for end, activity in cases[first:first + 10]:
                body = END_PRELUDE + WHILE[activity] + ENDS[end][0]
                children[end, activity] = (self.start('end %s while %s' % (end, activity), body, tail=''),
                                           time.monotonic())
            for (end, activity), (child, started) in children.items():
                with self.subTest(end=end, activity=activity):
                    if ENDS[end][1]:
                        self.assertEqual(child.stdout.readline(), b'waiting\n')
                        time.sleep(0.3)
                        for _ in range(ENDS[end][1]):
                            child.send_signal(signal.SIGINT)
                    status, out, err, took = self.finish(child, started)
                    self.assertLess(took, LIMIT + 10, 'ended %.1f s after the start' % took)
                    want_status, want_err = expected_end(end, activity)
                    self.assertEqual((status, out), (want_status, ''), err)
                    self.assertRegex(err, '^' + want_err + r'\Z')

    def test_ctrl_c_and_an_exit_at_the_same_moment_end_cleanly(self):
        children = {}
        for kind, callback in SAME_MOMENT_CALLBACKS.items():
            for where, wait in SAME_MOMENT_WAITS.items():
                body = END_PRELUDE + SAME_MOMENT_HEAD + callback + (
                    'threading.Thread(target=lambda: (time.sleep(0.2), fire()), daemon=True).start()\n' + wait)
                children[kind, where] = (self.start('both from %s %s' % (kind, where), body), time.monotonic())
        interrupted = (-signal.SIGINT, traceback_of('KeyboardInterrupt\n'))
        exited = (1, re.escape('exit message\n'))
        for (kind, where), (child, started) in children.items():
            with self.subTest(callback=kind, where=where):
                status, out, err, took = self.finish(child, started)
                self.assertLess(took, LIMIT + 10, 'ended %.1f s after the start' % took)
                self.assertEqual(out, '')
                self.assertIn(status, (interrupted[0], exited[0]), err)
                self.assertRegex(err, '^' + (interrupted if status == interrupted[0] else exited)[1] + r'\Z')


if __name__ == '__main__':
    zqtest.main()

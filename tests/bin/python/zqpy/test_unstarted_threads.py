"""zqpy when a thread cannot be created, as under a process limit of
threads: each script runs once for every thread creation of its run with
that one failing (a pthread_create stand-in preloaded into zqpy), and the
run must still end: by its own end, or by a failure that says which
creation failed. Every run is under a watchdog: a hang fails the test, it
never holds it."""

import os
import re
import subprocess
import tempfile
import time
import unittest

import zqtest

LIMIT = 60.0

HEAD = '''\
import sys, time
import _zqgrab
from quorvane import _zqplot as zq
from quorvane import _xv
frame = zq._zqplot_frame('none', 0)
layout = zq._zqplot_gridlayout(frame)
def cells(text):
    lines = text.split('\\n')
    kind = lines[3] if lines[2] == 'request &Tbl{' else lines[2][len('request '):]
    return 'c' if kind == 'data' else {'accentuated': '0'}.get(kind)
table = zq._zqplot_spreadsheet(frame, cells, 't', 'nrows 3\\nncols 2\\n')
zq._zqplot_gridlayout_addwidget(layout, table, 0, 0, 1, 1)
button = zq._zqplot_button(frame)
zq._zqplot_gridlayout_addwidget(layout, button, 1, 0, 1, 1)
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()
zq._zqplot_spreadsheet_reset(table, 20, 2)
server = _xv._xv_server_create(sys.argv[1], 1, 0)
client = _xv._xv_client_create(server)
_xv._xv_client_events_refresh(client, 1)
'''

# (the script's end, the exit status of a run where every thread starts).
# Each prints END as the last thing it does: a run with the status of a
# whole one but without END was cut short, yet passed for a whole one.
END = 'the end\n'
SCRIPTS = {
    # Quit from a callback (the button's), the script in the loop.
    'a callback exits': (HEAD + '''\
def leave(text):
    print('the end', flush=True)
    sys.exit(3)
zq._zqplot_register_callback(button, leave, 'b')
_zqgrab.activate(button)
zq._zqplot_pymainloop()
''', 3),
    # The end of the run with its window open.
    'the script ends': (HEAD + 'time.sleep(0.2)\nprint(\'the end\', flush=True)\n', 0),
}

# A world map drawn and read back: a digest of its pixels and the modal
# box open, if any. Its fill threads come from a pool of up to sixteen.
MAP = '''\
import hashlib
import _zqgrab
from quorvane import _zqplot as zq
frame = zq._zqplot_frame('none', 1)
vp = zq._zqplot_viewport(frame)
zq._zqplot_configure(vp, 'mleft', 0, 'mright', 0, 'mtop', 0, 'mbottom', 0, 'map', 'geog', 'latr', 0.0, 'lonr', 0.0,
                     'range', 360.0)
world = zq._zqplot_map(vp)
zq._zqplot_map_setdefaults(world)
zq._zqplot_configure(world, 'projection', 'geog')
zq._zqplot_geometry(frame, 50, 50, 360, 180, 0)
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()
width, height, pixels = _zqgrab.grab(vp)
print(width, height, hashlib.sha1(pixels).hexdigest(), _zqgrab.modal(), flush=True)
'''

def told(err, calls):
    """A failure's message: what the run said, then the stand-in's log of
    the run's thread creations (which failed, and whose they were)."""
    return '%s\ncreations:\n%s' % (err, calls)


# What says that a thread could not be created, whoever made it.
SAID = ('pthread_create() error', 'Thread creation error', "can't start new thread")


class UnstartedThreads(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.dir = cls._dir.name
        cls.db = os.path.join(cls.dir, 'cat')
        start = int(time.time()) - 4 * 3600
        subprocess.run([os.environ['CATALOG_GEN'], '-e', '4', '-s', '6', '-a', '3', '-t', str(start),
                        '-d', '3600', cls.db], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def start(self, name, text, fail_at):
        script = os.path.join(self.dir, name.replace(' ', '_') + '.py')
        # Runs start side by side from one script: it is put in place whole,
        # never cut short while a run that started before reads it.
        with open(script + '.new', 'w') as f:
            f.write(text)
        os.replace(script + '.new', script)
        log = os.path.join(self.dir, '%s.%d.log' % (name.replace(' ', '_'), fail_at))
        env = dict(os.environ, LD_PRELOAD=os.environ['QV_FAIL_THREAD_LIB'], QV_FAIL_THREAD=str(fail_at),
                   QV_FAIL_THREAD_LOG=log)
        child = subprocess.Popen([os.environ['ZQPY'], script, self.db], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return child, log

    def finish(self, child, log):
        """(ended, status, stderr, the stand-in's log); standard output is
        left in self.out."""
        try:
            out, err = child.communicate(timeout=LIMIT)
            ended = True
        except subprocess.TimeoutExpired:
            ended = False
            child.kill()
            out, err = child.communicate()
        self.out = out.decode('utf-8', 'surrogateescape')
        with open(log) as f:
            calls = f.read()
        return ended, child.returncode, err.decode('utf-8', 'surrogateescape'), calls

    def test_the_run_ends_whichever_thread_creation_fails(self):
        for name, (text, status) in SCRIPTS.items():
            with self.subTest(script=name):
                ended, got, err, calls = self.finish(*self.start(name, text, 0))
                self.assertTrue(ended, told('a run without failures did not end', calls))
                self.assertEqual(got, status, told(err, calls))
                self.assertEqual(self.out, END, told(err, calls))
                creations = calls.count('\n')
                self.assertGreaterEqual(creations, 3, calls)
                # A few at a time, each a process with threads of its own.
                for first in range(1, creations + 2, 8):
                    runs = {n: self.start(name, text, n) for n in range(first, min(first + 8, creations + 2))}
                    for n, run in runs.items():
                        with self.subTest(script=name, failing=n):
                            ended, got, err, calls = self.finish(*run)
                            self.assertTrue(ended,
                                            told('still running %d s after its start\n%s' % (LIMIT, err), calls))
                            # The run's own end, or a failure that says what
                            # could not be started (the script thread's:
                            # nothing runs). A thread that only hastens the
                            # end (the wake of an exit) may fail unsaid.
                            if got != status:
                                self.assertEqual(got, 1, told(err, calls))
                            else:
                                self.assertEqual(self.out, END, told(err, calls))
                            if got != status or 'Usage:' in err:
                                self.assertTrue(any(said in err for said in SAID), told(err, calls))

    def test_a_map_is_drawn_whole_by_the_fill_threads_there_are(self):
        """A fill thread of the map that cannot be created makes the fill
        slower, nothing else: the map is the same to the pixel, no box
        opens (one called the map file missing, over a blank layer), and
        one line says how many threads fill it."""
        ended, status, err, calls = self.finish(*self.start('map', MAP, 0))
        plain = self.out
        self.assertTrue(ended and status == 0, told(err, calls))
        self.assertTrue(plain.endswith(' None\n'), told(plain + err, calls))
        creations = calls.count('\n')
        said = 0
        for first in range(1, creations + 1, 8):
            runs = {n: self.start('map', MAP, n) for n in range(first, min(first + 8, creations + 1))}
            for n, run in runs.items():
                with self.subTest(failing=n):
                    ended, status, err, calls = self.finish(*run)
                    self.assertTrue(ended, told(err, calls))
                    # The graphics server's own thread: nothing runs.
                    if status != 0:
                        self.assertIn('ZQ_GraphicsServer_create: pthread_create() error', err, told(err, calls))
                        continue
                    self.assertEqual(self.out, plain, told(err, calls))
                    said += len(re.findall(r'ZQMapData::ZQMapData: pmtcomp_addthread\(\) error: the map is filled '
                                           r'by \d+ threads? instead of 16\.', err))
        # Once for each of the sixteen fill threads.
        self.assertEqual(said, 16)

if __name__ == '__main__':
    zqtest.main()

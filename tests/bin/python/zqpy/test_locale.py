"""zqpy under a user's locale with a decimal comma (de_DE.UTF-8 and
fr_FR.UTF-8, compiled into the build tree), named by LANG alone, by
LC_NUMERIC alone and by LC_ALL: the cases of locale_cases.py (a plot's
tick numbers and positions with decimals, by pixels and printed words; the
real catalogue through the event cache; a table row added, then read back
here in the C locale; expressions with decimal constants; a column file,
a response table and a parameter file) give what they give under the C
locale, and no message. A script that takes the comma itself still draws
the same plot and reads the same parameter file. And zqpy with a standard
descriptor closed ends with the script's status, what it writes there
gone to /dev/null, also on an X display (Xvfb), where the X connection
took the descriptor; the status window's alike."""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import zqtest

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, 'locale_cases.py')
LOCPATH = os.environ['QV_TEST_LOCPATH']
# Every variable that names a locale; each run sets its own.
LOCALE_VARIABLES = ['LANG', 'LANGUAGE', 'LC_ALL', 'LC_CTYPE', 'LC_NUMERIC', 'LC_TIME', 'LC_COLLATE',
                    'LC_MONETARY', 'LC_MESSAGES']

# (name, variables set, category whose locale that makes LC_CTYPE)
ENVIRONMENTS = [
    ('LANG=de_DE', {'LANG': 'de_DE.UTF-8'}, 'de_DE.UTF-8'),
    ('LC_NUMERIC=fr_FR', {'LC_NUMERIC': 'fr_FR.UTF-8'}, 'C'),
    ('LC_ALL=de_DE', {'LC_ALL': 'de_DE.UTF-8'}, 'de_DE.UTF-8'),
    ('LC_ALL=fr_FR', {'LC_ALL': 'fr_FR.UTF-8'}, 'fr_FR.UTF-8'),
]
# What no run may say: the plot's position reader and tick numbers
# refusing a comma.
REFUSALS = ['Cannot recognize', "Got char ','", 'bad null value', 'setDb() error', 'cannot be parsed']


def environment(variables):
    env = {name: None for name in LOCALE_VARIABLES}
    env.update({'LOCPATH': LOCPATH})
    env.update(variables)
    return env


def run_cases(variables, work, comma=False):
    """(status, results, stderr) of locale_cases.py under the variables."""
    os.makedirs(work)
    result = os.path.join(work, 'result.json')
    status, out, err = zqtest.run_zqpy([CASES, result, work] + (['comma'] if comma else []),
                                       env=environment(variables), timeout=120)
    results = None
    if os.path.exists(result):
        with open(result) as f:
            results = json.load(f)
    return status, results, out + err


class UnderACommaLocale(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        status, cls.reference, cls.reference_said = run_cases({'LC_ALL': 'C', 'LANG': 'C'},
                                                              os.path.join(cls.dir.name, 'C'))
        assert status == 0 and cls.reference is not None, (status, cls.reference_said)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_locales_have_a_decimal_comma(self):
        # Else the runs below prove nothing.
        for name, variables, _ in ENVIRONMENTS:
            done = subprocess.run(
                [sys.executable, '-c', 'import locale\nlocale.setlocale(locale.LC_ALL, "")\n'
                 'print(locale.localeconv()["decimal_point"])'],
                env={k: v for k, v in {**os.environ, **environment(variables)}.items() if v is not None},
                capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stdout.strip()), (0, ','), (name, done.stderr))

    def test_the_reference_run_has_every_case(self):
        for case in ('plot', 'table row', 'expressions', 'column file', 'response table', 'parameter file'):
            self.assertNotIn('raised', json.dumps(self.reference[case]), case)
        self.assertEqual(self.reference['decimal point at start'], '.')
        for text in REFUSALS:
            self.assertNotIn(text, self.reference_said)
        plot = self.reference['plot']
        words = ' '.join(plot['viewport 0']['printed words'])
        for word in ('>0.00<', '>1.00<', '>-0.5<', '>half<', '>edge<'):
            self.assertIn(word, words)
        words = ' '.join(plot['viewport 1']['printed words'])
        for word in ('>0.004<', '>0.001<', '>10<', '>-2<', '>3<'):
            self.assertIn(word, words)
        self.assertEqual(self.reference['table row']['values'], [33.25, -117.5, 10.125, 1000000000.5, 4.25])
        if isinstance(self.reference['catalogue'], str):
            # Counted by the run's closing summary, as every skip is.
            self.skipTest('catalogue case %s' % self.reference['catalogue'])
        self.assertEqual(len(self.reference['catalogue']), 11)

    def test_every_case_is_as_under_the_c_locale(self):
        for name, variables, ctype in ENVIRONMENTS:
            with self.subTest(environment=name):
                status, results, said = run_cases(variables, os.path.join(self.dir.name, name))
                self.assertEqual(status, 0, said)
                self.assertIsNotNone(results, said)
                for text in REFUSALS:
                    self.assertNotIn(text, said)
                self.assertEqual(said, self.reference_said)
                # Numbers in C, everything else as the user's locale says.
                self.assertEqual(results['decimal point at start'], '.')
                self.assertEqual(results['decimal point at end'], '.')
                self.assertEqual(results['LC_CTYPE'], ctype)
                for case, reference in self.reference.items():
                    if case.startswith(('decimal point', 'LC_')):
                        continue
                    if case == 'table row':
                        # The rows alike, each in its own table.
                        for key in ('record', 'row', 'values'):
                            self.assertEqual(results[case][key], reference[key], (case, key))
                        continue
                    self.assertEqual(results[case], reference, case)
                # The row written under the user's locale, read here in C.
                import _zqlocale
                row = results['table row']
                self.assertEqual(list(_zqlocale.origin_values(row['db'], row['record'])),
                                 [33.25, -117.5, 10.125, 1000000000.5, 4.25], _zqlocale.messages())

    def test_a_script_that_takes_the_comma_itself_reads_and_writes_as_under_c(self):
        # Library code called by the script holds the C numbers whatever
        # locale the script sets for itself.
        for name, variables, _ in ENVIRONMENTS[2:]:
            with self.subTest(environment=name):
                status, results, said = run_cases(variables, os.path.join(self.dir.name, name + ' comma'),
                                                  comma=True)
                self.assertEqual(status, 0, said)
                self.assertEqual(results['decimal point in script'], ',')
                for text in REFUSALS:
                    self.assertNotIn(text, said)
                self.assertEqual(said, self.reference_said)
                for case, reference in self.reference.items():
                    if case.startswith(('decimal point', 'LC_')):
                        continue
                    if case == 'table row':
                        for key in ('record', 'row', 'values'):
                            self.assertEqual(results[case][key], reference[key], (case, key))
                        continue
                    self.assertEqual(results[case], reference, case)


# A script that writes to both streams and through the descriptors, notes
# where descriptors 0 to 2 lead, shows a window and ends with status 3.
CLOSED_SCRIPT = r'''
import os, sys
import zqtest
zq = zqtest.module()
with open(sys.argv[1], 'w') as f:
    for fd in (0, 1, 2):
        f.write(os.readlink('/proc/self/fd/%d' % fd) + '\n')
window = zq._zqplot_mainwindow('none', 1)
zq._zqplot_show(window)
zq._zqplot_qtmainloop()
for i in range(2000):
    print('line %d of the script' % i)
    sys.stderr.write('error line %d\n' % i)
os.write(1, b'x' * 100000)
sys.exit(3)
'''


def start_xvfb():
    """A private X server: (process, display), or None without Xvfb."""
    if shutil.which('Xvfb') is None:
        return None
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '800x600x24', '-nolisten', 'tcp',
                             '-noreset'], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b''
    while not number.endswith(b'\n'):
        ready, _, _ = select.select([read_end], [], [], 20)
        chunk = os.read(read_end, 16) if ready else b''
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError('Xvfb did not start')
    return xvfb, ':' + number.decode().strip()


class ClosedStandardDescriptors(unittest.TestCase):
    def run_closed(self, env):
        with tempfile.TemporaryDirectory() as d:
            script = os.path.join(d, 'closed.py')
            with open(script, 'w') as f:
                f.write(CLOSED_SCRIPT)
            for closing, closed in (('<&-', [0]), ('>&-', [1]), ('2>&-', [2]), ('>&- 2>&-', [1, 2])):
                with self.subTest(closed=closing):
                    where = os.path.join(d, 'where')
                    done = subprocess.run(['sh', '-c', 'exec "$ZQPY" "$0" "$1" %s' % closing, script, where],
                                          capture_output=True, timeout=30, env=env)
                    self.assertEqual(done.returncode, 3, done.stderr.decode('utf-8', 'replace')[-2000:])
                    with open(where) as f:
                        leads = f.read().split()
                    for fd in closed:
                        self.assertEqual(leads[fd], '/dev/null', leads)

    def test_zqpy_ends_with_the_scripts_status(self):
        self.run_closed(dict(os.environ))

    def test_the_status_window_opens_them_on_dev_null(self):
        program = os.environ.get('RUXSTAT_GUI')
        if not program:
            self.skipTest('no status window in this build')
        proc = subprocess.Popen(['sh', '-c', 'exec "$0" >&- 2>&- <&-', program])
        try:
            deadline = time.monotonic() + 20
            leads = []
            while time.monotonic() < deadline:
                try:
                    if os.readlink('/proc/%d/exe' % proc.pid) == os.path.realpath(program):
                        leads = [os.readlink('/proc/%d/fd/%d' % (proc.pid, fd)) for fd in (0, 1, 2)]
                except OSError:
                    leads = []
                # Once the window runs, what else it opened has come too.
                if leads == ['/dev/null'] * 3 and len(os.listdir('/proc/%d/task' % proc.pid)) > 1:
                    break
                time.sleep(0.05)
            self.assertEqual(leads, ['/dev/null'] * 3)
            self.assertIsNone(proc.poll())
        finally:
            proc.kill()
            proc.wait()

    def test_zqpy_ends_with_the_scripts_status_on_an_x_display(self):
        # There the X connection took the first closed descriptor.
        started = start_xvfb()
        if started is None:
            self.skipTest('Xvfb (Debian package xvfb) is not installed')
        xvfb, display = started
        try:
            env = dict(os.environ, DISPLAY=display)
            env.pop('QT_QPA_PLATFORM', None)
            self.run_closed(env)
        finally:
            xvfb.kill()
            xvfb.wait()

if __name__ == '__main__':
    unittest.main(verbosity=2)

"""skip_summary.py, which ends every ctest run, on a CTest log holding
every kind of skip it counts: GoogleTest cases with and without a reason,
Python cases in verbose and quiet runs (subtests too), tests skipped
whole, beside cases that ran, failed or only mention skipping."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'skip_summary.py')


def test_block(n, name, output):
    return ('%d/5 Testing: %s\n%d/5 Test: %s\nCommand: "/bin/%s"\nDirectory: /tmp\n"%s" start time: Dec 14 21:14 UTC\n'
            'Output:\n----------------------------------------------------------\n%s<end of output>\n'
            'Test time =   0.12 sec\n----------------------------------------------------------\nTest Passed.\n'
            '"%s" end time: Dec 14 21:14 UTC\n"%s" time elapsed: 00:00:00\n'
            '----------------------------------------------------------\n\n'
            % (n, name, n, name, name, name, output, name, name))


GTEST = '''Running main() from ./googletest/src/gtest_main.cc
[ RUN      ] Zutbseis.Rotation
/src/tests/test_zutbseis.cpp:268: Skipped
shared test data not found at /nowhere/css/waveforms

[  SKIPPED ] Zutbseis.Rotation (0 ms)
[ RUN      ] Zutbseis.GapModes
/src/tests/test_zutbseis.cpp:221: Skipped
shared test data not found at /nowhere/css/waveforms
[  SKIPPED ] Zutbseis.GapModes (0 ms)
[ RUN      ] Zutbseis.ArgumentsAndHandles
Skipped words in a case that runs
[       OK ] Zutbseis.ArgumentsAndHandles (1 ms)
[ RUN      ] Print.Pages
t.cpp:3: Skipped

[  SKIPPED ] Print.Pages (0 ms)
[ RUN      ] Print.Fails
[  FAILED  ] Print.Fails (2 ms)
[  PASSED  ] 1 test.
[  SKIPPED ] 3 tests, listed below:
[  SKIPPED ] Zutbseis.Rotation
[  SKIPPED ] Zutbseis.GapModes
[  SKIPPED ] Print.Pages
'''
VERBOSE = '''test_a (__main__.T.test_a) ... skipped 'pdftoppm (poppler-utils) is needed'
test_b (__main__.T.test_b)
Doc line. ... skipped "it's missing"
test_c (__main__.T.test_c) ...
  test_c (__main__.T.test_c) (i=0) ... skipped 'pdftoppm (poppler-utils) is needed'
test_d (__main__.T.test_d) ... ok

----------------------------------------------------------------------
Ran 4 tests in 0.001s

OK (skipped=3)
'''
QUIET = '''ss.
----------------------------------------------------------------------
Ran 3 tests in 0.001s

FAILED (failures=1, skipped=2)
'''
WHOLE = 'SKIPPED: Xvfb not installed (Debian package xvfb); the real-window test needs them\n'
LOG = ''.join(test_block(*t) for t in [(1, 'zelkutil_tests', GTEST), (2, 'python_print', VERBOSE),
                                        (3, 'python_quiet', QUIET), (4, 'python_map_window', WHOLE),
                                        (5, 'clean', 'nothing skipped here\n')])


class SkipSummary(unittest.TestCase):
    def run_summary(self, *args):
        done = subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ''))
        return done.stdout.splitlines()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.tmp.name, 'LastTest.log')
        with open(self.log, 'w') as f:
            f.write(LOG)

    def tearDown(self):
        self.tmp.cleanup()

    def test_every_kind_is_counted_with_its_reason(self):
        lines = self.run_summary(self.log)
        self.assertEqual(lines[-1], '== 9 skipped (8 cases inside test programs, 1 whole test); '
                                    'the reasons are listed above')
        self.assertEqual(lines[0], '== skipped, by reason:')
        end = lines.index('== where the tests failed:')
        rows = [re.match(r'^ +(\d+)  (.*)  \[(.*)\]$', line) for line in lines[1:end]]
        by_reason = {m.group(2): int(m.group(1)) for m in rows}
        self.assertEqual(by_reason, {
            'shared test data not found at /nowhere/css/waveforms': 2,
            'pdftoppm (poppler-utils) is needed': 2,
            "it's missing": 1,
            'no reason given': 1,
            'reason not printed (the test runs unittest without -v)': 2,
            'Xvfb not installed (Debian package xvfb); the real-window test needs them': 1})
        self.assertIn('[Zutbseis.Rotation, Zutbseis.GapModes]', '\n'.join(lines))
        self.assertIn('[python_map_window (the whole test)]', '\n'.join(lines))

    def test_failures_are_shown_at_the_end_whatever_came_before(self):
        noise = ''.join('row %d cannot be read\n' % i for i in range(5000))
        gtest = ('[ RUN      ] XV.Passes\n' + noise + '[       OK ] XV.Passes (5 ms)\n'
                 '[ RUN      ] XV.Fails\n' + noise + '/src/t.cpp:12: Failure\nExpected equality of these values:\n'
                 '  a\n    Which is: 1\n  b\n    Which is: 2\nlater text\n[  FAILED  ] XV.Fails (3 ms)\n'
                 '[ RUN      ] XV.Crashes\n/src/t.cpp:40: Failure\nValue of: ok\n'
                 '==77==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n')
        leak = ('[ RUN      ] L.A\n[       OK ] L.A (1 ms)\n==5==ERROR: LeakSanitizer: detected memory leaks\n'
                'SUMMARY: AddressSanitizer: 52 byte(s) leaked in 1 allocation(s).\n')
        python = 'FAIL: test_x (__main__.T.test_x)\nTraceback\nAssertionError: 1 != 2\n'
        with open(self.log, 'w') as f:
            f.write(test_block(1, 'xv_tests', gtest) + test_block(2, 'leaky', leak) +
                    test_block(3, 'python_x', python) + test_block(4, 'clean', '[ RUN      ] A.B\n[       OK ] A.B (0 ms)\n'))
        lines = self.run_summary(self.log)
        where = lines[lines.index('== where the tests failed:') + 1:-1]
        self.assertEqual(where, [
            '   failed  xv_tests: XV.Fails', '        /src/t.cpp:12: Failure', '        Expected equality of these values:',
            '          a', '            Which is: 1', '          b', '            Which is: 2',
            '   failed  xv_tests: XV.Crashes (ended inside it)', '        /src/t.cpp:40: Failure', '        Value of: ok',
            '        ==77==ERROR: AddressSanitizer: heap-use-after-free on address 0x1',
            '   failed  leaky', '        ==5==ERROR: LeakSanitizer: detected memory leaks',
            '   failed  leaky', '        SUMMARY: AddressSanitizer: 52 byte(s) leaked in 1 allocation(s).',
            '   failed  python_x', '        FAIL: test_x (__main__.T.test_x)'])
        self.assertEqual(lines[-1], '== 0 skipped: every case ran')

    def test_missing_shared_data_is_said_loudly(self):
        absent = os.path.join(self.tmp.name, 'no-data')
        lines = self.run_summary('--shared-data', absent, self.log)
        loud = [line for line in lines if line.startswith('!!')]
        self.assertIn('!! THE SHARED REAL DATA IS MISSING: ' + absent, loud)
        self.assertIn('!! 2 test cases that check real data were skipped; the run proves nothing about them.', loud)
        self.assertTrue(lines[-1].startswith('== 9 skipped'))
        os.mkdir(absent)
        self.assertEqual([line for line in self.run_summary('--shared-data', absent, self.log)
                          if line.startswith('!!')], [])

    def test_runs_are_totalled_and_a_clean_run_says_so(self):
        clean = os.path.join(self.tmp.name, 'clean.log')
        with open(clean, 'w') as f:
            f.write(test_block(1, 'clean', '[ RUN      ] A.B\n[       OK ] A.B (0 ms)\nOK\n'))
        self.assertEqual(self.run_summary(clean), ['== 0 skipped: every case ran'])
        lines = self.run_summary('--total', 'build=' + self.log, 'asan=' + clean, 'tsan=' + self.log)
        self.assertEqual(lines[-1], '== all runs: 18 skipped (16 cases inside test programs, 2 whole tests) '
                                    '(build 9, asan 0, tsan 9); the reasons are listed above')
        # During ctest's closing step the run's log is still LastTest.log.tmp,
        # and LastTest.log the run before.
        os.rename(clean, self.log + '.tmp')
        self.assertEqual(self.run_summary(self.log), ['== 0 skipped: every case ran'])
        # A dashboard run (ctest -T Test) keeps its log as LastTest_<tag>.log:
        # the newest log of the folder is the run's, not LastTest.log.
        os.remove(self.log + '.tmp')
        tagged = os.path.join(self.tmp.name, 'LastTest_20261214-2300.log')
        with open(tagged, 'w') as f:
            f.write(test_block(1, 'clean', 'SKIPPED: no clang\n'))
        os.utime(self.log, (1, 1))
        self.assertEqual(self.run_summary(self.log)[-1], '== 1 skipped (0 cases inside test programs, 1 whole '
                                                        'test); the reasons are listed above')
        # A build folder whose path holds '=' is no NAME=LOG.
        odd = os.path.join(self.tmp.name, 'a=b')
        os.mkdir(odd)
        with open(os.path.join(odd, 'x.log'), 'w') as f:
            f.write(LOG)
        self.assertTrue(self.run_summary(os.path.join(odd, 'x.log'))[-1].startswith('== 9 skipped'))
        missing = os.path.join(self.tmp.name, 'none.log')
        self.assertIn('== gone: no test log at ' + missing, self.run_summary('gone=' + missing))


if __name__ == '__main__':
    unittest.main(verbosity=2)

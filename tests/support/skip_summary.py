"""The closing lines of a test run: how many cases were skipped, and why.

CTest counts a test that passed with some of its cases skipped as passed,
so a run can say "100% tests passed" having run none of the checks that
need, say, the shared real data. This reads what every test printed (the
log CTest keeps of a run) and counts the skips inside the test programs as
well as the tests skipped whole:

- GoogleTest cases: "[  SKIPPED ] Suite.Case (N ms)", the reason being the
  text GoogleTest printed after "...: Skipped";
- Python unittest cases: "... skipped 'reason'" (verbose runs), checked
  against the closing "OK (skipped=N)" so that a quiet run's skips are
  counted too;
- whole tests: a line "SKIPPED: reason" (such tests end with CTest's skip
  status, 77).

    skip_summary.py [--shared-data DIR] [--total] [NAME=]LOG...

With --shared-data, a run without that folder says so loudly. Each LOG is
a CTest log (Testing/Temporary/LastTest.log), NAME naming its run; with
--total the last line counts over all of them (a run of several builds).
Always exits 0: the summary reports, the tests decide."""

import argparse
import collections
import os
import re
import sys

TEST_START = re.compile(r'^\d+/\d+ Test: (.+)$')
OUTPUT_START = re.compile(r'^-{20,}$')
OUTPUT_END = '<end of output>'
GTEST_RUN = re.compile(r'^\[ RUN      \] (\S+)$')
GTEST_SKIPPED = re.compile(r'^\[  SKIPPED \] (\S+) \(\d+ ms\)$')
GTEST_SKIP_AT = re.compile(r'^.*:\d+: Skipped$')
GTEST_ENDED = re.compile(r'^\[ {7}OK \]|^\[  FAILED  \]')
UNITTEST_SKIPPED = re.compile(r"\.\.\. skipped (?:'(.*)'|\"(.*)\")$")
UNITTEST_TOTAL = re.compile(r'^(?:OK|FAILED) \((?:.*, )?skipped=(\d+)(?:, .*)?\)$')
WHOLE_SKIP = re.compile(r'^SKIPPED: (.*)$')


def outputs(log_text):
    """(test name, its output lines) for every test of a CTest log."""
    lines = log_text.splitlines()
    i = 0
    while i < len(lines):
        m = TEST_START.match(lines[i])
        i += 1
        if not m:
            continue
        name = m.group(1)
        while i < len(lines) and lines[i] != 'Output:':
            i += 1
        i += 1
        if i < len(lines) and OUTPUT_START.match(lines[i]):
            i += 1
        start = i
        while i < len(lines) and lines[i] != OUTPUT_END:
            i += 1
        yield name, lines[start:i]


def skips_of(name, output):
    """[(test, case or None for the whole test, reason)] of one test."""
    found = []
    case, case_lines = None, []
    unittest_named, unittest_total = 0, 0
    for line in output:
        line = line.rstrip('\r')
        m = GTEST_RUN.match(line)
        if m:
            case, case_lines = m.group(1), []
            continue
        m = GTEST_SKIPPED.match(line)
        if m:
            reason = ''
            for k, text in enumerate(case_lines if case == m.group(1) else []):
                if GTEST_SKIP_AT.match(text):
                    reason = ' '.join(t.strip() for t in case_lines[k + 1:] if t.strip())
            found.append((name, m.group(1), reason or 'no reason given'))
            case = None
            continue
        if case is not None:
            if GTEST_ENDED.match(line):
                case = None
            else:
                case_lines.append(line)
            continue
        m = UNITTEST_SKIPPED.search(line)
        if m:
            unittest_named += 1
            found.append((name, line.split(' ... ')[0].strip() or None, m.group(1) or m.group(2) or
                          'no reason given'))
            continue
        m = UNITTEST_TOTAL.match(line)
        if m:
            unittest_total += int(m.group(1))
            continue
        m = WHOLE_SKIP.match(line)
        if m:
            found.append((name, None, m.group(1).strip()))
    for _ in range(unittest_total - unittest_named):
        found.append((name, 'a Python case', 'reason not printed (the test runs unittest without -v)'))
    return found


GTEST_FAILURE_AT = re.compile(r'^.*:\d+: Failure$')
GTEST_FAILED = re.compile(r'^\[  FAILED  \] (\S+) \(\d+ ms\)$')
SANITIZER = re.compile(r'ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|^SUMMARY: |'
                       r'^terminate called|Segmentation fault|^Fatal Python error')
UNITTEST_FAILED = re.compile(r'^(FAIL|ERROR): \S+')
SHOWN_LINE = 200


def failures_of(name, output):
    """[(test, case or None, lines)] saying where a test failed: the
    assertion lines of every failed GoogleTest case (and of a case a crash
    ended), the sanitizers' and the C library's last words, the Python
    cases that failed; few lines each, so that the end of a long run shows
    them whatever the tests printed before."""
    found = []
    case, lines, take = None, [], 0
    for raw in output:
        line = raw.rstrip('\r')
        m = GTEST_RUN.match(line)
        if m:
            case, lines, take = m.group(1), [], 0
            continue
        m = GTEST_FAILED.match(line)
        if m and m.group(1) == case:
            found.append((name, case, lines[:12] or ['(no assertion printed)']))
            case, lines, take = None, [], 0
            continue
        if GTEST_ENDED.match(line):
            case, lines, take = None, [], 0
            continue
        if GTEST_FAILURE_AT.match(line):
            take = 6
        if SANITIZER.search(line) or UNITTEST_FAILED.match(line):
            if case is None:
                found.append((name, None, [line[:SHOWN_LINE]]))
            else:
                lines.append(line[:SHOWN_LINE])
            continue
        if take:
            lines.append(line[:SHOWN_LINE])
            take -= 1
    if case is not None and lines:
        found.append((name, case + ' (ended inside it)', lines[:12]))
    return found


def show_failures(failures, out):
    if not failures:
        return
    print('== where the tests failed:', file=out)
    shown = 0
    for test, case, lines in failures:
        if shown >= 80:
            print('   ... (%d more)' % (len(failures) - failures.index((test, case, lines))), file=out)
            break
        print('   failed  %s%s' % (test, ': ' + case if case else ''), file=out)
        for line in lines:
            print('        ' + line, file=out)
        shown += 1 + len(lines)


def newest_log(path):
    """The log of the run that just ended, given where a plain run keeps it.

    While ctest runs its closing step, the log of the run is still being
    written beside its final name (LastTest.log.tmp), and LastTest.log
    holds the run before; a dashboard run (ctest -T Test) names its log
    LastTest_<tag>.log instead. So: the newest log being written in that
    folder, else the newest finished one."""
    if os.path.exists(path + '.tmp'):
        return path + '.tmp'
    if os.path.basename(path) != 'LastTest.log':
        return path
    folder = os.path.dirname(path) or '.'
    try:
        names = os.listdir(folder)
    except OSError:
        return path
    def newest(suffix):
        found = [os.path.join(folder, n) for n in names
                 if n.startswith('LastTest') and n.endswith(suffix)]
        return max(found, key=lambda p: os.stat(p).st_mtime) if found else None
    return newest('.log.tmp') or newest('.log') or path


def read_log(path):
    path = newest_log(path)
    try:
        with open(path, errors='replace') as f:
            text = f.read()
    except OSError:
        return None
    skips, failures = [], []
    for name, output in outputs(text):
        skips.extend(skips_of(name, output))
        failures.extend(failures_of(name, output))
    return skips, failures


def show(run, skips, out):
    if not skips:
        return
    by_reason = collections.OrderedDict()
    for test, case, reason in skips:
        by_reason.setdefault(reason, []).append(case if case else test + ' (the whole test)')
    print('== %sskipped, by reason:' % (run + ': ' if run else ''), file=out)
    for reason, cases in sorted(by_reason.items(), key=lambda kv: (-len(kv[1]), kv[0])):
        shown = ', '.join(cases[:3]) + (', ...' if len(cases) > 3 else '')
        print('   %4d  %s  [%s]' % (len(cases), reason, shown), file=out)


def counted(skips):
    whole = sum(1 for _, case, _ in skips if case is None)
    return '%d skipped (%d %s inside test programs, %d whole %s)' % (
        len(skips), len(skips) - whole, 'case' if len(skips) - whole == 1 else 'cases', whole,
        'test' if whole == 1 else 'tests')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--shared-data')
    parser.add_argument('--total', action='store_true')
    parser.add_argument('logs', nargs='+')
    args = parser.parse_args()
    out = sys.stdout
    runs, failures = [], []
    for spec in args.logs:
        # NAME=LOG, where a name holds neither '=' nor '/': a path may
        # hold '=' itself.
        m = re.match(r'^([^=/]+)=(.*)$', spec)
        run, path = (m.group(1), m.group(2)) if m else ('', spec)
        read = read_log(path)
        if read is None:
            print('== %s: no test log at %s' % (run or 'the run', path), file=out)
            continue
        runs.append((run, read[0]))
        failures.extend(read[1])
    for run, skips in runs:
        show(run, skips, out)
    show_failures(failures, out)
    every = [s for _, skips in runs for s in skips]
    if args.shared_data and not os.path.isdir(args.shared_data):
        data = sum(1 for _, _, reason in every if 'shared' in reason.lower())
        bar = '!' * 78
        print(bar, file=out)
        print('!! THE SHARED REAL DATA IS MISSING: %s' % args.shared_data, file=out)
        print('!! %d test cases that check real data were skipped; the run proves nothing about them.' % data,
              file=out)
        print('!! Point the build at the data (cmake -DQV_SHARED_DATA=DIR) and run the tests again.', file=out)
        print(bar, file=out)
    if args.total and len(runs) > 1:
        parts = ', '.join('%s %d' % (run or 'run', len(skips)) for run, skips in runs)
        print('== all runs: %s (%s); the reasons are listed above' % (counted(every), parts), file=out)
    elif runs:
        print('== %s; the reasons are listed above' % counted(every) if every else '== 0 skipped: every case ran',
              file=out)
    return 0


if __name__ == '__main__':
    sys.exit(main())

"""examples/xv_follow.py through zqpy on a generated catalogue: it prints
the newest events, an event that another process appends while it follows
the catalogue is printed as it comes, and so is an older event (not
expanded in the cache) whose magnitudes are rewritten in place."""

import os
import queue
import subprocess
import sys
import tempfile
import threading
import unittest

from xv_append import age_files

HERE = os.path.dirname(os.path.abspath(sys.argv[0]))


def rewrite_magnitudes(path, evid, by):
    """Adds by to the magnitude of every netmag row of evid, writing the
    rows over themselves (the file keeps its size); the new values rounded
    to a tenth, as the example prints them."""
    # magid net orid evid magtype nsta magnitude ...: the evid at 27, the
    # magnitude at 52, 7 characters wide.
    with open(path, 'r+b') as f:
        rows = f.read().decode('ascii').split('\n')
        raised = set()
        for i, row in enumerate(rows):
            if len(row) > 59 and int(row[27:35]) == evid:
                value = float(row[52:59]) + by
                rows[i] = row[:52] + '%7.2f' % value + row[59:]
                raised.add(round(value, 1))
        f.seek(0)
        f.write('\n'.join(rows).encode('ascii'))
    return raised


class FollowExample(unittest.TestCase):
    def test_prints_the_newest_events_and_an_appended_one(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, 'cat')
            subprocess.run([os.environ['CATALOG_GEN'], '-e', '6', '-s', '5', db], check=True,
                           stdout=subprocess.DEVNULL)
            age_files(db)
            example = subprocess.Popen([os.environ['ZQPY'], os.environ['XV_FOLLOW'], db, '8', '3'],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True)
            lines = queue.Queue()

            def read():
                for text in example.stdout:
                    lines.put(text.rstrip('\n'))
                lines.put(None)
            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            try:
                seen = []
                while not seen or not seen[-1].startswith('following '):
                    text = lines.get(timeout=60)
                    if text is None:
                        self.fail('the example ended early: %s' % example.stderr.read())
                    seen.append(text)
                # Catalogue events are spaced in time by evid: 6, 5, 4 are the newest.
                self.assertEqual(seen[0], 'newest 3 of 6 events in %s:' % db)
                self.assertEqual([int(t.split()[0]) for t in seen[1:4]], [6, 5, 4])
                appended = subprocess.run([sys.executable, os.path.join(HERE, 'xv_append.py'), db, '777'],
                                          capture_output=True, text=True, timeout=60)
                self.assertEqual(appended.stdout, 'appended 777\n', appended.stderr)
                followed = []
                while not followed or followed[-1].split()[0] != '777':
                    text = lines.get(timeout=60)
                    if text is None:
                        self.fail('the example ended before it printed 777: %s' % followed)
                    followed.append(text)
                # Every magnitude of event 2 one unit up, written over the
                # rows in place: the report names no event.
                raised = rewrite_magnitudes(db + '.netmag', 2, 1.0)
                while True:
                    text = lines.get(timeout=60)
                    if text is None:
                        break
                    followed.append(text)
                self.assertEqual(example.wait(timeout=60), 0, example.stderr.read())
            finally:
                if example.poll() is None:
                    example.kill()
                example.wait()
                reader.join(10)
                example.stdout.close()
                example.stderr.close()
            changed = [t for t in followed if t.split()[0] == '2']
            self.assertEqual(len(changed), 1, followed)
            self.assertIn(float(changed[0].split()[-2]), raised, changed)
            events = [t for t in followed if t.split()[0] == '777']
            self.assertEqual(len(events), 1, followed)
            # The appended origin: 1.0 N, 2.0 E, 10 km, magnitude 3.5 ml.
            self.assertRegex(events[0],
                             r'^ +777  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +1\.000 +2\.000 +10\.0 km +3\.5 ml$')


if __name__ == '__main__':
    unittest.main(verbosity=2)

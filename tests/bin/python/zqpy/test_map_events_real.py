"""examples/map_events.py through zqpy on the real catalogue of the shared
data, read where it lies: its rows' load dates are null ("-"), so the
catalogue names no last modified event and the example selects none. The
run must end by its own timer, with no traceback and no message of the
example's. Skipped (status 77) when the shared data is absent."""

import os
import subprocess
import sys
import unittest

DB = os.path.join(os.environ.get('QV_SHARED_DATA', ''), 'css', 'events', 'sample_css')


class MapEventsReal(unittest.TestCase):
    def test_real_catalogue_without_a_last_modified_event(self):
        env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
        proc = subprocess.run([os.environ['ZQPY'], os.environ['QV_EXAMPLE'], DB, '1'], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120)
        err = proc.stderr.decode('utf-8', 'replace')
        self.assertEqual(proc.returncode, 0, err)
        self.assertNotIn('Traceback', err)
        self.assertNotIn('map_events:', err)
        self.assertNotIn(b'selected', proc.stdout)


if __name__ == '__main__':
    if not os.path.exists(DB + '.event'):
        print('skipped: no shared data at %s' % DB)
        sys.exit(77)
    unittest.main()

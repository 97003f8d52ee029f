"""What the messages that failed calls leave queued cost the calls after
them: a forced refresh of the event cache, a value function, a spreadsheet
of callbacks' worth of failing calls, each measured with nothing left
queued and again after 20,000 failed calls left their messages (10,000
configures with a key the item does not have, which succeed and leave one
message on the server's thread, and 10,000 value functions naming no
procedure, which leave one on the script's thread). Nothing reads those
messages, as in a long-running script.

    QT_QPA_PLATFORM=offscreen QUORVANE=build-bench build-bench/bin/zqpy bench/bench_left_messages.py

Each figure is the median of 7 rounds of at least 0.3 s; the ratio is
the time per call after over the time per call before (1 means the left
messages cost nothing; the register's bound keeps at most 4096 of them).
A build whose error replies emptied the whole register pays for the left
messages only in the first failing call, which the median hides; its
forced refreshes paid in every one."""

import os
import subprocess
import sys
import tempfile
import time

QUORVANE = os.environ['QUORVANE']
sys.path.append(os.path.join(QUORVANE, 'data', 'python'))
from quorvane import _xv, _zqplot  # noqa: E402

ROUNDS = 7
MIN_SECONDS = 0.3
LEFT = 20000
EVENTS = 200


def magnitude_of(client, view, index):
    return float(index)


def rate(work):
    rates = []
    for _ in range(ROUNDS):
        n = 0
        start = time.perf_counter()
        while True:
            work(n)
            n += 1
            elapsed = time.perf_counter() - start
            if n >= 3 and elapsed >= MIN_SECONDS:
                break
        rates.append(n / elapsed)
    return sorted(rates)[ROUNDS // 2]


def main():
    with tempfile.TemporaryDirectory() as d:
        db = os.path.join(d, 'cat')
        subprocess.run([os.path.join(QUORVANE, 'bench', 'catalog_gen'), '-e', str(EVENTS), db], check=True,
                       stdout=subprocess.DEVNULL)
        server = _xv._xv_server_create(db)
        client = _xv._xv_client_create(server)
        view = _xv._xv_server_events_get(client)
        viewport = _zqplot._zqplot_viewport(_zqplot._zqplot_frame('none', 0))
        devnull = os.open(os.devnull, os.O_WRONLY)
        saved = os.dup(2)

        def failing(n):
            # Its failure line goes to standard error, silenced here.
            os.dup2(devnull, 2)
            _zqplot._zqplot_show('nosuchwidget')
            os.dup2(saved, 2)

        paths = [
            ('forced refresh', lambda n: _xv._xv_server_events_refresh(server, 1)),
            ('value function', lambda n: _xv._xv_events_get_value_function(client, view, 'magnitude_of', n % EVENTS)),
            ('failing call (error text)', failing),
            ('configure', lambda n: _zqplot._zqplot_configure(viewport, 'fill', 'white')),
        ]
        before = [rate(work) for _, work in paths]
        # Python prints why each value function failed: silenced too.
        os.dup2(devnull, 2)
        for i in range(LEFT // 2):
            _zqplot._zqplot_configure(viewport, 'nosuchkey%d' % i, '1')
            _xv._xv_events_get_value_function(client, view, 'nosuchproc', 0)
        os.dup2(saved, 2)
        after = [rate(work) for _, work in paths]
        print('calls per second with 0 and %d messages left queued by failed calls' % LEFT)
        print('%-28s %12s %12s %8s' % ('path', 'left 0', 'left %d' % LEFT, 'ratio'))
        for (name, _), b, a in zip(paths, before, after):
            # Time per call after over time per call before.
            print('%-28s %12.1f %12.1f %8.2f' % (name, b, a, b / a))


main()

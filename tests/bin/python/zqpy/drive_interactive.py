"""Run through zqpy: runs the interactive demo named by the first argument
and drives it in steps told on standard input. After the window is up it
writes "shown"; at the next line it presses the demo's Next button four
times (as a click does, on the Qt thread) and writes "clicked"; at the
next line, or the end of input, it ends the command loop."""

import runpy
import sys
import threading
import time

import _zqgrab
from quorvane import _zqplot


def say(word):
    sys.stdout.write(word + '\n')
    sys.stdout.flush()


def drive():
    demo = None
    while True:
        demo = sys.modules['__main__'].__dict__
        if 'table' in demo and 'buttons' in demo:
            try:
                _zqgrab.grab(demo['table'])
                break
            except RuntimeError:
                pass  # the demo has not entered the Qt loop yet
        time.sleep(0.05)
    say('shown')
    sys.stdin.readline()
    nexts = [handle for handle, label in demo['buttons'].items() if label == 'Next']
    for _ in range(4):
        _zqgrab.activate(nexts[0])
    say('clicked')
    sys.stdin.readline()
    _zqplot._zqplot_quit()


threading.Thread(target=drive, daemon=True).start()
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name='__main__')

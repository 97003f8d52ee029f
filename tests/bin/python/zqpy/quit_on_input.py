"""Run through zqpy: runs the script named by the first argument as zqpy
would run it (with the arguments after it), and ends the command loop as
soon as a line, or the end of file, arrives on standard input. The test
that starts it decides when the window has been looked at."""

import runpy
import sys
import threading

from quorvane import _zqplot


def quit_on_input():
    sys.stdin.readline()
    _zqplot._zqplot_quit()


threading.Thread(target=quit_on_input, daemon=True).start()
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name='__main__')

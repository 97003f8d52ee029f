"""Run through zqpy: runs the interactive demo named by the first argument
and drives it in steps told on standard input. After the window is up it
writes "shown"; at the next line it presses the demo's Next button four
times (as a click does, on the Qt thread) and writes "clicked"; at the
next line, or the end of input, it ends the command loop."""

import sys

import _zqgrab
from quorvane import _zqplot
from zqtest import drive_script, say, script_once_shown


def drive():
    demo = script_once_shown(('table', 'buttons'), 'table')
    say('shown')
    sys.stdin.readline()
    nexts = [handle for handle, label in demo['buttons'].items() if label == 'Next']
    for _ in range(4):
        _zqgrab.activate(nexts[0])
    say('clicked')
    sys.stdin.readline()
    _zqplot._zqplot_quit()


drive_script(drive)

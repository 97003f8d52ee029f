"""Reference Butterworth filtering for the filter tests.

Usage: scipy_oracle.py CASES

CASES holds one case a line: "FS FLOW OLOW FHIGH OHIGH ZEROPHASE INPUT".
For each case the script prints "C" and the case's number, the
second-order sections of the high-pass (order OLOW, corner FLOW) followed
by those of the low-pass (order OHIGH, corner FHIGH), one "S" line each,
then the samples of INPUT (one number a line) filtered through them, one
"Y" line each: forwards from rest, and with ZEROPHASE 1 a second pass
backwards from rest. One run for all cases: importing scipy is slow.
"""
import sys

import numpy as np
from scipy import signal


def main():
    with open(sys.argv[1]) as cases:
        for number, line in enumerate(cases):
            fs, flow, olow, fhigh, ohigh, zero, path = line.split()
            fs, flow, fhigh = float(fs), float(flow), float(fhigh)
            olow, ohigh, zero = int(olow), int(ohigh), int(zero)
            parts = []
            if olow > 0:
                parts.append(signal.butter(olow, flow, "highpass", fs=fs, output="sos"))
            if ohigh > 0:
                parts.append(signal.butter(ohigh, fhigh, "lowpass", fs=fs, output="sos"))
            sos = np.vstack(parts)
            x = np.loadtxt(path, dtype=np.float64)
            y = signal.sosfilt(sos, x)
            if zero:
                y = signal.sosfilt(sos, y[::-1])[::-1]
            print("C %d" % number)
            for s in sos:
                print("S " + " ".join(repr(float(v)) for v in s))
            for v in y:
                print("Y " + repr(float(v)))


if __name__ == "__main__":
    main()

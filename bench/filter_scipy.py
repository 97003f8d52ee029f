"""The scipy side of bench_wavefilt: times scipy.signal.sosfilt over N
samples with the sections of a 4th-order Butterworth high-pass at 1 Hz
followed by a 4th-order low-pass at 5 Hz (100 samples per second), the
same sections the C++ side runs. Prints the best wall time of three runs
in seconds. Usage: filter_scipy.py N"""
import sys
import time

import numpy as np
from scipy import signal


def main():
    n = int(sys.argv[1])
    fs = 100.0
    sos = np.vstack([signal.butter(4, 1.0, "highpass", fs=fs, output="sos"),
                     signal.butter(4, 5.0, "lowpass", fs=fs, output="sos")])
    i = np.arange(n, dtype=np.float64)
    x = (20000 * np.sin(i * 0.001) + 300 * np.sin(i * 0.37) + (i * 7919 % 41) - 20).astype(np.float32)
    best = None
    for _ in range(3):
        t = time.perf_counter()
        y = signal.sosfilt(sos, x)
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    assert y.shape[0] == n
    print("%.6f" % best)


if __name__ == "__main__":
    main()

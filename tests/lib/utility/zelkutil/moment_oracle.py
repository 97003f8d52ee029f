"""Reference eigen systems for the moment-tensor tests.

Reads lines of six tensor components (m1 m2 m3 m4 m5 m6, the matrix
[[m1, m4, m5], [m4, m2, m6], [m5, m6, m3]]) from standard input and prints,
per line, the ascending eigenvalues and unit eigenvectors of the tensor,
then the ascending eigenvalues of its deviatoric part (trace / 3 removed),
all from numpy.linalg.eigh, as 15 + 3 numbers on one line.
"""
import sys

import numpy as np

for line in sys.stdin:
    m = [float(v) for v in line.split()]
    if len(m) != 6:
        continue
    a = np.array([[m[0], m[3], m[4]], [m[3], m[1], m[5]], [m[4], m[5], m[2]]])
    w, v = np.linalg.eigh(a)
    dev = a - np.eye(3) * np.trace(a) / 3.0
    wd = np.linalg.eigvalsh(dev)
    out = list(w) + [v[j, i] for i in range(3) for j in range(3)] + list(wd)
    print(" ".join("%.17g" % x for x in out))

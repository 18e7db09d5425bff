# SPDX-License-Identifier: Apache-2.0
"""Whole processes A and B run in turn, A B A B ..., N pairs after a warm-up:
median wall milliseconds of each and the median of the per-pair ratios A/B.
  pairs.py LABEL N -- A... -- B..."""
import statistics
import subprocess
import sys
import time

label, n = sys.argv[1], int(sys.argv[2])
rest = sys.argv[4:]
split = rest.index("--")
a, b = rest[:split], rest[split + 1:]


def once(cmd):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit(f"{label}: {' '.join(cmd)} exited {r.returncode}")
    return (time.perf_counter() - t0) * 1000


for cmd in (a, b):
    once(cmd)
ta, tb, ratio = [], [], []
for i in range(n):
    order = (a, b) if i % 2 == 0 else (b, a)
    t = {id(c): once(c) for c in order}
    ta.append(t[id(a)])
    tb.append(t[id(b)])
    ratio.append(ta[-1] / tb[-1])
print(f"{label:<44} {statistics.median(ta):8.2f} {statistics.median(tb):8.2f} {statistics.median(ratio):7.2f}x")

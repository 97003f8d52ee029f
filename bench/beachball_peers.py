#!/usr/bin/python3
"""The peer side of bench_beachballs: matplotlib drawing 10,000 beach-ball
symbols into an image of the same size (Agg, 800 x 600 pixels at 100 dpi).
Each symbol is what a double couple shows: an outlined circle and its two
compressional quadrants as filled wedges, all in one PatchCollection (the
quickest way matplotlib offers for many patches). The wedge angles come
from a strike per symbol; matplotlib computes no mechanism.

  first   make the figure, the 30,000 patches and render it once
  cached  render the unchanged figure again (canvas.draw)

Usage: beachball_peers.py COUNT WIDTH HEIGHT REPEATS
Prints one JSON object {"matplotlib": {"first": s, "cached": s, "version":
v}} with median seconds, or {"matplotlib": {"error": text}}.
"""

import json
import statistics
import sys
import time


def median_time(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def bench(count, width, height, repeats):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.collections import PatchCollection
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.patches import Circle, Wedge

    side = int(count ** 0.5 + 0.999)
    state = {}

    def make():
        fig = Figure(figsize=(width / 100.0, height / 100.0), dpi=100)
        canvas = FigureCanvasAgg(fig)
        ax = fig.add_axes([0, 0, 1, 1])
        ax.set_xlim(0, side)
        ax.set_ylim(0, side)
        ax.set_axis_off()
        circles, wedges = [], []
        for k in range(count):
            x, y = k % side + 0.5, k // side + 0.5
            strike = (k * 37) % 360
            circles.append(Circle((x, y), 0.4))
            wedges.append(Wedge((x, y), 0.4, strike, strike + 90))
            wedges.append(Wedge((x, y), 0.4, strike + 180, strike + 270))
        ax.add_collection(PatchCollection(circles, facecolor="white", edgecolor="black", linewidth=0.5))
        ax.add_collection(PatchCollection(wedges, facecolor="red", edgecolor="none"))
        canvas.draw()
        state["canvas"] = canvas

    first = median_time(make, repeats)
    cached = median_time(lambda: state["canvas"].draw(), repeats)
    return {"first": first, "cached": cached, "version": matplotlib.__version__}


def main():
    count, width, height, repeats = (int(v) for v in sys.argv[1:5])
    try:
        result = bench(count, width, height, repeats)
    except Exception as e:  # a missing or broken peer is reported, not fatal
        result = {"error": str(e)}
    print(json.dumps({"matplotlib": result}))


if __name__ == "__main__":
    main()

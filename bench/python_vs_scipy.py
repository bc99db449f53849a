"""Toolkit entry points of the module side by side with their NumPy/SciPy peers on float32
rasters: our time, the peer's time and the ratio (ours / peer; below 1 we are faster).

Run: PYTHONPATH=build/python /usr/bin/python3 bench/python_vs_scipy.py [SIZE ...]
Not a test: the figures depend on the machine and its load.
"""
import sys
import time
import warnings

import numpy as np
from scipy import interpolate, ndimage

import VQR_Retrieval as V

warnings.simplefilter("ignore", DeprecationWarning)  # interp2d, the peer of interpol2d


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def cases(a):
    n = a.shape[0]
    k = n // 3
    grid = np.random.default_rng(1).random((8, 8))
    xs = np.linspace(0.0, 7.0, n)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        peer2d = interpolate.interp2d(np.arange(8.0), np.arange(8.0), grid, kind="linear")
    return [
        ("no-op smooth(a, 1) / copy", lambda: V.smooth(a, 1), lambda: a.copy(), 3),
        ("smooth 3 / uniform_filter", lambda: V.smooth(a, 3), lambda: ndimage.uniform_filter(a, 3, mode="nearest"), 3),
        ("smooth 15 / uniform_filter", lambda: V.smooth(a, 15), lambda: ndimage.uniform_filter(a, 15, mode="nearest"), 3),
        ("median 3 / median_filter", lambda: V.median_filter_2d(a, 3), lambda: ndimage.median_filter(a, 3), 2),
        ("median 5 / median_filter", lambda: V.median_filter_2d(a, 5), lambda: ndimage.median_filter(a, 5), 1),
        ("median 9 / median_filter", lambda: V.median_filter_2d(a, 9), lambda: ndimage.median_filter(a, 9), 1),
        ("rebin /3 / reshape-mean", lambda: V.rebin(a, k, k), lambda: a.reshape(k, 3, k, 3).mean(axis=(1, 3)), 3),
        ("congrid /3 / zoom", lambda: V.congrid(a, (k, k)), lambda: ndimage.zoom(a, 1.0 / 3.0, order=1), 3),
        ("congrid x1.5 / zoom", lambda: V.congrid(a, (n * 3 // 2, n * 3 // 2)),
         lambda: ndimage.zoom(a, 1.5, order=1), 1),
        ("interpol2d / interp2d", lambda: V.interpol2d(grid, xs, xs), lambda: peer2d(xs, xs), 3),
    ]


def main():
    sizes = [int(s) for s in sys.argv[1:]] or [1830, 5490]
    rng = np.random.default_rng(0)
    print("%-30s %6s %10s %10s %7s" % ("entry point / peer", "size", "ours s", "peer s", "ratio"))
    for n in sizes:
        a = rng.random((n, n), dtype=np.float32) * 10000
        for name, ours, peer, repeat in cases(a):
            if n > 2000 and "median 9" in name:
                repeat = 1
            t_ours = best(ours, repeat)
            t_peer = best(peer, repeat)
            print("%-30s %6d %10.4f %10.4f %7.2f" % (name, n, t_ours, t_peer, t_ours / t_peer), flush=True)


if __name__ == "__main__":
    main()

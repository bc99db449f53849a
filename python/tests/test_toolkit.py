"""Toolkit functions side by side with NumPy and SciPy on random and edge inputs."""
import numpy as np
import pytest
from scipy import interpolate, ndimage, signal

import VQR_Retrieval as V
from conftest import require

rng = np.random.default_rng(2024)


def ascending(n):
    return np.cumsum(rng.uniform(0.1, 2.0, n)) - 3.0


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_interplin_against_interp1d(dtype):
    require("interplin")
    x = ascending(9).astype(dtype)
    v = rng.normal(size=9).astype(dtype)
    u = np.concatenate([rng.uniform(x[0] - 3, x[-1] + 3, 40), x]).astype(dtype)
    oracle = interpolate.interp1d(x, v, fill_value="extrapolate")(u)
    got = V.interplin(v, x, u)
    assert got.dtype == dtype and got.shape == u.shape
    assert np.allclose(got, oracle, rtol=1e-5 if dtype == np.float32 else 1e-12, atol=1e-5)
    assert np.array_equal(V.interpol(v, x, u), got)


def test_interplin_edge_cases():
    require("interplin")
    assert np.array_equal(V.interplin([10.0, 20.0, 40.0], [0.0, 1.0, 3.0], 2.0), [30.0])
    assert np.array_equal(V.interplin(np.array([10.0, 20.0, 40.0]), np.array([0.0, 1.0, 3.0]),
                                      np.array([-1.0, 0.0, 3.0, 5.0])), [0, 10, 40, 60])
    ints = V.interplin(np.array([10, 20, 40]), np.array([0, 1, 3]), np.array([2]))
    assert ints.dtype.kind == "i" and ints[0] == 30


@pytest.mark.parametrize("mode", ["nearest", "reflect"])
@pytest.mark.parametrize("shape, filt", [((17,), 3), ((9, 11), 5), ((6, 7), 4), ((5, 4, 6), 3), ((3, 3), 7)])
def test_smooth_against_uniform_filter(mode, shape, filt):
    require("smooth")
    data = rng.normal(size=shape)
    for d in (data, data.astype(np.float32)):
        oracle = ndimage.uniform_filter(d, filt, mode=mode).astype(np.float32)
        got = V.smooth(d, filt, mode == "nearest")
        assert got.dtype == np.float32
        assert np.allclose(got, oracle, rtol=1e-6, atol=1e-6)
    # Integer input is stored in its own type between the passes.
    ints = rng.integers(0, 200, size=shape).astype(np.uint8)
    assert np.array_equal(V.smooth(ints, filt, mode == "nearest"),
                          ndimage.uniform_filter(ints, filt, mode=mode).astype(np.float32))


def test_smooth_examples():
    require("smooth")
    assert np.allclose(V.smooth(np.array([0.0, 0, 9, 0, 0]), 3), [0, 3, 3, 3, 0])
    assert np.allclose(V.smooth(np.array([9.0, 0, 0]), 5), [5.4, 3.6, 1.8])
    assert np.allclose(V.smooth(np.array([9.0, 0, 0]), 5, False), [3.6, 3.6, 1.8])
    assert np.array_equal(V.smooth(np.array([[1, 2], [2, 2]], np.uint8), 2), np.ones((2, 2), np.float32))


@pytest.mark.parametrize("width", [3, 5])
def test_median_filter_2d_interior_against_medfilt(width):
    require("median_filter_2d")
    arr = rng.integers(0, 50, size=(12, 15)).astype(np.float64)
    got = V.median_filter_2d(arr, width)
    oracle = signal.medfilt(arr, width).astype(np.float32)
    h = width // 2
    assert got.dtype == np.float32 and got.shape == arr.shape
    assert np.array_equal(got[h:-h, h:-h], oracle[h:-h, h:-h])
    ints = arr.astype(np.int16)
    assert np.array_equal(V.median_filter_2d(ints, 1), ints.astype(np.float32))


@pytest.mark.parametrize("n", [2, 7, 50])
def test_regress_against_lstsq(n):
    require("regress")
    x = rng.normal(size=n)
    y = 3.0 - 2.0 * x + rng.normal(scale=0.1, size=n)
    slope, intercept = np.linalg.lstsq(np.vstack([x, np.ones(n)]).T, y, rcond=-1)[0]
    assert np.allclose(V.regress(x, y), [intercept, slope], rtol=1e-12, atol=1e-12)


def test_regress_rank_deficient_minimum_norm():
    require("regress")
    x, y = np.zeros(3), np.array([1.0, 2.0, 3.0])
    oracle = np.linalg.lstsq(np.vstack([x, np.ones(3)]).T, y, rcond=-1)[0][::-1]
    assert np.allclose(V.regress(x, y), oracle) and np.allclose(oracle, [2.0, 0.0])
    x = np.full(4, 3.0)
    y = np.array([1.0, 2.0, 3.0, 4.0])
    assert np.allclose(V.regress(x, y), np.linalg.lstsq(np.vstack([x, np.ones(4)]).T, y, rcond=-1)[0][::-1])


@pytest.mark.parametrize("rows, cols", [(2, 2), (5, 7)])
def test_interpol2d_against_map_coordinates(rows, cols):
    require("interpol2d")
    lp = rng.normal(size=(rows, cols))
    x = rng.uniform(-1, cols, 6)
    y = rng.uniform(-1, rows, 4)
    xs, ys = np.sort(x), np.sort(y)
    yy, xx = np.meshgrid(ys, xs, indexing="ij")
    oracle = ndimage.map_coordinates(lp, [yy, xx], order=1, mode="nearest")
    got = V.interpol2d(lp, x, y)
    assert got.dtype == np.float32 and got.shape == (4, 6)
    assert np.allclose(got, oracle, rtol=1e-5, atol=1e-5)
    assert np.allclose(V.bilinear_interpolation(lp, x, y), got.T)


def test_bilinear_interpolation_corners():
    require("bilinear_interpolation")
    assert np.array_equal(V.bilinear_interpolation([1, 2, 3, 4], 0.5, 0.5), np.array([[2.5]], np.float32))
    assert np.array_equal(V.bilinear_interpolation([1, 2, 3, 4], [0, 1], 0), [[1], [2]])
    assert np.array_equal(V.bilinear_interpolation([1, 2, 3, 4], 0, [0, 1]), [[1, 3]])


@pytest.mark.parametrize("shape, target", [((4, 6), (2, 3)), ((6, 4), (1, 1)), ((6, 4), (6, 4)), ((12,), (3,))])
def test_rebin_against_block_mean(shape, target):
    require("rebin")
    a = rng.normal(size=shape)
    blocks = []
    for s, t in zip(shape, target):
        blocks += [t, s // t]
    oracle = a.reshape(blocks).mean(axis=tuple(range(1, 2 * len(shape), 2)))
    assert np.allclose(V.rebin(a, *target), oracle, rtol=1e-12)


@pytest.mark.parametrize("shape, target", [((12, 10), (4, 5)), ((6, 4, 9), (2, 4, 3)), ((6, 4, 9), (3, 1, 9)),
                                           ((4, 6, 10), (4, 3, 2))])
def test_rebin_float32_sums_axis_by_axis(shape, target):
    # Bit for bit: each axis summed in order over the whole array, then divided axis by axis.
    require("rebin")
    a = rng.normal(size=shape).astype(np.float32) * 1000
    s = a
    for k, t in enumerate(target):
        f = s.shape[k] // t
        if f > 1:
            blocks = s.reshape(s.shape[:k] + (t, f) + s.shape[k + 1:])
            acc = blocks[(slice(None),) * (k + 1) + (0,)].copy()
            for i in range(1, f):
                acc += blocks[(slice(None),) * (k + 1) + (i,)]
            s = acc
    for k, t in enumerate(target):
        s = s / np.float32(shape[k] // t)
    got = V.rebin(a, *target)
    assert got.dtype == np.float32
    assert np.array_equal(got, s)


def test_rebin_integer_floor_division():
    require("rebin")
    a = np.array([[1, 2, 3, 4], [5, 6, 7, 8]])
    assert np.array_equal(V.rebin(a.astype(np.float32), 1, 2), [[3.5, 5.5]])
    assert np.array_equal(V.rebin(a.astype(np.int32), 1, 2), [[3, 5]])


def fine_table(n):
    bounds = np.sort(rng.uniform(5.0, 200.0, n + 1))[::-1]
    return np.stack([bounds[:-1], bounds[1:]], axis=1)


def direct_search(v, table):
    n = len(table)
    if v <= table[n - 2, 1]:
        return n - 1
    if v > table[0, 1]:
        return 0
    for j in range(1, n - 1):
        if table[j, 1] <= v <= table[j, 0]:
            return j
    return -1


def test_indexvis_against_direct_search():
    require("indexvis")
    table = fine_table(30)
    probes = np.concatenate([rng.uniform(1.0, 250.0, 200), table[:, 0], table[:, 1], [np.nan]])
    for v in probes:
        assert V.indexvis(float(v), len(table), table) == direct_search(v, table), v
    # The bound between rows 0 and 1 belongs to row 1; the lower bound of the second-to-last row to the last.
    assert V.indexvis(float(table[0, 1]), len(table), table) == 1
    assert V.indexvis(float(table[-2, 1]), len(table), table) == len(table) - 1

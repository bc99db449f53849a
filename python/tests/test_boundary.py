"""The raster-sized toolkit entry points read a fitting NumPy argument where it lies and write
into the array they return: the results are the same whichever way an argument arrives, the
argument is left alone, and the wide median filter agrees with SciPy and a sort."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from scipy import ndimage

import VQR_Retrieval as V

rng = np.random.default_rng(11)


def layouts(a):
    """The same values as a fitting array and in forms that need a converted copy."""
    return [a, np.asfortranarray(a), a.astype(a.dtype.newbyteorder(">")), np.repeat(a, 2, axis=1)[:, ::2]]


CALLS = [
    ("smooth 1", lambda x: V.smooth(x, 1)),
    ("smooth 4", lambda x: V.smooth(x, 4)),
    ("smooth per axis", lambda x: V.smooth(x, [5, 2], False)),
    ("median 3", lambda x: V.median_filter_2d(x, 3)),
    ("median 5", lambda x: V.median_filter_2d(x, 5)),
    ("median 9", lambda x: V.median_filter_2d(x, 9)),
    ("rebin", lambda x: V.rebin(x, 10, 7)),
    ("congrid shrink", lambda x: V.congrid(x, (7, 5))),
    ("congrid grow", lambda x: V.congrid(x, (41, 30), "linear", True, False)),
]


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int16, np.uint8])
@pytest.mark.parametrize("name, call", CALLS, ids=[c[0] for c in CALLS])
def test_same_result_whichever_way_the_array_arrives(dtype, name, call):
    a = (rng.random((30, 21)) * 200).astype(dtype)
    before = a.copy()
    first = call(a)
    assert not np.shares_memory(first, a)
    np.testing.assert_array_equal(a, before)
    for other in layouts(a)[1:]:
        got = call(other)
        assert got.dtype == first.dtype and got.shape == first.shape
        np.testing.assert_array_equal(got, first)


@pytest.mark.parametrize("width", [9, 11, 15])
def test_wide_median_against_scipy_and_a_sort(width):
    h = width // 2
    # Many ties: values from a small set.
    a = rng.integers(0, 12, size=(40, 53)).astype(np.float32)
    got = V.median_filter_2d(a, width)
    np.testing.assert_array_equal(got[h:-h, h:-h], ndimage.median_filter(a, width)[h:-h, h:-h])
    np.testing.assert_array_equal(got[:h], a[:h])
    np.testing.assert_array_equal(got[:, -h:], a[:, -h:])
    # Not-a-number sorts above every number.
    a = rng.normal(size=(35, 44)).astype(np.float32)
    a[rng.random(a.shape) < 0.15] = np.nan
    windows = sliding_window_view(a.astype(np.float64), (width, width)).reshape(35 - 2 * h, 44 - 2 * h, -1)
    oracle = np.sort(windows, axis=-1)[..., width * width // 2].astype(np.float32)
    np.testing.assert_array_equal(V.median_filter_2d(a, width)[h:-h, h:-h], oracle)
    ints = rng.integers(-300, 300, size=(25, 31)).astype(np.int16)
    np.testing.assert_array_equal(V.median_filter_2d(ints, width)[h:-h, h:-h],
                                  ndimage.median_filter(ints, width)[h:-h, h:-h].astype(np.float32))


@pytest.mark.parametrize("method", ["linear", "spline", "neighbour", "nearest"])
@pytest.mark.parametrize("centre, minusone", [(False, False), (True, False), (False, True)])
def test_congrid_of_a_raster_equals_the_axis_by_axis_path(method, centre, minusone):
    # A raster stacked twice goes through the general path of rank 3, whose first axis
    # (two samples onto two) takes each sample as it is.
    a = rng.normal(size=(23, 17)).astype(np.float32)
    for dims in [(9, 6), (40, 31), (23, 17)]:
        flat = V.congrid(a, dims, method, centre, minusone)
        stacked = V.congrid(np.stack([a, a]), (2,) + dims, method, centre, minusone)
        np.testing.assert_array_equal(stacked[0], flat)
        np.testing.assert_array_equal(stacked[1], flat)

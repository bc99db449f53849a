"""Module functions beyond the toolkit oracles: results as the host receives them."""
import numpy as np
import pytest

import VQR_Retrieval as V
from conftest import require


def test_check_if_finite_changes_the_host_array_in_place():
    require("check_if_finite")
    y = np.array([np.nan, 2.0, 3.0])
    assert V.check_if_finite(y, np.e) is y
    assert np.allclose(y, [1.0, 1e-6, 3.0])
    finite = np.array([1.0, 2.0])
    assert np.array_equal(V.check_if_finite(finite, 5.0), [1.0, 2.0])


def test_single_argument_and_defaulted_functions():
    require("extrapl")
    assert np.array_equal(V.extrapl(np.array([1.0, 2.0, 4.0])), [1.0, 2.0, 4.0, 6.0])
    assert V.extrapl(np.array([5.0], np.float32)).dtype == np.float32
    assert V.time_string(3725) == "1:02:05"
    with pytest.raises(TypeError, match=r"^time_string\(\) takes exactly one argument \(2 given\)$"):
        V.time_string(1, 2)
    a = np.arange(16, dtype=np.float32).reshape(4, 4)
    assert np.array_equal(V.congrid(a, [4, 4]), V.congrid(a, [4, 4], "linear", False, False))
    assert V.congrid(a, [2, 2], method="neighbour").shape == (2, 2)


def test_load_wv_tables():
    require("load_wv_tables_summer")
    uu1, suu1, nuu1, altit = V.load_wv_tables_summer()
    assert list(uu1) == [400, 1002, 2001, 2904, 4000, 5007]
    assert list(suu1) == ["04", "10", "20", "29", "40", "50"] and nuu1 == 6
    assert altit.dtype == np.float32 and altit.shape == (41, 6)
    assert V.load_wv_tables_winter()[2] == 4
    with pytest.raises(TypeError, match="takes no arguments"):
        V.load_wv_tables_summer(1)


def test_cells_strip_and_nadir_geometry():
    require("image_cells")
    ny, nx, ycell, xcell = V.image_cells(5, 7, 2)
    assert (ny, nx) == (2, 4) and ycell.dtype == np.int64
    assert ycell.tolist() == [[0, 3], [4, 4]] and xcell.tolist() == [[0, 1], [2, 3], [4, 5], [6, 6]]
    assert list(V.column_subset(np.array([[2.0, 8.0], [2.0, 8.0]]), 100, 0)) == [0, 99]
    geometry = V.set_nadir_geometry(np.array([[30.0, 32], [34, 36]]), np.array([[150.0, 152], [151, 153]]),
                                    np.array([[2.0, 8], [2, 8]]), np.array([[100.0, 104], [101, 105]]), 1)
    assert geometry.dtype == np.float32 and list(geometry) == [8, 105, 36, 153]
    pix, weights = V.adjacency_weight(1, 1.0, 20)
    assert len(pix) == len(weights) == 1

"""Terrain stage, classification maps and the clear line, hosted by Python objects."""
import logging

import numpy as np
import pytest

import VQR_Retrieval as V
from conftest import require
from pyhost import HostTables, make_config, make_logger


def processor(bands, **extra):
    logger, handler = make_logger(level=logging.DEBUG)
    config = make_config(logger, AC_Slope_Th=0.10472, **extra)
    tables = HostTables(bands)
    p = V.VQR_Retrieval(config, tables)
    rows, cols = bands[HostTables.SCL].shape
    p._n_rows, p._n_cols = rows, cols
    return p, tables, handler


def terrain(rows, cols, dem, scl=None, slope=None):
    scl = np.full((rows, cols), 4, np.uint8) if scl is None else scl
    return {
        HostTables.SCL: scl,
        HostTables.SLP: np.zeros((rows, cols), np.uint8) if slope is None else slope,
        HostTables.ASP: np.full((rows, cols), 90, np.int16),
        HostTables.SDW: np.full((rows, cols), 200, np.uint8),
        HostTables.DEM: dem,
    }


def test_dtm_array_calls_the_table_in_order_and_writes_back_in_stored_types():
    require("dtm_array")
    dem = np.array([[100, 900], [400, 50]], np.int16)
    bands = terrain(2, 2, dem, scl=np.array([[0, 4], [4, 4]], np.uint8))
    p, tables, _ = processor(bands)
    assert p.dtm_array() == 0
    S, A, W, D = HostTables.SLP, HostTables.ASP, HostTables.SDW, HostTables.DEM
    assert tables.calls == [
        ("hasBand", S), ("getDataType", S), ("getBand", S), ("getBand", HostTables.SCL), ("setBand", S),
        ("hasBand", A), ("getDataType", A), ("getBand", A), ("setBand", A),
        ("hasBand", W), ("getDataType", W), ("getBand", W), ("setBand", W),
        ("hasBand", D), ("getDataType", D), ("getBand", D), ("setBand", D)]
    for band, dtype in [(S, np.uint8), (A, np.int16), (W, np.uint8), (D, np.int16)]:
        assert tables.bands[band].dtype == dtype and tables.bands[band][0, 0] == 0
    assert p._eclass.dtype == np.uint8 and p._vsky.dtype == np.uint8 and p._cbeta.dtype == np.uint8


def test_dtm_array_is_false_for_a_missing_band():
    require("dtm_array")
    bands = terrain(2, 2, np.full((2, 2), 100, np.int16))
    del bands[HostTables.ASP]
    p, _, handler = processor(bands)
    assert p.dtm_array() is False
    assert "no aspect found for DEM" in handler.messages(logging.CRITICAL)


@pytest.mark.parametrize("seed", [1, 2])
def test_elevation_classes_against_numpy(seed):
    require("dtm_array")
    rng = np.random.RandomState(seed)
    rows, cols = 40, 50
    dem = rng.uniform(-20.0, 3300.0, (rows, cols)).astype(np.float32)
    scl = np.where(rng.uniform(size=(rows, cols)) < 0.1, 0, 4).astype(np.uint8)
    p, _, _ = processor(terrain(rows, cols, dem, scl=scl), altit=0.0)
    assert p.dtm_array() == 0
    h = np.where(scl > 0, dem, 0).astype(np.float32)
    whole = h + np.float32(0.5)
    whole[whole < 0] = 0
    whole = whole.astype(np.int16).astype(np.int64)
    elmax = int(h.max())
    n_alti = 176 if elmax > 3000 else 151 if elmax > 2500 else 126
    expected = np.where(scl > 0, np.minimum((whole + 10) // 20, n_alti - 1), 0)
    assert p._n_alti == n_alti
    assert np.array_equal(p._eclass, expected)
    mean = whole[scl > 0].mean()
    assert p._altit == pytest.approx(mean * 0.001, rel=1e-12)
    assert p._iav_ele == min(int(mean / 20), n_alti - 1)


def test_readers_on_the_example():
    require("read_hcw_file")
    scl = np.array([[0, 6, 2], [10, 6, 7]], np.uint8)
    p, _, _ = processor({HostTables.SCL: scl})
    assert np.array_equal(p.getNodataMap(), [[0, 1, 1], [1, 1, 1]])
    assert np.array_equal(p.getClassificationMap(), scl)
    assert list(p.read_hcw_file_get_cirrus(1)) == [3]
    assert list(p.read_hcw_file_get_cirrus(level=4)) == [3, 5]
    assert p.read_hcw_file_get_cirrus(2).size == 0
    assert list(p.read_hcw_file_get_shadow()) == [2]
    cloud, water = p.read_hcw_file_get_cloud_water()
    assert (list(cloud), list(water)) == ([3, 5], [1, 2, 4])
    assert p.read_hcw_file_get_land().size == 0
    counts = p.read_hcw_file()
    assert counts == (0, 1, 0, 2, 0) and type(counts) is tuple
    with pytest.raises(ValueError):
        p.read_hcw_file_get_cirrus(5)
    p._n_cols = 4
    with pytest.raises(ValueError):
        p.getClassificationMap()


def test_clear_line():
    require("clear_line")
    b1 = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    b3 = 2.0 * b1 + 5.0
    b3[0, 2] = 999.0  # not listed
    assert np.allclose(V.clear_line(1, b1, b3, np.array([0, 1, 3, 5])), [5.0, 2.0])
    assert np.allclose(V.clear_line(datyp=12, bandm1x=b1, bandm3x=b3, li_clear=[5, 0, 4]), [5.0, 2.0])
    for datyp in (0, 5, 11):
        with pytest.raises(RuntimeError, match="^no match found for expression$"):
            V.clear_line(datyp, b1, b3, [0, 1])
    for bad in ([0, 6], [-1, 2]):
        with pytest.raises(IndexError):
            V.clear_line(1, b1, b3, bad)


def test_clear_line_float32_against_lstsq():
    require("clear_line")
    rng = np.random.RandomState(3)
    b1 = rng.uniform(0.0, 1.0, (20, 30))
    b3 = 0.3 + 0.7 * b1 + rng.normal(0.0, 0.01, (20, 30))
    li = rng.randint(0, 600, 200)
    li = np.concatenate([li, li[:20]])  # repeats count again
    for datyp, dtype in ((4, np.float32), (3, np.float64)):
        x = b1.ravel()[li].astype(dtype).astype(np.float64)
        y = b3.ravel()[li].astype(dtype).astype(np.float64)
        slope, intercept = np.linalg.lstsq(np.vstack([x, np.ones(len(x))]).T, y, rcond=None)[0]
        assert np.allclose(V.clear_line(datyp, b1, b3, li), [intercept, slope], rtol=1e-10, atol=1e-12)
    assert not np.allclose(V.clear_line(4, b1, b3, li), V.clear_line(3, b1, b3, li), rtol=1e-12, atol=0)

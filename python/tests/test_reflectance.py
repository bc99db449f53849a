"""Reflectance preparation, step 1 and the output writer, hosted by Python objects."""
import logging
import math
import os
import subprocess

import numpy as np
import pytest

import VQR_Retrieval as V
from conftest import require
from pyhost import make_config, make_logger, make_tables

MAKE_LUT = os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin", "vqr-make-lut")


def processor(folder, rows=8, cols=12, **extra):
    logger, handler = make_logger(level=logging.INFO)
    config = make_config(logger, folder=str(folder), **extra)
    tables = make_tables(rows, cols)
    p = V.VQR_Retrieval(config, tables)
    p.open_input3()
    p.load_sensor_hx_hs()
    p._nx_cell = p._ny_cell = 1
    p._xcell = np.array([[0, cols - 1]])
    p._ycell = np.array([[0, rows - 1]])
    p._cbeta = np.full((rows, cols), 200, dtype=np.uint8)
    p._vsky = np.full((rows, cols), 100.0)
    p._eclass = np.zeros((rows, cols))
    p._liback = np.array([], dtype=np.int64)
    p._cntback = 0
    return p, config, tables, handler


def test_preparation_returns_twelve_values(tmp_path, monkeypatch):
    require("prepare_rho_retrieval")
    if not os.path.exists(MAKE_LUT):
        pytest.skip("vqr-make-lut is not built")
    # The preparation reads the season's water-vapour tables.
    subprocess.run([MAKE_LUT, "--out", str(tmp_path), "--season", "summer"], check=True, capture_output=True)
    monkeypatch.setenv("VQR_RETRIEVAL_LOCK", str(tmp_path / "lock"))
    p, config, tables, _ = processor(tmp_path, iwaterwv=0)
    p._cbeta = np.array([[0, 10, 200] * 4] * 8, dtype=np.uint8)
    r = p.prepare_rho_retrieval()
    assert len(r) == 12
    nw, ju, cnt_nonback, chan2win, li_stat, icloud, li_clear, b, cnt_vege, ga, ga_nir, nch_wvp = r
    assert (nw, ju, cnt_nonback, icloud, cnt_vege) == (0, 0, 96, 0, 0)
    assert ga == 0 and type(ga) is int and ga_nir == 0 and type(ga_nir) is int
    assert list(li_stat) == list(range(96))
    assert b.dtype == np.uint8 and b[0, :3].tolist() == [0, 1, 1]
    assert p._cbeta[0, :3].tolist() == [26, 26, 200]
    assert list(nch_wvp) == [9] and config.intpol1400 == 1  # the few-band rule


def test_step1_without_visibility_raster_returns_none_and_logs(tmp_path):
    require("rho_retrieval_step1")
    p, config, tables, handler = processor(tmp_path)
    b = np.ones((8, 12), dtype=np.uint8)
    assert p.rho_retrieval_step1(0, 0, [0], b, 0, 0, 0) is None
    assert "no visibility channel present, giving up" in handler.messages(logging.CRITICAL)


def numpy_per_class(p, k, dn, vis, cbeta, b, vsky, ecl, d2, terrain):
    """The per-class loop of step 1 as NumPy writes it, on the one cell of the tile."""
    lph, e0th, edifth, tsunh = (np.asarray(a)[0, 0] for a in (p._lph_cell, p._e0th_cell, p._edifth_cell, p._tsunh_cell))
    sc1 = 1.0 / 255.0
    cos = np.float32(math.cos(float(np.float32(p._solze) * np.float32(np.pi / 180.0))))
    c0, c1 = float(p._c0[k]), float(p._c1[k])
    rter = np.float32(p._reflter[k])
    fluxpix = np.zeros(dn.shape, np.float32)
    fluxm = np.zeros(dn.shape, np.float32)
    fluxter = np.zeros(dn.shape, np.float32) if terrain else 0.0
    for j in range(int(vis.min()), int(vis.max()) + 1):
        ll = np.where(vis.ravel() == j)[0]
        if ll.size == 0:
            continue
        e = ecl.ravel()[ll].astype(int)
        E0, Ed, Ts, Lp = e0th[k, j, e], edifth[k, j, e], tsunh[k, j, e], lph[k, j, e]
        cb, bb, Vs, DN = cbeta.ravel()[ll], b.ravel()[ll], vsky.ravel()[ll], dn.ravel()[ll]
        fluxpix.flat[ll] = E0 * cb * sc1 + Ed * (bb * Ts * cb * sc1 / cos + (1.0 - bb * Ts) * Vs * 0.01)
        if terrain:
            fluxter.flat[ll] = np.maximum((E0 * cos + Ed) * (100 - Vs) * 0.01 * rter, E0 * cos * 0.01)
        fluxm.flat[ll] = np.pi * (d2 * (c0 + c1 * DN) - Lp)
    return np.minimum(fluxm / (fluxpix + fluxter), p._refl_cutoff)


@pytest.mark.parametrize("terrain,flat", [(0, False), (1, False), (1, True)])
def test_per_class_inversion_matches_numpy(tmp_path, monkeypatch, terrain, flat):
    require("rho_retrieval_step1")
    if not os.path.exists(MAKE_LUT):
        pytest.skip("vqr-make-lut is not built")
    subprocess.run([MAKE_LUT, "--out", str(tmp_path), "--resolution", "20"], check=True, capture_output=True)
    monkeypatch.setenv("VQR_RETRIEVAL_LOCK", str(tmp_path / "lock"))
    rows, cols = 8, 12
    p, config, tables, _ = processor(tmp_path, rows, cols, iwaterwv=0, d2=1.03)
    p._atmDataFn = config.atmDataFn
    rng = np.random.default_rng(3)
    vis = rng.choice(np.array([5, 60, 182], dtype=np.uint8), size=(rows, cols))
    cbeta = rng.integers(26, 256, size=(rows, cols)).astype(np.uint8)
    b = (rng.random((rows, cols)) > 0.2).astype(np.uint8)
    vsky = rng.integers(50, 101, size=(rows, cols)).astype(np.uint8)
    ecl = rng.integers(0, 20, size=(rows, cols)).astype(np.uint8)
    if flat:  # flat terrain: open sky and one elevation class
        vsky, ecl = np.full_like(vsky, 100), np.full_like(ecl, 7)
    p._cbeta, p._vsky, p._eclass, p._iter_terrain = cbeta, vsky, ecl, terrain
    tables.bands["VIS"] = vis
    config.rho_retrieval_step2 = True
    p._solze = 35.0
    assert p.rho_retrieval_step1(0, 0, list(range(rows * cols)), b, 0, 0, 0) is None
    for k, number in enumerate(p._band_index):
        if p._wvlsen[k] >= 1.36:
            continue
        want = numpy_per_class(p, k, tables.bands[int(number)], vis, cbeta, b, vsky, ecl, 1.03, terrain)
        got = tables.tmp[int(number)]
        assert got.dtype == np.float32
        np.testing.assert_array_equal(got, want.astype(np.float32), err_msg="band %d" % k)

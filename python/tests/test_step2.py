"""Reflectance step 2 hosted by Python objects, with NumPy/SciPy side by side."""
import logging
import math

import numpy as np
import pytest
from scipy.ndimage import uniform_filter1d

from conftest import require
from pyhost import HostTables
from test_reflectance import processor


def box(a, width):
    """Box mean down the columns, then along the rows, each pass in the input's type."""
    once = uniform_filter1d(a, width, axis=0, mode="nearest")
    return uniform_filter1d(once, width, axis=1, mode="nearest")


def set_cells(p, rng):
    """One image cell with random atmospheric functions."""
    shape = (1, 1, 12, 183, p._n_alti)
    p._lph_cell = rng.uniform(0.5, 2.0, shape).astype(np.float32)
    p._e0th_cell = rng.uniform(100.0, 150.0, shape).astype(np.float32)
    p._edifth_cell = rng.uniform(15.0, 30.0, shape).astype(np.float32)
    p._tsunh_cell = rng.uniform(0.6, 0.9, shape).astype(np.float32)
    p._sphah_cell = rng.uniform(0.05, 0.2, shape).astype(np.float32)
    p._qh_cell = rng.uniform(0.1, 0.3, shape).astype(np.float32)


def test_skip_routine_and_hand_over(tmp_path):
    require("rho_retrieval_step2_skip1")
    require("gap_processing2_hx")
    p, config, tables, handler = processor(tmp_path)
    tables.tmp[3] = np.zeros((8, 12), np.float32)
    p.rho_retrieval_step2_skip1()
    assert handler.messages(logging.INFO).count("spectral band processing finished") == 2
    assert tables.tmp == {}
    band = np.linspace(0.0, 1.0, 96).reshape(8, 12)
    assert tuple(p.gap_processing2_hx(0, 0, 4, 4, band, np.zeros(4))) == (0, 0)
    assert p._nkl_save == 4 and p._ibns_save == 4
    np.testing.assert_array_equal(p._refl_w1, band)
    assert p._refl_w1.dtype == np.float64
    with pytest.raises(TypeError):
        p.gap_processing2_hx(0, 0, 4, 4, np.zeros((8, 12), np.int16), np.zeros(4))


def test_step2_without_water_vapour_gives_up(tmp_path):
    require("rho_retrieval_step2")
    p, config, tables, handler = processor(tmp_path, iwaterwv=1)
    p._iter_terrain = 1
    set_cells(p, np.random.default_rng(1))
    tables.tmp[0] = np.zeros((8, 12), np.float32)
    b = np.ones((8, 12), np.uint8)
    assert p.rho_retrieval_step2(0, 0, 96, np.zeros(4), 0, [0], [0], b, 0, 0, 0, np.array([9])) is None
    assert "surface reflectance retrieval, step 2 (terrain, adjacency effect)" in handler.messages(logging.INFO)
    assert "no water vapor channel present, giving up" in handler.messages(logging.CRITICAL)
    assert tables.tmp == {}


def numpy_step2(p, k, dn, rho1, scl, clear, cloud, back, cnt_nonback, b, g, nf_d, adj_w, d2):
    """The terrain pass and the adjacency and albedo corrections of one band as NumPy writes them."""
    lph, e0th, edifth, tsunh, sphah, qh = (np.asarray(a)[0, 0] for a in (
        p._lph_cell, p._e0th_cell, p._edifth_cell, p._tsunh_cell, p._sphah_cell, p._qh_cell))
    mv = p._meanvi
    e = np.asarray(p._eclass).astype(int)
    cbeta, V = p._cbeta, p._vsky
    sc1 = 1.0 / 255.0
    cos = np.float32(math.cos(float(np.float32(p._solze) * np.float32(np.pi / 180.0))))
    E0, Ed, Ts, Lp = e0th[k, mv, e], edifth[k, mv, e], tsunh[k, mv, e], lph[k, mv, e]
    c0, c1 = float(p._c0[k]), float(p._c1[k])
    fluxpix = E0 * cbeta * sc1 + Ed * (b * Ts * cbeta * sc1 / cos + (1.0 - b * Ts) * V * 0.01)
    fluxm = np.pi * (d2 * (c0 + c1 * dn) - Lp)
    rho = rho1.copy()
    good = np.ones(rho.size, bool)
    good[back] = False
    rho.flat[back] = rho.ravel()[good].sum(dtype=np.float64) / cnt_nonback
    rho.flat[cloud] = rho.ravel()[clear].sum(dtype=np.float64) / len(clear)
    refav = box(rho, nf_d)
    vbar = box(V, nf_d)
    x = (100 - V) * 0.01 * refav
    xa = (100 - vbar) * 0.01 * refav
    fluxter = np.maximum((E0 * cos + Ed) * x / (1.0 - xa), E0 * cos * 0.01)
    band1 = np.minimum(fluxm / (fluxpix + fluxter), p._refl_cutoff)
    band1 = band1 * g * sc1
    assert band1.dtype == np.float64
    # Adjacency and albedo.
    ref1 = band1.copy()
    ref1.flat[cloud] = band1.ravel()[clear].sum() / len(clear)
    refav = np.maximum(box(ref1, adj_w), 0)
    q = qh[k, mv, e]
    rp = band1 + q * (band1 - refav)
    mask = np.full(scl.shape, 255, np.uint8)
    mask[scl == 0] = 0
    mm = box(mask, adj_w)
    f = (mm > 0) & (mm < 251)
    rp[f] = rp[f] + 0.1 * q[f] * (rp[f] - refav[f])
    return rp * (1.0 - (refav - 0.15) * sphah[k, mv, e])


def encode(band, nodata):
    v = np.maximum(band, 1.0 / 10000.0)
    v[nodata] = 0
    return (v * 10000.0 + 0.5).astype(np.uint16)


def test_terrain_adjacency_and_albedo_match_scipy(tmp_path):
    require("rho_retrieval_step2")
    require("getNodataMap")  # the writer needs the no-data map
    rows, cols = 24, 30
    p, config, tables, handler = processor(tmp_path, rows, cols, iwaterwv=0, d2=1.03, AC_Rng_Nbhd_Terrain_Corr=0.1)
    rng = np.random.default_rng(11)
    set_cells(p, rng)
    p._meanvi, p._solze, p._iter_terrain, p._ibrdf, p._nadj = 20, 35.0, 1, 1, 3
    p._vsky = rng.integers(50, 101, (rows, cols)).astype(np.uint8)
    p._eclass = rng.integers(0, 20, (rows, cols)).astype(np.uint8)
    p._cbeta = rng.integers(26, 256, (rows, cols)).astype(np.uint8)
    p._gap = np.full((4, 2), -1, np.int8)
    b = (rng.random((rows, cols)) > 0.2).astype(np.uint8)
    ga = rng.integers(150, 256, (rows, cols)).astype(np.uint8)
    ga_nir = rng.integers(150, 256, (rows, cols)).astype(np.uint8)
    scl = np.full((rows, cols), 4, np.uint8)
    scl[:, :3] = 0                     # no-data edge
    scl[8:14, 12:20] = 9               # clouds
    tables.bands[HostTables.SCL] = scl
    back = np.where(scl.ravel() == 0)[0]
    cloud = np.where(scl.ravel() == 9)[0]
    clear = np.where((scl.ravel() != 0) & (scl.ravel() != 9))[0]
    p._liback, p._cntback = back, len(back)
    p._mlist_cloud, p._np_cloud = cloud, len(cloud)
    cnt_nonback = rows * cols - len(back)
    for k, number in enumerate(p._band_index):
        rho = rng.uniform(0.02, 0.4, (rows, cols)).astype(np.float32)
        rho.flat[back] = 0.5  # background values must not enter its fill value
        tables.tmp[int(number)] = rho
        tables.bands[int(number)] = rng.integers(300, 3000, (rows, cols)).astype(np.uint16)
    inputs = {int(n): (tables.bands[int(n)].copy(), tables.tmp[int(n)].copy()) for n in p._band_index}

    p.rho_retrieval_step2(0, 0, cnt_nonback, np.zeros(4), 1, clear, [0], b, 1, ga, ga_nir, np.array([9]))
    nodata = scl == 0
    for k, number in enumerate(p._band_index):
        wvl = p._wvlsen[k]
        dn, rho1 = inputs[int(number)]
        if wvl > 2.46 or 1.35 <= wvl <= 1.45 or 1.8 <= wvl <= 1.95:
            want = rho1 * (1.0 - (rho1 - 0.15) * np.asarray(p._sphah_cell)[0, 0][k, 20, p._eclass.astype(int)])
        else:
            g = ga_nir if wvl >= 0.72 else ga
            want = numpy_step2(p, k, dn, rho1, scl, clear, cloud, back, cnt_nonback, b, g, 11, 7, 1.03)
        got = tables.bands[int(number)].astype(int)
        diff = np.abs(got - encode(want, nodata).astype(int))
        assert diff.max() <= 1, "band position %d" % k

"""Water-vapour stages hosted by Python objects, with SciPy as the oracle of the ratio fits."""
import logging
import os
import subprocess

import numpy as np
import pytest
from scipy.optimize import curve_fit

import VQR_Retrieval as V
from pyhost import make_config, make_logger, make_tables

_BIN = os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin", "vqr-make-lut")


@pytest.fixture(scope="module")
def lut_folder(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("wvlut"))
    if not os.path.exists(_BIN):
        pytest.skip("vqr-make-lut is not built")
    subprocess.check_call([_BIN, "--out", folder, "--season", "summer"], stdout=subprocess.DEVNULL)
    return folder


@pytest.fixture
def cell(lut_folder, monkeypatch):
    """A processor with the APDA table of one cell built from generated look-up tables."""
    monkeypatch.setenv("VQR_RETRIEVAL_LOCK", os.path.join(lut_folder, "lock"))
    logger, _ = make_logger(level=logging.INFO)
    config = make_config(logger, folder=lut_folder)
    p = V.VQR_Retrieval(config, make_tables())
    p.open_input3()
    p.checkConfiguration()
    p._solze, p._solaz, p._thv, p._phiv = 35.3, 150.75, 4.75, 103.0
    p._visib = 23.0
    p.apda1_lut_constvis_hx()
    n_alt, nuu1 = p._n_alt, p._nuu1
    rt_all = np.zeros((p._n_refl, nuu1, n_alt, 4), np.float32)
    for j in range(n_alt):
        for q, arr in enumerate((p._lp_all, p._edift_all, p._e0t_all, p._spha_all)):
            rt_all[:, :, j, q] = arr[:, 25 * j, :]
    p._u500m = np.transpose(p._uu1_altit[0:5 * (n_alt + 2):5, :nuu1]).astype(np.float32)
    wavel = np.asarray(config.wvlsen, np.float32)
    p._lutconv = p.atap_lut(rt_all, len(wavel), wavel)
    p._n_fact = p._lutconv.shape[1]
    p._n_bands = p._lutconv.shape[0] - 1
    p._wvlarr = np.stack([np.arange(1, len(wavel) + 1, dtype=np.float32), wavel], axis=1)
    p._measure_ch = np.array([9.0])
    p._reference_ch = np.array([8.0])
    p._anz_mea, p._anz_ref = 1, 1
    p._n_lines, p._n_pixels = 3, 5
    return p


def froexp(x, a, b):
    return a * np.exp(-b * np.sqrt(x))


def triexp(x, a, b, c):
    return a * np.exp(-b * x ** c)


def scipy_fit(p, two, rng=None):
    lut = p._lutconv
    lutcor = lut[1:, :, :, 0] - lut[1:, :, :, 1]
    rf, ms = lutcor[7], lutcor[8]
    ratio = np.where(rf > 0, ms / np.where(rf > 0, rf, 1), 0).astype(np.float32)
    if rng is None:
        rng = [lut[0, 0, 0, 0] - 100, lut[0, -1, 0, 0] + 1000]
    func, p0 = (froexp, [1.0, 0.01]) if two else (triexp, [1.0, 0.01, 0.5])
    out = []
    for h in range(lut.shape[2]):
        x = lut[0, :, h, 0]
        w = np.ones(len(x), np.float32)
        w[(x < rng[0]) | (x > rng[1])] = 1.0 / 5.0
        pars, _ = curve_fit(func, x.astype(np.float64), ratio[:, h].astype(np.float64), p0=p0, sigma=w)
        out.append(pars)
    return np.array(out)


@pytest.mark.parametrize("two", [None, False])
@pytest.mark.parametrize("rng", [None, [500.0, 3000.0], [0.0, 10.0, 20.0]])
def test_ratio_fit_matches_scipy_curve_fit_at_every_level(cell, two, rng):
    ours = cell.apda_qualut(None, two, rng)
    effective = rng if rng is not None and len(rng) == 2 else None
    expected = scipy_fit(cell, two is not None, effective)
    assert ours.dtype == np.float32
    assert ours.shape == (cell._hlevels, 2 if two is not None else 3)
    np.testing.assert_allclose(ours, expected, rtol=1e-6, atol=1e-9)
    assert (cell._n_lines, cell._n_pixels) == (3, 5)


def test_group_and_iter_take_any_value(cell):
    a = cell.apda_qualut(group="anything")
    b = cell.apda_qualut()
    np.testing.assert_array_equal(a, b)
    cell._reference_cube = np.full((1, 3, 5), 50.0, np.float32)
    cell._measurement_cube = np.full((1, 3, 5), 40.0, np.float32)
    w = np.ones((3, 5), np.float32)
    h = np.zeros((3, 5), np.float32)
    cell.atmprecor(w, h, group=[1, 2])
    once = cell._reference_cube.copy()
    cell.atmprecor(w, h, iter=False)  # present: the previous pass is added back
    np.testing.assert_allclose(cell._reference_cube, once, rtol=1e-6)


def test_apda_iter_two_none_is_the_three_parameter_model(cell):
    lp = cell._lutconv
    cell._reference_cube = np.full((1, 3, 5), lp[8, 1, 0, 0], np.float32)
    cell._measurement_cube = np.full((1, 3, 5), lp[9, 1, 0, 0], np.float32)
    h = np.zeros((3, 5), np.float32)
    w3 = cell.apda_iter(1, h, h, two=None)
    assert cell._coef.shape == (8, 3)
    cell._w_pos_it = 0
    cell._reference_cube = np.full((1, 3, 5), lp[8, 1, 0, 0], np.float32)
    cell._measurement_cube = np.full((1, 3, 5), lp[9, 1, 0, 0], np.float32)
    w2 = cell.apda_iter(1, h, h)
    assert cell._coef.shape == (8, 2)
    # The second standard column at sea level, recovered by both models.
    assert w3.dtype == np.int32 and w3.shape == (15,)
    np.testing.assert_allclose(w3, lp[0, 1, 0, 0], rtol=0.05)
    np.testing.assert_allclose(w2, lp[0, 1, 0, 0], rtol=0.1)


def test_stage_from_python_writes_the_wvp_raster(lut_folder, monkeypatch):
    monkeypatch.setenv("VQR_RETRIEVAL_LOCK", os.path.join(lut_folder, "lock"))
    logger, _ = make_logger(level=logging.INFO)
    config = make_config(logger, folder=lut_folder)
    tables = make_tables(rows=8, cols=12)
    p = V.VQR_Retrieval(config, tables)
    p.open_input3()
    p.checkConfiguration()
    p._visib = 23.0
    p._nx_cell, p._ny_cell = 1, 1
    p._xcell = np.array([[0, 11]])
    p._ycell = np.array([[0, 7]])
    handover = p.prepare_wv_retrieval()
    assert len(handover) == 9
    nk1, nk2, nka, dn1w = handover[:4]
    assert (nk1, nk2, nka) == (8, 0, 9)
    np.testing.assert_array_equal(dn1w, tables.bands[8])
    assert p._solze == np.float32(35.3)
    assert p.wv_retrieval_apda1(*handover) is None
    wv = tables.bands[tables.WVP]
    assert wv.dtype == np.uint16 and wv.shape == (8, 12)
    assert p._lp_fit_cell.shape == (1, 1, 12, 126, 8)
    # The blue band's no-data pixel failed (0) and takes the scene average.
    # The host's digital numbers are arbitrary: the columns need only be atmospheric ones.
    assert wv[0, 0] == p._wv_av and 100 < p._wv_av < 5000
    assert wv.min() > 100 and wv.max() < 5000
    window = p.wv_retrieval_apda2_constvis(np.zeros((12, 6, 6, 4), np.float32), [1, 2, 1, 3])
    assert window.dtype == np.int32 and window.shape == (6,)

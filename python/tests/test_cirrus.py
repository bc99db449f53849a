"""Cirrus correction through the module, side by side with NumPy and SciPy."""
import logging

import numpy as np
import pytest
from scipy import ndimage, signal

import VQR_Retrieval as V
from conftest import require
from pyhost import make_config, make_logger, make_tables

ARR1375 = [
    [0.28593, 0.28436, 0.27951, 0.27091, 0.25765, 0.23796, 0.20821, 0.15891],
    [0.44296, 0.44135, 0.43633, 0.42738, 0.41336, 0.39207, 0.35866, 0.29931],
    [0.61264, 0.61129, 0.60704, 0.59942, 0.58731, 0.5686, 0.53835, 0.48151],
    [0.75786, 0.7569, 0.75389, 0.74846, 0.73982, 0.72627, 0.70395, 0.66037],
    [0.84854, 0.8479, 0.84587, 0.84221, 0.83635, 0.82717, 0.81193, 0.78172],
    [0.93536, 0.93505, 0.9341, 0.9324, 0.92966, 0.92537, 0.91829, 0.90424],
    [0.96321, 0.96304, 0.96248, 0.96148, 0.9599, 0.95743, 0.95337, 0.94541],
]
RATIO = [
    [3.00129, 3.01551, 3.06023, 3.14325, 3.28119, 3.51201, 3.93628, 4.95467],
    [2.05593, 2.06239, 2.08275, 2.12018, 2.18185, 2.28328, 2.46481, 2.87851],
    [1.55084, 1.55381, 1.56317, 1.5803, 1.60836, 1.65383, 1.73362, 1.90849],
    [1.28681, 1.28824, 1.29269, 1.30085, 1.314, 1.3352, 1.37168, 1.4494],
    [1.16355, 1.16433, 1.16678, 1.17125, 1.17843, 1.18983, 1.20921, 1.24949],
    [1.06474, 1.06505, 1.06603, 1.06778, 1.0706, 1.07502, 1.08231, 1.09694],
    [1.03605, 1.03622, 1.03675, 1.03773, 1.03927, 1.04167, 1.04562, 1.05326],
]
HH = np.array([6.0, 7.0, 8.0, 9.0, 10.0, 12.0, 14.0])


def interp_extrapolated(x, xp, fp):
    """Linear interpolation continued along the end segments."""
    if x < xp[0]:
        return fp[0] + (x - xp[0]) * (fp[1] - fp[0]) / (xp[1] - xp[0])
    if x > xp[-1]:
        return fp[-1] + (x - xp[-1]) * (fp[-1] - fp[-2]) / (xp[-1] - xp[-2])
    return np.interp(x, xp, fp)


def oracle945(gamma, solze):
    table = np.stack([np.array(ARR1375), np.array(RATIO)], axis=2)
    rows = np.arange(7, dtype=np.float32)
    cols = np.full(7, np.float32(0.1) * np.float32(solze), dtype=np.float32)
    tr1375 = ndimage.map_coordinates(table[:, :, 0], [rows, cols], order=1, mode="nearest")
    ratio1 = ndimage.map_coordinates(table[:, :, 1], [rows, cols], order=1, mode="nearest")
    h1 = interp_extrapolated(gamma, tr1375, HH)
    r1 = interp_extrapolated(h1, HH, ratio1)
    return min(r1 * gamma, 1.0), h1


def test_read_wv_trans945_1375_matches_map_coordinates():
    require("read_wv_trans945_1375")
    rng = np.random.default_rng(945)
    for gamma, solze in zip(rng.uniform(0.2, 1.0, 200), rng.uniform(-10.0, 85.0, 200)):
        solze = np.float32(solze)
        got = V.read_wv_trans945_1375(float(gamma), solze, 20.0)
        assert isinstance(got, tuple) and len(got) == 2
        assert got == pytest.approx(oracle945(gamma, solze), rel=1e-12, abs=1e-12)
    by_name = V.read_wv_trans945_1375(h1_cirrus=3.0, solze=35.0, gamma=0.6)
    assert by_name == V.read_wv_trans945_1375(0.6, 35.0, 99.0)
    assert by_name[1] == pytest.approx(8.0440, abs=5e-5) and by_name[0] == pytest.approx(0.94902, abs=5e-6)
    with pytest.raises(TypeError):
        V.read_wv_trans945_1375(0.6, 35.0)


@pytest.fixture
def processor():
    logger, _ = make_logger(level=logging.INFO)

    def build(rows, cols, **extra):
        config = make_config(logger, **extra)
        tables = make_tables(rows, cols)
        p = V.VQR_Retrieval(config, tables)
        p.open_input3()
        p.load_sensor_hx_hs()
        p._solze = 35.3
        return p, config, tables
    return build


def test_cirrus_raster_interior_is_the_medfilt_of_v(processor):
    require("calc_rho_cir_app")
    p, config, tables = processor(30, 40, d2=0.98)
    rng = np.random.default_rng(10)
    dn = rng.integers(0, 3000, size=(30, 40)).astype(np.uint16)
    dn[5:9, 5:9] = 0  # no-data pixels take part
    tables.bands[10] = dn
    p.calc_rho_cir_app()
    c0, c1, es = p._c0[9], p._c1[9], p._es[9]
    cos = np.cos(np.radians(np.float32(35.3)))
    v = ((np.pi * 0.98) * (c0 + c1 * dn)) / (es * cos) * 10000.0 + 0.5
    expect = np.trunc(signal.medfilt(v, 3).astype(np.float32)).astype(np.int16)
    got = p._rho_cir_app
    assert got.dtype == np.int16 and got.shape == (30, 40)
    assert np.array_equal(got[1:-1, 1:-1], expect[1:-1, 1:-1])
    # Every border pixel keeps its unfiltered value.
    border = np.ones_like(dn, dtype=bool)
    border[1:-1, 1:-1] = False
    assert np.array_equal(got[border], np.trunc(v.astype(np.float32)).astype(np.int16)[border])
    assert tables.calls.count(("getBand", 10)) == 1


def numpy_iterate(red, cir):
    """Two passes of the scatter regression with NumPy's float32 statistics and lstsq."""
    mean_red, sig_red = np.float32(np.mean(red)), np.float32(np.std(red))
    mean_cir, sig_cir = np.float32(np.mean(cir)), np.float32(np.std(cir))
    x1 = red.min()
    x2 = np.float32(mean_red + sig_red / np.float32(2))
    y2 = np.float32(mean_cir + np.float32(2) * sig_cir)
    gamma = float(y2) / float(np.float32(x2 - np.float32(x1)))
    d = -gamma * float(x1)
    bound = float(mean_red) + 0.5 * float(sig_red)
    slopes = []
    for _ in range(2):
        sel = (red < bound) & (cir > d + gamma * red.astype(np.float64))
        if sel.sum() <= 1000:
            return -999.0
        a = np.vstack([red[sel].astype(np.float64), np.ones(sel.sum())]).T
        (gamma, d), *_ = np.linalg.lstsq(a, cir[sel].astype(np.float64), rcond=None)
        slopes.append(gamma)
    return slopes[0] + 3.0 * (slopes[1] - slopes[0])


def test_iterate_scatter_red_cir_matches_numpy(processor):
    require("iterate_scatter_red_cir")
    p, _, _ = processor(4, 4)
    rng = np.random.default_rng(3)
    fitted = 0
    for n in (900, 3000, 20000, 50000):
        for _ in range(3):
            red = rng.integers(0, 1500, n).astype(np.int16)
            cir = (0.5 * red + rng.normal(0, 40, n) + rng.integers(0, 300, n)).astype(np.int16)
            expect = numpy_iterate(red, cir)
            got = p.iterate_scatter_red_cir(1, red, cir)
            assert got == pytest.approx(expect, rel=1e-9, abs=1e-9)
            fitted += expect != -999.0
    assert fitted >= 6
    d, g = p.scatter_red_cir(1, np.float32(700), np.float32(0), 0, np.float32(700), red, cir, 0.0, 0.4)
    assert isinstance(d, float) and isinstance(g, float)


def test_cirrus_factor_switches_off_on_a_small_tile(processor):
    require("calc_gamma_cir")
    p, _, _ = processor(20, 30)
    p._icirrus = 1
    p.calc_rho_cir_app()
    p.calc_gamma_cir()
    assert p._icirrus == 0
    assert p._np_land + p._np_water + p._np_cloud > 0
    assert p._gamma_cir == 0.0

"""Terrain kernels through the module: NumPy oracles and worked grids."""
import numpy as np
import pytest

import VQR_Retrieval as V

rng = np.random.default_rng(614)


def cell_gradient_oracle(dem, dl):
    """Normals from three shifted float32 copies of the grid, written anew in NumPy."""
    n, m = dem.shape
    zr = np.zeros((n, m), np.float32)
    zd = np.zeros((n, m), np.float32)
    zrd = np.zeros((n, m), np.float32)
    zr[:, :-1] = dem[:, 1:]
    zd[:-1, :] = dem[1:, :]
    zrd[:-1, :-1] = dem[1:, 1:]
    tmp1 = dem + zd - zr - zrd
    tmp2 = dem - zd + zr - zrd
    g = np.zeros((n, m, 3), np.float32)
    g[:, :, 0] = 0.5 * dl * tmp1
    g[:, :, 1] = 0.5 * dl * tmp2
    g[:, :, 2] = dl ** 2
    g[:, m - 1, :] = g[:, m - 2, :]
    g[n - 1, :, :] = g[n - 2, :, :]
    g[n - 1, m - 1, :] = g[n - 2, m - 2, :]
    length = np.sqrt(g[:, :, 0] ** 2 + g[:, :, 1] ** 2 + g[:, :, 2] ** 2)
    for k in range(3):
        g[:, :, k] = g[:, :, k] / length
    return g


@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64, np.int32])
def test_cellgradient_against_shifted_copies(dtype):
    dem = rng.uniform(-300, 900, (23, 31)).astype(dtype)
    before = dem.copy()
    got = V.ksv_cellgradient(dem, 20.0)
    assert got.dtype == np.float32 and got.shape == (23, 31, 3)
    assert np.array_equal(got, cell_gradient_oracle(dem, 20.0))
    assert np.array_equal(dem, before)


def test_cellgradient_rejects_degenerate_grids():
    for dem, dl in [(np.zeros((1, 5)), 10.0), (np.zeros((5, 1)), 10.0), (np.zeros((3, 3)), 0.0),
                    (np.zeros((3, 3)), float("nan"))]:
        with pytest.raises(ValueError):
            V.ksv_cellgradient(dem, dl)


def test_unitmvector_scales_float32_in_place_and_copies_others():
    field = rng.normal(size=(4, 5, 3)).astype(np.float32)
    expected = field / np.sqrt((field ** 2).sum(axis=2))[:, :, None]
    out = V.unitmvector(field)
    assert out is field
    assert np.allclose(field, expected, rtol=1e-6)
    wide = rng.normal(size=(2, 3, 3))
    kept = wide.copy()
    out = V.unitmvector(wide, length=123)
    assert out.dtype == np.float32 and out is not wide
    assert np.array_equal(wide, kept)
    assert np.array_equal(out, V.unitmvector(wide.astype(np.float32)))
    assert np.isnan(V.unitmvector(np.zeros((1, 1, 3)))).all()


def spike(value, shape=(10, 10), at=(3, 5)):
    dem = np.zeros(shape)
    dem[at] = value
    return dem


def dark(mask):
    return sorted(zip(*np.nonzero(mask != 1.0)))


def test_doshade_spike_with_and_without_smoothing():
    dem = spike(2.5)
    assert dark(V.ksv_doshade(dem, np.array([0, 45]), 1, smfact=1000)) == [(4, 5), (5, 5)]
    for smfact in (None, 0, 3):
        assert dark(V.ksv_doshade(dem, [0, 45], 1, None, smfact)) == []
    assert np.array_equal(V.ksv_doshade(dem, [0, 45], 1, shading=True, smfact=1000),
                          V.ksv_doshade(dem, [0, 45], 1, shading=None, smfact=1000))


@pytest.mark.parametrize("azimuth, turns", [(90, -1), (180, 2), (270, 1)])
def test_doshade_turned_spike_gives_the_turned_shadow(azimuth, turns):
    dem = spike(2.5)
    north = V.ksv_doshade(dem, [0, 45], 1, smfact=1000)
    turned = V.ksv_doshade(np.rot90(dem, turns).copy(), [azimuth, 45], 1, smfact=1000)
    assert np.array_equal(turned, np.rot90(north, turns))


def test_doshade_level_grid_and_horizon_sun():
    level = np.full((7, 9), 12.0)
    for azimuth in (0, 33, 90, 200):
        assert dark(V.ksv_doshade(level, [azimuth, 30], 1)) == []
    wall = np.zeros((10, 12))
    wall[2, :] = 10
    shadow = V.ksv_doshade(wall, [0, 0], 1, smfact=1000)
    assert (shadow[3:, :] == 0).all() and (shadow[:3, :] == 1).all()


def test_doshade_rejections():
    dem = np.zeros((4, 4))
    for sun in ([0, 0, 0], [np.nan, 45], [1, 2, 3, 4]):
        with pytest.raises(ValueError):
            V.ksv_doshade(dem, sun, 1)
    with pytest.raises(ValueError):
        V.ksv_doshade(dem, [0, 45], 1, smfact=0.5)
    with pytest.raises(ValueError):
        V.ksv_doshade(np.zeros((1, 4)), [0, 45], 1)
    with pytest.raises(TypeError):
        V.ksv_doshade(dem, [0, 45])


def up_normals(shape):
    gr = np.zeros(shape + (3,), np.float32)
    gr[:, :, 2] = 1
    return gr


@pytest.mark.parametrize("shape, high, value, sun, expected", [
    ((10, 10), [(3, 5)], 3, [0, 45], [(5, 5)]),
    ((10, 12), [(2, 8)], 10, [90, 45], [(2, 3), (2, 4), (2, 5), (2, 6)]),
    ((10, 12), [(2, c) for c in range(12)], 10, [0, 45], [(r, c) for r in range(4, 8) for c in range(12)]),
])
def test_doshadeskv_worked_grids(shape, high, value, sun, expected):
    dem = np.zeros(shape)
    for cell in high:
        dem[cell] = value
    gr = up_normals(shape)
    kept_dem, kept_gr = dem.copy(), gr.copy()
    assert dark(V.doshadeskv(dem, sun, 1, gr, group="any")) == expected
    assert np.array_equal(dem, kept_dem) and np.array_equal(gr, kept_gr)


def test_doshadeskv_turned_spike_and_horizon_sun():
    dem = spike(3.0)
    north = V.doshadeskv(dem, [0, 45], 1, up_normals((10, 10)))
    east = V.doshadeskv(np.rot90(dem, -1).copy(), [90, 45], 1, up_normals((10, 10)))
    assert np.array_equal(east, np.rot90(north, -1))
    assert (V.doshadeskv(np.zeros((6, 6)), [40, 0], 1, up_normals((6, 6))) == 0).all()


@pytest.mark.parametrize("step", [45, 30, 7])
def test_skyview_of_a_flat_grid_is_100(step):
    out = V.hvx_skyview(np.full((9, 11), 50.0), step, 5, 10)
    assert out.dtype == np.uint8 and (out == 100).all()


def relief(shape=(24, 30)):
    r, c = np.mgrid[0:shape[0], 0:shape[1]]
    return (120 * np.exp(-((r - 9) ** 2 + (c - 12) ** 2) / 30.0)
            + 60 * np.exp(-((r - 17) ** 2 + (c - 24) ** 2) / 12.0)).astype(np.float32)


def test_skyview_undersampling_forms():
    dem = relief()
    base = V.hvx_skyview(dem, 45, 10, 30)
    for unders in (None, [1], [], np.array([0])):
        assert np.array_equal(V.hvx_skyview(dem, 45, 10, 30, unders), base)
    coarse = V.hvx_skyview(dem, 45, 10, 30, unders=[2])
    assert coarse.shape == dem.shape and coarse.max() <= 100


def test_skyview_rejections():
    dem = relief()
    for args in [(0, 5, 30), (10, -1, 30)]:
        with pytest.raises(ValueError):
            V.hvx_skyview(dem, *args)
    for unders in ([0], [1.5]):
        with pytest.raises(ValueError):
            V.hvx_skyview(dem, 45, 10, 30, unders)
    with pytest.raises(TypeError):
        V.hvx_skyview(dem, 45, 10, 30, 3)
    holey = dem.copy()
    holey[4, 4] = np.nan
    with pytest.raises(ValueError):
        V.hvx_skyview(holey, 45, 10, 30)


def test_skyview_matches_the_fan_of_public_scans():
    """The fan rebuilt from the public normals and shadow scan equals the internal scan."""
    dem, daz, delv, dl = relief(), 30.0, 10.0, 30.0
    gr = V.ksv_cellgradient(dem, dl)
    radeg = 180.0 / np.pi
    maxslope = np.arccos(np.clip(gr[:, :, 2].min(), -1, 1)) * radeg
    n_az = int(np.ceil(360.0 / daz))
    sky = np.zeros(dem.shape, np.float32)
    k = 0
    while k * daz < 360:
        horizon = np.full(dem.shape, maxslope, np.float32)
        j = 0
        while maxslope - j * delv > -delv:
            el = maxslope - j * delv
            horizon[V.doshadeskv(dem, np.array([k * daz, el]), dl, gr) == 1] = el
            j += 1
        c = np.cos(horizon / np.float32(radeg))
        sky += c * c * (np.float32(1) / np.float32(n_az))
        k += 1
    expected = np.clip(np.floor(100.0 * sky.astype(np.float64) + 0.5), 0, 100).astype(np.uint8)
    got = V.hvx_skyview(dem, daz, delv, dl)
    # Single-precision cosines of two libraries may differ in the last bit: only a value on
    # a rounding boundary may then move by one.
    differs = got.astype(int) != expected
    near_half = np.abs(100.0 * sky - np.floor(100.0 * sky) - 0.5) < 1e-3
    assert np.all(~differs | near_half)
    assert np.abs(got.astype(int) - expected).max() <= 1
    assert got.min() < 100

"""Reference-pixel stages through the module: the visibility index of reference
reflectances against a NumPy transcription of the rule, and the inversion's call form."""
import logging

import numpy as np
import pytest

import VQR_Retrieval as V
from conftest import require
from pyhost import make_config, make_logger, make_tables


@pytest.fixture
def proc():
    require("interp1_hx")
    logger, _ = make_logger(level=logging.INFO)
    return V.VQR_Retrieval(make_config(logger), make_tables())


def numpy_interp1(reflvis, refl0, depth, depthx, nvisx, fill_index):
    """The rule in NumPy float32: clamps, extension above 120 km, segments, fill."""
    n = refl0.size
    N = reflvis.shape[0]
    iv = np.full(n, 255, np.uint8)
    open_ = np.ones(n, bool)
    inc = depthx[1] - depthx[0]
    dr = depth[::-1]
    iv[reflvis[0] > refl0] = nvisx - 1
    above = reflvis[N - 1] < refl0
    iv[above] = 0
    with np.errstate(all="ignore"):
        if above.any():
            reflv1 = reflvis[N - 1] + (refl0 - reflvis[N - 2])
            cand = open_ & (reflvis[N - 1] <= refl0) & (refl0 <= reflv1)
            t = (refl0 - reflvis[N - 1]) / (reflv1 - reflvis[N - 1])
            vv = (depth[0] + (depthx[0] - depth[0]) * t - depthx[0]) / inc + np.float32(0.5)
            ok = cand & (vv > 0) & (vv < 3)
            iv[ok] = vv[ok].astype(np.uint8)
            open_ &= ~ok
        for j in range(1, N):
            lo, hi = reflvis[j - 1], reflvis[j]
            cand = open_ & (lo <= refl0) & (refl0 <= hi)
            t = (refl0 - lo) / (hi - lo)
            vv = (dr[j - 1] + (dr[j] - dr[j - 1]) * t - depthx[0]) / inc + np.float32(0.5)
            ok = cand & (vv > 0) & (vv < nvisx - 0.5)
            iv[ok] = vv[ok].astype(np.uint8)
            open_ &= ~ok
            if j == 1:  # hazier than the 5 km value
                hazy = cand & np.isfinite(vv) & (vv >= nvisx - 0.5)
                iv[hazy] = nvisx - 1
                open_ &= ~hazy
    unassigned = iv == 255
    if unassigned.any():
        iv[unassigned] = int(iv[~unassigned].mean() + 0.5) if (~unassigned).any() else fill_index
    return iv


def test_interp1_hx_against_numpy(proc):
    rng = np.random.default_rng(7)
    n = 400
    base = np.sort(rng.uniform(0.0, 10.0, (8, n)), axis=0).astype(np.float32)
    base[:, : n // 4] = base[::-1, : n // 4]  # some falling with visibility
    refl0 = rng.uniform(-1.0, 12.0, n).astype(np.float32)
    refl0[:20] = base[3, :20]  # on table nodes
    proc._reflvis = base
    got = proc.interp1_hx(refl0, n)
    assert got.dtype == np.uint8 and got.shape == (n,)
    want = numpy_interp1(base, refl0, np.asarray(proc._depth), np.asarray(proc._depthx, np.float32), 183, 25)
    assert np.array_equal(got, want)
    assert proc._depthinc == pytest.approx(0.006, abs=1e-7)


def test_interp1_hx_nodes_and_keywords(proc):
    rising = np.tile(np.arange(1, 9, dtype=np.float32)[:, None], (1, 8))
    proc._reflvis = rising
    got = proc.interp1_hx(npr_sec=8, refl0=np.arange(1, 9, dtype=np.float32))
    assert got.tolist() == [182, 140, 101, 69, 45, 25, 10, 4]
    with pytest.raises(TypeError):
        proc.interp1_hx(np.zeros(8, np.float32))


def test_ref_pixel_wfov_without_reference_pixels_returns_none(proc):
    proc._npref = 0
    assert proc.ref_pixel_wfov(iflag_haze=0) is None
    with pytest.raises(TypeError):
        proc.ref_pixel_wfov()

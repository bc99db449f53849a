"""Aerosol checks through the module: call forms, the quiet ways out, and the visibility-index
map against SciPy's uniform_filter."""
import logging

import numpy as np
import pytest
from scipy import ndimage

import VQR_Retrieval as V
from conftest import require
from pyhost import make_config, make_logger, make_tables


def processor(rows=8, cols=12, **extra):
    logger, handler = make_logger(level=logging.INFO)
    config = make_config(logger, **extra)
    tables = make_tables(rows, cols)
    p = V.VQR_Retrieval(config, tables)
    p.open_input3()
    return p, config, tables, handler


def test_check_negative_refl_wfov_needs_its_band_and_leaves_eighty_alone():
    require("check_negative_refl_wfov")
    p, _, _, _ = processor()
    with pytest.raises(TypeError):
        p.check_negative_refl_wfov()
    p._visib = 80.0
    p._meanvi = 7
    assert p.check_negative_refl_wfov(xx_band=3) is None
    assert p._meanvi == 7 and p._visib == 80.0


def test_scale_path_radiance_wfov_too_few_reference_pixels():
    require("scale_path_radiance_wfov")
    p, config, _, handler = processor()
    p._mlistref = np.arange(10, dtype=np.int64)
    p._npref = 10
    p._reflref_vect = np.full(10, 2.0, np.float32)
    p._sc_lp_blu = 1.3
    assert p.scale_path_radiance_wfov() is None
    assert p._iscale_path == -1 and p._sc_lp_blu == 1.0
    assert config.sc_lp_blu == 1.0


def test_visibility_index_map_against_uniform_filter():
    require("ref_pixel_vi_map_wfov")
    require("getClassificationMap")
    rows, cols = 40, 60
    p, config, tables, _ = processor(rows, cols, AC_Ddv_Smooting_Window=0.2)
    p.checkConfiguration()
    refs = np.arange(0, rows * cols, 7, dtype=np.int64)
    idx = (20 + (refs * 13) % 150).astype(np.uint8)
    p._mlistref = refs
    p._npref = refs.size
    p._ivisrpix = idx
    p._reflref_vect = np.ones(refs.size, np.float32)
    p._ratio_blu_red = 0.0
    p._meanvi = 90
    p._meanvi_ddv = 60
    p._eclass = np.zeros((rows, cols))
    p.ref_pixel_vi_map_wfov()
    raw = np.full(rows * cols, 60, np.uint8)
    raw[refs] = idx
    # 0.2 km at 20 m: 10 pixels, made odd.
    want = (ndimage.uniform_filter(raw.reshape(rows, cols).astype(np.float32), 11, mode="nearest")
            + np.float32(0.5)).astype(np.uint8)
    scl = tables.getBand(tables.SCL)
    want[scl == 0] = 0
    assert np.array_equal(tables.getBand(tables.VIS), want)
    assert p._meanvi == 60 and p._visib == pytest.approx(p._visext[60])

"""Haze removal over land through the module: results and the raster-table calls."""
import logging

import numpy as np

import VQR_Retrieval as V
from pyhost import make_config, make_logger, make_tables


def processor(rows=8, cols=12):
    logger, _ = make_logger(level=logging.INFO)
    tables = make_tables(rows, cols)
    p = V.VQR_Retrieval(make_config(logger), tables)
    p.open_input3()
    return p, tables


def test_haze_pixel_is_false_without_haze_transform_and_none_when_it_ran():
    p, tables = processor()
    p._hot_level_hi = 40
    assert p.haze_pixel_hx() is False
    assert p._hot_level_hi == 40
    tables.bands["HAZ"] = np.full((8, 12), 6, np.uint8)
    p._np_haze = 0
    assert p.haze_pixel_hx() is None


def test_haze_fields_start_as_the_classification_leaves_them():
    p, _ = processor()
    assert (p._hot_level_cl, p._hot_level_hi, p._ihot_compress) == (1, 1, None)


def test_decide_without_green_band_does_nothing():
    p, _ = processor()
    p._green_band = 0
    band = np.zeros((8, 12), np.uint16)
    assert p.decide_haze_removal_wfov(3, 30, band, b_green=band) is None
    assert p._n_cols_rd == 0

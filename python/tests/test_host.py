"""A Python host running what exists of a run: configuration, raster table and logger objects
of its own, read and written by the processor through the adapters."""
import logging
import os
import pickle
import tempfile

import numpy as np
import pytest

import VQR_Retrieval as V
from conftest import require
from pyhost import make_config, make_logger, make_tables


def build(resolution=20, folder=tempfile.gettempdir(), **extra):
    logger, handler = make_logger(level=logging.DEBUG)
    config = make_config(logger, resolution=resolution, folder=folder, **extra)
    tables = make_tables(resolution=resolution)
    return V.VQR_Retrieval(config, tables), config, tables, handler


@pytest.mark.parametrize("resolution, index", [(20, [0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12]), (10, [1, 2, 3, 7])])
def test_input_setup_reads_the_host_table(resolution, index):
    require("open_input3")
    p, config, tables, handler = build(resolution)
    p.open_input3()
    assert (p._n_rows, p._n_cols) == (8, 12)
    assert list(p._band_index) == index and p._n_bands == len(index)
    assert p._nuu1 == 6 and p._uu1_altit.shape == (41, 6) and p._wv_av == 2000.0
    assert "Reading initial image parameter" in handler.messages(logging.DEBUG)


def test_configuration_check_reports_through_the_host_logger():
    require("checkConfiguration")
    p, config, _, handler = build()
    p.open_input3()
    p.checkConfiguration()
    assert handler.messages(logging.CRITICAL) == []
    config.iwaterwv = -1
    p.checkConfiguration()
    assert "configuration: parameter iwaterwvout of bounds [0|1]" in handler.messages(logging.CRITICAL)


def test_ten_metre_check_writes_back_into_the_host_configuration():
    require("checkConfiguration")
    p, config, _, handler = build(10, iwaterwv=1)
    p.open_input3()
    p.checkConfiguration()
    assert config.iwaterwv == 0 and type(config.iwaterwv) is int
    assert "water vapour retrieval is disabled for 10m resolution" in handler.messages(logging.INFO)


@pytest.mark.parametrize("container", [list, np.array])
def test_sensor_bands_from_host_lists_and_arrays(container):
    require("load_sensor_hx_hs")
    p, config, _, _ = build()
    for name in ("wvlsen", "fwhm", "e0", "c0", "c1"):
        setattr(config, name, container(getattr(config, name)))
    p.open_input3()
    p.load_sensor_hx_hs()
    assert p._wvlsen.dtype == np.float64 and np.allclose(p._wvlsen[:12], config.wvlsen)


def test_stored_configuration_reads_back_with_pickle(tmp_path):
    require("postprocess")
    folder = tmp_path / "GRANULE" / "T32TPS"
    folder.mkdir(parents=True)
    p, config, _, handler = build(folder=str(tmp_path))
    logger = config.logger
    p.open_input3()  # the debug map of a run's end needs the tile's size
    p.postprocess()
    with open(os.path.join(str(folder), "configPic.p"), "rb") as f:
        stored = pickle.load(f)
    assert stored.logger is None and stored.VQR_TILE_ID == "T32TPS"
    assert np.array_equal(stored.wl725, [0.688, 0.74])
    assert config.logger is logger
    assert handler.messages(logging.CRITICAL) == []


def test_failed_store_is_reported_and_logger_reattached(tmp_path):
    require("postprocess")
    p, config, _, handler = build(folder=str(tmp_path / "missing"))
    logger = config.logger
    p.open_input3()  # the debug map of a run's end needs the tile's size
    p.postprocess()
    assert handler.messages(logging.CRITICAL) == ["cannot update configuration"]
    assert config.logger is logger


def test_library_failures_as_python_exceptions():
    p, config, _, _ = build()
    p.open_input3()
    p.checkConfiguration()
    p.load_sensor_hx_hs()
    p._solze, p._solaz, p._thv, p._phiv = 35.0, 150.0, 4.0, 100.0
    p._atmDataFn = "/nonexistent/lut.atm"
    with pytest.raises(OSError) as e:
        p.read_atm_hyper_hx()
    assert e.value.filename == "/nonexistent/lut.atm" and "/nonexistent/lut.atm" in str(e.value)
    with pytest.raises(ValueError):
        V.linear_interpolation([1.0, 3.0], [1.0001])
    with pytest.raises(TypeError):
        p._nvisx = "many"
    assert p._nvisx == 183
    # The collaborator fields behind the properties.
    assert p._config is config and p._logger is config.logger

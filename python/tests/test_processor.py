"""The class VQR_Retrieval hosted by Python objects: construction, properties, state fields."""
import gc
import logging

import numpy as np
import pytest

import VQR_Retrieval as V
from conftest import require
from pyhost import HostTables, make_config, make_logger, make_tables
from test_module import PROPERTIES


@pytest.fixture
def host():
    require("__init__")
    logger, handler = make_logger(level=logging.DEBUG)
    config = make_config(logger)
    tables = make_tables()
    return config, tables, logger, handler


def test_class_has_exactly_four_documented_properties():
    require("__init__")
    props = {n: v for n, v in vars(V.VQR_Retrieval).items() if isinstance(v, property)}
    assert {n: p.__doc__ for n, p in props.items()} == PROPERTIES
    for name, prop in props.items():
        assert prop.fget and prop.fset and prop.fdel, name
    assert V.VQR_Retrieval.__doc__ is None


def test_construction_binds_collaborators_and_writes_back(host):
    config, tables, logger, handler = host
    p = V.VQR_Retrieval(config, tables)
    assert p.config is config and p.tables is tables and p.logger is logger
    assert p.aerosolDetection == "STOPPED"
    assert "Module VQR_Retrieval initialized" in handler.messages(logging.DEBUG)
    assert config.intpol940_1130_ini == 0 and type(config.intpol940_1130_ini) is int
    for name, window in [("wl725", [0.688, 0.74]), ("wl760", [0.75, 0.772]), ("wl825", [0.79, 0.84])]:
        value = getattr(config, name)
        assert isinstance(value, np.ndarray) and value.dtype == np.float64 and np.array_equal(value, window)
    assert config.sc_lp_blu == 1.0 and p._sc_lp_blu == 1.0
    assert (p._nir_band, p._cirrus_band, p._n_bands) == (8, 10, 12)


def test_ten_metre_band_set_keeps_the_blue_factor():
    require("__init__")
    logger, _ = make_logger()
    config = make_config(logger, resolution=10.0, sc_lp_blu=0.93)
    p = V.VQR_Retrieval(config)
    assert p.tables is None
    assert config.sc_lp_blu == 0.93 and p._sc_lp_blu == pytest.approx(0.93)
    assert (p._nir_band, p._cirrus_band, p._snow_band, p._swir2_band, p._n_bands) == (4, 0, 0, 0, 4)
    assert p._haze_band == p._blue_band


def test_missing_configuration_attribute_ends_construction():
    require("__init__")
    logger, _ = make_logger()
    config = make_config(logger)
    del config.altit
    with pytest.raises(AttributeError, match="altit"):
        V.VQR_Retrieval(config)


def test_properties_set_delete_and_replace(host):
    config, tables, logger, _ = host
    p = V.VQR_Retrieval(config)
    other = HostTables()
    p.tables = other
    assert p.tables is other and p.get_tables() is other
    del p.tables
    with pytest.raises(AttributeError, match="_tables"):
        p.tables
    p.set_tables(tables)
    assert p.tables is tables
    # A new configuration leaves the logger bound at construction.
    new_logger, _ = make_logger("vqr-other")
    p.config = make_config(new_logger)
    assert p.logger is logger
    p.aerosolDetection = "STARTED"
    assert p.get_aerosol_detection() == "STARTED"
    for name in PROPERTIES:
        delattr(p, name)
        with pytest.raises(AttributeError):
            getattr(p, name)


def test_state_fields_are_instance_attributes(host):
    config, tables, _, _ = host
    p = V.VQR_Retrieval(config, tables)
    assert p._nvisx == 183 and type(p._nvisx) is int
    assert p._vis_reg.dtype == np.float32 and p._vis_reg.shape == (183, 2)
    assert p._visext.dtype == np.float64 and p._visext[0] == pytest.approx(187.81)
    assert p._dratio_aeros is None and p._hvx_version == "(Version 7.2.0, tailored to Orbalis) "
    # Served from the table of fields: neither stored in the instance nor a class attribute.
    assert "_nvisx" not in vars(p) and not hasattr(V.VQR_Retrieval, "_nvisx")
    assert "_vis_reg" in dir(p)

    p._visib = 23.0
    assert p._visib == 23.0
    p._vis_reg = np.zeros((183, 2))  # stored in the field's own element type
    assert p._vis_reg.dtype == np.float32
    p._dratio_aeros = 0.5
    assert p._dratio_aeros == 0.5
    p._dratio_aeros = None
    assert p._dratio_aeros is None
    # The host's own attributes still work; unknown names fail as for any object.
    p.note = "kept"
    assert p.note == "kept"
    with pytest.raises(AttributeError):
        p._no_such_field


def test_every_field_reads_back_what_is_written(host):
    config, tables, _, _ = host
    p = V.VQR_Retrieval(config, tables)
    names = [n for n in dir(p) if n.startswith("_") and not n.startswith("__") and n not in vars(V.VQR_Retrieval)]
    assert len(names) > 100
    for name in names:
        value = getattr(p, name)
        setattr(p, name, value)
        again = getattr(p, name)
        if isinstance(value, np.ndarray):
            assert again.dtype == value.dtype and np.array_equal(again, value, equal_nan=value.dtype.kind == "f"), name
        else:
            assert again == value and type(again) is type(value), name


def test_destruction_logs_once(host):
    config, tables, _, handler = host
    p = V.VQR_Retrieval(config, tables)
    del p
    gc.collect()
    assert handler.messages(logging.DEBUG).count("Module VQR_Retrieval deleted") == 1


def test_exit_requests_termination_with_status_minus_one(host):
    config, tables, _, _ = host
    p = V.VQR_Retrieval(config, tables)
    with pytest.raises(SystemExit) as e:
        p.__exit__()
    assert e.value.code == -1

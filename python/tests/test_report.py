"""The processing report through the module into a logging.Logger: the golden profiles."""
import json
import logging
import os

import numpy as np
import pytest

import VQR_Retrieval as V
from conftest import require
from pyhost import make_config, make_logger

PROFILES = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "report", "profiles")
NAMES = ["p1_20m", "p2_10m_calibration", "p3_haze_withdrawn", "p4_negative_path_radiance", "p5_nothing_found"]


def load(name):
    with open(os.path.join(PROFILES, "base.json")) as f:
        profile = json.load(f)
    with open(os.path.join(PROFILES, name + ".json")) as f:
        over = json.load(f)
    for key, value in over.items():
        if isinstance(value, dict):
            profile[key].update(value)
        else:
            profile[key] = value
    return profile


def field_value(value):
    if isinstance(value, list):
        ints = all(isinstance(v, int) for v in value)
        return np.array(value, dtype=np.int64 if ints else np.float64)
    return value


def run(name, tmp_path, **fields):
    """A processor on the profile's state; returns it, its log handler and the golden lines."""
    require("log_file3")
    tmp = str(tmp_path)
    profile = load(name)
    for f in profile["files"]:
        open(os.path.join(tmp, f), "w").close()
    config_items = {k: (v.replace("{tmp}", tmp) if isinstance(v, str) else v) for k, v in profile["config"].items()}
    logger, handler = make_logger()
    config = make_config(logger, resolution=profile["resolution"], folder=tmp, **config_items)
    p = V.VQR_Retrieval(config)
    for k, v in profile["fields"].items():
        setattr(p, k, field_value(v))
    for k, v in fields.items():
        setattr(p, k, v)
    del handler.records[:]
    with open(os.path.join(PROFILES, name + ".txt")) as f:
        golden = [line.rstrip("\n").replace("{tmp}", tmp) for line in f]
    return p, handler, golden, profile


@pytest.mark.parametrize("name", NAMES)
def test_golden_report(name, tmp_path):
    p, handler, golden, profile = run(name, tmp_path)
    p.log_file3()
    assert [r.getMessage() for r in handler.records] == golden
    for r in handler.records:
        assert r.levelno == logging.INFO
        # A percent sign reaches a formatted line only through "%%"; literal lines carry no args.
        if r.args and "%" in r.getMessage():
            assert "%%" in r.msg, r.msg
    for k, want in profile["expect"].items():
        got = getattr(p, k)
        if isinstance(want, list):
            assert isinstance(got, np.ndarray) and got.dtype == np.float64 and got.tolist() == want, k
        else:
            assert got == want and type(got) is type(want), k


def test_values_reach_the_logger_as_held(tmp_path):
    p, handler, _, _ = run("p2_10m_calibration", tmp_path)
    p.log_file3()
    by_format = {r.msg: r.args for r in handler.records}
    assert by_format["Scale factor reflectance = %6.1f"] == (10000.0,)
    (k, c0, c1), = [r.args for r in handler.records if r.msg == "%6d %15.5e %15.5e" and r.args[0] == 1]
    assert type(k) is int and (c0, c1) == (-0.5, 0.0031)
    assert by_format["Pixel size [m] = %7.2f"] == (10,) and type(by_format["Pixel size [m] = %7.2f"][0]) is int
    literal = [r for r in handler.records if r.msg == "Notice: cirrus removal was canceled: no cirrus band available"]
    assert literal and literal[0].args == ()


def test_literal_percent_lines_are_never_formatted(tmp_path):
    p, handler, _, _ = run("p4_negative_path_radiance", tmp_path)
    p.log_file3()
    texts = {r.msg: r.args for r in handler.records}
    assert texts["channel [nm] %% of saturated pixels:"] == ()
    rows = [m for m in texts if "reset to" in m]
    assert rows and all(texts[m] == () for m in rows)


def test_failing_line_keeps_earlier_lines(tmp_path):
    p, handler, golden, _ = run("p1_20m", tmp_path, _wvlsen=None)
    with pytest.raises(TypeError):
        p.log_file3()
    messages = [r.getMessage() for r in handler.records]
    # The report stops at the first wavelength it needs: the measurement channel's.
    assert messages == golden[:golden.index("channel        9") + 1]


def test_no_value_fields(tmp_path):
    require("log_file3")
    logger, _ = make_logger()
    p = V.VQR_Retrieval(make_config(logger))
    assert p._n_bands1 is None and p._ihot_mask is None and p._ihot_dynr is None and p._dratio_aeros is None

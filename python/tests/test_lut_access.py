"""The look-up table through the module: its file errors as Python's own, the table fields in
their rank-7 shape, and the interpolation point that comes back holding the cell fractions."""
import errno
import logging
import os

import numpy as np
import pytest

import VQR_Retrieval as V
from pyhost import make_config, make_logger, make_tables

NALT, NZEN, NVIS = 6, 8, 8


def processor():
    logger, _ = make_logger(level=logging.DEBUG)
    p = V.VQR_Retrieval(make_config(logger), make_tables())
    p.open_input3()
    p.checkConfiguration()
    p.load_sensor_hx_hs()
    p._solze, p._solaz, p._thv, p._phiv = 35.0, 150.0, 4.0, 100.0
    return p


def table_bands(p):
    return int(np.count_nonzero(np.asarray(p._wvlsen) < 2.6))


def write_lut(path, nrefl1, nview, extra=b""):
    """A table file whose every float is its own position in the file."""
    n1 = 6 + 11 * (nview - 1)
    count = nrefl1 * NVIS * NZEN * (2 + NALT * n1)
    path.write_bytes(np.arange(count, dtype=">f4").tobytes() + extra)
    return n1


def test_file_errors_carry_the_cause_and_the_path(tmp_path):
    p = processor()
    missing = str(tmp_path / "missing.atm")
    p._atmDataFn = missing
    with pytest.raises(OSError) as e:
        p.read_atm_hyper_hx()
    assert isinstance(e.value, FileNotFoundError)
    assert e.value.errno == errno.ENOENT and e.value.filename == missing
    assert str(e.value) == "[Errno 2] No such file or directory: '%s'" % missing

    # A size that does not fit: the cause and the path in the text.
    bad = tmp_path / "short.atm"
    write_lut(bad, table_bands(p), 2, extra=b"\0" * 8)
    p._atmDataFn = str(bad)
    with pytest.raises(OSError) as e:
        p.read3v_atm_hyper_hx()
    assert "does not fit" in str(e.value) and str(bad) in str(e.value)
    assert "None" not in str(e.value)


def test_lock_file_errors_carry_the_cause_and_the_path(tmp_path, monkeypatch):
    path = str(tmp_path / "no" / "folder" / "x.lock")
    monkeypatch.setenv("VQR_RETRIEVAL_LOCK", path)
    with pytest.raises(OSError) as e:
        V.l.acquire()
    assert e.value.errno == errno.ENOENT and e.value.filename == path
    assert "No such file or directory" in str(e.value) and path in str(e.value)
    assert not V.l.locked()


def test_tables_have_their_rank_seven_shape(tmp_path):
    p = processor()
    nb, nview = table_bands(p), 3
    n1 = write_lut(tmp_path / "t.atm", nb, nview)
    p._atmDataFn = str(tmp_path / "t.atm")
    p.read_atm_hyper_hx()
    lp, rt = p._lut_lp5, p._lut_rt5
    assert lp.shape == (nview, NALT, NZEN, NVIS, 7, nb, 1) and lp.dtype == np.float32
    assert rt.shape == (nview, NALT, NZEN, NVIS, 1, nb, 5) and rt.dtype == np.float32

    # Each element is the file's float at its documented position.
    def at(b, v, s, a, pos):
        return ((b * NVIS + v) * NZEN + s) * (2 + NALT * n1) + 2 + a * n1 + pos

    j, a, s, v, b = 2, 4, 5, 6, nb - 1
    for k in range(7):
        assert lp[0, a, s, v, k, b, 0] == np.float32(at(b, v, s, a, 0))
        assert lp[j, a, s, v, k, b, 0] == np.float32(at(b, v, s, a, 6 + 11 * (j - 1) + 4 + k))
    for m in range(4):
        assert rt[j, a, s, v, 0, b, m] == np.float32(at(b, v, s, a, 6 + 11 * (j - 1) + m))
    assert rt[j, a, s, v, 0, b, 4] == np.float32(at(b, v, s, a, 5))

    # Set in the same shape, they read back and interpolate as before.
    point = [45.0, 19.0, 35.0, 1.25, 15.0]
    before = p.interpol_lut5(list(point))
    p._lut_lp5 = lp * 2
    p._lut_rt5 = rt
    assert p._lut_lp5.shape == lp.shape
    np.testing.assert_array_equal(p._lut_lp5, lp * 2)
    after = p.interpol_lut5(list(point))
    np.testing.assert_array_equal(after[:, 0], before[:, 0] * 2)
    np.testing.assert_array_equal(after[:, 1:], before[:, 1:])


def test_interpolation_point_holds_the_fractions_afterwards(tmp_path):
    p = processor()
    write_lut(tmp_path / "t.atm", table_bands(p), 3)
    p._atmDataFn = str(tmp_path / "t.atm")
    p.read_atm_hyper_hx()
    # Relative azimuth 45 in (30, 60), visibility 19 in (15, 23), solar zenith 36 in (30, 40),
    # elevation 1.125 in (1.0, 1.5), view zenith 12.5 in (10, 20).
    coords = [45.0, 19.0, 36.0, 1.125, 12.5]
    fractions = [0.5, 0.5, 0.6, 0.25, 0.25]
    point = np.array(coords)
    first = p.interpol_lut5(point)
    np.testing.assert_allclose(point, fractions, rtol=0, atol=1e-6)
    # Called again with the same, now changed, array it evaluates the fractions as a point:
    # a visibility of 0.5 km lies below the table.
    with pytest.raises(IndexError):
        p.interpol_lut5(point)

    listed = list(coords)
    np.testing.assert_array_equal(p.interpol_lut5(listed), first)
    np.testing.assert_allclose(listed, fractions, rtol=0, atol=1e-6)

    # A failed call leaves the point as it was.
    bad = np.array([180.0, 19.0, 36.0, 1.125, 12.5])
    with pytest.raises(IndexError):
        p.interpol_lut5(bad)
    np.testing.assert_array_equal(bad, [180.0, 19.0, 36.0, 1.125, 12.5])

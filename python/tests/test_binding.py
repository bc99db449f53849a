"""Calls in the host's form: binding of positional and keyword arguments and the type-error texts."""
import numpy as np
import pytest

import VQR_Retrieval as V
from conftest import require

COUNT = "%s() takes %s %d positional argument%s (%d given)"


def count(name, word, expected, given):
    return COUNT % (name, word, expected, "" if expected == 1 else "s", given)


def fails(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


v = np.array([10.0, 20.0, 40.0])
x = np.array([0.0, 1.0, 3.0])
u = np.array([2.0])


@pytest.mark.parametrize("call, message", [
    (lambda: V.interplin(v, x), count("interplin", "exactly", 3, 2)),
    (lambda: V.interplin(v, x, u, u), count("interplin", "exactly", 3, 4)),
    # The number given is the position of the first missing parameter.
    (lambda: V.interplin(vin=v, uin=u), count("interplin", "exactly", 3, 1)),
    (lambda: V.interplin(xin=x, uin=u), count("interplin", "exactly", 3, 0)),
    (lambda: V.interplin(v, x, u, vin=v), "interplin() got multiple values for keyword argument 'vin'"),
    # A missing parameter is reported before an unexpected keyword.
    (lambda: V.interplin(v, x, z=1), count("interplin", "exactly", 3, 2)),
])
def test_interplin_call_errors(call, message):
    require("interplin")
    fails(call, message)


def test_interplin_binds_keywords_in_any_order():
    require("interplin")
    expected = V.interplin(v, x, u)
    assert np.array_equal(V.interplin(uin=u, vin=v, xin=x), expected)
    assert np.array_equal(V.interplin(v, uin=u, xin=x), expected)
    assert np.array_equal(V.interplin(v, x, u, **{}), expected)


def test_unexpected_keyword():
    require("regress")
    fails(lambda: V.regress(x, v, z=1), "regress() got an unexpected keyword argument 'z'")


def test_smooth_default_and_keywords():
    require("smooth")
    d = np.array([1.0, 5.0, 2.0, 8.0, 3.0], dtype=np.float32)
    edge = V.smooth(d, 5)
    mirror = V.smooth(d, 5, edge_truncate=False)
    assert not np.array_equal(edge, mirror)  # the two border modes differ from width 5 on
    assert np.array_equal(V.smooth(d, 5, True), edge) and np.array_equal(V.smooth(d, 5, 1), edge)
    assert np.array_equal(V.smooth(d, filt=5, edge_truncate=False), mirror)
    assert np.array_equal(V.smooth(d, 5, 2), mirror)  # only values equal to true keep the edge
    assert np.array_equal(V.smooth(data=d, filt=5), edge)
    fails(lambda: V.smooth(d, 3, True, edge_truncate=False),
          "smooth() got multiple values for keyword argument 'edge_truncate'")
    fails(lambda: V.smooth(d), count("smooth", "at least", 2, 1))
    fails(lambda: V.smooth(d, edge_truncate=False), count("smooth", "at least", 2, 1))
    fails(lambda: V.smooth(d, 3, True, 4), count("smooth", "at most", 3, 4))


def test_rebin_collects_further_positional_values():
    require("rebin")
    a = np.arange(24, dtype=np.float64).reshape(4, 6)
    assert V.rebin(a, 2, 3).shape == (2, 3)
    fails(lambda: V.rebin(), count("rebin", "at least", 1, 0))
    fails(lambda: V.rebin(b=1), count("rebin", "at least", 1, 0))
    fails(lambda: V.rebin(a, 2, 3, a=a), "rebin() got multiple values for keyword argument 'a'")
    fails(lambda: V.rebin(a, 2, 3, shape=1), "rebin() got an unexpected keyword argument 'shape'")
    assert V.rebin.__doc__ and V.interplin.__doc__


def test_single_argument_functions():
    m = np.array([1, 2, 3])
    fails(lambda: V.reverse(m, m), "reverse() takes exactly one argument (2 given)")
    fails(lambda: V.reverse(), "reverse() takes exactly one argument (0 given)")
    fails(lambda: V.reverse(a=m), "reverse() takes no keyword arguments")
    assert np.array_equal(V.reverse(m, **{}), [3, 2, 1])


class Linear(object):
    def __init__(self, xs, ys):
        self.x, self.y = np.asarray(xs, float), np.asarray(ys, float)
        self.calls = []

    def __call__(self, at):
        self.calls.append(at)
        return np.interp(at, self.x, self.y)


def test_extrap1d_continues_outer_segments():
    f = Linear([0, 1, 2], [0, 10, 30])
    ufunclike = V.extrap1d(f)
    assert np.allclose(ufunclike([-1, 0.5, 3]), [-10, 5, 50])
    # The end nodes themselves are answered by the interpolator.
    f.calls[:] = []
    assert np.allclose(ufunclike(np.array([0.0, 2.0])), [0, 30])
    assert f.calls == [0.0, 2.0]
    fails(lambda: ufunclike([1], [2]), "ufunclike() takes exactly one argument (2 given)")
    with pytest.raises(TypeError):
        ufunclike(1.0)  # a single number is no sequence


def test_reverse_is_a_view():
    a = np.array([[1, 2, 3], [4, 5, 6]])
    r = V.reverse(a)
    assert np.array_equal(r, [[4, 5, 6], [1, 2, 3]])
    assert np.shares_memory(r, a)
    b = np.array([1, 2, 3])
    V.reverse(b)[0] = 9
    assert np.array_equal(b, [1, 2, 9])
    assert np.array_equal(V.reverse(np.array([7])), [7])
    assert V.reverse(np.array([])).shape == (0,)
    assert V.reverse([1, 2, 3]) == [3, 2, 1] and V.reverse("ab") == "ba"
    with pytest.raises(TypeError):
        V.reverse(5)


def test_triang_interpol_returns_false():
    assert V.triang_interpol(np.zeros((3, 3))) is False
    fails(lambda: V.triang_interpol(), count("triang_interpol", "exactly", 1, 0))

import numpy as np
import pytest

import Kovra_PIV as K
from piv_setup import make_piv, vec
from synthetic import particle_pair

SHIFT = (2.3, -1.4)


@pytest.fixture(scope="module")
def pair():
    return particle_pair(shift=SHIFT)




def test_uniform_subpixel_shift(pair):
    p = make_piv(*pair)
    assert p.PIV_Run() == 0
    u, v = p.u, p.v
    assert u.shape == v.shape == p.x.shape == p.Info.shape
    inner = (slice(2, -2), slice(2, -2))
    assert np.all(np.abs(p.Info) > 0.001)
    assert np.max(np.abs(u[inner] - SHIFT[0])) < 0.02
    assert np.max(np.abs(v[inner] - SHIFT[1])) < 0.02
    # The first grid point sits at the centre of the first final window.
    assert (p.x[0, 0], p.y[0, 0]) == (16.0, 16.0)
    assert p.x[0, 1] - p.x[0, 0] == 16.0
    np.testing.assert_array_equal(p.PD.It, [-1, 0, 1])
    np.testing.assert_array_equal(p.PD.WCella, [64, 32, 32])
    assert p.PD.Fc.dtype == np.float32 and p.PD.NitTot == 0


def test_callback_sees_every_pass_and_can_stop(pair):
    class Rec(K.PyFunOutPIV):
        def __init__(self, stop_after=None):
            super().__init__()
            self.calls = []
            self.stop_after = stop_after

        def FunOut(self, value, code, handle):
            self.calls.append((value, code, handle))
            passes = sum(1 for c in self.calls if c[1] == 0)
            return 1 if code == 0 and self.stop_after is not None and passes >= self.stop_after else 0

    p = make_piv(*pair)
    rec = Rec()
    assert p.PIV_Run(K.GetPyFunction(rec)) == 0
    after_pass = [(v, h is not None) for v, c, h in rec.calls if c == 0]
    assert after_pass == [(-1.0, True), (0.0, True), (1.0, True)]
    assert all(isinstance(h, K.DataFromPIV) for v, c, h in rec.calls if c in (0, 3))
    first_u = p.u.copy()

    stopper = Rec(stop_after=1)
    assert p.PIV_Run(K.GetPyFunction(stopper)) == -1000
    assert sum(1 for c in stopper.calls if c[1] == 0) == 1
    np.testing.assert_array_equal(p.u, first_u)  # the previous results stay


def test_callback_exception_reaches_the_caller(pair):
    class Boom(K.PyFunOutPIV):
        def FunOut(self, value, code, handle):
            if code == 0:
                raise ZeroDivisionError("from the callback")
            return 0

    p = make_piv(*pair)
    with pytest.raises(ZeroDivisionError, match="from the callback"):
        p.PIV_Run(K.GetPyFunction(Boom()))
    # The module is still usable afterwards.
    assert p.PIV_Run() == 0


def test_engine_failure_is_raised(pair):
    p = make_piv(*pair)
    p.Inp.IntIniz = 8  # passes the input check, but the engine has no such kernel
    with pytest.raises(RuntimeError) as info:
        p.PIV_Run()
    assert str(info.value).endswith("Error from Kovra-PIV library\n\nUnidentified type of image interpolation "
                                    "scheme - par#6-7 of the process cfg file\n")
    p.Inp.IntIniz = 53
    p.Inp.IntVel = 0  # refused by the input check before the engine runs
    with pytest.raises(RuntimeError, match="par#10 of the process cfg file"):
        p.PIV_Run()

"""Plane set-up arithmetic of the calibration facade reached from Python:
model values that do not fit the model type, and image sizes whose grids
cannot be counted."""
import pytest

import Kovra_PIV as K


def test_polynomial_start_constants_need_their_degree_limits():
    # Values stored for a pinhole model, then the model type switched to a
    # polynomial one: its three degree limits are not among the values.
    cal = K.Cal()
    assert cal.allocAndinit([12, 1.0, 0.0065], 0) == 0
    cal.data.FlagCal = 1
    cal.vect.dColPix[0] = cal.vect.dRigPix[0] = 20
    with pytest.raises(RuntimeError, match="Expected 4 elements but the input elements are 3"):
        cal.allocAndinit(None, 3)


@pytest.mark.parametrize("side", [2 ** 62, 2 ** 63 - 1])
def test_grids_of_images_beyond_any_count_are_refused(side):
    cal = K.Cal()
    cal.data.ImgW = cal.data.ImgH = side
    assert cal.allocAndinit([14, 1, 0.01], 0) == 0
    cal.vect.dColPix[0] = cal.vect.dRigPix[0] = 1
    before = (int(cal.vect.W[0]), int(cal.vect.H[0]))
    with pytest.raises(RuntimeError, match="too large"):
        cal.allocAndinit(None, 1)
    assert (int(cal.vect.W[0]), int(cal.vect.H[0])) == before  # no grid was sized

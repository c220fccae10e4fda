"""The bias-compensation drift of the peak estimators, as the README and the
help of PIV_Input.IntCorr state it: the same image given twice, with
vertical stripes (a correlation peak that is flat along the rows), moves
one pixel per pass with IntCorr 0-2 (the weighted neighbour wins), and not
at all with IntCorr 3-5 (the same estimators without the weights)."""
import numpy as np
import pytest

import Kovra_PIV as K


def _stripes():
    columns = np.arange(128)
    return np.tile((1000 + 800 * np.sin(2 * np.pi * columns / 16)).astype(np.float32), (128, 1))


def _run(intcorr, passes):
    p = K.PIV()
    p.DefaultValues()
    p.Inp.dt, p.Inp.RisX, p.Inp.RisY, p.Inp.FlagLog = 10000, 1, 1, 0   # results in pixels
    p.Inp.IntCorr = intcorr
    p.Inp.numInitIt, p.Inp.NIterazioni = 1, passes - 1
    p.SetVect([np.array([32], np.int32), np.array([16], np.int32)])
    p.SetWindowingVect([np.array([-2], np.int32)] + [np.zeros(1, np.int32)] * 4)
    img = _stripes()
    p.SetImg([img, img.copy()])
    assert p.PIV_Run() == 0
    return p


@pytest.mark.parametrize("intcorr, passes, drift", [
    (1, 1, 1.0), (1, 2, 2.0), (0, 2, 2.0),   # with the weights: one pixel per pass
    (4, 1, 0.0), (4, 3, 0.0), (3, 3, 0.0),   # without them: none
])
def test_identical_striped_images_drift_only_with_the_weights(intcorr, passes, drift):
    p = _run(intcorr, passes)
    assert np.abs(p.u).max() < 1e-3                        # across the stripes the peak is sharp
    assert np.median(np.abs(p.v)) == pytest.approx(drift, abs=1e-3)
    assert np.all(p.Info == 1)                             # and every vector is called valid

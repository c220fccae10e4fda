"""Accuracy of the vectors on the image border with window deformation.

A uniform shift of several pixels moves part of every border window's
source outside the image in one exposure. Those pixels must not put
fabricated particle images into the correlation: the border vectors then
measure the shift about as well as the interior ones.
"""
import numpy as np
import pytest

import Kovra_PIV as K
from synthetic import particle_pair

SHIFT = (6.0, -3.0)


def run(a, b, degree):
    p = K.PIV()
    p.DefaultValues()
    inp = p.Inp
    inp.dt = 10000.0          # displacement output in pixels
    inp.FlagLog = 0
    inp.numInitIt = 2
    inp.NIterazioni = 1
    inp.IntIniz = 50 + degree
    inp.IntFin = 50 + degree
    inp.IntVel = 53
    inp.IntCorr = 3
    iv = lambda *v: np.array(v, dtype=np.int32)  # noqa: E731
    p.SetVect([iv(64, 32, 16), iv(32, 16, 8), iv(64, 32, 16), iv(32, 16, 8)])
    p.SetWindowingVect([iv(-2, -2, -2), iv(0, 0, 0), iv(0, 0, 0), iv(0, 0, 0), iv(0, 0, 0)])
    p.SetImg([a, b])
    assert p.PIV_Run() == 0
    return np.array(p.u, dtype=np.float64), np.array(p.v, dtype=np.float64)


@pytest.mark.parametrize("degree", [3, 5])
def test_border_vectors_as_good_as_interior(degree):
    a, b = particle_pair(shape=(192, 192), shift=SHIFT, density=0.05, diameter=2.5, seed=7)
    u, v = run(a, b, degree)
    err = np.hypot(u - SHIFT[0], v - SHIFT[1])
    ring = np.zeros(err.shape, dtype=bool)
    ring[0, :] = ring[-1, :] = ring[:, 0] = ring[:, -1] = True
    rms_ring = np.sqrt(np.mean(err[ring] ** 2))
    rms_inner = np.sqrt(np.mean(err[~ring] ** 2))
    # Mirrored particle images in the border windows used to give the ring
    # an error far above the interior one.
    assert rms_ring < 0.02, (rms_ring, rms_inner)

"""The 2D PIV set-up shared by the Python tests: two passes 64 -> 32 with
B-spline deformation on a synthetic pair, velocities in pixels."""
import numpy as np

import Kovra_PIV as K


def vec(*v):
    return np.array(v, dtype=np.int32)


def make_piv(a, b, threads=None):
    p = K.PIV()
    p.DefaultValues()
    p.Inp.dt = 10000
    p.Inp.RisX = p.Inp.RisY = 1
    p.Inp.FlagLog = 0
    p.Inp.numInitIt = 2
    p.Inp.IntIniz = p.Inp.IntFin = 53
    if threads is not None:
        p.Inp.FlagNumThreads = threads
    p.SetVect([vec(64, 32, 32), vec(32, 16, 16)])
    p.SetWindowingVect([vec(16, 8, 8), vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0)])
    p.SetImg([a, b])
    return p

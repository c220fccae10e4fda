"""Synthetic particle images for the Python tests (NumPy only)."""
import math

import numpy as np

_erf = np.vectorize(math.erf)


def _pixel_integrals(centre, n, sigma):
    """Integral of a unit Gaussian over each pixel [k - 0.5, k + 0.5]."""
    edges = (np.arange(n + 1) - 0.5 - centre) / (math.sqrt(2.0) * sigma)
    return 0.5 * np.diff(_erf(edges))


def particle_pair(shape=(256, 256), shift=(2.3, -1.4), density=0.05, diameter=3.0, peak=20000.0, seed=1):
    """Images A and B (float32) of Gaussian particles integrated over the pixel
    area; B shows the particles of A moved by shift = (dx columns, dy rows)."""
    rows, cols = shape
    rng = np.random.default_rng(seed)
    n = int(density * rows * cols)
    xs = rng.uniform(-8, cols + 8, n)
    ys = rng.uniform(-8, rows + 8, n)
    sigma = diameter / 4.0
    amp = peak * 2 * math.pi * sigma * sigma
    a = np.zeros(shape)
    b = np.zeros(shape)
    half = int(math.ceil(4 * sigma)) + 2
    for img, dx, dy in ((a, 0.0, 0.0), (b, shift[0], shift[1])):
        for x, y in zip(xs + dx, ys + dy):
            c0, r0 = int(round(x)) - half, int(round(y)) - half
            c1, r1 = c0 + 2 * half + 1, r0 + 2 * half + 1
            cc0, rr0, cc1, rr1 = max(c0, 0), max(r0, 0), min(c1, cols), min(r1, rows)
            if cc0 >= cc1 or rr0 >= rr1:
                continue
            gx = _pixel_integrals(x - c0, 2 * half + 1, sigma)[cc0 - c0:cc1 - c0]
            gy = _pixel_integrals(y - r0, 2 * half + 1, sigma)[rr0 - r0:rr1 - r0]
            img[rr0:rr1, cc0:cc1] += amp * np.outer(gy, gx)
    return a.astype(np.float32), b.astype(np.float32)

"""Synthetic particle images with a known displacement (NumPy only).

The one Python generator of the project: the Python tests import it
directly, the benchmark scripts (bench/) put tests/python on sys.path first.
`python3 tests/python/synthetic.py` checks the rendering.

Pixel convention: pixel (r, c) covers [c, c+1) x [r, r+1) and its centre is
(x, y) = (c + 0.5, r + 0.5); x runs along the columns, y along the rows
(downwards). This is the coordinate the engine reports (a window whose first
column is c0 and whose width is W sits at x = c0 + W/2), and the one of the
C++ generator apps/particle_images.h. A camera model's image point (X, Y)
names the centre of pixel (Y, X), so it is drawn at (X + 0.5, Y + 0.5).

A particle image is a Gaussian spot peak * exp(-r^2 / (2 sigma^2)) with e^-2
diameter d = 4 sigma, either sampled at the pixel centres or integrated over
each pixel's area (erf differences along x and y, exact for any sub-pixel
position). A spot covers the pixel holding its centre and `reach` pixels on
each side of it.

Displaced pairs: each particle has a mid-point m; with d = field(m) it sits
at m - d/2 in the first image and at m + d/2 in the second, so the true
displacement at a point p is field(p) at the place a measurement refers to
(`make_pair`); `particle_pair` moves every particle by one uniform shift.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, asdict

import numpy as np

_erf = np.vectorize(math.erf, otypes=[np.float64])


# --------------------------------------------------------------------------
# Spots

def spots(shape, x, y, peak, sigma, integrate=True, reach=None):
    """Sum of Gaussian spots into a new float64 image of `shape` (rows, cols).

    x, y, peak: one value per particle; sigma: one value or one per particle;
    integrate: integrate over each pixel's area (True) or sample at the pixel
    centres; reach: pixels drawn on each side of the pixel that holds a
    centre (default ceil(3 sigma) + 1 of the largest sigma). Contributions
    to a pixel are summed in particle order."""
    h, w = shape
    img = np.zeros(shape, dtype=np.float64)
    x = np.atleast_1d(np.asarray(x, dtype=np.float64))
    y = np.atleast_1d(np.asarray(y, dtype=np.float64))
    if x.size == 0:
        return img
    peak = np.broadcast_to(np.asarray(peak, dtype=np.float64), x.shape)
    sigma = np.broadcast_to(np.asarray(sigma, dtype=np.float64), x.shape)
    if reach is None:
        reach = int(math.ceil(3.0 * float(np.max(sigma)))) + 1
    offs = np.arange(-reach, reach + 1)
    c0 = np.floor(x).astype(np.int64) - reach        # first column and row of each spot
    r0 = np.floor(y).astype(np.int64) - reach
    cols = c0[:, None] + reach + offs[None, :]       # (N, K)
    rows = r0[:, None] + reach + offs[None, :]
    s = sigma[:, None]
    if integrate:
        # share of a unit-volume Gaussian falling on each pixel, times the
        # spot's volume peak * 2 pi sigma^2
        edges = np.arange(2 * reach + 2)[None, :]
        fx = 0.5 * np.diff(_erf((edges - (x - c0)[:, None]) / (math.sqrt(2.0) * s)), axis=1)
        fy = 0.5 * np.diff(_erf((edges - (y - r0)[:, None]) / (math.sqrt(2.0) * s)), axis=1)
        amp = peak * 2.0 * math.pi * sigma * sigma
        vals = amp[:, None, None] * (fy[:, :, None] * fx[:, None, :])
    else:
        ex = cols + 0.5 - x[:, None]
        ey = rows + 0.5 - y[:, None]
        d2 = ex[:, None, :] ** 2 + ey[:, :, None] ** 2
        vals = peak[:, None, None] * np.exp(-d2 / (2.0 * s[:, :, None] ** 2))
    rr = np.broadcast_to(rows[:, :, None], vals.shape)
    cc = np.broadcast_to(cols[:, None, :], vals.shape)
    inside = (rr >= 0) & (rr < h) & (cc >= 0) & (cc < w)
    img += np.bincount(rr[inside] * w + cc[inside], weights=vals[inside], minlength=h * w).reshape(h, w)
    return img


# --------------------------------------------------------------------------
# Uniform shift, for the tests

def particle_pair(shape=(256, 256), shift=(2.3, -1.4), density=0.05, diameter=3.0, peak=20000.0, seed=1):
    """Images A and B (float32) of Gaussian particles integrated over the pixel
    area, no background, no noise; B shows the particles of A moved by
    shift = (dx columns, dy rows). Particles are seeded up to 8 px beyond the
    outermost pixel centres."""
    rows, cols = shape
    rng = np.random.default_rng(seed)
    n = int(density * rows * cols)
    xs = rng.uniform(-8, cols + 8, n) + 0.5
    ys = rng.uniform(-8, rows + 8, n) + 0.5
    sigma = diameter / 4.0
    reach = int(math.ceil(4 * sigma)) + 2
    a = spots(shape, xs, ys, peak, sigma, reach=reach)
    b = spots(shape, xs + shift[0], ys + shift[1], peak, sigma, reach=reach)
    return a.astype(np.float32), b.astype(np.float32)


# --------------------------------------------------------------------------
# Displacement fields (pixels between the two exposures), for the benchmarks

@dataclass(frozen=True)
class Uniform:
    u: float
    v: float

    def __call__(self, x, y):
        x = np.asarray(x, dtype=np.float64)
        return np.full_like(x, self.u), np.full_like(x, self.v)

    def max_disp(self, size):
        return math.hypot(self.u, self.v)

    def label(self):
        return f"shift {self.u:+g},{self.v:+g}"


@dataclass(frozen=True)
class LambOseen:
    """Lamb-Oseen vortex at the image centre, counter-clockwise on screen
    (y downwards). The core radius is `core` times the image size, and the
    largest tangential displacement (at r = 1.1209 rc) is `vmax` pixels."""
    vmax: float = 4.0
    core: float = 0.1

    def _params(self, size):
        rc = self.core * size
        c = size / 2.0
        # u_theta(r) = K / r * (1 - exp(-r^2/rc^2)); its maximum is
        # 0.638161 * K / rc at r = 1.120906 rc.
        k = self.vmax * rc / 0.6381590
        return rc, c, k

    def field_for(self, size):
        rc, c, k = self._params(size)

        def f(x, y):
            dx = np.asarray(x, dtype=np.float64) - c
            dy = np.asarray(y, dtype=np.float64) - c
            r2 = dx * dx + dy * dy
            with np.errstate(invalid="ignore", divide="ignore"):
                g = np.where(r2 > 1e-12, k * (1.0 - np.exp(-r2 / (rc * rc))) / r2,
                             k / (rc * rc))
            return -g * dy, g * dx
        return f

    def max_disp(self, size):
        return self.vmax

    def label(self):
        return f"Lamb-Oseen vortex {self.vmax:g}px"


@dataclass(frozen=True)
class SineShear:
    """u = amp * sin(2 pi (y - 0.5) / wavelength), v = 0: the wave starts
    at the centre of the first pixel row."""
    amp: float = 2.0
    wavelength: float = 64.0

    def __call__(self, x, y):
        y = np.asarray(y, dtype=np.float64)
        return self.amp * np.sin(2.0 * np.pi * (y - 0.5) / self.wavelength), np.zeros_like(y)

    def max_disp(self, size):
        return abs(self.amp)

    def label(self):
        return f"sine shear {self.amp:g}px/{self.wavelength:g}px"


def field_function(fld, size):
    """The callable (x, y) -> (u, v) of a field for an image of `size`."""
    if hasattr(fld, "field_for"):
        return fld.field_for(size)
    return fld


# --------------------------------------------------------------------------
# Imaging parameters

@dataclass(frozen=True)
class Imaging:
    density: float = 0.05       # particles per pixel
    diameter: float = 2.5       # e^-2 particle-image diameter, pixels
    diameter_spread: float = 0.2  # relative spread of the diameter (uniform)
    peak: float = 0.6           # mean peak intensity, fraction of full scale
    peak_spread: float = 0.3    # relative spread of the peak intensity (uniform)
    background: float = 0.02    # background level, fraction of full scale
    noise: float = 0.005        # Gaussian noise sigma, fraction of full scale
    bits: int = 16              # bit depth of the quantised images
    loss: float = 0.0           # share of particles of image A missing in B
                                # (replaced by as many new ones in B)

    def asdict(self):
        return asdict(self)


def _finish(img, im: Imaging, rng):
    full = float(2 ** im.bits - 1)
    out = img + im.background * full
    if im.noise > 0:
        out = out + rng.normal(0.0, im.noise * full, size=img.shape)
    return np.clip(np.rint(out), 0, full).astype(np.float32)


def make_pair(size, fld, im: Imaging = Imaging(), seed: int = 0):
    """Render an image pair of size x size pixels for displacement field
    `fld` (one of the field classes above), particles integrated over the
    pixel area. Returns (A, B) as float32 arrays holding integer grey levels
    of the given bit depth."""
    rng = np.random.default_rng(seed)
    f = field_function(fld, size)
    full = float(2 ** im.bits - 1)
    margin = float(fld.max_disp(size)) + 2.0 * im.diameter + 4.0
    # mid-points up to `margin` beyond the outermost pixel centres
    lo, hi = 0.5 - margin, size - 0.5 + margin
    n = int(round(im.density * (hi - lo) ** 2))
    mx = rng.uniform(lo, hi, n)
    my = rng.uniform(lo, hi, n)
    dp = im.diameter * (1.0 + im.diameter_spread * rng.uniform(-1, 1, n))
    amp = im.peak * full * (1.0 + im.peak_spread * rng.uniform(-1, 1, n))
    u, v = f(mx, my)
    xa, ya = mx - 0.5 * u, my - 0.5 * v
    xb, yb = mx + 0.5 * u, my + 0.5 * v

    keep_b = np.ones(n, dtype=bool)
    if im.loss > 0:
        lost = rng.random(n) < im.loss
        keep_b &= ~lost
        k = int(lost.sum())
        # as many fresh particles in B (entering the sheet)
        nx = rng.uniform(lo, hi, k)
        ny = rng.uniform(lo, hi, k)
        ndp = im.diameter * (1.0 + im.diameter_spread * rng.uniform(-1, 1, k))
        namp = im.peak * full * (1.0 + im.peak_spread * rng.uniform(-1, 1, k))
    shape = (size, size)
    # the spot is cut 6 sigma from its centre (relative level 1.5e-8)
    reach = int(math.ceil(1.5 * float(np.max(dp)))) + 1 if n else 0
    a = spots(shape, xa, ya, amp, dp / 4.0, reach=reach)
    xb_all, yb_all = xb[keep_b], yb[keep_b]
    amp_b, dp_b = amp[keep_b], dp[keep_b]
    if im.loss > 0:
        xb_all = np.concatenate([xb_all, nx])
        yb_all = np.concatenate([yb_all, ny])
        amp_b = np.concatenate([amp_b, namp])
        dp_b = np.concatenate([dp_b, ndp])
        if dp_b.size:
            reach = int(math.ceil(1.5 * float(np.max(dp_b)))) + 1
    b = spots(shape, xb_all, yb_all, amp_b, dp_b / 4.0, reach=reach)
    return _finish(a, im, rng), _finish(b, im, rng)


def truth_at(fld, size, x, y):
    """True displacement (u, v) at positions x, y (pixel (r, c) centred at
    (c + 0.5, r + 0.5), the coordinates the engine reports)."""
    return field_function(fld, size)(x, y)


if __name__ == "__main__":
    # Self-check: an integrated spot holds its analytic volume and its
    # centroid is the particle position; a sampled spot peaks on the pixel
    # whose centre it sits on.
    import sys
    img = spots((32, 32), [15.8], [17.21], [1000.0], 2.5 / 4.0, reach=6)
    vol = 1000.0 * 2.0 * math.pi * (2.5 / 4.0) ** 2
    yy, xx = np.mgrid[0:32, 0:32] + 0.5
    cx = (img * xx).sum() / img.sum()
    cy = (img * yy).sum() / img.sum()
    ok = abs(img.sum() - vol) < 1e-6 * vol and abs(cx - 15.8) < 1e-3 and abs(cy - 17.21) < 1e-3
    samp = spots((16, 16), [6.5], [9.5], [100.0], 1.0, integrate=False)
    ok = ok and samp[9, 6] == 100.0 and np.unravel_index(np.argmax(samp), samp.shape) == (9, 6)
    print(f"volume {img.sum():.6f} (expected {vol:.6f}), centroid ({cx:.9f}, {cy:.9f}), "
          f"sampled peak {samp[9, 6]:g} at pixel (9, 6)")
    sys.exit(0 if ok else 1)

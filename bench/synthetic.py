"""Synthetic particle image pairs with a known displacement field.

NumPy only. Coordinates are pixel-index coordinates: the centre of the pixel
in row r, column c is at (x, y) = (c, r); x grows to the right, y downwards,
and a displacement (u, v) moves a particle by u columns and v rows between
the first and the second exposure.

Each particle has a midpoint m drawn uniformly over the image plus a margin
(so that particles enter and leave through the borders); with d = field(m)
it sits at m - d/2 in the first image and at m + d/2 in the second. The true
displacement at any point p is therefore field(p), evaluated at the place a
measurement refers to.

A particle image is a Gaussian spot I0 * exp(-8 r^2 / dp^2) (dp: e^-2
diameter) integrated over the area of each pixel (erf differences along x
and along y), so the image of a particle is exact for any sub-pixel position.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, asdict

import numpy as np


# --------------------------------------------------------------------------
# Displacement fields (pixels between the two exposures)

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
        c = (size - 1) / 2.0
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
    """u = amp * sin(2 pi y / wavelength), v = 0."""
    amp: float = 2.0
    wavelength: float = 64.0

    def __call__(self, x, y):
        y = np.asarray(y, dtype=np.float64)
        return self.amp * np.sin(2.0 * np.pi * y / self.wavelength), np.zeros_like(y)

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


# --------------------------------------------------------------------------
# Rendering

def erf(x):
    """Vectorised error function (NumPy has none): Maclaurin series for
    |x| < 3, continued fraction of erfc beyond; absolute error below 1e-12."""
    x = np.asarray(x, dtype=np.float64)
    a = np.abs(x)
    y = np.empty_like(a)
    small = a < 2.5
    if np.any(small):
        xs = a[small]
        x2 = xs * xs
        term = xs.copy()
        total = xs.copy()
        for n in range(1, 48):
            term = term * (-x2) / n
            total = total + term / (2 * n + 1)
        y[small] = total * (2.0 / math.sqrt(math.pi))
    big = ~small
    if np.any(big):
        xb = a[big]
        f = xb.copy()
        for k in range(80, 0, -1):
            f = xb + (0.5 * k) / f
        y[big] = 1.0 - np.exp(-xb * xb) / (math.sqrt(math.pi) * f)
    return np.sign(x) * y


def _render(shape, xp, yp, amp, dp, full):
    """Sum of pixel-integrated Gaussian spots into a float64 image."""
    h, w = shape
    img = np.zeros(shape, dtype=np.float64)
    if xp.size == 0:
        return img
    sigma = dp / 4.0                       # e^-2 diameter = 4 sigma
    # the spot is cut 6 sigma from its centre (relative level 1.5e-8)
    half = int(math.ceil(1.5 * float(np.max(dp)))) + 1
    offs = np.arange(-half, half + 1)
    cx = np.rint(xp).astype(np.int64)
    cy = np.rint(yp).astype(np.int64)
    cols = cx[:, None] + offs[None, :]     # (N, K)
    rows = cy[:, None] + offs[None, :]
    s2 = (math.sqrt(2.0) * sigma)[:, None]
    # integral over [c-0.5, c+0.5] of exp(-(x-xp)^2 / (2 sigma^2)): the
    # difference of erf at the pixel edges (K + 1 edges per particle)
    norm = (sigma * math.sqrt(math.pi / 2.0))[:, None]
    edges = np.concatenate([offs - 0.5, [half + 0.5]])
    gx = erf((cx[:, None] + edges[None, :] - xp[:, None]) / s2)
    gy = erf((cy[:, None] + edges[None, :] - yp[:, None]) / s2)
    ex = norm * np.diff(gx, axis=1)
    ey = norm * np.diff(gy, axis=1)
    spots = amp[:, None, None] * ey[:, :, None] * ex[:, None, :]   # (N, K, K)
    rr = np.broadcast_to(rows[:, :, None], spots.shape)
    cc = np.broadcast_to(cols[:, None, :], spots.shape)
    inside = (rr >= 0) & (rr < h) & (cc >= 0) & (cc < w)
    flat = rr[inside] * w + cc[inside]
    img += np.bincount(flat, weights=spots[inside], minlength=h * w).reshape(h, w)
    return img


def _finish(img, im: Imaging, rng):
    full = float(2 ** im.bits - 1)
    out = img + im.background * full
    if im.noise > 0:
        out = out + rng.normal(0.0, im.noise * full, size=img.shape)
    return np.clip(np.rint(out), 0, full).astype(np.float32)


def make_pair(size, fld, im: Imaging = Imaging(), seed: int = 0):
    """Render an image pair of size x size pixels for displacement field
    `fld` (one of the field classes above). Returns (A, B) as float32 arrays
    holding integer grey levels of the given bit depth."""
    rng = np.random.default_rng(seed)
    f = field_function(fld, size)
    full = float(2 ** im.bits - 1)
    margin = float(fld.max_disp(size)) + 2.0 * im.diameter + 4.0
    lo, hi = -margin, size - 1 + margin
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
    a = _render(shape, xa, ya, amp, dp, full)
    xb_all, yb_all = xb[keep_b], yb[keep_b]
    amp_b, dp_b = amp[keep_b], dp[keep_b]
    if im.loss > 0:
        xb_all = np.concatenate([xb_all, nx])
        yb_all = np.concatenate([yb_all, ny])
        amp_b = np.concatenate([amp_b, namp])
        dp_b = np.concatenate([dp_b, ndp])
    b = _render(shape, xb_all, yb_all, amp_b, dp_b, full)
    return _finish(a, im, rng), _finish(b, im, rng)


def truth_at(fld, size, x, y):
    """True displacement (u, v) at pixel-index positions x, y."""
    return field_function(fld, size)(x, y)


if __name__ == "__main__":
    # Self-check: the rendered image of one particle integrates to its
    # analytic volume, and its centroid is the particle position within the
    # small offset that sampling a 2.5 px spot on whole pixels leaves.
    import sys
    im = Imaging(density=0.0, noise=0.0, background=0.0, bits=16)
    img = _render((32, 32), np.array([15.3]), np.array([16.71]),
                  np.array([1000.0]), np.array([2.5]), 65535.0)
    vol = 1000.0 * 2.0 * math.pi * (2.5 / 4.0) ** 2
    yy, xx = np.mgrid[0:32, 0:32]
    cx = (img * xx).sum() / img.sum()
    cy = (img * yy).sum() / img.sum()
    ok = abs(img.sum() - vol) < 1e-6 * vol and abs(cx - 15.3) < 1e-3 and abs(cy - 16.71) < 1e-3
    import math as _m
    erf_err = max(abs(erf(np.array([t]))[0] - _m.erf(t)) for t in np.linspace(-6, 6, 2001))
    print(f"volume {img.sum():.6f} (expected {vol:.6f}), centroid ({cx:.9f}, {cy:.9f}), "
          f"max |erf error| {erf_err:.2e}")
    sys.exit(0 if ok and erf_err < 1e-11 else 1)

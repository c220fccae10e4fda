"""The synthetic particle images the Python tests and benchmarks measure:
spots sit where the engine's coordinates say (pixel (r, c) centred at
(c + 0.5, r + 0.5)), and displaced pairs move them by the field."""
import math

import numpy as np
import pytest

import synthetic as S


def moments(img):
    rows, cols = np.mgrid[0:img.shape[0], 0:img.shape[1]] + 0.5
    total = img.sum()
    return total, (img * cols).sum() / total, (img * rows).sum() / total


@pytest.mark.parametrize("x, y, sigma, integrate", [
    (11.5, 9.5, 0.8, False), (12.37, 8.81, 0.8, False), (13.5, 10.5, 0.7, True), (12.93, 9.14, 0.9, True)])
def test_spot_sits_at_its_position(x, y, sigma, integrate):
    img = S.spots((24, 28), [x], [y], [1000.0], sigma, integrate=integrate, reach=7)
    volume = 1000.0 * 2 * math.pi * sigma ** 2
    total, cx, cy = moments(img)
    assert total == pytest.approx(volume, rel=1e-9 if integrate else 1e-4)
    assert (cx, cy) == pytest.approx((x, y), abs=1e-3)
    assert np.unravel_index(np.argmax(img), img.shape) == (int(y), int(x))


@pytest.mark.parametrize("make", [
    lambda: S.particle_pair(shape=(64, 80), shift=(2.0, -1.0), seed=3),
    lambda: S.make_pair(64, S.Uniform(2.0, -1.0), S.Imaging(noise=0.0), seed=2)])
def test_pairs_move_particles_by_the_shift(make):
    # a whole-pixel shift of (2, -1): B[r, c] = A[r + 1, c - 2] wherever both
    # exist, particles entering and leaving through the borders included
    a, b = (np.asarray(i, dtype=np.float64) for i in make())
    assert a.std() > 0.1 * a.mean()
    np.testing.assert_allclose(b[:-1, 2:], a[1:, :-2], rtol=1e-6, atol=1.0)

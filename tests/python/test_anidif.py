import numpy as np
import pytest

import Kovra_PIV as K

BANNER = "\n***  Kovra   *** \n*** Anisotropic Diffusion ***\n"


def test_defaults_and_views():
    f = K.AniDif()
    d = f.data
    assert (d.nIt, d.K, d.lam, d.semiLen) == (300, 2.0, 0.2, 2)
    assert f.SizeOfReal() == 8
    assert f.indBoxes.shape == (8, 4) and f.indBoxes.dtype == np.int32 and not f.indBoxes.any()
    assert f.boxAverage is None  # no view before initAll


@pytest.mark.parametrize("image, text", [
    (np.zeros((16, 16), np.float32), "expecting a uint16 array"),
    (np.zeros((4, 4, 4), np.uint16), "wrong number of dimension in the array"),
    (np.zeros((16, 8), np.uint16).T, "expecting a 2D CONTIGUOS array"),
])
def test_init_all_checks_the_image(image, text):
    with pytest.raises(RuntimeError) as info:
        K.AniDif().initAll(image)
    assert str(info.value) == BANNER + text + "\n"


def test_init_all_refuses_a_side_beyond_int(tmp_path):
    # A sparse file mapping gives a 1 x (2**32 + 5) image without memory
    # behind it; the record's int size would take it as 1 x 5.
    side = 2 ** 32 + 5
    image = np.memmap(tmp_path / "wide.u16", dtype=np.uint16, mode="w+", shape=(1, side))
    with pytest.raises(RuntimeError) as info:
        K.AniDif().initAll(image)
    assert str(info.value) == BANNER + "Array too large: a side of %d elements, more than 2147483647\n" % side
    del image


def test_run_with_a_team_far_beyond_the_machine():
    # The team size is the host's to set; one the system cannot start must
    # not end the process.
    f = K.AniDif()
    f.data.numThreads = 100000
    f.data.nIt = 3
    img = np.full((32, 32), 1000, np.uint16)
    assert f.initAll(img) == 0 and f.run(img) == 0
    assert not img.any() and f.data.numThreads == 100000


@pytest.mark.parametrize("change, text", [
    (lambda f: setattr(f.data, "semiLen", 0), "Error in :\nThe half width should be at least 1"),
    (lambda f: setattr(f.data, "numBoxes", 9), "Error in :\nThe maximum number of the boxes is 8"),
    (lambda f: (setattr(f.data, "numBoxes", 1), f.indBoxes.__setitem__(0, [0, 0, 4, 4]),
                setattr(f.data, "nIt", 50)), "call initAll again"),
])
def test_run_refuses_settings_changed_since_init_all(change, text):
    # Not a success with the image's pixels all set to 0.
    f = K.AniDif()
    f.data.nIt = 5
    img = np.random.default_rng(3).integers(0, 4000, (32, 32)).astype(np.uint16)
    given = img.copy()
    assert f.initAll(img) == 0
    change(f)
    with pytest.raises(RuntimeError) as info:
        f.run(img)
    assert str(info.value).startswith(BANNER) and text in str(info.value)
    assert np.array_equal(img, given)


def test_init_all_checks_the_settings():
    f = K.AniDif()
    f.data.semiLen = 21
    with pytest.raises(RuntimeError) as info:
        f.initAll(np.zeros((32, 32), np.uint16))
    assert str(info.value).startswith(BANNER)


def test_boxes_and_constant_image():
    f = K.AniDif()
    f.data.nIt = 50
    f.data.numBoxes = 2
    f.indBoxes[0] = [0, 0, 10, 10]
    f.indBoxes[1] = [20, 20, 40, 40]
    rng = np.random.default_rng(0)
    img = rng.integers(100, 2000, (64, 64)).astype(np.uint16)
    original = img.astype(np.float64)
    assert f.initAll(img) == 0
    assert f.boxAverage.shape == (2, 50)
    assert f.run(img) == 0
    b = f.boxAverage
    # Column 0 holds the means of the unfiltered image in the two boxes
    # (rows and columns from the minimum up to, not including, the maximum).
    assert b[0, 0] == pytest.approx(original[0:10, 0:10].mean(), rel=1e-6)
    assert b[1, 0] == pytest.approx(original[20:40, 20:40].mean(), rel=1e-6)
    assert abs(b[0, -1] - b[0, 0]) < 0.1 * b[0, 0]

    flat = np.full((64, 64), 1000, np.uint16)
    assert f.run(flat) == 0
    assert not flat.any()  # a constant image is unchanged by the filter


def test_run_refuses_another_size():
    f = K.AniDif()
    f.data.nIt = 2
    f.initAll(np.zeros((32, 32), np.uint16))
    with pytest.raises(RuntimeError, match="given to a successful initAll"):
        f.run(np.zeros((16, 16), np.uint16))


def test_record_attributes():
    r = K.AniDiff()
    r.K = 0.1
    assert r.K == float(np.float32(0.1))
    with pytest.raises(OverflowError, match="in method 'AniDiff_nIt_set', argument 2 of type 'int'"):
        r.nIt = 2**31
    with pytest.raises(TypeError, match=r"in method 'AniDiff_indBoxes_set', argument 2 of type 'int \[NUMBOXMAX\]\[4\]'"):
        r.indBoxes = 3
    f = K.AniDif()
    f.indBoxes[2] = [1, 2, 3, 4]
    r.indBoxes = f.data.indBoxes
    g = K.AniDif()
    g.data.indBoxes = r.indBoxes
    assert list(g.indBoxes[2]) == [1, 2, 3, 4]

import numpy as np
import pytest

import Kovra_PIV as K
from piv_setup import vec

BANNER = "\n***  Kovra   *** \n*** {} ***\n"



def test_defaults_keep_vectors():
    p = K.PIV()
    assert p.Inp.dt == 0.0  # the constructor leaves the record zero
    p.SetVect([vec(64, 32), vec(32, 16)])
    assert p.DefaultValues() == 0
    assert (p.Inp.dt, p.Inp.IntFin, p.Inp.IntVel, p.Inp.ItAtt) == (1000.0, 53, 53, -1000)
    assert p.Inp.SogliaFcl == float(np.float32(0.3))
    h, ho, w, wo = p.GetVect()
    np.testing.assert_array_equal(h, [64, 32])
    np.testing.assert_array_equal(wo, [32, 16])


def test_set_vect_layouts():
    p = K.PIV()
    a, b, c, d = vec(64), vec(32), vec(48), vec(24)
    assert p.SetVect([a, b]) == 0
    got = p.GetVect()
    for g, e in zip(got, (a, b, a, b)):
        np.testing.assert_array_equal(g, e)
    p.SetVect([a, b, c])
    got = p.GetVect()
    np.testing.assert_array_equal(got[2], c)
    np.testing.assert_array_equal(got[3], b)
    p.SetVect([a, b, c, d])
    np.testing.assert_array_equal(p.GetVect()[3], d)


@pytest.mark.parametrize("method, arg, exc, banner, detail", [
    ("SetVect", [vec(1)] * 5, RuntimeError, "SetVect", "Expected 2-4 elements in the input list\n"),
    ("SetVect", (vec(1), vec(2)), TypeError, "General Error", "Input should be a list\n"),
    ("SetWindowingVect", [vec(1)] * 4, RuntimeError, "SetWindowingVect",
     "Expected 5 elements in the input list\n"),
    ("SetVect", [vec(1), np.zeros(2)], RuntimeError, "SetVect", "Expecting an int array \n"),
    ("SetImg", "x", RuntimeError, "SetImg", "Unknown error\n\n"),
    ("SetImg", [np.zeros((4, 4), np.float32)], RuntimeError, "SetImg", "Expected 2 images in the input list\n"),
    ("SetImg", [np.zeros((4, 4)), np.zeros((4, 4))], RuntimeError, "SetImg",
     "Expecting a float array of size 4\n"),
])
def test_method_errors(method, arg, exc, banner, detail):
    p = K.PIV()
    with pytest.raises(exc) as info:
        getattr(p, method)(arg)
    assert str(info.value) == BANNER.format(banner) + detail


def test_set_img_refuses_different_shapes():
    p = K.PIV()
    with pytest.raises(RuntimeError, match="same shape"):
        p.SetImg([np.zeros((8, 8), np.float32), np.zeros((8, 9), np.float32)])
    assert p.Inp.rImgA is None


def test_run_without_images_or_vectors():
    p = K.PIV()
    p.DefaultValues()
    with pytest.raises(RuntimeError) as info:
        p.PIV_Run()
    assert str(info.value) == BANNER.format("PIV_Run") + "Void images\n\n"
    img = np.zeros((64, 64), np.float32)
    p.SetImg([img, img])
    assert (p.Inp.ImgH, p.Inp.ImgW) == (64, 64)
    with pytest.raises(RuntimeError, match="per-pass vectors are not set"):
        p.PIV_Run()
    p.SetVect([vec(32), vec(16)])
    p.SetWindowingVect([vec(8), vec(0), vec(0), vec(0), vec(0)])
    p.Inp.SogliaSN = 0.5  # refused by the engine's input check
    with pytest.raises(RuntimeError):
        p.PIV_Run()


def test_run_overload_errors():
    p = K.PIV()
    with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function 'PIV_PIV_Run'"):
        p.PIV_Run(1, 2)


def test_read_cfg_missing_file(tmp_path):
    p = K.PIV()
    path = str(tmp_path / "missing.cfg")
    with pytest.raises(RuntimeError) as info:
        p.readCfgProc(path)
    assert str(info.value) == BANNER.format("readCfg") + "Error opening the cfg file:" + path + "\n"


def test_array_slots():
    out = K.PIV_Output()
    with pytest.raises(SystemError, match="PIV_Output_u_get: the array is empty"):
        out.u  # an empty slot
    a = np.ones(3)
    out.u = a
    assert out.u is a
    pd = K.ProcessingData()
    assert pd.NitTot == 0
    pd.It = a
    p = K.PIV()
    p.PD = pd  # shares the arrays, each holder keeping its own reference
    del pd
    assert p.PD.It is a


def test_inp_assignment_is_a_deep_copy():
    p, q = K.PIV(), K.PIV()
    p.DefaultValues()
    p.SetVect([vec(64, 32), vec(32, 16)])
    p.SetImg([np.ones((16, 16), np.float32), np.ones((16, 16), np.float32)])
    q.Inp = p.Inp
    assert q.Inp.dt == 1000.0
    np.testing.assert_array_equal(q.GetVect()[0], [64, 32])
    del p  # q keeps its own copies
    np.testing.assert_array_equal(q.GetVect()[1], [32, 16])
    assert q.Inp.rImgA is not None


DATA = __import__("os").path.join(__import__("os").path.dirname(__file__), "..", "data", "proc")


@pytest.mark.parametrize("name", ["n5_lists.cfg", "n5_plain.cfg", "d3_preset5.cfg", "i3_blocks.cfg", "n3_blocks.cfg",
                                  "old.cfg"])
def test_read_cfg_layouts(name):
    p = K.PIV()
    assert p.readCfgProc(__import__("os").path.join(DATA, name)) == 0
    h, hs, w, ws = p.GetVect()
    assert len(h) >= 1 and len(ws) >= 1 and h[-1] >= 1


def test_read_cfg_values_and_bad_line(tmp_path):
    import os
    p = K.PIV()
    p.readCfgProc(os.path.join(DATA, "n5_lists.cfg"))
    np.testing.assert_array_equal(p.GetVect()[0], [64, 32, 16])
    assert (p.Inp.NIterazioni, p.Inp.IntFin, p.Inp.IntVel) == (2, 53, 53)
    bad = tmp_path / "bad.cfg"
    lines = open(os.path.join(DATA, "n5_lists.cfg")).read().splitlines()
    lines[6] = "x, NIterazioni"
    bad.write_text("\n".join(lines) + "\n")
    with pytest.raises(RuntimeError) as info:
        p.readCfgProc(str(bad))
    assert str(info.value) == BANNER.format("readCfg") + f"Error reading line 7 of cfg file {bad}\n"
    unknown = tmp_path / "tag.cfg"
    unknown.write_text("%Ky000Z9\n1, x\n")
    with pytest.raises(RuntimeError, match='TAG "%Ky000Z9" unknown'):
        p.readCfgProc(str(unknown))


def test_set_img_again_replaces_the_couple():
    # A couple of the size already held is copied into the record's own
    # images: the next run measures the new couple; a couple refused on its
    # second image leaves the held one whole; another size is taken too.
    from piv_setup import make_piv
    from synthetic import particle_pair

    first, second = particle_pair(shift=(2.3, -1.4), seed=1), particle_pair(shift=(-1.1, 3.6), seed=2)
    p = make_piv(*first, threads=1)

    def mean_shift():
        assert p.PIV_Run() == 0
        inner = (slice(2, -2), slice(2, -2))
        return float(np.median(p.u[inner])), float(np.median(p.v[inner]))

    np.testing.assert_allclose(mean_shift(), (2.3, -1.4), atol=0.05)
    p.SetImg([second[0], second[1]])
    np.testing.assert_allclose(mean_shift(), (-1.1, 3.6), atol=0.05)
    with pytest.raises(RuntimeError):
        p.SetImg([first[0], first[1].astype(np.float64)])
    np.testing.assert_allclose(mean_shift(), (-1.1, 3.6), atol=0.05)
    small = [img[:128, :160].copy() for img in first]
    p.SetImg(small)
    assert (p.Inp.ImgH, p.Inp.ImgW) == (128, 160)

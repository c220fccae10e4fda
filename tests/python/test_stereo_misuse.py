"""The stereo facades against hostile use from Python: calls from a progress
callback, lists changed while they are read, sizes and settings written
after the set-up, records given None."""
import contextlib
import os
import resource

import numpy as np
import pytest

import Kovra_PIV as K
from test_stereo_facade import STEREO, geo_cfg, recon_data, text_after  # noqa: F401 (fixture)
from test_stereo_views import disp_cfg  # noqa: F401 (fixture)

RUN_BUSY = "A run of this object is in progress"
ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@contextlib.contextmanager
def memory_cap(headroom_mb):
    """The address space capped a little above what the process uses, so
    that an allocation far beyond its input fails instead of being made
    (not under the address sanitizer, which reserves terabytes)."""
    if ASAN:
        yield
        return
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    old = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (used + headroom_mb * 2 ** 20, old[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, old)


def ready_stereo(d, mode=1, callback=None):
    st = K.Stereo()
    assert st.readAllCfgs(str(geo_cfg(d, mode, "misuse%d" % mode))) == 0
    assert st.evalCommonZone() == 0
    assert st.initAlloc(K.GetPyFunction(callback) if callback else None) == 0
    return st


class Calls(K.PyFunOutPIV):
    """Calls each action once per pass end and keeps what it raised."""

    def __init__(self, actions):
        super().__init__()
        self.actions, self.raised = actions, {}

    def FunOut(self, value, code, handle):
        if code == 0:
            for name, act in self.actions.items():
                try:
                    act()
                    self.raised.setdefault(name, []).append(None)
                except Exception as e:  # noqa: BLE001 - what each call raised is the result
                    self.raised.setdefault(name, []).append((type(e), str(e)))
        return 0


# ---- calls from the progress callback of Stereo.run -----------------------

@pytest.mark.parametrize("mode", [1, 0])  # the engine dewarps / the facade dewarps first
def test_calls_from_the_progress_callback_are_refused_and_the_run_is_unchanged(recon_data, mode, tmp_path):
    d, sets = recon_data
    want = ready_stereo(d, mode)
    assert want.run(sets[0]) == 0

    other_piv = K.PIV()
    other_piv.DefaultValues()
    other_piv.SetVect([np.array([16], np.int32), np.array([8], np.int32)])
    other_piv.SetWindowingVect([np.array([v], np.int32) for v in (-2, 0, 0, 0, 1)])
    other_piv.SetImg([np.zeros((64, 64), np.float32)] * 2)
    other_stereo = ready_stereo(d, mode)
    vec = np.array([32], np.int32)
    st = None
    actions = {
        "SetVect": lambda: st.SetVect([vec, vec]),
        "SetWindowingVect": lambda: st.SetWindowingVect([vec] * 5),
        "readCfgProc": lambda: st.readCfgProc(str(d / "proc.cfg")),
        "SetImg": lambda: st.SetImg([np.zeros((8, 8), np.float32)] * 2),
        "PIV_Run": lambda: st.PIV_Run(),
        "another PIV_Run": lambda: other_piv.PIV_Run(),
        "another Stereo.run": lambda: other_stereo.run(sets[0]),
        "DefaultValues": lambda: st.DefaultValues(),
        "Inp vector": lambda: setattr(st.Inp, "HCellaVec", vec),
        "dataProc.Cam": lambda: setattr(st.dataProc, "Cam", 7),
        "dataProc.IntPar": lambda: setattr(st.dataProc, "IntPar", other_stereo.dataProc.IntPar),
        "dataProc.RisxRadd": lambda: setattr(st.dataProc, "RisxRadd", 0),
        "initAlloc": lambda: st.initAlloc(None),
    }
    calls = Calls(actions)
    st = ready_stereo(d, mode, calls)
    assert st.run(sets[0]) == 0
    for name in actions:
        outcomes = calls.raised[name]
        assert len(outcomes) >= 6, name  # every pass of both cameras
        for outcome in outcomes:
            assert outcome is not None and outcome[0] is RuntimeError, (name, outcome)
            if name not in ("initAlloc", "dataProc.Cam", "dataProc.IntPar", "dataProc.RisxRadd"):
                assert RUN_BUSY in outcome[1], (name, outcome)
    for name in ("u", "v", "w", "x", "y", "z", "Info"):
        np.testing.assert_array_equal(getattr(st, name), getattr(want, name), err_msg=name)
    # The run is over: the calls are accepted again.
    assert st.SetVect(list(st.GetVect())) == 0
    st.dataProc.Cam = 0
    K.GetPyFunction(None)


def test_settings_changed_from_the_callback_abandon_the_run(recon_data):
    d, sets = recon_data
    for record, name, value in (("SPIVIn", "FlagRis", 1), ("Inp", "dt", 1.0), ("dataProc", "RisxRadd", 0.0)):
        st = None
        changes = Calls({name: lambda: setattr(getattr(st, record), name, value)})
        st = ready_stereo(d, callback=changes)
        if record == "dataProc":  # refused while the engine runs
            assert st.run(sets[0]) == 0
            assert all(o[0] is RuntimeError for o in changes.raised[name])
            continue
        with pytest.raises(RuntimeError) as info:
            st.run(sets[0])
        assert "The settings of the run were changed from its progress callback" in text_after(info, STEREO), name
        with pytest.raises(SystemError):  # no field was copied
            st.u
    K.GetPyFunction(None)


def test_a_stereo_run_is_refused_from_a_2d_run_callback(recon_data):
    d, sets = recon_data
    st = ready_stereo(d)
    calls = Calls({"Stereo.run": lambda: st.run(sets[0])})
    piv = K.PIV()
    piv.DefaultValues()
    piv.SetVect([np.array([16], np.int32), np.array([8], np.int32)])
    piv.SetWindowingVect([np.array([v], np.int32) for v in (-2, 0, 0, 0, 1)])
    rng = np.random.default_rng(3)
    img = rng.uniform(0, 100, (64, 64)).astype(np.float32)
    piv.SetImg([img, img])
    assert piv.PIV_Run(K.GetPyFunction(calls)) == 0
    outcome = calls.raised["Stereo.run"][0]
    assert outcome[0] is RuntimeError and RUN_BUSY in outcome[1]
    K.GetPyFunction(None)


def test_stereo_methods_are_refused_during_a_2d_run_of_the_same_object(recon_data):
    d, sets = recon_data
    st = ready_stereo(d, mode=0)  # the inherited 2D run takes records that are not dewarped by the engine
    calls = Calls({"initAlloc": lambda: st.initAlloc(None), "run": lambda: st.run(sets[0]),
                   "evalCommonZone": st.evalCommonZone, "readCalConst": st.readCalConst})
    couple = [e.astype(np.float32) for e in sets[0][0]]
    st.SetImg(couple)
    assert st.PIV_Run(K.GetPyFunction(calls)) == 0
    for name, outcomes in calls.raised.items():
        assert outcomes and all(o[0] is RuntimeError and "cannot be called while a run is in progress" in o[1]
                                for o in outcomes), name
    K.GetPyFunction(None)
    # A 2D result has no third component: w and z are left as they were,
    # also for a plain PIV whose flagStereo is set from Python.
    piv = K.PIV()
    piv.readCfgProc(str(d / "proc.cfg"))
    piv.Inp.RisX = piv.Inp.RisY = 1.0
    piv.Inp.dt = st.Inp.dt
    piv.SetImg(couple)
    piv.flagStereo = 1
    assert piv.PIV_Run() == 0
    np.testing.assert_array_equal(piv.u, st.u)
    with pytest.raises(SystemError):
        piv.w


def test_image_lists_changed_by_the_callback_are_read_as_they_were_handed(recon_data):
    d, sets = recon_data
    want = ready_stereo(d)
    assert want.run(sets[0]) == 0
    images = [list(sets[0][0]), list(sets[0][1])]
    emptied = Calls({"outer": lambda: images.clear()})
    st = ready_stereo(d, callback=emptied)
    assert st.run(images) == 0
    np.testing.assert_array_equal(st.w, want.w)

    # Camera 1's own list is examined after camera 0's run, as it is then.
    images = [list(sets[0][0]), list(sets[0][1])]
    camera1 = images[1]
    st = ready_stereo(d, callback=Calls({"camera 1": lambda: camera1.clear()}))
    with pytest.raises(RuntimeError) as info:
        st.run(images)
    assert text_after(info, STEREO) == "Expected 2 couples of images per camera \n\n"
    K.GetPyFunction(None)


# ---- sizes and settings written after the set-up ---------------------------

def test_dewarped_sizes_and_cells_are_bounded_by_the_common_zone(disp_cfg):
    sd = K.StereoDisp()
    assert sd.readAllCfgs(disp_cfg) == -1000
    with pytest.raises(RuntimeError) as info:
        sd.initAllocDisp()
    assert text_after(info, STEREO) == "initAllocDisp needs the common zone: call evalCommonZone first\n"
    assert sd.evalCommonZone() == 0
    dp, dac = sd.dataProc, sd.dispAvCo
    rows, cols = dp.ImgHRad, dp.ImgWRad
    too_big = [
        (dp, "ImgHRad", 10 ** 6, "dataProc.ImgHRad=1000000 is outside the dewarped grid of the common zone: it "
                                 "must lie between 1 and %d\n" % rows),
        (dp, "ImgWRad", cols + 1, "dataProc.ImgWRad=%d is outside the dewarped grid of the common zone: it must "
                                  "lie between 1 and %d\n" % (cols + 1, cols)),
        (dac, "HCella", 10 ** 6, "dispAvCo.HCella=1000000 does not fit"),
        (dac, "WCella", cols + 1, "dispAvCo.WCella=%d does not fit" % (cols + 1)),
        (dac, "N_NormEpi", 9, "dispAvCo.N_NormEpi=9 does not fit"),
        (dac, "HGrid", 0, "dispAvCo.HGrid=0 does not fit"),
    ]
    for record, name, value, text in too_big:
        keep = getattr(record, name)
        setattr(record, name, value)
        with memory_cap(256), pytest.raises(ValueError) as info:
            sd.initAllocDisp()
        assert text_after(info, STEREO).startswith(text), name
        setattr(record, name, keep)
    # The zone itself changed since it was evaluated.
    for name, value in (("ImgH", 100000), ("RisxRadd", 0.0), ("xsup", 1e9)):
        keep = getattr(dp, name)
        setattr(dp, name, value)
        with memory_cap(256), pytest.raises(RuntimeError) as info:
            sd.initAllocDisp()
        assert "call evalCommonZone again" in text_after(info, STEREO), name
        setattr(dp, name, keep)
    dp.ImgHRad = rows - 10  # a smaller dewarped grid is fine
    assert sd.initAllocDisp() == 0
    assert sd.vect.teta.shape == (dac.H, dac.W)
    assert sd.evaldXdY() == 0
    blank = np.zeros((dp.ImgH, dp.ImgW), np.uint16)
    dac.NImg = 0  # the divisor of the average
    with pytest.raises(RuntimeError) as info:
        sd.deWarpAndCalcCC([[blank, blank], [blank, blank]])
    assert text_after(info, STEREO) == (
        "dispAvCo.NImg=0: the number of correlated exposure couples must be at least 1\n")
    # After the allocation, a zone changed from Python stops the steps.
    dp.RisxRadd = 0
    with pytest.raises(RuntimeError) as info:
        sd.evaldXdY()
    assert "needs the cells and images of initAllocDisp" in text_after(info, STEREO)


def test_stereo_set_up_is_bounded_by_the_common_zone(recon_data):
    d, sets = recon_data
    st = K.Stereo()
    assert st.readAllCfgs(str(geo_cfg(d, 1, "bounded"))) == 0
    with pytest.raises(RuntimeError) as info:
        st.initAlloc(None)
    assert text_after(info, STEREO) == "initAlloc needs the common zone: call evalCommonZone first\n"
    assert st.evalCommonZone() == 0
    rows = st.dataProc.ImgHRad
    st.dataProc.ImgHRad = 10 ** 6
    with memory_cap(256), pytest.raises(ValueError) as info:
        st.initAlloc(None)
    assert text_after(info, STEREO) == ("dataProc.ImgHRad=1000000 is outside the dewarped grid of the common zone: "
                                        "it must lie between 1 and %d\n" % rows)
    st.dataProc.ImgHRad = rows
    assert st.initAlloc(None) == 0


NAMING = """
import sys
import numpy as np
import Kovra_PIV as K
from test_stereo_misuse import memory_cap
sd = K.StereoDisp()
assert sd.readAllCfgs(sys.argv[1]) == -1000
if sys.argv[2] == "cells":  # the largest cell array, CC, of a one-pixel cell step
    sd.dispAvCo.HGrid = sd.dispAvCo.WGrid = 1
else:  # an image part far larger than the zone needs, and images of that size
    sd.dataProc.ImgH = sd.dataProc.ImgW = 3000
assert sd.evalCommonZone() == 0
try:
    with memory_cap(16):
        sd.initAllocDisp()
    if sys.argv[2] == "images":  # the raw exposures are made for the images handed in
        assert sd.evaldXdY() == 0
        blank = np.zeros((3000, 3000), np.uint16)
        with memory_cap(16):
            sd.deWarpAndCalcCC([[blank, blank], [blank, blank]])
except MemoryError as e:
    a = sd.dispAvCo
    print(a.H, a.W, str(e).splitlines()[-1])
"""


@pytest.mark.skipif(ASAN, reason="the address space cannot be capped under the address sanitizer")
@pytest.mark.parametrize("case", ["cells", "images"])
def test_memory_errors_name_the_array_that_failed(disp_cfg, case):
    # A fresh process: memory this one freed would take the allocations.
    import subprocess
    import sys
    out = subprocess.run([sys.executable, "-c", NAMING, disp_cfg, case], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), timeout=120)
    assert out.returncode == 0, out.stderr
    H, W, text = out.stdout.strip().split(" ", 2)
    H, W = int(H), int(W)
    if case == "cells":
        assert text == ("Error allocating memory in InitAllocDisparityAvgCor, the array CC of %d*%d*32*32*sizeof(real)"
                        "=%gMB could not be made" % (H, W, H * W * 32 * 32 * 4 / 1e6))
    else:
        assert text == ("Error allocating memory in allocImgs, the array ImgB[0] of 3000*3000*sizeof(real)=36MB "
                        "could not be made")


def test_an_image_part_alone_allocates_no_image_buffers(recon_data, disp_cfg):
    # A million rows written from Python: the float buffers of the image
    # part are only made for images of that size actually handed in.
    d, sets = recon_data
    small = sets[0][0][0]
    st = K.Stereo()
    assert st.readAllCfgs(str(geo_cfg(d, 1, "huge"))) == 0
    st.dataProc.ImgH = 10 ** 6
    assert st.evalCommonZone() == 0
    with memory_cap(256):
        assert st.initAlloc(None) == 0
    assert st.Inp.rImgA is None and st.Inp.rImgB is None
    with memory_cap(256), pytest.raises(RuntimeError) as info:
        st.run([[small, small], [small, small]])
    assert text_after(info, STEREO).startswith("expected the dimension")
    assert st.Inp.rImgA is None

    sd = K.StereoDisp()
    assert sd.readAllCfgs(disp_cfg) == -1000
    sd.dataProc.ImgH = 10 ** 6
    assert sd.evalCommonZone() == 0
    with memory_cap(256):
        assert sd.initAllocDisp() == 0
        assert sd.evaldXdY() == 0
    blank = np.zeros((128, 160), np.uint16)
    with memory_cap(256), pytest.raises(RuntimeError) as info:
        sd.deWarpAndCalcCC([[blank, blank], [blank, blank]])
    assert text_after(info, STEREO).startswith("expected the dimension")


def test_image_buffers_follow_the_image_part_across_set_ups(recon_data):
    # Buffers made by a run are kept by a new set-up of the same image part
    # and released when the part changes; results stay the same.
    d, sets = recon_data
    st = ready_stereo(d)
    assert st.Inp.rImgA is None
    assert st.run(sets[0]) == 0
    want, held = st.u.copy(), st.Inp.rImgA
    assert held is not None
    assert st.initAlloc(None) == 0 and st.Inp.rImgA is not None
    assert st.run(sets[0]) == 0
    np.testing.assert_array_equal(st.u, want)
    rows = st.dataProc.ImgH
    st.dataProc.ImgH = rows - 8
    assert st.evalCommonZone() == 0 and st.initAlloc(None) == 0
    assert st.Inp.rImgA is None
    with pytest.raises(RuntimeError) as info:  # the former size no longer fits
        st.run(sets[0])
    assert text_after(info, STEREO).startswith("expected the dimension")
    st.dataProc.ImgH = rows
    assert st.evalCommonZone() == 0 and st.initAlloc(None) == 0
    assert st.run(sets[0]) == 0
    np.testing.assert_array_equal(st.u, want)


def test_settings_initalloc_derives_from_are_checked_by_run(recon_data):
    d, sets = recon_data
    st = ready_stereo(d)
    dp, job, inp = st.dataProc, st.SPIVIn, st.Inp
    changes = [(dp, "RisxRadd", 0.0), (dp, "RisyRadd", 0.5), (dp, "xinf", -3.0), (dp, "yinf", float("nan")),
               (dp, "RigaPart", 4), (dp, "ColPart", 4), (job, "FlagRis", 1), (job, "dt", 1.0), (inp, "dt", 1.0),
               (inp, "RisX", 2.0), (job, "RigaPart", 4)]
    for record, name, value in changes:
        keep = getattr(record, name)
        setattr(record, name, value)
        with pytest.raises(RuntimeError) as info:
            st.run(sets[0])
        assert "run needs the set-up of initAlloc" in text_after(info, STEREO), name
        setattr(record, name, keep)
    assert st.run(sets[0]) == 0
    assert np.abs(st.u).max() > 0.1


# ---- records given None ----------------------------------------------------

@pytest.mark.parametrize("make, name, text", [
    (K.Stereo, "PD0", "PD0 takes a ProcessingData record, not None"),
    (K.Stereo, "PD1", "PD1 takes a ProcessingData record, not None"),
    (K.Stereo, "SPIVIn", "SPIVIn takes a SPIVinput record, not None"),
    (K.StereoBase, "SPIVIn", "SPIVIn takes a SPIVinput record, not None"),
    (K.StereoDisp, "SPIVIn", "SPIVIn takes a SPIVinput record, not None"),
    (K.StereoDisp, "dispAvCo", "dispAvCo owns its arrays and cannot be assigned: set its fields instead"),
    (K.datiproc, "IntPar",
     "in method 'datiproc_IntPar_set', argument 2 of type 'int (*)(double,double,double,double *,double *,double *)'"),
])
def test_records_refuse_none(make, name, text):
    obj = make()
    before = getattr(obj, name)
    with pytest.raises(TypeError) as info:
        setattr(obj, name, None)
    assert str(info.value) == text
    assert getattr(obj, name) is not None or before is None


def test_intpar_takes_a_camera_model(recon_data):
    d, _ = recon_data
    st = ready_stereo(d)
    record = K.datiproc()
    record.IntPar = st.dataProc.IntPar
    assert record.IntPar is not None
    with pytest.raises(TypeError):
        st.dataProc.IntPar = None
    assert st.dataProc.IntPar is not None

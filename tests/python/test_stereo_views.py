"""The stereo facades' views stay valid memory for as long as Python holds
them: across the facade's destruction and across a new cell allocation."""
import gc
import os
import weakref

import numpy as np
import pytest

import Kovra_PIV as K
from test_stereo_facade import write_disp_job

CELLS = ["teta", "dOrt", "dPar", "dParOld", "widthPar", "maxCC", "x", "y", "z", "info", "tanCsi", "CC", "CCrot"]
RECORD = ["h", "w", "Xinf", "Yinf", "Xsup", "Ysup", "PianoLaser"]


@pytest.fixture(scope="module")
def disp_cfg(tmp_path_factory):
    """A disparity configuration with its two cameras; no images are needed
    to allocate the cells."""
    d = tmp_path_factory.mktemp("views")
    return str(write_disp_job(d, last=3, iterations=3))


def allocated(cfg, grid=None):
    sd = K.StereoDisp()
    assert sd.readAllCfgs(cfg) == -1000
    if grid:
        sd.dispAvCo.HGrid = sd.dispAvCo.WGrid = grid
    assert sd.evalCommonZone() == 0 and sd.initAllocDisp() == 0
    return sd


def test_cell_views_keep_their_blocks_across_a_new_allocation_and_the_facade_end(disp_cfg):
    sd = allocated(disp_cfg)
    old = {n: getattr(sd.vect, n) for n in CELLS}
    part = sd.vect.CC[1, 2]  # a view of a view holds the block as well
    for k, n in enumerate(CELLS):
        old[n][...] = k + 1
    del old["CC"]
    sd.vect.dPar = None  # slots Python read from may be emptied or replaced
    sd.vect.maxCC = np.zeros(3, np.float32)

    assert sd.initAllocDisp() == 0
    new = {n: getattr(sd.vect, n) for n in CELLS}
    for k, n in enumerate(CELLS):
        if n in old:
            assert not np.shares_memory(old[n], new[n]), n
            assert (old[n] == k + 1).all(), n
            old[n][...] = -5  # still writeable, and no longer the record's
            assert not (new[n] == -5).any(), n
    assert not np.shares_memory(part, new["CC"]) and (part == CELLS.index("CC") + 1).all()
    for k, n in enumerate(CELLS):
        new[n][...] = 100 + k

    # The facade ends; a facade of the same sizes is made at once, so that
    # freed blocks would be handed to it.
    del sd
    gc.collect()
    other = allocated(disp_cfg)
    again = {n: getattr(other.vect, n) for n in CELLS}
    for k, n in enumerate(CELLS):
        assert (new[n] == 100 + k).all(), n
        for held in (new[n], old.get(n, part)):
            assert not np.shares_memory(held, again[n]), n
        new[n][...] = 7
        assert not (again[n] == 7).any(), n
    assert (part == CELLS.index("CC") + 1).all()


@pytest.mark.parametrize("cls", [K.StereoBase, K.StereoDisp, K.Stereo])
def test_record_views_keep_their_facade_until_dropped(cls):
    f = cls()
    alive = weakref.ref(f)
    views = {n: getattr(f.vect, n) for n in RECORD}
    views["PianoLaser"][:] = [1.5, -2, 3]
    f.readPlaneConst()  # a, b, c := 0 in the record, seen through the view
    assert not views["PianoLaser"].any()
    corner = views["Xsup"][1:]  # a slice keeps the facade as well
    f.vect.Ysup = f.vect.Ysup[::-1]  # given back, a view must not keep its own facade
    assert (f.vect.Ysup == views["Ysup"][::-1]).all()
    del f
    gc.collect()
    assert alive() is not None
    other = cls()
    for n in RECORD:
        assert not np.shares_memory(views[n], getattr(other.vect, n)), n
        views[n][:] = 9
        assert not (getattr(other.vect, n) == 9).any(), n
    assert (corner == 9).all()
    del views
    gc.collect()
    assert alive() is not None
    del corner
    gc.collect()
    assert alive() is None


def test_views_dropped_later_free_their_blocks(disp_cfg):
    """Blocks handed to views are freed with the last view: rounds of a
    facade whose largest block (CC, about 27 MB) outlives its reallocation
    and the facade, then is dropped, leave the resident size flat (after a
    few rounds).  Under the address sanitizer freed memory sits in its
    quarantine, so the resident size says nothing there: its leak checks of
    the C++ tests cover the blocks instead."""
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("resident size is not a measure under the address sanitizer")
    def resident_mb():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096 / 1e6

    sizes = []
    for _ in range(8):
        sd = allocated(disp_cfg, grid=1)
        cc = sd.vect.CC
        cc[...] = 1  # every page in use
        block_mb = cc.nbytes / 1e6
        assert sd.initAllocDisp() == 0
        rot = sd.vect.CCrot
        rot[...] = 1
        del sd
        gc.collect()
        assert (cc == 1).all() and (rot == 1).all()
        del cc, rot
        gc.collect()
        sizes.append(resident_mb())
    assert block_mb > 20
    assert sizes[-1] - sizes[-4] < block_mb, sizes

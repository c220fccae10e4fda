"""PIV_Run from several Python threads: the engine runs without the
interpreter lock, each run keeps its own callback, a running object refuses
changes, and FlagNumThreads belongs to its own run."""
import ctypes
import ctypes.util
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import Kovra_PIV as K
from piv_setup import make_piv, vec
from synthetic import particle_pair

FIELDS = ("u", "v", "sn", "FCl", "Info", "x", "y")




def result(p):
    return {f: getattr(p, f).copy() for f in FIELDS}


class Recorder(K.PyFunOutPIV):
    def __init__(self):
        super().__init__()
        self.passes = []
        self.threads = set()

    def FunOut(self, value, code, handle):
        self.threads.add(threading.get_ident())
        if code == 0:
            self.passes.append(value)
        return 0


@pytest.fixture(scope="module")
def pairs():
    return [particle_pair(shift=(2.3, -1.4), seed=1), particle_pair(shift=(-1.1, 3.6), seed=2)]


@pytest.fixture(scope="module")
def serial(pairs):
    out = []
    for a, b in pairs:
        p = make_piv(a, b, threads=1)
        assert p.PIV_Run() == 0
        out.append(result(p))
    return out


@pytest.mark.parametrize("threads", [1, 2])
def test_concurrent_runs_equal_serial_runs_and_keep_their_callbacks(pairs, serial, threads):
    # Four Python threads, two per pair, each with its own object and its
    # own callback object, started together and run twice.
    jobs = [(k % 2, make_piv(*pairs[k % 2], threads=threads), Recorder()) for k in range(4)]
    start = threading.Barrier(len(jobs))
    codes, errors = {}, []

    def work(idx, p, rec):
        try:
            start.wait()
            for rep in range(2):
                codes[(idx, rep)] = p.PIV_Run(K.GetPyFunction(rec))
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    workers = [threading.Thread(target=work, args=(i, p, rec)) for i, (_, p, rec) in enumerate(jobs)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not errors
    assert set(codes.values()) == {0}
    for (which, p, rec), w in zip(jobs, workers):
        got = result(p)
        for f in FIELDS:
            np.testing.assert_array_equal(got[f], serial[which][f], err_msg=f)
        # Each callback saw its own two runs of three passes, on its thread.
        assert rec.passes == [-1.0, 0.0, 1.0] * 2
        assert rec.threads == {w.ident}


def test_running_object_refuses_changes_and_reruns(pairs, serial):
    a, b = pairs[0]
    p = make_piv(a, b, threads=1)
    other = K.PIV()
    refused = []

    class Meddler(K.PyFunOutPIV):
        def FunOut(self, value, code, handle):
            if code != 0 or value != -1.0:
                return 0
            for name, call in [
                ("SetVect", lambda: p.SetVect([vec(16), vec(8)])),
                ("SetWindowingVect", lambda: p.SetWindowingVect([vec(0)] * 5)),
                ("SetImg", lambda: p.SetImg([b, a])),
                ("DefaultValues", p.DefaultValues),
                ("readCfgProc", lambda: p.readCfgProc("none.cfg")),
                ("PIV_Run", p.PIV_Run),
                ("Inp vector", lambda: setattr(p.Inp, "HCellaVec", vec(16))),
                ("Inp name", lambda: setattr(p.Inp, "NomeFile", "x")),
                ("Inp record", lambda: setattr(p, "Inp", other.Inp)),
            ]:
                with pytest.raises(RuntimeError, match="in progress"):
                    call()
                refused.append(name)
            return 0

    assert p.PIV_Run(K.GetPyFunction(Meddler())) == 0
    assert len(refused) == 9
    for f in FIELDS:  # the run went on unchanged
        np.testing.assert_array_equal(getattr(p, f), serial[0][f], err_msg=f)
    assert p.SetVect([vec(64, 32, 32), vec(32, 16, 16)]) == 0  # free again afterwards


def test_thread_count_is_bounded_and_kept_to_its_run(pairs, serial):
    gomp = ctypes.CDLL(ctypes.util.find_library("gomp") or "libgomp.so.1")
    before = gomp.omp_get_max_threads()
    a, b = pairs[0]
    for threads in (3, 2**31 - 1):  # a count far beyond any machine is bounded
        p = make_piv(a, b, threads=threads)
        assert p.PIV_Run() == 0
        for f in FIELDS:
            np.testing.assert_array_equal(getattr(p, f), serial[0][f], err_msg=f)
        assert gomp.omp_get_max_threads() == before


def test_a_couple_of_the_held_size_replaces_the_images_whole():
    # The second couple of an object goes into its own images, copied in
    # blocks by the run's team (a 512 x 512 couple is shared out): the run
    # on it equals a fresh object's run, on one thread and on every core.
    first = particle_pair(shape=(512, 512), shift=(2.3, -1.4), seed=5)
    second = particle_pair(shape=(512, 512), shift=(-1.1, 3.6), seed=6)
    fresh = make_piv(*second, threads=1)
    assert fresh.PIV_Run() == 0
    for threads in (1, 8):
        p = make_piv(*first, threads=threads)
        assert p.PIV_Run() == 0
        assert p.SetImg(list(second)) == 0
        assert p.PIV_Run() == 0
        for f in FIELDS:
            np.testing.assert_array_equal(getattr(p, f), getattr(fresh, f), err_msg=f"{f}, {threads} threads")


@pytest.mark.parametrize("new_size", [False, True])
def test_setimg_copies_without_the_interpreter_lock(new_size):
    # A second thread that waits for the interpreter lock while SetImg
    # copies a couple gets it during the copy (it then finds the object
    # busy: its own change is refused), for a couple of the size already
    # held and for one of a new size.  Held throughout the copy, the lock
    # would let it run only after SetImg returned.
    rng = np.random.default_rng(3)
    a = rng.random((2048, 2048), dtype=np.float32)
    b = rng.random((2048, 2048), dtype=np.float32)
    other = (a[:, :2000].copy(), b[:, :2000].copy())
    p = K.PIV()
    assert p.SetImg([a, b]) == 0
    during = False
    for k in range(40):
        gate, seen = threading.Lock(), []
        gate.acquire()

        def waiter():
            with gate:
                try:
                    p.SetVect([vec(16), vec(8)])
                    seen.append(False)
                except RuntimeError as e:
                    seen.append("in progress" in str(e))

        t = threading.Thread(target=waiter)
        t.start()
        gate.release()
        couple = (list(other) if k % 2 == 0 else [a, b]) if new_size else [b, a]
        assert p.SetImg(couple) == 0
        t.join()
        if seen == [True]:
            during = True
            break
    assert during
    assert (p.Inp.ImgH, p.Inp.ImgW) == couple[0].shape


CHILD = textwrap.dedent("""
    import os, resource, sys
    sys.path[:0] = sys.argv[1:]
    import numpy as np
    import Kovra_PIV as K
    from piv_setup import make_piv
    from synthetic import particle_pair
    a, b = particle_pair(seed=1)
    p = make_piv(a, b, threads=os.cpu_count())
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    # room for the run, not for one more thread's 256 MB stack
    resource.setrlimit(resource.RLIMIT_AS, (used + 64 * 2 ** 20, resource.RLIM_INFINITY))
    print("code", p.PIV_Run())
""")


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer reserves terabytes")
@pytest.mark.skipif((os.cpu_count() or 1) < 2, reason="one processor: no team to start")
def test_a_team_whose_threads_cannot_start_runs_smaller():
    # The OpenMP runtime ends the whole process when it cannot start a
    # thread of a team; the run asks for no more threads than can start
    # (here none: a thread's stack does not fit the address space left),
    # so the all-core run completes on the calling thread instead.
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, OMP_STACKSIZE="256M")
    r = subprocess.run([sys.executable, "-c", CHILD, os.path.dirname(K.__file__), here],
                       env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-600:]
    assert r.stdout.split() == ["code", "0"]

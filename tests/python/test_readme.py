import contextlib
import io
import os
import re

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def test_readme_python_example_runs_as_written():
    text = open(README).read()
    block = re.search(r"## Python example.*?```python\n(.*?)```", text, re.S).group(1)
    assert len(block.strip().splitlines()) <= 12
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(block, "README example", "exec"), {})
    shape, u, v = re.match(r"\((\d+, \d+)\) (\S+) (\S+)", out.getvalue().strip().splitlines()[-1]).groups()
    assert shape == "15, 15"
    assert abs(float(u) - 3.0) < 0.05 and abs(float(v) - 2.0) < 0.05


# ---- The files a user writes by hand, taken from the README as they stand --
import math
import shutil
import subprocess

import numpy as np
import pytest

BUILD = os.path.abspath(os.environ.get(
    "KOVRA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))


def _block(heading):
    """The first code block after a README heading, as a file's text."""
    text = open(README).read()
    at = text.index(heading)
    return re.search(r"```\n(.*?)```", text[at:], re.S).group(1)


def _values(block):
    """The value of every value line (the text before the first comma)."""
    return [line.split(",", 1)[0].strip() for line in block.splitlines()[1:]
            if line and not line.startswith("%")]


def _read_tecplot_text(path):
    lines = open(path).read().splitlines()
    names = [n for n in lines[1][len("VARIABLES="):].replace('"', "").split(",") if n]
    rows = np.array([[float(v) for v in line.split()] for line in lines[3:] if line.strip()])
    return {n: rows[:, k] for k, n in enumerate(names)}


def test_readme_2d_job_runs_as_written(tmp_path):
    """The top file, 2D job file and processing file of the README, written as
    they are printed, run with kovra_tpiv on generated particle images."""
    tpiv, make_demo = (os.path.join(BUILD, p) for p in ("kovra_tpiv", "kovra_make_demo"))
    if not (os.access(tpiv, os.X_OK) and os.access(make_demo, os.X_OK)):
        pytest.skip("the programs are not built")
    top = _block("A top file. Relative paths")
    job = _block("### 2D job file")
    proc = _block("### Processing-parameter file")
    jobs = _values(top)
    (tmp_path / "top.cfg").write_text(top)
    (tmp_path / jobs[1]).write_text(job)
    v = _values(job)
    first, last, digits = int(v[0]), int(v[1]), int(v[2])
    root, img_dir, ext, out_root, out_dir, out_ext = v[3:9]
    rows, cols, proc_name = int(v[14]), int(v[15]), v[18]
    (tmp_path / proc_name).write_text(proc)
    # Particle images with a known flow, renamed as the job reads them.
    gen = tmp_path / "gen"
    subprocess.run([make_demo, str(gen), str(last), str(max(rows, cols))], check=True,
                   capture_output=True, timeout=300)
    assert ext == ".png"
    (tmp_path / img_dir).mkdir()
    (tmp_path / out_dir).mkdir()
    for n in range(first, last + 1):
        for frame in "ab":
            shutil.copy(gen / "img" / ("demo%04d%s.png" % (n, frame)),
                        tmp_path / img_dir / ("%s%0*d%s%s" % (root, digits, n, frame, ext)))
    flow = dict(line.split() for line in open(gen / "flow.txt"))
    L = float(flow["L"])

    r = subprocess.run([tpiv, "top.cfg"], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    # The top file also names the stereo job, which is not there: the README's
    # exit status for a failed job.
    assert r.returncode == 1, r.stdout
    assert r.stdout.rstrip().splitlines()[-1] == "1 of 2 jobs failed"
    for n in range(first, last + 1):
        f = _read_tecplot_text(tmp_path / out_dir / ("%s%0*d%s" % (out_root, digits, n, out_ext)))
        for name in ("x", "y", "u", "v", "Info"):
            assert name in f
        u_true = float(flow["U0"]) + float(flow["A"]) * np.sin(2 * math.pi * f["y"] / L)
        v_true = float(flow["V0"]) + float(flow["A"]) * np.cos(2 * math.pi * f["x"] / L)
        assert len(f["u"]) > 100
        assert np.sqrt(np.mean((f["u"] - u_true) ** 2 + (f["v"] - v_true) ** 2)) < 0.2
    assert os.path.exists(tmp_path / out_dir / (out_root + out_ext))   # the statistics


def test_readme_processing_file_reads_as_described(tmp_path):
    import Kovra_PIV as K
    (tmp_path / "proc.cfg").write_text(_block("### Processing-parameter file"))
    p = K.PIV()
    p.readCfgProc(str(tmp_path / "proc.cfg"))
    i = p.Inp
    assert (i.numInitIt, i.NIterazioni, i.IntCorr, i.IntVel, i.FlagValid) == (2, 2, 3, 1, 2)
    assert [a.tolist() for a in p.GetVect()] == [[64, 32], [32, 16], [64, 32], [32, 16]]
    assert p.GetWindowingVect()[0].tolist() == [-2, -4]
    assert i.SogliaSN == pytest.approx(1.5) and i.SogliaFcl == pytest.approx(0.3)
    assert i.ItAtt == -1000 and i.PercCap == pytest.approx(-1.05)


def test_readme_camera_and_plane_files_read_as_described(tmp_path, monkeypatch):
    import Kovra_PIV as K
    monkeypatch.chdir(tmp_path)
    cal = _block("### Camera constants file")
    values = [float(x) for x in _values(cal)]
    assert values[:2] == [10, 19] and len(values) == 21
    open("readme0.cal", "w").write(cal)
    # The same camera as the README's camera example (camera 0, angle b 0.3).
    row = [0, 1, 3.1, 0.3, 0.05, 12, -7, 600, 50, 640, 512] + [0] * 6 + [1, 0.01]
    assert values[2:] == row
    open("ex0.cal", "w").write("%SP00015\n10, type\n19, count\n" + "".join(f"{v!r},\n" for v in row))
    a, b = K.MappingFunction(), K.MappingFunction()
    a.readCal(["readme0.cal"])
    b.readCal(["ex0.cal"])
    pts = np.array([[0.0, 0, 0], [10, 5, 0], [-20, 7, 3]])
    assert np.array_equal(a.worldToImg(pts, 0, None), b.worldToImg(pts, 0, None))
    open("plane.clz", "w").write(_block("### Laser-plane file"))
    st = K.StereoBase()
    st.SPIVIn.percorsocal, st.SPIVIn.NomeCostPiano = "./", "plane"
    assert st.readPlaneConst() == 0
    assert st.vect.PianoLaser.tolist() == [0.0, 0.0, 0.0]


def test_readme_preprocessing_and_disparity_jobs_read_as_described(tmp_path):
    """Every line of the README's pre-processing and disparity jobs is read:
    the jobs get past their files and stop only on the missing data."""
    tpiv = os.path.join(BUILD, "kovra_tpiv")
    if not os.access(tpiv, os.X_OK):
        pytest.skip("kovra_tpiv is not built")
    text = open(README).read()
    at = text.index("### Disparity (laser-plane correction) job files")
    blocks = re.findall(r"```\n(.*?)```", text[at:], re.S)[:2]
    pre = _block("### Pre-processing job")
    names = ["pre.cfg", "disp5.cfg", "disp6.cfg"]
    for name, block in zip(names, [pre] + blocks):
        (tmp_path / name).write_text(block)
    (tmp_path / _values(pre)[11]).mkdir()
    (tmp_path / "top.cfg").write_text("%Ky00001\n3,\n" + "".join(n + ",\n" for n in names))
    r = subprocess.run([tpiv, "top.cfg"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    log = (tmp_path / "Piv.log").read_text(errors="replace")
    assert "Error reading" not in log and "TAG" not in log
    # The disparity jobs stop at the camera files of /data/cal/, which do not
    # exist; the pre-processing job reads its whole file, finds none of its
    # images and, having written nothing, fails too.
    assert log.count("cam0.cal") == 2, log
    assert "Written 0 in" in r.stdout
    assert "3 of 3 jobs failed" in r.stdout and r.returncode == 1


def test_readme_common_zone_rule_holds(tmp_path, monkeypatch):
    """The stereo section's rule: a zone, pixel size or image part changed
    after evalCommonZone is refused by initAlloc/initAllocDisp with the
    README's text (the step's own name in it)."""
    import Kovra_PIV as K
    monkeypatch.chdir(tmp_path)
    text = " ".join(open(README).read().split())
    said = re.search(r'RuntimeError \("initAlloc (needs the common zone of evalCommonZone: [^"]*)"', text)
    first = re.search(r'"initAlloc (needs the common zone: call evalCommonZone first)"', text)
    assert said and first, "the stereo section states the common-zone rule"
    row = [0, 1, 3.1, 0.3, 0.05, 12, -7, 600, 50, 640, 512] + [0] * 6 + [1, 0.01]
    for c, angle in enumerate((0.3, -0.3)):
        row[3] = angle
        open(f"cam{c}.cal", "w").write("%SP00015\n10, type\n19, count\n" + "".join(f"{v!r},\n" for v in row))
    for make, step, args in ((K.Stereo, "initAlloc", (None,)), (K.StereoDisp, "initAllocDisp", ())):
        for field, value in (("ImgW", 1000), ("xinfZC", -19.0), ("RisxRadd", 0.5), ("FlagZonaCom", 1)):
            st = make()
            st.SPIVIn.percorsocal, st.SPIVIn.nomecal = "./", "cam"
            st.readCalConst()
            d = st.dataProc
            d.ImgW, d.ImgH, d.xinfZC, d.yinfZC, d.xsupZC, d.ysupZC = 1280, 1024, -20, -15, 20, 15
            with pytest.raises(RuntimeError, match=re.escape(f"{step} {first.group(1)}")):
                getattr(st, step)(*args)
            st.evalCommonZone()
            setattr(d, field, value)
            with pytest.raises(RuntimeError, match=re.escape(f"{step} {said.group(1)}")):
                getattr(st, step)(*args)

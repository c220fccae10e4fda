"""Command-line programs: help and unknown options are handled before any
argument is taken for a file or folder name."""
import os
import subprocess

import pytest

BUILD = os.path.abspath(os.environ.get(
    "KOVRA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))


@pytest.mark.parametrize("program", ["kovra_tpiv", "kovra_make_demo"])
def test_help_and_unknown_options(program, tmp_path):
    exe = os.path.join(BUILD, program)
    if not os.access(exe, os.X_OK):
        pytest.skip(program + " is not built")
    for flag in ("-h", "--help"):
        r = subprocess.run([exe, flag], cwd=tmp_path, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        assert r.stdout.startswith("usage: ")
    r = subprocess.run([exe, "--frobnicate"], cwd=tmp_path, capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 2
    assert "unknown option --frobnicate" in r.stderr
    # Nothing was written: no folder, no log, no image named after an option.
    assert os.listdir(tmp_path) == []


def test_demo_generator_refuses_malformed_counts(tmp_path):
    exe = os.path.join(BUILD, "kovra_make_demo")
    if not os.access(exe, os.X_OK):
        pytest.skip("the demo generator is not built")
    r = subprocess.run([exe, str(tmp_path / "out"), "3x"], capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 2
    assert not (tmp_path / "out").exists()


def _demo_job(tmp_path):
    """A small valid 2D job from the demo generator, in tmp_path/job."""
    make_demo, tpiv = (os.path.join(BUILD, p) for p in ("kovra_make_demo", "kovra_tpiv"))
    if not (os.access(make_demo, os.X_OK) and os.access(tpiv, os.X_OK)):
        pytest.skip("the programs are not built")
    job = tmp_path / "job"
    subprocess.run([make_demo, str(job), "1", "128"], check=True, capture_output=True, timeout=120)
    return tpiv, job


def _run(tpiv, job, *args):
    # The -1004 message holds the byte 248, which is not UTF-8.
    return subprocess.run([tpiv, *args], cwd=job, capture_output=True, text=True,
                          errors="replace", timeout=300)


def test_exit_status_tells_a_failed_job(tmp_path):
    tpiv, job = _demo_job(tmp_path)
    # Every job fine: status 0 and no summary line.
    r = _run(tpiv, job, "TPiv.cfg")
    assert r.returncode == 0, r.stdout
    assert "jobs failed" not in r.stdout
    assert "jobs failed" not in (job / "Piv.log").read_text(errors="replace")
    # One job of three fails (its file is missing, then a bad processing file):
    # non-zero, with the count as the last line of the console and the log.
    (job / "bad.cfg").write_text((job / "piv.cfg").read_text().replace("proc.cfg,", "noproc.cfg,"))
    # A 2D job none of whose couples can be read returns 0 but measured nothing.
    (job / "noimg.cfg").write_text((job / "piv.cfg").read_text().replace("demo, image root", "nodemo, image root"))
    for top, failed in (("%Ky00001\n3,\npiv.cfg,\nmissing.cfg,\npiv.cfg,\n", "1 of 3"),
                        ("%Ky00001\n2,\npiv.cfg,\nnoimg.cfg,\n", "1 of 2"),
                        ("%Ky00001\n2,\nbad.cfg,\nmissing.cfg,\n", "2 of 2"),
                        # names missing past the end of the list: one failed job each
                        ("%Ky00001\n4,\npiv.cfg,\n", "3 of 4")):
        (job / "Piv.log").unlink()
        (job / "top.cfg").write_text(top)
        r = _run(tpiv, job, "top.cfg")
        assert r.returncode != 0
        assert r.stdout.rstrip().splitlines()[-1] == failed + " jobs failed"
        log = (job / "Piv.log").read_text(errors="replace")
        assert log.rstrip().splitlines()[-1] == failed + " jobs failed"


def test_exit_status_tells_unwritable_logs(tmp_path):
    tpiv, job = _demo_job(tmp_path)
    # A log on a full device: the job runs, but its logs are lost.
    if os.path.exists("/dev/full"):
        os.symlink("/dev/full", job / "full.log")
        r = _run(tpiv, job, "TPiv.cfg", "full.log", "run.log")
        assert r.returncode != 0
        assert "could not be written" in r.stderr
        r = _run(tpiv, job, "TPiv.cfg", "gen.log", "full.log")
        assert r.returncode != 0
    # A log in a folder that does not exist cannot be opened at all.
    r = _run(tpiv, job, "TPiv.cfg", "nofolder/gen.log", "run.log")
    assert r.returncode != 0
    # The same logs on a writable device: status 0.
    r = _run(tpiv, job, "TPiv.cfg", "gen.log", "run.log")
    assert r.returncode == 0, r.stdout

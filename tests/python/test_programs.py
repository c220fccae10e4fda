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

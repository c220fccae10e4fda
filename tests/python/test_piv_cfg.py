import os
import subprocess

import pytest

import Kovra_PIV as K

BUILD = os.path.abspath(os.environ.get(
    "KOVRA_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))


def test_batch_job_from_python(tmp_path, monkeypatch):
    maker = os.path.join(BUILD, "kovra_make_demo")
    if not os.access(maker, os.X_OK):
        pytest.skip("the demo generator is not built")
    subprocess.run([maker, str(tmp_path)], check=True, capture_output=True)
    monkeypatch.chdir(tmp_path)
    assert K.PIV().PIV_Cfg("TPiv.cfg") == 0
    written = sorted(os.listdir(tmp_path / "res"))
    assert "field0001.plt" in written and "field0004.plt" in written
    assert "Nome File cfg =piv.cfg" in (tmp_path / "Piv.log").read_text()


def test_fatal_batch_outcome_raises_instead_of_exiting(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError, match="Error in opening the main configuration file"):
        K.PIV().PIV_Cfg(str(tmp_path / "missing.cfg"))
    bad = tmp_path / "bad.cfg"
    bad.write_text("%Xx00001\n1, jobs\n")
    with pytest.raises(RuntimeError, match="unidentified Tag"):
        K.PIV().PIV_Cfg(str(bad))

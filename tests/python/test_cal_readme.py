import contextlib
import io
import os
import re

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def test_readme_calibration_example_runs_as_written(tmp_path, monkeypatch):
    text = open(README).read()
    block = re.search(r"## Calibration example.*?```python\n(.*?)```", text, re.S).group(1)
    monkeypatch.chdir(tmp_path)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(block, "README calibration example", "exec"), {})
    points, rms = out.getvalue().strip().splitlines()[-1].split()
    assert int(points) == 3 * 17 * 17 and float(rms) < 0.01
    assert open(tmp_path / "cam0.cal").read().startswith("%SP00015")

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

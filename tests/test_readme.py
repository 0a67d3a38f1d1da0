"""The usage example of the README runs as written."""
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[1] / "README.md"


def test_readme_usage_example_runs(capsys):
    blocks = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
    assert blocks
    spaces = []
    for block in blocks:
        spaces.append({})
        exec(compile(block, str(README), "exec"), spaces[-1])
    assert "SecondaryGammaResult(" in capsys.readouterr().out
    # The first answer and its hand calculation agree within 3%.
    assert spaces[0]["rate"] == pytest.approx(spaces[1]["hand"], rel=0.03, abs=0)

"""The installed package: its version, and a stub that type checkers find outside the repository."""
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import ombrel_core

ROOT = pathlib.Path(__file__).resolve().parents[1]
INSTALLED = pathlib.Path(ombrel_core.__file__).resolve().parent


def test_version_is_the_package_version():
    declared = re.search(r'^version = "([^"]+)"', (ROOT / "pyproject.toml").read_text(), re.M).group(1)
    assert ombrel_core.__version__ == declared


@pytest.mark.skipif(INSTALLED.name not in ("site-packages", "dist-packages"), reason="module not installed")
def test_stub_is_installed_as_a_stub_only_package():
    # PEP 561: type checkers skip a lone stub beside an extension in site-packages.
    stub = INSTALLED / "ombrel_core-stubs" / "__init__.pyi"
    assert stub.read_text() == (ROOT / "ombrel_core.pyi").read_text()
    assert ombrel_core.__name__ == "ombrel_core" and ombrel_core.Layer.__module__ == "ombrel_core"


USER_SCRIPT = '''\
import numpy as np

import ombrel_core
from ombrel_core import Layer, Material, Source, calculate_dose, calculate_flux

lead = Material({"Pb": 1.0}, 11.35)
source = Source.from_arrays(np.array([1.17e6, 1.33e6]), [1.0, 1.0])
result = calculate_dose([Layer(5.0, lead)], source, "AP").scale(3.7e10)
version: str = ombrel_core.__version__
reveal_type(result.dose)
Layer("thick")
calculate_dose([Layer(5.0, lead)], source, "XY")
rate: float = result.scale(2.0).dose * 3.6e9
reveal_type(calculate_flux([Layer(5.0, lead)], source).dose)
'''


@pytest.mark.skipif(INSTALLED.name not in ("site-packages", "dist-packages"), reason="module not installed")
def test_mypy_checks_a_users_script_against_the_installed_stub(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "study.py").write_text(USER_SCRIPT)
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull, "--no-error-summary",
         "study.py"],
        capture_output=True, text=True, cwd=tmp_path, env=env, timeout=600)
    lines = run.stdout.splitlines()
    # A dose result's dose is a float (the README's `result.scale(S).dose * 3.6e9` passes), a flux
    # result's None.
    assert lines[0].startswith("study.py:10: note: Revealed type is"), run.stdout + run.stderr
    assert "float" in lines[0] and "None" not in lines[0]
    assert lines[3].startswith("study.py:14: note: Revealed type is") and "None" in lines[3], run.stdout
    assert [line.split(": error: ")[0] for line in lines[1:3]] == ["study.py:11", "study.py:12"], run.stdout
    assert len(lines) == 4, run.stdout
    assert 'incompatible type "str"; expected "float"' in lines[1]
    assert '"Literal' in lines[2] or '"XY"' in lines[2]


@pytest.mark.skipif(INSTALLED.name not in ("site-packages", "dist-packages"), reason="module not installed")
def test_the_decay_data_notice_travels_with_the_package():
    from importlib.metadata import distribution
    files = [str(f) for f in distribution("ombrel_core").files or []]
    notices = [f for f in files if "/licenses/" in f]
    assert [pathlib.Path(f).name for f in notices] == ["LICENSE.ENDF-B-VIII.1"]
    text = distribution("ombrel_core").locate_file(notices[0]).read_text()
    assert "Nuclear Data Sheets, 148: pp. 1-142 (2018)" in text
    assert not any("ICRP" in f for f in files)

"""The type stubs describe the module as it is: mypy's stubtest compares them with the built module."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import ombrel_core

pytest.importorskip("mypy.stubtest")

REPO_STUB = pathlib.Path(__file__).resolve().parent.parent / "ombrel_core.pyi"


def stub_file():
    """The stub installed beside the module, or the repository's own when running from a build tree."""
    installed = pathlib.Path(ombrel_core.__file__).resolve().parent / "ombrel_core.pyi"
    return installed if installed.exists() else REPO_STUB


def test_stubs_match_the_module(tmp_path):
    # mypy refuses site-packages on its search path, so the stub is checked from a folder of its own.
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(stub_file(), stubs / "ombrel_core.pyi")
    env = dict(os.environ, MYPYPATH=str(stubs))
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "ombrel_core"],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600,
    )
    assert run.returncode == 0, run.stdout + run.stderr

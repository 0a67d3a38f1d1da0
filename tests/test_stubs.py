"""The type stubs describe the module as it is: mypy's stubtest compares them with the built module."""
import os
import pathlib
import subprocess
import sys

import pytest

import ombrel_core

pytest.importorskip("mypy.stubtest")

REPO_STUB = pathlib.Path(__file__).resolve().parent.parent / "ombrel_core.pyi"


def stub_directory():
    """The stub installed beside the module, or the repository's own when running from a build tree."""
    installed = pathlib.Path(ombrel_core.__file__).resolve().parent / "ombrel_core.pyi"
    return (installed if installed.exists() else REPO_STUB).parent


def test_stubs_match_the_module(tmp_path):
    env = dict(os.environ, MYPYPATH=str(stub_directory()))
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "ombrel_core", "--mypy-config-file", os.devnull],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600,
    )
    assert run.returncode == 0, run.stdout + run.stderr

"""Builds and runs the C++ unit tests of core functions that Python cannot reach."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]


@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not installed")
def test_core_unit_tests(tmp_path_factory):
    build = pathlib.Path(os.environ.get("OMBREL_CPP_TEST_BUILD", tmp_path_factory.mktemp("cpp-tests")))
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build), *generator, "-DOMBREL_CPP_TESTS=ON",
         "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={sys.executable}"],
        check=True, capture_output=True)
    subprocess.run(["cmake", "--build", str(build), "--target", "ombrel_core_tests", "-j2"],
                   check=True, capture_output=True)
    run = subprocess.run([str(build / "ombrel_core_tests")], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr

"""The plotting example runs and writes its figure (only where matplotlib is installed)."""
import importlib.util
import pathlib

import pytest

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "shielding_curves.py"


def test_shielding_curves_example_writes_its_png(tmp_path):
    pytest.importorskip("matplotlib")
    spec = importlib.util.spec_from_file_location("shielding_curves", EXAMPLE)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    out = example.main(tmp_path / "curves.png")
    data = out.read_bytes()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    assert 5_000 < len(data) < 100_000


def test_shielding_curves_example_writes_to_the_working_directory_by_default():
    # Not over the README's picture in docs/: a path the user names, or the working directory.
    spec = importlib.util.spec_from_file_location("shielding_curves", EXAMPLE)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    assert example.DEFAULT_OUTPUT == pathlib.Path("shielding_curves.png")

"""A study spread over a process pool gives exactly the serial results."""
import multiprocessing
import pathlib
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor
from itertools import repeat

import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material, Source

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "process_pool.py"


def test_pool_map_of_calculate_dose_equals_the_serial_results():
    iron = Material({"Fe": 1.0}, 7.874)
    water = Material({"H2O": 1.0}, 1.0)
    shields = [[Layer(t, iron), Layer(1.0 / 3.0), Layer(2.0 * t, water)] for t in (0.1, 1.7, 5.0, 12.25)]
    source = Source("photon", [(6.617e5, 0.851), (1.25e6, 0.2)])
    model = BuildupModel.polynomial([0.3, 0.01])
    # Spawned workers share no memory with this process: everything crosses as a pickle.
    with ProcessPoolExecutor(max_workers=2, mp_context=multiprocessing.get_context("spawn")) as pool:
        pooled = list(pool.map(oc.calculate_dose, shields, repeat(source), repeat("ISO"), repeat(model)))
    serial = [oc.calculate_dose(shield, source, "ISO", model) for shield in shields]
    assert [(r.dose, r.flux, r.buildup_factor, repr(r)) for r in pooled] == \
        [(r.dose, r.flux, r.buildup_factor, repr(r)) for r in serial]


def test_process_pool_example_runs():
    run = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert len(run.stdout.splitlines()) == 21

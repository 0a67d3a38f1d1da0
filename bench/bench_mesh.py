"""Time weight-window planning beside one dose calculation on the same stack.

Two plans through 100 cm of concrete: a 1 MeV photon source with the AP dose as the tally
quantity (target under 0.1 s per plan) and a 14.1 MeV neutron source with the AP secondary
photon dose (target under 2 s per plan). Each is printed beside the time of one
`calculate_dose` call on the same stack, measured in the same run, and as a ratio to it.

Run on demand:  PYTHONPATH=<build dir> python bench/bench_mesh.py [--repeat N]
"""
import argparse
import statistics
import time

import ombrel_core as oc
from ombrel_core import Layer, Quantity, Source
from shields import CONCRETE

STACK = [Layer(100.0, CONCRETE)]

CASES = [
    # name, source, quantity, target particle, target seconds per plan
    ("photon 1 MeV, dose AP", Source("photon", 1e6), Quantity.dose("AP"), "photon", 0.1),
    ("neutron 14.1 MeV, secondary photon dose AP", Source("neutron", 1.41e7), Quantity.secondary_photon_dose("AP"),
     "photon", 2.0),
]


def one_dose(source):
    """One dose calculation on the stack, timed beside the plans."""
    return lambda: oc.calculate_dose(STACK, source, "AP")


def median_seconds(call, repeat, inner=1):
    """Median wall and CPU seconds per call; CPU time is what a busy shared machine distorts least."""
    wall, cpu = [], []
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        for _ in range(inner):
            call()
        wall.append((time.perf_counter() - start) / inner)
        cpu.append((time.process_time() - start_cpu) / inner)
    return statistics.median(wall), statistics.median(cpu)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="timed repetitions per figure (median is printed)")
    args = parser.parse_args()

    print(f"{'case':44} {'plan wall/cpu (s)':>18} {'target':>7} {'dose call cpu (s)':>18} {'plan/dose':>10}  plan")
    for name, source, quantity, target, limit in CASES:
        plan = oc.build_weight_windows_maybe(STACK, source, quantity, target)
        plan_wall, plan_cpu = median_seconds(lambda: oc.build_weight_windows_maybe(STACK, source, quantity, target),
                                             args.repeat)
        _, dose_cpu = median_seconds(one_dose(source), args.repeat, inner=200)
        verdict = "ok" if plan_cpu < limit else "SLOW"
        print(f"{name:44} {plan_wall:8.4f} / {plan_cpu:7.4f} {limit:7.1f} {dose_cpu:18.2e} "
              f"{plan_cpu / dose_cpu:10.0f}  {plan!r} [{verdict}]")


if __name__ == "__main__":
    main()

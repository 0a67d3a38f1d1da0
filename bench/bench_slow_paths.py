"""Time of the calculations whose cost grows with the layers: the secondary photon dose of
many thin layers with and without photon buildup, and the weight-window planner on thin
alternating layers and on a very deep stack.

Each case runs in a child process per module build, side by side in one run, so that an
older build (installed with `pip install --target DIR`) can be compared with the one
installed here:

    python bench/bench_slow_paths.py [--before DIR [--before-only]] [--timeout S] [--only WORD ...]

A case that exceeds the timeout (default 300 s) is reported as "> S s".
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

SETUP = """
import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Quantity, Source
from shields import CONCRETE, LEAD
WATER = oc.Material({"H2O": 1.0}, 1.0)
N14 = Source("neutron", 14.1e6)
def secondary(layers, photon_buildup=None):
    return oc.calculate_secondary_photon_dose(layers, N14, "AP", photon_buildup=photon_buildup).total_dose
alternating = [Layer(0.5, CONCRETE if i % 2 == 0 else LEAD) for i in range(200)]
with_voids = [Layer(0.1, CONCRETE if i % 2 == 0 else None) for i in range(1000)]
thin = [Layer(1.0, CONCRETE if i % 2 == 0 else LEAD) for i in range(12)]
"""

CASES = {
    "secondary, 200 alternating layers": "secondary(alternating)",
    "secondary, 200 alternating layers, gp()": "secondary(alternating, BuildupModel.gp())",
    "secondary, 1000 concrete/void layers, gp()": "secondary(with_voids, BuildupModel.gp())",
    "secondary, 30 cm concrete + 2 cm lead": "secondary([Layer(30.0, CONCRETE), Layer(2.0, LEAD)])",
    "secondary, 30 cm concrete + 2 cm lead, gp()":
        "secondary([Layer(30.0, CONCRETE), Layer(2.0, LEAD)], BuildupModel.gp())",
    "planner, 12 thin alternating layers (photon dose)":
        "oc.plan_weight_windows(thin, Source('photon', 1.25e6), Quantity.dose('AP'), 'photon')",
    "planner, 12 thin alternating layers (secondary photons)":
        "oc.plan_weight_windows(thin, N14, Quantity.secondary_photon_dose('AP'), 'neutron')",
    "planner, 100 m of water (secondary photons, neutrons)":
        "oc.plan_weight_windows([Layer(10000.0, WATER)], N14, Quantity.secondary_photon_dose('AP'), 'neutron')",
}

CHILD = """
import sys, time
sys.path.insert(0, {here!r})
{setup}
start = time.perf_counter()
{stmt}
print(time.perf_counter() - start)
"""


def run(stmt, path, timeout):
    env = dict(os.environ)
    if path:
        env["PYTHONPATH"] = path + os.pathsep + env.get("PYTHONPATH", "")
    code = CHILD.format(here=HERE, setup=SETUP, stmt=stmt)
    try:
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return f"> {timeout:.0f} s"
    if child.returncode != 0:
        return "error: " + (child.stderr.strip().splitlines() or ["?"])[-1]
    return f"{float(child.stdout.split()[-1]):.3f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", help="directory of an older build (pip install --target)")
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--only", nargs="*", help="cases whose name contains one of these words")
    parser.add_argument("--before-only", action="store_true", help="time only the older build")
    args = parser.parse_args()
    builds = [("before", args.before)] if args.before else []
    if not args.before_only:
        builds.append(("now", None))
    width = max(len(name) for name in CASES)
    print(f"{'case':<{width}}  " + "  ".join(f"{label:>12}" for label, _ in builds))
    for name, stmt in CASES.items():
        if args.only and not any(word in name for word in args.only):
            continue
        cells = [run(stmt, path, args.timeout) for _, path in builds]
        print(f"{name:<{width}}  " + "  ".join(f"{cell:>12}" for cell in cells), flush=True)
    print(f"(run at {time.strftime('%Y-%m-%d %H:%M:%S')})")


if __name__ == "__main__":
    main()

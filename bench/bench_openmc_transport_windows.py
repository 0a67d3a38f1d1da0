"""Weight windows from the transport importance against those from the point kernel, in OpenMC.

The setting of bench_openmc_weight_windows.py (a point source at the centre of a 100 cm
ordinary-concrete sphere, the AP dose in a 1 cm void shell outside): per seed, one OpenMC run with
`plan_weight_windows(...)` at its defaults (the point-kernel importance) and one with
`importance="transport"` (the adjoint discrete-ordinates importance), each model cut into cells
at its own plan's radial edges. Printed per seed and as geometric means: the FOM of the transport
windows over that of the kernel windows, by particle events and by CPU time, and the dose
difference of the two runs in combined standard deviations. With --analog, an analog run per
seed as well, for the gains over analog.

    python bench/bench_openmc_transport_windows.py [--case neutron|photon|both] [--pairs 3]
        [--analog] [--threads 2] [--scale 1.0] [--first-seed 1]
"""
import argparse
import math
import os
import pathlib
import statistics
import sys
import tempfile
import warnings

import ombrel_core as oc
from ombrel_core import Layer, Quantity

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_openmc_weight_windows import CASES, RADIUS, build_model, fom, openmc, run  # noqa: E402
from shields import CONCRETE  # noqa: E402


def windowed(plan, particle, energy, particles, batches, seed, threads, workdir):
    model, volume = build_model(particle, energy, plan.r_grid, particles // batches, batches, seed)
    model.settings.weight_windows = plan.to_openmc()
    model.settings.weight_window_checkpoints = {"collision": True, "surface": True}
    model.settings.weight_windows_on = True
    return run(model, volume, workdir, threads)


def measure(name, case, pairs, analog, threads, root, first_seed):
    source = case["source"]
    particle, energy = source.particle, source.energy
    layers = [Layer(RADIUS, CONCRETE)]
    plans = {"kernel": oc.plan_weight_windows(layers, source, Quantity.dose("AP"), particle)}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # potassium has no multigroup data: left out of the importance
        plans["transport"] = oc.plan_weight_windows(layers, source, Quantity.dose("AP"), particle,
                                                    importance="transport")
    for kind, plan in plans.items():
        print(f"\n{name} {kind}: {plan!r}")
    n_analog, n_ww = case["particles"]
    batches = case["batches"]
    rows = {"kernel": [], "transport": [], "analog": []}
    for pair in range(pairs):
        seed = first_seed + pair
        for kind, plan in plans.items():
            rows[kind].append(windowed(plan, particle, energy, n_ww, batches, seed, threads,
                                       root / f"{name}-{kind}-{seed}"))
        if analog:
            model, volume = build_model(particle, energy, plans["kernel"].r_grid, n_analog // batches, batches, seed)
            rows["analog"].append(run(model, volume, root / f"{name}-analog-{seed}", threads))
        for kind in rows:
            if len(rows[kind]) == pair + 1:
                d, r, ev, cpu = rows[kind][-1]
                print(f"  seed {seed} {kind:9s} dose {d:.4e} Sv  R {r:.4f}  events {ev:.4e}  cpu {cpu:7.1f} s  "
                      f"FOM/events {fom(r, ev):.3e}  FOM/cpu {fom(r, cpu):.3e}", flush=True)
    report(name, rows)


def ratios(over, under):
    by_events = [fom(a[1], a[2]) / fom(b[1], b[2]) for a, b in zip(over, under)]
    by_cpu = [fom(a[1], a[3]) / fom(b[1], b[3]) for a, b in zip(over, under)]
    sigmas = [abs(a[0] - b[0]) / math.hypot(a[0] * a[1], b[0] * b[1]) for a, b in zip(over, under)]
    return by_events, by_cpu, sigmas


def report(name, rows):
    pairs = [("transport", "kernel")]
    if rows["analog"]:
        pairs += [("kernel", "analog"), ("transport", "analog")]
    for over, under in pairs:
        by_events, by_cpu, sigmas = ratios(rows[over], rows[under])
        print(f"{name} FOM {over} / {under}: by events " + " ".join(f"{g:.2f}" for g in by_events) +
              f" (geometric mean {statistics.geometric_mean(by_events):.2f}); by CPU time " +
              " ".join(f"{g:.2f}" for g in by_cpu) + f" (geometric mean {statistics.geometric_mean(by_cpu):.2f}); "
              "dose difference in standard deviations " + " ".join(f"{s:.2f}" for s in sigmas), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", choices=["photon", "neutron", "both"], default="neutron")
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--analog", action="store_true", help="an analog run per seed as well")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--first-seed", type=int, default=1)
    parser.add_argument("--workdir", type=pathlib.Path, default=None)
    parser.add_argument("--scale", type=float, default=1.0, help="multiply every particle count")
    args = parser.parse_args()
    if not os.environ.get("OPENMC_CROSS_SECTIONS"):
        print("skipped: OPENMC_CROSS_SECTIONS is not set")
        return
    root = args.workdir or pathlib.Path(tempfile.mkdtemp(prefix="ombrel-openmc-"))
    print(f"OpenMC {openmc.__version__}, {args.threads} threads, run directories under {root}")
    for name in (["photon", "neutron"] if args.case == "both" else [args.case]):
        case = dict(CASES[name])
        case["particles"] = tuple(max(case["batches"], int(n * args.scale)) for n in case["particles"])
        measure(name, case, args.pairs, args.analog, args.threads, root, args.first_seed)


if __name__ == "__main__":
    main()

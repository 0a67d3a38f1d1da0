"""Figure-of-merit gain of OpenMC runs with the planner's weight windows.

A point source at the centre of a 100 cm ordinary-concrete sphere, the AP dose tallied in a 1 cm
void shell outside it (track-length flux times the ICRP 116 coefficients). Two cases: 1.25 MeV
photons (photon dose) and 14.1 MeV neutrons (neutron dose, no photon transport). Each pair of
runs, analog and with `plan_weight_windows(...).to_openmc()` at its defaults, shares one seed;
pairs are interleaved. With --magic N, in the first N pairs, OpenMC's own generator (MAGIC from an analog generating run
on the same spherical mesh, one energy group) is measured too, the cost of its generating run
added to that of its production run.

FOM = 1 / (R^2 C), R the relative standard deviation of the dose, C the cost: particle events
(deterministic: track segments scored by an `events` tally) or CPU time of the OpenMC process
in transport (its CPU time times the transport share of its wall time; noisy on a shared
machine). Every run cuts the shield into cells at the plan's radial edges,
since OpenMC checks weight windows at collisions and surface crossings only.

Needs ombrel_core and OpenMC (openmc Python package, `openmc` executable, and
OPENMC_CROSS_SECTIONS pointing at a library with H, C, O, Na, Al, Si, K, Ca, Fe); skips
cleanly otherwise.

    python bench/bench_openmc_weight_windows.py [--case photon|neutron|both] [--pairs 3]
        [--magic N] [--threads 2] [--workdir DIR] [--scale 1.0] [--first-seed 1]
"""
import argparse
import math
import os
import pathlib
import resource
import shutil
import statistics
import sys
import tempfile

import ombrel_core as oc
from ombrel_core import Layer, Quantity, Source

try:
    import openmc
    import openmc.data
except ImportError:
    print("skipped: the openmc package is not installed")
    sys.exit(0)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shields import CONCRETE  # noqa: E402

CONCRETE_MASS_FRACTIONS = {"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029,
                           "Fe": 0.014, "K": 0.01, "C": 0.001}
RADIUS = 100.0
SHELL = 1.0

# particles per analog, windowed and MAGIC production run: a few minutes of two threads of a
# shared machine for an analog run, less for the others (MAGIC's photon windows split so much
# that its production run gets fewer particles)
CASES = {
    "photon": dict(source=Source("photon", 1.25e6), particles=(800_000, 160_000), magic_particles=2_000, batches=20),
    "neutron": dict(source=Source("neutron", 1.41e7), particles=(300_000, 30_000), magic_particles=30_000,
                    batches=20),
}


def openmc_concrete():
    material = openmc.Material(name="concrete")
    for element, fraction in CONCRETE_MASS_FRACTIONS.items():
        material.add_element(element, fraction, percent_type="wo")
    material.set_density("g/cm3", 2.3)
    return material


def build_model(particle, energy, r_grid, particles, batches, seed):
    """The shield cut into shells at r_grid, the void detector shell and the dose tally."""
    concrete = openmc_concrete()
    spheres = [openmc.Sphere(r=r) for r in r_grid[1:]]
    outer = openmc.Sphere(r=RADIUS + SHELL, boundary_type="vacuum")
    cells, inner = [], None
    for sphere in spheres:
        region = -sphere if inner is None else (+inner & -sphere)
        cells.append(openmc.Cell(fill=concrete, region=region))
        inner = sphere
    detector = openmc.Cell(region=+inner & -outer)
    model = openmc.Model()
    model.geometry = openmc.Geometry(cells + [detector])
    model.materials = openmc.Materials([concrete])

    settings = openmc.Settings(run_mode="fixed source", particles=particles, batches=batches, seed=seed)
    settings.source = openmc.IndependentSource(space=openmc.stats.Point(), angle=openmc.stats.Isotropic(),
                                               energy=openmc.stats.Discrete([energy], [1.0]), particle=particle)
    settings.photon_transport = particle == "photon"
    if particle == "photon":
        settings.electron_treatment = "led"
    settings.output = {"tallies": False}
    model.settings = settings

    e, h = openmc.data.dose_coefficients(particle, geometry="AP")
    dose = openmc.Tally(name="dose")
    dose.filters = [openmc.CellFilter([detector]), openmc.ParticleFilter([particle]),
                    openmc.EnergyFunctionFilter(e, h)]
    dose.scores = ["flux"]
    events = openmc.Tally(name="events")
    events.scores = ["events"]
    events.estimator = "tracklength"
    model.tallies = openmc.Tallies([dose, events])
    volume = 4.0 / 3.0 * math.pi * ((RADIUS + SHELL) ** 3 - RADIUS ** 3)
    return model, volume


def openmc_executable():
    """`openmc` on PATH, else the one beside this interpreter (a venv not activated)."""
    beside = pathlib.Path(sys.executable).parent / "openmc"
    return "openmc" if shutil.which("openmc") or not beside.exists() else str(beside)


def run(model, volume, workdir, threads):
    """(dose Sv per source particle, relative error, events, CPU seconds) of one OpenMC run."""
    workdir.mkdir(parents=True, exist_ok=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    statepoint = model.run(cwd=workdir, threads=threads, output=False, openmc_exec=openmc_executable())
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    with openmc.StatePoint(statepoint) as sp:
        # the process's CPU time, less its share spent before transport (reading the data)
        cpu *= sp.runtime["transport"] / sp.runtime["total"]
        dose = sp.get_tally(name="dose")
        mean, std = float(dose.mean.ravel()[0]), float(dose.std_dev.ravel()[0])
        n = sp.n_particles * sp.n_batches
        events = float(sp.get_tally(name="events").mean.ravel()[0]) * n
    return mean / volume * 1e-12, std / mean if mean > 0 else math.inf, events, cpu


def fom(r, cost):
    return 1.0 / (r * r * cost) if r > 0 and math.isfinite(r) else 0.0


def measure(name, case, pairs, magic, threads, root, first_seed=1):
    source = case["source"]
    particle = source.particle
    energy = source.energy
    plan = oc.plan_weight_windows([Layer(RADIUS, CONCRETE)], source, Quantity.dose("AP"), particle)
    print(f"\n{name}: {plan!r}")
    n_analog, n_ww = case["particles"]
    batches = case["batches"]
    rows = {"analog": [], "windows": [], "magic": []}
    for pair in range(pairs):
        seed = first_seed + pair
        model, volume = build_model(particle, energy, plan.r_grid, n_analog // batches, batches, seed)
        rows["analog"].append(run(model, volume, root / f"{name}-analog-{seed}", threads))
        model, volume = build_model(particle, energy, plan.r_grid, n_ww // batches, batches, seed)
        model.settings.weight_windows = plan.to_openmc()
        model.settings.weight_window_checkpoints = {"collision": True, "surface": True}
        model.settings.weight_windows_on = True
        rows["windows"].append(run(model, volume, root / f"{name}-windows-{seed}", threads))
        if pair < magic:
            rows["magic"].append(run_magic(plan, particle, energy, n_analog, case["magic_particles"], batches,
                                           seed, threads, root / f"{name}-magic-{seed}"))
        for kind in rows:
            if rows[kind] and len(rows[kind]) == pair + 1:
                d, r, ev, cpu = rows[kind][-1]
                print(f"  seed {seed} {kind:8s} dose {d:.4e} Sv  R {r:.4f}  events {ev:.4e}  cpu {cpu:7.1f} s  "
                      f"FOM/events {fom(r, ev):.3e}  FOM/cpu {fom(r, cpu):.3e}")
    report(name, rows)


def run_magic(plan, particle, energy, n_analog, n_magic, batches, seed, threads, workdir):
    """OpenMC's MAGIC windows: an analog generating run of the analog run's size (its flux on
    the plan's radial mesh), then a production run with those windows; the costs add up."""
    model, volume = build_model(particle, energy, plan.r_grid, n_analog // batches, batches, seed)
    mesh = openmc.SphericalMesh(r_grid=plan.r_grid)
    model.settings.weight_window_generators = openmc.WeightWindowGenerator(
        mesh, particle_type=particle, method="magic", max_realizations=batches, update_interval=batches,
        on_the_fly=False)
    model.settings.weight_window_checkpoints = {"collision": True, "surface": True}
    _, _, gen_events, gen_cpu = run(model, volume, workdir / "generate", threads)
    windows = openmc.hdf5_to_wws(str(workdir / "generate" / "weight_windows.h5"))
    model, volume = build_model(particle, energy, plan.r_grid, n_magic // batches, batches, seed)
    model.settings.weight_windows = windows
    model.settings.weight_window_checkpoints = {"collision": True, "surface": True}
    model.settings.weight_windows_on = True
    dose, r, events, cpu = run(model, volume, workdir / "production", threads)
    return dose, r, events + gen_events, cpu + gen_cpu


def report(name, rows):
    analog = rows["analog"]
    for kind in ("windows", "magic"):
        if not rows[kind]:
            continue
        by_events = [fom(w[1], w[2]) / fom(a[1], a[2]) for a, w in zip(analog, rows[kind])]
        by_cpu = [fom(w[1], w[3]) / fom(a[1], a[3]) for a, w in zip(analog, rows[kind])]
        # dose agreement: difference over the combined standard deviation, per pair
        sigmas = [abs(w[0] - a[0]) / math.hypot(w[0] * w[1], a[0] * a[1]) for a, w in zip(analog, rows[kind])]
        print(f"{name} {kind} / analog: FOM gain by events " + " ".join(f"{g:.2f}" for g in by_events) +
              f" (geometric mean {statistics.geometric_mean(by_events):.2f}); by CPU time " +
              " ".join(f"{g:.2f}" for g in by_cpu) + f" (geometric mean {statistics.geometric_mean(by_cpu):.2f}); "
              "dose difference in standard deviations " + " ".join(f"{s:.2f}" for s in sigmas))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", choices=["photon", "neutron", "both"], default="both")
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--magic", type=int, default=0, metavar="N", help="measure MAGIC in the first N pairs")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--first-seed", type=int, default=1, help="seeds run from this one up")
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
        case["magic_particles"] = max(case["batches"], int(case["magic_particles"] * args.scale))
        measure(name, case, args.pairs, args.magic, args.threads, root, args.first_seed)


if __name__ == "__main__":
    main()

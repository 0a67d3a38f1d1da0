"""From a shield to OpenMC weight windows and back to a Monte Carlo buildup.

1. Plan weight windows for 1.25 MeV photons through 60 cm of ordinary concrete with one call,
   hand them to OpenMC with one more.
2. Run OpenMC with and without the windows (same seed) and print the figure-of-merit gain,
   FOM = 1 / (R^2 x particle events).
3. Turn the windowed tally into a `BuildupResult` (Monte Carlo dose, its standard deviation,
   the module's uncollided dose and their ratio), save it as JSON, load it back and use it as
   the buildup of `calculate_dose`: the point kernel then reproduces the Monte Carlo dose.

OpenMC checks weight windows at collisions and surface crossings, not at mesh boundaries, so
the model cuts the shield into spherical shells at the plan's radial edges (`to_openmc()`
cannot change a model's geometry). Needs the openmc package, the `openmc` executable and
OPENMC_CROSS_SECTIONS; without them it stops after printing the plan.

Run:  python examples/openmc_weight_windows.py [--particles 200000] [--workdir DIR]
"""
import argparse
import math
import os
import pathlib
import resource
import sys
import tempfile

import ombrel_core as oc
from ombrel_core import BuildupResult, Layer, Material, Quantity, Source

FRACTIONS = {"H": 0.01, "O": 0.521, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029, "Fe": 0.014, "K": 0.01,
             "C": 0.001}
CONCRETE = Material(FRACTIONS, 2.3)
THICKNESS = 60.0
LAYERS = [Layer(THICKNESS, CONCRETE)]
SOURCE = Source("photon", 1.25e6)
DETECTOR = 1.0  # a void shell outside the shield, where the dose is tallied


def model_for(openmc, r_grid, particles, seed, windows=None):
    concrete = openmc.Material()
    for element, fraction in FRACTIONS.items():
        concrete.add_element(element, fraction, percent_type="wo")
    concrete.set_density("g/cm3", 2.3)
    cells, inner = [], None
    for r in r_grid[1:]:
        sphere = openmc.Sphere(r=r)
        cells.append(openmc.Cell(fill=concrete, region=-sphere if inner is None else +inner & -sphere))
        inner = sphere
    detector = openmc.Cell(region=+inner & -openmc.Sphere(r=THICKNESS + DETECTOR, boundary_type="vacuum"))
    model = openmc.Model(geometry=openmc.Geometry(cells + [detector]), materials=openmc.Materials([concrete]))
    model.settings = openmc.Settings(run_mode="fixed source", particles=particles // 10, batches=10, seed=seed)
    model.settings.source = openmc.IndependentSource(space=openmc.stats.Point(), energy=openmc.stats.Discrete(
        [SOURCE.energy], [1.0]), particle="photon")
    model.settings.photon_transport = True
    model.settings.electron_treatment = "led"
    if windows is not None:
        model.settings.weight_windows = windows
        model.settings.weight_window_checkpoints = {"collision": True, "surface": True}
        model.settings.weight_windows_on = True
    e, h = openmc.data.dose_coefficients("photon", geometry="AP")
    dose = openmc.Tally(name="dose")
    dose.filters = [openmc.CellFilter([detector]), openmc.ParticleFilter(["photon"]), openmc.EnergyFunctionFilter(e, h)]
    dose.scores = ["flux"]
    events = openmc.Tally(name="events")
    events.scores = ["events"]
    model.tallies = openmc.Tallies([dose, events])
    return model


def run(openmc, model, workdir):
    """(dose in Sv per source photon, its relative error, particle events)."""
    beside = pathlib.Path(sys.executable).parent / "openmc"
    exe = str(beside) if beside.exists() else "openmc"
    statepoint = model.run(cwd=workdir, threads=2, output=False, openmc_exec=exe)
    volume = 4.0 / 3.0 * math.pi * ((THICKNESS + DETECTOR) ** 3 - THICKNESS ** 3)
    with openmc.StatePoint(statepoint) as sp:
        tally = sp.get_tally(name="dose")
        mean, std = float(tally.mean.ravel()[0]), float(tally.std_dev.ravel()[0])
        events = float(sp.get_tally(name="events").mean.ravel()[0]) * sp.n_particles * sp.n_batches
    return mean / volume * 1e-12, std / mean, events


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--particles", type=int, default=200_000, help="analog photons (windowed: 1/20 of it)")
    parser.add_argument("--workdir", type=pathlib.Path, default=None)
    args = parser.parse_args()

    # 1. One call plans, one more hands the windows to OpenMC.
    plan = oc.plan_weight_windows(LAYERS, SOURCE, Quantity.dose("AP"), "photon")
    print(plan, f"{plan.particle}s, upper/lower = {plan.upper_bound_ratio}")
    print("  energy groups (eV):", " ".join(f"{e:.3g}" for e in plan.energy_bounds))
    try:
        import openmc
        import openmc.data
    except ImportError:
        print("OpenMC is not installed: stopping after the plan")
        return
    if not os.environ.get("OPENMC_CROSS_SECTIONS"):
        print("OPENMC_CROSS_SECTIONS is not set: stopping after the plan")
        return
    windows = plan.to_openmc()

    # 2. Analog against windowed, same seed, cost in particle events.
    root = args.workdir or pathlib.Path(tempfile.mkdtemp(prefix="ombrel-example-"))
    analog = run(openmc, model_for(openmc, plan.r_grid, args.particles, 1), root / "analog")
    windowed = run(openmc, model_for(openmc, plan.r_grid, args.particles // 20, 1, windows), root / "windows")
    for name, (dose, r, events) in (("analog", analog), ("windows", windowed)):
        print(f"  {name:8s} dose {dose:.4e} Sv per photon, R {r:.3f}, {events:.3e} events, "
              f"FOM {1 / (r * r * events):.3e}")
    print(f"  FOM gain by events: {(analog[1] ** 2 * analog[2]) / (windowed[1] ** 2 * windowed[2]):.1f}")

    # 3. The tally as a BuildupResult, through its JSON file, back into calculate_dose.
    dose, r, _ = windowed
    uncollided = oc.calculate_dose(LAYERS, SOURCE, "AP")
    result = BuildupResult()
    result.mc = {"dose-AP-photon": dose}
    result.mc_std_dev = {"dose-AP-photon": dose * r}
    result.pk = {"dose-AP-photon": uncollided.dose}
    result.buildup = {"dose-AP-photon": dose / uncollided.dose}
    result.optical_thickness = uncollided.optical_thickness
    path = root / "buildup.json"
    BuildupResult.save([result], path)
    loaded = BuildupResult.load(path)[0]
    with_mc = oc.calculate_dose(LAYERS, SOURCE, "AP", buildup=loaded)
    print(f"  buildup {loaded.buildup['dose-AP-photon']:.2f} at {loaded.optical_thickness:.2f} mean free paths, "
          f"saved to {path}")
    print(f"  calculate_dose: uncollided {uncollided.dose:.4e} Sv, with the Monte Carlo buildup "
          f"{with_mc.dose:.4e} Sv (Monte Carlo {dose:.4e} Sv)")


if __name__ == "__main__":
    main()

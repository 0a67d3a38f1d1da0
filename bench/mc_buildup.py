"""Photon buildup of two-layer spheres: point-kernel G-P rules against OpenMC.

A point source at the centre of two concentric shells; the dose (ICRP 116, AP) just
outside. OpenMC gives the total; the point kernel gives the uncollided dose and the
G-P doses of three stack rules (Broder's, the default; the factor of the layer with the
largest optical thickness; the outer layer's). Printed side by side: B_MC = total /
uncollided, and each rule's dose over the Monte Carlo total.

    python bench/mc_buildup.py [--particles 200000] [--openmc-python PATH] [--run-dir DIR]

The point-kernel side runs in this interpreter; OpenMC runs in the interpreter given
(default: $OMBREL_OPENMC_PYTHON, then /work/omc/bin/python, then this one), with
OPENMC_CROSS_SECTIONS set. Without OpenMC the script says so and exits cleanly.
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys
from pathlib import Path

# name -> (composition by mass, density g/cm3); the same for both codes.
MATERIALS = {
    "water": ({"H": 0.111898, "O": 0.888102}, 1.0),
    "lead": ({"Pb": 1.0}, 11.35),
    "iron": ({"Fe": 1.0}, 7.874),
    "concrete": ({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029, "Fe": 0.014,
                  "K": 0.01, "C": 0.001}, 2.3),
}
# (inner, outer, energy eV, mean free paths of inner and outer).
CASES = [(a, b, e, 2.0, 2.0) for e in (6.62e5, 1.25e6) for a, b in (("water", "lead"), ("lead", "water"))] + [
    ("concrete", "iron", 6.62e5, 2.0, 2.0), ("iron", "concrete", 6.62e5, 2.0, 2.0),
    ("concrete", "iron", 1.25e6, 3.0, 1.0), ("iron", "concrete", 1.25e6, 1.0, 3.0),
    ("water", "lead", 1.25e6, 3.0, 1.0), ("lead", "water", 1.25e6, 1.0, 3.0)]
SHELL = 0.1  # cm, the void tally shell outside the sphere


# ---------------------------------------------------------------- Monte Carlo side

def run_openmc(spec, particles, run_dir):
    """Total AP dose (Sv per source photon) outside the sphere of spec's layers."""
    import openmc
    import openmc.data

    run_dir.mkdir(parents=True, exist_ok=True)
    mats, cells, surfaces = [], [], []
    radius = 0.0
    region_inner = None
    for i, (name, thickness) in enumerate(spec["layers"]):
        fractions, density = MATERIALS[name]
        m = openmc.Material(name=name)
        for element, w in fractions.items():
            # Lead has neutron data only for Pb207 here; photons use the element's data.
            if element == "Pb":
                m.add_nuclide("Pb207", w, "wo")
            else:
                m.add_element(element, w, "wo")
        m.set_density("g/cm3", density)
        mats.append(m)
        radius += thickness
        s = openmc.Sphere(r=radius)
        surfaces.append(s)
        region = -s if region_inner is None else (+region_inner & -s)
        cells.append(openmc.Cell(fill=m, region=region))
        region_inner = s
    shell_outer = openmc.Sphere(r=radius + SHELL, boundary_type="vacuum")
    tally_cell = openmc.Cell(region=+region_inner & -shell_outer)
    cells.append(tally_cell)

    model = openmc.Model()
    model.materials = openmc.Materials(mats)
    model.geometry = openmc.Geometry(cells)
    settings = openmc.Settings()
    settings.run_mode = "fixed source"
    settings.photon_transport = True
    settings.particles = particles // 10
    settings.batches = 10
    settings.source = openmc.IndependentSource(space=openmc.stats.Point(), angle=openmc.stats.Isotropic(),
                                               energy=openmc.stats.Discrete([spec["energy"]], [1.0]),
                                               particle="photon")
    settings.output = {"tallies": False}
    model.settings = settings
    energies, coefficients = openmc.data.dose_coefficients("photon", geometry="AP")
    tally = openmc.Tally()
    tally.filters = [openmc.CellFilter([tally_cell]), openmc.ParticleFilter(["photon"]),
                     openmc.EnergyFunctionFilter(energies, coefficients)]
    tally.scores = ["flux"]
    model.tallies = openmc.Tallies([tally])
    statepoint = model.run(cwd=run_dir, threads=2, output=False)
    with openmc.StatePoint(statepoint) as sp:
        t = sp.get_tally(id=tally.id)
        mean, std = float(t.mean.ravel()[0]), float(t.std_dev.ravel()[0])
    # Track length per unit volume of a thin void shell, brought back to its inner radius
    # (the flux of outgoing photons in void falls as 1/r^2).
    volume = 4.0 / 3.0 * math.pi * ((radius + SHELL) ** 3 - radius ** 3)
    to_surface = volume / (4.0 * math.pi * radius ** 2 * SHELL) / volume
    return {"dose": mean * to_surface * 1e-12, "rel": std / mean if mean else math.inf}


def mc_main(args):
    spec = json.loads(args.mc)
    out = run_openmc(spec, args.particles, Path(args.run_dir))
    print(json.dumps(out))


def openmc_python(preferred):
    for candidate in (preferred, os.environ.get("OMBREL_OPENMC_PYTHON"), "/work/omc/bin/python", sys.executable):
        if not candidate or not Path(candidate).exists():
            continue
        probe = subprocess.run([candidate, "-c", "import openmc"], capture_output=True)
        if probe.returncode == 0:
            return candidate
    return None


# ---------------------------------------------------------------- point-kernel side

def pk_main(args):
    from ombrel_core import BuildupModel, Layer, Material, Source, calculate_dose, calculate_transmission

    python = openmc_python(args.openmc_python)
    if python is None:
        print("OpenMC is not available (set OMBREL_OPENMC_PYTHON); nothing compared.")
        return
    env = dict(os.environ)
    env.setdefault("OPENMC_CROSS_SECTIONS", "/work/openmc-data/cross_sections.xml")
    env["PATH"] = str(Path(python).parent) + os.pathsep + env.get("PATH", "")  # its openmc executable
    materials = {name: Material(fractions, density) for name, (fractions, density) in MATERIALS.items()}

    def dose(layers, energy, model=None):
        return calculate_dose(layers, Source("photon", energy), "AP", model).dose

    header = (f"{'inner':>9} {'outer':>9} {'mfp':>7} {'MeV':>6} {'B_MC':>6} {'+-%':>4} | "
              f"{'Broder':>7} {'thicker':>7} {'outer':>7}   (G-P dose / MC total)")
    print(header)
    print("-" * len(header))
    for inner, outer, energy, mfp_inner, mfp_outer in CASES:
        layers = []
        for name, mfp in ((inner, mfp_inner), (outer, mfp_outer)):
            tau1 = -math.log(calculate_transmission([Layer(1.0, materials[name])], Source("photon", energy)))
            layers.append(Layer(mfp / tau1, materials[name]))
        spec = {"layers": [[inner, layers[0].thickness], [outer, layers[1].thickness]], "energy": energy}
        run_dir = Path(args.run_dir) / f"{inner}-{outer}-{energy:g}"
        mc = subprocess.run([python, __file__, "--mc", json.dumps(spec), "--particles", str(args.particles),
                             "--run-dir", str(run_dir)], capture_output=True, text=True, env=env)
        if mc.returncode != 0:
            print(mc.stdout[-2000:], mc.stderr[-2000:])
            raise SystemExit("OpenMC run failed")
        result = json.loads(mc.stdout.strip().splitlines()[-1])
        shutil.rmtree(run_dir, ignore_errors=True)
        total = result["dose"]
        uncollided = dose(layers, energy)
        broder = dose(layers, energy, BuildupModel.gp())
        # The thicker layer (in mean free paths; the outer one on a tie) and the outer
        # layer, each applied to the whole stack.
        thicker = dose(layers, energy, BuildupModel.gp(materials[inner if mfp_inner > mfp_outer else outer]))
        outer_rule = dose(layers, energy, BuildupModel.gp(materials[outer]))
        print(f"{inner:>9} {outer:>9} {mfp_inner:3g}+{mfp_outer:<3g} {energy / 1e6:6.3f} {total / uncollided:6.2f} {100 * result['rel']:4.1f} | "
              f"{broder / total:7.2f} {thicker / total:7.2f} {outer_rule / total:7.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--particles", type=int, default=200_000)
    parser.add_argument("--openmc-python", default=None)
    parser.add_argument("--run-dir", default="/tmp/ombrel-openmc")
    parser.add_argument("--mc", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.mc:
        mc_main(args)
    else:
        pk_main(args)


if __name__ == "__main__":
    main()

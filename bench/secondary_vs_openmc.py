"""Secondary photon dose of a neutron point source: the point-kernel estimate beside a
coupled neutron-photon Monte Carlo run of OpenMC, side by side in one run.

The point-kernel side runs here (ombrel_core); the Monte Carlo side runs in a Python that
has OpenMC (default /work/omc/bin/python, or $OPENMC_PYTHON) and its data
($OPENMC_CROSS_SECTIONS), each case in a directory of its own under --workdir. Both fold
the photon flux at the outer surface with the same photon dose coefficients (the module's,
AP), so the ratio compares the transport only. Without OpenMC the script says so and exits.

    python bench/secondary_vs_openmc.py [--particles N] [--workdir DIR] [--cases water,iron-2]
"""
import argparse
import json
import math
import os
import pathlib
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve()

# name: (shells as (thickness cm, material or None), neutron energy eV)
CASES = {
    "water": ([(30.0, "water")], 14.1e6),
    "concrete": ([(50.0, "concrete")], 14.1e6),
    "void+concrete": ([(100.0, None), (50.0, "concrete")], 14.1e6),
    "iron": ([(20.0, "iron")], 14.1e6),
    "iron-2": ([(20.0, "iron")], 2e6),
}
# Mass fractions and densities, the same on both sides.
MATERIALS = {
    "water": ({"H": 0.111894, "O": 0.888106}, 1.0),
    "concrete": ({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029, "Fe": 0.014,
                  "K": 0.01, "C": 0.001}, 2.3),
    "iron": ({"Fe": 1.0}, 7.874),
}
SCORE = 0.1  # cm: the scoring shell just outside the shield


# ---- Monte Carlo side (runs under the Python that has OpenMC) ------------------------------

def concentric_spheres(openmc, shells, materials):
    """Cells of the shells (thickness cm, material name or None) around the origin, then the
    scoring shell SCORE thick just outside and a vacuum boundary: (cells, score cell, outer radius)."""
    outer = 0.0
    cells = []
    inner_surface = None
    for thickness, name in shells:
        outer += thickness
        surface = openmc.Sphere(r=outer)
        region = -surface if inner_surface is None else (+inner_surface & -surface)
        cells.append(openmc.Cell(fill=materials[name] if name else None, region=region))
        inner_surface = surface
    score_surface = openmc.Sphere(r=outer + SCORE)
    score = openmc.Cell(region=+inner_surface & -score_surface)
    boundary = openmc.Sphere(r=outer + SCORE + 1.0, boundary_type="vacuum")
    cells += [score, openmc.Cell(region=+score_surface & -boundary)]
    return cells, score, outer


def score_volume(outer):
    """Volume (cm3) of the scoring shell just outside a shield of outer radius `outer`."""
    return 4.0 / 3.0 * math.pi * ((outer + SCORE) ** 3 - outer ** 3)


def openmc_materials(openmc, table):
    """OpenMC materials of a {name: (element mass fractions, density g/cm3)} table."""
    materials = {}
    for name, (fractions, density) in table.items():
        m = openmc.Material(name=name)
        for element, w in fractions.items():
            m.add_element(element, w, "wo")
        m.set_density("g/cm3", density)
        materials[name] = m
    return materials


def openmc_python(default):
    """$OPENMC_PYTHON (else `default`) if it imports openmc, else None."""
    python = os.environ.get("OPENMC_PYTHON", default)
    if not shutil.which(python) or subprocess.run([python, "-c", "import openmc"], capture_output=True).returncode:
        return None
    return python


def run_openmc(spec):
    import openmc

    materials = openmc_materials(openmc, MATERIALS)
    cells, score, outer = concentric_spheres(openmc, spec["shells"], materials)
    model = openmc.Model()
    model.materials = openmc.Materials([materials[n] for _, n in spec["shells"] if n and materials[n]])
    model.geometry = openmc.Geometry(cells)
    settings = openmc.Settings()
    settings.run_mode = "fixed source"
    settings.particles = spec["particles"] // 10
    settings.batches = 10
    settings.photon_transport = True
    settings.source = openmc.IndependentSource(space=openmc.stats.Point(), energy=openmc.stats.Discrete([spec["energy"]], [1.0]),
                                               particle="neutron")
    settings.output = {"tallies": False}
    model.settings = settings
    dose = openmc.Tally(name="dose")
    dose.filters = [openmc.CellFilter([score]), openmc.ParticleFilter(["photon"]),
                    openmc.EnergyFunctionFilter(spec["coefficient_energies"], spec["coefficients"],
                                                interpolation="log-log")]
    dose.scores = ["flux"]
    model.tallies = openmc.Tallies([dose])
    statepoint = model.run(threads=2, cwd=spec["workdir"], output=False)
    with openmc.StatePoint(statepoint) as sp:
        t = sp.get_tally(name="dose")
        mean, std = float(t.mean.ravel()[0]), float(t.std_dev.ravel()[0])
    volume = score_volume(outer)
    return {"dose": mean / volume * 1e-12, "std": std / volume * 1e-12}


# ---- Point-kernel side ---------------------------------------------------------------------

def photon_coefficients():
    """The module's AP photon dose coefficients (pSv cm2) on a log grid, read back through 1 cm of void."""
    import ombrel_core as oc
    energies = [1e4 * (2e7 / 1e4) ** (i / 399) for i in range(400)]
    values = [oc.calculate_photon_dose_rate([oc.Layer(1.0)], e, "AP").dose * 4 * math.pi * 1e12 for e in energies]
    return energies, values


def point_kernel(shells, energy):
    import ombrel_core as oc
    layers = [oc.Layer(t, oc.Material(*MATERIALS[name]) if name else None) for t, name in shells]
    return oc.calculate_secondary_photon_dose(layers, oc.Source("neutron", energy), "AP").secondary_photon_dose


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--openmc-case":
        spec = json.loads(pathlib.Path(sys.argv[2]).read_text())
        print(json.dumps(run_openmc(spec)))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--particles", type=int, default=50000, help="neutrons per case")
    parser.add_argument("--workdir", default="/tmp/ombrel-openmc")
    parser.add_argument("--cases", default=",".join(CASES))
    args = parser.parse_args()

    python = openmc_python("/work/omc/bin/python")
    if python is None:
        print("OpenMC is not available (set OPENMC_PYTHON to a Python that imports openmc): nothing to compare.")
        return
    if not os.environ.get("OPENMC_CROSS_SECTIONS"):
        print("OPENMC_CROSS_SECTIONS is not set: nothing to compare.")
        return

    energies, values = photon_coefficients()
    print(f"{'case':<16}{'point kernel Sv':>16}{'OpenMC Sv':>22}{'PK / MC':>9}{'MC s':>8}")
    for name in args.cases.split(","):
        shells, energy = CASES[name]
        pk = point_kernel(shells, energy)
        workdir = pathlib.Path(args.workdir) / name
        workdir.mkdir(parents=True, exist_ok=True)
        spec_file = workdir / "case.json"
        spec_file.write_text(json.dumps({"shells": shells, "energy": energy, "particles": args.particles,
                                         "workdir": str(workdir), "coefficient_energies": energies,
                                         "coefficients": values}))
        start = time.time()
        env = dict(os.environ, PATH=os.path.dirname(python) + os.pathsep + os.environ.get("PATH", ""))
        run = subprocess.run([python, str(HERE), "--openmc-case", str(spec_file)], capture_output=True, text=True,
                             env=env)
        if run.returncode:
            print(f"{name:<16} OpenMC failed:\n{run.stderr[-2000:]}")
            continue
        mc = json.loads(run.stdout.strip().splitlines()[-1])
        print(f"{name:<16}{pk:>16.3e}{mc['dose']:>12.3e} +-{mc['std'] / mc['dose'] * 100:4.1f}%"
              f"{pk / mc['dose']:>9.3f}{time.time() - start:>8.0f}", flush=True)


if __name__ == "__main__":
    main()

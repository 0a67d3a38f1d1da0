"""Neutron and photon doses of the discrete-ordinates transport beside OpenMC on the same spheres.

A point source at the centre of concentric shells, the AP dose in a thin void shell just outside
the shield. Both sides fold the flux with the same dose coefficients (the module's, AP), so the
ratio compares the transport only. The Monte Carlo side runs in a Python that has OpenMC
(default /tmp/omc/bin/python, or $OPENMC_PYTHON) and its data ($OPENMC_CROSS_SECTIONS), each
case in a directory of its own under --workdir; its results are kept in
bench/results/transport_openmc.json, so a second run only computes the transport side (and the
cases not yet run, or run with fewer particles than asked).

    python bench/transport_vs_openmc.py [--cases water-14,co60-lead] [--particles N] [--mc-only]
"""
import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import time

from secondary_vs_openmc import concentric_spheres, openmc_materials, openmc_python, score_volume

HERE = pathlib.Path(__file__).resolve()
CACHE = HERE.parent / "results" / "transport_openmc.json"

# name: (shells as (thickness cm, material or None), particle, energy eV)
CASES = {
    "water20-14": ([(20.0, "water")], "neutron", 14.1e6),
    "water40-14": ([(40.0, "water")], "neutron", 14.1e6),
    "concrete25-14": ([(25.0, "concrete")], "neutron", 14.1e6),
    "concrete50-14": ([(50.0, "concrete")], "neutron", 14.1e6),
    "water30-2": ([(30.0, "water")], "neutron", 2e6),
    "concrete50-2": ([(50.0, "concrete")], "neutron", 2e6),
    "iron20-14": ([(20.0, "iron")], "neutron", 14.1e6),
    "poly20-14": ([(20.0, "polyethylene")], "neutron", 14.1e6),
    "water30-fission": ([(30.0, "water")], "neutron", "watt"),
    "void50+concrete30-14": ([(50.0, None), (30.0, "concrete")], "neutron", 14.1e6),
    "water20+iron10-2": ([(20.0, "water"), (10.0, "iron")], "neutron", 2e6),
    "lead10-14": ([(10.0, "lead")], "neutron", 14.1e6),
    "lead10+poly20-14": ([(10.0, "lead"), (20.0, "polyethylene")], "neutron", 14.1e6),
    "bpoly20-2": ([(20.0, "borated polyethylene")], "neutron", 2e6),
    "iron20-2": ([(20.0, "iron")], "neutron", 2e6),
    "concrete30-fission": ([(30.0, "concrete")], "neutron", "watt"),
    "co60-water30": ([(30.0, "water")], "photon", 1.25e6),
    "co60-iron10": ([(10.0, "iron")], "photon", 1.25e6),
    "co60-lead5": ([(5.0, "lead")], "photon", 1.25e6),
    "co60-lead3+water20": ([(3.0, "lead"), (20.0, "water")], "photon", 1.25e6),
    "co60-concrete30": ([(30.0, "concrete")], "photon", 1.25e6),
    "co60-iron5+water20": ([(5.0, "iron"), (20.0, "water")], "photon", 1.25e6),
    "co60-water20+iron5": ([(20.0, "water"), (5.0, "iron")], "photon", 1.25e6),
    "cs137-lead2": ([(2.0, "lead")], "photon", 0.662e6),
    "gamma0.3-water20": ([(20.0, "water")], "photon", 0.3e6),
    "gamma6-iron10": ([(10.0, "iron")], "photon", 6e6),
}
# Mass fractions and densities, the same on both sides. The OpenMC set of ../shared/openmc has
# of lead only Pb207 and no boron: the neutron cases with them need Pb204, Pb206, Pb208, B10 and
# B11 processed into it from ../shared/ndata (OpenMC's README says how; the photon cases need
# no neutron data and ran with Pb207 alone).
MATERIALS = {
    "water": ({"H": 0.111894, "O": 0.888106}, 1.0),
    "concrete": ({"H": 0.01, "O": 0.532, "Si": 0.337, "Ca": 0.044, "Al": 0.034, "Na": 0.029, "Fe": 0.014,
                  "K": 0.01, "C": 0.001}, 2.3),
    "iron": ({"Fe": 1.0}, 7.874),
    "lead": ({"Pb": 1.0}, 11.35),
    "polyethylene": ({"H": 0.143711, "C": 0.856289}, 0.94),
    "borated polyethylene": ({"H": 0.136525, "C": 0.813475, "B": 0.05}, 0.95),
}
# The U-235 thermal fission spectrum as a Watt form, p(E) ~ exp(-E/a) sinh(sqrt(b E)).
WATT_A, WATT_B = 0.988e6, 2.249e-6


def watt_lines(points=80):
    """The Watt spectrum as (energy eV, weight) lines on a log grid, 10 keV to 15 MeV."""
    edges = [1e4 * (1.5e7 / 1e4) ** (i / points) for i in range(points + 1)]
    lines = []
    for lo, hi in zip(edges, edges[1:]):
        e = math.sqrt(lo * hi)
        lines.append((e, math.exp(-e / WATT_A) * math.sinh(math.sqrt(WATT_B * e)) * (hi - lo)))
    return lines


# ---- Monte Carlo side (runs under the Python that has OpenMC) ------------------------------

def run_openmc(spec):
    import openmc

    materials = openmc_materials(openmc, MATERIALS)
    cells, score, outer = concentric_spheres(openmc, spec["shells"], materials)
    model = openmc.Model()
    used = sorted({n for _, n in spec["shells"] if n})
    model.materials = openmc.Materials([materials[n] for n in used])
    model.geometry = openmc.Geometry(cells)
    settings = openmc.Settings()
    settings.run_mode = "fixed source"
    settings.particles = spec["particles"] // 10
    settings.batches = 10
    settings.photon_transport = True
    energy = (openmc.stats.Watt(WATT_A, WATT_B) if spec["energy"] == "watt"
              else openmc.stats.Discrete([spec["energy"]], [1.0]))
    settings.source = openmc.IndependentSource(space=openmc.stats.Point(), energy=energy, particle=spec["particle"])
    settings.output = {"tallies": False}
    model.settings = settings
    tallies = []
    for particle in ("neutron", "photon"):
        t = openmc.Tally(name=particle)
        t.filters = [openmc.CellFilter([score]), openmc.ParticleFilter([particle]),
                     openmc.EnergyFunctionFilter(spec["energies"][particle], spec["coefficients"][particle],
                                                 interpolation="log-log")]
        t.scores = ["flux"]
        tallies.append(t)
    model.tallies = openmc.Tallies(tallies)
    statepoint = model.run(threads=2, cwd=spec["workdir"], output=False)
    volume = score_volume(outer)
    out = {"particles": spec["particles"]}
    with openmc.StatePoint(statepoint) as sp:
        for particle in ("neutron", "photon"):
            t = sp.get_tally(name=particle)
            out[particle] = float(t.mean.ravel()[0]) / volume * 1e-12
            out[particle + "_std"] = float(t.std_dev.ravel()[0]) / volume * 1e-12
    return out


# ---- Module side ---------------------------------------------------------------------------

def coefficients():
    """The module's AP dose coefficients (pSv cm2) on log grids, read back through 1 cm of void."""
    import ombrel_core as oc
    photon = [1e4 * (2e7 / 1e4) ** (i / 299) for i in range(300)]
    neutron = [1e-3 * (2e7 / 1e-3) ** (i / 399) for i in range(400)]
    four_pi = 4 * math.pi * 1e12
    photon_values = [oc.calculate_photon_dose_rate([oc.Layer(1.0)], e, "AP").dose * four_pi for e in photon]
    neutron_values = [oc.calculate_neutron_dose_rate([oc.Layer(1.0)], e, "AP").dose * four_pi for e in neutron]
    # Below the tables' first energy both sides hold the first value.
    return ({"photon": [1e3] + photon, "neutron": [1e-5] + neutron},
            {"photon": photon_values[:1] + photon_values, "neutron": neutron_values[:1] + neutron_values})


# Oxygen is taken as O16 on the transport side of a neutron source (O18's rows do not pass the
# library's validator); every other element as it is, potassium included.
def transport_material(name):
    import ombrel_core as oc
    fractions, density = MATERIALS[name]
    return oc.Material({("O16" if k == "O" else k): w for k, w in fractions.items()}, density)


def layers_of(shells, particle):
    import ombrel_core as oc
    if particle == "photon":
        return [oc.Layer(t, oc.Material(*MATERIALS[name]) if name else None) for t, name in shells]
    return [oc.Layer(t, transport_material(name) if name else None) for t, name in shells]


def transport(shells, particle, energy):
    import ombrel_core as oc
    if not hasattr(oc, "calculate_transport_dose"):
        return None
    start = time.perf_counter()
    layers = layers_of(shells, particle)
    source = oc.Source(particle, watt_lines() if energy == "watt" else energy)
    r = oc.calculate_transport_dose(layers, source, "AP")
    return r, time.perf_counter() - start


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--openmc-case":
        spec = json.loads(pathlib.Path(sys.argv[2]).read_text())
        print(json.dumps(run_openmc(spec)))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--particles", type=int, default=100000, help="source particles per case")
    parser.add_argument("--workdir", default="/tmp/ombrel-transport-openmc")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--mc-only", action="store_true", help="run the missing Monte Carlo cases, no table")
    args = parser.parse_args()

    cache = json.loads(CACHE.read_text()) if CACHE.exists() else {}
    python = openmc_python("/tmp/omc/bin/python")
    if python is None:
        print("OpenMC is not available (set OPENMC_PYTHON): only the cached Monte Carlo results are shown.")
    elif not os.environ.get("OPENMC_CROSS_SECTIONS"):
        print("OPENMC_CROSS_SECTIONS is not set: only the cached Monte Carlo results are shown.")
        python = None

    names = args.cases.split(",")
    if python:
        energies, values = coefficients()
        for name in names:
            if name in cache and cache[name]["particles"] >= args.particles:
                continue
            shells, particle, energy = CASES[name]
            workdir = pathlib.Path(args.workdir) / name
            workdir.mkdir(parents=True, exist_ok=True)
            spec_file = workdir / "case.json"
            spec_file.write_text(json.dumps({"shells": shells, "particle": particle, "energy": energy,
                                             "particles": args.particles, "workdir": str(workdir),
                                             "energies": energies, "coefficients": values}))
            start = time.time()
            env = dict(os.environ, PATH=os.path.dirname(python) + os.pathsep + os.environ.get("PATH", ""))
            run = subprocess.run([python, str(HERE), "--openmc-case", str(spec_file)], capture_output=True,
                                 text=True, env=env)
            if run.returncode:
                print(f"{name}: OpenMC failed:\n{run.stderr[-2000:]}", flush=True)
                continue
            cache[name] = json.loads(run.stdout.strip().splitlines()[-1])
            cache[name]["seconds"] = round(time.time() - start, 1)
            CACHE.parent.mkdir(exist_ok=True)
            CACHE.write_text(json.dumps(cache, indent=1, sort_keys=True) + "\n")
            print(f"{name}: OpenMC done in {cache[name]['seconds']:.0f} s", flush=True)
    if args.mc_only:
        return

    print(f"{'case':<20}{'MC n Sv':>11}{'MC g Sv':>11}{'SN/MC n':>9}{'SN/MC g':>9}{'unc/MC n':>9}"
          f"{'unc/MC g':>9}{'ms':>7}")
    for name in names:
        if name not in cache:
            print(f"{name:<20} no Monte Carlo result")
            continue
        mc = cache[name]
        shells, particle, energy = CASES[name]
        try:
            got = transport(shells, particle, energy)
        except ValueError as e:
            print(f"{name:<20} {e}")
            continue

        def ratio(x, ref):
            return f"{x / ref:9.3f}" if ref > 0 else f"{'-':>9}"

        line = f"{name:<20}{mc['neutron']:>11.3e}{mc['photon']:>11.3e}"
        if got is None:
            print(line + "   (no transport in this build)")
            continue
        r, seconds = got
        un = r.uncollided_dose if particle == "neutron" else 0.0
        ug = r.uncollided_dose if particle == "photon" else 0.0
        print(line + ratio(r.neutron_dose, mc["neutron"]) + ratio(r.photon_dose, mc["photon"])
              + ratio(un, mc["neutron"]) + ratio(ug, mc["photon"]) + f"{seconds * 1e3:7.1f}")


if __name__ == "__main__":
    main()

"""A radionuclide behind lead: the point kernel beside OpenMC, from the same decay lines.

A 1 Ci point source (Co-60 by default, with its short-lived progeny) at the centre of a lead
sphere (5 cm by default), void outside; the dose point is at 100 cm. The point-kernel side
(this interpreter, with ombrel_core) gives the uncollided dose rate of
`Radionuclide(nuclide, progeny=True)`; the Monte Carlo side (OpenMC, in its own interpreter,
given by --openmc-python, default /work/omc/bin/python) transports the same lines and tallies
the ICRP 116 AP dose on a thin void shell at 100 cm, uncollided (no collision) and total.
Printed side by side: point-kernel / MC uncollided (the data and attenuation agree) and
MC total / MC uncollided (the buildup factor a buildup model should give).

    python bench/radionuclide_openmc.py [--nuclide Co-60] [--thickness 5] [--particles 1000000]

Skips cleanly when OpenMC or its data are missing. Runs in /tmp/ombrel-radionuclide-openmc
(about 40 s on two cores).
"""
import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

ACTIVITY_BQ = 3.7e10
SV_PER_S_TO_USV_PER_H = 3.6e9
DETECTOR_CM = 100.0
SHELL_CM = 0.5           # half-width of the tally shell around the detector radius


def monte_carlo(lines, thickness, particles, run_dir):
    """Runs in OpenMC's interpreter; returns per-source-photon AP dose (Sv) and its error."""
    import openmc
    import openmc.data

    # The shared data hold neutron files for Pb207 only; photons interact with the element, so
    # Pb207 at the atom density of natural lead (11.35 g/cm3, 207.2 g/mol) stands for it.
    lead = openmc.Material()
    lead.add_nuclide("Pb207", 1.0)
    lead.set_density("atom/b-cm", 11.35 * 0.602214076 / 207.2)
    s_lead = openmc.Sphere(r=thickness)
    s_in = openmc.Sphere(r=DETECTOR_CM - SHELL_CM)
    s_out = openmc.Sphere(r=DETECTOR_CM + SHELL_CM, boundary_type="vacuum")
    shell = openmc.Cell(region=+s_in & -s_out)
    cells = [openmc.Cell(fill=lead, region=-s_lead), openmc.Cell(region=+s_lead & -s_in), shell]
    model = openmc.Model(geometry=openmc.Geometry(cells), materials=openmc.Materials([lead]))

    energies, weights = zip(*lines)
    source = openmc.IndependentSource(space=openmc.stats.Point(), angle=openmc.stats.Isotropic(),
                                      energy=openmc.stats.Discrete(energies, weights), particle="photon")
    model.settings = openmc.Settings(run_mode="fixed source", batches=10, particles=particles // 10,
                                     source=source, photon_transport=True, output={"tallies": False})
    e, h = openmc.data.dose_coefficients("photon", "AP")
    tallies = []
    for name, extra in (("dose", [openmc.CollisionFilter([0])]), ("total", [])):
        t = openmc.Tally(name=name)
        # dose coefficients in pSv cm2, interpolated linearly as tabulated
        t.filters = [openmc.CellFilter([shell]), openmc.ParticleFilter(["photon"]), *extra,
                     openmc.EnergyFunctionFilter(e, h)]
        t.scores = ["flux"]
        tallies.append(t)
    model.tallies = openmc.Tallies(tallies)

    run_dir.mkdir(parents=True, exist_ok=True)
    executable = Path(sys.executable).parent / "openmc"
    statepoint = model.run(cwd=run_dir, threads=2, output=False,
                           openmc_exec=str(executable) if executable.exists() else "openmc")
    volume = 4.0 / 3.0 * 3.141592653589793 * ((DETECTOR_CM + SHELL_CM) ** 3 - (DETECTOR_CM - SHELL_CM) ** 3)
    out = {}
    with openmc.StatePoint(statepoint) as sp:
        for name in ("dose", "total"):
            t = sp.get_tally(name=name)
            out[name] = (float(t.mean.ravel()[0]) / volume * 1e-12, float(t.std_dev.ravel()[0]) / volume * 1e-12)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nuclide", default="Co-60")
    ap.add_argument("--thickness", type=float, default=5.0)
    ap.add_argument("--particles", type=int, default=1000000)
    ap.add_argument("--openmc-python", default="/work/omc/bin/python")
    ap.add_argument("--run-dir", type=Path, default=Path("/tmp/ombrel-radionuclide-openmc"))
    ap.add_argument("--mc", type=Path, help=argparse.SUPPRESS)   # the Monte Carlo side's input
    args = ap.parse_args()

    if args.mc:   # inside OpenMC's interpreter
        job = json.loads(args.mc.read_text())
        print(json.dumps(monte_carlo(job["lines"], job["thickness"], job["particles"], args.run_dir)))
        return

    from ombrel_core import Layer, Material, Radionuclide, calculate_dose

    nuclide = Radionuclide(args.nuclide, progeny=True)
    layers = [Layer(args.thickness, Material({"Pb": 1.0}, density=11.35)), Layer(DETECTOR_CM - args.thickness)]
    kernel = calculate_dose(layers, nuclide.source, "AP")       # Sv per photon, no buildup
    rate = kernel.scale(nuclide.photons_per_decay * ACTIVITY_BQ).dose * SV_PER_S_TO_USV_PER_H

    if not (Path(args.openmc_python).exists() and os.environ.get("OPENMC_CROSS_SECTIONS")):
        print(f"point kernel: {rate:.4g} µSv/h uncollided; OpenMC side skipped "
              "(no --openmc-python interpreter or OPENMC_CROSS_SECTIONS)")
        return
    args.run_dir.mkdir(parents=True, exist_ok=True)
    job = args.run_dir / "job.json"
    job.write_text(json.dumps({"lines": nuclide.lines, "thickness": args.thickness, "particles": args.particles}))
    run = subprocess.run([args.openmc_python, __file__, "--mc", str(job), "--run-dir", str(args.run_dir)],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(f"point kernel: {rate:.4g} µSv/h uncollided; OpenMC side failed or is not installed:\n"
              + run.stderr[-2000:], file=sys.stderr)
        return
    mc = json.loads(run.stdout.strip().splitlines()[-1])
    (unc, unc_sd), (tot, tot_sd) = mc["dose"], mc["total"]
    to_rate = nuclide.photons_per_decay * ACTIVITY_BQ * SV_PER_S_TO_USV_PER_H
    print(f"{nuclide.name}, 1 Ci, {args.thickness:g} cm lead, detector at {DETECTOR_CM:g} cm, ICRP 116 AP, "
          f"{args.particles} MC photons")
    print(f"  point kernel, no buildup    {rate:10.4g} µSv/h")
    print(f"  OpenMC uncollided           {unc * to_rate:10.4g} µSv/h  ± {unc_sd / unc:.2%}")
    print(f"  OpenMC total                {tot * to_rate:10.4g} µSv/h  ± {tot_sd / tot:.2%}")
    print(f"  point kernel / MC uncollided {kernel.dose / unc:9.4f}")
    print(f"  MC total / MC uncollided     {tot / unc:9.4f}   (dose buildup factor)")


if __name__ == "__main__":
    main()

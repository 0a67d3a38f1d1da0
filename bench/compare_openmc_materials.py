"""Material.from_openmc against OpenMC's own densities and mass fractions.

Builds a few materials with OpenMC (in an interpreter that has it: this one, or the one named by
--openmc-python or $OPENMC_PYTHON, since OpenMC may live in another venv), converts each with
Material.from_openmc in this interpreter, and prints the ratio of the mass densities and the
largest relative difference of the nuclide mass fractions, side by side. Exits 0 with a note when
no OpenMC is found.

    python bench/compare_openmc_materials.py [--openmc-python PATH]
"""
import argparse
import collections
import json
import os
import subprocess
import sys

from ombrel_core import Material

# Runs under the OpenMC interpreter: each material's nuclides, density and OpenMC's results.
OPENMC_SIDE = r'''
import json, openmc
def concrete():
    m = openmc.Material()
    for e, f in [("H", 0.01), ("O", 0.532), ("Si", 0.337), ("Ca", 0.044), ("Al", 0.034), ("Na", 0.029),
                 ("Fe", 0.014)]:
        m.add_element(e, f, "wo")
    m.set_density("g/cm3", 2.3)
    return m
def water_ca():
    m = openmc.Material(); m.add_elements_from_formula("H2O"); m.add_element("Ca", 0.1)
    m.set_density("atom/b-cm", 0.1); return m
def steel():
    m = openmc.Material()
    for e, f in [("Fe", 0.7), ("Cr", 0.19), ("Ni", 0.11)]:
        m.add_element(e, f, "wo")
    m.set_density("atom/cm3", 8.5e22); return m
def water_sum():
    m = openmc.Material(); m.add_nuclide("H1", 0.0668); m.add_nuclide("O16", 0.0334); return m
def lead():
    m = openmc.Material(); m.add_element("Pb", 1.0); m.set_density("kg/m3", 11350.0); return m
out = []
for name, make in [("concrete, wo, g/cm3", concrete), ("water + Ca, ao, atom/b-cm", water_ca),
                   ("steel, wo, atom/cm3", steel), ("water, ao, sum", water_sum), ("lead, ao, kg/m3", lead)]:
    m = make()
    rho = m.get_mass_density()
    fractions = {n.name: m.get_mass_density(n.name) / rho for n in m.nuclides}
    out.append(dict(name=name, nuclides=[list(n) for n in m.nuclides], density=m.density,
                    units=m.density_units, rho=rho, fractions=fractions))
print(json.dumps(out))
'''

Nuclide = collections.namedtuple("Nuclide", "name percent percent_type")


class Stated:
    """An openmc.Material as from_openmc reads it."""

    def __init__(self, record):
        self.nuclides = [Nuclide(*n) for n in record["nuclides"]]
        self.density = record["density"]
        self.density_units = record["units"]


def openmc_interpreter(requested):
    if requested:
        return requested
    try:
        import openmc  # noqa: F401
        return sys.executable
    except ImportError:
        return os.environ.get("OPENMC_PYTHON")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--openmc-python", help="an interpreter that can import openmc")
    args = parser.parse_args()
    python = openmc_interpreter(args.openmc_python)
    if not python:
        print("OpenMC not found (give --openmc-python or set OPENMC_PYTHON); nothing compared")
        return
    run = subprocess.run([python, "-c", OPENMC_SIDE], capture_output=True, text=True, check=False)
    if run.returncode != 0:
        print(f"OpenMC side failed under {python}:\n{run.stderr}")
        return
    print(f"{'material':28} {'density ratio':>14} {'max rel. diff. of mass fractions':>34}")
    for record in json.loads(run.stdout):
        m = Material.from_openmc(Stated(record))
        ours = m.nuclide_mass_fractions()
        worst = max(abs(ours[n] / f - 1.0) for n, f in record["fractions"].items())
        print(f"{record['name']:28} {m.density / record['rho']:14.9f} {worst:34.2e}")


if __name__ == "__main__":
    main()

"""Dose behind growing thicknesses of concrete, steel and lead.

A point source sits 1 m (of air, taken as void) from the inner face of a spherical
shield; the dose point is on the shield's outer surface. For a Cs-137 source (662 keV
photons), a Co-60 source (1.17 and 1.33 MeV photons, here as one 1.25 MeV line) and a
D-T neutron generator (14.1 MeV), the table gives the uncollided transmission, the
effective dose per source particle (ICRP 116, AP geometry) and the dose rate for the
stated source strength, without buildup and with the rough estimate B = 1 + mu*t.

The uncollided dose is a lower bound: scattered radiation adds to it, more so the
thicker the shield (photons) and the lighter the shield (neutrons).

    python examples/shielding_dose.py
"""
import ombrel_core as oc
from ombrel_core import BuildupModel, Layer, Material

# Ordinary concrete (PNNL compendium, 2.30 g/cm3), carbon steel and lead, by mass.
CONCRETE = Material({"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
                     "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.30)
STEEL = Material({"Fe": 0.988, "C": 0.002, "Mn": 0.010}, 7.85)
LEAD = Material({"Pb": 1.0}, 11.35)

SHIELDS = [
    ("concrete", CONCRETE, [10.0, 20.0, 40.0, 80.0]),
    ("steel", STEEL, [2.0, 5.0, 10.0, 20.0]),
    ("lead", LEAD, [1.0, 2.0, 5.0, 10.0]),
]

# (label, particle, energy eV, source strength in particles/s, what the strength stands for)
SOURCES = [
    ("Cs-137, 662 keV", "photon", 661.657e3, 0.851 * 3.7e10, "1 Ci, 0.851 photons per decay"),
    ("Co-60, 1.25 MeV", "photon", 1.25e6, 2.0 * 3.7e10, "1 Ci, 2 photons per decay"),
    ("D-T, 14.1 MeV", "neutron", 14.1e6, 1.0e10, "1e10 neutrons/s"),
]

STANDOFF_CM = 100.0
SV_PER_S_TO_USV_PER_H = 1e6 * 3600.0


def dose_rate(particle, layers, energy, buildup=None):
    if particle == "photon":
        return oc.calculate_photon_dose_rate(layers, energy, "AP", buildup)
    return oc.calculate_neutron_dose_rate(layers, energy, "AP", buildup)


def main():
    for label, particle, energy, strength, note in SOURCES:
        print(f"\n{label} point source, {strength:.3g} {particle}s/s ({note}), {STANDOFF_CM:g} cm stand-off")
        print(f"{'shield':<9} {'t (cm)':>7} {'R (cm)':>7} {'tau':>7} {'transm.':>10} "
              f"{'Sv/particle':>12} {'uSv/h':>11} {'uSv/h, B=1+tau':>15}")
        bare = dose_rate(particle, [Layer(STANDOFF_CM)], energy)
        print(f"{'none':<9} {0.0:>7.1f} {bare.total_distance_cm:>7.1f} {0.0:>7.2f} {1.0:>10.3e} "
              f"{bare.dose:>12.3e} {bare.scale(strength).dose * SV_PER_S_TO_USV_PER_H:>11.3e} {'':>15}")
        for name, material, thicknesses in SHIELDS:
            for t in thicknesses:
                layers = [Layer(STANDOFF_CM), Layer(t, material)]
                r = dose_rate(particle, layers, energy)
                rb = dose_rate(particle, layers, energy, BuildupModel.linear(1.0))
                per_hour = r.scale(strength).dose * SV_PER_S_TO_USV_PER_H
                per_hour_b = rb.scale(strength).dose * SV_PER_S_TO_USV_PER_H
                print(f"{name:<9} {t:>7.1f} {r.total_distance_cm:>7.1f} {r.optical_thickness:>7.2f} "
                      f"{r.transmission_fraction:>10.3e} {r.dose:>12.3e} {per_hour:>11.3e} {per_hour_b:>15.3e}")


if __name__ == "__main__":
    main()

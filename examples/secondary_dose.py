"""Neutron dose and secondary (capture and inelastic) photon dose behind neutron shields.

A monoenergetic neutron point source sits at the centre of a spherical shield; the dose
point is on the outer surface. Each shell of material makes photons where the neutrons
reach it (capture, inelastic scattering); they travel to the dose point uncollided. For a
D-T source (14.1 MeV) behind concrete and a thermal source behind water, the table gives
the neutron dose, the secondary photon dose and their sum per source neutron (ICRP 116,
AP geometry), and the total dose rate for the stated source strength.

The photons are born throughout each shell in proportion to the uncollided neutron flux
and reach the dose point along straight rays, unscattered. Only captures of neutrons that
have not scattered are counted, so behind thick or hydrogenous shields the photon dose is a
lower bound, often by an order of magnitude (docs/secondary_photons.md sets it beside
Monte Carlo). Neutron doses are uncollided (no neutron build-up).

    python examples/secondary_dose.py
"""
import ombrel_core as oc
from ombrel_core import Layer, Material, Source

CONCRETE = Material({"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
                     "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.30)
WATER = Material({"H2O": 1.0}, 1.0)

CASES = [
    ("D-T 14.1 MeV, concrete", Source("neutron", 14.1e6), CONCRETE, [10.0, 25.0, 50.0, 100.0], 1e10),
    ("thermal, water", Source("neutron", 0.0253), WATER, [5.0, 10.0, 20.0, 40.0], 1e8),
]


def main():
    for title, source, material, thicknesses, strength in CASES:
        print(f"{title} ({strength:.0e} n/s)")
        print(f"  {'t (cm)':>7}  {'neutron Sv/n':>12}  {'photon Sv/n':>12}  {'photon share':>12}  {'total Sv/h':>10}")
        for t in thicknesses:
            r = oc.calculate_secondary_photon_dose([Layer(t, material)], source, "AP")
            per_hour = r.scale(strength * 3600.0).total_dose
            share = r.secondary_photon_dose / r.total_dose
            print(f"  {t:7.0f}  {r.neutron_dose:12.3e}  {r.secondary_photon_dose:12.3e}  {share:12.1%}  {per_hour:10.3e}")
        print()


if __name__ == "__main__":
    main()

"""Photon dose behind a few shields, uncollided and with the built-in G-P buildup.

A Cs-137 (662 keV) and a Co-60 (1.17 and 1.33 MeV) point source of 1 Ci sit at the centre
of a spherical shield; the dose point (ICRP 116, AP) is on its outer surface. For each
shield the table gives the optical thickness, the uncollided dose rate, the buildup factor
and the dose rate with buildup (each line of a spectrum gets its own factor; a stack of
two materials combines their factors by Broder's rule).

    python examples/buildup_dose.py
"""
from ombrel_core import BuildupModel, Layer, Material, Source, calculate_dose

CONCRETE = Material({"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
                     "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.30)
STEEL = Material({"Fe": 0.988, "C": 0.002, "Mn": 0.010}, 7.85)
LEAD = Material({"Pb": 1.0}, 11.35)
WATER = Material({"H2O": 1.0}, 1.0)

SHIELDS = [
    ("water 50 cm", [Layer(50.0, WATER)]),
    ("concrete 30 cm", [Layer(30.0, CONCRETE)]),
    ("steel 10 cm", [Layer(10.0, STEEL)]),
    ("lead 5 cm", [Layer(5.0, LEAD)]),
    ("concrete 30 + lead 2 cm", [Layer(30.0, CONCRETE), Layer(2.0, LEAD)]),
    ("lead 2 + concrete 30 cm", [Layer(2.0, LEAD), Layer(30.0, CONCRETE)]),
]

SOURCES = [
    ("Cs-137", Source("photon", 661.657e3), 0.851 * 3.7e10),
    ("Co-60", Source("photon", [(1.1732e6, 1.0), (1.3325e6, 1.0)]), 2.0 * 3.7e10),
]

USV_PER_H = 1e6 * 3600.0  # per Sv/s


def main():
    for label, source, strength in SOURCES:
        print(f"\n{label}, 1 Ci")
        print(f"{'shield':<25} {'tau':>6} {'uSv/h uncollided':>17} {'B':>7} {'uSv/h with B':>13}")
        for name, layers in SHIELDS:
            bare = calculate_dose(layers, source, "AP").scale(strength)
            built = calculate_dose(layers, source, "AP", BuildupModel.gp()).scale(strength)
            print(f"{name:<25} {bare.optical_thickness:6.2f} {bare.dose * USV_PER_H:17.3e} "
                  f"{built.buildup_factor:7.2f} {built.dose * USV_PER_H:13.3e}")


if __name__ == "__main__":
    main()
